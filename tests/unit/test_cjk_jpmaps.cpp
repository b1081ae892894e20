// The generated Japanese charset maps: their sizes and the codes whose mapping is a choice of
// ours or the vendor's rather than the charmaps'.
#include <gtest/gtest.h>

#include "Modules/cjkcodecs/cjkcodecs.h"
#include "Modules/cjkcodecs/mappings_jp.h"

namespace {

int decodable(const MultibyteDecodeIndex *m)
{
    int n = 0;
    for (unsigned lead = 0; lead < 256; lead++)
        for (unsigned trail = 0; trail < 256; trail++)
            n += cjk_decmap(m, lead, trail) != UNIINV;
    return n;
}

int encodable(const MultibyteEncodeIndex *m)
{
    int n = 0;
    for (uint32_t c = 0; c < 0x10000; c++)
        n += cjk_encmap(m, c) != NOCHAR;
    return n;
}

TEST(CjkJpMaps, Sizes)
{
    struct {
        const char *name;
        int got, want;
    } rows[] = {
        {"jisx0208", decodable(jisx0208_decmap), 6879},
        {"jisx0212", decodable(jisx0212_decmap), 6067},
        {"jisxcommon", encodable(jisxcommon_encmap), 6879 + 6067},
        {"cp932ext dec", decodable(cp932ext_decmap), 852},
        {"cp932ext enc", encodable(cp932ext_encmap), 454},
        {"jisx0213_1_bmp", decodable(jisx0213_1_bmp_decmap), 1867},
        {"jisx0213_1_emp", decodable(jisx0213_1_emp_decmap), 26},
        {"jisx0213_2_bmp", decodable(jisx0213_2_bmp_decmap), 2159},
        {"jisx0213_2_emp", decodable(jisx0213_2_emp_decmap), 277},
        {"jisx0213_bmp", encodable(jisx0213_bmp_encmap), 4039},
        {"jisx0213_emp", encodable(jisx0213_emp_encmap), 303},
    };
    for (auto &r : rows)
        EXPECT_EQ(r.got, r.want) << r.name;
    // Rows of the 94 x 94 sets.
    EXPECT_EQ(jisx0208_decmap[0x21].bottom, 0x21);
    EXPECT_EQ(jisx0208_decmap[0x74].top, 0x26);
    EXPECT_GT(jisx0208_decmap[0x75].bottom, jisx0208_decmap[0x75].top);
    EXPECT_GT(jisx0212_decmap[0x21].bottom, jisx0212_decmap[0x21].top);
    EXPECT_LE(jisx0212_decmap[0x6D].bottom, jisx0212_decmap[0x6D].top);
}

TEST(CjkJpMaps, Anchors)
{
    // JIS X 0208 0x2140 is the reverse solidus; the shared map has no fullwidth one.
    EXPECT_EQ(cjk_decmap(jisx0208_decmap, 0x21, 0x40), 0x005C);
    EXPECT_EQ(cjk_encmap(jisxcommon_encmap, 0x005C), 0x2140);
    EXPECT_EQ(cjk_encmap(jisxcommon_encmap, 0xFF3C), NOCHAR);
    // The tildes: JIS X 0212 0x2237 and JIS X 0213 plane 1 0x2232.
    EXPECT_EQ(cjk_decmap(jisx0212_decmap, 0x22, 0x37), 0x007E);
    EXPECT_EQ(cjk_decmap(jisx0213_1_bmp_decmap, 0x22, 0x32), 0x007E);
    EXPECT_EQ(cjk_encmap(jisx0213_bmp_encmap, 0x007E), 0x2232);
    EXPECT_EQ(cjk_encmap(jisx0213_bmp_encmap, 0xFF5E), NOCHAR);
    EXPECT_EQ(cjk_encmap(jisx0213_bmp_encmap, 0xFF3C), NOCHAR);
    // JIS X 0212 characters carry bit 15 in the shared map; JIS X 0208 wins a character that
    // both hold.
    EXPECT_EQ(cjk_encmap(jisxcommon_encmap, 0x4E02), 0x3021 | 0x8000);
    EXPECT_EQ(cjk_encmap(jisxcommon_encmap, 0x4E9C), 0x3021);
    // Plane 1 holds only what JIS X 0208 lacks; plane 2 code 0x7D3B in the 2004 edition.
    EXPECT_EQ(cjk_decmap(jisx0213_1_bmp_decmap, 0x30, 0x21), UNIINV);
    EXPECT_EQ(cjk_decmap(jisx0213_1_bmp_decmap, 0x2E, 0x21), 0x4FF1);
    EXPECT_EQ(cjk_decmap(jisx0213_2_bmp_decmap, 0x7D, 0x3B), 0x9B1C);
    EXPECT_EQ(cjk_encmap(jisx0213_bmp_encmap, 0x9B1C), 0xFD3B);
    EXPECT_EQ(cjk_decmap(jisx0213_2_emp_decmap, 0x21, 0x21), 0x0089);  // U+20089
    EXPECT_EQ(cjk_encmap(jisx0213_emp_encmap, 0x0B9F), 0x4F54);        // U+20B9F
    // The bases of the combining pairs are marked, the pair codes decode nowhere else.
    for (uint32_t c : {0x00E6u, 0x0254u, 0x02E9u, 0x304Bu, 0x30C8u, 0x31F7u})
        EXPECT_EQ(cjk_encmap(jisx0213_bmp_encmap, c), MULTIC) << std::hex << c;
    EXPECT_EQ(cjk_decmap(jisx0213_1_bmp_decmap, 0x24, 0x77), UNIINV);
    EXPECT_EQ(cjk_decmap(jisx0213_1_bmp_decmap, 0x2B, 0x44), UNIINV);
}

TEST(CjkJpMaps, Cp932Vendor)
{
    struct {
        unsigned code;
        Ov_UCS2 u;
        bool encodes;  // whether the vendor writes this code for u
    } rows[] = {
        {0x815F, 0xFF3C, true},   {0x8160, 0xFF5E, true},  {0x8161, 0x2225, true},
        {0x817C, 0xFF0D, true},   {0x81CA, 0xFFE2, true},  {0x8754, 0x2160, true},
        {0x8790, 0x2252, false},  {0xED40, 0x7E8A, false}, {0xFA5C, 0x7E8A, true},
        {0xEEEF, 0x2170, false},  {0xFA40, 0x2170, true},  {0xFA54, 0xFFE2, false},
        {0xFA4A, 0x2160, false},
    };
    for (auto &r : rows) {
        EXPECT_EQ(cjk_decmap(cp932ext_decmap, r.code >> 8, r.code & 0xFF), r.u)
            << std::hex << r.code;
        if (r.encodes)
            EXPECT_EQ(cjk_encmap(cp932ext_encmap, r.u), r.code) << std::hex << r.code;
        else
            EXPECT_NE(cjk_encmap(cp932ext_encmap, r.u), r.code) << std::hex << r.code;
    }
    // Characters that Shift_JIS over JIS X 0208 already writes as the vendor does stay out.
    EXPECT_EQ(cjk_encmap(cp932ext_encmap, 0x2252), NOCHAR);  // 81 E0
    EXPECT_EQ(cjk_encmap(cp932ext_encmap, 0x3042), NOCHAR);
    EXPECT_EQ(cjk_decmap(cp932ext_decmap, 0x82, 0xA0), UNIINV);
    // The user-defined area is computed, not mapped.
    EXPECT_EQ(cjk_decmap(cp932ext_decmap, 0xF0, 0x40), UNIINV);
}

}  // namespace
