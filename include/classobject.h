/* Bound and unbound methods. */
#ifndef OV_CLASSOBJECT_H
#define OV_CLASSOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* A callable with the object it is bound to (null: unbound) and the class it was found in. */
typedef struct {
    OvObject_HEAD
    OvObject *im_func;        /* owned, never null */
    OvObject *im_self;        /* owned, may be null; chains the free list */
    OvObject *im_class;       /* owned, may be null; an unbound method always has one */
    OvObject *im_weakreflist; /* weak references to the method */
} OvMethodObject;

OvAPI_DATA(OvTypeObject) OvMethod_Type;

#define OvMethod_Check(op) (Ov_TYPE(op) == &OvMethod_Type)

OvAPI_FUNC(OvObject *) OvMethod_New(OvObject *func, OvObject *self, OvObject *klass);
OvAPI_FUNC(OvObject *) OvMethod_Function(OvObject *im);
OvAPI_FUNC(OvObject *) OvMethod_Self(OvObject *im);
OvAPI_FUNC(OvObject *) OvMethod_Class(OvObject *im);
OvAPI_FUNC(int) OvMethod_ClearFreeList(void);
OvAPI_FUNC(void) OvMethod_Fini(void);

/* Unchecked accessors (borrowed). */
#define OvMethod_GET_FUNCTION(meth) (((OvMethodObject *)(meth))->im_func)
#define OvMethod_GET_SELF(meth) (((OvMethodObject *)(meth))->im_self)
#define OvMethod_GET_CLASS(meth) (((OvMethodObject *)(meth))->im_class)

OV_END_DECLS

#endif /* OV_CLASSOBJECT_H */
