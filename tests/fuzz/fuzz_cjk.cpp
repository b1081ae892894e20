// The multibyte codecs: bytes decoded by one of the Chinese, Korean, Japanese and ISO-2022
// codecs, one-shot or through an incremental decoder fed in pieces, and what came out encoded
// back; the same bytes read as UTF-16 units and encoded, one-shot or incrementally.
//
// The first byte picks the codec; the second the error handler (bits 0-1), the incremental
// mode (bit 2), the piece size (bits 3-5) and the encoding of the bytes as units (bit 6).
#include "fuzz.h"

namespace {

const char *const codecs[] = {
    "gb2312",         "gbk",            "gb18030",        "hz",
    "euc_kr",         "cp949",          "johab",          "big5",
    "cp950",          "big5hkscs",      "shift_jis",      "cp932",
    "euc_jp",         "shift_jis_2004", "euc_jis_2004",   "euc_jisx0213",
    "shift_jisx0213", "iso2022_jp",     "iso2022_jp_1",   "iso2022_jp_2",
    "iso2022_jp_2004", "iso2022_jp_3",  "iso2022_jp_ext", "iso2022_kr",
};
constexpr unsigned ncodecs = sizeof codecs / sizeof codecs[0];
const char *const handlers[] = {"strict", "replace", "ignore", "no-such-handler"};

// Feeds the coder (an incremental encoder or decoder) the pieces of whole, step items each,
// the last one final; the results are dropped, an exception ends the feeding.
void feed(OvObject *coder, OvObject *whole, Ov_ssize_t step)
{
    if (coder == nullptr || whole == nullptr)
        return;
    Ov_ssize_t n = OvSequence_Size(whole);
    for (Ov_ssize_t pos = 0; pos <= n; pos += step) {
        OvObject *piece = OvSequence_GetSlice(whole, pos, pos + step);
        if (piece == nullptr)
            return;
        const char *method = OvUnicode_Check(whole) ? "encode" : "decode";
        OvObject *r = OvObject_CallMethod(coder, method, "Oi", piece, pos + step > n ? 1 : 0);
        Ov_DECREF(piece);
        if (r == nullptr)
            return;
        Ov_DECREF(r);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const char *name = codecs[data[0] % ncodecs];
    const unsigned mode = data[1];
    const char *errors = handlers[mode & 3];
    const char *s = (const char *)data + 2;
    const Ov_ssize_t n = (Ov_ssize_t)size - 2;
    const Ov_ssize_t step = ((mode >> 3) & 7) + 1;

    if (mode & 4) {
        OvObject *bytes = OvString_FromStringAndSize(s, n);
        OvObject *decoder = OvCodec_IncrementalDecoder(name, errors);
        feed(decoder, bytes, step);
        Ov_XDECREF(decoder);
        Ov_XDECREF(bytes);
    } else {
        OvObject *u = OvUnicodeUCS2_Decode(s, n, name, errors);
        if (u != nullptr) {
            OvObject *back = OvUnicode_AsEncodedString(u, name, errors);
            Ov_XDECREF(back);
        }
        fuzz::done(u);
    }
    OvErr_Clear();

    if (mode & 0x40) {
        Ov_UCS2 units[512];
        Ov_ssize_t m = n / 2 < 512 ? n / 2 : 512;
        for (Ov_ssize_t i = 0; i < m; i++)
            units[i] = (Ov_UCS2)((unsigned char)s[2 * i] | (unsigned char)s[2 * i + 1] << 8);
        OvObject *text = OvUnicode_FromUnicode(units, m);
        if (mode & 4) {
            OvObject *encoder = OvCodec_IncrementalEncoder(name, errors);
            feed(encoder, text, step);
            Ov_XDECREF(encoder);
        } else if (text != nullptr) {
            OvObject *b = OvUnicode_AsEncodedString(text, name, errors);
            Ov_XDECREF(b);
        }
        Ov_XDECREF(text);
    }
    OvErr_Clear();
    return 0;
}
