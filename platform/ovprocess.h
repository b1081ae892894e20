// Processes as the library expects them of its specified host: spawning and replacing
// programs, waiting for them, ending them, console control events, anonymous pipes, the
// command interpreter, process times and opening a file with its application.
//
// A process handle here is the host's process id, which fits a 32-bit int as the handles
// programs pass back (waitpid's "ii") must. Exit codes are those of the host; a process ended
// by a signal has the exit code 128 + the signal number, except one ended through
// OvPlat_TerminateProcess, whose exit code is the one given there.
//
// Functions that fail return their error value and leave errno (host numbering) or the
// thread's last Windows error, as each says.
#ifndef OV_PLATFORM_OVPROCESS_H
#define OV_PLATFORM_OVPROCESS_H

#include <cstdint>
#include "ovport.h"

// The host's command interpreter: it runs the command lines that hold the switch "/c", and
// it is what COMSPEC names when the host's environment names no interpreter.
constexpr const char OvPlat_CommandInterpreter[] = "/bin/sh";

// Spawn modes as programs see them.
constexpr int OvPlat_P_WAIT = 0;
constexpr int OvPlat_P_NOWAIT = 1;
constexpr int OvPlat_P_OVERLAY = 2;
constexpr int OvPlat_P_NOWAITO = 3;
constexpr int OvPlat_P_DETACH = 4;

// Runs the program at path ("\" and "/" both separate; the search path is not used) with the
// argument vector and environment block (each ending in a null entry; a null envp: this
// process's environment block). P_WAIT gives the exit code; P_NOWAIT a handle to wait for;
// P_NOWAITO and P_DETACH (started in a session of its own) the process id of a child that is
// never waited for by the caller; P_OVERLAY replaces this process and returns only on
// failure. -1 with errno on failure (EINVAL for another mode).
intptr_t OvPlat_Spawn(int mode, const char *path, char *const argv[], char *const envp[]);

// Replaces this process by the program at path; returns only on failure, -1 with errno.
int OvPlat_Exec(const char *path, char *const argv[], char *const envp[]);

// The specified host has no broken-pipe signal: a write into a pipe whose reader has gone
// fails with EPIPE. Start-up with signal handlers calls this to ignore the host's signal while
// it has its default action (a handler or an ignore of the host program stays); a program this
// process turns into (OvPlat_Exec) gets the default back, and started processes get the
// default of every signal.
void OvPlat_IgnoreBrokenPipe(void);

// Waits for the process of a handle from OvPlat_Spawn (P_NOWAIT) or OvPlat_CreateProcess and
// stores its exit code. Returns the handle, or -1 with errno (ECHILD for a handle that is not
// a child waiting to be waited for) and the last error ERROR_INVALID_HANDLE.
int OvPlat_WaitProcess(int handle, int *exit_code);

// Gives up a handle that will never be waited for: its process is reaped when it ends.
void OvPlat_ReleaseProcess(int handle);

// Ends process pid with exit_code (this process: at once). False with the last error
// (ERROR_INVALID_PARAMETER for no such process, ERROR_ACCESS_DENIED).
bool OvPlat_TerminateProcess(Ov_ulong pid, Ov_ulong exit_code);

// Console control events: Ctrl-C (0) or Ctrl-Break (1) to the processes of group pid (0:
// every process of this console, this one included; a process that leads no group of its
// own gets it alone). False with the last error.
constexpr Ov_ulong OvPlat_CTRL_C_EVENT = 0;
constexpr Ov_ulong OvPlat_CTRL_BREAK_EVENT = 1;
bool OvPlat_ConsoleCtrlEvent(Ov_ulong event, Ov_ulong group);

// Console control handlers: each gets the event (Ctrl-C 0, Ctrl-Break 1) and returns
// non-zero when it handled it, which ends the search. The host's SIGINT and SIGQUIT stand
// for the two events: the library's handlers of those signals dispatch them, newest handler
// first, once the signal has been recorded. Handlers run inside a signal handler and may
// make only async-signal-safe calls.
typedef int (*OvPlat_CtrlHandler)(Ov_ulong event);
// Adds a handler (the same one may be added again); false with the last error when the
// list is full.
bool OvPlat_AddConsoleCtrlHandler(OvPlat_CtrlHandler handler);
// Removes every handler.
void OvPlat_RemoveConsoleCtrlHandlers(void);
// Runs the handlers for an event; async-signal-safe.
void OvPlat_DispatchConsoleCtrlEvent(Ov_ulong event);

// Runs a command through the command interpreter and waits for it: the exit code, or -1 with
// errno when the interpreter cannot be started.
int OvPlat_ShellCommand(const char *command);

// Starts a process from a command line with the given standard descriptors (each stays open
// in the caller). A command line that holds the interpreter's switch "/c" as a word runs the
// text after it with the host's command interpreter (its own "-c"), whatever precedes the
// switch (the interpreter named, or a helper that would start it); any other command line is
// split into words as the specified host splits them and its first word is looked up on the
// search path. False with the last error; *handle is a handle to wait for.
bool OvPlat_CreateProcess(const char *command_line, int in_fd, int out_fd, int err_fd,
                          int *handle);

// Whether child pid has ended, without waiting: 1 with its exit code (the child is then
// reaped), 0 while it runs, -1 (ECHILD) when it is no child waiting to be waited for.
int OvPlat_PollProcess(int pid, int *exit_code);

// CreateProcessA. Start-up information: with STARTF_USESTDHANDLES the three handles (0: none,
// the child starts with that descriptor closed) become the child's descriptors 0, 1 and 2;
// without it the child shares this process's three.
constexpr Ov_ulong OvPlat_STARTF_USESTDHANDLES = 0x100;
constexpr Ov_ulong OvPlat_CREATE_NEW_PROCESS_GROUP = 0x200;
struct OvPlat_StartupInfo {
    Ov_ulong flags;
    intptr_t std_input, std_output, std_error;
};
// The program is `application` when given (not looked up on the search path), else the
// command line's first word (looked up); a command line holding "/c" runs through the
// command interpreter as OvPlat_CreateProcess does. With `inherit` the child keeps the
// inheritable handles and descriptors of this process, without it only its three standard
// ones. `environment` (null: this process's) is a block of "NAME=value" entries each ending
// in a zero byte, the last followed by another; `directory` (null: this one) is where the
// child starts (ERROR_DIRECTORY when it is none). CREATE_NEW_PROCESS_GROUP starts a group of
// its own; the other flags change nothing here. On success the handles of the process and
// its thread (see platform/ovhandle.h) and their ids; false with the last error.
bool OvPlat_CreateProcessEx(const char *application, const char *command_line, bool inherit,
                            Ov_ulong flags, const char *environment, const char *directory,
                            const OvPlat_StartupInfo *startup, intptr_t *process,
                            intptr_t *thread, Ov_ulong *pid, Ov_ulong *tid);

// An anonymous pipe: fds[0] the reading end, fds[1] the writing end, neither inherited by
// programs started later (the process functions hand on only the descriptors given to them).
// False with the last error.
bool OvPlat_CreatePipe(int fds[2]);

// User and kernel time of this process so far, in units of 100 nanoseconds.
void OvPlat_ProcessTimes(uint64_t *user, uint64_t *kernel);
// The same for the calling thread; false with the last error when the system cannot say.
bool OvPlat_ThreadTimes(uint64_t *user, uint64_t *kernel);

// This process's id.
int OvPlat_ProcessId(void);

// Opens a file (a UTF-8 host path, "\" and "/" alike) as its application would: operation
// null or "open" runs an executable file, or hands any other file or directory to the
// desktop's opener ("explore" likewise for a directory). A value above 32 on success; 32 or
// less on failure with the last error (ERROR_FILE_NOT_FOUND for a missing file,
// ERROR_NO_ASSOCIATION when nothing handles the operation).
intptr_t OvPlat_ShellExecute(const char *operation, const char *path);

#endif
