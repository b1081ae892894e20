// Trace and profile hooks: the events the loop reports, the line-event rule, hooks that fail,
// and hooks that run code themselves.
#include "evalfixture.h"

namespace {

// One hook call as it was recorded: the event code and the line the frame was on at that moment.
struct Event {
    int what;
    int line;
};
// Both hooks below append here in the order they are called. SetUp empties it, and a test that
// runs code a second time clears it by hand so that earlier events do not mix in.
std::vector<Event> events;
// The value -1 matches no event code, since the codes index the names table in kinds() from 0.
int fail_on = -1;  // the event that makes the hook fail

// The event is recorded before the failure check, so a failing event still shows up in kinds().
// Failure means an exception set and -1 returned.
int hook(OvObject *, OvFrameObject *f, int what, OvObject *)
{
    events.push_back({what, f->f_lineno});
    if (what == fail_on) {
        OvErr_SetString(OvExc_ValueError, "hook failed");
        return -1;
    }
    return 0;
}

class EvalTraceTest : public EvalTest {
protected:
    void SetUp() override
    {
        EvalTest::SetUp();
        events.clear();
        fail_on = -1;
    }
    void TearDown() override
    {
        // Both hooks are removed before the base fixture is taken down, so its clean-up runs
        // without reporting to them.
        OvEval_SetTrace(nullptr, nullptr);
        OvEval_SetProfile(nullptr, nullptr);
        EvalTest::TearDown();
    }
    static std::string kinds()
    {
        // The order must follow the numeric values of the OvTrace_ constants, because e.what is
        // used as the index without a range check.
        static const char *names[] = {"call", "exception", "line", "return",
                                      "c_call", "c_exception", "c_return"};
        std::string s;
        for (const Event &e : events) {
            if (!s.empty())
                s += " ";
            s += names[e.what];
            if (e.what == OvTrace_LINE)
                s += std::to_string(e.line);
        }
        return s;
    }
};

TEST_F(EvalTraceTest, CallLineAndReturnEvents)
{
    OvEval_SetTrace(hook, nullptr);
    EXPECT_EQ(tstate->use_tracing, 1);
    OvCodeBuilder b("m", "m.ov", 1);
    b.line(1).op(LOAD_CONST, b.constant(num(1))).op(STORE_NAME, b.name("a"));
    b.line(2).op(LOAD_CONST, b.constant(num(2))).op(STORE_NAME, b.name("b"));
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    OvObject *r = run(b);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    EXPECT_EQ(kinds(), "call line1 line2 return");
    OvEval_SetTrace(nullptr, nullptr);
    // The flag drops back to 0 because no profile hook is installed either.
    EXPECT_EQ(tstate->use_tracing, 0);
}

TEST_F(EvalTraceTest, LoopOnOneLineFiresAtEveryBackwardJump)
{
    // while n < 3: n += 1   -- all on line 1
    OvEval_SetTrace(hook, nullptr);
    OvCodeBuilder b("m", "m.ov", 1);
    int top = b.label(), out = b.label();
    b.line(1).op(LOAD_CONST, b.constant(num(0))).op(STORE_NAME, b.name("n"));
    b.bind(top).op(LOAD_NAME, b.name("n")).op(LOAD_CONST, b.constant(num(3)));
    b.op(COMPARE_OP, OvCmp_LT).jump(POP_JUMP_IF_FALSE, out);
    b.op(LOAD_NAME, b.name("n")).op(LOAD_CONST, b.constant(num(1))).op(INPLACE_ADD);
    b.op(STORE_NAME, b.name("n")).jump(JUMP_ABSOLUTE, top);
    b.bind(out).op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    OvObject *r = run(b);
    Ov_XDECREF(r);
    EXPECT_EQ(kinds(), "call line1 line1 line1 line1 return");
}

TEST_F(EvalTraceTest, FailingCallEventSkipsTheFrame)
{
    OvEval_SetTrace(hook, nullptr);
    fail_on = OvTrace_CALL;
    OvCodeBuilder b;
    b.op(LOAD_CONST, b.constant(num(1))).op(STORE_NAME, b.name("ran"));
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    EXPECT_EQ(run(b), nullptr);
    EXPECT_EQ(error(), "ValueError: hook failed");
    // The name stays unset, which proves that no instruction ran. The frame reports no return
    // event either, yet the current frame and the recursion depth are back to their starting
    // values.
    EXPECT_EQ(global("ran"), nullptr);
    EXPECT_EQ(kinds(), "call");
    EXPECT_EQ(tstate->frame, nullptr);
    EXPECT_EQ(tstate->recursion_depth, 0);
}

TEST_F(EvalTraceTest, ExceptionEventBeforeTheHandler)
{
    OvEval_SetTrace(hook, nullptr);
    OvCodeBuilder b("m", "m.ov", 1);
    int handler = b.label();
    b.line(1).jump(PUSH_EXCEPT_BLOCK, handler);
    b.line(2).op(LOAD_GLOBAL, b.name("missing"));
    // The handler is entered with three values on the stack, which it pops before it loads its own
    // result.
    b.line(3).bind(handler).op(POP_TOP).op(POP_TOP).op(POP_TOP);
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    OvObject *r = run(b);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    EXPECT_EQ(kinds(), "call line1 line2 exception line3 return");
}

TEST_F(EvalTraceTest, FrameLeftByAnExceptionReturnsNoneToBothHooks)
{
    OvEval_SetTrace(hook, nullptr);
    OvEval_SetProfile(hook, nullptr);
    OvCodeBuilder b;
    b.op(LOAD_GLOBAL, b.name("missing")).op(RETURN_VALUE);
    EXPECT_EQ(run(b), nullptr);
    // The trace hook sees call, line, exception, return; the profile hook call and return.
    EXPECT_EQ(kinds(), "call call line1 exception return return");
    EXPECT_EQ(error(), "NameError: global name 'missing' is not defined");

    // A hook failing at that return replaces the exception.
    events.clear();
    // One function serves as both hooks, so this setting applies to the trace and the profile side
    // alike. The NameError from the missing global must not survive.
    fail_on = OvTrace_RETURN;
    EXPECT_EQ(run(b), nullptr);
    EXPECT_EQ(error(), "ValueError: hook failed");
}

TEST_F(EvalTraceTest, FailingReturnEventFailsTheFrame)
{
    OvEval_SetTrace(hook, nullptr);
    fail_on = OvTrace_RETURN;
    OvCodeBuilder b;
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    // The code itself would have returned None; the hook's failure turns that finished result into
    // a null one.
    EXPECT_EQ(run(b), nullptr);
    EXPECT_EQ(error(), "ValueError: hook failed");
}

// A hook that runs code: that code reports nothing, since hooks are never re-entered.
int nested_runs = 0;
// The test owns this code object and clears it at its end. The globals below are borrowed from the
// fixture.
OvCodeObject *nested_code = nullptr;
OvObject *nested_globals = nullptr;
int running_hook(OvObject *, OvFrameObject *f, int what, OvObject *)
{
    events.push_back({what, f->f_lineno});
    // Only the first call event starts the nested code. Without the counter, a nested run that did
    // report its call would start another one, and so on without end.
    if (what == OvTrace_CALL && nested_runs++ == 0) {
        OvObject *r = OvEval_EvalCode(nested_code, nested_globals, nullptr);
        Ov_XDECREF(r);
    }
    return 0;
}

TEST_F(EvalTraceTest, HookRunningCodeGetsNoEventsForIt)
{
    OvCodeBuilder inner;
    inner.op(LOAD_CONST, inner.constant(Ov_None)).op(RETURN_VALUE);
    nested_code = inner.build();
    nested_globals = globals;
    nested_runs = 0;
    OvEval_SetTrace(running_hook, nullptr);
    OvCodeBuilder b;
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    OvObject *r = run(b);
    Ov_XDECREF(r);
    // Had the nested frame reported its own call, the counter would stand at 2 and a second "call"
    // would appear in the list.
    EXPECT_EQ(nested_runs, 1);
    EXPECT_EQ(kinds(), "call line1 return");
    Ov_CLEAR(nested_code);
}

OvObject *failing(OvObject *, OvObject *)
{
    OvErr_SetString(OvExc_KeyError, "inner");
    return nullptr;
}
OvObject *fine(OvObject *, OvObject *) { Ov_RETURN_NONE; }
// These definitions live for the whole program, so they outlast the function objects made from
// them.
OvMethodDef failing_def = {"failing", failing, METH_NOARGS, nullptr};
OvMethodDef fine_def = {"fine", fine, METH_NOARGS, nullptr};

TEST_F(EvalTraceTest, ProfilerSeesBuiltinCalls)
{
    OvObject *f1 = OvCFunction_New(&fine_def, nullptr), *f2 = OvCFunction_New(&failing_def, nullptr);
    OvDict_SetItemString(globals, "fine", f1);
    OvDict_SetItemString(globals, "failing", f2);
    Ov_DECREF(f1);
    Ov_DECREF(f2);
    OvEval_SetProfile(hook, nullptr);
    OvCodeBuilder b;
    b.op(LOAD_GLOBAL, b.name("fine")).op(CALL_FUNCTION, 0).op(POP_TOP);
    b.op(LOAD_GLOBAL, b.name("failing")).op(CALL_FUNCTION, 0).op(RETURN_VALUE);
    EXPECT_EQ(run(b), nullptr);
    // The profile hook gets no line or exception events. The call that raises ends in c_exception
    // instead of c_return, and the frame it breaks still reports its return.
    EXPECT_EQ(kinds(), "call c_call c_return c_call c_exception return");
    // The protected c_exception report keeps the call's own error.
    EXPECT_EQ(error(), "KeyError: inner");

    // A failing c_call skips the call.
    events.clear();
    fail_on = OvTrace_C_CALL;
    OvCodeBuilder c;
    c.op(LOAD_GLOBAL, c.name("failing")).op(CALL_FUNCTION, 0).op(RETURN_VALUE);
    EXPECT_EQ(run(c), nullptr);
    // Had the function run, its KeyError would show here instead.
    EXPECT_EQ(error(), "ValueError: hook failed");
}

// Packs both counters into one number, use_tracing as the tens and tracing as the units, so 1 and
// 0 come back as 10.
OvObject *call_tracing_probe(OvObject *, OvObject *)
{
    return OvInt_FromLong(_OvThreadState_Current->use_tracing * 10 +
                          _OvThreadState_Current->tracing);
}
OvMethodDef probe_def = {"probe", call_tracing_probe, METH_NOARGS, nullptr};

TEST_F(EvalTraceTest, CallTracingTurnsHooksBackOn)
{
    OvEval_SetTrace(hook, nullptr);
    OvObject *probe = OvCFunction_New(&probe_def, nullptr);
    OvObject *args = OvTuple_New(0);
    // Inside a hook: tracing is 1 and use_tracing 0; the call sees 0 and 1.
    tstate->tracing = 1;
    tstate->use_tracing = 0;
    OvObject *r = _OvEval_CallTracing(probe, args);
    EXPECT_EQ(as_int(r), 10);
    Ov_XDECREF(r);
    // The values set by hand above must be restored once the call is over.
    EXPECT_EQ(tstate->tracing, 1);
    EXPECT_EQ(tstate->use_tracing, 0);
    // Puts the state back to what an installed hook has outside a hook call, before the fixture
    // removes that hook.
    tstate->tracing = 0;
    tstate->use_tracing = 1;
    Ov_DECREF(args);
    Ov_DECREF(probe);
}

}  // namespace
