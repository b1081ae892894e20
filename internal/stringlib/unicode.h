// The 16-bit instance of the text templates: unicode objects.
#ifndef OV_STRINGLIB_UNICODE_H
#define OV_STRINGLIB_UNICODE_H

#include "internal/stringlib/instance.h"
#include "internal/stringlib/ucs2.h"
#include "internal/unicodectype.h"

namespace stringlib {

// unicode: white space and line breaks by the character database's lists; empty pieces and
// one-unit pieces below 256 are the shared objects.
struct UniInstance {
    using Unit = Ov_UCS2;

    static const Unit *units(OvObject *text) { return OvUnicode_AS_UNICODE(text); }
    static Ov_ssize_t length(OvObject *text) { return OvUnicode_GET_SIZE(text); }
    static OvObject *piece(const Unit *s, Ov_ssize_t n) { return OvUnicode_FromUnicode(s, n); }
    static OvObject *empty() { return _OvUnicode_New(0); }
    static bool reuse_whole(OvObject *text) { return OvUnicode_CheckExact(text); }
    static bool is_space(Unit c) { return _OvUnicode_IsSpace(c); }
    static bool is_linebreak(Unit c) { return ucs2_is_linebreak(c); }
    static OvObject *alloc(Ov_ssize_t n, Unit **out)
    {
        OvObject *u = _OvUnicode_New(n);
        if (u != nullptr)
            *out = OvUnicode_AS_UNICODE(u);
        return u;
    }
};

}  // namespace stringlib

#endif
