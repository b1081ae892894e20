// Unsigned and signed 32-bit integer reading with the language's base prefixes. Overflow is
// reported through errno (ERANGE) and a saturated result; nothing raises.
#include <ctype.h>
#include <errno.h>
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\ovstrtoul");

namespace {

// For each base, the number of significant digits that can never overflow 32 bits: the
// largest k with base**k <= 2**32.
constexpr auto kSafeDigits = [] {
    struct Table { int v[37]; } t{};
    for (int base = 2; base <= 36; base++) {
        uint64_t p = 1;
        int k = 0;
        while (p * (uint64_t)base <= (uint64_t)1 << 32) {
            p *= (uint64_t)base;
            k++;
        }
        t.v[base] = k;
    }
    return t;
}();
static_assert(kSafeDigits.v[2] == 32 && kSafeDigits.v[3] == 20 && kSafeDigits.v[4] == 16 &&
              kSafeDigits.v[8] == 10 && kSafeDigits.v[10] == 9 && kSafeDigits.v[16] == 8 &&
              kSafeDigits.v[36] == 6);

inline int digit(const unsigned char *s) { return _OvLong_DigitValue[*s]; }

// With s at a "0": when the prefix letter (either case) follows, either skips the prefix
// (a digit of the base follows it) or reports the stop position at the letter. Otherwise
// skips the "0". Returns false when parsing stops.
inline bool take_prefix(const unsigned char *&s, char letter, int base)
{
    s++;
    if ((*s | 0x20) == letter) {
        if (digit(s + 1) >= base)
            return false;
        s++;
    }
    return true;
}

// crt: base 0 reads as the C runtime does, with 0x and the leading-0 octal as its only prefixes.
Ov_ulong strtoul_mode(const char *str, char **end, int base, bool crt)
{
    const unsigned char *s = (const unsigned char *)str;
    while (*s && isspace(*s))
        s++;

    bool ok = true;
    switch (base) {
    case 0:
        if (*s == '0') {
            char next = (char)(s[1] | 0x20);
            if (next == 'x') base = 16;
            else if (!crt && next == 'o') base = 8;
            else if (!crt && next == 'b') base = 2;
            else {
                base = 8;  // old-style octal
                s++;
                break;
            }
            ok = take_prefix(s, next, base);
        } else {
            base = 10;
        }
        break;
    case 16:
        if (*s == '0') ok = take_prefix(s, 'x', 16);
        break;
    case 8:
        if (*s == '0') ok = take_prefix(s, 'o', 8);
        break;
    case 2:
        if (*s == '0') ok = take_prefix(s, 'b', 2);
        break;
    default:
        if (base < 2 || base > 36)
            ok = false;
        break;
    }
    if (!ok) {
        if (end)
            *end = (char *)s;
        return 0;
    }

    while (*s == '0')
        s++;

    Ov_ulong result = 0;
    int c;
    int left = kSafeDigits.v[base];
    while ((c = digit(s)) < base) {
        if (left > 0) {
            result = result * (Ov_ulong)base + (Ov_ulong)c;
            left--;
            s++;
            continue;
        }
        // One digit past the safe ones may still fit; any further digit cannot.
        bool overflow = left < 0 || result > OV_ULONG_MAX / (Ov_ulong)base;
        if (!overflow) {
            Ov_ulong scaled = result * (Ov_ulong)base;
            result = scaled + (Ov_ulong)c;
            overflow = result < scaled;
        }
        if (overflow) {
            errno = ERANGE;
            while (digit(s) < base)
                s++;
            if (end)
                *end = (char *)s;
            return OV_ULONG_MAX;
        }
        left = -1;
        s++;
    }
    if (end)
        *end = (char *)s;
    return result;
}

Ov_long strtol_mode(const char *str, char **end, int base, bool crt)
{
    const unsigned char *s = (const unsigned char *)str;
    while (*s && isspace(*s))
        s++;
    unsigned char sign = *s;
    if (sign == '+' || sign == '-')
        s++;

    Ov_ulong uval = strtoul_mode((const char *)s, end, base, crt);
    if (uval <= (Ov_ulong)OV_LONG_MAX)
        return sign == '-' ? -(Ov_long)uval : (Ov_long)uval;
    if (sign == '-' && uval == (Ov_ulong)OV_LONG_MAX + 1)
        return OV_LONG_MIN;
    errno = ERANGE;
    return OV_LONG_MAX;
}

}  // namespace

extern "C" {

Ov_ulong OvOS_strtoul(const char *str, char **end, int base)
{
    return strtoul_mode(str, end, base, false);
}

Ov_long OvOS_strtol(const char *str, char **end, int base)
{
    return strtol_mode(str, end, base, false);
}

}  // extern "C"

Ov_long _OvOS_strtol_crt(const char *str, char **end, int base)
{
    return strtol_mode(str, end, base, true);
}
