// What the object-building templates (split, partition, splitlines, containment) need from one
// text type, and the instance for `str`.
//
// An instance is a struct of static members:
//     using Unit = ...;                                   the code unit
//     static const Unit *units(OvObject *text);           its units (a readable unit behind)
//     static Ov_ssize_t length(OvObject *text);           its length in units
//     static OvObject *piece(const Unit *s, Ov_ssize_t n); a new object of the type, or null
//     static OvObject *empty();                           the empty member of partition results
//     static bool reuse_whole(OvObject *text);            may the object itself stand for its
//                                                         whole text in a result (exact type)?
//     static bool is_space(Unit c);                       white space for the whitespace splits
//     static bool is_linebreak(Unit c);                   line break for splitlines
//     static OvObject *alloc(Ov_ssize_t n, Unit **units); a new object of n units for the
//                                                         caller to fill (pad.h, replace.h)
// A CR immediately followed by LF is one line break of two units whatever the instance.
#ifndef OV_STRINGLIB_INSTANCE_H
#define OV_STRINGLIB_INSTANCE_H

#include "Orvane.h"

namespace stringlib {

// A new reference to the whole text: the object itself when the instance allows it, else a
// new piece of all its units.
template <typename Instance>
inline OvObject *whole_text(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n)
{
    if (Instance::reuse_whole(text)) {
        Ov_INCREF(text);
        return text;
    }
    return Instance::piece(s, n);
}

// `str`: 8-bit units; white space is the space class of the byte table (9-13 and 32); lines
// break at LF and CR only; one-byte pieces are the shared one-byte strings.
struct StrInstance {
    using Unit = char;

    static const Unit *units(OvObject *text) { return OvString_AS_STRING(text); }
    static Ov_ssize_t length(OvObject *text) { return OvString_GET_SIZE(text); }
    static OvObject *piece(const Unit *s, Ov_ssize_t n) { return OvString_FromStringAndSize(s, n); }
    static OvObject *empty() { return OvString_FromStringAndSize(nullptr, 0); }
    static bool reuse_whole(OvObject *text) { return OvString_CheckExact(text); }
    static bool is_space(Unit c) { return Ov_ISSPACE(c) != 0; }
    static bool is_linebreak(Unit c) { return c == '\n' || c == '\r'; }
    static OvObject *alloc(Ov_ssize_t n, Unit **units)
    {
        OvObject *s = OvString_FromStringAndSize(nullptr, n);
        if (s != nullptr)
            *units = OvString_AS_STRING(s);
        return s;
    }
};

}  // namespace stringlib

#endif
