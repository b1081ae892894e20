// Counting non-overlapping occurrences of a pattern.
#ifndef OV_STRINGLIB_COUNT_H
#define OV_STRINGLIB_COUNT_H

#include "internal/stringlib/fastsearch.h"

namespace stringlib {

// At most maxcount non-overlapping matches of p in s. The empty pattern matches at each of
// the n + 1 positions.
template <typename Unit>
inline Ov_ssize_t substring_count(const Unit *s, Ov_ssize_t n, const Unit *p, Ov_ssize_t m,
                                  Ov_ssize_t maxcount)
{
    if (n < 0)
        return 0;
    if (m == 0)
        return n < maxcount ? n + 1 : maxcount;
    Ov_ssize_t count = substring_search(s, n, p, m, maxcount, SEARCH_COUNT);
    return count < 0 ? 0 : count;
}

}  // namespace stringlib

#endif
