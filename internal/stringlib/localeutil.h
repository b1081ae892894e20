// Inserting digit-group separators, over any code-unit width.
#ifndef OV_STRINGLIB_LOCALEUTIL_H
#define OV_STRINGLIB_LOCALEUTIL_H

#include <limits.h>
#include <locale.h>
#include <string.h>
#include "ovport.h"

namespace stringlib {

// Walks a C-library grouping string: a 0 byte repeats the previous size (0 when there is
// none), CHAR_MAX ends grouping, any other byte (read as signed) is the next size.
class GroupSizes {
public:
    explicit GroupSizes(const char *grouping) : grouping_(grouping) {}

    Ov_ssize_t next()
    {
        signed char c = (signed char)grouping_[i_];
        if (c == 0)
            return previous_;
        if (c == CHAR_MAX)
            return 0;
        previous_ = c;
        i_++;
        return c;
    }

private:
    const char *grouping_;
    size_t i_ = 0;
    Ov_ssize_t previous_ = 0;
};

namespace detail {

inline Ov_ssize_t max3(Ov_ssize_t a, Ov_ssize_t b, Ov_ssize_t c)
{
    Ov_ssize_t m = a > b ? a : b;
    return m > c ? m : c;
}

// One group of l positions: the separator (except before the first group), then the digits,
// then the zeros that pad it, all written leftwards. Adds its length to count.
template <typename Unit>
inline void fill_group(Unit *&buffer_end, const Unit *&digits_end, Ov_ssize_t l,
                       Ov_ssize_t remaining, const char *sep, Ov_ssize_t sep_len, bool first,
                       Ov_ssize_t &count, Ov_ssize_t &n_chars_out)
{
    Ov_ssize_t n_zeros = l - remaining > 0 ? l - remaining : 0;
    Ov_ssize_t n_chars = remaining < l ? remaining : l;
    if (n_chars < 0)
        n_chars = 0;
    count += (first ? 0 : sep_len) + n_zeros + n_chars;
    n_chars_out = n_chars;
    if (buffer_end == nullptr)
        return;
    if (!first) {
        buffer_end -= sep_len;
        for (Ov_ssize_t k = 0; k < sep_len; k++)
            buffer_end[k] = (Unit)(unsigned char)sep[k];
    }
    buffer_end -= n_chars;
    digits_end -= n_chars;
    for (Ov_ssize_t k = 0; k < n_chars; k++)
        buffer_end[k] = digits_end[k];
    buffer_end -= n_zeros;
    for (Ov_ssize_t k = 0; k < n_zeros; k++)
        buffer_end[k] = (Unit)'0';
}

}  // namespace detail

// Lays n_digits digits out right to left so that the text ends at buffer + n_buffer, in groups
// taken from the grouping string, with thousands_sep between groups and '0' digits added on the
// left up to min_width (the separators count towards the width, and the padding zeros are
// grouped too). Returns the number of units the grouped text takes. With a null buffer nothing
// is written and the digits are not read.
template <typename Unit>
inline Ov_ssize_t insert_thousands_grouping(Unit *buffer, Ov_ssize_t n_buffer, const Unit *digits,
                                            Ov_ssize_t n_digits, Ov_ssize_t min_width,
                                            const char *grouping, const char *thousands_sep)
{
    const Ov_ssize_t sep_len = (Ov_ssize_t)strlen(thousands_sep);
    Unit *buffer_end = buffer != nullptr ? buffer + n_buffer : nullptr;
    const Unit *digits_end = buffer != nullptr ? digits + n_digits : nullptr;
    Ov_ssize_t remaining = n_digits;
    Ov_ssize_t count = 0;
    Ov_ssize_t n_chars = 0;
    bool first = true;
    GroupSizes sizes(grouping);

    Ov_ssize_t l;
    while ((l = sizes.next()) > 0) {
        Ov_ssize_t cap = detail::max3(remaining, min_width, 1);
        if (l > cap)
            l = cap;
        detail::fill_group(buffer_end, digits_end, l, remaining, thousands_sep, sep_len, first,
                           count, n_chars);
        first = false;
        remaining -= n_chars;
        min_width -= l;
        if (remaining <= 0 && min_width <= 0)
            return count;
        min_width -= sep_len;
    }
    // The sizes ran out first: one last group takes the rest.
    l = detail::max3(remaining, min_width, 1);
    detail::fill_group(buffer_end, digits_end, l, remaining, thousands_sep, sep_len, first, count,
                       n_chars);
    return count;
}

// The same, with the grouping and the separator of the C runtime's current locale.
template <typename Unit>
inline Ov_ssize_t insert_thousands_grouping_locale(Unit *buffer, Ov_ssize_t n_buffer,
                                                   const Unit *digits, Ov_ssize_t n_digits,
                                                   Ov_ssize_t min_width)
{
    struct lconv *lc = localeconv();
    return insert_thousands_grouping(buffer, n_buffer, digits, n_digits, min_width, lc->grouping,
                                     lc->thousands_sep);
}

}  // namespace stringlib

#endif
