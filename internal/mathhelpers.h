// Real functions that math and cmath share. They never raise: a domain error sets errno to
// EDOM where noted, and the C runtime calls beneath them may set errno as they do.
#ifndef OV_INTERNAL_MATHHELPERS_H
#define OV_INTERNAL_MATHHELPERS_H

// Inverse hyperbolic cosine; EDOM and a NaN below 1.
double real_acosh(double x);
// Inverse hyperbolic sine.
double real_asinh(double x);
// Inverse hyperbolic tangent; EDOM and a NaN for |x| >= 1.
double real_atanh(double x);
// exp(x) - 1, accurate near zero.
double real_expm1(double x);
// log(1 + x), accurate near zero.
double real_log1p(double x);

#endif
