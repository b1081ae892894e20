/* Locale-independent reading and writing of floating-point text. */
#ifndef OV_OVSTRTOD_H
#define OV_OVSTRTOD_H

#include "object.h"

OV_BEGIN_DECLS

/* Flags of OvOS_double_to_string. */
#define OV_DTS_ALWAYS_SIGN 0x01   /* "+" before non-negative values and NaN */
#define OV_DTS_ADD_DOT_ZERO 0x02  /* ".0" after integral values in positional notation */
#define OV_DTS_ALTERNATE 0x04     /* keep a trailing point; 'g' keeps its trailing zeros */

/* Kinds reported through the last argument of OvOS_double_to_string. */
#define OV_DTS_FINITE 0
#define OV_DTS_INFINITE 1
#define OV_DTS_NAN 2

/* Reads a double from the start of s, "inf", "infinity" and "nan" included (any case); no
 * white space is skipped. Without endptr the whole text must be the number. -1.0 with
 * ValueError when there is no number, MemoryError when memory runs out, and, when
 * overflow_exception is given, that exception on overflow (otherwise an infinity). */
OvAPI_FUNC(double) OvOS_string_to_double(const char *s, char **endptr, OvObject *overflow_exception);

/* Formats val with code 'e', 'E', 'f', 'F', 'g', 'G' or 'r' (shortest; precision 0) and
 * the OV_DTS_* flags. The result comes from the C heap (release it with OvMem_Free); null
 * with an exception on failure. *type (when type is not null) receives OV_DTS_FINITE,
 * OV_DTS_INFINITE or OV_DTS_NAN. */
OvAPI_FUNC(char *) OvOS_double_to_string(double val, char format_code, int precision, int flags, int *type);

/* An optional sign and "inf", "infinity" or "nan", any case. Otherwise -1.0 with *endptr at
 * p. Never raises. */
OvAPI_FUNC(double) _Ov_parse_inf_or_nan(const char *p, char **endptr);

/* Checks and removes the underscores of number text s (s[len] is NUL), then hands the cleaned
 * text to innerfunc(text, length, arg). A misplaced underscore raises ValueError "could not
 * convert string to <what>: <s>". */
OvAPI_FUNC(OvObject *) _Ov_string_to_number_with_underscores(
    const char *s, Ov_ssize_t len, const char *what, OvObject *obj, void *arg,
    OvObject *(*innerfunc)(const char *, Ov_ssize_t, void *));

/* Deprecated interfaces. */
OvAPI_FUNC(double) OvOS_ascii_strtod(const char *str, char **ptr);
OvAPI_FUNC(double) OvOS_ascii_atof(const char *str);
OvAPI_FUNC(char *) OvOS_ascii_formatd(char *buffer, size_t buf_size, const char *format, double d);

OV_END_DECLS

#endif /* OV_OVSTRTOD_H */
