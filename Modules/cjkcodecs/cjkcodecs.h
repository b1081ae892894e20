// The machinery that every CJK codec module shares: charset map records and their lookups, the
// helpers and macros that codec functions are written with, getcodec, module initialisation
// and importing another module's maps.
#ifndef HALVET_CJK_CJKCODECS_H
#define HALVET_CJK_CJKCODECS_H

#include "Modules/cjkcodecs/multibytecodec.h"

#include <cstdint>

// ---- charset maps ----

// The generated maps hold no pointers, so loading the library relocates none of their pages:
// each map is one table of 256 index entries followed by the values they cover, and an entry
// locates its run of values by its offset among them (cjk_values). A lead byte without values
// has bottom > top.

// Decoding map: 256 entries indexed by the lead byte, each covering trail bytes bottom..top.
// The value 0xFFFE (UNIINV) means no mapping.
struct MultibyteDecodeIndex {
    uint32_t offset;
    unsigned char bottom, top;
};

// Decoding map with 32-bit values (a pair of UCS-2 units: first in the high half); written by
// hand, with pointers to its rows (null where there is none).
struct MultibyteWideDecodeIndex {
    const uint32_t *map;
    unsigned char bottom, top;
};

// Encoding map: 256 entries indexed by the high byte of a code unit, each covering low bytes
// bottom..top. The value 0xFFFF (NOCHAR) means no mapping; 0xFFFE (MULTIC) marks a character
// that can begin a combining pair.
struct MultibyteEncodeIndex {
    uint32_t offset;
    unsigned char bottom, top;
};

// The values of a generated map: they follow its 256 index entries in the same table.
template <typename Value, typename Index>
inline const Value *cjk_values(const Index *m)
{
    static_assert(sizeof(Index) % alignof(Value) == 0, "the values follow the index unpadded");
    return reinterpret_cast<const Value *>(m + 256);
}

// One record of a sorted table of combining pairs: key = base unit * 65536 + combining unit.
struct MultibytePairEncodeRecord {
    uint32_t uniseq;
    uint16_t code;
};

// One charset map as published by a module ("__map_" + charset); a list ends with charset "".
struct MultibyteMapDef {
    const char *charset;
    const void *encmap;
    const void *decmap;
};

constexpr Ov_UCS2 UNIINV = 0xFFFE;
constexpr uint16_t NOCHAR = 0xFFFF;
constexpr uint16_t MULTIC = 0xFFFE;
constexpr uint16_t DBCINV = 0xFFFD;

// The value of (c1, c2) in a decoding map, or UNIINV.
inline Ov_UCS2 cjk_decmap(const MultibyteDecodeIndex *m, unsigned c1, unsigned c2)
{
    const MultibyteDecodeIndex &e = m[c1 & 0xFF];
    c2 &= 0xFF;
    if (c2 < e.bottom || c2 > e.top)
        return UNIINV;
    return cjk_values<Ov_UCS2>(m)[e.offset + c2 - e.bottom];
}

// The 32-bit value of (c1, c2) in a wide decoding map, or 0 when there is none.
inline uint32_t cjk_widedecmap(const MultibyteWideDecodeIndex *m, unsigned c1, unsigned c2)
{
    const MultibyteWideDecodeIndex &e = m[c1 & 0xFF];
    c2 &= 0xFF;
    if (e.map == nullptr || c2 < e.bottom || c2 > e.top)
        return 0;
    return e.map[c2 - e.bottom];
}

// The code of the 16-bit unit c in an encoding map, or NOCHAR.
inline uint16_t cjk_encmap(const MultibyteEncodeIndex *m, uint32_t c)
{
    const MultibyteEncodeIndex &e = m[(c >> 8) & 0xFF];
    unsigned lo = c & 0xFF;
    if (lo < e.bottom || lo > e.top)
        return NOCHAR;
    return cjk_values<uint16_t>(m)[e.offset + lo - e.bottom];
}

// The two bytes of a code from an encoding map shared by two charsets (gbcommon, cp949): with
// bit 15 set the raw two-byte code, otherwise a 94 x 94 row/cell in its 8-bit form.
inline uint16_t cjk_shared_code_bytes(uint16_t code)
{
    return (code & 0x8000) ? code : (uint16_t)(code | 0x8080);
}

// Binary search of a sorted pair table; NOCHAR when the key is absent.
uint16_t cjk_find_pair(const MultibytePairEncodeRecord *table, int n, uint32_t key);

// ---- writing codec functions ----

#define ENCODER_INIT(enc) \
    static int enc##_encode_init(MultibyteCodecState *state, const void *config)
#define ENCODER(enc)                                                                     \
    static MultibyteCodecStatus enc##_encode(MultibyteCodecState *state, const void *config, \
                                             const Ov_UCS2 **inbuf, Ov_ssize_t inleft,      \
                                             unsigned char **outbuf, Ov_ssize_t outleft,    \
                                             int flags)
#define ENCODER_RESET(enc)                                                                    \
    static MultibyteCodecStatus enc##_encode_reset(MultibyteCodecState *state,                \
                                                   const void *config, unsigned char **outbuf, \
                                                   Ov_ssize_t outleft)
#define DECODER_INIT(enc) \
    static int enc##_decode_init(MultibyteCodecState *state, const void *config)
#define DECODER(enc)                                                                     \
    static MultibyteCodecStatus enc##_decode(MultibyteCodecState *state, const void *config, \
                                             const unsigned char **inbuf, Ov_ssize_t inleft, \
                                             Ov_UCS2 **outbuf, Ov_ssize_t outleft)
#define DECODER_RESET(enc) \
    static int enc##_decode_reset(MultibyteCodecState *state, const void *config)
#define CODEC_INIT(enc) static int enc##_codec_init(const void *config)

// Inside ENCODER/DECODER bodies: room, input, output.
#define REQUIRE_INBUF(n) \
    do {                 \
        if (inleft < (n)) \
            return MBERR_TOOFEW; \
    } while (0)
#define REQUIRE_OUTBUF(n) \
    do {                  \
        if (outleft < (n)) \
            return MBERR_TOOSMALL; \
    } while (0)
#define IN1 ((*inbuf)[0])
#define IN2 ((*inbuf)[1])
#define IN3 ((*inbuf)[2])
#define IN4 ((*inbuf)[3])
#define OUT1(c) ((*outbuf)[0]) = (c);
#define OUT2(c) ((*outbuf)[1]) = (c);
#define OUT3(c) ((*outbuf)[2]) = (c);
#define OUT4(c) ((*outbuf)[3]) = (c);
#define NEXT_IN(i) \
    do {           \
        (*inbuf) += (i); \
        inleft -= (i); \
    } while (0)
#define NEXT_OUT(o) \
    do {            \
        (*outbuf) += (o); \
        outleft -= (o); \
    } while (0)
#define NEXT(i, o) \
    do {           \
        NEXT_IN(i); \
        NEXT_OUT(o); \
    } while (0)
#define WRITE1(c1)       \
    do {                 \
        REQUIRE_OUTBUF(1); \
        (*outbuf)[0] = (c1); \
    } while (0)
#define WRITE2(c1, c2)   \
    do {                 \
        REQUIRE_OUTBUF(2); \
        (*outbuf)[0] = (c1); \
        (*outbuf)[1] = (c2); \
    } while (0)
// Writes a code point as one unit, or as a surrogate pair when it lies beyond the BMP.
#define WRITEUCS4(c)                                                  \
    do {                                                              \
        uint32_t c_ = (c);                                            \
        if (c_ >= 0x10000) {                                          \
            REQUIRE_OUTBUF(2);                                        \
            c_ -= 0x10000;                                            \
            (*outbuf)[0] = (Ov_UCS2)(0xD800 + (c_ >> 10));            \
            (*outbuf)[1] = (Ov_UCS2)(0xDC00 + (c_ & 0x3FF));          \
            NEXT_OUT(2);                                              \
        } else {                                                      \
            REQUIRE_OUTBUF(1);                                        \
            (*outbuf)[0] = (Ov_UCS2)c_;                               \
            NEXT_OUT(1);                                              \
        }                                                             \
    } while (0)

// For an encoder whose unit c is a high surrogate: combines it with a following low
// surrogate into c (a code point) and sets insize to 2; otherwise leaves c and insize 1.
// Returns MBERR_TOOFEW from the function when the input ends after the high surrogate.
#define DECODE_SURROGATE(c)                                                   \
    do {                                                                      \
        if ((c) >> 10 == 0xD800 >> 10) {                                      \
            REQUIRE_INBUF(2);                                                 \
            if (IN2 >> 10 == 0xDC00 >> 10)                                    \
                (c) = 0x10000 + (((uint32_t)(c)-0xD800) << 10) + (IN2 - 0xDC00); \
        }                                                                     \
    } while (0)
#define GET_INSIZE(c) ((c) > 0xFFFF ? 2 : 1)

// Map lookups into a variable: true when found.
#define TRYMAP_ENC(m, assi, uni) ((assi = cjk_encmap((m), (uni))) != NOCHAR)
#define TRYMAP_DEC(m, assi, c1, c2) ((assi = cjk_decmap((m), (c1), (c2))) != UNIINV)

// Inside an encoder's loop over units: a unit below 0x80 is its own byte.
#define ENCODE_ASCII(c)              \
    if ((c) < 0x80) {                \
        WRITE1((unsigned char)(c));  \
        NEXT(1, 1);                  \
        continue;                    \
    }
// Inside a decoder's loop over bytes: one unit of room, and a byte below 0x80 is its own unit.
#define DECODE_ASCII(c)  \
    REQUIRE_OUTBUF(1);   \
    if ((c) < 0x80) {    \
        OUT1(c);         \
        NEXT(1, 1);      \
        continue;        \
    }

// The body of an encoder of ASCII and two-byte codes: lookup(unit, code) finds the two bytes
// of a unit (high byte first); a unit it does not find is invalid.
template <typename Lookup>
inline MultibyteCodecStatus cjk_encode_dbcs(const Ov_UCS2 **inbuf, Ov_ssize_t inleft,
                                            unsigned char **outbuf, Ov_ssize_t outleft,
                                            Lookup lookup)
{
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        ENCODE_ASCII(c)
        REQUIRE_OUTBUF(2);
        uint16_t code;
        if (!lookup(c, code))
            return 1;
        OUT1((unsigned char)(code >> 8));
        OUT2((unsigned char)(code & 0xFF));
        NEXT(1, 2);
    }
    return 0;
}

// The body of a decoder of ASCII and two-byte codes: lookup(lead, trail, unit) finds the unit
// of a code; a code it does not find is invalid.
template <typename Lookup>
inline MultibyteCodecStatus cjk_decode_dbcs(const unsigned char **inbuf, Ov_ssize_t inleft,
                                            Ov_UCS2 **outbuf, Ov_ssize_t outleft, Lookup lookup)
{
    while (inleft > 0) {
        unsigned char c = IN1;
        DECODE_ASCII(c)
        REQUIRE_INBUF(2);
        Ov_UCS2 u;
        if (!lookup(c, IN2, u))
            return 2;
        OUT1(u);
        NEXT(2, 1);
    }
    return 0;
}

// A codec record of a list.
#define CJK_CODEC_STATELESS(enc) \
    {#enc, nullptr, nullptr, enc##_encode, nullptr, nullptr, enc##_decode, nullptr, nullptr}
#define CJK_CODEC_STATELESS_WINIT(enc)                                                    \
    {#enc, nullptr, enc##_codec_init, enc##_encode, nullptr, nullptr, enc##_decode, nullptr, \
     nullptr}
#define CJK_CODEC_STATEFUL(enc)                                                        \
    {#enc, nullptr, nullptr, enc##_encode, enc##_encode_init, enc##_encode_reset,      \
     enc##_decode, enc##_decode_init, enc##_decode_reset}
#define CJK_CODEC_END {"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}

#define CJK_MAP_ENCDEC(charset) {#charset, charset##_encmap, charset##_decmap}
#define CJK_MAP_ENCONLY(charset) {#charset, charset##_encmap, nullptr}
#define CJK_MAP_DECONLY(charset) {#charset, nullptr, charset##_decmap}
#define CJK_MAP_END {"", nullptr, nullptr}

// ---- modules ----

// One CJK module: its name, codec list, map list and the cached __create_codec.
struct CjkModule {
    const char *name;
    const MultibyteCodecDef *codecs;
    const MultibyteMapDef *maps;
    OvObject *create_codec;
};

// getcodec(name) of the module.
OvObject *cjk_getcodec(CjkModule *mod, OvObject *encoding);
// Creates the module with the one method getcodec and publishes its maps.
void cjk_init_module(CjkModule *mod, OvMethodDef *methods);
// Imports module modname and copies the pointers of its map "__map_" + charset into *encmap
// and/or *decmap (each only when not null). 0, or -1 with an exception set; a capsule that is
// not that charset's record, or lacks a map asked for, is refused like a non-capsule.
int cjk_import_map(const char *modname, const char *charset, const void **encmap,
                   const void **decmap);

// Defines a CJK module: its getcodec and its init function, init_codecs_<suffix>.
#define CJK_DEFINE_MODULE(suffix, codeclist, maplist)                                      \
    namespace {                                                                            \
    CjkModule cjk_module = {"_codecs_" #suffix, codeclist, maplist, nullptr};              \
    OvObject *cjk_module_getcodec(OvObject *, OvObject *encoding)                          \
    {                                                                                      \
        return cjk_getcodec(&cjk_module, encoding);                                        \
    }                                                                                      \
    OvMethodDef cjk_module_methods[] = {                                                   \
        {"getcodec", cjk_module_getcodec, METH_O, nullptr},                                \
        {nullptr, nullptr, 0, nullptr},                                                    \
    };                                                                                     \
    }                                                                                      \
    extern "C" void init_codecs_##suffix(void) { cjk_init_module(&cjk_module, cjk_module_methods); }

#endif  // HALVET_CJK_CJKCODECS_H
