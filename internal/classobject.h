// Old-style classes and instances: the lookups shared with other files.
#ifndef OV_INTERNAL_CLASSOBJECT_H
#define OV_INTERNAL_CLASSOBJECT_H

#include "Orvane.h"

// The class lookup: the class dict, then each base depth first, left to right. Borrowed or
// null (never an exception); *where (when given) the class it was found in.
OvObject *_OvClass_FindAttr(OvObject *klass, OvObject *name, OvObject **where);

// The instance's plain lookup (its dict, then the class lookup with a descriptor bound to
// it; no __getattr__ hook): new reference, or null without an exception when missing.
OvObject *_OvInstance_GetAttrPlain(OvObject *inst, OvObject *name);
// The full lookup, the attribute slot of instances.
OvObject *_OvInstance_GetAttr(OvObject *inst, OvObject *name);

#endif
