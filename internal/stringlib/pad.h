// Justification (ljust, rjust, center, zfill) and tab expansion over any text instance.
// Besides the members listed in instance.h these use
//     static OvObject *alloc(Ov_ssize_t n, Unit **units);  a new object of n units to fill,
//                                                          or null with the exception set
#ifndef OV_STRINGLIB_PAD_H
#define OV_STRINGLIB_PAD_H

#include "internal/stringlib/instance.h"

namespace stringlib {

namespace detail {

// A new object of left fill units, the text and right fill units (both sides >= 0); its
// units in *out.
template <typename Instance>
OvObject *padded(const typename Instance::Unit *s, Ov_ssize_t n, Ov_ssize_t left, Ov_ssize_t right,
                 typename Instance::Unit fill, typename Instance::Unit **out)
{
    using Unit = typename Instance::Unit;
    if (left > OV_SSIZE_T_MAX - n || right > OV_SSIZE_T_MAX - (left + n)) {
        OvErr_SetString(OvExc_OverflowError, "padded string is too long");
        return nullptr;
    }
    Unit *p;
    OvObject *u = Instance::alloc(left + n + right, &p);
    if (u == nullptr)
        return nullptr;
    for (Ov_ssize_t k = 0; k < left; k++)
        p[k] = fill;
    for (Ov_ssize_t k = 0; k < n; k++)
        p[left + k] = s[k];
    for (Ov_ssize_t k = 0; k < right; k++)
        p[left + n + k] = fill;
    *out = p;
    return u;
}

}  // namespace detail

// left fill units, the text, right fill units. Negative sides count as 0; with nothing to add
// the whole text (the object itself when the instance allows it).
template <typename Instance>
OvObject *pad(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n, Ov_ssize_t left,
              Ov_ssize_t right, typename Instance::Unit fill)
{
    if (left < 0)
        left = 0;
    if (right < 0)
        right = 0;
    if (left == 0 && right == 0)
        return whole_text<Instance>(text, s, n);
    typename Instance::Unit *out;
    return detail::padded<Instance>(s, n, left, right, fill, &out);
}

// The left margin of center: half the margin, the odd unit going left exactly when the width
// is odd.
inline Ov_ssize_t center_left(Ov_ssize_t marg, Ov_ssize_t width)
{
    return marg / 2 + (marg & width & 1);
}

template <typename Instance>
OvObject *center(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n, Ov_ssize_t width,
                 typename Instance::Unit fill)
{
    if (n >= width)
        return whole_text<Instance>(text, s, n);
    Ov_ssize_t marg = width - n;
    Ov_ssize_t left = center_left(marg, width);
    return pad<Instance>(text, s, n, left, marg - left, fill);
}

// ljust (how 0), rjust (1) and center (2) to width with the fill unit; a width that the text
// already reaches gives the whole text.
template <typename Instance>
OvObject *justify(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n, Ov_ssize_t width,
                  typename Instance::Unit fill, int how)
{
    if (how == 2)
        return center<Instance>(text, s, n, width, fill);
    if (n >= width)
        return whole_text<Instance>(text, s, n);
    return how == 0 ? pad<Instance>(text, s, n, 0, width - n, fill)
                    : pad<Instance>(text, s, n, width - n, 0, fill);
}

// Zeros on the left up to width; a leading sign moves in front of them.
template <typename Instance>
OvObject *zfill(OvObject *text, const typename Instance::Unit *s, Ov_ssize_t n, Ov_ssize_t width)
{
    using Unit = typename Instance::Unit;
    if (n >= width)
        return whole_text<Instance>(text, s, n);
    Ov_ssize_t fill = width - n;
    Unit *p;
    OvObject *u = detail::padded<Instance>(s, n, fill, 0, (Unit)'0', &p);
    if (u == nullptr)
        return nullptr;
    if (n > 0 && (p[fill] == (Unit)'+' || p[fill] == (Unit)'-')) {
        p[0] = p[fill];
        p[fill] = (Unit)'0';
    }
    return u;
}

// The methods ljust, rjust and center (how 0, 1, 2) and zfill of the byte text types, from
// their arguments: a width and, for the first three, an optional fill byte ("c").
template <typename Instance>
OvObject *justify_method(OvObject *self, OvObject *args, const char *format, int how)
{
    static_assert(sizeof(typename Instance::Unit) == 1, "the fill is parsed as one byte");
    Ov_ssize_t width;
    char fill = ' ';
    if (!OvArg_ParseTuple(args, format, &width, &fill))
        return nullptr;
    return justify<Instance>(self, Instance::units(self), Instance::length(self), width, fill, how);
}

template <typename Instance>
OvObject *zfill_method(OvObject *self, OvObject *args)
{
    Ov_ssize_t width;
    if (!OvArg_ParseTuple(args, "n:zfill", &width))
        return nullptr;
    return zfill<Instance>(self, Instance::units(self), Instance::length(self), width);
}

// Tab expansion. The length of the result: a column grows by 1 per unit and restarts after a
// LF or CR; a tab moves it to the next multiple of tabsize (nothing when tabsize <= 0).
// -1 when the length leaves the Ov_ssize_t range.
template <typename Unit>
Ov_ssize_t expandtabs_length(const Unit *s, Ov_ssize_t n, int tabsize)
{
    Ov_ssize_t lines = 0, col = 0;
    for (Ov_ssize_t k = 0; k < n; k++) {
        Unit c = s[k];
        if (c == (Unit)'\t') {
            if (tabsize > 0) {
                Ov_ssize_t incr = tabsize - col % tabsize;
                if (col > OV_SSIZE_T_MAX - incr)
                    return -1;
                col += incr;
            }
        } else {
            if (col > OV_SSIZE_T_MAX - 1)
                return -1;
            col++;
            if (c == (Unit)'\n' || c == (Unit)'\r') {
                if (lines > OV_SSIZE_T_MAX - col)
                    return -1;
                lines += col;
                col = 0;
            }
        }
    }
    if (lines > OV_SSIZE_T_MAX - col)
        return -1;
    return lines + col;
}

// Writes the expansion into out (size units, as computed above). false when it would pass
// size (nothing is written beyond it).
template <typename Unit>
bool expandtabs_write(const Unit *s, Ov_ssize_t n, int tabsize, Unit *out, Ov_ssize_t size)
{
    Ov_ssize_t col = 0, q = 0;
    for (Ov_ssize_t k = 0; k < n; k++) {
        Unit c = s[k];
        if (c == (Unit)'\t') {
            if (tabsize > 0) {
                Ov_ssize_t incr = tabsize - col % tabsize;
                if (incr > size - q)
                    return false;
                col += incr;
                while (incr-- > 0)
                    out[q++] = (Unit)' ';
            }
        } else {
            if (q >= size)
                return false;
            out[q++] = c;
            col++;
            if (c == (Unit)'\n' || c == (Unit)'\r')
                col = 0;
        }
    }
    return true;
}

template <typename Instance>
OvObject *expandtabs(const typename Instance::Unit *s, Ov_ssize_t n, int tabsize)
{
    using Unit = typename Instance::Unit;
    Ov_ssize_t size = expandtabs_length(s, n, tabsize);
    if (size < 0) {
        OvErr_SetString(OvExc_OverflowError, "new string is too long");
        return nullptr;
    }
    Unit *out;
    OvObject *u = Instance::alloc(size, &out);
    if (u == nullptr)
        return nullptr;
    if (!expandtabs_write(s, n, tabsize, out, size)) {
        Ov_DECREF(u);
        OvErr_SetString(OvExc_OverflowError, "new string is too long");
        return nullptr;
    }
    return u;
}

}  // namespace stringlib

#endif
