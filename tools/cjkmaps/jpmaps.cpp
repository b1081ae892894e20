// Builds the Japanese charset maps of Modules/cjkcodecs/mappings_jp.h (JIS X 0208, JIS X 0212,
// the shared Unicode-to-JIS map, the CP932 extension) and Modules/cjkcodecs/mappings_jisx0213.h
// (JIS X 0213:2004 planes 1 and 2) from Debian's `locales` charmaps (glibc 2.36) and ICU 72's
// CP932 converter:
//
//   g++ -std=c++20 -O2 -o /tmp/jpmaps tools/cjkmaps/jpmaps.cpp $(pkg-config --cflags --libs icu-uc)
//   /tmp/jpmaps Modules/cjkcodecs
//
// Sources, read from /usr/share/i18n/charmaps/ (gzip'd, read through zcat):
//   EUC-JP        JIS X 0208 (two-byte codes) and JIS X 0212 (0x8F codes)
//   EUC-JISX0213  JIS X 0213:2004, plane 1 (two-byte codes) and plane 2 (0x8F codes)
//   WINDOWS-31J   the decoding side of Microsoft's code page 932; the codes it leaves out (rows
//                 0xED and 0xEE, the NEC-selected IBM extension, and some IBM and NEC
//                 duplicates) are decoded by ICU's converter
// ICU's "cp932" converter (round-trip mappings only) picks the code that the vendor writes for
// a character that several CP932 codes decode to (NEC row 13 against JIS X 0208, the IBM
// extension against the NEC-selected IBM rows).
//
// Fixed choices that the charmaps do not make:
//   JIS X 0208 0x2140 is U+005C (the charmap says U+FF3C); so the shared map sends U+005C to
//     0x2140 and holds no U+FF3C;
//   JIS X 0212 0x2237 is U+007E (the charmap says U+FF5E);
//   JIS X 0213 plane 1 0x2232 is U+007E (the charmap says U+FF5E).
// The combining pairs of JIS X 0213 are written by hand in _codecs_jp.cpp; this tool only marks
// their base characters with 0xFFFE in the Unicode-to-JIS X 0213 map, and checks that each base
// character decodes alone from the code the pair records give it.
//
// Counts go to standard error. The output is committed, so no build needs the sources.

#include <unicode/ucnv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const char *const kCharmaps = "/usr/share/i18n/charmaps/";

struct Entry {
    uint32_t ucs;
    std::vector<uint8_t> bytes;
};

std::vector<Entry> read_charmap(const char *name) {
    std::string cmd = std::string("zcat ") + kCharmaps + name + ".gz";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) {
        perror(cmd.c_str());
        exit(1);
    }
    std::vector<Entry> out;
    char line[1024];
    bool inmap = false;
    while (fgets(line, sizeof line, f)) {
        if (!strncmp(line, "CHARMAP", 7)) {
            inmap = true;
            continue;
        }
        if (!strncmp(line, "END CHARMAP", 11)) break;
        if (!inmap || line[0] != '<' || line[1] != 'U') continue;
        char *p = line + 2;
        char *end;
        uint32_t u = strtoul(p, &end, 16);
        if (*end != '>') continue;
        p = end + 1;
        while (*p == ' ' || *p == '\t') p++;
        Entry e{u, {}};
        while (p[0] == '/' && p[1] == 'x') {
            e.bytes.push_back((uint8_t)strtoul(p + 2, &end, 16));
            p = end;
        }
        if (!e.bytes.empty()) out.push_back(e);
    }
    pclose(f);
    return out;
}

// A 94 x 94 (or wider) decoding table: code (lead << 8 | trail) -> value, 0 meaning none.
using DecTable = std::map<uint16_t, uint32_t>;
using EncTable = std::map<uint16_t, uint16_t>;

uint16_t sjis_of(uint16_t jis) {
    unsigned a = (jis >> 8) - 0x21, b = (jis & 0xFF) - 0x21;
    if (a & 1) b += 0x5E;
    a /= 2;
    unsigned lead = a < 0x1F ? a + 0x81 : a + 0xC1;
    unsigned trail = b < 0x3F ? b + 0x40 : b + 0x41;
    return (uint16_t)(lead << 8 | trail);
}

bool jis_of_sjis(uint16_t code, uint16_t *jis) {
    unsigned lead = code >> 8, trail = code & 0xFF;
    if (!((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))) return false;
    if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return false;
    unsigned a = lead < 0xE0 ? lead - 0x81 : lead - 0xC1;
    unsigned b = trail < 0x80 ? trail - 0x40 : trail - 0x41;
    unsigned r = 2 * a + (b >= 0x5E ? 1 : 0) + 0x21;
    unsigned k = (b >= 0x5E ? b - 0x5E : b) + 0x21;
    *jis = (uint16_t)(r << 8 | k);
    return true;
}

void emit_decmap(FILE *out, const char *name, const DecTable &t) {
    std::vector<uint32_t> flat;
    unsigned lo[256], hi[256];
    size_t at[256];
    bool has[256] = {};
    for (auto &[code, v] : t) {
        unsigned l = code >> 8, c = code & 0xFF;
        if (!has[l]) {
            has[l] = true;
            lo[l] = hi[l] = c;
        }
        if (c < lo[l]) lo[l] = c;
        if (c > hi[l]) hi[l] = c;
    }
    for (unsigned l = 0; l < 256; l++) {
        if (!has[l]) continue;
        at[l] = flat.size();
        for (unsigned c = lo[l]; c <= hi[l]; c++) {
            auto it = t.find((uint16_t)(l << 8 | c));
            flat.push_back(it == t.end() ? 0xFFFE : it->second);
        }
    }
    fprintf(out, "static const Ov_UCS2 %s_decdata[%zu] = {", name, flat.size());
    for (size_t i = 0; i < flat.size(); i++)
        fprintf(out, "%s0x%04X,", i % 12 ? " " : "\n    ", (unsigned)(flat[i] & 0xFFFF));
    fprintf(out, "\n};\n\nstatic const MultibyteDecodeIndex %s_decmap[256] = {\n", name);
    for (unsigned l = 0; l < 256; l++) {
        if (has[l])
            fprintf(out, "    {%s_decdata + %zu, 0x%02X, 0x%02X}, /* 0x%02X */\n", name, at[l],
                    lo[l], hi[l], l);
        else
            fprintf(out, "    {nullptr, 0, 0},\n");
    }
    fprintf(out, "};\n\n");
}

void emit_encmap(FILE *out, const char *name, const EncTable &t) {
    std::vector<uint16_t> flat;
    unsigned lo[256], hi[256];
    size_t at[256];
    bool has[256] = {};
    for (auto &[u, v] : t) {
        unsigned h = u >> 8, c = u & 0xFF;
        if (!has[h]) {
            has[h] = true;
            lo[h] = hi[h] = c;
        }
        if (c < lo[h]) lo[h] = c;
        if (c > hi[h]) hi[h] = c;
    }
    for (unsigned h = 0; h < 256; h++) {
        if (!has[h]) continue;
        at[h] = flat.size();
        for (unsigned c = lo[h]; c <= hi[h]; c++) {
            auto it = t.find((uint16_t)(h << 8 | c));
            flat.push_back(it == t.end() ? 0xFFFF : it->second);
        }
    }
    fprintf(out, "static const uint16_t %s_encdata[%zu] = {", name, flat.size());
    for (size_t i = 0; i < flat.size(); i++)
        fprintf(out, "%s0x%04X,", i % 12 ? " " : "\n    ", flat[i]);
    fprintf(out, "\n};\n\nstatic const MultibyteEncodeIndex %s_encmap[256] = {\n", name);
    for (unsigned h = 0; h < 256; h++) {
        if (has[h])
            fprintf(out, "    {%s_encdata + %zu, 0x%02X, 0x%02X}, /* 0x%02X */\n", name, at[h],
                    lo[h], hi[h], h);
        else
            fprintf(out, "    {nullptr, 0, 0},\n");
    }
    fprintf(out, "};\n\n");
}

// ICU's decoding of a CP932 two-byte code that the charmap leaves out (it has no rows 0xED
// and 0xEE, the NEC-selected IBM extension), or 0.
uint32_t icu_cp932_decode(UConverter *cnv, uint16_t code) {
    char src[2] = {(char)(code >> 8), (char)(code & 0xFF)};
    UChar dst[4];
    UErrorCode err = U_ZERO_ERROR;
    ucnv_reset(cnv);
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    int32_t n = ucnv_toUChars(cnv, dst, 4, src, 2, &err);
    if (U_FAILURE(err) || n != 1 || (dst[0] >= 0xE000 && dst[0] <= 0xF8FF)) return 0;
    return dst[0];
}

// The round-trip CP932 code of a BMP character by ICU, or 0.
uint16_t icu_cp932(UConverter *cnv, uint32_t u) {
    UChar src[1] = {(UChar)u};
    char dst[8];
    UErrorCode err = U_ZERO_ERROR;
    ucnv_reset(cnv);
    int32_t n = ucnv_fromUChars(cnv, dst, sizeof dst, src, 1, &err);
    if (U_FAILURE(err) || n != 2) return 0;
    return (uint16_t)((uint8_t)dst[0] << 8 | (uint8_t)dst[1]);
}

FILE *open_out(const char *dir, const char *file) {
    std::string path = std::string(dir) + "/" + file;
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    return f;
}

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "check failed: %s\n", what);
        exit(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    // JIS X 0208 and JIS X 0212 from EUC-JP.
    DecTable d0208, d0212;
    for (auto &e : read_charmap("EUC-JP")) {
        if (e.bytes.size() == 2 && e.bytes[0] >= 0xA1 && e.bytes[1] >= 0xA1)
            d0208[(uint16_t)((e.bytes[0] & 0x7F) << 8 | (e.bytes[1] & 0x7F))] = e.ucs;
        else if (e.bytes.size() == 3 && e.bytes[0] == 0x8F)
            d0212[(uint16_t)((e.bytes[1] & 0x7F) << 8 | (e.bytes[2] & 0x7F))] = e.ucs;
    }
    check(d0208[0x2140] == 0xFF3C && d0212[0x2237] == 0xFF5E, "EUC-JP anchors");
    d0208[0x2140] = 0x005C;
    d0212[0x2237] = 0x007E;

    EncTable common;  // JIS X 0208 first, then JIS X 0212 with bit 15
    for (auto &[code, u] : d0208) {
        check(u < 0x10000, "JIS X 0208 in the BMP");
        if (!common.count((uint16_t)u)) common[(uint16_t)u] = code;
    }
    for (auto &[code, u] : d0212) {
        check(u < 0x10000, "JIS X 0212 in the BMP");
        if (!common.count((uint16_t)u)) common[(uint16_t)u] = code | 0x8000;
    }
    check(!common.count(0xFF3C) && common[0x005C] == 0x2140, "U+005C and U+FF3C");

    // CP932: the codes that decode otherwise than Shift_JIS over JIS X 0208 does.
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("cp932", &err);
    check(U_SUCCESS(err), "ICU cp932 converter");
    ucnv_setFallback(cnv, false);
    DecTable d932;
    EncTable e932;
    std::map<uint32_t, std::vector<uint16_t>> image;
    for (auto &e : read_charmap("WINDOWS-31J")) {
        if (e.bytes.size() != 2) continue;
        uint16_t code = (uint16_t)(e.bytes[0] << 8 | e.bytes[1]);
        if (e.bytes[0] >= 0xF0 && e.bytes[0] <= 0xF9) {  // the user-defined area is computed
            check(e.ucs >= 0xE000 && e.ucs <= 0xE757, "CP932 user-defined area");
            continue;
        }
        uint16_t jis;
        uint32_t sj = 0;
        if (jis_of_sjis(code, &jis) && d0208.count(jis)) sj = d0208[jis];
        if (sj != e.ucs) d932[code] = e.ucs;
        image[e.ucs].push_back(code);
    }
    std::map<uint16_t, uint32_t> w31j;
    for (auto &e : read_charmap("WINDOWS-31J"))
        if (e.bytes.size() == 2) w31j[(uint16_t)(e.bytes[0] << 8 | e.bytes[1])] = e.ucs;
    unsigned added = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; lead++) {
        if ((lead > 0x9F && lead < 0xE0) || (lead >= 0xF0 && lead <= 0xF9)) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; trail++) {
            uint16_t code = (uint16_t)(lead << 8 | trail);
            if (trail == 0x7F || w31j.count(code)) continue;
            uint32_t u = icu_cp932_decode(cnv, code);
            if (!u) continue;
            uint16_t jis;
            uint32_t sj = 0;
            if (jis_of_sjis(code, &jis) && d0208.count(jis)) sj = d0208[jis];
            if (sj != u) d932[code] = u;
            image[u].push_back(code);
            added++;
            fprintf(stderr, "%s%04X", added % 16 == 1 ? "\nICU adds:" : " ", code);
        }
    }
    fprintf(stderr, "\n");
    unsigned nofit = 0;
    for (auto &[u, codes] : image) {
        uint16_t want = icu_cp932(cnv, u);
        if (!want) {  // no round trip in ICU: the lowest code
            want = codes[0];
            nofit++;
        }
        auto c = common.find((uint16_t)u);
        bool plain = c != common.end() && !(c->second & 0x8000) && sjis_of(c->second) == want;
        if (!plain) e932[(uint16_t)u] = want;
    }
    ucnv_close(cnv);

    // JIS X 0213:2004.
    DecTable p1, p2;
    for (auto &e : read_charmap("EUC-JISX0213")) {
        if (e.bytes.size() == 2 && e.bytes[0] >= 0xA1 && e.bytes[1] >= 0xA1)
            p1[(uint16_t)((e.bytes[0] & 0x7F) << 8 | (e.bytes[1] & 0x7F))] = e.ucs;
        else if (e.bytes.size() == 3 && e.bytes[0] == 0x8F)
            p2[(uint16_t)((e.bytes[1] & 0x7F) << 8 | (e.bytes[2] & 0x7F))] = e.ucs;
    }
    check(p1[0x2232] == 0xFF5E, "EUC-JISX0213 anchor");
    p1[0x2232] = 0x007E;
    DecTable p1bmp, p1emp, p2bmp, p2emp;
    for (auto &[code, u] : p1) {
        if (d0208.count(code)) continue;  // decoders look in JIS X 0208 first
        check(u < 0x30000 && (u < 0x10000 || u >= 0x20000), "plane 1 range");
        if (u < 0x10000)
            p1bmp[code] = u;
        else
            p1emp[code] = u & 0xFFFF;
    }
    for (auto &[code, u] : p2) {
        check(u < 0x30000 && (u < 0x10000 || u >= 0x20000), "plane 2 range");
        if (u < 0x10000)
            p2bmp[code] = u;
        else
            p2emp[code] = u & 0xFFFF;
    }
    EncTable ebmp, eemp;
    for (auto &[code, u] : p1bmp) {
        auto c = common.find((uint16_t)u);
        if (c != common.end() && !(c->second & 0x8000)) continue;  // JIS X 0208 has it
        if (!ebmp.count((uint16_t)u)) ebmp[(uint16_t)u] = code;
    }
    for (auto &[code, u] : p2bmp)
        if (!ebmp.count((uint16_t)u)) ebmp[(uint16_t)u] = code | 0x8000;
    for (auto &[code, u] : p1emp)
        if (!eemp.count((uint16_t)u)) eemp[(uint16_t)u] = code;
    for (auto &[code, u] : p2emp)
        if (!eemp.count((uint16_t)u)) eemp[(uint16_t)u] = code | 0x8000;
    // Base characters of the combining pairs, with the code each has alone.
    static const uint16_t bases[][2] = {
        {0x00E6, 0x295C}, {0x0254, 0x2B38}, {0x0259, 0x2B30}, {0x025A, 0x2B43},
        {0x028C, 0x2B37}, {0x02E5, 0x2B60}, {0x02E9, 0x2B64}, {0x304B, 0x242B},
        {0x304D, 0x242D}, {0x304F, 0x242F}, {0x3051, 0x2431}, {0x3053, 0x2433},
        {0x30AB, 0x252B}, {0x30AD, 0x252D}, {0x30AF, 0x252F}, {0x30B1, 0x2531},
        {0x30B3, 0x2533}, {0x30BB, 0x253B}, {0x30C4, 0x2544}, {0x30C8, 0x2548},
        {0x31F7, 0x2675}};
    for (auto &b : bases) {
        uint32_t alone = d0208.count(b[1]) ? d0208[b[1]] : p1bmp.count(b[1]) ? p1bmp[b[1]] : 0;
        check(alone == b[0], "pair base decodes alone");
        ebmp[b[0]] = 0xFFFE;
    }
    check(!ebmp.count(0xFF3C) && !ebmp.count(0xFF5E) && ebmp[0x007E] == 0x2232, "U+007E");

    const char *head =
        "// Generated by tools/cjkmaps/jpmaps.cpp from Debian's locales charmaps (glibc 2.36)\n"
        "// and ICU 72's cp932 converter. Do not edit.\n\n";
    FILE *out = open_out(argv[1], "mappings_jp.h");
    fprintf(out, "%s#pragma once\n\n", head);
    emit_decmap(out, "jisx0208", d0208);
    emit_decmap(out, "jisx0212", d0212);
    emit_encmap(out, "jisxcommon", common);
    emit_decmap(out, "cp932ext", d932);
    emit_encmap(out, "cp932ext", e932);
    fclose(out);
    out = open_out(argv[1], "mappings_jisx0213.h");
    fprintf(out, "%s#pragma once\n\n", head);
    emit_decmap(out, "jisx0213_1_bmp", p1bmp);
    emit_decmap(out, "jisx0213_2_bmp", p2bmp);
    emit_encmap(out, "jisx0213_bmp", ebmp);
    emit_decmap(out, "jisx0213_1_emp", p1emp);
    emit_decmap(out, "jisx0213_2_emp", p2emp);
    emit_encmap(out, "jisx0213_emp", eemp);
    fclose(out);
    fprintf(stderr,
            "jisx0208 %zu, jisx0212 %zu, jisxcommon %zu, cp932ext %zu/%zu (%u without an ICU "
            "round trip), jisx0213 plane 1 %zu+%zu, plane 2 %zu+%zu, encode %zu+%zu\n",
            d0208.size(), d0212.size(), common.size(), d932.size(), e932.size(), nofit,
            p1bmp.size(), p1emp.size(), p2bmp.size(), p2emp.size(), ebmp.size(), eemp.size());
    return 0;
}
