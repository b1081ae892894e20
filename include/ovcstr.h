/* C-string helpers: the bounded formatter, integer readers, case-blind comparison. */
#ifndef OV_OVCSTR_H
#define OV_OVCSTR_H

#include "object.h"

OV_BEGIN_DECLS

/* printf-style formatting into buf of size bytes. The result is the length of the text when
 * it fits in size characters, else -1; a size above 2147483646 gives -666 and formats
 * nothing. Whenever size is not 0, buf[size - 1] is NUL, so a text of exactly size
 * characters loses its last one: callers treat a result < 0 or >= size as truncated.
 * "%ld" reads an Ov_long, "%zd" and "%Id" an Ov_ssize_t, "%I64d" and "%lld" 64 bits;
 * "%p" is 16 upper-case hex digits without prefix. There is no "%n". */
OvAPI_FUNC(int) OvOS_snprintf(char *buf, size_t size, const char *format, ...);
OvAPI_FUNC(int) OvOS_vsnprintf(char *buf, size_t size, const char *format, va_list va);

/* Integer readers with the language's prefixes ("0x", "0o", "0b", and a bare leading "0" as
 * octal in base 0). Overflow sets errno to ERANGE and saturates; errno is otherwise left
 * alone, so callers clear it first. *end (when end is not null) receives the stop position. */
OvAPI_FUNC(Ov_ulong) OvOS_strtoul(const char *str, char **end, int base);
OvAPI_FUNC(Ov_long) OvOS_strtol(const char *str, char **end, int base);

/* Case-insensitive comparison (C tolower); negative, 0 or positive. */
OvAPI_FUNC(int) OvOS_mystrnicmp(const char *a, const char *b, Ov_ssize_t n);
OvAPI_FUNC(int) OvOS_mystricmp(const char *a, const char *b);

OV_END_DECLS

#endif /* OV_OVCSTR_H */
