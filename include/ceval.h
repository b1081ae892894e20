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

struct _ovframe;

/* Runs a frame until it returns (the value), yields (the value) or lets an exception escape
 * (null). A non-zero throwflag raises the exception already set at the point where the frame
 * is suspended. New reference. */
OvAPI_FUNC(OvObject *) OvEval_EvalFrameEx(struct _ovframe *f, int throwflag);
OvAPI_FUNC(OvObject *) OvEval_EvalFrame(struct _ovframe *f);

/* Runs code in a new frame over globals and locals (null: the globals, for module code)
 * with the arguments bound to its parameters: args[argcount] positional values, kws[2 *
 * kwcount] (name, value) pairs, defs[defcount] defaults of the last positional parameters,
 * kwdefs the keyword-only defaults (a dict or null), closure the cells of its free variables.
 * Generator and coroutine code returns the generator or coroutine. All borrowed. */
OvAPI_FUNC(OvObject *) OvEval_EvalCodeEx28(OvCodeObject *co, OvObject *globals,
                                           OvObject *locals, OvObject **args, int argcount,
                                           OvObject **kws, int kwcount, OvObject **defs,
                                           int defcount, OvObject *kwdefs, OvObject *closure);
OvAPI_FUNC(OvObject *) OvEval_EvalCodeEx(OvCodeObject *co, OvObject *globals, OvObject *locals,
                                         OvObject **args, int argcount, OvObject **kws,
                                         int kwcount, OvObject **defs, int defcount,
                                         OvObject *closure);
OvAPI_FUNC(OvObject *) OvEval_EvalCode(OvCodeObject *co, OvObject *globals, OvObject *locals);

/* The per-thread hook that wraps every new coroutine (null: none). Set takes a new
 * reference; Get returns a borrowed one. */
OvAPI_FUNC(void) _OvEval_SetCoroutineWrapper(OvObject *wrapper);
OvAPI_FUNC(OvObject *) _OvEval_GetCoroutineWrapper(void);

/* Call statistics are not collected: None. */
OvAPI_FUNC(OvObject *) OvEval_GetCallStats(void);

/* Trace and profile hooks of the current thread (null func removes). */
OvAPI_FUNC(void) OvEval_SetProfile(OvTraceFunc func, OvObject *arg);
OvAPI_FUNC(void) OvEval_SetTrace(OvTraceFunc func, OvObject *arg);
/* Calls func(*args) with the hooks active even inside a hook (sys.call_tracing). */
OvAPI_FUNC(OvObject *) _OvEval_CallTracing(OvObject *func, OvObject *args);

/* Asks the main thread to run func(arg) soon, from the loop's periodic check; callable from
 * any thread and from signal handlers. 0, or -1 when the call could not be queued (31 wait
 * already, or the queue is busy). Ov_MakePendingCalls runs the queued calls: 0, or the first
 * non-zero result of one. */
OvAPI_FUNC(int) Ov_AddPendingCall(int (*func)(void *), void *arg);
OvAPI_FUNC(int) Ov_MakePendingCalls(void);

/* Writes the newline that a print statement ending in a comma left pending on sys.stdout.
 * 0, or -1 when the write fails. */
OvAPI_FUNC(int) Ov_FlushLine(void);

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
/* After a fork, in the child: new interpreter and pending-call locks held by the caller,
 * the caller the main thread, and threading._after_fork() called when it is imported. */
OvAPI_FUNC(void) OvEval_ReInitThreads(void);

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
