/* CObjects: the older, unnamed form of a capsule. */
#ifndef OV_COBJECT_H
#define OV_COBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* A pointer, an optional description and a destructor: called with (cobject) when desc is
 * null, with (cobject, desc) otherwise. */
typedef struct {
    OvObject_HEAD
    void *cobject;
    void *desc;
    void (*destructor)(void *);
} OvCObject;

OvAPI_DATA(OvTypeObject) OvCObject_Type;

#define OvCObject_Check(op) (Ov_TYPE(op) == &OvCObject_Type)

OvAPI_FUNC(OvObject *) OvCObject_FromVoidPtr(void *cobj, void (*destructor)(void *));
/* desc must not be null. */
OvAPI_FUNC(OvObject *) OvCObject_FromVoidPtrAndDesc(void *cobj, void *desc,
                                                    void (*destructor)(void *, void *));
/* The pointer of a CObject, or of any valid capsule; null with TypeError otherwise. */
OvAPI_FUNC(void *) OvCObject_AsVoidPtr(OvObject *self);
OvAPI_FUNC(void *) OvCObject_GetDesc(OvObject *self);
/* Replaces the pointer of a CObject that has no destructor: 1, else 0 with TypeError. */
OvAPI_FUNC(int) OvCObject_SetVoidPtr(OvObject *self, void *cobj);
/* The pointer of attribute `name` of module `module_name`, imported; null with an exception. */
OvAPI_FUNC(void *) OvCObject_Import(const char *module_name, const char *name);

OV_END_DECLS

#endif /* OV_COBJECT_H */
