// Thread states: asynchronous exceptions, per-thread dictionaries, current frames, deleting
// the current state and the GIL-state interface, with real threads.
#include <sched.h>
#include <atomic>
#include "fixture.h"
#include "internal/codebuilder.h"

// Tests how thread states are found, made current, counted and deleted, first on one thread and
// then with a second real one. The base fixture supplies interp and tstate, and this class readies
// the types and ints that the tests create. GILStateTest adds the per-thread slot on top, through
// which OvGILState_Ensure and OvGILState_Release find a thread's state. Tests that change the
// current state or the lock put tstate back before they go on to use it.
class ThreadStateTest : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(_OvInt_Init(), 1);
    }
};

TEST_F(ThreadStateTest, AsyncExceptions)
{
    OvThreadState *other = OvThreadState_New(interp);
    // A new state carries the id of the thread that made it, here the same as tstate's. The
    // made-up id lets the search tell the two apart, and the offset 2000 matches neither, so that
    // call reports 0 states changed.
    other->thread_id = tstate->thread_id + 1000;
    EXPECT_EQ(OvThreadState_SetAsyncExc(tstate->thread_id + 2000, OvExc_KeyError), 0);
    EXPECT_EQ(other->async_exc, nullptr);
    EXPECT_EQ(OvThreadState_SetAsyncExc(other->thread_id, OvExc_KeyError), 1);
    EXPECT_EQ(other->async_exc, OvExc_KeyError);
    EXPECT_EQ(tstate->async_exc, nullptr);
    // Null cancels a pending one.
    EXPECT_EQ(OvThreadState_SetAsyncExc(other->thread_id, nullptr), 1);
    EXPECT_EQ(other->async_exc, nullptr);
    OvThreadState_Clear(other);
    OvThreadState_Delete(other);
}

TEST_F(ThreadStateTest, PerThreadDictionary)
{
    OvObject *d = OvThreadState_GetDict();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(OvDict_CheckExact(d));
    EXPECT_EQ(OvThreadState_GetDict(), d);  // made once
    OvThreadState_Swap(nullptr);
    // With no current state the answer is null, and the check after the swap back shows that no
    // exception was set.
    EXPECT_EQ(OvThreadState_GetDict(), nullptr);
    OvThreadState_Swap(tstate);
    EXPECT_EQ(pending(), nullptr);
}

TEST_F(ThreadStateTest, CurrentFramesSkipThreadsWithoutAFrame)
{
    OvThreadState *idle = OvThreadState_New(interp);
    // With an id of its own, the idle state would show up as a second key if it weren't skipped.
    idle->thread_id = tstate->thread_id + 1;
    OvCodeBuilder b;
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    OvCodeObject *co = b.build();
    OvObject *globals = OvDict_New();
    OvFrameObject *f = OvFrame_New(tstate, co, globals, nullptr);
    // The frame is never run; it is only hung on the state so that there is something to report.
    // It must be unhooked again before its reference is dropped, or tstate would point at a freed
    // frame.
    tstate->frame = f;

    OvObject *frames = _OvThread_CurrentFrames();
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(OvDict_Size(frames), 1);
    OvObject *key = OvInt_FromLong(tstate->thread_id);
    EXPECT_EQ(OvDict_GetItem(frames, key), (OvObject *)f);
    Ov_DECREF(key);
    Ov_DECREF(frames);

    tstate->frame = nullptr;
    Ov_DECREF(f);
    Ov_DECREF(globals);
    Ov_DECREF(co);
    OvThreadState_Clear(idle);
    OvThreadState_Delete(idle);
}

TEST_F(ThreadStateTest, DeleteCurrent)
{
    OvThreadState *other = OvThreadState_New(interp);
    OvThreadState_Swap(other);
    OvThreadState_DeleteCurrent();
    EXPECT_EQ(_OvThreadState_Current, nullptr);
    EXPECT_EQ(OvInterpreterState_ThreadHead(interp), tstate);
    EXPECT_EQ(OvThreadState_Next(tstate), nullptr);
    // Death tests run their statement in a child process, so this process's states stay as they
    // were.
    EXPECT_DEATH(OvThreadState_DeleteCurrent(),
                 "Fatal Orvane error: OvThreadState_DeleteCurrent: no current tstate");
    EXPECT_DEATH(OvThreadState_Get(), "Fatal Orvane error: OvThreadState_Get: no current thread");
    OvThreadState_Swap(tstate);
    // Deleting the interpreter also deletes its thread states, and that stops at tstate because it
    // is current again.
    EXPECT_DEATH(OvInterpreterState_Delete(interp),
                 "Fatal Orvane error: OvThreadState_Delete: tstate is still current");
}

// Setup ties tstate to this thread's slot, which is empty before it and empty again after the
// teardown. The teardown comes first in TearDown, ahead of the base fixture's own.
class GILStateTest : public ThreadStateTest {
protected:
    void SetUp() override
    {
        ThreadStateTest::SetUp();
        EXPECT_EQ(OvGILState_GetThisThreadState(), nullptr);  // not active yet
        _OvGILState_Setup(interp, tstate);
    }

    void TearDown() override
    {
        _OvGILState_Teardown();
        EXPECT_EQ(OvGILState_GetThisThreadState(), nullptr);
        ThreadStateTest::TearDown();
    }
};

TEST_F(GILStateTest, MainThreadAlreadyHolds)
{
    EXPECT_EQ(OvGILState_GetThisThreadState(), tstate);
    // The count starts at 1 for the state's own existence, so a matched Ensure and Release go 1,
    // 2, 1 and never reach the 0 at which a state is deleted.
    EXPECT_EQ(tstate->gilstate_counter, 1);
    OvGILStateToken t = OvGILState_Ensure();
    EXPECT_EQ(t, OVGIL_ALREADY_HELD);
    EXPECT_EQ(tstate->gilstate_counter, 2);
    OvGILState_Release(t);
    EXPECT_EQ(tstate->gilstate_counter, 1);
    EXPECT_EQ(_OvThreadState_Current, tstate);

    // A second state made on this thread leaves the first one in the slot.
    OvThreadState *second = OvThreadState_New(interp);
    EXPECT_EQ(OvGILState_GetThisThreadState(), tstate);
    EXPECT_EQ(second->gilstate_counter, 1);
    OvThreadState_Clear(second);
    OvThreadState_Delete(second);
    EXPECT_EQ(OvGILState_GetThisThreadState(), tstate);
}

namespace {

// Carries the other thread's findings to the main thread, which checks them once done is set.
struct Foreign {
    std::atomic<int> first{-1}, second{-1};
    std::atomic<int> counter_after_inner{-1};
    std::atomic<bool> current_after_inner{false};
    std::atomic<OvThreadState *> state{nullptr};
    std::atomic<bool> done{false};
};

void foreign_main(void *raw)
{
    Foreign *fo = (Foreign *)raw;
    OvGILStateToken a = OvGILState_Ensure();
    OvGILStateToken b = OvGILState_Ensure();
    fo->first = a;
    fo->second = b;
    fo->state = OvGILState_GetThisThreadState();
    // The thread may use the library now: it holds the lock and its state is current.
    OvObject *list = OvList_New(0);
    Ov_DECREF(list);
    OvGILState_Release(b);
    // The inner release only lowers the count from 2 to 1, so the state is still there to be read.
    // After the outer release the stored pointer must not be followed any more.
    fo->counter_after_inner = fo->state.load()->gilstate_counter;
    fo->current_after_inner = _OvThreadState_Current == fo->state.load();
    OvGILState_Release(a);  // deletes the state and lets the lock go
    fo->done = true;
}

}  // namespace

TEST_F(GILStateTest, ForeignThreadGetsAStateAndTheLock)
{
    OvEval_InitThreads();
    Foreign fo;
    ASSERT_GT(OvThread_start_new_thread(foreign_main, &fo), 0);
    // The main thread has to let the lock go here. Otherwise the other thread would block in its
    // first Ensure, done would never be set and the loop below would not end.
    OvThreadState *save = OvEval_SaveThread();
    while (!fo.done.load())
        sched_yield();
    // The lock and tstate are taken back before the checks below look at the interpreter's list of
    // states.
    OvEval_RestoreThread(save);

    EXPECT_EQ(fo.first.load(), OVGIL_ACQUIRED);
    EXPECT_EQ(fo.second.load(), OVGIL_ALREADY_HELD);
    EXPECT_EQ(fo.counter_after_inner.load(), 1);
    EXPECT_TRUE(fo.current_after_inner.load());
    // Its state is gone again; only this thread's remains.
    EXPECT_EQ(OvInterpreterState_ThreadHead(interp), tstate);
    EXPECT_EQ(OvThreadState_Next(tstate), nullptr);
    EXPECT_EQ(_OvThreadState_Current, tstate);
}

TEST_F(GILStateTest, ReleaseMisuseIsFatal)
{
    EXPECT_DEATH(
        {
            OvThreadState_Swap(nullptr);
            OvGILState_Release(OVGIL_ALREADY_HELD);
        },
        "Fatal Orvane error: This thread state must be current when releasing");
    // The swap to null has to come first, since deleting a current state is fatal with a different
    // message. With the slot emptied, the release finds no state at all, unlike the case above,
    // where it finds one that isn't current.
    EXPECT_DEATH(
        {
            OvThreadState_Swap(nullptr);
            OvThreadState_Delete(tstate);  // empties this thread's slot
            OvGILState_Release(OVGIL_ALREADY_HELD);
        },
        "Fatal Orvane error: auto-releasing thread-state, but no thread-state for this thread");
}
