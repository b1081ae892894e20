// Functions made and called by the loop, and the traceback entries an escaping exception
// collects.
#include "evalfixture.h"
#include "funcobject.h"
#include "traceback.h"

namespace {

// Runs small modules that make a function from the code object of another builder and then call
// it, checking results, references and tracebacks after the loop has returned.
class EvalFuncTest : public EvalTest {
protected:
    // def f(a, b=<default>): return a + b, as a code object.
    static OvCodeObject *adder()
    {
        OvCodeBuilder f("f", "f.ov", 1);
        function(f).argcount(2);
        f.varname("a");
        f.varname("b");
        f.op(LOAD_LOCAL, 0).op(LOAD_LOCAL, 1).op(BINARY_ADD).op(RETURN_VALUE);
        return f.build();
    }
};

TEST_F(EvalFuncTest, MakeFunctionWithDefaultsAndCalls)
{
    OvCodeObject *co = adder();
    ASSERT_NE(co, nullptr);
    OvObject *ten = OvInt_FromLong(10), *two = OvInt_FromLong(2);
    OvCodeBuilder b("m", "m.ov", 1);
    // f = <function with default 10>; r1 = f(2); r2 = f(2, 2)
    b.op(LOAD_CONST, b.constant(ten)).op(LOAD_CONST, b.constant((OvObject *)co));
    // The operand is the number of defaults lying under the code object on the stack. The single
    // default, 10, belongs to b, so f(2) is 12 while f(2, 2) is 4.
    b.op(MAKE_FUNCTION, 1).op(STORE_NAME, b.name("f"));
    b.op(LOAD_NAME, b.name("f")).op(LOAD_CONST, b.constant(two)).op(CALL_FUNCTION, 1);
    b.op(STORE_NAME, b.name("r1"));
    b.op(LOAD_NAME, b.name("f")).op(LOAD_CONST, b.constant(two)).op(LOAD_CONST, b.constant(two));
    b.op(CALL_FUNCTION, 2).op(STORE_NAME, b.name("r2"));
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    // The builder's constant already holds its reference here, so an equal count after the globals
    // are cleared shows that the function has given its own back.
    const Ov_ssize_t before = Ov_REFCNT(co);
    OvObject *r = run(b);
    ASSERT_NE(r, nullptr);
    Ov_DECREF(r);
    EXPECT_EQ(as_int(global("r1")), 12);
    EXPECT_EQ(as_int(global("r2")), 4);
    ASSERT_TRUE(OvFunction_Check(global("f")));
    OvDict_Clear(globals);
    // The clear that drops f also removed the builtins entry, so it is put back.
    OvDict_SetItemString(globals, "__builtins__", builtins);
    EXPECT_EQ(Ov_REFCNT(co), before);
    Ov_DECREF(co);
    Ov_DECREF(ten);
    Ov_DECREF(two);
}

TEST_F(EvalFuncTest, BindingErrorsNameTheFunction)
{
    OvCodeObject *co = adder();
    OvCodeBuilder b("m", "m.ov", 1);
    b.op(LOAD_CONST, b.constant((OvObject *)co)).op(MAKE_FUNCTION, 0);
    b.op(CALL_FUNCTION, 0).op(RETURN_VALUE);
    EXPECT_EQ(run(b), nullptr);
    // The name comes from the called code object, f, not from the module m that makes the call.
    EXPECT_EQ(error_text(), "f() takes exactly 2 arguments (0 given)");
    Ov_DECREF(co);
}

TEST_F(EvalFuncTest, EscapingExceptionCarriesOneEntryPerFrame)
{
    // def g(): return 1 + None  (line 7)
    OvObject *one = OvInt_FromLong(1);
    OvCodeBuilder g("g", "g.ov", 7);
    function(g);
    g.line(7).op(LOAD_CONST, g.constant(one)).op(LOAD_CONST, g.constant(Ov_None));
    Ov_DECREF(one);
    g.op(BINARY_ADD).op(RETURN_VALUE);
    OvCodeObject *gco = g.build();
    OvCodeBuilder b("m", "m.ov", 3);
    b.line(3).op(LOAD_CONST, b.constant((OvObject *)gco)).op(MAKE_FUNCTION, 0);
    // The call sits on a line of its own, so the entry for m has to show 4, where the call was
    // running, and not 3, where the function was made.
    b.line(4).op(CALL_FUNCTION, 0).op(RETURN_VALUE);
    EXPECT_EQ(run(b), nullptr);
    OvObject *type, *value, *tb;
    // Fetching hands all three references to the test, which releases them at the end.
    OvErr_Fetch(&type, &value, &tb);
    EXPECT_EQ(type, OvExc_TypeError);
    ASSERT_NE(tb, nullptr);
    ASSERT_TRUE(OvTraceBack_Check(tb));
    OvTracebackObject *t = (OvTracebackObject *)tb;
    EXPECT_EQ(t->tb_lineno, 4);
    ASSERT_NE(t->tb_next, nullptr);
    EXPECT_EQ(t->tb_next->tb_lineno, 7);
    EXPECT_EQ(t->tb_next->tb_next, nullptr);
    Ov_XDECREF(type);
    Ov_XDECREF(value);
    Ov_XDECREF(tb);
    Ov_DECREF(gco);
}

}  // namespace
