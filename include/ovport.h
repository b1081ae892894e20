/* Basic widths, limits and the export macros of the Halvet C API.
 *
 * The data model is fixed: a "long" of the API is 32 bits (Ov_long), sizes and counts are
 * 64-bit signed (Ov_ssize_t), unicode code units are 16 bits (Ov_UCS2). The host's own
 * `long` never appears in a signature. */
#ifndef OV_PORT_H
#define OV_PORT_H

#include <stddef.h>
#include <stdint.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

typedef int64_t Ov_ssize_t;
typedef uint64_t Ov_size_t;
typedef int32_t Ov_long;
typedef uint32_t Ov_ulong;
typedef int64_t Ov_longlong;
typedef uint64_t Ov_ulonglong;
typedef intptr_t Ov_intptr_t;
typedef uintptr_t Ov_uintptr_t;
typedef uint16_t Ov_UCS2;
typedef Ov_UCS2 Ov_UNICODE;
typedef uint8_t Ov_uint8;

#define OV_SSIZE_T_MAX ((Ov_ssize_t)INT64_MAX)
#define OV_SSIZE_T_MIN ((Ov_ssize_t)INT64_MIN)
#define OV_SIZE_MAX ((Ov_size_t)UINT64_MAX)
#define OV_LONG_MAX ((Ov_long)INT32_MAX)
#define OV_LONG_MIN ((Ov_long)INT32_MIN)
#define OV_ULONG_MAX ((Ov_ulong)UINT32_MAX)
#define OV_LLONG_MAX ((Ov_longlong)INT64_MAX)
#define OV_LLONG_MIN ((Ov_longlong)INT64_MIN)
#define OV_ULLONG_MAX ((Ov_ulonglong)UINT64_MAX)
#define OV_SIZEOF_LONG 4
#define OV_SIZEOF_VOID_P 8
#define OV_SIZEOF_SIZE_T 8
#define OV_UNICODE_SIZE 2

#ifdef __cplusplus
#define OV_BEGIN_DECLS extern "C" {
#define OV_END_DECLS }
#else
#define OV_BEGIN_DECLS
#define OV_END_DECLS
#endif

/* Every exported function and data object of the library is declared through these two
 * macros, and nothing else is exported (the build hides all other symbols). */
#define OV_EXPORTED __attribute__((visibility("default")))
#define OvAPI_FUNC(RTYPE) OV_EXPORTED RTYPE
#define OvAPI_DATA(RTYPE) extern OV_EXPORTED RTYPE
/* Entry point of an extension module's init function. */
#ifdef __cplusplus
#define OvMODINIT_FUNC extern "C" OV_EXPORTED void
#else
#define OvMODINIT_FUNC OV_EXPORTED void
#endif

#define Ov_LOCAL_INLINE(type) static inline type
#define Ov_ARITHMETIC_RIGHT_SHIFT(TYPE, I, J) ((I) >> (J))
#define Ov_SAFE_DOWNCAST(VALUE, WIDE, NARROW) ((NARROW)(VALUE))
#define Ov_CHARMASK(c) ((unsigned char)((c) & 0xff))

#ifdef __GNUC__
#define Ov_NO_RETURN __attribute__((noreturn))
#define Ov_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define Ov_NO_RETURN
#define Ov_PRINTF_LIKE(f, a)
#endif

#endif /* OV_PORT_H */
