// Environment references expanded over the process environment block, whose names and values
// are UTF-8 here.
#include "platform/ovexpand.h"
#include "platform/errnomap.h"
#include "platform/ovenviron.h"
#include "platform/ovfs.h"

#include <string>

namespace {

// Turns UTF-16 text with %NAME% references into its expanded form through a UTF-16 buffer that is
// measured before anything reaches the caller. Text outside references is copied unit by unit; a
// name is encoded to UTF-8 by append_utf8 for the lookup in the environment block, and the value
// found comes back through append_units. A surrogate without its partner takes the three-byte
// branch, and append_units decodes those bytes to the same unit. No state is kept between calls.
void append_utf8(std::string *out, const Ov_UCS2 *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned u = p[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (p[i + 1] - 0xDC00u);
            i++;
        }
        if (u < 0x80) {
            out->push_back((char)u);
        } else if (u < 0x800) {
            out->push_back((char)(0xC0 | (u >> 6)));
            out->push_back((char)(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            out->push_back((char)(0xE0 | (u >> 12)));
            out->push_back((char)(0x80 | ((u >> 6) & 0x3F)));
            out->push_back((char)(0x80 | (u & 0x3F)));
        } else {
            out->push_back((char)(0xF0 | (u >> 18)));
            out->push_back((char)(0x80 | ((u >> 12) & 0x3F)));
            out->push_back((char)(0x80 | ((u >> 6) & 0x3F)));
            out->push_back((char)(0x80 | (u & 0x3F)));
        }
    }
}

// UTF-8 as UTF-16 units; a malformed byte becomes U+FFFD.
void append_units(std::u16string *out, const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = (unsigned char)s[i];
        // Bytes 0x80 to 0xC1 cannot start a sequence and neither can 0xF8 and above, so they give
        // -1 and are replaced one at a time.
        int more = b < 0x80 ? 0 : b >= 0xF8 ? -1 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : -1;
        if (more < 0) {
            out->push_back(0xFFFD);
            i++;
            continue;
        }
        // The shift leaves the payload bits of the lead byte: 0x1F for one continuation byte, 0x0F
        // for two, 0x07 for three.
        unsigned cp = more == 0 ? b : b & (0x3Fu >> more);
        bool ok = true;
        for (int k = 1; k <= more; k++) {
            if (i + (size_t)k >= s.size() || ((unsigned char)s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3Fu);
        }
        if (!ok || cp > 0x10FFFF) {
            out->push_back(0xFFFD);
            // Only the lead byte is skipped, so decoding resumes at the very next byte and a valid
            // character after a cut-off sequence is kept.
            i++;
            continue;
        }
        i += (size_t)more + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back((char16_t)(0xD800 + (cp >> 10)));
            out->push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back((char16_t)cp);
        }
    }
}

}  // namespace

Ov_ulong OvPlat_ExpandEnvironmentStrings(const Ov_UCS2 *src, Ov_UCS2 *dst, Ov_ulong size)
{
    std::u16string out;
    const Ov_UCS2 *p = src;
    while (*p != 0) {
        if (*p != '%') {
            out.push_back((char16_t)*p++);
            continue;
        }
        const Ov_UCS2 *end = p + 1;
        while (*end != 0 && *end != '%')
            end++;
        // Only the first sign is consumed, so the second may still open a reference: "%%TMP%"
        // gives "%" followed by the value of TMP.
        if (*end == 0 || end == p + 1) {
            // No closing sign, or "%%": the text stays.
            out.push_back('%');
            p++;
            continue;
        }
        std::string name;
        append_utf8(&name, p + 1, (size_t)(end - p - 1));
        char small[256];
        Ov_ulong n = OvPlat_GetEnvironmentVariable(name.c_str(), small, sizeof small);
        if (n == 0) {
            out.append((const char16_t *)p, (size_t)(end - p + 1));
        } else {
            std::string value;
            // A result below the buffer size is the length copied; a larger one is the size needed
            // with the NUL, and nothing was copied.
            if (n < sizeof small) {
                value.assign(small, n);
            } else {
                value.resize(n);
                Ov_ulong got = OvPlat_GetEnvironmentVariable(name.c_str(), value.data(), n);
                // The second call returns n - 1 when the value is unchanged. If it has grown since
                // the first call, nothing was copied and the value is taken as empty.
                value.resize(got < n ? got : 0);
            }
            append_units(&out, value);
        }
        // Scanning goes on after the closing sign in the source, so a "%" inside a value is not
        // expanded again.
        p = end + 1;
    }
    Ov_ulong needed = (Ov_ulong)out.size() + 1;
    if (dst != nullptr && size >= needed) {
        for (size_t i = 0; i < out.size(); i++)
            dst[i] = (Ov_UCS2)out[i];
        dst[out.size()] = 0;
    }
    return needed;
}
