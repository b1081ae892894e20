// The strop module through its init function: the published strings, the functions over the
// bytes of a str, their messages, and the results that are their argument itself.
#include "numfixture.h"
#include "internal/exceptions.h"
#include "internal/modinit.h"
#include <vector>

namespace {

// Fixture that calls the module's functions as a script would, by attribute lookup and an argument
// tuple. SetUp() puts a new module table into the interpreter for each test, so changes such as
// the warnings entry added by DeprecationWarningComesFirst do not reach another test.
class StropTest : public NumTest {
protected:
    // Borrowed from interp->modules, which keeps the module alive. It must not be released here,
    // and it dangles once TearDown() has cleared the table.
    OvObject *strop = nullptr;

    void SetUp() override
    {
        NumTest::SetUp();
        // The table has to exist before initstrop() runs, because the lookup below expects to find
        // the module registered in it.
        interp->modules = OvDict_New();
        ASSERT_EQ(OvType_Ready(&OvModule_Type), 0);
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
        // The result is checked through pending(), as the init function hands back nothing to
        // test.
        initstrop();
        ASSERT_EQ(pending(), nullptr);
        strop = OvDict_GetItemString(interp->modules, "strop");
        ASSERT_NE(strop, nullptr);
    }

    void TearDown() override
    {
        // A test may end with an exception pending, as the maketrans TypeError in
        // DeprecationWarningComesFirst does. It is dropped first, then the module table, and both
        // go before the base class tears down.
        OvErr_Clear();
        Ov_CLEAR(interp->modules);
        NumTest::TearDown();
    }

    // strop.<name>(*args) with the arguments stolen; new reference or null.
    OvObject *invoke(const char *name, std::initializer_list<OvObject *> args)
    {
        OvObject *f = OvObject_GetAttrString(strop, name);
        EXPECT_NE(f, nullptr) << name;
        if (f == nullptr)
            return nullptr;
        // OvTuple_SET_ITEM takes over each reference without raising its count, so releasing the
        // tuple after the call releases the arguments too. A caller that still needs an argument
        // afterwards must raise its count first.
        OvObject *t = OvTuple_New((Ov_ssize_t)args.size());
        Ov_ssize_t i = 0;
        for (OvObject *a : args)
            OvTuple_SET_ITEM(t, i++, a);
        OvObject *r = OvObject_Call(f, t, nullptr);
        Ov_DECREF(t);
        Ov_DECREF(f);
        return r;
    }

    // The repr of the result, or "Kind: message" of the failure.
    std::string run(const char *name, std::initializer_list<OvObject *> args)
    {
        OvObject *r = invoke(name, args);
        if (r == nullptr) {
            OvObject *exc = pending();
            // The class name is copied out before error_text() is called for the message. "?"
            // stands for a failure with nothing pending, or with something pending that is not a
            // class, so that such a case shows up as a mismatch.
            std::string kind = exc != nullptr && OvType_Check(exc) ? ((OvTypeObject *)exc)->tp_name : "?";
            // A dotted name is cut to its last part, so "exceptions.ValueError" becomes
            // "ValueError", while a name without a dot stays whole.
            size_t dot = kind.rfind('.');
            if (dot != std::string::npos)
                kind = kind.substr(dot + 1);
            return kind + ": " + error_text();
        }
        return take_repr(r);
    }

    // Whether strop.<name>(arg) answers arg itself.
    bool returns_itself(const char *name, OvObject *arg)
    {
        // invoke() consumes one reference, and the caller's own keeps the object alive for the
        // comparison. Without this, a new result could land at the freed address and look
        // identical. A failed call gives null, which compares unequal and is accepted by
        // Ov_XDECREF.
        Ov_INCREF(arg);
        OvObject *r = invoke(name, {arg});
        bool same = r == arg;
        Ov_XDECREF(r);
        return same;
    }

    // A tuple and a list of new references (stolen).
    static OvObject *tup_of(std::initializer_list<OvObject *> items)
    {
        OvObject *t = OvTuple_New((Ov_ssize_t)items.size());
        Ov_ssize_t i = 0;
        for (OvObject *o : items)
            OvTuple_SET_ITEM(t, i++, o);
        return t;
    }
    static OvObject *list_of(std::initializer_list<OvObject *> items)
    {
        OvObject *l = OvList_New((Ov_ssize_t)items.size());
        Ov_ssize_t i = 0;
        for (OvObject *o : items)
            OvList_SET_ITEM(l, i++, o);
        return l;
    }

    // The count of None is raised because the result goes into an argument list that gives its
    // references away.
    static OvObject *N() { return (Ov_INCREF(Ov_None), Ov_None); }
    // The length comes from the std::string, so the text does not end at an embedded NUL.
    static OvObject *Sn(const std::string &s) { return OvString_FromStringAndSize(s.data(), (Ov_ssize_t)s.size()); }
};

// One row of an EXPECT_CALLS table. The references in args are consumed when the row runs, so a
// row can run once only. The want text is in the form run() produces: a repr, or "Kind: message".
struct Call {
    const char *name;
    // A vector keeps its own copy of the pointers. An initializer_list member would refer to a
    // temporary array that is gone once the table is built.
    std::vector<OvObject *> args;
    const char *want;
};

}  // namespace

// Runs the rows in order. The macro is variadic because the preprocessor splits the braced table
// at its commas and __VA_ARGS__ joins it again. The switch is there because run() takes an
// initializer_list, whose length is fixed at compile time. A row with more than four arguments
// would drop to the default and be called with none, so a longer call needs a new case. All
// argument objects are created before the first call.
#define EXPECT_CALLS(...)                                                                    \
    do {                                                                                     \
        std::vector<Call> calls_ = __VA_ARGS__;                                              \
        for (Call &c : calls_) {                                                             \
            std::string got;                                                                 \
            switch (c.args.size()) {                                                         \
            case 1: got = run(c.name, {c.args[0]}); break;                                   \
            case 2: got = run(c.name, {c.args[0], c.args[1]}); break;                        \
            case 3: got = run(c.name, {c.args[0], c.args[1], c.args[2]}); break;             \
            case 4: got = run(c.name, {c.args[0], c.args[1], c.args[2], c.args[3]}); break;  \
            default: got = run(c.name, {}); break;                                           \
            }                                                                                \
            EXPECT_EQ(got, c.want) << c.name;                                                \
        }                                                                                    \
    } while (0)

TEST_F(StropTest, ModuleContents)
{
    OvObject *d = OvModule_GetDict(strop);
    // The six blanks stand in byte order, 9 to 13 and then 32. The repr spells vertical tab and
    // form feed as hex escapes.
    EXPECT_EQ(take_repr(OvObject_GetAttrString(strop, "whitespace")), "'\\t\\n\\x0b\\x0c\\r '");
    EXPECT_EQ(take_repr(OvObject_GetAttrString(strop, "lowercase")), "'abcdefghijklmnopqrstuvwxyz'");
    EXPECT_EQ(take_repr(OvObject_GetAttrString(strop, "uppercase")), "'ABCDEFGHIJKLMNOPQRSTUVWXYZ'");
    OvObject *doc = OvDict_GetItemString(d, "__doc__");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(std::string(OvString_AS_STRING(doc)),
              "Common string manipulations, optimized for speed.\n\nAlways use \"import string\" rather "
              "than referencing\nthis module directly.");
    // These 21 names are the same ones that DeprecationWarningComesFirst divides into 13 tuple
    // takers, 7 single-object takers and maketrans. A function added to the module belongs in both
    // places.
    const char *names[] = {"atof", "atoi", "atol", "capitalize", "count", "expandtabs", "find",
                           "join", "joinfields", "lstrip", "lower", "maketrans", "replace", "rfind",
                           "rstrip", "split", "splitfields", "strip", "swapcase", "translate", "upper"};
    for (const char *n : names) {
        OvObject *f = OvDict_GetItemString(d, n);
        ASSERT_NE(f, nullptr) << n;
        EXPECT_TRUE(OvCFunction_Check(f)) << n;
    }
    OvObject *find = OvDict_GetItemString(d, "find");
    // The 36 bytes cover the signature line and the empty line after it, so the number has to
    // change with the text. The "in" at the end is the literal content.
    EXPECT_EQ(std::string(((OvCFunctionObject *)find)->m_ml->ml_doc).substr(0, 36), "find(s, sub [,start [,end]]) -> in\n\n");
}

TEST_F(StropTest, SplitAndJoin)
{
    // Without a separator, runs of blanks count as one and the edges vanish. A limit of 1 leaves
    // the rest from its first non-blank on, trailing blanks included. With a separator, empty
    // fields stay, so "a,,b," gives four. A limit of -1 does not mean unlimited: "a,b,c" is split
    // once. A lone item that is not a string gets the same TypeError as one further on.
    EXPECT_CALLS({
        {"split", {S("  a b\t\tc  ")}, "['a', 'b', 'c']"},
        {"split", {S("  a  b c  "), N(), I(1)}, "['a', 'b c  ']"},
        {"split", {S("a  b"), N(), I(-1)}, "['a', 'b']"},
        {"split", {S("a,,b,"), S(",")}, "['a', '', 'b', '']"},
        {"split", {S("a,b,c"), S(","), I(-1)}, "['a', 'b,c']"},
        {"split", {S("a::b::c"), S("::"), I(1)}, "['a', 'b::c']"},
        {"splitfields", {S(""), S(",")}, "['']"},
        {"split", {S("   ")}, "[]"},
        {"split", {S("a"), S("")}, "ValueError: empty separator"},
        {"join", {tup_of({S("a"), S("b"), S("c")})}, "'a b c'"},
        {"joinfields", {list_of({S("a"), S("b")}), S("--")}, "'a--b'"},
        {"join", {list_of({})}, "''"},
        {"join", {list_of({S("a"), I(1)})}, "TypeError: first argument must be sequence of strings"},
        {"join", {list_of({I(1)})}, "TypeError: first argument must be sequence of strings"},
        {"join", {I(5)}, "TypeError: object of type 'int' has no len()"},
    });
    // A one-item sequence gives its very item.
    OvObject *item = S("only");
    // The list takes one reference and dies inside invoke(). This second one keeps the item valid
    // for the pointer comparison.
    Ov_INCREF(item);
    OvObject *r = invoke("join", {list_of({item})});
    EXPECT_EQ(r, item);
    Ov_XDECREF(r);
    Ov_DECREF(item);
    // Long results double the buffer several times.
    std::string want;
    // OvList_Append takes a reference of its own, unlike the SET_ITEM macros, so each string is
    // released after it is added.
    OvObject *list = OvList_New(0);
    for (int i = 0; i < 300; i++) {
        OvObject *s = Sn(std::to_string(i));
        OvList_Append(list, s);
        Ov_DECREF(s);
        want += (i ? "," : "") + std::to_string(i);
    }
    // The numbers 0 to 299 make 10 + 180 + 600 = 790 digits, and 299 commas bring the result to
    // 1089 bytes. The list itself is given away here.
    r = invoke("join", {list, S(",")});
    EXPECT_EQ(take_text(r), want);
}

TEST_F(StropTest, Searching)
{
    // Negative positions count from the end: start -2 on six bytes is 4, so "c" is found at 5, and
    // end -4 is 2, which leaves "ab" without a "c". An empty pattern is found at start as long as
    // start is not past the end. Its count is length + 1 - start, unclamped: 4 for "abc" from 0,
    // and 4 - 5 = -1 from 5. Matches do not overlap.
    EXPECT_CALLS({
        {"find", {S("abcabc"), S("c")}, "2"},
        {"find", {S("abcabc"), S("c"), I(3)}, "5"},
        {"find", {S("abcabc"), S("c"), I(-2)}, "5"},
        {"find", {S("abcabc"), S("c"), I(0), I(-4)}, "-1"},
        {"find", {S("abc"), S("")}, "0"},
        {"find", {S("abc"), S(""), I(5)}, "-1"},
        {"find", {S("abc"), S(""), I(3)}, "3"},
        {"rfind", {S("abcabc"), S("b")}, "4"},
        {"rfind", {S("abcabc"), S("b"), I(0), I(4)}, "1"},
        {"rfind", {S("abc"), S("")}, "3"},
        {"rfind", {S("abc"), S("x")}, "-1"},
        {"count", {S("aaaa"), S("aa")}, "2"},
        {"count", {S("abc"), S("")}, "4"},
        {"count", {S("abc"), S(""), I(5)}, "-1"},
        {"count", {S("ababab"), S("ab"), I(1)}, "2"},
        {"count", {S("abc"), S("abcd")}, "0"},
    });
}

TEST_F(StropTest, Replace)
{
    // A limit of 0 means no limit, the same as leaving it out. With 2, the third "-" stays.
    EXPECT_CALLS({
        {"replace", {S("a-b-c"), S("-"), S("+")}, "'a+b+c'"},
        {"replace", {S("a-b-c"), S("-"), S("+"), I(0)}, "'a+b+c'"},
        {"replace", {S("a-b-c-d"), S("-"), S("==="), I(2)}, "'a===b===c-d'"},
        {"replace", {S("aaaa"), S("aa"), S("")}, "''"},
        {"replace", {S("aXbXc"), S("X"), S("")}, "'abc'"},
        {"replace", {S("a"), S(""), S("x")}, "ValueError: empty pattern string"},
    });
    OvObject *s = S("abc");
    // Two ways to have nothing to replace: a pattern that does not occur, and one longer than the
    // text.
    for (const char *old : {"x", "abcd"}) {
        Ov_INCREF(s);
        OvObject *r = invoke("replace", {s, S(old), S("y")});
        EXPECT_EQ(r, s) << old;
        Ov_XDECREF(r);
    }
    Ov_DECREF(s);
}

TEST_F(StropTest, Numbers)
{
    // Base 0 goes by the prefix: "017" is octal, 8 + 7 = 15. Base 36 reads "zz" as 35 * 36 + 35 =
    // 1295. Bases 1 and 37 lie just outside the accepted 2 to 36. "0xffffffff" fills 32 bits and
    // comes out as -1, while 12345678901 does not fit. For "  " the atoi message quotes nothing,
    // since leading blanks are skipped first. atof tells "x", where no number starts, from "1.5
    // x", where something follows one.
    EXPECT_CALLS({
        {"atoi", {S("  42  ")}, "42"},
        {"atoi", {S("-17")}, "-17"},
        {"atoi", {S("0x1f"), I(0)}, "31"},
        {"atoi", {S("0xffffffff"), I(0)}, "-1"},
        {"atoi", {S("017"), I(0)}, "15"},
        {"atoi", {S("0x1f"), I(16)}, "31"},
        {"atoi", {S("zz"), I(36)}, "1295"},
        {"atoi", {S("12x")}, "ValueError: invalid literal for atoi(): 12x"},
        {"atoi", {S("  ")}, "ValueError: invalid literal for atoi(): "},
        {"atoi", {S("12 3")}, "ValueError: invalid literal for atoi(): 12 3"},
        {"atoi", {S("12345678901")}, "ValueError: atoi() literal too large: 12345678901"},
        {"atoi", {S("1"), I(1)}, "ValueError: invalid base for atoi()"},
        {"atoi", {S("1"), I(37)}, "ValueError: invalid base for atoi()"},
        {"atol", {S(" 123456789012345678901 ")}, "123456789012345678901L"},
        {"atol", {S("0x10L"), I(0)}, "16L"},
        {"atol", {S("  ")}, "ValueError: empty string for atol()"},
        {"atol", {S("1"), I(1)}, "ValueError: invalid base for atol()"},
        {"atof", {S(" 2.5 ")}, "2.5"},
        {"atof", {S("-1e3")}, "-1000.0"},
        {"atof", {S("")}, "ValueError: empty string for atof()"},
        {"atof", {S("1e999")}, "OverflowError: value too large to convert to float: 1e999"},
        {"atof", {S("x")}, "ValueError: could not convert string to float: x"},
        {"atof", {S("1.5 x")}, "ValueError: invalid literal for atof(): 1.5 x"},
    });
    // Messages cut the text to 200 bytes.
    std::string junk(300, 'q');
    EXPECT_EQ(run("atoi", {Sn(junk)}), "ValueError: invalid literal for atoi(): " + junk.substr(0, 200));
}

TEST_F(StropTest, TabsAndTranslation)
{
    // A tab fills up to the next multiple of the tab size: after "a" with size 4 that is three
    // blanks. A newline restarts the column, so the tab behind it gives four. The default size is
    // 8, hence six blanks after "ab".
    EXPECT_CALLS({
        {"expandtabs", {S("a\tb\n\tc"), I(4)}, "'a   b\\n    c'"},
        {"expandtabs", {S("ab\t")}, "'ab      '"},
        {"expandtabs", {S("a\tb"), I(0)}, "ValueError: tabsize must be at least 1"},
        {"maketrans", {S("ab"), S("x")}, "ValueError: maketrans arguments must have same length"},
        {"translate", {S("abc"), S("short")}, "ValueError: translation table must be 256 characters long"},
    });
    OvObject *table = invoke("maketrans", {S("abca"), S("xyzw")});
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(OvString_GET_SIZE(table), 256);
    // Unsigned bytes are needed for the check of entry 0xff, which would read as -1 through a
    // signed char.
    const unsigned char *t = (const unsigned char *)OvString_AS_STRING(table);
    EXPECT_EQ(t['a'], 'w');  // a later duplicate wins
    EXPECT_EQ(t['b'], 'y');
    EXPECT_EQ(t['c'], 'z');
    EXPECT_EQ(t['d'], 'd');
    EXPECT_EQ(t[0xff], 0xff);
    // Each call consumes one reference to the table, so one is added before each use and the
    // original is released at the end.
    Ov_INCREF(table);
    EXPECT_EQ(run("translate", {S("abcd"), table}), "'wyzd'");
    Ov_INCREF(table);
    // Deletion comes first, then the mapping.
    EXPECT_EQ(run("translate", {S("abcd"), table, S("a")}), "'yzd'");
    // The table maps "d" to itself and the deletion set is empty, so no byte changes and the
    // argument comes back.
    OvObject *s = S("dd");
    Ov_INCREF(s);
    Ov_INCREF(table);
    OvObject *r = invoke("translate", {s, table, S("")});
    EXPECT_EQ(r, s);
    Ov_XDECREF(r);
    Ov_DECREF(s);
    Ov_DECREF(table);
}

TEST_F(StropTest, CaseAndStrip)
{
    EXPECT_CALLS({
        {"lower", {S("AbC1")}, "'abc1'"},
        {"upper", {S("AbC1")}, "'ABC1'"},
        {"swapcase", {S("AbC1")}, "'aBc1'"},
        {"capitalize", {S("hELLO wORLD")}, "'Hello world'"},
        {"strip", {S(" \t a b \n")}, "'a b'"},
        {"lstrip", {S("  a  ")}, "'a  '"},
        {"rstrip", {S("  a  ")}, "'  a'"},
        {"lower", {I(5)}, "TypeError: expected string or Unicode object, int found"},
        {"strip", {OvList_New(0)}, "TypeError: expected string or Unicode object, list found"},
    });
    // A function and a text that it leaves unchanged, where the very argument must come back and
    // not an equal copy.
    struct Same {
        const char *fn;
        const char *text;
    };
    for (Same c : {Same{"lower", "abc1"}, Same{"upper", "ABC"}, Same{"swapcase", "123"},
                   Same{"capitalize", "Abc"}, Same{"strip", "a b"}, Same{"lstrip", "a "},
                   Same{"rstrip", " a"}, Same{"lower", ""}}) {
        OvObject *s = S(c.text);
        EXPECT_TRUE(returns_itself(c.fn, s)) << c.fn << "(" << c.text << ")";
        Ov_DECREF(s);
    }
}

TEST_F(StropTest, DeprecationWarningComesFirst)
{
    // warnings.filters = [("error", None, DeprecationWarning, None, 0)]
    OvObject *warnings = OvModule_New("warnings");
    ASSERT_NE(warnings, nullptr);
    OvObject *filters = OvList_New(0);
    OvObject *f = Ov_BuildValue("(sOOOi)", "error", Ov_None, OvExc_DeprecationWarning, Ov_None, 0);
    OvList_Append(filters, f);
    Ov_DECREF(f);
    // The module takes over the list, so it is not released here. The module table below takes its
    // own reference to the module, which is why that one is.
    ASSERT_EQ(OvModule_AddObject(warnings, "filters", filters), 0);
    OvDict_SetItemString(interp->modules, "warnings", warnings);
    Ov_DECREF(warnings);

    // Every function but maketrans raises before it looks at its arguments: the ones taking
    // an argument tuple get none, the single-object ones an int they would refuse.
    const char *tuple_takers[] = {"atof", "atoi", "atol", "count", "expandtabs", "find", "join", "joinfields",
                                  "replace", "rfind", "split", "splitfields", "translate"};
    const char *one_takers[] = {"capitalize", "lower", "lstrip", "rstrip", "strip", "swapcase", "upper"};
    auto expect_warning = [&](const char *n, OvObject *r) {
        EXPECT_EQ(r, nullptr) << n;
        EXPECT_EQ(pending(), OvExc_DeprecationWarning) << n;
        OvObject *t, *v, *tb;
        // Fetching also clears the exception, so the next function starts with none pending.
        OvErr_Fetch(&t, &v, &tb);
        EXPECT_EQ(v != nullptr ? take_text(OvObject_Str(v)) : "", "strop functions are obsolete; use string methods")
            << n;
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
    };
    for (const char *n : tuple_takers)
        expect_warning(n, invoke(n, {}));
    for (const char *n : one_takers)
        expect_warning(n, invoke(n, {I(5)}));

    // Under the "error" filter a warning would have made this call fail, so a result shows that
    // maketrans gives none. Its argument errors are still reported, as the call without arguments
    // shows.
    OvObject *table = invoke("maketrans", {S(""), S("")});
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(OvString_GET_SIZE(table), 256);
    Ov_DECREF(table);
    EXPECT_EQ(invoke("maketrans", {}), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
}

// A unicode argument is read as its default-encoded bytes; an unchanged result is the
// argument itself, a changed one a str.
TEST_F(StropTest, UnicodeArgumentsReadAsDefaultEncodedBytes)
{
    _OvUnicode_Init();
    // The function works on the encoded bytes, yet with nothing to change it must hand back the
    // unicode object and not a str made from those bytes.
    OvObject *same = OvUnicodeUCS2_FromString("abc");
    EXPECT_TRUE(returns_itself("lower", same));
    Ov_DECREF(same);
    EXPECT_EQ(run("lower", {OvUnicodeUCS2_FromString("ABC")}), "'abc'");
    EXPECT_EQ(run("strip", {OvUnicodeUCS2_FromString("  x ")}), "'x'");
    EXPECT_EQ(run("atoi", {OvUnicodeUCS2_FromString("12")}), "12");
    EXPECT_EQ(run("split", {OvUnicodeUCS2_FromString("a b")}), "['a', 'b']");
    const Ov_UCS2 e_acute[] = {0xe9};
    // Finding the prefix at position 0 is a starts-with test, which leaves the rest of the message
    // open. The character lies outside ASCII and so cannot be encoded by default.
    EXPECT_EQ(run("upper", {OvUnicodeUCS2_FromUnicode(e_acute, 1)}).rfind("UnicodeEncodeError: ", 0), 0u);
}
