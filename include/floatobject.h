/* Floats. */
#ifndef OV_FLOATOBJECT_H
#define OV_FLOATOBJECT_H

#include "object.h"
#include "typeobject.h"

OV_BEGIN_DECLS

/* An immutable IEEE binary64 value. While the object sits on the float free list, ob_type
 * links to the next free object. */
typedef struct {
    OvObject_HEAD
    double ob_fval;
} OvFloatObject;

OvAPI_DATA(OvTypeObject) OvFloat_Type;

/* The byte format of a C floating type, stored as a C int. */
typedef enum {
    OvFloatFormat_Unknown = 0,            /* no IEEE layout: the bits are computed */
    OvFloatFormat_IEEEBigEndian = 1,
    OvFloatFormat_IEEELittleEndian = 2,
    OvFloatFormat_IEEEArmMixedEndian = 3  /* doubles only: two little-endian halves, high first */
} OvFloatFormat;

#define OvFloat_Check(op) OvObject_TypeCheck(op, &OvFloat_Type)
#define OvFloat_CheckExact(op) (Ov_TYPE(op) == &OvFloat_Type)

/* Unchecked access to a float known to be one. */
#define OvFloat_AS_DOUBLE(op) (((OvFloatObject *)(op))->ob_fval)

OvAPI_FUNC(OvObject *) OvFloat_FromDouble(double);
/* Parses a str (or a single-segment character buffer) as float text, underscores between
 * digits allowed; *pend, when given, is only set to null. */
OvAPI_FUNC(OvObject *) OvFloat_FromString(OvObject *, char **pend);
/* The value of a float, or of the object's nb_float result; -1.0 with an exception. */
OvAPI_FUNC(double) OvFloat_AsDouble(OvObject *);

/* The str form (at most 20 bytes) and the repr form (at most 25 bytes) into buf. */
OvAPI_FUNC(void) OvFloat_AsString(char *buf, OvFloatObject *);
OvAPI_FUNC(void) OvFloat_AsReprString(char *buf, OvFloatObject *);

/* The largest finite double, the smallest normal positive double, and a new sys.float_info
 * record. */
OvAPI_FUNC(double) OvFloat_GetMax(void);
OvAPI_FUNC(double) OvFloat_GetMin(void);
OvAPI_FUNC(OvObject *) OvFloat_GetInfo(void);

/* Start-up: detects the byte formats of C float and double and builds the sys.float_info
 * type. */
OvAPI_FUNC(void) _OvFloat_Init(void);

/* IEEE binary32 (4 bytes) and binary64 (8 bytes) in either byte order (le non-zero: least
 * significant byte first). Packing answers 0 or -1, unpacking the value or -1.0, with an
 * exception set on failure. */
OvAPI_FUNC(int) _OvFloat_Pack4(double x, unsigned char *p, int le);
OvAPI_FUNC(int) _OvFloat_Pack8(double x, unsigned char *p, int le);
OvAPI_FUNC(double) _OvFloat_Unpack4(const unsigned char *p, int le);
OvAPI_FUNC(double) _OvFloat_Unpack8(const unsigned char *p, int le);

/* x (finite, non-zero) rounded to ndigits decimal places (-308..323), halfway cases away
 * from zero: a new float. */
OvAPI_FUNC(OvObject *) _Ov_double_round(double x, int ndigits);

/* Frees the blocks that hold no live float; answers the number of floats still alive. */
OvAPI_FUNC(int) OvFloat_ClearFreeList(void);
/* Shut-down: clears the free list and, when verbose, reports the floats still alive. */
OvAPI_FUNC(void) OvFloat_Fini(void);

OV_END_DECLS

#endif /* OV_FLOATOBJECT_H */
