// The evaluation loop.
#include "internal/core.h"
#include "internal/slotcall.h"

OV_SOURCE_FILE("Orvane\\ceval");

extern "C" {

int _Ov_CheckInterval = 100;
volatile int _Ov_Ticker = 100;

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
    } else if (ovslot::has_index(v)) {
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
    if (v == nullptr || !ovslot::has_index(v)) {
        OvErr_SetString(OvExc_TypeError,
                        "slice indices must be integers or have an __index__ method");
        return 0;
    }
    return _OvEval_SliceIndex(v, pi);
}

}  // extern "C"
