// The _sha512 module: the SHA-512 and SHA-384 message digests of FIPS 180-2, two hash types
// over one record and one compression function. The length field's upper 64 bits are zero:
// the bit count is kept modulo 2^64.
#include "internal/hashobject.h"
#include "internal/modinit.h"

// Builds two hash types from one algorithm record: the shared Protocol template supplies the
// object behaviour, and Sha512 supplies the sizes, constants and block compression. A script call
// reaches sha512_new or sha384_new, which pass its arguments on and differ only in type object,
// starting state and digest length. init_sha512 readies both type objects before it registers the
// functions that create instances of them.
OV_SOURCE_FILE("Modules\\_sha512module");

namespace {

using ovhash::rotr64;

struct Sha512 {
    using Word = uint64_t;
    // The state is eight 64-bit words, input is consumed in 128-byte blocks, and 16 bytes are set
    // aside for the message length.
    static constexpr int words = 8, block = 128, length_field = 16;
    static constexpr bool big_endian = true;

    static int block_size() { return 128; }
    // Any digest size other than 64 is reported as SHA384, so a third variant would need its own
    // case here.
    static const char *name(int digestsize) { return digestsize == 64 ? "SHA512" : "SHA384"; }

    // The first 64 bits of the fractional parts of the cube roots of the first 80 primes.
    static constexpr uint64_t K[80] = {
        0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
        0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
        0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
        0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
        0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
        0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
        0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
        0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
        0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
        0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
        0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
        0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
        0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
        0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
        0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
        0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
        0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
        0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
        0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
        0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817
    };

    // Mixes one block into state in place. The block must have 128 readable bytes, and the sums
    // rely on unsigned arithmetic wrapping modulo 2^64.
    static void compress(uint64_t *state, const unsigned char *block)
    {
        uint64_t w[80];
        for (int t = 0; t < 16; t++)
            w[t] = ovhash::load_word<uint64_t>(block + 8 * t, true);
        // Each later schedule word depends on the words 16, 15, 7 and 2 places back; w[16] comes
        // from w[0], w[1], w[9] and w[14].
        for (int t = 16; t < 80; t++) {
            uint64_t s0 = rotr64(w[t - 15], 1) ^ rotr64(w[t - 15], 8) ^ (w[t - 15] >> 7);
            uint64_t s1 = rotr64(w[t - 2], 19) ^ rotr64(w[t - 2], 61) ^ (w[t - 2] >> 6);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint64_t v[8];
        memcpy(v, state, sizeof v);
        // v holds the standard's working variables a to h in order, so v[3] is d and v[7] is h.
        for (int t = 0; t < 80; t++) {
            uint64_t a = v[0], e = v[4];
            uint64_t t1 = v[7] + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) +
                          ((e & v[5]) ^ (~e & v[6])) + K[t] + w[t];
            uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) +
                          ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
            // t1 and t2 are computed before this shift because they read the old values.
            // Afterwards v[4] holds the old d, to which t1 is added, and v[0] is a leftover copy
            // that gets replaced. The ranges overlap, which memmove allows and memcpy does not.
            memmove(v + 1, v, 7 * sizeof(uint64_t));
            v[4] += t1;
            v[0] = t1 + t2;
        }
        // The rounds alone could be run backwards; adding the old state prevents that and chains
        // this block to the earlier ones.
        for (int i = 0; i < 8; i++)
            state[i] += v[i];
    }
};

using Protocol = ovhash::Protocol<Sha512>;

constexpr uint64_t initial512[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179
};
// Because these starting words differ, a SHA-384 digest is not a shortened SHA-512 digest of the
// same input.
constexpr uint64_t initial384[8] = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4
};
const char *const kwlist[] = {"string", nullptr};

OvTypeObject Sha512_Type = Protocol::make_type("_sha512.sha512");
OvTypeObject Sha384_Type = Protocol::make_type("_sha512.sha384");

OvObject *sha512_new(OvObject *, OvObject *args, OvObject *kwds)
{
    return Protocol::construct(&Sha512_Type, initial512, 64, args, kwds, kwlist);
}

OvObject *sha384_new(OvObject *, OvObject *args, OvObject *kwds)
{
    // 48 bytes are six of the eight state words.
    return Protocol::construct(&Sha384_Type, initial384, 48, args, kwds, kwlist);
}

// The handlers take a third argument for keywords, so they are cast to fit the table's pointer
// type, and METH_KEYWORDS marks them as expecting it.
OvMethodDef sha512_functions[] = {
    {"sha512", (OvCFunction)(void (*)(void))sha512_new, METH_VARARGS | METH_KEYWORDS,
     "Return a new SHA-512 hash object; optionally initialized with a string."},
    {"sha384", (OvCFunction)(void (*)(void))sha384_new, METH_VARARGS | METH_KEYWORDS,
     "Return a new SHA-384 hash object; optionally initialized with a string."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void init_sha512(void)
{
    Ov_TYPE(&Sha384_Type) = &OvType_Type;
    Ov_TYPE(&Sha512_Type) = &OvType_Type;
    if (OvType_Ready(&Sha384_Type) < 0 || OvType_Ready(&Sha512_Type) < 0)
        return;
    Ov_InitModule4_64("_sha512", sha512_functions, nullptr, nullptr, ORVANE_API_VERSION);
}
