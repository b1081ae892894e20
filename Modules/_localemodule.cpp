// The _locale module: the C runtime's locale set and queried, its numeric and monetary
// conventions, collation, and the user's default language and code page.
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "internal/core.h"
#include "internal/modinit.h"
#include "platform/ovsysinfo.h"

// Puts a script-facing method table over the C runtime's locale calls; init_locale publishes it
// with the category constants and an exception type. What ties the functions together is the
// process's current C locale: locale_setlocale changes it, and locale_localeconv, locale_strxfrm
// and the byte-string path of locale_strcoll answer according to it. Category numbers from scripts
// go through a table before they reach the host. Results are copied into new objects, so nothing
// returned points into the runtime's own buffers.
OV_SOURCE_FILE("Modules\\_localemodule");

namespace {

// Raised by locale_setlocale; init_locale creates it and this pointer keeps that reference.
OvObject *LocaleError;

// The specified runtime's category numbers, 0 to 5, and the host's for each.
enum { OV_LC_ALL, OV_LC_COLLATE, OV_LC_CTYPE, OV_LC_MONETARY, OV_LC_NUMERIC, OV_LC_TIME };
// Indexed by the enum above, so the two orders must stay the same; locale_setlocale checks the
// range before it reads an element.
const int host_category[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};

constexpr int OV_CHAR_MAX = 127;

// The runtime's grouping string as a list: every byte up to and including the ending NUL or
// CHAR_MAX; an empty string gives an empty list.
OvObject *copy_grouping(const char *s)
{
    OvObject *result = OvList_New(0);
    if (result == nullptr || *s == '\0')
        return result;
    // The byte is appended before it is tested, which is how the ending mark gets into the list:
    // bytes 3, 3, 0 give [3, 3, 0], and 3, 127 gives [3, 127].
    for (;;) {
        OvObject *i = OvInt_FromLong((signed char)*s);
        if (i == nullptr || OvList_Append(result, i) < 0) {
            Ov_XDECREF(i);
            Ov_DECREF(result);
            return nullptr;
        }
        Ov_DECREF(i);
        if (*s == '\0' || (unsigned char)*s == OV_CHAR_MAX)
            break;
        s++;
    }
    return result;
}

// The byte values 0..255 for which test holds, in order.
OvObject *class_string(int (*test)(int))
{
    // Room for all 256 values. No ending NUL is written, since the length is passed along, and a
    // byte 0 that passes test would be kept as data.
    char buf[256];
    int n = 0;
    for (int c = 0; c < 256; c++)
        if (test(c))
            buf[n++] = (char)c;
    return OvString_FromStringAndSize(buf, n);
}

// After a change of the character-type locale, the case tables of the loaded string and
// strop modules follow it (neither is imported here).
void fixup_ulcase()
{
    OvObject *modules = OvImport_GetModuleDict();
    if (modules == nullptr)
        Ov_FatalError("OvImport_GetModuleDict: no module dictionary!");
    OvObject *string = OvDict_GetItemString(modules, "string");
    OvObject *strop = OvDict_GetItemString(modules, "strop");
    if (string == nullptr && strop == nullptr)
        return;
    OvObject *sdict = string != nullptr ? OvModule_GetDict(string) : nullptr;
    OvObject *odict = strop != nullptr ? OvModule_GetDict(strop) : nullptr;
    struct {
        const char *name;
        int (*test)(int);
        bool in_strop;
    } tables[] = {{"uppercase", isupper, true}, {"lowercase", islower, true},
                  {"letters", isalpha, false}};
    for (const auto &t : tables) {
        OvObject *s = class_string(t.test);
        // Tables already stored stay in place, and locale_setlocale clears the pending error.
        if (s == nullptr)
            return;
        if (sdict != nullptr)
            OvDict_SetItemString(sdict, t.name, s);
        if (t.in_strop && odict != nullptr)
            OvDict_SetItemString(odict, t.name, s);
        Ov_DECREF(s);
    }
}

OvObject *locale_setlocale(OvObject *, OvObject *args)
{
    int category;
    const char *locale = nullptr;
    if (!OvArg_ParseTuple(args, "i|z:setlocale", &category, &locale))
        return nullptr;
    // The cast folds two checks into one: -1 becomes 4294967295 and fails the same comparison as 6
    // does.
    if ((unsigned)category > OV_LC_TIME) {
        OvErr_SetString(LocaleError, "invalid locale category");
        return nullptr;
    }
    // An omitted argument and None both arrive as null and mean a query, which leaves the locale
    // as it is.
    if (locale == nullptr) {
        const char *result = setlocale(host_category[category], nullptr);
        if (result == nullptr) {
            OvErr_SetString(LocaleError, "locale query failed");
            return nullptr;
        }
        return OvString_FromString(result);
    }
    const char *result = setlocale(host_category[category], locale);
    if (result == nullptr) {
        OvErr_SetString(LocaleError, "unsupported locale setting");
        return nullptr;
    }
    // Copied at once, because a later setlocale call may overwrite the text that result points to.
    OvObject *name = OvString_FromString(result);
    if (name == nullptr)
        return nullptr;
    // The other categories do not affect isupper, islower and isalpha, so the tables are left
    // alone for them.
    if (category == OV_LC_CTYPE || category == OV_LC_ALL)
        fixup_ulcase();
    OvErr_Clear();  // a failed refresh is not reported
    return name;
}

OvObject *locale_localeconv(OvObject *, OvObject *)
{
    OvObject *result = OvDict_New();
    if (result == nullptr)
        return nullptr;
    // The struct belongs to the runtime and a later localeconv or setlocale call may overwrite it,
    // so its contents become objects straight away.
    const struct lconv *l = localeconv();
    struct Entry {
        const char *name;
        OvObject *value;
    };
    auto str = [](const char *s) { return OvString_FromString(s); };
    auto num = [](char c) { return OvInt_FromLong((signed char)c); };
    Entry entries[] = {
        {"decimal_point", str(l->decimal_point)},
        {"thousands_sep", str(l->thousands_sep)},
        {"grouping", copy_grouping(l->grouping)},
        {"int_curr_symbol", str(l->int_curr_symbol)},
        {"currency_symbol", str(l->currency_symbol)},
        {"mon_decimal_point", str(l->mon_decimal_point)},
        {"mon_thousands_sep", str(l->mon_thousands_sep)},
        {"mon_grouping", copy_grouping(l->mon_grouping)},
        {"positive_sign", str(l->positive_sign)},
        {"negative_sign", str(l->negative_sign)},
        {"int_frac_digits", num(l->int_frac_digits)},
        {"frac_digits", num(l->frac_digits)},
        {"p_cs_precedes", num(l->p_cs_precedes)},
        {"p_sep_by_space", num(l->p_sep_by_space)},
        {"n_cs_precedes", num(l->n_cs_precedes)},
        {"n_sep_by_space", num(l->n_sep_by_space)},
        {"p_sign_posn", num(l->p_sign_posn)},
        {"n_sign_posn", num(l->n_sign_posn)},
    };
    bool ok = true;
    // Runs to the end even after a failure: once ok is false nothing more is stored, but the
    // remaining values still have to be released.
    for (const Entry &e : entries) {
        if (ok && (e.value == nullptr || OvDict_SetItemString(result, e.name, e.value) < 0))
            ok = false;
        Ov_XDECREF(e.value);
    }
    if (!ok) {
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

OvObject *locale_strcoll(OvObject *, OvObject *args)
{
    OvObject *os1, *os2;
    if (!OvArg_UnpackTuple(args, "strcoll", 2, 2, &os1, &os2))
        return nullptr;
    // Two byte strings go straight to strcoll. Otherwise at least one argument must be Unicode,
    // and the other is converted to match it.
    if (OvString_Check(os1) && OvString_Check(os2))
        return OvInt_FromLong(strcoll(OvString_AS_STRING(os1), OvString_AS_STRING(os2)));
    if (!OvUnicode_Check(os1) && !OvUnicode_Check(os2)) {
        OvErr_SetString(OvExc_ValueError, "strcoll arguments must be strings");
        return nullptr;
    }
    OvObject *u1, *u2;
    if (OvUnicode_Check(os1)) {
        // Taking a reference here matches the new one that conversion returns, so both branches
        // can be released alike at the end.
        u1 = os1;
        Ov_INCREF(u1);
    } else {
        u1 = OvUnicodeUCS2_FromEncodedObject(os1, nullptr, "strict");
        if (u1 == nullptr)
            return nullptr;
    }
    if (OvUnicode_Check(os2)) {
        u2 = os2;
        Ov_INCREF(u2);
    } else {
        u2 = OvUnicodeUCS2_FromObject(os2);
        if (u2 == nullptr) {
            Ov_DECREF(u1);
            return nullptr;
        }
    }
    int r = OvPlat_CollateUnits(OvUnicode_AS_UNICODE(u1), (size_t)OvUnicode_GET_SIZE(u1),
                                OvUnicode_AS_UNICODE(u2), (size_t)OvUnicode_GET_SIZE(u2));
    Ov_DECREF(u1);
    Ov_DECREF(u2);
    return OvInt_FromLong(r);
}

OvObject *locale_strxfrm(OvObject *, OvObject *args)
{
    const char *s;
    if (!OvArg_ParseTuple(args, "s:strxfrm", &s))
        return nullptr;
    // The first guess is that the result is as long as the source. strxfrm returns the length it
    // needs without the NUL: for "abc" n is 4, and a return of 10 means growing to 11 and
    // transforming again, since the first contents cannot be relied on.
    size_t n = strlen(s) + 1;
    char *buf = (char *)OvMem_Malloc(n);
    if (buf == nullptr)
        return OvErr_NoMemory();
    size_t needed = strxfrm(buf, s, n);
    if (needed + 1 > n) {
        n = needed + 1;
        char *grown = (char *)OvMem_Realloc(buf, n);
        if (grown == nullptr) {
            OvMem_Free(buf);
            return OvErr_NoMemory();
        }
        buf = grown;
        strxfrm(buf, s, n);
    }
    OvObject *result = OvString_FromString(buf);
    OvMem_Free(buf);
    return result;
}

// The user's language and country ("ll_CC") from the locale environment of the host, the
// encoding from the process's ANSI code page.
OvObject *locale_getdefaultlocale(OvObject *, OvObject *)
{
    char encoding[100];
    OvOS_snprintf(encoding, sizeof encoding, "cp%d", OvPlat_AnsiCodePage());
    const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    // The first variable that is set and not empty decides. If its value lacks the expected form,
    // the search ends with None instead of trying the next name.
    for (const char *name : names) {
        const char *v = getenv(name);
        if (v == nullptr || *v == '\0')
            continue;
        // ll_CC[.encoding][@modifier]: two or three lower-case letters, "_", upper-case letters.
        size_t i = 0;
        // For "en_US.UTF-8", i stops at 2 on the underscore and j at 5 on the dot, so the first
        // five bytes, "en_US", are returned. A value of "C" leaves i at 0 and ends the search.
        while (islower((unsigned char)v[i]))
            i++;
        if (i < 2 || i > 3 || v[i] != '_')
            break;
        size_t j = i + 1;
        while (isupper((unsigned char)v[j]))
            j++;
        if (j - i - 1 < 2 || j - i - 1 > 3)
            break;
        OvObject *code = OvString_FromStringAndSize(v, (Ov_ssize_t)j);
        if (code == nullptr)
            return nullptr;
        // "N" hands the code reference to the tuple, so no release follows; "O" below adds a
        // reference to None.
        return Ov_BuildValue("Ns", code, encoding);
    }
    return Ov_BuildValue("Os", Ov_None, encoding);
}

OvMethodDef locale_methods[] = {
    {"setlocale", locale_setlocale, METH_VARARGS,
     "(integer,string=None) -> string. Activates/queries locale processing."},
    {"localeconv", locale_localeconv, METH_NOARGS,
     "() -> dict. Returns numeric and monetary locale-specific parameters."},
    {"strcoll", locale_strcoll, METH_VARARGS,
     "string,string -> int. Compares two strings according to the locale."},
    {"strxfrm", locale_strxfrm, METH_VARARGS,
     "string -> string. Returns a string that behaves for cmp locale-aware."},
    {"_getdefaultlocale", locale_getdefaultlocale, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void init_locale(void)
{
    OvObject *m = Ov_InitModule4_64("_locale", locale_methods, nullptr, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);
    // Scripts get the runtime's own numbers, not the host's, because locale_setlocale expects
    // those: LC_TIME is 5 here whatever the host uses.
    static const struct {
        const char *name;
        int value;
    } constants[] = {{"LC_CTYPE", OV_LC_CTYPE},     {"LC_TIME", OV_LC_TIME},
                     {"LC_COLLATE", OV_LC_COLLATE}, {"LC_MONETARY", OV_LC_MONETARY},
                     {"LC_NUMERIC", OV_LC_NUMERIC}, {"LC_ALL", OV_LC_ALL},
                     {"CHAR_MAX", OV_CHAR_MAX}};
    for (const auto &c : constants) {
        OvObject *v = OvInt_FromLong(c.value);
        if (v == nullptr)
            return;
        OvDict_SetItemString(d, c.name, v);
        Ov_DECREF(v);
    }
    LocaleError = OvErr_NewException("locale.Error", nullptr, nullptr);
    if (LocaleError == nullptr)
        return;
    OvDict_SetItemString(d, "Error", LocaleError);
    OvObject *doc = OvString_FromString("Support for POSIX locales.");
    if (doc == nullptr)
        return;
    OvDict_SetItemString(d, "__doc__", doc);
    Ov_DECREF(doc);
}
