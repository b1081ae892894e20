// Readers of the map sources and the writer of generated headers (see cjkmaps.h).
#include "cjkmaps.h"

#include <charconv>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <zlib.h>

namespace cjkmaps {

void fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "cjkmaps: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    exit(1);
}

void check(bool cond, const char *fmt, ...)
{
    if (cond)
        return;
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "cjkmaps: check failed: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    exit(1);
}

int Charmap::bytes_of(uint32_t code) const
{
    return code > 0xFFFFFF ? 4 : code > 0xFFFF ? 3 : code > 0xFF ? 2 : 1;
}

namespace {

// <Uxxxx> at p: the code point, p moved past it; -1 when p is not at one.
int32_t parse_ucs(const char *&p)
{
    if (p[0] != '<' || p[1] != 'U')
        return -1;
    int32_t v;
    auto [end, err] = std::from_chars(p + 2, p + 2 + strlen(p + 2), v, 16);
    if (err != std::errc() || *end != '>')
        return -1;
    p = end + 1;
    return v;
}

}  // namespace

Charmap read_charmap(const std::string &name)
{
    std::string path = "/usr/share/i18n/charmaps/" + name + ".gz";
    gzFile gz = gzopen(path.c_str(), "rb");
    if (gz == nullptr)
        fail("cannot open %s", path.c_str());
    Charmap cm;
    char line[1024];
    bool in_map = false;
    while (gzgets(gz, line, sizeof line) != nullptr) {
        if (!in_map) {
            in_map = strncmp(line, "CHARMAP", 7) == 0;
            continue;
        }
        if (strncmp(line, "END CHARMAP", 11) == 0)
            break;
        const char *p = line;
        // Decode-only entries are commented out with this mark.
        bool irreversible = strncmp(p, "%IRREVERSIBLE%", 14) == 0;
        if (irreversible)
            p += 14;
        int32_t u1 = parse_ucs(p);
        if (u1 < 0)
            continue;  // comments, ranges of the form <U..>..<U..>
        int32_t u2 = parse_ucs(p);
        if (*p == '.')
            continue;
        while (*p == ' ' || *p == '\t')
            p++;
        uint32_t code = 0;
        int n = 0;
        uint32_t byte;
        while (p[0] == '/' && p[1] == 'x' &&
               std::from_chars(p + 2, p + 4, byte, 16).ptr == p + 4) {
            code = code << 8 | byte;
            p += 4;
            n++;
        }
        if (n == 0)
            continue;
        if (irreversible)
            cm.dec_only.emplace(code, (uint32_t)u1);
        else if (u2 >= 0)
            cm.pairs.push_back({code, {(uint32_t)u1, (uint32_t)u2}});
        else
            cm.dec.emplace(code, (uint32_t)u1);
    }
    gzclose(gz);
    if (cm.dec.empty())
        fail("no entries in %s", path.c_str());
    return cm;
}

namespace {

// Converts bytes with cd into UTF-32LE; the number of code points, or -1 when invalid.
int iconv_run(iconv_t cd, const unsigned char *in, size_t inlen, uint32_t *out, int outmax)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = (char *)in;
    char *op = (char *)out;
    size_t ol = outmax * 4;
    size_t r = iconv(cd, &ip, &inlen, &op, &ol);
    if (r == (size_t)-1 || inlen != 0)
        return -1;
    return (int)((outmax * 4 - ol) / 4);
}

}  // namespace

CodeMap iconv_decode2(const char *encoding, unsigned lo, unsigned hi)
{
    iconv_t cd = iconv_open("UTF-32LE", encoding);
    if (cd == (iconv_t)-1)
        fail("iconv has no %s", encoding);
    CodeMap m;
    for (unsigned c1 = lo; c1 <= hi; c1++)
        for (unsigned c2 = 0x40; c2 <= 0xFE; c2++) {
            unsigned char in[2] = {(unsigned char)c1, (unsigned char)c2};
            uint32_t out[4];
            if (iconv_run(cd, in, 2, out, 4) == 1)
                m.emplace(c1 << 8 | c2, out[0]);
        }
    iconv_close(cd);
    return m;
}

uint32_t iconv_encode(const char *encoding, uint32_t cp)
{
    static std::map<std::string, iconv_t> cds;
    iconv_t &cd = cds[encoding];
    if (cd == nullptr) {
        cd = iconv_open(encoding, "UTF-32LE");
        if (cd == (iconv_t)-1)
            fail("iconv has no %s", encoding);
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    uint32_t in = cp;
    char *ip = (char *)&in;
    size_t il = 4;
    unsigned char out[8];
    char *op = (char *)out;
    size_t ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1)
        return 0;
    uint32_t code = 0;
    for (unsigned char *q = out; q < (unsigned char *)op; q++)
        code = code << 8 | *q;
    return code;
}

IcuConverter::IcuConverter(const char *name)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter *c = ucnv_open(name, &err);
    if (U_FAILURE(err))
        fail("ICU has no converter %s", name);
    ucnv_setFallback(c, false);
    err = U_ZERO_ERROR;
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    cnv = c;
}

IcuConverter::~IcuConverter() { ucnv_close((UConverter *)cnv); }

uint32_t IcuConverter::decode(const unsigned char *bytes, int n)
{
    UConverter *c = (UConverter *)cnv;
    ucnv_reset(c);
    UChar out[8];
    UChar *op = out;
    const char *ip = (const char *)bytes;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(c, &op, out + 8, &ip, ip + n, nullptr, true, &err);
    if (U_FAILURE(err) || ip != (const char *)bytes + n)
        return 0xFFFFFFFF;
    int len = (int)(op - out);
    if (len == 1 && !(out[0] >= 0xD800 && out[0] < 0xE000))
        return out[0];
    if (len == 2 && out[0] >= 0xD800 && out[0] < 0xDC00 && out[1] >= 0xDC00 && out[1] < 0xE000)
        return 0x10000 + ((out[0] - 0xD800) << 10) + (out[1] - 0xDC00);
    return 0xFFFFFFFF;
}

CodeMap IcuConverter::decode2(unsigned lo, unsigned hi)
{
    CodeMap m;
    for (unsigned c1 = lo; c1 <= hi; c1++)
        for (unsigned c2 = 0x40; c2 <= 0xFE; c2++) {
            unsigned char in[2] = {(unsigned char)c1, (unsigned char)c2};
            uint32_t u = decode(in, 2);
            if (u != 0xFFFFFFFF)
                m.emplace(c1 << 8 | c2, u);
        }
    return m;
}

uint32_t IcuConverter::encode(uint32_t cp, int *nbytes)
{
    UConverter *c = (UConverter *)cnv;
    ucnv_reset(c);
    UChar in[2];
    int inlen = 1;
    if (cp >= 0x10000) {
        in[0] = (UChar)(0xD800 + ((cp - 0x10000) >> 10));
        in[1] = (UChar)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        inlen = 2;
    } else {
        in[0] = (UChar)cp;
    }
    char out[8];
    char *op = out;
    const UChar *ip = in;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_fromUnicode(c, &op, out + 8, &ip, in + inlen, nullptr, true, &err);
    *nbytes = 0;
    if (U_FAILURE(err) || ip != in + inlen || op == out)
        return 0;
    uint32_t code = 0;
    for (char *q = out; q < op; q++)
        code = code << 8 | (unsigned char)*q;
    *nbytes = (int)(op - out);
    return code;
}

CodeMap only_in(const CodeMap &a, const CodeMap &b)
{
    CodeMap r;
    for (auto &[k, v] : a) {
        auto it = b.find(k);
        if (it == b.end() || it->second != v)
            r.emplace(k, v);
    }
    return r;
}

Writer::Writer(const std::string &path, const std::string &what,
               const std::vector<std::string> &sources)
{
    f = fopen(path.c_str(), "w");
    if (f == nullptr)
        fail("cannot write %s", path.c_str());
    fprintf(f, "// %s\n// Generated by tools/cjkmaps (run.sh); do not edit. Sources:\n",
            what.c_str());
    for (auto &s : sources)
        fprintf(f, "//   %s\n", s.c_str());
    fprintf(f, "// NOLINTBEGIN\n\n");
}

Writer::~Writer()
{
    fprintf(f, "// NOLINTEND\n");
    fclose(f);
}

void Writer::line(const std::string &text) { fprintf(f, "%s\n", text.c_str()); }

template <typename T>
void Writer::indexed(const std::string &charset, const char *kind, const char *valtype,
                     const char *itype, const std::map<uint16_t, T> &m, unsigned fill)
{
    struct Range {
        unsigned bottom, top;
        size_t offset;
    };
    Range ranges[256] = {};
    bool present[256] = {};
    std::vector<unsigned> data;
    for (unsigned hi = 0; hi < 256; hi++) {
        auto first = m.lower_bound((uint16_t)(hi << 8));
        if (first == m.end() || (first->first >> 8) != hi)
            continue;
        auto last = m.upper_bound((uint16_t)(hi << 8 | 0xFF));
        --last;
        unsigned bottom = first->first & 0xFF, top = last->first & 0xFF;
        present[hi] = true;
        ranges[hi] = {bottom, top, data.size()};
        for (unsigned lo = bottom; lo <= top; lo++) {
            auto it = m.find((uint16_t)(hi << 8 | lo));
            data.push_back(it == m.end() ? fill : (unsigned)it->second);
        }
    }
    // One table, index then values, so that it holds no pointer (see cjk_values).
    const char *cs = charset.c_str();
    fprintf(f, "static const struct {\n    %s index[256];\n    %s values[%zu];\n} %s_%stable = {{\n",
            itype, valtype, data.size(), cs, kind);
    for (unsigned hi = 0; hi < 256; hi++) {
        if (present[hi])
            fprintf(f, "    {%zu, 0x%02X, 0x%02X},\n", ranges[hi].offset, ranges[hi].bottom,
                    ranges[hi].top);
        else
            fprintf(f, "    {0, 0x01, 0x00},\n");
    }
    fprintf(f, "}, {\n");
    for (size_t i = 0; i < data.size(); i++)
        fprintf(f, "%s0x%04X,%s", i % 12 == 0 ? "    " : " ", data[i],
                i % 12 == 11 || i + 1 == data.size() ? "\n" : "");
    fprintf(f, "}};\nconstexpr const %s *%s_%smap = %s_%stable.index;\n\n", itype, cs, kind, cs,
            kind);
}

void Writer::decmap(const std::string &charset, const std::map<uint16_t, uint16_t> &m)
{
    indexed(charset, "dec", "Ov_UCS2", "MultibyteDecodeIndex", m, 0xFFFE);
}

void Writer::encmap(const std::string &charset, const std::map<uint16_t, uint16_t> &m)
{
    indexed(charset, "enc", "uint16_t", "MultibyteEncodeIndex", m, 0xFFFF);
}

void Writer::bitmap(const std::string &name, const std::vector<bool> &bits)
{
    size_t nbytes = (bits.size() + 7) / 8;
    fprintf(f, "// %zu bits\nstatic const unsigned char %s[%zu] = {\n", bits.size(), name.c_str(),
            nbytes);
    for (size_t i = 0; i < nbytes; i++) {
        unsigned v = 0;
        for (int b = 0; b < 8; b++)
            if (i * 8 + b < bits.size() && bits[i * 8 + b])
                v |= 1u << b;
        fprintf(f, "%s0x%02X,%s", i % 16 == 0 ? "    " : " ", v,
                i % 16 == 15 || i + 1 == nbytes ? "\n" : "");
    }
    fprintf(f, "};\n\n");
}

void Writer::records(const std::string &type, const std::string &name,
                     const std::vector<std::vector<uint32_t>> &rows)
{
    fprintf(f, "static const %s %s[%zu] = {\n", type.c_str(), name.c_str(), rows.size());
    for (auto &r : rows) {
        fprintf(f, "    {");
        for (size_t i = 0; i < r.size(); i++)
            fprintf(f, "%s0x%04X", i ? ", " : "", r[i]);
        fprintf(f, "},\n");
    }
    fprintf(f, "};\n\n");
}

}  // namespace cjkmaps
