// The six split variants and line splitting, over any text instance (see instance.h).
// Results are lists; every failure releases what was built and returns null.
#ifndef OV_STRINGLIB_SPLIT_H
#define OV_STRINGLIB_SPLIT_H

#include "internal/sequence.h"
#include "internal/stringlib/fastsearch.h"
#include "internal/stringlib/instance.h"

namespace stringlib {

namespace detail {

// Typical lines split into few pieces: the list starts with this many slots, filled directly;
// later pieces are appended.
constexpr Ov_ssize_t kPreallocSplit = 12;

// The result list of a split. Pieces go into the preallocated slots, then are appended; the
// list's length is set to the number of pieces when it is taken.
class SplitList {
public:
    explicit SplitList(Ov_ssize_t maxcount)
        : prealloc_(maxcount >= kPreallocSplit ? kPreallocSplit : maxcount + 1),
          list_(OvList_New(prealloc_))
    {
    }
    ~SplitList()
    {
        if (list_ != nullptr) {
            if (count_ < prealloc_)
                Ov_SIZE(list_) = count_;
            Ov_DECREF(list_);
        }
    }
    SplitList(const SplitList &) = delete;
    SplitList &operator=(const SplitList &) = delete;

    bool ok() const { return list_ != nullptr; }
    Ov_ssize_t count() const { return count_; }

    // Takes the new reference item (null: a failed piece, which fails the split).
    bool add(OvObject *item)
    {
        if (item == nullptr)
            return false;
        if (count_ < prealloc_) {
            OvList_SET_ITEM(list_, count_, item);
        } else {
            int r = _OvList_AppendItem((OvListObject *)list_, item);
            Ov_DECREF(item);
            if (r < 0)
                return false;
        }
        count_++;
        return true;
    }

    // The finished list (new reference), reversed for the right-to-left splits.
    OvObject *take(bool reverse = false)
    {
        OvObject *list = list_;
        list_ = nullptr;
        if (count_ < prealloc_)
            Ov_SIZE(list) = count_;
        if (reverse && OvList_Reverse(list) < 0) {
            Ov_DECREF(list);
            return nullptr;
        }
        return list;
    }

private:
    Ov_ssize_t prealloc_;
    OvObject *list_;
    Ov_ssize_t count_ = 0;
};

inline Ov_ssize_t no_limit_if_negative(Ov_ssize_t maxcount)
{
    return maxcount < 0 ? OV_SSIZE_T_MAX : maxcount;
}

}  // namespace detail

// Split at runs of white space; leading and trailing white space gives no empty pieces. After
// maxcount splits the rest, white space skipped at its front, is the last piece.
template <typename Instance>
OvObject *split_whitespace(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n,
                           Ov_ssize_t maxcount)
{
    maxcount = detail::no_limit_if_negative(maxcount);
    detail::SplitList out(maxcount);
    if (!out.ok())
        return nullptr;
    Ov_ssize_t i = 0;
    while (maxcount-- > 0) {
        while (i < n && Instance::is_space(s[i]))
            i++;
        if (i == n)
            break;
        Ov_ssize_t j = i;
        i++;
        while (i < n && !Instance::is_space(s[i]))
            i++;
        if (j == 0 && i == n) {
            if (!out.add(whole_text<Instance>(text, s, n)))
                return nullptr;
            break;
        }
        if (!out.add(Instance::piece(s + j, i - j)))
            return nullptr;
    }
    if (i < n) {
        while (i < n && Instance::is_space(s[i]))
            i++;
        if (i != n && !out.add(Instance::piece(s + i, n - i)))
            return nullptr;
    }
    return out.take();
}

// Split at every occurrence of one unit, at most maxcount times.
template <typename Instance>
OvObject *split_char(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n,
                     typename Instance::Unit ch, Ov_ssize_t maxcount)
{
    maxcount = detail::no_limit_if_negative(maxcount);
    detail::SplitList out(maxcount);
    if (!out.ok())
        return nullptr;
    Ov_ssize_t i = 0, j = 0;
    while (j < n && maxcount-- > 0) {
        for (; j < n; j++) {
            if (s[j] == ch) {
                if (!out.add(Instance::piece(s + i, j - i)))
                    return nullptr;
                i = j = j + 1;
                break;
            }
        }
    }
    if (out.count() == 0) {
        if (!out.add(whole_text<Instance>(text, s, n)))
            return nullptr;
    } else if (i <= n && !out.add(Instance::piece(s + i, n - i))) {
        return nullptr;
    }
    return out.take();
}

// Split at every occurrence of a separator of m units, at most maxcount times.
template <typename Instance>
OvObject *split(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n,
                const typename Instance::Unit *sep, Ov_ssize_t m, Ov_ssize_t maxcount)
{
    if (m == 0) {
        OvErr_SetString(OvExc_ValueError, "empty separator");
        return nullptr;
    }
    if (m == 1)
        return split_char<Instance>(text, s, n, sep[0], maxcount);
    maxcount = detail::no_limit_if_negative(maxcount);
    detail::SplitList out(maxcount);
    if (!out.ok())
        return nullptr;
    Ov_ssize_t i = 0;
    while (maxcount-- > 0) {
        Ov_ssize_t pos = substring_search(s + i, n - i, sep, m, -1, SEARCH_FORWARD);
        if (pos < 0)
            break;
        if (!out.add(Instance::piece(s + i, pos)))
            return nullptr;
        i += pos + m;
    }
    if (out.count() == 0) {
        if (!out.add(whole_text<Instance>(text, s, n)))
            return nullptr;
    } else if (!out.add(Instance::piece(s + i, n - i))) {
        return nullptr;
    }
    return out.take();
}

// The mirror image of split_whitespace: splits from the right; pieces in text order.
template <typename Instance>
OvObject *rsplit_whitespace(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n,
                            Ov_ssize_t maxcount)
{
    maxcount = detail::no_limit_if_negative(maxcount);
    detail::SplitList out(maxcount);
    if (!out.ok())
        return nullptr;
    Ov_ssize_t i = n - 1;
    while (maxcount-- > 0) {
        while (i >= 0 && Instance::is_space(s[i]))
            i--;
        if (i < 0)
            break;
        Ov_ssize_t j = i;
        i--;
        while (i >= 0 && !Instance::is_space(s[i]))
            i--;
        if (j == n - 1 && i < 0) {
            if (!out.add(whole_text<Instance>(text, s, n)))
                return nullptr;
            break;
        }
        if (!out.add(Instance::piece(s + i + 1, j - i)))
            return nullptr;
    }
    if (i >= 0) {
        while (i >= 0 && Instance::is_space(s[i]))
            i--;
        if (i >= 0 && !out.add(Instance::piece(s, i + 1)))
            return nullptr;
    }
    return out.take(true);
}

template <typename Instance>
OvObject *rsplit_char(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n,
                      typename Instance::Unit ch, Ov_ssize_t maxcount)
{
    maxcount = detail::no_limit_if_negative(maxcount);
    detail::SplitList out(maxcount);
    if (!out.ok())
        return nullptr;
    Ov_ssize_t i = n - 1, j = n - 1;
    while (i >= 0 && maxcount-- > 0) {
        for (; i >= 0; i--) {
            if (s[i] == ch) {
                if (!out.add(Instance::piece(s + i + 1, j - i)))
                    return nullptr;
                j = i = i - 1;
                break;
            }
        }
    }
    if (out.count() == 0) {
        if (!out.add(whole_text<Instance>(text, s, n)))
            return nullptr;
    } else if (j >= -1 && !out.add(Instance::piece(s, j + 1))) {
        return nullptr;
    }
    return out.take(true);
}

template <typename Instance>
OvObject *rsplit(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n,
                 const typename Instance::Unit *sep, Ov_ssize_t m, Ov_ssize_t maxcount)
{
    if (m == 0) {
        OvErr_SetString(OvExc_ValueError, "empty separator");
        return nullptr;
    }
    if (m == 1)
        return rsplit_char<Instance>(text, s, n, sep[0], maxcount);
    maxcount = detail::no_limit_if_negative(maxcount);
    detail::SplitList out(maxcount);
    if (!out.ok())
        return nullptr;
    Ov_ssize_t j = n;
    while (maxcount-- > 0) {
        Ov_ssize_t pos = substring_search(s, j, sep, m, -1, SEARCH_BACKWARD);
        if (pos < 0)
            break;
        if (!out.add(Instance::piece(s + pos + m, j - pos - m)))
            return nullptr;
        j = pos;
    }
    if (out.count() == 0) {
        if (!out.add(whole_text<Instance>(text, s, n)))
            return nullptr;
    } else if (!out.add(Instance::piece(s, j))) {
        return nullptr;
    }
    return out.take(true);
}

// Split at line breaks (CR LF counts as one); with keepends each line keeps its break. An
// empty text gives an empty list; a final line break gives no empty last line.
template <typename Instance>
OvObject *splitlines(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n, int keepends)
{
    OvObject *list = OvList_New(0);
    if (list == nullptr)
        return nullptr;
    Ov_ssize_t i = 0, j = 0;
    while (i < n) {
        while (i < n && !Instance::is_linebreak(s[i]))
            i++;
        Ov_ssize_t eol = i;
        if (i < n) {
            if (s[i] == '\r' && i + 1 < n && s[i + 1] == '\n')
                i += 2;
            else
                i++;
            if (keepends)
                eol = i;
        }
        OvObject *line = j == 0 && eol == n ? whole_text<Instance>(text, s, n)
                                            : Instance::piece(s + j, eol - j);
        if (line == nullptr)
            goto fail;
        {
            int r = _OvList_AppendItem((OvListObject *)list, line);
            Ov_DECREF(line);
            if (r < 0)
                goto fail;
        }
        if (eol == n)
            break;
        j = i;
    }
    return list;
fail:
    Ov_DECREF(list);
    return nullptr;
}

}  // namespace stringlib

#endif
