// Generates Modules/cjkcodecs/mappings_cn.h: the maps of _codecs_cn (gb2312, gbkext, gbcommon,
// gb18030ext) and the four-byte range table of GB 18030-2000.
//
// Sources: the locales charmaps GB2312 and GBK, iconv's EUC-CN (checked against GB2312), and
// ICU's gb18030 converter. ICU's table is the 2005 edition; the 2000 edition that the codec
// implements differs in one code only: A8BC is U+E7C7 (so U+1E3F has the four-byte code
// 81 35 F4 37 and U+E7C7 none).
#include "cjkmaps.h"

using namespace cjkmaps;

namespace {

// The maps use different keys. gb2312 goes by 7-bit row and cell, gbkext and ext_dec by the raw
// two-byte code, gbcommon and ext_enc by code point. gbk_decode and gbk_encode read them as they
// stand at the call, so main must fill the first three before it relies on either.
std::map<uint16_t, uint16_t> gb2312, gbkext, gbcommon, ext_dec, ext_enc;

// The GBK decoder over the maps built so far; 0xFFFF when nothing maps.
uint32_t gbk_decode(unsigned c1, unsigned c2)
{
    unsigned code = c1 << 8 | c2;
    // These fixed answers come before the tables because gb2312 keeps its own charmap's values at
    // A1AA and A1A4, which may differ from GBK's.
    if (code == 0xA1AA)
        return 0x2014;
    if (code == 0xA844)
        return 0x2015;
    if (code == 0xA1A4)
        return 0x00B7;
    // Each byte drops by 0x80, so B0A1 looks up 0x3021. A trail below 0x80 wraps, as 0x40 does to
    // 0xC0, and matches nothing because gb2312 keys have both bytes in 0x21..0x7E.
    auto it = gb2312.find((uint16_t)(((c1 - 0x80) & 0xFF) << 8 | ((c2 - 0x80) & 0xFF)));
    if (it != gb2312.end())
        return it->second;
    it = gbkext.find((uint16_t)code);
    if (it != gbkext.end())
        return it->second;
    return 0xFFFF;
}

// The GBK encoder's code for c (without GB 18030's exceptions), 0 when none.
uint32_t gbk_encode(uint32_t c)
{
    if (c == 0x2014)
        return 0xA1AA;
    if (c == 0x2015)
        return 0xA844;
    if (c == 0x00B7)
        return 0xA1A4;
    // Refused before the lookup, so an entry that gbcommon holds for this character has no effect
    // here; the round-trip loop in main skips it for the same reason.
    if (c == 0x30FB)
        return 0;
    auto it = gbcommon.find((uint16_t)c);
    if (it == gbcommon.end())
        return 0;
    // Bit 15 tells the two kinds of value apart: 0x3021 is a GB 2312 row and cell and becomes
    // B0A1, while a raw GBK code such as 8140 already has the bit and is returned unchanged.
    return (it->second & 0x8000) ? it->second : (it->second | 0x8080);
}

// Tests only that both bytes lie in the 94 x 94 square, not that the code is assigned; main looks
// in gb2312 for that.
bool is_gb2312_code(unsigned code)
{
    return (code >> 8) >= 0xA1 && (code >> 8) <= 0xFE && (code & 0xFF) >= 0xA1 &&
           (code & 0xFF) <= 0xFE;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("usage: gen_cn OUTPUT");

    // GB 2312, as 7-bit row/cell.
    Charmap gbcm = read_charmap("GB2312");
    CodeMap euccn = iconv_decode2("EUC-CN", 0xA1, 0xFE);
    size_t two = 0;
    for (auto &[code, u] : gbcm.dec) {
        if (code < 0x100)
            continue;
        check(is_gb2312_code(code) && u < 0x10000, "GB2312 code %04X", code);
        gb2312[(uint16_t)(code - 0x8080)] = (uint16_t)u;
        auto it = euccn.find(code);
        check(it != euccn.end() && it->second == u, "EUC-CN agrees at %04X", code);
        two++;
    }
    // Each counted code was found in euccn with the same value, so equal sizes prove that euccn
    // holds no others.
    check(two == euccn.size(), "EUC-CN has the codes of GB2312 (%zu, %zu)", two, euccn.size());

    // GBK: the codes beyond GB 2312.
    Charmap gbkcm = read_charmap("GBK");
    for (auto &[code, u] : gbkcm.dec) {
        if (code < 0x100)
            continue;
        check(u < 0x10000, "GBK %04X in the BMP", code);
        auto it = gb2312.find((uint16_t)(code - 0x8080));
        if (is_gb2312_code(code) && it != gb2312.end()) {
            // The two codes let through here are ones that gbk_decode answers before it reads
            // gb2312, so the differing table value does no harm to GBK.
            check(it->second == u || code == 0xA1A4 || code == 0xA1AA,
                  "GBK agrees with GB2312 at %04X", code);
            continue;
        }
        gbkext[(uint16_t)code] = (uint16_t)u;
    }

    // Unicode to GB 2312 (bit 15 clear) and to GBK (raw, bit 15 set).
    for (auto &[code, u] : gb2312)
        check(gbcommon.emplace(u, code).second, "one GB2312 code for U+%04X", u);
    // GB 2312 went in first and keeps its code for a shared character. A duplicate is only noted
    // here, but the round-trip loop below stops the run unless gbk_encode still yields the GBK
    // code.
    for (auto &[code, u] : gbkext)
        if (!gbcommon.count(u))
            gbcommon.emplace(u, code);
        else
            fprintf(stderr, "gen_cn: note: GBK %04X duplicates U+%04X\n", code, u);

    // GBK round trip through the codec rules.
    for (auto &[code, u] : gbkcm.dec) {
        if (code < 0x100)
            continue;
        check(gbk_decode(code >> 8, code & 0xFF) == u, "GBK decodes %04X", code);
        if (u != 0x30FB)
            check(gbk_encode(u) == code, "GBK encodes U+%04X as %04X (%04X)", u, code,
                  gbk_encode(u));
    }

    // GB 18030 two-byte codes beyond GBK, and the four-byte ranges.
    IcuConverter icu("gb18030");
    CodeMap g2 = icu.decode2(0x81, 0xFE);
    // Confirms the value about to be replaced, so that ICU data of another edition stops the run
    // instead of being patched blindly.
    check(g2.at(0xA8BC) == 0x1E3F, "ICU's gb18030 is the 2005 edition at A8BC");
    g2[0xA8BC] = 0xE7C7;
    for (auto &[code, u] : g2) {
        uint32_t viagbk = gbk_decode(code >> 8, code & 0xFF);
        if (viagbk != 0xFFFF) {
            check(viagbk == u, "GBK and GB 18030 agree at %04X (U+%04X, U+%04X)", code, viagbk, u);
            continue;
        }
        check((code >> 8) >= 0xA1 && u < 0x10000, "GB 18030 extension code %04X", code);
        ext_dec[(uint16_t)code] = (uint16_t)u;
        // A character that GBK already encodes keeps that code, and its extension code is then
        // decode-only.
        if (gbk_encode(u) == 0)
            ext_enc[(uint16_t)u] = (uint16_t)code;
    }

    // Cross-check: Microsoft's code page 936 is GBK plus the user-defined codes, which are the
    // codes of the extension above (some private-use there).
    {
        IcuConverter cp936("windows-936-2000");
        CodeMap ms = cp936.decode2(0x81, 0xFE), gbk2;
        for (auto &[code, u] : gbkcm.dec)
            if (code >= 0x100)
                gbk2.emplace(code, u);
        CodeMap extra = only_in(ms, gbk2);
        check(only_in(gbk2, ms).empty() && extra.size() == ext_dec.size(),
              "windows-936-2000 is GBK and the extension");
        size_t pua = 0;
        for (auto &[code, u] : extra) {
            // With the equal sizes checked above, membership of each code proves the two sets of
            // codes identical. It also keeps the lookup below from inserting an entry.
            check(ext_dec.count(code), "windows-936-2000 code %04X in the extension", code);
            if (ext_dec[code] != u)
                pua++;
        }
        fprintf(stderr,
                "gen_cn: note: windows-936-2000 has %zu user-defined codes beyond GBK, %zu of "
                "them private-use where GB 18030 has a character\n",
                extra.size(), pua);
    }

    // A run of consecutive code points with four-byte codes; base is the linear index of first, so
    // c has index base + (c - first).
    struct Range {
        uint32_t first, last, base;
    };
    std::vector<Range> ranges;
    uint32_t count = 0;
    for (uint32_t c = 0x80; c <= 0xFFFF; c++) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        int n;
        uint32_t code = icu.encode(c, &n);
        // Repeats on the encoding side the change made to g2. Both code and n must be set, since n
        // picks the branch below.
        if (c == 0xE7C7) {
            code = 0xA8BC;
            n = 2;
        } else if (c == 0x1E3F) {
            code = 0x8135F437;
            n = 4;
        }
        check(n == 2 || n == 4, "GB 18030 encodes U+%04X", c);
        if (n == 2) {
            uint32_t ours = gbk_encode(c);
            if (ours == 0 && ext_enc.count(c))
                ours = ext_enc[c];
            check(ours == code, "GB 18030 two-byte code of U+%04X: %04X, ours %04X", c, code, ours);
            continue;
        }
        check(gbk_encode(c) == 0 && !ext_enc.count(c), "U+%04X has one code", c);
        uint32_t b1 = code >> 24, b2 = code >> 16 & 0xFF, b3 = code >> 8 & 0xFF, b4 = code & 0xFF;
        // The bytes take 126, 10, 126 and 10 values, hence the weights 12600, 1260 and 10. For 81
        // 35 F4 37 this gives 0 + 5 * 1260 + 115 * 10 + 7 = 7457.
        uint32_t idx = (b1 - 0x81) * 12600 + (b2 - 0x30) * 1260 + (b3 - 0x81) * 10 + (b4 - 0x30);
        // Ranges can store a single base only because indexes rise by one with each four-byte
        // character; a gap or swap would make the computed codes wrong.
        check(idx == count, "four-byte codes in code point order at U+%04X", c);
        if (!ranges.empty() && ranges.back().last + 1 == c)
            ranges.back().last = c;
        else
            ranges.push_back({c, c, count});
        count++;
    }
    check(ranges.size() == 206, "206 four-byte ranges (%zu)", ranges.size());
    check(ranges.front().first == 0x80 && ranges.front().last == 0xA3 && ranges.front().base == 0,
          "the first range");
    check(ranges.back().first == 0xFFE6 && ranges.back().last == 0xFFFF &&
              ranges.back().base == 39394,
          "the last range");
    // Agrees with the last range: U+FFE6..U+FFFF is 26 characters, and 39394 + 26 = 39420.
    check(count == 39420, "39420 four-byte BMP codes (%u)", count);

    Writer w(argv[1], "The charset maps of _codecs_cn.",
             {"/usr/share/i18n/charmaps/GB2312.gz (GB 2312-80), checked against iconv EUC-CN",
              "/usr/share/i18n/charmaps/GBK.gz (GBK)",
              "ICU converter gb18030, with A8BC restored to U+E7C7 (GB 18030-2000)"});
    w.decmap("gb2312", gb2312);
    w.decmap("gbkext", gbkext);
    w.encmap("gbcommon", gbcommon);
    w.decmap("gb18030ext", ext_dec);
    w.encmap("gb18030ext", ext_enc);
    w.line("// The BMP code points that GB 18030-2000 encodes in four bytes: {first, last, base},");
    w.line("// base being the four-byte linear index of first; a closing record holds the count.");
    w.line("struct Gb18030BmpRange {\n    Ov_UCS2 first, last, base;\n};\n");
    std::vector<std::vector<uint32_t>> rows;
    for (auto &r : ranges)
        rows.push_back({r.first, r.last, r.base});
    // The closing base is one past the last index, so the indexes of any range end just below the
    // next record's base, the last one at 39419.
    rows.push_back({0, 0, count});
    w.records("Gb18030BmpRange", "gb18030_bmp_ranges", rows);
    fprintf(stderr,
            "gen_cn: gb2312 %zu, gbkext %zu, gbcommon %zu, gb18030ext %zu/%zu, ranges %zu\n",
            gb2312.size(), gbkext.size(), gbcommon.size(), ext_dec.size(), ext_enc.size(),
            ranges.size());
    return 0;
}
