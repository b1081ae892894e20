// Long integers: arbitrary precision in 30-bit digits, the sign carried by ob_size.
#include "internal/core.h"
#include "internal/unicode.h"
#include "internal/formatter.h"
#include <float.h>
#include <cstring>
#include <math.h>
#include <utility>

// Creates, converts, computes with, parses and prints the long type. Values enter through the
// OvLong_From functions or long_new; the binary number slots turn their operands into longs, then
// call signed helpers such as l_add, l_mul and l_divmod, which pick a magnitude routine (x_ or k_)
// and settle the sign afterwards. Magnitude routines fill a fresh object and usually finish in
// long_normalize, because other code counts on a non-zero top digit. Signs are flipped in place,
// so a helper whose result is negated must return an unshared object. The costlier loops call
// sigcheck and unwind with null when it reports an exception.
OV_SOURCE_FILE("Objects\\longobject");

namespace {

using digit = Ov_digit;
using sdigit = Ov_sdigit;
using twodigits = Ov_twodigits;
using stwodigits = Ov_stwodigits;

// Carries are split with x & MASK and x >> SHIFT, so BASE must be 2**SHIFT and MASK must be BASE -
// 1. The two spare bits of a 32-bit digit let two digits and a carry be summed before the split: 2
// * (2**30 - 1) + 1 is below 2**32.
constexpr int SHIFT = OvLong_SHIFT;
constexpr digit BASE = OvLong_BASE;
constexpr digit MASK = OvLong_MASK;

// Decimal output works in base 10**9.
constexpr int DECIMAL_SHIFT = 9;
// The largest power of ten below 2**30 (1073741824), so a base-10**9 digit fits in one long digit
// and a long's digit array can serve as scratch space.
constexpr digit DECIMAL_BASE = 1000000000;

// Multiplication switches to Karatsuba above these digit counts; pow switches to the
// 5-ary window above FIVEARY_CUTOFF exponent digits.
constexpr Ov_ssize_t KARATSUBA_CUTOFF = 70;
// Squaring in x_mul does about half the digit products of a general multiplication, so Karatsuba
// starts to pay off later.
constexpr Ov_ssize_t KARATSUBA_SQUARE_CUTOFF = 2 * KARATSUBA_CUTOFF;
// Eight digits are 240 exponent bits. Beyond that, the 31 products that fill the table in long_pow
// are outweighed by needing fewer multiplications per exponent bit.
constexpr Ov_ssize_t FIVEARY_CUTOFF = 8;

constexpr Ov_ssize_t LONG_HEADER = (Ov_ssize_t)offsetof(OvLongObject, ob_digit);
static_assert(LONG_HEADER == 24 && sizeof(digit) == 4, "long layout");
// Largest digit count whose byte size, header included, still fits in Ov_ssize_t. _OvLong_New
// rejects anything above it, which keeps its size arithmetic from wrapping.
constexpr Ov_ssize_t MAX_LONG_DIGITS = (OV_SSIZE_T_MAX - LONG_HEADER) / (Ov_ssize_t)sizeof(digit);

// Digit count without the sign. Loops over the digits of a possibly negative value must use this
// and not Ov_SIZE: -5 has ob_size -1 and one digit.
inline Ov_ssize_t absize(const OvLongObject *v)
{
    Ov_ssize_t n = Ov_SIZE(v);
    return n < 0 ? -n : n;
}

// Position of the highest set bit plus one: 1 gives 1, 5 gives 3, MASK gives 30. Zero is handled
// apart because __builtin_clz is undefined for 0.
inline int bits_in_digit(digit d) { return d == 0 ? 0 : 32 - __builtin_clz(d); }

// Counts the ticker down; when it runs out, lets pending signals run. True when a signal
// handler raised, in which case the caller abandons its computation.
inline bool sigcheck()
{
    // While the ticker stays non-negative this costs a decrement and a branch, cheap enough for
    // inner loops. Callers own half-built objects at this point and must release them before they
    // return null.
    int t = _Ov_Ticker - 1;
    _Ov_Ticker = t;
    if (Ov_LIKELY(t >= 0))
        return false;
    _Ov_Ticker = _Ov_CheckInterval;
    return OvErr_CheckSignals() != 0;
}

// Drops zero top digits, keeping the sign.
OvLongObject *long_normalize(OvLongObject *v)
{
    // Works in place and returns its argument, so it can end a function as a return expression.
    // The memory is not shrunk, just ob_size changes. long_compare ranks by digit count and
    // _OvLong_NumBits reads the top digit, so both would go wrong on a value with zero top digits.
    // {5, 0} goes from size 2 to 1, and {0, 0} to size 0, which is how zero is represented.
    Ov_ssize_t j = absize(v);
    Ov_ssize_t i = j;
    while (i > 0 && v->ob_digit[i - 1] == 0)
        --i;
    if (i != j)
        Ov_SIZE(v) = Ov_SIZE(v) < 0 ? -i : i;
    return v;
}

inline OvLongObject *new_zero() { return _OvLong_New(0); }

// Result of a small constant, as a long.
inline OvLongObject *small_long(Ov_long v) { return (OvLongObject *)OvLong_FromLong(v); }

// ---- Digit-array primitives ----

// x[0:m] += y[0:n] (m >= n); returns the carry out of x[m-1].
digit v_iadd(digit *x, Ov_ssize_t m, const digit *y, Ov_ssize_t n)
{
    // Once y is used up, the carry ripples upward alone and stops as soon as it is gone, so the
    // remaining digits of x cost nothing. k_mul and k_lopsided_mul use this to add a partial
    // product into the middle of a larger result.
    digit carry = 0;
    Ov_ssize_t i;
    for (i = 0; i < n; ++i) {
        carry += x[i] + y[i];
        x[i] = carry & MASK;
        carry >>= SHIFT;
    }
    for (; carry && i < m; ++i) {
        carry += x[i];
        x[i] = carry & MASK;
        carry >>= SHIFT;
    }
    return carry;
}

// x[0:m] -= y[0:n] (m >= n); returns the borrow out of x[m-1].
digit v_isub(digit *x, Ov_ssize_t m, const digit *y, Ov_ssize_t n)
{
    digit borrow = 0;
    Ov_ssize_t i;
    for (i = 0; i < n; ++i) {
        // The subtraction may wrap around in the unsigned type. The low 30 bits are then still the
        // right digit, and bit 30 tells whether a borrow happened: 0 - 1 wraps to 2**32 - 1,
        // giving digit 2**30 - 1 and, after the shift and the mask with 1, borrow 1.
        borrow = x[i] - y[i] - borrow;
        x[i] = borrow & MASK;
        borrow >>= SHIFT;
        borrow &= 1;
    }
    for (; borrow && i < m; ++i) {
        borrow = x[i] - borrow;
        x[i] = borrow & MASK;
        borrow >>= SHIFT;
        borrow &= 1;
    }
    return borrow;
}

// z[0:m] = a[0:m] << d (0 <= d < SHIFT); returns the bits shifted out of the top.
digit v_lshift(digit *z, const digit *a, Ov_ssize_t m, int d)
{
    digit carry = 0;
    for (Ov_ssize_t i = 0; i < m; ++i) {
        // The shifted digit has its low d bits clear and the carry has at most d bits, so | joins
        // them without overlap.
        twodigits acc = (twodigits)a[i] << d | carry;
        z[i] = (digit)acc & MASK;
        carry = (digit)(acc >> SHIFT);
    }
    return carry;
}

// z[0:m] = a[0:m] >> d (0 <= d < SHIFT); returns the bits shifted out of the bottom.
digit v_rshift(digit *z, const digit *a, Ov_ssize_t m, int d)
{
    digit carry = 0;
    digit mask = ((digit)1 << d) - 1U;
    // Goes from the top digit down, because the bits that leave one digit become the high bits of
    // the next lower one. The bits returned at the end let _OvLong_Frexp and long_true_divide tell
    // whether the shift lost anything.
    for (Ov_ssize_t i = m; i-- > 0;) {
        twodigits acc = (twodigits)carry << SHIFT | a[i];
        carry = (digit)acc & mask;
        z[i] = (digit)(acc >> d);
    }
    return carry;
}

// pout[0:size] = pin[0:size] / n (pout may be pin); returns the remainder.
digit inplace_divrem1(digit *pout, const digit *pin, Ov_ssize_t size, digit n)
{
    twodigits rem = 0;
    pin += size;
    pout += size;
    while (--size >= 0) {
        // rem stays below n after each step, so the next quotient digit is below 2**30 and fits.
        // The input digit is read before the same position is written, which is what allows pout
        // to be pin.
        rem = (rem << SHIFT) | *--pin;
        digit hi = (digit)(rem / n);
        *--pout = hi;
        rem -= (twodigits)hi * n;
    }
    return (digit)rem;
}

// z[0:m] = two's complement of a[0:m] over m digits (z may be a).
void v_complement(digit *z, const digit *a, Ov_ssize_t m)
{
    // Inverts the digits and adds one, carried up from the bottom. {1} becomes {MASK} and {MASK}
    // becomes {1}: applying it twice gives the input back, which l_bitwise relies on to go into
    // two's complement and out again.
    digit carry = 1;
    for (Ov_ssize_t i = 0; i < m; ++i) {
        carry += a[i] ^ MASK;
        z[i] = carry & MASK;
        carry >>= SHIFT;
    }
}

}  // namespace

extern "C" {

// Digit value of each byte for bases up to 36; 37 for bytes that are no digit.
#define D37 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37
// Indexed by unsigned byte, so plain char values go through Ov_CHARMASK first. The filler 37 is
// above the largest base, so the one test value < base rejects non-digits as well as digits too
// large for the base, such as '8' in base 8. Both letter cases share their values.
int _OvLong_DigitValue[256] = {
    D37, D37,
    D37,
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  37, 37, 37, 37, 37, 37,
    37, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 37, 37, 37, 37, 37,
    37, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 37, 37, 37, 37, 37,
    D37, D37, D37, D37, D37, D37, D37, D37,
};
#undef D37

// ---- Allocation and shape ----

OvLongObject *_OvLong_New(Ov_ssize_t size)
{
    // The digits are not filled in by this function, so a caller has to write them before the
    // value is read or normalised. The size given becomes a positive ob_size; callers set the sign
    // themselves.
    if (size < 0) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if (size > MAX_LONG_DIGITS) {
        OvErr_SetString(OvExc_OverflowError, "too many digits in integer");
        return nullptr;
    }
    // Rounds the byte count up to a multiple of 8: one digit needs 24 + 4 = 28 bytes and gets 32.
    size_t bytes = ((size_t)LONG_HEADER + (size_t)size * sizeof(digit) + 7) & ~(size_t)7;
    void *p = OvObject_Malloc(bytes);
    if (p == nullptr)
        return (OvLongObject *)OvErr_NoMemory();
    return (OvLongObject *)OvObject_InitVar((OvVarObject *)p, &OvLong_Type, size);
}

// Makes an exact long even when src is a subclass instance, because _OvLong_New builds with
// OvLong_Type. The result is a fresh object, so long_neg and long_pow can change its sign in
// place.
OvObject *_OvLong_Copy(OvLongObject *src)
{
    if (src == nullptr || !OvLong_Check(src)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    Ov_ssize_t n = absize(src);
    OvLongObject *r = _OvLong_New(n);
    if (r == nullptr)
        return nullptr;
    Ov_SIZE(r) = Ov_SIZE(src);
    if (n > 0)
        memcpy(r->ob_digit, src->ob_digit, (size_t)n * sizeof(digit));
    return (OvObject *)r;
}

int _OvLong_Sign(OvObject *v)
{
    Ov_ssize_t n = Ov_SIZE(v);
    return n == 0 ? 0 : (n < 0 ? -1 : 1);
}

// Bits of the magnitude: 30 for each digit below the top one, plus the used bits of the top digit.
// 2**30 has digits {0, 1} and gives 30 + 1 = 31. An error gives (size_t)-1 with an exception set.
size_t _OvLong_NumBits(OvObject *vv)
{
    if (vv == nullptr || !OvLong_Check(vv)) {
        OvErr_BadInternalCallHere();
        return (size_t)-1;
    }
    OvLongObject *v = (OvLongObject *)vv;
    Ov_ssize_t n = absize(v);
    if (n == 0)
        return 0;
    size_t result;
    if (__builtin_mul_overflow((size_t)(n - 1), (size_t)SHIFT, &result) ||
        __builtin_add_overflow(result, (size_t)bits_in_digit(v->ob_digit[n - 1]), &result)) {
        OvErr_SetString(OvExc_OverflowError,
                        "long has too many bits to express in a platform size_t");
        return (size_t)-1;
    }
    return result;
}

}  // extern "C"

// ---- From C values ----

namespace {

// A long of the given magnitude, negated when asked.
template <typename U>
OvObject *from_magnitude(U mag, bool negative)
{
    // Counts the digits first, so the object gets its exact size and needs no normalising; zero
    // has no digits. 2**30 + 5 becomes {5, 1}. A new object is made on each call, which lets
    // long_divrem negate in place a remainder made here.
    Ov_ssize_t ndigits = 0;
    for (U t = mag; t != 0; t >>= SHIFT)
        ++ndigits;
    OvLongObject *v = _OvLong_New(ndigits);
    if (v == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < ndigits; ++i) {
        v->ob_digit[i] = (digit)(mag & MASK);
        mag >>= SHIFT;
    }
    if (negative)
        Ov_SIZE(v) = -ndigits;
    return (OvObject *)v;
}

}  // namespace

extern "C" {

OvObject *OvLong_FromLong(Ov_long ival)
{
    // Negates in the unsigned type, where wrapping is defined; negating the most negative value as
    // signed would overflow. For a 32-bit -2147483648 the magnitude becomes 2147483648.
    Ov_ulong mag = ival < 0 ? 0U - (Ov_ulong)ival : (Ov_ulong)ival;
    return from_magnitude<Ov_ulong>(mag, ival < 0);
}

OvObject *OvLong_FromUnsignedLong(Ov_ulong ival) { return from_magnitude<Ov_ulong>(ival, false); }

OvObject *OvLong_FromLongLong(Ov_longlong ival)
{
    Ov_ulonglong mag = ival < 0 ? 0U - (Ov_ulonglong)ival : (Ov_ulonglong)ival;
    return from_magnitude<Ov_ulonglong>(mag, ival < 0);
}

OvObject *OvLong_FromUnsignedLongLong(Ov_ulonglong ival)
{
    return from_magnitude<Ov_ulonglong>(ival, false);
}

// Same value as the 8-byte little-endian byte-array reading, without the byte walk.
OvObject *OvLong_FromSsize_t(Ov_ssize_t ival) { return OvLong_FromLongLong(ival); }

OvObject *OvLong_FromSize_t(size_t ival) { return OvLong_FromUnsignedLongLong(ival); }

// Null is the int 0; any other address is a long, however small.
OvObject *OvLong_FromVoidPtr(void *p)
{
    if (p == nullptr)
        return OvInt_FromLong(0);
    return OvLong_FromUnsignedLongLong((Ov_ulonglong)(uintptr_t)p);
}

// Truncates toward zero: digits are peeled off the magnitude from the top and the fraction left at
// the end is dropped. Infinity and NaN have no integer value and raise first.
OvObject *OvLong_FromDouble(double dval)
{
    if (isinf(dval)) {
        OvErr_SetString(OvExc_OverflowError, "cannot convert float infinity to integer");
        return nullptr;
    }
    if (isnan(dval)) {
        OvErr_SetString(OvExc_ValueError, "cannot convert float NaN to integer");
        return nullptr;
    }
    bool neg = dval < 0.0;
    int expo;
    double frac = frexp(neg ? -dval : dval, &expo);  // |dval| = frac * 2**expo, 0.5 <= frac < 1
    // expo <= 0 means |dval| < 1, which truncates to 0. This also takes in 0.0 and -0.0.
    if (expo <= 0)
        return (OvObject *)new_zero();
    // An integer part of expo bits needs (expo - 1) / 30 + 1 digits. For 2**30, frexp gives 0.5
    // and expo 31, hence 2 digits; frac is scaled by 2**1 to 1.0, so the top digit becomes 1 and
    // the lower one 0.
    Ov_ssize_t ndig = (expo - 1) / SHIFT + 1;
    OvLongObject *v = _OvLong_New(ndig);
    if (v == nullptr)
        return nullptr;
    frac = ldexp(frac, (expo - 1) % SHIFT + 1);
    for (Ov_ssize_t i = ndig; --i >= 0;) {
        // Takes the integer part as the digit, then moves the next 30 bits above the point. The
        // subtraction and the scaling by a power of two are exact, so no bits are lost on the way.
        digit bits = (digit)frac;
        v->ob_digit[i] = bits;
        frac = ldexp(frac - (double)bits, SHIFT);
    }
    if (neg)
        Ov_SIZE(v) = -ndig;
    return (OvObject *)v;
}

}  // extern "C"

// ---- To C values ----

namespace {

// Accumulates the magnitude into U from the top digit; false when it does not fit.
template <typename U>
inline bool accumulate(const OvLongObject *v, U *out)
{
    Ov_ssize_t i = absize(v);
    U x = 0;
    while (--i >= 0) {
        U prev = x;
        // Shifting back must give the earlier value; if it does not, bits fell off the top. With a
        // 32-bit U and digits {0, 4}, which is 2**32, x is 4, then 4 << 30 wraps to 0, and 0 >> 30
        // differs from 4. *out is left alone on failure.
        x = (U)(x << SHIFT) | v->ob_digit[i];
        if ((x >> SHIFT) != prev)
            return false;
    }
    *out = x;
    return true;
}

// The magnitude modulo 2**bits of U, negated (two's complement) for a negative value.
template <typename U>
inline U accumulate_mask(const OvLongObject *v)
{
    // High digits shift out unnoticed here, and that is the modulo. With a 32-bit U, 2**32 + 7
    // gives 7 and -1 gives 4294967295.
    Ov_ssize_t n = Ov_SIZE(v);
    Ov_ssize_t i = n < 0 ? -n : n;
    U x = 0;
    while (--i >= 0)
        x = (U)(x << SHIFT) | v->ob_digit[i];
    return n < 0 ? (U)(0U - x) : x;
}

// Signed value of a long in S (unsigned counterpart U); sets *overflow to the value's sign
// when it does not fit, returning -1.
template <typename S, typename U>
inline S long_to_signed(const OvLongObject *v, int *overflow)
{
    Ov_ssize_t n = Ov_SIZE(v);
    // One-digit values fit in the S types used here whatever their sign, so they skip the general
    // loop. *overflow is written just when the value does not fit, so the caller must set it to 0
    // beforehand.
    switch (n) {
    case -1: return -(S)v->ob_digit[0];
    case 0: return 0;
    case 1: return (S)v->ob_digit[0];
    default: break;
    }
    int sign = n < 0 ? -1 : 1;
    U x;
    if (accumulate<U>(v, &x)) {
        constexpr U smax = (U)((U)~(U)0 >> 1);
        // The negative range reaches one further than the positive one. For 32 bits, magnitude
        // 2147483648 is accepted with a minus sign and reported as overflow without it.
        if (x <= smax)
            return sign < 0 ? (S)(0U - x) : (S)x;
        if (sign < 0 && x == smax + 1U)
            return (S)(smax + 1U);  // the most negative value
    }
    *overflow = sign;
    return -1;
}

// Reads an int object's value; false for any object that is no int.
inline bool int_value(OvObject *o, Ov_long *out)
{
    if (!OvInt_Check(o))
        return false;
    *out = OvInt_AS_LONG(o);
    return true;
}

// Converts through the type's nb_int slot. Returns a new reference to an int or a long, or
// null with TypeError (using the given messages) or the slot's own error.
OvObject *via_nb_int(OvObject *o, const char *bad_result)
{
    OvNumberMethods *nb = Ov_TYPE(o)->tp_as_number;
    if (nb == nullptr || nb->nb_int == nullptr) {
        OvErr_SetString(OvExc_TypeError, "an integer is required");
        return nullptr;
    }
    OvObject *r = nb->nb_int(o);
    if (r == nullptr)
        return nullptr;
    Ov_long dummy;
    // A slot can return any kind of object, so the type is checked before callers cast the result
    // to a long. The value read into dummy is thrown away; the call serves as a test for an int.
    if (!OvLong_Check(r) && !int_value(r, &dummy)) {
        Ov_DECREF(r);
        OvErr_SetString(OvExc_TypeError, bad_result);
        return nullptr;
    }
    return r;
}

// Three outcomes share the return value -1: the value -1 itself, a value out of range (*overflow
// is 1 or -1) and an error (*overflow is 0, exception set). Callers must look at *overflow first
// and at OvErr_Occurred after it. Ints and longs are read directly; other objects go through
// nb_int once, and the new reference is released after reading.
template <typename S, typename U>
S as_signed_and_overflow(OvObject *vv, int *overflow)
{
    *overflow = 0;
    if (vv == nullptr) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    Ov_long ival;
    if (int_value(vv, &ival))
        return ival;
    if (OvLong_Check(vv))
        return long_to_signed<S, U>((OvLongObject *)vv, overflow);
    OvObject *r = via_nb_int(vv, "nb_int should return int object");
    if (r == nullptr)
        return -1;
    S res;
    if (int_value(r, &ival))
        res = ival;
    else
        res = long_to_signed<S, U>((OvLongObject *)r, overflow);
    Ov_DECREF(r);
    return res;
}

}  // namespace

extern "C" {

Ov_long OvLong_AsLongAndOverflow(OvObject *vv, int *overflow)
{
    return as_signed_and_overflow<Ov_long, Ov_ulong>(vv, overflow);
}

Ov_long OvLong_AsLong(OvObject *obj)
{
    int overflow;
    Ov_long r = OvLong_AsLongAndOverflow(obj, &overflow);
    // Turns the overflow flag into an exception. If the conversion itself failed, overflow is 0
    // and r is -1 with the exception already set, so passing r through keeps that error.
    if (overflow) {
        OvErr_SetString(OvExc_OverflowError, "Orvane int too large to convert to C long");
        return -1;
    }
    return r;
}

int _OvLong_AsInt(OvObject *obj)
{
    int overflow;
    Ov_long r = OvLong_AsLongAndOverflow(obj, &overflow);
    if (overflow) {
        OvErr_SetString(OvExc_OverflowError, "Orvane int too large to convert to C int");
        return -1;
    }
    return (int)r;
}

Ov_longlong OvLong_AsLongLongAndOverflow(OvObject *vv, int *overflow)
{
    return as_signed_and_overflow<Ov_longlong, Ov_ulonglong>(vv, overflow);
}

// Takes a long and nothing else: an int object here is an internal error, unlike in OvLong_AsLong.
// As -1 is also a valid value, callers such as shift_count have to ask OvErr_Occurred.
Ov_ssize_t OvLong_AsSsize_t(OvObject *vv)
{
    if (vv == nullptr || !OvLong_Check(vv)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    int overflow = 0;
    Ov_ssize_t r = long_to_signed<Ov_ssize_t, size_t>((OvLongObject *)vv, &overflow);
    if (overflow) {
        OvErr_SetString(OvExc_OverflowError, "long int too large to convert to int");
        return -1;
    }
    return r;
}

// Refuses negative values where OvLong_AsUnsignedLongMask wraps them, and does not try nb_int. The
// error value (Ov_ulong)-1 can also be a real result, so a caller needs OvErr_Occurred to tell
// them apart.
Ov_ulong OvLong_AsUnsignedLong(OvObject *vv)
{
    if (vv == nullptr) {
        OvErr_BadInternalCallHere();
        return (Ov_ulong)-1;
    }
    Ov_long ival;
    if (int_value(vv, &ival)) {
        if (ival < 0) {
            OvErr_SetString(OvExc_OverflowError, "can't convert negative value to unsigned long");
            return (Ov_ulong)-1;
        }
        return (Ov_ulong)ival;
    }
    if (!OvLong_Check(vv)) {
        OvErr_BadInternalCallHere();
        return (Ov_ulong)-1;
    }
    OvLongObject *v = (OvLongObject *)vv;
    if (Ov_SIZE(v) < 0) {
        OvErr_SetString(OvExc_OverflowError, "can't convert negative value to unsigned long");
        return (Ov_ulong)-1;
    }
    Ov_ulong x;
    if (!accumulate<Ov_ulong>(v, &x)) {
        OvErr_SetString(OvExc_OverflowError, "long int too large to convert");
        return (Ov_ulong)-1;
    }
    return x;
}

Ov_ulong OvLong_AsUnsignedLongMask(OvObject *vv)
{
    if (vv != nullptr && OvLong_Check(vv))
        return accumulate_mask<Ov_ulong>((OvLongObject *)vv);
    return OvInt_AsUnsignedLongMask(vv);
}

Ov_longlong OvLong_AsLongLong(OvObject *vv)
{
    if (vv == nullptr) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    Ov_long ival;
    if (int_value(vv, &ival))
        return ival;
    // r owns the object that nb_int returned, while vv merely points at it. For a long passed in,
    // r stays null, so the single XDECREF below releases the converted object without touching the
    // caller's reference.
    OvObject *r = nullptr;
    if (!OvLong_Check(vv)) {
        r = via_nb_int(vv, "integer conversion failed");
        if (r == nullptr)
            return -1;
        if (int_value(r, &ival)) {
            Ov_DECREF(r);
            return ival;
        }
        vv = r;
    }
    int overflow = 0;
    Ov_longlong res = long_to_signed<Ov_longlong, Ov_ulonglong>((OvLongObject *)vv, &overflow);
    Ov_XDECREF(r);
    if (overflow) {
        OvErr_SetString(OvExc_OverflowError, "long too big to convert");
        return -1;
    }
    return res;
}

Ov_ulonglong OvLong_AsUnsignedLongLong(OvObject *vv)
{
    if (vv == nullptr || !OvLong_Check(vv)) {
        OvErr_BadInternalCallHere();
        return (Ov_ulonglong)-1;
    }
    OvLongObject *v = (OvLongObject *)vv;
    if (Ov_SIZE(v) < 0) {
        OvErr_SetString(OvExc_OverflowError, "can't convert negative long to unsigned");
        return (Ov_ulonglong)-1;
    }
    Ov_ulonglong x;
    if (!accumulate<Ov_ulonglong>(v, &x)) {
        OvErr_SetString(OvExc_OverflowError, "long too big to convert");
        return (Ov_ulonglong)-1;
    }
    return x;
}

Ov_ulonglong OvLong_AsUnsignedLongLongMask(OvObject *vv)
{
    if (vv == nullptr || !OvLong_Check(vv)) {
        OvErr_BadInternalCallHere();
        return (Ov_ulonglong)-1;
    }
    return accumulate_mask<Ov_ulonglong>((OvLongObject *)vv);
}

// An int is sign-extended; a negative long is read signed, any other long unsigned.
void *OvLong_AsVoidPtr(OvObject *vv)
{
    Ov_long ival;
    Ov_ulonglong x;
    if (vv != nullptr && int_value(vv, &ival)) {
        x = (Ov_ulonglong)(Ov_longlong)ival;
    } else if (vv != nullptr && OvLong_Check(vv)) {
        // An address written as a negative number gets its two's complement bits back through the
        // signed reader. A long -1 therefore yields the same bits as the error marker, hence the
        // OvErr_Occurred test after it.
        x = Ov_SIZE(vv) < 0 ? (Ov_ulonglong)OvLong_AsLongLong(vv) : OvLong_AsUnsignedLongLong(vv);
        if (x == (Ov_ulonglong)-1 && OvErr_Occurred())
            return nullptr;
    } else {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return (void *)(uintptr_t)x;
}

// Writes a as x * 2**e with 0.5 <= |x| < 1, rounded to DBL_MANT_DIG bits. The top 55 bits of |a|
// are shifted into x_digits, the lowest two are rounded away through the table, and the rest is
// converted and scaled. Zero gives 0.0 with *e = 0. An error gives -1.0, which no result can equal
// because |x| stays below 1.
double _OvLong_Frexp(OvLongObject *a, Ov_ssize_t *e)
{
    // Rounding corrections indexed by the low 3 bits of a 55-bit value whose lowest bit is
    // sticky: round half to even to a multiple of 4.
    static const int half_even_correction[8] = {0, -1, -2, 1, 0, -1, 2, 1};
    Ov_ssize_t a_size = absize(a);
    if (a_size == 0) {
        *e = 0;
        return 0.0;
    }
    int top_bits = bits_in_digit(a->ob_digit[a_size - 1]);
    // lim_digits and lim_bits describe a number of exactly OV_SSIZE_T_MAX bits as a digit count
    // and the bits in its top digit. A bit count above that cannot be stored in *e.
    constexpr Ov_ssize_t lim_digits = (OV_SSIZE_T_MAX - 1) / SHIFT + 1;
    constexpr int lim_bits = (int)((OV_SSIZE_T_MAX - 1) % SHIFT) + 1;
    if (a_size >= lim_digits && (a_size > lim_digits || top_bits > lim_bits))
        goto overflow;
    {
        Ov_ssize_t a_bits = (a_size - 1) * SHIFT + top_bits;
        constexpr int WANT = DBL_MANT_DIG + 2;  // 55 bits
        digit x_digits[2 + (DBL_MANT_DIG + 1) / SHIFT] = {0};
        Ov_ssize_t x_size;
        // A short number is moved up until its top bit lands at bit 54, which loses nothing. 5 has
        // 3 bits and is shifted by 52: one whole digit, already zero in x_digits, and 22 bits.
        if (a_bits <= WANT) {
            Ov_ssize_t shift_digits = (WANT - a_bits) / SHIFT;
            int shift_bits = (int)((WANT - a_bits) % SHIFT);
            x_size = shift_digits;
            digit rem = v_lshift(x_digits + x_size, a->ob_digit, a_size, shift_bits);
            x_size += a_size;
            x_digits[x_size++] = rem;
        } else {
            // A long number is moved down to 55 bits. Of the digits and bits dropped it matters
            // only whether one is set, since that decides a tie in rounding; bit 0 records it.
            Ov_ssize_t shift_digits = (a_bits - WANT) / SHIFT;
            int shift_bits = (int)((a_bits - WANT) % SHIFT);
            digit rem = v_rshift(x_digits, a->ob_digit + shift_digits, a_size - shift_digits,
                                 shift_bits);
            x_size = a_size - shift_digits;
            if (rem)
                x_digits[0] |= 1;
            else
                while (shift_digits > 0)
                    if (a->ob_digit[--shift_digits]) {
                        x_digits[0] |= 1;
                        break;
                    }
        }
        // Bit 2 is the lowest bit kept. Low bits 010 are a tie with an even kept bit and lose 2;
        // 110 are a tie with an odd one and gain 2; 011 is past the half and gains 1 to reach 100.
        // The sum is done signed because the correction may be negative.
        x_digits[0] = (digit)((int64_t)x_digits[0] + half_even_correction[x_digits[0] & 7]);
        double dx = x_digits[--x_size];
        while (x_size > 0)
            dx = dx * BASE + x_digits[--x_size];
        dx /= 4.0 * (double)(1ULL << DBL_MANT_DIG);
        // Rounding up can carry into a new bit. 2**54 - 1 is shifted to 2**55 - 2 and rounded to
        // 2**55, so dx is 1.0; it is returned as 0.5 with the bit count raised from 54 to 55.
        if (dx == 1.0) {
            if (a_bits == OV_SSIZE_T_MAX)
                goto overflow;
            dx = 0.5;
            a_bits += 1;
        }
        *e = a_bits;
        return Ov_SIZE(a) < 0 ? -dx : dx;
    }
overflow:
    OvErr_SetString(OvExc_OverflowError, "huge integer: number of bits overflows a Ov_ssize_t");
    *e = 0;
    return -1.0;
}

double OvLong_AsDouble(OvObject *vv)
{
    if (vv == nullptr || !OvLong_Check(vv)) {
        OvErr_BadInternalCallHere();
        return -1.0;
    }
    OvLongObject *v = (OvLongObject *)vv;
    if (Ov_SIZE(v) == 1)
        return (double)v->ob_digit[0];
    if (Ov_SIZE(v) == -1)
        return -(double)v->ob_digit[0];
    Ov_ssize_t exponent;
    double x = _OvLong_Frexp(v, &exponent);
    // An exponent above DBL_MAX_EXP (1024) means that |v| rounds to 2**1024 or more. An exception
    // from _OvLong_Frexp is replaced here by one that speaks of floats.
    if ((x == -1.0 && OvErr_Occurred()) || exponent > DBL_MAX_EXP) {
        OvErr_SetString(OvExc_OverflowError, "long int too large to convert to float");
        return -1.0;
    }
    return ldexp(x, (int)exponent);
}

// ---- Byte arrays ----

OvObject *_OvLong_FromByteArray(const unsigned char *bytes, size_t n, int little_endian,
                                int is_signed)
{
    if (n == 0)
        return (OvObject *)new_zero();
    // Byte k in significance order (k = 0 least significant).
    auto at = [&](size_t k) { return bytes[little_endian ? k : n - 1 - k]; };
    // From here on is_signed means that the value is negative, as told by the top bit of the most
    // significant byte.
    if (is_signed)
        is_signed = at(n - 1) >= 0x80;

    // Significant bytes: skip sign-extension bytes from the most significant end.
    size_t numsignificantbytes = n;
    {
        // In big-endian ff ff fe, read as signed, the leading ff bytes say nothing beyond the
        // sign. Both are skipped and one is put back, leaving ff fe, still -2.
        const unsigned char insignificant = is_signed ? 0xff : 0x00;
        while (numsignificantbytes > 0 && at(numsignificantbytes - 1) == insignificant)
            --numsignificantbytes;
        // A negative value keeps one sign byte so that its top bit stays set.
        if (is_signed && numsignificantbytes < n)
            ++numsignificantbytes;
    }
    if (numsignificantbytes > (size_t)(OV_SSIZE_T_MAX - SHIFT) / 8) {
        OvErr_SetString(OvExc_OverflowError, "byte array too long to convert to int");
        return nullptr;
    }
    Ov_ssize_t ndigits = ((Ov_ssize_t)numsignificantbytes * 8 + SHIFT - 1) / SHIFT;
    OvLongObject *v = _OvLong_New(ndigits);
    if (v == nullptr)
        return nullptr;

    Ov_ssize_t idigit = 0;
    twodigits accum = 0;
    int accumbits = 0;
    twodigits carry = 1;  // two's complement of a negative value, on the fly
    for (size_t k = 0; k < numsignificantbytes; ++k) {
        twodigits thisbyte = at(k);
        if (is_signed) {
            // Inverts the byte, adds the carry and keeps 8 bits, least significant byte first. For
            // ff fe, fe gives 01 + 1 = 02 without a carry and ff gives 00, so the magnitude is 2.
            thisbyte = (0xff ^ thisbyte) + carry;
            carry = thisbyte >> 8;
            thisbyte &= 0xff;
        }
        accum |= thisbyte << accumbits;
        accumbits += 8;
        // accum holds fewer than 30 bits before a byte is added, so at most one digit gets ready
        // per byte.
        if (accumbits >= SHIFT) {
            v->ob_digit[idigit++] = (digit)(accum & MASK);
            accum >>= SHIFT;
            accumbits -= SHIFT;
        }
    }
    if (accumbits)
        v->ob_digit[idigit++] = (digit)accum;
    Ov_SIZE(v) = is_signed ? -idigit : idigit;
    return (OvObject *)long_normalize(v);
}

// Writes v into exactly n bytes, filling unused high bytes with the sign. Digits are converted
// from the lowest up through accum, a bit buffer emptied 8 bits at a time. The result is -1 with
// OverflowError when the value does not fit, its sign bit included if is_signed; some bytes may
// have been written by then.
int _OvLong_AsByteArray(OvLongObject *v, unsigned char *bytes, size_t n, int little_endian,
                        int is_signed)
{
    if (v == nullptr || !OvLong_Check(v)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    Ov_ssize_t ndigits = Ov_SIZE(v);
    bool negative = ndigits < 0;
    if (negative) {
        if (!is_signed) {
            OvErr_SetString(OvExc_OverflowError, "can't convert negative long to unsigned");
            return -1;
        }
        ndigits = -ndigits;
    }
    // Byte k in significance order (k = 0 least significant).
    auto at = [&](size_t k) -> unsigned char & { return bytes[little_endian ? k : n - 1 - k]; };

    size_t j = 0;  // bytes written
    twodigits accum = 0;
    int accumbits = 0;
    digit carry = 1;
    for (Ov_ssize_t i = 0; i < ndigits; ++i) {
        digit thisdigit = v->ob_digit[i];
        if (negative) {
            // Two's complement digit by digit: invert, then add the carry from the digit below.
            // The sum can reach 2**30, whose bit 30 is the next carry.
            thisdigit = (thisdigit ^ MASK) + carry;
            carry = thisdigit >> SHIFT;
            thisdigit &= MASK;
        }
        accum |= (twodigits)thisdigit << accumbits;
        if (i == ndigits - 1) {
            // Only the significant bits of the top digit count (of its complement when
            // negative: the rest is sign extension).
            digit s = negative ? thisdigit ^ MASK : thisdigit;
            accumbits += bits_in_digit(s);
        } else {
            accumbits += SHIFT;
        }
        while (accumbits >= 8) {
            if (j >= n)
                goto overflow;
            at(j++) = (unsigned char)(accum & 0xff);
            accumbits -= 8;
            accum >>= 8;
        }
    }
    if (accumbits > 0) {
        if (j >= n)
            goto overflow;
        if (negative)
            accum |= (~(twodigits)0) << accumbits;  // sign-extend the partial byte
        at(j++) = (unsigned char)(accum & 0xff);
    } else if (j == n && n > 0 && is_signed) {
        // The top byte written must carry the sign.
        bool sign_bit_set = at(n - 1) >= 0x80;
        // With the last byte full, its top bit would be read back as the sign. 128 written signed
        // into one byte gives 0x80, which means -128, so it is refused. A partial byte has no such
        // problem, as its unused high bits already carry the sign.
        if (sign_bit_set != negative)
            goto overflow;
    }
    for (unsigned char signbyte = negative ? 0xff : 0x00; j < n; ++j)
        at(j) = signbyte;
    return 0;

overflow:
    OvErr_SetString(OvExc_OverflowError, "long too big to convert");
    return -1;
}

}  // extern "C"

// ---- Arithmetic on magnitudes ----

namespace {

// |a| + |b|.
OvLongObject *x_add(OvLongObject *a, OvLongObject *b)
{
    // The swap makes a the longer operand, whose remaining digits the second loop handles. The sum
    // needs at most one digit more; it takes the last carry and is dropped again by long_normalize
    // when that is 0.
    Ov_ssize_t size_a = absize(a), size_b = absize(b);
    if (size_a < size_b) {
        std::swap(a, b);
        std::swap(size_a, size_b);
    }
    OvLongObject *z = _OvLong_New(size_a + 1);
    if (z == nullptr)
        return nullptr;
    digit carry = 0;
    Ov_ssize_t i;
    for (i = 0; i < size_b; ++i) {
        carry += a->ob_digit[i] + b->ob_digit[i];
        z->ob_digit[i] = carry & MASK;
        carry >>= SHIFT;
    }
    for (; i < size_a; ++i) {
        carry += a->ob_digit[i];
        z->ob_digit[i] = carry & MASK;
        carry >>= SHIFT;
    }
    z->ob_digit[i] = carry;
    return long_normalize(z);
}

// |a| - |b|.
OvLongObject *x_sub(OvLongObject *a, OvLongObject *b)
{
    // The borrow loops need the larger magnitude on the left, so the operands are swapped when
    // necessary and sign remembers it.
    Ov_ssize_t size_a = absize(a), size_b = absize(b);
    int sign = 1;
    if (size_a < size_b) {
        sign = -1;
        std::swap(a, b);
        std::swap(size_a, size_b);
    } else if (size_a == size_b) {
        // With equal lengths the highest differing digit decides which operand is larger. The
        // digits above it cancel and are left out of the subtraction: {1, 7} minus {4, 7} becomes
        // 4 - 1 = 3 with sign -1.
        Ov_ssize_t i = size_a;
        while (--i >= 0 && a->ob_digit[i] == b->ob_digit[i])
            ;
        if (i < 0)
            return new_zero();
        if (a->ob_digit[i] < b->ob_digit[i]) {
            sign = -1;
            std::swap(a, b);
        }
        size_a = size_b = i + 1;
    }
    OvLongObject *z = _OvLong_New(size_a);
    if (z == nullptr)
        return nullptr;
    digit borrow = 0;
    Ov_ssize_t i;
    for (i = 0; i < size_b; ++i) {
        borrow = a->ob_digit[i] - b->ob_digit[i] - borrow;
        z->ob_digit[i] = borrow & MASK;
        borrow >>= SHIFT;
        borrow &= 1;
    }
    for (; i < size_a; ++i) {
        borrow = a->ob_digit[i] - borrow;
        z->ob_digit[i] = borrow & MASK;
        borrow >>= SHIFT;
        borrow &= 1;
    }
    if (sign < 0)
        Ov_SIZE(z) = -Ov_SIZE(z);
    return long_normalize(z);
}

// Signed sum and difference; always a fresh object.
OvLongObject *l_add(OvLongObject *a, OvLongObject *b)
{
    OvLongObject *z;
    // Like signs add the magnitudes, opposite signs subtract them in the order that gives x_sub
    // the right sign: -3 + 5 is computed as 5 - 3. x_sub and x_add ignore the signs of their
    // operands.
    if (Ov_SIZE(a) < 0) {
        if (Ov_SIZE(b) < 0) {
            z = x_add(a, b);
            if (z != nullptr)
                Ov_SIZE(z) = -Ov_SIZE(z);
        } else {
            z = x_sub(b, a);
        }
    } else {
        z = Ov_SIZE(b) < 0 ? x_sub(a, b) : x_add(a, b);
    }
    return z;
}

OvLongObject *l_sub(OvLongObject *a, OvLongObject *b)
{
    OvLongObject *z;
    // For a negative a the combined magnitudes are negated: -3 - 5 is -(3 + 5), and -3 - (-5) is
    // -(3 - 5) = 2.
    if (Ov_SIZE(a) < 0) {
        z = Ov_SIZE(b) < 0 ? x_sub(a, b) : x_add(a, b);
        if (z != nullptr && Ov_SIZE(z) != 0)
            Ov_SIZE(z) = -Ov_SIZE(z);
    } else {
        z = Ov_SIZE(b) < 0 ? x_add(a, b) : x_sub(a, b);
    }
    return z;
}

// Schoolbook product |a| * |b|; a squaring when a and b are one object.
OvLongObject *x_mul(OvLongObject *a, OvLongObject *b)
{
    Ov_ssize_t size_a = absize(a), size_b = absize(b);
    OvLongObject *z = _OvLong_New(size_a + size_b);
    if (z == nullptr)
        return nullptr;
    // The rows below are added into z, so it must start at zero. size_a + size_b digits can hold
    // the product of the two magnitudes.
    memset(z->ob_digit, 0, (size_t)Ov_SIZE(z) * sizeof(digit));
    if (a == b) {
        // Each cross product a[i]*a[j] (i < j) is added twice at once.
        digit *paend = a->ob_digit + size_a;
        for (Ov_ssize_t i = 0; i < size_a; ++i) {
            if (sigcheck()) {
                Ov_DECREF(z);
                return nullptr;
            }
            twodigits f = a->ob_digit[i];
            digit *pz = z->ob_digit + (i << 1);
            digit *pa = a->ob_digit + i + 1;
            // Row i begins with the square of a[i] at digit 2*i. Then f is doubled, so the inner
            // loop adds 2*a[i]*a[j] for j > i. The doubled f has up to 31 bits, and its product
            // with a digit still fits in twodigits.
            twodigits carry = *pz + f * f;
            *pz++ = (digit)(carry & MASK);
            carry >>= SHIFT;
            f <<= 1;
            while (pa < paend) {
                carry += *pz + *pa++ * f;
                *pz++ = (digit)(carry & MASK);
                carry >>= SHIFT;
            }
            // Because of the doubling, what is left of the carry can spread over two more digits.
            // The general case below needs just one.
            if (carry) {
                carry += *pz;
                *pz++ = (digit)(carry & MASK);
                carry >>= SHIFT;
            }
            if (carry)
                *pz += (digit)(carry & MASK);
        }
    } else {
        digit *pbend = b->ob_digit + size_b;
        for (Ov_ssize_t i = 0; i < size_a; ++i) {
            if (sigcheck()) {
                Ov_DECREF(z);
                return nullptr;
            }
            twodigits carry = 0;
            twodigits f = a->ob_digit[i];
            digit *pz = z->ob_digit + i;
            digit *pb = b->ob_digit;
            while (pb < pbend) {
                // The largest sum is (2**30 - 1)**2 + 2 * (2**30 - 1) = 2**60 - 1, so the carry
                // stays below 2**30 and the last one fits in the next digit of z, which earlier
                // rows have not reached.
                carry += *pz + *pb++ * f;
                *pz++ = (digit)(carry & MASK);
                carry >>= SHIFT;
            }
            if (carry)
                *pz += (digit)(carry & MASK);
        }
    }
    return long_normalize(z);
}

// Splits |n| at digit `size` into a high and a low half, each normalised.
bool kmul_split(OvLongObject *n, Ov_ssize_t size, OvLongObject **high, OvLongObject **low)
{
    Ov_ssize_t size_n = absize(n);
    // When n has no more than size digits, the high half is empty and stands for zero. The halves
    // are plain magnitudes whatever the sign of n. On failure nothing is handed out, so the
    // caller's pointers stay null.
    Ov_ssize_t size_lo = size < size_n ? size : size_n;
    Ov_ssize_t size_hi = size_n - size_lo;
    OvLongObject *hi = _OvLong_New(size_hi);
    if (hi == nullptr)
        return false;
    OvLongObject *lo = _OvLong_New(size_lo);
    if (lo == nullptr) {
        Ov_DECREF(hi);
        return false;
    }
    memcpy(lo->ob_digit, n->ob_digit, (size_t)size_lo * sizeof(digit));
    memcpy(hi->ob_digit, n->ob_digit + size_lo, (size_t)size_hi * sizeof(digit));
    *high = long_normalize(hi);
    *low = long_normalize(lo);
    return true;
}

OvLongObject *k_lopsided_mul(OvLongObject *a, OvLongObject *b);

// Karatsuba product |a| * |b|.
OvLongObject *k_mul(OvLongObject *a, OvLongObject *b)
{
    // With a = ah*X + al and b = bh*X + bl for X = 2**(30*shift), the middle term ah*bl + al*bh
    // equals (ah+al)*(bh+bl) - ah*bh - al*bl, so three half-size products do the work of four. The
    // same in decimal for 12 * 34: 1*3 = 3, 2*4 = 8, 3*7 - 3 - 8 = 10, and 300 + 100 + 8 = 408.
    Ov_ssize_t asize = absize(a), bsize = absize(b);
    if (asize > bsize) {
        std::swap(a, b);
        std::swap(asize, bsize);
    }
    // a == b compares addresses, not values. Passing one object twice, as the squaring steps of
    // long_pow do, is what selects the squaring path.
    Ov_ssize_t cutoff = a == b ? KARATSUBA_SQUARE_CUTOFF : KARATSUBA_CUTOFF;
    if (asize <= cutoff)
        return asize == 0 ? new_zero() : x_mul(a, b);
    // Past this test a has more than half as many digits as b, so the split at bsize / 2 below
    // leaves digits in the high half of a.
    if (2 * asize <= bsize)
        return k_lopsided_mul(a, b);

    OvLongObject *ah = nullptr, *al = nullptr, *bh = nullptr, *bl = nullptr;
    OvLongObject *ret = nullptr, *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
    Ov_ssize_t shift = bsize >> 1;
    Ov_ssize_t i;
    if (!kmul_split(a, shift, &ah, &al))
        goto fail;
    if (a == b) {
        // The halves of b are those of a here. Extra references let the clean-up release the four
        // pointers independently, and passing the same object twice keeps the recursive calls on
        // the squaring path.
        bh = ah;
        bl = al;
        Ov_INCREF(bh);
        Ov_INCREF(bl);
    } else if (!kmul_split(b, shift, &bh, &bl)) {
        goto fail;
    }

    ret = _OvLong_New(asize + bsize);
    if (ret == nullptr)
        goto fail;

    // ah*bh at digit 2*shift, al*bl at digit 0, the gaps zeroed.
    t1 = k_mul(ah, bh);
    if (t1 == nullptr)
        goto fail;
    // The product is copied and also kept, because it has to be subtracted further down, after the
    // middle digits of ret have changed.
    memcpy(ret->ob_digit + 2 * shift, t1->ob_digit, (size_t)Ov_SIZE(t1) * sizeof(digit));
    i = Ov_SIZE(ret) - 2 * shift - Ov_SIZE(t1);
    if (i)
        memset(ret->ob_digit + 2 * shift + Ov_SIZE(t1), 0, (size_t)i * sizeof(digit));

    t2 = k_mul(al, bl);
    if (t2 == nullptr)
        goto fail;
    memcpy(ret->ob_digit, t2->ob_digit, (size_t)Ov_SIZE(t2) * sizeof(digit));
    i = 2 * shift - Ov_SIZE(t2);
    if (i)
        memset(ret->ob_digit + Ov_SIZE(t2), 0, (size_t)i * sizeof(digit));

    // Subtract both from the middle, then add (ah+al)*(bh+bl) there.
    i = Ov_SIZE(ret) - shift;
    // The middle part may drop below zero for a while. The borrow out of its top is ignored, as
    // the arithmetic is modulo 2**(30*i), and the later addition of (ah+al)*(bh+bl) brings the
    // value back with a carry that is ignored in turn.
    v_isub(ret->ob_digit + shift, i, t2->ob_digit, Ov_SIZE(t2));
    Ov_CLEAR(t2);
    v_isub(ret->ob_digit + shift, i, t1->ob_digit, Ov_SIZE(t1));
    Ov_CLEAR(t1);

    t1 = x_add(ah, al);
    if (t1 == nullptr)
        goto fail;
    // The halves are released as soon as their sum exists, to hold memory down during the
    // recursion. Ov_CLEAR also nulls the pointers, so a later jump to fail does not release them
    // twice.
    Ov_CLEAR(ah);
    Ov_CLEAR(al);
    if (a == b) {
        t2 = t1;
        Ov_INCREF(t2);
    } else if ((t2 = x_add(bh, bl)) == nullptr) {
        goto fail;
    }
    Ov_CLEAR(bh);
    Ov_CLEAR(bl);

    t3 = k_mul(t1, t2);
    Ov_CLEAR(t1);
    Ov_CLEAR(t2);
    if (t3 == nullptr)
        goto fail;
    v_iadd(ret->ob_digit + shift, i, t3->ob_digit, Ov_SIZE(t3));
    Ov_DECREF(t3);
    return long_normalize(ret);

fail:
    Ov_XDECREF(ret);
    Ov_XDECREF(ah);
    Ov_XDECREF(al);
    Ov_XDECREF(bh);
    Ov_XDECREF(bl);
    Ov_XDECREF(t1);
    Ov_XDECREF(t2);
    return nullptr;
}

// |a| * |b| for 2*|a| <= |b|: b is cut into slices of |a| digits, each multiplied by a.
OvLongObject *k_lopsided_mul(OvLongObject *a, OvLongObject *b)
{
    // Gives k_mul operands of like size. With 100 and 350 digits, b is taken in slices of 100,
    // 100, 100 and 50 digits, and the products are added into ret at digit offsets 0, 100, 200 and
    // 300.
    Ov_ssize_t asize = absize(a), bsize = absize(b);
    OvLongObject *ret = _OvLong_New(asize + bsize);
    if (ret == nullptr)
        return nullptr;
    memset(ret->ob_digit, 0, (size_t)Ov_SIZE(ret) * sizeof(digit));
    OvLongObject *bslice = _OvLong_New(asize);
    if (bslice == nullptr) {
        Ov_DECREF(ret);
        return nullptr;
    }
    Ov_ssize_t nbdone = 0;
    while (bsize > 0) {
        Ov_ssize_t nbtouse = bsize < asize ? bsize : asize;
        // The slice keeps its digit count without normalisation.
        memcpy(bslice->ob_digit, b->ob_digit + nbdone, (size_t)nbtouse * sizeof(digit));
        // Changing ob_size turns the one buffer into a shorter long for the last slice. That is
        // possible because bslice belongs to this function alone.
        Ov_SIZE(bslice) = nbtouse;
        OvLongObject *product = k_mul(a, bslice);
        if (product == nullptr) {
            Ov_DECREF(ret);
            Ov_DECREF(bslice);
            return nullptr;
        }
        v_iadd(ret->ob_digit + nbdone, Ov_SIZE(ret) - nbdone, product->ob_digit,
               Ov_SIZE(product));
        Ov_DECREF(product);
        bsize -= nbtouse;
        nbdone += nbtouse;
    }
    Ov_DECREF(bslice);
    return long_normalize(ret);
}

// Signed product; always a fresh object.
OvLongObject *l_mul(OvLongObject *a, OvLongObject *b)
{
    // k_mul returns a fresh, non-negative object, so its sign can be set in place. The xor of the
    // two sizes is negative exactly when their sign bits differ.
    OvLongObject *z = k_mul(a, b);
    // Negate unless both operands had the same sign.
    if (z != nullptr && ((Ov_SIZE(a) ^ Ov_SIZE(b)) < 0) && Ov_SIZE(z) != 0)
        Ov_SIZE(z) = -Ov_SIZE(z);
    return z;
}

// |a| / n for a one-digit n, with the remainder.
OvLongObject *divrem1(OvLongObject *a, digit n, digit *prem)
{
    Ov_ssize_t size = absize(a);
    OvLongObject *z = _OvLong_New(size);
    if (z == nullptr)
        return nullptr;
    *prem = inplace_divrem1(z->ob_digit, a->ob_digit, size, n);
    return long_normalize(z);
}

// |v1| / |w1| by Knuth's Algorithm D (|w1| >= 2 digits, |v1| >= |w1|); the quotient, with
// the remainder in *prem.
OvLongObject *x_divrem(OvLongObject *v1, OvLongObject *w1, OvLongObject **prem)
{
    // Long division, one quotient digit at a time. Both operands are copied and shifted left by d
    // bits, which keeps the quotient and scales the remainder by 2**d. v is reduced in place until
    // its low size_w digits are the scaled remainder, and the storage of w is reused for the
    // result. A one-digit divisor must go to divrem1, because the estimate reads two divisor
    // digits.
    Ov_ssize_t size_v = absize(v1), size_w = absize(w1);
    OvLongObject *v = _OvLong_New(size_v + 1);
    if (v == nullptr) {
        *prem = nullptr;
        return nullptr;
    }
    OvLongObject *w = _OvLong_New(size_w);
    if (w == nullptr) {
        Ov_DECREF(v);
        *prem = nullptr;
        return nullptr;
    }

    // Normalise so that the divisor's top digit has its top bit set.
    int d = SHIFT - bits_in_digit(w1->ob_digit[size_w - 1]);
    v_lshift(w->ob_digit, w1->ob_digit, size_w, d);
    digit carry = v_lshift(v->ob_digit, v1->ob_digit, size_v, d);
    // Uses the extra digit of v when the shift carried bits out or when v's top digit is not below
    // w's. Afterwards v's top digit is below w's, so the quotient has at most k digits.
    if (carry != 0 || v->ob_digit[size_v - 1] >= w->ob_digit[size_w - 1]) {
        v->ob_digit[size_v] = carry;
        size_v++;
    }

    Ov_ssize_t k = size_v - size_w;
    OvLongObject *a = _OvLong_New(k);
    if (a == nullptr) {
        Ov_DECREF(w);
        Ov_DECREF(v);
        *prem = nullptr;
        return nullptr;
    }
    digit *v0 = v->ob_digit;
    digit *w0 = w->ob_digit;
    digit wm1 = w0[size_w - 1];
    digit wm2 = w0[size_w - 2];
    digit *ak = a->ob_digit + k;
    for (digit *vk = v0 + k; vk-- > v0;) {
        if (sigcheck()) {
            Ov_DECREF(a);
            Ov_DECREF(w);
            Ov_DECREF(v);
            *prem = nullptr;
            return nullptr;
        }
        // Estimate the quotient digit from the top two digits; it is at most 2 too big.
        digit vtop = vk[size_w];
        twodigits vv = ((twodigits)vtop << SHIFT) | vk[size_w - 1];
        digit q = (digit)(vv / wm1);
        digit r = (digit)(vv - (twodigits)wm1 * q);
        // The second divisor digit refines the estimate. r grows by wm1 with each decrement, and
        // once it reaches BASE the right side exceeds any possible wm2 * q, so the test is
        // finished. After the loop q is either right or one too big.
        while ((twodigits)wm2 * q > (((twodigits)r << SHIFT) | vk[size_w - 2])) {
            --q;
            r += wm1;
            if (r >= BASE)
                break;
        }
        // Subtract q times the divisor from the window, with a signed borrow.
        sdigit zhi = 0;
        for (Ov_ssize_t i = 0; i < size_w; ++i) {
            // z may be negative. Its low 30 bits become the digit, and the arithmetic shift passes
            // the rest, rounded down, to the next digit as a negative zhi.
            stwodigits z = (stwodigits)vk[i] + zhi - (stwodigits)q * (stwodigits)w0[i];
            vk[i] = (digit)z & MASK;
            zhi = (sdigit)(z >> SHIFT);  // arithmetic shift
        }
        // Went negative: add the divisor back once.
        if ((sdigit)vtop + zhi < 0) {
            // The carry out of this addition is dropped, as it cancels the borrow that made the
            // window negative. vk[size_w] is not updated either: the next window ends one digit
            // lower and does not read it.
            digit c = 0;
            for (Ov_ssize_t i = 0; i < size_w; ++i) {
                c += vk[i] + w0[i];
                vk[i] = c & MASK;
                c >>= SHIFT;
            }
            --q;
        }
        *--ak = q;
    }
    // The remainder is the low part, shifted back.
    v_rshift(w0, v0, size_w, d);
    Ov_DECREF(v);
    *prem = long_normalize(w);
    return long_normalize(a);
}

// Truncating division with remainder: the quotient has the sign of a*b, the remainder the
// dividend's sign. 0 on success, -1 with an exception.
int long_divrem(OvLongObject *a, OvLongObject *b, OvLongObject **pdiv, OvLongObject **prem)
{
    Ov_ssize_t size_a = absize(a), size_b = absize(b);
    if (size_b == 0) {
        OvErr_SetString(OvExc_ZeroDivisionError, "long division or modulo by zero");
        return -1;
    }
    // Compares just the lengths and the top digits. Operands with equal top digits go on to the
    // division, which yields 0 or 1.
    if (size_a < size_b ||
        (size_a == size_b && a->ob_digit[size_a - 1] < b->ob_digit[size_b - 1])) {
        // |a| < |b|: the quotient is zero and the remainder is a.
        *pdiv = new_zero();
        if (*pdiv == nullptr)
            return -1;
        // The remainder can be a itself with one more reference, so callers must not change it in
        // place. A subclass instance is copied to hand out an exact long.
        if (OvLong_CheckExact(a)) {
            Ov_INCREF(a);
            *prem = a;
        } else if ((*prem = (OvLongObject *)_OvLong_Copy(a)) == nullptr) {
            Ov_CLEAR(*pdiv);
            return -1;
        }
        return 0;
    }
    OvLongObject *z;
    if (size_b == 1) {
        digit rem = 0;
        z = divrem1(a, b->ob_digit[0], &rem);
        if (z == nullptr)
            return -1;
        *prem = (OvLongObject *)OvLong_FromUnsignedLong(rem);
        if (*prem == nullptr) {
            Ov_DECREF(z);
            return -1;
        }
    } else {
        z = x_divrem(a, b, prem);
        if (z == nullptr)
            return -1;
    }
    // z and *prem are fresh objects on this path, so their signs can be set in place. For -7 and 2
    // the magnitudes 3 and 1 become quotient -3 and remainder -1.
    if ((Ov_SIZE(a) < 0) != (Ov_SIZE(b) < 0))
        Ov_SIZE(z) = -Ov_SIZE(z);
    if (Ov_SIZE(a) < 0 && Ov_SIZE(*prem) != 0)
        Ov_SIZE(*prem) = -Ov_SIZE(*prem);
    *pdiv = z;
    return 0;
}

// Floor division and remainder (the remainder takes the divisor's sign). Either output may
// be null when not wanted.
int l_divmod(OvLongObject *v, OvLongObject *w, OvLongObject **pdiv, OvLongObject **pmod)
{
    OvLongObject *div, *mod;
    if (long_divrem(v, w, &div, &mod) < 0)
        return -1;
    // Truncation and floor differ when the remainder is non-zero and its sign is opposite to the
    // divisor's. For -7 and 2, -3 and -1 come in; adding the divisor makes the remainder 1, and
    // the quotient drops to -4. The quotient is not corrected when the caller does not want it.
    if ((Ov_SIZE(mod) < 0 && Ov_SIZE(w) > 0) || (Ov_SIZE(mod) > 0 && Ov_SIZE(w) < 0)) {
        OvLongObject *temp = l_add(mod, w);
        Ov_DECREF(mod);
        mod = temp;
        if (mod == nullptr) {
            Ov_DECREF(div);
            return -1;
        }
        if (pdiv != nullptr) {
            OvLongObject *one = small_long(1);
            temp = one != nullptr ? l_sub(div, one) : nullptr;
            Ov_XDECREF(one);
            Ov_DECREF(div);
            div = temp;
            if (div == nullptr) {
                Ov_DECREF(mod);
                return -1;
            }
        }
    }
    if (pdiv != nullptr)
        *pdiv = div;
    else
        Ov_DECREF(div);
    if (pmod != nullptr)
        *pmod = mod;
    else
        Ov_DECREF(mod);
    return 0;
}

}  // namespace

// ---- Number slots ----

namespace {

// Operands of a binary slot as longs: a long is taken as is, an int converted; anything
// else answers NotImplemented. Holds its references until it goes out of scope.
struct Operands {
    // Both pointers start null, so the destructor is right even when conversion stops at the first
    // operand. Code that replaces one, as long_pow does with the reduced base, must release the
    // old object and store the new one here.
    OvLongObject *a = nullptr;
    OvLongObject *b = nullptr;
    bool ok = false;  // both converted
    ~Operands()
    {
        Ov_XDECREF(a);
        Ov_XDECREF(b);
    }
};

// 1: converted; 0: not a long or int; -1: error.
int convert_operand(OvObject *v, OvLongObject **out)
{
    // *out receives an owned reference: the same object for a long, subclass instances included,
    // or a new long for an int. When the answer is 0, *out is not written.
    if (OvLong_Check(v)) {
        Ov_INCREF(v);
        *out = (OvLongObject *)v;
        return 1;
    }
    Ov_long ival;
    if (int_value(v, &ival)) {
        *out = (OvLongObject *)OvLong_FromLong(ival);
        return *out == nullptr ? -1 : 1;
    }
    return 0;
}

// Fills ops; returns null when both converted, else the slot's answer (NotImplemented, or
// null with an exception: check OvErr_Occurred via ops.ok).
OvObject *convert_binop(OvObject *v, OvObject *w, Operands &ops)
{
    int r = convert_operand(v, &ops.a);
    if (r > 0)
        r = convert_operand(w, &ops.b);
    if (r > 0) {
        ops.ok = true;
        return nullptr;
    }
    if (r < 0)
        return nullptr;
    Ov_RETURN_NOTIMPLEMENTED;
}

// Declares ops in the calling slot and returns from that slot when an operand could not be
// converted. ops.ok has to be tested because convert_binop returns null both for success and for
// an error.
#define CONVERT_BINOP(v, w, ops)                          \
    Operands ops;                                         \
    do {                                                  \
        OvObject *ov_r_ = convert_binop((v), (w), ops);   \
        if (!ops.ok)                                      \
            return ov_r_;                                 \
    } while (0)

OvObject *long_add(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    return (OvObject *)l_add(ops.a, ops.b);
}

OvObject *long_sub(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    return (OvObject *)l_sub(ops.a, ops.b);
}

OvObject *long_mul(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    return (OvObject *)l_mul(ops.a, ops.b);
}

OvObject *long_floor_div(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    OvLongObject *div;
    if (l_divmod(ops.a, ops.b, &div, nullptr) < 0)
        return nullptr;
    return (OvObject *)div;
}

// Classic division of longs is floor division, after the -Q warning when asked for.
OvObject *long_classic_div(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    if (Ov_DivisionWarningFlag &&
        OvErr_WarnEx(OvExc_DeprecationWarning, "classic long division", 1) < 0)
        return nullptr;
    OvLongObject *div;
    if (l_divmod(ops.a, ops.b, &div, nullptr) < 0)
        return nullptr;
    return (OvObject *)div;
}

OvObject *long_mod(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    OvLongObject *mod;
    if (l_divmod(ops.a, ops.b, nullptr, &mod) < 0)
        return nullptr;
    return (OvObject *)mod;
}

// Gives a correctly rounded float. Operands that doubles hold exactly take one floating division.
// Otherwise |a| is shifted so that the integer quotient has a few bits more than a double, inexact
// records whether the shift or the division lost anything, the quotient is rounded by hand, and
// ldexp undoes the shift. Converting both operands to double first would round more than once and
// could overflow where the quotient does not.
OvObject *long_true_divide(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    OvLongObject *a = ops.a, *b = ops.b;
    Ov_ssize_t a_size = absize(a), b_size = absize(b);
    bool negate = (Ov_SIZE(a) < 0) != (Ov_SIZE(b) < 0);
    double result;
    OvLongObject *x = nullptr;
    Ov_ssize_t diff, shift, x_size, x_bits;
    bool inexact = false;
    int extra_bits;
    digit mask, low;
    double dx;

    if (b_size == 0) {
        OvErr_SetString(OvExc_ZeroDivisionError, "division by zero");
        return nullptr;
    }
    // A zero dividend, like a result too small for a subnormal, ends in a zero that keeps its
    // sign: 0 by -5 gives -0.0.
    if (a_size == 0)
        goto underflow_or_zero;

    // Both magnitudes exact as doubles: one floating division is correctly rounded.
    {
        // A double holds 53 bits exactly: the 30 bits of digit 0 and 23 of digit 1. Digit 1 must
        // therefore have nothing set above its low 23 bits.
        auto exact = [](OvLongObject *o, Ov_ssize_t n) {
            return n == 1 || (n == 2 && (o->ob_digit[1] >> (DBL_MANT_DIG - SHIFT)) == 0);
        };
        if (exact(a, a_size) && exact(b, b_size)) {
            double da = a->ob_digit[0], db = b->ob_digit[0];
            if (a_size == 2)
                da += (double)a->ob_digit[1] * BASE;
            if (b_size == 2)
                db += (double)b->ob_digit[1] * BASE;
            result = da / db;
            goto success;
        }
    }

    // diff estimates the binary exponent of a/b within 1.
    diff = a_size - b_size;
    // Testing the digit counts first keeps diff * SHIFT in the next step from overflowing.
    if (diff > OV_SSIZE_T_MAX / SHIFT - 1)
        goto overflow;
    if (diff < 1 - OV_SSIZE_T_MAX / SHIFT)
        goto underflow_or_zero;
    diff = diff * SHIFT + bits_in_digit(a->ob_digit[a_size - 1]) -
           bits_in_digit(b->ob_digit[b_size - 1]);
    // a/b lies between 2**(diff-1) and 2**(diff+1). Above DBL_MAX_EXP that is more than 2**1024.
    // Below the lower limit it is less than half the smallest subnormal, so it rounds to zero.
    if (diff > DBL_MAX_EXP)
        goto overflow;
    if (diff < DBL_MIN_EXP - DBL_MANT_DIG - 1)
        goto underflow_or_zero;

    // x = |a| * 2**-shift, so that |a|/|b| * 2**-shift has DBL_MANT_DIG + 2 or + 3 bits
    // (fewer for a subnormal result).
    shift = (diff > DBL_MIN_EXP ? diff : DBL_MIN_EXP) - DBL_MANT_DIG - 2;
    // A shift of zero or less scales a up, which loses nothing; a positive one scales it down, and
    // a non-zero bit dropped sets inexact. For 2**100 / 3, diff is 101 - 2 = 99 and shift is 99 -
    // 55 = 44, so x is 2**56 and the quotient has 55 bits.
    if (shift <= 0) {
        Ov_ssize_t shift_digits = -shift / SHIFT;
        int shift_bits = (int)(-shift % SHIFT);
        // Keeps the digit count a_size + shift_digits + 1 from overflowing Ov_ssize_t.
        if (a_size >= OV_SSIZE_T_MAX - 1 - shift_digits) {
            OvErr_SetString(OvExc_OverflowError, "intermediate overflow during division");
            return nullptr;
        }
        x = _OvLong_New(a_size + shift_digits + 1);
        if (x == nullptr)
            return nullptr;
        for (Ov_ssize_t i = 0; i < shift_digits; ++i)
            x->ob_digit[i] = 0;
        digit rem = v_lshift(x->ob_digit + shift_digits, a->ob_digit, a_size, shift_bits);
        x->ob_digit[a_size + shift_digits] = rem;
    } else {
        Ov_ssize_t shift_digits = shift / SHIFT;
        int shift_bits = (int)(shift % SHIFT);
        x = _OvLong_New(a_size - shift_digits);
        if (x == nullptr)
            return nullptr;
        digit rem = v_rshift(x->ob_digit, a->ob_digit + shift_digits, a_size - shift_digits,
                             shift_bits);
        if (rem)
            inexact = true;
        while (!inexact && shift_digits > 0)
            if (a->ob_digit[--shift_digits])
                inexact = true;
    }
    long_normalize(x);
    x_size = Ov_SIZE(x);

    // x //= b, noting a non-zero remainder.
    if (b_size == 1) {
        // x belongs to this function alone, so it can be divided in place.
        digit rem = inplace_divrem1(x->ob_digit, x->ob_digit, x_size, b->ob_digit[0]);
        long_normalize(x);
        if (rem)
            inexact = true;
    } else {
        OvLongObject *rem;
        OvLongObject *q = x_divrem(x, b, &rem);
        Ov_DECREF(x);
        x = q;
        if (x == nullptr)
            return nullptr;
        if (Ov_SIZE(rem))
            inexact = true;
        Ov_DECREF(rem);
    }
    x_size = absize(x);
    x_bits = (x_size - 1) * SHIFT + bits_in_digit(x->ob_digit[x_size - 1]);

    // Round x to DBL_MANT_DIG significant bits (fewer when subnormal), half to even, with
    // the inexact flag as a sticky bit.
    extra_bits = (int)((x_bits > DBL_MIN_EXP - shift ? x_bits : DBL_MIN_EXP - shift) -
                       DBL_MANT_DIG);
    // mask is the highest of the extra_bits to be dropped, worth half a unit. 3*mask - 1 selects
    // the bits below it and the lowest kept bit, so a tie rounds up just when the kept part is
    // odd. With extra_bits 2, low bits 110 go to 1000, 010 to 000, and 011 to 100.
    mask = (digit)1 << (extra_bits - 1);
    low = x->ob_digit[0] | (digit)inexact;
    if ((low & mask) && (low & (3U * mask - 1U)))
        low += mask;
    x->ob_digit[0] = low & ~(2U * mask - 1U);

    // Exact conversion of the rounded x.
    dx = x->ob_digit[--x_size];
    while (x_size > 0)
        dx = dx * BASE + x->ob_digit[--x_size];
    Ov_DECREF(x);

    // Rounding may have carried x up to 2**x_bits, one bit more than x_bits counts. When shift +
    // x_bits equals DBL_MAX_EXP, that carry alone takes the result to 2**1024.
    if (shift + x_bits >= DBL_MAX_EXP &&
        (shift + x_bits > DBL_MAX_EXP || dx == ldexp(1.0, (int)x_bits)))
        goto overflow;
    result = ldexp(dx, (int)shift);

success:
    return OvFloat_FromDouble(negate ? -result : result);

underflow_or_zero:
    return OvFloat_FromDouble(negate ? -0.0 : 0.0);

overflow:
    OvErr_SetString(OvExc_OverflowError, "integer division result too large for a float");
    return nullptr;
}

OvObject *long_divmod(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    OvLongObject *div, *mod;
    if (l_divmod(ops.a, ops.b, &div, &mod) < 0)
        return nullptr;
    OvObject *z = OvTuple_New(2);
    if (z == nullptr) {
        Ov_DECREF(div);
        Ov_DECREF(mod);
        return nullptr;
    }
    OvTuple_SET_ITEM(z, 0, (OvObject *)div);
    OvTuple_SET_ITEM(z, 1, (OvObject *)mod);
    return z;
}

// Replaces *pz by x * y, reduced modulo c when c is given; false on error (*pz released).
bool mult_reduce(OvLongObject **pz, OvLongObject *x, OvLongObject *y, OvLongObject *c)
{
    // The product is formed before the old *pz is released, so x or y may be *pz itself, as in the
    // squaring steps of long_pow. On failure *pz is null, which the clean-up there can handle.
    OvLongObject *t = l_mul(x, y);
    Ov_XDECREF(*pz);
    *pz = nullptr;
    if (t == nullptr)
        return false;
    if (c != nullptr) {
        OvLongObject *m;
        int r = l_divmod(t, c, nullptr, &m);
        Ov_DECREF(t);
        if (r < 0)
            return false;
        t = m;
    }
    *pz = t;
    return true;
}

// Computes v ** w, modulo x unless x is None. The modulus is made positive and the base reduced,
// then the exponent is read from its top bit: one squaring per bit, and a multiplication by a base
// power where bits are set. Reducing after each product keeps intermediate values to about twice
// the length of the modulus. The exits through error and done release the table and c.
OvObject *long_pow(OvObject *v, OvObject *w, OvObject *x)
{
    CONVERT_BINOP(v, w, ops);
    OvLongObject *a = ops.a, *b = ops.b;
    OvLongObject *c = nullptr;  // the modulus
    OvLongObject *z = nullptr;
    OvLongObject *table[32] = {};
    bool negative_output = false;
    Ov_long ival;

    if (OvLong_Check(x)) {
        c = (OvLongObject *)x;
        Ov_INCREF(c);
    } else if (int_value(x, &ival)) {
        c = (OvLongObject *)OvLong_FromLong(ival);
        if (c == nullptr)
            return nullptr;
    } else if (x != Ov_None) {
        Ov_RETURN_NOTIMPLEMENTED;
    }

    if (Ov_SIZE(b) < 0) {
        if (c != nullptr) {
            OvErr_SetString(OvExc_TypeError,
                            "pow() 2nd argument cannot be negative when 3rd argument specified");
            goto error;
        }
        // A negative power is a float power.
        OvNumberMethods *fnb = OvFloat_Type.tp_as_number;
        // c is still null on this path, so a direct return has nothing to release. The original
        // operands are passed on, not the converted longs.
        if (fnb == nullptr || fnb->nb_power == nullptr)
            Ov_RETURN_NOTIMPLEMENTED;
        return fnb->nb_power(v, w, x);
    }

    if (c != nullptr) {
        if (Ov_SIZE(c) == 0) {
            OvErr_SetString(OvExc_ValueError, "pow() 3rd argument cannot be 0");
            goto error;
        }
        // Work with |c|; the result takes the sign of the modulus given.
        if (Ov_SIZE(c) < 0) {
            negative_output = true;
            // c may be the caller's own object, so the sign is changed on a copy.
            OvLongObject *t = (OvLongObject *)_OvLong_Copy(c);
            Ov_DECREF(c);
            c = t;
            if (c == nullptr)
                goto error;
            Ov_SIZE(c) = -Ov_SIZE(c);
        }
        // Modulo 1 or -1 the result is 0. Exponent 0 depends on this exit, because the loops below
        // would leave z at 1, which is not reduced for such a modulus.
        if (Ov_SIZE(c) == 1 && c->ob_digit[0] == 1) {
            z = new_zero();
            goto done;
        }
        // Brings a negative or longer base into the range 0 to c - 1. Digit counts are compared,
        // not values: a base as long as c stays as it is and gets reduced in the first product it
        // enters.
        if (Ov_SIZE(a) < 0 || Ov_SIZE(a) > Ov_SIZE(c)) {
            OvLongObject *t;
            if (l_divmod(a, c, nullptr, &t) < 0)
                goto error;
            // ops owns the base, so the old one is released and the reduced one stored there for
            // the destructor.
            Ov_DECREF(ops.a);
            ops.a = a = t;
        }
    }

    z = small_long(1);
    if (z == nullptr)
        goto error;
    if (Ov_SIZE(b) <= FIVEARY_CUTOFF) {
        // Left-to-right binary exponentiation.
        for (Ov_ssize_t i = Ov_SIZE(b) - 1; i >= 0; --i) {
            // For exponent 5 (binary 101) z runs through 1, a, a**2, a**4, a**5. The leading zero
            // bits of the top digit just square 1. Exponent 0 has no digits and leaves z at 1.
            digit bi = b->ob_digit[i];
            for (digit j = (digit)1 << (SHIFT - 1); j != 0; j >>= 1) {
                if (!mult_reduce(&z, z, z, c))
                    goto error;
                if ((bi & j) && !mult_reduce(&z, z, a, c))
                    goto error;
            }
        }
    } else {
        // Left-to-right 5-ary exponentiation over a table of base**0..31.
        table[0] = z;
        Ov_INCREF(z);
        for (int i = 1; i < 32; ++i) {
            if (!mult_reduce(&table[i], table[i - 1], a, c))
                goto error;
        }
        for (Ov_ssize_t i = Ov_SIZE(b) - 1; i >= 0; --i) {
            digit bi = b->ob_digit[i];
            // 30 is a multiple of 5, so no group of 5 bits spans two digits. Five squarings move
            // the exponent built so far up by 5 bits, and one table product adds the group; a
            // group of 0 needs no product.
            for (int j = SHIFT - 5; j >= 0; j -= 5) {
                int index = (int)((bi >> j) & 0x1f);
                for (int k = 0; k < 5; ++k)
                    if (!mult_reduce(&z, z, z, c))
                        goto error;
                if (index && !mult_reduce(&z, z, table[index], c))
                    goto error;
            }
        }
    }

    // z lies in 0 to |c| - 1 here, and c holds |c|. For a negative modulus a non-zero z is moved
    // below zero: pow(2, 3, -5) has z = 3 and returns 3 - 5 = -2.
    if (negative_output && Ov_SIZE(z) != 0) {
        OvLongObject *t = l_sub(z, c);
        Ov_DECREF(z);
        z = t;
        if (z == nullptr)
            goto error;
    }
    goto done;

error:
    Ov_CLEAR(z);
done:
    for (OvLongObject *t : table)
        Ov_XDECREF(t);
    Ov_XDECREF(c);
    return (OvObject *)z;
}

// The object itself for an exact long, else an exact copy.
OvObject *long_long(OvObject *v)
{
    if (OvLong_CheckExact(v)) {
        Ov_INCREF(v);
        return v;
    }
    return _OvLong_Copy((OvLongObject *)v);
}

OvObject *long_neg(OvObject *v)
{
    // An exact zero is its own negative and can be shared. Other values are copied before the sign
    // changes, since v may have other holders.
    if (Ov_SIZE(v) == 0 && OvLong_CheckExact(v)) {
        Ov_INCREF(v);
        return v;
    }
    OvObject *z = _OvLong_Copy((OvLongObject *)v);
    if (z != nullptr)
        Ov_SIZE(z) = -Ov_SIZE(v);
    return z;
}

OvObject *long_abs(OvObject *v) { return Ov_SIZE(v) < 0 ? long_neg(v) : long_long(v); }

int long_nonzero(OvObject *v) { return Ov_SIZE(v) != 0; }

// ~a == -(a + 1).
OvLongObject *l_invert(OvLongObject *v)
{
    // l_add returns a fresh object, so the sign can be flipped in place: ~5 is -6, and ~-1 is -(0)
    // = 0.
    OvLongObject *one = small_long(1);
    if (one == nullptr)
        return nullptr;
    OvLongObject *x = l_add(v, one);
    Ov_DECREF(one);
    if (x == nullptr)
        return nullptr;
    Ov_SIZE(x) = -Ov_SIZE(x);
    return x;
}

OvObject *long_invert(OvObject *v) { return (OvObject *)l_invert((OvLongObject *)v); }

// Reads a shift count; -1 with an exception when it is negative or too large.
Ov_ssize_t shift_count(OvLongObject *b)
{
    // -1 may be the real value of b or the error mark; OvErr_Occurred separates the two, and a
    // real -1 is then refused as negative.
    Ov_ssize_t n = OvLong_AsSsize_t((OvObject *)b);
    if (n == -1 && OvErr_Occurred())
        return -1;
    if (n < 0) {
        OvErr_SetString(OvExc_ValueError, "negative shift count");
        return -1;
    }
    return n;
}

OvLongObject *l_rshift(OvLongObject *a, OvLongObject *b)
{
    if (Ov_SIZE(a) < 0) {
        // Floor semantics for negatives: ~(~a >> n).
        OvLongObject *a1 = l_invert(a);
        if (a1 == nullptr)
            return nullptr;
        // -5 >> 1 goes from ~-5 = 4 to 4 >> 1 = 2 to ~2 = -3, the floor of -2.5. The inner call
        // has a non-negative operand, so the recursion ends there, and it also checks the shift
        // count.
        OvLongObject *a2 = l_rshift(a1, b);
        Ov_DECREF(a1);
        if (a2 == nullptr)
            return nullptr;
        OvLongObject *z = l_invert(a2);
        Ov_DECREF(a2);
        return z;
    }
    Ov_ssize_t shiftby = shift_count(b);
    if (shiftby < 0)
        return nullptr;
    Ov_ssize_t wordshift = shiftby / SHIFT;
    Ov_ssize_t newsize = absize(a) - wordshift;
    // Shifting out the whole number leaves 0. A zero operand ends here too, whatever the count.
    if (newsize <= 0)
        return new_zero();
    int loshift = (int)(shiftby % SHIFT);
    int hishift = SHIFT - loshift;
    digit lomask = ((digit)1 << hishift) - 1;
    digit himask = MASK ^ lomask;
    OvLongObject *z = _OvLong_New(newsize);
    if (z == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0, j = wordshift; i < newsize; ++i, ++j) {
        // Joins the high bits of digit j with the low loshift bits of digit j + 1. For a shift by
        // whole digits loshift and himask are both 0, so the second part adds nothing.
        digit d = (a->ob_digit[j] >> loshift) & lomask;
        if (i + 1 < newsize)
            d |= (a->ob_digit[j + 1] << hishift) & himask;
        z->ob_digit[i] = d;
    }
    return long_normalize(z);
}

OvObject *long_rshift(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    return (OvObject *)l_rshift(ops.a, ops.b);
}

OvObject *long_lshift(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    OvLongObject *a = ops.a;
    Ov_ssize_t shiftby = shift_count(ops.b);
    if (shiftby < 0)
        return nullptr;
    // Returning before the size is computed keeps 0 << n from allocating memory for a huge n.
    if (Ov_SIZE(a) == 0)
        return OvLong_FromLong(0);
    Ov_ssize_t wordshift = shiftby / SHIFT;
    int remshift = (int)(shiftby % SHIFT);
    Ov_ssize_t oldsize = absize(a);
    Ov_ssize_t newsize = oldsize + wordshift + (remshift ? 1 : 0);
    OvLongObject *z = _OvLong_New(newsize);
    if (z == nullptr)
        return nullptr;
    if (Ov_SIZE(a) < 0)
        Ov_SIZE(z) = -Ov_SIZE(z);
    memset(z->ob_digit, 0, (size_t)wordshift * sizeof(digit));
    twodigits accum = 0;
    Ov_ssize_t i = wordshift;
    for (Ov_ssize_t j = 0; j < oldsize; ++i, ++j) {
        // Between digits accum carries at most remshift bits. What is left after the loop goes
        // into the extra top digit that newsize reserved, and long_normalize drops it if it is 0.
        accum |= (twodigits)a->ob_digit[j] << remshift;
        z->ob_digit[i] = (digit)(accum & MASK);
        accum >>= SHIFT;
    }
    if (remshift)
        z->ob_digit[newsize - 1] = (digit)accum;
    return (OvObject *)long_normalize(z);
}

// Bitwise and ('&'), xor ('^'), or ('|') in two's complement.
OvLongObject *l_bitwise(OvLongObject *a, char op, OvLongObject *b)
{
    // Negative operands are replaced by two's complement copies, the digits are combined, and a
    // negative result is complemented back into sign and magnitude. Past its last digit a
    // complemented operand is understood to go on with MASK digits, a non-negative one with zeros.
    Ov_ssize_t size_a = absize(a), size_b = absize(b);
    bool nega = Ov_SIZE(a) < 0, negb = Ov_SIZE(b) < 0;
    OvLongObject *ca = nullptr, *cb = nullptr;  // complemented copies
    if (nega) {
        if ((ca = _OvLong_New(size_a)) == nullptr)
            return nullptr;
        v_complement(ca->ob_digit, a->ob_digit, size_a);
        a = ca;
    }
    if (negb) {
        if ((cb = _OvLong_New(size_b)) == nullptr) {
            Ov_XDECREF(ca);
            return nullptr;
        }
        v_complement(cb->ob_digit, b->ob_digit, size_b);
        b = cb;
    }
    // From here on a is the longer operand. The sign flags must move with the digits, because negb
    // says how the shorter operand extends upward.
    if (size_a < size_b) {
        std::swap(a, b);
        std::swap(size_a, size_b);
        std::swap(nega, negb);
    }
    bool negz;
    Ov_ssize_t size_z;
    // Above b's digits the result depends on how b extends. For & a negative b lets a's digits
    // through, while otherwise they vanish and size_b digits suffice. For | a negative b gives all
    // ones there, which negz already expresses, so size_b suffices again.
    switch (op) {
    case '^':
        negz = nega != negb;
        size_z = size_a;
        break;
    case '&':
        negz = nega && negb;
        size_z = negb ? size_a : size_b;
        break;
    default:  // '|'
        negz = nega || negb;
        size_z = negb ? size_b : size_a;
        break;
    }
    OvLongObject *z = _OvLong_New(size_z + (negz ? 1 : 0));
    if (z != nullptr) {
        Ov_ssize_t i;
        switch (op) {
        case '&':
            for (i = 0; i < size_b; ++i)
                z->ob_digit[i] = a->ob_digit[i] & b->ob_digit[i];
            break;
        case '|':
            for (i = 0; i < size_b; ++i)
                z->ob_digit[i] = a->ob_digit[i] | b->ob_digit[i];
            break;
        default:
            for (i = 0; i < size_b; ++i)
                z->ob_digit[i] = a->ob_digit[i] ^ b->ob_digit[i];
            break;
        }
        // Handles the digits of a above the end of b. Xor with the implied ones of a negative b
        // inverts them; otherwise they are copied. Where size_z is size_b, nothing is left to do.
        if (op == '^' && negb)
            for (; i < size_z; ++i)
                z->ob_digit[i] = a->ob_digit[i] ^ MASK;
        else if (i < size_z)
            memcpy(z->ob_digit + i, a->ob_digit + i, (size_t)(size_z - i) * sizeof(digit));
        if (negz) {
            Ov_SIZE(z) = -Ov_SIZE(z);
            // The extra MASK digit holds the sign extension and gives the carry room. For -(2**30
            // - 1) & -(2**30 - 2) the complemented digits 1 and 2 combine to 0; {0, MASK} then
            // complements to {0, 1}, so the result is -2**30 and needs the second digit.
            z->ob_digit[size_z] = MASK;
            v_complement(z->ob_digit, z->ob_digit, size_z + 1);
        }
        long_normalize(z);
    }
    Ov_XDECREF(ca);
    Ov_XDECREF(cb);
    return z;
}

OvObject *long_and(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    return (OvObject *)l_bitwise(ops.a, '&', ops.b);
}

OvObject *long_xor(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    return (OvObject *)l_bitwise(ops.a, '^', ops.b);
}

OvObject *long_or(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, ops);
    return (OvObject *)l_bitwise(ops.a, '|', ops.b);
}

int long_coerce(OvObject **pv, OvObject **pw)
{
    // On success both pointers hold new references for the caller to release. A result of 1 means
    // that no conversion applies, and the pointers are left alone. *pv is not checked: it has to
    // be a long already.
    Ov_long ival;
    if (int_value(*pw, &ival)) {
        *pw = OvLong_FromLong(ival);
        if (*pw == nullptr)
            return -1;
        Ov_INCREF(*pv);
        return 0;
    }
    if (OvLong_Check(*pw)) {
        Ov_INCREF(*pv);
        Ov_INCREF(*pw);
        return 0;
    }
    return 1;
}

// Gives an int when the value fits in a C long, else an exact long. Overflow is reported through
// the flag and sets no exception, so the long can be returned straight away.
OvObject *long_int(OvObject *v)
{
    int overflow;
    Ov_long x = OvLong_AsLongAndOverflow(v, &overflow);
    if (overflow)
        return long_long(v);
    if (x == -1 && OvErr_Occurred())
        return nullptr;
    return OvInt_FromLong(x);
}

OvObject *long_float(OvObject *v)
{
    double result = OvLong_AsDouble(v);
    if (result == -1.0 && OvErr_Occurred())
        return nullptr;
    return OvFloat_FromDouble(result);
}

// Old-style text with the L suffix: 255 gives 0377L here and 0xffL in long_hex. Zero comes out as
// 0L without a further prefix.
OvObject *long_oct(OvObject *v) { return _OvLong_Format(v, 8, 1, 0); }

OvObject *long_hex(OvObject *v) { return _OvLong_Format(v, 16, 1, 0); }

// ---- Comparison, hash, deallocation ----

int long_compare(OvObject *va, OvObject *vb)
{
    OvLongObject *a = (OvLongObject *)va, *b = (OvLongObject *)vb;
    // With normalised operands a larger signed digit count means a larger value, negatives
    // included. For equal counts the highest differing digit decides, reversed for negatives: for
    // -5 against -3, 5 > 3 gives 1, which turns into -1.
    Ov_ssize_t sign = Ov_SIZE(a) - Ov_SIZE(b);
    if (sign == 0) {
        Ov_ssize_t i = absize(a);
        while (--i >= 0 && a->ob_digit[i] == b->ob_digit[i])
            ;
        if (i < 0)
            sign = 0;
        else {
            sign = a->ob_digit[i] > b->ob_digit[i] ? 1 : -1;
            if (Ov_SIZE(a) < 0)
                sign = -sign;
        }
    }
    return sign < 0 ? -1 : sign > 0 ? 1 : 0;
}

Ov_long long_hash(OvObject *vv)
{
    OvLongObject *v = (OvLongObject *)vv;
    Ov_ssize_t i = Ov_SIZE(v);
    bool negative = i < 0;
    if (negative)
        i = -i;
    // Computes the magnitude modulo 2**32 - 1, where rotating by 30 stands for multiplying by
    // 2**30 and a carry out of the top counts as 1. One-digit values hash to themselves apart from
    // -1: 7 gives 7 and -7 gives -7. The shift by 32 - SHIFT takes Ov_ulong to have 32 bits.
    Ov_ulong x = 0;
    while (--i >= 0) {
        // Rotate left by SHIFT bits, then add the digit with an end-around carry.
        x = (x << SHIFT) | (x >> (32 - SHIFT));
        x += v->ob_digit[i];
        if (x < v->ob_digit[i])
            x++;
    }
    if (negative)
        x = 0U - x;
    // -1 is the hash slot's error value, so -2 stands in for it. The long -1 therefore hashes to
    // -2.
    if (x == (Ov_ulong)-1)
        x = (Ov_ulong)-2;
    return (Ov_long)x;
}

void long_dealloc(OvObject *v) { Ov_TYPE(v)->tp_free(v); }

OvObject *long_repr(OvObject *v);
OvObject *long_str(OvObject *v);

// Because the type sets Ov_TPFLAGS_CHECKTYPES, the binary slots can be called with operands of
// other types on either side, which is why they begin with CONVERT_BINOP.
OvNumberMethods long_as_number = {
    .nb_add = long_add,
    .nb_subtract = long_sub,
    .nb_multiply = long_mul,
    .nb_divide = long_classic_div,
    .nb_remainder = long_mod,
    .nb_divmod = long_divmod,
    .nb_power = long_pow,
    .nb_negative = long_neg,
    .nb_positive = long_long,
    .nb_absolute = long_abs,
    .nb_nonzero = long_nonzero,
    .nb_invert = long_invert,
    .nb_lshift = long_lshift,
    .nb_rshift = long_rshift,
    .nb_and = long_and,
    .nb_xor = long_xor,
    .nb_or = long_or,
    .nb_coerce = long_coerce,
    .nb_int = long_int,
    .nb_long = long_long,
    .nb_float = long_float,
    .nb_oct = long_oct,
    .nb_hex = long_hex,
    .nb_floor_divide = long_floor_div,
    .nb_true_divide = long_true_divide,
    .nb_index = long_long,
};

OvObject *long_format(OvObject *v, OvObject *args)
{
    return _OvFormat_NumberSpec(v, args, _OvLong_FormatAdvanced);
}

// ---- Construction: long(x=0, base) ----

constexpr int kNoBase = -909;

OvObject *long_subtype_new(OvTypeObject *type, OvObject *args, OvObject *kwds);

OvObject *long_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    // long_subtype_new calls back with OvLong_Type, so the second call goes past this test and
    // builds the exact long that the subclass instance is copied from.
    if (type != &OvLong_Type)
        return long_subtype_new(type, args, kwds);
    static const char *kwlist[] = {"x", "base", nullptr};
    OvObject *x = nullptr;
    int base = kNoBase;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|Oi:long", (char **)kwlist, &x, &base))
        return nullptr;
    // Any base the caller passed counts, even one equal to the marker.
    bool has_base = base != kNoBase || OvTuple_GET_SIZE(args) > 1 ||
                    (kwds != nullptr && OvDict_GetItemString(kwds, "base") != nullptr);
    if (x == nullptr) {
        if (has_base) {
            OvErr_SetString(OvExc_TypeError, "long() missing string argument");
            return nullptr;
        }
        return OvLong_FromLong(0);
    }
    if (!has_base)
        return OvNumber_Long(x);
    if (OvString_Check(x)) {
        const char *text = OvString_AS_STRING(x);
        if (strlen(text) != (size_t)OvString_GET_SIZE(x)) {
            // An embedded NUL would cut the text short: the whole repr goes in the message.
            if (OvObject *r = OvObject_Repr(x)) {
                OvErr_Format(OvExc_ValueError, "invalid literal for long() with base %d: %s",
                             base, OvString_AS_STRING(r));
                Ov_DECREF(r);
            }
            return nullptr;
        }
        return OvLong_FromString(text, nullptr, base);
    }
    if (OvUnicode_Check(x))
        return OvLong_FromUnicode(OvUnicode_AS_UNICODE(x), OvUnicode_GET_SIZE(x), base);
    OvErr_SetString(OvExc_TypeError, "long() can't convert non-string with explicit base");
    return nullptr;
}

// A subclass instance: an exact long is made first, then its size and digits are copied.
OvObject *long_subtype_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    OvObject *tmp = long_new(&OvLong_Type, args, kwds);
    if (tmp == nullptr)
        return nullptr;
    OvLongObject *src = (OvLongObject *)tmp;
    Ov_ssize_t n = Ov_SIZE(src) < 0 ? -Ov_SIZE(src) : Ov_SIZE(src);
    // The digits are stored inline, so the instance has to be allocated with room for n items.
    // ob_size is set afterwards because it also carries the sign.
    OvLongObject *obj = (OvLongObject *)type->tp_alloc(type, n);
    if (obj != nullptr) {
        Ov_SIZE(obj) = Ov_SIZE(src);
        for (Ov_ssize_t i = 0; i < n; i++)
            obj->ob_digit[i] = src->ob_digit[i];
    }
    Ov_DECREF(tmp);
    return (OvObject *)obj;
}

OvObject *long_conjugate(OvObject *v, OvObject *) { return long_long(v); }

// Bits of the magnitude: an int, or a long beyond the C long range.
OvObject *long_bit_length(OvObject *v, OvObject *)
{
    OvLongObject *a = (OvLongObject *)v;
    Ov_ssize_t n = Ov_SIZE(a) < 0 ? -Ov_SIZE(a) : Ov_SIZE(a);
    if (n == 0)
        return OvInt_FromLong(0);
    // (n - 1) * 30 cannot overflow 64 bits for any digit count memory can hold.
    Ov_ssize_t bits = (n - 1) * SHIFT + bits_in_digit(a->ob_digit[n - 1]);
    return OvInt_FromSsize_t(bits);
}

// A tuple with one exact long, also for a subclass instance, from which the constructor can
// rebuild the value.
OvObject *long_getnewargs(OvObject *v, OvObject *)
{
    return Ov_BuildValue("(N)", _OvLong_Copy((OvLongObject *)v));
}

OvObject *long_sizeof(OvObject *v, OvObject *)
{
    Ov_ssize_t n = Ov_SIZE(v) < 0 ? -Ov_SIZE(v) : Ov_SIZE(v);
    // An exact long of two digits counts 24 + 8 = 32 bytes. The base size comes from the object's
    // own type, so whatever a subclass adds to it is counted; the rounding done in _OvLong_New is
    // not.
    return OvInt_FromSsize_t(Ov_TYPE(v)->tp_basicsize + (Ov_ssize_t)sizeof(digit) * n);
}

OvObject *long_get_self(OvObject *v, void *) { return long_long(v); }
OvObject *long_get_zero(OvObject *, void *) { return OvLong_FromLong(0); }
OvObject *long_get_one(OvObject *, void *) { return OvLong_FromLong(1); }

OvMethodDef long_methods[] = {
    {"conjugate", long_conjugate, METH_NOARGS, "Returns self, the complex conjugate of any long."},
    {"bit_length", long_bit_length, METH_NOARGS,
     "long.bit_length() -> int or long\n"
     "\n"
     "Number of bits necessary to represent self in binary.\n"
     ">>> bin(37L)\n"
     "'0b100101'\n"
     ">>> (37L).bit_length()\n"
     "6"},
    {"__trunc__", long_conjugate, METH_NOARGS, "Truncating an Integral returns itself."},
    {"__getnewargs__", long_getnewargs, METH_NOARGS, nullptr},
    {"__format__", long_format, METH_VARARGS, nullptr},
    {"__sizeof__", long_sizeof, METH_NOARGS, "Returns size in memory, in bytes"},
    {nullptr, nullptr, 0, nullptr},
};

OvGetSetDef long_getset[] = {
    {"real", long_get_self, nullptr, "the real part of a complex number", nullptr},
    {"imag", long_get_zero, nullptr, "the imaginary part of a complex number", nullptr},
    {"numerator", long_get_self, nullptr, "the numerator of a rational number in lowest terms",
     nullptr},
    {"denominator", long_get_one, nullptr, "the denominator of a rational number in lowest terms",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {

// Static storage, so the reference count starts at 1 and balanced counting does not bring it to
// zero. tp_basicsize and tp_itemsize must agree with the digit layout asserted at the top.
OvTypeObject OvLong_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "long",
    .tp_basicsize = LONG_HEADER,
    .tp_itemsize = sizeof(digit),
    .tp_dealloc = long_dealloc,
    .tp_compare = long_compare,
    .tp_repr = long_repr,
    .tp_as_number = &long_as_number,
    .tp_hash = long_hash,
    .tp_str = long_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_LONG_SUBCLASS,
    .tp_doc = "long(x=0) -> long\n"
              "long(x, base=10) -> long\n"
              "\n"
              "Make a long integer from a number (a float is truncated toward zero) or,\n"
              "with a base, from a string or unicode literal in that base: 2 to 36, or 0\n"
              "to take the base from the literal's prefix. long() is 0L.",
    .tp_methods = long_methods,
    .tp_getset = long_getset,
    .tp_new = long_new,
    .tp_free = OvObject_Free,
};

}  // extern "C"

// ---- Text ----

namespace {

// Tests the characters directly, so the answer does not depend on the locale as isspace would. The
// range from '\t' to '\r' takes in newline, vertical tab and form feed.
inline bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Decimal text, through a scratch array of base-10**9 digits.
OvObject *long_to_decimal_string(OvLongObject *a, int addL)
{
    Ov_ssize_t size_a = absize(a);
    bool negative = Ov_SIZE(a) < 0;
    // Keeps size_a * SHIFT in the scratch size from overflowing.
    if (size_a > OV_SSIZE_T_MAX / SHIFT) {
        OvErr_SetString(OvExc_OverflowError, "long is too large to format");
        return nullptr;
    }
    // 2**(30n) < 10**(9 * (1 + 30n/27)), so this many base-10**9 digits suffice.
    OvLongObject *scratch = _OvLong_New(1 + size_a * SHIFT / (3 * DECIMAL_SHIFT));
    if (scratch == nullptr)
        return nullptr;
    digit *pin = a->ob_digit;
    digit *pout = scratch->ob_digit;
    Ov_ssize_t size = 0;
    for (Ov_ssize_t i = size_a; --i >= 0;) {
        // Works from the top digit down, computing scratch * 2**30 + digit in base 10**9. hi stays
        // below 2**30 because pout[j] is below 10**9, so the | has no overlap. The single digit
        // 1073741823 becomes scratch digits 73741823 and 1. Time grows with the square of the
        // length, hence a signal check per input digit.
        digit hi = pin[i];
        for (Ov_ssize_t j = 0; j < size; j++) {
            twodigits z = (twodigits)pout[j] << SHIFT | hi;
            hi = (digit)(z / DECIMAL_BASE);
            pout[j] = (digit)(z - (twodigits)hi * DECIMAL_BASE);
        }
        while (hi) {
            pout[size++] = hi % DECIMAL_BASE;
            hi /= DECIMAL_BASE;
        }
        if (sigcheck()) {
            Ov_DECREF(scratch);
            return nullptr;
        }
    }
    // Zero has no digits; one scratch digit of 0 makes it print as "0".
    if (size == 0)
        pout[size++] = 0;

    // Exact length: sign, 9 characters per lower digit, the top digit's own width, "L".
    Ov_ssize_t strlen = (addL ? 1 : 0) + (negative ? 1 : 0) + 1 + (size - 1) * DECIMAL_SHIFT;
    // The count starts with one character for the top digit and gains one per further decimal
    // place. For scratch digits 73741823 and 1 it is 1 + 9 = 10, plus sign and suffix.
    digit rem = pout[size - 1];
    for (twodigits tenpow = 10; rem >= tenpow; tenpow *= 10)
        strlen++;
    OvObject *str = OvString_FromStringAndSize(nullptr, strlen);
    if (str == nullptr) {
        Ov_DECREF(scratch);
        return nullptr;
    }
    // Filled from the end backwards, since the low decimal digits come out first. The lower
    // scratch digits are written with all 9 characters, leading zeros included; the top one stops
    // when nothing is left of it.
    char *p = OvString_AS_STRING(str) + strlen;
    *p = '\0';
    if (addL)
        *--p = 'L';
    Ov_ssize_t i;
    for (i = 0; i < size - 1; i++) {
        rem = pout[i];
        for (int j = 0; j < DECIMAL_SHIFT; j++) {
            *--p = (char)('0' + rem % 10);
            rem /= 10;
        }
    }
    rem = pout[i];
    do {
        *--p = (char)('0' + rem % 10);
        rem /= 10;
    } while (rem != 0);
    if (negative)
        *--p = '-';
    Ov_DECREF(scratch);
    return str;
}

OvObject *long_repr(OvObject *v) { return long_to_decimal_string((OvLongObject *)v, 1); }

OvObject *long_str(OvObject *v) { return long_to_decimal_string((OvLongObject *)v, 0); }

}  // namespace

extern "C" {

// Gives the text of a long in base 2 to 36. Base 10 has no prefix, 2 and 16 have 0b and 0x, and
// bases without a customary prefix look like 7#15. newstyle matters for base 8 alone: 0o17 in
// place of 017. The text is written backwards from the end of a buffer of estimated size, then
// moved to its front.
OvObject *_OvLong_Format(OvObject *aa, int base, int addL, int newstyle)
{
    if (aa == nullptr || !OvLong_Check(aa) || base < 2 || base > 36) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvLongObject *a = (OvLongObject *)aa;
    if (base == 10)
        return long_to_decimal_string(a, addL);

    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // The floor of log2(base): 4 for base 16, 3 for base 12. For a power of two this is the exact
    // number of bits per character.
    int bits = 0;
    for (int i = base; i > 1; i >>= 1)
        ++bits;
    Ov_ssize_t size_a = absize(a);
    // Sign and prefix take at most 4 characters, as in -36#, so 5 covers them. For zero the size
    // computed below is still at least 5, enough for 0b0.
    int extra = 5 + (addL ? 1 : 0);
    if (size_a > (OV_SSIZE_T_MAX - extra) / SHIFT) {
        OvErr_SetString(OvExc_OverflowError, "long is too large to format");
        return nullptr;
    }
    // Every base-digit carries at least `bits` bits; room for prefix, sign and "L".
    Ov_ssize_t sz = extra + 1 + (size_a * SHIFT - 1) / bits;
    OvObject *str = OvString_FromStringAndSize(nullptr, sz);
    if (str == nullptr)
        return nullptr;
    char *start = OvString_AS_STRING(str);
    char *p = start + sz;
    *p = '\0';
    if (addL)
        *--p = 'L';

    if (size_a == 0) {
        *--p = '0';
    } else if ((base & (base - 1)) == 0) {
        // Power of two: peel bits off from the bottom.
        twodigits accum = 0;
        int accumbits = 0;
        for (Ov_ssize_t i = 0; i < size_a; ++i) {
            // Bits left over from the digit below stay in accum, as 30 is not a multiple of 4, for
            // instance. Lower digits are emptied until less than one character's worth remains;
            // the top digit stops once accum is 0, which avoids leading zeros.
            accum |= (twodigits)a->ob_digit[i] << accumbits;
            accumbits += SHIFT;
            do {
                *--p = digits[accum & (twodigits)(base - 1)];
                accumbits -= bits;
                accum >>= bits;
            } while (i < size_a - 1 ? accumbits >= bits : accum > 0);
        }
    } else {
        // Divide repeatedly by the largest power of the base below 2**30.
        digit powbase = (digit)base;
        int power = 1;
        for (;;) {
            // For base 7 this stops at 7**10 = 282475249, since 7**11 is above 2**30. One pass
            // over the digits then yields ten characters instead of one.
            twodigits newpow = (twodigits)powbase * (twodigits)base;
            if (newpow >> SHIFT)
                break;
            powbase = (digit)newpow;
            ++power;
        }
        OvLongObject *scratch = _OvLong_New(size_a);
        if (scratch == nullptr) {
            Ov_DECREF(str);
            return nullptr;
        }
        const digit *pin = a->ob_digit;
        Ov_ssize_t size = size_a;
        do {
            // The first pass divides a's digits into scratch and later passes divide scratch in
            // place, so a is not changed. powbase is below 2**30, so the quotient loses at most
            // one digit per pass and one test of the top digit is enough.
            digit rem = inplace_divrem1(scratch->ob_digit, pin, size, powbase);
            pin = scratch->ob_digit;
            if (pin[size - 1] == 0)
                --size;
            if (sigcheck()) {
                Ov_DECREF(scratch);
                Ov_DECREF(str);
                return nullptr;
            }
            // Emit `power` base-digits, fewer at the very top (no leading zeros).
            int ntostore = power;
            do {
                digit nextrem = rem / (digit)base;
                *--p = digits[rem - nextrem * (digit)base];
                rem = nextrem;
                --ntostore;
            } while (ntostore && (size || rem));
        } while (size != 0);
        Ov_DECREF(scratch);
    }

    switch (base) {
    case 2:
        *--p = 'b';
        *--p = '0';
        break;
    case 8:
        if (newstyle) {
            *--p = 'o';
            *--p = '0';
        } else if (size_a != 0) {
            *--p = '0';
        }
        break;
    case 16:
        *--p = 'x';
        *--p = '0';
        break;
    default:
        *--p = '#';
        *--p = (char)('0' + base % 10);
        if (base > 10)
            *--p = (char)('0' + base / 10);
        break;
    }
    if (Ov_SIZE(a) < 0)
        *--p = '-';
    // The size was an upper estimate, so the text usually starts after the beginning of the
    // buffer. It is moved down and the string cut to its real length.
    if (p != start) {
        Ov_ssize_t len = (start + sz) - p;
        memmove(start, p, (size_t)len);
        if (_OvString_Resize(&str, len) < 0)
            return nullptr;
    }
    return str;
}

}  // extern "C"

namespace {

// Scans digits of `base` and single underscores between them from *str. Sets *str past the
// scan and *ndigits to the count of digits; false when the underscores are misplaced.
bool scan_digits(const char **str, int base, Ov_ssize_t *ndigits)
{
    const char *p = *str;
    Ov_ssize_t n = 0;
    // prev starts as 0, so a leading underscore passes here and OvLong_FromString has to reject it
    // beforehand. 1_000 counts 4 digits; 1__0 and 10_ fail. A character that is no digit in this
    // base, the final NUL included, ends the scan without failing, and the caller decides whether
    // it may follow.
    char prev = 0;
    for (;; ++p) {
        char c = *p;
        if (c == '_') {
            if (prev == '_')
                return false;
        } else if (_OvLong_DigitValue[Ov_CHARMASK(c)] < base) {
            ++n;
        } else {
            break;
        }
        prev = c;
    }
    if (prev == '_')
        return false;
    *str = p;
    *ndigits = n;
    return true;
}

// Power-of-two bases: bits packed from the last character back. Null with an exception only
// when the size overflows or memory runs out.
OvLongObject *long_from_binary_base(const char *start, const char *end, Ov_ssize_t ndigits, int base)
{
    int bits_per_char = 0;
    for (int n = base; n > 1; n >>= 1)
        ++bits_per_char;
    // Adding SHIFT - 1 makes the later division round up: 8 hex digits are 32 bits, 32 + 29 = 61,
    // and 61 / 30 gives 2 digits. ndigits does not include underscores.
    Ov_ssize_t nbits;
    if (__builtin_mul_overflow(ndigits, (Ov_ssize_t)bits_per_char, &nbits) ||
        __builtin_add_overflow(nbits, (Ov_ssize_t)(SHIFT - 1), &nbits)) {
        OvErr_SetString(OvExc_ValueError, "long string too large to convert");
        return nullptr;
    }
    Ov_ssize_t n = nbits / SHIFT;
    OvLongObject *z = _OvLong_New(n);
    if (z == nullptr)
        return nullptr;
    twodigits accum = 0;
    int bits_in_accum = 0;
    digit *pdigit = z->ob_digit;
    // Reading from the last character back fills the lowest digit first. A hex character can
    // straddle two digits; accum keeps its surplus bits for the next one.
    for (const char *p = end; p > start;) {
        char c = *--p;
        if (c == '_')
            continue;
        accum |= (twodigits)_OvLong_DigitValue[Ov_CHARMASK(c)] << bits_in_accum;
        bits_in_accum += bits_per_char;
        if (bits_in_accum >= SHIFT) {
            *pdigit++ = (digit)(accum & MASK);
            accum >>= SHIFT;
            bits_in_accum -= SHIFT;
        }
    }
    if (bits_in_accum)
        *pdigit++ = (digit)accum;
    while (pdigit - z->ob_digit < n)
        *pdigit++ = 0;
    return long_normalize(z);
}

// Per-base tables for the other bases, filled on first use: log(base) / log(2**30), the
// largest power of the base not above 2**30 and its exponent.
double log_base_BASE[37];
// convwidth_base holds how many characters are converted per step and convmultmax_base the base to
// that power; for base 10 these are 9 and 10**9. The entries of power-of-two bases stay 0, as
// those bases take the other path.
int convwidth_base[37];
twodigits convmultmax_base[37];

OvLongObject *long_from_other_base(const char *start, const char *end, Ov_ssize_t ndigits, int base)
{
    // A zero logarithm marks a base that is not set up yet. It is stored last, after the two
    // values it vouches for.
    if (log_base_BASE[base] == 0.0) {
        twodigits convmax = (twodigits)base;
        int i = 1;
        for (;;) {
            twodigits next = convmax * (twodigits)base;
            if (next > BASE)
                break;
            convmax = next;
            ++i;
        }
        convmultmax_base[base] = convmax;
        convwidth_base[base] = i;
        log_base_BASE[base] = log((double)base) / log((double)BASE);
    }
    // Estimates the length: 20 decimal digits times 0.1107 is 2.2, so 3 digits are allocated. If
    // rounding makes this too small, the branch at the end of the loop grows z. ob_size then
    // restarts at 0 and counts the digits in use, while size_z keeps the capacity.
    Ov_ssize_t size_z = (Ov_ssize_t)((double)ndigits * log_base_BASE[base]) + 1;
    OvLongObject *z = _OvLong_New(size_z);
    if (z == nullptr)
        return nullptr;
    Ov_SIZE(z) = 0;

    // Gather up to convwidth digits into c, then z = z * base**k + c.
    int convwidth = convwidth_base[base];
    twodigits convmultmax = convmultmax_base[base];
    const char *p = start;
    while (p < end) {
        if (*p == '_') {
            ++p;
            continue;
        }
        // A group ends after convwidth digits or at the end of the text, skipping underscores.
        // 1_234 in base 10 forms a single group with c = 1234 and i = 4.
        twodigits c = (digit)_OvLong_DigitValue[Ov_CHARMASK(*p++)];
        int i = 1;
        for (; i < convwidth && p != end; ++p) {
            if (*p == '_')
                continue;
            c = c * (twodigits)base + (digit)_OvLong_DigitValue[Ov_CHARMASK(*p)];
            ++i;
        }
        twodigits convmult = convmultmax;
        // A short last group scales z by base**i and not by the full power: after four decimal
        // digits z is multiplied by 10**4.
        if (i != convwidth) {
            convmult = (twodigits)base;
            for (; i > 1; --i)
                convmult *= (twodigits)base;
        }
        digit *pz = z->ob_digit;
        digit *pzstop = pz + Ov_SIZE(z);
        for (; pz < pzstop; ++pz) {
            // c starts below convmult and is below it again after each shift, so the sum fits in
            // twodigits and the final carry in one digit. A digit is appended just for a non-zero
            // carry, so z stays normalised and leading zeros in the text add nothing.
            c += (twodigits)*pz * convmult;
            *pz = (digit)(c & MASK);
            c >>= SHIFT;
        }
        if (c) {
            if (Ov_SIZE(z) < size_z) {
                *pz = (digit)c;
                ++Ov_SIZE(z);
            } else {
                // The estimate fell short: grow by one digit.
                OvLongObject *tmp = _OvLong_New(size_z + 1);
                if (tmp == nullptr) {
                    Ov_DECREF(z);
                    return nullptr;
                }
                memcpy(tmp->ob_digit, z->ob_digit, (size_t)size_z * sizeof(digit));
                Ov_DECREF(z);
                z = tmp;
                z->ob_digit[size_z] = (digit)c;
                ++size_z;
            }
        }
    }
    return z;
}

}  // namespace

extern "C" {

// The units as ASCII digits and blanks (decimal digits of any script included), then parsed.
OvObject *OvLong_FromUnicode(Ov_UCS2 *s, Ov_ssize_t length, int base)
{
    // The buffer belongs to this function and is freed whether or not parsing succeeded. No end
    // pointer is asked for, as it would point into that temporary text.
    char *buffer = _OvUnicode_DecimalText(s, length);
    if (buffer == nullptr)
        return nullptr;
    OvObject *result = OvLong_FromString(buffer, nullptr, base);
    OvMem_Free(buffer);
    return result;
}

// Accepts blanks, a sign, more blanks, a prefix, digits with single underscores, an optional L and
// trailing blanks. The whole text has to match even when pend is given; *pend is then its end. A
// text that does not match raises ValueError quoting it, and z is released on that path.
OvObject *OvLong_FromString(const char *str, char **pend, int base)
{
    if ((base != 0 && base < 2) || base > 36) {
        OvErr_SetString(OvExc_ValueError, "long() base must be >= 2 and <= 36, or 0");
        return nullptr;
    }
    const char *orig_str = str;
    int sign = 1;
    OvLongObject *z = nullptr;
    while (is_space(Ov_CHARMASK(*str)))
        str++;
    if (*str == '+')
        ++str;
    else if (*str == '-') {
        ++str;
        sign = -1;
    }
    while (is_space(Ov_CHARMASK(*str)))
        str++;

    // Base and prefix.
    bool prefixed = false;
    auto has_prefix = [&](char lower) {
        return str[0] == '0' && (str[1] == lower || str[1] == lower - ('a' - 'A'));
    };
    // Base 0 is replaced by the real base here, so the code below and the error message see the
    // result: "0xg" is reported with base 16. In 017 there is no prefix to skip, and counting its
    // 0 as a digit also lets a lone 0 parse.
    if (base == 0) {
        if (str[0] != '0')
            base = 10;
        else if (has_prefix('x'))
            base = 16, prefixed = true;
        else if (has_prefix('o'))
            base = 8, prefixed = true;
        else if (has_prefix('b'))
            base = 2, prefixed = true;
        else
            base = 8;  // old-style octal: the "0" is a digit
    } else if ((base == 16 && has_prefix('x')) || (base == 8 && has_prefix('o')) ||
               (base == 2 && has_prefix('b'))) {
        prefixed = true;
    }
    if (prefixed) {
        // One underscore may follow the prefix, as in 0x_ff. A second one is caught by the test
        // before scan_digits, which would let it pass.
        str += 2;
        if (*str == '_')
            ++str;
    }

    const char *start = str;
    Ov_ssize_t ndigits = 0;
    // ndigits == 0 catches texts without a number, such as "", "+" or "0x".
    if (*str == '_' || !scan_digits(&str, base, &ndigits) || ndigits == 0)
        goto onError;
    if ((base & (base - 1)) == 0)
        z = long_from_binary_base(start, str, ndigits, base);
    else
        z = long_from_other_base(start, str, ndigits, base);
    if (z == nullptr)
        return nullptr;
    if (sign < 0)
        Ov_SIZE(z) = -Ov_SIZE(z);
    // From base 22 up, L is a digit worth 21 and scan_digits has already taken it, so the suffix
    // exists in smaller bases alone. 10L is 10 in base 10, but 36*36 + 21 = 1317 in base 36.
    if (*str == 'L' || *str == 'l')
        str++;
    while (is_space(Ov_CHARMASK(*str)))
        str++;
    if (*str != '\0')
        goto onError;
    if (pend != nullptr)
        *pend = (char *)str;
    return (OvObject *)z;

onError:
    Ov_XDECREF(z);
    {
        // Quotes the text from its very start, blanks and sign included, but no more than 200
        // characters, so that a huge literal does not make a huge message.
        size_t slen = strlen(orig_str);
        if (slen > 200)
            slen = 200;
        OvObject *strobj = OvString_FromStringAndSize(orig_str, (Ov_ssize_t)slen);
        if (strobj == nullptr)
            return nullptr;
        OvObject *strrepr = OvString_Repr(strobj, 1);
        Ov_DECREF(strobj);
        if (strrepr == nullptr)
            return nullptr;
        OvErr_Format(OvExc_ValueError, "invalid literal for long() with base %d: %s", base,
                     OvString_AS_STRING(strrepr));
        Ov_DECREF(strrepr);
    }
    return nullptr;
}

}  // extern "C"

// ---- sys.long_info ----

namespace {

// Zero-filled until _OvLong_Init sets it up; the null tp_name is the mark for that.
OvTypeObject LongInfoType = {};

// The order of the entries fixes the item indices used in OvLong_GetInfo, and their number must
// match the count at the end of long_info_desc.
OvStructSequence_Field long_info_fields[] = {
    {"bits_per_digit", "size of a digit in bits"},
    {"sizeof_digit", "size in bytes of the C type used to represent a digit"},
    {nullptr, nullptr},
};

OvStructSequence_Desc long_info_desc = {
    "sys.long_info",
    "sys.long_info\n\nA struct sequence that holds information about Orvane's\ninternal "
    "representation of integers.  The attributes are read only.",
    long_info_fields, 2};

}  // namespace

extern "C" {

int _OvLong_Init(void)
{
    // Skips a type that already has a name, so a repeated call does not set it up again. This has
    // to run before OvLong_GetInfo creates an instance of the type.
    if (LongInfoType.tp_name == nullptr)
        OvStructSequence_InitType(&LongInfoType, &long_info_desc);
    return 1;
}

OvObject *OvLong_GetInfo(void)
{
    OvObject *info = OvStructSequence_New(&LongInfoType);
    if (info == nullptr)
        return nullptr;
    // The two ints are not tested one by one. A failed allocation leaves an exception pending,
    // which the single check below picks up before info is released.
    OvStructSequence_SET_ITEM(info, 0, OvInt_FromLong(OvLong_SHIFT));
    OvStructSequence_SET_ITEM(info, 1, OvInt_FromLong((Ov_long)sizeof(Ov_digit)));
    if (OvErr_Occurred()) {
        Ov_DECREF(info);
        return nullptr;
    }
    return info;
}

}  // extern "C"
