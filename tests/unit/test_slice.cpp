// Slices: construction, the index rules shared by the sequences, the older index interface,
// the type's slots and methods, the slice-bound converters, and Ellipsis.
#include "seqfixture.h"

using namespace seqfix;

namespace {

// Adds one helper to the sequence fixture, so that a table of cases can hold plain integers and
// still describe slices with missing parts.
class SliceTest : public SeqTest {
protected:
    // A slice of ints; INT32_MIN stands for an omitted part.
    static constexpr Ov_long N = INT32_MIN;
    // Returns a new reference that the caller releases. An omitted part reaches OvSlice_New as
    // null, so S(5, N) passes null for both the stop and the defaulted step.
    static OvObject *S(Ov_long start, Ov_long stop, Ov_long step = N)
    {
        OvObject *a = start == N ? nullptr : I(start);
        OvObject *b = stop == N ? nullptr : I(stop);
        OvObject *c = step == N ? nullptr : I(step);
        OvObject *s = OvSlice_New(a, b, c);
        // OvSlice_New does not take over its arguments, so the temporaries are released here. An
        // omitted part is still null, hence the null-tolerant release.
        Ov_XDECREF(a);
        Ov_XDECREF(b);
        Ov_XDECREF(c);
        return s;
    }
};

}  // namespace

// Null parts are stored as None, so code that reads the fields of a slice built this way finds an
// object in each of them.
TEST_F(SliceTest, NewFillsNone)
{
    OvObject *s = OvSlice_New(nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    OvSliceObject *r = (OvSliceObject *)s;
    EXPECT_EQ(r->start, Ov_None);
    EXPECT_EQ(r->stop, Ov_None);
    EXPECT_EQ(r->step, Ov_None);
    // The parts may be arbitrary objects, so a slice can belong to a reference cycle and the
    // collector has to know about it.
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(s));
    EXPECT_TRUE(OvSlice_Check(s));
    Ov_DECREF(s);

    s = _OvSlice_FromIndices(2, 5);
    r = (OvSliceObject *)s;
    EXPECT_EQ(OvInt_AsLong(r->start), 2);
    EXPECT_EQ(OvInt_AsLong(r->stop), 5);
    EXPECT_EQ(r->step, Ov_None);
    Ov_DECREF(s);
    // Beyond 32 bits the bounds are longs.
    s = _OvSlice_FromIndices(-((Ov_ssize_t)1 << 40), (Ov_ssize_t)1 << 40);
    r = (OvSliceObject *)s;
    EXPECT_TRUE(OvLong_Check(r->start));
    // 1 << 40 is 1099511627776, and the trailing L marks the repr of a long.
    EXPECT_EQ(repr_of(r->stop), "1099511627776L");
    Ov_DECREF(s);
}

TEST_F(SliceTest, GetIndicesEx)
{
    // Each row holds the slice parts, then the start, stop, step and length expected for ten
    // items. {8, 1, -3} visits 8, 5 and 2, so its length is 3. {-100, N, -1} starts at -100 + 10 =
    // -90, which a backward walk clamps to -1, so it is empty.
    struct Case {
        Ov_long start, stop, step;
        Ov_ssize_t rstart, rstop, rstep, len;
    } cases[] = {
        {N, N, -1, 9, -1, -1, 10},
        {-100, 100, N, 0, 10, 1, 10},
        {5, 2, N, 5, 2, 1, 0},
        {N, N, 3, 0, 10, 3, 4},
        {8, 1, -3, 8, 1, -3, 3},
        {-3, N, N, 7, 10, 1, 3},
        {N, -3, N, 0, 7, 1, 7},
        {100, N, -1, 9, -1, -1, 10},
        {-100, N, -1, -1, -1, -1, 0},
    };
    for (const Case &c : cases) {
        OvObject *s = S(c.start, c.stop, c.step);
        Ov_ssize_t start, stop, step, len;
        ASSERT_EQ(OvSlice_GetIndicesEx(s, 10, &start, &stop, &step, &len), 0);
        EXPECT_EQ(start, c.rstart) << repr_of(s);
        EXPECT_EQ(stop, c.rstop) << repr_of(s);
        EXPECT_EQ(step, c.rstep) << repr_of(s);
        EXPECT_EQ(len, c.len) << repr_of(s);
        Ov_DECREF(s);
    }
    // Omitted parts before any length is known.
    OvObject *s = S(N, N, -2);
    Ov_ssize_t start, stop, step;
    ASSERT_EQ(_OvSlice_Unpack(s, &start, &stop, &step), 0);
    // A backward walk with omitted parts begins at the far end and runs past the front, so the
    // extremes of the range stand in until a length is applied. For ten items they become 9 and
    // -1, as in the first row above.
    EXPECT_EQ(start, OV_SSIZE_T_MAX);
    EXPECT_EQ(stop, OV_SSIZE_T_MIN);
    EXPECT_EQ(step, -2);
    Ov_DECREF(s);

    // The smallest step behaves as minus the largest.
    OvObject *minstep = OvLong_FromLongLong(OV_LLONG_MIN);
    s = OvSlice_New(nullptr, nullptr, minstep);
    Ov_DECREF(minstep);
    Ov_ssize_t len;
    ASSERT_EQ(OvSlice_GetIndicesEx(s, 10, &start, &stop, &step, &len), 0);
    // Negating OV_SSIZE_T_MIN would overflow, so the step is raised by one to a value whose
    // negation fits. One such step from index 9 passes the front, which leaves a single item.
    EXPECT_EQ(step, -OV_SSIZE_T_MAX);
    EXPECT_EQ(start, 9);
    EXPECT_EQ(len, 1);
    Ov_DECREF(s);

    s = S(1, 2, 0);
    // The zero step is refused while the parts are being read, before any length comes into play.
    EXPECT_EQ(_OvSlice_Unpack(s, &start, &stop, &step), -1);
    EXPECT_EQ(take_error(OvExc_ValueError), "slice step cannot be zero");
    Ov_DECREF(s);
}

// The function corrects start and stop in place and returns the number of items. The values sit at
// the ends of the range, where careless arithmetic would overflow.
TEST_F(SliceTest, AdjustIndicesExtremes)
{
    Ov_ssize_t start = OV_SSIZE_T_MAX, stop = OV_SSIZE_T_MIN;
    // The start equals the length, so it drops to the last index. The stop becomes OV_SSIZE_T_MIN
    // + OV_SSIZE_T_MAX = -1, which stays as the position before the front. The first step from the
    // last index lands on -1, so one item is counted.
    EXPECT_EQ(_OvSlice_AdjustIndices(OV_SSIZE_T_MAX, &start, &stop, -OV_SSIZE_T_MAX), 1);
    EXPECT_EQ(start, OV_SSIZE_T_MAX - 1);
    EXPECT_EQ(stop, -1);
    // A full forward walk has the largest length that the return type can hold.
    start = 0;
    stop = OV_SSIZE_T_MAX;
    EXPECT_EQ(_OvSlice_AdjustIndices(OV_SSIZE_T_MAX, &start, &stop, 1), OV_SSIZE_T_MAX);
    // With no items both bounds clamp to 0, and the huge step must not disturb the empty result.
    start = OV_SSIZE_T_MIN;
    stop = OV_SSIZE_T_MAX;
    EXPECT_EQ(_OvSlice_AdjustIndices(0, &start, &stop, OV_SSIZE_T_MAX), 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, 0);
}

TEST_F(SliceTest, IndicesMethod)
{
    // The fourth number is the length passed to the method. A negative length is not refused: for
    // -5 the omitted start of a backward walk becomes -5 - 1 = -6.
    struct Case {
        Ov_long start, stop, step, len;
        const char *text;
    } cases[] = {
        {N, N, -1, 10, "(9, -1, -1)"},
        {-3, N, N, 10, "(7, 10, 1)"},
        {-100, 100, N, 10, "(0, 10, 1)"},
        {N, N, 2, 0, "(0, 0, 2)"},
        {N, N, -1, -5, "(-6, -1, -1)"},
    };
    for (const Case &c : cases) {
        OvObject *s = S(c.start, c.stop, c.step);
        OvObject *len = I(c.len);
        OvObject *args = OvTuple_Pack(1, len);
        OvObject *r = call_method(s, "indices", args);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(repr_of(r), c.text) << repr_of(s);
        Ov_DECREF(r);
        Ov_DECREF(args);
        Ov_DECREF(len);
        Ov_DECREF(s);
    }
    // slice(0, 2**100).indices(10): the huge stop is clamped before adjusting.
    OvObject *big = OvLong_FromString("1267650600228229401496703205376", nullptr, 10);
    // The huge number is first a bound and later a length, so it is released after the second use.
    // Clamping a bound keeps the same items selected, while clamping a length would change the
    // answer.
    OvObject *zero = I(0), *ten = I(10);
    OvObject *sb = OvSlice_New(zero, big, nullptr);
    OvObject *targs = OvTuple_Pack(1, ten);
    OvObject *r = call_method(sb, "indices", targs);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(repr_of(r), "(0, 10, 1)");
    Ov_DECREF(r);
    Ov_DECREF(targs);
    Ov_DECREF(sb);
    // A length beyond the Ov_ssize_t range is an OverflowError.
    targs = OvTuple_Pack(1, big);
    sb = S(N, N);
    EXPECT_EQ(call_method(sb, "indices", targs), nullptr);
    take_error(OvExc_OverflowError);
    Ov_DECREF(sb);
    Ov_DECREF(targs);
    Ov_DECREF(big);
    Ov_DECREF(zero);
    Ov_DECREF(ten);

    OvObject *five = I(5);
    OvObject *args = OvTuple_Pack(1, five);
    OvObject *s = S(1, 2, 0);
    EXPECT_EQ(call_method(s, "indices", args), nullptr);
    EXPECT_EQ(take_error(OvExc_ValueError), "slice step cannot be zero");
    Ov_DECREF(s);
    OvObject *a = OvString_FromString("a");
    // Building the slice accepts a string as its stop. The parts are checked when indices are
    // computed, so the error appears in the method call.
    s = OvSlice_New(nullptr, a, nullptr);
    EXPECT_EQ(call_method(s, "indices", args), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError),
              "slice indices must be integers or None or have an __index__ method");
    Ov_DECREF(args);
    // The length must be an index.
    args = OvTuple_Pack(1, a);
    EXPECT_EQ(call_method(s, "indices", args), nullptr);
    take_error(OvExc_TypeError);
    Ov_DECREF(args);
    Ov_DECREF(s);
    Ov_DECREF(a);
    Ov_DECREF(five);
}

// Unlike the indices method, this interface refuses a stop beyond the length instead of clamping
// it, and it reports failure by -1 with no exception set. A caller that wants an exception has to
// raise its own.
TEST_F(SliceTest, OlderIndexInterface)
{
    // For ten items, -3 and -1 become 7 and 9. A start of -30 has the length added once and stays
    // at -20, so success does not promise a start inside the sequence.
    struct Case {
        Ov_long start, stop, step;
        int rc;
        Ov_ssize_t rstart, rstop, rstep;
    } cases[] = {
        {N, N, N, 0, 0, 10, 1},
        {N, N, -1, 0, 9, -1, -1},
        {-3, -1, N, 0, 7, 9, 1},
        {2, 11, N, -1, 0, 0, 0},   // stop beyond the length
        {10, N, N, -1, 0, 0, 0},   // start at the length
        {1, 2, 0, -1, 0, 0, 0},    // zero step
        {-30, 5, N, 0, -20, 5, 1}, // one adjustment, no clamping
    };
    for (const Case &c : cases) {
        OvObject *s = S(c.start, c.stop, c.step);
        Ov_ssize_t start = 0, stop = 0, step = 0;
        EXPECT_EQ(OvSlice_GetIndices(s, 10, &start, &stop, &step), c.rc) << repr_of(s);
        EXPECT_EQ(OvErr_Occurred(), nullptr);
        // The outputs are compared after success alone; a row with -1 says nothing about what they
        // hold.
        if (c.rc == 0) {
            EXPECT_EQ(start, c.rstart) << repr_of(s);
            EXPECT_EQ(stop, c.rstop) << repr_of(s);
            EXPECT_EQ(step, c.rstep) << repr_of(s);
        }
        Ov_DECREF(s);
    }
    OvObject *a = OvString_FromString("a");
    OvObject *s = OvSlice_New(a, nullptr, nullptr);
    Ov_ssize_t start, stop, step;
    EXPECT_EQ(OvSlice_GetIndices(s, 10, &start, &stop, &step), -1);
    // Even a bound of the wrong type leaves no exception behind here.
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    Ov_DECREF(s);
    Ov_DECREF(a);
}

TEST_F(SliceTest, ReprOfOmittedParts)
{
    // The text of an omitted part comes from None's own repr slot, so there is nothing to compare
    // while that slot is empty.
    if (Ov_TYPE(Ov_None)->tp_repr == nullptr)
        GTEST_SKIP() << "None has no repr yet";
    OvObject *s = S(N, 3);
    EXPECT_EQ(repr_of(s), "slice(None, 3, None)");
    Ov_DECREF(s);
}

TEST_F(SliceTest, ReprCompareHash)
{
    OvObject *a = OvString_FromString("a");
    OvObject *b = I(-2);
    OvObject *s = OvSlice_New(a, b, a);
    EXPECT_EQ(repr_of(s), "slice('a', -2, 'a')");
    Ov_DECREF(a);
    Ov_DECREF(b);

    // The slot is called directly, so the error mark -1 is seen together with its exception.
    EXPECT_EQ(OvSlice_Type.tp_hash(s), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "unhashable type");
    Ov_DECREF(s);

    OvCmpFunc cmp = OvSlice_Type.tp_compare;
    OvObject *p = S(1, 2), *q = S(1, 3), *r = S(1, 2);
    // The starts are equal, so the stops 2 and 3 decide. Below, p and r are separate objects with
    // equal parts and still compare as 0.
    EXPECT_EQ(cmp(p, q), -1);
    EXPECT_EQ(cmp(q, p), 1);
    EXPECT_EQ(cmp(p, r), 0);
    EXPECT_EQ(cmp(p, p), 0);
    Ov_DECREF(p);
    Ov_DECREF(q);
    Ov_DECREF(r);
}

TEST_F(SliceTest, Construction)
{
    OvNewFunc make = OvSlice_Type.tp_new;
    // A single argument is the stop, not the start.
    OvObject *args = ints({3});
    OvObject *s = make(&OvSlice_Type, args, nullptr);
    Ov_DECREF(args);
    OvSliceObject *r3 = (OvSliceObject *)s;
    EXPECT_EQ(r3->start, Ov_None);
    EXPECT_EQ(OvInt_AsLong(r3->stop), 3);
    EXPECT_EQ(r3->step, Ov_None);
    Ov_DECREF(s);
    args = ints({1, 2, 3});
    s = make(&OvSlice_Type, args, nullptr);
    Ov_DECREF(args);
    EXPECT_EQ(repr_of(s), "slice(1, 2, 3)");

    // The pair is a callable and its arguments: calling the type with (1, 2, 3) rebuilds an equal
    // slice.
    OvObject *r = call_method(s, "__reduce__");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 0), (OvObject *)&OvSlice_Type);
    EXPECT_EQ(repr_of(OvTuple_GET_ITEM(r, 1)), "(1, 2, 3)");
    Ov_DECREF(r);
    Ov_DECREF(s);

    OvObject *kw = OvDict_New();
    OvObject *three = I(3);
    OvDict_SetItemString(kw, "stop", three);
    // These two arguments would be valid by themselves, so the failure must come from the keyword.
    args = ints({1, 2});
    EXPECT_EQ(make(&OvSlice_Type, args, kw), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "slice() does not take keyword arguments");
    Ov_DECREF(args);
    Ov_DECREF(three);
    Ov_DECREF(kw);

    args = OvTuple_New(0);
    EXPECT_EQ(make(&OvSlice_Type, args, nullptr), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "slice expected at least 1 arguments, got 0");
    Ov_DECREF(args);
    args = ints({1, 2, 3, 4});
    EXPECT_EQ(make(&OvSlice_Type, args, nullptr), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "slice expected at most 3 arguments, got 4");
    Ov_DECREF(args);
}

// The converters return 1 on success and 0 with an exception set on failure, so a test for a
// negative result would miss their errors.
TEST_F(SliceTest, SliceIndexConverters)
{
    // Null and None succeed without writing, which lets a caller store its default first; 42 plays
    // that default.
    Ov_ssize_t x = 42;
    EXPECT_EQ(_OvEval_SliceIndex(nullptr, &x), 1);
    EXPECT_EQ(_OvEval_SliceIndex(Ov_None, &x), 1);
    EXPECT_EQ(x, 42);
    OvObject *v = I(-7);
    EXPECT_EQ(_OvEval_SliceIndex(v, &x), 1);
    EXPECT_EQ(x, -7);
    // Cleared so that the second converter is seen to write the value itself.
    x = 0;
    EXPECT_EQ(_OvEval_SliceIndexNotNone(v, &x), 1);
    EXPECT_EQ(x, -7);
    Ov_DECREF(v);
    // Beyond the Ov_ssize_t range a long is clamped.
    OvObject *huge = OvLong_FromString("10000000000000000000000000000000", nullptr, 10);
    EXPECT_EQ(_OvEval_SliceIndex(huge, &x), 1);
    EXPECT_EQ(x, OV_SSIZE_T_MAX);
    Ov_DECREF(huge);
    OvObject *neg = OvLong_FromString("-10000000000000000000000000000000", nullptr, 10);
    EXPECT_EQ(_OvEval_SliceIndexNotNone(neg, &x), 1);
    EXPECT_EQ(x, OV_SSIZE_T_MIN);
    Ov_DECREF(neg);
    // A marker for the failures below: the last check finds it unchanged, so a refused value
    // leaves the caller's variable alone.
    x = 1;

    // This variant refuses None, and its message leaves None out of the accepted kinds.
    EXPECT_EQ(_OvEval_SliceIndexNotNone(Ov_None, &x), 0);
    EXPECT_EQ(take_error(OvExc_TypeError),
              "slice indices must be integers or have an __index__ method");
    OvObject *a = OvString_FromString("a");
    EXPECT_EQ(_OvEval_SliceIndex(a, &x), 0);
    EXPECT_EQ(take_error(OvExc_TypeError),
              "slice indices must be integers or None or have an __index__ method");
    EXPECT_EQ(_OvEval_SliceIndexNotNone(a, &x), 0);
    take_error(OvExc_TypeError);
    Ov_DECREF(a);
    EXPECT_EQ(x, 1);
}

TEST_F(SliceTest, Ellipsis)
{
    EXPECT_EQ(Ov_TYPE(Ov_Ellipsis), &OvEllipsis_Type);
    EXPECT_STREQ(OvEllipsis_Type.tp_name, "ellipsis");
    EXPECT_EQ(repr_of(Ov_Ellipsis), "Ellipsis");
}
