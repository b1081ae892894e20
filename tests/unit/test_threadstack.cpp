// The bounds of a thread's stack as the platform layer reports them: on the main thread they
// are worked out from the loader's records and the stack limit rather than read from the
// process's memory map, and must be the thread library's own, whatever the limit.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include "platform/ovthreads.h"

namespace {

struct Bounds {
    char *low = nullptr;
    size_t size = 0;
};

Bounds library_bounds()
{
    Bounds b;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *addr;
        if (pthread_attr_getstack(&attr, &addr, &b.size) == 0)
            b.low = (char *)addr;
        pthread_attr_destroy(&attr);
    }
    return b;
}

void expect_library_bounds(const char *what)
{
    Bounds ours, lib = library_bounds();
    ASSERT_TRUE(OvPlat_ThreadStack(&ours.low, &ours.size)) << what;
    ASSERT_NE(lib.low, nullptr) << what;
    EXPECT_EQ((void *)ours.low, (void *)lib.low) << what;
    EXPECT_EQ(ours.size, lib.size) << what;
    char here;
    EXPECT_GT(&here, ours.low) << what;
    EXPECT_LT(&here, ours.low + ours.size) << what;
}

TEST(ThreadStack, MainThreadUnderSeveralLimits)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
    expect_library_bounds("as started");
    // Lower limits, one not a whole number of pages, and one above the room the quick answer
    // relies on (the library is asked then).
    const rlim_t limits[] = {(rlim_t)1 << 20, ((rlim_t)3 << 20) + 123, (rlim_t)256 << 20};
    for (rlim_t limit : limits) {
        if (saved.rlim_max != RLIM_INFINITY && limit > saved.rlim_max)
            continue;
        struct rlimit rl = saved;
        rl.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_STACK, &rl), 0);
        expect_library_bounds(std::to_string(limit).c_str());
    }
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &saved), 0);
}

void *on_thread(void *)
{
    expect_library_bounds("another thread");
    return nullptr;
}

TEST(ThreadStack, OtherThread)
{
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, nullptr, on_thread, nullptr), 0);
    pthread_join(th, nullptr);
}

}  // namespace
