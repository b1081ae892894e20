// Generates Modules/cjkcodecs/mappings_tw.h: the maps of _codecs_tw (big5, cp950ext).
//
// Sources: the locales charmap BIG5 (see big5.h) and iconv's CP950; the CP950 extension holds
// the CP950 codes that differ from Big5 or that Big5 lacks, and the characters whose CP950 code
// is not their Big5 code. Checked against ICU's windows-950-2000.
#include "big5.h"

using namespace cjkmaps;

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("usage: gen_tw OUTPUT");
    Big5 big5 = read_big5();
    std::map<uint16_t, uint16_t> ext_dec, ext_enc;

    CodeMap cp950 = iconv_decode2("CP950");
    for (auto &[code, u] : cp950) {
        check(u < 0x10000, "CP950 %04X in the BMP", code);
        auto it = big5.dec.find((uint16_t)code);
        if (it == big5.dec.end() || it->second != u)
            ext_dec[(uint16_t)code] = (uint16_t)u;
    }
    // The encoding side: every character that CP950 decodes to or Big5 encodes, where CP950's
    // own code is not the Big5 one.
    std::map<uint32_t, bool> chars;
    for (auto &[code, u] : cp950)
        chars[u] = true;
    for (auto &[u, code] : big5.enc)
        chars[u] = true;
    size_t unencodable = 0;
    for (auto &[u, _] : chars) {
        uint32_t e = iconv_encode("CP950", u);
        if (e == 0) {
            unencodable++;
            continue;
        }
        if (e < 0x100)
            continue;
        auto it = big5.enc.find((uint16_t)u);
        if (it == big5.enc.end() || it->second != e)
            ext_enc[(uint16_t)u] = (uint16_t)e;
    }
    if (unencodable)
        fprintf(stderr, "gen_tw: note: %zu Big5 characters have no CP950 code\n", unencodable);

    // The codec rules reproduce CP950 in both directions.
    for (auto &[code, u] : cp950) {
        auto it = ext_dec.find((uint16_t)code);
        uint32_t d = it != ext_dec.end() ? it->second : big5.dec.at((uint16_t)code);
        check(d == u, "cp950 decodes %04X", code);
    }
    {
        IcuConverter ms("windows-950-2000");
        CodeMap icu = ms.decode2(0x81, 0xFE);
        CodeMap a = only_in(icu, cp950), b = only_in(cp950, icu);
        // Microsoft's table adds only user-defined codes (private use).
        check(b.empty(), "windows-950-2000 has every CP950 code");
        for (auto &[code, u] : a)
            check(u >= 0xE000 && u < 0xF900, "windows-950-2000 adds only user-defined codes (%04X)",
                  code);
        fprintf(stderr, "gen_tw: note: windows-950-2000 adds %zu user-defined codes\n", a.size());
    }

    Writer w(argv[1], "The charset maps of _codecs_tw.",
             {"/usr/share/i18n/charmaps/BIG5.gz without C6A1-C8FE and F9D6-F9FE (Big5)",
              "iconv CP950 (the CP950 extension)"});
    w.decmap("big5", big5.dec);
    w.encmap("big5", big5.enc);
    w.decmap("cp950ext", ext_dec);
    w.encmap("cp950ext", ext_enc);
    fprintf(stderr, "gen_tw: big5 %zu/%zu, cp950ext %zu/%zu\n", big5.dec.size(), big5.enc.size(),
            ext_dec.size(), ext_enc.size());
    return 0;
}
