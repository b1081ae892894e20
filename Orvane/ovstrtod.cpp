// Floating-point text independent of the C locale: reading with the system's error
// conventions, the infinity and NaN spellings, underscores in number text, and the one
// formatter of doubles behind repr, str, % and format(). The digits come from the correctly
// rounded routines of dtoa.cpp; the decimal point is always ".".
#include <errno.h>
#include <locale.h>
#include <string.h>
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\ovstrtod");

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline char to_lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + ('a' - 'A')) : c; }

// True when s starts with the lower-case word w, ignoring case.
bool starts_with_word(const char *s, const char *w)
{
    for (; *w; s++, w++) {
        if (to_lower(*s) != *w)
            return false;
    }
    return true;
}

// The platform's default quiet NaN has its sign bit set.
inline double default_nan()
{
    const uint64_t bits = 0xFFF8000000000000ull;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// The deprecated entry points warn on every call (stack level 1); -1 when the warning was
// turned into an error.
inline int deprecation_warning(const char *message)
{
    return OvErr_WarnEx(OvExc_DeprecationWarning, message, 1);
}

// Reads a number or an infinity/NaN word at s; *end is s when there is none.
double read_number(const char *s, char **end)
{
    double x = _Ov_dg_strtod(s, end);
    if (*end == s)
        x = _Ov_parse_inf_or_nan(s, end);
    return x;
}

const char *const lc_specials[] = {"inf", "nan"};
const char *const uc_specials[] = {"INF", "NAN"};

// Writes v with sign and at least two digits.
char *put_exponent(char *q, int v)
{
    *q++ = v < 0 ? '-' : '+';
    unsigned a = v < 0 ? 0u - (unsigned)v : (unsigned)v;
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + a % 10);
        a /= 10;
    } while (a);
    if (n < 2)
        tmp[n++] = '0';
    while (n)
        *q++ = tmp[--n];
    return q;
}

// Copies digits [from, to) of the padded digit string (zeros outside [0, n)).
char *put_digits(char *q, const char *digits, int64_t n, int64_t from, int64_t to)
{
    if (from >= to)
        return q;
    int64_t zeros_before = from < 0 ? (to < 0 ? to : 0) - from : 0;
    if (zeros_before) {
        memset(q, '0', (size_t)zeros_before);
        q += zeros_before;
        from += zeros_before;
    }
    if (from < to && from < n) {
        int64_t m = (to < n ? to : n) - from;
        memcpy(q, digits + from, (size_t)m);
        q += m;
        from += m;
    }
    if (from < to) {
        memset(q, '0', (size_t)(to - from));
        q += to - from;
    }
    return q;
}

// A printf directive for one double: "%", flags "-+ #0", a width, "." and a precision, and
// one of e E f F g G Z.
bool acceptable_double_format(const char *f)
{
    if (*f++ != '%')
        return false;
    while (*f && strchr("-+ #0", *f))
        f++;
    while (is_digit(*f))
        f++;
    if (*f == '.') {
        f++;
        while (is_digit(*f))
            f++;
    }
    return *f && strchr("eEfFgGZ", *f) && f[1] == '\0';
}

// Inserts text at p in buffer (of size bytes, holding a NUL-terminated string) when it fits.
void insert_at(char *buffer, size_t size, char *p, const char *text)
{
    size_t len = strlen(buffer), ins = strlen(text);
    if (len + ins + 1 >= size)
        return;
    memmove(p + ins, p, len - (size_t)(p - buffer) + 1);
    memcpy(p, text, ins);
}

}  // namespace

extern "C" {

double _Ov_parse_inf_or_nan(const char *p, char **endptr)
{
    const char *s = p;
    bool negate = false;
    if (*s == '-') {
        negate = true;
        s++;
    } else if (*s == '+') {
        s++;
    }
    double retval;
    if (starts_with_word(s, "inf")) {
        s += 3;
        if (starts_with_word(s, "inity"))
            s += 5;
        retval = negate ? -__builtin_inf() : __builtin_inf();
    } else if (starts_with_word(s, "nan")) {
        s += 3;
        retval = negate ? -default_nan() : default_nan();
    } else {
        s = p;
        retval = -1.0;
    }
    *endptr = (char *)s;
    return retval;
}

double OvOS_string_to_double(const char *s, char **endptr, OvObject *overflow_exception)
{
    double result = -1.0;
    char *fail_pos;
    errno = 0;
    double x = read_number(s, &fail_pos);
    if (errno == ENOMEM) {
        OvErr_NoMemory();
        fail_pos = (char *)s;
    } else if (fail_pos == s || (endptr == nullptr && *fail_pos != '\0')) {
        OvErr_Format(OvExc_ValueError, "could not convert string to float: %.200s", s);
    } else if (errno == ERANGE && __builtin_fabs(x) >= 1.0 && overflow_exception != nullptr) {
        OvErr_Format(overflow_exception, "value too large to convert to float: %.200s", s);
    } else {
        result = x;
    }
    if (endptr != nullptr)
        *endptr = fail_pos;
    return result;
}

OvObject *_Ov_string_to_number_with_underscores(const char *s, Ov_ssize_t len, const char *what,
                                                OvObject *obj, void *arg,
                                                OvObject *(*innerfunc)(const char *, Ov_ssize_t,
                                                                       void *))
{
    (void)obj;
    if (memchr(s, '_', (size_t)len) == nullptr)
        return innerfunc(s, len, arg);

    char *dup = (char *)OvMem_Malloc((size_t)len + 1);
    if (dup == nullptr)
        return OvErr_NoMemory();
    char *end = dup;
    char prev = '\0';
    const char *p = s;
    bool ok = true;
    for (; *p; p++) {
        if (*p == '_') {
            // An underscore must follow a digit.
            if (!is_digit(prev)) {
                ok = false;
                break;
            }
        } else {
            // And a digit must follow an underscore.
            if (prev == '_' && !is_digit(*p)) {
                ok = false;
                break;
            }
            *end++ = *p;
        }
        prev = *p;
    }
    if (ok && (prev == '_' || p != s + len))  // trailing underscore, embedded NUL
        ok = false;
    if (!ok) {
        OvMem_Free(dup);
        OvErr_Format(OvExc_ValueError, "could not convert string to %s: %.200s", what, s);
        return nullptr;
    }
    *end = '\0';
    OvObject *result = innerfunc(dup, end - dup, arg);
    OvMem_Free(dup);
    return result;
}

char *OvOS_double_to_string(double val, char format_code, int precision, int flags, int *type)
{
    const char *const *specials = lc_specials;
    char exp_letter = 'e';
    char code = format_code;
    int mode;
    int64_t wanted;  // digits requested ('e', 'g') or places ('f')
    switch (format_code) {
    case 'E':
    case 'F':
    case 'G':
        specials = uc_specials;
        exp_letter = 'E';
        code = (char)(format_code - 'A' + 'a');
        break;
    default:
        break;
    }
    switch (code) {
    case 'e':
        mode = 2;
        wanted = (int64_t)precision + 1;
        break;
    case 'f':
        mode = 3;
        wanted = precision;
        break;
    case 'g':
        mode = 2;
        wanted = precision == 0 ? 1 : precision;
        break;
    case 'r':
        if (format_code == 'r' && precision == 0) {
            mode = 0;
            wanted = 0;
            break;
        }
        OvErr_BadInternalCallHere();
        return nullptr;
    default:
        OvErr_BadInternalCallHere();
        return nullptr;
    }

    int decpt, sign;
    char *end;
    int nd_arg = wanted > INT_MAX ? INT_MAX : (int)wanted;
    char *digits = _Ov_dg_dtoa(val, mode, nd_arg, &decpt, &sign, &end);
    if (digits == nullptr) {
        OvErr_NoMemory();
        return nullptr;
    }
    int64_t n = end - digits;

    if (digits[0] == 'I' || digits[0] == 'N') {
        bool is_inf = digits[0] == 'I';
        _Ov_dg_freedtoa(digits);
        char *buf = (char *)OvMem_Malloc(5);
        if (buf == nullptr) {
            OvErr_NoMemory();
            return nullptr;
        }
        char *q = buf;
        if (is_inf && sign)
            *q++ = '-';
        else if (flags & OV_DTS_ALWAYS_SIGN)
            *q++ = '+';
        memcpy(q, specials[is_inf ? 0 : 1], 4);
        if (type)
            *type = is_inf ? OV_DTS_INFINITE : OV_DTS_NAN;
        return buf;
    }

    // The digit string padded with zeros on both sides; the output is a slice of it with the
    // point in front of position dp.
    int64_t dp = decpt;
    bool use_exp = false;
    int64_t slice_end;
    switch (code) {
    case 'e':
        use_exp = true;
        slice_end = wanted;
        break;
    case 'f':
        slice_end = dp + precision;
        break;
    case 'g':
        use_exp = dp <= -4 || dp > ((flags & OV_DTS_ADD_DOT_ZERO) ? wanted - 1 : wanted);
        slice_end = (flags & OV_DTS_ALTERNATE) ? wanted : n;
        break;
    default:  // 'r'
        use_exp = dp <= -4 || dp > 16;
        slice_end = n;
        break;
    }
    int64_t exp = 0;
    if (use_exp) {
        exp = dp - 1;
        dp = 1;
    }
    int64_t least = (!use_exp && (flags & OV_DTS_ADD_DOT_ZERO)) ? dp + 1 : dp;
    if (slice_end < least)
        slice_end = least;
    int64_t slice_start = dp <= 0 ? dp - 1 : 0;

    uint64_t size = 3 + (uint64_t)(slice_end - slice_start) + (use_exp ? 5 : 0);
    char *buf = size > (uint64_t)OV_SSIZE_T_MAX ? nullptr : (char *)OvMem_Malloc((size_t)size);
    if (buf == nullptr) {
        _Ov_dg_freedtoa(digits);
        OvErr_NoMemory();
        return nullptr;
    }
    char *q = buf;
    if (sign)
        *q++ = '-';
    else if (flags & OV_DTS_ALWAYS_SIGN)
        *q++ = '+';
    q = put_digits(q, digits, n, slice_start, dp);
    *q++ = '.';
    q = put_digits(q, digits, n, dp, slice_end);
    if (q[-1] == '.' && !(flags & OV_DTS_ALTERNATE))
        q--;
    if (use_exp) {
        *q++ = exp_letter;
        q = put_exponent(q, (int)exp);
    }
    *q = '\0';
    _Ov_dg_freedtoa(digits);
    if (type)
        *type = OV_DTS_FINITE;
    return buf;
}

double OvOS_ascii_strtod(const char *str, char **ptr)
{
    if (deprecation_warning("OvOS_ascii_strtod and OvOS_ascii_atof are deprecated.  "
                            "Use OvOS_string_to_double instead.") < 0)
        return -1.0;
    const char *p = str;
    while (is_space(*p))
        p++;
    errno = 0;
    char *fail_pos;
    double x = read_number(p, &fail_pos);
    if (fail_pos == p)
        fail_pos = (char *)str;
    if (ptr)
        *ptr = fail_pos;
    return x;
}

double OvOS_ascii_atof(const char *str) { return OvOS_ascii_strtod(str, nullptr); }

char *OvOS_ascii_formatd(char *buffer, size_t buf_size, const char *format, double d)
{
    if (deprecation_warning("OvOS_ascii_formatd is deprecated, "
                            "use OvOS_double_to_string instead") < 0)
        return nullptr;
    // Only a directive for one double is formatted: anything else ("%s", "*", "%n", a
    // length modifier) would read arguments that were never passed.
    if (!acceptable_double_format(format))
        return nullptr;
    size_t format_len = strlen(format);
    char format_code = format[format_len - 1];
    char tmp[120];
    if (format_code == 'Z') {
        if (format_len >= sizeof tmp - 1)
            return nullptr;
        memcpy(tmp, format, format_len + 1);
        tmp[format_len - 1] = 'g';
        format = tmp;
    }
    if (buf_size == 0)
        return nullptr;
    OvOS_snprintf(buffer, buf_size, format, d);

    // The locale's decimal point, when it is not ".", becomes ".".
    const char *point = localeconv()->decimal_point;
    if (point && point[0] && strcmp(point, ".") != 0) {
        char *p = buffer;
        if (*p == '+' || *p == '-')
            p++;
        while (is_digit(*p))
            p++;
        p = strstr(p, point);
        if (p != nullptr) {
            size_t plen = strlen(point);
            *p = '.';
            if (plen > 1)
                memmove(p + 1, p + plen, strlen(p + plen) + 1);
        }
    }

    // Exponents get at least two digits and no more leading zeros than that.
    char *e = strpbrk(buffer, "eE");
    if (e != nullptr && (e[1] == '+' || e[1] == '-')) {
        char *start = e + 2;
        size_t ndig = 0, zeros = 0;
        while (is_digit(start[ndig]))
            ndig++;
        while (zeros < ndig && start[zeros] == '0')
            zeros++;
        if (ndig > 2) {
            size_t drop = zeros < ndig - 2 ? zeros : ndig - 2;
            if (drop)
                memmove(start, start + drop, strlen(start + drop) + 1);
        } else if (ndig == 1) {
            insert_at(buffer, buf_size, start, "0");
        }
    }

    // 'Z' guarantees a decimal point in a finite number.
    if (format_code == 'Z') {
        char *p = buffer;
        while (*p == ' ')
            p++;
        if (*p == '+' || *p == '-')
            p++;
        char *digits_start = p;
        while (is_digit(*p))
            p++;
        if (p != digits_start) {
            if (*p == '.') {
                if (!is_digit(p[1]))
                    insert_at(buffer, buf_size, p + 1, "0");
            } else if (*p != 'e' && *p != 'E') {
                insert_at(buffer, buf_size, p, ".0");
            }
        }
    }
    return buffer;
}

}  // extern "C"
