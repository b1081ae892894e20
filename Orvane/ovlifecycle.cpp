// Process-level life cycle: start-up and shut-down, the program name and home, the exit
// functions, unrecoverable errors and the C-level signal dispositions.
#include "internal/core.h"
#include "internal/signal.h"
#include "platform/ovplatform.h"

#include <csignal>
#include <cstdlib>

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

int initialized = 0;
char default_program_name[] = "orvane";
char *program_name = default_program_name;
char *default_home = nullptr;

constexpr int max_exit_funcs = 32;
void (*exit_funcs[max_exit_funcs])(void);
int exit_func_count = 0;

}  // namespace

extern "C" {

int Ov_IsInitialized(void) { return initialized; }

void Ov_SetProgramName(char *name)
{
    if (name != nullptr && name[0] != '\0')
        program_name = name;
}

char *Ov_GetProgramName(void) { return program_name; }

void Ov_SetOrvaneHome(char *home) { default_home = home; }

char *Ov_GetOrvaneHome(void)
{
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
