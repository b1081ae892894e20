// Generates Modules/cjkcodecs/mappings_kr.h: the maps of _codecs_kr (ksx1001, cp949, cp949ext).
//
// Sources: the locales charmaps EUC-KR (KS X 1001, with its additions A2E6-A2E8 kept) and CP949
// (Unified Hangul Code), checked against ICU's windows-949-2000.
#include "cjkmaps.h"

using namespace cjkmaps;

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("usage: gen_kr OUTPUT");
    std::map<uint16_t, uint16_t> ksx1001, cp949ext, cp949;

    Charmap euckr = read_charmap("EUC-KR");
    for (auto &[code, u] : euckr.dec) {
        if (code < 0x100)
            continue;
        unsigned c1 = code >> 8, c2 = code & 0xFF;
        check(c1 >= 0xA1 && c1 <= 0xFD && c2 >= 0xA1 && c2 <= 0xFE && u < 0x10000,
              "KS X 1001 code %04X", code);
        ksx1001[(uint16_t)(code - 0x8080)] = (uint16_t)u;
    }
    for (unsigned code : {0x2266, 0x2267, 0x2268})
        check(ksx1001.count(code), "KS X 1001 has %04X", code + 0x8080);

    Charmap uhc = read_charmap("CP949");
    CodeMap uhc2;
    for (auto &[code, u] : uhc.dec) {
        if (code < 0x100)
            continue;
        check(u < 0x10000, "CP949 %04X in the BMP", code);
        uhc2.emplace(code, u);
        unsigned c1 = code >> 8, c2 = code & 0xFF;
        auto it = ksx1001.find((uint16_t)(((c1 ^ 0x80) << 8) | (c2 ^ 0x80)));
        if (c2 >= 0x80 && it != ksx1001.end()) {
            check(it->second == u, "CP949 agrees with KS X 1001 at %04X", code);
            continue;
        }
        check(c1 >= 0x81 && c1 <= 0xC6, "CP949 extension code %04X", code);
        cp949ext[(uint16_t)code] = (uint16_t)u;
    }
    // KS X 1001 codes that CP949 lacks are still decoded by the KS X 1001 map.
    for (auto &[code, u] : ksx1001)
        if (!uhc2.count(code + 0x8080u))
            fprintf(stderr, "gen_kr: note: CP949 lacks KS X 1001 %04X (U+%04X)\n", code + 0x8080u,
                    u);

    {
        IcuConverter ms("windows-949-2000");
        CodeMap icu = ms.decode2(0x81, 0xFE);
        CodeMap a = only_in(icu, uhc2), b = only_in(uhc2, icu);
        // Microsoft's table adds only the user-defined rows C9 and FE (private use).
        check(b.empty(), "windows-949-2000 has every CP949 code");
        for (auto &[code, u] : a)
            check(((code >> 8) == 0xC9 || (code >> 8) == 0xFE) && u >= 0xE000 && u < 0xF900,
                  "windows-949-2000 adds only user-defined codes (%04X)", code);
        fprintf(stderr, "gen_kr: note: windows-949-2000 adds %zu user-defined codes\n", a.size());
    }

    for (auto &[code, u] : ksx1001)
        check(cp949.emplace(u, code).second, "one KS X 1001 code for U+%04X", u);
    for (auto &[code, u] : cp949ext)
        check(cp949.emplace(u, code).second, "one CP949 code for U+%04X", u);
    // Every Hangul syllable has a code.
    for (unsigned s = 0xAC00; s <= 0xD7A3; s++)
        check(cp949.count(s), "CP949 encodes U+%04X", s);

    Writer w(argv[1], "The charset maps of _codecs_kr.",
             {"/usr/share/i18n/charmaps/EUC-KR.gz (KS X 1001)",
              "/usr/share/i18n/charmaps/CP949.gz (CP949), checked against ICU windows-949-2000"});
    w.decmap("ksx1001", ksx1001);
    w.encmap("cp949", cp949);
    w.decmap("cp949ext", cp949ext);
    fprintf(stderr, "gen_kr: ksx1001 %zu, cp949 %zu, cp949ext %zu\n", ksx1001.size(), cp949.size(),
            cp949ext.size());
    return 0;
}
