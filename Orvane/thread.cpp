// Threads, binary locks and thread-local storage over pthreads.
#include "internal/core.h"
#include "platform/ovplatform.h"

#include <pthread.h>
#include <signal.h>
#include <atomic>

OV_SOURCE_FILE("Orvane\\thread");

namespace {

// A lock is an interlocked counter (-1 free; n >= 0 held with n waiters), the holder's id
// and an auto-reset event on which waiters block.
struct OvThreadLock {
    std::atomic<int> owned;
    Ov_long owner;
    OvPlat_Event *event;
};

struct OvThreadBootstrap {
    void (*func)(void *);
    void *arg;
    Ov_long id;
};

std::atomic<int> thread_initialized{0};
size_t thread_stacksize = 0;

void *bootstrap(void *raw)
{
    OvThreadBootstrap *b = (OvThreadBootstrap *)raw;
    void (*func)(void *) = b->func;
    void *arg = b->arg;
    OvPlat_AdoptThreadId(b->id);
    free(b);
    func(arg);
    return nullptr;
}

}  // namespace

extern "C" {

void OvThread_init_thread(void) { thread_initialized = 1; }

Ov_long OvThread_start_new_thread(void (*func)(void *), void *arg)
{
    thread_initialized = 1;
    OvThreadBootstrap *b = (OvThreadBootstrap *)malloc(sizeof(OvThreadBootstrap));
    if (b == nullptr)
        return -1;
    b->func = func;
    b->arg = arg;
    b->id = OvPlat_ReserveThreadId();
    Ov_long id = b->id;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (thread_stacksize != 0)
        pthread_attr_setstacksize(&attr, thread_stacksize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

    // New threads block signals so that they reach the main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t th;
    int rc = pthread_create(&th, &attr, bootstrap, b);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free(b);
        return -1;
    }
    return id;
}

Ov_long OvThread_get_thread_ident(void)
{
    thread_initialized = 1;
    return OvPlat_ThreadId();
}

void OvThread_exit_thread(void)
{
    if (!thread_initialized)
        exit(0);
    pthread_exit(nullptr);
}

OvThread_type_lock OvThread_allocate_lock(void)
{
    thread_initialized = 1;
    OvThreadLock *lock = (OvThreadLock *)malloc(sizeof(OvThreadLock));
    if (lock == nullptr)
        return nullptr;
    new (&lock->owned) std::atomic<int>(-1);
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
        int ok = 1;
        if (lock->owned.fetch_add(1) != -1)
            ok = OvPlat_EventWait(lock->event);
        if (ok)
            lock->owner = OvPlat_ThreadId();
        return ok;
    }
    int expected = -1;
    if (!lock->owned.compare_exchange_strong(expected, 0))
        return 0;
    lock->owner = OvPlat_ThreadId();
    return 1;
}

void OvThread_release_lock(OvThread_type_lock raw)
{
    OvThreadLock *lock = (OvThreadLock *)raw;
    if (lock == nullptr)
        return;
    // A free lock stays free: decrementing past -1 would make every later acquire wait for a
    // hand-over that never comes.
    lock->owner = 0;
    int owned = lock->owned.load();
    do {
        if (owned < 0)
            return;
    } while (!lock->owned.compare_exchange_weak(owned, owned - 1));
    if (owned - 1 >= 0)
        OvPlat_EventSignal(lock->event);
}

size_t OvThread_get_stacksize(void) { return thread_stacksize; }

int OvThread_set_stacksize(size_t size)
{
    if (size == 0) {
        thread_stacksize = 0;
        return 0;
    }
    if (size < 0x8000 || size > 0xFFFFFFF)
        return -1;
    thread_stacksize = size;
    return 0;
}

// Thread-local storage: keys are pthread keys; the first value stored for a thread wins.
int OvThread_create_key(void)
{
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        return -1;
    return (int)key;
}

void OvThread_delete_key(int key) { pthread_key_delete((pthread_key_t)key); }

int OvThread_set_key_value(int key, void *value)
{
    if (pthread_getspecific((pthread_key_t)key) != nullptr)
        return 0;
    return pthread_setspecific((pthread_key_t)key, value) == 0 ? 0 : -1;
}

void *OvThread_get_key_value(int key) { return pthread_getspecific((pthread_key_t)key); }

void OvThread_delete_key_value(int key) { pthread_setspecific((pthread_key_t)key, nullptr); }

void OvThread_ReInitTLS(void) {}

}  // extern "C"
