/* Machine integers (int). */
#ifndef OV_INTOBJECT_H
#define OV_INTOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* An immutable 32-bit integer. While the object sits on the int free list, ob_type links
 * to the next free object. */
typedef struct {
    OvObject_HEAD
    Ov_long ob_ival;
} OvIntObject;

OvAPI_DATA(OvTypeObject) OvInt_Type;

#define OvInt_Check(op) OvType_FastSubclass(Ov_TYPE(op), Ov_TPFLAGS_INT_SUBCLASS)
#define OvInt_CheckExact(op) (Ov_TYPE(op) == &OvInt_Type)

/* Unchecked access to an int known to be one. */
#define OvInt_AS_LONG(op) (((OvIntObject *)(op))->ob_ival)

/* Creation. */
OvAPI_FUNC(OvObject *) OvInt_FromLong(Ov_long);
OvAPI_FUNC(OvObject *) OvInt_FromSize_t(size_t);
OvAPI_FUNC(OvObject *) OvInt_FromSsize_t(Ov_ssize_t);
OvAPI_FUNC(OvObject *) OvInt_FromString(char *, char **, int);
OvAPI_FUNC(OvObject *) OvInt_FromUnicode(Ov_UCS2 *, Ov_ssize_t, int);

/* Conversions to C integers: -1 (all ones for the mask forms) with the exception set on
 * failure. */
OvAPI_FUNC(Ov_long) OvInt_AsLong(OvObject *);
OvAPI_FUNC(int) _OvInt_AsInt(OvObject *);
OvAPI_FUNC(Ov_ssize_t) OvInt_AsSsize_t(OvObject *);
OvAPI_FUNC(Ov_ulong) OvInt_AsUnsignedLongMask(OvObject *);
OvAPI_FUNC(Ov_ulonglong) OvInt_AsUnsignedLongLongMask(OvObject *);

OvAPI_FUNC(Ov_long) OvInt_GetMax(void);

/* Text of an int in a base from 2 to 36, with the prefix of that base. */
OvAPI_FUNC(OvObject *) _OvInt_Format(OvIntObject *, int base, int newstyle);

/* Start-up and shut-down of the small-int cache and the int allocator. */
OvAPI_FUNC(int) _OvInt_Init(void);
OvAPI_FUNC(int) OvInt_ClearFreeList(void);
OvAPI_FUNC(void) OvInt_Fini(void);

OV_END_DECLS

#endif /* OV_INTOBJECT_H */
