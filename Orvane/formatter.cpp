// The format-specification mini-language: the parser of specifications, the layout of
// numbers (sign, prefix, padding, grouped digits, decimal point, remainder), and the
// renderers of str, int and long, float and complex values.
#include "internal/core.h"
#include "internal/formatter.h"

#include <clocale>
#include <cmath>

// Renders a value as text under a format specification. The entry points answer an empty
// specification with the plain str or unicode conversion, otherwise parse it with their type's
// defaults, refuse codes they do not handle and call a renderer. The number renderers share one
// path: they make plain text, split it into sign, digits, decimal point and remainder, let
// calc_number_widths size each field, allocate a str of the total and have fill_number write the
// fields in the same order. Both steps need the same widths and locale, because the writer checks
// no bounds. A null or false result comes with an exception set.
OV_SOURCE_FILE("Orvane\\formatter");

namespace {

// A parsed specification. Character fields hold units of the parsed text.
template <typename Unit>
struct FormatSpec {
    // Space unless the text names one. The value '0' together with alignment '=' also turns on
    // zero padding inside the digits; see calc_number_widths.
    Unit fill;
    Unit align;
    int alternate;
    // 0 when the text names no sign. That differs from an explicit '-': numbers treat both alike,
    // but format_string refuses any sign that was written.
    Unit sign;
    // -1 when absent. Any text length is greater than that, so the padding code needs no separate
    // test for a missing width.
    Ov_ssize_t width;
    int grouping;  // 0 none, 1 "," by 3, 2 "_" by 3, 3 "_" by 4, 4 the C locale's
    // -1 when absent, since 0 is a precision in its own right: ".0f" asks for no decimals.
    Ov_ssize_t precision;
    // The caller's default when the text names none. Float and complex pass 0 as their default,
    // which keeps "no code" apart from an explicit 'g'.
    Unit type;
};

constexpr int kGroupNone = 0;
constexpr int kGroupComma = 1;
constexpr int kGroupUnderscore = 2;
constexpr int kGroupUnderscore4 = 3;
// parse_spec does not produce this value; the number renderers choose it themselves for type 'n'.
constexpr int kGroupLocale = 4;

template <typename Unit>
inline bool is_align(Unit c)
{
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// A run of decimal digits; false with ValueError when the value would pass OV_SSIZE_T_MAX.
template <typename Unit>
bool read_integer(const Unit *&p, const Unit *end, Ov_ssize_t *out, bool *any)
{
    // Both an absent number and a written 0 leave this at 0, so *any tells them apart. On failure
    // *out is not written.
    Ov_ssize_t acc = 0;
    *any = false;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        Ov_ssize_t d = (Ov_ssize_t)(*p - '0');
        // Tested before multiplying, so that the next step cannot overflow. With a maximum of
        // 2147483647 and acc at 214748364, the digit 7 passes and 8 is refused.
        if ((OV_SSIZE_T_MAX - d) / 10 < acc) {
            OvErr_SetString(OvExc_ValueError, "Too many decimal digits in format string");
            return false;
        }
        acc = acc * 10 + d;
        *any = true;
    }
    *out = acc;
    return true;
}

OvObject *both_separators()
{
    OvErr_SetString(OvExc_ValueError, "Cannot specify both ',' and '_'.");
    return nullptr;
}

// Reads the parts in one fixed order: fill and alignment, sign, '#', '0', width, separator,
// precision, type. Each step takes its own part or nothing, so a part out of order is left over
// for the check of the tail. "*^+#010,.2f" gives fill '*', alignment '^', sign '+', the alternate
// form, width 10, commas, precision 2 and type 'f'. On false an exception is set and *f is only
// partly meaningful.
template <typename Unit>
bool parse_spec(const Unit *spec, Ov_ssize_t len, FormatSpec<Unit> *f, Unit default_type,
                Unit default_align)
{
    const Unit *p = spec;
    const Unit *const end = spec + len;
    f->fill = ' ';
    f->align = default_align;
    f->alternate = 0;
    f->sign = 0;
    f->width = -1;
    f->grouping = kGroupNone;
    f->precision = -1;
    f->type = default_type;

    bool fill_given = false, align_given = false;
    // The second unit is looked at first, because an alignment character may itself be the fill:
    // "<>5" means fill '<' and alignment '>'. With the two tests swapped, the '>' would be left
    // over and refused.
    if (end - p >= 2 && is_align(p[1])) {
        f->fill = p[0];
        f->align = p[1];
        fill_given = align_given = true;
        p += 2;
    } else if (end - p >= 1 && is_align(p[0])) {
        f->align = p[0];
        align_given = true;
        p++;
    }
    if (p < end && (*p == ' ' || *p == '+' || *p == '-')) {
        f->sign = *p;
        p++;
    }
    if (p < end && *p == '#') {
        f->alternate = 1;
        p++;
    }
    // A leading zero asks for zero padding after the sign.
    if (!fill_given && p < end && *p == '0') {
        // After an explicit fill the zero is not taken here and simply becomes the first digit of
        // the width.
        f->fill = '0';
        // An explicit alignment wins: "08" turns -42 into "-0000042", while "<08" turns 42 into
        // "42000000". The implied '=' also makes format_string refuse a width such as "05".
        if (!align_given)
            f->align = '=';
        p++;
    }
    bool any;
    if (!read_integer(p, end, &f->width, &any))
        return false;
    // read_integer stores 0 when it finds no digits, so the mark for "no width" is put back. A
    // lone "0" ends here too, its digit having been taken as the padding flag.
    if (!any)
        f->width = -1;
    if (p < end && *p == ',') {
        f->grouping = kGroupComma;
        p++;
    }
    if (p < end && *p == '_') {
        if (f->grouping != kGroupNone) {
            both_separators();
            return false;
        }
        f->grouping = kGroupUnderscore;
        p++;
    }
    // ",_" was caught by the step above; this one catches "_," and also a doubled comma.
    if (p < end && *p == ',') {
        both_separators();
        return false;
    }
    if (p < end && *p == '.') {
        p++;
        if (!read_integer(p, end, &f->precision, &any))
            return false;
        // A point must be followed by digits: ".f" is refused, ".0f" is accepted.
        if (!any) {
            OvErr_SetString(OvExc_ValueError, "Format specifier missing precision");
            return false;
        }
    }
    // At most one unit, the type code, may be left. "10dd" leaves two and fails, as does any part
    // written out of order.
    if (end - p > 1) {
        OvErr_SetString(OvExc_ValueError, "Invalid conversion specification");
        return false;
    }
    if (end - p == 1)
        f->type = *p;

    // Runs after the type is settled, so defaults count as well: a bare "," on a str meets the
    // default 's' and is refused. 'n' is refused because it brings the locale's separators.
    if (f->grouping != kGroupNone) {
        switch (f->type) {
        case 0: case '%': case 'E': case 'F': case 'G': case 'd': case 'e': case 'f': case 'g':
            break;
        case 'X': case 'b': case 'o': case 'x':
            // Underscores split these bases by four instead of three, as in "dead_beef". A comma
            // falls through to the refusal.
            if (f->grouping == kGroupUnderscore) {
                f->grouping = kGroupUnderscore4;
                break;
            }
            [[fallthrough]];
        default:
            // A UCS2 type code outside 33 to 127 is reported by its hexadecimal value; byte
            // specifications show the character itself.
            if (sizeof(Unit) == 1 || (f->type >= 33 && f->type <= 127))
                OvErr_Format(OvExc_ValueError, "Cannot specify ',' or '_' with '%c'.", (int)f->type);
            else
                OvErr_Format(OvExc_ValueError, "Cannot specify ',' or '_' with '\\x%x'.",
                             (int)f->type);
            return false;
        }
    }
    return true;
}

OvObject *unknown_code(int code, OvObject *obj)
{
    OvErr_Format(OvExc_ValueError, "Unknown format code '%c' for object of type '%.200s'", code,
                 Ov_TYPE(obj)->tp_name);
    return nullptr;
}

// A new str of n bytes to be filled; sizes no str can have are refused as memory.
OvObject *new_result(Ov_ssize_t n)
{
    // Subtracting from the maximum keeps the test itself from overflowing, which adding the header
    // size to n could do.
    if (n > OV_SSIZE_T_MAX - (Ov_ssize_t)sizeof(OvStringObject))
        return OvErr_NoMemory();
    return OvString_FromStringAndSize(nullptr, n);
}

// ---- Number layout ----

struct NumberLocale {
    const char *decimal_point;
    const char *thousands_sep;
    // Group sizes in the form used by lconv: one byte per group, counted from the right, the last
    // one repeating.
    const char *grouping;
};

NumberLocale locale_for(int grouping)
{
    switch (grouping) {
    // With groups of three, 1234567 becomes "1,234,567".
    case kGroupComma: return {".", ",", "\3"};
    case kGroupUnderscore: return {".", "_", "\3"};
    case kGroupUnderscore4: return {".", "_", "\4"};
    case kGroupLocale: {
        struct lconv *lc = localeconv();
        // The pointers lead into storage owned by the C library, which a later localeconv or
        // setlocale call may change. The result is meant for immediate use, not for keeping.
        return {lc->decimal_point, lc->thousands_sep, lc->grouping};
    }
    // 127 is CHAR_MAX where char is signed, which lconv defines as no further grouping.
    default: return {".", "", "\177"};
    }
}

// The fields appear in the output in this order: left padding, sign, prefix, inner padding,
// grouped digits, decimal point, remainder, right padding. n_digits and n_min_width are kept
// because fill_number must repeat the grouping call with the same arguments.
struct NumberWidths {
    Ov_ssize_t n_lpadding;
    char sign;
    Ov_ssize_t n_sign;
    Ov_ssize_t n_prefix;
    Ov_ssize_t n_spadding;
    Ov_ssize_t n_digits;        // digits before grouping
    Ov_ssize_t n_grouped_digits;  // with separators and padding zeros
    // Columns the digits have to fill with zeros; 0 or negative when no zero padding is wanted.
    Ov_ssize_t n_min_width;
    Ov_ssize_t n_decimal;
    Ov_ssize_t n_remainder;
    Ov_ssize_t n_rpadding;
    Ov_ssize_t n_total;
};

// Zero padding of the digits up to this width counts the groups one by one; beyond it the
// memory for the result is checked first, so that a width no memory can hold fails at once.
constexpr Ov_ssize_t kProbeWidth = (Ov_ssize_t)1 << 20;

// Lays a number out: n_number units of text of which n_remainder follow the digits (and the
// decimal point, when there is one). False with an exception when the sizes cannot be had.
bool calc_number_widths(NumberWidths *w, Ov_ssize_t n_prefix, char sign_char,
                        Ov_ssize_t n_number, Ov_ssize_t n_remainder, bool has_decimal,
                        const NumberLocale &loc, const FormatSpec<char> &spec)
{
    // Whatever is neither remainder nor decimal point is a digit: "1234.50" has 7 units, a
    // remainder of 2 and a point, which leaves 4.
    w->n_digits = n_number - n_remainder - (has_decimal ? 1 : 0);
    w->n_lpadding = w->n_spadding = w->n_rpadding = 0;
    w->n_prefix = n_prefix;
    w->n_remainder = n_remainder;
    w->n_decimal = has_decimal ? (Ov_ssize_t)strlen(loc.decimal_point) : 0;
    w->sign = 0;
    w->n_sign = 0;
    // '+' and ' ' reserve a column for every number; otherwise a column is spent on a minus alone.
    // An explicit '-' needs no branch, being the same as no sign.
    if (spec.sign == '+') {
        w->n_sign = 1;
        w->sign = sign_char == '-' ? '-' : '+';
    } else if (spec.sign == ' ') {
        w->n_sign = 1;
        w->sign = sign_char == '-' ? '-' : ' ';
    } else if (sign_char == '-') {
        w->n_sign = 1;
        w->sign = '-';
    }
    Ov_ssize_t n_non_digit = w->n_sign + w->n_prefix + w->n_decimal + w->n_remainder;
    // Zeros go in during grouping, so that separators run through them as well. For -1234.5 under
    // "010,.2f" the sign, point and two decimals take 4 columns, which leaves 6 for the digits:
    // "01,234", and "-01,234.50" in all.
    w->n_min_width = (spec.fill == '0' && spec.align == '=') ? spec.width - n_non_digit : 0;
    // Text without leading digits, such as "inf" or the character of 'c', has nothing to group.
    // Its zeros come from the inner padding instead: "06f" gives "000inf".
    if (w->n_digits == 0) {
        w->n_grouped_digits = 0;
    } else {
        // No str holds more than this; refuse such a width before counting its groups.
        if (w->n_min_width > OV_SSIZE_T_MAX - (Ov_ssize_t)sizeof(OvStringObject) - n_non_digit) {
            OvErr_NoMemory();
            return false;
        }
        if (w->n_min_width > kProbeWidth) {
            // The block is asked for and given straight back; it is a trial and reserves nothing
            // for the result.
            void *probe = OvMem_Malloc((size_t)w->n_min_width);
            if (probe == nullptr) {
                OvErr_NoMemory();
                return false;
            }
            OvMem_Free(probe);
        }
        // Without a buffer the call merely measures. fill_number makes it again with a buffer and
        // otherwise equal arguments, and the two must stay in step.
        w->n_grouped_digits = _OvString_InsertThousandsGrouping(
            nullptr, 0, nullptr, w->n_digits, w->n_min_width, loc.grouping, loc.thousands_sep);
    }
    Ov_ssize_t used;
    if (__builtin_add_overflow(n_non_digit, w->n_grouped_digits, &used)) {
        OvErr_NoMemory();
        return false;
    }
    Ov_ssize_t n_padding = spec.width - used;
    if (n_padding > 0) {
        switch (spec.align) {
        case '<': w->n_rpadding = n_padding; break;
        case '^':
            // An odd column goes to the right: padding of 3 becomes 1 on the left and 2 on the
            // right.
            w->n_lpadding = n_padding / 2;
            w->n_rpadding = n_padding - w->n_lpadding;
            break;
        case '=': w->n_spadding = n_padding; break;
        default: w->n_lpadding = n_padding; break;
        }
    }
    w->n_total = used + (n_padding > 0 ? n_padding : 0);
    return true;
}

// Plain ASCII arithmetic, so the process locale has no influence on hexadecimal digits.
inline char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// Writes the laid-out number at p; digits points at the number's first digit and prefix at
// its prefix. Answers the position after it.
char *fill_number(char *p, const NumberWidths &w, const char *digits, const char *prefix,
                  char fill, const NumberLocale &loc, bool to_upper)
{
    // p must have room for w.n_total bytes. The order of the writes below is the order in which
    // the fields were counted.
    memset(p, fill, (size_t)w.n_lpadding);
    p += w.n_lpadding;
    if (w.n_sign == 1)
        *p++ = w.sign;
    // Float and complex callers pass a null prefix, which is fine as long as n_prefix is 0 and the
    // loop does not run.
    for (Ov_ssize_t k = 0; k < w.n_prefix; k++)
        *p++ = to_upper ? upper(prefix[k]) : prefix[k];
    memset(p, fill, (size_t)w.n_spadding);
    p += w.n_spadding;
    if (w.n_digits > 0) {
        _OvString_InsertThousandsGrouping(p, w.n_grouped_digits, digits, w.n_digits, w.n_min_width,
                                          loc.grouping, loc.thousands_sep);
        // Case is changed in place after grouping; ',' and '_' lie outside a to z and stay as they
        // are.
        if (to_upper) {
            for (Ov_ssize_t k = 0; k < w.n_grouped_digits; k++)
                p[k] = upper(p[k]);
        }
    }
    p += w.n_grouped_digits;
    const char *rest = digits + w.n_digits;
    if (w.n_decimal > 0) {
        memcpy(p, loc.decimal_point, (size_t)w.n_decimal);
        p += w.n_decimal;
        // The source text has a one-byte "." here, even when the locale's decimal point is longer.
        rest++;
    }
    memcpy(p, rest, (size_t)w.n_remainder);
    p += w.n_remainder;
    memset(p, fill, (size_t)w.n_rpadding);
    p += w.n_rpadding;
    return p;
}

// Splits number text after its sign: digits up to the first non-digit, then a decimal point
// when that is ".", then the remainder.
void split_number(const char *s, Ov_ssize_t n, Ov_ssize_t *n_remainder, bool *has_decimal)
{
    // "12.5e+10" has 2 digits, a point and the remainder "5e+10"; "1e+20" has no point and the
    // remainder "e+20"; "nan" is all remainder.
    Ov_ssize_t k = 0;
    while (k < n && s[k] >= '0' && s[k] <= '9')
        k++;
    *has_decimal = k < n && s[k] == '.';
    *n_remainder = n - k - (*has_decimal ? 1 : 0);
}

// ---- Strings ----

// The text units of a str or unicode value, and a new result of n units to fill.
struct ByteText {
    using Unit = char;
    static const Unit *units(OvObject *v) { return OvString_AS_STRING(v); }
    static Ov_ssize_t length(OvObject *v) { return OvString_GET_SIZE(v); }
    static OvObject *alloc(Ov_ssize_t n, Unit **out)
    {
        OvObject *r = new_result(n);
        if (r != nullptr)
            *out = OvString_AS_STRING(r);
        return r;
    }
};

// Offers the same members as ByteText, so that format_string can be instantiated with either. In
// both, *out is set only when the allocation succeeds.
struct UnicodeText {
    using Unit = Ov_UCS2;
    static const Unit *units(OvObject *v) { return OvUnicode_AS_UNICODE(v); }
    static Ov_ssize_t length(OvObject *v) { return OvUnicode_GET_SIZE(v); }
    static OvObject *alloc(Ov_ssize_t n, Unit **out)
    {
        OvObject *r = _OvUnicode_New(n);
        if (r != nullptr)
            *out = OvUnicode_AS_UNICODE(r);
        return r;
    }
};

// Cuts the text to the precision first and pads the rest: "*^7.3" turns "abcdef" into "**abc**".
template <typename Text>
OvObject *format_string(OvObject *value, const FormatSpec<typename Text::Unit> &spec)
{
    using Unit = typename Text::Unit;
    if (spec.sign != 0) {
        OvErr_SetString(OvExc_ValueError, "Sign not allowed in string format specifier");
        return nullptr;
    }
    if (spec.alternate) {
        OvErr_SetString(OvExc_ValueError,
                        "Alternate form (#) not allowed in string format specifier");
        return nullptr;
    }
    // Also reached by a leading zero in the width, for which parse_spec sets this alignment.
    if (spec.align == '=') {
        OvErr_SetString(OvExc_ValueError, "'=' alignment not allowed in string format specifier");
        return nullptr;
    }
    Ov_ssize_t len = Text::length(value);
    if (spec.precision >= 0 && len > spec.precision)
        len = spec.precision;
    Ov_ssize_t total = spec.width > len ? spec.width : len;
    Ov_ssize_t lpad = 0;
    if (spec.align == '>')
        lpad = total - len;
    else if (spec.align == '^')
        lpad = (total - len) / 2;
    Unit *p;
    OvObject *r = Text::alloc(total, &p);
    if (r == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < lpad; i++)
        p[i] = spec.fill;
    // The length counts units while memcpy counts bytes, hence the factor: a UCS2 unit takes two.
    if (len > 0)
        memcpy(p + lpad, Text::units(value), (size_t)len * sizeof(Unit));
    for (Ov_ssize_t i = lpad + len; i < total; i++)
        p[i] = spec.fill;
    return r;
}

// ---- Integers ----

typedef OvObject *(*IntText)(OvObject *value, int base);

// format_integer relies on the shape of this text: an optional '-', then a two-character prefix
// for bases 2, 8 and 16 and none for base 10. long_text has to give the same shape.
OvObject *int_text(OvObject *value, int base) { return _OvInt_Format((OvIntObject *)value, base, 1); }

OvObject *long_text(OvObject *value, int base) { return _OvLong_Format(value, base, 0, 1); }

OvObject *format_integer(OvObject *value, const FormatSpec<char> &spec, IntText text_of)
{
    if (spec.precision != -1) {
        OvErr_SetString(OvExc_ValueError, "Precision not allowed in integer format specifier");
        return nullptr;
    }
    OvObject *tmp = nullptr;
    char one_char;
    const char *number;
    const char *prefix;
    Ov_ssize_t n_number, n_remainder = 0, n_prefix = 0;
    char sign_char = 0;
    if (spec.type == 'c') {
        if (spec.sign != 0) {
            OvErr_SetString(OvExc_ValueError, "Sign not allowed with integer format specifier 'c'");
            return nullptr;
        }
        Ov_long x = OvLong_AsLong(value);
        // -1 is both a value and the mark of an error, so the pending exception decides. A true -1
        // goes on to the range check.
        if (x == -1 && OvErr_Occurred())
            return nullptr;
        if (x < 0 || x > 0xff) {
            OvErr_SetString(OvExc_OverflowError, "%c arg not in range(0x100)");
            return nullptr;
        }
        one_char = (char)x;
        number = prefix = &one_char;
        n_number = 1;
        // The character is counted as remainder rather than as a digit, which keeps it out of
        // grouping and digit padding.
        n_remainder = 1;
    } else {
        int base, skip;
        switch (spec.type) {
        case 'b': base = 2; skip = 2; break;
        case 'o': base = 8; skip = 2; break;
        case 'x': case 'X': base = 16; skip = 2; break;
        default: base = 10; skip = 0; break;
        }
        tmp = text_of(value, base);
        if (tmp == nullptr)
            return nullptr;
        number = prefix = OvString_AS_STRING(tmp);
        n_number = OvString_GET_SIZE(tmp);
        if (spec.alternate)
            n_prefix = skip;
        // For -42 in base 16 the text is "-0x2a". The prefix then starts at "0x", 3 characters are
        // skipped, and the number is the 2 characters "2a". Without '#' the prefix is skipped all
        // the same but n_prefix stays 0.
        if (number[0] == '-') {
            sign_char = '-';
            prefix++;
            skip++;
        }
        number += skip;
        n_number -= skip;
    }
    // parse_spec refuses separators with 'n', so the locale's grouping never competes with a
    // requested one.
    NumberLocale loc = locale_for(spec.type == 'n' ? kGroupLocale : spec.grouping);
    NumberWidths w;
    OvObject *r = nullptr;
    if (calc_number_widths(&w, n_prefix, sign_char, n_number, n_remainder, false, loc, spec) &&
        (r = new_result(w.n_total)) != nullptr)
        fill_number(OvString_AS_STRING(r), w, number, prefix, spec.fill, loc, spec.type == 'X');
    // number and prefix point into this str, so it may be dropped only after fill_number has
    // copied from it.
    Ov_XDECREF(tmp);
    return r;
}

// ---- Floats ----

constexpr Ov_ssize_t kMaxPrecision = 2147483647;

OvObject *format_float(OvObject *value, const FormatSpec<char> &spec)
{
    // This limit is what makes the cast to int below lossless.
    if (spec.precision > kMaxPrecision) {
        OvErr_SetString(OvExc_ValueError, "precision too big");
        return nullptr;
    }
    if (spec.alternate) {
        OvErr_SetString(OvExc_ValueError, "Alternate form (#) not allowed in float format specifier");
        return nullptr;
    }
    char type = spec.type;
    int precision = (int)spec.precision;
    int default_precision = 6;
    int flags = 0;
    // Without a code the value is shown like 'g' with 12 digits, and the flag makes 3.0 come out
    // as "3.0" rather than "3". A precision in the specification still replaces the 12.
    if (type == 0) {
        type = 'g';
        default_precision = 12;
        flags |= OV_DTS_ADD_DOT_ZERO;
    } else if (type == 'n') {
        // Only the local copy changes; spec.type stays 'n' and later selects the locale's
        // separators.
        type = 'g';
    }
    double val = OvFloat_AsDouble(value);
    if (val == -1.0 && OvErr_Occurred())
        return nullptr;
    bool percent = false;
    // Scaled before rounding, so the precision applies to the percentage: 0.125 under ".1%" gives
    // "12.5%".
    if (type == '%') {
        type = 'f';
        val *= 100;
        percent = true;
    }
    if (precision < 0)
        precision = default_precision;
    char *text = OvOS_double_to_string(val, type, precision, flags, nullptr);
    // A null without a pending exception is reported as lack of memory, so that a null result has
    // an exception behind it.
    if (text == nullptr)
        return OvErr_Occurred() ? nullptr : OvErr_NoMemory();
    Ov_ssize_t n_text = (Ov_ssize_t)strlen(text);
    if (percent) {
        // Room for the '%' and a new terminator. A failed realloc leaves the old block alive, so
        // it still has to be freed. The '%' later counts as part of the remainder.
        char *t = (char *)OvMem_Realloc(text, (size_t)n_text + 2);
        if (t == nullptr) {
            OvMem_Free(text);
            return OvErr_NoMemory();
        }
        text = t;
        text[n_text++] = '%';
        text[n_text] = '\0';
    }
    const char *number = text;
    char sign_char = 0;
    // The sign is taken from the text, not from the value, so negative zero keeps its minus.
    if (*number == '-') {
        sign_char = '-';
        number++;
        n_text--;
    }
    Ov_ssize_t n_remainder;
    bool has_decimal;
    split_number(number, n_text, &n_remainder, &has_decimal);
    NumberLocale loc = locale_for(spec.type == 'n' ? kGroupLocale : spec.grouping);
    NumberWidths w;
    OvObject *r = nullptr;
    if (calc_number_widths(&w, 0, sign_char, n_text, n_remainder, has_decimal, loc, spec) &&
        (r = new_result(w.n_total)) != nullptr)
        fill_number(OvString_AS_STRING(r), w, number, nullptr, spec.fill, loc, false);
    OvMem_Free(text);
    return r;
}

// ---- Complex numbers ----

OvObject *format_complex(OvObject *value, const FormatSpec<char> &spec)
{
    if (spec.precision > kMaxPrecision) {
        OvErr_SetString(OvExc_ValueError, "precision too big");
        return nullptr;
    }
    if (spec.alternate) {
        OvErr_SetString(OvExc_ValueError,
                        "Alternate form (#) not allowed in complex format specifier");
        return nullptr;
    }
    // Tested before the alignment, because "010" sets both fill '0' and '='; this way the message
    // speaks of the zero padding that was written.
    if (spec.fill == '0') {
        OvErr_SetString(OvExc_ValueError, "Zero padding is not allowed in complex format specifier");
        return nullptr;
    }
    if (spec.align == '=') {
        OvErr_SetString(OvExc_ValueError,
                        "'=' alignment flag is not allowed in complex format specifier");
        return nullptr;
    }
    double re = OvComplex_RealAsDouble(value);
    if (re == -1.0 && OvErr_Occurred())
        return nullptr;
    double im = OvComplex_ImagAsDouble(value);

    char type = spec.type;
    int precision = (int)spec.precision;
    int default_precision = 6;
    bool skip_re = false, parens = false;
    // Without a code, a real part of positive zero is dropped, as in "2j", and anything else is
    // put in parentheses, as in "(1+2j)". signbit is needed because -0.0 == 0.0. With an explicit
    // code both parts appear without parentheses.
    if (type == 0) {
        type = 'g';
        default_precision = 12;
        if (re == 0.0 && !std::signbit(re))
            skip_re = true;
        else
            parens = true;
    } else if (type == 'n') {
        type = 'g';
    }
    if (precision < 0)
        precision = default_precision;

    char *re_text = OvOS_double_to_string(re, type, precision, 0, nullptr);
    if (re_text == nullptr)
        return OvErr_Occurred() ? nullptr : OvErr_NoMemory();
    char *im_text = OvOS_double_to_string(im, type, precision, 0, nullptr);
    if (im_text == nullptr) {
        OvMem_Free(re_text);
        return OvErr_Occurred() ? nullptr : OvErr_NoMemory();
    }

    // number points into re_text or im_text, so both texts must live until the result is filled.
    struct Part {
        const char *number;
        Ov_ssize_t n_text;
        char sign_char;
        Ov_ssize_t n_remainder;
        bool has_decimal;
        NumberWidths w;
    } parts[2];
    const char *texts[2] = {re_text, im_text};
    for (int k = 0; k < 2; k++) {
        Part &pt = parts[k];
        pt.number = texts[k];
        pt.n_text = (Ov_ssize_t)strlen(pt.number);
        pt.sign_char = 0;
        if (*pt.number == '-') {
            pt.sign_char = '-';
            pt.number++;
            pt.n_text--;
        }
        split_number(pt.number, pt.n_text, &pt.n_remainder, &pt.has_decimal);
    }

    NumberLocale loc = locale_for(spec.type == 'n' ? kGroupLocale : spec.grouping);
    // Each part is laid out without width or padding; the padding goes around the whole.
    FormatSpec<char> part_spec = spec;
    part_spec.align = '<';
    part_spec.width = -1;
    // Not '0', so n_min_width stays 0; with no padding in a part, this byte is never written.
    part_spec.fill = 0;
    OvObject *r = nullptr;
    bool ok = calc_number_widths(&parts[0].w, 0, parts[0].sign_char, parts[0].n_text,
                                 parts[0].n_remainder, parts[0].has_decimal, loc, part_spec);
    // After a real part the sign also joins the two numbers, so a plus must be shown. Alone, the
    // imaginary part keeps the requested sign. The change has to come after the real part is
    // measured, since both use part_spec.
    if (!skip_re)
        part_spec.sign = '+';
    ok = ok && calc_number_widths(&parts[1].w, 0, parts[1].sign_char, parts[1].n_text,
                                  parts[1].n_remainder, parts[1].has_decimal, loc, part_spec);
    if (ok) {
        // The 1 is for 'j' and the 2 for the parentheses: "(1+2j)" counts 1 + 2 + 1 + 2 = 6.
        Ov_ssize_t content = (skip_re ? 0 : parts[0].w.n_total) + parts[1].w.n_total + 1 + (parens ? 2 : 0);
        // Under "*^10" those 6 columns get 2 on each side: "**(1+2j)**".
        Ov_ssize_t total = spec.width > content ? spec.width : content;
        Ov_ssize_t lpad = 0;
        if (spec.align == '>')
            lpad = total - content;
        else if (spec.align == '^')
            lpad = (total - content) / 2;
        r = new_result(total);
        if (r != nullptr) {
            char *p = OvString_AS_STRING(r);
            memset(p, spec.fill, (size_t)lpad);
            p += lpad;
            if (parens)
                *p++ = '(';
            if (!skip_re)
                p = fill_number(p, parts[0].w, parts[0].number, nullptr, 0, loc, false);
            p = fill_number(p, parts[1].w, parts[1].number, nullptr, 0, loc, false);
            *p++ = 'j';
            if (parens)
                *p++ = ')';
            memset(p, spec.fill, (size_t)(total - lpad - content));
        }
    }
    OvMem_Free(re_text);
    OvMem_Free(im_text);
    return r;
}

// The integer entries: integer types, float types through a float, the rest refused.
OvObject *format_int_or_long(OvObject *obj, const char *spec_text, Ov_ssize_t len, IntText text_of)
{
    if (len == 0)
        return OvObject_Str(obj);
    FormatSpec<char> spec;
    if (!parse_spec(spec_text, len, &spec, 'd', '>'))
        return nullptr;
    switch (spec.type) {
    case 'b': case 'c': case 'd': case 'o': case 'x': case 'X': case 'n':
        return format_integer(obj, spec, text_of);
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%': {
        // Float codes go through a double, so digits beyond its precision are lost:
        // 9007199254740993 is shown as 9007199254740992. A value that cannot be converted ends
        // here with the exception of the conversion.
        OvObject *f = OvNumber_Float(obj);
        if (f == nullptr)
            return nullptr;
        OvObject *r = format_float(f, spec);
        Ov_DECREF(f);
        return r;
    }
    default:
        return unknown_code(spec.type, obj);
    }
}

}  // namespace

extern "C" {

OvObject *_OvBytes_FormatAdvanced(OvObject *obj, const char *spec_text, Ov_ssize_t len)
{
    if (len == 0)
        return OvObject_Str(obj);
    FormatSpec<char> spec;
    if (!parse_spec(spec_text, len, &spec, 's', '<'))
        return nullptr;
    if (spec.type != 's')
        return unknown_code(spec.type, obj);
    return format_string<ByteText>(obj, spec);
}

OvObject *_OvUnicode_FormatAdvanced(OvObject *obj, const Ov_UCS2 *spec_text, Ov_ssize_t len)
{
    if (len == 0)
        return OvObject_Unicode(obj);
    FormatSpec<Ov_UCS2> spec;
    // The casts keep template deduction on one Unit; a plain 's' is a char and would clash with
    // the UCS2 text.
    if (!parse_spec(spec_text, len, &spec, (Ov_UCS2)'s', (Ov_UCS2)'<'))
        return nullptr;
    if (spec.type != 's')
        return unknown_code(spec.type, obj);
    return format_string<UnicodeText>(obj, spec);
}

OvObject *_OvInt_FormatAdvanced(OvObject *obj, const char *spec, Ov_ssize_t len)
{
    return format_int_or_long(obj, spec, len, int_text);
}

OvObject *_OvLong_FormatAdvanced(OvObject *obj, const char *spec, Ov_ssize_t len)
{
    return format_int_or_long(obj, spec, len, long_text);
}

OvObject *_OvFloat_FormatAdvanced(OvObject *obj, const char *spec_text, Ov_ssize_t len)
{
    if (len == 0)
        return OvObject_Str(obj);
    FormatSpec<char> spec;
    if (!parse_spec(spec_text, len, &spec, '\0', '>'))
        return nullptr;
    switch (spec.type) {
    case 0: case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'n': case '%':
        return format_float(obj, spec);
    default:
        return unknown_code(spec.type, obj);
    }
}

OvObject *_OvComplex_FormatAdvanced(OvObject *obj, const char *spec_text, Ov_ssize_t len)
{
    if (len == 0)
        return OvObject_Str(obj);
    FormatSpec<char> spec;
    if (!parse_spec(spec_text, len, &spec, '\0', '>'))
        return nullptr;
    // Same codes as for floats, except that '%' is refused.
    switch (spec.type) {
    case 0: case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'n':
        return format_complex(obj, spec);
    default:
        return unknown_code(spec.type, obj);
    }
}

}  // extern "C"

OvObject *_OvFormat_NumberSpec(OvObject *obj, OvObject *args, OvFormatRenderer render)
{
    OvObject *spec;
    if (!OvArg_ParseTuple(args, "O:__format__", &spec))
        return nullptr;
    if (OvString_Check(spec))
        return render(obj, OvString_AS_STRING(spec), OvString_GET_SIZE(spec));
    if (!OvUnicode_Check(spec)) {
        OvErr_SetString(OvExc_TypeError, "__format__ requires str or unicode");
        return nullptr;
    }
    // The renderers read bytes, so a unicode specification is first turned into a str.
    OvObject *str = OvObject_Str(spec);
    if (str == nullptr)
        return nullptr;
    OvObject *r = render(obj, OvString_AS_STRING(str), OvString_GET_SIZE(str));
    // Dropped after the call, since the renderer reads the characters of this str directly.
    Ov_DECREF(str);
    return r;
}
