/* The clock layer: the system's clocks, and conversions between numbers of the language,
 * C time values and _OvTime_t, a signed 64-bit count of nanoseconds. Functions returning an
 * int status give 0 on success and -1 with an exception set. */
#ifndef OV_OVTIME_H
#define OV_OVTIME_H

#include <time.h>

#include "object.h"

OV_BEGIN_DECLS

typedef int64_t _OvTime_t;

/* Rounding modes; any other value rounds as _OvTime_RoundUp (away from zero). */
enum {
    _OvTime_RoundFloor = 0,     /* toward minus infinity */
    _OvTime_RoundCeiling = 1,   /* toward plus infinity */
    _OvTime_RoundHalfEven = 2,  /* to nearest, ties to the even neighbour */
    _OvTime_RoundUp = 3         /* away from zero */
};

/* Seconds and microseconds in two 32-bit fields, as the specified host's sockets take them
 * (its seconds field is a 32-bit C long). */
typedef struct {
    Ov_long tv_sec;
    Ov_long tv_usec;
} _OvTimeval;

/* What a clock is: filled by the ...WithInfo functions when given a record. */
typedef struct {
    const char *implementation; /* the system call behind the clock (static text) */
    int monotonic;              /* 1 when the clock never goes back */
    int adjustable;             /* 1 when the system may set or slew it */
    double resolution;          /* seconds between two distinct readings */
} _OvClockInfo;

OvAPI_FUNC(_OvTime_t) _OvTime_FromSeconds(int seconds);
OvAPI_FUNC(_OvTime_t) _OvTime_FromNanoseconds(Ov_longlong ns);
/* obj must be a long (or subclass); its value as nanoseconds. */
OvAPI_FUNC(int) _OvTime_FromNanosecondsObject(_OvTime_t *t, OvObject *obj);
/* Seconds or milliseconds (int, long or float) to nanoseconds, rounded by `round`. */
OvAPI_FUNC(int) _OvTime_FromSecondsObject(_OvTime_t *t, OvObject *obj, int round);
OvAPI_FUNC(int) _OvTime_FromMillisecondsObject(_OvTime_t *t, OvObject *obj, int round);

OvAPI_FUNC(double) _OvTime_AsSecondsDouble(_OvTime_t t);
OvAPI_FUNC(_OvTime_t) _OvTime_AsMilliseconds(_OvTime_t t, int round);
OvAPI_FUNC(_OvTime_t) _OvTime_AsMicroseconds(_OvTime_t t, int round);
OvAPI_FUNC(OvObject *) _OvTime_AsNanosecondsObject(_OvTime_t t);
/* Whole seconds and microseconds (0 to 999999). The record is written in any case; -1 when
 * the seconds do not fit its 32-bit field. */
OvAPI_FUNC(int) _OvTime_AsTimeval(_OvTime_t t, _OvTimeval *tv, int round);
OvAPI_FUNC(int) _OvTime_AsTimeval_noraise(_OvTime_t t, _OvTimeval *tv, int round);
OvAPI_FUNC(int) _OvTime_AsTimevalTime_t(_OvTime_t t, time_t *secs, int *us, int round);

/* A seconds object (int, long or float) as whole seconds, or as seconds and a fraction in
 * microseconds or nanoseconds (always 0 <= fraction < one second). */
OvAPI_FUNC(int) _OvTime_ObjectToTime_t(OvObject *obj, time_t *sec, int round);
OvAPI_FUNC(int) _OvTime_ObjectToTimeval(OvObject *obj, time_t *sec, Ov_long *usec, int round);
OvAPI_FUNC(int) _OvTime_ObjectToTimespec(OvObject *obj, time_t *sec, Ov_long *nsec, int round);
/* The integer value of obj; -1 with an exception on error. */
OvAPI_FUNC(time_t) _OvLong_AsTime_t(OvObject *obj);
OvAPI_FUNC(OvObject *) _OvLong_FromTime_t(time_t t);

/* (ticks / div) * mul + (ticks % div) * mul / div in truncating arithmetic. */
OvAPI_FUNC(Ov_longlong) _OvTime_MulDiv(Ov_longlong ticks, Ov_longlong mul, Ov_longlong div);
/* x truncated toward zero; -1 with ValueError outside the range of time_t. */
OvAPI_FUNC(time_t) _OvTime_DoubleToTimet(double x);
/* The time of day in seconds since 1970, to the millisecond. */
OvAPI_FUNC(double) _OvTime_FloatTime(void);

/* The wall clock, the time since the system started, and the high-resolution counter since
 * its first use. The variants without a status end the process when the clock fails. */
OvAPI_FUNC(_OvTime_t) _OvTime_GetSystemClock(void);
OvAPI_FUNC(int) _OvTime_GetSystemClockWithInfo(_OvTime_t *t, _OvClockInfo *info);
OvAPI_FUNC(_OvTime_t) _OvTime_GetMonotonicClock(void);
OvAPI_FUNC(int) _OvTime_GetMonotonicClockWithInfo(_OvTime_t *t, _OvClockInfo *info);
OvAPI_FUNC(_OvTime_t) _OvTime_GetPerfCounter(void);
OvAPI_FUNC(int) _OvTime_GetPerfCounterWithInfo(_OvTime_t *t, _OvClockInfo *info);
/* Reads each clock once, so that later readings cannot fail for reasons of set-up. */
OvAPI_FUNC(int) _OvTime_Init(void);

/* Local and UTC broken-down time; OSError from the C runtime's error code. */
OvAPI_FUNC(int) _OvTime_localtime(time_t t, struct tm *tm);
OvAPI_FUNC(int) _OvTime_gmtime(time_t t, struct tm *tm);

OV_END_DECLS

#endif /* OV_OVTIME_H */
