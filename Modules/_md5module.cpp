// The _md5 module: the MD5 message digest of RFC 1321 as an incremental hash object.
#include "internal/hashobject.h"
#include "internal/modinit.h"

// Computes MD5 digests by giving the shared ovhash::Protocol template the parts that are
// particular to MD5: sizes, byte order and the compression of one 64-byte block. Calling new hands
// the starting registers and the caller's arguments to Protocol::construct, which builds the
// object on Md5_Type. The compression touches only the state and block it is passed, so the four
// state words carry everything that goes from one block to the next. Loading the module readies
// the type first, then publishes it with the digest size.
OV_SOURCE_FILE("Modules\\_md5module");

namespace {

using ovhash::rotl32;

// The traits that Protocol is instantiated with. MD5 keeps four 32-bit words and closes the
// message with an 8-byte bit count, both least significant byte first.
struct Md5 {
    using Word = uint32_t;
    static constexpr int words = 4, block = 64, length_field = 8;
    static constexpr bool big_endian = false;

    static int block_size() { return 64; }
    static const char *name(int) { return "MD5"; }

    // floor(abs(sin(i + 1)) * 2^32), and the rotation of each step of a round.
    static constexpr uint32_t T[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391
    };
    static constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

    // Mixes one block into state in 64 steps, four rounds of 16. Each round uses all sixteen
    // message words once, in an order of its own.
    static void compress(uint32_t *state, const unsigned char *block)
    {
        uint32_t x[16];
        for (int i = 0; i < 16; i++)
            x[i] = ovhash::load_word<uint32_t>(block + 4 * i, false);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        // One step: the round function f of b, c, d, word g, then the registers move along.
        auto step = [&](uint32_t f, int i, int g, int s) {
            // The sums wrap modulo 2^32. The argument f was computed from b, c and d before the
            // call, so moving the registers afterwards cannot disturb it.
            uint32_t next = b + rotl32(a + f + T[i] + x[g], s);
            a = d;
            d = c;
            c = b;
            b = next;
        };
        for (int i = 0; i < 16; i++)
            step((b & c) | (~b & d), i, i, S[0][i % 4]);
        // Step 16 takes word 81 % 16 = 1, step 17 word 6, step 18 word 11.
        for (int i = 16; i < 32; i++)
            step((b & d) | (c & ~d), i, (5 * i + 1) % 16, S[1][i % 4]);
        // Step 32 takes word 101 % 16 = 5, step 33 word 8.
        for (int i = 32; i < 48; i++)
            step(b ^ c ^ d, i, (3 * i + 5) % 16, S[2][i % 4]);
        // Step 48 takes word 0, step 49 word 343 % 16 = 7.
        for (int i = 48; i < 64; i++)
            step(c ^ (b | ~d), i, (7 * i) % 16, S[3][i % 4]);
        // Adding to the old state, not replacing it, chains the blocks; without it the 64 steps
        // could be run backwards.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
};

using Protocol = ovhash::Protocol<Md5>;

constexpr uint32_t initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

OvTypeObject Md5_Type = Protocol::make_type("_md5.md5");

OvObject *md5_new(OvObject *, OvObject *args)
{
    return Protocol::construct(&Md5_Type, initial, 16, args, nullptr, nullptr);
}

OvMethodDef md5_functions[] = {
    {"new", md5_new, METH_VARARGS,
     "new([arg]) -> md5 object\n\n"
     "Return a new md5 object. If arg is present, the method call update(arg)\n"
     "is made."},
    {nullptr, nullptr, 0, nullptr},
};

const char module_doc[] =
    "This module implements the interface to the MD5 message digest algorithm (RFC 1321).\n"
    "It takes as input a message of arbitrary length and produces as output a\n"
    "128-bit \"fingerprint\" of the input.\n"
    "\n"
    "Functions:\n"
    "\n"
    "new([arg]) -- return a new md5 object, initialized with arg if provided\n"
    "\n"
    "Special Objects:\n"
    "\n"
    "MD5Type -- type object for md5 objects";

}  // namespace

extern "C" void init_md5(void)
{
    // The type pointer is filled in at load time and has to be set before OvType_Ready works on
    // the type.
    Ov_TYPE(&Md5_Type) = &OvType_Type;
    if (OvType_Ready(&Md5_Type) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("_md5", md5_functions, module_doc, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    Ov_INCREF(&Md5_Type);
    OvModule_AddObject(m, "MD5Type", (OvObject *)&Md5_Type);
    OvModule_AddIntConstant(m, "digest_size", 16);
}
