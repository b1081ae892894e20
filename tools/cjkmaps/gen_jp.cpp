// Generates Modules/cjkcodecs/mappings_jp.h: the maps of _codecs_jp (jisx0208, jisx0212,
// jisxcommon, cp932ext, and the JIS X 0213:2004 maps jisx0213_1_bmp, jisx0213_2_bmp,
// jisx0213_bmp, jisx0213_1_emp, jisx0213_2_emp, jisx0213_emp).
//
// Sources: the locales charmaps EUC-JP (JIS X 0208 as its two-byte codes, JIS X 0212 as its
// 0x8F codes), EUC-JISX0213 (JIS X 0213:2004, plane 1 and plane 2 likewise) and WINDOWS-31J
// (the decoding side of code page 932). The codes that WINDOWS-31J leaves out (rows 0xED and
// 0xEE, the NEC-selected IBM extension, and some IBM and NEC duplicates) are decoded by ICU's
// cp932 converter, and its round-trip mappings pick the code that the vendor writes for a
// character that several codes decode to (NEC row 13 against JIS X 0208, the IBM extension
// against the NEC-selected rows).
//
// Choices that the charmaps do not make:
//   JIS X 0208 0x2140 is U+005C (the charmap says U+FF3C): jisxcommon sends U+005C to 0x2140
//     and holds no U+FF3C;
//   JIS X 0212 0x2237 is U+007E (the charmap says U+FF5E);
//   JIS X 0213 plane 1 0x2232 is U+007E (the charmap says U+FF5E).
// The combining pairs of JIS X 0213 (jisx0213_pair) are written by hand in _codecs_jp.cpp; here
// their base characters are marked MULTIC (0xFFFE) in jisx0213_bmp, after checking that each
// decodes alone from the code that the pair records give it.
#include "cjkmaps.h"

using namespace cjkmaps;

namespace {

using Map16 = std::map<uint16_t, uint16_t>;

uint16_t sjis_of(uint16_t jis)
{
    unsigned a = (jis >> 8) - 0x21, b = (jis & 0xFF) - 0x21;
    if (a & 1)
        b += 0x5E;
    a /= 2;
    unsigned lead = a < 0x1F ? a + 0x81 : a + 0xC1;
    unsigned trail = b < 0x3F ? b + 0x40 : b + 0x41;
    return (uint16_t)(lead << 8 | trail);
}

// The JIS X 0208 row/cell of a Shift_JIS code with a lead of 0x81..0x9F or 0xE0..0xEA.
bool jis_of_sjis(uint32_t code, uint16_t *jis)
{
    unsigned lead = code >> 8, trail = code & 0xFF;
    if (!((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)))
        return false;
    if (trail < 0x40 || trail == 0x7F || trail > 0xFC)
        return false;
    unsigned a = lead < 0xE0 ? lead - 0x81 : lead - 0xC1;
    unsigned b = trail < 0x80 ? trail - 0x40 : trail - 0x41;
    unsigned r = 2 * a + (b >= 0x5E ? 1 : 0) + 0x21;
    unsigned k = (b >= 0x5E ? b - 0x5E : b) + 0x21;
    *jis = (uint16_t)(r << 8 | k);
    return true;
}

// The two 94 x 94 sets of an EUC charmap as 7-bit row/cell codes: two-byte codes, 0x8F codes.
void euc_sets(const Charmap &cm, CodeMap *first, CodeMap *second)
{
    for (auto &[code, u] : cm.dec) {
        if (code >= 0xA1A1 && code <= 0xFEFE && (code & 0xFF) >= 0xA1)
            first->emplace(code & 0x7F7F, u);
        else if (code >= 0x8FA1A1 && code <= 0x8FFEFE && (code & 0xFF) >= 0xA1)
            second->emplace(code & 0x7F7F, u);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("usage: gen_jp OUTPUT");

    CodeMap d0208, d0212;
    euc_sets(read_charmap("EUC-JP"), &d0208, &d0212);
    check(d0208[0x2140] == 0xFF3C && d0212[0x2237] == 0xFF5E, "EUC-JP anchors");
    d0208[0x2140] = 0x005C;
    d0212[0x2237] = 0x007E;
    Map16 jisx0208, jisx0212, jisxcommon;
    for (auto &[code, u] : d0208) {
        check(u < 0x10000, "JIS X 0208 %04X in the BMP", code);
        jisx0208[(uint16_t)code] = (uint16_t)u;
        jisxcommon.emplace((uint16_t)u, (uint16_t)code);
    }
    for (auto &[code, u] : d0212) {
        check(u < 0x10000, "JIS X 0212 %04X in the BMP", code);
        jisx0212[(uint16_t)code] = (uint16_t)u;
        jisxcommon.emplace((uint16_t)u, (uint16_t)(code | 0x8000));  // JIS X 0208 first
    }
    check(!jisxcommon.count(0xFF3C) && jisxcommon[0x005C] == 0x2140, "U+005C and U+FF3C");

    // CP932: the codes that decode otherwise than Shift_JIS over JIS X 0208, both ways.
    CodeMap w31j;
    for (auto &[code, u] : read_charmap("WINDOWS-31J").dec)
        if (code > 0xFF)
            w31j.emplace(code, u);
    IcuConverter icu("cp932");
    for (auto &[code, u] : icu.decode2(0x81, 0xFC))
        if (!w31j.count(code) && !(u >= 0xE000 && u <= 0xF8FF))
            w31j.emplace(code, u);
    Map16 cp932dec, cp932enc;
    std::map<uint32_t, uint32_t> first_code;
    for (auto &[code, u] : w31j) {
        unsigned lead = code >> 8;
        if (lead >= 0xF0 && lead <= 0xF9) {  // the user-defined area is computed
            check(u >= 0xE000 && u <= 0xE757, "CP932 user-defined %04X", code);
            continue;
        }
        check(u < 0x10000, "CP932 %04X in the BMP", code);
        uint16_t jis;
        uint32_t plain = jis_of_sjis(code, &jis) && d0208.count(jis) ? d0208[jis] : 0;
        if (plain != u)
            cp932dec[(uint16_t)code] = (uint16_t)u;
        first_code.emplace(u, code);
    }
    for (auto &[u, code] : first_code) {
        int n;
        uint32_t want = icu.encode(u, &n);
        if (n != 2)
            want = code;  // no round trip in ICU: the lowest code
        auto c = jisxcommon.find((uint16_t)u);
        bool plain = c != jisxcommon.end() && !(c->second & 0x8000) && sjis_of(c->second) == want;
        if (!plain)
            cp932enc[(uint16_t)u] = (uint16_t)want;
    }

    // JIS X 0213:2004. Plane 1 keeps only the codes that JIS X 0208 lacks (decoders look there
    // first); values beyond the BMP go to the _emp maps by their low 16 bits.
    CodeMap p1, p2;
    euc_sets(read_charmap("EUC-JISX0213"), &p1, &p2);
    check(p1[0x2232] == 0xFF5E, "EUC-JISX0213 anchor");
    p1[0x2232] = 0x007E;
    Map16 p1bmp, p1emp, p2bmp, p2emp, ebmp, eemp;
    for (auto &[code, u] : p1) {
        if (d0208.count(code))
            continue;
        check(u < 0x10000 || (u >= 0x20000 && u < 0x30000), "plane 1 %04X", code);
        (u < 0x10000 ? p1bmp : p1emp)[(uint16_t)code] = (uint16_t)u;
    }
    for (auto &[code, u] : p2) {
        check(u < 0x10000 || (u >= 0x20000 && u < 0x30000), "plane 2 %04X", code);
        (u < 0x10000 ? p2bmp : p2emp)[(uint16_t)code] = (uint16_t)u;
    }
    for (auto &[code, u] : p1bmp) {
        auto c = jisxcommon.find(u);
        if (c == jisxcommon.end() || (c->second & 0x8000))  // what JIS X 0208 has is found there
            ebmp.emplace(u, code);
    }
    for (auto &[code, u] : p2bmp)
        ebmp.emplace(u, (uint16_t)(code | 0x8000));
    for (auto &[code, u] : p1emp)
        eemp.emplace(u, code);
    for (auto &[code, u] : p2emp)
        eemp.emplace(u, (uint16_t)(code | 0x8000));
    static const uint16_t bases[][2] = {
        {0x00E6, 0x295C}, {0x0254, 0x2B38}, {0x0259, 0x2B30}, {0x025A, 0x2B43},
        {0x028C, 0x2B37}, {0x02E5, 0x2B60}, {0x02E9, 0x2B64}, {0x304B, 0x242B},
        {0x304D, 0x242D}, {0x304F, 0x242F}, {0x3051, 0x2431}, {0x3053, 0x2433},
        {0x30AB, 0x252B}, {0x30AD, 0x252D}, {0x30AF, 0x252F}, {0x30B1, 0x2531},
        {0x30B3, 0x2533}, {0x30BB, 0x253B}, {0x30C4, 0x2544}, {0x30C8, 0x2548},
        {0x31F7, 0x2675}};
    for (auto &b : bases) {
        uint32_t alone = jisx0208.count(b[1])  ? jisx0208[b[1]]
                         : p1bmp.count(b[1]) ? p1bmp[b[1]]
                                             : 0;
        check(alone == b[0], "pair base U+%04X decodes alone from %04X", b[0], b[1]);
        ebmp[b[0]] = 0xFFFE;
    }
    check(!ebmp.count(0xFF3C) && !ebmp.count(0xFF5E) && ebmp[0x007E] == 0x2232, "U+007E");

    Writer w(argv[1], "The charset maps of _codecs_jp.",
             {"/usr/share/i18n/charmaps/EUC-JP.gz (JIS X 0208, JIS X 0212)",
              "/usr/share/i18n/charmaps/EUC-JISX0213.gz (JIS X 0213:2004)",
              "/usr/share/i18n/charmaps/WINDOWS-31J.gz and ICU cp932 (CP932)"});
    w.decmap("jisx0208", jisx0208);
    w.decmap("jisx0212", jisx0212);
    w.encmap("jisxcommon", jisxcommon);
    w.decmap("cp932ext", cp932dec);
    w.encmap("cp932ext", cp932enc);
    w.decmap("jisx0213_1_bmp", p1bmp);
    w.decmap("jisx0213_2_bmp", p2bmp);
    w.encmap("jisx0213_bmp", ebmp);
    w.decmap("jisx0213_1_emp", p1emp);
    w.decmap("jisx0213_2_emp", p2emp);
    w.encmap("jisx0213_emp", eemp);
    fprintf(stderr,
            "gen_jp: jisx0208 %zu, jisx0212 %zu, jisxcommon %zu, cp932ext %zu/%zu, jisx0213 "
            "plane 1 %zu+%zu, plane 2 %zu+%zu, encode %zu+%zu\n",
            jisx0208.size(), jisx0212.size(), jisxcommon.size(), cp932dec.size(),
            cp932enc.size(), p1bmp.size(), p1emp.size(), p2bmp.size(), p2emp.size(), ebmp.size(),
            eemp.size());
    return 0;
}
