// Generates Modules/cjkcodecs/mappings_hk.h: the maps of _codecs_hk (big5hkscs, big5hkscs_bmp,
// big5hkscs_nonbmp) and the three hint bitmaps that tell which big5hkscs values stand for
// U+20000 + value.
//
// Sources: the locales charmap BIG5-HKSCS, which is HKSCS-2008 and does not mark what 2008
// added to 2004, so the 2008 set is what is generated; iconv's BIG5-HKSCS decides the code of a
// character that has several. Big5 as in big5.h: the decoder tries it first outside C6A1-C8FE.
#include "big5.h"

using namespace cjkmaps;

namespace {

// The hint regions: s = (lead - 0x87) * 191 + (trail - 0x40).
struct Region {
    uint32_t start, end;  // inclusive
};
constexpr Region regions[3] = {{0, 4965}, {12130, 12605}, {21924, 22919}};

int region_of(uint32_t code)
{
    uint32_t c1 = code >> 8, c2 = code & 0xFF;
    if (c1 < 0x87 || c2 < 0x40)
        return -1;
    uint32_t s = (c1 - 0x87) * 191 + (c2 - 0x40);
    for (int r = 0; r < 3; r++)
        if (s >= regions[r].start && s <= regions[r].end)
            return r;
    return -1;
}

bool big5_first(uint32_t code)
{
    uint32_t c1 = code >> 8, c2 = code & 0xFF;
    return !(c1 == 0xC7 || c1 == 0xC8 || (c1 == 0xC6 && c2 >= 0xA1));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("usage: gen_hk OUTPUT");
    Big5 big5 = read_big5();
    Charmap hk = read_charmap("BIG5-HKSCS");
    std::map<uint16_t, uint16_t> dec, bmp, nonbmp;
    std::vector<bool> bits[3];
    for (int r = 0; r < 3; r++)
        bits[r].assign(regions[r].end - regions[r].start + 1, false);

    // Decoding: what Big5 does not already answer.
    std::map<uint32_t, std::vector<uint32_t>> codes_of;  // character -> its HKSCS codes
    size_t outside = 0, shadowed = 0;
    for (auto &[code, u] : hk.dec) {
        if (code < 0x100)
            continue;
        auto b = big5.dec.find((uint16_t)code);
        if (big5_first(code) && b != big5.dec.end()) {
            if (b->second != u) {
                shadowed++;
                fprintf(stderr, "gen_hk: note:   %04X U+%04X, Big5 U+%04X\n", code, u, b->second);
            }
            else
                codes_of[u].push_back(code);
            continue;
        }
        int r = region_of(code);
        if (r < 0) {
            outside++;
            continue;
        }
        check(u < 0x10000 || (u >= 0x20000 && u < 0x30000), "HKSCS U+%04X", u);
        dec[(uint16_t)code] = (uint16_t)(u & 0xFFFF);
        uint32_t c1 = code >> 8, c2 = code & 0xFF;
        bits[r][(c1 - 0x87) * 191 + (c2 - 0x40) - regions[r].start] = u >= 0x10000;
        codes_of[u].push_back(code);
    }
    if (outside)
        fprintf(stderr, "gen_hk: note: %zu HKSCS codes lie outside the hint regions, left out\n",
                outside);
    if (shadowed)
        fprintf(stderr, "gen_hk: note: %zu HKSCS codes decode as Big5 instead\n", shadowed);

    // Encoding: the code iconv gives, where Big5 would give another or none.
    for (auto &[u, codes] : codes_of) {
        uint32_t want = iconv_encode("BIG5-HKSCS", u);
        bool ours = false;
        for (uint32_t c : codes)
            ours |= c == want;
        if (!ours)
            want = codes.front();
        if (u < 0x10000) {
            auto b = big5.enc.find((uint16_t)u);
            if (b != big5.enc.end() && b->second == want)
                continue;
            bmp[(uint16_t)u] = (uint16_t)want;
        } else {
            nonbmp[(uint16_t)(u & 0xFFFF)] = (uint16_t)want;
        }
    }
    // The two letters that begin combining pairs (88 62, 88 64, 88 A3, 88 A5).
    check(bmp.count(0x00CA) && bmp[0x00CA] == 0x8866 && bmp.count(0x00EA) && bmp[0x00EA] == 0x88A7,
          "U+00CA and U+00EA alone");
    bmp[0x00CA] = bmp[0x00EA] = 0xFFFE;

    Writer w(argv[1], "The charset maps of _codecs_hk.",
             {"/usr/share/i18n/charmaps/BIG5-HKSCS.gz (HKSCS-2008, codes within the hint regions)",
              "iconv BIG5-HKSCS (the code of a character that has several)",
              "/usr/share/i18n/charmaps/BIG5.gz as for _codecs_tw"});
    w.decmap("big5hkscs", dec);
    w.encmap("big5hkscs_bmp", bmp);
    w.encmap("big5hkscs_nonbmp", nonbmp);
    w.bitmap("big5hkscs_hint1", bits[0]);
    w.bitmap("big5hkscs_hint2", bits[1]);
    w.bitmap("big5hkscs_hint3", bits[2]);
    fprintf(stderr, "gen_hk: big5hkscs %zu, bmp %zu, nonbmp %zu\n", dec.size(), bmp.size(),
            nonbmp.size());
    return 0;
}
