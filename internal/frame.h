// Frames of plain functions as the loop makes and releases them: code with fast locals only, no
// cells and no free variables, called from a frame of the same module. The record is the code's
// cached one (or, while that one is busy, a free one), and its release is the deallocator's work
// done in place, in the same order.
#ifndef OV_INTERNAL_FRAME_H
#define OV_INTERNAL_FRAME_H

#include "internal/callsites.h"
#include "internal/fastnum.h"
#include "internal/gc.h"

// The end of a frame's release once its contents are gone: kept as the code's cached record,
// on the free list, or freed. The code's reference is released as well.
void _OvFrame_Recycle(OvFrameObject *f);

// Released records kept for reuse (linked through f_back), their number and its bound. A record
// on the list holds nothing: its slots below f_stack_base are empty, and so are its locals
// mapping, trace function and saved exception.
extern OvFrameObject *_OvFrame_free_list;
extern int _OvFrame_numfree;
constexpr int _OvFrame_MaxFree = 200;

// The block stack's push and pop, inline for the loop.
inline void _OvFrame_PushBlock(OvFrameObject *f, int type, int handler, int level)
{
    if (Ov_UNLIKELY(f->f_block_count >= CO_MAXBLOCKS))
        Ov_FatalError("XXX block stack overflow");
    OvFrameBlock *b = &f->f_blocks[f->f_block_count++];
    b->type = type;
    b->handler = handler;
    b->level = level;
}

inline OvFrameBlock *_OvFrame_PopBlock(OvFrameObject *f)
{
    if (Ov_UNLIKELY(f->f_block_count <= 0))
        Ov_FatalError("XXX block stack underflow");
    return &f->f_blocks[--f->f_block_count];
}

// A reused record made ready for code with `nfixed` slots before its value stack: those slots
// empty, no locals mapping, trace function or saved exception.
__attribute__((always_inline)) inline void _OvFrame_Empty(OvFrameObject *f, Ov_ssize_t nfixed)
{
    f->f_stack_base = f->f_slots + nfixed;
    for (Ov_ssize_t i = 0; i < nfixed; i++)
        f->f_slots[i] = nullptr;
    f->f_locals = nullptr;
    f->f_trace = nullptr;
    f->f_exc_type = f->f_exc_value = f->f_exc_traceback = nullptr;
}

// The last steps of every new frame: its thread, no instruction run yet, the first line, an empty
// block stack; then the collector tracks it (a new, cached or free record is never tracked).
inline void _OvFrame_Start(OvFrameObject *f, OvThreadState *tstate, OvCodeObject *co)
{
    f->f_thread = tstate;
    f->f_lasti = -1;
    f->f_lineno = co->co_firstlineno;
    f->f_block_count = 0;
    _OvObject_GC_TrackKnown(f);
}

// A frame for `co` (a plain function's code) run with `globals`, when the caller's frame shares
// the globals: the code's cached record (emptied at its release) is filled in place, or, while
// that one is busy (a recursive or nested call), the first free record big enough for the code.
// Otherwise the general constructor makes it. New reference or null. kRunning: the caller is a
// running frame's loop, so the thread has a frame.
template <bool kRunning = false>
__attribute__((always_inline)) inline OvFrameObject *_OvFrame_NewPlain(OvThreadState *tstate,
                                                                      OvCodeObject *co,
                                                                      OvObject *globals)
{
    OvFrameObject *back = tstate->frame;
    if (Ov_UNLIKELY((!kRunning && back == nullptr) || back->f_globals != globals))
        return OvFrame_New(tstate, co, globals, nullptr);
    OvFrameObject *f = co->co_cached_frame;
    if (Ov_LIKELY(f != nullptr)) {
        // The code's own record: its f_code is the code, and every run of a plain code ends
        // with an empty block stack.
        co->co_cached_frame = nullptr;
    } else {
        f = _OvFrame_free_list;
        Ov_ssize_t nfixed = co->co_nlocals;  // no cells, no free variables
        if (f == nullptr || Ov_SIZE(f) < co->co_stacksize + OvCallSites_Spare + nfixed)
            return OvFrame_New(tstate, co, globals, nullptr);
        _OvFrame_free_list = f->f_back;
        --_OvFrame_numfree;
        // Only the slots between its old value stack and the new one can hold anything.
        OvObject **base = f->f_slots + nfixed;
        for (OvObject **p = f->f_stack_base; p < base; p++) {
            *p = nullptr;
            __asm__ volatile("");  // a store or two, not a call of memset
        }
        f->f_stack_base = base;
        f->f_code = co;
        f->f_block_count = 0;
    }
    Ov_REFCNT(f) = 1;
    OvObject *builtins = back->f_builtins;
    Ov_INCREF(builtins);
    f->f_builtins = builtins;
    Ov_INCREF(back);
    f->f_back = back;
    Ov_INCREF(co);
    Ov_INCREF(globals);
    f->f_globals = globals;
    // _OvFrame_Start's steps but the line: f_lineno is read only while a trace function is set,
    // and the loop's entry sets it when a hook may see the frame.
    f->f_thread = tstate;
    f->f_lasti = -1;
    _OvObject_GC_TrackKnown(f);
    return f;
}

// The rest of a plain frame's release once a reference it dropped was the last (`dead`, from
// `stage`: 0 the slot at `p`, 1 f_back, 2 f_builtins, 3 f_globals, 4 the code once the record is
// filed; 5: no reference, but the record must be freed). The recursion depth and the trashcan
// nesting rise before the deallocation and stay raised to the end, as the deallocator's would be.
void _OvFrame_ReleaseRest(OvThreadState *tstate, OvFrameObject *f, OvObject *dead, OvObject **p,
                          int stage);

// Releases the caller's reference to a finished plain frame. A frame nobody else holds, whose
// optional fields stayed empty, is released here; any other goes to its deallocator.
// Deallocations run with the recursion depth raised by one (they may run code on this
// still-busy native stack) and the trashcan nesting as the deallocator's would be. The common
// release runs no code: the first reference that was the last hands the rest over.
// With kRunning the frame was made for a running frame's loop: its f_back is set.
template <bool kRunning = false>
__attribute__((always_inline)) inline void _OvFrame_ReleasePlain(OvThreadState *tstate, OvFrameObject *f)
{
    // The optional fields and the count are tested together: one branch. The saved exception
    // needs no test: every exit of a run gives it back to the thread and empties it. Nor does
    // the value stack: a run leaves it empty, and f_stack_top set only when it ended before the
    // first instruction.
    uintptr_t optional = (uintptr_t)f->f_locals | (uintptr_t)f->f_trace | (Ov_REFCNT(f) ^ 1);
    if (Ov_UNLIKELY(optional != 0 || tstate->trash_delete_nesting >= Ov_TRASHCAN_LIMIT)) {
        ++tstate->recursion_depth;
        Ov_DECREF(f);
        --tstate->recursion_depth;
        return;
    }
    // The record keeps its count of one: every reuse sets it anyway.
    _OvObject_GC_UntrackKnown(f);
    // The slots' address is taken afresh from the record: kept from the fill, it would be
    // spilled across the run.
    OvFrameObject *g = f;
    __asm__("" : "+r"(g));
    for (OvObject **p = g->f_slots, **end = f->f_stack_base; p < end; p++) {
        if (OvObject *v = *p) {
            *p = nullptr;
            // An exact int or float goes back to its free list, running no code: the release
            // goes on here.
            if (Ov_UNLIKELY(--v->ob_refcnt == 0) && !_Ov_FreeExactNumber(v))
                return _OvFrame_ReleaseRest(tstate, f, v, p, 0);
        }
    }
    OvObject *o = (OvObject *)f->f_back;
    if ((kRunning || o != nullptr) && Ov_UNLIKELY(--o->ob_refcnt == 0))
        return _OvFrame_ReleaseRest(tstate, f, o, nullptr, 1);
    o = f->f_builtins;
    if (Ov_UNLIKELY(--o->ob_refcnt == 0))
        return _OvFrame_ReleaseRest(tstate, f, o, nullptr, 2);
    o = f->f_globals;
    if (Ov_UNLIKELY(--o->ob_refcnt == 0))
        return _OvFrame_ReleaseRest(tstate, f, o, nullptr, 3);
    OvCodeObject *co = f->f_code;
    if (Ov_LIKELY(co->co_cached_frame == nullptr)) {
        co->co_cached_frame = f;
    } else if (_OvFrame_numfree < _OvFrame_MaxFree) {
        // The code's record is busy (a recursive call): the free list takes this one.
        ++_OvFrame_numfree;
        f->f_back = _OvFrame_free_list;
        _OvFrame_free_list = f;
    } else {
        return _OvFrame_ReleaseRest(tstate, f, nullptr, nullptr, 5);
    }
    if (Ov_UNLIKELY(--co->ob_refcnt == 0))
        return _OvFrame_ReleaseRest(tstate, f, (OvObject *)co, nullptr, 4);
}

#endif
