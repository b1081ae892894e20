/* Slices and Ellipsis. */
#ifndef OV_SLICEOBJECT_H
#define OV_SLICEOBJECT_H

#include "object.h"

/* Keeps the three parts of a slice as objects and declares the calls that turn them into
   Ov_ssize_t indices for a sequence of a given length. */
OV_BEGIN_DECLS

/* The three parts of a[start:stop:step]; each is None when omitted, never NULL. */
typedef struct {
    OvObject_HEAD
    OvObject *start;
    OvObject *stop;
    OvObject *step;
} OvSliceObject;

OvAPI_DATA(OvTypeObject) OvSlice_Type;
OvAPI_DATA(OvTypeObject) OvEllipsis_Type;

/* The singleton written `...` in subscripts. */
OvAPI_DATA(OvObject) _Ov_EllipsisObject;
/* Address of a single static object, so identity is tested by comparing pointers. */
#define Ov_Ellipsis (&_Ov_EllipsisObject)

/* Matches the exact type only; an instance of a subtype fails the test. */
#define OvSlice_Check(op) (Ov_TYPE(op) == &OvSlice_Type)

OvAPI_FUNC(OvObject *) OvSlice_New(OvObject *start, OvObject *stop, OvObject *step);
OvAPI_FUNC(OvObject *) _OvSlice_FromIndices(Ov_ssize_t start, Ov_ssize_t stop);
OvAPI_FUNC(int) _OvSlice_Unpack(OvObject *slice, Ov_ssize_t *start, Ov_ssize_t *stop,
                                Ov_ssize_t *step);
/* start and stop go in by address and can be rewritten to suit length; step goes by value, so the
   caller's copy stays unchanged. */
OvAPI_FUNC(Ov_ssize_t) _OvSlice_AdjustIndices(Ov_ssize_t length, Ov_ssize_t *start,
                                              Ov_ssize_t *stop, Ov_ssize_t step);
OvAPI_FUNC(int) OvSlice_GetIndicesEx(OvObject *slice, Ov_ssize_t length, Ov_ssize_t *start,
                                     Ov_ssize_t *stop, Ov_ssize_t *step, Ov_ssize_t *slicelength);
OvAPI_FUNC(int) OvSlice_GetIndices(OvObject *slice, Ov_ssize_t length, Ov_ssize_t *start,
                                   Ov_ssize_t *stop, Ov_ssize_t *step);

OV_END_DECLS

#endif /* OV_SLICEOBJECT_H */
