/* The evaluation loop's shared counters and helpers. */
#ifndef OV_CEVAL_H
#define OV_CEVAL_H

#include "object.h"
#include "ovstate.h"

OV_BEGIN_DECLS

/* Instructions (and long-arithmetic steps) left until the next periodic check, and the
 * value it is reset to. */
OvAPI_DATA(volatile int) _Ov_Ticker;
OvAPI_DATA(int) _Ov_CheckInterval;

/* Recursion guard: Ov_EnterRecursiveCall(" in cmp") raises the thread's depth and fails (-1,
 * RuntimeError "maximum recursion depth exceeded" plus the suffix) past the limit;
 * Ov_LeaveRecursiveCall() lowers it again. */
OvAPI_DATA(int) _Ov_CheckRecursionLimit;
OvAPI_FUNC(int) _Ov_CheckRecursiveCall(const char *where);
OvAPI_FUNC(int) Ov_GetRecursionLimit(void);
OvAPI_FUNC(void) Ov_SetRecursionLimit(int);
#define Ov_EnterRecursiveCall(where)                                        \
    (++_OvThreadState_Current->recursion_depth > _Ov_CheckRecursionLimit && \
     _Ov_CheckRecursiveCall(where))
#define Ov_LeaveRecursiveCall() ((void)(--_OvThreadState_Current->recursion_depth))

/* Calls callable(*args, **kwds) after checking the argument types; null args means no
 * arguments. New reference or null. */
OvAPI_FUNC(OvObject *) OvEval_CallObjectWithKeywords(OvObject *callable, OvObject *args,
                                                     OvObject *kwds);

/* The callable's name and a description suffix for messages: methods read as their
 * function, "()" follows functions, methods and built-in functions, " object" the rest. */
OvAPI_FUNC(const char *) OvEval_GetFuncName(OvObject *func);
OvAPI_FUNC(const char *) OvEval_GetFuncDesc(OvObject *func);

/* 1 when the running frame executes restricted (its builtins are not its interpreter's). */
OvAPI_FUNC(int) OvEval_GetRestricted(void);

/* Slice bounds: None (or NULL) leaves *pi unchanged, an int or an object with __index__
 * stores its value clamped to the Ov_ssize_t range. 1, or 0 with TypeError. */
OvAPI_FUNC(int) _OvEval_SliceIndex(OvObject *v, Ov_ssize_t *pi);
/* The same, refusing None; also an "O&" converter. */
OvAPI_FUNC(int) _OvEval_SliceIndexNotNone(OvObject *v, Ov_ssize_t *pi);

OV_END_DECLS

#endif /* OV_CEVAL_H */
