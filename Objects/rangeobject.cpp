// xrange: start, step and item count of an arithmetic progression of 32-bit integers, with its
// forward and reverse iterator. Item values wrap modulo 2**32, as the count computation does.
#include "internal/core.h"
#include "internal/fastnum.h"
#include "internal/rangeiter.h"

// Builds a lazy integer sequence and hands out iterators over it without making a list. range_new
// turns its arguments into bounds, sizes the progression with item_count and refuses a count that
// does not fit a signed 32-bit value, so later code can rely on len being non-negative. Forward
// and reverse iteration both end in new_rangeiter, which copies the numbers, so an iterator keeps
// no reference to its range. Dead iterators wait in spare_iters until reused or freed by
// _OvRange_Fini. _OvRange_CallForIter makes the same iterator straight from a call's stack slots,
// with no range object in between.
OV_SOURCE_FILE("Objects\\rangeobject");

namespace {

// start + i * step modulo 2**32.
inline Ov_long item_at(Ov_long start, Ov_long step, Ov_long i)
{
    return (Ov_long)((uint32_t)start + (uint32_t)i * (uint32_t)step);
}

// The number of items, in unsigned 32-bit arithmetic.
uint32_t item_count(Ov_long lo, Ov_long hi, Ov_long step)
{
    // Subtracting 1 before dividing rounds the count up: for 0, 10, 3 it is 1 + 9 / 3 = 4, the
    // items 0, 3, 6 and 9.
    if (step > 0 && lo < hi)
        return 1U + ((uint32_t)hi - 1U - (uint32_t)lo) / (uint32_t)step;
    // Divides by the step's magnitude; the unsigned negation also works for -2**31, which has no
    // positive signed counterpart.
    if (step < 0 && lo > hi)
        return 1U + ((uint32_t)lo - 1U - (uint32_t)hi) / (0U - (uint32_t)step);
    // Also reached for a zero step, so callers test for zero before they come here.
    return 0;
}

// A stop value that gives the same items: one step past the last, clamped to the 32-bit range.
Ov_long stop_value(const OvRangeObject *r)
{
    // There is no last item to compute from here; start as its own stop gives an empty range
    // again.
    if (r->len == 0)
        return r->start;
    // One step past the last item can leave the 32-bit range, hence 64 bits. For 0, 10, 3 the last
    // item is 9 and the stop becomes 12.
    int64_t last = (int64_t)r->start + (int64_t)(r->len - 1) * r->step;
    int64_t stop = last + r->step;
    // The last item lies strictly before the stop the range was built from, so a clamped stop is
    // still past it.
    if (stop > INT32_MAX)
        return INT32_MAX;
    if (stop < INT32_MIN)
        return INT32_MIN;
    return (Ov_long)stop;
}

// Start, stop and step of 1-3 plain ints; false (nothing set) for any other arguments.
bool plain_bounds(OvObject *const *args, Ov_ssize_t nargs, Ov_long *ilow, Ov_long *ihigh,
                  Ov_long *istep)
{
    if (nargs < 1 || nargs > 3)
        return false;
    Ov_long v[3] = {0, 0, 1};
    for (Ov_ssize_t i = 0; i < nargs; i++) {
        if (!OvInt_CheckExact(args[i]))
            return false;
        v[i] = OvInt_AS_LONG(args[i]);
    }
    // The outputs are written after the last type check, so a refusal leaves the caller's defaults
    // alone. A zero step passes through; both callers test for it.
    if (nargs == 1) {
        *ilow = 0;
        *ihigh = v[0];
        *istep = 1;
    } else {
        *ilow = v[0];
        *ihigh = v[1];
        *istep = v[2];
    }
    return true;
}

OvObject *range_new(OvTypeObject *, OvObject *args, OvObject *kw)
{
    if (!_OvArg_NoKeywords("xrange()", kw))
        return nullptr;
    Ov_long ilow = 0, ihigh = 0, istep = 1;
    const Ov_ssize_t nargs = OvTuple_GET_SIZE(args);
    if (plain_bounds(&OvTuple_GET_ITEM(args, 0), nargs, &ilow, &ihigh, &istep)) {
        // Plain ints need no parsing.
    } else if (nargs <= 1) {
        if (!OvArg_ParseTuple(args, "l;xrange() requires 1-3 int arguments", &ihigh))
            return nullptr;
    } else if (!OvArg_ParseTuple(args, "ll|l;xrange() requires 1-3 int arguments", &ilow, &ihigh,
                                 &istep)) {
        return nullptr;
    }
    if (istep == 0) {
        OvErr_SetString(OvExc_ValueError, "xrange() arg 3 must not be zero");
        return nullptr;
    }
    // A count of 2**31 or more turns negative in this cast, which the next test detects: from
    // -2**31 to 2**31 - 1 there are 4294967295 items, read as -1.
    Ov_long n = (Ov_long)item_count(ilow, ihigh, istep);
    if (n < 0) {
        OvErr_SetString(OvExc_OverflowError, "xrange() result has too many items");
        return nullptr;
    }
    OvRangeObject *obj = (OvRangeObject *)_OvObject_New(&OvRange_Type);
    if (obj == nullptr)
        return nullptr;
    obj->start = ilow;
    obj->len = n;
    obj->step = istep;
    return (OvObject *)obj;
}

void range_dealloc(OvObject *op) { OvObject_Free(op); }

OvObject *range_item(OvObject *op, Ov_ssize_t i)
{
    OvRangeObject *r = (OvRangeObject *)op;
    if (i < 0 || i >= r->len) {
        OvErr_SetString(OvExc_IndexError, "xrange object index out of range");
        return nullptr;
    }
    return OvInt_FromLong(item_at(r->start, r->step, (Ov_long)i));
}

Ov_ssize_t range_length(OvObject *op) { return ((OvRangeObject *)op)->len; }

OvObject *range_repr(OvObject *op)
{
    OvRangeObject *r = (OvRangeObject *)op;
    // The stop is recomputed, so xrange(0, 10, 3) prints as xrange(0, 12, 3).
    Ov_long stop = stop_value(r);
    if (r->start == 0 && r->step == 1)
        return OvString_FromFormat("xrange(%ld)", stop);
    if (r->step == 1)
        return OvString_FromFormat("xrange(%ld, %ld)", r->start, stop);
    return OvString_FromFormat("xrange(%ld, %ld, %ld)", r->start, stop, r->step);
}

// (xrange, (start, stop, step)); the arguments are ignored.
OvObject *range_reduce(OvObject *op, OvObject *)
{
    OvRangeObject *r = (OvRangeObject *)op;
    OvObject *a = OvInt_FromLong(r->start);
    OvObject *b = OvInt_FromLong(stop_value(r));
    OvObject *c = OvInt_FromLong(r->step);
    OvObject *result = nullptr;
    if (a != nullptr && b != nullptr && c != nullptr) {
        OvObject *args = OvTuple_Pack(3, a, b, c);
        if (args != nullptr) {
            result = OvTuple_Pack(2, (OvObject *)Ov_TYPE(op), args);
            Ov_DECREF(args);
        }
    }
    Ov_XDECREF(a);
    Ov_XDECREF(b);
    Ov_XDECREF(c);
    return result;
}

// ---- the iterator ----

using RangeIterObject = OvRangeIterObject;

// The last iterators that died, kept for the next ones: a loop over xrange in a function called
// often (recursion too) makes and drops one iterator per call.
constexpr int kSpareIters = 16;
RangeIterObject *spare_iters[kSpareIters];
int spare_count = 0;

// Parks a dead iterator while there is room. Its memory and type pointer stay intact, so
// new_rangeiter has just the reference count and the fields to set.
void rangeiter_dealloc(OvObject *op)
{
    if (spare_count < kSpareIters) {
        spare_iters[spare_count++] = (RangeIterObject *)op;
        return;
    }
    OvObject_Free(op);
}

OvObject *rangeiter_next(OvObject *op) { return _OvRangeIter_Next((RangeIterObject *)op); }

OvObject *rangeiter_len(OvObject *op, OvObject *)
{
    RangeIterObject *it = (RangeIterObject *)op;
    return OvInt_FromLong(it->len - it->index);
}

OvMethodDef rangeiter_methods[] = {
    {"__length_hint__", rangeiter_len, METH_NOARGS,
     "Private method returning an estimate of len(list(it))."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

OvTypeObject _OvRangeIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "rangeiterator",
    .tp_basicsize = sizeof(RangeIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = rangeiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = rangeiter_next,
    .tp_methods = rangeiter_methods,
};

namespace {

OvObject *new_rangeiter(Ov_long start, Ov_long step, Ov_long len)
{
    RangeIterObject *it;
    if (spare_count > 0) {
        it = spare_iters[--spare_count];
        Ov_REFCNT(it) = 1;
    } else {
        it = (RangeIterObject *)_OvObject_New(&_OvRangeIter_Type);
        if (it == nullptr)
            return nullptr;
    }
    // All four fields must be written, since a reused iterator still holds the values of its
    // former loop.
    it->index = 0;
    it->start = start;
    it->step = step;
    it->len = len;
    return (OvObject *)it;
}

OvObject *range_iter(OvObject *seq)
{
    if (!OvRange_Check(seq)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvRangeObject *r = (OvRangeObject *)seq;
    return new_rangeiter(r->start, r->step, r->len);
}

// Runs from the last item backwards; a step of -2**31 negates to itself, which still gives the
// right values modulo 2**32.
OvObject *range_reverse(OvObject *seq, OvObject *)
{
    if (!OvRange_Check(seq)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvRangeObject *r = (OvRangeObject *)seq;
    // For 0, 10, 3 this starts at 9 with step -3 and gives 9, 6, 3, 0. For an empty range the
    // computed start goes unused because the length is 0.
    Ov_long start = item_at(r->start, r->step, r->len - 1);
    Ov_long step = (Ov_long)(0U - (uint32_t)r->step);
    return new_rangeiter(start, step, r->len);
}

OvMethodDef range_methods[] = {
    {"__reversed__", range_reverse, METH_NOARGS, "Returns a reverse iterator."},
    {"__reduce__", range_reduce, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvSequenceMethods range_as_sequence = {
    .sq_length = range_length,
    .sq_item = range_item,
};

constexpr const char range_doc[] =
    "xrange(stop) -> xrange object\n"
    "xrange(start, stop[, step]) -> xrange object\n"
    "\n"
    "Like range(), but instead of returning a list, returns an object that\n"
    "generates the numbers in the range on demand.  For looping, this is \n"
    "slightly faster than range() and more memory efficient.";

}  // namespace

// Frees the memory directly; going through rangeiter_dealloc would park the iterators again.
void _OvRange_Fini(void)
{
    while (spare_count > 0)
        OvObject_Free(spare_iters[--spare_count]);
}

extern "C" {

OvTypeObject OvRange_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "xrange",
    .tp_basicsize = sizeof(OvRangeObject),
    .tp_itemsize = 0,
    .tp_dealloc = range_dealloc,
    .tp_repr = range_repr,
    .tp_as_sequence = &range_as_sequence,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = range_doc,
    .tp_iter = range_iter,
    .tp_methods = range_methods,
    .tp_new = range_new,
};

}  // extern "C"

// Replaces a call on the stack by its iterator. The arguments are top[-nargs] to top[-1], with the
// callable just below; the callable is not checked here. On 1 the iterator sits in the callable's
// slot and the references to callable and arguments are released. On 0 the stack is untouched and
// no error is left by this function, so the ordinary call can run and raise its own.
int _OvRange_CallForIter(OvObject **top, int nargs)
{
    Ov_long ilow = 0, ihigh, istep = 1, n;
    if (nargs == 1 && OvInt_CheckExact(top[-1])) {
        // xrange(n) of a plain int: n items from 0, none for n <= 0.
        ihigh = OvInt_AS_LONG(top[-1]);
        n = ihigh > 0 ? ihigh : 0;
    } else {
        if (!plain_bounds(top - nargs, nargs, &ilow, &ihigh, &istep) || istep == 0)
            return 0;
        n = (Ov_long)item_count(ilow, ihigh, istep);
        if (n < 0)
            return 0;
    }
    OvObject *it = new_rangeiter(ilow, istep, n);
    if (it == nullptr) {
        OvErr_Clear();  // the call itself meets the shortage
        return 0;
    }
    // The iterator exists by now, so no step can fail once the first reference is released.
    for (int i = 1; i <= nargs; i++)
        Ov_DECREF(top[-i]);
    Ov_DECREF(top[-nargs - 1]);
    top[-nargs - 1] = it;
    return 1;
}
