// Argument parsing shared by the find-like methods of the text types: (sub[, start[, end]]).
#ifndef OV_STRINGLIB_FINDARGS_H
#define OV_STRINGLIB_FINDARGS_H

#include <string.h>
#include "Orvane.h"

namespace stringlib {

// Parses args as "O|OO:" followed by the method name (cut so that the format fits 50 bytes).
// start defaults to 0 and end to the largest Ov_ssize_t; None keeps the default; other bounds
// go through the slice-index rule. The pattern is borrowed from args. 1, or 0 with the
// exception set.
inline int parse_find_args(const char *function_name, OvObject *args, OvObject **subobj,
                           Ov_ssize_t *start, Ov_ssize_t *end)
{
    constexpr size_t kFormatSize = 50;
    constexpr char kPrefix[] = "O|OO:";
    char format[kFormatSize];
    size_t len = strlen(function_name);
    const size_t room = kFormatSize - sizeof(kPrefix);  // name bytes that fit with the NUL
    if (len > room)
        len = room;
    memcpy(format, kPrefix, sizeof(kPrefix) - 1);
    memcpy(format + sizeof(kPrefix) - 1, function_name, len);
    format[sizeof(kPrefix) - 1 + len] = '\0';

    OvObject *tmp_sub, *obj_start = Ov_None, *obj_end = Ov_None;
    if (!OvArg_ParseTuple(args, format, &tmp_sub, &obj_start, &obj_end))
        return 0;
    Ov_ssize_t tmp_start = 0, tmp_end = OV_SSIZE_T_MAX;
    if (obj_start != Ov_None && !_OvEval_SliceIndex(obj_start, &tmp_start))
        return 0;
    if (obj_end != Ov_None && !_OvEval_SliceIndex(obj_end, &tmp_end))
        return 0;
    *start = tmp_start;
    *end = tmp_end;
    *subobj = tmp_sub;
    return 1;
}

}  // namespace stringlib

#endif
