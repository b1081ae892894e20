/* Signal checks from long-running operations. */
#ifndef OV_OVSIGNAL_H
#define OV_OVSIGNAL_H

#include "object.h"

OV_BEGIN_DECLS

/* Runs the handlers of signals that arrived since the last check, in the main thread.
 * 0, or -1 with the exception of a handler that raised. */
OvAPI_FUNC(int) OvErr_CheckSignals(void);

/* Marks SIGINT as arrived, as the C-level handler does. */
OvAPI_FUNC(void) OvErr_SetInterrupt(void);

/* 1 (clearing SIGINT's flag) when SIGINT arrived and the caller is the main thread, else 0. */
OvAPI_FUNC(int) OvOS_InterruptOccurred(void);

/* Start-up's signal handling: the signal module made, SIGINT raising KeyboardInterrupt. */
OvAPI_FUNC(void) OvOS_InitInterrupts(void);
/* Shut-down: the host dispositions the library set go back to their defaults. */
OvAPI_FUNC(void) OvOS_FiniInterrupts(void);
/* In a forked child: forgets the parent's signals, records this thread and process. */
OvAPI_FUNC(void) OvOS_AfterFork(void);

OV_END_DECLS

#endif /* OV_OVSIGNAL_H */
