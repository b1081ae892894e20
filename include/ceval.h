/* The evaluation loop's shared counters and helpers. */
#ifndef OV_CEVAL_H
#define OV_CEVAL_H

#include "object.h"

OV_BEGIN_DECLS

/* Instructions (and long-arithmetic steps) left until the next periodic check, and the
 * value it is reset to. */
OvAPI_DATA(volatile int) _Ov_Ticker;
OvAPI_DATA(int) _Ov_CheckInterval;

/* 1 when the running frame executes restricted (its builtins are not its interpreter's). */
OvAPI_FUNC(int) OvEval_GetRestricted(void);

OV_END_DECLS

#endif /* OV_CEVAL_H */
