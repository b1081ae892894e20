// Unit classes of the 16-bit instance that need no character database.
#ifndef OV_STRINGLIB_UCS2_H
#define OV_STRINGLIB_UCS2_H

#include "ovport.h"

namespace stringlib {

// Line breaks among 16-bit units: LF, VT, FF, CR, FS, GS and RS below 128; NEL (U+0085), LINE
// SEPARATOR (U+2028) and PARAGRAPH SEPARATOR (U+2029) above. Units from 128 up are screened
// with a one-word mask first (bit c AND 31 of the three), so most of them cost one test.
inline bool ucs2_is_linebreak(Ov_UCS2 c)
{
    if (c < 128) {
        constexpr uint64_t low = (1ull << 0x0A) | (1ull << 0x0B) | (1ull << 0x0C) | (1ull << 0x0D) |
                                 (1ull << 0x1C) | (1ull << 0x1D) | (1ull << 0x1E);
        return c < 64 && ((low >> c) & 1);
    }
    constexpr uint32_t mask = (1u << (0x85 & 31)) | (1u << (0x2028 & 31)) | (1u << (0x2029 & 31));
    if (!((mask >> (c & 31)) & 1))
        return false;
    return c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace stringlib

#endif
