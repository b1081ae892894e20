// Decoding bytes with every codec the library has: UTF-8, UTF-16 and UTF-32 (byte order from
// a mark, little- and big-endian), UTF-7, Latin-1, ASCII, the ANSI code page, the escape
// decoders, unicode-internal and charmap with a table, a dict and a list; with the error
// handler and, where a decoder can stop before an incomplete end, the stateful mode that the
// selector picks. What UTF-7 and charmap decode is encoded back with the same codec.
//
// The selector byte: bits 0-3 and 7 pick the codec, bits 4-5 the handler, bit 6 the stateful
// mode (and the UTF-7 encoder's optional sets).
#include "fuzz.h"

namespace {

const char *const handlers[] = {"strict", "replace", "ignore", "no-such-handler"};

// The charmap tables, made once: a decoding table with holes and the encoding map built from
// it, a dict whose values are units, pairs, texts of several units, None and bad values, its
// reverse for encoding, and a list.
struct Tables {
    OvObject *table = nullptr, *map = nullptr, *dict = nullptr, *reverse = nullptr, *list = nullptr;
    Tables()
    {
        Ov_UCS2 units[256];
        for (int i = 0; i < 256; i++)
            units[i] = i % 7 == 3 ? 0xFFFE : (Ov_UCS2)(i < 128 ? i : 0x400 + i * 3);
        table = OvUnicode_FromUnicode(units, 200);  // bytes 200 and above are past its end
        OvObject *full = OvUnicode_FromUnicode(units, 256);
        map = OvUnicode_BuildEncodingMap(full);
        Ov_XDECREF(full);
        dict = OvDict_New();
        reverse = OvDict_New();
        list = OvList_New(0);
        for (int i = 0; i < 256 && dict != nullptr && reverse != nullptr && list != nullptr; i++) {
            OvObject *key = OvInt_FromLong(i), *value;
            switch (i % 6) {
            case 0: value = OvInt_FromLong(0x10000 + i * 0x101); break;
            case 1: value = OvUnicode_FromString(std::string((size_t)(i % 13), 'x').c_str()); break;
            case 2: value = i % 4 == 0 ? OvInt_FromLong(-1) : OvInt_FromLong(0xFFFE); break;
            case 3: value = (Ov_INCREF(Ov_None), Ov_None); break;
            default: value = OvInt_FromLong(i); break;
            }
            if (i % 50 != 49)  // a few bytes have no entry at all
                OvDict_SetItem(dict, key, value);
            OvObject *bytes = OvString_FromStringAndSize("\xab\xcd", i % 3);
            OvObject *unit = OvInt_FromLong(i % 5 == 0 ? i * 37 : i);
            OvDict_SetItem(reverse, unit, i % 11 == 0 ? Ov_None : bytes);
            Ov_XDECREF(unit);
            if (i < 100)
                OvList_Append(list, value);
            Ov_XDECREF(bytes);
            Ov_XDECREF(key);
            Ov_XDECREF(value);
        }
        OvErr_Clear();
    }
};

Tables &tables()
{
    static Tables t;
    return t;
}

// Encodes what a decoder gave back with the codec's encoder; the result is dropped.
void encode_back(OvObject *u, OvObject *mapping, const char *errors, unsigned flags)
{
    if (u == nullptr)
        return;
    OvObject *r = mapping != nullptr
                      ? OvUnicodeUCS2_EncodeCharmap(OvUnicode_AS_UNICODE(u), OvUnicode_GET_SIZE(u),
                                                    mapping, errors)
                      : OvUnicode_EncodeUTF7(OvUnicode_AS_UNICODE(u), OvUnicode_GET_SIZE(u),
                                             flags & 1, flags & 2, errors);
    Ov_XDECREF(r);
    OvErr_Clear();
}

OvObject *decode(unsigned codec, const char *s, Ov_ssize_t n, const char *errors, bool stateful)
{
    Ov_ssize_t consumed = 0;
    Ov_ssize_t *pc = stateful ? &consumed : nullptr;
    int order;
    Tables &t = tables();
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
    case 15: return OvUnicodeUCS2_Decode(s, n, "ascii", errors);
    case 16: {
        OvObject *u = OvUnicode_DecodeUTF7Stateful(s, n, errors, pc);
        encode_back(u, nullptr, errors, (unsigned)n);
        return u;
    }
    case 17: return _OvUnicode_DecodeInternal(s, n, errors);
    case 18: {
        OvObject *u = OvUnicodeUCS2_DecodeCharmap(s, n, t.table, errors);
        encode_back(u, t.map, errors, 0);
        return u;
    }
    case 19: {
        OvObject *u = OvUnicodeUCS2_DecodeCharmap(s, n, t.dict, errors);
        encode_back(u, t.reverse, errors, 0);
        return u;
    }
    case 20: return OvUnicodeUCS2_DecodeCharmap(s, n, t.list, errors);
    case 21: return OvUnicodeUCS2_DecodeCharmap(s, n, stateful ? nullptr : t.map, errors);
    case 22: return OvUnicodeUCS2_Decode(s, n, "utf-7", errors);
    default: return OvUnicodeUCS2_Decode(s, n, "unicode-internal", errors);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    unsigned codec = (in.selector & 0x0F) | ((in.selector & 0x80) >> 3);
    fuzz::done(decode(codec % 24, in.data, (Ov_ssize_t)in.size, handlers[(in.selector >> 4) % 4],
                      (in.selector & 0x40) != 0));
    return 0;
}
