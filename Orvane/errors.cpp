// The pending exception of the current thread: setting, fetching and clearing it.
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\errors");

extern "C" {

// The shared MemoryError instance; made by the exception classes' start-up.
OvObject *OvExc_MemoryErrorInst = nullptr;

void OvErr_Restore(OvObject *type, OvObject *value, OvObject *traceback)
{
    OvThreadState *tstate = OvThreadState_GET();
    if (traceback != nullptr && !OvTraceBack_Check(traceback)) {
        // Only traceback objects are kept as the pending traceback.
        Ov_DECREF(traceback);
        traceback = nullptr;
    }
    // Install the new triple before releasing the old one: a deallocator run by the release
    // must already see the new pending exception.
    OvObject *oldtype = tstate->pending_type;
    OvObject *oldvalue = tstate->pending_value;
    OvObject *oldtraceback = tstate->pending_traceback;
    tstate->pending_type = type;
    tstate->pending_value = value;
    tstate->pending_traceback = traceback;
    Ov_XDECREF(oldtype);
    Ov_XDECREF(oldvalue);
    Ov_XDECREF(oldtraceback);
}

void OvErr_SetObject(OvObject *exception, OvObject *value)
{
    Ov_XINCREF(exception);
    Ov_XINCREF(value);
    OvErr_Restore(exception, value, nullptr);
}

void OvErr_SetNone(OvObject *exception) { OvErr_SetObject(exception, nullptr); }

OvObject *OvErr_Occurred(void)
{
    OvThreadState *tstate = OvThreadState_GET();
    return tstate == nullptr ? nullptr : tstate->pending_type;
}

void OvErr_Fetch(OvObject **p_type, OvObject **p_value, OvObject **p_traceback)
{
    OvThreadState *tstate = OvThreadState_GET();
    *p_type = tstate->pending_type;
    *p_value = tstate->pending_value;
    *p_traceback = tstate->pending_traceback;
    tstate->pending_type = nullptr;
    tstate->pending_value = nullptr;
    tstate->pending_traceback = nullptr;
}

void OvErr_Clear(void) { OvErr_Restore(nullptr, nullptr, nullptr); }

// True when the pending exception is MemoryError or one of its subclasses.
static bool pending_is_memory_error(void)
{
    OvObject *t = OvErr_Occurred();
    if (t == nullptr || !OvType_Check(t))
        return false;
    for (OvTypeObject *tp = (OvTypeObject *)t; tp != nullptr; tp = tp->tp_base) {
        if ((OvObject *)tp == OvExc_MemoryError)
            return true;
    }
    return false;
}

OvObject *OvErr_NoMemory(void)
{
    if (pending_is_memory_error())
        return nullptr;
    // Before start-up has made the shared instance, raise the class alone; afterwards raise
    // the instance, which needs no allocation.
    if (OvExc_MemoryErrorInst != nullptr)
        OvErr_SetObject(OvExc_MemoryError, OvExc_MemoryErrorInst);
    else
        OvErr_SetNone(OvExc_MemoryError);
    return nullptr;
}

void OvErr_SetString(OvObject *exception, const char *text)
{
    OvObject *value = OvString_FromString(text);
    OvErr_SetObject(exception, value);
    Ov_XDECREF(value);
}

OvObject *OvErr_Format(OvObject *exception, const char *format, ...)
{
    va_list vargs;
    va_start(vargs, format);
    OvObject *value = OvString_FromFormatV(format, vargs);
    va_end(vargs);
    // When the message cannot be built, its own failure stays pending.
    if (value != nullptr) {
        OvErr_SetObject(exception, value);
        Ov_DECREF(value);
    }
    return nullptr;
}

int OvErr_BadArgument(void)
{
    OvErr_SetString(OvExc_TypeError, "bad argument type for built-in operation");
    return 0;
}

void OvErr_BadInternalCall(void)
{
    OvErr_SetString(OvExc_SystemError, "bad argument to internal function");
}

OvObject *_OvErr_BadInternalCall(const char *filename, int lineno)
{
    return OvErr_Format(OvExc_SystemError, "%s:%d: bad argument to internal function", filename,
                        lineno);
}

}  // extern "C"
