/* Signal checks from long-running operations. */
#ifndef OV_OVSIGNAL_H
#define OV_OVSIGNAL_H

#include "object.h"

OV_BEGIN_DECLS

/* Runs the handlers of signals that arrived since the last check, in the main thread.
 * 0, or -1 with the exception of a handler that raised. */
OvAPI_FUNC(int) OvErr_CheckSignals(void);

OV_END_DECLS

#endif /* OV_OVSIGNAL_H */
