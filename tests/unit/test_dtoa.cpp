// The correctly rounded conversions between doubles and decimal digits: _Ov_dg_dtoa in every
// mode and _Ov_dg_strtod, checked against exact decimal arithmetic written here.
#include <gtest/gtest.h>
#include <errno.h>
#include <float.h>
#include <math.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "Orvane.h"
#include "internal/dtoa.h"

namespace {

// ---------------------------------------------------------------------------------------
// Exact decimal reference.

// 0.DIGITS * 10**pt, digits without leading or trailing zeros; no digits for zero.
struct Dec {
    // A value has one spelling here once normalize has run: 123.456 is "123456" with pt 3, and
    // 0.00123 is "123" with pt -2. cmp relies on the first digit being non-zero.
    std::string d;
    int64_t pt = 0;
};

// Natural numbers in base 10**9, least significant limb first.
using Nat = std::vector<uint64_t>;
// Each limb holds nine decimal digits, so nat_str can print a number limb by limb without any long
// division.
constexpr uint64_t kLimb = 1000000000;

void nat_mul(Nat &n, uint64_t m)  // m * 10**9 < 2**64
{
    uint64_t carry = 0;
    for (auto &x : n) {
        // The carry is at most m - 1 and x at most 10**9 - 1, so t stays below m * 10**9. The
        // bound on m is what keeps this from wrapping.
        uint64_t t = x * m + carry;
        x = t % kLimb;
        carry = t / kLimb;
    }
    // The last carry can need two limbs: exact passes multipliers up to 5**13 = 1220703125, which
    // is more than one limb holds.
    while (carry) {
        n.push_back(carry % kLimb);
        carry /= kLimb;
    }
}

std::string nat_str(const Nat &n)
{
    // n must have at least one limb. The top limb is printed without padding, as no digits stand
    // before it.
    std::string s = std::to_string(n.back());
    for (size_t i = n.size() - 1; i-- > 0;) {
        // Lower limbs need their leading zeros back: {5, 1} is 1000000005, and without padding it
        // would come out as "15".
        std::string part = std::to_string(n[i]);
        s += std::string(9 - part.size(), '0') + part;
    }
    return s;
}

Dec normalize(std::string digits, int64_t pt)
{
    size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0')
        lead++;
    digits.erase(0, lead);
    // Dropping a leading zero moves the point, dropping a trailing one does not: "00120" with pt 3
    // becomes "12" with pt 1, both being 1.2.
    pt -= (int64_t)lead;
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    // Zero gets a fixed point, so it too has a single spelling.
    if (digits.empty())
        pt = 0;
    return Dec{digits, pt};
}

// h * 2**t exactly.
Dec exact(uint64_t h, int64_t t)
{
    // Three limbs hold any 64-bit h, as 2**64 is below 2 * 10**19 and the top limb is therefore at
    // most 18.
    Nat n{h % kLimb, h / kLimb % kLimb, h / kLimb / kLimb};
    // One limb is kept even for h = 0, because nat_str reads the last one.
    while (n.size() > 1 && n.back() == 0)
        n.pop_back();
    if (t >= 0) {
        // The power of two is multiplied in by steps of at most 2**29, within the bound of
        // nat_mul. For t = 40 the factors are 2**29 and 2**11.
        for (int64_t i = t; i > 0; i -= 29)
            nat_mul(n, (uint64_t)1 << (i < 29 ? i : 29));
        std::string s = nat_str(n);
        return normalize(s, (int64_t)s.size());
    }
    // h * 2**t = h * 5**-t / 10**-t
    for (int64_t i = -t; i > 0; i -= 13) {
        // Up to thirteen factors of five are gathered per step; 5**13 * 10**9 is about 1.2 *
        // 10**18 and still fits in 64 bits.
        uint64_t p = 1;
        for (int64_t j = 0; j < (i < 13 ? i : 13); j++)
            p *= 5;
        nat_mul(n, p);
    }
    std::string s = nat_str(n);
    // Adding the negative t to the point divides by 10**-t. For 1 * 2**-3 the product is 125,
    // three digits long, so pt is 0 and the value 0.125.
    return normalize(s, (int64_t)s.size() + t);
}

// A positive finite double as m * 2**e with the exponent of the last mantissa bit.
void split(double d, uint64_t &m, int &e)
{
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    // The mask drops the sign bit. An exponent field of 0x7ff would be taken for an ordinary
    // number, hence the demand for a finite d.
    int be = (int)((u >> 52) & 0x7ff);
    m = u & ((1ull << 52) - 1);
    if (be == 0) {
        // Subnormals have no implicit leading bit and share the exponent of the smallest normal
        // numbers, for which be = 1 also gives 1 - 1075 = -1074.
        e = -1074;
    } else {
        // Normal numbers get their implicit bit back. The 1075 is the bias 1023 plus 52 fraction
        // bits: 1.0 has be = 1023 and becomes 2**52 * 2**-52.
        m |= 1ull << 52;
        e = be - 1075;
    }
}

Dec exact(double d)
{
    uint64_t m;
    int e;
    split(d, m, e);
    return exact(m, e);
}

int cmp(const Dec &a, const Dec &b)
{
    // Zero has to be settled before the points are compared: its pt of 0 would otherwise rank it
    // above 0.05, whose pt is -1.
    if (a.d.empty() || b.d.empty())
        return a.d.empty() ? (b.d.empty() ? 0 : -1) : 1;
    // With non-zero first digits, the larger point alone means the larger value.
    if (a.pt != b.pt)
        return a.pt < b.pt ? -1 : 1;
    size_t n = std::max(a.d.size(), b.d.size());
    for (size_t i = 0; i < n; i++) {
        // The shorter number is continued with zeros, so "12" against "123" is decided by '0'
        // against '3'.
        char x = i < a.d.size() ? a.d[i] : '0';
        char y = i < b.d.size() ? b.d[i] : '0';
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// A decimal text in the reader's syntax (no sign).
Dec parse(const std::string &text)
{
    std::string digits;
    int64_t pt = 0, exp = 0;
    bool seen_point = false;
    size_t i = 0;
    for (; i < text.size() && (isdigit((unsigned char)text[i]) || text[i] == '.'); i++) {
        if (text[i] == '.') {
            seen_point = true;
            continue;
        }
        // Digits on both sides of the point go into one string and pt counts those before it.
        // "12.5e-1" gives "125" with pt 2 and exp -1, so 0.125 * 10**1 = 1.25.
        digits += text[i];
        if (!seen_point)
            pt++;
    }
    // stoll throws if no number follows the e, so the text must be well formed; this is no check
    // of the syntax.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
        exp = std::stoll(text.substr(i + 1));
    return normalize(digits, pt + exp);
}

// Rounds X to keep significant digits (keep may be 0 or negative), half to even.
Dec round_to(const Dec &x, int64_t keep)
{
    if (keep >= (int64_t)x.d.size())
        return x;
    // The rounding unit is 10**(pt - keep), at least ten times 10**pt here, while x is below
    // 10**pt. That is less than half a unit, so the result is zero.
    if (keep < 0)
        return Dec{};
    // With keep = 0 this is the first digit, and the choice is between zero and 10**pt: "5" is a
    // tie and goes to zero, "51" goes up to "1" with pt one higher.
    char next = x.d[keep];
    bool rest = x.d.find_first_not_of('0', keep + 1) != std::string::npos;
    // With no digit kept, the digit before the cut counts as an even zero.
    bool odd = keep > 0 && ((x.d[keep - 1] - '0') & 1);
    bool up = next > '5' || (next == '5' && (rest || odd));
    std::string s = x.d.substr(0, keep);
    int64_t pt = x.pt;
    if (up) {
        // Nines that overflow are removed instead of set to zero, since a Dec carries no trailing
        // zeros. 9.96 kept to two digits leaves "99", which empties and becomes "1" with pt 2,
        // that is 10.
        while (!s.empty() && s.back() == '9')
            s.pop_back();
        if (s.empty()) {
            s = "1";
            pt++;
        } else {
            s.back()++;
        }
    }
    return normalize(s, pt);
}

Dec truncate_to(const Dec &x, int64_t keep)
{
    return normalize(x.d.substr(0, (size_t)std::max<int64_t>(keep, 0)), x.pt);
}

// For example "12" with keep 3 and pt 1 is 1.2, the unit is 0.01, and the result is "121" with pt
// 1. The point of t must not lie above pt.
Dec add_unit(const Dec &t, int64_t keep, int64_t pt)
{
    // t has at most keep digits at point pt; adds 10**(pt - keep).
    std::string s = t.d;
    // A zero t carries pt 0, which says nothing of its place, so it is aligned to pt instead.
    int64_t tpt = t.d.empty() ? pt : t.pt;
    // The digits are filled up so that, with the zeros put in front below, exactly keep digits
    // stand after pt and the last one is worth one unit.
    s.resize((size_t)(keep - (pt - tpt)), '0');
    std::string padded = std::string((size_t)(pt - tpt), '0') + s;  // aligned to pt
    int i = (int)padded.size() - 1;
    while (i >= 0 && padded[i] == '9')
        padded[i--] = '0';
    // Every digit was a nine: "99" turned into "00" and becomes "100" with the point one higher.
    if (i < 0) {
        padded = "1" + padded;
        return normalize(padded, pt + 1);
    }
    padded[i]++;
    return normalize(padded, pt);
}

// The midpoints of a positive finite double with its neighbours.
Dec upper_mid(double d)
{
    uint64_t m;
    int e;
    split(d, m, e);
    // Halfway between m and m + 1 in units of 2**e is 2m + 1 in units of 2**(e-1). For DBL_MAX
    // this is the midpoint with 2**1024, the bound where overflow starts.
    return exact(2 * m + 1, e - 1);
}
Dec lower_mid(double d)
{
    uint64_t m;
    int e;
    split(d, m, e);
    // Below a power of two the doubles lie twice as close, so the midpoint is only a quarter unit
    // down: for 1.0 it is 1 - 2**-54. The smallest normal number is exempt, as the subnormals
    // under it have the same spacing.
    if (m == (1ull << 52) && e > -1074)
        return exact(4 * m - 1, e - 2);
    return exact(2 * m - 1, e - 1);
}

bool even_mantissa(double d)
{
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    // The lowest stored bit is the lowest mantissa bit, for normal and subnormal numbers alike.
    return (u & 1) == 0;
}

// The decimals that read back as d under round-half-even: strictly between the midpoints
// with its neighbours, or on one of them when d's mantissa is even.
struct ReadsBack {
    Dec lo, hi;
    bool even;
    // Both midpoints are computed once here, so that shortest can test many candidates without
    // repeating the big-number work.
    explicit ReadsBack(double d) : lo(lower_mid(d)), hi(upper_mid(d)), even(even_mantissa(d)) {}
    bool operator()(const Dec &c) const
    {
        int a = cmp(c, lo), b = cmp(c, hi);
        return (a > 0 && b < 0) || ((a == 0 || b == 0) && even);
    }
};

bool reads_back(const Dec &c, double d) { return ReadsBack(d)(c); }

// The shortest digits that read back as d, the nearest to d among equally short ones.
Dec shortest(double d)
{
    Dec x = exact(d);
    ReadsBack ok(d);
    // At each length it is enough to try x cut off and x cut off plus one unit. The accepted range
    // is an interval around x, so if any decimal of this length lies in it, one of these two does.
    for (int64_t len = 1;; len++) {
        // x itself fits this length and reads back as d, which also bounds the loop.
        if ((int64_t)x.d.size() <= len)
            return x;
        Dec t = truncate_to(x, len);
        Dec u = add_unit(t, len, x.pt);
        bool rt = ok(t), ru = ok(u);
        // Both neighbours read back, so the nearer one is wanted. The smallest subnormal is about
        // 4.94e-324: both 4 and 5 are accepted at length 1, and rounding picks 5.
        if (rt && ru)
            return round_to(x, len);
        if (rt)
            return t;
        // The cut-off digits fail but the next unit up works, as for 0.3: the double lies slightly
        // below it, so one digit gives 0.2, then 0.3.
        if (ru)
            return u;
    }
}

// Checks that r is the correctly rounded value of the (unsigned) decimal text.
::testing::AssertionResult correctly_rounded(const std::string &text, double r)
{
    Dec x = parse(text);
    bool ok;
    if (x.d.empty()) {
        ok = r == 0.0;
    } else if (isinf(r)) {
        // The midpoint itself counts as overflow, since DBL_MAX has an odd mantissa and the tie
        // goes away from it.
        int c = cmp(x, upper_mid(DBL_MAX));
        ok = c >= 0;
    } else if (r == 0.0) {
        // 2**-1075 is half the smallest subnormal. A tie there goes to zero, whose mantissa is
        // even, so equality is accepted.
        int c = cmp(x, exact(1, -1075));
        ok = c <= 0;
    } else {
        // r must be positive here, because split ignores the sign and the text has none.
        int lo = cmp(x, lower_mid(r)), hi = cmp(x, upper_mid(r));
        ok = (lo > 0 && hi < 0) || ((lo == 0 || hi == 0) && even_mantissa(r));
    }
    if (ok)
        return ::testing::AssertionSuccess();
    char buf[64];
    snprintf(buf, sizeof buf, "%a", r);
    return ::testing::AssertionFailure() << "'" << text << "' read as " << buf;
}

// ---------------------------------------------------------------------------------------
// Helpers over the routines under test.

struct Digits {
    std::string digits;
    int decpt;
    int sign;
};

Digits dtoa(double d, int mode, int ndigits = 0)
{
    // The starting values match no expected result, so an output the routine left unset shows up
    // in the comparisons.
    int decpt = -12345, sign = -1;
    char *end = nullptr;
    char *s = _Ov_dg_dtoa(d, mode, ndigits, &decpt, &sign, &end);
    EXPECT_NE(s, nullptr);
    // EXPECT_NE does not stop the function, so a null result has to leave before strlen.
    if (s == nullptr)
        return Digits{"<null>", 0, 0};
    EXPECT_EQ(end, s + strlen(s));
    // The text is copied into r before the buffer is given back.
    Digits r{s, decpt, sign};
    _Ov_dg_freedtoa(s);
    return r;
}

// The reference result of a mode as digits and decimal point.
Digits as_digits(const Dec &x, int empty_decpt)
{
    // A result rounded away to nothing has no digits, and its point depends on the mode: mode 3
    // with 2 places gives -2 for 0.001. The caller passes that value in.
    if (x.d.empty())
        return Digits{"", empty_decpt, 0};
    return Digits{x.d, (int)x.pt, 0};
}

// Comparing bits tells -0.0 from 0.0, which == on doubles does not.
uint64_t bits(double d)
{
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}
double from_bits(uint64_t u)
{
    double d;
    memcpy(&d, &u, sizeof d);
    return d;
}

double strtod_all(const std::string &text, size_t *consumed = nullptr)
{
    char *end = nullptr;
    double r = _Ov_dg_strtod(text.c_str(), &end);
    // A caller that asks for the consumed length checks it itself; otherwise the whole text has to
    // be read.
    if (consumed)
        *consumed = (size_t)(end - text.c_str());
    else
        EXPECT_EQ(end, text.c_str() + text.size()) << text;
    return r;
}

// The digits stand behind the point as in Dec: "25" with decpt 1 becomes "0.25e1".
std::string text_of(const Digits &g) { return "0." + g.digits + "e" + std::to_string(g.decpt); }

// Doubles of every kind: random bit patterns, subnormals, values near powers of two and
// ten, the extremes, and short exact values that make ties.
std::vector<double> sample_doubles(size_t random_count, uint64_t seed)
{
    std::vector<double> v;
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < random_count; i++) {
        // Clearing the top bit keeps the sample positive, as the exact reference needs.
        double d = from_bits(rng() & ~(1ull << 63));
        if (isfinite(d) && d != 0.0)
            v.push_back(d);
    }
    for (size_t i = 0; i < random_count / 8; i++) {
        v.push_back(from_bits(rng() & ((1ull << 52) - 1)) + 0.0);  // subnormal (or zero)
        v.push_back(from_bits(rng() % 4096 + 1));                   // tiny subnormals
        v.push_back(ldexp((double)(rng() % 100000 + 1), -(int)(rng() % 30)));  // short exact
        // Shifting by 0 to 63 bits spreads the integers over all magnitudes. It can give zero,
        // which is removed at the end.
        v.push_back((double)(rng() >> (rng() % 64)));               // integers
    }
    // The spacing of doubles changes at a power of two, so each one is taken with its neighbours
    // on both sides.
    for (int e = -1074; e <= 1023; e++) {
        double p = ldexp(1.0, e);
        v.push_back(p);
        v.push_back(nextafter(p, 0.0));
        v.push_back(nextafter(p, HUGE_VAL));
    }
    // The powers come from the reader under test. 1e-325 reads as zero and is dropped below, but
    // its upper neighbour is the smallest subnormal and stays.
    for (int k = -325; k <= 308; k++) {
        double p = strtod_all("1e" + std::to_string(k));
        v.push_back(p);
        v.push_back(nextafter(p, 0.0));
        v.push_back(nextafter(p, HUGE_VAL));
    }
    const double fixed[] = {DBL_MAX, nextafter(DBL_MAX, 0.0), DBL_MIN, nextafter(DBL_MIN, 0.0),
                            5e-324, 1e23, 9007199254740992.0, 9007199254740993.0 + 2,
                            0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 123.456, 2.5, 0.125, 1e15, 1e16,
                            1e21, 1e22, 4.35, 0.5, 1.5, 5e-5, 1234.5};
    for (double d : fixed) {
        v.push_back(d);
    }
    // Writing the test as not greater than zero also drops a NaN.
    v.erase(std::remove_if(v.begin(), v.end(), [](double d) { return !(d > 0.0) || isinf(d); }),
            v.end());
    return v;
}

// About n values spread evenly over v.
std::vector<double> subsample(const std::vector<double> &v, size_t n)
{
    std::vector<double> r;
    // The step is rounded up, so at most n values come out: 12000 values with n = 5000 give step 3
    // and 4000 values. n must not be zero.
    size_t step = v.size() / n + 1;
    for (size_t i = 0; i < v.size(); i += step)
        r.push_back(v[i]);
    return r;
}

// ---------------------------------------------------------------------------------------
// dtoa

TEST(Dtoa, SpecialValuesZeroAndSign)
{
    struct Case {
        double d;
        const char *digits;
        int decpt;
        int sign;
    } cases[] = {
        {HUGE_VAL, "Infinity", 9999, 0},
        {-HUGE_VAL, "Infinity", 9999, 1},
        {from_bits(0x7ff8000000000000ull), "NaN", 9999, 0},
        {from_bits(0xfff8000000000000ull), "NaN", 9999, 1},
        {from_bits(0x7ff0000000000001ull), "NaN", 9999, 0},
        {0.0, "0", 1, 0},
        {-0.0, "0", 1, 1},
        {-2.5, "25", 1, 1},
    };
    for (const Case &c : cases) {
        // 10 and -1 lie outside the modes 0 to 9. Three digits or three places both suffice for
        // -2.5, so all modes agree on "25".
        for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1}) {
            Digits g = dtoa(c.d, mode, 3);
            EXPECT_EQ(g.digits, c.digits) << c.d << " mode " << mode;
            EXPECT_EQ(g.decpt, c.decpt) << c.d << " mode " << mode;
            EXPECT_EQ(g.sign, c.sign) << c.d << " mode " << mode;
        }
    }
}

struct ModeCase {
    double d;
    int mode;
    // Counts significant digits in mode 2 and places after the point in mode 3, where a negative
    // value rounds to tens, hundreds and so on.
    int ndigits;
    const char *digits;
    int decpt;
};

TEST(Dtoa, DigitsOfEachMode)
{
    // Ties go to the even digit, at any place: with -4 places 5000 lies between 0 and 10000 and
    // gives no digits, with decpt 4, while 15000 gives "2" for 20000.
    const ModeCase cases[] = {
        // shortest
        {0.1, 0, 0, "1", 0},
        {1e23, 0, 0, "1", 24},
        {123.456, 0, 0, "123456", 3},
        {5e-324, 0, 0, "5", -323},  // 3e-324 to 7e-324 read back; 5 is nearest
        {DBL_MAX, 0, 0, "17976931348623157", 309},
        {DBL_MIN, 0, 0, "22250738585072014", -307},
        {nextafter(DBL_MIN, 0.0), 0, 0, "2225073858507201", -307},
        {2.0 / 3, 0, 0, "6666666666666666", 0},
        {9007199254740992.0, 0, 0, "9007199254740992", 16},
        {1e22, 0, 0, "1", 23},
        {0.3, 0, 0, "3", 0},
        {-1.5, 0, 0, "15", 1},
        {1e23, 1, 0, "9999999999999999", 23},  // reading back without the even midpoint
        {0.1, 1, 0, "1", 0},
        {7.0, 57, 0, "7", 1},  // unknown modes act as 0
        // significant digits
        {2.5, 2, 1, "2", 1},
        {3.5, 2, 1, "4", 1},
        {1.0, 2, 5, "1", 1},
        {9.5, 2, 1, "1", 2},
        {0.125, 2, 2, "12", 0},
        {0.375, 2, 2, "38", 0},
        {1234.5, 2, 0, "1", 4},
        {1234.5, 2, -3, "1", 4},
        {1234.5, 2, 4, "1234", 4},
        {1234.5, 2, 3, "123", 4},
        {2.0 / 3, 2, 20, "66666666666666662966", 0},
        {5e-324, 2, 3, "494", -323},
        // places after the point
        {123.456, 3, 1, "1235", 3},
        {1234.5, 3, -2, "12", 4},
        {1234.5, 3, -4, "", 4},
        {1234.5, 3, -3, "1", 4},
        {5000.0, 3, -4, "", 4},
        {15000.0, 3, -4, "2", 5},
        {0.5, 3, 0, "", 0},
        {1.5, 3, 0, "2", 1},
        {2.5, 3, 0, "2", 1},
        {0.125, 3, 2, "12", 0},
        {0.001, 3, 2, "", -2},
        {0.005, 3, 2, "1", -1},  // the double is a little above 0.005
        {0.0049, 3, 2, "", -2},
        {9.96, 3, 1, "1", 2},
        {1e-300, 3, 5, "", -5},
        {123.0, 3, 0, "123", 3},
    };
    // The sign is not compared, so the row for -1.5 checks only its digits and point.
    for (const ModeCase &c : cases) {
        Digits g = dtoa(c.d, c.mode, c.ndigits);
        EXPECT_EQ(g.digits, c.digits) << c.d << " mode " << c.mode << " ndigits " << c.ndigits;
        EXPECT_EQ(g.decpt, c.decpt) << c.d << " mode " << c.mode << " ndigits " << c.ndigits;
    }
}

TEST(Dtoa, ExactDigitsOfLargeAndTinyValues)
{
    // With enough places, mode 3 gives the whole exact value.
    for (double d : {1e300, DBL_MAX, 5e-324, DBL_MIN, nextafter(DBL_MIN, 0.0), 0.1, 1e-300}) {
        Dec x = exact(d);
        // No double has more than 1074 places after the point or 309 digits before it, so neither
        // 1100 places nor 2000 digits cut anything off.
        Digits g = dtoa(d, 3, 1100);
        EXPECT_EQ(g.digits, x.d) << d;
        EXPECT_EQ(g.decpt, x.pt) << d;
        g = dtoa(d, 2, 2000);
        EXPECT_EQ(g.digits, x.d) << d;
        EXPECT_EQ(g.decpt, x.pt) << d;
    }
    // Requests far beyond any double's digits stay cheap.
    Digits g = dtoa(0.1, 3, INT_MAX);
    EXPECT_EQ(g.digits, exact(0.1).d);
    g = dtoa(0.1, 3, INT_MIN);
    // Only the digits are compared: an empty result otherwise has decpt equal to minus ndigits,
    // and minus INT_MIN does not fit in an int.
    EXPECT_EQ(g.digits, "");
    g = dtoa(3.0, 2, INT_MAX);
    EXPECT_EQ(g.digits, "3");
}

TEST(Dtoa, ShortestDigitsReadBackExactly)
{
    // Every finite double: the shortest digits read back to the same bits.
    std::vector<double> values = sample_doubles(200000, 1);
    for (double d : values) {
        Digits g = dtoa(d, 0);
        // Seventeen significant digits are enough to identify any double, so a longer result
        // cannot be the shortest.
        ASSERT_LE(g.digits.size(), 17u) << d;
        ASSERT_NE(g.digits.back(), '0');
        double back = strtod_all(text_of(g));
        ASSERT_EQ(bits(back), bits(d)) << text_of(g);
        double neg = strtod_all("-" + text_of(g));
        ASSERT_EQ(bits(neg), bits(-d));
    }
}

TEST(Dtoa, ShortestDigitsMatchExactReference)
{
    std::vector<double> values = subsample(sample_doubles(4000, 2), 5000);
    for (double d : values) {
        Digits g = dtoa(d, 0);
        Digits want = as_digits(shortest(d), 0);
        ASSERT_EQ(g.digits, want.digits) << d;
        ASSERT_EQ(g.decpt, want.decpt) << d;
    }
}

TEST(Dtoa, RoundedModesMatchExactReference)
{
    std::vector<double> values = subsample(sample_doubles(3000, 3), 6000);
    std::mt19937 rng(4);
    for (double d : values) {
        Dec x = exact(d);
        for (int rep = 0; rep < 4; rep++) {
            // The first round asks for -2 to 22 digits, the others for 1 to 25. Requests below 1
            // are expected to act as 1.
            int nd = (int)(rng() % 25) + (rep == 0 ? -2 : 1);
            Digits want = as_digits(round_to(x, nd < 1 ? 1 : nd), 0);
            for (int mode : {2, 6}) {
                Digits g = dtoa(d, mode, nd);
                ASSERT_EQ(g.digits, want.digits) << d << " mode " << mode << " nd " << nd;
                ASSERT_EQ(g.decpt, want.decpt) << d << " mode " << mode << " nd " << nd;
            }
            // In the first round the cut falls within 20 digits of the leading digit. Later rounds
            // divide the point by more, which moves the cut deep into large values and far above
            // small ones.
            int places = (int)(rng() % 40) - 20 - (int)x.pt / (rep + 1);
            // Places become significant digits by adding the point: 123.456 to one place keeps 3 +
            // 1 = 4 digits, "1235".
            Dec r = round_to(x, x.pt + places);
            want = as_digits(r, -places);
            for (int mode : {3, 7}) {
                Digits g = dtoa(d, mode, places);
                ASSERT_EQ(g.digits, want.digits) << d << " mode " << mode << " places " << places;
                ASSERT_EQ(g.decpt, want.decpt) << d << " mode " << mode << " places " << places;
            }
        }
    }
}

TEST(Dtoa, QuickAttemptAgreesWithExactMethod)
{
    // Modes 6 and 7 are modes 2 and 3 without the shortcuts in double arithmetic.
    std::vector<double> values = sample_doubles(10000, 5);
    for (double d : values) {
        // The step of 1 to 3 depends on the value, so different values try different digit counts.
        for (int nd = 1; nd <= 15; nd += 1 + (int)(bits(d) % 3)) {
            Digits a = dtoa(d, 2, nd), b = dtoa(d, 6, nd);
            ASSERT_EQ(a.digits, b.digits) << d << " " << nd;
            ASSERT_EQ(a.decpt, b.decpt) << d << " " << nd;
        }
        int k = dtoa(d, 0).decpt;
        // k + places is the number of digits kept. It runs from -1, where the value is under a
        // tenth of the unit, up to 15.
        for (int places = -k - 1; places <= 15 - k; places += 2) {
            Digits a = dtoa(d, 3, places), b = dtoa(d, 7, places);
            ASSERT_EQ(a.digits, b.digits) << d << " " << places;
            ASSERT_EQ(a.decpt, b.decpt) << d << " " << places;
        }
    }
}

TEST(Dtoa, EarlyStoppingModes)
{
    std::vector<double> values = subsample(sample_doubles(1000, 6), 1500);
    for (double d : values) {
        Digits shortest0 = dtoa(d, 0);
        // With room for more than 17 digits, mode 4 stops where mode 0 does.
        Digits g = dtoa(d, 4, 20);
        ASSERT_EQ(g.digits, shortest0.digits) << d;
        ASSERT_EQ(g.decpt, shortest0.decpt) << d;
        for (int nd : {1, 3, 8, 12, 16}) {
            for (int mode : {4, 8}) {
                Digits h = dtoa(d, mode, nd);
                Digits full = dtoa(d, 2, nd);
                bool same = h.digits == full.digits && h.decpt == full.decpt;
                // Stopping early is allowed only if the shorter digits already read back as d. For
                // 5e-324 and nd 3, mode 2 gives "494", yet a plain "5" would pass.
                bool shorter = (int)h.digits.size() < nd &&
                               reads_back(Dec{h.digits, h.decpt}, d);
                ASSERT_TRUE(same || shorter) << d << " mode " << mode << " nd " << nd;
                ASSERT_EQ(h.digits, dtoa(d, 4, nd).digits);
            }
            // This places the cut after nd significant digits: with decpt 3 and nd 8 it asks for 5
            // places.
            int places = nd - shortest0.decpt;
            Digits h = dtoa(d, 5, places);
            Digits full = dtoa(d, 3, places);
            bool same = h.digits == full.digits && h.decpt == full.decpt;
            bool shorter = h.digits.size() < full.digits.size() &&
                           reads_back(Dec{h.digits, h.decpt}, d);
            ASSERT_TRUE(same || shorter) << d << " mode 5 places " << places;
            ASSERT_EQ(h.digits, dtoa(d, 9, places).digits);
        }
    }
}

TEST(Dtoa, RunsOutOfMemoryCleanly)
{
    // Every allocation of a conversion fails in turn: the result is null (nothing leaks,
    // which the sanitizer build checks), and once enough memory is left the digits come.
    const double values[] = {1e-300, DBL_MAX, 5e-324, 2.0 / 3, 1234.5};
    const int modes[][2] = {{0, 0}, {2, 20}, {3, 400}, {4, 10}, {6, 5}};
    for (double d : values) {
        for (const auto &mode : modes) {
            // The expected digits are computed first, while allocation still works.
            Digits want = dtoa(d, mode[0], mode[1]);
            for (int n = 1;; n++) {
                _Ov_dg_FailAllocations(n);
                int decpt, sign;
                char *s = _Ov_dg_dtoa(d, mode[0], mode[1], &decpt, &sign, nullptr);
                // Failing is switched off before anything else runs, so the checks themselves can
                // allocate.
                _Ov_dg_FailAllocations(0);
                if (s != nullptr) {
                    // Success at n = 1 would mean the forced failure never reached the conversion.
                    EXPECT_GT(n, 1);
                    EXPECT_EQ(std::string(s), want.digits);
                    EXPECT_EQ(decpt, want.decpt);
                    _Ov_dg_freedtoa(s);
                    break;
                }
                // Ends the test if the conversion never succeeds, instead of looping for ever.
                ASSERT_LT(n, 10000);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// strtod

TEST(Strtod, SyntaxAndEndPointer)
{
    // An exponent without digits is left unread, so "5e+" consumes one character. A text with no
    // number consumes nothing and gives a positive zero, even after a minus sign.
    struct Case {
        const char *text;
        size_t consumed;
        double value;
    } cases[] = {
        {"", 0, 0.0},
        {"-", 0, 0.0},
        {"+", 0, 0.0},
        {".", 0, 0.0},
        {"-.", 0, 0.0},
        {"e5", 0, 0.0},
        {" 1", 0, 0.0},
        {"inf", 0, 0.0},
        {"nan", 0, 0.0},
        {"5e", 1, 5.0},
        {"5e+", 1, 5.0},
        {"5E-x", 1, 5.0},
        {"0x1p3", 1, 0.0},
        {"1,5", 1, 1.0},
        {"+.5", 3, 0.5},
        {"5.", 2, 5.0},
        {"-0", 2, -0.0},
        {"-0.000e10", 9, -0.0},
        {"00012", 5, 12.0},
        {"1.5E+3x", 6, 1500.0},
        {"1e0000000000000000000005", 24, 1e5},
        {"12.5e-1 ", 7, 1.25},
        {"0e999999999999", 14, 0.0},
        {"1e-400", 6, 0.0},
        {"-1e-400", 7, -0.0},
        {"1_0", 1, 1.0},
    };
    for (const Case &c : cases) {
        // An arbitrary marker: errno must stay untouched, even where 1e-400 underflows to zero.
        errno = 1234;
        size_t consumed;
        double r = strtod_all(c.text, &consumed);
        EXPECT_EQ(consumed, c.consumed) << c.text;
        EXPECT_EQ(bits(r), bits(c.value)) << c.text;
        EXPECT_EQ(errno, 1234) << c.text;
    }
    // A null end pointer is allowed.
    EXPECT_EQ(_Ov_dg_strtod("2.5", nullptr), 2.5);
}

TEST(Strtod, OverflowUnderflowAndBoundaries)
{
    // The flag range is set where ERANGE is expected. Overflow reports it, underflow to zero does
    // not.
    struct Case {
        const char *text;
        uint64_t bits;
        bool range;
    } cases[] = {
        {"1.7976931348623158e308", 0x7fefffffffffffffull, false},
        {"1.7976931348623157e308", 0x7fefffffffffffffull, false},
        {"1.7976931348623159e308", 0x7ff0000000000000ull, true},
        {"-1.7976931348623159e308", 0xfff0000000000000ull, true},
        {"1e309", 0x7ff0000000000000ull, true},
        {"1e1100000001", 0x7ff0000000000000ull, true},
        {"1e99999999999999999999", 0x7ff0000000000000ull, true},
        {"-1e-99999999999999999999", 0x8000000000000000ull, false},
        {"2.2250738585072011e-308", 0x000fffffffffffffull, false},
        {"2.2250738585072014e-308", 0x0010000000000000ull, false},
        {"4.9e-324", 1, false},
        {"3e-324", 1, false},
        {"2e-324", 0, false},
        {"2.4703282292062328e-324", 1, false},
        {"2.4703282292062327e-324", 0, false},
        {"1e23", 0x44b52d02c7e14af6ull, false},
        {"9007199254740993", 0x4340000000000000ull, false},  // tie to even: 2**53
        {"9007199254740995", 0x4340000000000002ull, false},
        {"0.000000000000000000000000000000000000000000000000000000000001e60", 0x3ff0000000000000ull,
         false},
    };
    for (const Case &c : cases) {
        errno = 0;
        double r = strtod_all(c.text);
        EXPECT_EQ(bits(r), c.bits) << c.text;
        EXPECT_EQ(errno, c.range ? ERANGE : 0) << c.text;
    }
    EXPECT_EQ(strtod_all("1" + std::string(60, '0') + "e-59"), 10.0);
    EXPECT_EQ(strtod_all("0." + std::string(400, '0') + "1e401"), 1.0);
    // The exact half of the smallest subnormal rounds to the even zero; anything above it up.
    std::string half = "0." + std::string(323, '0') + exact(1, -1075).d;
    ASSERT_EQ(exact(1, -1075).pt, -323);
    EXPECT_EQ(bits(strtod_all(half)), 0u);
    EXPECT_EQ(bits(strtod_all(half + "0000000001")), 1u);
}

TEST(Strtod, RandomTextIsCorrectlyRounded)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; i++) {
        int nd = (int)(rng() % 25) + 1;
        // Every tenth text may have up to 80 digits.
        if (i % 10 == 0)
            nd = (int)(rng() % 80) + 1;
        std::string text;
        for (int j = 0; j < nd; j++)
            text += (char)('0' + rng() % 10);
        // The point may land anywhere, including before the first digit and after the last.
        if (rng() % 3 == 0)
            text.insert(rng() % (text.size() + 1), ".");
        // Exponents from -350 to 349 reach past both ends of the range, so infinities and zeros
        // occur as well.
        int exp = (int)(rng() % 700) - 350;
        text += "e" + std::to_string(exp);
        double r = strtod_all(text);
        ASSERT_TRUE(correctly_rounded(text, r));
    }
}

TEST(Strtod, HalfwayCasesAndTheirNeighbours)
{
    // For doubles of every kind: the exact midpoint with the next double up rounds to the
    // even one of the two, and the slightest excess or shortfall decides.
    std::vector<double> values = subsample(sample_doubles(1500, 8), 2000);
    for (double d : values) {
        // The next value up would be infinity; this case follows after the loop.
        if (d == DBL_MAX)
            continue;
        Dec mid = upper_mid(d);
        std::string text = "0." + mid.d + "e" + std::to_string(mid.pt);
        double up = nextafter(d, HUGE_VAL);
        double r = strtod_all(text);
        ASSERT_EQ(bits(r), bits(even_mantissa(d) ? d : up)) << text;
        std::string above = "0." + mid.d + "000000000000000000000001e" + std::to_string(mid.pt);
        ASSERT_EQ(bits(strtod_all(above)), bits(up)) << above;
        // Just below: the midpoint's digits with the last one lowered and nines after it.
        std::string below = mid.d;
        // The last digit of a normalized Dec is not zero, so it can be lowered without a borrow.
        below.back()--;
        below += "99999999999999999999999";
        below = "0." + below + "e" + std::to_string(mid.pt);
        ASSERT_EQ(bits(strtod_all(below)), bits(d)) << below;
        // The midpoint cut to a few digits, and those digits plus one unit.
        for (size_t cut : {17u, 18u, 19u, 25u, 40u, 41u, 60u}) {
            if (cut >= mid.d.size())
                continue;
            std::string t = "0." + mid.d.substr(0, cut) + "e" + std::to_string(mid.pt);
            ASSERT_TRUE(correctly_rounded(t, strtod_all(t)));
            std::string t1 = "0." + mid.d.substr(0, cut) + "9e" + std::to_string(mid.pt);
            ASSERT_TRUE(correctly_rounded(t1, strtod_all(t1)));
        }
    }
    // Largest finite double: the midpoint above it overflows (its mantissa is odd).
    Dec mid = upper_mid(DBL_MAX);
    errno = 0;
    EXPECT_TRUE(isinf(strtod_all("0." + mid.d + "e" + std::to_string(mid.pt))));
    EXPECT_EQ(errno, ERANGE);
    std::string below = mid.d;
    below.back()--;
    errno = 0;
    EXPECT_EQ(strtod_all("0." + below + "9999999999e" + std::to_string(mid.pt)), DBL_MAX);
    EXPECT_EQ(errno, 0);
}

TEST(Strtod, ShortHalfwayCases)
{
    // Midpoints of at most 18 digits, and their neighbours one unit in the last place away.
    std::mt19937_64 rng(9);
    int checked = 0;
    for (int i = 0; i < 20000; i++) {
        // Midpoints at full precision are short only for the last bit near units.
        double d = ldexp((double)((rng() >> 11) | (1ull << 52)), (int)(rng() % 6) - 2);
        Dec mid = upper_mid(d);
        // Exponents 0 to 3 give midpoints of at most 17 digits: 16 digits and a final .5 at 0,
        // whole numbers above. At -1 and -2 two or three decimals make them longer.
        if (mid.d.size() > 17)
            continue;
        checked++;
        std::string text = "0." + mid.d + "e" + std::to_string(mid.pt);
        double up = nextafter(d, HUGE_VAL);
        ASSERT_EQ(bits(strtod_all(text)), bits(even_mantissa(d) ? d : up)) << text;
        // One unit in the 18th digit above and below.
        std::string above = mid.d + std::string(17 - mid.d.size(), '0') + "1";
        std::string below = mid.d;
        below.back()--;
        below += std::string(18 - below.size(), '9');
        ASSERT_EQ(bits(strtod_all("0." + above + "e" + std::to_string(mid.pt))), bits(up));
        ASSERT_EQ(bits(strtod_all("0." + below + "e" + std::to_string(mid.pt))), bits(d));
    }
    // About four in six values pass the length filter, some 13000 of 20000. The bound catches a
    // filter that leaves the loop nearly empty.
    EXPECT_GT(checked, 5000);
}

TEST(Strtod, SixtyDigitsNearAMidpoint)
{
    // 1 + 2**-53 is the midpoint between 1.0 and the next double; 60 significant digits.
    std::string mid = "1.00000000000000011102230246251565404236316680908203125";
    // The midpoint has 54 significant digits, and six zeros bring it to 60. It stays an exact tie
    // and goes to 1.0, whose mantissa is even.
    std::string padded = mid + std::string(6, '0');
    EXPECT_EQ(strtod_all(padded), 1.0);
    std::string above = mid + "000001";  // non-zero in the 60th place
    ASSERT_EQ(above.size(), 61u);
    EXPECT_EQ(strtod_all(above), nextafter(1.0, 2.0));
    std::string below = "1.00000000000000011102230246251565404236316680908203124999999";
    EXPECT_EQ(strtod_all(below), 1.0);
}

TEST(Strtod, VeryLongTexts)
{
    // A hundred thousand digits settle quickly, the decision still exact.
    std::string mid = "1.00000000000000011102230246251565404236316680908203125";
    std::string zeros(100000, '0');
    EXPECT_EQ(strtod_all(mid + zeros), 1.0);
    // One non-zero digit after a hundred thousand zeros still breaks the tie upwards, so the tail
    // may not simply be ignored.
    EXPECT_EQ(strtod_all(mid + zeros + "1"), nextafter(1.0, 2.0));
    EXPECT_EQ(strtod_all("1." + zeros + "1"), 1.0);
    // The digit is worth 10**-100001, and the exponent brings it back to 10**9. Neither part may
    // be judged out of range on its own.
    EXPECT_EQ(strtod_all("0." + zeros + "1e100010"), 1e9);
    std::string nines(5000, '9');
    EXPECT_EQ(strtod_all("0." + nines), 1.0);
    EXPECT_EQ(strtod_all(nines + "e-5000"), 1.0);
    EXPECT_EQ(strtod_all("1" + zeros), HUGE_VAL);
    EXPECT_EQ(strtod_all("0." + zeros + "1"), 0.0);
}

TEST(Strtod, RunsOutOfMemoryCleanly)
{
    // Texts that need big integers: each allocation fails in turn.
    const char *texts[] = {"1.2345678901234567890123e-300", "9007199254740993.0000000000000001",
                           "2.4703282292062328e-324", "1.7976931348623158e308",
                           "1.000000000000000111022302462515654042363166809082031250000001"};
    for (const char *text : texts) {
        double want = strtod_all(text);
        for (int n = 1;; n++) {
            _Ov_dg_FailAllocations(n);
            // errno is cleared in each round because ENOMEM is what marks a failure; -1.0 alone
            // could be an ordinary value.
            errno = 0;
            char *end;
            double r = _Ov_dg_strtod(text, &end);
            _Ov_dg_FailAllocations(0);
            // The end pointer is expected to be right even when the conversion fails for lack of
            // memory.
            EXPECT_EQ(end, text + strlen(text));
            if (errno != ENOMEM) {
                EXPECT_GT(n, 1) << text;
                EXPECT_EQ(bits(r), bits(want)) << text;
                break;
            }
            EXPECT_EQ(r, -1.0);
            ASSERT_LT(n, 1000);
        }
    }
}

}  // namespace
