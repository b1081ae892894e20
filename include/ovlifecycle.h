/* Start-up, shut-down and unrecoverable errors. */
#ifndef OV_LIFECYCLE_H
#define OV_LIFECYCLE_H

#include "ovport.h"

OV_BEGIN_DECLS

OvAPI_FUNC(void) Ov_FatalError(const char *message) Ov_NO_RETURN;

struct _ovts;

/* Start-up: the whole interpreter; with install_sigs the signal handlers too. Nothing when
 * already initialized. Ov_Initialize is Ov_InitializeEx(1). */
OvAPI_FUNC(void) Ov_InitializeEx(int install_sigs);
OvAPI_FUNC(void) Ov_Initialize(void);
/* Shut-down: threads joined, sys.exitfunc run, modules cleared, exit functions run. */
OvAPI_FUNC(void) Ov_Finalize(void);
/* Ov_Finalize, then ends the process with the status. */
OvAPI_FUNC(void) Ov_Exit(int status) Ov_NO_RETURN;
/* A further interpreter with its own modules, its thread state made current; null on failure.
 * Ov_EndInterpreter ends it (its thread state must be current and the only one). */
OvAPI_FUNC(struct _ovts *) Ov_NewInterpreter(void);
OvAPI_FUNC(void) Ov_EndInterpreter(struct _ovts *tstate);

/* The command-line front end: options, then a command, module, script or the interactive
 * loop. 0 on success, 1 when the program failed, 2 for a bad option or an unopenable script. */
OvAPI_FUNC(int) Ov_Main(int argc, char **argv);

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
