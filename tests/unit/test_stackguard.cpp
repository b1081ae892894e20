// The native stack guard on threads other than the main one: a thread the library starts,
// with the default stack or a small configured one, stops a runaway recursion with the
// recursion error instead of running off its stack, and still runs recursion up to the
// default limit. Each test runs in its own process.
#include <gtest/gtest.h>

#include <sched.h>
#include <atomic>
#include <string>
#include "Orvane.h"
#include "internal/core.h"

namespace {

// Deep recursions of calls, of __init__ and of repr with the limit lifted; each outcome is
// recorded in `results`.
const char *const runaway =
    "import sys\n"
    "results = []\n"
    "sys.setrecursionlimit(10**6)\n"
    "def f(n): return f(n + 1)\n"
    "class C(object):\n"
    "    def __init__(self, n): C(n + 1)\n"
    "class R(object):\n"
    "    def __repr__(self): return repr(R())\n"
    "for run in (lambda: f(0), lambda: C(0), lambda: repr(R())):\n"
    "    try:\n"
    "        run()\n"
    "    except RuntimeError as e:\n"
    "        results.append(str(e)[:32])\n";
// Recursion up to the default limit: 990 calls, and 240 __init__ calls (each level
// passes several guarded calls).
const char *const bounded =
    "sys.setrecursionlimit(1000)\n"
    "def g(n):\n"
    "    if n: g(n - 1)\n"
    "g(990)\n"
    "class D(object):\n"
    "    def __init__(self, n):\n"
    "        if n: D(n - 1)\n"
    "D(240)\n"
    "results.append('bounded ran')\n";

struct Run {
    std::string program;
    std::atomic<int> status{-2};
    std::atomic<bool> done{false};
};

void run_program(void *raw)
{
    Run *r = (Run *)raw;
    OvGILStateToken t = OvGILState_Ensure();
    // This thread's bound lies within its own stack, below the running frame.
    char here;
    bool bound_ok = _OvThread_StackLimit != nullptr && _OvThread_StackLimit < &here;
    int status = OvRun_SimpleString(r->program.c_str());
    OvGILState_Release(t);
    r->status = bound_ok ? status : -3;
    r->done = true;
}

std::string results()
{
    OvObject *main = OvImport_AddModule("__main__");
    OvObject *list = OvDict_GetItemString(OvModule_GetDict(main), "results");
    if (list == nullptr)
        return "<none>";
    OvObject *r = OvObject_Repr(list);
    std::string s = OvString_AS_STRING(r);
    Ov_DECREF(r);
    return s;
}

void run_on_thread(size_t stack_size, bool with_bounded)
{
    Ov_NoSiteFlag = 1;
    Ov_Initialize();
    OvEval_InitThreads();
    ASSERT_EQ(OvThread_set_stacksize(stack_size), 0);
    Run r;
    r.program = std::string(runaway) + (with_bounded ? bounded : "");
    ASSERT_GT(OvThread_start_new_thread(run_program, &r), 0);
    Ov_BEGIN_ALLOW_THREADS
    while (!r.done.load())
        sched_yield();
    Ov_END_ALLOW_THREADS
    EXPECT_EQ(r.status.load(), 0);
    // Which guard meets the bound first (the call's or the loop's) depends on the frames.
    EXPECT_EQ(results(), "['maximum recursion depth exceeded', 'maximum recursion depth exceeded', "
                         "'maximum recursion depth exceeded'" +
                         std::string(with_bounded ? ", 'bounded ran']" : "]"));
    Ov_Finalize();
}

}  // namespace

TEST(StackGuard, ThreadWithTheDefaultStack) { run_on_thread(0, true); }

TEST(StackGuard, ThreadWithASmallConfiguredStack) { run_on_thread(1 << 20, false); }
