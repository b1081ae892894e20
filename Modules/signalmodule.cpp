// Signals: the C-level handler only records that a signal arrived; the recorded handlers run
// later, in the main thread, from OvErr_CheckSignals. The signal module installs them.
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/core.h"
#include "internal/modinit.h"
#include "internal/signal.h"
#include "platform/ovplatform.h"
#include "platform/ovprocess.h"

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

// The thread that may run handlers; 0 until one is recorded. The process whose signals are
// recorded (a forked child records none until it says so).
Ov_long main_thread = 0;
pid_t main_pid = 0;

// The module's SIG_DFL (the shared int 0), SIG_IGN (a long 1 of its own) and the default
// SIGINT handler.
OvObject *default_action = nullptr;
OvObject *ignore_action = nullptr;
OvObject *default_int_handler_obj = nullptr;

// Host signals whose disposition the library changed, restored at shut-down.
bool host_changed[OvSIG_NSIG];

inline bool in_main_thread() { return main_thread != 0 && OvPlat_ThreadId() == main_thread; }

// Signal numbers as programs see them and the host's numbers, one table.
struct SignalMap {
    int sig;
    int host;
};
constexpr SignalMap signal_map[] = {
    {OvSIG_INT, SIGINT},   {OvSIG_ILL, SIGILL},    {OvSIG_FPE, SIGFPE},  {OvSIG_SEGV, SIGSEGV},
    {OvSIG_TERM, SIGTERM}, {OvSIG_BREAK, SIGQUIT}, {OvSIG_ABRT, SIGABRT},
};

int from_host(int host)
{
    for (const SignalMap &m : signal_map)
        if (m.host == host)
            return m.sig;
    return 0;
}

// The C-level handler: records the signal and nothing else.
void signal_handler(int host_sig, siginfo_t *info, void *)
{
    int saved_errno = errno;
    int sig = from_host(host_sig);
    // A fault the kernel raised would come back at once when the handler returns, so the
    // recorded handler would never get to run: restore the default and let the fault end
    // the process.
    if ((host_sig == SIGSEGV || host_sig == SIGFPE || host_sig == SIGILL) && info != nullptr &&
        info->si_code > 0) {
        signal(host_sig, SIG_DFL);
        errno = saved_errno;
        return;
    }
    if (getpid() == main_pid && sig != 0) {
        _OvSignal_Trip(sig);
        // Ctrl-C and Ctrl-Break reach the console handlers once the signal is recorded.
        if (sig == OvSIG_INT)
            OvPlat_DispatchConsoleCtrlEvent(OvPlat_CTRL_C_EVENT);
        else if (sig == OvSIG_BREAK)
            OvPlat_DispatchConsoleCtrlEvent(OvPlat_CTRL_BREAK_EVENT);
    }
    errno = saved_errno;
}

// Installs the C-level handler, without restart so that blocking reads see EINTR.
int install_handler(int sig)
{
    struct sigaction action {};
    action.sa_sigaction = signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    int host = _OvSignal_HostNumber(sig);
    if (host < 0 || sigaction(host, &action, nullptr) != 0)
        return -1;
    host_changed[sig] = true;
    return 0;
}

int install_disposition(int sig, void (*disposition)(int))
{
    struct sigaction action {};
    action.sa_handler = disposition;
    sigemptyset(&action.sa_mask);
    int host = _OvSignal_HostNumber(sig);
    if (host < 0 || sigaction(host, &action, nullptr) != 0)
        return -1;
    host_changed[sig] = true;
    return 0;
}

int pending_check(void *) { return OvErr_CheckSignals(); }

bool is_installable(int sig)
{
    for (const SignalMap &m : signal_map)
        if (m.sig == sig)
            return true;
    return false;
}

OvObject *signal_default_int_handler(OvObject *, OvObject *)
{
    OvErr_SetNone(OvExc_KeyboardInterrupt);
    return nullptr;
}

OvObject *signal_signal(OvObject *, OvObject *args)
{
    int sig;
    OvObject *action;
    if (!OvArg_ParseTuple(args, "iO:signal", &sig, &action))
        return nullptr;
    if (!is_installable(sig)) {
        OvErr_SetString(OvExc_ValueError, "invalid signal value");
        return nullptr;
    }
    if (!in_main_thread()) {
        OvErr_SetString(OvExc_ValueError, "signal only works in main thread");
        return nullptr;
    }
    void (*disposition)(int) = nullptr;
    if (action == ignore_action)
        disposition = SIG_IGN;
    else if (action == default_action)
        disposition = SIG_DFL;
    else if (!OvCallable_Check(action)) {
        OvErr_SetString(OvExc_TypeError, "signal handler must be signal.SIG_IGN, signal.SIG_DFL, "
                                         "or a callable object");
        return nullptr;
    }
    // Signals that already arrived run under the handlers they arrived for.
    if (OvErr_CheckSignals() != 0)
        return nullptr;
    int rc = disposition != nullptr ? install_disposition(sig, disposition) : install_handler(sig);
    if (rc != 0) {
        OvErr_SetFromErrno(OvExc_RuntimeError);
        return nullptr;
    }
    Ov_INCREF(action);
    OvObject *old = _OvSignal_SwapHandler(sig, action);
    if (old == nullptr)
        Ov_RETURN_NONE;
    return old;
}

OvObject *signal_getsignal(OvObject *, OvObject *args)
{
    int sig;
    if (!OvArg_ParseTuple(args, "i:getsignal", &sig))
        return nullptr;
    if (sig < 1 || sig >= OvSIG_NSIG) {
        OvErr_SetString(OvExc_ValueError, "signal number out of range");
        return nullptr;
    }
    OvObject *h = handlers[sig].func;
    if (h == nullptr)
        Ov_RETURN_NONE;
    Ov_INCREF(h);
    return h;
}

OvObject *signal_set_wakeup_fd(OvObject *, OvObject *args)
{
    int fd;
    if (!OvArg_ParseTuple(args, "i:set_wakeup_fd", &fd))
        return nullptr;
    if (!in_main_thread()) {
        OvErr_SetString(OvExc_ValueError, "set_wakeup_fd only works in main thread");
        return nullptr;
    }
    if (fd != -1) {
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            OvErr_SetString(OvExc_ValueError, "invalid fd");
            return nullptr;
        }
    }
    return OvInt_FromLong(_OvSignal_SetWakeupFd(fd));
}

OvMethodDef signal_methods[] = {
    {"signal", signal_signal, METH_VARARGS,
     "signal(sig, action) -> action\n\nSet the action for the given signal.  The action can be "
     "SIG_DFL,\nSIG_IGN, or a callable Orvane object.  The previous action is\nreturned.  See "
     "getsignal() for possible return values.\n\n*** IMPORTANT NOTICE ***\nA signal handler "
     "function is called with two arguments:\nthe first is the signal number, the second is the "
     "interrupted stack frame."},
    {"getsignal", signal_getsignal, METH_VARARGS,
     "getsignal(sig) -> action\n\nReturn the current action for the given signal.  The return "
     "value can be:\nSIG_IGN -- if the signal is being ignored\nSIG_DFL -- if the default action "
     "for the signal is in effect\nNone -- if an unknown handler is in effect\nanything else -- "
     "the callable Orvane object used as a handler"},
    {"set_wakeup_fd", signal_set_wakeup_fd, METH_VARARGS,
     "set_wakeup_fd(fd) -> fd\n\nSets the fd to be written to (with '\\0') when a signal\ncomes "
     "in.  A library can use this to wakeup select or poll.\nThe previous fd is returned.\n\nThe "
     "fd must be non-blocking."},
    {"default_int_handler", signal_default_int_handler, METH_VARARGS,
     "default_int_handler(...)\n\nThe default handler for SIGINT installed by Orvane.\nIt raises "
     "KeyboardInterrupt."},
    {nullptr, nullptr, 0, nullptr},
};

const char module_doc[] =
    "This module provides mechanisms to use signal handlers in Orvane.\n"
    "\n"
    "Functions:\n"
    "\n"
    "alarm() -- cause SIGALRM after a specified time [Unix only]\n"
    "setitimer() -- cause a signal (described below) after a specified\n"
    "               float time and the timer may restart then [Unix only]\n"
    "getitimer() -- get current value of timer [Unix only]\n"
    "signal() -- set the action for a given signal\n"
    "getsignal() -- get the signal action for a given signal\n"
    "pause() -- wait until a signal arrives [Unix only]\n"
    "default_int_handler() -- default SIGINT handler\n"
    "\n"
    "signal constants:\n"
    "SIG_DFL -- used to refer to the system default handler\n"
    "SIG_IGN -- used to ignore the signal\n"
    "NSIG -- number of defined signals\n"
    "SIGINT, SIGTERM, etc. -- signal numbers\n"
    "\n"
    "itimer constants:\n"
    "ITIMER_REAL -- decrements in real time, and delivers SIGALRM upon\n"
    "               expiration\n"
    "ITIMER_VIRTUAL -- decrements only when the process is executing,\n"
    "               and delivers SIGVTALRM upon expiration\n"
    "ITIMER_PROF -- decrements both when the process is executing and\n"
    "               when the system is executing on behalf of the process.\n"
    "               Coupled with ITIMER_VIRTUAL, this timer is usually\n"
    "               used to profile the time spent by the application\n"
    "               in user and kernel space. SIGPROF is delivered upon\n"
    "               expiration.\n"
    "\n"
    "\n"
    "*** IMPORTANT NOTICE ***\n"
    "A signal handler function is called with two arguments:\n"
    "the first is the signal number, the second is the interrupted stack frame.";

}  // namespace

int _OvSignal_HostNumber(int sig)
{
    for (const SignalMap &m : signal_map)
        if (m.sig == sig)
            return m.host;
    return -1;
}

void _OvSignal_Trip(int sig)
{
    if (sig <= 0 || sig >= OvSIG_NSIG)
        return;
    handlers[sig].tripped = 1;
    if (is_tripped)
        return;  // a check is already due
    is_tripped = 1;
    Ov_AddPendingCall(pending_check, nullptr);  // a full queue is not reported
    int fd = wakeup_fd;
    if (fd != -1) {
        const char byte = 0;
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
}

void _OvSignal_SetMainThread(void)
{
    main_thread = OvPlat_ThreadId();
    main_pid = getpid();
}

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

void initsignal(void)
{
    _OvSignal_SetMainThread();
    OvObject *m = Ov_InitModule4_64("signal", signal_methods, module_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);

    Ov_XDECREF(default_action);
    default_action = OvInt_FromLong(0);
    if (default_action == nullptr || OvDict_SetItemString(d, "SIG_DFL", default_action) < 0)
        return;
    Ov_XDECREF(ignore_action);
    ignore_action = OvLong_FromLong(1);
    if (ignore_action == nullptr || OvDict_SetItemString(d, "SIG_IGN", ignore_action) < 0)
        return;
    OvObject *x = OvInt_FromLong(OvSIG_NSIG);
    if (x == nullptr || OvDict_SetItemString(d, "NSIG", x) < 0) {
        Ov_XDECREF(x);
        return;
    }
    Ov_DECREF(x);

    OvObject *h = OvDict_GetItemString(d, "default_int_handler");
    if (h == nullptr)
        return;
    Ov_INCREF(h);
    Ov_XDECREF(default_int_handler_obj);
    default_int_handler_obj = h;

    for (int sig = 1; sig < OvSIG_NSIG; sig++) {
        handlers[sig].tripped = 0;
        OvOS_sighandler_t current = OvOS_getsig(sig);
        OvObject *func = current == SIG_DFL   ? default_action
                         : current == SIG_IGN ? ignore_action
                                              : Ov_None;
        Ov_INCREF(func);
        Ov_XDECREF(_OvSignal_SwapHandler(sig, func));
    }
    if (handlers[OvSIG_INT].func == default_action) {
        Ov_INCREF(default_int_handler_obj);
        Ov_XDECREF(_OvSignal_SwapHandler(OvSIG_INT, default_int_handler_obj));
        install_handler(OvSIG_INT);
    }

    static const struct {
        const char *name;
        int value;
    } constants[] = {
        {"SIGINT", OvSIG_INT},   {"SIGBREAK", OvSIG_BREAK},  {"SIGILL", OvSIG_ILL},
        {"SIGABRT", OvSIG_ABRT}, {"SIGFPE", OvSIG_FPE},      {"SIGSEGV", OvSIG_SEGV},
        {"SIGTERM", OvSIG_TERM}, {"CTRL_C_EVENT", 0},         {"CTRL_BREAK_EVENT", 1},
    };
    for (const auto &c : constants) {
        x = OvInt_FromLong(c.value);
        if (x == nullptr || OvDict_SetItemString(d, c.name, x) < 0)
            OvErr_Clear();
        Ov_XDECREF(x);
    }
}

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

void OvOS_InitInterrupts(void)
{
    initsignal();
    _OvImport_FixupExtension("signal", "signal");
}

void OvOS_FiniInterrupts(void)
{
    OvPlat_RemoveConsoleCtrlHandlers();
    for (int sig = 1; sig < OvSIG_NSIG; sig++) {
        OvObject *func = _OvSignal_SwapHandler(sig, nullptr);
        handlers[sig].tripped = 0;
        // Every host disposition the library set goes back to the default: the handler that
        // served a callable, and SIG_IGN / SIG_DFL that `signal` installed.
        if (host_changed[sig]) {
            install_disposition(sig, SIG_DFL);
            host_changed[sig] = false;
        }
        Ov_XDECREF(func);
    }
    Ov_CLEAR(default_int_handler_obj);
    Ov_CLEAR(default_action);
    Ov_CLEAR(ignore_action);
}

void OvOS_AfterFork(void)
{
    // Signals that arrived in the parent do not run in the child.
    if (is_tripped)
        _OvSignal_ClearTripped();
    OvEval_ReInitThreads();
    _OvSignal_SetMainThread();
    _OvImport_ReInitLock();
}

}  // extern "C"
