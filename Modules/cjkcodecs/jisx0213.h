// JIS X 0213 character functions shared by the Japanese codecs of _codecs_jp and the ISO-2022
// designations of _codecs_iso2022. They work on a set of map pointers: _codecs_jp points it at
// its own tables, _codecs_iso2022 fills it by importing _codecs_jp's maps.
#ifndef HALVET_CJK_JISX0213_H
#define HALVET_CJK_JISX0213_H

#include "Modules/cjkcodecs/cjkcodecs.h"

#include <cstdint>

struct Jisx0213Maps {
    const MultibyteEncodeIndex *jisxcommon_encmap;
    const MultibyteDecodeIndex *jisx0208_decmap;
    const MultibyteEncodeIndex *jisx0213_bmp_encmap;
    const MultibyteDecodeIndex *jisx0213_1_bmp_decmap;
    const MultibyteDecodeIndex *jisx0213_2_bmp_decmap;
    const MultibyteEncodeIndex *jisx0213_emp_encmap;
    const MultibyteDecodeIndex *jisx0213_1_emp_decmap;
    const MultibyteDecodeIndex *jisx0213_2_emp_decmap;
    const MultibytePairEncodeRecord *jisx0213_pair_encmap;
    const MultibyteWideDecodeIndex *jisx0213_pair_decmap;
};

// Records of the combining pairs (the encoding side of jisx0213_pair).
constexpr int JISX0213_PAIR_COUNT = 46;

// A decoded character: a BMP unit, a code point of U+20000..U+2FFFF, a pair of units packed as
// first * 65536 + second (0x30000 and above), or JISX0213_NONE.
constexpr uint32_t JISX0213_NONE = 0xFFFF;

// The 2000 form (JIS X 0213:2000) of the restricted repertoire.
inline bool jisx0213_2000_refuses(uint32_t c)
{
    switch (c) {
    case 0x4FF1: case 0x525D: case 0x541E: case 0x5653: case 0x59F8:
    case 0x5C5B: case 0x5E77: case 0x7626: case 0x7E6B: case 0x9B1C:
    case 0x20B9F:
        return true;
    default:
        return false;
    }
}

// Plane-1 codes that JIS X 0213:2004 added: the 2000 form decodes none of them.
inline bool jisx0213_2000_refuses_code(unsigned row, unsigned cell)
{
    switch (row << 8 | cell) {
    case 0x2E21: case 0x2F7E: case 0x4F54: case 0x4F7E: case 0x7427:
    case 0x7E7A: case 0x7E7B: case 0x7E7C: case 0x7E7D: case 0x7E7E:
        return true;
    default:
        return false;
    }
}

// The code of U+9B1D, and the character of plane-2 0x7D3B, in the 2000 form.
constexpr uint16_t JISX0213_2000_9B1D = 0xFD3B;

inline uint16_t jisx0213_find_pair(const Jisx0213Maps &m, uint32_t base, uint32_t comb)
{
    if (base > 0xFFFF || comb > 0xFFFF)
        return NOCHAR;
    return cjk_find_pair(m.jisx0213_pair_encmap, JISX0213_PAIR_COUNT, base << 16 | comb);
}

// Encodes one character or a combining pair: *length is 1 (one code point in data[0]), 2 (data
// holds two code points; set to 1 when they form no pair) or -1 (the input ends after data[0];
// set to 1). The code of plane 1, or plane 2 with bit 15 set; MULTIC when data[0] begins a pair
// and the next character decides; NOCHAR when unmappable.
inline uint16_t jisx0213_encode(const Jisx0213Maps &m, const uint32_t *data, Ov_ssize_t *length,
                                bool form2000)
{
    uint16_t code;
    switch (*length) {
    case 1: {
        uint32_t c = data[0];
        if (c >= 0x10000) {
            if (c < 0x20000 || c > 0x2FFFF || (form2000 && jisx0213_2000_refuses(c)))
                return NOCHAR;
            return cjk_encmap(m.jisx0213_emp_encmap, c & 0xFFFF);
        }
        if (form2000) {
            if (jisx0213_2000_refuses(c))
                return NOCHAR;
            if (c == 0x9B1D)
                return JISX0213_2000_9B1D;
        }
        code = cjk_encmap(m.jisx0213_bmp_encmap, c);
        if (code != NOCHAR)
            return code;
        code = cjk_encmap(m.jisxcommon_encmap, c);
        return code & 0x8000 ? NOCHAR : code;
    }
    case 2:
        code = jisx0213_find_pair(m, data[0], data[1]);
        if (code != NOCHAR)
            return code;
        *length = 1;
        return jisx0213_find_pair(m, data[0], 0);
    case -1:
        *length = 1;
        return jisx0213_find_pair(m, data[0], 0);
    default:
        return NOCHAR;
    }
}

// Decodes a plane-1 code (the 2000 form refusing the codes that 2004 added).
inline uint32_t jisx0213_decode_plane1(const Jisx0213Maps &m, unsigned row, unsigned cell,
                                       bool form2000)
{
    if (form2000 && jisx0213_2000_refuses_code(row, cell))
        return JISX0213_NONE;
    Ov_UCS2 u = cjk_decmap(m.jisx0208_decmap, row, cell);
    if (u != UNIINV)
        return u;
    u = cjk_decmap(m.jisx0213_1_bmp_decmap, row, cell);
    if (u != UNIINV)
        return u;
    u = cjk_decmap(m.jisx0213_1_emp_decmap, row, cell);
    if (u != UNIINV)
        return 0x20000 | u;
    uint32_t pair = cjk_widedecmap(m.jisx0213_pair_decmap, row, cell);
    if (pair != 0)
        return pair;
    return JISX0213_NONE;
}

// Decodes a plane-2 code.
inline uint32_t jisx0213_decode_plane2(const Jisx0213Maps &m, unsigned row, unsigned cell)
{
    Ov_UCS2 u = cjk_decmap(m.jisx0213_2_bmp_decmap, row, cell);
    if (u != UNIINV)
        return u;
    u = cjk_decmap(m.jisx0213_2_emp_decmap, row, cell);
    if (u != UNIINV)
        return 0x20000 | u;
    return JISX0213_NONE;
}

// Writes a decoded character (see JISX0213_NONE) as one or two units; 0 or MBERR_TOOSMALL.
inline MultibyteCodecStatus jisx0213_write(uint32_t v, Ov_UCS2 **outbuf, Ov_ssize_t *outleft)
{
    if (v < 0x10000) {
        if (*outleft < 1)
            return MBERR_TOOSMALL;
        *(*outbuf)++ = (Ov_UCS2)v;
        *outleft -= 1;
        return 0;
    }
    if (*outleft < 2)
        return MBERR_TOOSMALL;
    if (v < 0x30000) {
        v -= 0x10000;
        (*outbuf)[0] = (Ov_UCS2)(0xD800 + (v >> 10));
        (*outbuf)[1] = (Ov_UCS2)(0xDC00 + (v & 0x3FF));
    } else {
        (*outbuf)[0] = (Ov_UCS2)(v >> 16);
        (*outbuf)[1] = (Ov_UCS2)(v & 0xFFFF);
    }
    *outbuf += 2;
    *outleft -= 2;
    return 0;
}

#endif  // HALVET_CJK_JISX0213_H
