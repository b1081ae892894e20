// The cyclic collector: allocation of collected objects, tracking, generations and the
// collection that frees unreachable cycles; and the gc module.
#include "internal/gc.h"
#include "internal/dict.h"

OV_SOURCE_FILE("Modules\\gcmodule");

namespace ovgc {

// Constant-initialised: every list head points to itself.
constinit State the_state = {
    {
        {{&the_state.generations[0].head, &the_state.generations[0].head, 0}, 700, 0},
        {{&the_state.generations[1].head, &the_state.generations[1].head, 0}, 10, 0},
        {{&the_state.generations[2].head, &the_state.generations[2].head, 0}, 10, 0},
    },
    1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
};

Ov_ssize_t list_size(OvGC_Head *head)
{
    Ov_ssize_t n = 0;
    for (OvGC_Head *g = head->gc_next; g != head; g = g->gc_next)
        n++;
    return n;
}

OvObject *garbage_list()
{
    State &s = state();
    if (s.garbage == nullptr)
        s.garbage = OvList_New(0);
    return s.garbage;
}

}  // namespace ovgc

using ovgc::state;

namespace {

inline OvGC_Head *gen_head(int i) { return &state().generations[i].head; }

// ---------------------------------------------------------------------------------------------
// Intrusive circular lists of headers.

inline void list_init(OvGC_Head *list)
{
    list->gc_next = list;
    list->gc_prev = list;
}

inline bool list_is_empty(OvGC_Head *list) { return list->gc_next == list; }

inline void list_append(OvGC_Head *node, OvGC_Head *list)
{
    node->gc_next = list;
    node->gc_prev = list->gc_prev;
    node->gc_prev->gc_next = node;
    list->gc_prev = node;
}

inline void list_remove(OvGC_Head *node)
{
    node->gc_prev->gc_next = node->gc_next;
    node->gc_next->gc_prev = node->gc_prev;
    node->gc_next = nullptr;
}

// Unlinks the header from its list and appends it to `list`.
inline void list_move(OvGC_Head *node, OvGC_Head *list)
{
    node->gc_prev->gc_next = node->gc_next;
    node->gc_next->gc_prev = node->gc_prev;
    list_append(node, list);
}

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
    list_init(from);
}

inline int traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    OvTraverseProc t = Ov_TYPE(op)->tp_traverse;
    return t != nullptr ? t(op, visit, arg) : 0;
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

// ---------------------------------------------------------------------------------------------
// The steps of a collection.

// Every object of young starts with its reference count.
void update_refs(OvGC_Head *young)
{
    for (OvGC_Head *g = young->gc_next; g != young; g = g->gc_next)
        g->gc_refs = Ov_REFCNT(_Ov_FROM_GC(g));
}

// OvObject_IS_GC, with the answer of the metatype's own test inline: types are referred to
// from every descriptor and every MRO.
__attribute__((always_inline)) inline bool collected(OvObject *op)
{
    OvTypeObject *tp = Ov_TYPE(op);
    if (!OvType_IS_GC(tp))
        return false;
    if (tp == &OvType_Type)
        return (((OvTypeObject *)op)->tp_flags & Ov_TPFLAGS_HEAPTYPE) != 0;
    return tp->tp_is_gc == nullptr || tp->tp_is_gc(op);
}

__attribute__((always_inline)) inline int visit_decref(OvObject *op, void *)
{
    if (collected(op)) {
        OvGC_Head *g = _Ov_AS_GC(op);
        if (g->gc_refs > 0)
            g->gc_refs--;
    }
    return 0;
}

// An exact dict's referents as its traversal gives them (each key, then its value, in table
// order), for a visit of the collector's own that needs no call for each.
template <typename Visit>
inline void walk_dict(OvObject *op, Visit visit)
{
    // The collector's visits change no dict: the walk ends at the last active slot. A dict
    // with the str lookup holds only exact str keys, which are never collected: its keys need
    // no visit.
    OvDictObject *mp = (OvDictObject *)op;
    const OvDictEntry *ep = mp->table;
    if (mp->lookup == _OvDict_LookupStr) {
        for (Ov_ssize_t left = mp->used; left > 0; ep++) {
            if (ep->value == nullptr)
                continue;
            left--;
            visit(ep->value);
        }
        return;
    }
    for (Ov_ssize_t left = mp->used; left > 0; ep++) {
        if (ep->value == nullptr)
            continue;
        left--;
        visit(ep->key);
        visit(ep->value);
    }
}

// An object's referents in the order of its traversal. The commonest kinds (the descriptors of
// every built-in type, built-in functions, dicts and tuples) are walked here without a call
// for each visit; the others through their traversal with `proc`. The collector's visits
// always answer 0, so no walk needs to stop early.
template <typename Visit>
__attribute__((always_inline)) inline void walk_referents(OvObject *op, Visit visit,
                                                          OvVisitProc proc, void *arg)
{
    OvTypeObject *tp = Ov_TYPE(op);
    OvTraverseProc t = tp->tp_traverse;
    if (t == OvMethodDescr_Type.tp_traverse) {
        // Every descriptor type shares this traversal: the type it belongs to, which the
        // collector follows only when it is a class made at run time.
        OvTypeObject *d_type = ((OvDescrObject *)op)->d_type;
        if (d_type != nullptr && (d_type->tp_flags & Ov_TPFLAGS_HEAPTYPE) != 0)
            visit((OvObject *)d_type);
    } else if (tp == &OvCFunction_Type) {
        OvCFunctionObject *m = (OvCFunctionObject *)op;
        if (m->m_self != nullptr)
            visit(m->m_self);
        if (m->m_module != nullptr)
            visit(m->m_module);
    } else if (tp == &OvDict_Type) {
        walk_dict(op, visit);
    } else if (tp == &OvTuple_Type) {
        OvObject **items = ((OvTupleObject *)op)->items;
        for (Ov_ssize_t i = Ov_SIZE(op); --i >= 0;)
            if (items[i] != nullptr)
                visit(items[i]);
    } else if (t != nullptr) {
        t(op, proc, arg);
    }
}

// Takes away the references that come from inside young; what stays counts outside ones.
void subtract_refs(OvGC_Head *young)
{
    for (OvGC_Head *g = young->gc_next; g != young; g = g->gc_next)
        walk_referents(_Ov_FROM_GC(g), [](OvObject *o) { visit_decref(o, nullptr); },
                       visit_decref, nullptr);
}

__attribute__((always_inline)) inline int visit_reachable(OvObject *op, void *arg)
{
    if (collected(op)) {
        OvGC_Head *g = _Ov_AS_GC(op);
        if (g->gc_refs == 0) {
            // Later in young: it will be handled there, as reachable.
            g->gc_refs = 1;
        } else if (g->gc_refs == _OvGC_REFS_TENTATIVELY_UNREACHABLE) {
            // Moved out too early: back to the end of young.
            list_move(g, (OvGC_Head *)arg);
            g->gc_refs = 1;
        }
    }
    return 0;
}

// Splits young into what is reachable from outside (stays) and the rest (to unreachable).
void move_unreachable(OvGC_Head *young, OvGC_Head *unreachable)
{
    OvGC_Head *g = young->gc_next;
    while (g != young) {
        OvGC_Head *next;
        if (g->gc_refs != 0) {
            OvObject *op = _Ov_FROM_GC(g);
            g->gc_refs = _OvGC_REFS_REACHABLE;
            walk_referents(op, [young](OvObject *o) { visit_reachable(o, young); },
                           visit_reachable, young);
            next = g->gc_next;
            if (Ov_TYPE(op) == &OvTuple_Type)
                _OvTuple_MaybeUntrack(op);
        } else {
            next = g->gc_next;
            list_move(g, unreachable);
            g->gc_refs = _OvGC_REFS_TENTATIVELY_UNREACHABLE;
        }
        g = next;
    }
}

// Dicts holding nothing collectable leave the collector's lists (full collections only); the
// number of objects that stay.
Ov_ssize_t untrack_dicts(OvGC_Head *head)
{
    Ov_ssize_t n = 0;
    OvGC_Head *g = head->gc_next;
    while (g != head) {
        OvGC_Head *next = g->gc_next;
        OvObject *op = _Ov_FROM_GC(g);
        if (Ov_TYPE(op) == &OvDict_Type) {
            _OvDict_MaybeUntrack(op);
            n += _OvObject_GC_IS_TRACKED(op);
        } else {
            n++;
        }
        g = next;
    }
    return n;
}

void move_legacy_finalizers(OvGC_Head *unreachable, OvGC_Head *finalizers)
{
    OvGC_Head *g = unreachable->gc_next;
    while (g != unreachable) {
        OvGC_Head *next = g->gc_next;
        if (_OvGC_HasLegacyFinalizer(_Ov_FROM_GC(g))) {
            list_move(g, finalizers);
            g->gc_refs = _OvGC_REFS_REACHABLE;
        }
        g = next;
    }
}

int visit_move(OvObject *op, void *arg)
{
    if (OvObject_IS_GC(op)) {
        OvGC_Head *g = _Ov_AS_GC(op);
        if (g->gc_refs == _OvGC_REFS_TENTATIVELY_UNREACHABLE) {
            list_move(g, (OvGC_Head *)arg);
            g->gc_refs = _OvGC_REFS_REACHABLE;
        }
    }
    return 0;
}

// Everything a legacy finaliser reaches is kept out of the clearing; the list grows as walked.
void move_finalizer_reachable(OvGC_Head *finalizers)
{
    for (OvGC_Head *g = finalizers->gc_next; g != finalizers; g = g->gc_next)
        traverse(_Ov_FROM_GC(g), visit_move, finalizers);
}

void debug_line(const char *msg, OvObject *op)
{
    int debug = state().debug;
    if (OvInstance_Check(op)) {
        if (debug & ovgc::DEBUG_INSTANCES) {
            OvObject *name = ((OvClassObject *)((OvInstanceObject *)op)->in_class)->cl_name;
            OvSys_WriteStderr("gc: %.100s <%.100s instance at %p>\n", msg,
                              name != nullptr && OvString_Check(name) ? OvString_AS_STRING(name)
                                                                      : "?",
                              (void *)op);
        }
    } else if (debug & ovgc::DEBUG_OBJECTS) {
        OvSys_WriteStderr("gc: %.100s <%.100s %p>\n", msg, Ov_TYPE(op)->tp_name, (void *)op);
    }
}

// Reads time.time() when the time module is known; 0.0 otherwise or when the call fails.
double read_time()
{
    OvObject *tmod = state().tmod;
    if (tmod == nullptr)
        return 0.0;
    OvObject *f = OvObject_CallMethod(tmod, "time", nullptr);
    if (f == nullptr) {
        OvErr_Clear();
        return 0.0;
    }
    double t = OvFloat_Check(f) ? OvFloat_AsDouble(f) : 0.0;
    Ov_DECREF(f);
    return t;
}

// Clears every weak reference to the unreachable objects, then calls the callbacks of those
// references that are not garbage themselves. Returns how many of those references died.
Ov_ssize_t handle_weakrefs(OvGC_Head *unreachable, OvGC_Head *old)
{
    OvGC_Head to_call;
    list_init(&to_call);

    // No callback may run before every reference to the garbage is cleared: a callback could
    // otherwise reach an unreachable object through a reference.
    for (OvGC_Head *g = unreachable->gc_next; g != unreachable; g = g->gc_next) {
        OvObject *op = _Ov_FROM_GC(g);
        if (!OvType_SUPPORTS_WEAKREFS(Ov_TYPE(op)))
            continue;
        OvWeakrefObject **list = (OvWeakrefObject **)OvObject_GET_WEAKREFS_LISTPTR(op);
        for (OvWeakrefObject *wr = *list; wr != nullptr; wr = *list) {
            _OvWeakref_ClearRef(wr);
            if (wr->wr_callback == nullptr)
                continue;
            OvGC_Head *wrg = _Ov_AS_GC(wr);
            // A reference that is garbage too, or being destroyed, never calls back.
            if (wrg->gc_refs == _OvGC_REFS_TENTATIVELY_UNREACHABLE ||
                wrg->gc_refs == _OvGC_REFS_UNTRACKED)
                continue;
            Ov_INCREF(wr);
            list_move(wrg, &to_call);
        }
    }

    Ov_ssize_t freed = 0;
    while (!list_is_empty(&to_call)) {
        OvGC_Head *g = to_call.gc_next;
        OvWeakrefObject *wr = (OvWeakrefObject *)_Ov_FROM_GC(g);
        OvObject *callback = wr->wr_callback;
        if (callback != nullptr) {
            Ov_INCREF(callback);
            OvObject *res = OvObject_CallFunctionObjArgs(callback, (OvObject *)wr, nullptr);
            if (res == nullptr)
                OvErr_WriteUnraisable(callback);
            else
                Ov_DECREF(res);
            Ov_DECREF(callback);
        }
        Ov_DECREF(wr);
        if (to_call.gc_next == g)
            list_move(g, old);  // still alive
        else
            freed++;
    }
    return freed;
}

// Appends op to the garbage list; a failure is reported and cleared, so that it cannot end the
// collection in the fatal error kept for faults of the clearing.
bool save_garbage(OvObject *op)
{
    OvObject *garbage = ovgc::garbage_list();
    if (garbage == nullptr)
        Ov_FatalError("gc couldn't create gc.garbage list");
    if (OvList_Append(garbage, op) < 0) {
        OvErr_WriteUnraisable(garbage);
        return false;
    }
    return true;
}

// Breaks the cycles: each object drops its references; survivors move to old.
void delete_garbage(OvGC_Head *collectable, OvGC_Head *old)
{
    while (!list_is_empty(collectable)) {
        OvGC_Head *g = collectable->gc_next;
        OvObject *op = _Ov_FROM_GC(g);
        if (state().debug & ovgc::DEBUG_SAVEALL) {
            save_garbage(op);
        } else if (OvInquiry clear = Ov_TYPE(op)->tp_clear) {
            Ov_INCREF(op);
            clear(op);
            Ov_DECREF(op);
        }
        if (collectable->gc_next == g) {
            list_move(g, old);
            g->gc_refs = _OvGC_REFS_REACHABLE;
        }
    }
}

// Objects with legacy finalisers (every one with DEBUG_SAVEALL) go to the garbage list; all of
// them and what they reach join the older generation.
void handle_finalizers(OvGC_Head *finalizers, OvGC_Head *old)
{
    if (ovgc::garbage_list() == nullptr)
        Ov_FatalError("gc couldn't create gc.garbage list");
    bool saveall = state().debug & ovgc::DEBUG_SAVEALL;
    for (OvGC_Head *g = finalizers->gc_next; g != finalizers; g = g->gc_next) {
        OvObject *op = _Ov_FROM_GC(g);
        if ((saveall || _OvGC_HasLegacyFinalizer(op)) && !save_garbage(op))
            break;
    }
    list_merge(finalizers, old);
}

void clear_freelists()
{
    (void)OvMethod_ClearFreeList();
    (void)OvFrame_ClearFreeList();
    (void)OvCFunction_ClearFreeList();
    (void)OvTuple_ClearFreeList();
    (void)OvUnicodeUCS2_ClearFreelist();
    (void)OvInt_ClearFreeList();
    (void)OvFloat_ClearFreeList();
}

}  // namespace

int _OvGC_HasLegacyFinalizer(OvObject *op)
{
    if (OvInstance_Check(op)) {
        OvObject *name = state().delstr;
        return name != nullptr && _OvInstance_Lookup(op, name) != nullptr;
    }
    OvTypeObject *tp = Ov_TYPE(op);
    if (OvType_HasFeature(tp, Ov_TPFLAGS_HEAPTYPE))
        return tp->tp_del != nullptr;
    // A generator suspended inside try, with or except would run code when closed.
    if (tp == &OvGen_Type)
        return OvGen_NeedsFinalizing((OvGenObject *)op);
    return 0;
}

Ov_ssize_t _OvGC_CollectGeneration(int generation)
{
    auto &s = state();
    if (s.delstr == nullptr) {
        s.delstr = OvString_InternFromString("__del__");
        if (s.delstr == nullptr)
            Ov_FatalError("gc couldn't allocate \"__del__\"");
    }

    double t1 = 0.0;
    if (s.debug & ovgc::DEBUG_STATS) {
        OvSys_WriteStderr("gc: collecting generation %d...\n", generation);
        OvSys_WriteStderr("gc: objects in each generation:");
        for (int i = 0; i < NUM_GENERATIONS; i++)
            OvSys_WriteStderr(" %Id", ovgc::list_size(gen_head(i)));
        t1 = read_time();
        OvSys_WriteStderr("\n");
    }

    // The counts: this collection counts for the next older generation; younger reset.
    if (generation + 1 < NUM_GENERATIONS)
        s.generations[generation + 1].count += 1;
    for (int i = 0; i <= generation; i++)
        s.generations[i].count = 0;

    // Merge the younger generations into the one being collected.
    OvGC_Head *young = gen_head(generation);
    for (int i = 0; i < generation; i++)
        list_merge(gen_head(i), young);
    OvGC_Head *old = generation < NUM_GENERATIONS - 1 ? gen_head(generation + 1) : young;

    // Count what references each object from outside young; what nothing outside reaches
    // is unreachable.
    update_refs(young);
    subtract_refs(young);
    OvGC_Head unreachable;
    list_init(&unreachable);
    move_unreachable(young, &unreachable);

    // Survivors move one generation up; a full collection records the long-lived total.
    if (generation < NUM_GENERATIONS - 1) {
        if (generation == NUM_GENERATIONS - 2)
            s.long_lived_pending += ovgc::list_size(young);
        list_merge(young, old);
    } else {
        s.long_lived_total = untrack_dicts(young);
        s.long_lived_pending = 0;
    }

    // Objects with legacy finalisers, and what they reach, are not cleared.
    OvGC_Head finalizers;
    list_init(&finalizers);
    move_legacy_finalizers(&unreachable, &finalizers);
    move_finalizer_reachable(&finalizers);

    Ov_ssize_t m = 0;
    for (OvGC_Head *g = unreachable.gc_next; g != &unreachable; g = g->gc_next) {
        m++;
        if (s.debug & ovgc::DEBUG_COLLECTABLE)
            debug_line("collectable", _Ov_FROM_GC(g));
    }

    m += handle_weakrefs(&unreachable, old);
    delete_garbage(&unreachable, old);

    Ov_ssize_t n = 0;
    for (OvGC_Head *g = finalizers.gc_next; g != &finalizers; g = g->gc_next) {
        n++;
        if (s.debug & ovgc::DEBUG_UNCOLLECTABLE)
            debug_line("uncollectable", _Ov_FROM_GC(g));
    }

    if (s.debug & ovgc::DEBUG_STATS) {
        double t2 = read_time();
        if (m == 0 && n == 0)
            OvSys_WriteStderr("gc: done");
        else
            OvSys_WriteStderr("gc: done, %Id unreachable, %Id uncollectable", m + n, n);
        if (t1 != 0.0 && t2 != 0.0)
            OvSys_WriteStderr(", %.4fs elapsed", t2 - t1);
        OvSys_WriteStderr(".\n");
    }

    handle_finalizers(&finalizers, old);

    if (generation == NUM_GENERATIONS - 1)
        clear_freelists();

    if (OvErr_Occurred()) {
        if (s.gc_str == nullptr)
            s.gc_str = OvString_FromString("garbage collection");
        OvErr_WriteUnraisable(s.gc_str);
        Ov_FatalError("unexpected exception during garbage collection");
    }
    return m + n;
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
    if (s.generations[0].count > s.generations[0].threshold && !s.collecting && s.enabled &&
        s.generations[0].threshold && !OvErr_Occurred()) {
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

void OvObject_GC_Track(void *op) { _OvObject_GC_TRACK(op); }

void OvObject_GC_UnTrack(void *op) { _OvObject_GC_UNTRACK(op); }

void OvObject_GC_Del(void *op)
{
    OvGC_Head *g = _Ov_AS_GC(op);
    if (g->gc_refs != _OvGC_REFS_UNTRACKED)
        list_remove(g);
    auto &s = state();
    if (s.generations[0].count > 0)
        s.generations[0].count--;
    OvObject_Free(g);
}

Ov_ssize_t OvGC_Collect(void)
{
    auto &s = state();
    if (s.collecting)
        return 0;
    OvObject *type, *value, *tb;
    OvErr_Fetch(&type, &value, &tb);
    s.collecting = 1;
    Ov_ssize_t n = _OvGC_CollectGeneration(NUM_GENERATIONS - 1);
    OvErr_Restore(type, value, tb);
    s.collecting = 0;
    return n;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// The gc module.

namespace {

OvObject *gc_enable(OvObject *, OvObject *)
{
    state().enabled = 1;
    Ov_RETURN_NONE;
}

OvObject *gc_disable(OvObject *, OvObject *)
{
    state().enabled = 0;
    Ov_RETURN_NONE;
}

OvObject *gc_isenabled(OvObject *, OvObject *) { return OvBool_FromLong(state().enabled); }

OvObject *gc_collect(OvObject *, OvObject *args, OvObject *kws)
{
    static const char *kwlist[] = {"generation", nullptr};
    int genarg = NUM_GENERATIONS - 1;
    if (!OvArg_ParseTupleAndKeywords(args, kws, "|i:collect", (char **)kwlist, &genarg))
        return nullptr;
    // Compared as unsigned, so negative generations are refused too.
    if ((unsigned)genarg >= NUM_GENERATIONS) {
        OvErr_SetString(OvExc_ValueError, "invalid generation");
        return nullptr;
    }
    auto &s = state();
    Ov_ssize_t n = 0;
    if (!s.collecting) {
        s.collecting = 1;
        n = _OvGC_CollectGeneration(genarg);
        s.collecting = 0;
    }
    return OvInt_FromSsize_t(n);
}

OvObject *gc_set_debug(OvObject *, OvObject *args)
{
    if (!OvArg_ParseTuple(args, "i:set_debug", &state().debug))
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *gc_get_debug(OvObject *, OvObject *) { return Ov_BuildValue("i", state().debug); }

OvObject *gc_get_count(OvObject *, OvObject *)
{
    auto &g = state().generations;
    return Ov_BuildValue("(iii)", g[0].count, g[1].count, g[2].count);
}

OvObject *gc_set_threshold(OvObject *, OvObject *args)
{
    auto &g = state().generations;
    if (!OvArg_ParseTuple(args, "i|ii:set_threshold", &g[0].threshold, &g[1].threshold,
                          &g[2].threshold))
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *gc_get_threshold(OvObject *, OvObject *)
{
    auto &g = state().generations;
    return Ov_BuildValue("(iii)", g[0].threshold, g[1].threshold, g[2].threshold);
}

// Appends the objects of the list, except `skip`; -1 when an append fails.
int append_objects(OvObject *result, OvGC_Head *list, OvObject *skip)
{
    for (OvGC_Head *g = list->gc_next; g != list; g = g->gc_next) {
        OvObject *op = _Ov_FROM_GC(g);
        if (op != skip && OvList_Append(result, op) < 0)
            return -1;
    }
    return 0;
}

OvObject *gc_get_objects(OvObject *, OvObject *)
{
    OvObject *result = OvList_New(0);
    if (result == nullptr)
        return nullptr;
    for (int i = 0; i < NUM_GENERATIONS; i++) {
        if (append_objects(result, gen_head(i), result) < 0) {
            Ov_DECREF(result);
            return nullptr;
        }
    }
    return result;
}

OvObject *gc_is_tracked(OvObject *, OvObject *obj)
{
    return OvBool_FromLong(OvObject_IS_GC(obj) && _OvObject_GC_IS_TRACKED(obj));
}

int referrers_visit(OvObject *obj, void *arg)
{
    OvObject *objs = (OvObject *)arg;
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(objs); i++) {
        if (OvTuple_GET_ITEM(objs, i) == obj)
            return 1;
    }
    return 0;
}

OvObject *gc_get_referrers(OvObject *, OvObject *args)
{
    OvObject *result = OvList_New(0);
    if (result == nullptr)
        return nullptr;
    for (int i = 0; i < NUM_GENERATIONS; i++) {
        OvGC_Head *list = gen_head(i);
        for (OvGC_Head *g = list->gc_next; g != list; g = g->gc_next) {
            OvObject *op = _Ov_FROM_GC(g);
            if (op == args || op == result)
                continue;
            if (traverse(op, referrers_visit, args) && OvList_Append(result, op) < 0) {
                Ov_DECREF(result);
                return nullptr;
            }
        }
    }
    return result;
}

int referents_visit(OvObject *obj, void *list) { return OvList_Append((OvObject *)list, obj) < 0; }

OvObject *gc_get_referents(OvObject *, OvObject *args)
{
    OvObject *result = OvList_New(0);
    if (result == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(args); i++) {
        OvObject *obj = OvTuple_GET_ITEM(args, i);
        if (!OvObject_IS_GC(obj))
            continue;
        OvTraverseProc t = Ov_TYPE(obj)->tp_traverse;
        if (t == nullptr)
            continue;
        if (t(obj, referents_visit, result)) {
            Ov_DECREF(result);
            return nullptr;
        }
    }
    return result;
}

#define GC_FUNC(name, flags, doc) {#name, (OvCFunction)(void (*)(void))gc_##name, flags, doc}

OvMethodDef gc_methods[] = {
    GC_FUNC(enable, METH_NOARGS, "enable() -> None\n\nEnable automatic garbage collection.\n"),
    GC_FUNC(disable, METH_NOARGS,
            "disable() -> None\n\nDisable automatic garbage collection.\n"),
    GC_FUNC(isenabled, METH_NOARGS,
            "isenabled() -> status\n\nReturns true if automatic garbage collection is enabled.\n"),
    GC_FUNC(set_debug, METH_VARARGS,
            "set_debug(flags) -> None\n\n"
            "Set the garbage collection debugging flags. Debugging information is\n"
            "written to sys.stderr.\n\n"
            "flags is an integer and can have the following bits turned on:\n\n"
            "  DEBUG_STATS - Print statistics during collection.\n"
            "  DEBUG_COLLECTABLE - Print collectable objects found.\n"
            "  DEBUG_UNCOLLECTABLE - Print unreachable but uncollectable objects found.\n"
            "  DEBUG_INSTANCES - Print instance objects.\n"
            "  DEBUG_OBJECTS - Print objects other than instances.\n"
            "  DEBUG_SAVEALL - Save objects to gc.garbage rather than freeing them.\n"
            "  DEBUG_LEAK - Debug leaking programs (everything but STATS).\n"),
    GC_FUNC(get_debug, METH_NOARGS,
            "get_debug() -> flags\n\nGet the garbage collection debugging flags.\n"),
    GC_FUNC(get_count, METH_NOARGS,
            "get_count() -> (count0, count1, count2)\n\n"
            "Return the current collection counts\n"),
    GC_FUNC(set_threshold, METH_VARARGS,
            "set_threshold(threshold0, [threshold1, threshold2]) -> None\n\n"
            "Sets the collection thresholds.  Setting threshold0 to zero disables\n"
            "collection.\n"),
    GC_FUNC(get_threshold, METH_NOARGS,
            "get_threshold() -> (threshold0, threshold1, threshold2)\n\n"
            "Return the current collection thresholds\n"),
    GC_FUNC(collect, METH_VARARGS | METH_KEYWORDS,
            "collect([generation]) -> n\n\n"
            "With no arguments, run a full collection.  The optional argument\n"
            "may be an integer specifying which generation to collect.  A ValueError\n"
            "is raised if the generation number is invalid.\n\n"
            "The number of unreachable objects is returned.\n"),
    GC_FUNC(get_objects, METH_NOARGS,
            "get_objects() -> [...]\n\n"
            "Return a list of objects tracked by the collector (excluding the list\n"
            "returned).\n"),
    GC_FUNC(is_tracked, METH_O,
            "is_tracked(obj) -> bool\n\n"
            "Returns true if the object is tracked by the garbage collector.\n"
            "Simple atomic objects will return false.\n"),
    GC_FUNC(get_referrers, METH_VARARGS,
            "get_referrers(*objs) -> list\n"
            "Return the list of objects that directly refer to any of objs."),
    GC_FUNC(get_referents, METH_VARARGS,
            "get_referents(*objs) -> list\n"
            "Return the list of objects that are directly referred to by objs."),
    {nullptr, nullptr, 0, nullptr},
};

#undef GC_FUNC

const char gc_doc[] =
    "This module provides access to the garbage collector for reference cycles.\n"
    "\n"
    "enable() -- Enable automatic garbage collection.\n"
    "disable() -- Disable automatic garbage collection.\n"
    "isenabled() -- Returns true if automatic collection is enabled.\n"
    "collect() -- Do a full collection right now.\n"
    "get_count() -- Return the current collection counts.\n"
    "set_debug() -- Set debugging flags.\n"
    "get_debug() -- Get debugging flags.\n"
    "set_threshold() -- Set the collection thresholds.\n"
    "get_threshold() -- Return the current the collection thresholds.\n"
    "get_objects() -- Return a list of all objects tracked by the collector.\n"
    "is_tracked() -- Returns true if a given object is tracked.\n"
    "get_referrers() -- Return the list of objects that refer to an object.\n"
    "get_referents() -- Return the list of objects that an object refers to.\n";

}  // namespace

extern "C" void initgc(void)
{
    OvObject *m = Ov_InitModule4("gc", gc_methods, gc_doc, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *garbage = ovgc::garbage_list();
    if (garbage == nullptr)
        return;
    Ov_INCREF(garbage);
    if (OvModule_AddObject(m, "garbage", garbage) < 0)
        return;
    // The time module, for the elapsed time of the statistics, is imported here once imports
    // exist; without it the report leaves the elapsed time out.
    static const struct {
        const char *name;
        int value;
    } constants[] = {
        {"DEBUG_STATS", ovgc::DEBUG_STATS},
        {"DEBUG_COLLECTABLE", ovgc::DEBUG_COLLECTABLE},
        {"DEBUG_UNCOLLECTABLE", ovgc::DEBUG_UNCOLLECTABLE},
        {"DEBUG_INSTANCES", ovgc::DEBUG_INSTANCES},
        {"DEBUG_OBJECTS", ovgc::DEBUG_OBJECTS},
        {"DEBUG_SAVEALL", ovgc::DEBUG_SAVEALL},
        {"DEBUG_LEAK", ovgc::DEBUG_LEAK},
    };
    for (const auto &c : constants) {
        if (OvModule_AddIntConstant(m, c.name, c.value) < 0)
            return;
    }
}

void _OvGC_HoldForStartup(int hold)
{
    auto &s = ovgc::state();
    if (hold) {
        s.collecting = 1;
        return;
    }
    s.collecting = 0;
    for (int i = 0; i < 2; i++) {
        list_merge(gen_head(i), gen_head(2));
        s.generations[i].count = 0;
    }
}
