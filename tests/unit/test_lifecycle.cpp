// Start-up and shut-down of the whole interpreter: flags from the environment, the stream
// encodings, the exit functions, a second start-up, and the failures that end the process.
// Each test runs in its own process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include "Orvane.h"

namespace {

// Turns an attribute into text that can be compared with a literal. A failed lookup is cleared, so
// no pending error leaks into later calls, and it shows up as "<missing>". The characters are
// copied into the std::string before the repr object that owns them is released.
std::string attr_repr(OvObject *o, const char *name)
{
    OvObject *v = OvObject_GetAttrString(o, name);
    if (v == nullptr) {
        OvErr_Clear();
        return "<missing>";
    }
    OvObject *r = OvObject_Repr(v);
    std::string s = OvString_AS_STRING(r);
    Ov_DECREF(r);
    Ov_DECREF(v);
    return s;
}

// The flag is set ahead of Ov_Initialize so that this start-up already runs without the site
// module.
void start()
{
    Ov_NoSiteFlag = 1;
    Ov_Initialize();
}

// Both globals exist because an exit function takes no argument and returns nothing, so its
// findings have to be left somewhere the test can read after Ov_Finalize.
std::vector<int> exit_order;
// Starts out true and is cleared by an exit function that still finds an initialized interpreter
// or a current thread state.
bool finalized_first = true;

// Each N yields a separate function with its own address, which lets a callback without arguments
// record which registration it belongs to.
template <int N>
void exit_func()
{
    exit_order.push_back(N);
    if (Ov_IsInitialized() || OvThreadState_GET() != nullptr)
        finalized_first = false;
}

using ExitFunc = void (*)(void);
// Expands the sequence 0, 1, 2, ... into the matching function addresses, so element i of the
// result is the function that records i.
template <int... Ns>
std::vector<ExitFunc> exit_funcs(std::integer_sequence<int, Ns...>)
{
    return {&exit_func<Ns>...};
}

}  // namespace

TEST(Lifecycle, SecondInitializeChangesNothingAndFinalizeRunsExitFunctionsLast)
{
    start();
    OvThreadState *ts = OvThreadState_GET();
    ASSERT_NE(ts, nullptr);
    Ov_Initialize();
    // An unchanged thread state pointer shows that the repeated call did not build a second
    // interpreter.
    EXPECT_EQ(OvThreadState_GET(), ts);
    EXPECT_EQ(Ov_IsInitialized(), 1);

    std::vector<ExitFunc> funcs = exit_funcs(std::make_integer_sequence<int, 33>());
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(Ov_AtExit(funcs[i]), 0);
    // The table takes 32 functions; the 33rd is refused with -1, and the size check after
    // shut-down confirms that it was not run.
    EXPECT_EQ(Ov_AtExit(funcs[32]), -1);
    Ov_Finalize();
    EXPECT_EQ(Ov_IsInitialized(), 0);
    ASSERT_EQ(exit_order.size(), 32u);
    // Exit functions run in reverse order of registration: the one registered last records 31
    // first, and function 0 comes at the end.
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(exit_order[i], 31 - i);
    EXPECT_TRUE(finalized_first);
    // Finalizing again does nothing.
    Ov_Finalize();
    EXPECT_EQ(exit_order.size(), 32u);
}

TEST(Lifecycle, SecondStartUpKeepsTheHashSecret)
{
    // Randomization is requested and the seed variable is removed, so the secret cannot come from
    // a seed left in the environment.
    Ov_HashRandomizationFlag = 1;
    unsetenv("ORVANEHASHSEED");
    start();
    // This is a copy of the struct, so the later comparison is against the first start-up's value
    // and not against the live global.
    _Ov_HashSecret_t first = _Ov_HashSecret;
    EXPECT_TRUE(first.prefix != 0 || first.suffix != 0);
    Ov_Finalize();
    start();
    EXPECT_EQ(_Ov_HashSecret.prefix, first.prefix);
    EXPECT_EQ(_Ov_HashSecret.suffix, first.suffix);
    // Running a statement shows that the second interpreter really works, beyond having the same
    // secret.
    EXPECT_EQ(OvRun_SimpleString("x = 1\n"), 0);
    Ov_Finalize();
}

// The process-wide list of -W options outlives a shut-down: an option added between two
// start-ups reaches the second one's sys.warnoptions, which is the same list again.
TEST(Lifecycle, WarnOptionsOutliveAShutDown)
{
    start();
    OvObject *first = OvSys_GetObject("warnoptions");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(OvList_CheckExact(first));
    Ov_Finalize();
    // The option is added while no interpreter is running, so it has to be kept outside
    // interpreter state.
    OvSys_AddWarnOption("ignore::DeprecationWarning");
    start();
    OvObject *second = OvSys_GetObject("warnoptions");
    EXPECT_EQ(second, first);
    // The list is also the assert's message, so a failure prints the actual contents; the uncaught
    // AssertionError would make the call return nonzero.
    EXPECT_EQ(OvRun_SimpleString("import sys\n"
                                 "assert sys.warnoptions == ['ignore::DeprecationWarning'], "
                                 "sys.warnoptions\n"),
              0);
    Ov_Finalize();
}

TEST(Lifecycle, VerboseFromTheEnvironment)
{
    setenv("ORVANEVERBOSE", "0", 1);
    start();
    // The text "0" does not mean off: a non-empty value raises the flag to at least 1, and
    // sys.flags reports the same number.
    EXPECT_EQ(Ov_VerboseFlag, 1);
    OvObject *flags = OvSys_GetObject("flags");
    EXPECT_EQ(attr_repr(flags, "verbose"), "1");
    Ov_Finalize();
}

TEST(Lifecycle, EmptyVariablesAndIgnoredEnvironmentLeaveFlagsAlone)
{
    setenv("ORVANEVERBOSE", "", 1);
    setenv("ORVANEOPTIMIZE", "2", 1);
    // With this flag set, the "2" in ORVANEOPTIMIZE has no effect and the optimize flag stays 0.
    Ov_IgnoreEnvironmentFlag = 1;
    start();
    EXPECT_EQ(Ov_VerboseFlag, 0);
    EXPECT_EQ(Ov_OptimizeFlag, 0);
    Ov_Finalize();
}

TEST(Lifecycle, IoEncodingAppliesToAllThreeStreams)
{
    // The part before the colon names the encoding and the part after it the error handler.
    setenv("ORVANEIOENCODING", "latin-1:replace", 1);
    start();
    for (const char *name : {"stdin", "stdout", "stderr"}) {
        OvObject *f = OvSys_GetObject(name);
        // The expected text is a repr, so the inner quotes belong to it. Streaming the name tells
        // which of the three failed.
        EXPECT_EQ(attr_repr(f, "encoding"), "'latin-1'") << name;
        EXPECT_EQ(attr_repr(f, "errors"), "'replace'") << name;
    }
    Ov_Finalize();
}

TEST(Lifecycle, IoEncodingWithoutHandler)
{
    setenv("ORVANEIOENCODING", "latin-1", 1);
    start();
    OvObject *f = OvSys_GetObject("stdout");
    EXPECT_EQ(attr_repr(f, "encoding"), "'latin-1'");
    // Without a colon no handler is set, and the repr of None carries no quotes, unlike that of a
    // handler name.
    EXPECT_EQ(attr_repr(f, "errors"), "None");
    Ov_Finalize();
}

TEST(Lifecycle, RaisingExitfuncIsReportedAndShutDownGoesOn)
{
    start();
    EXPECT_EQ(OvRun_SimpleString("import sys\n"
                                 "def bad():\n"
                                 "    raise ValueError('late')\n"
                                 "sys.exitfunc = bad\n"),
              0);
    // Capturing starts right before the shut-down, so the text checked below comes from
    // Ov_Finalize alone.
    testing::internal::CaptureStderr();
    Ov_Finalize();
    std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(err.rfind("Error in sys.exitfunc:\n", 0), 0u) << err;
    EXPECT_NE(err.find("ValueError: late\n"), std::string::npos) << err;
    EXPECT_EQ(Ov_IsInitialized(), 0);
}

TEST(LifecycleDeathTest, MissingStartUpModulesEndTheProcess)
{
    static char nowhere[] = "/nonexistent-halvet-home";
    // The block runs in a child process, which has to leave through a normal exit with status 1
    // and not through an abort. The trailing $ requires the import error to be the last text on
    // stderr.
    EXPECT_EXIT(
        {
            Ov_SetOrvaneHome(nowhere);
            Ov_NoSiteFlag = 1;
            Ov_Initialize();
        },
        testing::ExitedWithCode(1), "ImportError: No module named _oserror\n$");
}

TEST(LifecycleDeathTest, EndingAnInterpreterThatHasAnotherThread)
{
    // The extra thread state belongs to the same interpreter as ts, so ts is no longer its sole
    // thread when the interpreter is ended, and the process dies with the message.
    EXPECT_DEATH(
        {
            start();
            OvThreadState *ts = Ov_NewInterpreter();
            OvThreadState_New(ts->interp);
            Ov_EndInterpreter(ts);
        },
        "Ov_EndInterpreter: not the last thread");
}

TEST(Lifecycle, SecondaryInterpreterHasItsOwnModules)
{
    start();
    // Saved now, because Ov_NewInterpreter makes the new interpreter's thread state the current
    // one.
    OvThreadState *main_ts = OvThreadState_GET();
    OvThreadState *ts = Ov_NewInterpreter();
    ASSERT_NE(ts, nullptr);
    EXPECT_NE(ts->interp, main_ts->interp);
    EXPECT_NE(ts->interp->modules, main_ts->interp->modules);
    EXPECT_EQ(OvRun_SimpleString("import sys\nx = len(sys.path)\n"), 0);
    Ov_EndInterpreter(ts);
    // Ending the secondary interpreter leaves no current thread state, so the main one has to be
    // put back before Ov_Finalize can run.
    OvThreadState_Swap(main_ts);
    Ov_Finalize();
}

TEST(Lifecycle, GetsigKnowsOnlyTheRuntimeSignals)
{
    // Signal 3 is SIGQUIT on POSIX systems, yet the answer is SIG_ERR; for 2, SIGINT, a handler
    // comes back.
    EXPECT_EQ(OvOS_getsig(3), SIG_ERR);
    EXPECT_NE(OvOS_getsig(2), SIG_ERR);
}

TEST(Lifecycle, SyntaxTreeClassesOutliveAShutDown)
{
    // Compiles an assignment to a syntax tree, leaves the context object of its target in __main__
    // and returns a new reference to it. The module is looked up on each call, because the second
    // call runs in a new interpreter.
    auto store_of_assignment = []() {
        OvObject *main = OvImport_AddModule("__main__");
        EXPECT_EQ(OvRun_SimpleString("import _ast\n"
                                     "ctx = compile('x = 1', 'f', 'exec', 0x400)"
                                     ".body[0].targets[0].ctx\n"),
                  0);
        return OvObject_GetAttrString(main, "ctx");
    };
    start();
    OvObject *ast = OvImport_ImportModule("_ast");
    ASSERT_NE(ast, nullptr);
    // This reference and the one in store are held across the shut-down. The objects therefore
    // stay alive and their addresses cannot be reused, which makes the pointer comparisons below
    // meaningful.
    OvObject *module_class = OvObject_GetAttrString(ast, "Module");
    OvObject *store = store_of_assignment();
    ASSERT_NE(store, nullptr);
    Ov_DECREF(ast);
    Ov_Finalize();
    start();
    ast = OvImport_ImportModule("_ast");
    ASSERT_NE(ast, nullptr);
    OvObject *again = OvObject_GetAttrString(ast, "Module");
    EXPECT_EQ(again, module_class);
    OvObject *store_again = store_of_assignment();
    EXPECT_EQ(store_again, store);
    // The pairs that compare equal are still two references each, so each variable is released
    // separately.
    for (OvObject *o : {ast, again, module_class, store, store_again})
        Ov_XDECREF(o);
    Ov_Finalize();
}
