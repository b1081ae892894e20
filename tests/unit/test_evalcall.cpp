// Argument binding in OvEval_EvalCodeEx28 and the call instructions' paths for built-in
// functions, bound methods and other callables.
#include "evalfixture.h"

namespace {

// Tests argument binding without a calling frame: params builds a code object whose body returns
// its own slots, and bind passes it to OvEval_EvalCodeEx28 with a chosen mix of arguments. The
// text of the resulting tuple shows what each parameter received.
class EvalCallTest : public EvalTest {
protected:
    // A function body with the given parameters that returns the tuple of its first n locals.
    static OvCodeObject *params(std::initializer_list<const char *> names, int argcount,
                                int kwonly = 0, int flags = 0, int nreturn = -1,
                                std::initializer_list<const char *> cells = {})
    {
        OvCodeBuilder b("f");
        function(b, flags).argcount(argcount).kwonlyargcount(kwonly);
        // The order of the names fixes the slot numbers: positional parameters first, then the
        // keyword-only ones or the star names, as binding expects to find them.
        for (const char *n : names)
            b.varname(n);
        for (const char *n : cells)
            b.cellvar(n);
        // A negative count stands for all the names, so params({"a", "b"}, 1, 1) returns the pair
        // (a, b).
        int n = nreturn < 0 ? (int)names.size() : nreturn;
        for (int i = 0; i < n; i++)
            b.op(LOAD_LOCAL, (Ov_ulong)i);
        b.op(BUILD_TUPLE, (Ov_ulong)n).op(RETURN_VALUE);
        return b.build();
    }

    // The arguments of one call. bind releases none of these objects, so their owner has to keep
    // them alive during the call.
    struct Call {
        std::vector<OvObject *> args;
        std::vector<OvObject *> kws;  // name, value, name, value...
        std::vector<OvObject *> defs;
        OvObject *kwdefs = nullptr;
    };

    // The result's text, or "Type: message" of the error.
    std::string bind(OvCodeObject *co, const Call &c)
    {
        // The keyword vector is flat, so its size is halved to get the number of pairs: {"c", 9}
        // is one pair. The casts are needed because c is const and the parameters are not pointers
        // to const.
        OvObject *r = OvEval_EvalCodeEx28(
            co, globals, nullptr, const_cast<OvObject **>(c.args.data()), (int)c.args.size(),
            const_cast<OvObject **>(c.kws.data()), (int)c.kws.size() / 2,
            const_cast<OvObject **>(c.defs.data()), (int)c.defs.size(), c.kwdefs, nullptr);
        if (r == nullptr)
            return error();
        std::string t = text(r);
        Ov_DECREF(r);
        return t;
    }
};

TEST_F(EvalCallTest, BindingMessages)
{
    OvCodeObject *one = params({"a"}, 1);
    OvCodeObject *kwonly = params({"a", "b", "c"}, 2, 1);  // def f(a, b=0, *, c)
    OvCodeObject *pos_kw = params({"a", "b"}, 1, 1);         // def f(a, *, b)
    OvCodeObject *two = params({"a", "b"}, 2);
    OvCodeObject *three = params({"a", "b", "c"}, 3);
    OvCodeObject *none = params({}, 0);
    OvCodeObject *star = params({"a", "args"}, 1, 0, CO_VARARG);
    OvObject *bad_key = num(5);
    // A unicode name shows in the default encoding, unencodable characters replaced.
    Ov_UCS2 units[] = {'z', 0x20ac};
    OvObject *ukey = OvUnicodeUCS2_FromUnicode(units, 2);
    owned.push_back(ukey);
    // The wording follows the signature: "exactly" without defaults, "at most" or "at least" with
    // them, and "at least" for a star parameter. Three parameters with one default require two.
    // Keywords count as given, so f(b=1) reports 1. The kwonly case lacks both a and c, and the
    // keyword-only complaint comes first.
    struct Case {
        OvCodeObject *co;
        Call call;
        const char *want;
    } cases[] = {
        {one, {{num(1), num(2)}}, "TypeError: f() takes exactly 1 argument (2 given)"},
        {one, {{num(1), num(2)}, {}, {num(0)}}, "TypeError: f() takes at most 1 argument (2 given)"},
        {one, {{num(1)}, {str("q"), num(2)}}, "TypeError: f() got an unexpected keyword argument 'q'"},
        {one, {{num(1)}, {ukey, num(2)}}, "TypeError: f() got an unexpected keyword argument 'z?'"},
        {one, {{num(1)}, {str("a"), num(2)}},
         "TypeError: f() got multiple values for keyword argument 'a'"},
        {one, {{}, {bad_key, num(2)}}, "TypeError: f() keywords must be strings"},
        {kwonly, {{}, {}, {num(0)}}, "TypeError: f() needs keyword only argument c"},
        {pos_kw, {{num(1), num(2)}},
         "TypeError: f() takes exactly 1 positional argument (2 given)"},
        {two, {{num(1)}}, "TypeError: f() takes exactly 2 arguments (1 given)"},
        {three, {{}, {str("b"), num(1)}, {num(9)}},
         "TypeError: f() takes at least 2 arguments (1 given)"},
        {star, {{}}, "TypeError: f() takes at least 1 argument (0 given)"},
        {none, {{num(1)}}, "TypeError: f() takes no arguments (1 given)"},
        {none, {{}, {str("x"), num(1)}}, "TypeError: f() takes no arguments (1 given)"},
    };
    for (Case &c : cases)
        EXPECT_EQ(bind(c.co, c.call), c.want);
    for (OvCodeObject *co : {one, kwonly, pos_kw, two, three, none, star})
        Ov_DECREF(co);

    OvCodeObject *co = params({}, 0);
    // Missing globals are reported as an exception with a null result, even for a function that
    // takes no arguments.
    EXPECT_EQ(OvEval_EvalCodeEx28(co, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                  nullptr, nullptr),
              nullptr);
    EXPECT_EQ(error(), "SystemError: OvEval_EvalCodeEx: NULL globals");
    Ov_DECREF(co);
}

TEST_F(EvalCallTest, BindingFillsEverySlot)
{
    // def f(a, b=2, c=3): f(1, c=9)
    OvCodeObject *defaults = params({"a", "b", "c"}, 3);
    // Defaults belong to the last parameters, so 2 and 3 go with b and c. The keyword has already
    // filled c, so only b takes its default.
    EXPECT_EQ(bind(defaults, {{num(1)}, {str("c"), num(9)}, {num(2), num(3)}}), "(1, 2, 9)");
    // A keyword found by equality when it is not the interned name itself.
    OvObject *c_copy = OvString_FromString("c");
    owned.push_back(c_copy);
    EXPECT_EQ(bind(defaults, {{num(1), num(5)}, {c_copy, num(7)}, {num(2), num(3)}}),
              "(1, 5, 7)");
    Ov_DECREF(defaults);

    // def f(a, *args, **kw): f(1, 2, 3, x=4)
    OvCodeObject *star = params({"a", "args", "kw"}, 1, 0, CO_VARARG | CO_KWARG);
    EXPECT_EQ(bind(star, {{num(1), num(2), num(3)}, {str("x"), num(4)}}),
              "(1, (2, 3), {'x': 4})");
    // With nothing left over, the star slots still receive an empty tuple and an empty dict; they
    // are not left unset.
    EXPECT_EQ(bind(star, {{num(1)}}), "(1, (), {})");
    Ov_DECREF(star);

    // def f(a, *, k=5, m): keyword-only defaults come from the dict.
    OvCodeObject *kwonly = params({"a", "k", "m"}, 1, 2);
    OvObject *kwdefs = OvDict_New();
    owned.push_back(kwdefs);
    OvDict_SetItemString(kwdefs, "k", num(5));
    // Only k has an entry in kwdefs, so m has to come as a keyword.
    Call c{{num(1)}, {str("m"), num(6)}, {}, kwdefs};
    EXPECT_EQ(bind(kwonly, c), "(1, 5, 6)");
    Ov_DECREF(kwonly);

    // A parameter that nested scopes share is in its slot and in its cell.
    OvCodeBuilder b("f");
    function(b).argcount(1);
    b.varname("x");
    b.cellvar("x");
    // Both loads use index 0 but count in different lists: LOAD_LOCAL in the variable names,
    // LOAD_CELL in the cell variables.
    b.op(LOAD_LOCAL, 0).op(LOAD_CELL, 0).op(BUILD_TUPLE, 2).op(RETURN_VALUE);
    OvCodeObject *cellco = b.build();
    EXPECT_EQ(bind(cellco, {{str("v")}}), "('v', 'v')");
    Ov_DECREF(cellco);
}

// Built-in functions with every calling convention.
OvObject *one_arg(OvObject *, OvObject *arg)
{
    // The argument is borrowed while the caller owns the result, so returning it needs a reference
    // of its own.
    Ov_INCREF(arg);
    return arg;
}
OvObject *no_arg(OvObject *self, OvObject *) { return OvString_FromString(self ? "self" : "none"); }
OvObject *var_args(OvObject *self, OvObject *args)
{
    // A null self is shown as None, because a null item cannot be packed into a tuple.
    return OvTuple_Pack(2, self ? self : Ov_None, args);
}
// Counts entries into kw_args, which lets a test show that a failing call never reached the
// function.
int kw_calls = 0;
OvObject *kw_args(OvObject *, OvObject *args, OvObject *kw)
{
    kw_calls++;
    return OvTuple_Pack(2, args, kw ? kw : Ov_None);
}
// The flags have to agree with each function's signature. kw_args takes three arguments, so it is
// cast through a plain function pointer type. SetUp walks the array by range, which is why it
// needs no closing null entry.
OvMethodDef defs[] = {
    {"one", one_arg, METH_O, nullptr},
    {"none", no_arg, METH_NOARGS, nullptr},
    {"var", var_args, METH_VARARGS, nullptr},
    {"kw", (OvCFunction)(void (*)(void))kw_args, METH_VARARGS | METH_KEYWORDS, nullptr},
};

// Adds the functions of defs to the globals and runs a small code object that calls one of them,
// so the call instructions themselves are tested as well as the functions.
class BuiltinCallTest : public EvalCallTest {
protected:
    void SetUp() override
    {
        EvalCallTest::SetUp();
        for (OvMethodDef &d : defs) {
            // The functions are made with a null self; that is why the tests expect "none" and
            // None where self would show.
            OvObject *fn = OvCFunction_New(&d, nullptr);
            OvDict_SetItemString(globals, d.ml_name, fn);
            Ov_DECREF(fn);
        }
        // The counter is shared by the whole program, so each test has to start it from zero.
        kw_calls = 0;
    }

    // Calls global `name` with the positional constants, then the keyword pairs.
    std::string call(const char *name, std::vector<OvObject *> pos,
                     std::vector<OvObject *> kws = {}, int op = CALL_FUNCTION,
                     OvObject *star = nullptr, OvObject *kwmap = nullptr)
    {
        OvCodeBuilder b;
        // The push order is the layout the call instructions expect: callable, positional values,
        // name and value pairs, then the star sequence, then the mapping.
        b.op(LOAD_GLOBAL, b.name(name));
        for (OvObject *o : pos)
            b.op(LOAD_CONST, b.constant(o));
        for (OvObject *o : kws)
            b.op(LOAD_CONST, b.constant(o));
        if (star)
            b.op(LOAD_CONST, b.constant(star));
        if (kwmap)
            b.op(LOAD_CONST, b.constant(kwmap));
        // The operand holds the positional count in its low byte and the pair count in the next
        // one. One positional value and one pair give 1 | 1 << 8 = 0x101.
        b.op(op, (Ov_ulong)(pos.size() | (kws.size() / 2) << 8)).op(RETURN_VALUE);
        OvObject *r = run(b);
        if (r == nullptr)
            return error();
        std::string t = text(r);
        Ov_DECREF(r);
        return t;
    }
};

TEST_F(BuiltinCallTest, FastPathsAndTheirMessages)
{
    EXPECT_EQ(call("one", {num(4)}), "4");
    EXPECT_EQ(call("one", {num(1), num(2)}),
              "TypeError: one() takes exactly one argument (2 given)");
    EXPECT_EQ(call("one", {}), "TypeError: one() takes exactly one argument (0 given)");
    EXPECT_EQ(call("none", {}), "none");
    EXPECT_EQ(call("none", {num(1)}), "TypeError: none() takes no arguments (1 given)");
    EXPECT_EQ(call("var", {num(1), num(2)}), "(None, (1, 2))");
    EXPECT_EQ(call("kw", {num(1)}, {str("a"), num(2)}), "((1,), {'a': 2})");
}

TEST_F(BuiltinCallTest, BoundMethodsPassTheirSelfFirst)
{
    // The dict keeps this reference; it is borrowed here and not released.
    OvObject *var = OvDict_GetItemString(globals, "var");
    OvObject *m = OvMethod_New(var, str("S"), nullptr);
    OvDict_SetItemString(globals, "m", m);
    Ov_DECREF(m);
    // The method's self becomes the first argument, while var's own self stays null and still
    // shows as None.
    EXPECT_EQ(call("m", {num(1)}), "(None, ('S', 1))");
    OvObject *star = Ov_BuildValue("(ii)", 2, 3);
    owned.push_back(star);
    EXPECT_EQ(call("m", {num(1)}, {}, CALL_FUNCTION_STARARGS, star), "(None, ('S', 1, 2, 3))");
}

TEST_F(BuiltinCallTest, ExtendedCalls)
{
    OvObject *star = Ov_BuildValue("[ii]", 2, 3);
    OvObject *kwmap = Ov_BuildValue("{s:i}", "b", 5);
    OvObject *dup = Ov_BuildValue("{s:i}", "a", 2);
    owned.insert(owned.end(), {star, kwmap, dup});
    // Without keywords the function gets a null dict, which kw_args shows as None.
    EXPECT_EQ(call("kw", {num(1)}, {}, CALL_FUNCTION_STARARGS, star), "((1, 2, 3), None)");
    EXPECT_EQ(call("kw", {}, {str("a"), num(1)}, CALL_FUNCTION_KWARGS, nullptr, kwmap),
              "((), {'a': 1, 'b': 5})");
    EXPECT_EQ(call("kw", {num(1)}, {}, CALL_FUNCTION_STARARGS_KWARGS, star, kwmap),
              "((1, 2, 3), {'b': 5})");
    // The caller's mapping is not changed by the pairs merged into it.
    EXPECT_EQ(text(kwmap), "{'b': 5}");

    // The calls above raised the counter, so it is reset before checking that the failures below
    // happen ahead of the call.
    kw_calls = 0;
    EXPECT_EQ(call("kw", {}, {str("a"), num(1)}, CALL_FUNCTION_KWARGS, nullptr, dup),
              "TypeError: kw() got multiple values for keyword argument 'a'");
    EXPECT_EQ(kw_calls, 0);
    EXPECT_EQ(call("kw", {}, {}, CALL_FUNCTION_KWARGS, nullptr, num(3)),
              "TypeError: kw() argument after ** must be a mapping, not int");
    EXPECT_EQ(call("kw", {}, {}, CALL_FUNCTION_STARARGS, num(3)),
              "TypeError: kw() argument after * must be an iterable, not int");
    EXPECT_EQ(kw_calls, 0);
}

}  // namespace
