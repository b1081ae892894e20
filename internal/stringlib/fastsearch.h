// Substring search over any code-unit width: a simplified Boyer-Moore-Horspool scan that keeps
// a 32-bit bloom mask of the pattern's units in place of a skip table. No allocation; one pass
// over the pattern; one comparison of the last pattern unit per window.
//
// Precondition of the forward and count scans: the unit s[n] just behind the text is readable
// (the terminating NUL of a string object, or the next unit of the object for a slice). It is
// read at the last window position only, and any skip taken from there ends the scan, so its
// value never changes the result.
#ifndef OV_STRINGLIB_FASTSEARCH_H
#define OV_STRINGLIB_FASTSEARCH_H

#include <string.h>
#include <type_traits>
#include "ovport.h"

namespace stringlib {

enum SearchMode { SEARCH_COUNT = 0, SEARCH_FORWARD = 1, SEARCH_BACKWARD = 2 };

// A unit is "in" a mask when bit (unit AND 31) is set: false positives only.
template <typename Unit>
inline uint32_t bloom_bit(Unit c)
{
    return 1u << ((uint32_t)(std::make_unsigned_t<Unit>)c & 31u);
}

// Count mode: the number of non-overlapping matches, stopping at maxcount.
// Forward / backward mode: the lowest / highest match position, or -1.
// Both give -1 when the pattern is longer than the text, when m <= 0, and when counting with a
// maxcount of 0.
template <typename Unit>
inline Ov_ssize_t substring_search(const Unit *s, Ov_ssize_t n, const Unit *p, Ov_ssize_t m,
                                   Ov_ssize_t maxcount, int mode)
{
    const Ov_ssize_t w = n - m;
    if (w < 0 || (mode == SEARCH_COUNT && maxcount == 0))
        return -1;

    if (m <= 1) {
        if (m <= 0)
            return -1;
        const Unit c = p[0];
        if (mode == SEARCH_COUNT) {
            Ov_ssize_t count = 0;
            for (Ov_ssize_t i = 0; i < n; i++)
                if (s[i] == c && ++count == maxcount)
                    return maxcount;
            return count;
        }
        if (mode == SEARCH_FORWARD) {
            if constexpr (sizeof(Unit) == 1) {
                const void *hit = memchr(s, (unsigned char)c, (size_t)n);
                return hit ? (const Unit *)hit - s : -1;
            } else {
                for (Ov_ssize_t i = 0; i < n; i++)
                    if (s[i] == c)
                        return i;
                return -1;
            }
        }
        for (Ov_ssize_t i = n - 1; i >= 0; i--)
            if (s[i] == c)
                return i;
        return -1;
    }

    const Ov_ssize_t mlast = m - 1;
    Ov_ssize_t skip = mlast - 1;
    uint32_t mask = 0;
    Ov_ssize_t count = 0;

    if (mode != SEARCH_BACKWARD) {
        const Unit last = p[mlast];
        for (Ov_ssize_t i = 0; i < mlast; i++) {
            mask |= bloom_bit(p[i]);
            if (p[i] == last)
                skip = mlast - i - 1;
        }
        mask |= bloom_bit(last);

        for (Ov_ssize_t i = 0; i <= w; i++) {
            if (s[i + mlast] == last) {
                Ov_ssize_t j = 0;
                while (j < mlast && s[i + j] == p[j])
                    j++;
                if (j == mlast) {
                    if (mode == SEARCH_FORWARD)
                        return i;
                    if (++count == maxcount)
                        return maxcount;
                    i += mlast;
                    continue;
                }
                // s[i + m] is s[n] at the last window (see the precondition above).
                if (!(mask & bloom_bit(s[i + m])))
                    i += m;
                else
                    i += skip;
            } else if (!(mask & bloom_bit(s[i + m]))) {
                i += m;
            }
        }
        return mode == SEARCH_FORWARD ? -1 : count;
    }

    const Unit first = p[0];
    mask = bloom_bit(first);
    for (Ov_ssize_t i = mlast; i > 0; i--) {
        mask |= bloom_bit(p[i]);
        if (p[i] == first)
            skip = i - 1;
    }
    for (Ov_ssize_t i = w; i >= 0; i--) {
        if (s[i] == first) {
            Ov_ssize_t j = mlast;
            while (j > 0 && s[i + j] == p[j])
                j--;
            if (j == 0)
                return i;
            if (i > 0 && !(mask & bloom_bit(s[i - 1])))
                i -= m;
            else
                i -= skip;
        } else if (i > 0 && !(mask & bloom_bit(s[i - 1]))) {
            i -= m;
        }
    }
    return -1;
}

}  // namespace stringlib

#endif
