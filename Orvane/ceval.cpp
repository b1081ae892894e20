// The evaluation loop: frame entry and exit, the periodic check, instruction dispatch and
// unwinding; argument binding and the call fast paths; the interpreter lock, pending calls,
// the recursion limit, and the trace and profile hooks.
#include "internal/core.h"

// The loop is far too big for the compiler to inline the decrement on its own: here (and in the
// headers below, whose inline code runs in the loop) it is always inline, with only the
// deallocation a call.
__attribute__((always_inline)) static inline void ceval_decref(OvObject *op)
{
    if (--op->ob_refcnt == 0)
        (*op->ob_type->tp_dealloc)(op);
}
#undef Ov_DECREF
#undef Ov_XDECREF
#define Ov_DECREF(op) ceval_decref((OvObject *)(op))
#define Ov_XDECREF(op)                          \
    do {                                        \
        OvObject *xdecref_ = (OvObject *)(op);  \
        if (xdecref_ != nullptr)                \
            ceval_decref(xdecref_);             \
    } while (0)

#include "internal/callsites.h"
#include "internal/dict.h"
#include "internal/evalhelpers.h"
#include "internal/fastnum.h"
#include "internal/frame.h"
#include "internal/typeslots.h"
#include "internal/genobject.h"
#include "internal/quicken.h"
#include "internal/rangeiter.h"
#include "internal/stackcall.h"
#include "internal/thread.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

OV_SOURCE_FILE("Orvane\\ceval");


namespace {

// The interpreter lock: null until a second thread (or an embedder) asks for it; until then
// one thread runs without locking.
OvThread_type_lock interpreter_lock = nullptr;
// The thread that created the interpreter lock.
Ov_long main_thread = 0;

// Threads that have a trace function; the loop looks for line events only while some do.
int tracing_possible = 0;

// The table the loop dispatches most instructions through: its own, or while tracing is possible
// one that sends every instruction to the line-event check first. Both are the loop's (label
// addresses), known from its first run.
void *const *dispatch_tables[2];
void *const *current_dispatch;

inline void select_dispatch()
{
    if (dispatch_tables[0] != nullptr)
        current_dispatch = dispatch_tables[tracing_possible != 0];
}

// The second of the pairs that end in a jump onto a FOR_ITER (internal/quicken.h).
enum { JUMP_FOR = JUMP_ABSOLUTE };

// ---- Pending calls -----------------------------------------------------------------------
// A ring of 32 entries of which 31 can wait (full when last + 1 == first). Any thread and any
// signal handler may add; only the main thread runs them, from the loop's periodic check.

constexpr int NPENDINGCALLS = 32;

struct PendingCall {
    int (*func)(void *);
    void *arg;
};

PendingCall pendingcalls[NPENDINGCALLS];
volatile int pendingfirst = 0;
volatile int pendinglast = 0;
// Polled by the loop; written by any thread without the interpreter lock.
volatile int pendingcalls_to_do = 0;
// Set while the calls run, so that a call reaching Ov_MakePendingCalls again gets 0.
int pendingbusy = 0;
// Guards the indexes and entries. Made before any call can be added (never by the adder,
// which may be a signal handler), so that no add runs unlocked.
OvThread_type_lock pending_lock = nullptr;

inline void ticker_store(int v) { __atomic_store_n(&_Ov_Ticker, v, __ATOMIC_RELAXED); }
inline int ticker_load() { return __atomic_load_n(&_Ov_Ticker, __ATOMIC_RELAXED); }
inline void todo_store(int v) { __atomic_store_n(&pendingcalls_to_do, v, __ATOMIC_RELAXED); }
inline int todo_load() { return __atomic_load_n(&pendingcalls_to_do, __ATOMIC_RELAXED); }

void ensure_pending_lock()
{
    if (pending_lock == nullptr)
        pending_lock = OvThread_allocate_lock();
}

// ---- Hooks ---------------------------------------------------------------------------------

// Calls a trace or profile hook for frame f; hooks are never re-entered.
int call_trace(OvTraceFunc func, OvObject *obj, OvFrameObject *frame, int what, OvObject *arg)
{
    OvThreadState *tstate = frame->f_thread;
    if (tstate->tracing)
        return 0;
    tstate->tracing++;
    tstate->use_tracing = 0;
    int result = func(obj, frame, what, arg);
    tstate->use_tracing = tstate->trace_func != nullptr || tstate->profile_func != nullptr;
    tstate->tracing--;
    return result;
}

// The same, keeping the pending exception unless the hook fails (its error then stands).
int call_trace_protected(OvTraceFunc func, OvObject *obj, OvFrameObject *frame, int what,
                         OvObject *arg)
{
    OvObject *type, *value, *traceback;
    OvErr_Fetch(&type, &value, &traceback);
    int err = call_trace(func, obj, frame, what, arg);
    if (err == 0) {
        OvErr_Restore(type, value, traceback);
        return 0;
    }
    Ov_XDECREF(type);
    Ov_XDECREF(value);
    Ov_XDECREF(traceback);
    return -1;
}

// The "exception" event with (type, value, traceback); a failing hook replaces the exception.
void call_exc_trace(OvTraceFunc func, OvObject *obj, OvFrameObject *f)
{
    OvObject *type, *value, *traceback;
    OvErr_Fetch(&type, &value, &traceback);
    if (value == nullptr) {
        value = Ov_None;
        Ov_INCREF(value);
    }
    OvObject *arg = OvTuple_Pack(3, type, value, traceback != nullptr ? traceback : Ov_None);
    if (arg == nullptr) {
        OvErr_Restore(type, value, traceback);
        return;
    }
    int err = call_trace(func, obj, f, OvTrace_EXCEPTION, arg);
    Ov_DECREF(arg);
    if (err == 0) {
        OvErr_Restore(type, value, traceback);
    } else {
        Ov_XDECREF(type);
        Ov_XDECREF(value);
        Ov_XDECREF(traceback);
    }
}

// Fires "line" when the instruction at f_lasti starts a line or a jump went backwards.
int maybe_call_line_trace(OvTraceFunc func, OvObject *obj, OvFrameObject *f, int *instr_lb,
                          int *instr_ub, int *instr_prev)
{
    int result = 0;
    int line = f->f_lineno;
    if (f->f_lasti < *instr_lb || f->f_lasti >= *instr_ub) {
        OvLineBounds bounds;
        line = _OvCode_CheckLineNumber(f->f_code, f->f_lasti, &bounds);
        *instr_lb = bounds.lb_start;
        *instr_ub = bounds.lb_end;
    }
    if (f->f_lasti == *instr_lb || f->f_lasti < *instr_prev) {
        f->f_lineno = line;
        result = call_trace(func, obj, f, OvTrace_LINE, Ov_None);
    }
    *instr_prev = f->f_lasti;
    return result;
}

// ---- The handled exception ---------------------------------------------------------------

// sys.exc_type, exc_value and exc_traceback follow the thread's handled exception; an absent
// value or traceback removes its key.
void sys_exc_update(OvThreadState *tstate, OvObject *type, OvObject *value, OvObject *tb)
{
    OvObject *sysdict = tstate->interp != nullptr ? tstate->interp->sysdict : nullptr;
    if (sysdict == nullptr)
        return;
    const char *keys[3] = {"exc_type", "exc_value", "exc_traceback"};
    OvObject *values[3] = {type, value, tb};
    for (int i = 0; i < 3; i++) {
        if (values[i] != nullptr) {
            if (OvDict_SetItemString(sysdict, keys[i], values[i]) < 0)
                OvErr_Clear();
        } else if (OvDict_GetItemString(sysdict, keys[i]) != nullptr) {
            if (OvDict_DelItemString(sysdict, keys[i]) < 0)
                OvErr_Clear();
        }
    }
}

// Entering an except or with handler: the frame saves the thread's handled exception once,
// then the new one becomes the handled exception.
void set_exc_info(OvThreadState *tstate, OvObject *type, OvObject *value, OvObject *tb)
{
    OvFrameObject *frame = tstate->frame;
    if (frame->f_exc_type == nullptr) {
        if (tstate->exc_type == nullptr) {
            Ov_INCREF(Ov_None);
            tstate->exc_type = Ov_None;
        }
        Ov_INCREF(tstate->exc_type);
        Ov_XINCREF(tstate->exc_value);
        Ov_XINCREF(tstate->exc_traceback);
        frame->f_exc_type = tstate->exc_type;
        frame->f_exc_value = tstate->exc_value;
        frame->f_exc_traceback = tstate->exc_traceback;
    }
    OvObject *tmp_type = tstate->exc_type, *tmp_value = tstate->exc_value,
             *tmp_tb = tstate->exc_traceback;
    Ov_XINCREF(type);
    Ov_XINCREF(value);
    Ov_XINCREF(tb);
    tstate->exc_type = type;
    tstate->exc_value = value;
    tstate->exc_traceback = tb;
    Ov_XDECREF(tmp_type);
    Ov_XDECREF(tmp_value);
    Ov_XDECREF(tmp_tb);
    sys_exc_update(tstate, type, value, tb);
}

// Leaving a frame that saved one: the saved exception is the handled one again.
void reset_exc_info(OvThreadState *tstate, OvFrameObject *frame)
{
    OvObject *tmp_type = tstate->exc_type, *tmp_value = tstate->exc_value,
             *tmp_tb = tstate->exc_traceback;
    Ov_XINCREF(frame->f_exc_type);
    Ov_XINCREF(frame->f_exc_value);
    Ov_XINCREF(frame->f_exc_traceback);
    tstate->exc_type = frame->f_exc_type;
    tstate->exc_value = frame->f_exc_value;
    tstate->exc_traceback = frame->f_exc_traceback;
    Ov_XDECREF(tmp_type);
    Ov_XDECREF(tmp_value);
    Ov_XDECREF(tmp_tb);
    sys_exc_update(tstate, frame->f_exc_type, frame->f_exc_value, frame->f_exc_traceback);
    Ov_CLEAR(frame->f_exc_type);
    Ov_CLEAR(frame->f_exc_value);
    Ov_CLEAR(frame->f_exc_traceback);
}

inline bool is_generator(OvObject *o)
{
    return OvObject_TypeCheck(o, &OvGen_Type);
}

// Releases a frame with the recursion depth raised by one: its deallocation may run code on
// this still-busy native stack.
inline void release_frame(OvThreadState *tstate, OvFrameObject *f)
{
    ++tstate->recursion_depth;
    Ov_DECREF(f);
    --tstate->recursion_depth;
}

}  // namespace

extern "C" {

int _Ov_CheckInterval = 100;
volatile int _Ov_Ticker = 100;

// The recursion limit; _Ov_CheckRecursionLimit is the copy the inline guards compare with.
static int recursion_limit = 1000;
int _Ov_CheckRecursionLimit = 1000;

int OvEval_ThreadsInitialized(void) { return interpreter_lock != nullptr; }

void OvEval_InitThreads(void)
{
    if (interpreter_lock != nullptr)
        return;
    ensure_pending_lock();
    interpreter_lock = OvThread_allocate_lock();
    if (interpreter_lock != nullptr)
        OvThread_acquire_lock(interpreter_lock, WAIT_LOCK);
    OvThread_init_thread();
    main_thread = OvThread_get_thread_ident();
}

void OvEval_AcquireLock(void)
{
    if (interpreter_lock != nullptr)
        OvThread_acquire_lock(interpreter_lock, WAIT_LOCK);
}

void OvEval_ReleaseLock(void)
{
    if (interpreter_lock != nullptr)
        OvThread_release_lock(interpreter_lock);
}

void OvEval_AcquireThread(OvThreadState *tstate)
{
    if (tstate == nullptr)
        Ov_FatalError("OvEval_AcquireThread: NULL new thread state");
    if (interpreter_lock != nullptr)
        OvThread_acquire_lock(interpreter_lock, WAIT_LOCK);
    if (OvThreadState_Swap(tstate) != nullptr)
        Ov_FatalError("OvEval_AcquireThread: non-NULL old thread state");
}

void OvEval_ReleaseThread(OvThreadState *tstate)
{
    if (tstate == nullptr)
        Ov_FatalError("OvEval_ReleaseThread: NULL thread state");
    if (OvThreadState_Swap(nullptr) != tstate)
        Ov_FatalError("OvEval_ReleaseThread: wrong thread state");
    if (interpreter_lock != nullptr)
        OvThread_release_lock(interpreter_lock);
}

OvThreadState *OvEval_SaveThread(void)
{
    OvThreadState *tstate = OvThreadState_Swap(nullptr);
    if (tstate == nullptr)
        Ov_FatalError("OvEval_SaveThread: NULL tstate");
    if (interpreter_lock != nullptr)
        OvThread_release_lock(interpreter_lock);
    return tstate;
}

void OvEval_RestoreThread(OvThreadState *tstate)
{
    if (tstate == nullptr)
        Ov_FatalError("OvEval_RestoreThread: NULL tstate");
    if (interpreter_lock != nullptr) {
        // The blocking call just bracketed left its result in errno; waiting must not lose it.
        int err = errno;
        OvThread_acquire_lock(interpreter_lock, WAIT_LOCK);
        errno = err;
    }
    OvThreadState_Swap(tstate);
}

void OvEval_ReInitThreads(void)
{
    if (interpreter_lock == nullptr)
        return;
    // The old locks may be held by threads that no longer exist in this process: abandon them.
    interpreter_lock = OvThread_allocate_lock();
    pending_lock = OvThread_allocate_lock();
    if (interpreter_lock != nullptr)
        OvThread_acquire_lock(interpreter_lock, WAIT_LOCK);
    main_thread = OvThread_get_thread_ident();

    OvThreadState *tstate = _OvThreadState_Current;
    OvObject *modules = tstate != nullptr ? tstate->interp->modules : nullptr;
    if (modules == nullptr)
        return;
    OvObject *name = OvString_FromString("threading");
    if (name == nullptr) {
        OvErr_Clear();
        return;
    }
    OvObject *threading = OvObject_GetItem(modules, name);
    Ov_DECREF(name);
    if (threading == nullptr) {
        OvErr_Clear();
        return;
    }
    OvObject *result = OvObject_CallMethod(threading, "_after_fork", nullptr);
    if (result == nullptr)
        OvErr_WriteUnraisable(threading);
    else
        Ov_DECREF(result);
    Ov_DECREF(threading);
}

int Ov_AddPendingCall(int (*func)(void *), void *arg)
{
    // Never wait: the signal may have arrived on the thread that holds the lock inside
    // Ov_MakePendingCalls. Without a lock nothing may be touched.
    OvThread_type_lock lock = pending_lock;
    if (lock == nullptr)
        return -1;
    int got = 0;
    for (int i = 0; i < 100 && !got; i++)
        got = OvThread_acquire_lock(lock, NOWAIT_LOCK);
    if (!got)
        return -1;
    int result = 0;
    int j = (pendinglast + 1) % NPENDINGCALLS;
    if (j == pendingfirst) {
        result = -1;  // full
    } else {
        pendingcalls[pendinglast].func = func;
        pendingcalls[pendinglast].arg = arg;
        pendinglast = j;
    }
    // Ask the loop to look at once.
    ticker_store(0);
    todo_store(1);
    OvThread_release_lock(lock);
    return result;
}

int Ov_MakePendingCalls(void)
{
    ensure_pending_lock();
    if (pending_lock == nullptr)
        return -1;
    if (main_thread != 0 && OvThread_get_thread_ident() != main_thread)
        return 0;
    if (pendingbusy)
        return 0;
    pendingbusy = 1;
    int result = 0;
    for (int i = 0; i < NPENDINGCALLS; i++) {
        int (*func)(void *) = nullptr;
        void *arg = nullptr;
        OvThread_acquire_lock(pending_lock, WAIT_LOCK);
        int j = pendingfirst;
        if (j != pendinglast) {
            func = pendingcalls[j].func;
            arg = pendingcalls[j].arg;
            pendingfirst = (j + 1) % NPENDINGCALLS;
        }
        todo_store(pendingfirst != pendinglast);
        OvThread_release_lock(pending_lock);
        if (func == nullptr)
            break;
        result = func(arg);
        if (result != 0)
            break;
    }
    pendingbusy = 0;
    return result;
}

int Ov_GetRecursionLimit(void) { return recursion_limit; }

void Ov_SetRecursionLimit(int new_limit)
{
    recursion_limit = new_limit;
    _Ov_CheckRecursionLimit = new_limit;
}

int _Ov_CheckRecursiveCall(const char *where)
{
    OvThreadState *tstate = _OvThreadState_Current;
    if (tstate->recursion_depth > recursion_limit || _OvThread_StackLow()) {
        --tstate->recursion_depth;
        OvErr_Format(OvExc_RuntimeError, "maximum recursion depth exceeded%s", where);
        return -1;
    }
    _Ov_CheckRecursionLimit = recursion_limit;
    return 0;
}

void OvEval_SetProfile(OvTraceFunc func, OvObject *arg)
{
    OvThreadState *tstate = _OvThreadState_Current;
    OvObject *temp = tstate->profile_obj;
    Ov_XINCREF(arg);
    // While the old object is released no hook is half-installed.
    tstate->profile_func = nullptr;
    tstate->profile_obj = nullptr;
    tstate->use_tracing = tstate->trace_func != nullptr;
    Ov_XDECREF(temp);
    tstate->profile_func = func;
    tstate->profile_obj = arg;
    tstate->use_tracing = func != nullptr || tstate->trace_func != nullptr;
}

void OvEval_SetTrace(OvTraceFunc func, OvObject *arg)
{
    OvThreadState *tstate = _OvThreadState_Current;
    OvObject *temp = tstate->trace_obj;
    tracing_possible += (func != nullptr) - (tstate->trace_func != nullptr);
    select_dispatch();
    Ov_XINCREF(arg);
    tstate->trace_func = nullptr;
    tstate->trace_obj = nullptr;
    tstate->use_tracing = tstate->profile_func != nullptr;
    Ov_XDECREF(temp);
    tstate->trace_func = func;
    tstate->trace_obj = arg;
    tstate->use_tracing = func != nullptr || tstate->profile_func != nullptr;
}

OvObject *_OvEval_CallTracing(OvObject *func, OvObject *args)
{
    OvFrameObject *frame = OvEval_GetFrame();
    OvThreadState *tstate = frame != nullptr ? frame->f_thread : _OvThreadState_Current;
    int save_tracing = tstate->tracing;
    int save_use_tracing = tstate->use_tracing;
    tstate->tracing = 0;
    tstate->use_tracing = tstate->trace_func != nullptr || tstate->profile_func != nullptr;
    OvObject *result = OvObject_Call(func, args, nullptr);
    tstate->tracing = save_tracing;
    tstate->use_tracing = save_use_tracing;
    return result;
}

void _OvEval_SetCoroutineWrapper(OvObject *wrapper)
{
    OvThreadState *tstate = _OvThreadState_Current;
    Ov_XINCREF(wrapper);
    OvObject *old = tstate->coroutine_wrapper;
    tstate->coroutine_wrapper = wrapper;
    Ov_XDECREF(old);
}

OvObject *_OvEval_GetCoroutineWrapper(void) { return _OvThreadState_Current->coroutine_wrapper; }

OvObject *OvEval_GetCallStats(void) { Ov_RETURN_NONE; }

OvObject *OvEval_CallObjectWithKeywords(OvObject *func, OvObject *arg, OvObject *kw)
{
    if (arg == nullptr) {
        arg = OvTuple_New(0);
        if (arg == nullptr)
            return nullptr;
    } else if (!OvTuple_Check(arg)) {
        OvErr_SetString(OvExc_TypeError, "argument list must be a tuple");
        return nullptr;
    } else {
        Ov_INCREF(arg);
    }
    if (kw != nullptr && !OvDict_Check(kw)) {
        OvErr_SetString(OvExc_TypeError, "keyword list must be a dictionary");
        Ov_DECREF(arg);
        return nullptr;
    }
    OvObject *result = OvObject_Call(func, arg, kw);
    Ov_DECREF(arg);
    return result;
}

const char *OvEval_GetFuncName(OvObject *func)
{
    while (OvMethod_Check(func))
        func = OvMethod_GET_FUNCTION(func);
    if (OvFunction_Check(func))
        return OvString_AsString(((OvFunctionObject *)func)->func_name);
    if (OvCFunction_Check(func))
        return ((OvCFunctionObject *)func)->m_ml->ml_name;
    // An old-style class by its name, an instance by its class's.
    if (OvInstance_Check(func))
        func = ((OvInstanceObject *)func)->in_class;
    if (OvClass_Check(func)) {
        OvObject *name = ((OvClassObject *)func)->cl_name;
        return name != nullptr && OvString_Check(name) ? OvString_AS_STRING(name) : "?";
    }
    return Ov_TYPE(func)->tp_name;
}

const char *OvEval_GetFuncDesc(OvObject *func)
{
    if (OvMethod_Check(func) || OvCFunction_Check(func))
        return "()";
    if (OvFunction_Check(func))
        return "()";
    if (OvClass_Check(func))
        return " constructor";
    if (OvInstance_Check(func))
        return " instance";
    return " object";
}

OvFrameObject *OvEval_GetFrame(void)
{
    OvThreadState *tstate = _OvThreadState_Current;
    return tstate != nullptr ? _OvThreadState_GetFrame(tstate) : nullptr;
}

OvObject *OvEval_GetBuiltins(void)
{
    OvFrameObject *f = OvEval_GetFrame();
    if (f != nullptr)
        return f->f_builtins;
    OvThreadState *tstate = _OvThreadState_Current;
    return tstate != nullptr ? tstate->interp->builtins : nullptr;
}

OvObject *OvEval_GetLocals(void)
{
    OvFrameObject *f = OvEval_GetFrame();
    if (f == nullptr)
        return nullptr;
    OvFrame_FastToLocals(f);
    return f->f_locals;
}

OvObject *OvEval_GetGlobals(void)
{
    OvFrameObject *f = OvEval_GetFrame();
    return f != nullptr ? f->f_globals : nullptr;
}

int OvEval_GetRestricted(void)
{
    OvFrameObject *f = OvEval_GetFrame();
    return f != nullptr && f->f_thread != nullptr &&
           f->f_builtins != f->f_thread->interp->builtins;
}

int OvEval_MergeCompilerFlags(OvCompilerFlags *cf)
{
    OvFrameObject *f = OvEval_GetFrame();
    if (f != nullptr)
        cf->cf_flags |= f->f_code->co_flags & CO_FUTURE_MASK;
    return cf->cf_flags != 0;
}

int Ov_FlushLine(void)
{
    OvThreadState *tstate = _OvThreadState_Current;
    OvObject *sysdict = tstate != nullptr ? tstate->interp->sysdict : nullptr;
    OvObject *out = sysdict != nullptr ? OvDict_GetItemString(sysdict, "stdout") : nullptr;
    if (out == nullptr || !OvFile_SoftSpace(out, 0))
        return 0;
    return OvFile_WriteString("\n", out);
}

int _OvEval_SliceIndex(OvObject *v, Ov_ssize_t *pi)
{
    if (v == nullptr || v == Ov_None)
        return 1;
    Ov_ssize_t x;
    if (OvInt_Check(v)) {
        x = OvInt_AS_LONG(v);
    } else if (OvIndex_Check(v)) {
        x = OvNumber_AsSsize_t(v, nullptr);
        if (x == -1 && OvErr_Occurred() != nullptr)
            return 0;
    } else {
        OvErr_SetString(OvExc_TypeError,
                        "slice indices must be integers or None or have an __index__ method");
        return 0;
    }
    *pi = x;
    return 1;
}

int _OvEval_SliceIndexNotNone(OvObject *v, Ov_ssize_t *pi)
{
    if (v == nullptr || !OvIndex_Check(v)) {
        OvErr_SetString(OvExc_TypeError,
                        "slice indices must be integers or have an __index__ method");
        return 0;
    }
    return _OvEval_SliceIndex(v, pi);
}

}  // extern "C"

namespace {

// A keyword name for a message: a unicode name in the default encoding, unencodable
// characters replaced. *holder keeps the encoded str alive.
const char *keyword_text(OvObject *kw, OvObject **holder)
{
    *holder = nullptr;
    if (OvUnicode_Check(kw)) {
        const char *encoding = OvUnicodeUCS2_GetDefaultEncoding();
        // The usual defaults need no codec lookup.
        if (strcmp(encoding, "ascii") == 0)
            *holder = OvUnicodeUCS2_EncodeASCII(OvUnicode_AS_UNICODE(kw),
                                                OvUnicode_GET_SIZE(kw), "replace");
        else if (strcmp(encoding, "latin-1") == 0)
            *holder = OvUnicodeUCS2_EncodeLatin1(OvUnicode_AS_UNICODE(kw),
                                                 OvUnicode_GET_SIZE(kw), "replace");
        else
            *holder = OvUnicodeUCS2_AsEncodedString(kw, encoding, "replace");
        if (*holder == nullptr || !OvString_Check(*holder)) {
            OvErr_Clear();
            return "?";
        }
        return OvString_AS_STRING(*holder);
    }
    return OvString_Check(kw) ? OvString_AS_STRING(kw) : "?";
}

void keyword_error(const char *format, OvCodeObject *co, OvObject *kw)
{
    OvObject *holder;
    const char *text = keyword_text(kw, &holder);
    OvErr_Format(OvExc_TypeError, format, OvString_AsString(co->co_name), text);
    Ov_XDECREF(holder);
}

}  // namespace

extern "C" {

OvObject *OvEval_EvalCodeEx28(OvCodeObject *co, OvObject *globals, OvObject *locals,
                              OvObject **args, int argcount, OvObject **kws, int kwcount,
                              OvObject **defs, int defcount, OvObject *kwdefs,
                              OvObject *closure)
{
    OvThreadState *tstate = _OvThreadState_Current;
    if (globals == nullptr) {
        OvErr_SetString(OvExc_SystemError, "OvEval_EvalCodeEx: NULL globals");
        return nullptr;
    }
    OvFrameObject *f = OvFrame_New(tstate, co, globals, locals);
    if (f == nullptr)
        return nullptr;

    OvObject **fastlocals = f->f_slots;
    OvObject **freevars = f->f_slots + co->co_nlocals;
    OvObject *varnames = co->co_varnames;
    Ov_ssize_t nvarnames = OvTuple_GET_SIZE(varnames);
    const char *co_name = OvString_AsString(co->co_name);
    int flags = co->co_flags;
    int total_args = co->co_argcount + co->co_kwonlyargcount;
    int nparam_slots = total_args + ((flags & CO_VARARG) != 0) + ((flags & CO_KWARG) != 0);
    if (nparam_slots > f->f_code->co_nlocals || nparam_slots > nvarnames) {
        OvErr_BadInternalCallHere();
        goto fail;
    }

    if (co->co_argcount > 0 || co->co_kwonlyargcount > 0 || (flags & (CO_VARARG | CO_KWARG))) {
        OvObject *kwdict = nullptr;
        int n = argcount;
        if (flags & CO_KWARG) {
            kwdict = OvDict_New();
            if (kwdict == nullptr)
                goto fail;
            fastlocals[total_args + ((flags & CO_VARARG) != 0)] = kwdict;
        }
        if (argcount > co->co_argcount) {
            if (!(flags & CO_VARARG)) {
                OvErr_Format(OvExc_TypeError, "%.200s() takes %s %d %sargument%s (%d given)",
                             co_name, defcount ? "at most" : "exactly", co->co_argcount,
                             co->co_kwonlyargcount ? "positional " : "",
                             co->co_argcount == 1 ? "" : "s", argcount + kwcount);
                goto fail;
            }
            n = co->co_argcount;
        }
        for (int i = 0; i < n; i++) {
            Ov_INCREF(args[i]);
            fastlocals[i] = args[i];
        }
        if (flags & CO_VARARG) {
            OvObject *u = OvTuple_New(argcount - n);
            if (u == nullptr)
                goto fail;
            fastlocals[total_args] = u;
            for (int i = n; i < argcount; i++) {
                Ov_INCREF(args[i]);
                OvTuple_SET_ITEM(u, i - n, args[i]);
            }
        }
        for (int i = 0; i < kwcount; i++) {
            OvObject *keyword = kws[2 * i];
            OvObject *value = kws[2 * i + 1];
            if (keyword == nullptr || !(OvString_Check(keyword) || OvUnicode_Check(keyword))) {
                OvErr_Format(OvExc_TypeError, "%.200s() keywords must be strings", co_name);
                goto fail;
            }
            // Names are interned by the compiler: identity almost always finds them.
            int j = 0;
            while (j < total_args && OvTuple_GET_ITEM(varnames, j) != keyword)
                j++;
            if (j == total_args) {
                for (j = 0; j < total_args; j++) {
                    int cmp = OvObject_RichCompareBool(keyword, OvTuple_GET_ITEM(varnames, j),
                                                       Ov_EQ);
                    if (cmp > 0)
                        break;
                    if (cmp < 0)
                        goto fail;
                }
            }
            if (j == total_args) {
                if (kwdict == nullptr) {
                    keyword_error("%.200s() got an unexpected keyword argument '%.400s'", co,
                                  keyword);
                    goto fail;
                }
                if (OvDict_SetItem(kwdict, keyword, value) < 0)
                    goto fail;
                continue;
            }
            if (fastlocals[j] != nullptr) {
                keyword_error("%.200s() got multiple values for keyword argument '%.400s'", co,
                              keyword);
                goto fail;
            }
            Ov_INCREF(value);
            fastlocals[j] = value;
        }
        for (int i = co->co_argcount; i < total_args; i++) {
            if (fastlocals[i] != nullptr)
                continue;
            OvObject *name = OvTuple_GET_ITEM(varnames, i);
            if (kwdefs != nullptr) {
                OvObject *def = OvDict_GetItem(kwdefs, name);
                if (def != nullptr) {
                    Ov_INCREF(def);
                    fastlocals[i] = def;
                    continue;
                }
            }
            OvErr_Format(OvExc_TypeError, "%.200s() needs keyword only argument %s", co_name,
                         OvString_Check(name) ? OvString_AS_STRING(name) : "?");
            goto fail;
        }
        if (argcount < co->co_argcount) {
            int m = co->co_argcount - defcount;
            for (int i = argcount; i < m; i++) {
                if (fastlocals[i] != nullptr)
                    continue;
                int given = 0;
                for (int j = 0; j < co->co_argcount; j++)
                    given += fastlocals[j] != nullptr;
                OvErr_Format(OvExc_TypeError, "%.200s() takes %s %d %sargument%s (%d given)",
                             co_name,
                             (flags & CO_VARARG) || defcount ? "at least" : "exactly", m,
                             co->co_kwonlyargcount ? "positional " : "", m == 1 ? "" : "s",
                             given);
                goto fail;
            }
            for (int i = n > m ? n - m : 0; i < defcount; i++) {
                if (fastlocals[m + i] == nullptr) {
                    Ov_INCREF(defs[i]);
                    fastlocals[m + i] = defs[i];
                }
            }
        }
    } else if (argcount > 0 || kwcount > 0) {
        OvErr_Format(OvExc_TypeError, "%.200s() takes no arguments (%d given)", co_name,
                     argcount + kwcount);
        goto fail;
    }

    {
        // Cells: a parameter that nested scopes share starts its cell with the argument.
        Ov_ssize_t ncells = OvTuple_GET_SIZE(co->co_cellvars);
        for (Ov_ssize_t i = 0; i < ncells; i++) {
            const char *cellname = OvString_AS_STRING(OvTuple_GET_ITEM(co->co_cellvars, i));
            OvObject *value = nullptr;
            for (int j = 0; j < nparam_slots; j++) {
                if (strcmp(cellname, OvString_AS_STRING(OvTuple_GET_ITEM(varnames, j))) == 0) {
                    value = fastlocals[j];
                    break;
                }
            }
            OvObject *c = OvCell_New(value);
            if (c == nullptr)
                goto fail;
            freevars[i] = c;
        }
        Ov_ssize_t nfree = OvTuple_GET_SIZE(co->co_freevars);
        if (nfree > 0) {
            if (closure == nullptr || !OvTuple_Check(closure) ||
                OvTuple_GET_SIZE(closure) < nfree) {
                OvErr_BadInternalCallHere();
                goto fail;
            }
            for (Ov_ssize_t i = 0; i < nfree; i++) {
                OvObject *o = OvTuple_GET_ITEM(closure, i);
                Ov_INCREF(o);
                freevars[ncells + i] = o;
            }
        }
    }

    if (flags & (CO_GENERATOR | CO_COROUTINE)) {
        bool is_coro = (flags & CO_COROUTINE) != 0;
        if (is_coro && tstate->in_coroutine_wrapper) {
            OvObject *wr = OvObject_Repr(tstate->coroutine_wrapper);
            OvObject *cr = wr != nullptr ? OvObject_Repr((OvObject *)co) : nullptr;
            if (cr != nullptr)
                OvErr_Format(OvExc_RuntimeError,
                             "coroutine wrapper %.200s attempted to recursively wrap %.200s",
                             OvString_AsString(wr), OvString_AsString(cr));
            Ov_XDECREF(wr);
            Ov_XDECREF(cr);
            goto fail;
        }
        // The caller's frame is linked in again at every resumption.
        Ov_CLEAR(f->f_back);
        OvObject *gen = is_coro ? OvCoro_New(f) : OvGen_New(f);
        if (gen == nullptr)
            return nullptr;
        if (is_coro && tstate->coroutine_wrapper != nullptr) {
            OvObject *wrapper = tstate->coroutine_wrapper;
            Ov_INCREF(wrapper);
            tstate->in_coroutine_wrapper = 1;
            OvObject *r = OvObject_CallFunctionObjArgs(wrapper, gen, nullptr);
            tstate->in_coroutine_wrapper = 0;
            Ov_DECREF(gen);
            Ov_DECREF(wrapper);
            return r;
        }
        return gen;
    }

    {
        OvObject *retval = OvEval_EvalFrameEx(f, 0);
        release_frame(tstate, f);
        return retval;
    }

fail:
    release_frame(tstate, f);
    return nullptr;
}

OvObject *OvEval_EvalCodeEx(OvCodeObject *co, OvObject *globals, OvObject *locals,
                            OvObject **args, int argcount, OvObject **kws, int kwcount,
                            OvObject **defs, int defcount, OvObject *closure)
{
    return OvEval_EvalCodeEx28(co, globals, locals, args, argcount, kws, kwcount, defs,
                               defcount, nullptr, closure);
}

OvObject *OvEval_EvalCode(OvCodeObject *co, OvObject *globals, OvObject *locals)
{
    return OvEval_EvalCodeEx28(co, globals, locals, nullptr, 0, nullptr, 0, nullptr, 0,
                               nullptr, nullptr);
}

OvObject *OvEval_EvalFrame(OvFrameObject *f) { return OvEval_EvalFrameEx(f, 0); }

}  // extern "C"

namespace {

// ---- Calls from the loop -------------------------------------------------------------------

// A built-in call, reported to the profile function when one is installed.
template <typename Call>
inline OvObject *profiled_call(OvThreadState *tstate, OvObject *func, Call call)
{
    if (Ov_LIKELY(!tstate->use_tracing || tstate->profile_func == nullptr))
        return call();
    if (call_trace(tstate->profile_func, tstate->profile_obj, tstate->frame, OvTrace_C_CALL,
                   func))
        return nullptr;
    OvObject *x = call();
    if (tstate->profile_func != nullptr) {
        if (x == nullptr) {
            call_trace_protected(tstate->profile_func, tstate->profile_obj, tstate->frame,
                                 OvTrace_C_EXCEPTION, func);
        } else if (call_trace(tstate->profile_func, tstate->profile_obj, tstate->frame,
                              OvTrace_C_RETURN, func)) {
            Ov_DECREF(x);
            x = nullptr;
        }
    }
    return x;
}

// Pops n values into a new tuple, the first pushed becoming item 0.
OvObject *load_args(OvObject ***psp, int n)
{
    OvObject *args = OvTuple_New(n);
    if (args == nullptr)
        return nullptr;
    OvObject **sp = *psp;
    while (--n >= 0)
        OvTuple_SET_ITEM(args, n, *--sp);
    *psp = sp;
    return args;
}

// Adds nk (name, value) pairs popped from the top (the last pair first) to kwdict, or to a
// new dict when it is null. Steals kwdict; new reference or null.
OvObject *update_keyword_args(OvObject *kwdict, int nk, OvObject ***psp, OvObject *func)
{
    if (kwdict == nullptr) {
        kwdict = _OvDict_NewPresized(nk);
        if (kwdict == nullptr)
            return nullptr;
    }
    OvObject **sp = *psp;
    while (--nk >= 0) {
        OvObject *value = *--sp;
        OvObject *key = *--sp;
        if (OvDict_GetItem(kwdict, key) != nullptr) {
            OvErr_Format(OvExc_TypeError,
                         "%.200s%s got multiple values for keyword argument '%.200s'",
                         OvEval_GetFuncName(func), OvEval_GetFuncDesc(func),
                         OvString_Check(key) ? OvString_AS_STRING(key) : "?");
            Ov_DECREF(key);
            Ov_DECREF(value);
            Ov_DECREF(kwdict);
            *psp = sp;
            return nullptr;
        }
        int err = OvDict_SetItem(kwdict, key, value);
        Ov_DECREF(key);
        Ov_DECREF(value);
        if (err) {
            Ov_DECREF(kwdict);
            *psp = sp;
            return nullptr;
        }
    }
    *psp = sp;
    return kwdict;
}

// A new tuple of the n values below the star items followed by them; steals stararg.
OvObject *update_star_args(int nstack, OvObject *stararg, OvObject ***psp)
{
    Ov_ssize_t nstar = stararg != nullptr ? OvTuple_GET_SIZE(stararg) : 0;
    OvObject *callargs = OvTuple_New(nstack + nstar);
    if (callargs == nullptr) {
        Ov_XDECREF(stararg);
        return nullptr;
    }
    for (Ov_ssize_t i = 0; i < nstar; i++) {
        OvObject *a = OvTuple_GET_ITEM(stararg, i);
        Ov_INCREF(a);
        OvTuple_SET_ITEM(callargs, nstack + i, a);
    }
    Ov_XDECREF(stararg);
    OvObject **sp = *psp;
    while (--nstack >= 0)
        OvTuple_SET_ITEM(callargs, nstack, *--sp);
    *psp = sp;
    return callargs;
}

OvObject *call_with_args(OvThreadState *tstate, OvObject *func, OvObject *callargs,
                         OvObject *kwdict)
{
    if (OvCFunction_Check(func))
        return profiled_call(tstate, func,
                             [&] { return OvCFunction_Call(func, callargs, kwdict); });
    return OvObject_Call(func, callargs, kwdict);
}

// Any callable but a function: the pairs become a dict, the values a tuple.
OvObject *do_call(OvThreadState *tstate, OvObject *func, OvObject ***psp, int na, int nk)
{
    OvObject *kwdict = nullptr;
    if (nk > 0) {
        kwdict = update_keyword_args(nullptr, nk, psp, func);
        if (kwdict == nullptr)
            return nullptr;
    }
    OvObject *callargs = load_args(psp, na);
    OvObject *result = nullptr;
    if (callargs != nullptr)
        result = call_with_args(tstate, func, callargs, kwdict);
    Ov_XDECREF(callargs);
    Ov_XDECREF(kwdict);
    return result;
}

// The throwflag of a plain call's entry into the loop (fast_function). The exported entry
// turns a caller's own INT_MIN into an ordinary throw, so only the loop itself passes it.
constexpr int PLAIN_ENTRY = INT_MIN;


// The refusal of a plain call past the recursion limit or with the native stack low: the
// depth as it was and the error set (true), or, the limit having been raised meanwhile, the
// depth one higher and the call allowed (false).
__attribute__((noinline)) bool plain_call_refused(OvThreadState *tstate)
{
    ++tstate->recursion_depth;
    if (_Ov_CheckRecursiveCall(""))
        return true;
    --tstate->recursion_depth;
    return false;
}

// A code's answer to "can its calls take a reused frame, the values given becoming its first
// locals?" (fast locals only: no *args, **kwargs, keyword-only parameter, cell, free variable or
// generator; a nested function or future statements change nothing here), worked out on its
// first call and kept beside it: its argument count plus one, or -1.
int code_plain_args(OvCodeObject *co)
{
    int plain = co->co_kwonlyargcount == 0 &&
                        (co->co_flags & ~(CO_NESTED | CO_FUTURE_MASK)) ==
                            (CO_FAST_LOCALS | CO_NEW_LOCALS | CO_NO_FREE_VARS) &&
                        OvTuple_GET_SIZE(co->co_cellvars) == 0 &&
                        OvTuple_GET_SIZE(co->co_freevars) == 0
                    ? co->co_argcount + 1
                    : -1;
    ((OvCodeObjectFull *)co)->co_plain_args = plain;
    return plain;
}

// The general entry for a function given `self` and the n - 1 values below sp, at most
// kMaxSelfArgs: the values are made one array first.
constexpr int kMaxSelfArgs = 16;
__attribute__((noinline)) OvObject *eval_code_with_self(OvCodeObject *co, OvObject *globals,
                                                        OvObject *self, OvObject **sp, int n,
                                                        OvObject **d, int nd,
                                                        OvFunctionObject *fn)
{
    OvObject *argv[kMaxSelfArgs];
    argv[0] = self;
    for (int i = 1; i < n; i++)
        argv[i] = sp[i - n];
    return OvEval_EvalCodeEx28(co, globals, nullptr, argv, n, argv + n, 0, d, nd,
                               fn->func_kwdefaults, fn->func_closure);
}

// The run of a plain function's code (fast_function's first test passed) on the n values
// below sp, each also held by its new local; with kSelf, `self` first and the n - 1 others
// below sp. kRunning: called from a running frame's loop (the thread has a frame).
template <bool kSelf = false, bool kRunning = false>
__attribute__((always_inline)) inline OvObject *run_plain(OvThreadState *tstate, OvCodeObject *co,
                                                          OvObject *globals, OvObject **sp, int n,
                                                          OvObject *self = nullptr)
{
    // The run's recursion depth is counted here (its exit lowers it).
    int depth = tstate->recursion_depth + 1;
    if (Ov_UNLIKELY(depth > _Ov_CheckRecursionLimit || _OvThread_StackLow()) &&
        plain_call_refused(tstate))
        return nullptr;
    tstate->recursion_depth = depth;
    OvFrameObject *f = _OvFrame_NewPlain<kRunning>(tstate, co, globals);
    if (f == nullptr) {
        --tstate->recursion_depth;
        return nullptr;
    }
    OvObject **fastlocals = f->f_slots;
    OvObject **from = sp - n;
    if constexpr (kSelf) {
        Ov_INCREF(self);
        *fastlocals++ = self;
        from++;
    }
    // Counted down by index: one step and one test a value. The order of the stores is seen
    // by nothing.
    for (Ov_ssize_t i = sp - from; --i >= 0;) {
        OvObject *a = from[i];
        Ov_INCREF(a);
        fastlocals[i] = a;
    }
    OvObject *retval = _OvEval_RunFrame(f, PLAIN_ENTRY);
    _OvFrame_ReleasePlain<kRunning>(tstate, f);
    return retval;
}

// A function called with n values (na positional, nk pairs) in place on the stack. Its code
// and defaults are read afresh at each call: either may have been replaced since the last.
// With kSelf, the first value is `self` and the n - 1 others lie below sp (no pairs).
// kRunning: called from a running frame's loop (the thread has a frame).
template <bool kSelf = false, bool kRunning = false>
__attribute__((always_inline)) inline OvObject *fast_function(OvThreadState *tstate, OvObject *func, OvObject **sp, int n, int na,
                        int nk, OvObject *self = nullptr)
{
    OvFunctionObject *fn = (OvFunctionObject *)func;
    OvCodeObject *co = (OvCodeObject *)fn->func_code;
    OvObject *globals = fn->func_globals;
    OvObject *argdefs = fn->func_defaults;
    int plain = ((OvCodeObjectFull *)co)->co_plain_args;
plain_again:
    if (argdefs == nullptr && plain == n + 1 && nk == 0)
        return run_plain<kSelf, kRunning>(tstate, co, globals, sp, n, self);
    if (Ov_UNLIKELY(plain == 0)) {
        plain = code_plain_args(co);
        goto plain_again;
    }
    OvObject **d = nullptr;
    int nd = 0;
    if (argdefs != nullptr) {
        d = &OvTuple_GET_ITEM(argdefs, 0);
        nd = (int)OvTuple_GET_SIZE(argdefs);
    }
    if constexpr (kSelf)
        return eval_code_with_self(co, globals, self, sp, n, d, nd, fn);
    return OvEval_EvalCodeEx28(co, globals, nullptr, sp - n, na, sp - 2 * nk, nk, d, nd,
                               fn->func_kwdefaults, fn->func_closure);
}

// The values left by a call the loop made itself: the stack pointer after it (null when the
// call was not one of its own) and the result (null with an error set).
struct PlainCall {
    OvObject **sp;
    OvObject *x;
};

// CALL_FUNCTION of a plain function given na positional values (and, at a method-call site
// (kMarked), the instance before them), run by the loop as call_function or
// call_method_function would run it, with no native frame of their own between the two loops:
// the function, held once more unless at a method-call site, and the values are released
// after the run, and the mark below them is dropped uncounted. Any other callable is left to
// those (a null sp).
template <bool kMarked>
__attribute__((always_inline)) inline PlainCall plain_here(OvThreadState *tstate, OvObject **sp,
                                                           size_t na)
{
    Ov_ssize_t k = (Ov_ssize_t)na + kMarked;
    OvObject *func = sp[-k - 1];
    if (!OvFunction_Check(func) || ((OvFunctionObject *)func)->func_defaults != nullptr)
        return {nullptr, nullptr};
    OvCodeObject *co = (OvCodeObject *)((OvFunctionObject *)func)->func_code;
    if (((OvCodeObjectFull *)co)->co_plain_args != k + 1)
        return {nullptr, nullptr};
    if constexpr (!kMarked)
        Ov_INCREF(func);
    OvObject *x = run_plain<false, true>(tstate, co, ((OvFunctionObject *)func)->func_globals, sp,
                                         (int)k);
    if constexpr (!kMarked)
        Ov_DECREF(sp[-k - 1]);  // still the function: read again, it need not be kept
    OvObject **pfunc = sp - k - 1;
    do {
        OvObject *w = *--sp;
        Ov_DECREF(w);
    } while (sp != pfunc);
    return {sp - kMarked, x};
}

// CALL_FUNCTION: the callable lies below na values and nk pairs; all are consumed.
OvObject *call_function(OvThreadState *tstate, OvObject ***psp, unsigned oparg)
{
    int na = (int)(oparg & 0xff);
    int nk = (int)((oparg >> 8) & 0xff);
    int n = na + 2 * nk;
    OvObject **pfunc = (*psp) - n - 1;
    OvObject *func = *pfunc;
    OvObject *x;

    // A function first: the commonest callable, with no other test before it. It is held once
    // more through the call, as the other callables are (sys.getrefcount sees it); every value
    // stays for the release below.
    if (OvFunction_Check(func)) {
        Ov_INCREF(func);
        x = fast_function<false, true>(tstate, func, *psp, n, na, nk);
        Ov_DECREF(func);
        for (Ov_ssize_t i = n; i >= 0; i--) {
            OvObject *w = pfunc[i];
            Ov_DECREF(w);
        }
        *psp = pfunc;
        return x;
    }
    if (OvCFunction_Check(func) && nk == 0) {
        OvCFunctionObject *cf = (OvCFunctionObject *)func;
        int flags = cf->m_ml->ml_flags;
        if (flags & (METH_NOARGS | METH_O)) {
            OvCFunction meth = cf->m_ml->ml_meth;
            OvObject *self = cf->m_self;
            if ((flags & METH_NOARGS) && na == 0) {
                x = profiled_call(tstate, func, [&] { return meth(self, nullptr); });
            } else if ((flags & METH_O) && na == 1) {
                OvObject *arg = *--(*psp);
                x = profiled_call(tstate, func, [&] { return meth(self, arg); });
                Ov_DECREF(arg);
            } else {
                OvErr_Format(OvExc_TypeError,
                             (flags & METH_NOARGS) ? "%.200s() takes no arguments (%d given)"
                                                   : "%.200s() takes exactly one argument (%d given)",
                             cf->m_ml->ml_name, na);
                x = nullptr;
            }
        } else {
            // The call takes over the values (in a reused argument tuple); a profile
            // function that fails first leaves them to the release below.
            x = profiled_call(tstate, func, [&] {
                *psp -= na;
                return _OvCFunction_CallArgs(cf->m_ml, cf->m_self, *psp, na);
            });
        }
    } else {
        if (OvMethod_Check(func) && OvMethod_GET_SELF(func) != nullptr) {
            // A bound method: its self becomes the first argument in place.
            OvObject *self = OvMethod_GET_SELF(func);
            Ov_INCREF(self);
            func = OvMethod_GET_FUNCTION(func);
            Ov_INCREF(func);
            Ov_DECREF(*pfunc);
            *pfunc = self;
            na++;
            n++;
        } else {
            Ov_INCREF(func);
        }
        if (OvFunction_Check(func))
            x = fast_function<false, true>(tstate, func, *psp, n, na, nk);
        else if (nk != 0 || !_OvType_CallPlainClass(func, *psp - na, na, &x))
            x = do_call(tstate, func, psp, na, nk);
        Ov_DECREF(func);
    }
    // Whatever the call did not consume, down to the callable itself.
    OvObject **sp = *psp;
    while (sp > pfunc) {
        OvObject *w = *--sp;
        Ov_DECREF(w);
    }
    *psp = pfunc;
    return x;
}

// A method-call site's call of a method descriptor with keywords, or while a profile function
// must see the bound built-in method: the general way of call_method_c.
__attribute__((noinline)) OvObject *call_method_general(OvThreadState *tstate, OvObject ***psp,
                                                        unsigned oparg);

// call_method for a method descriptor: its C function runs on the instance with the na values
// above it, which it consumes (its second entry, when it has one for na values, takes them
// where they lie); the instance and the descriptor go after. Keywords, or a profile function
// that must see a bound method, go the general way.
__attribute__((noinline)) OvObject *call_method_c(OvThreadState *tstate, OvObject ***psp,
                                                  unsigned oparg)
{
    if (Ov_UNLIKELY(oparg > 0xff) || Ov_UNLIKELY(tstate->use_tracing && tstate->profile_func != nullptr))
        return call_method_general(tstate, psp, oparg);
    int na = (int)oparg;
    OvObject **pa = (*psp) - na - 2;
    // Nothing reads the caller's copy of the stack pointer during the call.
    *psp = pa - 1;
    OvObject *x;
    if (const OvStackMethodDef *sd = _OvDescr_StackMethod(pa[0], na)) {
        x = sd->stack(pa[1], pa + 2, na);
        for (OvObject **p = pa + 2 + na; p != pa + 2;)
            Ov_DECREF(*--p);
    } else {
        x = _OvCFunction_CallArgs(((OvMethodDescrObject *)pa[0])->d_method, pa[1], pa + 2, na);
    }
    Ov_DECREF(pa[1]);
    Ov_DECREF(pa[0]);
    return x;
}

// CALL_FUNCTION of a method-call site: the mark, the function or method descriptor and the
// instance its load left lie below na values and nk pairs (internal/callsites.h); all are
// consumed. The mark is a static object no program sees: it is neither held nor released.
__attribute__((noinline)) OvObject *call_method_function(OvThreadState *tstate, OvObject ***psp,
                                                         unsigned oparg)
{
    int na = (int)(oparg & 0xff);
    int nk = (int)((oparg >> 8) & 0xff);
    int n = na + 2 * nk;
    OvObject **pa = (*psp) - n - 2;
    OvObject *x = fast_function<false, true>(tstate, pa[0], *psp, n + 1, na + 1, nk);
    // Whatever the call did not consume, down to the function.
    OvObject **sp = *psp;
    while (sp > pa) {
        OvObject *w = *--sp;
        Ov_DECREF(w);
    }
    *psp = pa - 1;
    return x;
}

// The call of a method-call site whose function or method descriptor is func.
inline OvObject *call_method(OvThreadState *tstate, OvObject ***psp, unsigned oparg, OvObject *func)
{
    if (Ov_TYPE(func) == &OvFunction_Type)
        return call_method_function(tstate, psp, oparg);
    return call_method_c(tstate, psp, oparg);
}

OvObject *call_method_general(OvThreadState *tstate, OvObject ***psp, unsigned oparg)
{
    int na = (int)(oparg & 0xff);
    int nk = (int)((oparg >> 8) & 0xff);
    int n = na + 2 * nk;
    OvObject **pa = (*psp) - n - 2;
    OvObject *func = pa[0], *self = pa[1];
    OvObject *x;
    // The built-in method bound as the load would have bound it (the profile function sees that
    // one) takes the instance's slot, and the call goes the general way.
    OvObject *bound = OvCFunction_NewEx(((OvMethodDescrObject *)func)->d_method, self, nullptr);
    if (bound == nullptr) {
        x = nullptr;
    } else {
        pa[1] = bound;
        Ov_DECREF(self);
        x = call_function(tstate, psp, oparg);
    }
    // Whatever the call did not consume, down to the callable.
    OvObject **sp = *psp;
    while (sp > pa) {
        OvObject *w = *--sp;
        Ov_DECREF(w);
    }
    *psp = pa - 1;
    return x;
}

// CALL_FUNCTION_STARARGS (flags 1), _KWARGS (2), _STARARGS_KWARGS (3).
OvObject *ext_call_function(OvThreadState *tstate, OvObject ***psp, int flags, unsigned oparg)
{
    int na = (int)(oparg & 0xff);
    int nk = (int)((oparg >> 8) & 0xff);
    int n = na + 2 * nk + ((flags & 1) != 0) + ((flags & 2) != 0);
    OvObject **pfunc = (*psp) - n - 1;
    OvObject *func = *pfunc;
    OvObject *callargs = nullptr, *kwdict = nullptr, *stararg = nullptr, *result = nullptr;

    if (OvMethod_Check(func) && OvMethod_GET_SELF(func) != nullptr) {
        OvObject *self = OvMethod_GET_SELF(func);
        Ov_INCREF(self);
        func = OvMethod_GET_FUNCTION(func);
        Ov_INCREF(func);
        Ov_DECREF(*pfunc);
        *pfunc = self;
        na++;
    } else {
        Ov_INCREF(func);
    }

    if (flags & 2) {
        kwdict = *--(*psp);
        if (!OvDict_Check(kwdict)) {
            OvObject *d = OvDict_New();
            if (d == nullptr)
                goto done;
            if (OvDict_Update(d, kwdict) != 0) {
                Ov_DECREF(d);
                if (OvErr_ExceptionMatches(OvExc_AttributeError))
                    OvErr_Format(OvExc_TypeError,
                                 "%.200s%.200s argument after ** must be a mapping, not %.200s",
                                 OvEval_GetFuncName(func), OvEval_GetFuncDesc(func),
                                 Ov_TYPE(kwdict)->tp_name);
                goto done;
            }
            Ov_DECREF(kwdict);
            kwdict = d;
        }
    }
    if (flags & 1) {
        stararg = *--(*psp);
        if (!OvTuple_Check(stararg)) {
            OvObject *t = OvSequence_Tuple(stararg);
            if (t == nullptr) {
                if (OvErr_ExceptionMatches(OvExc_TypeError) && !is_generator(stararg))
                    OvErr_Format(OvExc_TypeError,
                                 "%.200s%.200s argument after * must be an iterable, not %.200s",
                                 OvEval_GetFuncName(func), OvEval_GetFuncDesc(func),
                                 Ov_TYPE(stararg)->tp_name);
                goto done;
            }
            Ov_DECREF(stararg);
            stararg = t;
        }
    }
    if (nk > 0) {
        if (kwdict != nullptr) {
            // The pairs go into a copy: the mapping given may be the caller's own.
            OvObject *copy = OvDict_Copy(kwdict);
            Ov_DECREF(kwdict);
            kwdict = copy;
            if (kwdict == nullptr)
                goto done;
        }
        kwdict = update_keyword_args(kwdict, nk, psp, func);
        if (kwdict == nullptr)
            goto done;
    }
    callargs = update_star_args(na, stararg, psp);
    stararg = nullptr;
    if (callargs == nullptr)
        goto done;
    result = call_with_args(tstate, func, callargs, kwdict);

done:
    Ov_DECREF(func);
    Ov_XDECREF(callargs);
    Ov_XDECREF(kwdict);
    Ov_XDECREF(stararg);
    while (*psp > pfunc)
        Ov_DECREF(*--(*psp));
    return result;
}

}  // namespace

OvObject *_OvEval_CallFunctionArgs(OvObject *func, OvObject *const *args, int n)
{
    return fast_function(_OvThreadState_Current, func, const_cast<OvObject **>(args) + n, n, n, 0);
}

OvObject *_OvEval_CallFunctionSelfArgs(OvObject *func, OvObject *self, OvObject *const *args, int n)
{
    return fast_function<true>(_OvThreadState_Current, func, const_cast<OvObject **>(args) + n,
                               n + 1, n + 1, 0, self);
}

namespace {

// The message of an unbound fast local or cell; the name is shown only when it is a str.
void format_exc_check_arg(OvObject *exc, const char *format, OvObject *name)
{
    if (name == nullptr || !OvString_Check(name))
        return;
    OvErr_Format(exc, format, OvString_AS_STRING(name));
}

void format_exc_unbound(OvCodeObject *co, int oparg)
{
    if (OvErr_Occurred() != nullptr)
        return;
    Ov_ssize_t ncells = OvTuple_GET_SIZE(co->co_cellvars);
    if (oparg < ncells)
        format_exc_check_arg(OvExc_UnboundLocalError,
                             "local variable '%.200s' referenced before assignment",
                             OvTuple_GET_ITEM(co->co_cellvars, oparg));
    else
        format_exc_check_arg(
            OvExc_NameError,
            "free variable '%.200s' referenced before assignment in enclosing scope",
            OvTuple_GET_ITEM(co->co_freevars, oparg - ncells));
}

// "%s" of a name's repr for the no-locals errors.
void no_locals_error(const char *format, OvObject *name)
{
    OvObject *r = OvObject_Repr(name);
    if (r == nullptr)
        return;
    OvErr_Format(OvExc_SystemError, format, OvString_AsString(r));
    Ov_DECREF(r);
}

OvObject *build_class_name = nullptr;

// ---- Fast paths of the loop ----------------------------------------------------------------
// Each answers only where the general path would compute the same through the exact types'
// own slots; anything else (subclasses, special methods, errors) takes the general path.

// What an int_chain run of the loop does with the instruction an opcode byte of the copy starts:
// an operation of a plain int result and a local or constant that it takes on at once, one of
// the value under it on the stack and the result (`x * (y + 1)`), a store of a local that takes
// the result, a constant add and a divide of the float under it by the sum (`1.0 / (... + 1)`),
// or nothing (0). A store marked as the first of a pair is left to the pair: the marks after it
// were chosen for the pair.
enum : unsigned char { INT_CHAIN_OP = 1, INT_CHAIN_STORE = 2, INT_CHAIN_STACK = 3,
                      INT_CHAIN_DIVIDE = 4 };
constexpr std::array<unsigned char, 256> make_int_chain_next()
{
    std::array<unsigned char, 256> t{};
    for (int op = OvQuick_LOCAL_ADD; op <= OvQuick_CONST_FLOOR_DIVIDE; op++)
        t[op] = INT_CHAIN_OP;
    t[STORE_LOCAL] = INT_CHAIN_STORE;
    for (int op : {BINARY_ADD, BINARY_SUBTRACT, BINARY_MULTIPLY})
        t[op] = INT_CHAIN_STACK;
    t[OvQuick_CONST_ADD_DIVIDE] = INT_CHAIN_DIVIDE;
    return t;
}
constexpr std::array<unsigned char, 256> int_chain_next = make_int_chain_next();

// The quotient q of a division of the exact float in the stack slot *slot, put where the
// division leaves it: in that float's own object when only the stack holds it, else in a new
// float in the slot (the old one losing the stack's reference). False, with no error set, when
// no float can be made: the plain operations then answer.
__attribute__((always_inline)) inline bool float_quotient_into(OvObject **slot, double q)
{
    OvObject *v = *slot;
    if (Ov_REFCNT(v) == 1) {
        OvFloat_AS_DOUBLE(v) = q;
        return true;
    }
    OvObject *x = _OvFloat_FromDoubleFast(q);
    if (Ov_UNLIKELY(x == nullptr)) {
        OvErr_Clear();
        return false;
    }
    Ov_REFCNT(v)--; /* v has another reference */
    *slot = x;
    return true;
}

// The item a plain int names in a sequence of n items, counted from the end when negative;
// false when it lies outside (the general path raises).
inline bool item_index(OvObject *index, Ov_ssize_t n, Ov_ssize_t *i)
{
    Ov_ssize_t k = OvInt_AS_LONG(index);
    // A branch, not a conditional move: the item's address waits for the index alone, not
    // for the size as well.
    if (Ov_UNLIKELY(k < 0)) {
        k += n;
        __asm__ volatile("");
    }
    *i = k;
    return k >= 0 && k < n;
}

// The item a plain int names in an exact list or tuple, borrowed; null where the general path
// must answer (either may be null: an unbound local).
__attribute__((always_inline)) inline OvObject *plain_item(OvObject *seq, OvObject *index)
{
    Ov_ssize_t i;
    if (seq == nullptr || index == nullptr || !OvInt_CheckExact(index))
        return nullptr;
    if (OvList_CheckExact(seq))
        return item_index(index, Ov_SIZE(seq), &i) ? ((OvListObject *)seq)->items[i] : nullptr;
    if (OvTuple_CheckExact(seq))
        return item_index(index, Ov_SIZE(seq), &i) ? ((OvTupleObject *)seq)->items[i] : nullptr;
    return nullptr;
}

// One of the six orderings, LT to GE, of two numbers, without a branch: the outcome below,
// equal, above or unordered (a NaN) picks a bit of the ordering's mask.
template <typename T>
inline bool ordering(T a, T b, unsigned op)
{
    static_assert(OvCmp_LT == 0 && OvCmp_LE == 1 && OvCmp_EQ == 2 && OvCmp_NE == 3 &&
                  OvCmp_GT == 4 && OvCmp_GE == 5, "orderings in mask order");
    // Bits: 1 below, 2 equal, 4 above, 8 unordered.
    constexpr uint32_t masks = 0x1u | 0x3u << 4 | 0x2u << 8 | 0xDu << 12 | 0x4u << 16 | 0x6u << 20;
    unsigned outcome = (unsigned)(a >= b) + (unsigned)(a > b) + 3u * (unsigned)!(a >= b || a < b);
    return (masks >> (op * 4 + outcome)) & 1;
}

// Floor quotient and remainder (the divisor's sign) of plain ints; false where the general
// path must answer: a zero divisor raises there, and the one overflowing quotient goes long.
__attribute__((always_inline)) inline bool int_divmod(Ov_long a, Ov_long b, Ov_long *q, Ov_long *r)
{
    if (b == 0 || (b == -1 && a == OV_LONG_MIN))
        return false;
    Ov_long qq = a / b, rr = a % b;
    if (rr != 0 && ((rr ^ b) < 0)) {
        rr += b;
        qq -= 1;
    }
    *q = qq;
    *r = rr;
    return true;
}

// An exact float's value, or a plain int's as a double; false for any other operand.
__attribute__((always_inline)) inline bool float_or_int(OvObject *o, OvTypeObject *t, double *d)
{
    if (t == &OvFloat_Type) {
        *d = OvFloat_AS_DOUBLE(o);
        return true;
    }
    if (t == &OvInt_Type) {
        *d = (double)OvInt_AS_LONG(o);
        return true;
    }
    return false;
}

// Both operands of a float operation as doubles: one an exact float, the other an exact float or
// a plain int (which converts exactly), their types given; false for any other pair.
__attribute__((always_inline)) inline bool float_pair(OvObject *a, OvTypeObject *ta, OvObject *b,
                                                      OvTypeObject *tb, double *fa, double *fb)
{
    return (ta == &OvFloat_Type || tb == &OvFloat_Type) && float_or_int(a, ta, fa) &&
           float_or_int(b, tb, fb);
}

// Attribute instructions keep what they learned in their code's entries (internal/quicken.h):
// a type's version tag says that the instruction's name lives in instances' dicts alone. The
// tag changes with every change of a dict or the order of the type's classes, and with it the
// slots that read and store attributes; tags are unique until the counter starts over, which
// wipes the method cache and starts a new epoch here: the entries of the frames running then
// are emptied at once, and those of any other code when a frame next finds them.
Ov_ulong attr_epoch = 0;

// Whether the entry holds tp's tag (either of its two, for a site that sees two classes in turn).
// A type without a valid tag has tag 0, which no entry holds (internal/typeslots.h).
inline bool site_knows(const OvAttrEntry &s, OvTypeObject *tp)
{
    return s.version == tp->tp_version_tag || s.other == tp->tp_version_tag;
}

// After a lookup of the instruction's name in tp (whose instances have a dict at a positive
// offset) found what the entry's tags stand for; the tag learned before stays as the second. A
// type whose dict offset the entry cannot hold is not learned.
inline void site_learn(OvAttrEntry &s, OvTypeObject *tp)
{
    const Ov_ssize_t words = tp->tp_dictoffset / (Ov_ssize_t)sizeof(OvObject *);
    if ((tp->tp_flags & Ov_TPFLAGS_VALID_VERSION_TAG) && s.version != tp->tp_version_tag &&
        tp->tp_dictoffset % (Ov_ssize_t)sizeof(OvObject *) == 0 && words > 0 && words <= 0xFF) {
        s.other = s.version;
        s.other_words = s.words;
        s.version = tp->tp_version_tag;
        s.words = (uint8_t)words;
    }
}

// The argument of two bytes, low byte first, that starts at p: one load of both.
inline unsigned instr_arg(const unsigned char *p)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t a;
    memcpy(&a, p, sizeof a);
    return a;
#else
    return (unsigned)p[0] | ((unsigned)p[1] << 8);
#endif
}

// Where the entries of co lie (ATTR_SITE in the loop), emptied first when they are of an
// earlier epoch; false while co has no copy.
inline bool find_attr_entries(OvCodeObject *co, uintptr_t *entries)
{
    Ov_ulong *epoch = _OvCode_AttrEntries(co);
    if (epoch == nullptr)
        return false;
    if (Ov_UNLIKELY(*epoch != attr_epoch))
        _OvCode_RenewAttrEntries(co, attr_epoch);
    *entries = (uintptr_t)(epoch + 1);
    return true;
}

}  // namespace

void _OvEval_ForgetAttrSites(void)
{
    attr_epoch++;
    for (OvInterpreterState *interp = OvInterpreterState_Head(); interp != nullptr;
         interp = OvInterpreterState_Next(interp)) {
        for (OvThreadState *ts = OvInterpreterState_ThreadHead(interp); ts != nullptr;
             ts = OvThreadState_Next(ts)) {
            for (OvFrameObject *fr = ts->frame; fr != nullptr; fr = fr->f_back)
                _OvCode_RenewAttrEntries(fr->f_code, attr_epoch);
        }
    }
}

namespace {

// The slot of name in a dict of str keys, active or where it would go.
template <class Hint>
__attribute__((always_inline)) inline OvDictEntry *str_slot(OvDictObject *d, OvObject *name, Hint &hint)
{
    Ov_ssize_t i = (Ov_ssize_t)hint;
    if (i <= d->mask && d->table[i].key == name)
        return &d->table[i];
    // The first slot the lookup probes answers when it is empty or holds the very name.
    Ov_long hash = ((OvStringObject *)name)->ob_hash;
    OvDictEntry *e = &d->table[(size_t)(Ov_ssize_t)hash & (size_t)d->mask];
    if (e->key == nullptr || e->key == name) {
        hint = (Hint)(e - d->table);
        return e;
    }
    e = _OvDict_LookupStr(d, name, hash);
    hint = (Hint)(e - d->table);
    return e;
}

// The instance dict at a positive dict offset of a type that reads attributes generically,
// when it is a plain dict of str keys (its lookups run no code); null otherwise.
inline OvDictObject *str_instance_dict(OvObject *obj, Ov_ssize_t offset)
{
    OvObject *dict = *(OvObject **)((char *)obj + offset);
    if (dict == nullptr || !OvDict_CheckExact(dict) ||
        ((OvDictObject *)dict)->lookup != _OvDict_LookupStr)
        return nullptr;
    return (OvDictObject *)dict;
}

// Whether the generic lookup needs no set-up: a readied type of the class kind, a str name
// with its hash.
inline bool generic_attr_name(OvTypeObject *tp, OvObject *name)
{
    return tp->tp_dict != nullptr && (tp->tp_flags & Ov_TPFLAGS_HAVE_CLASS) &&
           OvString_CheckExact(name) && ((OvStringObject *)name)->ob_hash != -1;
}

// The slot of name in the exact dict d: the instruction's hint when it holds the very name (a
// key is there once, whatever the dict's other keys), else through the lookup of a dict of str
// keys; null where the general path must look (other keys, whose comparison may run code).
__attribute__((always_inline)) inline OvDictEntry *hinted_slot(OvDictObject *d, OvObject *name, uint16_t &hint)
{
    Ov_ssize_t i = hint;
    if (Ov_LIKELY(i <= d->mask && d->table[i].key == name))
        return &d->table[i];
    if (d->lookup != _OvDict_LookupStr)
        return nullptr;
    return str_slot(d, name, hint);
}

// What load_attr_fast found, and with it.
enum { kAttrGeneral, kAttrResult, kAttrMethod, kAttrValue };
struct AttrLoad {
    OvObject *object;  // the result, the value or the method
    int found;
};

// What store_attr_fast answers where the general path must (else the store's status, 0 or -1).
constexpr int kStoreGeneral = 1;

// obj.name as the generic attribute read finds it, for a type with the generic read;
// kAttrGeneral (nothing done) where the general path must answer: a data descriptor, an
// instance dict that is no plain dict of str keys, a dict counted from the end of the object, a
// missing name. kAttrValue with the value from the instance dict; kAttrResult with the result
// or null and the exception; or kAttrMethod with the method (borrowed) and nothing bound where
// the class attribute is a function or a method descriptor that would be bound to obj.
// A load entry's tag says: the type reads generically, its instances have a dict at a positive
// offset, and its classes have nothing for the name or a function or method descriptor (whose
// own types never change, so it stays no data descriptor): the instance dict comes first.
__attribute__((noinline)) AttrLoad load_attr_lookup(OvObject *obj, OvObject *name, OvAttrEntry &site)
{
    OvTypeObject *tp = Ov_TYPE(obj);
    const bool known = site_knows(site, tp);
    if (!known && (tp->tp_getattro != OvObject_GenericGetAttr || !generic_attr_name(tp, name) ||
                   tp->tp_dictoffset < 0))
        return {nullptr, kAttrGeneral};
    OvDescrGetFunc get = nullptr;
    OvObject *descr = _OvType_LookupStr(tp, name);
    if (!known && tp->tp_dictoffset > 0 &&
        (descr == nullptr || Ov_TYPE(descr) == &OvFunction_Type || Ov_TYPE(descr) == &OvMethodDescr_Type))
        site_learn(site, tp);
    if (descr != nullptr) {
        OvTypeObject *dt = Ov_TYPE(descr);
        if (dt->tp_flags & Ov_TPFLAGS_HAVE_CLASS) {
            get = dt->tp_descr_get;
            if (get != nullptr && dt->tp_descr_set != nullptr)
                return {nullptr, kAttrGeneral};
        }
    }
    if (tp->tp_dictoffset > 0) {
        if (*(OvObject **)((char *)obj + tp->tp_dictoffset) != nullptr) {
            OvDictObject *d = str_instance_dict(obj, tp->tp_dictoffset);
            if (d == nullptr)
                return {nullptr, kAttrGeneral};
            OvObject *res = str_slot(d, name, site.hint)->value;
            if (res != nullptr) {
                Ov_INCREF(res);
                return {res, kAttrValue};
            }
        }
    }
    if (descr == nullptr)
        return {nullptr, kAttrGeneral};
    OvTypeObject *dt = Ov_TYPE(descr);
    if ((dt == &OvFunction_Type && obj != Ov_None) ||
        (dt == &OvMethodDescr_Type && OvObject_TypeCheck(obj, ((OvDescrObject *)descr)->d_type))) {
        return {descr, kAttrMethod};
    }
    // Held across the getter, which may drop the class attribute.
    Ov_INCREF(descr);
    if (get == nullptr)
        return {descr, kAttrResult};
    OvObject *res = get(descr, obj, (OvObject *)tp);
    Ov_DECREF(descr);
    return {res, kAttrResult};
}

// obj's instance dict where the entry's tag proves obj's type (its slots, its positive dict offset,
// its class attribute) and the dict is an exact one; null otherwise. The dict is read at the
// offset the entry keeps with the tag.
__attribute__((always_inline)) inline OvDictObject *site_dict(OvObject *obj, OvTypeObject *tp, const OvAttrEntry &site)
{
    OvObject *dict;
    if (Ov_LIKELY(site.version == tp->tp_version_tag))
        dict = ((OvObject **)obj)[site.words];
    else if (site.other == tp->tp_version_tag)
        dict = ((OvObject **)obj)[site.other_words];
    else
        return nullptr;
    if (Ov_LIKELY(dict != nullptr && OvDict_CheckExact(dict)))
        return (OvDictObject *)dict;
    return nullptr;
}

// The slot the entry names in obj's instance dict where the entry's tag proves obj's type and the
// slot holds the very name (a key is there once; an active key always has its value); null
// otherwise.
__attribute__((always_inline)) inline OvDictEntry *site_entry(OvObject *obj, const OvAttrEntry &site,
                                                             OvObject *name)
{
    OvDictObject *d = site_dict(obj, Ov_TYPE(obj), site);
    if (d == nullptr || (Ov_ssize_t)site.hint > d->mask)
        return nullptr;
    OvDictEntry *e = &d->table[site.hint];
    return e->key == name ? e : nullptr;
}

// What the method cache holds for name on tp, a type with a valid tag and name an exact str; null
// also where it holds nothing for them (a long name, an entry of another type).
__attribute__((always_inline)) inline OvObject *cached_attr(OvTypeObject *tp, OvObject *name)
{
    if (Ov_SIZE(name) > kOvMethodCacheMaxName)
        return nullptr;
    const OvMethodCacheEntry &c =
        _OvType_MethodCache[(tp->tp_version_tag ^ (Ov_ulong)((OvStringObject *)name)->ob_hash) &
                            (kOvMethodCacheSize - 1)];
    return c.version == tp->tp_version_tag && c.name == name ? c.value : nullptr;
}

// load_attr_lookup with its most frequent answer inline: the entry's tag proves that none of the
// type's classes has the name (nor a slot of its own reads attributes), and the slot the entry
// names in the instance dict holds the very name (a key is there once; an active key always
// has its value).
__attribute__((always_inline)) inline AttrLoad load_attr_fast(OvObject *obj, OvObject *name, OvAttrEntry &site)
{
    OvTypeObject *tp = Ov_TYPE(obj);
    if (OvDictObject *d = site_dict(obj, tp, site)) {
        Ov_ssize_t i = site.hint;
        if (Ov_LIKELY(i <= d->mask)) {
            OvDictEntry *e = &d->table[i];
            OvObject *value = e->value;
            if (Ov_LIKELY(e->key == name)) {
                Ov_INCREF(value);
                return {value, kAttrValue};
            }
        }
        // The name's slot: the first its hash probes when empty (a key of that hash would lie there
        // or after it) or holding the very name, else where the lookup of a dict of str keys (which
        // runs no code) finds it. Present, it answers (and the entry keeps the slot); absent, the
        // class attribute does, a function as a method.
        const Ov_long hash = ((OvStringObject *)name)->ob_hash;
        OvDictEntry *slot = &d->table[(size_t)(Ov_ssize_t)hash & (size_t)d->mask];
        if (slot->key != nullptr && slot->key != name)
            slot = d->lookup == _OvDict_LookupStr ? _OvDict_LookupStr(d, name, hash) : nullptr;
        if (slot != nullptr) {
            if (OvObject *value = slot->value) {
                site.hint = (uint16_t)(slot - d->table);
                Ov_INCREF(value);
                return {value, kAttrValue};
            }
            OvObject *m = cached_attr(tp, name);
            if (m != nullptr && Ov_TYPE(m) == &OvFunction_Type)
                return {m, kAttrMethod};
        }
    }
    // A type without instance dicts whose method cache has a method descriptor of its own for the
    // name: the descriptor, as the generic read would bind it (a plain read of a str name).
    if (tp->tp_dictoffset == 0 && tp->tp_getattro == OvObject_GenericGetAttr &&
        (tp->tp_flags & (Ov_TPFLAGS_VALID_VERSION_TAG | Ov_TPFLAGS_HAVE_CLASS)) ==
            (Ov_TPFLAGS_VALID_VERSION_TAG | Ov_TPFLAGS_HAVE_CLASS) &&
        OvString_CheckExact(name)) {
        OvObject *m = cached_attr(tp, name);
        if (m != nullptr && Ov_TYPE(m) == &OvMethodDescr_Type && ((OvDescrObject *)m)->d_type == tp)
            return {m, kAttrMethod};
    }
    return load_attr_lookup(obj, name, site);
}

// obj.name = value as the generic attribute store makes it, for a type with the generic
// store, into the instance dict (made here for the first attribute, as the generic store makes
// it); kStoreGeneral (nothing done) where the general path must answer, else the store's status.
__attribute__((noinline)) int store_attr_lookup(OvObject *obj, OvObject *name, OvObject *value, OvAttrEntry &site)
{
    OvTypeObject *tp = Ov_TYPE(obj);
    // Known: the type stores generically into a dict at a positive offset, and none of its
    // classes has the name.
    bool known = site_knows(site, tp);
    if (!known) {
        if (tp->tp_setattro != OvObject_GenericSetAttr || tp->tp_dictoffset <= 0 ||
            !generic_attr_name(tp, name) || !OvString_CHECK_INTERNED(name))
            return kStoreGeneral;
        OvObject *descr = _OvType_LookupStr(tp, name);
        if (descr == nullptr) {
            site_learn(site, tp);
        } else {
            OvTypeObject *dt = Ov_TYPE(descr);
            if ((dt->tp_flags & Ov_TPFLAGS_HAVE_CLASS) && dt->tp_descr_set != nullptr)
                return kStoreGeneral;
        }
    }
    OvObject **dictptr = (OvObject **)((char *)obj + tp->tp_dictoffset);
    OvObject *dict = *dictptr;
    if (dict == nullptr) {
        dict = _OvDict_NewWithItem(name, ((OvStringObject *)name)->ob_hash, value);
        if (dict == nullptr)
            return -1;
        *dictptr = dict;
        return 0;
    }
    if (!OvDict_CheckExact(dict))
        return kStoreGeneral;
    OvDictObject *d = (OvDictObject *)dict;
    OvDictEntry *e = hinted_slot(d, name, site.hint);
    if (e == nullptr)
        return kStoreGeneral;
    OvObject *old = e->value;
    if (old != nullptr && (_OvObject_GC_IS_TRACKED(d) || !OvObject_IS_GC(value))) {
        // A new value for a present name: the dict keeps its size, its key and its tracking,
        // and nothing touches it once the value replaced goes.
        Ov_INCREF(value);
        e->value = value;
        _Ov_DecRefNumber(old);
        return 0;
    }
    // An empty slot the lookup gave takes the name as the insertion puts it, while the table need
    // not grow and the dict's tracking stays (an instance's next attribute in its __init__).
    if (e->key == nullptr && (d->fill + 1) * 3 < (d->mask + 1) * 2 &&
        (_OvObject_GC_IS_TRACKED(d) || !OvObject_IS_GC(value))) {
        Ov_INCREF(name);
        Ov_INCREF(value);
        e->key = name;
        e->hash = (Ov_ssize_t)((OvStringObject *)name)->ob_hash;
        e->value = value;
        d->fill++;
        d->used++;
        return 0;
    }
    // Held across the store, as the generic store holds it: the value replaced may go.
    Ov_INCREF(d);
    int err = _OvDict_SetItemByHash(d, name, ((OvStringObject *)name)->ob_hash, e, value);
    Ov_DECREF(d);
    return err;
}

// The slot of an augmented attribute assignment's store where its entry proves o's type and the
// slot it names holds the name and the value v that the operation read; null otherwise.
__attribute__((always_inline)) inline OvDictEntry *aug_attr_slot(OvObject *o, const OvAttrEntry &site,
                                                                OvObject *name, OvObject *v)
{
    OvDictEntry *e = site_entry(o, site, name);
    return e != nullptr && e->value == v ? e : nullptr;
}

// The sum, difference or product (op) of two attribute values, where the plain operation runs no
// code: two plain ints without overflow, or exact floats (or a float and a plain int); null where
// the general path must answer (also when no memory is left for the result, which it then reports).
__attribute__((always_inline)) inline OvObject *attr_arith(int op, OvObject *x, OvObject *y)
{
    OvTypeObject *tx = Ov_TYPE(x), *ty = Ov_TYPE(y);
    if (tx == &OvInt_Type && ty == &OvInt_Type) {
        Ov_long a = OvInt_AS_LONG(x), b = OvInt_AS_LONG(y), r;
        bool over = op == BINARY_ADD        ? __builtin_add_overflow(a, b, &r)
                    : op == BINARY_SUBTRACT ? __builtin_sub_overflow(a, b, &r)
                                            : __builtin_mul_overflow(a, b, &r);
        return over ? nullptr : _OvInt_FromLongLive(r);
    }
    double a, b;
    if (!float_pair(x, tx, y, ty, &a, &b))
        return nullptr;
    return _OvFloat_FromDoubleFast(op == BINARY_ADD ? a + b : op == BINARY_SUBTRACT ? a - b : a * b);
}

// store_attr_lookup with its most frequent answer inline: a new value for a name the entry's slot
// holds, where the dict's tracking stays as it is.
__attribute__((always_inline)) inline int store_attr_fast(OvObject *obj, OvObject *name, OvObject *value, OvAttrEntry &site)
{
    OvTypeObject *tp = Ov_TYPE(obj);
    if (OvDictObject *d = site_dict(obj, tp, site)) {
        Ov_ssize_t i = site.hint;
        if (Ov_LIKELY(i <= d->mask)) {
            OvDictEntry *e = &d->table[i];
            if (Ov_LIKELY(e->key == name) && (!OvObject_IS_GC(value) || _OvObject_GC_IS_TRACKED(d))) {
                OvObject *old = e->value;
                Ov_INCREF(value);
                e->value = value;
                _Ov_DecRefNumber(old);
                return 0;
            }
        }
    }
    return store_attr_lookup(obj, name, value, site);
}

}  // namespace

// Each handler keeps its own dispatch jump: merged into a few shared jumps, the next
// instruction's target is predicted far worse.
#if defined(__GNUC__) && !defined(__clang__)
#define OV_OWN_DISPATCH_JUMPS __attribute__((optimize("no-crossjumping", "no-gcse")))
#else
#define OV_OWN_DISPATCH_JUMPS
#endif

extern "C" OvObject *OvEval_EvalFrameEx(OvFrameObject *f, int throwflag)
{
    // Any non-zero throwflag asks for the pending exception to be raised in the frame.
    return _OvEval_RunFrame(f, throwflag == PLAIN_ENTRY ? 1 : throwflag);
}

// The evaluation loop. Plain calls from a running loop enter it directly with PLAIN_ENTRY.
__attribute__((noinline)) OV_OWN_DISPATCH_JUMPS OvObject *_OvEval_RunFrame(OvFrameObject *f,
                                                                       int throwflag)
{
    static void *const dispatch[] = {
        &&L_unknown,
        &&L_POP_TOP,
        &&L_ROT_TWO,
        &&L_ROT_THREE,
        &&L_DUP_TOP,
        &&L_ROT_FOUR,
        &&L_unknown,
        &&L_unknown,
        &&L_unknown,
        &&L_NOP,
        &&L_UNARY_POSITIVE,
        &&L_UNARY_NEGATIVE,
        &&L_UNARY_NOT,
        &&L_UNARY_REPR,
        &&L_unknown,
        &&L_UNARY_INVERT,
        &&L_BINARY_MATRIX_MULTIPLY,
        &&L_INPLACE_MATRIX_MULTIPLY,
        &&L_unknown,
        &&L_BINARY_POWER,
        &&L_BINARY_MULTIPLY,
        &&L_BINARY_DIVIDE,
        &&L_BINARY_REMAINDER,
        &&L_BINARY_ADD,
        &&L_BINARY_SUBTRACT,
        &&L_LOAD_SUBSCRIPT,
        &&L_BINARY_FLOOR_DIVIDE,
        &&L_BINARY_TRUE_DIVIDE,
        &&L_INPLACE_FLOOR_DIVIDE,
        &&L_INPLACE_TRUE_DIVIDE,
        &&L_LOAD_SLICE,
        &&L_LOAD_SLICE_LOWER,
        &&L_LOAD_SLICE_UPPER,
        &&L_LOAD_SLICE_BOTH,
        &&L_unknown,
        &&L_unknown,
        &&L_unknown,
        &&L_unknown,
        &&L_unknown,
        &&L_unknown,
        &&L_STORE_SLICE,
        &&L_STORE_SLICE_LOWER,
        &&L_STORE_SLICE_UPPER,
        &&L_STORE_SLICE_BOTH,
        &&L_WITH_EXIT_FINISH,
        &&L_GET_AITER,
        &&L_GET_ANEXT,
        &&L_ASYNC_WITH_ENTER,
        &&L_GET_YIELD_FROM_ITER,
        &&L_GET_AWAITABLE,
        &&L_DELETE_SLICE,
        &&L_DELETE_SLICE_LOWER,
        &&L_DELETE_SLICE_UPPER,
        &&L_DELETE_SLICE_BOTH,
        &&L_STORE_DICT_ENTRY,
        &&L_INPLACE_ADD,
        &&L_INPLACE_SUBTRACT,
        &&L_INPLACE_MULTIPLY,
        &&L_INPLACE_DIVIDE,
        &&L_INPLACE_REMAINDER,
        &&L_STORE_SUBSCRIPT,
        &&L_DELETE_SUBSCRIPT,
        &&L_BINARY_LSHIFT,
        &&L_BINARY_RSHIFT,
        &&L_BINARY_AND,
        &&L_BINARY_XOR,
        &&L_BINARY_OR,
        &&L_INPLACE_POWER,
        &&L_GET_ITER,
        &&L_YIELD_FROM,
        &&L_DISPLAY_EXPR,
        &&L_PRINT_ITEM,
        &&L_PRINT_NEWLINE,
        &&L_PRINT_ITEM_DEST,
        &&L_PRINT_NEWLINE_DEST,
        &&L_INPLACE_LSHIFT,
        &&L_INPLACE_RSHIFT,
        &&L_INPLACE_AND,
        &&L_INPLACE_XOR,
        &&L_INPLACE_OR,
        &&L_BREAK_LOOP,
        &&L_WITH_EXIT_START,
        &&L_unknown,
        &&L_RETURN_VALUE,
        &&L_IMPORT_STAR,
        &&L_EXEC_STATEMENT,
        &&L_YIELD_VALUE,
        &&L_POP_BLOCK,
        &&L_END_FINALLY,
        &&L_LOAD_BUILD_CLASS,
        &&L_STORE_NAME,
        &&L_DELETE_NAME,
        &&L_UNPACK_SEQUENCE,
        &&L_FOR_ITER,
        &&L_LIST_APPEND,
        &&L_STORE_ATTR,
        &&L_DELETE_ATTR,
        &&L_STORE_GLOBAL,
        &&L_DELETE_GLOBAL,
        &&L_DUP_TOPX,
        &&L_LOAD_CONST,
        &&L_LOAD_NAME,
        &&L_BUILD_TUPLE,
        &&L_BUILD_LIST,
        &&L_BUILD_SET,
        &&L_BUILD_DICT,
        &&L_LOAD_ATTR,
        &&L_COMPARE_OP,
        &&L_IMPORT_NAME,
        &&L_IMPORT_FROM,
        &&L_JUMP_FORWARD,
        &&L_JUMP_IF_FALSE_OR_POP,
        &&L_JUMP_IF_TRUE_OR_POP,
        &&L_JUMP_ABSOLUTE,
        &&L_POP_JUMP_IF_FALSE,
        &&L_POP_JUMP_IF_TRUE,
        &&L_LOAD_GLOBAL,
        &&L_unknown,
        &&L_unknown,
        &&L_CONTINUE_LOOP,
        &&L_PUSH_LOOP_BLOCK,
        &&L_PUSH_EXCEPT_BLOCK,
        &&L_PUSH_FINALLY_BLOCK,
        &&L_unknown,
        &&L_LOAD_LOCAL,
        &&L_STORE_LOCAL,
        &&L_DELETE_LOCAL,
        &&L_unknown,
        &&L_unknown,
        &&L_unknown,
        &&L_RAISE_VARARGS,
        &&L_CALL_FUNCTION,
        &&L_MAKE_FUNCTION,
        &&L_BUILD_SLICE,
        &&L_MAKE_CLOSURE,
        &&L_LOAD_CLOSURE_CELL,
        &&L_LOAD_CELL,
        &&L_STORE_CELL,
        &&L_DELETE_CELL,
        &&L_unknown,
        &&L_CALL_FUNCTION_STARARGS,
        &&L_CALL_FUNCTION_KWARGS,
        &&L_CALL_FUNCTION_STARARGS_KWARGS,
        &&L_WITH_ENTER,
        &&L_unknown,
        &&L_EXTENDED_ARG,
        &&L_SET_ADD,
        &&L_DICT_ADD,
        &&L_unknown,
        &&L_unknown,
        &&L_unknown,
        &&L_unknown,
        &&L_unknown,
        &&L_unknown,
        &&L_PUSH_ASYNC_WITH_BLOCK,
        // The loop's own pair numbers (internal/quicken.h), in their order.
#define OV_QUICK_LABEL(a, b) &&L_Q_##a##_##b,
        OV_QUICK_PAIRS(OV_QUICK_LABEL)
#undef OV_QUICK_LABEL
        &&L_JUMP_FOR,
        &&L_Q_NOT_JUMP_IF_FALSE,
        &&L_Q_NOT_JUMP_IF_TRUE,
        &&L_CALL_ITER,
        &&L_Q_LOCALS_SUBSCRIPT,
        &&L_Q_LOCALS_STORE_SUBSCRIPT,
        &&L_Q_LOCALS_COMPARE_JUMP,
        &&L_Q_LOCAL_CONST_SUBSCRIPT,
        &&L_Q_LOCAL_CONST_COMPARE_JUMP,
        &&L_Q_LOCAL_CONST_ADD_STORE,
        &&L_Q_LOCALS_SUBSCRIPT_NOT_JUMP,
        &&L_Q_LOCALS_SWAP_ITEMS,
        &&L_Q_LOCALS_ITEM_ADD_CONST,
        &&L_Q_LOCALS_ITEM_COPY,
        &&L_Q_LOCALS_ITEM_COMPARE_JUMP,
        &&L_Q_LOCAL_MOD_COMPARE_JUMP,
        &&L_Q_LOCALS_IS_JUMP,
        &&L_Q_LOCAL_CONST_IS_JUMP,
        &&L_LOCALS_ADD,
        &&L_LOCALS_SUBTRACT,
        &&L_LOCALS_MULTIPLY,
        &&L_LOCAL_ADD,
        &&L_LOCAL_SUBTRACT,
        &&L_LOCAL_MULTIPLY,
        &&L_CONST_ADD,
        &&L_CONST_SUBTRACT,
        &&L_CONST_MULTIPLY,
        &&L_CONST_FLOOR_DIVIDE,
        &&L_Q_INPLACE_ADD_ATTR,
        &&L_Q_INPLACE_SUBTRACT_ATTR,
        &&L_Q_LOCAL_ATTR,
        &&L_Q_LOCAL_METHOD,
        &&L_Q_LOCALS_MULTIPLY_ADD_ATTR,
        &&L_Q_LOCALS_MULTIPLY_SUBTRACT_ATTR,
        &&L_Q_MULTIPLY_ADD,
        &&L_Q_MULTIPLY_SUBTRACT,
        &&L_Q_LOCALS_MULTIPLY_ADD,
        &&L_Q_LOCALS_MULTIPLY_SUBTRACT,
        &&L_Q_ITEM_PRODUCT_ADD_STORE,
        &&L_Q_CONST_ADD_DIVIDE,
        &&L_LOCAL_AND,
        &&L_LOCAL_OR,
        &&L_LOCAL_XOR,
        &&L_LOCAL_LSHIFT,
        &&L_LOCAL_RSHIFT,
        &&L_LOCAL_REMAINDER,
        &&L_CONST_AND,
        &&L_CONST_OR,
        &&L_CONST_XOR,
        &&L_CONST_LSHIFT,
        &&L_CONST_RSHIFT,
        &&L_CONST_REMAINDER,
        &&L_Q_CONST_AND_JUMP,
        &&L_Q_GLOBAL_LOCALS_STORE_SUBSCRIPT,
        &&L_unknown,
        &&L_unknown,
        &&L_unknown,
    };
    static_assert(sizeof dispatch / sizeof dispatch[0] == 256, "one entry for every opcode byte");
    // While tracing is possible: every instruction goes to the line-event check first.
#define OV_TRACE_4 &&L_trace_entry, &&L_trace_entry, &&L_trace_entry, &&L_trace_entry,
#define OV_TRACE_32 OV_TRACE_4 OV_TRACE_4 OV_TRACE_4 OV_TRACE_4 OV_TRACE_4 OV_TRACE_4 OV_TRACE_4 OV_TRACE_4
    static void *const trace_dispatch[256] = {
        OV_TRACE_32 OV_TRACE_32 OV_TRACE_32 OV_TRACE_32 OV_TRACE_32 OV_TRACE_32 OV_TRACE_32 OV_TRACE_32
    };
#undef OV_TRACE_32
#undef OV_TRACE_4
#define TOP() (sp[-1])
#define SECOND() (sp[-2])
#define THIRD() (sp[-3])
#define FOURTH() (sp[-4])
#define PEEK(n) (sp[-(Ov_ssize_t)(n)])
#define SET_TOP(v) (sp[-1] = (v))
#define SET_SECOND(v) (sp[-2] = (v))
#define SET_THIRD(v) (sp[-3] = (v))
#define PUSH(v) (sp[0] = (v), sp++)
#define POP() (*--sp)
#define STACK_LEVEL() ((int)(sp - f->f_stack_base))
// The position pc is the offset of the next byte to read in first_instr.
#define INSTR_OFFSET() ((int)pc)
// A jump taken on a test stays a branch: the processor predicts it and goes on fetching the next
// instruction, where a conditional move of the position would make every fetch after it wait
// for the test.
#define JUMPTO(x)                 \
    do {                          \
        pc = (x);                 \
        __asm__ volatile("");     \
    } while (0)
#define JUMPBY(x) (pc += (x))
// The byte k past the position, and the argument of two bytes that starts there.
#define INSTR_BYTE(k) (first_instr[pc + (k)])
#define ARG_AT(k) instr_arg(first_instr + pc + (k))
// Whether the code has attribute entries: false while it has no copy.
#define HAVE_ATTR_SITES() (Ov_LIKELY(attr_entries != 0) || find_attr_entries(co, &attr_entries))
// The entry of the attribute instruction that ends at the position, where HAVE_ATTR_SITES().
#define ATTR_SITE() ATTR_SITE_AT(0)
// The same for the attribute instruction that ends k bytes past the position.
#define ATTR_SITE_AT(k) (*(OvAttrEntry *)(attr_entries + 4 * (uintptr_t)(pc + (k))))
// The fast locals lie inside the frame: indexed from the frame pointer, no register of their own.
#define GETLOCAL(i) (f->f_slots[i])
#define SETLOCAL(i, value)            \
    do {                              \
        OvObject *tmp_ = GETLOCAL(i); \
        GETLOCAL(i) = (value);        \
        if (tmp_ != nullptr)          \
            _Ov_DecRefNumber(tmp_);   \
    } while (0)
// The next instruction after the periodic check: the count runs down in place and each handler
// dispatches from where it ends; only a count run out goes to the check itself.
#define NEXT()                                 \
    do {                                       \
        int ticks_ = ticker_load() - 1;        \
        ticker_store(ticks_);                  \
        if (Ov_UNLIKELY(ticks_ < 0))           \
            goto check_due;                    \
        FAST_NEXT();                           \
    } while (0)
// The instructions that skip the check dispatch the next one from where they end (one
// indirect jump per instruction, which the processor predicts per site); with a trace
// function possible the table they jump through sends every instruction to fast_next for
// the line event.
#define FAST_NEXT()                                                               \
    do {                                                                          \
        f->f_lasti = INSTR_OFFSET();                                              \
        opcode = INSTR_BYTE(0);                                                   \
        if (HAS_ARG(opcode)) {                                                    \
            oparg = ARG_AT(1);                                                    \
            pc += 3;                                                              \
        } else {                                                                  \
            pc += 1;                                                              \
        }                                                                         \
        goto *current_dispatch[opcode];                                           \
    } while (0)
#define TARGET(op) L_##op:
// Takes the instruction at the position, known to be op, as the current one: its argument
// decoded, the position past it.
#define TAKE_NEXT(op)                                                   \
    do {                                                                \
        opcode = (op);                                                  \
        if (HAS_ARG(op)) {                                              \
            oparg = ARG_AT(1);                                          \
            pc += 3;                                                    \
        } else {                                                        \
            pc += 1;                                                    \
        }                                                               \
    } while (0)
// The second instruction of a pair runs at once: no check, no f_lasti, no line event.
#define PAIR_TO(op, label)                                              \
    do {                                                                \
        if (INSTR_BYTE(0) == (op)) {                                    \
            TAKE_NEXT(op);                                              \
            goto label;                                                 \
        }                                                               \
    } while (0)
#define PAIR(op) PAIR_TO(op, L_##op)
// The same for a second instruction with an argument that may start a marked pair of its own
// (internal/quicken.h): the marked pair then runs at once, as the dispatch would have run it.
#define PAIR_OR_MARKED(op)                                              \
    do {                                                                \
        PAIR_TO(op, L_##op);                                            \
        if (int marked_ = INSTR_BYTE(0); _OvQuick_Original(marked_) == (op)) { \
            TAKE_NEXT(marked_);                                         \
            goto *dispatch[marked_];                                    \
        }                                                               \
    } while (0)

    OvThreadState *tstate = _OvThreadState_Current;
    if (throwflag != PLAIN_ENTRY) {
        // The first run: the tables are known, and the ring lock (which, once made, is never
        // dropped) exists before any pending call can be added from a signal handler.
        if (Ov_UNLIKELY(dispatch_tables[0] == nullptr)) {
            dispatch_tables[0] = dispatch;
            dispatch_tables[1] = trace_dispatch;
            select_dispatch();
            ensure_pending_lock();
        }
        if (f == nullptr)
            return nullptr;
        if (Ov_EnterRecursiveCall(""))
            return nullptr;
    }
    // Otherwise a plain call from a running loop, which counted the recursion depth.
    tstate->frame = f;

    OvObject *retval = nullptr;
    int why = UNWIND_NONE;
    int opcode = 0;
    // The argument, never wider than 32 bits, held at the register's width: no widening where it
    // indexes.
    size_t oparg = 0;
    // The plain int value of a run of int operations (int_chain), held by no object yet.
    Ov_long chain_r = 0;
    // The line-trace window and the previous instruction.
    int instr_lb = 0, instr_ub = -1, instr_prev = -1;

    if (tstate->use_tracing) {
        // A plain frame's line is set only when a hook may see it (its trace function is
        // set here at the earliest).
        if (throwflag == PLAIN_ENTRY)
            f->f_lineno = f->f_code->co_firstlineno;
        if (tstate->trace_func != nullptr &&
            call_trace_protected(tstate->trace_func, tstate->trace_obj, f, OvTrace_CALL,
                                 Ov_None)) {
            goto exit_eval_frame;
        }
        if (tstate->profile_func != nullptr &&
            call_trace_protected(tstate->profile_func, tstate->profile_obj, f, OvTrace_CALL,
                                 Ov_None)) {
            goto exit_eval_frame;
        }
    }

    {
    OvCodeObject *co = f->f_code;
    OvObject *names = co->co_names;
    OvObject *consts = co->co_consts;
    // The cells and free variables follow the fast locals: found from the frame when needed,
    // with no register or spill slot of their own.
#define freevars (f->f_slots + co->co_nlocals)
    // The instructions with pairs marked, or the original while a trace function may be set.
    const unsigned char *first_instr = _OvCode_Quick(co);
    // The method-call sites of the code, looked up at the first attribute load: the mark of
    // the instruction that ends at the position lies at sites[pc - 3] (null until then).
    const unsigned char *sites = nullptr;
    // The attribute entries of the code (internal/quicken.h), looked up at the first attribute
    // instruction: the entry of the instruction that ends at the position lies 4 pc bytes past
    // attr_entries (0 until then).
    uintptr_t attr_entries = 0;
    // A plain call starts at the first instruction with an empty stack (its record's f_stack_top
    // is not set for it); any other run goes on where its frame stood.
    Ov_ssize_t pc = throwflag == PLAIN_ENTRY ? 0 : f->f_lasti + 1;
    OvObject **sp = throwflag == PLAIN_ENTRY ? f->f_stack_base : f->f_stack_top;
    f->f_stack_top = nullptr;

    if (Ov_UNLIKELY(throwflag != 0 && throwflag != PLAIN_ENTRY)) {
        why = UNWIND_EXCEPTION;
        goto on_error;
    }

    // The periodic check: pending calls, a turn for other threads, asynchronous exceptions.
    // The instruction before a try-finally setup is never interrupted: the counter stays
    // negative and the check comes one instruction later.
    {
        int ticks = ticker_load() - 1;
        ticker_store(ticks);
        if (Ov_LIKELY(ticks >= 0))
            goto fast_next;
    }
check_due:
    {
        if (INSTR_BYTE(0) != PUSH_FINALLY_BLOCK) {
            ticker_store(_Ov_CheckInterval);
            tstate->tick_counter++;
            if (todo_load()) {
                if (Ov_MakePendingCalls() < 0) {
                    why = UNWIND_EXCEPTION;
                    goto on_error;
                }
                if (todo_load())
                    ticker_store(0);  // not served here (or busy): look again soon
            }
            if (interpreter_lock != nullptr) {
                if (OvThreadState_Swap(nullptr) != tstate)
                    Ov_FatalError("ceval: tstate mix-up");
                OvThread_release_lock(interpreter_lock);
                // Other threads run now.
                OvThread_acquire_lock(interpreter_lock, WAIT_LOCK);
                if (OvThreadState_Swap(tstate) != nullptr)
                    Ov_FatalError("ceval: orphan tstate");
            }
            // Raised at the first check after it was set, whether or not threads exist.
            if (tstate->async_exc != nullptr) {
                OvObject *exc = tstate->async_exc;
                tstate->async_exc = nullptr;
                OvErr_SetNone(exc);
                Ov_DECREF(exc);
                why = UNWIND_EXCEPTION;
                goto on_error;
            }
        }
    }

fast_next:
    f->f_lasti = INSTR_OFFSET();
    if (Ov_UNLIKELY(tracing_possible)) {
        // A trace function may be set: the original instructions from here on, so that no
        // pair hides a line event (the attribute entries and the call marks go by offset).
        first_instr = (const unsigned char *)OvString_AS_STRING(co->co_code);
    }
    if (Ov_UNLIKELY(tracing_possible) && tstate->trace_func != nullptr && !tstate->tracing) {
        f->f_stack_top = sp;
        int err = maybe_call_line_trace(tstate->trace_func, tstate->trace_obj, f, &instr_lb,
                                        &instr_ub, &instr_prev);
        // The hook may have jumped (f_lineno) and cut the stack.
        JUMPTO(f->f_lasti);
        if (f->f_stack_top != nullptr) {
            sp = f->f_stack_top;
            f->f_stack_top = nullptr;
        }
        if (err) {
            why = UNWIND_EXCEPTION;
            goto on_error;
        }
    }
    opcode = first_instr[pc++];
    if (HAS_ARG(opcode)) {
        oparg = ARG_AT(0);
        pc += 2;
    }
    goto *dispatch[opcode];

    // ---- Stack and constants ------------------------------------------------------------

    TARGET(NOP) FAST_NEXT();

    TARGET(LOAD_LOCAL)
    {
        OvObject *x = GETLOCAL(oparg);
        if (Ov_LIKELY(x != nullptr)) {
            Ov_INCREF(x);
            PUSH(x);
            FAST_NEXT();
        }
        format_exc_check_arg(OvExc_UnboundLocalError,
                             "local variable '%.200s' referenced before assignment",
                             OvTuple_GET_ITEM(co->co_varnames, oparg));
        goto on_error;
    }

    TARGET(LOAD_CONST)
    {
        OvObject *x = OvTuple_GET_ITEM(consts, oparg);
        Ov_INCREF(x);
        PUSH(x);
        FAST_NEXT();
    }

    TARGET(STORE_LOCAL)
    {
        OvObject *v = POP();
        SETLOCAL(oparg, v);
        FAST_NEXT();
    }

    TARGET(POP_TOP)
    {
        OvObject *v = POP();
        Ov_DECREF(v);
        FAST_NEXT();
    }

    TARGET(ROT_TWO)
    {
        OvObject *v = TOP();
        SET_TOP(SECOND());
        SET_SECOND(v);
        FAST_NEXT();
    }

    TARGET(ROT_THREE)
    {
        OvObject *v = TOP();
        SET_TOP(SECOND());
        SET_SECOND(THIRD());
        SET_THIRD(v);
        FAST_NEXT();
    }

    TARGET(ROT_FOUR)
    {
        OvObject *v = TOP();
        SET_TOP(SECOND());
        SET_SECOND(THIRD());
        SET_THIRD(FOURTH());
        sp[-4] = v;
        FAST_NEXT();
    }

    TARGET(DUP_TOP)
    {
        OvObject *v = TOP();
        Ov_INCREF(v);
        PUSH(v);
        FAST_NEXT();
    }

    TARGET(DUP_TOPX)
    {
        if (oparg == 2) {
            OvObject *x = TOP(), *w = SECOND();
            Ov_INCREF(x);
            Ov_INCREF(w);
            sp += 2;
            SET_TOP(x);
            SET_SECOND(w);
            FAST_NEXT();
        }
        if (oparg == 3) {
            OvObject *x = TOP(), *w = SECOND(), *v = THIRD();
            Ov_INCREF(x);
            Ov_INCREF(w);
            Ov_INCREF(v);
            sp += 3;
            SET_TOP(x);
            SET_SECOND(w);
            SET_THIRD(v);
            FAST_NEXT();
        }
        Ov_FatalError("invalid argument to DUP_TOPX (bytecode corruption?)");
    }

    TARGET(EXTENDED_ARG)
    {
        // The next instruction runs at once with the wider argument.
        opcode = first_instr[pc++];
        if (HAS_ARG(opcode)) {
            oparg = ((unsigned)oparg << 16) | ARG_AT(0);
            pc += 2;
        } else {
            oparg = (unsigned)oparg << 16;
        }
        goto *dispatch[opcode];
    }

    // ---- Pairs run as one (internal/quicken.h) -----------------------------------------
    // The first instruction's work, then the second's handler at once with f_lasti at the
    // second: no dispatch between them. After a first that can run other code (a release can
    // run __del__, which can set a trace function) the second goes through fast_next when a
    // trace function may be set.
#define Q_FIRST_LOAD_LOCAL                   \
    {                                        \
        OvObject *x_ = GETLOCAL(oparg);      \
        if (Ov_UNLIKELY(x_ == nullptr))      \
            goto unbound_local;              \
        Ov_INCREF(x_);                       \
        PUSH(x_);                            \
    }
#define Q_FIRST_LOAD_CONST                               \
    {                                                    \
        OvObject *x_ = OvTuple_GET_ITEM(consts, oparg);  \
        Ov_INCREF(x_);                                   \
        PUSH(x_);                                        \
    }
#define Q_FIRST_STORE_LOCAL    \
    {                          \
        OvObject *v_ = POP();  \
        SETLOCAL(oparg, v_);   \
    }
// POP_TOP has no argument: the dispatch took two bytes of the second for one.
#define Q_FIRST_POP_TOP        \
    {                          \
        pc -= 2;               \
        OvObject *v_ = POP();  \
        Ov_DECREF(v_);         \
    }
// DUP_TOP and ROT_TWO have no argument either.
#define Q_FIRST_DUP_TOP        \
    {                          \
        pc -= 2;               \
        OvObject *x_ = TOP();  \
        Ov_INCREF(x_);         \
        PUSH(x_);              \
    }
#define Q_FIRST_ROT_TWO        \
    {                          \
        pc -= 2;               \
        OvObject *v_ = TOP();  \
        SET_TOP(SECOND());     \
        SET_SECOND(v_);        \
    }
#define Q_RUNS_CODE_LOAD_LOCAL false
#define Q_RUNS_CODE_LOAD_CONST false
#define Q_RUNS_CODE_STORE_LOCAL true
#define Q_RUNS_CODE_POP_TOP true
#define Q_RUNS_CODE_DUP_TOP false
#define Q_RUNS_CODE_ROT_TWO false
#define Q_HANDLER(a, b)                                                            \
    L_Q_##a##_##b:                                                                 \
    if ((b) == DUP_TOP && INSTR_BYTE(1) == LOAD_ATTR)                              \
        goto local_dup_attr; /* `o.a += v` with o a local */                       \
    Q_FIRST_##a                                                                    \
    if (Q_RUNS_CODE_##a && Ov_UNLIKELY(tracing_possible))                          \
        goto fast_next;                                                            \
    f->f_lasti = INSTR_OFFSET();                                                   \
    if ((b) == LOAD_LOCAL && INSTR_BYTE(0) == OvQuick_LOCAL_ATTR) {                 \
        /* a local's attribute read after a store or load */                       \
        TAKE_NEXT(OvQuick_LOCAL_ATTR);                                              \
        goto L_Q_LOCAL_ATTR;                                                        \
    }                                                                               \
    if ((b) == INPLACE_ADD || (b) == INPLACE_SUBTRACT) {                            \
        /* an augmented attribute assignment's operation may be marked */            \
        if (int marked_ = INSTR_BYTE(0); marked_ != (b)) {                          \
            TAKE_NEXT(marked_);                                                     \
            goto *dispatch[marked_];                                                \
        }                                                                           \
    }                                                                               \
    TAKE_NEXT(b);                                                                  \
    goto L_##b;
    OV_QUICK_PAIRS(Q_HANDLER)

    // A local load, the copy and the attribute load of `o.a op= v` (internal/quicken.h) where
    // the entry's tag proves the local's type and the slot it names holds the name: o once and
    // its value pushed, o counted once, with the attribute load's f_lasti and periodic check.
    // When two local loads, their product and the add or subtract, swap and store follow
    // (`o.a -= x * y`), marked, or a local load, another local's attribute read that its entry
    // answers, the product and the same (`o.a += x * p.b`), of a product of exact floats (or a
    // float and a plain int) and an exact float or plain int that the slot holds, the store's
    // entry proving the type too: the result goes straight into the slot, in the value's own
    // object when only the dict held it, with the periodic counts of the run; nothing is pushed,
    // nothing counted, nothing runs code. Anything else runs as the three instructions.
    local_dup_attr:
    {
        OvObject *o = GETLOCAL(oparg);
        if (Ov_UNLIKELY(o == nullptr))
            goto unbound_local;
        if (Ov_LIKELY(HAVE_ATTR_SITES())) {
            OvObject *name = OvTuple_GET_ITEM(names, ARG_AT(2));
            if (OvDictEntry *e = site_entry(o, ATTR_SITE_AT(4), name)) {
                OvObject *v = e->value;
                const int mark = INSTR_BYTE(4);
                // The factors, the end of the run past the position, its periodic counts, the
                // store's name and entry and whether it adds; no run where end stays 0.
                OvObject *l = nullptr, *m = nullptr;
                int end = 0, counts = 0, store_at = 0;
                bool add = false;
                if (mark == OvQuick_LOCALS_MULTIPLY_ADD_ATTR || mark == OvQuick_LOCALS_MULTIPLY_SUBTRACT_ATTR) {
                    l = GETLOCAL(ARG_AT(5));
                    m = GETLOCAL(ARG_AT(8));
                    end = 16, counts = 4, store_at = 14;
                    add = mark == OvQuick_LOCALS_MULTIPLY_ADD_ATTR;
                } else if (mark == OvQuick_LOAD_LOCAL_LOAD_LOCAL && INSTR_BYTE(7) == OvQuick_LOCAL_ATTR &&
                           _OvQuick_Original(INSTR_BYTE(13)) == BINARY_MULTIPLY &&
                           (INSTR_BYTE(14) == OvQuick_INPLACE_ADD_ATTR ||
                            INSTR_BYTE(14) == OvQuick_INPLACE_SUBTRACT_ATTR)) {
                    // `o.a += x * p.b`: the second factor another local's attribute read.
                    l = GETLOCAL(ARG_AT(5));
                    if (OvObject *p = GETLOCAL(ARG_AT(8))) {
                        OvDictEntry *pe = site_entry(p, ATTR_SITE_AT(13),
                                                     OvTuple_GET_ITEM(names, ARG_AT(11)));
                        m = pe != nullptr ? pe->value : nullptr;
                    }
                    end = 19, counts = 5, store_at = 17;
                    add = INSTR_BYTE(14) == OvQuick_INPLACE_ADD_ATTR;
                }
                if (end != 0) {
                    int ticks_ = ticker_load() - counts;
                    const OvAttrEntry &store = ATTR_SITE_AT(end);
                    double fl, fm, fv;
                    if (Ov_LIKELY(l != nullptr && m != nullptr && ticks_ >= 0) &&
                        OvTuple_GET_ITEM(names, ARG_AT(store_at)) == name && site_knows(store, Ov_TYPE(o)) &&
                        // float_pair spelled out: with the helper here GCC lays this run out
                        // worse, and nbody takes 4 % longer.
                        (Ov_TYPE(l) == &OvFloat_Type || Ov_TYPE(m) == &OvFloat_Type) &&
                        float_or_int(l, Ov_TYPE(l), &fl) && float_or_int(m, Ov_TYPE(m), &fm) &&
                        float_or_int(v, Ov_TYPE(v), &fv)) {
                        double product = fl * fm;
                        double r = add ? fv + product : fv - product;
                        if (Ov_TYPE(v) == &OvFloat_Type && Ov_REFCNT(v) == 1) {
                            OvFloat_AS_DOUBLE(v) = r;
                        } else {
                            OvObject *x = _OvFloat_FromDoubleFast(r);
                            if (Ov_UNLIKELY(x == nullptr))
                                goto local_dup_attr_plain;
                            e->value = x;
                            _Ov_DecRefNumber(v);
                        }
                        ticker_store(ticks_);
                        pc += end;
                        FAST_NEXT();
                    }
                }
                Ov_INCREF(o);
                Ov_INCREF(v);
                sp[0] = o;
                sp[1] = v;
                sp += 2;
                pc += 4;
                int ticks_ = ticker_load() - 1;
                ticker_store(ticks_);
                if (Ov_UNLIKELY(ticks_ < 0)) {
                    f->f_lasti = INSTR_OFFSET() - 3;
                    goto check_due;
                }
                FAST_NEXT();
            }
        }
    local_dup_attr_plain:
        Ov_INCREF(o);
        Ov_INCREF(o);
        sp[0] = o;
        sp[1] = o;
        sp += 2;
        pc += 1;
        f->f_lasti = INSTR_OFFSET();
        TAKE_NEXT(LOAD_ATTR);
        goto L_LOAD_ATTR;
    }

    // A local load and the attribute load after it (internal/quicken.h) where the entry's tag
    // proves the local's type and the slot it names in the instance dict holds the name: the
    // value at once, the local neither taken nor released, with the attribute load's f_lasti and
    // periodic check; anything else runs as the pair.
    L_Q_LOCAL_ATTR:
    {
        OvObject *v = GETLOCAL(oparg);
        if (Ov_UNLIKELY(v == nullptr))
            goto unbound_local;
        if (Ov_LIKELY(HAVE_ATTR_SITES())) {
            OvAttrEntry &site = ATTR_SITE_AT(3);
            if (OvDictEntry *e = site_entry(v, site, OvTuple_GET_ITEM(names, ARG_AT(1)))) {
                OvObject *x = e->value;
                // Another such read and an add, subtract or multiply after it (`o.a - p.b`):
                // the result of the two values at once where it runs no code, neither value
                // counted, with the three periodic counts.
                if (INSTR_BYTE(3) == OvQuick_LOCAL_ATTR) {
                    const int op = _OvQuick_Original(INSTR_BYTE(9));
                    OvObject *u = GETLOCAL(ARG_AT(4));
                    int ticks_ = ticker_load() - 3;
                    if ((op == BINARY_ADD || op == BINARY_SUBTRACT || op == BINARY_MULTIPLY) &&
                        u != nullptr && ticks_ >= 0) {
                        OvDictEntry *e2 = site_entry(u, ATTR_SITE_AT(9),
                                                     OvTuple_GET_ITEM(names, ARG_AT(7)));
                        if (e2 != nullptr) {
                            if (OvObject *r = attr_arith(op, x, e2->value)) {
                                PUSH(r);
                                ticker_store(ticks_);
                                pc += 10;
                                FAST_NEXT();
                            }
                        }
                    }
                }
                Ov_INCREF(x);
                PUSH(x);
                pc += 3;
                int ticks_ = ticker_load() - 1;
                ticker_store(ticks_);
                if (Ov_UNLIKELY(ticks_ < 0)) {
                    f->f_lasti = INSTR_OFFSET() - 3;
                    goto check_due;
                }
                FAST_NEXT();
            }
        }
        // A method call's load runs as the plain pair from now on.
        if (sites != nullptr && sites[pc] == OvCallSite_Load)
            ((unsigned char *)first_instr)[pc - 3] = OvQuick_LOCAL_METHOD;
        Ov_INCREF(v);
        PUSH(v);
        f->f_lasti = INSTR_OFFSET();
        TAKE_NEXT(LOAD_ATTR);
        goto L_LOAD_ATTR;
    }

    // A jump onto a FOR_ITER: the jump with its periodic check, then the FOR_ITER.
    L_JUMP_FOR:
    {
        JUMPTO(oparg);
        int ticks_ = ticker_load() - 1;
        ticker_store(ticks_);
        if (Ov_UNLIKELY(ticks_ < 0))
            goto check_due;
        if (Ov_UNLIKELY(tracing_possible))
            goto fast_next;
        f->f_lasti = INSTR_OFFSET();
        TAKE_NEXT(FOR_ITER);
        goto L_FOR_ITER;
    }

    // `not v` and the jump after it, for a bool or None; anything else runs as the two
    // instructions (UNARY_NOT has no argument: the dispatch took two bytes of the jump).
    L_Q_NOT_JUMP_IF_FALSE:
    L_Q_NOT_JUMP_IF_TRUE:
    {
        pc -= 2;
        OvObject *v = TOP();
        if (v != Ov_True && v != Ov_False && v != Ov_None)
            goto L_UNARY_NOT;
        bool truthy = v == Ov_True;
        Ov_DECREF(v);
        // The periodic check after UNARY_NOT, with its result on the stack.
        int ticks_ = ticker_load() - 1;
        ticker_store(ticks_);
        if (Ov_UNLIKELY(ticks_ < 0)) {
            OvObject *x = truthy ? Ov_False : Ov_True;
            Ov_INCREF(x);
            SET_TOP(x);
            goto check_due;
        }
        sp--;
        // The jump if false after `not` goes where v is true, and the other where it is not.
        bool jump = truthy == (opcode == OvQuick_NOT_JUMP_IF_FALSE);
        oparg = ARG_AT(1);
        pc += 3;
        if (jump)
            JUMPTO(oparg);
        FAST_NEXT();
    }

    // A call of positional arguments alone whose result goes to GET_ITER: xrange of plain ints
    // gives its iterator at once (no xrange, no argument tuple; GET_ITER then takes it as it
    // is); any other callable, a method-call site and every error are the plain call.
    L_CALL_ITER:
    {
        if (Ov_UNLIKELY(sp[-(int)oparg - 1] == (OvObject *)&OvRange_Type) &&
            !(sites != nullptr && sp - f->f_stack_base >= (int)oparg + 3 &&
              sp[-(int)oparg - 3] == &_OvCallSites_Mark)) {
            if (_OvRange_CallForIter(sp, (int)oparg)) {
                sp -= oparg;
                NEXT();
            }
        }
        goto L_CALL_FUNCTION;
    }

// Whether the instruction k bytes past the position can take a plain int result at once, as
// int_chain_next says.
#define INT_CHAIN_AT(k) (int_chain_next[INSTR_BYTE(k)] != 0)
// The periodic check of a marked instruction's last operation, which ends at the position (the
// check finds f_lasti at that operation), then the next instruction.
#define MARKED_OP_NEXT()                                                     \
    do {                                                                     \
        int ticks_ = ticker_load() - 1;                                      \
        ticker_store(ticks_);                                                \
        if (Ov_UNLIKELY(ticks_ < 0)) {                                       \
            f->f_lasti = INSTR_OFFSET() - 1;                                 \
            goto check_due;                                                  \
        }                                                                    \
        FAST_NEXT();                                                         \
    } while (0)

    // A local load, a local or constant load and the instruction after them (internal/quicken.h):
    // a list or tuple item read (a list item assigned) by a plain int, with the f_lasti and the
    // periodic check of the subscript, an ordering of two plain ints or an identity test and the
    // jump after it; the operands stay where they are, not a reference taken. Other operands of
    // an assignment (a dict's, say) take its general path at once; anything else, an unbound
    // local too, runs as the pair of loads, then the third.
#define Q_SECOND_ARG() ARG_AT(1)
// The conditional jump k bytes past the position on an outcome found without it: the position
// moves past the jump, or to its target when the jump is taken, and the next instruction runs.
#define COND_JUMP_AT(outcome, k)                             \
    do {                                                     \
        bool res_ = (outcome);                               \
        bool if_true_ = INSTR_BYTE(k) == POP_JUMP_IF_TRUE;   \
        oparg = ARG_AT((k) + 1);                             \
        pc += (k) + 3;                                       \
        if (res_ == if_true_)                                \
            JUMPTO(oparg);                                   \
        FAST_NEXT();                                         \
    } while (0)
    {
        OvObject *v, *w;
    L_Q_LOCALS_SUBSCRIPT:
        w = GETLOCAL(Q_SECOND_ARG());
        goto q_subscript;
    L_Q_LOCAL_CONST_SUBSCRIPT:
        w = OvTuple_GET_ITEM(consts, Q_SECOND_ARG());
    q_subscript:
        v = GETLOCAL(oparg);
        if (Ov_LIKELY(v != nullptr && w != nullptr && OvInt_CheckExact(w))) {
            OvObject **items = nullptr;
            Ov_ssize_t i;
            if (OvList_CheckExact(v))
                items = ((OvListObject *)v)->items;
            else if (OvTuple_CheckExact(v))
                items = ((OvTupleObject *)v)->items;
            if (Ov_LIKELY(items != nullptr && item_index(w, Ov_SIZE(v), &i))) {
                OvObject *x = items[i];
                Ov_INCREF(x);
                PUSH(x);
                pc += 4;
                MARKED_OP_NEXT();
            }
        }
        goto q_pair;

    L_Q_LOCALS_COMPARE_JUMP:
        w = GETLOCAL(Q_SECOND_ARG());
        goto q_compare_jump;
    L_Q_LOCAL_CONST_COMPARE_JUMP:
        w = OvTuple_GET_ITEM(consts, Q_SECOND_ARG());
    q_compare_jump:
        v = GETLOCAL(oparg);
        if (Ov_LIKELY(v != nullptr && w != nullptr && OvInt_CheckExact(v) && OvInt_CheckExact(w))) {
            unsigned op = ARG_AT(4);
            COND_JUMP_AT(ordering(OvInt_AS_LONG(v), OvInt_AS_LONG(w), op), 6);
        }
        goto q_pair;

    L_Q_LOCALS_IS_JUMP:
        w = GETLOCAL(Q_SECOND_ARG());
        goto q_is_jump;
    L_Q_LOCAL_CONST_IS_JUMP:
        w = OvTuple_GET_ITEM(consts, Q_SECOND_ARG());
    q_is_jump:
        v = GETLOCAL(oparg);
        if (Ov_LIKELY(v != nullptr && w != nullptr))
            COND_JUMP_AT((v == w) == (ARG_AT(4) == OvCmp_IS), 6);
    q_pair:
        // The second load may start a pair of its own in the copy.
        if (_OvQuick_Original(INSTR_BYTE(0)) == LOAD_CONST)
            goto L_Q_LOAD_LOCAL_LOAD_CONST;
        goto L_Q_LOAD_LOCAL_LOAD_LOCAL;
    }

    // `if not a[i]`: a bool or None item decides the jump at once, with both periodic checks
    // (the subscript's and the `not`'s) counted; a check due or any other item runs the
    // subscript above, then the `not` and the jump.
    L_Q_LOCALS_SUBSCRIPT_NOT_JUMP:
    {
        OvObject *x = plain_item(GETLOCAL(oparg), GETLOCAL(Q_SECOND_ARG()));
        int ticks_ = ticker_load() - 2;
        if (Ov_LIKELY(x == Ov_True || x == Ov_False || x == Ov_None) && Ov_LIKELY(ticks_ >= 0)) {
            ticker_store(ticks_);
            // The jump if false after `not` goes where the item is true, and the other where
            // it is not.
            bool jump = (x == Ov_True) == (INSTR_BYTE(5) == POP_JUMP_IF_FALSE);
            oparg = ARG_AT(6);
            pc += 8;
            if (jump)
                JUMPTO(oparg);
            FAST_NEXT();
        }
        goto L_Q_LOCALS_SUBSCRIPT;
    }

    // `a[i], a[j] = a[j], a[i]`: the two items of an exact list change places at once (every
    // reference stays where it is), with the periodic checks of both subscripts and both
    // assignments counted; a check due or any other operand runs the first subscript above,
    // then the rest.
    L_Q_LOCALS_SWAP_ITEMS:
    {
        OvObject *a = GETLOCAL(oparg), *j = GETLOCAL(Q_SECOND_ARG()), *k = GETLOCAL(ARG_AT(8));
        int ticks_ = ticker_load() - 4;
        Ov_ssize_t p, q;
        if (Ov_LIKELY(a != nullptr && j != nullptr && k != nullptr && ticks_ >= 0) &&
            Ov_LIKELY(OvList_CheckExact(a) && OvInt_CheckExact(j) && OvInt_CheckExact(k)) &&
            Ov_LIKELY(item_index(j, Ov_SIZE(a), &p) && item_index(k, Ov_SIZE(a), &q))) {
            ticker_store(ticks_);
            OvObject **items = ((OvListObject *)a)->items;
            OvObject *x = items[p];
            items[p] = items[q];
            items[q] = x;
            pc += 26;
            FAST_NEXT();
        }
        goto L_Q_LOCALS_SUBSCRIPT;
    }

    // `a[i] += c` and `a[i] -= c`: a plain int item of an exact list and a plain int constant
    // give the new item at once, with the periodic checks of the read, the operation and the
    // assignment counted (the old item, an int, runs no code as it goes); a check due, any other
    // operand or a result that is not a plain int runs the two loads, then the rest.
    L_Q_LOCALS_ITEM_ADD_CONST:
    {
        OvObject *a = GETLOCAL(oparg), *k = GETLOCAL(Q_SECOND_ARG());
        OvObject *c = OvTuple_GET_ITEM(consts, ARG_AT(8));
        int ticks_ = ticker_load() - 3;
        Ov_ssize_t p;
        if (Ov_LIKELY(a != nullptr && k != nullptr && ticks_ >= 0) &&
            Ov_LIKELY(OvList_CheckExact(a) && OvInt_CheckExact(k) && OvInt_CheckExact(c)) &&
            Ov_LIKELY(item_index(k, Ov_SIZE(a), &p))) {
            OvObject *old = ((OvListObject *)a)->items[p];
            Ov_long r;
            if (Ov_LIKELY(OvInt_CheckExact(old)) &&
                Ov_LIKELY(!(INSTR_BYTE(10) == INPLACE_ADD
                                ? __builtin_add_overflow(OvInt_AS_LONG(old), OvInt_AS_LONG(c), &r)
                                : __builtin_sub_overflow(OvInt_AS_LONG(old), OvInt_AS_LONG(c), &r)))) {
                OvObject *x = _OvInt_FromLongLive(r);
                pc += 13;
                if (Ov_UNLIKELY(x == nullptr)) {
                    f->f_lasti = INSTR_OFFSET() - 3;  // at the operation
                    goto on_error;
                }
                ticker_store(ticks_);
                ((OvListObject *)a)->items[p] = x;
                _Ov_DecRefInt(old);
                FAST_NEXT();
            }
        }
        goto L_Q_LOAD_LOCAL_LOAD_LOCAL;
    }

    // `b[i] = a[j]`: a list or tuple item by a plain int goes into an exact list by a plain int
    // inside it at once, with the periodic checks of the subscript and the assignment counted and
    // f_lasti at the assignment while what the list held goes; a check due or any other operand
    // runs the subscript above, then the rest.
    L_Q_LOCALS_ITEM_COPY:
    {
        OvObject *x = plain_item(GETLOCAL(oparg), GETLOCAL(Q_SECOND_ARG()));
        OvObject *b = GETLOCAL(ARG_AT(5)), *k = GETLOCAL(ARG_AT(8));
        int ticks_ = ticker_load() - 2;
        Ov_ssize_t p;
        if (Ov_LIKELY(x != nullptr && b != nullptr && k != nullptr && ticks_ >= 0) &&
            Ov_LIKELY(OvList_CheckExact(b) && OvInt_CheckExact(k)) &&
            Ov_LIKELY(item_index(k, Ov_SIZE(b), &p))) {
            ticker_store(ticks_);
            Ov_INCREF(x);
            OvObject *old = ((OvListObject *)b)->items[p];
            ((OvListObject *)b)->items[p] = x;
            pc += 11;
            f->f_lasti = INSTR_OFFSET() - 1;
            Ov_DECREF(old);
            FAST_NEXT();
        }
        goto L_Q_LOCALS_SUBSCRIPT;
    }

    // `if a[i] > c` and its kin: a plain int item of a list or tuple and a plain int constant
    // decide the jump at once, with the periodic check of the subscript counted; a check due or
    // any other operand runs the subscript above, then the rest.
    L_Q_LOCALS_ITEM_COMPARE_JUMP:
    {
        OvObject *x = plain_item(GETLOCAL(oparg), GETLOCAL(Q_SECOND_ARG()));
        OvObject *c = OvTuple_GET_ITEM(consts, ARG_AT(5));
        int ticks_ = ticker_load() - 1;
        if (Ov_LIKELY(x != nullptr && ticks_ >= 0) &&
            Ov_LIKELY(OvInt_CheckExact(x) && OvInt_CheckExact(c))) {
            ticker_store(ticks_);
            COND_JUMP_AT(ordering(OvInt_AS_LONG(x), OvInt_AS_LONG(c), ARG_AT(8)), 10);
        }
        goto L_Q_LOCALS_SUBSCRIPT;
    }

    // `if x % m == k` and its kin: for plain ints and a divisor other than zero the remainder (the
    // divisor's sign) is ordered with the constant and decides the jump at once, with the
    // periodic check of the remainder counted; a check due or any other operand runs the pair of
    // loads, then the rest.
    L_Q_LOCAL_MOD_COMPARE_JUMP:
    {
        OvObject *x = GETLOCAL(oparg);
        OvObject *m = OvTuple_GET_ITEM(consts, Q_SECOND_ARG());
        OvObject *c = OvTuple_GET_ITEM(consts, ARG_AT(5));
        int ticks_ = ticker_load() - 1;
        Ov_long q, r;
        if (Ov_LIKELY(x != nullptr && ticks_ >= 0) &&
            Ov_LIKELY(OvInt_CheckExact(x) && OvInt_CheckExact(m) && OvInt_CheckExact(c)) &&
            Ov_LIKELY(int_divmod(OvInt_AS_LONG(x), OvInt_AS_LONG(m), &q, &r))) {
            ticker_store(ticks_);
            COND_JUMP_AT(ordering(r, OvInt_AS_LONG(c), ARG_AT(8)), 10);
        }
        goto L_Q_LOAD_LOCAL_LOAD_CONST;
    }

    // `i += 1` and its kin (internal/quicken.h): the two loads, the sum or difference of two
    // plain ints and its store, with the periodic check of the arithmetic; when the check is
    // due, an operand is of another kind or the result is not a plain int, the pair of loads
    // and the others run instead.
    L_Q_LOCAL_CONST_ADD_STORE:
    {
        OvObject *v = GETLOCAL(oparg);
        OvObject *w = OvTuple_GET_ITEM(consts, Q_SECOND_ARG());
        int ticks_ = ticker_load() - 1;
        if (Ov_LIKELY(v != nullptr && OvInt_CheckExact(v) && OvInt_CheckExact(w) && ticks_ >= 0)) {
            int op = INSTR_BYTE(3);
            Ov_long r;
            bool over = op == BINARY_ADD || op == INPLACE_ADD
                            ? __builtin_add_overflow(OvInt_AS_LONG(v), OvInt_AS_LONG(w), &r)
                            : __builtin_sub_overflow(OvInt_AS_LONG(v), OvInt_AS_LONG(w), &r);
            if (Ov_LIKELY(!over)) {
                ticker_store(ticks_);
                OvObject *x = _OvInt_FromLongLive(r);
                pc += 4;
                if (Ov_UNLIKELY(x == nullptr)) {
                    f->f_lasti = INSTR_OFFSET() - 1;
                    goto on_error;
                }
                // The store, with f_lasti at it: what the local held may run code as it goes.
                f->f_lasti = INSTR_OFFSET();
                oparg = ARG_AT(1);
                pc += 3;
                SETLOCAL(oparg, x);
                FAST_NEXT();
            }
        }
        goto L_Q_LOAD_LOCAL_LOAD_CONST;
    }

    L_Q_LOCALS_STORE_SUBSCRIPT:
    {
        OvObject *v = GETLOCAL(oparg), *w = GETLOCAL(Q_SECOND_ARG());
        if (Ov_UNLIKELY(v == nullptr || w == nullptr))
            goto L_Q_LOAD_LOCAL_LOAD_LOCAL;
        Ov_ssize_t i;
        if (Ov_LIKELY(OvInt_CheckExact(w) && OvList_CheckExact(v)) &&
            Ov_LIKELY(item_index(w, Ov_SIZE(v), &i))) {
            // What the list held goes last, with f_lasti at the assignment.
            OvObject *old = OvList_GET_ITEM(v, i);
            OvList_SET_ITEM(v, i, POP());
            pc += 4;
            f->f_lasti = INSTR_OFFSET() - 1;
            Ov_DECREF(old);
            NEXT();
        }
        // The two loads, then the general path with f_lasti at the assignment.
        Ov_INCREF(v);
        Ov_INCREF(w);
        sp[0] = v;
        sp[1] = w;
        sp += 2;
        pc += 3;
        f->f_lasti = INSTR_OFFSET();
        TAKE_NEXT(STORE_SUBSCRIPT);
        goto L_STORE_SUBSCRIPT;
    }
#undef Q_SECOND_ARG
#undef COND_JUMP_AT
    // Two local loads and the operation after them (internal/quicken.h), for plain ints and
    // exact floats: the result from the two values as the locals hold them, then the
    // operation's periodic check. Anything else, an unbound local or an overflow runs as the
    // pair of loads and the operation.
#define LOCALS_BINARY(op, int_op, fop)                                                  \
    L_LOCALS_##op:                                                                      \
    {                                                                                   \
        OvObject *v = GETLOCAL(oparg);                                                  \
        OvObject *w = GETLOCAL(ARG_AT(1));                                              \
        OvObject *x = nullptr;                                                          \
        if (Ov_LIKELY(v != nullptr && w != nullptr)) {                                  \
            OvTypeObject *tv = Ov_TYPE(v), *tw = Ov_TYPE(w);                            \
            Ov_long r;                                                                  \
            if (tv == &OvInt_Type) {                                                    \
                if (tw == &OvInt_Type) {                                                \
                    if (!int_op(OvInt_AS_LONG(v), OvInt_AS_LONG(w), &r)) {              \
                        if (INT_CHAIN_AT(4)) {                                          \
                            chain_r = r;                                                \
                            pc += 4;                                                    \
                            goto int_chain;                                             \
                        }                                                               \
                        x = _OvInt_FromLongLive(r);                                     \
                    }                                                                   \
                } else if (tw == &OvFloat_Type) {                                       \
                    x = _OvFloat_FromDoubleFast((double)OvInt_AS_LONG(v)                \
                                                    fop OvFloat_AS_DOUBLE(w));          \
                }                                                                       \
            } else if (tv == &OvFloat_Type) {                                           \
                if (tw == &OvFloat_Type)                                                \
                    x = _OvFloat_FromDoubleFast(OvFloat_AS_DOUBLE(v) fop OvFloat_AS_DOUBLE(w)); \
                else if (tw == &OvInt_Type)                                             \
                    x = _OvFloat_FromDoubleFast(OvFloat_AS_DOUBLE(v)                    \
                                                    fop(double) OvInt_AS_LONG(w));      \
            }                                                                           \
        }                                                                               \
        if (Ov_UNLIKELY(x == nullptr)) {                                                \
            if (Ov_LIKELY(!OvErr_Occurred()))                                           \
                goto L_Q_LOAD_LOCAL_LOAD_LOCAL;                                         \
            /* no memory for the result: the operation fails */                         \
            f->f_lasti = INSTR_OFFSET() + 3;                                            \
            pc += 4;                                                                    \
            goto on_error;                                                              \
        }                                                                               \
        PUSH(x);                                                                        \
        pc += 4;                                                                        \
        MARKED_OP_NEXT();                                                               \
    }
    LOCALS_BINARY(ADD, __builtin_add_overflow, +)
    LOCALS_BINARY(SUBTRACT, __builtin_sub_overflow, -)
    LOCALS_BINARY(MULTIPLY, __builtin_mul_overflow, *)
#undef LOCALS_BINARY

    // A run of int operations (`row - c + n - 1`): chain_r is the plain int result of the marked
    // operation that ends at the position (two local loads and their operation, or a local or
    // constant operation whose left side is held elsewhere), which no object holds yet. Each
    // local or constant operation of plain ints after it (marked LOCAL_ADD to CONST_FLOOR_DIVIDE)
    // and each add, subtract or multiply of the plain int under it on the stack by it goes on
    // from the value as it is, after the periodic count of the one before, and only the last
    // result is made into an object (or stored, or divides a float at once): nothing between runs
    // code, so nothing can see the values that are never made. A check due ends the run with its
    // result on the stack, as the operation would have left it; another operand, an overflow or a
    // zero divisor ends it before that operation, which then runs on its own over the result so
    // far.
    int_chain:
    {
        int ticks_ = ticker_load();
        int kind;
        for (;;) {
            if (Ov_UNLIKELY(--ticks_ < 0)) {
                ticker_store(ticks_);
                OvObject *x = _OvInt_FromLongLive(chain_r);
                f->f_lasti = INSTR_OFFSET() - 1;
                if (Ov_UNLIKELY(x == nullptr))
                    goto on_error;
                PUSH(x);
                goto check_due;
            }
            const int mark = INSTR_BYTE(0);
            kind = int_chain_next[mark];
            if (kind != INT_CHAIN_OP) {
                if (kind != INT_CHAIN_STACK)
                    break;
                // The value under the result is the left operand; it goes as the operation
                // would release it (an int runs no code).
                OvObject *v = TOP();
                Ov_long r;
                if (Ov_TYPE(v) != &OvInt_Type)
                    break;
                Ov_long a = OvInt_AS_LONG(v);
                if (mark == BINARY_ADD ? __builtin_add_overflow(a, chain_r, &r)
                    : mark == BINARY_SUBTRACT ? __builtin_sub_overflow(a, chain_r, &r)
                                              : __builtin_mul_overflow(a, chain_r, &r))
                    break;
                sp--;
                _Ov_DecRefInt(v);
                chain_r = r;
                pc += 1;
                continue;
            }
            OvObject *w = mark < OvQuick_CONST_ADD ? GETLOCAL(ARG_AT(1))
                                                   : OvTuple_GET_ITEM(consts, ARG_AT(1));
            if (w == nullptr || Ov_TYPE(w) != &OvInt_Type)
                break;
            // The operation as the mark names it (the operation's own byte may start a
            // marked pair of its own): 0 add, 1 subtract, 2 multiply, 3 floor division.
            int op = mark - OvQuick_LOCAL_ADD;
            if (op >= 3)
                op -= 3;
            static_assert(OvQuick_LOCAL_SUBTRACT == OvQuick_LOCAL_ADD + 1 &&
                              OvQuick_LOCAL_MULTIPLY == OvQuick_LOCAL_ADD + 2 &&
                              OvQuick_CONST_ADD == OvQuick_LOCAL_ADD + 3 &&
                              OvQuick_CONST_SUBTRACT == OvQuick_CONST_ADD + 1 &&
                              OvQuick_CONST_MULTIPLY == OvQuick_CONST_ADD + 2 &&
                              OvQuick_CONST_FLOOR_DIVIDE == OvQuick_CONST_ADD + 3,
                          "the local and the constant operations in the same order");
            Ov_long b = OvInt_AS_LONG(w), r, rest;
            if (op == 0) {
                if (__builtin_add_overflow(chain_r, b, &r))
                    break;
            } else if (op == 1) {
                if (__builtin_sub_overflow(chain_r, b, &r))
                    break;
            } else if (op == 2) {
                if (__builtin_mul_overflow(chain_r, b, &r))
                    break;
            } else if (!int_divmod(chain_r, b, &r, &rest)) {
                break;
            }
            chain_r = r;
            pc += 4;
        }
        ticker_store(ticks_);
        if (kind == INT_CHAIN_STORE) {
            // The store, with f_lasti at it (what the local held may run code as it goes); a
            // local that holds the very small int keeps it, and one that alone holds a plain
            // int takes the value in place.
            size_t k = ARG_AT(1);
            OvObject *old = GETLOCAL(k);
            if (_OvInt_IsSmall(chain_r)) {
                if (old == (OvObject *)_OvInt_SmallInts[(Ov_ulong)chain_r + kOvSmallIntNeg]) {
                    pc += 3;
                    FAST_NEXT();
                }
            } else if (old != nullptr && Ov_TYPE(old) == &OvInt_Type && Ov_REFCNT(old) == 1) {
                OvInt_AS_LONG(old) = chain_r;
                pc += 3;
                FAST_NEXT();
            }
            OvObject *x = _OvInt_FromLongLive(chain_r);
            if (Ov_UNLIKELY(x == nullptr)) {
                f->f_lasti = INSTR_OFFSET() - 1;
                goto on_error;
            }
            f->f_lasti = INSTR_OFFSET();
            pc += 3;
            SETLOCAL(k, x);
            FAST_NEXT();
        }
        if (kind == INT_CHAIN_DIVIDE) {
            // `1.0 / (... + 1)`: the constant added to the result and the float under it divided
            // by the sum, as that instruction does with the result on the stack, its two
            // periodic counts too; anything else makes the result and runs it.
            OvObject *c = OvTuple_GET_ITEM(consts, ARG_AT(1)), *v = TOP();
            Ov_long r;
            if (OvInt_CheckExact(c) && OvFloat_CheckExact(v) &&
                !__builtin_add_overflow(chain_r, OvInt_AS_LONG(c), &r) && r != 0 &&
                (_Ov_QnewFlag || Ov_DivisionWarningFlag <= 1) && Ov_LIKELY(ticks_ >= 2)) {
                if (Ov_UNLIKELY(!float_quotient_into(&sp[-1], OvFloat_AS_DOUBLE(v) / (double)r)))
                    goto int_chain_push;
                ticker_store(ticks_ - 2);
                pc += 5;
                FAST_NEXT();
            }
        }
    int_chain_push:
        OvObject *x = _OvInt_FromLongLive(chain_r);
        if (Ov_UNLIKELY(x == nullptr)) {
            f->f_lasti = INSTR_OFFSET() - 1;
            goto on_error;
        }
        PUSH(x);
        FAST_NEXT();
    }

    unbound_local:
        format_exc_check_arg(OvExc_UnboundLocalError,
                             "local variable '%.200s' referenced before assignment",
                             OvTuple_GET_ITEM(co->co_varnames, oparg));
        goto on_error;

    // An instruction dispatched through the tracing table starts again at the check.
    L_trace_entry:
        JUMPTO(f->f_lasti);
        goto fast_next;

    // ---- Unary operations --------------------------------------------------------------

#define UNARY(op, expr)            \
    L_##op:                        \
    {                              \
        OvObject *v = TOP();       \
        OvObject *x = (expr);      \
        Ov_DECREF(v);              \
        SET_TOP(x);                \
        if (x == nullptr) {        \
            sp--;                  \
            goto on_error;         \
        }                          \
        NEXT();                    \
    }

    UNARY(UNARY_POSITIVE, OvNumber_Positive(v))
    UNARY(UNARY_NEGATIVE, OvNumber_Negative(v))
    UNARY(UNARY_INVERT, OvNumber_Invert(v))
    UNARY(UNARY_REPR, OvObject_Repr(v))

    TARGET(UNARY_NOT)
    {
        OvObject *v = TOP();
        // The two bools and None answer without the call.
        int err = v == Ov_True ? 1 : v == Ov_False || v == Ov_None ? 0 : OvObject_IsTrue(v);
        Ov_DECREF(v);
        if (err < 0) {
            sp--;
            goto on_error;
        }
        OvObject *x = err == 0 ? Ov_True : Ov_False;
        Ov_INCREF(x);
        SET_TOP(x);
        NEXT();
    }

    // ---- Binary and in-place operations ------------------------------------------------

// The end of a binary operation: the operands go, the result x replaces them.
#define BINARY_RESULT()            \
    do {                           \
        _Ov_DecRefNumber(v);       \
        _Ov_DecRefNumber(w);       \
        SET_TOP(x);                \
        if (x == nullptr) {        \
            sp--;                  \
            goto on_error;         \
        }                          \
        NEXT();                    \
    } while (0)

#define BINARY(op, expr)           \
    L_##op:                        \
    {                              \
        OvObject *w = POP();       \
        OvObject *v = TOP();       \
        OvObject *x = (expr);      \
        BINARY_RESULT();           \
    }


// The result x on top of the stack in place of the operands, then the next instruction; a
// null x is the operation's error.
#define RESULT_NEXT()                                                    \
    do {                                                                 \
        SET_TOP(x);                                                      \
        if (Ov_UNLIKELY(x == nullptr)) {                                 \
            sp--;                                                        \
            goto on_error;                                               \
        }                                                                \
        NEXT();                                                          \
    } while (0)

// The float r as the result of v and w, both released, where vf and wf (constants) tell which of
// them is an exact float (the other is a plain int): an operand that only the stack held takes
// the value in place of a new float, and stays where it is.
#define FLOAT_RESULT_OF(r, vf, wf)                                       \
    do {                                                                 \
        double r_ = (r);                                                 \
        if ((vf) && Ov_REFCNT(v) == 1) {                                 \
            OvFloat_AS_DOUBLE(v) = r_;                                   \
            RELEASE_NUMBER(w, wf);                                       \
            NEXT();                                                      \
        }                                                                \
        if ((wf) && Ov_REFCNT(w) == 1) {                                 \
            OvFloat_AS_DOUBLE(w) = r_;                                   \
            SET_TOP(w);                                                  \
            /* v, a float here, has another reference still */          \
            if (vf)                                                      \
                Ov_REFCNT(v)--;                                          \
            else                                                         \
                _Ov_DecRefInt(v);                                        \
            NEXT();                                                      \
        }                                                                \
        x = _OvFloat_FromDoubleFast(r_);                                 \
        /* a float v has another reference; so has a float w unlike v */ \
        if (vf)                                                          \
            Ov_REFCNT(v)--;                                              \
        else                                                             \
            _Ov_DecRefInt(v);                                            \
        if ((wf) && !(vf))                                               \
            Ov_REFCNT(w)--;                                              \
        else                                                             \
            RELEASE_NUMBER(w, wf);                                       \
        RESULT_NEXT();                                                   \
    } while (0)
#define RELEASE_NUMBER(o, isfloat) ((isfloat) ? _Ov_DecRefFloat(o) : _Ov_DecRefInt(o))

// The plain int r as the result of the plain ints v and w, both released: outside the shared
// small ints, an operand that only the stack held takes the value in place and stays where it is.
#define INT_RESULT(r)                                                    \
    do {                                                                 \
        Ov_long r_ = (r);                                                \
        if (!_OvInt_IsSmall(r_)) {                                       \
            if (Ov_REFCNT(v) == 1) {                                     \
                OvInt_AS_LONG(v) = r_;                                   \
                _Ov_DecRefInt(w);                                        \
                NEXT();                                                  \
            }                                                            \
            if (Ov_REFCNT(w) == 1) {                                     \
                OvInt_AS_LONG(w) = r_;                                   \
                SET_TOP(w);                                              \
                Ov_REFCNT(v)--; /* v has another reference still */     \
                NEXT();                                                  \
            }                                                            \
            x = _OvInt_FromLongNew(r_);                                  \
            Ov_REFCNT(v)--; /* as has w, unless it is v */               \
        } else {                                                         \
            x = _OvInt_FromLongLive(r_);                                 \
            _Ov_DecRefInt(v);                                            \
        }                                                                \
        _Ov_DecRefInt(w);                                                \
        RESULT_NEXT();                                                   \
    } while (0)

// Two plain ints combine at once when `fits` leaves a plain int result in r, an exact float with
// an exact float or plain int gives fa fop fb at once when `ffits` holds; everything else
// dispatches through expr.
#define NUM_BINARY(op, fits, fop, ffits, expr) NUM_BINARY_AT(L_##op, fits, fop, ffits, expr)
#define NUM_BINARY_AT(label, fits, fop, ffits, expr)                     \
    label:                                                               \
    {                                                                    \
        OvObject *w = POP();                                             \
        OvObject *v = TOP();                                             \
        OvObject *x;                                                     \
        Ov_long a, b, r;                                                 \
        double fa, fb;                                                   \
        OvTypeObject *tv = Ov_TYPE(v), *tw = Ov_TYPE(w);                 \
        if (tv == &OvInt_Type) {                                         \
            a = OvInt_AS_LONG(v);                                        \
            if (tw == &OvInt_Type) {                                     \
                b = OvInt_AS_LONG(w);                                    \
                (void)a, (void)b;                                        \
                if (fits)                                                \
                    INT_RESULT(r);                                       \
            } else if (tw == &OvFloat_Type) {                            \
                fa = (double)a;                                          \
                fb = OvFloat_AS_DOUBLE(w);                               \
                if (ffits)                                               \
                    FLOAT_RESULT_OF(fa fop fb, false, true);             \
            }                                                            \
        } else if (tv == &OvFloat_Type) {                                \
            fa = OvFloat_AS_DOUBLE(v);                                   \
            if (tw == &OvFloat_Type) {                                   \
                fb = OvFloat_AS_DOUBLE(w);                               \
                if (ffits)                                               \
                    FLOAT_RESULT_OF(fa fop fb, true, true);              \
            } else if (tw == &OvInt_Type) {                              \
                fb = (double)OvInt_AS_LONG(w);                           \
                if (ffits)                                               \
                    FLOAT_RESULT_OF(fa fop fb, true, false);             \
            }                                                            \
        }                                                                \
        x = (expr);                                                      \
        BINARY_RESULT();                                                 \
    }

// The plain-int half alone.
#define INT_BINARY(op, fits, expr) NUM_BINARY_AT(L_##op, fits, +, false, expr)

    BINARY(BINARY_POWER, OvNumber_Power(v, w, Ov_None))
    NUM_BINARY(BINARY_MULTIPLY, !__builtin_mul_overflow(a, b, &r), *, true,
               OvNumber_Multiply(v, w))
// Classic division floors plain ints unless -Q asks for true division or a warning; floats
// divide as in true division unless -Qwarnall asks for a warning.
#define CLASSIC_INT_FITS (!_Ov_QnewFlag && !Ov_DivisionWarningFlag && int_divmod(a, b, &r, &a))
#define CLASSIC_FLOAT_FITS (fb != 0.0 && (_Ov_QnewFlag || Ov_DivisionWarningFlag <= 1))
    NUM_BINARY(BINARY_DIVIDE, CLASSIC_INT_FITS, /, CLASSIC_FLOAT_FITS,
               _Ov_QnewFlag ? OvNumber_TrueDivide(v, w) : OvNumber_Divide(v, w))
    NUM_BINARY(BINARY_FLOOR_DIVIDE, int_divmod(a, b, &r, &a), /, false,
               OvNumber_FloorDivide(v, w))
    NUM_BINARY(BINARY_TRUE_DIVIDE, false, /, fb != 0.0, OvNumber_TrueDivide(v, w))
    BINARY(BINARY_MATRIX_MULTIPLY, OvNumber_MatrixMultiply(v, w))
// Shifts of plain ints by 1 to 31 (by more to the right) at once; a zero operand or count (the
// operand itself comes back), a negative count and a left shift that overflows go the general way.
#define LSHIFT_FITS (b > 0 && a != 0 && b < 32 && ((r = (Ov_long)((Ov_ulong)a << b)) >> b) == a)
#define RSHIFT_FITS (b > 0 && a != 0 && (r = b < 32 ? a >> b : a < 0 ? -1 : 0, true))
    INT_BINARY(BINARY_LSHIFT, LSHIFT_FITS, OvNumber_Lshift(v, w))
    INT_BINARY(BINARY_RSHIFT, RSHIFT_FITS, OvNumber_Rshift(v, w))
    INT_BINARY(BINARY_AND, (r = a & b, true), OvNumber_And(v, w))
    INT_BINARY(BINARY_XOR, (r = a ^ b, true), OvNumber_Xor(v, w))
    INT_BINARY(BINARY_OR, (r = a | b, true), OvNumber_Or(v, w))
    BINARY(INPLACE_POWER, OvNumber_InPlacePower(v, w, Ov_None))
    NUM_BINARY(INPLACE_MULTIPLY, !__builtin_mul_overflow(a, b, &r), *, true,
               OvNumber_InPlaceMultiply(v, w))
    NUM_BINARY(INPLACE_DIVIDE, CLASSIC_INT_FITS, /, CLASSIC_FLOAT_FITS,
               _Ov_QnewFlag ? OvNumber_InPlaceTrueDivide(v, w) : OvNumber_InPlaceDivide(v, w))
    INT_BINARY(INPLACE_REMAINDER, int_divmod(a, b, &a, &r), OvNumber_InPlaceRemainder(v, w))
    NUM_BINARY(INPLACE_FLOOR_DIVIDE, int_divmod(a, b, &r, &a), /, false,
               OvNumber_InPlaceFloorDivide(v, w))
    NUM_BINARY(INPLACE_TRUE_DIVIDE, false, /, fb != 0.0, OvNumber_InPlaceTrueDivide(v, w))
    BINARY(INPLACE_MATRIX_MULTIPLY, OvNumber_InPlaceMatrixMultiply(v, w))
    INT_BINARY(INPLACE_LSHIFT, LSHIFT_FITS, OvNumber_InPlaceLshift(v, w))
    INT_BINARY(INPLACE_RSHIFT, RSHIFT_FITS, OvNumber_InPlaceRshift(v, w))
    INT_BINARY(INPLACE_AND, (r = a & b, true), OvNumber_InPlaceAnd(v, w))
    INT_BINARY(INPLACE_XOR, (r = a ^ b, true), OvNumber_InPlaceXor(v, w))
    INT_BINARY(INPLACE_OR, (r = a | b, true), OvNumber_InPlaceOr(v, w))

    TARGET(BINARY_REMAINDER)
    {
        OvObject *w = POP();
        OvObject *v = TOP();
        OvObject *x;
        Ov_long q, r;
        if (OvInt_CheckExact(v) && OvInt_CheckExact(w) &&
            int_divmod(OvInt_AS_LONG(v), OvInt_AS_LONG(w), &q, &r))
            x = _OvInt_FromLongLive(r);
        // str % args formats at once unless the right side may override %.
        else if (OvString_CheckExact(v) && (!OvString_Check(w) || OvString_CheckExact(w)))
            x = OvString_Format(v, w);
        else
            x = OvNumber_Remainder(v, w);
        Ov_DECREF(v);
        Ov_DECREF(w);
        SET_TOP(x);
        if (x == nullptr) {
            sp--;
            goto on_error;
        }
        NEXT();
    }

// The plain int and exact float cases of an add or subtract of v and w: the result at once
// (an if chain that another case can continue).
#define SUM_CASES(int_op, fop)                                                            \
    OvTypeObject *tv = Ov_TYPE(v), *tw = Ov_TYPE(w);                                      \
    if (tv == &OvInt_Type) {                                                              \
        if (tw == &OvInt_Type) {                                                          \
            if (!int_op(OvInt_AS_LONG(v), OvInt_AS_LONG(w), &r))                          \
                INT_RESULT(r);                                                            \
        } else if (tw == &OvFloat_Type) {                                                 \
            FLOAT_RESULT_OF((double)OvInt_AS_LONG(v) fop OvFloat_AS_DOUBLE(w), false, true); \
        }                                                                                 \
    } else if (tv == &OvFloat_Type) {                                                     \
        if (tw == &OvFloat_Type)                                                          \
            FLOAT_RESULT_OF(OvFloat_AS_DOUBLE(v) fop OvFloat_AS_DOUBLE(w), true, true);   \
        else if (tw == &OvInt_Type)                                                       \
            FLOAT_RESULT_OF(OvFloat_AS_DOUBLE(v) fop (double)OvInt_AS_LONG(w), true, false); \
    }

    TARGET(BINARY_ADD)
    TARGET(INPLACE_ADD)
    {
        OvObject *w = POP();
        OvObject *v = TOP();
        OvObject *x;
        Ov_long r;
        SUM_CASES(__builtin_add_overflow, +)
        else if (tv == &OvString_Type && tw == &OvString_Type) {
            // The next instruction matters only where a variable may hold the left side too.
            int next_op = NOP, next_arg = 0;
            if (Ov_REFCNT(v) == 2) {
                next_op = _OvQuick_Original(INSTR_BYTE(0));
                next_arg = HAS_ARG(next_op) ? ARG_AT(1) : 0;
            }
            x = _OvEval_StringConcatenate(v, w, f, next_op, next_arg);
            Ov_DECREF(w);
            SET_TOP(x);
            if (x == nullptr) {
                sp--;
                goto on_error;
            }
            NEXT();
        }
        x = opcode == BINARY_ADD ? OvNumber_Add(v, w) : OvNumber_InPlaceAdd(v, w);
        _Ov_DecRefNumber(v);
        _Ov_DecRefNumber(w);
        SET_TOP(x);
        if (x == nullptr) {
            sp--;
            goto on_error;
        }
        NEXT();
    }

    TARGET(BINARY_SUBTRACT)
    TARGET(INPLACE_SUBTRACT)
    {
        OvObject *w = POP();
        OvObject *v = TOP();
        OvObject *x;
        Ov_long r;
        SUM_CASES(__builtin_sub_overflow, -)
        x = opcode == BINARY_SUBTRACT ? OvNumber_Subtract(v, w)
                                      : OvNumber_InPlaceSubtract(v, w);
        _Ov_DecRefNumber(v);
        _Ov_DecRefNumber(w);
        SET_TOP(x);
        if (x == nullptr) {
            sp--;
            goto on_error;
        }
        NEXT();
    }

    // A local or constant load and the operation after it (internal/quicken.h), for plain ints
    // and exact floats: the loaded value, which the local or the constants hold, is neither
    // taken nor released, and only the left operand can take the result in place. Anything
    // else, an unbound local, an overflow or a zero divisor runs as the pair.
#define LOAD_BINARY_NEXT()                                                   \
    do {                                                                     \
        pc++;                                                                \
        MARKED_OP_NEXT();                                                    \
    } while (0)
#define LOAD_BINARY(name, load, pair, fits, fop, ffits)                      \
    L_##name:                                                                \
    {                                                                        \
        OvObject *w = (load);                                                \
        OvObject *v = TOP();                                                 \
        OvObject *x;                                                         \
        if (Ov_UNLIKELY(w == nullptr))                                       \
            goto pair;                                                       \
        OvTypeObject *tv = Ov_TYPE(v), *tw = Ov_TYPE(w);                     \
        Ov_long a, b, r;                                                     \
        double fa, fb;                                                       \
        if (tv == &OvInt_Type) {                                             \
            a = OvInt_AS_LONG(v);                                            \
            if (tw == &OvInt_Type) {                                         \
                b = OvInt_AS_LONG(w);                                        \
                (void)a, (void)b;                                            \
                if (fits) {                                                  \
                    /* a value only the stack holds takes the result in   \
                       place; else a run of int operations may go on */   \
                    if (!_OvInt_IsSmall(r) && Ov_REFCNT(v) == 1) {           \
                        OvInt_AS_LONG(v) = r;                                \
                        LOAD_BINARY_NEXT();                                  \
                    }                                                        \
                    if (OvQuick_##name <= OvQuick_CONST_FLOOR_DIVIDE &&      \
                        INT_CHAIN_AT(1)) {                                   \
                        sp--;                                                \
                        _Ov_DecRefInt(v);                                    \
                        chain_r = r;                                         \
                        pc++;                                                \
                        goto int_chain;                                      \
                    }                                                        \
                    if (!_OvInt_IsSmall(r)) {                                \
                        x = _OvInt_FromLongNew(r);                           \
                        Ov_REFCNT(v)--; /* v has another reference */        \
                    } else {                                                 \
                        x = _OvInt_FromLongLive(r);                          \
                        _Ov_DecRefInt(v);                                    \
                    }                                                        \
                    goto name##_result;                                      \
                }                                                            \
            } else if (tw == &OvFloat_Type) {                                \
                fa = (double)a;                                              \
                fb = OvFloat_AS_DOUBLE(w);                                   \
                if (ffits) {                                                 \
                    x = _OvFloat_FromDoubleFast(fa fop fb);                  \
                    _Ov_DecRefInt(v);                                        \
                    goto name##_result;                                      \
                }                                                            \
            }                                                                \
        } else if (tv == &OvFloat_Type) {                                    \
            fa = OvFloat_AS_DOUBLE(v);                                       \
            if (tw == &OvFloat_Type)                                         \
                fb = OvFloat_AS_DOUBLE(w);                                   \
            else if (tw == &OvInt_Type)                                      \
                fb = (double)OvInt_AS_LONG(w);                               \
            else                                                             \
                goto pair;                                                   \
            if (ffits) {                                                     \
                if (Ov_REFCNT(v) == 1) {                                     \
                    OvFloat_AS_DOUBLE(v) = fa fop fb;                        \
                    LOAD_BINARY_NEXT();                                      \
                }                                                            \
                x = _OvFloat_FromDoubleFast(fa fop fb);                      \
                Ov_REFCNT(v)--; /* v has another reference */                \
                goto name##_result;                                          \
            }                                                                \
        }                                                                    \
        goto pair;                                                           \
    name##_result:                                                           \
        SET_TOP(x);                                                          \
        if (Ov_UNLIKELY(x == nullptr)) {                                     \
            f->f_lasti = INSTR_OFFSET();                                     \
            pc++;                                                            \
            sp--;                                                            \
            goto on_error;                                                   \
        }                                                                    \
        LOAD_BINARY_NEXT();                                                  \
    }
    LOAD_BINARY(LOCAL_ADD, GETLOCAL(oparg), L_Q_LOAD_LOCAL_BINARY_ADD,
                !__builtin_add_overflow(a, b, &r), +, true)
    LOAD_BINARY(LOCAL_SUBTRACT, GETLOCAL(oparg), L_Q_LOAD_LOCAL_BINARY_SUBTRACT,
                !__builtin_sub_overflow(a, b, &r), -, true)
    LOAD_BINARY(LOCAL_MULTIPLY, GETLOCAL(oparg), L_Q_LOAD_LOCAL_BINARY_MULTIPLY,
                !__builtin_mul_overflow(a, b, &r), *, true)
    LOAD_BINARY(CONST_ADD, OvTuple_GET_ITEM(consts, oparg), L_Q_LOAD_CONST_BINARY_ADD,
                !__builtin_add_overflow(a, b, &r), +, true)
    LOAD_BINARY(CONST_SUBTRACT, OvTuple_GET_ITEM(consts, oparg), L_Q_LOAD_CONST_BINARY_SUBTRACT,
                !__builtin_sub_overflow(a, b, &r), -, true)
    LOAD_BINARY(CONST_MULTIPLY, OvTuple_GET_ITEM(consts, oparg), L_Q_LOAD_CONST_BINARY_MULTIPLY,
                !__builtin_mul_overflow(a, b, &r), *, true)
    LOAD_BINARY(CONST_FLOOR_DIVIDE, OvTuple_GET_ITEM(consts, oparg),
                L_Q_LOAD_CONST_BINARY_FLOOR_DIVIDE, int_divmod(a, b, &r, &a), /, false)
    // The bit operations and the remainder, for plain ints alone.
    LOAD_BINARY(LOCAL_AND, GETLOCAL(oparg), L_LOAD_LOCAL, (r = a & b, true), +, false)
    LOAD_BINARY(LOCAL_OR, GETLOCAL(oparg), L_LOAD_LOCAL, (r = a | b, true), +, false)
    LOAD_BINARY(LOCAL_XOR, GETLOCAL(oparg), L_LOAD_LOCAL, (r = a ^ b, true), +, false)
    LOAD_BINARY(LOCAL_LSHIFT, GETLOCAL(oparg), L_LOAD_LOCAL, LSHIFT_FITS, +, false)
    LOAD_BINARY(LOCAL_RSHIFT, GETLOCAL(oparg), L_LOAD_LOCAL, RSHIFT_FITS, +, false)
    LOAD_BINARY(LOCAL_REMAINDER, GETLOCAL(oparg), L_LOAD_LOCAL, int_divmod(a, b, &a, &r), +,
                false)
    LOAD_BINARY(CONST_AND, OvTuple_GET_ITEM(consts, oparg), L_LOAD_CONST, (r = a & b, true), +,
                false)
    LOAD_BINARY(CONST_OR, OvTuple_GET_ITEM(consts, oparg), L_LOAD_CONST, (r = a | b, true), +,
                false)
    LOAD_BINARY(CONST_XOR, OvTuple_GET_ITEM(consts, oparg), L_LOAD_CONST, (r = a ^ b, true), +,
                false)
    LOAD_BINARY(CONST_LSHIFT, OvTuple_GET_ITEM(consts, oparg), L_LOAD_CONST, LSHIFT_FITS, +, false)
    LOAD_BINARY(CONST_RSHIFT, OvTuple_GET_ITEM(consts, oparg), L_LOAD_CONST, RSHIFT_FITS, +, false)
    LOAD_BINARY(CONST_REMAINDER, OvTuple_GET_ITEM(consts, oparg), L_LOAD_CONST,
                int_divmod(a, b, &a, &r), +, false)

    // A constant load, `&` and the conditional jump after them, for plain ints: the jump sees the
    // outcome at once, at its own offset for the periodic check; anything else runs as the load
    // and the `&` (marked), then the jump.
    L_Q_CONST_AND_JUMP:
    {
        OvObject *w = OvTuple_GET_ITEM(consts, oparg);
        OvObject *v = TOP();
        if (Ov_UNLIKELY(Ov_TYPE(v) != &OvInt_Type || Ov_TYPE(w) != &OvInt_Type))
            goto L_CONST_AND;
        Ov_long r = OvInt_AS_LONG(v) & OvInt_AS_LONG(w);
        sp--;
        _Ov_DecRefInt(v);
        pc++;
        f->f_lasti = INSTR_OFFSET();
        int jump_op = INSTR_BYTE(0);
        oparg = ARG_AT(1);
        pc += 3;
        if ((r != 0) == (jump_op == POP_JUMP_IF_TRUE))
            JUMPTO(oparg);
        NEXT();
    }
#undef LOAD_BINARY
#undef LOAD_BINARY_NEXT

    // A constant load, the add and the divide of the float under them by the sum (`1.0 / (n +
    // 1)`, internal/quicken.h), for a plain int sum other than zero: the quotient in the float
    // when only the stack held it, else in a new float; the periodic counts of both operations.
    // Anything else (a divide that warns among them) runs as the load and the add, then the
    // divide.
    L_Q_CONST_ADD_DIVIDE:
    {
        OvObject *c = OvTuple_GET_ITEM(consts, oparg), *w = TOP(), *v = SECOND();
        Ov_long r;
        int ticks_ = ticker_load() - 2;
        if (!OvInt_CheckExact(w) || !OvInt_CheckExact(c) || !OvFloat_CheckExact(v) ||
            __builtin_add_overflow(OvInt_AS_LONG(w), OvInt_AS_LONG(c), &r) || r == 0 ||
            !(_Ov_QnewFlag || Ov_DivisionWarningFlag <= 1) || Ov_UNLIKELY(ticks_ < 0))
            goto L_CONST_ADD;
        if (Ov_UNLIKELY(!float_quotient_into(&sp[-2], OvFloat_AS_DOUBLE(v) / (double)r)))
            goto L_CONST_ADD;
        _Ov_DecRefInt(w);
        ticker_store(ticks_);
        sp--;
        pc += 2;
        FAST_NEXT();
    }

    // The operation of `o.a += v` (or `-=`), its ROT_TWO and its STORE_ATTR (internal/quicken.h),
    // for plain ints and exact floats where the store's entry proves o's type and its slot in
    // the instance dict holds the name and the value the operation read: the result replaces
    // that value at once, in the value's own object when only the dict and the stack held it,
    // with the periodic counts of the operation and the store; nothing runs code (o keeps a
    // reference elsewhere). Anything else, a check due or an overflow runs as the operation,
    // then the others. The dispatch took the ROT_TWO and the STORE_ATTR's opcode for an
    // argument: the position is at the store's argument.
#define INPLACE_ATTR(name, int_op, fop)                                                  \
    L_Q_##name##_ATTR:                                                                   \
    {                                                                                    \
        OvObject *w = TOP(), *v = SECOND(), *o = THIRD();                                \
        OvTypeObject *tv = Ov_TYPE(v), *tw = Ov_TYPE(w);                                 \
        int ticks_ = ticker_load() - 2;                                                  \
        if (Ov_UNLIKELY(ticks_ < 0) || Ov_REFCNT(o) == 1 || !HAVE_ATTR_SITES())         \
            goto name##_attr_plain;                                                      \
        {                                                                                \
        OvDictEntry *e = aug_attr_slot(o, ATTR_SITE_AT(2),                               \
                                       OvTuple_GET_ITEM(names, ARG_AT(0)), v);           \
        if (e == nullptr)                                                                \
            goto name##_attr_plain;                                                      \
        OvObject *x;                                                                     \
        if (tv == &OvInt_Type && tw == &OvInt_Type) {                                    \
            Ov_long r;                                                                   \
            if (int_op(OvInt_AS_LONG(v), OvInt_AS_LONG(w), &r))                          \
                goto name##_attr_plain;                                                  \
            if (!_OvInt_IsSmall(r) && Ov_REFCNT(v) == 2) {                               \
                OvInt_AS_LONG(v) = r;                                                    \
                goto name##_attr_done;                                                   \
            }                                                                            \
            x = _OvInt_FromLongLive(r);                                                  \
        } else {                                                                         \
            /* not two ints here */                                                      \
            double fa, fb;                                                               \
            if (!float_or_int(v, tv, &fa) || !float_or_int(w, tw, &fb))                  \
                goto name##_attr_plain;                                                  \
            if (tv == &OvFloat_Type && Ov_REFCNT(v) == 2) {                              \
                OvFloat_AS_DOUBLE(v) = fa fop fb;                                        \
                goto name##_attr_done;                                                   \
            }                                                                            \
            x = _OvFloat_FromDoubleFast(fa fop fb);                                      \
        }                                                                                \
        if (Ov_UNLIKELY(x == nullptr)) {                                                 \
            /* no memory for the result: the operation fails */                          \
            _Ov_DecRefNumber(v);                                                         \
            _Ov_DecRefNumber(w);                                                         \
            sp -= 2;                                                                     \
            goto on_error;                                                               \
        }                                                                                \
        /* the dict's reference to v goes; the stack's below */                          \
        e->value = x;                                                                    \
        Ov_REFCNT(v)--;                                                                  \
    name##_attr_done:                                                                    \
        ticker_store(ticks_);                                                            \
        _Ov_DecRefNumber(v);                                                             \
        _Ov_DecRefNumber(w);                                                             \
        Ov_REFCNT(o)--;                                                                  \
        sp -= 3;                                                                         \
        pc += 2;                                                                         \
        FAST_NEXT();                                                                     \
        }                                                                                \
    name##_attr_plain:                                                                   \
        pc -= 2;                                                                         \
        opcode = name;                                                                   \
        goto L_##name;                                                                   \
    }
    INPLACE_ATTR(INPLACE_ADD, __builtin_add_overflow, +)
    INPLACE_ATTR(INPLACE_SUBTRACT, __builtin_sub_overflow, -)
#undef INPLACE_ATTR

    // Two local loads, their product and the add or subtract of an augmented attribute
    // assignment with its swap and store (`o.a -= x * y`, internal/quicken.h), for a product of
    // exact floats (or a float and a plain int) and an exact float or plain int that the instance
    // dict holds, as INPLACE_ATTR above: the product rounded as its own operation, the three
    // periodic counts; anything else runs as the loads and the product, then the others.
#define PRODUCT_ATTR(name, fop)                                                          \
    L_Q_LOCALS_MULTIPLY_##name:                                                          \
    {                                                                                    \
        OvObject *l = GETLOCAL(oparg), *m = GETLOCAL(ARG_AT(1));                         \
        OvObject *v = TOP(), *o = SECOND();                                              \
        int ticks_ = ticker_load() - 3;                                                  \
        if (Ov_UNLIKELY(l == nullptr || m == nullptr || ticks_ < 0) || Ov_REFCNT(o) == 1 || \
            !HAVE_ATTR_SITES())                                                          \
            goto L_LOCALS_MULTIPLY;                                                      \
        {                                                                                \
        double fl, fm, fv;                                                               \
        OvTypeObject *tl = Ov_TYPE(l), *tm = Ov_TYPE(m), *tv = Ov_TYPE(v);               \
        if (!float_pair(l, tl, m, tm, &fl, &fm) || !float_or_int(v, tv, &fv))          \
            goto L_LOCALS_MULTIPLY;                                                      \
        OvDictEntry *e = aug_attr_slot(o, ATTR_SITE_AT(9),                               \
                                       OvTuple_GET_ITEM(names, ARG_AT(7)), v);           \
        if (e == nullptr)                                                                \
            goto L_LOCALS_MULTIPLY;                                                      \
        double product = fl * fm;                                                        \
        double r = fv fop product;                                                       \
        if (tv == &OvFloat_Type && Ov_REFCNT(v) == 2) {                                  \
            OvFloat_AS_DOUBLE(v) = r;                                                    \
        } else {                                                                         \
            OvObject *x = _OvFloat_FromDoubleFast(r);                                    \
            if (Ov_UNLIKELY(x == nullptr))                                               \
                goto L_LOCALS_MULTIPLY;                                                  \
            /* the dict's reference to v goes; the stack's below */                      \
            e->value = x;                                                                \
            Ov_REFCNT(v)--;                                                              \
        }                                                                                \
        ticker_store(ticks_);                                                            \
        _Ov_DecRefNumber(v);                                                             \
        Ov_REFCNT(o)--;                                                                  \
        sp -= 2;                                                                         \
        pc += 9;                                                                         \
        FAST_NEXT();                                                                     \
        }                                                                                \
    }
    PRODUCT_ATTR(ADD_ATTR, +)
    PRODUCT_ATTR(SUBTRACT_ATTR, -)
#undef PRODUCT_ATTR

    // A multiply and the add or subtract after it (`s + x * y`, internal/quicken.h) where the
    // product is a float of exact floats or a float and a plain int, and the left side of the sum
    // an exact float or a plain int: the product rounded as its own operation, the sum in an
    // operand only the stack held (else a new float), both periodic counts; anything else runs
    // as the multiply, then the other. The dispatch took the second operation and the byte after
    // it for an argument.
#define PRODUCT_SUM(name, fop)                                                           \
    L_Q_MULTIPLY_##name:                                                                 \
    {                                                                                    \
        OvObject *w = TOP(), *v = SECOND(), *u = THIRD();                                \
        OvTypeObject *tw = Ov_TYPE(w), *tv = Ov_TYPE(v), *tu = Ov_TYPE(u);               \
        double fu, fv, fw;                                                               \
        if (!float_pair(v, tv, w, tw, &fv, &fw) || !float_or_int(u, tu, &fu))          \
            goto name##_product_plain;                                                   \
        {                                                                                \
        int ticks_ = ticker_load() - 2;                                                  \
        if (Ov_UNLIKELY(ticks_ < 0))                                                     \
            goto name##_product_plain;                                                   \
        double product = fv * fw;                                                        \
        double r = fu fop product;                                                       \
        OvObject *x;                                                                     \
        if (tu == &OvFloat_Type && Ov_REFCNT(u) == 1) {                                  \
            x = u;                                                                       \
            _Ov_DecRefNumber(v);                                                         \
            _Ov_DecRefNumber(w);                                                         \
        } else if (tv == &OvFloat_Type && Ov_REFCNT(v) == 1) {                           \
            x = v;                                                                       \
            _Ov_DecRefNumber(u);                                                         \
            _Ov_DecRefNumber(w);                                                         \
        } else if (tw == &OvFloat_Type && Ov_REFCNT(w) == 1) {                           \
            x = w;                                                                       \
            _Ov_DecRefNumber(u);                                                         \
            _Ov_DecRefNumber(v);                                                         \
        } else {                                                                         \
            x = _OvFloat_FromDoubleFast(r);                                              \
            if (Ov_UNLIKELY(x == nullptr)) {                                             \
                OvErr_Clear(); /* the plain operations answer */                         \
                goto name##_product_plain;                                               \
            }                                                                            \
            _Ov_DecRefNumber(u);                                                         \
            _Ov_DecRefNumber(v);                                                         \
            _Ov_DecRefNumber(w);                                                         \
        }                                                                                \
        OvFloat_AS_DOUBLE(x) = r;                                                        \
        ticker_store(ticks_);                                                            \
        sp -= 2;                                                                         \
        SET_TOP(x);                                                                      \
        pc -= 1;                                                                         \
        FAST_NEXT();                                                                     \
        }                                                                                \
    name##_product_plain:                                                                \
        pc -= 2;                                                                         \
        opcode = BINARY_MULTIPLY;                                                        \
        goto L_BINARY_MULTIPLY;                                                          \
    }
    PRODUCT_SUM(ADD, +)
    PRODUCT_SUM(SUBTRACT, -)
#undef PRODUCT_SUM

    // Two local loads, their product and the add or subtract after it (`s + x * y`,
    // internal/quicken.h), as PRODUCT_SUM above with the locals neither taken nor released: the
    // sum in the left side when only the stack held it (else a new float).
#define LOCALS_PRODUCT_SUM(name, fop)                                                    \
    L_Q_LOCALS_MULTIPLY_##name:                                                          \
    {                                                                                    \
        OvObject *l = GETLOCAL(oparg), *m = GETLOCAL(ARG_AT(1)), *u = TOP();             \
        if (Ov_UNLIKELY(l == nullptr || m == nullptr))                                   \
            goto L_LOCALS_MULTIPLY;                                                      \
        OvTypeObject *tl = Ov_TYPE(l), *tm = Ov_TYPE(m), *tu = Ov_TYPE(u);               \
        double fl, fm, fu;                                                               \
        int ticks_ = ticker_load() - 2;                                                  \
        if (!float_pair(l, tl, m, tm, &fl, &fm) || !float_or_int(u, tu, &fu) ||         \
            Ov_UNLIKELY(ticks_ < 0))                                                     \
            goto L_LOCALS_MULTIPLY;                                                      \
        double product = fl * fm;                                                        \
        double r = fu fop product;                                                       \
        if (tu == &OvFloat_Type && Ov_REFCNT(u) == 1) {                                  \
            OvFloat_AS_DOUBLE(u) = r;                                                    \
        } else {                                                                         \
            OvObject *x = _OvFloat_FromDoubleFast(r);                                    \
            if (Ov_UNLIKELY(x == nullptr)) {                                             \
                OvErr_Clear(); /* the plain operations answer */                         \
                goto L_LOCALS_MULTIPLY;                                                  \
            }                                                                            \
            _Ov_DecRefNumber(u);                                                         \
            SET_TOP(x);                                                                  \
        }                                                                                \
        ticker_store(ticks_);                                                            \
        pc += 5;                                                                         \
        FAST_NEXT();                                                                     \
    }
    LOCALS_PRODUCT_SUM(ADD, +)
    LOCALS_PRODUCT_SUM(SUBTRACT, -)
#undef LOCALS_PRODUCT_SUM

    // `s += x * a[j]` (internal/quicken.h): the item of a local list or tuple by a local plain
    // int, its product with the value on top (one of the two a float, the other a float or a
    // plain int), the add of the value under that when it is what the store's local holds (an
    // exact float or a plain int), and the store; the sum in the left side when only the local
    // and the stack held it, else in the product's operand when only the stack held that, else
    // in a new float; the periodic counts of the three operations. Anything else runs as the
    // item read, then the rest.
    L_Q_ITEM_PRODUCT_ADD_STORE:
    {
        OvObject *m = plain_item(GETLOCAL(oparg), GETLOCAL(ARG_AT(1)));
        OvObject *w = TOP(), *u = SECOND();
        size_t k = ARG_AT(7);
        if (Ov_UNLIKELY(m == nullptr || u != GETLOCAL(k)))
            goto L_Q_LOCALS_SUBSCRIPT;
        OvTypeObject *tm = Ov_TYPE(m), *tw = Ov_TYPE(w), *tu = Ov_TYPE(u);
        double fm, fw, fu;
        int ticks_ = ticker_load() - 3;
        if (!float_pair(m, tm, w, tw, &fm, &fw) || !float_or_int(u, tu, &fu) || Ov_UNLIKELY(ticks_ < 0))
            goto L_Q_LOCALS_SUBSCRIPT;
        double product = fw * fm;
        double r = fu + product;
        if (tu == &OvFloat_Type && Ov_REFCNT(u) == 2) {
            OvFloat_AS_DOUBLE(u) = r;
            Ov_REFCNT(u) = 1;
            _Ov_DecRefNumber(w);
        } else {
            OvObject *x = w;
            if (tw != &OvFloat_Type || Ov_REFCNT(w) != 1) {
                x = _OvFloat_FromDoubleFast(r);
                if (Ov_UNLIKELY(x == nullptr)) {
                    OvErr_Clear(); /* the plain operations answer */
                    goto L_Q_LOCALS_SUBSCRIPT;
                }
                _Ov_DecRefNumber(w);
            }
            OvFloat_AS_DOUBLE(x) = r;
            GETLOCAL(k) = x;
            Ov_REFCNT(u)--;
            _Ov_DecRefNumber(u);
        }
        ticker_store(ticks_);
        sp -= 2;
        pc += 9;
        FAST_NEXT();
    }

    TARGET(LOAD_SUBSCRIPT)
    {
        OvObject *w = POP();
        OvObject *v = TOP();
        OvObject *x;
        OvObject **items = nullptr;
        Ov_ssize_t i;
        if (OvInt_CheckExact(w)) {
            if (OvList_CheckExact(v))
                items = ((OvListObject *)v)->items;
            else if (OvTuple_CheckExact(v))
                items = ((OvTupleObject *)v)->items;
        }
        if (items != nullptr && item_index(w, Ov_SIZE(v), &i)) {
            x = items[i];
            Ov_INCREF(x);
        } else {
            x = OvObject_GetItem(v, w);
        }
        Ov_DECREF(v);
        Ov_DECREF(w);
        SET_TOP(x);
        if (x == nullptr) {
            sp--;
            goto on_error;
        }
        NEXT();
    }

    // ---- Subscripts, attributes, slices ------------------------------------------------

    TARGET(STORE_SUBSCRIPT)
    {
        OvObject *w = TOP(), *v = SECOND(), *u = THIRD();
        sp -= 3;
        Ov_ssize_t i;
        if (OvList_CheckExact(v) && OvInt_CheckExact(w) && item_index(w, Ov_SIZE(v), &i)) {
            // The list takes the value in place; what it held goes last.
            OvObject *old = OvList_GET_ITEM(v, i);
            OvList_SET_ITEM(v, i, u);
            Ov_DECREF(w);
            Ov_DECREF(v);
            Ov_DECREF(old);
            NEXT();
        }
        // An exact dict stores at once (what its subscript assignment would call).
        int err = OvDict_CheckExact(v) ? _OvDict_SetItemExact(v, w, u) : OvObject_SetItem(v, w, u);
        Ov_DECREF(u);
        Ov_DECREF(v);
        Ov_DECREF(w);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    TARGET(DELETE_SUBSCRIPT)
    {
        OvObject *w = TOP(), *v = SECOND();
        sp -= 2;
        int err = OvObject_DelItem(v, w);
        Ov_DECREF(v);
        Ov_DECREF(w);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    TARGET(STORE_DICT_ENTRY)
    {
        OvObject *w = TOP(), *u = SECOND(), *v = THIRD();
        sp -= 2;
        int err = OvDict_SetItem(v, w, u);
        Ov_DECREF(u);
        Ov_DECREF(w);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    // A local load and a method call's attribute load after it (internal/quicken.h): the pair.
    L_Q_LOCAL_METHOD:
    Q_FIRST_LOAD_LOCAL
    f->f_lasti = INSTR_OFFSET();
    TAKE_NEXT(LOAD_ATTR);
    TARGET(LOAD_ATTR)
    {
        OvObject *v = TOP();
        OvObject *w = OvTuple_GET_ITEM(names, oparg);
        AttrLoad got = HAVE_ATTR_SITES() ? load_attr_fast(v, w, ATTR_SITE()) : AttrLoad{nullptr, kAttrGeneral};
        OvObject *x = got.object;
        int found = got.found;
        if (found == kAttrValue) {
            Ov_DECREF(v);
            SET_TOP(x);
            NEXT();
        }
        if (found == kAttrGeneral) {
            x = OvObject_GetAttr(v, w);
        } else if (found == kAttrMethod) {
            OvObject *method = x;
            if (Ov_UNLIKELY(sites == nullptr))
                sites = _OvCode_CallSitesInline(co);
            if (sites != nullptr && sites[pc - 3] == OvCallSite_Load) {
                // Only a call takes the value: the function and the instance stay apart.
                SET_TOP(&_OvCallSites_Mark);
                Ov_INCREF(method);
                PUSH(method);
                PUSH(v);
                NEXT();
            }
            // Held across the binding, which may drop the class attribute.
            Ov_INCREF(method);
            x = Ov_TYPE(method)->tp_descr_get(method, v, (OvObject *)Ov_TYPE(v));
            Ov_DECREF(method);
        }
        Ov_DECREF(v);
        SET_TOP(x);
        if (x == nullptr) {
            sp--;
            goto on_error;
        }
        NEXT();
    }

    TARGET(STORE_ATTR)
    {
        OvObject *w = OvTuple_GET_ITEM(names, oparg);
        // The object and the value are read from the stack again once stored: fewer values to keep.
        int err = HAVE_ATTR_SITES() ? store_attr_fast(TOP(), w, SECOND(), ATTR_SITE()) : kStoreGeneral;
        if (err == kStoreGeneral)
            err = OvObject_SetAttr(TOP(), w, SECOND());
        OvObject *v = TOP(), *u = SECOND();
        sp -= 2;
        Ov_DECREF(v);
        Ov_DECREF(u);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    TARGET(DELETE_ATTR)
    {
        OvObject *v = POP();
        int err = OvObject_SetAttr(v, OvTuple_GET_ITEM(names, oparg), nullptr);
        Ov_DECREF(v);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    TARGET(LOAD_SLICE)
    TARGET(LOAD_SLICE_LOWER)
    TARGET(LOAD_SLICE_UPPER)
    TARGET(LOAD_SLICE_BOTH)
    {
        int k = opcode - LOAD_SLICE;
        OvObject *w = (k & 2) ? POP() : nullptr;
        OvObject *v = (k & 1) ? POP() : nullptr;
        OvObject *u = TOP();
        OvObject *x = _OvEval_ApplySlice(u, v, w);
        Ov_DECREF(u);
        Ov_XDECREF(v);
        Ov_XDECREF(w);
        SET_TOP(x);
        if (x == nullptr) {
            sp--;
            goto on_error;
        }
        NEXT();
    }

    TARGET(STORE_SLICE)
    TARGET(STORE_SLICE_LOWER)
    TARGET(STORE_SLICE_UPPER)
    TARGET(STORE_SLICE_BOTH)
    {
        int k = opcode - STORE_SLICE;
        OvObject *w = (k & 2) ? POP() : nullptr;
        OvObject *v = (k & 1) ? POP() : nullptr;
        OvObject *u = POP();
        OvObject *t = POP();
        int err = _OvEval_AssignSlice(u, v, w, t);
        Ov_DECREF(t);
        Ov_DECREF(u);
        Ov_XDECREF(v);
        Ov_XDECREF(w);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    TARGET(DELETE_SLICE)
    TARGET(DELETE_SLICE_LOWER)
    TARGET(DELETE_SLICE_UPPER)
    TARGET(DELETE_SLICE_BOTH)
    {
        int k = opcode - DELETE_SLICE;
        OvObject *w = (k & 2) ? POP() : nullptr;
        OvObject *v = (k & 1) ? POP() : nullptr;
        OvObject *u = POP();
        int err = _OvEval_AssignSlice(u, v, w, nullptr);
        Ov_DECREF(u);
        Ov_XDECREF(v);
        Ov_XDECREF(w);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    TARGET(BUILD_SLICE)
    {
        OvObject *w = oparg == 3 ? POP() : nullptr;
        OvObject *v = POP();
        OvObject *u = TOP();
        OvObject *x = OvSlice_New(u, v, w);
        Ov_DECREF(u);
        Ov_DECREF(v);
        Ov_XDECREF(w);
        SET_TOP(x);
        if (x == nullptr) {
            sp--;
            goto on_error;
        }
        NEXT();
    }

    // ---- Names and variables -----------------------------------------------------------

    TARGET(DELETE_LOCAL)
    {
        if (GETLOCAL(oparg) != nullptr) {
            SETLOCAL(oparg, nullptr);
            NEXT();
        }
        format_exc_check_arg(OvExc_UnboundLocalError,
                             "local variable '%.200s' referenced before assignment",
                             OvTuple_GET_ITEM(co->co_varnames, oparg));
        goto on_error;
    }

    TARGET(LOAD_CLOSURE_CELL)
    {
        OvObject *x = freevars[oparg];
        Ov_INCREF(x);
        PUSH(x);
        NEXT();
    }

    TARGET(LOAD_CELL)
    {
        OvObject *w = OvCell_GET(freevars[oparg]);
        if (w != nullptr) {
            Ov_INCREF(w);
            PUSH(w);
            NEXT();
        }
        format_exc_unbound(co, (int)oparg);
        goto on_error;
    }

    TARGET(STORE_CELL)
    {
        OvObject *w = POP();
        OvObject *cell = freevars[oparg];
        OvObject *old = OvCell_GET(cell);
        OvCell_SET(cell, w);
        Ov_XDECREF(old);
        NEXT();
    }

    TARGET(DELETE_CELL)
    {
        OvObject *cell = freevars[oparg];
        OvObject *old = OvCell_GET(cell);
        if (old != nullptr) {
            OvCell_SET(cell, nullptr);
            Ov_DECREF(old);
            NEXT();
        }
        format_exc_unbound(co, (int)oparg);
        goto on_error;
    }

    TARGET(LOAD_NAME)
    {
        OvObject *w = OvTuple_GET_ITEM(names, oparg);
        OvObject *v = f->f_locals;
        OvObject *x;
        if (v == nullptr) {
            no_locals_error("no locals when loading %s", w);
            goto on_error;
        }
        if (OvDict_CheckExact(v)) {
            x = OvDict_GetItem(v, w);
            Ov_XINCREF(x);
        } else {
            x = OvObject_GetItem(v, w);
            if (x == nullptr) {
                if (!OvErr_ExceptionMatches(OvExc_KeyError))
                    goto on_error;
                OvErr_Clear();
            }
        }
        if (x == nullptr) {
            x = OvDict_GetItem(f->f_globals, w);
            if (x == nullptr)
                x = OvDict_GetItem(f->f_builtins, w);
            if (x == nullptr) {
                format_exc_check_arg(OvExc_NameError, "name '%.200s' is not defined", w);
                goto on_error;
            }
            Ov_INCREF(x);
        }
        PUSH(x);
        NEXT();
    }

    TARGET(STORE_NAME)
    {
        OvObject *w = OvTuple_GET_ITEM(names, oparg);
        OvObject *v = POP();
        OvObject *x = f->f_locals;
        if (x == nullptr) {
            no_locals_error("no locals found when storing %s", w);
            Ov_DECREF(v);
            goto on_error;
        }
        int err = OvDict_CheckExact(x) ? OvDict_SetItem(x, w, v) : OvObject_SetItem(x, w, v);
        Ov_DECREF(v);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    TARGET(DELETE_NAME)
    {
        OvObject *w = OvTuple_GET_ITEM(names, oparg);
        OvObject *x = f->f_locals;
        if (x == nullptr) {
            no_locals_error("no locals when deleting %s", w);
            goto on_error;
        }
        if (OvObject_DelItem(x, w) != 0) {
            OvErr_Clear();
            format_exc_check_arg(OvExc_NameError, "name '%.200s' is not defined", w);
            goto on_error;
        }
        NEXT();
    }

// The value of the global name w (borrowed) from its entry g, into x, going on at found: when the
// entry's globals slot still holds the very name, or when the globals still lack it (the first
// slot its probe would visit is empty, so no key equal to it can lie further on) and its builtins
// slot holds it. An entry is only ever filled for an exact str with its hash. Else nothing.
#define GLOBAL_FROM_ENTRY(g, w, x, found)                                                          \
    do {                                                                                           \
        OvDictObject *d_ = (OvDictObject *)f->f_globals;                                           \
        size_t i_ = (g)->globals;                                                                  \
        if (Ov_LIKELY(i_ <= (size_t)d_->mask) && Ov_LIKELY(d_->table[i_].key == (w))) {            \
            x = d_->table[i_].value;                                                               \
            goto found;                                                                            \
        }                                                                                          \
        i_ = (g)->builtins;                                                                        \
        if (i_ != UINT32_MAX) {                                                                    \
            Ov_long hash_ = ((OvStringObject *)(w))->ob_hash;                                      \
            if (Ov_LIKELY(d_->table[(size_t)(Ov_ssize_t)hash_ & (size_t)d_->mask].key ==           \
                          nullptr)) {                                                              \
                OvDictObject *b_ = (OvDictObject *)f->f_builtins;                                  \
                if (Ov_LIKELY(i_ <= (size_t)b_->mask) && Ov_LIKELY(b_->table[i_].key == (w))) {    \
                    x = b_->table[i_].value;                                                       \
                    goto found;                                                                    \
                }                                                                                  \
            }                                                                                      \
        }                                                                                          \
    } while (0)

    TARGET(LOAD_GLOBAL)
    {
        OvObject *w = OvTuple_GET_ITEM(names, oparg);
        OvObject *x;
        OvGlobalEntry *g = ((OvCodeObjectFull *)co)->co_globals;
        if (Ov_LIKELY(g != nullptr)) {
            g += oparg;
            GLOBAL_FROM_ENTRY(g, w, x, load_global_found);
        }
        if (OvString_CheckExact(w) && ((OvStringObject *)w)->ob_hash != -1) {
            // The dicts' own lookups with the cached hash; what they find goes into the entry.
            Ov_long hash = ((OvStringObject *)w)->ob_hash;
            OvDictObject *d = (OvDictObject *)f->f_globals;
            OvDictEntry *e = d->lookup(d, w, hash);
            if (e == nullptr)
                goto on_error;
            x = e->value;
            if (x != nullptr) {
                if (g != nullptr)
                    g->globals = (uint32_t)(e - d->table);
            } else {
                // Only a missing name whose first probe slot is empty lets the entry skip the
                // lookup in the globals next time.
                bool absent = d->table[(size_t)(Ov_ssize_t)hash & (size_t)d->mask].key == nullptr;
                d = (OvDictObject *)f->f_builtins;
                e = d->lookup(d, w, hash);
                if (e == nullptr)
                    goto on_error;
                x = e->value;
                if (g != nullptr)
                    g->builtins = x != nullptr && absent ? (uint32_t)(e - d->table) : UINT32_MAX;
            }
        } else {
            x = OvDict_GetItem(f->f_globals, w);
            if (x == nullptr)
                x = OvDict_GetItem(f->f_builtins, w);
        }
        if (x == nullptr) {
            format_exc_check_arg(OvExc_NameError, "global name '%.200s' is not defined", w);
            goto on_error;
        }
    load_global_found:
        Ov_INCREF(x);
        PUSH(x);
        NEXT();
    }

    // `a[i] = True` and its kin: the value the name's global entry answers stored into an exact
    // list by a plain int inside it, with the periodic checks of the load and the assignment
    // counted and f_lasti at the assignment when what the list held goes; anything else, or the
    // check due, runs the global load, then the rest.
    L_Q_GLOBAL_LOCALS_STORE_SUBSCRIPT:
    {
        OvGlobalEntry *g = ((OvCodeObjectFull *)co)->co_globals;
        if (Ov_LIKELY(g != nullptr)) {
            OvObject *x;
            g += oparg;
            GLOBAL_FROM_ENTRY(g, OvTuple_GET_ITEM(names, oparg), x, global_store_found);
            goto L_LOAD_GLOBAL;
        global_store_found:
            OvObject *v = GETLOCAL(ARG_AT(1)), *w = GETLOCAL(ARG_AT(4));
            int ticks_ = ticker_load() - 1;
            Ov_ssize_t i;
            if (Ov_LIKELY(v != nullptr && w != nullptr && ticks_ >= 0) &&
                Ov_LIKELY(OvInt_CheckExact(w) && OvList_CheckExact(v)) &&
                Ov_LIKELY(item_index(w, Ov_SIZE(v), &i))) {
                ticker_store(ticks_);
                Ov_INCREF(x);
                OvObject *old = OvList_GET_ITEM(v, i);
                OvList_SET_ITEM(v, i, x);
                pc += 7;
                f->f_lasti = INSTR_OFFSET() - 1;
                Ov_DECREF(old);
                NEXT();
            }
        }
        goto L_LOAD_GLOBAL;
    }

    TARGET(STORE_GLOBAL)
    {
        OvObject *v = POP();
        int err = OvDict_SetItem(f->f_globals, OvTuple_GET_ITEM(names, oparg), v);
        Ov_DECREF(v);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    TARGET(DELETE_GLOBAL)
    {
        OvObject *w = OvTuple_GET_ITEM(names, oparg);
        if (OvDict_DelItem(f->f_globals, w) != 0) {
            OvErr_Clear();
            format_exc_check_arg(OvExc_NameError, "global name '%.200s' is not defined", w);
            goto on_error;
        }
        NEXT();
    }

    // ---- Building containers and unpacking ---------------------------------------------

    TARGET(BUILD_TUPLE)
    {
        OvObject *x = OvTuple_New((Ov_ssize_t)oparg);
        if (x == nullptr)
            goto on_error;
        for (int i = (int)oparg; --i >= 0;)
            OvTuple_SET_ITEM(x, i, POP());
        PUSH(x);
        NEXT();
    }

    TARGET(BUILD_LIST)
    {
        OvObject *x = OvList_New((Ov_ssize_t)oparg);
        if (x == nullptr)
            goto on_error;
        for (int i = (int)oparg; --i >= 0;)
            OvList_SET_ITEM(x, i, POP());
        PUSH(x);
        NEXT();
    }

    TARGET(BUILD_SET)
    {
        OvObject *x = OvSet_New(nullptr);
        int err = x == nullptr;
        for (int i = (int)oparg; i > 0; i--) {
            OvObject *item = PEEK(i);
            if (err == 0)
                err = OvSet_Add(x, item);
            Ov_DECREF(item);
        }
        sp -= oparg;
        if (err != 0) {
            Ov_XDECREF(x);
            goto on_error;
        }
        PUSH(x);
        NEXT();
    }

    TARGET(BUILD_DICT)
    {
        OvObject *x = _OvDict_NewPresized((Ov_ssize_t)oparg);
        if (x == nullptr)
            goto on_error;
        PUSH(x);
        NEXT();
    }

    TARGET(LIST_APPEND)
    {
        OvObject *w = POP();
        OvObject *v = PEEK(oparg);
        int err = OvList_Append(v, w);
        Ov_DECREF(w);
        if (err != 0)
            goto on_error;
        PAIR_OR_MARKED(JUMP_ABSOLUTE);
        NEXT();
    }

    TARGET(SET_ADD)
    {
        OvObject *w = POP();
        OvObject *v = PEEK(oparg);
        int err = OvSet_Add(v, w);
        Ov_DECREF(w);
        if (err != 0)
            goto on_error;
        PAIR_OR_MARKED(JUMP_ABSOLUTE);
        NEXT();
    }

    TARGET(DICT_ADD)
    {
        OvObject *w = TOP(), *u = SECOND();
        sp -= 2;
        OvObject *v = PEEK(oparg);
        int err = OvDict_SetItem(v, w, u);
        Ov_DECREF(u);
        Ov_DECREF(w);
        if (err != 0)
            goto on_error;
        PAIR_OR_MARKED(JUMP_ABSOLUTE);
        NEXT();
    }

    TARGET(UNPACK_SEQUENCE)
    {
        OvObject *v = POP();
        if (OvTuple_CheckExact(v) && OvTuple_GET_SIZE(v) == (Ov_ssize_t)oparg) {
            for (int i = (int)oparg; --i >= 0;) {
                OvObject *w = OvTuple_GET_ITEM(v, i);
                Ov_INCREF(w);
                PUSH(w);
            }
        } else if (OvList_CheckExact(v) && OvList_GET_SIZE(v) == (Ov_ssize_t)oparg) {
            for (int i = (int)oparg; --i >= 0;) {
                OvObject *w = OvList_GET_ITEM(v, i);
                Ov_INCREF(w);
                PUSH(w);
            }
        } else {
            if (!_OvEval_UnpackIterable(v, (int)oparg, sp + oparg)) {
                Ov_DECREF(v);
                goto on_error;
            }
            sp += oparg;
        }
        Ov_DECREF(v);
        NEXT();
    }

    // ---- Comparisons, truth and jumps --------------------------------------------------

    TARGET(COMPARE_OP)
    {
        OvObject *w = POP();
        OvObject *v = TOP();
        OvObject *x;
        double fa, fb;
        bool res;
        if (oparg <= OvCmp_GE && OvInt_CheckExact(w) && OvInt_CheckExact(v)) {
            res = ordering(OvInt_AS_LONG(v), OvInt_AS_LONG(w), oparg);
        } else if (oparg <= OvCmp_GE && float_pair(v, Ov_TYPE(v), w, Ov_TYPE(w), &fa, &fb)) {
            res = ordering(fa, fb, oparg);  // IEEE, as the float slot compares: NaN is unordered
        } else if (oparg == OvCmp_IS || oparg == OvCmp_IS_NOT) {
            res = (v == w) == (oparg == OvCmp_IS);
        } else {
            x = _OvEval_CompareOutcome((int)oparg, v, w);
            goto compared;
        }
        // Two numbers or an identity: a conditional jump after the comparison takes the outcome at
        // once.
        if (int jump_op = INSTR_BYTE(0);
            jump_op == POP_JUMP_IF_FALSE || jump_op == POP_JUMP_IF_TRUE) {
            _Ov_DecRefNumber(v);
            _Ov_DecRefNumber(w);
            sp--;
            oparg = ARG_AT(1);
            pc += 3;
            if (res == (jump_op == POP_JUMP_IF_TRUE))
                JUMPTO(oparg);
            FAST_NEXT();
        }
        x = res ? Ov_True : Ov_False;
        Ov_INCREF(x);
    compared:
        _Ov_DecRefNumber(v);
        _Ov_DecRefNumber(w);
        SET_TOP(x);
        if (x == nullptr) {
            sp--;
            goto on_error;
        }
        PAIR(POP_JUMP_IF_FALSE);
        PAIR(POP_JUMP_IF_TRUE);
        NEXT();
    }

    TARGET(JUMP_FORWARD)
    {
        JUMPBY(oparg);
        FAST_NEXT();
    }

    TARGET(JUMP_ABSOLUTE)
    {
        JUMPTO(oparg);
        NEXT();  // loops notice signals and let other threads run
    }

    TARGET(POP_JUMP_IF_FALSE)
    {
        OvObject *w = POP();
        if (w == Ov_True) {
            Ov_DECREF(w);
            FAST_NEXT();
        }
        if (w == Ov_False) {
            Ov_DECREF(w);
            JUMPTO(oparg);
            FAST_NEXT();
        }
        if (Ov_TYPE(w) == &OvInt_Type) {
            if (OvInt_AS_LONG(w) == 0)
                JUMPTO(oparg);
            _Ov_DecRefInt(w);
            NEXT();
        }
        int err = OvObject_IsTrue(w);
        Ov_DECREF(w);
        if (err < 0)
            goto on_error;
        if (err == 0)
            JUMPTO(oparg);
        NEXT();
    }

    TARGET(POP_JUMP_IF_TRUE)
    {
        OvObject *w = POP();
        if (w == Ov_False) {
            Ov_DECREF(w);
            FAST_NEXT();
        }
        if (w == Ov_True) {
            Ov_DECREF(w);
            JUMPTO(oparg);
            FAST_NEXT();
        }
        if (Ov_TYPE(w) == &OvInt_Type) {
            if (OvInt_AS_LONG(w) != 0)
                JUMPTO(oparg);
            _Ov_DecRefInt(w);
            NEXT();
        }
        int err = OvObject_IsTrue(w);
        Ov_DECREF(w);
        if (err < 0)
            goto on_error;
        if (err > 0)
            JUMPTO(oparg);
        NEXT();
    }

    TARGET(JUMP_IF_FALSE_OR_POP)
    {
        OvObject *w = TOP();
        if (w == Ov_True) {
            sp--;
            Ov_DECREF(w);
            FAST_NEXT();
        }
        if (w == Ov_False) {
            JUMPTO(oparg);
            FAST_NEXT();
        }
        if (Ov_TYPE(w) == &OvInt_Type) {
            if (OvInt_AS_LONG(w) == 0) {
                JUMPTO(oparg);
            } else {
                sp--;
                _Ov_DecRefInt(w);
            }
            NEXT();
        }
        int err = OvObject_IsTrue(w);
        if (err < 0)
            goto on_error;
        if (err > 0) {
            sp--;
            Ov_DECREF(w);
        } else {
            JUMPTO(oparg);
        }
        NEXT();
    }

    TARGET(JUMP_IF_TRUE_OR_POP)
    {
        OvObject *w = TOP();
        if (w == Ov_False) {
            sp--;
            Ov_DECREF(w);
            FAST_NEXT();
        }
        if (w == Ov_True) {
            JUMPTO(oparg);
            FAST_NEXT();
        }
        if (Ov_TYPE(w) == &OvInt_Type) {
            if (OvInt_AS_LONG(w) != 0) {
                JUMPTO(oparg);
            } else {
                sp--;
                _Ov_DecRefInt(w);
            }
            NEXT();
        }
        int err = OvObject_IsTrue(w);
        if (err < 0)
            goto on_error;
        if (err > 0) {
            JUMPTO(oparg);
        } else {
            sp--;
            Ov_DECREF(w);
        }
        NEXT();
    }

    // ---- Blocks, loops and returns -----------------------------------------------------

    TARGET(PUSH_LOOP_BLOCK)
    TARGET(PUSH_EXCEPT_BLOCK)
    TARGET(PUSH_FINALLY_BLOCK)
    {
        _OvFrame_PushBlock(f, opcode, INSTR_OFFSET() + (int)oparg, STACK_LEVEL());
        NEXT();
    }

    TARGET(PUSH_ASYNC_WITH_BLOCK)
    {
        // The awaited __aenter__ result stays on top, outside the block.
        _OvFrame_PushBlock(f, BLOCK_FINALLY, INSTR_OFFSET() + (int)oparg, STACK_LEVEL() - 1);
        NEXT();
    }

    TARGET(POP_BLOCK)
    {
        OvFrameBlock *b = _OvFrame_PopBlock(f);
        while (STACK_LEVEL() > b->level) {
            OvObject *v = POP();
            Ov_DECREF(v);
        }
        NEXT();
    }

    TARGET(BREAK_LOOP)
    {
        why = UNWIND_BREAK;
        goto unwind;
    }

    TARGET(CONTINUE_LOOP)
    {
        retval = OvInt_FromLong((Ov_long)oparg);
        if (retval == nullptr)
            goto on_error;
        why = UNWIND_CONTINUE;
        goto unwind;
    }

    TARGET(RETURN_VALUE)
    {
        retval = POP();
        why = UNWIND_RETURN;
        // With the value stack empty, no block to unwind, no saved exception (the two tested
        // together: one branch) and no hook the frame ends at once.
        if (sp == f->f_stack_base &&
            ((uintptr_t)f->f_exc_type | (unsigned)f->f_block_count) == 0 && !tstate->use_tracing)
            goto exit_eval_frame;
        goto unwind;
    }

    TARGET(END_FINALLY)
    {
        OvObject *v = POP();
        if (OvInt_Check(v)) {
            why = (int)OvInt_AS_LONG(v);
            Ov_DECREF(v);
            if (why == UNWIND_RETURN || why == UNWIND_CONTINUE)
                retval = POP();
            goto unwind;
        }
        if (OvClass_Check(v) ||
            (OvType_Check(v) && OvType_FastSubclass((OvTypeObject *)v,
                                                    Ov_TPFLAGS_BASE_EXC_SUBCLASS)) ||
            OvString_Check(v)) {
            OvObject *w = POP();
            OvObject *u = POP();
            OvErr_Restore(v, w, u);
            why = UNWIND_RERAISE;
            goto unwind;
        }
        if (v != Ov_None) {
            OvErr_SetString(OvExc_SystemError, "'finally' pops bad exception");
            Ov_DECREF(v);
            goto on_error;
        }
        Ov_DECREF(v);
        NEXT();
    }

    TARGET(RAISE_VARARGS)
    {
        OvObject *u = nullptr, *v = nullptr, *w = nullptr;
        switch (oparg) {
        case 3:
            u = POP();  // traceback
            [[fallthrough]];
        case 2:
            v = POP();  // value
            [[fallthrough]];
        case 1:
            w = POP();  // type
            [[fallthrough]];
        case 0:
            why = _OvEval_DoRaise(w, v, u);
            break;
        default:
            OvErr_SetString(OvExc_SystemError, "bad RAISE_VARARGS oparg");
            why = UNWIND_EXCEPTION;
            break;
        }
        goto unwind;
    }

    TARGET(WITH_ENTER)
    {
        static OvObject *enter_cache = nullptr, *exit_cache = nullptr;
        OvObject *v = TOP();
        OvObject *exit_ = _OvEval_SpecialLookup(v, "__exit__", &exit_cache);
        if (exit_ == nullptr)
            goto on_error;
        SET_TOP(exit_);
        OvObject *enter = _OvEval_SpecialLookup(v, "__enter__", &enter_cache);
        Ov_DECREF(v);
        if (enter == nullptr)
            goto on_error;
        OvObject *x = OvObject_CallFunctionObjArgs(enter, nullptr);
        Ov_DECREF(enter);
        if (x == nullptr)
            goto on_error;
        _OvFrame_PushBlock(f, BLOCK_WITH, INSTR_OFFSET() + (int)oparg, STACK_LEVEL());
        PUSH(x);
        NEXT();
    }

    TARGET(ASYNC_WITH_ENTER)
    {
        static OvObject *aenter_cache = nullptr, *aexit_cache = nullptr;
        OvObject *v = TOP();
        OvObject *exit_ = _OvEval_SpecialLookup(v, "__aexit__", &aexit_cache);
        if (exit_ == nullptr)
            goto on_error;
        SET_TOP(exit_);
        OvObject *enter = _OvEval_SpecialLookup(v, "__aenter__", &aenter_cache);
        Ov_DECREF(v);
        if (enter == nullptr)
            goto on_error;
        OvObject *x = OvObject_CallFunctionObjArgs(enter, nullptr);
        Ov_DECREF(enter);
        if (x == nullptr)
            goto on_error;
        PUSH(x);
        NEXT();
    }

    TARGET(WITH_EXIT_START)
    {
        // Below the marker entries lies the bound exit method: take it out and move the
        // marker down one place.
        OvObject *u = TOP();
        OvObject *exc = Ov_None, *val = Ov_None, *tb = Ov_None;
        OvObject *exit_func;
        int nmarker;
        if (u == Ov_None) {
            nmarker = 1;
        } else if (OvInt_Check(u)) {
            Ov_long reason = OvInt_AS_LONG(u);
            nmarker = (reason == UNWIND_RETURN || reason == UNWIND_CONTINUE) ? 2 : 1;
        } else {
            exc = u;
            val = SECOND();
            tb = THIRD();
            nmarker = 3;
        }
        exit_func = PEEK(nmarker + 1);
        for (int i = nmarker + 1; i > 1; i--)
            PEEK(i) = PEEK(i - 1);
        sp--;
        OvObject *x = OvObject_CallFunctionObjArgs(exit_func, exc, val, tb, nullptr);
        Ov_DECREF(exit_func);
        if (x == nullptr)
            goto on_error;
        OvObject *type = exc;
        Ov_INCREF(type);
        PUSH(type);
        PUSH(x);
        PAIR(WITH_EXIT_FINISH);
        NEXT();
    }

    TARGET(WITH_EXIT_FINISH)
    {
        OvObject *res = POP();
        OvObject *exc = POP();
        int err = 0;
        if (exc != Ov_None)
            err = OvObject_IsTrue(res);
        Ov_DECREF(res);
        Ov_DECREF(exc);
        if (err < 0)
            goto on_error;
        if (err > 0) {
            // The exception is swallowed: END_FINALLY will find None.
            for (int i = 0; i < 3; i++) {
                OvObject *v = POP();
                Ov_DECREF(v);
            }
            Ov_INCREF(Ov_None);
            PUSH(Ov_None);
        }
        PAIR(END_FINALLY);
        NEXT();
    }

    // ---- Iteration, generators and coroutines ------------------------------------------

    TARGET(GET_ITER)
    {
        OvObject *v = TOP();
        if (Ov_TYPE(v) == &_OvRangeIter_Type) {
            // Its own iterator (made so by the call of xrange before).
            PAIR(FOR_ITER);
            NEXT();
        }
        OvObject *x = OvObject_GetIter(v);
        Ov_DECREF(v);
        SET_TOP(x);
        if (x == nullptr) {
            sp--;
            goto on_error;
        }
        PAIR(FOR_ITER);
        NEXT();
    }

    TARGET(FOR_ITER)
    {
        OvObject *v = TOP();
        // An xrange whose item a STORE_LOCAL takes (marked or not) stores it at once, in the
        // local's own int when only the local held one and the item is no shared small int;
        // the next instruction after the store.
        if (Ov_TYPE(v) == &_OvRangeIter_Type && _OvQuick_Original(INSTR_BYTE(0)) == STORE_LOCAL) {
            auto *it = (OvRangeIterObject *)v;
            if (it->index < it->len) {
                Ov_long r = _OvRangeIter_Item(it);
                size_t k = ARG_AT(1);
                OvObject *old = GETLOCAL(k);
                pc += 3;
                if (!_OvInt_IsSmall(r) && old != nullptr && OvInt_CheckExact(old) &&
                    Ov_REFCNT(old) == 1) {
                    OvInt_AS_LONG(old) = r;
                    FAST_NEXT();
                }
                OvObject *x = _OvInt_FromLongLive(r);
                if (Ov_UNLIKELY(x == nullptr)) {
                    pc -= 3;
                    goto on_error;
                }
                SETLOCAL(k, x);
                FAST_NEXT();
            }
        }
        // An xrange steps in place; its end sets no exception.
        OvObject *x = Ov_TYPE(v) == &_OvRangeIter_Type ? _OvRangeIter_Next((OvRangeIterObject *)v)
                                                       : Ov_TYPE(v)->tp_iternext(v);
        if (x != nullptr) {
            PUSH(x);
            PAIR_OR_MARKED(STORE_LOCAL);
            PAIR(UNPACK_SEQUENCE);
            NEXT();
        }
        if (OvErr_Occurred() != nullptr) {
            if (!OvErr_ExceptionMatches(OvExc_StopIteration))
                goto on_error;
            OvErr_Clear();
        }
        // Exhausted.
        sp--;
        Ov_DECREF(v);
        JUMPBY(oparg);
        NEXT();
    }

    TARGET(YIELD_VALUE)
    {
        retval = POP();
        f->f_stack_top = sp;
        why = UNWIND_YIELD;
        goto fast_yield;
    }

    TARGET(GET_YIELD_FROM_ITER)
    {
        OvObject *iterable = TOP();
        if (Ov_TYPE(iterable) == &OvCoro_Type) {
            if (!(co->co_flags & (CO_COROUTINE | CO_ITERABLE_COROUTINE))) {
                sp--;
                Ov_DECREF(iterable);
                OvErr_SetString(OvExc_TypeError,
                                "cannot 'yield from' a coroutine object in a non-coroutine "
                                "generator");
                goto on_error;
            }
        } else if (Ov_TYPE(iterable) != &OvGen_Type) {
            OvObject *iter = OvObject_GetIter(iterable);
            Ov_DECREF(iterable);
            SET_TOP(iter);
            if (iter == nullptr) {
                sp--;
                goto on_error;
            }
        }
        NEXT();
    }

    TARGET(YIELD_FROM)
    {
        OvObject *v = POP();
        OvObject *receiver = TOP();
        OvObject *x;
        if (Ov_TYPE(receiver) == &OvGen_Type || Ov_TYPE(receiver) == &OvCoro_Type) {
            x = _OvGen_Send((OvGenObject *)receiver, v);
        } else if (v == Ov_None) {
            if (OvInstance_Check(receiver))
                x = OvObject_CallMethod(receiver, "next", nullptr);
            else if (Ov_TYPE(receiver)->tp_iternext != nullptr)
                x = Ov_TYPE(receiver)->tp_iternext(receiver);
            else
                x = OvObject_CallMethod(receiver, "next", nullptr);
        } else {
            x = OvObject_CallMethod(receiver, "send", "(O)", v);
        }
        Ov_DECREF(v);
        if (x != nullptr) {
            // Yield the delegate's value; on resumption this instruction runs again.
            retval = x;
            f->f_stack_top = sp;
            f->f_lasti = INSTR_OFFSET() - 2;
            why = UNWIND_YIELD;
            goto fast_yield;
        }
        OvObject *val;
        int err = OvGen_FetchStopIterationValue(&val);
        sp--;
        Ov_DECREF(receiver);
        if (err < 0)
            goto on_error;
        PUSH(val);
        NEXT();
    }

    TARGET(GET_AWAITABLE)
    {
        OvObject *iterable = TOP();
        OvObject *iter = _OvCoro_GetAwaitableIter(iterable);
        Ov_DECREF(iterable);
        SET_TOP(iter);
        if (iter == nullptr) {
            sp--;
            goto on_error;
        }
        NEXT();
    }

    TARGET(GET_AITER)
    {
        OvObject *obj = TOP();
        OvAsyncMethods *am = Ov_TYPE(obj)->tp_as_async;
        if (am == nullptr || am->am_aiter == nullptr) {
            OvErr_Format(OvExc_TypeError,
                         "'async for' requires an object with __aiter__ method, got %.100s",
                         Ov_TYPE(obj)->tp_name);
            sp--;
            Ov_DECREF(obj);
            goto on_error;
        }
        OvObject *iter = am->am_aiter(obj);
        Ov_DECREF(obj);
        if (iter == nullptr) {
            sp--;
            goto on_error;
        }
        OvObject *awaitable = _OvCoro_GetAwaitableIter(iter);
        if (awaitable == nullptr) {
            OvErr_Format(OvExc_TypeError,
                         "'async for' received an invalid object from __aiter__: %.100s",
                         Ov_TYPE(iter)->tp_name);
            Ov_DECREF(iter);
            sp--;
            goto on_error;
        }
        Ov_DECREF(iter);
        SET_TOP(awaitable);
        NEXT();
    }

    TARGET(GET_ANEXT)
    {
        OvObject *aiter = TOP();
        OvAsyncMethods *am = Ov_TYPE(aiter)->tp_as_async;
        if (am == nullptr || am->am_anext == nullptr) {
            OvErr_Format(OvExc_TypeError,
                         "'async for' requires an iterator with __anext__ method, got %.100s",
                         Ov_TYPE(aiter)->tp_name);
            goto on_error;
        }
        OvObject *next_iter = am->am_anext(aiter);
        if (next_iter == nullptr)
            goto on_error;
        OvObject *awaitable = _OvCoro_GetAwaitableIter(next_iter);
        if (awaitable == nullptr) {
            OvErr_Format(OvExc_TypeError,
                         "'async for' received an invalid object from __anext__: %.100s",
                         Ov_TYPE(next_iter)->tp_name);
            Ov_DECREF(next_iter);
            goto on_error;
        }
        Ov_DECREF(next_iter);
        PUSH(awaitable);
        NEXT();
    }

    // ---- Output and expression statements ----------------------------------------------

    TARGET(DISPLAY_EXPR)
    {
        OvObject *v = POP();
        OvObject *sysdict = tstate->interp->sysdict;
        OvObject *hook = sysdict != nullptr ? OvDict_GetItemString(sysdict, "displayhook")
                                            : nullptr;
        if (hook == nullptr) {
            OvErr_SetString(OvExc_RuntimeError, "lost sys.displayhook");
            Ov_DECREF(v);
            goto on_error;
        }
        OvObject *x = OvObject_CallFunctionObjArgs(hook, v, nullptr);
        Ov_DECREF(v);
        if (x == nullptr)
            goto on_error;
        Ov_DECREF(x);
        NEXT();
    }

    TARGET(PRINT_ITEM)
    TARGET(PRINT_ITEM_DEST)
    {
        OvObject *stream = opcode == PRINT_ITEM_DEST ? POP() : nullptr;
        OvObject *v = POP();
        int err = _OvEval_PrintItem(v, stream);
        Ov_DECREF(v);
        Ov_XDECREF(stream);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    TARGET(PRINT_NEWLINE)
    TARGET(PRINT_NEWLINE_DEST)
    {
        OvObject *stream = opcode == PRINT_NEWLINE_DEST ? POP() : nullptr;
        OvObject *w = stream;
        if (w == nullptr || w == Ov_None) {
            w = OvSys_GetObject("stdout");
            if (w == nullptr) {
                OvErr_SetString(OvExc_RuntimeError, "lost sys.stdout");
                Ov_XDECREF(stream);
                goto on_error;
            }
        }
        Ov_INCREF(w);
        int err = OvFile_WriteString("\n", w);
        if (err == 0)
            OvFile_SoftSpace(w, 0);
        Ov_DECREF(w);
        Ov_XDECREF(stream);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    // ---- Imports, exec and class building ----------------------------------------------

    TARGET(IMPORT_NAME)
    {
        OvObject *w = OvTuple_GET_ITEM(names, oparg);
        OvObject *import = OvDict_GetItemString(f->f_builtins, "__import__");
        if (import == nullptr) {
            OvErr_SetString(OvExc_ImportError, "__import__ not found");
            goto on_error;
        }
        Ov_INCREF(import);
        OvObject *fromlist = POP();
        OvObject *level = TOP();
        OvObject *locals = f->f_locals != nullptr ? f->f_locals : Ov_None;
        Ov_long lvl = OvInt_AsLong(level);
        OvObject *args;
        if (lvl == -1 && OvErr_Occurred() != nullptr) {
            OvErr_Clear();
            lvl = 0;
        }
        if (lvl != -1)
            args = OvTuple_Pack(5, w, f->f_globals, locals, fromlist, level);
        else
            args = OvTuple_Pack(4, w, f->f_globals, locals, fromlist);
        Ov_DECREF(level);
        Ov_DECREF(fromlist);
        if (args == nullptr) {
            Ov_DECREF(import);
            sp--;
            goto on_error;
        }
        OvObject *x = OvObject_Call(import, args, nullptr);
        Ov_DECREF(import);
        Ov_DECREF(args);
        SET_TOP(x);
        if (x == nullptr) {
            sp--;
            goto on_error;
        }
        NEXT();
    }

    TARGET(IMPORT_FROM)
    {
        OvObject *x = _OvEval_ImportFrom(TOP(), OvTuple_GET_ITEM(names, oparg));
        if (x == nullptr)
            goto on_error;
        PUSH(x);
        NEXT();
    }

    TARGET(IMPORT_STAR)
    {
        OvObject *v = POP();
        OvFrame_FastToLocals(f);
        OvObject *locals = f->f_locals;
        if (locals == nullptr) {
            OvErr_SetString(OvExc_SystemError, "no locals found during 'import *'");
            Ov_DECREF(v);
            goto on_error;
        }
        int err = _OvEval_ImportAllFrom(locals, v);
        OvFrame_LocalsToFast(f, 0);
        Ov_DECREF(v);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    TARGET(EXEC_STATEMENT)
    {
        OvObject *w = TOP(), *v = SECOND(), *u = THIRD();
        sp -= 3;
        int err = _OvEval_ExecStatement(f, u, v, w);
        Ov_DECREF(u);
        Ov_DECREF(v);
        Ov_DECREF(w);
        if (err != 0)
            goto on_error;
        NEXT();
    }

    TARGET(LOAD_BUILD_CLASS)
    {
        if (build_class_name == nullptr) {
            build_class_name = OvString_InternFromString("__build_class__");
            if (build_class_name == nullptr)
                goto on_error;
        }
        OvObject *x = OvObject_GetItem(f->f_builtins, build_class_name);
        if (x == nullptr) {
            if (OvErr_ExceptionMatches(OvExc_KeyError)) {
                OvErr_Clear();
                OvErr_SetString(OvExc_NameError, "__build_class__ not found");
            }
            goto on_error;
        }
        PUSH(x);
        NEXT();
    }

    // ---- Functions and calls -----------------------------------------------------------

    TARGET(MAKE_FUNCTION)
    TARGET(MAKE_CLOSURE)
    {
        OvObject *v = POP();  // the code object
        OvObject *x = OvFunction_New(v, f->f_globals);
        Ov_DECREF(v);
        int err = x == nullptr;
        if (opcode == MAKE_CLOSURE) {
            OvObject *cells = POP();
            if (!err)
                err = OvFunction_SetClosure(x, cells);
            Ov_DECREF(cells);
        }
        int nposdefaults = (int)(oparg & 0xff);
        int nkwdefaults = (int)((oparg >> 8) & 0xff);
        int nannotations = (int)((oparg >> 16) & 0x7fff);
        if (!err && nannotations > 0) {
            OvObject *names_ = POP();
            Ov_ssize_t n = OvTuple_Check(names_) ? OvTuple_GET_SIZE(names_) : 0;
            OvObject *d = OvDict_New();
            err = d == nullptr;
            for (Ov_ssize_t i = n; --i >= 0;) {
                OvObject *value = POP();
                if (!err)
                    err = OvDict_SetItem(d, OvTuple_GET_ITEM(names_, i), value);
                Ov_DECREF(value);
            }
            if (!err)
                err = OvFunction_SetAnnotations(x, d);
            Ov_XDECREF(d);
            Ov_DECREF(names_);
        }
        if (!err && nkwdefaults > 0) {
            OvObject *d = OvDict_New();
            err = d == nullptr;
            for (int i = 0; i < nkwdefaults; i++) {
                OvObject *value = POP();
                OvObject *key = POP();
                if (!err)
                    err = OvDict_SetItem(d, key, value);
                Ov_DECREF(key);
                Ov_DECREF(value);
            }
            if (!err)
                err = OvFunction_SetKwDefaults(x, d);
            Ov_XDECREF(d);
        }
        if (!err && nposdefaults > 0) {
            OvObject *t = OvTuple_New(nposdefaults);
            err = t == nullptr;
            for (int i = nposdefaults; --i >= 0;) {
                OvObject *value = POP();
                if (!err)
                    OvTuple_SET_ITEM(t, i, value);
                else
                    Ov_DECREF(value);
            }
            if (!err)
                err = OvFunction_SetDefaults(x, t);
            Ov_XDECREF(t);
        }
        if (err) {
            Ov_XDECREF(x);
            goto on_error;
        }
        PUSH(x);
        NEXT();
    }

    TARGET(CALL_FUNCTION)
    {
        OvObject *x;
        // Only a frame that looked its sites up can have made a mark.
        int nargs = (int)(oparg & 0xff) + 2 * (int)((oparg >> 8) & 0xff);
        if (sites != nullptr && sp - f->f_stack_base >= nargs + 3 &&
            sp[-nargs - 3] == &_OvCallSites_Mark) {
            if (oparg <= 0xff) {
                if (PlainCall c = plain_here<true>(tstate, sp, oparg); c.sp != nullptr) {
                    sp = c.sp;
                    x = c.x;
                    goto plain_done;
                }
            }
            OvObject **call_sp = sp;
            x = call_method(tstate, &call_sp, oparg, sp[-nargs - 2]);
            sp = call_sp;
        } else {
            if (oparg <= 0xff) {
                if (PlainCall c = plain_here<false>(tstate, sp, oparg); c.sp != nullptr) {
                    sp = c.sp;
                    x = c.x;
                    goto plain_done;
                }
            }
            // The callee pops through a copy: taking sp's own address would keep it out of a
            // register for the whole loop.
            OvObject **call_sp = sp;
            x = call_function(tstate, &call_sp, oparg);
            sp = call_sp;
        }
        if (x == nullptr)
            goto on_error;
        PUSH(x);
        NEXT();
        // The loop's own calls end apart from the others: one path fewer to merge.
    plain_done:
        if (x == nullptr)
            goto on_error;
        PUSH(x);
        NEXT();
    }

    TARGET(CALL_FUNCTION_STARARGS)
    TARGET(CALL_FUNCTION_KWARGS)
    TARGET(CALL_FUNCTION_STARARGS_KWARGS)
    {
        OvObject **call_sp = sp;
        OvObject *x =
            ext_call_function(tstate, &call_sp, opcode - CALL_FUNCTION_STARARGS + 1, oparg);
        sp = call_sp;
        if (x == nullptr)
            goto on_error;
        PUSH(x);
        NEXT();
    }

    // Opcodes without meaning, and instructions whose support is not built in.
    L_unknown:
    {
        fprintf(stderr, "XXX lineno: %d, opcode: %d\n", OvCode_Addr2Line(co, f->f_lasti),
                opcode);
        OvErr_SetString(OvExc_SystemError, "unknown opcode");
        goto on_error;
    }

on_error:
    why = UNWIND_EXCEPTION;

unwind:
    if (why == UNWIND_EXCEPTION || why == UNWIND_RERAISE) {
        if (OvErr_Occurred() == nullptr) {
            OvErr_SetString(OvExc_SystemError, "error return without exception set");
            why = UNWIND_EXCEPTION;
        }
        if (why == UNWIND_EXCEPTION) {
            OvTraceBack_Here(f);
            if (tstate->trace_func != nullptr)
                call_exc_trace(tstate->trace_func, tstate->trace_obj, f);
        }
        why = UNWIND_EXCEPTION;
    }

    while (why != UNWIND_NONE && f->f_block_count > 0) {
        OvFrameBlock *b = &f->f_blocks[f->f_block_count - 1];
        if (b->type == BLOCK_LOOP && why == UNWIND_CONTINUE) {
            // The loop stays; go on at its start.
            why = UNWIND_NONE;
            JUMPTO(OvInt_AS_LONG(retval));
            Ov_CLEAR(retval);
            break;
        }
        f->f_block_count--;
        while (STACK_LEVEL() > b->level) {
            OvObject *v = POP();
            Ov_XDECREF(v);
        }
        if (b->type == BLOCK_LOOP && why == UNWIND_BREAK) {
            why = UNWIND_NONE;
            JUMPTO(b->handler);
            break;
        }
        if (b->type == BLOCK_FINALLY || b->type == BLOCK_WITH ||
            (b->type == BLOCK_EXCEPT && why == UNWIND_EXCEPTION)) {
            if (why == UNWIND_EXCEPTION) {
                OvObject *exc, *val, *tb;
                OvErr_Fetch(&exc, &val, &tb);
                if (val == nullptr) {
                    val = Ov_None;
                    Ov_INCREF(val);
                }
                if (b->type == BLOCK_EXCEPT || b->type == BLOCK_WITH) {
                    OvErr_NormalizeException(&exc, &val, &tb);
                    set_exc_info(tstate, exc, val, tb);
                }
                if (tb == nullptr) {
                    tb = Ov_None;
                    Ov_INCREF(tb);
                }
                PUSH(tb);
                PUSH(val);
                PUSH(exc);
            } else {
                if (why & (UNWIND_RETURN | UNWIND_CONTINUE)) {
                    PUSH(retval);
                    retval = nullptr;
                }
                PUSH(OvInt_FromLong(why));
            }
            why = UNWIND_NONE;
            JUMPTO(b->handler);
            break;
        }
    }
    if (why == UNWIND_NONE)
        NEXT();

    // The frame ends.
    while (STACK_LEVEL() > 0) {
        OvObject *v = POP();
        Ov_XDECREF(v);
    }
    if (why != UNWIND_RETURN)
        Ov_CLEAR(retval);
    }

fast_yield:
    if (tstate->use_tracing) {
        if (tstate->trace_func != nullptr) {
            if (why == UNWIND_RETURN || why == UNWIND_YIELD) {
                if (call_trace(tstate->trace_func, tstate->trace_obj, f, OvTrace_RETURN,
                               retval)) {
                    Ov_CLEAR(retval);
                    why = UNWIND_EXCEPTION;
                }
            } else if (why == UNWIND_EXCEPTION) {
                call_trace_protected(tstate->trace_func, tstate->trace_obj, f,
                                     OvTrace_RETURN, Ov_None);
            }
        }
        if (tstate->profile_func != nullptr) {
            if (why == UNWIND_EXCEPTION) {
                call_trace_protected(tstate->profile_func, tstate->profile_obj, f,
                                     OvTrace_RETURN, Ov_None);
            } else if (call_trace(tstate->profile_func, tstate->profile_obj, f, OvTrace_RETURN,
                                  retval)) {
                Ov_CLEAR(retval);
                why = UNWIND_EXCEPTION;
            }
        }
    }
    if (f->f_exc_type != nullptr)
        reset_exc_info(tstate, f);

exit_eval_frame:
    --tstate->recursion_depth;  // Ov_LeaveRecursiveCall, with the thread state at hand
    tstate->frame = f->f_back;
    return retval;
}
#undef freevars
