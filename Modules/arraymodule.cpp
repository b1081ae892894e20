// The array module: array.array, a mutable sequence of values of one basic machine type stored
// packed in one heap block, with its iterator. The type-code table converts between a stored
// item and an object in both directions.
#include "internal/core.h"
#include "internal/modinit.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Implements a growable array whose items are plain machine values rather than object pointers. An
// array picks one row of a constant table when it is made, and that row's item size and two
// conversion functions then drive its reads, writes and block copies. Public entry points reach
// the code through the slot and method tables near the end, and most of them funnel into a few
// helpers that make, resize, insert, replace or append. Item conversions and comparisons can run
// arbitrary code that changes the same array, so lengths and storage pointers are read again after
// such calls. The module init fills in the two metatypes and publishes the array type under two
// names.
OV_SOURCE_FILE("Modules\\arraymodule");

namespace {

struct OvArrayObject;

// One row of the type-code table. setitem converts and checks a value; it stores it only at an
// index of 0 or more, so that index -1 validates a value before the storage changes.
struct OvArrayDescr {
    // Compared as an int with the code that the constructor extracts; 0 marks the end of the
    // table.
    int typecode;
    // Bytes per item. It scales the raw moves and copies, so it must equal the width of the type
    // that this row's two functions cast the storage to.
    int itemsize;
    // Gives a new reference, or null with an error set. It does no bounds check, so the caller
    // must have compared the index with the current length.
    OvObject *(*getitem)(OvArrayObject *, Ov_ssize_t);
    // Gives 0 or -1 with an error set. A result of 0 does not prove that something was stored: an
    // index outside the array also yields 0.
    int (*setitem)(OvArrayObject *, Ov_ssize_t, OvObject *);
};

// The length in items lives in the variable-size header and is reached with Ov_SIZE. It stays at
// or below allocated, and the items themselves sit in a separate block, so the object never moves
// when the array grows.
struct OvArrayObject {
    OvObject_VAR_HEAD
    char *items;           // count * itemsize bytes in use; null when nothing is allocated
    // Equals the length after an exact resize and exceeds it after array_set_length has reserved
    // spare room, or after a shrink that the heap refused.
    Ov_ssize_t allocated;  // capacity in items
    // Points into the descriptors table and is set once by array_make. Two arrays hold the same
    // kind of item exactly when these pointers are equal, which is how the code compares kinds.
    const OvArrayDescr *descriptor;
    // Head of the weak reference list, found by the type through tp_weaklistoffset; null while
    // there are none.
    OvObject *weakreflist;
};

// Walks an array by position. It owns a reference to the array, so the storage can change under it
// but the array object cannot go away.
struct OvArrayIterObject {
    OvObject_HEAD
    Ov_ssize_t index;
    OvArrayObject *ao;
    // Taken from the array's descriptor when the iterator is made; this stays right because an
    // array's descriptor does not change after creation.
    OvObject *(*getitem)(OvArrayObject *, Ov_ssize_t);
};

// Declared ahead of its definition because the type check and the functions that create arrays
// need its address, while the definition needs those functions.
extern OvTypeObject Arraytype;
extern OvTypeObject OvArrayIter_Type;

// Accepts subclasses too, so code that passes this check may be handling an instance with a larger
// layout than OvArrayObject.
inline bool is_array(OvObject *o) { return OvObject_TypeCheck(o, &Arraytype); }
// A plain cast with no check: use it on a slot's own receiver or after is_array.
inline OvArrayObject *as_array(OvObject *o) { return (OvArrayObject *)o; }

// ---- Item conversion ----

// A converted value goes to index i only while i is still inside the array: the conversion
// may have run code that shrank it.
template <typename T>
inline int store(OvArrayObject *ap, Ov_ssize_t i, T x)
{
    // The storage pointer is read here, after the conversion, because that conversion may have
    // moved the block. T must have the row's item width, since indexing scales by sizeof(T): item
    // 3 of an int16_t array is at byte 6.
    if (i >= 0 && i < Ov_SIZE(ap))
        ((T *)ap->items)[i] = x;
    return 0;
}

// Serves the integer codes whose whole range fits a signed 32-bit long. The widest unsigned one is
// H, with a top value of 65535.
template <typename Stored>
OvObject *int_getitem(OvArrayObject *ap, Ov_ssize_t i)
{
    return OvInt_FromLong(((Stored *)ap->items)[i]);
}

// I and L items always read back as longs.
OvObject *unsigned_getitem(OvArrayObject *ap, Ov_ssize_t i)
{
    // The unsigned route matters for the upper half of the range: stored bits ffffffff read back
    // as 4294967295, where a signed read would give -1.
    return OvLong_FromUnsignedLong(((uint32_t *)ap->items)[i]);
}

// A float item is widened to double on the way out, so a value that was rounded when stored reads
// back as the rounded one: 0.1 in an f array does not compare equal to 0.1.
template <typename Stored>
OvObject *float_getitem(OvArrayObject *ap, Ov_ssize_t i)
{
    return OvFloat_FromDouble(((Stored *)ap->items)[i]);
}

// The item becomes a string of length 1, so a zero byte is an ordinary item and not a terminator.
OvObject *c_getitem(OvArrayObject *ap, Ov_ssize_t i)
{
    return OvString_FromStringAndSize(&ap->items[i], 1);
}

OvObject *u_getitem(OvArrayObject *ap, Ov_ssize_t i)
{
    return OvUnicodeUCS2_FromUnicode(&((Ov_UCS2 *)ap->items)[i], 1);
}

// Items converted by one argument-parser unit with nothing checked after it.
template <typename Stored, typename Parsed, const char *format>
int unit_setitem(OvArrayObject *ap, Ov_ssize_t i, OvObject *v)
{
    // Parsed must be the exact type that the format unit writes through the pointer. The parser
    // cannot check this, and a narrower variable would be overrun on the stack.
    Parsed x;
    if (!_OvArg_Parse_SizeT(v, format, &x))
        return -1;
    return store(ap, i, (Stored)x);
}

// These are named arrays because a string literal cannot be a template argument. The letter before
// the semicolon is the parser unit and the text after it is the error message.
constexpr char c_format[] = "c;array item must be char";
constexpr char b_format[] = "b;array item must be integer";
constexpr char h_format[] = "h;array item must be integer";
constexpr char i_format[] = "i;array item must be integer";
constexpr char l_format[] = "l;array item must be integer";
constexpr char f_format[] = "f;array item must be float";
constexpr char d_format[] = "d;array item must be float";

// Items converted by a wider unit, whose range is checked here afterwards.
template <typename Stored, typename Parsed, const char *format, int lo, int hi, const char *low,
          const char *high>
int ranged_setitem(OvArrayObject *ap, Ov_ssize_t i, OvObject *v)
{
    // The parsed type is wider than the stored one so that out-of-range values survive long enough
    // to be compared. For code b, 200 arrives in a short and is refused as above 127, where a
    // direct cast to signed char would have stored -56.
    Parsed x;
    if (!_OvArg_Parse_SizeT(v, format, &x))
        return -1;
    if (x < lo) {
        OvErr_SetString(OvExc_OverflowError, low);
        return -1;
    }
    if (x > hi) {
        OvErr_SetString(OvExc_OverflowError, high);
        return -1;
    }
    return store(ap, i, (Stored)x);
}

constexpr char schar_low[] = "signed char is less than minimum";
constexpr char schar_high[] = "signed char is greater than maximum";
constexpr char ushort_low[] = "unsigned short is less than minimum";
constexpr char ushort_high[] = "unsigned short is greater than maximum";

int u_setitem(OvArrayObject *ap, Ov_ssize_t i, OvObject *v)
{
    Ov_UCS2 *p;
    Ov_ssize_t len;
    // The unit hands back a pointer and a length, so strings of any length get past the parser and
    // the test for exactly one code unit has to follow.
    if (!_OvArg_Parse_SizeT(v, "u#;array item must be unicode character", &p, &len))
        return -1;
    if (len != 1) {
        OvErr_SetString(OvExc_TypeError, "array item must be unicode character");
        return -1;
    }
    // The stored type is deduced from p, a 16-bit unit, and so matches the row's item size of 2.
    return store(ap, i, p[0]);
}

// I and L: a long goes through the unsigned conversion, anything else through the l unit,
// where only the sign is left to check.
template <const char *negative>
int unsigned_setitem(OvArrayObject *ap, Ov_ssize_t i, OvObject *v)
{
    uint32_t x;
    if (OvLong_Check(v)) {
        x = OvLong_AsUnsignedLong(v);
        // The all-ones value is both the error result and the legitimate maximum 4294967295, so
        // only a pending error tells them apart.
        if (x == (Ov_ulong)-1 && OvErr_Occurred())
            return -1;
    } else {
        // Values that are not longs take the signed route, where -1 parses without trouble and is
        // then refused by the sign test. Without that test the cast below would turn it into
        // 4294967295.
        Ov_long y;
        if (!_OvArg_Parse_SizeT(v, l_format, &y))
            return -1;
        if (y < 0) {
            OvErr_SetString(OvExc_OverflowError, negative);
            return -1;
        }
        x = (uint32_t)y;
    }
    return store(ap, i, x);
}

constexpr char uint_negative[] = "unsigned int is less than minimum";
constexpr char ulong_negative[] = "unsigned long is less than minimum";

// The widths follow the data model of the system, not of the host: int and C long are both
// 32 bits, a unicode code unit 16.
const OvArrayDescr descriptors[] = {
    {'c', 1, c_getitem, unit_setitem<char, char, c_format>},
    {'b', 1, int_getitem<signed char>,
     ranged_setitem<signed char, short, h_format, -128, 127, schar_low, schar_high>},
    {'B', 1, int_getitem<unsigned char>, unit_setitem<unsigned char, unsigned char, b_format>},
    {'u', 2, u_getitem, u_setitem},
    {'h', 2, int_getitem<int16_t>, unit_setitem<int16_t, short, h_format>},
    {'H', 2, int_getitem<uint16_t>,
     ranged_setitem<uint16_t, int, i_format, 0, 65535, ushort_low, ushort_high>},
    {'i', 4, int_getitem<int32_t>, unit_setitem<int32_t, int, i_format>},
    {'I', 4, unsigned_getitem, unsigned_setitem<uint_negative>},
    {'l', 4, int_getitem<Ov_long>, unit_setitem<Ov_long, Ov_long, l_format>},
    {'L', 4, unsigned_getitem, unsigned_setitem<ulong_negative>},
    {'f', 4, float_getitem<float>, unit_setitem<float, float, f_format>},
    {'d', 8, float_getitem<double>, unit_setitem<double, double, d_format>},
    {0, 0, nullptr, nullptr},
};

// ---- Storage ----

// Bytes of n items of the given size, or false when they do not fit an Ov_ssize_t.
inline bool byte_count(Ov_ssize_t n, int itemsize, size_t *out)
{
    // The product is computed unsigned with an overflow check and then held to the signed maximum,
    // since sizes are later handled as Ov_ssize_t. With a 64-bit Ov_ssize_t, 2^60 items of 8 bytes
    // make 2^63, which fits a size_t but is refused here.
    size_t bytes;
    if (n < 0 || __builtin_mul_overflow((size_t)n, (size_t)itemsize, &bytes) ||
        bytes > (size_t)OV_SSIZE_T_MAX)
        return false;
    *out = bytes;
    return true;
}

// Resizes the storage to exactly n items (a heap request for 0 bytes asks for 1), setting the
// length and capacity to n. -1 with MemoryError leaves the array as it was.
int resize_exact(OvArrayObject *a, Ov_ssize_t n)
{
    // The size is checked and the block obtained before a field is touched, which is what keeps
    // the array intact on failure. No spare room is reserved, so the next append after this has to
    // reallocate.
    size_t bytes;
    if (!byte_count(n, a->descriptor->itemsize, &bytes)) {
        OvErr_NoMemory();
        return -1;
    }
    char *items = (char *)OvMem_Realloc(a->items, bytes > 0 ? bytes : 1);
    if (items == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    a->items = items;
    // The new items beyond the old length hold indeterminate bytes at this point; the caller must
    // fill them or shrink the array again.
    Ov_SIZE(a) = n;
    a->allocated = n;
    return 0;
}

// Shrinks the storage to exactly n items; should the heap refuse, the larger block is kept.
void shrink_exact(OvArrayObject *a, Ov_ssize_t n)
{
    // Needs 0 <= n <= the current length. The product cannot overflow then, because the present
    // storage already holds at least that many bytes.
    size_t bytes = (size_t)n * (size_t)a->descriptor->itemsize;
    char *items = (char *)OvMem_Realloc(a->items, bytes > 0 ? bytes : 1);
    // The length drops even when the heap refuses. Only items and allocated stay as they were, and
    // they still describe the larger block correctly.
    Ov_SIZE(a) = n;
    if (items != nullptr) {
        a->items = items;
        a->allocated = n;
    }
}

// The one place where an array object is created. The type may be a subclass, the descriptor must
// be a row of the table, and for a size above 0 the item bytes are left unset, so the caller has
// to fill them before the array can be seen elsewhere.
OvObject *array_make(OvTypeObject *type, Ov_ssize_t size, const OvArrayDescr *descr)
{
    if (size < 0) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    size_t nbytes;
    // Checked before the object is allocated, so an impossible size leaves nothing to undo.
    if (!byte_count(size, descr->itemsize, &nbytes))
        return OvErr_NoMemory();
    OvArrayObject *op = (OvArrayObject *)type->tp_alloc(type, 0);
    if (op == nullptr)
        return nullptr;
    op->descriptor = descr;
    op->allocated = size;
    op->weakreflist = nullptr;
    Ov_SIZE(op) = size;
    if (size == 0) {
        op->items = nullptr;
    } else {
        op->items = (char *)OvMem_Malloc(nbytes);
        if (op->items == nullptr) {
            // Releasing the object runs array_dealloc. By now items is null and the weak reference
            // list is empty, so there is nothing further for it to free.
            Ov_DECREF(op);
            return OvErr_NoMemory();
        }
    }
    return (OvObject *)op;
}

// The growth rule: small changes within the capacity keep the storage, otherwise about 1/16 is
// allocated beyond the new length.
int array_set_length(OvArrayObject *self, Ov_ssize_t newsize)
{
    // The storage is kept only if the new length fits and the old one is less than 16 items above
    // it. With 100 items, going to 90 keeps the block because 100 < 106, while going to 80
    // reallocates because 100 is not below 96.
    if (self->items != nullptr && self->allocated >= newsize && Ov_SIZE(self) < newsize + 16) {
        Ov_SIZE(self) = newsize;
        return 0;
    }
    // Appending one at a time from empty: length 1 gets 0 + 3 spare, a capacity of 4; length 5
    // gets 8; length 9 starts from an old length of 8 and gets 0 + 7 spare, so 16; length 17 gets
    // 1 + 7, so 25. Growth in proportion to the length keeps long runs of appends from
    // reallocating each time.
    Ov_ssize_t extra = (newsize >> 4) + (Ov_SIZE(self) < 8 ? 3 : 7);
    Ov_ssize_t capacity;
    size_t bytes;
    if (__builtin_add_overflow(newsize, extra, &capacity) ||
        !byte_count(capacity, self->descriptor->itemsize, &bytes)) {
        OvErr_NoMemory();
        return -1;
    }
    char *items = (char *)OvMem_Realloc(self->items, bytes > 0 ? bytes : 1);
    if (items == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    self->items = items;
    Ov_SIZE(self) = newsize;
    self->allocated = capacity;
    return 0;
}

// Converts the value twice: once with index -1 as a trial, then again to write it once the gap is
// open. A value of the wrong kind is therefore refused before the array changes. The position
// follows list insertion and is clamped, so it is not an error for it to lie outside the array.
int array_insert_at(OvArrayObject *self, Ov_ssize_t where, OvObject *v)
{
    if (v == nullptr) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    // This trial may run code belonging to the value, so nothing read from the array before it can
    // be relied on afterwards.
    if (self->descriptor->setitem(self, -1, v) < 0)
        return -1;
    // Read after the check, whose conversion may have run code that changed the array.
    Ov_ssize_t n = Ov_SIZE(self);
    if (array_set_length(self, n + 1) < 0)
        return -1;
    // With n = 5, a position of -1 becomes 4 and inserts before the last item, -9 becomes -4 and
    // then 0, and 99 becomes 5, which appends.
    if (where < 0) {
        where += n;
        if (where < 0)
            where = 0;
    }
    if (where > n)
        where = n;
    size_t sz = (size_t)self->descriptor->itemsize;
    // Opens the gap by moving the tail up one item. With n = 5 and where = 2, items 2 to 4 go to 3
    // to 5. The ranges overlap, so memmove is needed, and the pointer is read only after the
    // resize that may have moved the block.
    if (where != n)
        memmove(self->items + (where + 1) * sz, self->items + where * sz, (size_t)(n - where) * sz);
    if (self->descriptor->setitem(self, where, v) < 0) {
        // The second conversion failed: close the gap again, so the array is as it was.
        if (Ov_SIZE(self) == n + 1) {
            // Closing the gap is valid only while the length is still n + 1. If the conversion
            // itself resized the array, the gap's place is no longer known and the array is left
            // alone.
            memmove(self->items + where * sz, self->items + (where + 1) * sz,
                    (size_t)(n - where) * sz);
            Ov_SIZE(self) = n;
        }
        return -1;
    }
    return 0;
}

// Appends n raw items from bytes, taking the bytes first when they lie inside the array's own
// storage, which the reallocation may move.
int append_raw(OvArrayObject *self, const char *bytes, Ov_ssize_t n)
{
    // Returning early leaves an empty source without effect: no reallocation takes place and spare
    // capacity is kept.
    if (n == 0)
        return 0;
    int itemsize = self->descriptor->itemsize;
    Ov_ssize_t newsize;
    if (__builtin_add_overflow(Ov_SIZE(self), n, &newsize)) {
        OvErr_NoMemory();
        return -1;
    }
    // Cannot overflow, given that the n items already exist in memory at the source address.
    size_t nbytes = (size_t)n * (size_t)itemsize;
    char *copy = nullptr;
    // Tests against the whole capacity rather than the length, since a pointer into the spare part
    // would be left dangling by the reallocation just the same.
    if (self->items != nullptr && bytes >= self->items &&
        bytes < self->items + (size_t)self->allocated * (size_t)itemsize) {
        copy = (char *)OvMem_Malloc(nbytes);
        if (copy == nullptr) {
            OvErr_NoMemory();
            return -1;
        }
        memcpy(copy, bytes, nbytes);
        bytes = copy;
    }
    // Must be read before resize_exact, which overwrites the length with the new one; the appended
    // bytes start at this old end.
    Ov_ssize_t oldsize = Ov_SIZE(self);
    int rv = resize_exact(self, newsize);
    if (rv == 0)
        memcpy(self->items + (size_t)oldsize * (size_t)itemsize, bytes, nbytes);
    // Runs on success and on failure alike, and copy is null when the source lay outside the
    // storage.
    OvMem_Free(copy);
    return rv;
}

// ---- Copying, extension, concatenation ----

OvObject *array_copy_range(OvArrayObject *a, Ov_ssize_t ilow, Ov_ssize_t ihigh)
{
    // Bounds are clamped the way slices are, so they do not raise errors: with 5 items, 3 to 99
    // gives items 3 and 4, and 4 to 2 gives an empty array.
    if (ilow < 0)
        ilow = 0;
    else if (ilow > Ov_SIZE(a))
        ilow = Ov_SIZE(a);
    if (ihigh < ilow)
        ihigh = ilow;
    else if (ihigh > Ov_SIZE(a))
        ihigh = Ov_SIZE(a);
    // The result has the base array type even when the source is a subclass instance.
    OvObject *np = array_make(&Arraytype, ihigh - ilow, a->descriptor);
    if (np == nullptr)
        return nullptr;
    size_t sz = (size_t)a->descriptor->itemsize;
    if (ihigh > ilow)
        memcpy(as_array(np)->items, a->items + ilow * sz, (size_t)(ihigh - ilow) * sz);
    return np;
}

OvObject *array_slice(OvObject *a, Ov_ssize_t ilow, Ov_ssize_t ihigh)
{
    return array_copy_range(as_array(a), ilow, ihigh);
}

// Replaces items ilow up to ihigh with the contents of another array, or deletes them when v is
// null. It is the shared worker behind slice assignment, item deletion, pop and remove. Bounds are
// clamped and not reported, so callers that want an index error must check first.
int array_replace_range(OvArrayObject *a, Ov_ssize_t ilow, Ov_ssize_t ihigh, OvObject *v)
{
    Ov_ssize_t n;
    OvArrayObject *b = nullptr;
    if (v == nullptr) {
        n = 0;
    } else if (is_array(v)) {
        b = as_array(v);
        n = Ov_SIZE(b);
        if (a == b) {
            // A slice of itself: work from a copy.
            OvObject *copy = array_copy_range(b, 0, n);
            if (copy == nullptr)
                return -1;
            // The copy is a different object, so the call goes only one level deep.
            int ret = array_replace_range(a, ilow, ihigh, copy);
            Ov_DECREF(copy);
            return ret;
        }
        // Kinds must match by table row, not by width: i and l are both signed and 4 bytes wide,
        // yet one cannot be assigned to the other.
        if (b->descriptor != a->descriptor) {
            OvErr_BadArgument();
            return -1;
        }
    } else {
        OvErr_Format(OvExc_TypeError, "can only assign array (not \"%.200s\") to array slice",
                     Ov_TYPE(v)->tp_name);
        return -1;
    }
    Ov_ssize_t size = Ov_SIZE(a);
    if (ilow < 0)
        ilow = 0;
    else if (ilow > size)
        ilow = size;
    if (ihigh < ilow)
        ihigh = ilow;
    else if (ihigh > size)
        ihigh = size;
    size_t sz = (size_t)a->descriptor->itemsize;
    // d is the change in length. Replacing items 1 to 3 of a 5-item array with 4 items gives d = 4
    // - 2 = 2, so the tail of two items moves from position 3 to 5 and the length becomes 7.
    Ov_ssize_t d = n - (ihigh - ilow);
    if (d < 0) {
        // When shrinking, the tail moves down first, because the reallocation that follows may cut
        // off the end of the block where it lies.
        memmove(a->items + (ihigh + d) * sz, a->items + ihigh * sz, (size_t)(size - ihigh) * sz);
        shrink_exact(a, size + d);
    } else if (d > 0) {
        // When growing the order is reversed: the block has to be large enough before the tail can
        // move up. A failure here leaves the array unchanged.
        if (resize_exact(a, size + d) < 0)
            return -1;
        memmove(a->items + (ihigh + d) * sz, a->items + ihigh * sz, (size_t)(size - ihigh) * sz);
    }
    if (n > 0)
        memcpy(a->items + ilow * sz, b->items, (size_t)n * sz);
    return 0;
}

int array_ass_slice(OvObject *a, Ov_ssize_t ilow, Ov_ssize_t ihigh, OvObject *v)
{
    return array_replace_range(as_array(a), ilow, ihigh, v);
}

// Appends one item at a time through array_insert_at. Items appended before a failing one stay in
// the array, since nothing is rolled back.
int array_extend_iterable(OvArrayObject *self, OvObject *it)
{
    OvObject *v;
    while ((v = OvIter_Next(it)) != nullptr) {
        if (array_insert_at(self, Ov_SIZE(self), v) < 0) {
            Ov_DECREF(v);
            return -1;
        }
        Ov_DECREF(v);
    }
    // The iterator returns null both at its normal end and on an error, so the pending error
    // decides which it was.
    if (OvErr_Occurred())
        return -1;
    return 0;
}

// Takes two routes. An array of the same kind is copied as one block after an exact resize; an
// object that is not an array is iterated and converted item by item.
int array_extend_from(OvArrayObject *self, OvObject *bb)
{
    if (!is_array(bb)) {
        OvObject *it = OvObject_GetIter(bb);
        if (it == nullptr)
            return -1;
        int ret = array_extend_iterable(self, it);
        Ov_DECREF(it);
        return ret;
    }
    OvArrayObject *b = as_array(bb);
    if (self->descriptor != b->descriptor) {
        OvErr_SetString(OvExc_TypeError, "can only extend with array of same kind");
        return -1;
    }
    // Read before the change, so that an array extended by itself doubles.
    Ov_ssize_t oldsize = Ov_SIZE(self);
    Ov_ssize_t bbsize = Ov_SIZE(b);
    Ov_ssize_t newsize;
    if (__builtin_add_overflow(oldsize, bbsize, &newsize)) {
        OvErr_NoMemory();
        return -1;
    }
    if (resize_exact(self, newsize) < 0)
        return -1;
    size_t sz = (size_t)self->descriptor->itemsize;
    // b->items is read after the resize on purpose. When both names are the same array its block
    // may just have moved, and the first bbsize items in the new block are still the old contents.
    if (bbsize > 0)
        memcpy(self->items + oldsize * sz, b->items, (size_t)bbsize * sz);
    return 0;
}

// The += operator accepts only arrays, while the extend method, which shares array_extend_from,
// takes other iterables too. An in-place slot returns its result as a new reference, hence the
// increment on self.
OvObject *array_extend_inplace(OvObject *self, OvObject *bb)
{
    if (!is_array(bb)) {
        OvErr_Format(OvExc_TypeError, "can only extend array with array (not \"%.200s\")",
                     Ov_TYPE(bb)->tp_name);
        return nullptr;
    }
    if (array_extend_from(as_array(self), bb) < 0)
        return nullptr;
    Ov_INCREF(self);
    return self;
}

// Builds a new base-type array and leaves both operands alone. Each copy is guarded by a length
// test because an empty array may have null storage, which must not be passed to memcpy.
OvObject *array_concatenate(OvObject *aa, OvObject *bb)
{
    if (!is_array(bb)) {
        OvErr_Format(OvExc_TypeError, "can only append array (not \"%.200s\") to array",
                     Ov_TYPE(bb)->tp_name);
        return nullptr;
    }
    OvArrayObject *a = as_array(aa);
    OvArrayObject *b = as_array(bb);
    if (a->descriptor != b->descriptor) {
        OvErr_BadArgument();
        return nullptr;
    }
    Ov_ssize_t size;
    if (__builtin_add_overflow(Ov_SIZE(a), Ov_SIZE(b), &size))
        return OvErr_NoMemory();
    OvObject *np = array_make(&Arraytype, size, a->descriptor);
    if (np == nullptr)
        return nullptr;
    size_t sz = (size_t)a->descriptor->itemsize;
    if (Ov_SIZE(a) > 0)
        memcpy(as_array(np)->items, a->items, (size_t)Ov_SIZE(a) * sz);
    if (Ov_SIZE(b) > 0)
        memcpy(as_array(np)->items + Ov_SIZE(a) * sz, b->items, (size_t)Ov_SIZE(b) * sz);
    return np;
}

// Fills dst with n copies of the first `block` bytes already there, doubling the copied run.
void fill_copies(char *dst, size_t block, Ov_ssize_t n)
{
    size_t total = block * (size_t)n;
    size_t done = block;
    while (done < total) {
        size_t chunk = done < total - done ? done : total - done;
        memcpy(dst + done, dst, chunk);
        done += chunk;
    }
}

OvObject *array_replicate(OvObject *aa, Ov_ssize_t n)
{
    OvArrayObject *a = as_array(aa);
    // A negative count acts as 0 and yields an empty array.
    if (n < 0)
        n = 0;
    Ov_ssize_t size;
    // Guards the item count only; array_make then checks the byte count separately.
    if (__builtin_mul_overflow(Ov_SIZE(a), n, &size))
        return OvErr_NoMemory();
    OvObject *np = array_make(&Arraytype, size, a->descriptor);
    if (np == nullptr)
        return nullptr;
    if (size > 0) {
        size_t block = (size_t)Ov_SIZE(a) * (size_t)a->descriptor->itemsize;
        memcpy(as_array(np)->items, a->items, block);
        fill_copies(as_array(np)->items, block, n);
    }
    return np;
}

// An empty array stays as it is whatever the count. Otherwise the block is grown once and filled
// by doubling, or freed when the count is 0 or less.
OvObject *array_replicate_inplace(OvObject *self, Ov_ssize_t n)
{
    OvArrayObject *a = as_array(self);
    Ov_ssize_t size = Ov_SIZE(a);
    if (size > 0) {
        if (n < 0)
            n = 0;
        size_t block = (size_t)size * (size_t)a->descriptor->itemsize;
        // A division instead of a multiplication, so the test itself cannot overflow. The n > 0
        // part protects it from dividing by zero.
        if (n > 0 && block > (size_t)OV_SSIZE_T_MAX / (size_t)n)
            return OvErr_NoMemory();
        if (n == 0) {
            OvMem_Free(a->items);
            // Null storage with zero length and capacity is the same state that array_make gives
            // an empty array, so later code handles it without a special case.
            a->items = nullptr;
            Ov_SIZE(a) = 0;
            a->allocated = 0;
        } else {
            char *items = (char *)OvMem_Realloc(a->items, block * (size_t)n);
            if (items == nullptr)
                return OvErr_NoMemory();
            a->items = items;
            fill_copies(items, block, n);
            Ov_SIZE(a) = size * n;
            a->allocated = Ov_SIZE(a);
        }
    }
    Ov_INCREF(self);
    return self;
}

// ---- Sequence slots ----

Ov_ssize_t array_length(OvObject *a) { return Ov_SIZE(a); }

// Negative indices are errors here; array_get_subscript adds the length before it calls this
// function.
OvObject *array_item(OvObject *op, Ov_ssize_t i)
{
    OvArrayObject *a = as_array(op);
    if (i < 0 || i >= Ov_SIZE(a)) {
        OvErr_SetString(OvExc_IndexError, "array index out of range");
        return nullptr;
    }
    return a->descriptor->getitem(a, i);
}

int array_ass_item(OvObject *op, Ov_ssize_t i, OvObject *v)
{
    OvArrayObject *a = as_array(op);
    if (i < 0 || i >= Ov_SIZE(a)) {
        OvErr_SetString(OvExc_IndexError, "array assignment index out of range");
        return -1;
    }
    // A null value is how the slot asks for deletion. The range i to i + 1 was checked just above,
    // so the clamping in the worker has no effect.
    if (v == nullptr)
        return array_replace_range(a, i, i + 1, nullptr);
    return a->descriptor->setitem(a, i, v);
}

// The first index at or after 0 whose item equals v: its index, -1 when there is none, -2 on
// an error. The length is read again at every step, since comparisons run code.
Ov_ssize_t array_find(OvArrayObject *self, OvObject *v)
{
    for (Ov_ssize_t i = 0; i < Ov_SIZE(self); i++) {
        // Each item is turned into a temporary object for the comparison and released straight
        // afterwards, whatever the outcome.
        OvObject *selfi = self->descriptor->getitem(self, i);
        if (selfi == nullptr)
            return -2;
        int cmp = OvObject_RichCompareBool(selfi, v, Ov_EQ);
        Ov_DECREF(selfi);
        if (cmp > 0)
            return i;
        if (cmp < 0)
            return -2;
    }
    return -1;
}

int array_contains(OvObject *self, OvObject *v)
{
    Ov_ssize_t i = array_find(as_array(self), v);
    // Translates the result of array_find into the slot's convention: -1 for an error, 1 for
    // found, 0 for absent.
    return i == -2 ? -1 : i >= 0;
}

// ---- Subscripts ----

OvObject *array_get_subscript(OvObject *op, OvObject *item)
{
    OvArrayObject *self = as_array(op);
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        // -1 is also a valid index, so only a pending error makes it a failure.
        if (i == -1 && OvErr_Occurred())
            return nullptr;
        // The length is read after the index conversion. A value that is still negative, such as
        // -7 + 5 = -2, is then refused by array_item.
        if (i < 0)
            i += Ov_SIZE(self);
        return array_item(op, i);
    }
    if (!OvSlice_Check(item)) {
        OvErr_SetString(OvExc_TypeError, "array indices must be integers");
        return nullptr;
    }
    Ov_ssize_t start, stop, step;
    if (_OvSlice_Unpack(item, &start, &stop, &step) < 0)
        return nullptr;
    // Bounds are fitted to the length once their conversions, which may run code, are done.
    Ov_ssize_t slicelength = _OvSlice_AdjustIndices(Ov_SIZE(self), &start, &stop, step);
    if (slicelength <= 0)
        return array_make(&Arraytype, 0, self->descriptor);
    if (step == 1)
        return array_copy_range(self, start, stop);
    OvObject *result = array_make(&Arraytype, slicelength, self->descriptor);
    if (result == nullptr)
        return nullptr;
    // Stepped slices are gathered item by item. With start 8, step -3 and a slice length of 3,
    // items 8, 5 and 2 land in positions 0, 1 and 2.
    size_t sz = (size_t)self->descriptor->itemsize;
    char *dst = as_array(result)->items;
    for (Ov_ssize_t cur = start, i = 0; i < slicelength; cur += step, i++)
        memcpy(dst + i * sz, self->items + cur * sz, sz);
    return result;
}

// Handles assignment and deletion for both an index and a slice. Storing one item ends early
// through setitem. Everything else is reduced to start, stop, step, the number of items selected
// and the number supplied, and then goes either to the contiguous case or to the stepped one.
int array_set_subscript(OvObject *op, OvObject *item, OvObject *value)
{
    OvArrayObject *self = as_array(op);
    Ov_ssize_t start, stop, step, slicelength, needed;
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        if (i == -1 && OvErr_Occurred())
            return -1;
        if (i < 0)
            i += Ov_SIZE(self);
        if (i < 0 || i >= Ov_SIZE(self)) {
            OvErr_SetString(OvExc_IndexError, "array assignment index out of range");
            return -1;
        }
        if (value != nullptr)
            return self->descriptor->setitem(self, i, value);
        // Deleting one item is expressed as a slice of length 1 and step 1, so it shares the
        // contiguous code below.
        start = i;
        stop = i + 1;
        step = 1;
        slicelength = 1;
    } else if (OvSlice_Check(item)) {
        if (_OvSlice_Unpack(item, &start, &stop, &step) < 0)
            return -1;
        slicelength = _OvSlice_AdjustIndices(Ov_SIZE(self), &start, &stop, step);
    } else {
        OvErr_SetString(OvExc_TypeError, "array indices must be integer");
        return -1;
    }
    OvArrayObject *other = nullptr;
    if (value == nullptr) {
        needed = 0;
    } else if (is_array(value)) {
        other = as_array(value);
        needed = Ov_SIZE(other);
        if (self == other) {
            // Assigning an array to a slice of itself: work from a copy.
            OvObject *copy = array_copy_range(other, 0, needed);
            if (copy == nullptr)
                return -1;
            // The copy differs from self, so this second call does not come back here. The slice
            // bounds are converted again from the slice object.
            int ret = array_set_subscript(op, item, copy);
            Ov_DECREF(copy);
            return ret;
        }
        if (other->descriptor != self->descriptor) {
            OvErr_BadArgument();
            return -1;
        }
    } else {
        OvErr_Format(OvExc_TypeError, "can only assign array (not \"%.200s\") to array slice",
                     Ov_TYPE(value)->tp_name);
        return -1;
    }
    size_t sz = (size_t)self->descriptor->itemsize;
    // A reversed range selects nothing, and stop is pulled to start so the assignment becomes an
    // insertion there. For a[4:2] the tail then begins at 4; left at 2, items 2 and 3 would be
    // moved as part of the tail and appear twice.
    if ((step > 0 && stop < start) || (step < 0 && stop > start))
        stop = start;
    Ov_ssize_t size = Ov_SIZE(self);
    if (step == 1) {
        if (slicelength > needed) {
            // The tail is closed up before the length shrinks, since array_set_length may give
            // back the end of the block. It goes through the growth rule, so small deletions here
            // can keep their capacity, unlike those done by array_replace_range.
            memmove(self->items + (start + needed) * sz, self->items + stop * sz,
                    (size_t)(size - stop) * sz);
            if (array_set_length(self, size + needed - slicelength) < 0)
                return -1;
        } else if (slicelength < needed) {
            // Growth comes first here, and the tail is then moved up into the new room. Replacing
            // 2 items with 5 in an array of 10 gives a length of 10 + 5 - 2 = 13.
            if (array_set_length(self, size + needed - slicelength) < 0)
                return -1;
            memmove(self->items + (start + needed) * sz, self->items + stop * sz,
                    (size_t)(size - stop) * sz);
        }
        if (needed > 0)
            memcpy(self->items + start * sz, other->items, (size_t)needed * sz);
        return 0;
    }
    // Taken for a deletion and also when an empty array is assigned to a stepped slice, so that
    // assignment removes the selected items and does not hit the size mismatch error below.
    if (needed == 0) {
        // Extended deletion: walk the deleted positions upwards and close up the kept runs.
        if (slicelength <= 0)
            return 0;
        // Turns a descending slice into the ascending one that selects the same items: start 7,
        // step -3 and length 3 select 7, 4 and 1, and become start 1, step 3.
        if (step < 0) {
            start += step * (slicelength - 1);
            step = -step;
        }
        // With 12 items and positions 1, 4 and 7 to delete, the runs 2-3, 5-6 and 8-9 move down by
        // 1, 2 and 3 places, because i items have already been removed before each step. Items 10
        // and 11 follow as the final tail, and the length becomes 9.
        Ov_ssize_t cur = start;
        for (Ov_ssize_t i = 0; i < slicelength; cur += step, i++) {
            Ov_ssize_t lim = step - 1;
            if (cur + step >= size)
                lim = size - cur - 1;
            memmove(self->items + (cur - i) * sz, self->items + (cur + 1) * sz, (size_t)lim * sz);
        }
        cur = start + slicelength * step;
        if (cur < size)
            memmove(self->items + (cur - slicelength) * sz, self->items + cur * sz,
                    (size_t)(size - cur) * sz);
        return array_set_length(self, size - slicelength);
    }
    // A stepped slice has fixed positions, so the supplied count must match exactly; only
    // contiguous slices can change the length by assignment.
    if (needed != slicelength) {
        OvErr_Format(OvExc_ValueError,
                     "attempt to assign array of size %zd to extended slice of size %zd", needed,
                     slicelength);
        return -1;
    }
    for (Ov_ssize_t cur = start, i = 0; i < slicelength; cur += step, i++)
        memcpy(self->items + cur * sz, other->items + i * sz, sz);
    return 0;
}

// ---- Buffer slots ----

char emptybuf[1];

// Serves as both the read and the write buffer slot. It exposes the live storage, not a copy, as
// one segment numbered 0, and returns the length in bytes, not in items.
Ov_ssize_t array_buffer(OvObject *op, Ov_ssize_t index, void **ptr)
{
    OvArrayObject *self = as_array(op);
    if (index != 0) {
        OvErr_SetString(OvExc_SystemError, "Accessing non-existent array segment");
        return -1;
    }
    *ptr = self->items != nullptr ? (void *)self->items : (void *)emptybuf;
    return Ov_SIZE(self) * self->descriptor->itemsize;
}

Ov_ssize_t array_segcount(OvObject *op, Ov_ssize_t *lenp)
{
    if (lenp != nullptr)
        *lenp = Ov_SIZE(op) * as_array(op)->descriptor->itemsize;
    return 1;
}

// ---- Comparison and repr ----

OvObject *array_compare(OvObject *v, OvObject *w, int op)
{
    // Returning NotImplemented lets the other operand have its say. Kinds are not compared, so
    // arrays with different type codes can be equal when their items are.
    if (!is_array(v) || !is_array(w)) {
        Ov_INCREF(Ov_NotImplemented);
        return Ov_NotImplemented;
    }
    OvArrayObject *va = as_array(v);
    OvArrayObject *wa = as_array(w);
    // Arrays of different lengths cannot be equal, so equality and inequality are answered without
    // converting an item.
    if (Ov_SIZE(va) != Ov_SIZE(wa) && (op == Ov_EQ || op == Ov_NE)) {
        if (op == Ov_EQ)
            Ov_RETURN_FALSE;
        Ov_RETURN_TRUE;
    }
    OvObject *vi = nullptr, *wi = nullptr;
    Ov_ssize_t i;
    int k = 1;
    // Finds the first pair that differs. Both lengths are read again on each pass because a
    // comparison may run code that shrinks either array.
    for (i = 0; i < Ov_SIZE(va) && i < Ov_SIZE(wa); i++) {
        vi = va->descriptor->getitem(va, i);
        if (vi == nullptr)
            return nullptr;
        wi = wa->descriptor->getitem(wa, i);
        if (wi == nullptr) {
            Ov_DECREF(vi);
            return nullptr;
        }
        k = OvObject_RichCompareBool(vi, wi, Ov_EQ);
        // Leaves the loop with vi and wi still owned, because the ordering below needs the
        // differing pair; they are released at the end of the function.
        if (k == 0)
            break;
        Ov_DECREF(vi);
        Ov_DECREF(wi);
        vi = wi = nullptr;
        if (k < 0)
            return nullptr;
    }
    if (k != 0) {
        // Every pair compared equal: the lengths decide.
        Ov_ssize_t vs = Ov_SIZE(va), ws = Ov_SIZE(wa);
        bool cmp = false;
        switch (op) {
        case Ov_LT: cmp = vs < ws; break;
        case Ov_LE: cmp = vs <= ws; break;
        case Ov_EQ: cmp = vs == ws; break;
        case Ov_NE: cmp = vs != ws; break;
        case Ov_GT: cmp = vs > ws; break;
        case Ov_GE: cmp = vs >= ws; break;
        }
        if (cmp)
            Ov_RETURN_TRUE;
        Ov_RETURN_FALSE;
    }
    OvObject *res;
    // A differing pair is already known, so equality and inequality need no further comparison.
    // For the orderings that pair decides: [1, 5] is less than [2, 0] because 1 < 2.
    if (op == Ov_EQ) {
        Ov_INCREF(Ov_False);
        res = Ov_False;
    } else if (op == Ov_NE) {
        Ov_INCREF(Ov_True);
        res = Ov_True;
    } else {
        res = OvObject_RichCompare(vi, wi, op);
    }
    Ov_DECREF(vi);
    Ov_DECREF(wi);
    return res;
}

// Declared early because array_repr uses it ahead of its definition.
OvObject *array_tolist(OvObject *op, OvObject *);

// Produces text in the form of the constructor call, such as array('i', [1, 2]), or array('i')
// when empty. Character and unicode arrays show one string instead of a list, which the
// constructor accepts back as an initializer.
OvObject *array_repr(OvObject *op)
{
    OvArrayObject *a = as_array(op);
    int typecode = a->descriptor->typecode;
    char buf[256];
    // Empty arrays are finished here, so the string constructors below are not given storage that
    // may be null.
    if (Ov_SIZE(a) == 0) {
        OvOS_snprintf(buf, sizeof(buf), "array('%c')", typecode);
        return OvString_FromString(buf);
    }
    OvObject *v;
    if (typecode == 'c')
        v = OvString_FromStringAndSize(a->items, Ov_SIZE(a));
    else if (typecode == 'u')
        v = OvUnicodeUCS2_FromUnicode((Ov_UCS2 *)a->items, Ov_SIZE(a));
    else
        v = array_tolist(op, nullptr);
    if (v == nullptr)
        return nullptr;
    OvObject *t = OvObject_Repr(v);
    Ov_DECREF(v);
    if (t == nullptr)
        return nullptr;
    OvOS_snprintf(buf, sizeof(buf), "array('%c', ", typecode);
    OvObject *s = OvString_FromString(buf);
    OvString_ConcatAndDel(&s, t);
    if (s != nullptr)
        OvString_ConcatAndDel(&s, OvString_FromString(")"));
    return s;
}

// ---- Methods ----

OvObject *array_append(OvObject *self, OvObject *v)
{
    if (array_insert_at(as_array(self), Ov_SIZE(self), v) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

// The address is that of the live storage and holds only until the next operation that reallocates
// it. The length is in items, so the byte size is this length times itemsize.
OvObject *array_buffer_info(OvObject *op, OvObject *)
{
    OvArrayObject *self = as_array(op);
    OvObject *address = OvLong_FromVoidPtr(self->items);
    if (address == nullptr)
        return nullptr;
    OvObject *length = OvInt_FromSsize_t(Ov_SIZE(self));
    if (length == nullptr) {
        Ov_DECREF(address);
        return nullptr;
    }
    OvObject *result = OvTuple_Pack(2, address, length);
    Ov_DECREF(address);
    Ov_DECREF(length);
    return result;
}

OvObject *array_byteswap(OvObject *op, OvObject *)
{
    OvArrayObject *self = as_array(op);
    unsigned char *p = (unsigned char *)self->items;
    Ov_ssize_t n = Ov_SIZE(self);
    int size = self->descriptor->itemsize;
    switch (size) {
    case 1:
        break;
    case 2:
    case 4:
    case 8:
        for (Ov_ssize_t i = 0; i < n; i++, p += size) {
            // Swaps the outer bytes and works inwards: 01 02 03 04 becomes 04 02 03 01 and then 04
            // 03 02 01. One-byte items need no change and have left the switch already.
            for (int lo = 0, hi = size - 1; lo < hi; lo++, hi--) {
                unsigned char t = p[lo];
                p[lo] = p[hi];
                p[hi] = t;
            }
        }
        break;
    default:
        OvErr_SetString(OvExc_RuntimeError, "don't know how to byteswap this array type");
        return nullptr;
    }
    Ov_RETURN_NONE;
}

// Also registered as __deepcopy__, whose memo argument is ignored. Items are plain values with no
// references to follow, so a shallow copy is already a deep one.
OvObject *array_copy(OvObject *op, OvObject *)
{
    return array_copy_range(as_array(op), 0, Ov_SIZE(op));
}

OvObject *array_count(OvObject *op, OvObject *v)
{
    OvArrayObject *self = as_array(op);
    Ov_ssize_t count = 0;
    // The length is tested again on each pass, because the comparison may run code that shrinks
    // the array.
    for (Ov_ssize_t i = 0; i < Ov_SIZE(self); i++) {
        OvObject *selfi = self->descriptor->getitem(self, i);
        if (selfi == nullptr)
            return nullptr;
        int cmp = OvObject_RichCompareBool(selfi, v, Ov_EQ);
        Ov_DECREF(selfi);
        if (cmp > 0)
            count++;
        else if (cmp < 0)
            return nullptr;
    }
    return OvInt_FromSsize_t(count);
}

OvObject *array_extend(OvObject *self, OvObject *bb)
{
    if (array_extend_from(as_array(self), bb) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

// Reads straight into the array's own storage, which is enlarged first by the full request. A
// count of 0 or less reads nothing and succeeds.
OvObject *array_fromfile(OvObject *op, OvObject *args)
{
    OvArrayObject *self = as_array(op);
    OvObject *f;
    Ov_ssize_t n;
    if (!_OvArg_ParseTuple_SizeT(args, "On:fromfile", &f, &n))
        return nullptr;
    FILE *fp = OvFile_Check(f) ? OvFile_AsFile(f) : nullptr;
    if (fp == nullptr) {
        OvErr_SetString(OvExc_TypeError, "arg1 must be open file");
        return nullptr;
    }
    if (n > 0) {
        Ov_ssize_t oldsize = Ov_SIZE(self);
        Ov_ssize_t newlength;
        if (__builtin_add_overflow(oldsize, n, &newlength))
            return OvErr_NoMemory();
        if (resize_exact(self, newlength) < 0)
            return nullptr;
        size_t itemsize = (size_t)self->descriptor->itemsize;
        // The stream is read with the interpreter lock held.
        size_t nread = fread(self->items + (size_t)oldsize * itemsize, itemsize, (size_t)n, fp);
        if (nread < (size_t)n) {
            // Trims the unread part but keeps what arrived. With 3 items, a request for 10 and 4
            // read, the array ends with 7 items and EOFError is raised. A partial trailing item is
            // not counted by fread and is dropped.
            shrink_exact(self, oldsize + (Ov_ssize_t)nread);
            if (ferror(fp)) {
                OvErr_SetFromErrno(OvExc_IOError);
                clearerr(fp);
            } else {
                OvErr_SetString(OvExc_EOFError, "not enough items in file");
            }
            return nullptr;
        }
    }
    Ov_RETURN_NONE;
}

// Enlarges the array once for the whole list and then converts into place. If a conversion fails
// or the list changes size, the array is cut back to its old length, so unlike extending from an
// iterator no partial result remains.
OvObject *array_fromlist(OvObject *op, OvObject *list)
{
    OvArrayObject *self = as_array(op);
    if (!OvList_Check(list)) {
        OvErr_SetString(OvExc_TypeError, "arg must be list");
        return nullptr;
    }
    Ov_ssize_t n = OvList_Size(list);
    if (n > 0) {
        Ov_ssize_t oldsize = Ov_SIZE(self);
        Ov_ssize_t newsize;
        if (__builtin_add_overflow(oldsize, n, &newsize))
            return OvErr_NoMemory();
        if (resize_exact(self, newsize) < 0)
            return nullptr;
        for (Ov_ssize_t i = 0; i < n; i++) {
            OvObject *v = OvList_GET_ITEM(list, i);
            // The list only lends the item. Its conversion may run code that removes it from the
            // list, so a reference is held for the duration.
            Ov_INCREF(v);
            int failed = self->descriptor->setitem(self, oldsize + i, v);
            Ov_DECREF(v);
            // Checked after each conversion, before the next item is fetched, because the fetch
            // does no bounds check of its own.
            if (failed == 0 && n != OvList_GET_SIZE(list)) {
                OvErr_SetString(OvExc_RuntimeError, "list changed size during iteration");
                failed = -1;
            }
            if (failed != 0) {
                shrink_exact(self, oldsize);
                return nullptr;
            }
        }
    }
    Ov_RETURN_NONE;
}

// Appends the raw items held in n bytes.
int append_bytes(OvArrayObject *self, const char *str, Ov_ssize_t n)
{
    // Refuses a source that begins exactly at this array's storage. A source that starts further
    // inside is handled by the copy in append_raw.
    if (str == self->items) {
        OvErr_SetString(OvExc_ValueError, "array.fromstring(x): x cannot be self");
        return -1;
    }
    int itemsize = self->descriptor->itemsize;
    // For 4-byte items, 12 bytes append 3 items, while 10 bytes leave a remainder of 2 and are
    // refused before the array changes.
    if (n % itemsize != 0) {
        OvErr_SetString(OvExc_ValueError, "string length not a multiple of item size");
        return -1;
    }
    return append_raw(self, str, n / itemsize);
}

OvObject *array_fromstring(OvObject *op, OvObject *args)
{
    const char *str;
    Ov_ssize_t n;
    if (!_OvArg_ParseTuple_SizeT(args, "s#:fromstring", &str, &n))
        return nullptr;
    if (append_bytes(as_array(op), str, n) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *array_fromunicode(OvObject *op, OvObject *args)
{
    OvArrayObject *self = as_array(op);
    Ov_UCS2 *ustr;
    Ov_ssize_t n;
    if (!_OvArg_ParseTuple_SizeT(args, "u#:fromunicode", &ustr, &n))
        return nullptr;
    if (self->descriptor->typecode != 'u') {
        OvErr_SetString(OvExc_ValueError, "fromunicode() may only be called on type 'u' arrays");
        return nullptr;
    }
    // The length counts 16-bit code units, which are exactly the items of a u array, so it is
    // passed on without scaling.
    if (append_raw(self, (const char *)ustr, n) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *array_index(OvObject *op, OvObject *v)
{
    Ov_ssize_t i = array_find(as_array(op), v);
    // -2 means that the comparison or the item conversion has already set an error, which must not
    // be replaced by the not-found one.
    if (i == -2)
        return nullptr;
    if (i < 0) {
        OvErr_SetString(OvExc_ValueError, "array.index(x): x not in list");
        return nullptr;
    }
    return OvInt_FromSsize_t(i);
}

OvObject *array_insert(OvObject *op, OvObject *args)
{
    Ov_ssize_t i;
    OvObject *v;
    if (!_OvArg_ParseTuple_SizeT(args, "nO:insert", &i, &v))
        return nullptr;
    if (array_insert_at(as_array(op), i, v) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *array_pop(OvObject *op, OvObject *args)
{
    OvArrayObject *self = as_array(op);
    // The default of -1 becomes the last index once the length is added.
    Ov_ssize_t i = -1;
    if (!_OvArg_ParseTuple_SizeT(args, "|n:pop", &i))
        return nullptr;
    if (Ov_SIZE(self) == 0) {
        OvErr_SetString(OvExc_IndexError, "pop from empty array");
        return nullptr;
    }
    if (i < 0)
        i += Ov_SIZE(self);
    if (i < 0 || i >= Ov_SIZE(self)) {
        OvErr_SetString(OvExc_IndexError, "pop index out of range");
        return nullptr;
    }
    // The item is turned into an object before its slot is overwritten by the removal. If the
    // removal fails, that object is released and the array still holds the item.
    OvObject *v = self->descriptor->getitem(self, i);
    if (v == nullptr)
        return nullptr;
    if (array_replace_range(self, i, i + 1, nullptr) != 0) {
        Ov_DECREF(v);
        return nullptr;
    }
    return v;
}

OvObject *array_read(OvObject *op, OvObject *args)
{
    // The warning call returns a negative value when the warning is turned into an exception; the
    // read is then abandoned before the array is touched.
    if (Ov_Ov3kWarningFlag &&
        OvErr_WarnEx(OvExc_DeprecationWarning,
                     "array.read() not supported in 3.x; use array.fromfile()", 1) < 0)
        return nullptr;
    return array_fromfile(op, args);
}

OvObject *array_reduce(OvObject *op, OvObject *)
{
    // Instances of the base type may have no __dict__, and None takes its place. Any error other
    // than a missing attribute is passed on.
    OvObject *dict = OvObject_GetAttrString(op, "__dict__");
    if (dict == nullptr) {
        if (!_OvErr_PendingIs(OvExc_AttributeError))
            return nullptr;
        OvErr_Clear();
        dict = Ov_None;
        Ov_INCREF(dict);
    }
    OvObject *list = array_tolist(op, nullptr);
    if (list == nullptr) {
        Ov_DECREF(dict);
        return nullptr;
    }
    // The result has three parts: the type, the arguments to call it with (type code and list of
    // items), and the instance state. The items travel as objects, so the pickled form does not
    // depend on the byte order of the storage.
    OvObject *result = Ov_BuildValue("O(cO)O", (OvObject *)Ov_TYPE(op),
                                     as_array(op)->descriptor->typecode, list, dict);
    Ov_DECREF(list);
    Ov_DECREF(dict);
    return result;
}

// Removes the first match only, through the shared range worker, which also trims the storage to
// the new length.
OvObject *array_remove(OvObject *op, OvObject *v)
{
    OvArrayObject *self = as_array(op);
    Ov_ssize_t i = array_find(self, v);
    if (i == -2)
        return nullptr;
    if (i < 0) {
        OvErr_SetString(OvExc_ValueError, "array.remove(x): x not in list");
        return nullptr;
    }
    if (array_replace_range(self, i, i + 1, nullptr) != 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *array_reverse(OvObject *op, OvObject *)
{
    OvArrayObject *self = as_array(op);
    size_t sz = (size_t)self->descriptor->itemsize;
    // Holds one item during a swap. 8 bytes is the widest item size in the table, so a wider row
    // would need this enlarged.
    char tmp[8];
    if (Ov_SIZE(self) > 1) {
        // The two pointers move towards each other and stop when they meet. With an odd count the
        // middle item is left in place.
        for (char *p = self->items, *q = self->items + (Ov_SIZE(self) - 1) * sz; p < q;
             p += sz, q -= sz) {
            memcpy(tmp, p, sz);
            memcpy(p, q, sz);
            memcpy(q, tmp, sz);
        }
    }
    Ov_RETURN_NONE;
}

OvObject *array_tofile(OvObject *op, OvObject *f)
{
    OvArrayObject *self = as_array(op);
    FILE *fp = OvFile_Check(f) ? OvFile_AsFile(f) : nullptr;
    if (fp == nullptr) {
        OvErr_SetString(OvExc_TypeError, "arg must be open file");
        return nullptr;
    }
    if (Ov_SIZE(self) > 0) {
        // The stream is written with the interpreter lock held.
        size_t n = (size_t)Ov_SIZE(self);
        if (fwrite(self->items, (size_t)self->descriptor->itemsize, n, fp) != n) {
            OvErr_SetFromErrno(OvExc_IOError);
            clearerr(fp);
            return nullptr;
        }
    }
    Ov_RETURN_NONE;
}

OvObject *array_tolist(OvObject *op, OvObject *)
{
    OvArrayObject *self = as_array(op);
    // The list is created with empty places, which the loop fills in order. Each new item is
    // handed to the list, so it is not released here; on failure, releasing the list disposes of
    // those already placed.
    OvObject *list = OvList_New(Ov_SIZE(self));
    if (list == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < Ov_SIZE(self); i++) {
        OvObject *v = self->descriptor->getitem(self, i);
        if (v == nullptr) {
            Ov_DECREF(list);
            return nullptr;
        }
        OvList_SET_ITEM(list, i, v);
    }
    return list;
}

OvObject *array_tostring(OvObject *op, OvObject *)
{
    OvArrayObject *self = as_array(op);
    size_t bytes;
    if (!byte_count(Ov_SIZE(self), self->descriptor->itemsize, &bytes))
        return OvErr_NoMemory();
    // The string constructor gets a real address even for an array without storage, as null could
    // be taken to mean something else there.
    return OvString_FromStringAndSize(self->items != nullptr ? self->items : emptybuf,
                                      (Ov_ssize_t)bytes);
}

OvObject *array_tounicode(OvObject *op, OvObject *)
{
    OvArrayObject *self = as_array(op);
    if (self->descriptor->typecode != 'u') {
        OvErr_SetString(OvExc_ValueError, "tounicode() may only be called on type 'u' arrays");
        return nullptr;
    }
    static Ov_UCS2 none[1];
    return OvUnicodeUCS2_FromUnicode(self->items != nullptr ? (Ov_UCS2 *)self->items : none,
                                     Ov_SIZE(self));
}

OvObject *array_write(OvObject *op, OvObject *f)
{
    if (Ov_Ov3kWarningFlag &&
        OvErr_WarnEx(OvExc_DeprecationWarning,
                     "array.write() not supported in 3.x; use array.tofile()", 1) < 0)
        return nullptr;
    return array_tofile(op, f);
}

// Counts the allocated capacity and not the length, so an array with spare room reports more than
// its items need. The base size comes from the actual type, which covers subclasses.
OvObject *array_sizeof(OvObject *op, OvObject *)
{
    OvArrayObject *self = as_array(op);
    Ov_ssize_t res = Ov_TYPE(self)->tp_basicsize + self->allocated * self->descriptor->itemsize;
    return OvLong_FromSsize_t(res);
}

// The methods' doc strings, which the type's doc string lists as well.
#define DOC_APPEND "append(x) -- put x after the last item"
#define DOC_BUFFER_INFO "buffer_info() -- the address and the item count of the storage"
#define DOC_BYTESWAP "byteswap() -- reverse the byte order of every item"
#define DOC_COPY "__copy__() -- a new array with the same items"
#define DOC_COUNT "count(x) -- how many items equal x"
#define DOC_DEEPCOPY "__deepcopy__(memo) -- the same as __copy__()"
#define DOC_EXTEND "extend(iterable) -- append every item of the iterable"
#define DOC_FROMFILE "fromfile(f, n) -- append n raw items read from f"
#define DOC_FROMLIST "fromlist(list) -- append the items of a list"
#define DOC_FROMSTRING "fromstring(s) -- append raw items taken from the bytes of s"
#define DOC_FROMUNICODE \
    "fromunicode(u) -- append the code units of a unicode string (type 'u' only)"
#define DOC_INDEX "index(x) -- the position of the first item equal to x"
#define DOC_INSERT "insert(i, x) -- put x before position i"
#define DOC_POP "pop([i]) -- remove and return the item at i (the last by default)"
#define DOC_READ "read(f, n) -- the same as fromfile(f, n)"
#define DOC_REDUCE "__reduce__() -- state for pickling"
#define DOC_REMOVE "remove(x) -- remove the first item equal to x"
#define DOC_REVERSE "reverse() -- reverse the order of the items"
#define DOC_TOFILE "tofile(f) -- write the raw items to f"
#define DOC_TOLIST "tolist() -- a list of the items"
#define DOC_TOSTRING "tostring() -- a str of the raw item bytes"
#define DOC_TOUNICODE "tounicode() -- a unicode string of the code units (type 'u' only)"
#define DOC_WRITE "write(f) -- the same as tofile(f)"
#define DOC_SIZEOF "__sizeof__() -- the size in memory, in bytes, with the allocated storage"

// The flags must agree with how each function uses its second argument: the object itself for
// METH_O, a tuple to parse for METH_VARARGS, nothing for METH_NOARGS. The null row ends the table.
OvMethodDef array_methods[] = {
    {"append", array_append, METH_O, DOC_APPEND},
    {"buffer_info", array_buffer_info, METH_NOARGS, DOC_BUFFER_INFO},
    {"byteswap", array_byteswap, METH_NOARGS, DOC_BYTESWAP},
    {"__copy__", array_copy, METH_NOARGS, DOC_COPY},
    {"count", array_count, METH_O, DOC_COUNT},
    {"__deepcopy__", array_copy, METH_O, DOC_DEEPCOPY},
    {"extend", array_extend, METH_O, DOC_EXTEND},
    {"fromfile", array_fromfile, METH_VARARGS, DOC_FROMFILE},
    {"fromlist", array_fromlist, METH_O, DOC_FROMLIST},
    {"fromstring", array_fromstring, METH_VARARGS, DOC_FROMSTRING},
    {"fromunicode", array_fromunicode, METH_VARARGS, DOC_FROMUNICODE},
    {"index", array_index, METH_O, DOC_INDEX},
    {"insert", array_insert, METH_VARARGS, DOC_INSERT},
    {"pop", array_pop, METH_VARARGS, DOC_POP},
    {"read", array_read, METH_VARARGS, DOC_READ},
    {"__reduce__", array_reduce, METH_NOARGS, DOC_REDUCE},
    {"remove", array_remove, METH_O, DOC_REMOVE},
    {"reverse", array_reverse, METH_NOARGS, DOC_REVERSE},
    {"tofile", array_tofile, METH_O, DOC_TOFILE},
    {"tolist", array_tolist, METH_NOARGS, DOC_TOLIST},
    {"tostring", array_tostring, METH_NOARGS, DOC_TOSTRING},
    {"tounicode", array_tounicode, METH_NOARGS, DOC_TOUNICODE},
    {"write", array_write, METH_O, DOC_WRITE},
    {"__sizeof__", array_sizeof, METH_NOARGS, DOC_SIZEOF},
    {nullptr, nullptr, 0, nullptr},
};

OvObject *array_get_typecode(OvObject *op, void *)
{
    char c = (char)as_array(op)->descriptor->typecode;
    return OvString_FromStringAndSize(&c, 1);
}

OvObject *array_get_itemsize(OvObject *op, void *)
{
    return OvInt_FromLong(as_array(op)->descriptor->itemsize);
}

// Neither entry has a setter, so both attributes are read-only, in keeping with a descriptor that
// is fixed at creation.
OvGetSetDef array_getsets[] = {
    {"typecode", array_get_typecode, nullptr, "the typecode character used to create the array",
     nullptr},
    {"itemsize", array_get_itemsize, nullptr, "the size, in bytes, of one array item", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Construction and the type ----

OvObject *array_construct(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    // Keywords are refused only for the exact base type, which leaves subclasses free to accept
    // them in their own initializers.
    if (type == &Arraytype && !_OvArg_NoKeywords("array.array()", kwds))
        return nullptr;
    OvObject *code;
    OvObject *initial = nullptr;
    if (!OvArg_ParseTuple(args, "O|O:array", &code, &initial))
        return nullptr;
    int c;
    if (OvString_Check(code) && OvString_GET_SIZE(code) == 1) {
        // The cast through unsigned char keeps bytes above 127 from becoming negative codes; they
        // simply match no row.
        c = (unsigned char)OvString_AS_STRING(code)[0];
    } else if (OvUnicode_Check(code) && OvUnicode_GET_SIZE(code) == 1) {
        c = OvUnicode_AS_UNICODE(code)[0];
    } else {
        OvErr_Format(OvExc_TypeError,
                     "array() argument 1 or typecode must be char (string or ascii-unicode with "
                     "length 1), not %s",
                     Ov_TYPE(code)->tp_name);
        return nullptr;
    }
    OvObject *it = nullptr;
    // Sorts out initializers without a direct route. A unicode string for a code other than u
    // lands here and is iterated character by character. Clearing initial afterwards means that at
    // most one of it and initial is set from here on.
    if (initial != nullptr && !OvList_Check(initial) && !OvTuple_Check(initial) &&
        !OvString_Check(initial) && !(OvUnicode_Check(initial) && c == 'u')) {
        it = OvObject_GetIter(initial);
        if (it == nullptr)
            return nullptr;
        initial = nullptr;
    }
    const OvArrayDescr *descr = descriptors;
    // The row with code 0 stops the search, so a code of 0 given by the caller also ends there and
    // is reported as bad.
    while (descr->typecode != 0 && descr->typecode != c)
        descr++;
    if (descr->typecode == 0) {
        Ov_XDECREF(it);
        OvErr_SetString(OvExc_ValueError,
                        "bad typecode (must be c, b, B, u, h, H, i, I, l, L, f or d)");
        return nullptr;
    }
    Ov_ssize_t len = 0;
    if (initial != nullptr && (OvList_Check(initial) || OvTuple_Check(initial))) {
        len = OvSequence_Size(initial);
        if (len < 0) {
            Ov_XDECREF(it);
            return nullptr;
        }
    }
    // For a non-empty list or tuple the array starts at full length with unset items. It is not
    // visible to other code until the loop below has filled it.
    OvObject *a = array_make(type, len, descr);
    if (a == nullptr) {
        Ov_XDECREF(it);
        return nullptr;
    }
    if (len > 0) {
        for (Ov_ssize_t i = 0; i < len; i++) {
            // A checked fetch: if a conversion shrinks the list during the loop, this fails with
            // an error and does not read past the end.
            OvObject *v = OvSequence_GetItem(initial, i);
            if (v == nullptr) {
                Ov_DECREF(a);
                return nullptr;
            }
            int failed = descr->setitem(as_array(a), i, v);
            Ov_DECREF(v);
            if (failed != 0) {
                Ov_DECREF(a);
                return nullptr;
            }
        }
    } else if (initial != nullptr && OvString_Check(initial)) {
        const char *bytes = OvString_AS_STRING(initial);
        if (append_bytes(as_array(a), bytes, OvString_GET_SIZE(initial)) < 0) {
            Ov_DECREF(a);
            return nullptr;
        }
    } else if (initial != nullptr && OvUnicode_Check(initial) && c == 'u') {
        Ov_ssize_t n = OvUnicode_GET_SIZE(initial);
        if (n > 0 && append_raw(as_array(a), (const char *)OvUnicode_AS_UNICODE(initial), n) < 0) {
            Ov_DECREF(a);
            return nullptr;
        }
    }
    if (it != nullptr) {
        int failed = array_extend_iterable(as_array(a), it);
        Ov_DECREF(it);
        if (failed != 0) {
            Ov_DECREF(a);
            return nullptr;
        }
    }
    return a;
}

void array_dealloc(OvObject *op)
{
    OvArrayObject *self = as_array(op);
    // Weak references are cleared first, while the object and its storage are still whole.
    if (self->weakreflist != nullptr)
        OvObject_ClearWeakRefs(op);
    OvMem_Free(self->items);
    // Freed through the type's own slot, since a subclass may have been allocated differently from
    // the base type.
    Ov_TYPE(op)->tp_free(op);
}

OvObject *array_iter(OvObject *op);

// The slots for plain sequence access. Slices with a step have no slot here and go through the
// mapping table.
OvSequenceMethods array_as_sequence = {
    .sq_length = array_length,
    .sq_concat = array_concatenate,
    .sq_repeat = array_replicate,
    .sq_item = array_item,
    .sq_slice = array_slice,
    .sq_ass_item = array_ass_item,
    .sq_ass_slice = array_ass_slice,
    .sq_contains = array_contains,
    .sq_inplace_concat = array_extend_inplace,
    .sq_inplace_repeat = array_replicate_inplace,
};

OvMappingMethods array_as_mapping = {
    .mp_length = array_length,
    .mp_subscript = array_get_subscript,
    .mp_ass_subscript = array_set_subscript,
};

OvBufferProcs array_as_buffer = {
    .bf_getreadbuffer = array_buffer,
    .bf_getwritebuffer = array_buffer,
    .bf_getsegcount = array_segcount,
};

// The metatype is set by the module's init; the type is readied on its first attribute lookup.
OvTypeObject Arraytype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "array.array",
    .tp_basicsize = sizeof(OvArrayObject),
    .tp_itemsize = 0,
    .tp_dealloc = array_dealloc,
    .tp_repr = array_repr,
    .tp_as_sequence = &array_as_sequence,
    .tp_as_mapping = &array_as_mapping,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_as_buffer = &array_as_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc =
        "array(typecode [, initializer]) -> array\n"
        "\n"
        "A new array whose items all have the machine type that the typecode\n"
        "names, filled from the optional initializer: a list, a tuple, a string\n"
        "of raw item bytes, a unicode string (type 'u' only) or any iterable of\n"
        "suitable items. Arrays behave much like lists of such items.\n"
        "\n"
        "Methods:\n"
        "\n"
        DOC_APPEND "\n"
        DOC_BUFFER_INFO "\n"
        DOC_BYTESWAP "\n"
        DOC_COPY "\n"
        DOC_COUNT "\n"
        DOC_DEEPCOPY "\n"
        DOC_EXTEND "\n"
        DOC_FROMFILE "\n"
        DOC_FROMLIST "\n"
        DOC_FROMSTRING "\n"
        DOC_FROMUNICODE "\n"
        DOC_INDEX "\n"
        DOC_INSERT "\n"
        DOC_POP "\n"
        DOC_READ "\n"
        DOC_REDUCE "\n"
        DOC_REMOVE "\n"
        DOC_REVERSE "\n"
        DOC_TOFILE "\n"
        DOC_TOLIST "\n"
        DOC_TOSTRING "\n"
        DOC_TOUNICODE "\n"
        DOC_WRITE "\n"
        DOC_SIZEOF "\n"
        "\n"
        "Attributes:\n"
        "\n"
        "typecode -- the typecode character used to create the array\n"
        "itemsize -- the size, in bytes, of one array item\n",
    .tp_richcompare = array_compare,
    .tp_weaklistoffset = offsetof(OvArrayObject, weakreflist),
    .tp_iter = array_iter,
    .tp_methods = array_methods,
    .tp_getset = array_getsets,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = array_construct,
    .tp_free = OvObject_Free,
};

// ---- The iterator ----

OvObject *array_iter(OvObject *op)
{
    if (!is_array(op)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvArrayIterObject *it = OvObject_GC_New(OvArrayIterObject, &OvArrayIter_Type);
    if (it == nullptr)
        return nullptr;
    Ov_INCREF(op);
    // The iterator now owns the reference taken just above, which arrayiter_dealloc gives back.
    it->ao = as_array(op);
    it->index = 0;
    it->getitem = as_array(op)->descriptor->getitem;
    // Done last, once the fields are set, because the collector may visit the object as soon as it
    // is tracked.
    OvObject_GC_Track(it);
    return (OvObject *)it;
}

// No exhausted state: items appended after the end was once reached are still handed out.
OvObject *arrayiter_next(OvObject *op)
{
    OvArrayIterObject *it = (OvArrayIterObject *)op;
    // The length is read on each call, so an array that shrinks during iteration just ends it
    // early. Null without an error set is the signal for the end.
    if (it->index < Ov_SIZE(it->ao))
        return it->getitem(it->ao, it->index++);
    return nullptr;
}

void arrayiter_dealloc(OvObject *op)
{
    // Must come before the array is released, so that the collector cannot visit an iterator that
    // is being taken apart.
    OvObject_GC_UnTrack(op);
    Ov_XDECREF(((OvArrayIterObject *)op)->ao);
    OvObject_GC_Del(op);
}

// Reports the array to the collector, since an instance of a subclass may hold attributes that
// lead back to the iterator and form a cycle.
int arrayiter_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((OvArrayIterObject *)op)->ao);
    return 0;
}

// Returns itself from tp_iter, so an iterator can be used wherever an iterable is expected and
// continues from its current position.
OvTypeObject OvArrayIter_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "arrayiterator",
    .tp_basicsize = sizeof(OvArrayIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = arrayiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = arrayiter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = arrayiter_next,
};

const char module_doc[] =
    "This module defines an object type which can efficiently represent\n"
    "many values of one machine type packed side by side. The one-letter\n"
    "type code given when an array is made fixes the kind of every item:\n"
    "\n"
    "  code  item                  least bytes an item takes\n"
    "  c     8-bit character       1\n"
    "  b     signed integer        1\n"
    "  B     unsigned integer      1\n"
    "  u     UCS-2 code unit       2\n"
    "  h     signed integer        2\n"
    "  H     unsigned integer      2\n"
    "  i     signed integer        2\n"
    "  I     unsigned integer      2\n"
    "  l     signed integer        4\n"
    "  L     unsigned integer      4\n"
    "  f     single-precision real 4\n"
    "  d     double-precision real 8\n"
    "\n"
    "array(typecode [, initializer]) makes one; ArrayType names the same type.\n";

// Holds only the end marker, since the module's functionality is reached through the type.
OvMethodDef module_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void initarray(void)
{
    // The types are readied by the object model on their first attribute lookup.
    Arraytype.ob_type = &OvType_Type;
    // The metatypes are set before the module is created, so both types are complete when the
    // first array or iterator is made.
    OvArrayIter_Type.ob_type = &OvType_Type;
    OvObject *m = Ov_InitModule4_64("array", module_methods, module_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    // Each name added to the module takes over one reference, so the type is counted once per
    // name. The type is a static object and must not reach a count of zero.
    Ov_INCREF(&Arraytype);
    OvModule_AddObject(m, "ArrayType", (OvObject *)&Arraytype);
    Ov_INCREF(&Arraytype);
    OvModule_AddObject(m, "array", (OvObject *)&Arraytype);
}
