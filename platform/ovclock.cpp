// Clocks, sleeping, broken-down time, the zone variables and our own strftime.
#include "platform/ovclock.h"
#include "platform/ovplatform.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <atomic>

namespace {

// Whole seconds scale to nanoseconds before the fraction is added: 2 s and 5 ns give 2000000005.
// The 64-bit type holds about 292 years of this.
Ov_longlong clock_ns(clockid_t id)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    return (Ov_longlong)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

}  // namespace

bool OvPlat_QueryPerformanceFrequency(Ov_longlong *frequency)
{
    *frequency = 1000000000;
    return true;
}

bool OvPlat_QueryPerformanceCounter(Ov_longlong *count)
{
    *count = clock_ns(CLOCK_MONOTONIC);
    return true;
}

Ov_ulonglong OvPlat_GetTickCount64(void)
{
    // Time spent suspended counts, as it does for the system's uptime.
    return (Ov_ulonglong)clock_ns(CLOCK_BOOTTIME) / 1000000;
}

// Adjustment and increment are equal, so no correction is applied; 10000 units of 100 ns make 1
// ms.
bool OvPlat_GetSystemTimeAdjustment(Ov_ulong *adjustment, Ov_ulong *increment, bool *disabled)
{
    *adjustment = 10000;
    *increment = 10000;
    *disabled = true;
    return true;
}

void OvPlat_Sleep(Ov_ulong ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    // The deadline is absolute and taken once, so resuming after a signal (EINTR) waits only for
    // what is left instead of starting the full ms again.
    struct timespec deadline = OvPlat_MonotonicDeadline(ms);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// ---- broken-down time ----

namespace {
// Reads the zone's rules once, as the runtime does at its first conversion.
void ensure_zone();
}  // namespace

int OvPlat_GmTime(time_t t, struct tm *out)
{
    // Converted into a local record first, so *out is untouched when the time is refused.
    struct tm r;
    if (t < 0 || t > OvPlat_MAX_TIME64 || gmtime_r(&t, &r) == nullptr)
        return EINVAL;
    *out = r;
    return 0;
}

int OvPlat_LocalTime(time_t t, struct tm *out)
{
    struct tm r;
    if (t < 0 || t > OvPlat_MAX_TIME64)
        return EINVAL;
    // localtime_r is not required to read TZ itself, so the zone must have been loaded before it
    // runs.
    ensure_zone();
    if (localtime_r(&t, &r) == nullptr)
        return EINVAL;
    *out = r;
    return 0;
}

time_t OvPlat_MkTime(struct tm *tm)
{
    // Only the date, time and isdst fields are taken over; the caller's weekday and day of the
    // year are ignored, and the caller's record changes only on success.
    struct tm r {};
    r.tm_sec = tm->tm_sec;
    r.tm_min = tm->tm_min;
    r.tm_hour = tm->tm_hour;
    r.tm_mday = tm->tm_mday;
    r.tm_mon = tm->tm_mon;
    r.tm_year = tm->tm_year;
    r.tm_isdst = tm->tm_isdst;
    // A weekday that the host leaves as it was tells its failure from the valid result -1.
    r.tm_wday = -1;
    ensure_zone();
    // mktime may set errno on failure; callers learn of failure from the -1 alone, so their errno
    // is put back.
    int saved = errno;
    time_t t = mktime(&r);
    errno = saved;
    if (r.tm_wday == -1 || t < 0 || t > OvPlat_MAX_TIME64)
        return -1;
    *tm = r;
    return t;
}

// ---- the time zone ----

namespace {

// Guards tz_current, and keeps tzset and the reading of the host's zone globals together as one
// step.
pthread_mutex_t tz_lock = PTHREAD_MUTEX_INITIALIZER;
OvPlat_TimeZone tz_current;
// Set once tz_current has been filled, and not cleared afterwards; a later OvPlat_TzSet refreshes
// the values in place.
std::atomic<bool> tz_ready{false};

// Cuts a name to 63 bytes so that the terminator fits in the 64-byte field.
void copy_name(char *dst, const char *src)
{
    size_t n = src != nullptr ? strnlen(src, sizeof tz_current.tzname[0] - 1) : 0;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

void OvPlat_TzSet(void)
{
    pthread_mutex_lock(&tz_lock);
    tzset();
    tz_current.timezone = (Ov_long)::timezone;
    tz_current.daylight = ::daylight != 0;
    copy_name(tz_current.tzname[0], ::tzname[0]);
    copy_name(tz_current.tzname[1], ::tzname[1]);
    tz_ready.store(true);
    pthread_mutex_unlock(&tz_lock);
}

namespace {

// Two threads may both find the flag unset; each then runs OvPlat_TzSet, which the lock
// serialises, so the second only repeats the work. tz_lock must not be held here, since
// OvPlat_TzSet takes it.
void ensure_zone()
{
    if (!tz_ready.load())
        OvPlat_TzSet();
}

}  // namespace

void OvPlat_GetTimeZone(OvPlat_TimeZone *out)
{
    // Must come before the lock: the first use takes tz_lock itself, and the mutex is not
    // recursive.
    ensure_zone();
    pthread_mutex_lock(&tz_lock);
    *out = tz_current;
    pthread_mutex_unlock(&tz_lock);
}

// ---- formatting ----

namespace {

const char *const day_names[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char *const month_names[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};

// The text being built; `full` once something did not fit (a terminator needs room too).
struct Out {
    char *buf;
    size_t size;
    // Bytes written so far. It stays below size, so size - n is at least 1 and the terminator has
    // a place.
    size_t n;
    bool full;

    void put(const char *s, size_t len)
    {
        // With size 4, "abc" fits (3 < 4) but "abcd" does not. Once full is set, later shorter
        // pieces are dropped too, so no text appears after a gap.
        if (full || len >= size - n) {
            full = true;
            return;
        }
        memcpy(buf + n, s, len);
        n += len;
    }
    void put(const char *s) { put(s, strlen(s)); }
    // A number zero-padded to `width` digits, unpadded with the "#" flag.
    void number(Ov_longlong v, int width, bool nozeros)
    {
        char digits[24];
        int len = 0;
        bool neg = v < 0;
        // Negating in unsigned arithmetic keeps the most negative value from overflowing.
        Ov_ulonglong mag = neg ? 0 - (Ov_ulonglong)v : (Ov_ulonglong)v;
        // Digits come out lowest first and the padding follows them, so the text is reversed at
        // the end: 5 at width 2 is stored as "5", "0" and put as "05". The do loop gives 0 its one
        // digit.
        do {
            digits[len++] = (char)('0' + mag % 10);
            mag /= 10;
        } while (mag != 0);
        if (!nozeros)
            while (len < width)
                digits[len++] = '0';
        if (neg)
            digits[len++] = '-';
        char text[24];
        for (int i = 0; i < len; i++)
            text[i] = digits[len - 1 - i];
        put(text, (size_t)len);
    }
};

inline bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The year the runtime can show: 0 to 9999.
inline bool year_ok(const struct tm *tm) { return in(tm->tm_year, -1900, 8099); }

// Formats into out; false for a directive or field the runtime refuses.
bool format_into(Out &out, const char *format, const struct tm *tm)
{
    for (const char *p = format; *p != '\0'; p++) {
        if (*p != '%') {
            // strchrnul gives the terminator when no "%" is left, so the literal run is copied in
            // one piece; p stops one short because the loop's p++ moves on to next.
            const char *next = strchrnul(p, '%');
            out.put(p, (size_t)(next - p));
            p = next - 1;
            continue;
        }
        // The flag is accepted before any directive; those with neither a number nor a long form,
        // such as %p, ignore it.
        bool alt = p[1] == '#';
        if (alt)
            p++;
        // A format ending in "%" makes c the terminator, which falls to default and returns before
        // p could step past the end.
        char c = *++p;
        switch (c) {
        case 'a':
        case 'A':
            if (!in(tm->tm_wday, 0, 6))
                return false;
            // The short name is the first three letters of the full one.
            out.put(day_names[tm->tm_wday], c == 'a' ? 3 : strlen(day_names[tm->tm_wday]));
            break;
        case 'b':
        case 'B':
            if (!in(tm->tm_mon, 0, 11))
                return false;
            out.put(month_names[tm->tm_mon], c == 'b' ? 3 : strlen(month_names[tm->tm_mon]));
            break;
        case 'c':
            // The compound forms recurse into the same Out, so their text is appended in place and
            // a field refused inside them refuses the whole call.
            if (!format_into(out, alt ? "%A, %B %#d, %Y, %H:%M:%S" : "%m/%d/%y %H:%M:%S", tm))
                return false;
            break;
        case 'x':
            if (!format_into(out, alt ? "%A, %B %#d, %Y" : "%m/%d/%y", tm))
                return false;
            break;
        case 'X':
            if (!format_into(out, "%H:%M:%S", tm))
                return false;
            break;
        case 'd':
            if (!in(tm->tm_mday, 1, 31))
                return false;
            out.number(tm->tm_mday, 2, alt);
            break;
        case 'H':
            if (!in(tm->tm_hour, 0, 23))
                return false;
            out.number(tm->tm_hour, 2, alt);
            break;
        case 'I':
            if (!in(tm->tm_hour, 0, 23))
                return false;
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            out.number(tm->tm_hour % 12 == 0 ? 12 : tm->tm_hour % 12, 2, alt);
            break;
        case 'j':
            if (!in(tm->tm_yday, 0, 365))
                return false;
            // tm_yday counts from 0, so 1 January shows as "001".
            out.number(tm->tm_yday + 1, 3, alt);
            break;
        case 'm':
            if (!in(tm->tm_mon, 0, 11))
                return false;
            out.number(tm->tm_mon + 1, 2, alt);
            break;
        case 'M':
            if (!in(tm->tm_min, 0, 59))
                return false;
            out.number(tm->tm_min, 2, alt);
            break;
        case 'p':
            if (!in(tm->tm_hour, 0, 23))
                return false;
            out.put(tm->tm_hour < 12 ? "AM" : "PM");
            break;
        case 'S':
            // Up to 61 is accepted, leaving room for leap seconds.
            if (!in(tm->tm_sec, 0, 61))
                return false;
            out.number(tm->tm_sec, 2, alt);
            break;
        case 'U':
        case 'W': {
            if (!in(tm->tm_yday, 0, 365) || !in(tm->tm_wday, 0, 6))
                return false;
            // Weeks begin on Sunday (U) or Monday (W); days before the first are week 0.
            int wday = c == 'U' ? tm->tm_wday : (tm->tm_wday + 6) % 7;
            // For 1 January (yday 0) on a Sunday, U gives (0 + 7 - 0) / 7 = 1; on a Wednesday, (0
            // + 7 - 3) / 7 = 0. For W the weekday is first shifted so that Monday is 0 and Sunday
            // 6.
            out.number((tm->tm_yday + 7 - wday) / 7, 2, alt);
            break;
        }
        case 'w':
            if (!in(tm->tm_wday, 0, 6))
                return false;
            out.number(tm->tm_wday, 1, false);
            break;
        case 'y':
            if (!year_ok(tm))
                return false;
            out.number((tm->tm_year + 1900) % 100, 2, alt);
            break;
        case 'Y':
            if (!year_ok(tm))
                return false;
            out.number(tm->tm_year + 1900, 4, alt);
            break;
        case 'z':
        case 'Z': {
            OvPlat_TimeZone zone;
            OvPlat_GetTimeZone(&zone);
            // A negative (unknown) isdst takes the standard name, as 0 does.
            out.put(zone.tzname[tm->tm_isdst > 0 ? 1 : 0]);
            break;
        }
        case '%':
            out.put("%", 1);
            break;
        default:
            return false;
        }
    }
    return true;
}

}  // namespace

size_t OvPlat_StrFTime(char *buf, size_t size, const char *format, const struct tm *tm)
{
    // There is no room even for a terminator, so buf is not touched.
    if (size == 0)
        return 0;
    Out out{buf, size, 0, false};
    // Formatting goes on after the buffer is full, so a bad directive later in the format is still
    // reported as EINVAL rather than as text that did not fit.
    if (!format_into(out, format, tm)) {
        buf[0] = '\0';
        errno = EINVAL;
        return 0;
    }
    // errno is left alone here, which tells a short buffer from a refused format.
    if (out.full) {
        buf[0] = '\0';
        return 0;
    }
    buf[out.n] = '\0';
    return out.n;
}
