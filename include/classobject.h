/* Old-style classes and instances; bound and unbound methods. */
#ifndef OV_CLASSOBJECT_H
#define OV_CLASSOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* An old-style class: name, base classes and namespace, with the cached attribute hooks. */
typedef struct {
    OvObject_HEAD
    OvObject *cl_bases;       /* tuple of old-style classes, never null */
    OvObject *cl_dict;        /* the namespace, a dict */
    OvObject *cl_name;        /* a str */
    OvObject *cl_getattr;     /* cached "__getattr__", "__setattr__", "__delattr__", or null */
    OvObject *cl_setattr;
    OvObject *cl_delattr;
    OvObject *cl_weakreflist; /* weak references to the class */
} OvClassObject;

/* An instance of an old-style class. */
typedef struct {
    OvObject_HEAD
    OvObject *in_class;       /* exactly an OvClassObject */
    OvObject *in_dict;        /* the attributes, a dict */
    OvObject *in_weakreflist; /* weak references to the instance */
} OvInstanceObject;

OvAPI_DATA(OvTypeObject) OvClass_Type;
OvAPI_DATA(OvTypeObject) OvInstance_Type;

#define OvClass_Check(op) (Ov_TYPE(op) == &OvClass_Type)
#define OvInstance_Check(op) (Ov_TYPE(op) == &OvInstance_Type)

/* A new class; bases null means none. A base that is no old-style class hands the call to
 * its own type. */
OvAPI_FUNC(OvObject *) OvClass_New(OvObject *bases, OvObject *dict, OvObject *name);
/* 1 when klass is base, derives from it, or from an item of a base tuple; never raises. */
OvAPI_FUNC(int) OvClass_IsSubclass(OvObject *klass, OvObject *base);
/* An instance with __init__ run (the call of a class). */
OvAPI_FUNC(OvObject *) OvInstance_New(OvObject *klass, OvObject *args, OvObject *kw);
/* An instance without calling __init__; a given dict is shared. */
OvAPI_FUNC(OvObject *) OvInstance_NewRaw(OvObject *klass, OvObject *dict);
/* The raw value of name in the instance dict, else in the class and its bases (borrowed, no
 * descriptor binding); never raises. */
OvAPI_FUNC(OvObject *) _OvInstance_Lookup(OvObject *pinst, OvObject *name);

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
