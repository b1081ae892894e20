/* The evaluation loop's shared counters and helpers. */
#ifndef OV_CEVAL_H
#define OV_CEVAL_H

#include "object.h"
#include "ovstate.h"
#include "code.h"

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

/* The current thread's running frame and its mappings, all borrowed: null without a frame,
 * except that the builtins fall back to the interpreter's. GetLocals first refreshes the
 * locals mapping from the fast locals. */
OvAPI_FUNC(struct _ovframe *) OvEval_GetFrame(void);
OvAPI_FUNC(OvObject *) OvEval_GetBuiltins(void);
OvAPI_FUNC(OvObject *) OvEval_GetLocals(void);
OvAPI_FUNC(OvObject *) OvEval_GetGlobals(void);

/* 1 when the running frame executes restricted (its builtins are not its interpreter's). */
OvAPI_FUNC(int) OvEval_GetRestricted(void);

/* ORs the running code's future bits into *cf; 1 when its flags are then non-zero. */
OvAPI_FUNC(int) OvEval_MergeCompilerFlags(OvCompilerFlags *cf);

/* Slice bounds: None (or NULL) leaves *pi unchanged, an int or an object with __index__
 * stores its value clamped to the Ov_ssize_t range. 1, or 0 with TypeError. */
OvAPI_FUNC(int) _OvEval_SliceIndex(OvObject *v, Ov_ssize_t *pi);
/* The same, refusing None; also an "O&" converter. */
OvAPI_FUNC(int) _OvEval_SliceIndexNotNone(OvObject *v, Ov_ssize_t *pi);

/* The interpreter lock. It does not exist until OvEval_InitThreads makes it (taken by the
 * caller); until then one thread runs and the functions below only switch the current
 * thread state. */
OvAPI_FUNC(int) OvEval_ThreadsInitialized(void);
OvAPI_FUNC(void) OvEval_InitThreads(void);
OvAPI_FUNC(void) OvEval_AcquireLock(void);
OvAPI_FUNC(void) OvEval_ReleaseLock(void);
OvAPI_FUNC(void) OvEval_AcquireThread(OvThreadState *tstate);
OvAPI_FUNC(void) OvEval_ReleaseThread(OvThreadState *tstate);
/* Release the lock around a blocking call: SaveThread returns the current state (now
 * null) and lets the lock go; RestoreThread takes it back, keeping errno. */
OvAPI_FUNC(OvThreadState *) OvEval_SaveThread(void);
OvAPI_FUNC(void) OvEval_RestoreThread(OvThreadState *tstate);

/* Bracket a blocking operation that touches no objects:
 *     Ov_BEGIN_ALLOW_THREADS
 *     n = read(fd, buf, size);
 *     Ov_END_ALLOW_THREADS
 * Ov_BLOCK_THREADS / Ov_UNBLOCK_THREADS take the lock back and let it go again inside. */
#define Ov_BEGIN_ALLOW_THREADS       \
    {                                \
        OvThreadState *_save;        \
        _save = OvEval_SaveThread();
#define Ov_BLOCK_THREADS OvEval_RestoreThread(_save);
#define Ov_UNBLOCK_THREADS _save = OvEval_SaveThread();
#define Ov_END_ALLOW_THREADS      \
    OvEval_RestoreThread(_save); \
    }

OV_END_DECLS

#endif /* OV_CEVAL_H */
