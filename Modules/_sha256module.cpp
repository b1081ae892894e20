// The _sha256 module: the SHA-256 and SHA-224 message digests of FIPS 180-2, two hash types
// over one record and one compression function.
#include "internal/hashobject.h"
#include "internal/modinit.h"

// Makes SHA-256 and SHA-224 hash objects for two module functions. Each function hands its type,
// starting words and digest length to Protocol::construct, and Protocol is instantiated on a
// struct that supplies the block layout and the compression step. The two hashes differ here only
// in those three arguments; the message schedule, round constants and rounds are shared.
// init_sha256 readies both types before it registers the functions that construct them.
OV_SOURCE_FILE("Modules\\_sha256module");

namespace {

using ovhash::rotr32;

struct Sha256 {
    using Word = uint32_t;
    // These sizes must agree with compress, which updates eight state words and reads 64 bytes as
    // sixteen 4-byte words. Both initial arrays have eight entries too, even the one for the
    // 28-byte digest.
    static constexpr int words = 8, block = 64, length_field = 8;
    static constexpr bool big_endian = true;

    static int block_size() { return 64; }
    static const char *name(int digestsize) { return digestsize == 32 ? "SHA256" : "SHA224"; }

    // The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
    static constexpr uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2
    };

    static void compress(uint32_t *state, const unsigned char *block)
    {
        uint32_t w[64];
        for (int t = 0; t < 16; t++)
            w[t] = ovhash::load_word<uint32_t>(block + 4 * t, true);
        // Each word needs those 2, 7, 15 and 16 places back, so w is filled in rising order: w[16]
        // comes from w[14], w[9], w[1] and w[0]. Sums wrap modulo 2**32, as the algorithm
        // requires.
        for (int t = 16; t < 64; t++) {
            uint32_t s0 = rotr32(w[t - 15], 7) ^ rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = rotr32(w[t - 2], 17) ^ rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t v[8];
        memcpy(v, state, sizeof v);
        for (int t = 0; t < 64; t++) {
            // a and e are copied, and t1 and t2 computed, before the shift below overwrites the
            // slots they read.
            uint32_t a = v[0], e = v[4];
            uint32_t t1 = v[7] + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) +
                          ((e & v[5]) ^ (~e & v[6])) + K[t] + w[t];
            uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) +
                          ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
            // The ranges overlap, so this must be memmove. Afterwards v[4] holds the old v[3], and
            // adding t1 completes it; v[0] still holds the old first word until it is replaced.
            memmove(v + 1, v, 7 * sizeof(uint32_t));
            v[4] += t1;
            v[0] = t1 + t2;
        }
        // Adding to the old state, not replacing it, chains each block to the ones before.
        for (int i = 0; i < 8; i++)
            state[i] += v[i];
    }
};

using Protocol = ovhash::Protocol<Sha256>;

constexpr uint32_t initial256[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint32_t initial224[8] = {
    0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
    0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
const char *const kwlist[] = {"string", nullptr};

OvTypeObject Sha256_Type = Protocol::make_type("_sha256.sha256");
OvTypeObject Sha224_Type = Protocol::make_type("_sha256.sha224");

OvObject *sha256_new(OvObject *, OvObject *args, OvObject *kwds)
{
    return Protocol::construct(&Sha256_Type, initial256, 32, args, kwds, kwlist);
}

OvObject *sha224_new(OvObject *, OvObject *args, OvObject *kwds)
{
    return Protocol::construct(&Sha224_Type, initial224, 28, args, kwds, kwlist);
}

OvMethodDef sha256_functions[] = {
    {"sha256", (OvCFunction)(void (*)(void))sha256_new, METH_VARARGS | METH_KEYWORDS,
     "Return a new SHA-256 hash object; optionally initialized with a string."},
    {"sha224", (OvCFunction)(void (*)(void))sha224_new, METH_VARARGS | METH_KEYWORDS,
     "Return a new SHA-224 hash object; optionally initialized with a string."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void init_sha256(void)
{
    Ov_TYPE(&Sha224_Type) = &OvType_Type;
    Ov_TYPE(&Sha256_Type) = &OvType_Type;
    if (OvType_Ready(&Sha224_Type) < 0 || OvType_Ready(&Sha256_Type) < 0)
        return;
    Ov_InitModule4_64("_sha256", sha256_functions, nullptr, nullptr, ORVANE_API_VERSION);
}
