// The compiler. So far: the mangling of private names, which class creation also uses for
// `__slots__`.
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\compile");

extern "C" OvObject *_Ov_Mangle(OvObject *privateobj, OvObject *ident)
{
    // Only str names inside a class with a str name can be private.
    if (privateobj == nullptr || !OvString_Check(privateobj) || !OvString_Check(ident)) {
        Ov_INCREF(ident);
        return ident;
    }
    const char *name = OvString_AS_STRING(ident);
    const Ov_ssize_t nlen = OvString_GET_SIZE(ident);
    // "__x" is private; "__x__" and dotted names ("__x.y", from imports) are not.
    if (nlen < 2 || name[0] != '_' || name[1] != '_' ||
        (name[nlen - 1] == '_' && name[nlen - 2] == '_') ||
        memchr(name, '.', (size_t)nlen) != nullptr) {
        Ov_INCREF(ident);
        return ident;
    }
    const char *p = OvString_AS_STRING(privateobj);
    Ov_ssize_t plen = OvString_GET_SIZE(privateobj);
    // The class name without its leading underscores; nothing left keeps the name as it is.
    while (plen > 0 && *p == '_') {
        p++;
        plen--;
    }
    if (plen == 0) {
        Ov_INCREF(ident);
        return ident;
    }
    if (plen + nlen >= OV_SSIZE_T_MAX - 1) {
        OvErr_SetString(OvExc_OverflowError, "private identifier too large to be mangled");
        return nullptr;
    }
    OvObject *result = OvString_FromStringAndSize(nullptr, 1 + plen + nlen);
    if (result == nullptr)
        return nullptr;
    char *buffer = OvString_AS_STRING(result);
    buffer[0] = '_';
    memcpy(buffer + 1, p, (size_t)plen);
    memcpy(buffer + 1 + plen, name, (size_t)nlen);
    return result;
}
