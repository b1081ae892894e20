// Finding a pattern in a text or in a slice of it, and containment.
#ifndef OV_STRINGLIB_FIND_H
#define OV_STRINGLIB_FIND_H

#include "internal/stringlib/fastsearch.h"

namespace stringlib {

// Lowest match position plus offset, or -1. The empty pattern is found at the start.
template <typename Unit>
inline Ov_ssize_t substring_find(const Unit *s, Ov_ssize_t n, const Unit *p, Ov_ssize_t m,
                                 Ov_ssize_t offset)
{
    if (n < 0)
        return -1;
    if (m == 0)
        return offset;
    Ov_ssize_t pos = substring_search(s, n, p, m, -1, SEARCH_FORWARD);
    return pos >= 0 ? pos + offset : pos;
}

// Highest match position plus offset, or -1. The empty pattern is found at the end.
template <typename Unit>
inline Ov_ssize_t substring_rfind(const Unit *s, Ov_ssize_t n, const Unit *p, Ov_ssize_t m,
                                  Ov_ssize_t offset)
{
    if (n < 0)
        return -1;
    if (m == 0)
        return n + offset;
    Ov_ssize_t pos = substring_search(s, n, p, m, -1, SEARCH_BACKWARD);
    return pos >= 0 ? pos + offset : pos;
}

// Slice bounds as the find-like methods read them: negative values count from the end and
// are raised to 0, an end beyond the text becomes n. A start beyond n (or beyond end) is
// kept, so that the slice length end - start comes out negative.
inline void adjust_indices(Ov_ssize_t &start, Ov_ssize_t &end, Ov_ssize_t n)
{
    if (end > n)
        end = n;
    else if (end < 0) {
        end += n;
        if (end < 0)
            end = 0;
    }
    if (start < 0) {
        start += n;
        if (start < 0)
            start = 0;
    }
}

// substring_find / substring_rfind within s[start:end] (bounds adjusted as above), as a
// position in s; -1 when the slice length is negative or the pattern is absent. s + start is
// formed only for a slice that lies inside the text.
template <typename Unit>
inline Ov_ssize_t find_in_slice(const Unit *s, Ov_ssize_t n, const Unit *p, Ov_ssize_t m,
                                Ov_ssize_t start, Ov_ssize_t end)
{
    adjust_indices(start, end, n);
    if (end - start < 0)
        return -1;
    return substring_find(s + start, end - start, p, m, start);
}

template <typename Unit>
inline Ov_ssize_t rfind_in_slice(const Unit *s, Ov_ssize_t n, const Unit *p, Ov_ssize_t m,
                                 Ov_ssize_t start, Ov_ssize_t end)
{
    adjust_indices(start, end, n);
    if (end - start < 0)
        return -1;
    return substring_rfind(s + start, end - start, p, m, start);
}

// Whether p (m units) stands at the start (direction < 0) or at the end (direction > 0) of
// s[start:end], the bounds adjusted as above.
template <typename Unit>
inline bool tail_match(const Unit *s, Ov_ssize_t n, const Unit *p, Ov_ssize_t m, Ov_ssize_t start,
                       Ov_ssize_t end, int direction)
{
    adjust_indices(start, end, n);
    if (direction < 0) {
        if (start > n - m)
            return false;
    } else {
        if (end - start < m || start > n)
            return false;
        if (end - m > start)
            start = end - m;
    }
    return end - start >= m && (m == 0 || memcmp(s + start, p, (size_t)m * sizeof(Unit)) == 0);
}

// 1 when p occurs in s, else 0.
template <typename Unit>
inline int substring_contains(const Unit *s, Ov_ssize_t n, const Unit *p, Ov_ssize_t m)
{
    return substring_find(s, n, p, m, 0) != -1;
}

}  // namespace stringlib

#endif
