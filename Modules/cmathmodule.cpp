// The cmath module: complex elementary functions. Finite arguments go through formulas that
// avoid spurious overflow and keep branch cuts on the sign of a zero part; an infinite or NaN
// part is answered from a 7 x 7 table of special values, indexed by the classes of the real
// and imaginary parts. Kernels report through errno as in math: EDOM is a ValueError "math
// domain error", ERANGE an OverflowError "math range error".
#include "internal/core.h"
#include "internal/mathhelpers.h"
#include "internal/modinit.h"

#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>

// Computes elementary functions of a complex argument and exposes them to the interpreter as
// module functions. The usual path is a wrapper that parses the arguments, clears errno, runs a
// kernel and turns a non-zero errno into an exception, so a kernel has to leave errno at zero when
// it succeeds. The circular functions and their inverses, except acos, are obtained from the
// hyperbolic kernels by multiplying by i. initcmath must have run before any kernel, because it
// computes the thresholds and expands the letter tables into the numbers that special_value reads.
OV_SOURCE_FILE("Modules\\cmathmodule");

namespace {

constexpr double pi = 3.141592653589793;
constexpr double ln2 = 0.6931471805599453;
// Used where the parts were halved and the formula wants log(2|z|): log(|z|/2) + 2 ln2 = log|z| +
// ln2.
constexpr double two_ln2 = 1.3862943611198906;
// 53 times ln2; it takes back a scaling by 2**53 after the logarithm.
constexpr double fifty_three_ln2 = 36.7368005696771;
constexpr double ln10 = 2.302585092994046;
constexpr double e_value = 2.718281828459045;
constexpr double inf_value = HUGE_VAL;
// The NaN of results and tables: quiet, sign bit set.
constexpr double nan_value = std::bit_cast<double>(UINT64_C(0xfff8000000000000));

// Beyond LARGE the formulas work on halved parts; the others are set by initcmath.
constexpr double large = DBL_MAX / 4.0;
// About 708.4. Past it exp, cosh and sinh move one unit of the exponent into a separate factor e,
// and tanh uses its asymptotic form.
double log_large;
// About 6.7e153. Up to this bound the squares in complex_atanh, and their sum, stay finite.
double sqrt_large;
// About 1.5e-154. The square of anything smaller falls below the normal range, down to zero.
double sqrt_dbl_min;

// ---- Special values ----

enum PartClass {
    // The enumerators serve as array subscripts, so their order must match the rows and columns of
    // the tables below, and CLASS_NAN must stay at nclasses - 1.
    CLASS_NEG_INF,
    CLASS_NEG,
    CLASS_NEG_ZERO,
    CLASS_POS_ZERO,
    CLASS_POS,
    CLASS_POS_INF,
    CLASS_NAN,
};
constexpr int nclasses = 7;

PartClass classify_part(double x)
{
    // copysign is used because a comparison with zero cannot tell -0.0 from 0.0, and the tables
    // need that difference to choose the side of a branch cut.
    bool positive = copysign(1.0, x) == 1.0;
    if (std::isfinite(x)) {
        if (x != 0.0)
            return positive ? CLASS_POS : CLASS_NEG;
        return positive ? CLASS_POS_ZERO : CLASS_NEG_ZERO;
    }
    // The sign of a NaN is ignored; both signs share one class.
    if (std::isnan(x))
        return CLASS_NAN;
    return positive ? CLASS_POS_INF : CLASS_NEG_INF;
}

typedef Ov_complex SpecialTable[nclasses][nclasses];

// Zero until initcmath fills them. The first index is the class of the real part, or of r for
// rect_special, and the second that of the imaginary part, or of phi.
SpecialTable acos_special, acosh_special, asinh_special, atanh_special, cosh_special,
    exp_special, log_special, sinh_special, sqrt_special, tanh_special, rect_special;

// The values the tables are written in: N nan, I inf, Z zero, P pi, H pi/2, Q pi/4, T 3pi/4,
// O one, each with an M form for its negative; X marks a cell that is never read.
enum Sv : unsigned char { N, I, MI, Z, MZ, P, MP, H, MH, Q, MQ, T, MT, O, MO, X };

// A cell as two letter codes, which keeps the tables below in readable columns; fill_table turns
// them into doubles.
struct SvCell {
    Sv real, imag;
};
typedef SvCell SvTable[nclasses][nclasses];

// Finite pairs are answered by formulas. In the exp, cosh, sinh, tanh and rect tables the cells
// for an infinite first part with a finite non-zero second part are marked too, since the signs
// there depend on cos and sin of the second part.
#define XX {X, X}

// Rows: class of the real part (or r) from -inf to nan; columns: class of the imaginary part
// (or phi) in the same order.
constexpr SvTable acos_sv = {
    {{T, I}, {P, I}, {P, I}, {P, MI}, {P, MI}, {T, MI}, {N, I}},
    {{H, I}, XX, XX, XX, XX, {H, MI}, {N, N}},
    {{H, I}, XX, XX, XX, XX, {H, MI}, {H, N}},
    {{H, I}, XX, XX, XX, XX, {H, MI}, {H, N}},
    {{H, I}, XX, XX, XX, XX, {H, MI}, {N, N}},
    {{Q, I}, {Z, I}, {Z, I}, {Z, MI}, {Z, MI}, {Q, MI}, {N, I}},
    {{N, I}, {N, N}, {N, N}, {N, N}, {N, N}, {N, MI}, {N, N}},
};

// log_sv is a reference to this table, so a change here changes complex_log as well. Example:
// -inf-infj has classes 0 and 0, giving {I, MT}, that is inf with the angle -3pi/4.
constexpr SvTable acosh_sv = {
    {{I, MT}, {I, MP}, {I, MP}, {I, P}, {I, P}, {I, T}, {I, N}},
    {{I, MH}, XX, XX, XX, XX, {I, H}, {N, N}},
    {{I, MH}, XX, XX, XX, XX, {I, H}, {N, N}},
    {{I, MH}, XX, XX, XX, XX, {I, H}, {N, N}},
    {{I, MH}, XX, XX, XX, XX, {I, H}, {N, N}},
    {{I, MQ}, {I, MZ}, {I, MZ}, {I, Z}, {I, Z}, {I, Q}, {I, N}},
    {{I, N}, {N, N}, {N, N}, {N, N}, {N, N}, {I, N}, {N, N}},
};

// Among the first six rows and columns the function is odd: cell [i][j] is the negative of cell
// [5-i][5-j], as in {MI, MQ} at [0][0] and {I, Q} at [5][5]. asin reads this table too, through
// its rotation.
constexpr SvTable asinh_sv = {
    {{MI, MQ}, {MI, MZ}, {MI, MZ}, {MI, Z}, {MI, Z}, {MI, Q}, {MI, N}},
    {{MI, MH}, XX, XX, XX, XX, {MI, H}, {N, N}},
    {{MI, MH}, XX, XX, XX, XX, {MI, H}, {N, N}},
    {{I, MH}, XX, XX, XX, XX, {I, H}, {N, N}},
    {{I, MH}, XX, XX, XX, XX, {I, H}, {N, N}},
    {{I, MQ}, {I, MZ}, {I, MZ}, {I, Z}, {I, Z}, {I, Q}, {I, N}},
    {{I, N}, {N, N}, {N, MZ}, {N, Z}, {N, N}, {I, N}, {N, N}},
};

// The rows for negative real parts are needed although complex_atanh reflects such arguments,
// because the table is consulted before the reflection.
constexpr SvTable atanh_sv = {
    {{MZ, MH}, {MZ, MH}, {MZ, MH}, {MZ, H}, {MZ, H}, {MZ, H}, {MZ, N}},
    {{MZ, MH}, XX, XX, XX, XX, {MZ, H}, {N, N}},
    {{MZ, MH}, XX, XX, XX, XX, {MZ, H}, {MZ, N}},
    {{Z, MH}, XX, XX, XX, XX, {Z, H}, {Z, N}},
    {{Z, MH}, XX, XX, XX, XX, {Z, H}, {N, N}},
    {{Z, MH}, {Z, MH}, {Z, MH}, {Z, H}, {Z, H}, {Z, H}, {Z, N}},
    {{Z, MH}, {N, N}, {N, N}, {N, N}, {N, N}, {Z, H}, {N, N}},
};

// cos reads this table with a rotated argument: cos(0+infj) looks up (-inf, 0.0), row 0 and column
// 3, and gets {I, MZ}, that is inf-0j.
constexpr SvTable cosh_sv = {
    {{I, N}, XX, {I, Z}, {I, MZ}, XX, {I, N}, {I, N}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{N, Z}, XX, XX, XX, XX, {N, Z}, {N, Z}},
    {{N, Z}, XX, XX, XX, XX, {N, Z}, {N, Z}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{I, N}, XX, {I, MZ}, {I, Z}, XX, {I, N}, {I, N}},
    {{N, N}, {N, N}, {N, Z}, {N, Z}, {N, N}, {N, N}, {N, N}},
};

// With a real part of -inf the result is zero even for an infinite or NaN imaginary part, and
// complex_exp reports no error for it.
constexpr SvTable exp_sv = {
    {{Z, Z}, XX, {Z, MZ}, {Z, Z}, XX, {Z, Z}, {Z, Z}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{I, N}, XX, {I, MZ}, {I, Z}, XX, {I, N}, {I, N}},
    {{N, N}, {N, N}, {N, MZ}, {N, Z}, {N, N}, {N, N}, {N, N}},
};

// The logarithm's special values coincide with those of acosh.
constexpr const SvTable &log_sv = acosh_sv;

// In the two infinite columns the values matter for the NaN row alone: for the other rows
// complex_hyperbolic sets EDOM and the wrapper raises instead of returning the cell.
constexpr SvTable sinh_sv = {
    {{I, N}, XX, {MI, MZ}, {MI, Z}, XX, {I, N}, {I, N}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{Z, N}, XX, XX, XX, XX, {Z, N}, {Z, N}},
    {{Z, N}, XX, XX, XX, XX, {Z, N}, {Z, N}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{I, N}, XX, {I, MZ}, {I, Z}, XX, {I, N}, {I, N}},
    {{N, N}, {N, N}, {N, MZ}, {N, Z}, {N, N}, {N, N}, {N, N}},
};

// An infinite imaginary part gives an infinite real part in every row, the NaN row included, so
// the first and sixth columns are uniform.
constexpr SvTable sqrt_sv = {
    {{I, MI}, {Z, MI}, {Z, MI}, {Z, I}, {Z, I}, {I, I}, {N, I}},
    {{I, MI}, XX, XX, XX, XX, {I, I}, {N, N}},
    {{I, MI}, XX, XX, XX, XX, {I, I}, {N, N}},
    {{I, MI}, XX, XX, XX, XX, {I, I}, {N, N}},
    {{I, MI}, XX, XX, XX, XX, {I, I}, {N, N}},
    {{I, MI}, {I, MZ}, {I, MZ}, {I, Z}, {I, Z}, {I, I}, {I, N}},
    {{I, MI}, {N, N}, {N, N}, {N, N}, {N, N}, {I, I}, {N, N}},
};

// At an infinite real part the result is 1 or -1 with a zero imaginary part, even when the
// imaginary part is infinite or NaN.
constexpr SvTable tanh_sv = {
    {{MO, Z}, XX, {MO, MZ}, {MO, Z}, XX, {MO, Z}, {MO, Z}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{O, Z}, XX, {O, MZ}, {O, Z}, XX, {O, Z}, {O, Z}},
    {{N, N}, {N, N}, {N, MZ}, {N, Z}, {N, N}, {N, N}, {N, N}},
};

// Indexed by r and phi rather than by the parts of a complex number. The zero rows give 0 for an
// infinite phi, which cmath_rect accepts without an error.
constexpr SvTable rect_sv = {
    {{I, N}, XX, {MI, Z}, {MI, MZ}, XX, {I, N}, {I, N}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{Z, Z}, XX, XX, XX, XX, {Z, Z}, {Z, Z}},
    {{Z, Z}, XX, XX, XX, XX, {Z, Z}, {Z, Z}},
    {{N, N}, XX, XX, XX, XX, {N, N}, {N, N}},
    {{I, N}, XX, {I, MZ}, {I, Z}, XX, {I, N}, {I, N}},
    {{N, N}, {N, N}, {N, Z}, {N, Z}, {N, N}, {N, N}, {N, N}},
};

#undef XX

// Z and MZ must stay distinct: the sign of a zero is part of the result and can choose the side of
// a cut in a later call.
double sv_value(Sv v)
{
    switch (v) {
    case N: return nan_value;
    case I: return inf_value;
    case MI: return -inf_value;
    case Z: return 0.0;
    case MZ: return -0.0;
    case P: return pi;
    case MP: return -pi;
    case H: return pi / 2.0;
    case MH: return -pi / 2.0;
    case Q: return pi / 4.0;
    case MQ: return -pi / 4.0;
    case T: return 2.356194490192345;
    case MT: return -2.356194490192345;
    case O: return 1.0;
    case MO: return -1.0;
    case X: break;
    }
    return -9.5426319407711027e33;  // placeholder of a cell no result reads
}

// Taking both arrays by reference keeps their dimensions in the type, so a table of another shape
// does not compile.
void fill_table(SpecialTable &table, const SvTable &sv)
{
    for (int i = 0; i < nclasses; i++)
        for (int j = 0; j < nclasses; j++)
            table[i][j] = Ov_complex{sv_value(sv[i][j].real), sv_value(sv[i][j].imag)};
}

inline bool finite_parts(Ov_complex z) { return std::isfinite(z.real) && std::isfinite(z.imag); }

// Call this only when a or b is infinite or NaN; a finite pair would land on a placeholder cell.
// For the tables with marked cells in their infinite rows, infinite_real_branch or the like test
// in cmath_rect must have been handled first.
inline Ov_complex special_value(const SpecialTable &table, double a, double b)
{
    return table[classify_part(a)][classify_part(b)];
}

// ---- Table-driven kernels ----

Ov_complex complex_sqrt(Ov_complex z)
{
    if (!finite_parts(z)) {
        errno = 0;
        return special_value(sqrt_special, z.real, z.imag);
    }
    // Zero has to leave here: below, s would be 0 and d would be 0/0. The real part becomes +0.0
    // and the sign of the imaginary zero is kept.
    if (z.real == 0.0 && z.imag == 0.0)
        return Ov_complex{0.0, z.imag};
    double ax = fabs(z.real), ay = fabs(z.imag), s;
    if (ax < DBL_MIN && ay < DBL_MIN) {
        // Subnormal parts: scale up by 2**53 first so that no precision is lost.
        ax = ldexp(ax, 53);
        // s is sqrt((|x| + |z|) / 2). With both parts scaled by 2**53 the root comes out as 2**27
        // times s, since 2**53 * 2 = 2**54, hence the -27.
        s = ldexp(sqrt(ax + hypot(ax, ldexp(ay, 53))), -27);
    } else {
        // Dividing by 8 keeps the sum and hypot from overflowing, and 2*sqrt(t/8) equals
        // sqrt(t/2). Example 3+4j: ax = 0.375, hypot(0.375, 0.5) = 0.625, the sum is 1 and s = 2.
        ax /= 8.0;
        s = 2.0 * sqrt(ax + hypot(ax, ay / 8.0));
    }
    // The smaller component follows from 2*s*d = |y|, which avoids subtracting nearly equal
    // numbers. For 3+4j, d = 4/4 = 1 and the root is 2+1j.
    double d = ay / (2.0 * s);
    errno = 0;
    if (z.real >= 0.0)
        return Ov_complex{s, copysign(d, z.imag)};
    // In the left half-plane the roles swap: -3+4j gives 1+2j. The larger component takes the sign
    // of z.imag, so on the negative real axis the sign of a zero imaginary part chooses the side
    // of the cut.
    return Ov_complex{d, copysign(s, z.imag)};
}

// The real part is log|z|, computed in one of four ways according to the size of z; the imaginary
// part is the angle from atan2.
Ov_complex complex_log(Ov_complex z)
{
    if (!finite_parts(z)) {
        errno = 0;
        return special_value(log_special, z.real, z.imag);
    }
    double ax = fabs(z.real), ay = fabs(z.imag);
    Ov_complex r;
    if (ax > large || ay > large) {
        // hypot of the full parts could exceed the largest double; with halved parts it cannot,
        // and adding ln2 undoes the halving.
        r.real = log(hypot(ax / 2.0, ay / 2.0)) + ln2;
    } else if (ax < DBL_MIN && ay < DBL_MIN) {
        if (ax > 0.0 || ay > 0.0) {
            // Scaling by 2**53 lifts subnormal parts to full precision before hypot, and the
            // subtraction takes log(2**53) out again.
            r.real = log(hypot(ldexp(ax, 53), ldexp(ay, 53))) - fifty_three_ln2;
        } else {
            // log(0): a pole.
            r.real = -inf_value;
            r.imag = atan2(z.imag, z.real);
            // This path returns at once, because the common exit below clears errno.
            errno = EDOM;
            return r;
        }
    } else {
        double h = hypot(ax, ay);
        if (0.71 <= h && h <= 1.73) {
            // Near the unit circle log(h) loses its digits; log1p keeps them.
            double am = ax > ay ? ax : ay;
            // The argument of log1p is |z|**2 - 1, with the larger part factored as (am-1)(am+1)
            // to limit cancellation. For 0.6+0.8j it is (-0.2)(1.8) + 0.36 = 0 up to rounding, so
            // the logarithm is about 0.
            double an = ax > ay ? ay : ax;
            r.real = real_log1p((am - 1) * (am + 1) + an * an) / 2.0;
        } else {
            r.real = log(h);
        }
    }
    r.imag = atan2(z.imag, z.real);
    // Cleared last, because the library calls above may leave a value in errno, for instance on
    // underflow, that is no error of this function.
    errno = 0;
    return r;
}

Ov_complex complex_log10(Ov_complex z)
{
    Ov_complex r = complex_log(z);
    int saved = errno;
    // Changing the base divides both parts, the angle included: log10(-1) is about 0+1.364j, from
    // pi / ln10.
    r.real /= ln10;
    r.imag /= ln10;
    errno = saved;
    return r;
}

Ov_complex complex_acos(Ov_complex z)
{
    if (!finite_parts(z)) {
        errno = 0;
        return special_value(acos_special, z.real, z.imag);
    }
    Ov_complex r;
    if (fabs(z.real) > large || fabs(z.imag) > large) {
        r.real = atan2(fabs(z.imag), z.real);
        // For huge z the magnitude of the imaginary part tends to log(2|z|), formed from halved
        // parts to avoid overflow.
        double m = log(hypot(z.real / 2.0, z.imag / 2.0)) + two_ln2;
        r.imag = z.real < 0 ? -copysign(m, z.imag) : copysign(m, -z.imag);
    } else {
        // s1 is sqrt(1-z) and s2 is sqrt(1+z). On the cuts the sign of z.imag reaches the result
        // through s1 or s2: for 2+0j, s1 is (0, -1) and the imaginary part is asinh(-sqrt 3),
        // about -1.317; for 2-0j it is +1.317.
        Ov_complex s1 = complex_sqrt(Ov_complex{1.0 - z.real, -z.imag});
        Ov_complex s2 = complex_sqrt(Ov_complex{1.0 + z.real, z.imag});
        r.real = 2.0 * atan2(s1.real, s2.real);
        r.imag = real_asinh(s2.real * s1.imag - s2.imag * s1.real);
    }
    errno = 0;
    return r;
}

Ov_complex complex_acosh(Ov_complex z)
{
    if (!finite_parts(z)) {
        errno = 0;
        return special_value(acosh_special, z.real, z.imag);
    }
    Ov_complex r;
    if (fabs(z.real) > large || fabs(z.imag) > large) {
        r.real = log(hypot(z.real / 2.0, z.imag / 2.0)) + two_ln2;
        r.imag = atan2(z.imag, z.real);
    } else {
        // Uses sqrt(z-1) and sqrt(z+1) separately, since the root of their product would lose the
        // correct branch. Example 0+0j: the roots are (0, 1) and (1, 0), so the real part is
        // asinh(0) = 0 and the imaginary part 2*atan2(1, 1) = pi/2.
        Ov_complex s1 = complex_sqrt(Ov_complex{z.real - 1.0, z.imag});
        Ov_complex s2 = complex_sqrt(Ov_complex{z.real + 1.0, z.imag});
        r.real = real_asinh(s1.real * s2.real + s1.imag * s2.imag);
        r.imag = 2.0 * atan2(s1.imag, s2.real);
    }
    errno = 0;
    return r;
}

Ov_complex complex_asinh(Ov_complex z)
{
    if (!finite_parts(z)) {
        errno = 0;
        return special_value(asinh_special, z.real, z.imag);
    }
    Ov_complex r;
    if (fabs(z.real) > large || fabs(z.imag) > large) {
        double m = log(hypot(z.real / 2.0, z.imag / 2.0)) + two_ln2;
        r.real = z.imag >= 0 ? copysign(m, z.real) : -copysign(m, -z.real);
        // fabs keeps the angle within -pi/2 to pi/2, the range of asinh's imaginary part.
        r.imag = atan2(z.imag, fabs(z.real));
    } else {
        // The roots are sqrt(1-iz) and sqrt(1+iz), written out by parts so that signed zeros
        // survive. For 0+2j the real part is asinh(sqrt 3), about 1.317, and for -0+2j it is
        // -1.317.
        Ov_complex s1 = complex_sqrt(Ov_complex{1.0 + z.imag, -z.real});
        Ov_complex s2 = complex_sqrt(Ov_complex{1.0 - z.imag, z.real});
        r.real = real_asinh(s1.real * s2.imag - s2.real * s1.imag);
        r.imag = atan2(z.imag, s1.real * s2.real - s1.imag * s2.imag);
    }
    errno = 0;
    return r;
}

Ov_complex complex_atanh(Ov_complex z)
{
    if (!finite_parts(z)) {
        errno = 0;
        return special_value(atanh_special, z.real, z.imag);
    }
    // atanh is odd: work in the right half-plane.
    if (z.real < 0.0) {
        // The reflected argument has a positive real part, so the recursion is one level deep. The
        // inner call's errno stands: atanh(-1) reports EDOM as atanh(1) does.
        Ov_complex r = complex_atanh(Ov_complex{-z.real, -z.imag});
        return Ov_complex{-r.real, -r.imag};
    }
    double ay = fabs(z.imag);
    Ov_complex r;
    if (z.real > sqrt_large || ay > sqrt_large) {
        double h = hypot(z.real / 2.0, z.imag / 2.0);
        // Equals x/|z|**2, because h is |z|/2. Dividing by h twice avoids forming h*h, which could
        // overflow.
        r.real = z.real / 4.0 / h / h;
        r.imag = -copysign(pi / 2.0, -z.imag);
        errno = 0;
    } else if (z.real == 1.0 && ay < sqrt_dbl_min) {
        // Exactly 1 is the pole. Just beside it ay*ay may underflow to zero and the general
        // formula would divide by zero, so the real part is taken from log(ay/hypot(ay, 2)) / 2
        // with separate square roots.
        if (ay == 0.0) {
            r.real = inf_value;
            r.imag = z.imag;
            errno = EDOM;
        } else {
            r.real = -log(sqrt(ay) / sqrt(hypot(ay, 2.0)));
            r.imag = copysign(atan2(2.0, -ay) / 2.0, z.imag);
            errno = 0;
        }
    } else {
        // Example 2+0j: log1p(8/1)/4 = ln(9)/4, about 0.549.
        r.real = real_log1p(4.0 * z.real / ((1 - z.real) * (1 - z.real) + ay * ay)) / 4.0;
        // The sign of a zero z.imag picks the side of the cut: for 2+0j it is -atan2(-0.0, -3)/2 =
        // pi/2, and for 2-0j it is -pi/2.
        r.imag = -atan2(-2.0 * z.imag, (1 - z.real) * (1 + z.real) - ay * ay) / 2.0;
        errno = 0;
    }
    return r;
}

// ---- Kernels with a branch for an infinite real part ----

// cos and sin of the imaginary part, for the branches where the real part is infinite.
struct CosSin {
    double c, s;
    explicit CosSin(double y) : c(cos(y)), s(sin(y)) {}
};

// Selects the cases whose signs come from cos and sin of the imaginary part. A zero imaginary part
// is excluded because the tables hold its signed results.
inline bool infinite_real_branch(Ov_complex z)
{
    return std::isinf(z.real) && std::isfinite(z.imag) && z.imag != 0.0;
}

// For results computed from finite input, where an infinite part means overflow. It also clears
// errno left by the library calls, so it must come after them.
inline void set_range_errno(Ov_complex r)
{
    errno = (std::isinf(r.real) || std::isinf(r.imag)) ? ERANGE : 0;
}

Ov_complex complex_exp(Ov_complex z)
{
    Ov_complex r;
    if (!finite_parts(z)) {
        if (infinite_real_branch(z)) {
            CosSin cs(z.imag);
            if (z.real > 0)
                r = Ov_complex{copysign(inf_value, cs.c), copysign(inf_value, cs.s)};
            else
                r = Ov_complex{copysign(0.0, cs.c), copysign(0.0, cs.s)};
        } else {
            r = special_value(exp_special, z.real, z.imag);
        }
        // exp(z) has no defined direction when the imaginary part is infinite, unless the real
        // part is -inf, where the result is zero. A NaN real part gives NaN without an error.
        errno = (std::isinf(z.imag) && (std::isfinite(z.real) || (std::isinf(z.real) && z.real > 0)))
                    ? EDOM
                    : 0;
        return r;
    }
    if (z.real > log_large) {
        // The factor e has to be applied last. For 710+(pi/4)j, exp(710) overflows, but exp(709) *
        // 0.7071 * e is about 1.58e308 and still fits.
        double l = exp(z.real - 1.0);
        r = Ov_complex{l * cos(z.imag) * e_value, l * sin(z.imag) * e_value};
    } else {
        double l = exp(z.real);
        r = Ov_complex{l * cos(z.imag), l * sin(z.imag)};
    }
    set_range_errno(r);
    return r;
}

// cosh and sinh: each is the other's mirror, the real part taking cos(y) times the function
// itself and the imaginary part sin(y) times its partner.
template <bool Sinh>
Ov_complex complex_hyperbolic(Ov_complex z)
{
    Ov_complex r;
    if (!finite_parts(z)) {
        if (infinite_real_branch(z)) {
            CosSin cs(z.imag);
            r = Ov_complex{copysign(inf_value, cs.c), copysign(inf_value, cs.s)};
            // At -inf cosh is even in x and sinh odd.
            if (z.real < 0) {
                // The real part of sinh and the imaginary part of cosh carry sinh(x), which is
                // negative at -inf; the other part carries cosh(x) and keeps its sign.
                if (Sinh)
                    r.real = -r.real;
                else
                    r.imag = -r.imag;
            }
        } else {
            r = special_value(Sinh ? sinh_special : cosh_special, z.real, z.imag);
        }
        // Unlike exp, cosh and sinh report an error for an infinite imaginary part with either
        // infinite real part too.
        errno = (std::isinf(z.imag) && !std::isnan(z.real)) ? EDOM : 0;
        return r;
    }
    double x = z.real, scale = 1.0;
    if (fabs(x) > log_large) {
        // Out here f(x) is f(x -+ 1) * e to within rounding; f(x) itself may overflow where
        // its product with cos or sin is still finite.
        x -= copysign(1.0, x);
        scale = e_value;
    }
    double own = Sinh ? sinh(x) : cosh(x);
    double partner = Sinh ? cosh(x) : sinh(x);
    // The scale is multiplied in after cos and sin have reduced the value, for the same reason as
    // in complex_exp.
    r = Ov_complex{cos(z.imag) * own * scale, sin(z.imag) * partner * scale};
    set_range_errno(r);
    return r;
}

Ov_complex complex_cosh(Ov_complex z) { return complex_hyperbolic<false>(z); }
Ov_complex complex_sinh(Ov_complex z) { return complex_hyperbolic<true>(z); }

Ov_complex complex_tanh(Ov_complex z)
{
    Ov_complex r;
    if (!finite_parts(z)) {
        if (infinite_real_branch(z)) {
            CosSin cs(z.imag);
            // The imaginary part is a zero with the sign of sin(2y), written as 2*sin(y)*cos(y).
            r = Ov_complex{z.real > 0 ? 1.0 : -1.0, copysign(0.0, 2.0 * cs.s * cs.c)};
        } else {
            r = special_value(tanh_special, z.real, z.imag);
        }
        errno = (std::isinf(z.imag) && std::isfinite(z.real)) ? EDOM : 0;
        return r;
    }
    if (fabs(z.real) > log_large) {
        // Here 1/cosh(x)**2 is 4*exp(-2|x|) to within rounding, and calling cosh could overflow.
        // The imaginary part may underflow to zero, which is not reported.
        r = Ov_complex{copysign(1.0, z.real),
                       4.0 * sin(z.imag) * cos(z.imag) * exp(-2.0 * fabs(z.real))};
    } else {
        double tx = tanh(z.real);
        double ty = tan(z.imag);
        double cx = 1.0 / cosh(z.real);
        double txty = tx * ty;
        double denom = 1.0 + txty * txty;
        // Multiplying by cx twice, rather than by its square, avoids an intermediate underflow
        // while ty/denom is still large.
        r = Ov_complex{tx * (1.0 + ty * ty) / denom, ((ty / denom) * cx) * cx};
    }
    errno = 0;
    return r;
}

// ---- Kernels derived by rotation: f(z) = -i g(iz) ----

inline Ov_complex times_i(Ov_complex z) { return Ov_complex{-z.imag, z.real}; }
// Swaps and negates parts directly; a general complex product would add zero terms and could lose
// the sign of a zero or turn an infinity into NaN.
inline Ov_complex times_minus_i(Ov_complex s) { return Ov_complex{s.imag, -s.real}; }

Ov_complex complex_asin(Ov_complex z) { return times_minus_i(complex_asinh(times_i(z))); }
Ov_complex complex_atan(Ov_complex z) { return times_minus_i(complex_atanh(times_i(z))); }
Ov_complex complex_sin(Ov_complex z) { return times_minus_i(complex_sinh(times_i(z))); }
Ov_complex complex_tan(Ov_complex z) { return times_minus_i(complex_tanh(times_i(z))); }
// cos(z) = cosh(iz) needs no rotation back. As in the other rotated kernels, errno from the inner
// kernel passes through unchanged.
Ov_complex complex_cos(Ov_complex z) { return complex_cosh(times_i(z)); }

// The argument of z, with the signs of zeros and infinities deciding the quadrant.
double complex_phase(Ov_complex z)
{
    if (std::isnan(z.real) || std::isnan(z.imag))
        return nan_value;
    if (std::isinf(z.imag)) {
        if (std::isinf(z.real))
            return copysign(z.real > 0 ? pi / 4.0 : 2.356194490192345, z.imag);
        return copysign(pi / 2.0, z.imag);
    }
    // The sign bit of the real part decides between 0 and pi, even for a zero: phase(-0.0+0j) is
    // pi and phase(-0.0-0j) is -pi.
    if (std::isinf(z.real) || z.imag == 0.0)
        return copysign(copysign(1.0, z.real) == 1.0 ? 0.0 : pi, z.imag);
    // An angle that underflows is still the right answer; the C runtime's ERANGE for it is
    // no error here.
    int saved = errno;
    double r = atan2(z.imag, z.real);
    errno = saved;
    return r;
}

// ---- Module functions ----

// The exception for a non-zero errno; true when one was raised.
bool raise_errno()
{
    // Call this only with a non-zero errno; the last branch covers codes other than the two that
    // the kernels set.
    if (errno == EDOM)
        OvErr_SetString(OvExc_ValueError, "math domain error");
    else if (errno == ERANGE)
        OvErr_SetString(OvExc_OverflowError, "math range error");
    else
        OvErr_SetFromErrnoWithFilenameObject(OvExc_ValueError, nullptr);
    // Returning true lets callers join the errno test and the raise in one condition.
    return true;
}

typedef Ov_complex (*ComplexKernel)(Ov_complex);

OvObject *cmath_unary(OvObject *args, ComplexKernel kernel)
{
    Ov_complex z;
    if (!OvArg_ParseTuple(args, "D", &z))
        return nullptr;
    // Cleared before the call; afterwards EDOM or ERANGE discards the kernel's value and raises,
    // while any other errno is ignored here.
    errno = 0;
    Ov_complex r = kernel(z);
    if (errno == EDOM) {
        OvErr_SetString(OvExc_ValueError, "math domain error");
        return nullptr;
    }
    if (errno == ERANGE) {
        OvErr_SetString(OvExc_OverflowError, "math range error");
        return nullptr;
    }
    return OvComplex_FromCComplex(r);
}

// Builds the wrapper name and the kernel name from one token, so a function added to the list
// needs a kernel called complex_ plus that name.
#define CMATH_UNARY(name) \
    OvObject *cmath_##name(OvObject *, OvObject *args) { return cmath_unary(args, complex_##name); }

CMATH_UNARY(acos)
CMATH_UNARY(acosh)
CMATH_UNARY(asin)
CMATH_UNARY(asinh)
CMATH_UNARY(atan)
CMATH_UNARY(atanh)
CMATH_UNARY(cos)
CMATH_UNARY(cosh)
CMATH_UNARY(exp)
CMATH_UNARY(log10)
CMATH_UNARY(sin)
CMATH_UNARY(sinh)
CMATH_UNARY(sqrt)
CMATH_UNARY(tan)
CMATH_UNARY(tanh)

#undef CMATH_UNARY

OvObject *cmath_log(OvObject *, OvObject *args)
{
    // base stays unset when the second argument is absent, so it may be read only after the tuple
    // size has been checked. With both given the result is ln(x)/ln(base), for instance 3 for
    // log(8, 2) up to rounding.
    Ov_complex x, base;
    if (!OvArg_ParseTuple(args, "D|D", &x, &base))
        return nullptr;
    errno = 0;
    Ov_complex r = complex_log(x);
    if (OvTuple_GET_SIZE(args) == 2)
        r = _Ov_c_quot(r, complex_log(base));
    if (errno != 0 && raise_errno())
        return nullptr;
    return OvComplex_FromCComplex(r);
}

OvObject *cmath_phase(OvObject *, OvObject *args)
{
    Ov_complex z;
    if (!OvArg_ParseTuple(args, "D:phase", &z))
        return nullptr;
    errno = 0;
    double phi = complex_phase(z);
    if (errno != 0 && raise_errno())
        return nullptr;
    return OvFloat_FromDouble(phi);
}

OvObject *cmath_polar(OvObject *, OvObject *args)
{
    Ov_complex z;
    if (!OvArg_ParseTuple(args, "D:polar", &z))
        return nullptr;
    // complex_phase leaves errno as it found it, so the check after both calls concerns the
    // modulus.
    errno = 0;
    double phi = complex_phase(z);
    double r = _Ov_c_abs(z);
    if (errno != 0 && raise_errno())
        return nullptr;
    return Ov_BuildValue("dd", r, phi);
}

OvObject *cmath_rect(OvObject *, OvObject *args)
{
    double r, phi;
    if (!OvArg_ParseTuple(args, "dd:rect", &r, &phi))
        return nullptr;
    errno = 0;
    Ov_complex z;
    if (!std::isfinite(r) || !std::isfinite(phi)) {
        // The same split as infinite_real_branch, on r and phi: the quadrant of phi gives the
        // signs, and a negative r flips both.
        if (std::isinf(r) && std::isfinite(phi) && phi != 0.0) {
            CosSin cs(phi);
            if (r > 0)
                z = Ov_complex{copysign(inf_value, cs.c), copysign(inf_value, cs.s)};
            else
                z = Ov_complex{-copysign(inf_value, cs.c), -copysign(inf_value, cs.s)};
        } else {
            z = special_value(rect_special, r, phi);
        }
        // An infinite phi is a domain error unless r is zero or NaN; the angle has no direction,
        // but a zero radius makes it irrelevant.
        errno = (r != 0.0 && !std::isnan(r) && std::isinf(phi)) ? EDOM : 0;
    } else if (phi == 0.0) {
        // The zero's sign follows both r and phi.
        z = Ov_complex{r, r * phi};
    } else {
        z = Ov_complex{r * cos(phi), r * sin(phi)};
    }
    if (errno != 0 && raise_errno())
        return nullptr;
    return OvComplex_FromCComplex(z);
}

OvObject *cmath_isnan(OvObject *, OvObject *args)
{
    Ov_complex z;
    if (!OvArg_ParseTuple(args, "D:isnan", &z))
        return nullptr;
    return OvBool_FromLong(std::isnan(z.real) || std::isnan(z.imag));
}

OvObject *cmath_isinf(OvObject *, OvObject *args)
{
    Ov_complex z;
    if (!OvArg_ParseTuple(args, "D:isinf", &z))
        return nullptr;
    return OvBool_FromLong(std::isinf(z.real) || std::isinf(z.imag));
}

// The all-null entry ends the table and must stay last.
OvMethodDef cmath_methods[] = {
    {"acos", cmath_acos, METH_VARARGS, "acos(x)\n\nReturn the arc cosine of x."},
    {"acosh", cmath_acosh, METH_VARARGS, "acosh(x)\n\nReturn the inverse hyperbolic cosine of x."},
    {"asin", cmath_asin, METH_VARARGS, "asin(x)\n\nReturn the arc sine of x."},
    {"asinh", cmath_asinh, METH_VARARGS, "asinh(x)\n\nReturn the inverse hyperbolic sine of x."},
    {"atan", cmath_atan, METH_VARARGS, "atan(x)\n\nReturn the arc tangent of x."},
    {"atanh", cmath_atanh, METH_VARARGS, "atanh(x)\n\nReturn the inverse hyperbolic tangent of x."},
    {"cos", cmath_cos, METH_VARARGS, "cos(x)\n\nReturn the cosine of x."},
    {"cosh", cmath_cosh, METH_VARARGS, "cosh(x)\n\nReturn the hyperbolic cosine of x."},
    {"exp", cmath_exp, METH_VARARGS, "exp(x)\n\nReturn the exponential value e**x."},
    {"isinf", cmath_isinf, METH_VARARGS,
     "isinf(z) -> bool\nChecks if the real or imaginary part of z is infinite."},
    {"isnan", cmath_isnan, METH_VARARGS,
     "isnan(z) -> bool\nChecks if the real or imaginary part of z not a number (NaN)"},
    {"log", cmath_log, METH_VARARGS,
     "log(x[, base]) -> the logarithm of x to the given base.\n"
     "If the base not specified, returns the natural logarithm (base e) of x."},
    {"log10", cmath_log10, METH_VARARGS, "log10(x)\n\nReturn the base-10 logarithm of x."},
    {"phase", cmath_phase, METH_VARARGS,
     "phase(z) -> float\n\nReturn argument, also known as the phase angle, of a complex."},
    {"polar", cmath_polar, METH_VARARGS,
     "polar(z) -> r: float, phi: float\n\n"
     "Convert a complex from rectangular coordinates to polar coordinates. r is\n"
     "the distance from 0 and phi the phase angle."},
    {"rect", cmath_rect, METH_VARARGS,
     "rect(r, phi) -> z: complex\n\nConvert from polar coordinates to rectangular coordinates."},
    {"sin", cmath_sin, METH_VARARGS, "sin(x)\n\nReturn the sine of x."},
    {"sinh", cmath_sinh, METH_VARARGS, "sinh(x)\n\nReturn the hyperbolic sine of x."},
    {"sqrt", cmath_sqrt, METH_VARARGS, "sqrt(x)\n\nReturn the square root of x."},
    {"tan", cmath_tan, METH_VARARGS, "tan(x)\n\nReturn the tangent of x."},
    {"tanh", cmath_tanh, METH_VARARGS, "tanh(x)\n\nReturn the hyperbolic tangent of x."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char cmath_doc[] =
    "This module is always available. It provides access to mathematical\n"
    "functions for complex numbers.";

}  // namespace

extern "C" void initcmath(void)
{
    OvObject *m = Ov_InitModule4_64("cmath", cmath_methods, cmath_doc, nullptr, ORVANE_API_VERSION);
    // On failure nothing below runs, so the thresholds and tables stay zero.
    if (m == nullptr)
        return;
    OvModule_AddObject(m, "pi", OvFloat_FromDouble(pi));
    OvModule_AddObject(m, "e", OvFloat_FromDouble(e_value));

    // Computed at start-up from the library's log and sqrt, before the module can be used by a
    // caller.
    log_large = log(large);
    sqrt_large = sqrt(large);
    sqrt_dbl_min = sqrt(DBL_MIN);

    fill_table(acos_special, acos_sv);
    fill_table(acosh_special, acosh_sv);
    fill_table(asinh_special, asinh_sv);
    fill_table(atanh_special, atanh_sv);
    fill_table(cosh_special, cosh_sv);
    fill_table(exp_special, exp_sv);
    // Each table that special_value reads needs a line here; without one it would silently answer
    // 0+0j.
    fill_table(log_special, log_sv);
    fill_table(sinh_special, sinh_sv);
    fill_table(sqrt_special, sqrt_sv);
    fill_table(tanh_special, tanh_sv);
    fill_table(rect_special, rect_sv);
}
