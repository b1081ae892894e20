// Builds the character database tables of Objects/unicodetype_db.h from the Unicode Character
// Database files UnicodeData.txt and Unihan_NumericValues.txt (version 5.2.0) and the licence
// file that comes with them.
//
//   g++ -std=c++20 -O2 -o /tmp/makeunicodedata tools/makeunicodedata.cpp
//   /tmp/makeunicodedata DIR > Objects/unicodetype_db.h
//
// DIR holds the three files (UnicodeData.txt, Unihan_NumericValues.txt, LICENSE.txt). The
// output is committed, so no build needs the data files. Counts go to standard error.
//
// Layout: one record per distinct combination of case mappings, digit values and flags;
// record 0 serves unassigned code points, record 1 is the first assigned record (U+0000, no
// properties). index1 has one byte per block of 128 code points over 0..0x10FFFF; each byte
// names a distinct block of 128 record numbers in index2.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr uint32_t kCodeSpace = 0x110000;
constexpr int kShift = 7;
constexpr uint32_t kBlock = 1u << kShift;

// Flag bits of a record.
constexpr unsigned kAlpha = 0x001, kDecimal = 0x002, kDigit = 0x004, kLower = 0x008,
                   kLinebreak = 0x010, kSpace = 0x020, kTitle = 0x040, kUpper = 0x080,
                   kExtended = 0x100, kNumeric = 0x200;

struct Char {
    bool assigned = false;
    std::string category;
    int decimal = -1, digit = -1;
    std::string numeric;  // "" when none, else an integer or a fraction "n/d"
    uint32_t upper = 0, lower = 0, title = 0;  // 0 when no mapping
};

struct Record {
    int upper = 0, lower = 0, title = 0;  // as stored: deltas or, with kExtended, code points
    int decimal = 0, digit = 0;
    unsigned flags = 0;
    auto key() const { return std::tie(upper, lower, title, decimal, digit, flags); }
    bool operator<(const Record &o) const { return key() < o.key(); }
};

[[noreturn]] void die(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "makeunicodedata: %s %s\n", what, detail.c_str());
    std::exit(1);
}

std::vector<std::string> split(const std::string &line, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = line.find(sep, start);
        if (p == std::string::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, p - start));
        start = p + 1;
    }
}

uint32_t hex(const std::string &s)
{
    char *end = nullptr;
    const auto v = std::strtoul(s.c_str(), &end, 16);
    if (s.empty() || *end != '\0' || v >= kCodeSpace) die("bad code point", s);
    return uint32_t(v);
}

bool is_space(uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_linebreak(uint32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

void read_unicode_data(const std::string &path, std::vector<Char> &chars)
{
    std::ifstream in(path);
    if (!in) die("cannot read", path);
    std::string line;
    uint32_t range_first = 0;
    bool in_range = false;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> f = split(line, ';');
        if (f.size() != 15) die("bad line", line);
        uint32_t cp = hex(f[0]);
        Char c;
        c.assigned = true;
        c.category = f[2];
        if (!f[6].empty()) c.decimal = std::atoi(f[6].c_str());
        if (!f[7].empty()) c.digit = std::atoi(f[7].c_str());
        c.numeric = f[8];
        if (!f[12].empty()) c.upper = hex(f[12]);
        if (!f[13].empty()) c.lower = hex(f[13]);
        if (!f[14].empty()) c.title = hex(f[14]);
        const std::string &name = f[1];
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ", First>") == 0) {
            range_first = cp;
            in_range = true;
            chars[cp] = c;
            continue;
        }
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ", Last>") == 0) {
            if (!in_range) die("range end without start", line);
            for (uint32_t x = range_first; x <= cp; x++) chars[x] = c;
            in_range = false;
            continue;
        }
        chars[cp] = c;
    }
}

void read_unihan_numeric(const std::string &path, std::vector<Char> &chars)
{
    std::ifstream in(path);
    if (!in) die("cannot read", path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = split(line, '\t');
        if (f.size() != 3 || f[0].compare(0, 2, "U+") != 0) die("bad line", line);
        if (f[1] != "kPrimaryNumeric" && f[1] != "kAccountingNumeric" && f[1] != "kOtherNumeric")
            continue;
        uint32_t cp = hex(f[0].substr(2));
        if (!chars[cp].numeric.empty() && chars[cp].numeric != f[2])
            die("conflicting numeric values for", f[0]);
        chars[cp].numeric = f[2];
    }
}

// The stored form of one case mapping: the delta, or 0 for no mapping.
int delta(uint32_t cp, uint32_t mapped) { return mapped ? int(mapped) - int(cp) : 0; }

Record make_record(uint32_t cp, const Char &c)
{
    Record r;
    const std::string &cat = c.category;
    if (cat == "Lu" || cat == "Ll" || cat == "Lt" || cat == "Lm" || cat == "Lo") r.flags |= kAlpha;
    if (cat == "Ll") r.flags |= kLower;
    if (cat == "Lt") r.flags |= kTitle;
    if (cat == "Lu") r.flags |= kUpper;
    if (is_linebreak(cp)) r.flags |= kLinebreak;
    if (is_space(cp)) r.flags |= kSpace;
    if (c.decimal >= 0) {
        r.flags |= kDecimal;
        r.decimal = c.decimal;
    }
    if (c.digit >= 0) {
        r.flags |= kDigit;
        r.digit = c.digit;
    }
    if (!c.numeric.empty()) r.flags |= kNumeric;
    r.upper = delta(cp, c.upper);
    r.lower = delta(cp, c.lower);
    r.title = delta(cp, c.title);
    auto fits = [](int d) { return d >= -32768 && d <= 32767; };
    if (!fits(r.upper) || !fits(r.lower) || !fits(r.title)) {
        r.flags |= kExtended;
        r.upper = int(c.upper ? c.upper : cp);
        r.lower = int(c.lower ? c.lower : cp);
        r.title = int(c.title ? c.title : cp);
        if (r.upper > 0xFFFF || r.lower > 0xFFFF || r.title > 0xFFFF)
            die("absolute case mapping beyond 16 bits at", std::to_string(cp));
    }
    return r;
}

// A numeric value as a C++ expression of type double, correctly rounded by the compiler.
std::string numeric_expr(const std::string &v)
{
    size_t slash = v.find('/');
    if (slash == std::string::npos) return v + ".0";
    return v.substr(0, slash) + ".0 / " + v.substr(slash + 1) + ".0";
}

void print_licence(const std::string &path)
{
    std::ifstream in(path);
    if (!in) die("cannot read", path);
    std::string line;
    std::printf("/*\n * Tables derived from the Unicode Character Database, version 5.2.0, under this licence:\n *\n");
    while (std::getline(in, line)) std::printf(line.empty() ? " *\n" : " * %s\n", line.c_str());
    std::printf(" */\n\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeunicodedata DIR > Objects/unicodetype_db.h\n");
        return 2;
    }
    std::string dir = argv[1];
    std::vector<Char> chars(kCodeSpace);
    read_unicode_data(dir + "/UnicodeData.txt", chars);
    read_unihan_numeric(dir + "/Unihan_NumericValues.txt", chars);

    std::vector<Record> records(1);  // record 0: unassigned
    std::map<Record, int> record_index;
    std::vector<int> rec_of(kCodeSpace, 0);
    for (uint32_t cp = 0; cp < kCodeSpace; cp++) {
        if (!chars[cp].assigned) continue;
        Record r = make_record(cp, chars[cp]);
        auto it = record_index.find(r);
        if (it == record_index.end()) {
            it = record_index.emplace(r, int(records.size())).first;
            records.push_back(r);
        }
        rec_of[cp] = it->second;
    }
    if (records.size() > 256) die("too many records for a byte index", "");

    std::vector<int> index1;
    std::vector<int> index2;
    std::map<std::vector<int>, int> block_index;
    for (uint32_t base = 0; base < kCodeSpace; base += kBlock) {
        std::vector<int> block(rec_of.begin() + base, rec_of.begin() + base + kBlock);
        auto it = block_index.find(block);
        if (it == block_index.end()) {
            it = block_index.emplace(block, int(block_index.size())).first;
            index2.insert(index2.end(), block.begin(), block.end());
        }
        index1.push_back(it->second);
    }
    if (block_index.size() > 256) die("too many blocks for a byte index", "");

    print_licence(dir + "/LICENSE.txt");
    std::printf("/* Generated by tools/makeunicodedata.cpp; do not edit. */\n\n");
    std::printf("#define OV_CHARTYPE_RECORDS %zu\n", records.size());
    std::printf("#define OV_CHARTYPE_SHIFT %d\n", kShift);
    std::printf("#define OV_CHARTYPE_INDEX1 %zu\n", index1.size());
    std::printf("#define OV_CHARTYPE_BLOCKS %zu\n\n", block_index.size());

    std::printf("/* upper, lower, title, decimal, digit, flags */\n");
    std::printf("const OvCharTypeRecord _OvUnicode_TypeRecords[OV_CHARTYPE_RECORDS] = {\n");
    for (const Record &r : records)
        std::printf("    {%d, %d, %d, %d, %d, 0x%03X},\n", int16_t(uint16_t(r.upper)),
                    int16_t(uint16_t(r.lower)), int16_t(uint16_t(r.title)), r.decimal, r.digit,
                    r.flags);
    std::printf("};\n\n");

    auto print_bytes = [](const char *name, const char *size, const std::vector<int> &v) {
        std::printf("const unsigned char %s[%s] = {", name, size);
        for (size_t i = 0; i < v.size(); i++)
            std::printf("%s%d,", i % 24 == 0 ? "\n    " : " ", v[i]);
        std::printf("\n};\n\n");
    };
    print_bytes("_OvUnicode_TypeIndex1", "OV_CHARTYPE_INDEX1", index1);
    print_bytes("_OvUnicode_TypeIndex2", "OV_CHARTYPE_BLOCKS * 128", index2);

    // The numeric values of the Basic Multilingual Plane, one case label per code point,
    // grouped by value in order of first appearance.
    std::vector<std::string> values;
    std::map<std::string, std::vector<uint32_t>> by_value;
    for (uint32_t cp = 0; cp <= 0xFFFF; cp++) {
        const std::string &v = chars[cp].numeric;
        if (v.empty()) continue;
        if (!by_value.count(v)) values.push_back(v);
        by_value[v].push_back(cp);
    }
    std::printf("static double numeric_value(Ov_UCS2 ch)\n{\n    switch (ch) {\n");
    size_t labels = 0;
    for (const std::string &v : values) {
        const std::vector<uint32_t> &cps = by_value[v];
        for (size_t i = 0; i < cps.size(); i++)
            std::printf("%s0x%04X:", i % 6 == 0 ? (i ? "\n    case " : "    case ") : " case ",
                        cps[i]);
        std::printf("\n        return %s;\n", numeric_expr(v).c_str());
        labels += cps.size();
    }
    std::printf("    default:\n        return -1.0;\n    }\n}\n");

    std::fprintf(stderr, "%zu records, index1 %zu entries, %zu blocks, %zu numeric code points\n",
                 records.size(), index1.size(), block_index.size(), labels);
    return 0;
}
