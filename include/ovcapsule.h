/* Capsules: objects that carry a named machine pointer between modules. */
#ifndef OV_OVCAPSULE_H
#define OV_OVCAPSULE_H

#include "object.h"

OV_BEGIN_DECLS

OvAPI_DATA(OvTypeObject) OvCapsule_Type;

typedef void (*OvCapsule_Destructor)(OvObject *);

#define OvCapsule_CheckExact(op) (Ov_TYPE(op) == &OvCapsule_Type)

OvAPI_FUNC(OvObject *) OvCapsule_New(void *pointer, const char *name,
                                     OvCapsule_Destructor destructor);
OvAPI_FUNC(void *) OvCapsule_GetPointer(OvObject *capsule, const char *name);
OvAPI_FUNC(OvCapsule_Destructor) OvCapsule_GetDestructor(OvObject *capsule);
OvAPI_FUNC(const char *) OvCapsule_GetName(OvObject *capsule);
OvAPI_FUNC(void *) OvCapsule_GetContext(OvObject *capsule);
OvAPI_FUNC(int) OvCapsule_IsValid(OvObject *capsule, const char *name);
OvAPI_FUNC(int) OvCapsule_SetPointer(OvObject *capsule, void *pointer);
OvAPI_FUNC(int) OvCapsule_SetDestructor(OvObject *capsule, OvCapsule_Destructor destructor);
OvAPI_FUNC(int) OvCapsule_SetName(OvObject *capsule, const char *name);
OvAPI_FUNC(int) OvCapsule_SetContext(OvObject *capsule, void *context);
/* The pointer of the capsule "module.attr[.attr...]", importing the module (with no_block,
 * without waiting for another thread's import); null with an exception. */
OvAPI_FUNC(void *) OvCapsule_Import(const char *name, int no_block);

OV_END_DECLS

#endif /* OV_OVCAPSULE_H */
