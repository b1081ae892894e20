// The _codecs_cn module: simplified Chinese in gb2312 (EUC-CN), gbk, gb18030 (the 2000
// edition, all of Unicode) and the 7-bit hz.
#include "Modules/cjkcodecs/cjkcodecs.h"
#include "internal/modinit.h"

// Converts between UTF-16 units and four Chinese byte encodings by table lookup, with arithmetic
// for the four-byte codes of gb18030. The gb2312 and gbk codecs hand a small per-character
// function to a common double-byte loop, while gb18030 and hz run their own loops. In the shared
// encoding table, bit 15 separates GBK additions from plain GB 2312 codes, and gb2312 and hz
// refuse codes that have it. A loop returns 0 once its input is used up and a positive length for
// input it cannot convert. Only hz keeps state between calls.
OV_SOURCE_FILE("Modules\\cjkcodecs\\_codecs_cn");

namespace {

#include "Modules/cjkcodecs/mappings_cn.h"

// GBK's three codes that differ from GB 2312's table.
inline bool gbk_fixed_encode(uint32_t c, uint16_t &code)
{
    switch (c) {
    case 0x2014: code = 0xA1AA; return true;
    case 0x2015: code = 0xA844; return true;
    case 0x00B7: code = 0xA1A4; return true;
    default: return false;
    }
}

// Mirrors gbk_fixed_encode, so a change to one list needs the same change in the other. On false,
// u is left unset for the next lookup to fill.
inline bool gbk_fixed_decode(unsigned c, unsigned c2, Ov_UCS2 &u)
{
    if (c == 0xA1 && c2 == 0xAA)
        u = 0x2014;
    else if (c == 0xA8 && c2 == 0x44)
        u = 0x2015;
    else if (c == 0xA1 && c2 == 0xA4)
        u = 0x00B7;
    else
        return false;
    return true;
}

// The GBK decoding of (c, c2): the fixed codes, GB 2312, the GBK extension.
inline bool gbk_decode_pair(unsigned c, unsigned c2, Ov_UCS2 &u)
{
    // The fixed codes must come first, because GB 2312's table reads some of the same bytes
    // differently. The xor strips the high bits for the 7-bit table, so 0xB0 0xA1 is looked up as
    // 0x30 0x21. A trail below 0x80, such as 0x40, turns into 0xC0 instead and so cannot pass for
    // a 7-bit one.
    return gbk_fixed_decode(c, c2, u) || TRYMAP_DEC(gb2312_decmap, u, c ^ 0x80, c2 ^ 0x80) ||
           TRYMAP_DEC(gbkext_decmap, u, c, c2);
}

// ---- gb2312 ----

ENCODER(gb2312)
{
    return cjk_encode_dbcs(inbuf, inleft, outbuf, outleft, [](Ov_UCS2 c, uint16_t &code) {
        // Bit 15 marks a character that GBK has and GB 2312 lacks, so it counts as unencodable
        // here.
        if (!TRYMAP_ENC(gbcommon_encmap, code, c) || (code & 0x8000))
            return false;
        // Sets the high bit of both bytes: 0x3021 becomes 0xB0A1.
        code |= 0x8080;
        return true;
    });
}

DECODER(gb2312)
{
    return cjk_decode_dbcs(inbuf, inleft, outbuf, outleft,
                           [](unsigned c, unsigned c2, Ov_UCS2 &u) {
                               return TRYMAP_DEC(gb2312_decmap, u, c ^ 0x80, c2 ^ 0x80);
                           });
}

// ---- gbk ----

ENCODER(gbk)
{
    return cjk_encode_dbcs(inbuf, inleft, outbuf, outleft, [](Ov_UCS2 c, uint16_t &code) {
        if (gbk_fixed_encode(c, code))
            return true;
        // U+30FB is stopped before the shared table, since GB 2312 gives it 0xA1A4 and GBK gives
        // that code to U+00B7. Without the test it would decode back as another character.
        if (c == 0x30FB || !TRYMAP_ENC(gbcommon_encmap, code, c))
            return false;
        code = cjk_shared_code_bytes(code);
        return true;
    });
}

DECODER(gbk)
{
    return cjk_decode_dbcs(inbuf, inleft, outbuf, outleft,
                           [](unsigned c, unsigned c2, Ov_UCS2 &u) {
                               return gbk_decode_pair(c, c2, u);
                           });
}

// ---- gb18030 ----

constexpr size_t GB18030_RANGES = sizeof gb18030_bmp_ranges / sizeof gb18030_bmp_ranges[0];

// The four bytes of linear index t counted from the lead byte lead0.
inline void write_four(unsigned char *out, uint32_t t, unsigned lead0)
{
    // The index is split from the last byte up, in radix 10, 126 and 10. For U+10FFFF, t is
    // 1048575 with lead0 0x90, which gives the bytes E3 32 9A 35.
    out[3] = (unsigned char)(t % 10 + 0x30);
    t /= 10;
    out[2] = (unsigned char)(t % 126 + 0x81);
    t /= 126;
    out[1] = (unsigned char)(t % 10 + 0x30);
    t /= 10;
    out[0] = (unsigned char)(t + lead0);
}

ENCODER(gb18030)
{
    while (inleft > 0) {
        uint32_t c = IN1;
        ENCODE_ASCII(c)
        DECODE_SURROGATE(c);
        Ov_ssize_t insize = GET_INSIZE(c);
        // Characters beyond the BMP need no table: U+10000 has index 0 and becomes 90 30 81 30.
        if (c > 0xFFFF) {
            REQUIRE_OUTBUF(4);
            write_four(*outbuf, c - 0x10000, 0x90);
            NEXT(insize, 4);
            continue;
        }
        REQUIRE_OUTBUF(2);
        uint16_t code;
        bool two = gbk_fixed_encode(c, code);
        // Two-byte codes are tried before the four-byte ranges. U+30FB skips the shared table as
        // in gbk, but may still be found in the extension or the ranges.
        if (!two && c != 0x30FB && TRYMAP_ENC(gbcommon_encmap, code, c)) {
            code = cjk_shared_code_bytes(code);
            two = true;
        }
        if (two || TRYMAP_ENC(gb18030ext_encmap, code, c)) {
            OUT1((unsigned char)(code >> 8));
            OUT2((unsigned char)(code & 0xFF));
            NEXT(insize, 2);
            continue;
        }
        // The ranges are sorted: bisect for the last one whose first is at most c.
        size_t lo = 0, hi = GB18030_RANGES - 1;  // the closing record is not a range
        // Ends at the first range whose last is not below c, or at the closing record when c lies
        // past them all.
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (gb18030_bmp_ranges[mid].last < c)
                lo = mid + 1;
            else
                hi = mid;
        }
        // A c below the range's first falls in a gap between two ranges and has no four-byte code.
        if (lo >= GB18030_RANGES - 1 || c < gb18030_bmp_ranges[lo].first)
            return 1;
        REQUIRE_OUTBUF(4);
        const Gb18030BmpRange &r = gb18030_bmp_ranges[lo];
        write_four(*outbuf, c - r.first + r.base, 0x81);
        NEXT(insize, 4);
    }
    return 0;
}

DECODER(gb18030)
{
    while (inleft > 0) {
        unsigned char c = IN1;
        DECODE_ASCII(c)
        REQUIRE_INBUF(2);
        unsigned char c2 = IN2;
        // A digit as second byte marks the four-byte form; two-byte codes have trails from 0x40
        // up.
        if (c2 >= 0x30 && c2 <= 0x39) {
            REQUIRE_INBUF(4);
            unsigned char c3 = IN3, c4 = IN4;
            if (c < 0x81 || c3 < 0x81 || c4 < 0x30 || c4 > 0x39 || c == 0xFF || c3 == 0xFF)
                return 4;
            // Undoes write_four with weights 12600 = 10 * 126 * 10, 1260 = 126 * 10 and 10. The
            // bytes 81 30 81 30 give 0.
            uint32_t n =
                (c - 0x81) * 12600u + (c2 - 0x30) * 1260u + (c3 - 0x81) * 10u + (c4 - 0x30);
            if (c <= 0x84) {
                // The last BMP code, 84 31 A4 39, has index 37800 + 1260 + 350 + 9 = 39419.
                if (n >= 39420)
                    return 4;
                // The last range whose base is at most n (the closing record bounds the search).
                size_t lo = 0, hi = GB18030_RANGES - 1;
                // Keeps base[lo] <= n < base[hi], so lo never reaches the closing record.
                while (hi - lo > 1) {
                    size_t mid = (lo + hi) / 2;
                    if (gb18030_bmp_ranges[mid].base <= n)
                        lo = mid;
                    else
                        hi = mid;
                }
                const Gb18030BmpRange &r = gb18030_bmp_ranges[lo];
                // The range's last is not compared, so the ranges must cover the indexes below
                // 39420 without gaps.
                OUT1((Ov_UCS2)(r.first - r.base + n));
                NEXT(4, 1);
                continue;
            }
            if (c >= 0x90) {
                // 189000 is 15 * 12600, the index of lead byte 0x90. As c is at least 0x90 here,
                // the unsigned subtraction cannot wrap.
                if (n - 189000 > 0xFFFFF)
                    return 4;
                WRITEUCS4(0x10000 + n - 189000);
                NEXT_IN(4);
                continue;
            }
            return 4;
        }
        Ov_UCS2 u;
        if (!gbk_decode_pair(c, c2, u) && !TRYMAP_DEC(gb18030ext_decmap, u, c, c2))
            return 2;
        OUT1(u);
        NEXT(2, 1);
    }
    return 0;
}

// ---- hz ----

ENCODER_INIT(hz)
{
    // 0 means ASCII text, 1 means two-byte text opened by ~{.
    state->i = 0;
    return 0;
}

ENCODER_RESET(hz)
{
    // Closes an open two-byte section, so that the finished output ends in ASCII mode.
    if (state->i != 0) {
        WRITE2('~', '}');
        state->i = 0;
        NEXT_OUT(2);
    }
    return 0;
}

ENCODER(hz)
{
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        if (c < 0x80) {
            if (state->i != 0) {
                WRITE2('~', '}');
                NEXT_OUT(2);
                // Changed once the escape is written. If the character itself then finds no room,
                // the next call resumes in ASCII mode and does not repeat the escape.
                state->i = 0;
            }
            if (c == '~') {
                WRITE2('~', '~');
                NEXT(1, 2);
            } else {
                WRITE1((unsigned char)c);
                NEXT(1, 1);
            }
            continue;
        }
        uint16_t code;
        if (!TRYMAP_ENC(gbcommon_encmap, code, c) || (code & 0x8000))
            return 1;
        if (state->i == 0) {
            // Room for the escape and the character is claimed together, so the state changes only
            // when both are out.
            REQUIRE_OUTBUF(4);
            OUT1('~');
            OUT2('{');
            OUT3((unsigned char)(code >> 8));
            OUT4((unsigned char)(code & 0xFF));
            NEXT(1, 4);
            state->i = 1;
        } else {
            WRITE2((unsigned char)(code >> 8), (unsigned char)(code & 0xFF));
            NEXT(1, 2);
        }
    }
    return 0;
}

DECODER_INIT(hz)
{
    state->i = 0;
    return 0;
}

DECODER_RESET(hz)
{
    state->i = 0;
    return 0;
}

DECODER(hz)
{
    while (inleft > 0) {
        unsigned char c = IN1;
        // Tested at the start of a character only: a 0x7E trail byte is consumed along with its
        // lead below.
        if (c == '~') {
            REQUIRE_INBUF(2);
            unsigned char c2 = IN2;
            if (c2 == '~' && state->i == 0) {
                WRITE1('~');
                NEXT_OUT(1);
            } else if (c2 == '{' && state->i == 0) {
                state->i = 1;
            } else if (c2 == '\n' && state->i == 0) {
                // a line continuation
            } else if (c2 == '}' && state->i == 1) {
                state->i = 0;
            } else {
                // An escape that does not fit the current mode is an error too, such as ~{ inside
                // a two-byte section.
                return 2;
            }
            NEXT_IN(2);
            continue;
        }
        if (c & 0x80)
            return 1;
        if (state->i != 0) {
            REQUIRE_INBUF(2);
            REQUIRE_OUTBUF(1);
            Ov_UCS2 u;
            if (!TRYMAP_DEC(gb2312_decmap, u, c, IN2))
                return 2;
            OUT1(u);
            NEXT(2, 1);
        } else {
            WRITE1(c);
            NEXT(1, 1);
        }
    }
    return 0;
}

const MultibyteCodecDef cn_codecs[] = {
    CJK_CODEC_STATELESS(gb2312),
    CJK_CODEC_STATELESS(gbk),
    CJK_CODEC_STATELESS(gb18030),
    CJK_CODEC_STATEFUL(hz),
    CJK_CODEC_END,
};

// _codecs_iso2022 imports gbcommon and gb2312 from here by name, so those names must not change.
const MultibyteMapDef cn_maps[] = {
    CJK_MAP_DECONLY(gb2312),
    CJK_MAP_DECONLY(gbkext),
    CJK_MAP_ENCONLY(gbcommon),
    CJK_MAP_ENCDEC(gb18030ext),
    CJK_MAP_END,
};

}  // namespace

CJK_DEFINE_MODULE(cn, cn_codecs, cn_maps)
