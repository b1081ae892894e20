// The _struct module: values packed into and unpacked from binary records that a format
// string describes. Three tables give each format character its size, alignment and
// converters (native, big-endian, little-endian); a Struct compiles a format against one of
// them into a list of items with their offsets.
//
// The tables carry the fixed widths of the system's data model (long 4 bytes, long long and
// pointers 8, little-endian), never the host compiler's.
#include "internal/core.h"
#include "internal/modinit.h"

#include <cstdint>
#include <cstring>

// Converts tuples of values to packed bytes and back under the control of a format string.
// compile_format parses the string twice, first to check and measure it, then to record the table
// row, offset and size of each value; pack_items and unpack_items walk that list and call the
// row's converter, handling s and p themselves. The module functions fetch a Struct from a shared
// cache and run the same code as its methods. init_struct must run first, since it patches the
// little-endian table and creates the exception that the error paths raise.
OV_SOURCE_FILE("Modules\\_structmodule");

namespace {

struct StructFormatDef;

// Converters of one row: bytes to a new object, or a value stored into bytes (0 or -1).
typedef OvObject *(*UnpackFunc)(const char *p, const StructFormatDef *f);
typedef int (*PackFunc)(char *p, OvObject *v, const StructFormatDef *f);

// One table row. An alignment of 0 means that no padding goes before the item. unpack and pack are
// null for x, s and p, so those codes must be handled before a call through the pointers.
struct StructFormatDef {
    char format;
    Ov_ssize_t size;
    Ov_ssize_t alignment;
    UnpackFunc unpack;
    PackFunc pack;
};

// One compiled item; the terminator has no row, the record size as offset and size 0.
struct StructFormatCode {
    // Null only in the terminator, which is what stops the pack and unpack loops.
    const StructFormatDef *fmtdef;
    Ov_ssize_t offset;
    // For s and p the whole length, taken from the repeat count; for other items the row's size.
    Ov_ssize_t size;
};

struct StructObject {
    OvObject_HEAD
    Ov_ssize_t size;
    // The number of values in a record, not of letters in the format: 3h counts three, 3s one and
    // 3x none.
    Ov_ssize_t item_count;
    // Owned array of item_count + 1 entries, the last being the terminator; null until a format
    // has compiled.
    StructFormatCode *codes;
    // Owned reference: None from s_new, then the byte string that s_init stores.
    OvObject *format;
    OvObject *weakreflist;
};

OvObject *StructError = nullptr;  // struct.error, made once and kept
OvObject *cache = nullptr;        // format -> Struct, made on first use

// Reaching this many entries empties the whole cache before the next one goes in.
constexpr Ov_ssize_t MAXCACHE = 100;

// Returns -1 so that a converter can raise and fail in one statement; functions that return an
// object must return null themselves.
int struct_error(const char *message)
{
    OvErr_SetString(StructError, message);
    return -1;
}

// ---- Integer coercion ----

// The value of an integer argument as a long object: ints and longs as they are, other
// numbers through their index slot or, with a deprecation warning, their int slot.
OvObject *coerce_to_long(OvObject *v)
{
    // Each successful path returns a new reference, so callers release the result even when v was
    // already a long.
    if (OvLong_Check(v)) {
        Ov_INCREF(v);
        return v;
    }
    if (OvInt_Check(v))
        return OvLong_FromLong(OvInt_AS_LONG(v));
    OvNumberMethods *m = Ov_TYPE(v)->tp_as_number;
    if (m == nullptr) {
        struct_error("cannot convert argument to integer");
        return nullptr;
    }
    if (OvIndex_Check(v)) {
        OvObject *r = OvNumber_Index(v);
        if (r != nullptr) {
            if (OvInt_Check(r)) {
                OvObject *l = OvLong_FromLong(OvInt_AS_LONG(r));
                Ov_DECREF(r);
                return l;
            }
            return r;
        }
        // Only a TypeError from the index slot falls through to the int slot below; other
        // exceptions reach the caller unchanged.
        if (!OvErr_ExceptionMatches(OvExc_TypeError))
            return nullptr;
        OvErr_Clear();
    }
    if (m->nb_int == nullptr) {
        struct_error("cannot convert argument to integer");
        return nullptr;
    }
    const char *warning =
        OvFloat_Check(v)
            ? "integer argument expected, got float"
            : "integer argument expected, got non-integer (implicit conversion using __int__ "
              "is deprecated)";
    // A negative result means that the warning was turned into an exception, so the conversion
    // stops before nb_int runs. Otherwise 3.7 warns and then becomes 3.
    if (OvErr_WarnEx(OvExc_DeprecationWarning, warning, 1) < 0)
        return nullptr;
    OvObject *r = m->nb_int(v);
    if (r == nullptr)
        return nullptr;
    if (OvInt_Check(r)) {
        OvObject *l = OvLong_FromLong(OvInt_AS_LONG(r));
        Ov_DECREF(r);
        return l;
    }
    if (!OvLong_Check(r)) {
        Ov_DECREF(r);
        OvErr_SetString(OvExc_TypeError, "__int__ method returned non-integer");
        return nullptr;
    }
    return r;
}

// The C integer conversions after coercion. Ints are read directly, refused when negative for
// an unsigned result with the message that the long conversion gives for the same value.
template <typename T, T (*Convert)(OvObject *)>
int get_integer(OvObject *v, T *p, const char *negative)
{
    // An int skips coercion and needs no temporary object. Signed conversions pass a null message,
    // so negative ints go through; for an unsigned type -5 raises here instead of wrapping to a
    // huge value.
    if (OvInt_Check(v)) {
        Ov_long x = OvInt_AS_LONG(v);
        if (negative != nullptr && x < 0) {
            OvErr_SetString(OvExc_OverflowError, negative);
            return -1;
        }
        *p = (T)x;
        return 0;
    }
    OvObject *l = coerce_to_long(v);
    if (l == nullptr)
        return -1;
    T x = Convert(l);
    Ov_DECREF(l);
    // -1 is also a legitimate result, or the largest value of an unsigned type, so only a pending
    // exception marks it as a failure.
    if (x == (T)-1 && OvErr_Occurred())
        return -1;
    *p = x;
    return 0;
}

int get_long(OvObject *v, Ov_long *p)
{
    return get_integer<Ov_long, OvLong_AsLong>(v, p, nullptr);
}

int get_ulong(OvObject *v, Ov_ulong *p)
{
    return get_integer<Ov_ulong, OvLong_AsUnsignedLong>(
        v, p, "can't convert negative value to unsigned long");
}

int get_longlong(OvObject *v, Ov_longlong *p)
{
    return get_integer<Ov_longlong, OvLong_AsLongLong>(v, p, nullptr);
}

int get_ulonglong(OvObject *v, Ov_ulonglong *p)
{
    return get_integer<Ov_ulonglong, OvLong_AsUnsignedLongLong>(
        v, p, "can't convert negative long to unsigned");
}

// A float argument as a double; any failure is the module's error.
int get_double(OvObject *v, double *p)
{
    double x = OvFloat_AsDouble(v);
    // -1.0 can be a real value, so the pending exception decides. Whatever was raised is dropped
    // in favour of one struct.error message.
    if (x == -1.0 && OvErr_Occurred()) {
        OvErr_Clear();
        return struct_error("required argument is not a float");
    }
    *p = x;
    return 0;
}

// Unsigned results: an int below 2**31, a long beyond.
OvObject *from_unsigned(Ov_ulonglong x)
{
    // Ov_long is 32 bits, so 0x7fffffff is the last value that fits an int; 0x80000000 would turn
    // negative in the cast and therefore becomes a long.
    if (x <= 0x7fffffffULL)
        return OvInt_FromLong((Ov_long)x);
    return OvLong_FromUnsignedLongLong(x);
}

OvObject *from_signed(Ov_longlong x)
{
    // Both ends are included: -2147483648 is still an int, while 2147483648 becomes a long.
    if (x >= INT32_MIN && x <= INT32_MAX)
        return OvInt_FromLong((Ov_long)x);
    return OvLong_FromLongLong(x);
}

// ---- Native converters (platform order; the bytes need not be aligned) ----

template <typename T>
T load(const char *p)
{
    T x;
    // memcpy works at any address, where reading through a T pointer would need p to be aligned.
    // In <bi the int sits at offset 1 and is read this way.
    memcpy(&x, p, sizeof x);
    return x;
}

// Always returns 0, so a converter can end by returning the call. It writes sizeof x bytes without
// looking at the table row, so T must have the width that the row reserves.
template <typename T>
int store(char *p, T x)
{
    memcpy(p, &x, sizeof x);
    return 0;
}

// The signedness of the loaded type decides the value: byte 0xff is -1 for b and 255 for B.
OvObject *nu_byte(const char *p, const StructFormatDef *) { return OvInt_FromLong(load<int8_t>(p)); }
OvObject *nu_ubyte(const char *p, const StructFormatDef *) { return OvInt_FromLong(load<uint8_t>(p)); }
OvObject *nu_char(const char *p, const StructFormatDef *) { return OvString_FromStringAndSize(p, 1); }
OvObject *nu_short(const char *p, const StructFormatDef *) { return OvInt_FromLong(load<int16_t>(p)); }
OvObject *nu_ushort(const char *p, const StructFormatDef *) { return OvInt_FromLong(load<uint16_t>(p)); }
OvObject *nu_int(const char *p, const StructFormatDef *) { return OvInt_FromLong(load<int32_t>(p)); }
OvObject *nu_uint(const char *p, const StructFormatDef *) { return from_unsigned(load<uint32_t>(p)); }
OvObject *nu_longlong(const char *p, const StructFormatDef *) { return from_signed(load<int64_t>(p)); }
OvObject *nu_ulonglong(const char *p, const StructFormatDef *) { return from_unsigned(load<uint64_t>(p)); }
// Any nonzero byte reads as true, although np_bool writes only 0 or 1.
OvObject *nu_bool(const char *p, const StructFormatDef *) { return OvBool_FromLong(*p != 0); }
OvObject *nu_float(const char *p, const StructFormatDef *) { return OvFloat_FromDouble(load<float>(p)); }
OvObject *nu_double(const char *p, const StructFormatDef *) { return OvFloat_FromDouble(load<double>(p)); }
OvObject *nu_void_p(const char *p, const StructFormatDef *) { return OvLong_FromVoidPtr(load<void *>(p)); }

int np_byte(char *p, OvObject *v, const StructFormatDef *)
{
    Ov_long x;
    if (get_long(v, &x) < 0)
        return -1;
    // Tested before the cast, which would keep only the low eight bits and store 300 as 44.
    if (x < -128 || x > 127)
        return struct_error("byte format requires -128 <= number <= 127");
    return store<int8_t>(p, (int8_t)x);
}

int np_ubyte(char *p, OvObject *v, const StructFormatDef *)
{
    Ov_long x;
    if (get_long(v, &x) < 0)
        return -1;
    if (x < 0 || x > 255)
        return struct_error("ubyte format requires 0 <= number <= 255");
    return store<uint8_t>(p, (uint8_t)x);
}

int np_char(char *p, OvObject *v, const StructFormatDef *)
{
    if (!OvString_Check(v) || OvString_GET_SIZE(v) != 1)
        return struct_error("char format require string of length 1");
    *p = OvString_AS_STRING(v)[0];
    return 0;
}

int np_short(char *p, OvObject *v, const StructFormatDef *)
{
    Ov_long x;
    if (get_long(v, &x) < 0)
        return -1;
    if (x < -32768 || x > 32767)
        return struct_error("short format requires SHRT_MIN <= number <= SHRT_MAX");
    return store<int16_t>(p, (int16_t)x);
}

int np_ushort(char *p, OvObject *v, const StructFormatDef *)
{
    Ov_long x;
    if (get_long(v, &x) < 0)
        return -1;
    // The value was read as signed, so a negative int reaches this test and gets the range message
    // instead of the OverflowError of get_ulong.
    if (x < 0 || x > 65535)
        return struct_error("ushort format requires 0 <= number <= USHRT_MAX");
    return store<uint16_t>(p, (uint16_t)x);
}

int np_int(char *p, OvObject *v, const StructFormatDef *)
{
    Ov_long x;
    if (get_long(v, &x) < 0)
        return -1;
    // No range test is needed, because Ov_long has the same 32 bits as the field. A larger number
    // fails in get_long with an OverflowError, which pack_items turns into a struct.error.
    return store<int32_t>(p, x);
}

int np_uint(char *p, OvObject *v, const StructFormatDef *)
{
    Ov_ulong x;
    if (get_ulong(v, &x) < 0)
        return -1;
    return store<uint32_t>(p, x);
}

int np_longlong(char *p, OvObject *v, const StructFormatDef *)
{
    Ov_longlong x;
    if (get_longlong(v, &x) < 0)
        return -1;
    return store<int64_t>(p, x);
}

int np_ulonglong(char *p, OvObject *v, const StructFormatDef *)
{
    Ov_ulonglong x;
    if (get_ulonglong(v, &x) < 0)
        return -1;
    return store<uint64_t>(p, x);
}

int np_bool(char *p, OvObject *v, const StructFormatDef *)
{
    int t = OvObject_IsTrue(v);
    if (t < 0)
        return -1;
    *p = (char)(t != 0);
    return 0;
}

// The double rounded to a float, as the IEEE conversion rounds: from 2**128 - 2**103 on,
// halfway between the largest float and 2**128, the result is an infinity.
float narrow_to_float(double x)
{
    constexpr double limit = 340282356779733661637539395458142568448.0;  // 2**128 - 2**103
    // The limit is tested first because casting a double beyond the float range is undefined in
    // C++. 1e39 gives an infinity, while 3.4e38 is below the limit and rounds normally. A NaN
    // fails both tests and goes through the cast.
    if (x >= limit)
        return __builtin_inff();
    if (x <= -limit)
        return -__builtin_inff();
    return (float)x;
}

int np_float(char *p, OvObject *v, const StructFormatDef *)
{
    double x;
    if (get_double(v, &x) < 0)
        return -1;
    return store<float>(p, narrow_to_float(x));
}

int np_double(char *p, OvObject *v, const StructFormatDef *)
{
    double x;
    if (get_double(v, &x) < 0)
        return -1;
    return store<double>(p, x);
}

int np_void_p(char *p, OvObject *v, const StructFormatDef *)
{
    OvObject *l = coerce_to_long(v);
    if (l == nullptr)
        return -1;
    void *x = OvLong_AsVoidPtr(l);
    Ov_DECREF(l);
    // Zero converts to a null pointer, so null alone is no error.
    if (x == nullptr && OvErr_Occurred())
        return -1;
    return store<void *>(p, x);
}

// ---- Standard converters, one instance per byte order ----

template <bool LE>
Ov_ulonglong load_bytes(const char *p, Ov_ssize_t n)
{
    const unsigned char *b = (const unsigned char *)p;
    Ov_ulonglong x = 0;
    // The most significant byte is taken first and moved up as later ones arrive. Bytes 01 02 give
    // 0x0201 (513) when LE, starting at index n - 1, and 0x0102 (258) otherwise. An n above 8
    // would push the leading bytes out.
    for (Ov_ssize_t i = 0; i < n; i++)
        x = (x << 8) | b[LE ? n - 1 - i : i];
    return x;
}

template <bool LE>
int store_bytes(char *p, Ov_ulonglong x, Ov_ssize_t n)
{
    unsigned char *b = (unsigned char *)p;
    // The low byte of x goes first, to the front for LE and to the back otherwise: 258 in two
    // bytes is 02 01 or 01 02. Higher bytes that do not fit are dropped, so range tests belong in
    // the callers.
    for (Ov_ssize_t i = 0; i < n; i++) {
        b[LE ? i : n - 1 - i] = (unsigned char)x;
        x >>= 8;
    }
    return 0;
}

// The value sign-extended from the row's size.
template <bool LE>
OvObject *su_signed(const char *p, const StructFormatDef *f)
{
    Ov_ulonglong x = load_bytes<LE>(p, f->size);
    // Moves the field's sign bit up to bit 63, so that the right shift copies it back down. For
    // size 2 and big-endian bytes ff fe, x is 0xfffe, shift is 48 and the result is -2; for size 8
    // the shift is 0.
    int shift = 64 - 8 * (int)f->size;
    Ov_longlong v = (Ov_longlong)(x << shift) >> shift;
    return from_signed(v);
}

template <bool LE>
OvObject *su_unsigned(const char *p, const StructFormatDef *f)
{
    return from_unsigned(load_bytes<LE>(p, f->size));
}

template <bool LE>
OvObject *su_bool(const char *p, const StructFormatDef *)
{
    return OvBool_FromLong(*p != 0);
}

template <bool LE>
OvObject *su_float(const char *p, const StructFormatDef *)
{
    double x = _OvFloat_Unpack4((const unsigned char *)p, LE);
    if (x == -1.0 && OvErr_Occurred())
        return nullptr;
    return OvFloat_FromDouble(x);
}

template <bool LE>
OvObject *su_double(const char *p, const StructFormatDef *)
{
    double x = _OvFloat_Unpack8((const unsigned char *)p, LE);
    if (x == -1.0 && OvErr_Occurred())
        return nullptr;
    return OvFloat_FromDouble(x);
}

template <bool LE>
int sp_signed(char *p, OvObject *v, const StructFormatDef *f)
{
    Ov_long x;
    if (get_long(v, &x) < 0)
        return -1;
    // Four-byte fields need no test, since Ov_long is exactly that wide. For size 2, max is (1 <<
    // 15) - 1 = 32767 and the lower bound -max - 1 is -32768.
    if (f->size < 4) {
        Ov_ssize_t max = ((Ov_ssize_t)1 << (8 * f->size - 1)) - 1;
        if (x < -max - 1 || x > max) {
            OvErr_Format(StructError, "'%c' format requires %zd <= number <= %zd", f->format,
                         -max - 1, max);
            return -1;
        }
    }
    return store_bytes<LE>(p, (Ov_ulonglong)(Ov_longlong)x, f->size);
}

template <bool LE>
int sp_unsigned(char *p, OvObject *v, const StructFormatDef *f)
{
    Ov_ulong x;
    // A negative number fails here with an OverflowError, not in the range test below; pack_items
    // rewrites it as a struct.error.
    if (get_ulong(v, &x) < 0)
        return -1;
    if (f->size < 4) {
        size_t max = ((size_t)1 << (8 * f->size)) - 1;
        if (x > max) {
            OvErr_Format(StructError, "'%c' format requires 0 <= number <= %zu", f->format, max);
            return -1;
        }
    }
    return store_bytes<LE>(p, x, f->size);
}

template <bool LE>
int sp_longlong(char *p, OvObject *v, const StructFormatDef *)
{
    Ov_longlong x;
    if (get_longlong(v, &x) < 0)
        return -1;
    // The literal 8 matches the size of the q row, the only one that uses this converter.
    return store_bytes<LE>(p, (Ov_ulonglong)x, 8);
}

template <bool LE>
int sp_ulonglong(char *p, OvObject *v, const StructFormatDef *)
{
    Ov_ulonglong x;
    if (get_ulonglong(v, &x) < 0)
        return -1;
    return store_bytes<LE>(p, x, 8);
}

template <bool LE>
int sp_bool(char *p, OvObject *v, const StructFormatDef *)
{
    // A single byte has no order, so both instances share np_bool, which ignores its row argument.
    return np_bool(p, v, nullptr);
}

template <bool LE>
int sp_float(char *p, OvObject *v, const StructFormatDef *)
{
    double x;
    if (get_double(v, &x) < 0)
        return -1;
    // f is not among the codes of integer_code, so an exception raised here passes through
    // pack_items unchanged.
    return _OvFloat_Pack4(x, (unsigned char *)p, LE);
}

template <bool LE>
int sp_double(char *p, OvObject *v, const StructFormatDef *)
{
    double x;
    if (get_double(v, &x) < 0)
        return -1;
    return _OvFloat_Pack8(x, (unsigned char *)p, LE);
}

// ---- The tables ----

const StructFormatDef native_table[] = {
    {'x', 1, 0, nullptr, nullptr},
    {'b', 1, 0, nu_byte, np_byte},
    {'B', 1, 0, nu_ubyte, np_ubyte},
    {'c', 1, 0, nu_char, np_char},
    {'s', 1, 0, nullptr, nullptr},
    {'p', 1, 0, nullptr, nullptr},
    {'h', 2, 2, nu_short, np_short},
    {'H', 2, 2, nu_ushort, np_ushort},
    {'i', 4, 4, nu_int, np_int},
    {'I', 4, 4, nu_uint, np_uint},
    {'l', 4, 4, nu_int, np_int},
    {'L', 4, 4, nu_uint, np_uint},
    {'q', 8, 8, nu_longlong, np_longlong},
    {'Q', 8, 8, nu_ulonglong, np_ulonglong},
    {'?', 1, 0, nu_bool, np_bool},
    {'f', 4, 4, nu_float, np_float},
    {'d', 8, 8, nu_double, np_double},
    {'P', 8, 8, nu_void_p, np_void_p},
    {0, 0, 0, nullptr, nullptr},
};

// Builds the table for one byte order; LE picks the converter instances. Alignment is 0
// throughout, so fields follow one another without padding, and P has no row, so it is refused
// after any prefix but @. The zero row ends the searches.
#define STANDARD_TABLE(LE)                                       \
    {                                                            \
        {'x', 1, 0, nullptr, nullptr},                           \
        {'b', 1, 0, nu_byte, np_byte},                           \
        {'B', 1, 0, nu_ubyte, np_ubyte},                         \
        {'c', 1, 0, nu_char, np_char},                           \
        {'s', 1, 0, nullptr, nullptr},                           \
        {'p', 1, 0, nullptr, nullptr},                           \
        {'h', 2, 0, su_signed<LE>, sp_signed<LE>},               \
        {'H', 2, 0, su_unsigned<LE>, sp_unsigned<LE>},           \
        {'i', 4, 0, su_signed<LE>, sp_signed<LE>},               \
        {'I', 4, 0, su_unsigned<LE>, sp_unsigned<LE>},           \
        {'l', 4, 0, su_signed<LE>, sp_signed<LE>},               \
        {'L', 4, 0, su_unsigned<LE>, sp_unsigned<LE>},           \
        {'q', 8, 0, su_signed<LE>, sp_longlong<LE>},             \
        {'Q', 8, 0, su_unsigned<LE>, sp_ulonglong<LE>},          \
        {'?', 1, 0, su_bool<LE>, sp_bool<LE>},                   \
        {'f', 4, 0, su_float<LE>, sp_float<LE>},                 \
        {'d', 8, 0, su_double<LE>, sp_double<LE>},               \
        {0, 0, 0, nullptr, nullptr},                             \
    }

const StructFormatDef bigendian_table[] = STANDARD_TABLE(false);
// Patched by the module's set-up: the integer rows take the native converters.
StructFormatDef lilendian_table[] = STANDARD_TABLE(true);

#undef STANDARD_TABLE

// The little-endian rows whose native twin has the same size take its converters, f and d
// excepted, so that "<" and "=" always write IEEE floats and check their range.
void patch_lilendian_table()
{
    // other marks the first little-endian row not yet matched. Both tables list their rows in the
    // same order, so each search before P succeeds at once and moves other on by one. At P, other
    // has reached the end row and the inner loop does nothing.
    StructFormatDef *other = lilendian_table;
    for (const StructFormatDef *native = native_table; native->format != 0; native++) {
        for (StructFormatDef *ptr = other; ptr->format != 0; ptr++) {
            if (ptr->format != native->format)
                continue;
            if (ptr == other)
                other++;
            if (ptr->size == native->size && native->format != 'f' && native->format != 'd') {
                // After the swap an out-of-range <h is reported by np_short, while >h still gets
                // the message of sp_signed. For x, s and p both pointers are null on either side,
                // so the copy changes nothing.
                ptr->pack = native->pack;
                ptr->unpack = native->unpack;
            }
            break;
        }
    }
}

// The table a format's first character selects; that character is consumed when it is one
// of the five prefixes.
const StructFormatDef *choose_table(const char **p, const char *end)
{
    // An empty format selects the native table. Only the very first character can be a prefix:
    // after a leading space the table is native, and a following < is refused as a bad character.
    if (*p < end) {
        switch (**p) {
        case '<':
        case '=':
            (*p)++;
            return lilendian_table;
        case '>':
        case '!':
            (*p)++;
            return bigendian_table;
        case '@':
            (*p)++;
            return native_table;
        }
    }
    return native_table;
}

const StructFormatDef *row_of(char c, const StructFormatDef *table)
{
    // A zero byte in the format is refused like an unknown letter, and the end row, whose format
    // is 0, is never returned. compile_format relies on that when it divides by the row's size.
    if (c != 0) {
        for (; table->format != 0; table++) {
            if (table->format == c)
                return table;
        }
    }
    struct_error("bad char in struct format");
    return nullptr;
}

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The running offset raised to the row's alignment; false on overflow.
bool align(Ov_ssize_t *offset, const StructFormatDef *e)
{
    Ov_ssize_t a = e->alignment;
    if (a > 0 && *offset > 0) {
        // The padding up to the next multiple of a: offset 5 with a = 4 gives 3 - 4 % 4 = 3 and so
        // 8, while offset 8 gives 3 - 7 % 4 = 0. Offset 0 is aligned already and is left out
        // above, as offset - 1 would be negative.
        Ov_ssize_t extra = a - 1 - (*offset - 1) % a;
        if (*offset > OV_SSIZE_T_MAX - extra)
            return false;
        *offset += extra;
    }
    return true;
}

// One item of a format: its row and repeat count. Returns 0 for an item, 1 at the end of the
// format, -1 on error.
int next_item(const char **p, const char *end, const StructFormatDef *table,
              const StructFormatDef **row, Ov_ssize_t *count)
{
    // White space is skipped only before an item, not between a count and its letter: in "3 h" the
    // space after the 3 is taken as the letter, and row_of refuses it.
    while (*p < end && is_space(**p))
        (*p)++;
    if (*p == end)
        return 1;
    char c = *(*p)++;
    Ov_ssize_t num = 1;
    if (c >= '0' && c <= '9') {
        num = c - '0';
        while (*p < end && **p >= '0' && **p <= '9') {
            int d = *(*p)++ - '0';
            // Tested before multiplying, so that num cannot overflow: num * 10 + d fits exactly
            // when num is at most (OV_SSIZE_T_MAX - d) / 10.
            if (num > (OV_SSIZE_T_MAX - d) / 10)
                return struct_error("total struct size too long");
            num = num * 10 + d;
        }
        if (*p == end)
            return 1;  // a count at the end stands for nothing
        c = *(*p)++;
    }
    *row = row_of(c, table);
    if (*row == nullptr)
        return -1;
    *count = num;
    return 0;
}

// The first pass validates and totals, so that one allocation of the right length is enough for
// the second. Both passes must agree on which items yield codes, or the array would be overrun. In
// @bi, b is at 0, i at 4 and the size is 8; in <bi, i is at 1 and the size is 5.
int compile_format(StructObject *self)
{
    const char *start = OvString_AS_STRING(self->format);
    const char *end = start + OvString_GET_SIZE(self->format);
    const char *p = start;
    const StructFormatDef *table = choose_table(&p, end);
    // Kept so that the second pass starts after the prefix, which row_of would refuse as an item.
    const char *items = p;

    Ov_ssize_t size = 0, len = 0;
    const StructFormatDef *e;
    Ov_ssize_t num;
    int r;
    while ((r = next_item(&p, end, table, &e, &num)) == 0) {
        if (e->format == 's' || e->format == 'p')
            len++;
        else if (e->format != 'x')
            len += num;
        // Dividing avoids overflow in num * e->size, and the size is at least 1 in each row that
        // next_item returns. A zero count still aligns: @b0i has size 4, one byte and then padding
        // up to an int boundary.
        if (!align(&size, e) || num > (OV_SSIZE_T_MAX - size) / e->size)
            return struct_error("total struct size too long");
        size += num * e->size;
    }
    if (r < 0)
        return -1;

    // Guards the multiplication in the allocation below. The extra entry is the terminator,
    // present even for an empty format, so codes is not null once a format has compiled.
    if ((size_t)len + 1 > (size_t)OV_SSIZE_T_MAX / sizeof(StructFormatCode)) {
        OvErr_NoMemory();
        return -1;
    }
    StructFormatCode *codes =
        (StructFormatCode *)OvMem_Malloc(((size_t)len + 1) * sizeof(StructFormatCode));
    if (codes == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    // A second __init__ on the same object replaces the earlier array, which is released only
    // after the new one has been allocated.
    OvMem_Free(self->codes);
    self->codes = codes;
    self->size = size;
    self->item_count = len;

    StructFormatCode *code = codes;
    Ov_ssize_t offset = 0;
    p = items;
    while (next_item(&p, end, table, &e, &num) == 0) {
        // The result needs no check, because the first pass went through the same offsets without
        // overflow.
        align(&offset, e);
        if (e->format == 's' || e->format == 'p') {
            *code++ = {e, offset, num};
            offset += num;
        } else if (e->format == 'x') {
            offset += num;
        } else {
            for (Ov_ssize_t i = 0; i < num; i++) {
                *code++ = {e, offset, e->size};
                offset += e->size;
            }
        }
    }
    *code = {nullptr, offset, 0};
    return 0;
}

// ---- Packing and unpacking records ----

OvObject *unpack_items(StructObject *self, const char *record)
{
    // No bounds are checked here: the record must hold self->size bytes, which s_unpack and
    // s_unpack_from make sure of before they call.
    OvObject *result = OvTuple_New(self->item_count);
    if (result == nullptr)
        return nullptr;
    Ov_ssize_t i = 0;
    for (const StructFormatCode *code = self->codes; code->fmtdef != nullptr; code++, i++) {
        const char *p = record + code->offset;
        OvObject *v;
        switch (code->fmtdef->format) {
        case 's':
            v = OvString_FromStringAndSize(p, code->size);
            break;
        case 'p': {
            // A 0p item has no room for its count byte and holds nothing.
            Ov_ssize_t n = 0;
            // The count byte comes from the data and may exceed the field, so it is cut to the
            // room after it: in 4p a count of 9 reads 3 bytes. The unsigned cast keeps counts
            // above 127 from turning negative.
            if (code->size > 0) {
                n = (unsigned char)*p++;
                if (n > code->size - 1)
                    n = code->size - 1;
            }
            v = OvString_FromStringAndSize(p, n);
            break;
        }
        default:
            v = code->fmtdef->unpack(p, code->fmtdef);
            break;
        }
        if (v == nullptr) {
            Ov_DECREF(result);
            return nullptr;
        }
        OvTuple_SET_ITEM(result, i, v);
    }
    return result;
}

bool integer_code(char c)
{
    // strchr would also match a zero byte, the end of its list, but c comes from a row that row_of
    // found and is never 0.
    return strchr("bBhHiIlLqQ", c) != nullptr;
}

// The values args[start:] into `size` bytes at buf, zero-filled first.
int pack_items(StructObject *self, OvObject *args, Ov_ssize_t start, char *buf)
{
    // This is what puts zeros in pad bytes, alignment gaps and the tails of short strings; the
    // loop below writes only the values.
    memset(buf, 0, (size_t)self->size);
    Ov_ssize_t i = start;
    for (const StructFormatCode *code = self->codes; code->fmtdef != nullptr; code++, i++) {
        // Each code uses up one argument, 0p included, and the tuple's length is not tested here.
        // pack_from and pack_into_from compare the counts beforehand.
        OvObject *v = OvTuple_GET_ITEM(args, i);
        char *p = buf + code->offset;
        char c = code->fmtdef->format;
        if (c == 's') {
            if (!OvString_Check(v))
                return struct_error("argument for 's' must be a string");
            Ov_ssize_t n = OvString_GET_SIZE(v);
            // Longer strings are cut without an error and shorter ones leave zeros: abcde under 3s
            // stores abc, and a alone stores a and two zero bytes.
            if (n > code->size)
                n = code->size;
            memcpy(p, OvString_AS_STRING(v), (size_t)n);
        } else if (c == 'p') {
            if (!OvString_Check(v))
                return struct_error("argument for 'p' must be a string");
            if (code->size == 0)
                continue;  // no room for the count byte
            // One byte of the field goes to the count, which is written as at most 255 even when
            // more is copied: 300p given 299 bytes copies them all and records 255, and unpacking
            // then returns the first 255.
            Ov_ssize_t n = OvString_GET_SIZE(v);
            if (n > code->size - 1)
                n = code->size - 1;
            memcpy(p + 1, OvString_AS_STRING(v), (size_t)n);
            *p = (char)(unsigned char)(n > 255 ? 255 : n);
        } else if (code->fmtdef->pack(p, v, code->fmtdef) < 0) {
            // An overflow in an integer conversion becomes a struct.error that names the code.
            // Other failures, such as a range message already raised as struct.error, pass on as
            // they are.
            if (integer_code(c) && OvErr_ExceptionMatches(OvExc_OverflowError)) {
                OvErr_Format(StructError, "integer out of range for '%c' format code", c);
            }
            return -1;
        }
    }
    return 0;
}

// ---- The Struct type ----

inline StructObject *as_struct(OvObject *op) { return (StructObject *)op; }

// A Struct whose initialisation never ran (a subclass that skips it) has nothing to use.
bool compiled(StructObject *self)
{
    if (self->codes != nullptr)
        return true;
    struct_error("struct format not initialised");
    return false;
}

OvObject *s_new(OvTypeObject *type, OvObject *, OvObject *)
{
    OvObject *op = type->tp_alloc(type, 0);
    if (op == nullptr)
        return nullptr;
    StructObject *s = as_struct(op);
    Ov_INCREF(Ov_None);
    s->format = Ov_None;
    s->codes = nullptr;
    // -1 in both fields marks an object without a compiled format. item_count + 1 is then 0, so
    // s_sizeof adds nothing for the absent array.
    s->size = -1;
    s->item_count = -1;
    return op;
}

int s_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    static const char *const keywords[] = {"format", nullptr};
    OvObject *o_format;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O:Struct", (char **)keywords, &o_format))
        return -1;
    if (OvString_Check(o_format)) {
        // Parsing gave a borrowed reference. Both accepted kinds leave o_format owned, by this
        // increment or as the new string from the ASCII conversion, so the object can take it
        // over.
        Ov_INCREF(o_format);
    } else if (OvUnicode_Check(o_format)) {
        o_format = OvUnicode_AsASCIIString(o_format);
        if (o_format == nullptr)
            return -1;
    } else {
        OvErr_Format(OvExc_TypeError, "Struct() argument 1 must be string, not %s",
                     Ov_TYPE(o_format)->tp_name);
        return -1;
    }
    StructObject *self = as_struct(op);
    OvObject *old = self->format;
    self->format = o_format;
    Ov_XDECREF(old);
    return compile_format(self);
}

void s_dealloc(OvObject *op)
{
    StructObject *s = as_struct(op);
    // Weak references are cleared while the object is still whole, before its fields are released.
    if (s->weakreflist != nullptr)
        OvObject_ClearWeakRefs(op);
    OvMem_Free(s->codes);
    Ov_XDECREF(s->format);
    Ov_TYPE(op)->tp_free(op);
}

// Struct.pack on args[start:].
OvObject *pack_from(StructObject *self, OvObject *args, Ov_ssize_t start)
{
    if (!compiled(self))
        return nullptr;
    // start is 0 for the method and 1 for the module function, whose first argument is the format.
    Ov_ssize_t given = OvTuple_GET_SIZE(args) - start;
    if (given != self->item_count) {
        OvErr_Format(StructError, "pack expected %zd items for packing (got %zd)",
                     self->item_count, given);
        return nullptr;
    }
    // The string is created without contents and filled in place, which is possible because
    // nothing else refers to it yet.
    OvObject *result = OvString_FromStringAndSize(nullptr, self->size);
    if (result == nullptr)
        return nullptr;
    if (pack_items(self, args, start, OvString_AS_STRING(result)) < 0) {
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

// Struct.pack_into on args[start:]: buffer, offset, values.
OvObject *pack_into_from(StructObject *self, OvObject *args, Ov_ssize_t start)
{
    if (!compiled(self))
        return nullptr;
    Ov_ssize_t given = OvTuple_GET_SIZE(args) - start;
    // The 2 stands for the buffer and the offset. The first two cases name the argument that is
    // absent; in the last one given is at least 2, so given - 2 is the number of values.
    if (given != self->item_count + 2) {
        if (given == 0)
            struct_error("pack_into expected buffer argument");
        else if (given == 1)
            struct_error("pack_into expected offset argument");
        else
            OvErr_Format(StructError, "pack_into expected %zd items for packing (got %zd)",
                         self->item_count, given - 2);
        return nullptr;
    }
    Ov_buffer view;
    if (!OvArg_Parse(OvTuple_GET_ITEM(args, start), "w*", &view))
        return nullptr;
    Ov_ssize_t offset = OvInt_AsSsize_t(OvTuple_GET_ITEM(args, start + 1));
    // -1 is a usable offset, meaning the last byte, so only a pending exception makes it an error.
    // From here on each exit has to release the view.
    if (offset == -1 && OvErr_Occurred()) {
        OvBuffer_Release(&view);
        return nullptr;
    }
    if (offset < 0)
        offset += view.len;
    // Subtracting avoids the overflow that offset + size could cause. In a 10-byte buffer, offset
    // -4 has become 6 and leaves 4 bytes; offset 12 leaves -2, which is below any record size and
    // is refused.
    if (offset < 0 || view.len - offset < self->size) {
        OvBuffer_Release(&view);
        OvErr_Format(StructError, "pack_into requires a buffer of at least %zd bytes",
                     self->size);
        return nullptr;
    }
    int r = pack_items(self, args, start + 2, (char *)view.buf + offset);
    OvBuffer_Release(&view);
    if (r < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *s_pack(OvObject *self, OvObject *args)
{
    return pack_from(as_struct(self), args, 0);
}

OvObject *s_pack_into(OvObject *self, OvObject *args)
{
    return pack_into_from(as_struct(self), args, 0);
}

OvObject *s_unpack(OvObject *op, OvObject *input)
{
    StructObject *self = as_struct(op);
    if (!compiled(self))
        return nullptr;
    // A string of the exact length is read directly, without a buffer view. Other input takes the
    // buffer path, including a string of the wrong length, which then fails the length test there.
    if (OvString_Check(input) && OvString_GET_SIZE(input) == self->size)
        return unpack_items(self, OvString_AS_STRING(input));
    Ov_buffer view;
    bool have_view = OvArg_Parse(input, "s*", &view) != 0;
    if (have_view && view.len == self->size) {
        OvObject *result = unpack_items(self, (const char *)view.buf);
        OvBuffer_Release(&view);
        return result;
    }
    if (have_view)
        OvBuffer_Release(&view);
    // The caller sees the same message whether the argument offered no buffer or had the wrong
    // length, so an error left by OvArg_Parse is dropped first.
    OvErr_Clear();
    OvErr_Format(StructError, "unpack requires a string argument of length %zd", self->size);
    return nullptr;
}

OvObject *s_unpack_from(OvObject *op, OvObject *args, OvObject *kwds)
{
    static const char *const keywords[] = {"buffer", "offset", nullptr};
    StructObject *self = as_struct(op);
    if (!compiled(self))
        return nullptr;
    Ov_buffer view;
    Ov_ssize_t offset = 0;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "z*|n:unpack_from", (char **)keywords, &view,
                                     &offset))
        return nullptr;
    // z* also accepts None and then leaves both fields null, which tells it apart from an empty
    // buffer.
    if (view.buf == nullptr && view.obj == nullptr) {
        struct_error("unpack_from requires a buffer argument");
        return nullptr;
    }
    if (offset < 0)
        offset += view.len;
    // The same limits as in pack_into_from. Bytes after the record are allowed here, whereas
    // s_unpack wants the exact length.
    if (offset < 0 || view.len - offset < self->size) {
        OvBuffer_Release(&view);
        OvErr_Format(StructError, "unpack_from requires a buffer of at least %zd bytes",
                     self->size);
        return nullptr;
    }
    OvObject *result = unpack_items(self, (const char *)view.buf + offset);
    OvBuffer_Release(&view);
    return result;
}

OvObject *s_sizeof(OvObject *op, OvObject *)
{
    StructObject *self = as_struct(op);
    // The codes array is allocated separately, so tp_basicsize does not include it; the + 1 is for
    // the terminator.
    Ov_ssize_t size =
        Ov_TYPE(op)->tp_basicsize + (self->item_count + 1) * (Ov_ssize_t)sizeof(StructFormatCode);
    return OvLong_FromSsize_t(size);
}

OvObject *s_get_format(OvObject *op, void *)
{
    Ov_INCREF(as_struct(op)->format);
    return as_struct(op)->format;
}

OvObject *s_get_size(OvObject *op, void *)
{
    return OvInt_FromSsize_t(as_struct(op)->size);
}

const char s_pack_doc[] =
    "S.pack(v1, v2, ...) -> string\n"
    "\n"
    "A new string of S.size bytes holding the values laid out as S.format\n"
    "describes; one value per item. The module's doc explains format strings.";

const char s_pack_into_doc[] =
    "S.pack_into(buffer, offset, v1, v2, ...)\n"
    "\n"
    "Writes the values, laid out as S.format describes, into the writable\n"
    "buffer at offset (counted from the end when negative); returns None.\n"
    "The module's doc explains format strings.";

const char s_unpack_doc[] =
    "S.unpack(str) -> (v1, v2, ...)\n"
    "\n"
    "A tuple of the values that a record of exactly S.size bytes holds, read\n"
    "as S.format describes. The module's doc explains format strings.";

const char s_unpack_from_doc[] =
    "S.unpack_from(buffer[, offset]) -> (v1, v2, ...)\n"
    "\n"
    "A tuple of the values of the record that starts at offset (0 by default,\n"
    "counted from the end when negative) in any readable buffer, which must\n"
    "hold at least S.size bytes from there. The module's doc explains format\n"
    "strings.";

const char s_sizeof_doc[] =
    "S.__sizeof__() -> size of S in memory, in bytes\n"
    "\n"
    "Counts the object and its compiled items.";

OvMethodDef s_methods[] = {
    {"pack", s_pack, METH_VARARGS, s_pack_doc},
    {"pack_into", s_pack_into, METH_VARARGS, s_pack_into_doc},
    {"unpack", s_unpack, METH_O, s_unpack_doc},
    {"unpack_from", (OvCFunction)(void (*)(void))s_unpack_from, METH_VARARGS | METH_KEYWORDS,
     s_unpack_from_doc},
    {"__sizeof__", s_sizeof, METH_NOARGS, s_sizeof_doc},
    {nullptr, nullptr, 0, nullptr},
};

OvGetSetDef s_getset[] = {
    {"format", s_get_format, nullptr, "struct format string", nullptr},
    {"size", s_get_size, nullptr, "struct size in bytes", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Ov_TPFLAGS_BASETYPE allows subclasses, whose __init__ may not call s_init; s_new therefore
// leaves a defined empty state that compiled can recognise.
OvTypeObject OvStructType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "Struct",
    .tp_basicsize = sizeof(StructObject),
    .tp_itemsize = 0,
    .tp_dealloc = s_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "Compiled struct object",
    .tp_weaklistoffset = offsetof(StructObject, weakreflist),
    .tp_methods = s_methods,
    .tp_getset = s_getset,
    .tp_init = s_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = s_new,
    .tp_free = OvObject_Free,
};

// ---- The module functions ----

// The compiled Struct for a format object (new reference), from the cache or made now.
StructObject *cache_struct(OvObject *fmt)
{
    // Also reached after _clearcache, which drops the dictionary itself and leaves the pointer
    // null.
    if (cache == nullptr) {
        cache = OvDict_New();
        if (cache == nullptr)
            return nullptr;
    }
    OvObject *s = OvDict_GetItem(cache, fmt);
    if (s != nullptr) {
        // The dictionary lends its reference, while callers release what they get, so a hit needs
        // one of its own.
        Ov_INCREF(s);
        return as_struct(s);
    }
    // A format that fails to compile returns below without being cached, so it is parsed again on
    // each use.
    s = OvObject_CallFunctionObjArgs((OvObject *)&OvStructType, fmt, nullptr);
    if (s == nullptr)
        return nullptr;
    // All entries go at once: with 100 formats stored, the next new one clears the cache and is
    // then stored alone. s has its own reference and is unaffected.
    if (OvDict_Size(cache) >= MAXCACHE)
        OvDict_Clear(cache);
    // The cache only saves work, so a failure to store is cleared and the Struct is still
    // returned.
    if (OvDict_SetItem(cache, fmt, s) < 0)
        OvErr_Clear();
    return as_struct(s);
}

OvObject *clearcache(OvObject *, OvObject *)
{
    Ov_CLEAR(cache);
    Ov_RETURN_NONE;
}

OvObject *calcsize(OvObject *, OvObject *fmt)
{
    StructObject *s = cache_struct(fmt);
    if (s == nullptr)
        return nullptr;
    OvObject *n = OvInt_FromSsize_t(s->size);
    Ov_DECREF(s);
    return n;
}

// The Struct of args[0], or null with "missing format argument" when there is none.
StructObject *format_argument(OvObject *args)
{
    if (OvTuple_GET_SIZE(args) == 0) {
        OvErr_SetString(OvExc_TypeError, "missing format argument");
        return nullptr;
    }
    return cache_struct(OvTuple_GET_ITEM(args, 0));
}

OvObject *pack(OvObject *, OvObject *args)
{
    StructObject *s = format_argument(args);
    if (s == nullptr)
        return nullptr;
    OvObject *result = pack_from(s, args, 1);
    // The reference is held until the call is over, because converting an argument can run other
    // code, and that may clear the cache.
    Ov_DECREF(s);
    return result;
}

OvObject *pack_into(OvObject *, OvObject *args)
{
    StructObject *s = format_argument(args);
    if (s == nullptr)
        return nullptr;
    OvObject *result = pack_into_from(s, args, 1);
    Ov_DECREF(s);
    return result;
}

OvObject *unpack(OvObject *, OvObject *args)
{
    OvObject *fmt, *input;
    if (!OvArg_UnpackTuple(args, "unpack", 2, 2, &fmt, &input))
        return nullptr;
    StructObject *s = cache_struct(fmt);
    if (s == nullptr)
        return nullptr;
    OvObject *result = s_unpack((OvObject *)s, input);
    Ov_DECREF(s);
    return result;
}

OvObject *unpack_from(OvObject *, OvObject *args, OvObject *kwds)
{
    StructObject *s = format_argument(args);
    if (s == nullptr)
        return nullptr;
    // Removes the format, so that the method's own parsing finds buffer and offset in their
    // places. kwds is handed on unchanged, so the format itself can be given only by position.
    OvObject *rest = OvTuple_GetSlice(args, 1, OvTuple_GET_SIZE(args));
    OvObject *result = nullptr;
    if (rest != nullptr) {
        result = s_unpack_from((OvObject *)s, rest, kwds);
        Ov_DECREF(rest);
    }
    Ov_DECREF(s);
    return result;
}

OvMethodDef module_functions[] = {
    {"_clearcache", clearcache, METH_NOARGS, "Clear the internal cache."},
    {"calcsize", calcsize, METH_O, "Return size of C struct described by format string fmt."},
    {"pack", pack, METH_VARARGS,
     "Return string containing values v1, v2, ... packed according to fmt."},
    {"pack_into", pack_into, METH_VARARGS,
     "Pack the values v1, v2, ... according to fmt.\n"
     "Write the packed bytes into the writable buffer buf starting at offset."},
    {"unpack", unpack, METH_VARARGS,
     "Unpack the string containing packed C structure data, according to fmt.\n"
     "Requires len(string) == calcsize(fmt)."},
    {"unpack_from", (OvCFunction)(void (*)(void))unpack_from, METH_VARARGS | METH_KEYWORDS,
     "Unpack the buffer, containing packed C structure data, according to\n"
     "fmt, starting at offset. Requires len(buffer[offset:]) >= calcsize(fmt)."},
    {nullptr, nullptr, 0, nullptr},
};

const char module_doc[] =
    "Packing of values into binary records and back.\n"
    "\n"
    "A format string describes a record. Its first character may choose the\n"
    "byte order, the sizes and the alignment:\n"
    "  @  native order, native sizes, native alignment (also with no prefix)\n"
    "  =  native order (little-endian), standard sizes, no alignment\n"
    "  <  little-endian, standard sizes, no alignment\n"
    "  >  big-endian, standard sizes, no alignment\n"
    "  !  network order, the same as >\n"
    "\n"
    "Each further character is one item, and a decimal count in front of it\n"
    "repeats it:\n"
    "  x  pad byte, no value       c  str of length 1\n"
    "  b  signed char              B  unsigned char\n"
    "  ?  bool                     h  short, H  unsigned short\n"
    "  i  int, I  unsigned int     l  long, L  unsigned long\n"
    "  q  long long                Q  unsigned long long\n"
    "  f  float                    d  double\n"
    "  s  str; the count is its length\n"
    "  p  counted str: a length byte, then the bytes; the count is the\n"
    "     length of the whole item\n"
    "  P  an integer as wide as a pointer (native formats only)\n"
    "White space between items is ignored.\n"
    "\n"
    "Errors are raised as struct.error.\n";

}  // namespace

extern "C" void init_struct(void)
{
    OvObject *version = OvString_FromString("0.2");
    if (version == nullptr)
        return;
    OvObject *m = Ov_InitModule4_64("_struct", module_functions, module_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr || OvType_Ready(&OvStructType) < 0) {
        Ov_DECREF(version);
        return;
    }
    // If the set-up runs again, this writes the same pointers a second time.
    patch_lilendian_table();
    if (StructError == nullptr) {
        StructError = OvErr_NewException("struct.error", nullptr, nullptr);
        if (StructError == nullptr) {
            Ov_DECREF(version);
            return;
        }
    }
    // OvModule_AddObject takes over a reference, so the static pointer needs its own to stay valid
    // if the module's entry is removed. The type is treated the same way; version is simply handed
    // over, which is why only the early exits above release it.
    Ov_INCREF(StructError);
    OvModule_AddObject(m, "error", StructError);
    Ov_INCREF(&OvStructType);
    OvModule_AddObject(m, "Struct", (OvObject *)&OvStructType);
    OvModule_AddObject(m, "__version__", version);
    OvModule_AddIntConstant(m, "_OV_STRUCT_RANGE_CHECKING", 1);
    OvModule_AddIntConstant(m, "_OV_STRUCT_FLOAT_COERCE", 1);
}
