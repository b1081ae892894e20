// The signal check: tripped signals run their handlers in the main thread, lowest number
// first, with (number, frame); a raising handler stops the check; the wake-up descriptor
// gets one byte per batch; the simulated interrupt and its poll.
#include "callfixture.h"
#include "internal/signal.h"
#include <thread>
#include <unistd.h>
#include <vector>

using namespace callfix;

namespace {

class Signals : public OvTest {
protected:
    std::vector<int> ran;

    void SetUp() override
    {
        OvTest::SetUp();
        _OvSignal_SetMainThread();
        _OvSignal_ClearTripped();
    }

    void TearDown() override
    {
        for (int sig = 1; sig < OvSIG_NSIG; sig++)
            Ov_XDECREF(_OvSignal_SwapHandler(sig, nullptr));
        _OvSignal_ClearTripped();
        _OvSignal_SetWakeupFd(-1);
        OvTest::TearDown();
    }

    // A handler that records its signal number and checks the frame argument (None: no
    // frame runs); with `fail` it raises ValueError.
    void install(int sig, bool fail = false)
    {
        OvObject *h = fn([this, fail](OvObject *args) -> OvObject * {
            EXPECT_EQ(OvTuple_GET_SIZE(args), 2);
            ran.push_back((int)OvInt_AsLong(arg(args, 0)));
            EXPECT_EQ(arg(args, 1), Ov_None);
            if (fail) {
                OvErr_SetString(OvExc_ValueError, "handler failed");
                return nullptr;
            }
            Ov_RETURN_NONE;
        });
        Ov_XDECREF(_OvSignal_SwapHandler(sig, h));
    }
};

}  // namespace

TEST_F(Signals, TrippedHandlersRunOnceLowestNumberFirst)
{
    EXPECT_EQ(OvErr_CheckSignals(), 0);
    install(OvSIG_INT);
    install(OvSIG_TERM);
    install(OvSIG_FPE);
    _OvSignal_Trip(OvSIG_TERM);
    _OvSignal_Trip(OvSIG_INT);
    EXPECT_EQ(OvErr_CheckSignals(), 0);
    EXPECT_EQ(ran, (std::vector<int>{OvSIG_INT, OvSIG_TERM}));
    // Handled signals do not run again.
    EXPECT_EQ(OvErr_CheckSignals(), 0);
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(Signals, RaisingHandlerStopsTheCheckAndTheRestWaitsForTheNextSignal)
{
    install(OvSIG_INT, true);
    install(OvSIG_TERM);
    install(OvSIG_ABRT);
    _OvSignal_Trip(OvSIG_INT);
    _OvSignal_Trip(OvSIG_TERM);
    EXPECT_EQ(OvErr_CheckSignals(), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "handler failed");
    EXPECT_EQ(ran, (std::vector<int>{OvSIG_INT}));
    // SIGTERM is still tripped, but no check is due until another signal arrives.
    EXPECT_EQ(OvErr_CheckSignals(), 0);
    EXPECT_EQ(ran.size(), 1u);
    _OvSignal_Trip(OvSIG_ABRT);
    EXPECT_EQ(OvErr_CheckSignals(), 0);
    EXPECT_EQ(ran, (std::vector<int>{OvSIG_INT, OvSIG_TERM, OvSIG_ABRT}));
}

TEST_F(Signals, OnlyTheMainThreadRunsHandlers)
{
    install(OvSIG_INT);
    _OvSignal_Trip(OvSIG_INT);
    int other = -2, poll = -2;
    std::thread([&] {
        other = OvErr_CheckSignals();
        poll = OvOS_InterruptOccurred();
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(poll, 0);
    EXPECT_TRUE(ran.empty());
    // The flag stayed set for the main thread.
    EXPECT_EQ(OvErr_CheckSignals(), 0);
    EXPECT_EQ(ran, (std::vector<int>{OvSIG_INT}));
}

TEST_F(Signals, WakeUpDescriptorGetsOneZeroBytePerBatch)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    install(OvSIG_INT);
    install(OvSIG_TERM);
    EXPECT_EQ(_OvSignal_SetWakeupFd(fds[1]), -1);
    _OvSignal_Trip(OvSIG_INT);
    _OvSignal_Trip(OvSIG_TERM);
    EXPECT_EQ(OvErr_CheckSignals(), 0);
    _OvSignal_Trip(OvSIG_INT);
    EXPECT_EQ(_OvSignal_SetWakeupFd(-1), fds[1]);
    close(fds[1]);
    char buf[8];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
}

TEST_F(Signals, SimulatedInterruptAndItsPoll)
{
    OvErr_SetInterrupt();
    EXPECT_EQ(OvOS_InterruptOccurred(), 1);
    EXPECT_EQ(OvOS_InterruptOccurred(), 0);
    // The any-tripped flag is left: the check finds nothing to run.
    EXPECT_EQ(OvErr_CheckSignals(), 0);

    // A tripped signal without a handler fails the check as a call of None would.
    OvErr_SetInterrupt();
    EXPECT_EQ(OvErr_CheckSignals(), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "'NoneType' object is not callable");
}
