// The legacy buffer object. A buffer holds no export on its base: every operation asks the
// base for its memory afresh through the old-style segment slots and clips the window to what
// the base has now.
#include "internal/core.h"
#include "internal/strhash.h"

// Lets callers read, slice, compare, hash and, when writable, assign bytes in memory that belongs
// to another object, to the buffer's own block or to outside code. The constructors store a base
// reference with an offset and a size, or a raw pointer with no base. The slots that touch bytes
// resolve these through get_window at the time of the call, so the resulting pointer must not be
// kept across code that could change the base. Assignments pass refuse_read_only first. New-style
// views outlive a call, so buffer_getbuffer and buffer_releasebuffer pair up to hold the base's
// memory in place between them.
OV_SOURCE_FILE("Objects\\bufferobject");

// The size matters beyond the fields themselves: OvBuffer_New puts the data directly after the
// structure, so a changed layout also moves that data.
static_assert(sizeof(OvBufferObject) == 56, "buffer layout");
static_assert(offsetof(OvBufferObject, base) == 16, "buffer layout");
static_assert(offsetof(OvBufferObject, hash_cache) == 52, "buffer layout");

namespace {

// Which old-style slot of the base a window is read through.
enum class Kind { any, read, write, character };

inline OvBufferObject *as_buffer(OvObject *o) { return (OvBufferObject *)o; }

// Does the type offer the read-buffer (or write-buffer) and segment-count slots?
inline bool has_slots(OvObject *o, bool write)
{
    // A type without a buffer table is a normal case here and yields false, with no exception set;
    // the callers choose the error.
    OvBufferProcs *pb = Ov_TYPE(o)->tp_as_buffer;
    return pb != nullptr && pb->bf_getsegcount != nullptr &&
           (write ? pb->bf_getwritebuffer : pb->bf_getreadbuffer) != nullptr;
}

// 1 when o has exactly one segment; 0 with the TypeError (or the slot's own error).
bool single_segment(OvObject *o)
{
    Ov_ssize_t n = Ov_TYPE(o)->tp_as_buffer->bf_getsegcount(o, nullptr);
    if (n == 1)
        return true;
    // A negative count with an exception pending keeps the slot's own error, such as one raised by
    // a nested buffer whose base failed. Other counts, including 0 and 2, get the TypeError below.
    if (n < 0 && OvErr_Occurred())
        return false;
    OvErr_SetString(OvExc_TypeError, "single-segment buffer object expected");
    return false;
}

// The window: the data address and length the buffer shows now. false with the exception set.
bool get_window(OvBufferObject *self, Kind kind, void **ptr, Ov_ssize_t *size)
{
    // Without a base the kind and the offset play no part: the stored pointer is returned as it
    // is, and no reference protects the memory behind it.
    if (self->base == nullptr) {
        *ptr = self->pointer;
        // Raw memory of unknown extent has no end to refer to: it shows nothing.
        *size = self->size < 0 ? 0 : self->size;
        return true;
    }
    OvObject *base = self->base;
    OvBufferProcs *bp = Ov_TYPE(base)->tp_as_buffer;
    // The slots are tested again on each call instead of relying on the check made at
    // construction, since this path also needs the particular slot for the requested kind.
    if (bp == nullptr || bp->bf_getsegcount == nullptr) {
        OvErr_SetString(OvExc_TypeError, "single-segment buffer object expected");
        return false;
    }
    if (!single_segment(base))
        return false;

    Ov_ssize_t count = -1;
    const char *missing = nullptr;
    // Remembered before kind is overwritten, because the error text below depends on whether the
    // caller named a kind.
    const bool any = kind == Kind::any;
    // A read-only buffer asks only for the base's read slot, so a base that cannot be written
    // still works; a writable one must go through the write slot even for reading.
    if (any)
        kind = self->read_only ? Kind::read : Kind::write;
    switch (kind) {
    case Kind::read:
        missing = bp->bf_getreadbuffer ? nullptr : any ? "no" : "read";
        if (missing == nullptr)
            count = bp->bf_getreadbuffer(base, 0, ptr);
        break;
    case Kind::write:
        missing = bp->bf_getwritebuffer ? nullptr : any ? "no" : "write";
        if (missing == nullptr)
            count = bp->bf_getwritebuffer(base, 0, ptr);
        break;
    default:
        // The character slot may be used only if the base's type declares it with this flag, so
        // the flag is tested before the slot is looked at.
        if (!OvType_HasFeature(Ov_TYPE(base), Ov_TPFLAGS_HAVE_GETCHARBUFFER)) {
            OvErr_SetString(OvExc_TypeError, "Ov_TPFLAGS_HAVE_GETCHARBUFFER needed");
            return false;
        }
        missing = bp->bf_getcharbuffer ? nullptr : "char";
        if (missing == nullptr)
            count = bp->bf_getcharbuffer(base, 0, (char **)ptr);
        break;
    }
    if (missing != nullptr) {
        OvErr_Format(OvExc_TypeError, "%s buffer type not available", missing);
        return false;
    }
    // The base's slot failed; its exception is passed on unchanged.
    if (count < 0)
        return false;
    // Clipping the offset first keeps the pointer within the base or just at its end. With a base
    // of 10 bytes, offset 3 and size to the end, o is 3 and len drops from 10 to 7. If the base
    // has shrunk to 2 bytes, o becomes 2 and len 0.
    Ov_ssize_t o = self->offset < count ? self->offset : count;
    *ptr = (char *)*ptr + o;
    Ov_ssize_t len = self->size == Ov_END_OF_BUFFER ? count : self->size;
    if (len > count - o)
        len = count - o;
    *size = len;
    return true;
}

// The any-kind window, which every slot but the segment slots reads.
inline bool window(OvObject *self, void **ptr, Ov_ssize_t *size)
{
    return get_window(as_buffer(self), Kind::any, ptr, size);
}

// The common last step for buffers that do not own their block. A null base means raw memory,
// whose lifetime is then the caller's concern; otherwise the new buffer takes its own reference to
// the base. Ov_END_OF_BUFFER is the one special size that passes the sign check.
OvObject *from_memory_record(OvObject *base, Ov_ssize_t size, Ov_ssize_t offset, void *ptr,
                             int read_only)
{
    if (size < 0 && size != Ov_END_OF_BUFFER) {
        OvErr_SetString(OvExc_ValueError, "size must be zero or positive");
        return nullptr;
    }
    if (offset < 0) {
        OvErr_SetString(OvExc_ValueError, "offset must be zero or positive");
        return nullptr;
    }
    OvBufferObject *b = OvObject_New(OvBufferObject, &OvBuffer_Type);
    if (b == nullptr)
        return nullptr;
    Ov_XINCREF(base);
    b->base = base;
    b->pointer = ptr;
    b->size = size;
    b->offset = offset;
    b->read_only = read_only;
    // -1 marks the hash as not yet computed.
    b->hash_cache = -1;
    return (OvObject *)b;
}

// Note the argument order: size comes before offset here, while the public constructors take
// offset first. Buffers over a buffer are flattened, so chains do not grow and the inner buffer
// need not stay alive. A buffer without a base is not flattened: it must itself be kept as the
// base, since its memory may lie in its own block.
OvObject *from_object_record(OvObject *base, Ov_ssize_t size, Ov_ssize_t offset, int read_only)
{
    // Checked before the arithmetic below, which relies on a non-negative offset. A bad size needs
    // no check here: a negative one is never raised by the clipping and is refused in
    // from_memory_record.
    if (offset < 0) {
        OvErr_SetString(OvExc_ValueError, "offset must be zero or positive");
        return nullptr;
    }
    if (OvBuffer_Check(base) && as_buffer(base)->base != nullptr) {
        // A window onto a window views the inner base directly.
        OvBufferObject *inner = as_buffer(base);
        // The new window may not reach past the inner one. For an inner window of offset 4 and
        // size 10, a new offset 3 with size to the end gives count 7, so the result has size 7 and
        // offset 3 + 4 = 7 on the inner base.
        if (inner->size != Ov_END_OF_BUFFER) {
            Ov_ssize_t count = inner->size - offset;
            if (count < 0)
                count = 0;
            if (size == Ov_END_OF_BUFFER || size > count)
                size = count;
        }
        // Both offsets are non-negative; a sum past the range shows an empty window anyway.
        offset = offset > OV_SSIZE_T_MAX - inner->offset ? OV_SSIZE_T_MAX : offset + inner->offset;
        base = inner->base;
    }
    return from_memory_record(base, size, offset, nullptr, read_only);
}

// ---- Slots ----

void buffer_dealloc(OvObject *self)
{
    // For raw memory and for blocks from OvBuffer_New the base is null; in the latter case the
    // data goes away with the object itself.
    Ov_XDECREF(as_buffer(self)->base);
    OvObject_Free(self);
}

// Compares bytes as unsigned values, and on an equal common prefix the shorter window is the
// smaller: "abc" against "abcd" gives -1. A failure also returns -1, so the caller has to look at
// the pending exception to tell the two apart.
int buffer_compare(OvObject *a, OvObject *b)
{
    void *p1, *p2;
    Ov_ssize_t n1, n2;
    if (!window(a, &p1, &n1) || !window(b, &p2, &n2))
        return -1;
    Ov_ssize_t min_len = n1 < n2 ? n1 : n2;
    // An empty window may come with a null pointer, so memcmp is not called for zero bytes.
    int c = min_len > 0 ? memcmp(p1, p2, (size_t)min_len) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    return n1 < n2 ? -1 : n1 > n2 ? 1 : 0;
}

// Prints the stored fields without asking the base, so it works even when the window cannot be
// obtained. The size shown is the requested one, not the clipped length, and may be the
// end-of-buffer marker.
OvObject *buffer_repr(OvObject *self)
{
    OvBufferObject *b = as_buffer(self);
    const char *status = b->read_only ? "read-only" : "read-write";
    if (b->base == nullptr)
        return OvString_FromFormat("<%s buffer ptr %p, size %zd at %p>", status, b->pointer,
                                   b->size, self);
    return OvString_FromFormat("<%s buffer for %p, size %zd, offset %zd at %p>", status,
                               (void *)b->base, b->size, b->offset, self);
}

Ov_long buffer_hash(OvObject *self)
{
    OvBufferObject *b = as_buffer(self);
    // A cached hash is returned without going back to the base.
    if (b->hash_cache != -1)
        return b->hash_cache;
    // Bytes that can be changed through this buffer would not keep a stable hash, so writable
    // buffers are refused before the base is read.
    if (!b->read_only) {
        OvErr_SetString(OvExc_TypeError, "writable buffers are not hashable");
        return -1;
    }
    void *ptr;
    Ov_ssize_t size;
    if (!window(self, &ptr, &size))
        return -1;
    b->hash_cache = _Ov_HashUnits((const unsigned char *)ptr, size);
    return b->hash_cache;
}

// Copies the window into a new string, so the result does not depend on the base afterwards.
OvObject *buffer_str(OvObject *self)
{
    void *ptr;
    Ov_ssize_t size;
    if (!window(self, &ptr, &size))
        return nullptr;
    return OvString_FromStringAndSize((const char *)ptr, size);
}

Ov_ssize_t buffer_length(OvObject *self)
{
    void *ptr;
    Ov_ssize_t size;
    if (!window(self, &ptr, &size))
        return -1;
    return size;
}

// The read buffer of a value to store or concatenate: it must offer the read-buffer and
// segment-count slots and one segment. Its length, or -1 with the exception set.
Ov_ssize_t value_bytes(OvObject *value, void **ptr)
{
    if (value == nullptr || !has_slots(value, false)) {
        OvErr_BadArgument();
        return -1;
    }
    // Only segment 0 is read below, so the value must have no others.
    if (!single_segment(value))
        return -1;
    return Ov_TYPE(value)->tp_as_buffer->bf_getreadbuffer(value, 0, ptr);
}

// Joins the two byte runs in a new string. The operand is checked before the window is taken, so
// an unsuitable operand raises even when this buffer is empty.
OvObject *buffer_concat(OvObject *self, OvObject *other)
{
    if (!has_slots(other, false)) {
        OvErr_BadArgument();
        return nullptr;
    }
    if (!single_segment(other))
        return nullptr;
    void *ptr1, *ptr2;
    Ov_ssize_t size;
    if (!window(self, &ptr1, &size))
        return nullptr;
    // With nothing on the left, the operand itself is returned with a new reference, so the result
    // then has the operand's type and need not be a string.
    if (size == 0) {
        Ov_INCREF(other);
        return other;
    }
    Ov_ssize_t count = Ov_TYPE(other)->tp_as_buffer->bf_getreadbuffer(other, 0, &ptr2);
    if (count < 0)
        return nullptr;
    Ov_ssize_t total;
    // The sum is tested for overflow because it sizes the allocation that both copies below write
    // into.
    if (__builtin_add_overflow(size, count, &total))
        return OvErr_NoMemory();
    OvObject *r = OvString_FromStringAndSize(nullptr, total);
    if (r == nullptr)
        return nullptr;
    memcpy(OvString_AS_STRING(r), ptr1, (size_t)size);
    memcpy(OvString_AS_STRING(r) + size, ptr2, (size_t)count);
    return r;
}

// A negative count acts as zero and gives an empty string.
OvObject *buffer_repeat(OvObject *self, Ov_ssize_t count)
{
    if (count < 0)
        count = 0;
    void *ptr;
    Ov_ssize_t size;
    if (!window(self, &ptr, &size))
        return nullptr;
    // Returning early for an empty window also keeps the division below from dividing by zero.
    if (size == 0)
        return OvString_FromStringAndSize("", 0);
    // Dividing tests size * count without computing it, so the product below cannot overflow.
    if (count > OV_SSIZE_T_MAX / size) {
        OvErr_SetString(OvExc_MemoryError, "result too large");
        return nullptr;
    }
    OvObject *r = OvString_FromStringAndSize(nullptr, size * count);
    if (r == nullptr)
        return nullptr;
    char *p = OvString_AS_STRING(r);
    for (Ov_ssize_t i = 0; i < count; i++, p += size)
        memcpy(p, ptr, (size_t)size);
    return r;
}

// Returns a string of one byte. Negative indices are out of range here; buffer_subscript turns
// them into positive ones before calling.
OvObject *buffer_item(OvObject *self, Ov_ssize_t idx)
{
    void *ptr;
    Ov_ssize_t size;
    if (!window(self, &ptr, &size))
        return nullptr;
    if (idx < 0 || idx >= size) {
        OvErr_SetString(OvExc_IndexError, "buffer index out of range");
        return nullptr;
    }
    return OvString_FromStringAndSize((const char *)ptr + idx, 1);
}

// Out-of-range bounds are clipped, not refused. For a window of 5 bytes, bounds 7 and 9 become 5
// and 5 and give an empty string.
OvObject *buffer_slice(OvObject *self, Ov_ssize_t left, Ov_ssize_t right)
{
    void *ptr;
    Ov_ssize_t size;
    if (!window(self, &ptr, &size))
        return nullptr;
    if (left < 0)
        left = 0;
    if (right < 0)
        right = 0;
    if (right > size)
        right = size;
    if (left > right)
        left = right;  // empty, and no pointer formed past the end
    return OvString_FromStringAndSize((const char *)ptr + left, right - left);
}

OvObject *buffer_subscript(OvObject *self, OvObject *item)
{
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        // -1 is also a valid index, the last byte, so only a pending exception makes it an error.
        if (i == -1 && OvErr_Occurred())
            return nullptr;
        // An index from the end needs the current length: -2 in 5 bytes becomes 3. An index of -7
        // becomes -2, which buffer_item refuses with IndexError.
        if (i < 0) {
            void *ptr;
            Ov_ssize_t size;
            if (!window(self, &ptr, &size))
                return nullptr;
            i += size;
        }
        return buffer_item(self, i);
    }
    if (Ov_TYPE(item) == &OvSlice_Type) {
        Ov_ssize_t start, stop, step;
        // The bounds are converted before the window is taken, so the pointer used below is
        // obtained after that conversion has finished.
        if (_OvSlice_Unpack(item, &start, &stop, &step) < 0)
            return nullptr;
        void *ptr;
        Ov_ssize_t size;
        if (!window(self, &ptr, &size))
            return nullptr;
        Ov_ssize_t k = _OvSlice_AdjustIndices(size, &start, &stop, step);
        if (k <= 0)
            return OvString_FromStringAndSize("", 0);
        const char *src = (const char *)ptr;
        if (step == 1)
            return OvString_FromStringAndSize(src + start, k);
        OvObject *r = OvString_FromStringAndSize(nullptr, k);
        if (r == nullptr)
            return nullptr;
        char *out = OvString_AS_STRING(r);
        Ov_ssize_t cur = start;
        // The loop leaves before moving past the last byte, so a huge step cannot overflow cur. In
        // 10 bytes, start 1, stop 8 and step 3 give k = 3 and read indices 1, 4 and 7; a negative
        // step walks backwards in the same way.
        for (Ov_ssize_t i = 0;;) {
            out[i] = src[cur];
            if (++i == k)
                break;
            cur += step;
        }
        return r;
    }
    OvErr_SetString(OvExc_TypeError, "sequence index must be integer");
    return nullptr;
}

// Returns true, with the TypeError set, when the write must be refused.
inline bool refuse_read_only(OvObject *self)
{
    if (!as_buffer(self)->read_only)
        return false;
    OvErr_SetString(OvExc_TypeError, "buffer is read-only");
    return true;
}

// Stores the one byte of value at index i of the window.
int store_item(void *ptr, Ov_ssize_t size, Ov_ssize_t i, OvObject *value)
{
    if (i < 0 || i >= size) {
        OvErr_SetString(OvExc_IndexError, "buffer assignment index out of range");
        return -1;
    }
    void *p;
    Ov_ssize_t count = value_bytes(value, &p);
    if (count < 0)
        return -1;
    // Assigning one item cannot change the length, so empty and longer values are both rejected.
    if (count != 1) {
        OvErr_SetString(OvExc_TypeError, "right operand must be a single byte");
        return -1;
    }
    ((char *)ptr)[i] = *(const char *)p;
    return 0;
}

// A null value, which stands for deletion, is turned down by value_bytes inside store_item, after
// the index has been checked.
int buffer_ass_item(OvObject *self, Ov_ssize_t idx, OvObject *value)
{
    if (refuse_read_only(self))
        return -1;
    void *ptr;
    Ov_ssize_t size;
    if (!window(self, &ptr, &size))
        return -1;
    return store_item(ptr, size, idx, value);
}

// value must offer one segment through the read-buffer and segment-count slots.
bool check_value(OvObject *value)
{
    if (value == nullptr || !has_slots(value, false)) {
        OvErr_BadArgument();
        return false;
    }
    return single_segment(value);
}

int slice_length_mismatch()
{
    OvErr_SetString(OvExc_TypeError, "right operand length must match slice length");
    return -1;
}

// Overwrites a stretch in place. The bounds are clipped to the window, but the value must fill the
// clipped stretch exactly: in 10 bytes, bounds 8 and 20 become 8 and 10, so the value must have 2
// bytes.
int buffer_ass_slice(OvObject *self, Ov_ssize_t left, Ov_ssize_t right, OvObject *value)
{
    if (refuse_read_only(self) || !check_value(value))
        return -1;
    void *ptr, *p;
    Ov_ssize_t size;
    if (!window(self, &ptr, &size))
        return -1;
    Ov_ssize_t count = Ov_TYPE(value)->tp_as_buffer->bf_getreadbuffer(value, 0, &p);
    if (count < 0)
        return -1;
    if (left < 0)
        left = 0;
    else if (left > size)
        left = size;
    // right is compared with the already clipped left, which makes right - left non-negative.
    if (right < left)
        right = left;
    else if (right > size)
        right = size;
    if (right - left != count)
        return slice_length_mismatch();
    // The value may view the same memory as this buffer, so the copy must allow overlap.
    if (count > 0)
        memmove((char *)ptr + left, p, (size_t)count);
    return 0;
}

// Handles an index or a slice, with the read-only and value checks made before either. Deletion
// arrives as a null value and is refused by check_value.
int buffer_ass_subscript(OvObject *self, OvObject *item, OvObject *value)
{
    if (refuse_read_only(self) || !check_value(value))
        return -1;
    void *ptr;
    Ov_ssize_t size;
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        if (i == -1 && OvErr_Occurred())
            return -1;
        if (!window(self, &ptr, &size))
            return -1;
        // An index that is still negative after this is refused by store_item.
        if (i < 0)
            i += size;
        return store_item(ptr, size, i, value);
    }
    if (Ov_TYPE(item) == &OvSlice_Type) {
        Ov_ssize_t start, stop, step;
        if (_OvSlice_Unpack(item, &start, &stop, &step) < 0)
            return -1;
        if (!window(self, &ptr, &size))
            return -1;
        Ov_ssize_t k = _OvSlice_AdjustIndices(size, &start, &stop, step);
        void *p;
        Ov_ssize_t count = Ov_TYPE(value)->tp_as_buffer->bf_getreadbuffer(value, 0, &p);
        if (count < 0)
            return -1;
        // The length must match for extended slices too: start 0, stop 10 and step 4 over 10 bytes
        // select indices 0, 4 and 8, so the value needs 3 bytes.
        if (count != k)
            return slice_length_mismatch();
        if (k <= 0)
            return 0;
        char *dst = (char *)ptr;
        const char *src = (const char *)p;
        if (step == 1) {
            memmove(dst + start, src, (size_t)k);
            return 0;
        }
        Ov_ssize_t cur = start;
        for (Ov_ssize_t i = 0;;) {
            dst[cur] = src[i];
            // As in buffer_subscript, leaving before the last advance keeps cur from overflowing.
            if (++i == k)
                break;
            cur += step;
        }
        return 0;
    }
    OvErr_SetString(OvExc_TypeError, "buffer indices must be integers");
    return -1;
}

// The shared answer of the segment slots to an index other than 0, since a buffer shows itself as
// a single segment.
Ov_ssize_t no_segment()
{
    OvErr_SetString(OvExc_SystemError, "accessing non-existent buffer segment");
    return -1;
}

// Asks for the read kind explicitly, so a writable buffer is read through its base's read slot
// here, unlike in the item and slice operations.
Ov_ssize_t buffer_getreadbuf(OvObject *self, Ov_ssize_t idx, void **pp)
{
    if (idx != 0)
        return no_segment();
    Ov_ssize_t size;
    if (!get_window(as_buffer(self), Kind::read, pp, &size))
        return -1;
    return size;
}

// A read-only buffer is refused before the segment index is looked at, even if its base could be
// written.
Ov_ssize_t buffer_getwritebuf(OvObject *self, Ov_ssize_t idx, void **pp)
{
    if (refuse_read_only(self))
        return -1;
    if (idx != 0)
        return no_segment();
    Ov_ssize_t size;
    if (!get_window(as_buffer(self), Kind::write, pp, &size))
        return -1;
    return size;
}

// Reports one segment even when the window is empty. The window is resolved whether or not the
// length is wanted, so an unusable base shows up here as -1 with its exception, which
// single_segment passes on when buffers are nested.
Ov_ssize_t buffer_getsegcount(OvObject *self, Ov_ssize_t *lenp)
{
    void *ptr;
    Ov_ssize_t size;
    if (!window(self, &ptr, &size))
        return -1;
    if (lenp != nullptr)
        *lenp = size;
    return 1;
}

// For a buffer with a base this needs the base's character slot and flag; one without a base
// returns its raw pointer as characters.
Ov_ssize_t buffer_getcharbuf(OvObject *self, Ov_ssize_t idx, char **pp)
{
    if (idx != 0)
        return no_segment();
    void *ptr;
    Ov_ssize_t size;
    if (!get_window(as_buffer(self), Kind::character, &ptr, &size))
        return -1;
    *pp = (char *)ptr;
    return size;
}

// A view points into the base's memory. The base learns of it through a view of its own,
// held until the view is released, so that a base which can move or free its memory (a
// bytearray) refuses to while the view lives. Immutable text bases keep their memory as
// long as they live, which the view's reference to the buffer ensures; any other base
// without a view of its own cannot lend its memory.
int buffer_getbuffer(OvObject *self, Ov_buffer *view, int flags)
{
    void *ptr;
    Ov_ssize_t size;
    if (!window(self, &ptr, &size))
        return -1;
    // A null view asks for no memory, so no view on the base is taken.
    if (view == nullptr)
        return 0;
    OvBufferObject *b = as_buffer(self);
    Ov_buffer *pin = nullptr;
    if (b->base != nullptr) {
        OvTypeObject *bt = Ov_TYPE(b->base);
        // tp_as_buffer can be used without a null test because window has already turned down a
        // base that lacks it.
        bool lends = OvType_HasFeature(bt, Ov_TPFLAGS_HAVE_NEWBUFFER) && bt->tp_as_buffer->bf_getbuffer;
        if (!lends) {
            if (OvType_HasFeature(bt, Ov_TPFLAGS_STRING_SUBCLASS | Ov_TPFLAGS_UNICODE_SUBCLASS))
                goto fill;
            OvErr_SetString(OvExc_BufferError, "the buffer's base cannot lend its memory to a view");
            return -1;
        }
        // Allocated separately because it must live as long as the caller's view; view->internal
        // carries it to buffer_releasebuffer.
        pin = (Ov_buffer *)OvMem_Malloc(sizeof(Ov_buffer));
        if (pin == nullptr) {
            OvErr_NoMemory();
            return -1;
        }
        if (OvObject_GetBuffer(b->base, pin, OvBUF_SIMPLE) < 0) {
            OvMem_Free(pin);
            return -1;
        }
    }
fill:
    // This can fail, for example when a writable view of a read-only buffer is requested. The view
    // on the base must then be given back here, as the caller has no filled view to release.
    if (OvBuffer_FillInfo(view, self, ptr, size, b->read_only, flags) < 0) {
        if (pin != nullptr) {
            OvBuffer_Release(pin);
            OvMem_Free(pin);
        }
        return -1;
    }
    view->internal = pin;
    return 0;
}

void buffer_releasebuffer(OvObject *, Ov_buffer *view)
{
    // Null for a buffer without a base and for one over a text base, where there is nothing to
    // give back.
    Ov_buffer *pin = (Ov_buffer *)view->internal;
    if (pin != nullptr) {
        // Cleared before the release, so a second call with this view finds nothing to release.
        view->internal = nullptr;
        OvBuffer_Release(pin);
        OvMem_Free(pin);
    }
}

// The constructor called from scripts. It makes read-only buffers only; writable ones come from
// the C functions below. The deprecation warning can itself be raised as an exception, which ends
// the call.
OvObject *buffer_new(OvTypeObject *, OvObject *args, OvObject *kwds)
{
    if (Ov_Ov3kWarningFlag &&
        OvErr_WarnEx(OvExc_DeprecationWarning, "buffer() not supported in 3.x", 1) < 0)
        return nullptr;
    if (!_OvArg_NoKeywords("buffer()", kwds))
        return nullptr;
    OvObject *ob;
    Ov_ssize_t offset = 0, size = Ov_END_OF_BUFFER;
    if (!OvArg_ParseTuple(args, "O|nn:buffer", &ob, &offset, &size))
        return nullptr;
    return OvBuffer_FromObject(ob, offset, size);
}

OvSequenceMethods buffer_as_sequence = {
    .sq_length = buffer_length,
    .sq_concat = buffer_concat,
    .sq_repeat = buffer_repeat,
    .sq_item = buffer_item,
    .sq_slice = buffer_slice,
    .sq_ass_item = buffer_ass_item,
    .sq_ass_slice = buffer_ass_slice,
};

OvMappingMethods buffer_as_mapping = {
    .mp_length = buffer_length,
    .mp_subscript = buffer_subscript,
    .mp_ass_subscript = buffer_ass_subscript,
};

// The first four slots serve old-style callers, which ask again each time; the last two serve
// views that hold the memory until released.
OvBufferProcs buffer_as_buffer = {
    .bf_getreadbuffer = buffer_getreadbuf,
    .bf_getwritebuffer = buffer_getwritebuf,
    .bf_getsegcount = buffer_getsegcount,
    .bf_getcharbuffer = buffer_getcharbuf,
    .bf_getbuffer = buffer_getbuffer,
    .bf_releasebuffer = buffer_releasebuffer,
};

}  // namespace

extern "C" {

OvObject *OvBuffer_FromObject(OvObject *base, Ov_ssize_t offset, Ov_ssize_t size)
{
    if (!has_slots(base, false)) {
        OvErr_SetString(OvExc_TypeError, "buffer object expected");
        return nullptr;
    }
    return from_object_record(base, size, offset, 1);
}

// Requires the write slot at construction, since later reads of a writable buffer also go through
// it.
OvObject *OvBuffer_FromReadWriteObject(OvObject *base, Ov_ssize_t offset, Ov_ssize_t size)
{
    if (!has_slots(base, true)) {
        OvErr_SetString(OvExc_TypeError, "buffer object expected");
        return nullptr;
    }
    return from_object_record(base, size, offset, 0);
}

// No reference is held on ptr: the memory must outlive the buffer. A size of Ov_END_OF_BUFFER is
// accepted but gives an empty window.
OvObject *OvBuffer_FromMemory(void *ptr, Ov_ssize_t size)
{
    return from_memory_record(nullptr, size, 0, ptr, 1);
}

OvObject *OvBuffer_FromReadWriteMemory(void *ptr, Ov_ssize_t size)
{
    return from_memory_record(nullptr, size, 0, ptr, 0);
}

// Makes a writable buffer that owns its bytes. Its base is null, so get_window hands out the
// stored pointer directly.
OvObject *OvBuffer_New(Ov_ssize_t size)
{
    if (size < 0) {
        OvErr_SetString(OvExc_ValueError, "size must be zero or positive");
        return nullptr;
    }
    // Keeps the sum of header and data within range: with the 56-byte header, sizes above
    // OV_SSIZE_T_MAX - 56 are refused.
    if (size > OV_SSIZE_T_MAX - (Ov_ssize_t)sizeof(OvBufferObject))
        return OvErr_NoMemory();
    // Object and memory are one block; the memory follows the fields.
    OvObject *o = (OvObject *)OvObject_Malloc(sizeof(OvBufferObject) + (size_t)size);
    if (o == nullptr)
        return OvErr_NoMemory();
    OvObject_Init(o, &OvBuffer_Type);
    OvBufferObject *b = as_buffer(o);
    b->base = nullptr;
    // b + 1 is the first address after the fields, so the pointer stays valid exactly as long as
    // the object.
    b->pointer = (void *)(b + 1);
    b->size = size;
    b->offset = 0;
    b->read_only = 0;
    b->hash_cache = -1;
    return o;
}

// The two extra flags matter when a buffer serves as the base of another: HAVE_GETCHARBUFFER is
// what get_window tests for the character kind, and HAVE_NEWBUFFER is what buffer_getbuffer tests
// before it takes a view on the base.
OvTypeObject OvBuffer_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "buffer",
    .tp_basicsize = sizeof(OvBufferObject),
    .tp_itemsize = 0,
    .tp_dealloc = buffer_dealloc,
    .tp_compare = buffer_compare,
    .tp_repr = buffer_repr,
    .tp_as_sequence = &buffer_as_sequence,
    .tp_as_mapping = &buffer_as_mapping,
    .tp_hash = buffer_hash,
    .tp_str = buffer_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_as_buffer = &buffer_as_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GETCHARBUFFER | Ov_TPFLAGS_HAVE_NEWBUFFER,
    .tp_doc = "buffer(object [, offset[, size]])\n\n"
              "A read-only window onto the memory of object, from offset (0 by default)\n"
              "for size bytes (to the end by default).",
    .tp_new = buffer_new,
};

}  // extern "C"
