// The cyclic collector: allocation of collected objects, tracking and generations.
#include "internal/gc.h"

OV_SOURCE_FILE("Modules\\gcmodule");

namespace ovgc {

State &state()
{
    // Constant-initialised: every list head points to itself.
    static State s = {
        {
            {{&s.generations[0].head, &s.generations[0].head, 0}, 700, 0},
            {{&s.generations[1].head, &s.generations[1].head, 0}, 10, 0},
            {{&s.generations[2].head, &s.generations[2].head, 0}, 10, 0},
        },
        1, 0, 0, 0, 0,
    };
    return s;
}

Ov_ssize_t list_size(OvGC_Head *head)
{
    Ov_ssize_t n = 0;
    for (OvGC_Head *g = head->gc_next; g != head; g = g->gc_next)
        n++;
    return n;
}

}  // namespace ovgc

using ovgc::state;

namespace {

inline OvGC_Head *gen_head(int i) { return &state().generations[i].head; }

inline bool list_is_empty(OvGC_Head *list) { return list->gc_next == list; }

// Appends `from` to the end of `to` and leaves `from` empty.
void list_merge(OvGC_Head *from, OvGC_Head *to)
{
    if (list_is_empty(from))
        return;
    OvGC_Head *tail = to->gc_prev;
    tail->gc_next = from->gc_next;
    tail->gc_next->gc_prev = tail;
    to->gc_prev = from->gc_prev;
    to->gc_prev->gc_next = to;
    from->gc_next = from->gc_prev = from;
}

// Chooses the oldest generation whose count is over its threshold; a full collection waits
// until the objects that entered generation 2 since the last one are a quarter of its size.
int choose_generation()
{
    auto &s = state();
    for (int i = NUM_GENERATIONS - 1; i >= 0; i--) {
        if (s.generations[i].count > s.generations[i].threshold) {
            if (i == NUM_GENERATIONS - 1 && s.long_lived_pending < s.long_lived_total / 4)
                continue;
            return i;
        }
    }
    return -1;
}

}  // namespace

Ov_ssize_t _OvGC_CollectGeneration(int generation)
{
    auto &s = state();
    // The counts: this collection counts for the next older generation; younger reset.
    if (generation + 1 < NUM_GENERATIONS)
        s.generations[generation + 1].count += 1;
    for (int i = 0; i <= generation; i++)
        s.generations[i].count = 0;

    // Merge the younger generations into the one being collected.
    OvGC_Head *young = gen_head(generation);
    for (int i = 0; i < generation; i++)
        list_merge(gen_head(i), young);

    // Survivors move one generation up; a full collection records the long-lived total.
    if (generation < NUM_GENERATIONS - 1) {
        if (generation == NUM_GENERATIONS - 2)
            s.long_lived_pending += ovgc::list_size(young);
        list_merge(young, gen_head(generation + 1));
    } else {
        s.long_lived_pending = 0;
        s.long_lived_total = ovgc::list_size(young);
    }
    return 0;
}

extern "C" {

OvObject *_OvObject_GC_Malloc(size_t basicsize)
{
    if (basicsize > (size_t)OV_SSIZE_T_MAX - sizeof(OvGC_Head))
        return OvErr_NoMemory();
    OvGC_Head *g = (OvGC_Head *)OvObject_Malloc(sizeof(OvGC_Head) + basicsize);
    if (g == nullptr)
        return OvErr_NoMemory();
    g->gc_next = nullptr;
    g->gc_prev = nullptr;
    g->gc_refs = _OvGC_REFS_UNTRACKED;

    auto &s = state();
    s.generations[0].count++;
    if (s.generations[0].count > s.generations[0].threshold && s.enabled &&
        s.generations[0].threshold && !s.collecting && !OvErr_Occurred()) {
        s.collecting = 1;
        int gen = choose_generation();
        if (gen >= 0)
            _OvGC_CollectGeneration(gen);
        s.collecting = 0;
    }
    return _Ov_FROM_GC(g);
}

OvObject *_OvObject_GC_New(OvTypeObject *tp)
{
    OvObject *op = _OvObject_GC_Malloc((size_t)tp->tp_basicsize);
    if (op != nullptr)
        op = OvObject_Init(op, tp);
    return op;
}

OvVarObject *_OvObject_GC_NewVar(OvTypeObject *tp, Ov_ssize_t nitems)
{
    size_t size;
    if (!_OvObject_VarSize(tp, nitems, sizeof(OvGC_Head), &size))
        return (OvVarObject *)OvErr_NoMemory();
    OvVarObject *op = (OvVarObject *)_OvObject_GC_Malloc(size - sizeof(OvGC_Head));
    if (op != nullptr)
        op = OvObject_InitVar(op, tp, nitems);
    return op;
}

OvVarObject *_OvObject_GC_Resize(OvVarObject *op, Ov_ssize_t nitems)
{
    size_t size;
    if (!_OvObject_VarSize(Ov_TYPE(op), nitems, sizeof(OvGC_Head), &size))
        return (OvVarObject *)OvErr_NoMemory();
    OvGC_Head *g = _Ov_AS_GC(op);
    g = (OvGC_Head *)OvObject_Realloc(g, size);
    if (g == nullptr)
        return (OvVarObject *)OvErr_NoMemory();
    op = (OvVarObject *)_Ov_FROM_GC(g);
    Ov_SIZE(op) = nitems;
    return op;
}

void OvObject_GC_Track(void *op)
{
    OvGC_Head *g = _Ov_AS_GC(op);
    if (g->gc_refs != _OvGC_REFS_UNTRACKED)
        Ov_FatalError("GC object already tracked");
    g->gc_refs = _OvGC_REFS_REACHABLE;
    OvGC_Head *head = gen_head(0);
    g->gc_next = head;
    g->gc_prev = head->gc_prev;
    g->gc_prev->gc_next = g;
    head->gc_prev = g;
}

void OvObject_GC_UnTrack(void *op)
{
    OvGC_Head *g = _Ov_AS_GC(op);
    if (g->gc_refs == _OvGC_REFS_UNTRACKED)
        return;
    g->gc_prev->gc_next = g->gc_next;
    g->gc_next->gc_prev = g->gc_prev;
    g->gc_next = nullptr;
    g->gc_refs = _OvGC_REFS_UNTRACKED;
}

void OvObject_GC_Del(void *op)
{
    OvGC_Head *g = _Ov_AS_GC(op);
    if (g->gc_refs != _OvGC_REFS_UNTRACKED) {
        g->gc_prev->gc_next = g->gc_next;
        g->gc_next->gc_prev = g->gc_prev;
    }
    auto &s = state();
    if (s.generations[0].count > 0)
        s.generations[0].count--;
    OvObject_Free(g);
}

}  // extern "C"
