// The evaluation loop on hand-assembled code: dispatch and the fast paths, the periodic check
// and pending calls, unwinding through the block stack, the handled exception, tracing.
#include "evalfixture.h"

#include <climits>
#include <thread>

namespace {

// Adds nothing to EvalTest; it gives the tests below a suite name of their own.
class EvalLoopTest : public EvalTest {};

// Runs bad opcodes twice: 6 inside an except block, where the handler turns the error into a
// normal return, and 255 with no block, where the frame ends with a null result.
TEST_F(EvalLoopTest, UnknownOpcodeIsReportedAndCatchable)
{
    OvCodeBuilder b("m", "m.ov", 1);
    int handler = b.label();
    // Entering the handler leaves three values on the stack, which the three POP_TOPs at the
    // handler remove, so the stack size must allow for them even though the body pushes nothing.
    b.stacksize(4).line(3).jump(PUSH_EXCEPT_BLOCK, handler);
    b.line(4).op(6);
    b.bind(handler).op(POP_TOP).op(POP_TOP).op(POP_TOP);
    b.op(LOAD_CONST, b.constant(str("caught"))).op(RETURN_VALUE);
    testing::internal::CaptureStderr();
    OvObject *r = run(b);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "XXX lineno: 4, opcode: 6\n");
    EXPECT_EQ(text(r), "caught");
    Ov_XDECREF(r);

    // Uncaught, it is the SystemError itself.
    OvCodeBuilder c;
    c.stacksize(1).op(255);  // past the numbers the loop gives its pairs (internal/quicken.h)
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(c), nullptr);
    // The text is dropped, but the capture still has to be ended so that stderr is restored.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error(), "SystemError: unknown opcode");
}

// A pending call that counts its runs and then fails. It sets the exception before returning -1,
// so the loop has an error to unwind with when it sees the nonzero result.
int raise_interrupt(void *counter)
{
    ++*(int *)counter;
    OvErr_SetNone(OvExc_KeyboardInterrupt);
    return -1;
}

// The code jumps to itself forever, so the interrupt is its only way out: if JUMP_ABSOLUTE
// bypassed the periodic check, this test would hang.
TEST_F(EvalLoopTest, BareJumpLoopServesPendingCalls)
{
    int calls = 0;
    ASSERT_EQ(Ov_AddPendingCall(raise_interrupt, &calls), 0);
    EXPECT_EQ(_Ov_Ticker, 0);
    // A late request: the loop still notices it within one check interval.
    _Ov_Ticker = _Ov_CheckInterval;
    // Sampled before the run to show that the countdown from the full interval ran out just once;
    // the interrupt raised by that check ends the loop.
    int ticks = tstate->tick_counter;
    OvCodeBuilder b;
    int top = b.label();
    b.bind(top).jump(JUMP_ABSOLUTE, top);
    EXPECT_EQ(run(b), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tstate->tick_counter, ticks + 1);
    EXPECT_EQ(error(), "KeyboardInterrupt: <none>");
}

// Uses two code objects because the check at entry has to be told apart from later ones: the first
// shows that entry serves a queued call, the second that nothing after entry touches the ticker.
TEST_F(EvalLoopTest, FastPathsSkipTheCheckButJumpsDoNot)
{
    int calls = 0;
    OvCodeBuilder b;
    // Each round pushes one constant and pops it again, so the stack never grows beyond one item
    // however many rounds are added.
    for (int i = 0; i < 300; i++)
        b.op(LOAD_CONST, b.constant(Ov_None)).op(POP_TOP).op(NOP);
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    // Queued only now, just before the run, because adding a call also sets the ticker to 0 and so
    // makes the check due at the first instruction.
    ASSERT_EQ(Ov_AddPendingCall(raise_interrupt, &calls), 0);
    // The entry check runs the call; after that only fast paths follow.
    OvObject *r = run(b);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(calls, 1);
    // The interrupt from the first run must be cleared, or the second would start with an
    // exception already set.
    OvErr_Clear();

    // Once running, 900 fast-path instructions never reach the check.
    OvCodeBuilder c;
    int skip = c.label();
    // The forward jump lands on the very next instruction. The ticker expected at the end allows
    // for one decrement only, the one at entry, so this jump must not reach the check either,
    // unlike the JUMP_ABSOLUTE in the test above.
    c.jump(JUMP_FORWARD, skip).bind(skip);
    for (int i = 0; i < 300; i++)
        c.op(LOAD_CONST, c.constant(Ov_None)).op(POP_TOP).op(NOP);
    c.op(LOAD_CONST, c.constant(Ov_None)).op(RETURN_VALUE);
    // Starting at 1 makes a single extra check visible: the one at entry brings the ticker to 0,
    // and another would take it below zero and raise tick_counter.
    _Ov_Ticker = 1;
    int ticks = tstate->tick_counter;
    r = run(c);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    // Only the entry check: 1 -> 0, never below.
    EXPECT_EQ(tstate->tick_counter, ticks);
    EXPECT_EQ(_Ov_Ticker, 0);
}

TEST_F(EvalLoopTest, CheckWaitsOneInstructionBeforeFinallySetup)
{
    // Due exactly before the try-finally setup, the interrupt lands inside the try, so the
    // finally clause runs.
    int calls = 0;
    OvCodeBuilder b;
    int fin = b.label();
    // The check is already due when this instruction is fetched. Served here, the interrupt would
    // find no block on the stack and run() would return null instead of the text.
    b.jump(PUSH_FINALLY_BLOCK, fin);
    // The body gives the delayed check somewhere to land while the finally block is still in
    // place; after POP_BLOCK the interrupt would no longer reach the clause.
    b.op(BUILD_TUPLE, 0).op(POP_TOP).op(POP_BLOCK).op(LOAD_CONST, b.constant(Ov_None));
    // Three pops fit only the exception path, since normal completion would bring just the one
    // None. Dropping the exception here, with no END_FINALLY, is what lets the frame return a
    // value.
    b.bind(fin).op(POP_TOP).op(POP_TOP).op(POP_TOP);
    b.op(LOAD_CONST, b.constant(str("cleaned up"))).op(RETURN_VALUE);
    ASSERT_EQ(Ov_AddPendingCall(raise_interrupt, &calls), 0);
    OvObject *r = run(b);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(text(r), "cleaned up");
    Ov_XDECREF(r);
}

TEST_F(EvalLoopTest, PendingCallRing)
{
    int calls = 0;
    auto count = [](void *p) -> int {
        ++*(int *)p;
        return 0;
    };
    // The queue takes 31 calls; the next one is refused with -1, and the later count of 31 shows
    // that it was not stored.
    for (int i = 0; i < 31; i++)
        ASSERT_EQ(Ov_AddPendingCall(count, &calls), 0) << i;
    // Any nonzero value would do: it lets the test see that even a refused call resets the ticker
    // to 0.
    _Ov_Ticker = 50;
    EXPECT_EQ(Ov_AddPendingCall(count, &calls), -1);
    EXPECT_EQ(_Ov_Ticker, 0);  // still asks for an early check
    EXPECT_EQ(Ov_MakePendingCalls(), 0);
    EXPECT_EQ(calls, 31);

    // A failing call stops the run and its result is returned; the rest stay queued.
    auto fail = [](void *) -> int { return 7; };
    ASSERT_EQ(Ov_AddPendingCall(fail, nullptr), 0);
    ASSERT_EQ(Ov_AddPendingCall(count, &calls), 0);
    EXPECT_EQ(Ov_MakePendingCalls(), 7);
    EXPECT_EQ(calls, 31);
    // The failing call has left the queue although it failed, or this run would return 7 again.
    // Only the count call is left, which takes the total from 31 to 32.
    EXPECT_EQ(Ov_MakePendingCalls(), 0);
    EXPECT_EQ(calls, 32);
}

// A pending call that tries to serve the queue from inside the queue's own run. It stores the
// nested result for the test and returns 0 so that the outer run carries on.
int reenter(void *result)
{
    *(int *)result = Ov_MakePendingCalls();
    return 0;
}

TEST_F(EvalLoopTest, PendingCallsRunOnlyOnTheMainThreadAndNotReentered)
{
    // Neither run returns -5, so finding 0 later proves that the nested call really took place and
    // gave its result.
    int inner = -5;
    int calls = 0;
    auto count = [](void *p) -> int {
        ++*(int *)p;
        return 0;
    };
    ASSERT_EQ(Ov_AddPendingCall(reenter, &inner), 0);
    ASSERT_EQ(Ov_AddPendingCall(count, &calls), 0);
    EXPECT_EQ(Ov_MakePendingCalls(), 0);
    EXPECT_EQ(inner, 0);  // the busy flag turned the nested run away...
    EXPECT_EQ(calls, 1);  // ...and the outer run served the rest

    OvEval_InitThreads();  // records this thread as the main thread
    ASSERT_EQ(Ov_AddPendingCall(count, &calls), 0);
    int other = -5;
    // The other thread gets 0 back, as if there were no work, and the call stays queued. Joining
    // before the checks makes it safe to read what that thread wrote.
    std::thread t([&] { other = Ov_MakePendingCalls(); });
    t.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(calls, 1);
    // Back on the recorded main thread the same queued call runs at last, taking the count from 1
    // to 2.
    EXPECT_EQ(Ov_MakePendingCalls(), 0);
    EXPECT_EQ(calls, 2);
}

TEST_F(EvalLoopTest, RecursionLimitRestoresTheDepth)
{
    OvCodeBuilder b;
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    // With the depth already at the limit, entering one more frame goes over it. The refused entry
    // must take back its own increment, otherwise the depth would be left one too high after each
    // failure.
    tstate->recursion_depth = Ov_GetRecursionLimit();
    EXPECT_EQ(run(b), nullptr);
    EXPECT_EQ(error(), "RuntimeError: maximum recursion depth exceeded");
    EXPECT_EQ(tstate->recursion_depth, Ov_GetRecursionLimit());
    tstate->recursion_depth = 0;
    OvObject *r = run(b);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    EXPECT_EQ(tstate->recursion_depth, 0);
}

TEST_F(EvalLoopTest, AnyNonZeroThrowflagRaisesInTheFrame)
{
    OvCodeBuilder b("m", "m.ov", 1);
    b.stacksize(1).line(2).op(LOAD_CONST, b.constant(str("not thrown"))).op(RETURN_VALUE);
    OvCodeObject *co = b.build();
    ASSERT_NE(co, nullptr);
    // Zero is the control case that runs the code normally. The others include negative values and
    // INT_MIN, so a test such as "flag > 0" or "flag == 1" in the loop would be caught.
    for (int flag : {0, 1, -1, 2, INT_MIN}) {
        OvFrameObject *f = OvFrame_New(tstate, co, globals, nullptr);
        ASSERT_NE(f, nullptr);
        // A nonzero flag raises whatever exception is already set, so one has to be set first;
        // with flag 0 a leftover exception would be wrong.
        if (flag != 0)
            OvErr_SetString(OvExc_ValueError, "pending");
        OvObject *r = OvEval_EvalFrameEx(f, flag);
        if (flag == 0) {
            EXPECT_EQ(text(r), "not thrown");
        } else {
            EXPECT_EQ(r, nullptr) << flag;
            EXPECT_EQ(error(), "ValueError: pending") << flag;
        }
        Ov_XDECREF(r);
        EXPECT_EQ(tstate->recursion_depth, 0) << flag;

        // The recursion limit holds whatever the flag.
        tstate->recursion_depth = Ov_GetRecursionLimit();
        // The frame has already run once, but it can be passed in again because the depth test
        // fails before any of its code is executed.
        EXPECT_EQ(OvEval_EvalFrameEx(f, flag), nullptr) << flag;
        EXPECT_EQ(error(), "RuntimeError: maximum recursion depth exceeded") << flag;
        EXPECT_EQ(tstate->recursion_depth, Ov_GetRecursionLimit()) << flag;
        tstate->recursion_depth = 0;
        Ov_DECREF(f);
    }
    // The code object is shared by the frames of all five rounds, so it is released only after the
    // loop.
    Ov_DECREF(co);
}

TEST_F(EvalLoopTest, AsyncExceptionRaisedAtTheNextCheckWithoutTheLock)
{
    // Guards the premise of the test: threads have not been started, so the check must deliver the
    // exception even though there is no lock to hand over.
    ASSERT_EQ(OvEval_ThreadsInitialized(), 0);
    // The slot in the thread state owns its reference, so one is taken here; the loop empties the
    // slot when it raises the exception.
    Ov_INCREF(OvExc_ValueError);
    tstate->async_exc = OvExc_ValueError;
    // Writing the field directly does not ask for an early check, as adding a pending call would,
    // so the ticker is run down by hand.
    _Ov_Ticker = 0;
    OvCodeBuilder b;
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    EXPECT_EQ(run(b), nullptr);
    EXPECT_EQ(tstate->async_exc, nullptr);
    EXPECT_EQ(error(), "ValueError: <none>");
}

TEST_F(EvalLoopTest, IntegerAndListFastPaths)
{
    // The right result alone is not enough: is_long also tells whether the type changed.
    // 2147483647 + 1 no longer fits 32 bits and must become a long, while 40 + 2 must stay a plain
    // int. The smallest value is written -2147483647 - 1 because 2147483648 itself does not fit an
    // int.
    struct Case {
        int op;
        long long left, right, want;
        bool is_long;
    } cases[] = {
        {BINARY_ADD, 2147483647, 1, 2147483648LL, true},
        {INPLACE_ADD, 2147483647, 1, 2147483648LL, true},
        {BINARY_ADD, 40, 2, 42, false},
        {BINARY_SUBTRACT, -2147483647 - 1, 1, -2147483649LL, true},
        {INPLACE_SUBTRACT, 5, 7, -2, false},
    };
    for (const Case &c : cases) {
        OvCodeBuilder b;
        b.op(LOAD_CONST, b.constant(num((Ov_long)c.left)))
            .op(LOAD_CONST, b.constant(num((Ov_long)c.right)))
            .op(c.op)
            .op(RETURN_VALUE);
        OvObject *r = run(b);
        ASSERT_NE(r, nullptr) << c.op;
        EXPECT_EQ(as_int(r), c.want) << c.op;
        EXPECT_EQ(OvLong_Check(r), c.is_long) << c.op;
        Ov_DECREF(r);
    }

    // Index -1 counts from the end, so with three items it means index 2 and gives 3. Index 5 is
    // past the end and must raise the usual IndexError, not read beyond the items.
    OvObject *list = Ov_BuildValue("[iii]", 1, 2, 3);
    owned.push_back(list);
    OvCodeBuilder b;
    b.op(LOAD_CONST, b.constant(list)).op(LOAD_CONST, b.constant(num(-1))).op(LOAD_SUBSCRIPT);
    b.op(RETURN_VALUE);
    OvObject *r = run(b);
    EXPECT_EQ(as_int(r), 3);
    Ov_XDECREF(r);
    OvCodeBuilder c;
    c.op(LOAD_CONST, c.constant(list)).op(LOAD_CONST, c.constant(num(5))).op(LOAD_SUBSCRIPT);
    c.op(RETURN_VALUE);
    EXPECT_EQ(run(c), nullptr);
    EXPECT_EQ(error(), "IndexError: list index out of range");
}

TEST_F(EvalLoopTest, NameErrors)
{
    {
        OvCodeBuilder b;
        // The variable gets a slot by being named, but nothing is ever stored in it, so the load
        // finds it empty.
        function(b).op(LOAD_LOCAL, b.varname("x")).op(RETURN_VALUE);
        EXPECT_EQ(run(b), nullptr);
        EXPECT_EQ(error(), "UnboundLocalError: local variable 'x' referenced before assignment");
    }
    {
        OvCodeBuilder b;
        function(b).op(DELETE_LOCAL, b.varname("x"));
        b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
        EXPECT_EQ(run(b), nullptr);
        EXPECT_EQ(error(), "UnboundLocalError: local variable 'x' referenced before assignment");
    }
    {
        OvCodeBuilder b;
        b.op(DELETE_NAME, b.name("x")).op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
        EXPECT_EQ(run(b), nullptr);
        EXPECT_EQ(error(), "NameError: name 'x' is not defined");
    }
    {
        OvCodeBuilder b;
        // Nothing here or in the builtins defines x. LOAD_NAME reports a plain "name", whereas the
        // global instructions in the next block say "global name".
        b.op(LOAD_NAME, b.name("x")).op(RETURN_VALUE);
        EXPECT_EQ(run(b), nullptr);
        EXPECT_EQ(error(), "NameError: name 'x' is not defined");
    }
    {
        OvCodeBuilder b;
        b.op(LOAD_GLOBAL, b.name("x")).op(RETURN_VALUE);
        EXPECT_EQ(run(b), nullptr);
        EXPECT_EQ(error(), "NameError: global name 'x' is not defined");
        OvCodeBuilder c;
        c.op(DELETE_GLOBAL, c.name("x")).op(LOAD_CONST, c.constant(Ov_None)).op(RETURN_VALUE);
        EXPECT_EQ(run(c), nullptr);
        EXPECT_EQ(error(), "NameError: global name 'x' is not defined");
    }
    {
        // A free variable whose cell is empty, and a cell variable deleted twice.
        OvCodeBuilder b;
        function(b).freevar("x");
        b.op(LOAD_CELL, 0).op(RETURN_VALUE);
        // Built and called by hand because a free variable needs a closure tuple with a cell for
        // it. The cell is there but holds nothing, which is a different case from a missing
        // closure.
        OvCodeObject *co = b.build();
        ASSERT_NE(co, nullptr);
        OvObject *cell = OvCell_New(nullptr);
        OvObject *closure = OvTuple_Pack(1, cell);
        EXPECT_EQ(OvEval_EvalCodeEx28(co, globals, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                      nullptr, closure),
                  nullptr);
        EXPECT_EQ(error(), "NameError: free variable 'x' referenced before assignment in "
                           "enclosing scope");
        Ov_DECREF(closure);
        Ov_DECREF(cell);
        Ov_DECREF(co);

        OvCodeBuilder c;
        // Since y belongs to this function, an empty cell is reported as an unbound local; the
        // empty cell of the free variable above gives a NameError instead.
        function(c).cellvar("y");
        c.op(LOAD_CONST, c.constant(Ov_None)).op(STORE_CELL, 0).op(DELETE_CELL, 0);
        // The first delete empties the cell that was just filled and succeeds; this second one
        // finds it empty and raises.
        c.op(DELETE_CELL, 0);
        EXPECT_EQ(run(c), nullptr);
        EXPECT_EQ(error(), "UnboundLocalError: local variable 'y' referenced before assignment");
    }
    {
        // Globals found first, then the builtins.
        OvDict_SetItemString(builtins, "b", num(2));
        // Each name exists in one mapping only: g gives 1 from the globals and b gives 2 from the
        // builtins, so the stored sum of 3 needs both lookups to work.
        OvDict_SetItemString(globals, "g", num(1));
        OvCodeBuilder b;
        b.op(LOAD_GLOBAL, b.name("g")).op(LOAD_NAME, b.name("b")).op(BINARY_ADD);
        b.op(STORE_NAME, b.name("r")).op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
        OvObject *r = run(b);
        EXPECT_EQ(r, Ov_None);
        Ov_XDECREF(r);
        EXPECT_EQ(as_int(global("r")), 3);
    }
}

// Frames set up through function() have no locals mapping, so the three name instructions must
// raise a SystemError rather than use a null mapping or report an undefined name.
TEST_F(EvalLoopTest, NoLocalsMapping)
{
    OvCodeBuilder b;
    function(b).op(LOAD_NAME, b.name("x")).op(RETURN_VALUE);
    EXPECT_EQ(run(b), nullptr);
    EXPECT_EQ(error(), "SystemError: no locals when loading 'x'");
    OvCodeBuilder c;
    // No RETURN_VALUE is added here or in the next case, because the failing instruction is
    // expected to end the frame.
    function(c).op(LOAD_CONST, c.constant(Ov_None)).op(STORE_NAME, c.name("x"));
    EXPECT_EQ(run(c), nullptr);
    EXPECT_EQ(error(), "SystemError: no locals found when storing 'x'");
    OvCodeBuilder d;
    function(d).op(DELETE_NAME, d.name("x"));
    EXPECT_EQ(run(d), nullptr);
    EXPECT_EQ(error(), "SystemError: no locals when deleting 'x'");
}

// Every case starts from 1, 2, 3, 4 with 4 on top. ROT_THREE, for example, moves the 4 below 2 and
// 3, which gives 1, 4, 2, 3.
TEST_F(EvalLoopTest, StackInstructions)
{
    // Each sequence leaves a tuple whose text is expected.
    struct Case {
        std::vector<int> ops;
        const char *want;
    } cases[] = {
        {{ROT_TWO}, "(1, 2, 4, 3)"},
        {{ROT_THREE}, "(1, 4, 2, 3)"},
        {{ROT_FOUR}, "(4, 1, 2, 3)"},
        {{DUP_TOP, BUILD_TUPLE}, "(1, 2, 3, 4, 4)"},
    };
    for (const Case &c : cases) {
        OvCodeBuilder b;
        for (int i = 1; i <= 4; i++)
            b.op(LOAD_CONST, b.constant(num(i)));
        int depth = 4;
        for (int op : c.ops) {
            // BUILD_TUPLE in a case is only a stop mark. The real one is added after the loop with
            // the depth counted so far, which is 5 after DUP_TOP and 4 after the rotations.
            if (op == BUILD_TUPLE)
                break;
            b.op(op);
            if (op == DUP_TOP)
                depth++;
        }
        b.op(BUILD_TUPLE, (Ov_ulong)depth).op(RETURN_VALUE);
        OvObject *r = run(b);
        EXPECT_EQ(text(r), c.want);
        Ov_XDECREF(r);
    }
    for (int n : {2, 3}) {
        OvCodeBuilder b;
        for (int i = 1; i <= 3; i++)
            b.op(LOAD_CONST, b.constant(num(i)));
        // DUP_TOPX copies the top n items as a group and keeps their order, so n = 2 turns 1, 2, 3
        // into 1, 2, 3, 2, 3, and the tuple needs 3 + n items.
        b.op(DUP_TOPX, (Ov_ulong)n).op(BUILD_TUPLE, (Ov_ulong)(3 + n)).op(RETURN_VALUE);
        OvObject *r = run(b);
        EXPECT_EQ(text(r), n == 2 ? "(1, 2, 3, 2, 3)" : "(1, 2, 3, 1, 2, 3)");
        Ov_XDECREF(r);
    }
}

TEST_F(EvalLoopTest, ExtendedArgWidensTheNextArgument)
{
    OvCodeBuilder b;
    // Fills the constant table so that the next index, 70000, is more than 16 bits can hold
    // (65535). If the upper part were lost, 70000 - 65536 = 4464 would load a None instead of the
    // text.
    for (int i = 0; i < 70000; i++)
        b.constant(Ov_None);
    int k = b.constant(str("far"));
    b.op(LOAD_CONST, (Ov_ulong)k).op(RETURN_VALUE);
    OvObject *r = run(b);
    EXPECT_EQ(text(r), "far");
    Ov_XDECREF(r);
}

TEST_F(EvalLoopTest, ContainersAndIteration)
{
    // sum = 0; for x in [1, 2, 3, 4]: sum += x  (as a function body)
    OvObject *list = Ov_BuildValue("[iiii]", 1, 2, 3, 4);
    owned.push_back(list);
    OvCodeBuilder b;
    function(b);
    int s = b.varname("s"), x = b.varname("x");
    // The two exits differ: an exhausted iterator goes to done, which still has to pop the loop
    // block, while end is the block's own target, reached once the block is gone.
    int loop = b.label(), done = b.label(), end = b.label();
    b.op(LOAD_CONST, b.constant(num(0))).op(STORE_LOCAL, s);
    b.jump(PUSH_LOOP_BLOCK, end);
    b.op(LOAD_CONST, b.constant(list)).op(GET_ITER);
    b.bind(loop).jump(FOR_ITER, done).op(STORE_LOCAL, x);
    b.op(LOAD_LOCAL, s).op(LOAD_LOCAL, x).op(INPLACE_ADD).op(STORE_LOCAL, s);
    b.jump(JUMP_ABSOLUTE, loop);
    b.bind(done).op(POP_BLOCK);
    b.bind(end).op(LOAD_LOCAL, s).op(RETURN_VALUE);
    OvObject *r = run(b);
    EXPECT_EQ(as_int(r), 10);
    Ov_XDECREF(r);

    // Displays: a set, a dict, a list built with LIST_APPEND, a slice object, unpacking.
    OvCodeBuilder c;
    // The two equal items collapse into one, so the set prints as set([1]).
    c.op(LOAD_CONST, c.constant(num(1))).op(LOAD_CONST, c.constant(num(1)));
    c.op(BUILD_SET, 2);
    // The value 7 is pushed before the key, since STORE_DICT_ENTRY expects the key on top.
    c.op(BUILD_DICT, 1).op(LOAD_CONST, c.constant(num(7))).op(LOAD_CONST, c.constant(str("k")));
    c.op(STORE_DICT_ENTRY);
    // The argument 1 picks the list directly beneath the value being appended.
    c.op(BUILD_LIST, 0).op(LOAD_CONST, c.constant(num(5))).op(LIST_APPEND, 1);
    // With an argument of 2 only start and stop are taken, and the step becomes None.
    c.op(LOAD_CONST, c.constant(num(1))).op(LOAD_CONST, c.constant(num(2))).op(BUILD_SLICE, 2);
    c.op(LOAD_CONST, c.constant(list)).op(UNPACK_SEQUENCE, 4).op(BUILD_TUPLE, 4);
    c.op(BUILD_TUPLE, 5).op(RETURN_VALUE);
    r = run(c);
    // Unpacking leaves the first item on top, so the rebuilt tuple is reversed.
    EXPECT_EQ(text(r), "(set([1]), {'k': 7}, [5], slice(1, 2, None), (4, 3, 2, 1))");
    Ov_XDECREF(r);
}

TEST_F(EvalLoopTest, ConditionalJumpsAndComparisons)
{
    // (a < b) and "yes" or "no", for int and non-int operands and truth tests.
    struct Case {
        OvObject *a, *b;
        int cmp;
        const char *want;
    };
    OvObject *fa = OvFloat_FromDouble(1.5), *fb = OvFloat_FromDouble(2.5);
    owned.push_back(fa);
    owned.push_back(fb);
    Case cases[] = {
        {num(1), num(2), OvCmp_LT, "yes"}, {num(2), num(1), OvCmp_LT, "no"},
        {num(3), num(3), OvCmp_EQ, "yes"}, {num(3), num(3), OvCmp_IS_NOT, "no"},
        {fa, fb, OvCmp_LT, "yes"},         {fb, fa, OvCmp_LE, "no"},
    };
    for (const Case &k : cases) {
        // Each comparison is run with all four conditional jumps, so a comparison joined to the
        // jump after it is tested in every form.
        for (int jump : {POP_JUMP_IF_FALSE, POP_JUMP_IF_TRUE, JUMP_IF_FALSE_OR_POP,
                         JUMP_IF_TRUE_OR_POP}) {
            OvCodeBuilder b;
            int other = b.label();
            // The two texts swap places with the sense of the jump, so one expected answer serves
            // all four. For 1 < 2 with POP_JUMP_IF_TRUE the jump is taken and finds "yes"; with
            // POP_JUMP_IF_FALSE it is not taken and "yes" comes next in line.
            bool on_false = jump == POP_JUMP_IF_FALSE || jump == JUMP_IF_FALSE_OR_POP;
            b.op(LOAD_CONST, b.constant(k.a)).op(LOAD_CONST, b.constant(k.b));
            b.op(COMPARE_OP, (Ov_ulong)k.cmp).jump(jump, other);
            if (jump == JUMP_IF_FALSE_OR_POP || jump == JUMP_IF_TRUE_OR_POP) {
                // The kept value is returned on the jump; nothing is left otherwise.
            }
            b.op(LOAD_CONST, b.constant(str(on_false ? "yes" : "no"))).op(RETURN_VALUE);
            b.bind(other);
            // The OR_POP forms leave the tested value on the stack when they jump, so it is
            // removed here; when they do not jump they have already popped it.
            if (jump == JUMP_IF_FALSE_OR_POP || jump == JUMP_IF_TRUE_OR_POP)
                b.op(POP_TOP);
            b.op(LOAD_CONST, b.constant(str(on_false ? "no" : "yes"))).op(RETURN_VALUE);
            OvObject *r = run(b);
            EXPECT_EQ(text(r), k.want) << k.cmp << " " << jump;
            Ov_XDECREF(r);
        }
    }

    // Truth tests of objects other than the two booleans.
    OvObject *empty = OvList_New(0);
    owned.push_back(empty);
    // True values fall through to the string "true". False ones jump and are negated, giving the
    // boolean whose text is "True", so the capital letter tells which path ran.
    for (OvObject *v : {empty, num(0), num(5), str("")}) {
        OvCodeBuilder b;
        int f_ = b.label();
        b.op(LOAD_CONST, b.constant(v)).jump(POP_JUMP_IF_FALSE, f_);
        b.op(LOAD_CONST, b.constant(str("true"))).op(RETURN_VALUE);
        b.bind(f_).op(LOAD_CONST, b.constant(v)).op(UNARY_NOT).op(RETURN_VALUE);
        OvObject *r = run(b);
        EXPECT_EQ(text(r), OvObject_IsTrue(v) ? "true" : "True");
        Ov_XDECREF(r);
    }
}

TEST_F(EvalLoopTest, FinallySeesTheReturnValueAndReason)
{
    OvCodeBuilder b;
    int fin = b.label();
    b.jump(PUSH_FINALLY_BLOCK, fin);
    b.op(LOAD_CONST, b.constant(str("r"))).op(RETURN_VALUE);
    // The ordinary end of the try body, which the return above bypasses.
    b.op(POP_BLOCK).op(LOAD_CONST, b.constant(Ov_None));
    // Unwinding leaves the return value with the reason, 8 for a return, on top. The pair is
    // duplicated before it is packed, because END_FINALLY still needs the originals to finish the
    // return.
    b.bind(fin).op(DUP_TOPX, 2).op(BUILD_TUPLE, 2).op(STORE_GLOBAL, b.name("seen"));
    b.op(END_FINALLY);
    b.op(LOAD_CONST, b.constant(str("not reached"))).op(RETURN_VALUE);
    OvObject *r = run(b);
    EXPECT_EQ(text(r), "r");
    Ov_XDECREF(r);
    EXPECT_EQ(text(global("seen")), "('r', 8)");
}

TEST_F(EvalLoopTest, ContinueThroughFinallyCarriesTheTarget)
{
    // n = 0; while n < 3: try: n += 1; continue  finally: last = (marker pair)
    OvCodeBuilder b;
    int top = b.label(), fin = b.label(), after = b.label(), out = b.label();
    b.op(LOAD_CONST, b.constant(num(0))).op(STORE_NAME, b.name("n"));
    b.jump(PUSH_LOOP_BLOCK, out);
    b.bind(top).op(LOAD_NAME, b.name("n")).op(LOAD_CONST, b.constant(num(3)));
    b.op(COMPARE_OP, OvCmp_LT).jump(POP_JUMP_IF_FALSE, after);
    // The block is set up afresh on every pass, since the continue removes it when it unwinds into
    // the finally clause.
    b.jump(PUSH_FINALLY_BLOCK, fin);
    b.op(LOAD_NAME, b.name("n")).op(LOAD_CONST, b.constant(num(1))).op(INPLACE_ADD);
    b.op(STORE_NAME, b.name("n"));
    b.jump(CONTINUE_LOOP, top);
    b.op(POP_BLOCK).op(LOAD_CONST, b.constant(Ov_None));
    // For a continue, the value under the reason (32) is the offset to jump to. Copies are stored,
    // so END_FINALLY can still take the original pair and go back to top.
    b.bind(fin).op(DUP_TOPX, 2).op(BUILD_TUPLE, 2).op(STORE_NAME, b.name("last"));
    b.op(END_FINALLY);
    b.jump(JUMP_ABSOLUTE, top);
    b.bind(after).op(POP_BLOCK);
    b.bind(out).op(LOAD_NAME, b.name("n")).op(RETURN_VALUE);
    OvObject *r = run(b);
    EXPECT_EQ(as_int(r), 3);
    Ov_XDECREF(r);
    // Three instructions come before top (LOAD_CONST, STORE_NAME, PUSH_LOOP_BLOCK), hence index 3;
    // adding another one ahead of the label means changing this index.
    int target = (int)b.offsets()[3];  // the instruction at label top
    EXPECT_EQ(text(global("last")), "(" + std::to_string(target) + ", 32)");
}

// Holds a reference of its own, or null; the test clears it at the end.
OvObject *seen_exc_type = nullptr;

// Called from the running code to note which exception type the thread is handling at that moment.
// It may be null, so the forms that accept null are used.
OvObject *record_exc(OvObject *, OvObject *)
{
    Ov_XDECREF(seen_exc_type);
    seen_exc_type = _OvThreadState_Current->exc_type;
    Ov_XINCREF(seen_exc_type);
    Ov_RETURN_NONE;
}

OvMethodDef record_def = {"record", record_exc, METH_NOARGS, nullptr};

TEST_F(EvalLoopTest, HandledExceptionIsRestoredWhenTheFrameEnds)
{
    OvObject *record = OvCFunction_New(&record_def, nullptr);
    owned.push_back(record);
    OvDict_SetItemString(globals, "record", record);
    // Poses as a caller that is in the middle of handling a KeyError; the thread state's slot
    // takes over this reference. Value and traceback are left unset on purpose for the check at
    // the end.
    Ov_INCREF(OvExc_KeyError);
    tstate->exc_type = OvExc_KeyError;

    OvCodeBuilder b;
    int handler = b.label();
    function(b).jump(PUSH_EXCEPT_BLOCK, handler);
    b.op(LOAD_GLOBAL, b.name("missing")).op(RETURN_VALUE);
    b.bind(handler).op(POP_TOP).op(POP_TOP).op(POP_TOP);
    // Called inside the handler, so record sees the NameError from the failed lookup. The KeyError
    // comes back only when the frame ends, both in the thread state and in the sys dictionary.
    b.op(LOAD_GLOBAL, b.name("record")).op(CALL_FUNCTION, 0).op(RETURN_VALUE);
    OvObject *r = run(b);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    EXPECT_EQ(seen_exc_type, OvExc_NameError);
    EXPECT_EQ(tstate->exc_type, OvExc_KeyError);
    EXPECT_EQ(OvDict_GetItemString(interp->sysdict, "exc_type"), OvExc_KeyError);
    // The caller had no value or traceback: their keys are gone.
    EXPECT_EQ(OvDict_GetItemString(interp->sysdict, "exc_value"), nullptr);
    Ov_CLEAR(seen_exc_type);
}

TEST_F(EvalLoopTest, BadEndFinallyMarker)
{
    OvCodeBuilder b;
    b.op(LOAD_CONST, b.constant(num(1))).op(END_FINALLY);
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    OvObject *r = run(b);
    // An int marker resumes unwinding with that reason: UNWIND_NONE (1) just goes on.
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    OvObject *one = OvFloat_FromDouble(1.0);
    owned.push_back(one);
    OvCodeBuilder c;
    // The number is again 1 but the type is float, so the marker must be refused for its type and
    // not for its value.
    c.op(LOAD_CONST, c.constant(one)).op(END_FINALLY);
    c.op(LOAD_CONST, c.constant(Ov_None)).op(RETURN_VALUE);
    EXPECT_EQ(run(c), nullptr);
    EXPECT_EQ(error(), "SystemError: 'finally' pops bad exception");
}

}  // namespace
