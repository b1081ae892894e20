// The evaluation loop.
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\ceval");

extern "C" {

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

int OvEval_GetRestricted(void)
{
    // Restricted execution needs a running frame whose builtins differ from the
    // interpreter's. Frames do not run yet, so nothing is restricted.
    return 0;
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
