// Stripping units from the ends of a text: by a predicate (white space) or by a set of units.
#ifndef OV_STRINGLIB_STRIP_H
#define OV_STRINGLIB_STRIP_H

#include <type_traits>
#include "internal/stringlib/fastsearch.h"
#include "internal/stringlib/instance.h"

namespace stringlib {

enum StripType { LEFTSTRIP = 0, RIGHTSTRIP = 1, BOTHSTRIP = 2 };

// The bounds [*start, *end) left after stripping the units for which strip_it is true from
// the left (LEFTSTRIP, BOTHSTRIP) and from the right (RIGHTSTRIP, BOTHSTRIP). The right scan
// never crosses the left bound.
template <typename Unit, typename Pred>
inline void strip_bounds(const Unit *s, Ov_ssize_t n, int type, Pred strip_it, Ov_ssize_t *start,
                         Ov_ssize_t *end)
{
    Ov_ssize_t i = 0, j = n;
    if (type != RIGHTSTRIP)
        while (i < n && strip_it(s[i]))
            i++;
    if (type != LEFTSTRIP)
        while (j > i && strip_it(s[j - 1]))
            j--;
    *start = i;
    *end = j;
}

// Membership in a set of units. Bytes use a 256-bit table; wider units are screened with the
// 32-bit bloom mask of the search and then looked up in the set.
template <typename Unit>
class UnitSet {
public:
    UnitSet(const Unit *set, Ov_ssize_t m) : set_(set), m_(m)
    {
        if constexpr (sizeof(Unit) == 1) {
            for (Ov_ssize_t k = 0; k < m; k++) {
                unsigned char c = (unsigned char)set[k];
                table_[c >> 5] |= 1u << (c & 31);
            }
        } else {
            for (Ov_ssize_t k = 0; k < m; k++)
                mask_ |= bloom_bit(set[k]);
        }
    }

    bool operator()(Unit c) const
    {
        if constexpr (sizeof(Unit) == 1) {
            unsigned char b = (unsigned char)c;
            return (table_[b >> 5] >> (b & 31)) & 1;
        } else {
            if (!(mask_ & bloom_bit(c)))
                return false;
            for (Ov_ssize_t k = 0; k < m_; k++)
                if (set_[k] == c)
                    return true;
            return false;
        }
    }

private:
    const Unit *set_;
    Ov_ssize_t m_;
    uint32_t mask_ = 0;
    uint32_t table_[sizeof(Unit) == 1 ? 8 : 1] = {};
};

// The text left between start and end as a new reference: the object itself when nothing
// was removed and the instance allows it, else a new piece.
template <typename Instance>
inline OvObject *stripped(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n,
                          Ov_ssize_t start, Ov_ssize_t end)
{
    if (start == 0 && end == n)
        return whole_text<Instance>(text, s, n);
    return Instance::piece(s + start, end - start);
}

// Strips the units of set (m units) from the ends given by type.
template <typename Instance>
OvObject *strip_set(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n, int type,
                    const typename Instance::Unit *set, Ov_ssize_t m)
{
    Ov_ssize_t i, j;
    strip_bounds(s, n, type, UnitSet<typename Instance::Unit>(set, m), &i, &j);
    return stripped<Instance>(text, s, n, i, j);
}

}  // namespace stringlib

#endif
