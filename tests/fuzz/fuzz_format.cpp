// Formatting with fuzzed format texts: format(value, spec) for values of each built-in kind,
// the % operator of str and unicode over a tuple and over a mapping of arguments, and the
// format method over both.
#include <limits>

#include "fuzz.h"

namespace {

// The values, made once: numbers of each kind and size, text, containers, None; the mapping
// is the last but one.
OvObject *values()
{
    static OvObject *v = nullptr;
    if (v != nullptr)
        return v;
    Ov_INCREF(Ov_None);
    OvObject *items[] = {
        OvInt_FromLong(0),
        OvInt_FromLong(-123456),
        OvLong_FromString((char *)"-98765432109876543210", nullptr, 10),
        OvFloat_FromDouble(1.5),
        OvFloat_FromDouble(-0.0),
        OvFloat_FromDouble(1e300),
        OvFloat_FromDouble(std::numeric_limits<double>::infinity()),
        OvFloat_FromDouble(std::numeric_limits<double>::quiet_NaN()),
        OvComplex_FromDoubles(1.5, -2.0),
        OvString_FromString("text"),
        OvUnicodeUCS2_DecodeASCII("unicode", 7, nullptr),
        OvBool_FromLong(1),
        OvTuple_New(0),
        Ov_BuildValue("{s:i,s:s}", "a", 1, "b", "bee"),
        Ov_None,
    };
    const Ov_ssize_t n = (Ov_ssize_t)(sizeof items / sizeof items[0]);
    v = OvTuple_New(n);
    for (Ov_ssize_t i = 0; i < n; i++)
        OvTuple_SET_ITEM(v, i, items[i]);
    return v;
}

// The format method expands fields nested in a spec ("{0:1{0}{0}{0}}"), so the values can make
// a long run of digits that the text does not show: inputs with a spec that nests more than
// one field, or a field beside digits, are not tried either.
bool nests_wide(OvObject *text)
{
    OvObject *it = OvObject_CallMethod(text, "_formatter_parser", nullptr);
    OvObject *piece;
    bool wide = false;
    while (!wide && it != nullptr && (piece = OvIter_Next(it)) != nullptr) {
        OvObject *spec = OvTuple_GET_ITEM(piece, 2);
        OvObject *s = spec != Ov_None ? OvObject_Str(spec) : nullptr;
        if (s != nullptr) {
            int fields = 0, digits = 0;
            for (const char *p = OvString_AS_STRING(s); *p; p++) {
                fields += *p == '{';
                digits += *p >= '0' && *p <= '9';
            }
            wide = fields > 1 || (fields == 1 && digits > 0);
            Ov_DECREF(s);
        }
        Ov_DECREF(piece);
    }
    Ov_XDECREF(it);
    OvErr_Clear();  // a text the parser refuses fails the format call the same way
    return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    // A width or precision of seven digits or more only asks for memory.
    if (fuzz::asks_for_memory(in.data, in.size))
        return 0;
    OvObject *args = values();
    Ov_ssize_t nvalues = OvTuple_GET_SIZE(args);
    OvObject *mapping = OvTuple_GET_ITEM(args, nvalues - 2);
    bool unicode = (in.selector & 0x80) != 0;
    OvObject *text = unicode ? OvUnicodeUCS2_DecodeLatin1(in.data, (Ov_ssize_t)in.size, nullptr)
                             : OvString_FromStringAndSize(in.data, (Ov_ssize_t)in.size);
    if (text == nullptr) {
        fuzz::done(nullptr);
        return 0;
    }
    switch ((in.selector >> 5) & 3) {
    case 0:  // format(value, spec)
        fuzz::done(OvObject_Format(OvTuple_GET_ITEM(args, (in.selector & 0x1F) % nvalues), text));
        break;
    case 1:  // text % (values...), or % one value
        if (in.selector & 1)
            fuzz::done(unicode ? OvUnicodeUCS2_Format(text, args) : OvString_Format(text, args));
        else
            fuzz::done(unicode ? OvUnicodeUCS2_Format(text, mapping)
                               : OvString_Format(text, mapping));
        break;
    default: {  // text.format(*values, **mapping)
        if (nests_wide(text))
            break;
        OvObject *method = OvObject_GetAttrString(text, "format");
        fuzz::done(method != nullptr ? OvObject_Call(method, args, mapping) : nullptr);
        Ov_XDECREF(method);
        break;
    }
    }
    Ov_DECREF(text);
    return 0;
}
