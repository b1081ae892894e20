// Compiled programs run: source parsed, turned into a tree, compiled and evaluated, with the
// results read back from the module's globals.
#include "evalfixture.h"
#include "parsefixture.h"
#include "internal/ast.h"
#include "compile.h"
#include "bltinmodule.h"

#include <string>

namespace {

using parsefix::Parse;

// Runs small programs end to end and checks the values they leave behind. exec takes source text
// through the parser, the tree builder, the compiler and the evaluator, then drops the result
// object, so a program has to put whatever is to be checked into a module-level name. g reads such
// a name back as its repr, and the tests compare plain strings. When a stage fails, exec returns
// false and leaves the reason in failure, which the tests print with their assertion. SetUp has to
// fill the builtins first, because the programs call range, next, list and super.
class CompileRun : public EvalTest {
protected:
    void SetUp() override
    {
        EvalTest::SetUp();
        _Ov_ReadyTypes();
        if (!interp->modules)
            interp->modules = OvDict_New();
        OvObject *mod = _OvBuiltin_Init();
        ASSERT_NE(mod, nullptr) << error_text();
        // The entries are copied into the dictionary the fixture already holds, so names such as
        // list and range resolve when compiled code looks them up.
        OvDict_Update(builtins, OvModule_GetDict(mod));
        OvDict_SetItemString(builtins, "ZeroDivisionError", OvExc_ZeroDivisionError);
    }

    // Runs a module; false (with the error's text in `failure`) when any step fails.
    bool exec(const char *src, OvCompilerFlags *flags = nullptr)
    {
        Parse p(src);
        if (!p.tree) {
            failure = "parse failed";
            return false;
        }
        // The arena holds the tree's nodes, so it has to outlive both OvAST_FromNode and
        // OvAST_Compile. From evaluation on only the code object is needed.
        OvArena *arena = OvArena_New();
        ovast::mod_ty m = OvAST_FromNode(p.tree, flags, "<run>", arena);
        // A null tree skips the compiler, so a conversion error and a compile error reach the same
        // check and are both reported as "compile".
        OvCodeObject *co = m ? OvAST_Compile(m, "<run>", flags, arena) : nullptr;
        OvArena_Free(arena);
        if (!co) {
            failure = "compile: " + error_text();
            return false;
        }
        // One dictionary serves as globals and locals, as for a module body: top-level assignments
        // land where functions look up globals and where g finds them.
        OvObject *r = OvEval_EvalCode(co, globals, globals);
        Ov_DECREF(co);
        if (!r) {
            OvObject *t = OvErr_Occurred();
            failure = std::string("run: ") + (t && OvType_Check(t) ? ((OvTypeObject *)t)->tp_name : "?") +
                      " " + error_text();
            return false;
        }
        Ov_DECREF(r);
        return true;
    }
    std::string g(const char *name)
    {
        OvObject *o = global(name);
        if (!o)
            return "<unset>";
        OvObject *r = OvObject_Repr(o);
        std::string s = r ? OvString_AS_STRING(r) : "<repr failed>";
        // r is null after a failed repr, hence the X form. The error is cleared next so that it
        // cannot leak into a later call.
        Ov_XDECREF(r);
        OvErr_Clear();
        return s;
    }
    std::string failure;
};

TEST_F(CompileRun, FunctionsAndClosures)
{
    // The parameter (b, c) unpacks a tuple or a list alike. In r2 the 5 replaces the default of d,
    // the surplus 6 goes to args and x=7 to kw.
    ASSERT_TRUE(exec("def f(a, (b, c), d=4, *args, **kw):\n"
                     "    return [a, b, c, d, args, kw]\n"
                     "r1 = f(1, (2, 3))\n"
                     "r2 = f(1, [2, 3], 5, 6, x=7)\n"
                     "def counter():\n"
                     "    n = [0]\n"
                     "    def inc(k=1):\n"
                     "        n[0] += k\n"
                     "        return n[0]\n"
                     "    return inc\n"
                     "c = counter()\n"
                     "c(); c(5)\n"
                     "r3 = c()\n"
                     "def outer():\n"
                     "    x = 1\n"
                     "    def inner():\n"
                     "        nonlocal x\n"
                     "        x = x + 10\n"
                     "    inner()\n"
                     "    return x\n"
                     "r4 = outer()\n"
                     "r5 = (lambda x, y=2: x * y)(21)\n"))
        << failure;
    EXPECT_EQ(g("r1"), "[1, 2, 3, 4, (), {}]");
    EXPECT_EQ(g("r2"), "[1, 2, 3, 5, (6,), {'x': 7}]");
    // The closure keeps the list n between calls: 0 + 1 is 1, then 1 + 5 is 6, then 6 + 1 is 7.
    EXPECT_EQ(g("r3"), "7");
    EXPECT_EQ(g("r4"), "11");
    EXPECT_EQ(g("r5"), "42");
}

TEST_F(CompileRun, ControlFlow)
{
    ASSERT_TRUE(exec("out = []\n"
                     "for i in [1, 2, 3, 4, 5, 6]:\n"
                     "    if i == 2:\n"
                     "        continue\n"
                     "    elif i == 5:\n"
                     "        break\n"
                     "    try:\n"
                     "        if i == 3:\n"
                     "            continue\n"
                     "        out.append(i)\n"
                     "    except:\n"
                     "        pass\n"
                     "else:\n"
                     "    out.append('no')\n"
                     "n = 0\n"
                     "while n < 10:\n"
                     "    n += 3\n"
                     "else:\n"
                     "    out.append(n)\n"
                     "def g(x):\n"
                     "    try:\n"
                     "        try:\n"
                     "            return 1 / x\n"
                     "        finally:\n"
                     "            out.append('f')\n"
                     "    except ZeroDivisionError as e:\n"
                     "        return 'zero'\n"
                     "r = [g(1), g(0)]\n"
                     "a, b = 1, 2\n"
                     "chain = [1 < 2 < 3, 1 < 3 < 2, a if b else 9, not a or b and 5]\n"))
        << failure;
    // 2 and 3 are skipped, the 3 by a continue that leaves a try block, and the break at 5 keeps
    // the for loop's else from adding 'no'. The while loop counts 3, 6, 9, 12 and its else appends
    // 12. Both calls of g add an 'f', even when 1 / 0 is on its way to the except clause.
    EXPECT_EQ(g("out"), "[1, 4, 12, 'f', 'f']");
    EXPECT_EQ(g("r"), "[1, 'zero']");
    // b is 2, so the conditional gives a. In the last item "not a" is False and "b and 5" is 5,
    // since "and" binds tighter than "or".
    EXPECT_EQ(g("chain"), "[True, False, 1, 5]");
}

TEST_F(CompileRun, Comprehensions)
{
    ASSERT_TRUE(exec("lc = [x * 2 for x in [1, 2, 3] if x != 2]\n"
                     "leaked = x\n"
                     "x = 'kept'\n"
                     "sc = {x % 2 for x in [1, 2, 3]}\n"
                     "dc = {x: x * x for x in [1, 2]}\n"
                     "k = 10\n"
                     "def f(n):\n"
                     "    return [[i * j + k for j in range(n)] for i in range(n)]\n"
                     "nested = f(2)\n"
                     "lambdas = [lambda: y for y in [1, 2]]\n"
                     "late = [h() for h in lambdas]\n"))
        << failure;
    EXPECT_EQ(g("lc"), "[2, 6]");
    EXPECT_EQ(g("sc"), "set([0, 1])");
    EXPECT_EQ(g("dc"), "{1: 1, 2: 4}");
    // The inner list reads i and n from f and k from the module: row 1 is 1 * 0 + 10 and 1 * 1 +
    // 10.
    EXPECT_EQ(g("nested"), "[[10, 10], [10, 11]]");
    // A list comprehension's variable is the enclosing scope's; set and dict ones have their own.
    EXPECT_EQ(g("leaked"), "3");
    EXPECT_EQ(g("x"), "'kept'");
    // Both lambdas look y up when they are called, after the loop has left it at 2.
    EXPECT_EQ(g("late"), "[2, 2]");
}

// A generator expression evaluates its first iterable at creation and the rest at the first
// next; generator functions take values by send and delegate with yield from.
TEST_F(CompileRun, Generators)
{
    // calls is copied with list at each stage because the same object keeps growing; a plain
    // reference would show the final contents.
    ASSERT_TRUE(exec("calls = []\n"
                     "def f():\n"
                     "    calls.append('f')\n"
                     "    return [1, 2]\n"
                     "def g():\n"
                     "    calls.append('g')\n"
                     "    return [10]\n"
                     "gen = (x + y for x in f() for y in g())\n"
                     "before = list(calls)\n"
                     "first = next(gen)\n"
                     "after = list(calls)\n"
                     "rest = list(gen)\n"
                     "def gen2():\n"
                     "    v = yield 1\n"
                     "    yield v\n"
                     "    r = yield from sub()\n"
                     "    yield r\n"
                     "def sub():\n"
                     "    yield 7\n"
                     "    yield 8\n"
                     "    return 'done'\n"
                     "it = gen2()\n"
                     "seq = [next(it), it.send(5), next(it), next(it), next(it)]\n"
                     "tail = list(it)\n"))
        << failure;
    EXPECT_EQ(g("before"), "['f']");
    EXPECT_EQ(g("first"), "11");
    EXPECT_EQ(g("after"), "['f', 'g']");
    // g is called again for the second x.
    EXPECT_EQ(g("rest"), "[12]");
    EXPECT_EQ(g("calls"), "['f', 'g', 'g']");
    // send(5) makes the suspended "yield 1" evaluate to 5, which is yielded next. 7 and 8 pass
    // through from sub, whose return value becomes the value of the yield from expression.
    EXPECT_EQ(g("seq"), "[1, 5, 7, 8, 'done']");
    EXPECT_EQ(g("tail"), "[]");
}

TEST_F(CompileRun, ClassesSubscriptsAndSlices)
{
    ASSERT_TRUE(exec("class A(object):\n"
                     "    'doc'\n"
                     "    __p = 3\n"
                     "    def m(self):\n"
                     "        return self.__p\n"
                     "class B(A):\n"
                     "    def m(self):\n"
                     "        return super().m() + 1\n"
                     "r1 = [B().m(), A._A__p, A.__doc__]\n"
                     "x = [0, 1, 2, 3, 4]\n"
                     "x[0] += 5\n"
                     "del x[-1]\n"
                     "r2 = [x, x[::2]]\n"
                     "d = {}\n"
                     "d['k'] = d.get('k', 0) + 1\n"
                     "o = A()\n"
                     "o.v = 1\n"
                     "o.v *= 7\n"
                     "r3 = [d, o.v]\n"))
        << failure;
    // __p is stored as _A__p, and self.__p inside A is mangled the same way, so B().m() gets 3
    // through super and adds 1.
    EXPECT_EQ(g("r1"), "[4, 3, 'doc']");
    EXPECT_EQ(g("r2"), "[[5, 1, 2, 3], [5, 2]]");
    EXPECT_EQ(g("r3"), "[{'k': 1}, 7]");
}

TEST_F(CompileRun, ModuleLevelCode)
{
    ASSERT_TRUE(exec("out = []\n"
                     "for i in [1, 2, 0, 4]:\n"
                     "    if not i:\n"
                     "        continue\n"
                     "    try:\n"
                     "        out.append(i)\n"
                     "    finally:\n"
                     "        out.append('f')\n"
                     "else:\n"
                     "    out.append('else')\n"
                     "n = 3\n"
                     "while n:\n"
                     "    n -= 1\n"
                     "    if n == 1 if 0 else n - 1:\n"
                     "        pass\n"
                     "a, b = 1, 0\n"
                     "both = [a if b else 9, not a or b and 5, a and 7]\n"
                     "lc = [x * 2 for x in [1, 2, 3] if x - 2]\n"
                     "lc2 = [(x, y) for x in [1, 2] for y in 'ab']\n"
                     "d = {'k': 0}\n"
                     "d['k'] += 1\n"
                     "s = 0\n"
                     "for i, (j, k) in [(1, (2, 3)), (4, (5, 6))]:\n"
                     "    s += i * j + k\n"))
        << failure;
    // The 0 meets continue before the try, so it adds neither itself nor an 'f'. The loop still
    // runs to its end, which is what lets else run.
    EXPECT_EQ(g("out"), "[1, 'f', 2, 'f', 4, 'f', 'else']");
    // The condition groups as (n == 1) if 0 else (n - 1). Its branch does nothing, so n simply
    // counts 3, 2, 1, 0.
    EXPECT_EQ(g("n"), "0");
    EXPECT_EQ(g("both"), "[9, 0, 7]");
    EXPECT_EQ(g("lc"), "[2, 6]");
    EXPECT_EQ(g("lc2"), "[(1, 'a'), (1, 'b'), (2, 'a'), (2, 'b')]");
    EXPECT_EQ(g("d"), "{'k': 1}");
    // The nested targets unpack each row: 1 * 2 + 3 is 5 and 4 * 5 + 6 is 26, together 31.
    EXPECT_EQ(g("s"), "31");
}

}  // namespace
