// Signals: the C-level handler only records that a signal arrived; the recorded handlers run
// later, in the main thread, from OvErr_CheckSignals.
#include <csignal>
#include <unistd.h>

#include "internal/core.h"
#include "internal/signal.h"
#include "platform/ovplatform.h"

OV_SOURCE_FILE("Modules\\signalmodule");

namespace {

// Per signal number (entry 0 unused): whether it arrived and its handler has not run yet,
// and the handler object (null when none is stored).
struct Handler {
    volatile sig_atomic_t tripped;
    OvObject *func;
};
Handler handlers[OvSIG_NSIG];

// Set when some signal tripped since the last check. Set after the signal's own flag and
// cleared by the check before it reads them, so no arrival is missed.
volatile sig_atomic_t is_tripped = 0;

// The descriptor that gets one zero byte per batch of signals; -1 for none.
volatile int wakeup_fd = -1;

// The thread that may run handlers; 0 until one is recorded.
Ov_long main_thread = 0;

inline bool in_main_thread() { return main_thread != 0 && OvPlat_ThreadId() == main_thread; }

}  // namespace

void _OvSignal_Trip(int sig)
{
    if (sig <= 0 || sig >= OvSIG_NSIG)
        return;
    handlers[sig].tripped = 1;
    if (is_tripped)
        return;  // a check is already due
    is_tripped = 1;
    // The evaluation loop's pending-call queue is told here once it exists; until then the
    // checks made by long-running operations pick the signal up.
    int fd = wakeup_fd;
    if (fd != -1) {
        const char byte = 0;
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
}

void _OvSignal_SetMainThread(void) { main_thread = OvPlat_ThreadId(); }

int _OvSignal_IsMainThread(void) { return in_main_thread(); }

OvObject *_OvSignal_SwapHandler(int sig, OvObject *func)
{
    if (sig <= 0 || sig >= OvSIG_NSIG) {
        Ov_XDECREF(func);
        return nullptr;
    }
    OvObject *old = handlers[sig].func;
    handlers[sig].func = func;
    return old;
}

OvObject *_OvSignal_GetHandler(int sig)
{
    return sig > 0 && sig < OvSIG_NSIG ? handlers[sig].func : nullptr;
}

int _OvSignal_SetWakeupFd(int fd)
{
    int old = wakeup_fd;
    wakeup_fd = fd;
    return old;
}

void _OvSignal_ClearTripped(void)
{
    is_tripped = 0;
    for (Handler &h : handlers)
        h.tripped = 0;
}

extern "C" {

int OvErr_CheckSignals(void)
{
    if (Ov_LIKELY(!is_tripped))
        return 0;
    // Handlers run only in the main thread; the flag stays set for it.
    if (!in_main_thread())
        return 0;
    is_tripped = 0;
    OvThreadState *tstate = OvThreadState_GET();
    OvObject *frame = tstate != nullptr && tstate->frame != nullptr ? (OvObject *)tstate->frame
                                                                     : Ov_None;
    for (int sig = 1; sig < OvSIG_NSIG; sig++) {
        if (!handlers[sig].tripped)
            continue;
        OvObject *args = Ov_BuildValue("(iO)", sig, frame);
        handlers[sig].tripped = 0;
        if (args == nullptr)
            return -1;
        OvObject *func = handlers[sig].func;
        OvObject *result;
        if (func == nullptr) {
            // Nothing stored for a signal that tripped: calling nothing is a call of None.
            result = OvObject_Call(Ov_None, args, nullptr);
        } else {
            // Held across the call: the handler may replace itself.
            Ov_INCREF(func);
            result = OvObject_Call(func, args, nullptr);
            Ov_DECREF(func);
        }
        Ov_DECREF(args);
        if (result == nullptr)
            return -1;
        Ov_DECREF(result);
    }
    return 0;
}

void OvErr_SetInterrupt(void) { _OvSignal_Trip(OvSIG_INT); }

int OvOS_InterruptOccurred(void)
{
    if (!handlers[OvSIG_INT].tripped || !in_main_thread())
        return 0;
    handlers[OvSIG_INT].tripped = 0;
    return 1;
}

}  // extern "C"
