// The exception classes' start-up, in steps that can run on their own.
#ifndef OV_INTERNAL_EXCEPTIONS_H
#define OV_INTERNAL_EXCEPTIONS_H

#include "Orvane.h"

// One published class: its short name and its type record.
struct _OvExc_Entry {
    const char *name;
    OvTypeObject *type;
};

// The classes in the order start-up publishes them.
const _OvExc_Entry *_OvExc_PublishedClasses(size_t *count);
// The number of built-in exception classes.
size_t _OvExc_ClassCount(void);

// Readies every class, a base before its subclasses. 0 or -1.
int _OvExc_ReadyClasses(void);
// Adds every class under its short name to the module dict (failures ignored) and to the
// builtins dict. 0, or -1 when an insertion into the builtins dict failed.
int _OvExc_AddClasses(OvObject *module_dict, OvObject *builtins_dict);
// Makes the shared MemoryError and recursion RuntimeError instances (fatal on failure).
void _OvExc_MakeSharedInstances(void);

// An exception class: an old-style class, or a type object carrying the fast exception flag.
inline bool _OvExceptionClass_Check(OvObject *x)
{
    return OvClass_Check(x) ||
           (OvType_Check(x) && OvType_FastSubclass((OvTypeObject *)x, Ov_TPFLAGS_BASE_EXC_SUBCLASS));
}

// The class of an exception instance (an old-style instance's class), or null for any other
// object.
inline OvObject *_OvExceptionInstance_Class(OvObject *x)
{
    if (OvInstance_Check(x))
        return ((OvInstanceObject *)x)->in_class;
    if (OvType_FastSubclass(Ov_TYPE(x), Ov_TPFLAGS_BASE_EXC_SUBCLASS))
        return (OvObject *)Ov_TYPE(x);
    return nullptr;
}

// Start-up of the classes: readies them, makes module "exceptions", publishes the classes
// there and in __builtin__, and makes the shared instances. Fatal errors on failure.
extern "C" void _OvExc_Init(void);
// Shut-down: releases the shared instances.
extern "C" void _OvExc_Fini(void);

#endif
