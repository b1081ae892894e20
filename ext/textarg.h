// Shared by the extension modules: text arguments as the UTF-8 bytes the system libraries
// take.
#ifndef OV_EXT_TEXTARG_H
#define OV_EXT_TEXTARG_H

#include "Orvane.h"

#include <string>

// The bytes of a str (taken as it is) or the UTF-8 of a unicode argument: TypeError
// "<what> must be a string, not <type>" for other types, ValueError for a NUL character.
// With `path` set, "\" becomes "/", as paths take either separator everywhere in the system.
inline bool ext_text_arg(OvObject *obj, const char *what, bool path, std::string &out)
{
    OvObject *bytes;
    if (OvUnicode_Check(obj)) {
        bytes = OvUnicode_AsUTF8String(obj);
        if (bytes == nullptr)
            return false;
    } else if (OvString_Check(obj)) {
        Ov_INCREF(obj);
        bytes = obj;
    } else {
        OvErr_Format(OvExc_TypeError, "%s must be a string, not %.80s", what,
                     Ov_TYPE(obj)->tp_name);
        return false;
    }
    out.assign(OvString_AS_STRING(bytes), (size_t)OvString_GET_SIZE(bytes));
    Ov_DECREF(bytes);
    if (out.find('\0') != std::string::npos) {
        OvErr_Format(OvExc_ValueError, "the %s contains a null character", what);
        return false;
    }
    if (path)
        for (char &c : out)
            if (c == '\\')
                c = '/';
    return true;
}

#endif
