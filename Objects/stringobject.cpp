// The byte string `str`: creation, the shared empty and one-byte strings, resizing,
// concatenation, interning, the hash, the type's slots and the message formatter.
#include "internal/core.h"
#include "internal/dict.h"
#include "internal/sequence.h"
#include "internal/strhash.h"
#include "internal/stringformat.h"
#include "internal/stringlib/count.h"
#include "internal/stringlib/find.h"
#include "internal/stringlib/findargs.h"
#include "internal/stringlib/instance.h"
#include "internal/stringlib/pad.h"
#include "internal/stringlib/partition.h"
#include "internal/stringlib/replace.h"
#include "internal/stringlib/split.h"
#include "internal/stringlib/strip.h"
#include "internal/stackcall.h"
#include "platform/ovplatform.h"

#include <ctype.h>
#include <inttypes.h>

// Implements the byte string object from allocation to its method table. Short exact strings take
// their blocks from per-length chains that string_dealloc refills and str_alloc empties, and
// strings of length 0 and 1 mostly come from shared, interned objects. Code that builds a result
// takes a fresh buffer, fills it before anyone else can see it and often trims it with
// _OvString_Resize, so a string never changes once it is shared. Text arguments are sorted by type
// first: a unicode argument usually moves the whole call to the unicode counterpart. At shut-down
// the shared strings, the chains and the interned table are released by separate calls.
OV_SOURCE_FILE("Objects\\stringobject");

namespace {

// Fixed part of every string plus the terminating NUL: the type's basic size.
constexpr Ov_ssize_t kStrBasicSize = (Ov_ssize_t)offsetof(OvStringObject, ob_bytes) + 1;
// The offsets leave four bytes each for the hash and the interned state, with the text starting at
// byte 32. The block arithmetic below rests on these numbers, so a change of layout must stop the
// build here.
static_assert(offsetof(OvStringObject, ob_hash) == 24, "str layout");
static_assert(offsetof(OvStringObject, ob_interned) == 28, "str layout");
static_assert(offsetof(OvStringObject, ob_bytes) == 32, "str layout");
// 32 bytes before the text plus 1 for the terminating NUL, so a string of n bytes needs 33 + n
// bytes.
static_assert(kStrBasicSize == 33, "str layout");

// The greatest length a str may have.
constexpr Ov_ssize_t kStrMaxSize = OV_SSIZE_T_MAX - kStrBasicSize;

// Shared strings, each holding a reference of its own until shut-down.
OvStringObject *_Ov_empty_string = nullptr;
// Indexed by the byte's unsigned value; a null slot means that string has not been made yet.
OvStringObject *_Ov_one_byte_strings[256];

// The interned table: each entry maps a string to itself. The table's two references to a
// mortal entry are not counted in the entry's reference count.
OvObject *_Ov_interned_strings = nullptr;

// A plain cast without a type check: the caller must know that o is a str or an instance of a
// subclass.
inline OvStringObject *as_str(OvObject *o) { return (OvStringObject *)o; }
// The bytes as unsigned, so that a value of 0x80 or more can index a 256-entry table and sorts
// above ASCII instead of turning negative.
inline const unsigned char *ubytes(OvObject *o) { return (const unsigned char *)as_str(o)->ob_bytes; }

// Dead short exact strs kept for reuse, one chain per length (through ob_type): a block that
// held n bytes holds them again. A chain per length, so that the lengths a program makes
// and drops over and over find their own.
constexpr Ov_ssize_t kStrFreeMaxLen = 24;
// The greatest number of dead blocks one chain keeps. With 25 chains, for lengths 0 to 24, at most
// 51200 blocks are held back from the allocator.
constexpr int kStrFreeDepth = 2048;
// Heads of the chains, indexed by length. A block on chain n must have room for at least n bytes;
// it may have more, never less.
OvStringObject *str_free[kStrFreeMaxLen + 1];
// The number of blocks on each chain. Whoever pushes or pops a block by hand must change this in
// the same step, because string_dealloc relies on it for the depth limit.
int str_free_count[kStrFreeMaxLen + 1];

// The block of an exact str of `size` bytes: a short one gets the whole 16-byte step it falls
// in, so that it grows in place within its block without asking the allocator.
inline size_t str_block_size(Ov_ssize_t size)
{
    // Length 5 needs 38 bytes and gets 48, which leaves room up to length 15; length 16 needs 49
    // and gets 64, enough for 31. Length 25 is past the limit and gets exactly 58.
    size_t n = (size_t)(kStrBasicSize + size);
    return size <= kStrFreeMaxLen ? (n + 15) & ~(size_t)15 : n;
}

// A fresh exact str of `size` bytes (size already checked against the maximum); only the
// terminating NUL is written.
inline OvStringObject *str_alloc(Ov_ssize_t size)
{
    // Takes the first dead block of this length if there is one, otherwise a new one. The text
    // itself is left unset, so the caller must write all `size` bytes before the string is read or
    // handed out. The size must not be negative, since it indexes the chains.
    OvStringObject *op;
    if (size <= kStrFreeMaxLen && (op = str_free[size]) != nullptr) {
        // In a dead block ob_type holds the link to the next one, so it has to be read here,
        // before the real type overwrites it below.
        str_free[size] = (OvStringObject *)op->ob_type;
        str_free_count[size]--;
    } else {
        // The rounded size matters: _OvString_Resize and _OvString_Append assume that a short
        // exact str owns the whole step and write into the spare bytes without asking.
        op = (OvStringObject *)OvObject_Malloc(str_block_size(size));
        if (Ov_UNLIKELY(op == nullptr))
            return (OvStringObject *)OvErr_NoMemory();
    }
    op->ob_refcnt = 1;
    op->ob_type = &OvString_Type;
    op->ob_size = size;
    // -1 stands for a hash not computed yet. A reused block still carries the hash of its former
    // text, so this must be reset.
    op->ob_hash = -1;
    op->ob_interned = STR_NOT_INTERNED;
    op->ob_bytes[size] = '\0';
    return op;
}

// Copies W <= n <= 2 W bytes by a word at each end (the two may overlap; neither reaches
// outside the n bytes).
template <typename W>
inline void copy_by_ends(char *dest, const char *src, Ov_ssize_t n)
{
    // For n = 11 and 8-byte words, the head covers bytes 0 to 7 and the tail bytes 3 to 10; bytes
    // 3 to 7 are written twice with the same values. Going through memcpy into locals keeps
    // unaligned addresses legal.
    W head, tail;
    memcpy(&head, src, sizeof(W));
    memcpy(&tail, src + n - (Ov_ssize_t)sizeof(W), sizeof(W));
    memcpy(dest, &head, sizeof(W));
    memcpy(dest + n - (Ov_ssize_t)sizeof(W), &tail, sizeof(W));
}

// Copies n <= 32 bytes (the two areas apart) without a call and without a loop: the runs of
// short strs.
inline void copy_short(char *dest, const char *src, Ov_ssize_t n)
{
    // Each step picks the largest word that still fits, so n always lies between one and two
    // words. Above 32 the middle would be left out: for n = 40 the two 16-byte words would miss
    // bytes 16 to 23. For n = 0 no branch is taken and nothing is touched.
    if (n >= 8) {
        if (n >= 16)
            copy_by_ends<unsigned __int128>(dest, src, n);
        else
            copy_by_ends<uint64_t>(dest, src, n);
    } else if (n >= 4) {
        copy_by_ends<uint32_t>(dest, src, n);
    } else if (n >= 2) {
        copy_by_ends<uint16_t>(dest, src, n);
    } else if (n == 1) {
        dest[0] = src[0];
    }
}

// Copies n bytes (the two areas apart); the short runs of most concatenations without a call.
inline void copy_bytes(char *dest, const char *src, Ov_ssize_t n)
{
    // The limit has to stay at or below what copy_short can cover.
    if (n <= 32)
        copy_short(dest, src, n);
    else
        memcpy(dest, src, (size_t)n);
}

// Interns a newly made shared string and returns it (the caller stores it in its cache).
OvStringObject *intern_shared(OvStringObject *op)
{
    // Interning can swap the new string for an equal one already in the table and drop the new
    // one, so the pointer to keep is t and not op. If interning fails the string comes back
    // uninterned but usable. Either way one reference passes to the caller.
    OvObject *t = (OvObject *)op;
    OvString_InternInPlace(&t);
    return as_str(t);
}

// The cached one-byte string of c (new reference), made, interned and stored on first use.
OvObject *one_byte_string(unsigned char c)
{
    // The cache keeps one reference and the caller gets another, so a string handed out from here
    // has a count of at least 2. That is one of the two things that make _OvString_Resize refuse
    // to change it.
    OvStringObject *op = _Ov_one_byte_strings[c];
    if (op == nullptr) {
        op = str_alloc(1);
        if (op == nullptr)
            return nullptr;
        op->ob_bytes[0] = (char)c;
        op = intern_shared(op);
        // The reference that came with the new string stays with the cache; the increment below
        // makes the caller's own.
        _Ov_one_byte_strings[c] = op;
    }
    Ov_INCREF(op);
    return (OvObject *)op;
}

// The shared empty string (new reference), made and interned on first use.
OvObject *empty_string(void)
{
    // Works as one_byte_string does, with a single slot. All zero-length results made through
    // OvString_FromStringAndSize and OvString_FromString are this one object.
    OvStringObject *op = _Ov_empty_string;
    if (op == nullptr) {
        op = str_alloc(0);
        if (op == nullptr)
            return nullptr;
        op = intern_shared(op);
        _Ov_empty_string = op;
    }
    Ov_INCREF(op);
    return (OvObject *)op;
}

// Setting bit 0x20 folds upper case onto lower case, and the unsigned subtraction sends anything
// below 'a' to a large number. 'Z' gives 25 and passes, '[' gives 26 and '@' gives 255, and both
// fail. The locale plays no part, unlike in the character class methods further down.
inline bool is_ascii_letter(unsigned char c) { return (unsigned char)((c | 0x20) - 'a') < 26; }
inline bool is_ascii_digit(unsigned char c) { return (unsigned char)(c - '0') < 10; }

// The value 0 to 15 of a hexadecimal digit in either case, or -1 for any other byte; 'C' gives 12.
// Callers test for a negative result before they combine digits.
int hex_value(unsigned char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    unsigned char l = c | 0x20;
    if (l >= 'a' && l <= 'f')
        return l - 'a' + 10;
    return -1;
}

// The digits used for hexadecimal output by the formatter and for \x escapes by the repr code.
const char hex_lower[] = "0123456789abcdef";

// Writes v in decimal (with a leading '-' when negative) and returns the end.
char *put_unsigned(char *p, uint64_t v)
{
    // 24 places are enough for the 20 digits of the largest 64-bit value. The digits come out
    // lowest first, 305 as 5, 0, 3, and are then copied in reverse. No NUL is written.
    char tmp[24];
    int n = 0;
    // The test comes after the first digit so that 0 still gives "0".
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        *p++ = tmp[--n];
    return p;
}

// Writes the sign and leaves the digits to put_unsigned; returns the end of the text.
char *put_signed(char *p, int64_t v)
{
    if (v < 0) {
        *p++ = '-';
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
        // value does not fit the signed type.
        return put_unsigned(p, (uint64_t)0 - (uint64_t)v);
    }
    return put_unsigned(p, (uint64_t)v);
}

// Writes v in lower-case hexadecimal without a prefix or leading zeros and returns the end: 31
// gives "1f" and 0 gives "0". Eight places hold any 32-bit value.
char *put_hex(char *p, uint32_t v)
{
    char tmp[8];
    int n = 0;
    do {
        tmp[n++] = hex_lower[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n > 0)
        *p++ = tmp[--n];
    return p;
}

// The size modifier of a conversion: 'l' before d or u (a 32-bit long), "ll" before d or u
// (64 bits), 'z' before d or u (Ov_ssize_t). Anything else leaves the modifier itself as the
// conversion character. Returns the conversion character's position.
enum class Width { plain, long32, long64, ssize };

// Looks ahead only as far as the bytes already matched allow, so it never reads past the format's
// NUL. A pair it does not know, such as "lx", leaves the position on the 'l', which the formatter
// then treats as an unknown conversion.
inline const char *read_modifier(const char *f, Width *w)
{
    *w = Width::plain;
    if (f[0] == 'l') {
        if (f[1] == 'd' || f[1] == 'u') {
            *w = Width::long32;
            return f + 1;
        }
        if (f[1] == 'l' && (f[2] == 'd' || f[2] == 'u')) {
            *w = Width::long64;
            return f + 2;
        }
    } else if (f[0] == 'z' && (f[1] == 'd' || f[1] == 'u')) {
        *w = Width::ssize;
        return f + 1;
    }
    return f;
}

// Reads the integer argument of a d or u conversion at its specified width.
inline int64_t read_signed(va_list *ap, Width w)
{
    // The argument has to be fetched with exactly the type the caller passed, or this and all
    // later arguments are misread. The list comes by pointer so that the caller's copy moves
    // forward too.
    switch (w) {
    case Width::long32:
        return (Ov_long)va_arg(*ap, Ov_long);
    case Width::long64:
        return (int64_t)va_arg(*ap, long long);
    case Width::ssize:
        return (int64_t)va_arg(*ap, Ov_ssize_t);
    default:
        return va_arg(*ap, int);
    }
}

// The unsigned twin of read_signed. Reading as unsigned before widening keeps a 32-bit 0xFFFFFFFF
// at 4294967295 rather than stretching its top bit over 64 bits.
inline uint64_t read_unsigned(va_list *ap, Width w)
{
    switch (w) {
    case Width::long32:
        return (Ov_ulong)va_arg(*ap, Ov_ulong);
    case Width::long64:
        return (uint64_t)va_arg(*ap, unsigned long long);
    case Width::ssize:
        return (uint64_t)va_arg(*ap, Ov_size_t);
    default:
        return va_arg(*ap, unsigned int);
    }
}

inline bool is_unicode(OvObject *o) { return OvUnicode_Check(o); }

// ---- Calls that move to unicode ----
// A str method whose text argument is a unicode hands the whole call to its unicode
// counterpart, so that the result is unicode.

inline OvObject *u_split(OvObject *s, OvObject *sep, Ov_ssize_t n) { return OvUnicodeUCS2_Split(s, sep, n); }
inline OvObject *u_rsplit(OvObject *s, OvObject *sep, Ov_ssize_t n) { return OvUnicodeUCS2_RSplit(s, sep, n); }
inline OvObject *u_partition(OvObject *s, OvObject *sep) { return OvUnicodeUCS2_Partition(s, sep); }
inline OvObject *u_rpartition(OvObject *s, OvObject *sep) { return OvUnicodeUCS2_RPartition(s, sep); }
inline OvObject *u_replace(OvObject *s, OvObject *a, OvObject *b, Ov_ssize_t n) { return OvUnicodeUCS2_Replace(s, a, b, n); }
inline OvObject *u_translate(OvObject *s, OvObject *table, const char *errors) { return OvUnicodeUCS2_Translate(s, table, errors); }
inline OvObject *u_join(OvObject *sep, OvObject *seq) { return OvUnicodeUCS2_Join(sep, seq); }
inline OvObject *u_concat(OvObject *a, OvObject *b) { return OvUnicodeUCS2_Concat(a, b); }
inline int u_contains(OvObject *container, OvObject *element) { return OvUnicodeUCS2_Contains(container, element); }
inline Ov_ssize_t u_count(OvObject *s, OvObject *sub, Ov_ssize_t start, Ov_ssize_t end)
{
    return OvUnicodeUCS2_Count(s, sub, start, end);
}
inline Ov_ssize_t u_find(OvObject *s, OvObject *sub, Ov_ssize_t start, Ov_ssize_t end, int direction)
{
    return OvUnicodeUCS2_Find(s, sub, start, end, direction);
}
inline Ov_ssize_t u_tailmatch(OvObject *s, OvObject *sub, Ov_ssize_t start, Ov_ssize_t end, int direction)
{
    return OvUnicodeUCS2_Tailmatch(s, sub, start, end, direction);
}

// The receiver made unicode, then stripped of the units of chars.
OvObject *u_xstrip(OvObject *self, int type, OvObject *chars)
{
    // Only the receiver needs converting; chars is passed on as it is. The temporary unicode is
    // released whether or not the strip succeeds.
    OvObject *u = OvUnicodeUCS2_FromObject(self);
    if (u == nullptr)
        return nullptr;
    OvObject *r = _OvUnicode_XStrip((OvUnicodeObject *)u, type, chars);
    Ov_DECREF(u);
    return r;
}

}  // namespace

extern "C" {

// ---- Creation and inspection ----

OvObject *OvString_FromStringAndSize(const char *str, Ov_ssize_t size)
{
    // The common constructor. With str null it returns a buffer of the given size whose text is
    // unset and which the caller fills before sharing it; most result-building code here works
    // that way.
    if (Ov_UNLIKELY(size < 0)) {
        OvErr_SetString(OvExc_SystemError, "Negative size passed to OvString_FromStringAndSize");
        return nullptr;
    }
    // A result of size 0 is the shared empty string even when str is null, so a caller that asked
    // for a buffer must write nothing into it when the size is 0.
    if (size == 0)
        return empty_string();
    // Only a known byte may use the cache. With str null the caller will write into the string, so
    // it must get a fresh one and not a shared object.
    if (size == 1 && str != nullptr)
        return one_byte_string((unsigned char)*str);
    // Keeps kStrBasicSize + size from overflowing in str_block_size; str_alloc does not check
    // again.
    if (Ov_UNLIKELY(size > kStrMaxSize)) {
        OvErr_SetString(OvExc_OverflowError, "string is too large");
        return nullptr;
    }
    OvStringObject *op = str_alloc(size);
    if (op == nullptr)
        return nullptr;
    if (str != nullptr)
        copy_bytes(op->ob_bytes, str, size);
    return (OvObject *)op;
}

// Takes a NUL-terminated text, so the result never contains a NUL byte of its own. The pointer
// must not be null, as strlen reads it at once.
OvObject *OvString_FromString(const char *str)
{
    size_t size = strlen(str);
    // Compared as unsigned, before the conversion to Ov_ssize_t could make a huge length negative.
    if (Ov_UNLIKELY(size > (size_t)kStrMaxSize)) {
        OvErr_SetString(OvExc_OverflowError, "string is too long for a Orvane string");
        return nullptr;
    }
    if (size == 0)
        return empty_string();
    if (size == 1)
        return one_byte_string((unsigned char)*str);
    OvStringObject *op = str_alloc((Ov_ssize_t)size);
    if (op == nullptr)
        return nullptr;
    // One byte more than the length, so the terminating NUL comes along.
    memcpy(op->ob_bytes, str, size + 1);
    return (OvObject *)op;
}

// The contents of a non-str argument: those of a unicode's cached default-encoded str, or
// the TypeError for anything else.
static int string_getbuffer(OvObject *op, char **s, Ov_ssize_t *len)
{
    // No reference is handed out: the pointer leads into the encoded string cached for the unicode
    // object, so the caller has to keep that object alive while it uses the bytes.
    if (OvUnicode_Check(op)) {
        OvObject *str = _OvUnicodeUCS2_AsDefaultEncodedString(op, nullptr);
        if (str == nullptr)
            return -1;
        *s = OvString_AS_STRING(str);
        *len = OvString_GET_SIZE(str);
        return 0;
    }
    OvErr_Format(OvExc_TypeError, "expected string or Unicode object, %.200s found",
                 Ov_TYPE(op)->tp_name);
    return -1;
}

// The length in bytes, or -1 with an exception set. For a unicode it is the length of the
// default-encoded form and not the number of its characters.
Ov_ssize_t OvString_Size(OvObject *op)
{
    if (!OvString_Check(op)) {
        char *s;
        Ov_ssize_t len;
        if (string_getbuffer(op, &s, &len))
            return -1;
        return len;
    }
    return Ov_SIZE(op);
}

// The object's own bytes, not a copy, or null with an exception set. The pointer is good only as
// long as the object lives, and the text may hold NUL bytes that the caller cannot see without the
// length.
char *OvString_AsString(OvObject *op)
{
    if (!OvString_Check(op)) {
        char *s;
        Ov_ssize_t len;
        if (string_getbuffer(op, &s, &len))
            return nullptr;
        return s;
    }
    return as_str(op)->ob_bytes;
}

// Gives the bytes and, if asked, the length; returns 0, or -1 with an exception. A caller that
// passes a null len can find the end only by the NUL, so a text with a NUL inside is refused:
// "a\0b" has size 3 but strlen 1. *s may already be set when that check fails.
int OvString_AsStringAndSize(OvObject *obj, char **s, Ov_ssize_t *len)
{
    if (s == nullptr) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (!OvString_Check(obj)) {
        Ov_ssize_t n;
        if (string_getbuffer(obj, s, &n))
            return -1;
        if (len != nullptr)
            *len = n;
        else if ((Ov_ssize_t)strlen(*s) != n) {
            OvErr_SetString(OvExc_TypeError, "expected string without null bytes");
            return -1;
        }
        return 0;
    }
    *s = as_str(obj)->ob_bytes;
    if (len != nullptr)
        *len = Ov_SIZE(obj);
    else if ((Ov_ssize_t)strlen(*s) != Ov_SIZE(obj)) {
        OvErr_SetString(OvExc_TypeError, "expected string without null bytes");
        return -1;
    }
    return 0;
}

// Changes the length of a string that its owner is still building. *pv must be the only reference;
// on success it may point to another object, and on failure the old one is released, *pv is null
// and an exception is set. Callers therefore must not release the string again after a failure,
// nor keep pointers into the old block.
int _OvString_Resize(OvObject **pv, Ov_ssize_t newsize)
{
    OvObject *v = *pv;
    if (v == nullptr || !OvString_Check(v) || newsize < 0) {
        *pv = nullptr;
        Ov_XDECREF(v);
        OvErr_BadInternalCallHere();
        return -1;
    }
    // Handled before the ownership test, because an empty string is usually the shared one and
    // would fail it. Growing it gives a fresh buffer, and the old reference is dropped.
    if (Ov_SIZE(v) == 0) {
        // The shared empty string (or any empty one) is never changed in place.
        if (newsize == 0)
            return 0;
        *pv = OvString_FromStringAndSize(nullptr, newsize);
        Ov_DECREF(v);
        return *pv == nullptr ? -1 : 0;
    }
    // Another holder would see the text change, and an interned string would no longer match its
    // place in the table. Both count as a caller's mistake.
    if (Ov_REFCNT(v) != 1 || as_str(v)->ob_interned != STR_NOT_INTERNED) {
        *pv = nullptr;
        Ov_DECREF(v);
        OvErr_BadInternalCallHere();
        return -1;
    }
    // Shrinking to nothing switches to the shared empty string instead of keeping a block for it.
    if (newsize == 0) {
        *pv = empty_string();
        Ov_DECREF(v);
        return *pv == nullptr ? -1 : 0;
    }
    // Only exact strs have blocks sized by str_block_size. An instance of a subclass has its own
    // basic size and takes the plain reallocation.
    bool exact = Ov_TYPE(v) == &OvString_Type;
    // From length 5 to 12 needs 45 bytes of the 48 in the block, so nothing moves; from 5 to 16
    // needs 49 and goes on to the reallocation. Shrinking also goes there, so that the block
    // always matches the new length.
    if (exact && Ov_SIZE(v) <= kStrFreeMaxLen && newsize > Ov_SIZE(v) &&
        (size_t)(kStrBasicSize + newsize) <= str_block_size(Ov_SIZE(v))) {
        // Growth within the block a short str has (a block on a chain of dead ones holds at
        // least what that chain's length needs).
        as_str(v)->ob_size = newsize;
        as_str(v)->ob_bytes[newsize] = '\0';
        as_str(v)->ob_hash = -1;
        return 0;
    }
    // A str cut down to a short length must still end up with the full rounded step: from 100 to
    // 10 the block becomes 48 bytes and not 43. Later in-place growth and the chains depend on
    // that.
    size_t nbytes = exact ? str_block_size(newsize) : (size_t)(Ov_TYPE(v)->tp_basicsize + newsize);
    OvObject *nv = (OvObject *)OvObject_Realloc(v, nbytes);
    // A failed reallocation leaves the old block allocated, so it is freed here. It goes straight
    // to the allocator, since the caller's only reference ends with it.
    if (nv == nullptr) {
        OvObject_Free(v);
        *pv = nullptr;
        OvErr_NoMemory();
        return -1;
    }
    OvStringObject *sv = as_str(nv);
    sv->ob_size = newsize;
    sv->ob_bytes[newsize] = '\0';
    // The text is about to differ from what was hashed before, if anything was.
    sv->ob_hash = -1;
    *pv = nv;
    return 0;
}

// ---- Concatenation ----

OvObject *_OvString_Concat(OvObject *a, OvObject *b)
{
    // Returns a new reference and leaves both operands alone. The left operand must be a str,
    // which is not checked; the type of the right one decides whether the result is a str, a
    // unicode or a bytearray's concatenation.
    if (!OvString_Check(b)) {
        if (is_unicode(b))
            return u_concat(a, b);
        if (OvByteArray_Check(b))
            return OvByteArray_Concat(a, b);
        OvErr_Format(OvExc_TypeError, "cannot concatenate 'str' and '%.200s' objects",
                     Ov_TYPE(b)->tp_name);
        return nullptr;
    }
    Ov_ssize_t na = Ov_SIZE(a), nb = Ov_SIZE(b);
    // With one side empty the other is returned itself, without a copy. Both must be exact strs,
    // because the result of a concatenation has to be an exact str and not an instance of a
    // subclass.
    if ((na == 0 || nb == 0) && OvString_CheckExact(a) && OvString_CheckExact(b)) {
        OvObject *r = na == 0 ? b : a;
        Ov_INCREF(r);
        return r;
    }
    Ov_ssize_t size;
    // An overflowing sum is passed on as -1, so that _OvString_Join2 raises the error for this
    // case and for an oversized result in one place.
    if (na < 0 || nb < 0 || __builtin_add_overflow(na, nb, &size))
        size = -1;
    return _OvString_Join2(a, b, size);
}

}  // extern "C"

// Joins two strs into a fresh one. The size must be the sum of both lengths, or negative to report
// that the sum overflowed; the length of b is taken as the size less that of a, so a wrong sum
// would copy a wrong number of bytes.
OvObject *_OvString_Join2(OvObject *a, OvObject *b, Ov_ssize_t size)
{
    if (size < 0 || size > kStrMaxSize) {
        OvErr_SetString(OvExc_OverflowError, "strings are too large to concat");
        return nullptr;
    }
    OvStringObject *op = str_alloc(size);
    if (op == nullptr)
        return nullptr;
    Ov_ssize_t na = Ov_SIZE(a);
    copy_bytes(op->ob_bytes, as_str(a)->ob_bytes, na);
    copy_bytes(op->ob_bytes + na, as_str(b)->ob_bytes, size - na);
    return (OvObject *)op;
}

namespace {

// The general cases of _OvString_Append, apart so that its short cases need no stack frame.
__attribute__((noinline)) OvObject *append_general(OvObject *v, OvObject *w, Ov_ssize_t size)
{
    // Takes over the reference to v like _OvString_Append. The old length is kept apart because
    // the resize changes it, and it is also the offset at which w's bytes go.
    Ov_ssize_t na = Ov_SIZE(v);
    // v is visible to someone else or is interned, so it must stay as it is. The new string is
    // made first and v released afterwards, because its bytes are still being read.
    if (Ov_REFCNT(v) != 1 || as_str(v)->ob_interned != STR_NOT_INTERNED) {
        // Two exact strs: an empty one gives the other itself, as the concatenation would.
        OvObject *x = na != 0 && Ov_SIZE(w) != 0 ? _OvString_Join2(v, w, size)
                                                 : _OvString_Concat(v, w);
        Ov_DECREF(v);
        return x;
    }
    // An empty v with a single reference also arrives here; the resize then swaps it for a fresh
    // buffer of the full size, and the copy starts at offset 0.
    if (_OvString_Resize(&v, size) != 0)
        return nullptr;  // v is released and null on failure
    memcpy(as_str(v)->ob_bytes + na, as_str(w)->ob_bytes, (size_t)(size - na));
    return v;
}

}  // namespace

// Appends w to v. The reference to v is used up in every case, including failure, while w is only
// borrowed. Both must be exact strs, since the block sizes are worked out without looking at the
// type. Repeated appending is cheap because a v that nobody else holds is extended rather than
// copied.
OvObject *_OvString_Append(OvObject *v, OvObject *w)
{
    Ov_ssize_t na = Ov_SIZE(v), nb = Ov_SIZE(w), size;
    if (Ov_UNLIKELY(__builtin_add_overflow(na, nb, &size))) {
        OvErr_SetString(OvExc_OverflowError, "strings are too large to concat");
        Ov_DECREF(v);
        return nullptr;
    }
    if (Ov_REFCNT(v) == 1) {
        // With lengths 5 and 7 the sum 12 needs 45 bytes and fits the 48-byte block. The largest
        // short block has 64 bytes, so the sum is at most 31 and copy_short stays within its
        // limit. An empty v is left out because it may be the shared empty string.
        if (as_str(v)->ob_interned == STR_NOT_INTERNED && na != 0 && na <= kStrFreeMaxLen &&
            (size_t)(kStrBasicSize + size) <= str_block_size(na)) {
            // Growth within the block of a short str, as _OvString_Resize does it.
            copy_short(as_str(v)->ob_bytes + na, as_str(w)->ob_bytes, nb);
            as_str(v)->ob_size = size;
            as_str(v)->ob_bytes[size] = '\0';
            as_str(v)->ob_hash = -1;
            return v;
        }
    } else if (na != 0 && nb != 0 && size <= kStrFreeMaxLen && str_free[size] != nullptr) {
        // A short result in a block of the chain of its length; v keeps another reference.
        OvStringObject *op = str_free[size];
        str_free[size] = (OvStringObject *)op->ob_type;
        str_free_count[size]--;
        op->ob_refcnt = 1;
        op->ob_type = &OvString_Type;
        op->ob_size = size;
        op->ob_hash = -1;
        op->ob_interned = STR_NOT_INTERNED;
        copy_short(op->ob_bytes, as_str(v)->ob_bytes, na);
        copy_short(op->ob_bytes + na, as_str(w)->ob_bytes, nb);
        op->ob_bytes[size] = '\0';
        // A bare decrement is enough: this branch is reached only when the count was not 1, so v
        // has another holder and cannot die here.
        Ov_REFCNT(v)--;
        return (OvObject *)op;
    }
    return append_general(v, w, size);
}

extern "C" {

// Replaces *pv by the concatenation and drops the old string. On failure *pv becomes null, and a
// null *pv is left alone, so a series of calls can be checked once at the end. A null w clears *pv
// too; the reference to w stays with the caller.
void OvString_Concat(OvObject **pv, OvObject *w)
{
    if (*pv == nullptr)
        return;
    if (w == nullptr || !OvString_Check(*pv)) {
        Ov_CLEAR(*pv);
        return;
    }
    // The old string is released only after the new one exists, since its bytes are needed for the
    // copy and it may even be the result itself when w is empty.
    OvObject *v = _OvString_Concat(*pv, w);
    Ov_DECREF(*pv);
    *pv = v;
}

// As OvString_Concat, but it also takes the reference to w. That is released even when *pv was
// null already, so a freshly made string, or the null of a failed call, can be passed straight in.
void OvString_ConcatAndDel(OvObject **pv, OvObject *w)
{
    OvString_Concat(pv, w);
    Ov_XDECREF(w);
}

// ---- Joining ----

OvObject *_OvString_Join(OvObject *sep, OvObject *x)
{
    // Measures all items first and then fills a single buffer, so the result is allocated once.
    // The list or tuple in seq is held until the end, because the item pointers are borrowed from
    // it; every exit below has to release it.
    const char *sepstr = as_str(sep)->ob_bytes;
    const Ov_ssize_t seplen = Ov_SIZE(sep);
    OvObject *seq = OvSequence_Fast(x, "can only join an iterable");
    if (seq == nullptr)
        return nullptr;
    const Ov_ssize_t seqlen = OvSequence_Fast_GET_SIZE(seq);
    if (seqlen == 0) {
        Ov_DECREF(seq);
        return OvString_FromString("");
    }
    OvObject **items = OvSequence_Fast_ITEMS(seq);
    // A single exact item is the result itself, whatever the separator is. An instance of a
    // subclass goes through the loops instead and is copied into an exact str.
    if (seqlen == 1 && (OvString_CheckExact(items[0]) || OvUnicode_CheckExact(items[0]))) {
        OvObject *item = items[0];
        Ov_INCREF(item);
        Ov_DECREF(seq);
        return item;
    }
    // Size the result first; the items cannot change meanwhile (no other code runs).
    Ov_ssize_t sz = 0;
    for (Ov_ssize_t i = 0; i < seqlen; i++) {
        OvObject *item = items[i];
        // Items are tested in order, so the first one that is not a str decides: a unicode moves
        // the job even if strs came before it, while anything else raises the error.
        if (!OvString_Check(item)) {
            if (is_unicode(item)) {
                // The whole job moves to unicode, which makes every item unicode.
                OvObject *r = u_join(sep, seq);
                Ov_DECREF(seq);
                return r;
            }
            OvErr_Format(OvExc_TypeError, "sequence item %zd: expected string, %.80s found", i,
                         Ov_TYPE(item)->tp_name);
            Ov_DECREF(seq);
            return nullptr;
        }
        // The separator is added for each item but the first: for "ab" and "c" joined with ", "
        // the total goes 2, then 3, then 5. Each addition is checked by itself, so the sum can
        // never wrap.
        if (__builtin_add_overflow(sz, Ov_SIZE(item), &sz) ||
            (i != 0 && __builtin_add_overflow(sz, seplen, &sz))) {
            OvErr_SetString(OvExc_OverflowError, "join() result is too long for a Orvane string");
            Ov_DECREF(seq);
            return nullptr;
        }
    }
    // If all items and the separator are empty this is the shared empty string, which the loop
    // below then leaves untouched because every copy has length 0.
    OvObject *res = OvString_FromStringAndSize(nullptr, sz);
    if (res == nullptr) {
        Ov_DECREF(seq);
        return nullptr;
    }
    char *p = as_str(res)->ob_bytes;
    for (Ov_ssize_t i = 0; i < seqlen; i++) {
        if (i != 0 && seplen != 0) {
            copy_bytes(p, sepstr, seplen);
            p += seplen;
        }
        Ov_ssize_t n = Ov_SIZE(items[i]);
        copy_bytes(p, as_str(items[i])->ob_bytes, n);
        p += n;
    }
    Ov_DECREF(seq);
    return res;
}

// ---- Shared slots ----

int _OvString_Eq(OvObject *o1, OvObject *o2)
{
    // Returns 1 or 0 and expects two strs. The length and the first byte settle most unequal pairs
    // before memcmp is called; the test for n == 0 keeps two empty strings from being compared by
    // their first byte.
    Ov_ssize_t n = Ov_SIZE(o1);
    return n == Ov_SIZE(o2) && (n == 0 || ubytes(o1)[0] == ubytes(o2)[0]) &&
           memcmp(ubytes(o1), ubytes(o2), (size_t)n) == 0;
}

}  // extern "C"

// Only the sign of the result means something. Bytes compare as unsigned values, and when one
// string is the beginning of the other the shorter one comes first: "ab" against "abc" gives -1.
int _OvString_Order(OvObject *a, OvObject *b)
{
    Ov_ssize_t na = Ov_SIZE(a), nb = Ov_SIZE(b);
    Ov_ssize_t min_len = na < nb ? na : nb;
    int c = 0;
    if (min_len <= 8) {
        // Short ones byte by byte, without a call.
        for (Ov_ssize_t i = 0; i < min_len && c == 0; i++)
            c = (int)ubytes(a)[i] - (int)ubytes(b)[i];
    } else {
        // More than eight bytes are in common here, so the first one exists on both sides.
        // Comparing it alone often saves the memcmp.
        c = (int)ubytes(a)[0] - (int)ubytes(b)[0];
        if (c == 0)
            c = memcmp(ubytes(a), ubytes(b), (size_t)min_len);
    }
    if (c == 0)
        c = na < nb ? -1 : na > nb ? 1 : 0;
    return c;
}

extern "C" {

// Builds the quoted form in a buffer for the worst case and trims it at the end. print_quoted
// follows the same rules when writing to a file, so the two must be changed together.
OvObject *OvString_Repr(OvObject *obj, int smartquotes)
{
    Ov_ssize_t length = Ov_SIZE(obj);
    // A byte can turn into four, as in \x00, and the quotes add two. The limit keeps 2 + 4 *
    // length within range.
    if (length > (OV_SSIZE_T_MAX - 2) / 4) {
        OvErr_SetString(OvExc_OverflowError, "string is too large to make repr");
        return nullptr;
    }
    OvObject *v = OvString_FromStringAndSize(nullptr, 2 + 4 * length);
    if (v == nullptr)
        return nullptr;
    const unsigned char *s = ubytes(obj);
    char quote = '\'';
    // Double quotes are chosen only when they save escaping: it's is shown as "it's", but a text
    // with both kinds of quote keeps single quotes and escapes those inside.
    if (smartquotes && memchr(s, '\'', (size_t)length) && !memchr(s, '"', (size_t)length))
        quote = '"';
    char *p = as_str(v)->ob_bytes;
    *p++ = quote;
    for (Ov_ssize_t i = 0; i < length; i++) {
        unsigned char c = s[i];
        // Only the quote in use needs a backslash; the other kind goes through as an ordinary
        // byte.
        if (c == (unsigned char)quote || c == '\\') {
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
        } else if (c < ' ' || c >= 0x7f) {
            *p++ = '\\';
            *p++ = 'x';
            *p++ = hex_lower[c >> 4];
            *p++ = hex_lower[c & 0xF];
        } else {
            *p++ = (char)c;
        }
    }
    *p++ = quote;
    // For the single letter a the buffer has 6 bytes and 3 are used. After a failure v has been
    // released already, so null is simply returned.
    if (_OvString_Resize(&v, p - as_str(v)->ob_bytes) < 0)
        return nullptr;
    return v;
}

// ---- Interning ----

namespace {

// Enters s, not interned yet, in the interned table at the free slot ep its lookup gave.
void intern_at(OvDictObject *mp, OvObject *s, Ov_long hash, OvDictEntry *ep)
{
    // If the table cannot take the entry, the error is dropped and s remains an ordinary
    // uninterned string. Interning saves memory and time but nothing depends on its success.
    if (_OvDict_SetItemByHash(mp, s, hash, ep, s) < 0) {
        OvErr_Clear();
        return;
    }
    // The table's references as key and as value are not counted.
    Ov_REFCNT(s) -= 2;
    as_str(s)->ob_interned = STR_INTERNED_MORTAL;
}

}  // namespace

// Makes *p the one interned string with its text. *p must be an owned reference; if an equal
// string is in the table already, that one takes its place and the old reference is dropped.
// Anything but a str ends in a fatal error, while running out of memory only leaves the string
// uninterned.
void OvString_InternInPlace(OvObject **p)
{
    OvObject *s = *p;
    if (s == nullptr || !OvString_Check(s))
        Ov_FatalError("OvString_InternInPlace: strings only please!");
    // Instances of subclasses could change their meaning; they are never interned.
    if (!OvString_CheckExact(s) || as_str(s)->ob_interned != STR_NOT_INTERNED)
        return;
    if (_Ov_interned_strings == nullptr) {
        // Made at the size start-up fills (several hundred names, with site or without),
        // so that it never passes through the smaller tables.
        _Ov_interned_strings = _OvDict_NewPresized(1024);
        if (_Ov_interned_strings == nullptr) {
            OvErr_Clear();  // the string simply stays uninterned
            return;
        }
    }
    // One search finds the interned twin or the slot the new entry takes: the table holds
    // exact strs only, so its lookup runs no code and cannot fail.
    OvDictObject *mp = (OvDictObject *)_Ov_interned_strings;
    // Equal texts must reach the same slot, so the hash handed to the lookup has to be the one
    // strings use everywhere.
    const Ov_long hash = _OvString_Hash(s);
    // The returned entry points into the table itself, so nothing that could resize the table may
    // run between this lookup and intern_at.
    OvDictEntry *ep = mp->lookup(mp, s, hash);
    if (ep == nullptr) {
        OvErr_Clear();
        return;
    }
    if (OvObject *t = ep->value) {
        // The twin's reference is taken before s is given up, so that *p never names a string
        // without a reference behind it.
        Ov_INCREF(t);
        *p = t;
        Ov_DECREF(s);
        return;
    }
    intern_at(mp, s, hash, ep);
}

// Interns *p and then adds a reference that no holder owns, so the count cannot fall to zero in
// normal use. Calling it again on the same string adds nothing more, because the state is already
// set.
void OvString_InternImmortal(OvObject **p)
{
    OvString_InternInPlace(p);
    OvStringObject *s = as_str(*p);
    if (s->ob_interned != STR_INTERNED_IMMORTAL) {
        s->ob_interned = STR_INTERNED_IMMORTAL;
        Ov_INCREF(s);
    }
}

// Returns a new reference to the interned string for a NUL-terminated text, or null with an
// exception when no string could be made.
OvObject *OvString_InternFromString(const char *cp)
{
    // A name interned already is found from its bytes, without a str made first to be
    // dropped again; one- and no-byte texts keep their shared objects.
    const size_t size = strlen(cp);
    // Texts of length 0 and 1 take the slower path below, since their strings come from the shared
    // caches. So does any text before the table exists, which OvString_InternInPlace then creates.
    if (size >= 2 && size <= (size_t)kStrMaxSize && _Ov_interned_strings != nullptr) {
        Ov_long hash;
        // Also gives the hash of the bytes, which the new string below keeps so that it need not
        // be computed a second time.
        OvDictEntry *ep = _OvDict_LookupText((OvDictObject *)_Ov_interned_strings, cp,
                                             (Ov_ssize_t)size, &hash);
        if (OvObject *t = ep->value) {
            Ov_INCREF(t);
            return t;
        }
        OvStringObject *op = str_alloc((Ov_ssize_t)size);
        if (op == nullptr)
            return nullptr;
        memcpy(op->ob_bytes, cp, size + 1);
        op->ob_hash = hash;
        OvObject *s = (OvObject *)op;
        OvDictObject *mp = (OvDictObject *)_Ov_interned_strings;
        // Without markers in the table the first empty slot is the one a str lookup gives.
        if (mp->fill == mp->used)
            intern_at(mp, s, hash, ep);
        else
            OvString_InternInPlace(&s);
        return s;
    }
    OvObject *s = OvString_FromString(cp);
    if (s == nullptr)
        return nullptr;
    OvString_InternInPlace(&s);
    return s;
}

// Gives back what the string code keeps for itself. The shared strings must go first: releasing
// them can put their blocks on the chains, which are emptied afterwards.
void OvString_Fini(void)
{
    for (int i = 0; i < 256; i++)
        Ov_CLEAR(_Ov_one_byte_strings[i]);
    Ov_CLEAR(_Ov_empty_string);
    for (Ov_ssize_t n = 0; n <= kStrFreeMaxLen; n++) {
        while (OvStringObject *op = str_free[n]) {
            // The link lies inside the block, so the next head is read before the block is freed.
            str_free[n] = (OvStringObject *)op->ob_type;
            OvObject_Free(op);
        }
        str_free_count[n] = 0;
    }
}

// Ends interning at shut-down: the table's references become ordinary counted ones, the strings
// lose their interned state, and the table is then emptied and dropped. It prints a short summary
// to stderr.
void _Ov_ReleaseInternedStrings(void)
{
    if (_Ov_interned_strings == nullptr || !OvDict_Check(_Ov_interned_strings))
        return;
    // The list holds a counted reference to each key, so no string can die while its count and
    // state are being changed.
    OvObject *keys = _OvDict_KeysList(_Ov_interned_strings);
    if (keys == nullptr || !OvList_Check(keys)) {
        OvErr_Clear();
        Ov_XDECREF(keys);
        return;
    }
    // Every entry gets its uncounted references back and becomes an ordinary string; those
    // nobody else holds die when the table is cleared.
    Ov_ssize_t n = OvList_GET_SIZE(keys);
    fprintf(stderr, "releasing %" PRId64 " interned strings\n", (int64_t)n);
    Ov_ssize_t mortal_size = 0, immortal_size = 0;
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvStringObject *s = as_str(OvList_GET_ITEM(keys, i));
        switch (s->ob_interned) {
        case STR_NOT_INTERNED:
            break;
        case STR_INTERNED_IMMORTAL:
            // Only one is added here because OvString_InternImmortal has already left an ownerless
            // reference. A string with one outside holder stands at 2 and goes to 3: the holder,
            // the key and the value.
            Ov_REFCNT(s) += 1;
            immortal_size += Ov_SIZE(s);
            break;
        case STR_INTERNED_MORTAL:
            // Both references removed in intern_at come back: with one outside holder the count
            // goes from 1 to 3, not counting the list's own.
            Ov_REFCNT(s) += 2;
            mortal_size += Ov_SIZE(s);
            break;
        default:
            Ov_FatalError("Inconsistent interned string state.");
        }
        // Without this, string_dealloc would try to delete the string from the table in the middle
        // of clearing it.
        s->ob_interned = STR_NOT_INTERNED;
    }
    fprintf(stderr, "total size of all interned strings: %" PRId64 "/%" PRId64 " mortal/immortal\n",
            (int64_t)mortal_size, (int64_t)immortal_size);
    // No string dies at this point, because the table's two references are counted now. The clear
    // that follows frees those without another holder.
    Ov_DECREF(keys);
    OvDict_Clear(_Ov_interned_strings);
    Ov_CLEAR(_Ov_interned_strings);
}

// ---- Message formatter ----

OvObject *OvString_FromFormatV(const char *format, va_list vargs)
{
    // First pass: an upper bound of the result's size; it reads the same arguments as the
    // second pass so that both walk the list alike.
    Ov_ssize_t n = 0;
    {
        // A variable argument list can be walked only once, so each pass works on its own copy and
        // the caller's list stays as it was.
        va_list count;
        va_copy(count, vargs);
        for (const char *f = format; *f; f++) {
            if (*f != '%') {
                n++;
                continue;
            }
            const char *start = f;
            const char *q = f + 1;
            // Skips flags, width and precision up to a letter or '%'. The second pass reads the
            // digits one by one but has to stop at the same character, otherwise the two would
            // take different arguments.
            while (*q && *q != '%' && !is_ascii_letter((unsigned char)*q))
                q++;
            Width w;
            q = read_modifier(q, &w);
            bool stop = false;
            switch (*q) {
            case '%':
                n += 1;
                break;
            case 'c':
                (void)va_arg(count, int);
                n += 1;
                break;
            case 'd':
                (void)read_signed(&count, w);
                // The longest 64-bit number has 20 characters, as in -9223372036854775808, so
                // either figure is enough.
                n += w == Width::long64 ? 21 : 20;
                break;
            case 'u':
                (void)read_unsigned(&count, w);
                n += w == Width::long64 ? 21 : 20;
                break;
            case 'i':
            case 'x':
                (void)va_arg(count, int);
                // Generous room: an int needs 11 characters at most with its sign, and 8 in
                // hexadecimal.
                n += 20;
                break;
            case 'p':
                (void)va_arg(count, void *);
                // The second pass moves on by 18 characters for a pointer, "0x" and 16 digits.
                n += 19;
                break;
            case 's':
                // The full length is counted even when a precision will cut the text, which keeps
                // the total an upper bound. It also means the argument must be NUL-terminated,
                // capped or not.
                n += (Ov_ssize_t)strlen(va_arg(count, const char *));
                break;
            default:
                // An unknown conversion, or a format that ends after its '%', is copied from the
                // '%' to the end, so the rest counts once and the scan stops. Stopping also keeps
                // f from stepping past the NUL.
                n += (Ov_ssize_t)strlen(start);
                stop = true;
                break;
            }
            if (stop)
                break;
            f = q;
        }
        va_end(count);
    }

    // The total may be too large but never too small; the second pass writes without checking for
    // room. If it is 0 this is the shared empty string and nothing is written.
    OvObject *string = OvString_FromStringAndSize(nullptr, n);
    if (string == nullptr)
        return nullptr;
    char *const begin = as_str(string)->ob_bytes;
    char *s = begin;
    va_list args;
    va_copy(args, vargs);

    // Second pass: write. Widths and flags never pad; a number before a conversion only caps
    // the length of a %s argument (a precision replaces it).
    for (const char *f = format; *f; f++) {
        if (*f != '%') {
            *s++ = *f;
            continue;
        }
        const char *start = f++;
        // 0 means no cap. In "%5.3s" the 5 is read first and replaced by the 3, while in "%.0s"
        // the cap stays 0 and the whole argument is copied.
        Ov_ssize_t cap = 0;
        while (is_ascii_digit((unsigned char)*f)) {
            // Further digits are ignored once the number is close to the limit, so a very long run
            // of digits cannot overflow it.
            if (cap < OV_SSIZE_T_MAX / 10)
                cap = cap * 10 + (*f - '0');
            f++;
        }
        if (*f == '.') {
            f++;
            cap = 0;
            while (is_ascii_digit((unsigned char)*f)) {
                if (cap < OV_SSIZE_T_MAX / 10)
                    cap = cap * 10 + (*f - '0');
                f++;
            }
        }
        while (*f && *f != '%' && !is_ascii_letter((unsigned char)*f))
            f++;
        Width w;
        f = read_modifier(f, &w);
        switch (*f) {
        case 'c':
            *s++ = (char)va_arg(args, int);
            break;
        case 'd':
            s = put_signed(s, read_signed(&args, w));
            break;
        case 'u':
            s = put_unsigned(s, read_unsigned(&args, w));
            break;
        case 'i':
            s = put_signed(s, va_arg(args, int));
            break;
        case 'x':
            // The argument is read as an int and shown as its 32-bit pattern, so -1 gives
            // "ffffffff".
            s = put_hex(s, (uint32_t)va_arg(args, int));
            break;
        case 's': {
            const char *t = va_arg(args, const char *);
            size_t len = cap > 0 ? strnlen(t, (size_t)cap) : strlen(t);
            memcpy(s, t, len);
            s += len;
            break;
        }
        case 'p': {
            // The host's pointer text has no prefix: "0x" goes in front of its digits.
            *s++ = '0';
            *s++ = 'x';
            OvPlat_FormatPointer(s, va_arg(args, void *));
            // Moves past the 16 digits the platform call writes for a pointer.
            s += 16;
            break;
        }
        case '%':
            *s++ = '%';
            break;
        default: {
            // An unknown conversion: the rest of the format is copied as it is.
            size_t len = strlen(start);
            memcpy(s, start, len);
            s += len;
            goto end;
        }
        }
    }
end:
    va_end(args);
    // Cuts the string down to what was written. On failure the resize has already released it.
    if (_OvString_Resize(&string, s - begin) < 0)
        return nullptr;
    return string;
}

// The variadic front of OvString_FromFormatV, with the same conversions. It returns a new
// reference, or null with an exception set.
OvObject *OvString_FromFormat(const char *format, ...)
{
    va_list vargs;
    va_start(vargs, format);
    OvObject *ret = OvString_FromFormatV(format, vargs);
    va_end(vargs);
    return ret;
}

// ---- Backslash escapes ----

}  // extern "C"

namespace {

// Recodes the run of bytes with the high bit set at *ps from UTF-8 into `encoding`, appends the
// bytes at *pp and moves *ps past the run. The room was sized at 4 bytes per input byte; a run
// that recodes longer grows the result (*pv, *begin and *room follow). False with the error
// set; *pv is null when growing failed.
bool recode_run(OvObject **pv, char **begin, char **pp, Ov_ssize_t *room, const char **ps,
                const char *end, const char *errors, const char *encoding)
{
    // The caller makes sure that the byte at *ps has its high bit set. The run is therefore at
    // least one byte long and *ps always moves on, which is what ends the caller's loop.
    const char *t = *ps;
    while (t < end && (*t & 0x80))
        t++;
    OvObject *u = OvUnicodeUCS2_DecodeUTF8Stateful(*ps, t - *ps, errors, nullptr);
    if (u == nullptr)
        return false;
    OvObject *w = OvUnicodeUCS2_AsEncodedString(u, encoding, errors);
    Ov_DECREF(u);
    if (w == nullptr)
        return false;
    Ov_ssize_t n = OvString_GET_SIZE(w);
    // Kept as an offset and not as a pointer, because growing the result can move it.
    Ov_ssize_t written = *pp - *begin;
    // Room for the run and for the rest of the input at one byte each; later runs check again.
    Ov_ssize_t need = written + n + (end - t);
    if (need > *room) {
        // Doubles the room if that is more than needed, so that many long runs do not cause a
        // reallocation each. The first test keeps the doubling from overflowing.
        Ov_ssize_t grown = *room <= OV_SSIZE_T_MAX / 2 && 2 * *room > need ? 2 * *room : need;
        if (_OvString_Resize(pv, grown) < 0) {
            Ov_DECREF(w);
            return false;
        }
        *room = grown;
        *begin = OvString_AS_STRING(*pv);
        *pp = *begin + written;
    }
    memcpy(*pp, OvString_AS_STRING(w), (size_t)n);
    *pp += n;
    *ps = t;
    Ov_DECREF(w);
    return true;
}

}  // namespace

extern "C" {

// Turns the backslash escapes of a literal's text into bytes and returns a new str. If
// recode_encoding is given, runs of bytes with the high bit are also converted from UTF-8 to that
// encoding; otherwise they are copied unchanged. The errors argument decides about a broken \x
// escape and is passed on to the conversion; null means strict for the escape.
OvObject *OvString_DecodeEscape(const char *s, Ov_ssize_t len, const char *errors,
                                Ov_ssize_t unicode, const char *recode_encoding)
{
    (void)unicode;
    // No escape produces more bytes than it takes up, so the input length is enough room when
    // nothing is recoded.
    Ov_ssize_t room = len;
    if (recode_encoding != nullptr) {
        if (len > OV_SSIZE_T_MAX / 4) {
            OvErr_SetString(OvExc_OverflowError, "string is too large");
            return nullptr;
        }
        room = 4 * len;
    }
    OvObject *v = OvString_FromStringAndSize(nullptr, room);
    if (v == nullptr)
        return nullptr;
    char *begin = as_str(v)->ob_bytes;
    char *p = begin;
    const char *end = s + len;
    while (s < end) {
        if (*s != '\\') {
            // The whole run of high bytes goes over at once, since a multi-byte character must not
            // be split. recode_run moves s and p and may replace the buffer.
            if (recode_encoding != nullptr && (*s & 0x80)) {
                if (!recode_run(&v, &begin, &p, &room, &s, end, errors, recode_encoding))
                    goto failed;
                continue;
            }
            *p++ = *s++;
            continue;
        }
        s++;
        if (s == end) {
            OvErr_SetString(OvExc_ValueError, "Trailing \\ in string");
            goto failed;
        }
        switch (*s++) {
        // A backslash before a line feed drops both, which continues a literal on the next line.
        case '\n':
            break;
        case '\\':
            *p++ = '\\';
            break;
        case '\'':
            *p++ = '\'';
            break;
        case '"':
            *p++ = '"';
            break;
        case 'b':
            *p++ = '\b';
            break;
        case 'f':
            *p++ = '\014';
            break;
        case 't':
            *p++ = '\t';
            break;
        case 'n':
            *p++ = '\n';
            break;
        case 'r':
            *p++ = '\r';
            break;
        case 'v':
            *p++ = '\013';
            break;
        case 'a':
            *p++ = '\007';
            break;
        case '0': case '1': case '2': case '3':
        case '4': case '5': case '6': case '7': {
            // s has moved past the first digit already, hence s[-1]. At most two more digits
            // follow: \101 gives 65, the letter A, and \777 gives 511, of which the low eight
            // bits, 255, are kept.
            unsigned c = (unsigned)(s[-1] - '0');
            if (s < end && *s >= '0' && *s <= '7') {
                c = (c << 3) + (unsigned)(*s++ - '0');
                if (s < end && *s >= '0' && *s <= '7')
                    c = (c << 3) + (unsigned)(*s++ - '0');
            }
            *p++ = (char)(c & 0xFF);
            break;
        }
        case 'x':
            // Exactly two hexadecimal digits are needed, and both must lie before the end: \x41
            // gives 4 * 16 + 1 = 65.
            if (s + 1 < end && hex_value((unsigned char)s[0]) >= 0 &&
                hex_value((unsigned char)s[1]) >= 0) {
                *p++ = (char)((hex_value((unsigned char)s[0]) << 4) | hex_value((unsigned char)s[1]));
                s += 2;
                break;
            }
            if (errors == nullptr || strcmp(errors, "strict") == 0) {
                OvErr_SetString(OvExc_ValueError, "invalid \\x escape");
                goto failed;
            }
            if (strcmp(errors, "replace") == 0) {
                *p++ = '?';
            } else if (strcmp(errors, "ignore") != 0) {
                OvErr_Format(OvExc_ValueError, "decoding error; unknown error handling code: %.400s",
                             errors);
                goto failed;
            }
            // The broken escape is dropped together with one hexadecimal digit after it.
            if (s < end && hex_value((unsigned char)*s) >= 0)
                s++;
            break;
        default:
            // Not an escape: the backslash stays and the byte is read again as ordinary.
            *p++ = '\\';
            // Going back one byte lets the main loop treat it normally: \q comes out as both
            // characters, and a byte with the high bit still starts a run that is recoded as a
            // whole.
            s--;
            break;
        }
    }
    // Trims the unused room. An exact fit skips the call, and a failed resize has released v by
    // itself.
    if (p - begin < room && _OvString_Resize(&v, p - begin) < 0)
        return nullptr;
    return v;
failed:
    // v can be null here, because a failed growth in recode_run has released it and cleared the
    // pointer.
    Ov_XDECREF(v);
    return nullptr;
}

}  // extern "C"

// ---- Codec wrappers and file-system names -----------------------------------------------------

namespace {

// The codec result of a str, as decode (true) or encode (false) by name.
OvObject *str_codec_object(OvObject *str, const char *encoding, const char *errors, bool decode)
{
    // Returns whatever object the codec gave, without looking at its type. A null or non-str
    // argument is reported as a bad argument, and a null encoding means the default one.
    if (str == nullptr || !OvString_Check(str)) {
        OvErr_BadArgument();
        return nullptr;
    }
    if (encoding == nullptr)
        encoding = OvUnicodeUCS2_GetDefaultEncoding();
    return decode ? _OvCodec_DecodeText(str, encoding, errors)
                  : _OvCodec_EncodeText(str, encoding, errors);
}

// The codec result as a str: a unicode result is encoded with the default encoding.
OvObject *str_codec_string(OvObject *str, const char *encoding, const char *errors, bool decode)
{
    OvObject *v = str_codec_object(str, encoding, errors, decode);
    if (v == nullptr)
        return nullptr;
    // A codec may well answer with a unicode; it is turned into bytes here so that the caller gets
    // a str in the end.
    if (OvUnicode_Check(v)) {
        OvObject *s = OvUnicodeUCS2_AsEncodedString(v, nullptr, nullptr);
        Ov_DECREF(v);
        if (s == nullptr)
            return nullptr;
        v = s;
    }
    // Anything else the codec returned is refused and released. The message names the direction so
    // that the faulty codec can be found.
    if (!OvString_Check(v)) {
        OvErr_Format(OvExc_TypeError,
                     decode ? "decoder did not return a string object (type=%.400s)"
                            : "encoder did not return a string object (type=%.400s)",
                     Ov_TYPE(v)->tp_name);
        Ov_DECREF(v);
        return nullptr;
    }
    return v;
}

OvObject *bytes_codec_string(const char *s, Ov_ssize_t size, const char *encoding,
                             const char *errors, bool decode)
{
    // Wraps the raw bytes in a temporary str, because the codec calls work on objects. It is
    // released on both outcomes.
    OvObject *str = OvString_FromStringAndSize(s, size);
    if (str == nullptr)
        return nullptr;
    OvObject *v = str_codec_string(str, encoding, errors, decode);
    Ov_DECREF(str);
    return v;
}

}  // namespace

extern "C" {

// The two functions ending in Object pass on any type of codec result; the two ending in String
// insist on a str and encode a unicode result.
OvObject *OvString_AsDecodedObject(OvObject *str, const char *encoding, const char *errors)
{
    return str_codec_object(str, encoding, errors, true);
}

OvObject *OvString_AsEncodedObject(OvObject *str, const char *encoding, const char *errors)
{
    return str_codec_object(str, encoding, errors, false);
}

OvObject *OvString_AsDecodedString(OvObject *str, const char *encoding, const char *errors)
{
    return str_codec_string(str, encoding, errors, true);
}

OvObject *OvString_AsEncodedString(OvObject *str, const char *encoding, const char *errors)
{
    return str_codec_string(str, encoding, errors, false);
}

OvObject *OvString_Decode(const char *s, Ov_ssize_t size, const char *encoding,
                          const char *errors)
{
    return bytes_codec_string(s, size, encoding, errors, true);
}

OvObject *OvString_Encode(const char *s, Ov_ssize_t size, const char *encoding,
                          const char *errors)
{
    return bytes_codec_string(s, size, encoding, errors, false);
}

// An argument converter: it returns 1 with a new reference in *addr that the caller must release,
// or 0 with an exception set. A str passes through unchanged, and anything else is made unicode
// first and then encoded for the file system.
int OvUnicode_FSConverter(OvObject *arg, void *addr)
{
    OvObject **out = (OvObject **)addr;
    if (OvString_Check(arg)) {
        Ov_INCREF(arg);
        *out = arg;
        return 1;
    }
    OvObject *u;
    if (OvUnicode_CheckExact(arg)) {
        Ov_INCREF(arg);
        u = arg;
    } else if (OvUnicode_Check(arg)) {
        // An instance of a unicode subclass is copied from its units into a new unicode object
        // before it is encoded.
        u = OvUnicodeUCS2_FromUnicode(OvUnicode_AS_UNICODE(arg), OvUnicode_GET_SIZE(arg));
    } else {
        u = OvUnicodeUCS2_FromEncodedObject(arg, nullptr, "strict");
    }
    if (u == nullptr) {
        // An error already set by the conversion is more exact, so the general message is used
        // only when there is none.
        if (!OvErr_Occurred())
            OvErr_Format(OvExc_TypeError, "must be string or unicode or text buffer, not %.50s",
                         Ov_TYPE(arg)->tp_name);
        return 0;
    }
    // The file-system encoding is the ANSI code page.
    OvObject *bytes = OvUnicodeUCS2_AsEncodedString(u, "mbcs", nullptr);
    Ov_DECREF(u);
    if (bytes == nullptr) {
        if (!OvErr_Occurred())
            OvErr_SetString(OvExc_TypeError, "(encoding failed)");
        return 0;
    }
    if (!OvString_Check(bytes)) {
        Ov_DECREF(bytes);
        OvErr_SetString(OvExc_TypeError, "(encoder failed to return a string)");
        return 0;
    }
    // A NUL inside would cut the name short for any system call that reads up to the first NUL, so
    // such a name is refused: its size is then greater than its strlen.
    if ((size_t)OvString_GET_SIZE(bytes) != strlen(OvString_AS_STRING(bytes))) {
        Ov_DECREF(bytes);
        OvErr_SetString(OvExc_ValueError, "embedded null byte");
        return 0;
    }
    *out = bytes;
    return 1;
}

}  // extern "C"

// ---- The type's slots ----

namespace {

void string_dealloc(OvObject *op)
{
    // A short exact str goes to the chain of its length (the common case, tested first).
    if (Ov_LIKELY(as_str(op)->ob_interned == STR_NOT_INTERNED && Ov_TYPE(op) == &OvString_Type &&
                  Ov_SIZE(op) <= kStrFreeMaxLen)) {
        Ov_ssize_t n = Ov_SIZE(op);
        // If chain 15 is full, chains 14 and 13 are tried, and if those are full too the block is
        // freed. Only shorter lengths qualify, because a block may be larger than its chain needs
        // but never smaller.
        if (Ov_UNLIKELY(str_free_count[n] >= kStrFreeDepth)) {
            // A full chain passes the block to a shorter length's (strs that grew in place
            // die longer than they were made).
            n = n >= 1 && str_free_count[n - 1] < kStrFreeDepth   ? n - 1
                : n >= 2 && str_free_count[n - 2] < kStrFreeDepth ? n - 2
                                                                  : -1;
        }
        if (n >= 0) {
            // The type is no longer needed in a dead string, so its field becomes the link. The
            // other fields stay stale until str_alloc or _OvString_Append sets them again.
            op->ob_type = (OvTypeObject *)str_free[n];
            str_free[n] = as_str(op);
            str_free_count[n]++;
            return;
        }
    }
    // Reached by long strings, instances of subclasses, interned strings and short ones whose
    // chains are full.
    switch (as_str(op)->ob_interned) {
    case STR_NOT_INTERNED:
        break;
    case STR_INTERNED_MORTAL:
        // Restore the table's two uncounted references before it drops them.
        Ov_REFCNT(op) = 3;
        if (OvDict_DelItem(_Ov_interned_strings, op) != 0)
            Ov_FatalError("deletion of interned string failed");
        break;
    // The extra reference from OvString_InternImmortal rules this out unless someone has released
    // a reference that was not theirs.
    case STR_INTERNED_IMMORTAL:
        Ov_FatalError("Immortal interned string died.");
    default:
        Ov_FatalError("Inconsistent interned string state.");
    }
    // Goes through the type's own slot, since an instance of a subclass may have been allocated in
    // another way.
    Ov_TYPE(op)->tp_free(op);
}

// Writes the bytes as the repr would show them, quoted.
void print_quoted(const unsigned char *s, Ov_ssize_t n, FILE *fp)
{
    // Writes straight to the file without building a str. Quote and escape rules match
    // OvString_Repr with smartquotes on, so printing a string and printing its repr give the same
    // text.
    int quote = '\'';
    if (memchr(s, '\'', (size_t)n) && !memchr(s, '"', (size_t)n))
        quote = '"';
    fputc(quote, fp);
    for (Ov_ssize_t i = 0; i < n; i++) {
        unsigned char c = s[i];
        if (c == quote || c == '\\') {
            fputc('\\', fp);
            fputc(c, fp);
        } else if (c == '\t') {
            fputs("\\t", fp);
        } else if (c == '\n') {
            fputs("\\n", fp);
        } else if (c == '\r') {
            fputs("\\r", fp);
        } else if (c < ' ' || c >= 0x7f) {
            char esc[4] = {'\\', 'x', hex_lower[c >> 4], hex_lower[c & 0xF]};
            fwrite(esc, 1, 4, fp);
        } else {
            fputc(c, fp);
        }
    }
    fputc(quote, fp);
}

// With the raw flag the bytes go out as they are, NUL bytes included, because the length is given
// to fwrite; without it the quoted form is written.
int string_print(OvObject *op, FILE *fp, int flags)
{
    const unsigned char *data = ubytes(op);
    Ov_ssize_t size = Ov_SIZE(op);
    if (flags & Ov_PRINT_RAW) {
        // One write at most 2^31 - 1 bytes long.
        while (size > (Ov_ssize_t)INT32_MAX) {
            // Each piece is 2^31 - 16384 bytes. The loop runs until the rest fits the limit, which
            // the last write then takes.
            fwrite(data, 1, 0x7FFFC000, fp);
            data += 0x7FFFC000;
            size -= 0x7FFFC000;
        }
        fwrite(data, 1, (size_t)size, fp);
        return 0;
    }
    print_quoted(data, size, fp);
    return 0;
}

OvObject *string_repr(OvObject *op) { return OvString_Repr(op, 1); }

// An exact str is its own text. An instance of a subclass is copied into a plain str, so the
// result never carries the subclass.
OvObject *string_str(OvObject *s)
{
    if (OvString_CheckExact(s)) {
        Ov_INCREF(s);
        return s;
    }
    return OvString_FromStringAndSize(as_str(s)->ob_bytes, Ov_SIZE(s));
}

Ov_long string_hash(OvObject *op) { return _OvString_Hash(op); }

// Two strs compare by their bytes; with any other operand the answer is left to the other side
// through NotImplemented.
OvObject *string_richcompare(OvObject *a, OvObject *b, int op)
{
    if (!OvString_Check(a) || !OvString_Check(b))
        Ov_RETURN_NOTIMPLEMENTED;
    bool result;
    // The same object needs no look at its bytes, whatever its length.
    if (a == b) {
        switch (op) {
        case Ov_LE:
        case Ov_EQ:
        case Ov_GE:
            result = true;
            break;
        case Ov_LT:
        case Ov_NE:
        case Ov_GT:
            result = false;
            break;
        default:
            Ov_RETURN_NOTIMPLEMENTED;
        }
    } else if (op == Ov_EQ) {
        result = _OvString_Eq(a, b);
    } else {
        int c = _OvString_Order(a, b);
        switch (op) {
        case Ov_LT:
            result = c < 0;
            break;
        case Ov_LE:
            result = c <= 0;
            break;
        case Ov_NE:
            result = c != 0;
            break;
        case Ov_GT:
            result = c > 0;
            break;
        case Ov_GE:
            result = c >= 0;
            break;
        default:
            Ov_RETURN_NOTIMPLEMENTED;
        }
    }
    OvObject *r = result ? Ov_True : Ov_False;
    Ov_INCREF(r);
    return r;
}

Ov_ssize_t string_length(OvObject *a) { return Ov_SIZE(a); }

OvObject *string_concat(OvObject *a, OvObject *b) { return _OvString_Concat(a, b); }

// Builds n copies in a new string. A negative count is treated as 0.
OvObject *string_repeat(OvObject *a, Ov_ssize_t n)
{
    Ov_ssize_t len = Ov_SIZE(a);
    if (n < 0)
        n = 0;
    // Checked by division before multiplying, so the product below cannot overflow.
    if (n != 0 && len > OV_SSIZE_T_MAX / n) {
        OvErr_SetString(OvExc_OverflowError, "repeated string is too long");
        return nullptr;
    }
    Ov_ssize_t size = len * n;
    // The sizes agree when n is 1 or the string is empty, and then the string itself is the
    // result. An instance of a subclass is still copied, to give an exact str.
    if (size == len && OvString_CheckExact(a)) {
        Ov_INCREF(a);
        return a;
    }
    if (size > kStrMaxSize) {
        OvErr_SetString(OvExc_OverflowError, "repeated string is too long");
        return nullptr;
    }
    OvStringObject *op = str_alloc(size);
    if (op == nullptr)
        return nullptr;
    if (len == 1) {
        memset(op->ob_bytes, as_str(a)->ob_bytes[0], (size_t)n);
    } else if (size > 0) {
        // Copy once, then double the filled part until the length is reached.
        memcpy(op->ob_bytes, as_str(a)->ob_bytes, (size_t)len);
        // For a length of 3 and n = 5 the filled part goes 3, 6, 12, 15; the last step copies only
        // the 3 bytes still missing. Source and target never overlap, because no step copies more
        // than is filled.
        Ov_ssize_t filled = len;
        while (filled < size) {
            Ov_ssize_t j = filled < size - filled ? filled : size - filled;
            memcpy(op->ob_bytes + filled, op->ob_bytes, (size_t)j);
            filled += j;
        }
    }
    return (OvObject *)op;
}

// Expects an index already counted from the start; string_subscript adds the length to negative
// ones before it calls this. The result is the cached one-byte string.
OvObject *string_item(OvObject *a, Ov_ssize_t i)
{
    if (i < 0 || i >= Ov_SIZE(a)) {
        OvErr_SetString(OvExc_IndexError, "string index out of range");
        return nullptr;
    }
    return one_byte_string(ubytes(a)[i]);
}

// Bounds outside the string are pulled in rather than refused: for a length of 5, the bounds -2
// and 9 give the whole string, and a start after the end gives the empty one.
OvObject *string_slice(OvObject *a, Ov_ssize_t i, Ov_ssize_t j)
{
    Ov_ssize_t size = Ov_SIZE(a);
    if (j < 0)
        j = 0;
    if (j > size)
        j = size;
    if (i <= 0 && j == size && OvString_CheckExact(a)) {
        Ov_INCREF(a);
        return a;
    }
    if (i < 0)
        i = 0;
    if (i > j)
        i = j;  // empty, and no pointer formed past the end
    return OvString_FromStringAndSize(as_str(a)->ob_bytes + i, j - i);
}

// Handles both s[i] and s[i:j:k]. Anything that is neither an index nor a slice raises TypeError.
OvObject *string_subscript(OvObject *self, OvObject *item)
{
    const Ov_ssize_t size = Ov_SIZE(self);
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        // -1 is also a valid index, so only a pending exception shows that the conversion failed.
        if (i == -1 && OvErr_Occurred())
            return nullptr;
        // For a length of 5, -1 becomes 4, while -7 becomes -2 and is refused by string_item.
        if (i < 0)
            i += size;
        return string_item(self, i);
    }
    if (OvSlice_Check(item)) {
        Ov_ssize_t start, stop, step;
        if (_OvSlice_Unpack(item, &start, &stop, &step) < 0)
            return nullptr;
        // Pulls the bounds into the string and gives the number of items, on which everything
        // below relies.
        Ov_ssize_t slicelength = _OvSlice_AdjustIndices(size, &start, &stop, step);
        if (slicelength <= 0)
            return OvString_FromStringAndSize("", 0);
        const char *src = as_str(self)->ob_bytes;
        if (step == 1) {
            if (start == 0 && slicelength == size && OvString_CheckExact(self)) {
                Ov_INCREF(self);
                return self;
            }
            return OvString_FromStringAndSize(src + start, slicelength);
        }
        // A single byte comes from the cache whatever the step is, so the loop below always
        // gathers at least two.
        if (slicelength == 1)
            return one_byte_string((unsigned char)src[start]);
        // Gathered straight into the result; every index visited lies inside the string.
        OvStringObject *op = str_alloc(slicelength);
        if (op == nullptr)
            return nullptr;
        // "abcdef"[4:0:-2] starts at 4 and gathers two bytes, indices 4 and 2, giving "ec".
        Ov_ssize_t cur = start;
        for (Ov_ssize_t i = 0;;) {
            op->ob_bytes[i] = src[cur];
            // Leaving before the step is added keeps cur from going outside the string, or
            // overflowing when the step is very large.
            if (++i == slicelength)
                break;
            cur += step;
        }
        return (OvObject *)op;
    }
    OvErr_Format(OvExc_TypeError, "string indices must be integers, not %.200s",
                 Ov_TYPE(item)->tp_name);
    return nullptr;
}

// The older buffer interface sees a string as one segment, so only index 0 exists. The pointer
// leads to the object's own bytes, which must not be written although its type would allow it.
Ov_ssize_t string_buffer_getreadbuf(OvObject *self, Ov_ssize_t index, void **ptr)
{
    if (index != 0) {
        OvErr_SetString(OvExc_SystemError, "accessing non-existent string segment");
        return -1;
    }
    *ptr = (void *)as_str(self)->ob_bytes;
    return Ov_SIZE(self);
}

// Strings are immutable and may be shared, so a writable view is always refused.
Ov_ssize_t string_buffer_getwritebuf(OvObject *, Ov_ssize_t, void **)
{
    OvErr_SetString(OvExc_TypeError, "Cannot use string as modifiable buffer");
    return -1;
}

Ov_ssize_t string_buffer_getsegcount(OvObject *self, Ov_ssize_t *lenp)
{
    if (lenp != nullptr)
        *lenp = Ov_SIZE(self);
    return 1;
}

Ov_ssize_t string_buffer_getcharbuf(OvObject *self, Ov_ssize_t index, char **ptr)
{
    if (index != 0) {
        OvErr_SetString(OvExc_SystemError, "accessing non-existent string segment");
        return -1;
    }
    *ptr = as_str(self)->ob_bytes;
    return Ov_SIZE(self);
}

int string_buffer_getbuffer(OvObject *self, Ov_buffer *view, int flags)
{
    return OvBuffer_FillInfo(view, self, (void *)as_str(self)->ob_bytes, Ov_SIZE(self), 1, flags);
}

int string_contains(OvObject *str_obj, OvObject *sub_obj)
{
    // Returns 1 or 0, or -1 with an exception. A unicode operand moves the search to unicode, as
    // in the methods below.
    if (!OvString_Check(sub_obj)) {
        if (is_unicode(sub_obj))
            return u_contains(str_obj, sub_obj);
        OvErr_Format(OvExc_TypeError, "'in <string>' requires string as left operand, not %.200s",
                     Ov_TYPE(sub_obj)->tp_name);
        return -1;
    }
    return stringlib::substring_contains<stringlib::StrInstance>(str_obj, sub_obj);
}

// There are no slots for assigning items or slices, which is what makes a str read-only to
// programs.
OvSequenceMethods string_as_sequence = {
    .sq_length = string_length,
    .sq_concat = string_concat,
    .sq_repeat = string_repeat,
    .sq_item = string_item,
    .sq_slice = string_slice,
    .sq_contains = string_contains,
};

// The % operator: NotImplemented unless the left operand is a str.
OvObject *string_mod(OvObject *v, OvObject *w)
{
    if (!OvString_Check(v))
        Ov_RETURN_NOTIMPLEMENTED;
    return OvString_Format(v, w);
}

// Only % needs the number table; + and * are served by the concat and repeat slots above.
OvNumberMethods string_as_number = {
    .nb_remainder = string_mod,
};

OvMappingMethods string_as_mapping = {
    .mp_length = string_length,
    .mp_subscript = string_subscript,
};

OvBufferProcs string_as_buffer = {
    .bf_getreadbuffer = string_buffer_getreadbuf,
    .bf_getwritebuffer = string_buffer_getwritebuf,
    .bf_getsegcount = string_buffer_getsegcount,
    .bf_getcharbuffer = string_buffer_getcharbuf,
    .bf_getbuffer = string_buffer_getbuffer,
};

// Declared ahead because str_subtype_new calls string_new for the text, and string_new passes
// subclasses to str_subtype_new.
OvObject *string_new(OvTypeObject *type, OvObject *args, OvObject *kwds);

// An instance of a str subclass: the exact str of the arguments copied into it, hash
// included; subclass instances are never interned.
OvObject *str_subtype_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    // Building an exact str first means the arguments are read in one way for all types. The copy
    // is needed because the type's own allocator decides the layout of the new object.
    OvObject *tmp = string_new(&OvString_Type, args, kwds);
    if (tmp == nullptr)
        return nullptr;
    const Ov_ssize_t n = Ov_SIZE(tmp);
    OvObject *pnew = type->tp_alloc(type, n);
    if (pnew != nullptr) {
        // The NUL is copied along with the n bytes.
        memcpy(as_str(pnew)->ob_bytes, as_str(tmp)->ob_bytes, (size_t)n + 1);
        // The text is the same, so a hash already computed stays right, and the mark for none is
        // copied just as well.
        as_str(pnew)->ob_hash = as_str(tmp)->ob_hash;
        as_str(pnew)->ob_interned = STR_NOT_INTERNED;
    }
    Ov_DECREF(tmp);
    return pnew;
}

OvObject *string_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    // Creates a str for the type's constructor; called without an argument it gives the empty
    // string.
    if (type != &OvString_Type)
        return str_subtype_new(type, args, kwds);
    // str(x), the common call, needs no parsing.
    if (kwds == nullptr && OvTuple_CheckExact(args) && OvTuple_GET_SIZE(args) == 1)
        return OvObject_Str(OvTuple_GET_ITEM(args, 0));
    static char *kwlist[] = {(char *)"object", nullptr};
    OvObject *x = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|O:str", kwlist, &x))
        return nullptr;
    if (x == nullptr)
        return OvString_FromString("");
    return OvObject_Str(x);
}

// basestring exists only as the common base for type tests, so every attempt to create one is
// refused.
OvObject *basestring_new(OvTypeObject *, OvObject *, OvObject *)
{
    OvErr_SetString(OvExc_TypeError, "The basestring type cannot be instantiated");
    return nullptr;
}

// ---- Methods ----

using stringlib::StrInstance;

inline OvObject *bool_result(bool b) { return OvBool_FromLong(b); }

// A text argument (separator, substring, prefix, replacement, table): a str gives its bytes,
// any other object but unicode its single-segment character buffer. 1 with the bytes; 0 for a
// unicode (the caller hands the call to unicode); -1 with the buffer's TypeError.
int text_arg(OvObject *o, const char **s, Ov_ssize_t *n)
{
    // The pointer is borrowed from the object: the bytes stay usable only while the caller's
    // argument is alive.
    if (OvString_Check(o)) {
        *s = OvString_AS_STRING(o);
        *n = Ov_SIZE(o);
        return 1;
    }
    if (is_unicode(o))
        return 0;
    return OvObject_AsCharBuffer(o, s, n) == 0 ? 1 : -1;
}

// Character classes of the C runtime in the current locale, the byte read as unsigned.
inline bool c_isspace(unsigned char c) { return isspace(c) != 0; }
inline bool c_islower(unsigned char c) { return islower(c) != 0; }
inline bool c_isupper(unsigned char c) { return isupper(c) != 0; }

// Case mapping is ASCII-only: a byte changes only when the C runtime classes it so and it
// lies in a..z (A..Z).
inline char to_upper(unsigned char c) { return c >= 'a' && c <= 'z' && c_islower(c) ? (char)(c - 32) : (char)c; }
inline char to_lower(unsigned char c) { return c >= 'A' && c <= 'Z' && c_isupper(c) ? (char)(c + 32) : (char)c; }

OvObject *string_join(OvObject *self, OvObject *iterable) { return _OvString_Join(self, iterable); }

// Common to split and rsplit and to both ways of calling them. A negative maxsplit means no limit.
OvObject *split_with(OvObject *self, OvObject *subobj, Ov_ssize_t maxsplit, bool right)
{
    if (maxsplit < 0)
        maxsplit = OV_SSIZE_T_MAX;
    const char *s = OvString_AS_STRING(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    if (subobj == Ov_None)
        return right ? stringlib::rsplit_whitespace<StrInstance>(self, s, n, maxsplit)
                     : stringlib::split_whitespace<StrInstance>(self, s, n, maxsplit);
    const char *sub;
    Ov_ssize_t m;
    // The order matters: a unicode separator must be noticed before any bytes are read, because
    // then the whole result has to be unicode.
    switch (text_arg(subobj, &sub, &m)) {
    case 0:
        return right ? u_rsplit(self, subobj, maxsplit)
                     : u_split(self, subobj, maxsplit);
    case 1:
        return right ? stringlib::rsplit<StrInstance>(self, s, n, sub, m, maxsplit)
                     : stringlib::split<StrInstance>(self, s, n, sub, m, maxsplit);
    default:
        return nullptr;
    }
}

OvObject *do_split(OvObject *self, OvObject *args, bool right)
{
    OvObject *subobj = Ov_None;
    Ov_ssize_t maxsplit = -1;
    // The name after the colon appears in argument errors, so each direction has its own format.
    if (!OvArg_ParseTuple(args, right ? "|On:rsplit" : "|On:split", &subobj, &maxsplit))
        return nullptr;
    return split_with(self, subobj, maxsplit, right);
}

OvObject *string_split(OvObject *self, OvObject *args) { return do_split(self, args, false); }
OvObject *string_rsplit(OvObject *self, OvObject *args) { return do_split(self, args, true); }

// A new str of the receiver's length with each byte mapped.
template <typename Map>
OvObject *map_bytes(OvObject *self, Map map)
{
    const Ov_ssize_t n = Ov_SIZE(self);
    OvObject *r = OvString_FromStringAndSize(nullptr, n);
    if (r == nullptr)
        return nullptr;
    const unsigned char *s = ubytes(self);
    char *out = OvString_AS_STRING(r);
    // The map is called exactly once per byte and from left to right. string_title and
    // string_capitalize keep state between calls and depend on that order.
    for (Ov_ssize_t i = 0; i < n; i++)
        out[i] = map(s[i]);
    return r;
}

OvObject *string_lower(OvObject *self, OvObject *) { return map_bytes(self, to_lower); }
OvObject *string_upper(OvObject *self, OvObject *) { return map_bytes(self, to_upper); }

OvObject *string_swapcase(OvObject *self, OvObject *)
{
    // The class test picks the direction, and the mapping itself still leaves everything outside
    // the ASCII letters alone.
    return map_bytes(self, [](unsigned char c) {
        if (c_islower(c))
            return to_upper(c);
        if (c_isupper(c))
            return to_lower(c);
        return (char)c;
    });
}

OvObject *string_title(OvObject *self, OvObject *)
{
    // Remembers whether the byte before belonged to a word. "hELLO wORLD" becomes "Hello World",
    // and "it's" becomes "It'S", because the apostrophe ends a word here.
    bool previous_is_cased = false;
    return map_bytes(self, [&previous_is_cased](unsigned char c) {
        char out = (char)c;
        if (c_islower(c)) {
            if (!previous_is_cased)
                out = to_upper(c);
            previous_is_cased = true;
        } else {
            if (previous_is_cased && c_isupper(c))
                out = to_lower(c);
            // Reached for bytes that are not lower case: an upper-case letter continues or starts
            // a word, and any other byte ends it.
            previous_is_cased = c_isupper(c);
        }
        return out;
    });
}

OvObject *string_capitalize(OvObject *self, OvObject *)
{
    // Only the first byte is raised, even if it is not a letter: "1ABC" gives "1abc".
    bool first = true;
    return map_bytes(self, [&first](unsigned char c) {
        if (first) {
            first = false;
            return to_upper(c);
        }
        return to_lower(c);
    });
}

// True when the string is non-empty and every byte passes the test.
template <typename Test>
OvObject *all_bytes(OvObject *self, Test test)
{
    const unsigned char *s = ubytes(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    if (n == 1)
        return bool_result(test(s[0]));
    // The loop alone would answer true for an empty string, so this case is settled first.
    if (n == 0)
        return bool_result(false);
    for (Ov_ssize_t i = 0; i < n; i++)
        if (!test(s[i]))
            return bool_result(false);
    return bool_result(true);
}

OvObject *string_isspace(OvObject *self, OvObject *) { return all_bytes(self, c_isspace); }
OvObject *string_isdigit(OvObject *self, OvObject *)
{
    return all_bytes(self, [](unsigned char c) { return isdigit(c) != 0; });
}
OvObject *string_isalpha(OvObject *self, OvObject *)
{
    return all_bytes(self, [](unsigned char c) { return isalpha(c) != 0; });
}
OvObject *string_isalnum(OvObject *self, OvObject *)
{
    return all_bytes(self, [](unsigned char c) { return isalnum(c) != 0; });
}

// islower (want lower, refuse upper) and isupper (the mirror).
OvObject *cased_only(OvObject *self, bool (*want)(unsigned char), bool (*refuse)(unsigned char))
{
    // One byte of the refused case ends the search, and bytes without case are skipped: for
    // islower "a1" is true, "aB" is false and "12" is false, since no cased byte was seen.
    const unsigned char *s = ubytes(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    if (n == 1)
        return bool_result(want(s[0]));
    bool cased = false;
    for (Ov_ssize_t i = 0; i < n; i++) {
        if (refuse(s[i]))
            return bool_result(false);
        if (!cased && want(s[i]))
            cased = true;
    }
    return bool_result(cased);
}

OvObject *string_islower(OvObject *self, OvObject *) { return cased_only(self, c_islower, c_isupper); }
OvObject *string_isupper(OvObject *self, OvObject *) { return cased_only(self, c_isupper, c_islower); }

OvObject *string_istitle(OvObject *self, OvObject *)
{
    // The test to match string_title: an upper-case letter may only start a word and a lower-case
    // one may only continue it. "It'S" passes, "IT" and "it" do not.
    const unsigned char *s = ubytes(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    // A single byte can only start a word, so it must be upper case.
    if (n == 1)
        return bool_result(c_isupper(s[0]));
    bool cased = false, previous_is_cased = false;
    for (Ov_ssize_t i = 0; i < n; i++) {
        unsigned char c = s[i];
        if (c_isupper(c)) {
            if (previous_is_cased)
                return bool_result(false);
            previous_is_cased = cased = true;
        } else if (c_islower(c)) {
            if (!previous_is_cased)
                return bool_result(false);
            previous_is_cased = cased = true;
        } else {
            previous_is_cased = false;
        }
    }
    return bool_result(cased);
}

// Counts occurrences in a part of the string. The unicode version gets the bounds as parsed,
// because it has to fit them to its own length.
OvObject *string_count(OvObject *self, OvObject *args)
{
    OvObject *subobj;
    Ov_ssize_t start, end;
    if (!stringlib::parse_find_args("count", args, &subobj, &start, &end))
        return nullptr;
    const char *sub;
    Ov_ssize_t m;
    switch (text_arg(subobj, &sub, &m)) {
    case 0: {
        // -1 is the error value of the unicode call, as a count is never negative.
        Ov_ssize_t count = u_count(self, subobj, start, end);
        return count == -1 ? nullptr : OvInt_FromSsize_t(count);
    }
    case 1:
        break;
    default:
        return nullptr;
    }
    const Ov_ssize_t n = Ov_SIZE(self);
    stringlib::adjust_indices(start, end, n);
    // A start beyond the end leaves a negative span. It has to be caught here, both to give 0 and
    // to keep a negative length out of the search.
    if (end - start < 0)
        return OvInt_FromSsize_t(0);
    return OvInt_FromSsize_t(stringlib::substring_count(OvString_AS_STRING(self) + start,
                                                        end - start, sub, m, OV_SSIZE_T_MAX));
}

// Matches substr at the start (direction < 0) or the end (direction > 0) of self[start:end].
// 1 or 0; -1 with the exception set.
int tailmatch(OvObject *self, OvObject *substr, Ov_ssize_t start, Ov_ssize_t end, int direction)
{
    const char *sub;
    Ov_ssize_t slen;
    switch (text_arg(substr, &sub, &slen)) {
    case 0:
        return (int)u_tailmatch(self, substr, start, end, direction);
    case 1:
        break;
    default:
        return -1;
    }
    return stringlib::tail_match(OvString_AS_STRING(self), Ov_SIZE(self), sub, slen, start, end,
                                 direction);
}

OvObject *startswith_with(OvObject *self, OvObject *subobj, Ov_ssize_t start, Ov_ssize_t end,
                          int direction)
{
    const char *name = direction < 0 ? "startswith" : "endswith";
    // The prefixes of a tuple are tried in order and the first match ends the loop, so later items
    // are not even checked for their type. An empty tuple gives False, and an error from an item
    // passes on unchanged.
    if (OvTuple_Check(subobj)) {
        for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(subobj); i++) {
            int r = tailmatch(self, OvTuple_GET_ITEM(subobj, i), start, end, direction);
            if (r == -1)
                return nullptr;
            if (r)
                return bool_result(true);
        }
        return bool_result(false);
    }
    int r = tailmatch(self, subobj, start, end, direction);
    if (r == -1) {
        // The buffer's TypeError is replaced by one that names the method and the accepted types;
        // other exceptions stay as they are.
        if (OvErr_ExceptionMatches(OvExc_TypeError))
            OvErr_Format(OvExc_TypeError, "%s first arg must be str, unicode, or tuple, not %s",
                         name, Ov_TYPE(subobj)->tp_name);
        return nullptr;
    }
    return bool_result(r != 0);
}

OvObject *do_startswith(OvObject *self, OvObject *args, int direction)
{
    OvObject *subobj;
    Ov_ssize_t start, end;
    if (!stringlib::parse_find_args(direction < 0 ? "startswith" : "endswith", args, &subobj,
                                    &start, &end))
        return nullptr;
    return startswith_with(self, subobj, start, end, direction);
}

OvObject *string_startswith(OvObject *self, OvObject *args) { return do_startswith(self, args, -1); }
OvObject *string_endswith(OvObject *self, OvObject *args) { return do_startswith(self, args, +1); }

OvObject *do_partition(OvObject *self, OvObject *sep_obj, bool right)
{
    const char *sep;
    Ov_ssize_t m;
    // Both directions share the sorting of the argument; only the final call differs.
    switch (text_arg(sep_obj, &sep, &m)) {
    case 0:
        return right ? u_rpartition(self, sep_obj) : u_partition(self, sep_obj);
    case 1:
        break;
    default:
        return nullptr;
    }
    const char *s = OvString_AS_STRING(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    return right ? stringlib::rpartition<StrInstance>(self, s, n, sep_obj, sep, m)
                 : stringlib::partition<StrInstance>(self, s, n, sep_obj, sep, m);
}

OvObject *string_partition(OvObject *self, OvObject *sep) { return do_partition(self, sep, false); }
OvObject *string_rpartition(OvObject *self, OvObject *sep) { return do_partition(self, sep, true); }

// The position found by find (direction > 0) or rfind, -1 when absent, -2 on error.
Ov_ssize_t find_internal(OvObject *self, OvObject *args, int direction)
{
    // Since -1 already means not found, errors need a value of their own. find_result turns the
    // three outcomes into what the methods return.
    OvObject *subobj;
    Ov_ssize_t start, end;
    if (!stringlib::parse_find_args("find/rfind/index/rindex", args, &subobj, &start, &end))
        return -2;
    const char *sub;
    Ov_ssize_t m;
    switch (text_arg(subobj, &sub, &m)) {
    case 0:
        return u_find(self, subobj, start, end, direction);
    case 1:
        break;
    default:
        return -2;
    }
    const char *s = OvString_AS_STRING(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    return direction > 0 ? stringlib::find_in_slice(s, n, sub, m, start, end)
                         : stringlib::rfind_in_slice(s, n, sub, m, start, end);
}

OvObject *find_result(Ov_ssize_t pos, bool raise_absent)
{
    // The exception is already set when the position is -2. Only index and rindex ask for a
    // ValueError on -1; find and rfind return the -1 itself.
    if (pos == -2)
        return nullptr;
    if (pos == -1 && raise_absent) {
        OvErr_SetString(OvExc_ValueError, "substring not found");
        return nullptr;
    }
    return OvInt_FromSsize_t(pos);
}

OvObject *string_find(OvObject *self, OvObject *args) { return find_result(find_internal(self, args, +1), false); }
OvObject *string_index(OvObject *self, OvObject *args) { return find_result(find_internal(self, args, +1), true); }
OvObject *string_rfind(OvObject *self, OvObject *args) { return find_result(find_internal(self, args, -1), false); }
OvObject *string_rindex(OvObject *self, OvObject *args) { return find_result(find_internal(self, args, -1), true); }

// chars is null when none was given.
OvObject *strip_with(OvObject *self, OvObject *chars, int type)
{
    // The type is one of the constants LEFTSTRIP, RIGHTSTRIP and BOTHSTRIP. It also indexes the
    // name and format tables here and in do_strip, so the order of their entries has to follow
    // those constants.
    const char *s = OvString_AS_STRING(self);
    const Ov_ssize_t n = Ov_SIZE(self);
    if (chars == nullptr || chars == Ov_None) {
        Ov_ssize_t i, j;
        // The byte is made unsigned before the class test, because the C runtime's functions are
        // not defined for negative values.
        stringlib::strip_bounds(s, n, type, [](char c) { return c_isspace((unsigned char)c); }, &i, &j);
        return stringlib::stripped<StrInstance>(self, s, n, i, j);
    }
    if (OvString_Check(chars))
        return stringlib::strip_set<StrInstance>(self, s, n, type, OvString_AS_STRING(chars),
                                                 Ov_SIZE(chars));
    if (is_unicode(chars)) {
        return u_xstrip(self, type, chars);
    }
    static const char *const names[] = {"lstrip", "rstrip", "strip"};
    OvErr_Format(OvExc_TypeError, "%s arg must be None, str or unicode", names[type]);
    return nullptr;
}

OvObject *do_strip(OvObject *self, OvObject *args, int type)
{
    static const char *const formats[] = {"|O:lstrip", "|O:rstrip", "|O:strip"};
    OvObject *chars = nullptr;
    if (!OvArg_ParseTuple(args, formats[type], &chars))
        return nullptr;
    return strip_with(self, chars, type);
}

OvObject *string_strip(OvObject *self, OvObject *args) { return do_strip(self, args, stringlib::BOTHSTRIP); }
OvObject *string_lstrip(OvObject *self, OvObject *args) { return do_strip(self, args, stringlib::LEFTSTRIP); }
OvObject *string_rstrip(OvObject *self, OvObject *args) { return do_strip(self, args, stringlib::RIGHTSTRIP); }

OvObject *replace_with(OvObject *self, OvObject *from, OvObject *to, Ov_ssize_t count)
{
    // A unicode on either side moves the whole call, so from is tested before its bytes are
    // fetched and to is sorted right after. A bad from is therefore reported before a bad to.
    if (is_unicode(from))
        return u_replace(self, from, to, count);
    const char *from_s, *to_s;
    Ov_ssize_t from_len, to_len;
    if (OvObject_AsCharBuffer(from, &from_s, &from_len) < 0)
        return nullptr;
    switch (text_arg(to, &to_s, &to_len)) {
    case 0:
        return u_replace(self, from, to, count);
    case 1:
        break;
    default:
        return nullptr;
    }
    return stringlib::replace<StrInstance>(self, OvString_AS_STRING(self), Ov_SIZE(self), from_s,
                                           from_len, to_s, to_len, count);
}

OvObject *string_replace(OvObject *self, OvObject *args)
{
    OvObject *from, *to;
    Ov_ssize_t count = -1;
    if (!OvArg_ParseTuple(args, "OO|n:replace", &from, &to, &count))
        return nullptr;
    return replace_with(self, from, to, count);
}

// The second entries of split, startswith, endswith, strip and replace
// (internal/stackcall.h): a maxsplit or count of another type than int is converted by the
// table's entry.
OvObject *split_stack(OvObject *self, OvObject *const *args, Ov_ssize_t na)
{
    // The value of an exact int can be read directly. Any other type goes back through the
    // ordinary method, so that conversion and error messages are the same either way.
    if (na == 2 && !OvInt_CheckExact(args[1]))
        return _OvStack_CallTable(string_split, self, args, na);
    return split_with(self, na >= 1 ? args[0] : Ov_None, na == 2 ? OvInt_AS_LONG(args[1]) : -1,
                      false);
}

OvObject *startswith_stack(OvObject *self, OvObject *const *args, Ov_ssize_t)
{
    // Without start and end the whole string is meant. args[0] can be read without checking the
    // count, because the table entry in _OvString_StackMethods admits exactly one argument.
    return startswith_with(self, args[0], 0, OV_SSIZE_T_MAX, -1);
}

OvObject *endswith_stack(OvObject *self, OvObject *const *args, Ov_ssize_t)
{
    return startswith_with(self, args[0], 0, OV_SSIZE_T_MAX, +1);
}

OvObject *strip_stack(OvObject *self, OvObject *const *args, Ov_ssize_t na)
{
    return strip_with(self, na == 1 ? args[0] : nullptr, stringlib::BOTHSTRIP);
}

OvObject *replace_stack(OvObject *self, OvObject *const *args, Ov_ssize_t na)
{
    // As in split_stack, only an exact int is read directly as the count; without one, -1 is
    // passed, the same default string_replace uses.
    if (na == 3 && !OvInt_CheckExact(args[2]))
        return _OvStack_CallTable(string_replace, self, args, na);
    return replace_with(self, args[0], args[1], na == 3 ? OvInt_AS_LONG(args[2]) : -1);
}

OvObject *string_translate(OvObject *self, OvObject *args)
{
    // Maps each byte through a table of 256 and drops the bytes listed for deletion. If nothing
    // changes, an exact str is returned itself.
    OvObject *tableobj, *delobj = nullptr;
    if (!OvArg_UnpackTuple(args, "translate", 1, 2, &tableobj, &delobj))
        return nullptr;

    // A null table stands for None: bytes keep their value and only deletions take effect. The
    // length is set to 256 in that case so that the check below passes.
    const char *table = nullptr;
    Ov_ssize_t tablen = 0;
    if (OvString_Check(tableobj)) {
        table = OvString_AS_STRING(tableobj);
        tablen = Ov_SIZE(tableobj);
    } else if (tableobj == Ov_None) {
        tablen = 256;
    } else if (is_unicode(tableobj)) {
        // A unicode table deletes characters by its own entries, so a separate deletion argument
        // has no meaning there.
        if (delobj != nullptr) {
            OvErr_SetString(OvExc_TypeError, "deletions are implemented differently for unicode");
            return nullptr;
        }
        return u_translate(self, tableobj, nullptr);
    } else if (OvObject_AsCharBuffer(tableobj, &table, &tablen) < 0) {
        return nullptr;
    }
    if (tablen != 256) {
        OvErr_SetString(OvExc_ValueError, "translation table must be 256 characters long");
        return nullptr;
    }

    const char *del = nullptr;
    Ov_ssize_t dellen = 0;
    if (delobj != nullptr) {
        switch (text_arg(delobj, &del, &dellen)) {
        case 0:
            OvErr_SetString(OvExc_TypeError, "deletions are implemented differently for unicode");
            return nullptr;
        case 1:
            break;
        default:
            return nullptr;
        }
    }

    const Ov_ssize_t n = Ov_SIZE(self);
    const unsigned char *s = ubytes(self);
    // The result can only get shorter, so the receiver's length is enough.
    OvObject *result = OvString_FromStringAndSize(nullptr, n);
    if (result == nullptr)
        return nullptr;
    unsigned char *out = (unsigned char *)OvString_AS_STRING(result);
    const unsigned char *utable = (const unsigned char *)table;

    // Without deletions each output byte sits at its input's index, so no running position is
    // needed. The loop also notes whether any byte came out different, so an unchanged result can
    // be dropped in favour of the receiver.
    if (dellen == 0 && utable != nullptr) {
        bool changed = false;
        for (Ov_ssize_t i = 0; i < n; i++) {
            unsigned char c = utable[s[i]];
            out[i] = c;
            changed |= c != s[i];
        }
        if (changed || !OvString_CheckExact(self))
            return result;
        Ov_DECREF(result);
        Ov_INCREF(self);
        return self;
    }

    // Wider than a byte so that -1, the mark for deletion, differs from all 256 byte values.
    int map[256];
    for (int i = 0; i < 256; i++)
        map[i] = utable != nullptr ? utable[i] : i;
    // Written after the table's values, so deletion wins. It goes by the original byte and not by
    // what the table would make of it: "abc" without "b" and with no table gives "ac".
    for (Ov_ssize_t i = 0; i < dellen; i++)
        map[(unsigned char)del[i]] = -1;
    bool changed = false;
    Ov_ssize_t written = 0;
    for (Ov_ssize_t i = 0; i < n; i++) {
        int c = map[s[i]];
        if (c == -1) {
            changed = true;
            continue;
        }
        out[written++] = (unsigned char)c;
        changed |= c != s[i];
    }
    if (!changed && OvString_CheckExact(self)) {
        Ov_DECREF(result);
        Ov_INCREF(self);
        return self;
    }
    // Trims the room of the deleted bytes. For an empty receiver the result is already the right
    // length and may be the shared empty string.
    if (n > 0 && _OvString_Resize(&result, written) < 0)
        return nullptr;
    return result;
}

OvObject *string_ljust(OvObject *self, OvObject *args)
{
    // The last argument tells justify_method the side: 0 here, 1 for rjust and 2 for center.
    return stringlib::justify_method<StrInstance>(self, args, "n|c:ljust", 0);
}
OvObject *string_rjust(OvObject *self, OvObject *args)
{
    return stringlib::justify_method<StrInstance>(self, args, "n|c:rjust", 1);
}
OvObject *string_center(OvObject *self, OvObject *args)
{
    return stringlib::justify_method<StrInstance>(self, args, "n|c:center", 2);
}
OvObject *string_zfill(OvObject *self, OvObject *args) { return stringlib::zfill_method<StrInstance>(self, args); }

// format(s, format_spec): format_spec may be a str or a unicode (encoded with the default
// encoding).
OvObject *string__format__(OvObject *self, OvObject *args)
{
    OvObject *format_spec;
    if (!OvArg_ParseTuple(args, "O:__format__", &format_spec))
        return nullptr;
    if (!OvString_Check(format_spec) && !is_unicode(format_spec)) {
        OvErr_Format(OvExc_TypeError, "__format__ arg must be str or unicode, not %s",
                     Ov_TYPE(format_spec)->tp_name);
        return nullptr;
    }
    // Turns a unicode specification into a str and takes a new reference to one that is a str
    // already, so a single release serves both cases.
    OvObject *spec = OvObject_Str(format_spec);
    if (spec == nullptr)
        return nullptr;
    OvObject *result = _OvBytes_FormatAdvanced(self, OvString_AS_STRING(spec), OvString_GET_SIZE(spec));
    Ov_DECREF(spec);
    return result;
}

// encode / decode: the text codecs of the registry; the result must be a str or unicode.
OvObject *through_codec(OvObject *self, OvObject *args, OvObject *kwds, bool encode)
{
    // Unlike OvString_AsEncodedString and OvString_AsDecodedString, this passes a unicode result
    // on as it is; only other types are refused.
    static char *kwlist[] = {(char *)"encoding", (char *)"errors", nullptr};
    const char *encoding = nullptr, *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, encode ? "|ss:encode" : "|ss:decode", kwlist,
                                     &encoding, &errors))
        return nullptr;
    if (encoding == nullptr)
        encoding = OvUnicodeUCS2_GetDefaultEncoding();
    OvObject *v = encode ? _OvCodec_EncodeText(self, encoding, errors)
                         : _OvCodec_DecodeText(self, encoding, errors);
    if (v != nullptr && !OvString_Check(v) && !is_unicode(v)) {
        OvErr_Format(OvExc_TypeError, "%s did not return a string/unicode object (type=%.400s)",
                     encode ? "encoder" : "decoder", Ov_TYPE(v)->tp_name);
        Ov_DECREF(v);
        return nullptr;
    }
    return v;
}

OvObject *string_encode(OvObject *self, OvObject *args, OvObject *kwds)
{
    return through_codec(self, args, kwds, true);
}

OvObject *string_decode(OvObject *self, OvObject *args, OvObject *kwds)
{
    return through_codec(self, args, kwds, false);
}

OvObject *string_expandtabs(OvObject *self, OvObject *args)
{
    int tabsize = 8;
    if (!OvArg_ParseTuple(args, "|i:expandtabs", &tabsize))
        return nullptr;
    return stringlib::expandtabs<StrInstance>(OvString_AS_STRING(self), Ov_SIZE(self), tabsize);
}

OvObject *string_splitlines(OvObject *self, OvObject *args)
{
    int keepends = 0;
    if (!OvArg_ParseTuple(args, "|i:splitlines", &keepends))
        return nullptr;
    return stringlib::splitlines<StrInstance>(self, OvString_AS_STRING(self), Ov_SIZE(self), keepends);
}

OvObject *string_sizeof(OvObject *self, OvObject *)
{
    // For "abc" this is 33 + 3 = 36. The rounding of short blocks is not included.
    return OvInt_FromSsize_t(Ov_TYPE(self)->tp_basicsize + Ov_SIZE(self) * Ov_TYPE(self)->tp_itemsize);
}

OvObject *string_getnewargs(OvObject *self, OvObject *)
{
    // The arguments from which the constructor can build an equal string, as a tuple of one. The
    // length goes along with the bytes, so NUL bytes inside survive.
    return _Ov_BuildValue_SizeT("(s#)", OvString_AS_STRING(self), Ov_SIZE(self));
}

// Joins a method's signature and its description with an empty line between them while compiling.
#define DOC(sig, text) sig "\n\n" text

// The method table; the format engine fills the three marked places.
OvMethodDef string_methods[] = {
    {"join", string_join, METH_O,
     DOC("S.join(iterable) -> string",
         "The items of iterable, which must be strings, joined with S between\n"
         "each pair.")},
    {"split", string_split, METH_VARARGS,
     DOC("S.split([sep [,maxsplit]]) -> list of strings",
         "The pieces of S between occurrences of sep, at most maxsplit splits\n"
         "from the left. Without sep (or with None) S is split at runs of\n"
         "white space and no empty pieces are produced.")},
    {"rsplit", string_rsplit, METH_VARARGS,
     DOC("S.rsplit([sep [,maxsplit]]) -> list of strings",
         "Like split, but the splits are counted from the right end of S.")},
    {"lower", string_lower, METH_NOARGS,
     DOC("S.lower() -> string",
         "S with its upper-case letters made lower case.")},
    {"upper", string_upper, METH_NOARGS,
     DOC("S.upper() -> string",
         "S with its lower-case letters made upper case.")},
    {"islower", string_islower, METH_NOARGS,
     DOC("S.islower() -> bool",
         "Whether S has cased characters and all of them are lower case.")},
    {"isupper", string_isupper, METH_NOARGS,
     DOC("S.isupper() -> bool",
         "Whether S has cased characters and all of them are upper case.")},
    {"isspace", string_isspace, METH_NOARGS,
     DOC("S.isspace() -> bool",
         "Whether S is non-empty and made of white space only.")},
    {"isdigit", string_isdigit, METH_NOARGS,
     DOC("S.isdigit() -> bool",
         "Whether S is non-empty and made of digits only.")},
    {"istitle", string_istitle, METH_NOARGS,
     DOC("S.istitle() -> bool",
         "Whether S has cased characters, each upper-case one following an\n"
         "uncased character and each lower-case one following a cased one.")},
    {"isalpha", string_isalpha, METH_NOARGS,
     DOC("S.isalpha() -> bool",
         "Whether S is non-empty and made of letters only.")},
    {"isalnum", string_isalnum, METH_NOARGS,
     DOC("S.isalnum() -> bool",
         "Whether S is non-empty and made of letters and digits only.")},
    {"capitalize", string_capitalize, METH_NOARGS,
     DOC("S.capitalize() -> string",
         "S with its first character upper case and the rest lower case.")},
    {"count", string_count, METH_VARARGS,
     DOC("S.count(sub[, start[, end]]) -> int",
         "How many times sub occurs in S[start:end] without overlapping.")},
    {"endswith", string_endswith, METH_VARARGS,
     DOC("S.endswith(suffix[, start[, end]]) -> bool",
         "Whether S[start:end] ends with suffix, or with any item of a tuple\n"
         "of suffixes.")},
    {"partition", string_partition, METH_O,
     DOC("S.partition(sep) -> (head, sep, tail)",
         "S split around the first occurrence of sep; (S, '', '') when sep\n"
         "does not occur.")},
    {"find", string_find, METH_VARARGS,
     DOC("S.find(sub [,start [,end]]) -> int",
         "The lowest index of sub within S[start:end], or -1 when it does not\n"
         "occur.")},
    {"index", string_index, METH_VARARGS,
     DOC("S.index(sub [,start [,end]]) -> int",
         "As find, but ValueError when sub does not occur.")},
    {"lstrip", string_lstrip, METH_VARARGS,
     DOC("S.lstrip([chars]) -> string or unicode",
         "S without leading white space, or without leading characters of\n"
         "chars when given; a unicode chars gives a unicode result.")},
    {"replace", string_replace, METH_VARARGS,
     DOC("S.replace(old, new[, count]) -> string",
         "S with occurrences of old replaced by new, the first count of them\n"
         "when count is given.")},
    {"rfind", string_rfind, METH_VARARGS,
     DOC("S.rfind(sub [,start [,end]]) -> int",
         "The highest index of sub within S[start:end], or -1 when it does not\n"
         "occur.")},
    {"rindex", string_rindex, METH_VARARGS,
     DOC("S.rindex(sub [,start [,end]]) -> int",
         "As rfind, but ValueError when sub does not occur.")},
    {"rstrip", string_rstrip, METH_VARARGS,
     DOC("S.rstrip([chars]) -> string or unicode",
         "S without trailing white space, or without trailing characters of\n"
         "chars when given; a unicode chars gives a unicode result.")},
    {"rpartition", string_rpartition, METH_O,
     DOC("S.rpartition(sep) -> (head, sep, tail)",
         "S split around the last occurrence of sep; ('', '', S) when sep\n"
         "does not occur.")},
    {"startswith", string_startswith, METH_VARARGS,
     DOC("S.startswith(prefix[, start[, end]]) -> bool",
         "Whether S[start:end] begins with prefix, or with any item of a tuple\n"
         "of prefixes.")},
    {"strip", string_strip, METH_VARARGS,
     DOC("S.strip([chars]) -> string or unicode",
         "S without white space at both ends, or without characters of chars\n"
         "when given; a unicode chars gives a unicode result.")},
    {"swapcase", string_swapcase, METH_NOARGS,
     DOC("S.swapcase() -> string",
         "S with the case of each letter reversed.")},
    {"translate", string_translate, METH_VARARGS,
     DOC("S.translate(table [,deletechars]) -> string",
         "S with the characters of deletechars removed and every other one\n"
         "looked up in table, a string of 256 characters (None: no mapping).")},
    {"title", string_title, METH_NOARGS,
     DOC("S.title() -> string",
         "S with every word starting upper case and continuing lower case.")},
    {"ljust", string_ljust, METH_VARARGS,
     DOC("S.ljust(width[, fillchar]) -> string",
         "S followed by fillchar (a space by default) up to width characters.")},
    {"rjust", string_rjust, METH_VARARGS,
     DOC("S.rjust(width[, fillchar]) -> string",
         "S preceded by fillchar (a space by default) up to width characters.")},
    {"center", string_center, METH_VARARGS,
     DOC("S.center(width[, fillchar]) -> string",
         "S between fillchar on both sides (a space by default) up to width\n"
         "characters.")},
    {"zfill", string_zfill, METH_VARARGS,
     DOC("S.zfill(width) -> string",
         "S preceded by zeros up to width characters, a leading sign kept in\n"
         "front.")},
    {"format", (OvCFunction)(void (*)(void))_OvString_FormatMethod, METH_VARARGS | METH_KEYWORDS,
     _OvString_FormatDoc},
    {"__format__", string__format__, METH_VARARGS,
     DOC("S.__format__(format_spec) -> string",
         "S rendered as format_spec describes.")},
    {"_formatter_field_name_split", _OvString_FormatterFieldNameSplit, METH_NOARGS, nullptr},
    {"_formatter_parser", _OvString_FormatterParser, METH_NOARGS, nullptr},
    {"encode", (OvCFunction)(void (*)(void))string_encode, METH_VARARGS | METH_KEYWORDS,
     DOC("S.encode([encoding[,errors]]) -> object",
         "S passed through the encoder registered for encoding (the default\n"
         "encoding when omitted); errors names the error handling ('strict' when\n"
         "omitted).")},
    {"decode", (OvCFunction)(void (*)(void))string_decode, METH_VARARGS | METH_KEYWORDS,
     DOC("S.decode([encoding[,errors]]) -> object",
         "S passed through the decoder registered for encoding (the default\n"
         "encoding when omitted); errors names the error handling ('strict' when\n"
         "omitted).")},
    {"expandtabs", string_expandtabs, METH_VARARGS,
     DOC("S.expandtabs([tabsize]) -> string",
         "S with each tab replaced by spaces up to the next multiple of tabsize\n"
         "columns (8 by default).")},
    {"splitlines", string_splitlines, METH_VARARGS,
     DOC("S.splitlines(keepends=False) -> list of strings",
         "The lines of S; with keepends true each keeps its line break.")},
    {"__sizeof__", string_sizeof, METH_NOARGS,
     DOC("S.__sizeof__() -> size of S in memory, in bytes",
         "The bytes the object takes.")},
    {"__getnewargs__", string_getnewargs, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#undef DOC

}  // namespace

// Methods that can also be called with their arguments in a plain array. Each row names the
// ordinary function, its array version and the least and greatest number of arguments; the array
// versions read their arguments relying on those limits. The row of nulls ends the table.
const OvStackMethodDef _OvString_StackMethods[] = {
    {string_split, split_stack, 0, 2},
    {string_startswith, startswith_stack, 1, 1},
    {string_endswith, endswith_stack, 1, 1},
    {string_strip, strip_stack, 0, 1},
    {string_replace, replace_stack, 2, 3},
    {nullptr, nullptr, 0, 0},
};

extern "C" {

// The common base of str and unicode. It can be subclassed, but its constructor always raises an
// error.
OvTypeObject OvBaseString_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "basestring",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "Type basestring cannot be instantiated; it is the base for str and unicode.",
    .tp_base = &OvBaseObject_Type,
    .tp_new = basestring_new,
};

// The str type itself. The basic size of 33 counts the NUL, and each byte of text adds an item of
// size 1, which is the arithmetic behind the allocation of subclass instances and behind
// __sizeof__. Subclasses are allowed, which is why the code above tests for exact strs before it
// returns an operand itself or relies on rounded blocks.
OvTypeObject OvString_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "str",
    .tp_basicsize = kStrBasicSize,
    .tp_itemsize = 1,
    .tp_dealloc = string_dealloc,
    .tp_print = string_print,
    .tp_repr = string_repr,
    .tp_as_number = &string_as_number,
    .tp_as_sequence = &string_as_sequence,
    .tp_as_mapping = &string_as_mapping,
    .tp_hash = string_hash,
    .tp_str = string_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_as_buffer = &string_as_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_HAVE_NEWBUFFER | Ov_TPFLAGS_STRING_SUBCLASS,
    .tp_doc = "str(object='') -> string\n\nReturn a nice string representation of the object.\n"
              "If the argument is a string, the return value is the same object.",
    .tp_richcompare = string_richcompare,
    .tp_methods = string_methods,
    .tp_base = &OvBaseString_Type,
    .tp_new = string_new,
    .tp_free = OvObject_Free,
};

}  // extern "C"
