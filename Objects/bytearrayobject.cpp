// The bytearray object: its storage and the rules by which it grows and shrinks, the export
// count that pins the storage while views are out, the C interface, construction, the
// buffer slots, the iterator, and the slots that index, assign, concatenate, repeat,
// compare and print. The methods live in bytearray_methods.cpp.
#include <string.h>
#include "internal/bytearray.h"
#include "internal/stringlib/find.h"

OV_SOURCE_FILE("Objects\\bytearrayobject");

// The offsets are fixed for a 64-bit build: the three fields of 8 bytes follow a 24-byte header,
// 48 bytes in all. Adding or reordering a field stops the compile here.
static_assert(offsetof(OvByteArrayObject, export_count) == 24, "bytearray layout");
static_assert(offsetof(OvByteArrayObject, alloc_size) == 32, "bytearray layout");
static_assert(offsetof(OvByteArrayObject, storage) == 40, "bytearray layout");
static_assert(sizeof(OvByteArrayObject) == 48, "bytearray layout");

extern "C" {
// Shared by all empty arrays, so nothing but a zero may ever be stored in it. It gives callers a
// terminated, non-null address when an array has no block of its own.
char _OvByteArray_empty_string[1] = {0};
}

namespace {

inline OvByteArrayObject *as_ba(OvObject *o) { return (OvByteArrayObject *)o; }

// The data address: the storage while bytes are in use, else the shared empty buffer.
inline char *data_of(OvObject *o) { return Ov_SIZE(o) > 0 ? as_ba(o)->storage : _OvByteArray_empty_string; }

// Sets the length within the current block, which must hold m + 1 bytes.
inline void set_length(OvObject *o, Ov_ssize_t m)
{
    Ov_SIZE(o) = m;
    // The terminator is written through storage directly, so storage must not be null, even for m
    // == 0.
    as_ba(o)->storage[m] = '\0';
}

// Returns -1 so that a caller can hand the result straight on.
int refuse_resize()
{
    OvErr_SetString(OvExc_BufferError, "Existing exports of data: object cannot be re-sized");
    return -1;
}

// Reaches the length m inside the allocation without consulting the exports, or through
// OvByteArray_Resize when it does not fit.
int grow_in_place(OvObject *o, Ov_ssize_t m)
{
    // Strictly less, because the terminator needs index m as well: a block of 8 holds at most 7
    // bytes. An array without a block has alloc_size 0 and so goes to OvByteArray_Resize.
    if (m < as_ba(o)->alloc_size) {
        set_length(o, m);
        return 0;
    }
    return OvByteArray_Resize(o, m);
}

inline bool has_new_buffer(OvTypeObject *tp)
{
    // Each test guards the next: a null table is not read, and the type's flag is asked before the
    // slot is looked at.
    return tp->tp_as_buffer != nullptr && OvType_HasFeature(tp, Ov_TPFLAGS_HAVE_NEWBUFFER) &&
           tp->tp_as_buffer->bf_getbuffer != nullptr;
}

// Replaces the error left by the failed operand with one that names both types. The null result
// lets callers return the call directly.
OvObject *concat_error(OvObject *first, OvObject *second)
{
    OvErr_Format(OvExc_TypeError, "can't concat %.100s to %.100s", Ov_TYPE(first)->tp_name,
                 Ov_TYPE(second)->tp_name);
    return nullptr;
}

// Declared early because bytearray_init appends its string source through it.
OvObject *iconcat(OvObject *self, OvObject *other);

}  // namespace

// ---- Shared operations ----

int _OvByteArray_ByteValue(OvObject *o, int *value)
{
    Ov_long face;
    // Exact strings only: an instance of a string subclass goes on to the integer conversions
    // below.
    if (OvString_CheckExact(o)) {
        if (OvString_GET_SIZE(o) != 1) {
            OvErr_SetString(OvExc_ValueError, "string must be of size 1");
            return 0;
        }
        *value = (unsigned char)OvString_AS_STRING(o)[0];
        return 1;
    }
    if (OvInt_Check(o) || OvLong_Check(o)) {
        face = OvLong_AsLong(o);
    } else {
        OvObject *index = OvNumber_Index(o);
        if (index == nullptr) {
            // Only a TypeError is reworded; an exception of another kind raised during the
            // conversion reaches the caller as it is.
            if (OvErr_ExceptionMatches(OvExc_TypeError))
                OvErr_SetString(OvExc_TypeError, "an integer or string of size 1 is required");
            return 0;
        }
        face = OvLong_AsLong(index);
        Ov_DECREF(index);
    }
    // Negative values and the -1 of an overflow land here too, and replace its error.
    if ((Ov_ulong)face > 255) {
        OvErr_SetString(OvExc_ValueError, "byte must be in range(0, 256)");
        return 0;
    }
    *value = (int)face;
    return 1;
}

// On success the view is held and the caller has to release it; on -1 an exception is set and no
// view is left behind.
Ov_ssize_t _OvByteArray_OperandView(OvObject *o, Ov_buffer *view)
{
    OvBufferProcs *pb = Ov_TYPE(o)->tp_as_buffer;
    if (pb == nullptr || pb->bf_getbuffer == nullptr) {
        OvErr_Format(OvExc_TypeError, "Type %.100s doesn't support the buffer API", Ov_TYPE(o)->tp_name);
        return -1;
    }
    if (pb->bf_getbuffer(o, view, OvBUF_SIMPLE) < 0)
        return -1;
    if (view->len < 0) {
        // Released here because callers take -1 to mean that they hold nothing.
        OvBuffer_Release(view);
        OvErr_BadInternalCallHere();
        return -1;
    }
    return view->len;
}

// For callers that have already moved the kept bytes down to the first m places. If the block
// cannot be reallocated, the old one is still large enough, so the length is set to m anyway and
// the stale tail does not show. The result is then -1 although the bytes are gone. Callers rule
// out exports before they move anything.
int _OvByteArray_ShrinkAfterMove(OvObject *self, Ov_ssize_t m)
{
    if (OvByteArray_Resize(self, m) == 0)
        return 0;
    set_length(self, m);
    return -1;
}

// Returns 1 when the length may change, 0 with BufferError set. It is called before a memmove,
// since a refusal from OvByteArray_Resize would come only after the bytes had shifted under the
// views.
int _OvByteArray_CheckExports(OvObject *self)
{
    if (as_ba(self)->export_count > 0) {
        refuse_resize();
        return 0;
    }
    return 1;
}

// Makes a new array from an exporter's memory, laid out in C order whatever the shape of the view.
OvObject *_OvByteArray_FromBuffer(OvObject *o)
{
    OvTypeObject *tp = Ov_TYPE(o);
    if (!has_new_buffer(tp)) {
        OvErr_Format(OvExc_TypeError, "'%100s' does not have the buffer interface", tp->tp_name);
        return nullptr;
    }
    Ov_buffer view;
    if (tp->tp_as_buffer->bf_getbuffer(o, &view, OvBUF_FULL_RO) < 0)
        return nullptr;
    // Created at its full length with unset bytes, which the copy below fills; if that copy fails
    // the array is dropped, so unset bytes do not get out.
    OvObject *r = OvByteArray_FromStringAndSize(nullptr, view.len);
    if (r != nullptr && OvBuffer_ToContiguous(data_of(r), &view, view.len, 'C') < 0)
        Ov_CLEAR(r);
    OvBuffer_Release(&view);
    return r;
}

// Replaces the bytes lo..hi-1 with those of values, or deletes them when values is null. With
// "abcde", lo 1, hi 4 and one new byte "X", avail is 3 and needed is 1: the tail "e" moves from 4
// to 2, the length becomes 3, and storing "X" at 1 gives "aXe".
int _OvByteArray_AssignRange(OvObject *self, Ov_ssize_t lo, Ov_ssize_t hi, OvObject *values)
{
    if (values == self) {
        // The bytes would move under their own view: assign a copy.
        OvObject *copy = OvByteArray_FromStringAndSize(data_of(self), Ov_SIZE(self));
        if (copy == nullptr)
            return -1;
        // The copy is a different object, so this recursion goes one level deep.
        int r = _OvByteArray_AssignRange(self, lo, hi, copy);
        Ov_DECREF(copy);
        return r;
    }
    OperandView v;
    Ov_ssize_t needed = 0;
    if (values != nullptr) {
        if (v.take(values) < 0) {
            OvErr_Format(OvExc_TypeError, "can't set bytearray slice from %.100s",
                         Ov_TYPE(values)->tp_name);
            return -1;
        }
        needed = v.size();
    }
    Ov_ssize_t n = Ov_SIZE(self);
    if (lo < 0)
        lo = 0;
    if (hi < lo)
        hi = lo;
    if (hi > n)
        hi = n;
    if (hi - lo < 0)
        lo = hi = 0;
    Ov_ssize_t avail = hi - lo;
    if (avail > needed) {
        // A change of length is refused while views are out. Equal lengths skip both branches and
        // overwrite in place, which is allowed with exports.
        if (!_OvByteArray_CheckExports(self))
            return -1;
        // When shrinking, the tail moves before the resize, because the resize may cut off the end
        // of the block where the tail still lies.
        memmove(as_ba(self)->storage + lo + needed, as_ba(self)->storage + hi, (size_t)(n - hi));
        if (_OvByteArray_ShrinkAfterMove(self, n - (avail - needed)) < 0)
            return -1;
    } else if (avail < needed) {
        // Written as a subtraction so that the test itself cannot overflow.
        if (needed - avail > OV_SSIZE_T_MAX - n) {
            OvErr_NoMemory();
            return -1;
        }
        // When growing the order is reversed: the room must exist before the tail can move up into
        // it. The block may have moved, so storage is read afresh afterwards.
        if (OvByteArray_Resize(self, n + (needed - avail)) < 0)
            return -1;
        memmove(as_ba(self)->storage + lo + needed, as_ba(self)->storage + hi, (size_t)(n - hi));
    }
    // A view of the array's own bytes can only be here with the length unchanged.
    if (needed > 0)
        memmove(as_ba(self)->storage + lo, v.data(), (size_t)needed);
    return 0;
}

// ---- The C interface ----

extern "C" {

OvObject *OvByteArray_FromObject(OvObject *o)
{
    // Calls the type as a script would, so o is interpreted by bytearray_init: an integer gives
    // that many zero bytes, not one byte.
    return OvObject_CallFunctionObjArgs((OvObject *)&OvByteArray_Type, o, nullptr);
}

// With p null the n bytes are left unset and the caller must fill them. With n == 0 no block is
// allocated and storage stays null, so code that may meet an empty array goes through data_of or
// checks the length first.
OvObject *OvByteArray_FromStringAndSize(const char *p, Ov_ssize_t n)
{
    if (n < 0) {
        OvErr_SetString(OvExc_SystemError, "Negative size passed to OvByteArray_FromStringAndSize");
        return nullptr;
    }
    OvByteArrayObject *b = OvObject_New(OvByteArrayObject, &OvByteArray_Type);
    if (b == nullptr)
        return nullptr;
    // The fields are set before the allocation that can fail, because the Ov_DECREF on that path
    // runs bytearray_dealloc, which reads export_count and storage.
    b->ob_size = 0;
    b->export_count = 0;
    b->alloc_size = 0;
    b->storage = nullptr;
    if (n > 0) {
        // One byte more than n for the terminator; the largest n has no room for it and is
        // reported as out of memory.
        char *s = n < OV_SSIZE_T_MAX ? (char *)OvMem_Malloc((size_t)n + 1) : nullptr;
        if (s == nullptr) {
            Ov_DECREF(b);
            return OvErr_NoMemory();
        }
        if (p != nullptr)
            memcpy(s, p, (size_t)n);
        s[n] = '\0';
        b->storage = s;
        b->alloc_size = n + 1;
        b->ob_size = n;
    }
    return (OvObject *)b;
}

Ov_ssize_t OvByteArray_Size(OvObject *self) { return Ov_SIZE(self); }

// The address is not counted as an export, so it holds only until the next call that reallocates
// or frees the storage.
char *OvByteArray_AsString(OvObject *self) { return data_of(self); }

// Changes the length and keeps the bytes that fit; bytes gained are left unset for the caller to
// fill. Returns 0, or -1 with an exception set and the array unchanged.
int OvByteArray_Resize(OvObject *self, Ov_ssize_t n)
{
    if (self == nullptr || !OvByteArray_Check(self) || n < 0) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    OvByteArrayObject *b = as_ba(self);
    // Comes before the export check, so asking for the present length succeeds even while views
    // are out.
    if (n == b->ob_size)
        return 0;
    if (b->export_count > 0)
        return refuse_resize();
    // With a block of 100, a length of 40 reallocates to 41 and 60 keeps the block. Length 100
    // asks for 100 + 12 + 6 = 118 and 112 for 112 + 14 + 6 = 132, while 113 is above 112.5 and
    // gets exactly 114. Small steps are taken for appending and get slack; a big jump does not.
    const Ov_ssize_t a = b->alloc_size;
    size_t alloc;
    if (n < a / 2) {
        alloc = (size_t)n + 1;  // a large shrink gives the memory back
    } else if (n < a) {
        set_length(self, n);
        return 0;
    } else if ((double)n <= 1.125 * (double)a) {
        alloc = (size_t)n + ((size_t)n >> 3) + (n < 9 ? 3 : 6);  // growth by at most an eighth
    } else {
        alloc = (size_t)n + 1;
    }
    if (alloc > (size_t)OV_SSIZE_T_MAX) {
        OvErr_NoMemory();
        return -1;
    }
    // Kept in a local first, so a failure does not overwrite storage and lose the old block.
    char *s = (char *)OvMem_Realloc(b->storage, alloc);
    if (s == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    b->storage = s;
    b->alloc_size = (Ov_ssize_t)alloc;
    set_length(self, n);
    return 0;
}

// Either operand may be any object that gives a simple view; the result is a new bytearray
// whatever the operand types are.
OvObject *OvByteArray_Concat(OvObject *a, OvObject *b)
{
    OperandView va, vb;
    if (va.take(a) < 0 || vb.take(b) < 0)
        return concat_error(a, b);
    if (va.size() > OV_SSIZE_T_MAX - vb.size())
        return OvErr_NoMemory();
    OvObject *r = OvByteArray_FromStringAndSize(nullptr, va.size() + vb.size());
    if (r != nullptr && Ov_SIZE(r) > 0) {
        // An empty operand may show no memory at all.
        char *out = as_ba(r)->storage;
        if (va.size() > 0)
            memcpy(out, va.data(), (size_t)va.size());
        if (vb.size() > 0)
            memcpy(out + va.size(), vb.data(), (size_t)vb.size());
    }
    return r;
}

// There is no state to set up: the shared empty buffer is static.
int OvByteArray_Init(void) { return 1; }

void OvByteArray_Fini(void) {}

}  // extern "C"

// ---- Construction, buffer slots, deallocation ----

namespace {

// bytearray([source[, encoding[, errors]]]): empties the array first, then fills it from a
// string (encoded when an encoding is given), a count of zero bytes, any new-style exporter
// or an iterable of byte values. Bytes appended before a failure stay.
int bytearray_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"source", "encoding", "errors", nullptr};
    // Happens before the arguments are parsed, so a repeated call with bad arguments still leaves
    // the array empty. With a view out on a non-empty array the call fails here.
    if (Ov_SIZE(self) != 0 && OvByteArray_Resize(self, 0) < 0)
        return -1;
    OvObject *arg = nullptr;
    const char *encoding = nullptr, *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|Oss:bytearray", (char **)kwlist, &arg, &encoding,
                                     &errors))
        return -1;
    if (arg == nullptr) {
        if (encoding != nullptr || errors != nullptr) {
            OvErr_SetString(OvExc_TypeError, "encoding or errors without sequence argument");
            return -1;
        }
        return 0;
    }

    // Text is handled before the other sources, which is why an encoding can be refused for
    // everything that gets past this block.
    if (OvString_Check(arg) || OvUnicode_Check(arg)) {
        OvObject *bytes;
        if (encoding != nullptr) {
            bytes = _OvCodec_EncodeText(arg, encoding, errors);
            if (bytes == nullptr)
                return -1;
        } else if (OvString_Check(arg)) {
            // Takes a reference of its own, so the one release below fits both this path and the
            // encoded one.
            Ov_INCREF(arg);
            bytes = arg;
        } else {
            OvErr_SetString(OvExc_TypeError, "unicode argument without an encoding");
            return -1;
        }
        OvObject *r = iconcat(self, bytes);
        Ov_DECREF(bytes);
        if (r == nullptr)
            return -1;
        // iconcat returns the array itself with a new reference, which is not needed here.
        Ov_DECREF(r);
        return 0;
    }
    if (encoding != nullptr || errors != nullptr) {
        OvErr_SetString(OvExc_TypeError, "encoding or errors without a string argument");
        return -1;
    }

    // A count of zero bytes.
    Ov_ssize_t count = OvNumber_AsSsize_t(arg, OvExc_OverflowError);
    // -1 is both a possible count and the error mark, so the pending exception decides. A
    // TypeError means that the source is not a number and the next kinds are tried; an overflow or
    // any other error is final.
    if (count == -1 && OvErr_Occurred()) {
        if (!OvErr_ExceptionMatches(OvExc_TypeError))
            return -1;
        OvErr_Clear();
    } else {
        if (count < 0) {
            OvErr_SetString(OvExc_ValueError, "negative count");
            return -1;
        }
        if (count > 0) {
            if (OvByteArray_Resize(self, count) < 0)
                return -1;
            // Needed because the resize leaves the new bytes unset.
            memset(as_ba(self)->storage, 0, (size_t)count);
        }
        return 0;
    }

    // The memory of an exporter.
    OvTypeObject *tp = Ov_TYPE(arg);
    if (has_new_buffer(tp)) {
        Ov_buffer view;
        if (tp->tp_as_buffer->bf_getbuffer(arg, &view, OvBUF_FULL_RO) < 0)
            return -1;
        int r = -1;
        // The array is given its full length first, then filled. data_of covers an empty view, for
        // which there may be no storage to copy into.
        if (OvByteArray_Resize(self, view.len) == 0 &&
            OvBuffer_ToContiguous(data_of(self), &view, view.len, 'C') == 0)
            r = 0;
        OvBuffer_Release(&view);
        return r;
    }

    // The byte values of an iterable, appended one at a time.
    OvObject *it = OvObject_GetIter(arg);
    if (it == nullptr)
        return -1;
    // The slot is called directly, so the end may come as a bare null or with StopIteration set;
    // the check after the loop accepts both.
    OvIterNextFunc next = Ov_TYPE(it)->tp_iternext;
    for (;;) {
        OvObject *item = next(it);
        if (item == nullptr)
            break;
        int value;
        int ok = _OvByteArray_ByteValue(item, &value);
        Ov_DECREF(item);
        // The length is read after the conversion, which may have run code that changed it.
        Ov_ssize_t n = Ov_SIZE(self);
        // Most appends only set the length, since the resize adds slack. Starting with no block,
        // the block sizes run 2, 5, 8, 12, 19 as bytes arrive.
        if (!ok || grow_in_place(self, n + 1) < 0) {
            Ov_DECREF(it);
            return -1;
        }
        as_ba(self)->storage[n] = (char)value;
    }
    Ov_DECREF(it);
    if (OvErr_Occurred()) {
        if (!OvErr_ExceptionMatches(OvExc_StopIteration))
            return -1;
        OvErr_Clear();
    }
    return 0;
}

Ov_ssize_t no_segment()
{
    OvErr_SetString(OvExc_SystemError, "accessing non-existent bytes segment");
    return -1;
}

// The three old-style segment slots: one segment, counted by no export.
Ov_ssize_t bytearray_getsegment(OvObject *self, Ov_ssize_t index, void **ptr)
{
    if (index != 0)
        return no_segment();
    *ptr = data_of(self);
    return Ov_SIZE(self);
}

// Same as the slot above, but with the char pointer type that bf_getcharbuffer takes.
Ov_ssize_t bytearray_getcharbuf(OvObject *self, Ov_ssize_t index, char **ptr)
{
    if (index != 0)
        return no_segment();
    *ptr = data_of(self);
    return Ov_SIZE(self);
}

Ov_ssize_t bytearray_getsegcount(OvObject *self, Ov_ssize_t *lenp)
{
    // The total length is optional: a caller that wants only the number of segments passes null.
    if (lenp != nullptr)
        *lenp = Ov_SIZE(self);
    return 1;
}

// Counts an export for every call, also when view is null. While the count is above zero
// OvByteArray_Resize refuses to change the length, so the block stays where the view points. The 0
// passed after the size marks the memory as writable.
int bytearray_getbuffer(OvObject *self, Ov_buffer *view, int flags)
{
    if (view != nullptr)
        OvBuffer_FillInfo(view, self, data_of(self), Ov_SIZE(self), 0, flags);
    as_ba(self)->export_count++;
    return 0;
}

// Must be called once for each bytearray_getbuffer; a missing call would leave the array unable to
// resize for the rest of its life.
void bytearray_releasebuffer(OvObject *self, Ov_buffer *) { as_ba(self)->export_count--; }

void bytearray_dealloc(OvObject *self)
{
    // Exports at this point mean that a view was not released. That is only reported; the storage
    // is freed all the same.
    if (as_ba(self)->export_count > 0) {
        // Reported without disturbing an exception that is already on its way.
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        OvErr_SetString(OvExc_SystemError, "deallocated bytearray object has exported buffers");
        OvErr_PrintEx(1);
        OvErr_Restore(t, v, tb);
    }
    OvMem_Free(as_ba(self)->storage);
    // Goes through the object's own type, which may be a subclass.
    Ov_TYPE(self)->tp_free(self);
}

// ---- The iterator ----

struct IterObject {
    OvObject_HEAD
    Ov_ssize_t position;  // the next byte to deliver
    OvObject *array;      // null once exhausted
};

inline IterObject *as_iter(OvObject *o) { return (IterObject *)o; }

OvObject *bytearray_iter(OvObject *self)
{
    if (!OvByteArray_Check(self)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    IterObject *it = OvObject_GC_New(IterObject, &OvByteArrayIter_Type);
    if (it == nullptr)
        return nullptr;
    it->position = 0;
    Ov_INCREF(self);
    it->array = self;
    // Tracked only once both fields are set, since the collector may visit the object from then
    // on.
    OvObject_GC_Track(it);
    return (OvObject *)it;
}

// Untracked first, so the collector does not visit the iterator while its reference is being
// dropped. An exhausted iterator has no array, hence the null-tolerant release.
void iter_dealloc(OvObject *self)
{
    OvObject_GC_UnTrack(self);
    Ov_XDECREF(as_iter(self)->array);
    OvObject_GC_Del(self);
}

int iter_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_iter(self)->array);
    return 0;
}

// Reads the array's length at every step, so it sees bytes added or removed meanwhile.
OvObject *iter_next(OvObject *self)
{
    IterObject *it = as_iter(self);
    OvObject *array = it->array;
    if (array == nullptr)
        return nullptr;
    if (it->position < Ov_SIZE(array))
        return OvInt_FromLong((unsigned char)as_ba(array)->storage[it->position++]);
    // Cleared before the release, which may destroy the array and run other code. From here on the
    // iterator stays finished, even if the array grows again.
    it->array = nullptr;
    Ov_DECREF(array);
    return nullptr;
}

OvObject *iter_length_hint(OvObject *self, OvObject *)
{
    IterObject *it = as_iter(self);
    Ov_ssize_t left = 0;
    if (it->array != nullptr) {
        // The array may have become shorter than the position: position 5 with length 3 gives -2,
        // reported as 0.
        left = Ov_SIZE(it->array) - it->position;
        if (left < 0)
            left = 0;
    }
    return OvInt_FromSsize_t(left);
}

OvMethodDef iter_methods[] = {
    {"__length_hint__", (OvCFunction)iter_length_hint, METH_NOARGS,
     "Private method returning an estimate of len(list(it))."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Reading ----

Ov_ssize_t bytearray_length(OvObject *self) { return Ov_SIZE(self); }

// Sets the error and returns null for the slots that return objects; those that return an int
// ignore the result and return -1 themselves.
OvObject *index_error()
{
    OvErr_SetString(OvExc_IndexError, "bytearray index out of range");
    return nullptr;
}

OvObject *bytearray_item(OvObject *self, Ov_ssize_t i)
{
    // On a length of 5, -1 becomes 4, while -6 becomes -1 and is refused by the test below.
    if (i < 0)
        i += Ov_SIZE(self);
    if (i < 0 || i >= Ov_SIZE(self))
        return index_error();
    // The cast keeps the value in 0..255; where char is signed, the byte 200 would otherwise come
    // out as -56.
    return OvInt_FromLong((unsigned char)as_ba(self)->storage[i]);
}

OvObject *bytearray_subscript(OvObject *self, OvObject *key)
{
    if (OvIndex_Check(key)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(key, OvExc_IndexError);
        if (i == -1 && OvErr_Occurred())
            return nullptr;
        return bytearray_item(self, i);
    }
    if (OvSlice_Check(key)) {
        Ov_ssize_t start, stop, step;
        // Reading the bounds may run code of the slice's members, so the length is taken only
        // afterwards, in the call that fits the bounds to it.
        if (_OvSlice_Unpack(key, &start, &stop, &step) < 0)
            return nullptr;
        Ov_ssize_t k = _OvSlice_AdjustIndices(Ov_SIZE(self), &start, &stop, step);
        if (k <= 0)
            return OvByteArray_FromStringAndSize(nullptr, 0);
        // Neighbouring bytes are copied in one go.
        if (step == 1)
            return OvByteArray_FromStringAndSize(as_ba(self)->storage + start, k);
        OvObject *r = OvByteArray_FromStringAndSize(nullptr, k);
        if (r == nullptr)
            return nullptr;
        const char *src = as_ba(self)->storage;
        char *out = as_ba(r)->storage;
        // On a length of 5, [::-2] gives start 4, step -2 and k 3, so the bytes at 4, 2 and 0 are
        // taken.
        for (Ov_ssize_t i = 0; i < k; i++)
            out[i] = src[start + i * step];
        return r;
    }
    OvErr_SetString(OvExc_TypeError, "bytearray indices must be integers");
    return nullptr;
}

// ---- Storing and deleting ----

// Stores the byte value of value at i, checked against the length once more after the
// conversion (which may run code that shrinks the array).
int store_byte(OvObject *self, Ov_ssize_t i, OvObject *value)
{
    // The caller has already made i non-negative and in range; the conversion can only make it too
    // large, so only the upper end is tested again.
    int v;
    if (!_OvByteArray_ByteValue(value, &v))
        return -1;
    if (i >= Ov_SIZE(self)) {
        index_error();
        return -1;
    }
    as_ba(self)->storage[i] = (char)v;
    return 0;
}

int bytearray_ass_item(OvObject *self, Ov_ssize_t i, OvObject *value)
{
    if (i < 0)
        i += Ov_SIZE(self);
    if (i < 0 || i >= Ov_SIZE(self)) {
        index_error();
        return -1;
    }
    // A null value is a deletion and is passed on as a range of one byte.
    if (value == nullptr)
        return _OvByteArray_AssignRange(self, i, i + 1, nullptr);
    return store_byte(self, i, value);
}

// Deletes the k positions start, start + step, ... (step > 1), moving each kept run once.
int delete_extended(OvObject *self, Ov_ssize_t start, Ov_ssize_t step, Ov_ssize_t k)
{
    const Ov_ssize_t n = Ov_SIZE(self);
    char *s = as_ba(self)->storage;
    // With n 10, start 1, step 3 and k 2, positions 1 and 4 go: 2..3 move to 1, 5..6 move to 3,
    // and the tail 7..9 moves to 5, leaving 8 bytes. Each run moves down by the number of
    // positions removed so far, plus one.
    for (Ov_ssize_t i = 0; i < k; i++) {
        Ov_ssize_t cur = start + i * step;
        // The last run may be cut short by the end of the array. The comparison subtracts from n
        // rather than adding step to cur, so a huge step cannot overflow.
        Ov_ssize_t run = step <= n - cur - 1 ? step - 1 : n - cur - 1;
        memmove(s + cur - i, s + cur + 1, (size_t)run);
    }
    Ov_ssize_t last = start + (k - 1) * step;
    // Moves what lies beyond the last run, if anything. A step of 1, which a reversed slice such
    // as [::-1] produces, has empty runs and depends on this move alone.
    if (step < n - last) {
        Ov_ssize_t cur = last + step;
        memmove(s + cur - k, s + cur, (size_t)(n - cur));
    }
    return _OvByteArray_ShrinkAfterMove(self, n - k);
}

// Handles a[key] = values, and del a[key] when values is null. A single byte is stored at once;
// deleting one, or a slice with step 1, replaces a range and may change the length. Any other step
// either deletes its positions or overwrites them one for one.
int bytearray_ass_subscript(OvObject *self, OvObject *key, OvObject *values)
{
    Ov_ssize_t start, stop, step, k;
    if (OvIndex_Check(key)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(key, OvExc_IndexError);
        if (i == -1 && OvErr_Occurred())
            return -1;
        if (i < 0)
            i += Ov_SIZE(self);
        if (i < 0 || i >= Ov_SIZE(self)) {
            index_error();
            return -1;
        }
        if (values != nullptr)
            return store_byte(self, i, values);
        // Deleting one index continues as a slice of length 1.
        start = i;
        stop = i + 1;
        step = 1;
        k = 1;
    } else if (OvSlice_Check(key)) {
        if (_OvSlice_Unpack(key, &start, &stop, &step) < 0)
            return -1;
        k = _OvSlice_AdjustIndices(Ov_SIZE(self), &start, &stop, step);
    } else {
        OvErr_SetString(OvExc_TypeError, "bytearray indices must be integer");
        return -1;
    }

    const char *bytes = nullptr;
    Ov_ssize_t needed = 0;
    if (values != nullptr) {
        if (values == self || !OvByteArray_Check(values)) {
            // A number has to be refused here, because OvByteArray_FromObject would read it as a
            // count: a[1:2] = 3 would insert three zero bytes.
            if (OvNumber_Check(values) || OvUnicode_Check(values)) {
                OvErr_SetString(OvExc_TypeError,
                                "can assign only bytes, buffers, or iterables of ints in range(0, 256)");
                return -1;
            }
            // Any other source is made an array first; the assignment starts again with it.
            OvObject *copy = OvByteArray_FromObject(values);
            if (copy == nullptr)
                return -1;
            // The key is evaluated again, so the bounds fit the length the array has after the
            // conversion, which may have run code that changed it.
            int r = bytearray_ass_subscript(self, key, copy);
            Ov_DECREF(copy);
            return r;
        }
        // The address is used without a view. That holds because up to the copy only self is
        // resized, and values is a different array by now.
        bytes = data_of(values);
        needed = Ov_SIZE(values);
    }

    const Ov_ssize_t n = Ov_SIZE(self);
    // An empty slice that runs backwards inserts at its start.
    if ((step < 0 && start < stop) || (step > 0 && start > stop))
        stop = start;
    if (step == 1) {
        // Equal lengths need no resize, so the overwrite works while views are out.
        if (needed != k) {
            if (!_OvByteArray_CheckExports(self))
                return -1;
            if (k > needed) {
                // As in _OvByteArray_AssignRange, the tail moves before a shrink and after a
                // growth.
                memmove(as_ba(self)->storage + start + needed, as_ba(self)->storage + stop,
                        (size_t)(n - stop));
                if (_OvByteArray_ShrinkAfterMove(self, n - (k - needed)) < 0)
                    return -1;
            } else {
                if (needed - k > OV_SSIZE_T_MAX - n) {
                    OvErr_NoMemory();
                    return -1;
                }
                if (OvByteArray_Resize(self, n + (needed - k)) < 0)
                    return -1;
                memmove(as_ba(self)->storage + start + needed, as_ba(self)->storage + stop,
                        (size_t)(n - stop));
            }
        }
        if (needed > 0)
            memcpy(as_ba(self)->storage + start, bytes, (size_t)needed);
        return 0;
    }
    // Reached for a deletion and also for an empty array assigned to a stepped slice; both remove
    // the positions.
    if (needed == 0) {
        if (!_OvByteArray_CheckExports(self))
            return -1;
        if (k <= 0)
            return 0;
        // The same positions walked upwards.
        if (step < 0) {
            // Positions 8, 5, 2 (step -3, k 3) become start 8 - 6 = 2 with step 3, the upward
            // order that delete_extended needs.
            start += step * (k - 1);
            step = -step;
        }
        return delete_extended(self, start, step, k);
    }
    // A stepped slice has no single gap to widen or close, so the lengths must agree.
    if (needed != k) {
        OvErr_Format(OvExc_ValueError, "attempt to assign bytes of size %zd to extended slice of size %zd",
                     needed, k);
        return -1;
    }
    char *s = as_ba(self)->storage;
    for (Ov_ssize_t i = 0; i < k; i++)
        s[start + i * step] = bytes[i];
    return 0;
}

// ---- Concatenation and repetition ----

// Repeats the n bytes at the start of s until total bytes are filled: one byte by a fill, more
// by doubling the filled part.
void fill_repeats(char *s, Ov_ssize_t n, Ov_ssize_t total)
{
    if (n == 1) {
        memset(s, s[0], (size_t)total);
        return;
    }
    // With n 3 and total 15 the filled part goes 3, 6, 12, 15. A chunk is never longer than the
    // part already filled, so source and target do not overlap. n must be at least 1 when total is
    // above 0, or the loop would not advance.
    for (Ov_ssize_t filled = n; filled < total;) {
        Ov_ssize_t chunk = filled < total - filled ? filled : total - filled;
        memcpy(s + filled, s, (size_t)chunk);
        filled += chunk;
    }
}

OvObject *bytearray_repeat(OvObject *self, Ov_ssize_t count)
{
    if (count < 0)
        count = 0;
    const Ov_ssize_t n = Ov_SIZE(self);
    // Dividing first keeps n * count from overflowing below.
    if (count > 0 && n > OV_SSIZE_T_MAX / count)
        return OvErr_NoMemory();
    OvObject *r = OvByteArray_FromStringAndSize(nullptr, n * count);
    // An empty result has no storage, so it is returned before the copy.
    if (r == nullptr || Ov_SIZE(r) == 0)
        return r;
    const char *src = as_ba(self)->storage;
    char *out = as_ba(r)->storage;
    memcpy(out, src, (size_t)n);
    fill_repeats(out, n, n * count);
    return r;
}

OvObject *bytearray_inplace_repeat(OvObject *self, Ov_ssize_t count)
{
    if (count < 0)
        count = 0;
    const Ov_ssize_t n = Ov_SIZE(self);
    if (count > 0 && n > OV_SSIZE_T_MAX / count)
        return OvErr_NoMemory();
    const Ov_ssize_t m = n * count;
    if (grow_in_place(self, m) < 0)
        return nullptr;
    // The first n bytes are already in place, also after a reallocation, so only the repeats are
    // written.
    if (m > 0)
        fill_repeats(as_ba(self)->storage, n, m);
    // An in-place slot hands back a new reference to its own object.
    Ov_INCREF(self);
    return self;
}

// The view of the operand counts as an export, so an operand that is the array itself (or
// a view of it) can only be appended while the result fits in the allocation.
OvObject *iconcat(OvObject *self, OvObject *other)
{
    OperandView v;
    if (v.take(other) < 0)
        return concat_error(other, self);
    const Ov_ssize_t n = Ov_SIZE(self);
    if (v.size() > OV_SSIZE_T_MAX - n)
        return OvErr_NoMemory();
    // If other is the array itself, its view is already counted: a doubled length that fits the
    // block only sets the length, and one that does not is refused with BufferError.
    if (grow_in_place(self, n + v.size()) < 0)
        return nullptr;
    // The operand may lie in this same block, hence memmove. In that case the block has not moved,
    // so the view's address still holds.
    if (v.size() > 0)
        memmove(as_ba(self)->storage + n, v.data(), (size_t)v.size());
    Ov_INCREF(self);
    return self;
}

// ---- Membership, comparison, text ----

int bytearray_contains(OvObject *self, OvObject *x)
{
    // Tries x as a byte value first and as a run of bytes second. Returns 1 or 0, or -1 with an
    // exception set.
    Ov_ssize_t ival = OvNumber_AsSsize_t(x, OvExc_ValueError);
    if (ival == -1 && OvErr_Occurred()) {
        OvErr_Clear();
        OperandView v;
        if (v.take(x) < 0)
            return -1;
        return stringlib::substring_find<char>(data_of(self), Ov_SIZE(self), v.data(), v.size(), 0) != -1;
    }
    // The cast turns a negative value into a huge one, so a single comparison refuses both -1 and
    // 256.
    if ((size_t)ival > 255) {
        OvErr_SetString(OvExc_ValueError, "byte must be in range(0, 256)");
        return -1;
    }
    return memchr(data_of(self), (int)ival, (size_t)Ov_SIZE(self)) != nullptr;
}

OvObject *bytearray_richcompare(OvObject *a, OvObject *b, int op)
{
    int is_unicode = OvObject_IsInstance(a, (OvObject *)&OvUnicode_Type);
    // The second operand is asked only when the first is not unicode; a failure in either check
    // leaves -1, which ends the comparison.
    if (is_unicode == 0)
        is_unicode = OvObject_IsInstance(b, (OvObject *)&OvUnicode_Type);
    if (is_unicode < 0)
        return nullptr;
    if (is_unicode) {
        if (Ov_BytesWarningFlag && op == Ov_EQ &&
            OvErr_WarnEx(OvExc_BytesWarning, "Comparison between bytearray and unicode", 1) < 0)
            return nullptr;
        Ov_RETURN_NOTIMPLEMENTED;
    }
    OperandView va, vb;
    if (va.take(a) < 0 || vb.take(b) < 0) {
        // An operand without a usable buffer is not an error here: the exception is dropped and
        // the other type may try.
        OvErr_Clear();
        Ov_RETURN_NOTIMPLEMENTED;
    }
    const Ov_ssize_t la = va.size(), lb = vb.size();
    bool result;
    // Different lengths settle equality without reading a byte.
    if (la != lb && (op == Ov_EQ || op == Ov_NE)) {
        result = op == Ov_NE;
    } else {
        const Ov_ssize_t common = la < lb ? la : lb;
        int c = common > 0 ? memcmp(va.data(), vb.data(), (size_t)common) : 0;
        // When the common part is equal the shorter operand sorts first, so "ab" is less than
        // "abc".
        if (c == 0)
            c = la < lb ? -1 : la > lb ? 1 : 0;
        switch (op) {
        case Ov_LT: result = c < 0; break;
        case Ov_LE: result = c <= 0; break;
        case Ov_EQ: result = c == 0; break;
        case Ov_NE: result = c != 0; break;
        case Ov_GT: result = c > 0; break;
        default: result = c >= 0; break;
        }
    }
    return OvBool_FromLong(result);
}

// Writes into a string allocated for the worst case and cuts it to size at the end. The fixed part
// is 14 characters: 11 for the prefix, two quotes and the closing parenthesis; each byte takes at
// most 4, as \x00 does.
OvObject *bytearray_repr(OvObject *self)
{
    static const char hexdigits[] = "0123456789abcdef";
    const Ov_ssize_t n = Ov_SIZE(self);
    // Keeps 14 + 4 * n within range for the allocation below.
    if (n > (OV_SSIZE_T_MAX - 14) / 4) {
        OvErr_SetString(OvExc_OverflowError, "bytearray object is too large to make repr");
        return nullptr;
    }
    OvObject *r = OvString_FromStringAndSize(nullptr, 14 + 4 * n);
    if (r == nullptr)
        return nullptr;
    const unsigned char *s = (const unsigned char *)data_of(self);
    // Double quotes only for bytes holding a single quote and no double quote.
    char quote = '\'';
    for (Ov_ssize_t i = 0; i < n; i++) {
        if (s[i] == '"') {
            quote = '\'';
            break;
        }
        if (s[i] == '\'')
            quote = '"';
    }
    char *p = OvString_AS_STRING(r);
    memcpy(p, "bytearray(b", 11);
    p += 11;
    *p++ = quote;
    for (Ov_ssize_t i = 0; i < n; i++) {
        unsigned char c = s[i];
        if (c == '\'' || c == '\\') {
            *p++ = '\\';
            *p++ = (char)c;
        } else if (c == '\t') {
            *p++ = '\\';
            *p++ = 't';
        } else if (c == '\n') {
            *p++ = '\\';
            *p++ = 'n';
        } else if (c == '\r') {
            *p++ = '\\';
            *p++ = 'r';
        } else if (c >= 32 && c < 127) {
            *p++ = (char)c;
        } else {
            *p++ = '\\';
            *p++ = 'x';
            *p++ = hexdigits[c >> 4];
            *p++ = hexdigits[c & 15];
        }
    }
    *p++ = quote;
    *p++ = ')';
    // For the two bytes 0 and 'A', 22 characters were allocated and 14 + 4 + 1 = 19 written; the
    // rest is cut off here.
    if (_OvString_Resize(&r, p - OvString_AS_STRING(r)) < 0)
        return nullptr;
    return r;
}

// Copies the raw bytes, without the quoting and escapes of bytearray_repr.
OvObject *bytearray_str(OvObject *self) { return OvString_FromStringAndSize(data_of(self), Ov_SIZE(self)); }

OvSequenceMethods bytearray_as_sequence = {
    .sq_length = bytearray_length,
    .sq_concat = OvByteArray_Concat,
    .sq_repeat = bytearray_repeat,
    .sq_item = bytearray_item,
    .sq_ass_item = bytearray_ass_item,
    .sq_contains = bytearray_contains,
    .sq_inplace_concat = iconcat,
    .sq_inplace_repeat = bytearray_inplace_repeat,
};

// Indexing with an object key comes through these slots, which accept slices too; the sequence
// slots above take a plain integer.
OvMappingMethods bytearray_as_mapping = {
    .mp_length = bytearray_length,
    .mp_subscript = bytearray_subscript,
    .mp_ass_subscript = bytearray_ass_subscript,
};

// Reading and writing share one function, since the bytes are always writable.
OvBufferProcs bytearray_as_buffer = {
    .bf_getreadbuffer = bytearray_getsegment,
    .bf_getwritebuffer = bytearray_getsegment,
    .bf_getsegcount = bytearray_getsegcount,
    .bf_getcharbuffer = bytearray_getcharbuf,
    .bf_getbuffer = bytearray_getbuffer,
    .bf_releasebuffer = bytearray_releasebuffer,
};

}  // namespace

extern "C" {

// Nothing here sets the fields between tp_new and tp_init, so bytearray_init relies on them
// starting at zero: its first resize reads alloc_size, export_count and storage.
OvTypeObject OvByteArray_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "bytearray",
    .tp_basicsize = sizeof(OvByteArrayObject),
    .tp_itemsize = 0,
    .tp_dealloc = bytearray_dealloc,
    .tp_repr = bytearray_repr,
    .tp_as_sequence = &bytearray_as_sequence,
    .tp_as_mapping = &bytearray_as_mapping,
    .tp_str = bytearray_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_as_buffer = &bytearray_as_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_NEWBUFFER,
    .tp_doc = "bytearray([source[, encoding[, errors]]])\n\n"
              "A mutable sequence of bytes 0-255, made from a string (encoded when an encoding\n"
              "is given), a count of zero bytes, a buffer, or an iterable of byte values.",
    .tp_richcompare = bytearray_richcompare,
    .tp_iter = bytearray_iter,
    .tp_methods = _OvByteArray_Methods,
    .tp_init = bytearray_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_Free,
};

// The GC flag goes together with iter_traverse and with the GC allocation and release in
// bytearray_iter and iter_dealloc; these have to change as one.
OvTypeObject OvByteArrayIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "bytearray_iterator",
    .tp_basicsize = sizeof(IterObject),
    .tp_itemsize = 0,
    .tp_dealloc = iter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = iter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = iter_next,
    .tp_methods = iter_methods,
};

}  // extern "C"
