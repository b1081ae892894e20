// Packed records with fuzzed formats and data: the selector splits the input into a format
// and the record bytes; the format is compiled and the record unpacked at an offset the
// selector picks, and what comes out is packed again with the same format, into a new string
// and into a bytearray.
#include "fuzz.h"

namespace {

OvObject *struct_module()
{
    static OvObject *m = nullptr;
    if (m == nullptr)
        m = OvImport_ImportModule("_struct");
    return m;
}

OvObject *call(const char *name, OvObject *args)
{
    OvObject *f = OvObject_GetAttrString(struct_module(), name);
    if (f == nullptr)
        return nullptr;
    OvObject *r = OvObject_Call(f, args, nullptr);
    Ov_DECREF(f);
    return r;
}

// fmt followed by the items of values, as one argument tuple; before them `extra` objects.
OvObject *arguments(OvObject *fmt, OvObject *values, OvObject *extra1, OvObject *extra2)
{
    Ov_ssize_t n = OvTuple_GET_SIZE(values);
    Ov_ssize_t lead = 1 + (extra1 != nullptr) + (extra2 != nullptr);
    OvObject *args = OvTuple_New(lead + n);
    if (args == nullptr)
        return nullptr;
    Ov_INCREF(fmt);
    OvTuple_SET_ITEM(args, 0, fmt);
    if (extra1 != nullptr) {
        Ov_INCREF(extra1);
        OvTuple_SET_ITEM(args, 1, extra1);
    }
    if (extra2 != nullptr) {
        Ov_INCREF(extra2);
        OvTuple_SET_ITEM(args, 2, extra2);
    }
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *v = OvTuple_GET_ITEM(values, i);
        Ov_INCREF(v);
        OvTuple_SET_ITEM(args, lead + i, v);
    }
    return args;
}

void run(const fuzz::Input &in)
{
    if (struct_module() == nullptr)
        return;
    size_t flen = in.size == 0 ? 0 : (in.selector & 0x3f) % (in.size + 1);
    // A repeat count of seven digits or more only asks for memory (items by the million).
    if (fuzz::asks_for_memory(in.data, flen))
        return;
    OvObject *fmt = OvString_FromStringAndSize(in.data, (Ov_ssize_t)flen);
    OvObject *data = OvString_FromStringAndSize(in.data + flen, (Ov_ssize_t)(in.size - flen));
    // A unicode format takes the other way into the compiler.
    if (fmt != nullptr && (in.selector & 0x40)) {
        OvObject *u = OvUnicodeUCS2_DecodeLatin1(in.data, (Ov_ssize_t)flen, nullptr);
        Ov_DECREF(fmt);
        fmt = u;
    }
    OvObject *offset = OvInt_FromLong((in.selector & 0x80) ? -(Ov_long)(in.size - flen) : 0);
    OvObject *values = nullptr;
    if (fmt != nullptr && data != nullptr && offset != nullptr) {
        OvObject *args = OvTuple_Pack(3, fmt, data, offset);
        if (args != nullptr)
            values = call("unpack_from", args);
        Ov_XDECREF(args);
    }
    fuzz::done(nullptr);
    if (values != nullptr) {
        OvObject *args = arguments(fmt, values, nullptr, nullptr);
        if (args != nullptr)
            fuzz::done(call("pack", args));
        Ov_XDECREF(args);
        OvObject *size = OvInt_FromSsize_t((Ov_ssize_t)(in.size - flen));
        OvObject *buf = size == nullptr ? nullptr
                                        : OvObject_CallFunctionObjArgs(
                                              (OvObject *)&OvByteArray_Type, size, nullptr);
        if (buf != nullptr) {
            args = arguments(fmt, values, buf, offset);
            if (args != nullptr)
                fuzz::done(call("pack_into", args));
            Ov_XDECREF(args);
        }
        Ov_XDECREF(buf);
        Ov_XDECREF(size);
    }
    Ov_XDECREF(values);
    Ov_XDECREF(offset);
    Ov_XDECREF(data);
    Ov_XDECREF(fmt);
    fuzz::done(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run(fuzz::Input(data, size));
    return 0;
}
