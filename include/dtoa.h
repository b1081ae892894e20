/* Correctly rounded conversion between doubles and decimal digit strings, independent of the
 * C library and the locale. Callers hold the global interpreter lock: the big-integer free
 * lists and caches behind these routines are process-wide and unsynchronised. */
#ifndef OV_DTOA_H
#define OV_DTOA_H

#include "ovport.h"

OV_BEGIN_DECLS

/* Reads the decimal number at the start of s (optional sign, digits with an optional ".",
 * optional exponent; no white space, no "inf"/"nan") into the nearest double, ties to even.
 * *endptr (when endptr is not null) receives the position after the text consumed, s itself
 * when there is no number. Overflow gives a signed infinity and sets errno to ERANGE;
 * underflow gives a signed zero and leaves errno alone; running out of memory sets errno to
 * ENOMEM and gives -1.0. */
OvAPI_FUNC(double) _Ov_dg_strtod(const char *s, char **endptr);

/* Decimal digits of d: the value is 0.DIGITS * 10**(*decpt), trailing zeros never included.
 * mode 0: shortest digits that read back to d (the nearest such when several qualify);
 * mode 2: max(1, ndigits) significant digits; mode 3: through ndigits places after the
 * point (ndigits may be negative; the digits may be empty); modes 1 and 4 to 9 are the
 * further variants; other modes act as 0. Rounding is half to even. *sign receives the sign
 * bit of d. An infinity or a NaN gives "Infinity" or "NaN" with *decpt 9999, zero gives "0"
 * with *decpt 1. *rve (when rve is not null) receives the end of the digits. Null only when
 * memory runs out. The result is released with _Ov_dg_freedtoa. */
OvAPI_FUNC(char *) _Ov_dg_dtoa(double d, int mode, int ndigits, int *decpt, int *sign, char **rve);
OvAPI_FUNC(void) _Ov_dg_freedtoa(char *s);

OV_END_DECLS

#endif /* OV_DTOA_H */
