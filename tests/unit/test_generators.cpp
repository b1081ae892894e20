// Generators and coroutines over hand-assembled code: next and send, return values in
// StopIteration, throw and close, delegation through yield from, the awaitable lookup, the
// coroutine wrapper, and finalisation.
#include "fixture.h"
#include "gcfixture.h"
#include "internal/codebuilder.h"
#include "internal/exceptions.h"

#include <functional>
#include <string>

namespace {

// Sets up just enough of an interpreter to run frames, then offers builders that assemble
// generator bodies from opcodes and thin wrappers for resuming them. make() is the base of the
// builders: the others write a body and pass it on.
class GeneratorTest : public OvTest {
protected:
    OvObject *globals = nullptr;

    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
        ASSERT_EQ(_OvFrame_Init(), 1);
        interp->sysdict = OvDict_New();
        interp->modules = OvDict_New();
        interp->builtins = OvDict_New();
        globals = OvDict_New();
        // A new frame looks up its builtins through this key of its globals, so it must be there
        // before make() creates one.
        OvDict_SetItemString(globals, "__builtins__", interp->builtins);
    }

    void TearDown() override
    {
        // Released before the base class tears down, while the interpreter these dicts belong to
        // still exists. The clearing form leaves its fields null and not dangling.
        Ov_XDECREF(globals);
        Ov_CLEAR(interp->builtins);
        Ov_CLEAR(interp->sysdict);
        Ov_CLEAR(interp->modules);
        OvTest::TearDown();
    }

    // "Type: str(value)" of the pending exception, cleared; "" when none is pending.
    static std::string raised()
    {
        OvObject *t, *v, *tb;
        // Fetching takes the exception out of the thread state and hands over three references,
        // any of which may be null. A null type means that nothing was pending.
        OvErr_Fetch(&t, &v, &tb);
        if (t == nullptr)
            return "";
        // An exception may be stored as a class with a bare value. Normalising makes it an
        // instance, so the text below is the same however it was raised.
        OvErr_NormalizeException(&t, &v, &tb);
        std::string text = OvType_Check(t) ? ((OvTypeObject *)t)->tp_name : "?";
        OvObject *s = v != nullptr ? OvObject_Str(v) : nullptr;
        // An empty message adds nothing, so a StopIteration without a value reads just
        // "exceptions.StopIteration".
        if (s != nullptr && OvString_Check(s) && OvString_GET_SIZE(s) > 0)
            text += std::string(": ") + OvString_AS_STRING(s);
        // Drops an error that str() itself may have raised, so that nothing leaks into the next
        // check.
        OvErr_Clear();
        Ov_XDECREF(s);
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return text;
    }

    static std::string repr(OvObject *o)
    {
        // Null and a failed repr give marker strings, so a wrong result shows up as a failed
        // comparison and not as a crash.
        if (o == nullptr)
            return "<null>";
        OvObject *r = OvObject_Repr(o);
        std::string s = r != nullptr && OvString_Check(r) ? OvString_AS_STRING(r) : "<error>";
        Ov_XDECREF(r);
        return s;
    }

    // A generator (or, with CO_COROUTINE in flags, a coroutine) over the code the builder
    // function writes.
    OvObject *make(const std::function<void(OvCodeBuilder &)> &body, int flags = CO_GENERATOR,
                   const char *name = "g")
    {
        OvCodeBuilder b(name);
        body(b);
        // The stack size is fixed by hand, not worked out from the body. A body that needs more
        // than 8 entries at once, counting the three an exception takes up, needs a larger number
        // here.
        b.flags(flags | CO_FAST_LOCALS | CO_NEW_LOCALS).stacksize(8);
        OvCodeObject *co = b.build();
        if (co == nullptr)
            return nullptr;
        OvFrameObject *f = OvFrame_New(tstate, co, globals, nullptr);
        // The frame keeps the code alive from here on, so the builder's reference can go, whether
        // or not the frame was made.
        Ov_DECREF(co);
        if (f == nullptr)
            return nullptr;
        // The frame's reference passes to the new object, which is why f isn't released here as co
        // was.
        return (flags & CO_COROUTINE) ? OvCoro_New(f) : OvGen_New(f);
    }

    // yield first; return ret.
    OvObject *yield_then_return(OvObject *first, OvObject *ret, int flags = CO_GENERATOR)
    {
        return make(
            [&](OvCodeBuilder &b) {
                // Resuming leaves the sent value on the stack as the result of the yield. POP_TOP
                // discards it, so what is sent has no effect on what this body returns.
                b.op(LOAD_CONST, b.constant(first)).op(YIELD_VALUE).op(POP_TOP);
                b.op(LOAD_CONST, b.constant(ret)).op(RETURN_VALUE);
            },
            flags);
    }

    // try: yield first; except: <handler>, where the handler leaves the exception on the
    // stack and then does what `handler` writes.
    OvObject *yield_in_try(OvObject *first, const std::function<void(OvCodeBuilder &)> &handler,
                           int flags = CO_GENERATOR)
    {
        return make(
            [&](OvCodeBuilder &b) {
                int h = b.label();
                // The block covers the yield, so an exception thrown in there jumps to h. On the
                // normal path POP_BLOCK ends the block and the body returns None without reaching
                // the handler.
                b.jump(PUSH_EXCEPT_BLOCK, h);
                b.op(LOAD_CONST, b.constant(first)).op(YIELD_VALUE).op(POP_TOP).op(POP_BLOCK);
                b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
                b.bind(h);
                // The handler starts with the exception's three entries on the stack. The ones in
                // this file either pop all three or raise something new, and each must end the
                // code itself, as nothing follows it.
                handler(b);
            },
            flags);
    }

    // outer: return (yield from inner)
    OvObject *delegating(OvObject *inner)
    {
        return make([&](OvCodeBuilder &b) {
            b.op(LOAD_CONST, b.constant(inner)).op(GET_YIELD_FROM_ITER);
            // None is the first value sent to the delegate, as a fresh generator accepts nothing
            // else. YIELD_FROM leaves the delegate's result on the stack, and RETURN_VALUE makes
            // it the outer result.
            b.op(LOAD_CONST, b.constant(Ov_None)).op(YIELD_FROM).op(RETURN_VALUE);
        });
    }

    static OvObject *send(OvObject *gen, OvObject *v)
    {
        // The parentheses wrap v in an argument tuple, so a v that is itself a tuple is sent as
        // one value and not spread over several arguments.
        return OvObject_CallMethod(gen, "send", "(O)", v);
    }

    static OvObject *throw_(OvObject *gen, OvObject *typ, OvObject *val = nullptr)
    {
        return val != nullptr ? OvObject_CallMethod(gen, "throw", "(OO)", typ, val)
                              : OvObject_CallMethod(gen, "throw", "(O)", typ);
    }

    static OvObject *close(OvObject *gen) { return OvObject_CallMethod(gen, "close", nullptr); }

    // Calls the slot directly, so a generator that has already finished gives null with no
    // exception set, where send() raises StopIteration.
    static OvObject *next(OvObject *gen) { return Ov_TYPE(gen)->tp_iternext(gen); }

    // The value of a pending StopIteration, taken apart (new reference), or null.
    static OvObject *stop_value()
    {
        // Another exception is left pending for the test to look at. A match is consumed by the
        // fetch below.
        if (!OvErr_ExceptionMatches(OvExc_StopIteration))
            return nullptr;
        OvObject *v = nullptr;
        EXPECT_EQ(OvGen_FetchStopIterationValue(&v), 0);
        return v;
    }
};

TEST_F(GeneratorTest, ReturnValuesTravelInStopIteration)
{
    OvObject *one = OvInt_FromLong(1), *two = OvInt_FromLong(2);
    OvObject *five = OvInt_FromLong(5);
    OvObject *pair = OvTuple_Pack(2, one, two);
    // The tuple is there because raising StopIteration with a bare tuple would spread it over the
    // constructor's arguments. None checks that a plain return gives a value field of None.
    for (OvObject *ret : {five, pair, Ov_None}) {
        OvObject *gen = yield_then_return(one, ret);
        ASSERT_NE(gen, nullptr);
        OvObject *y = next(gen);
        EXPECT_EQ(y, one);
        Ov_XDECREF(y);
        // Resumes after the yield, and the body runs on to its return, which reaches the caller as
        // StopIteration.
        EXPECT_EQ(send(gen, Ov_None), nullptr);
        ASSERT_TRUE(OvErr_ExceptionMatches(OvExc_StopIteration));
        // The value is an instance's value field: a tuple stays one value.
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        OvErr_NormalizeException(&t, &v, &tb);
        // Read from the instance itself, which is why the exception has to be normalised first.
        OvObject *value = ((OvStopIterationObject *)v)->value;
        EXPECT_EQ(repr(value), repr(ret));
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);

        // Finished: the frame is gone; next ends quietly, send raises StopIteration again.
        EXPECT_EQ(((OvGenObject *)gen)->gi_frame, nullptr);
        EXPECT_EQ(next(gen), nullptr);
        EXPECT_EQ(pending(), nullptr);
        EXPECT_EQ(send(gen, Ov_None), nullptr);
        EXPECT_EQ(raised(), "exceptions.StopIteration");
        // With no frame left to raise in, throw simply raises the given exception in the caller.
        EXPECT_EQ(throw_(gen, OvExc_KeyError), nullptr);
        EXPECT_EQ(pending(), OvExc_KeyError);
        OvErr_Clear();
        OvObject *c = close(gen);
        EXPECT_EQ(c, Ov_None);
        Ov_XDECREF(c);
        Ov_DECREF(gen);
    }
    for (OvObject *o : {one, two, five, pair})
        Ov_DECREF(o);
}

TEST_F(GeneratorTest, AJustStartedGeneratorTakesOnlyNone)
{
    OvObject *one = OvInt_FromLong(1);
    for (int flags : {CO_GENERATOR, CO_COROUTINE}) {
        OvObject *gen = yield_then_return(one, Ov_None, flags);
        // There is no yield yet to receive the value, so it is refused before the body runs. The
        // object isn't used up by this: sending None next still starts it and gives the first
        // value.
        EXPECT_EQ(send(gen, one), nullptr);
        EXPECT_EQ(raised(), flags == CO_GENERATOR
                                ? "exceptions.TypeError: can't send non-None value to a "
                                  "just-started generator"
                                : "exceptions.TypeError: can't send non-None value to a "
                                  "just-started coroutine");
        OvObject *y = send(gen, Ov_None);
        EXPECT_EQ(y, one);
        Ov_XDECREF(y);
        // The value sent in is the result of the yield.
        EXPECT_EQ(send(gen, one), nullptr);
        EXPECT_EQ(raised(), "exceptions.StopIteration");
        Ov_DECREF(gen);
    }
    Ov_DECREF(one);
}

TEST_F(GeneratorTest, StopIterationInsideACoroutineBecomesRuntimeError)
{
    for (int flags : {CO_GENERATOR, CO_COROUTINE}) {
        OvObject *gen = make(
            [](OvCodeBuilder &b) {
                b.op(LOAD_CONST, b.constant(OvExc_StopIteration)).op(RAISE_VARARGS, 1);
            },
            flags);
        EXPECT_EQ(send(gen, Ov_None), nullptr);
        // StopIteration is how a normal return is signalled. A coroutine that raises one by
        // mistake would look finished, so it is turned into a RuntimeError, whereas a plain
        // generator lets it through.
        EXPECT_EQ(raised(), flags == CO_GENERATOR
                                ? "exceptions.StopIteration"
                                : "exceptions.RuntimeError: coroutine raised StopIteration");
        EXPECT_EQ(((OvGenObject *)gen)->gi_frame, nullptr);
        Ov_DECREF(gen);
    }
}

// The generator the re-entering function resumes.
OvObject *reentered = nullptr;

TEST_F(GeneratorTest, ResumingARunningGeneratorIsRefused)
{
    // Static, because the function object made from it refers back to the definition and doesn't
    // copy it.
    static OvMethodDef again = {"again",
                                [](OvObject *, OvObject *) -> OvObject * {
                                    return Ov_TYPE(reentered)->tp_iternext(reentered);
                                },
                                METH_NOARGS, nullptr};
    OvObject *cfunc = OvCFunction_NewEx(&again, nullptr, nullptr);
    OvObject *gen = make([&](OvCodeBuilder &b) {
        b.op(LOAD_CONST, b.constant(cfunc)).op(CALL_FUNCTION, 0).op(RETURN_VALUE);
    });
    reentered = gen;
    // The body calls the C function, which asks for the next item of the same generator while it
    // is still running. That inner call is refused, and its ValueError travels back out through
    // the body to this outer call.
    EXPECT_EQ(next(gen), nullptr);
    EXPECT_EQ(raised(), "exceptions.ValueError: generator already executing");
    reentered = nullptr;
    Ov_DECREF(gen);
    Ov_DECREF(cfunc);
}

TEST_F(GeneratorTest, CloseEndsASuspendedGenerator)
{
    OvObject *one = OvInt_FromLong(1), *two = OvInt_FromLong(2);

    // Never started, finished, and suspended at a plain yield: None, frame gone.
    OvObject *fresh = yield_then_return(one, Ov_None);
    // The body has not started, so there is nothing to unwind and the frame is simply dropped.
    OvObject *c = close(fresh);
    EXPECT_EQ(c, Ov_None);
    Ov_XDECREF(c);
    EXPECT_EQ(((OvGenObject *)fresh)->gi_frame, nullptr);
    Ov_DECREF(fresh);

    OvObject *gen = yield_then_return(one, Ov_None);
    Ov_XDECREF(next(gen));
    // The yield lies in no block, so closing has no handler or cleanup to run and the generator
    // can be dropped without being resumed.
    EXPECT_EQ(OvGen_NeedsFinalizing((OvGenObject *)gen), 0);
    c = close(gen);
    EXPECT_EQ(c, Ov_None);
    Ov_XDECREF(c);
    EXPECT_EQ(((OvGenObject *)gen)->gi_frame, nullptr);
    Ov_DECREF(gen);

    // A handler that yields again ignores GeneratorExit.
    gen = yield_in_try(one, [&](OvCodeBuilder &b) {
        // The three pops remove the GeneratorExit that close raised. The second yield then hands
        // close a value where it expects an end, which makes the RuntimeError.
        b.op(POP_TOP).op(POP_TOP).op(POP_TOP);
        b.op(LOAD_CONST, b.constant(two)).op(YIELD_VALUE).op(RETURN_VALUE);
    });
    Ov_XDECREF(next(gen));
    // This time the generator is suspended within a try block, so it has to be resumed to let the
    // handler run.
    EXPECT_EQ(OvGen_NeedsFinalizing((OvGenObject *)gen), 1);
    EXPECT_EQ(close(gen), nullptr);
    EXPECT_EQ(raised(), "exceptions.RuntimeError: generator ignored GeneratorExit");
    Ov_DECREF(gen);

    // A handler that raises something else: that propagates.
    gen = yield_in_try(one, [&](OvCodeBuilder &b) {
        b.op(LOAD_CONST, b.constant(OvExc_KeyError)).op(RAISE_VARARGS, 1);
    });
    Ov_XDECREF(next(gen));
    EXPECT_EQ(close(gen), nullptr);
    EXPECT_EQ(pending(), OvExc_KeyError);
    OvErr_Clear();
    Ov_DECREF(gen);

    // A handler that returns: close gives None.
    gen = yield_in_try(one, [&](OvCodeBuilder &b) {
        // The handler swallows GeneratorExit and returns 2. close takes the resulting
        // StopIteration as a normal end and gives None, so the returned value is lost.
        b.op(POP_TOP).op(POP_TOP).op(POP_TOP);
        b.op(LOAD_CONST, b.constant(two)).op(RETURN_VALUE);
    });
    Ov_XDECREF(next(gen));
    c = close(gen);
    EXPECT_EQ(c, Ov_None);
    Ov_XDECREF(c);
    Ov_DECREF(gen);
    Ov_DECREF(one);
    Ov_DECREF(two);
}

TEST_F(GeneratorTest, ThrowRaisesAtTheYield)
{
    OvObject *one = OvInt_FromLong(1), *two = OvInt_FromLong(2);
    OvObject *gen = yield_in_try(one, [&](OvCodeBuilder &b) {
        b.op(POP_TOP).op(POP_TOP).op(POP_TOP);
        b.op(LOAD_CONST, b.constant(two)).op(YIELD_VALUE).op(RETURN_VALUE);
    });
    // Moves the generator to the yield inside its try block, where an exception thrown in can be
    // caught.
    Ov_XDECREF(next(gen));

    // Bad arguments leave the generator where it was.
    OvObject *five = OvInt_FromLong(5);
    OvObject *inst = OvObject_CallFunction(OvExc_KeyError, "s", "k");
    // This and the next three calls are turned down while the arguments are checked, before
    // anything is raised in the body. That the later throw still meets the handler and gives 2
    // shows that none of them moved the generator.
    EXPECT_EQ(OvObject_CallMethod(gen, "throw", "(OOO)", OvExc_ValueError, Ov_None, five),
              nullptr);
    EXPECT_EQ(raised(), "exceptions.TypeError: throw() third argument must be a traceback object");
    EXPECT_EQ(throw_(gen, inst, five), nullptr);
    EXPECT_EQ(raised(), "exceptions.TypeError: instance exception may not have a separate value");
    EXPECT_EQ(throw_(gen, five), nullptr);
    EXPECT_EQ(raised(), "exceptions.TypeError: exceptions must be classes, or instances, not int");
    EXPECT_EQ(OvObject_CallMethod(gen, "throw", nullptr), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();

    // Caught by the handler, which yields.
    OvObject *y = throw_(gen, inst);
    EXPECT_EQ(y, two);
    Ov_XDECREF(y);
    Ov_DECREF(gen);

    // Uncaught: it propagates, normalised, and the generator is finished.
    gen = yield_then_return(one, Ov_None);
    Ov_XDECREF(next(gen));
    OvObject *msg = OvString_FromString("bad");
    // A class and a separate value are allowed, unlike an instance with a value. They are combined
    // into one instance carrying the message "bad".
    EXPECT_EQ(throw_(gen, OvExc_ValueError, msg), nullptr);
    EXPECT_EQ(raised(), "exceptions.ValueError: bad");
    EXPECT_EQ(((OvGenObject *)gen)->gi_frame, nullptr);
    Ov_DECREF(gen);
    for (OvObject *o : {one, two, five, inst, msg})
        Ov_DECREF(o);
}

TEST_F(GeneratorTest, ThrowReachesTheDelegateWhoseResultEndsYieldFrom)
{
    OvObject *one = OvInt_FromLong(1);
    OvObject *result = OvString_FromString("inner result");
    // inner: try: yield 1 except: return "inner result"
    OvObject *inner = yield_in_try(one, [&](OvCodeBuilder &b) {
        b.op(POP_TOP).op(POP_TOP).op(POP_TOP);
        b.op(LOAD_CONST, b.constant(result)).op(RETURN_VALUE);
    });
    OvObject *outer = delegating(inner);
    OvObject *y = next(outer);
    EXPECT_EQ(y, one);
    Ov_XDECREF(y);
    // While the outer generator is suspended in YIELD_FROM, this attribute shows the delegate it
    // is waiting on. Once the frame is gone it reads None.
    OvObject *yf = OvObject_GetAttrString(outer, "gi_yieldfrom");
    EXPECT_EQ(yf, inner);
    Ov_XDECREF(yf);

    // The exception is passed on to inner, whose handler catches it and returns. That return value
    // becomes the result of the yield from, and the outer body returns it in turn, so one throw
    // finishes both generators.
    EXPECT_EQ(throw_(outer, OvExc_ValueError), nullptr);
    OvObject *v = stop_value();
    EXPECT_EQ(v, result);
    Ov_XDECREF(v);
    EXPECT_EQ(((OvGenObject *)inner)->gi_frame, nullptr);
    EXPECT_EQ(((OvGenObject *)outer)->gi_frame, nullptr);
    yf = OvObject_GetAttrString(outer, "gi_yieldfrom");
    EXPECT_EQ(yf, Ov_None);
    Ov_XDECREF(yf);
    Ov_DECREF(outer);
    Ov_DECREF(inner);

    // A delegate that lets the exception through: it is raised in the outer one.
    inner = yield_then_return(one, Ov_None);
    outer = delegating(inner);
    Ov_XDECREF(next(outer));
    // inner has no handler, so the KeyError leaves it and is raised again at the outer yield from.
    // That body has none either, and the caller gets the exception.
    EXPECT_EQ(throw_(outer, OvExc_KeyError), nullptr);
    EXPECT_EQ(pending(), OvExc_KeyError);
    OvErr_Clear();
    EXPECT_EQ(((OvGenObject *)outer)->gi_frame, nullptr);
    Ov_DECREF(outer);
    Ov_DECREF(inner);
    Ov_DECREF(one);
    Ov_DECREF(result);
}

TEST_F(GeneratorTest, GeneratorExitClosesTheDelegateFirst)
{
    OvObject *one = OvInt_FromLong(1), *two = OvInt_FromLong(2);
    OvObject *inner = yield_then_return(one, Ov_None);
    // outer: try: yield from inner except: yield 2
    OvObject *outer = make([&](OvCodeBuilder &b) {
        int h = b.label();
        b.jump(PUSH_EXCEPT_BLOCK, h);
        b.op(LOAD_CONST, b.constant(inner)).op(GET_YIELD_FROM_ITER);
        b.op(LOAD_CONST, b.constant(Ov_None)).op(YIELD_FROM).op(POP_TOP).op(POP_BLOCK);
        b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
        // Reached when GeneratorExit arrives at the yield from. The exception is popped and 2 is
        // yielded, so the test can see that the outer handler ran.
        b.bind(h).op(POP_TOP).op(POP_TOP).op(POP_TOP);
        b.op(LOAD_CONST, b.constant(two)).op(YIELD_VALUE).op(RETURN_VALUE);
    });
    Ov_XDECREF(next(outer));
    EXPECT_EQ(OvGen_NeedsFinalizing((OvGenObject *)outer), 1);
    // The inner one is closed, then the outer one's handler sees GeneratorExit and yields.
    OvObject *y = throw_(outer, OvExc_GeneratorExit);
    EXPECT_EQ(y, two);
    Ov_XDECREF(y);
    EXPECT_EQ(((OvGenObject *)inner)->gi_frame, nullptr);
    Ov_DECREF(outer);
    Ov_DECREF(inner);

    // close() of a delegating generator closes the delegate and ends both.
    inner = yield_then_return(one, Ov_None);
    outer = delegating(inner);
    Ov_XDECREF(next(outer));
    OvObject *c = close(outer);
    EXPECT_EQ(c, Ov_None);
    Ov_XDECREF(c);
    EXPECT_EQ(((OvGenObject *)inner)->gi_frame, nullptr);
    EXPECT_EQ(((OvGenObject *)outer)->gi_frame, nullptr);
    Ov_DECREF(outer);
    Ov_DECREF(inner);

    // A delegate without throw or close: the exception goes to the outer generator.
    OvObject *l = Ov_BuildValue("[ii]", 7, 8);
    // A list iterator has neither method, so there is nothing to pass the exception on to. It
    // yields 7 first and is left with 8 unread when the KeyError ends the outer generator.
    OvObject *it = OvObject_GetIter(l);
    outer = delegating(it);
    y = next(outer);
    EXPECT_EQ(repr(y), "7");
    Ov_XDECREF(y);
    EXPECT_EQ(throw_(outer, OvExc_KeyError), nullptr);
    EXPECT_EQ(pending(), OvExc_KeyError);
    OvErr_Clear();
    Ov_DECREF(outer);
    Ov_DECREF(it);
    Ov_DECREF(l);
    Ov_DECREF(one);
    Ov_DECREF(two);
}

// A type whose __await__ slot returns what the test puts in `await_result`.
OvObject *await_result = nullptr;
OvAsyncMethods awaitable_async = {
    .am_await = [](OvObject *) -> OvObject * {
        // The caller of the slot owns what it gets back, so a reference is added for it.
        Ov_INCREF(await_result);
        return await_result;
    },
    .am_aiter = nullptr,
    .am_anext = nullptr,
};
OvTypeObject Awaitable_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "awaitable",
    .tp_basicsize = sizeof(OvObject),
    .tp_dealloc = [](OvObject *o) { OvObject_Free(o); },
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_as_async = &awaitable_async,
};

TEST_F(GeneratorTest, TheAwaitableLookup)
{
    OvObject *one = OvInt_FromLong(1);
    OvObject *coro = yield_then_return(one, Ov_None, CO_COROUTINE);
    OvObject *gen = yield_then_return(one, Ov_None);
    // The extra flag marks a generator that may be awaited like a coroutine. Without it, a plain
    // generator such as gen is refused below.
    OvObject *itgen = yield_then_return(one, Ov_None, CO_GENERATOR | CO_ITERABLE_COROUTINE);
    OvObject *l = OvList_New(0);
    OvObject *it = OvObject_GetIter(l);

    for (OvObject *self_awaitable : {coro, itgen}) {
        // Both kinds already are what an await would drive, so the lookup gives back the same
        // object with a new reference.
        OvObject *r = _OvCoro_GetAwaitableIter(self_awaitable);
        EXPECT_EQ(r, self_awaitable);
        Ov_XDECREF(r);
    }
    EXPECT_EQ(_OvCoro_GetAwaitableIter(l), nullptr);
    EXPECT_EQ(raised(), "exceptions.TypeError: object list can't be used in 'await' expression");
    EXPECT_EQ(_OvCoro_GetAwaitableIter(gen), nullptr);
    EXPECT_EQ(raised(),
              "exceptions.TypeError: object generator can't be used in 'await' expression");

    OvObject *aw = _OvObject_New(&Awaitable_Type);
    struct Case {
        OvObject *result;
        const char *expect;  // null: the result itself comes back
    };
    // What __await__ returns must be an iterator, which rules out the list. A coroutine and the
    // flagged generator are refused by a check of their own, while a list iterator and a plain
    // generator pass and come back unchanged.
    Case cases[] = {
        {l, "exceptions.TypeError: __await__() returned non-iterator of type 'list'"},
        {coro, "exceptions.TypeError: __await__() returned a coroutine"},
        {itgen, "exceptions.TypeError: __await__() returned a coroutine"},
        {it, nullptr},
        {gen, nullptr},
    };
    for (const Case &c : cases) {
        await_result = c.result;
        OvObject *r = _OvCoro_GetAwaitableIter(aw);
        if (c.expect == nullptr) {
            EXPECT_EQ(r, c.result);
            Ov_XDECREF(r);
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(raised(), c.expect);
        }
    }
    await_result = nullptr;

    // A coroutine's own __await__ is the wrapper, which drives it.
    OvObject *w = Ov_TYPE(coro)->tp_as_async->am_await(coro);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Ov_TYPE(w), &_OvCoroWrapper_Type);
    OvObject *y = Ov_TYPE(w)->tp_iternext(w);
    EXPECT_EQ(y, one);
    Ov_XDECREF(y);
    OvObject *cw = OvObject_GetAttrString(coro, "cr_running");
    EXPECT_EQ(repr(cw), "0");
    Ov_XDECREF(cw);
    // The send goes through the wrapper to the coroutine, which was suspended at its only yield.
    // It runs to the end, and its StopIteration comes out through the wrapper.
    EXPECT_EQ(send(w, one), nullptr);
    EXPECT_EQ(raised(), "exceptions.StopIteration");
    OvObject *c = close(w);
    EXPECT_EQ(c, Ov_None);
    Ov_XDECREF(c);
    Ov_DECREF(w);

    for (OvObject *o : {one, coro, gen, itgen, l, it, aw})
        Ov_DECREF(o);
}

TEST_F(GeneratorTest, FetchStopIterationValue)
{
    OvObject *v = nullptr;
    // With nothing pending the call still succeeds and gives None, as a generator that simply ran
    // out does.
    ASSERT_EQ(OvGen_FetchStopIterationValue(&v), 0);
    EXPECT_EQ(v, Ov_None);
    Ov_XDECREF(v);

    // A value that is no StopIteration instance is made one first.
    OvErr_SetString(OvExc_StopIteration, "text");
    ASSERT_EQ(OvGen_FetchStopIterationValue(&v), 0);
    EXPECT_EQ(repr(v), "'text'");
    Ov_XDECREF(v);
    EXPECT_EQ(pending(), nullptr);

    OvObject *five = OvInt_FromLong(5);
    OvObject *e = OvStopIteration_Create(five);
    // The instance is passed ready-made, so its value field is handed over as it is and the check
    // can ask for the very same object.
    OvErr_SetObject(OvExc_StopIteration, e);
    ASSERT_EQ(OvGen_FetchStopIterationValue(&v), 0);
    EXPECT_EQ(v, five);
    Ov_XDECREF(v);
    Ov_DECREF(e);

    OvErr_SetNone(OvExc_StopIteration);
    ASSERT_EQ(OvGen_FetchStopIterationValue(&v), 0);
    EXPECT_EQ(v, Ov_None);
    Ov_XDECREF(v);

    OvErr_SetString(OvExc_KeyError, "k");
    // v is set to a known object beforehand, without a reference, to show that a failed fetch
    // doesn't write to it. The KeyError must also stay pending.
    v = five;
    EXPECT_EQ(OvGen_FetchStopIterationValue(&v), -1);
    EXPECT_EQ(v, five);
    EXPECT_EQ(pending(), OvExc_KeyError);
    OvErr_Clear();
    Ov_DECREF(five);
}

TEST_F(GeneratorTest, AttributesAndRepresentations)
{
    OvObject *one = OvInt_FromLong(1);
    OvObject *gen = make(
        [&](OvCodeBuilder &b) {
            b.op(LOAD_CONST, b.constant(one)).op(YIELD_VALUE).op(RETURN_VALUE);
        },
        CO_GENERATOR, "gname");
    OvObject *coro = make(
        [&](OvCodeBuilder &b) {
            b.op(LOAD_CONST, b.constant(one)).op(YIELD_VALUE).op(RETURN_VALUE);
        },
        CO_COROUTINE, "cname");
    EXPECT_EQ(repr(gen).rfind("<generator object gname at ", 0), 0u);
    // The slot is called directly because the result is unicode, and the repr() helper above
    // accepts just byte strings.
    OvObject *cr = Ov_TYPE(coro)->tp_repr(coro);  // built as unicode
    ASSERT_NE(cr, nullptr);
    EXPECT_TRUE(OvUnicode_Check(cr));
    OvObject *crs = OvObject_Str(cr);
    EXPECT_EQ(std::string(OvString_AS_STRING(crs)).rfind("<coroutine object cname at ", 0), 0u);
    Ov_DECREF(crs);
    Ov_DECREF(cr);

    struct Case {
        OvObject *obj;
        const char *attr;
        std::string expect;
    };
    // Generators and coroutines offer the same information under different prefixes, gi_ and cr_.
    // Neither object has been started, so both report that they aren't running and wait on
    // nothing.
    Case cases[] = {
        {gen, "__name__", "'gname'"}, {coro, "__name__", "'cname'"},
        {gen, "gi_running", "0"},     {coro, "cr_running", "0"},
        {gen, "gi_yieldfrom", "None"}, {coro, "cr_await", "None"},
    };
    for (const Case &c : cases) {
        OvObject *v = OvObject_GetAttrString(c.obj, c.attr);
        EXPECT_EQ(repr(v), c.expect) << c.attr;
        Ov_XDECREF(v);
    }
    OvObject *code = OvObject_GetAttrString(gen, "gi_code");
    EXPECT_EQ(code, ((OvGenObject *)gen)->gi_code);
    Ov_XDECREF(code);
    OvObject *frame = OvObject_GetAttrString(coro, "cr_frame");
    EXPECT_EQ(frame, (OvObject *)((OvGenObject *)coro)->gi_frame);
    Ov_XDECREF(frame);
    // The attribute describes the state of the frame and can't be set from outside.
    EXPECT_EQ(OvObject_SetAttrString(gen, "gi_running", one), -1);
    OvErr_Clear();
    // A generator is its own iterator; a coroutine is not iterable.
    OvObject *it = OvObject_GetIter(gen);
    EXPECT_EQ(it, gen);
    Ov_XDECREF(it);
    // Code that loops over a coroutine would skip the await protocol, so asking for an iterator
    // raises an error.
    EXPECT_EQ(OvObject_GetIter(coro), nullptr);
    OvErr_Clear();
    OvObject *c = close(coro);  // started never: no warning when closed explicitly
    Ov_XDECREF(c);
    Ov_DECREF(gen);
    Ov_DECREF(coro);
    Ov_DECREF(one);
}

TEST_F(GeneratorTest, FinalisationClosesAndWarns)
{
    // Replaces the interpreter's stderr for the whole test, so that a warning written during a
    // dealloc can be read from err.text.
    gcfix::StderrCapture err(interp);
    OvObject *name = OvString_FromString("sys");
    OvDict_SetItemString(interp->sysdict, "__name__", name);
    Ov_DECREF(name);
    OvObject *one = OvInt_FromLong(1);

    // A coroutine dropped without being awaited.
    OvObject *coro = make(
        [&](OvCodeBuilder &b) {
            b.op(LOAD_CONST, b.constant(one)).op(RETURN_VALUE);
        },
        CO_COROUTINE, "never");
    // This drops the last reference to a coroutine that was never started. Its finaliser writes
    // the warning, and its body, which would just return 1, doesn't run.
    Ov_DECREF(coro);
    EXPECT_NE(err.text.find("RuntimeWarning: coroutine 'never' was never awaited"),
              std::string::npos)
        << err.text;
    EXPECT_EQ(pending(), nullptr);

    // A generator dropped inside a finally block runs the block.
    static int finally_runs = 0;
    static OvMethodDef record = {"record",
                                 [](OvObject *, OvObject *) -> OvObject * {
                                     finally_runs++;
                                     Ov_RETURN_NONE;
                                 },
                                 METH_NOARGS, nullptr};
    OvObject *cfunc = OvCFunction_NewEx(&record, nullptr, nullptr);
    OvObject *gen = make([&](OvCodeBuilder &b) {
        int h = b.label();
        b.jump(PUSH_FINALLY_BLOCK, h);
        b.op(LOAD_CONST, b.constant(one)).op(YIELD_VALUE).op(POP_TOP).op(POP_BLOCK);
        // On the normal path None goes on the stack where an exception would otherwise lie.
        // END_FINALLY reads it as a sign that nothing has to be raised again, so both ways into h
        // can share the code that follows.
        b.op(LOAD_CONST, b.constant(Ov_None));
        b.bind(h).op(LOAD_CONST, b.constant(cfunc)).op(CALL_FUNCTION, 0).op(POP_TOP);
        // When the block was entered by GeneratorExit, END_FINALLY raises it again and the final
        // return isn't reached. The close done by the finaliser takes that as a proper end.
        b.op(END_FINALLY).op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    });
    Ov_XDECREF(next(gen));
    EXPECT_EQ(OvGen_NeedsFinalizing((OvGenObject *)gen), 1);
    OvErr_SetString(OvExc_KeyError, "kept");  // a pending exception survives the finaliser
    Ov_DECREF(gen);
    // Releasing the generator resumed it once more, at the yield inside the finally block, and so
    // the cleanup ran exactly once.
    EXPECT_EQ(finally_runs, 1);
    EXPECT_EQ(pending(), OvExc_KeyError);
    OvErr_Clear();
    Ov_DECREF(cfunc);
    Ov_DECREF(one);
}

}  // namespace
