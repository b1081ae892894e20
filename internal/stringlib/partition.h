// Partition at the first (or last) occurrence of a separator, and containment, over any text
// instance (see instance.h).
#ifndef OV_STRINGLIB_PARTITION_H
#define OV_STRINGLIB_PARTITION_H

#include "internal/stringlib/fastsearch.h"
#include "internal/stringlib/find.h"
#include "internal/stringlib/instance.h"

namespace stringlib {

namespace detail {

// (a, b, c) from three new references; null (and all three released) when any is null or the
// tuple cannot be made.
inline OvObject *triple(OvObject *a, OvObject *b, OvObject *c)
{
    OvObject *out = a && b && c ? OvTuple_New(3) : nullptr;
    if (out == nullptr) {
        Ov_XDECREF(a);
        Ov_XDECREF(b);
        Ov_XDECREF(c);
        return nullptr;
    }
    OvTuple_SET_ITEM(out, 0, a);
    OvTuple_SET_ITEM(out, 1, b);
    OvTuple_SET_ITEM(out, 2, c);
    return out;
}

}  // namespace detail

// (head, separator, tail) around the first occurrence of the separator, whose object sep_obj
// goes into the result unchanged; (the whole text, empty, empty) when it does not occur.
template <typename Instance>
OvObject *partition(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n,
                    OvObject *sep_obj, const typename Instance::Unit *sep, Ov_ssize_t m)
{
    if (m == 0) {
        OvErr_SetString(OvExc_ValueError, "empty separator");
        return nullptr;
    }
    Ov_ssize_t pos = substring_search(s, n, sep, m, -1, SEARCH_FORWARD);
    if (pos < 0)
        return detail::triple(whole_text<Instance>(text, s, n), Instance::empty(),
                              Instance::empty());
    Ov_INCREF(sep_obj);
    return detail::triple(Instance::piece(s, pos), sep_obj,
                          Instance::piece(s + pos + m, n - (pos + m)));
}

// The same around the last occurrence; (empty, empty, the whole text) when it does not occur.
template <typename Instance>
OvObject *rpartition(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n,
                     OvObject *sep_obj, const typename Instance::Unit *sep, Ov_ssize_t m)
{
    if (m == 0) {
        OvErr_SetString(OvExc_ValueError, "empty separator");
        return nullptr;
    }
    Ov_ssize_t pos = substring_search(s, n, sep, m, -1, SEARCH_BACKWARD);
    if (pos < 0)
        return detail::triple(Instance::empty(), Instance::empty(),
                              whole_text<Instance>(text, s, n));
    Ov_INCREF(sep_obj);
    return detail::triple(Instance::piece(s, pos), sep_obj,
                          Instance::piece(s + pos + m, n - (pos + m)));
}

// 1 when the pattern object's units occur in the text object's, else 0. Both are objects of
// the instance's type.
template <typename Instance>
int substring_contains(OvObject *text, OvObject *pattern)
{
    return substring_find(Instance::units(text), Instance::length(text), Instance::units(pattern),
                          Instance::length(pattern), 0) != -1;
}

}  // namespace stringlib

#endif
