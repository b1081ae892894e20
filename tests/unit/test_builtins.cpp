// The __builtin__ module's functions, called through the module as a program would, and the
// _warnings module.
#include "excfixture.h"
#include "gcfixture.h"
#include "portingfixture.h"
#include "internal/codebuilder.h"
#include "internal/exceptions.h"
#include "internal/warnings.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// An object whose attribute lookups fail by name: "value" with ValueError, "interrupt"
// with KeyboardInterrupt, "x" succeeds with 1, anything else AttributeError.
OvObject *raiser_getattro(OvObject *, OvObject *name)
{
    // A name that is not a str becomes the empty string here, matches none of the three words and
    // ends in the AttributeError branch, which uses the name object itself as the exception's
    // value.
    std::string n = OvString_Check(name) ? OvString_AS_STRING(name) : "";
    if (n == "value")
        OvErr_SetString(OvExc_ValueError, "bad value");
    else if (n == "interrupt")
        OvErr_SetNone(OvExc_KeyboardInterrupt);
    else if (n == "x")
        return OvInt_FromLong(1);
    else
        OvErr_SetObject(OvExc_AttributeError, name);
    // Reached by the three failing branches, each of which has set its exception first; null with
    // an exception pending is how a lookup reports failure.
    return nullptr;
}

// Instances carry nothing beyond the object header, so the deallocator only frees the memory. With
// tp_getattro set, every attribute lookup that goes through the type's slot ends in
// raiser_getattro.
OvTypeObject Raiser_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "raiser",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = [](OvObject *o) { OvObject_Free(o); },
    .tp_getattro = raiser_getattro,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// A sequence claiming 3000000000 items.
Ov_ssize_t huge_length(OvObject *) { return (Ov_ssize_t)3000000000LL; }
// Only the length slot is filled, which is enough for len(); the items themselves do not exist.
OvSequenceMethods huge_sequence = {.sq_length = huge_length};
// The claimed length of 3000000000 lies above 2147483647, the largest signed 32-bit value, so
// len() has to answer with a long. LengthBecomesALongPastInt relies on this.
OvTypeObject Huge_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "huge",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = [](OvObject *o) { OvObject_Free(o); },
    .tp_as_sequence = &huge_sequence,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// An object whose comparison always fails.
int failing_compare(OvObject *, OvObject *)
{
    // The exception matters as much as the return value: -1 is also an ordinary "less than"
    // answer, so a caller can tell failure from it only by the pending exception.
    OvErr_SetString(OvExc_RuntimeError, "no comparison");
    return -1;
}
OvObject *failing_richcompare(OvObject *, OvObject *, int)
{
    // Same text as in failing_compare, so a test sees one message whichever of the two slots the
    // comparison reaches.
    OvErr_SetString(OvExc_RuntimeError, "no comparison");
    return nullptr;
}
// Both comparison slots fail, so getting an answer without the RuntimeError proves that neither
// slot was called. AllAnyCmpCoerceApply uses that for any() and for cmp() of an object with
// itself.
OvTypeObject Incomparable_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "incomparable",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = [](OvObject *o) { OvObject_Free(o); },
    .tp_compare = failing_compare,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_richcompare = failing_richcompare,
};

// Makes an instance straight from the type without calling it, as these helper types have no
// constructor. The caller gets a new reference and releases it.
OvObject *new_plain(OvTypeObject *tp) { return _OvObject_New(tp); }

// A str subclass whose items are all "xy".
OvObject *xy_item(OvObject *, Ov_ssize_t) { return OvString_FromString("xy"); }
// Deliberately not const: FilterGrowsAStrWhoseItemsAreLonger swaps sq_item for a function
// returning ints and puts xy_item back afterwards.
OvSequenceMethods xy_sequence = {.sq_item = xy_item};
// The size of 0 and the absent deallocator are left for OvType_Ready to take over from
// OvString_Type, so a test must ready the type before it makes an instance. The inherited str
// contents stay as given; only item access is replaced, so "abcde" still has length 5 while each
// item reads as "xy".
OvTypeObject XYStr_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "xystr",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_as_sequence = &xy_sequence,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_base = &OvString_Type,
};

// Fixture that builds a fresh __builtin__ module for each test and calls its functions by name
// through the module's dictionary. Results and exceptions are both turned into text by shown(), so
// one string comparison covers the value, its type as seen in the repr, and the failure message.
class Builtins : public ExcClassTest {
protected:
    OvObject *module = nullptr;  // borrowed from sys.modules

    void SetUp() override
    {
        // The base set-up comes first because the next lines already use interp.
        ExcClassTest::SetUp();
        // The module is initialised with a sys dictionary in place; Console later puts its stdout
        // and stdin into this same dictionary.
        interp->sysdict = OvDict_New();
        module = _OvBuiltin_Init();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use module
        // without checking it.
        ASSERT_NE(module, nullptr);
    }

    // The reference is borrowed from the module's dictionary, so callers must not release it. A
    // missing name is recorded as a test failure with that name, and null is returned.
    OvObject *fn(const char *name)
    {
        OvObject *f = OvDict_GetItemString(OvModule_GetDict(module), name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // name(*args, **kwds), args from a value-building format (a tuple), kwds a dict or null
    // (its reference is taken over). New reference or null.
    OvObject *call_kw(const char *name, OvObject *kwds, const char *format, ...)
    {
        va_list va;
        va_start(va, format);
        OvObject *args = Ov_VaBuildValue(format, va);
        va_end(va);
        // The format needs its outer parentheses: "(i)" builds a one-item tuple, while "i" alone
        // would build a bare int, which cannot serve as an argument list.
        EXPECT_TRUE(args != nullptr && OvTuple_Check(args)) << format;
        OvObject *r = OvObject_Call(fn(name), args, kwds);
        // Both containers are released only after the call has finished. Since kwds is consumed
        // here, a test can write kw(...) directly in the argument list and has nothing to clean
        // up.
        Ov_DECREF(args);
        Ov_XDECREF(kwds);
        return r;
    }
    // Arguments are taken by value so that arrays decay to pointers before they reach the C
    // varargs: the char array path in the execfile test arrives as the char pointer that "s"
    // reads. The types must still match the format letters exactly, since nothing converts them
    // later.
    template <typename... A>
    OvObject *call(const char *name, const char *format, A... a)
    {
        return call_kw(name, nullptr, format, a...);
    }
    // repr of a new reference (released), or "Class: message" of the pending exception.
    static std::string shown(OvObject *r)
    {
        // Null stands for a pending exception, whose text then takes the place of the result. A
        // test can therefore compare success and failure in the same way.
        if (r == nullptr)
            return error();
        // The text is copied out before the release, because this may be the last reference to the
        // object.
        std::string s = text_of(r, true);
        Ov_DECREF(r);
        return s;
    }
    // The format must describe a dict, such as "{si}". The new reference is meant to be handed to
    // call_kw, which releases it.
    static OvObject *kw(const char *format, ...)
    {
        va_list va;
        va_start(va, format);
        OvObject *d = Ov_VaBuildValue(format, va);
        va_end(va);
        return d;
    }
    // Looked up on the type rather than on an instance, so the result still expects the object as
    // its first argument, which is how filter() calls it. The caller owns the reference.
    static OvObject *method(OvTypeObject *tp, const char *name)
    {
        return OvObject_GetAttrString((OvObject *)tp, name);
    }
};

TEST_F(Builtins, ModuleHoldsConstantsTypesAndDocumentedFunctions)
{
    OvObject *d = OvModule_GetDict(module);
    // Initialisation also registers the module, and the registered object is the very one that was
    // returned.
    EXPECT_EQ(OvDict_GetItemString(interp->modules, "__builtin__"), module);
    // The values are compared by address, so a name has to be bound to the exact object. Both
    // "bytes" and "str" name the same type.
    struct {
        const char *name;
        OvObject *value;
    } rows[] = {
        {"None", Ov_None},
        {"Ellipsis", Ov_Ellipsis},
        {"NotImplemented", Ov_NotImplemented},
        {"True", Ov_True},
        {"False", Ov_False},
        {"bytes", (OvObject *)&OvString_Type},
        {"str", (OvObject *)&OvString_Type},
        {"object", (OvObject *)&OvBaseObject_Type},
        {"xrange", (OvObject *)&OvRange_Type},
        {"basestring", (OvObject *)&OvBaseString_Type},
        {"unicode", (OvObject *)&OvUnicode_Type},
        {"file", (OvObject *)&OvFile_Type},
        {"classmethod", (OvObject *)&OvClassMethod_Type},
        {"staticmethod", (OvObject *)&OvStaticMethod_Type},
        {"__debug__", Ov_True},
    };
    for (auto &r : rows)
        EXPECT_EQ(OvDict_GetItemString(d, r.name), r.value) << r.name;
    // Searching backwards with a start position of 0 can match only at the beginning, so a result
    // of 0 means "starts with this text". The same idiom serves for the other prefix checks below.
    EXPECT_EQ(text_of(OvDict_GetItemString(d, "__doc__")).rfind("Built-in functions, exceptions, "
                                                               "and other objects.\n\nNoteworthy: ",
                                                               0),
              0u);

    // Every function's doc opens with its own name and signature.
    OvObject *key, *value;
    // The iteration needs its position to start at 0; the keys and values it hands out are
    // borrowed and are not released.
    Ov_ssize_t pos = 0;
    int functions = 0;
    while (OvDict_Next(d, &pos, &key, &value)) {
        // Types and constants share the dictionary with the functions and have no method
        // definition to read a doc from, so they must be skipped before the cast.
        if (!OvCFunction_Check(value))
            continue;
        functions++;
        std::string name = OvString_AS_STRING(key);
        const char *doc = ((OvCFunctionObject *)value)->m_ml->ml_doc;
        ASSERT_NE(doc, nullptr) << name;
        // For the key "len" the doc has to begin with "len(", which catches a doc string attached
        // to the wrong function.
        EXPECT_EQ(std::string(doc).rfind(name + "(", 0), 0u) << name << ": " << doc;
        // The functions are created without a self object.
        EXPECT_EQ(OvCFunction_GetSelf(value), nullptr) << name;
    }
    // Without this the loop would pass even if it had found no function at all.
    EXPECT_GT(functions, 0);
}

TEST_F(Builtins, DebugIsFalseUnderOptimisation)
{
    // The flag is read while the module is being initialised, so it has to be set before the call.
    // It is reset before the assertion, which could leave the test early and let the flag leak
    // into others.
    Ov_OptimizeFlag = 1;
    OvObject *m = _OvBuiltin_Init();
    Ov_OptimizeFlag = 0;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(OvDict_GetItemString(OvModule_GetDict(m), "__debug__"), Ov_False);
}

TEST_F(Builtins, Map)
{
    OvObject *len = fn("len");
    // Iterating "ab" gives two strings of one character, so len is called twice and answers 1 each
    // time.
    EXPECT_EQ(shown(call("map", "(Os)", len, "ab")), "[1, 1]");
    // With None in place of a function the items are grouped: [1, 2] and [3] give (1, 3), then (2,
    // None) because the second list has run out.
    EXPECT_EQ(shown(call("map", "(O[ii][i])", Ov_None, 1, 2, 3)), "[(1, 3), (2, None)]");
    // With a single iterable None passes the items through as they are, without wrapping them in
    // tuples of one.
    EXPECT_EQ(shown(call("map", "(O[ii])", Ov_None, 1, 2)), "[1, 2]");
    EXPECT_EQ(shown(call("map", "(O)", len)), "TypeError: map() requires at least two args");
    // The function counts as argument 1 and "ab" as argument 2, so the int 5 is reported as
    // argument 3.
    EXPECT_EQ(shown(call("map", "(Osi)", len, "ab", 5)),
              "TypeError: argument 3 to map() must support iteration");
    // Two iterables: the function gets one item of each, None past the shorter one.
    OvObject *pair = callfix::fn([](OvObject *args) { return OvSequence_Tuple(args); });
    EXPECT_EQ(shown(call("map", "(O[iii]s)", pair, 1, 2, 3, "a")),
              "[(1, 'a'), (2, None), (3, None)]");
    // A failing call fails the whole map.
    OvObject *fail = callfix::fn([](OvObject *) {
        OvErr_SetString(OvExc_ValueError, "no");
        // The cast fixes the lambda's return type as an object pointer; a bare nullptr would make
        // it return nullptr_t.
        return (OvObject *)nullptr;
    });
    EXPECT_EQ(shown(call("map", "(O[i])", fail, 1)), "ValueError: no");
    Ov_DECREF(pair);
    Ov_DECREF(fail);
}

TEST_F(Builtins, FilterKeepsStrUnicodeAndTupleTypes)
{
    // None means a plain truth test, so 0 is dropped, and a tuple goes in and comes out.
    EXPECT_EQ(shown(call("filter", "(O(iii))", Ov_None, 0, 1, 2)), "(1, 2)");
    EXPECT_EQ(shown(call("filter", "(O[isi])", Ov_None, 0, "", 3)), "[3]");
    // Calling bool on each item selects the same items as None does; both spellings must agree.
    EXPECT_EQ(shown(call("filter", "(O[isi])", &OvBool_Type, 0, "", 3)), "[3]");

    // An exact str, also the empty one, comes back itself under None.
    for (const char *text : {"abc", ""}) {
        OvObject *s = OvString_FromString(text);
        OvObject *r = call("filter", "(OO)", Ov_None, s);
        // The check is on identity, not equality: no copy may be made. The result is still a
        // reference of its own, which is why r and s are released separately.
        EXPECT_EQ(r, s) << text;
        Ov_XDECREF(r);
        Ov_DECREF(s);
    }
    OvObject *isdigit = method(&OvUnicode_Type, "isdigit");
    // The "N" in the format hands the new unicode object over to the argument tuple, so it needs
    // no release here. The digits 1 and 2 survive and the result stays unicode.
    EXPECT_EQ(shown(call("filter", "(ON)", isdigit, OvUnicodeUCS2_FromString("a1b2"))), "u'12'");
    Ov_DECREF(isdigit);
    OvObject *isalpha = method(&OvString_Type, "isalpha");
    EXPECT_EQ(shown(call("filter", "(Os)", isalpha, "a1b2")), "'ab'");
    Ov_DECREF(isalpha);

    // An empty tuple is itself; a failing test fails the filter.
    OvObject *empty = OvTuple_New(0);
    // Again an identity check: with nothing to remove, the same tuple is returned with one more
    // reference.
    OvObject *r = call("filter", "(OO)", Ov_None, empty);
    EXPECT_EQ(r, empty);
    Ov_XDECREF(r);
    Ov_DECREF(empty);
    OvObject *fail = callfix::fn([](OvObject *) {
        OvErr_SetString(OvExc_ValueError, "no");
        return (OvObject *)nullptr;
    });
    EXPECT_EQ(shown(call("filter", "(O[i])", fail, 1)), "ValueError: no");
    // Repeats the failure for a str, which is filtered separately from other sequences because its
    // result has to be a str too.
    EXPECT_EQ(shown(call("filter", "(Os)", fail, "a")), "ValueError: no");
    Ov_DECREF(fail);
    EXPECT_EQ(shown(call("filter", "(Oi)", Ov_None, 5)), "TypeError: 'int' object is not iterable");
}

TEST_F(Builtins, FilterGrowsAStrWhoseItemsAreLonger)
{
    // Fills in what the static definition leaves open. InternAndNumberTexts does the same, as
    // either test may be run alone.
    ASSERT_EQ(OvType_Ready(&XYStr_Type), 0);
    OvObject *s = OvObject_CallFunction((OvObject *)&XYStr_Type, "(s)", "abcde");
    ASSERT_NE(s, nullptr) << error();
    // The source has 5 characters but each item read is "xy", so the result needs 10 characters. A
    // buffer sized from the source's length must grow on the way.
    EXPECT_EQ(shown(call("filter", "(OO)", Ov_None, s)), "'xyxyxyxyxy'");
    OvObject *keep = callfix::fn([](OvObject *) { Ov_RETURN_TRUE; });
    // The same growth with a function that accepts everything, so that the case with a real test
    // function is covered as well as None.
    EXPECT_EQ(shown(call("filter", "(OO)", keep, s)), "'xyxyxyxyxy'");
    Ov_DECREF(keep);
    Ov_DECREF(s);

    // A str subclass whose items are no str.
    xy_sequence.sq_item = [](OvObject *, Ov_ssize_t) { return OvInt_FromLong(1); };
    s = OvObject_CallFunction((OvObject *)&XYStr_Type, "(s)", "ab");
    EXPECT_EQ(shown(call("filter", "(OO)", Ov_None, s)),
              "TypeError: can't filter str to str: __getitem__ returned different type");
    // The slot table is shared by every instance of the type and outlives the test, so the normal
    // item function must be put back before another test uses it.
    xy_sequence.sq_item = xy_item;
    Ov_DECREF(s);
}

TEST_F(Builtins, Zip)
{
    // No iterables at all give an empty list, not an error.
    EXPECT_EQ(shown(call("zip", "()")), "[]");
    // The tuple (5,) has only one item, so the result stops after the first round: 1, 'a' and 5.
    EXPECT_EQ(shown(call("zip", "([ii]s(i))", 1, 2, "ab", 5)), "[(1, 'a', 5)]");
    EXPECT_EQ(shown(call("zip", "([ii]s)", 1, 2, "abc")), "[(1, 'a'), (2, 'b')]");
    // Numbering starts at 1 with the first iterable, unlike map(), where the function takes the
    // first number.
    EXPECT_EQ(shown(call("zip", "(i)", 1)), "TypeError: zip argument #1 must support iteration");
    OvObject *it = OvObject_GetIter(OvTuple_Pack(0));
    // The str still has items when the second iterator turns out to be empty; the half-built first
    // tuple is dropped and the result is empty.
    EXPECT_EQ(shown(call("zip", "(sN)", "ab", it)), "[]");
}

TEST_F(Builtins, SumPhases)
{
    // Starts with ints and goes over to floats midway: 0 + 1 = 1, then 1 + 2.5 = 3.5, then 3.5 + 3
    // = 6.5.
    EXPECT_EQ(shown(call("sum", "([idi])", 1, 2.5, 3)), "6.5");
    // 2147483647 + 1 no longer fits a plain int here, so the sum must go on as a long instead of
    // wrapping around; the L in the repr shows it.
    EXPECT_EQ(shown(call("sum", "([ii])", 2147483647, 1)), "2147483648L");
    // The same at the lower end. The smallest int is written as -2147483647 - 1 because the
    // literal 2147483648 does not fit a C int.
    EXPECT_EQ(shown(call("sum", "([ii])", (int)-2147483647 - 1, -1)), "-2147483649L");
    EXPECT_EQ(shown(call("sum", "([ii])", 2, 3)), "5");
    // The start value takes part in the sum: 0.5 + 2 + 3 = 5.5, a float although the items are
    // ints.
    EXPECT_EQ(shown(call("sum", "([ii]d)", 2, 3, 0.5)), "5.5");
    // A long turns up after a float: 0.5 + 1099511627776 gives 1099511627776.5.
    EXPECT_EQ(shown(call("sum", "([dL])", 0.5, (long long)1 << 40)), "1099511627776.5");
    EXPECT_EQ(shown(call("sum", "([])")), "0");
    // It is the start value that is refused, even though it is an empty string; the next check
    // shows the same for unicode.
    EXPECT_EQ(shown(call("sum", "([s]s)", "a", "")),
              "TypeError: sum() can't sum strings [use ''.join(seq) instead]");
    EXPECT_EQ(shown(call("sum", "([i]N)", 1, OvUnicodeUCS2_FromString(""))),
              "TypeError: sum() can't sum strings [use ''.join(seq) instead]");
    // With the default start 0 the string is not refused in advance: 0 + 1 succeeds and then 1 +
    // 'a' fails as an ordinary addition.
    EXPECT_EQ(shown(call("sum", "([is])", 1, "a")),
              "TypeError: unsupported operand type(s) for +: 'int' and 'str'");

    // A list start is added to, never extended in place.
    OvObject *start = OvList_New(0);
    EXPECT_EQ(shown(call("sum", "([[i]]O)", 1, start)), "[1]");
    // The result [1] must be a new list, so the caller's start list still has no items.
    EXPECT_EQ(OvList_GET_SIZE(start), 0);
    Ov_DECREF(start);
}

TEST_F(Builtins, MinAndMax)
{
    EXPECT_EQ(shown(call("max", "(iii)", 1, 3, 2)), "3");
    // A lone argument is taken as the iterable to search, while several arguments are compared
    // with each other.
    EXPECT_EQ(shown(call("min", "([iii])", 2, 1, 3)), "1");
    // Key function for the pairs below: it returns the number in front, so ('a' or 'b') never
    // influences the choice.
    OvObject *first = callfix::fn([](OvObject *args) {
        OvObject *t = callfix::arg(args, 0);
        return OvSequence_GetItem(t, 0);
    });
    // Equal keys: the first item wins, and the item (not its key) is the result.
    EXPECT_EQ(shown(call_kw("max", kw("{sO}", "key", first), "([(is)(is)])", 1, "a", 1, "b")),
              "(1, 'a')");
    // The keys are 2 and 1, so the second pair wins, and the whole pair is returned. The pairs are
    // passed here as separate arguments, where the check above used a list.
    EXPECT_EQ(shown(call_kw("min", kw("{sO}", "key", first), "((is)(is))", 2, "a", 1, "b")),
              "(1, 'b')");
    Ov_DECREF(first);
    EXPECT_EQ(shown(call("min", "([])")), "ValueError: min() arg is an empty sequence");
    // Having no argument is a wrong call and a TypeError, whereas an empty sequence is a
    // ValueError.
    EXPECT_EQ(shown(call("max", "()")), "TypeError: max expected 1 arguments, got 0");
    EXPECT_EQ(shown(call_kw("max", kw("{si}", "default", 0), "([i])", 1)),
              "TypeError: max() got an unexpected keyword argument");
    EXPECT_EQ(shown(call("max", "(i)", 1)), "TypeError: 'int' object is not iterable");
}

TEST_F(Builtins, Sorted)
{
    EXPECT_EQ(shown(call("sorted", "([iii])", 3, 1, 2)), "[1, 2, 3]");
    // Iterating "bca" gives three letters; the reverse keyword is passed on to the sort, and the
    // result is a list although the input was a str.
    EXPECT_EQ(shown(call_kw("sorted", kw("{si}", "reverse", 1), "(s)", "bca")),
              "['c', 'b', 'a']");
    // The iterable by keyword reaches sort, which does not know it.
    EXPECT_EQ(shown(call_kw("sorted", kw("{s[i]}", "iterable", 1), "()")),
              "TypeError: 'iterable' is an invalid keyword argument for this function");
}

TEST_F(Builtins, Range)
{
    // The format says how many of a, b and c are passed; the unused ones are 0. In the row from
    // -2147483648 to 2147483647 with step 2147483647 the items are -2147483648, -1 and 2147483646,
    // and the distance of 4294967295 does not fit a signed 32-bit value, so counting the items
    // must not overflow.
    struct {
        const char *format;
        long long a, b, c;
        const char *expected;
    } rows[] = {
        {"(i)", 5, 0, 0, "[0, 1, 2, 3, 4]"},
        {"(iii)", 10, 0, -3, "[10, 7, 4, 1]"},
        {"(ii)", 5, 0, 0, "[]"},
        {"(iii)", 1, 5, 0, "ValueError: range() step argument must not be zero"},
        {"(LL)", 1LL << 40, (1LL << 40) + 2, 0, "[1099511627776L, 1099511627777L]"},
        {"(ii)", -2147483647LL - 1, 2147483647, 0,
         "OverflowError: range() result has too many items"},
        // Counts whose differences overflow a signed 32-bit value.
        {"(iii)", -2147483647LL - 1, 2147483647, 2147483647, "[-2147483648, -1, 2147483646]"},
        {"(iii)", 2147483647, -2147483647LL - 1, -2147483647LL - 1, "[2147483647, -1]"},
        {"(iii)", 0, -2147483647LL - 1, -2147483647LL - 1, "[0]"},
        // The object path, with longs.
        {"(LLL)", 1LL << 40, 0, -(1LL << 39), "[1099511627776L, 549755813888L]"},
        {"(LLL)", 0, 1, 0, "ValueError: range() step argument must not be zero"},
    };
    for (auto &r : rows) {
        std::string f = r.format;
        // The casts are needed because the table stores long long while "i" reads an int from the
        // varargs. "L" reads a long long, so those rows are passed as they are.
        OvObject *result = f == "(i)" ? call("range", "(i)", (int)r.a)
                           : f == "(ii)" ? call("range", "(ii)", (int)r.a, (int)r.b)
                           : f == "(iii)" ? call("range", "(iii)", (int)r.a, (int)r.b, (int)r.c)
                           : f == "(LL)" ? call("range", "(LL)", r.a, r.b)
                                         : call("range", "(LLL)", r.a, r.b, r.c);
        EXPECT_EQ(shown(result), r.expected) << r.format << " " << r.a << " " << r.b;
    }
    EXPECT_EQ(shown(call("range", "(d)", 1.5)),
              "TypeError: range() integer end argument expected, got float.");
    // One argument too big for an int together with a float: the float must be refused here as
    // well, and blamed by its role, the end.
    EXPECT_EQ(shown(call("range", "(Ld)", 1LL << 40, 1.5)),
              "TypeError: range() integer end argument expected, got float.");
    // Swapping the two arguments changes the role named in the message to start.
    EXPECT_EQ(shown(call("range", "(dL)", 1.5, 1LL << 40)),
              "TypeError: range() integer start argument expected, got float.");
    // The bad value is the third argument, so the message names the step.
    EXPECT_EQ(shown(call("range", "(iLs)", 0, 1LL << 40, "x")),
              "TypeError: range() integer step argument expected, got str.");
    EXPECT_EQ(shown(call("range", "(LLLi)", 1LL, 2LL, 3LL, 4)),
              "TypeError: range expected at most 3 arguments, got 4");
    // The end 1099511627776 is a valid long, but a list of that many items is refused before it is
    // built.
    EXPECT_EQ(shown(call("range", "(LL)", 0LL, 1LL << 40)),
              "OverflowError: range() result has too many items");
}

TEST_F(Builtins, RoundDivmodPowAbs)
{
    // Halves round away from zero, so 2.5 gives 3.0 and not the even neighbour 2.0.
    EXPECT_EQ(shown(call("round", "(d)", 2.5)), "3.0");
    // Asking for 400 decimals is far beyond what a double can hold, so the number comes back
    // unchanged.
    EXPECT_EQ(shown(call("round", "(di)", 1e300, 400)), "1e+300");
    // Rounding to a multiple of 10 to the power 400 leaves nothing of 5, yet the sign is kept,
    // hence -0.0.
    EXPECT_EQ(shown(call("round", "(di)", -5.0, -400)), "-0.0");
    EXPECT_EQ(shown(call("round", "(d)", HUGE_VAL)), "inf");
    // 1.25 is held exactly in binary, so this is a true half, and it goes up to 1.3.
    EXPECT_EQ(shown(call("round", "(di)", 1.25, 1)), "1.3");
    // The number of digits does not fit an int; it is accepted all the same and acts like any very
    // large count, leaving 1.5 alone.
    EXPECT_EQ(shown(call("round", "(dL)", 1.5, 1LL << 40)), "1.5");
    EXPECT_EQ(shown(call("round", "(ds)", 1.5, "x")),
              "TypeError: 'str' object cannot be interpreted as an index");

    // 7 = 3 * 2 + 1, so the quotient is 3 and the remainder 1.
    EXPECT_EQ(shown(call("divmod", "(ii)", 7, 2)), "(3, 1)");
    EXPECT_EQ(shown(call("divmod", "(i)", 7)), "TypeError: divmod expected 2 arguments, got 1");
    EXPECT_EQ(shown(call("pow", "(ii)", 2, 10)), "1024");
    // 2 to the power 10 is 1024, and 1024 modulo 1000 is 24.
    EXPECT_EQ(shown(call("pow", "(iii)", 2, 10, 1000)), "24");
    OvObject *absf = fn("abs");
    OvObject *r = OvObject_CallFunction(absf, "(i)", -3);
    EXPECT_EQ(shown(r), "3");
    EXPECT_EQ(shown(OvObject_CallFunction(absf, "(s)", "a")),
              "TypeError: bad operand type for abs(): 'str'");
}

TEST_F(Builtins, AllAnyCmpCoerceApply)
{
    // With no item there is none that is false, so all() answers True; any() answers False on the
    // same input.
    EXPECT_EQ(shown(call("all", "([])")), "True");
    EXPECT_EQ(shown(call("all", "([ii])", 1, 0)), "False");
    EXPECT_EQ(shown(call("any", "([])")), "False");
    EXPECT_EQ(shown(call("any", "([ii])", 0, 1)), "True");
    OvObject *bad = new_plain(&Incomparable_Type);
    // any() asks for truth and never compares, so an object whose comparison fails is still
    // usable. Having neither a number nor a length slot, it counts as true.
    EXPECT_EQ(shown(call("any", "([O])", bad)), "True");

    EXPECT_EQ(shown(call("cmp", "(ii)", 1, 2)), "-1");
    EXPECT_EQ(shown(call("cmp", "(ss)", "b", "a")), "1");
    // An object compared with itself is equal by identity, and the failing slots are not called.
    EXPECT_EQ(shown(call("cmp", "(OO)", bad, bad)), "0");
    OvObject *bad2 = new_plain(&Incomparable_Type);
    // Two distinct objects do reach the failing comparison, and its exception comes through cmp()
    // unchanged.
    EXPECT_EQ(shown(call("cmp", "(OO)", bad, bad2)), "RuntimeError: no comparison");
    Ov_DECREF(bad2);
    Ov_DECREF(bad);

    // Both values are brought to a common type, so the int 1 becomes 1.0.
    EXPECT_EQ(shown(call("coerce", "(id)", 1, 2.5)), "(1.0, 2.5)");
    EXPECT_EQ(shown(call("coerce", "(is)", 1, "a")), "TypeError: number coercion failed");

    // Returns the arguments it was called with, which makes visible what apply() passes on.
    OvObject *args_of = callfix::fn([](OvObject *args) { return OvSequence_Tuple(args); });
    EXPECT_EQ(shown(call("apply", "(O[ii])", args_of, 1, 2)), "(1, 2)");
    EXPECT_EQ(shown(call("apply", "(O)", args_of)), "()");
    // A dict can be iterated but is no sequence, so it is refused as the argument list.
    EXPECT_EQ(shown(call("apply", "(O{})", args_of)),
              "TypeError: apply() arg 2 expected sequence, found dict");
    EXPECT_EQ(shown(call("apply", "(O(i)i)", args_of, 1, 5)),
              "TypeError: apply() arg 3 expected dictionary, found int");
    Ov_DECREF(args_of);
}

TEST_F(Builtins, PortingWarningsOfApplyCoerceAndMapNone)
{
    PortingWarnings porting(interp, true);
    // The module is built a second time with the porting fixture in force, and module is fetched
    // again so that fn() looks in the one now registered.
    ASSERT_NE(_OvBuiltin_Init(), nullptr);
    module = OvDict_GetItemString(interp->modules, "__builtin__");
    OvObject *f = callfix::fn([](OvObject *) { Ov_RETURN_NONE; });
    // The result is null because the warning is raised as an exception. raised() then gives its
    // class and text for the check that follows.
    EXPECT_EQ(call("apply", "(O)", f), nullptr);
    EXPECT_EQ(porting.raised(),
              "exceptions.DeprecationWarning: apply() not supported in 3.x; use func(*args, **kwargs)");
    EXPECT_EQ(call("coerce", "(ii)", 1, 2), nullptr);
    EXPECT_EQ(porting.raised(), "exceptions.DeprecationWarning: coerce() not supported in 3.x");
    EXPECT_EQ(call("map", "(O[i])", Ov_None, 1), nullptr);
    EXPECT_EQ(porting.raised(),
              "exceptions.DeprecationWarning: map(None, ...) not supported in 3.x; use list(...)");
    Ov_DECREF(f);
    // These warn before looking at their arguments, so bad arguments still give the warning.
    const struct {
        const char *name, *text;
    } first[] = {
        {"execfile", "execfile() not supported in 3.x; use exec()"},
        {"reduce", "reduce() not supported in 3.x; use functools.reduce()"},
        {"reload", "In 3.x, reload() is renamed to imp.reload()"},
    };
    for (auto &c : first) {
        // reload() is called with one argument, the int 5, which is no module; the others get an
        // empty tuple. The name is compared as a std::string, because comparing two char pointers
        // would compare addresses.
        OvObject *args = OvTuple_New(c.name == std::string("reload") ? 1 : 0);
        // Storing the new int in the tuple hands its reference over, so releasing args later
        // releases the int as well.
        if (OvTuple_GET_SIZE(args) == 1)
            OvTuple_SET_ITEM(args, 0, OvInt_FromLong(5));
        EXPECT_EQ(OvObject_Call(fn(c.name), args, nullptr), nullptr) << c.name;
        EXPECT_EQ(porting.raised(), std::string("exceptions.DeprecationWarning: ") + c.text);
        Ov_DECREF(args);
    }
}

TEST_F(Builtins, AttributeFunctions)
{
    OvObject *o = new_plain(&Raiser_Type);
    OvObject *ux = OvUnicodeUCS2_FromString("x");
    // raiser_getattro recognises only str names and would answer a unicode "x" with
    // AttributeError, so the result 1 shows that getattr() turned the name into a str first.
    EXPECT_EQ(shown(call("getattr", "(OO)", o, ux)), "1");
    Ov_DECREF(ux);
    EXPECT_EQ(shown(call("getattr", "(Oi)", o, 5)),
              "TypeError: getattr(): attribute name must be string");
    // The default of 7 replaces an AttributeError only; two checks further on the same default
    // does not hide a ValueError.
    EXPECT_EQ(shown(call("getattr", "(Osi)", o, "missing", 7)), "7");
    EXPECT_EQ(shown(call("getattr", "(Os)", o, "missing")), "AttributeError: missing");
    EXPECT_EQ(shown(call("getattr", "(Osi)", o, "value", 7)), "ValueError: bad value");

    EXPECT_EQ(shown(call("hasattr", "(Os)", o, "x")), "True");
    EXPECT_EQ(shown(call("hasattr", "(Os)", o, "missing")), "False");
    // hasattr() takes a ValueError raised by the lookup for "no such attribute" as well.
    EXPECT_EQ(shown(call("hasattr", "(Os)", o, "value")), "False");
    EXPECT_EQ(shown(call("hasattr", "(Os)", o, "interrupt")), "KeyboardInterrupt: <none>");
    EXPECT_EQ(shown(call("hasattr", "(Oi)", o, 5)),
              "TypeError: hasattr(): attribute name must be string");
    Ov_DECREF(o);

    OvObject *m = OvModule_New("m");
    EXPECT_EQ(shown(call("setattr", "(Osi)", m, "y", 3)), "None");
    EXPECT_EQ(shown(call("getattr", "(Os)", m, "y")), "3");
    EXPECT_EQ(shown(call("delattr", "(Os)", m, "y")), "None");
    EXPECT_EQ(shown(call("hasattr", "(Os)", m, "y")), "False");
    EXPECT_EQ(shown(call("setattr", "(Oi)", m, 1)),
              "TypeError: setattr expected 3 arguments, got 2");
    OvObject *d = call("vars", "(O)", m);
    // vars() gives the module's own dictionary and not a copy, so changes to it would be seen as
    // attributes.
    EXPECT_EQ(d, OvModule_GetDict(m));
    Ov_XDECREF(d);
    Ov_DECREF(m);
    EXPECT_EQ(shown(call("vars", "(i)", 5)),
              "TypeError: vars() argument must have __dict__ attribute");
}

TEST_F(Builtins, ScopeFunctionsWithoutAFrame)
{
    // The calls come straight from C++ with no program running, so there is no frame whose local
    // names could be returned.
    EXPECT_EQ(shown(call("vars", "()")), "SystemError: vars(): no locals!?");
    // locals() and globals() return null with nothing pending; the call reports that.
    for (const char *name : {"locals", "globals"})
        EXPECT_EQ(shown(call(name, "()")),
                  "SystemError: NULL result without error in OvObject_Call")
            << name;
}

TEST_F(Builtins, IterationFunctions)
{
    OvObject *empty = OvObject_GetIter(OvTuple_Pack(0));
    // The exhausted iterator falls back on the default, and without one, as in the next check,
    // StopIteration comes out.
    EXPECT_EQ(shown(call("next", "(Oi)", empty, 0)), "0");
    EXPECT_EQ(shown(call("next", "(O)", empty)), "StopIteration: <none>");
    Ov_DECREF(empty);
    EXPECT_EQ(shown(call("next", "(i)", 5)), "TypeError: int object is not an iterator");
    // A list can be iterated but is not an iterator itself; next() does not call iter() on its
    // behalf.
    EXPECT_EQ(shown(call("next", "([])")), "TypeError: list object is not an iterator");
    // An iterator failing with another error fails even with a default.
    OvObject *fail = callfix::fn([](OvObject *) {
        OvErr_SetString(OvExc_ValueError, "no");
        return (OvObject *)nullptr;
    });
    // An iterator that calls fail for each item and would stop on None. The function raises at the
    // first call, so the stop value is never seen.
    OvObject *it = OvCallIter_New(fail, Ov_None);
    EXPECT_EQ(shown(call("next", "(Oi)", it, 0)), "ValueError: no");
    Ov_DECREF(it);
    Ov_DECREF(fail);

    EXPECT_EQ(shown(call("iter", "(ii)", 5, 0)), "TypeError: iter(v, w): v must be callable");
    int n = 0;
    // Returns 1, 2, 3 and so on. The counter is captured by reference because it has to keep its
    // value from one call to the next.
    OvObject *count = callfix::fn([&n](OvObject *) { return OvInt_FromLong(++n); });
    OvObject *ci = call("iter", "(Oi)", count, 3);
    // The third call returns 3, which equals the stop value: the iteration ends and the 3 is not
    // part of the list.
    EXPECT_EQ(shown(OvSequence_List(ci)), "[1, 2]");
    Ov_XDECREF(ci);
    Ov_DECREF(count);
    EXPECT_EQ(shown(OvSequence_List(call("iter", "(s)", "ab"))), "['a', 'b']");
}

TEST_F(Builtins, IdentityHashAndTypeTests)
{
    OvObject *idf = fn("id");
    OvObject *r = OvObject_CallFunction(idf, "(O)", Ov_None);
    // The address is delivered as a long, whatever its size.
    EXPECT_TRUE(r != nullptr && OvLong_CheckExact(r));
    EXPECT_EQ(OvLong_AsVoidPtr(r), (void *)Ov_None);
    Ov_XDECREF(r);
    OvObject *s = OvString_FromString("abc");
    r = OvObject_CallFunction(fn("hash"), "(O)", s);
    EXPECT_TRUE(r != nullptr && OvInt_CheckExact(r));
    // The function must give the same number as the C-level hash that the library itself works
    // with.
    EXPECT_EQ(OvInt_AsLong(r), OvObject_Hash(s));
    Ov_XDECREF(r);
    Ov_DECREF(s);
    EXPECT_EQ(shown(OvObject_CallFunction(fn("hash"), "([])")),
              "TypeError: unhashable type: 'list'");

    EXPECT_EQ(shown(call("isinstance", "(iO)", 1, &OvInt_Type)), "True");
    // With a tuple one match is enough: 1 is no str but it is an int.
    EXPECT_EQ(shown(call("isinstance", "(i(OO))", 1, &OvString_Type, &OvInt_Type)), "True");
    EXPECT_EQ(shown(call("isinstance", "(ii)", 1, 2)),
              "TypeError: isinstance() arg 2 must be a class, type, or tuple of classes and types");
    // bool is derived from int, so this holds without the two types being the same.
    EXPECT_EQ(shown(call("issubclass", "(OO)", &OvBool_Type, &OvInt_Type)), "True");
    EXPECT_EQ(shown(call("callable", "(O)", fn("len"))), "True");
    EXPECT_EQ(shown(OvObject_CallFunction(fn("callable"), "(i)", 5)), "False");
}

TEST_F(Builtins, CharacterConversions)
{
    // 256 and -1 are the nearest values on either side of the accepted range 0 to 255.
    EXPECT_EQ(shown(call("chr", "(i)", 256)), "ValueError: chr() arg not in range(256)");
    EXPECT_EQ(shown(call("chr", "(i)", -1)), "ValueError: chr() arg not in range(256)");
    OvObject *a = call("chr", "(i)", 65), *b = call("chr", "(i)", 65);
    // Strings of one character are shared, so two calls give the same object. Each call still adds
    // a reference: shown() releases the one in a, and the one in b is released by hand.
    EXPECT_EQ(a, b);
    EXPECT_EQ(shown(a), "'A'");
    Ov_XDECREF(b);
    EXPECT_EQ(shown(call("unichr", "(i)", 0x263a)), "u'\\u263a'");

    OvObject *ord = fn("ord");
    EXPECT_EQ(shown(OvObject_CallFunction(ord, "(s)", "ab")),
              "TypeError: ord() expected a character, but string of length 2 found");
    EXPECT_EQ(shown(OvObject_CallFunction(ord, "(i)", 5)),
              "TypeError: ord() expected string of length 1, but int found");
    // The byte has its top bit set and must be read as unsigned, giving 255 and not -1.
    EXPECT_EQ(shown(OvObject_CallFunction(ord, "(s)", "\xff")), "255");
    // 0xffff is the largest 16-bit unit. It must come back as 65535 and must not be mistaken for a
    // negative number or for an error.
    const Ov_UCS2 unit = 0xffff;
    EXPECT_EQ(shown(OvObject_CallFunction(ord, "(N)", OvUnicodeUCS2_FromUnicode(&unit, 1))),
              "65535");
    EXPECT_EQ(shown(OvObject_CallFunction(ord, "(N)", OvUnicodeUCS2_FromString(""))),
              "TypeError: ord() expected a character, but string of length 0 found");
}

TEST_F(Builtins, InternAndNumberTexts)
{
    // Two separate objects with the same text, so that the identity checks below mean something.
    OvObject *s1 = OvString_FromString("an interned text");
    OvObject *s2 = OvString_FromString("an interned text");
    OvObject *r1 = call("intern", "(O)", s1), *r2 = call("intern", "(O)", s2);
    EXPECT_EQ(r1, s1);
    // The first string with this text became the interned one, so interning the second returns the
    // first.
    EXPECT_EQ(r2, s1);
    Ov_XDECREF(r1);
    Ov_XDECREF(r2);
    Ov_DECREF(s2);
    ASSERT_EQ(OvType_Ready(&XYStr_Type), 0);
    OvObject *sub = OvObject_CallFunction((OvObject *)&XYStr_Type, "(s)", "ab");
    // A subclass of str may behave differently from its text, as this one does with its items, so
    // only exact strings are accepted.
    EXPECT_EQ(shown(call("intern", "(O)", sub)), "TypeError: can't intern subclass of string");
    Ov_DECREF(sub);
    EXPECT_EQ(shown(call("intern", "(i)", 1)), "TypeError: intern() argument 1 must be string, not int");
    Ov_DECREF(s1);

    EXPECT_EQ(shown(OvObject_CallFunction(fn("hex"), "(d)", 1.5)),
              "TypeError: hex() argument can't be converted to hex");
    EXPECT_EQ(shown(OvObject_CallFunction(fn("oct"), "(d)", 1.5)),
              "TypeError: oct() argument can't be converted to oct");
    EXPECT_EQ(shown(OvObject_CallFunction(fn("hex"), "(i)", 255)), "'0xff'");
    // 8 is 10 in base 8, and the leading 0 marks it as octal.
    EXPECT_EQ(shown(OvObject_CallFunction(fn("oct"), "(i)", 8)), "'010'");
    EXPECT_EQ(shown(OvObject_CallFunction(fn("bin"), "(i)", 5)), "'0b101'");
    // The specification "03" asks for a width of 3 filled with zeros, so 5 becomes 005.
    EXPECT_EQ(shown(call("format", "(is)", 5, "03")), "'005'");
    EXPECT_EQ(shown(call("format", "(i)", 5)), "'5'");
    // repr() returns the three characters 'a' with their quotes, and shown() takes the repr of
    // that, which switches to double quotes on the outside.
    EXPECT_EQ(shown(OvObject_CallFunction(fn("repr"), "(s)", "a")), "\"'a'\"");
}

TEST_F(Builtins, LengthBecomesALongPastInt)
{
    OvObject *big = new_plain(&Huge_Type);
    OvObject *r = OvObject_CallFunction(fn("len"), "(O)", big);
    // The trailing L shows that the length did not get squeezed into a plain int, where it would
    // have wrapped to a negative number in 32 bits.
    EXPECT_EQ(shown(r), "3000000000L");
    Ov_DECREF(big);
    EXPECT_EQ(shown(OvObject_CallFunction(fn("len"), "(s)", "abc")), "3");
    EXPECT_EQ(shown(OvObject_CallFunction(fn("len"), "(i)", 5)),
              "TypeError: object of type 'int' has no len()");
}

TEST_F(Builtins, OpenCallsTheFileType)
{
    // Only the start of the message is compared; what follows depends on the operating system's
    // wording.
    EXPECT_EQ(shown(call("open", "(s)", "/nonexistent/dir/file")).rfind("IOError: ", 0), 0u);
    // mkstemp writes the final name into this buffer in place of the six X's, so it has to be a
    // writable array and not a string literal.
    char path[] = "/tmp/halvet_open_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the existing file's name is wanted; open() makes its own stream on it.
    close(fd);
    // The mode is passed by keyword to show that open() hands its keywords on to the file type.
    OvObject *f = call_kw("open", kw("{ss}", "mode", "w"), "(s)", path);
    ASSERT_NE(f, nullptr) << error();
    EXPECT_TRUE(OvFile_Check(f));
    Ov_DECREF(f);
    unlink(path);
}

// A sys.stdout and sys.stdin over temporary files, readable back.
class Console : public Builtins {
protected:
    // Owned by the fixture and not by the file object, so that written() can read the stream
    // directly.
    FILE *out_fp = nullptr;
    OvObject *out = nullptr;

    void SetUp() override
    {
        Builtins::SetUp();
        out_fp = tmpfile();
        // The null close function leaves the closing to TearDown. The mode "w+" describes a stream
        // that can be read back as well as written.
        out = OvFile_FromFile(out_fp, "<stdout>", "w+", nullptr);
        ASSERT_NE(out, nullptr);
        // The dictionary takes a reference of its own, so out stays valid even when a test
        // replaces or deletes sys.stdout.
        OvDict_SetItemString(interp->sysdict, "stdout", out);
    }
    void TearDown() override
    {
        Ov_XDECREF(out);
        // tmpfile() can fail and return null, and fclose() must not be given that.
        if (out_fp != nullptr)
            fclose(out_fp);
        Builtins::TearDown();
    }
    std::string written()
    {
        // Anything still buffered is pushed out first, then reading starts from the beginning of
        // the file.
        fflush(out_fp);
        rewind(out_fp);
        std::string text;
        // An int and not a char, as EOF must stay distinct from the byte 0xff.
        int c;
        while ((c = fgetc(out_fp)) != EOF)
            text += (char)c;
        // Going back to the start and cutting the file to nothing makes the next call return only
        // what was printed since this one. The repositioning is also required by C when an update
        // stream changes from reading to writing.
        rewind(out_fp);
        ftruncate(fileno(out_fp), 0);
        return text;
    }
    void set_stdin(const char *text)
    {
        FILE *fp = tmpfile();
        fputs(text, fp);
        rewind(fp);
        // Here fclose is given as the close function, so the file object owns the stream and there
        // is nothing for the fixture to close. After the release below, the dictionary holds the
        // only reference.
        OvObject *in = OvFile_FromFile(fp, "<stdin>", "r", fclose);
        OvDict_SetItemString(interp->sysdict, "stdin", in);
        Ov_DECREF(in);
    }
};

TEST_F(Console, PrintWritesValuesSeparatorsAndEnd)
{
    // The separator goes between the two values only, and the empty end suppresses the newline, so
    // "a-b" is the whole output.
    EXPECT_EQ(shown(call_kw("print", kw("{ssss}", "sep", "-", "end", ""), "(ss)", "a", "b")),
              "None");
    EXPECT_EQ(written(), "a-b");
    // None for file means sys.stdout, and printing no values still writes the end.
    EXPECT_EQ(shown(call_kw("print", kw("{sO}", "file", Ov_None), "()")), "None");
    EXPECT_EQ(written(), "\n");
    // None for sep and end means the defaults, a space and a newline. The values are written by
    // str(), so the text x has no quotes.
    EXPECT_EQ(shown(call_kw("print", kw("{sOsO}", "sep", Ov_None, "end", Ov_None), "(is[i])", 1,
                            "x", 2)),
              "None");
    EXPECT_EQ(written(), "1 x [2]\n");
    EXPECT_EQ(shown(call_kw("print", kw("{si}", "sep", 5), "(s)", "a")),
              "TypeError: sep must be None, str or unicode, not int");
    EXPECT_EQ(shown(call_kw("print", kw("{si}", "end", 5), "(s)", "a")),
              "TypeError: end must be None, str or unicode, not int");
    EXPECT_EQ(shown(call_kw("print", kw("{si}", "flush", 1), "(s)", "a")),
              "TypeError: 'flush' is an invalid keyword argument for this function");
    // Three calls were refused, and none of them had written its "a" before failing.
    EXPECT_EQ(written(), "");

    // Another file; sys.stdout None writes nothing.
    FILE *fp = tmpfile();
    OvObject *other = OvFile_FromFile(fp, "<other>", "w+", fclose);
    EXPECT_EQ(shown(call_kw("print", kw("{sO}", "file", other), "(s)", "there")), "None");
    // The text may still sit in the stream's buffer; flushing it makes the position the number of
    // bytes written, 6 for "there" and the newline.
    fflush(fp);
    EXPECT_EQ(ftell(fp), 6);
    Ov_DECREF(other);
    OvDict_SetItemString(interp->sysdict, "stdout", Ov_None);
    EXPECT_EQ(shown(call("print", "(s)", "lost")), "None");
    EXPECT_EQ(written(), "");
}

TEST_F(Console, PrintUsesUnicodeSeparatorsWithAUnicodeValue)
{
    std::vector<std::string> types;
    OvObject *writer = gcfix::attrs("write", callfix::fn([&types](OvObject *args) {
        types.push_back(Ov_TYPE(callfix::arg(args, 0))->tp_name);
        Ov_RETURN_NONE;
    }));
    EXPECT_EQ(shown(call_kw("print", kw("{sO}", "file", writer), "(sN)", "a", OvUnicodeUCS2_FromString("b"))), "None");
    // Four writes: the value a, the separator, the value b and the end. One unicode value is
    // enough to make the separator and the end unicode, even the separator written before it,
    // while the str value keeps its type.
    EXPECT_EQ(types, (std::vector<std::string>{"str", "unicode", "unicode", "unicode"}));
    types.clear();
    EXPECT_EQ(shown(call_kw("print", kw("{sO}", "file", writer), "(ss)", "a", "b")), "None");
    EXPECT_EQ(types, (std::vector<std::string>{"str", "str", "str", "str"}));
    Ov_DECREF(writer);
}

TEST_F(Console, RawInputReadsLinesOffATerminal)
{
    // The last line has no newline, so the reading has to cope with a line ended by the end of the
    // file.
    set_stdin("first line\nlast");
    EXPECT_EQ(shown(call("raw_input", "(s)", "? ")), "'first line'");
    // The prompt goes to sys.stdout without a newline, and the line read is not echoed.
    EXPECT_EQ(written(), "? ");
    // A pending softspace writes a space first.
    OvFile_SoftSpace(out, 1);
    EXPECT_EQ(shown(call("raw_input", "()")), "'last'");
    EXPECT_EQ(written(), " ");
    // End of file with nothing read is an error, unlike the unfinished line before it, which was
    // still returned.
    EXPECT_EQ(shown(call("raw_input", "()")), "EOFError: EOF when reading a line");
    EXPECT_EQ(shown(call("raw_input", "(ii)", 1, 2)),
              "TypeError: [raw_]input expected at most 1 arguments, got 2");

    OvDict_DelItemString(interp->sysdict, "stdin");
    EXPECT_EQ(shown(call("raw_input", "()")), "RuntimeError: [raw_]input: lost sys.stdin");
    // A working stdin is put back first, so that the missing stdout is the only thing left to
    // complain about.
    set_stdin("x\n");
    OvDict_DelItemString(interp->sysdict, "stdout");
    EXPECT_EQ(shown(call("raw_input", "()")), "RuntimeError: [raw_]input: lost sys.stdout");
}

// ---- _warnings ----

class WarningsModule : public ExcClassTest {
protected:
    gcfix::StderrCapture *err = nullptr;
    OvObject *module = nullptr;

    void SetUp() override
    {
        ExcClassTest::SetUp();
        // Made after the base set-up, whose interp it needs, and deleted in TearDown before the
        // base takes that down. From here on the warnings printed are collected in its text.
        err = new gcfix::StderrCapture(interp);
        // No program is running in these tests, so a warning has no frame to take its place from.
        // The module name in the sys dictionary is used instead, which gives the "sys:1:" in front
        // of the expected lines.
        OvObject *name = OvString_FromString("sys");
        OvDict_SetItemString(interp->sysdict, "__name__", name);
        Ov_DECREF(name);
        module = _OvWarnings_Init();
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override
    {
        delete err;
        ExcClassTest::TearDown();
    }
    OvObject *call_kw(const char *name, OvObject *kwds, const char *format, ...)
    {
        va_list va;
        va_start(va, format);
        OvObject *args = Ov_VaBuildValue(format, va);
        va_end(va);
        // Unlike fn() in Builtins, this looks the function up as an attribute and so gets a new
        // reference, which is released after the call.
        OvObject *f = OvObject_GetAttrString(module, name);
        OvObject *r = f != nullptr ? OvObject_Call(f, args, kwds) : nullptr;
        Ov_XDECREF(f);
        Ov_DECREF(args);
        Ov_XDECREF(kwds);
        return r;
    }
    static std::string shown(OvObject *r)
    {
        if (r == nullptr)
            return error();
        std::string s = text_of(r, true);
        Ov_DECREF(r);
        return s;
    }
    // Returns the captured text and empties it, so that a check sees only the warnings since the
    // last one and nothing left over can satisfy a later check.
    std::string taken()
    {
        std::string t = err->text;
        err->text.clear();
        return t;
    }
};

TEST_F(WarningsModule, ModuleAttributesAreTheProcessState)
{
    EXPECT_EQ(OvDict_GetItemString(interp->modules, "_warnings"), module);
    OvObject *filters = OvObject_GetAttrString(module, "filters");
    ASSERT_NE(filters, nullptr);
    // Replacing the attribute's contents changes what the library itself filters with.
    EXPECT_TRUE(OvList_Check(filters));
    std::string text = text_of(filters, true);
    // Among the starting filters is one that silences PendingDeprecationWarning, the class used
    // below to show that a change to the list takes effect.
    EXPECT_NE(text.find("('ignore', None, <type 'exceptions.PendingDeprecationWarning'>, None, 0)"),
              std::string::npos)
        << text;
    // The first matching filter decides, so this one goes in at the front, ahead of the "ignore"
    // entry. It names the base class Warning and therefore matches every warning class.
    OvObject *always = Ov_BuildValue("(sOOOi)", "always", Ov_None, OvExc_Warning, Ov_None, 0);
    OvList_Insert(filters, 0, always);
    Ov_DECREF(always);
    // 0 means the warning was printed or ignored; a warning turned into an exception would give an
    // error instead.
    EXPECT_EQ(OvErr_WarnEx(OvExc_PendingDeprecationWarning, "shown now", 1), 0);
    EXPECT_EQ(taken(), "sys:1: PendingDeprecationWarning: shown now\n");
    // Replacing the slice from 0 to 1 with nothing removes the inserted filter again. The list is
    // the one the library works with, so the change would otherwise stay in force.
    OvList_SetSlice(filters, 0, 1, nullptr);
    Ov_DECREF(filters);

    EXPECT_EQ(text_of(OvObject_GetAttrString(module, "default_action"), true), "'default'");
    EXPECT_EQ(text_of(OvObject_GetAttrString(module, "once_registry"), true), "{}");
    OvObject *doc = OvObject_GetAttrString(module, "__doc__");
    EXPECT_EQ(text_of(doc), "_warnings provides basic warning filtering support.\n"
                            "It is a helper module to speed up interpreter start-up.");
    Ov_XDECREF(doc);
}

TEST_F(WarningsModule, WarnResolvesTheCategory)
{
    EXPECT_EQ(shown(call_kw("warn", nullptr, "(sO)", "plain", OvExc_RuntimeWarning)), "None");
    EXPECT_EQ(taken(), "sys:1: RuntimeWarning: plain\n");
    // Without a category the message is a UserWarning.
    EXPECT_EQ(shown(call_kw("warn", nullptr, "(s)", "no category")), "None");
    EXPECT_EQ(taken(), "sys:1: UserWarning: no category\n");
    // An instance gives its own class, whatever category is passed.
    OvObject *inst = OvObject_CallFunction(OvExc_SyntaxWarning, "(s)", "an instance");
    EXPECT_EQ(shown(call_kw("warn", nullptr, "(OO)", inst, OvExc_UserWarning)), "None");
    EXPECT_EQ(taken(), "sys:1: SyntaxWarning: an instance\n");
    Ov_DECREF(inst);
    // ValueError is a class but not a warning class, so being an exception class is not enough.
    EXPECT_EQ(shown(call_kw("warn", nullptr, "(sO)", "x", OvExc_ValueError)),
              "ValueError: category is not a subclass of Warning");
    EXPECT_EQ(shown(call_kw("warn", nullptr, "(sO)", "x", Ov_None)).rfind("TypeError: ", 0), 0u);
    EXPECT_EQ(shown(call_kw("warn", Ov_BuildValue("{sn}", "stacklevel", (Ov_ssize_t)3), "(s)",
                            "deep")),
              "None");
    EXPECT_EQ(taken(), "sys:1: UserWarning: deep\n");
    EXPECT_EQ(taken(), "");
}

// A loader whose get_source returns the given source (None when null).
OvObject *loader(const char *source)
{
    // A std::string must not be built from null, so the missing source is kept as an empty text
    // plus the flag none.
    std::string text = source != nullptr ? source : "";
    bool none = source == nullptr;
    // The lambda captures by value because it is called long after loader() has returned.
    return gcfix::attrs("get_source", callfix::fn([text, none](OvObject *) {
                            if (none)
                                Ov_RETURN_NONE;
                            return OvString_FromString(text.c_str());
                        }));
}

TEST_F(WarningsModule, WarnExplicitTakesTheSourceLineFromTheLoader)
{
    // The "N" hands the loader's reference over to the dictionary, so releasing globals frees the
    // loader too.
    OvObject *globals = Ov_BuildValue("{sNss}", "__loader__", loader("first\n \t second\nthird"),
                                      "__name__", "mod");
    EXPECT_EQ(shown(call_kw("warn_explicit", Ov_BuildValue("{sO}", "module_globals", globals),
                            "(sOsi)", "text", OvExc_UserWarning, "f.ov", 2)),
              "None");
    EXPECT_EQ(taken(), "f.ov:2: UserWarning: text\nsecond\n");
    EXPECT_EQ(shown(call_kw("warn_explicit", Ov_BuildValue("{sO}", "module_globals", globals),
                            "(sOsi)", "text", OvExc_UserWarning, "f.ov", 9)),
              "IndexError: list index out of range");
    Ov_DECREF(globals);

    // No source: the line comes from the file, which does not exist here.
    globals = Ov_BuildValue("{sNss}", "__loader__", loader(nullptr), "__name__", "mod");
    EXPECT_EQ(shown(call_kw("warn_explicit", Ov_BuildValue("{sO}", "module_globals", globals),
                            "(sOsi)", "other", OvExc_UserWarning, "/nonexistent.ov", 1)),
              "None");
    EXPECT_EQ(taken(), "/nonexistent.ov:1: UserWarning: other\n");
    Ov_DECREF(globals);

    // A registry remembers; a list is refused; a filename of another type is shown by str().
    OvObject *registry = OvDict_New();
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(shown(call_kw("warn_explicit", nullptr, "(sOsiOO)", "once", OvExc_UserWarning,
                                "g.ov", 3, Ov_None, registry)),
                  "None");
    // The loop warned twice with the same text, class and line, but the second call found its
    // entry in the registry and printed nothing.
    EXPECT_EQ(taken(), "g.ov:3: UserWarning: once\n");
    Ov_DECREF(registry);
    EXPECT_EQ(shown(call_kw("warn_explicit", nullptr, "(sOsiO[])", "x", OvExc_UserWarning,
                            "g.ov", 3, Ov_None)),
              "TypeError: 'registry' must be a dict or None");
    // The int 42 stands where the file name belongs, and it is printed as "42" in front of the
    // line number 5.
    EXPECT_EQ(shown(call_kw("warn_explicit", nullptr, "(sOii)", "num", OvExc_UserWarning, 42, 5)),
              "None");
    EXPECT_EQ(taken(), "42:5: UserWarning: num\n");
}

// ---- class creation ----

class BuildClass : public Builtins {
protected:
    // Shared by the body functions as their global scope, and released only after the test.
    OvObject *globals = nullptr;
    void SetUp() override
    {
        Builtins::SetUp();
        globals = Ov_BuildValue("{ss}", "__name__", "m");
    }
    void TearDown() override
    {
        Ov_XDECREF(globals);
        Builtins::TearDown();
    }
    // A class body function: x = 1, and with `cell` the __class__ cell stored as `cell`
    // and returned, as the compiler makes bodies whose methods use __class__.
    OvObject *body(bool cell = false)
    {
        // Builds the code object by hand, instruction by instruction, so that __build_class__ can
        // be tested without the compiler.
        OvCodeBuilder b("<class>", "c.ov", 1);
        // Storing by name puts x into the namespace the body is run in, which later becomes the
        // class's attributes.
        b.op(LOAD_CONST, b.constant(OvInt_FromLong(1))).op(STORE_NAME, b.name("x"));
        if (cell) {
            // The index returned here is what both load instructions below use to refer to the
            // cell.
            int c = b.cellvar("__class__");
            b.op(LOAD_CLOSURE_CELL, c).op(STORE_NAME, b.name("cell"));
            // The returned cell is how __build_class__ learns where to put the finished class; a
            // body that returns None has no cell to fill.
            b.op(LOAD_CLOSURE_CELL, c).op(RETURN_VALUE);
        } else {
            b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
        }
        OvCodeObject *co = b.build();
        OvObject *f = OvFunction_New((OvObject *)co, globals);
        // The function keeps its own reference to the code, so the one from build() can go.
        Ov_DECREF(co);
        return f;
    }
    OvObject *build(OvObject *kwds, const char *format, ...)
    {
        va_list va;
        va_start(va, format);
        OvObject *args = Ov_VaBuildValue(format, va);
        va_end(va);
        // The positional arguments are the body function, the class name and then the bases;
        // keywords such as metaclass come in kwds, which is consumed here.
        OvObject *r = OvObject_Call(fn("__build_class__"), args, kwds);
        Ov_DECREF(args);
        Ov_XDECREF(kwds);
        return r;
    }
};

TEST_F(BuildClass, ArgumentChecks)
{
    EXPECT_EQ(shown(build(nullptr, "(O)", fn("len"))),
              "TypeError: __build_class__: not enough arguments");
    // len can be called but is no function written in the language, and the body has to be run
    // with a namespace of its own, so it is refused.
    EXPECT_EQ(shown(build(nullptr, "(Os)", fn("len"), "A")),
              "TypeError: __build_class__: func must be a function");
    OvObject *f = body();
    EXPECT_EQ(shown(build(nullptr, "(Oi)", f, 5)), "TypeError: __build_class__: name is not a string");
    Ov_DECREF(f);
}

TEST_F(BuildClass, TheMakerFollowsBasesAndNamespace)
{
    // The same body function serves for every class in this test, since each call runs it again in
    // a new namespace.
    OvObject *f = body();
    // No bases and no metaclass anywhere: an old-style class.
    OvObject *a = build(nullptr, "(Os)", f, "A");
    ASSERT_NE(a, nullptr) << error();
    EXPECT_EQ(Ov_TYPE(a), &OvClass_Type);
    // Shows that the body really ran: x was set by its STORE_NAME instruction.
    EXPECT_EQ(shown(OvObject_GetAttrString(a, "x")), "1");
    Ov_DECREF(a);
    // A new-style first base gives its metaclass.
    OvObject *b = build(nullptr, "(OsO)", f, "B", &OvBaseObject_Type);
    ASSERT_NE(b, nullptr) << error();
    EXPECT_EQ(Ov_TYPE(b), &OvType_Type);
    EXPECT_EQ(shown(OvObject_GetAttrString(b, "__name__")), "'B'");
    // An old-style first base gives its class's maker.
    a = build(nullptr, "(Os)", f, "A");
    OvObject *c = build(nullptr, "(OsO)", f, "C", a);
    ASSERT_NE(c, nullptr) << error();
    EXPECT_EQ(Ov_TYPE(c), &OvClass_Type);
    Ov_XDECREF(c);
    Ov_XDECREF(a);
    Ov_XDECREF(b);
    Ov_DECREF(f);
}

TEST_F(BuildClass, AnExplicitMetaclassGetsTheKeywords)
{
    OvObject *f = body();
    std::string seen;
    OvObject *m = callfix::fn([&seen](OvObject *args) {
        seen = text_of(args, true);
        return OvString_FromString("made");
    });
    OvObject *r = build(Ov_BuildValue("{sOsi}", "metaclass", m, "flag", 1), "(OsO)", f, "D",
                        &OvBaseObject_Type);
    // The metaclass need not be a type. Whatever the callable returns becomes the result, here a
    // plain string.
    EXPECT_EQ(shown(r), "'made'");
    // The callable receives the name, the tuple of bases and the namespace as the body left it.
    // The metaclass keyword is not among the positional arguments.
    EXPECT_EQ(seen, "('D', (<type 'object'>,), {'x': 1})");
    Ov_DECREF(m);

    // A metaclass conflict is the calculation's TypeError.
    OvObject *meta = OvObject_CallFunction((OvObject *)&OvType_Type, "(s(O){})", "Meta",
                                           &OvType_Type);
    ASSERT_NE(meta, nullptr) << error();
    OvObject *other = OvObject_CallFunction((OvObject *)&OvType_Type, "(s(O){})", "Other",
                                            &OvType_Type);
    // Base is made by calling Other, so its metaclass is Other. Meta and Other both derive from
    // type but not from each other, so neither can serve for a class E that asks for Meta and has
    // Base as its base.
    OvObject *base = OvObject_CallFunction(other, "(s(O){})", "Base", &OvBaseObject_Type);
    ASSERT_NE(base, nullptr) << error();
    EXPECT_EQ(shown(build(Ov_BuildValue("{sO}", "metaclass", meta), "(OsO)", f, "E", base))
                  .rfind("TypeError: metaclass conflict", 0),
              0u);
    Ov_DECREF(base);
    Ov_DECREF(other);
    Ov_DECREF(meta);
    Ov_DECREF(f);
}

TEST_F(BuildClass, PrepareMakesTheNamespace)
{
    OvObject *f = body();
    std::string prepared;
    OvObject *prepare = callfix::fn([&prepared](OvObject *args) {
        prepared = text_of(args, true);
        // The namespace starts out with y already in it, which lets the test tell a prepared
        // namespace from a new empty one.
        return Ov_BuildValue("{si}", "y", 2);
    });
    OvObject *meta = OvObject_CallFunction((OvObject *)&OvType_Type, "(s(O){sO})", "P",
                                           &OvType_Type, "__prepare__", prepare);
    ASSERT_NE(meta, nullptr) << error();
    OvObject *cls = build(Ov_BuildValue("{sO}", "metaclass", meta), "(OsO)", f, "F",
                          &OvBaseObject_Type);
    ASSERT_NE(cls, nullptr) << error();
    EXPECT_EQ(Ov_TYPE(cls), (OvTypeObject *)meta);
    // Called before the body runs, with the name and the bases only.
    EXPECT_EQ(prepared, "('F', (<type 'object'>,))");
    // y comes from the prepared namespace and x from the body, so the body ran in that same
    // namespace and the class was made from it.
    EXPECT_EQ(shown(OvObject_GetAttrString(cls, "y")), "2");
    EXPECT_EQ(shown(OvObject_GetAttrString(cls, "x")), "1");
    // The namespace's __metaclass__ picks the maker when no keyword does.
    OvObject *cls2 = build(nullptr, "(OsO)", f, "G", cls);
    ASSERT_NE(cls2, nullptr) << error();
    EXPECT_EQ(Ov_TYPE(cls2), (OvTypeObject *)meta);
    Ov_DECREF(cls2);
    Ov_DECREF(cls);
    Ov_DECREF(meta);
    Ov_DECREF(prepare);
    Ov_DECREF(f);
}

TEST_F(BuildClass, TheClassCellReceivesTheClass)
{
    OvObject *f = body(true);
    OvObject *cls = build(nullptr, "(OsO)", f, "H", &OvBaseObject_Type);
    ASSERT_NE(cls, nullptr) << error();
    // The body stored the cell in its namespace, so it can be reached as an attribute of the
    // class.
    OvObject *cell = OvObject_GetAttrString(cls, "cell");
    ASSERT_TRUE(cell != nullptr && OvCell_Check(cell));
    OvObject *held = OvCell_Get(cell);
    // The cell was empty while the body ran and has to hold the finished class itself, which is
    // what methods reading __class__ depend on.
    EXPECT_EQ(held, cls);
    Ov_XDECREF(held);
    Ov_DECREF(cell);
    Ov_DECREF(cls);
    Ov_DECREF(f);
}

// ---- compile, eval, execfile, input and class statements, through the whole chain ----

// Runs programs as a module __main__ would, with the builtins above.
class Programs : public Console {
protected:
    OvObject *globals = nullptr;

    void SetUp() override
    {
        Console::SetUp();
        // Code runs only after the shared small ints exist, as the runtime's start-up makes them.
        ASSERT_EQ(_OvInt_Init(), 1);
        interp->builtins = OvModule_GetDict(module);
        // OvModule_GetDict gives a borrowed reference, while the interpreter keeps this one, so it
        // needs its own count.
        Ov_INCREF(interp->builtins);
        globals = OvDict_New();
        OvDict_SetItemString(globals, "__builtins__", interp->builtins);
        OvObject *name = OvString_FromString("__main__");
        OvDict_SetItemString(globals, "__name__", name);
        Ov_DECREF(name);
        // A future statement imports its features from this stand-in.
        OvObject *future = OvModule_New("__future__");
        for (const char *feature : {"division", "print_function"})
            OvModule_AddObject(future, feature, OvBool_FromLong(1));
        OvDict_SetItemString(interp->modules, "__future__", future);
        Ov_DECREF(future);
    }
    void TearDown() override
    {
        Ov_XDECREF(globals);
        Console::TearDown();
    }
    // Runs the statements; "ok" or the pending exception as "Class: message".
    std::string run(const char *source)
    {
        // The same dictionary serves as globals and locals, as for a module's top level, so names
        // assigned by the program can be read back through global(). It also carries over from one
        // run() to the next.
        OvObject *r = OvRun_StringFlags(source, 257, globals, globals, nullptr);
        if (r == nullptr)
            return error_of_run();
        Ov_DECREF(r);
        return "ok";
    }
    // The exception's class name and its str(), cleared.
    static std::string error_of_run()
    {
        OvObject *t, *v, *tb;
        // Takes over the three references and clears the pending exception, so the next call
        // starts clean; they are released at the end.
        OvErr_Fetch(&t, &v, &tb);
        // The value may still be a bare message or missing. Afterwards it is an instance of the
        // class, so its str() is the message a program would see.
        OvErr_NormalizeException(&t, &v, &tb);
        std::string name = t != nullptr && OvType_Check(t) ? ((OvTypeObject *)t)->tp_name : "?";
        // Cuts off the module part of the name: "exceptions.NameError" becomes "NameError", and a
        // name without a dot is kept whole.
        size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            name = name.substr(dot + 1);
        std::string text = v != nullptr ? text_of(v) : "";
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return name + ": " + text;
    }
    // repr of the global `name`.
    std::string global(const char *name)
    {
        OvObject *v = OvDict_GetItemString(globals, name);
        // The reference is borrowed and needs no release. A name the program never set gives
        // "<missing>", which fails the comparison with a readable text.
        return v != nullptr ? text_of(v, true) : "<missing>";
    }
};

TEST_F(Programs, CompileReportsSyntaxErrors)
{
    struct {
        const char *source;
        const char *expected;
    } rows[] = {
        {"x = (", "SyntaxError: unexpected EOF while parsing"},
        {"if 1:\nx", "IndentationError: expected an indented block"},
        {" x", "IndentationError: unexpected indent"},
        {"'abc", "SyntaxError: EOL while scanning string literal"},
    };
    for (auto &r : rows) {
        OvObject *code = call("compile", "(sss)", r.source, "f", "exec");
        EXPECT_EQ(code, nullptr) << r.source;
        std::string text = error_of_run();
        // Only as many characters as the expected text has are compared, so whatever the
        // exception's str() adds after the message is not checked.
        EXPECT_EQ(text.substr(0, strlen(r.expected)), r.expected) << r.source;
    }
    OvObject *code = call("compile", "(sss)", "x = 1", "f", "exec");
    EXPECT_TRUE(code != nullptr && OvCode_Check(code));
    Ov_XDECREF(code);
    // The mode is matched with its case, so "Exec" is not accepted for "exec".
    EXPECT_EQ(shown(call("compile", "(sss)", "x", "f", "Exec")),
              "ValueError: compile() arg 3 must be 'exec', 'eval' or 'single'");
    EXPECT_EQ(shown(call("compile", "(sssi)", "x", "f", "exec", 0x800)),
              "ValueError: compile(): unrecognised flags");
    // "s#" reads a pointer and a length, so all three characters reach compile(), including the
    // null in the middle where "s" would have stopped.
    EXPECT_EQ(shown(call("compile", "(s#ss)", "x\0y", (Ov_ssize_t)3, "f", "exec")),
              "TypeError: compile() expected string without null bytes");
    EXPECT_EQ(shown(call("compile", "(iss)", 5, "f", "exec")),
              "TypeError: expected a readable buffer object");
}

TEST_F(Programs, EvalChoosesItsScope)
{
    EXPECT_EQ(shown(call("eval", "(s)", "  1+1")), "TypeError: eval must be given globals and "
                                                  "locals when called without a frame");
    OvObject *fresh = OvDict_New();
    // The blanks in front of the expression are skipped and do not count as an indent.
    EXPECT_EQ(shown(call("eval", "(sO)", "  1+1", fresh)), "2");
    // eval() itself added the built-ins to the dictionary it was given, which had been empty.
    EXPECT_NE(OvDict_GetItemString(fresh, "__builtins__"), nullptr);
    EXPECT_EQ(shown(call("eval", "(sO)", "x", fresh)), "NameError: name 'x' is not defined");
    Ov_DECREF(fresh);
    EXPECT_EQ(shown(call("eval", "(s[])", "1")), "TypeError: globals must be a dict");
    // None for the globals is accepted as "not given", so the complaint is about the locals.
    EXPECT_EQ(shown(call("eval", "(sOi)", "1", Ov_None, 5)), "TypeError: locals must be a mapping");
    EXPECT_EQ(shown(call("eval", "(i{})", 5)),
              "TypeError: eval() arg 1 must be a string or code object");

    // Inside a running program: the frame's scope, and code objects.
    EXPECT_EQ(run("y = 4\nr = eval('y * 2')\n"
                  "c = compile('y + 1', 'e', 'eval')\nr2 = eval(c)\n"
                  "def f():\n    z = 3\n    return eval('z')\nr3 = f()\n"),
              "ok");
    EXPECT_EQ(global("r"), "8");
    EXPECT_EQ(global("r2"), "5");
    // z exists only inside f, so the result 3 shows that eval() without dictionaries uses the
    // local names of the calling function.
    EXPECT_EQ(global("r3"), "3");
    // inner reads v from outer, which makes v a free variable of its code; run on its own, the
    // code has no cell to read it from.
    EXPECT_EQ(run("def outer():\n    v = 1\n    def inner():\n        return v\n"
                  "    return inner.__code__\n"
                  "eval(outer())\n"),
              "TypeError: code object passed to eval() may not contain free variables");
}

TEST_F(Programs, CompileInheritsFutureDivisionUnlessTold)
{
    // The first compile() takes over the division rule of the program calling it, so 1/2 is 0.5.
    // The second passes 1 as its last argument, which turns the inheritance off, and 1/2 is the
    // classic 0.
    EXPECT_EQ(run("from __future__ import division\n"
                  "a = eval(compile('1/2', 'd', 'eval'))\n"
                  "b = eval(compile('1/2', 'd', 'eval', 0, 1))\n"),
              "ok");
    EXPECT_EQ(global("a"), "0.5");
    EXPECT_EQ(global("b"), "0");
}

TEST_F(Programs, ExecfileRunsAFileAndRefusesDirectories)
{
    char path[] = "/tmp/halvet_execfile_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char body[] = "w = 6 * 7\n";
    // One less than the array's size, so the terminating null is not written into the program
    // file.
    ASSERT_EQ(write(fd, body, sizeof body - 1), (ssize_t)(sizeof body - 1));
    close(fd);
    OvObject *scope = OvDict_New();
    EXPECT_EQ(shown(call("execfile", "(sO)", path, scope)), "None");
    // The file's assignment landed in the dictionary that was passed, and 6 * 7 is 42.
    EXPECT_EQ(text_of(OvDict_GetItemString(scope, "w"), true), "42");
    Ov_DECREF(scope);
    unlink(path);

    OvObject *r = call("execfile", "(s{})", "/tmp");
    EXPECT_EQ(r, nullptr);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_IOError);
    OvErr_NormalizeException(&t, &v, &tb);
    // 21 is the Linux error number for "is a directory". The attributes are read from the
    // exception's instance, which is why it is normalised first.
    EXPECT_EQ(text_of(OvObject_GetAttrString(v, "errno")), "21");
    EXPECT_EQ(text_of(OvObject_GetAttrString(v, "filename")), "/tmp");
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
    EXPECT_EQ(shown(call("execfile", "(s{})", "/nonexistent/x.ov")).rfind("IOError: ", 0), 0u);
    // The path is the same directory as before, but the answer is the missing scope and not an
    // IOError, so the scope is settled before the file is looked at.
    EXPECT_EQ(shown(call("execfile", "(s)", "/tmp")), "TypeError: eval must be given globals and "
                                                     "locals when called without a frame");
}

TEST_F(Programs, InputEvaluatesTheLine)
{
    // Three lines for three calls. The second begins with blanks, which must not be taken for an
    // indent.
    set_stdin("1 + 2\n  'x' * 2\nq\n");
    EXPECT_EQ(run("a = input()\nb = input('> ')\n"), "ok");
    EXPECT_EQ(global("a"), "3");
    EXPECT_EQ(global("b"), "'xx'");
    EXPECT_EQ(written(), "> ");
    // The line q is read and evaluated as an expression, so an unknown name fails just as it would
    // in the program.
    EXPECT_EQ(run("input()\n"), "NameError: name 'q' is not defined");
    // All three lines are used up, and the end of the file is reported before the missing frame
    // can matter.
    EXPECT_EQ(shown(call("input", "()")), "EOFError: EOF when reading a line");
    // Called from outside any frame, the line read has no scope to be evaluated in.
    set_stdin("1\n");
    EXPECT_EQ(shown(call("input", "()")), "TypeError: eval must be given globals and locals "
                                          "when called without a frame");
}

TEST_F(Programs, ClassStatementsChooseTheirMaker)
{
    EXPECT_EQ(shown(call("__build_class__", "(O)", fn("len"))),
              "TypeError: __build_class__: not enough arguments");
    EXPECT_EQ(shown(call("__build_class__", "(Os)", fn("len"), "A")),
              "TypeError: __build_class__: func must be a function");

    EXPECT_EQ(run("class A: pass\n"
                  "t1 = type(A).__name__\n"
                  "class B(object): pass\n"
                  "t2 = type(B) is type\n"
                  "class C(B): x = 1\n"
                  "t3 = (type(C) is type, C.x, C.__name__)\n"),
              "ok");
    // Without a base or a metaclass the class is old-style, and classobj is the name of that type.
    EXPECT_EQ(global("t1"), "'classobj'");
    EXPECT_EQ(global("t2"), "True");
    EXPECT_EQ(global("t3"), "(True, 1, 'C')");
    // A global __metaclass__ applies to a class that has no bases, so D is new-style where A above
    // was not.
    EXPECT_EQ(run("__metaclass__ = type\nclass D: pass\nt4 = type(D) is type\n"), "ok");
    EXPECT_EQ(global("t4"), "True");
}

TEST_F(Programs, MetaclassKeywordsPrepareAndTheClassCell)
{
    // M returns what it was given, so E becomes a tuple and not a class. Names starting with two
    // underscores are left out of it, as the namespace may hold more than the body's own y.
    EXPECT_EQ(run("def M(name, bases, ns, **kw):\n"
                  "    return (name, bases, sorted(k for k in ns if not k.startswith('__')), kw)\n"
                  "class E(metaclass=M):\n    y = 2\n"
                  "class P(type):\n"
                  "    @classmethod\n"
                  "    def __prepare__(mcls, name, bases, **kw):\n"
                  "        seen.append(('prepare', kw))\n"
                  "        return {}\n"
                  "    def __new__(mcls, name, bases, ns, **kw):\n"
                  "        seen.append(('new', kw))\n"
                  "        return type.__new__(mcls, name, bases, ns)\n"
                  "    def __init__(cls, name, bases, ns, **kw):\n"
                  "        type.__init__(cls, name, bases, ns)\n"
                  "seen = []\n"
                  "class F(object, metaclass=P, flag=1):\n    pass\n"
                  "class G(object):\n"
                  "    def who(self):\n"
                  "        return super().__thisclass__\n"
                  "w = G().who() is G\n"),
              "ok");
    // The keyword dictionary is empty: metaclass itself is used up in choosing the maker and is
    // not passed on.
    EXPECT_EQ(global("E"), "('E', (), ['y'], {})");
    // The extra keyword flag reaches both __prepare__ and __new__, in that order.
    EXPECT_EQ(global("seen"), "[('prepare', {'flag': 1}), ('new', {'flag': 1})]");
    // super() without arguments finds its class through the __class__ cell, so this works only if
    // the cell was filled with G.
    EXPECT_EQ(global("w"), "True");
}

// The built-ins as a program sees them: every line the program prints is checked.
TEST_F(Programs, FunctionalAndInspectionBuiltinsFromAProgram)
{
    _OvExc_Init();  // the exception classes under their names in the builtins
    EXPECT_EQ(run("from __future__ import print_function\n"
                  "print('a', 'b', sep='-', end='')\n"
                  "print()\n"
                  "try:\n"
                  "    print(1, sep=5)\n"
                  "except TypeError as e:\n"
                  "    print(e)\n"
                  "print(map(len, 'ab'), filter(unicode.isdigit, u'a1b2'), zip([1, 2], 'ab', (5,)))\n"
                  "print(sum([1, 2.5, 3]), range(2**40, 2**40 + 2), type(id(None)).__name__)\n"
                  "class O(object):\n"
                  "    @property\n"
                  "    def bad(self):\n"
                  "        raise ValueError('no')\n"
                  "    @property\n"
                  "    def stop(self):\n"
                  "        raise KeyboardInterrupt\n"
                  "o = O()\n"
                  "print(hasattr(o, 'bad'), next(iter([]), 'dflt'))\n"
                  "for f in (lambda: getattr(o, 5), lambda: next(5), lambda: iter(5, 0),\n"
                  "          lambda: hex(1.5)):\n"
                  "    try:\n"
                  "        f()\n"
                  "    except TypeError as e:\n"
                  "        print(e)\n"
                  "try:\n"
                  "    hasattr(o, 'stop')\n"
                  "except KeyboardInterrupt:\n"
                  "    print('interrupted')\n"),
              "ok");
    // print() writes by str(), so the filtered unicode appears as 12 without quotes or prefix,
    // while items inside a list keep their repr. The property that raises ValueError makes
    // hasattr() say False, and the one raising KeyboardInterrupt reaches the program's except
    // clause.
    EXPECT_EQ(written(), "a-b\n"
                         "sep must be None, str or unicode, not int\n"
                         "[1, 1] 12 [(1, 'a', 5)]\n"
                         "6.5 [1099511627776L, 1099511627777L] long\n"
                         "False dflt\n"
                         "getattr(): attribute name must be string\n"
                         "int object is not an iterator\n"
                         "iter(v, w): v must be callable\n"
                         "hex() argument can't be converted to hex\n"
                         "interrupted\n");
}

// raw_input and print statements over files that are not terminals.
TEST_F(Programs, RawInputOffATerminalAndPrintStatements)
{
    // The program names EOFError, which is found only once the exception classes are in the
    // built-ins.
    _OvExc_Init();
    set_stdin("first\nsecond");
    EXPECT_EQ(run("a = raw_input()\n"
                  "b = raw_input('? ')\n"
                  "print a, b,\n"
                  "print 'end'\n"
                  "try:\n"
                  "    raw_input()\n"
                  "except EOFError:\n"
                  "    print 'eof'\n"),
              "ok");
    EXPECT_EQ(global("a"), "'first'");
    EXPECT_EQ(global("b"), "'second'");
    // The comma ending the first print statement leaves a pending space instead of a newline, so
    // "end" follows on the same line. No space comes before "first", directly after the prompt.
    EXPECT_EQ(written(), "? first second end\neof\n");
}

// A porting warning issued by a built-in called from a program: the location is the running
// frame's, the text goes to sys.stderr; under an "error" filter it is raised in the program.
TEST_F(Programs, PortingWarningsReportTheProgramsLine)
{
    _OvExc_Init();
    FILE *err_fp = tmpfile();
    // The null close function leaves the stream to the test, which reads it after the run and
    // closes it at the end.
    OvObject *err = OvFile_FromFile(err_fp, "<stderr>", "w+", nullptr);
    OvDict_SetItemString(interp->sysdict, "stderr", err);
    // The program has no file name of its own, so the warnings name it by the first entry of
    // sys.argv.
    OvObject *argv = Ov_BuildValue("[s]", "prog.ov");
    OvDict_SetItemString(interp->sysdict, "argv", argv);
    Ov_DECREF(argv);
    // Switched on only around the run and off again before the checks, so other tests do not see
    // porting warnings.
    Ov_Ov3kWarningFlag = 1;
    EXPECT_EQ(run("x = 1\n"
                  "y = apply(len, ('ab',))\n"
                  "for i in range(2):\n"
                  "    z = coerce(1, 2.5)\n"),
              "ok");
    Ov_Ov3kWarningFlag = 0;
    // The warnings were only printed, so apply() and coerce() still did their work: len('ab') is
    // 2.
    EXPECT_EQ(global("y"), "2");
    EXPECT_EQ(global("z"), "(1.0, 2.5)");
    fflush(err_fp);
    rewind(err_fp);
    std::string text;
    for (int c; (c = fgetc(err_fp)) != EOF;)
        text += (char)c;
    // The second pass through line 4 finds its registry entry and prints nothing.
    EXPECT_EQ(text, "prog.ov:2: DeprecationWarning: apply() not supported in 3.x; use "
                    "func(*args, **kwargs)\n"
                    "prog.ov:4: DeprecationWarning: coerce() not supported in 3.x\n");
    OvObject *registry = OvDict_GetItemString(globals, "__warningregistry__");
    EXPECT_TRUE(registry != nullptr && OvDict_Size(registry) == 2);
    Ov_DECREF(err);
    fclose(err_fp);
}

// ---- warnings of the library that wait on the warnings machinery ----

TEST_F(Builtins, ClassicDivisionWarnsUnderTheDivisionFlag)
{
    PortingWarnings porting(interp, true);
    Ov_DivisionWarningFlag = 1;
    OvObject *seven = OvInt_FromLong(7), *two = OvInt_FromLong(2);
    OvObject *big = OvLong_FromLongLong(1LL << 40);
    // Null because the warning is raised as an exception, so the division gives no result at all.
    // The next division shows the same for longs with a text of its own.
    EXPECT_EQ(OvNumber_Divide(seven, two), nullptr);
    EXPECT_EQ(porting.raised(), "exceptions.DeprecationWarning: classic int division");
    EXPECT_EQ(OvNumber_Divide(big, two), nullptr);
    EXPECT_EQ(porting.raised(), "exceptions.DeprecationWarning: classic long division");
    // Floats warn only under -Qwarnall.
    OvObject *half = OvFloat_FromDouble(0.5);
    // 0.5 / 2 gives 0.25 although the flag is still set.
    EXPECT_EQ(shown(OvNumber_Divide(half, two)), "0.25");
    // Reset before the last checks, which then show the plain results, and so that later tests
    // divide without warnings.
    Ov_DivisionWarningFlag = 0;
    // Classic division of ints drops the fraction: 7 / 2 is 3. For the long, 1099511627776 / 2 is
    // exactly 549755813888.
    EXPECT_EQ(shown(OvNumber_Divide(seven, two)), "3");
    EXPECT_EQ(shown(OvNumber_Divide(big, two)), "549755813888L");
    Ov_DECREF(half);
    Ov_DECREF(big);
    Ov_DECREF(seven);
    Ov_DECREF(two);
}

}  // namespace
