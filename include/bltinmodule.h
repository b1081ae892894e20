/* The __builtin__ module. */
#ifndef OV_BLTINMODULE_H
#define OV_BLTINMODULE_H

#include "object.h"

OV_BEGIN_DECLS

/* Creates __builtin__ with its functions, types and constants (start-up, once). The module
 * (borrowed; sys.modules owns it), or null with the exception set. */
OvAPI_FUNC(OvObject *) _OvBuiltin_Init(void);

OV_END_DECLS

#endif /* OV_BLTINMODULE_H */
