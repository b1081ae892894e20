// Bounded formatted printing with a guaranteed terminator.
//
// Integers, characters, strings and pointers are formatted here, so that the length
// modifiers mean what they mean on the specified host ("%ld" is an Ov_long, "%Id" a size,
// "%p" 16 upper-case digits). Floating-point directives are handed one at a time to the C
// runtime's own formatter. The result keeps the legacy truncation rule: the length when the
// text fits in size characters, else -1.
#include "internal/core.h"
#include "platform/ovplatform.h"

// Walks the format once from left to right. Plain runs and finished directives go into a Sink,
// which tracks the full length apart from what the buffer can hold. Each directive is parsed in
// the order flags, width, precision, length and conversion, because star fields take their
// arguments before the converted value. The integer, character, string and pointer cases lay out
// their text through emit_padded, while the floating-point case writes straight into the remaining
// room and advances the Sink's count itself. The return value and the terminator are worked out
// from that count at the end.
OV_SOURCE_FILE("Orvane\\ovsnprintf");

namespace {

// Largest size the formatter accepts (the C int maximum minus 1).
constexpr size_t kMaxSize = 2147483646;

// Output that counts every character but stores only what fits in the buffer.
struct Sink {
    // buf is touched only while count is below size, so a size of 0 never dereferences it. The
    // count may run past size, and that is how truncation is detected later.
    char *buf;
    size_t size;
    uint64_t count;

    void put(const char *s, uint64_t n)
    {
        // The test on n also keeps memcpy away from the null prefix that emit_padded passes with
        // length 0. With size 4 and count 3, putting "xyz" stores only "x" and moves count to 6.
        if (n && count < size) {
            uint64_t room = size - count;
            memcpy(buf + count, s, (size_t)(n < room ? n : room));
        }
        count += n;
    }
    void fill(char c, uint64_t n)
    {
        if (n && count < size) {
            uint64_t room = size - count;
            memset(buf + count, c, (size_t)(n < room ? n : room));
        }
        count += n;
    }
};

// LEN_LL also serves "j" and "I64", and LEN_SIZE serves "z", "t" and a bare "I". LEN_LD on an
// integer conversion reads a 64-bit argument like LEN_LL.
enum Length { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_LD, LEN_SIZE };

enum : unsigned {
    F_LEFT = 1,
    F_PLUS = 2,
    F_SPACE = 4,
    F_ALT = 8,
    F_ZERO = 16,
};

// Reads a decimal count, saturating at INT_MAX (such a field never fits anyway).
int read_count(const char *&f)
{
    // No digits gives 0, so a lone "." means precision 0.
    int v = 0;
    while (*f >= '0' && *f <= '9') {
        int d = *f++ - '0';
        // The test comes before the multiplication, so v never overflows. For 2147483647 the last
        // step has v = 214748364 and d = 7, the limit is 214748364, and the value is kept exactly;
        // a last digit of 8 lowers the limit to 214748363 and saturates.
        v = v > (INT_MAX - d) / 10 ? INT_MAX : v * 10 + d;
    }
    return v;
}

// Writes body (prefix + leading zeros + digits/text) padded to width.
void emit_padded(Sink &out, unsigned flags, uint64_t width, bool zero_pad, const char *prefix,
                 size_t prefix_len, uint64_t zeros, const char *text, size_t text_len)
{
    // The sums are 64-bit, so a saturated width or precision cannot wrap them.
    uint64_t body = prefix_len + zeros + text_len;
    uint64_t pad = width > body ? width - body : 0;
    // Spaces go before the prefix but padding zeros go after it: "%6d" of -42 gives "   -42" and
    // "%06d" gives "-00042". F_LEFT overrides zero padding, and its spaces come last.
    if (pad && !(flags & F_LEFT) && !zero_pad)
        out.fill(' ', pad);
    out.put(prefix, prefix_len);
    if (pad && !(flags & F_LEFT) && zero_pad)
        out.fill('0', pad);
    out.fill('0', zeros);
    out.put(text, text_len);
    if (pad && (flags & F_LEFT))
        out.fill(' ', pad);
}

}  // namespace

extern "C" {

int OvOS_vsnprintf(char *buf, size_t size, const char *format, va_list va)
{
    // Refuses the size before any argument is read. The limit also ensures that a count no greater
    // than size fits the int result.
    if (size > kMaxSize) {
        buf[size - 1] = '\0';
        return -666;
    }
    Sink out{buf, size, 0};
    bool failed = false;
    va_list ap;
    // Arguments are taken from a copy, so the caller's va list is not advanced here. Both the
    // normal end and the jumps to done pass through the matching va_end.
    va_copy(ap, va);

    const char *f = format;
    // Once count exceeds size the result is bound to be -1, so the rest need not be formatted. A
    // count equal to size goes on, since later directives may still add nothing or overflow it.
    while (*f && out.count <= size) {
        if (*f != '%') {
            const char *next = strchrnul(f, '%');
            out.put(f, (uint64_t)(next - f));
            f = next;
            continue;
        }
        // Kept at the '%' so that an unsupported directive can be copied out whole.
        const char *start = f++;

        unsigned flags = 0;
        // Flags may come in any order and repeat. Leading zeros are used up here as flags, so a
        // width read afterwards starts at a nonzero digit.
        for (;; f++) {
            if (*f == '-') flags |= F_LEFT;
            else if (*f == '+') flags |= F_PLUS;
            else if (*f == ' ') flags |= F_SPACE;
            else if (*f == '#') flags |= F_ALT;
            else if (*f == '0') flags |= F_ZERO;
            else break;
        }

        int width = 0;
        if (*f == '*') {
            f++;
            int w = va_arg(ap, int);
            if (w < 0) {
                flags |= F_LEFT;
                // Negating INT_MIN would overflow an int, so it saturates instead.
                width = w == INT_MIN ? INT_MAX : -w;
            } else {
                width = w;
            }
        } else {
            width = read_count(f);
        }

        int prec = -1;
        if (*f == '.') {
            f++;
            if (*f == '*') {
                f++;
                int p = va_arg(ap, int);
                // A negative star precision counts as none given, which is different from
                // precision 0.
                prec = p < 0 ? -1 : p;
            } else {
                prec = read_count(f);
            }
        }

        Length len = LEN_NONE;
        switch (*f) {
        case 'h':
            f++;
            if (*f == 'h') { f++; len = LEN_HH; }
            else len = LEN_H;
            break;
        case 'l':
            f++;
            if (*f == 'l') { f++; len = LEN_LL; }
            else len = LEN_L;
            break;
        case 'L': f++; len = LEN_LD; break;
        case 'j': f++; len = LEN_LL; break;
        case 'z':
        case 't': f++; len = LEN_SIZE; break;
        case 'I':
            f++;
            // The second character is read only if the first matched, so a format that ends after
            // "I" is not read past its terminator.
            if (f[0] == '6' && f[1] == '4') { f += 2; len = LEN_LL; }
            else if (f[0] == '3' && f[1] == '2') { f += 2; len = LEN_L; }
            else len = LEN_SIZE;
            break;
        default: break;
        }

        char conv = *f;
        switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            f++;
            bool is_signed = conv == 'd' || conv == 'i';
            bool neg = false;
            uint64_t mag;
            if (is_signed) {
                int64_t v;
                switch (len) {
                // Arguments narrower than int arrive promoted and are cut back here: 300 printed
                // with "%hhd" gives 44.
                case LEN_HH: v = (signed char)va_arg(ap, int); break;
                case LEN_H: v = (short)va_arg(ap, int); break;
                case LEN_L: v = va_arg(ap, Ov_long); break;
                case LEN_LL:
                case LEN_LD: v = va_arg(ap, Ov_longlong); break;
                case LEN_SIZE: v = va_arg(ap, Ov_ssize_t); break;
                default: v = va_arg(ap, int); break;
                }
                neg = v < 0;
                // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose
                // magnitude, 2 to the power 63, has no signed form.
                mag = neg ? 0 - (uint64_t)v : (uint64_t)v;
            } else {
                switch (len) {
                case LEN_HH: mag = (unsigned char)va_arg(ap, unsigned); break;
                case LEN_H: mag = (unsigned short)va_arg(ap, unsigned); break;
                case LEN_L: mag = va_arg(ap, Ov_ulong); break;
                case LEN_LL:
                case LEN_LD: mag = va_arg(ap, Ov_ulonglong); break;
                case LEN_SIZE: mag = va_arg(ap, size_t); break;
                default: mag = va_arg(ap, unsigned); break;
                }
            }

            // The longest case is a 64-bit octal number with 22 digits. Precision zeros are never
            // stored here, so a large precision cannot overflow the array. Digits are written
            // backwards from the end, and d ends at the first one.
            char digits[24];
            char *end = digits + sizeof digits, *d = end;
            if (conv == 'o') {
                for (uint64_t m = mag; m; m >>= 3) *--d = (char)('0' + (m & 7));
            } else if (conv == 'x' || conv == 'X') {
                const char *hex = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
                for (uint64_t m = mag; m; m >>= 4) *--d = hex[m & 15];
            } else {
                for (uint64_t m = mag; m; m /= 10) *--d = (char)('0' + m % 10);
            }
            // Zero prints as "0", except that an explicit zero precision prints no digit.
            if (mag == 0 && prec != 0)
                *--d = '0';
            size_t nd = (size_t)(end - d);

            // Precision is a minimum digit count: "%.5d" of 42 has nd = 2 and so gets 3 zeros.
            uint64_t zeros = prec > 0 && (uint64_t)prec > nd ? (uint64_t)prec - nd : 0;
            // Octal "#" asks only for a leading zero, so none is added when one is already there.
            // The value 8 gives "010", plain 0 stays "0", and 0 with precision 0, which has no
            // digits, becomes "0".
            if (conv == 'o' && (flags & F_ALT) && zeros == 0 && (nd == 0 || *d != '0'))
                zeros = 1;

            char prefix[2];
            size_t np = 0;
            if (is_signed) {
                if (neg) prefix[np++] = '-';
                else if (flags & F_PLUS) prefix[np++] = '+';
                else if (flags & F_SPACE) prefix[np++] = ' ';
            } else if ((conv == 'x' || conv == 'X') && (flags & F_ALT) && mag != 0) {
                prefix[np++] = '0';
                prefix[np++] = conv;
            }
            // An explicit precision turns zero padding off: "%08.3d" of 5 gives five spaces and
            // then "005".
            emit_padded(out, flags, (uint64_t)width, (flags & F_ZERO) && prec < 0, prefix, np,
                        zeros, d, nd);
            break;
        }
        case 'c': {
            if (len != LEN_NONE && len != LEN_H)
                goto unknown;  // wide characters are not supported
            f++;
            // A zero character is stored and counted like any other, so the returned length can
            // exceed strlen of the buffer.
            char c = (char)va_arg(ap, int);
            emit_padded(out, flags, (uint64_t)width, false, nullptr, 0, 0, &c, 1);
            break;
        }
        case 's': {
            if (len != LEN_NONE && len != LEN_H)
                goto unknown;  // wide strings are not supported
            f++;
            const char *s = va_arg(ap, const char *);
            if (s == nullptr)
                s = "(null)";
            // With a precision, no more than that many characters are examined, so the string then
            // needs no terminator within that range. The "(null)" text is cut the same way: "%.3s"
            // prints "(nu".
            size_t n = prec >= 0 ? strnlen(s, (size_t)prec) : strlen(s);
            emit_padded(out, flags, (uint64_t)width, false, nullptr, 0, 0, s, n);
            break;
        }
        case 'p': {
            f++;
            char text[17];
            OvPlat_FormatPointer(text, va_arg(ap, void *));
            // Only width and F_LEFT affect a pointer; precision and the zero flag are ignored.
            emit_padded(out, flags, (uint64_t)width, false, nullptr, 0, 0, text, 16);
            break;
        }
        case '%':
            f++;
            out.put("%", 1);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            f++;
            // Rebuild the directive with the star fields resolved: "%-+ #0<w>.<p>L<c>".
            char spec[48];
            // At most 30 bytes are used: '%', five flags, ten width digits, a point with ten
            // precision digits, 'L', the conversion and the terminator. The bounds of 12 and 13
            // below therefore never truncate, and q moves by exactly what was written.
            char *q = spec;
            *q++ = '%';
            if (flags & F_LEFT) *q++ = '-';
            if (flags & F_PLUS) *q++ = '+';
            if (flags & F_SPACE) *q++ = ' ';
            if (flags & F_ALT) *q++ = '#';
            if (flags & F_ZERO) *q++ = '0';
            if (width > 0)
                q += snprintf(q, 12, "%d", width);
            if (prec >= 0)
                q += snprintf(q, 13, ".%d", prec);
            if (len == LEN_LD) *q++ = 'L';
            *q++ = conv;
            *q = '\0';

            // With no room left, a null destination of size 0 makes snprintf only count. If the
            // text exactly fills the room, snprintf gives its last byte to the terminator, which
            // agrees with the ending below.
            char *dst = out.count < size ? buf + out.count : nullptr;
            size_t room = out.count < size ? size - (size_t)out.count : 0;
            int n;
            if (len == LEN_LD)
                n = snprintf(dst, room, spec, va_arg(ap, long double));
            else
                n = snprintf(dst, room, spec, va_arg(ap, double));
            if (n < 0) {
                failed = true;
                goto done;
            }
            out.count += (uint64_t)n;
            break;
        }
        // A format that stops inside a directive, such as one ending in a single "%", also lands
        // here.
        default:
        unknown:
            // An unsupported directive (and "%n"): the rest of the format is copied as it
            // stands, since the arguments that follow can no longer be matched.
            out.put(start, strlen(start));
            goto done;
        }
    }
done:
    va_end(ap);

    // With size 3, "ab" returns 2 and "abc" returns 3, though the latter is stored as "ab" plus
    // the terminator; "abcd" returns -1.
    int result = !failed && out.count <= size ? (int)out.count : -1;
    if (size != 0) {
        if (out.count < size)
            buf[out.count] = '\0';
        // Covers the full and truncated cases, where the last stored character gives way to the
        // terminator.
        buf[size - 1] = '\0';
    }
    return result;
}

int OvOS_snprintf(char *buf, size_t size, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    int result = OvOS_vsnprintf(buf, size, format, va);
    va_end(va);
    return result;
}

}  // extern "C"
