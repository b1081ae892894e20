// Big5 as the Chinese (Taiwan) and Hong Kong generators both build it: the locales BIG5 charmap
// without the codes C6A1-C8FE and F9D6-F9FE (vendor additions there belong to the extension
// maps), decode-only entries included in the decoding direction.
#ifndef CJKMAPS_BIG5_H
#define CJKMAPS_BIG5_H

#include "cjkmaps.h"

namespace cjkmaps {

struct Big5 {
    std::map<uint16_t, uint16_t> dec, enc;
};

inline bool big5_excluded(uint32_t code)
{
    return (code >= 0xC6A1 && code <= 0xC8FE) || (code >= 0xF9D6 && code <= 0xF9FE);
}

inline Big5 read_big5()
{
    Charmap cm = read_charmap("BIG5");
    Big5 b;
    for (auto &[code, u] : cm.dec) {
        if (code < 0x100 || big5_excluded(code))
            continue;
        check(u < 0x10000 && (code >> 8) >= 0xA1 && (code >> 8) <= 0xF9, "Big5 code %04X", code);
        b.dec[(uint16_t)code] = (uint16_t)u;
        check(b.enc.emplace((uint16_t)u, (uint16_t)code).second, "one Big5 code for U+%04X", u);
    }
    for (auto &[code, u] : cm.dec_only)
        if (!big5_excluded(code))
            b.dec[(uint16_t)code] = (uint16_t)u;
    return b;
}

}  // namespace cjkmaps

#endif
