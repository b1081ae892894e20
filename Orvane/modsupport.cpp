// Value building from a format and native values, calls with built arguments, and the
// helpers with which modules create themselves and add their attributes.
#include "internal/core.h"
#include "internal/modsupport.h"

// Turns a format string and matching native arguments into objects, calls callables with such
// objects, and fills modules with functions, docstrings and constants. Building is a recursive
// descent: countformat sizes a group, do_mkvalue consumes one unit, and the tuple, list and dict
// builders call back into it for their elements. All of them advance one shared format pointer and
// one shared va_list, so units must be consumed strictly left to right, even after a failure. The
// public entry points differ mainly in whether '#' lengths are read as int or Ov_ssize_t.
OV_SOURCE_FILE("Orvane\\modsupport");

namespace {

// Declared ahead because do_mkvalue and the group builders call each other.
OvObject *do_mkvalue(const char **p_format, va_list *p_va, int flags);

// Units at the current bracket level up to endchar; a bracket counts as one unit.
Ov_ssize_t countformat(const char *format, int endchar)
{
    // For "(ii)s#" up to the terminator the count is 2: the bracket counts once, its contents are
    // skipped at level 1, and '#' only modifies the 's' before it.
    Ov_ssize_t count = 0;
    int level = 0;
    // Inside a nested bracket endchar is not a stop, so the ')' of an inner tuple does not end the
    // outer one. The terminator inside a bracket, or before the expected closer, reaches the error
    // case.
    while (level > 0 || *format != endchar) {
        switch (*format) {
        case '\0':
            OvErr_SetString(OvExc_SystemError, "unmatched paren in format");
            return -1;
        case '(':
        case '[':
        case '{':
            if (level == 0)
                count++;
            level++;
            break;
        case ')':
        case ']':
        case '}':
            level--;
            break;
        case '#':
        case '&':
        case ',':
        case ':':
        case ' ':
        case '\t':
            break;
        default:
            if (level == 0)
                count++;
        }
        format++;
    }
    return count;
}

// After a failure: builds and drops the group's remaining n units so that every stolen
// reference is consumed and every converter runs once, keeping the first exception; then
// steps over the closing character when it is there.
void do_ignore(const char **p_format, va_list *p_va, int endchar, Ov_ssize_t n, int flags)
{
    // The pending exception is set aside before each build, so a unit runs with no exception set,
    // and whatever it raises is replaced by the saved one on restore.
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *type, *value, *tb;
        OvErr_Fetch(&type, &value, &tb);
        OvObject *w = do_mkvalue(p_format, p_va, flags);
        OvErr_Restore(type, value, tb);
        Ov_XDECREF(w);
    }
    if (**p_format == endchar && endchar != '\0')
        ++*p_format;
}

// The closing character must follow the group's last unit.
bool close_group(const char **p_format, int endchar)
{
    // countformat tracks depth but not bracket kinds, so a mix such as "(i])" still counts one
    // unit; the mismatch is caught here, where ']' stands in place of ')'.
    if (**p_format != endchar) {
        OvErr_SetString(OvExc_SystemError, "Unmatched paren in format");
        return false;
    }
    // At the top level endchar is the terminator, and the pointer stays on it instead of moving
    // past the string.
    if (endchar != '\0')
        ++*p_format;
    return true;
}

OvObject *do_mktuple(const char **p_format, va_list *p_va, int endchar, Ov_ssize_t n, int flags)
{
    // A negative count means countformat has already set the exception, so there is no known
    // number of units to drain.
    if (n < 0)
        return nullptr;
    OvObject *v = OvTuple_New(n);
    if (v == nullptr) {
        do_ignore(p_format, p_va, endchar, n, flags);
        return nullptr;
    }
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *w = do_mkvalue(p_format, p_va, flags);
        if (w == nullptr) {
            // The failed unit has already been consumed, hence the extra 1: with n = 3 and a
            // failure at i = 0, two units are left to drain.
            do_ignore(p_format, p_va, endchar, n - i - 1, flags);
            Ov_DECREF(v);
            return nullptr;
        }
        // The tuple takes over the reference to w, so w is not released here and dropping v on a
        // later failure releases it too.
        OvTuple_SET_ITEM(v, i, w);
    }
    if (!close_group(p_format, endchar)) {
        Ov_DECREF(v);
        return nullptr;
    }
    return v;
}

OvObject *do_mklist(const char **p_format, va_list *p_va, int endchar, Ov_ssize_t n, int flags)
{
    // Same protocol as do_mktuple: a negative count arrives with its exception set, and each
    // stored item's reference passes to the list.
    if (n < 0)
        return nullptr;
    OvObject *v = OvList_New(n);
    if (v == nullptr) {
        do_ignore(p_format, p_va, endchar, n, flags);
        return nullptr;
    }
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *w = do_mkvalue(p_format, p_va, flags);
        if (w == nullptr) {
            do_ignore(p_format, p_va, endchar, n - i - 1, flags);
            Ov_DECREF(v);
            return nullptr;
        }
        OvList_SET_ITEM(v, i, w);
    }
    if (!close_group(p_format, endchar)) {
        Ov_DECREF(v);
        return nullptr;
    }
    return v;
}

OvObject *do_mkdict(const char **p_format, va_list *p_va, int endchar, Ov_ssize_t n, int flags)
{
    if (n < 0)
        return nullptr;
    // n counts keys and values together, so "{s:i,s:i}" gives 4. The ':' and ',' are skipped as
    // separators and do not enforce pairing; only this parity test does.
    if (n % 2 != 0) {
        OvErr_SetString(OvExc_SystemError, "Bad dict format");
        do_ignore(p_format, p_va, endchar, n, flags);
        return nullptr;
    }
    OvObject *d = OvDict_New();
    if (d == nullptr) {
        do_ignore(p_format, p_va, endchar, n, flags);
        return nullptr;
    }
    for (Ov_ssize_t i = 0; i < n; i += 2) {
        OvObject *k = do_mkvalue(p_format, p_va, flags);
        if (k == nullptr) {
            // Only the key has been consumed, so its value is still to be drained: with n = 4 and
            // a failure at i = 2, one unit remains.
            do_ignore(p_format, p_va, endchar, n - i - 1, flags);
            Ov_DECREF(d);
            return nullptr;
        }
        OvObject *v = do_mkvalue(p_format, p_va, flags);
        if (v == nullptr) {
            // Key and value are both consumed by now, so the remainder is n - i - 2, as it also is
            // when storing the pair fails.
            do_ignore(p_format, p_va, endchar, n - i - 2, flags);
            Ov_DECREF(k);
            Ov_DECREF(d);
            return nullptr;
        }
        int err = OvDict_SetItem(d, k, v);
        // Unlike the tuple and list slots, the dict holds its own references, so both of these are
        // released whether or not the store worked.
        Ov_DECREF(k);
        Ov_DECREF(v);
        if (err < 0) {
            do_ignore(p_format, p_va, endchar, n - i - 2, flags);
            Ov_DECREF(d);
            return nullptr;
        }
    }
    if (!close_group(p_format, endchar)) {
        Ov_DECREF(d);
        return nullptr;
    }
    return d;
}

// An unsigned 32-bit value: an int when it fits one, else a long.
OvObject *from_unsigned(Ov_ulong n)
{
    // With a 32-bit Ov_long, 2147483647 stays an int while 2147483648 becomes a long; casting the
    // latter would turn it negative.
    if (n > (Ov_ulong)OV_LONG_MAX)
        return OvLong_FromUnsignedLong(n);
    return OvInt_FromLong((Ov_long)n);
}

OvObject *do_mkvalue(const char **p_format, va_list *p_va, int flags)
{
    // Consumes exactly one unit together with its arguments; the loop repeats only to step over
    // separators. The result is a new reference, or null on failure.
    for (;;) {
        char c = *(*p_format)++;
        switch (c) {
        case '(':
            // The pointer is already past the opening bracket, so the count covers just the
            // contents up to the matching closer.
            return do_mktuple(p_format, p_va, ')', countformat(*p_format, ')'), flags);
        case '[':
            return do_mklist(p_format, p_va, ']', countformat(*p_format, ']'), flags);
        case '{':
            return do_mkdict(p_format, p_va, '}', countformat(*p_format, '}'), flags);
        case 'b':
        case 'B':
        case 'h':
        case 'i':
            // Types narrower than int are promoted when passed through an ellipsis, so they must
            // be read back as int.
            return OvInt_FromLong((Ov_long)va_arg(*p_va, int));
        case 'H':
            // The cast keeps the low 16 bits, so an argument of 65537 gives 1 and the result is
            // never negative.
            return OvInt_FromLong((Ov_long)(unsigned short)va_arg(*p_va, unsigned int));
        case 'I':
            return from_unsigned((Ov_ulong)va_arg(*p_va, unsigned int));
        case 'n':
            return OvInt_FromSsize_t(va_arg(*p_va, Ov_ssize_t));
        case 'l':
            return OvInt_FromLong(va_arg(*p_va, Ov_long));
        case 'k':
            return from_unsigned(va_arg(*p_va, Ov_ulong));
        case 'L':
            return OvLong_FromLongLong(va_arg(*p_va, Ov_longlong));
        case 'K':
            return OvLong_FromUnsignedLongLong(va_arg(*p_va, Ov_ulonglong));
        case 'f':
        case 'd':
            // A float argument arrives promoted to double, so both codes read the same type.
            return OvFloat_FromDouble(va_arg(*p_va, double));
        case 'D':
            return OvComplex_FromCComplex(*va_arg(*p_va, Ov_complex *));
        case 'c': {
            char p = (char)va_arg(*p_va, int);
            return OvString_FromStringAndSize(&p, 1);
        }
        case 's':
        case 'z': {
            const char *str = va_arg(*p_va, const char *);
            Ov_ssize_t n = -1;
            if (**p_format == '#') {
                ++*p_format;
                // The width read must match what the caller passed, or this argument and those
                // after it are misread; the flag comes from the entry point used.
                if (flags & OV_FLAG_SIZE_T)
                    n = va_arg(*p_va, Ov_ssize_t);
                else
                    n = va_arg(*p_va, int);
            }
            // Tested only after the length has been read, so a null string with '#' still leaves
            // the va_list at the next unit's argument.
            if (str == nullptr) {
                Ov_RETURN_NONE;
            }
            // Reached without '#' or with a negative length, both of which mean the string ends at
            // its first zero byte. An explicit length may include zero bytes.
            if (n < 0) {
                size_t m = strlen(str);
                if (m > (size_t)OV_SSIZE_T_MAX) {
                    OvErr_SetString(OvExc_OverflowError, "string too long for Orvane string");
                    return nullptr;
                }
                n = (Ov_ssize_t)m;
            }
            return OvString_FromStringAndSize(str, n);
        }
        case 'u': {
            const Ov_UCS2 *units = va_arg(*p_va, const Ov_UCS2 *);
            Ov_ssize_t n = -1;
            if (**p_format == '#') {
                ++*p_format;
                if (flags & OV_FLAG_SIZE_T)
                    n = va_arg(*p_va, Ov_ssize_t);
                else
                    n = va_arg(*p_va, int);
            }
            if (units == nullptr) {
                Ov_RETURN_NONE;
            }
            // The length counts Ov_UCS2 units, not bytes, and stops before the first zero unit.
            if (n < 0) {
                n = 0;
                while (units[n] != 0)
                    n++;
            }
            return OvUnicodeUCS2_FromUnicode(units, n);
        }
        case 'N':
        case 'S':
        case 'O':
            // With '&' the three codes behave alike: the function comes first, then its argument,
            // and the function's result is returned as it is, null included.
            if (**p_format == '&') {
                typedef OvObject *(*converter)(void *);
                converter func = va_arg(*p_va, converter);
                void *arg = va_arg(*p_va, void *);
                ++*p_format;
                return (*func)(arg);
            } else {
                OvObject *v = va_arg(*p_va, OvObject *);
                if (v != nullptr) {
                    // 'N' hands the caller's reference over to the result, while 'O' and 'S' add
                    // one so that the caller keeps its own.
                    if (c != 'N')
                        Ov_INCREF(v);
                } else if (!OvErr_Occurred()) {
                    // A null from a failed call keeps that call's exception.
                    OvErr_SetString(OvExc_SystemError, "NULL object passed to Ov_BuildValue");
                }
                return v;
            }
        case ':':
        case ',':
        case ' ':
        case '\t':
            break;
        default:
            OvErr_SetString(OvExc_SystemError, "bad format char passed to Ov_BuildValue");
            return nullptr;
        }
    }
}

}  // namespace

OvObject *_Ov_VaBuildValueWithFlags(const char *format, va_list va, int flags)
{
    const char *f = format;
    // The count picks the shape: "" gives None, "i" a bare int, "(i)" a tuple of one, and "ii" a
    // tuple of two without any brackets.
    Ov_ssize_t n = countformat(f, '\0');
    if (n < 0)
        return nullptr;
    if (n == 0)
        Ov_RETURN_NONE;
    va_list lva;
    // A va_list parameter may have decayed to a pointer, so its address would have the wrong type
    // for the builders. The local copy avoids that and leaves the caller to end its own list.
    va_copy(lva, va);
    OvObject *v = n == 1 ? do_mkvalue(&f, &lva, flags) : do_mktuple(&f, &lva, '\0', n, flags);
    va_end(lva);
    return v;
}

extern "C" {

// Dotted name that Ov_InitModule4_64 uses in place of a matching short name, and then clears.
const char *_Ov_PackageContext = nullptr;

// Lengths given for '#' must be passed as int; _Ov_BuildValue_SizeT takes them as Ov_ssize_t.
OvObject *Ov_BuildValue(const char *format, ...)
{
    va_list va;
    va_start(va, format);
    OvObject *v = _Ov_VaBuildValueWithFlags(format, va, 0);
    va_end(va);
    return v;
}

OvObject *_Ov_BuildValue_SizeT(const char *format, ...)
{
    va_list va;
    va_start(va, format);
    OvObject *v = _Ov_VaBuildValueWithFlags(format, va, OV_FLAG_SIZE_T);
    va_end(va);
    return v;
}

OvObject *Ov_VaBuildValue(const char *format, va_list va)
{
    return _Ov_VaBuildValueWithFlags(format, va, 0);
}

OvObject *_Ov_VaBuildValue_SizeT(const char *format, va_list va)
{
    return _Ov_VaBuildValueWithFlags(format, va, OV_FLAG_SIZE_T);
}

}  // extern "C"

namespace {

// Calls callable with the tuple built from the format; anything but a tuple is refused.
OvObject *call_with_built_args(OvObject *callable, const char *format, va_list va)
{
    OvObject *args = _Ov_VaBuildValueWithFlags(format, va, 0);
    if (args == nullptr)
        return nullptr;
    // A format with a single unbracketed unit gives a bare value and is refused: "i" fails here,
    // while "(i)" and "ii" pass. An empty format gives None and is refused as well.
    if (!OvTuple_Check(args)) {
        Ov_DECREF(args);
        OvErr_SetString(OvExc_TypeError, "argument list must be a tuple");
        return nullptr;
    }
    OvObject *result = OvObject_Call(callable, args, nullptr);
    Ov_DECREF(args);
    return result;
}

}  // namespace

extern "C" {

OvObject *OvEval_CallFunction(OvObject *callable, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    OvObject *result = call_with_built_args(callable, format, va);
    va_end(va);
    return result;
}

OvObject *OvEval_CallMethod(OvObject *obj, const char *name, const char *format, ...)
{
    // The lookup returns a reference owned here, held across the call and released afterwards
    // whatever the outcome.
    OvObject *meth = OvObject_GetAttrString(obj, name);
    if (meth == nullptr)
        return nullptr;
    va_list va;
    va_start(va, format);
    OvObject *result = call_with_built_args(meth, format, va);
    va_end(va);
    Ov_DECREF(meth);
    return result;
}

OvObject *Ov_InitModule4_64(const char *name, OvMethodDef *methods, const char *doc,
                            OvObject *self, int apiver)
{
    OvThreadState *tstate = OvThreadState_Get();
    if (tstate->interp->modules == nullptr)
        Ov_FatalError("Orvane import machinery not initialized");
    // A module built for another API version is created all the same, after a warning.
    if (apiver != ORVANE_API_VERSION) {
        char message[512];
        OvOS_snprintf(message, sizeof message,
                      "Orvane C API version mismatch for module %.100s: This Orvane has API "
                      "version %d, module %.100s has version %d.",
                      name, ORVANE_API_VERSION, name, apiver);
        // A negative result means the warning was turned into an exception, which ends the
        // initialization.
        if (OvErr_WarnEx(OvExc_RuntimeWarning, message, 1) < 0)
            return nullptr;
    }
    // With the context "pkg.sub.mod" and the name "mod", the module is created as "pkg.sub.mod".
    // Clearing the context makes it serve one module only; a context without a dot, or with
    // another last part, is left in place.
    if (_Ov_PackageContext != nullptr) {
        const char *p = strrchr(_Ov_PackageContext, '.');
        if (p != nullptr && strcmp(name, p + 1) == 0) {
            name = _Ov_PackageContext;
            _Ov_PackageContext = nullptr;
        }
    }
    // Both m and its dict are borrowed references, which is why no failure path below releases
    // them; the returned module is borrowed too.
    OvObject *m = OvImport_AddModule(name);
    if (m == nullptr)
        return nullptr;
    OvObject *d = OvModule_GetDict(m);
    if (d == nullptr)
        return nullptr;
    if (methods != nullptr) {
        OvObject *modname = OvString_FromString(name);
        if (modname == nullptr)
            return nullptr;
        // The table ends at the entry whose ml_name is null. Functions stored before a failing
        // entry stay in the module's dict.
        for (OvMethodDef *ml = methods; ml->ml_name != nullptr; ml++) {
            if (ml->ml_flags & (METH_CLASS | METH_STATIC)) {
                OvErr_SetString(OvExc_ValueError,
                                "module functions cannot set METH_CLASS or METH_STATIC");
                Ov_DECREF(modname);
                return nullptr;
            }
            OvObject *v = OvCFunction_NewEx(ml, self, modname);
            if (v == nullptr || OvDict_SetItemString(d, ml->ml_name, v) != 0) {
                // Covers both failures: v is null when creation failed, and still owned here when
                // only the store failed.
                Ov_XDECREF(v);
                Ov_DECREF(modname);
                return nullptr;
            }
            Ov_DECREF(v);
        }
        Ov_DECREF(modname);
    }
    // A null doc leaves "__doc__" untouched.
    if (doc != nullptr) {
        OvObject *v = OvString_FromString(doc);
        if (v == nullptr || OvDict_SetItemString(d, "__doc__", v) != 0) {
            Ov_XDECREF(v);
            return nullptr;
        }
        Ov_DECREF(v);
    }
    return m;
}

// Takes over the reference to o on success only; after a -1 the caller still owns it and must
// release it.
int OvModule_AddObject(OvObject *m, const char *name, OvObject *o)
{
    if (!OvModule_Check(m)) {
        OvErr_SetString(OvExc_TypeError, "OvModule_AddObject() needs module as first arg");
        return -1;
    }
    if (o == nullptr) {
        // An exception already pending is kept, so the result of a failed constructor can be
        // passed straight in and its own error survives.
        if (!OvErr_Occurred())
            OvErr_SetString(OvExc_TypeError, "OvModule_AddObject() needs non-NULL value");
        return -1;
    }
    OvObject *dict = ((OvModuleObject *)m)->md_dict;
    if (dict == nullptr) {
        // Without a dict the module has no name either: "?" stands in for it.
        const char *modname = OvModule_GetName(m);
        if (modname == nullptr) {
            OvErr_Clear();
            modname = "?";
        }
        OvErr_Format(OvExc_SystemError, "module '%s' has no __dict__", modname);
        return -1;
    }
    if (OvDict_SetItemString(dict, name, o) != 0)
        return -1;
    // The dict now holds its own reference, so the caller's is dropped here.
    Ov_DECREF(o);
    return 0;
}

int OvModule_AddIntConstant(OvObject *m, const char *name, Ov_long value)
{
    OvObject *o = OvInt_FromLong(value);
    if (o == nullptr)
        return -1;
    if (OvModule_AddObject(m, name, o) == 0)
        return 0;
    // Reached only when OvModule_AddObject failed and so did not take the reference.
    Ov_DECREF(o);
    return -1;
}

// Follows the same ownership pattern as OvModule_AddIntConstant, releasing the string here only if
// adding it failed.
int OvModule_AddStringConstant(OvObject *m, const char *name, const char *value)
{
    OvObject *o = OvString_FromString(value);
    if (o == nullptr)
        return -1;
    if (OvModule_AddObject(m, name, o) == 0)
        return 0;
    Ov_DECREF(o);
    return -1;
}

}  // extern "C"
