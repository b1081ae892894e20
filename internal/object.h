// The generic object layer's tables shared with the tests.
#ifndef OV_INTERNAL_OBJECT_H
#define OV_INTERNAL_OBJECT_H

#include "internal/core.h"

// One step of the start-up readying: the type's name, the type (null while it is not built
// yet) and the fatal message when it cannot be readied.
struct OvReadyRow {
    const char *name;
    OvTypeObject *type;
    const char *message;
};

// The readying order of _Ov_ReadyTypes.
extern const OvReadyRow _Ov_ReadyTable[];
extern const int _Ov_ReadyTable_Count;

#endif
