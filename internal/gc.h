// The cyclic collector's state, shared with the gc module and the tests.
#ifndef OV_INTERNAL_GC_H
#define OV_INTERNAL_GC_H

#include "internal/core.h"

namespace ovgc {

// The debug flags of the collector (the gc module publishes them under these names).
enum : int {
    DEBUG_STATS = 1,
    DEBUG_COLLECTABLE = 2,
    DEBUG_UNCOLLECTABLE = 4,
    DEBUG_INSTANCES = 8,
    DEBUG_OBJECTS = 16,
    DEBUG_SAVEALL = 32,
    DEBUG_LEAK = DEBUG_COLLECTABLE | DEBUG_UNCOLLECTABLE | DEBUG_INSTANCES | DEBUG_OBJECTS |
                 DEBUG_SAVEALL,
};

struct State {
    gc_generation generations[NUM_GENERATIONS];
    int enabled;
    int collecting;
    int debug;
    Ov_ssize_t long_lived_pending;
    Ov_ssize_t long_lived_total;
    OvObject *garbage;   // the list published as gc.garbage; the collector's own reference
    OvObject *delstr;    // interned "__del__"
    OvObject *tmod;      // the time module, for the elapsed-time report; may stay null
    OvObject *gc_str;    // "garbage collection", the context of the final unraisable report
};

// The collector's one state; its list heads start out pointing to themselves.
extern State the_state;
inline State &state() { return the_state; }

// Number of headers in a generation list.
Ov_ssize_t list_size(OvGC_Head *head);

// The garbage list, created on first need; null with the error set when it cannot be made.
OvObject *garbage_list();

}  // namespace ovgc

// One collection of `generation` and every younger one; the number of unreachable objects.
Ov_ssize_t _OvGC_CollectGeneration(int generation);

// Does the object have a finaliser that keeps the collector from clearing its cycle?
int _OvGC_HasLegacyFinalizer(OvObject *op);

// Start-up holds automatic collection (1) while it builds the interpreter, whose objects live
// as long as it does; the release (0) files what it made in the oldest generation.
void _OvGC_HoldForStartup(int hold);

// The pair for a record whose state is known, as a plain frame's is (untracked while cached or
// free, tracked while it exists): no test, and the untracked record's gc_next left as it is
// (nothing reads it).
inline void _OvObject_GC_TrackKnown(void *op)
{
    OvGC_Head *g = _Ov_AS_GC(op);
    g->gc_refs = _OvGC_REFS_REACHABLE;
    OvGC_Head *list = &ovgc::the_state.generations[0].head;
    g->gc_next = list;
    g->gc_prev = list->gc_prev;
    g->gc_prev->gc_next = g;
    list->gc_prev = g;
}

inline void _OvObject_GC_UntrackKnown(void *op)
{
    OvGC_Head *g = _Ov_AS_GC(op);
    OvGC_Head *prev = g->gc_prev, *next = g->gc_next;  // both read before either store
    prev->gc_next = next;
    next->gc_prev = prev;
    g->gc_refs = _OvGC_REFS_UNTRACKED;
}

// Tracking and untracking as the loop and the commonest types do them, without a call: the young
// generation gains the object at its end, and an untracked object stays as it is.
inline void _OvObject_GC_TRACK(void *op)
{
    if (_Ov_AS_GC(op)->gc_refs != _OvGC_REFS_UNTRACKED)
        Ov_FatalError("GC object already tracked");
    _OvObject_GC_TrackKnown(op);
}

inline void _OvObject_GC_UNTRACK(void *op)
{
    OvGC_Head *g = _Ov_AS_GC(op);
    if (g->gc_refs == _OvGC_REFS_UNTRACKED)
        return;
    _OvObject_GC_UntrackKnown(op);
    g->gc_next = nullptr;
}

#endif
