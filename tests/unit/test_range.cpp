// xrange: construction and its errors, item counts in 32-bit arithmetic, the normalised repr,
// item access, pickling and the forward and reverse iterators.
#include "fixture.h"
#include <vector>

namespace {

class RangeTest : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        // Readies the built-in types before a test calls the slots of OvRange_Type directly.
        _Ov_ReadyTypes();
    }

    // xrange(*args) with int arguments; null with the error pending.
    static OvObject *xrange(std::vector<Ov_long> args, OvObject *kw = nullptr)
    {
        // The tuple takes over the new ints, so releasing it frees them too, whether or not
        // construction succeeds. kw stays the caller's.
        OvObject *t = OvTuple_New((Ov_ssize_t)args.size());
        for (size_t i = 0; i < args.size(); i++)
            OvTuple_SET_ITEM(t, (Ov_ssize_t)i, OvInt_FromLong(args[i]));
        OvObject *r = OvRange_Type.tp_new(&OvRange_Type, t, kw);
        Ov_DECREF(t);
        return r;
    }

    // Every value an iterator produces (it is released).
    static std::vector<Ov_long> drain(OvObject *it)
    {
        std::vector<Ov_long> out;
        // A null iterator is reported without stopping the test, so the function has to return an
        // empty list itself.
        EXPECT_NE(it, nullptr);
        if (it == nullptr)
            return out;
        OvObject *x;
        while ((x = OvIter_Next(it)) != nullptr) {
            EXPECT_TRUE(OvInt_CheckExact(x));
            out.push_back(OvInt_AsLong(x));
            Ov_DECREF(x);
        }
        // A null from OvIter_Next means either the end or a failure; this check tells the two
        // apart.
        EXPECT_EQ(OvErr_Occurred(), nullptr);
        Ov_DECREF(it);
        return out;
    }
    static std::vector<Ov_long> forward(OvObject *r) { return drain(OvObject_GetIter(r)); }
    static std::vector<Ov_long> backward(OvObject *r)
    {
        return drain(OvObject_CallMethod(r, "__reversed__", nullptr));
    }
};

constexpr Ov_long kMax = 2147483647;
// Written as a subtraction because 2147483648 does not fit a 32-bit signed integer, so the minimum
// can't be spelt as a negated literal of that type.
constexpr Ov_long kMin = -kMax - 1;

TEST_F(RangeTest, ItemsReprAndReversal)
{
    // The repr shows start + count * step as the stop: (0, 10, 3) has 4 items, so it shows 12, and
    // (3, -4, -3) has 3 items, so it shows -6. With start kMin, step kMax and 3 items the sum
    // would be 4294967293, so 2147483647 is shown instead.
    struct {
        std::vector<Ov_long> args;
        const char *repr;
        std::vector<Ov_long> items;
    } cases[] = {
        {{0, 10, 3}, "xrange(0, 12, 3)", {0, 3, 6, 9}},
        {{1, 10, 3}, "xrange(1, 10, 3)", {1, 4, 7}},
        {{5, 2}, "xrange(5, 5)", {}},
        {{5}, "xrange(5)", {0, 1, 2, 3, 4}},
        {{-3}, "xrange(0)", {}},
        {{3, -4, -3}, "xrange(3, -6, -3)", {3, 0, -3}},
        {{2, 4, 1}, "xrange(2, 4)", {2, 3}},
        {{0, 5, 10}, "xrange(0, 10, 10)", {0}},
        // The stop shown is clamped to the 32-bit range.
        {{kMax - 2, kMax, 2}, "xrange(2147483645, 2147483647, 2)", {kMax - 2}},
        {{kMax - 1, kMax}, "xrange(2147483646, 2147483647)", {kMax - 1}},
        {{kMin + 1, kMin, -1}, "xrange(-2147483647, -2147483648, -1)", {kMin + 1}},
        // Steps that span the whole range: the values wrap modulo 2**32.
        {{kMax, kMin, kMin}, "xrange(2147483647, -2147483648, -2147483648)", {kMax, -1}},
        {{kMin, kMax, kMax}, "xrange(-2147483648, 2147483647, 2147483647)", {kMin, -1, kMax - 1}},
    };
    for (auto &c : cases) {
        OvObject *r = xrange(c.args);
        ASSERT_NE(r, nullptr) << c.repr;
        EXPECT_EQ(take_text(OvObject_Repr(r)), c.repr);
        EXPECT_EQ(OvObject_Size(r), (Ov_ssize_t)c.items.size()) << c.repr;
        // Iterating leaves the range itself untouched, so the same object also serves the reversed
        // and indexed checks below.
        EXPECT_EQ(forward(r), c.items) << c.repr;
        // The expected reverse order is derived from the forward list, so a row needs one list of
        // items.
        std::vector<Ov_long> rev(c.items.rbegin(), c.items.rend());
        EXPECT_EQ(backward(r), rev) << c.repr;
        for (size_t i = 0; i < c.items.size(); i++) {
            OvObject *x = OvSequence_GetItem(r, (Ov_ssize_t)i);
            EXPECT_EQ(OvInt_AsLong(x), c.items[i]);
            Ov_XDECREF(x);
        }
        Ov_DECREF(r);
    }

    // 2147483647 items is the largest count a 32-bit signed size can hold. Size and last item are
    // worked out by arithmetic, so nothing is iterated here.
    OvObject *big = xrange({0, kMax});
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(OvObject_Size(big), kMax);
    OvObject *last = OvSequence_GetItem(big, -1);
    EXPECT_EQ(OvInt_AsLong(last), kMax - 1);
    Ov_XDECREF(last);
    Ov_DECREF(big);
}

TEST_F(RangeTest, ConstructionErrors)
{
    // From kMin to kMax by 1 there would be 4294967295 items, more than the 2147483647 a 32-bit
    // signed count can hold. The third row reaches the same limit going down.
    struct {
        std::vector<Ov_long> args;
        OvObject *type;
        const char *message;
    } cases[] = {
        {{kMin, kMax}, OvExc_OverflowError, "xrange() result has too many items"},
        {{kMin, kMax, 1}, OvExc_OverflowError, "xrange() result has too many items"},
        {{kMax, kMin, -1}, OvExc_OverflowError, "xrange() result has too many items"},
        {{0, 10, 0}, OvExc_ValueError, "xrange() arg 3 must not be zero"},
        {{}, OvExc_TypeError, "xrange() requires 1-3 int arguments"},
        {{1, 2, 3, 4}, OvExc_TypeError, "xrange() requires 1-3 int arguments"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(xrange(c.args), nullptr) << c.message;
        EXPECT_EQ(error_text(c.type), c.message);
    }
    OvObject *kw = OvDict_New();
    OvObject *three = OvInt_FromLong(3);
    OvDict_SetItemString(kw, "stop", three);
    // The empty argument list would be an error by itself, so the message shows that keywords are
    // checked before the argument count.
    EXPECT_EQ(xrange({}, kw), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "xrange() does not take keyword arguments");
    Ov_DECREF(three);
    Ov_DECREF(kw);
    // A non-integer argument.
    OvObject *args = Ov_BuildValue("(s)", "x");
    // The slot is called directly because the xrange() helper can pass nothing but ints. Here the
    // exception type is checked and its text is left open.
    EXPECT_EQ(OvRange_Type.tp_new(&OvRange_Type, args, nullptr), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(args);

    OvObject *r = xrange({3});
    // Three items have the indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(OvSequence_GetItem(r, 3), nullptr);
    EXPECT_EQ(error_text(OvExc_IndexError), "xrange object index out of range");
    // A negative index has the length added once: -1 + 3 = 2.
    OvObject *two = OvSequence_GetItem(r, -1);
    EXPECT_EQ(OvInt_AsLong(two), 2);
    Ov_XDECREF(two);
    Ov_DECREF(r);
}

TEST_F(RangeTest, ReduceAndIteratorHints)
{
    OvObject *r = xrange({1, 10, 3});
    // (xrange, (1, 10, 3)), whatever arguments are passed.
    for (const char *fmt : {(const char *)nullptr, "(ii)"}) {
        // The second round passes 7 and 8, which must not change the answer.
        OvObject *red = fmt == nullptr ? OvObject_CallMethod(r, "__reduce__", nullptr)
                                       : OvObject_CallMethod(r, "__reduce__", fmt, 7, 8);
        ASSERT_NE(red, nullptr);
        ASSERT_EQ(OvTuple_GET_SIZE(red), 2);
        // The type itself comes first, so calling it with the second item rebuilds the range.
        EXPECT_EQ(OvTuple_GET_ITEM(red, 0), (OvObject *)&OvRange_Type);
        EXPECT_EQ(take_text(OvObject_Repr(OvTuple_GET_ITEM(red, 1))), "(1, 10, 3)");
        Ov_DECREF(red);
    }
    OvObject *e = xrange({0, 10, 3});
    OvObject *red = OvObject_CallMethod(e, "__reduce__", nullptr);
    // The normalised stop is used, 12 instead of 10. Rebuilding from it gives the same four items
    // 0, 3, 6 and 9.
    EXPECT_EQ(take_text(OvObject_Repr(OvTuple_GET_ITEM(red, 1))), "(0, 12, 3)");
    Ov_DECREF(red);
    Ov_DECREF(e);

    for (bool reversed : {false, true}) {
        OvObject *it = reversed ? OvObject_CallMethod(r, "__reversed__", nullptr)
                                : OvObject_GetIter(r);
        ASSERT_NE(it, nullptr);
        EXPECT_STREQ(Ov_TYPE(it)->tp_name, "rangeiterator");
        // An iterator is its own iterator, and the call adds a reference, so it is released twice
        // in this loop.
        EXPECT_EQ(OvObject_GetIter(it), it);
        Ov_DECREF(it);  // the extra reference from iter()
        // Runs four times for three items: the hint goes 3, 2, 1, 0, and in the last round the
        // hint is 0 and the next call gives null.
        for (Ov_long left = 3; left >= 0; left--) {
            OvObject *h = OvObject_CallMethod(it, "__length_hint__", nullptr);
            ASSERT_NE(h, nullptr);
            EXPECT_TRUE(OvInt_CheckExact(h));
            EXPECT_EQ(OvInt_AsLong(h), left);
            Ov_DECREF(h);
            OvObject *x = OvIter_Next(it);
            EXPECT_EQ(x != nullptr, left > 0);
            Ov_XDECREF(x);
        }
        // Asking again after the end still gives null and sets no exception.
        EXPECT_EQ(OvIter_Next(it), nullptr);
        EXPECT_EQ(OvErr_Occurred(), nullptr);
        Ov_DECREF(it);
    }
    // The iteration slots insist on an exact xrange.
    OvObject *l = OvList_New(0);
    // Calling the slot with a list bypasses the normal dispatch by type, so the slot has to reject
    // the wrong object itself.
    EXPECT_EQ(OvRange_Type.tp_iter(l), nullptr);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();
    Ov_DECREF(l);
    Ov_DECREF(r);
}

}  // namespace
