// The methods of bytearray: searching, splitting and stripping over the shared text
// algorithms; editing in place; edited copies; conversion; and the support methods. Every
// method that makes bytes makes a new exact bytearray; operands that stand for bytes are read
// through a plain view of any exporter.
#include <string.h>
#include "internal/bytearray.h"
#include "internal/stringlib/count.h"
#include "internal/stringlib/find.h"
#include "internal/stringlib/findargs.h"
#include "internal/stringlib/instance.h"
#include "internal/stringlib/pad.h"
#include "internal/stringlib/partition.h"
#include "internal/stringlib/replace.h"
#include "internal/stringlib/split.h"
#include "internal/stringlib/strip.h"

// Python-level methods of bytearray, listed in one table at the end that ties each name to a
// function here. Arguments are parsed and operands turned into byte views, then the work goes to
// the shared stringlib templates, set up by one traits struct, or to loops written out here. The
// methods share the array's storage pointer, its length and its export count. Since converting an
// argument can run Python code that resizes the array, the order of conversion, length reading and
// export checks matters throughout. Editing methods check first and move bytes last, so a refused
// call leaves the array as it was.
OV_SOURCE_FILE("Objects\\bytearray_methods");

namespace {

inline OvByteArrayObject *as_ba(OvObject *o) { return (OvByteArrayObject *)o; }
inline char *data_of(OvObject *o) { return OvByteArray_AsString(o); }

// The bytearray instance of the text algorithms: every piece, including the whole text, is
// a new array.
struct ByteArrayInstance {
    using Unit = char;

    // Message for a replace result whose length does not fit; it lives here so that the shared
    // template can name the right type.
    static constexpr const char *kReplaceTooLong = "replace bytes is too long";

    static const Unit *units(OvObject *text) { return data_of(text); }
    static Ov_ssize_t length(OvObject *text) { return Ov_SIZE(text); }
    static OvObject *piece(const Unit *s, Ov_ssize_t n) { return OvByteArray_FromStringAndSize(s, n); }
    static OvObject *empty() { return OvByteArray_FromStringAndSize(nullptr, 0); }
    // Always false because arrays are mutable: if an unchanged result were self again, a later
    // edit of the result would also change the original.
    static bool reuse_whole(OvObject *) { return false; }
    static bool is_space(Unit c) { return Ov_ISSPACE(c) != 0; }
    // Only these two bytes end a line here; vertical tab and form feed count as white space but
    // not as line breaks.
    static bool is_linebreak(Unit c) { return c == '\n' || c == '\r'; }
    // Makes an array of n bytes for the algorithm to fill through *units. On failure *units is
    // left unset, so the caller has to test the returned object first.
    static OvObject *alloc(Ov_ssize_t n, Unit **units)
    {
        OvObject *r = OvByteArray_FromStringAndSize(nullptr, n);
        if (r != nullptr)
            *units = data_of(r);
        return r;
    }
};

using BA = ByteArrayInstance;

// Holds an export of the array while its bytes are read by code that allocates collected
// objects (the result lists of the splits), so that whatever a collection runs meanwhile
// cannot move them.
class Pin {
public:
    // Raises the count without taking a reference, so the caller must keep self alive for as long
    // as the Pin exists.
    explicit Pin(OvObject *self) : self_(self) { as_ba(self_)->export_count++; }
    // Runs on every way out of the scope, error returns included, so the count is always given
    // back. Copying is deleted because a second destructor would lower the count twice.
    ~Pin() { as_ba(self_)->export_count--; }
    Pin(const Pin &) = delete;
    Pin &operator=(const Pin &) = delete;

private:
    OvObject *self_;
};

// ---- Searching ----

// The position found by find (direction > 0) or rfind, -1 when absent, -2 on error.
Ov_ssize_t find_internal(OvObject *self, OvObject *args, int direction)
{
    OvObject *subobj;
    Ov_ssize_t start, end;
    if (!stringlib::parse_find_args("find/rfind/index/rindex", args, &subobj, &start, &end))
        return -2;
    // The operand is converted before the array's pointer and length are read, because asking an
    // object for its buffer may run code that resizes self.
    OperandView sub;
    if (sub.take(subobj) < 0)
        return -2;
    const char *s = data_of(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    return direction > 0 ? stringlib::find_in_slice(s, n, sub.data(), sub.size(), start, end)
                         : stringlib::rfind_in_slice(s, n, sub.data(), sub.size(), start, end);
}

// Turns the internal codes into a Python result. -2 means an exception is already set; -1 becomes
// the integer -1 for find and rfind, but a ValueError for index and rindex. Keeping the two codes
// apart is what stops a plain miss from being taken for an error.
OvObject *find_result(Ov_ssize_t pos, bool raise_absent)
{
    if (pos == -2)
        return nullptr;
    if (pos == -1 && raise_absent) {
        OvErr_SetString(OvExc_ValueError, "subsection not found");
        return nullptr;
    }
    return OvInt_FromSsize_t(pos);
}

OvObject *ba_find(OvObject *self, OvObject *args) { return find_result(find_internal(self, args, +1), false); }
OvObject *ba_index(OvObject *self, OvObject *args) { return find_result(find_internal(self, args, +1), true); }
OvObject *ba_rfind(OvObject *self, OvObject *args) { return find_result(find_internal(self, args, -1), false); }
OvObject *ba_rindex(OvObject *self, OvObject *args) { return find_result(find_internal(self, args, -1), true); }

OvObject *ba_count(OvObject *self, OvObject *args)
{
    OvObject *subobj;
    Ov_ssize_t start, end;
    if (!stringlib::parse_find_args("count", args, &subobj, &start, &end))
        return nullptr;
    OperandView sub;
    if (sub.take(subobj) < 0)
        return nullptr;
    // Fits start and end to the current length, which is read only after the operand has been
    // converted.
    stringlib::adjust_indices(start, end, Ov_SIZE(self));
    // A slice that runs backwards holds nothing, not even the empty string: with start 3 and end 1
    // the difference is -2 and the count is 0. An empty slice, with a difference of 0, still goes
    // on to the counting code.
    if (end - start < 0)
        return OvInt_FromSsize_t(0);
    // The last argument is the cap on the count; the largest possible value means no cap.
    return OvInt_FromSsize_t(stringlib::substring_count(data_of(self) + start, end - start, sub.data(),
                                                        sub.size(), OV_SSIZE_T_MAX));
}

// 1 or 0 for one prefix or suffix; -1 with the exception set.
int tail_match(OvObject *self, OvObject *subobj, Ov_ssize_t start, Ov_ssize_t end, int direction)
{
    OperandView sub;
    if (sub.take(subobj) < 0)
        return -1;
    return stringlib::tail_match(data_of(self), Ov_SIZE(self), sub.data(), sub.size(), start, end,
                                 direction);
}

// Direction is -1 for a prefix and +1 for a suffix, and it also picks the method name used when
// parsing. The second argument may be one operand or a tuple of them.
OvObject *do_startswith(OvObject *self, OvObject *args, int direction)
{
    OvObject *subobj;
    Ov_ssize_t start, end;
    if (!stringlib::parse_find_args(direction < 0 ? "startswith" : "endswith", args, &subobj, &start,
                                    &end))
        return nullptr;
    if (!OvTuple_Check(subobj)) {
        int r = tail_match(self, subobj, start, end, direction);
        return r < 0 ? nullptr : OvBool_FromLong(r);
    }
    // Stops at the first nonzero answer, be it a match (1) or an error (-1). So items after a
    // match are never looked at, even if they are of an unusable type, and an empty tuple gives
    // False.
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(subobj); i++) {
        int r = tail_match(self, OvTuple_GET_ITEM(subobj, i), start, end, direction);
        if (r != 0)
            return r < 0 ? nullptr : OvBool_FromLong(1);
    }
    return OvBool_FromLong(0);
}

OvObject *ba_startswith(OvObject *self, OvObject *args) { return do_startswith(self, args, -1); }
OvObject *ba_endswith(OvObject *self, OvObject *args) { return do_startswith(self, args, +1); }

// ---- Splitting ----

OvObject *do_split(OvObject *self, OvObject *args, bool right)
{
    // Leaving out the separator is the same as passing None and selects splitting on runs of white
    // space. The default maxsplit of -1 sets no limit.
    OvObject *sepobj = Ov_None;
    Ov_ssize_t maxsplit = -1;
    if (!OvArg_ParseTuple(args, right ? "|On:rsplit" : "|On:split", &sepobj, &maxsplit))
        return nullptr;
    // The pin is taken before the pointer is read and before the separator is converted, so s and
    // n stay true through both the conversion and the building of the list.
    Pin pin(self);
    const char *s = data_of(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    if (sepobj == Ov_None)
        return right ? stringlib::rsplit_whitespace<BA>(self, s, n, maxsplit)
                     : stringlib::split_whitespace<BA>(self, s, n, maxsplit);
    OperandView sep;
    if (sep.take(sepobj) < 0)
        return nullptr;
    return right ? stringlib::rsplit<BA>(self, s, n, sep.data(), sep.size(), maxsplit)
                 : stringlib::split<BA>(self, s, n, sep.data(), sep.size(), maxsplit);
}

OvObject *ba_split(OvObject *self, OvObject *args) { return do_split(self, args, false); }
OvObject *ba_rsplit(OvObject *self, OvObject *args) { return do_split(self, args, true); }

// The separator is copied into a new array first, which is the middle member of a match.
OvObject *do_partition(OvObject *self, OvObject *sepobj, bool right)
{
    // This step may run code of the separator's type, so it comes before the pin and before self
    // is measured. The copy also ensures that the middle member is a bytearray even when the
    // caller passed a string, and that it is not the caller's own object.
    OvObject *sep = _OvByteArray_FromBuffer(sepobj);
    if (sep == nullptr)
        return nullptr;
    Pin pin(self);
    const char *s = data_of(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    OvObject *r = right ? stringlib::rpartition<BA>(self, s, n, sep, data_of(sep), Ov_SIZE(sep))
                        : stringlib::partition<BA>(self, s, n, sep, data_of(sep), Ov_SIZE(sep));
    // Drops this function's own reference to the copy, whether or not the partition succeeded.
    Ov_DECREF(sep);
    return r;
}

OvObject *ba_partition(OvObject *self, OvObject *sep) { return do_partition(self, sep, false); }
OvObject *ba_rpartition(OvObject *self, OvObject *sep) { return do_partition(self, sep, true); }

OvObject *ba_splitlines(OvObject *self, OvObject *args)
{
    int keepends = 0;
    if (!OvArg_ParseTuple(args, "|i:splitlines", &keepends))
        return nullptr;
    Pin pin(self);
    return stringlib::splitlines<BA>(self, data_of(self), Ov_SIZE(self), keepends);
}

// ---- Stripping ----

OvObject *do_strip(OvObject *self, OvObject *args, int type)
{
    // Indexed by the strip type, so the order here has to agree with the values of LEFTSTRIP,
    // RIGHTSTRIP and BOTHSTRIP.
    static const char *const formats[] = {"|O:lstrip", "|O:rstrip", "|O:strip"};
    static const char whitespace[] = "\t\n\r\f\v ";
    OvObject *chars = Ov_None;
    if (!OvArg_ParseTuple(args, formats[type], &chars))
        return nullptr;
    const char *s = data_of(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    // The size less one leaves out the literal's closing NUL. With it, the set would have seven
    // members and zero bytes would be stripped from the ends as if they were white space.
    if (chars == Ov_None)
        return stringlib::strip_set<BA>(self, s, n, type, whitespace, sizeof whitespace - 1);
    OperandView set;
    if (set.take(chars) < 0)
        return nullptr;
    return stringlib::strip_set<BA>(self, s, n, type, set.data(), set.size());
}

OvObject *ba_strip(OvObject *self, OvObject *args) { return do_strip(self, args, stringlib::BOTHSTRIP); }
OvObject *ba_lstrip(OvObject *self, OvObject *args) { return do_strip(self, args, stringlib::LEFTSTRIP); }
OvObject *ba_rstrip(OvObject *self, OvObject *args) { return do_strip(self, args, stringlib::RIGHTSTRIP); }

// ---- Editing in place ----

OvObject *too_many()
{
    OvErr_SetString(OvExc_OverflowError, "cannot add more objects to bytearray");
    return nullptr;
}

OvObject *ba_append(OvObject *self, OvObject *arg)
{
    int value;
    if (!_OvByteArray_ByteValue(arg, &value))
        return nullptr;
    // Read after the argument is converted, since the conversion may run code that changes the
    // length. The old length n is also the index of the new last byte.
    const Ov_ssize_t n = Ov_SIZE(self);
    // Tested first because n + 1 would overflow.
    if (n == OV_SSIZE_T_MAX)
        return too_many();
    if (OvByteArray_Resize(self, n + 1) < 0)
        return nullptr;
    as_ba(self)->storage[n] = (char)value;
    Ov_RETURN_NONE;
}

OvObject *ba_insert(OvObject *self, OvObject *args)
{
    Ov_ssize_t where;
    OvObject *arg;
    if (!OvArg_ParseTuple(args, "nO:insert", &where, &arg))
        return nullptr;
    if (Ov_SIZE(self) == OV_SSIZE_T_MAX)
        return too_many();
    int value;
    if (!_OvByteArray_ByteValue(arg, &value))
        return nullptr;
    // The length is read after the conversion, which may run code that changes it.
    const Ov_ssize_t n = Ov_SIZE(self);
    if (n == OV_SSIZE_T_MAX)
        return too_many();
    if (OvByteArray_Resize(self, n + 1) < 0)
        return nullptr;
    // The position is resolved against the old length and clamped rather than refused. With n = 5,
    // -2 becomes 3, -9 becomes -4 and then 0, and 12 becomes 5, which appends.
    if (where < 0) {
        where += n;
        if (where < 0)
            where = 0;
    }
    if (where > n)
        where = n;
    // Fetched only after the resize, which may have moved the block.
    char *s = as_ba(self)->storage;
    // Opens a gap of one byte. The ranges overlap, hence memmove; with n = 5 and where = 3, bytes
    // 3 and 4 go to 4 and 5. At the end of the array it moves nothing.
    memmove(s + where + 1, s + where, (size_t)(n - where));
    s[where] = (char)value;
    Ov_RETURN_NONE;
}

// Collects the byte values of an iterator into a temporary array grown by half each time,
// then appends it in one range assignment; on any failure the array is left unchanged.
OvObject *ba_extend(OvObject *self, OvObject *arg)
{
    // An object that exports a buffer is added whole as raw bytes. This is tested before
    // iteration, because iterating a string, for one, would give strings and not integers.
    OvTypeObject *tp = Ov_TYPE(arg);
    if (tp->tp_as_buffer != nullptr && OvType_HasFeature(tp, Ov_TPFLAGS_HAVE_NEWBUFFER) &&
        tp->tp_as_buffer->bf_getbuffer != nullptr) {
        // An empty range at the end of the array makes the assignment an append.
        if (_OvByteArray_AssignRange(self, Ov_SIZE(self), Ov_SIZE(self), arg) < 0)
            return nullptr;
        Ov_RETURN_NONE;
    }
    OvObject *it = OvObject_GetIter(arg);
    if (it == nullptr)
        return nullptr;
    // The hint only sets the first size of the temporary array; 32 is used when the object offers
    // none. A wrong hint does no harm, as the array grows on demand and is cut to the real count
    // afterwards. -1 means that asking for the hint raised an exception.
    Ov_ssize_t size = _OvObject_LengthHint(arg, 32);
    if (size == -1) {
        Ov_DECREF(it);
        return nullptr;
    }
    OvObject *tmp = OvByteArray_FromStringAndSize(nullptr, size);
    if (tmp == nullptr) {
        Ov_DECREF(it);
        return nullptr;
    }
    OvIterNextFunc next = Ov_TYPE(it)->tp_iternext;
    Ov_ssize_t count = 0;
    bool failed = false;
    for (;;) {
        OvObject *item = next(it);
        if (item == nullptr) {
            // An iterator may end by returning null with or without StopIteration set. Both are a
            // normal end, and the exception has to be cleared so that it does not leak into a
            // successful return; any other exception makes the call fail.
            if (OvErr_Occurred()) {
                if (OvErr_ExceptionMatches(OvExc_StopIteration))
                    OvErr_Clear();
                else
                    failed = true;
            }
            break;
        }
        int value;
        int ok = _OvByteArray_ByteValue(item, &value);
        // The value has been taken out already, so the item can be released before the result of
        // the conversion is tested, which covers both paths.
        Ov_DECREF(item);
        if (!ok) {
            failed = true;
            break;
        }
        if (count >= Ov_SIZE(tmp)) {
            if (count == OV_SSIZE_T_MAX) {
                OvErr_NoMemory();
                failed = true;
                break;
            }
            Ov_ssize_t grown;
            // Grows from 32 to 32 + 16 + 1 = 49. The extra 1 makes sure that a size of 0 or 1
            // grows too. If the sum overflows, the largest size is asked for instead.
            if (__builtin_add_overflow(count, count / 2 + 1, &grown))
                grown = OV_SSIZE_T_MAX;
            if (OvByteArray_Resize(tmp, grown) < 0) {
                failed = true;
                break;
            }
        }
        as_ba(tmp)->storage[count++] = (char)value;
    }
    Ov_DECREF(it);
    // Cuts off the unused tail before appending, or its bytes would be added as well. The end of
    // self is read only now, since the iterator may have changed the array while it ran.
    if (failed || OvByteArray_Resize(tmp, count) < 0 ||
        _OvByteArray_AssignRange(self, Ov_SIZE(self), Ov_SIZE(self), tmp) < 0) {
        Ov_DECREF(tmp);
        return nullptr;
    }
    Ov_DECREF(tmp);
    Ov_RETURN_NONE;
}

// Removes the byte at i after the checks, moving the rest (and the NUL) down by one.
OvObject *remove_at(OvObject *self, Ov_ssize_t i)
{
    const Ov_ssize_t n = Ov_SIZE(self);
    char *s = as_ba(self)->storage;
    memmove(s + i, s + i + 1, (size_t)(n - i));
    if (_OvByteArray_ShrinkAfterMove(self, n - 1) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *ba_pop(OvObject *self, OvObject *args)
{
    Ov_ssize_t where = -1;
    if (!OvArg_ParseTuple(args, "|n:pop", &where))
        return nullptr;
    const Ov_ssize_t n = Ov_SIZE(self);
    if (n == 0) {
        OvErr_SetString(OvExc_IndexError, "pop from empty bytearray");
        return nullptr;
    }
    // Negative positions count from the end, so the default -1 picks the last byte. Unlike insert,
    // a position still outside the array is an error and is not clamped.
    if (where < 0)
        where += n;
    if (where < 0 || where >= n) {
        OvErr_SetString(OvExc_IndexError, "pop index out of range");
        return nullptr;
    }
    // Done before anything moves, so that a pop refused because of a held export leaves the bytes
    // in place.
    if (!_OvByteArray_CheckExports(self))
        return nullptr;
    // Saved before remove_at overwrites it, and read as unsigned so that byte 0xFF gives 255 and
    // not -1.
    unsigned char c = (unsigned char)as_ba(self)->storage[where];
    OvObject *r = remove_at(self, where);
    if (r == nullptr)
        return nullptr;
    // remove_at returns None on success; that reference is dropped and the byte is returned in its
    // place.
    Ov_DECREF(r);
    return OvInt_FromLong(c);
}

OvObject *ba_remove(OvObject *self, OvObject *arg)
{
    int value;
    if (!_OvByteArray_ByteValue(arg, &value))
        return nullptr;
    const char *s = data_of(self);
    const char *hit = (const char *)memchr(s, value, (size_t)Ov_SIZE(self));
    if (hit == nullptr) {
        OvErr_SetString(OvExc_ValueError, "value not found in bytearray");
        return nullptr;
    }
    // Comes after the search, so a missing value raises ValueError even while an export is held.
    if (!_OvByteArray_CheckExports(self))
        return nullptr;
    return remove_at(self, hit - s);
}

OvObject *ba_reverse(OvObject *self, OvObject *)
{
    const Ov_ssize_t n = Ov_SIZE(self);
    char *s = data_of(self);
    // Swaps from both ends towards the middle: with five bytes, 0 with 4 and 1 with 3, while byte
    // 2 stays. An empty array starts with j = -1 and skips the loop. The length does not change
    // and the block does not move, so no export check is made and holders of a view see the new
    // order.
    for (Ov_ssize_t i = 0, j = n - 1; i < j; i++, j--) {
        char c = s[i];
        s[i] = s[j];
        s[j] = c;
    }
    Ov_RETURN_NONE;
}

// ---- Edited copies ----

OvObject *ba_replace(OvObject *self, OvObject *args)
{
    OvObject *oldobj, *newobj;
    Ov_ssize_t count = -1;
    if (!OvArg_ParseTuple(args, "OO|n:replace", &oldobj, &newobj, &count))
        return nullptr;
    // Both operands are converted before self's pointer and length are read in the call below.
    OperandView from, to;
    if (from.take(oldobj) < 0 || to.take(newobj) < 0)
        return nullptr;
    return stringlib::replace<BA>(self, data_of(self), Ov_SIZE(self), from.data(), from.size(), to.data(),
                                  to.size(), count);
}

OvObject *ba_translate(OvObject *self, OvObject *args)
{
    OvObject *tableobj, *delobj = nullptr;
    if (!OvArg_UnpackTuple(args, "translate", 1, 2, &tableobj, &delobj))
        return nullptr;
    OperandView table, del;
    const unsigned char *map = nullptr;
    if (tableobj != Ov_None) {
        if (table.take(tableobj) < 0)
            return nullptr;
        // The table is indexed by byte value without a range check, so it needs an entry for each
        // of the 256 values.
        if (table.size() != 256) {
            OvErr_SetString(OvExc_ValueError, "translation table must be 256 characters long");
            return nullptr;
        }
        map = (const unsigned char *)table.data();
    }
    if (delobj != nullptr && del.take(delobj) < 0)
        return nullptr;
    const Ov_ssize_t dellen = delobj != nullptr ? del.size() : 0;

    // Measured after both operands are converted. The result starts at this full length because
    // translation can only keep or drop bytes.
    const Ov_ssize_t n = Ov_SIZE(self);
    OvObject *result = OvByteArray_FromStringAndSize(nullptr, n);
    if (result == nullptr)
        return nullptr;
    const unsigned char *s = (const unsigned char *)data_of(self);
    unsigned char *out = (unsigned char *)data_of(result);
    // With nothing to delete, each byte maps to exactly one byte, so the result already has its
    // final length.
    if (map != nullptr && dellen == 0) {
        for (Ov_ssize_t i = 0; i < n; i++)
            out[i] = map[s[i]];
        return result;
    }
    // One table for both jobs: the new value for each input byte, or -1 for delete. The entries
    // are int because all 256 byte values are valid outputs and -1 must differ from them. Without
    // a table each byte maps to itself.
    int values[256];
    for (int i = 0; i < 256; i++)
        values[i] = map != nullptr ? map[i] : i;
    // Marks by the original byte, not the translated one. If the table maps a to b and a is to be
    // deleted, each a disappears, while a b in the input is still translated. Repeated bytes in
    // the delete set change nothing.
    for (Ov_ssize_t i = 0; i < dellen; i++)
        values[(unsigned char)del.data()[i]] = -1;
    Ov_ssize_t written = 0;
    for (Ov_ssize_t i = 0; i < n; i++)
        if (values[s[i]] != -1)
            out[written++] = (unsigned char)values[s[i]];
    // Cuts the result to the bytes kept: deleting l from hello writes 3 of the 5 bytes, heo.
    if (n > 0 && OvByteArray_Resize(result, written) < 0) {
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

// The last argument picks the side for the shared code: 0 puts the text on the left, 1 on the
// right and 2 in the middle.
OvObject *ba_ljust(OvObject *self, OvObject *args)
{
    return stringlib::justify_method<BA>(self, args, "n|c:ljust", 0);
}
OvObject *ba_rjust(OvObject *self, OvObject *args)
{
    return stringlib::justify_method<BA>(self, args, "n|c:rjust", 1);
}
OvObject *ba_center(OvObject *self, OvObject *args)
{
    return stringlib::justify_method<BA>(self, args, "n|c:center", 2);
}
OvObject *ba_zfill(OvObject *self, OvObject *args) { return stringlib::zfill_method<BA>(self, args); }

OvObject *ba_expandtabs(OvObject *self, OvObject *args)
{
    int tabsize = 8;
    if (!OvArg_ParseTuple(args, "|i:expandtabs", &tabsize))
        return nullptr;
    const char *s = data_of(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    // A first pass measures the expanded text and a second one fills an array of exactly that
    // size. Both must be given the same text and tab size; a negative length reports overflow.
    Ov_ssize_t size = stringlib::expandtabs_length(s, n, tabsize);
    if (size < 0) {
        OvErr_SetString(OvExc_OverflowError, "result too long");
        return nullptr;
    }
    OvObject *r = OvByteArray_FromStringAndSize(nullptr, size);
    if (r != nullptr)
        stringlib::expandtabs_write(s, n, tabsize, data_of(r), size);
    return r;
}

// The character classes and case conversions of the byte tables.
template <OvObject *(*Predicate)(const char *, Ov_ssize_t)>
OvObject *ba_test(OvObject *self, OvObject *)
{
    // The predicate builds the Python result itself, so it is returned as it is.
    return Predicate(data_of(self), Ov_SIZE(self));
}

// One body for all the case methods. The result has the same length as self, since the conversions
// work byte for byte, and self is only read.
template <void (*Convert)(char *, const char *, Ov_ssize_t)>
OvObject *ba_convert(OvObject *self, OvObject *)
{
    const Ov_ssize_t n = Ov_SIZE(self);
    OvObject *r = OvByteArray_FromStringAndSize(nullptr, n);
    if (r != nullptr)
        Convert(data_of(r), data_of(self), n);
    return r;
}

// ---- Conversion ----

OvObject *ba_decode(OvObject *self, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"encoding", "errors", nullptr};
    const char *encoding = nullptr, *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|ss:decode", (char **)kwlist, &encoding, &errors))
        return nullptr;
    // Only the encoding gets a default here; errors may go on to the codec as null.
    if (encoding == nullptr)
        encoding = OvUnicodeUCS2_GetDefaultEncoding();
    return _OvCodec_DecodeText(self, encoding, errors);
}

// Value of one digit, or -1 for any other byte. F is lowered to f, and f - 'a' + 10 gives 15, so
// both cases are accepted.
inline int hex_digit(unsigned char c)
{
    if (!Ov_ISXDIGIT(c))
        return -1;
    return Ov_ISDIGIT(c) ? c - '0' : Ov_TOLOWER(c) - 'a' + 10;
}

// Pairs of hexadecimal digits, spaces between the pairs; always a plain bytearray.
OvObject *ba_fromhex(OvObject *, OvObject *args)
{
    const char *hex;
    Ov_ssize_t len;
    if (!_OvArg_ParseTuple_SizeT(args, "s#:fromhex", &hex, &len))
        return nullptr;
    // Half the text length is the most bytes it can hold. Spaces make the real number smaller, so
    // the array is trimmed at the end: 01 02 03 has 8 characters, gets room for 4 bytes and stores
    // 3.
    OvObject *r = OvByteArray_FromStringAndSize(nullptr, len / 2);
    if (r == nullptr)
        return nullptr;
    char *out = data_of(r);
    Ov_ssize_t stored = 0;
    for (Ov_ssize_t i = 0;;) {
        // Skips space characters only; a tab or newline is taken for a digit and refused.
        while (i < len && hex[i] == ' ')
            i++;
        if (i >= len)
            break;
        int top = hex_digit((unsigned char)hex[i]);
        // A digit at the very end has no partner and is treated as a bad pair. A space inside a
        // pair fails in the same way. The error names the start of the pair: for abc that is
        // position 2, where c stands alone.
        int bottom = i + 1 < len ? hex_digit((unsigned char)hex[i + 1]) : -1;
        if (top < 0 || bottom < 0) {
            OvErr_Format(OvExc_ValueError,
                         "non-hexadecimal number found in fromhex() arg at position %zd", i);
            Ov_DECREF(r);
            return nullptr;
        }
        out[stored++] = (char)(top * 16 + bottom);
        i += 2;
    }
    if (OvByteArray_Resize(r, stored) < 0) {
        Ov_DECREF(r);
        return nullptr;
    }
    return r;
}

OvObject *ba_join(OvObject *self, OvObject *iterable)
{
    // Gives a list or tuple whose items can be read directly, so the two passes below see the same
    // items even if the argument was a one-time iterator.
    OvObject *seq = OvSequence_Fast(iterable, "can only join an iterable");
    if (seq == nullptr)
        return nullptr;
    const Ov_ssize_t items = OvSequence_Fast_GET_SIZE(seq);
    OvObject **item = OvSequence_Fast_ITEMS(seq);
    const Ov_ssize_t n = Ov_SIZE(self);
    Ov_ssize_t total = 0;
    // First pass: checks the types and adds up the exact length before anything is allocated. The
    // separator is counted for every item but the first. Items of 2, 3 and 1 bytes with a one-byte
    // separator give 2 + 4 + 2 = 8; no items give 0.
    for (Ov_ssize_t i = 0; i < items; i++) {
        OvObject *o = item[i];
        // Narrower than the other methods: only bytearrays and strings are accepted, not every
        // object that exports a buffer.
        if (!OvByteArray_Check(o) && !OvString_Check(o)) {
            OvErr_Format(OvExc_TypeError, "can only join an iterable of bytes (item %ld has type '%.100s')",
                         (Ov_long)i, Ov_TYPE(o)->tp_name);
            Ov_DECREF(seq);
            return nullptr;
        }
        if (__builtin_add_overflow(total, Ov_SIZE(o) + (i > 0 ? n : 0), &total) || total < 0) {
            Ov_DECREF(seq);
            return OvErr_NoMemory();
        }
    }
    OvObject *r = OvByteArray_FromStringAndSize(nullptr, total);
    if (r != nullptr) {
        char *out = data_of(r);
        // Second pass: copies in the same order, with the separator before each item except the
        // first, and so fills exactly total bytes.
        for (Ov_ssize_t i = 0; i < items; i++) {
            OvObject *o = item[i];
            if (i > 0) {
                memcpy(out, data_of(self), (size_t)n);
                out += n;
            }
            const char *bytes = OvString_Check(o) ? OvString_AS_STRING(o) : data_of(o);
            memcpy(out, bytes, (size_t)Ov_SIZE(o));
            out += Ov_SIZE(o);
        }
    }
    Ov_DECREF(seq);
    return r;
}

// ---- Support methods ----

OvObject *ba_alloc(OvObject *self, OvObject *) { return OvInt_FromSsize_t(as_ba(self)->alloc_size); }

// The object's fixed part plus the allocated block, which can be larger than the length in use.
OvObject *ba_sizeof(OvObject *self, OvObject *)
{
    return OvInt_FromSsize_t(Ov_TYPE(self)->tp_basicsize + as_ba(self)->alloc_size);
}

// (type, (the bytes as Latin-1 text, "latin-1"), instance dict or None).
OvObject *ba_reduce(OvObject *self, OvObject *)
{
    // Latin-1 maps each byte to the code point of the same number, so all 256 values survive the
    // trip through text and back. An array with no storage block gives an empty text.
    OvObject *text = as_ba(self)->storage != nullptr
                         ? OvUnicodeUCS2_DecodeLatin1(data_of(self), Ov_SIZE(self), nullptr)
                         : OvUnicodeUCS2_FromUnicode(nullptr, 0);
    if (text == nullptr)
        return nullptr;
    OvObject *dict = OvObject_GetAttrString(self, "__dict__");
    // An instance without a __dict__ is normal, so the error is cleared and None stands in for the
    // state.
    if (dict == nullptr) {
        OvErr_Clear();
        Ov_INCREF(Ov_None);
        dict = Ov_None;
    }
    // The N codes hand over the references to text and dict, so neither is released here; O takes
    // a new reference to the type, which keeps a subclass intact.
    return Ov_BuildValue("(O(Ns)N)", Ov_TYPE(self), text, "latin-1", dict);
}

}  // namespace

// The casts hide the real signatures from the compiler, so the flags of each entry have to match
// its function: METH_O passes the bare argument, METH_VARARGS a tuple, and METH_NOARGS leaves the
// second parameter unused. Only decode takes keywords, and only fromhex is a class method. The
// entry of nulls marks the end and must stay last.
OvMethodDef _OvByteArray_Methods[] = {
    {"__alloc__", (OvCFunction)ba_alloc, METH_NOARGS, "B.__alloc__() -> int\n\nThe bytes allocated."},
    {"__reduce__", (OvCFunction)ba_reduce, METH_NOARGS, "Return state information for pickling."},
    {"__sizeof__", (OvCFunction)ba_sizeof, METH_NOARGS, "B.__sizeof__() -> size of B in memory, in bytes"},
    {"append", (OvCFunction)ba_append, METH_O, "B.append(int) -> None\n\nAppend a byte at the end."},
    {"capitalize", (OvCFunction)ba_convert<_OvBytes_Capitalize>, METH_NOARGS,
     "B.capitalize() -> copy of B with its first byte capitalised"},
    {"center", (OvCFunction)ba_center, METH_VARARGS,
     "B.center(width[, fillchar]) -> copy of B centred in width"},
    {"decode", (OvCFunction)ba_decode, METH_VARARGS | METH_KEYWORDS,
     "B.decode([encoding[, errors]]) -> unicode decoded by the codec of encoding"},
    {"expandtabs", (OvCFunction)ba_expandtabs, METH_VARARGS,
     "B.expandtabs([tabsize]) -> copy of B with tabs expanded to spaces"},
    {"extend", (OvCFunction)ba_extend, METH_O,
     "B.extend(iterable_of_ints) -> None\n\nAppend the bytes of a buffer or iterable."},
    {"fromhex", (OvCFunction)ba_fromhex, METH_VARARGS | METH_CLASS,
     "bytearray.fromhex(string) -> bytearray\n\nThe bytes of pairs of hexadecimal digits."},
    {"insert", (OvCFunction)ba_insert, METH_VARARGS,
     "B.insert(index, int) -> None\n\nInsert a byte before index."},
    {"isalnum", (OvCFunction)ba_test<_OvBytes_IsAlnum>, METH_NOARGS,
     "B.isalnum() -> bool: all bytes letters or digits, and at least one"},
    {"isalpha", (OvCFunction)ba_test<_OvBytes_IsAlpha>, METH_NOARGS,
     "B.isalpha() -> bool: all bytes letters, and at least one"},
    {"isdigit", (OvCFunction)ba_test<_OvBytes_IsDigit>, METH_NOARGS,
     "B.isdigit() -> bool: all bytes digits, and at least one"},
    {"islower", (OvCFunction)ba_test<_OvBytes_IsLower>, METH_NOARGS,
     "B.islower() -> bool: lower-case letters and no upper-case ones"},
    {"isspace", (OvCFunction)ba_test<_OvBytes_IsSpace>, METH_NOARGS,
     "B.isspace() -> bool: all bytes white space, and at least one"},
    {"istitle", (OvCFunction)ba_test<_OvBytes_IsTitle>, METH_NOARGS,
     "B.istitle() -> bool: words begin upper-case and go on lower-case"},
    {"isupper", (OvCFunction)ba_test<_OvBytes_IsUpper>, METH_NOARGS,
     "B.isupper() -> bool: upper-case letters and no lower-case ones"},
    {"join", (OvCFunction)ba_join, METH_O,
     "B.join(iterable_of_bytes) -> bytearray of the items with B between them"},
    {"ljust", (OvCFunction)ba_ljust, METH_VARARGS,
     "B.ljust(width[, fillchar]) -> copy of B left-justified in width"},
    {"lower", (OvCFunction)ba_convert<_OvBytes_Lower>, METH_NOARGS, "B.lower() -> lower-case copy of B"},
    {"pop", (OvCFunction)ba_pop, METH_VARARGS,
     "B.pop([index]) -> int\n\nRemove and return the byte at index (the last by default)."},
    {"remove", (OvCFunction)ba_remove, METH_O,
     "B.remove(int) -> None\n\nRemove the first occurrence of a byte value."},
    {"replace", (OvCFunction)ba_replace, METH_VARARGS,
     "B.replace(old, new[, count]) -> copy of B with old replaced by new"},
    {"reverse", (OvCFunction)ba_reverse, METH_NOARGS, "B.reverse() -> None\n\nReverse the bytes in place."},
    {"rjust", (OvCFunction)ba_rjust, METH_VARARGS,
     "B.rjust(width[, fillchar]) -> copy of B right-justified in width"},
    {"swapcase", (OvCFunction)ba_convert<_OvBytes_SwapCase>, METH_NOARGS,
     "B.swapcase() -> copy of B with the case of its letters swapped"},
    {"title", (OvCFunction)ba_convert<_OvBytes_Title>, METH_NOARGS, "B.title() -> titlecased copy of B"},
    {"translate", (OvCFunction)ba_translate, METH_VARARGS,
     "B.translate(table[, deletechars]) -> copy of B mapped through a 256-byte table"},
    {"upper", (OvCFunction)ba_convert<_OvBytes_Upper>, METH_NOARGS, "B.upper() -> upper-case copy of B"},
    {"zfill", (OvCFunction)ba_zfill, METH_VARARGS,
     "B.zfill(width) -> copy of B padded on the left with zeros"},
    {"count", (OvCFunction)ba_count, METH_VARARGS,
     "B.count(sub[, start[, end]]) -> int: non-overlapping occurrences of sub"},
    {"endswith", (OvCFunction)ba_endswith, METH_VARARGS,
     "B.endswith(suffix[, start[, end]]) -> bool"},
    {"find", (OvCFunction)ba_find, METH_VARARGS,
     "B.find(sub[, start[, end]]) -> int: lowest index of sub, or -1"},
    {"index", (OvCFunction)ba_index, METH_VARARGS,
     "B.index(sub[, start[, end]]) -> int: like find, but raises ValueError when absent"},
    {"lstrip", (OvCFunction)ba_lstrip, METH_VARARGS,
     "B.lstrip([bytes]) -> copy of B without the leading bytes of the set"},
    {"partition", (OvCFunction)ba_partition, METH_O,
     "B.partition(sep) -> (head, sep, tail) around the first sep"},
    {"rfind", (OvCFunction)ba_rfind, METH_VARARGS,
     "B.rfind(sub[, start[, end]]) -> int: highest index of sub, or -1"},
    {"rindex", (OvCFunction)ba_rindex, METH_VARARGS,
     "B.rindex(sub[, start[, end]]) -> int: like rfind, but raises ValueError when absent"},
    {"rpartition", (OvCFunction)ba_rpartition, METH_O,
     "B.rpartition(sep) -> (head, sep, tail) around the last sep"},
    {"rsplit", (OvCFunction)ba_rsplit, METH_VARARGS,
     "B.rsplit([sep[, maxsplit]]) -> list of bytearrays, split from the right"},
    {"rstrip", (OvCFunction)ba_rstrip, METH_VARARGS,
     "B.rstrip([bytes]) -> copy of B without the trailing bytes of the set"},
    {"split", (OvCFunction)ba_split, METH_VARARGS,
     "B.split([sep[, maxsplit]]) -> list of bytearrays"},
    {"splitlines", (OvCFunction)ba_splitlines, METH_VARARGS,
     "B.splitlines([keepends]) -> list of the lines of B"},
    {"startswith", (OvCFunction)ba_startswith, METH_VARARGS,
     "B.startswith(prefix[, start[, end]]) -> bool"},
    {"strip", (OvCFunction)ba_strip, METH_VARARGS,
     "B.strip([bytes]) -> copy of B without the leading and trailing bytes of the set"},
    {nullptr, nullptr, 0, nullptr},
};
