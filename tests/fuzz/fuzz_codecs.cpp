// Decoding bytes with every codec the library has: UTF-8, UTF-16 and UTF-32 (byte order from
// a mark, little- and big-endian), Latin-1, ASCII, the ANSI code page, and the escape
// decoders; with the error handler and, where a decoder can stop before an incomplete end,
// the stateful mode that the selector picks.
#include "fuzz.h"

namespace {

const char *const handlers[] = {"strict", "replace", "ignore", "no-such-handler"};

OvObject *decode(unsigned codec, const char *s, Ov_ssize_t n, const char *errors, bool stateful)
{
    Ov_ssize_t consumed = 0;
    Ov_ssize_t *pc = stateful ? &consumed : nullptr;
    int order;
    switch (codec) {
    case 0: return OvUnicodeUCS2_DecodeUTF8Stateful(s, n, errors, pc);
    case 1: order = 0; return OvUnicodeUCS2_DecodeUTF16Stateful(s, n, errors, &order, pc);
    case 2: order = -1; return OvUnicodeUCS2_DecodeUTF16Stateful(s, n, errors, &order, pc);
    case 3: order = 1; return OvUnicodeUCS2_DecodeUTF16Stateful(s, n, errors, &order, pc);
    case 4: order = 0; return OvUnicodeUCS2_DecodeUTF32Stateful(s, n, errors, &order, pc);
    case 5: order = -1; return OvUnicodeUCS2_DecodeUTF32Stateful(s, n, errors, &order, pc);
    case 6: order = 1; return OvUnicodeUCS2_DecodeUTF32Stateful(s, n, errors, &order, pc);
    case 7: return OvUnicodeUCS2_DecodeLatin1(s, n, errors);
    case 8: return OvUnicodeUCS2_DecodeASCII(s, n, errors);
    case 9: return OvUnicode_DecodeMBCSStateful(s, n, errors, pc);
    case 10: return OvUnicodeUCS2_DecodeUnicodeEscape(s, n, errors);
    case 11: return OvUnicodeUCS2_DecodeRawUnicodeEscape(s, n, errors);
    case 12: return OvString_DecodeEscape(s, n, errors, 0, nullptr);
    // As the compiler decodes a byte literal of a source with a declared encoding.
    case 13: return OvString_DecodeEscape(s, n, errors, 0, "iso-8859-1");
    // By name, as str.decode and unicode() reach them.
    case 14: return OvUnicodeUCS2_Decode(s, n, "utf-16", errors);
    default: return OvUnicodeUCS2_Decode(s, n, "ascii", errors);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    fuzz::done(decode(in.selector % 16, in.data, (Ov_ssize_t)in.size,
                      handlers[(in.selector >> 4) % 4], (in.selector & 0x40) != 0));
    return 0;
}
