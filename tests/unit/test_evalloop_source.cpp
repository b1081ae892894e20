// The loop running compiled source: functions and closures, recursion through calls,
// in-place string growth, with-statements, raising and matching, print's soft space,
// import *, exec, unpacking, function() and cells, asynchronous iteration, and generators
// driven by send, throw and close.
#include "excfixture.h"
#include "parsefixture.h"
#include "internal/ast.h"

#include <cstdio>
#include <string>

namespace {

// Gives the tests a fresh interpreter with builtins, exception classes and an empty `__main__`
// namespace, then takes source text through parsing, compiling and evaluation over that namespace.
// Successive runs in one test share the globals, so later sources can use functions and values
// that earlier ones defined, and results are read back as repr text. An escaping exception is
// turned into text and cleared, so the next run starts with none pending. The tests compare these
// strings, and some also look at reference counts, the recursion depth or the order of trace
// events.
class SourceTest : public ExcClassTest {
protected:
    // Owned by the fixture. It serves as both globals and locals of the module code, so it is
    // where top-level names land and where global() looks them up.
    OvObject *globals = nullptr;
    OvObject *builtins_module = nullptr;  // borrowed from sys.modules

    void SetUp() override
    {
        // The base fixture comes first because the steps below work on the interpreter state it
        // provides.
        ExcClassTest::SetUp();
        ASSERT_EQ(_OvInt_Init(), 1);
        ASSERT_EQ(_OvFrame_Init(), 1);
        interp->sysdict = OvDict_New();
        builtins_module = _OvBuiltin_Init();
        ASSERT_NE(builtins_module, nullptr);
        interp->builtins = OvModule_GetDict(builtins_module);
        // The module dictionary arrives as a borrowed reference, while TearDown clears
        // interp->builtins as an owned one. Without this increment the dictionary would be
        // released once too often.
        Ov_INCREF(interp->builtins);
        _OvExc_Init();
        ASSERT_EQ(OvErr_Occurred(), nullptr);
        globals = OvDict_New();
        // Lets code that runs over these globals find names such as range, sorted and the
        // exception classes.
        OvDict_SetItemString(globals, "__builtins__", builtins_module);
        OvObject *name = OvString_FromString("__main__");
        OvDict_SetItemString(globals, "__name__", name);
        Ov_DECREF(name);
    }

    void TearDown() override
    {
        // An exception left pending by a failed test would otherwise still hold its objects, and
        // would be visible to whatever runs during the release below.
        OvErr_Clear();
        // Functions defined by a source refer to this dictionary as their globals, and the
        // dictionary refers to them, so dropping the one reference would leave the cycle alive.
        // Emptying it first breaks the cycle. The null check covers a SetUp whose assertion
        // returned before the dictionary was made, since TearDown runs even then.
        if (globals != nullptr)
            OvDict_Clear(globals);
        Ov_CLEAR(globals);
        Ov_CLEAR(interp->builtins);
        Ov_CLEAR(interp->sysdict);
        ExcClassTest::TearDown();
    }

    // The compiled module code of the source; null (with the failure recorded) when it
    // does not parse or compile.
    OvCodeObject *compile(const char *src)
    {
        // The parse result lives in this local, so the tree is usable only until the method
        // returns. The code object made from it does not depend on the tree or on the arena.
        parsefix::Parse p(src);
        EXPECT_NE(p.tree, nullptr) << "parse failed: " << src;
        if (p.tree == nullptr)
            return nullptr;
        OvArena *arena = OvArena_New();
        OvCodeObject *co = nullptr;
        // A failed tree conversion skips compilation and leaves co null, so both kinds of failure
        // pass through the same arena release and the same check below.
        if (ovast::mod_ty m = OvAST_FromNode(p.tree, nullptr, "<test>", arena))
            co = OvAST_Compile(m, "<test>", nullptr, arena);
        OvArena_Free(arena);
        // The streamed text is evaluated only when the expectation fails, so failure() does not
        // touch the error state after a good compile. The caller owns the returned code object.
        EXPECT_NE(co, nullptr) << "compile failed: " << failure() << "\n" << src;
        return co;
    }

    // Runs the source as a module over the globals: "" when it ran to its end, else the
    // escaping exception as "Type: message" (cleared).
    std::string run(const char *src)
    {
        OvCodeObject *co = compile(src);
        // No test expects "<no code>", so a source that does not compile also fails the comparison
        // at the caller, in addition to the failure recorded by compile().
        if (co == nullptr)
            return "<no code>";
        // Passing one dictionary twice gives module semantics: an assignment at the top level
        // becomes a global that functions can see, during this run and in later ones.
        OvObject *r = OvEval_EvalCode(co, globals, globals);
        // The code can go before the result is examined, because functions created by the run hold
        // their own references to their code objects.
        Ov_DECREF(co);
        if (r == nullptr)
            return failure();
        Ov_DECREF(r);
        return "";
    }

    // "Type: str(value)" of the pending exception (cleared), "Type" when str() is empty,
    // "" when nothing is pending.
    static std::string failure()
    {
        OvObject *t, *v, *tb;
        // Moves the exception out of the thread state and hands over three owned references, any
        // of which may be null. They are released at the end.
        OvErr_Fetch(&t, &v, &tb);
        if (t == nullptr)
            return "";
        // A pending exception may be just a class with a raw argument. Normalizing makes v an
        // instance, so str() below gives the message the exception itself would show.
        OvErr_NormalizeException(&t, &v, &tb);
        // A class that is not a type object has no tp_name to read, hence the check before the
        // cast.
        std::string name = OvType_Check(t) ? ((OvTypeObject *)t)->tp_name : "?";
        // Drops the module prefix: in "exceptions.KeyError" the last dot is at index 10, so
        // substr(11) leaves "KeyError". A name without a dot stays as it is.
        size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            name = name.substr(dot + 1);
        OvObject *s = v != nullptr ? OvObject_Str(v) : nullptr;
        if (s != nullptr && OvString_Check(s) && OvString_GET_SIZE(s) > 0)
            name += std::string(": ") + OvString_AS_STRING(s);
        // The original exception was already fetched, so what this clears is an error raised by
        // normalizing or by str() itself.
        OvErr_Clear();
        Ov_XDECREF(s);
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return name;
    }

    // repr of the global, "<unset>" when it does not exist.
    std::string global(const char *name)
    {
        // A borrowed reference, so v is not released here; only the repr made from it is.
        OvObject *v = OvDict_GetItemString(globals, name);
        if (v == nullptr)
            return "<unset>";
        OvObject *r = OvObject_Repr(v);
        // The text is copied into a std::string before r is released, because the character
        // pointer belongs to r. A failed repr gives "<error>", and its exception is cleared below.
        std::string s = r != nullptr && OvString_Check(r) ? OvString_AS_STRING(r) : "<error>";
        Ov_XDECREF(r);
        OvErr_Clear();
        return s;
    }

    // Takes over the caller's reference: the dictionary acquires its own and the passed one is
    // dropped. A caller that goes on using v after this call should hold another reference.
    void set_global(const char *name, OvObject *v)
    {
        OvDict_SetItemString(globals, name, v);
        Ov_DECREF(v);
    }
};

// ---- Functions, closures, recursion -------------------------------------------------------

TEST_F(SourceTest, MakingFunctionsInALoopKeepsReferenceCounts)
{
    // Every object a definition holds on to: positional and keyword-only defaults, the
    // annotations, and the code itself.
    OvObject *d1 = OvList_New(0), *d2 = OvList_New(0), *ann = OvList_New(0);
    // set_global consumes one reference of each list. The extra one keeps the lists alive to the
    // end of the test, so their counts can still be read after the globals change.
    Ov_INCREF(d1);
    Ov_INCREF(d2);
    Ov_INCREF(ann);
    set_global("d1", d1);
    set_global("d2", d2);
    set_global("ann", ann);
    OvCodeObject *co = compile("for i in range(100):\n"
                               "    def f(a, b=d1, *args, c=d2, e: ann = 3, **kw) -> ann:\n"
                               "        return a, b, c, e\n"
                               "r = f(1, c=5), f.__defaults__, f.__kwdefaults__ == {'c': d2, 'e': 3}\n"
                               "r2 = sorted(f.__annotations__.items())\n"
                               "del f\n");
    ASSERT_NE(co, nullptr);
    // Measured after compiling and after the lists are in globals, so the baseline holds just the
    // lasting references. A definition that leaked one reference would then show up as 100 too
    // many after the loop.
    Ov_ssize_t before[] = {Ov_REFCNT(d1), Ov_REFCNT(d2), Ov_REFCNT(ann)};
    OvObject *inner = nullptr;
    // The body of f is the one code object among the module's constants. The pointer is borrowed
    // from co, so its count has to be read before co is released.
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(co->co_consts); i++)
        if (OvCode_Check(OvTuple_GET_ITEM(co->co_consts, i)))
            inner = OvTuple_GET_ITEM(co->co_consts, i);
    ASSERT_NE(inner, nullptr);
    Ov_ssize_t code_before = Ov_REFCNT(inner);

    OvObject *r = OvEval_EvalCode(co, globals, globals);
    ASSERT_NE(r, nullptr) << failure();
    Ov_DECREF(r);
    // Here a is 1, b falls back to d1 (an empty list), c is the 5 that was passed and e is its
    // default 3.
    EXPECT_EQ(global("r"), "((1, [], 5, 3), ([],), True)");
    EXPECT_EQ(global("r2"), "[('e', []), ('return', [])]");
    // r holds d1 through the call result and the defaults tuple, and r2 holds ann twice. Both must
    // go before the counts can return to the baseline; the source itself already deleted f.
    OvDict_DelItemString(globals, "r");
    OvDict_DelItemString(globals, "r2");
    EXPECT_EQ(Ov_REFCNT(d1), before[0]);
    EXPECT_EQ(Ov_REFCNT(d2), before[1]);
    EXPECT_EQ(Ov_REFCNT(ann), before[2]);
    EXPECT_EQ(Ov_REFCNT(inner), code_before);
    Ov_DECREF(co);
    Ov_DECREF(d1);
    Ov_DECREF(d2);
    Ov_DECREF(ann);
}

TEST_F(SourceTest, ClosuresShareTheirCells)
{
    // step and peek capture the same cell for n: 10 + 1 gives 11, then 11 + 5 gives 16, and peek
    // reads that 16. In adders, i=i stores the loop value at each definition, giving 10, 11 and
    // 12. A lambda that captured i itself would see the final 2 in each call.
    EXPECT_EQ(run("def counter(n):\n"
                  "    def step(k=1):\n"
                  "        nonlocal n\n"
                  "        n += k\n"
                  "        return n\n"
                  "    def peek():\n"
                  "        return n\n"
                  "    return step, peek\n"
                  "step, peek = counter(10)\n"
                  "r = step(), step(5), peek()\n"
                  "def adders():\n"
                  "    return [lambda x, i=i: x + i for i in range(3)]\n"
                  "r2 = [f(10) for f in adders()]\n"),
              "");
    EXPECT_EQ(global("r"), "(11, 16, 16)");
    EXPECT_EQ(global("r2"), "[10, 11, 12]");
}

TEST_F(SourceTest, RecursionThroughFunctionsStopsAtTheLimitAndRestoresTheDepth)
{
    // down(n) nests n + 1 calls, so this needs 901 levels within the limit, while down(1001) below
    // goes past it.
    EXPECT_EQ(run("def down(n):\n"
                  "    if n == 0:\n"
                  "        return 0\n"
                  "    return down(n - 1) + 1\n"
                  "r = down(900)\n"),
              "");
    EXPECT_EQ(global("r"), "900");
    EXPECT_EQ(run("r = down(1001)\n"), "RuntimeError: maximum recursion depth exceeded");
    // Every level entered has to give its count back while the error unwinds. A remainder would
    // make later recursion fail too early.
    EXPECT_EQ(tstate->recursion_depth, 0);
    // Caught inside, the error leaves the program able to recurse again.
    EXPECT_EQ(run("try:\n"
                  "    down(1001)\n"
                  "except RuntimeError:\n"
                  "    r = down(500)\n"),
              "");
    EXPECT_EQ(global("r"), "500");
    EXPECT_EQ(tstate->recursion_depth, 0);
}

TEST_F(SourceTest, ConcatenationInAFunctionKeepsTheString)
{
    // join over two pieces builds a string at run time that x alone refers to; a literal would
    // also be held by the code's constants. id(x) yields a plain integer and adds no reference, so
    // += may grow the string in place and the identity stays equal.
    EXPECT_EQ(run("def f():\n"
                  "    x = ''.join(['ab', 'c'])\n"
                  "    before = id(x)\n"
                  "    x += 'd'\n"
                  "    return before == id(x), x\n"
                  "r = f()\n"
                  // A second reference must see the old value: a new string is made.
                  "def g():\n"
                  "    x = ''.join(['ab', 'c'])\n"
                  "    y = x\n"
                  "    x += 'd'\n"
                  "    return x, y\n"
                  "r2 = g()\n"),
              "");
    EXPECT_EQ(global("r"), "(True, 'abcd')");
    EXPECT_EQ(global("r2"), "('abcd', 'abc')");
}

TEST_F(SourceTest, CallsThroughTheLoop)
{
    // The parameter a is captured by get, so it lives in a cell that both functions use. The first
    // get() sees 1, and after the rebinding both a and the second get() give 2.
    EXPECT_EQ(run("def cellparam(a):\n"
                  "    def get():\n"
                  "        return a\n"
                  "    first = get()\n"
                  "    a = a + 1\n"
                  "    return first, a, get()\n"
                  "r = cellparam(1)\n"
                  "def f(a, b=2, *rest, **kw):\n"
                  "    return a, b, rest, sorted(kw.items())\n"
                  "r2 = f(1), f(1, 3, 4, x=5), f(*[7, 8]), f(b=0, **{'a': 9})\n"
                  "r3 = 'abcdef'[-2:], 'abcdef'[:-4], [1, 2, 3][-1]\n"
                  "def gen():\n"
                  "    yield 1\n"
                  "    raise TypeError('from the generator')\n"),
              "");
    EXPECT_EQ(global("r"), "(1, 2, 2)");
    EXPECT_EQ(global("r2"), "((1, 2, (), []), (1, 3, (4,), [('x', 5)]), (7, 8, (), []), "
                            "(9, 0, (), []))");
    EXPECT_EQ(global("r3"), "('ef', 'ab', 3)");
    // An error raised while the star argument is being expanded must come out unchanged instead of
    // turning into a complaint about the argument's type. In the raise case the first element of a
    // tuple is taken repeatedly, which reaches ValueError; the other elements are dropped, so the
    // message is empty.
    const struct {
        const char *src, *error;
    } cases[] = {
        {"f(*gen())\n", "TypeError: from the generator"},
        {"f(a=1, **{'a': 2})\n", "TypeError: f() got multiple values for keyword argument 'a'"},
        {"f()\n", "TypeError: f() takes at least 1 argument (0 given)"},
        {"len(1, 2)\n", "TypeError: len() takes exactly one argument (2 given)"},
        {"raise ((ValueError, KeyError), 1)\n", "ValueError"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.src), c.error) << c.src;
}

// Where the periodic check falls in `(a - b + c) * 3 // 2 - d`, which the loop may run as one:
// the check due after any operation finds f_lasti at that operation and its result alone on
// the stack, and the rest goes on from there. The check after the entry's count lies before
// the first instruction.
int note_check(void *p)
{
    // p is the address of the test's string, passed along when the pending call was queued.
    auto *seen = (std::string *)p;
    OvFrameObject *f = OvThreadState_Get()->frame;
    *seen = std::to_string(f->f_lasti);
    // At f_lasti -1 no instruction has run and the value stack is empty, so its first slot must
    // not be read. At a later check that slot holds the result of the operation just finished.
    if (f->f_lasti >= 0)
        *seen += " " + std::to_string(OvInt_AsLong(f->f_stack_base[0]));
    // Zero reports success, so the interrupted function goes on.
    return 0;
}

TEST_F(SourceTest, PeriodicCheckInARunOfIntOperationsLiesAtEachOperation)
{
    ASSERT_EQ(run("def f(a, b, c, d):\n"
                  "    x = (a - b + c) * 3 // 2 - d\n"
                  "    return x\n"),
              "");
    OvObject *f = OvDict_GetItemString(globals, "f");
    ASSERT_NE(f, nullptr);
    OvObject *args = Ov_BuildValue("(iiii)", 1000, 20, 30, 7);
    // Indexed by the count set below. With 1000, 20, 30 and 7 the results are 980, 1010, 3030,
    // 1515 and 1508, and the offsets rise by 4 from one operation to the next. Count 0 falls due
    // before the first instruction, hence "-1" with no value.
    const char *want[] = {"-1", "6 980", "10 1010", "14 3030", "18 1515", "22 1508"};
    for (int due = -1; due < 6; due++) {
        // The queued call keeps the address of this string, which lives for one iteration only, so
        // the call must have run before the iteration ends.
        std::string seen = "none";
        // due -1: a first run, which makes the marked copy.
        if (due >= 0) {
            ASSERT_EQ(Ov_AddPendingCall(note_check, &seen), 0);
            // Set last, directly before the call, so the countdown starts at exactly due when f is
            // entered.
            _Ov_Ticker = due;
        }
        OvObject *r = OvObject_Call(f, args, nullptr);
        ASSERT_NE(r, nullptr) << failure();
        // The result has to be the same wherever the check interrupts the run of operations.
        EXPECT_EQ(OvInt_AsLong(r), 1508) << due;
        Ov_DECREF(r);
        if (due >= 0) {
            EXPECT_EQ(Ov_MakePendingCalls(), 0);
            EXPECT_EQ(seen, want[due]) << due;
        }
    }
    Ov_DECREF(args);
}

// ---- with, raise and except -------------------------------------------------------------

TEST_F(SourceTest, ExitReturningTrueSwallowsTheException)
{
    // The class is built with type() from plain functions, and swallow is set per instance, so one
    // __exit__ can both suppress and let through. With True the division error is logged and
    // execution continues at 'after'. The second block ends normally, so __exit__ receives None as
    // the type.
    EXPECT_EQ(run("log = []\n"
                  "def enter(self):\n"
                  "    log.append('enter')\n"
                  "    return 'value'\n"
                  "def exit_(self, t, v, tb):\n"
                  "    log.append(t.__name__ if t is not None else None)\n"
                  "    return self.swallow\n"
                  "CM = type('CM', (object,), {'__enter__': enter, '__exit__': exit_})\n"
                  "def make(swallow):\n"
                  "    c = CM()\n"
                  "    c.swallow = swallow\n"
                  "    return c\n"
                  "with make(True) as v:\n"
                  "    log.append(v)\n"
                  "    1 / 0\n"
                  "log.append('after')\n"
                  "with make(False):\n"
                  "    pass\n"),
              "");
    EXPECT_EQ(global("log"), "['enter', 'value', 'ZeroDivisionError', 'after', 'enter', None]");
    // Here __exit__ sees the exception but returns False, so the exception carries on out of the
    // module.
    EXPECT_EQ(run("with make(False):\n"
                  "    raise KeyError('k')\n"),
              "KeyError: 'k'");
}

TEST_F(SourceTest, RaiseAndExceptionMatching)
{
    // KeyError matches the tuple through its base LookupError. The IndexError handler does not
    // match, so the search goes on to the enclosing try. In reraise, the bare raise sends out the
    // exception being handled, with its message intact.
    EXPECT_EQ(run("r = []\n"
                  "try:\n"
                  "    raise KeyError('k')\n"
                  "except (ValueError, LookupError) as e:\n"
                  "    r.append(type(e).__name__)\n"
                  "try:\n"
                  "    raise ValueError, 'old form'\n"
                  "except ValueError as e:\n"
                  "    r.append(str(e))\n"
                  "try:\n"
                  "    try:\n"
                  "        {}['missing']\n"
                  "    except IndexError:\n"
                  "        r.append('wrong handler')\n"
                  "except KeyError:\n"
                  "    r.append('outer')\n"
                  "def reraise():\n"
                  "    try:\n"
                  "        raise TypeError('inner')\n"
                  "    except TypeError:\n"
                  "        raise\n"
                  "try:\n"
                  "    reraise()\n"
                  "except Exception as e:\n"
                  "    r.append(str(e))\n"
                  "try:\n"
                  "    raise ValueError('x')\n"
                  "except ValueError:\n"
                  "    pass\n"
                  "finally:\n"
                  "    r.append('finally')\n"),
              "");
    EXPECT_EQ(global("r"), "['KeyError', 'old form', 'outer', 'inner', 'finally']");
    // What cannot be raised.
    const struct {
        const char *src, *error;
    } cases[] = {
        {"raise 5\n", "TypeError: exceptions must be old-style classes or derived from "
                      "BaseException, not int"},
        {"raise KeyError('a'), 'b'\n",
         "TypeError: instance exception may not have a separate value"},
        {"raise\n", "TypeError: exceptions must be old-style classes or derived from "
                    "BaseException, not NoneType"},
        {"raise ValueError('v')\n", "ValueError: v"},
    };
    // The bare raise reports NoneType because the exceptions handled by the first source ended
    // with that run, leaving nothing to raise again. The last case is an ordinary raise, for
    // contrast.
    for (const auto &c : cases)
        EXPECT_EQ(run(c.src), c.error) << c.src;
}

// ---- print, import *, exec ----------------------------------------------------------------

TEST_F(SourceTest, PrintKeepsTheSoftSpace)
{
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    // fclose is handed over as the closing function, so the file object owns fp. The stream must
    // not be closed separately, and it can be read only while a reference to out remains.
    OvObject *out = OvFile_FromFile(fp, "<out>", "w+", fclose);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(OvSys_SetObject("stdout", out), 0);
    OvDict_SetItemString(globals, "out", out);
    // A trailing comma asks for a space before the next item, unless the text just written ended
    // in a newline. So 'a\n' leaves 0, while 'a ' leaves 1 even though it ends in a space; 'b'
    // then gets one more space, giving "a  b 1". The final bare print ends the line after 'c'
    // without adding a space.
    EXPECT_EQ(run("print 'a\\n',\n"
                  "s1 = out.softspace\n"
                  "print 'a ',\n"
                  "s2 = out.softspace\n"
                  "print 'b', 1\n"
                  "s3 = out.softspace\n"
                  "print 'c',\n"
                  "print\n"),
              "");
    EXPECT_EQ(global("s1"), "0");
    EXPECT_EQ(global("s2"), "1");
    EXPECT_EQ(global("s3"), "0");
    // The same stream switches from writing to reading, which in C requires a flush or a
    // repositioning in between. rewind also goes back to the start of the output.
    fflush(fp);
    rewind(fp);
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, fp);
    EXPECT_EQ(std::string(buf, n), "a\na  b 1\nc\n");
    // Takes the file out of sys before the test gives up its reference, so later output does not
    // go to it.
    OvSys_SetObject("stdout", nullptr);
    OvErr_Clear();
    Ov_DECREF(out);
}

TEST_F(SourceTest, ImportStarTakesPublicNamesOrThoseListed)
{
    OvObject *m = OvModule_New("starmod");
    ASSERT_NE(m, nullptr);
    OvObject *d = OvModule_GetDict(m);
    OvDict_SetItemString(d, "public", Ov_True);
    OvDict_SetItemString(d, "_private", Ov_True);
    // Registering the module by hand lets the import statement find it without searching for a
    // file.
    OvDict_SetItemString(interp->modules, "starmod", m);
    OvObject *listed = OvModule_New("listedmod");
    OvObject *ld = OvModule_GetDict(listed);
    OvDict_SetItemString(ld, "public", Ov_True);
    OvDict_SetItemString(ld, "_private", Ov_True);
    OvObject *all = Ov_BuildValue("[s]", "_private");
    OvDict_SetItemString(ld, "__all__", all);
    Ov_DECREF(all);
    OvDict_SetItemString(interp->modules, "listedmod", listed);

    // names() looks for just these two names, so other globals do not disturb the result. starmod
    // has no __all__, so its underscore name is skipped. public is deleted before the second
    // import; otherwise it would still be there and hide that listedmod's __all__ leaves it out
    // and brings in _private.
    EXPECT_EQ(run("def names():\n"
                  "    return sorted(k for k in globals() if k in ('public', '_private'))\n"
                  "from starmod import *\n"
                  "r = names()\n"
                  "del public\n"
                  "from listedmod import *\n"
                  "r2 = names()\n"),
              "");
    EXPECT_EQ(global("r"), "['public']");
    EXPECT_EQ(global("r2"), "['_private']");
    Ov_DECREF(m);
    Ov_DECREF(listed);
}

TEST_F(SourceTest, ExecOfACodeObjectAndWhatExecRefuses)
{
    OvObject *code = (OvObject *)compile("y = x * 2\n");
    ASSERT_NE(code, nullptr);
    set_global("code", code);
    // The code was compiled apart from any namespace. It reads x from ns and stores y back there,
    // so 21 * 2 arrives as ns['y'] and not as a global.
    EXPECT_EQ(run("ns = {'x': 21}\n"
                  "exec code in ns\n"
                  "r = ns['y']\n"),
              "");
    EXPECT_EQ(global("r"), "42");
    EXPECT_EQ(run("exec 5\n"), "TypeError: exec: arg 1 must be a string, file, or code object");
    EXPECT_EQ(run("exec code in 5\n"), "TypeError: exec: arg 2 must be a dictionary or None");
}

TEST_F(SourceTest, ExecOfTextAndFiles)
{
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fputs("z = x + 1\nimported_line = 'from the file'\n", fp);
    // Back to the beginning, so that exec reads the two lines just written.
    rewind(fp);
    OvObject *file = OvFile_FromFile(fp, "prog.ov", "r", fclose);
    ASSERT_NE(file, nullptr);
    set_global("source_file", file);
    // The unicode source already contains the accented character itself when exec gets it; length
    // 1 shows that it was not split into encoded bytes. Inside f, exec has no namespace given and
    // works on the function's own locals, so return a sees 1 + 41.
    EXPECT_EQ(run("ns = {'x': 1}\n"
                  "exec 'y = x * 2' in ns\n"
                  "exec u\"s = u'\\u00e9'\" in ns\n"
                  "exec source_file in ns\n"
                  "r = ns['y'], ns['s'] == u'\\xe9', len(ns['s']), ns['z'], ns['imported_line']\n"
                  "def f():\n"
                  "    a = 1\n"
                  "    exec 'a = a + 41'\n"
                  "    return a\n"
                  "r2 = f()\n"),
              "");
    EXPECT_EQ(global("r"), "(2, True, 1, 2, 'from the file')");
    EXPECT_EQ(global("r2"), "42");
    // The first text contains a real null byte, because the escape is resolved in the literal
    // before exec receives it. In the last case KeyError is found although the namespace starts
    // out empty, and the exception passes through exec unchanged.
    const struct {
        const char *src, *error;
    } cases[] = {
        {"exec 'a\\0b'\n", "TypeError: expected string without null bytes"},
        {"exec 'x = ('\n", "SyntaxError: unexpected EOF while parsing (<string>, line 1)"},
        {"exec 'raise KeyError(3)' in {}\n", "KeyError: 3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.src), c.error) << c.src;
}

// ---- Unpacking ------------------------------------------------------------------------

TEST_F(SourceTest, Unpacking)
{
    // Covers a tuple with a nested list, a generator and a string as sources of the values.
    EXPECT_EQ(run("a, (b, c), d = 1, [2, 3], 'x'\n"
                  "def gen():\n"
                  "    yield 'p'\n"
                  "    yield 'q'\n"
                  "e, f = gen()\n"
                  "g, h = 'st'\n"
                  "r = a, b, c, d, e, f, g, h\n"),
              "");
    EXPECT_EQ(global("r"), "(1, 2, 3, 'x', 'p', 'q', 's', 't')");
    // Tuples, lists and general iterators must agree on both errors. The message counts the values
    // that were found, with "value" or "values" to match. gen().next() is the one-character string
    // 'p', which unpacks to a single value.
    const struct {
        const char *src, *error;
    } cases[] = {
        {"a, b = 1, 2, 3\n", "ValueError: too many values to unpack"},
        {"a, b = [1]\n", "ValueError: need more than 1 value to unpack"},
        {"a, b = gen().next()\n", "ValueError: need more than 1 value to unpack"},
        {"a, b = 5\n", "TypeError: 'int' object is not iterable"},
        {"a, b = iter([1, 2, 3])\n", "ValueError: too many values to unpack"},
        {"a, b, c = (1,)\n", "ValueError: need more than 1 value to unpack"},
        {"a, b, c = [1, 2]\n", "ValueError: need more than 2 values to unpack"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.src), c.error) << c.src;
}

// ---- function(), cells and free variables ------------------------------------------------

TEST_F(SourceTest, FunctionsOverCodeWithFreeVariables)
{
    // The assignment after return never runs, yet it makes x a local of outer and so a free
    // variable of f. That yields a closure whose cell exists but is empty. full() supplies a
    // filled cell for comparison.
    ASSERT_EQ(run("def outer():\n"
                  "    def f():\n"
                  "        return x\n"
                  "    return f\n"
                  "    x = 1\n"
                  "f = outer()\n"
                  "cell = f.__closure__[0]\n"
                  "function = type(f)\n"
                  "def full():\n"
                  "    y = 2\n"
                  "    return (lambda: y).__closure__[0]\n"
                  "full_cell = full()\n"),
              "");
    const struct {
        const char *src, *error;
    } cases[] = {
        {"function(f.__code__, {})\n", "TypeError: arg 5 (closure) must be tuple"},
        {"function(f.__code__, {}, 'f', None, (cell, cell))\n",
         "ValueError: f requires closure of length 1, not 2"},
        {"cell.cell_contents\n", "ValueError: Cell is empty"},
        {"f()\n", "NameError: free variable 'x' referenced before assignment in enclosing scope"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.src), c.error) << c.src;
    // An empty cell sorts before a filled one. g runs the code of f over full_cell, so its x is
    // the 2 stored there; the empty globals suffice because the body uses no global name.
    EXPECT_EQ(run("r = cell < full_cell, full_cell < cell, full_cell.cell_contents\n"
                  "g = function(f.__code__, {}, 'g', None, (full_cell,))\n"
                  "r2 = g()\n"),
              "");
    EXPECT_EQ(global("r"), "(True, False, 2)");
    EXPECT_EQ(global("r2"), "2");
}

// ---- Coroutines and generators ------------------------------------------------------------

TEST_F(SourceTest, AsyncForNeedsAnAsynchronousIterable)
{
    // Calling f only creates the coroutine. The body, and with it the error, starts at the first
    // send.
    EXPECT_EQ(run("async def f():\n"
                  "    async for x in 5:\n"
                  "        pass\n"
                  "c = f()\n"
                  "c.send(None)\n"),
              "TypeError: 'async for' requires an object with __aiter__ method, got int");
}

TEST_F(SourceTest, AsyncForAndAsyncWithDriveTheirProtocols)
{
    // None of these coroutines suspends, so a single send runs main to its end and the return
    // value arrives in StopIteration. The iterator gives 10, 20 and 30; at i = 4 it raises
    // StopAsyncIteration, which ends the loop and runs its else. aexit returns True, so the
    // KeyError is swallowed and main still reaches its return.
    EXPECT_EQ(run("log = []\n"
                  "async def aiter_(self):\n"
                  "    return self\n"
                  "async def anext_(self):\n"
                  "    self.i += 1\n"
                  "    if self.i > 3:\n"
                  "        raise StopAsyncIteration\n"
                  "    return self.i * 10\n"
                  "AI = type('AI', (object,), {'__aiter__': aiter_, '__anext__': anext_, 'i': 0})\n"
                  "async def aenter(self):\n"
                  "    log.append('enter')\n"
                  "    return 'cm'\n"
                  "async def aexit(self, t, v, tb):\n"
                  "    log.append(t.__name__ if t else 'clean')\n"
                  "    return True\n"
                  "ACM = type('ACM', (object,), {'__aenter__': aenter, '__aexit__': aexit})\n"
                  "async def main():\n"
                  "    async for x in AI():\n"
                  "        log.append(x)\n"
                  "    else:\n"
                  "        log.append('else')\n"
                  "    async with ACM() as v:\n"
                  "        log.append(v)\n"
                  "    async with ACM():\n"
                  "        raise KeyError\n"
                  "    return 'finished'\n"
                  "c = main()\n"
                  "try:\n"
                  "    c.send(None)\n"
                  "except StopIteration as e:\n"
                  "    r = e.value\n"),
              "");
    EXPECT_EQ(global("log"), "[10, 20, 30, 'else', 'enter', 'cm', 'clean', 'enter', 'KeyError']");
    EXPECT_EQ(global("r"), "'finished'");
    // aiter_ still comes from the source above. It returns the object itself, so the second B
    // passes the __aiter__ step and fails for want of __anext__, whereas the first B fails on what
    // __aiter__ returned.
    const struct {
        const char *src, *error;
    } cases[] = {
        {"def plain(self):\n    return 5\n"
         "B = type('B', (object,), {'__aiter__': plain})\n"
         "async def f():\n    async for x in B(): pass\n"
         "f().send(None)\n",
         "TypeError: 'async for' received an invalid object from __aiter__: int"},
        {"B = type('B', (object,), {'__aiter__': aiter_})\n"
         "async def f():\n    async for x in B(): pass\n"
         "f().send(None)\n",
         "TypeError: 'async for' requires an iterator with __anext__ method, got B"},
        {"async def f():\n    await 5\n"
         "f().send(None)\n",
         "TypeError: object int can't be used in 'await' expression"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.src), c.error) << c.src;
}

TEST_F(SourceTest, TheThreadsCoroutineWrapperGetsEveryNewCoroutine)
{
    ASSERT_EQ(run("async def co():\n"
                  "    return 1\n"
                  "seen = []\n"
                  "def wrap(c):\n"
                  "    seen.append(type(c).__name__)\n"
                  "    c.close()\n"
                  "    return 'wrapped'\n"
                  "def greedy(c):\n"
                  "    c.close()\n"
                  "    return co()\n"),
              "");
    tstate->coroutine_wrapper = OvDict_GetItemString(globals, "wrap");
    // The dictionary lookup gives a borrowed reference, but the thread state's slot is released as
    // an owned one further down.
    Ov_INCREF(tstate->coroutine_wrapper);
    EXPECT_EQ(run("r = co()\n"
                  "def plain_gen():\n"
                  "    yield 1\n"
                  "r2 = type(plain_gen()).__name__\n"),
              "");
    EXPECT_EQ(global("r"), "'wrapped'");
    // Only coroutines are wrapped.
    EXPECT_EQ(global("r2"), "'generator'");
    EXPECT_EQ(global("seen"), "['coroutine']");
    // The marker must be down again after each wrapping, since a coroutine created while it is set
    // is refused as recursive.
    EXPECT_EQ(tstate->in_coroutine_wrapper, 0);

    // A wrapper that makes a coroutine itself.
    Ov_DECREF(tstate->coroutine_wrapper);
    tstate->coroutine_wrapper = OvDict_GetItemString(globals, "greedy");
    Ov_INCREF(tstate->coroutine_wrapper);
    // greedy calls co() while it is itself wrapping a coroutine, and that inner creation is
    // refused.
    std::string e = run("co()\n");
    // rfind with position 0 tests for a prefix. The message contains object addresses that differ
    // between runs, so only the fixed parts around them are compared.
    EXPECT_EQ(e.rfind("RuntimeError: coroutine wrapper <function greedy at ", 0), 0) << e;
    EXPECT_NE(e.find("> attempted to recursively wrap <code object co at "), std::string::npos)
        << e;
    EXPECT_EQ(tstate->in_coroutine_wrapper, 0);
    // Releases the function and stops wrapping before the globals that define it are torn down.
    Ov_CLEAR(tstate->coroutine_wrapper);
}

TEST_F(SourceTest, AwaitingAnObjectWhoseAwaitReturnsAList)
{
    EXPECT_EQ(run("def aw(self):\n"
                  "    return [1]\n"
                  "A = type('A', (object,), {'__await__': aw})\n"
                  "async def f():\n"
                  "    await A()\n"
                  "c = f()\n"
                  "c.send(None)\n"),
              "TypeError: __await__() returned non-iterator of type 'list'");
    // An __await__ that gives an iterator drives the coroutine.
    EXPECT_EQ(run("def aw2(self):\n"
                  "    return iter(['step'])\n"
                  "B = type('B', (object,), {'__await__': aw2})\n"
                  "async def g():\n"
                  "    await B()\n"
                  "    return 'done'\n"
                  "c = g()\n"
                  "r = c.send(None)\n"
                  "try:\n"
                  "    c.send(None)\n"
                  "except StopIteration as e:\n"
                  "    r2 = e.value\n"),
              "");
    // The first send passes out the iterator's item. The second finds the iterator exhausted, so
    // the await ends and g returns.
    EXPECT_EQ(global("r"), "'step'");
    EXPECT_EQ(global("r2"), "'done'");
}

TEST_F(SourceTest, ReturnedValuesTravelInStopIteration)
{
    // The returned tuple must arrive whole as e.value and not be spread over the exception's
    // arguments. list() uses StopIteration merely as the end, so the return value does not appear
    // in its result.
    EXPECT_EQ(run("def g():\n"
                  "    yield 1\n"
                  "    return (1, 2)\n"
                  "it = g()\n"
                  "first = it.send(None)\n"
                  "try:\n"
                  "    it.send('x')\n"
                  "except StopIteration as e:\n"
                  "    r = e.value\n"
                  "r2 = list(g())\n"),
              "");
    EXPECT_EQ(global("first"), "1");
    EXPECT_EQ(global("r"), "(1, 2)");
    EXPECT_EQ(global("r2"), "[1]");
}

TEST_F(SourceTest, ThrowReachesTheInnerGeneratorWhoseResultEndsYieldFrom)
{
    // The exception is thrown into inner, where the delegation is suspended. inner catches it and
    // returns, which makes its result the value of the yield from expression. outer then runs on
    // to its next yield, and throw() returns that 'after'.
    EXPECT_EQ(run("log = []\n"
                  "def inner():\n"
                  "    try:\n"
                  "        yield 1\n"
                  "    except ValueError as e:\n"
                  "        log.append('inner caught ' + str(e))\n"
                  "        return 'inner result'\n"
                  "def outer():\n"
                  "    got = yield from inner()\n"
                  "    log.append(got)\n"
                  "    yield 'after'\n"
                  "o = outer()\n"
                  "r0 = next(o)\n"
                  "r = o.throw(ValueError, 'v')\n"),
              "");
    EXPECT_EQ(global("r0"), "1");
    EXPECT_EQ(global("r"), "'after'");
    EXPECT_EQ(global("log"), "['inner caught v', 'inner result']");
}

TEST_F(SourceTest, GeneratorExitClosesTheDelegateFirst)
{
    // The inner finally has to run before outer sees GeneratorExit. Thrown explicitly, the
    // exception comes back out to the caller; close() absorbs the same exception. A finished
    // generator has no frame any more, so gi_frame is None.
    EXPECT_EQ(run("log = []\n"
                  "def inner():\n"
                  "    try:\n"
                  "        yield 1\n"
                  "    finally:\n"
                  "        log.append('inner closed')\n"
                  "def outer():\n"
                  "    try:\n"
                  "        yield from inner()\n"
                  "    except GeneratorExit:\n"
                  "        log.append('outer got GeneratorExit')\n"
                  "        raise\n"
                  "o = outer()\n"
                  "next(o)\n"
                  "try:\n"
                  "    o.throw(GeneratorExit)\n"
                  "except GeneratorExit:\n"
                  "    log.append('raised out')\n"
                  "o2 = outer()\n"
                  "next(o2)\n"
                  "o2.close()\n"
                  "r = o2.gi_frame\n"),
              "");
    EXPECT_EQ(global("log"), "['inner closed', 'outer got GeneratorExit', 'raised out', "
                             "'inner closed', 'outer got GeneratorExit']");
    EXPECT_EQ(global("r"), "None");
}

TEST_F(SourceTest, AGeneratorLosesItsHandledExceptionAtAYield)
{
    // The KeyError being handled does not stay with the suspended generator. Its bare raise after
    // the yield therefore sends out 'outer' and not 'inner'.
    EXPECT_EQ(run("def g():\n"
                  "    try:\n"
                  "        raise KeyError('inner')\n"
                  "    except KeyError:\n"
                  "        yield 1\n"
                  "        raise\n"
                  "it = g()\n"
                  "next(it)\n"
                  // The caller does not handle the generator's exception meanwhile.
                  "try:\n"
                  "    raise\n"
                  "except TypeError:\n"
                  "    between = 'nothing handled'\n"
                  // Resumed, the bare raise finds the exception its resumer handles.
                  "try:\n"
                  "    raise ValueError('outer')\n"
                  "except ValueError:\n"
                  "    try:\n"
                  "        next(it)\n"
                  "    except ValueError as e:\n"
                  "        r = str(e)\n"),
              "");
    EXPECT_EQ(global("between"), "'nothing handled'");
    EXPECT_EQ(global("r"), "'outer'");
}

TEST_F(SourceTest, GeneratorProtocolErrors)
{
    // g looks up me when it runs, so me.next() makes the generator resume itself. stubborn has to
    // be advanced into its try block first: closing a generator that has not started would never
    // reach the handler that yields 2.
    ASSERT_EQ(run("def g():\n"
                  "    yield me.next()\n"
                  "me = g()\n"
                  "def h():\n"
                  "    try:\n"
                  "        yield 1\n"
                  "    except GeneratorExit:\n"
                  "        yield 2\n"
                  "stubborn = h()\n"
                  "next(stubborn)\n"
                  "async def co():\n"
                  "    raise StopIteration\n"),
              "");
    // StopIteration raised inside a coroutine becomes a RuntimeError, because otherwise it could
    // not be told from a normal return.
    const struct {
        const char *src, *error;
    } cases[] = {
        {"me.next()\n", "ValueError: generator already executing"},
        {"g().send(1)\n", "TypeError: can't send non-None value to a just-started generator"},
        {"stubborn.close()\n", "RuntimeError: generator ignored GeneratorExit"},
        {"co().send(None)\n", "RuntimeError: coroutine raised StopIteration"},
        {"h().throw(ValueError, None, 5)\n",
         "TypeError: throw() third argument must be a traceback object"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.src), c.error) << c.src;
}

}  // namespace

// ---- Trace and profile hooks over compiled code -------------------------------------------

namespace {

// Shared state, because record is a plain function without access to the fixture. SetUp empties
// it, so events of an earlier test do not carry over.
std::vector<std::string> hook_log;

// Records "hook event code-name line [repr(arg)]"; the argument only for returns and the
// exception type's name for exception events.
int record(OvObject *obj, OvFrameObject *f, int what, OvObject *arg)
{
    // Indexed by the event code, so the order must follow the numeric values of the OvTrace_
    // constants.
    static const char *names[] = {"call", "exception", "line", "return",
                                  "c_call", "c_exception", "c_return"};
    // obj is the object registered along with the hook, "T" or "P" here, which tells the two hooks
    // apart in one common log.
    std::string e = std::string(OvString_AS_STRING(obj)) + " " + names[what] + " " +
                    OvString_AS_STRING(f->f_code->co_name) + " " + std::to_string(f->f_lineno);
    if (what == OvTrace_RETURN) {
        OvObject *r = arg != nullptr ? OvObject_Repr(arg) : nullptr;
        e += std::string(" ") + (r != nullptr ? OvString_AS_STRING(r) : "<null>");
        Ov_XDECREF(r);
    } else if (what == OvTrace_EXCEPTION) {
        // For an exception event arg is a tuple that starts with the type; the item is borrowed.
        // The cast needs a type object, which the built-in exceptions in these tests are.
        OvObject *type = OvTuple_GET_ITEM(arg, 0);
        e += std::string(" ") + ((OvTypeObject *)type)->tp_name;
    }
    hook_log.push_back(e);
    // Zero lets the traced code continue.
    return 0;
}

// Joining the events into one string lets a single comparison check their number, order and
// content.
std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &e : v)
        s += e + "\n";
    return s;
}

class SourceTraceTest : public SourceTest {
protected:
    OvObject *trace_name = nullptr, *profile_name = nullptr;
    void SetUp() override
    {
        SourceTest::SetUp();
        hook_log.clear();
        trace_name = OvString_FromString("T");
        profile_name = OvString_FromString("P");
    }
    void TearDown() override
    {
        // Hooks go first: they use the name strings released below, and code run while the globals
        // are emptied should not be traced.
        OvEval_SetTrace(nullptr, nullptr);
        OvEval_SetProfile(nullptr, nullptr);
        Ov_CLEAR(trace_name);
        Ov_CLEAR(profile_name);
        SourceTest::TearDown();
    }
};

}  // namespace

TEST_F(SourceTraceTest, OneLineWhileLoopGivesALineEventPerIteration)
{
    // Compiled before the hook is set, so that the log holds just the evaluation.
    OvCodeObject *co = compile("n = 0\n"
                               "while n < 3: n += 1\n");
    ASSERT_NE(co, nullptr);
    OvEval_SetTrace(record, trace_name);
    OvObject *r = OvEval_EvalCode(co, globals, globals);
    // Removed before the assertion, which may leave the test at once.
    OvEval_SetTrace(nullptr, nullptr);
    ASSERT_NE(r, nullptr) << failure();
    Ov_DECREF(r);
    Ov_DECREF(co);
    // The first test of the loop, then one more line event per backward jump.
    EXPECT_EQ(joined(hook_log), "T call <module> 1\n"
                                "T line <module> 1\n"
                                "T line <module> 2\n"
                                "T line <module> 2\n"
                                "T line <module> 2\n"
                                "T line <module> 2\n"
                                "T return <module> 2 None\n");
}

TEST_F(SourceTraceTest, CaughtExceptionIsReportedOncePerFrameBeforeTheHandler)
{
    // Defined before tracing starts, so the log begins with the module that calls outer.
    ASSERT_EQ(run("def inner():\n"
                  "    raise KeyError('k')\n"
                  "def outer():\n"
                  "    try:\n"
                  "        inner()\n"
                  "    except KeyError:\n"
                  "        return 'caught'\n"),
              "");
    OvCodeObject *co = compile("r = outer()\n");
    ASSERT_NE(co, nullptr);
    OvEval_SetTrace(record, trace_name);
    OvObject *r = OvEval_EvalCode(co, globals, globals);
    OvEval_SetTrace(nullptr, nullptr);
    ASSERT_NE(r, nullptr) << failure();
    Ov_DECREF(r);
    Ov_DECREF(co);
    EXPECT_EQ(joined(hook_log), "T call <module> 1\n"
                                "T line <module> 1\n"
                                "T call outer 3\n"
                                "T line outer 4\n"
                                "T line outer 5\n"
                                "T call inner 1\n"
                                "T line inner 2\n"
                                "T exception inner 2 exceptions.KeyError\n"
                                "T return inner 2 None\n"
                                "T exception outer 5 exceptions.KeyError\n"
                                "T line outer 6\n"
                                "T line outer 7\n"
                                "T return outer 7 'caught'\n"
                                "T return <module> 1 None\n");
    EXPECT_EQ(global("r"), "'caught'");
}

TEST_F(SourceTraceTest, FrameLeftByAnExceptionReturnsNoneToBothHooks)
{
    ASSERT_EQ(run("def fails():\n"
                  "    return {}['k']\n"),
              "");
    OvObject *f = OvDict_GetItemString(globals, "fails");
    ASSERT_NE(f, nullptr);
    OvEval_SetTrace(record, trace_name);
    OvEval_SetProfile(record, profile_name);
    // The call returns null and leaves the KeyError pending. It has to survive the removal of both
    // hooks, since failure() reads it only afterwards.
    EXPECT_EQ(OvObject_CallObject(f, nullptr), nullptr);
    OvEval_SetTrace(nullptr, nullptr);
    OvEval_SetProfile(nullptr, nullptr);
    EXPECT_EQ(failure(), "KeyError: 'k'");
    // At call and return the trace hook runs before the profile hook. Line and exception events
    // reach the trace hook alone.
    EXPECT_EQ(joined(hook_log), "T call fails 1\n"
                                "P call fails 1\n"
                                "T line fails 2\n"
                                "T exception fails 2 exceptions.KeyError\n"
                                "T return fails 2 None\n"
                                "P return fails 2 None\n");
}
