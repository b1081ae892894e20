// The time module: the clocks, conversions between seconds since the Epoch and broken-down
// times, formatting, and a sleep that Ctrl-C can cut short in the thread that set it up.
#include "internal/core.h"
#include "internal/modinit.h"
#include "internal/ntmodule.h"
#include "platform/ovclock.h"
#include "platform/ovfs.h"
#include "platform/ovplatform.h"
#include "platform/ovprocess.h"

#include <atomic>
#include <cerrno>
#include <cmath>

// Exposes clocks, time conversions, formatting and sleep to scripts through one method table.
// Conversions meet in C's struct tm: seconds_to_tm fills it from a number, tuple_to_tm from a
// nine-item tuple, and tm_to_struct_time, asctime_text, strftime or mktime turns it into a result.
// Seconds since the Epoch travel as doubles and the nanosecond clocks as _OvTime_t. Set-up fills
// the state the functions share: the module dict, the struct_time type, the sleeping thread's
// identity and the event that joins time_sleep to console_handler. inittime therefore has to run
// before the functions are called.
OV_SOURCE_FILE("Modules\\timemodule");

namespace {

// The module's dict (a reference, replaced by each init): where the tuple conversion reads
// accept2dyear at the time of the call.
OvObject *moddict = nullptr;

// The thread that set the module up: only its sleeps wait on the event that console
// events signal.
Ov_long main_thread = 0;
// Atomic because Windows runs console handlers on a thread of their own, beside the thread that
// sleeps or sets up. It is null until set-up stores an event, so both readers test for null.
std::atomic<OvPlat_Event *> interrupt_event{nullptr};

// Static storage that inittime fills in once; struct_time_ready keeps a repeated init from
// initialising a type that existing objects already use.
OvTypeObject StructTimeType;
bool struct_time_ready = false;

// The order has to match the items array in tm_to_struct_time, which fills the slots by position.
// The null pair ends the table.
OvStructSequence_Field struct_time_fields[] = {
    {"tm_year", "year, for example, 1993"},
    {"tm_mon", "month of year, range [1, 12]"},
    {"tm_mday", "day of month, range [1, 31]"},
    {"tm_hour", "hours, range [0, 23]"},
    {"tm_min", "minutes, range [0, 59]"},
    {"tm_sec", "seconds, range [0, 61])"},
    {"tm_wday", "day of week, range [0, 6], Monday is 0"},
    {"tm_yday", "day of year, range [1, 366]"},
    {"tm_isdst", "1 if summer time is in effect, 0 if not, and -1 if unknown"},
    {nullptr, nullptr},
};

// The 9 is the length of the visible sequence and equals the number of named fields above.
OvStructSequence_Desc struct_time_desc = {
    "time.struct_time",
    "The time value as returned by gmtime(), localtime(), and strptime(), and\n"
    " accepted by asctime(), mktime() and strftime().  May be considered as a\n"
    " sequence of 9 integers.\n\n"
    " Note that several fields' values are not the same as those defined by\n"
    " the C language standard for struct tm.  For example, the value of the\n"
    " field tm_year is the actual year, not year - 1900.  See individual\n"
    " fields' descriptions for details.",
    struct_time_fields,
    9,
};

// ---- conversions ----

OvObject *tm_to_struct_time(const struct tm *p)
{
    OvObject *v = OvStructSequence_New(&StructTimeType);
    if (v == nullptr)
        return nullptr;
    // C counts years from 1900, months and days of the year from 0, and weekdays from Sunday.
    // Saturday 6 June 1998 arrives as year 98, month 5, weekday 6, day 156 and leaves as 1998, 6,
    // (6 + 6) % 7 = 5, and 157. Sunday, 0 in C, becomes 6.
    const int items[9] = {p->tm_year + 1900, p->tm_mon + 1, p->tm_mday,
                          p->tm_hour,        p->tm_min,     p->tm_sec,
                          (p->tm_wday + 6) % 7, p->tm_yday + 1, p->tm_isdst};
    for (int i = 0; i < 9; i++) {
        OvObject *item = OvInt_FromLong(items[i]);
        if (item == nullptr) {
            // Releasing the sequence also releases the items already placed in it.
            Ov_DECREF(v);
            return nullptr;
        }
        // The slot takes over the reference to item, so there is no release here.
        OvStructSequence_SET_ITEM(v, i, item);
    }
    return v;
}

// The current time in whole seconds since the Epoch.
time_t whole_seconds_now()
{
    // The system time counts 100-nanosecond units from 1601; dividing by 10000000 gives seconds,
    // and 11644473600 is the number of seconds from 1601 to 1970. A reading of 116444736000000000
    // thus becomes 0, the Epoch.
    return (time_t)(OvPlat_SystemTimeAsFileTime() / 10000000 - 11644473600);
}

// The broken-down time, through convert, of an optional seconds argument: now when it is
// missing or None, else the argument as a float truncated to whole seconds. False with an
// exception: ValueError from errno (EINVAL when the runtime left it at 0) when the runtime
// refuses the time.
bool seconds_to_tm(OvObject *arg, double now, int (*convert)(time_t, struct tm *), struct tm *p)
{
    double when = now;
    if (arg != nullptr && arg != Ov_None) {
        when = OvFloat_AsDouble(arg);
        // -1.0 is also a legitimate time, one second before the Epoch, so it counts as a failure
        // only with an exception pending. The check on t below follows the same rule.
        if (when == -1.0 && OvErr_Occurred())
            return false;
    }
    time_t t = _OvTime_DoubleToTimet(when);
    if (t == -1 && OvErr_Occurred())
        return false;
    int err = convert(t, p);
    if (err != 0) {
        // convert returns its error code, while OvErr_SetFromErrno reads errno, so the code is
        // copied over first.
        errno = err;
        OvErr_SetFromErrno(OvExc_ValueError);
        return false;
    }
    return true;
}

// Arithmetic of the specified host's int: wraps instead of overflowing.
inline int wrapping_add(int a, int b) { return (int)((unsigned)a + (unsigned)b); }

// A 9-tuple of ints as a C broken-down time: year from 1900 (two-digit years as
// accept2dyear allows), month and day of the year from 0, weekday with Sunday 0.
bool tuple_to_tm(OvObject *args, struct tm *p)
{
    int y;
    *p = {};
    // The parentheses in the format make args itself the nine-item tuple. The year goes into a
    // local because the two-digit rule has to be applied before it can be stored as an offset from
    // 1900.
    if (!OvArg_Parse(args, "(iiiiiiiii)", &y, &p->tm_mon, &p->tm_mday, &p->tm_hour,
                     &p->tm_min, &p->tm_sec, &p->tm_wday, &p->tm_yday, &p->tm_isdst))
        return false;
    // With accept2dyear a nonzero int, 69 to 99 become 1969 to 1999 and 0 to 68 become 2000 to
    // 2068. If the entry is missing, zero or not an int, every year below 1900 is refused.
    if (y < 1900) {
        // The lookup returns a borrowed reference, so accept is not released.
        OvObject *accept = moddict != nullptr ? OvDict_GetItemString(moddict, "accept2dyear")
                                              : nullptr;
        if (accept == nullptr || !OvInt_Check(accept) || OvInt_AsLong(accept) == 0) {
            OvErr_SetString(OvExc_ValueError, "year >= 1900 required");
            return false;
        }
        if (69 <= y && y <= 99)
            y += 1900;
        else if (0 <= y && y <= 68)
            y += 2000;
        else {
            // Reached with two-digit years allowed, for negative years and for 100 to 1899.
            OvErr_SetString(OvExc_ValueError, "year out of range");
            return false;
        }
    }
    p->tm_year = y - 1900;
    // Month 0 becomes -1, which check_tm later reads as January. The smallest int wraps to the
    // largest, which check_tm refuses as out of range.
    p->tm_mon = wrapping_add(p->tm_mon, -1);
    // C's remainder keeps the sign: a weekday of -2 stays negative and is refused later.
    p->tm_wday = wrapping_add(p->tm_wday, 1) % 7;
    // Day 0 becomes -1 here, the value check_tm turns back into the first day of the year.
    p->tm_yday = wrapping_add(p->tm_yday, -1);
    return true;
}

// The field ranges asctime and strftime accept; month, day and day of the year 0 read as
// their first value.
bool check_tm(struct tm *p)
{
    // Holds the first complaint. Once it is set the later groups are skipped, and the exception is
    // raised in one place at the end.
    const char *bad = nullptr;
    // Fields are already in C's numbering, so -1 is month 0 of the tuple. The unsigned comparison
    // covers both ends at once: -2 turns into a huge number and fails the same test as 12.
    if (p->tm_mon == -1)
        p->tm_mon = 0;
    else if ((unsigned)p->tm_mon > 11)
        bad = "month out of range";
    if (bad == nullptr) {
        if (p->tm_mday == 0)
            p->tm_mday = 1;
        else if ((unsigned)p->tm_mday > 31)
            bad = "day of month out of range";
    }
    if (bad == nullptr) {
        // The weekday needs no upper test, since the remainder in tuple_to_tm keeps it at 6 or
        // below. Seconds run to 61 as in struct_time, and day 365 is the last day of a leap year
        // counted from 0.
        if ((unsigned)p->tm_hour > 23)
            bad = "hour out of range";
        else if ((unsigned)p->tm_min > 59)
            bad = "minute out of range";
        else if ((unsigned)p->tm_sec > 61)
            bad = "seconds out of range";
        else if (p->tm_wday < 0)
            bad = "day of week out of range";
        else if (p->tm_yday == -1)
            p->tm_yday = 0;
        else if ((unsigned)p->tm_yday > 365)
            bad = "day of year out of range";
    }
    if (bad != nullptr) {
        OvErr_SetString(OvExc_ValueError, bad);
        return false;
    }
    return true;
}


// The tuple argument of asctime and strftime converted and checked, or the current local
// time when there is none; false with an exception.
bool checked_tuple_or_now(OvObject *tup, struct tm *p)
{
    // A missing argument alone means now. None is not a null pointer, so it goes on to
    // tuple_to_tm, unlike in gmtime and ctime.
    if (tup == nullptr)
        return seconds_to_tm(nullptr, (double)whole_seconds_now(), OvPlat_LocalTime, p);
    // The order matters: check_tm expects the zero-based fields that tuple_to_tm produces, and a
    // failed conversion leaves them incomplete.
    return tuple_to_tm(tup, p) && check_tm(p);
}

// Indexes the name tables directly, so tm_wday must be 0 to 6 and tm_mon 0 to 11. Callers get
// there through check_tm or through a struct the runtime filled.
OvObject *asctime_text(const struct tm *p)
{
    // Sunday comes first to match tm_wday, not the Monday-first weekday of struct_time.
    static const char wday_name[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char mon_name[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    // The day is padded with blanks to a width of three, so day 6 has two blanks before it and day
    // 16 has one. Hours, minutes and seconds are padded with zeros.
    OvOS_snprintf(buf, sizeof buf, "%s %s%3d %.2d:%.2d:%.2d %d", wday_name[p->tm_wday],
                  mon_name[p->tm_mon], p->tm_mday, p->tm_hour, p->tm_min, p->tm_sec,
                  p->tm_year + 1900);
    return OvString_FromString(buf);
}

OvObject *seconds_object(_OvTime_t t) { return OvFloat_FromDouble(_OvTime_AsSecondsDouble(t)); }

// 100-nanosecond units to nanoseconds.
_OvTime_t from_100ns(uint64_t user, uint64_t kernel) { return (_OvTime_t)((kernel + user) * 100); }

// Returns a bool, though it has no failure to report, so that it fits the same template parameter
// of cpu_time as thread_ns. With 20000000 user and 5000000 kernel units the result is 2500000000
// ns, or 2.5 seconds.
bool process_ns(_OvTime_t *t)
{
    uint64_t user, kernel;
    OvPlat_ProcessTimes(&user, &kernel);
    *t = from_100ns(user, kernel);
    return true;
}

bool thread_ns(_OvTime_t *t)
{
    uint64_t user, kernel;
    if (!OvPlat_ThreadTimes(&user, &kernel)) {
        // Zero asks for the calling thread's last Windows error, so no other system call should
        // come between the failed read and this line.
        OvErr_SetFromWindowsErr(0);
        return false;
    }
    *t = from_100ns(user, kernel);
    return true;
}

_OvTime_t monotonic_ns()
{
    Ov_ulonglong ticks = OvPlat_GetTickCount64();
    // Tested before multiplying, because the signed product would overflow. The limit is
    // 9223372036854 milliseconds, about 292 years of uptime; 5000 ticks give 5000000000 ns.
    if (ticks > (Ov_ulonglong)INT64_MAX / 1000000)
        Ov_FatalError("the tick count cannot be represented in nanoseconds");
    return (_OvTime_t)ticks * 1000000;
}

// A console control event: wakes the sleeping main thread and leaves the event to the
// handlers after this one.
int console_handler(Ov_ulong)
{
    // The kind of event is ignored, so Ctrl-Break or closing the console wakes the sleeper just as
    // Ctrl-C does. The handler does not hold the interpreter lock, so it must not touch objects
    // and just signals.
    OvPlat_Event *e = interrupt_event.load();
    if (e != nullptr)
        OvPlat_EventSignal(e);
    return 0;
}

// ---- the functions ----

OvObject *time_time(OvObject *, OvObject *)
{
    double secs = _OvTime_FloatTime();
    // A reading of exactly 0.0 is taken as a failed clock and reported from errno.
    if (secs == 0.0)
        return OvErr_SetFromErrno(OvExc_IOError);
    return OvFloat_FromDouble(secs);
}

OvObject *time_time_ns(OvObject *, OvObject *)
{
    // Stays in integers throughout: present-day nanosecond counts are beyond 2 to the power 53,
    // where a double can no longer hold every whole number.
    return _OvTime_AsNanosecondsObject(_OvTime_GetSystemClock());
}

OvObject *time_perf_counter(OvObject *, OvObject *)
{
    _OvTime_t t;
    // The null pointer says that details about the clock are not wanted. A negative result means
    // an exception is already set.
    if (_OvTime_GetPerfCounterWithInfo(&t, nullptr) < 0)
        return nullptr;
    return seconds_object(t);
}

OvObject *time_perf_counter_ns(OvObject *, OvObject *)
{
    return _OvTime_AsNanosecondsObject(_OvTime_GetPerfCounter());
}

OvObject *time_sleep(OvObject *, OvObject *args)
{
    double secs;
    if (!OvArg_ParseTuple(args, "d:sleep", &secs))
        return nullptr;
    double ms = secs * 1000.0;
    // The wait takes a 32-bit count of milliseconds, about 49.7 days. 4294967 seconds pass and
    // 4294968 are refused. A NaN compares false here and becomes 0 below.
    if (ms > 4294967295.0) {
        OvErr_SetString(OvExc_OverflowError, "sleep length is too large");
        return nullptr;
    }
    // A negative length (or a NaN) returns at once instead of wrapping to weeks.
    Ov_ulong count = ms > 0 ? (Ov_ulong)ms : 0;
    // Lets other threads run during the wait. No object may be touched until OvEval_RestoreThread,
    // and both ways out below have to call it.
    OvThreadState *save = OvEval_SaveThread();
    OvPlat_Event *event = interrupt_event.load();
    // A plain sleep serves zero lengths, threads other than the one that set the module up, and
    // the case where no event could be made. Fractions of a millisecond are cut off, so 0.0004
    // seconds also counts as zero.
    if (count == 0 || event == nullptr || OvThread_get_thread_ident() != main_thread) {
        OvPlat_Sleep(count);
    } else {
        // Clears a signal left by an earlier console event, which would otherwise end this wait at
        // once.
        OvPlat_EventReset(event);
        // A result of 1 means the event was signalled; a timeout falls through to the normal
        // return. console_handler signals before the handlers after it have run, so the short
        // extra sleep gives them time.
        if (OvPlat_EventTimedWait(event, count) == 1) {
            // The handlers of the signal behind the event run when the error is raised.
            OvPlat_Sleep(1);
            OvEval_RestoreThread(save);
            // Set after the lock is back, since the calls before it may change errno, and raising
            // needs the lock.
            errno = EINTR;
            return OvErr_SetFromErrno(OvExc_IOError);
        }
    }
    OvEval_RestoreThread(save);
    Ov_RETURN_NONE;
}

// gmtime and localtime: the time now when the argument is missing, as time() reads it.
OvObject *broken_down(OvObject *args, const char *format, int (*convert)(time_t, struct tm *))
{
    OvObject *arg = nullptr;
    if (!OvArg_ParseTuple(args, format, &arg))
        return nullptr;
    struct tm buf;
    // The clock is read only when it is needed; with a real argument seconds_to_tm ignores the 0.
    double now = arg == nullptr || arg == Ov_None ? _OvTime_FloatTime() : 0;
    if (!seconds_to_tm(arg, now, convert, &buf))
        return nullptr;
    return tm_to_struct_time(&buf);
}

OvObject *time_gmtime(OvObject *, OvObject *args)
{
    return broken_down(args, "|O:gmtime", OvPlat_GmTime);
}

OvObject *time_localtime(OvObject *, OvObject *args)
{
    return broken_down(args, "|O:localtime", OvPlat_LocalTime);
}

OvObject *time_asctime(OvObject *, OvObject *args)
{
    OvObject *tup = nullptr;
    // Accepts zero or one argument and leaves tup null when there is none, which
    // checked_tuple_or_now reads as now.
    if (!OvArg_UnpackTuple(args, "asctime", 0, 1, &tup))
        return nullptr;
    struct tm buf;
    if (!checked_tuple_or_now(tup, &buf))
        return nullptr;
    return asctime_text(&buf);
}

OvObject *time_ctime(OvObject *, OvObject *args)
{
    OvObject *arg = nullptr;
    if (!OvArg_UnpackTuple(args, "ctime", 0, 1, &arg))
        return nullptr;
    // Without an argument, the time now in whole seconds.
    struct tm buf;
    // Unlike broken_down, this reads whole seconds straight from the system time, and None counts
    // as missing.
    double now = arg == nullptr || arg == Ov_None ? (double)whole_seconds_now() : 0;
    if (!seconds_to_tm(arg, now, OvPlat_LocalTime, &buf))
        return nullptr;
    return asctime_text(&buf);
}

// Registered with METH_O, so tup is the time tuple itself and not a tuple of arguments. check_tm
// is not called, which leaves field ranges to OvPlat_MkTime.
OvObject *time_mktime(OvObject *, OvObject *tup)
{
    struct tm buf;
    if (!tuple_to_tm(tup, &buf))
        return nullptr;
    buf.tm_wday = -1;  // the runtime sets it when it succeeds
    time_t t = OvPlat_MkTime(&buf);
    // -1 is also the right answer for one second before the Epoch, so the result alone cannot show
    // failure. On success the weekday is 0 to 6; a weekday still at -1 proves the conversion
    // failed.
    if (t == (time_t)-1 && buf.tm_wday == -1) {
        OvErr_SetString(OvExc_OverflowError, "mktime argument out of range");
        return nullptr;
    }
    return OvFloat_FromDouble((double)t);
}

// Every "%" must introduce a directive the runtime knows, optionally flagged with "#".
bool format_is_valid(const char *format)
{
    // Stepping by two passes the "%" and the character after it, so the second half of "%%" does
    // not start a new directive. The step cannot pass the end of the text, because a "%" with
    // nothing after it has already been refused.
    for (const char *p = format; (p = strchr(p, '%')) != nullptr; p += 2) {
        const char *d = p + 1;
        if (*d == '#')
            d++;
        // The end of the text is tested first because strchr also finds the terminating null,
        // which would let a trailing "%" through.
        if (*d == '\0' || strchr("aAbBcdHIjmMpSUwWxXyYzZ%", *d) == nullptr)
            return false;
    }
    return true;
}

OvObject *time_strftime(OvObject *, OvObject *args)
{
    const char *format;
    OvObject *tup = nullptr;
    if (!OvArg_ParseTuple(args, "s|O:strftime", &format, &tup))
        return nullptr;
    struct tm buf;
    if (!checked_tuple_or_now(tup, &buf))
        return nullptr;
    // Covers the current time, which has not been through check_tm yet. For a tuple this second
    // pass changes nothing.
    if (!check_tm(&buf))
        return nullptr;
    // Brings any other flag into the range -1 to 1, so 5 is taken as 1 and -7 as -1.
    if (buf.tm_isdst < -1)
        buf.tm_isdst = -1;
    else if (buf.tm_isdst > 1)
        buf.tm_isdst = 1;
    if (!format_is_valid(format)) {
        OvErr_SetString(OvExc_ValueError, "Invalid format string");
        return nullptr;
    }
    // Texts that come out empty are taken as they are once the buffer is 256 times the
    // format's length.
    size_t fmtlen = strlen(format);
    // A length of 0 can mean a buffer that is too small or a text that is really empty, such as a
    // zone without a name. With a five-character format an empty result at 1024 is tried again, as
    // 1024 / 256 = 4 is below 5; at 2048 the quotient is 8 and the empty text is accepted.
    for (size_t n = 1024;; n += n) {
        char *out = (char *)OvMem_Malloc(n);
        if (out == nullptr)
            return OvErr_NoMemory();
        size_t len;
        int err;
        {
            // The inner block limits the guard to this one call, and errno is copied before the
            // guard's destructor or OvMem_Free can change it.
            OvNt_IgnoreParameters guard;
            len = OvPlat_StrFTime(out, n, format, &buf);
            err = errno;
        }
        if (len > 0 || n / 256 >= fmtlen) {
            OvObject *result = OvString_FromStringAndSize(out, (Ov_ssize_t)len);
            OvMem_Free(out);
            return result;
        }
        OvMem_Free(out);
        // A larger buffer would not help a format the runtime rejects, so the loop ends here
        // instead of doubling again.
        if (err == EINVAL) {
            OvErr_SetString(OvExc_ValueError, "Invalid format string");
            return nullptr;
        }
    }
}

// Parsing is done by the _strptime module, imported on each call. The arguments are handed over
// unchanged, so their number and types are checked there, and a null result carries its exception
// to the caller.
OvObject *time_strptime(OvObject *, OvObject *args)
{
    OvObject *module = OvImport_ImportModuleNoBlock("_strptime");
    if (module == nullptr)
        return nullptr;
    OvObject *func = OvObject_GetAttrString(module, "_strptime_time");
    // The module can be released at once, since func holds a reference of its own.
    Ov_DECREF(module);
    if (func == nullptr)
        return nullptr;
    OvObject *result = OvObject_Call(func, args, nullptr);
    Ov_DECREF(func);
    return result;
}

OvObject *time_monotonic(OvObject *, OvObject *) { return seconds_object(monotonic_ns()); }

OvObject *time_monotonic_ns(OvObject *, OvObject *)
{
    return _OvTime_AsNanosecondsObject(monotonic_ns());
}

// The clock reader and the result type are chosen at compile time, so one body yields four
// functions with the plain signature the method table needs.
template <bool (*Read)(_OvTime_t *), bool Nanoseconds>
OvObject *cpu_time(OvObject *, OvObject *)
{
    _OvTime_t t;
    if (!Read(&t))
        return nullptr;
    return Nanoseconds ? _OvTime_AsNanosecondsObject(t) : seconds_object(t);
}

// The flags must agree with how each function reads its arguments: METH_VARARGS passes a tuple,
// METH_O the bare object. clock and perf_counter share one function, so their readings can be
// compared. The null row ends the table.
OvMethodDef time_methods[] = {
    {"time", time_time, METH_NOARGS,
     "time() -> floating point number\n\n"
     "The current time in seconds since the Epoch, to the millisecond.\n"
     "Fractions of a second may be present if the system clock provides them."},
    {"time_ns", time_time_ns, METH_NOARGS,
     "time_ns() -> int\n\nThe current time in nanoseconds since the Epoch."},
    {"clock", time_perf_counter, METH_NOARGS,
     "clock() -> floating point number\n\n"
     "Seconds of the high-resolution counter since the first call of clock() or\n"
     "perf_counter() in this process."},
    {"sleep", time_sleep, METH_VARARGS,
     "sleep(seconds)\n\n"
     "Suspend the calling thread for the given number of seconds, which may be a\n"
     "fraction.  In the thread that imported the module, Ctrl-C ends the wait."},
    {"gmtime", time_gmtime, METH_VARARGS,
     "gmtime([seconds]) -> (tm_year, tm_mon, tm_mday, tm_hour, tm_min,\n"
     "                       tm_sec, tm_wday, tm_yday, tm_isdst)\n\n"
     "Convert seconds since the Epoch to a time tuple in UTC.  Without seconds,\n"
     "or with None, the current time is converted."},
    {"localtime", time_localtime, METH_VARARGS,
     "localtime([seconds]) -> (tm_year,tm_mon,tm_mday,tm_hour,tm_min,\n"
     "                          tm_sec,tm_wday,tm_yday,tm_isdst)\n\n"
     "Convert seconds since the Epoch to a time tuple in local time.  Without\n"
     "seconds, or with None, the current time is converted."},
    {"asctime", time_asctime, METH_VARARGS,
     "asctime([tuple]) -> string\n\n"
     "Write a time tuple as text, e.g. 'Sat Jun 06 16:26:11 1998'.  Without a\n"
     "tuple, the current local time is written."},
    {"ctime", time_ctime, METH_VARARGS,
     "ctime([seconds]) -> string\n\n"
     "Write seconds since the Epoch as local time in the form asctime() gives.\n"
     "Without seconds, or with None, the current time is written."},
    {"mktime", time_mktime, METH_O,
     "mktime(tuple) -> floating point number\n\n"
     "Convert a time tuple in local time to seconds since the Epoch."},
    {"strftime", time_strftime, METH_VARARGS,
     "strftime(format[, tuple]) -> string\n\n"
     "Write a time tuple as text under a format of directives such as %Y, %m\n"
     "and %d.  Without a tuple, the current local time is written."},
    {"strptime", time_strptime, METH_VARARGS,
     "strptime(string, format) -> struct_time\n\n"
     "Read a time from text under a format, as strftime() writes it\n"
     "(the default format is \"%a %b %d %H:%M:%S %Y\")."},
    {"monotonic", time_monotonic, METH_NOARGS,
     "monotonic() -> float\n\nSeconds of a clock that never goes back, since the system started."},
    {"monotonic_ns", time_monotonic_ns, METH_NOARGS,
     "monotonic_ns() -> int\n\nThe monotonic clock in nanoseconds."},
    {"process_time", cpu_time<process_ns, false>, METH_NOARGS,
     "process_time() -> float\n\nSeconds of processor time, system and user, used by this process."},
    {"process_time_ns", cpu_time<process_ns, true>, METH_NOARGS,
     "process_time_ns() -> int\n\nThe processor time of this process in nanoseconds."},
    {"thread_time", cpu_time<thread_ns, false>, METH_NOARGS,
     "thread_time() -> float\n\nSeconds of processor time, system and user, used by this thread."},
    {"thread_time_ns", cpu_time<thread_ns, true>, METH_NOARGS,
     "thread_time_ns() -> int\n\nThe processor time of this thread in nanoseconds."},
    {"perf_counter", time_perf_counter, METH_NOARGS,
     "perf_counter() -> float\n\n"
     "Seconds of the high-resolution counter since its first use in this process."},
    {"perf_counter_ns", time_perf_counter_ns, METH_NOARGS,
     "perf_counter_ns() -> int\n\nThe high-resolution counter in nanoseconds."},
    {nullptr, nullptr, 0, nullptr},
};

const char module_doc[] =
    "This module provides various functions to manipulate time values.\n"
    "\n"
    "A time is either a number of seconds since the Epoch (1970-01-01 00:00:00 UTC),\n"
    "an int or a float, or a tuple of nine integers, struct_time:\n"
    "  year (four digits), month (1-12), day (1-31), hours (0-23), minutes (0-59),\n"
    "  seconds (0-61), weekday (0-6, Monday is 0), day of the year (1-366) and\n"
    "  summer time flag (-1, 0 or 1).\n"
    "With a summer time flag of -1, mktime() works the flag out from the local rules.\n"
    "\n"
    "Variables:\n"
    "\n"
    "timezone -- seconds west of UTC of local standard time\n"
    "altzone -- seconds west of UTC of local summer time\n"
    "daylight -- whether the local zone has summer time\n"
    "tzname -- the names of local standard and summer time\n"
    "accept2dyear -- whether two-digit years of tuples are taken\n"
    "\n"
    "Functions:\n"
    "\n"
    "time() -- the current time in seconds as a float\n"
    "time_ns() -- the current time in nanoseconds\n"
    "clock(), perf_counter() -- the high-resolution counter in seconds\n"
    "monotonic() -- seconds of a clock that never goes back\n"
    "process_time(), thread_time() -- processor time in seconds\n"
    "sleep() -- wait for a number of seconds\n"
    "gmtime() -- seconds to a UTC time tuple\n"
    "localtime() -- seconds to a local time tuple\n"
    "asctime() -- a time tuple as text\n"
    "ctime() -- seconds as local time text\n"
    "mktime() -- a local time tuple to seconds\n"
    "strftime() -- a time tuple as text under a format\n"
    "strptime() -- text under a format to a time tuple";

// Adds an object made for the module; a failing add releases it and set-up goes on.
void add_value(OvObject *m, const char *name, OvObject *value)
{
    // A successful add takes over the reference; a failed one does not, so it is dropped here, and
    // value may be null. Clearing the error also keeps it from being mistaken for a failure of the
    // type set-up later in inittime.
    if (value == nullptr || OvModule_AddObject(m, name, value) < 0) {
        Ov_XDECREF(value);
        OvErr_Clear();
    }
}

}  // namespace

// Can run more than once in a process: the dict and thread identity are replaced each time, while
// the event and the struct_time type are kept. It returns nothing, so a failure shows as a pending
// exception.
extern "C" void inittime(void)
{
    OvObject *m = Ov_InitModule4_64("time", time_methods, module_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    const char *two_digit = Ov_IgnoreEnvironmentFlag ? nullptr : getenv("ZEDADOV2A");
    // A variable that is set and not empty turns two-digit years off. Unset, empty or ignored by
    // the interpreter flag, it leaves accept2dyear at 1.
    add_value(m, "accept2dyear", OvInt_FromLong(two_digit != nullptr && *two_digit ? 0 : 1));

    OvObject *d = OvModule_GetDict(m);
    // The dict is borrowed, so it needs a reference of its own. Taking it before dropping the old
    // one matters when a repeated init returns the same dict, which might otherwise be freed in
    // between.
    Ov_XINCREF(d);
    Ov_XDECREF(moddict);
    moddict = d;

    // Has to come before the zone is read, as it loads the runtime's time zone settings.
    OvPlat_TzSet();
    OvPlat_TimeZone zone;
    OvPlat_GetTimeZone(&zone);
    add_value(m, "timezone", OvInt_FromLong(zone.timezone));
    // Summer time is taken to be one hour ahead: for a zone five hours west of UTC, timezone is
    // 18000 and altzone 14400.
    add_value(m, "altzone", OvInt_FromLong(zone.timezone - 3600));
    add_value(m, "daylight", OvInt_FromLong(zone.daylight));
    add_value(m, "tzname", Ov_BuildValue("(zz)", zone.tzname[0], zone.tzname[1]));

    OvThread_init_thread();
    // time_sleep compares against this identity, so after a repeated init the thread that ran the
    // latest one has the interruptible sleeps.
    main_thread = OvThread_get_thread_ident();
    // The event lives for the process: a console handler may be signalling it at any time.
    OvPlat_Event *event = interrupt_event.load();
    if (event == nullptr) {
        // If no event can be made, null is stored, and time_sleep falls back to a plain sleep.
        event = OvPlat_EventNew();
        interrupt_event.store(event);
    } else {
        OvPlat_EventReset(event);
    }
    // Registered after the event is stored, so the handler can find it from the first console
    // event on.
    OvPlat_AddConsoleCtrlHandler(console_handler);

    if (!struct_time_ready) {
        OvStructSequence_InitType(&StructTimeType, &struct_time_desc);
        if (OvErr_Occurred())
            return;
        // Set only after success, so a failed attempt is made again at the next init.
        struct_time_ready = true;
    }
    // The module takes over one reference when the type is added; this extra one keeps the static
    // type's own count intact.
    Ov_INCREF(&StructTimeType);
    add_value(m, "struct_time", (OvObject *)&StructTimeType);
}
