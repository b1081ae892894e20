/* Start-up, shut-down and unrecoverable errors. */
#ifndef OV_LIFECYCLE_H
#define OV_LIFECYCLE_H

#include "ovport.h"

OV_BEGIN_DECLS

OvAPI_FUNC(void) Ov_FatalError(const char *message) Ov_NO_RETURN;

/* 1 between the start of Ov_InitializeEx and the early steps of Ov_Finalize. */
OvAPI_FUNC(int) Ov_IsInitialized(void);

/* The program name (not copied; "orvane" by default) and the home directory (not copied;
 * null: ORVANEHOME unless -E). */
OvAPI_FUNC(void) Ov_SetProgramName(char *name);
OvAPI_FUNC(char *) Ov_GetProgramName(void);
OvAPI_FUNC(void) Ov_SetOrvaneHome(char *home);
OvAPI_FUNC(char *) Ov_GetOrvaneHome(void);

/* The module search path (';'-separated), the prefix (the exec prefix is the same text) and
 * the program's full path, computed once per process on first use. */
OvAPI_FUNC(char *) Ov_GetPath(void);
OvAPI_FUNC(char *) Ov_GetPrefix(void);
OvAPI_FUNC(char *) Ov_GetExecPrefix(void);
OvAPI_FUNC(char *) Ov_GetProgramFullPath(void);

/* Registers a function run at the end of Ov_Finalize, last registered first; -1 when 32 are
 * registered already. */
OvAPI_FUNC(int) Ov_AtExit(void (*func)(void));

/* C-level signal handlers, by the signal numbers programs see. */
typedef void (*OvOS_sighandler_t)(int);
/* The current handler of the signal, left in place; SIG_ERR for a number the C runtime does
 * not know (only 2, 4, 8, 11, 15, 21 and 22 exist). */
OvAPI_FUNC(OvOS_sighandler_t) OvOS_getsig(int sig);
/* Installs a handler (interrupting blocking calls, not restarting them); the previous one. */
OvAPI_FUNC(OvOS_sighandler_t) OvOS_setsig(int sig, OvOS_sighandler_t handler);

OV_END_DECLS

#endif /* OV_LIFECYCLE_H */
