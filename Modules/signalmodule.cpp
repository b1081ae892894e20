// Signals: the C-level handler only records that a signal arrived; the recorded handlers run
// later, in the main thread, from OvErr_CheckSignals.
#include <csignal>

#include "internal/core.h"

OV_SOURCE_FILE("Modules\\signalmodule");

namespace {

// Set when some signal arrived since the last check. Only the C-level handler sets it, and
// none is installed until the signal module is initialised.
volatile sig_atomic_t is_tripped = 0;

}  // namespace

extern "C" {

int OvErr_CheckSignals(void)
{
    if (Ov_LIKELY(!is_tripped))
        return 0;
    // No handler table exists before the signal module installs one.
    is_tripped = 0;
    return 0;
}

}  // extern "C"
