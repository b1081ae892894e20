/* Booleans. */
#ifndef OV_BOOLOBJECT_H
#define OV_BOOLOBJECT_H

#include "object.h"
#include "intobject.h"

OV_BEGIN_DECLS

OvAPI_DATA(OvTypeObject) OvBool_Type;

/* Compares the type exactly, so a plain int 0 or 1 does not pass. */
#define OvBool_Check(op) (Ov_TYPE(op) == &OvBool_Type)

/* The only two bool objects; never deallocated. */
OvAPI_DATA(OvIntObject) _Ov_ZeroStruct;
OvAPI_DATA(OvIntObject) _Ov_TrueStruct;

#define Ov_False ((OvObject *)&_Ov_ZeroStruct)
#define Ov_True ((OvObject *)&_Ov_TrueStruct)

/* The comma expression takes the caller's reference and returns within one statement, so the macro
   stays whole as the body of an unbraced if. */
#define Ov_RETURN_TRUE return (Ov_INCREF(Ov_True), Ov_True)
#define Ov_RETURN_FALSE return (Ov_INCREF(Ov_False), Ov_False)

OvAPI_FUNC(OvObject *) OvBool_FromLong(Ov_long);

OV_END_DECLS

#endif /* OV_BOOLOBJECT_H */
