/* super: attribute lookup that starts after a given class in the MRO of an object's type. */
#ifndef OV_SUPEROBJECT_H
#define OV_SUPEROBJECT_H

#include "object.h"

OV_BEGIN_DECLS

typedef struct {
    OvObject_HEAD
    OvTypeObject *type;     /* the class after which the lookup starts */
    OvObject *obj;          /* the bound instance or class; null when unbound */
    OvTypeObject *obj_type; /* the type whose MRO is searched; null when unbound */
} OvSuperObject;

OvAPI_DATA(OvTypeObject) OvSuper_Type;

OV_END_DECLS

#endif /* OV_SUPEROBJECT_H */
