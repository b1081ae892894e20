// Platform layer: pointer text, debugger hook, events, thread ids.
#include "platform/ovplatform.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <time.h>
#include <atomic>

void OvPlat_FormatPointer(char *buf, const void *p)
{
    static const char digits[] = "0123456789ABCDEF";
    uintptr_t v = (uintptr_t)p;
    for (int i = 15; i >= 0; i--) {
        buf[i] = digits[v & 0xF];
        v >>= 4;
    }
    buf[16] = '\0';
}

void OvPlat_DebuggerOutput(const char *) {}

void OvPlat_PrepareWrite(void *p, size_t n)
{
#ifdef MADV_POPULATE_WRITE
    // Kernels without the request refuse it once; it is not asked again.
    static std::atomic<bool> refused{false};
    if (!refused.load(std::memory_order_relaxed) && madvise(p, n, MADV_POPULATE_WRITE) != 0 &&
        errno == EINVAL)
        refused.store(true, std::memory_order_relaxed);
#else
    (void)p;
    (void)n;
#endif
}

struct OvPlat_Event {
    sem_t sem;
};

OvPlat_Event *OvPlat_EventNew(void)
{
    OvPlat_Event *e = (OvPlat_Event *)malloc(sizeof(OvPlat_Event));
    if (e == nullptr)
        return nullptr;
    if (sem_init(&e->sem, 0, 0) != 0) {
        free(e);
        return nullptr;
    }
    return e;
}

void OvPlat_EventFree(OvPlat_Event *e)
{
    if (e == nullptr)
        return;
    sem_destroy(&e->sem);
    free(e);
}

void OvPlat_EventSignal(OvPlat_Event *e) { sem_post(&e->sem); }

int OvPlat_EventWait(OvPlat_Event *e)
{
    while (sem_wait(&e->sem) != 0) {
        if (errno != EINTR)
            return 0;
    }
    return 1;
}

struct timespec OvPlat_MonotonicDeadline(Ov_ulong ms)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += (time_t)(ms / 1000);
    deadline.tv_nsec += (long)(ms % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    return deadline;
}

int OvPlat_EventTimedWait(OvPlat_Event *e, Ov_ulong ms)
{
    // One deadline on the monotonic clock, so that interrupted waits resume for the rest.
    struct timespec deadline = OvPlat_MonotonicDeadline(ms);
    for (;;) {
        if (sem_clockwait(&e->sem, CLOCK_MONOTONIC, &deadline) == 0)
            return 1;
        if (errno == ETIMEDOUT)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

void OvPlat_EventReset(OvPlat_Event *e)
{
    while (sem_trywait(&e->sem) == 0) {
    }
}

// Thread ids are handed out in order, starting at 1, so that they fit the specified 32-bit
// width and are never 0 (the "no owner" value of locks).
static std::atomic<Ov_long> next_thread_id{1};
static thread_local Ov_long this_thread_id = 0;

Ov_long OvPlat_ReserveThreadId(void) { return next_thread_id.fetch_add(1); }

void OvPlat_AdoptThreadId(Ov_long id) { this_thread_id = id; }

Ov_long OvPlat_ThreadId(void)
{
    if (this_thread_id == 0)
        this_thread_id = OvPlat_ReserveThreadId();
    return this_thread_id;
}
