// The marshal format: exact bytes, round trips, corrupt data, nesting, streams and the module.
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "excfixture.h"
#include "internal/modinit.h"

namespace {

// Bytes are read as unsigned char so that values from 0x80 up give digit indexes 8 to 15 rather
// than negative ones. "i\x01" comes out as "69 01", with a space before each byte but the first.
std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : s) {
        if (!r.empty())
            r += ' ';
        r += digits[c >> 4];
        r += digits[c & 15];
    }
    return r;
}

class MarshalTest : public ExcClassTest {
protected:
    void SetUp() override
    {
        ExcClassTest::SetUp();
        _OvFloat_Init();  // binary float packing as start-up sets it
    }
    // Bytes of a literal that may hold NULs.
    template <size_t N>
    static std::string B(const char (&s)[N])
    {
        // N counts the literal's closing NUL, so N - 1 drops it and keeps the NULs inside.
        // B("g\x00\x00") is three bytes, where a plain conversion from const char * would stop
        // after the "g".
        return std::string(s, N - 1);
    }
    // The marshalled bytes of v (released), or "<error: ...>".
    std::string dumps(OvObject *v, int version = 2, bool release = true)
    {
        // With release left true, v is given up whether or not the write succeeds, so a test can
        // pass a fresh object straight in. A borrowed object, such as a singleton, needs an
        // Ov_INCREF first.
        OvObject *s = OvMarshal_WriteObjectToString(v, version);
        if (release)
            Ov_XDECREF(v);
        if (s == nullptr)
            return "<error: " + error() + ">";
        // The size is passed explicitly because marshalled data is full of NUL bytes.
        std::string r(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
        Ov_DECREF(s);
        return r;
    }
    // Returns a new reference the caller must release, or null. Null alone does not prove an
    // error, since a lone null code also gives it.
    static OvObject *loads(const std::string &data)
    {
        return OvMarshal_ReadObjectFromString(data.data(), (Ov_ssize_t)data.size());
    }
    // Writes v with the version, reads it back, and checks the two are equal.
    void round_trip(OvObject *v, int version, const char *what)
    {
        // v stays with the caller. The ASSERT checks leave just this helper, so the calling loop
        // still goes on to release v and try the next value.
        OvObject *s = OvMarshal_WriteObjectToString(v, version);
        ASSERT_NE(s, nullptr) << what << ": " << error();
        OvObject *back = OvMarshal_ReadObjectFromString(OvString_AS_STRING(s), OvString_GET_SIZE(s));
        Ov_DECREF(s);
        ASSERT_NE(back, nullptr) << what << ": " << error();
        // Equality alone would not show that the type survived, so the types are compared as well.
        EXPECT_EQ(Ov_TYPE(back), Ov_TYPE(v)) << what;
        EXPECT_EQ(OvObject_RichCompareBool(back, v, Ov_EQ), 1) << what << " version " << version;
        Ov_DECREF(back);
    }
    // Builds a length or value field with the low byte first: le32(2) gives 02 00 00 00, and
    // le32(0xfffffffe) gives FE FF FF FF, which a signed reader sees as -2.
    static std::string le32(uint32_t x)
    {
        std::string r;
        for (int i = 0; i < 4; ++i)
            r += (char)((x >> (8 * i)) & 0xff);
        return r;
    }
    // Builds a small code object whose field values the round-trip test later checks by number. It
    // returns a new reference, or null if the constructor fails, and leaves the caller's reference
    // to consts alone.
    static OvObject *code_object(const char *filename, OvObject *consts)
    {
        // The size 4 is needed because the bytes hold two NULs, which would end a C string after
        // the "d".
        OvObject *code = OvString_FromStringAndSize("d\x00\x00S", 4);
        OvObject *names = Ov_BuildValue("(s)", "x");
        OvObject *varnames = Ov_BuildValue("(ss)", "a", "b");
        OvObject *empty = OvTuple_New(0);
        OvObject *fn = OvString_FromString(filename);
        OvObject *name = OvString_FromString("f");
        // Interning takes the address because it may put an already interned string in place of
        // this one. The release further down then acts on whichever string name holds by that
        // time.
        OvString_InternInPlace(&name);
        OvObject *lnotab = OvString_FromStringAndSize("\x00\x01", 2);
        // In order, the numbers are one positional argument, one keyword-only argument, two locals
        // and a stack size of three. The two locals match the names "a" and "b", and 7 is the
        // first line number.
        OvObject *co = (OvObject *)OvCode_New28(1, 1, 2, 3, CO_NEW_LOCALS, code, consts, names,
                                                varnames, empty, empty, fn, name, 7, lnotab);
        // The references made here are dropped whether or not the constructor succeeded.
        Ov_DECREF(code);
        Ov_DECREF(names);
        Ov_DECREF(varnames);
        Ov_DECREF(empty);
        Ov_DECREF(fn);
        Ov_DECREF(name);
        Ov_DECREF(lnotab);
        return co;
    }
    static std::string temp_path(const char *tag)
    {
        // The process id keeps test runs going on at the same time from sharing a file.
        return std::string("/tmp/halvet_marshal_") + tag + "_" + std::to_string(getpid());
    }
};

TEST_F(MarshalTest, ExactBytesOfScalars)
{
    // The type code "i" (69) comes first, then the value in four bytes, low byte first.
    EXPECT_EQ(hex(dumps(OvInt_FromLong(1))), "69 01 00 00 00");
    // After "l" (6C) comes a signed four-byte count of 15-bit digits, then each digit in two
    // bytes, lowest digit first. The value 1 needs one digit.
    EXPECT_EQ(hex(dumps(OvLong_FromLong(1))), "6C 01 00 00 00 01 00");
    // The sign travels in the digit count: FE FF FF FF is -2, so two digits and a negative value.
    // The magnitude 32768 is 0 + 1 * 32768, which gives the digits 0 and 1.
    EXPECT_EQ(hex(dumps(OvLong_FromLong(-32768))), "6C FE FF FF FF 00 00 01 00");
    EXPECT_EQ(hex(dumps(OvLong_FromLong(0))), "6C 00 00 00 00");
    // 2**30: the internal top digit 1 becomes the 15-bit digits 0, 0, 1.
    EXPECT_EQ(hex(dumps(OvLong_FromLongLong((Ov_longlong)1 << 30))),
              "6C 03 00 00 00 00 00 00 00 01 00");
    // dumps releases what it is given, so each shared object below gains a reference first to keep
    // its count level.
    Ov_INCREF(Ov_True);
    EXPECT_EQ(dumps(Ov_True), "T");
    Ov_INCREF(Ov_False);
    EXPECT_EQ(dumps(Ov_False), "F");
    Ov_INCREF(Ov_None);
    EXPECT_EQ(dumps(Ov_None), "N");
    Ov_INCREF(OvExc_StopIteration);
    EXPECT_EQ(dumps(OvExc_StopIteration), "S");
    Ov_INCREF(Ov_Ellipsis);
    EXPECT_EQ(dumps(Ov_Ellipsis), ".");
    // Version 1 writes a float as text behind a length byte, and 0x13 is the 19 characters that
    // follow. The literal is split because "\x13" followed directly by "0" would be read as one
    // longer hex escape.
    EXPECT_EQ(dumps(OvFloat_FromDouble(0.1), 1), std::string("f\x13") + "0.10000000000000001");
    std::string g = dumps(OvFloat_FromDouble(0.1), 2);
    // Version 2 uses the binary form: the code "g" and the eight bytes of a double, nine in all.
    EXPECT_EQ(g.size(), 9u);
    EXPECT_EQ(g[0], 'g');
    // Each part of the complex number has its own length byte: 1 for "1", then 2 for "-2".
    EXPECT_EQ(hex(dumps(OvComplex_FromDoubles(1.0, -2.0), 0)), hex(std::string("x\x01") + "1" + "\x02-2"));
    Ov_UCS2 e9 = 0xe9;
    // The length counts encoded bytes, not characters: U+00E9 is one character but two bytes in
    // UTF-8, C3 A9.
    EXPECT_EQ(hex(dumps(OvUnicodeUCS2_FromUnicode(&e9, 1))), "75 02 00 00 00 C3 A9");
}

TEST_F(MarshalTest, InternedStringsAreSharedFromVersionOne)
{
    OvObject *ab = OvString_InternFromString("ab");
    OvObject *t = OvTuple_Pack(2, ab, ab);
    // The first "ab" is written in full under "t" (74), and the second becomes "R" (52) with index
    // 0, its place among the "t" strings seen so far. Version 0 below has neither code and writes
    // both strings out under "s" (73).
    EXPECT_EQ(hex(dumps(t, 1, false)), "28 02 00 00 00 74 02 00 00 00 61 62 52 00 00 00 00");
    EXPECT_EQ(hex(dumps(t, 0, false)), "28 02 00 00 00 73 02 00 00 00 61 62 73 02 00 00 00 61 62");
    // A string that is not interned is never shared.
    OvObject *plain = OvString_FromString("ab");
    OvObject *t2 = OvTuple_Pack(2, plain, plain);
    EXPECT_EQ(hex(dumps(t2, 1)), "28 02 00 00 00 73 02 00 00 00 61 62 73 02 00 00 00 61 62");
    Ov_DECREF(plain);
    // Read back, the "t" string is interned and the reference is the same object.
    std::string data = dumps(t, 1, false);
    OvObject *back = loads(data);
    ASSERT_NE(back, nullptr);
    // Comparing pointers works because ab is still alive here: the reader interns its string and
    // so arrives at this same object. Releasing ab before this point would take away what the
    // check rests on.
    EXPECT_EQ(OvTuple_GET_ITEM(back, 0), ab);
    EXPECT_EQ(OvTuple_GET_ITEM(back, 1), ab);
    Ov_DECREF(back);
    Ov_DECREF(t);
    Ov_DECREF(ab);
}

TEST_F(MarshalTest, RoundTripsInEveryVersion)
{
    for (int version = 0; version <= 2; ++version) {
        Ov_UCS2 text[] = {'h', 0xe9, 0x20ac, 0xd800};
        // The array owns one reference to each value until the loop below releases it. Among the
        // edge cases, 1e300 * 1e10 overflows to infinity, 5e-324 is the smallest positive double,
        // and the string holds a NUL in its middle.
        OvObject *values[] = {
            OvInt_FromLong(-7),
            OvInt_FromLong(INT32_MIN),
            OvLong_FromLong(0),
            OvLong_FromLongLong(-((Ov_longlong)1 << 45) - 12345),
            OvLong_FromString("123456789012345678901234567890123456789", nullptr, 10),
            OvFloat_FromDouble(1.5),
            OvFloat_FromDouble(1e300 * 1e10),
            OvFloat_FromDouble(-1e300 * 1e10),
            OvFloat_FromDouble(5e-324),
            OvComplex_FromDoubles(0.5, -1e-7),
            OvString_FromStringAndSize("a\0b", 3),
            OvUnicodeUCS2_FromUnicode(text, 3),
            Ov_BuildValue("(is(N))", 1, "x", OvTuple_New(0)),
            Ov_BuildValue("[i[]s]", 2, "y"),
            Ov_BuildValue("{s:i,i:(i)}", "k", 1, 2, 3),
            OvSet_New(nullptr),
            OvFrozenSet_New(nullptr),
        };
        // Positions 15 and 16 are the set and the frozenset, 0 is the int -7 and 10 is the string
        // "a\0b". Adding or removing an entry before them means changing these indexes too.
        OvSet_Add(values[15], values[0]);
        OvSet_Add(values[15], values[10]);
        OvObject *items = Ov_BuildValue("(iii)", 1, 2, 3);
        // The empty frozenset is replaced by one built from a tuple in a single step, so its old
        // reference has to go first.
        Ov_DECREF(values[16]);
        values[16] = OvFrozenSet_New(items);
        Ov_DECREF(items);
        int i = 0;
        for (OvObject *v : values) {
            std::string what = "value " + std::to_string(i++);
            round_trip(v, version, what.c_str());
            Ov_DECREF(v);
        }
        // -0.0 keeps its sign; a NaN stays a NaN.
        for (double x : {-0.0, std::nan("")}) {
            // round_trip cannot check these two: -0.0 compares equal to 0.0, and a NaN is not
            // equal even to itself. The sign bit and isnan are looked at directly instead.
            OvObject *f = OvFloat_FromDouble(x);
            OvObject *s = OvMarshal_WriteObjectToString(f, version);
            ASSERT_NE(s, nullptr);
            OvObject *back = loads(std::string(OvString_AS_STRING(s), OvString_GET_SIZE(s)));
            ASSERT_NE(back, nullptr) << error();
            double y = OvFloat_AS_DOUBLE(back);
            if (std::isnan(x))
                EXPECT_TRUE(std::isnan(y)) << version;
            else
                EXPECT_TRUE(y == 0.0 && std::signbit(y)) << version;
            Ov_DECREF(back);
            Ov_DECREF(s);
            Ov_DECREF(f);
        }
        // Singletons come back as themselves.
        for (OvObject *v : {Ov_None, Ov_True, Ov_False, OvExc_StopIteration, Ov_Ellipsis}) {
            Ov_INCREF(v);
            OvObject *back = loads(dumps(v, version));
            // Identity is tested here, since an equal but separate object would be wrong for a
            // singleton.
            EXPECT_EQ(back, v);
            Ov_XDECREF(back);
        }
    }
}

TEST_F(MarshalTest, CodeObjectsRoundTrip)
{
    OvObject *inner = code_object("mod.ov", Ov_BuildValue("(Ns)", Ov_None, "doc"));
    ASSERT_NE(inner, nullptr) << error();
    // "N" hands the new long over to the tuple, while "O" adds a reference to inner, so the test
    // still owns inner and releases it at the end. Its index, 2, is the one looked up after
    // reading back.
    OvObject *consts = Ov_BuildValue("(NdO)", OvLong_FromLong(5), 2.5, inner);
    OvObject *outer = code_object("mod.ov", consts);
    ASSERT_NE(outer, nullptr) << error();
    for (int version = 0; version <= 2; ++version) {
        OvObject *s = OvMarshal_WriteObjectToString(outer, version);
        ASSERT_NE(s, nullptr) << error();
        EXPECT_EQ(OvString_AS_STRING(s)[0], 'c');
        OvObject *back = OvMarshal_ReadObjectFromString(OvString_AS_STRING(s), OvString_GET_SIZE(s));
        Ov_DECREF(s);
        ASSERT_NE(back, nullptr) << error();
        ASSERT_TRUE(OvCode_Check(back));
        // a is the copy just read and b the original, so fields are checked either against the
        // numbers given in code_object or against the original's objects.
        OvCodeObject *a = (OvCodeObject *)back, *b = (OvCodeObject *)outer;
        EXPECT_EQ(a->co_argcount, 1);
        EXPECT_EQ(a->co_kwonlyargcount, 1);
        EXPECT_EQ(a->co_nlocals, 2);
        EXPECT_EQ(a->co_stacksize, 3);
        EXPECT_EQ(a->co_flags, b->co_flags);
        EXPECT_EQ(a->co_firstlineno, 7);
        // The comparison gives 1 for equal, 0 for unequal and -1 for an error, so expecting 1 also
        // catches a comparison that raised.
        EXPECT_EQ(OvObject_RichCompareBool(a->co_code, b->co_code, Ov_EQ), 1);
        EXPECT_EQ(OvObject_RichCompareBool(a->co_lnotab, b->co_lnotab, Ov_EQ), 1);
        EXPECT_EQ(OvObject_RichCompareBool(a->co_varnames, b->co_varnames, Ov_EQ), 1);
        EXPECT_EQ(std::string(OvString_AS_STRING(a->co_filename)), "mod.ov");
        EXPECT_EQ(std::string(OvString_AS_STRING(a->co_name)), "f");
        // The nested code object shows that constants are read recursively. It is borrowed from
        // the tuple and goes away with back, so it is not released here.
        OvObject *c2 = OvTuple_GET_ITEM(a->co_consts, 2);
        ASSERT_TRUE(OvCode_Check(c2));
        EXPECT_EQ(std::string(OvString_AS_STRING(((OvCodeObject *)c2)->co_filename)), "mod.ov");
        Ov_DECREF(back);
    }
    Ov_DECREF(outer);
    Ov_DECREF(inner);
}

TEST_F(MarshalTest, CorruptDataRaisesWithoutOverAllocating)
{
    struct Case {
        std::string data;
        const char *error;
    };
    // A size of 0xfffffffe is -2 when signed and fails the range check. 0x7fffffff passes that
    // check, so those rows must fail on the missing data instead, without a block of that size
    // being reserved. For longs, the digits 1, 0 are refused because the top digit is zero, and
    // 0x8000 because a 15-bit digit ends at 0x7fff. The second "R" row has one "t" string before
    // it, so index 1 is already too high.
    const Case cases[] = {
        {"", "EOFError: EOF read where object expected"},
        {"(" + le32(1) + "0", "TypeError: NULL object in marshal data for tuple"},
        {"[" + le32(1) + "0", "TypeError: NULL object in marshal data for list"},
        {"<" + le32(1) + "0", "TypeError: NULL object in marshal data for set"},
        {"l" + le32(2) + std::string("\x01\x00\x00\x00", 4), "ValueError: bad marshal data (unnormalized long data)"},
        {"l" + le32(1) + std::string("\x00\x80", 2), "ValueError: bad marshal data (digit out of range in long)"},
        {"l\xff\xff\xff\x7f", "ValueError: bad marshal data (digit out of range in long)"},
        {"l" + le32(0x80000000u), "ValueError: bad marshal data (long size out of range)"},
        {"s\xff\xff\xff\x7f", "EOFError: EOF read where object expected"},
        {"t\xff\xff\xff\x7f" "abc", "EOFError: EOF read where object expected"},
        {"u\xff\xff\xff\x7f", "EOFError: EOF read where object expected"},
        {"s" + le32(0xfffffffeu), "ValueError: bad marshal data (string size out of range)"},
        {"u" + le32(0xfffffffeu), "ValueError: bad marshal data (unicode size out of range)"},
        {"(" + le32(0xfffffffeu), "ValueError: bad marshal data (tuple size out of range)"},
        {"[" + le32(0xfffffffeu), "ValueError: bad marshal data (list size out of range)"},
        {">" + le32(0xfffffffeu), "ValueError: bad marshal data (set size out of range)"},
        {"(\xff\xff\xff\x7fNN", "EOFError: EOF read where object expected"},
        {"[\xff\xff\xff\x7f?", "ValueError: bad marshal data (unknown type code)"},
        {"R" + le32(0), "ValueError: bad marshal data (string ref out of range)"},
        {"(" + le32(2) + "t" + le32(1) + "a" + "R" + le32(1), "ValueError: bad marshal data (string ref out of range)"},
        {"?", "ValueError: bad marshal data (unknown type code)"},
        {"Z", "ValueError: bad marshal data (unknown type code)"},
        {B("s\x03\x00\x00\x00" "ab"), "EOFError: EOF read where object expected"},
        {B("g\x00\x00"), "EOFError: EOF read where object expected"},
        {"f\x05" "1.5", "EOFError: EOF read where object expected"},
        {"f", "EOFError: EOF read where object expected"},
        {"f\x03" "1.x", "ValueError: could not convert string to float: 1.x"},
        {"y" + std::string(12, '\0'), "EOFError: EOF read where object expected"},
        {B("u\x01\x00\x00\x00\xff"), "UnicodeDecodeError: <none>"},
        {"{[" + le32(0) + B("i\x01\x00\x00\x00") + "0", "TypeError: <none>"},
    };
    for (const Case &c : cases) {
        OvObject *v = loads(c.data);
        // These are EXPECT checks so that one bad row does not hide the rest, and the hex dump
        // tells which row failed.
        EXPECT_EQ(v, nullptr) << hex(c.data);
        std::string e = error();
        if (std::string(c.error).find("<none>") != std::string::npos)
            EXPECT_EQ(e.substr(0, e.find(':')), std::string(c.error).substr(0, std::string(c.error).find(':'))) << hex(c.data);
        else
            EXPECT_EQ(e, c.error) << hex(c.data);
        Ov_XDECREF(v);
    }
}

TEST_F(MarshalTest, ShortFieldsReadAsAllOnesAboveThePresentBytes)
{
    OvObject *v = loads(std::string("i\x01", 2));
    ASSERT_NE(v, nullptr);
    // One byte, 01, is present and the three missing ones count as FF, giving 0xFFFFFF01, which is
    // -255. With no bytes at all the value is -1, and neither case raises an EOFError.
    EXPECT_EQ(OvInt_AS_LONG(v), -255);
    Ov_DECREF(v);
    v = loads("i");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(OvInt_AS_LONG(v), -1);
    Ov_DECREF(v);
    // The 64-bit form reads as a long.
    v = loads("I" + le32(0) + le32(1));
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(OvLong_CheckExact(v));
    EXPECT_EQ(OvLong_AsLongLong(v), (Ov_longlong)1 << 32);
    Ov_DECREF(v);
    // The null code at the top reads as null with no exception.
    EXPECT_EQ(loads("0"), nullptr);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    // Extra bytes are ignored.
    v = loads(std::string("i\x05\x00\x00\x00zzz", 8));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(OvInt_AS_LONG(v), 5);
    Ov_DECREF(v);
    // A dict pair whose value is null is skipped; the dict ends at a null key.
    v = loads("{" + B("i\x01\x00\x00\x00") + "0" + "i" + le32(2) + "N" + "0");
    ASSERT_NE(v, nullptr) << error();
    EXPECT_EQ(OvDict_Size(v), 1);
    EXPECT_EQ(OvDict_GetItemString(v, "x"), nullptr);
    Ov_DECREF(v);
}

TEST_F(MarshalTest, NestingLimitsAndUnmarshallableObjects)
{
    // Gives depth lists in all: the empty innermost one and depth - 1 around it. OvList_SET_ITEM
    // takes over the reference to v, so nothing is released inside the loop.
    auto nested = [](int depth) {
        OvObject *v = OvList_New(0);
        for (int i = 1; i < depth; ++i) {
            OvObject *outer = OvList_New(1);
            OvList_SET_ITEM(outer, 0, v);
            v = outer;
        }
        return v;
    };
    std::string ok = dumps(nested(2000));
    // Each list costs five bytes, its "[" and a four-byte size, and the empty innermost one costs
    // the same. 2000 levels is the deepest that can be written, as the next line shows with 2001.
    EXPECT_EQ(ok.size(), 2000u * 5);
    EXPECT_EQ(dumps(nested(2001)), "<error: ValueError: object too deeply nested to marshal>");
    OvObject *back = loads(ok);
    EXPECT_NE(back, nullptr) << error();
    Ov_XDECREF(back);
    std::string deep;
    // The writer refuses this depth, so the data is put together by hand: 2001 list headers around
    // one None. The reader has its own limit and its own message.
    for (int i = 0; i < 2001; ++i)
        deep += "[" + le32(1);
    deep += "N";
    EXPECT_EQ(loads(deep), nullptr);
    EXPECT_EQ(error(), "ValueError: recursion limit exceeded");

    OvObject *self = OvList_New(0);
    // A list that contains itself nests without end, so the depth limit is what stops the writer.
    // The slice deletion below breaks the cycle; without it the list would keep itself alive after
    // the release.
    OvList_Append(self, self);
    EXPECT_EQ(dumps(self, 2, false), "<error: ValueError: object too deeply nested to marshal>");
    OvList_SetSlice(self, 0, 1, nullptr);
    Ov_DECREF(self);

    // Types are tested exactly: a type object and a tuple subclass instance are
    // unmarshallable.
    Ov_INCREF(&OvInt_Type);
    EXPECT_EQ(dumps((OvObject *)&OvInt_Type), "<error: ValueError: unmarshallable object>");
    // Calling the type object with a name, a tuple of bases and an empty dict makes a new class,
    // here a subclass of tuple.
    OvObject *sub = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){}", "T", &OvTuple_Type);
    ASSERT_NE(sub, nullptr) << error();
    // The outer parentheses form the argument list and the inner ones the single argument, so the
    // class is called with the tuple (3,).
    OvObject *three = OvObject_CallFunction(sub, "((i))", 3);
    ASSERT_NE(three, nullptr) << error();
    EXPECT_EQ(dumps(three), "<error: ValueError: unmarshallable object>");
    Ov_DECREF(sub);
    // A str subclass goes through its buffer as a plain string.
    sub = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){}", "S", &OvString_Type);
    ASSERT_NE(sub, nullptr) << error();
    std::string data = dumps(OvObject_CallFunction(sub, "s", "hey"));
    EXPECT_EQ(hex(data), "73 03 00 00 00 68 65 79");
    back = loads(data);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(OvString_CheckExact(back));
    Ov_DECREF(back);
    Ov_DECREF(sub);
    // A write error does not stop the writer: later values are still written and the error
    // is reported at the end.
    OvObject *mixed = Ov_BuildValue("(Oi)", &OvInt_Type, 1);
    FILE *fp = tmpfile();
    OvMarshal_WriteObjectToFile(mixed, fp, 2);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    // The tuple code takes 1 byte, its size 4, the value that cannot be written 1, and the int
    // after it 5. The total of 11 shows that writing went on past the bad item.
    EXPECT_EQ(ftell(fp), 1 + 4 + 1 + 5);
    fclose(fp);
    Ov_DECREF(mixed);
}

TEST_F(MarshalTest, StreamsAndSmallFieldReaders)
{
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fwrite("\xff\xff\x00\x80\x01", 1, 5, fp);
    rewind(fp);
    // Shorts are signed and stored low byte first: FF FF is -1, and 00 80 is 0x8000, or -32768.
    EXPECT_EQ(OvMarshal_ReadShortFromFile(fp), -1);
    EXPECT_EQ(OvMarshal_ReadShortFromFile(fp), -32768);
    EXPECT_EQ(OvMarshal_ReadLongFromFile(fp), (Ov_long)0xffffff01u);  // one byte left
    EXPECT_EQ(OvMarshal_ReadLongFromFile(nullptr), -1);
    EXPECT_EQ(OvMarshal_ReadShortFromFile(nullptr), -1);
    fclose(fp);

    // Consecutive values on one stream, and a long written with WriteLongToFile.
    fp = tmpfile();
    // This writes four bare bytes with no type code, so they must be read back with
    // OvMarshal_ReadLongFromFile before any object is read.
    OvMarshal_WriteLongToFile(0x01020304, fp, 0);
    OvObject *a = Ov_BuildValue("(is)", 1, "a");
    OvMarshal_WriteObjectToFile(a, fp, 2);
    // The same value is written in two versions in a row; the reader is not told the version and
    // must stop exactly where each value ends.
    OvMarshal_WriteObjectToFile(a, fp, 1);
    rewind(fp);
    EXPECT_EQ(OvMarshal_ReadLongFromFile(fp), 0x01020304);
    for (int i = 0; i < 2; ++i) {
        OvObject *b = OvMarshal_ReadObjectFromFile(fp);
        ASSERT_NE(b, nullptr) << error();
        EXPECT_EQ(OvObject_RichCompareBool(a, b, Ov_EQ), 1);
        Ov_DECREF(b);
    }
    EXPECT_EQ(OvMarshal_ReadObjectFromFile(fp), nullptr);
    EXPECT_EQ(error(), "EOFError: EOF read where object expected");
    fclose(fp);
    Ov_DECREF(a);

    // A huge length from a stream fails at the end of the data.
    fp = tmpfile();
    // The file holds eight bytes: the code, a length of 0x7fffffff and three characters. The
    // literal is split so that the "a" is not taken as part of the hex escape.
    fwrite("s\xff\xff\xff\x7f" "abc", 1, 8, fp);
    rewind(fp);
    EXPECT_EQ(OvMarshal_ReadObjectFromFile(fp), nullptr);
    EXPECT_EQ(error(), "EOFError: EOF read where object expected");
    fclose(fp);
    fp = tmpfile();
    // One good digit, 1, is followed by nothing. A long that runs out of digits reports a bad
    // digit here, not the end of the data.
    fwrite("l\xff\xff\xff\x7f\x01\x00", 1, 7, fp);
    rewind(fp);
    EXPECT_EQ(OvMarshal_ReadObjectFromFile(fp), nullptr);
    EXPECT_EQ(error(), "ValueError: bad marshal data (digit out of range in long)");
    fclose(fp);
    fp = tmpfile();
    fwrite("(\xff\xff\xff\x7fN", 1, 6, fp);
    rewind(fp);
    EXPECT_EQ(OvMarshal_ReadObjectFromFile(fp), nullptr);
    EXPECT_EQ(error(), "EOFError: EOF read where object expected");
    fclose(fp);

    // The last object of a small and of a 300 KiB file.
    for (size_t size : {(size_t)1000, (size_t)300 * 1024}) {
        OvObject *big = OvString_FromStringAndSize(nullptr, (Ov_ssize_t)size);
        // The string was created from a null pointer, so its bytes have no set contents until this
        // fills them.
        memset(OvString_AS_STRING(big), 'q', size);
        OvObject *value = Ov_BuildValue("(iN)", 8, big);
        fp = tmpfile();
        fwrite("HEAD", 1, 4, fp);
        OvMarshal_WriteObjectToFile(value, fp, 2);
        // Reading has to start after the four bytes of "HEAD", at the current position and not at
        // the start of the file. C also requires a seek or flush between writing and reading on
        // one stream.
        fseek(fp, 4, SEEK_SET);
        OvObject *back = OvMarshal_ReadLastObjectFromFile(fp);
        ASSERT_NE(back, nullptr) << error();
        EXPECT_EQ(OvObject_RichCompareBool(back, value, Ov_EQ), 1) << size;
        Ov_DECREF(back);
        Ov_DECREF(value);
        fclose(fp);
    }
}

TEST_F(MarshalTest, TheModule)
{
    initmarshal();
    ASSERT_EQ(OvErr_Occurred(), nullptr);
    // The lookup gives a borrowed reference, so m is not released at the end.
    OvObject *m = OvDict_GetItemString(interp->modules, "marshal");
    ASSERT_NE(m, nullptr);
    OvObject *version = OvObject_GetAttrString(m, "version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(OvInt_AS_LONG(version), 2);
    Ov_DECREF(version);
    OvObject *doc = OvObject_GetAttrString(m, "__doc__");
    // rfind with position 0 can match at the very start alone, so this asks whether the doc string
    // begins with the text.
    EXPECT_EQ(str(doc).rfind("This module contains functions that can read and write Orvane values in\na binary format.", 0), 0u);
    Ov_XDECREF(doc);

    OvObject *s = OvObject_CallMethod(m, "dumps", "(i)", 1);
    ASSERT_NE(s, nullptr) << error();
    EXPECT_EQ(hex(std::string(OvString_AS_STRING(s), OvString_GET_SIZE(s))), "69 01 00 00 00");
    Ov_DECREF(s);
    s = OvObject_CallMethod(m, "dumps", "di", 0.1, 1);
    ASSERT_NE(s, nullptr);
    // Version 1 writes 0.1 as text: the code, the length byte and 19 characters make 21.
    EXPECT_EQ(OvString_GET_SIZE(s), 21);
    Ov_DECREF(s);
    // The length 9 covers the five bytes of the int and the four of "junk", which loads ignores.
    // "s#" is needed because the data holds NULs.
    OvObject *v = OvObject_CallMethod(m, "loads", "s#", "i\x01\x00\x00\x00junk", (Ov_ssize_t)9);
    ASSERT_NE(v, nullptr) << error();
    EXPECT_EQ(OvInt_AS_LONG(v), 1);
    Ov_DECREF(v);
    // The C reader returns null with no exception for this data, whereas the module function has
    // to raise something and reports a TypeError.
    EXPECT_EQ(OvObject_CallMethod(m, "loads", "s", "0"), nullptr);
    EXPECT_EQ(error(), "TypeError: NULL object in marshal data for object");
    OvObject *fn = OvObject_GetAttrString(m, "dumps");
    EXPECT_EQ(OvObject_CallMethod(m, "dumps", "O", fn), nullptr);
    EXPECT_EQ(error(), "ValueError: unmarshallable object");
    Ov_DECREF(fn);
    EXPECT_EQ(OvObject_CallMethod(m, "dump", "is", 1, "notafile"), nullptr);
    EXPECT_EQ(error(), "TypeError: marshal.dump() 2nd arg must be file");
    EXPECT_EQ(OvObject_CallMethod(m, "load", "s", "notafile"), nullptr);
    EXPECT_EQ(error(), "TypeError: marshal.load() arg must be file");

    // dump to a file, load back from it reopened, value after value.
    std::string path = temp_path("dump");
    OvObject *f = OvFile_FromString(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << error();
    OvObject *value = Ov_BuildValue("{s:(ifs)}", "k", 1, 2.5, "z");
    OvObject *r = OvObject_CallMethod(m, "dump", "OO", value, f);
    EXPECT_EQ(r, Ov_None) << error();
    Ov_XDECREF(r);
    r = OvObject_CallMethod(m, "dump", "OOi", value, f, 0);
    Ov_XDECREF(r);
    // Closing first makes sure that buffered output has reached the file before it is opened again
    // for reading.
    Ov_XDECREF(OvObject_CallMethod(f, "close", nullptr));
    Ov_DECREF(f);
    f = OvFile_FromString(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 2; ++i) {
        OvObject *back = OvObject_CallMethod(m, "load", "O", f);
        ASSERT_NE(back, nullptr) << error();
        EXPECT_EQ(OvObject_RichCompareBool(back, value, Ov_EQ), 1);
        Ov_DECREF(back);
    }
    EXPECT_EQ(OvObject_CallMethod(m, "load", "O", f), nullptr);
    EXPECT_EQ(error(), "EOFError: EOF read where object expected");
    Ov_XDECREF(OvObject_CallMethod(f, "close", nullptr));
    // A closed file reads as empty data.
    EXPECT_EQ(OvObject_CallMethod(m, "load", "O", f), nullptr);
    EXPECT_EQ(error(), "EOFError: EOF read where object expected");
    Ov_DECREF(f);
    Ov_DECREF(value);
    unlink(path.c_str());
}

}  // namespace
