// The shared part of the CJK map generators: reading the public sources (the locales charmaps,
// iconv(3), ICU's converters) and writing charset maps as C++ headers of static tables in the
// layout that Modules/cjkcodecs/cjkcodecs.h reads. Each module family has its own generator
// (gen_<family>.cpp) built on this; run.sh builds and runs them by hand.
#ifndef CJKMAPS_H
#define CJKMAPS_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace cjkmaps {

// Byte codes are packed high byte first: 0xA1A4 for A1 A4, 0x81308130 for four bytes.
using CodeMap = std::map<uint32_t, uint32_t>;  // code -> code point
using UniMap = std::map<uint32_t, uint32_t>;   // code point -> code

// One locales charmap (/usr/share/i18n/charmaps/NAME.gz): the single-character entries, and
// entries of two code points (kept apart).
struct Charmap {
    CodeMap dec;       // code -> code point, both directions
    CodeMap dec_only;  // decode-only ("irreversible") entries
    std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> pairs;  // code -> 2 points
    int bytes_of(uint32_t code) const;
};
Charmap read_charmap(const std::string &name);

// The two-byte codes (leads lo..hi, trails 0x40..0xFE) that iconv's encoding decodes to one
// code point.
CodeMap iconv_decode2(const char *encoding, unsigned lo = 0x81, unsigned hi = 0xFE);
// The code that iconv's encoding gives the code point, or 0 when it has none.
uint32_t iconv_encode(const char *encoding, uint32_t cp);

// An ICU converter: decoding of all two-byte codes (leads lo..hi, trails 0x30..0xFE) and of
// four-byte codes when asked, and encoding of one code point (0 when unmappable; no fallbacks).
struct IcuConverter {
    explicit IcuConverter(const char *name);
    ~IcuConverter();
    CodeMap decode2(unsigned lo = 0x81, unsigned hi = 0xFE);
    uint32_t decode(const unsigned char *bytes, int n);  // 0xFFFFFFFF when invalid
    uint32_t encode(uint32_t cp, int *nbytes);
    void *cnv;
};

// The union of two maps, or the entries of a missing from b / differing: small helpers.
CodeMap only_in(const CodeMap &a, const CodeMap &b);

// Writes one generated header.
class Writer {
public:
    Writer(const std::string &path, const std::string &what,
           const std::vector<std::string> &sources);
    ~Writer();
    // A decoding map charset_decmap: 256 MultibyteDecodeIndex entries over 16-bit values keyed
    // by a 16-bit code (lead in the high byte), the values after them in charset_dectable.
    void decmap(const std::string &charset, const std::map<uint16_t, uint16_t> &m);
    // An encoding map charset_encmap: 256 MultibyteEncodeIndex entries over 16-bit codes keyed by
    // a 16-bit unit, the codes after them in charset_enctable.
    void encmap(const std::string &charset, const std::map<uint16_t, uint16_t> &m);
    // A bit array name[] of nbits bits, set where bits holds the index.
    void bitmap(const std::string &name, const std::vector<bool> &bits);
    // A table of records of 16-bit fields.
    void records(const std::string &type, const std::string &name,
                 const std::vector<std::vector<uint32_t>> &rows);
    void line(const std::string &text);
    FILE *f;

private:
    template <typename T>
    void indexed(const std::string &charset, const char *kind, const char *valtype,
                 const char *itype, const std::map<uint16_t, T> &m, unsigned fill);
};

// Prints a message and stops the generator.
[[noreturn]] void fail(const char *fmt, ...);
// Stops the generator unless cond holds; what names the checked fact.
void check(bool cond, const char *fmt, ...);

}  // namespace cjkmaps

#endif
