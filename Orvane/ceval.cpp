// The evaluation loop.
#include "internal/core.h"

#include <errno.h>

OV_SOURCE_FILE("Orvane\\ceval");

namespace {

// The interpreter lock: null until a second thread (or an embedder) asks for it; until then
// one thread runs without locking.
OvThread_type_lock interpreter_lock = nullptr;
// The thread that created the interpreter lock.
Ov_long main_thread = 0;

}  // namespace

extern "C" {

int OvEval_ThreadsInitialized(void) { return interpreter_lock != nullptr; }

void OvEval_InitThreads(void)
{
    if (interpreter_lock != nullptr)
        return;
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

int _Ov_CheckInterval = 100;
volatile int _Ov_Ticker = 100;

// The recursion limit; _Ov_CheckRecursionLimit is the copy the inline guards compare with.
static int recursion_limit = 1000;
int _Ov_CheckRecursionLimit = 1000;

int Ov_GetRecursionLimit(void) { return recursion_limit; }

void Ov_SetRecursionLimit(int new_limit)
{
    recursion_limit = new_limit;
    _Ov_CheckRecursionLimit = new_limit;
}

int _Ov_CheckRecursiveCall(const char *where)
{
    OvThreadState *tstate = _OvThreadState_Current;
    if (tstate->recursion_depth > recursion_limit) {
        --tstate->recursion_depth;
        OvErr_Format(OvExc_RuntimeError, "maximum recursion depth exceeded%s", where);
        return -1;
    }
    _Ov_CheckRecursionLimit = recursion_limit;
    return 0;
}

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
