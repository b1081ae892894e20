// Locks, thread-local storage, thread ids and the interpreter and thread-state lists.
#include <sched.h>
#include <atomic>
#include <unistd.h>
#include "fixture.h"
#include "internal/thread.h"

namespace {
Ov_long owned(OvThread_type_lock lock)
{
    return __atomic_load_n(&((OvThreadLock *)lock)->owned, __ATOMIC_SEQ_CST);
}
}  // namespace

TEST(ThreadLock, AcquireRelease)
{
    OvThread_type_lock lock = OvThread_allocate_lock();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(owned(lock), -1);
    EXPECT_EQ(OvThread_acquire_lock(lock, NOWAIT_LOCK), 1);
    EXPECT_EQ(OvThread_acquire_lock(lock, NOWAIT_LOCK), 0);  // held: refused, unchanged
    EXPECT_EQ(owned(lock), 0);
    EXPECT_EQ(((OvThreadLock *)lock)->owner, OvThread_get_thread_ident());
    OvThread_release_lock(lock);
    EXPECT_EQ(OvThread_acquire_lock(lock, WAIT_LOCK), 1);
    OvThread_release_lock(lock);
    // Releasing a free lock leaves it free, so it can still be taken.
    OvThread_release_lock(lock);
    EXPECT_EQ(owned(lock), -1);
    EXPECT_EQ(OvThread_acquire_lock(lock, NOWAIT_LOCK), 1);
    OvThread_release_lock(lock);
    EXPECT_EQ(OvThread_acquire_lock(nullptr, WAIT_LOCK), 0);
    OvThread_release_lock(nullptr);
    OvThread_free_lock(lock);
    OvThread_free_lock(nullptr);
}

namespace {
struct Handover {
    OvThread_type_lock lock;
    std::atomic<int> result{-1};
    std::atomic<Ov_long> id{0};
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
};
void waiter(void *raw)
{
    Handover *h = (Handover *)raw;
    h->id = OvThread_get_thread_ident();
    h->result = OvThread_acquire_lock(h->lock, WAIT_LOCK);
    while (!h->go.load())
        sched_yield();
    OvThread_release_lock(h->lock);
    h->done = true;
}
}  // namespace

TEST(ThreadLock, ReleaseHandsLockToWaiter)
{
    Handover h;
    h.lock = OvThread_allocate_lock();
    ASSERT_EQ(OvThread_acquire_lock(h.lock, WAIT_LOCK), 1);
    Ov_long id = OvThread_start_new_thread(waiter, &h);
    ASSERT_GT(id, 0);
    // However long the waiter takes to start, it is counted before it blocks.
    while (owned(h.lock) < 1)
        sched_yield();
    EXPECT_EQ(h.result.load(), -1);  // still waiting
    OvThread_release_lock(h.lock);
    // Handed over, not freed: nobody else can take it, not even without waiting.
    EXPECT_EQ(owned(h.lock), 0);
    EXPECT_EQ(OvThread_acquire_lock(h.lock, NOWAIT_LOCK), 0);
    while (h.result.load() == -1)
        sched_yield();
    EXPECT_EQ(h.result.load(), 1);
    EXPECT_EQ(h.id.load(), id);  // the id returned is the one the thread reports
    EXPECT_NE(id, OvThread_get_thread_ident());
    EXPECT_EQ(((OvThreadLock *)h.lock)->owner, id);
    h.go = true;
    EXPECT_EQ(OvThread_acquire_lock(h.lock, WAIT_LOCK), 1);
    OvThread_release_lock(h.lock);
    while (!h.done.load())
        sched_yield();
    OvThread_free_lock(h.lock);
}

TEST(Thread, StackSizeAndKeys)
{
    EXPECT_EQ(OvThread_set_stacksize(32767), -1);
    EXPECT_EQ(OvThread_set_stacksize(0x10000000), -1);
    EXPECT_EQ(OvThread_set_stacksize(32768), 0);
    EXPECT_EQ(OvThread_get_stacksize(), 32768u);
    EXPECT_EQ(OvThread_set_stacksize(0), 0);

    int key = OvThread_create_key();
    int a = 1, b = 2;
    EXPECT_EQ(OvThread_get_key_value(key), nullptr);
    EXPECT_EQ(OvThread_set_key_value(key, &a), 0);
    EXPECT_EQ(OvThread_set_key_value(key, &b), 0);  // the first value stays
    EXPECT_EQ(OvThread_get_key_value(key), &a);
    OvThread_delete_key_value(key);
    EXPECT_EQ(OvThread_get_key_value(key), nullptr);
    OvThread_delete_key(key);
}

TEST(ThreadState, ListsAndClearing)
{
    OvInterpreterState *interp = OvInterpreterState_New();
    ASSERT_NE(interp, nullptr);
    EXPECT_EQ(OvInterpreterState_Head(), interp);
    OvThreadState *t1 = OvThreadState_New(interp);
    OvThreadState *t2 = OvThreadState_New(interp);
    EXPECT_EQ(OvInterpreterState_ThreadHead(interp), t2);  // newest first
    EXPECT_EQ(OvThreadState_Next(t2), t1);
    EXPECT_EQ(t1->thread_id, OvThread_get_thread_ident());
    EXPECT_EQ(t1->interp, interp);
    EXPECT_NE(_OvThreadState_GetFrame, nullptr);

    EXPECT_EQ(OvThreadState_Swap(t1), nullptr);
    EXPECT_EQ(OvThreadState_Get(), t1);
    OvErr_SetObject(OvExc_ValueError, Ov_None);
    EXPECT_EQ(OvThreadState_Swap(nullptr), t1);
    OvThreadState_Clear(t1);
    EXPECT_EQ(t1->pending_type, nullptr);
    EXPECT_EQ(t1->pending_value, nullptr);

    EXPECT_DEATH(
        {
            OvThreadState_Swap(t1);
            OvThreadState_Delete(t1);
        },
        "Fatal Orvane error: OvThreadState_Delete: tstate is still current");
    OvThreadState_Delete(t1);
    EXPECT_EQ(OvInterpreterState_ThreadHead(interp), t2);
    OvInterpreterState_Clear(interp);
    OvInterpreterState_Delete(interp);  // deletes t2 with it
    EXPECT_NE(OvInterpreterState_Head(), interp);
}

namespace {
struct Exiter {
    std::atomic<int> stage{0};
};
void exiter(void *raw)
{
    Exiter *e = (Exiter *)raw;
    e->stage = 1;
    OvThread_exit_thread();
    e->stage = 2;  // never reached
}
}  // namespace

TEST(Thread, ExitEndsTheThreadOrAnUnthreadedProcess)
{
    // Before anything used threads, exiting ends the whole process with status 0.
    EXPECT_EXIT(OvThread_exit_thread(), ::testing::ExitedWithCode(0), "");

    Exiter e;
    ASSERT_GT(OvThread_start_new_thread(exiter, &e), 0);
    while (e.stage.load() == 0)
        sched_yield();
    // The thread ends inside the call (it never gets further); this process goes on.
    for (int i = 0; i < 1000; i++)
        sched_yield();
    EXPECT_EQ(e.stage.load(), 1);
}
