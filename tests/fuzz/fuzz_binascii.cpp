// binascii decoding of fuzzed text: the decoder the selector picks (uu, base64, hqx,
// run-length, hexadecimal, quoted-printable with and without header), and the matching
// encoder over what it gave, plus the quoted-printable encoder over the input itself with the
// selector's switches.
#include "fuzz.h"

namespace {

const char setup[] =
    "import binascii as _b\n"
    "def _fuzz_binascii(data, which, quotetabs, istext, header):\n"
    "    pairs = [(_b.a2b_uu, lambda s: _b.b2a_uu(s[:45])), (_b.a2b_base64, _b.b2a_base64),\n"
    "             (lambda s: _b.a2b_hqx(s)[0], _b.b2a_hqx), (_b.rledecode_hqx, _b.rlecode_hqx),\n"
    "             (_b.a2b_hex, _b.b2a_hex), (_b.a2b_qp, _b.b2a_qp),\n"
    "             (lambda s: _b.a2b_qp(s, True), lambda s: _b.b2a_qp(s, header=True)),\n"
    "             (_b.rlecode_hqx, _b.rledecode_hqx)]\n"
    "    decode, encode = pairs[which]\n"
    "    try:\n"
    "        encode(decode(data))\n"
    "    except (_b.Error, _b.Incomplete, TypeError):\n"
    "        pass\n"
    "    _b.b2a_qp(data, quotetabs, istext, header)\n"
    "    _b.crc32(data); _b.crc_hqx(data, which)\n";

OvObject *entry()
{
    static OvObject *f = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (OvRun_SimpleString(setup) != 0)
            return nullptr;
        OvObject *main = OvImport_AddModule("__main__");
        if (main != nullptr)
            f = OvDict_GetItemString(OvModule_GetDict(main), "_fuzz_binascii");
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    OvObject *f = entry();
    if (f == nullptr)
        return 0;
    fuzz::done(OvObject_CallFunction(f, "s#iiii", in.data, (int)in.size, (int)(in.selector & 7),
                                     (int)((in.selector >> 3) & 1), (int)((in.selector >> 4) & 1),
                                     (int)((in.selector >> 5) & 1)));
    return 0;
}
