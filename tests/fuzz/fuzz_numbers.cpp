// Number text: int(s, base), long(s, base), float(s) and complex(s), from a str or a
// unicode object, with the base (0, 2 to 36, or one out of range) picked by the selector.
#include "fuzz.h"

namespace {

const int bases[] = {10, 0, 2, 8, 16, 36, 1, 37};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    OvObject *text = (in.selector & 0x80)
                         ? OvUnicodeUCS2_DecodeLatin1(in.data, (Ov_ssize_t)in.size, nullptr)
                         : OvString_FromStringAndSize(in.data, (Ov_ssize_t)in.size);
    if (text == nullptr) {
        fuzz::done(nullptr);
        return 0;
    }
    int base = bases[(in.selector >> 2) % 8];
    OvObject *r;
    switch (in.selector & 3) {
    case 0: r = OvObject_CallFunction((OvObject *)&OvInt_Type, "(Oi)", text, base); break;
    case 1: r = OvObject_CallFunction((OvObject *)&OvLong_Type, "(Oi)", text, base); break;
    case 2: r = OvObject_CallFunction((OvObject *)&OvFloat_Type, "(O)", text); break;
    default: r = OvObject_CallFunction((OvObject *)&OvComplex_Type, "(O)", text); break;
    }
    fuzz::done(r);
    Ov_DECREF(text);
    return 0;
}
