// The evaluation loop.
#include "internal/core.h"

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

}  // extern "C"
