// Correctly rounded conversion between doubles and decimal text.
//
// Reading: a floating-point approximation from the leading digits, then exact comparisons of
// the decimal value with the midpoints around the candidate double, moving one double at a
// time until the value lies between the candidate's two midpoints (ties to the even
// mantissa). Very long inputs are first settled on 18 digits; a midpoint that the dropped
// digits could cross is then decided digit by digit against the whole text.
//
// Writing: the value becomes an exact fraction r / S scaled into [1, 10); digits come from
// repeated quotient and remainder. The shortest form also tracks the
// distances to the midpoints with the neighbouring doubles and stops as soon as the digits
// so far (or the digits so far rounded up) read back to the same double. Small precisions
// are first tried in double arithmetic with an error bound; integers below 2**53 are
// converted directly. Exact arithmetic is done in 128 bits when everything fits (values of
// everyday size) and in big integers otherwise.
//
// Big integers live in size classes of 2**k 32-bit words; records of classes 0 to 7 are
// recycled through free lists and first carved from a small static pool. All of this state is
// process-wide and unsynchronised: callers hold the global interpreter lock.
#include <errno.h>
#include <float.h>
#include <string.h>
#include "internal/core.h"
#include "internal/dtoa.h"

OV_SOURCE_FILE("Orvane\\dtoa");

// ---------------------------------------------------------------------------------------
// Big integers: unsigned, base 2**32, least significant word first.

struct OvDtoaBigint {
    OvDtoaBigint *next;  // free list or power-of-five cache
    int k;               // size class: room for 2**k words
    int maxwds;          // 2**k
    int sign;            // 1 for a negative difference
    int wds;             // words in use
    uint32_t x[];        // the value
};
static_assert(offsetof(OvDtoaBigint, x) == 24, "record header");

namespace {

constexpr int kMaxPooledClass = 7;
constexpr size_t kPoolDoubles = 288;

OvDtoaBigint *freelist[kMaxPooledClass + 1];
double pool[kPoolDoubles];
double *pool_next = pool;
OvDtoaBigint *pow5_cache;  // 5**4, 5**8, 5**16, ... linked through next
int fail_countdown;        // test support: see _Ov_dg_FailAllocations

// Bytes of a record of class k, in whole doubles: the header, one word of slack and 2**k
// words. The slack makes a digit string of n characters fit after the leading int of a
// record of class k whenever n < 24 + 4 * 2**k.
inline size_t record_doubles(int k) { return (28 + ((size_t)4 << k) + 7) / sizeof(double); }

OvDtoaBigint *Balloc(int k)
{
    if (Ov_UNLIKELY(fail_countdown > 0) && --fail_countdown == 0) {
        fail_countdown = 1;
        return nullptr;
    }
    OvDtoaBigint *b;
    if (k <= kMaxPooledClass && (b = freelist[k]) != nullptr) {
        freelist[k] = b->next;
    } else {
        size_t len = record_doubles(k);
        if (k <= kMaxPooledClass && (size_t)(pool + kPoolDoubles - pool_next) >= len) {
            b = (OvDtoaBigint *)(void *)pool_next;
            pool_next += len;
        } else {
            b = (OvDtoaBigint *)OvMem_Malloc(len * sizeof(double));
            if (b == nullptr)
                return nullptr;
        }
        b->k = k;
        b->maxwds = 1 << k;
    }
    b->sign = b->wds = 0;
    return b;
}

void Bfree(OvDtoaBigint *b)
{
    if (b == nullptr)
        return;
    if (b->k > kMaxPooledClass) {
        OvMem_Free(b);
    } else {
        b->next = freelist[b->k];
        freelist[b->k] = b;
    }
}

// Smallest class with room for n words.
inline int class_for(int n)
{
    int k = 0;
    while ((1 << k) < n)
        k++;
    return k;
}

// An owning handle. Operations work in place and answer false when memory runs out, leaving
// the handle valid (or empty); the destructors release whatever a failed conversion held.
class Big {
public:
    Big() = default;
    Big(const Big &) = delete;
    Big &operator=(const Big &) = delete;
    ~Big() { Bfree(p_); }

    OvDtoaBigint *get() const { return p_; }
    void reset(OvDtoaBigint *p)
    {
        Bfree(p_);
        p_ = p;
    }
    OvDtoaBigint *release()
    {
        OvDtoaBigint *p = p_;
        p_ = nullptr;
        return p;
    }
    void swap(Big &o)
    {
        OvDtoaBigint *t = p_;
        p_ = o.p_;
        o.p_ = t;
    }
    int wds() const { return p_->wds; }
    uint32_t *x() const { return p_->x; }
    bool is_zero() const { return p_->wds == 0; }

private:
    OvDtoaBigint *p_ = nullptr;
};

inline void trim(OvDtoaBigint *b)
{
    while (b->wds > 0 && b->x[b->wds - 1] == 0)
        b->wds--;
}

bool set_u64(Big &b, uint64_t v)
{
    OvDtoaBigint *p = Balloc(1);
    if (p == nullptr)
        return false;
    p->x[0] = (uint32_t)v;
    p->x[1] = (uint32_t)(v >> 32);
    p->wds = 2;
    trim(p);
    b.reset(p);
    return true;
}

bool copy(Big &dst, const Big &src)
{
    OvDtoaBigint *s = src.get();
    OvDtoaBigint *p = Balloc(s->k);
    if (p == nullptr)
        return false;
    p->wds = s->wds;
    memcpy(p->x, s->x, (size_t)s->wds * sizeof(uint32_t));
    dst.reset(p);
    return true;
}

// Room for at least n words, keeping the value.
bool reserve(Big &b, int n)
{
    OvDtoaBigint *old = b.get();
    if (old->maxwds >= n)
        return true;
    OvDtoaBigint *p = Balloc(class_for(n));
    if (p == nullptr)
        return false;
    p->wds = old->wds;
    memcpy(p->x, old->x, (size_t)old->wds * sizeof(uint32_t));
    b.reset(p);
    return true;
}

// b = b * m + a.
bool muladd(Big &b, uint32_t m, uint32_t a)
{
    OvDtoaBigint *p = b.get();
    uint64_t carry = a;
    for (int i = 0; i < p->wds; i++) {
        uint64_t t = (uint64_t)p->x[i] * m + carry;
        p->x[i] = (uint32_t)t;
        carry = t >> 32;
    }
    if (carry) {
        if (!reserve(b, p->wds + 1))
            return false;
        p = b.get();
        p->x[p->wds++] = (uint32_t)carry;
    }
    return true;
}

// out = a * b (out distinct from both).
bool mul(Big &out, const OvDtoaBigint *a, const OvDtoaBigint *b)
{
    if (a->wds < b->wds) {
        const OvDtoaBigint *t = a;
        a = b;
        b = t;
    }
    int n = a->wds + b->wds;
    OvDtoaBigint *p = Balloc(class_for(n));
    if (p == nullptr)
        return false;
    memset(p->x, 0, (size_t)n * sizeof(uint32_t));
    for (int j = 0; j < b->wds; j++) {
        uint64_t m = b->x[j];
        if (m == 0)
            continue;
        uint64_t carry = 0;
        uint32_t *dst = p->x + j;
        for (int i = 0; i < a->wds; i++) {
            uint64_t t = (uint64_t)a->x[i] * m + dst[i] + carry;
            dst[i] = (uint32_t)t;
            carry = t >> 32;
        }
        dst[a->wds] = (uint32_t)carry;
    }
    p->wds = n;
    trim(p);
    out.reset(p);
    return true;
}

// b = b * 5**n: the small powers 5, 25, 125 first, then the cached 5**4, 5**8, 5**16, ...
bool mul_pow5(Big &b, int64_t n)
{
    static const uint32_t small[3] = {5, 25, 125};
    if ((n & 3) != 0 && !muladd(b, small[(n & 3) - 1], 0))
        return false;
    n >>= 2;
    if (n == 0)
        return true;
    OvDtoaBigint *p5 = pow5_cache;
    if (p5 == nullptr) {
        p5 = Balloc(1);
        if (p5 == nullptr)
            return false;
        p5->x[0] = 625;
        p5->wds = 1;
        p5->next = nullptr;
        pow5_cache = p5;
    }
    for (;;) {
        if (n & 1) {
            Big t;
            if (!mul(t, b.get(), p5))
                return false;
            b.swap(t);
        }
        n >>= 1;
        if (n == 0)
            return true;
        if (p5->next == nullptr) {
            Big sq;
            if (!mul(sq, p5, p5))
                return false;
            // Kept for the life of the process.
            OvDtoaBigint *q = sq.release();
            q->next = nullptr;
            p5->next = q;
        }
        p5 = p5->next;
    }
}

// b = b * 2**n.
bool shl(Big &b, int64_t n)
{
    if (n <= 0 || b.is_zero())
        return true;
    int words = (int)(n >> 5);
    int bits = (int)(n & 31);
    OvDtoaBigint *p = b.get();
    int old = p->wds;
    if (!reserve(b, old + words + 1))
        return false;
    p = b.get();
    uint32_t *x = p->x;
    if (bits == 0) {
        memmove(x + words, x, (size_t)old * sizeof(uint32_t));
        x[old + words] = 0;
    } else {
        x[old + words] = x[old - 1] >> (32 - bits);
        for (int i = old - 1; i > 0; i--)
            x[i + words] = (x[i] << bits) | (x[i - 1] >> (32 - bits));
        x[words] = x[0] << bits;
    }
    memset(x, 0, (size_t)words * sizeof(uint32_t));
    p->wds = old + words + 1;
    trim(p);
    return true;
}

int cmp(const OvDtoaBigint *a, const OvDtoaBigint *b)
{
    if (a->wds != b->wds)
        return a->wds < b->wds ? -1 : 1;
    for (int i = a->wds - 1; i >= 0; i--) {
        if (a->x[i] != b->x[i])
            return a->x[i] < b->x[i] ? -1 : 1;
    }
    return 0;
}
inline int cmp(const Big &a, const Big &b) { return cmp(a.get(), b.get()); }

// out = a + b; out's record is reused when it is large enough.
bool add(Big &out, const OvDtoaBigint *a, const OvDtoaBigint *b)
{
    if (a->wds < b->wds) {
        const OvDtoaBigint *t = a;
        a = b;
        b = t;
    }
    OvDtoaBigint *p = out.get();
    if (p == nullptr || p->maxwds < a->wds + 1 || p == a || p == b) {
        p = Balloc(class_for(a->wds + 1));
        if (p == nullptr)
            return false;
        out.reset(p);
    }
    uint64_t carry = 0;
    int i = 0;
    for (; i < b->wds; i++) {
        uint64_t t = (uint64_t)a->x[i] + b->x[i] + carry;
        p->x[i] = (uint32_t)t;
        carry = t >> 32;
    }
    for (; i < a->wds; i++) {
        uint64_t t = (uint64_t)a->x[i] + carry;
        p->x[i] = (uint32_t)t;
        carry = t >> 32;
    }
    p->x[i] = (uint32_t)carry;
    p->wds = a->wds + 1;
    trim(p);
    return true;
}

// a -= b, with a >= b.
void sub_in_place(OvDtoaBigint *a, const OvDtoaBigint *b)
{
    uint64_t borrow = 0;
    int i = 0;
    for (; i < b->wds; i++) {
        uint64_t t = (uint64_t)a->x[i] - b->x[i] - borrow;
        a->x[i] = (uint32_t)t;
        borrow = (t >> 32) & 1;
    }
    for (; borrow && i < a->wds; i++) {
        uint64_t t = (uint64_t)a->x[i] - borrow;
        a->x[i] = (uint32_t)t;
        borrow = (t >> 32) & 1;
    }
    trim(a);
}

// With b < 2**32 * S: b becomes b mod S and the quotient is returned.
uint32_t quorem(Big &bb, const Big &SS)
{
    OvDtoaBigint *b = bb.get();
    const OvDtoaBigint *S = SS.get();
    int n = S->wds;
    if (b->wds < n)
        return 0;
    if (n == 1) {
        uint64_t v = b->x[0];
        if (b->wds > 1)
            v |= (uint64_t)b->x[1] << 32;
        uint64_t q = v / S->x[0];
        uint64_t r = v - q * S->x[0];
        b->x[0] = (uint32_t)r;
        b->wds = 1;
        trim(b);
        return (uint32_t)q;
    }
    // An estimate from the top words that never exceeds the quotient and falls short of it
    // by at most a few units; the corrections below finish the job. A divisor whose top
    // word is large (see divisor_shift) needs only a 64-bit division.
    uint64_t q;
    uint64_t btop = ((uint64_t)(b->wds > n ? b->x[n] : 0) << 32) | b->x[n - 1];
    if (S->x[n - 1] >= (1u << 28)) {
        q = btop / ((uint64_t)S->x[n - 1] + 1);
    } else {
        unsigned __int128 top = ((unsigned __int128)btop << 32) | b->x[n - 2];
        uint64_t sv = ((uint64_t)S->x[n - 1] << 32) | S->x[n - 2];
        q = (uint64_t)(top / ((unsigned __int128)sv + 1));
    }
    if (q != 0) {
        uint64_t carry = 0, borrow = 0;
        for (int i = 0; i < n; i++) {
            uint64_t prod = (uint64_t)S->x[i] * q + carry;
            carry = prod >> 32;
            uint64_t t = (uint64_t)b->x[i] - (uint32_t)prod - borrow;
            b->x[i] = (uint32_t)t;
            borrow = (t >> 32) & 1;
        }
        if (b->wds > n) {
            uint64_t t = (uint64_t)b->x[n] - carry - borrow;
            b->x[n] = (uint32_t)t;
        }
        trim(b);
    }
    while (cmp(b, S) >= 0) {
        sub_in_place(b, S);
        q++;
    }
    return (uint32_t)q;
}

// The shift that puts the top bit of S's top word at bit 31; shifting a fraction's
// numerator and denominator alike leaves its value and makes quorem's estimates cheap.
inline int divisor_shift(const Big &S) { return __builtin_clz(S.x()[S.wds() - 1]); }

// ---------------------------------------------------------------------------------------
// Doubles.

constexpr double tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr double bigtens[] = {1e16, 1e32, 1e64, 1e128, 1e256};
// The last small power is scaled by 2**106 so that products with it stay normal.
constexpr double tinytens[] = {1e-16, 1e-32, 1e-64, 1e-128, 0x1p106 * 1e-256};
constexpr int kTinyScale = 106;

constexpr uint64_t kHidden = (uint64_t)1 << 52;
constexpr uint64_t kMantMask = kHidden - 1;
constexpr int kMinExp = -1074;  // exponent of the least significant mantissa bit, subnormals
constexpr int kMaxExp = 971;    // the same for the largest finite doubles

inline uint64_t bits_of(double d)
{
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}
inline double from_bits(uint64_t u)
{
    double d;
    memcpy(&d, &u, sizeof d);
    return d;
}

// a in [1, 2), the binary exponent moved to *scale.
inline void normalize(double &a, int &scale)
{
    uint64_t u = bits_of(a);
    scale += (int)((u >> 52) & 0x7ff) - 1023;
    a = from_bits((u & kMantMask) | ((uint64_t)1023 << 52));
}

inline int bit_length(uint64_t v) { return 64 - __builtin_clzll(v); }

// floor(log10(2**e2)) for |e2| < 2000, never too large and at most one too small against
// the decimal exponent of a value in [2**e2, 2**(e2+1)).
inline int decimal_exponent_estimate(int e2)
{
    double t = e2 * 0.30102999566398119521;
    int k = (int)t;
    if (t < 0 && (double)k != t)
        k--;
    return k;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------------------
// Reading decimal text.

// The digits of a number: the integer part and the fraction part, without the point.
struct Digits {
    const char *ip;
    uint64_t nint;
    const char *fp;
    uint64_t nfrac;
    int operator[](uint64_t i) const { return (i < nint ? ip[i] : fp[i - nint]) - '0'; }
};

// The big integer of digits [from, from + n).
bool digits_to_big(Big &b, const Digits &ds, uint64_t from, uint64_t n)
{
    if (!set_u64(b, 0))
        return false;
    static const uint32_t pow10[] = {1,      10,      100,      1000,     10000,
                                     100000, 1000000, 10000000, 100000000, 1000000000};
    uint64_t i = 0;
    while (i < n) {
        int chunk = n - i >= 9 ? 9 : (int)(n - i);
        uint32_t v = 0;
        for (int j = 0; j < chunk; j++)
            v = v * 10 + (uint32_t)ds[from + i + j];
        if (!muladd(b, pow10[chunk], v))
            return false;
        i += (uint64_t)chunk;
    }
    return true;
}

// The decimal side of a comparison, dig * 10**e10, prepared once for comparisons with
// several binary values h * 2**t.
struct DecimalSide {
    Big a;             // dig * 5**max(e10, 0)
    Big b5;            // 5**max(-e10, 0)
    int64_t a2 = 0;    // power of two with a
    int64_t bext = 0;  // power of two that joins the binary side

    bool init(Big &dig, int64_t e10)
    {
        a.swap(dig);
        if (!set_u64(b5, 1))
            return false;
        if (e10 >= 0) {
            a2 = e10;
            return mul_pow5(a, e10);
        }
        bext = -e10;
        return mul_pow5(b5, -e10);
    }

    // Sign of dig * 10**e10 - h * 2**t; false when memory runs out.
    bool compare(uint64_t h, int64_t t, int &result)
    {
        Big hb, bside, aside;
        if (!set_u64(hb, h) || !mul(bside, b5.get(), hb.get()))
            return false;
        int64_t b2 = t + bext;
        if (a2 >= b2) {
            if (!copy(aside, a) || !shl(aside, a2 - b2))
                return false;
            result = cmp(aside, bside);
        } else {
            if (!shl(bside, b2 - a2))
                return false;
            result = cmp(a, bside);
        }
        return true;
    }
};

// Sign of D - h * 2**t, D being the nd significant digits of ds from i0 with the decimal
// point K places after the first of them. The midpoint's decimal digits are generated one
// at a time and compared with the text, so the work is bounded by the length of the
// midpoint's expansion, not by that of the text.
bool compare_text(const Digits &ds, uint64_t i0, uint64_t nd, int64_t K, uint64_t h, int64_t t,
                  int &result)
{
    // h * 2**t / 10**K = num / den.
    Big num, den;
    if (!set_u64(num, h) || !set_u64(den, 1))
        return false;
    int64_t p2 = t - K;
    if (K < 0) {
        if (!mul_pow5(num, -K))
            return false;
    } else if (!mul_pow5(den, K)) {
        return false;
    }
    if (!(p2 >= 0 ? shl(num, p2) : shl(den, -p2)))
        return false;
    int z = divisor_shift(den);
    if (!shl(num, z) || !shl(den, z))
        return false;
    if (cmp(num, den) >= 0) {  // the midpoint is at least 10**K, above D
        result = -1;
        return true;
    }
    for (uint64_t i = 0;; i++) {
        if (num.is_zero()) {  // the midpoint ends here; D has a non-zero digit still to come
            result = i < nd ? 1 : 0;
            return true;
        }
        if (i == nd) {
            result = -1;
            return true;
        }
        if (!muladd(num, 10, 0))
            return false;
        int hd = (int)quorem(num, den);
        int dd = ds[i0 + i];
        if (dd != hd) {
            result = dd > hd ? 1 : -1;
            return true;
        }
    }
}

// A candidate double m * 2**be: m < 2**53; m >= 2**52 unless be is the minimum.
struct Candidate {
    uint64_t m;
    int be;

    void up()
    {
        if (++m == 2 * kHidden) {
            m = kHidden;
            be++;
        }
    }
    void down()
    {
        if (m == kHidden && be > kMinExp) {
            m = 2 * kHidden - 1;
            be--;
        } else {
            m--;
        }
    }
    bool overflowed() const { return be > kMaxExp; }
    // The midpoint with the next double up: (2m + 1) * 2**(be - 1).
    void upper(uint64_t &h, int64_t &t) const
    {
        h = 2 * m + 1;
        t = be - 1;
    }
    // The midpoint with the next double down; the gap below a power of two is half as wide.
    void lower(uint64_t &h, int64_t &t) const
    {
        if (m == kHidden && be > kMinExp) {
            h = 4 * m - 1;
            t = be - 2;
        } else {
            h = 2 * m - 1;
            t = be - 1;
        }
    }
    double value() const
    {
        if (m < kHidden)
            return from_bits(m);
        return from_bits(((uint64_t)(be + 1075) << 52) | (m & kMantMask));
    }
};

// The same comparisons in 128-bit arithmetic, for digits that fit in 64 bits and exponents
// small enough (the usual case).
struct NarrowSide {
    unsigned __int128 a;   // dig * 5**max(e10, 0)
    unsigned __int128 b5;  // 5**max(-e10, 0)
    int64_t a2 = 0, bext = 0;
    int abits = 0, b5bits = 0;
    bool out_of_range = false;

    // Whether the comparisons with midpoints h * 2**t, h < 2**55 and t in [tmin, tmax],
    // stay within 128 bits.
    bool init(uint64_t dig, int64_t e10, int64_t tmin, int64_t tmax)
    {
        int64_t p5 = e10 >= 0 ? e10 : -e10;
        if (p5 > 54)
            return false;
        unsigned __int128 p = 1;
        for (int64_t i = 0; i < p5; i++)
            p *= 5;
        int pbits = p5 == 0 ? 0 : 128 - count_leading_zeros(p);
        if (e10 >= 0) {
            a = (unsigned __int128)dig * p;
            b5 = 1;
            a2 = e10;
            abits = bit_length(dig) + pbits;
            b5bits = 1;
        } else {
            a = dig;
            b5 = p;
            bext = -e10;
            abits = bit_length(dig);
            b5bits = pbits;
        }
        return fits(tmin) && fits(tmax);
    }
    bool fits(int64_t t) const
    {
        if (abits > 125 || b5bits + 55 > 125)
            return false;
        int64_t shift = a2 - (t + bext);
        return shift >= 0 ? abits + shift <= 125 : b5bits + 55 - shift <= 125;
    }
    static int count_leading_zeros(unsigned __int128 v)
    {
        uint64_t hi = (uint64_t)(v >> 64);
        return hi ? __builtin_clzll(hi) : 64 + __builtin_clzll((uint64_t)v);
    }
    // False (with out_of_range set) when the comparison would not fit.
    bool compare(uint64_t h, int64_t t, int &result)
    {
        if (!fits(t)) {
            out_of_range = true;
            return false;
        }
        unsigned __int128 bside = b5 * h, aside = a;
        int64_t shift = a2 - (t + bext);
        if (shift >= 0)
            aside <<= shift;
        else
            bside <<= -shift;
        result = aside < bside ? -1 : aside > bside ? 1 : 0;
        return true;
    }
};

// Moves c to the double nearest to the decimal side; false when memory runs out. An overflow
// leaves c.overflowed() true.
template <class Side>
bool correct(Side &dec, Candidate &c)
{
    int dir = 0;
    for (;;) {
        uint64_t h;
        int64_t t;
        int r;
        if (dir >= 0) {
            c.upper(h, t);
            if (!dec.compare(h, t, r))
                return false;
            if (r > 0) {
                c.up();
                if (c.overflowed())
                    return true;
                dir = 1;
                continue;
            }
            if (r == 0) {
                if (c.m & 1)
                    c.up();
                return true;
            }
        }
        if (dir <= 0 && c.m != 0) {
            c.lower(h, t);
            if (!dec.compare(h, t, r))
                return false;
            if (r < 0) {
                c.down();
                dir = -1;
                continue;
            }
            if (r == 0 && (c.m & 1))
                c.down();
        }
        return true;
    }
}

constexpr uint64_t kMaxDigits = 1000000000;
constexpr int64_t kMaxExponent = 1100000000;
constexpr uint64_t kExactDigits = 40;  // beyond this, settle on kCutDigits first
constexpr uint64_t kCutDigits = 18;

// The general path: nd significant digits from i0, the last of them at 10**e.
double strtod_general(const Digits &ds, uint64_t i0, uint64_t nd, int64_t e, bool neg)
{
    const double inf = __builtin_inf();
    int64_t K = (int64_t)nd + e;  // the value lies in [10**(K-1), 10**K)
    if (K > 309) {
        errno = ERANGE;
        return neg ? -inf : inf;
    }
    if (K < -323)  // below 10**-324, less than half the smallest subnormal
        return neg ? -0.0 : 0.0;

    // The digits used for the correction: all of them, or a prefix for very long texts.
    uint64_t nc = nd;
    int64_t ec = e;
    bool cut = nd > kExactDigits;
    if (cut) {
        nc = kCutDigits;
        ec = e + (int64_t)(nd - kCutDigits);
        while (ds[i0 + nc - 1] == 0) {
            nc--;
            ec++;
        }
    }

    // Approximation from at most 18 digits, scaled so that nothing overflows or underflows.
    uint64_t na = nc < 18 ? nc : 18;
    uint64_t y = 0;
    for (uint64_t i = 0; i < na; i++)
        y = y * 10 + (uint64_t)ds[i0 + i];
    int64_t ea = ec + (int64_t)(nc - na);
    double a = (double)y;
    int scale = 0;
    normalize(a, scale);
    if (ea > 0) {
        if (ea & 15) {
            a *= tens[ea & 15];
            normalize(a, scale);
        }
        for (int i = 0, n = (int)(ea >> 4); n; i++, n >>= 1) {
            if (n & 1) {
                a *= bigtens[i];
                normalize(a, scale);
            }
        }
    } else if (ea < 0) {
        int n = (int)-ea;
        if (n & 15) {
            a /= tens[n & 15];
            normalize(a, scale);
        }
        for (int i = 0, m = n >> 4; m; i++, m >>= 1) {
            if (m & 1) {
                a *= tinytens[i];
                if (i == 4)
                    scale -= kTinyScale;
                normalize(a, scale);
            }
        }
    }
    Candidate c;
    c.m = (bits_of(a) & kMantMask) | kHidden;
    int be = scale - 52;
    if (be < kMinExp) {
        int sh = kMinExp - be;
        c.m = sh > 53 ? 0 : (c.m + ((uint64_t)1 << (sh - 1))) >> sh;
        be = kMinExp;
    } else if (be > kMaxExp) {
        c.m = 2 * kHidden - 1;
        be = kMaxExp;
    }
    c.be = be;

    bool ok = false;
    NarrowSide narrow;
    if (nc <= 18 && narrow.init(y, ec, (int64_t)c.be - 3, (int64_t)c.be + 2)) {
        // y holds all nc digits. The candidate moves by a few doubles at most; should it
        // leave the range that fits, the big integers take over from where it stands.
        ok = correct(narrow, c);
    }
    if (!ok) {
        Big dig;
        DecimalSide dec;
        ok = digits_to_big(dig, ds, i0, nc) && dec.init(dig, ec) && correct(dec, c);
    }
    if (ok && cut && !c.overflowed()) {
        // The text lies in [P, P + 10**ec), P being the prefix. Only when the upper midpoint
        // of the prefix's double falls inside that range can the rest of the text matter.
        uint64_t h;
        int64_t t;
        c.upper(h, t);
        Big dig;
        DecimalSide dec;
        int r;
        ok = digits_to_big(dig, ds, i0, nc) && muladd(dig, 1, 1) && dec.init(dig, ec) &&
             dec.compare(h, t, r);
        if (ok && r > 0) {
            ok = compare_text(ds, i0, nd, K, h, t, r);
            if (ok && (r > 0 || (r == 0 && (c.m & 1))))
                c.up();
        }
    }
    if (!ok) {
        errno = ENOMEM;
        return -1.0;
    }
    if (c.overflowed()) {
        errno = ERANGE;
        return neg ? -inf : inf;
    }
    double v = c.value();
    return neg ? -v : v;
}

// ---------------------------------------------------------------------------------------
// Writing decimal digits.

constexpr int kMaxOutDigits = 800;  // no double has more significant decimal digits

// A digit string of room for n characters: the class is stored in the record's first int and
// the text follows it.
char *rv_alloc(size_t n)
{
    int k = 0;
    while (24 + ((size_t)4 << k) <= n)
        k++;
    OvDtoaBigint *r = Balloc(k);
    if (r == nullptr)
        return nullptr;
    *(int *)(void *)r = k;
    return (char *)r + sizeof(int);
}

char *rv_strdup(const char *s, size_t len, size_t request, char **rve)
{
    char *rv = rv_alloc(request > len ? request : len);
    if (rv == nullptr)
        return nullptr;
    memcpy(rv, s, len);
    rv[len] = '\0';
    if (rve)
        *rve = rv + len;
    return rv;
}

// Digits in progress, with the decimal exponent of the first one.
struct Out {
    char buf[kMaxOutDigits + 8];
    int len = 0;
    int k = 0;

    void push(int d) { buf[len++] = (char)('0' + d); }
    // Adds one unit in the last place.
    void round_up()
    {
        while (len > 0 && buf[len - 1] == '9')
            len--;
        if (len == 0) {
            buf[len++] = '1';
            k++;
        } else {
            buf[len - 1]++;
        }
    }
    void strip()
    {
        while (len > 0 && buf[len - 1] == '0')
            len--;
    }
};

// Rounds exact decimal digits (all the digits of the value) to keep places, half to even.
void round_exact(Out &o, int64_t keep)
{
    if (keep >= o.len)
        return;
    if (keep < 0) {
        o.len = 0;
        return;
    }
    int c = o.buf[keep] - '0';
    bool rest = false;
    for (int i = (int)keep + 1; i < o.len; i++)
        rest |= o.buf[i] != '0';
    bool odd = keep > 0 && ((o.buf[keep - 1] - '0') & 1);
    bool up = c > 5 || (c == 5 && (rest || odd));
    o.len = (int)keep;
    if (up)
        o.round_up();
}

// The number of digits a limited mode produces, from the decimal exponent k.
inline int64_t digit_limit(int mode, int ndigits, int k)
{
    if (mode == 2 || mode == 4)
        return ndigits < 1 ? 1 : ndigits;
    return (int64_t)k + 1 + ndigits;
}

// Integers below 2**53: their exact digits, rounded when the mode limits them.
void dtoa_integer(uint64_t n, int mode, int ndigits, Out &o)
{
    char tmp[24];
    int len = 0;
    for (; n; n /= 10)
        tmp[len++] = (char)('0' + n % 10);
    for (int i = 0; i < len; i++)
        o.buf[i] = tmp[len - 1 - i];
    o.len = len;
    o.k = len - 1;
    if (mode >= 2) {
        int64_t ilim = digit_limit(mode, ndigits, o.k);
        round_exact(o, ilim);
    }
}

// Modes 2 and 3 in double arithmetic for at most 14 digits. False when the error bound does
// not settle the result.
bool dtoa_quick(double d, int e2, int mode, int ndigits, Out &o)
{
    int k = decimal_exponent_estimate(e2);
    double v = d;
    int nerr = 0;  // roundings and inexact table entries, each within 2**-53 relative
    if (k > 0) {
        int n = k;
        if (n & 15) {
            v /= tens[n & 15];
            nerr++;
        }
        for (int i = 0, m = n >> 4; m; i++, m >>= 1) {
            if (m & 1) {
                v /= bigtens[i];
                nerr += i == 0 ? 1 : 2;
            }
        }
    } else if (k < 0) {
        // Largest factors first, so that a subnormal d becomes normal at once.
        int n = -k;
        for (int i = 4; i >= 0; i--) {
            if ((n >> 4) & (1 << i)) {
                v *= bigtens[i];
                nerr += i == 0 ? 1 : 2;
            }
        }
        if (n & 15) {
            v *= tens[n & 15];
            nerr++;
        }
    }
    if (v >= 10.0) {
        v /= 10.0;
        k++;
        nerr++;
    }
    if (v < 1.0 + 1e-12 || v > 10.0 - 1e-11)
        return false;
    int64_t ilim = digit_limit(mode, ndigits, k);
    if (ilim < 1 || ilim > 14)
        return false;

    // v in fixed point with 60 fraction bits: exact, and every step below is exact too.
    const uint64_t one = (uint64_t)1 << 60;
    uint64_t x = (uint64_t)(v * 0x1p60);
    uint64_t err = nerr ? (uint64_t)(v * nerr * 129.5) + 2 : 0;
    o.len = 0;
    o.k = k;
    for (int64_t i = 1;; i++) {
        o.push((int)(x >> 60));
        x &= one - 1;
        if (i == ilim)
            break;
        x *= 10;
        err *= 10;
        if (err >= one / 4)
            return false;
    }
    const uint64_t half = one / 2;
    if (x + err < half) {
        // down
    } else if (x > half + err) {
        o.round_up();
    } else {
        return false;
    }
    return true;
}

// The arithmetic of the exact method, for big integers and for fractions that fit in 128
// bits (most values of everyday size), so that one digit loop serves both.
using u128 = unsigned __int128;

inline bool times(Big &x, uint32_t m) { return muladd(x, m, 0); }
inline bool times(u128 &x, uint32_t m)
{
    x *= m;
    return true;
}
inline bool scaled(Big &out, const Big &x, uint32_t m) { return copy(out, x) && muladd(out, m, 0); }
inline bool scaled(u128 &out, u128 x, uint32_t m)
{
    out = x * m;
    return true;
}
inline int compare(const Big &a, const Big &b) { return cmp(a, b); }
inline int compare(u128 a, u128 b) { return a < b ? -1 : a > b ? 1 : 0; }
inline bool sum(Big &out, const Big &a, const Big &b) { return add(out, a.get(), b.get()); }
inline bool sum(u128 &out, u128 a, u128 b)
{
    out = a + b;
    return true;
}
inline uint32_t divide(Big &r, const Big &S) { return quorem(r, S); }
inline uint32_t divide(u128 &r, u128 S)  // the quotient is below 10
{
    uint32_t q = 0;
    while (r >= S) {
        r -= S;
        q++;
    }
    return q;
}
inline bool is_zero(const Big &x) { return x.is_zero(); }
inline bool is_zero(u128 x) { return x == 0; }
inline void exchange(Big &a, Big &b) { a.swap(b); }
inline void exchange(u128 &a, u128 &b)
{
    u128 t = a;
    a = b;
    b = t;
}

// Digits of r / S, which lies in [1, 10) or next to it (k is fixed here), the margins mlo
// and mhi in the units of S when the mode tracks them.
template <class N>
bool generate(N &r, N &S, N &mlo, N &mhi_own, bool boundary, int k, int mode, int ndigits,
              bool inclusive, Out &o)
{
    bool margins = mode == 0 || mode == 1 || mode == 4 || mode == 5;
    // Both margins are the same away from powers of two.
    N &mhi = boundary ? mhi_own : mlo;
    {
        N s10;
        if (!scaled(s10, S, 10))
            return false;
        if (compare(r, s10) >= 0) {
            exchange(S, s10);
            k++;
        } else if (compare(r, S) < 0) {
            if (!times(r, 10) || (margins && !times(mlo, 10)) ||
                (margins && boundary && !times(mhi, 10)))
                return false;
            k--;
        }
    }
    o.len = 0;
    o.k = k;

    int64_t ilim = mode >= 2 ? digit_limit(mode, ndigits, k) : -1;
    if (mode >= 2 && ilim <= 0) {
        // Nothing through the requested place, unless the value rounds up to one unit there:
        // more than half of 10**(k+1) when ilim is 0.
        if (ilim == 0) {
            N s5;
            if (!scaled(s5, S, 5))
                return false;
            if (compare(r, s5) > 0) {
                o.push(1);
                o.k = k + 1;
            }
        }
        return true;
    }
    if (ilim > kMaxOutDigits)
        ilim = kMaxOutDigits;

    if (margins) {
        N t;
        for (int64_t i = 1;; i++) {
            int dig = (int)divide(r, S);
            if (ilim < 0 || i < ilim) {
                // The digits so far read back when d is within mlo of them; the digits
                // rounded up read back when d is within mhi of those.
                int c = compare(r, mlo);
                bool low = inclusive ? c <= 0 : c < 0;
                if (!sum(t, r, mhi))
                    return false;
                c = compare(t, S);
                bool high = inclusive ? c >= 0 : c > 0;
                if (low || high) {
                    bool up;
                    if (low && high) {  // both: the nearer
                        if (!sum(t, r, r))
                            return false;
                        c = compare(t, S);
                        up = c > 0 || (c == 0 && (dig & 1));
                    } else {
                        up = high;
                    }
                    o.push(dig);
                    if (up)
                        o.round_up();
                    return true;
                }
            }
            o.push(dig);
            if (i == ilim)
                break;
            if (!times(r, 10) || !times(mlo, 10) || (boundary && !times(mhi, 10)))
                return false;
        }
    } else {
        for (int64_t i = 1;; i++) {
            o.push((int)divide(r, S));
            if (is_zero(r))
                return true;
            if (i == ilim)
                break;
            if (!times(r, 10))
                return false;
        }
    }
    // The last digit, rounded half to even by the remainder.
    N t;
    if (!sum(t, r, r))
        return false;
    int c = compare(t, S);
    if (c > 0 || (c == 0 && ((o.buf[o.len - 1] - '0') & 1)))
        o.round_up();
    return true;
}

// The exact method: d = f * 2**e as the fraction r / S = d / 10**k.
bool dtoa_exact(uint64_t f, int e, int mode, int ndigits, Out &o)
{
    bool margins = mode == 0 || mode == 1 || mode == 4 || mode == 5;
    bool boundary = f == kHidden && e > kMinExp;
    // Reading back rounds half to even: an even mantissa owns its midpoints.
    bool inclusive = mode != 1 && (f & 1) == 0;
    int k = decimal_exponent_estimate(e + bit_length(f) - 1);

    // r = f * 5**r5 * 2**r2, S = 5**s5 * 2**s2, mlo = 5**r5 * 2**m2 and mhi = mlo or 2 * mlo
    // (half the gaps to the neighbouring doubles, the lower one half as wide above a power
    // of two), with the common power of two taken out.
    int sh = margins ? (boundary ? 2 : 1) : 0;
    int r5 = k < 0 ? -k : 0, s5 = k > 0 ? k : 0;
    int r2 = (e > 0 ? e : 0) + sh + r5;
    int s2 = (e < 0 ? -e : 0) + sh + s5;
    int m2 = r2 - sh;
    int z = s2 < m2 ? s2 : m2;
    r2 -= z;
    s2 -= z;
    m2 -= z;

    // Bits of r and S before the loop, with room for the products it forms.
    const double log2_5 = 2.321928094887362;
    int rbits = 53 + r2 + (int)(r5 * log2_5) + 1;
    int sbits = 1 + s2 + (int)(s5 * log2_5) + 1;
    if ((rbits > sbits ? rbits : sbits) + 10 <= 128) {
        u128 p5 = 1;
        for (int i = r5 > s5 ? r5 : s5; i > 0; i--)
            p5 *= 5;
        u128 r = ((u128)f << r2) * (r5 ? p5 : 1);
        u128 S = ((u128)1 << s2) * (s5 ? p5 : 1);
        u128 mlo = ((u128)1 << m2) * (r5 ? p5 : 1);
        u128 mhi = mlo << 1;
        return generate(r, S, mlo, mhi, boundary, k, mode, ndigits, inclusive, o);
    }

    Big r, S, mlo, mhi;
    if (!set_u64(r, f) || !mul_pow5(r, r5) || !shl(r, r2))
        return false;
    if (!set_u64(S, 1) || !mul_pow5(S, s5) || !shl(S, s2))
        return false;
    if (margins) {
        if (!set_u64(mlo, 1) || !mul_pow5(mlo, r5) || !shl(mlo, m2))
            return false;
        if (boundary && (!copy(mhi, mlo) || !shl(mhi, 1)))
            return false;
    }
    return generate(r, S, mlo, mhi, boundary, k, mode, ndigits, inclusive, o);
}

}  // namespace

// ---------------------------------------------------------------------------------------

void _Ov_dg_FailAllocations(int n) { fail_countdown = n > 0 ? n : 0; }

extern "C" {

double _Ov_dg_strtod(const char *s00, char **se)
{
    const char *s = s00;
    bool neg = false;
    if (*s == '-') {
        neg = true;
        s++;
    } else if (*s == '+') {
        s++;
    }
    Digits ds;
    ds.ip = s;
    while (is_digit(*s))
        s++;
    ds.nint = (uint64_t)(s - ds.ip);
    ds.fp = s;
    ds.nfrac = 0;
    if (*s == '.') {
        ds.fp = ++s;
        while (is_digit(*s))
            s++;
        ds.nfrac = (uint64_t)(s - ds.fp);
    }
    if (ds.nint + ds.nfrac == 0 || ds.nint > kMaxDigits || ds.nfrac > kMaxDigits) {
        if (se)
            *se = (char *)s00;
        return 0.0;
    }
    int64_t exp = 0;
    if (*s == 'e' || *s == 'E') {
        const char *t = s + 1;
        bool eneg = false;
        if (*t == '-') {
            eneg = true;
            t++;
        } else if (*t == '+') {
            t++;
        }
        if (is_digit(*t)) {
            while (*t == '0')
                t++;
            const char *first = t;
            int64_t v = 0;
            while (is_digit(*t)) {
                if (t - first < 10)
                    v = v * 10 + (*t - '0');
                t++;
            }
            if (t - first > 9 || v > kMaxExponent)
                v = kMaxExponent;
            exp = eneg ? -v : v;
            s = t;
        }
    }
    if (se)
        *se = (char *)s;

    uint64_t n = ds.nint + ds.nfrac;
    uint64_t i0 = 0;
    while (i0 < n && ds[i0] == 0)
        i0++;
    if (i0 == n)
        return neg ? -0.0 : 0.0;
    uint64_t i1 = n - 1;
    while (ds[i1] == 0)
        i1--;
    uint64_t nd = i1 - i0 + 1;
    int64_t e = exp - (int64_t)ds.nfrac + (int64_t)(n - 1 - i1);

    if (nd <= 15 && FLT_ROUNDS == 1) {
        // Exact digits and exact powers of ten: one or two correctly rounded operations.
        uint64_t y = 0;
        for (uint64_t i = i0; i <= i1; i++)
            y = y * 10 + (uint64_t)ds[i];
        double v = (double)y;
        bool done = true;
        if (e == 0) {
        } else if (e > 0 && e <= 22) {
            v *= tens[e];
        } else if (e > 22 && e <= 22 + 15 - (int64_t)nd) {
            v *= tens[15 - nd];
            v *= tens[e - (15 - (int64_t)nd)];
        } else if (e < 0 && e >= -22) {
            v /= tens[-e];
        } else {
            done = false;
        }
        if (done)
            return neg ? -v : v;
    }
    return strtod_general(ds, i0, nd, e, neg);
}

char *_Ov_dg_dtoa(double dd, int mode, int ndigits, int *decpt, int *sign, char **rve)
{
    uint64_t u = bits_of(dd);
    *sign = (int)(u >> 63);
    u &= ~((uint64_t)1 << 63);
    int bexp = (int)(u >> 52);
    uint64_t frac = u & kMantMask;
    if (bexp == 0x7ff) {
        *decpt = 9999;
        const char *text = frac ? "NaN" : "Infinity";
        size_t len = strlen(text);
        return rv_strdup(text, len, len, rve);
    }
    if (u == 0) {
        *decpt = 1;
        return rv_strdup("0", 1, 1, rve);
    }
    if (mode < 0 || mode > 9)
        mode = 0;
    bool fast = mode <= 5;
    if (mode > 5)
        mode -= 4;

    uint64_t f;
    int e;
    if (bexp == 0) {
        f = frac;
        e = kMinExp;
    } else {
        f = frac | kHidden;
        e = bexp - 1075;
    }
    int e2 = e + bit_length(f) - 1;  // 2**e2 <= d < 2**(e2 + 1)

    Out o;
    bool ok = true;
    if (fast && e <= 0 && e >= -52 && (f & (((uint64_t)1 << -e) - 1)) == 0) {
        dtoa_integer(f >> -e, mode, ndigits, o);
    } else if (!(fast && (mode == 2 || mode == 3) &&
                 !(mode == 2 && ndigits > 14) &&
                 dtoa_quick(from_bits(u), e2, mode, ndigits, o))) {
        ok = dtoa_exact(f, e, mode, ndigits, o);
    }
    if (!ok)
        return nullptr;
    o.strip();
    if (o.len == 0) {
        // Nothing through the requested place (mode 3 and 5).
        *decpt = ndigits == INT_MIN ? INT_MAX : -ndigits;
    } else {
        *decpt = o.k + 1;
    }

    size_t request;
    if (mode <= 1) {
        request = 18;
    } else {
        int64_t n = mode == 2 || mode == 4 ? (int64_t)ndigits : (int64_t)ndigits + o.k + 1;
        request = n < 1 ? 1 : n > kMaxOutDigits ? kMaxOutDigits : (size_t)n;
    }
    return rv_strdup(o.buf, (size_t)o.len, request, rve);
}

void _Ov_dg_freedtoa(char *s)
{
    OvDtoaBigint *b = (OvDtoaBigint *)(void *)(s - sizeof(int));
    int k = *(int *)(void *)b;
    b->k = k;
    b->maxwds = 1 << k;
    Bfree(b);
}

}  // extern "C"
