// Replacing up to maxcount non-overlapping occurrences of one text by another, over any text
// instance (the members of instance.h plus alloc, see pad.h). Seven strategies chosen by the
// lengths of old (f units) and new (t units); each sizes its result first and allocates it
// once. A result equal to the receiver is the whole text (the object itself when the
// instance allows it).
#ifndef OV_STRINGLIB_REPLACE_H
#define OV_STRINGLIB_REPLACE_H

#include <string.h>
#include "internal/stringlib/count.h"
#include "internal/stringlib/find.h"
#include "internal/stringlib/instance.h"

namespace stringlib {

namespace detail {

// Copies n units; the few of a short run without a call.
template <typename Unit>
inline void copy_units(Unit *to, const Unit *from, Ov_ssize_t n)
{
    if (n > 8)
        memcpy(to, from, (size_t)n * sizeof(Unit));
    else
        for (Ov_ssize_t i = 0; i < n; i++)
            to[i] = from[i];
}

// The index of the first c among n units, or n; bytes by memchr.
template <typename Unit>
inline Ov_ssize_t unit_index(const Unit *s, Ov_ssize_t n, Unit c)
{
    if constexpr (sizeof(Unit) == 1) {
        const void *hit = n > 0 ? memchr(s, (unsigned char)c, (size_t)n) : nullptr;
        return hit != nullptr ? (const Unit *)hit - s : n;
    } else {
        Ov_ssize_t i = 0;
        while (i < n && s[i] != c)
            i++;
        return i;
    }
}

template <typename Unit>
inline Ov_ssize_t count_unit(const Unit *s, Ov_ssize_t n, Unit c, Ov_ssize_t maxcount)
{
    Ov_ssize_t count = 0;
    if constexpr (sizeof(Unit) == 1) {
        for (Ov_ssize_t i = 0; count < maxcount; i++, count++) {
            i += unit_index(s + i, n - i, c);
            if (i >= n)
                break;
        }
    } else {
        for (Ov_ssize_t i = 0; i < n && count < maxcount; i++)
            if (s[i] == c)
                count++;
    }
    return count;
}

// The overflow of a result: the instance may name its own message (kReplaceTooLong).
template <typename Instance>
inline OvObject *replace_too_long()
{
    if constexpr (requires { Instance::kReplaceTooLong; })
        OvErr_SetString(OvExc_OverflowError, Instance::kReplaceTooLong);
    else
        OvErr_SetString(OvExc_OverflowError, "replace string is too long");
    return nullptr;
}

// new before each of the first count units and, when count reaches n + 1, at the end.
template <typename Instance>
OvObject *replace_interleave(const typename Instance::Unit *s, Ov_ssize_t n,
                             const typename Instance::Unit *to, Ov_ssize_t t, Ov_ssize_t maxcount)
{
    using Unit = typename Instance::Unit;
    Ov_ssize_t count = n < maxcount ? n + 1 : maxcount;  // n + 1 cannot overflow here
    if (t > (OV_SSIZE_T_MAX - n) / count)
        return replace_too_long<Instance>();
    Unit *out;
    OvObject *u = Instance::alloc(n + count * t, &out);
    if (u == nullptr)
        return nullptr;
    copy_units(out, to, t);
    out += t;
    for (Ov_ssize_t i = 1; i < count; i++) {
        *out++ = *s++;
        copy_units(out, to, t);
        out += t;
    }
    copy_units(out, s, n - (count - 1));
    return u;
}

template <typename Instance>
OvObject *replace_substitute_unit(OvObject *self, const typename Instance::Unit *s, Ov_ssize_t n,
                                  typename Instance::Unit c1, typename Instance::Unit c2,
                                  Ov_ssize_t maxcount)
{
    using Unit = typename Instance::Unit;
    Ov_ssize_t first = substring_search(s, n, &c1, 1, -1, SEARCH_FORWARD);
    if (first < 0)
        return whole_text<Instance>(self, s, n);
    Unit *out;
    OvObject *u = Instance::alloc(n, &out);
    if (u == nullptr)
        return nullptr;
    copy_units(out, s, n);
    for (Ov_ssize_t i = first; i < n && maxcount > 0; i++) {
        if (out[i] == c1) {
            out[i] = c2;
            maxcount--;
        }
    }
    return u;
}

template <typename Instance>
OvObject *replace_substitute_substring(OvObject *self, const typename Instance::Unit *s,
                                       Ov_ssize_t n, const typename Instance::Unit *from,
                                       const typename Instance::Unit *to, Ov_ssize_t f,
                                       Ov_ssize_t maxcount)
{
    using Unit = typename Instance::Unit;
    Ov_ssize_t pos = substring_find(s, n, from, f, 0);
    if (pos < 0)
        return whole_text<Instance>(self, s, n);
    Unit *out;
    OvObject *u = Instance::alloc(n, &out);
    if (u == nullptr)
        return nullptr;
    copy_units(out, s, n);
    // old and new have the same length, so the text behind each replacement is still the
    // receiver's: the searches run over the receiver.
    copy_units(out + pos, to, f);
    Ov_ssize_t i = pos + f;
    while (--maxcount > 0) {
        pos = substring_search(s + i, n - i, from, f, -1, SEARCH_FORWARD);
        if (pos < 0)
            break;
        copy_units(out + i + pos, to, f);
        i += pos + f;
    }
    return u;
}

template <typename Instance>
OvObject *replace_unit(OvObject *self, const typename Instance::Unit *s, Ov_ssize_t n,
                       typename Instance::Unit c, const typename Instance::Unit *to, Ov_ssize_t t,
                       Ov_ssize_t maxcount)
{
    using Unit = typename Instance::Unit;
    Ov_ssize_t count = count_unit(s, n, c, maxcount);
    if (count == 0)
        return whole_text<Instance>(self, s, n);
    if ((OV_SSIZE_T_MAX - n) / count < t - 1)
        return replace_too_long<Instance>();
    Unit *out;
    OvObject *u = Instance::alloc(n + count * (t - 1), &out);
    if (u == nullptr)
        return nullptr;
    // The count found is exact: each search below finds its occurrence.
    Ov_ssize_t i = 0;
    for (; count > 0; count--) {
        Ov_ssize_t k = unit_index(s + i, n - i, c);
        copy_units(out, s + i, k);
        out += k;
        copy_units(out, to, t);
        out += t;
        i += k + 1;
    }
    copy_units(out, s + i, n - i);
    return u;
}

template <typename Instance>
OvObject *replace_substring(OvObject *self, const typename Instance::Unit *s, Ov_ssize_t n,
                            const typename Instance::Unit *from, Ov_ssize_t f,
                            const typename Instance::Unit *to, Ov_ssize_t t, Ov_ssize_t maxcount)
{
    using Unit = typename Instance::Unit;
    Ov_ssize_t count = substring_count(s, n, from, f, maxcount);
    if (count == 0)
        return whole_text<Instance>(self, s, n);
    if ((OV_SSIZE_T_MAX - n) / count < t - f)
        return replace_too_long<Instance>();
    Unit *out;
    OvObject *u = Instance::alloc(n + count * (t - f), &out);
    if (u == nullptr)
        return nullptr;
    Ov_ssize_t i = 0;
    for (; count > 0; count--) {
        Ov_ssize_t pos = substring_search(s + i, n - i, from, f, -1, SEARCH_FORWARD);
        if (pos < 0)
            break;
        copy_units(out, s + i, pos);
        out += pos;
        copy_units(out, to, t);
        out += t;
        i += pos + f;
    }
    copy_units(out, s + i, n - i);
    return u;
}

}  // namespace detail

// The dispatcher. A negative maxcount means no limit. An empty receiver with no limit goes on,
// so that replacing the empty text in it yields new; a receiver type that wants an empty
// receiver unchanged whatever the count checks that before calling.
template <typename Instance>
OvObject *replace(OvObject *self, const typename Instance::Unit *s, Ov_ssize_t n,
                  const typename Instance::Unit *from, Ov_ssize_t f,
                  const typename Instance::Unit *to, Ov_ssize_t t, Ov_ssize_t maxcount)
{
    if (maxcount < 0)
        maxcount = OV_SSIZE_T_MAX;
    else if (maxcount == 0 || n == 0)
        return whole_text<Instance>(self, s, n);
    if (f == 0) {
        if (t == 0)
            return whole_text<Instance>(self, s, n);
        return detail::replace_interleave<Instance>(s, n, to, t, maxcount);
    }
    if (n == 0)
        return whole_text<Instance>(self, s, n);
    // Deleting (t = 0) is replacing by nothing: the result is sized n - count * f and only
    // the kept stretches are copied.
    if (t == 0) {
        if (f == 1)
            return detail::replace_unit<Instance>(self, s, n, from[0], to, 0, maxcount);
        return detail::replace_substring<Instance>(self, s, n, from, f, to, 0, maxcount);
    }
    if (f == t) {
        if (f == 1)
            return detail::replace_substitute_unit<Instance>(self, s, n, from[0], to[0], maxcount);
        return detail::replace_substitute_substring<Instance>(self, s, n, from, to, f, maxcount);
    }
    if (f == 1)
        return detail::replace_unit<Instance>(self, s, n, from[0], to, t, maxcount);
    return detail::replace_substring<Instance>(self, s, n, from, f, to, t, maxcount);
}

}  // namespace stringlib

#endif
