// Machine integers: the small-int cache and block allocator, the arithmetic slots with their
// overflow hand-over to long, conversions, text forms, parsing, and the index conversions of
// the number protocol. Also the float record's allocator and the signal check.
#include "ctorfixture.h"
#include "fixture.h"
#include <cmath>
#include <regex>
#include <string>

namespace {

// Calls the int type's slots and C functions directly on hand-built operands and compares the
// kind, value, reference counts and error text of what comes back. Most tests walk a table of
// cases: operands come from OvInt_FromLong, go to a slot reached through nb(), and the result
// passes to expect_num, which tells an int from a long and releases it. Conversion tests use stub
// types whose slots answer with the shared slot_answer, so a test sets it before the call and
// clears it afterwards. The free lists and the small-int cache outlive a single test, so the
// allocator tests mostly measure against a starting count, and SetUp runs the cache's start-up
// again before every test.
class IntTest : public OvTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, then the cache. Start-up is repeated on a cache that may
        // already be filled, so it has to keep existing entries. A failed assertion here makes
        // GoogleTest skip the test body.
        OvTest::SetUp();
        ASSERT_EQ(_OvInt_Init(), 1);
    }


    // Slots are taken straight from the type's table, so a NotImplemented answer reaches the test
    // itself instead of leading to a second try with the other operand's type.
    static OvNumberMethods *nb() { return OvInt_Type.tp_as_number; }
};

// An integer result: the kind of object and its value.
struct Num {
    // The kind is kept beside the value because the same number can come back as either: 6 % -3 is
    // expected as the int 0, but MIN % -1 as the long 0.
    bool is_long;
    int64_t value;
};
Num I(int64_t v) { return {false, v}; }
Num L(int64_t v) { return {true, v}; }

// Checks (and releases) a result against the expected kind and value.
void expect_num(OvObject *r, Num want, const std::string &what)
{
    // A failed ASSERT returns from this helper only. The caller's loop goes on with its next case,
    // and the rejected result is then not released.
    ASSERT_NE(r, nullptr) << what;
    if (want.is_long) {
        ASSERT_TRUE(OvLong_CheckExact(r)) << what << " gave " << Ov_TYPE(r)->tp_name;
        // The value is read back through 64 bits, so a long in the case tables has to fit int64_t.
        EXPECT_EQ(OvLong_AsLongLong(r), want.value) << what;
    } else {
        ASSERT_TRUE(OvInt_CheckExact(r)) << what << " gave " << Ov_TYPE(r)->tp_name;
        EXPECT_EQ(OvInt_AS_LONG(r), want.value) << what;
    }
    // The helper uses up one reference to r. A caller that holds only a borrowed pointer, such as
    // a tuple item, must raise the count before the call, as the Divmod test does.
    Ov_DECREF(r);
}

// The result is a long even where the value would fit an int, as with big(123456). That lets the
// conversion tests feed in a small long.
OvObject *big(int64_t v) { return OvLong_FromLongLong(v); }

// A long of magnitude 2**70 with the given sign, built from its bytes.
OvObject *two_to_70(bool negative)
{
    // The lowest byte comes first, so the last of the nine has weight 2**64, and 0x40 is 2**6,
    // which gives 2**70. The top bit of that byte is clear, so the number is positive.
    unsigned char bytes[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0x40};
    OvObject *v = _OvLong_FromByteArray(bytes, sizeof bytes, 1, 0);
    if (!negative)
        return v;
    // Negation yields a separate object, so the positive long is released here and the caller owns
    // just the negative one.
    OvObject *n = OvLong_Type.tp_as_number->nb_negative(v);
    Ov_DECREF(v);
    return n;
}

// A subclass of int and a number type whose conversion slots answer a preset object.
OvTypeObject SubInt_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "subint",
    .tp_basicsize = sizeof(OvIntObject),
    .tp_itemsize = 0,
    .tp_dealloc = [](OvObject *o) { OvObject_Free(o); },
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_INT_SUBCLASS,
    .tp_base = &OvInt_Type,
};

// The object comes from the general object allocator and goes back through OvObject_Free, the
// tp_dealloc of its type, and not through the int blocks. SubInt_Type fills in no number table, so
// the tests hand such instances to int's own slots.
OvObject *new_subint(Ov_long v)
{
    OvIntObject *o = (OvIntObject *)_OvObject_New(&SubInt_Type);
    o->ob_ival = v;
    return (OvObject *)o;
}

// This pointer owns nothing: the test keeps the object alive for as long as a slot may run. With
// null the slots fail without setting an exception, so a test that expects an error sets one
// beforehand.
OvObject *slot_answer = nullptr;  // what the converter's slots return (a new reference each)
// Both slots of the long converter answer with the same object, so the result cannot show which
// one ran. This count can.
int long_slot_calls = 0;

// The count goes up before the pointer is handed out. The conversion under test owns that new
// reference, and the tests check that it drops it even when it rejects the answer.
OvObject *answer(OvObject *) { return slot_answer ? (Ov_INCREF(slot_answer), slot_answer) : nullptr; }
OvObject *answer_long(OvObject *o)
{
    long_slot_calls++;
    return answer(o);
}

// One function stands behind all three slots, so a test chooses the answer and the function under
// test chooses the slot. nb_long stays null, which leaves nb_int as the way to an integer.
OvNumberMethods converter_number = {
    .nb_int = answer,
    .nb_float = answer,
    .nb_index = answer,
};
// Here both integer slots are filled, so a conversion has a choice to make, and only nb_long goes
// through the counting function.
OvNumberMethods converter_long_number = {
    .nb_int = answer,
    .nb_long = answer_long,
};

// The type has neither the int subclass flag nor a base, so an instance does not pass for an int
// and a conversion has to go through the number table.
OvTypeObject Converter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "converter",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = [](OvObject *o) { OvObject_Free(o); },
    .tp_as_number = &converter_number,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

OvTypeObject LongConverter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "longconverter",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = [](OvObject *o) { OvObject_Free(o); },
    .tp_as_number = &converter_long_number,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// The converter types have the size of a bare object header, so there is no value field to set
// after allocation.
OvObject *new_plain(OvTypeObject *tp) { return _OvObject_New(tp); }

// The flags say nothing about float, so the link through tp_base is what marks an instance as a
// kind of float.
OvTypeObject SubFloat_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "subfloat",
    .tp_basicsize = sizeof(OvFloatObject),
    .tp_itemsize = 0,
    .tp_dealloc = [](OvObject *o) { OvObject_Free(o); },
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_base = &OvFloat_Type,
};

}  // namespace

// ---- Allocation and the small-int cache ----

TEST_F(IntTest, Layout)
{
    // The value starts at 16, behind the reference count and the type pointer, and takes 4 bytes.
    // Alignment to 8 rounds the resulting 20 up to 24.
    EXPECT_EQ(sizeof(OvIntObject), 24u);
    EXPECT_EQ(offsetof(OvIntObject, ob_ival), 16u);
    EXPECT_EQ(OvInt_Type.tp_basicsize, 24);
    EXPECT_STREQ(OvInt_Type.tp_name, "int");
    EXPECT_EQ(OvInt_Type.tp_flags, Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES |
                                       Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_INT_SUBCLASS);
    EXPECT_EQ(OvInt_Type.tp_repr, OvInt_Type.tp_str);
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test and the rest of the doc string is left open.
    EXPECT_EQ(std::string(OvInt_Type.tp_doc).rfind("int(x=0) -> int or long\nint(x, base=10) -> int or long\n\n", 0), 0u);
    EXPECT_EQ(OvInt_GetMax(), 2147483647);
}

TEST_F(IntTest, SmallIntsAreShared)
{
    // The shared range runs from -5 to 256 inclusive. Both ends are tested together with their
    // neighbours just outside, -6 and 257, and with the two extremes of the 32-bit value.
    struct {
        Ov_long v;
        bool shared;
    } cases[] = {{256, true}, {257, false}, {-5, true}, {-6, false}, {0, true},
                 {2147483647, false}, {-2147483647 - 1, false}};
    for (auto c : cases) {
        OvObject *a = OvInt_FromLong(c.v);
        OvObject *b = OvInt_FromLong(c.v);
        ASSERT_NE(a, nullptr);
        // Both references are still held at this point. If a were released before b was made, an
        // unshared value could get the same address again from the free list and look shared.
        EXPECT_EQ(a == b, c.shared) << c.v;
        EXPECT_EQ(OvInt_AS_LONG(a), c.v);
        EXPECT_EQ(OvInt_AS_LONG(b), c.v);
        Ov_DECREF(a);
        Ov_DECREF(b);
    }
}

TEST_F(IntTest, FreedIntsAreReused)
{
    // 1000 lies above the shared range, so the release below really frees the object. A small int
    // would stay alive through the cache's reference.
    OvObject *a = OvInt_FromLong(1000);
    EXPECT_EQ(Ov_REFCNT(a), 1);
    Ov_DECREF(a);
    // No other int may be created between the release and this call, because it would take the
    // freed slot first.
    OvObject *b = OvInt_FromLong(2000);
    EXPECT_EQ(a, b);  // popped from the head of the free list
    EXPECT_EQ(OvInt_AS_LONG(b), 2000);
    EXPECT_EQ(Ov_TYPE(b), &OvInt_Type);
    Ov_DECREF(b);
}

TEST_F(IntTest, ClearFreeListCountsLiveIntsAndFreesEmptyBlocks)
{
    // The call returns the number of ints still alive. Other parts of the runtime may hold some
    // too, so later counts are compared with this one and not with fixed numbers.
    int base = OvInt_ClearFreeList();
    // From -5 to 256 there are 5 negative values, zero and 256 positive ones: 262 in all.
    EXPECT_GE(base, 262);  // the cache holds every small int
    std::vector<OvObject *> held;
    // Values from 100000 up lie outside the cache, so each one is an object of its own and the
    // live count grows by exactly 500.
    for (int i = 0; i < 500; i++)
        held.push_back(OvInt_FromLong(100000 + i));
    EXPECT_EQ(OvInt_ClearFreeList(), base + 500);
    // Values survive the rebuild of the free list.
    for (int i = 0; i < 500; i++)
        EXPECT_EQ(OvInt_AS_LONG(held[i]), 100000 + i);
    // Releasing every second int leaves holes between live neighbours. A block with a live int has
    // to stay where it is, since the pointers in held refer into it.
    for (int i = 0; i < 500; i += 2)
        Ov_DECREF(held[i]);
    EXPECT_EQ(OvInt_ClearFreeList(), base + 250);
    // New ints fill the holes left in the kept blocks.
    for (int i = 0; i < 500; i += 2)
        held[i] = OvInt_FromLong(-100000 - i);
    EXPECT_EQ(OvInt_ClearFreeList(), base + 500);
    // Odd places keep their first value and even ones hold the new negative value: 100003 at 3,
    // -100004 at 4. A hole handed out while still in use would show up as a wrong number here.
    for (int i = 0; i < 500; i++)
        EXPECT_EQ(OvInt_AS_LONG(held[i]), i % 2 ? 100000 + i : -100000 - i);
    for (OvObject *o : held)
        Ov_DECREF(o);
    // With all 500 released the count is back at the start, so neither the clearing nor the
    // refilling has lost or added a live int.
    EXPECT_EQ(OvInt_ClearFreeList(), base);
}

TEST_F(IntTest, FiniReportsUnfreedIntsUnderVerbose)
{
    int saved = Ov_VerboseFlag;
    // The report depends on this process-wide flag. Level 1 gives the summary line, and level 2,
    // used further down, also lists the ints that are still alive.
    Ov_VerboseFlag = 1;
    testing::internal::CaptureStderr();
    OvInt_Fini();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "# cleanup ints\n");

    // Without a cache, new small ints are fresh objects.
    OvObject *a = OvInt_FromLong(7);
    OvObject *b = OvInt_FromLong(7);
    EXPECT_NE(a, b);
    Ov_DECREF(b);

    testing::internal::CaptureStderr();
    OvInt_Fini();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "# cleanup ints: 1 unfreed int\n");
    // The live 7 went back into the empty cache, and start-up keeps it there.
    OvObject *c = OvInt_FromLong(7);
    EXPECT_EQ(c, a);
    Ov_DECREF(c);
    // Start-up must not replace the 7 already in the cache. If it did, the next request would
    // return an object other than a.
    ASSERT_EQ(_OvInt_Init(), 1);
    c = OvInt_FromLong(7);
    EXPECT_EQ(c, a);
    Ov_DECREF(c);

    OvObject *d = OvInt_FromLong(123456);
    Ov_VerboseFlag = 2;
    testing::internal::CaptureStderr();
    OvInt_Fini();
    std::string out = testing::internal::GetCapturedStderr();
    // Addresses change from run to run, so the listing is matched by pattern. Separate searches
    // also leave the order of the two entries open.
    EXPECT_TRUE(std::regex_search(out, std::regex("^# cleanup ints: 2 unfreed ints\n")));
    // The 7 is listed with two references, the test's own and the cache's. 123456 is outside the
    // cache and has just the test's.
    EXPECT_TRUE(std::regex_search(
        out, std::regex("#   <int at [0-9A-F]{16}, refcnt=2, val=7>\n")))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("#   <int at [0-9A-F]{16}, refcnt=1, val=123456>\n")))
        << out;
    Ov_VerboseFlag = saved;
    Ov_DECREF(d);
    // The other reference to the 7 is the cache's again.
    EXPECT_EQ(OvInt_FromLong(7), a);
    // Two references are dropped: the one from creating a, and the one from the call just above,
    // whose result was only compared. The cache keeps its own.
    Ov_DECREF(a);
    Ov_DECREF(a);
}

// ---- Arithmetic ----

TEST_F(IntTest, BinarySlots)
{
    // MIN is written as a difference because the literal 2147483648 does not itself fit the 32-bit
    // value type.
    const Ov_long MIN = -2147483647 - 1, MAX = 2147483647;
    // Many rows come in pairs around the overflow limit. 46340 * 46340 is 2147395600 and still an
    // int, while 46341 * 46341 is 2147488281, above 2147483647, and so becomes a long. In the same
    // way 1 << 30 stays an int and 1 << 31 does not, yet -1 << 31 is exactly MIN and fits.
    struct Case {
        const char *name;
        OvBinaryFunc slot;
        // Division rounds towards minus infinity, unlike C's. -7 / 2 is -3.5 and gives -4, which
        // leaves -7 - (-4 * 2) = 1, so the remainder takes the divisor's sign. Right shifts round
        // the same way: -5 >> 1 gives -3, and a count past the width gives 0 or -1 according to
        // the sign.
        Ov_long a, b;
        // MIN // -1 is 2147483648 and needs a long. MIN % -1 takes the same way out, so its 0 is
        // expected as a long although it would fit an int.
        Num want;
    } cases[] = {
        {"add", nb()->nb_add, 1, 2, I(3)},
        {"add", nb()->nb_add, MAX, 1, L(2147483648LL)},
        {"add", nb()->nb_add, MIN, -1, L(-2147483649LL)},
        {"add", nb()->nb_add, MAX, MIN, I(-1)},
        {"add", nb()->nb_add, -5, 3, I(-2)},
        {"sub", nb()->nb_subtract, 5, 7, I(-2)},
        {"sub", nb()->nb_subtract, MIN, 1, L(-2147483649LL)},
        {"sub", nb()->nb_subtract, MAX, -1, L(2147483648LL)},
        {"sub", nb()->nb_subtract, -1, MAX, I(MIN)},
        {"sub", nb()->nb_subtract, 0, MIN, L(2147483648LL)},
        {"mul", nb()->nb_multiply, 65536, 65536, L(4294967296LL)},
        {"mul", nb()->nb_multiply, 46341, 46341, L(2147488281LL)},
        {"mul", nb()->nb_multiply, 46340, 46340, I(2147395600)},
        {"mul", nb()->nb_multiply, -46341, 46341, L(-2147488281LL)},
        {"mul", nb()->nb_multiply, MIN, 1, I(MIN)},
        {"mul", nb()->nb_multiply, MIN, -1, L(2147483648LL)},
        {"mul", nb()->nb_multiply, -1, MIN, L(2147483648LL)},
        {"mul", nb()->nb_multiply, -7, 6, I(-42)},
        {"floordiv", nb()->nb_floor_divide, -7, 2, I(-4)},
        {"floordiv", nb()->nb_floor_divide, 7, -2, I(-4)},
        {"floordiv", nb()->nb_floor_divide, 7, 2, I(3)},
        {"floordiv", nb()->nb_floor_divide, MIN, -1, L(2147483648LL)},
        {"floordiv", nb()->nb_floor_divide, MIN, 1, I(MIN)},
        {"div", nb()->nb_divide, -7, 2, I(-4)},
        {"div", nb()->nb_divide, MIN, -1, L(2147483648LL)},
        {"mod", nb()->nb_remainder, -7, 2, I(1)},
        {"mod", nb()->nb_remainder, 7, -2, I(-1)},
        {"mod", nb()->nb_remainder, -7, -2, I(-1)},
        {"mod", nb()->nb_remainder, 6, -3, I(0)},
        {"mod", nb()->nb_remainder, MIN, -1, L(0)},
        {"lshift", nb()->nb_lshift, 1, 31, L(2147483648LL)},
        {"lshift", nb()->nb_lshift, 1, 30, I(1073741824)},
        {"lshift", nb()->nb_lshift, -1, 31, I(MIN)},
        {"lshift", nb()->nb_lshift, 3, 40, L(3LL << 40)},
        {"lshift", nb()->nb_lshift, -3, 32, L(-(3LL << 32))},
        {"lshift", nb()->nb_lshift, 0, 100, I(0)},
        {"lshift", nb()->nb_lshift, 5, 0, I(5)},
        {"rshift", nb()->nb_rshift, 5, 40, I(0)},
        {"rshift", nb()->nb_rshift, -5, 40, I(-1)},
        {"rshift", nb()->nb_rshift, -5, 1, I(-3)},
        {"rshift", nb()->nb_rshift, MIN, 31, I(-1)},
        {"and", nb()->nb_and, 12, 10, I(8)},
        {"and", nb()->nb_and, -1, 255, I(255)},
        {"or", nb()->nb_or, 12, 10, I(14)},
        {"or", nb()->nb_or, -256, 255, I(-1)},
        {"xor", nb()->nb_xor, 12, 10, I(6)},
        {"xor", nb()->nb_xor, MIN, -1, I(MAX)},
    };
    for (const Case &c : cases) {
        OvObject *a = OvInt_FromLong(c.a), *b = OvInt_FromLong(c.b);
        // The counts are read after both operands exist. If a row named the same small int twice,
        // a and b would be one object with both references already counted.
        Ov_ssize_t ra = Ov_REFCNT(a), rb = Ov_REFCNT(b);
        std::string what =
            std::string(c.name) + "(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
        expect_num(c.slot(a, b), c.want, what);
        // The comparison has to follow expect_num, which releases the result. For 5 << 0 the
        // result is the shared 5, the same object as a, and until its release it adds one to the
        // count.
        EXPECT_EQ(Ov_REFCNT(a) - ra, a == b ? Ov_REFCNT(b) - rb : 0) << what;
        EXPECT_EQ(Ov_REFCNT(a), a == b ? rb : ra) << what;
        Ov_DECREF(a);
        Ov_DECREF(b);
    }
}

TEST_F(IntTest, Divmod)
{
    struct {
        Ov_long a, b;
        // Quotient and remainder satisfy q * b + r = a: for 7 and -2 that is -4 * -2 + -1 = 7.
        // When the quotient overflows, as for MIN and -1, both parts are expected as longs.
        Num q, r;
    } cases[] = {
        {-7, 2, I(-4), I(1)},
        {7, -2, I(-4), I(-1)},
        {7, 2, I(3), I(1)},
        {-2147483647 - 1, -1, L(2147483648LL), L(0)},
    };
    for (auto c : cases) {
        OvObject *a = OvInt_FromLong(c.a), *b = OvInt_FromLong(c.b);
        OvObject *t = nb()->nb_divmod(a, b);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(OvTuple_CheckExact(t));
        ASSERT_EQ(OvTuple_GET_SIZE(t), 2);
        // Tuple items are borrowed, and expect_num releases what it is given. Without these extra
        // references the tuple's own release would drop the items a second time.
        Ov_INCREF(OvTuple_GET_ITEM(t, 0));
        Ov_INCREF(OvTuple_GET_ITEM(t, 1));
        expect_num(OvTuple_GET_ITEM(t, 0), c.q, "quotient of " + std::to_string(c.a));
        expect_num(OvTuple_GET_ITEM(t, 1), c.r, "remainder of " + std::to_string(c.a));
        Ov_DECREF(t);
        Ov_DECREF(a);
        Ov_DECREF(b);
    }
}

TEST_F(IntTest, DivisionByZero)
{
    OvObject *five = OvInt_FromLong(5), *zero = OvInt_FromLong(0);
    for (OvBinaryFunc slot : {nb()->nb_floor_divide, nb()->nb_divide, nb()->nb_remainder,
                              nb()->nb_divmod}) {
        EXPECT_EQ(slot(five, zero), nullptr);
        EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "integer division or modulo by zero");
    }
    // True division reports zero with a shorter message of its own, so it stands outside the loop.
    EXPECT_EQ(nb()->nb_true_divide(five, zero), nullptr);
    EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "division by zero");
    Ov_DECREF(five);
    Ov_DECREF(zero);
}

TEST_F(IntTest, TrueDivision)
{
    struct {
        Ov_long a, b;
        double want;
    } cases[] = {{7, 2, 3.5}, {1, 4, 0.25}, {-1, 3, -1.0 / 3}, {0, 5, 0.0}, {0, -5, -0.0},
                 {2147483647, -2147483647 - 1, 2147483647.0 / -2147483648.0}};
    for (auto c : cases) {
        OvObject *a = OvInt_FromLong(c.a), *b = OvInt_FromLong(c.b);
        OvObject *r = nb()->nb_true_divide(a, b);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(OvFloat_CheckExact(r));
        // Every 32-bit integer is exact as a double, so the slot and the table divide the same two
        // numbers and the results can be compared for plain equality.
        EXPECT_EQ(OvFloat_AS_DOUBLE(r), c.want) << c.a << " / " << c.b;
        // 0.0 and -0.0 compare equal, so the sign bit is checked separately. It is what tells 0 /
        // 5 from 0 / -5.
        EXPECT_EQ(std::signbit(OvFloat_AS_DOUBLE(r)), std::signbit(c.want)) << c.a << " / " << c.b;
        Ov_DECREF(r);
        Ov_DECREF(a);
        Ov_DECREF(b);
    }
}

TEST_F(IntTest, Power)
{
    const Ov_long MIN = -2147483647 - 1;
    // A row that really used this number as its modulus would be run as a two-operand power, so
    // the value must stay out of the m column.
    const Ov_long NONE = 0x7fffabcd;  // marks the two-operand form
    struct {
        Ov_long a, b, m;
        // The two-operand rows sit on both sides of the limit: 3**19 is 1162261467 and fits, 3**20
        // is 3486784401 and does not. (-2)**31 is exactly MIN and stays an int. With a modulus the
        // result takes the modulus's sign: 3**5 is 243, which leaves 5 for 7 and so 5 - 7 = -2 for
        // -7.
        Num want;
    } cases[] = {
        {2, 10, NONE, I(1024)},
        {0, 0, NONE, I(1)},
        {-2, 3, NONE, I(-8)},
        {2, 30, NONE, I(1073741824)},
        {2, 31, NONE, L(2147483648LL)},
        {-2, 31, NONE, I(MIN)},
        {-2, 32, NONE, L(4294967296LL)},
        {3, 19, NONE, I(1162261467)},
        {3, 20, NONE, L(3486784401LL)},
        {46341, 2, NONE, L(2147488281LL)},
        {0, 12345, NONE, I(0)},
        {1, 2147483647, NONE, I(1)},
        {-1, 2147483647, NONE, I(-1)},
        {-2, 3, 5, I(2)},
        {3, 5, -7, I(-2)},
        {2, 10, 1000, I(24)},
        {7, 0, 5, I(1)},
        {7, 0, 1, I(0)},
        {5, 3, -1, I(0)},
        {-2, 31, -1, I(0)},
        {MIN, 1, -1, L(0)},  // the one remainder by -1 that needs the long path
        {3, 1000, 1000007, L(0)},  // squares of residues leave 32 bits: long path
        {3, 1000, 1000, I(0)},     // the others are filled in from a reference computation
        {-3, 999, 1000, I(0)},
        {-3, 999, -1000, I(0)},
    };
    // Reference values of modular powers.
    // Reference: square-and-multiply on residues in [0, |m|), then moved to m's sign.
    auto modpow = [](int64_t a, int64_t e, int64_t m) {
        // The arithmetic is done in 64 bits, so negating m cannot overflow here, not even for the
        // smallest 32-bit value.
        int64_t am = m < 0 ? -m : m;
        // Starting from 1 % am makes the result 0 for a modulus of 1 or -1, even with exponent 0.
        // C's % keeps the sign of the dividend, so a negative base is lifted into range: -3 % 1000
        // is -3, plus 1000 is 997.
        int64_t r = 1 % am, t = ((a % am) + am) % am;
        for (; e > 0; e >>= 1) {
            if (e & 1)
                r = r * t % am;
            // Residues stay below 1000007 for the rows used here, so a product is about 10**12 at
            // most and fits easily in 64 bits.
            t = t * t % am;
        }
        // Zero must stay zero. Subtracting am from it would give m itself, which is outside the
        // range of remainders.
        return (m < 0 && r != 0) ? r - am : r;
    };
    // The rows are addressed by position, and 21 to 24 are the last four of the table. A row
    // inserted before them shifts these indexes. Row 21 is expected as a long although its value
    // is below 1000007, because the kind follows the path taken; with 1000 the largest square is
    // 999 * 999 = 998001, so the other three stay ints.
    cases[21].want = L(modpow(3, 1000, 1000007));
    cases[22].want = I(modpow(3, 1000, 1000));
    cases[23].want = I(modpow(-3, 999, 1000));
    cases[24].want = I(modpow(-3, 999, -1000));
    for (auto c : cases) {
        OvObject *a = OvInt_FromLong(c.a), *b = OvInt_FromLong(c.b);
        // None gets a reference of its own, so that m can be released in the same way at the end
        // of the loop whichever form was chosen.
        OvObject *m = c.m == NONE ? (Ov_INCREF(Ov_None), Ov_None) : OvInt_FromLong(c.m);
        expect_num(nb()->nb_power(a, b, m), c.want,
                   "pow(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ", " +
                       (c.m == NONE ? std::string("None") : std::to_string(c.m)) + ")");
        Ov_DECREF(a);
        Ov_DECREF(b);
        Ov_DECREF(m);
    }
}

TEST_F(IntTest, PowerErrors)
{
    OvObject *two = OvInt_FromLong(2), *ten = OvInt_FromLong(10), *zero = OvInt_FromLong(0);
    OvObject *minus = OvInt_FromLong(-1), *five = OvInt_FromLong(5);
    EXPECT_EQ(nb()->nb_power(two, ten, zero), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "pow() 3rd argument cannot be 0");
    EXPECT_EQ(nb()->nb_power(two, minus, five), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "pow() 2nd argument cannot be negative when 3rd argument specified");
    // A modulus that is no int is not handled here.
    OvObject *s = OvString_FromString("x");
    OvObject *r = nb()->nb_power(two, ten, s);
    EXPECT_EQ(r, Ov_NotImplemented);
    // NotImplemented arrives as a new reference like other results. XDECREF also copes with null,
    // which the non-fatal check above would let through.
    Ov_XDECREF(r);
    for (OvObject *o : {two, ten, zero, minus, five, s})
        Ov_DECREF(o);
}

TEST_F(IntTest, NegativeShiftCount)
{
    // A negative count is refused in both directions. It is not taken as a shift the other way.
    OvObject *one = OvInt_FromLong(1), *minus = OvInt_FromLong(-1);
    EXPECT_EQ(nb()->nb_lshift(one, minus), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "negative shift count");
    EXPECT_EQ(nb()->nb_rshift(one, minus), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "negative shift count");
    Ov_DECREF(one);
    Ov_DECREF(minus);
}

TEST_F(IntTest, UnarySlots)
{
    const Ov_long MIN = -2147483647 - 1;
    struct {
        const char *name;
        OvUnaryFunc slot;
        Ov_long a;
        // -MIN and abs(MIN) are both 2147483648 and leave the int range. Inversion cannot
        // overflow, since ~a is -a - 1: for MIN that is 2147483647. The long slot gives a long
        // whatever the size.
        Num want;
    } cases[] = {
        {"neg", nb()->nb_negative, 5, I(-5)},
        {"neg", nb()->nb_negative, MIN, L(2147483648LL)},
        {"neg", nb()->nb_negative, 2147483647, I(-2147483647)},
        {"abs", nb()->nb_absolute, -5, I(5)},
        {"abs", nb()->nb_absolute, 5, I(5)},
        {"abs", nb()->nb_absolute, MIN, L(2147483648LL)},
        {"invert", nb()->nb_invert, 0, I(-1)},
        {"invert", nb()->nb_invert, MIN, I(2147483647)},
        {"long", nb()->nb_long, MIN, L(MIN)},
        {"pos", nb()->nb_positive, -3, I(-3)},
    };
    for (auto c : cases) {
        OvObject *a = OvInt_FromLong(c.a);
        expect_num(c.slot(a), c.want, std::string(c.name) + "(" + std::to_string(c.a) + ")");
        Ov_DECREF(a);
    }
    OvObject *z = OvInt_FromLong(0), *n = OvInt_FromLong(-9);
    // This slot returns a plain C int and no object, so it does not fit the table above.
    EXPECT_EQ(nb()->nb_nonzero(z), 0);
    EXPECT_EQ(nb()->nb_nonzero(n), 1);
    OvObject *f = nb()->nb_float(n);
    ASSERT_TRUE(OvFloat_CheckExact(f));
    EXPECT_EQ(OvFloat_AS_DOUBLE(f), -9.0);
    Ov_DECREF(f);
    Ov_DECREF(z);
    Ov_DECREF(n);
}

TEST_F(IntTest, IdentityConversionsOfExactIntsAndSubclasses)
{
    // 77777 is not a shared small int, so getting the same pointer back shows that the slot
    // returned its operand and did not build an equal int.
    OvObject *v = OvInt_FromLong(77777);
    for (OvUnaryFunc slot : {nb()->nb_positive, nb()->nb_int, nb()->nb_index}) {
        OvObject *r = slot(v);
        EXPECT_EQ(r, v);
        Ov_DECREF(r);
    }
    // For a subclass instance these slots must not return the operand. They give an exact int with
    // the same value, so the subclass does not leak into the result.
    OvObject *sub = new_subint(-12);
    for (OvUnaryFunc slot : {nb()->nb_positive, nb()->nb_int, nb()->nb_index, nb()->nb_absolute}) {
        OvObject *r = slot(sub);
        ASSERT_NE(r, nullptr);
        EXPECT_NE(r, sub);
        EXPECT_TRUE(OvInt_CheckExact(r));
        // nb_absolute is the one slot of the four that changes the value, from -12 to 12.
        EXPECT_EQ(OvInt_AS_LONG(r), slot == nb()->nb_absolute ? 12 : -12);
        Ov_DECREF(r);
    }
    // Subclass instances take part in arithmetic and leave through their own free slot.
    OvObject *r = nb()->nb_add(sub, v);
    expect_num(r, I(77765), "sub + int");
    Ov_DECREF(sub);
    Ov_DECREF(v);
}

TEST_F(IntTest, OperandsOtherThanIntsAreNotImplemented)
{
    OvObject *one = OvInt_FromLong(1);
    OvObject *s = OvString_FromString("1");
    for (OvBinaryFunc slot : {nb()->nb_add, nb()->nb_subtract, nb()->nb_multiply, nb()->nb_divide,
                              nb()->nb_remainder, nb()->nb_divmod, nb()->nb_lshift,
                              nb()->nb_rshift, nb()->nb_and, nb()->nb_xor, nb()->nb_or,
                              nb()->nb_floor_divide, nb()->nb_true_divide}) {
        // The foreign operand is tried on both sides, because a slot has to check each operand
        // before it reads a value from it.
        OvObject *r = slot(one, s);
        EXPECT_EQ(r, Ov_NotImplemented);
        Ov_XDECREF(r);
        r = slot(s, one);
        EXPECT_EQ(r, Ov_NotImplemented);
        Ov_XDECREF(r);
    }
    // NotImplemented is an ordinary answer and not a failure, so no exception may be pending after
    // any of these calls.
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    OvObject *a = one, *b = s;
    // A return of 1 means that no coercion was possible. The operands are left as they were, and a
    // is used again below without being set anew.
    EXPECT_EQ(nb()->nb_coerce(&a, &b), 1);
    OvObject *two = OvInt_FromLong(2);
    b = two;
    Ov_ssize_t before = Ov_REFCNT(two);
    // On success the caller gets a new reference to each operand even though neither was
    // converted. The releases of a and b below drop these, and those of one and two drop the
    // original ones.
    EXPECT_EQ(nb()->nb_coerce(&a, &b), 0);
    EXPECT_EQ(a, one);
    EXPECT_EQ(b, two);
    EXPECT_EQ(Ov_REFCNT(two), before + 1);
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(two);
    Ov_DECREF(one);
    Ov_DECREF(s);
}

TEST_F(IntTest, HashAndCompare)
{
    struct {
        // A hash of -1 is reserved to signal an error, so -1 hashes to -2 and shares that hash
        // with -2 itself.
        Ov_long v, hash;
    } hashes[] = {{-1, -2}, {-2, -2}, {0, 0}, {5, 5}, {-2147483647 - 1, -2147483647 - 1}};
    for (auto h : hashes) {
        OvObject *o = OvInt_FromLong(h.v);
        EXPECT_EQ(OvInt_Type.tp_hash(o), h.hash) << h.v;
        Ov_DECREF(o);
    }
    OvObject *a = OvInt_FromLong(-3), *b = OvInt_FromLong(4), *c = OvInt_FromLong(4);
    // The answer is just the sign, -1, 0 or 1, and not the difference, which would be -7 here and
    // could overflow for distant values.
    EXPECT_EQ(OvInt_Type.tp_compare(a, b), -1);
    EXPECT_EQ(OvInt_Type.tp_compare(b, a), 1);
    EXPECT_EQ(OvInt_Type.tp_compare(b, c), 0);
    for (OvObject *o : {a, b, c})
        Ov_DECREF(o);
}

// ---- Text ----

TEST_F(IntTest, ReprAndPrint)
{
    const Ov_long values[] = {0, 7, -7, 2147483647, -2147483647 - 1};
    for (Ov_long v : values) {
        OvObject *o = OvInt_FromLong(v);
        EXPECT_EQ(take_text(OvInt_Type.tp_repr(o)), std::to_string(v));
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(OvInt_Type.tp_print(o, fp, 0), 0);
        // C requires a repositioning between writing to a stream and reading from it, and the text
        // has to be read from its start.
        rewind(fp);
        char buf[32] = {0};
        ASSERT_NE(fgets(buf, sizeof buf, fp), nullptr);
        EXPECT_EQ(std::string(buf), std::to_string(v));
        fclose(fp);
        Ov_DECREF(o);
    }
}

TEST_F(IntTest, OctHexAndFormat)
{
    struct {
        Ov_long v;
        // Zero stays a plain "0" in octal, with no second 0 as prefix, but keeps its prefix in
        // hex. The sign comes before the prefix. For MIN the digits show 2147483648, a magnitude
        // that no positive int can hold.
        const char *oct, *hex;
    } ohs[] = {{0, "0", "0x0"}, {8, "010", "0x8"}, {-8, "-010", "-0x8"}, {-255, "-0377", "-0xff"},
               {-2147483647 - 1, "-020000000000", "-0x80000000"}};
    for (auto c : ohs) {
        OvObject *o = OvInt_FromLong(c.v);
        EXPECT_EQ(take_text(nb()->nb_oct(o)), c.oct);
        EXPECT_EQ(take_text(nb()->nb_hex(o)), c.hex);
        Ov_DECREF(o);
    }
    struct {
        Ov_long v;
        // newstyle affects octal: 8 in base 8 is "0o10" with it and has a bare 0 in front without
        // it. Bases with no letter prefix are written as base#digits: 7 in base 3 is 2 * 3 + 1, so
        // "3#21". MIN in base 2 needs the most room, with a sign, a prefix and 32 digits.
        int base, newstyle;
        const char *want;
    } fmts[] = {
        {0, 8, 0, "0"},       {0, 8, 1, "0o0"},         {8, 8, 1, "0o10"},
        {-5, 2, 0, "-0b101"}, {0, 2, 1, "0b0"},         {35, 36, 0, "36#z"},
        {7, 3, 0, "3#21"},    {-255, 16, 1, "-0xff"},   {-2147483647 - 1, 10, 0, "-2147483648"},
        {-2147483647 - 1, 2, 0, "-0b10000000000000000000000000000000"},
    };
    for (auto f : fmts) {
        OvObject *o = OvInt_FromLong(f.v);
        EXPECT_EQ(take_text(_OvInt_Format((OvIntObject *)o, f.base, f.newstyle)), f.want);
        Ov_DECREF(o);
    }
    OvObject *o = OvInt_FromLong(1);
    // 36 is the highest base, as the digits run out at z. A bad base counts as a mistake in the
    // calling C code here, hence SystemError, while the parser reports ValueError for it.
    EXPECT_EQ(_OvInt_Format((OvIntObject *)o, 37, 0), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_SystemError);
    OvErr_Clear();
    Ov_DECREF(o);
}

// ---- Parsing ----

TEST_F(IntTest, FromStringValues)
{
    struct {
        // An underscore may stand between two digits or directly after a base prefix, so "0x_ff"
        // is 255. Blanks are accepted around the number and also between sign and digits, as in "-
        // 5".
        const char *text;
        // Base 0 lets the prefix decide, and a bare leading 0 means octal, so "010" is 8. An
        // explicit base still accepts its own prefix, as in "0x1F" with 16.
        int base;
        // A value above 2147483647 becomes a long. Hex text is no exception: "0x80000000" is
        // 2147483648 and does not wrap to a negative int.
        Num want;
    } cases[] = {
        {"1_000", 10, I(1000)},
        {"0x_ff", 0, I(255)},
        {"0b1_0", 0, I(2)},
        {"0xa_b", 0, I(171)},
        {"0o1_7", 0, I(15)},
        {" 42 ", 10, I(42)},
        {"- 5", 10, I(-5)},
        {"+7", 10, I(7)},
        {"010", 0, I(8)},
        {"0o10", 0, I(8)},
        {"0", 0, I(0)},
        {"0x1F", 16, I(31)},
        {"z", 36, I(35)},
        {"-2147483648", 10, I(-2147483647 - 1)},
        {"2147483647", 0, I(2147483647)},
        {"2147483648", 10, L(2147483648LL)},
        {"99999999999", 10, L(99999999999LL)},
        {"9_999_999_999", 10, L(9999999999LL)},
        {"0xffffffff", 0, L(4294967295LL)},
        {"0x80000000", 0, L(2147483648LL)},
        {"-0x7fffffff", 0, I(-2147483647)},
    };
    for (auto c : cases) {
        // The parser takes a writable char pointer, so the literal is copied into a string of its
        // own. data() is null-terminated.
        std::string buf = c.text;
        expect_num(OvInt_FromString(buf.data(), nullptr, c.base), c.want,
                   std::string("int('") + c.text + "', " + std::to_string(c.base) + ")");
        // Text too large for an int is handed on to long. That detour must not leave an exception
        // behind when it succeeds.
        EXPECT_EQ(OvErr_Occurred(), nullptr) << c.text;
        OvErr_Clear();
    }
}

TEST_F(IntTest, FromStringErrors)
{
    struct {
        const char *text;
        // "09" fails with base 0 because the leading 0 selects octal, where 9 is not a digit.
        // Valid bases are 0 and 2 to 36, so 1, -1 and 37 are refused whatever the text.
        int base;
        // The group depends on where the underscore stands. In "1_x" no digit follows it, so the
        // text appears bare. In "1_2x" it is well placed and the x is what fails, so the text
        // appears quoted, with its underscore.
        const char *message;
    } cases[] = {
        // Misplaced underscores: the text as given, unquoted.
        {"_1", 10, "invalid literal for int() with base 10: _1"},
        {"1_", 10, "invalid literal for int() with base 10: 1_"},
        {"1__0", 10, "invalid literal for int() with base 10: 1__0"},
        {"1_x", 10, "invalid literal for int() with base 10: 1_x"},
        {"0x__ff", 0, "invalid literal for int() with base 0: 0x__ff"},
        {"-0xa_b", 0, "invalid literal for int() with base 0: -0xa_b"},
        // Anything else: the repr of the text.
        {"42L", 10, "invalid literal for int() with base 10: '42L'"},
        {"0x", 16, "invalid literal for int() with base 16: '0x'"},
        {"09", 0, "invalid literal for int() with base 0: '09'"},
        {"", 10, "invalid literal for int() with base 10: ''"},
        {"  ", 10, "invalid literal for int() with base 10: '  '"},
        {"12 3", 10, "invalid literal for int() with base 10: '12 3'"},
        {"-", 10, "invalid literal for int() with base 10: '-'"},
        {"1_2x", 10, "invalid literal for int() with base 10: '1_2x'"},
        {"12", 2, "invalid literal for int() with base 2: '12'"},
        {"5", 37, "int() base must be >= 2 and <= 36, or 0"},
        {"5", 1, "int() base must be >= 2 and <= 36, or 0"},
        {"5", -1, "int() base must be >= 2 and <= 36, or 0"},
    };
    for (auto c : cases) {
        std::string buf = c.text;
        EXPECT_EQ(OvInt_FromString(buf.data(), nullptr, c.base), nullptr) << c.text;
        EXPECT_EQ(error_text(OvExc_ValueError), c.message) << c.text;
    }
    // The repr shows at most the first 200 bytes.
    std::string lng(300, 'a');
    // The letter a is no decimal digit, so the text fails to parse. Of its 300 bytes, 200 are
    // shown, and the two quotes are not counted among them.
    EXPECT_EQ(OvInt_FromString(lng.data(), nullptr, 10), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError),
              "invalid literal for int() with base 10: '" + std::string(200, 'a') + "'");
}

TEST_F(IntTest, FromStringEndPointer)
{
    struct {
        const char *text;
        int base;
        // The stop is an offset into the caller's text, with leading blanks, prefix and
        // underscores counted. "1_2_3" therefore ends at 5 although it has just three digits.
        size_t stop;
    } cases[] = {{"123", 10, 3}, {"  -7", 10, 4}, {"1_2_3", 10, 5}, {"0x_f_f", 0, 6}};
    for (auto c : cases) {
        std::string buf = c.text;
        char *end = nullptr;
        OvObject *r = OvInt_FromString(buf.data(), &end, c.base);
        ASSERT_NE(r, nullptr) << c.text;
        EXPECT_EQ((size_t)(end - buf.data()), c.stop) << c.text;
        Ov_DECREF(r);
    }
}

// ---- Conversions ----

TEST_F(IntTest, FromSsizeAndSize)
{
    struct {
        Ov_ssize_t v;
        // Ov_ssize_t has 64 bits and an int value 32, so the kind changes right after each end of
        // the int range: 2147483647 is an int and 2147483648 a long.
        Num want;
    } cases[] = {{5, I(5)},
                 {-2147483647 - 1, I(-2147483647 - 1)},
                 {2147483647, I(2147483647)},
                 {2147483648LL, L(2147483648LL)},
                 {-2147483649LL, L(-2147483649LL)},
                 {INT64_MAX, L(INT64_MAX)},
                 {INT64_MIN, L(INT64_MIN)}};
    for (auto c : cases)
        expect_num(OvInt_FromSsize_t(c.v), c.want, std::to_string(c.v));
    expect_num(OvInt_FromSize_t(2147483647u), I(2147483647), "size 2**31-1");
    expect_num(OvInt_FromSize_t(2147483648u), L(2147483648LL), "size 2**31");
    // SIZE_MAX does not fit the signed 64-bit read in expect_num, so it is checked by hand through
    // the unsigned conversion.
    OvObject *m = OvInt_FromSize_t(SIZE_MAX);
    ASSERT_TRUE(OvLong_CheckExact(m));
    EXPECT_EQ(OvLong_AsUnsignedLongLong(m), (Ov_ulonglong)SIZE_MAX);
    Ov_DECREF(m);
}

TEST_F(IntTest, AsLong)
{
    OvObject *v = OvInt_FromLong(-42);
    EXPECT_EQ(OvInt_AsLong(v), -42);
    EXPECT_EQ(_OvInt_AsInt(v), -42);
    OvObject *sub = new_subint(9);
    EXPECT_EQ(OvInt_AsLong(sub), 9);
    // -1 is a possible value as well as the error mark, so a caller has to look at the pending
    // exception to tell them apart. Null gets the same TypeError as an object with no integer
    // conversion.
    EXPECT_EQ(OvInt_AsLong(nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "an integer is required");
    OvObject *s = OvString_FromString("3");
    EXPECT_EQ(OvInt_AsLong(s), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "an integer is required");

    // Through nb_int: an int, a long, or anything else.
    OvObject *l = big(123456), *huge = big(2147483648LL);
    OvObject *conv = new_plain(&Converter_Type);
    slot_answer = v;
    EXPECT_EQ(OvInt_AsLong(conv), -42);
    slot_answer = l;
    // nb_int may answer with a long, as long as its value fits the 32-bit result.
    EXPECT_EQ(OvInt_AsLong(conv), 123456);
    slot_answer = huge;
    EXPECT_EQ(OvInt_AsLong(conv), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "Orvane int too large to convert to C long");
    slot_answer = s;
    Ov_ssize_t before = Ov_REFCNT(s);
    EXPECT_EQ(OvInt_AsLong(conv), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__int__ method should return an integer");
    // The string was a new reference from the slot. It has to be released even though it is
    // rejected, or each failed conversion would leak one.
    EXPECT_EQ(Ov_REFCNT(s), before);
    slot_answer = nullptr;
    // The slot returns null and sets nothing itself, so the exception is put in place first. The
    // conversion must pass it on and not cover it with a TypeError of its own.
    OvErr_SetString(OvExc_RuntimeError, "slot failed");
    EXPECT_EQ(OvInt_AsLong(conv), -1);
    EXPECT_EQ(error_text(OvExc_RuntimeError), "slot failed");
    for (OvObject *o : {v, sub, l, huge, s, conv})
        Ov_DECREF(o);
}

TEST_F(IntTest, AsLongOfLongs)
{
    OvObject *l = big(123456);
    EXPECT_EQ(OvInt_AsLong(l), 123456);
    // This is 2**31, one more than the largest int, so the long is refused instead of being cut to
    // 32 bits.
    OvObject *huge = big(2147483648LL);
    EXPECT_EQ(OvInt_AsLong(huge), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "Orvane int too large to convert to C long");
    Ov_DECREF(l);
    Ov_DECREF(huge);
}

TEST_F(IntTest, AsSsize_t)
{
    OvObject *v = OvInt_FromLong(-42);
    EXPECT_EQ(OvInt_AsSsize_t(v), -42);
    // 2**40 is far beyond an int but fits the 64-bit result, so a long is accepted here that
    // OvInt_AsLong would refuse. 2**70 is too large for this function too.
    OvObject *l = big(1LL << 40);
    EXPECT_EQ(OvInt_AsSsize_t(l), 1LL << 40);
    OvObject *h = two_to_70(false);
    EXPECT_EQ(OvInt_AsSsize_t(h), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_OverflowError);
    OvErr_Clear();
    EXPECT_EQ(OvInt_AsSsize_t(nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "an integer is required");

    // nb_long is preferred over nb_int.
    OvObject *conv = new_plain(&LongConverter_Type);
    slot_answer = l;
    // The counter is shared by the whole file, so it is reset right before the call whose slot
    // choice it is to show.
    long_slot_calls = 0;
    EXPECT_EQ(OvInt_AsSsize_t(conv), 1LL << 40);
    EXPECT_EQ(long_slot_calls, 1);
    OvObject *s = OvString_FromString("x");
    slot_answer = s;
    EXPECT_EQ(OvInt_AsSsize_t(conv), -1);
    // The message names __int__ although the rejected answer came from nb_long.
    EXPECT_EQ(error_text(OvExc_TypeError), "__int__ method should return an integer");
    slot_answer = nullptr;
    for (OvObject *o : {v, l, h, conv, s})
        Ov_DECREF(o);
}

TEST_F(IntTest, UnsignedMasks)
{
    OvObject *m1 = OvInt_FromLong(-1);
    EXPECT_EQ(OvInt_AsUnsignedLongMask(m1), 0xffffffffu);
    EXPECT_EQ(OvInt_AsUnsignedLongLongMask(m1), ~0ull);
    // The mask functions keep the low bits and report no overflow: 2**32 + 5 loses its top bit and
    // leaves 5 in 32 bits.
    OvObject *l = big((1LL << 32) + 5);
    EXPECT_EQ(OvInt_AsUnsignedLongMask(l), 5u);
    EXPECT_EQ(OvInt_AsUnsignedLongLongMask(l), (1ull << 32) + 5);
    OvObject *conv = new_plain(&Converter_Type);
    slot_answer = m1;
    EXPECT_EQ(OvInt_AsUnsignedLongMask(conv), 0xffffffffu);
    EXPECT_EQ(OvInt_AsUnsignedLongLongMask(conv), ~0ull);
    OvObject *s = OvString_FromString("x");
    slot_answer = s;
    // All ones is the error mark here, but it is also the correct mask of -1, as shown just above.
    // Only the pending exception separates the two.
    EXPECT_EQ(OvInt_AsUnsignedLongMask(conv), 0xffffffffu);
    EXPECT_EQ(error_text(OvExc_TypeError), "__int__ method should return an integer");
    EXPECT_EQ(OvInt_AsUnsignedLongLongMask(conv), ~0ull);
    EXPECT_EQ(error_text(OvExc_TypeError), "__int__ method should return an integer");
    slot_answer = nullptr;
    EXPECT_EQ(OvInt_AsUnsignedLongMask(s), 0xffffffffu);
    EXPECT_EQ(error_text(OvExc_TypeError), "an integer is required");
    EXPECT_EQ(OvInt_AsUnsignedLongLongMask(nullptr), ~0ull);
    EXPECT_EQ(error_text(OvExc_TypeError), "an integer is required");
    for (OvObject *o : {m1, l, conv, s})
        Ov_DECREF(o);
}

// ---- Index conversions of the number protocol ----

TEST_F(IntTest, NumberIndex)
{
    OvObject *v = OvInt_FromLong(5);
    OvObject *r = OvNumber_Index(v);
    EXPECT_EQ(r, v);
    Ov_DECREF(r);
    OvObject *l = big(1LL << 40);
    r = OvNumber_Index(l);
    EXPECT_EQ(r, l);
    Ov_DECREF(r);

    OvObject *conv = new_plain(&Converter_Type);
    slot_answer = l;
    r = OvNumber_Index(conv);
    // An answer from nb_index is passed on as it is, whether int or long, and is not narrowed to
    // an int.
    EXPECT_EQ(r, l);
    Ov_DECREF(r);
    OvObject *s = OvString_FromString("x");
    slot_answer = s;
    Ov_ssize_t before = Ov_REFCNT(s);
    EXPECT_EQ(OvNumber_Index(conv), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__index__ returned non-(int,long) (type str)");
    // The rejected answer is released again, as in the __int__ case.
    EXPECT_EQ(Ov_REFCNT(s), before);
    slot_answer = nullptr;

    EXPECT_EQ(OvNumber_Index(s), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "'str' object cannot be interpreted as an index");
    EXPECT_EQ(OvNumber_Index(nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "null argument to internal routine");
    // A pending exception stands.
    OvErr_SetString(OvExc_KeyError, "first");
    EXPECT_EQ(OvNumber_Index(nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_KeyError), "first");
    for (OvObject *o : {v, l, conv, s})
        Ov_DECREF(o);
}

TEST_F(IntTest, NumberAsSsize_t)
{
    OvObject *v = OvInt_FromLong(-5);
    // The exception type matters only when the value does not fit, so passing one for -5 changes
    // nothing.
    EXPECT_EQ(OvNumber_AsSsize_t(v, OvExc_IndexError), -5);
    OvObject *l = big(-(1LL << 50));
    EXPECT_EQ(OvNumber_AsSsize_t(l, nullptr), -(1LL << 50));
    OvObject *hi = two_to_70(false), *lo = two_to_70(true);
    // A null exception type asks for clipping: a value out of range becomes the limit on its own
    // side and no error is set. With a type given, as below, the same value raises that exception.
    EXPECT_EQ(OvNumber_AsSsize_t(hi, nullptr), OV_SSIZE_T_MAX);
    EXPECT_EQ(OvNumber_AsSsize_t(lo, nullptr), OV_SSIZE_T_MIN);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    EXPECT_EQ(OvNumber_AsSsize_t(hi, OvExc_IndexError), -1);
    EXPECT_EQ(error_text(OvExc_IndexError), "cannot fit 'long' into an index-sized integer");
    OvObject *s = OvString_FromString("x");
    // Clipping applies to integers that are too large. An object that is no index at all still
    // raises TypeError, even with a null exception type.
    EXPECT_EQ(OvNumber_AsSsize_t(s, nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "'str' object cannot be interpreted as an index");
    for (OvObject *o : {v, l, hi, lo, s})
        Ov_DECREF(o);
}

// ---- Floats ----

TEST_F(IntTest, FloatRecordAndAllocator)
{
    EXPECT_EQ(sizeof(OvFloatObject), 24u);
    EXPECT_STREQ(OvFloat_Type.tp_name, "float");
    OvObject *f = OvFloat_FromDouble(2.5);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Ov_REFCNT(f), 1);
    EXPECT_EQ(OvFloat_AsDouble(f), 2.5);
    Ov_DECREF(f);
    OvObject *g = OvFloat_FromDouble(-1.0);
    EXPECT_EQ(g, f);  // reused from the free list
    Ov_DECREF(g);

    // Other live floats may exist, so the counts are taken relative to this one, as in the int
    // test. There is no cache of shared floats to allow for, and the 100 new ones add exactly 100.
    int base = OvFloat_ClearFreeList();
    std::vector<OvObject *> held;
    for (int i = 0; i < 100; i++)
        held.push_back(OvFloat_FromDouble(i + 0.5));
    EXPECT_EQ(OvFloat_ClearFreeList(), base + 100);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(OvFloat_AS_DOUBLE(held[i]), i + 0.5);
    for (OvObject *o : held)
        Ov_DECREF(o);
    EXPECT_EQ(OvFloat_ClearFreeList(), base);
}

TEST_F(IntTest, FloatAsDouble)
{
    OvObject *i = OvInt_FromLong(-3);
    // The int is accepted through its own nb_float slot, which gives a real float.
    EXPECT_EQ(OvFloat_AsDouble(i), -3.0);
    EXPECT_EQ(OvFloat_AsDouble(nullptr), -1.0);
    EXPECT_EQ(error_text(OvExc_TypeError), "bad argument type for built-in operation");
    OvObject *s = OvString_FromString("1.0");
    EXPECT_EQ(OvFloat_AsDouble(s), -1.0);
    EXPECT_EQ(error_text(OvExc_TypeError), "a float is required");
    OvObject *conv = new_plain(&Converter_Type);
    slot_answer = i;
    Ov_ssize_t before = Ov_REFCNT(i);
    // An int is no valid answer from nb_float, even though an int passed in directly converts. The
    // rejected answer must still be released, which the count below checks.
    EXPECT_EQ(OvFloat_AsDouble(conv), -1.0);
    EXPECT_EQ(error_text(OvExc_TypeError), "nb_float should return float object");
    EXPECT_EQ(Ov_REFCNT(i), before);
    OvObject *f = OvFloat_FromDouble(0.125);
    slot_answer = f;
    EXPECT_EQ(OvFloat_AsDouble(conv), 0.125);
    // A subclass instance is read directly, and is a fine nb_float answer.
    OvObject *sub = _OvObject_New(&SubFloat_Type);
    ((OvFloatObject *)sub)->ob_fval = -7.25;
    EXPECT_EQ(OvFloat_AsDouble(sub), -7.25);
    slot_answer = sub;
    EXPECT_EQ(OvFloat_AsDouble(conv), -7.25);
    slot_answer = nullptr;
    for (OvObject *o : {i, s, conv, f, sub})
        Ov_DECREF(o);
}

// ---- Signals ----

TEST_F(IntTest, NothingTrippedMeansNoSignalWork)
{
    // The check has to leave the error state untouched when no signal is waiting, because a set
    // exception would be taken for a failure.
    EXPECT_EQ(OvErr_CheckSignals(), 0);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
}

// ---- Methods and attributes ----

namespace {

// The method table ends with an entry whose name is null. The pointer returned refers into that
// table, so it is not to be freed, and null means that there is no such method.
OvMethodDef *int_method(const char *name)
{
    for (OvMethodDef *m = OvInt_Type.tp_methods; m->ml_name != nullptr; m++) {
        if (strcmp(m->ml_name, name) == 0)
            return m;
    }
    return nullptr;
}

// Looks through the attribute table in the same way, up to its entry with a null name.
OvGetSetDef *int_attribute(const char *name)
{
    for (OvGetSetDef *g = OvInt_Type.tp_getset; g->name != nullptr; g++) {
        if (strcmp(g->name, name) == 0)
            return g;
    }
    return nullptr;
}

TEST_F(NumberConstructorTest, IntFromValuesAndText)
{
    check_text_and_base(&OvInt_Type, "int", "");
}

TEST_F(NumberConstructorTest, IntSubclassInstancesCarryTheValue)
{
    OvObject *sub = subclass_of(&OvInt_Type);
    ASSERT_NE(sub, nullptr);
    // 0x7b is 7 * 16 + 11 = 123, and the sign applies to the whole number.
    EXPECT_EQ(sub_value(sub, "-0x7b"), "-123");
    // Plain int would answer with a long for this text. A subclass instance has just the 32-bit
    // value field of the int record, so the number cannot be stored and the overflow is reported.
    EXPECT_EQ(sub_value(sub, "123456789012345678901234567890"), "OverflowError: Orvane int too large to convert to C long");
    Ov_DECREF(sub);
}

}  // namespace

TEST_F(IntTest, BitLength)
{
    OvMethodDef *m = int_method("bit_length");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ml_flags, METH_NOARGS);
    EXPECT_EQ(std::string(m->ml_doc).rfind(
                  "int.bit_length() -> int\n\nNumber of bits necessary to represent self in binary.", 0),
              0u);
    struct {
        // The count is that of the magnitude without its sign: 37 is 100101 in binary, so 37 and
        // -37 both need 6. A power of two needs one bit more than the number below it, as with 255
        // and 256. MIN has the magnitude 2**31 and is the one value that needs 32.
        Ov_long v, bits;
    } cases[] = {{0, 0},         {1, 1},         {-1, 1},          {31, 5},
                 {32, 6},        {37, 6},        {-37, 6},         {255, 8},
                 {256, 9},       {1 << 30, 31},  {2147483647, 31}, {-2147483647 - 1, 32},
                 {-2147483647, 31}};
    for (auto c : cases) {
        OvObject *o = OvInt_FromLong(c.v);
        // The function is called directly with null as its second argument, which is what a
        // METH_NOARGS method receives.
        OvObject *r = m->ml_meth(o, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(OvInt_AS_LONG(r), c.bits) << c.v;
        Ov_DECREF(r);
        Ov_DECREF(o);
    }
}

TEST_F(IntTest, SelfMethodsAndAttributes)
{
    // The value is outside the shared range, so comparing pointers below really tests that the
    // same object comes back.
    OvObject *v = OvInt_FromLong(123457);
    OvObject *sub = new_subint(-4);
    for (const char *name : {"conjugate", "__trunc__"}) {
        OvMethodDef *m = int_method(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->ml_flags, METH_NOARGS);
        OvObject *r = m->ml_meth(v, nullptr);
        EXPECT_EQ(r, v) << name;
        Ov_DECREF(r);
        r = m->ml_meth(sub, nullptr);
        // A subclass instance is not returned itself. The result is an exact int with its value.
        EXPECT_TRUE(OvInt_CheckExact(r)) << name;
        EXPECT_EQ(OvInt_AS_LONG(r), -4);
        Ov_DECREF(r);
    }
    EXPECT_STREQ(int_method("conjugate")->ml_doc, "Returns self, the complex conjugate of any int.");
    EXPECT_STREQ(int_method("__trunc__")->ml_doc, "Truncating an Integral returns itself.");

    // The tuple must hold the value as an exact int and not sub itself, so that a new instance can
    // be made from a plain number.
    OvObject *args = int_method("__getnewargs__")->ml_meth(sub, nullptr);
    ASSERT_NE(args, nullptr);
    ASSERT_TRUE(OvTuple_CheckExact(args));
    ASSERT_EQ(OvTuple_GET_SIZE(args), 1);
    EXPECT_TRUE(OvInt_CheckExact(OvTuple_GET_ITEM(args, 0)));
    EXPECT_EQ(OvInt_AS_LONG(OvTuple_GET_ITEM(args, 0)), -4);
    Ov_DECREF(args);

    struct {
        const char *name;
        // The marker cannot clash with a real expectation here, since the constant attributes give
        // 0 and 1.
        Ov_long want;  // 0x7fffffff: the object itself
        const char *doc;
    } attrs[] = {{"real", 0x7fffffff, "the real part of a complex number"},
                 {"imag", 0, "the imaginary part of a complex number"},
                 {"numerator", 0x7fffffff, "the numerator of a rational number in lowest terms"},
                 {"denominator", 1, "the denominator of a rational number in lowest terms"}};
    for (auto a : attrs) {
        OvGetSetDef *g = int_attribute(a.name);
        ASSERT_NE(g, nullptr) << a.name;
        // A null setter makes the attribute read-only.
        EXPECT_EQ(g->set, nullptr);
        EXPECT_STREQ(g->doc, a.doc);
        // The closure belongs to the table entry and has to be passed along, because a getter may
        // serve several attributes and tell them apart by it.
        OvObject *r = g->get(v, g->closure);
        ASSERT_NE(r, nullptr);
        if (a.want == 0x7fffffff)
            EXPECT_EQ(r, v) << a.name;
        else
            EXPECT_EQ(OvInt_AS_LONG(r), a.want) << a.name;
        Ov_DECREF(r);
    }
    Ov_DECREF(v);
    Ov_DECREF(sub);
}
