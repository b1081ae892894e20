// The UTF-7 codec: ASCII text where characters outside a safe set travel as base64-coded
// 16-bit units between '+' and an optional '-'.
#include "internal/core.h"
#include "internal/unicodecodecs.h"

// Converts between strings of 16-bit units and UTF-7 bytes. Both directions are a small state
// machine: in_shift tells whether the loop is inside a base64 run, and buffer and bits hold what
// does not yet fill a unit (decoding) or a base64 character (encoding). The decoder writes through
// a Decoding object and hands malformed input to its error method together with the read position.
// The encoder chooses per unit, through is_direct, between copying and base64, and fails only for
// lack of memory.
OV_SOURCE_FILE("Objects\\unicodeutf7");

using namespace ovcodec;

namespace {

// The class of each ASCII code: 0 always direct, 1 direct unless set O is to be encoded,
// 2 white space (direct unless asked otherwise), 3 always base64-encoded.
constexpr unsigned char utf7_class[128] = {
    3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 3, 3, 2, 3, 3,  // 00-0F
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 10-1F
    2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 3, 0, 0, 0, 0,  // 20-2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0,  // 30-3F
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40-4F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 1, 1, 1,  // 50-5F
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 60-6F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 3, 3,  // 70-7F
};

constexpr char base64_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 character, or -1.
inline int base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

inline bool is_direct(Ov_UCS2 u, int base64SetO, int base64WhiteSpace)
{
    // The upper bound also keeps u inside the 128-entry table.
    if (u == 0 || u >= 128)
        return false;
    switch (utf7_class[u]) {
    case 0: return true;
    case 1: return !base64SetO;
    case 2: return !base64WhiteSpace;
    default: return false;
    }
}

}  // namespace

extern "C" {

OvObject *OvUnicode_DecodeUTF7(const char *s, Ov_ssize_t size, const char *errors)
{
    return OvUnicode_DecodeUTF7Stateful(s, size, errors, nullptr);
}

OvObject *OvUnicode_DecodeUTF7Stateful(const char *s, Ov_ssize_t size, const char *errors,
                                       Ov_ssize_t *consumed)
{
    OvUnicodeObject *v = decoder_output(size, consumed);
    if (v == nullptr || size == 0)
        return (OvObject *)v;
    // One unit per byte always suffices: a shift sequence yields fewer units than bytes.
    Decoding d(s, size, errors, "utf7", v);
    const char *end = s + size;
    bool in_shift = false;
    int bits = 0;            // base64 bits not yet used
    uint32_t buffer = 0;     // those bits, in the low end
    Ov_UCS2 surrogate = 0;   // a pending high surrogate
    Ov_ssize_t shift_start = 0, shift_out = 0;
    while (s < end) {
        unsigned char c = (unsigned char)*s;
        Ov_ssize_t i = s - d.starts;
        const char *reason;
        Ov_ssize_t bad_end;
        if (in_shift) {
            int value = base64_value(c);
            if (value >= 0) {
                // For "+AEE-" the values 0, 4, 4 give buffer 0x104 with 18 bits; shifting right by
                // 2 yields 0x41, 'A', and two zero bits remain.
                buffer = (buffer << 6) | (uint32_t)value;
                bits += 6;
                s++;
                // Fewer than 16 bits are held before each character, so one character completes at
                // most one unit and buffer never needs more than 21 bits.
                if (bits >= 16) {
                    Ov_UCS2 out = (Ov_UCS2)(buffer >> (bits - 16));
                    bits -= 16;
                    buffer &= (1u << bits) - 1;
                    // The pending high surrogate is written whether or not its partner follows. A
                    // unit that is not a low surrogate goes on to the checks below, since it may
                    // itself begin a new pair.
                    if (surrogate != 0) {
                        *d.p++ = surrogate;
                        bool pair = is_low_surrogate(out);
                        surrogate = 0;
                        if (pair) {
                            *d.p++ = out;
                            continue;
                        }
                    }
                    if (is_high_surrogate(out))
                        surrogate = out;
                    else
                        *d.p++ = out;
                }
                continue;
            }
            // Any other byte ends the shift sequence.
            in_shift = false;
            // A complete run leaves 0, 2 or 4 padding bits, so 6 or more mean that it broke off
            // inside a unit.
            if (bits >= 6) {
                reason = "partial character in shift sequence";
            } else if (bits > 0 && buffer != 0) {
                reason = "non-zero padding bits in shift sequence";
            } else {
                if (surrogate != 0 && c < 0x80)
                    *d.p++ = surrogate;
                surrogate = 0;
                if (c == '-')
                    s++;
                continue;  // any other ending byte is decoded again outside the shift
            }
            surrogate = 0;
            bits = 0;
            buffer = 0;
            // The error covers the whole run from its '+', though units already decoded from it
            // stay in the output.
            i = shift_start;
            bad_end = s - d.starts + 1;  // the ending byte belongs to the error
        } else if (c == '+') {
            // "+-" stands for a literal plus sign; any other '+', even as the last byte, opens a
            // run.
            if (s + 1 < end && s[1] == '-') {
                *d.p++ = '+';
                s += 2;
                continue;
            }
            in_shift = true;
            shift_start = i;
            shift_out = d.written();
            bits = 0;
            buffer = 0;
            surrogate = 0;
            s++;
            continue;
        } else if (c < 0x80) {
            *d.p++ = c;
            s++;
            continue;
        } else {
            reason = "unexpected special character";
            bad_end = i + 1;
        }
        if (!d.error(reason, i, bad_end, &s))
            return d.fail();
    }
    if (in_shift) {
        if (consumed != nullptr) {
            // The unfinished sequence is decoded again with the next input.
            d.p = d.v->units + shift_out;
            s = d.starts + shift_start;
        } else if (surrogate != 0 || bits >= 6 || (bits > 0 && buffer != 0)) {
            const char *resume = s;
            if (!d.error("unterminated shift sequence", shift_start, size, &resume))
                return d.fail();
        }
    }
    return d.finish(s, nullptr, 0, consumed);
}

OvObject *OvUnicode_EncodeUTF7(const Ov_UCS2 *s, Ov_ssize_t size, int base64SetO,
                               int base64WhiteSpace, const char *)
{
    if (size < 0 || size > OV_SSIZE_T_MAX / 8)
        return OvErr_NoMemory();
    // Eight bytes per unit are more than enough: a lone encoded unit takes five, '+', three base64
    // characters and '-'. The size check above keeps the product from overflowing, and the surplus
    // is cut off at the end.
    OvObject *v = OvString_FromStringAndSize(nullptr, 8 * size);
    if (v == nullptr || size == 0)
        return v;
    char *start = OvString_AS_STRING(v);
    char *out = start;
    bool in_shift = false;
    int bits = 0;
    uint32_t buffer = 0;
    for (Ov_ssize_t i = 0; i < size; i++) {
        Ov_UCS2 u = s[i];
        bool direct = is_direct(u, base64SetO, base64WhiteSpace);
        if (in_shift && direct) {
            // Left-over bits are padded with zeros to a full character: U+00A3 gives "+AK" with
            // the 4 bits 0011 left, which become 001100, 'M'.
            if (bits > 0) {
                *out++ = base64_chars[(buffer << (6 - bits)) & 0x3F];
                bits = 0;
                buffer = 0;
            }
            in_shift = false;
            // Without the '-' a decoder would read u as more base64, or swallow it if it is itself
            // '-'. So U+00A3 followed by 'b' becomes "+AKM-b", but followed by a direct space just
            // "+AKM ".
            if (base64_value((unsigned char)u) >= 0 || u == '-')
                *out++ = '-';
            *out++ = (char)u;
            continue;
        }
        if (!in_shift) {
            // Tested before direct, because '+' is not a direct character and would otherwise open
            // a run.
            if (u == '+') {
                *out++ = '+';
                *out++ = '-';
                continue;
            }
            if (direct) {
                *out++ = (char)u;
                continue;
            }
            *out++ = '+';
            in_shift = true;
        }
        // At most 4 bits are left from the unit before, so buffer holds 20 at most; the left-overs
        // go round 4, 2, 0 as units are added.
        buffer = (buffer << 16) | u;
        bits += 16;
        while (bits >= 6) {
            *out++ = base64_chars[(buffer >> (bits - 6)) & 0x3F];
            bits -= 6;
        }
        buffer &= (1u << bits) - 1;
    }
    if (bits > 0)
        *out++ = base64_chars[(buffer << (6 - bits)) & 0x3F];
    if (in_shift)
        *out++ = '-';
    if (_OvString_Resize(&v, out - start) < 0)
        return nullptr;
    return v;
}

}  // extern "C"
