// memoryview: a view record held by an object, showing another object's memory without
// copying it. One-dimensional views index and slice; writable ones take assignments of
// equal length; views compare with any exporter, turn into bytes or lists of byte values and
// lend their memory again.
#include <string.h>
#include "internal/core.h"

// Wraps an exporter's buffer record in a garbage-collected object and serves indexing, slicing,
// assignment, comparison and re-export from that record. OvMemoryView_FromObject asks the exporter
// for a record and hands it to OvMemoryView_FromBuffer; from then on the view owns it. Two fields
// decide lifetimes: view.obj is the exporter the record is released to, and base is what else has
// to stay alive, such as a copied string. A view whose view.obj is null has no exporter to
// release. The collector tracks a view only once its record is in place.
OV_SOURCE_FILE("Objects\\memoryobject");

namespace {

inline OvMemoryViewObject *as_mv(OvObject *o) { return (OvMemoryViewObject *)o; }

// Copies a record into dest. A one-dimensional record's shape and strides move into dest's
// own two-entry table, so that dest describes itself wherever src lived; records of other
// dimensions keep pointing at their exporter's arrays.
void copy_record(Ov_buffer *dest, const Ov_buffer *src)
{
    *dest = *src;
    // The plain struct copy leaves shape pointing wherever src's did, possibly into src's own
    // local_dims on a caller's stack. Reseating it here keeps it valid after src is gone.
    if (src->ndim == 1 && src->shape != nullptr) {
        dest->local_dims[0] = src->shape[0];
        dest->shape = &dest->local_dims[0];
    }
    if (src->ndim == 1 && src->strides != nullptr) {
        dest->local_dims[1] = src->strides[0];
        dest->strides = &dest->local_dims[1];
    }
}

// The extent of the first dimension; -1 with TypeError for a record without a shape.
Ov_ssize_t first_length(const Ov_buffer *v)
{
    // A zero-dimensional record holds a single item, so it counts as one and needs no shape.
    if (v->ndim == 0)
        return 1;
    if (v->shape != nullptr)
        return v->shape[0];
    OvErr_SetString(OvExc_TypeError, "exported buffer does not have any shape information associated to it");
    return -1;
}

// The feature flag is tested before bf_getbuffer is read, so the slot is not looked at in a type
// that does not claim the newer buffer protocol.
inline bool has_new_buffer(OvTypeObject *tp)
{
    return tp->tp_as_buffer != nullptr && OvType_HasFeature(tp, Ov_TPFLAGS_HAVE_NEWBUFFER) &&
           tp->tp_as_buffer->bf_getbuffer != nullptr;
}

// A new, untracked memoryview with no base and an empty record.
OvMemoryViewObject *new_view()
{
    OvMemoryViewObject *mv = OvObject_GC_New(OvMemoryViewObject, &OvMemoryView_Type);
    if (mv == nullptr)
        return nullptr;
    mv->base = nullptr;
    // With the record zeroed, view.obj is null, so a view dropped before it gets a record is freed
    // without releasing anything.
    memset(&mv->view, 0, sizeof mv->view);
    return mv;
}

// Returns null for callers that return objects; memory_ass_subscript ignores the result and
// returns -1 itself.
OvObject *not_implemented()
{
    OvErr_SetNone(OvExc_NotImplementedError);
    return nullptr;
}

OvObject *bad_key(OvObject *key)
{
    OvErr_Format(OvExc_TypeError, "cannot index memory using \"%.200s\"", Ov_TYPE(key)->tp_name);
    return nullptr;
}

// Lays the elements of a record that is not contiguous out in order ('F': first index fastest,
// else last index fastest) at dest, which holds the record's length.
bool copy_contiguous(char *dest, Ov_buffer *v, char order)
{
    // first_length is called only for the TypeError it sets when the shape is absent.
    if (v->ndim > 0 && v->shape == nullptr) {
        first_length(v);
        return false;
    }
    // An extent of zero in one dimension means there are no items, so the copy is complete before
    // it starts.
    for (int k = 0; k < v->ndim; k++)
        if (v->shape[k] == 0)
            return true;
    // An order other than 'F', including 'A', is laid out as 'C'.
    return OvBuffer_ToContiguous(dest, v, v->len, order == 'F' ? 'F' : 'C') == 0;
}

}  // namespace

extern "C" {

// Takes over the record: the reference in info->obj moves into the view without being counted
// again. After success the caller must not release info; after a null return the record still
// belongs to the caller, who has to release it. base stays null, for the caller to set.
OvObject *OvMemoryView_FromBuffer(Ov_buffer *info)
{
    OvMemoryViewObject *mv = new_view();
    if (mv == nullptr)
        return nullptr;
    copy_record(&mv->view, info);
    OvObject_GC_Track(mv);
    return (OvObject *)mv;
}

OvObject *OvMemoryView_FromObject(OvObject *obj)
{
    OvTypeObject *tp = Ov_TYPE(obj);
    if (!has_new_buffer(tp)) {
        OvErr_SetString(OvExc_TypeError,
                        "cannot make memory view because object does not have the buffer interface");
        return nullptr;
    }
    Ov_buffer record;
    // The full read-only request lets exporters of read-only, strided or indirect memory answer,
    // and the record's readonly field then governs assignment.
    if (tp->tp_as_buffer->bf_getbuffer(obj, &record, OvBUF_FULL_RO) < 0)
        return nullptr;
    OvObject *mv = OvMemoryView_FromBuffer(&record);
    if (mv == nullptr) {
        OvBuffer_Release(&record);
        return nullptr;
    }
    // base gets a reference of its own, separate from the one the record holds in view.obj.
    Ov_INCREF(obj);
    as_mv(mv)->base = obj;
    return mv;
}

// Ends in one of three ways: a view straight onto obj when its memory already has the wanted
// order, a BufferError when writing was asked for and it has not, or a view onto a contiguous
// string copy. With OvBUF_SHADOW the copy is written back to obj when the view is freed.
OvObject *OvMemoryView_GetContiguous(OvObject *obj, int buffertype, char order)
{
    OvTypeObject *tp = Ov_TYPE(obj);
    if (!has_new_buffer(tp)) {
        OvErr_SetString(OvExc_TypeError, "object does not have the buffer interface");
        return nullptr;
    }
    OvMemoryViewObject *mv = new_view();
    if (mv == nullptr)
        return nullptr;
    Ov_buffer record;
    // Writability is requested up front for OvBUF_WRITE, so a read-only exporter can refuse before
    // any other work is done.
    int flags = buffertype == OvBUF_WRITE ? OvBUF_FULL : OvBUF_FULL_RO;
    if (tp->tp_as_buffer->bf_getbuffer(obj, &record, flags) < 0) {
        // The view's record is still empty here, so dropping it touches no exporter.
        Ov_DECREF(mv);
        return nullptr;
    }
    copy_record(&mv->view, &record);
    Ov_buffer *v = &mv->view;
    if (OvBuffer_IsContiguous(v, order)) {
        Ov_INCREF(obj);
        mv->base = obj;
        OvObject_GC_Track(mv);
        return (OvObject *)mv;
    }
    // Writes to a copy would not reach obj, so this kind of request fails instead. Dropping mv
    // also releases the record it took over above.
    if (buffertype == OvBUF_WRITE) {
        OvErr_SetString(OvExc_BufferError, "writable contiguous buffer requested for a non-contiguousobject.");
        Ov_DECREF(mv);
        return nullptr;
    }
    // The string starts uninitialised and nobody else has seen it yet, so its bytes may still be
    // filled in place.
    OvObject *copy = OvString_FromStringAndSize(nullptr, v->len);
    if (copy == nullptr || !copy_contiguous(OvString_AS_STRING(copy), v, order)) {
        Ov_XDECREF(copy);
        Ov_DECREF(mv);
        return nullptr;
    }
    // The tuple (obj, copy) is also the mark memory_dealloc looks for to know that a copy has to
    // go back. The tuple holds its own references, hence the release of copy right after packing.
    if (buffertype == OvBUF_SHADOW) {
        // The record stays held, so that the copy goes back into obj when the view is freed.
        mv->base = OvTuple_Pack(2, obj, copy);
        Ov_DECREF(copy);
        if (mv->base == nullptr) {
            Ov_DECREF(mv);
            return nullptr;
        }
    } else {
        // A plain copy no longer needs the exporter, so its record is released now. The reference
        // to copy moves into base, which alone keeps the string alive.
        OvBuffer_Release(v);
        v->internal = nullptr;
        mv->base = copy;
    }
    // The view now describes the copy: one dimension of items laid out one after another.
    v->buf = OvString_AS_STRING(copy);
    v->ndim = 1;
    // The items are counted from the total size, which flattens several dimensions: a 2 by 3
    // record of 4-byte items has len 24 and becomes 6 items with a stride of 4. The test keeps an
    // item size of zero out of the division.
    v->local_dims[0] = v->itemsize > 0 ? v->len / v->itemsize : 0;
    v->local_dims[1] = v->itemsize;
    v->shape = &v->local_dims[0];
    v->strides = &v->local_dims[1];
    v->suboffsets = nullptr;
    OvObject_GC_Track(mv);
    return (OvObject *)mv;
}

}  // extern "C"

namespace {

// ---- Life cycle ----

void memory_dealloc(OvObject *self)
{
    OvMemoryViewObject *mv = as_mv(self);
    // Untracking comes first so that the collector cannot visit the object while its fields are
    // being torn down.
    OvObject_GC_UnTrack(self);
    if (mv->view.obj != nullptr) {
        if (mv->base != nullptr && OvTuple_Check(mv->base)) {
            // A shadow copy goes back into its exporter; a failure is reported and dropped.
            OvObject *t, *v, *tb;
            // Deallocation can happen while an exception is propagating. The pending one is set
            // aside, so the copy back neither sees it nor replaces it.
            OvErr_Fetch(&t, &v, &tb);
            // Item 0 is the exporter and item 1 the string copy, in the order
            // OvMemoryView_GetContiguous packed them. This runs before the record is released,
            // while the export is still held.
            if (OvObject_CopyData(OvTuple_GET_ITEM(mv->base, 0), OvTuple_GET_ITEM(mv->base, 1)) < 0)
                OvErr_Print();
            OvErr_Restore(t, v, tb);
        }
        OvBuffer_Release(&mv->view);
    }
    // base goes after the write-back because, for a shadow copy, it owns both objects used there.
    Ov_XDECREF(mv->base);
    OvObject_GC_Del(self);
}

int memory_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    // base and view.obj are separate references and may name the same object, as after
    // OvMemoryView_FromObject. Each is visited once so that the collector's count matches the
    // references held.
    Ov_VISIT(as_mv(self)->base);
    Ov_VISIT(as_mv(self)->view.obj);
    return 0;
}

// Releases base and the record; the record is left empty, so the view shows no memory.
int memory_clear(OvObject *self)
{
    OvMemoryViewObject *mv = as_mv(self);
    Ov_CLEAR(mv->base);
    OvBuffer_Release(&mv->view);
    // Zeroing also sets view.obj to null, so memory_dealloc, which runs later, does not release
    // the record a second time.
    memset(&mv->view, 0, sizeof mv->view);
    return 0;
}

OvObject *memory_repr(OvObject *self) { return OvString_FromFormat("<memory at %p>", self); }

// ---- Exporting ----

// The caller's record is a copy of the view's own and refers to the view; the exporter is
// asked for a record of its own with the caller's flags (so it can refuse them and counts the
// export), held until the caller releases its record.
int memory_getbuffer(OvObject *self, Ov_buffer *view, int flags)
{
    OvMemoryViewObject *mv = as_mv(self);
    // A null record asks for nothing to be filled in and counts as success.
    if (view == nullptr)
        return 0;
    Ov_buffer *pin = nullptr;
    if (mv->view.obj != nullptr) {
        // The pin has to outlive this call, so it lives on the heap. It travels in the caller's
        // view->internal until memory_releasebuffer takes it back.
        pin = (Ov_buffer *)OvMem_Malloc(sizeof(Ov_buffer));
        if (pin == nullptr) {
            OvErr_NoMemory();
            return -1;
        }
        if (OvObject_GetBuffer(mv->view.obj, pin, flags) < 0) {
            OvMem_Free(pin);
            return -1;
        }
    } else if ((flags & OvBUF_WRITABLE) == OvBUF_WRITABLE && mv->view.readonly) {
        // Without an exporter to ask, the view's own readonly flag decides whether a writable
        // request is met.
        OvErr_SetString(OvExc_BufferError, "Object is not writable.");
        return -1;
    }
    // The caller gets the view's own extent, which for a slice is narrower than what the pin
    // describes. The copy also brings along the view's obj and internal, so both must be
    // overwritten after it, not before.
    copy_record(view, &mv->view);
    Ov_INCREF(self);
    view->obj = self;
    view->internal = pin;
    return 0;
}

// Undoes memory_getbuffer by releasing the pinned export. The record's reference to self is not
// dropped here.
void memory_releasebuffer(OvObject *self, Ov_buffer *view)
{
    if (view->obj != self) {
        // A record that refers elsewhere goes to its own exporter.
        if (view->obj != nullptr)
            OvBuffer_Release(view);
        return;
    }
    // The pin is null when the view had no exporter at the time of the export.
    Ov_buffer *pin = (Ov_buffer *)view->internal;
    if (pin != nullptr) {
        // The field is emptied before the exporter's code runs, so a repeated release of this
        // record finds no pin to free again.
        view->internal = nullptr;
        OvBuffer_Release(pin);
        OvMem_Free(pin);
    }
}

// ---- Items and slices ----

OvObject *memory_item(OvObject *self, Ov_ssize_t i)
{
    const Ov_buffer *v = &as_mv(self)->view;
    if (v->ndim == 0) {
        OvErr_SetString(OvExc_IndexError, "invalid indexing of 0-dim memory");
        return nullptr;
    }
    if (v->ndim != 1) {
        Ov_buffer empty;
        memset(&empty, 0, sizeof empty);
        return OvMemoryView_FromBuffer(&empty);
    }
    Ov_ssize_t len = first_length(v);
    if (len < 0)
        return nullptr;
    // Negative indexes count from the end: with 5 items, -2 becomes 3, while -6 becomes -1 and
    // fails the range check below.
    if (i < 0)
        i += len;
    if (i < 0 || i >= len) {
        OvErr_SetString(OvExc_IndexError, "index out of bounds");
        return nullptr;
    }
    // Strides are in bytes, so with a stride of 8 index 3 lies 24 bytes past buf. Without strides
    // the items are packed and the item size is the step.
    char *p = (char *)v->buf + i * (v->strides != nullptr ? v->strides[0] : v->itemsize);
    // A suboffset of zero or more means that the slot holds a pointer: it is followed first and
    // the suboffset added to the result. A negative one means the item is stored directly.
    if (v->suboffsets != nullptr && v->suboffsets[0] >= 0)
        p = *(char **)p + v->suboffsets[0];
    // The item comes back as a string of its raw bytes; the format is not consulted.
    return OvString_FromStringAndSize(p, v->itemsize);
}

OvObject *memory_slice(OvObject *self, OvObject *key)
{
    OvMemoryViewObject *mv = as_mv(self);
    const Ov_buffer *v = &mv->view;
    Ov_ssize_t start, stop, step;
    if (_OvSlice_Unpack(key, &start, &stop, &step) < 0)
        return nullptr;
    Ov_ssize_t len = first_length(v);
    if (len < 0)
        return nullptr;
    // Out-of-range bounds are clipped rather than refused: with 10 items, [2:20] gives start 2,
    // stop 10 and k 8.
    Ov_ssize_t k = _OvSlice_AdjustIndices(len, &start, &stop, step);
    if (step != 1 || v->ndim != 1)
        return not_implemented();
    Ov_buffer record;
    // A fresh record from the exporter gives the slice an export of its own, so it can outlive
    // this view. Writable memory is requested only if this view is writable, since a read-only
    // exporter would refuse it.
    if (v->obj != nullptr) {
        if (OvObject_GetBuffer(v->obj, &record, v->readonly ? OvBUF_ND : OvBUF_ND | OvBUF_WRITABLE) < 0)
            return nullptr;
    } else {
        copy_record(&record, v);
    }
    // The memory is the view's own: the exporter kept it in place while the view held it, and
    // the new record holds it on.
    record.buf = (char *)v->buf + start * v->itemsize;
    record.itemsize = v->itemsize;
    // The size is in bytes: 3 items of 2 bytes give 6. An empty slice gives 0.
    record.len = k * v->itemsize;
    record.format = v->format;
    record.ndim = 1;
    record.local_dims[0] = k;
    record.shape = &record.local_dims[0];
    // shape and strides point into this stack record only briefly. ndim is 1 and both are set, so
    // copy_record, called by OvMemoryView_FromBuffer, moves the values into the new view's own
    // table.
    record.strides = &record.itemsize;
    OvObject *r = OvMemoryView_FromBuffer(&record);
    if (r == nullptr) {
        OvBuffer_Release(&record);
        return nullptr;
    }
    if (v->obj == nullptr) {
        // Memory that no exporter holds belongs to whatever keeps this view alive.
        Ov_INCREF(self);
        as_mv(r)->base = self;
    }
    return r;
}

OvObject *memory_subscript(OvObject *self, OvObject *key)
{
    const Ov_buffer *v = &as_mv(self)->view;
    if (v->ndim == 0) {
        // A zero-dimensional view accepts only an ellipsis or an empty tuple as key, and both
        // return the view itself.
        if (key == Ov_Ellipsis || (OvTuple_Check(key) && OvTuple_GET_SIZE(key) == 0)) {
            Ov_INCREF(self);
            return self;
        }
        OvErr_SetString(OvExc_IndexError, "invalid indexing of 0-dim memory");
        return nullptr;
    }
    if (OvIndex_Check(key)) {
        // Passing no exception type makes an integer too large for the result clip instead of
        // raising, so it ends as the ordinary out-of-bounds error in memory_item.
        Ov_ssize_t i = OvNumber_AsSsize_t(key, nullptr);
        // -1 is also a valid index, so only a pending exception tells a failed conversion apart.
        if (i == -1 && OvErr_Occurred())
            return nullptr;
        return memory_item(self, i);
    }
    if (OvSlice_Check(key))
        return memory_slice(self, key);
    return bad_key(key);
}

// The type name of the object that finally owns a view's memory.
const char *owner_name(OvObject *self)
{
    OvObject *o = self;
    // Follows views of views down to the exporter, so that a view of a view of a string yields the
    // string's type name. It stops at a view without an exporter, or at one that refers to itself.
    while (OvMemoryView_Check(o) && as_mv(o)->view.obj != nullptr && as_mv(o)->view.obj != o)
        o = as_mv(o)->view.obj;
    return Ov_TYPE(o)->tp_name;
}

// Reduces an index or a slice to a first item and a count, then requires the value to have the
// same item size and exactly as many bytes. Nothing is written unless all checks pass.
int memory_ass_subscript(OvObject *self, OvObject *key, OvObject *value)
{
    Ov_buffer *v = &as_mv(self)->view;
    if (v->readonly) {
        OvErr_SetString(OvExc_TypeError, "cannot modify read-only memory");
        return -1;
    }
    // Deleting an item or slice arrives here as a null value, and a view cannot shrink.
    if (value == nullptr) {
        OvErr_SetString(OvExc_TypeError, "cannot delete memory");
        return -1;
    }
    if (v->ndim != 1) {
        not_implemented();
        return -1;
    }
    Ov_ssize_t start, count;
    if (OvIndex_Check(key)) {
        start = OvNumber_AsSsize_t(key, nullptr);
        if (start == -1 && OvErr_Occurred())
            return -1;
        Ov_ssize_t len = first_length(v);
        if (len < 0)
            return -1;
        if (start < 0)
            start += len;
        if (start < 0 || start >= len) {
            OvErr_SetString(OvExc_IndexError, "index out of bounds");
            return -1;
        }
        // A single index is treated as a run of one item, so the value must be exactly one item
        // long.
        count = 1;
    } else if (OvSlice_Check(key)) {
        Ov_ssize_t stop, step;
        if (_OvSlice_Unpack(key, &start, &stop, &step) < 0)
            return -1;
        Ov_ssize_t len = first_length(v);
        if (len < 0)
            return -1;
        count = _OvSlice_AdjustIndices(len, &start, &stop, step);
        if (step != 1) {
            not_implemented();
            return -1;
        }
    } else {
        bad_key(key);
        return -1;
    }
    Ov_buffer src;
    if (OvObject_GetBuffer(value, &src, OvBUF_ND) < 0)
        return -1;
    int r = -1;
    if (src.itemsize != v->itemsize) {
        OvErr_Format(OvExc_TypeError, "mismatching item sizes for \"%.200s\" and \"%.200s\"",
                     owner_name(self), src.obj != nullptr ? owner_name(src.obj) : Ov_TYPE(value)->tp_name);
    } else if (src.len != count * v->itemsize) {
        // The view cannot resize its exporter, so lengths must match: 3 items of 2 bytes accept
        // only a 6-byte value.
        OvErr_SetString(OvExc_ValueError, "cannot modify size of memoryview object");
    } else {
        // The value may be a view of the same memory, as in m[1:4] = m[0:3], so the copy has to
        // tolerate overlap. An empty value skips the call, whatever its pointer is.
        if (src.len > 0)
            memmove((char *)v->buf + start * v->itemsize, src.buf, (size_t)src.len);
        r = 0;
    }
    // Reached on success and on both mismatches; r is still -1 unless the sizes agreed.
    OvBuffer_Release(&src);
    return r;
}

// Counts items of the first dimension, not bytes.
Ov_ssize_t memory_length(OvObject *self) { return first_length(&as_mv(self)->view); }

// ---- Comparison ----

// Equality with any exporter: equal item sizes, lengths and bytes.
OvObject *memory_richcompare(OvObject *a, OvObject *b, int op)
{
    if (op != Ov_EQ && op != Ov_NE)
        Ov_RETURN_NOTIMPLEMENTED;
    Ov_buffer va, vb;
    if (OvObject_GetBuffer(a, &va, OvBUF_ND) < 0) {
        // An operand that cannot export is no error: the exception is dropped and NotImplemented
        // lets the other operand, or the default comparison, decide.
        OvErr_Clear();
        Ov_RETURN_NOTIMPLEMENTED;
    }
    if (OvObject_GetBuffer(b, &vb, OvBUF_ND) < 0) {
        OvErr_Clear();
        OvBuffer_Release(&va);
        Ov_RETURN_NOTIMPLEMENTED;
    }
    // Shape and format play no part. Four bytes seen as one 4-byte item differ from the same bytes
    // seen as four 1-byte items, because the item sizes differ. Two empty records with equal item
    // sizes are equal without reading memory.
    bool equal = va.itemsize == vb.itemsize && va.len == vb.len &&
                 (va.len <= 0 || memcmp(va.buf, vb.buf, (size_t)va.len) == 0);
    OvBuffer_Release(&va);
    OvBuffer_Release(&vb);
    return OvBool_FromLong(op == Ov_EQ ? equal : !equal);
}

// ---- Methods and attributes ----

OvObject *memory_tobytes(OvObject *self, OvObject *)
{
    Ov_buffer record;
    if (memory_getbuffer(self, &record, OvBUF_SIMPLE) < 0)
        return nullptr;
    OvObject *r = OvString_FromStringAndSize(nullptr, record.len);
    // Bytes are gathered with the last index varying fastest. On failure r becomes null, and the
    // record is still released before the return.
    if (r != nullptr && OvBuffer_ToContiguous(OvString_AS_STRING(r), &record, record.len, 'C') < 0)
        Ov_CLEAR(r);
    OvBuffer_Release(&record);
    return r;
}

OvObject *memory_tolist(OvObject *self, OvObject *)
{
    const Ov_buffer *v = &as_mv(self)->view;
    // A record without a format holds unsigned bytes.
    if ((v->format != nullptr && strcmp(v->format, "B") != 0) || v->itemsize != 1) {
        OvErr_SetString(OvExc_NotImplementedError, "tolist() only supports byte views");
        return nullptr;
    }
    if (v->ndim != 1) {
        OvErr_SetString(OvExc_NotImplementedError, "tolist() only supports one-dimensional objects");
        return nullptr;
    }
    OvObject *list = OvList_New(v->len);
    if (list == nullptr)
        return nullptr;
    // Reading through unsigned char yields 0 to 255; a byte of 0xFF becomes 255, not -1.
    const unsigned char *p = (const unsigned char *)v->buf;
    for (Ov_ssize_t i = 0; i < v->len; i++) {
        OvObject *item = OvInt_FromLong(p[i]);
        if (item == nullptr) {
            Ov_DECREF(list);
            return nullptr;
        }
        OvList_SET_ITEM(list, i, item);
    }
    return list;
}

// A tuple of longs, one per dimension, or None without the array.
OvObject *dims_tuple(const Ov_ssize_t *values, int ndim)
{
    if (values == nullptr)
        Ov_RETURN_NONE;
    // A count of zero or less with an array present gives an empty tuple, which differs from the
    // None returned for an absent array.
    Ov_ssize_t n = ndim > 0 ? ndim : 0;
    OvObject *t = OvTuple_New(n);
    if (t == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *item = OvLong_FromSsize_t(values[i]);
        if (item == nullptr) {
            Ov_DECREF(t);
            return nullptr;
        }
        OvTuple_SET_ITEM(t, i, item);
    }
    return t;
}

inline const Ov_buffer *record_of(OvObject *self) { return &as_mv(self)->view; }

OvObject *memory_format_get(OvObject *self, void *)
{
    const char *format = record_of(self)->format;
    // "B", unsigned bytes, stands in for an absent format, matching what memory_tolist accepts.
    return OvString_FromString(format != nullptr ? format : "B");
}

OvObject *memory_itemsize_get(OvObject *self, void *) { return OvLong_FromSsize_t(record_of(self)->itemsize); }

OvObject *memory_shape_get(OvObject *self, void *)
{
    return dims_tuple(record_of(self)->shape, record_of(self)->ndim);
}

OvObject *memory_strides_get(OvObject *self, void *)
{
    return dims_tuple(record_of(self)->strides, record_of(self)->ndim);
}

OvObject *memory_suboffsets_get(OvObject *self, void *)
{
    return dims_tuple(record_of(self)->suboffsets, record_of(self)->ndim);
}

OvObject *memory_readonly_get(OvObject *self, void *)
{
    return OvBool_FromLong(record_of(self)->readonly != 0);
}

OvObject *memory_ndim_get(OvObject *self, void *) { return OvLong_FromLong(record_of(self)->ndim); }

// The type argument is ignored; new_view allocates with OvMemoryView_Type.
OvObject *memory_new(OvTypeObject *, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"object", nullptr};
    OvObject *obj;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O:memoryview", (char **)kwlist, &obj))
        return nullptr;
    return OvMemoryView_FromObject(obj);
}

// Null setters make these attributes read-only.
OvGetSetDef memory_getset[] = {
    {"format", memory_format_get, nullptr, "The format of the items (struct notation).", nullptr},
    {"itemsize", memory_itemsize_get, nullptr, "The size of one item in bytes.", nullptr},
    {"shape", memory_shape_get, nullptr, "The extent of each dimension.", nullptr},
    {"strides", memory_strides_get, nullptr, "The bytes to step in each dimension.", nullptr},
    {"suboffsets", memory_suboffsets_get, nullptr, "The indirections of each dimension.", nullptr},
    {"readonly", memory_readonly_get, nullptr, "Whether the memory may not be written.", nullptr},
    {"ndim", memory_ndim_get, nullptr, "The number of dimensions.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

OvMethodDef memory_methods[] = {
    {"tobytes", (OvCFunction)memory_tobytes, METH_NOARGS, "M.tobytes() -> str of the viewed bytes"},
    {"tolist", (OvCFunction)memory_tolist, METH_NOARGS, "M.tolist() -> list of the byte values"},
    {nullptr, nullptr, 0, nullptr},
};

// There is no sq_length beside sq_item; memory_item adds the length to negative indexes itself.
OvSequenceMethods memory_as_sequence = {
    .sq_item = memory_item,
};

OvMappingMethods memory_as_mapping = {
    .mp_length = memory_length,
    .mp_subscript = memory_subscript,
    .mp_ass_subscript = memory_ass_subscript,
};

OvBufferProcs memory_as_buffer = {
    .bf_getbuffer = memory_getbuffer,
    .bf_releasebuffer = memory_releasebuffer,
};

}  // namespace

extern "C" {

// Ov_TPFLAGS_HAVE_NEWBUFFER is what lets has_new_buffer accept a view as an exporter, and so
// allows views of views. Ov_TPFLAGS_HAVE_GC goes with the traverse and clear slots and with
// allocation through OvObject_GC_New.
OvTypeObject OvMemoryView_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "memoryview",
    .tp_basicsize = sizeof(OvMemoryViewObject),
    .tp_itemsize = 0,
    .tp_dealloc = memory_dealloc,
    .tp_repr = memory_repr,
    .tp_as_sequence = &memory_as_sequence,
    .tp_as_mapping = &memory_as_mapping,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_as_buffer = &memory_as_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_HAVE_NEWBUFFER,
    .tp_doc = "memoryview(object)\n\nCreate a new memoryview object which references the given object.",
    .tp_traverse = memory_traverse,
    .tp_clear = memory_clear,
    .tp_richcompare = memory_richcompare,
    .tp_methods = memory_methods,
    .tp_getset = memory_getset,
    .tp_new = memory_new,
};

}  // extern "C"
