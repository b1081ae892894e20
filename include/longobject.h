/* Long integers: arbitrary precision with 30-bit digits. */
#ifndef OV_LONGOBJECT_H
#define OV_LONGOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* A digit holds 30 bits in a 32-bit word; two-digit intermediates use 64-bit words. */
typedef uint32_t Ov_digit;
typedef int32_t Ov_sdigit;
typedef uint64_t Ov_twodigits;
typedef int64_t Ov_stwodigits;

#define OvLong_SHIFT 30
#define OvLong_BASE ((Ov_digit)1 << OvLong_SHIFT)
#define OvLong_MASK ((Ov_digit)(OvLong_BASE - 1))

/* The magnitude in base 2**30, least significant digit first; ob_size is the digit count,
 * negated for a negative value, 0 for zero. The top digit of a handed-out long is non-zero. */
typedef struct {
    OvObject_VAR_HEAD
    Ov_digit ob_digit[1];
} OvLongObject;

OvAPI_DATA(OvTypeObject) OvLong_Type;

#define OvLong_Check(op) OvType_FastSubclass(Ov_TYPE(op), Ov_TPFLAGS_LONG_SUBCLASS)
#define OvLong_CheckExact(op) (Ov_TYPE(op) == &OvLong_Type)

/* Digit value of a byte for bases up to 36; 37 for a byte that is no digit. */
OvAPI_DATA(int) _OvLong_DigitValue[256];

/* Allocation and shape. */
OvAPI_FUNC(OvLongObject *) _OvLong_New(Ov_ssize_t);
OvAPI_FUNC(OvObject *) _OvLong_Copy(OvLongObject *);
OvAPI_FUNC(int) _OvLong_Sign(OvObject *);
OvAPI_FUNC(size_t) _OvLong_NumBits(OvObject *);

/* From C values. */
OvAPI_FUNC(OvObject *) OvLong_FromLong(Ov_long);
OvAPI_FUNC(OvObject *) OvLong_FromUnsignedLong(Ov_ulong);
OvAPI_FUNC(OvObject *) OvLong_FromLongLong(Ov_longlong);
OvAPI_FUNC(OvObject *) OvLong_FromUnsignedLongLong(Ov_ulonglong);
OvAPI_FUNC(OvObject *) OvLong_FromSsize_t(Ov_ssize_t);
OvAPI_FUNC(OvObject *) OvLong_FromSize_t(size_t);
OvAPI_FUNC(OvObject *) OvLong_FromDouble(double);
OvAPI_FUNC(OvObject *) OvLong_FromVoidPtr(void *);

/* To C values; errors return -1 (all ones for unsigned results) with the exception set. */
OvAPI_FUNC(Ov_long) OvLong_AsLongAndOverflow(OvObject *, int *);
OvAPI_FUNC(Ov_long) OvLong_AsLong(OvObject *);
OvAPI_FUNC(int) _OvLong_AsInt(OvObject *);
OvAPI_FUNC(Ov_longlong) OvLong_AsLongLongAndOverflow(OvObject *, int *);
OvAPI_FUNC(Ov_ssize_t) OvLong_AsSsize_t(OvObject *);
OvAPI_FUNC(Ov_ulong) OvLong_AsUnsignedLong(OvObject *);
OvAPI_FUNC(Ov_ulong) OvLong_AsUnsignedLongMask(OvObject *);
OvAPI_FUNC(Ov_longlong) OvLong_AsLongLong(OvObject *);
OvAPI_FUNC(Ov_ulonglong) OvLong_AsUnsignedLongLong(OvObject *);
OvAPI_FUNC(Ov_ulonglong) OvLong_AsUnsignedLongLongMask(OvObject *);
OvAPI_FUNC(double) OvLong_AsDouble(OvObject *);
OvAPI_FUNC(void *) OvLong_AsVoidPtr(OvObject *);

/* Byte arrays (two's complement for signed values) and the exact binary split. */
OvAPI_FUNC(OvObject *) _OvLong_FromByteArray(const unsigned char *, size_t, int little_endian,
                                             int is_signed);
OvAPI_FUNC(int) _OvLong_AsByteArray(OvLongObject *, unsigned char *, size_t, int little_endian,
                                    int is_signed);
OvAPI_FUNC(double) _OvLong_Frexp(OvLongObject *, Ov_ssize_t *);

/* Text. */
OvAPI_FUNC(OvObject *) _OvLong_Format(OvObject *, int base, int addL, int newstyle);
OvAPI_FUNC(OvObject *) OvLong_FromString(const char *, char **, int);
/* Start-up: readies the sys.long_info type (1). */
OvAPI_FUNC(int) _OvLong_Init(void);
/* A new sys.long_info record (30 bits per digit, 4-byte digits). */
OvAPI_FUNC(OvObject *) OvLong_GetInfo(void);
OvAPI_FUNC(OvObject *) OvLong_FromUnicode(Ov_UCS2 *, Ov_ssize_t, int);

OV_END_DECLS

#endif /* OV_LONGOBJECT_H */
