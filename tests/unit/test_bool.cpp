// Booleans: the two static objects, their text forms and the bitwise slots between bools.
#include "fixture.h"
#include <string>

namespace {

// Checks the bool type in two states: first as its static struct stands, then after OvType_Ready
// has filled in what it inherits from int. Slots are mostly called straight from the type struct,
// so a result comes from the slot itself and not from operator dispatch. The type object is shared
// by the whole process, so BitwiseBetweenBools, which expects null slots, has to run before a test
// that readies bool. Results that should be True or False are compared by address, because those
// values exist as two static objects.
class BoolTest : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        // _OvInt_Init reports success as 1, unlike OvType_Ready below, where 0 is success. A
        // failed ASSERT in SetUp makes the test framework skip the test body.
        ASSERT_EQ(_OvInt_Init(), 1);
    }
};

// Captures what tp_print writes by giving it a temporary file and reading that file back. The
// 16-byte buffer leaves room for 15 characters, enough for "False".
std::string printed(OvObject *o)
{
    FILE *fp = tmpfile();
    EXPECT_EQ(OvBool_Type.tp_print(o, fp, 0), 0);
    // A stream that was just written to needs a repositioning call before it may be read; this one
    // also moves back to the first byte.
    rewind(fp);
    char buf[16] = {0};
    // When nothing was printed fgets returns null, and the caller then compares against an empty
    // string.
    if (fgets(buf, sizeof buf, fp) == nullptr)
        buf[0] = '\0';
    fclose(fp);
    return buf;
}

}  // namespace

TEST_F(BoolTest, TypeAndObjects)
{
    EXPECT_STREQ(OvBool_Type.tp_name, "bool");
    EXPECT_EQ(OvBool_Type.tp_base, &OvInt_Type);
    EXPECT_EQ(OvBool_Type.tp_basicsize, (Ov_ssize_t)sizeof(OvIntObject));
    // Exact equality works only on the type as declared: readying it adds inherited flags such as
    // the int-subclass one.
    EXPECT_EQ(OvBool_Type.tp_flags, Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES);
    // Not implied by the line above: it would also catch the base-type bit slipping into the
    // default flag set.
    EXPECT_FALSE(OvBool_Type.tp_flags & Ov_TPFLAGS_BASETYPE);
    EXPECT_EQ(Ov_TYPE(Ov_True), &OvBool_Type);
    EXPECT_EQ(Ov_TYPE(Ov_False), &OvBool_Type);
    EXPECT_EQ(OvInt_AS_LONG(Ov_True), 1);
    EXPECT_EQ(OvInt_AS_LONG(Ov_False), 0);
}

TEST_F(BoolTest, FromLong)
{
    // Nonzero values of either sign map to True. The lowest 32-bit value is written as a
    // subtraction because 2147483648 does not fit a 32-bit int before the minus is applied.
    struct {
        Ov_long v;
        OvObject *want;
    } cases[] = {{-7, Ov_True}, {1, Ov_True}, {-2147483647 - 1, Ov_True}, {0, Ov_False}};
    for (auto c : cases) {
        Ov_ssize_t before = Ov_REFCNT(c.want);
        OvObject *r = OvBool_FromLong(c.v);
        EXPECT_EQ(r, c.want) << c.v;
        // The result is a new reference even though the object is static, so the count rises by
        // one and the caller has to drop it.
        EXPECT_EQ(Ov_REFCNT(c.want), before + 1);
        Ov_DECREF(r);
    }
    EXPECT_EQ(OvBool_FromLong(-7), (OvObject *)&_Ov_TrueStruct);
    // Drops the reference returned by the call inside the previous check, which was compared but
    // not stored.
    Ov_DECREF(Ov_True);
}

TEST_F(BoolTest, ReprIsOneTextPerValue)
{
    OvObject *a = OvBool_Type.tp_repr(Ov_True);
    OvObject *b = OvBool_Type.tp_repr(Ov_True);
    ASSERT_NE(a, nullptr);
    // Both calls return the same string object but hand out separate references, which is why the
    // loop at the end releases a and b individually.
    EXPECT_EQ(a, b);
    EXPECT_STREQ(OvString_AS_STRING(a), "True");
    OvObject *f = OvBool_Type.tp_str(Ov_False);
    OvObject *g = OvBool_Type.tp_repr(Ov_False);
    EXPECT_EQ(f, g);
    EXPECT_STREQ(OvString_AS_STRING(f), "False");
    for (OvObject *o : {a, b, f, g})
        Ov_DECREF(o);
}

TEST_F(BoolTest, ReprTextIsInterned)
{
    // Probes whether interning works: equal texts give one object only if it does. Both references
    // are dropped before the decision, since the skip leaves the test at once.
    OvObject *x = OvString_InternFromString("interned?");
    OvObject *y = OvString_InternFromString("interned?");
    bool interning = x == y;
    Ov_DECREF(x);
    Ov_DECREF(y);
    if (!interning)
        GTEST_SKIP() << "str interning is not available yet";
    OvObject *a = OvBool_Type.tp_repr(Ov_True);
    EXPECT_NE(OvString_CHECK_INTERNED(a), STR_NOT_INTERNED);
    OvObject *t = OvString_InternFromString("True");
    EXPECT_EQ(t, a);
    Ov_DECREF(a);
    Ov_DECREF(t);
}

TEST_F(BoolTest, Print)
{
    EXPECT_EQ(printed(Ov_True), "True");
    EXPECT_EQ(printed(Ov_False), "False");
}

TEST_F(BoolTest, BitwiseBetweenBools)
{
    OvNumberMethods *nb = OvBool_Type.tp_as_number;
    struct {
        OvBinaryFunc slot;
        OvObject *a, *b, *want;
    } cases[] = {
        {nb->nb_and, Ov_True, Ov_False, Ov_False}, {nb->nb_and, Ov_True, Ov_True, Ov_True},
        {nb->nb_or, Ov_True, Ov_False, Ov_True},   {nb->nb_or, Ov_False, Ov_False, Ov_False},
        {nb->nb_xor, Ov_True, Ov_True, Ov_False},  {nb->nb_xor, Ov_False, Ov_True, Ov_True},
    };
    for (auto c : cases) {
        OvObject *r = c.slot(c.a, c.b);
        EXPECT_EQ(r, c.want);
        // A null result fails the check above without stopping the loop, so the release has to
        // accept null.
        Ov_XDECREF(r);
    }
    // Only the three bitwise slots are bool's own.
    EXPECT_EQ(nb->nb_add, nullptr);
    EXPECT_EQ(nb->nb_int, nullptr);
}

TEST_F(BoolTest, BitwiseWithIntsIsIntArithmetic)
{
    // With an int operand the int slot decides; ints read True as an int only once bool has
    // inherited the int-subclass flag, so here a plain int pair shows the hand-over.
    OvNumberMethods *nb = OvBool_Type.tp_as_number;
    // Neither operand is a bool, so bool's xor slot passes the pair on: 6 ^ 3 is 110 ^ 011 in
    // binary, giving 101, which is 5.
    OvObject *six = OvInt_FromLong(6), *three = OvInt_FromLong(3);
    OvObject *r = nb->nb_xor(six, three);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(OvInt_CheckExact(r));
    EXPECT_EQ(OvInt_AS_LONG(r), 5);
    Ov_DECREF(r);
    Ov_DECREF(six);
    Ov_DECREF(three);
}

TEST_F(BoolTest, ArithmeticOnceReadied)
{
    ASSERT_EQ(OvType_Ready(&OvBool_Type), 0);
    EXPECT_TRUE(OvInt_Check(Ov_True));
    // The plain check accepts subtypes while the exact one does not; the loop below uses the exact
    // one to prove that results are no longer bools.
    EXPECT_FALSE(OvInt_CheckExact(Ov_True));
    OvNumberMethods *nb = OvBool_Type.tp_as_number;
    OvObject *one = OvInt_FromLong(1);
    struct {
        OvBinaryFunc slot;
        OvObject *a, *b;
        Ov_long want;
    } cases[] = {
        {nb->nb_add, Ov_True, Ov_True, 2},      // True + True is the int 2
        {nb->nb_and, Ov_True, one, 1},          // True & 1 is the int 1
        {nb->nb_or, one, Ov_False, 1},
        {nb->nb_xor, Ov_True, one, 0},
        {nb->nb_multiply, Ov_True, Ov_False, 0},
        {nb->nb_subtract, Ov_False, Ov_True, -1},
    };
    for (auto c : cases) {
        OvObject *r = c.slot(c.a, c.b);
        // Fatal, because the lines after it dereference the result.
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(OvInt_CheckExact(r)) << Ov_TYPE(r)->tp_name;
        EXPECT_EQ(OvInt_AS_LONG(r), c.want);
        Ov_DECREF(r);
    }
    // Between two bools the bitwise slots still give bools.
    OvObject *r = nb->nb_xor(Ov_True, Ov_True);
    EXPECT_EQ(r, Ov_False);
    Ov_DECREF(r);
    // Conversions read True as 1, and +True is a plain int.
    EXPECT_EQ(OvInt_AsLong(Ov_True), 1);
    r = nb->nb_positive(Ov_True);
    EXPECT_TRUE(OvInt_CheckExact(r));
    EXPECT_EQ(OvInt_AS_LONG(r), 1);
    Ov_DECREF(r);
    r = OvNumber_Index(Ov_True);
    // True already counts as an int, so the index conversion returns the object itself with a new
    // reference instead of building an int 1.
    EXPECT_EQ(r, Ov_True);
    Ov_DECREF(r);
    EXPECT_EQ(OvBool_Type.tp_hash(Ov_True), 1);
    EXPECT_EQ(OvBool_Type.tp_compare(Ov_True, one), 0);
    Ov_DECREF(one);
}

namespace {

// An object whose truth test raises.
int raising_nonzero(OvObject *)
{
    OvErr_SetString(OvExc_ValueError, "no truth");
    // -1 with an exception set signals failure; 0 and 1 are the two real answers of a truth test.
    return -1;
}

OvNumberMethods raising_number = {.nb_nonzero = raising_nonzero};

OvTypeObject RaisingTruth_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "raisingtruth",
    .tp_basicsize = sizeof(OvObject),
    .tp_as_number = &raising_number,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

}  // namespace

TEST_F(BoolTest, CallingTheTypeGivesTheTruthOfItsArgument)
{
    ASSERT_EQ(OvType_Ready(&OvBool_Type), 0);
    OvObject *empty = OvList_New(0);
    OvObject *full = OvList_New(0);
    OvObject *zero = OvFloat_FromDouble(0.0);
    OvObject *one = OvInt_FromLong(1);
    ASSERT_EQ(OvList_Append(full, one), 0);
    struct {
        OvObject *arg;  // null: no argument
        bool keyword;
        OvObject *want;
    } cases[] = {
        {nullptr, false, Ov_False}, {zero, false, Ov_False}, {full, false, Ov_True},
        {empty, false, Ov_False},   {one, true, Ov_True},    {zero, true, Ov_False},
    };
    for (auto c : cases) {
        // A keyword case passes an empty tuple and puts its argument in the dictionary under "x".
        // The first row has neither, which is bool() and gives False.
        OvObject *args = c.arg && !c.keyword ? OvTuple_Pack(1, c.arg) : OvTuple_New(0);
        OvObject *kwds = nullptr;
        if (c.keyword) {
            kwds = OvDict_New();
            OvDict_SetItemString(kwds, "x", c.arg);
        }
        OvObject *r = OvObject_Call((OvObject *)&OvBool_Type, args, kwds);
        EXPECT_EQ(r, c.want);
        Ov_XDECREF(r);
        Ov_DECREF(args);
        Ov_XDECREF(kwds);
    }
    // More than one argument, or an unknown keyword, is the argument parser's TypeError.
    OvObject *two = OvTuple_Pack(2, one, one);
    EXPECT_EQ(OvObject_Call((OvObject *)&OvBool_Type, two, nullptr), nullptr);
    EXPECT_TRUE(OvErr_ExceptionMatches(OvExc_TypeError));
    OvErr_Clear();
    Ov_DECREF(two);
    for (OvObject *o : {empty, full, zero, one})
        Ov_DECREF(o);
}

TEST_F(BoolTest, FailingTruthTestPassesThrough)
{
    ASSERT_EQ(OvType_Ready(&OvBool_Type), 0);
    ASSERT_EQ(OvType_Ready(&RaisingTruth_Type), 0);
    OvObject *o = _OvObject_New(&RaisingTruth_Type);
    OvObject *args = OvTuple_Pack(1, o);
    // The -1 from the truth test must come out as a null result with the ValueError still pending;
    // treating it as merely nonzero would yield True.
    EXPECT_EQ(OvObject_Call((OvObject *)&OvBool_Type, args, nullptr), nullptr);
    EXPECT_TRUE(OvErr_ExceptionMatches(OvExc_ValueError));
    OvErr_Clear();
    Ov_DECREF(args);
    Ov_DECREF(o);
}

TEST_F(BoolTest, IsNotABaseType)
{
    ASSERT_EQ(OvType_Ready(&OvBool_Type), 0);
    OvObject *bases = OvTuple_Pack(1, (OvObject *)&OvBool_Type);
    OvObject *ns = OvDict_New();
    // Equivalent to type("B", (bool,), {}). The built tuple holds its own references to bases and
    // ns, so the test still releases both.
    OvObject *args = Ov_BuildValue("(sOO)", "B", bases, ns);
    EXPECT_EQ(OvObject_Call((OvObject *)&OvType_Type, args, nullptr), nullptr);
    EXPECT_TRUE(OvErr_ExceptionMatches(OvExc_TypeError));
    OvErr_Clear();
    Ov_DECREF(args);
    Ov_DECREF(ns);
    Ov_DECREF(bases);
}
