// Threads, binary locks and thread-local storage over the platform layer.
#include "internal/core.h"
#include "internal/thread.h"
#include "platform/ovplatform.h"
#include "platform/ovthreads.h"

OV_SOURCE_FILE("windows\\thread");

namespace {

struct OvThreadBootstrap {
    void (*func)(void *);
    void *arg;
    Ov_long id;
};

void bootstrap(void *raw)
{
    OvThreadBootstrap *b = (OvThreadBootstrap *)raw;
    void (*func)(void *) = b->func;
    void *arg = b->arg;
    OvPlat_AdoptThreadId(b->id);
    free(b);
    _OvThread_InitStackGuard();
    func(arg);
}

}  // namespace

extern "C" {

Ov_long OvThread_start_new_thread(void (*func)(void *), void *arg)
{
    _OvThread_SetInitialized();
    OvThreadBootstrap *b = (OvThreadBootstrap *)malloc(sizeof(OvThreadBootstrap));
    if (b == nullptr)
        return -1;
    b->func = func;
    b->arg = arg;
    // The id is fixed here, so the caller has it even before the thread runs.
    b->id = OvPlat_ReserveThreadId();
    Ov_long id = b->id;
    size_t stack = _OvThread_StackSize();
    if (!OvPlat_ThreadStart(bootstrap, b, stack != 0 ? stack : OV_THREAD_STACK_DEFAULT)) {
        free(b);
        return -1;
    }
    return id;
}

void OvThread_exit_thread(void)
{
    if (!_OvThread_Initialized())
        exit(0);
    OvPlat_ThreadExit();
}

OvThread_type_lock OvThread_allocate_lock(void)
{
    _OvThread_SetInitialized();
    OvThreadLock *lock = (OvThreadLock *)malloc(sizeof(OvThreadLock));
    if (lock == nullptr)
        return nullptr;
    lock->owned = -1;
    lock->owner = 0;
    lock->event = OvPlat_EventNew();
    if (lock->event == nullptr) {
        free(lock);
        return nullptr;
    }
    return lock;
}

void OvThread_free_lock(OvThread_type_lock raw)
{
    OvThreadLock *lock = (OvThreadLock *)raw;
    if (lock == nullptr)
        return;
    OvPlat_EventFree(lock->event);
    free(lock);
}

int OvThread_acquire_lock(OvThread_type_lock raw, int waitflag)
{
    OvThreadLock *lock = (OvThreadLock *)raw;
    if (lock == nullptr)
        return 0;
    if (waitflag) {
        // Counted in `owned` from here on, so a release will signal this waiter.
        int ok = 1;
        if (OvPlat_InterlockedIncrement(&lock->owned) != 0)
            ok = OvPlat_EventWait(lock->event);
        if (ok)
            __atomic_store_n(&lock->owner, OvPlat_ThreadId(), __ATOMIC_RELAXED);
        return ok;
    }
    if (OvPlat_InterlockedCompareExchange(&lock->owned, 0, -1) != -1)
        return 0;
    __atomic_store_n(&lock->owner, OvPlat_ThreadId(), __ATOMIC_RELAXED);
    return 1;
}

void OvThread_release_lock(OvThread_type_lock raw)
{
    OvThreadLock *lock = (OvThreadLock *)raw;
    if (lock == nullptr)
        return;
    __atomic_store_n(&lock->owner, 0, __ATOMIC_RELAXED);
    // A free lock stays free: counting below -1 would make every later acquire wait for a
    // hand-over that never comes.
    Ov_long owned = OvPlat_InterlockedRead(&lock->owned);
    for (;;) {
        if (owned < 0)
            return;
        Ov_long seen = OvPlat_InterlockedCompareExchange(&lock->owned, owned - 1, owned);
        if (seen == owned)
            break;
        owned = seen;
    }
    // Threads still wait: exactly one is woken, and the lock is already its own.
    if (owned - 1 >= 0)
        OvPlat_EventSignal(lock->event);
}

// Thread-local storage: the first value stored for a thread wins.
int OvThread_create_key(void) { return OvPlat_TlsAlloc(); }

void OvThread_delete_key(int key) { OvPlat_TlsFree(key); }

int OvThread_set_key_value(int key, void *value)
{
    if (OvPlat_TlsGetValue(key) != nullptr)
        return 0;
    return OvPlat_TlsSetValue(key, value) ? 0 : -1;
}

void *OvThread_get_key_value(int key) { return OvPlat_TlsGetValue(key); }

void OvThread_delete_key_value(int key) { OvPlat_TlsSetValue(key, nullptr); }

}  // extern "C"
