// The interpreter lock: handing it and the current thread state between threads.
#include <errno.h>
#include <atomic>
#include "fixture.h"

class InterpLock : public OvTest {};

TEST_F(InterpLock, WithoutTheLockOnlyTheStateSwitches)
{
    EXPECT_EQ(OvEval_ThreadsInitialized(), 0);
    OvThreadState *save = OvEval_SaveThread();
    EXPECT_EQ(save, tstate);
    EXPECT_EQ(_OvThreadState_Current, nullptr);
    errno = EIO;
    OvEval_RestoreThread(save);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(_OvThreadState_Current, tstate);

    // The macros bracket a region without a current state.
    Ov_BEGIN_ALLOW_THREADS
    EXPECT_EQ(_OvThreadState_Current, nullptr);
    Ov_BLOCK_THREADS
    EXPECT_EQ(_OvThreadState_Current, tstate);
    Ov_UNBLOCK_THREADS
    EXPECT_EQ(_OvThreadState_Current, nullptr);
    Ov_END_ALLOW_THREADS
    EXPECT_EQ(_OvThreadState_Current, tstate);

    OvEval_ReleaseThread(tstate);
    EXPECT_EQ(_OvThreadState_Current, nullptr);
    OvEval_AcquireThread(tstate);
    EXPECT_EQ(_OvThreadState_Current, tstate);
    OvEval_AcquireLock();  // no lock: nothing to wait for
    OvEval_ReleaseLock();
}

namespace {

// A second thread with its own state that runs only while it holds the interpreter lock.
struct Worker {
    OvThreadState *tstate;
    std::atomic<int> ran{0};
    std::atomic<int> done{0};
    std::atomic<int> saw_current{0};
};

void worker_main(void *raw)
{
    Worker *w = (Worker *)raw;
    OvEval_AcquireThread(w->tstate);
    w->ran = 1;
    w->saw_current = OvThreadState_Get() == w->tstate;
    w->done = 1;
    OvEval_ReleaseThread(w->tstate);
}

}  // namespace

TEST_F(InterpLock, SaveThreadLetsAnotherThreadRun)
{
    OvEval_InitThreads();
    ASSERT_EQ(OvEval_ThreadsInitialized(), 1);
    OvEval_InitThreads();  // a second call changes nothing

    Worker w;
    w.tstate = OvThreadState_New(interp);
    ASSERT_GT(OvThread_start_new_thread(worker_main, &w), 0);
    // The worker cannot get the lock while this thread holds it.
    EXPECT_EQ(w.ran.load(), 0);

    OvThreadState *save = OvEval_SaveThread();
    EXPECT_EQ(save, tstate);
    errno = EAGAIN;
    // Waits for the worker to hand the lock back; errno set before the wait survives.
    OvEval_RestoreThread(save);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(_OvThreadState_Current, tstate);
    // Getting the lock back means the worker has run to its release (no other thread took it).
    // The worker may not yet have done so when the restore came first: repeat the hand-over.
    while (w.done.load() == 0) {
        save = OvEval_SaveThread();
        OvEval_RestoreThread(save);
    }
    EXPECT_EQ(w.saw_current.load(), 1);

    OvThreadState_Clear(w.tstate);
    OvThreadState_Delete(w.tstate);
}

TEST_F(InterpLock, MisuseIsFatal)
{
    EXPECT_DEATH(OvEval_AcquireThread(nullptr),
                 "Fatal Orvane error: OvEval_AcquireThread: NULL new thread state");
    EXPECT_DEATH(OvEval_AcquireThread(tstate),
                 "Fatal Orvane error: OvEval_AcquireThread: non-NULL old thread state");
    EXPECT_DEATH(OvEval_ReleaseThread(nullptr),
                 "Fatal Orvane error: OvEval_ReleaseThread: NULL thread state");
    EXPECT_DEATH(
        {
            OvThreadState *other = OvThreadState_New(interp);
            OvEval_ReleaseThread(other);
        },
        "Fatal Orvane error: OvEval_ReleaseThread: wrong thread state");
    EXPECT_DEATH(
        {
            OvThreadState_Swap(nullptr);
            OvEval_SaveThread();
        },
        "Fatal Orvane error: OvEval_SaveThread: NULL tstate");
    EXPECT_DEATH(OvEval_RestoreThread(nullptr),
                 "Fatal Orvane error: OvEval_RestoreThread: NULL tstate");
}
