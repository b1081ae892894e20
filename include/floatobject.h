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

#define OvFloat_Check(op) OvObject_TypeCheck(op, &OvFloat_Type)
#define OvFloat_CheckExact(op) (Ov_TYPE(op) == &OvFloat_Type)

/* Unchecked access to a float known to be one. */
#define OvFloat_AS_DOUBLE(op) (((OvFloatObject *)(op))->ob_fval)

OvAPI_FUNC(OvObject *) OvFloat_FromDouble(double);
OvAPI_FUNC(double) OvFloat_AsDouble(OvObject *);

/* Frees the blocks that hold no live float; answers the number of floats still alive. */
OvAPI_FUNC(int) OvFloat_ClearFreeList(void);

OV_END_DECLS

#endif /* OV_FLOATOBJECT_H */
