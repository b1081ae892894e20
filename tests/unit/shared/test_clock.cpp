// The clock layer as extension modules and host programs see it: through Orvane.h and the
// library's exports alone.
#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <string>
#include "Orvane.h"
#include "interpreter.h"

namespace {

// The interpreter starts once for the suite and stays up, because start_interpreter does nothing
// when one already runs. The tests therefore share one thread state, and error() both reads and
// clears its pending exception: a second call right after the first gives "".
class Clock : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_interpreter(); }
    // An exception left pending by one test would otherwise turn up in the next test's error(),
    // since the interpreter outlives them both.
    void TearDown() override { OvErr_Clear(); }

    // "TypeName: message" of the pending exception, which is cleared; "" when none.
    static std::string error() { return pending_error(); }
};

// The order matters: in MillisecondsRoundByMode, modes[m] belongs to column m + 1 of each row.
const int modes[4] = {_OvTime_RoundFloor, _OvTime_RoundCeiling, _OvTime_RoundHalfEven,
                      _OvTime_RoundUp};

// Code compiled against the header reads these fields at fixed offsets. The timeval is two 32-bit
// fields; the clock info is an 8-byte pointer, two ints at 8 and 12, and a double at 16, which
// makes 24 bytes.
TEST_F(Clock, RecordsKeepTheirLayout)
{
    EXPECT_EQ(sizeof(_OvTime_t), 8u);
    EXPECT_EQ(sizeof(_OvTimeval), 8u);
    EXPECT_EQ(offsetof(_OvTimeval, tv_usec), 4u);
    EXPECT_EQ(offsetof(_OvClockInfo, monotonic), 8u);
    EXPECT_EQ(offsetof(_OvClockInfo, adjustable), 12u);
    EXPECT_EQ(offsetof(_OvClockInfo, resolution), 16u);
    EXPECT_EQ(sizeof(_OvClockInfo), 24u);
}

// The rows cover both signs, exact multiples and ties. HALF_EVEN takes 2500000 down to 2 but
// 3500000 up to 4, and -500000 to 0, where FLOOR and UP both give -1.
TEST_F(Clock, MillisecondsRoundByMode)
{
    // Each row: nanoseconds, then the milliseconds for FLOOR, CEILING, HALF_EVEN and UP.
    const long long rows[][5] = {
        {-1500000, -2, -1, -2, -2}, {2500000, 2, 3, 2, 3},   {3500000, 3, 4, 4, 4},
        {-500000, -1, 0, 0, -1},    {1499999, 1, 2, 1, 2},   {-2500001, -3, -2, -3, -3},
        {0, 0, 0, 0, 0},            {7000000, 7, 7, 7, 7},   {1, 0, 1, 0, 1},
    };
    for (const auto &row : rows)
        for (int m = 0; m < 4; m++)
            EXPECT_EQ(_OvTime_AsMilliseconds(row[0], modes[m]), row[m + 1])
                << row[0] << " mode " << m;
    // Any other mode rounds away from zero.
    EXPECT_EQ(_OvTime_AsMilliseconds(-1, 99), -1);
    EXPECT_EQ(_OvTime_AsMilliseconds(1, -5), 1);
}

// The exact quotient, from 128-bit arithmetic.
long long reference_divide(long long t, long long k, int mode)
{
    // C++ division truncates toward zero and the remainder takes the sign of t: for t = -1500 and
    // k = 1000, q is -1 and r is -500. The steps below rely on this and on k being positive.
    __int128 q = (__int128)t / k, r = (__int128)t % k;
    // Only a nonzero remainder moves the quotient, so exact multiples come out the same in every
    // mode. For -1500 over 1000 this gives fl = -2 and ce = -1.
    __int128 fl = r < 0 ? q - 1 : q, ce = r > 0 ? q + 1 : q;
    switch (mode) {
    case _OvTime_RoundFloor: return (long long)fl;
    case _OvTime_RoundCeiling: return (long long)ce;
    case _OvTime_RoundHalfEven: {
        // Comparing twice the remainder with k finds the nearer side without fractions. In a tie
        // the even neighbour wins: -1000500 over 1000 has q = -1000 and stays there, while
        // -1001500 has the odd q = -1001 and goes to -1002.
        __int128 twice = 2 * (r < 0 ? -r : r);
        if (twice < k)
            return (long long)q;
        if (twice > k)
            return (long long)(t < 0 ? fl : ce);
        return (long long)(q % 2 == 0 ? q : (t < 0 ? fl : ce));
    }
    // Away from zero: the floor for negative t, the ceiling otherwise. Modes that match no case
    // land here too.
    default: return (long long)(t < 0 ? fl : ce);
    }
}

// Values at both ends of the 64-bit range catch a division that first adds a rounding offset to t,
// as that sum would overflow. -9223372036854775500 is also a tie in microseconds: its quotient
// ends in the odd 775, so HALF_EVEN goes to 776.
TEST_F(Clock, DivisionIsExactOverTheWholeRange)
{
    const long long values[] = {INT64_MIN,      INT64_MIN + 1, INT64_MIN + 500, INT64_MIN + 499,
                                INT64_MAX,      INT64_MAX - 1, INT64_MAX - 807, -1000500,
                                -1001500,       1000500,       1001500,         -999,
                                9223372036854775000LL, -9223372036854775500LL};
    for (long long t : values)
        for (int mode : modes) {
            EXPECT_EQ(_OvTime_AsMicroseconds(t, mode), reference_divide(t, 1000, mode))
                << t << " mode " << mode;
            EXPECT_EQ(_OvTime_AsMilliseconds(t, mode), reference_divide(t, 1000000, mode))
                << t << " mode " << mode;
        }
}

TEST_F(Clock, SecondsAsDouble)
{
    EXPECT_EQ(_OvTime_AsSecondsDouble(3000000000LL), 3.0);
    EXPECT_EQ(_OvTime_AsSecondsDouble(1500000000LL), 1.5);
    // Whole seconds stay exact where dividing the double would round.
    EXPECT_EQ(_OvTime_AsSecondsDouble(9007199254000000000LL), 9007199254.0);
    EXPECT_EQ(_OvTime_AsSecondsDouble(-7000000000LL), -7.0);
    EXPECT_EQ(_OvTime_FromSeconds(-3), -3000000000LL);
    // The largest 32-bit int: the product fits 64 bits but would overflow if it were computed in
    // int.
    EXPECT_EQ(_OvTime_FromSeconds(2147483647), 2147483647000000000LL);
    EXPECT_EQ(_OvTime_FromNanoseconds(-5), -5);
}

TEST_F(Clock, DoubleToTimeT)
{
    // The fraction is cut toward zero, not floored, so -0.5 gives 0 and -1.9 gives -1.
    EXPECT_EQ(_OvTime_DoubleToTimet(-0.5), 0);
    EXPECT_EQ(_OvTime_DoubleToTimet(-1.9), -1);
    EXPECT_EQ(_OvTime_DoubleToTimet(1e18), 1000000000000000000LL);
    EXPECT_EQ(_OvTime_DoubleToTimet(-9223372036854775808.0), INT64_MIN);
    // -1 is also the failure result, so only the absence of an exception shows that the -1 for
    // -1.9 was a value.
    EXPECT_EQ(error(), "");
    // 9223372036854775808.0 is 2^63, the first double past the range, while -2^63 above is still
    // inside it. INT64_MAX itself has no exact double, so a bound written as a double has to
    // exclude 2^63.
    for (double x : {1e20, 9223372036854775808.0, -1e19, HUGE_VAL, -HUGE_VAL}) {
        EXPECT_EQ(_OvTime_DoubleToTimet(x), -1) << x;
        EXPECT_EQ(error(), "ValueError: timestamp out of range for platform time_t") << x;
    }
    // A NaN passes as the smallest value, for the conversion that comes next to refuse.
    EXPECT_EQ(_OvTime_DoubleToTimet(NAN), INT64_MIN);
    EXPECT_EQ(error(), "");
}

TEST_F(Clock, SecondsObjectsToNanoseconds)
{
    _OvTime_t t = 0;
    OvObject *o = OvInt_FromLong(2);
    EXPECT_EQ(_OvTime_FromSecondsObject(&t, o, _OvTime_RoundFloor), 0);
    EXPECT_EQ(t, 2000000000LL);
    EXPECT_EQ(_OvTime_FromMillisecondsObject(&t, o, _OvTime_RoundFloor), 0);
    EXPECT_EQ(t, 2000000LL);
    Ov_DECREF(o);

    // The integer range: 9223372036 seconds fit, one more does not, in either direction.
    const char *const too_large = "OverflowError: timestamp too large to convert to C _OvTime_t";
    // 9223372036 s is 9223372036000000000 ns, below the limit of 9223372036854775807; one more
    // second gives 9223372037000000000 and passes it.
    for (long long v : {9223372036LL, -9223372036LL, 9223372037LL, -9223372037LL}) {
        o = OvLong_FromLongLong(v);
        int r = _OvTime_FromSecondsObject(&t, o, _OvTime_RoundFloor);
        Ov_DECREF(o);
        if (v == 9223372036LL || v == -9223372036LL) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(t, v * 1000000000LL);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(error(), too_large) << v;
        }
    }
    // This integer exceeds 64 bits before any scaling, yet it must report the same message as a
    // product that overflows.
    o = OvLong_FromString("99999999999999999999999", nullptr, 10);
    EXPECT_EQ(_OvTime_FromMillisecondsObject(&t, o, _OvTime_RoundFloor), -1);
    EXPECT_EQ(error(), too_large);
    Ov_DECREF(o);

    // Floats: scaled, then rounded by the mode.
    const struct {
        double seconds;
        int mode;
        long long ns;
    } floats[] = {
        {2.7e-9, _OvTime_RoundHalfEven, 3}, {2.2e-9, _OvTime_RoundUp, 3},
        {-2.2e-9, _OvTime_RoundUp, -3},     {-1.5e-9, _OvTime_RoundCeiling, -1},
        {-1.5e-9, _OvTime_RoundFloor, -2},  {-9223372036.0, _OvTime_RoundFloor, -9223372036000000000LL},
    };
    // For example, -2.2e-9 s scales to about -2.2 ns, which UP takes to -3; -1.5e-9 s becomes -1
    // with CEILING and -2 with FLOOR.
    for (const auto &f : floats) {
        o = OvFloat_FromDouble(f.seconds);
        EXPECT_EQ(_OvTime_FromSecondsObject(&t, o, f.mode), 0) << f.seconds;
        EXPECT_EQ(t, f.ns) << f.seconds;
        Ov_DECREF(o);
    }
    // Infinity counts as too large, like any finite value out of range; NaN has a ValueError of
    // its own below.
    for (double x : {9223372037.0, 1e300, -HUGE_VAL}) {
        o = OvFloat_FromDouble(x);
        EXPECT_EQ(_OvTime_FromSecondsObject(&t, o, _OvTime_RoundFloor), -1);
        EXPECT_EQ(error(), too_large);
        Ov_DECREF(o);
    }
    o = OvFloat_FromDouble(NAN);
    EXPECT_EQ(_OvTime_FromSecondsObject(&t, o, _OvTime_RoundFloor), -1);
    EXPECT_EQ(error(), "ValueError: Invalid value NaN (not a number)");
    Ov_DECREF(o);

    // Errors other than overflow pass through.
    o = OvString_FromString("1");
    EXPECT_EQ(_OvTime_FromSecondsObject(&t, o, _OvTime_RoundFloor), -1);
    // rfind with position 0 matches only at the start, so this checks the exception's class and
    // leaves its wording open.
    EXPECT_EQ(error().rfind("TypeError", 0), 0u);
    Ov_DECREF(o);
}

TEST_F(Clock, NanosecondObjectsMustBeLongs)
{
    _OvTime_t t = 0;
    OvObject *i = OvInt_FromLong(5);
    // A plain int is refused although 5 would fit: the function takes longs only.
    EXPECT_EQ(_OvTime_FromNanosecondsObject(&t, i), -1);
    EXPECT_EQ(error(), "TypeError: expect int, got int");
    Ov_DECREF(i);
    OvObject *l = OvLong_FromLongLong(INT64_MIN);
    EXPECT_EQ(_OvTime_FromNanosecondsObject(&t, l), 0);
    EXPECT_EQ(t, INT64_MIN);
    Ov_DECREF(l);
    // 2^63, one more than the largest value that fits.
    l = OvLong_FromString("9223372036854775808", nullptr, 10);
    EXPECT_EQ(_OvTime_FromNanosecondsObject(&t, l), -1);
    EXPECT_EQ(error(), "OverflowError: timestamp too large to convert to C _OvTime_t");
    Ov_DECREF(l);

    OvObject *n = _OvTime_AsNanosecondsObject(-123456789012345LL);
    ASSERT_NE(n, nullptr);
    // The result has to be a long, since that is the kind _OvTime_FromNanosecondsObject accepts
    // back.
    EXPECT_TRUE(OvLong_Check(n));
    EXPECT_EQ(OvLong_AsLongLong(n), -123456789012345LL);
    Ov_DECREF(n);
}

TEST_F(Clock, ObjectsToSecondsAndFractions)
{
    // The fraction is never negative; the seconds go down to make up for it. -0.0000015 s is -1.5
    // us, which FLOOR takes to -2, giving -1 s and 999998 us. A fraction that rounds up to a full
    // second carries: 1.9999996 gives 2 s and 0 us.
    const struct {
        double x;
        int mode;
        long long sec;
        long usec;
    } rows[] = {
        {1.9999996, _OvTime_RoundHalfEven, 2, 0},
        {-0.0000015, _OvTime_RoundFloor, -1, 999998},
        {-0.0000015, _OvTime_RoundHalfEven, -1, 999998},
        {-0.0000015, _OvTime_RoundUp, -1, 999998},
        {-0.0000015, _OvTime_RoundCeiling, -1, 999999},
        {0.0000005, _OvTime_RoundFloor, 0, 0},
        {0.0000005, _OvTime_RoundHalfEven, 0, 0},
        {0.0000005, _OvTime_RoundCeiling, 0, 1},
        {0.0000005, _OvTime_RoundUp, 0, 1},
        {-3.0, _OvTime_RoundFloor, -3, 0},
        {-2.25, _OvTime_RoundFloor, -3, 750000},
    };
    for (const auto &row : rows) {
        OvObject *o = OvFloat_FromDouble(row.x);
        // No row expects 7, so an output the call did not write shows up as a failure.
        time_t sec = 7;
        Ov_long usec = 7;
        EXPECT_EQ(_OvTime_ObjectToTimeval(o, &sec, &usec, row.mode), 0) << row.x;
        EXPECT_EQ(sec, row.sec) << row.x << " mode " << row.mode;
        EXPECT_EQ(usec, row.usec) << row.x << " mode " << row.mode;
        Ov_DECREF(o);
    }
    time_t sec;
    Ov_long frac;
    OvObject *o = OvFloat_FromDouble(-0.5);
    EXPECT_EQ(_OvTime_ObjectToTimespec(o, &sec, &frac, _OvTime_RoundFloor), 0);
    EXPECT_EQ(sec, -1);
    EXPECT_EQ(frac, 500000000);
    EXPECT_EQ(_OvTime_ObjectToTime_t(o, &sec, _OvTime_RoundFloor), 0);
    EXPECT_EQ(sec, -1);
    // -0.5 is a tie between -1 and 0, and 0 is the even one.
    EXPECT_EQ(_OvTime_ObjectToTime_t(o, &sec, _OvTime_RoundHalfEven), 0);
    EXPECT_EQ(sec, 0);
    Ov_DECREF(o);
    o = OvFloat_FromDouble(-9223372036854775808.0);
    EXPECT_EQ(_OvTime_ObjectToTime_t(o, &sec, _OvTime_RoundFloor), 0);
    EXPECT_EQ(sec, INT64_MIN);
    Ov_DECREF(o);

    o = OvFloat_FromDouble(NAN);
    // A nonzero start value shows that the failing call itself sets the fraction to 0.
    frac = 9;
    EXPECT_EQ(_OvTime_ObjectToTimeval(o, &sec, &frac, _OvTime_RoundFloor), -1);
    EXPECT_EQ(frac, 0);
    EXPECT_EQ(error(), "ValueError: Invalid value NaN (not a number)");
    EXPECT_EQ(_OvTime_ObjectToTime_t(o, &sec, _OvTime_RoundFloor), -1);
    EXPECT_EQ(error(), "ValueError: Invalid value NaN (not a number)");
    Ov_DECREF(o);
    const char *const out_of_range = "OverflowError: timestamp out of range for platform time_t";
    for (double x : {9223372036854775808.0, -1e30, HUGE_VAL}) {
        o = OvFloat_FromDouble(x);
        EXPECT_EQ(_OvTime_ObjectToTimespec(o, &sec, &frac, _OvTime_RoundFloor), -1);
        EXPECT_EQ(error(), out_of_range) << x;
        EXPECT_EQ(_OvTime_ObjectToTime_t(o, &sec, _OvTime_RoundFloor), -1);
        EXPECT_EQ(error(), out_of_range) << x;
        Ov_DECREF(o);
    }

    // Integers are whole seconds; the range is that of time_t.
    o = OvLong_FromLongLong(-12345678901LL);
    EXPECT_EQ(_OvTime_ObjectToTimeval(o, &sec, &frac, _OvTime_RoundFloor), 0);
    EXPECT_EQ(sec, -12345678901LL);
    EXPECT_EQ(frac, 0);
    EXPECT_EQ(_OvLong_AsTime_t(o), -12345678901LL);
    Ov_DECREF(o);
    // One below INT64_MIN. The -1 from _OvLong_AsTime_t is also a valid time, so the exception is
    // what marks the failure.
    o = OvLong_FromString("-9223372036854775809", nullptr, 10);
    EXPECT_EQ(_OvLong_AsTime_t(o), -1);
    EXPECT_EQ(error(), out_of_range);
    EXPECT_EQ(_OvTime_ObjectToTimespec(o, &sec, &frac, _OvTime_RoundFloor), -1);
    EXPECT_EQ(error(), out_of_range);
    Ov_DECREF(o);
    OvObject *back = _OvLong_FromTime_t((time_t)INT64_MAX);
    EXPECT_EQ(OvLong_AsLongLong(back), INT64_MAX);
    Ov_DECREF(back);
}

TEST_F(Clock, TimevalRecords)
{
    _OvTimeval tv = {7, 7};
    // -1 ns floors to -1 us, stored as -1 s plus 999999 us; CEILING takes it to zero.
    EXPECT_EQ(_OvTime_AsTimeval(-1, &tv, _OvTime_RoundFloor), 0);
    EXPECT_EQ(tv.tv_sec, -1);
    EXPECT_EQ(tv.tv_usec, 999999);
    EXPECT_EQ(_OvTime_AsTimeval(-1, &tv, _OvTime_RoundCeiling), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
    // 1999999.5 us is a tie that goes to the even 2000000, which carries into the seconds.
    EXPECT_EQ(_OvTime_AsTimeval(1999999500LL, &tv, _OvTime_RoundHalfEven), 0);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 0);

    // 2^31 seconds do not fit the record's 32-bit field, but do fit time_t.
    const _OvTime_t big = 2147483648LL * 1000000000LL + 5000;
    EXPECT_EQ(_OvTime_AsTimeval(big, &tv, _OvTime_RoundFloor), -1);
    EXPECT_EQ(error(), "OverflowError: timestamp out of range for platform time_t");
    // The microseconds are filled in even when the seconds do not fit: the 5000 ns added to big
    // are 5 us.
    EXPECT_EQ(tv.tv_usec, 5);
    // The same failure is reported by the return value alone, with no exception set.
    EXPECT_EQ(_OvTime_AsTimeval_noraise(big, &tv, _OvTime_RoundFloor), -1);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(_OvTime_AsTimeval_noraise(-2147483648LL * 1000000000LL, &tv, _OvTime_RoundFloor), 0);
    EXPECT_EQ(tv.tv_sec, INT32_MIN);
    time_t secs;
    int us;
    EXPECT_EQ(_OvTime_AsTimevalTime_t(big, &secs, &us, _OvTime_RoundFloor), 0);
    EXPECT_EQ(secs, 2147483648LL);
    EXPECT_EQ(us, 5);
    // Floored to microseconds this is -9223372036854776, and -9223372037 s plus 145224 us is that
    // same value.
    EXPECT_EQ(_OvTime_AsTimevalTime_t(INT64_MIN, &secs, &us, _OvTime_RoundFloor), 0);
    EXPECT_EQ(secs, -9223372037LL);
    EXPECT_EQ(us, 145224);
}

TEST_F(Clock, MulDiv)
{
    // 30 / 4 is 7.5 and is cut to 7; the negative case gives -7, so the result goes toward zero
    // rather than down.
    EXPECT_EQ(_OvTime_MulDiv(10, 3, 4), 7);
    EXPECT_EQ(_OvTime_MulDiv(-10, 3, 4), -7);
    // Ticks times the multiplier would overflow; the split form does not.
    EXPECT_EQ(_OvTime_MulDiv(4000000000000000000LL, 1000000000, 1000000000),
              4000000000000000000LL);
    EXPECT_EQ(_OvTime_MulDiv(3000000000LL, 1000000000, 3), 1000000000000000000LL);
    // A zero divisor gives 0 instead of a division fault.
    EXPECT_EQ(_OvTime_MulDiv(5, 7, 0), 0);
}

TEST_F(Clock, ClocksAndTheirDescriptions)
{
    // Start values that no clock reports, so a field left unwritten by the first call is noticed.
    _OvClockInfo info = {nullptr, -1, -1, -1.0};
    _OvTime_t t;
    ASSERT_EQ(_OvTime_GetSystemClockWithInfo(&t, &info), 0);
    EXPECT_STREQ(info.implementation, "GetSystemTimeAsFileTime()");
    EXPECT_EQ(info.monotonic, 0);
    EXPECT_EQ(info.adjustable, 1);
    EXPECT_DOUBLE_EQ(info.resolution, 1e-3);
    // The two readings are taken one after the other, so a second of slack covers the time between
    // them while a wrong unit or epoch still fails.
    EXPECT_LT(fabs(_OvTime_AsSecondsDouble(t) - _OvTime_FloatTime()), 1.0);
    EXPECT_GT(_OvTime_GetSystemClock(), 1200000000LL * 1000000000LL);

    ASSERT_EQ(_OvTime_GetMonotonicClockWithInfo(&t, &info), 0);
    EXPECT_STREQ(info.implementation, "GetTickCount64()");
    EXPECT_EQ(info.monotonic, 1);
    EXPECT_EQ(info.adjustable, 0);
    EXPECT_DOUBLE_EQ(info.resolution, 1e-3);
    // The reading is in whole milliseconds, in line with the resolution of 1e-3.
    EXPECT_EQ(t % 1000000, 0);
    EXPECT_LE(t, _OvTime_GetMonotonicClock());

    ASSERT_EQ(_OvTime_GetPerfCounterWithInfo(&t, &info), 0);
    EXPECT_STREQ(info.implementation, "QueryPerformanceCounter()");
    EXPECT_EQ(info.monotonic, 1);
    EXPECT_EQ(info.adjustable, 0);
    EXPECT_DOUBLE_EQ(info.resolution, 1e-9);
    _OvTime_t last = _OvTime_GetPerfCounter();
    EXPECT_GE(last, t);
    for (int i = 0; i < 10000; i++) {
        _OvTime_t now = _OvTime_GetPerfCounter();
        // Equal readings are allowed, a step backwards is not; ASSERT stops at the first one
        // instead of reporting it many times over.
        ASSERT_GE(now, last);
        last = now;
    }
    // Readings without a record.
    EXPECT_EQ(_OvTime_GetSystemClockWithInfo(&t, nullptr), 0);
    EXPECT_EQ(_OvTime_GetMonotonicClockWithInfo(&t, nullptr), 0);
    EXPECT_EQ(_OvTime_Init(), 0);
    EXPECT_EQ(error(), "");
}

TEST_F(Clock, BrokenDownTime)
{
    struct tm tm;
    // ASSERT rather than EXPECT, as tm is not initialised and its fields mean nothing after a
    // failure. tm_year counts from 1900 and tm_mon from 0, so 100, 1 and 29 are 29 February 2000;
    // tm_yday is 31 + 28 = 59.
    ASSERT_EQ(_OvTime_gmtime(951782400, &tm), 0);
    EXPECT_EQ(tm.tm_year, 100);
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_mday, 29);
    EXPECT_EQ(tm.tm_wday, 2);
    EXPECT_EQ(tm.tm_yday, 59);
    // The last second accepted, at the end of the year 3000; the loop below shows that the next
    // one is refused.
    ASSERT_EQ(_OvTime_gmtime(32535215999LL, &tm), 0);
    EXPECT_EQ(tm.tm_year, 1100);
    EXPECT_EQ(tm.tm_sec, 59);
    // Only success is checked, because the fields depend on the machine's time zone.
    ASSERT_EQ(_OvTime_localtime(86400, &tm), 0);
    // Times before the epoch are refused as well, even -1. Each error() clears the exception, so
    // the localtime check cannot pass on what gmtime left behind.
    for (time_t t : {(time_t)-1, (time_t)32535216000LL, (time_t)INT64_MIN}) {
        EXPECT_EQ(_OvTime_gmtime(t, &tm), -1);
        EXPECT_EQ(error(), "OSError: [Errno 22] Invalid argument") << t;
        EXPECT_EQ(_OvTime_localtime(t, &tm), -1);
        EXPECT_EQ(error(), "OSError: [Errno 22] Invalid argument") << t;
    }
}

}  // namespace
