// enumerate and reversed: iterators that pair a count with another iterator's items, and that
// walk a sequence backwards by index.
#include "internal/core.h"

// Two lazy iterators, each a static type record whose slots point at the functions above it. An
// enumerate object holds the wrapped iterator, a machine-word count, an object count that takes
// over when the word runs out, and a pair tuple reused between steps. A reversed object holds a
// sequence and the next index to read, though its constructor may instead hand back what the
// argument's own __reversed__ returns. The constructors fill these fields and the iternext slots
// advance them; a null without an error set means the end.
OV_SOURCE_FILE("Objects\\enumobject");

namespace {

// ---- enumerate ----

inline OvEnumObject *as_enum(OvObject *o) { return (OvEnumObject *)o; }

// The constant 1 that the long count path adds; made on first use and kept.
OvObject *one = nullptr;

// tp_alloc has to return zeroed memory: without a start argument nothing here sets count, and
// enum_dealloc must find null in fields not yet filled when a failure releases the half-built
// object.
OvObject *enum_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"sequence", "start", nullptr};
    OvObject *seq = nullptr, *start = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|O:enumerate", (char **)kwlist, &seq, &start))
        return nullptr;
    OvEnumObject *en = as_enum(type->tp_alloc(type, 0));
    if (en == nullptr)
        return nullptr;
    if (start != nullptr) {
        start = OvNumber_Index(start);
        if (start == nullptr) {
            Ov_DECREF(en);
            return nullptr;
        }
        // -1 is a legal start, so only -1 together with a pending error means the value did not
        // fit. A start of -1 stays on the fast path and yields -1, 0, 1.
        en->count = OvInt_AsSsize_t(start);
        if (en->count == -1 && OvErr_Occurred() != nullptr) {
            // Beyond Ov_ssize_t: count with objects from the start on.
            OvErr_Clear();
            // This value is the marker that sends enum_next to the object count, so a hugely
            // negative start counts with objects from its first step too. long_count takes over
            // the reference held in start, which is why only the other branch releases it.
            en->count = OV_SSIZE_T_MAX;
            en->long_count = start;
        } else {
            Ov_DECREF(start);
        }
    }
    en->iterator = OvObject_GetIter(seq);
    if (en->iterator == nullptr) {
        Ov_DECREF(en);
        return nullptr;
    }
    en->result = OvTuple_Pack(2, Ov_None, Ov_None);
    if (en->result == nullptr) {
        Ov_DECREF(en);
        return nullptr;
    }
    return (OvObject *)en;
}

void enum_dealloc(OvObject *op)
{
    OvEnumObject *en = as_enum(op);
    OvObject_GC_UnTrack(en);
    Ov_XDECREF(en->iterator);
    Ov_XDECREF(en->result);
    Ov_XDECREF(en->long_count);
    Ov_TYPE(en)->tp_free(en);
}

int enum_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    OvEnumObject *en = as_enum(op);
    Ov_VISIT(en->iterator);
    Ov_VISIT(en->result);
    Ov_VISIT(en->long_count);
    return 0;
}

// The count for this step once it no longer fits in Ov_ssize_t; null on error.
OvObject *next_long_count(OvEnumObject *en)
{
    // Null here means a word count has climbed to the limit. The first number handed out is then
    // OV_SSIZE_T_MAX itself, which the fast path never makes, so none is skipped or repeated.
    if (en->long_count == nullptr) {
        en->long_count = OvInt_FromSsize_t(OV_SSIZE_T_MAX);
        if (en->long_count == nullptr)
            return nullptr;
    }
    if (one == nullptr) {
        one = OvInt_FromLong(1);
        if (one == nullptr)
            return nullptr;
    }
    // The successor is computed before anything changes, so a failed addition leaves the count as
    // it was. The field's old reference passes to the caller.
    OvObject *next = OvNumber_Add(en->long_count, one);
    if (next == nullptr)
        return nullptr;
    OvObject *current = en->long_count;
    en->long_count = next;
    return current;
}

OvObject *enum_next(OvObject *op)
{
    OvEnumObject *en = as_enum(op);
    OvObject *it = en->iterator;
    OvObject *item = Ov_TYPE(it)->tp_iternext(it);
    if (item == nullptr)
        return nullptr;

    OvObject *index;
    if (en->count == OV_SSIZE_T_MAX) {
        index = next_long_count(en);
    } else {
        index = OvInt_FromSsize_t(en->count);
        if (index != nullptr)
            en->count++;
    }
    if (index == nullptr) {
        Ov_DECREF(item);
        return nullptr;
    }

    OvObject *result = en->result;
    // A loop that unpacks each pair has dropped the tuple by the next step, so it can serve again.
    // If a caller kept it, a fresh tuple is needed, as refilling this one would change data the
    // caller still sees.
    if (Ov_REFCNT(result) == 1) {
        // Nobody else holds the previous result: refill it.
        Ov_INCREF(result);
        // Both new entries are stored before either old one is released, because a release can run
        // code that steps this same iterator. The reference added above belongs to the caller and
        // also makes such a nested step see a shared tuple.
        OvObject *old_index = OvTuple_GET_ITEM(result, 0);
        OvObject *old_item = OvTuple_GET_ITEM(result, 1);
        OvTuple_SET_ITEM(result, 0, index);
        OvTuple_SET_ITEM(result, 1, item);
        Ov_DECREF(old_index);
        Ov_DECREF(old_item);
        return result;
    }
    result = OvTuple_New(2);
    if (result == nullptr) {
        Ov_DECREF(index);
        Ov_DECREF(item);
        return nullptr;
    }
    OvTuple_SET_ITEM(result, 0, index);
    OvTuple_SET_ITEM(result, 1, item);
    return result;
}

constexpr const char enum_doc[] =
    "enumerate(iterable[, start]) -> iterator for index, value of iterable\n"
    "\n"
    "Return an enumerate object.  iterable must be another object that supports\n"
    "iteration.  The enumerate object yields pairs containing a count (from\n"
    "start, which defaults to zero) and a value yielded by the iterable argument.\n"
    "enumerate is useful for obtaining an indexed list:\n"
    "    (0, seq[0]), (1, seq[1]), (2, seq[2]), ...";

// ---- reversed ----

inline OvReversedObject *as_reversed(OvObject *o) { return (OvReversedObject *)o; }

OvObject *reversed_name = nullptr;  // interned "__reversed__", kept

OvObject *reversed_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    if (type == &OvReversed_Type && !_OvArg_NoKeywords("reversed()", kwds))
        return nullptr;
    OvObject *seq;
    if (!OvArg_UnpackTuple(args, "reversed", 1, 1, &seq))
        return nullptr;

    // The object's own __reversed__, found on its type.
    if (reversed_name == nullptr) {
        reversed_name = OvString_InternFromString("__reversed__");
        if (reversed_name == nullptr)
            return nullptr;
    }
    if (OvInstance_Check(seq)) {
        // An old-style instance answers through its attributes.
        OvObject *bound = OvObject_GetAttr(seq, reversed_name);
        if (bound != nullptr) {
            OvObject *res = OvObject_CallFunctionObjArgs(bound, nullptr);
            Ov_DECREF(bound);
            return res;
        }
        if (!OvErr_ExceptionMatches(OvExc_AttributeError))
            return nullptr;
        OvErr_Clear();
    }
    OvObject *meth = OvInstance_Check(seq) ? nullptr : _OvType_Lookup(Ov_TYPE(seq), reversed_name);
    if (meth == nullptr && OvErr_Occurred() != nullptr)
        return nullptr;
    // The type lookup does no binding, so it is done by hand. Without a tp_descr_get the object
    // found is called as it stands, with a reference added so that both branches own bound and
    // release it alike. The result is returned unchecked.
    if (meth != nullptr) {
        OvDescrGetFunc get = Ov_TYPE(meth)->tp_descr_get;
        OvObject *bound;
        if (get != nullptr) {
            bound = get(meth, seq, (OvObject *)Ov_TYPE(seq));
            if (bound == nullptr)
                return nullptr;
        } else {
            bound = meth;
            Ov_INCREF(bound);
        }
        OvObject *res = OvObject_CallFunctionObjArgs(bound, nullptr);
        Ov_DECREF(bound);
        return res;
    }

    if (!OvSequence_Check(seq)) {
        OvErr_SetString(OvExc_TypeError, "argument to reversed() must be a sequence");
        return nullptr;
    }
    Ov_ssize_t n = OvSequence_Size(seq);
    if (n == -1)
        return nullptr;
    OvReversedObject *ro = as_reversed(type->tp_alloc(type, 0));
    if (ro == nullptr)
        return nullptr;
    // The last valid index; an empty sequence gives -1, which reversed_next takes as finished.
    // Items appended later are not visited.
    ro->index = n - 1;
    Ov_INCREF(seq);
    ro->seq = seq;
    return (OvObject *)ro;
}

void reversed_dealloc(OvObject *op)
{
    OvReversedObject *ro = as_reversed(op);
    OvObject_GC_UnTrack(ro);
    Ov_XDECREF(ro->seq);
    Ov_TYPE(ro)->tp_free(ro);
}

int reversed_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_reversed(op)->seq);
    return 0;
}

OvObject *reversed_next(OvObject *op)
{
    OvReversedObject *ro = as_reversed(op);
    if (ro->index >= 0) {
        OvObject *item = OvSequence_GetItem(ro->seq, ro->index);
        if (item != nullptr) {
            ro->index--;
            return item;
        }
        // A sequence that shrank during the walk ends it quietly, while other errors stay set for
        // the caller.
        if (_OvErr_PendingIs(OvExc_IndexError) ||
            _OvErr_PendingIs(OvExc_StopIteration))
            OvErr_Clear();
    }
    // The end, or an error: either way the walk is over.
    ro->index = -1;
    // Later calls find index -1 and do nothing, and reversed_len answers 0 from the null seq.
    Ov_CLEAR(ro->seq);
    return nullptr;
}

OvObject *reversed_len(OvObject *op, OvObject *)
{
    OvReversedObject *ro = as_reversed(op);
    if (ro->seq == nullptr)
        return OvInt_FromLong(0);
    Ov_ssize_t n = OvSequence_Size(ro->seq);
    if (n == -1)
        return nullptr;
    // With index 4, five items are left. If the sequence has shrunk to 3 items the hint is 0,
    // since index 4 is now past its end.
    Ov_ssize_t left = ro->index + 1;
    return OvInt_FromSsize_t(n < left ? 0 : left);
}

OvMethodDef reversed_methods[] = {
    {"__length_hint__", reversed_len, METH_NOARGS,
     "Private method returning an estimate of len(list(it))."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char reversed_doc[] =
    "reversed(sequence) -> reverse iterator over values of the sequence\n"
    "\n"
    "Return a reverse iterator";

constexpr Ov_ulong iter_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE;

}  // namespace

extern "C" {

OvTypeObject OvEnum_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "enumerate",
    .tp_basicsize = sizeof(OvEnumObject),
    .tp_itemsize = 0,
    .tp_dealloc = enum_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = iter_flags,
    .tp_doc = enum_doc,
    .tp_traverse = enum_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = enum_next,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = enum_new,
    .tp_free = OvObject_GC_Del,
};

OvTypeObject OvReversed_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "reversed",
    .tp_basicsize = sizeof(OvReversedObject),
    .tp_itemsize = 0,
    .tp_dealloc = reversed_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = iter_flags,
    .tp_doc = reversed_doc,
    .tp_traverse = reversed_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = reversed_next,
    .tp_methods = reversed_methods,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = reversed_new,
    .tp_free = OvObject_GC_Del,
};

}  // extern "C"
