// Tuples: the shared empty tuple, per-size free lists, the C API, the type and its iterator.
#include "internal/core.h"
#include "internal/sequence.h"

OV_SOURCE_FILE("Objects\\tupleobject");

namespace {

// Dead tuples of sizes 1..19 are kept for reuse, chained through their first item slot.
// List 0 holds only the shared empty tuple.
constexpr int kNumFreeSizes = 20;
constexpr int kMaxFreePerSize = 2000;

OvTupleObject *free_list[kNumFreeSizes];
int numfree[kNumFreeSizes];

inline OvObject **items_of(OvObject *op) { return ((OvTupleObject *)op)->items; }

}  // namespace

extern "C" {

OvObject *OvTuple_New(Ov_ssize_t size)
{
    if (size < 0) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if (size == 0 && free_list[0] != nullptr) {
        Ov_INCREF(free_list[0]);
        return (OvObject *)free_list[0];
    }
    OvTupleObject *op;
    if (size < kNumFreeSizes && (op = free_list[size]) != nullptr) {
        // A recycled tuple keeps its type (exactly tuple) and size.
        free_list[size] = (OvTupleObject *)op->items[0];
        numfree[size]--;
        Ov_REFCNT(op) = 1;
    } else {
        Ov_ssize_t nbytes;
        if (__builtin_mul_overflow(size, (Ov_ssize_t)sizeof(OvObject *), &nbytes) ||
            nbytes > OV_SSIZE_T_MAX - (Ov_ssize_t)(sizeof(OvTupleObject) + sizeof(OvGC_Head)))
            return OvErr_NoMemory();
        op = (OvTupleObject *)_OvObject_GC_NewVar(&OvTuple_Type, size);
        if (op == nullptr)
            return nullptr;
    }
    if (size > 0)
        memset(op->items, 0, (size_t)size * sizeof(OvObject *));
    if (size == 0) {
        // The shared empty tuple: the free list keeps one reference for the process' life.
        free_list[0] = op;
        numfree[0] = 1;
        Ov_INCREF(op);
    }
    OvObject_GC_Track(op);
    return (OvObject *)op;
}

Ov_ssize_t OvTuple_Size(OvObject *op)
{
    if (op == nullptr || !OvTuple_Check(op)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return Ov_SIZE(op);
}

OvObject *OvTuple_GetItem(OvObject *op, Ov_ssize_t i)
{
    if (op == nullptr || !OvTuple_Check(op)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if (i < 0 || i >= Ov_SIZE(op)) {
        OvErr_SetString(OvExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    return items_of(op)[i];
}

int OvTuple_SetItem(OvObject *op, Ov_ssize_t i, OvObject *newitem)
{
    if (op == nullptr || !OvTuple_Check(op) || Ov_REFCNT(op) != 1) {
        Ov_XDECREF(newitem);
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (i < 0 || i >= Ov_SIZE(op)) {
        Ov_XDECREF(newitem);
        OvErr_SetString(OvExc_IndexError, "tuple assignment index out of range");
        return -1;
    }
    OvObject **p = items_of(op) + i;
    OvObject *old = *p;
    *p = newitem;
    Ov_XDECREF(old);
    return 0;
}

OvObject *OvTuple_GetSlice(OvObject *op, Ov_ssize_t i, Ov_ssize_t j)
{
    if (op == nullptr || !OvTuple_Check(op)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return _OvTuple_Slice(op, i, j);
}

OvObject *OvTuple_Pack(Ov_ssize_t n, ...)
{
    OvObject *result = OvTuple_New(n);
    if (result == nullptr)
        return nullptr;
    va_list vargs;
    va_start(vargs, n);
    OvObject **items = items_of(result);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *o = va_arg(vargs, OvObject *);
        Ov_INCREF(o);
        items[i] = o;
    }
    va_end(vargs);
    return result;
}

int _OvTuple_Resize(OvObject **pv, Ov_ssize_t newsize)
{
    OvObject *v = *pv;
    // Only a tuple nobody else can see may change; a negative size is refused as misuse.
    if (v == nullptr || !OvTuple_CheckExact(v) || (Ov_SIZE(v) != 0 && Ov_REFCNT(v) != 1) ||
        newsize < 0) {
        *pv = nullptr;
        Ov_XDECREF(v);
        OvErr_BadInternalCallHere();
        return -1;
    }
    Ov_ssize_t oldsize = Ov_SIZE(v);
    if (oldsize == newsize)
        return 0;
    if (oldsize == 0) {
        // The shared empty tuple is never resized in place.
        Ov_DECREF(v);
        *pv = OvTuple_New(newsize);
        return *pv == nullptr ? -1 : 0;
    }
    OvObject_GC_UnTrack(v);
    OvObject **items = items_of(v);
    for (Ov_ssize_t i = newsize; i < oldsize; i++) {
        OvObject *o = items[i];
        items[i] = nullptr;
        Ov_XDECREF(o);
    }
    OvTupleObject *sv = (OvTupleObject *)_OvObject_GC_Resize((OvVarObject *)v, newsize);
    if (sv == nullptr) {
        // The old block is intact; the tuple goes away with the items it still holds.
        *pv = nullptr;
        Ov_ssize_t n = newsize < oldsize ? newsize : oldsize;
        for (Ov_ssize_t i = n - 1; i >= 0; i--) {
            OvObject *o = items[i];
            items[i] = nullptr;
            Ov_XDECREF(o);
        }
        OvObject_GC_Del(v);
        return -1;
    }
    Ov_REFCNT(sv) = 1;
    if (newsize > oldsize)
        memset(sv->items + oldsize, 0, (size_t)(newsize - oldsize) * sizeof(OvObject *));
    *pv = (OvObject *)sv;
    OvObject_GC_Track(sv);
    return 0;
}

void _OvTuple_MaybeUntrack(OvObject *op)
{
    if (!OvTuple_CheckExact(op) || !_OvObject_GC_IS_TRACKED(op))
        return;
    OvObject **items = items_of(op);
    for (Ov_ssize_t i = 0, n = Ov_SIZE(op); i < n; i++) {
        OvObject *elt = items[i];
        // Still being filled: keep tracking.
        if (elt == nullptr)
            return;
        if (OvObject_IS_GC(elt) && !(OvTuple_CheckExact(elt) && !_OvObject_GC_IS_TRACKED(elt)))
            return;
    }
    OvObject_GC_UnTrack(op);
}

int OvTuple_ClearFreeList(void)
{
    int freed = 0;
    for (int i = 1; i < kNumFreeSizes; i++) {
        OvTupleObject *p = free_list[i];
        freed += numfree[i];
        free_list[i] = nullptr;
        numfree[i] = 0;
        while (p != nullptr) {
            OvTupleObject *q = p;
            p = (OvTupleObject *)p->items[0];
            OvObject_GC_Del(q);
        }
    }
    return freed;
}

void OvTuple_Fini(void)
{
    OvTupleObject *empty = free_list[0];
    free_list[0] = nullptr;
    numfree[0] = 0;
    Ov_XDECREF(empty);
    OvTuple_ClearFreeList();
}

}  // extern "C"

OvObject *_OvTuple_Slice(OvObject *op, Ov_ssize_t ilow, Ov_ssize_t ihigh)
{
    Ov_ssize_t size = Ov_SIZE(op);
    if (ilow < 0)
        ilow = 0;
    if (ihigh > size)
        ihigh = size;
    if (ihigh < ilow)
        ihigh = ilow;
    if (ilow == 0 && ihigh == size && OvTuple_CheckExact(op)) {
        Ov_INCREF(op);
        return op;
    }
    Ov_ssize_t len = ihigh - ilow;
    OvObject *np = OvTuple_New(len);
    if (np == nullptr)
        return nullptr;
    OvObject **src = items_of(op) + ilow;
    OvObject **dest = items_of(np);
    for (Ov_ssize_t i = 0; i < len; i++) {
        OvObject *v = src[i];
        Ov_INCREF(v);
        dest[i] = v;
    }
    return np;
}

namespace {

// ---- Slots of tuple ----

void tuple_dealloc(OvObject *op)
{
    Ov_ssize_t len = Ov_SIZE(op);
    OvObject_GC_UnTrack(op);
    if (len > 0) {
        OvObject **items = items_of(op);
        for (Ov_ssize_t i = len - 1; i >= 0; i--)
            Ov_XDECREF(items[i]);
        if (len < kNumFreeSizes && numfree[len] < kMaxFreePerSize && OvTuple_CheckExact(op)) {
            items[0] = (OvObject *)free_list[len];
            numfree[len]++;
            free_list[len] = (OvTupleObject *)op;
            return;
        }
    }
    Ov_TYPE(op)->tp_free(op);
}

int tuple_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    OvObject **items = items_of(op);
    for (Ov_ssize_t i = Ov_SIZE(op); --i >= 0;)
        Ov_VISIT(items[i]);
    return 0;
}

Ov_ssize_t tuple_length(OvObject *op) { return Ov_SIZE(op); }

OvObject *tuple_item(OvObject *op, Ov_ssize_t i)
{
    if (i < 0 || i >= Ov_SIZE(op)) {
        OvErr_SetString(OvExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    OvObject *v = items_of(op)[i];
    Ov_INCREF(v);
    return v;
}

OvObject *tuple_slice(OvObject *op, Ov_ssize_t i, Ov_ssize_t j) { return _OvTuple_Slice(op, i, j); }

OvSequenceMethods tuple_as_sequence = {
    .sq_length = tuple_length,
    .sq_item = tuple_item,
    .sq_slice = tuple_slice,
};

OvMappingMethods tuple_as_mapping = {
    .mp_length = tuple_length,
};

}  // namespace

extern "C" {

OvTypeObject OvTuple_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "tuple",
    .tp_basicsize = sizeof(OvTupleObject) - sizeof(OvObject *),
    .tp_itemsize = sizeof(OvObject *),
    .tp_dealloc = tuple_dealloc,
    .tp_as_sequence = &tuple_as_sequence,
    .tp_as_mapping = &tuple_as_mapping,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_TUPLE_SUBCLASS,
    .tp_doc = "tuple() -> empty tuple\n"
              "tuple(iterable) -> tuple initialized from iterable's items\n"
              "\n"
              "If the argument is a tuple, the return value is the same object.",
    .tp_traverse = tuple_traverse,
    .tp_free = OvObject_GC_Del,
};

}  // extern "C"
