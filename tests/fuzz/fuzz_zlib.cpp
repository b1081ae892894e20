// Inflating fuzzed deflate streams: at once with the container and first output size the
// selector picks, and through a decompressor fed in pieces with an output limit, its tail fed
// back, then flushed; a copy of the decompressor made on the way is flushed as well.
#include "fuzz.h"

namespace {

OvObject *zlib_module()
{
    static OvObject *m = nullptr;
    if (m == nullptr)
        m = OvImport_ImportModule("zlib");
    return m;
}

const int window_bits[] = {15, -15, 31, 47, 9, -9, 8, 0};

void run(const fuzz::Input &in)
{
    OvObject *m = zlib_module();
    if (m == nullptr)
        return;
    int wbits = window_bits[in.selector & 7];
    Ov_ssize_t limit = (in.selector >> 3) & 7;  // 0: none
    fuzz::done(OvObject_CallMethod(m, "decompress", "s#in", in.data, (Ov_ssize_t)in.size, wbits,
                                   limit));

    OvObject *d = OvObject_CallMethod(m, "decompressobj", "i", wbits);
    if (d == nullptr) {
        fuzz::done(nullptr);
        return;
    }
    OvObject *copy = nullptr;
    size_t piece = 1 + (in.selector >> 6) * 7;
    for (size_t at = 0; at < in.size; at += piece) {
        size_t n = in.size - at < piece ? in.size - at : piece;
        OvObject *out = OvObject_CallMethod(d, "decompress", "s#n", in.data + at, (Ov_ssize_t)n,
                                            limit);
        // The tail left by the limit goes back in until it is used up; each call makes
        // progress, so this ends.
        for (int rounds = 0; out != nullptr && rounds < 10000; rounds++) {
            OvObject *tail = OvObject_GetAttrString(d, "unconsumed_tail");
            bool more = tail != nullptr && OvString_Check(tail) && OvString_GET_SIZE(tail) > 0;
            Ov_DECREF(out);
            out = more ? OvObject_CallMethod(d, "decompress", "On", tail, limit) : nullptr;
            Ov_XDECREF(tail);
        }
        fuzz::done(out);
        if (copy == nullptr && at >= in.size / 2) {
            copy = OvObject_CallMethod(d, "copy", nullptr);
            fuzz::done(nullptr);
        }
    }
    fuzz::done(OvObject_CallMethod(d, "flush", "n", limit + 1));
    fuzz::done(OvObject_GetAttrString(d, "unused_data"));
    if (copy != nullptr)
        fuzz::done(OvObject_CallMethod(copy, "flush", nullptr));
    Ov_XDECREF(copy);
    Ov_DECREF(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run(fuzz::Input(data, size));
    return 0;
}
