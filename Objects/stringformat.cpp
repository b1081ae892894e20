// Text formatting: the `%` operator of str and unicode (with the long renderer of the integer
// conversions), and the engine of the format method with its two parser iterators.
//
// Both engines are written once over a text instance: `StrText` (8-bit units, results are
// str) and `UnicodeText` (Ov_UCS2 units, results are unicode). What differs between the two is
// in the instance; the rest is shared.
#include "internal/core.h"
#include "internal/intformat.h"
#include "internal/stringformat.h"

#include <type_traits>

// Renders values into text by two routes. The `%` route is PercentFormat, whose run() copies
// literal stretches, fetches arguments and lays out sign, prefix, fill and digits in a growing
// result; when a str format meets unicode, it passes the remaining work to the unicode formatter.
// The brace route is FormatBuild, which pulls pieces from a MarkupIterator, finds the object of a
// field through a FieldNameIterator, formats it and appends the text to an OutputBuffer. The same
// two iterators, wrapped in objects that keep the parsed text alive, serve the parser functions.
OV_SOURCE_FILE("Objects\\stringformat");

namespace {

// ---------------------------------------------------------------------------------------------
// The text instances.

struct StrText {
    using Unit = char;
    // Picks compile-time branches in PercentFormat: a str run may hand over to unicode, while a
    // wide run has to widen the ASCII digits of numbers.
    static constexpr bool kWide = false;
    // The text of conversion s or r (a new str) and the byte of conversion c; a unicode
    // argument (or str() result) sets *handover instead.
    static OvObject *text_of(OvObject *arg, Unit conv, bool *handover);
    static int char_of(OvObject *arg, Unit *out, bool *handover);

    static Unit *units(OvObject *o) { return OvString_AS_STRING(o); }
    static Ov_ssize_t length(OvObject *o) { return OvString_GET_SIZE(o); }
    // A fresh object of n units that the caller fills.
    static OvObject *alloc(Ov_ssize_t n) { return OvString_FromStringAndSize(nullptr, n); }
    // Resizes an object the caller alone holds; on failure the object may be gone (null).
    static int resize(OvObject **p, Ov_ssize_t n) { return _OvString_Resize(p, n); }
    static OvObject *from_units(const Unit *s, Ov_ssize_t n) { return OvString_FromStringAndSize(s, n); }
    // A text of the instance from ASCII bytes.
    static OvObject *from_ascii(const char *s, Ov_ssize_t n) { return OvString_FromStringAndSize(s, n); }
    static bool is_text(OvObject *o) { return OvString_Check(o); }
    // The decimal value of a unit of a field name, or -1.
    static int decimal(Unit c) { return c >= '0' && c <= '9' ? c - '0' : -1; }
    // str(o) or unicode(o) as the instance's text.
    static OvObject *to_text(OvObject *o) { return OvObject_Str(o); }
    // Formats the exact types that have a renderer of their own; false for any other.
    static bool format_direct(OvObject *obj, const Unit *spec, Ov_ssize_t n, OvObject **out)
    {
        // The tests are for exact types. A subclass may define its own __format__, so it is left
        // to OvObject_Format.
        OvTypeObject *tp = Ov_TYPE(obj);
        if (tp == &OvString_Type)
            *out = _OvBytes_FormatAdvanced(obj, spec, n);
        else if (tp == &OvInt_Type)
            *out = _OvInt_FormatAdvanced(obj, spec, n);
        else if (tp == &OvLong_Type)
            *out = _OvLong_FormatAdvanced(obj, spec, n);
        else if (tp == &OvFloat_Type)
            *out = _OvFloat_FormatAdvanced(obj, spec, n);
        else
            return false;
        return true;
    }
};

// Wide counterpart of StrText. The templates call the static members by name, so a member that a
// shared template uses must exist in both structs with the same meaning.
struct UnicodeText {
    using Unit = Ov_UCS2;
    static constexpr bool kWide = true;
    // The text of conversion s or r (a new unicode) and the unit of conversion c; there is
    // no hand-over here.
    static OvObject *text_of(OvObject *arg, Unit conv, bool *handover);
    static int char_of(OvObject *arg, Unit *out, bool *handover);

    static Unit *units(OvObject *o) { return OvUnicode_AS_UNICODE(o); }
    static Ov_ssize_t length(OvObject *o) { return OvUnicode_GET_SIZE(o); }
    static OvObject *alloc(Ov_ssize_t n) { return _OvUnicode_New(n); }
    static int resize(OvObject **p, Ov_ssize_t n) { return _OvUnicode_Resize((OvUnicodeObject **)p, n); }
    static OvObject *from_units(const Unit *s, Ov_ssize_t n) { return OvUnicodeUCS2_FromUnicode(s, n); }
    static OvObject *from_ascii(const char *s, Ov_ssize_t n)
    {
        OvObject *u = _OvUnicode_New(n);
        if (u != nullptr) {
            // One byte becomes one unit. The cast through unsigned char keeps a byte above 0x7f
            // from turning into a large unit through sign extension.
            Unit *p = OvUnicode_AS_UNICODE(u);
            for (Ov_ssize_t i = 0; i < n; i++)
                p[i] = (unsigned char)s[i];
        }
        return u;
    }
    static bool is_text(OvObject *o) { return OvUnicode_Check(o); }
    static int decimal(Unit c) { return _OvUnicodeUCS2_ToDecimalDigit(c); }
    static OvObject *to_text(OvObject *o) { return OvObject_Unicode(o); }
    static bool format_direct(OvObject *obj, const Unit *spec, Ov_ssize_t n, OvObject **out)
    {
        // Numbers are not rendered directly here: they go through OvObject_Format, and
        // render_object turns the result into unicode.
        if (!OvUnicode_CheckExact(obj))
            return false;
        *out = _OvUnicode_FormatAdvanced(obj, spec, n);
        return true;
    }
};

// n counts units, not bytes, and source and target must not overlap. The n > 0 test skips memcpy
// for an empty piece, whose pointer may be null.
template <typename Unit>
inline void copy_units(Unit *dst, const Unit *src, Ov_ssize_t n)
{
    if (n > 0)
        memcpy(dst, src, (size_t)n * sizeof(Unit));
}

// ---------------------------------------------------------------------------------------------
// printf-style formatting.

enum : int {
    // The flags are separate bits that can be combined: "%-+5d" collects F_LJUST | F_SIGN = 3.
    // _OvString_FormatLong receives the same bits.
    F_LJUST = 1,
    F_SIGN = 2,
    F_BLANK = 4,
    F_ALT = 8,
    F_ZERO = 16,
};

// An int conversion renders into this many bytes; the longest precision that fits is 116
// (sign, "0x" and 116 digits, then the terminator).
constexpr int kIntBufSize = 120;
constexpr int kMaxIntPrecision = 116;

// Renders the int v for conversion d, u, o, x or X into buf; answers the length, or -1 with
// the exception set.
int render_int(char *buf, int flags, int prec, int type, OvObject *v, bool wide)
{
    // -1 is also a valid value, so the error indicator decides. The unicode formatter keeps the
    // exception of the conversion, while the str one replaces it with a TypeError that names the
    // type.
    Ov_long x = OvInt_AsLong(v);
    if (x == -1 && OvErr_Occurred() != nullptr) {
        if (!wide)
            OvErr_Format(OvExc_TypeError, "int argument required, not %.200s", Ov_TYPE(v)->tp_name);
        return -1;
    }
    // Without this a negative value would be cast to unsigned and print as a huge number; -5 under
    // %u prints as -5.
    if (x < 0 && type == 'u')
        type = 'd';
    // For o, x and X the minus goes into the format as literal text and the magnitude is printed
    // after it, so -255 under %x gives -ff instead of its two's complement digits.
    bool negative_unsigned = x < 0 && (type == 'o' || type == 'x' || type == 'X');
    const char *sign = negative_unsigned ? "-" : "";
    if (prec < 0)
        prec = 1;
    if (prec > kMaxIntPrecision) {
        OvErr_SetString(OvExc_OverflowError, "formatted integer is too long (precision too large?)");
        return -1;
    }
    // The sign, blank, zero and left-justify flags need no test here, as run() applies them to the
    // finished digits.
    if (prec == 1 && !(flags & F_ALT) && (type == 'd' || type == 'u')) {
        // The common plain decimal, without building a format.
        char digits[16];
        char *end = digits + sizeof digits;
        // The digits are written so that they finish at end; p marks the first one, and end - p is
        // the length.
        char *p = _OvInt_FormatDecimal(x, end);
        int n = (int)(end - p);
        memcpy(buf, p, (size_t)n);
        buf[n] = '\0';
        return n;
    }
    char fmt[64];
    // The C `#` flag leaves out 0x for the value zero, so the prefix is written as literal text.
    // With x, F_ALT and precision 4 the format becomes 0x%.4lx, and 10 prints as 0x000a.
    if ((flags & F_ALT) && (type == 'x' || type == 'X'))
        OvOS_snprintf(fmt, sizeof fmt, "%s0%c%%.%dl%c", sign, type, prec, type);
    else
        OvOS_snprintf(fmt, sizeof fmt, "%s%%%s.%dl%c", sign, (flags & F_ALT) ? "#" : "", prec, type);
    int n;
    // Subtracting from zero in unsigned arithmetic gives the magnitude even for the most negative
    // Ov_long, whose own negation would not fit.
    if (type == 'd')
        n = OvOS_snprintf(buf, kIntBufSize, fmt, x);
    else if (negative_unsigned)
        n = OvOS_snprintf(buf, kIntBufSize, fmt, (Ov_ulong)(0u - (Ov_ulong)x));
    else
        n = OvOS_snprintf(buf, kIntBufSize, fmt, (Ov_ulong)x);
    if (n < 0) {
        OvErr_SetString(OvExc_OverflowError, "formatted integer is too long (precision too large?)");
        return -1;
    }
    return n;
}

// One call of the `%` operator over a format of the instance T.
template <typename T>
class PercentFormat {
    using Unit = typename T::Unit;

public:
    // Keeps plain pointers to the format and the arguments, so both must outlive the object. An
    // instance serves one run(), which uses up fmt_ and the argument counters.
    PercentFormat(const Unit *fmt, Ov_ssize_t n, OvObject *args)
        : begin_(fmt), fmt_(fmt), end_(fmt + n), args_(args)
    {
    }

    OvObject *run();

private:
    const Unit *const begin_;
    const Unit *fmt_;
    const Unit *const end_;
    OvObject *const args_;
    // The starting values describe a lone argument that is not a tuple. next_arg() succeeds once,
    // moving argidx_ from -2 to -1, and then fails because -1 is not below -1. A leftover -2 at
    // the end means that the argument went unused. For a tuple, run() replaces the two values with
    // its size and 0.
    Ov_ssize_t arglen_ = -1;
    Ov_ssize_t argidx_ = -2;
    OvObject *dict_ = nullptr;      // borrowed: args_ when it is a mapping
    OvObject *keyvalue_ = nullptr;  // owned: the value of the last key
    OvObject *result_ = nullptr;
    Ov_ssize_t reslen_ = 0;  // allocated units of result_
    Ov_ssize_t pos_ = 0;     // units written

    bool at_end() const { return fmt_ >= end_; }
    Ov_ssize_t remaining() const { return end_ - fmt_; }
    Unit *out() { return T::units(result_) + pos_; }

    // Grows the result so that `room` units are free, plus the units of the format not yet
    // scanned and 100 more.
    bool grow(Ov_ssize_t room)
    {
        // Room 20 with 5 units left to scan and 120 written asks for 20 + 5 + 100 + 120 = 245. A
        // sum that overflows is reported as out of memory.
        Ov_ssize_t len;
        if (__builtin_add_overflow(room, remaining(), &len) ||
            __builtin_add_overflow(len, (Ov_ssize_t)100, &len) || __builtin_add_overflow(len, pos_, &len)) {
            OvErr_NoMemory();
            return false;
        }
        // A failed resize may leave result_ null, so callers go to the cleanup in run(), which
        // accepts that.
        if (T::resize(&result_, len) < 0)
            return false;
        reslen_ = len;
        return true;
    }

    // The next argument (borrowed), or null with TypeError.
    OvObject *next_arg()
    {
        if (argidx_ < arglen_) {
            Ov_ssize_t i = argidx_++;
            // A negative count means a single value: the one fetched by the last %(key), or the
            // whole right operand when no key was read.
            if (arglen_ < 0)
                return keyvalue_ != nullptr ? keyvalue_ : args_;
            return OvTuple_GET_ITEM(args_, i);
        }
        OvErr_SetString(OvExc_TypeError, "not enough arguments for format string");
        return nullptr;
    }

    bool read_key();
    OvObject *handover(const Unit *pct, Ov_ssize_t args_before);
};

OvObject *StrText::text_of(OvObject *arg, Unit conv, bool *handover)
{
    OvObject *r;
    if (conv == 's') {
        // A unicode argument cannot be kept in a str result, so no text is made and run() starts
        // this conversion over in unicode.
        if (OvUnicode_Check(arg)) {
            *handover = true;
            return nullptr;
        }
        r = _OvObject_Str(arg);
        // The str() of an object may itself be unicode. That text is dropped and the unicode
        // formatter converts the object again, so its conversion code can run twice.
        if (r != nullptr && OvUnicode_Check(r)) {
            Ov_DECREF(r);
            *handover = true;
            return nullptr;
        }
    } else {
        r = OvObject_Repr(arg);
    }
    if (r != nullptr && !OvString_Check(r)) {
        Ov_DECREF(r);
        OvErr_SetString(OvExc_TypeError, "%s argument has non-string str()");
        return nullptr;
    }
    return r;
}

OvObject *UnicodeText::text_of(OvObject *arg, Unit conv, bool *)
{
    OvObject *r;
    if (conv == 's') {
        // An exact unicode is its own text and is shared by a new reference; a subclass goes
        // through OvObject_Unicode, as it may define its own conversion.
        if (OvUnicode_CheckExact(arg)) {
            Ov_INCREF(arg);
            r = arg;
        } else {
            r = OvObject_Unicode(arg);
        }
    } else {
        r = OvObject_Repr(arg);
    }
    if (r == nullptr || OvUnicode_Check(r))
        return r;
    // An 8-bit text, as repr may give, is decoded into a new unicode, and r is released whether or
    // not the decoding worked.
    if (OvString_Check(r)) {
        OvObject *u = OvUnicodeUCS2_FromEncodedObject(r, nullptr, nullptr);
        Ov_DECREF(r);
        return u;
    }
    Ov_DECREF(r);
    OvErr_SetString(OvExc_TypeError, "%s argument has non-string str()");
    return nullptr;
}

// -1 with the exception set; 1 with *handover for a unicode argument.
int StrText::char_of(OvObject *arg, Unit *out, bool *handover)
{
    if (OvUnicode_Check(arg)) {
        *handover = true;
        return 1;
    }
    if (OvString_Check(arg)) {
        char c;
        if (!_OvArg_Parse_SizeT(arg, "c;%c requires int or char", &c))
            return -1;
        *out = c;
        return 0;
    }
    // A number is read into an unsigned byte and then stored as a char, so values from 128 up keep
    // their bits.
    unsigned char b;
    if (!_OvArg_Parse_SizeT(arg, "b;%c requires int or char", &b))
        return -1;
    *out = (char)b;
    return 0;
}

int UnicodeText::char_of(OvObject *arg, Unit *out, bool *)
{
    // A unicode or str argument must hold exactly one unit or byte; empty and longer ones share
    // the TypeError at need_char.
    if (OvUnicode_Check(arg)) {
        if (OvUnicode_GET_SIZE(arg) != 1)
            goto need_char;
        *out = OvUnicode_AS_UNICODE(arg)[0];
        return 0;
    }
    if (OvString_Check(arg)) {
        if (OvString_GET_SIZE(arg) != 1)
            goto need_char;
        unsigned char b = (unsigned char)OvString_AS_STRING(arg)[0];
        // An ASCII byte is the same unit in unicode, so decoding is needed from 0x80 up, and it
        // may then fail.
        if (b < 0x80) {
            *out = b;
            return 0;
        }
        OvObject *u = OvUnicodeUCS2_Decode(OvString_AS_STRING(arg), 1, nullptr, nullptr);
        if (u == nullptr)
            return -1;
        *out = OvUnicode_AS_UNICODE(u)[0];
        Ov_DECREF(u);
        return 0;
    }
    {
        // The enclosing braces end the scope of x before the label, because the gotos above may
        // not jump past its initialisation into its scope. A failed conversion has its exception
        // replaced by the TypeError at need_char.
        Ov_long x = OvInt_AsLong(arg);
        if (x == -1 && OvErr_Occurred() != nullptr)
            goto need_char;
        // The value has to fit in one Ov_UCS2 unit: 0xffff passes and 0x10000 raises
        // OverflowError.
        if (x < 0 || x > 0xffff) {
            OvErr_SetString(OvExc_OverflowError, "%c arg not in range(0x10000) (narrow Orvane build)");
            return -1;
        }
        *out = (Ov_UCS2)x;
        return 0;
    }
need_char:
    OvErr_SetString(OvExc_TypeError, "%c requires int or char");
    return -1;
}

template <typename T>
bool PercentFormat<T>::read_key()
{
    // fmt_ is just past the '('.
    if (dict_ == nullptr) {
        OvErr_SetString(OvExc_TypeError, "format requires a mapping");
        return false;
    }
    // run() leaves fmt_ on the '(' itself, so the increment puts keystart on the first unit of the
    // key.
    const Unit *keystart = ++fmt_;
    Ov_ssize_t depth = 1;
    while (fmt_ < end_) {
        Unit c = *fmt_++;
        // Parentheses nest: in %(a(b)c)s the depth goes 1, 2, 1, 0 and the key is a(b)c.
        if (c == ')') {
            if (--depth == 0)
                break;
        } else if (c == '(') {
            depth++;
        }
    }
    if (depth > 0) {
        OvErr_SetString(OvExc_ValueError, "incomplete format key");
        return false;
    }
    // fmt_ now stands after the closing ')', so the key ends one unit earlier. An empty key, as in
    // %()s, is looked up like the others.
    OvObject *key = T::from_units(keystart, fmt_ - 1 - keystart);
    if (key == nullptr)
        return false;
    OvObject *value = OvObject_GetItem(dict_, key);
    Ov_DECREF(key);
    if (value == nullptr)
        return false;
    // keyvalue_ owns the value that next_arg() lends out, so the old one is kept until the next
    // key has been found.
    Ov_XDECREF(keyvalue_);
    keyvalue_ = value;
    // Each key allows one fetch again. In %(n)*d the star uses it up, and the conversion itself
    // then fails with too few arguments.
    arglen_ = -1;
    argidx_ = -2;
    return true;
}

// The str formatter met unicode: the rest of the format, from the conversion at pct on, is
// formatted as unicode and joined to the text built so far.
template <typename T>
OvObject *PercentFormat<T>::handover(const Unit *pct, Ov_ssize_t args_before)
{
    // The conversion is started over from its '%', so a key is looked up again and the value held
    // here can be dropped.
    Ov_CLEAR(keyvalue_);
    if constexpr (T::kWide) {
        // The unicode formatter takes every argument itself and never hands over.
        (void)pct;
        (void)args_before;
        Ov_CLEAR(result_);
        OvErr_BadInternalCallHere();
        return nullptr;
    } else {
        OvObject *rest_args;
        // args_before was noted ahead of the conversion, so a width taken through '*' is passed on
        // again. For "%d %s" with (3, u"x") it is 1, and the rest gets (u"x",). A count of 0, or
        // the negative one of a lone value, passes args_ unchanged.
        if (OvTuple_Check(args_) && args_before > 0)
            rest_args = OvTuple_GetSlice(args_, args_before, arglen_);
        else {
            Ov_INCREF(args_);
            rest_args = args_;
        }
        if (rest_args == nullptr)
            return nullptr;
        OvObject *joined = nullptr;
        // Nothing of the current conversion has been written yet, so pos_ cuts the result exactly
        // before it. The unicode run checks for unused arguments itself, which takes the place of
        // the check in run().
        if (T::resize(&result_, pos_) == 0) {
            OvObject *ufmt = OvUnicodeUCS2_Decode(pct, end_ - pct, nullptr, nullptr);
            if (ufmt != nullptr) {
                OvObject *rest = OvUnicodeUCS2_Format(ufmt, rest_args);
                Ov_DECREF(ufmt);
                if (rest != nullptr) {
                    joined = OvUnicodeUCS2_Concat(result_, rest);
                    Ov_DECREF(rest);
                }
            }
        }
        Ov_DECREF(rest_args);
        Ov_CLEAR(result_);
        return joined;
    }
}

template <typename T>
OvObject *PercentFormat<T>::run()
{
    if (OvTuple_Check(args_)) {
        arglen_ = OvTuple_GET_SIZE(args_);
        argidx_ = 0;
    } else {
        // Strings are plain values here even when their type has mp_subscript, so an unused string
        // on the right is still reported as left over.
        OvMappingMethods *mp = Ov_TYPE(args_)->tp_as_mapping;
        if (mp != nullptr && mp->mp_subscript != nullptr && !OvObject_TypeCheck(args_, &OvBaseString_Type))
            dict_ = args_;
    }
    // Room for the whole format plus 100 units; grow() is called when the inserted text uses that
    // up.
    reslen_ = (end_ - begin_) + 100;
    result_ = T::alloc(reslen_);
    if (result_ == nullptr)
        return nullptr;

    while (fmt_ < end_) {
        if (*fmt_ != '%') {
            // Literal text is copied a whole stretch at a time, up to the next '%' or the end.
            const Unit *run = fmt_;
            while (fmt_ < end_ && *fmt_ != '%')
                fmt_++;
            Ov_ssize_t n = fmt_ - run;
            if (reslen_ - pos_ < n && !grow(n))
                goto error;
            copy_units(out(), run, n);
            pos_ += n;
            continue;
        }

        {
            // pct and args_before record the state ahead of the conversion; handover() needs both
            // to start it over.
            const Unit *pct = fmt_++;
            Ov_ssize_t args_before = argidx_;
            int flags = 0;
            Ov_ssize_t width = -1;
            int prec = -1;
            Unit c = 0;
            Unit fill = ' ';
            Unit sign = 0;
            OvObject *v = nullptr;
            OvObject *temp = nullptr;  // owns the text of the conversion
            const Unit *pbuf = nullptr;
            Ov_ssize_t len = 0;
            bool numeric = false;
            Unit onebuf[1];
            char cbuf[kIntBufSize];
            Unit ubuf[T::kWide ? kIntBufSize : 1];

            if (!at_end() && *fmt_ == '(') {
                if (!read_key())
                    goto error;
            }
            // Flags may repeat and come in any order. A leading 0 is read as a flag here and not
            // as part of the width: %05d gives F_ZERO and width 5.
            for (; !at_end(); fmt_++) {
                Unit f = *fmt_;
                if (f == '-')
                    flags |= F_LJUST;
                else if (f == '+')
                    flags |= F_SIGN;
                else if (f == ' ')
                    flags |= F_BLANK;
                else if (f == '#')
                    flags |= F_ALT;
                else if (f == '0')
                    flags |= F_ZERO;
                else
                    break;
            }
            if (!at_end() && *fmt_ == '*') {
                fmt_++;
                OvObject *w = next_arg();
                if (w == nullptr)
                    goto error;
                if (!OvInt_Check(w)) {
                    OvErr_SetString(OvExc_TypeError, "* wants int");
                    goto error;
                }
                width = OvInt_AsSsize_t(w);
                if (width == -1 && OvErr_Occurred() != nullptr)
                    goto error;
                // A negative width from an argument means left-justify: -8 acts like a '-' flag
                // with width 8.
                if (width < 0) {
                    flags |= F_LJUST;
                    width = -width;
                }
            } else if (!at_end() && *fmt_ >= '0' && *fmt_ <= '9') {
                width = 0;
                while (!at_end() && *fmt_ >= '0' && *fmt_ <= '9') {
                    int d = *fmt_++ - '0';
                    // Tested before multiplying, so width * 10 + d cannot pass OV_SSIZE_T_MAX.
                    if (width > (OV_SSIZE_T_MAX - d) / 10) {
                        OvErr_SetString(OvExc_ValueError, "width too big");
                        goto error;
                    }
                    width = width * 10 + d;
                }
            }
            if (!at_end() && *fmt_ == '.') {
                fmt_++;
                // A '.' without digits means precision 0, whereas -1 means that none was given.
                prec = 0;
                if (!at_end() && *fmt_ == '*') {
                    fmt_++;
                    OvObject *p = next_arg();
                    if (p == nullptr)
                        goto error;
                    if (!OvInt_Check(p)) {
                        OvErr_SetString(OvExc_TypeError, "* wants int");
                        goto error;
                    }
                    Ov_long pv = OvInt_AsLong(p);
                    if (pv == -1 && OvErr_Occurred() != nullptr)
                        goto error;
                    // A negative precision from an argument counts as 0, unlike a negative width,
                    // which has a meaning of its own.
                    prec = pv < 0 ? 0 : (int)pv;
                } else {
                    while (!at_end() && *fmt_ >= '0' && *fmt_ <= '9') {
                        int d = *fmt_++ - '0';
                        if (prec > (INT_MAX - d) / 10) {
                            OvErr_SetString(OvExc_ValueError, "prec too big");
                            goto error;
                        }
                        prec = prec * 10 + d;
                    }
                }
            }
            // One length letter is accepted and has no effect, since the size comes from the
            // object.
            if (!at_end() && (*fmt_ == 'h' || *fmt_ == 'l' || *fmt_ == 'L'))
                fmt_++;
            if (at_end()) {
                OvErr_SetString(OvExc_ValueError, "incomplete format");
                goto error;
            }
            c = *fmt_++;
            // %% takes no argument, so v stays null for it; the cases that read v belong to other
            // letters.
            if (c != '%') {
                v = next_arg();
                if (v == nullptr)
                    goto error;
            }

            switch (c) {
            case '%':
                onebuf[0] = '%';
                pbuf = onebuf;
                len = 1;
                break;
            case 's':
            case 'r':
                {
                    bool over = false;
                    temp = T::text_of(v, c, &over);
                    // Tested ahead of temp, because a hand-over comes back with a null text but no
                    // exception.
                    if (over)
                        return handover(pct, args_before);
                }
                if (temp == nullptr)
                    goto error;
                pbuf = T::units(temp);
                len = T::length(temp);
                // Precision cuts text short: %.3s of abcdef gives abc.
                if (prec >= 0 && len > prec)
                    len = prec;
                break;
            case 'i':
                c = 'd';
                [[fallthrough]];
            case 'd':
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                numeric = true;
                OvNumberMethods *nb = Ov_TYPE(v)->tp_as_number;
                OvObject *iobj = nullptr;
                // A type with neither an int nor a float conversion is refused without calling
                // OvNumber_Int: iobj stays null and the TypeError below names the type.
                if (nb != nullptr && (nb->nb_int != nullptr || nb->nb_float != nullptr)) {
                    if (OvInt_Check(v) || OvLong_Check(v)) {
                        Ov_INCREF(v);
                        iobj = v;
                    } else {
                        // Errors of both attempts are cleared, because the TypeError below stands
                        // in for them.
                        iobj = OvNumber_Int(v);
                        if (iobj == nullptr) {
                            OvErr_Clear();
                            iobj = OvNumber_Long(v);
                            if (iobj == nullptr)
                                OvErr_Clear();
                        }
                    }
                }
                // The branch follows the converted object, not v, so a float is rendered by
                // whichever integer type its conversion gives.
                if (iobj != nullptr && OvInt_Check(iobj)) {
                    int n = render_int(cbuf, flags, prec, (int)c, iobj, T::kWide);
                    Ov_DECREF(iobj);
                    if (n < 0)
                        goto error;
                    if constexpr (T::kWide) {
                        for (int i = 0; i < n; i++)
                            ubuf[i] = (unsigned char)cbuf[i];
                        pbuf = ubuf;
                    } else {
                        pbuf = cbuf;
                    }
                    len = n;
                } else if (iobj != nullptr && OvLong_Check(iobj)) {
                    char *text;
                    int n;
                    OvObject *s = _OvString_FormatLong(iobj, flags, prec, (int)c, &text, &n);
                    Ov_DECREF(iobj);
                    if (s == nullptr)
                        goto error;
                    // text points into s. The unicode formatter copies it and can drop s at once;
                    // for str, s itself is kept in temp until its bytes are in the result.
                    if constexpr (T::kWide) {
                        temp = T::from_ascii(text, n);
                        Ov_DECREF(s);
                        if (temp == nullptr)
                            goto error;
                        pbuf = T::units(temp);
                    } else {
                        temp = s;
                        pbuf = text;
                    }
                    len = n;
                } else {
                    Ov_XDECREF(iobj);
                    OvErr_Format(OvExc_TypeError, "%%%c format: a number is required, not %.200s",
                                 (int)c, Ov_TYPE(v)->tp_name);
                    goto error;
                }
                // Zeros fill the width even when a precision is given: %08.3d of 5 renders 005 and
                // then pads it to 00000005.
                if (flags & F_ZERO)
                    fill = '0';
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                numeric = true;
                double x = OvFloat_AsDouble(v);
                // -1.0 is also a valid value, so the error indicator decides. The str formatter
                // reports its own TypeError, the unicode one leaves the exception already set.
                if (x == -1.0 && OvErr_Occurred() != nullptr) {
                    if (!T::kWide)
                        OvErr_Format(OvExc_TypeError, "float argument required, not %.200s",
                                     Ov_TYPE(v)->tp_name);
                    goto error;
                }
                char *text = OvOS_double_to_string(x, (char)c, prec < 0 ? 6 : prec,
                                                   (flags & F_ALT) ? OV_DTS_ALTERNATE : 0, nullptr);
                if (text == nullptr)
                    goto error;
                // The C string is copied into an object so that it can be freed here; temp keeps
                // the units for the layout below.
                temp = T::from_ascii(text, (Ov_ssize_t)strlen(text));
                OvMem_Free(text);
                if (temp == nullptr)
                    goto error;
                pbuf = T::units(temp);
                len = T::length(temp);
                if (flags & F_ZERO)
                    fill = '0';
                break;
            }
            case 'c':
                {
                    bool over = false;
                    if (T::char_of(v, &onebuf[0], &over) < 0)
                        goto error;
                    if (over)
                        return handover(pct, args_before);
                }
                pbuf = onebuf;
                len = 1;
                break;
            default:
                // fmt_ is already past the letter, hence the - 1 in the index. A wide unit outside
                // 31 to 126 is shown as '?' with its code in hex; a byte goes through unsigned
                // char so that its code is not sign-extended.
                if constexpr (T::kWide)
                    OvErr_Format(OvExc_ValueError, "unsupported format character '%c' (0x%x) at index %zd",
                                 (c >= 31 && c <= 126) ? (int)c : '?', (int)c, (Ov_ssize_t)(fmt_ - 1 - begin_));
                else
                    OvErr_Format(OvExc_ValueError, "unsupported format character '%c' (0x%x) at index %zd",
                                 (int)c, (int)(unsigned char)c, (Ov_ssize_t)(fmt_ - 1 - begin_));
                goto error;
            }

            // Sign, fill and width.
            if (numeric) {
                // The sign is taken off the text so that zeros can go between it and the digits.
                // %05d of -42 holds '-' and 42 apart, then writes the sign, two zeros and the
                // digits: -0042.
                if (len > 0 && (pbuf[0] == '-' || pbuf[0] == '+')) {
                    sign = pbuf[0];
                    pbuf++;
                    len--;
                } else if (flags & F_SIGN) {
                    sign = '+';
                } else if (flags & F_BLANK) {
                    sign = ' ';
                }
            }
            if (width < len)
                width = len;
            // A sign may need a unit beyond the width, so one more is counted when there is one.
            // The writes below test no bounds and rely on this check.
            if (reslen_ - pos_ - (sign != 0) < width) {
                if (!grow(width)) {
                    // The error label does not know temp, so it is released before the jump.
                    Ov_XDECREF(temp);
                    goto error;
                }
            }
            {
                // For %#x the text already starts with 0x, which is written apart from the digits
                // so that the fill can go between them. %#08x of 255 is left with width 8 - 2 = 6
                // and 2 digits, which gives 0x, four zeros and ff.
                bool prefix = (flags & F_ALT) && (c == 'x' || c == 'X') && len >= 2;
                Unit *r = out();
                // The sign uses up one column of the padding. Without padding the field grows by
                // one instead: %2d of -42 takes three units.
                if (sign && width > len)
                    width--;
                if (prefix) {
                    width = width - 2 < 0 ? 0 : width - 2;
                    len -= 2;
                }
                // Sign and prefix come before a zero fill but after a space fill, hence the two
                // matching blocks around the padding loop.
                if (fill != ' ') {
                    if (sign)
                        *r++ = sign;
                    if (prefix) {
                        *r++ = *pbuf++;
                        *r++ = *pbuf++;
                    }
                }
                // Left-justified text skips this loop, so zeros are not used for it: %-05d of 42
                // gives 42 and three spaces.
                if (!(flags & F_LJUST))
                    for (; width > len; width--)
                        *r++ = fill;
                if (fill == ' ') {
                    if (sign)
                        *r++ = sign;
                    if (prefix) {
                        *r++ = *pbuf++;
                        *r++ = *pbuf++;
                    }
                }
                copy_units(r, pbuf, len);
                r += len;
                // After a right-justified field width already equals len, so this loop adds blanks
                // for F_LJUST alone.
                for (; width > len; width--)
                    *r++ = ' ';
                pos_ = r - T::units(result_);
            }
            Ov_XDECREF(temp);
        }
    }

    // A tuple with items left over, or a lone value that no conversion took, is an error. A
    // mapping is exempt, so keys may go unused.
    if (argidx_ < arglen_ && dict_ == nullptr) {
        OvErr_SetString(OvExc_TypeError, "not all arguments converted during string formatting");
        goto error;
    }
    Ov_CLEAR(keyvalue_);
    // The result is cut to the units written, and its reference then passes to the caller.
    if (T::resize(&result_, pos_) < 0)
        goto error;
    return result_;

// Ov_CLEAR accepts a null, so jumps made before a key was read or after a failed resize can land
// here as well.
error:
    Ov_CLEAR(keyvalue_);
    Ov_CLEAR(result_);
    return nullptr;
}

}  // namespace

extern "C" {

// Answers a new str that the caller releases, with *pbuf pointing at the *plen bytes of text
// inside it. The text need not begin at the start of that str or fill it, so use *pbuf and *plen
// instead of the object's own contents. prec is a minimum number of digits; of the flags, F_ALT
// alone is read.
OvObject *_OvString_FormatLong(OvObject *val, int flags, int prec, int type, char **pbuf, int *plen)
{
    OvNumberMethods *nb = Ov_TYPE(val)->tp_as_number;
    OvObject *result;
    const char *method;
    // The text comes from the type's own str, oct or hex slot; method is kept for the message
    // about a malformed answer.
    switch (type) {
    case 'd':
    case 'u':
        method = "str";
        if (Ov_TYPE(val)->tp_str == nullptr)
            goto bad_call;
        result = Ov_TYPE(val)->tp_str(val);
        break;
    case 'o':
        method = "oct";
        if (nb == nullptr || nb->nb_oct == nullptr)
            goto bad_call;
        result = nb->nb_oct(val);
        break;
    case 'x':
    case 'X':
        method = "hex";
        if (nb == nullptr || nb->nb_hex == nullptr)
            goto bad_call;
        result = nb->nb_hex(val);
        break;
    default:
        goto bad_call;
    }
    if (result == nullptr)
        return nullptr;
    {
        char *buf;
        Ov_ssize_t llen;
        if (OvString_AsStringAndSize(result, &buf, &llen) < 0) {
            Ov_DECREF(result);
            return nullptr;
        }
        if (llen > INT_MAX) {
            OvErr_SetString(OvExc_ValueError, "string too large in _OvString_FormatLong");
            Ov_DECREF(result);
            return nullptr;
        }
        int len = (int)llen;
        if (len > 0 && buf[len - 1] == 'L')
            len--;
        int nondigits = 0, skipped = 0;
        if (len == 0)
            goto invalid;
        if (buf[0] == '-')
            nondigits = 1;
        if (type == 'o') {
            if (len <= nondigits || buf[nondigits] != '0')
                goto invalid;
            // The leading 0 of an octal is dropped unless F_ALT asks for it. A lone 0 stays,
            // because it is then the digit itself.
            if (!(flags & F_ALT) && len - nondigits > 1)
                skipped = 1;
        } else if (type == 'x' || type == 'X') {
            if (len < nondigits + 2 || buf[nondigits] != '0' ||
                (buf[nondigits + 1] != 'x' && buf[nondigits + 1] != 'X'))
                goto invalid;
            // With F_ALT the 0x counts among the non-digits, so padding goes after it; otherwise
            // both bytes are skipped.
            if (flags & F_ALT)
                nondigits += 2;
            else
                skipped = 2;
        }
        int digits = len - nondigits - skipped;
        if (digits <= 0)
            goto invalid;
        // For -0xffL under x with precision 4, len is 5 without the L, nondigits 1, skipped 2,
        // digits 2, filled 2 and total 5, which gives -00ff.
        int filled = prec > digits ? prec - digits : 0;
        int total = nondigits + filled + digits;
        char *text;
        // The bytes may be changed only while no one else can see them: an exact str with one
        // reference that is not interned. The skipped prefix must also have room for the zeros;
        // precision 6 in the example above needs four and takes the other branch. The cached hash
        // is reset because it no longer matches the contents.
        if (skipped >= filled && OvString_CheckExact(result) && Ov_REFCNT(result) == 1 &&
            OvString_CHECK_INTERNED(result) == STR_NOT_INTERNED) {
            // Reshape in place: the non-digits move right over the dropped prefix, followed by
            // the zero padding, so that the digits stay where they are.
            text = buf + (skipped - filled);
            memmove(text, buf, (size_t)nondigits);
            memset(text + nondigits, '0', (size_t)filled);
            ((OvStringObject *)result)->ob_hash = -1;
        } else {
            OvObject *fresh = OvString_FromStringAndSize(nullptr, total);
            if (fresh == nullptr) {
                Ov_DECREF(result);
                return nullptr;
            }
            text = OvString_AS_STRING(fresh);
            memcpy(text, buf, (size_t)nondigits);
            memset(text + nondigits, '0', (size_t)filled);
            memcpy(text + nondigits + filled, buf + nondigits + skipped, (size_t)digits);
            Ov_DECREF(result);
            result = fresh;
        }
        // The whole text is raised, prefix included, so 0xff becomes 0XFF.
        if (type == 'X') {
            for (int i = 0; i < total; i++)
                if (text[i] >= 'a' && text[i] <= 'z')
                    text[i] = (char)(text[i] - 'a' + 'A');
        }
        *pbuf = text;
        *plen = total;
        return result;
    }
// Reached with result in hand, so it is released here; bad_call is jumped to before a result
// exists.
invalid:
    OvErr_Format(OvExc_ValueError, "%%%c format: invalid result of __%s__ (type=%.200s)", type, method,
                 Ov_TYPE(val)->tp_name);
    Ov_DECREF(result);
    return nullptr;
bad_call:
    OvErr_BadInternalCallHere();
    return nullptr;
}

OvObject *OvString_Format(OvObject *format, OvObject *args)
{
    if (format == nullptr || !OvString_Check(format) || args == nullptr) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    // The formatter points straight into format, which the caller's reference has to keep alive
    // during run().
    PercentFormat<StrText> f(OvString_AS_STRING(format), OvString_GET_SIZE(format), args);
    return f.run();
}

OvObject *OvUnicodeUCS2_Format(OvObject *format, OvObject *args)
{
    if (format == nullptr || args == nullptr) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvObject *u;
    // An exact unicode is used as it is, a subclass is copied into an exact one, and another
    // object is decoded. u holds the units that the formatter reads, so it is released after
    // run().
    if (OvUnicode_CheckExact(format)) {
        Ov_INCREF(format);
        u = format;
    } else if (OvUnicode_Check(format)) {
        u = OvUnicodeUCS2_FromUnicode(OvUnicode_AS_UNICODE(format), OvUnicode_GET_SIZE(format));
    } else {
        u = OvUnicodeUCS2_FromEncodedObject(format, nullptr, nullptr);
    }
    if (u == nullptr)
        return nullptr;
    PercentFormat<UnicodeText> f(OvUnicode_AS_UNICODE(u), OvUnicode_GET_SIZE(u), args);
    OvObject *r = f.run();
    Ov_DECREF(u);
    return r;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// The format method engine.

namespace {

// A piece of a text kept alive by someone else; a null start stands for an absent part.
template <typename Unit>
struct SubString {
    const Unit *start = nullptr;
    const Unit *end = nullptr;

    Ov_ssize_t size() const { return end - start; }
    // True for an absent piece as well, since both pointers are then null; code that must tell
    // absent from empty looks at start.
    bool empty() const { return start == end; }
};

// The text object of a piece (None for an absent one).
template <typename T>
OvObject *substring_object(const SubString<typename T::Unit> &s)
{
    if (s.start == nullptr)
        Ov_RETURN_NONE;
    return T::from_units(s.start, s.size());
}

// The value of a run of decimal digits; -1 when the text is empty or holds a non-digit, -2
// with ValueError when the value does not fit.
template <typename T>
Ov_ssize_t get_integer(const SubString<typename T::Unit> &s)
{
    if (s.start == nullptr || s.empty())
        return -1;
    Ov_ssize_t v = 0;
    for (const typename T::Unit *p = s.start; p < s.end; p++) {
        int d = T::decimal(*p);
        // One unit that is not a digit makes the whole text a name, so 1a is looked up as a
        // keyword.
        if (d < 0)
            return -1;
        // 12 is read as 1 and then 1 * 10 + 2; the limit is tested first so that the product
        // cannot overflow.
        if (v > (OV_SSIZE_T_MAX - d) / 10) {
            OvErr_SetString(OvExc_ValueError, "Too many decimal digits in format string");
            return -2;
        }
        v = v * 10 + d;
    }
    return v;
}

// The numbering state of one top-level call, shared by its nested specifications.
struct AutoNumber {
    // The first field with a number or an empty name settles the state, and the other style is
    // then an error: {} {0} fails, while {} {name} {} takes arguments 0 and 1, since a keyword
    // leaves the state alone.
    enum State { UNDECIDED, AUTOMATIC, MANUAL };
    State state = UNDECIDED;
    Ov_ssize_t next = 0;
};

// Walks the accessors of a field name after its first part.
template <typename T>
struct FieldNameIterator {
    using Unit = typename T::Unit;
    const Unit *ptr = nullptr;
    const Unit *end = nullptr;

    // One accessor: 1 with its parts, 0 at the end, -1 with ValueError. A key of decimal
    // digits gives its value in *index, any other key or name -1.
    int next(bool *is_attr, SubString<Unit> *name, Ov_ssize_t *index)
    {
        if (ptr >= end)
            return 0;
        *index = -1;
        // .x[3][k] comes out as attribute x with index -1, item 3 with index 3 and item k with
        // index -1.
        switch (*ptr++) {
        case '.':
            *is_attr = true;
            name->start = ptr;
            while (ptr < end && *ptr != '.' && *ptr != '[')
                ptr++;
            name->end = ptr;
            break;
        case '[': {
            *is_attr = false;
            name->start = ptr;
            // Units up to the ']' are taken as they are, so a '.' or '[' inside the brackets
            // belongs to the key.
            while (ptr < end && *ptr != ']')
                ptr++;
            if (ptr >= end) {
                OvErr_SetString(OvExc_ValueError, "Missing ']' in format string");
                return -1;
            }
            name->end = ptr++;
            if (!name->empty()) {
                *index = get_integer<T>(*name);
                if (*index == -2)
                    return -1;
            }
            break;
        }
        default:
            // Reached when another unit follows a ']', as in a[0]b. An attribute name runs on to
            // the next '.' or '[', so it cannot lead here.
            OvErr_SetString(OvExc_ValueError, "Only '.' or '[' may follow ']' in format field specifier");
            return -1;
        }
        // Catches a. and a[] alike.
        if (name->empty()) {
            OvErr_SetString(OvExc_ValueError, "Empty attribute in format string");
            return -1;
        }
        return 1;
    }
};

// Splits a field name at its first '.' or '['. *first_index is the number of a numeric
// first part, or of an empty one under automatic numbering; -1 for a keyword name. Without
// a numbering state nothing is numbered automatically.
template <typename T>
bool field_name_split(const SubString<typename T::Unit> &name, SubString<typename T::Unit> *first,
                      Ov_ssize_t *first_index, FieldNameIterator<T> *rest, AutoNumber *numbering)
{
    // 0.name[2] splits into the first part 0 with *first_index 0 and the rest .name[2], which
    // keeps its leading separator, as FieldNameIterator expects.
    const typename T::Unit *p = name.start;
    while (p < name.end && *p != '.' && *p != '[')
        p++;
    first->start = name.start;
    first->end = p;
    rest->ptr = p;
    rest->end = name.end;
    *first_index = get_integer<T>(*first);
    if (*first_index == -2)
        return false;
    if (numbering != nullptr) {
        bool empty = first->empty();
        if (empty || *first_index != -1) {
            if (numbering->state == AutoNumber::UNDECIDED)
                numbering->state = empty ? AutoNumber::AUTOMATIC : AutoNumber::MANUAL;
            if (numbering->state == AutoNumber::MANUAL && empty) {
                OvErr_SetString(OvExc_ValueError,
                                "cannot switch from manual field specification to automatic field numbering");
                return false;
            }
            if (numbering->state == AutoNumber::AUTOMATIC && !empty) {
                OvErr_SetString(OvExc_ValueError,
                                "cannot switch from automatic field numbering to manual field specification");
                return false;
            }
            if (empty)
                *first_index = numbering->next++;
        }
    }
    return true;
}

// One piece of markup: literal text, then optionally a field.
template <typename Unit>
struct MarkupPiece {
    // The pieces point into the parsed text and hold no references, so that text has to outlive
    // them.
    SubString<Unit> literal;
    bool field_present = false;
    SubString<Unit> field_name;
    SubString<Unit> format_spec;
    int conversion = -1;  // the conversion unit, or -1 for none
    bool expand = false;  // the format spec holds fields of its own
};

template <typename T>
struct MarkupIterator {
    using Unit = typename T::Unit;
    const Unit *ptr = nullptr;
    const Unit *end = nullptr;

    // The next piece: 1, 0 when the text is exhausted, -1 with ValueError.
    int next(MarkupPiece<Unit> *piece)
    {
        *piece = MarkupPiece<Unit>();
        if (ptr >= end)
            return 0;
        const Unit *start = ptr;
        Unit c = 0;
        bool markup_follows = false;
        while (ptr < end) {
            c = *ptr++;
            if (c == '{' || c == '}') {
                markup_follows = true;
                break;
            }
        }
        bool at_end = ptr >= end;
        Ov_ssize_t len = ptr - start;
        // The scan stopped just past a brace. A '}' in literal text is valid only when doubled,
        // and a '{' at the very end opens nothing. Both are refused here and in the next test, so
        // *ptr can be read below without another bounds check.
        if (markup_follows && c == '}' && (at_end || *ptr != '}')) {
            OvErr_SetString(OvExc_ValueError, "Single '}' encountered in format string");
            return -1;
        }
        if (markup_follows && at_end && c == '{') {
            OvErr_SetString(OvExc_ValueError, "Single '{' encountered in format string");
            return -1;
        }
        if (markup_follows) {
            // a{{b gives the literal a{ first, because len counts the first brace while ptr moves
            // over the second, and b on the next call. A single '{' is taken off the literal
            // again.
            if (*ptr == c) {
                // A doubled brace: the literal keeps one.
                ptr++;
                markup_follows = false;
            } else {
                len--;
            }
        }
        piece->literal.start = start;
        piece->literal.end = start + len;
        if (!markup_follows)
            return 1;

        const Unit *field_start = ptr;
        // The field ends at the matching brace. In {a:{w}} the depth goes 1, 2, 1, 0 and the field
        // text is a:{w}; expand then makes render_field build the specification before using it.
        Ov_ssize_t depth = 1;
        while (ptr < end) {
            c = *ptr++;
            if (c == '{') {
                piece->expand = true;
                depth++;
            } else if (c == '}' && --depth == 0) {
                break;
            }
        }
        if (depth > 0) {
            OvErr_SetString(OvExc_ValueError, "unmatched '{' in format");
            return -1;
        }
        piece->field_present = true;
        return parse_field(field_start, ptr - 1, piece) ? 1 : -1;
    }

private:
    // Splits the text of a field into name, conversion and specification.
    static bool parse_field(const Unit *p, const Unit *fend, MarkupPiece<Unit> *piece)
    {
        piece->field_name.start = p;
        while (p < fend && *p != '!' && *p != ':')
            p++;
        piece->field_name.end = p;
        // The test moves p past the separator, whichever it is. x!r:>5 gives the name x,
        // conversion r and specification >5, while x:>5 skips the conversion.
        if (p < fend && *p++ == '!') {
            if (p >= fend) {
                OvErr_SetString(OvExc_ValueError, "end of format while looking for conversion specifier");
                return false;
            }
            // Where char is signed, a byte such as 0xff would become -1 without the unsigned cast,
            // and -1 means no conversion.
            piece->conversion = (int)(std::make_unsigned_t<Unit>)*p++;
            if (p < fend && *p++ != ':') {
                OvErr_SetString(OvExc_ValueError, "expected ':' after format specifier");
                return false;
            }
        }
        // Without a ':' p equals fend, so the specification is present but empty.
        piece->format_spec.start = p;
        piece->format_spec.end = fend;
        return true;
    }
};

// The output of one build: a text object filled in place and shrunk once at the end.
template <typename T>
struct OutputBuffer {
    using Unit = typename T::Unit;
    OvObject *obj = nullptr;
    Ov_ssize_t pos = 0;
    Ov_ssize_t size = 0;
    // Extra room added at each enlargement. It doubles from 100 up to 3200, so that many small
    // appends cause few resizes.
    Ov_ssize_t increment = 100;

    bool init(Ov_ssize_t n)
    {
        obj = T::alloc(n);
        size = n;
        return obj != nullptr;
    }

    bool append(const Unit *s, Ov_ssize_t n)
    {
        if (size - pos < n) {
            Ov_ssize_t len;
            if (__builtin_add_overflow(pos, n, &len) || __builtin_add_overflow(len, increment, &len)) {
                OvErr_NoMemory();
                return false;
            }
            if (T::resize(&obj, len) < 0)
                return false;
            size = len;
            if (increment < 3200)
                increment *= 2;
        }
        copy_units(T::units(obj) + pos, s, n);
        pos += n;
        return true;
    }

    OvObject *finish()
    {
        if (T::resize(&obj, pos) < 0)
            return nullptr;
        // Moving the reference out and clearing obj leaves the destructor nothing to release.
        OvObject *r = obj;
        obj = nullptr;
        return r;
    }

    // Covers the early returns of build(); obj may be null after a failed init or resize.
    ~OutputBuffer() { Ov_XDECREF(obj); }
};

// The conversion `!c` of a field object (obj is released).
template <typename T>
OvObject *convert_field(OvObject *obj, int conversion)
{
    OvObject *r;
    if (conversion == 'r') {
        r = OvObject_Repr(obj);
    } else if (conversion == 's') {
        r = T::to_text(obj);
    } else {
        // Printable codes are shown as a character, others in hex. The reference to obj is given
        // up in this case too, so the caller must not use it after a failure.
        unsigned code = (unsigned)conversion;
        if (code >= 33 && code <= 126)
            OvErr_Format(OvExc_ValueError, "Unknown conversion specifier %c", (int)code);
        else
            OvErr_Format(OvExc_ValueError, "Unknown conversion specifier \\x%x", code);
        r = nullptr;
    }
    Ov_DECREF(obj);
    return r;
}

// Formats obj by the format-spec units and answers text of the instance's type.
template <typename T>
OvObject *render_object(OvObject *obj, const typename T::Unit *spec, Ov_ssize_t n)
{
    OvObject *formatted;
    // True from format_direct says that the type was handled, not that it worked; a null result is
    // caught below for both branches.
    if (!T::format_direct(obj, spec, n, &formatted)) {
        OvObject *spec_obj = T::from_units(spec, n);
        if (spec_obj == nullptr)
            return nullptr;
        formatted = OvObject_Format(obj, spec_obj);
        Ov_DECREF(spec_obj);
    }
    if (formatted == nullptr)
        return nullptr;
    // A __format__ may answer the other text type, so the result is converted to the instance's
    // own before its units are appended.
    OvObject *text = T::to_text(formatted);
    Ov_DECREF(formatted);
    return text;
}

template <typename T>
class FormatBuild {
    using Unit = typename T::Unit;

public:
    // Both references are borrowed and have to last as long as the build; kwargs may be null.
    FormatBuild(OvObject *args, OvObject *kwargs) : args_(args), kwargs_(kwargs) {}

    // The text of the format `input` with its fields replaced, or null.
    OvObject *build(const SubString<Unit> &input, int depth)
    {
        // format_method starts with 2, a specification with fields is built with 1, and one nested
        // inside that gets 0 and fails: {0:{1}} works, {0:{1:{2}}} does not.
        if (depth <= 0) {
            OvErr_SetString(OvExc_ValueError, "Max string recursion exceeded");
            return nullptr;
        }
        OutputBuffer<T> out;
        if (!out.init(input.size() + 100))
            return nullptr;
        MarkupIterator<T> it{input.start, input.end};
        for (;;) {
            MarkupPiece<Unit> piece;
            int r = it.next(&piece);
            if (r < 0)
                return nullptr;
            if (r == 0)
                break;
            if (!out.append(piece.literal.start, piece.literal.size()))
                return nullptr;
            if (piece.field_present && !render_field(piece, depth, &out))
                return nullptr;
        }
        return out.finish();
    }

private:
    OvObject *const args_;
    OvObject *const kwargs_;
    AutoNumber numbering_;

    OvObject *get_field_object(const SubString<Unit> &name);
    bool render_field(const MarkupPiece<Unit> &piece, int depth, OutputBuffer<T> *out);
};

// Item `index` of obj: by position for a sequence, else by the key long(index).
OvObject *getitem_index(OvObject *obj, Ov_ssize_t index)
{
    // An object that is not a sequence is asked by key, so {0[3]} on a dict looks up the number 3
    // and not the text.
    if (OvSequence_Check(obj))
        return OvSequence_GetItem(obj, index);
    OvObject *key = OvLong_FromSsize_t(index);
    if (key == nullptr)
        return nullptr;
    OvObject *r = OvObject_GetItem(obj, key);
    Ov_DECREF(key);
    return r;
}

template <typename T>
OvObject *FormatBuild<T>::get_field_object(const SubString<Unit> &name)
{
    SubString<Unit> first;
    Ov_ssize_t index;
    FieldNameIterator<T> rest;
    if (!field_name_split<T>(name, &first, &index, &rest, &numbering_))
        return nullptr;
    OvObject *obj;
    if (index == -1) {
        OvObject *key = substring_object<T>(first);
        if (key == nullptr)
            return nullptr;
        // A call without keyword arguments and a name that is not among them both end in KeyError
        // with the name.
        obj = kwargs_ != nullptr ? OvDict_GetItem(kwargs_, key) : nullptr;
        if (obj == nullptr) {
            OvErr_SetObject(OvExc_KeyError, key);
            Ov_DECREF(key);
            return nullptr;
        }
        Ov_DECREF(key);
        // OvDict_GetItem lends its result, so a reference is added; both branches then leave obj
        // owned.
        Ov_INCREF(obj);
    } else {
        obj = OvSequence_GetItem(args_, index);
        if (obj == nullptr)
            return nullptr;
    }
    for (;;) {
        bool is_attr;
        SubString<Unit> part;
        Ov_ssize_t part_index;
        int r = rest.next(&is_attr, &part, &part_index);
        if (r == 0)
            return obj;
        // next stays null after a parse error or a failed lookup, and both cases then share the
        // release of obj and the return below.
        OvObject *next = nullptr;
        if (r > 0) {
            // Digits in brackets select by number; .3 is still an attribute name, as the iterator
            // reports -1 for it.
            if (!is_attr && part_index != -1) {
                next = getitem_index(obj, part_index);
            } else {
                OvObject *key = substring_object<T>(part);
                if (key != nullptr) {
                    next = is_attr ? OvObject_GetAttr(obj, key) : OvObject_GetItem(obj, key);
                    Ov_DECREF(key);
                }
            }
        }
        // The lookup needs obj alive, so it is released only now that next holds a reference of
        // its own.
        Ov_DECREF(obj);
        if (next == nullptr)
            return nullptr;
        obj = next;
    }
}

template <typename T>
bool FormatBuild<T>::render_field(const MarkupPiece<Unit> &piece, int depth, OutputBuffer<T> *out)
{
    // The object is looked up before the specification is built, which fixes the order of
    // automatic numbers: in {:{}} the value is argument 0 and the specification argument 1.
    OvObject *obj = get_field_object(piece.field_name);
    if (obj == nullptr)
        return false;
    if (piece.conversion >= 0) {
        obj = convert_field<T>(obj, piece.conversion);
        if (obj == nullptr)
            return false;
    }
    OvObject *built = nullptr;
    const Unit *spec = piece.format_spec.start;
    Ov_ssize_t spec_len = piece.format_spec.size();
    // built owns the units that spec then points to, so it must live until render_object has
    // returned.
    if (piece.expand) {
        built = build(piece.format_spec, depth - 1);
        if (built == nullptr) {
            Ov_DECREF(obj);
            return false;
        }
        spec = T::units(built);
        spec_len = T::length(built);
    }
    OvObject *text = render_object<T>(obj, spec, spec_len);
    Ov_DECREF(obj);
    Ov_XDECREF(built);
    if (text == nullptr)
        return false;
    bool ok = out->append(T::units(text), T::length(text));
    Ov_DECREF(text);
    return ok;
}

template <typename T>
OvObject *format_method(OvObject *self, OvObject *args, OvObject *kwargs)
{
    // input points into self, which the caller has to keep alive throughout the build.
    SubString<typename T::Unit> input{T::units(self), T::units(self) + T::length(self)};
    FormatBuild<T> b(args, kwargs);
    return b.build(input, 2);
}

// ---- The parser iterators ----

template <typename T>
struct FormatterIterObject {
    OvObject_HEAD
    OvObject *text;
    // Points into the units of text, so the reference in text must last as long as this state.
    MarkupIterator<T> it;
};

template <typename T>
struct FieldNameIterObject {
    OvObject_HEAD
    OvObject *text;
    // Starts after the first part of the field name, and depends on text for its units in the same
    // way.
    FieldNameIterator<T> it;
};

// Maps an instance to its type record. The records are defined at the end of the file, since they
// need the next and dealloc functions below.
template <typename T>
OvTypeObject *formatter_iter_type();
template <typename T>
OvTypeObject *fieldname_iter_type();

template <>
OvTypeObject *formatter_iter_type<StrText>() { return &_OvStringFormatterIter_Type; }
template <>
OvTypeObject *formatter_iter_type<UnicodeText>() { return &_OvUnicodeFormatterIter_Type; }
template <>
OvTypeObject *fieldname_iter_type<StrText>() { return &_OvStringFieldNameIter_Type; }
template <>
OvTypeObject *fieldname_iter_type<UnicodeText>() { return &_OvUnicodeFieldNameIter_Type; }

// A new iterator object of record R and type tp over text (a new reference to it is kept).
template <typename R>
R *new_iterator(OvTypeObject *tp, OvObject *text)
{
    // Raw memory, for which no constructors run: the header and text are filled in here, but the
    // parser state is not, so the caller must set it before the object is used.
    R *it = (R *)OvObject_Malloc(sizeof(R));
    if (it == nullptr) {
        OvErr_NoMemory();
        return nullptr;
    }
    it->ob_refcnt = 1;
    it->ob_type = tp;
    Ov_INCREF(text);
    it->text = text;
    return it;
}

template <typename R>
void iterator_dealloc(OvObject *self)
{
    R *it = (R *)self;
    Ov_XDECREF(it->text);
    OvObject_Free(self);
}

template <typename T>
OvObject *formatter_iter_next(OvObject *self)
{
    auto *it = (FormatterIterObject<T> *)self;
    MarkupPiece<typename T::Unit> piece;
    // 0 and -1 both answer null. At the end no exception is set, which the iteration protocol
    // takes as finished, while a parse error leaves its ValueError.
    if (it->it.next(&piece) <= 0)
        return nullptr;
    OvObject *literal = substring_object<T>(piece.literal);
    OvObject *name = nullptr, *spec = nullptr, *conversion = nullptr;
    OvObject *result = nullptr;
    if (literal == nullptr)
        return nullptr;
    // a{x!r:>5} yields (a, x, >5, r). A piece without a field yields its literal and three Nones;
    // a field without a specification yields an empty text there, not None.
    if (piece.field_present) {
        name = substring_object<T>(piece.field_name);
        spec = substring_object<T>(piece.format_spec);
        if (piece.conversion < 0) {
            Ov_INCREF(Ov_None);
            conversion = Ov_None;
        } else {
            typename T::Unit u = (typename T::Unit)piece.conversion;
            conversion = T::from_units(&u, 1);
        }
    } else {
        // One reference per variable, because the three are released one by one below.
        Ov_INCREF(Ov_None);
        Ov_INCREF(Ov_None);
        Ov_INCREF(Ov_None);
        name = spec = conversion = Ov_None;
    }
    if (name != nullptr && spec != nullptr && conversion != nullptr)
        result = OvTuple_Pack(4, literal, name, spec, conversion);
    // The tuple takes references of its own, so the parts are released on success and failure
    // alike.
    Ov_DECREF(literal);
    Ov_XDECREF(name);
    Ov_XDECREF(spec);
    Ov_XDECREF(conversion);
    return result;
}

template <typename T>
OvObject *fieldname_iter_next(OvObject *self)
{
    auto *it = (FieldNameIterObject<T> *)self;
    bool is_attr;
    SubString<typename T::Unit> name;
    Ov_ssize_t index;
    if (it->it.next(&is_attr, &name, &index) <= 0)
        return nullptr;
    // [3] yields (False, 3) with the number as a long, and .x yields (True, x).
    OvObject *key = index != -1 ? OvLong_FromSsize_t(index) : substring_object<T>(name);
    if (key == nullptr)
        return nullptr;
    OvObject *result = OvTuple_Pack(2, is_attr ? Ov_True : Ov_False, key);
    Ov_DECREF(key);
    return result;
}

template <typename T>
OvObject *formatter_parser(OvObject *self)
{
    auto *it = new_iterator<FormatterIterObject<T>>(formatter_iter_type<T>(), self);
    if (it == nullptr)
        return nullptr;
    it->it.ptr = T::units(self);
    it->it.end = T::units(self) + T::length(self);
    return (OvObject *)it;
}

template <typename T>
OvObject *field_name_split_method(OvObject *self)
{
    SubString<typename T::Unit> whole{T::units(self), T::units(self) + T::length(self)};
    SubString<typename T::Unit> first;
    Ov_ssize_t index;
    FieldNameIterator<T> rest;
    // Without a numbering state an empty first part stays at -1 and comes back as an empty text
    // instead of a number.
    if (!field_name_split<T>(whole, &first, &index, &rest, nullptr))
        return nullptr;
    OvObject *first_obj = index != -1 ? OvLong_FromSsize_t(index) : substring_object<T>(first);
    if (first_obj == nullptr)
        return nullptr;
    auto *it = new_iterator<FieldNameIterObject<T>>(fieldname_iter_type<T>(), self);
    if (it == nullptr) {
        Ov_DECREF(first_obj);
        return nullptr;
    }
    // rest points into self, and new_iterator has stored a reference to self, so the pointers stay
    // valid for the life of the iterator.
    it->it = rest;
    OvObject *result = OvTuple_Pack(2, first_obj, (OvObject *)it);
    // The tuple holds its own references, so both objects are released whether or not it was made.
    Ov_DECREF(first_obj);
    Ov_DECREF((OvObject *)it);
    return result;
}

// Holds just the end marker: the iterators work through their type slots and add no named methods.
OvMethodDef iterator_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const char _OvString_FormatDoc[] =
    "S.format(*args, **kwargs) -> string\n\nReturn a formatted version of S, using substitutions from "
    "args and kwargs.\nThe substitutions are identified by braces ('{' and '}').";
const char _OvUnicode_FormatDoc[] =
    "S.format(*args, **kwargs) -> unicode\n\nReturn a formatted version of S, using substitutions from "
    "args and kwargs.\nThe substitutions are identified by braces ('{' and '}').";

OvObject *_OvString_FormatMethod(OvObject *self, OvObject *args, OvObject *kwargs)
{
    return format_method<StrText>(self, args, kwargs);
}

OvObject *_OvString_FormatterParser(OvObject *self, OvObject *) { return formatter_parser<StrText>(self); }

OvObject *_OvString_FormatterFieldNameSplit(OvObject *self, OvObject *)
{
    return field_name_split_method<StrText>(self);
}

OvObject *_OvUnicode_FormatMethod(OvObject *self, OvObject *args, OvObject *kwargs)
{
    return format_method<UnicodeText>(self, args, kwargs);
}

OvObject *_OvUnicode_FormatterParser(OvObject *self, OvObject *) { return formatter_parser<UnicodeText>(self); }

OvObject *_OvUnicode_FormatterFieldNameSplit(OvObject *self, OvObject *)
{
    return field_name_split_method<UnicodeText>(self);
}

namespace {

// The type record of a parser iterator with record R and next operation Next.
template <typename R, OvObject *(*Next)(OvObject *)>
constexpr OvTypeObject iterator_type(const char *name)
{
    // Because the function is constexpr, the records below can be filled in at compile time, as
    // constinit demands, and are ready before other code runs.
    return OvTypeObject{
        .ob_refcnt = 1,
        .ob_type = &OvType_Type,
        .ob_size = 0,
        .tp_name = name,
        .tp_basicsize = (Ov_ssize_t)sizeof(R),
        .tp_itemsize = 0,
        .tp_dealloc = iterator_dealloc<R>,
        .tp_getattro = OvObject_GenericGetAttr,
        .tp_flags = Ov_TPFLAGS_DEFAULT,
        .tp_iter = OvObject_SelfIter,
        .tp_iternext = Next,
        .tp_methods = iterator_methods,
    };
}

}  // namespace

// The str and unicode versions share a type name but need separate records, because their object
// layouts and next functions are separate template instances.
constinit OvTypeObject _OvStringFormatterIter_Type =
    iterator_type<FormatterIterObject<StrText>, formatter_iter_next<StrText>>("formatteriterator");
constinit OvTypeObject _OvStringFieldNameIter_Type =
    iterator_type<FieldNameIterObject<StrText>, fieldname_iter_next<StrText>>("fieldnameiterator");
constinit OvTypeObject _OvUnicodeFormatterIter_Type =
    iterator_type<FormatterIterObject<UnicodeText>, formatter_iter_next<UnicodeText>>("formatteriterator");
constinit OvTypeObject _OvUnicodeFieldNameIter_Type =
    iterator_type<FieldNameIterObject<UnicodeText>, fieldname_iter_next<UnicodeText>>("fieldnameiterator");

