// Member records: reading and writing fields by type code.
#include "fixture.h"
#include "warnfixture.h"

namespace {

// A record with fields of many C types for the table below to point into. The tests pass just its
// address to the member functions, which find a field by its offset.
struct Fields {
    OvObject_HEAD
    int16_t s;
    int32_t i;
    Ov_long l;
    float f;
    double d;
    // This field holds a pointer to text kept elsewhere, while inplace further down holds the
    // characters within the record itself.
    const char *str;
    OvObject *obj;
    char c;
    signed char b;
    unsigned char ub;
    uint16_t us;
    uint32_t ui;
    Ov_ulong ul;
    char inplace[8];
    char flag;
    OvObject *strict;
    Ov_longlong ll;
    Ov_ulonglong ull;
    Ov_ssize_t n;
};

// Fills one row from a field name: its offset comes from offsetof, the flags are 0, meaning
// writable, and there is no doc string. A test that needs a read-only row builds its own.
#define M(name, code, field) {name, code, offsetof(Fields, field), 0, nullptr}
OvMemberDef members[] = {
    M("s", T_SHORT, s), M("i", T_INT, i), M("l", T_LONG, l), M("f", T_FLOAT, f),
    M("d", T_DOUBLE, d), M("str", T_STRING, str), M("obj", T_OBJECT, obj), M("c", T_CHAR, c),
    M("b", T_BYTE, b), M("ub", T_UBYTE, ub), M("us", T_USHORT, us), M("ui", T_UINT, ui),
    M("ul", T_ULONG, ul), M("inplace", T_STRING_INPLACE, inplace), M("flag", T_BOOL, flag),
    M("strict", T_OBJECT_STRICT, strict), M("ll", T_LONGLONG, ll), M("ull", T_ULONGLONG, ull),
    M("n", T_OVSSIZET, n),
};
#undef M

// Returns null for an unknown name. The fixture passes the result on unchecked, so names given to
// set and get must match a row of the table.
OvMemberDef *member(const char *name)
{
    for (OvMemberDef &m : members)
        if (strcmp(m.name, name) == 0)
            return &m;
    return nullptr;
}

class Members : public OvTest {
protected:
    // The braces zero the whole record, so pointers start out null, and each test gets a new
    // fixture and with it a new record.
    Fields rec{};
    char *addr() { return (char *)&rec; }

    // Sets the field from v (stealing it); returns the setter's result.
    int set(const char *name, OvObject *v)
    {
        // The setter does not take over the reference, so it is dropped here on success and
        // failure alike. An object the test wants to go on using needs an extra reference first.
        int r = OvMember_SetOne(addr(), member(name), v);
        Ov_XDECREF(v);
        return r;
    }
    OvObject *get(const char *name) { return OvMember_GetOne(addr(), member(name)); }

    void expect_error(OvObject *type, const char *msg)
    {
        OvObject *t, *v, *tb;
        // Fetching also clears the pending exception, so the next check starts with none. The
        // value is still the plain message string at this point, which is why it can be compared
        // directly.
        OvErr_Fetch(&t, &v, &tb);
        ASSERT_EQ(t, type);
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(OvString_Check(v));
        EXPECT_STREQ(OvString_AS_STRING(v), msg);
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
    }
};

}  // namespace

TEST_F(Members, StoresWithTruncation)
{
    warnfix::Capture warnings(interp);
    EXPECT_EQ(set("s", OvInt_FromLong(40000)), 0);
    // 40000 does not fit in 16 signed bits, and 40000 - 65536 = -25536 is what stays.
    EXPECT_EQ(rec.s, -25536);
    EXPECT_EQ(set("ub", OvInt_FromLong(-1)), 0);
    EXPECT_EQ(rec.ub, 255);
    EXPECT_EQ(set("b", OvInt_FromLong(-1)), 0);
    EXPECT_EQ(rec.b, -1);
    EXPECT_EQ(set("ui", OvInt_FromLong(-5)), 0);
    // The value wraps to 4294967296 - 5 = 4294967291.
    EXPECT_EQ(rec.ui, 4294967291u);
    // Four stores give three warnings: -1 fits a signed char, so the store into b adds no line.
    EXPECT_EQ(warnings.take(), "sys:1: RuntimeWarning: Truncation of value to short\n"
                               "sys:1: RuntimeWarning: Truncation of value to unsigned char\n"
                               "sys:1: RuntimeWarning: Writing negative value into unsigned field\n");
    // A warning turned into an error fails the store, which stands.
    warnings.set_action("error");
    EXPECT_EQ(set("us", OvInt_FromLong(70000)), -1);
    // The field holds 4464, the low 16 bits, although the call returned -1. A caller cannot take a
    // failed store to mean that the old value is still there.
    EXPECT_EQ(rec.us, 70000 - 65536);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_RuntimeWarning), 1);
    OvErr_Clear();
    warnings.set_action("always");
    EXPECT_EQ(set("ull", OvInt_FromLong(-1)), 0);  // an int widens with its sign
    EXPECT_EQ(rec.ull, UINT64_MAX);
    EXPECT_EQ(set("n", OvInt_FromLong(-7)), 0);
    EXPECT_EQ(rec.n, -7);
    EXPECT_EQ(set("d", OvFloat_FromDouble(2.5)), 0);
    EXPECT_EQ(rec.d, 2.5);
}

TEST_F(Members, WrongTypeLeavesFieldUnchanged)
{
    // The converter fails; the field keeps its value (not the converter's -1).
    for (const char *name : {"l", "ul", "ll", "ull", "n", "d"}) {
        // All six fields are set again in each round and all six are checked after it, so a store
        // that hit a neighbouring field would show up too.
        rec.l = 42;
        rec.ul = 42;
        rec.ll = 42;
        rec.ull = 42;
        rec.n = 42;
        rec.d = 42;
        EXPECT_EQ(set(name, OvString_FromString("x")), -1) << name;
        EXPECT_NE(OvErr_Occurred(), nullptr) << name;
        OvErr_Clear();
        EXPECT_TRUE(rec.l == 42 && rec.ul == 42 && rec.ll == 42 && rec.ull == 42 && rec.n == 42 &&
                    rec.d == 42)
            << name;
    }
}

TEST_F(Members, ObjectsStringsCharsBools)
{
    // Null object fields read as None; deletion stores null.
    OvObject *v = get("obj");
    EXPECT_EQ(v, Ov_None);
    Ov_DECREF(v);
    OvObject *x = OvInt_FromLong(1000);
    Ov_INCREF(x);
    EXPECT_EQ(set("obj", x), 0);
    EXPECT_EQ(rec.obj, x);
    // The setter is called directly because a null value means deletion.
    EXPECT_EQ(OvMember_SetOne(addr(), member("obj"), nullptr), 0);
    EXPECT_EQ(rec.obj, nullptr);

    // Strict objects: reading or deleting a null field is AttributeError with the name.
    EXPECT_EQ(get("strict"), nullptr);
    expect_error(OvExc_AttributeError, "strict");
    EXPECT_EQ(OvMember_SetOne(addr(), member("strict"), nullptr), -1);
    expect_error(OvExc_AttributeError, "strict");

    // Strings are read-only whatever the flags.
    v = get("str");
    EXPECT_EQ(v, Ov_None);
    Ov_DECREF(v);
    // The record points at the literal without owning it, and reading makes a new string object
    // from the text.
    rec.str = "hello";
    v = get("str");
    EXPECT_STREQ(OvString_AS_STRING(v), "hello");
    Ov_DECREF(v);
    EXPECT_EQ(set("str", OvString_FromString("x")), -1);
    expect_error(OvExc_TypeError, "readonly attribute");

    // Chars take a one-byte str only; bools take True or False only.
    EXPECT_EQ(set("c", OvString_FromString("q")), 0);
    EXPECT_EQ(rec.c, 'q');
    EXPECT_EQ(set("c", OvString_FromString("qq")), -1);
    expect_error(OvExc_TypeError, "bad argument type for built-in operation");
    // An int is refused even when it is 1, so truth value does not count here.
    EXPECT_EQ(set("flag", OvInt_FromLong(1)), -1);
    expect_error(OvExc_TypeError, "attribute value type must be bool");
    Ov_INCREF(Ov_True);
    EXPECT_EQ(set("flag", Ov_True), 0);
    v = get("flag");
    EXPECT_EQ(v, Ov_True);
    Ov_DECREF(v);

    // Numbers cannot be deleted.
    EXPECT_EQ(OvMember_SetOne(addr(), member("i"), nullptr), -1);
    expect_error(OvExc_TypeError, "can't delete numeric/char attribute");
}

TEST_F(Members, FlagsAndBadCodes)
{
    OvMemberDef ro = {"x", T_INT, offsetof(Fields, i), READONLY, nullptr};
    OvObject *one = OvInt_FromLong(1);
    EXPECT_EQ(OvMember_SetOne(addr(), &ro, one), -1);
    expect_error(OvExc_TypeError, "readonly attribute");
    // Neither the getter nor the setter handles code 15. Both raise SystemError, but the setter's
    // message also names the member.
    OvMemberDef bad = {"weird", 15, 0, 0, nullptr};
    EXPECT_EQ(OvMember_GetOne(addr(), &bad), nullptr);
    expect_error(OvExc_SystemError, "bad memberdescr type");
    EXPECT_EQ(OvMember_SetOne(addr(), &bad, one), -1);
    expect_error(OvExc_SystemError, "bad memberdescr type for weird");
    Ov_DECREF(one);
}

TEST_F(Members, ReadsByCode)
{
    // The fields are written directly, so this test covers the getter alone.
    rec.us = 65535;
    rec.ul = 4294967295u;
    rec.ll = -5;
    strcpy(rec.inplace, "abc");
    struct Case {
        const char *name;
        // The trailing L shows that these numbers come back as long objects, even 65535, which
        // would fit an int.
        const char *repr;
    } cases[] = {{"us", "65535L"}, {"ul", "4294967295L"}, {"ll", "-5L"}, {"inplace", "'abc'"}};
    for (const Case &c : cases) {
        OvObject *v = get(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        OvObject *r = Ov_TYPE(v)->tp_repr(v);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_STREQ(OvString_AS_STRING(r), c.repr) << c.name;
        Ov_DECREF(r);
        Ov_DECREF(v);
    }
}

TEST_F(Members, OldStyleTable)
{
    // Rows of the older table have no doc string, and a row with a null name ends it. The offsets
    // are cast because narrowing a size_t to int inside braces is an error in C++ unless the value
    // is a constant that fits.
    OvMemberList table[] = {
        {"zeta", T_INT, (int)offsetof(Fields, i), 0},
        {"alpha", T_SHORT, (int)offsetof(Fields, s), 0},
        {nullptr, 0, 0, 0},
    };
    OvObject *v = OvInt_FromLong(7);
    EXPECT_EQ(OvMember_Set(addr(), table, "zeta", v), 0);
    Ov_DECREF(v);
    EXPECT_EQ(rec.i, 7);
    EXPECT_EQ(OvMember_Get(addr(), table, "nope"), nullptr);
    expect_error(OvExc_AttributeError, "nope");
    // This name is not in the table: it asks for the list of member names. The size 2 shows that
    // the closing row is not counted.
    OvObject *names = OvMember_Get(addr(), table, "__members__");
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(OvList_GET_SIZE(names), 2);
    Ov_DECREF(names);
}
