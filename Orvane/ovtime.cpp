// The clock layer: reading the system's clocks and converting between numbers of the
// language, C time values and nanosecond counts, each conversion with its rounding mode.
#include "internal/core.h"
#include "platform/ovclock.h"
#include "platform/ovfs.h"

#include <cerrno>
#include <cmath>

// Times travel through this code as signed 64-bit nanosecond counts. The From functions scale
// numbers up to that form and the As functions bring it back down, while the ObjectTo functions go
// straight from an object to time_t seconds, with or without a fraction. Rounding by mode is done
// in round_double for floats and in divide for integers. The performance counter keeps shared
// state: its first successful reading stores a frequency and an origin that later readings depend
// on. Running _OvTime_Init first makes a failure there an ordinary exception, where
// _OvTime_GetPerfCounter would end the process.
OV_SOURCE_FILE("Orvane\\ovtime");

namespace {

constexpr _OvTime_t NS_PER_SEC = 1000000000;
constexpr _OvTime_t NS_PER_MS = 1000000;
constexpr _OvTime_t NS_PER_US = 1000;
constexpr _OvTime_t US_PER_SEC = 1000000;

// The range a double must lie in to become a 64-bit integer: -2^63 <= x < 2^63.
constexpr double TWO_POW_63 = 9223372036854775808.0;
// The upper bound is strict because INT64_MAX has no exact double and would round up to 2^63,
// which no longer fits. NaN fails both comparisons, so callers that want a separate NaN error must
// test for it first.
inline bool fits_int64(double x) { return x >= -TWO_POW_63 && x < TWO_POW_63; }

const char TIME_T_RANGE[] = "timestamp out of range for platform time_t";
const char OVTIME_RANGE[] = "timestamp too large to convert to C _OvTime_t";
const char NAN_VALUE[] = "Invalid value NaN (not a number)";

// A double rounded to an integral value by mode.
double round_double(double x, int round)
{
    switch (round) {
    case _OvTime_RoundFloor:
        return floor(x);
    case _OvTime_RoundCeiling:
        return ceil(x);
    case _OvTime_RoundHalfEven: {
        // ::round takes halves away from zero, so an exact half is redone at half scale: 2.5 gives
        // 3, then 2 * round(1.25) = 2, while 3.5 gives 4 and stays 4.
        double r = ::round(x);
        if (fabs(x - r) == 0.5)
            r = 2.0 * ::round(x / 2.0);
        return r;
    }
    default:
        // Any other mode rounds away from zero.
        return x >= 0 ? ceil(x) : floor(x);
    }
}

// t / k (k positive) rounded by mode, exact for every 64-bit t.
_OvTime_t divide(_OvTime_t t, _OvTime_t k, int round)
{
    // Division truncates toward zero and r takes the sign of t, so each mode only has to decide
    // whether to move q by one. Working from the remainder avoids adding a bias to t, which could
    // overflow near the 64-bit limits.
    _OvTime_t q = t / k, r = t % k;
    switch (round) {
    case _OvTime_RoundHalfEven: {
        _OvTime_t abs_r = r < 0 ? -r : r;
        // The tie test needs an even k, since k / 2 must be the exact half. With k = 1000, 2500
        // leaves q = 2, which is even and stays, while 3500 leaves q = 3 and becomes 4. The step
        // follows the sign of t, not of q, because q may be 0: -600 gives q = 0 and must become
        // -1.
        if (abs_r > k / 2 || (abs_r == k / 2 && q % 2 != 0))
            q += t >= 0 ? 1 : -1;
        return q;
    }
    case _OvTime_RoundCeiling:
        return r > 0 ? q + 1 : q;
    case _OvTime_RoundFloor:
        return r < 0 ? q - 1 : q;
    default:
        return r > 0 ? q + 1 : r < 0 ? q - 1 : q;
    }
}

// Seconds or milliseconds of an object to nanoseconds; f is the nanoseconds per unit.
int from_object(_OvTime_t *t, OvObject *obj, int round, _OvTime_t f)
{
    if (OvFloat_Check(obj)) {
        double x = OvFloat_AsDouble(obj);
        if (std::isnan(x)) {
            OvErr_SetString(OvExc_ValueError, NAN_VALUE);
            return -1;
        }
        // The product is a double, so beyond 2^53 ns (about 104 days) single nanoseconds are
        // already lost before rounding. The range check follows the rounding because rounding can
        // itself reach the limit; infinities are refused there too.
        double d = round_double(x * (double)f, round);
        if (!fits_int64(d)) {
            OvErr_SetString(OvExc_OverflowError, OVTIME_RANGE);
            return -1;
        }
        *t = (_OvTime_t)d;
        return 0;
    }
    Ov_longlong v = OvLong_AsLongLong(obj);
    // -1 is also a valid value, so only a pending exception marks failure. An overflow gets this
    // layer's message; other exceptions pass through unchanged.
    if (v == -1 && OvErr_Occurred()) {
        if (OvErr_ExceptionMatches(OvExc_OverflowError))
            OvErr_SetString(OvExc_OverflowError, OVTIME_RANGE);
        return -1;
    }
    // Comparing against the divided limits keeps v * f from overflowing. For seconds the accepted
    // range is -9223372036 to 9223372036. Integers scale exactly, so round plays no part here.
    if (v < INT64_MIN / f || v > INT64_MAX / f) {
        OvErr_SetString(OvExc_OverflowError, OVTIME_RANGE);
        return -1;
    }
    *t = v * f;
    return 0;
}

// A float seconds object split into whole seconds and a fraction of 1/denominator seconds.
int object_to_denominator(OvObject *obj, time_t *sec, Ov_long *frac, int round, double denominator)
{
    if (!OvFloat_Check(obj)) {
        *frac = 0;
        *sec = _OvLong_AsTime_t(obj);
        return *sec == -1 && OvErr_Occurred() ? -1 : 0;
    }
    double x = OvFloat_AsDouble(obj);
    if (std::isnan(x)) {
        *frac = 0;
        OvErr_SetString(OvExc_ValueError, NAN_VALUE);
        return -1;
    }
    double intpart;
    // modf gives both parts the sign of x, so the fraction can be negative, and rounding can lift
    // it to a full denominator. The branches below bring it back into [0, denominator). With 1e6,
    // -0.5 becomes -1 s and 500000, and 1.9999999 rounded up becomes 2 s and 0.
    double floatpart = round_double(modf(x, &intpart) * denominator, round);
    if (floatpart >= denominator) {
        floatpart -= denominator;
        intpart += 1.0;
    } else if (floatpart < 0) {
        floatpart += denominator;
        intpart -= 1.0;
    }
    // Checked after the carry, which may have moved the whole seconds. An infinity ends up here as
    // well, since modf leaves it in intpart. On this error neither output is written.
    if (!fits_int64(intpart)) {
        OvErr_SetString(OvExc_OverflowError, TIME_T_RANGE);
        return -1;
    }
    *sec = (time_t)intpart;
    *frac = (Ov_long)floatpart;
    return 0;
}

// t as whole seconds and microseconds (0 to 999999); false when the seconds would step past
// the 64-bit range (they then stay as they are).
bool split_timeval(_OvTime_t t, _OvTime_t *secs, _OvTime_t *us, int round)
{
    *secs = t / NS_PER_SEC;
    *us = divide(t % NS_PER_SEC, NS_PER_US, round);
    // The truncated remainder gives us between -1000000 and 1000000, so one carry is enough. For t
    // = -1 ns with floor, secs is 0 and us is -1, which becomes -1 s and 999999 us; 1999999999 ns
    // with ceiling becomes 2 s and 0 us.
    if (*us < 0) {
        *us += US_PER_SEC;
        if (*secs == INT64_MIN)
            return false;
        *secs -= 1;
    } else if (*us >= US_PER_SEC) {
        *us -= US_PER_SEC;
        if (*secs == INT64_MAX)
            return false;
        *secs += 1;
    }
    return true;
}

int as_timeval(_OvTime_t t, _OvTimeval *tv, int round, bool raise)
{
    _OvTime_t secs, us;
    bool ok = split_timeval(t, &secs, &us, round);
    tv->tv_sec = (Ov_long)secs;
    tv->tv_usec = (Ov_long)us;
    // Converting back detects seconds that Ov_long cannot hold: with 32 bits, 2147483648 would
    // come back as a negative number. tv is already filled at this point, so a caller that gets -1
    // must not use its contents.
    if (!ok || secs != (_OvTime_t)tv->tv_sec) {
        if (raise)
            OvErr_SetString(OvExc_OverflowError, TIME_T_RANGE);
        return -1;
    }
    return 0;
}

// The nanoseconds from 1601-01-01 (where FILETIME counts from) to 1970-01-01.
constexpr Ov_ulonglong FILETIME_EPOCH_NS = 11644473600000000000ULL;

// The largest tick count (milliseconds) whose nanoseconds fit _OvTime_t.
constexpr Ov_ulonglong MAX_TICKS = (Ov_ulonglong)INT64_MAX / NS_PER_MS;

int fill_adjustment_info(_OvClockInfo *info)
{
    Ov_ulong adjustment, increment;
    bool disabled;
    if (!OvPlat_GetSystemTimeAdjustment(&adjustment, &increment, &disabled)) {
        OvErr_SetFromWindowsErr(0);
        return -1;
    }
    // The increment is in units of 100 ns, hence 1e-7: 156250 gives 0.015625 s. The other two
    // outputs are required by the call but not used.
    info->resolution = increment * 1e-7;
    return 0;
}

// A broken-down time through convert; OSError from its error code.
int broken_down(int (*convert)(time_t, struct tm *), time_t t, struct tm *tm)
{
    int err = convert(t, tm);
    if (err != 0) {
        // The converter returns its error code, so it is put into errno, where the exception call
        // below looks for it.
        errno = err;
        OvErr_SetFromErrnoWithFilenameObject(OvExc_OSError, nullptr);
        return -1;
    }
    return 0;
}

// The performance counter's frequency (0 until it is known) and its reading at that moment.
Ov_longlong perf_frequency = 0;
// Readings are taken relative to this origin, which keeps tick differences small and makes the
// counter start near zero.
Ov_longlong perf_origin = 0;

}  // namespace

extern "C" {

_OvTime_t _OvTime_FromSeconds(int seconds) { return (_OvTime_t)seconds * NS_PER_SEC; }

_OvTime_t _OvTime_FromNanoseconds(Ov_longlong ns) { return ns; }

int _OvTime_FromNanosecondsObject(_OvTime_t *t, OvObject *obj)
{
    if (!OvLong_Check(obj)) {
        OvErr_Format(OvExc_TypeError, "expect int, got %s", Ov_TYPE(obj)->tp_name);
        return -1;
    }
    Ov_longlong v = OvLong_AsLongLong(obj);
    if (v == -1 && OvErr_Occurred()) {
        if (OvErr_ExceptionMatches(OvExc_OverflowError))
            OvErr_SetString(OvExc_OverflowError, OVTIME_RANGE);
        return -1;
    }
    *t = v;
    return 0;
}

int _OvTime_FromSecondsObject(_OvTime_t *t, OvObject *obj, int round)
{
    return from_object(t, obj, round, NS_PER_SEC);
}

int _OvTime_FromMillisecondsObject(_OvTime_t *t, OvObject *obj, int round)
{
    return from_object(t, obj, round, NS_PER_MS);
}

double _OvTime_AsSecondsDouble(_OvTime_t t)
{
    // Whole seconds convert exactly.
    if (t % NS_PER_SEC == 0)
        return (double)(t / NS_PER_SEC);
    // Above 2^53 the conversion to double rounds once and the division rounds again, which is why
    // whole seconds are divided as integers before this point.
    return (double)t / 1e9;
}

_OvTime_t _OvTime_AsMilliseconds(_OvTime_t t, int round) { return divide(t, NS_PER_MS, round); }

_OvTime_t _OvTime_AsMicroseconds(_OvTime_t t, int round) { return divide(t, NS_PER_US, round); }

OvObject *_OvTime_AsNanosecondsObject(_OvTime_t t) { return OvLong_FromLongLong(t); }

int _OvTime_AsTimeval(_OvTime_t t, _OvTimeval *tv, int round)
{
    return as_timeval(t, tv, round, true);
}

int _OvTime_AsTimeval_noraise(_OvTime_t t, _OvTimeval *tv, int round)
{
    return as_timeval(t, tv, round, false);
}

int _OvTime_AsTimevalTime_t(_OvTime_t t, time_t *p_secs, int *p_us, int round)
{
    _OvTime_t secs, us;
    bool ok = split_timeval(t, &secs, &us, round);
    *p_secs = (time_t)secs;
    *p_us = (int)us;
    if (!ok) {
        OvErr_SetString(OvExc_OverflowError, TIME_T_RANGE);
        return -1;
    }
    return 0;
}

int _OvTime_ObjectToTime_t(OvObject *obj, time_t *sec, int round)
{
    // A float is rounded to whole seconds by mode, so -0.5 with floor gives -1. Any other object
    // goes through the integer conversion, where round has no effect.
    if (OvFloat_Check(obj)) {
        double x = OvFloat_AsDouble(obj);
        if (std::isnan(x)) {
            OvErr_SetString(OvExc_ValueError, NAN_VALUE);
            return -1;
        }
        double d = round_double(x, round);
        if (!fits_int64(d)) {
            OvErr_SetString(OvExc_OverflowError, TIME_T_RANGE);
            return -1;
        }
        *sec = (time_t)d;
        return 0;
    }
    *sec = _OvLong_AsTime_t(obj);
    return *sec == -1 && OvErr_Occurred() ? -1 : 0;
}

int _OvTime_ObjectToTimeval(OvObject *obj, time_t *sec, Ov_long *usec, int round)
{
    return object_to_denominator(obj, sec, usec, round, 1e6);
}

int _OvTime_ObjectToTimespec(OvObject *obj, time_t *sec, Ov_long *nsec, int round)
{
    return object_to_denominator(obj, sec, nsec, round, 1e9);
}

// A return of -1 is ambiguous, as it is also a valid time; callers must check OvErr_Occurred as
// well.
time_t _OvLong_AsTime_t(OvObject *obj)
{
    Ov_longlong v = OvLong_AsLongLong(obj);
    if (v == -1 && OvErr_Occurred()) {
        if (OvErr_ExceptionMatches(OvExc_OverflowError))
            OvErr_SetString(OvExc_OverflowError, TIME_T_RANGE);
        return -1;
    }
    return (time_t)v;
}

OvObject *_OvLong_FromTime_t(time_t t) { return OvLong_FromLongLong((Ov_longlong)t); }

Ov_longlong _OvTime_MulDiv(Ov_longlong ticks, Ov_longlong mul, Ov_longlong div)
{
    // Products that overflow wrap, as the specified host's arithmetic does; a zero divisor
    // gives 0 rather than a fault.
    if (div == 0)
        return 0;
    // Handled apart because dividing the smallest 64-bit integer by -1 overflows; negating in
    // unsigned arithmetic wraps instead.
    if (div == -1)
        return (Ov_longlong)(0 - (Ov_ulonglong)ticks * (Ov_ulonglong)mul);
    // Splitting ticks keeps the intermediate product small. With mul = 10^9 and div = 10^7,
    // 25000001 ticks split into 2 and 5000001, giving 2000000000 + 500000100 = 2500000100.
    // Multiplying first would overflow after about 9.2 * 10^9 ticks, some 15 minutes at that rate.
    Ov_longlong intpart = ticks / div, remaining = ticks % div;
    Ov_ulonglong a = (Ov_ulonglong)intpart * (Ov_ulonglong)mul;
    Ov_longlong b = (Ov_longlong)((Ov_ulonglong)remaining * (Ov_ulonglong)mul) / div;
    return (Ov_longlong)(a + (Ov_ulonglong)b);
}

time_t _OvTime_DoubleToTimet(double x)
{
    // A NaN passes as the smallest value; the conversion its caller makes next refuses it.
    if (std::isnan(x))
        return (time_t)INT64_MIN;
    // Out-of-range input raises ValueError here, unlike the OverflowError of the object
    // conversions. In-range values are truncated toward zero by the cast.
    if (!fits_int64(x)) {
        OvErr_SetString(OvExc_ValueError, TIME_T_RANGE);
        return -1;
    }
    return (time_t)x;
}

double _OvTime_FloatTime(void)
{
    // The file time counts 100 ns units, so dividing by 10000 gives milliseconds and drops
    // anything finer. Subtracting 11644473600 seconds moves the start from 1601 to 1970.
    Ov_longlong ms = OvPlat_SystemTimeAsFileTime() / 10000;
    Ov_longlong secs = ms / 1000 - 11644473600;
    return (double)secs + (double)(ms % 1000) * 0.001;
}

_OvTime_t _OvTime_GetSystemClock(void)
{
    // The arithmetic must be unsigned: 1970 is already about 1.16 * 10^19 ns after 1601, past the
    // signed limit of about 9.22 * 10^18. The difference fits again once the epoch is subtracted.
    Ov_ulonglong ticks = (Ov_ulonglong)OvPlat_SystemTimeAsFileTime();
    return (_OvTime_t)(ticks * 100 - FILETIME_EPOCH_NS);
}

int _OvTime_GetSystemClockWithInfo(_OvTime_t *t, _OvClockInfo *info)
{
    *t = _OvTime_GetSystemClock();
    if (info != nullptr) {
        info->implementation = "GetSystemTimeAsFileTime()";
        info->monotonic = 0;
        if (fill_adjustment_info(info) < 0)
            return -1;
        info->adjustable = 1;
    }
    return 0;
}

_OvTime_t _OvTime_GetMonotonicClock(void)
{
    Ov_ulonglong ticks = OvPlat_GetTickCount64();
    // There is no error return here, so an unrepresentable count is fatal; the WithInfo variant
    // raises OverflowError instead.
    if (ticks > MAX_TICKS)
        Ov_FatalError("the tick count cannot be represented as _OvTime_t");
    return (_OvTime_t)ticks * NS_PER_MS;
}

int _OvTime_GetMonotonicClockWithInfo(_OvTime_t *t, _OvClockInfo *info)
{
    Ov_ulonglong ticks = OvPlat_GetTickCount64();
    if (ticks > MAX_TICKS) {
        OvErr_SetString(OvExc_OverflowError, OVTIME_RANGE);
        return -1;
    }
    *t = (_OvTime_t)ticks * NS_PER_MS;
    if (info != nullptr) {
        info->implementation = "GetTickCount64()";
        info->monotonic = 1;
        // The resolution comes from the system clock's time increment, not from the tick count
        // itself. On failure *t and part of info are already written.
        if (fill_adjustment_info(info) < 0)
            return -1;
        info->adjustable = 0;
    }
    return 0;
}

int _OvTime_GetPerfCounterWithInfo(_OvTime_t *t, _OvClockInfo *info)
{
    // Zero means not yet set up. The frequency is stored only after every check has passed and the
    // origin has been read, so a failed attempt leaves it at 0 and the next call tries again.
    if (perf_frequency == 0) {
        Ov_longlong frequency;
        if (!OvPlat_QueryPerformanceFrequency(&frequency)) {
            OvErr_SetFromWindowsErr(0);
            return -1;
        }
        if (frequency < 1) {
            OvErr_SetString(OvExc_RuntimeError, "invalid QueryPerformanceFrequency");
            return -1;
        }
        // Ticks below the frequency, times 10^9, must not overflow.
        if (frequency > INT64_MAX / NS_PER_SEC) {
            OvErr_SetString(OvExc_OverflowError, "QueryPerformanceFrequency is too large");
            return -1;
        }
        OvPlat_QueryPerformanceCounter(&perf_origin);
        perf_frequency = frequency;
    }
    if (info != nullptr) {
        info->implementation = "QueryPerformanceCounter()";
        info->monotonic = 1;
        info->adjustable = 0;
        info->resolution = 1.0 / (double)perf_frequency;
    }
    Ov_longlong now;
    OvPlat_QueryPerformanceCounter(&now);
    *t = _OvTime_MulDiv(now - perf_origin, NS_PER_SEC, perf_frequency);
    return 0;
}

_OvTime_t _OvTime_GetPerfCounter(void)
{
    _OvTime_t t;
    // Only the first-time setup can fail, so once _OvTime_Init has succeeded this branch is not
    // reached.
    if (_OvTime_GetPerfCounterWithInfo(&t, nullptr) < 0)
        Ov_FatalError("the performance counter cannot be read");
    return t;
}

int _OvTime_Init(void)
{
    (void)_OvTime_GetSystemClock();
    if (OvPlat_GetTickCount64() > MAX_TICKS) {
        OvErr_SetString(OvExc_OverflowError, OVTIME_RANGE);
        return -1;
    }
    _OvTime_t t;
    // The reading itself is discarded; the call matters because it fixes the frequency and origin,
    // and reports a failure as an exception.
    return _OvTime_GetPerfCounterWithInfo(&t, nullptr);
}

int _OvTime_localtime(time_t t, struct tm *tm) { return broken_down(OvPlat_LocalTime, t, tm); }

int _OvTime_gmtime(time_t t, struct tm *tm) { return broken_down(OvPlat_GmTime, t, tm); }

}  // extern "C"
