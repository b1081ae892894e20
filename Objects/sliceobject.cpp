// Slice objects, the index rules that every built-in sequence shares, and Ellipsis.
#include "internal/core.h"

// Builds slice objects, turns their start, stop and step into positions within a sequence of known
// length, and defines the Ellipsis singleton. Work on a slice runs in two stages: _OvSlice_Unpack
// reads the raw bounds, with extreme values in place of None, and adjust_bound then clips them to
// the length. OvSlice_GetIndicesEx joins both stages and adds the item count, while the indices
// method stops short of the count. OvSlice_GetIndices goes its own way and refuses bounds past the
// end instead of clipping them.
OV_SOURCE_FILE("Objects\\sliceobject");

namespace {

OvObject *ellipsis_repr(OvObject *) { return OvString_FromString("Ellipsis"); }

// One bound against a length: negative counts from the end; out of range is clipped to
// -1 or length for a negative step, 0 or length otherwise.
Ov_ssize_t adjust_bound(Ov_ssize_t x, Ov_ssize_t length, Ov_ssize_t step)
{
    // With length 5, -2 becomes 3, while -9 becomes -4 and is clipped to 0, or to -1 when the step
    // is negative, which as a stop lets a backward walk include item 0.
    if (x < 0) {
        // A sum that does not fit is still negative.
        if (__builtin_add_overflow(x, length, &x) || x < 0)
            x = step < 0 ? -1 : 0;
    } else if (x >= length) {
        // A backward walk begins on the last item, so the upper clip there is length - 1: with
        // length 5, 9 becomes 4 for step -1 and 5 for step 1.
        x = step < 0 ? length - 1 : length;
    }
    return x;
}

}  // namespace

extern "C" {

OvTypeObject OvEllipsis_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "ellipsis",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_repr = ellipsis_repr,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// The object is static and starts with one reference of its own, so balanced INCREF and DECREF
// calls leave the count above zero.
OvObject _Ov_EllipsisObject = {1, &OvEllipsis_Type};

// Null stands for None in each argument. The slice takes its own references, so the caller keeps
// the ones it passed in and must release them.
OvObject *OvSlice_New(OvObject *start, OvObject *stop, OvObject *step)
{
    OvSliceObject *obj = OvObject_GC_New(OvSliceObject, &OvSlice_Type);
    if (obj == nullptr)
        return nullptr;
    if (start == nullptr)
        start = Ov_None;
    if (stop == nullptr)
        stop = Ov_None;
    if (step == nullptr)
        step = Ov_None;
    Ov_INCREF(start);
    Ov_INCREF(stop);
    Ov_INCREF(step);
    obj->start = start;
    obj->stop = stop;
    obj->step = step;
    // Tracking waits until the three fields are set, because slice_traverse reads them all once
    // the collector knows the object.
    OvObject_GC_Track(obj);
    return (OvObject *)obj;
}

OvObject *_OvSlice_FromIndices(Ov_ssize_t istart, Ov_ssize_t istop)
{
    OvObject *start = OvInt_FromSsize_t(istart);
    if (start == nullptr)
        return nullptr;
    OvObject *end = OvInt_FromSsize_t(istop);
    if (end == nullptr) {
        Ov_DECREF(start);
        return nullptr;
    }
    // The slice holds references of its own, so both temporaries are released whether or not the
    // call succeeded.
    OvObject *slice = OvSlice_New(start, end, nullptr);
    Ov_DECREF(start);
    Ov_DECREF(end);
    return slice;
}

// Leaves the bounds unclipped, so the caller still has to run them through _OvSlice_AdjustIndices
// or adjust_bound. The step is read first because its sign picks the defaults of the other two. On
// failure the outputs may be only partly written.
int _OvSlice_Unpack(OvObject *_r, Ov_ssize_t *start, Ov_ssize_t *stop, Ov_ssize_t *step)
{
    OvSliceObject *r = (OvSliceObject *)_r;
    if (r->step == Ov_None) {
        *step = 1;
    } else {
        if (!_OvEval_SliceIndex(r->step, step))
            return -1;
        if (*step == 0) {
            OvErr_SetString(OvExc_ValueError, "slice step cannot be zero");
            return -1;
        }
        // So that negating the step never overflows.
        if (*step < -OV_SSIZE_T_MAX)
            *step = -OV_SSIZE_T_MAX;
    }
    // The defaults are extremes that clipping later brings into range: slice(None, None, -1) gives
    // OV_SSIZE_T_MAX and OV_SSIZE_T_MIN, which end as 4 and -1 for length 5.
    if (r->start == Ov_None) {
        *start = *step < 0 ? OV_SSIZE_T_MAX : 0;
    } else if (!_OvEval_SliceIndex(r->start, start)) {
        return -1;
    }
    if (r->stop == Ov_None) {
        *stop = *step < 0 ? OV_SSIZE_T_MIN : OV_SSIZE_T_MAX;
    } else if (!_OvEval_SliceIndex(r->stop, stop)) {
        return -1;
    }
    return 0;
}

Ov_ssize_t _OvSlice_AdjustIndices(Ov_ssize_t length, Ov_ssize_t *start, Ov_ssize_t *stop,
                                  Ov_ssize_t step)
{
    *start = adjust_bound(*start, length, step);
    *stop = adjust_bound(*stop, length, step);
    // The count is the distance minus one, divided by the step size, plus one. Start 4, stop -1,
    // step -2 gives (5 - 1) / 2 + 1 = 3, for items 4, 2 and 0. Subtracting as unsigned values
    // keeps a wide distance from overflowing. The step must not be zero and -step must fit, which
    // _OvSlice_Unpack sees to.
    if (step < 0) {
        if (*stop < *start)
            return (Ov_ssize_t)(((Ov_size_t)*start - (Ov_size_t)*stop - 1) / (Ov_size_t)(-step)) + 1;
    } else if (*start < *stop) {
        // Start 1, stop 8, step 3 gives (7 - 1) / 3 + 1 = 3, for items 1, 4 and 7.
        return (Ov_ssize_t)(((Ov_size_t)*stop - (Ov_size_t)*start - 1) / (Ov_size_t)step) + 1;
    }
    return 0;
}

int OvSlice_GetIndicesEx(OvObject *r, Ov_ssize_t length, Ov_ssize_t *start, Ov_ssize_t *stop,
                         Ov_ssize_t *step, Ov_ssize_t *slicelength)
{
    if (_OvSlice_Unpack(r, start, stop, step) < 0)
        return -1;
    *slicelength = _OvSlice_AdjustIndices(length, start, stop, *step);
    return 0;
}

}  // extern "C"

namespace {

// A field of the older interface: an int or a long, else refused.
bool old_index(OvObject *v, Ov_ssize_t *out)
{
    if (OvInt_Check(v)) {
        *out = OvInt_AsSsize_t(v);
        return true;
    }
    if (OvLong_Check(v)) {
        // Beyond the Ov_ssize_t range the value is clamped, without an exception.
        *out = OvNumber_AsSsize_t(v, nullptr);
        // An error raised during the conversion is dropped and -1 is used as the value, so the
        // caller sees no pending exception.
        if (*out == -1 && OvErr_Occurred() != nullptr)
            OvErr_Clear();
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

// Answers -1 without raising an exception of its own when a field is neither None, int nor long,
// when a bound lies past the end or when the step is zero. A start equal to length is refused too,
// so an empty sequence fails for a forward slice with the default start of 0.
int OvSlice_GetIndices(OvObject *_r, Ov_ssize_t length, Ov_ssize_t *start, Ov_ssize_t *stop,
                       Ov_ssize_t *step)
{
    OvSliceObject *r = (OvSliceObject *)_r;
    if (r->step == Ov_None)
        *step = 1;
    else if (!old_index(r->step, step))
        return -1;
    if (r->start == Ov_None) {
        *start = *step < 0 ? length - 1 : 0;
    } else {
        if (!old_index(r->start, start))
            return -1;
        if (*start < 0)
            *start += length;
    }
    if (r->stop == Ov_None) {
        *stop = *step < 0 ? -1 : length;
    } else {
        if (!old_index(r->stop, stop))
            return -1;
        if (*stop < 0)
            *stop += length;
    }
    if (*stop > length)
        return -1;
    if (*start >= length)
        return -1;
    if (*step == 0)
        return -1;
    return 0;
}

}  // extern "C"

namespace {

// ---- Slots and methods of slice ----

OvObject *slice_new(OvTypeObject *, OvObject *args, OvObject *kw)
{
    OvObject *start = nullptr, *stop = nullptr, *step = nullptr;
    if (!_OvArg_NoKeywords("slice()", kw))
        return nullptr;
    if (!OvArg_UnpackTuple(args, "slice", 1, 3, &start, &stop, &step))
        return nullptr;
    // slice(stop) or slice(start, stop[, step])
    if (stop == nullptr) {
        // slice(5) arrives with 5 in start; moving it makes the slice (None, 5, None), as
        // OvSlice_New turns the null start into None.
        stop = start;
        start = nullptr;
    }
    return OvSlice_New(start, stop, step);
}

void slice_dealloc(OvObject *op)
{
    OvSliceObject *r = (OvSliceObject *)op;
    // The collector must let go first: releasing a field can run other code and start a
    // collection, which would then visit a half-released slice.
    OvObject_GC_UnTrack(r);
    Ov_DECREF(r->step);
    Ov_DECREF(r->start);
    Ov_DECREF(r->stop);
    OvObject_GC_Del(r);
}

OvObject *slice_repr(OvObject *op)
{
    OvSliceObject *r = (OvSliceObject *)op;
    OvObject *s = OvString_FromString("slice(");
    OvObject *comma = OvString_FromString(", ");
    if (s != nullptr && comma != nullptr) {
        OvString_ConcatAndDel(&s, OvObject_Repr(r->start));
        OvString_Concat(&s, comma);
        // The guards keep the repr of the remaining fields from running once a failed step has
        // left s null.
        if (s != nullptr)
            OvString_ConcatAndDel(&s, OvObject_Repr(r->stop));
        OvString_Concat(&s, comma);
        if (s != nullptr)
            OvString_ConcatAndDel(&s, OvObject_Repr(r->step));
        if (s != nullptr)
            OvString_ConcatAndDel(&s, OvString_FromString(")"));
    } else {
        Ov_CLEAR(s);
    }
    Ov_XDECREF(comma);
    return s;
}

// Compares start, then stop, then step, and the first difference decides: slice(1, 5) sorts before
// slice(1, 7) by its stop. -2 reports a failed comparison, so the error indicator is read after
// each field and not the result alone.
int slice_compare(OvObject *v, OvObject *w)
{
    if (v == w)
        return 0;
    OvSliceObject *a = (OvSliceObject *)v, *b = (OvSliceObject *)w;
    int result = OvObject_Compare(a->start, b->start);
    if (OvErr_Occurred() != nullptr)
        return -2;
    if (result != 0)
        return result;
    result = OvObject_Compare(a->stop, b->stop);
    if (OvErr_Occurred() != nullptr)
        return -2;
    if (result != 0)
        return result;
    result = OvObject_Compare(a->step, b->step);
    if (OvErr_Occurred() != nullptr)
        return -2;
    return result;
}

// Fails for each slice, so a slice cannot serve as a dictionary key; -1 is the failure value of
// the hash slot.
Ov_long slice_hash(OvObject *)
{
    OvErr_SetString(OvExc_TypeError, "unhashable type");
    return -1;
}

int slice_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    OvSliceObject *r = (OvSliceObject *)op;
    Ov_VISIT(r->start);
    Ov_VISIT(r->stop);
    Ov_VISIT(r->step);
    return 0;
}

OvObject *slice_indices(OvObject *self, OvObject *len)
{
    Ov_ssize_t length = OvNumber_AsSsize_t(len, OvExc_OverflowError);
    if (length == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_ssize_t start, stop, step;
    if (_OvSlice_Unpack(self, &start, &stop, &step) < 0)
        return nullptr;
    // The count is not needed, so the bounds are clipped directly: slice(None, None, -2) with
    // length 5 gives (4, -1, -2).
    start = adjust_bound(start, length, step);
    stop = adjust_bound(stop, length, step);
    OvObject *items[3] = {OvInt_FromSsize_t(start), OvInt_FromSsize_t(stop),
                          OvInt_FromSsize_t(step)};
    OvObject *result = nullptr;
    if (items[0] != nullptr && items[1] != nullptr && items[2] != nullptr)
        result = OvTuple_Pack(3, items[0], items[1], items[2]);
    // The tuple has references of its own, and a failed conversion leaves a null, so whatever was
    // created is released here on both paths.
    for (OvObject *o : items)
        Ov_XDECREF(o);
    return result;
}

// Answers (type, (start, stop, step)). Calling the type with all three parts goes through
// slice_new, which keeps None values unchanged, and so rebuilds the slice.
OvObject *slice_reduce(OvObject *self, OvObject *)
{
    OvSliceObject *r = (OvSliceObject *)self;
    OvObject *parts = OvTuple_Pack(3, r->start, r->stop, r->step);
    if (parts == nullptr)
        return nullptr;
    OvObject *result = OvTuple_Pack(2, (OvObject *)Ov_TYPE(self), parts);
    Ov_DECREF(parts);
    return result;
}

OvMemberDef slice_members[] = {
    {"start", T_OBJECT, offsetof(OvSliceObject, start), READONLY, nullptr},
    {"stop", T_OBJECT, offsetof(OvSliceObject, stop), READONLY, nullptr},
    {"step", T_OBJECT, offsetof(OvSliceObject, step), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

OvMethodDef slice_methods[] = {
    {"indices", (OvCFunction)slice_indices, METH_O,
     "S.indices(len) -> (start, stop, stride)\n"
     "\n"
     "Assuming a sequence of length len, calculate the start and stop\n"
     "indices, and the stride length of the extended slice described by\n"
     "S. Out of bounds indices are clipped in a manner consistent with the\n"
     "handling of normal slices."},
    {"__reduce__", (OvCFunction)slice_reduce, METH_NOARGS, "Return state information for pickling."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" {

// The GC flag, slice_traverse, OvObject_GC_New and OvObject_GC_Del belong together; changing one
// without the others breaks what the collector expects of the object.
OvTypeObject OvSlice_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "slice",
    .tp_basicsize = sizeof(OvSliceObject),
    .tp_itemsize = 0,
    .tp_dealloc = slice_dealloc,
    .tp_compare = slice_compare,
    .tp_repr = slice_repr,
    .tp_hash = slice_hash,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "slice(stop)\n"
              "slice(start, stop[, step])\n"
              "\n"
              "Create a slice object.  This is used for extended slicing (e.g. a[0:10:2]).",
    .tp_traverse = slice_traverse,
    .tp_methods = slice_methods,
    .tp_members = slice_members,
    .tp_new = slice_new,
};

}  // extern "C"
