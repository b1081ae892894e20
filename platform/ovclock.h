// Clocks, sleeping, broken-down time, the time-zone variables and time formatting, in the
// shape the C runtime and kernel of the specified host give them.
#ifndef OV_PLATFORM_OVCLOCK_H
#define OV_PLATFORM_OVCLOCK_H

#include <time.h>

#include "ovport.h"

// ---- clocks ----

// The performance counter: this host's monotonic clock counted in nanoseconds, so its
// frequency is 10^9 a second. Both calls succeed here.
bool OvPlat_QueryPerformanceFrequency(Ov_longlong *frequency);
bool OvPlat_QueryPerformanceCounter(Ov_longlong *count);
// Milliseconds since the system started.
Ov_ulonglong OvPlat_GetTickCount64(void);
// The system clock's adjustment: the time added at each clock interrupt and the interval
// between them, both in units of 100 nanoseconds, and whether adjustment is switched off.
// The system clock and the tick count advance by whole milliseconds here.
bool OvPlat_GetSystemTimeAdjustment(Ov_ulong *adjustment, Ov_ulong *increment, bool *disabled);

// Sleeps for ms milliseconds; 0 gives up the rest of the time slice. Signals do not cut it
// short.
void OvPlat_Sleep(Ov_ulong ms);

// ---- broken-down time ----

// The 64-bit time functions convert 1970-01-01 00:00:00 UTC up to the end of the year 3000.
constexpr time_t OvPlat_MAX_TIME64 = 32535215999;

// UTC and local broken-down time of t: 0, or EINVAL for a time outside 0..OvPlat_MAX_TIME64
// (the result is then left as it was).
int OvPlat_GmTime(time_t t, struct tm *out);
int OvPlat_LocalTime(time_t t, struct tm *out);
// Seconds since 1970 of a local broken-down time (fields may lie outside their ranges; isdst
// negative asks the zone's rules). On success the record is normalised and its weekday and
// day of the year are filled; a result before 1970 or after OvPlat_MAX_TIME64 is -1 and the
// record is left as it was.
time_t OvPlat_MkTime(struct tm *tm);

// ---- the time zone ----

// The C runtime's zone variables: seconds west of UTC of standard time, whether the zone has
// summer time, and the names of standard and summer time. Read from the host's local-time
// rules (TZ when it is set) by OvPlat_TzSet, which is also run at the first use of either.
struct OvPlat_TimeZone {
    Ov_long timezone;
    int daylight;
    char tzname[2][64];
};
void OvPlat_TzSet(void);
void OvPlat_GetTimeZone(OvPlat_TimeZone *out);

// ---- formatting ----

// Formats tm under format as the C runtime's strftime does in the C locale, with its "#"
// flag (no leading zeros; the long forms of %c and %x). %z and %Z give the zone's name.
// Returns the count of bytes written (a terminator follows them), or 0 when the text does
// not fit; a directive it does not know, or a field that directive cannot show, sets errno
// to EINVAL and gives 0.
size_t OvPlat_StrFTime(char *buf, size_t size, const char *format, const struct tm *tm);

#endif
