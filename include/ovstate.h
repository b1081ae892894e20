/* Interpreter and thread states. */
#ifndef OV_STATE_H
#define OV_STATE_H

#include "object.h"

OV_BEGIN_DECLS

struct _ovframe;
struct _ovts;

typedef struct _ovis {
    struct _ovis *next;
    struct _ovts *thread_head;

    OvObject *modules;
    OvObject *sysdict;
    OvObject *builtins;
    OvObject *modules_reloading;

    OvObject *codec_search_path;
    OvObject *codec_search_cache;
    OvObject *codec_error_registry;
} OvInterpreterState;

/* Trace and profile hooks. */
typedef int (*OvTraceFunc)(OvObject *, struct _ovframe *, int, OvObject *);

typedef enum {
    OvTrace_CALL = 0,
    OvTrace_EXCEPTION = 1,
    OvTrace_LINE = 2,
    OvTrace_RETURN = 3,
    OvTrace_C_CALL = 4,
    OvTrace_C_EXCEPTION = 5,
    OvTrace_C_RETURN = 6
} OvTraceEvent;

typedef struct _ovts {
    struct _ovts *next;
    OvInterpreterState *interp;

    struct _ovframe *frame;
    int recursion_depth;
    int tracing;
    int use_tracing;

    OvTraceFunc profile_func;
    OvTraceFunc trace_func;
    OvObject *profile_obj;
    OvObject *trace_obj;

    OvObject *pending_type;
    OvObject *pending_value;
    OvObject *pending_traceback;

    OvObject *exc_type;
    OvObject *exc_value;
    OvObject *exc_traceback;

    OvObject *dict;

    int tick_counter;
    int gilstate_counter;

    OvObject *async_exc;
    Ov_long thread_id;

    int trash_delete_nesting;
    OvObject *trash_delete_later;

    OvObject *coroutine_wrapper;
    int in_coroutine_wrapper;
} OvThreadState;

OvAPI_FUNC(OvInterpreterState *) OvInterpreterState_New(void);
OvAPI_FUNC(void) OvInterpreterState_Clear(OvInterpreterState *);
OvAPI_FUNC(void) OvInterpreterState_Delete(OvInterpreterState *);
OvAPI_FUNC(OvThreadState *) OvThreadState_New(OvInterpreterState *);
OvAPI_FUNC(OvThreadState *) _OvThreadState_Prealloc(OvInterpreterState *);
OvAPI_FUNC(void) _OvThreadState_Init(OvThreadState *);
OvAPI_FUNC(void) OvThreadState_Clear(OvThreadState *);
OvAPI_FUNC(void) OvThreadState_Delete(OvThreadState *);
/* Deletes the current state, then lets the interpreter lock go: a thread's last act. */
OvAPI_FUNC(void) OvThreadState_DeleteCurrent(void);
OvAPI_FUNC(OvThreadState *) OvThreadState_Get(void);
OvAPI_FUNC(OvThreadState *) OvThreadState_Swap(OvThreadState *);
/* The current thread's dictionary (borrowed), made on first use; null, with nothing pending,
 * when there is no current thread state or the dictionary cannot be made. */
OvAPI_FUNC(OvObject *) OvThreadState_GetDict(void);

/* Makes the thread with this id raise exc (a class; null cancels) at its next periodic check.
 * 1 when a state of the current interpreter has the id, else 0. */
OvAPI_FUNC(int) OvThreadState_SetAsyncExc(Ov_long id, OvObject *exc);

/* New dict: thread id -> current frame, for every thread state that runs a frame. */
OvAPI_FUNC(OvObject *) _OvThread_CurrentFrames(void);

/* Making sure that the calling thread, whatever it is, has a state and holds the lock:
 *     OvGILStateToken t = OvGILState_Ensure();
 *     ... use the C API ...
 *     OvGILState_Release(t);
 * Start-up and shut-down switch the interface on and off. */
typedef enum { OVGIL_ALREADY_HELD = 0, OVGIL_ACQUIRED = 1 } OvGILStateToken;
OvAPI_FUNC(void) _OvGILState_Setup(OvInterpreterState *interp, OvThreadState *tstate);
OvAPI_FUNC(void) _OvGILState_Teardown(void);
OvAPI_FUNC(OvThreadState *) OvGILState_GetThisThreadState(void);
OvAPI_FUNC(OvGILStateToken) OvGILState_Ensure(void);
OvAPI_FUNC(void) OvGILState_Release(OvGILStateToken state);

OvAPI_FUNC(OvInterpreterState *) OvInterpreterState_Head(void);
OvAPI_FUNC(OvInterpreterState *) OvInterpreterState_Next(OvInterpreterState *);
OvAPI_FUNC(OvThreadState *) OvInterpreterState_ThreadHead(OvInterpreterState *);
OvAPI_FUNC(OvThreadState *) OvThreadState_Next(OvThreadState *);

/* The state of the thread that holds the interpreter lock; null while none does. */
OvAPI_DATA(OvThreadState *) _OvThreadState_Current;

typedef struct _ovframe *(*OvThreadFrameGetter)(OvThreadState *self_);
OvAPI_DATA(OvThreadFrameGetter) _OvThreadState_GetFrame;

#define OvThreadState_GET() (_OvThreadState_Current)

OV_END_DECLS

#endif /* OV_STATE_H */
