/* The sys module's native interface. */
#ifndef OV_SYSMODULE_H
#define OV_SYSMODULE_H

#include "object.h"

OV_BEGIN_DECLS

/* The sys attribute (borrowed), or null without an exception when it is missing. */
OvAPI_FUNC(OvObject *) OvSys_GetObject(const char *name);

/* Formatted writes to sys.stdout / sys.stderr with the C runtime's conventions ("%Id" a size,
 * "%p" 16 upper-case digits). They never fail and leave a pending exception in place. */
OvAPI_FUNC(void) OvSys_WriteStdout(const char *format, ...);
OvAPI_FUNC(void) OvSys_WriteStderr(const char *format, ...);

OV_END_DECLS

#endif /* OV_SYSMODULE_H */
