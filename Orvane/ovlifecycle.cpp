// Process-level life cycle: start-up and shut-down, the program name and home, the exit
// functions, unrecoverable errors and the C-level signal dispositions.
#include "internal/core.h"
#include "internal/exceptions.h"
#include "internal/gc.h"
#include "internal/lifecycle.h"
#include "internal/parser.h"
#include "internal/rangeiter.h"
#include "internal/signal.h"
#include "platform/errnomap.h"
#include "platform/ovplatform.h"
#include "platform/ovprocess.h"
#include "platform/ovsysinfo.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Brings the interpreter up, takes it down and holds the process-wide state both need.
// Ov_InitializeEx makes the first interpreter and thread state, then types, modules, import,
// signals and stream encodings, in an order where later steps use earlier ones. Ov_Finalize first
// runs program code that needs a working interpreter, then dismantles it and afterwards runs the
// registered exit functions. The initialized flag turns a repeated call of either into a no-op.
// Standard output is flushed at two levels, the sys.stdout object and the C stream, which share
// output_lost so that the second stays quiet about a loss already reported and the exit status can
// show it.
OV_SOURCE_FILE("Orvane\\ovlifecycle");

extern "C" {

// Option flags; the command line and the environment set them before start-up.
int Ov_DebugFlag = 0;
int Ov_VerboseFlag = 0;
int Ov_InteractiveFlag = 0;
int Ov_InspectFlag = 0;
int Ov_OptimizeFlag = 0;
int Ov_NoSiteFlag = 0;
int Ov_BytesWarningFlag = 0;
int Ov_UnicodeFlag = 0;
int Ov_TabcheckFlag = 0;
int Ov_Ov3kWarningFlag = 0;
int Ov_DivisionWarningFlag = 0;
int _Ov_QnewFlag = 0;
int Ov_IgnoreEnvironmentFlag = 0;
int Ov_DontWriteBytecodeFlag = 0;
int Ov_NoUserSiteDirectory = 0;
int Ov_HashRandomizationFlag = 0;

}  // extern "C"

namespace {

// Already 1 while start-up is still under way, and still 1 while Ov_Finalize runs the program's
// own shutdown code.
int initialized = 0;
char default_program_name[] = "orvane";
char *program_name = default_program_name;
char *default_home = nullptr;

constexpr int max_exit_funcs = 32;
void (*exit_funcs[max_exit_funcs])(void);
int exit_func_count = 0;

// Runs the registered exit functions, the last registered first, each removed before its call.
void run_exit_funcs()
{
    while (exit_func_count > 0) {
        void (*func)(void) = exit_funcs[--exit_func_count];
        exit_funcs[exit_func_count] = nullptr;
        // The count is lowered before the call, so a function that registers another puts it on
        // top of the stack and the loop runs that one next.
        func();
    }
}

// A non-empty variable raises its flag to at least 1 and at least its decimal value.
void add_flag(int *flag, const char *name)
{
    const char *v = getenv(name);
    if (v == nullptr || *v == '\0')
        return;
    // Text without leading digits counts as 0 here, so the second test matters: from 0, "2" gives
    // 2, while "yes" and "0" both give 1. A flag already at 3 stays 3 with "2".
    int n = atoi(v);
    if (*flag < n)
        *flag = n;
    if (*flag < 1)
        *flag = 1;
}

void import_or_exit(const char *name)
{
    OvObject *m = OvImport_ImportModule(name);
    if (m == nullptr) {
        OvErr_Print();
        // Ends the whole process, even when Ov_NewInterpreter is the caller and other interpreters
        // exist.
        Ov_Finalize();
        exit(1);
    }
    Ov_DECREF(m);
}

// __main__ with __builtins__ in its namespace.
void init_main()
{
    OvObject *m = OvImport_AddModule("__main__");
    if (m == nullptr)
        Ov_FatalError("can't create __main__ module");
    OvObject *d = OvModule_GetDict(m);
    if (OvDict_GetItemString(d, "__builtins__") == nullptr) {
        OvObject *bimod = OvImport_ImportModule("__builtin__");
        if (bimod == nullptr || OvDict_SetItemString(d, "__builtins__", bimod) != 0)
            Ov_FatalError("can't add __builtins__ to __main__");
        Ov_DECREF(bimod);
    }
}

// Whether calling the stream's isatty() gives a true value; failures count as false.
bool stream_is_tty(OvObject *f)
{
    OvObject *r = OvObject_CallMethod(f, "isatty", "");
    if (r == nullptr) {
        OvErr_Clear();
        return false;
    }
    int t = OvObject_IsTrue(r);
    Ov_DECREF(r);
    if (t < 0) {
        OvErr_Clear();
        return false;
    }
    return t != 0;
}

void set_stream_encoding(const char *name, const char *encoding, const char *errors,
                         bool only_tty, const char *fatal)
{
    OvObject *f = OvSys_GetObject(name);
    if (f == nullptr || !OvFile_Check(f))
        return;
    if (only_tty && !stream_is_tty(f))
        return;
    if (!OvFile_SetEncodingAndErrors(f, encoding, errors))
        Ov_FatalError(fatal);
}

// The standard streams' encodings: ORVANEIOENCODING for all three, else the console's code
// pages for the streams that are terminals.
void init_stream_encodings()
{
    const char *env = Ov_IgnoreEnvironmentFlag ? nullptr : getenv("ORVANEIOENCODING");
    if (env != nullptr && *env != '\0') {
        // Copied because the colon is overwritten to split the text: "utf-8:replace" becomes
        // encoding "utf-8" and errors "replace". Without a colon errors stays null.
        char *copy = strdup(env);
        if (copy == nullptr)
            return;
        char *errors = strchr(copy, ':');
        if (errors != nullptr)
            *errors++ = '\0';
        set_stream_encoding("stdin", copy, errors, false, "Cannot set codeset of stdin");
        set_stream_encoding("stdout", copy, errors, false, "Cannot set codeset of stdout");
        set_stream_encoding("stderr", copy, errors, false, "Cannot set codeset of stderr");
        free(copy);
        return;
    }
    char in_cp[20], out_cp[20];
    // The page number becomes a codec name, so 437 gives "cp437". The output page serves both
    // stdout and stderr.
    OvOS_snprintf(in_cp, sizeof in_cp, "cp%d", OvPlat_ConsoleInputCodePage());
    OvOS_snprintf(out_cp, sizeof out_cp, "cp%d", OvPlat_ConsoleOutputCodePage());
    set_stream_encoding("stdin", in_cp, nullptr, true, "Cannot set codeset of stdin");
    set_stream_encoding("stdout", out_cp, nullptr, true, "Cannot set codeset of stdout");
    set_stream_encoding("stderr", out_cp, nullptr, true, "Cannot set codeset of stderr");
}

// Lets threading join its non-daemon threads.
void wait_for_thread_shutdown()
{
    OvObject *modules = OvThreadState_GET()->interp->modules;
    OvObject *threading = modules != nullptr ? OvDict_GetItemString(modules, "threading") : nullptr;
    if (threading == nullptr) {
        OvErr_Clear();
        return;
    }
    // The lookup lends its result, and _shutdown runs code that could drop the entry from
    // sys.modules.
    Ov_INCREF(threading);
    OvObject *r = OvObject_CallMethod(threading, "_shutdown", "");
    if (r == nullptr)
        OvErr_WriteUnraisable(threading);
    else
        Ov_DECREF(r);
    Ov_DECREF(threading);
}

void call_sys_exitfunc()
{
    OvObject *exitfunc = OvSys_GetObject("exitfunc");
    if (exitfunc != nullptr) {
        Ov_INCREF(exitfunc);
        // Removed before it runs: an exitfunc that raises SystemExit leads back into Ov_Finalize
        // while initialized is still set, and must not be called again.
        OvSys_SetObject("exitfunc", nullptr);
        OvObject *res = OvObject_CallObject(exitfunc, nullptr);
        if (res == nullptr) {
            if (!OvErr_ExceptionMatches(OvExc_SystemExit))
                OvSys_WriteStderr("Error in sys.exitfunc:\n");
            OvErr_PrintEx(1);
        }
        Ov_XDECREF(res);
        Ov_DECREF(exitfunc);
    }
    if (Ov_FlushLine() != 0)
        OvErr_Clear();
}

// Set once output written to standard output was found lost (and reported).
bool output_lost = false;

// sys.stdout, when it is a file object still open, is flushed while the error can still be
// shown. A stream the program closed, or replaced by an object of its own, is left alone.
void flush_sys_stdout()
{
    OvObject *out = OvSys_GetObject("stdout");
    if (out == nullptr || !OvFile_Check(out) || OvFile_AsFile(out) == nullptr)
        return;
    OvObject *r = OvObject_CallMethod(out, "flush", "");
    if (r != nullptr) {
        Ov_DECREF(r);
        return;
    }
    // Set before printing, because the excepthook may raise SystemExit and leave through Ov_Exit,
    // whose status depends on it.
    output_lost = true;
    if (OvErr_ExceptionMatches(OvExc_SystemExit))
        OvErr_Clear();
    else
        OvErr_PrintEx(0);
}

// The host error of the last flush of the C stream that failed unseen (0: none).
int stdout_errno = 0;

// The C stream may still hold output (written by native code, or under a stream that replaced
// sys.stdout), or carry the mark of a flush that failed unseen: reported in plain text, as
// the interpreter may be gone.
void flush_c_stdout()
{
    _Ov_FlushCStdout();
    if (!ferror(stdout))
        return;
    // Dropped so that the later flush in Ov_Finalize, after the exit functions, sees new failures
    // and not this one again.
    clearerr(stdout);
    if (!output_lost) {
        int num = OvPlat_ErrnoFromHost(stdout_errno != 0 ? stdout_errno : EIO);
        fprintf(stderr, "IOError: [Errno %d] %s\n", num, OvPlat_ErrnoMessage(num));
    }
    output_lost = true;
}

}  // namespace

// A status of 0 becomes 1 once output was lost; a nonzero status such as 3 passes unchanged,
// keeping the program's own failure code.
int _Ov_ExitStatus(int status) { return status == 0 && output_lost ? 1 : status; }

void _Ov_FlushCStdout(void)
{
    // Zeroed so that an old errno is not taken for this flush's reason. The number is saved
    // because the stream itself keeps just an error mark.
    errno = 0;
    if (fflush(stdout) != 0 && errno != 0)
        stdout_errno = errno;
}

void _Ov_FlushStdout(void)
{
    // The object goes first, while its failure can still be shown as an exception.
    flush_sys_stdout();
    flush_c_stdout();
}

extern "C" {

int Ov_IsInitialized(void) { return initialized; }

void Ov_InitializeEx(int install_sigs)
{
    if (initialized)
        return;
    // Set before anything is built, so a nested call returns at once. From here on a required step
    // that fails ends the process, as there is no error result.
    initialized = 1;

    if (!Ov_IgnoreEnvironmentFlag) {
        add_flag(&Ov_DebugFlag, "ORVANEDEBUG");
        add_flag(&Ov_VerboseFlag, "ORVANEVERBOSE");
        add_flag(&Ov_OptimizeFlag, "ORVANEOPTIMIZE");
        add_flag(&Ov_DontWriteBytecodeFlag, "ORVANEDONTWRITEBYTECODE");
        add_flag(&Ov_HashRandomizationFlag, "ORVANEHASHSEED");
    }
    _OvRandom_Init();
    // As on the specified host, a write into a pipe nobody reads fails instead of ending us.
    if (install_sigs)
        OvPlat_IgnoreBrokenPipe();

    OvInterpreterState *interp = OvInterpreterState_New();
    if (interp == nullptr)
        Ov_FatalError("Ov_Initialize: can't make first interpreter");
    OvThreadState *tstate = OvThreadState_New(interp);
    if (tstate == nullptr)
        Ov_FatalError("Ov_Initialize: can't make first thread");
    OvThreadState_Swap(tstate);

    // No collection while the interpreter is built: nothing made here is garbage.
    _OvGC_HoldForStartup(1);
    _Ov_ReadyTypes();
    if (!_OvFrame_Init())
        Ov_FatalError("Ov_Initialize: can't init frames");
    if (!_OvInt_Init())
        Ov_FatalError("Ov_Initialize: can't init ints");
    if (!_OvLong_Init())
        Ov_FatalError("Ov_Initialize: can't init longs");
    _OvFloat_Init();

    interp->modules = OvDict_New();
    if (interp->modules == nullptr)
        Ov_FatalError("Ov_Initialize: can't make modules dictionary");
    interp->modules_reloading = OvDict_New();
    if (interp->modules_reloading == nullptr)
        Ov_FatalError("Ov_Initialize: can't make modules_reloading dictionary");

    _OvUnicode_Init();

    OvObject *bimod = _OvBuiltin_Init();
    if (bimod == nullptr)
        Ov_FatalError("Ov_Initialize: can't initialize __builtin__");
    interp->builtins = OvModule_GetDict(bimod);
    if (interp->builtins == nullptr)
        Ov_FatalError("Ov_Initialize: can't initialize builtins dict");
    // OvModule_GetDict lends its result, and the interpreter state keeps the dictionary, so it
    // takes a reference of its own, as for sysdict below.
    Ov_INCREF(interp->builtins);

    OvObject *sysmod = _OvSys_Init();
    if (sysmod == nullptr)
        Ov_FatalError("Ov_Initialize: can't initialize sys");
    interp->sysdict = OvModule_GetDict(sysmod);
    if (interp->sysdict == nullptr)
        Ov_FatalError("Ov_Initialize: can't initialize sys dict");
    Ov_INCREF(interp->sysdict);
    // Recorded so that Ov_NewInterpreter can find the module again through _OvImport_FindExtension
    // instead of running _OvSys_Init a second time; __builtin__ is recorded below for the same
    // use.
    _OvImport_FixupExtension("sys", "sys");
    OvSys_SetPath(Ov_GetPath());
    OvDict_SetItemString(interp->sysdict, "modules", interp->modules);

    _OvImport_Init();
    _OvExc_Init();
    _OvImport_FixupExtension("exceptions", "exceptions");
    _OvImport_FixupExtension("__builtin__", "__builtin__");
    _OvImportHooks_Init();

    if (install_sigs)
        OvOS_InitInterrupts();

    _OvWarnings_Init();
    if (OvSys_HasWarnOptions()) {
        OvObject *warnings_module = OvImport_ImportModule("warnings");
        if (warnings_module == nullptr)
            OvErr_Clear();
        Ov_XDECREF(warnings_module);
    }

    init_main();
    _OvGILState_Setup(interp, tstate);
    // The hold ends once __main__ exists and before site is imported, which may run arbitrary
    // program code.
    _OvGC_HoldForStartup(0);

    import_or_exit("_oserror");
    if (!Ov_NoSiteFlag)
        import_or_exit("site");
    // Comes after site, so that streams site has replaced are judged as they now stand.
    init_stream_encodings();
}

void Ov_Initialize(void) { Ov_InitializeEx(1); }

void Ov_Finalize(void)
{
    if (!initialized)
        return;
    // The first three steps run program code or use sys.stdout, so they need the interpreter
    // whole.
    wait_for_thread_shutdown();
    call_sys_exitfunc();
    _Ov_FlushStdout();
    initialized = 0;

    OvThreadState *tstate = OvThreadState_GET();
    // Read now, because after the swap to null there is no current thread state to find it
    // through.
    OvInterpreterState *interp = tstate->interp;

    OvOS_FiniInterrupts();
    OvType_ClearCache();
    OvGC_Collect();
    OvImport_Cleanup();
    _OvImport_Fini();
    OvInterpreterState_Clear(interp);
    _OvExc_Fini();
    _OvGILState_Teardown();
    OvThreadState_Swap(nullptr);
    OvInterpreterState_Delete(interp);

    // The per-type clean-up waits until the interpreter state is gone, since deleting that can
    // still release objects of these types.
    OvMethod_Fini();
    OvFrame_Fini();
    OvCFunction_Fini();
    OvTuple_Fini();
    OvList_Fini();
    _OvRange_Fini();
    OvSet_Fini();
    OvString_Fini();
    OvInt_Fini();
    OvFloat_Fini();
    OvDict_Fini();
    _OvRandom_Fini();
    _OvUnicode_Fini();
    _OvGrammar_FreeAccelerators();

    // No interpreter is left here, so these functions must not use its objects. They may print,
    // hence one more flush of the C stream, and of stderr last to carry that flush's report.
    run_exit_funcs();
    flush_c_stdout();
    fflush(stderr);
}

void Ov_Exit(int status)
{
    // Done before the status is worked out, because the flushes in it can set output_lost.
    Ov_Finalize();
    exit(_Ov_ExitStatus(status));
}

OvThreadState *Ov_NewInterpreter(void)
{
    if (!initialized)
        Ov_FatalError("Ov_NewInterpreter: call Ov_Initialize first");
    OvInterpreterState *interp = OvInterpreterState_New();
    if (interp == nullptr)
        return nullptr;
    OvThreadState *tstate = OvThreadState_New(interp);
    if (tstate == nullptr) {
        OvInterpreterState_Delete(interp);
        return nullptr;
    }
    // On success the new state stays current, so a caller that wants to go back must have kept its
    // old one.
    OvThreadState *save_tstate = OvThreadState_Swap(tstate);

    interp->modules = OvDict_New();
    interp->modules_reloading = OvDict_New();
    OvObject *bimod = _OvImport_FindExtension("__builtin__", "__builtin__");
    if (bimod != nullptr) {
        interp->builtins = OvModule_GetDict(bimod);
        if (interp->builtins == nullptr)
            goto handle_error;
        Ov_INCREF(interp->builtins);
    }
    {
        OvObject *sysmod = _OvImport_FindExtension("sys", "sys");
        if (bimod != nullptr && sysmod != nullptr) {
            interp->sysdict = OvModule_GetDict(sysmod);
            if (interp->sysdict == nullptr)
                goto handle_error;
            Ov_INCREF(interp->sysdict);
            OvSys_SetPath(Ov_GetPath());
            OvDict_SetItemString(interp->sysdict, "modules", interp->modules);
            _OvImportHooks_Init();
            init_main();
            if (!Ov_NoSiteFlag)
                import_or_exit("site");
        }
    }
    if (!OvErr_Occurred())
        return tstate;

handle_error:
    // Printed while the new state is still current, because the exception belongs to it. That
    // state is deleted only after the caller's is current again.
    OvErr_PrintEx(1);
    OvThreadState_Clear(tstate);
    OvThreadState_Swap(save_tstate);
    OvThreadState_Delete(tstate);
    OvInterpreterState_Delete(interp);
    return nullptr;
}

void Ov_EndInterpreter(OvThreadState *tstate)
{
    OvInterpreterState *interp = tstate->interp;
    // The caller must pass the current state, with no code running in it and no sibling thread
    // states; a breach ends the process. On return no thread state is current, so one has to be
    // swapped in before further use.
    if (tstate != OvThreadState_GET())
        Ov_FatalError("Ov_EndInterpreter: thread is not current");
    if (tstate->frame != nullptr)
        Ov_FatalError("Ov_EndInterpreter: thread still has a frame");
    if (tstate != interp->thread_head || tstate->next != nullptr)
        Ov_FatalError("Ov_EndInterpreter: not the last thread");
    OvImport_Cleanup();
    OvInterpreterState_Clear(interp);
    OvThreadState_Swap(nullptr);
    OvInterpreterState_Delete(interp);
}

void Ov_SetProgramName(char *name)
{
    // Just the pointer is kept, so the string must stay valid as long as the name is in use. Null
    // or empty leaves the earlier name in force.
    if (name != nullptr && name[0] != '\0')
        program_name = name;
}

char *Ov_GetProgramName(void) { return program_name; }

void Ov_SetOrvaneHome(char *home) { default_home = home; }

char *Ov_GetOrvaneHome(void)
{
    // A home set by the program is returned before the environment flag is looked at. A null
    // result means that neither source gave one.
    if (default_home != nullptr)
        return default_home;
    if (Ov_IgnoreEnvironmentFlag)
        return nullptr;
    return getenv("ORVANEHOME");
}

int Ov_AtExit(void (*func)(void))
{
    if (exit_func_count >= max_exit_funcs)
        return -1;
    exit_funcs[exit_func_count++] = func;
    return 0;
}

void Ov_FatalError(const char *msg)
{
    fprintf(stderr, "Fatal Orvane error: %s\n", msg);
    // Flushed by hand, as abort ends the process without Ov_Finalize or the exit functions.
    fflush(stderr);
    OvPlat_DebuggerOutput("Fatal Orvane error: ");
    OvPlat_DebuggerOutput(msg);
    OvPlat_DebuggerOutput("\n");
    abort();
}

OvOS_sighandler_t OvOS_getsig(int sig)
{
    int host = _OvSignal_HostNumber(sig);
    if (host < 0)
        return SIG_ERR;
    struct sigaction current;
    // With a null new action this is a pure query, so the disposition is not disturbed even for a
    // moment.
    if (sigaction(host, nullptr, &current) != 0)
        return SIG_ERR;
    return current.sa_handler;
}

OvOS_sighandler_t OvOS_setsig(int sig, OvOS_sighandler_t handler)
{
    int host = _OvSignal_HostNumber(sig);
    if (host < 0)
        return SIG_ERR;
    struct sigaction action {}, old {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a signal interrupts a blocking read
    if (sigaction(host, &action, &old) != 0)
        return SIG_ERR;
    return old.sa_handler;
}

}  // extern "C"
