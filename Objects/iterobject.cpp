// Iterators over other objects: the sequence iterator and the callable iterator.
#include "internal/core.h"

// Implements two garbage-collected iterator types and their constructors. One fetches index 0, 1,
// 2 and so on from a sequence until IndexError or StopIteration; the other calls an object without
// arguments until the result equals a sentinel or StopIteration is raised. Both mark exhaustion by
// dropping what they refer to, so a null field makes later next calls return null with no
// exception set. Constructors fill the fields before handing the object to the collector, and
// deallocators untrack it before releasing them.
OV_SOURCE_FILE("Objects\\iterobject");

namespace {

inline OvSeqIterObject *as_seqiter(OvObject *o) { return (OvSeqIterObject *)o; }

// True when the pending exception is exc or derives from it.
bool pending_is(OvObject *exc)
{
    // With nothing pending t is null and the result is false. The OvType_Check pair guards the
    // casts, since a pending exception need not be a type object.
    OvObject *t = OvErr_Occurred();
    if (t == exc)
        return true;
    return t != nullptr && OvType_Check(t) && OvType_Check(exc) &&
           OvType_IsSubtype((OvTypeObject *)t, (OvTypeObject *)exc);
}

void seqiter_dealloc(OvObject *self)
{
    // Untracking comes first: releasing the sequence can run other code, and a collection started
    // there must not visit this half-destroyed iterator.
    OvObject_GC_UnTrack(self);
    Ov_XDECREF(as_seqiter(self)->it_seq);
    OvObject_GC_Del(self);
}

int seqiter_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_seqiter(self)->it_seq);
    return 0;
}

OvObject *seqiter_next(OvObject *self)
{
    OvSeqIterObject *it = as_seqiter(self);
    OvObject *seq = it->it_seq;
    if (seq == nullptr)
        return nullptr;
    // Tested before the fetch, so it_index++ below cannot overflow. The sequence is kept, so
    // further calls raise the same error.
    if (it->it_index == OV_LONG_MAX) {
        OvErr_SetString(OvExc_OverflowError, "iter index too large");
        return nullptr;
    }
    OvObject *result = OvSequence_GetItem(seq, it->it_index);
    if (result != nullptr) {
        it->it_index++;
        return result;
    }
    // The end of the sequence; any other error leaves the iterator where it is.
    if (pending_is(OvExc_IndexError) || pending_is(OvExc_StopIteration)) {
        OvErr_Clear();
        // The field is cleared before the reference is dropped, because destroying the sequence
        // can run code that calls this iterator again; it then finds null and ends.
        it->it_seq = nullptr;
        Ov_DECREF(seq);
    }
    return nullptr;
}

OvObject *seqiter_length_hint(OvObject *self, OvObject *)
{
    OvSeqIterObject *it = as_seqiter(self);
    Ov_ssize_t left = 0;
    if (it->it_seq != nullptr) {
        Ov_ssize_t n = OvSequence_Size(it->it_seq);
        if (n == -1)
            return nullptr;
        // A sequence that shrank below the position gives 0, not a negative hint: length 3 with
        // it_index 5 makes left -2, which becomes 0.
        left = n - it->it_index;
        if (left < 0)
            left = 0;
    }
    return OvInt_FromSsize_t(left);
}

OvMethodDef seqiter_methods[] = {
    {"__length_hint__", seqiter_length_hint, METH_NOARGS,
     "Private method returning an estimate of len(list(it))."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- the callable iterator ----

inline OvCallIterObject *as_calliter(OvObject *o) { return (OvCallIterObject *)o; }

void calliter_dealloc(OvObject *self)
{
    OvCallIterObject *it = as_calliter(self);
    OvObject_GC_UnTrack(it);
    Ov_XDECREF(it->callable);
    Ov_XDECREF(it->sentinel);
    OvObject_GC_Del(it);
}

int calliter_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_calliter(self)->callable);
    Ov_VISIT(as_calliter(self)->sentinel);
    return 0;
}

OvObject *calliter_next(OvObject *self)
{
    OvCallIterObject *it = as_calliter(self);
    if (it->callable == nullptr)
        return nullptr;
    OvObject *args = OvTuple_New(0);
    if (args == nullptr)
        return nullptr;
    OvObject *result = OvObject_Call(it->callable, args, nullptr);
    Ov_DECREF(args);
    if (result != nullptr) {
        // ok is 1 for equal, 0 for different and negative for a failed comparison. Only 0 hands
        // the result to the caller; otherwise its reference is dropped here.
        int ok = OvObject_RichCompareBool(result, it->sentinel, Ov_EQ);
        if (ok == 0)
            return result;
        Ov_DECREF(result);
        // A comparison error leaves the iterator usable; the sentinel ends it.
        if (ok > 0) {
            Ov_CLEAR(it->callable);
            Ov_CLEAR(it->sentinel);
        }
        return nullptr;
    }
    // StopIteration from the callable is an ordinary end; other exceptions stay pending and leave
    // the iterator usable.
    if (pending_is(OvExc_StopIteration)) {
        OvErr_Clear();
        Ov_CLEAR(it->callable);
        Ov_CLEAR(it->sentinel);
    }
    return nullptr;
}

}  // namespace

extern "C" {

OvTypeObject OvCallIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "callable-iterator",
    .tp_basicsize = sizeof(OvCallIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = calliter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = calliter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = calliter_next,
};

OvObject *OvCallIter_New(OvObject *callable, OvObject *sentinel)
{
    OvCallIterObject *it = OvObject_GC_New(OvCallIterObject, &OvCallIter_Type);
    if (it == nullptr)
        return nullptr;
    Ov_INCREF(callable);
    it->callable = callable;
    Ov_INCREF(sentinel);
    it->sentinel = sentinel;
    OvObject_GC_Track(it);
    return (OvObject *)it;
}

OvTypeObject OvSeqIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "iterator",
    .tp_basicsize = sizeof(OvSeqIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = seqiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = seqiter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = seqiter_next,
    .tp_methods = seqiter_methods,
};

OvObject *OvSeqIter_New(OvObject *seq)
{
    if (!OvSequence_Check(seq)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvSeqIterObject *it = OvObject_GC_New(OvSeqIterObject, &OvSeqIter_Type);
    if (it == nullptr)
        return nullptr;
    it->it_index = 0;
    Ov_INCREF(seq);
    it->it_seq = seq;
    OvObject_GC_Track(it);
    return (OvObject *)it;
}

}  // extern "C"
