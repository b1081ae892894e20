// Type machinery shared inside the library: the MRO computation and subclass registration.
#ifndef OV_INTERNAL_TYPESLOTS_H
#define OV_INTERNAL_TYPESLOTS_H

#include "internal/core.h"

// Sets tp_mro from the C3 linearisation; 0 or -1.
int _OvType_ComputeMro(OvTypeObject *type);
// The C3 linearisation as a new list, or null.
OvObject *_OvType_Linearize(OvTypeObject *type);

// Registers type in base's subclass list / removes it again.
int _OvType_AddSubclass(OvTypeObject *base, OvTypeObject *type);
void _OvType_RemoveSubclass(OvTypeObject *base, OvTypeObject *type);

#endif
