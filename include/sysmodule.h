/* The sys module's native interface. */
#ifndef OV_SYSMODULE_H
#define OV_SYSMODULE_H

#include <stdio.h>
#include "object.h"

OV_BEGIN_DECLS

/* Start-up: creates module sys (borrowed; null with the exception set). */
OvAPI_FUNC(OvObject *) _OvSys_Init(void);

/* The sys attribute (borrowed), or null without an exception when it is missing. */
OvAPI_FUNC(OvObject *) OvSys_GetObject(const char *name);
/* Stores v as the sys attribute; null deletes it (0 when it was absent). 0 or -1. */
OvAPI_FUNC(int) OvSys_SetObject(const char *name, OvObject *v);
/* The C stream of the sys attribute when it is an open file object, else def. */
OvAPI_FUNC(FILE *) OvSys_GetFile(const char *name, FILE *def);

/* Formatted writes to sys.stdout / sys.stderr with the C runtime's conventions ("%Id" a size,
 * "%p" 16 upper-case digits). They never fail and leave a pending exception in place. */
OvAPI_FUNC(void) OvSys_WriteStdout(const char *format, ...);
OvAPI_FUNC(void) OvSys_WriteStderr(const char *format, ...);

/* sys.path from a ';'-separated list (empty items kept). Failures are fatal. */
OvAPI_FUNC(void) OvSys_SetPath(const char *path);
/* sys.argv from the vector ([''] when empty); with updatepath the script's directory (or '')
 * goes in front of sys.path. Failures are fatal. */
OvAPI_FUNC(void) OvSys_SetArgv(int argc, char **argv);
OvAPI_FUNC(void) OvSys_SetArgvEx(int argc, char **argv, int updatepath);

/* The -W options, kept in one process-wide list that sys.warnoptions shows. */
OvAPI_FUNC(void) OvSys_ResetWarnOptions(void);
OvAPI_FUNC(void) OvSys_AddWarnOption(const char *option);
OvAPI_FUNC(int) OvSys_HasWarnOptions(void);

/* The object's size as sys.getsizeof reports it (the collector header included), or
 * (size_t)-1 with an exception set. */
OvAPI_FUNC(size_t) _OvSys_GetSizeOf(OvObject *o);

/* Build information: the revision (empty) and the short branch ("unknown"). */
OvAPI_FUNC(const char *) Ov_SubversionRevision(void);
OvAPI_FUNC(const char *) Ov_SubversionShortBranch(void);

OV_END_DECLS

#endif /* OV_SYSMODULE_H */
