// The _codecs_hk module: big5hkscs, Big5 with the Hong Kong Supplementary Character Set. The
// Big5 map comes from _codecs_tw when the first codec is made.
#include "Modules/cjkcodecs/cjkcodecs.h"
#include "internal/modinit.h"

// Encodes and decodes Big5 with the Hong Kong additions by combining a borrowed Big5 map with
// local ones. Encoding asks the local map first and Big5 second; decoding asks Big5 first, except
// for a block of codes that the additions own. Decoded values are 16 bits wide, so bitmaps tell
// which of them belong to plane 2. Four codes stand for a letter plus a combining mark and are
// handled outside the maps in both directions. CODEC_INIT must have succeeded before either loop
// runs.
OV_SOURCE_FILE("Modules\\cjkcodecs\\_codecs_hk");

namespace {

#include "Modules/cjkcodecs/mappings_hk.h"

// Imported from _codecs_tw.
const MultibyteEncodeIndex *big5_encmap;
const MultibyteDecodeIndex *big5_decmap;
bool big5_imported;

CODEC_INIT(big5hkscs)
{
    if (big5_imported)
        return 0;
    const void *enc = nullptr, *dec = nullptr;
    if (cjk_import_map("_codecs_tw", "big5", &enc, &dec) != 0)
        return -1;
    big5_encmap = (const MultibyteEncodeIndex *)enc;
    big5_decmap = (const MultibyteDecodeIndex *)dec;
    // Set last, so a failed import leaves the flag clear and the next codec creation tries again.
    big5_imported = true;
    return 0;
}

// The letters that may begin a combining pair, alone and with U+0304 or U+030C.
struct PairCodes {
    Ov_UCS2 base;
    uint16_t alone, macron, caron;
};
// The encoder picks the entry by testing for U+00CA alone, so the map may hold MULTIC for these
// two letters and no others. The decoder's switch repeats the four pair codes.
constexpr PairCodes pair_codes[2] = {{0x00CA, 0x8866, 0x8862, 0x8864},
                                     {0x00EA, 0x88A7, 0x88A3, 0x88A5}};

ENCODER(big5hkscs)
{
    while (inleft > 0) {
        uint32_t c = IN1;
        ENCODE_ASCII(c)
        DECODE_SURROGATE(c);
        Ov_ssize_t insize = GET_INSIZE(c);
        REQUIRE_OUTBUF(2);
        uint16_t code;
        if (c < 0x10000) {
            if (TRYMAP_ENC(big5hkscs_bmp_encmap, code, c)) {
                if (code == MULTIC) {
                    const PairCodes &p = pair_codes[c == 0x00CA ? 0 : 1];
                    if (inleft < 2) {
                        // The next unit could be a combining mark, so the letter waits for more
                        // input unless this is the final call.
                        if (!(flags & MBENC_FLUSH))
                            return MBERR_TOOFEW;
                        code = p.alone;
                    } else if (IN2 == 0x0304 || IN2 == 0x030C) {
                        code = IN2 == 0x0304 ? p.macron : p.caron;
                        // Both units go into one code: U+00CA U+0304 becomes 88 62, while U+00CA
                        // before another character becomes 88 66.
                        insize = 2;
                    } else {
                        code = p.alone;
                    }
                }
            } else if (!TRYMAP_ENC(big5_encmap, code, c)) {
                return 1;
            }
        } else if (c < 0x20000 || c >= 0x30000 || !TRYMAP_ENC(big5hkscs_nonbmp_encmap, code, c)) {
            return insize;
        }
        OUT1((unsigned char)(code >> 8));
        OUT2((unsigned char)(code & 0xFF));
        NEXT(insize, 2);
    }
    return 0;
}

// The hint bitmaps over s = (lead - 0x87) * 191 + (trail - 0x40).
struct HintRegion {
    // Both ends are inclusive values of s.
    int start, end;
    const unsigned char *bits;
};
// With 191 trails per lead (0x40 to 0xFE), the regions cover leads 0x87 to 0xA0, codes 0xC6A1 to
// 0xC8FE, and codes 0xF9D6 to 0xFEFE.
constexpr HintRegion hint_regions[3] = {{0, 4965, big5hkscs_hint1},
                                        {12130, 12605, big5hkscs_hint2},
                                        {21924, 22919, big5hkscs_hint3}};

DECODER(big5hkscs)
{
    while (inleft > 0) {
        unsigned char c = IN1;
        DECODE_ASCII(c)
        REQUIRE_INBUF(2);
        unsigned char c2 = IN2;
        Ov_UCS2 u;
        // Codes 0xC6A1 to 0xC8FE bypass Big5, so the Hong Kong map decides them.
        if (!(c == 0xC7 || c == 0xC8 || (c == 0xC6 && c2 >= 0xA1)) &&
            TRYMAP_DEC(big5_decmap, u, c, c2)) {
            OUT1(u);
            NEXT(2, 1);
            continue;
        }
        if (TRYMAP_DEC(big5hkscs_decmap, u, c, c2)) {
            int s = (c - 0x87) * 191 + (c2 - 0x40);
            const HintRegion *r = nullptr;
            for (const HintRegion &h : hint_regions)
                if (s >= h.start && s <= h.end)
                    r = &h;
            // The map holds a code that no bitmap covers, which is an inconsistency in the tables
            // and not bad input.
            if (r == nullptr)
                return MBERR_INTERNAL;
            int i = s - r->start;
            // A set bit puts the character in plane 2. Code 0xC6A1 has s = 63 * 191 + 97 = 12130,
            // hence bit 0 of the second bitmap.
            if (r->bits[i >> 3] & (1 << (i & 7)))
                WRITEUCS4(0x20000 + u);
            else {
                OUT1(u);
                NEXT_OUT(1);
            }
            NEXT_IN(2);
            continue;
        }
        Ov_UCS2 second;
        switch (c << 8 | c2) {
        case 0x8862: u = 0x00CA; second = 0x0304; break;
        case 0x8864: u = 0x00CA; second = 0x030C; break;
        case 0x88A3: u = 0x00EA; second = 0x0304; break;
        case 0x88A5: u = 0x00EA; second = 0x030C; break;
        default: return 2;
        }
        // Room for both units is checked first, so a letter is not written without its mark.
        REQUIRE_OUTBUF(2);
        OUT1(u);
        OUT2(second);
        NEXT(2, 2);
    }
    return 0;
}

const MultibyteCodecDef hk_codecs[] = {
    CJK_CODEC_STATELESS_WINIT(big5hkscs),
    CJK_CODEC_END,
};

const MultibyteMapDef hk_maps[] = {
    CJK_MAP_DECONLY(big5hkscs),
    CJK_MAP_ENCONLY(big5hkscs_bmp),
    CJK_MAP_ENCONLY(big5hkscs_nonbmp),
    CJK_MAP_END,
};

}  // namespace

CJK_DEFINE_MODULE(hk, hk_codecs, hk_maps)
