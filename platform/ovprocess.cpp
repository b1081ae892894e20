// Processes over posix_spawn, waitpid and pipes. The command interpreter is /bin/sh, started
// with its own "-c" where the specified host's interpreter takes "/c".
#include "platform/ovprocess.h"
#include "platform/errnomap.h"
#include "platform/ovenviron.h"
#include "platform/ovfs.h"
#include "platform/ovhandle.h"
#include "platform/ovthreads.h"

#include <atomic>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>
#include <vector>

namespace {

// Windows error codes only the process functions report (the others come with the file
// functions).
constexpr Ov_ulong ERROR_BAD_FORMAT = 11;
constexpr Ov_ulong ERROR_NO_PROC_SLOTS = 89;
constexpr Ov_ulong ERROR_NO_ASSOCIATION = 1155;

// ShellExecute's results below 33 for the failures it reports.
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_PNF = 3;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_OOM = 8;
constexpr intptr_t SE_ERR_NOASSOC = 31;
constexpr intptr_t SE_SUCCESS = 42;

// The Windows error code for a failed process call: the process-specific ones here, the
// rest as the file-system calls map them.
Ov_ulong winerror_from_host(int e)
{
    switch (e) {
    case ENOEXEC: return ERROR_BAD_FORMAT;
    case EAGAIN: return ERROR_NO_PROC_SLOTS;
    case ESRCH:
    case E2BIG: return OvPlat_ERROR_INVALID_PARAMETER;
    default: return OvPlat_WinErrorFromErrno(e);
    }
}

// A malloc'd copy of path with "\" turned into "/", or null (ENOMEM).
char *host_path(const char *path)
{
    size_t n = strlen(path);
    char *p = (char *)malloc(n + 1);
    if (p == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    for (size_t i = 0; i <= n; i++)
        p[i] = path[i] == '\\' ? '/' : path[i];
    return p;
}

// ---- processes ended on request: their exit code is the one asked for ----

struct Terminated {
    pid_t pid;  // 0: free
    int code;
};
constexpr int kTerminatedSlots = 64;
Terminated terminated[kTerminatedSlots];
int terminated_next = 0;
pthread_mutex_t terminated_lock = PTHREAD_MUTEX_INITIALIZER;

void record_termination(pid_t pid, int code)
{
    pthread_mutex_lock(&terminated_lock);
    int slot = -1;
    for (int i = 0; i < kTerminatedSlots && slot < 0; i++)
        if (terminated[i].pid == pid)
            slot = i;
    if (slot < 0) {
        slot = terminated_next;
        terminated_next = (terminated_next + 1) % kTerminatedSlots;
    }
    terminated[slot] = {pid, code};
    pthread_mutex_unlock(&terminated_lock);
}

// The recorded exit code of pid, dropping the record; false when none is kept.
bool take_termination(pid_t pid, int *code)
{
    bool found = false;
    pthread_mutex_lock(&terminated_lock);
    for (Terminated &t : terminated)
        if (t.pid == pid) {
            *code = t.code;
            t.pid = 0;
            found = true;
        }
    pthread_mutex_unlock(&terminated_lock);
    return found;
}

int exit_code_of(pid_t pid, int status)
{
    int recorded = 0;
    bool was_terminated = take_termination(pid, &recorded);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        if (was_terminated && WTERMSIG(status) == SIGKILL)
            return recorded;
        return 128 + WTERMSIG(status);
    }
    return status;
}

// Waits for a child of this process: its pid, or -1 with errno.
pid_t wait_child(pid_t pid, int *code)
{
    int status;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    *code = exit_code_of(pid, status);
    return r;
}

void reap(void *arg)
{
    int code;
    wait_child((pid_t)(intptr_t)arg, &code);
}

// Hands the child to a thread of its own that waits for it; when no thread can be started
// the child is waited for now.
void reap_later(pid_t pid)
{
    if (!OvPlat_ThreadStart(reap, (void *)(intptr_t)pid, 64 * 1024)) {
        int code;
        wait_child(pid, &code);
    }
}

// Starts a child: argv[0] looked up on the search path when `search`, in a session of its
// own when `detach`, with the three standard descriptors when std_fds is given. Signals start
// with their default actions and none blocked, as in a fresh process. Returns 0 or the host
// error number.
// What OvPlat_CreateProcessEx adds: the directory to start in, a process group of the child's
// own, descriptors the child must not keep.
struct ChildExtras {
    const char *directory;
    bool new_group;
    const int *closes;
    size_t nclose;
};

int start_child(pid_t *pid, const char *path, char *const argv[], char *const envp[],
                bool search, bool detach, const int *std_fds,
                const ChildExtras *extras = nullptr)
{
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    int err = posix_spawnattr_init(&attr);
    if (err != 0)
        return err;
    err = posix_spawn_file_actions_init(&actions);
    if (err != 0) {
        posix_spawnattr_destroy(&attr);
        return err;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (detach)
        flags |= POSIX_SPAWN_SETSID;
    if (extras != nullptr && extras->new_group)
        flags |= POSIX_SPAWN_SETPGROUP;
    err = posix_spawnattr_setflags(&attr, flags);
    if (err == 0)
        err = posix_spawnattr_setsigdefault(&attr, &all);
    if (err == 0)
        err = posix_spawnattr_setsigmask(&attr, &none);
    // A standard descriptor given as -1 starts closed.
    for (int i = 0; std_fds != nullptr && i < 3 && err == 0; i++)
        err = std_fds[i] < 0 ? posix_spawn_file_actions_addclose(&actions, i)
                             : posix_spawn_file_actions_adddup2(&actions, std_fds[i], i);
    for (size_t i = 0; extras != nullptr && i < extras->nclose && err == 0; i++)
        err = posix_spawn_file_actions_addclose(&actions, extras->closes[i]);
    if (err == 0 && extras != nullptr && extras->directory != nullptr)
        err = posix_spawn_file_actions_addchdir_np(&actions, extras->directory);
    // By default children get the process environment block as it is now.
    char **block = nullptr;
    if (err == 0 && envp == nullptr) {
        block = OvPlat_EnvironSnapshot();
        envp = block;
        if (block == nullptr)
            err = ENOMEM;
    }
    if (err == 0)
        err = search ? posix_spawnp(pid, path, &actions, &attr, argv, envp)
                     : posix_spawn(pid, path, &actions, &attr, argv, envp);
    free(block);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return err;
}

// The words of a command line as the specified host's programs split theirs: blanks separate
// words, double quotes group, a backslash run before a quote halves (an odd run keeps the
// quote literal). words[] has room for strlen(line) / 2 + 1 words, as many as the line can
// hold, and receives malloc'd texts (the caller frees the first *count of them, also on
// failure). With switch_rest given, splitting stops at a word "/c" (any case) and
// *switch_rest points at the text after it, its leading blanks skipped. False when memory
// runs out.
bool split_words(const char *line, char **words, size_t *count_out, const char **switch_rest)
{
    size_t count = 0;
    const char *p = line;
    if (switch_rest != nullptr)
        *switch_rest = nullptr;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\0')
            break;
        char *word = (char *)malloc(strlen(p) + 1);
        if (word == nullptr) {
            *count_out = count;
            return false;
        }
        size_t n = 0;
        bool quoted = false;
        const char *start = p;
        while (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                size_t run = 0;
                while (*p == '\\') {
                    run++;
                    p++;
                }
                if (*p == '"') {
                    for (size_t i = 0; i < run / 2; i++)
                        word[n++] = '\\';
                    if (run % 2 == 1) {
                        word[n++] = '"';
                        p++;
                    }
                } else {
                    for (size_t i = 0; i < run; i++)
                        word[n++] = '\\';
                }
            } else if (*p == '"') {
                quoted = !quoted;
                p++;
            } else {
                word[n++] = *p++;
            }
        }
        word[n] = '\0';
        if (switch_rest != nullptr && p - start == 2 && (start[0] == '/') &&
            (start[1] == 'c' || start[1] == 'C')) {
            free(word);
            while (*p == ' ' || *p == '\t')
                p++;
            *switch_rest = p;
            break;
        }
        words[count++] = word;
    }
    *count_out = count;
    return true;
}

// Starts the child a command line names: split by the platform's rules, a "/c" line through the
// command interpreter, else its first word (or application, when given, as the program) looked
// up on the search path unless it holds a "/". A host error number, 0 when the child runs.
int start_command_line(const char *application, const char *line, char *const envp[],
                       const int *std_fds, const ChildExtras *extras, pid_t *pid)
{
    // Every word takes a character and a blank after it: room for all, and the null entry.
    char **words = (char **)malloc(sizeof(char *) * (strlen(line) / 2 + 2));
    size_t n = 0;
    const char *rest = nullptr;
    int err;
    if (words == nullptr || !split_words(line, words, &n, &rest)) {
        err = ENOMEM;
    } else if (rest != nullptr) {
        char c[] = "-c";
        char *argv[] = {(char *)OvPlat_CommandInterpreter, c, (char *)rest, nullptr};
        err = start_child(pid, OvPlat_CommandInterpreter, argv, envp, false, false, std_fds,
                          extras);
    } else if (n == 0 && application == nullptr) {
        err = ENOENT;
    } else {
        char *program = host_path(application != nullptr ? application : words[0]);
        char *only[] = {program, nullptr};
        words[n] = nullptr;
        err = program == nullptr
                  ? ENOMEM
                  : start_child(pid, program, n > 0 ? words : only, envp,
                                application == nullptr && strchr(program, '/') == nullptr, false,
                                std_fds, extras);
        free(program);
    }
    for (size_t i = 0; i < n; i++)
        free(words[i]);
    free(words);
    return err;
}

}  // namespace

intptr_t OvPlat_Spawn(int mode, const char *path, char *const argv[], char *const envp[])
{
    if (mode == OvPlat_P_OVERLAY)
        return OvPlat_Exec(path, argv, envp);
    if (mode < OvPlat_P_WAIT || mode > OvPlat_P_DETACH) {
        errno = EINVAL;
        return -1;
    }
    char *hpath = host_path(path);
    if (hpath == nullptr)
        return -1;
    pid_t pid;
    int err = start_child(&pid, hpath, argv, envp, false, mode == OvPlat_P_DETACH, nullptr);
    free(hpath);
    if (err != 0) {
        errno = err;
        return -1;
    }
    switch (mode) {
    case OvPlat_P_WAIT: {
        int code;
        if (wait_child(pid, &code) < 0)
            return -1;
        return code;
    }
    case OvPlat_P_NOWAIT:
        return pid;
    default:
        reap_later(pid);
        return pid;
    }
}

namespace {
bool pipe_signal_changed = false;
struct sigaction pipe_signal_found;
}  // namespace

void OvPlat_IgnoreBrokenPipe(void)
{
    if (pipe_signal_changed || sigaction(SIGPIPE, nullptr, &pipe_signal_found) != 0 ||
        pipe_signal_found.sa_handler != SIG_DFL)
        return;  // a disposition the host program chose stays
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    pipe_signal_changed = sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

int OvPlat_Exec(const char *path, char *const argv[], char *const envp[])
{
    char *hpath = host_path(path);
    if (hpath == nullptr)
        return -1;
    char **block = nullptr;
    if (envp == nullptr) {
        block = OvPlat_EnvironSnapshot();
        if (block == nullptr) {
            free(hpath);
            errno = ENOMEM;
            return -1;
        }
        envp = block;
    }
    if (pipe_signal_changed)
        sigaction(SIGPIPE, &pipe_signal_found, nullptr);
    execve(hpath, argv, envp);
    int err = errno;
    if (pipe_signal_changed) {
        pipe_signal_changed = false;
        OvPlat_IgnoreBrokenPipe();
    }
    free(block);
    free(hpath);
    errno = err;
    return -1;
}

int OvPlat_WaitProcess(int handle, int *exit_code)
{
    // 0 and negative values would name a process group or every child.
    if (handle <= 0) {
        errno = ECHILD;
        OvPlat_SetLastError(OvPlat_ERROR_INVALID_HANDLE);
        return -1;
    }
    if (wait_child(handle, exit_code) < 0) {
        OvPlat_SetLastError(OvPlat_ERROR_INVALID_HANDLE);
        return -1;
    }
    return handle;
}

void OvPlat_ReleaseProcess(int handle)
{
    if (handle > 0)
        reap_later(handle);
}

bool OvPlat_TerminateProcess(Ov_ulong pid, Ov_ulong exit_code)
{
    // Only a single existing process may be named (0 and values above the largest id would
    // reach a whole group or every process).
    if (pid == 0 || pid > 0x7FFFFFFFu) {
        OvPlat_SetLastError(OvPlat_ERROR_INVALID_PARAMETER);
        return false;
    }
    if ((pid_t)pid == getpid())
        _exit((int)(exit_code & 0xFF));
    if (kill((pid_t)pid, 0) < 0) {
        OvPlat_SetLastError(winerror_from_host(errno));
        return false;
    }
    record_termination((pid_t)pid, (int)exit_code);
    if (kill((pid_t)pid, SIGKILL) < 0) {
        int code;
        take_termination((pid_t)pid, &code);
        OvPlat_SetLastError(winerror_from_host(errno));
        return false;
    }
    return true;
}

bool OvPlat_ConsoleCtrlEvent(Ov_ulong event, Ov_ulong group)
{
    int sig = event == OvPlat_CTRL_C_EVENT ? SIGINT : event == OvPlat_CTRL_BREAK_EVENT ? SIGQUIT : 0;
    if (sig == 0 || group > 0x7FFFFFFFu) {
        OvPlat_SetLastError(OvPlat_ERROR_INVALID_PARAMETER);
        return false;
    }
    int r;
    if (group == 0) {
        r = kill(0, sig);
    } else {
        r = kill(-(pid_t)group, sig);
        if (r < 0 && errno == ESRCH)
            r = kill((pid_t)group, sig);
    }
    if (r < 0) {
        OvPlat_SetLastError(winerror_from_host(errno));
        return false;
    }
    return true;
}

namespace {

// The console control handlers, oldest first. Added and removed under the interpreter lock;
// read from the host's signal handlers, so every access is one atomic load or store.
constexpr int kMaxCtrlHandlers = 32;
std::atomic<OvPlat_CtrlHandler> ctrl_handlers[kMaxCtrlHandlers];
std::atomic<int> ctrl_handler_count{0};

}  // namespace

bool OvPlat_AddConsoleCtrlHandler(OvPlat_CtrlHandler handler)
{
    int n = ctrl_handler_count.load();
    if (n >= kMaxCtrlHandlers) {
        OvPlat_SetLastError(OvPlat_ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    ctrl_handlers[n].store(handler);
    ctrl_handler_count.store(n + 1);
    return true;
}

void OvPlat_RemoveConsoleCtrlHandlers(void) { ctrl_handler_count.store(0); }

void OvPlat_DispatchConsoleCtrlEvent(Ov_ulong event)
{
    for (int i = ctrl_handler_count.load() - 1; i >= 0; i--) {
        OvPlat_CtrlHandler h = ctrl_handlers[i].load();
        if (h != nullptr && h(event))
            return;
    }
}

int OvPlat_ShellCommand(const char *command)
{
    char c[] = "-c";
    char *argv[] = {(char *)OvPlat_CommandInterpreter, c, (char *)command, nullptr};
    pid_t pid;
    int err = start_child(&pid, OvPlat_CommandInterpreter, argv, nullptr, false, false, nullptr);
    if (err != 0) {
        errno = err;
        return -1;
    }
    int code;
    if (wait_child(pid, &code) < 0)
        return -1;
    return code;
}

bool OvPlat_CreateProcess(const char *command_line, int in_fd, int out_fd, int err_fd,
                          int *handle)
{
    const int std_fds[3] = {in_fd, out_fd, err_fd};
    pid_t pid = 0;
    int err = start_command_line(nullptr, command_line, nullptr, std_fds, nullptr, &pid);
    if (err != 0) {
        OvPlat_SetLastError(winerror_from_host(err));
        return false;
    }
    *handle = pid;
    return true;
}

bool OvPlat_CreatePipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) < 0) {
        OvPlat_SetLastError(winerror_from_host(errno));
        return false;
    }
    return true;
}

namespace {

// The user and kernel times of a usage record, in units of 100 nanoseconds.
void usage_times(const struct rusage &ru, uint64_t *user, uint64_t *kernel)
{
    auto ticks = [](const struct timeval &tv) {
        return (uint64_t)tv.tv_sec * 10000000u + (uint64_t)tv.tv_usec * 10u;
    };
    *user = ticks(ru.ru_utime);
    *kernel = ticks(ru.ru_stime);
}

}  // namespace

void OvPlat_ProcessTimes(uint64_t *user, uint64_t *kernel)
{
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) < 0) {
        *user = *kernel = 0;
        return;
    }
    usage_times(ru, user, kernel);
}

bool OvPlat_ThreadTimes(uint64_t *user, uint64_t *kernel)
{
    struct rusage ru;
    if (getrusage(RUSAGE_THREAD, &ru) < 0) {
        OvPlat_SetLastError(winerror_from_host(errno));
        return false;
    }
    usage_times(ru, user, kernel);
    return true;
}

int OvPlat_ProcessId(void) { return (int)getpid(); }

namespace {

// The full name of an executable program on the search path, malloc'd, or null.
char *find_on_path(const char *name)
{
    const char *path = getenv("PATH");
    if (path == nullptr)
        return nullptr;
    size_t name_len = strlen(name);
    while (*path != '\0') {
        const char *end = strchr(path, ':');
        size_t len = end != nullptr ? (size_t)(end - path) : strlen(path);
        if (len > 0) {
            char *full = (char *)malloc(len + name_len + 2);
            if (full == nullptr)
                return nullptr;
            memcpy(full, path, len);
            full[len] = '/';
            memcpy(full + len + 1, name, name_len + 1);
            if (access(full, X_OK) == 0)
                return full;
            free(full);
        }
        if (end == nullptr)
            break;
        path = end + 1;
    }
    return nullptr;
}

intptr_t shell_failure(Ov_ulong code, intptr_t result)
{
    OvPlat_SetLastError(code);
    return result;
}

}  // namespace

intptr_t OvPlat_ShellExecute(const char *operation, const char *path)
{
    char *hpath = host_path(path);
    if (hpath == nullptr)
        return shell_failure(OvPlat_ERROR_NOT_ENOUGH_MEMORY, SE_ERR_OOM);
    struct stat st;
    if (stat(hpath, &st) < 0) {
        int e = errno;
        free(hpath);
        if (e == ENOTDIR)
            return shell_failure(OvPlat_ERROR_PATH_NOT_FOUND, SE_ERR_PNF);
        if (e == EACCES)
            return shell_failure(OvPlat_ERROR_ACCESS_DENIED, SE_ERR_ACCESSDENIED);
        return shell_failure(OvPlat_ERROR_FILE_NOT_FOUND, SE_ERR_FNF);
    }
    bool is_dir = S_ISDIR(st.st_mode);
    bool open_verb = operation == nullptr || strcmp(operation, "open") == 0;
    bool explore = operation != nullptr && strcmp(operation, "explore") == 0 && is_dir;
    int err = 0;
    pid_t pid = 0;
    if (open_verb && !is_dir && access(hpath, X_OK) == 0) {
        // A program runs by itself (a name without a directory is taken from the current one).
        char *argv[] = {hpath, nullptr};
        err = start_child(&pid, hpath, argv, nullptr, false, true, nullptr);
    } else if (open_verb || explore) {
        char *opener = find_on_path("xdg-open");
        if (opener == nullptr) {
            free(hpath);
            return shell_failure(ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
        }
        char *argv[] = {opener, hpath, nullptr};
        err = start_child(&pid, opener, argv, nullptr, false, true, nullptr);
        free(opener);
    } else {
        free(hpath);
        return shell_failure(ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
    }
    free(hpath);
    if (err != 0)
        return shell_failure(winerror_from_host(err), SE_ERR_NOASSOC);
    reap_later(pid);
    return SE_SUCCESS;
}

int OvPlat_PollProcess(int pid, int *exit_code)
{
    if (pid <= 0) {
        errno = ECHILD;
        return -1;
    }
    int status;
    pid_t r;
    do {
        r = waitpid((pid_t)pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    if (r == 0)
        return 0;
    *exit_code = exit_code_of((pid_t)pid, status);
    return 1;
}

namespace {

// The descriptors above 2 that a child would keep (those not closed on exec).
std::vector<int> inheritable_descriptors()
{
    std::vector<int> found;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        for (int fd = 3; fd < 1024; fd++) {
            int flags = fcntl(fd, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC))
                found.push_back(fd);
        }
        return found;
    }
    int own = dirfd(dir);
    while (struct dirent *d = readdir(dir)) {
        const char *name = d->d_name, *last = name + strlen(name);
        int fd;
        auto [end, err] = std::from_chars(name, last, fd);
        if (err != std::errc() || end != last || fd < 3 || fd == own)
            continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            found.push_back(fd);
    }
    closedir(dir);
    return found;
}

}  // namespace

bool OvPlat_CreateProcessEx(const char *application, const char *command_line, bool inherit,
                            Ov_ulong flags, const char *environment, const char *directory,
                            const OvPlat_StartupInfo *startup, intptr_t *process,
                            intptr_t *thread, Ov_ulong *pid_out, Ov_ulong *tid_out)
{
    if (application == nullptr && command_line == nullptr) {
        OvPlat_SetLastError(OvPlat_ERROR_INVALID_PARAMETER);
        return false;
    }
    char *dir = nullptr;
    if (directory != nullptr) {
        dir = host_path(directory);
        struct stat st;
        if (dir == nullptr || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
            free(dir);
            OvPlat_SetLastError(OvPlat_ERROR_DIRECTORY);
            return false;
        }
    }
    // The standard descriptors, each first copied above 2 so that setting one in the child
    // cannot overwrite the source of another.
    int std_fds[3] = {0, 1, 2};
    int copies[3] = {-1, -1, -1};
    Ov_ulong err_code = 0;
    if (startup != nullptr && (startup->flags & OvPlat_STARTF_USESTDHANDLES)) {
        const intptr_t given[3] = {startup->std_input, startup->std_output, startup->std_error};
        for (int i = 0; i < 3 && err_code == 0; i++) {
            std_fds[i] = -1;
            if (given[i] == 0 || given[i] == OvPlat_INVALID_HANDLE_VALUE)
                continue;
            int fd = OvPlat_HandleDescriptor(given[i]);
            if (fd < 0) {
                err_code = OvPlat_ERROR_INVALID_HANDLE;
                break;
            }
            copies[i] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (copies[i] < 0)
                err_code = winerror_from_host(errno);
            std_fds[i] = copies[i];
        }
    } else {
        // A standard descriptor this process does not have leaves the child's closed too.
        for (int i = 0; i < 3; i++)
            if (fcntl(i, F_GETFD) < 0)
                std_fds[i] = -1;
    }
    std::vector<int> closes;
    if (!inherit && err_code == 0)
        closes = inheritable_descriptors();
    const ChildExtras extras = {dir, (flags & OvPlat_CREATE_NEW_PROCESS_GROUP) != 0,
                                closes.data(), closes.size()};
    // The environment block as a vector of its entries.
    std::vector<char *> envp;
    if (environment != nullptr) {
        for (const char *p = environment; *p != '\0'; p += strlen(p) + 1)
            envp.push_back((char *)p);
        envp.push_back(nullptr);
    }
    char *const *env = environment != nullptr ? envp.data() : nullptr;
    const char *line = command_line != nullptr ? command_line : application;
    pid_t pid = 0;
    if (err_code == 0) {
        int err = start_command_line(application, line, env, std_fds, &extras, &pid);
        if (err != 0)
            err_code = winerror_from_host(err);
    }
    for (int fd : copies)
        if (fd >= 0)
            close(fd);
    free(dir);
    if (err_code != 0) {
        OvPlat_SetLastError(err_code);
        return false;
    }
    if (!OvPlat_AdoptProcess((int)pid, process, thread))
        return false;
    *pid_out = *tid_out = (Ov_ulong)pid;
    return true;
}
