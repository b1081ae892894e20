// The _sha module: the SHA-1 message digest of FIPS 180-2 as an incremental hash object.
#include "internal/hashobject.h"
#include "internal/modinit.h"

// Makes SHA-1 hash objects through one module function, which gives Protocol::construct the type,
// the five starting words and the 20-byte digest length. Protocol is instantiated on a struct that
// supplies the block layout and the compression step. init_sha readies the type first, then
// creates the module and adds its constants.
OV_SOURCE_FILE("Modules\\_shamodule");

namespace {

using ovhash::rotl32;

struct Sha1 {
    using Word = uint32_t;
    static constexpr int words = 5, block = 64, length_field = 8;
    static constexpr bool big_endian = true;

    static int block_size() { return 64; }
    static const char *name(int) { return "SHA1"; }

    static void compress(uint32_t *state, const unsigned char *block)
    {
        uint32_t w[80];
        for (int t = 0; t < 16; t++)
            w[t] = ovhash::load_word<uint32_t>(block + 4 * t, true);
        for (int t = 16; t < 80; t++)
            w[t] = rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        // temp is formed first because it needs the old a and e, and the moves run from e back to
        // a so that no value is overwritten before it is copied. The argument f is evaluated
        // before the call, so it also sees the old b, c and d.
        auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
            uint32_t temp = rotl32(a, 5) + f + e + k + word;
            e = d;
            d = c;
            c = rotl32(b, 30);
            b = a;
            a = temp;
        };
        // Takes the bit of c where b has a 1 and the bit of d elsewhere: b = 1100, c = 1010, d =
        // 0110 gives 1010.
        for (int t = 0; t < 20; t++)
            step((b & c) | (~b & d), 0x5a827999, w[t]);
        for (int t = 20; t < 40; t++)
            step(b ^ c ^ d, 0x6ed9eba1, w[t]);
        // Each bit is the majority of the three: 1100, 1010 and 0110 give 1110.
        for (int t = 40; t < 60; t++)
            step((b & c) | (b & d) | (c & d), 0x8f1bbcdc, w[t]);
        for (int t = 60; t < 80; t++)
            step(b ^ c ^ d, 0xca62c1d6, w[t]);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
};

using Protocol = ovhash::Protocol<Sha1>;

constexpr uint32_t initial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
const char *const kwlist[] = {"string", nullptr};

OvTypeObject Sha_Type = Protocol::make_type("_sha.sha");

OvObject *sha_new(OvObject *, OvObject *args, OvObject *kwds)
{
    return Protocol::construct(&Sha_Type, initial, 20, args, kwds, kwlist);
}

OvMethodDef sha_functions[] = {
    {"new", (OvCFunction)(void (*)(void))sha_new, METH_VARARGS | METH_KEYWORDS,
     "Return a new SHA hashing object.  An optional string argument\n"
     "may be provided; if present, this string will be automatically\n"
     "hashed."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void init_sha(void)
{
    Ov_TYPE(&Sha_Type) = &OvType_Type;
    if (OvType_Ready(&Sha_Type) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("_sha", sha_functions, nullptr, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvModule_AddIntConstant(m, "blocksize", 1);
    OvModule_AddIntConstant(m, "digestsize", 20);
    OvModule_AddIntConstant(m, "digest_size", 20);
}
