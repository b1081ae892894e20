// Interactive line input: reads one line from a pair of C streams after a prompt, with the
// interpreter lock released while it waits. Readers in different threads take turns under
// a lock of their own; Ctrl+C ends a read through the signal machinery.
#include <cerrno>
#include <ctime>
#include <unistd.h>

#include "internal/core.h"
#include "internal/lineinput.h"
#include "platform/crtfile.h"
#include "platform/errnomap.h"

OV_SOURCE_FILE("parser\\lineinput");

namespace {

OvThread_type_lock readline_lock = nullptr;

// The interpreter lock is released around a read; without a current thread state there is
// no lock to release.
OvThreadState *release_lock() { return _OvThreadState_Current != nullptr ? OvEval_SaveThread() : nullptr; }
void take_lock(OvThreadState *t)
{
    if (t != nullptr)
        OvEval_RestoreThread(t);
}

void sleep_1ms()
{
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
}

// Sets an error from the reader, which runs without the interpreter lock when called by
// OvOS_Readline: the lock is taken back for as long as that takes.
void reader_error(OvObject *exc, const char *text)
{
    bool unlocked = _OvThreadState_Current == nullptr && _OvOS_ReadlineTState != nullptr;
    if (unlocked)
        take_lock(_OvOS_ReadlineTState);
    if (text != nullptr)
        OvErr_SetString(exc, text);
    else
        OvErr_NoMemory();
    if (unlocked)
        release_lock();
}

}  // namespace

extern "C" {

char *(*OvOS_ReadlineFunctionPointer)(FILE *, FILE *, const char *) = nullptr;
int (*OvOS_InputHook)(void) = nullptr;
OvThreadState *_OvOS_ReadlineTState = nullptr;

}  // extern "C"

int _OvOS_ReadChunk(char *buf, int size, FILE *fp)
{
    for (;;) {
        if (OvOS_InputHook != nullptr)
            (void)OvOS_InputHook();
        errno = 0;
        clearerr(fp);
        OvPlat_SetLastError(0);
        if (OvPlat_fgets(buf, size, fp) != nullptr)
            return 0;
        if (OvPlat_GetLastError() == OvPlat_ERROR_OPERATION_ABORTED) {
            // How a console read reports Ctrl+C: the signal may take a moment to arrive.
            int saved = errno;
            for (int i = 0; i < 10; i++) {
                if (OvOS_InterruptOccurred())
                    return 1;
                sleep_1ms();
            }
            errno = saved;
        }
        if (feof(fp)) {
            clearerr(fp);
            return -1;
        }
        if (errno == EINTR) {
            // The handlers run under the interpreter lock, taken back for that long.
            OvThreadState *reader = _OvOS_ReadlineTState;
            bool unlocked = reader != nullptr && _OvThreadState_Current == nullptr;
            if (unlocked)
                take_lock(reader);
            int s = OvErr_CheckSignals();
            if (unlocked)
                release_lock();
            if (s < 0)
                return 1;
            continue;
        }
        if (OvOS_InterruptOccurred())
            return 1;
        return -2;
    }
}

char *_OvOS_StdioReadline(FILE *in, FILE *out, const char *prompt)
{
    size_t n = 100;
    char *p = (char *)OvMem_Malloc(n);
    if (p == nullptr)
        return nullptr;
    fflush(out);
    if (prompt != nullptr) {
        fprintf(stderr, "%s", prompt);
        fflush(stderr);
    }
    switch (_OvOS_ReadChunk(p, (int)n, in)) {
    case 0:
        break;
    case 1:
        OvMem_Free(p);
        return nullptr;
    default:
        *p = '\0';
        break;
    }
    n = strlen(p);
    while (n > 0 && p[n - 1] != '\n') {
        if (n + 2 > (size_t)INT_MAX) {
            OvMem_Free(p);
            reader_error(OvExc_OverflowError, "input line too long");
            return nullptr;
        }
        char *np = (char *)OvMem_Realloc(p, n + n + 2);
        if (np == nullptr) {
            OvMem_Free(p);
            reader_error(OvExc_MemoryError, nullptr);
            return nullptr;
        }
        p = np;
        if (_OvOS_ReadChunk(p + n, (int)(n + 2), in) != 0)
            break;
        n += strlen(p + n);
    }
    char *np = (char *)OvMem_Realloc(p, n + 1);
    if (np == nullptr) {
        OvMem_Free(p);
        reader_error(OvExc_MemoryError, nullptr);
        return nullptr;
    }
    return np;
}

extern "C" char *OvOS_Readline(FILE *in, FILE *out, const char *prompt)
{
    if (_OvOS_ReadlineTState != nullptr && _OvOS_ReadlineTState == _OvThreadState_Current) {
        OvErr_SetString(OvExc_RuntimeError, "can't re-enter readline");
        return nullptr;
    }
    if (OvOS_ReadlineFunctionPointer == nullptr)
        OvOS_ReadlineFunctionPointer = _OvOS_StdioReadline;
    if (readline_lock == nullptr)
        readline_lock = OvThread_allocate_lock();

    OvThreadState *tstate = _OvThreadState_Current;
    OvThreadState *saved = release_lock();
    if (readline_lock != nullptr)
        OvThread_acquire_lock(readline_lock, WAIT_LOCK);
    _OvOS_ReadlineTState = tstate;

    // Redirected input never goes through a line-editing hook.
    char *line;
    if (isatty(fileno(in)) && isatty(fileno(out)))
        line = OvOS_ReadlineFunctionPointer(in, out, prompt);
    else
        line = _OvOS_StdioReadline(in, out, prompt);

    take_lock(saved);
    _OvOS_ReadlineTState = nullptr;
    if (readline_lock != nullptr)
        OvThread_release_lock(readline_lock);
    return line;
}
