// Argument parsing: the positional format driver and the unpacking helpers.
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\getargs");

namespace {

constexpr int FLAG_SIZE_T = 2;
constexpr int MAX_LEVELS = 32;

// Converts one argument against the unit at *p_format. On failure returns the unit's message
// (the expected text, or a complete message when it starts with "("); null on success.
const char *convertitem(OvObject *arg, const char **p_format, va_list *p_va, int flags,
                        int *levels, char *msgbuf, size_t bufsize);

// "must be X, not Y", or the expected text itself when it is a complete message.
const char *converterr(const char *expected, OvObject *arg, char *msgbuf, size_t bufsize)
{
    if (expected[0] == '(')
        return expected;
    OvOS_snprintf(msgbuf, bufsize, "must be %.50s, not %.50s", expected,
                  arg == Ov_None ? "None" : Ov_TYPE(arg)->tp_name);
    return msgbuf;
}

// A float (or float subclass) refused by the integer units.
bool float_argument_error(OvObject *arg)
{
    if (OvObject_TypeCheck(arg, &OvFloat_Type)) {
        OvErr_SetString(OvExc_TypeError, "integer argument expected, got float");
        return true;
    }
    return false;
}

const char *convertsimple(OvObject *arg, const char **p_format, va_list *p_va, int flags,
                          char *msgbuf, size_t bufsize)
{
    const char *format = *p_format;
    char c = *format++;
    switch (c) {
    case 'i':
    case 'l': {
        Ov_long *p = va_arg(*p_va, Ov_long *);
        if (float_argument_error(arg))
            return converterr(c == 'i' ? "integer<i>" : "integer<l>", arg, msgbuf, bufsize);
        Ov_long v = OvInt_AsLong(arg);
        if (v == -1 && OvErr_Occurred())
            return converterr(c == 'i' ? "integer<i>" : "integer<l>", arg, msgbuf, bufsize);
        *p = v;
        break;
    }
    case 'n': {
        Ov_ssize_t *p = va_arg(*p_va, Ov_ssize_t *);
        if (float_argument_error(arg))
            return converterr("integer<n>", arg, msgbuf, bufsize);
        Ov_ssize_t v = OvInt_AsSsize_t(arg);
        if (v == -1 && OvErr_Occurred())
            return converterr("integer<n>", arg, msgbuf, bufsize);
        *p = v;
        break;
    }
    case 'O':
        if (*format == '!') {
            OvTypeObject *type = va_arg(*p_va, OvTypeObject *);
            OvObject **p = va_arg(*p_va, OvObject **);
            format++;
            if (!OvType_IsSubtype(Ov_TYPE(arg), type))
                return converterr(type->tp_name, arg, msgbuf, bufsize);
            *p = arg;
        } else if (*format == '&') {
            typedef int (*converter)(OvObject *, void *);
            converter convert = va_arg(*p_va, converter);
            void *addr = va_arg(*p_va, void *);
            format++;
            if (!(*convert)(arg, addr))
                return converterr("(unspecified)", arg, msgbuf, bufsize);
        } else if (*format == '?') {
            typedef int (*predicate)(OvObject *);
            predicate pred = va_arg(*p_va, predicate);
            OvObject **p = va_arg(*p_va, OvObject **);
            format++;
            if (!(*pred)(arg))
                return converterr("(unspecified)", arg, msgbuf, bufsize);
            *p = arg;
        } else {
            *va_arg(*p_va, OvObject **) = arg;
        }
        break;
    default:
        return converterr("(impossible<bad format char>)", arg, msgbuf, bufsize);
    }
    (void)flags;
    *p_format = format;
    return nullptr;
}

const char *convertitem(OvObject *arg, const char **p_format, va_list *p_va, int flags,
                        int *levels, char *msgbuf, size_t bufsize)
{
    const char *format = *p_format;
    const char *msg;
    // Nested groups arrive with the sequence protocol; a unit converts one argument.
    msg = convertsimple(arg, &format, p_va, flags, msgbuf, bufsize);
    if (msg != nullptr)
        levels[0] = 0;
    if (msg == nullptr)
        *p_format = format;
    return msg;
}

// Raises the composed conversion error unless an exception already stands.
void seterror(int iarg, const char *msg, int *levels, const char *fname, const char *message)
{
    if (OvErr_Occurred())
        return;
    if (message != nullptr) {
        OvErr_SetString(OvExc_TypeError, message);
        return;
    }
    char buf[512];
    size_t len = 0;
    buf[0] = '\0';
    if (fname != nullptr) {
        OvOS_snprintf(buf, sizeof(buf), "%.200s() ", fname);
        len = strlen(buf);
    }
    if (iarg != 0) {
        OvOS_snprintf(buf + len, sizeof(buf) - len, "argument %d", iarg);
        len += strlen(buf + len);
        for (int i = 0; i < MAX_LEVELS && levels[i] > 0 && len < 220; i++) {
            OvOS_snprintf(buf + len, sizeof(buf) - len, ", item %d", levels[i] - 1);
            len += strlen(buf + len);
        }
    } else {
        OvOS_snprintf(buf + len, sizeof(buf) - len, "argument");
        len += strlen(buf + len);
    }
    OvOS_snprintf(buf + len, sizeof(buf) - len, " %.256s", msg);
    OvErr_SetString(OvExc_TypeError, buf);
}

int vgetargs(OvObject *args, const char *format, va_list *p_va, int flags)
{
    const char *formatsave = format;
    const char *fname = nullptr, *message = nullptr;
    int min = -1, max = 0, level = 0;
    bool endfmt = false;
    char msgbuf[256];
    int levels[MAX_LEVELS];

    // Count the units and find the name or replacement message.
    while (!endfmt) {
        int c = *format++;
        switch (c) {
        case '(':
            if (level == 0)
                max++;
            level++;
            if (level >= 30)
                Ov_FatalError("too many tuple nesting levels in argument format string");
            break;
        case ')':
            if (level == 0)
                Ov_FatalError("excess ')' in getargs format");
            level--;
            break;
        case '\0':
            endfmt = true;
            break;
        case ':':
            fname = format;
            endfmt = true;
            break;
        case ';':
            message = format;
            endfmt = true;
            break;
        default:
            if (level == 0) {
                if (c == 'O' || (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && c != 'e'))
                    max++;
                else if (c == '|')
                    min = max;
            }
            break;
        }
    }
    if (level != 0)
        Ov_FatalError("missing ')' in getargs format");
    if (min < 0)
        min = max;
    format = formatsave;

    if (!OvTuple_Check(args)) {
        OvErr_SetString(OvExc_SystemError, "new style getargs format but argument is not a tuple");
        return 0;
    }
    Ov_ssize_t len = OvTuple_GET_SIZE(args);
    if (len < min || max < len) {
        if (message == nullptr) {
            OvOS_snprintf(msgbuf, sizeof(msgbuf), "%.150s%s takes %s %d argument%s (%ld given)",
                          fname == nullptr ? "function" : fname, fname == nullptr ? "" : "()",
                          min == max ? "exactly" : len < min ? "at least" : "at most",
                          len < min ? min : max, (len < min ? min : max) == 1 ? "" : "s",
                          (Ov_long)len);
            message = msgbuf;
        }
        OvErr_SetString(OvExc_TypeError, message);
        return 0;
    }
    for (Ov_ssize_t i = 0; i < len; i++) {
        if (*format == '|')
            format++;
        const char *msg = convertitem(OvTuple_GET_ITEM(args, i), &format, p_va, flags, levels,
                                      msgbuf, sizeof(msgbuf));
        if (msg != nullptr) {
            seterror((int)i + 1, msg, levels, fname, message);
            return 0;
        }
    }
    char c = *format;
    if (c != '\0' && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && c != '(' && c != '|' &&
        c != ':' && c != ';') {
        OvErr_Format(OvExc_SystemError, "bad format string: %.200s", formatsave);
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

int OvArg_ParseTuple(OvObject *args, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    int r = vgetargs(args, format, &va, 0);
    va_end(va);
    return r;
}

int _OvArg_ParseTuple_SizeT(OvObject *args, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    int r = vgetargs(args, format, &va, FLAG_SIZE_T);
    va_end(va);
    return r;
}

int OvArg_VaParse(OvObject *args, const char *format, va_list va)
{
    va_list lva;
    va_copy(lva, va);
    int r = vgetargs(args, format, &lva, 0);
    va_end(lva);
    return r;
}

int _OvArg_VaParse_SizeT(OvObject *args, const char *format, va_list va)
{
    va_list lva;
    va_copy(lva, va);
    int r = vgetargs(args, format, &lva, FLAG_SIZE_T);
    va_end(lva);
    return r;
}

int OvArg_UnpackTuple(OvObject *args, const char *name, Ov_ssize_t min, Ov_ssize_t max, ...)
{
    if (!OvTuple_Check(args)) {
        OvErr_SetString(OvExc_SystemError, "OvArg_UnpackTuple() argument list is not a tuple");
        return 0;
    }
    Ov_ssize_t l = OvTuple_GET_SIZE(args);
    if (l < min || l > max) {
        const char *bound = min == max ? "" : l < min ? "at least " : "at most ";
        Ov_ssize_t n = l < min ? min : max;
        if (name != nullptr)
            OvErr_Format(OvExc_TypeError, "%s expected %s%zd arguments, got %zd", name, bound, n, l);
        else
            OvErr_Format(OvExc_TypeError, "unpacked tuple should have %s%zd elements, but has %zd",
                         bound, n, l);
        return 0;
    }
    va_list vargs;
    va_start(vargs, max);
    for (Ov_ssize_t i = 0; i < l; i++) {
        OvObject **o = va_arg(vargs, OvObject **);
        *o = OvTuple_GET_ITEM(args, i);
    }
    va_end(vargs);
    return 1;
}

int _OvArg_NoKeywords(const char *funcname, OvObject *kw)
{
    if (kw == nullptr)
        return 1;
    if (!OvDict_CheckExact(kw)) {
        OvErr_BadInternalCallHere();
        return 0;
    }
    if (OvDict_Size(kw) == 0)
        return 1;
    OvErr_Format(OvExc_TypeError, "%s does not take keyword arguments", funcname);
    return 0;
}

}  // extern "C"
