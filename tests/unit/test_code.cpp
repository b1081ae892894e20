// Code objects: construction and its checks, interning, constant keys, comparison, hashing,
// the text form and the line-number readers.
#include <cmath>
#include "fixture.h"
#include "portingfixture.h"
#include "internal/codebuilder.h"

namespace {

// A str subclass with str's layout.
void strsub_dealloc(OvObject *o) { OvObject_Free(o); }

// The basic size ends one byte past the start of ob_bytes, which leaves room for the closing NUL;
// each character then adds one item of size 1. The 10 characters of "spam_local" thus need the
// header plus 11 bytes.
OvTypeObject CodeStrSub_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "strsub",
    .tp_basicsize = offsetof(OvStringObject, ob_bytes) + 1,
    .tp_itemsize = 1,
    .tp_dealloc = strsub_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_STRING_SUBCLASS,
    .tp_base = &OvString_Type,
};

// Fills in by hand the fields a string needs after allocation: a hash of -1 means not yet
// computed, and ob_interned 0 means not in the intern table. Copying n + 1 bytes brings the NUL
// along.
OvObject *strsub(const char *s)
{
    size_t n = strlen(s);
    OvStringObject *op = (OvStringObject *)_OvObject_NewVar(&CodeStrSub_Type, (Ov_ssize_t)n);
    op->ob_hash = -1;
    op->ob_interned = 0;
    memcpy(op->ob_bytes, s, n + 1);
    return (OvObject *)op;
}

}  // namespace

class CodeTest : public OvTest {
protected:
    // The base fixture is set up first; the types and then the integers are made ready on top of
    // it, before a test body creates its first object.
    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(_OvInt_Init(), 1);
    }

    static OvObject *S(const char *s) { return OvString_FromString(s); }

    // code(*args) through the type.
    static OvObject *call_code(OvObject *args)
    {
        OvObject *r = OvObject_Call((OvObject *)&OvCode_Type, args, nullptr);
        // The argument tuple is used up whether the call succeeds or fails, so callers can pass a
        // freshly built one and must not touch it afterwards.
        Ov_DECREF(args);
        return r;
    }

    // Arguments of the `code` constructor with the given counts and varnames (taken over);
    // the code is one NOP.
    static OvObject *code_args(int argcount, int nlocals, OvObject *varnames, int firstlineno = 3,
                               int kwonly = 0)
    {
        // In order: argument count, locals, stack size 1, flags 0, the code, empty constants and
        // names, varnames, file name, name, first line, an empty line table, empty free and cell
        // variables, and the keyword-only count. N hands over the caller's reference to varnames,
        // while () builds a new empty tuple.
        return Ov_BuildValue("(iiiis()()Nssis()()i)", argcount, nlocals, 1, 0, "\t", varnames,
                             "f.ov", "f", firstlineno, "", kwonly);
    }

    static OvObject *tuple_of_strings(std::initializer_list<const char *> items)
    {
        OvObject *t = OvTuple_New((Ov_ssize_t)items.size());
        Ov_ssize_t i = 0;
        // OvTuple_SET_ITEM takes over the new reference from S, so nothing is released here.
        for (const char *s : items)
            OvTuple_SET_ITEM(t, i++, S(s));
        return t;
    }

    // A code object with a line table (given as bytes) and first line.
    static OvCodeObject *with_lnotab(std::string lnotab, int firstlineno)
    {
        OvObject *e = OvTuple_New(0), *code = S(""), *fn = S("f.ov"), *name = S("f");
        // The length is passed explicitly because a line table may hold zero bytes, at which a C
        // string would end.
        OvObject *lt = OvString_FromStringAndSize(lnotab.data(), (Ov_ssize_t)lnotab.size());
        OvCodeObject *co = OvCode_New(0, 0, 0, 0, code, e, e, e, e, e, fn, name, firstlineno, lt);
        // The code object holds its own references to its parts, so the local ones can go. The
        // single empty tuple e serves five parameters but was created once, so it is released
        // once.
        for (OvObject *o : {e, code, fn, name, lt})
            Ov_DECREF(o);
        return co;
    }
};

TEST_F(CodeTest, ConstructorChecksCountsInOrder)
{
    // Each row is negative in the field it is about and, in the first two rows, in the fields
    // checked later as well. The row {0, -1, -1} therefore proves that kwonlyargcount is tested
    // before nlocals.
    struct Case {
        int argcount, nlocals, kwonly;
        const char *message;
    } cases[] = {
        {-1, -1, -1, "code: argcount must not be negative"},
        {0, -1, -1, "code: kwonlyargcount must not be negative"},
        {0, -1, 0, "code: nlocals must not be negative"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call_code(code_args(c.argcount, c.nlocals, OvTuple_New(0), 3, c.kwonly)),
                  nullptr);
        EXPECT_EQ(error_text(OvExc_ValueError), c.message);
    }
}

TEST_F(CodeTest, ConstructorNameTuples)
{
    // OvTuple_Pack adds a reference of its own to each item, so the one from OvInt_FromLong is
    // dropped through the tuple on the next line, leaving the tuple as sole owner.
    OvObject *bad = OvTuple_Pack(1, OvInt_FromLong(1));
    Ov_DECREF(OvTuple_GET_ITEM(bad, 0));
    EXPECT_EQ(call_code(code_args(0, 1, bad)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "name tuples must contain only strings, not 'int'");

    // A str subclass instance becomes a plain str, interned.
    OvObject *inst = strsub("spam_local");
    ASSERT_TRUE(OvString_Check(inst));
    // The tuple passes to code_args, but the test keeps its own reference to inst and releases it
    // at the end of this part.
    OvObject *varnames = OvTuple_Pack(1, inst);
    OvObject *co = call_code(code_args(0, 1, varnames));
    ASSERT_NE(co, nullptr) << error_text();
    // This is a borrowed reference into co_varnames, valid only while co is alive; hence co is
    // released after the comparison.
    OvObject *stored = OvTuple_GET_ITEM(((OvCodeObject *)co)->co_varnames, 0);
    EXPECT_TRUE(OvString_CheckExact(stored));
    EXPECT_TRUE(OvString_CHECK_INTERNED(stored));
    OvObject *same = OvString_InternFromString("spam_local");
    // Pointer equality is the point: interning the same text again must yield the very object
    // stored in the code object.
    EXPECT_EQ(stored, same);
    Ov_DECREF(same);
    Ov_DECREF(co);
    Ov_DECREF(inst);

    // Missing free and cell variables are empty tuples; kwonlyargcount defaults to 0.
    OvObject *args = Ov_BuildValue("(iiiis()()Nssis)", 1, 1, 1, 0, "", tuple_of_strings({"a"}),
                                   "f.ov", "f", 1, "");
    // This format stops after the line table, so the last three arguments are really absent rather
    // than passed as empty values.
    co = call_code(args);
    ASSERT_NE(co, nullptr) << error_text();
    OvCodeObject *c = (OvCodeObject *)co;
    EXPECT_EQ(OvTuple_GET_SIZE(c->co_freevars), 0);
    EXPECT_EQ(OvTuple_GET_SIZE(c->co_cellvars), 0);
    EXPECT_EQ(c->co_kwonlyargcount, 0);
    EXPECT_EQ(c->co_argcount, 1);
    Ov_DECREF(co);
}

TEST_F(CodeTest, NameLikeStringConstantsAreInterned)
{
    // ('a_b', ('x y', 'yz')), built from fresh, uninterned strings.
    OvObject *inner = OvTuple_Pack(2, S("x y"), S("yz"));
    Ov_DECREF(OvTuple_GET_ITEM(inner, 0));
    Ov_DECREF(OvTuple_GET_ITEM(inner, 1));
    // Here inner still has the test's own reference besides the tuple's, which is why it is
    // released by name below, while the fresh string is released through the tuple.
    OvObject *outer = OvTuple_Pack(2, S("a_b"), inner);
    Ov_DECREF(OvTuple_GET_ITEM(outer, 0));
    Ov_DECREF(inner);
    OvObject *consts = OvTuple_Pack(1, outer);
    Ov_DECREF(outer);
    OvObject *e = OvTuple_New(0), *code = S(""), *fn = S("f.ov"), *name = S("f"), *lt = S("");
    OvCodeObject *co = OvCode_New(0, 0, 0, 0, code, consts, e, e, e, e, fn, name, 1, lt);
    ASSERT_NE(co, nullptr);
    OvObject *o = OvTuple_GET_ITEM(co->co_consts, 0);
    OvObject *in = OvTuple_GET_ITEM(o, 1);
    // Interning goes by content and reaches into nested tuples: "a_b" and the inner "yz" look like
    // names, whereas the space in "x y" keeps it out.
    EXPECT_TRUE(OvString_CHECK_INTERNED(OvTuple_GET_ITEM(o, 0)));
    EXPECT_FALSE(OvString_CHECK_INTERNED(OvTuple_GET_ITEM(in, 0)));
    EXPECT_TRUE(OvString_CHECK_INTERNED(OvTuple_GET_ITEM(in, 1)));
    Ov_DECREF(co);

    // Inside a frozenset too: its items come back interned in a new frozenset.
    OvObject *fresh = S("in_set");
    // The test holds on to fresh until the checks are over, so the original string stays alive
    // beside the frozenset built from it.
    OvObject *items = OvTuple_Pack(1, fresh);
    OvObject *fs = OvFrozenSet_New(items);
    Ov_DECREF(items);
    OvObject *consts2 = OvTuple_Pack(1, fs);
    Ov_DECREF(fs);
    co = OvCode_New(0, 0, 0, 0, code, consts2, e, e, e, e, fn, name, 1, lt);
    ASSERT_NE(co, nullptr);
    OvObject *newfs = OvTuple_GET_ITEM(co->co_consts, 0);
    EXPECT_TRUE(OvFrozenSet_CheckExact(newfs));
    // A set cannot be indexed, so its single member is read through a tuple made from it.
    OvObject *member = OvSequence_Tuple(newfs);
    EXPECT_TRUE(OvString_CHECK_INTERNED(OvTuple_GET_ITEM(member, 0)));
    Ov_DECREF(member);
    Ov_DECREF(fresh);
    Ov_DECREF(co);
    for (OvObject *x : {consts, consts2, e, code, fn, name, lt})
        Ov_DECREF(x);
}

TEST_F(CodeTest, BadArgumentsAreSystemErrors)
{
    OvObject *e = OvTuple_New(0), *code = S(""), *fn = S("f.ov"), *name = S("f"), *lt = S("");
    // The item is None, which is all these cases need: something in a name tuple that is not a
    // string.
    OvObject *with_int = OvTuple_Pack(1, Ov_None);
    // The expected text contains a source position, and every case shares it. The checks must
    // therefore report from one place, and a shift of that line means changing this string.
    const std::string msg = "Objects\\codeobject:113: bad argument to internal function";
    struct Case {
        int argcount, kwonly, nlocals;
        OvObject *code, *consts, *names, *filename;
    } cases[] = {
        {-1, 0, 0, code, e, e, fn},
        {0, -1, 0, code, e, e, fn},
        {0, 0, -1, code, e, e, fn},
        {0, 0, 0, Ov_None, e, e, fn},  // no read buffer
        {0, 0, 0, code, Ov_None, e, fn},
        {0, 0, 0, code, e, Ov_None, fn},
        {0, 0, 0, code, e, e, Ov_None},
        // A name that is not a str: refused, not fatal.
        {0, 0, 0, code, e, with_int, fn},
    };
    // Each row spoils exactly one argument and keeps the others valid, so the refusal can only be
    // due to that one.
    for (const Case &c : cases) {
        EXPECT_EQ(OvCode_New28(c.argcount, c.kwonly, c.nlocals, 0, 0, c.code, c.consts, c.names,
                               e, e, e, c.filename, name, 1, lt),
                  nullptr);
        EXPECT_EQ(error_text(OvExc_SystemError), msg);
    }
    // The same bad tuple goes in as varnames, this time through OvCode_New, which takes no
    // keyword-only count.
    EXPECT_EQ(OvCode_New(0, 0, 0, 0, code, e, e, with_int, e, e, fn, name, 1, lt), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), msg);
    for (OvObject *x : {e, code, fn, name, lt, with_int})
        Ov_DECREF(x);
}

TEST_F(CodeTest, NewEmptyAndText)
{
    OvCodeObject *co = OvCode_NewEmpty("f.ov", "f", 3);
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(OvString_GET_SIZE(co->co_code), 0);
    EXPECT_EQ(OvTuple_GET_SIZE(co->co_consts), 0);
    EXPECT_EQ(co->co_nlocals, 0);
    char expected[128];
    // The address is printed as 16 upper-case hex digits with leading zeros, so the expected text
    // has to be built from the actual pointer.
    snprintf(expected, sizeof expected, "<code object f at 0x%016llX, file \"f.ov\", line 3>",
             (unsigned long long)(uintptr_t)co);
    EXPECT_EQ(take_text(OvObject_Repr((OvObject *)co)), expected);
    // A first line of 0 is shown as -1 in the text form, unlike the 3 above, which appears
    // unchanged.
    OvCodeObject *again = OvCode_NewEmpty("g.ov", "g", 0);
    EXPECT_EQ(again->co_code, co->co_code);  // the shared empty string
    snprintf(expected, sizeof expected, "<code object g at 0x%016llX, file \"g.ov\", line -1>",
             (unsigned long long)(uintptr_t)again);
    EXPECT_EQ(take_text(OvObject_Repr((OvObject *)again)), expected);
    Ov_DECREF(co);
    Ov_DECREF(again);
}

TEST_F(CodeTest, ConstantKeysKeepTypesAndZeroSignsApart)
{
    // Uses up the reference to its argument, so a new object can be passed in directly; one that
    // is needed afterwards has to get an extra reference first.
    auto key = [](OvObject *o) {
        OvObject *k = _OvCode_ConstantKey(o);
        Ov_DECREF(o);
        return k;
    };
    // Releases both keys and returns 1 for equal, 0 for different and -1 for a failed comparison,
    // so an error cannot pass for either expected answer.
    auto same = [](OvObject *a, OvObject *b) {
        int r = OvObject_RichCompareBool(a, b, Ov_EQ);
        Ov_DECREF(a);
        Ov_DECREF(b);
        return r;
    };
    EXPECT_EQ(same(key(OvFloat_FromDouble(0.0)), key(OvFloat_FromDouble(-0.0))), 0);
    EXPECT_EQ(same(key(OvFloat_FromDouble(0.5)), key(OvFloat_FromDouble(0.5))), 1);
    // As plain values 1, 1.0 and True compare equal. Only the type in the key keeps them from
    // being taken for the same constant.
    EXPECT_EQ(same(key(OvInt_FromLong(1)), key(OvFloat_FromDouble(1.0))), 0);
    EXPECT_EQ(same(key(OvInt_FromLong(1)), key(OvBool_FromLong(1))), 0);
    EXPECT_EQ(same(key(OvFloat_FromDouble(1.0)), key(OvBool_FromLong(1))), 0);
    EXPECT_EQ(same(key(OvInt_FromLong(1)), key(OvLong_FromLong(1))), 0);
    // The zero sign must also count one level down: the tuples (0.0,) and (-0.0,) are equal as
    // values but need different keys.
    EXPECT_EQ(same(key(OvTuple_Pack(1, OvFloat_FromDouble(0.0))),
                   key(OvTuple_Pack(1, OvFloat_FromDouble(-0.0)))),
              0);
    // Complex numbers: each pattern of negative zeros has its own key.
    const double z[][2] = {{0.0, 0.0}, {-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0}};
    // Runs through all 16 pairs: the 4 with i equal to j must match and the other 12 must not,
    // although all these zeros are equal as numbers.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(same(key(OvComplex_FromDoubles(z[i][0], z[i][1])),
                           key(OvComplex_FromDoubles(z[j][0], z[j][1]))),
                      i == j)
                << i << " " << j;
    // Other objects are told apart by identity.
    OvObject *l1 = OvList_New(0), *l2 = OvList_New(0);
    // Since key gives up one reference per call, l1 gets one extra before the first comparison and
    // two before the second. The test's original reference survives both and is dropped last.
    Ov_INCREF(l1);
    EXPECT_EQ(same(key(l1), key(l2)), 0);
    Ov_INCREF(l1);
    Ov_INCREF(l1);
    EXPECT_EQ(same(key(l1), key(l1)), 1);
    Ov_DECREF(l1);

    // The key's shape: (type, object) for a str; (type, object, None) for -0.0.
    OvObject *s = S("x");
    OvObject *k = _OvCode_ConstantKey(s);
    ASSERT_EQ(OvTuple_GET_SIZE(k), 2);
    EXPECT_EQ(OvTuple_GET_ITEM(k, 0), (OvObject *)&OvString_Type);
    // The key holds the object itself and not a copy, hence the pointer comparison.
    EXPECT_EQ(OvTuple_GET_ITEM(k, 1), s);
    Ov_DECREF(k);
    Ov_DECREF(s);
    OvObject *nz = OvFloat_FromDouble(-0.0);
    k = _OvCode_ConstantKey(nz);
    ASSERT_EQ(OvTuple_GET_SIZE(k), 3);
    EXPECT_EQ(OvTuple_GET_ITEM(k, 2), Ov_None);
    Ov_DECREF(k);
    Ov_DECREF(nz);
}

TEST_F(CodeTest, EqualityHashAndOrdering)
{
    // Builds code that loads one float constant and returns it, so two results differ only in the
    // constant, the keyword-only count or the name. The float is released before build(), which
    // relies on the builder holding its own reference.
    auto make = [](double c, int kwonly, const char *name = "f") {
        OvCodeBuilder b(name, "f.ov", 1);
        OvObject *v = OvFloat_FromDouble(c);
        b.op(LOAD_CONST, b.constant(v)).op(RETURN_VALUE).kwonlyargcount(kwonly);
        Ov_DECREF(v);
        return (OvObject *)b.build();
    };
    OvObject *a = make(0.0, 0), *b = make(0.0, 0), *negzero = make(-0.0, 0), *kw = make(0.0, 1);
    OvObject *g = make(0.0, 0, "g");
    EXPECT_EQ(OvObject_RichCompareBool(a, b, Ov_EQ), 1);
    // Objects that compare equal must hash alike, or they would not find each other as dictionary
    // keys.
    EXPECT_EQ(OvObject_Hash(a), OvObject_Hash(b));
    EXPECT_EQ(OvObject_RichCompareBool(a, negzero, Ov_EQ), 0);
    EXPECT_EQ(OvObject_RichCompareBool(a, negzero, Ov_NE), 1);
    // kwonlyargcount counts for equality, not for the three-way comparison.
    EXPECT_EQ(OvObject_RichCompareBool(a, kw, Ov_EQ), 0);
    EXPECT_EQ(Ov_TYPE(a)->tp_compare(a, kw), 0);
    // Only the names differ here: "f" sorts before "g", so the result is -1, and swapping the
    // operands gives 1.
    EXPECT_EQ(Ov_TYPE(a)->tp_compare(a, g), -1);
    EXPECT_EQ(Ov_TYPE(a)->tp_compare(g, a), 1);
    // Ordering is not defined between code objects.
    OvObject *r = OvObject_RichCompare(a, b, Ov_LT);
    ASSERT_NE(r, nullptr);
    Ov_DECREF(r);
    OvObject *ni = Ov_TYPE(a)->tp_richcompare(a, b, Ov_LT);
    EXPECT_EQ(ni, Ov_NotImplemented);
    Ov_DECREF(ni);
    ni = Ov_TYPE(a)->tp_richcompare(a, Ov_None, Ov_EQ);
    EXPECT_EQ(ni, Ov_NotImplemented);
    Ov_DECREF(ni);
    for (OvObject *x : {a, b, negzero, kw, g})
        Ov_DECREF(x);

    // A part that cannot be hashed fails the hash.
    OvObject *lst = OvList_New(0);
    OvCodeBuilder lb;
    lb.op(LOAD_CONST, lb.constant(lst)).op(RETURN_VALUE);
    Ov_DECREF(lst);
    OvObject *unhashable = (OvObject *)lb.build();
    // The hash takes in the constants, and a list has no hash, so the whole call returns -1 with a
    // TypeError pending. That error is cleared before the test goes on.
    EXPECT_EQ(OvObject_Hash(unhashable), -1);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(unhashable);
}

TEST_F(CodeTest, AttributesAreReadOnlyMembers)
{
    OvCodeObject *co = OvCode_NewEmpty("f.ov", "f", 7);
    OvObject *v = OvObject_GetAttrString((OvObject *)co, "co_firstlineno");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(OvInt_AsLong(v), 7);
    Ov_DECREF(v);
    EXPECT_EQ(OvObject_SetAttrString((OvObject *)co, "co_name", Ov_None), -1);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    // Weak references are supported.
    OvObject *ref = OvWeakref_NewRef((OvObject *)co, nullptr);
    ASSERT_NE(ref, nullptr);
    // This drops the last strong reference. The weak reference does not keep the object alive and
    // must read as None from here on.
    Ov_DECREF(co);
    EXPECT_EQ(OvWeakref_GET_OBJECT(ref), Ov_None);
    Ov_DECREF(ref);
}

TEST_F(CodeTest, LineNumbers)
{
    // Without table entries every address belongs to the first line, so the range runs from 0 to
    // the largest int.
    OvCodeObject *empty = with_lnotab("", 5);
    for (int addr : {0, 1, 100})
        EXPECT_EQ(OvCode_Addr2Line(empty, addr), 5);
    OvLineBounds b;
    EXPECT_EQ(_OvCode_CheckLineNumber(empty, 10, &b), 5);
    EXPECT_EQ(b.lb_start, 0);
    EXPECT_EQ(b.lb_end, 2147483647);
    Ov_DECREF(empty);

    OvCodeObject *co = with_lnotab(std::string("\x06\x01\x00\x01\x04\x02", 6), 10);
    struct Case {
        int addr, line;
    } cases[] = {{0, 10}, {5, 10}, {6, 12}, {9, 12}, {10, 14}, {50, 14}};
    for (const Case &c : cases)
        EXPECT_EQ(OvCode_Addr2Line(co, c.addr), c.line) << c.addr;
    EXPECT_EQ(_OvCode_CheckLineNumber(co, 6, &b), 12);
    EXPECT_EQ(b.lb_start, 6);
    EXPECT_EQ(b.lb_end, 10);
    EXPECT_EQ(_OvCode_CheckLineNumber(co, 2, &b), 10);
    EXPECT_EQ(b.lb_start, 0);
    EXPECT_EQ(b.lb_end, 6);
    // After the last entry there is no further boundary, so the upper bound is again the largest
    // int.
    EXPECT_EQ(_OvCode_CheckLineNumber(co, 12, &b), 14);
    EXPECT_EQ(b.lb_start, 10);
    EXPECT_EQ(b.lb_end, 2147483647);
    Ov_DECREF(co);

    // A trailing odd byte is ignored.
    co = with_lnotab(std::string("\x02\x01\x03", 3), 1);
    EXPECT_EQ(OvCode_Addr2Line(co, 100), 2);
    Ov_DECREF(co);
}

TEST_F(CodeTest, PortingModeWarnsOfOrderingComparisons)
{
    // The exception classes have to be ready before a warning can be raised as one of them.
    ASSERT_EQ(_OvExc_ReadyClasses(), 0);
    OvCodeObject *a = OvCode_NewEmpty("f.ov", "f", 1), *b = OvCode_NewEmpty("f.ov", "f", 1);
    OvObject *ao = (OvObject *)a, *bo = (OvObject *)b;
    {
        PortingWarnings warnings(interp, false);  // ignored by the default filters;
        // the filters seen last are kept, so this case comes first
        OvObject *r = Ov_TYPE(ao)->tp_richcompare(ao, bo, Ov_GT);
        EXPECT_EQ(r, Ov_NotImplemented) << PortingWarnings::raised();
        // The expectation above does not stop the test when it fails, so r may be null here if the
        // comparison raised.
        Ov_XDECREF(r);
    }
    {
        PortingWarnings warnings(interp, true);
        // With warnings raised as errors the slot returns null instead of NotImplemented, so there
        // is no result to release.
        EXPECT_EQ(Ov_TYPE(ao)->tp_richcompare(ao, bo, Ov_LT), nullptr);
        EXPECT_EQ(PortingWarnings::raised(),
                  "exceptions.DeprecationWarning: code inequality comparisons not supported in 3.x");
        // Equality is no porting matter.
        EXPECT_EQ(OvObject_RichCompareBool(ao, bo, Ov_EQ), 1);
    }
    Ov_DECREF(a);
    Ov_DECREF(b);
}
