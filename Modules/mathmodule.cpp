// The math module: the C runtime's real functions behind wrappers that read errno, the
// module's own gamma, error-function, summation and factorial kernels, and the real helpers
// that cmath shares.
//
// Every kernel reports through errno: EDOM is a ValueError "math domain error", ERANGE an
// OverflowError "math range error" unless the result is below 1 in magnitude (an underflow,
// which the C runtime also reports as ERANGE, is no error). The wrappers clear errno before
// each kernel call, so this file must never be built with -fno-math-errno.
#include "internal/core.h"
#include "internal/mathhelpers.h"
#include "internal/modinit.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstring>
#include <cmath>
#include <limits>
#include <utility>

// Implements the numeric functions a script calls on floats, with a few that also take arbitrarily
// large integers. A typical call converts its arguments to doubles, clears errno, runs a kernel,
// adjusts errno from the kind of result, and ends in float_or_error, which builds either a float
// or an exception. Shared state is limited to errno, so nothing that may disturb it should come
// between the kernel and that last step. Summation, factorial, truncation and the logarithms of
// big integers work on objects instead and report their errors directly. The method table at the
// end binds the functions to their script names, and the init function publishes it together with
// three constants.
OV_SOURCE_FILE("Modules\\mathmodule");

namespace {

constexpr double pi = 3.141592653589793;
constexpr double ln2 = 0.6931471805599453;
constexpr double sqrtpi = 1.772453850905516;
// The powers of two are cut-offs for the inverse hyperbolic helpers and real_log1p: beyond them a
// term is smaller than the rounding error of a double, so a shorter formula gives the same result.
constexpr double two_pow_p28 = 268435456.0;
constexpr double two_pow_m28 = 3.725290298461914e-09;
constexpr double two_pow_m53 = 1.1102230246251565e-16;
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

}  // namespace

// ---- Real helpers shared with cmath ----

double real_log1p(double x)
{
    // Here 1 + x would round to 1 or to its neighbour just below and lose x, while x itself is
    // already the nearest answer. Returning it also keeps the sign of -0.0.
    if (fabs(x) < two_pow_m53)
        return x;
    if (-0.5 <= x && x <= 1.0) {
        // log(y) is exact up to y's own rounding; the second term removes that rounding.
        double y = 1.0 + x;
        // With x = 1.67e-16, y rounds to 1 + 2.22e-16. log(y) gives 2.22e-16, the second term is
        // (2.22e-16 - 1.67e-16) / y = 0.55e-16, and the difference is 1.67e-16 again.
        return log(y) - ((y - 1.0) - x) / y;
    }
    return log(1.0 + x);
}

double real_expm1(double x)
{
    // Near zero exp(x) - 1 cancels most digits. Dividing by log(u), which carries the same
    // rounding as u, undoes the damage: for x = 1e-15, u - 1 and log(u) are both about 1.11e-15,
    // and the quotient leaves x.
    if (fabs(x) < 0.7) {
        double u = exp(x);
        // Without this exit the next formula would be 0 * x / 0, a NaN, for every x too small to
        // move exp(x) away from 1.
        if (u == 1.0)
            return x;
        return (u - 1.0) * x / log(u);
    }
    return exp(x) - 1.0;
}

double real_acosh(double x)
{
    if (std::isnan(x))
        return x + x;
    // math_unary derives errno again from the NaN, so the value stored here matters to callers
    // that read errno straight after the helper.
    if (x < 1.0) {
        errno = EDOM;
        return nan_value;
    }
    // From 2**28 on, sqrt(x*x - 1) equals x in a double, so the answer is log(2x). Adding ln2
    // afterwards avoids both squaring x and doubling it, either of which could overflow.
    if (x >= two_pow_p28) {
        if (std::isinf(x))
            return x + x;
        return log(x) + ln2;
    }
    if (x == 1.0)
        return 0.0;
    // Equals log(x + sqrt(x*x - 1)), because x - sqrt(x*x - 1) is 1 / (x + sqrt(x*x - 1)). For x =
    // 3 the argument is 6 - 1/5.828 = 5.828, and the result is 1.763.
    if (x > 2.0)
        return log(2.0 * x - 1.0 / (x + sqrt(x * x - 1.0)));
    // Between 1 and 2 the subtraction x - 1 is exact, and 2t + t*t is x*x - 1 without the
    // cancellation that squaring x first would bring. real_log1p then keeps the small result
    // accurate.
    double t = x - 1.0;
    return real_log1p(t + sqrt(2.0 * t + t * t));
}

double real_asinh(double x)
{
    if (std::isnan(x) || std::isinf(x))
        return x + x;
    double absx = fabs(x);
    // The cubic term is below rounding here, so x stands for its own inverse; returning it
    // preserves -0.0.
    if (absx < two_pow_m28)
        return x;
    double w;
    // The branches work on the magnitude and the sign is put back at the end, which is valid
    // because the function is odd. Above 2**28 the square root is indistinguishable from absx,
    // leaving log(2 * absx).
    if (absx > two_pow_p28) {
        w = log(absx) + ln2;
    } else if (absx > 2.0) {
        w = log(2.0 * absx + 1.0 / (sqrt(x * x + 1.0) + absx));
    } else {
        double t = x * x;
        // t / (1 + sqrt(1 + t)) is sqrt(1 + t) - 1 written without a subtraction of near-equal
        // numbers. For x = 1 the argument is 1 + 1/2.414 = 1.414, and real_log1p gives 0.881.
        w = real_log1p(absx + t / (1.0 + sqrt(1.0 + t)));
    }
    return copysign(w, x);
}

double real_atanh(double x)
{
    if (std::isnan(x))
        return x + x;
    double absx = fabs(x);
    // The end points 1 and -1 count as domain errors too, although the mathematical limit there is
    // infinite.
    if (absx >= 1.0) {
        errno = EDOM;
        return nan_value;
    }
    if (absx < two_pow_m28)
        return x;
    double t;
    if (absx < 0.5) {
        // Both branches compute 0.5 * log1p(2a / (1 - a)) for a = absx; this one splits the
        // quotient into 2a plus a small correction to keep more digits. For a = 0.25 it is 0.5 +
        // 0.5 * 0.25 / 0.75 = 0.6667, the same as 0.5 / 0.75.
        t = absx + absx;
        t = 0.5 * real_log1p(t + t * absx / (1.0 - absx));
    } else {
        t = 0.5 * real_log1p((absx + absx) / (1.0 - absx));
    }
    return copysign(t, x);
}

namespace {

// ---- Errors ----

// Raises the exception for a non-zero errno after a kernel gave r; false when the case is a
// harmless underflow and r stands.
bool raise_errno(double r)
{
    // Must be called with errno non-zero: a zero would fall into the last branch and be raised as
    // an operating system error.
    if (errno == EDOM) {
        OvErr_SetString(OvExc_ValueError, "math domain error");
    } else if (errno == ERANGE) {
        // ERANGE alone does not tell overflow from underflow, so the size of r decides. exp(-1000)
        // gives 0.0 and passes; an infinite result raises.
        if (fabs(r) < 1.0)
            return false;
        OvErr_SetString(OvExc_OverflowError, "math range error");
    } else {
        OvErr_SetFromErrnoWithFilenameObject(OvExc_ValueError, nullptr);
    }
    return true;
}

// The float r, or the error errno names.
OvObject *float_or_error(double r)
{
    // Call this directly after the kernel and any errno adjustment. Building the float comes last,
    // once errno has been judged.
    if (errno != 0 && raise_errno(r))
        return nullptr;
    return OvFloat_FromDouble(r);
}

// Converts an argument; false with the conversion's error.
inline bool as_double(OvObject *arg, double *x)
{
    *x = OvFloat_AsDouble(arg);
    // -1.0 is both a legitimate value and the conversion's failure mark, so the pending exception
    // has to be consulted to tell them apart.
    return !(*x == -1.0 && OvErr_Occurred() != nullptr);
}

// Unpacks and converts the two arguments of a two-argument function.
bool two_doubles(OvObject *args, const char *name, double *x, double *y)
{
    OvObject *ox, *oy;
    if (!OvArg_UnpackTuple(args, name, 2, 2, &ox, &oy))
        return false;
    // The second conversion is skipped when the first fails, so its exception is the one that
    // reaches the caller.
    return as_double(ox, x) && as_double(oy, y);
}

// Kernels are plain function pointers. The lambdas passed for them capture nothing, which is what
// lets them convert to these types.
typedef double (*Kernel1)(double);
typedef double (*Kernel2)(double, double);

// One argument through a kernel that may leave errno. A NaN from a non-NaN argument is a
// domain error; an infinity from a finite argument is a range error when the function can
// overflow and a domain error when it cannot.
OvObject *math_unary(OvObject *arg, Kernel1 kernel, bool can_overflow)
{
    double x;
    if (!as_double(arg, &x))
        return nullptr;
    errno = 0;
    double r = kernel(x);
    // A NaN or infinite result replaces whatever errno the C runtime left; a finite one keeps it,
    // so an underflow still reaches raise_errno. sqrt(-1) becomes EDOM, exp(1000) ERANGE, and
    // exp(inf) is accepted as infinity. A log of 0, passed with can_overflow false, becomes EDOM.
    if (std::isnan(r))
        errno = std::isnan(x) ? 0 : EDOM;
    else if (std::isinf(r))
        errno = std::isfinite(x) ? (can_overflow ? ERANGE : EDOM) : 0;
    return float_or_error(r);
}

// One argument through a kernel that sets errno itself.
OvObject *math_unary_own_errno(OvObject *arg, Kernel1 kernel)
{
    double x;
    if (!as_double(arg, &x))
        return nullptr;
    errno = 0;
    // Used where the result alone cannot name the error: gamma(0.0) and gamma(300.0) are both
    // infinite, yet the first is a domain error and the second an overflow. The kernel therefore
    // has to set errno on each failing path.
    return float_or_error(kernel(x));
}

// Two arguments through a kernel: a NaN from non-NaN arguments is a domain error, an
// infinity from finite ones a range error.
OvObject *math_binary(OvObject *args, Kernel2 kernel, const char *name)
{
    double x, y;
    if (!two_doubles(args, name, &x, &y))
        return nullptr;
    errno = 0;
    double r = kernel(x, y);
    // Arguments that are already NaN or infinite excuse a NaN or infinite result, so errno is
    // reset for them; a finite result keeps the runtime's errno.
    if (std::isnan(r))
        errno = (std::isnan(x) || std::isnan(y)) ? 0 : EDOM;
    else if (std::isinf(r))
        errno = (std::isfinite(x) && std::isfinite(y)) ? ERANGE : 0;
    return float_or_error(r);
}

// ---- Kernels ----

double atan2_kernel(double y, double x)
{
    if (std::isnan(x) || std::isnan(y))
        return nan_value;
    // The special cases are settled here, so the answer does not depend on the C runtime. Two
    // infinities give pi/4 when x is positive and 3*pi/4 when it is negative, with the sign of y.
    if (std::isinf(y)) {
        if (std::isinf(x))
            return copysign(copysign(1.0, x) == 1.0 ? 0.7853981633974483 : 2.356194490192345, y);
        return copysign(pi / 2.0, y);
    }
    // copysign(1.0, x) sees the sign of a negative zero, which x < 0.0 would miss: y = 0.0 with x
    // = -0.0 gives pi, while y = -0.0 with x = 1.0 gives -0.0.
    if (std::isinf(x) || y == 0.0)
        return copysign(copysign(1.0, x) == 1.0 ? 0.0 : pi, y);
    return atan2(y, x);
}

// Gamma by the Lanczos approximation with g = 6.024680040776729583740234375 and a rational
// function of 13 terms; integral arguments up to 23 come from a table of exact factorials.
constexpr int lanczos_n = 13;
constexpr double lanczos_g = 6.024680040776729583740234375;
// Must stay equal to lanczos_g - 0.5; gamma_kernel and lgamma_kernel use both constants in one
// formula.
constexpr double lanczos_g_minus_half = 5.524680040776729583740234375;
// Coefficients run from the constant term up to x**12, the order lanczos_rational relies on in
// both of its loops.
constexpr double lanczos_num_coeffs[lanczos_n] = {
    23531376880.41076,    42919803642.6491,    35711959237.35567,   17921034426.03721,
    6039542586.352028,    1439720407.3117216,  248874557.86205417,  31426415.585400194,
    2876370.6289353725,   186056.26539522348,  8071.672002365816,   210.82427775157936,
    2.5066282746310002,
};
// These are the expanded coefficients of x(x+1)...(x+11), lowest power first: the constant is 0,
// the x term is 11! = 39916800, and the x**11 term is 0 + 1 + ... + 11 = 66.
constexpr double lanczos_den_coeffs[lanczos_n] = {
    0.0,       39916800.0, 120543840.0, 150917976.0, 105258076.0, 45995730.0, 13339535.0,
    2637558.0, 357423.0,   32670.0,     1925.0,      66.0,        1.0,
};

constexpr int ngamma_integral = 23;
// Entry k holds k!, and gamma(n) is (n-1)!, hence the index x - 1 in gamma_kernel: gamma(5) reads
// entry 4, which is 24. The last entry, 22!, serves x = 23.
constexpr double gamma_integral[ngamma_integral] = {
    1.0,
    1.0,
    2.0,
    6.0,
    24.0,
    120.0,
    720.0,
    5040.0,
    40320.0,
    362880.0,
    3628800.0,
    39916800.0,
    479001600.0,
    6227020800.0,
    87178291200.0,
    1307674368000.0,
    20922789888000.0,
    355687428096000.0,
    6402373705728000.0,
    121645100408832000.0,
    2432902008176640000.0,
    51090942171709440000.0,
    1124000727777607680000.0,
};

// N(x) / D(x) for x > 0; large x evaluates both in 1/x, which scales them alike.
double lanczos_rational(double x)
{
    double num = 0.0, den = 0.0;
    // Horner's rule from the highest coefficient down. The other branch starts at the constant
    // term and divides by x, which yields both polynomials over x**12: the ratio is unchanged, and
    // the large arguments lgamma_kernel passes cannot overflow the powers.
    if (x < 5.0) {
        for (int i = lanczos_n; --i >= 0;) {
            num = num * x + lanczos_num_coeffs[i];
            den = den * x + lanczos_den_coeffs[i];
        }
    } else {
        for (int i = 0; i < lanczos_n; i++) {
            num = num / x + lanczos_num_coeffs[i];
            den = den / x + lanczos_den_coeffs[i];
        }
    }
    return num / den;
}

// sin(pi * x) for finite x, reduced so that the argument of sin or cos stays small.
double sin_pi_x(double x)
{
    // fmod is exact, so y in [0, 2) loses nothing even for large x. Rounding 2y picks the nearest
    // multiple of one half, which keeps the angle within pi/4 of zero. For x = 2.5, y is 0.5, case
    // 1 applies, and cos(0) gives exactly 1.
    double y = fmod(fabs(x), 2.0);
    double r;
    switch ((int)round(2.0 * y)) {
    case 0:
        r = sin(pi * y);
        break;
    case 1:
        r = cos(pi * (y - 0.5));
        break;
    case 2:
        // 1 - y, not y - 1, so that y = 1 gives +0.0.
        r = sin(pi * (1.0 - y));
        break;
    case 3:
        r = -cos(pi * (y - 1.5));
        break;
    // Reached with 4, when y is 1.75 or more; subtracting 2 moves the angle just below zero.
    default:
        r = sin(pi * (y - 2.0));
        break;
    }
    return copysign(1.0, x) * r;
}

double gamma_kernel(double x)
{
    // Positive infinity and NaN pass through without an error. Negative infinity has no limit to
    // return, so it is a domain error.
    if (!std::isfinite(x)) {
        if (std::isnan(x) || x > 0.0)
            return x;
        errno = EDOM;
        return nan_value;
    }
    if (x == 0.0) {
        errno = EDOM;
        // The value is an infinity with the sign of the zero, but EDOM makes the wrapper raise
        // instead of returning it.
        return 1.0 / x;
    }
    // Negative integers are poles. They must be removed before the code below, which divides by
    // sin(pi * x) and would meet a zero there.
    if (x == floor(x)) {
        if (x < 0.0) {
            errno = EDOM;
            return nan_value;
        }
        if (x <= ngamma_integral)
            return gamma_integral[(int)x - 1];
    }
    double absx = fabs(x);
    // Close to zero gamma(x) is 1/x to double precision. For the smallest subnormal arguments even
    // that quotient overflows, which is reported as a range error.
    if (absx < 1e-20) {
        double r = 1.0 / x;
        if (std::isinf(r))
            errno = ERANGE;
        return r;
    }
    // Beyond 200 a positive argument has long overflowed and a negative one has underflowed to
    // zero. Dividing 0.0 by the sine gives that zero its proper sign: for x = -200.5 the sine is
    // -1 and the result is -0.0.
    if (absx > 200.0) {
        if (x < 0.0)
            return 0.0 / sin_pi_x(x);
        errno = ERANGE;
        return inf_value;
    }

    // The rounding error of y, evaluated exactly as written, corrects the result.
    double y = absx + lanczos_g_minus_half;
    double q, z;
    // Subtracting the larger addend first recovers in z how far the rounded y lies from the true
    // sum. Algebraically z is zero, so a compiler allowed to reorder floating-point arithmetic
    // would remove the correction.
    if (absx > lanczos_g_minus_half) {
        q = y - absx;
        z = q - lanczos_g_minus_half;
    } else {
        q = y - lanczos_g_minus_half;
        z = q - absx;
    }
    // An error z in y changes y**(absx - 0.5) / exp(y) by the relative amount -z * g / y, since
    // absx - 0.5 - y is -g. This turns z into that fraction, which is added for positive x and,
    // because the power is then in the denominator, subtracted for negative x.
    z = z * lanczos_g / y;
    double r;
    if (x < 0.0) {
        // Reflection: gamma(-a) = -pi / (a * sin(pi * a) * gamma(a)), with gamma(a) expanded in
        // the divisions. For x = -0.5 the sine is 1 and gamma(0.5) is 1.7725, which gives -pi /
        // 0.5 / 1.7725 = -3.545.
        r = -pi / sin_pi_x(absx) / absx * exp(y) / lanczos_rational(absx);
        r -= z * r;
        if (absx < 140.0) {
            r /= pow(y, absx - 0.5);
        } else {
            // Two half powers keep the power itself finite.
            double sqrtpow = pow(y, absx / 2.0 - 0.25);
            r /= sqrtpow;
            r /= sqrtpow;
        }
    } else {
        r = lanczos_rational(absx) / exp(y);
        r += z * r;
        if (absx < 140.0) {
            r *= pow(y, absx - 0.5);
        } else {
            // At absx = 171 the whole power would be about e**882, past the double limit near
            // e**709, while its square root, about e**441, fits. r already holds the division by
            // exp(y), so the two multiplications can reach a finite result.
            double sqrtpow = pow(y, absx / 2.0 - 0.25);
            r *= sqrtpow;
            r *= sqrtpow;
        }
    }
    // Catches positive arguments below the cut-off of 200 whose gamma is already too large, which
    // happens from a little under 172.
    if (std::isinf(r))
        errno = ERANGE;
    return r;
}

double lgamma_kernel(double x)
{
    // Both infinities give positive infinity, unlike gamma_kernel, where the negative one is an
    // error.
    if (!std::isfinite(x))
        return std::isnan(x) ? x : inf_value;
    // Integers up to zero are poles; the two that remain, 1 and 2, have gamma 1 and so a logarithm
    // of exactly 0, which the general formula might miss by rounding.
    if (x == floor(x) && x <= 2.0) {
        if (x <= 0.0) {
            errno = EDOM;
            return inf_value;
        }
        return 0.0;
    }
    double absx = fabs(x);
    if (absx < 1e-20)
        return -log(absx);
    // The logarithm of the expression used in gamma_kernel, regrouped: with y = absx + g - 0.5,
    // log(L) - y + (absx - 0.5) * log(y) becomes the two lines here. Working in logarithms avoids
    // the overflow of gamma itself.
    double r = log(lanczos_rational(absx)) - lanczos_g;
    r += (absx - 0.5) * (log(absx + lanczos_g_minus_half) - 1.0);
    // The reflection formula in logarithms, with r so far holding the value for absx. For x = -0.5
    // it is 1.1447 - 0 + 0.6931 - 0.5724 = 1.2655, which is log(3.545).
    if (x < 0.0)
        r = log(pi) - log(fabs(sin_pi_x(absx))) - log(absx) - r;
    // The logarithm overflows as well for huge x: at 1e306 the product is about 7e308, above the
    // largest double.
    if (std::isinf(r))
        errno = ERANGE;
    return r;
}

// The error functions: a power series below 1.5, a continued fraction for erfc above it.
constexpr double erf_series_cutoff = 1.5;
constexpr int erf_series_terms = 25;
constexpr double erfc_contfrac_cutoff = 30.0;
constexpr int erfc_contfrac_terms = 50;

double erf_series(double x)
{
    double x2 = x * x;
    double acc = 0.0;
    double fk = (double)erf_series_terms + 0.5;
    for (int i = 0; i < erf_series_terms; i++) {
        // Evaluates the series from its last term inward, with fk falling from 25.5 to 1.5, so the
        // small terms are added first. The final factor x gives the result its sign, so negative x
        // needs no special handling.
        acc = 2.0 + x2 * acc / fk;
        fk -= 1.0;
    }
    // exp may underflow and set errno; the series itself has no error.
    int saved = errno;
    double e = exp(-x2);
    errno = saved;
    return acc * x * e / sqrtpi;
}

double erfc_contfrac(double x)
{
    // At 30 the factor exp(-900) is about 1e-391, far below the smallest double, so zero is the
    // rounded answer. The test also catches infinity, for which the recurrence would produce a
    // NaN.
    if (x >= erfc_contfrac_cutoff)
        return 0.0;
    double x2 = x * x;
    // p / q is the current convergent, and the _last values are the previous one, which the
    // recurrence also needs. In the loop a runs 0.5, 3, 7.5 and so on, while b is 2.5 + x2, 4.5 +
    // x2 and so on.
    double a = 0.0, da = 0.5;
    double p = 1.0, p_last = 0.0;
    double q = da + x2, q_last = 1.0;
    for (int i = 0; i < erfc_contfrac_terms; i++) {
        a += da;
        da += 2.0;
        double b = da + x2;
        double t = p;
        p = b * p - a * p_last;
        p_last = t;
        t = q;
        q = b * q - a * q_last;
        q_last = t;
    }
    // exp can underflow and leave ERANGE. For erf(28), whose result is 1.0, raise_errno would then
    // see a magnitude not below 1 and report an overflow, so errno is put back.
    int saved = errno;
    double e = exp(-x2);
    errno = saved;
    return p / q * x * e / sqrtpi;
}

double erf_kernel(double x)
{
    if (std::isnan(x))
        return x;
    double absx = fabs(x);
    if (absx < erf_series_cutoff)
        return erf_series(x);
    double cf = erfc_contfrac(absx);
    // Uses erf(x) = 1 - erfc(x), and the odd symmetry for negative x: cf - 1.0 is the negated
    // value for absx.
    return x > 0.0 ? 1.0 - cf : cf - 1.0;
}

double erfc_kernel(double x)
{
    if (std::isnan(x))
        return x;
    double absx = fabs(x);
    if (absx < erf_series_cutoff)
        return 1.0 - erf_series(x);
    double cf = erfc_contfrac(absx);
    // For positive x the fraction is returned as it is, because 1 - erf(x) would lose it: erfc(10)
    // is about 2e-45, but erf(10) rounds to 1. Negative x uses erfc(-a) = 2 - erfc(a).
    return x > 0.0 ? cf : 2.0 - cf;
}

// Logarithms: the special values first, the C runtime for finite positive x.
template <bool Base10>
double log_kernel(double x)
{
    // Zero and negative numbers set EDOM with different values, -infinity and NaN. Among
    // non-finite inputs, positive infinity and NaN are returned unchanged and negative infinity is
    // a domain error.
    if (std::isfinite(x)) {
        if (x > 0.0)
            return Base10 ? log10(x) : log(x);
        errno = EDOM;
        return x == 0.0 ? -inf_value : nan_value;
    }
    if (std::isnan(x) || x > 0.0)
        return x;
    errno = EDOM;
    return nan_value;
}

// A logarithm of any number: a long too large for a float is split into mantissa and binary
// exponent, so that the logarithm of any positive long exists.
OvObject *log_of_number(OvObject *arg, Kernel1 kernel)
{
    if (!OvLong_Check(arg))
        return math_unary(arg, kernel, false);
    // Zero and negative longs are refused before conversion, so the kernel calls below get
    // positive arguments and their errno need not be read.
    if (_OvLong_Sign(arg) <= 0) {
        OvErr_SetString(OvExc_ValueError, "math domain error");
        return nullptr;
    }
    double x = OvLong_AsDouble(arg);
    // An overflow in the conversion is expected for big longs and is cleared to take the split
    // route; any other exception goes to the caller.
    if (x == -1.0 && OvErr_Occurred() != nullptr) {
        if (!OvErr_ExceptionMatches(OvExc_OverflowError))
            return nullptr;
        OvErr_Clear();
        Ov_ssize_t e;
        x = _OvLong_Frexp((OvLongObject *)arg, &e);
        if (x == -1.0 && OvErr_Occurred() != nullptr)
            return nullptr;
        // log(m * 2**e) is log(m) + e * log(2), and calling the same kernel for 2.0 keeps this
        // right for either base. If 2**2000 is split as 0.5 and 2001, the sum is 2000 * log(2),
        // about 1386.3.
        return OvFloat_FromDouble(kernel(x) + kernel(2.0) * (double)e);
    }
    return OvFloat_FromDouble(kernel(x));
}

// ---- Module functions ----

#define MATH_UNARY(name, kernel, can_overflow)                                  \
    OvObject *math_##name(OvObject *, OvObject *arg)                            \
    {                                                                           \
        return math_unary(arg, [](double x) { return kernel(x); }, can_overflow); \
    }

// The last argument is can_overflow of math_unary: it decides whether an infinity from a finite
// argument raises OverflowError or ValueError. The macro's lambda is needed because the <cmath>
// names are overloaded, and calling them with a double selects the right version.
MATH_UNARY(acos, acos, false)
MATH_UNARY(asin, asin, false)
MATH_UNARY(atan, atan, false)
MATH_UNARY(cos, cos, false)
MATH_UNARY(sin, sin, false)
MATH_UNARY(tan, tan, false)
MATH_UNARY(tanh, tanh, false)
MATH_UNARY(sqrt, sqrt, false)
MATH_UNARY(fabs, fabs, false)
MATH_UNARY(ceil, ceil, false)
MATH_UNARY(floor, floor, false)
MATH_UNARY(cosh, cosh, true)
MATH_UNARY(sinh, sinh, true)
MATH_UNARY(exp, exp, true)
MATH_UNARY(acosh, real_acosh, false)
MATH_UNARY(asinh, real_asinh, false)
MATH_UNARY(atanh, real_atanh, false)
MATH_UNARY(expm1, real_expm1, true)
MATH_UNARY(log1p, real_log1p, true)

#undef MATH_UNARY

OvObject *math_gamma(OvObject *, OvObject *arg) { return math_unary_own_errno(arg, gamma_kernel); }
OvObject *math_lgamma(OvObject *, OvObject *arg) { return math_unary_own_errno(arg, lgamma_kernel); }
// The error-function kernels leave errno at zero, so once the argument has converted, these two
// calls do not raise a math error.
OvObject *math_erf(OvObject *, OvObject *arg) { return math_unary_own_errno(arg, erf_kernel); }
OvObject *math_erfc(OvObject *, OvObject *arg) { return math_unary_own_errno(arg, erfc_kernel); }

// The tuple holds y first, matching the parameter order of atan2_kernel, so math_binary's own x
// and y are swapped in meaning here.
OvObject *math_atan2(OvObject *, OvObject *args) { return math_binary(args, atan2_kernel, "atan2"); }

OvObject *math_copysign(OvObject *, OvObject *args)
{
    return math_binary(args, [](double x, double y) { return copysign(x, y); }, "copysign");
}

OvObject *math_degrees(OvObject *, OvObject *arg)
{
    double x;
    if (!as_double(arg, &x))
        return nullptr;
    // The factor is 180 / pi. The product is not checked through errno, so a huge finite angle can
    // come back as infinity without an exception.
    return OvFloat_FromDouble(x * 57.29577951308232);
}

OvObject *math_radians(OvObject *, OvObject *arg)
{
    double x;
    if (!as_double(arg, &x))
        return nullptr;
    return OvFloat_FromDouble(x * 0.017453292519943295);
}

OvObject *math_fmod(OvObject *, OvObject *args)
{
    double x, y;
    if (!two_doubles(args, "fmod", &x, &y))
        return nullptr;
    // fmod(x, inf) is x for finite x, whatever the C runtime thinks.
    if (std::isinf(y) && std::isfinite(x))
        return OvFloat_FromDouble(x);
    errno = 0;
    // A zero divisor or an infinite x gives NaN, and the test below turns that into a domain error
    // unless an argument was NaN itself.
    double r = fmod(x, y);
    if (std::isnan(r))
        errno = (std::isnan(x) || std::isnan(y)) ? 0 : EDOM;
    return float_or_error(r);
}

OvObject *math_hypot(OvObject *, OvObject *args)
{
    double x, y;
    if (!two_doubles(args, "hypot", &x, &y))
        return nullptr;
    // An infinite side wins even over a NaN.
    if (std::isinf(x))
        return OvFloat_FromDouble(fabs(x));
    if (std::isinf(y))
        return OvFloat_FromDouble(fabs(y));
    errno = 0;
    // Infinite sides have returned by now, so an infinite result means overflow: two sides of
    // 1.5e308 would need 2.1e308 and raise a range error.
    double r = hypot(x, y);
    if (std::isnan(r))
        errno = (std::isnan(x) || std::isnan(y)) ? 0 : EDOM;
    else if (std::isinf(r))
        errno = (std::isfinite(x) && std::isfinite(y)) ? ERANGE : 0;
    return float_or_error(r);
}

OvObject *math_pow(OvObject *, OvObject *args)
{
    double x, y;
    if (!two_doubles(args, "pow", &x, &y))
        return nullptr;
    double r;
    errno = 0;
    // Non-finite operands are decided case by case here and do not reach the runtime's pow. The
    // order of the tests matters, since each branch relies on the earlier ones having failed.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        if (std::isnan(x)) {
            // A zero exponent gives 1 even for a NaN base, and in the next branch a base of 1
            // gives 1 even for a NaN exponent; otherwise the NaN is passed on.
            r = y == 0.0 ? 1.0 : x;
        } else if (std::isnan(y)) {
            r = x == 1.0 ? 1.0 : y;
        } else if (std::isinf(x)) {
            // An odd exponent keeps the sign of an infinite base: (-inf)**3 is -inf, (-inf)**2 is
            // inf, and (-inf)**-3 is -0.0. An infinite exponent does not count as odd.
            bool odd_y = std::isfinite(y) && fmod(fabs(y), 2.0) == 1.0;
            if (y > 0.0)
                r = odd_y ? x : fabs(x);
            else if (y == 0.0)
                r = 1.0;
            else
                r = odd_y ? copysign(0.0, x) : 0.0;
        } else if (fabs(x) == 1.0) {
            // From here on x is finite and y is infinite. A magnitude of 1 gives 1; otherwise the
            // result is infinite or zero depending on whether the magnitude is above or below 1
            // and on the sign of y.
            r = 1.0;
        } else if (y > 0.0 && fabs(x) > 1.0) {
            r = y;
        } else if (y < 0.0 && fabs(x) < 1.0) {
            // y is negative infinity, so -y is the positive infinity to return. With a zero base
            // this is a division by zero, reported as a domain error.
            r = -y;
            if (x == 0.0)
                errno = EDOM;
        } else {
            r = 0.0;
        }
    } else {
        r = pow(x, y);
        // An infinite result from a zero base, as in 0.0 ** -1, is a domain error; from any other
        // base it is overflow. A NaN, as from (-8.0) ** 0.5, is a domain error too.
        if (std::isnan(r))
            errno = EDOM;
        else if (std::isinf(r))
            errno = x == 0.0 ? EDOM : ERANGE;
    }
    return float_or_error(r);
}

OvObject *math_log(OvObject *, OvObject *args)
{
    OvObject *arg, *base = nullptr;
    if (!OvArg_UnpackTuple(args, "log", 1, 2, &arg, &base))
        return nullptr;
    OvObject *num = log_of_number(arg, log_kernel<false>);
    // Covers two exits at once: a failed logarithm returns null with its exception set, and a call
    // without a base returns num directly, handing its reference to the caller.
    if (num == nullptr || base == nullptr)
        return num;
    OvObject *den = log_of_number(base, log_kernel<false>);
    if (den == nullptr) {
        Ov_DECREF(num);
        return nullptr;
    }
    // log(x, b) is log(x) / log(b). For base 1 the divisor is 0.0, and that case is left to the
    // division. Both operands are owned here and released whether or not it succeeds.
    OvObject *r = OvNumber_Divide(num, den);
    Ov_DECREF(num);
    Ov_DECREF(den);
    return r;
}

OvObject *math_log10(OvObject *, OvObject *arg) { return log_of_number(arg, log_kernel<true>); }

OvObject *math_ldexp(OvObject *, OvObject *args)
{
    double x;
    OvObject *oexp;
    if (!OvArg_ParseTuple(args, "dO:ldexp", &x, &oexp))
        return nullptr;
    // A float exponent is refused explicitly rather than truncated.
    if (!OvInt_Check(oexp) && !OvLong_Check(oexp)) {
        OvErr_SetString(OvExc_TypeError, "Expected an int or long as second argument to ldexp.");
        return nullptr;
    }
    int overflow;
    Ov_long e = OvLong_AsLongAndOverflow(oexp, &overflow);
    if (e == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    // An exponent beyond a C long over- or underflows as the extreme one does.
    if (overflow != 0)
        e = overflow < 0 ? INT32_MIN : INT32_MAX;
    double r;
    errno = 0;
    // No exponent changes a zero, an infinity or a NaN, so ldexp(0.0, e) stays zero even when e
    // was clamped above.
    if (x == 0.0 || !std::isfinite(x)) {
        r = x;
    } else {
        r = ldexp(x, (int)e);
        // ldexp(1.0, 2000) is infinite and raises a range error. ldexp(1.0, -2000) is 0.0, which
        // is returned even if the runtime set ERANGE, because raise_errno ignores results below 1.
        if (std::isinf(r))
            errno = ERANGE;
    }
    return float_or_error(r);
}

OvObject *math_frexp(OvObject *, OvObject *arg)
{
    double x;
    if (!as_double(arg, &x))
        return nullptr;
    // C leaves the exponent unspecified for infinities and NaN, so those skip the call and report
    // the exponent 0 set here.
    int e = 0;
    if (std::isfinite(x) && x != 0.0)
        x = frexp(x, &e);
    return Ov_BuildValue("(di)", x, e);
}

OvObject *math_modf(OvObject *, OvObject *arg)
{
    double x;
    if (!as_double(arg, &x))
        return nullptr;
    // An infinity is its own integer part, and its fraction is a zero of the same sign: modf(-inf)
    // gives (-0.0, -inf).
    if (std::isinf(x))
        return Ov_BuildValue("(dd)", copysign(0.0, x), x);
    if (std::isnan(x))
        return Ov_BuildValue("(dd)", x, x);
    double ipart;
    x = modf(x, &ipart);
    return Ov_BuildValue("(dd)", x, ipart);
}

// ---- fsum ----

// Non-overlapping partial sums in increasing order of magnitude; the first 32 live in the
// caller's frame.
constexpr Ov_ssize_t fsum_local_partials = 32;

// p points either at local or at a heap block this object owns; n counts the partials in use and m
// the room. Since p may point into the object itself, a plain copy would refer to the other
// object's array, so it is passed by reference.
struct Partials {
    double local[fsum_local_partials];
    double *p = local;
    Ov_ssize_t n = 0;
    Ov_ssize_t m = fsum_local_partials;

    ~Partials()
    {
        if (p != local)
            OvMem_Free(p);
    }

    // Appends x, doubling the room when it is full.
    bool append(double x)
    {
        if (n >= m) {
            Ov_ssize_t new_m = m + m;
            void *v = nullptr;
            // The limit keeps the byte count below 2**63. Past it v stays null and the request
            // ends in the same MemoryError as a failed allocation.
            if (new_m < ((Ov_ssize_t)1 << 60)) {
                if (p == local) {
                    v = OvMem_Malloc(sizeof(double) * (size_t)new_m);
                    if (v != nullptr)
                        memcpy(v, local, sizeof(local));
                } else {
                    v = OvMem_Realloc(p, sizeof(double) * (size_t)new_m);
                }
            }
            if (v == nullptr) {
                OvErr_SetString(OvExc_MemoryError, "math.fsum partials");
                return false;
            }
            // p changes only after the allocation has succeeded, so after a failure it still names
            // the old storage and the destructor can release it.
            p = (double *)v;
            m = new_m;
        }
        p[n++] = x;
        return true;
    }

    // The correctly rounded sum of the partials.
    double total() const
    {
        Ov_ssize_t i = n;
        if (i == 0)
            return 0.0;
        // Adds from the largest partial down and stops at the first addition that rounds, with the
        // lost part in lo. The remaining partials are too small to change hi, except when lo is
        // exactly half a step.
        double hi = p[--i], lo = 0.0;
        while (i > 0) {
            double x = hi;
            double y = p[--i];
            hi = x + y;
            double yr = hi - x;
            lo = y - yr;
            if (lo != 0.0)
                break;
        }
        // Round half-way cases by the sign of the partials beneath, which decide them.
        if (i > 0 && ((lo < 0.0 && p[i - 1] < 0.0) || (lo > 0.0 && p[i - 1] > 0.0))) {
            // Adding 2 * lo moves hi exactly when lo was a tie. With partials 1e-16, 1 and 1e16,
            // hi is 1e16 and lo is 1; the 1e-16 below has the same sign, and 1e16 + 2 differs from
            // hi by exactly 2, so the sum is rounded up to 1e16 + 2.
            double y = lo * 2.0;
            double x = hi + y;
            double yr = x - hi;
            if (y == yr)
                hi = x;
        }
        return hi;
    }
};

// Sums the items of iter into partials; false with an exception.
bool fsum_items(OvObject *iter, Partials &ps, double *special_sum, double *inf_sum)
{
    for (;;) {
        OvObject *item = OvIter_Next(iter);
        // The iterator returns null both at its end and on failure; a pending exception tells
        // which.
        if (item == nullptr)
            return OvErr_Occurred() == nullptr;
        double x = OvFloat_AsDouble(item);
        Ov_DECREF(item);
        if (x == -1.0 && OvErr_Occurred() != nullptr)
            return false;
        double xsave = x;
        Ov_ssize_t kept = 0;
        // Each step replaces x and a partial by their rounded sum hi and its exact error lo, which
        // requires the larger magnitude first, hence the swap. The errors that are not zero are
        // written back in place, which works because kept never passes j. Adding 1e16 to the
        // partial 1 keeps 1 as the error and carries 1e16 on.
        for (Ov_ssize_t j = 0; j < ps.n; j++) {
            double y = ps.p[j];
            if (fabs(x) < fabs(y))
                std::swap(x, y);
            double hi = x + y;
            double yr = hi - x;
            double lo = y - yr;
            if (lo != 0.0)
                ps.p[kept++] = lo;
            x = hi;
        }
        ps.n = kept;
        // A running sum that cancelled to zero is not stored; the errors already kept hold
        // whatever remains.
        if (x == 0.0)
            continue;
        if (!std::isfinite(x)) {
            // A non-finite sum from finite items overflowed; otherwise it is an infinity or
            // a NaN among the items, which the special sum collects.
            if (std::isfinite(xsave)) {
                OvErr_SetString(OvExc_OverflowError, "intermediate overflow in fsum");
                return false;
            }
            if (std::isinf(xsave))
                *inf_sum += xsave;
            *special_sum += xsave;
            // Once an infinity or NaN has been seen, special_sum supplies the result, so the
            // finite partials are dropped. The loop goes on, since a later item may still be an
            // opposite infinity or fail to convert.
            ps.n = 0;
        } else if (!ps.append(x)) {
            return false;
        }
    }
}

OvObject *math_fsum(OvObject *, OvObject *seq)
{
    OvObject *iter = OvObject_GetIter(seq);
    if (iter == nullptr)
        return nullptr;
    Partials ps;
    double special_sum = 0.0, inf_sum = 0.0;
    bool ok = fsum_items(iter, ps, &special_sum, &inf_sum);
    Ov_DECREF(iter);
    if (!ok)
        return nullptr;
    // special_sum stays 0.0 unless a non-finite item was met, and neither an infinity nor a NaN
    // compares equal to zero. inf_sum collects infinities alone, so a NaN in it means both signs
    // occurred, whereas a NaN item simply gives a NaN result.
    if (special_sum != 0.0) {
        if (std::isnan(inf_sum)) {
            OvErr_SetString(OvExc_ValueError, "-inf + inf in fsum");
            return nullptr;
        }
        return OvFloat_FromDouble(special_sum);
    }
    return OvFloat_FromDouble(ps.total());
}

// ---- Integers ----

OvObject *math_factorial(OvObject *, OvObject *arg)
{
    Ov_long x;
    if (OvFloat_Check(arg)) {
        double dx = OvFloat_AS_DOUBLE(arg);
        if (!std::isfinite(dx) || dx != floor(dx)) {
            OvErr_SetString(OvExc_ValueError, "factorial() only accepts integral values");
            return nullptr;
        }
        // Going through a long leaves the range check to OvLong_AsLong instead of casting a double
        // that may not fit.
        OvObject *lx = OvLong_FromDouble(dx);
        if (lx == nullptr)
            return nullptr;
        x = OvLong_AsLong(lx);
        Ov_DECREF(lx);
    } else {
        x = OvInt_AsLong(arg);
    }
    // One check serves both conversions above, and it has to come before the sign test, or a
    // failed conversion would be reported as a negative argument.
    if (x == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    if (x < 0) {
        OvErr_SetString(OvExc_ValueError, "factorial() not defined for negative values");
        return nullptr;
    }
    OvObject *result = OvInt_FromLong(1);
    // Multiplies upward, so 3 runs 1*1, 1*2, 2*3 and returns 6, while 0 skips the loop and returns
    // 1. A failed multiplication leaves result null, which ends the loop and is returned with the
    // exception set.
    for (int64_t i = 1; i <= x && result != nullptr; i++) {
        OvObject *factor = OvInt_FromLong((Ov_long)i);
        if (factor == nullptr) {
            Ov_DECREF(result);
            return nullptr;
        }
        OvObject *product = OvNumber_Multiply(result, factor);
        Ov_DECREF(factor);
        // The old product is released only after the new one has been made from it, so one
        // reference is held between rounds.
        Ov_DECREF(result);
        result = product;
    }
    return result;
}

OvObject *math_trunc(OvObject *, OvObject *arg)
{
    // The argument is not converted to a float: its own method chooses the result, which is
    // returned unchanged.
    return OvObject_CallMethod(arg, "__trunc__", nullptr);
}

OvObject *math_isnan(OvObject *, OvObject *arg)
{
    double x;
    if (!as_double(arg, &x))
        return nullptr;
    return OvBool_FromLong(std::isnan(x));
}

OvObject *math_isinf(OvObject *, OvObject *arg)
{
    double x;
    if (!as_double(arg, &x))
        return nullptr;
    return OvBool_FromLong(std::isinf(x));
}

// The flag must match how the function reads its second parameter: METH_O passes the argument
// itself, METH_VARARGS a tuple that the function unpacks. log uses a tuple because its base is
// optional. The null row ends the table.
OvMethodDef math_methods[] = {
    {"acos", math_acos, METH_O, "acos(x)\n\nReturn the arc cosine (measured in radians) of x."},
    {"acosh", math_acosh, METH_O, "acosh(x)\n\nReturn the inverse hyperbolic cosine of x."},
    {"asin", math_asin, METH_O, "asin(x)\n\nReturn the arc sine (measured in radians) of x."},
    {"asinh", math_asinh, METH_O, "asinh(x)\n\nReturn the inverse hyperbolic sine of x."},
    {"atan", math_atan, METH_O, "atan(x)\n\nReturn the arc tangent (measured in radians) of x."},
    {"atan2", math_atan2, METH_VARARGS,
     "atan2(y, x)\n\nReturn the arc tangent (measured in radians) of y/x.\n"
     "Unlike atan(y/x), the signs of both x and y are considered."},
    {"atanh", math_atanh, METH_O, "atanh(x)\n\nReturn the inverse hyperbolic tangent of x."},
    {"ceil", math_ceil, METH_O,
     "ceil(x)\n\nReturn the ceiling of x as a float.\nThis is the smallest integral value >= x."},
    {"copysign", math_copysign, METH_VARARGS, "copysign(x, y)\n\nReturn x with the sign of y."},
    {"cos", math_cos, METH_O, "cos(x)\n\nReturn the cosine of x (measured in radians)."},
    {"cosh", math_cosh, METH_O, "cosh(x)\n\nReturn the hyperbolic cosine of x."},
    {"degrees", math_degrees, METH_O, "degrees(x)\n\nConvert angle x from radians to degrees."},
    {"erf", math_erf, METH_O, "erf(x)\n\nError function at x."},
    {"erfc", math_erfc, METH_O, "erfc(x)\n\nComplementary error function at x."},
    {"exp", math_exp, METH_O, "exp(x)\n\nReturn e raised to the power of x."},
    {"expm1", math_expm1, METH_O,
     "expm1(x)\n\nReturn exp(x)-1.\n"
     "This function avoids the loss of precision involved in the direct evaluation of exp(x)-1 "
     "for small x."},
    {"fabs", math_fabs, METH_O, "fabs(x)\n\nReturn the absolute value of the float x."},
    {"factorial", math_factorial, METH_O,
     "factorial(x) -> Integral\n\nFind x!. Raise a ValueError if x is negative or non-integral."},
    {"floor", math_floor, METH_O,
     "floor(x)\n\nReturn the floor of x as a float.\nThis is the largest integral value <= x."},
    {"fmod", math_fmod, METH_VARARGS,
     "fmod(x, y)\n\nReturn fmod(x, y), according to platform C.  x % y may differ."},
    {"frexp", math_frexp, METH_O,
     "frexp(x)\n\nReturn the mantissa and exponent of x, as pair (m, e).\n"
     "m is a float and e is an int, such that x = m * 2.**e.\n"
     "If x is 0, m and e are both 0.  Else 0.5 <= abs(m) < 1.0."},
    {"fsum", math_fsum, METH_O,
     "fsum(iterable)\n\nReturn an accurate floating point sum of values in the iterable.\n"
     "Assumes IEEE-754 floating point arithmetic."},
    {"gamma", math_gamma, METH_O, "gamma(x)\n\nGamma function at x."},
    {"hypot", math_hypot, METH_VARARGS,
     "hypot(x, y)\n\nReturn the Euclidean distance, sqrt(x*x + y*y)."},
    {"isinf", math_isinf, METH_O,
     "isinf(x) -> bool\n\nCheck if float x is infinite (positive or negative)."},
    {"isnan", math_isnan, METH_O, "isnan(x) -> bool\n\nCheck if float x is not a number (NaN)."},
    {"ldexp", math_ldexp, METH_VARARGS, "ldexp(x, i)\n\nReturn x * (2**i)."},
    {"lgamma", math_lgamma, METH_O,
     "lgamma(x)\n\nNatural logarithm of absolute value of Gamma function at x."},
    {"log", math_log, METH_VARARGS,
     "log(x[, base])\n\nReturn the logarithm of x to the given base.\n"
     "If the base not specified, returns the natural logarithm (base e) of x."},
    {"log1p", math_log1p, METH_O,
     "log1p(x)\n\nReturn the natural logarithm of 1+x (base e).\n"
     "The result is computed in a way which is accurate for x near zero."},
    {"log10", math_log10, METH_O, "log10(x)\n\nReturn the base 10 logarithm of x."},
    {"modf", math_modf, METH_O,
     "modf(x)\n\nReturn the fractional and integer parts of x.  Both results carry the sign\n"
     "of x and are floats."},
    {"pow", math_pow, METH_VARARGS, "pow(x, y)\n\nReturn x**y (x to the power of y)."},
    {"radians", math_radians, METH_O, "radians(x)\n\nConvert angle x from degrees to radians."},
    {"sin", math_sin, METH_O, "sin(x)\n\nReturn the sine of x (measured in radians)."},
    {"sinh", math_sinh, METH_O, "sinh(x)\n\nReturn the hyperbolic sine of x."},
    {"sqrt", math_sqrt, METH_O, "sqrt(x)\n\nReturn the square root of x."},
    {"tan", math_tan, METH_O, "tan(x)\n\nReturn the tangent of x (measured in radians)."},
    {"tanh", math_tanh, METH_O, "tanh(x)\n\nReturn the hyperbolic tangent of x."},
    {"trunc", math_trunc, METH_O,
     "trunc(x:Real) -> Integral\n\nTruncates x to the nearest Integral toward 0. Uses the "
     "__trunc__ magic method."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char math_doc[] =
    "This module is always available.  It provides access to the\n"
    "mathematical functions defined by the C standard.";

}  // namespace

// C linkage keeps the function's name unmangled, so it can be found by that plain name.
extern "C" void initmath(void)
{
    OvObject *m = Ov_InitModule4_64("math", math_methods, math_doc, nullptr, ORVANE_API_VERSION);
    // If the module could not be created there is nothing to attach the constants to; the function
    // returns no value, so it simply stops.
    if (m == nullptr)
        return;
    OvModule_AddObject(m, "pi", OvFloat_FromDouble(pi));
    OvModule_AddObject(m, "tau", OvFloat_FromDouble(6.283185307179586));
    OvModule_AddObject(m, "e", OvFloat_FromDouble(2.718281828459045));
}
