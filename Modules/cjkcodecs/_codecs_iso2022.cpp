// The ISO-2022 encodings iso2022_kr, iso2022_jp, iso2022_jp_1, iso2022_jp_2, iso2022_jp_2004,
// iso2022_jp_3 and iso2022_jp_ext: one stateful encoder and decoder driven by a configuration
// that lists the charsets each may designate. The charsets' maps are imported from _codecs_jp,
// _codecs_kr and _codecs_cn when a codec is created.
#include "Modules/cjkcodecs/cjkcodecs.h"
#include "Modules/cjkcodecs/jisx0213.h"

// Runs seven encodings through one encoder and one decoder, which differ only in the configuration
// passed to them. A configuration lists charsets, each with the functions that load its maps and
// convert one character. The encoder asks the charsets in list order, writes an escape sequence or
// shift when the chosen one is not active, then writes the code. The decoder lets escapes and
// shifts update the state and reads other bytes through the active charset. Codec creation loads
// the maps, which live in globals shared by all seven, and must succeed before any conversion.
OV_SOURCE_FILE("Modules\\cjkcodecs\\_codecs_iso2022");

namespace {

constexpr unsigned char ESC = 0x1B, SO = 0x0E, SI = 0x0F, LF = 0x0A;

// Configuration flags.
constexpr int NO_SHIFT = 1;     // SO and SI are plain control bytes; the encoder never shifts
// Without this flag ESC . F is an error and ESC N is passed through as an unknown escape.
constexpr int USE_G2 = 2;       // G2 designations (ESC . F) and the single shift ESC N
// ESC & @ ESC $ B is then read as one six-byte designation of JIS X 0208.
constexpr int JISX0208_EXT = 4; // ESC & @ may precede ESC $ B

// Charset marks: the final byte of the designation, plus 0x80 for a double-byte set.
constexpr unsigned char CS_ASCII = 'B', CS_JISX0201_R = 'J', CS_JISX0201_K = 'I',
                        CS_ISO8859_1 = 'A', CS_ISO8859_7 = 'F', CS_JISX0208 = 'B' | 0x80,
                        CS_JISX0208_O = '@' | 0x80, CS_JISX0212 = 'D' | 0x80,
                        CS_KSX1001 = 'C' | 0x80, CS_GB2312 = 'A' | 0x80,
                        CS_JISX0213_2000_1 = 'O' | 0x80, CS_JISX0213_2 = 'P' | 0x80,
                        CS_JISX0213_2004_1 = 'Q' | 0x80;

// State bytes: the charsets of G0..G3, then the flags.
constexpr int ST_FLAGS = 4;
// In the encoder this mirrors what has been written; in the decoder, what has been read.
constexpr unsigned char F_SHIFTED = 1;  // SO in effect: G1 invoked
// Kept in the state so that a sequence split between two calls is still copied to its end.
constexpr unsigned char F_ESCPASS = 2;  // passing an unknown escape sequence through

// One charset as a configuration offers it. The plane is the G set the encoder designates it to,
// and the width is the number of bytes per character.
struct Designation {
    unsigned char mark, plane, width;
    // Null when the charset is computed and needs no maps. It may run many times, so it must be
    // cheap once its maps are loaded.
    int (*initializer)();
    // Reads width bytes, which the caller has made sure are there, and returns NONE for an
    // unassigned code.
    uint32_t (*decoder)(const unsigned char *data);
    // Returns a code without bit 15, NOCHAR, or MULTIC when the next character may matter. After
    // MULTIC it is called again with length 2 for two units or -1 for a base at the end of input,
    // and must leave in length the number of units it used.
    uint16_t (*encoder)(const uint32_t *data, Ov_ssize_t *length);
};

struct Iso2022Config {
    int flags;
    const Designation *designations;  // ended by mark 0
};

constexpr uint32_t NONE = JISX0213_NONE;

// Room for the whole sequence is checked before its first byte, so an escape is not cut short.
#define WRITE3(c1, c2, c3) \
    do {                   \
        REQUIRE_OUTBUF(3); \
        OUT1(c1) OUT2(c2) OUT3(c3) \
    } while (0)
#define WRITE4(c1, c2, c3, c4) \
    do {                       \
        REQUIRE_OUTBUF(4);     \
        OUT1(c1) OUT2(c2) OUT3(c3) OUT4(c4) \
    } while (0)

// ---- imported maps ----

const MultibyteEncodeIndex *cp949_encmap;
const MultibyteDecodeIndex *ksx1001_decmap;
const MultibyteEncodeIndex *gbcommon_encmap;
const MultibyteDecodeIndex *gb2312_decmap;
const MultibyteDecodeIndex *jisx0212_decmap;
// jisxcommon_encmap is filled by both the JIS X 0208 and the JIS X 0212 loader, so either charset
// can be used without the other.
Jisx0213Maps jp;  // JIS X 0208, the shared map and JIS X 0213
// One flag for each group of maps, set after the whole group has arrived.
bool ksx1001_loaded, gb2312_loaded, jisx0208_loaded, jisx0212_loaded, jisx0213_loaded;

template <class E, class D>
int import_map(const char *module, const char *charset, E **encmap, D **decmap)
{
    const void *e = nullptr, *d = nullptr;
    // A null encmap or decmap means that direction is not wanted, and it is passed on as null.
    if (cjk_import_map(module, charset, encmap ? &e : nullptr, decmap ? &d : nullptr) != 0)
        return -1;
    if (encmap)
        *encmap = static_cast<E *>(e);
    if (decmap)
        *decmap = static_cast<D *>(d);
    return 0;
}

// Typed null pointers, because the template cannot deduce E or D from a bare nullptr.
const MultibyteEncodeIndex **const no_enc = nullptr;
const MultibyteDecodeIndex **const no_dec = nullptr;

// Imports a group of two maps once: an encoding map and a decoding map of one module.
int load_group(bool &loaded, const char *module, const char *encname,
               const MultibyteEncodeIndex **encmap, const char *decname,
               const MultibyteDecodeIndex **decmap)
{
    if (!loaded) {
        if (import_map(module, encname, encmap, no_dec) ||
            import_map(module, decname, no_enc, decmap))
            return -1;
        // Not reached when either import fails, so a later codec creation tries the group again.
        loaded = true;
    }
    return 0;
}

int ksx1001_init()
{
    return load_group(ksx1001_loaded, "_codecs_kr", "cp949", &cp949_encmap, "ksx1001",
                      &ksx1001_decmap);
}

int gb2312_init()
{
    return load_group(gb2312_loaded, "_codecs_cn", "gbcommon", &gbcommon_encmap, "gb2312",
                      &gb2312_decmap);
}

int jisx0208_init()
{
    return load_group(jisx0208_loaded, "_codecs_jp", "jisxcommon", &jp.jisxcommon_encmap,
                      "jisx0208", &jp.jisx0208_decmap);
}

int jisx0212_init()
{
    return load_group(jisx0212_loaded, "_codecs_jp", "jisxcommon", &jp.jisxcommon_encmap,
                      "jisx0212", &jisx0212_decmap);
}

int jisx0213_init()
{
    // The JIS X 0213 functions also use the JIS X 0208 maps, so those are loaded first.
    if (jisx0208_init() != 0)
        return -1;
    if (!jisx0213_loaded) {
        if (import_map("_codecs_jp", "jisx0213_bmp", &jp.jisx0213_bmp_encmap, no_dec) ||
            import_map("_codecs_jp", "jisx0213_1_bmp", no_enc, &jp.jisx0213_1_bmp_decmap) ||
            import_map("_codecs_jp", "jisx0213_2_bmp", no_enc, &jp.jisx0213_2_bmp_decmap) ||
            import_map("_codecs_jp", "jisx0213_emp", &jp.jisx0213_emp_encmap, no_dec) ||
            import_map("_codecs_jp", "jisx0213_1_emp", no_enc, &jp.jisx0213_1_emp_decmap) ||
            import_map("_codecs_jp", "jisx0213_2_emp", no_enc, &jp.jisx0213_2_emp_decmap) ||
            import_map("_codecs_jp", "jisx0213_pair", &jp.jisx0213_pair_encmap,
                       &jp.jisx0213_pair_decmap))
            return -1;
        jisx0213_loaded = true;
    }
    return 0;
}

// ---- charset functions ----

inline uint32_t from_map(const MultibyteDecodeIndex *m, const unsigned char *data)
{
    // The map's own marker for an unassigned code becomes NONE, the one value the decoder tests
    // for.
    Ov_UCS2 u = cjk_decmap(m, data[0], data[1]);
    return u == UNIINV ? NONE : u;
}

// The code of a BMP character in an encoding map, when bit 15 of it is as wanted.
inline uint16_t from_encmap(const MultibyteEncodeIndex *m, uint32_t c, bool high)
{
    // The maps are indexed by 16-bit characters; a larger one must not reach them.
    if (c >= 0x10000)
        return NOCHAR;
    uint16_t code = cjk_encmap(m, c);
    // Two charsets share one map and bit 15 tells them apart. In jisxcommon a clear bit means JIS
    // X 0208 and a set bit JIS X 0212, so each encoder refuses the other's codes.
    if (code == NOCHAR || ((code & 0x8000) != 0) != high)
        return NOCHAR;
    // Bit 15 has done its work and is dropped, leaving two 7-bit bytes to write.
    return code & 0x7FFF;
}

uint32_t ksx1001_decoder(const unsigned char *data) { return from_map(ksx1001_decmap, data); }

uint16_t ksx1001_encoder(const uint32_t *data, Ov_ssize_t *)
{
    return from_encmap(cp949_encmap, data[0], false);
}

uint32_t jisx0208_decoder(const unsigned char *data)
{
    // The bytes 21 40 are fixed to U+FF3C without asking the map; jisx0208_encoder has the
    // matching case.
    if (data[0] == 0x21 && data[1] == 0x40)
        return 0xFF3C;
    return from_map(jp.jisx0208_decmap, data);
}

uint16_t jisx0208_encoder(const uint32_t *data, Ov_ssize_t *)
{
    if (data[0] == 0xFF3C)
        return 0x2140;
    return from_encmap(jp.jisxcommon_encmap, data[0], false);
}

uint32_t jisx0212_decoder(const unsigned char *data) { return from_map(jisx0212_decmap, data); }

uint16_t jisx0212_encoder(const uint32_t *data, Ov_ssize_t *)
{
    return from_encmap(jp.jisxcommon_encmap, data[0], true);
}

uint32_t gb2312_decoder(const unsigned char *data) { return from_map(gb2312_decmap, data); }

uint16_t gb2312_encoder(const uint32_t *data, Ov_ssize_t *)
{
    return from_encmap(gbcommon_encmap, data[0], false);
}

uint32_t jisx0201_r_decoder(const unsigned char *data)
{
    unsigned char b = data[0];
    // This set is ASCII except at 0x5C, the yen sign, and 0x7E, the overline.
    if (b == 0x5C)
        return 0x00A5;
    if (b == 0x7E)
        return 0x203E;
    return b < 0x80 ? b : NONE;
}

uint16_t jisx0201_r_encoder(const uint32_t *data, Ov_ssize_t *)
{
    uint32_t c = data[0];
    // A backslash or tilde is refused, since its byte would read back as a yen sign or overline.
    if (c < 0x80 && c != 0x5C && c != 0x7E)
        return (uint16_t)c;
    if (c == 0x00A5)
        return 0x5C;
    if (c == 0x203E)
        return 0x7E;
    return NOCHAR;
}

uint32_t jisx0201_k_decoder(const unsigned char *data)
{
    unsigned char b = data[0];
    // The offset 0xFF40 takes 0x21 to U+FF61 and 0x5F to U+FF9F, the halfwidth katakana.
    return b >= 0x21 && b <= 0x5F ? b + 0xFF40 : NONE;
}

uint16_t jisx0201_k_encoder(const uint32_t *data, Ov_ssize_t *)
{
    uint32_t c = data[0];
    return c >= 0xFF61 && c <= 0xFF9F ? (uint16_t)(c - 0xFF40) : NOCHAR;
}

// The G2 sets are only reached through the single shift.
uint32_t g2_decoder(const unsigned char *) { return NONE; }
// NOCHAR keeps the encoder from choosing a G2 set. Their list entries are there so that
// parse_designation accepts the escapes that name them.
uint16_t g2_encoder(const uint32_t *, Ov_ssize_t *) { return NOCHAR; }

// form2000 selects the edition: jp_3 uses true with final byte O, jp_2004 uses false with Q. The
// encoder and decoder of one entry must agree on it.
template <bool form2000>
uint32_t jisx0213_1_decoder(const unsigned char *data)
{
    if (data[0] == 0x21 && data[1] == 0x40)
        return 0xFF3C;
    return jisx0213_decode_plane1(jp, data[0], data[1], form2000);
}

uint32_t jisx0213_2_decoder(const unsigned char *data)
{
    return jisx0213_decode_plane2(jp, data[0], data[1]);
}

template <bool form2000>
uint16_t jisx0213_1_encoder(const uint32_t *data, Ov_ssize_t *length)
{
    uint16_t code = jisx0213_encode(jp, data, length, form2000);
    if (code == NOCHAR || code == MULTIC)
        return code;
    // Bit 15 marks a plane 2 code, which jisx0213_2_encoder takes under its own designation.
    return code & 0x8000 ? NOCHAR : code;
}

// Takes only what needs the pair records: a base character (MULTIC) or a whole pair.
template <bool form2000>
uint16_t jisx0213_1_pair_encoder(const uint32_t *data, Ov_ssize_t *length)
{
    uint16_t code = jisx0213_encode(jp, data, length, form2000);
    // A character that stands alone is refused here, even one that could begin a pair, so that the
    // charsets further down the list get it.
    if (*length == 1)
        return code == MULTIC ? MULTIC : NOCHAR;
    return *length == 2 ? code : NOCHAR;
}

uint16_t jisx0213_2_encoder(const uint32_t *data, Ov_ssize_t *length)
{
    uint16_t code = jisx0213_encode(jp, data, length, false);
    if (code == NOCHAR || code == MULTIC)
        return code;
    // The opposite test to the plane 1 encoder's: codes with bit 15 are kept and the bit is
    // removed.
    return code & 0x8000 ? code & 0x7FFF : NOCHAR;
}

// ---- configurations ----

#define DSG(mark, plane, width, init, dec, enc) {mark, plane, width, init, dec, enc}
#define DSG_KSX1001_G1 DSG(CS_KSX1001, 1, 2, ksx1001_init, ksx1001_decoder, ksx1001_encoder)
#define DSG_KSX1001 DSG(CS_KSX1001, 0, 2, ksx1001_init, ksx1001_decoder, ksx1001_encoder)
#define DSG_JISX0208 DSG(CS_JISX0208, 0, 2, jisx0208_init, jisx0208_decoder, jisx0208_encoder)
#define DSG_JISX0208_O \
    DSG(CS_JISX0208_O, 0, 2, jisx0208_init, jisx0208_decoder, jisx0208_encoder)
#define DSG_JISX0212 DSG(CS_JISX0212, 0, 2, jisx0212_init, jisx0212_decoder, jisx0212_encoder)
#define DSG_GB2312 DSG(CS_GB2312, 0, 2, gb2312_init, gb2312_decoder, gb2312_encoder)
#define DSG_JISX0201_R DSG(CS_JISX0201_R, 0, 1, nullptr, jisx0201_r_decoder, jisx0201_r_encoder)
#define DSG_JISX0201_K DSG(CS_JISX0201_K, 0, 1, nullptr, jisx0201_k_decoder, jisx0201_k_encoder)
#define DSG_ISO8859_1 DSG(CS_ISO8859_1, 2, 1, nullptr, g2_decoder, g2_encoder)
#define DSG_ISO8859_7 DSG(CS_ISO8859_7, 2, 1, nullptr, g2_decoder, g2_encoder)
// enc is the name of a template, completed here with the same form2000 as the decoder.
#define DSG_JISX0213_1(cs, form2000, enc)                                                  \
    DSG(cs, 0, 2, jisx0213_init, jisx0213_1_decoder<form2000>, enc<form2000>)
#define DSG_JISX0213_2 \
    DSG(CS_JISX0213_2, 0, 2, jisx0213_init, jisx0213_2_decoder, jisx0213_2_encoder)
#define DSG_END DSG(0, 0, 0, nullptr, nullptr, nullptr)

const Designation kr_dsg[] = {DSG_KSX1001_G1, DSG_END};
// Order sets the encoder's preference, as the first charset to accept a character wins.
// CS_JISX0208_O shares its encoder with the earlier CS_JISX0208 and so is not chosen for output;
// its entry lets the decoder accept the final byte @.
const Designation jp_dsg[] = {DSG_JISX0208, DSG_JISX0201_R, DSG_JISX0208_O, DSG_END};
const Designation jp_1_dsg[] = {DSG_JISX0208, DSG_JISX0212, DSG_JISX0201_R, DSG_JISX0208_O,
                                DSG_END};
const Designation jp_2_dsg[] = {DSG_JISX0208,   DSG_JISX0212,   DSG_KSX1001,   DSG_GB2312,
                                DSG_JISX0201_R, DSG_JISX0208_O, DSG_ISO8859_1, DSG_ISO8859_7,
                                DSG_END};
// The pair encoder comes first so that a base and its combining mark become one code. JIS X 0208
// then takes what it has, and the full JIS X 0213 encoder gets the rest. Both Q entries have the
// same decoder, so it does not matter that find_designation returns the first.
const Designation jp_2004_dsg[] = {
    DSG_JISX0213_1(CS_JISX0213_2004_1, false, jisx0213_1_pair_encoder), DSG_JISX0208,
    DSG_JISX0213_1(CS_JISX0213_2004_1, false, jisx0213_1_encoder), DSG_JISX0213_2, DSG_END};
const Designation jp_3_dsg[] = {
    DSG_JISX0213_1(CS_JISX0213_2000_1, true, jisx0213_1_pair_encoder), DSG_JISX0208,
    DSG_JISX0213_1(CS_JISX0213_2000_1, true, jisx0213_1_encoder), DSG_JISX0213_2, DSG_END};
const Designation jp_ext_dsg[] = {DSG_JISX0208,   DSG_JISX0212,   DSG_JISX0201_R,
                                  DSG_JISX0201_K, DSG_JISX0208_O, DSG_END};

// The one configuration that uses SO and SI: its charset is designated to G1 and invoked by
// shifting.
const Iso2022Config kr_config = {0, kr_dsg};
const Iso2022Config jp_config = {NO_SHIFT | JISX0208_EXT, jp_dsg};
const Iso2022Config jp_1_config = {NO_SHIFT | JISX0208_EXT, jp_1_dsg};
const Iso2022Config jp_2_config = {NO_SHIFT | USE_G2 | JISX0208_EXT, jp_2_dsg};
const Iso2022Config jp_2004_config = {NO_SHIFT | JISX0208_EXT, jp_2004_dsg};
const Iso2022Config jp_3_config = {NO_SHIFT | JISX0208_EXT, jp_3_dsg};
const Iso2022Config jp_ext_config = {NO_SHIFT | JISX0208_EXT, jp_ext_dsg};

inline const Iso2022Config *cfg(const void *config)
{
    return static_cast<const Iso2022Config *>(config);
}

// ---- the codec functions ----

CODEC_INIT(iso2022)
{
    // Loads the maps of each listed charset. A repeated initializer returns at once through its
    // loaded flag.
    for (const Designation *d = cfg(config)->designations; d->mark; d++)
        if (d->initializer && d->initializer() != 0)
            return -1;
    return 0;
}

ENCODER_INIT(iso2022)
{
    (void)config;
    state->all = 0;
    // ASCII in G1 serves as nothing designated yet, so the first Korean character brings out ESC $
    // ) C.
    state->c[0] = state->c[1] = CS_ASCII;
    return 0;
}

ENCODER_RESET(iso2022)
{
    (void)config;
    // Returns to unshifted ASCII. Each step updates the state as soon as its bytes are out, so a
    // call repeated for lack of room carries on where it stopped. The G1 designation stays as it
    // is.
    if (state->c[ST_FLAGS] & F_SHIFTED) {
        WRITE1(SI);
        NEXT_OUT(1);
        state->c[ST_FLAGS] &= ~F_SHIFTED;
    }
    if (state->c[0] != CS_ASCII) {
        REQUIRE_OUTBUF(3);
        OUT1(ESC)
        OUT2('(')
        OUT3('B')
        NEXT_OUT(3);
        state->c[0] = CS_ASCII;
    }
    return 0;
}

ENCODER(iso2022)
{
    const Designation *dsgs = cfg(config)->designations;
    unsigned char &flagbits = state->c[ST_FLAGS];
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        if (c < 0x80) {
            // ASCII needs both G0 back to ASCII and no shift in effect, and the state follows each
            // sequence written.
            if (state->c[0] != CS_ASCII) {
                WRITE3(ESC, '(', 'B');
                NEXT_OUT(3);
                state->c[0] = CS_ASCII;
            }
            if (flagbits & F_SHIFTED) {
                WRITE1(SI);
                NEXT_OUT(1);
                flagbits &= ~F_SHIFTED;
            }
            WRITE1((unsigned char)c);
            NEXT(1, 1);
            continue;
        }
        // Holds the whole character, and the zero stands in for a missing second one.
        uint32_t data[2] = {c, 0};
        Ov_ssize_t insize = 1;
        if (c >> 10 == 0xD800 >> 10) {
            REQUIRE_INBUF(2);
            // Joins a surrogate pair: D840 DC0B gives 0x10000 + 0x10000 + 0x0B = U+2000B. A high
            // surrogate without a low one stays as it is.
            if (IN2 >> 10 == 0xDC00 >> 10) {
                data[0] = 0x10000 + (((uint32_t)c - 0xD800) << 10) + (IN2 - 0xDC00);
                insize = 2;
            }
        }
        const Designation *dsg = nullptr;
        uint16_t code = NOCHAR;
        for (const Designation *d = dsgs; d->mark; d++) {
            Ov_ssize_t length = 1;
            code = d->encoder(data, &length);
            // The charset cannot decide from this character alone, so it is asked again with the
            // next unit, or told that there is none.
            if (code == MULTIC) {
                uint32_t two[2] = {IN1, 0};
                if (inleft >= 2) {
                    two[1] = IN2;
                    length = 2;
                } else if (flags & MBENC_FLUSH) {
                    length = -1;
                } else {
                    // Nothing has been written or consumed for this character, so the caller can
                    // repeat the call with more input.
                    return MBERR_TOOFEW;
                }
                code = d->encoder(two, &length);
                if (code != NOCHAR) {
                    // One unit if the base was encoded alone, two if the following mark went into
                    // the same code.
                    insize = length;
                    dsg = d;
                    break;
                }
            } else if (code != NOCHAR) {
                dsg = d;
                break;
            }
        }
        if (dsg == nullptr)
            return 1;
        if (dsg->plane == 0) {
            if (flagbits & F_SHIFTED) {
                WRITE1(SI);
                NEXT_OUT(1);
                flagbits &= ~F_SHIFTED;
            }
            // The designation is written only when it changes, so a run of characters from one
            // charset shares a single escape.
            if (state->c[0] != dsg->mark) {
                unsigned char f = dsg->mark & 0x7F;
                if (dsg->width == 1) {
                    WRITE3(ESC, '(', f);
                    NEXT_OUT(3);
                } else if (dsg->mark == CS_JISX0208) {
                    // CS_JISX0208 has the short form ESC $ B. The other double-byte sets take four
                    // bytes, JIS X 0212 for example ESC $ ( D.
                    WRITE3(ESC, '$', 'B');
                    NEXT_OUT(3);
                } else {
                    WRITE4(ESC, '$', '(', f);
                    NEXT_OUT(4);
                }
                state->c[0] = dsg->mark;
            }
        } else if (dsg->plane == 1) {
            // Designating G1 does not invoke it; the SO below does. The first Korean character
            // comes out as ESC $ ) C, SO and two bytes, the next as two bytes.
            if (state->c[1] != dsg->mark) {
                unsigned char f = dsg->mark & 0x7F;
                if (dsg->width == 1) {
                    WRITE3(ESC, ')', f);
                    NEXT_OUT(3);
                } else {
                    WRITE4(ESC, '$', ')', f);
                    NEXT_OUT(4);
                }
                state->c[1] = dsg->mark;
            }
            if (!(flagbits & F_SHIFTED)) {
                WRITE1(SO);
                NEXT_OUT(1);
                flagbits |= F_SHIFTED;
            }
        } else {
            return MBERR_INTERNAL;
        }
        if (dsg->width == 1) {
            // If there is no room for the code, the escapes already written are recorded in the
            // state, and the repeated call adds just the code.
            WRITE1((unsigned char)code);
            NEXT(insize, 1);
        } else {
            WRITE2(code >> 8, code & 0xFF);
            NEXT(insize, 2);
        }
    }
    return 0;
}

DECODER_INIT(iso2022)
{
    (void)config;
    state->all = 0;
    // G2 starts as ASCII too, so ESC N works before any G2 designation.
    state->c[0] = state->c[1] = state->c[2] = CS_ASCII;
    return 0;
}

DECODER_RESET(iso2022)
{
    (void)config;
    // Undoes the G0 designation and the shift, while G1 and G2 keep theirs.
    state->c[0] = CS_ASCII;
    state->c[ST_FLAGS] &= ~F_SHIFTED;
    return 0;
}

const Designation *find_designation(const Iso2022Config *config, unsigned char mark)
{
    // Compares the mark alone; the plane to fill is taken from the escape sequence.
    for (const Designation *d = config->designations; d->mark; d++)
        if (d->mark == mark)
            return d;
    return nullptr;
}

// An escape sequence at *inbuf that designates a charset; consumes it into the state.
MultibyteCodecStatus parse_designation(MultibyteCodecState *state, const Iso2022Config *config,
                                       const unsigned char **inbuf, Ov_ssize_t inleft)
{
    const unsigned char *in = *inbuf;
    Ov_ssize_t i;
    // Looks for the final byte, @ to Z, among the 15 bytes after ESC.
    for (i = 1; i < 16; i++) {
        if (i >= inleft)
            return MBERR_TOOFEW;
        // The @ would count as a final byte, so it is stepped over. In ESC & @ ESC $ B the scan
        // then stops at the B and len is 6.
        if ((config->flags & JISX0208_EXT) && in[i] == '&' && i + 1 < inleft && in[i + 1] == '@') {
            i++;
            continue;
        }
        if (in[i] >= 0x40 && in[i] <= 0x5A)
            break;
    }
    if (i >= 16)
        return 1;
    Ov_ssize_t len = i + 1;
    unsigned char charset, plane;
    // ESC F-type sequences with one middle byte: ESC $ B gives 'B' | 0x80 for G0, and ESC ( J
    // gives the single-byte J.
    if (len == 3) {
        charset = in[2];
        switch (in[1]) {
        case '$': charset |= 0x80; plane = 0; break;
        case '(': plane = 0; break;
        case ')': plane = 1; break;
        case '.':
            if (!(config->flags & USE_G2))
                return 3;
            plane = 2;
            break;
        default:
            return 3;
        }
    } else if (len == 4) {
        if (in[1] != '$')
            return 4;
        // Four bytes are used by double-byte sets only: ESC $ ) C puts KS X 1001 in G1.
        charset = in[3] | 0x80;
        if (in[2] == '(')
            plane = 0;
        else if (in[2] == ')')
            plane = 1;
        else
            return 4;
    } else if (len == 6) {
        if (!(config->flags & JISX0208_EXT) || in[1] != '&' || in[2] != '@' || in[3] != ESC ||
            in[4] != '$' || in[5] != 'B')
            return 6;
        charset = CS_JISX0208;
        plane = 0;
    } else {
        return len;
    }
    // ASCII appears in no list, so it is let through separately. Any other charset must belong to
    // the configuration, which the decoder relies on later.
    if (charset != CS_ASCII && find_designation(config, charset) == nullptr)
        return len;
    // The state and the input pointer change here, after all checks, so an error or a lack of
    // input leaves both as they were.
    state->c[plane] = charset;
    *inbuf += len;
    return 0;
}

// The character that ESC N x gives through the charset designated to G2.
MultibyteCodecStatus g2_single_shift(unsigned char g2, unsigned char x, Ov_UCS2 *out)
{
    switch (g2) {
    case CS_ASCII:
        if (x >= 0x80)
            return 3;
        *out = x;
        return 0;
    case CS_ISO8859_1:
        // The upper half of Latin-1 in 7 bits: x = 0x69 gives U+00E9.
        if (x >= 0x80)
            return 3;
        *out = (Ov_UCS2)(x + 0x80);
        return 0;
    case CS_ISO8859_7: {
        // Restores the 8-bit code. The first bit mask lists codes from 0xA0 that equal their
        // Unicode value, the second those from 0xB4 that lie 0x02D0 below theirs. So x = 0x61
        // gives 0xE1 and U+03B1, while 0xD2 has bit 30 clear and is refused. The range tests keep
        // both shifts below 32.
        unsigned y = x ^ 0x80;
        if (y < 0xA0)
            *out = (Ov_UCS2)y;
        else if (y <= 0xBF && ((0x288F3BC9u >> (y - 0xA0)) & 1))
            *out = (Ov_UCS2)y;
        else if (y >= 0xB4 && y <= 0xFE && (y >= 0xD4 || ((0xBFFFFD77u >> (y - 0xB4)) & 1)))
            *out = (Ov_UCS2)(y + 0x02D0);
        else if (y == 0xA1)
            *out = 0x2018;
        else if (y == 0xA2)
            *out = 0x2019;
        else if (y == 0xAF)
            *out = 0x2015;
        else
            return 3;
        return 0;
    }
    default:
        return MBERR_INTERNAL;
    }
}

DECODER(iso2022)
{
    const Iso2022Config *conf = cfg(config);
    unsigned char &flagbits = state->c[ST_FLAGS];
    // Remembers the last charset used, which saves a search of the list for each character.
    const Designation *last = nullptr;
    while (inleft > 0) {
        unsigned char c = IN1;
        if (flagbits & F_ESCPASS) {
            WRITE1(c);
            // A byte from @ to Z ends the sequence, and normal decoding resumes after it.
            if (c >= 0x40 && c <= 0x5A)
                flagbits &= ~F_ESCPASS;
            NEXT(1, 1);
            continue;
        }
        if (c == ESC) {
            REQUIRE_INBUF(2);
            unsigned char c2 = IN2;
            if (c2 == '$' || c2 == '&' || c2 == '(' || c2 == ')' || c2 == '.') {
                const unsigned char *before = *inbuf;
                MultibyteCodecStatus r = parse_designation(state, conf, inbuf, inleft);
                if (r != 0)
                    return r;
                // parse_designation moved the input pointer but had only a copy of inleft, so the
                // count is brought back in step here.
                inleft -= *inbuf - before;
            } else if ((conf->flags & USE_G2) && c2 == 'N') {
                REQUIRE_INBUF(3);
                REQUIRE_OUTBUF(1);
                Ov_UCS2 u;
                MultibyteCodecStatus r = g2_single_shift(state->c[2], IN3, &u);
                if (r != 0)
                    return r;
                OUT1(u)
                NEXT(3, 1);
            } else {
                WRITE1(ESC);
                // ESC itself is copied now, and the rest of the sequence follows byte by byte at
                // the top of the loop.
                flagbits |= F_ESCPASS;
                NEXT(1, 1);
            }
            continue;
        }
        // Shifts change the state and produce no output. Under NO_SHIFT they fall through to the
        // control characters below and are copied.
        if ((c == SI || c == SO) && !(conf->flags & NO_SHIFT)) {
            if (c == SI)
                flagbits &= ~F_SHIFTED;
            else
                flagbits |= F_SHIFTED;
            NEXT_IN(1);
            continue;
        }
        if (c == LF) {
            WRITE1(LF);
            // A line end cancels SO, but the designations remain.
            flagbits &= ~F_SHIFTED;
            NEXT(1, 1);
            continue;
        }
        if (c < 0x20) {
            WRITE1(c);
            NEXT(1, 1);
            continue;
        }
        if (c >= 0x80)
            return 1;
        unsigned char charset = flagbits & F_SHIFTED ? state->c[1] : state->c[0];
        if (charset == CS_ASCII) {
            WRITE1(c);
            NEXT(1, 1);
            continue;
        }
        if (last == nullptr || last->mark != charset) {
            last = find_designation(conf, charset);
            // The state takes its charsets from parse_designation, which checked them against this
            // same list, so a miss is an internal error.
            if (last == nullptr)
                return MBERR_INTERNAL;
        }
        // Must come before the decoder call, which reads both bytes of a double-byte code.
        REQUIRE_INBUF(last->width);
        uint32_t v = last->decoder(*inbuf);
        if (v == NONE)
            return last->width;
        // Moves the output pointer and count itself, so only the input is advanced afterwards. On
        // too little room the character stays unread for the next call.
        if (jisx0213_write(v, outbuf, &outleft) != 0)
            return MBERR_TOOSMALL;
        NEXT_IN(last->width);
    }
    return 0;
}

// Each entry names the same functions; the address of the configuration is what makes the codecs
// differ.
#define ISO2022_CODEC(name, config)                                                         \
    {#name, &config, iso2022_codec_init, iso2022_encode, iso2022_encode_init,              \
     iso2022_encode_reset, iso2022_decode, iso2022_decode_init, iso2022_decode_reset}

const MultibyteCodecDef iso2022_codecs[] = {
    ISO2022_CODEC(iso2022_kr, kr_config),
    ISO2022_CODEC(iso2022_jp, jp_config),
    ISO2022_CODEC(iso2022_jp_1, jp_1_config),
    ISO2022_CODEC(iso2022_jp_2, jp_2_config),
    ISO2022_CODEC(iso2022_jp_2004, jp_2004_config),
    ISO2022_CODEC(iso2022_jp_3, jp_3_config),
    ISO2022_CODEC(iso2022_jp_ext, jp_ext_config),
    CJK_CODEC_END,
};

// Empty, since this module borrows maps and offers none.
const MultibyteMapDef iso2022_maps[] = {CJK_MAP_END};

}  // namespace

CJK_DEFINE_MODULE(iso2022, iso2022_codecs, iso2022_maps)
