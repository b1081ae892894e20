// The datetime module: timedelta, date, tzinfo, time and datetime, on the proleptic
// Gregorian calendar (day 1 is 1 January of year 1), with the capsule of constructors that
// extension modules import and the pickled states of every type.
//
// Dates and times keep their fields packed in bytes, which are also their pickled states.
// A state string is taken as it is, so every calendar helper must cope with fields outside
// their ranges: divisions and remainders are floored, and no table is indexed by a field
// that a state can leave out of range.
#include "internal/core.h"
#include "internal/modinit.h"
#include "datetime.h"
#include "platform/ovclock.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

// Represents dates, times and durations as objects that hold packed byte fields or three ints.
// Constructors check their arguments or take a packed state, arithmetic unpacks the fields into
// ints that the fold helpers bring back into range, and results are built by the *_from_fields
// functions, which do not check calendar ranges themselves. Time zone questions are answered by
// calling utcoffset, dst or tzname on the held tzinfo object. Building, multiplying and dividing a
// timedelta runs on exact microsecond counts and needs the cached numbers that initdatetime
// creates, so that function has to run first.
OV_SOURCE_FILE("Modules\\datetimemodule");

namespace {

constexpr int MINYEAR = 1;
constexpr int MAXYEAR = 9999;
constexpr int MAXORDINAL = 3652059;  // 9999-12-31
constexpr int MAX_DELTA_DAYS = 999999999;
constexpr int DI400Y = 146097;  // days in 400 years
// A century without the extra leap day of its 400-year cycle: 4 * 36524 + 1 = 146097. That one
// spare day is why ordinal_to_date_parts can meet a century quotient of 4.
constexpr int DI100Y = 36524;
// Four years with one leap day, 4 * 365 + 1. The last day of such a group gives a year quotient of
// 4, which ordinal_to_date_parts handles as 31 December.
constexpr int DI4Y = 1461;

static_assert(sizeof(OvTimeDeltaObject) == 32, "timedelta record");
// The calendar bytes start at offset 21 and the record is padded to 32, which leaves room for the
// longer field array that a datetime keeps at the same offset.
static_assert(offsetof(OvDateObject, data) == 21 && sizeof(OvDateObject) == 32, "date record");
// With tzinfo as the last field at offset 32, a naive time can be allocated as the first 32 bytes
// of the record, leaving that pointer out; alloc_with_tzinfo depends on this.
static_assert(offsetof(OvTimeObject, tzinfo) == 32 && sizeof(OvTimeObject) == 40, "time record");
static_assert(offsetof(OvDateTimeObject, tzinfo) == 32 && sizeof(OvDateTimeObject) == 40,
              "datetime record");
// date_data casts a datetime to OvDateObject to reach its year, month and day, so the two arrays
// must start at the same offset.
static_assert(offsetof(OvDateTimeObject, data) == offsetof(OvDateObject, data),
              "a datetime starts like a date");

extern OvTypeObject DateType;
extern OvTypeObject DateTimeType;
extern OvTypeObject TimeType;
extern OvTypeObject DeltaType;
extern OvTypeObject TZInfoType;

// These checks accept subtypes, and DateTimeType has DateType as its base, so is_date is also true
// for a datetime. Code that must tell the two apart tests is_datetime first, as date_add does.
inline bool is_date(OvObject *o) { return OvObject_TypeCheck(o, &DateType); }
inline bool is_datetime(OvObject *o) { return OvObject_TypeCheck(o, &DateTimeType); }
inline bool is_time(OvObject *o) { return OvObject_TypeCheck(o, &TimeType); }
inline bool is_delta(OvObject *o) { return OvObject_TypeCheck(o, &DeltaType); }
inline bool is_tzinfo(OvObject *o) { return OvObject_TypeCheck(o, &TZInfoType); }

// ---- cached numbers for the timedelta arithmetic, made by the module's init ----

OvObject *us_per_us;      // 1
OvObject *us_per_ms;      // 1000
OvObject *us_per_second;  // 1000000
OvObject *us_per_minute;  // 60000000
OvObject *seconds_per_day;  // 86400
OvObject *us_per_hour;    // 3600000000 (long)
OvObject *us_per_day;     // 86400000000 (long)
OvObject *us_per_week;    // 604800000000 (long)

// ---- calendar arithmetic ----

const int days_in_month[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Cumulative days for a common year. Slot 0 is a filler so that months 1..12 index the table
// directly, and the leap day is added by the code that reads it.
const int days_before_month[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// q = floor(x / y) with r = x - q*y in 0..y-1, for y > 0.
inline int floor_divmod(int x, int y, int *r)
{
    // C++ division truncates toward zero, so a negative x can leave a negative remainder that has
    // to be moved up by one step. For x = -1 and y = 12 the first result is 0 remainder -1,
    // corrected to -1 remainder 11.
    int q = x / y;
    int rem = x - q * y;
    if (rem < 0) {
        rem += y;
        q--;
    }
    *r = rem;
    return q;
}

inline int floor_div(int x, int y)
{
    int r;
    return floor_divmod(x, y, &r);
}

inline int floor_mod(int x, int y)
{
    int r;
    floor_divmod(x, y, &r);
    return r;
}

inline bool is_leap_year(int year)
{
    // Only tests for a zero remainder, which does not depend on the sign of year, so it also works
    // for year 0 and below: 2000 and 0 are leap years, 1900 is not.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Month is 1..12.
inline int month_length(int year, int month)
{
    return month == 2 && is_leap_year(year) ? 29 : days_in_month[month];
}

inline int month_offset_days(int year, int month)
{
    // The leap day counts from March on. For 2024-03-01 the result is 59 + 1 = 60 days of the year
    // before that month.
    return days_before_month[month] + (month > 2 && is_leap_year(year) ? 1 : 0);
}

// Days before 1 January of year (year 0 gives -366).
inline int year_offset_days(int year)
{
    int y = year - 1;
    // Adds one day per leap year among the years before this one. For 2000, y is 1999 and the sum
    // is 729635 + 499 - 19 + 4 = 730119, so 2000-01-01 has ordinal 730120. The divisions are
    // floored so that year 0 and earlier stay consistent.
    return y * 365 + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

inline int date_parts_to_ordinal(int year, int month, int day)
{
    return year_offset_days(year) + month_offset_days(year, month) + day;
}

// Monday 0 .. Sunday 6.
inline int weekday_of(int year, int month, int day)
{
    // Ordinal 1 is a Monday, and adding 6 maps it to 0: (1 + 6) mod 7 = 0. The floored remainder
    // keeps the result in 0..6 even for an ordinal below 1.
    return floor_mod(date_parts_to_ordinal(year, month, day) + 6, 7);
}

// The inverse of date_parts_to_ordinal: peels off 400-, 100-, 4- and 1-year groups from a
// zero-based day number, then finds the month from what remains. It does not check the range, so a
// caller that needs a year up to MAXYEAR checks the ordinal or the year itself.
void ordinal_to_date_parts(int ordinal, int *year, int *month, int *day)
{
    int r;
    // Counting from zero makes each group start at remainder 0. Ordinal 3652059 gives c400 = 24,
    // c100 = 3, c4 = 24, c1 = 2 and r = 364, which leads to year 9601 + 300 + 96 + 2 = 9999.
    int c400 = floor_divmod(ordinal - 1, DI400Y, &r);
    *year = c400 * 400 + 1;
    int c100 = floor_divmod(r, DI100Y, &r);
    int c4 = floor_divmod(r, DI4Y, &r);
    int c1 = floor_divmod(r, 365, &r);
    *year += c100 * 100 + c4 * 4 + c1;
    // A quotient of 4 means the last day of a leap year, one day beyond four equal parts. Ordinal
    // 1461 gives c1 = 4 and a provisional year 5; stepping back one year gives 4-12-31. Ordinal
    // 146097 reaches c100 = 4 in the same way.
    if (c1 == 4 || c100 == 4) {
        *year -= 1;
        *month = 12;
        *day = 31;
        return;
    }
    // The year is a leap year when it is the fourth of its group, except for the last group of a
    // century (c4 = 24), where it is one only in the fourth century of the cycle.
    bool leap = c1 == 3 && (c4 != 24 || c100 == 3);
    // An estimate of the month that is either right or one too high. For r = 30 (31 January) it
    // gives 80 >> 5 = 2; the 31 days before February exceed 30, so the test below steps back to
    // month 1.
    int m = (r + 50) >> 5;
    int preceding = days_before_month[m] + (m > 2 && leap ? 1 : 0);
    if (preceding > r) {
        m -= 1;
        preceding -= month_length(*year, m);
    }
    *month = m;
    *day = r - preceding + 1;
}

// Ordinal of the Monday that starts ISO week 1 of year.
int iso_first_monday(int year)
{
    // Week 1 is the one that holds the first Thursday. 1 January 2020 was a Wednesday (w = 2), so
    // its week starts two days earlier, on 2019-12-30.
    int first = date_parts_to_ordinal(year, 1, 1);
    int w = floor_mod(first + 6, 7);
    int monday = first - w;
    // When 1 January falls on Friday to Sunday, its week belongs to the old year and week 1 starts
    // on the next Monday. For 2021 (Friday, w = 4) that is 4 January.
    if (w > 3)
        monday += 7;
    return monday;
}

// Halves away from zero; x is small (a fraction of a unit, or a few units).
Ov_long round_half_away(double x)
{
    if (std::isnan(x))
        return 0;
    // Shifting by a half away from zero and then cutting gives 2.5 -> 3 and -2.5 -> -3. The
    // language's own conversion would drop the fraction instead.
    double r = x >= 0.0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
    // Converting a double outside the target's range is undefined in C++, so large values are
    // clamped to the int limits before the cast.
    if (r >= 2147483647.0)
        return INT_MAX;
    if (r <= -2147483648.0)
        return INT_MIN;
    return (Ov_long)r;
}

// ---- checks ----

int check_delta_days(long long days)
{
    if (days < -MAX_DELTA_DAYS || days > MAX_DELTA_DAYS) {
        // The message prints an int, so a 64-bit day count beyond the int range is shown as the
        // nearest int limit instead of being cut to its low bits.
        int shown = days > INT_MAX ? INT_MAX : days < INT_MIN ? INT_MIN : (int)days;
        OvErr_Format(OvExc_OverflowError, "days=%d; must have magnitude <= %d", shown,
                     MAX_DELTA_DAYS);
        return -1;
    }
    return 0;
}

int check_date_fields(int year, int month, int day)
{
    // The order of the checks matters: month_length indexes a table by month, so the day can be
    // tested only once the month is known to be in 1..12.
    if (year < MINYEAR || year > MAXYEAR) {
        OvErr_SetString(OvExc_ValueError, "year is out of range");
        return -1;
    }
    if (month < 1 || month > 12) {
        OvErr_SetString(OvExc_ValueError, "month must be in 1..12");
        return -1;
    }
    if (day < 1 || day > month_length(year, month)) {
        OvErr_SetString(OvExc_ValueError, "day is out of range for month");
        return -1;
    }
    return 0;
}

int check_time_fields(int hour, int minute, int second, int microsecond)
{
    // The cast turns a negative value into a very large unsigned one, so a single comparison
    // refuses both ends. The same form is used for the other three fields.
    if ((unsigned)hour > 23) {
        OvErr_SetString(OvExc_ValueError, "hour must be in 0..23");
        return -1;
    }
    if ((unsigned)minute > 59) {
        OvErr_SetString(OvExc_ValueError, "minute must be in 0..59");
        return -1;
    }
    if ((unsigned)second > 59) {
        OvErr_SetString(OvExc_ValueError, "second must be in 0..59");
        return -1;
    }
    if ((unsigned)microsecond > 999999) {
        OvErr_SetString(OvExc_ValueError, "microsecond must be in 0..999999");
        return -1;
    }
    return 0;
}

// ---- carrying out-of-range fields into larger units ----

inline void carry_into(int *hi, int *lo, int factor)
{
    // The test skips the division in the common case where the value already fits. For lo = -1 and
    // factor 60, hi drops by 1 and lo becomes 59.
    if (*lo < 0 || *lo >= factor)
        *hi += floor_divmod(*lo, factor, lo);
}

int date_out_of_range()
{
    OvErr_SetString(OvExc_OverflowError, "date value out of range");
    return -1;
}

// Brings year, month and day back into the calendar when the day or month has run over in either
// direction. Returns -1 with OverflowError when the result leaves years 1..9999; the fields may
// already have been changed by then, which datetime_utctimetuple makes use of.
int fold_date_parts(int *year, int *month, int *day)
{
    if (*month < 1 || *month > 12) {
        // Months are carried in the zero-based form that carry_into expects. Month 13 becomes 12,
        // carries to month 0 of the next year, and is put back as 1; month 0 becomes -1 and ends
        // as December of the year before.
        --*month;
        carry_into(year, month, 12);
        ++*month;
    }
    int dim = month_length(*year, *month);
    if (*day < 1 || *day > dim) {
        // One day before or after the month is the usual case and is settled by stepping the
        // month, without a round trip through ordinals. 2023-03-00 becomes 2023-02-28, and
        // 2023-12-32 becomes 2024-01-01.
        if (*day == 0) {
            if (--*month > 0) {
                *day = month_length(*year, *month);
            } else {
                --*year;
                *month = 12;
                *day = 31;
            }
        } else if (*day == dim + 1) {
            ++*month;
            *day = 1;
            if (*month > 12) {
                *month = 1;
                ++*year;
            }
        } else {
            // For a larger distance the day is counted from the first of the month as an ordinal.
            // The range test comes before the conversion, and ordinals 1..MAXORDINAL give only
            // years 1..9999, so this path can return without the year check below.
            int ordinal = date_parts_to_ordinal(*year, *month, 1) + *day - 1;
            if (ordinal < 1 || ordinal > MAXORDINAL)
                return date_out_of_range();
            ordinal_to_date_parts(ordinal, year, month, day);
            return 0;
        }
    }
    // The shortcuts and the month carry can leave the year just outside the range, for instance
    // 9999-12-31 plus one day gives year 10000.
    if (*year < MINYEAR || *year > MAXYEAR)
        return date_out_of_range();
    return 0;
}

int fold_datetime_parts(int *year, int *month, int *day, int *hour, int *minute, int *second,
                        int *microsecond)
{
    // Runs from the smallest unit to the largest, because each carry can push the next unit out of
    // range. One microsecond before midnight becomes 23:59:59.999999 with the day one lower, which
    // the date fold then repairs.
    carry_into(second, microsecond, 1000000);
    carry_into(minute, second, 60);
    carry_into(hour, minute, 60);
    carry_into(day, hour, 24);
    return fold_date_parts(year, month, day);
}

// ---- the packed fields ----

inline int get_year(const unsigned char *d) { return (d[0] << 8) | d[1]; }
inline int get_month(const unsigned char *d) { return d[2]; }
inline int get_day(const unsigned char *d) { return d[3]; }
// From the first of the 6 time bytes.
inline int get_hour(const unsigned char *t) { return t[0]; }
inline int get_minute(const unsigned char *t) { return t[1]; }
inline int get_second(const unsigned char *t) { return t[2]; }
// Three bytes hold up to 16777215, enough for 999999, which is stored as 0x0F, 0x42, 0x3F.
inline int get_us(const unsigned char *t) { return (t[3] << 16) | (t[4] << 8) | t[5]; }

inline void set_date_bytes(unsigned char *d, int year, int month, int day)
{
    // The high byte goes first, so 2024 (0x07E8) is stored as 7 and 232. With this order in the
    // multi-byte fields, comparing the arrays byte by byte gives chronological order.
    d[0] = (unsigned char)((unsigned)year >> 8);
    d[1] = (unsigned char)year;
    d[2] = (unsigned char)month;
    d[3] = (unsigned char)day;
}

// Takes the start of the six time bytes: a time has them at the beginning of its array, a datetime
// after its date bytes. Values must be in range already, as the casts keep the low bits only.
inline void set_time_bytes(unsigned char *t, int hour, int minute, int second, int us)
{
    t[0] = (unsigned char)hour;
    t[1] = (unsigned char)minute;
    t[2] = (unsigned char)second;
    t[3] = (unsigned char)((unsigned)us >> 16);
    t[4] = (unsigned char)((unsigned)us >> 8);
    t[5] = (unsigned char)us;
}

inline unsigned char *date_data(OvObject *o) { return ((OvDateObject *)o)->data; }
inline unsigned char *time_data(OvObject *o) { return ((OvTimeObject *)o)->data; }
// The time bytes of a datetime.
inline unsigned char *dt_time_data(OvObject *o)
{
    // A datetime's array holds the date bytes first and the time bytes right after them, so both
    // halves can be read by the same getters that date and time use.
    return ((OvDateTimeObject *)o)->data + OvDateTime_DATE_BYTES;
}

inline OvTimeDeltaObject *as_delta(OvObject *o) { return (OvTimeDeltaObject *)o; }

// The held tzinfo of a time or datetime (or subclass), else null.
OvObject *tzinfo_of(OvObject *o)
{
    // hastzinfo must be tested before the field is read: a naive record may have been allocated
    // without it. The result is a borrowed reference.
    if (is_datetime(o))
        return ((OvDateTimeObject *)o)->hastzinfo ? ((OvDateTimeObject *)o)->tzinfo : nullptr;
    if (is_time(o))
        return ((OvTimeObject *)o)->hastzinfo ? ((OvTimeObject *)o)->tzinfo : nullptr;
    return nullptr;
}

// The held tzinfo, or None (borrowed).
inline OvObject *tzinfo_or_none(OvObject *o)
{
    OvObject *t = tzinfo_of(o);
    return t != nullptr ? t : Ov_None;
}

// ---- allocation and the field constructors ----

// Time and datetime records come in two sizes: without and with the trailing tzinfo field.
template <typename Record>
OvObject *alloc_with_tzinfo(OvTypeObject *type, Ov_ssize_t aware)
{
    // The second argument of the allocator is used as an aware flag, not as an item count. It
    // decides whether the record includes its trailing pointer, so a naive object takes 32 bytes
    // and must keep hastzinfo at 0.
    size_t size = aware ? sizeof(Record) : offsetof(Record, tzinfo);
    if ((size_t)type->tp_basicsize > sizeof(Record))
        size = (size_t)type->tp_basicsize;  // a subtype made in C with fields of its own
    OvObject *self = (OvObject *)OvObject_Malloc(size);
    if (self == nullptr)
        return OvErr_NoMemory();
    // Clearing the block leaves the fields of a larger subtype, and tzinfo itself, null until
    // somebody fills them in.
    memset(self, 0, size);
    // An instance of a type created at run time holds a reference to that type; the static types
    // of this module need none.
    if (type->tp_flags & Ov_TPFLAGS_HEAPTYPE)
        Ov_INCREF(type);
    return OvObject_Init(self, type);
}

OvObject *alloc_time_object(OvTypeObject *type, Ov_ssize_t aware)
{
    return alloc_with_tzinfo<OvTimeObject>(type, aware);
}

OvObject *alloc_datetime_object(OvTypeObject *type, Ov_ssize_t aware)
{
    return alloc_with_tzinfo<OvDateTimeObject>(type, aware);
}

// The constructors of the C interface refuse a null type.
OvObject *bad_type()
{
    OvErr_BadInternalCallHere();
    return nullptr;
}

// Checks only that the type is not null, not the fields. Callers inside this module pass values
// that were checked or folded; the function is also published in the capsule for extension
// modules.
OvObject *date_from_fields(int year, int month, int day, OvTypeObject *type)
{
    if (type == nullptr)
        return bad_type();
    OvObject *self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    OvDateObject *d = (OvDateObject *)self;
    // -1 marks a hash that has not been computed yet; date_hash fills it in on first use.
    d->hashcode = -1;
    d->hastzinfo = 0;
    set_date_bytes(d->data, year, month, day);
    return self;
}

OvObject *datetime_from_fields(int year, int month, int day, int hour, int minute, int second,
                               int microsecond, OvObject *tzinfo, OvTypeObject *type)
{
    if (type == nullptr)
        return bad_type();
    // A null tzinfo from the C interface and None both mean naive. Neither is stored, so tzinfo_of
    // reports null for such an object.
    bool aware = tzinfo != nullptr && tzinfo != Ov_None;
    OvObject *self = type->tp_alloc(type, aware);
    if (self == nullptr)
        return nullptr;
    OvDateTimeObject *d = (OvDateTimeObject *)self;
    d->hashcode = -1;
    d->hastzinfo = aware;
    set_date_bytes(d->data, year, month, day);
    set_time_bytes(d->data + OvDateTime_DATE_BYTES, hour, minute, second, microsecond);
    // The object takes its own reference, which tz_holder_dealloc gives back. This runs only when
    // the allocator was told to include the field.
    if (aware) {
        Ov_INCREF(tzinfo);
        d->tzinfo = tzinfo;
    }
    return self;
}

OvObject *time_from_fields(int hour, int minute, int second, int microsecond, OvObject *tzinfo,
                           OvTypeObject *type)
{
    if (type == nullptr)
        return bad_type();
    // Settled before the allocation because it determines the size of the record, as in
    // datetime_from_fields.
    bool aware = tzinfo != nullptr && tzinfo != Ov_None;
    OvObject *self = type->tp_alloc(type, aware);
    if (self == nullptr)
        return nullptr;
    OvTimeObject *t = (OvTimeObject *)self;
    t->hashcode = -1;
    t->hastzinfo = aware;
    set_time_bytes(t->data, hour, minute, second, microsecond);
    if (aware) {
        Ov_INCREF(tzinfo);
        t->tzinfo = tzinfo;
    }
    return self;
}

// With normalize set, carries the fields so that 0 <= microseconds < 1000000 and 0 <= seconds <
// 86400, leaving the sign in days. With it clear, the caller must pass fields in that form
// already, because comparison, hashing and absolute value depend on it.
OvObject *delta_from_fields(int days, int seconds, int microseconds, int normalize,
                            OvTypeObject *type)
{
    long long d = days, s = seconds, us = microseconds;
    if (normalize) {
        // In 64 bits, so that any fields a caller of the C interface passes carry exactly.
        if (us < 0 || us >= 1000000) {
            // Floors the division by hand. For -1 microsecond the quotient 0 and remainder -1
            // become -1 and 999999; the borrowed second then turns into 86399 seconds and day -1
            // in the next step.
            long long q = us / 1000000, r = us % 1000000;
            if (r < 0) {
                r += 1000000;
                q--;
            }
            s += q;
            us = r;
        }
        if (s < 0 || s >= 86400) {
            long long q = s / 86400, r = s % 86400;
            if (r < 0) {
                r += 86400;
                q--;
            }
            d += q;
            s = r;
        }
    }
    if (type == nullptr)
        return bad_type();
    // Tested after the carries, since they can push the day count over the limit by themselves,
    // and while it is still 64 bits wide, so that the cast to int further down loses nothing.
    if (check_delta_days(d) < 0)
        return nullptr;
    OvObject *self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    OvTimeDeltaObject *t = as_delta(self);
    t->hashcode = -1;
    t->days = (int)d;
    t->seconds = (int)s;
    t->microseconds = (int)us;
    return self;
}

inline OvObject *new_delta(int days, int seconds, int microseconds, bool normalize)
{
    return delta_from_fields(days, seconds, microseconds, normalize, &DeltaType);
}

// ---- tzinfo helpers ----

int check_tzinfo_arg(OvObject *o)
{
    if (o == Ov_None || is_tzinfo(o))
        return 0;
    OvErr_Format(OvExc_TypeError,
                 "tzinfo argument must be None or of a tzinfo subclass, not type '%s'",
                 Ov_TYPE(o)->tp_name);
    return -1;
}

OvObject *call_tz_method(OvObject *tzinfo, const char *name, OvObject *arg)
{
    // None stands for "no time zone" and answers every question with None, so callers need no
    // separate case for naive objects. The result is a new reference in both cases.
    if (tzinfo == Ov_None) {
        Ov_INCREF(Ov_None);
        return Ov_None;
    }
    return OvObject_CallMethod(tzinfo, name, "O", arg);
}

// The whole minutes that tzinfo.name(arg) returns; *none is set when it returned None (or
// tzinfo is None), and the minutes are then 0. False with an exception on failure.
bool tz_offset_minutes(OvObject *tzinfo, const char *name, OvObject *arg, int *minutes,
                       bool *none)
{
    *none = false;
    *minutes = 0;
    // The method is looked up on the object, so a tzinfo subclass supplies the answer. It can be
    // arbitrary code, which is why both its type and its range are checked below.
    OvObject *r = call_tz_method(tzinfo, name, arg);
    if (r == nullptr)
        return false;
    int result = 0;
    if (r == Ov_None) {
        *none = true;
    } else if (is_delta(r)) {
        OvTimeDeltaObject *d = as_delta(r);
        // A normalized timedelta of less than a day either way has days 0 or -1. Five hours west
        // is days -1 and seconds 68400: -86400 + 68400 = -18000, or -300 minutes.
        if (d->days == -1 || d->days == 0) {
            int rest;
            result = floor_divmod(d->days * 86400 + d->seconds, 60, &rest);
            if (rest != 0 || d->microseconds != 0) {
                Ov_DECREF(r);
                OvErr_Format(OvExc_ValueError, "tzinfo.%s() must return a whole number of minutes",
                             name);
                return false;
            }
        } else {
            // An offset of a day or more is replaced by a value just outside the range, so that
            // the check below reports it and the multiplication cannot overflow on a huge day
            // count.
            result = 1440;
        }
    } else {
        OvErr_Format(OvExc_TypeError, "tzinfo.%s() must return None or timedelta, not '%s'",
                     name, Ov_TYPE(r)->tp_name);
        Ov_DECREF(r);
        return false;
    }
    Ov_DECREF(r);
    // The limit is strictly less than 24 hours. It also catches days -1 with seconds 0, which
    // gives exactly -1440.
    if (result < -1439 || result > 1439) {
        OvErr_Format(OvExc_ValueError, "tzinfo.%s() returned %d; must be in -1439 .. 1439", name,
                     result);
        return false;
    }
    *minutes = result;
    return true;
}

inline bool tz_utcoffset_minutes(OvObject *tzinfo, OvObject *arg, int *minutes, bool *none)
{
    return tz_offset_minutes(tzinfo, "utcoffset", arg, minutes, none);
}

inline bool tz_dst_minutes(OvObject *tzinfo, OvObject *arg, int *minutes, bool *none)
{
    return tz_offset_minutes(tzinfo, "dst", arg, minutes, none);
}

// None, or a timedelta of the whole minutes tzinfo.name(arg) gives.
OvObject *tz_offset_delta(OvObject *tzinfo, const char *name, OvObject *arg)
{
    if (tzinfo == Ov_None) {
        Ov_INCREF(Ov_None);
        return Ov_None;
    }
    int minutes;
    bool none;
    if (!tz_offset_minutes(tzinfo, name, arg, &minutes, &none))
        return nullptr;
    if (none) {
        Ov_INCREF(Ov_None);
        return Ov_None;
    }
    // Built afresh from the minutes, so the caller receives a plain timedelta even if the tzinfo
    // returned a subclass. Normalizing turns -300 minutes into days -1 and seconds 68400.
    return new_delta(0, minutes * 60, 0, true);
}

OvObject *tz_name_of(OvObject *tzinfo, OvObject *arg)
{
    if (tzinfo == Ov_None) {
        Ov_INCREF(Ov_None);
        return Ov_None;
    }
    OvObject *r = OvObject_CallMethod(tzinfo, "tzname", "O", arg);
    // A null result is passed on with its exception still set; only a real object that is neither
    // None nor a str is refused here.
    if (r != nullptr && r != Ov_None && !OvString_Check(r)) {
        OvErr_Format(OvExc_TypeError, "tzinfo.tzname() must return None or a string, not '%s'",
                     Ov_TYPE(r)->tp_name);
        Ov_DECREF(r);
        return nullptr;
    }
    return r;
}

// How a value takes part in mixed comparisons: NAIVE has no offset, AWARE has one, OTHER is
// neither a date nor a time, and ERROR means that an exception is set.
enum OffsetKind { TZ_KIND_ERROR, TZ_KIND_OTHER, TZ_KIND_NAIVE, TZ_KIND_AWARE };

OffsetKind offset_kind(OvObject *o, OvObject *arg, int *offset)
{
    *offset = 0;
    OvObject *t = tzinfo_of(o);
    if (t == Ov_None)
        return TZ_KIND_NAIVE;
    // A plain date holds no tzinfo and counts as naive, just like a time or datetime without one.
    if (t == nullptr)
        return is_time(o) || is_date(o) ? TZ_KIND_NAIVE : TZ_KIND_OTHER;
    bool none;
    if (!tz_utcoffset_minutes(t, arg, offset, &none))
        return TZ_KIND_ERROR;
    // A tzinfo whose utcoffset returns None makes the object naive although it holds a zone. The
    // offset is then 0.
    return none ? TZ_KIND_NAIVE : TZ_KIND_AWARE;
}

// Kinds and offsets of two values; values that share one tzinfo (or both have none) are
// taken as naive without calling it. -1 on error.
int offset_kinds_of_pair(OvObject *a, OvObject *arg_a, OvObject *b, OvObject *arg_b,
                         OffsetKind *kind_a, int *off_a, OffsetKind *kind_b, int *off_b)
{
    // Compares the borrowed pointers, so it is identity that counts, not equality. Two values in
    // the same zone object are then compared or subtracted by their clock fields, with no call
    // into the tzinfo.
    if (tzinfo_of(a) == tzinfo_of(b)) {
        *kind_a = *kind_b = TZ_KIND_NAIVE;
        *off_a = *off_b = 0;
        return 0;
    }
    *kind_a = offset_kind(a, arg_a, off_a);
    if (*kind_a == TZ_KIND_ERROR)
        return -1;
    *kind_b = offset_kind(b, arg_b, off_b);
    if (*kind_b == TZ_KIND_ERROR)
        return -1;
    return 0;
}

// ---- comparison helpers ----

OvObject *compare_result(int diff, int op)
{
    bool r = false;
    switch (op) {
    case Ov_LT: r = diff < 0; break;
    case Ov_LE: r = diff <= 0; break;
    case Ov_EQ: r = diff == 0; break;
    case Ov_NE: r = diff != 0; break;
    case Ov_GT: r = diff > 0; break;
    case Ov_GE: r = diff >= 0; break;
    }
    return OvBool_FromLong(r);
}

OvObject *raise_cannot_compare(OvObject *a, OvObject *b)
{
    OvErr_Format(OvExc_TypeError, "can't compare %s to %s", Ov_TYPE(a)->tp_name,
                 Ov_TYPE(b)->tp_name);
    return nullptr;
}

// == and != against an object of another kind; the orderings cannot be answered.
OvObject *compare_foreign(OvObject *a, OvObject *b, int op)
{
    // Different kinds are simply unequal: == gives False and != gives True, both read off from op
    // itself. Ordering has no sensible answer and raises TypeError.
    if (op == Ov_EQ || op == Ov_NE)
        return OvBool_FromLong(op == Ov_NE);
    return raise_cannot_compare(a, b);
}

int compare_bytes(const unsigned char *a, const unsigned char *b, size_t n)
{
    // memcmp compares unsigned bytes from the left. Because the packed fields run from year down
    // to microsecond with high bytes first, its sign is the chronological order.
    return memcmp(a, b, n);
}

// ---- text helpers ----

const char day_names[7][4] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char month_names[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int iso_date_text(const unsigned char *d, char *buf, size_t size)
{
    return OvOS_snprintf(buf, size, "%04d-%02d-%02d", get_year(d), get_month(d), get_day(d));
}

int iso_time_text(const unsigned char *t, char *buf, size_t size)
{
    int us = get_us(t);
    // The fraction is left out when it is zero and otherwise has six digits, so 5 microseconds
    // print as ".000005".
    if (us != 0)
        return OvOS_snprintf(buf, size, "%02d:%02d:%02d.%06d", get_hour(t), get_minute(t),
                             get_second(t), us);
    return OvOS_snprintf(buf, size, "%02d:%02d:%02d", get_hour(t), get_minute(t), get_second(t));
}

OvObject *ctime_string(const unsigned char *d, int hour, int minute, int second)
{
    int year = get_year(d), month = get_month(d), day = get_day(d);
    // Month is 1..12 for every date a constructor or a state can make.
    const char *mname = month >= 1 && month <= 12 ? month_names[month - 1] : "???";
    // A month outside 1..12 must not reach weekday_of, whose helper indexes a table by month; such
    // a value is shown as Monday.
    int wday = month >= 1 && month <= 12 ? weekday_of(year, month, day) : 0;
    char buf[128];
    OvOS_snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %04d", day_names[wday], mname, day,
                  hour, minute, second, year);
    return OvString_FromString(buf);
}

// "+HH<sep>MM" of tzinfo.utcoffset(arg) into buf (empty when it returns None); -1 on error.
int utcoffset_text(char *buf, size_t size, const char *sep, OvObject *tzinfo, OvObject *arg)
{
    // Written first so that the buffer holds a valid empty string on every return path, including
    // the one where the offset is None. datetime_isoformat measures the text with strlen and
    // depends on that.
    buf[0] = '\0';
    int offset;
    bool none;
    if (!tz_utcoffset_minutes(tzinfo, arg, &offset, &none))
        return -1;
    if (none)
        return 0;
    char sign = '+';
    // The sign is taken off before dividing, so hours and minutes come out right for the west:
    // -330 gives '-', 05 and 30, not a negative remainder.
    if (offset < 0) {
        sign = '-';
        offset = -offset;
    }
    OvOS_snprintf(buf, size, "%c%02d%s%02d", sign, offset / 60, sep, offset % 60);
    return 0;
}

// The repr text with ", tzinfo=<repr>)" in place of its closing parenthesis.
OvObject *repr_add_tzinfo(OvObject *text, OvObject *tzinfo)
{
    // Takes over the reference to text. A null text is a failed repr and passes through with its
    // exception; without a tzinfo the text is returned as it is.
    if (text == nullptr || tzinfo == Ov_None)
        return text;
    OvObject *r = OvObject_Repr(tzinfo);
    if (r == nullptr) {
        Ov_DECREF(text);
        return nullptr;
    }
    // Copies everything but the closing parenthesis, so "datetime.time(1, 2)" can go on with ",
    // tzinfo=...)". The call above must come first, because a failing tzinfo repr ends the whole
    // operation.
    OvObject *result = OvString_FromStringAndSize(OvString_AS_STRING(text), OvString_GET_SIZE(text) - 1);
    Ov_DECREF(text);
    if (result != nullptr)
        OvString_ConcatAndDel(&result, OvString_FromString(", tzinfo="));
    // The concatenation takes over r. If an earlier step failed and left result null, r is
    // released here instead.
    if (result != nullptr)
        OvString_ConcatAndDel(&result, r);
    else
        Ov_DECREF(r);
    if (result != nullptr)
        OvString_ConcatAndDel(&result, OvString_FromString(")"));
    return result;
}

OvObject *microsecond_text(OvObject *o)
{
    // An object with no time part, such as a plain date, keeps 0, so %f gives "000000" for it.
    int us = 0;
    if (is_datetime(o))
        us = get_us(dt_time_data(o));
    else if (is_time(o))
        us = get_us(time_data(o));
    char buf[16];
    OvOS_snprintf(buf, sizeof buf, "%06d", us);
    return OvString_FromString(buf);
}

OvObject *import_time()
{
    return OvImport_ImportModuleNoBlock("time");
}

OvObject *make_struct_time(int year, int month, int day, int hour, int minute, int second,
                           int dst)
{
    OvObject *time = import_time();
    if (time == nullptr)
        return nullptr;
    // Used as they stand when the month is outside 1..12, because both helpers below index tables
    // by month.
    int wday = 0, yday = day;
    if (month >= 1 && month <= 12) {
        wday = weekday_of(year, month, day);
        yday = month_offset_days(year, month) + day;
    }
    // The doubled parentheses pass the nine numbers as one tuple argument, which is what
    // struct_time takes. The day of the year counts from 1: 2024-03-01 gives 59 + 1 + 1 = 61.
    OvObject *r = OvObject_CallMethod(time, "struct_time", "((iiiiiiiii))", year, month, day, hour,
                                      minute, second, wday, yday, dst);
    Ov_DECREF(time);
    return r;
}

OvObject *current_time_float()
{
    OvObject *time = import_time();
    if (time == nullptr)
        return nullptr;
    OvObject *r = OvObject_CallMethod(time, "time", "()");
    Ov_DECREF(time);
    return r;
}

// Appends n bytes to the str *out holding *used bytes, doubling its size as needed.
bool append_text(OvObject **out, Ov_ssize_t *used, const char *p, Ov_ssize_t n)
{
    Ov_ssize_t size = OvString_GET_SIZE(*out);
    while (*used + n > size) {
        // Guards the doubling against passing the largest size. A size of 0 grows to 1 first,
        // since doubling alone would never leave 0.
        if (size > OV_SSIZE_T_MAX / 2) {
            OvErr_NoMemory();
            return false;
        }
        // Doubling keeps the number of resizes small when replacements make the format longer. The
        // resize may move the string, which is why out is a pointer to the caller's variable.
        size = size * 2 > 0 ? size * 2 : 1;
        if (_OvString_Resize(out, size) < 0)
            return false;
    }
    memcpy(OvString_AS_STRING(*out) + *used, p, (size_t)n);
    *used += n;
    return true;
}

// strftime through the time module after %z, %Z and %f are replaced here. tz_arg is what
// utcoffset and tzname receive.
OvObject *strftime_with_tz(OvObject *object, const char *format, Ov_ssize_t n, OvObject *timetuple,
                           OvObject *tz_arg)
{
    if (timetuple == nullptr) {
        OvErr_SetString(OvExc_SystemError, "null argument to internal routine");
        return nullptr;
    }
    // The tuple may come from an overridden timetuple method, so it can be any object; indexing
    // support is tested before the slot is called.
    OvSequenceMethods *sq = Ov_TYPE(timetuple)->tp_as_sequence;
    if (sq == nullptr || sq->sq_item == nullptr) {
        OvErr_Format(OvExc_TypeError, "'%.200s' object does not support indexing",
                     Ov_TYPE(timetuple)->tp_name);
        return nullptr;
    }
    OvObject *year_obj = sq->sq_item(timetuple, 0);
    if (year_obj == nullptr)
        return nullptr;
    Ov_long year = OvInt_AsLong(year_obj);
    Ov_DECREF(year_obj);
    if (year == -1 && OvErr_Occurred())
        return nullptr;
    // Years below 1900 are refused before any work on the format. time_strftime supplies 1900 as
    // its year to get past this test.
    if (year < 1900) {
        OvErr_Format(OvExc_ValueError,
                     "year=%ld is before 1900; the datetime strftime() methods require year >= 1900",
                     year);
        return nullptr;
    }
    if (n >= INT_MAX) {
        OvErr_NoMemory();
        return nullptr;
    }

    // One slot per directive, filled at its first use and reused after that, so a format with
    // several %z or %Z calls the tzinfo method once for each kind.
    OvObject *zreplacement = nullptr, *Zreplacement = nullptr, *freplacement = nullptr;
    // Starts one byte larger than the format. append_text enlarges it when replacements need more
    // room, and the final resize cuts it to what was used.
    OvObject *newfmt = OvString_FromStringAndSize(nullptr, n + 1);
    OvObject *result = nullptr;
    Ov_ssize_t used = 0;
    const char *p = format, *end = format + n;
    if (newfmt == nullptr)
        goto done;
    while (p < end) {
        if (*p != '%') {
            // Copy the run up to the next '%' at once.
            const char *q = (const char *)memchr(p, '%', (size_t)(end - p));
            if (q == nullptr)
                q = end;
            if (!append_text(&newfmt, &used, p, q - p))
                goto done;
            p = q;
            continue;
        }
        // A '%' as the last character has no directive after it. Checking here also keeps the read
        // of p[1] inside the given length.
        if (p + 1 >= end) {
            OvErr_SetString(OvExc_ValueError, "strftime format ends with raw %");
            goto done;
        }
        char c = p[1];
        OvObject *replacement = nullptr;
        if (c == 'z') {
            if (zreplacement == nullptr) {
                // Starts empty, so an object without a tzinfo, or one whose offset is None,
                // replaces %z by nothing.
                char buf[100] = "";
                OvObject *tz = tzinfo_of(object);
                if (tz != nullptr && utcoffset_text(buf, sizeof buf, "", tz, tz_arg) < 0)
                    goto done;
                zreplacement = OvString_FromString(buf);
                if (zreplacement == nullptr)
                    goto done;
            }
            replacement = zreplacement;
        } else if (c == 'Z') {
            if (Zreplacement == nullptr) {
                OvObject *tz = tzinfo_of(object);
                OvObject *name = tz != nullptr ? tz_name_of(tz, tz_arg) : nullptr;
                if (tz != nullptr && name == nullptr)
                    goto done;
                if (name != nullptr && name != Ov_None) {
                    // The result goes through time.strftime afterwards, where a '%' in a zone name
                    // would be read as a directive. Doubling it makes "A%B" come out as "A%B"
                    // again.
                    Zreplacement = OvObject_CallMethod(name, "replace", "ss", "%", "%%");
                    Ov_DECREF(name);
                    if (Zreplacement == nullptr)
                        goto done;
                    if (!OvString_Check(Zreplacement)) {
                        OvErr_SetString(OvExc_TypeError, "tzname.replace() did not return a string");
                        goto done;
                    }
                } else {
                    Ov_XDECREF(name);
                    Zreplacement = OvString_FromString("");
                    if (Zreplacement == nullptr)
                        goto done;
                }
            }
            replacement = Zreplacement;
        } else if (c == 'f') {
            if (freplacement == nullptr) {
                freplacement = microsecond_text(object);
                if (freplacement == nullptr)
                    goto done;
            }
            replacement = freplacement;
        }
        // A directive that is not handled here is copied as a pair and left to time.strftime.
        // Since "%%" is also taken as a pair, the 'f' in "%%f" is not mistaken for a directive.
        if (replacement != nullptr) {
            if (!append_text(&newfmt, &used, OvString_AS_STRING(replacement),
                             OvString_GET_SIZE(replacement)))
                goto done;
        } else if (!append_text(&newfmt, &used, p, 2)) {
            goto done;
        }
        p += 2;
    }
    if (_OvString_Resize(&newfmt, used) < 0)
        goto done;
    {
        // Declared inside its own braces because the earlier jumps to done may not pass over the
        // initialisation of a variable that is still in scope at the label.
        OvObject *time = import_time();
        if (time == nullptr)
            goto done;
        result = OvObject_CallMethod(time, "strftime", "OO", newfmt, timetuple);
        Ov_DECREF(time);
    }
// Success and failure both end here. The objects start out null and are declared before the first
// jump, so releasing them is right no matter how far the function got.
done:
    Ov_XDECREF(newfmt);
    Ov_XDECREF(zreplacement);
    Ov_XDECREF(Zreplacement);
    Ov_XDECREF(freplacement);
    return result;
}

// A double truncated toward zero to 64 bits; NaN and values outside the range give the
// smallest value, as the specified platform's conversion does.
long long truncate_timestamp(double x)
{
    // Written as a negation so that NaN, which fails both comparisons, is caught too. The upper
    // bound is exclusive because 2^63 itself does not fit in 64 signed bits.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
        return LLONG_MIN;
    return (long long)x;
}

bool timestamp_fraction_ok(double x, long long s)
{
    // Truncation moves a value by less than one second. A number outside the 64-bit range was
    // replaced by the smallest integer, so the difference is huge and the timestamp is refused:
    // 1e19 leaves a difference of about 1.9e19.
    double diff = x - (double)s;
    if (diff <= -1.0 || diff >= 1.0) {
        OvErr_SetString(OvExc_ValueError, "timestamp out of range for platform time_t");
        return false;
    }
    return true;
}

// ---- timedelta arithmetic through the exact count of microseconds ----

// The arithmetic below chains number operations on new references: op(a, b) releases a
// (and b, with the second form); a null operand passes the failure on.
OvObject *then(OvBinaryFunc op, OvObject *a, OvObject *b)
{
    // Lets a chain of operations run without a test after each step: the first failure releases
    // what is held and the null travels to the end. b stays with the caller here, which suits the
    // cached factors.
    if (a == nullptr || b == nullptr) {
        Ov_XDECREF(a);
        return nullptr;
    }
    OvObject *r = op(a, b);
    Ov_DECREF(a);
    return r;
}

OvObject *then_both(OvBinaryFunc op, OvObject *a, OvObject *b)
{
    // b is released even when a was null, so a freshly made operand can be passed inline without
    // leaking.
    OvObject *r = then(op, a, b);
    Ov_XDECREF(b);
    return r;
}

// (days * 86400 + seconds) * 1000000 + microseconds as an int or long.
OvObject *delta_total_micros(OvTimeDeltaObject *d)
{
    // Uses number objects instead of C integers because the largest timedelta has about 8.64e19
    // microseconds, more than the 9.22e18 that fit in 64 signed bits. One day, one second and one
    // microsecond give 86401000001.
    OvObject *x = then(OvNumber_Multiply, OvInt_FromLong(d->days), seconds_per_day);
    x = then_both(OvNumber_Add, x, OvInt_FromLong(d->seconds));
    x = then(OvNumber_Multiply, x, us_per_second);
    return then_both(OvNumber_Add, x, OvInt_FromLong(d->microseconds));
}

// divmod(a, b), which must give a pair; the two items as new references.
bool strict_divmod(OvObject *a, OvObject *b, OvObject **q, OvObject **r)
{
    // The operands can include user-made subclasses of the number types, so the shape of the
    // result is checked before its items are read as a tuple.
    OvObject *t = OvNumber_Divmod(a, b);
    if (t == nullptr)
        return false;
    if (!OvTuple_Check(t)) {
        OvErr_Format(OvExc_TypeError, "divmod() returned non-tuple (type %.200s)",
                     Ov_TYPE(t)->tp_name);
        Ov_DECREF(t);
        return false;
    }
    if (OvTuple_GET_SIZE(t) != 2) {
        OvErr_Format(OvExc_TypeError, "divmod() returned a tuple of size %zd", OvTuple_GET_SIZE(t));
        Ov_DECREF(t);
        return false;
    }
    *q = OvTuple_GET_ITEM(t, 0);
    *r = OvTuple_GET_ITEM(t, 1);
    // The items are borrowed from the tuple, so they need references of their own before the tuple
    // is released in this block.
    Ov_INCREF(*q);
    Ov_INCREF(*r);
    Ov_DECREF(t);
    return true;
}

bool divmod_out_of_range()
{
    OvErr_SetString(OvExc_TypeError, "divmod() returned a value out of range");
    return false;
}

// A C int from an int or long in lo..hi; false with an exception otherwise.
bool remainder_in(OvObject *v, int lo, int hi, int *out)
{
    int overflow = 0;
    // Reports overflow separately from other errors, so a remainder too large for a C integer gets
    // its own message instead of wrapping into the accepted range.
    Ov_long x = OvLong_AsLongAndOverflow(v, &overflow);
    if (overflow) {
        OvErr_SetString(OvExc_OverflowError, "Orvane int too large to convert to C int");
        return false;
    }
    if (x == -1 && OvErr_Occurred())
        return false;
    if (x < lo || x > hi)
        return divmod_out_of_range();
    *out = (int)x;
    return true;
}

// Splits a microsecond count into normalized fields with two floored divisions. A total of -1
// gives -1 second and 999999 microseconds, then day -1 and 86399 seconds. total stays with the
// caller.
OvObject *micros_to_delta(OvObject *total, OvTypeObject *type)
{
    OvObject *q, *r;
    if (!strict_divmod(total, us_per_second, &q, &r))
        return nullptr;
    int us;
    bool ok = remainder_in(r, 0, 999999, &us);
    Ov_DECREF(r);
    if (!ok) {
        Ov_DECREF(q);
        return nullptr;
    }
    OvObject *days_obj, *s_obj;
    ok = strict_divmod(q, seconds_per_day, &days_obj, &s_obj);
    Ov_DECREF(q);
    if (!ok)
        return nullptr;
    int s;
    ok = remainder_in(s_obj, 0, 86399, &s);
    Ov_DECREF(s_obj);
    if (!ok) {
        Ov_DECREF(days_obj);
        return nullptr;
    }
    int days = _OvLong_AsInt(days_obj);
    Ov_DECREF(days_obj);
    // -1 is a valid day count as well as the error result, so the pending exception decides which
    // it is.
    if (days == -1 && OvErr_Occurred())
        return nullptr;
    // Normalizing is switched off because both remainders were just checked to be in range; only
    // the day limit is still tested, and it raises OverflowError when a product or sum is too
    // large.
    return delta_from_fields(days, s, us, 0, type);
}

// ---- timedelta ----

// A timedelta of the base type from a microsecond count (released).
OvObject *delta_of_micros(OvObject *total)
{
    if (total == nullptr)
        return nullptr;
    OvObject *r = micros_to_delta(total, &DeltaType);
    Ov_DECREF(total);
    return r;
}

OvObject *delta_times_int(OvObject *n, OvTimeDeltaObject *d)
{
    OvObject *total = delta_total_micros(d);
    if (total == nullptr)
        return nullptr;
    // Multiplies the exact total instead of the three fields, so no field can overflow. n is
    // borrowed, and the temporary total is released whether or not the product succeeds.
    OvObject *product = OvNumber_Multiply(n, total);
    Ov_DECREF(total);
    return delta_of_micros(product);
}

OvObject *delta_floordiv_int(OvTimeDeltaObject *d, OvObject *n)
{
    // Floors on the whole microsecond count, so a negative duration rounds down: -1 microsecond
    // divided by 2 is -1 microsecond. Division by zero comes back as null and passes straight
    // through.
    return delta_of_micros(then(OvNumber_FloorDivide, delta_total_micros(d), n));
}

inline bool is_integer(OvObject *o) { return OvInt_Check(o) || OvLong_Check(o); }

OvObject *delta_add(OvObject *a, OvObject *b)
{
    if (!is_delta(a) || !is_delta(b))
        Ov_RETURN_NOTIMPLEMENTED;
    OvTimeDeltaObject *x = as_delta(a), *y = as_delta(b);
    // The int sums cannot overflow: two day counts of at most 999999999 stay under 2147483647. The
    // carry and the limit check are left to the constructor, and the result has the base type even
    // for subclasses.
    return new_delta(x->days + y->days, x->seconds + y->seconds,
                     x->microseconds + y->microseconds, true);
}

OvObject *delta_subtract(OvObject *a, OvObject *b)
{
    if (!is_delta(a) || !is_delta(b))
        Ov_RETURN_NOTIMPLEMENTED;
    OvTimeDeltaObject *x = as_delta(a), *y = as_delta(b);
    return new_delta(x->days - y->days, x->seconds - y->seconds,
                     x->microseconds - y->microseconds, true);
}

OvObject *delta_multiply(OvObject *a, OvObject *b)
{
    // The operands can arrive in either order, so both arrangements are tried. A float factor is
    // not accepted and gives NotImplemented.
    if (is_delta(a) && is_integer(b))
        return delta_times_int(b, as_delta(a));
    if (is_integer(a) && is_delta(b))
        return delta_times_int(a, as_delta(b));
    Ov_RETURN_NOTIMPLEMENTED;
}

OvObject *delta_divide(OvObject *a, OvObject *b)
{
    // Serves both / and // in the number table, so both floor. Only a timedelta on the left with
    // an integer on the right is handled.
    if (is_delta(a) && is_integer(b))
        return delta_floordiv_int(as_delta(a), b);
    Ov_RETURN_NOTIMPLEMENTED;
}

OvObject *delta_negative(OvObject *self)
{
    OvTimeDeltaObject *d = as_delta(self);
    // Negating each field breaks the normal form, so it is carried again: 1 day and 1 microsecond
    // become -1 and -1, then days -2, seconds 86399, microseconds 999999. Negating the largest
    // value goes past the day limit and raises OverflowError.
    return new_delta(-d->days, -d->seconds, -d->microseconds, true);
}

OvObject *delta_positive(OvObject *self)
{
    OvTimeDeltaObject *d = as_delta(self);
    // Builds a new object of the base type instead of returning self, so a subclass instance
    // yields a plain timedelta. The fields are in normal form already.
    return new_delta(d->days, d->seconds, d->microseconds, false);
}

OvObject *delta_absolute(OvObject *self)
{
    // In normal form the seconds and microseconds are not negative, so the sign of the whole value
    // is the sign of days.
    return as_delta(self)->days < 0 ? delta_negative(self) : delta_positive(self);
}

int delta_nonzero(OvObject *self)
{
    OvTimeDeltaObject *d = as_delta(self);
    return d->days != 0 || d->seconds != 0 || d->microseconds != 0;
}

OvObject *delta_richcompare(OvObject *self, OvObject *other, int op)
{
    if (!is_delta(other))
        return compare_foreign(self, other, op);
    OvTimeDeltaObject *a = as_delta(self), *b = as_delta(other);
    // Field by field from the largest unit is enough because both values are normalized. The day
    // difference is at most 1999999998 in size and fits an int.
    int diff = a->days - b->days;
    if (diff == 0) {
        diff = a->seconds - b->seconds;
        if (diff == 0)
            diff = a->microseconds - b->microseconds;
    }
    return compare_result(diff, op);
}

Ov_long delta_hash(OvObject *self)
{
    OvTimeDeltaObject *d = as_delta(self);
    // -1 means not computed yet and is also the error result, so a failed hash is not cached and
    // will be tried again. Equal values have equal fields and therefore equal hashes.
    if (d->hashcode == -1) {
        OvObject *t = Ov_BuildValue("iii", d->days, d->seconds, d->microseconds);
        if (t == nullptr)
            return -1;
        d->hashcode = OvObject_Hash(t);
        Ov_DECREF(t);
    }
    return d->hashcode;
}

OvObject *delta_repr(OvObject *self)
{
    OvTimeDeltaObject *d = as_delta(self);
    const char *name = Ov_TYPE(self)->tp_name;
    // Trailing zero fields are left out: a whole number of days shows one argument, and the
    // seconds appear even when 0 if there are microseconds to show.
    if (d->microseconds != 0)
        return OvString_FromFormat("%s(%d, %d, %d)", name, d->days, d->seconds, d->microseconds);
    if (d->seconds != 0)
        return OvString_FromFormat("%s(%d, %d)", name, d->days, d->seconds);
    return OvString_FromFormat("%s(%d)", name, d->days);
}

OvObject *goofy_snprintf()
{
    OvErr_SetString(OvExc_SystemError, "goofy result from OvOS_snprintf");
    return nullptr;
}

OvObject *delta_str(OvObject *self)
{
    OvTimeDeltaObject *d = as_delta(self);
    int seconds, minutes, hours;
    // Days stay apart and seconds lie within one day, so the hours are 0..23. Minus one second
    // prints as "-1 day, 23:59:59", the normal form and not a negative clock time.
    minutes = floor_divmod(d->seconds, 60, &seconds);
    hours = floor_divmod(minutes, 60, &minutes);
    char buf[100];
    size_t used = 0;
    int n;
    if (d->days != 0) {
        n = OvOS_snprintf(buf, sizeof buf, "%d day%s, ", d->days,
                          d->days == 1 || d->days == -1 ? "" : "s");
        // A result as large as the buffer means that the text was cut. Testing it also keeps the
        // offset used below inside the buffer for the next call.
        if (n < 0 || (size_t)n >= sizeof buf)
            return goofy_snprintf();
        used = (size_t)n;
    }
    n = OvOS_snprintf(buf + used, sizeof buf - used, "%d:%02d:%02d", hours, minutes, seconds);
    if (n < 0 || (size_t)n >= sizeof buf - used)
        return goofy_snprintf();
    used += (size_t)n;
    if (d->microseconds != 0) {
        n = OvOS_snprintf(buf + used, sizeof buf - used, ".%06d", d->microseconds);
        if (n < 0 || (size_t)n >= sizeof buf - used)
            return goofy_snprintf();
        used += (size_t)n;
    }
    return OvString_FromStringAndSize(buf, (Ov_ssize_t)used);
}

// Adds value * factor to sum (stolen); fractions of a float value go to *leftover.
OvObject *add_unit_component(const char *tag, OvObject *sum, OvObject *value, OvObject *factor,
                             double *leftover)
{
    // sum is handed over by the caller and comes back either inside the new sum or not at all, so
    // the caller must simply overwrite its variable. On each failing path it has been released
    // already.
    if (is_integer(value))
        return then_both(OvNumber_Add, sum, OvNumber_Multiply(value, factor));
    if (OvFloat_Check(value)) {
        double whole;
        // The whole part is multiplied exactly as an integer, and only the fraction goes through
        // double arithmetic. For 1.5 days that is 86400000000 plus 0.5 * 86400000000 =
        // 43200000000.
        double fraction = std::modf(OvFloat_AsDouble(value), &whole);
        OvObject *part = then(OvNumber_Multiply, OvLong_FromDouble(whole), factor);
        sum = then_both(OvNumber_Add, sum, part);
        if (sum == nullptr || fraction == 0.0)
            return sum;
        // The cached factors are either ints or longs, and each kind needs its own conversion to
        // double.
        double dfactor = OvInt_Check(factor) ? (double)OvInt_AsLong(factor)
                                              : OvLong_AsDouble(factor);
        double whole2;
        *leftover += std::modf(fraction * dfactor, &whole2);
        // The whole microseconds of the fraction join the exact sum here; what is less than a
        // microsecond was left in *leftover for the caller to round once.
        return then_both(OvNumber_Add, sum, OvLong_FromDouble(whole2));
    }
    Ov_DECREF(sum);
    OvErr_Format(OvExc_TypeError, "unsupported type for timedelta %s component: %s", tag,
                 Ov_TYPE(value)->tp_name);
    return nullptr;
}

OvObject *delta_new(OvTypeObject *type, OvObject *args, OvObject *kw)
{
    static char *keywords[] = {(char *)"days", (char *)"seconds", (char *)"microseconds",
                               (char *)"milliseconds", (char *)"minutes", (char *)"hours",
                               (char *)"weeks", nullptr};
    OvObject *day = nullptr, *second = nullptr, *us = nullptr, *ms = nullptr, *minute = nullptr,
             *hour = nullptr, *week = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "|OOOOOOO:__new__", keywords, &day, &second, &us,
                                     &ms, &minute, &hour, &week))
        return nullptr;
    // The smallest unit comes first here, unlike in the argument list, and each row pairs an
    // argument with its microsecond factor. The factors are read at call time, after initdatetime
    // has made them.
    struct Component {
        const char *tag;
        OvObject *value;
        OvObject *factor;
    } components[] = {
        {"microseconds", us, us_per_us}, {"milliseconds", ms, us_per_ms},
        {"seconds", second, us_per_second}, {"minutes", minute, us_per_minute},
        {"hours", hour, us_per_hour}, {"days", day, us_per_day},
        {"weeks", week, us_per_week},
    };
    OvObject *sum = OvInt_FromLong(0);
    if (sum == nullptr)
        return nullptr;
    double leftover = 0.0;
    for (const Component &c : components) {
        // An argument that was not given is null and adds nothing, so a call without arguments
        // ends as a zero duration.
        if (c.value == nullptr)
            continue;
        sum = add_unit_component(c.tag, sum, c.value, c.factor, &leftover);
        if (sum == nullptr)
            return nullptr;
    }
    // Parts below a microsecond from the different arguments are added up before rounding. 0.4
    // microseconds and 0.0004 milliseconds together give 0.8 and round to 1, whereas rounding each
    // by itself would lose both.
    if (leftover != 0.0) {
        sum = then_both(OvNumber_Add, sum, OvInt_FromLong(round_half_away(leftover)));
        if (sum == nullptr)
            return nullptr;
    }
    // The subclass passed as type is kept here, unlike in the arithmetic operators, which return
    // plain timedeltas.
    OvObject *self = micros_to_delta(sum, type);
    Ov_DECREF(sum);
    return self;
}

OvObject *delta_total_seconds(OvObject *self, OvObject *)
{
    // True division gives a float even for whole seconds, where the ordinary operator on integers
    // would floor.
    return then(OvNumber_TrueDivide, delta_total_micros(as_delta(self)), us_per_second);
}

OvObject *delta_reduce(OvObject *self, OvObject *)
{
    OvTimeDeltaObject *d = as_delta(self);
    // The second item is a tuple of constructor arguments, so unpickling simply calls the type
    // with days, seconds and microseconds.
    return Ov_BuildValue("(O(iii))", (OvObject *)Ov_TYPE(self), d->days, d->seconds,
                         d->microseconds);
}

OvMemberDef delta_members[] = {
    {"days", T_INT, offsetof(OvTimeDeltaObject, days), READONLY, "Number of days."},
    {"seconds", T_INT, offsetof(OvTimeDeltaObject, seconds), READONLY,
     "Number of seconds (>= 0 and less than 1 day)."},
    {"microseconds", T_INT, offsetof(OvTimeDeltaObject, microseconds), READONLY,
     "Number of microseconds (>= 0 and less than 1 second)."},
    {nullptr, 0, 0, 0, nullptr},
};

OvMethodDef delta_methods[] = {
    {"total_seconds", delta_total_seconds, METH_NOARGS, "Total seconds in the duration."},
    {"__reduce__", delta_reduce, METH_NOARGS, "__reduce__() -> (cls, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// Floor division and plain division share one function. Slots that are not named are null, so
// other operators such as remainder are not offered.
OvNumberMethods delta_as_number = {
    .nb_add = delta_add,
    .nb_subtract = delta_subtract,
    .nb_multiply = delta_multiply,
    .nb_divide = delta_divide,
    .nb_negative = delta_negative,
    .nb_positive = delta_positive,
    .nb_absolute = delta_absolute,
    .nb_nonzero = delta_nonzero,
    .nb_floor_divide = delta_divide,
};

// ---- date ----

OvObject *date_state_string(OvObject *self)
{
    return OvString_FromStringAndSize((const char *)date_data(self), OvDateTime_DATE_BYTES);
}

inline bool is_state(OvObject *o, Ov_ssize_t size)
{
    return OvString_Check(o) && OvString_GET_SIZE(o) == size;
}

// Keyword names of the constructors, which replace takes too.
char *date_keywords[] = {(char *)"year", (char *)"month", (char *)"day", nullptr};
char *time_keywords[] = {(char *)"hour", (char *)"minute", (char *)"second",
                         (char *)"microsecond", (char *)"tzinfo", nullptr};
char *datetime_keywords[] = {(char *)"year", (char *)"month", (char *)"day", (char *)"hour",
                             (char *)"minute", (char *)"second", (char *)"microsecond",
                             (char *)"tzinfo", nullptr};

// The format argument of the strftime methods.
bool parse_format(OvObject *args, OvObject *kw, const char **format, Ov_ssize_t *n)
{
    static char *keywords[] = {(char *)"format", nullptr};
    // The s# form delivers a pointer together with a length, so a format may contain NUL bytes;
    // strftime_with_tz works with that length and does not look for a terminator.
    return _OvArg_ParseTupleAndKeywords_SizeT(args, kw, "s#:strftime", keywords, format, n);
}

OvObject *date_new(
OvTypeObject *type, OvObject *args, OvObject *kw)
{
    // A single string of the right length whose third byte is a possible month is taken as a
    // packed state, the form date_reduce writes. Anything else falls through to ordinary parsing,
    // which asks for three integers.
    if (OvTuple_GET_SIZE(args) == 1) {
        OvObject *state = OvTuple_GET_ITEM(args, 0);
        if (is_state(state, OvDateTime_DATE_BYTES)) {
            const unsigned char *b = (const unsigned char *)OvString_AS_STRING(state);
            if (b[2] >= 1 && b[2] <= 12) {
                OvObject *self = type->tp_alloc(type, 0);
                if (self == nullptr)
                    return nullptr;
                OvDateObject *d = (OvDateObject *)self;
                d->hashcode = -1;
                // The bytes are copied without checking year or day; the month was checked because
                // it indexes tables. The calendar helpers are written to cope with the other
                // fields.
                memcpy(d->data, b, OvDateTime_DATE_BYTES);
                return self;
            }
        }
    }
    int year, month, day;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "iii", date_keywords, &year, &month, &day))
        return nullptr;
    if (check_date_fields(year, month, day) < 0)
        return nullptr;
    return date_from_fields(year, month, day, type);
}

OvObject *date_year(OvObject *self, void *) { return OvInt_FromLong(get_year(date_data(self))); }
OvObject *date_month(OvObject *self, void *) { return OvInt_FromLong(get_month(date_data(self))); }
OvObject *date_day(OvObject *self, void *) { return OvInt_FromLong(get_day(date_data(self))); }

OvGetSetDef date_getset[] = {
    {"year", date_year, nullptr, nullptr, nullptr},
    {"month", date_month, nullptr, nullptr, nullptr},
    {"day", date_day, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The calendar fields of a date (or datetime).
struct Ymd {
    int year, month, day;
};

// Works for a datetime too, as its array begins with the same four date bytes.
inline Ymd ymd_of(OvObject *o)
{
    const unsigned char *d = date_data(o);
    return {get_year(d), get_month(d), get_day(d)};
}

inline int ordinal_of(OvObject *o)
{
    Ymd v = ymd_of(o);
    return date_parts_to_ordinal(v.year, v.month, v.day);
}

OvObject *date_plus_days(OvObject *date, int days)
{
    Ymd v = ymd_of(date);
    // The day may now lie far outside its month, before the first or after the last;
    // fold_date_parts repairs it or raises OverflowError. The result is a plain date, even when
    // the operand was of a subclass.
    v.day += days;
    if (fold_date_parts(&v.year, &v.month, &v.day) < 0)
        return nullptr;
    return date_from_fields(v.year, v.month, v.day, &DateType);
}

OvObject *date_add(OvObject *a, OvObject *b)
{
    // A datetime is also a date, so without this test adding a duration to one would drop its
    // time. Returning NotImplemented leaves the operation to the datetime type.
    if (is_datetime(a) || is_datetime(b))
        Ov_RETURN_NOTIMPLEMENTED;
    // Only the days of the duration count. Adding 47 hours moves one day, while adding -1 hour
    // moves back a full day, because its normal form is days -1 and 82800 seconds.
    if (is_date(a) && is_delta(b))
        return date_plus_days(a, as_delta(b)->days);
    if (is_delta(a) && is_date(b))
        return date_plus_days(b, as_delta(a)->days);
    Ov_RETURN_NOTIMPLEMENTED;
}

OvObject *date_subtract(OvObject *a, OvObject *b)
{
    if (is_datetime(a) || is_datetime(b) || !is_date(a))
        Ov_RETURN_NOTIMPLEMENTED;
    // The difference of two ordinals is a whole number of days and well under the limit, so no
    // normalizing is needed.
    if (is_date(b))
        return new_delta(ordinal_of(a) - ordinal_of(b), 0, 0, false);
    // Negating is safe for an int here, since the day count of a timedelta is at most 999999999 in
    // size. As in date_add, seconds and microseconds are ignored.
    if (is_delta(b))
        return date_plus_days(a, -as_delta(b)->days);
    Ov_RETURN_NOTIMPLEMENTED;
}

// True (with no exception) when o has the attribute; a failed lookup counts as absent.
bool has_attribute(OvObject *o, const char *name)
{
    OvObject *a = OvObject_GetAttrString(o, name);
    if (a == nullptr) {
        // The lookup can run user code and fail for reasons other than a missing attribute;
        // whatever was raised is dropped and counts as "no".
        OvErr_Clear();
        return false;
    }
    Ov_DECREF(a);
    return true;
}

OvObject *date_richcompare(OvObject *self, OvObject *other, int op)
{
    // is_date also lets a datetime through; its first four bytes are the same date fields, so
    // those are what gets compared.
    if (is_date(other))
        return compare_result(compare_bytes(date_data(self), date_data(other),
                                            OvDateTime_DATE_BYTES), op);
    // An object with a timetuple attribute is taken for some other date-like type. NotImplemented
    // gives its own comparison a chance before this side answers or raises.
    if (has_attribute(other, "timetuple"))
        Ov_RETURN_NOTIMPLEMENTED;
    return compare_foreign(self, other, op);
}

Ov_long date_hash(OvObject *self)
{
    OvDateObject *d = (OvDateObject *)self;
    if (d->hashcode == -1) {
        // Hashes a one-item tuple that holds the packed bytes, so dates with equal fields hash
        // alike. The N format hands the new string over to the tuple. A failure gives -1 and is
        // not cached.
        OvObject *t = Ov_BuildValue("(N)", date_state_string(self));
        if (t == nullptr)
            return -1;
        d->hashcode = OvObject_Hash(t);
        Ov_DECREF(t);
    }
    return d->hashcode;
}

OvObject *date_repr(OvObject *self)
{
    Ymd v = ymd_of(self);
    return OvString_FromFormat("%s(%d, %d, %d)", Ov_TYPE(self)->tp_name, v.year, v.month, v.day);
}

// Calls isoformat by name, so a subclass that overrides it changes its str() as well. time_str and
// datetime_str do the same.
OvObject *date_str(OvObject *self) { return OvObject_CallMethod(self, "isoformat", "()"); }

OvObject *date_isoformat(OvObject *self, OvObject *)
{
    char buf[128];
    iso_date_text(date_data(self), buf, sizeof buf);
    return OvString_FromString(buf);
}

OvObject *date_ctime(OvObject *self, OvObject *) { return ctime_string(date_data(self), 0, 0, 0); }

OvObject *date_strftime(OvObject *self, OvObject *args, OvObject *kw)
{
    const char *format;
    Ov_ssize_t n;
    if (!parse_format(args, kw, &format, &n))
        return nullptr;
    // Goes through the method instead of building the tuple directly, so a datetime or a subclass
    // that inherits this function supplies its own fields.
    OvObject *t = OvObject_CallMethod(self, "timetuple", "()");
    if (t == nullptr)
        return nullptr;
    OvObject *r = strftime_with_tz(self, format, n, t, self);
    Ov_DECREF(t);
    return r;
}

OvObject *date_format(OvObject *self, OvObject *args)
{
    OvObject *spec;
    if (!OvArg_ParseTuple(args, "O:__format__", &spec))
        return nullptr;
    if (OvString_Check(spec)) {
        // An empty specification means plain str() or unicode() of the object, as format()
        // requires. Otherwise the strftime method is called by name; the time type uses this
        // function too.
        if (OvString_GET_SIZE(spec) == 0)
            return OvObject_Str(self);
    } else if (OvUnicode_Check(spec)) {
        if (OvUnicode_GET_SIZE(spec) == 0)
            return OvObject_Unicode(self);
    } else {
        OvErr_Format(OvExc_ValueError, "__format__ expects str or unicode, not %.200s",
                     Ov_TYPE(spec)->tp_name);
        return nullptr;
    }
    return OvObject_CallMethod(self, "strftime", "O", spec);
}

OvObject *date_timetuple(OvObject *self, OvObject *)
{
    Ymd v = ymd_of(self);
    // A date has no clock, so the time fields are 0, and the daylight flag is -1 for unknown.
    return make_struct_time(v.year, v.month, v.day, 0, 0, 0, -1);
}

OvObject *date_isocalendar(OvObject *self, OvObject *)
{
    Ymd v = ymd_of(self);
    int year = v.year;
    int first = iso_first_monday(year);
    int today = date_parts_to_ordinal(v.year, v.month, v.day);
    int day;
    // The floored division gives a zero-based week and day even before week 1. For 2021-01-01 the
    // difference is -3, giving week -1 and day 4.
    int week = floor_divmod(today - first, 7, &day);
    if (week < 0) {
        // Days before week 1 belong to the last week of the year before. 2021-01-01 lies 368 days
        // after 2019-12-30, the start of week 1 of 2020, which gives week 52, day 4 and the result
        // (2020, 53, 5).
        --year;
        first = iso_first_monday(year);
        week = floor_divmod(today - first, 7, &day);
    } else if (week >= 52 && today >= iso_first_monday(year + 1)) {
        // The last days of December can belong to week 1 of the next year. 2024-12-30 is 364 days
        // after the first Monday, so week is 52, and it is itself the start of week 1 of 2025.
        ++year;
        week = 0;
    }
    return Ov_BuildValue("iii", year, week + 1, day + 1);
}

OvObject *date_isoweekday(OvObject *self, OvObject *)
{
    Ymd v = ymd_of(self);
    return OvInt_FromLong(weekday_of(v.year, v.month, v.day) + 1);
}

OvObject *date_weekday(OvObject *self, OvObject *)
{
    Ymd v = ymd_of(self);
    return OvInt_FromLong(weekday_of(v.year, v.month, v.day));
}

OvObject *date_toordinal(OvObject *self, OvObject *) { return OvInt_FromLong(ordinal_of(self)); }

// Runs a type's constructor on a tuple built from format, without a subclass's __new__.
OvObject *construct_from(OvNewFunc ctor, OvTypeObject *type, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    // The arguments are collected into a tuple and handed to the C constructor itself, so type
    // keeps its identity but a __new__ written in a subclass does not run. The replace methods use
    // this.
    OvObject *args = Ov_VaBuildValue(format, va);
    va_end(va);
    if (args == nullptr)
        return nullptr;
    OvObject *r = ctor(type, args, nullptr);
    Ov_DECREF(args);
    return r;
}

OvObject *date_replace(OvObject *self, OvObject *args, OvObject *kw)
{
    Ymd v = ymd_of(self);
    // The current fields serve as defaults, and parsing overwrites those that were given. The
    // constructor then checks the combination, so changing 31 January to month 2 raises
    // ValueError.
    if (!OvArg_ParseTupleAndKeywords(args, kw, "|iii:replace", date_keywords, &v.year, &v.month, &v.day))
        return nullptr;
    return construct_from(date_new, Ov_TYPE(self), "(iii)", v.year, v.month, v.day);
}

OvObject *date_reduce(OvObject *self, OvObject *)
{
    // Unpickling calls the type with the packed bytes as its one argument, which date_new
    // recognises as a state.
    return Ov_BuildValue("(ON)", (OvObject *)Ov_TYPE(self),
                         Ov_BuildValue("(N)", date_state_string(self)));
}

OvObject *date_fromtimestamp(OvObject *cls, OvObject *args)
{
    double x;
    if (!OvArg_ParseTuple(args, "d:fromtimestamp", &x))
        return nullptr;
    // Cuts toward zero, so -0.5 becomes second 0 here. from_timestamp, which keeps microseconds,
    // borrows a second instead.
    long long s = truncate_timestamp(x);
    if (!timestamp_fraction_ok(x, s))
        return nullptr;
    struct tm tm;
    if (OvPlat_LocalTime((time_t)s, &tm) != 0) {
        OvErr_SetString(OvExc_ValueError,
                        "timestamp out of range for platform localtime() function");
        return nullptr;
    }
    // The C library counts years from 1900 and months from 0, hence the two corrections. Calling
    // cls lets a subclass build its own instance.
    return OvObject_CallFunction(cls, "iii", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

OvObject *date_fromordinal(OvObject *cls, OvObject *args)
{
    int n;
    if (!OvArg_ParseTuple(args, "i:fromordinal", &n))
        return nullptr;
    if (n < 1) {
        OvErr_SetString(OvExc_ValueError, "ordinal must be >= 1");
        return nullptr;
    }
    int year, month, day;
    // There is no upper check here: an ordinal above 3652059 yields a year beyond 9999, which the
    // date constructor refuses with ValueError when it is called below.
    ordinal_to_date_parts(n, &year, &month, &day);
    return OvObject_CallFunction(cls, "iii", year, month, day);
}

OvObject *date_today(OvObject *cls, OvObject *)
{
    OvObject *t = current_time_float();
    if (t == nullptr)
        return nullptr;
    // Uses the fromtimestamp of cls by name. The datetime type inherits this method and has its
    // own fromtimestamp, so datetime.today() keeps the time of day.
    OvObject *r = OvObject_CallMethod(cls, "fromtimestamp", "O", t);
    Ov_DECREF(t);
    return r;
}

// Stores a function of three arguments in a table typed for two. The step through a plain function
// pointer marks the cast as deliberate, and METH_KEYWORDS in the entry has to go with it.
#define KW_METHOD(f) (OvCFunction)(void (*)(void))(f)

OvMethodDef date_methods[] = {
    {"fromtimestamp", date_fromtimestamp, METH_VARARGS | METH_CLASS,
     "timestamp -> local date from a POSIX timestamp (like time.time())."},
    {"fromordinal", date_fromordinal, METH_VARARGS | METH_CLASS,
     "int -> date corresponding to a proleptic Gregorian ordinal."},
    {"today", date_today, METH_NOARGS | METH_CLASS,
     "Current date or datetime:  same as self.__class__.fromtimestamp(time.time())."},
    {"ctime", date_ctime, METH_NOARGS, "Return ctime() style string."},
    {"strftime", KW_METHOD(date_strftime), METH_VARARGS | METH_KEYWORDS,
     "format -> strftime() style string."},
    {"__format__", date_format, METH_VARARGS, "Formats self with strftime."},
    {"timetuple", date_timetuple, METH_NOARGS,
     "Return time tuple, compatible with time.localtime()."},
    {"isocalendar", date_isocalendar, METH_NOARGS,
     "Return a 3-tuple containing ISO year, week number, and weekday."},
    {"isoformat", date_isoformat, METH_NOARGS, "Return string in ISO 8601 format, YYYY-MM-DD."},
    {"isoweekday", date_isoweekday, METH_NOARGS,
     "Return the day of the week represented by the date.\nMonday == 1 ... Sunday == 7"},
    {"toordinal", date_toordinal, METH_NOARGS,
     "Return proleptic Gregorian ordinal.  January 1 of year 1 is day 1."},
    {"weekday", date_weekday, METH_NOARGS,
     "Return the day of the week represented by the date.\nMonday == 0 ... Sunday == 6"},
    {"replace", KW_METHOD(date_replace), METH_VARARGS | METH_KEYWORDS,
     "Return date with new specified fields."},
    {"__reduce__", date_reduce, METH_NOARGS, "__reduce__() -> (cls, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// The slots test both operands themselves, because a date may stand on either side of a timedelta
// in an addition.
OvNumberMethods date_as_number = {
    .nb_add = date_add,
    .nb_subtract = date_subtract,
};

// ---- tzinfo ----

OvObject *tzinfo_not_implemented(const char *name)
{
    // The base type defines tzname, utcoffset and dst only to fail with a clear message; fromutc
    // works once a subclass provides utcoffset and dst.
    OvErr_Format(OvExc_NotImplementedError, "a tzinfo subclass must implement %s()", name);
    return nullptr;
}

OvObject *tzinfo_tzname(OvObject *, OvObject *) { return tzinfo_not_implemented("tzname"); }
OvObject *tzinfo_utcoffset(OvObject *, OvObject *) { return tzinfo_not_implemented("utcoffset"); }
OvObject *tzinfo_dst(OvObject *, OvObject *) { return tzinfo_not_implemented("dst"); }

// Moves the minute of the fields by delta, folding when it leaves 0..59.
struct Fields {
    // Plain ints, so a field can pass through values such as minute -30 while arithmetic is under
    // way; fold_datetime_parts must bring them into range before they are packed into bytes.
    int year, month, day, hour, minute, second, us;
};

Fields fields_of_datetime(OvObject *o)
{
    const unsigned char *d = date_data(o);
    const unsigned char *t = dt_time_data(o);
    return {get_year(d), get_month(d), get_day(d), get_hour(t), get_minute(t), get_second(t),
            get_us(t)};
}

int shift_minutes(Fields *f, int delta)
{
    f->minute += delta;
    // Within 0..59 nothing else can change, so the fold and its possible overflow error are
    // skipped.
    if (f->minute < 0 || f->minute > 59)
        return fold_datetime_parts(&f->year, &f->month, &f->day, &f->hour, &f->minute, &f->second,
                                   &f->us);
    return 0;
}

inline OvObject *datetime_of_fields(const Fields &f, OvObject *tzinfo, OvTypeObject *type)
{
    return datetime_from_fields(f.year, f.month, f.day, f.hour, f.minute, f.second, f.us, tzinfo,
                                type);
}

// Converts UTC fields to local time in two steps: first by the standard offset, which is utcoffset
// minus dst, then by the dst that holds at that standard time. With an offset of 120 and a dst of
// 60, 12:00 UTC goes to 13:00 and, if dst there is 60, to 14:00.
OvObject *tzinfo_fromutc(OvObject *self, OvObject *dt)
{
    if (!is_datetime(dt)) {
        OvErr_SetString(OvExc_TypeError, "fromutc: argument must be a datetime");
        return nullptr;
    }
    // The argument holds UTC fields but must carry this very object as its tzinfo, compared by
    // identity. local_or_in_tz and datetime_astimezone attach it before they call here.
    if (tzinfo_of(dt) != self) {
        OvErr_SetString(OvExc_ValueError, "fromutc: dt.tzinfo is not self");
        return nullptr;
    }
    int off, dst;
    bool none;
    if (!tz_utcoffset_minutes(self, dt, &off, &none))
        return nullptr;
    if (none) {
        OvErr_SetString(OvExc_ValueError, "fromutc: non-None utcoffset() result required");
        return nullptr;
    }
    if (!tz_dst_minutes(self, dt, &dst, &none))
        return nullptr;
    if (none) {
        OvErr_SetString(OvExc_ValueError, "fromutc: non-None dst() result required");
        return nullptr;
    }
    Fields f = fields_of_datetime(dt);
    if (shift_minutes(&f, off - dst) < 0)
        return nullptr;
    // A temporary datetime in standard time, needed so that dst can be asked about that moment
    // instead of the UTC clock reading.
    OvObject *r = datetime_of_fields(f, self, &DateTimeType);
    if (r == nullptr)
        return nullptr;
    if (!tz_dst_minutes(self, r, &dst, &none)) {
        Ov_DECREF(r);
        return nullptr;
    }
    if (none) {
        Ov_DECREF(r);
        OvErr_SetString(OvExc_ValueError,
                        "fromutc: tz.dst() gaveinconsistent results; cannot convert");
        return nullptr;
    }
    // Without daylight time at that moment the temporary is already the answer and goes to the
    // caller; otherwise it is released and replaced below.
    if (dst == 0)
        return r;
    Ov_DECREF(r);
    // f still holds the standard-time fields from the first shift, so adding dst here gives the
    // final wall clock time.
    if (shift_minutes(&f, dst) < 0)
        return nullptr;
    return datetime_of_fields(f, self, &DateTimeType);
}

// The result of o.name() when o has that attribute; null without an exception when it has
// not (a failed lookup counts as absent), null with one when the call fails.
OvObject *call_if_present(OvObject *o, const char *name, bool *present)
{
    OvObject *method = OvObject_GetAttrString(o, name);
    if (method == nullptr) {
        OvErr_Clear();
        *present = false;
        return nullptr;
    }
    *present = true;
    OvObject *r = OvObject_CallObject(method, nullptr);
    Ov_DECREF(method);
    return r;
}

OvObject *tzinfo_reduce(OvObject *self, OvObject *)
{
    bool present;
    OvObject *args = call_if_present(self, "__getinitargs__", &present);
    // A null result means either "no such method" or "the call failed"; the flag separates them,
    // and only the second case has an exception to pass on.
    if (present && args == nullptr)
        return nullptr;
    if (!present) {
        args = OvTuple_New(0);
        if (args == nullptr)
            return nullptr;
    }
    OvObject *state = call_if_present(self, "__getstate__", &present);
    if (present && state == nullptr) {
        Ov_DECREF(args);
        return nullptr;
    }
    if (!present) {
        OvObject **dictptr = _OvObject_GetDictPtr(self);
        // Without __getstate__ the instance dictionary serves as the state, if there is one and it
        // is not empty. It is borrowed from the object, so it gets a reference of its own.
        if (dictptr != nullptr && *dictptr != nullptr && OvObject_Size(*dictptr) > 0) {
            state = *dictptr;
            Ov_INCREF(state);
        } else {
            // Drops an error that asking for the size may have left behind, so that the result
            // below is not returned with an exception pending.
            OvErr_Clear();
            state = Ov_None;
            Ov_INCREF(state);
        }
    }
    // A state of None is left out, giving a pair instead of a triple. That applies equally to a
    // __getstate__ that returned None. Both build formats take over args.
    if (state == Ov_None) {
        Ov_DECREF(state);
        return Ov_BuildValue("(ON)", (OvObject *)Ov_TYPE(self), args);
    }
    return Ov_BuildValue("(ONN)", (OvObject *)Ov_TYPE(self), args, state);
}

OvMethodDef tzinfo_methods[] = {
    {"tzname", tzinfo_tzname, METH_O, "datetime -> string name of time zone."},
    {"utcoffset", tzinfo_utcoffset, METH_O,
     "datetime -> minutes east of UTC (negative for west of UTC)."},
    {"dst", tzinfo_dst, METH_O, "datetime -> DST offset in minutes east of UTC."},
    {"fromutc", tzinfo_fromutc, METH_O, "datetime in UTC -> datetime in local time."},
    {"__reduce__", tzinfo_reduce, METH_NOARGS, "-> (cls, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- time and datetime: what they share ----

// Deallocation of both: the held tzinfo, then the record.
void tz_holder_dealloc(OvObject *self)
{
    // tzinfo_of gives null for a naive record, whose memory may end before the field, so the
    // pointer is not read there. This must happen before the record is freed.
    OvObject *tz = tzinfo_of(self);
    Ov_XDECREF(tz);
    Ov_TYPE(self)->tp_free(self);
}

OvObject *tzinfo_getter(OvObject *self, void *)
{
    OvObject *tz = tzinfo_or_none(self);
    Ov_INCREF(tz);
    return tz;
}

// The state form of a time or datetime constructor: (bytes[, tzinfo]).
OvObject *from_state(OvTypeObject *type, OvObject *args, Ov_ssize_t nbytes)
{
    OvObject *tzinfo = Ov_None;
    if (OvTuple_GET_SIZE(args) == 2) {
        tzinfo = OvTuple_GET_ITEM(args, 1);
        if (check_tzinfo_arg(tzinfo) < 0) {
            // Replaces the more detailed message that check_tzinfo_arg has just set.
            OvErr_SetString(OvExc_TypeError, "bad tzinfo state arg");
            return nullptr;
        }
    }
    bool aware = tzinfo != Ov_None;
    // Whether there is a tzinfo has to be known before the allocation, as it selects the size of
    // the record.
    OvObject *self = type->tp_alloc(type, aware);
    if (self == nullptr)
        return nullptr;
    const char *bytes = OvString_AS_STRING(OvTuple_GET_ITEM(args, 0));
    // Time and datetime records share the layout up to the tzinfo field.
    OvTimeObject *t = (OvTimeObject *)self;
    t->hashcode = -1;
    t->hastzinfo = aware;
    memcpy(t->data, bytes, (size_t)nbytes);
    if (aware) {
        Ov_INCREF(tzinfo);
        // The length of the state tells which record this is, so the pointer is stored through the
        // matching type.
        if (nbytes == OvDateTime_DATETIME_BYTES)
            ((OvDateTimeObject *)self)->tzinfo = tzinfo;
        else
            t->tzinfo = tzinfo;
    }
    return self;
}

inline OvObject *state_arg(OvObject *args, Ov_ssize_t nbytes)
{
    Ov_ssize_t n = OvTuple_GET_SIZE(args);
    // One or two arguments can be a state, the second being the tzinfo. Calls with more arguments,
    // as time_replace makes, are not mistaken for one. The returned string is borrowed.
    if (n < 1 || n > 2)
        return nullptr;
    OvObject *state = OvTuple_GET_ITEM(args, 0);
    return is_state(state, nbytes) ? state : nullptr;
}

OvObject *tz_holder_utcoffset(OvObject *self, OvObject *arg)
{
    return tz_offset_delta(tzinfo_or_none(self), "utcoffset", arg);
}

OvObject *tz_holder_dst(OvObject *self, OvObject *arg)
{
    return tz_offset_delta(tzinfo_or_none(self), "dst", arg);
}

// ---- time ----

OvObject *time_new(OvTypeObject *type, OvObject *args, OvObject *kw)
{
    OvObject *state = state_arg(args, OvDateTime_TIME_BYTES);
    // The first byte must be a possible hour. Six characters of ordinary text start at code 32 or
    // higher, so they go on to the parser, which reports a type error.
    if (state != nullptr && (unsigned char)OvString_AS_STRING(state)[0] < 24)
        return from_state(type, args, OvDateTime_TIME_BYTES);
    int hour = 0, minute = 0, second = 0, us = 0;
    OvObject *tzinfo = Ov_None;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "|iiiiO", time_keywords, &hour, &minute, &second, &us,
                                     &tzinfo))
        return nullptr;
    if (check_time_fields(hour, minute, second, us) < 0 || check_tzinfo_arg(tzinfo) < 0)
        return nullptr;
    return time_from_fields(hour, minute, second, us, tzinfo, type);
}

OvObject *time_hour(OvObject *self, void *) { return OvInt_FromLong(get_hour(time_data(self))); }
OvObject *time_minute(OvObject *self, void *) { return OvInt_FromLong(get_minute(time_data(self))); }
OvObject *time_second(OvObject *self, void *) { return OvInt_FromLong(get_second(time_data(self))); }
OvObject *time_microsecond(OvObject *self, void *) { return OvInt_FromLong(get_us(time_data(self))); }

OvGetSetDef time_getset[] = {
    {"hour", time_hour, nullptr, nullptr, nullptr},
    {"minute", time_minute, nullptr, nullptr, nullptr},
    {"second", time_second, nullptr, nullptr, nullptr},
    {"microsecond", time_microsecond, nullptr, nullptr, nullptr},
    {"tzinfo", tzinfo_getter, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

OvObject *time_repr(OvObject *self)
{
    const unsigned char *t = time_data(self);
    const char *name = Ov_TYPE(self)->tp_name;
    OvObject *r;
    // Hour and minute are shown in each form; seconds and microseconds appear only as far as they
    // are needed, and seconds are included when there are microseconds.
    if (get_us(t) != 0)
        r = OvString_FromFormat("%s(%d, %d, %d, %d)", name, get_hour(t), get_minute(t),
                                get_second(t), get_us(t));
    else if (get_second(t) != 0)
        r = OvString_FromFormat("%s(%d, %d, %d)", name, get_hour(t), get_minute(t), get_second(t));
    else
        r = OvString_FromFormat("%s(%d, %d)", name, get_hour(t), get_minute(t));
    return repr_add_tzinfo(r, tzinfo_or_none(self));
}

OvObject *time_str(OvObject *self) { return OvObject_CallMethod(self, "isoformat", "()"); }

OvObject *time_isoformat(OvObject *self, OvObject *)
{
    char buf[100];
    int n = iso_time_text(time_data(self), buf, sizeof buf);
    OvObject *tz = tzinfo_of(self);
    // The offset is written straight after the clock text at position n, so n is tested first to
    // keep the remaining size positive.
    if (tz != nullptr && n >= 0 && (size_t)n < sizeof buf &&
        utcoffset_text(buf + n, sizeof buf - (size_t)n, ":", tz, Ov_None) < 0)
        return nullptr;
    return OvString_FromString(buf);
}

OvObject *time_strftime(OvObject *self, OvObject *args, OvObject *kw)
{
    const char *format;
    Ov_ssize_t n;
    if (!parse_format(args, kw, &format, &n))
        return nullptr;
    const unsigned char *t = time_data(self);
    // A time has no date, so 1900-01-01 stands in: the earliest year that strftime_with_tz
    // accepts, with weekday 0, as that day was a Monday, and day of the year 1.
    OvObject *tuple = Ov_BuildValue("iiiiiiiii", 1900, 1, 1, get_hour(t), get_minute(t),
                                    get_second(t), 0, 1, -1);
    if (tuple == nullptr)
        return nullptr;
    OvObject *r = strftime_with_tz(self, format, n, tuple, Ov_None);
    Ov_DECREF(tuple);
    return r;
}

// A time passes None to its tzinfo methods, since it has no date from which a daylight rule could
// be worked out; a datetime passes itself.
OvObject *time_utcoffset(OvObject *self, OvObject *) { return tz_holder_utcoffset(self, Ov_None); }
OvObject *time_dst(OvObject *self, OvObject *) { return tz_holder_dst(self, Ov_None); }
OvObject *time_tzname(OvObject *self, OvObject *) { return tz_name_of(tzinfo_or_none(self), Ov_None); }

// Seconds since midnight less the offset.
inline int time_utc_seconds(const unsigned char *t, int offset)
{
    // Deliberately not wrapped into one day. 00:30 at offset 60 gives -1800, so it sorts before
    // midnight UTC.
    return get_hour(t) * 3600 + (get_minute(t) - offset) * 60 + get_second(t);
}

OvObject *time_richcompare(OvObject *self, OvObject *other, int op)
{
    if (!is_time(other))
        return compare_foreign(self, other, op);
    OffsetKind k1, k2;
    int off1, off2;
    if (offset_kinds_of_pair(self, Ov_None, other, Ov_None, &k1, &off1, &k2, &off2) < 0)
        return nullptr;
    const unsigned char *a = time_data(self), *b = time_data(other);
    int diff;
    // With equal offsets the clock fields decide on their own, so the packed bytes can be compared
    // directly. This covers two naive times and two that share a zone object.
    if (k1 == k2 && off1 == off2) {
        diff = compare_bytes(a, b, OvDateTime_TIME_BYTES);
    } else if (k1 == TZ_KIND_AWARE && k2 == TZ_KIND_AWARE) {
        // Both are brought to UTC seconds first, and the microseconds, which no offset touches,
        // break a tie. 10:00 at offset 60 equals 09:00 at offset 0.
        diff = time_utc_seconds(a, off1) - time_utc_seconds(b, off2);
        if (diff == 0)
            diff = get_us(a) - get_us(b);
    } else {
        OvErr_SetString(OvExc_TypeError, "can't compare offset-naive and offset-aware times");
        return nullptr;
    }
    return compare_result(diff, op);
}

Ov_long time_hash(OvObject *self)
{
    OvTimeObject *t = (OvTimeObject *)self;
    if (t->hashcode != -1)
        return t->hashcode;
    int offset;
    if (offset_kind(self, Ov_None, &offset) == TZ_KIND_ERROR)
        return -1;
    OvObject *temp;
    // Naive times and times at offset 0 hash their own bytes.
    if (offset == 0) {
        temp = OvString_FromStringAndSize((const char *)t->data, OvDateTime_TIME_BYTES);
    } else {
        int minute;
        // Times that compare equal must hash alike, so the hash is that of the UTC clock time.
        // 10:00 at offset 60 becomes a naive 09:00, whose hash comes from its bytes just as for
        // 09:00 at offset 0.
        int hour = floor_divmod(get_hour(t->data) * 60 + get_minute(t->data) - offset, 60, &minute);
        // Shifted past midnight there is no valid time object, so a tuple is hashed instead: 00:30
        // at offset 60 gives hour -1, minute 30.
        if (hour >= 0 && hour < 24)
            temp = time_from_fields(hour, minute, get_second(t->data), get_us(t->data), Ov_None,
                                    &TimeType);
        else
            temp = Ov_BuildValue("iiii", hour, minute, get_second(t->data), get_us(t->data));
    }
    if (temp == nullptr)
        return -1;
    t->hashcode = OvObject_Hash(temp);
    Ov_DECREF(temp);
    return t->hashcode;
}

int time_nonzero(OvObject *self)
{
    const unsigned char *t = time_data(self);
    // Offsets are whole minutes, so a nonzero second or microsecond settles the answer without
    // calling the tzinfo.
    if (get_second(t) != 0 || get_us(t) != 0)
        return 1;
    int offset = 0;
    OvObject *tz = tzinfo_of(self);
    if (tz != nullptr) {
        bool none;
        if (!tz_utcoffset_minutes(tz, Ov_None, &offset, &none))
            return -1;
    }
    // A time is false when it is midnight in UTC, so 01:00 at offset 60 is false. The code returns
    // -1 earlier when the offset cannot be had.
    return get_hour(t) * 60 + get_minute(t) - offset != 0;
}

OvObject *time_replace(OvObject *self, OvObject *args, OvObject *kw)
{
    const unsigned char *t = time_data(self);
    int hour = get_hour(t), minute = get_minute(t), second = get_second(t), us = get_us(t);
    OvObject *tzinfo = tzinfo_or_none(self);
    if (!OvArg_ParseTupleAndKeywords(args, kw, "|iiiiO:replace", time_keywords, &hour, &minute, &second,
                                     &us, &tzinfo))
        return nullptr;
    // Passes five arguments, so the constructor checks the mixed fields in its ordinary form and
    // keeps the type of self.
    return construct_from(time_new, Ov_TYPE(self), "(iiiiO)", hour, minute, second, us, tzinfo);
}

// (type, (state[, tzinfo])) of a time or datetime.
OvObject *tz_holder_reduce(OvObject *self, const unsigned char *bytes, Ov_ssize_t n)
{
    OvObject *state = OvString_FromStringAndSize((const char *)bytes, n);
    if (state == nullptr)
        return nullptr;
    OvObject *tz = tzinfo_of(self);
    // The tzinfo is included only when one is held, so the constructor receives one or two
    // arguments, matching what state_arg accepts. The N items hand their references over.
    OvObject *args = tz != nullptr ? Ov_BuildValue("(NO)", state, tz) : Ov_BuildValue("(N)", state);
    return Ov_BuildValue("(ON)", (OvObject *)Ov_TYPE(self), args);
}

OvObject *time_reduce(OvObject *self, OvObject *)
{
    return tz_holder_reduce(self, time_data(self), OvDateTime_TIME_BYTES);
}

OvMethodDef time_methods[] = {
    {"isoformat", time_isoformat, METH_NOARGS,
     "Return string in ISO 8601 format, HH:MM:SS[.mmmmmm][+HH:MM]."},
    {"strftime", KW_METHOD(time_strftime), METH_VARARGS | METH_KEYWORDS,
     "format -> strftime() style string."},
    {"__format__", date_format, METH_VARARGS, "Formats self with strftime."},
    {"utcoffset", time_utcoffset, METH_NOARGS, "Return self.tzinfo.utcoffset(self)."},
    {"tzname", time_tzname, METH_NOARGS, "Return self.tzinfo.tzname(self)."},
    {"dst", time_dst, METH_NOARGS, "Return self.tzinfo.dst(self)."},
    {"replace", KW_METHOD(time_replace), METH_VARARGS | METH_KEYWORDS,
     "Return time with new specified fields."},
    {"__reduce__", time_reduce, METH_NOARGS, "__reduce__() -> (cls, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// Only truth testing is provided; a time takes part in no arithmetic.
OvNumberMethods time_as_number = {
    .nb_nonzero = time_nonzero,
};

// ---- datetime ----

OvObject *datetime_new(OvTypeObject *type, OvObject *args, OvObject *kw)
{
    OvObject *state = state_arg(args, OvDateTime_DATETIME_BYTES);
    if (state != nullptr) {
        // Reads the month, the third byte of the state, as unsigned. If it is not in 1..12 the
        // string is treated as an ordinary argument and the parser refuses it.
        unsigned char month = (unsigned char)OvString_AS_STRING(state)[2];
        if (month >= 1 && month <= 12)
            return from_state(type, args, OvDateTime_DATETIME_BYTES);
    }
    Fields f = {0, 0, 0, 0, 0, 0, 0};
    OvObject *tzinfo = Ov_None;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "iii|iiiiO", datetime_keywords, &f.year, &f.month, &f.day,
                                     &f.hour, &f.minute, &f.second, &f.us, &tzinfo))
        return nullptr;
    // The checks run from the date to the time to the tzinfo and stop at the first failure, so
    // that one error is set.
    if (check_date_fields(f.year, f.month, f.day) < 0 ||
        check_time_fields(f.hour, f.minute, f.second, f.us) < 0 || check_tzinfo_arg(tzinfo) < 0)
        return nullptr;
    return datetime_of_fields(f, tzinfo, type);
}

OvObject *dt_hour(OvObject *self, void *) { return OvInt_FromLong(get_hour(dt_time_data(self))); }
OvObject *dt_minute(OvObject *self, void *) { return OvInt_FromLong(get_minute(dt_time_data(self))); }
OvObject *dt_second(OvObject *self, void *) { return OvInt_FromLong(get_second(dt_time_data(self))); }
OvObject *dt_microsecond(OvObject *self, void *) { return OvInt_FromLong(get_us(dt_time_data(self))); }

// Year, month and day are not repeated here: they come from the base type, whose getters read the
// same bytes.
OvGetSetDef datetime_getset[] = {
    {"hour", dt_hour, nullptr, nullptr, nullptr},
    {"minute", dt_minute, nullptr, nullptr, nullptr},
    {"second", dt_second, nullptr, nullptr, nullptr},
    {"microsecond", dt_microsecond, nullptr, nullptr, nullptr},
    {"tzinfo", tzinfo_getter, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Lets from_timestamp work with either the local or the UTC conversion of the platform layer. A
// result other than 0 means that the time could not be converted.
typedef int (*BrokenDownTime)(time_t, struct tm *);

OvObject *from_timestamp(OvObject *cls, BrokenDownTime convert, double x, OvObject *tz)
{
    long long s = truncate_timestamp(x);
    if (!timestamp_fraction_ok(x, s))
        return nullptr;
    // The fraction keeps the sign of x, because s was cut toward zero, so the rounded count runs
    // from -1000000 to 1000000.
    Ov_long us = std::isnan(x) ? 0 : round_half_away((x - (double)s) * 1000000.0);
    if (us < 0) {
        // Times before the epoch borrow a second: -0.25 has s = 0 and us = -250000, which becomes
        // s = -1 and us = 750000.
        s -= 1;
        us += 1000000;
    } else if (us == 1000000) {
        // Rounding can reach a full second: 1.9999999 gives us = 1000000, which is carried to s =
        // 2 and us = 0, since the constructor refuses 1000000.
        s += 1;
        us = 0;
    }
    struct tm tm;
    if (convert((time_t)s, &tm) != 0) {
        OvErr_SetString(OvExc_ValueError,
                        "timestamp out of range for platform localtime()/gmtime() function");
        return nullptr;
    }
    // The platform may report a leap second as 60 or more; the constructor accepts at most 59.
    if (tm.tm_sec > 59)
        tm.tm_sec = 59;
    return OvObject_CallFunction(cls, "iiiiiiiO", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec, (int)us, tz);
}

// Local time of x when tz is None, else tz.fromutc of its UTC time.
OvObject *local_or_in_tz(OvObject *cls, double x, OvObject *tz)
{
    // With a zone the UTC fields are used and the zone is attached right away, because fromutc
    // insists that the datetime carries the zone it is called on.
    OvObject *r = from_timestamp(cls, tz == Ov_None ? OvPlat_LocalTime : OvPlat_GmTime, x, tz);
    if (r == nullptr || tz == Ov_None)
        return r;
    OvObject *local = OvObject_CallMethod(tz, "fromutc", "O", r);
    Ov_DECREF(r);
    return local;
}

OvObject *datetime_fromtimestamp(OvObject *cls, OvObject *args, OvObject *kw)
{
    static char *keywords[] = {(char *)"timestamp", (char *)"tz", nullptr};
    double x;
    OvObject *tz = Ov_None;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "d|O:fromtimestamp", keywords, &x, &tz))
        return nullptr;
    if (check_tzinfo_arg(tz) < 0)
        return nullptr;
    return local_or_in_tz(cls, x, tz);
}

// The current time as a double from time.time().
bool now_double(double *x)
{
    OvObject *t = current_time_float();
    if (t == nullptr)
        return false;
    *x = OvFloat_AsDouble(t);
    Ov_DECREF(t);
    // -1.0 is a possible clock value as well as the error result, so the pending exception
    // decides.
    return !(*x == -1.0 && OvErr_Occurred());
}

OvObject *datetime_now(OvObject *cls, OvObject *args, OvObject *kw)
{
    static char *keywords[] = {(char *)"tz", nullptr};
    OvObject *tz = Ov_None;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "|O:now", keywords, &tz))
        return nullptr;
    if (check_tzinfo_arg(tz) < 0)
        return nullptr;
    double x;
    if (!now_double(&x))
        return nullptr;
    return local_or_in_tz(cls, x, tz);
}

OvObject *datetime_utcnow(OvObject *cls, OvObject *)
{
    double x;
    if (!now_double(&x))
        return nullptr;
    // The result is naive: it holds UTC fields but no tzinfo. datetime_utcfromtimestamp works the
    // same way.
    return from_timestamp(cls, OvPlat_GmTime, x, Ov_None);
}

OvObject *datetime_utcfromtimestamp(OvObject *cls, OvObject *args)
{
    double x;
    if (!OvArg_ParseTuple(args, "d:utcfromtimestamp", &x))
        return nullptr;
    return from_timestamp(cls, OvPlat_GmTime, x, Ov_None);
}

OvObject *strptime_module;  // kept from the first successful import

OvObject *unexpected_strptime()
{
    OvErr_SetString(OvExc_ValueError, "unexpected value from _strptime._strptime");
    return nullptr;
}

OvObject *datetime_strptime(OvObject *cls, OvObject *args)
{
    const char *string, *format;
    if (!OvArg_ParseTuple(args, "ss:strptime", &string, &format))
        return nullptr;
    // Imported on the first call and not at module start; a failed import leaves the variable
    // null, so the next call tries again.
    if (strptime_module == nullptr) {
        strptime_module = OvImport_ImportModuleNoBlock("_strptime");
        if (strptime_module == nullptr)
            return nullptr;
    }
    OvObject *r = OvObject_CallMethod(strptime_module, "_strptime", "ss", string, format);
    if (r == nullptr)
        return nullptr;
    int v[7];
    // The helper has to return a pair of a sequence with at least six integers and an integer of
    // microseconds. ok is carried through the steps below so that releasing the references happens
    // in one place.
    bool ok = OvSequence_Check(r) && OvSequence_Size(r) == 2;
    OvObject *st = nullptr, *us = nullptr;
    if (ok) {
        st = OvSequence_GetItem(r, 0);
        us = OvSequence_GetItem(r, 1);
        ok = st != nullptr && us != nullptr && OvInt_Check(us) && OvSequence_Check(st) &&
             OvSequence_Size(st) >= 6;
    }
    // Stops at the first item that is not an int, so v is fully set only when ok is still true at
    // the end. Each item is released on every turn.
    for (int i = 0; ok && i < 6; i++) {
        OvObject *item = OvSequence_GetItem(st, i);
        ok = item != nullptr && OvInt_Check(item);
        if (ok)
            v[i] = (int)OvInt_AsLong(item);
        Ov_XDECREF(item);
    }
    if (ok)
        v[6] = (int)OvInt_AsLong(us);
    Ov_XDECREF(st);
    Ov_XDECREF(us);
    Ov_DECREF(r);
    if (!ok) {
        // Whatever error a sequence call left is replaced by one ValueError. An exception raised
        // by the parser itself, such as text that does not match, was passed on earlier.
        OvErr_Clear();
        return unexpected_strptime();
    }
    return OvObject_CallFunction(cls, "iiiiiii", v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

OvObject *datetime_combine(OvObject *cls, OvObject *args, OvObject *kw)
{
    static char *keywords[] = {(char *)"date", (char *)"time", nullptr};
    OvObject *date, *time;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "O!O!:combine", keywords, &DateType, &date,
                                     &TimeType, &time))
        return nullptr;
    Ymd d = ymd_of(date);
    const unsigned char *t = time_data(time);
    // The tzinfo comes from the time. If date is itself a datetime, only its calendar fields are
    // used and its own time and zone are dropped.
    return OvObject_CallFunction(cls, "iiiiiiiO", d.year, d.month, d.day, get_hour(t),
                                 get_minute(t), get_second(t), get_us(t), tzinfo_or_none(time));
}

// Adds the duration (factor 1) or subtracts it (factor -1). Taking one second from 2023-03-01
// 00:00:00 gives second -1, which folds to 2023-02-28 23:59:59.
OvObject *datetime_plus(OvObject *dt, OvTimeDeltaObject *delta, int factor)
{
    Fields f = fields_of_datetime(dt);
    f.day += delta->days * factor;
    f.second += delta->seconds * factor;
    f.us += delta->microseconds * factor;
    if (fold_datetime_parts(&f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &f.us) < 0)
        return nullptr;
    // The zone is carried over without being asked for an offset, so the arithmetic is on the wall
    // clock. The result is a plain datetime even for a subclass operand.
    return datetime_of_fields(f, tzinfo_or_none(dt), &DateTimeType);
}

OvObject *datetime_add(OvObject *a, OvObject *b)
{
    if (is_datetime(a) && is_delta(b))
        return datetime_plus(a, as_delta(b), 1);
    if (is_delta(a) && is_datetime(b))
        return datetime_plus(b, as_delta(a), 1);
    Ov_RETURN_NOTIMPLEMENTED;
}

OvObject *datetime_difference(OvObject *a, OvObject *b)
{
    OffsetKind k1, k2;
    int off1, off2;
    if (offset_kinds_of_pair(a, a, b, b, &k1, &off1, &k2, &off2) < 0)
        return nullptr;
    // One value with an offset and one without cannot be placed on a common time line. Two that
    // share a zone object were both reported as naive with offset 0 and pass.
    if (k1 != k2) {
        OvErr_SetString(OvExc_TypeError, "can't subtract offset-naive and offset-aware datetimes");
        return nullptr;
    }
    Fields x = fields_of_datetime(a), y = fields_of_datetime(b);
    int days = date_parts_to_ordinal(x.year, x.month, x.day) -
               date_parts_to_ordinal(y.year, y.month, y.day);
    // Subtracting each offset brings its side to UTC, which together adds (off2 - off1) minutes.
    // 12:00 at offset 60 minus 12:00 at offset 0 gives -3600 seconds, one hour earlier.
    int seconds = (x.hour - y.hour) * 3600 + (x.minute - y.minute) * 60 + (x.second - y.second) +
                  (off2 - off1) * 60;
    return new_delta(days, seconds, x.us - y.us, true);
}

OvObject *datetime_subtract(OvObject *a, OvObject *b)
{
    if (is_datetime(a)) {
        // Tested in this order because both right-hand kinds are allowed, but only with a datetime
        // on the left: a duration minus a datetime has no meaning and gives NotImplemented.
        if (is_datetime(b))
            return datetime_difference(a, b);
        if (is_delta(b))
            return datetime_plus(a, as_delta(b), -1);
    }
    Ov_RETURN_NOTIMPLEMENTED;
}

OvObject *datetime_richcompare(OvObject *self, OvObject *other, int op)
{
    if (!is_datetime(other)) {
        // A plain date also has a timetuple attribute but is left out on purpose, so ordering
        // against it raises TypeError here. Handing it over would reach date_richcompare, which
        // compares the date bytes alone.
        if (!is_date(other) && has_attribute(other, "timetuple"))
            Ov_RETURN_NOTIMPLEMENTED;
        return compare_foreign(self, other, op);
    }
    OffsetKind k1, k2;
    int off1, off2;
    if (offset_kinds_of_pair(self, self, other, other, &k1, &off1, &k2, &off2) < 0)
        return nullptr;
    int diff;
    // Equal offsets cannot change the order, so the packed date and time bytes are compared as one
    // run. Values that share a zone object also come this way, by wall clock.
    if (k1 == k2 && off1 == off2) {
        diff = compare_bytes(date_data(self), date_data(other), OvDateTime_DATETIME_BYTES);
    } else if (k1 == TZ_KIND_AWARE && k2 == TZ_KIND_AWARE) {
        // With different offsets the subtraction does the conversion to UTC, and the sign of its
        // result is the answer.
        OvObject *d = datetime_difference(self, other);
        if (d == nullptr)
            return nullptr;
        OvTimeDeltaObject *delta = as_delta(d);
        diff = delta->days;
        // The sign sits in days; seconds and microseconds are not negative, so combining them with
        // a bitwise or gives a positive number if either is nonzero and 0 only for equality.
        if (diff == 0)
            diff = delta->seconds | delta->microseconds;
        Ov_DECREF(d);
    } else {
        OvErr_SetString(OvExc_TypeError, "can't compare offset-naive and offset-aware datetimes");
        return nullptr;
    }
    return compare_result(diff, op);
}

Ov_long datetime_hash(OvObject *self)
{
    OvDateTimeObject *dt = (OvDateTimeObject *)self;
    if (dt->hashcode != -1)
        return dt->hashcode;
    int offset;
    OffsetKind kind = offset_kind(self, self, &offset);
    if (kind == TZ_KIND_ERROR)
        return -1;
    OvObject *temp;
    // A zone that returns None for the offset lands here too, so the hash depends on the same
    // naive or aware split as the comparison.
    if (kind == TZ_KIND_NAIVE) {
        temp = OvString_FromStringAndSize((const char *)dt->data, OvDateTime_DATETIME_BYTES);
    } else {
        Fields f = fields_of_datetime(self);
        // Hashes the UTC moment as a duration, so equal moments in different zones hash alike.
        // Normalizing carries a shift over midnight into the day count.
        temp = new_delta(date_parts_to_ordinal(f.year, f.month, f.day),
                         f.hour * 3600 + (f.minute - offset) * 60 + f.second, f.us, true);
    }
    if (temp == nullptr)
        return -1;
    dt->hashcode = OvObject_Hash(temp);
    Ov_DECREF(temp);
    return dt->hashcode;
}

OvObject *datetime_repr(OvObject *self)
{
    Fields f = fields_of_datetime(self);
    const char *name = Ov_TYPE(self)->tp_name;
    OvObject *r;
    // Hour and minute are shown even when zero; seconds and microseconds follow the same rule as
    // in time_repr.
    if (f.us != 0)
        r = OvString_FromFormat("%s(%d, %d, %d, %d, %d, %d, %d)", name, f.year, f.month, f.day,
                                f.hour, f.minute, f.second, f.us);
    else if (f.second != 0)
        r = OvString_FromFormat("%s(%d, %d, %d, %d, %d, %d)", name, f.year, f.month, f.day, f.hour,
                                f.minute, f.second);
    else
        r = OvString_FromFormat("%s(%d, %d, %d, %d, %d)", name, f.year, f.month, f.day, f.hour,
                                f.minute);
    return repr_add_tzinfo(r, tzinfo_or_none(self));
}

// str() uses a space where isoformat by default writes 'T'.
OvObject *datetime_str(OvObject *self) { return OvObject_CallMethod(self, "isoformat", "(s)", " "); }

OvObject *datetime_isoformat(OvObject *self, OvObject *args, OvObject *kw)
{
    static char *keywords[] = {(char *)"sep", nullptr};
    char sep = 'T';
    if (!OvArg_ParseTupleAndKeywords(args, kw, "|c:isoformat", keywords, &sep))
        return nullptr;
    char buf[100];
    int n = iso_date_text(date_data(self), buf, sizeof buf);
    // Room is needed for the separator and a terminator after the date text before anything is
    // written at position n.
    if (n < 0 || (size_t)n + 2 >= sizeof buf)
        return goofy_snprintf();
    buf[n++] = sep;
    // Starts after the separator, and the terminator it writes also ends the text when there is no
    // zone to add.
    int m = iso_time_text(dt_time_data(self), buf + n, sizeof buf - (size_t)n);
    if (m < 0 || (size_t)(n + m) >= sizeof buf)
        return goofy_snprintf();
    n += m;
    OvObject *tz = tzinfo_of(self);
    // Passes self, so the zone can judge daylight time for this date. When the offset is None an
    // empty string is written at this position.
    if (tz != nullptr && utcoffset_text(buf + n, sizeof buf - (size_t)n, ":", tz, self) < 0)
        return nullptr;
    // The separator may be a NUL byte, so the length is counted rather than searched.
    return OvString_FromStringAndSize(buf, n + (Ov_ssize_t)strlen(buf + n));
}

OvObject *datetime_ctime(OvObject *self, OvObject *)
{
    const unsigned char *t = dt_time_data(self);
    return ctime_string(date_data(self), get_hour(t), get_minute(t), get_second(t));
}

OvObject *datetime_timetuple(OvObject *self, OvObject *)
{
    // Follows the struct_time convention: -1 for unknown, 0 for standard time and 1 for daylight
    // time. It stays -1 for a naive datetime or when dst returns None.
    int flag = -1;
    OvObject *tz = tzinfo_of(self);
    if (tz != nullptr) {
        int dst;
        bool none;
        if (!tz_dst_minutes(tz, self, &dst, &none))
            return nullptr;
        if (!none)
            flag = dst != 0;
    }
    Fields f = fields_of_datetime(self);
    return make_struct_time(f.year, f.month, f.day, f.hour, f.minute, f.second, flag);
}

OvObject *datetime_utctimetuple(OvObject *self, OvObject *)
{
    Fields f = fields_of_datetime(self);
    int offset = 0;
    OvObject *tz = tzinfo_of(self);
    if (tz != nullptr) {
        bool none;
        if (!tz_utcoffset_minutes(tz, self, &offset, &none))
            return nullptr;
    }
    if (offset != 0) {
        // Subtracting the offset turns local time into UTC. An offset is under 24 hours, so the
        // date moves by at most one day.
        f.minute -= offset;
        f.us = 0;
        if (fold_datetime_parts(&f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &f.us) < 0) {
            // Past either end of the calendar the folded fields are used as they stand.
            if (!_OvErr_PendingIs(OvExc_OverflowError))
                return nullptr;
            OvErr_Clear();
        }
    }
    // The daylight flag is 0 because UTC has no daylight time. A datetime without an offset is
    // taken as UTC already.
    return make_struct_time(f.year, f.month, f.day, f.hour, f.minute, f.second, 0);
}

OvObject *datetime_getdate(OvObject *self, OvObject *)
{
    Ymd d = ymd_of(self);
    // Returns an object of the base type, so a subclass of datetime does not carry over into its
    // date.
    return date_from_fields(d.year, d.month, d.day, &DateType);
}

OvObject *datetime_gettime(OvObject *self, OvObject *)
{
    const unsigned char *t = dt_time_data(self);
    // Passes None to drop the zone; datetime_gettimetz is the variant that keeps it.
    return time_from_fields(get_hour(t), get_minute(t), get_second(t), get_us(t), Ov_None,
                            &TimeType);
}

OvObject *datetime_gettimetz(OvObject *self, OvObject *)
{
    const unsigned char *t = dt_time_data(self);
    return time_from_fields(get_hour(t), get_minute(t), get_second(t), get_us(t),
                            tzinfo_or_none(self), &TimeType);
}

OvObject *datetime_utcoffset(OvObject *self, OvObject *) { return tz_holder_utcoffset(self, self); }
OvObject *datetime_dst(OvObject *self, OvObject *) { return tz_holder_dst(self, self); }
OvObject *datetime_tzname(OvObject *self, OvObject *) { return tz_name_of(tzinfo_or_none(self), self); }

OvObject *datetime_replace(OvObject *self, OvObject *args, OvObject *kw)
{
    Fields f = fields_of_datetime(self);
    OvObject *tzinfo = tzinfo_or_none(self);
    if (!OvArg_ParseTupleAndKeywords(args, kw, "|iiiiiiiO:replace", datetime_keywords, &f.year, &f.month,
                                     &f.day, &f.hour, &f.minute, &f.second, &f.us, &tzinfo))
        return nullptr;
    // Passing None as tzinfo removes the zone, while leaving it out keeps the current one, since
    // that was the default before parsing.
    return construct_from(datetime_new, Ov_TYPE(self), "(iiiiiiiO)", f.year, f.month, f.day,
                          f.hour, f.minute, f.second, f.us, tzinfo);
}

OvObject *naive_astimezone()
{
    OvErr_SetString(OvExc_ValueError, "astimezone() cannot be applied to a naive datetime");
    return nullptr;
}

OvObject *datetime_astimezone(OvObject *self, OvObject *args, OvObject *kw)
{
    static char *keywords[] = {(char *)"tz", nullptr};
    OvObject *tz;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "O!:astimezone", keywords, &TZInfoType, &tz))
        return nullptr;
    OvObject *own = tzinfo_of(self);
    if (own == nullptr)
        return naive_astimezone();
    // Already in that zone, by identity: the same object is returned with a new reference, and no
    // offset is asked for.
    if (tz == own) {
        Ov_INCREF(self);
        return self;
    }
    int offset;
    bool none;
    if (!tz_utcoffset_minutes(own, self, &offset, &none))
        return nullptr;
    if (none)
        return naive_astimezone();
    Fields f = fields_of_datetime(self);
    // Goes to UTC first: 12:00 at offset 120 becomes 10:00. This can run past either end of the
    // calendar and raise OverflowError.
    if (shift_minutes(&f, -offset) < 0)
        return nullptr;
    // Holds UTC fields but is labelled with the target zone, because fromutc requires its argument
    // to carry that zone. The call below makes the real local time.
    OvObject *utc = datetime_of_fields(f, tz, &DateTimeType);
    if (utc == nullptr)
        return nullptr;
    OvObject *r = OvObject_CallMethod(tz, "fromutc", "O", utc);
    Ov_DECREF(utc);
    return r;
}

OvObject *datetime_reduce(OvObject *self, OvObject *)
{
    // Starts at the date bytes and runs on into the time bytes, so one string holds the fields in
    // the order that from_state copies back.
    return tz_holder_reduce(self, date_data(self), OvDateTime_DATETIME_BYTES);
}

// Methods that are not repeated here, such as strftime, weekday, isocalendar, toordinal and today,
// come from the date type; they read the shared date bytes or go through overridden methods.
OvMethodDef datetime_methods[] = {
    {"now", KW_METHOD(datetime_now), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "[tz] -> new datetime with tz's local day and time."},
    {"utcnow", datetime_utcnow, METH_NOARGS | METH_CLASS,
     "Return a new datetime representing UTC day and time."},
    {"fromtimestamp", KW_METHOD(datetime_fromtimestamp), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "timestamp[, tz] -> tz's local time from POSIX timestamp."},
    {"utcfromtimestamp", datetime_utcfromtimestamp, METH_VARARGS | METH_CLASS,
     "timestamp -> UTC datetime from a POSIX timestamp (like time.time())."},
    {"strptime", datetime_strptime, METH_VARARGS | METH_CLASS,
     "string, format -> new datetime parsed from a string (like time.strptime())."},
    {"combine", KW_METHOD(datetime_combine), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "date, time -> datetime with same date and time fields"},
    {"date", datetime_getdate, METH_NOARGS, "Return date object with same year, month and day."},
    {"time", datetime_gettime, METH_NOARGS,
     "Return time object with same time but with tzinfo=None."},
    {"timetz", datetime_gettimetz, METH_NOARGS, "Return time object with same time and tzinfo."},
    {"ctime", datetime_ctime, METH_NOARGS, "Return ctime() style string."},
    {"timetuple", datetime_timetuple, METH_NOARGS,
     "Return time tuple, compatible with time.localtime()."},
    {"utctimetuple", datetime_utctimetuple, METH_NOARGS,
     "Return UTC time tuple, compatible with time.localtime()."},
    {"isoformat", KW_METHOD(datetime_isoformat), METH_VARARGS | METH_KEYWORDS,
     "[sep] -> string in ISO 8601 format, YYYY-MM-DDTHH:MM:SS[.mmmmmm][+HH:MM].\n\n"
     "sep is used to separate the year from the time, and defaults to 'T'."},
    {"utcoffset", datetime_utcoffset, METH_NOARGS, "Return self.tzinfo.utcoffset(self)."},
    {"tzname", datetime_tzname, METH_NOARGS, "Return self.tzinfo.tzname(self)."},
    {"dst", datetime_dst, METH_NOARGS, "Return self.tzinfo.dst(self)."},
    {"replace", KW_METHOD(datetime_replace), METH_VARARGS | METH_KEYWORDS,
     "Return datetime with new specified fields."},
    {"astimezone", KW_METHOD(datetime_astimezone), METH_VARARGS | METH_KEYWORDS,
     "tz -> convert to local time in new timezone tz\n"},
    {"__reduce__", datetime_reduce, METH_NOARGS, "__reduce__() -> (cls, state)"},
    {nullptr, nullptr, 0, nullptr},
};

OvNumberMethods datetime_as_number = {
    .nb_add = datetime_add,
    .nb_subtract = datetime_subtract,
};

// ---- the type objects ----

constexpr Ov_ulong DATETIME_FLAGS = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_CHECKTYPES;

// Has no deallocation function of its own, since its three ints and the cached hash hold no
// references. The fields are exposed read-only, which keeps the cached hash valid.
OvTypeObject DeltaType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "datetime.timedelta",
    .tp_basicsize = sizeof(OvTimeDeltaObject),
    .tp_repr = delta_repr,
    .tp_as_number = &delta_as_number,
    .tp_hash = delta_hash,
    .tp_str = delta_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = DATETIME_FLAGS,
    .tp_doc = "Difference between two datetime values.",
    .tp_richcompare = delta_richcompare,
    .tp_methods = delta_methods,
    .tp_members = delta_members,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = delta_new,
    .tp_free = OvObject_Free,
};

// Uses the general allocator: a date has no optional field, so its record has a single size.
OvTypeObject DateType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "datetime.date",
    .tp_basicsize = sizeof(OvDateObject),
    .tp_repr = date_repr,
    .tp_as_number = &date_as_number,
    .tp_hash = date_hash,
    .tp_str = date_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = DATETIME_FLAGS,
    .tp_doc = "date(year, month, day) --> date object",
    .tp_richcompare = date_richcompare,
    .tp_methods = date_methods,
    .tp_getset = date_getset,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = date_new,
    .tp_free = OvObject_Free,
};

// An abstract base with no fields of its own. Its reduce method looks for an instance dictionary,
// which a subclass may have.
OvTypeObject TZInfoType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "datetime.tzinfo",
    .tp_basicsize = sizeof(OvObject),
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = DATETIME_FLAGS,
    .tp_doc = "Abstract base class for time zone info objects.",
    .tp_methods = tzinfo_methods,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_Free,
};

// tp_basicsize is the full record with tzinfo, while the custom allocator makes naive objects
// shorter. Code must therefore consult hastzinfo and not the type's size.
OvTypeObject TimeType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "datetime.time",
    .tp_basicsize = sizeof(OvTimeObject),
    .tp_dealloc = tz_holder_dealloc,
    .tp_repr = time_repr,
    .tp_as_number = &time_as_number,
    .tp_hash = time_hash,
    .tp_str = time_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = DATETIME_FLAGS,
    .tp_doc = "time([hour[, minute[, second[, microsecond[, tzinfo]]]]]) --> a time object\n\n"
              "All arguments are optional. tzinfo may be None, or an instance of\n"
              "a tzinfo subclass. The remaining arguments may be ints or longs.\n",
    .tp_richcompare = time_richcompare,
    .tp_methods = time_methods,
    .tp_getset = time_getset,
    .tp_alloc = alloc_time_object,
    .tp_new = time_new,
    .tp_free = OvObject_Free,
};

// Being derived from DateType makes a datetime pass the date checks and inherit the date methods,
// which is why the field arrays have to start alike.
OvTypeObject DateTimeType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "datetime.datetime",
    .tp_basicsize = sizeof(OvDateTimeObject),
    .tp_dealloc = tz_holder_dealloc,
    .tp_repr = datetime_repr,
    .tp_as_number = &datetime_as_number,
    .tp_hash = datetime_hash,
    .tp_str = datetime_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = DATETIME_FLAGS,
    .tp_doc = "datetime(year, month, day[, hour[, minute[, second[, microsecond[,tzinfo]]]]])\n\n"
              "The year, month and day arguments are required. tzinfo may be None, or an\n"
              "instance of a tzinfo subclass. The remaining arguments may be ints or longs.\n",
    .tp_richcompare = datetime_richcompare,
    .tp_methods = datetime_methods,
    .tp_getset = datetime_getset,
    .tp_base = &DateType,
    .tp_alloc = alloc_datetime_object,
    .tp_new = datetime_new,
    .tp_free = OvObject_Free,
};

// ---- the C interface ----

OvObject *capi_date_for_timestamp(OvObject *cls, OvObject *args)
{
    return date_fromtimestamp(cls, args);
}

OvObject *capi_datetime_for_timestamp(OvObject *cls, OvObject *args, OvObject *kw)
{
    return datetime_fromtimestamp(cls, args, kw);
}

// Extension modules read this record by position, so its order must match the declaration of
// DatetimeCAPIRecord. It is static and stays valid for as long as the capsule that points at it.
DatetimeCAPIRecord capi = {
    &DateType,
    &DateTimeType,
    &TimeType,
    &DeltaType,
    &TZInfoType,
    date_from_fields,
    datetime_from_fields,
    time_from_fields,
    delta_from_fields,
    capi_datetime_for_timestamp,
    capi_date_for_timestamp,
};

// Stores a class attribute, releasing value; false when either failed.
bool set_class_attr(OvTypeObject *type, const char *name, OvObject *value)
{
    // Accepts the result of a constructor call directly, so a failed construction stops the chain
    // in initdatetime with its exception set.
    if (value == nullptr)
        return false;
    // Writes to the type's dictionary directly, which requires that the type has been made ready
    // before.
    int r = OvDict_SetItemString(type->tp_dict, name, value);
    Ov_DECREF(value);
    return r == 0;
}

}  // namespace

extern "C" void initdatetime(void)
{
    OvObject *m = Ov_InitModule4_64("datetime", nullptr, "Fast implementation of the datetime type.",
                                    nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    // Must come before the class attributes are stored and before the types are used to create
    // objects. DateType goes first because DateTimeType is derived from it.
    if (OvType_Ready(&DateType) < 0 || OvType_Ready(&DateTimeType) < 0 ||
        OvType_Ready(&DeltaType) < 0 || OvType_Ready(&TimeType) < 0 ||
        OvType_Ready(&TZInfoType) < 0)
        return;

    // The class attributes come before the cached numbers exist, so they are made from
    // fields directly.
    if (!set_class_attr(&DeltaType, "resolution", new_delta(0, 0, 1, false)) ||
        !set_class_attr(&DeltaType, "min", new_delta(-MAX_DELTA_DAYS, 0, 0, false)) ||
        !set_class_attr(&DeltaType, "max", new_delta(MAX_DELTA_DAYS, 86399, 999999, false)) ||
        !set_class_attr(&DateType, "min", date_from_fields(1, 1, 1, &DateType)) ||
        !set_class_attr(&DateType, "max", date_from_fields(MAXYEAR, 12, 31, &DateType)) ||
        !set_class_attr(&DateType, "resolution", new_delta(1, 0, 0, false)) ||
        !set_class_attr(&TimeType, "min", time_from_fields(0, 0, 0, 0, Ov_None, &TimeType)) ||
        !set_class_attr(&TimeType, "max", time_from_fields(23, 59, 59, 999999, Ov_None, &TimeType)) ||
        !set_class_attr(&TimeType, "resolution", new_delta(0, 0, 1, false)) ||
        !set_class_attr(&DateTimeType, "min",
                        datetime_from_fields(1, 1, 1, 0, 0, 0, 0, Ov_None, &DateTimeType)) ||
        !set_class_attr(&DateTimeType, "max",
                        datetime_from_fields(MAXYEAR, 12, 31, 23, 59, 59, 999999, Ov_None,
                                             &DateTimeType)) ||
        !set_class_attr(&DateTimeType, "resolution", new_delta(0, 0, 1, false)))
        return;

    OvModule_AddIntConstant(m, "MINYEAR", MINYEAR);
    OvModule_AddIntConstant(m, "MAXYEAR", MAXYEAR);
    struct {
        const char *name;
        OvTypeObject *type;
    } types[] = {{"date", &DateType}, {"datetime", &DateTimeType}, {"time", &TimeType},
                 {"timedelta", &DeltaType}, {"tzinfo", &TZInfoType}};
    for (auto &t : types) {
        // The types are static, and the module takes over one reference to each, so one is added
        // first to keep the counts right.
        Ov_INCREF(t.type);
        OvModule_AddObject(m, t.name, (OvObject *)t.type);
    }

    // Published under the shared capsule name, with no destructor because the record is static.
    OvObject *capsule = OvCapsule_New(&capi, OvDateTime_CAPSULE_NAME, nullptr);
    if (capsule == nullptr)
        return;
    OvModule_AddObject(m, "datetime_CAPI", capsule);

    // Once per process: the module's dictionary is kept after the first import.
    if (us_per_us != nullptr)
        return;
    // These objects are kept for the life of the process. A failure leaves the timedelta
    // arithmetic without its factors, and the import ends with the exception set.
    us_per_us = OvInt_FromLong(1);
    us_per_ms = OvInt_FromLong(1000);
    us_per_second = OvInt_FromLong(1000000);
    us_per_minute = OvInt_FromLong(60000000);
    seconds_per_day = OvInt_FromLong(86400);
    if (us_per_us == nullptr || us_per_ms == nullptr || us_per_second == nullptr ||
        us_per_minute == nullptr || seconds_per_day == nullptr)
        return;
    // These three exceed a 32-bit signed integer (3600000000 > 2147483647), so they are made as
    // longs from doubles, which represent them exactly.
    us_per_hour = OvLong_FromDouble(3600000000.0);
    us_per_day = OvLong_FromDouble(86400000000.0);
    us_per_week = OvLong_FromDouble(604800000000.0);
}
