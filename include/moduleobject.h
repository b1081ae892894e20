/* Module objects: a namespace whose attributes are the entries of one dict. */
#ifndef OV_MODULEOBJECT_H
#define OV_MODULEOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

typedef struct {
    OvObject_HEAD
    OvObject *md_dict;
} OvModuleObject;

OvAPI_DATA(OvTypeObject) OvModule_Type;

#define OvModule_Check(op) OvObject_TypeCheck(op, &OvModule_Type)
#define OvModule_CheckExact(op) (Ov_TYPE(op) == &OvModule_Type)

/* A new module named name, its dict holding __name__, __doc__ (None) and __package__ (None).
 * New reference or null. */
OvAPI_FUNC(OvObject *) OvModule_New(const char *name);
/* The module's dict (borrowed; made when missing) or null. */
OvAPI_FUNC(OvObject *) OvModule_GetDict(OvObject *module);
/* The module's __name__ as text owned by the str in its dict, or null. */
OvAPI_FUNC(char *) OvModule_GetName(OvObject *module);
/* The module's __file__ the same way, or null. */
OvAPI_FUNC(char *) OvModule_GetFilename(OvObject *module);
/* Replaces the values of the module's globals by None: first the names with one leading
 * underscore, then every other str key except __builtins__. Never raises. */
OvAPI_FUNC(void) _OvModule_Clear(OvObject *module);

OV_END_DECLS

#endif /* OV_MODULEOBJECT_H */
