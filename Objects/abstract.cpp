// The abstract object protocols.
#include "internal/core.h"
#include "internal/sequence.h"
#include "internal/slotcall.h"
#include "internal/tempshim.h"  // TEMPSHIM

OV_SOURCE_FILE("Objects\\abstract");

// ---- Number protocol ----

namespace {

// SystemError for a null operand, unless an exception is already pending.
OvObject *number_null_error()
{
    if (!OvErr_Occurred())
        OvErr_SetString(OvExc_SystemError, "null argument to internal routine");
    return nullptr;
}

// True when the pending exception is cls or one of its subclasses.
bool pending_matches(OvObject *cls)
{
    OvObject *t = OvErr_Occurred();
    if (t == nullptr || !OvType_Check(t))
        return false;
    for (OvTypeObject *tp = (OvTypeObject *)t; tp != nullptr; tp = tp->tp_base) {
        if ((OvObject *)tp == cls)
            return true;
    }
    return false;
}

}  // namespace

extern "C" {

OvObject *OvNumber_Index(OvObject *item)
{
    if (item == nullptr)
        return number_null_error();
    if (OvInt_Check(item) || OvLong_Check(item)) {
        Ov_INCREF(item);
        return item;
    }
    if (!OvIndex_Check(item)) {
        OvErr_Format(OvExc_TypeError, "'%.200s' object cannot be interpreted as an index",
                     Ov_TYPE(item)->tp_name);
        return nullptr;
    }
    OvObject *result = Ov_TYPE(item)->tp_as_number->nb_index(item);
    if (result != nullptr && !OvInt_Check(result) && !OvLong_Check(result)) {
        OvErr_Format(OvExc_TypeError, "__index__ returned non-(int,long) (type %.200s)",
                     Ov_TYPE(result)->tp_name);
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

Ov_ssize_t OvNumber_AsSsize_t(OvObject *item, OvObject *err)
{
    OvObject *value = OvNumber_Index(item);
    if (value == nullptr)
        return -1;
    Ov_ssize_t result = OvInt_AsSsize_t(value);
    if (result == -1 && OvErr_Occurred() && pending_matches(OvExc_OverflowError)) {
        OvErr_Clear();
        if (err != nullptr) {
            OvErr_Format(err, "cannot fit '%.200s' into an index-sized integer",
                         Ov_TYPE(item)->tp_name);
        } else {
            // Only a long can overflow: clamp by its sign.
            result = Ov_SIZE(value) < 0 ? OV_SSIZE_T_MIN : OV_SSIZE_T_MAX;
        }
    }
    Ov_DECREF(value);
    return result;
}

}  // extern "C"

// ---- Sequence and mapping protocols ----

namespace {

// A null argument reaching a protocol operation; an exception already pending stands.
OvObject *null_error()
{
    if (OvErr_Occurred() == nullptr)
        OvErr_SetString(OvExc_SystemError, "null argument to internal routine");
    return nullptr;
}

}  // namespace

extern "C" {

int OvSequence_Check(OvObject *s)
{
    if (s == nullptr)
        return 0;
    // Old-style instances answer through their __getitem__ once they exist.
    if (OvDict_Check(s))
        return 0;
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    return sq != nullptr && sq->sq_item != nullptr;
}

Ov_ssize_t OvSequence_Size(OvObject *s)
{
    if (s == nullptr) {
        null_error();
        return -1;
    }
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq != nullptr && sq->sq_length != nullptr)
        return sq->sq_length(s);
    OvErr_Format(OvExc_TypeError, "object of type '%.200s' has no len()", Ov_TYPE(s)->tp_name);
    return -1;
}

Ov_ssize_t OvSequence_Length(OvObject *s) { return OvSequence_Size(s); }

OvObject *OvSequence_GetItem(OvObject *s, Ov_ssize_t i)
{
    if (s == nullptr)
        return null_error();
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq == nullptr || sq->sq_item == nullptr) {
        OvErr_Format(OvExc_TypeError, "'%.200s' object does not support indexing",
                     Ov_TYPE(s)->tp_name);
        return nullptr;
    }
    if (i < 0 && sq->sq_length != nullptr) {
        Ov_ssize_t n = sq->sq_length(s);
        if (n < 0)
            return nullptr;
        i += n;
    }
    return sq->sq_item(s, i);
}

OvObject *OvSequence_Tuple(OvObject *v)
{
    if (v == nullptr)
        return null_error();
    if (OvTuple_CheckExact(v)) {
        Ov_INCREF(v);
        return v;
    }
    if (OvList_CheckExact(v))
        return OvList_AsTuple(v);

    OvObject *it = ovslot::get_iter(v);
    if (it == nullptr)
        return nullptr;
    OvObject *result = nullptr;
    Ov_ssize_t n = ovslot::length_hint(v, 10);
    Ov_ssize_t j;
    if (n == -1)
        goto Fail;
    result = OvTuple_New(n);
    if (result == nullptr)
        goto Fail;
    for (j = 0;; ++j) {
        OvObject *item = ovslot::iter_next(it);
        if (item == nullptr) {
            if (OvErr_Occurred() != nullptr)
                goto Fail;
            break;
        }
        if (j >= n) {
            // Grow by ten plus a quarter; trimmed once at the end.
            if (__builtin_add_overflow(n, (Ov_ssize_t)10, &n) ||
                __builtin_add_overflow(n, n >> 2, &n)) {
                Ov_DECREF(item);
                OvErr_NoMemory();
                goto Fail;
            }
            if (_OvTuple_Resize(&result, n) != 0) {
                Ov_DECREF(item);
                goto Fail;
            }
        }
        OvTuple_SET_ITEM(result, j, item);
    }
    if (j < n && _OvTuple_Resize(&result, j) != 0)
        goto Fail;
    Ov_DECREF(it);
    return result;

Fail:
    Ov_XDECREF(result);
    Ov_DECREF(it);
    return nullptr;
}

OvObject *OvSequence_List(OvObject *v)
{
    if (v == nullptr)
        return null_error();
    OvObject *result = OvList_New(0);
    if (result == nullptr)
        return nullptr;
    OvObject *rv = _OvList_ExtendMethod((OvListObject *)result, v);
    if (rv == nullptr) {
        Ov_DECREF(result);
        return nullptr;
    }
    Ov_DECREF(rv);
    return result;
}

OvObject *OvSequence_Fast(OvObject *v, const char *m)
{
    if (v == nullptr)
        return null_error();
    if (OvList_CheckExact(v) || OvTuple_CheckExact(v)) {
        Ov_INCREF(v);
        return v;
    }
    OvObject *it = ovslot::get_iter(v);
    if (it == nullptr) {
        if (ovslot::pending_matches(OvExc_TypeError))
            OvErr_SetString(OvExc_TypeError, m);
        return nullptr;
    }
    OvObject *result = OvSequence_List(it);
    Ov_DECREF(it);
    return result;
}

Ov_ssize_t _OvSequence_IterSearch(OvObject *seq, OvObject *obj, int operation)
{
    if (seq == nullptr || obj == nullptr) {
        null_error();
        return -1;
    }
    OvObject *it = OvObject_GetIter(seq);
    if (it == nullptr) {
        OvErr_Format(OvExc_TypeError, "argument of type '%.200s' is not iterable",
                     Ov_TYPE(seq)->tp_name);
        return -1;
    }
    Ov_ssize_t n = 0;
    bool wrapped = false;
    for (;;) {
        OvObject *item = OvIter_Next(it);
        if (item == nullptr) {
            if (OvErr_Occurred() != nullptr)
                goto fail;
            break;
        }
        int cmp;
        if (item == obj) {
            cmp = 1;
        } else {
            OvObject *res = OvObject_RichCompare(obj, item, Ov_EQ);
            cmp = res == nullptr ? -1 : OvBool_Check(res) ? res == Ov_True : OvObject_IsTrue(res);
            Ov_XDECREF(res);
        }
        Ov_DECREF(item);
        if (cmp < 0)
            goto fail;
        if (cmp > 0) {
            switch (operation) {
            case OV_ITERSEARCH_COUNT:
                if (n == OV_SSIZE_T_MAX) {
                    OvErr_SetString(OvExc_OverflowError, "count exceeds C integer size");
                    goto fail;
                }
                ++n;
                break;
            case OV_ITERSEARCH_INDEX:
                if (wrapped) {
                    OvErr_SetString(OvExc_OverflowError, "index exceeds C integer size");
                    goto fail;
                }
                Ov_DECREF(it);
                return n;
            case OV_ITERSEARCH_CONTAINS:
                Ov_DECREF(it);
                return 1;
            }
        } else if (operation == OV_ITERSEARCH_INDEX) {
            if (n == OV_SSIZE_T_MAX)
                wrapped = true;
            else
                ++n;
        }
    }
    Ov_DECREF(it);
    if (operation == OV_ITERSEARCH_INDEX) {
        OvErr_SetString(OvExc_ValueError, "sequence.index(x): x not in sequence");
        return -1;
    }
    return operation == OV_ITERSEARCH_COUNT ? n : 0;

fail:
    Ov_DECREF(it);
    return -1;
}

}  // extern "C"



// ---- Object, call and iteration protocols ----

extern "C" {

OvObject *OvObject_Call(OvObject *func, OvObject *args, OvObject *kwds)
{
    if (Ov_UNLIKELY(func == nullptr || args == nullptr))
        return null_error();
    OvTernaryFunc call = Ov_TYPE(func)->tp_call;
    if (Ov_UNLIKELY(call == nullptr)) {
        OvErr_Format(OvExc_TypeError, "'%.200s' object is not callable", Ov_TYPE(func)->tp_name);
        return nullptr;
    }
    if (Ov_EnterRecursiveCall(" while calling a Orvane object"))
        return nullptr;
    OvObject *result = call(func, args, kwds);
    Ov_LeaveRecursiveCall();
    if (Ov_UNLIKELY(result == nullptr) && OvErr_Occurred() == nullptr)
        OvErr_SetString(OvExc_SystemError, "NULL result without error in OvObject_Call");
    return result;
}

}  // extern "C"


// ---- Buffer protocol ----

extern "C" {

int OvBuffer_FillInfo(Ov_buffer *view, OvObject *obj, void *buf, Ov_ssize_t len, int readonly,
                      int flags)
{
    if (view == nullptr)
        return 0;
    if ((flags & OvBUF_WRITABLE) == OvBUF_WRITABLE && readonly == 1) {
        OvErr_SetString(OvExc_BufferError, "Object is not writable.");
        return -1;
    }
    Ov_XINCREF(obj);
    view->obj = obj;
    view->buf = buf;
    view->len = len;
    view->readonly = readonly;
    view->itemsize = 1;
    view->format = (flags & OvBUF_FORMAT) == OvBUF_FORMAT ? (char *)"B" : nullptr;
    view->ndim = 1;
    view->shape = (flags & OvBUF_ND) == OvBUF_ND ? &view->len : nullptr;
    view->strides = (flags & OvBUF_STRIDES) == OvBUF_STRIDES ? &view->itemsize : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

void OvBuffer_Release(Ov_buffer *view)
{
    OvObject *obj = view->obj;
    if (obj != nullptr) {
        OvBufferProcs *pb = Ov_TYPE(obj)->tp_as_buffer;
        if (pb != nullptr && pb->bf_releasebuffer != nullptr)
            pb->bf_releasebuffer(obj, view);
        Ov_DECREF(obj);
    }
    view->obj = nullptr;
}

}  // extern "C"

namespace {

// Row-major: the strides grow from the last dimension outwards by the extents.
bool buffer_is_c_contiguous(const Ov_buffer *view)
{
    if (view->ndim == 0 || view->strides == nullptr)
        return true;
    Ov_ssize_t sd = view->itemsize;
    if (view->ndim == 1)
        return view->shape[0] == 1 || view->strides[0] == sd;
    for (int i = view->ndim - 1; i >= 0; i--) {
        if (view->shape[i] == 0)
            return true;
        if (view->strides[i] != sd)
            return false;
        sd *= view->shape[i];
    }
    return true;
}

// Column-major: the same walk from the first dimension on.
bool buffer_is_fortran_contiguous(const Ov_buffer *view)
{
    if (view->ndim == 0)
        return true;
    if (view->strides == nullptr)
        return view->ndim == 1;
    Ov_ssize_t sd = view->itemsize;
    if (view->ndim == 1)
        return view->shape[0] == 1 || view->strides[0] == sd;
    for (int i = 0; i < view->ndim; i++) {
        if (view->shape[i] == 0)
            return true;
        if (view->strides[i] != sd)
            return false;
        sd *= view->shape[i];
    }
    return true;
}

}  // namespace

extern "C" {

int OvBuffer_IsContiguous(Ov_buffer *view, char order)
{
    if (view->suboffsets != nullptr)
        return 0;
    switch (order) {
    case 'C':
        return buffer_is_c_contiguous(view);
    case 'F':
        return buffer_is_fortran_contiguous(view);
    case 'A':
        return buffer_is_c_contiguous(view) || buffer_is_fortran_contiguous(view);
    default:
        return 0;
    }
}

}  // extern "C"

