// The signal module: installing and reading handlers, the objects SIG_DFL and SIG_IGN, the
// wake-up descriptor, and restoring the host's dispositions at shut-down.
#include "callfixture.h"
#include "excfixture.h"
#include "internal/modinit.h"
#include "internal/signal.h"

#include <csignal>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace callfix;

namespace {

// Fixture for tests that drive the signal module through its script-level functions and then
// compare the result with the host's own view. Signal dispositions belong to the whole process, so
// each test has to hand them back before the next one starts.
class SignalModule : public ExcClassTest {
protected:
    OvObject *mod = nullptr;

    void SetUp() override
    {
        // The base set-up comes first because initsignal() registers the module in
        // interp->modules, where the lookup below finds it. mod is not released in TearDown: the
        // dictionary holds the reference.
        ExcClassTest::SetUp();
        _OvInt_Init();  // SIG_DFL is the small-integer cache's 0
        initsignal();
        mod = OvDict_GetItemString(interp->modules, "signal");
        ASSERT_NE(mod, nullptr);
    }
    void TearDown() override
    {
        // Put the host dispositions back first, then drop signals still marked as pending, so that
        // neither carries over into the next test.
        OvOS_FiniInterrupts();
        _OvSignal_ClearTripped();
        ExcClassTest::TearDown();
    }
    // The caller owns the result and must release it.
    OvObject *get(const char *name) { return OvObject_GetAttrString(mod, name); }
    // signal.<fn>(args...) built from a value-building format.
    OvObject *call(const char *fn, const char *format, ...)
    {
        // The format needs its outer parentheses, as in "(iO)", because the built value is passed
        // on as the argument tuple. A failed call gives nullptr with the exception left set for
        // the test to inspect.
        OvObject *f = get(fn);
        va_list va;
        va_start(va, format);
        OvObject *args = Ov_VaBuildValue(format, va);
        va_end(va);
        OvObject *r = OvObject_Call(f, args, nullptr);
        Ov_DECREF(args);
        Ov_DECREF(f);
        return r;
    }
};

TEST_F(SignalModule, SigintStartsWithTheDefaultHandler)
{
    OvObject *dih = get("default_int_handler");
    OvObject *ign = get("SIG_IGN");
    OvObject *dfl = get("SIG_DFL");
    // signal() returns the handler it replaces, so this one call both installs SIG_IGN and shows
    // what initsignal() had put there.
    OvObject *prev = call("signal", "(iO)", 2, ign);
    EXPECT_EQ(prev, dih);
    Ov_XDECREF(prev);
    OvObject *now = call("getsignal", "(i)", 2);
    EXPECT_EQ(now, ign);
    Ov_XDECREF(now);
    // Host disposition is now ignore.
    struct sigaction sa;
    // A null new action makes sigaction a pure query.
    sigaction(SIGINT, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    // SIG_DFL is the shared int 0; SIG_IGN a long of its own.
    OvObject *zero = OvInt_FromLong(0);
    // This compares pointers, not values, so it holds only while 0 comes from the small-integer
    // cache.
    EXPECT_EQ(zero, dfl);
    EXPECT_TRUE(OvLong_Check(ign));
    prev = call("signal", "(iO)", 15, zero);
    EXPECT_EQ(prev, dfl);
    Ov_XDECREF(prev);
    Ov_DECREF(zero);
    Ov_DECREF(dih);
    Ov_DECREF(ign);
    Ov_DECREF(dfl);
}

TEST_F(SignalModule, Errors)
{
    // A valid callable, so the signal() cases below can fail only on the number.
    OvObject *f = fn([](OvObject *) -> OvObject * { Ov_RETURN_NONE; });
    const struct {
        const char *fn;
        const char *format;
        int sig;
        const char *text;
    } cases[] = {
        {"signal", "(iO)", 1, "ValueError: invalid signal value"},
        {"signal", "(iO)", 23, "ValueError: invalid signal value"},
        {"getsignal", "(i)", 23, "ValueError: signal number out of range"},
        {"getsignal", "(i)", 0, "ValueError: signal number out of range"},
    };
    for (const auto &c : cases) {
        // The third character of the format picks the call: "(iO)" has 'O' there and gets the
        // handler too, while "(i)" has ')' and gets the number alone.
        OvObject *r = c.format[2] == 'O' ? call(c.fn, c.format, c.sig, f) : call(c.fn, c.format, c.sig);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(error(), c.text) << c.sig;
    }
    Ov_DECREF(f);
    // An int is accepted as a handler only if it is SIG_DFL; 1 is neither that nor callable.
    OvObject *one = OvInt_FromLong(1);
    EXPECT_EQ(call("signal", "(iO)", 15, one), nullptr);
    EXPECT_EQ(error(), "TypeError: signal handler must be signal.SIG_IGN, signal.SIG_DFL, or a "
                       "callable object");
    Ov_DECREF(one);
    // No entry for a signal the C runtime does not know.
    OvObject *none = call("getsignal", "(i)", 1);
    EXPECT_EQ(none, Ov_None);
    Ov_XDECREF(none);
    EXPECT_EQ(call("set_wakeup_fd", "(i)", 987654), nullptr);
    EXPECT_EQ(error(), "ValueError: invalid fd");
}

TEST_F(SignalModule, SecondaryThreadsCannotInstall)
{
    OvObject *ign = get("SIG_IGN");
    // Starts as a non-null dummy, so the nullptr check after the join proves that the thread
    // really stored a result.
    OvObject *r = reinterpret_cast<OvObject *>(1);
    std::string err, err2;
    std::thread([&] {
        // The thread needs a state of its own before it touches any object. The exception is
        // recorded in that state, so error() has to be read before the swap back.
        OvThreadState *mine = OvThreadState_New(interp);
        OvThreadState *saved = OvThreadState_Swap(mine);
        r = call("signal", "(iO)", 2, ign);
        err = error();
        // On the main thread -1 is a valid argument that switches the wake-up off, so a failure
        // here can come only from the thread check.
        OvObject *r2 = call("set_wakeup_fd", "(i)", -1);
        EXPECT_EQ(r2, nullptr);
        err2 = error();
        // The state is swapped out before it is cleared and deleted, so it is never current while
        // being destroyed.
        OvThreadState_Swap(saved);
        OvThreadState_Clear(mine);
        OvThreadState_Delete(mine);
    }).join();
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(err, "ValueError: signal only works in main thread");
    EXPECT_EQ(err2, "ValueError: set_wakeup_fd only works in main thread");
    Ov_DECREF(ign);
}

TEST_F(SignalModule, HostSignalRunsTheHandlerAtTheNextCheck)
{
    int got = 0;
    OvObject *h = fn([&got](OvObject *args) -> OvObject * {
        got = (int)OvInt_AsLong(arg(args, 0));
        Ov_RETURN_NONE;
    });
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The return value is the descriptor set before, with -1 meaning none.
    OvObject *prev = call("set_wakeup_fd", "(i)", fds[1]);
    EXPECT_EQ(OvInt_AsLong(prev), -1);
    Ov_XDECREF(prev);
    Ov_XDECREF(call("signal", "(iO)", 15, h));
    // Two signals arrive before any check. They merge into one pending entry, and only the first
    // writes to the pipe, which is why the read below expects 1 byte although the buffer has room
    // for 4.
    raise(SIGTERM);
    raise(SIGTERM);
    EXPECT_EQ(got, 0);  // nothing runs inside the C-level handler
    EXPECT_EQ(OvErr_CheckSignals(), 0);
    EXPECT_EQ(got, 15);
    // Detach the descriptor before closing it, or a later signal would write to a closed or reused
    // number.
    prev = call("set_wakeup_fd", "(i)", -1);
    EXPECT_EQ(OvInt_AsLong(prev), fds[1]);
    Ov_XDECREF(prev);
    // With the write end closed, a read from an empty pipe returns 0 instead of blocking, so a
    // missing byte fails the test rather than hanging it.
    close(fds[1]);
    char buf[4];
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 1);
    close(fds[0]);
    Ov_DECREF(h);
    // Shut-down puts the host's default back for every signal the module changed.
    OvOS_FiniInterrupts();
    struct sigaction sa;
    sigaction(SIGTERM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
    // SIGINT is covered as well, although this test never set it, because initsignal() installs a
    // handler for it.
    sigaction(SIGINT, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
    initsignal();  // for TearDown
}

TEST_F(SignalModule, DefaultIntHandlerRaisesKeyboardInterrupt)
{
    EXPECT_EQ(call("default_int_handler", "(iO)", 2, Ov_None), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_KeyboardInterrupt);
    // Clear the first exception, or the check after the raise could pass on the old one. There, -1
    // reports that a handler raised; a handler that returns normally gives 0.
    OvErr_Clear();
    // Ctrl-C through the host: KeyboardInterrupt at the next check.
    raise(SIGINT);
    EXPECT_EQ(OvErr_CheckSignals(), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_KeyboardInterrupt);
    OvErr_Clear();
}

TEST_F(SignalModule, ConstantsAndSignalNumbers)
{
    // The numbers are the module's own and can differ from the host's: SIGABRT is 22 here but 6 on
    // Linux. NSIG is 23, one above the highest valid number.
    const struct {
        const char *name;
        Ov_long value;
    } cases[] = {{"SIGINT", 2},   {"SIGBREAK", 21}, {"SIGILL", 4},       {"SIGABRT", 22},
                 {"SIGFPE", 8},   {"SIGSEGV", 11},  {"SIGTERM", 15},     {"CTRL_C_EVENT", 0},
                 {"CTRL_BREAK_EVENT", 1}, {"NSIG", 23}};
    for (const auto &c : cases) {
        OvObject *v = get(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(OvInt_AsLong(v), c.value) << c.name;
        Ov_DECREF(v);
    }
    // 3 lies within the range but names no signal in this numbering, even though it is SIGQUIT on
    // Linux. SIGQUIT is reached through 21 instead.
    EXPECT_EQ(OvOS_getsig(3), SIG_ERR);
    EXPECT_EQ(_OvSignal_HostNumber(21), SIGQUIT);
    EXPECT_EQ(_OvSignal_HostNumber(22), SIGABRT);
}

// Uses no fixture, since the statement runs in a child process and builds its own interpreter
// there. If a handler merely noted the signal and returned, the faulting store would run again and
// fault again without end. The child must therefore die of SIGSEGV itself; reaching _exit(0) would
// mean that the write did not fault, and the test would fail.
TEST(SignalFaultDeathTest, KernelFaultWithALanguageHandlerEndsTheProcess)
{
    // A handler for SIGSEGV must not turn a real fault into an endless loop.
    EXPECT_EXIT(
        {
            OvInterpreterState *interp = OvInterpreterState_New();
            OvThreadState_Swap(OvThreadState_New(interp));
            interp->modules = OvDict_New();
            _Ov_ReadyTypes();
            _OvExc_ReadyClasses();
            initsignal();
            OvObject *mod = OvDict_GetItemString(interp->modules, "signal");
            OvObject *h = OvObject_GetAttrString(mod, "default_int_handler");
            OvObject_CallMethod(mod, "signal", "(iO)", 11, h);
            // A page that may not be written: the kernel raises the fault.
            volatile char *p = (volatile char *)mmap(nullptr, 4096, PROT_NONE,
                                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *p = 1;
            _exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
