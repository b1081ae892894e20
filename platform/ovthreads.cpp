// Platform threads and thread-local slots over pthreads.
#include "platform/ovthreads.h"
#include "platform/errnomap.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" void *__libc_stack_end;  // where the loader recorded the start of the first stack

namespace {

struct Start {
    void (*entry)(void *);
    void *arg;
};

void *trampoline(void *raw)
{
    Start s = *(Start *)raw;
    free(raw);
    s.entry(s.arg);
    return nullptr;
}

// A thread of the library may still run its code after shut-down, so once one has started,
// the library stays mapped when its host unloads it.
void keep_library_mapped()
{
    static bool pinned = false;
    if (__atomic_exchange_n(&pinned, true, __ATOMIC_ACQ_REL))
        return;
    Dl_info info;
    if (dladdr((void *)&keep_library_mapped, &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

bool OvPlat_ThreadStart(void (*entry)(void *), void *arg, size_t stacksize)
{
    // The specified host keeps the default reservation of a thread's stack (1 MB) when a
    // smaller size is asked for; a smaller stack here would let deep frames step over its
    // guard page.
    if (stacksize != 0 && stacksize < OvPlat_MIN_THREAD_STACK)
        stacksize = OvPlat_MIN_THREAD_STACK;
    Start *s = (Start *)malloc(sizeof(Start));
    if (s == nullptr)
        return false;
    s->entry = entry;
    s->arg = arg;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        free(s);
        return false;
    }
    bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              (stacksize == 0 || pthread_attr_setstacksize(&attr, stacksize) == 0);
    if (ok) {
        keep_library_mapped();
        // The new thread inherits this mask; the caller's own is put back at once.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        pthread_t th;
        ok = pthread_create(&th, &attr, trampoline, s) == 0;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    pthread_attr_destroy(&attr);
    if (!ok)
        free(s);
    return ok;
}

void OvPlat_ThreadExit(void) { pthread_exit(nullptr); }

namespace {

// The process's first thread, without asking the thread library: for it, that reads the
// whole memory map of the process (tens of microseconds at every start). The stack mapping
// ends a little above the program's file name, the highest string the kernel put there, and
// may grow down to the stack limit from there (the kernel keeps at least 128 MB below it free
// of other mappings, more when the limit was larger at start); the usable part ends at the
// page above where the program's stack began. The same bounds as the thread library's; false
// when this is another thread or the limit is above that room (the library then looks).

bool main_thread_stack(char **low, size_t *size)
{
    if (gettid() != getpid())
        return false;
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur > ((rlim_t)128 << 20))
        return false;
    const char *execfn = (const char *)getauxval(AT_EXECFN);
    if (execfn == nullptr)
        return false;
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t top = ((uintptr_t)execfn + strlen(execfn) + 1 + page - 1) & ~(page - 1);
    const uintptr_t n = (uintptr_t)rl.rlim_cur & ~(page - 1);
    const uintptr_t end = ((uintptr_t)__libc_stack_end & ~(page - 1)) + page;
    char here;
    if (n == 0 || n > top || end > top || end <= top - n || (uintptr_t)&here >= end ||
        (uintptr_t)&here < top - n)
        return false;
    *low = (char *)(top - n);
    *size = end - (top - n);
    return true;
}

}  // namespace

bool OvPlat_ThreadStack(char **low, size_t *size)
{
    if (main_thread_stack(low, size))
        return true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    void *addr = nullptr;
    size_t n = 0;
    bool ok = pthread_attr_getstack(&attr, &addr, &n) == 0 && addr != nullptr && n != 0;
    pthread_attr_destroy(&attr);
    if (ok) {
        *low = (char *)addr;
        *size = n;
    }
    return ok;
}

int OvPlat_TlsAlloc(void)
{
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        return -1;
    return (int)key;
}

void OvPlat_TlsFree(int slot) { pthread_key_delete((pthread_key_t)slot); }

bool OvPlat_TlsSetValue(int slot, void *value)
{
    return pthread_setspecific((pthread_key_t)slot, value) == 0;
}

void *OvPlat_TlsGetValue(int slot)
{
    int saved_errno = errno;
    Ov_ulong saved_error = OvPlat_GetLastError();
    void *value = pthread_getspecific((pthread_key_t)slot);
    OvPlat_SetLastError(saved_error);
    errno = saved_errno;
    return value;
}
