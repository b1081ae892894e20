// Long integers: representation, conversions to and from C values, doubles and byte arrays,
// arithmetic checked against reference arithmetic written here, text in every base.
#include "ctorfixture.h"
#include "fixture.h"
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A Ref owns exactly one reference and gives it back when it is destroyed or reassigned. Build one
// only from a call that hands over a new reference, or after an explicit Ov_INCREF; wrapping a
// borrowed pointer would release it twice.
struct Release {
    void operator()(OvObject *o) const { Ov_XDECREF(o); }
};
using Ref = std::unique_ptr<OvObject, Release>;

// Tests fetch the slots from the type's own table and call them directly, so no operator dispatch
// runs in between and raw slot answers such as Ov_NotImplemented or null reach the assertions.
OvNumberMethods *nb() { return OvLong_Type.tp_as_number; }

// Reference magnitudes: little-endian base 2**32 limbs, with a sign.
struct Big {
    bool neg = false;
    // Lowest limb first. In trimmed form the last limb is non-zero and zero is an empty vector
    // with neg false; operator== compares the vectors as they are, so both sides must be trimmed.
    std::vector<uint32_t> mag;

    // Restores the canonical form after limbs were padded or computed. It also clears the sign of
    // zero, so that a product such as -3 * 0 does not end up as a negative zero that differs from
    // plain zero.
    void trim()
    {
        while (!mag.empty() && mag.back() == 0)
            mag.pop_back();
        if (mag.empty())
            neg = false;
    }
    // Schoolbook product, one row for each limb of a. It is kept simple because it serves as the
    // reference for the faster paths under test.
    static Big mul(const Big &a, const Big &b)
    {
        Big z;
        z.mag.assign(a.mag.size() + b.mag.size(), 0);
        for (size_t i = 0; i < a.mag.size(); ++i) {
            uint64_t carry = 0;
            for (size_t j = 0; j < b.mag.size(); ++j) {
                // This cannot overflow: the largest case is (2**32 - 1)**2 + 2 * (2**32 - 1),
                // which is exactly 2**64 - 1.
                uint64_t t = (uint64_t)a.mag[i] * b.mag[j] + z.mag[i + j] + carry;
                z.mag[i + j] = (uint32_t)t;
                carry = t >> 32;
            }
            // Plain assignment is enough, since earlier rows reached at most index i - 1 +
            // b.mag.size() and this limb is still zero.
            z.mag[i + b.mag.size()] = (uint32_t)carry;
        }
        // The sign has to be set before trim(), which resets it when the product is zero.
        z.neg = a.neg != b.neg;
        z.trim();
        return z;
    }
    // this = this * m + c
    void mul_add(uint32_t m, uint32_t c)
    {
        // The addend enters as the first carry, so it lands in the lowest limb. For zero the loop
        // has nothing to do and only c is appended: 0 * 10 + 7 gives the single limb 7.
        uint64_t carry = c;
        for (auto &limb : mag) {
            uint64_t t = (uint64_t)limb * m + carry;
            limb = (uint32_t)t;
            carry = t >> 32;
        }
        // Appending only a non-zero carry keeps the value trimmed for a non-zero m, so leading
        // zeros in a text leave the vector empty.
        if (carry)
            mag.push_back((uint32_t)carry);
    }
    bool operator==(const Big &o) const { return neg == o.neg && mag == o.mag; }
};

// The top limb is printed without padding and each lower one with eight digits, so limbs {5, 1}
// give "100000005". The argument must be trimmed, or leading zeros would appear.
std::string hexof(const Big &b)
{
    if (b.mag.empty())
        return "0";
    std::string s = b.neg ? "-" : "";
    char buf[16];
    snprintf(buf, sizeof buf, "%x", b.mag.back());
    s += buf;
    // The test decrements before the body runs, so the first limb handled is the one below the
    // top. The early return for zero guarantees a size of at least one, which keeps size() - 1
    // from wrapping.
    for (size_t i = b.mag.size() - 1; i-- > 0;) {
        snprintf(buf, sizeof buf, "%08x", b.mag[i]);
        s += buf;
    }
    return s;
}

class LongTest : public OvTest {
protected:
    // The fixed seed makes every run repeat the same operands, and each test starts from it again
    // because the framework builds a new fixture object per test. An extra draw inside a test
    // changes all later values of that test.
    std::mt19937_64 rng{12345};

    // A long from text in the given base.
    static Ref num(const char *text, int base = 10)
    {
        OvObject *o = OvLong_FromString(text, nullptr, base);
        // A failed parse is recorded without ending the test, and the pending exception is cleared
        // below so that it is not mistaken for the result of a later call. The caller then holds
        // an empty Ref.
        EXPECT_NE(o, nullptr) << text;
        if (o == nullptr)
            OvErr_Clear();
        return Ref(o);
    }
    static Ref num(const std::string &text, int base = 10) { return num(text.c_str(), base); }

    // Borrows its argument; take() is the variant that consumes it.
    static std::string text(OvObject *s)
    {
        // A null result becomes a marker text and its exception is dropped, so the caller's
        // comparison fails with something readable instead of crashing.
        if (s == nullptr) {
            OvErr_Clear();
            return "<null>";
        }
        EXPECT_TRUE(OvString_Check(s));
        // The stored length is passed along, so zero bytes inside the string would not cut the
        // copy short.
        return std::string(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
    }
    // For slots and functions that return a new reference. The text is copied out before the
    // reference is released, and the release accepts null because text() does too.
    static std::string take(OvObject *s)
    {
        std::string r = text(s);
        Ov_XDECREF(s);
        return r;
    }
    static std::string str(OvObject *o) { return take(OvLong_Type.tp_str(o)); }
    static std::string repr(OvObject *o) { return take(OvLong_Type.tp_repr(o)); }

    // Pending exception: checks its class and returns its message.
    static std::string error_text(OvObject *expected)
    {
        // The class is compared by identity and has to be looked at before the fetch below, which
        // takes the pending exception away. After this helper nothing is pending, so the next
        // check starts fresh.
        EXPECT_EQ(OvErr_Occurred(), expected);
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        // The value may be null or something other than a string. The marker text then makes the
        // comparison in the test fail visibly.
        std::string r = v != nullptr && OvString_Check(v) ? text(v) : "<no message>";
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return r;
    }

    // 2**n, optionally negated.
    static Ref pow2(Ov_ssize_t n, bool negative = false)
    {
        // The sign is put in before the shift: -1 shifted left by n is -(2**n).
        Ref one(OvLong_FromLong(negative ? -1 : 1));
        Ref count(OvLong_FromSsize_t(n));
        return Ref(nb()->nb_lshift(one.get(), count.get()));
    }
    // These wrappers don't check the slot's answer. A null result gives an empty Ref, which eq()
    // reports as unequal, but its pointer must not be passed on to another slot.
    static Ref add(OvObject *a, OvObject *b) { return Ref(nb()->nb_add(a, b)); }
    static Ref sub(OvObject *a, OvObject *b) { return Ref(nb()->nb_subtract(a, b)); }
    static Ref mul(OvObject *a, OvObject *b) { return Ref(nb()->nb_multiply(a, b)); }
    static Ref L(Ov_longlong v) { return Ref(OvLong_FromLongLong(v)); }

    // Goes straight to the compare slot without checking types, so both arguments must be non-null
    // longs. eq() makes those checks first.
    static int cmp(OvObject *a, OvObject *b) { return OvLong_Type.tp_compare(a, b); }
    static bool eq(OvObject *a, OvObject *b)
    {
        return a != nullptr && b != nullptr && OvLong_Check(a) && OvLong_Check(b) && cmp(a, b) == 0;
    }
    // Restricting this overload to integral types leaves pointers to the one above. A literal 0
    // deduces int and is an exact match here, so it is compared as a number and not converted to a
    // null object pointer.
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    static bool eq(OvObject *a, T v)
    {
        Ref b = L(v);
        return eq(a, b.get());
    }

    // Conversion between longs and reference numbers, through the byte-array interface.
    static Big to_big(OvObject *o)
    {
        Big b;
        size_t nbits = _OvLong_NumBits(o);
        // One byte more than the full bytes in the bit count always holds the magnitude: 65 bits
        // give 9 bytes. Zero has 0 bits and still gets one byte.
        std::vector<unsigned char> bytes(nbits / 8 + 1);
        bool negative = Ov_SIZE(o) < 0;
        // The unsigned conversion rejects negative values, so the magnitude is taken first. In the
        // other branch o is only borrowed, and the extra reference balances the one that mag
        // releases.
        Ref mag(negative ? nb()->nb_negative(o) : (Ov_INCREF(o), o));
        EXPECT_EQ(_OvLong_AsByteArray((OvLongObject *)mag.get(), bytes.data(), bytes.size(), 1, 0), 0);
        // Rounds the length up to whole limbs, for example 9 bytes to 12. The added bytes are
        // zero, so the value stays the same.
        bytes.resize((bytes.size() + 3) & ~(size_t)3);
        // Puts four bytes together, lowest first. The top byte is widened to uint32_t before its
        // shift, because as a signed int a byte of 0x80 or more would run into the sign bit.
        for (size_t i = 0; i < bytes.size(); i += 4)
            b.mag.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | (uint32_t)bytes[i + 3] << 24);
        b.neg = negative;
        // The spare byte and the padding can leave zero limbs at the top, and comparison with a
        // reference product needs them gone.
        b.trim();
        return b;
    }
    static Ref from_big(const Big &b)
    {
        std::vector<unsigned char> bytes;
        for (uint32_t limb : b.mag)
            for (int k = 0; k < 4; ++k)
                bytes.push_back((unsigned char)(limb >> (8 * k)));
        // Read as unsigned, because the magnitude may have its highest bit set and a signed
        // reading would turn it negative. The sign is applied afterwards by negating. An empty
        // magnitude passes a length of zero and yields zero.
        Ref mag(_OvLong_FromByteArray(bytes.data(), bytes.size(), 1, 0));
        return b.neg ? Ref(nb()->nb_negative(mag.get())) : std::move(mag);
    }

    // A random value of exactly n 30-bit digits (n > 0), random sign unless told.
    Big random_big(int ndigits, int sign = 0)
    {
        int nbits = ndigits * 30;
        Big b;
        // Rounds up to whole 32-bit limbs: 2 digits are 60 bits and need 2 limbs, the upper one
        // using 28 bits.
        b.mag.resize((size_t)(nbits + 31) / 32);
        for (auto &limb : b.mag)
            limb = (uint32_t)rng();
        int top = nbits - 32 * ((int)b.mag.size() - 1);  // bits used in the top limb, 1..32
        // A full top limb needs its own case, since shifting a 32-bit value by 32 is undefined. It
        // occurs at 16 digits, where 480 bits fill 15 limbs exactly.
        uint32_t topmask = top == 32 ? 0xffffffffu : ((1u << top) - 1);
        b.mag.back() &= topmask;
        b.mag.back() |= 1u << (top - 1);  // exactly nbits bits
        // A forced sign draws nothing from the generator, so passing one also shifts the random
        // values that follow in the same test.
        b.neg = sign ? sign < 0 : (rng() & 1);
        b.trim();
        return b;
    }
};

// ---- Representation ----

TEST_F(LongTest, TypeRecordAndAllocation)
{
    EXPECT_EQ(OvLong_Type.tp_basicsize, 24);
    EXPECT_EQ(OvLong_Type.tp_itemsize, 4);
    EXPECT_STREQ(OvLong_Type.tp_name, "long");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test and the rest of the doc text is left open.
    EXPECT_EQ(std::string(OvLong_Type.tp_doc).rfind("long(x=0) -> long\nlong(x, base=10) -> long\n\n", 0), 0u);
    // Only the header of the new object is examined; no digits are stored in it here, so its value
    // must not be used.
    OvLongObject *v = _OvLong_New(5);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Ov_SIZE(v), 5);
    EXPECT_EQ(Ov_TYPE(v), &OvLong_Type);
    EXPECT_EQ(Ov_REFCNT(v), 1);
    Ov_DECREF(v);

    // With the 24-byte header and 4-byte digits checked above, (OV_SSIZE_T_MAX - 24) / 4 is the
    // largest digit count whose byte size still fits Ov_ssize_t. One more has to be refused
    // instead of wrapping around.
    EXPECT_EQ(_OvLong_New((OV_SSIZE_T_MAX - 24) / 4 + 1), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "too many digits in integer");

    // A negative value of several digits shows that the copy keeps the sign as well as the digits,
    // while being a separate object.
    Ref big = pow2(100, true);
    Ref copy(_OvLong_Copy((OvLongObject *)big.get()));
    EXPECT_NE(copy.get(), big.get());
    EXPECT_TRUE(eq(copy.get(), big.get()));
    EXPECT_EQ(_OvLong_Sign(big.get()), -1);
    Ref zero = L(0);
    EXPECT_EQ(_OvLong_Sign(zero.get()), 0);
    // Zero is stored with no digits at all. The size field also carries the sign, which is why
    // other tests read the sign from Ov_SIZE.
    EXPECT_EQ(Ov_SIZE(zero.get()), 0);
}

// The count covers the magnitude only, so -1 needs 1 bit and zero needs none. The values 2**30 and
// -(2**60) sit just past a 30-bit digit border, where the count must include the full digits
// below.
TEST_F(LongTest, NumBits)
{
    struct {
        Ov_longlong v;
        size_t bits;
    } cases[] = {{255, 8}, {256, 9}, {-1, 1}, {0, 0}, {1LL << 30, 31}, {-(1LL << 60), 61}};
    for (auto &c : cases) {
        Ref v = L(c.v);
        EXPECT_EQ(_OvLong_NumBits(v.get()), c.bits) << c.v;
    }
}

// ---- From and to C values ----

TEST_F(LongTest, FromCValuesRoundTrip)
{
    // The magnitude of INT64_MIN is 2**63, which no signed 64-bit value can hold, so simple
    // negation during the conversion would fail here.
    EXPECT_EQ(str(L(INT64_MIN).get()), "-9223372036854775808");
    EXPECT_EQ(str(L(INT64_MAX).get()), "9223372036854775807");
    // These checks take the C long type of the interface to be 32 bits wide, whatever the width of
    // the platform's own long.
    EXPECT_EQ(str(Ref(OvLong_FromLong(INT32_MIN)).get()), "-2147483648");
    EXPECT_EQ(str(Ref(OvLong_FromUnsignedLong(UINT32_MAX)).get()), "4294967295");
    EXPECT_EQ(str(Ref(OvLong_FromUnsignedLongLong(UINT64_MAX)).get()), "18446744073709551615");
    EXPECT_EQ(str(Ref(OvLong_FromSsize_t(-5)).get()), "-5");
    EXPECT_EQ(str(Ref(OvLong_FromSize_t(SIZE_MAX)).get()), "18446744073709551615");

    // The values sit on both sides of the borders that matter: the 30-bit digit, the 32-bit long
    // and the ends of the 64-bit range.
    for (Ov_longlong v : std::initializer_list<Ov_longlong>{INT64_MIN, INT64_MIN + 1, (Ov_longlong)INT32_MIN - 1, (Ov_longlong)INT32_MIN,
                          -1LL, 0LL, 1LL, (1LL << 30) - 1, 1LL << 30, (Ov_longlong)INT32_MAX,
                          (Ov_longlong)INT32_MAX + 1, INT64_MAX}) {
        Ref o = L(v);
        EXPECT_EQ(OvLong_AsLongLong(o.get()), v);
        // Starting from 7 shows that the call really writes the flag even when there is no
        // overflow.
        int overflow = 7;
        EXPECT_EQ(OvLong_AsLongLongAndOverflow(o.get(), &overflow), v);
        EXPECT_EQ(overflow, 0);
        EXPECT_EQ(OvLong_AsSsize_t(o.get()), v);
        EXPECT_EQ(OvLong_AsUnsignedLongLongMask(o.get()), (Ov_ulonglong)v);
        // Converting to 64-bit unsigned first and narrowing afterwards gives the value modulo
        // 2**32, also for negative v.
        EXPECT_EQ(OvLong_AsUnsignedLongMask(o.get()), (Ov_ulong)(Ov_ulonglong)v);
        bool fits32 = v >= INT32_MIN && v <= INT32_MAX;
        overflow = 7;
        Ov_long r = OvLong_AsLongAndOverflow(o.get(), &overflow);
        // The flag gives the direction of the overflow. For v = 2**31 it is 1 and the result is
        // -1; for v = -1 the result is -1 too but the flag is 0, so callers must look at the flag
        // and not at the result alone.
        EXPECT_EQ(overflow, fits32 ? 0 : (v < 0 ? -1 : 1)) << v;
        EXPECT_EQ(r, fits32 ? (Ov_long)v : -1);
        // The overflow variants report through the flag only and leave no exception pending.
        EXPECT_EQ(OvErr_Occurred(), nullptr);
    }
    Ref big = Ref(OvLong_FromUnsignedLongLong(UINT64_MAX));
    EXPECT_EQ(OvLong_AsUnsignedLongLong(big.get()), UINT64_MAX);
}

// Each power of two is the first value outside some range, and its negative is often the last one
// inside: 2**31 fails for a C long while -(2**31) fits. Every failing call is followed by
// error_text(), which also clears the exception for the next call.
TEST_F(LongTest, ToCValueErrors)
{
    Ref p31 = pow2(31), m31 = pow2(31, true), p32 = pow2(32), p63 = pow2(63), m63 = pow2(63, true);
    Ref p64 = pow2(64), m40 = pow2(40, true), minus1 = L(-1), u32max = L(UINT32_MAX);

    EXPECT_EQ(OvLong_AsLong(p31.get()), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "Orvane int too large to convert to C long");
    EXPECT_EQ(OvLong_AsLong(m31.get()), INT32_MIN);
    EXPECT_EQ(_OvLong_AsInt(p31.get()), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "Orvane int too large to convert to C int");
    int overflow = 0;
    // A value below the range sets the flag to -1, and unlike OvLong_AsLong this call raises
    // nothing.
    EXPECT_EQ(OvLong_AsLongAndOverflow(m40.get(), &overflow), -1);
    EXPECT_EQ(overflow, -1);
    EXPECT_EQ(OvErr_Occurred(), nullptr);

    // UINT32_MAX is both the largest valid result and the value returned on failure, so only the
    // pending exception tells the two apart.
    EXPECT_EQ(OvLong_AsUnsignedLong(u32max.get()), UINT32_MAX);
    EXPECT_EQ(OvLong_AsUnsignedLong(p32.get()), UINT32_MAX);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long int too large to convert");
    EXPECT_EQ(OvLong_AsUnsignedLong(minus1.get()), UINT32_MAX);
    EXPECT_EQ(error_text(OvExc_OverflowError), "can't convert negative value to unsigned long");

    EXPECT_EQ(OvLong_AsLongLong(m63.get()), INT64_MIN);
    EXPECT_EQ(OvLong_AsLongLong(p63.get()), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long too big to convert");
    overflow = 0;
    EXPECT_EQ(OvLong_AsLongLongAndOverflow(p63.get(), &overflow), -1);
    EXPECT_EQ(overflow, 1);
    EXPECT_EQ(OvLong_AsSsize_t(p63.get()), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long int too large to convert to int");
    EXPECT_EQ(OvLong_AsUnsignedLongLong(p64.get()), UINT64_MAX);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long too big to convert");
    EXPECT_EQ(OvLong_AsUnsignedLongLong(minus1.get()), UINT64_MAX);
    EXPECT_EQ(error_text(OvExc_OverflowError), "can't convert negative long to unsigned");

    // Masks wrap modulo the width.
    Ref odd = num("-18446744073709551617");  // -(2**64 + 1)
    // Modulo 2**64 the value -(2**64 + 1) is -1, that is 2**64 - 1. It needs more than 64 bits, so
    // the digits above the mask must be dropped.
    EXPECT_EQ(OvLong_AsUnsignedLongLongMask(odd.get()), UINT64_MAX);
    EXPECT_EQ(OvLong_AsUnsignedLongMask(p32.get()), 0u);

    // Misuse is the internal-call error.
    EXPECT_EQ(OvLong_AsSsize_t(nullptr), -1);
    EXPECT_NE(error_text(OvExc_SystemError).find("bad argument to internal function"), std::string::npos);
    EXPECT_EQ(OvLong_AsUnsignedLongLong(Ov_None), UINT64_MAX);
    // Only the beginning of the message is compared; what follows the colon is left open.
    EXPECT_EQ(error_text(OvExc_SystemError).find("Objects\\longobject:"), 0u);
}

// ---- Doubles ----

TEST_F(LongTest, FromDouble)
{
    // Conversion cuts toward zero, so -2.5 becomes -2, where rounding down would give -3.
    EXPECT_EQ(str(Ref(OvLong_FromDouble(-2.5)).get()), "-2");
    EXPECT_EQ(str(Ref(OvLong_FromDouble(0.7)).get()), "0");
    EXPECT_EQ(str(Ref(OvLong_FromDouble(-0.0)).get()), "0");
    EXPECT_EQ(str(Ref(OvLong_FromDouble(4294967296.0)).get()), "4294967296");
    // The literal itself is not representable: 2**53 + 1 rounds to 2**53 when the source is
    // compiled, so the long shows the rounded value.
    EXPECT_EQ(str(Ref(OvLong_FromDouble(-9007199254740993.0)).get()), "-9007199254740992");

    // 1e300 is m * 2**(e - 53) exactly.
    int e;
    // The fraction lies in [0.5, 1), so multiplied by 2**53 it is an integer that fits in 64 bits.
    // For 1e300 the exponent is 997, which makes the shift below 944.
    double f = frexp(1e300, &e);
    Ref m = L((Ov_longlong)ldexp(f, 53));
    Ref count = L(e - 53);
    Ref expected(nb()->nb_lshift(m.get(), count.get()));
    Ref got(OvLong_FromDouble(1e300));
    EXPECT_TRUE(eq(got.get(), expected.get()));
    EXPECT_EQ(OvLong_AsDouble(got.get()), 1e300);

    // Both infinities raise an overflow error, while NaN raises a value error.
    EXPECT_EQ(OvLong_FromDouble(INFINITY), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "cannot convert float infinity to integer");
    EXPECT_EQ(OvLong_FromDouble(-INFINITY), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "cannot convert float infinity to integer");
    EXPECT_EQ(OvLong_FromDouble(NAN), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "cannot convert float NaN to integer");
}

TEST_F(LongTest, AsDoubleRoundsCorrectly)
{
    Ref p1024 = pow2(1024), p970 = pow2(970), p971 = pow2(971), p53 = pow2(53);
    EXPECT_EQ(OvLong_AsDouble(p1024.get()), -1.0);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long int too large to convert to float");
    // DBL_MAX is 2**1024 - 2**971, so this number lies exactly half-way between it and 2**1024.
    // The tie goes to the even side, which is out of range, and the call reports failure with
    // -1.0.
    Ref just_below = sub(p1024.get(), p970.get());  // rounds up to 2**1024
    EXPECT_EQ(OvLong_AsDouble(just_below.get()), -1.0);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long int too large to convert to float");
    Ref largest = sub(p1024.get(), p971.get());
    EXPECT_EQ(OvLong_AsDouble(largest.get()), DBL_MAX);
    Ref neg_largest(nb()->nb_negative(largest.get()));
    EXPECT_EQ(OvLong_AsDouble(neg_largest.get()), -DBL_MAX);

    // Above 2**53 doubles are 2 apart. Adding 1 is a tie that goes down to ...992, adding 3 a tie
    // that goes up to ...996, adding 5 a tie that goes down to ...996, and adding 2 is exact.
    struct {
        Ov_longlong add;
        double expected;
    } cases[] = {{1, 9007199254740992.0}, {3, 9007199254740996.0}, {2, 9007199254740994.0}, {5, 9007199254740996.0}};
    for (auto &c : cases) {
        Ref d = L(c.add);
        Ref v = add(p53.get(), d.get());
        EXPECT_EQ(OvLong_AsDouble(v.get()), c.expected) << c.add;
    }
    // The sticky bit: just above a half-way point rounds up.
    Ref p54 = pow2(54), one = L(1), p200 = pow2(200);
    Ref halfway = add(p53.get(), one.get());        // 2**53 + 1
    Ref scaled(nb()->nb_multiply(halfway.get(), p200.get()));
    // Without the added 1 the number is a tie and goes to the even 2**53 * 2**200. The 1 sits 200
    // bits below the deciding bit, so a conversion that looked only at the upper digits would miss
    // it.
    Ref above = add(scaled.get(), one.get());
    EXPECT_EQ(OvLong_AsDouble(above.get()), ldexp(9007199254740994.0, 200));
    EXPECT_EQ(OvLong_AsDouble(scaled.get()), ldexp(9007199254740992.0, 200));

    Ov_ssize_t ex;
    // The fraction is in [0.5, 1) in magnitude, so 2**54 is 0.5 * 2**55 and -3 is -0.75 * 2**2.
    // Zero has no such form and gives 0.0 with exponent 0.
    EXPECT_EQ(_OvLong_Frexp((OvLongObject *)p54.get(), &ex), 0.5);
    EXPECT_EQ(ex, 55);
    Ref zero = L(0);
    EXPECT_EQ(_OvLong_Frexp((OvLongObject *)zero.get(), &ex), 0.0);
    EXPECT_EQ(ex, 0);
    Ref m3 = L(-3);
    EXPECT_EQ(_OvLong_Frexp((OvLongObject *)m3.get(), &ex), -0.75);
    EXPECT_EQ(ex, 2);
}

// ---- Byte arrays ----

TEST_F(LongTest, FromByteArray)
{
    // The same bytes are read in different ways: 00 00 00 80 is 128 in big-endian order and -2**31
    // as signed little-endian. In the last entry the bytes form 0xffffffff7f, where the upper ff
    // bytes only repeat the sign and the value is -129.
    struct {
        std::vector<unsigned char> bytes;
        int little, is_signed;
        Ov_longlong expected;
    } cases[] = {
        {{0xff, 0xff}, 1, 1, -1},           {{0x00, 0x80}, 1, 1, -32768},
        {{0x80, 0x00}, 0, 0, 32768},        {{0xff, 0x00}, 0, 1, -256},
        {{0xff, 0xff}, 1, 0, 65535},        {{0x01, 0x00, 0x00, 0x00, 0x00}, 1, 1, 1},
        {{0x00, 0x00, 0x00, 0x80}, 0, 1, 128}, {{0x00, 0x00, 0x00, 0x80}, 1, 1, -2147483648LL},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, 1, 1, INT64_MAX},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, 1, 1, INT64_MIN},
        {{0x7f, 0xff, 0xff, 0xff, 0xff}, 1, 1, -129},
    };
    for (auto &c : cases) {
        Ref v(_OvLong_FromByteArray(c.bytes.data(), c.bytes.size(), c.little, c.is_signed));
        EXPECT_TRUE(eq(v.get(), c.expected)) << c.expected << " got " << str(v.get());
    }
    // A null pointer is accepted when the length is zero. The helper from_big() depends on the
    // zero-length case when it converts an empty magnitude.
    Ref zero(_OvLong_FromByteArray(nullptr, 0, 1, 1));
    EXPECT_TRUE(eq(zero.get(), 0));
    EXPECT_EQ(Ov_SIZE(zero.get()), 0);
}

TEST_F(LongTest, AsByteArray)
{
    auto bytes_of = [&](Ov_longlong v, size_t n, int little, int is_signed, int *rc) {
        Ref o = L(v);
        // The buffer starts out as 0xaa, so a byte the conversion forgot to write would show up in
        // the comparison. After a failed conversion only rc is examined.
        std::vector<unsigned char> out(n, 0xaa);
        *rc = _OvLong_AsByteArray((OvLongObject *)o.get(), out.data(), n, little, is_signed);
        return out;
    };
    int rc;
    EXPECT_EQ(bytes_of(-1, 1, 1, 1, &rc), std::vector<unsigned char>{0xff});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(bytes_of(128, 1, 1, 0, &rc), std::vector<unsigned char>{0x80});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(bytes_of(-128, 1, 1, 1, &rc), std::vector<unsigned char>{0x80});
    EXPECT_EQ(rc, 0);
    // As a signed number 255 needs a ninth bit for the sign, hence the leading zero byte. In the
    // same way -256 in three bytes is filled up with ff.
    EXPECT_EQ(bytes_of(255, 2, 0, 1, &rc), (std::vector<unsigned char>{0x00, 0xff}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(bytes_of(0, 4, 1, 1, &rc), (std::vector<unsigned char>{0, 0, 0, 0}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(bytes_of(-256, 3, 1, 1, &rc), (std::vector<unsigned char>{0x00, 0xff, 0xff}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(bytes_of(-32768, 2, 1, 1, &rc), (std::vector<unsigned char>{0x00, 0x80}));
    EXPECT_EQ(rc, 0);
    // One signed byte holds -128 to 127, so 128 and -129 are the nearest values on either side
    // that must be refused.
    bytes_of(128, 1, 1, 1, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long too big to convert");
    bytes_of(-129, 1, 1, 1, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long too big to convert");
    bytes_of(65536, 2, 1, 0, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long too big to convert");
    // A negative value in unsigned mode has its own message, distinct from the one for a buffer
    // that is too short.
    bytes_of(-1, 1, 1, 0, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "can't convert negative long to unsigned");

    // Random round trips through both byte orders, signed.
    for (int i = 0; i < 200; ++i) {
        Big b = random_big(1 + (int)(rng() % 20));
        Ref v = from_big(b);
        // This length always leaves room for the sign bit: 7 bits fit in 1 byte, 8 bits need 2.
        // The zero to two spare bytes added below make the conversion extend the sign.
        size_t n = _OvLong_NumBits(v.get()) / 8 + 1;
        for (int little = 0; little < 2; ++little) {
            std::vector<unsigned char> out(n + (size_t)(rng() % 3));
            ASSERT_EQ(_OvLong_AsByteArray((OvLongObject *)v.get(), out.data(), out.size(), little, 1), 0);
            Ref back(_OvLong_FromByteArray(out.data(), out.size(), little, 1));
            EXPECT_TRUE(eq(back.get(), v.get()));
        }
    }
}

// ---- Arithmetic ----

TEST_F(LongTest, FloorDivisionAndRemainder)
{
    // The quotient is rounded down and the remainder takes the divisor's sign: -7 by 2 gives -4
    // and 1, because -4 * 2 + 1 = -7. For 2**40 by -3 the exact quotient is about
    // -366503875925.33, which rounds down to ...926 with remainder -2.
    struct {
        Ov_longlong a, b, q, r;
    } cases[] = {{-7, 2, -4, 1}, {7, -2, -4, -1}, {7, 2, 3, 1}, {-7, -2, 3, -1}, {6, -3, -2, 0}, {0, 5, 0, 0},
                 {-1, 1LL << 40, -1, (1LL << 40) - 1}, {1LL << 40, -3, -366503875926LL, -2},
                 {INT64_MIN, -1 - INT64_MAX, 1, 0}};
    for (auto &c : cases) {
        Ref a = L(c.a), b = L(c.b);
        Ref q(nb()->nb_floor_divide(a.get(), b.get()));
        Ref r(nb()->nb_remainder(a.get(), b.get()));
        Ref cq(nb()->nb_divide(a.get(), b.get()));
        EXPECT_TRUE(eq(q.get(), c.q)) << c.a << " // " << c.b << " = " << str(q.get());
        EXPECT_TRUE(eq(r.get(), c.r)) << c.a << " % " << c.b << " = " << str(r.get());
        EXPECT_TRUE(eq(cq.get(), c.q));
        Ref t(nb()->nb_divmod(a.get(), b.get()));
        ASSERT_NE(t.get(), nullptr);
        // The tuple items are borrowed and stay valid only while t is alive, so they must not be
        // wrapped in a Ref.
        EXPECT_TRUE(eq(OvTuple_GET_ITEM(t.get(), 0), c.q));
        EXPECT_TRUE(eq(OvTuple_GET_ITEM(t.get(), 1), c.r));
    }
    Ref five = L(5), zero = L(0);
    for (auto slot : {nb()->nb_floor_divide, nb()->nb_remainder, nb()->nb_divmod, nb()->nb_divide}) {
        EXPECT_EQ(slot(five.get(), zero.get()), nullptr);
        EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "long division or modulo by zero");
    }
}

// a == q*b + r with r of the divisor's sign and |r| < |b|, across the one-digit path,
// Algorithm D and its add-back step.
TEST_F(LongTest, RandomDivisionIdentity)
{
    for (int i = 0; i < 300; ++i) {
        int nb_digits = 1 + (int)(rng() % 60);
        // The dividend has from 5 digits fewer to 74 more than the divisor. A shorter dividend
        // exercises the case where the quotient is only 0 or -1; the clamp below keeps the digit
        // count valid for random_big().
        int na_digits = nb_digits + (int)(rng() % 80) - 5;
        if (na_digits < 1)
            na_digits = 1;
        Ref a = from_big(random_big(na_digits));
        Big bb = random_big(nb_digits);
        // The top limb is left as it was drawn, so the divisor keeps its exact digit count and its
        // sign.
        if (i % 7 == 0)  // divisors with many all-ones and all-zero digits stress q estimation
            for (size_t k = 0; k + 1 < bb.mag.size(); ++k)
                bb.mag[k] = (k & 1) ? 0 : 0xffffffffu;
        Ref b = from_big(bb);
        Ref q(nb()->nb_floor_divide(a.get(), b.get()));
        Ref r(nb()->nb_remainder(a.get(), b.get()));
        ASSERT_NE(q.get(), nullptr);
        ASSERT_NE(r.get(), nullptr);
        Ref qb = mul(q.get(), b.get());
        Ref back = add(qb.get(), r.get());
        EXPECT_TRUE(eq(back.get(), a.get())) << i;
        // A zero remainder has size 0 and no sign, so comparing it with a negative divisor would
        // fail wrongly.
        if (Ov_SIZE(r.get()) != 0) {
            EXPECT_EQ(Ov_SIZE(r.get()) < 0, Ov_SIZE(b.get()) < 0) << i;
        }
        Ref absr(nb()->nb_absolute(r.get())), absb(nb()->nb_absolute(b.get()));
        EXPECT_LT(cmp(absr.get(), absb.get()), 0) << i;
    }
}

TEST_F(LongTest, AdditionAndSubtractionSigns)
{
    struct {
        Ov_longlong a, b;
    } cases[] = {{5, 3}, {-5, 3}, {5, -3}, {-5, -3}, {3, 5}, {-3, 5}, {7, -7}, {0, -4},
                 {1LL << 62, 1LL << 62}, {-(1LL << 61), (1LL << 61) - 1}};
    for (auto &c : cases) {
        Ref a = L(c.a), b = L(c.b);
        // The reference sums are computed in 128 bits, because 2**62 + 2**62 already exceeds a
        // signed 64-bit value. Results outside that range are skipped in this loop, and the same
        // sum is checked as text below.
        __int128 s = (__int128)c.a + c.b, d = (__int128)c.a - c.b;
        Ref sum = add(a.get(), b.get()), diff = sub(a.get(), b.get());
        if (s >= INT64_MIN && s <= INT64_MAX) {
            EXPECT_TRUE(eq(sum.get(), (Ov_longlong)s)) << c.a << "+" << c.b;
        }
        if (d >= INT64_MIN && d <= INT64_MAX) {
            EXPECT_TRUE(eq(diff.get(), (Ov_longlong)d)) << c.a << "-" << c.b;
        }
    }
    Ref p62 = pow2(62), twice = add(p62.get(), p62.get());
    EXPECT_EQ(str(twice.get()), "9223372036854775808");
    Ref zero = sub(p62.get(), p62.get());
    // Equal operands cancel in every digit, and the result must be shortened to the digitless form
    // of zero.
    EXPECT_EQ(Ov_SIZE(zero.get()), 0);
}

// Products across both cut-offs, lopsided operands and squares match the schoolbook product.
TEST_F(LongTest, RandomProductsMatchReference)
{
    // Sizes 69 to 71 and 139 to 141 surround the points where the method changes for ordinary
    // products and for squares. The larger ones make the splitting repeat on the halves.
    const int sizes[] = {1, 2, 3, 69, 70, 71, 100, 139, 140, 141, 150, 200, 399, 400};
    for (int na : sizes)
        for (int nbd : {1, 35, 70, 71, 141, 300, 400}) {
            Big a = random_big(na), b = random_big(nbd);
            Ref la = from_big(a), lb = from_big(b);
            Ref p = mul(la.get(), lb.get());
            ASSERT_NE(p.get(), nullptr);
            EXPECT_TRUE(to_big(p.get()) == Big::mul(a, b)) << na << " x " << nbd;
        }
    for (int i = 0; i < 40; ++i) {
        Big a = random_big(1 + (int)(rng() % 400)), b = random_big(1 + (int)(rng() % 400));
        Ref la = from_big(a), lb = from_big(b);
        Ref p = mul(la.get(), lb.get());
        EXPECT_TRUE(to_big(p.get()) == Big::mul(a, b));
    }
    // Squares: the same object on both sides (120 digits stays schoolbook, 150 goes Karatsuba).
    for (int n : {1, 5, 71, 120, 139, 140, 141, 150, 281, 400}) {
        Big a = random_big(n);
        Ref la = from_big(a);
        Ref sq = mul(la.get(), la.get());
        EXPECT_TRUE(to_big(sq.get()) == Big::mul(a, a)) << n;
    }
    // Operands with long runs of zero and all-ones digits.
    for (int n : {75, 150, 300}) {
        // Here n counts 32-bit limbs and not 30-bit digits. a is 2**(32n) - 1 and b is a single
        // bit above n / 2 zero limbs, so for n = 75 b is 2**1184. Such runs provoke long carries
        // and halves that are entirely zero.
        Big a, b;
        a.mag.assign((size_t)n, 0xffffffffu);
        b.mag.assign((size_t)n / 2, 0);
        b.mag.push_back(1);
        Ref la = from_big(a), lb = from_big(b);
        Ref p = mul(la.get(), lb.get());
        EXPECT_TRUE(to_big(p.get()) == Big::mul(a, b)) << n;
        Ref sq = mul(la.get(), la.get());
        EXPECT_TRUE(to_big(sq.get()) == Big::mul(a, a)) << n;
    }
    // 2**5000 has many digits, so both products pair a very short operand with a long one. Zero
    // must come out without digits, and the sign of -3 must survive.
    Ref zero = L(0), big = pow2(5000);
    Ref z = mul(zero.get(), big.get());
    EXPECT_EQ(Ov_SIZE(z.get()), 0);
    Ref m = L(-3), nz = mul(m.get(), big.get());
    EXPECT_LT(Ov_SIZE(nz.get()), 0);
}

TEST_F(LongTest, Power)
{
    // The third argument is the modulus; Ov_None stands for a power without one.
    auto pw = [&](OvObject *a, OvObject *b, OvObject *c) { return Ref(nb()->nb_power(a, b, c)); };
    Ref three = L(3), five = L(5), m7 = L(-7), two = L(2), hundred = L(100), mod = L(1000000007), one = L(1),
        zero = L(0);
    // 3**5 is 243, and 243 = -35 * -7 - 2, so the result is -2: it takes the sign of the modulus,
    // as the remainder slot does.
    EXPECT_TRUE(eq(pw(three.get(), five.get(), m7.get()).get(), -2));
    EXPECT_TRUE(eq(pw(two.get(), hundred.get(), mod.get()).get(), 976371285));
    // Modulus 1 leaves 0 for every base and needs care in code that starts from 1.
    EXPECT_TRUE(eq(pw(five.get(), three.get(), one.get()).get(), 0));
    EXPECT_TRUE(eq(pw(zero.get(), zero.get(), Ov_None).get(), 1));
    EXPECT_EQ(str(pw(two.get(), hundred.get(), Ov_None).get()), "1267650600228229401496703205376");
    Ref m2 = L(-2), seven = L(7);
    EXPECT_TRUE(eq(pw(m2.get(), three.get(), five.get()).get(), 2));  // -8 mod 5
    EXPECT_TRUE(eq(pw(m2.get(), three.get(), Ov_None).get(), -8));

    EXPECT_EQ(pw(two.get(), five.get(), zero.get()).get(), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "pow() 3rd argument cannot be 0");
    EXPECT_EQ(pw(two.get(), m2.get(), seven.get()).get(), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "pow() 2nd argument cannot be negative when 3rd argument specified");
    Ref s = Ref(OvString_FromString("x"));
    // A modulus of a foreign type is not an error for the slot. It answers Ov_NotImplemented, and
    // the Ref releases that reference like any other.
    Ref ni = pw(two.get(), five.get(), s.get());
    EXPECT_EQ(ni.get(), Ov_NotImplemented);
}

// A 300-bit exponent (the 5-ary window) against square-and-multiply written here.
TEST_F(LongTest, WindowedPowerMatchesSquareAndMultiply)
{
    for (int round = 0; round < 4; ++round) {
        Big ebig = random_big(10, 1);  // 300 bits
        Ref e = from_big(ebig);
        // The rounds use bases of 1, 6, 11 and 16 digits and moduli of 3, 7, 11 and 15 digits. The
        // last modulus is negative, so the sign rule is covered as well.
        Ref a = from_big(random_big(1 + round * 5));
        Ref m = from_big(random_big(3 + round * 4, round == 3 ? -1 : 1));
        Ref got(nb()->nb_power(a.get(), e.get(), m.get()));
        ASSERT_NE(got.get(), nullptr);

        Ref base(nb()->nb_remainder(a.get(), m.get()));
        Ref z = L(1);
        size_t nbits = _OvLong_NumBits(e.get());
        // Walks the exponent from its top bit down: square for every bit, then multiply by the
        // base if the bit is set. The bits are read from the reference limbs, bit / 32 choosing
        // the limb, which works because the exponent was made positive.
        for (size_t bit = nbits; bit-- > 0;) {
            // The temporary Ref from mul() lives until the end of the whole expression, so its
            // pointer stays valid during the remainder call. Storing that pointer for later use
            // would leave it dangling.
            z = Ref(nb()->nb_remainder(mul(z.get(), z.get()).get(), m.get()));
            if ((ebig.mag[bit / 32] >> (bit % 32)) & 1)
                z = Ref(nb()->nb_remainder(mul(z.get(), base.get()).get(), m.get()));
        }
        EXPECT_TRUE(eq(got.get(), z.get())) << round;
        // The 8-digit (binary) path agrees too: same base and modulus, a 240-bit exponent.
        Big small = ebig;
        // Seven limbs with the top one cut to 16 bits leave the low 6 * 32 + 16 = 208 bits of the
        // exponent.
        small.mag.resize(7);
        small.mag.back() &= 0xffff;
        Ref e2 = from_big(small);
        Ref w(nb()->nb_power(a.get(), e2.get(), m.get()));
        Ref z2 = L(1);
        // The loop starts above the highest set bit. Until that bit is reached it only squares 1,
        // which changes nothing modulo m.
        for (size_t bit = 7 * 32; bit-- > 0;) {
            z2 = Ref(nb()->nb_remainder(mul(z2.get(), z2.get()).get(), m.get()));
            if ((small.mag[bit / 32] >> (bit % 32)) & 1)
                z2 = Ref(nb()->nb_remainder(mul(z2.get(), base.get()).get(), m.get()));
        }
        EXPECT_TRUE(eq(w.get(), z2.get())) << round;
    }
}

TEST_F(LongTest, ShiftsAndBitwise)
{
    auto op = [&](OvBinaryFunc f, Ov_longlong a, Ov_longlong b) {
        Ref x = L(a), y = L(b);
        return Ref(f(x.get(), y.get()));
    };
    // Right shifts round down like floor division, so -1 stays -1 for any count and -5 shifted by
    // 1 is -3.
    EXPECT_TRUE(eq(op(nb()->nb_rshift, -1, 100).get(), -1));
    EXPECT_TRUE(eq(op(nb()->nb_rshift, -5, 1).get(), -3));
    EXPECT_TRUE(eq(op(nb()->nb_rshift, 5, 40).get(), 0));
    EXPECT_TRUE(eq(op(nb()->nb_rshift, -(1LL << 40), 10).get(), -(1LL << 30)));
    EXPECT_TRUE(eq(op(nb()->nb_rshift, (1LL << 61) + 12345, 31).get(), ((1LL << 61) + 12345) >> 31));
    EXPECT_TRUE(eq(op(nb()->nb_lshift, -3, 61).get(), -3LL << 61));
    // Negative operands act as two's complement numbers with endless one bits on the left.
    // Therefore -1 & 0xff is 255, and -(2**40) masked with 2**45 - 1 keeps bits 40 to 44.
    EXPECT_TRUE(eq(op(nb()->nb_and, -1, 0xff).get(), 255));
    EXPECT_TRUE(eq(op(nb()->nb_or, -256, 255).get(), -1));
    EXPECT_TRUE(eq(op(nb()->nb_xor, -1, 1).get(), -2));
    EXPECT_TRUE(eq(op(nb()->nb_and, -(1LL << 40), (1LL << 45) - 1).get(), (1LL << 45) - (1LL << 40)));
    EXPECT_TRUE(eq(op(nb()->nb_xor, 1LL << 50, -(1LL << 20)).get(), (1LL << 50) ^ -(1LL << 20)));
    EXPECT_TRUE(eq(op(nb()->nb_or, 3, -(1LL << 50)).get(), 3 | -(1LL << 50)));
    EXPECT_TRUE(eq(op(nb()->nb_and, -6, -(1LL << 50)).get(), -6 & -(1LL << 50)));
    Ref zero = L(0);
    EXPECT_TRUE(eq(Ref(nb()->nb_invert(zero.get())).get(), -1));

    Ref p64 = pow2(64), m64 = pow2(64, true);
    // -(2**64) has all bits from 64 upward set, so the only bit shared with 2**64 is bit 64
    // itself.
    Ref both(nb()->nb_and(p64.get(), m64.get()));
    EXPECT_TRUE(eq(both.get(), p64.get()));
    Ref million = L(1000000);
    // Shifting zero must still give the digitless zero, however large the count is.
    Ref z(nb()->nb_lshift(zero.get(), million.get()));
    EXPECT_TRUE(eq(z.get(), 0));
    Ref one = L(1), hundred = L(100);
    EXPECT_EQ(str(Ref(nb()->nb_lshift(one.get(), hundred.get())).get()), "1267650600228229401496703205376");

    Ref five = L(5), m1 = L(-1);
    EXPECT_EQ(nb()->nb_lshift(five.get(), m1.get()), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "negative shift count");
    EXPECT_EQ(nb()->nb_rshift(five.get(), m1.get()), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "negative shift count");
    // A negative left operand must lead to the same complaint about the count as a positive one.
    Ref m5 = L(-5);
    EXPECT_EQ(nb()->nb_rshift(m5.get(), m1.get()), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "negative shift count");
    // 2**70 does not fit in Ov_ssize_t, so the shift already fails while its count is converted.
    Ref huge_count = pow2(70);
    EXPECT_EQ(nb()->nb_lshift(five.get(), huge_count.get()), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long int too large to convert to int");
}

// Bitwise results over random multi-digit operands of both signs, checked against two's
// complement identities: a & b + a | b == a + b, a ^ b == (a | b) - (a & b), ~a == -a - 1.
TEST_F(LongTest, BitwiseIdentities)
{
    for (int i = 0; i < 200; ++i) {
        Ref a = from_big(random_big(1 + (int)(rng() % 8))), b = from_big(random_big(1 + (int)(rng() % 8)));
        Ref band(nb()->nb_and(a.get(), b.get())), bor(nb()->nb_or(a.get(), b.get())),
            bxor(nb()->nb_xor(a.get(), b.get()));
        EXPECT_TRUE(eq(add(band.get(), bor.get()).get(), add(a.get(), b.get()).get()));
        EXPECT_TRUE(eq(bxor.get(), sub(bor.get(), band.get()).get()));
        Ref inv(nb()->nb_invert(a.get()));
        Ref m1 = L(-1);
        Ref neg(nb()->nb_negative(a.get()));
        EXPECT_TRUE(eq(inv.get(), add(neg.get(), m1.get()).get()));
        // a >> k == floor(a / 2**k)
        Ref k = L((Ov_longlong)(rng() % 100));
        Ref p(nb()->nb_lshift(Ref(L(1)).get(), k.get()));
        EXPECT_TRUE(eq(Ref(nb()->nb_rshift(a.get(), k.get())).get(), Ref(nb()->nb_floor_divide(a.get(), p.get())).get()));
        EXPECT_TRUE(eq(Ref(nb()->nb_lshift(a.get(), k.get())).get(), mul(a.get(), p.get()).get()));
    }
}

TEST_F(LongTest, UnarySlotsAndIdentity)
{
    // Negating zero, unary plus and the index slot give back the operand itself. They still return
    // a new reference, so the two Refs that then hold the same object each release their own.
    Ref zero = L(0), five = L(5), m5 = L(-5);
    Ref nz(nb()->nb_negative(zero.get()));
    EXPECT_EQ(nz.get(), zero.get());
    Ref n5(nb()->nb_negative(five.get()));
    EXPECT_TRUE(eq(n5.get(), -5));
    Ref a5(nb()->nb_absolute(m5.get()));
    EXPECT_TRUE(eq(a5.get(), 5));
    Ref p5(nb()->nb_positive(five.get()));
    EXPECT_EQ(p5.get(), five.get());
    Ref i5(nb()->nb_index(five.get()));
    EXPECT_EQ(i5.get(), five.get());
    EXPECT_EQ(nb()->nb_nonzero(zero.get()), 0);
    EXPECT_EQ(nb()->nb_nonzero(m5.get()), 1);
    // Operands of other types are not handled.
    Ref s(OvString_FromString("x"));
    Ref r(nb()->nb_add(five.get(), s.get()));
    EXPECT_EQ(r.get(), Ov_NotImplemented);
    OvObject *pv = five.get(), *pw = s.get();
    // Coercion answers 1 for an operand it doesn't handle and hands over no references. On 0 both
    // pointers hold new references, which is why the two releases at the end belong to the second
    // call only.
    EXPECT_EQ(nb()->nb_coerce(&pv, &pw), 1);
    pw = m5.get();
    EXPECT_EQ(nb()->nb_coerce(&pv, &pw), 0);
    Ov_DECREF(pv);
    Ov_DECREF(pw);
}

TEST_F(LongTest, CompareAndHash)
{
    // The list is strictly ascending, so the index order predicts the result for all 100 pairs.
    // Neighbours such as 2**64 and 2**64 + 1 differ only in their lowest digit.
    std::vector<Ref> ordered;
    for (const char *t : {"-18446744073709551617", "-18446744073709551616", "-4294967296", "-1", "0", "1",
                          "1073741823", "1073741824", "18446744073709551616", "18446744073709551617"})
        ordered.push_back(num(t));
    for (size_t i = 0; i < ordered.size(); ++i)
        for (size_t j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(cmp(ordered[i].get(), ordered[j].get()), i < j ? -1 : i > j ? 1 : 0) << i << " " << j;

    auto hash = [&](Ov_longlong v) { return OvLong_Type.tp_hash(L(v).get()); };
    EXPECT_EQ(hash(2147483647), 2147483647);
    EXPECT_EQ(hash(-2147483648LL), INT32_MIN);
    // The value -1 is never expected as a hash: -1 maps to -2 and so shares its hash with -2.
    EXPECT_EQ(hash(-1), -2);
    EXPECT_EQ(hash(-2), -2);
    EXPECT_EQ(hash(0), 0);
    EXPECT_EQ(hash(12345), 12345);
    EXPECT_EQ(hash(-12345), -12345);
    // The digits are 3 and 2**30 - 1: rotating 3 by 30 gives 0xc0000000, and adding 0x3fffffff
    // gives 0xffffffff. As a signed 32-bit number that is -1, which is replaced by -2.
    EXPECT_EQ(hash(4294967295LL), -2);
    EXPECT_EQ(hash(4294967296LL), 1);  // digits 4, 0: rotl(4, 30) + 0
}

// ---- Text ----

TEST_F(LongTest, DecimalText)
{
    EXPECT_EQ(repr(L(0).get()), "0L");
    EXPECT_EQ(str(L(0).get()), "0");
    // Values with zeros at the end or in the middle show whether the conversion keeps every place;
    // a dropped zero would shorten the text.
    EXPECT_EQ(repr(L(1000000000).get()), "1000000000L");
    EXPECT_EQ(str(L(-1000000001).get()), "-1000000001");
    EXPECT_EQ(str(num("-12345678901234567890").get()), "-12345678901234567890");
    EXPECT_EQ(repr(num("100000000000000000000000000000000000007").get()), "100000000000000000000000000000000000007L");
    Ref p = pow2(200);
    EXPECT_EQ(str(p.get()), "1606938044258990275541962092341162602522202993782792835301376");
    // Long texts survive a round trip.
    std::string digits = "9";
    // The first digit is 9, so the text has no leading zero and is already in the form that str()
    // produces. It can therefore be compared character for character.
    for (int i = 0; i < 3000; ++i)
        digits += (char)('0' + (i * 7 + i / 13) % 10);
    EXPECT_EQ(str(num(digits).get()), digits);
    EXPECT_EQ(str(num("-" + digits).get()), "-" + digits);
}

TEST_F(LongTest, FormatInEveryBase)
{
    // The last two arguments ask for the trailing L and for the new octal prefix.
    auto fmt = [&](Ov_longlong v, int base, int addL, int newstyle) {
        return take(_OvLong_Format(L(v).get(), base, addL, newstyle));
    };
    EXPECT_EQ(fmt(255, 2, 0, 1), "0b11111111");
    EXPECT_EQ(fmt(255, 8, 0, 1), "0o377");
    EXPECT_EQ(fmt(255, 8, 0, 0), "0377");
    // In the old style the octal prefix is a single 0, and zero itself must come out as "0" and
    // not as "00".
    EXPECT_EQ(fmt(0, 8, 0, 0), "0");
    EXPECT_EQ(fmt(0, 8, 0, 1), "0o0");
    EXPECT_EQ(fmt(35, 36, 0, 0), "36#z");
    EXPECT_EQ(fmt(255, 16, 1, 0), "0xffL");
    EXPECT_EQ(fmt(-255, 16, 0, 0), "-0xff");
    // Bases without a letter prefix are written as the base and a #. Here 7 is 2 * 3 + 1, hence
    // the digits 21, and the minus sign stands before the base.
    EXPECT_EQ(fmt(-7, 3, 0, 0), "-3#21");
    EXPECT_EQ(fmt(100, 10, 1, 1), "100L");
    EXPECT_EQ(fmt(0, 2, 0, 0), "0b0");
    EXPECT_EQ(fmt(0, 7, 1, 0), "7#0L");
    EXPECT_EQ(fmt(INT64_MIN, 16, 0, 0), "-0x8000000000000000");
    // 2**62 is 4 * 32**12, so the digit 4 is followed by twelve zeros.
    EXPECT_EQ(fmt(1LL << 62, 32, 0, 0), "32#4" + std::string(12, '0'));
    EXPECT_EQ(fmt(1000000000000LL, 10, 0, 0), "1000000000000");
    EXPECT_EQ(fmt(INT64_MAX, 36, 0, 0), "36#1y2p0ij32e8e7");
    EXPECT_EQ(fmt(1LL << 40, 3, 0, 0), "3#10220010000212002212222121");

    OvUnaryFunc oct = nb()->nb_oct, hex = nb()->nb_hex;
    EXPECT_EQ(take(oct(L(8).get())), "010L");
    EXPECT_EQ(take(oct(L(0).get())), "0L");
    EXPECT_EQ(take(hex(L(255).get())), "0xffL");
    EXPECT_EQ(take(hex(L(-255).get())), "-0xffL");

    // Every base agrees with parsing back (digits without the prefix).
    Ref v = from_big(random_big(40, -1));
    for (int base = 2; base <= 36; ++base) {
        // The new style is requested because its octal prefix has two characters like 0b and 0x,
        // which lets the code below skip all three in the same way.
        std::string t = take(_OvLong_Format(v.get(), base, 0, 1));
        size_t body = t.find_first_not_of("-");
        if (base == 2 || base == 8 || base == 16)
            body += 2;
        else if (base != 10)
            body = t.find('#') + 1;
        // The value is negative and the prefix stands after the sign, so both are cut off and the
        // sign alone is put back.
        std::string digits = "-" + t.substr(body);
        EXPECT_TRUE(eq(num(digits, base).get(), v.get())) << base << " " << t;
    }
    EXPECT_EQ(_OvLong_Format(Ov_None, 16, 0, 0), nullptr);
    EXPECT_NE(error_text(OvExc_SystemError).find("bad argument"), std::string::npos);
}

// With base 0 the prefix decides: "0777" is read as octal and gives 511, and a number without a
// prefix is decimal. Single underscores are allowed between digits and right after a prefix,
// blanks around the number and after the sign, and one trailing L of either case.
TEST_F(LongTest, ParseAccepts)
{
    struct {
        const char *text;
        int base;
        const char *value;  // decimal
    } cases[] = {
        {"1_000_000", 10, "1000000"},  {"0x_ff", 0, "255"},     {"0777", 0, "511"},     {"0", 0, "0"},
        {"0b101", 0, "5"},             {"0o17", 8, "15"},       {"0x1f", 16, "31"},     {" - 42L ", 10, "-42"},
        {"42l", 10, "42"},             {"1_2_3_4_5_6_7_8_9", 16, "4886718345"},         {"+7", 0, "7"},
        {"0X1F", 0, "31"},             {"0B11", 0, "3"},        {"0O7", 0, "7"},        {"ff", 16, "255"},
        {"z", 36, "35"},               {"-0", 10, "0"},         {"000123", 10, "123"},  {"0_7", 0, "7"},
        {"\t\n 12 \r\n", 10, "12"},    {"0b_1_0", 2, "2"},      {"12", 3, "5"},         {"0x10", 0, "16"},
        {"99999999999999999999", 0, "99999999999999999999"},
        {"-0x8000000000000000", 0, "-9223372036854775808"},
        {"1" "000000000" "000000000" "000000000", 10, "1000000000000000000000000000"},
    };
    for (auto &c : cases) {
        OvObject *v = OvLong_FromString(c.text, nullptr, c.base);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(str(v), c.value) << c.text;
        Ov_DECREF(v);
    }
    // The end pointer lands after trailing white space.
    const char *t = "  0x1fL  ";
    char *end = nullptr;
    Ref v(OvLong_FromString(t, &end, 0));
    EXPECT_EQ(end, t + strlen(t));
}

// The message names the base that was finally used, so "09" with base 0 reports base 8. It quotes
// the text as it was passed, including blanks. The cases cover doubled, leading and trailing
// underscores, a blank before the L, a prefix without digits and digits too large for the base.
TEST_F(LongTest, ParseRejects)
{
    struct {
        const char *text;
        int base;
        const char *message;
    } cases[] = {
        {"0x__ff", 0, "invalid literal for long() with base 16: '0x__ff'"},
        {"_1", 10, "invalid literal for long() with base 10: '_1'"},
        {"1__0", 10, "invalid literal for long() with base 10: '1__0'"},
        {"1_", 10, "invalid literal for long() with base 10: '1_'"},
        {"42 L", 10, "invalid literal for long() with base 10: '42 L'"},
        {"", 10, "invalid literal for long() with base 10: ''"},
        {"0x", 16, "invalid literal for long() with base 16: '0x'"},
        {"09", 0, "invalid literal for long() with base 8: '09'"},
        {"abc", 0, "invalid literal for long() with base 10: 'abc'"},
        {"0xg", 0, "invalid literal for long() with base 16: '0xg'"},
        {"12LL", 10, "invalid literal for long() with base 10: '12LL'"},
        {"1_g", 16, "invalid literal for long() with base 16: '1_g'"},
        {"0b2", 0, "invalid literal for long() with base 2: '0b2'"},
        {"- ", 10, "invalid literal for long() with base 10: '- '"},
        {"1__", 16, "invalid literal for long() with base 16: '1__'"},
        {" 5 x", 10, "invalid literal for long() with base 10: ' 5 x'"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(OvLong_FromString(c.text, nullptr, c.base), nullptr) << c.text;
        EXPECT_EQ(error_text(OvExc_ValueError), c.message);
    }
    EXPECT_EQ(OvLong_FromString("1", nullptr, 1), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "long() base must be >= 2 and <= 36, or 0");
    EXPECT_EQ(OvLong_FromString("1", nullptr, 37), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "long() base must be >= 2 and <= 36, or 0");
    // The message quotes at most 200 bytes of the text.
    std::string longtext(300, '7');
    longtext += "x";
    EXPECT_EQ(OvLong_FromString(longtext.c_str(), nullptr, 10), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "invalid literal for long() with base 10: '" + std::string(200, '7') + "'");
}

// A 50,000-digit decimal text against multiply-add by 10 written here, and texts in other
// bases that push the digit estimate.
TEST_F(LongTest, LongTextParsesToMultiplyAdd)
{
    std::string text;
    Big expected;
    for (int i = 0; i < 50000; ++i) {
        int d = (int)(rng() % 10);
        if (i == 0 && d == 0)
            d = 7;
        text += (char)('0' + d);
        // The same digit goes into the text and into the reference number, so the two stay equal
        // at every step. The first digit is never zero, which keeps the text at its full 50,000
        // significant digits.
        expected.mul_add(10, (uint32_t)d);
    }
    Ref v = num(text);
    EXPECT_TRUE(to_big(v.get()) == expected);
    Ref neg = num("-" + text);
    expected.neg = true;
    EXPECT_TRUE(to_big(neg.get()) == expected);

    for (int base : {3, 5, 7, 10, 11, 36}) {
        for (int len : {1, 2, 9, 13, 59, 200, 1000}) {
            std::string t;
            Big e;
            for (int i = 0; i < len; ++i) {
                // Each digit is one of the two largest of its base, so the values come close to
                // the maximum for their length and need the most room. Such digits are never zero,
                // so the results can't be zero either, as the size check below requires.
                int d = base - 1 - (int)(rng() % 2);  // near the top of the range
                t += "0123456789abcdefghijklmnopqrstuvwxyz"[d];
                e.mul_add((uint32_t)base, (uint32_t)d);
            }
            Ref w = num(t, base);
            EXPECT_TRUE(to_big(w.get()) == e) << base << " " << len;
            EXPECT_NE(Ov_SIZE(w.get()), 0);
            // The highest stored digit must not be zero; spare digits from a generous estimate
            // have to be cut off.
            EXPECT_NE(((OvLongObject *)w.get())->ob_digit[Ov_SIZE(w.get()) - 1], 0u);
        }
    }
    // Hex text against hex output of the reference.
    Big h = random_big(300, 1);
    Ref hv = num(hexof(h), 16);
    EXPECT_TRUE(to_big(hv.get()) == h);
    EXPECT_EQ(take(_OvLong_Format(hv.get(), 16, 0, 0)), "0x" + hexof(h));
}

// The schoolbook product counts one tick per outer step, which shows the path taken: a
// 120-digit square stays schoolbook, a 150-digit square and a 100 x 100 product split in
// three half-size products.
TEST_F(LongTest, KaratsubaCutOffs)
{
    auto ticks = [&](OvObject *a, OvObject *b) {
        // The ticker is a global that counts down. The high starting value keeps it from running
        // out and being reset during the product, so the difference is the number of outer steps.
        // The tests that change it put _Ov_CheckInterval back at the end.
        _Ov_Ticker = 1000000;
        Ref p = mul(a, b);
        EXPECT_NE(p.get(), nullptr);
        return 1000000 - _Ov_Ticker;
    };
    Ref s120 = from_big(random_big(120)), s140 = from_big(random_big(140)), s150 = from_big(random_big(150));
    Ref a100 = from_big(random_big(100)), b100 = from_big(random_big(100));
    Ref a70 = from_big(random_big(70)), b70 = from_big(random_big(70));
    EXPECT_EQ(ticks(s120.get(), s120.get()), 120);
    EXPECT_EQ(ticks(s140.get(), s140.get()), 140);
    // Three squares of 75 digits make 225 steps. The sum of the two halves can carry into one more
    // digit, which gives 226, and the bounds leave one step of slack below.
    int sq150 = ticks(s150.get(), s150.get());
    EXPECT_GE(sq150, 224);
    EXPECT_LE(sq150, 226);
    EXPECT_EQ(ticks(a70.get(), b70.get()), 70);
    // Three products of 50 digits make about 150 steps, again with a little room for carries,
    // instead of the 100 that the schoolbook method would count.
    int k100 = ticks(a100.get(), b100.get());
    EXPECT_GE(k100, 149);
    EXPECT_LE(k100, 152);
    // A copy of s120 is another object: no squaring shortcut, yet the same product.
    Ref c120(_OvLong_Copy((OvLongObject *)s120.get()));
    EXPECT_TRUE(eq(mul(s120.get(), c120.get()).get(), mul(s120.get(), s120.get()).get()));
    _Ov_Ticker = _Ov_CheckInterval;
}

// Long loops count the interpreter's ticker down.
TEST_F(LongTest, LongLoopsCountTheTicker)
{
    Ref a = from_big(random_big(60)), b = from_big(random_big(60));
    _Ov_Ticker = 1000;
    Ref p = mul(a.get(), b.get());
    EXPECT_EQ(_Ov_Ticker, 1000 - 60);
    _Ov_Ticker = 5;
    Ref q(nb()->nb_floor_divide(p.get(), b.get()));  // ticker passes zero and is reset
    EXPECT_TRUE(eq(q.get(), a.get()));
    EXPECT_GE(_Ov_Ticker, 0);
    _Ov_Ticker = _Ov_CheckInterval;
}


// ---- With ints and floats ----

// A static type whose nb_int answers what the test puts in `answer`.
OvObject *nb_int_answer = nullptr;
// The caller expects a new reference, while the global only borrows the object, so one is added
// for each call.
OvObject *answer_nb_int(OvObject *)
{
    Ov_XINCREF(nb_int_answer);
    return nb_int_answer;
}
// The one object of this type lives on a test's stack, so dropping its last reference must not
// free any memory.
void never_dealloc(OvObject *) {}
// All other slots stay null, so the integer conversion is the only way to get a number out of such
// an object.
OvNumberMethods answer_number = {.nb_int = answer_nb_int};
OvTypeObject AnswerType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "answer",
    .tp_basicsize = sizeof(OvObject),
    .tp_dealloc = never_dealloc,
    .tp_as_number = &answer_number,
};

class LongIntTest : public LongTest {
protected:
    static Ref I(Ov_long v) { return Ref(OvInt_FromLong(v)); }
    // Consumes its argument. A failed call gives NaN, which compares unequal to everything, so the
    // caller's check fails too and later code can recognise the case with isnan().
    static double dbl(OvObject *f)
    {
        EXPECT_NE(f, nullptr);
        if (f == nullptr) {
            OvErr_Clear();
            return NAN;
        }
        EXPECT_TRUE(OvFloat_CheckExact(f));
        double d = OvFloat_AS_DOUBLE(f);
        Ov_DECREF(f);
        return d;
    }
    static double tdiv(OvObject *a, OvObject *b) { return dbl(nb()->nb_true_divide(a, b)); }
};

TEST_F(LongIntTest, IntOperandsAreAccepted)
{
    Ref i5 = I(5), i2 = I(2), m7 = I(-7), p40 = pow2(40);
    // The slots of the long type take plain ints on either side and answer with a long.
    Ref s = add(i5.get(), p40.get());
    EXPECT_TRUE(OvLong_CheckExact(s.get()));
    EXPECT_TRUE(eq(s.get(), (1LL << 40) + 5));
    // 65536 * 65536 is 2**32, which a 32-bit int could not hold.
    Ref p = mul(I(65536).get(), I(65536).get());
    EXPECT_TRUE(OvLong_CheckExact(p.get()));
    EXPECT_TRUE(eq(p.get(), 1LL << 32));
    Ref q(nb()->nb_floor_divide(m7.get(), i2.get()));
    EXPECT_TRUE(eq(q.get(), -4));
    Ref r(nb()->nb_remainder(m7.get(), i2.get()));
    EXPECT_TRUE(eq(r.get(), 1));
    Ref three = I(3), m7l = L(-7);
    Ref pw(nb()->nb_power(three.get(), I(5).get(), I(-7).get()));
    EXPECT_TRUE(eq(pw.get(), -2));
    Ref big_mod(nb()->nb_power(I(2).get(), p40.get(), m7l.get()));
    EXPECT_TRUE(eq(big_mod.get(), -5));  // 2**(2**40) % 7 == 2, less 7 for the negative modulus
    Ref minint = I(INT32_MIN);
    Ref neg1 = I(-1);
    // The quotient 2**31 is one more than the largest 32-bit int; computed in that width the
    // division would overflow.
    Ref over(nb()->nb_floor_divide(minint.get(), neg1.get()));
    EXPECT_TRUE(eq(over.get(), 2147483648LL));

    OvObject *pv = p40.get(), *pw2 = i5.get();
    // On success the int behind pw2 has been replaced by a new long of the same value, and both
    // pointers carry references that have to be released here.
    ASSERT_EQ(nb()->nb_coerce(&pv, &pw2), 0);
    EXPECT_TRUE(OvLong_CheckExact(pw2));
    EXPECT_TRUE(eq(pw2, 5));
    Ov_DECREF(pv);
    Ov_DECREF(pw2);
}

TEST_F(LongIntTest, IntAndFloatConversionSlots)
{
    Ref five = L(5), p40 = pow2(40), m31 = pow2(31, true);
    // The slot gives a plain int whenever the value fits, down to -(2**31), and keeps a long for
    // larger values.
    Ref i(nb()->nb_int(five.get()));
    ASSERT_TRUE(OvInt_CheckExact(i.get()));
    EXPECT_EQ(OvInt_AS_LONG(i.get()), 5);
    Ref im(nb()->nb_int(m31.get()));
    ASSERT_TRUE(OvInt_CheckExact(im.get()));
    EXPECT_EQ(OvInt_AS_LONG(im.get()), INT32_MIN);
    Ref big(nb()->nb_int(p40.get()));
    EXPECT_EQ(big.get(), p40.get());  // too large for an int: the long itself

    EXPECT_EQ(dbl(nb()->nb_float(p40.get())), 1099511627776.0);
    Ref p1024 = pow2(1024);
    EXPECT_EQ(nb()->nb_float(p1024.get()), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long int too large to convert to float");

    // Hashes of ints and longs of the same value agree.
    for (Ov_long v : {0, 1, -1, -2, 12345, -12345, INT32_MAX, INT32_MIN, 1 << 30, -(1 << 30)}) {
        Ref iv = I(v), lv = L(v);
        EXPECT_EQ(OvLong_Type.tp_hash(lv.get()), OvInt_Type.tp_hash(iv.get())) << v;
    }
}

TEST_F(LongIntTest, CConversionsOfIntsAndOtherNumbers)
{
    int overflow = 9;
    EXPECT_EQ(OvLong_AsLongAndOverflow(I(-77).get(), &overflow), -77);
    EXPECT_EQ(overflow, 0);
    EXPECT_EQ(OvLong_AsLong(I(INT32_MIN).get()), INT32_MIN);
    EXPECT_EQ(OvLong_AsLongLong(I(-3).get()), -3);
    EXPECT_EQ(OvLong_AsUnsignedLong(I(7).get()), 7u);
    EXPECT_EQ(OvLong_AsUnsignedLong(I(-1).get()), UINT32_MAX);
    EXPECT_EQ(error_text(OvExc_OverflowError), "can't convert negative value to unsigned long");
    // The mask variant wraps -1 to all ones without complaint, where the checked conversion above
    // refuses it.
    EXPECT_EQ(OvLong_AsUnsignedLongMask(I(-1).get()), UINT32_MAX);

    // Objects with nb_int.
    OvObject obj = {1, &AnswerType};
    Ref p40 = pow2(40);
    // The global borrows this object, so the Ref must stay alive for as long as the slot may be
    // called.
    nb_int_answer = p40.get();
    overflow = 0;
    // The answer from nb_int is itself a long that is too big for a C long, so the overflow has to
    // be detected after the extra conversion.
    EXPECT_EQ(OvLong_AsLongAndOverflow(&obj, &overflow), -1);
    EXPECT_EQ(overflow, 1);
    EXPECT_EQ(OvLong_AsLongLong(&obj), 1LL << 40);
    Ref i9 = I(9);
    nb_int_answer = i9.get();
    EXPECT_EQ(OvLong_AsLong(&obj), 9);
    EXPECT_EQ(OvLong_AsLongLong(&obj), 9);
    Ref s(OvString_FromString("no"));
    nb_int_answer = s.get();
    EXPECT_EQ(OvLong_AsLong(&obj), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "nb_int should return int object");
    EXPECT_EQ(OvLong_AsLongLong(&obj), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "integer conversion failed");
    // s is about to go out of scope, so the global is cleared to avoid leaving a dangling pointer
    // behind.
    nb_int_answer = nullptr;
    // Each of the two failed conversions received a new reference from the slot. A count of 1
    // proves that both released the answer they rejected.
    EXPECT_EQ(Ov_REFCNT(s.get()), 1);

    EXPECT_EQ(OvLong_AsLong(s.get()), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "an integer is required");
    EXPECT_EQ(OvLong_AsLongLong(s.get()), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "an integer is required");
}

TEST_F(LongIntTest, Pointers)
{
    // A null pointer becomes the int 0, whereas the address 1 below comes back as a long.
    Ref null(OvLong_FromVoidPtr(nullptr));
    ASSERT_TRUE(OvInt_CheckExact(null.get()));
    EXPECT_EQ(OvInt_AS_LONG(null.get()), 0);
    Ref one(OvLong_FromVoidPtr((void *)1));
    EXPECT_TRUE(OvLong_CheckExact(one.get()));
    EXPECT_TRUE(eq(one.get(), 1));
    int local;
    Ref addr(OvLong_FromVoidPtr(&local));
    EXPECT_EQ(OvLong_AsVoidPtr(addr.get()), (void *)&local);
    void *top = (void *)UINTPTR_MAX;
    Ref high(OvLong_FromVoidPtr(top));
    EXPECT_EQ(OvLong_AsVoidPtr(high.get()), top);
    // Negative numbers are accepted and wrap modulo the pointer width: -1 is the highest address
    // and -2 the one below it.
    EXPECT_EQ(OvLong_AsVoidPtr(I(-1).get()), top);
    EXPECT_EQ(OvLong_AsVoidPtr(L(-2).get()), (void *)(UINTPTR_MAX - 1));
    Ref p64 = pow2(64);
    // On failure the result is null, which is also a valid pointer value, so the exception has to
    // be checked.
    EXPECT_EQ(OvLong_AsVoidPtr(p64.get()), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long too big to convert");
}

TEST_F(LongIntTest, TrueDivisionEdges)
{
    Ref one = L(1), three = L(3), m1 = L(-1), zero = L(0), m5 = I(-5), two = L(2);
    // 10**400 and 10**399 are both far beyond the range of a double, so their quotient can't be
    // found by converting the operands first.
    Ref t400(nb()->nb_power(L(10).get(), L(400).get(), Ov_None));
    Ref t399(nb()->nb_power(L(10).get(), L(399).get(), Ov_None));
    EXPECT_EQ(tdiv(one.get(), three.get()), 1.0 / 3.0);
    EXPECT_EQ(tdiv(t400.get(), t399.get()), 10.0);
    EXPECT_EQ(tdiv(one.get(), t400.get()), 0.0);
    double nz = tdiv(m1.get(), t400.get());
    // Negative zero compares equal to zero, so only signbit() shows that the sign survived the
    // underflow.
    EXPECT_EQ(nz, 0.0);
    EXPECT_TRUE(std::signbit(nz));
    double z = tdiv(zero.get(), m5.get());
    EXPECT_EQ(z, 0.0);
    EXPECT_TRUE(std::signbit(z));
    EXPECT_FALSE(std::signbit(tdiv(zero.get(), three.get())));
    Ref p1024 = pow2(1024), p1025 = pow2(1025), p53 = pow2(53);
    // 2**1024 is not representable as a double but half of it is, so only the final quotient may
    // be tested for overflow.
    EXPECT_EQ(tdiv(p1024.get(), two.get()), ldexp(1.0, 1023));
    Ref p53p1 = add(p53.get(), one.get());
    EXPECT_EQ(tdiv(p53p1.get(), one.get()), 9007199254740992.0);
    EXPECT_EQ(nb()->nb_true_divide(t400.get(), three.get()), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "integer division result too large for a float");
    EXPECT_EQ(nb()->nb_true_divide(p1025.get(), two.get()), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "integer division result too large for a float");
    EXPECT_EQ(nb()->nb_true_divide(three.get(), zero.get()), nullptr);
    EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "division by zero");
    // Subnormal and smallest results.
    Ref p1074 = pow2(1074), p1075 = pow2(1075), p1076 = pow2(1076);
    // 2**-1074 is the smallest positive double, so the results in this group are small multiples
    // of it or zero.
    EXPECT_EQ(tdiv(one.get(), p1074.get()), ldexp(1.0, -1074));
    EXPECT_EQ(tdiv(one.get(), p1075.get()), 0.0);                 // a tie rounds to even (zero)
    EXPECT_EQ(tdiv(three.get(), p1076.get()), ldexp(1.0, -1074));  // 0.75 of the quantum
    EXPECT_EQ(tdiv(three.get(), p1075.get()), ldexp(2.0, -1074)); // 1.5 of the quantum, to even
}

// Quotients of random operands are correctly rounded: |a/b - q| <= ulp(q)/2, ties to even.
TEST_F(LongIntTest, TrueDivisionIsCorrectlyRounded)
{
    auto check = [&](OvObject *a, OvObject *b) {
        double q = tdiv(a, b);
        // The failed call was already recorded in dbl(), and the steps below can't work with NaN.
        if (std::isnan(q))
            return;
        int e;
        frexp(q, &e);
        // E is the exponent of the last place of q, limited by the smallest subnormal. For q = 1.0
        // frexp gives e = 1, so E is -52 and M is 2**52.
        int E = std::max(e - 53, -1074);
        Ref M(OvLong_FromDouble(ldexp(q, -E)));  // q = M * 2**E exactly
        // 2 * |a * 2**-E - M * b| compared with |b| (scaled by 2**E when E > 0).
        Ref lhs, rhs;
        Ref absb(nb()->nb_absolute(b));
        // Depending on the sign of E either a or M is shifted left, never anything to the right,
        // so the comparison stays exact in integers.
        if (E <= 0) {
            Ref scaled(nb()->nb_lshift(a, L(-E).get()));
            lhs = sub(scaled.get(), mul(M.get(), b).get());
            rhs = std::move(absb);
        } else {
            lhs = sub(a, mul(Ref(nb()->nb_lshift(M.get(), L(E).get())).get(), b).get());
            rhs = Ref(nb()->nb_lshift(absb.get(), L(E).get()));
        }
        Ref twice(nb()->nb_absolute(add(lhs.get(), lhs.get()).get()));
        int c = cmp(twice.get(), rhs.get());
        EXPECT_LE(c, 0) << str(a) << " / " << str(b);
        // Equality means the true quotient lies exactly between two doubles, and then the chosen M
        // has to be even.
        if (c == 0) {
            Ref parity(nb()->nb_and(M.get(), L(1).get()));
            EXPECT_TRUE(eq(parity.get(), 0)) << "tie not to even";
        }
    };
    for (int i = 0; i < 400; ++i) {
        int na = 1 + (int)(rng() % 40);
        int nbd = std::max(1, na + (int)(rng() % 61) - 30);  // quotients within about 2**±900
        Ref a = from_big(random_big(na)), b = from_big(random_big(nbd));
        check(a.get(), b.get());
    }
    // Exact halves: (2k + 1) * 2**m / 2**(m + 54) needs the tie rule.
    for (int m : {0, 7, 30, 100}) {
        Ref odd = from_big(random_big(2, 1));
        Ref bit = L(1);
        Ref tied(nb()->nb_or(Ref(nb()->nb_lshift(odd.get(), L(m).get())).get(), bit.get()));
        check(tied.get(), pow2(m + 10).get());
    }
}

TEST_F(NumberConstructorTest, LongFromValuesAndText)
{
    check_text_and_base(&OvLong_Type, "long", "L");
}

TEST_F(NumberConstructorTest, LongSubclassInstancesCarryTheValue)
{
    OvObject *sub = subclass_of(&OvLong_Type);
    ASSERT_NE(sub, nullptr);
    // 0x7b is 7 * 16 + 11 = 123. The second value has 30 decimal digits, so the subclass instance
    // must carry over several long digits and not just a machine word.
    EXPECT_EQ(sub_value(sub, "-0x7b"), "-123");
    EXPECT_EQ(sub_value(sub, "123456789012345678901234567890"), "123456789012345678901234567890");
    Ov_DECREF(sub);
}

class LongMethodTest : public ExcClassTest {};

TEST_F(LongMethodTest, MethodsAndAttributes)
{
    OvObject *big = OvLong_FromString("18446744073709551616", nullptr, 10);  // 2**64
    OvObject *zero = OvLong_FromLong(0), *neg = OvLong_FromLong(-5);
    ASSERT_TRUE(big != nullptr && zero != nullptr && neg != nullptr);
    auto call = [&](OvObject *o, const char *method) {
        OvObject *r = OvObject_CallMethod(o, method, nullptr);
        if (r == nullptr)
            return error();
        // The type name is appended so that a result of the right value but the wrong type, int
        // instead of long, also fails.
        std::string t = text_of(r, true) + " " + Ov_TYPE(r)->tp_name;
        Ov_DECREF(r);
        return t;
    };
    EXPECT_EQ(call(big, "bit_length"), "65 int");
    EXPECT_EQ(call(zero, "bit_length"), "0 int");
    // The sign does not count: 5 is 101 in binary, which has three bits.
    EXPECT_EQ(call(neg, "bit_length"), "3 int");
    EXPECT_EQ(call(big, "conjugate"), "18446744073709551616L long");
    EXPECT_EQ(call(big, "__trunc__"), "18446744073709551616L long");
    EXPECT_EQ(call(neg, "__getnewargs__"), "(-5L,) tuple");
    // 2**64 takes three 30-bit digits.
    EXPECT_EQ(call(big, "__sizeof__"),
              std::to_string(OvLong_Type.tp_basicsize + 12) + " int");
    EXPECT_EQ(attr(neg, "real"), "-5L");
    EXPECT_EQ(attr(neg, "numerator"), "-5L");
    // The imaginary part and the denominator are constants, yet they come back as longs, as the
    // trailing L shows.
    EXPECT_EQ(attr(neg, "imag"), "0L");
    EXPECT_EQ(attr(neg, "denominator"), "1L");
    for (OvObject *o : {big, zero, neg})
        Ov_DECREF(o);
}

}  // namespace
