// Japanese codecs: shift_jis, cp932, euc_jp and the JIS X 0213 encodings shift_jis_2004,
// euc_jis_2004, euc_jisx0213 and shift_jisx0213 (the last two in the JIS X 0213:2000 form,
// chosen by their config), with the maps that _codecs_iso2022 imports.
#include "Modules/cjkcodecs/cjkcodecs.h"
#include "Modules/cjkcodecs/jisx0213.h"
#include "Modules/cjkcodecs/mappings_jp.h"

#include <array>
#include <utility>

// Converts between UTF-16 units and the Japanese multibyte encodings, one character per loop turn.
// An encoder looks a character up to get a JIS code, in which bit 15 marks the second set, and
// lays it out with sjis_bytes or euc_put; the decoders go the other way through sjis_code or
// euc_decode. Zero means all input was consumed, a positive result is the length of the input that
// failed, and the MBERR_ values tell that input or room ran out. The pointers move past a
// character only once it is complete, so a non-zero return leaves them at the one that stopped the
// loop.
OV_SOURCE_FILE("Modules\\cjkcodecs\\_codecs_jp");

namespace {

// ---- the combining pairs of JIS X 0213 plane 1 ----

constexpr uint32_t P(uint32_t base, uint32_t comb) { return base << 16 | comb; }

// Sorted by key: each base character alone (combining unit 0) and with its combining marks.
const MultibytePairEncodeRecord jisx0213_pair_encmap[JISX0213_PAIR_COUNT] = {
    {P(0x00E6, 0), 0x295C},      {P(0x00E6, 0x0300), 0x2B44}, {P(0x0254, 0), 0x2B38},
    {P(0x0254, 0x0300), 0x2B48}, {P(0x0254, 0x0301), 0x2B49}, {P(0x0259, 0), 0x2B30},
    {P(0x0259, 0x0300), 0x2B4C}, {P(0x0259, 0x0301), 0x2B4D}, {P(0x025A, 0), 0x2B43},
    {P(0x025A, 0x0300), 0x2B4E}, {P(0x025A, 0x0301), 0x2B4F}, {P(0x028C, 0), 0x2B37},
    {P(0x028C, 0x0300), 0x2B4A}, {P(0x028C, 0x0301), 0x2B4B}, {P(0x02E5, 0), 0x2B60},
    {P(0x02E5, 0x02E9), 0x2B66}, {P(0x02E9, 0), 0x2B64},      {P(0x02E9, 0x02E5), 0x2B65},
    {P(0x304B, 0), 0x242B},      {P(0x304B, 0x309A), 0x2477}, {P(0x304D, 0), 0x242D},
    {P(0x304D, 0x309A), 0x2478}, {P(0x304F, 0), 0x242F},      {P(0x304F, 0x309A), 0x2479},
    {P(0x3051, 0), 0x2431},      {P(0x3051, 0x309A), 0x247A}, {P(0x3053, 0), 0x2433},
    {P(0x3053, 0x309A), 0x247B}, {P(0x30AB, 0), 0x252B},      {P(0x30AB, 0x309A), 0x2577},
    {P(0x30AD, 0), 0x252D},      {P(0x30AD, 0x309A), 0x2578}, {P(0x30AF, 0), 0x252F},
    {P(0x30AF, 0x309A), 0x2579}, {P(0x30B1, 0), 0x2531},      {P(0x30B1, 0x309A), 0x257A},
    {P(0x30B3, 0), 0x2533},      {P(0x30B3, 0x309A), 0x257B}, {P(0x30BB, 0), 0x253B},
    {P(0x30BB, 0x309A), 0x257C}, {P(0x30C4, 0), 0x2544},      {P(0x30C4, 0x309A), 0x257D},
    {P(0x30C8, 0), 0x2548},      {P(0x30C8, 0x309A), 0x257E}, {P(0x31F7, 0), 0x2675},
    {P(0x31F7, 0x309A), 0x2678},
};

// The codes that stand for a pair, by row: 0x24 and 0x25 the kana with U+309A, 0x26 U+31F7
// with it, 0x2B the phonetic letters with their tone marks and accents.
const uint32_t jisx0213_pair_row24[] = {P(0x304B, 0x309A), P(0x304D, 0x309A), P(0x304F, 0x309A),
                                        P(0x3051, 0x309A), P(0x3053, 0x309A)};
// Position stands for the cell, counted from the low bound given in jisx0213_pair_row: entry 0 is
// 0x2577, entry 7 is 0x257E. Each entry must agree with its record in jisx0213_pair_encmap, or a
// pair would not survive a round trip.
const uint32_t jisx0213_pair_row25[] = {P(0x30AB, 0x309A), P(0x30AD, 0x309A), P(0x30AF, 0x309A),
                                        P(0x30B1, 0x309A), P(0x30B3, 0x309A), P(0x30BB, 0x309A),
                                        P(0x30C4, 0x309A), P(0x30C8, 0x309A)};
// The single entry is for 0x2678, so this row's range starts at 0x78 and not at 0x77 as in the
// other kana rows.
const uint32_t jisx0213_pair_row26[] = {P(0x31F7, 0x309A)};
// The zeros keep the place of cells that stand for no pair: 0x45..0x47 and 0x50..0x64. Removing
// one would shift all later entries to wrong codes.
const uint32_t jisx0213_pair_row2b[] = {
    P(0x00E6, 0x0300), 0, 0, 0, P(0x0254, 0x0300), P(0x0254, 0x0301), P(0x028C, 0x0300),
    P(0x028C, 0x0301), P(0x0259, 0x0300), P(0x0259, 0x0301), P(0x025A, 0x0300),
    P(0x025A, 0x0301), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    P(0x02E9, 0x02E5), P(0x02E5, 0x02E9)};
// Ties the table's length to the bounds 0x44..0x66 that jisx0213_pair_row states for it, 35
// entries. An index based on those bounds would otherwise run past the end or miss entries.
static_assert(sizeof jisx0213_pair_row2b / sizeof(uint32_t) == 0x66 - 0x44 + 1);

// Gives the table of one row together with its lowest and highest cell, both inclusive. Rows
// without pairs get a null table.
constexpr MultibyteWideDecodeIndex jisx0213_pair_row(unsigned lead)
{
    switch (lead) {
    case 0x24: return {jisx0213_pair_row24, 0x77, 0x7B};
    case 0x25: return {jisx0213_pair_row25, 0x77, 0x7E};
    case 0x26: return {jisx0213_pair_row26, 0x78, 0x78};
    case 0x2B: return {jisx0213_pair_row2b, 0x44, 0x66};
    default: return {nullptr, 0, 0};
    }
}

// Calls jisx0213_pair_row for each value of the sequence, so the element at index n describes row
// n. With 256 elements any byte value can be the index, and constexpr lets the whole array be
// built at compile time.
template <unsigned... I>
constexpr auto make_pair_decmap(std::integer_sequence<unsigned, I...>)
{
    return std::array<MultibyteWideDecodeIndex, 256>{jisx0213_pair_row(I)...};
}

constexpr std::array<MultibyteWideDecodeIndex, 256> jisx0213_pair_decmap_rows =
    make_pair_decmap(std::make_integer_sequence<unsigned, 256>());
// A plain pointer to the rows, in the form in which jp_maps takes the map.
const MultibyteWideDecodeIndex *const jisx0213_pair_decmap = jisx0213_pair_decmap_rows.data();

// The initializers are matched to the fields of Jisx0213Maps by position, so their order has to
// follow that struct's declaration.
const Jisx0213Maps jp_maps = {
    jisxcommon_encmap,     jisx0208_decmap,       jisx0213_bmp_encmap,  jisx0213_1_bmp_decmap,
    jisx0213_2_bmp_decmap, jisx0213_emp_encmap,   jisx0213_1_emp_decmap, jisx0213_2_emp_decmap,
    jisx0213_pair_encmap,  jisx0213_pair_decmap,
};

// ---- helpers ----

// The config of the JIS X 0213:2000 forms.
const void *const CONFIG_2000 = reinterpret_cast<const void *>(static_cast<intptr_t>(2000));

// Shift_JIS bytes of a 94 x 94 code (row and cell 0x21..0x7E).
inline void sjis_bytes(unsigned row, unsigned cell, unsigned char *out)
{
    // Two rows of 94 cells share one lead byte, the odd row index taking the upper half of the
    // trail range. For code 0x2422, a is 3 and b is 1; a is odd, so b becomes 95 and a becomes 1,
    // which gives the bytes 0x82 0xA0. Rows above 0x7E work as well: shift_jis_2004 passes them
    // for plane 2, up to 0x98 for lead 0xFC.
    unsigned a = row - 0x21, b = cell - 0x21;
    if (a & 1)
        b += 0x5E;
    a /= 2;
    // Leads run from 0x81 to 0x9F, which are 0x1F values, and go on at 0xE0, leaving the bytes
    // between them to half-width katakana.
    out[0] = (unsigned char)(a < 0x1F ? a + 0x81 : a + 0xC1);
    // Trails start at 0x40 and step over 0x7F, so an index of 0x3F or more is moved up by one.
    out[1] = (unsigned char)(b < 0x3F ? b + 0x40 : b + 0x41);
}

// Together the two ranges hold 188 values, two rows of 94. The index that sjis_code derives from
// an accepted trail therefore stays within 0..187.
inline bool sjis_trail_ok(unsigned t)
{
    return (t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC);
}

// Row and cell of a Shift_JIS lead (0x81..0x9F, 0xE0..0xFC) and a valid trail.
inline void sjis_code(unsigned lead, unsigned trail, unsigned *row, unsigned *cell)
{
    // The inverse of sjis_bytes. Bytes 0x82 0xA0 give a = 1 and b = 95; b is past the first 94
    // cells, so the result is row 0x24, cell 0x22. Neither byte is checked here: a lead or trail
    // outside the stated ranges would make the unsigned subtraction wrap or yield a wrong cell.
    unsigned a = lead < 0xE0 ? lead - 0x81 : lead - 0xC1;
    unsigned b = trail < 0x80 ? trail - 0x40 : trail - 0x41;
    *row = 2 * a + (b >= 0x5E ? 1 : 0) + 0x21;
    *cell = (b >= 0x5E ? b - 0x5E : b) + 0x21;
}

// A byte that begins no Shift_JIS character covers two bytes, but never more than the input has.
inline MultibyteCodecStatus stray_byte(Ov_ssize_t inleft) { return inleft < 2 ? 1 : 2; }

// The JIS X 0208 character of a Shift_JIS code whose lead is 0x81..0x9F or 0xE0..0xEA, with
// 0x2140 as U+FF3C when ff3c is set (shift_jis) or as the map has it (cp932). False when the
// trail is bad or the code has no character.
inline bool sjis_jisx0208(unsigned c, unsigned c2, bool ff3c, Ov_UCS2 *u)
{
    // Has to come before sjis_code, which relies on a valid trail.
    if (!sjis_trail_ok(c2))
        return false;
    unsigned row, cell;
    sjis_code(c, c2, &row, &cell);
    // Bytes 0x81 0x5F arrive here as row 0x21, cell 0x40.
    if (ff3c && row == 0x21 && cell == 0x40) {
        *u = 0xFF3C;
        return true;
    }
    return TRYMAP_DEC(jisx0208_decmap, *u, row, cell);
}

// These leads cover rows 0x21..0x74. The decoders call this before sjis_jisx0208, which does not
// check the lead itself.
inline bool sjis_jisx0208_lead(unsigned c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEA);
}

inline bool halfwidth_katakana(uint32_t c) { return c >= 0xFF61 && c <= 0xFF9F; }

// Writes a JIS code in EUC form: with bit 15 set (JIS X 0212, JIS X 0213 plane 2) after 0x8F,
// otherwise as two bytes with their high bits set. False when there is no room.
inline bool euc_put(uint16_t code, unsigned char **outbuf, Ov_ssize_t *outleft)
{
    Ov_ssize_t n = code & 0x8000 ? 3 : 2;
    // Checked before anything is written, so a false result leaves the buffer and both counters
    // untouched.
    if (*outleft < n)
        return false;
    unsigned char *o = *outbuf;
    if (n == 3)
        *o++ = 0x8F;
    // Code 0x2422 becomes 0xA4 0xA2. A code with bit 15 already has the high bit in its upper
    // byte, so 0xA121 becomes 0x8F 0xA1 0xA1.
    o[0] = (unsigned char)((code >> 8) | 0x80);
    o[1] = (unsigned char)((code & 0xFF) | 0x80);
    *outbuf += n;
    *outleft -= n;
    return true;
}

// ---- shift_jis ----

ENCODER(shift_jis)
{
    (void)state, (void)config, (void)flags;
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        // Both U+005C and U+00A5 end up as byte 0x5C, and both U+007E and U+203E as 0x7E. Decoding
        // gives back the ASCII characters, so the yen sign and the overline do not round-trip.
        // Half-width katakana shift by a constant: U+FF61 becomes 0xA1.
        if (c < 0x80 || c == 0x00A5 || c == 0x203E || halfwidth_katakana(c)) {
            REQUIRE_OUTBUF(1);
            OUT1(c < 0x80 ? c : c == 0x00A5 ? 0x5C : c == 0x203E ? 0x7E : c - 0xFEC0)
            NEXT(1, 1);
            continue;
        }
        // sjis_bytes writes two bytes without a check of its own, so the room has to be secured
        // first.
        REQUIRE_OUTBUF(2);
        uint16_t code;
        // jisxcommon_encmap covers JIS X 0208 and JIS X 0212 together. Shift_JIS has no place for
        // the latter, so a code with bit 15 counts as unencodable.
        if (TRYMAP_ENC(jisxcommon_encmap, code, c)) {
            if (code & 0x8000)
                return 1;
        } else if (c == 0xFF3C) {
            code = 0x2140;
        } else {
            return 1;
        }
        sjis_bytes(code >> 8, code & 0xFF, *outbuf);
        NEXT(1, 2);
    }
    return 0;
}

DECODER(shift_jis)
{
    (void)state, (void)config;
    while (inleft > 0) {
        REQUIRE_OUTBUF(1);
        unsigned char c = IN1;
        if (c < 0x80) {
            OUT1(c)
            NEXT(1, 1);
            continue;
        }
        // The reverse of the encoder's shift: 0xA1 becomes U+FF61 and 0xDF becomes U+FF9F.
        if (c >= 0xA1 && c <= 0xDF) {
            OUT1(0xFEC0 + c)
            NEXT(1, 1);
            continue;
        }
        if (sjis_jisx0208_lead(c)) {
            REQUIRE_INBUF(2);
            Ov_UCS2 u;
            // A bad pair is reported as two bytes, so the trail is counted as part of the error
            // even when it could be an ASCII character.
            if (!sjis_jisx0208(c, IN2, true, &u))
                return 2;
            OUT1(u)
            NEXT(2, 1);
            continue;
        }
        // Reached by 0x80, 0xA0 and 0xEB..0xFF, which begin no character here.
        return stray_byte(inleft);
    }
    return 0;
}

// ---- cp932 ----

ENCODER(cp932)
{
    (void)state, (void)config, (void)flags;
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        // Besides ASCII and katakana, the bytes 0x80, 0xA0 and 0xFD..0xFF have single characters
        // of their own: U+0080, U+F8F0 and U+F8F1..U+F8F3. The decoder uses the same assignments.
        if (c <= 0x80 || halfwidth_katakana(c) || (c >= 0xF8F0 && c <= 0xF8F3)) {
            REQUIRE_OUTBUF(1);
            OUT1(c <= 0x80 ? c : c == 0xF8F0 ? 0xA0 : c >= 0xF8F1 && c <= 0xF8F3 ? c - 0xF8F1 + 0xFD : c - 0xFEC0)
            NEXT(1, 1);
            continue;
        }
        REQUIRE_OUTBUF(2);
        uint16_t code;
        // The extension map is asked first and so wins over jisxcommon_encmap for a character that
        // both hold. Its codes are already Shift_JIS bytes and are written as they are, while
        // those of the common map still need sjis_bytes.
        if (TRYMAP_ENC(cp932ext_encmap, code, c)) {
            OUT1(code >> 8)
            OUT2(code & 0xFF)
        } else if (TRYMAP_ENC(jisxcommon_encmap, code, c)) {
            if (code & 0x8000)
                return 1;
            sjis_bytes(code >> 8, code & 0xFF, *outbuf);
        } else if (c >= 0xE000 && c <= 0xE757) {
            // The 1880 private use characters U+E000..U+E757 fill leads 0xF0..0xF9 in order, 188
            // trails each. U+E0BC has d = 188, so it becomes 0xF1 0x40; the last one, U+E757, has
            // d = 1879 and becomes 0xF9 0xFC.
            unsigned d = c - 0xE000, t = d % 188;
            OUT1(0xF0 + d / 188)
            OUT2(t < 0x3F ? t + 0x40 : t + 0x41)
        } else {
            return 1;
        }
        NEXT(1, 2);
    }
    return 0;
}

DECODER(cp932)
{
    (void)state, (void)config;
    while (inleft > 0) {
        REQUIRE_OUTBUF(1);
        unsigned char c = IN1;
        if (c <= 0x80 || c == 0xA0 || (c >= 0xA1 && c <= 0xDF) || c >= 0xFD) {
            OUT1(c <= 0x80 ? c : c == 0xA0 ? 0xF8F0 : c >= 0xFD ? 0xF8F1 + (c - 0xFD) : 0xFEC0 + c)
            NEXT(1, 1);
            continue;
        }
        // The leads left at this point are 0x81..0x9F and 0xE0..0xFC, and all of them need a
        // second byte.
        REQUIRE_INBUF(2);
        unsigned char c2 = IN2;
        Ov_UCS2 u;
        // Asked first, as in the encoder, so that a code in the extension map takes precedence
        // over JIS X 0208 and the private use range. The trail is not yet validated here; the
        // later branches do that for themselves.
        if (TRYMAP_DEC(cp932ext_decmap, u, c, c2)) {
            OUT1(u)
        } else if (sjis_jisx0208_lead(c)) {
            if (!sjis_jisx0208(c, c2, false, &u))
                return 2;
            OUT1(u)
        } else if (c >= 0xF0 && c <= 0xF9 && sjis_trail_ok(c2)) {
            // Undoes the encoder's arithmetic: 0xF1 0x40 gives 0xE000 + 188 + 0, which is U+E0BC.
            OUT1(0xE000 + 188 * (c - 0xF0) + (c2 < 0x80 ? c2 - 0x40 : c2 - 0x41))
        } else {
            return 2;
        }
        NEXT(2, 1);
    }
    return 0;
}

// ---- euc_jp ----

ENCODER(euc_jp)
{
    (void)state, (void)config, (void)flags;
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        if (c < 0x80) {
            WRITE1(c);
            NEXT(1, 1);
            continue;
        }
        uint16_t code;
        // The map comes before the fallbacks below, which apply only to characters it lacks.
        // Unlike in shift_jis, codes with bit 15 are welcome, since euc_put writes them after
        // 0x8F.
        if (!TRYMAP_ENC(jisxcommon_encmap, code, c)) {
            if (halfwidth_katakana(c)) {
                WRITE2(0x8E, c - 0xFEC0);
                NEXT(1, 2);
                continue;
            }
            if (c == 0x00A5 || c == 0x203E) {
                WRITE1(c == 0x00A5 ? 0x5C : 0x7E);
                NEXT(1, 1);
                continue;
            }
            if (c != 0xFF3C)
                return 1;
            code = 0x2140;
        }
        if (!euc_put(code, outbuf, &outleft))
            return MBERR_TOOSMALL;
        // Only the input moves, because euc_put has already advanced the output.
        NEXT_IN(1);
    }
    return 0;
}

// An EUC decoder: ASCII, half-width katakana after 0x8E, the second set after 0x8F (three(row,
// cell)) and the first as two bytes (two(row, cell)); both give a character of the kinds that
// jisx0213_write takes, or JISX0213_NONE.
template <class Three, class Two>
MultibyteCodecStatus euc_decode(const unsigned char **inbuf, Ov_ssize_t inleft, Ov_UCS2 **outbuf,
                                Ov_ssize_t outleft, Three three, Two two)
{
    while (inleft > 0) {
        // Guarantees just one unit. A character that needs two, such as a combining pair, is
        // checked again by jisx0213_write.
        REQUIRE_OUTBUF(1);
        unsigned char c = IN1;
        uint32_t v;
        Ov_ssize_t n;
        if (c < 0x80) {
            v = c;
            n = 1;
        } else if (c == 0x8E) {
            REQUIRE_INBUF(2);
            if (IN2 < 0xA1 || IN2 > 0xDF)
                return 2;
            v = 0xFEC0 + IN2;
            n = 2;
        } else if (c == 0x8F) {
            REQUIRE_INBUF(3);
            // XOR turns a proper EUC byte into its 7-bit row or cell. A byte without the high bit
            // gains it instead: 0x41 becomes 0xC1, outside the cells 0x21..0x7E. Masking with 0x7F
            // would make such a byte look valid.
            v = three(IN2 ^ 0x80, IN3 ^ 0x80);
            n = 3;
        } else {
            REQUIRE_INBUF(2);
            v = two(c ^ 0x80, IN2 ^ 0x80);
            n = 2;
        }
        // The whole sequence is reported as the error: three bytes after 0x8F, two otherwise.
        if (v == JISX0213_NONE)
            return n;
        if (jisx0213_write(v, outbuf, &outleft) != 0)
            return MBERR_TOOSMALL;
        NEXT_IN(n);
    }
    return 0;
}

// Widens the 16-bit result and turns the map's own "no character" value into the one that
// euc_decode tests for.
inline uint32_t from_decmap(const MultibyteDecodeIndex *m, unsigned row, unsigned cell)
{
    Ov_UCS2 u = cjk_decmap(m, row, cell);
    return u == UNIINV ? JISX0213_NONE : u;
}

DECODER(euc_jp)
{
    (void)state, (void)config;
    return euc_decode(
        inbuf, inleft, outbuf, outleft,
        [](unsigned row, unsigned cell) { return from_decmap(jisx0212_decmap, row, cell); },
        [](unsigned row, unsigned cell) {
            // Fixed before the map is asked, to match the encoder, which writes U+FF3C as 0x2140.
            return row == 0x21 && cell == 0x40 ? 0xFF3C : from_decmap(jisx0208_decmap, row, cell);
        });
}

// ---- the JIS X 0213 encodings ----

// Looks a character up for the JIS X 0213 encoders, up to the point where euc and shift_jis
// part: *code is the JIS X 0213 code (plane 2 with bit 15), or NOCHAR when the maps of JIS X
// 0213 do not hold the BMP character c; *insize the units it takes. A status other than 0 is
// the function's answer.
MultibyteCodecStatus jisx0213_lookup(const Ov_UCS2 *in, Ov_ssize_t inleft, int flags,
                                     bool form2000, uint16_t *code, Ov_ssize_t *insize)
{
    uint32_t c = in[0];
    *insize = 1;
    // A high surrogate at the end of the input asks for more, whatever the flags. Followed by a
    // low surrogate it forms one character of two units: 0xD842 0xDF9F gives 0x10000 + 0x10800 +
    // 0x39F = 0x20B9F. Without one it stays a single unit and goes on to the BMP lookup.
    if (c >> 10 == 0xD800 >> 10) {
        if (inleft < 2)
            return MBERR_TOOFEW;
        if (in[1] >> 10 == 0xDC00 >> 10) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[1] - 0xDC00);
            *insize = 2;
        }
    }
    if (c >= 0x10000) {
        // Above the BMP only U+20000..U+2FFFF can have a code, which is why the low 16 bits are
        // enough as the key below.
        if (c < 0x20000 || c > 0x2FFFF)
            return 2;
        if (form2000 && jisx0213_2000_refuses(c))
            return 1;
        *code = cjk_encmap(jisx0213_emp_encmap, c & 0xFFFF);
        return *code == NOCHAR ? 2 : 0;
    }
    if (form2000) {
        if (jisx0213_2000_refuses(c))
            return 1;
        // The 2000 form has its own code for this character. The decoders return it for row 0x7D,
        // cell 0x3B of plane 2 when form2000 is set.
        if (c == 0x9B1D) {
            *code = JISX0213_2000_9B1D;
            return 0;
        }
    }
    *code = cjk_encmap(jisx0213_bmp_encmap, c);
    // Status 0 can still carry NOCHAR here, which leaves the caller free to try its own fallbacks.
    // Characters beyond the BMP never come back that way, so a caller may look up the single unit
    // again.
    if (*code != MULTIC)
        return 0;
    // MULTIC means the code depends on the next unit. With none at hand, the encoder waits for
    // more input unless it is being flushed, because a combining mark might still follow.
    if (inleft == 1) {
        if (!(flags & MBENC_FLUSH))
            return MBERR_TOOFEW;
    } else {
        *code = jisx0213_find_pair(jp_maps, c, in[1]);
        if (*code != NOCHAR) {
            *insize = 2;
            return 0;
        }
    }
    *code = jisx0213_find_pair(jp_maps, c, 0);
    return *code == NOCHAR ? 1 : 0;
}

ENCODER(euc_jis_2004)
{
    (void)state;
    // The pointer is only compared, never followed. It comes from the codec's entry in jp_codecs.
    bool form2000 = config == CONFIG_2000;
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        if (c < 0x80) {
            WRITE1(c);
            NEXT(1, 1);
            continue;
        }
        uint16_t code;
        Ov_ssize_t insize;
        MultibyteCodecStatus r = jisx0213_lookup(*inbuf, inleft, flags, form2000, &code, &insize);
        if (r != 0)
            return r;
        if (code == NOCHAR) {  // a BMP character outside the JIS X 0213 map
            // The fallback may yield a JIS X 0212 code. It shares the 0x8F prefix with plane 2,
            // and the decoder mirrors this by trying jisx0212_decmap after plane 2.
            if (!TRYMAP_ENC(jisxcommon_encmap, code, c)) {
                if (halfwidth_katakana(c)) {
                    WRITE2(0x8E, c - 0xFEC0);
                    NEXT(1, 2);
                    continue;
                }
                if (c == 0xFF3C)
                    code = 0x2140;
                else if (c == 0xFF5E)
                    code = 0x2232;
                else
                    return 1;
            }
        }
        if (!euc_put(code, outbuf, &outleft))
            return MBERR_TOOSMALL;
        // insize is 2 for a surrogate pair or a combined pair, otherwise 1.
        NEXT_IN(insize);
    }
    return 0;
}

DECODER(euc_jis_2004)
{
    (void)state;
    bool form2000 = config == CONFIG_2000;
    return euc_decode(
        inbuf, inleft, outbuf, outleft,
        [form2000](unsigned row, unsigned cell) {
            // Tested ahead of the plane 2 map so that the 2000 form's own assignment prevails. The
            // casts in these lambdas are needed because all return statements must deduce the same
            // type, and a bare constant would be an int.
            if (form2000 && row == 0x7D && cell == 0x3B)
                return (uint32_t)0x9B1D;
            uint32_t v = jisx0213_decode_plane2(jp_maps, row, cell);
            return v != JISX0213_NONE ? v : from_decmap(jisx0212_decmap, row, cell);
        },
        [form2000](unsigned row, unsigned cell) {
            // These two codes bypass the map so that they give back the full-width characters for
            // which the encoder has explicit fallbacks.
            if (row == 0x21 && cell == 0x40)
                return (uint32_t)0xFF3C;
            if (row == 0x22 && cell == 0x32)
                return (uint32_t)0xFF5E;
            return jisx0213_decode_plane1(jp_maps, row, cell, form2000);
        });
}

ENCODER(shift_jis_2004)
{
    (void)state;
    bool form2000 = config == CONFIG_2000;
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        // Bytes 0x5C and 0x7E mean the yen sign and the overline in this encoding. The ASCII
        // backslash and tilde are therefore kept out of the single-byte branch and go through the
        // lookup like other characters.
        if ((c < 0x80 && c != 0x5C && c != 0x7E) || c == 0x00A5 || c == 0x203E ||
            halfwidth_katakana(c)) {
            REQUIRE_OUTBUF(1);
            OUT1(c < 0x80 ? c : c == 0x00A5 ? 0x5C : c == 0x203E ? 0x7E : c - 0xFEC0)
            NEXT(1, 1);
            continue;
        }
        REQUIRE_OUTBUF(2);
        uint16_t code;
        Ov_ssize_t insize;
        MultibyteCodecStatus r = jisx0213_lookup(*inbuf, inleft, flags, form2000, &code, &insize);
        if (r != 0)
            return r;
        // The fallback accepts JIS X 0208 codes only. Bit 15 would mean JIS X 0212 there, and the
        // row arithmetic below would take it for plane 2.
        if (code == NOCHAR && (!TRYMAP_ENC(jisxcommon_encmap, code, c) || (code & 0x8000)))
            return 1;
        // Plane 1 rows have indexes 0..0x5D. The plane 2 rows in use are packed behind them
        // without gaps: 0xA1 to 0x5E, 0xA8 to 0x5F, 0xA3..0xA5 to 0x60..0x62, 0xAC..0xAF to
        // 0x63..0x66 and 0xEE..0xFE to 0x67..0x77. They thus take leads 0xF0..0xFC.
        unsigned row = code >> 8, cell = code & 0xFF, a;
        if (!(code & 0x8000))
            a = row - 0x21;
        else if (row >= 0xEE)
            a = row - 0x87;
        else if (row >= 0xAC || row == 0xA8)
            a = row - 0x49;
        else
            a = row - 0x43;
        sjis_bytes(a + 0x21, cell, *outbuf);
        NEXT(insize, 2);
    }
    return 0;
}

DECODER(shift_jis_2004)
{
    (void)state;
    bool form2000 = config == CONFIG_2000;
    while (inleft > 0) {
        REQUIRE_OUTBUF(1);
        unsigned char c = IN1;
        if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) {
            // Unlike in shift_jis, 0x5C and 0x7E decode to U+00A5 and U+203E, the characters the
            // encoder writes as these bytes.
            OUT1(c == 0x5C ? 0x00A5 : c == 0x7E ? 0x203E : c < 0x80 ? c : 0xFEC0 + c)
            NEXT(1, 1);
            continue;
        }
        if (!((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)))
            return stray_byte(inleft);
        REQUIRE_INBUF(2);
        unsigned char c2 = IN2;
        if (!sjis_trail_ok(c2))
            return 2;
        unsigned row, cell;
        sjis_code(c, c2, &row, &cell);
        unsigned a = row - 0x21;  // 0 .. 0x7B
        uint32_t v;
        if (a < 0x5E) {
            v = jisx0213_decode_plane1(jp_maps, row, cell, form2000);
        } else {
            // Reverses the encoder's packing, but gives 7-bit rows: index 0x5E becomes row 0x21,
            // 0x5F row 0x28, 0x63 row 0x2C, and 0x67..0x77 become 0x6E..0x7E.
            row = a >= 0x67 ? a + 7 : (a >= 0x63 || a == 0x5F) ? a - 0x37 : a - 0x3D;
            if (form2000 && row == 0x7D && cell == 0x3B)
                v = 0x9B1D;
            else
                v = jisx0213_decode_plane2(jp_maps, row, cell);
        }
        if (v == JISX0213_NONE)
            return 2;
        // Can fail although one unit of room was checked above, since a pair or a character beyond
        // the BMP takes two. The input has not moved yet, so the character can be decoded again
        // with a larger buffer.
        if (jisx0213_write(v, outbuf, &outleft) != 0)
            return MBERR_TOOSMALL;
        NEXT_IN(2);
    }
    return 0;
}

// The 2000 forms share the functions and differ by config.
const MultibyteCodecDef jp_codecs[] = {
    CJK_CODEC_STATELESS(shift_jis),
    CJK_CODEC_STATELESS(cp932),
    CJK_CODEC_STATELESS(euc_jp),
    CJK_CODEC_STATELESS(shift_jis_2004),
    CJK_CODEC_STATELESS(euc_jis_2004),
    {"euc_jisx0213", CONFIG_2000, nullptr, euc_jis_2004_encode, nullptr, nullptr,
     euc_jis_2004_decode, nullptr, nullptr},
    {"shift_jisx0213", CONFIG_2000, nullptr, shift_jis_2004_encode, nullptr, nullptr,
     shift_jis_2004_decode, nullptr, nullptr},
    CJK_CODEC_END,
};

// JIS X 0208 and JIS X 0212 are published for decoding only, because their encoding side is the
// shared jisxcommon map. The two planes of JIS X 0213 likewise have separate decoding maps but
// common encoding maps.
const MultibyteMapDef jp_maps_published[] = {
    CJK_MAP_DECONLY(jisx0208),
    CJK_MAP_DECONLY(jisx0212),
    CJK_MAP_ENCONLY(jisxcommon),
    CJK_MAP_DECONLY(jisx0213_1_bmp),
    CJK_MAP_DECONLY(jisx0213_2_bmp),
    CJK_MAP_ENCONLY(jisx0213_bmp),
    CJK_MAP_DECONLY(jisx0213_1_emp),
    CJK_MAP_DECONLY(jisx0213_2_emp),
    CJK_MAP_ENCONLY(jisx0213_emp),
    CJK_MAP_ENCDEC(jisx0213_pair),
    CJK_MAP_ENCDEC(cp932ext),
    CJK_MAP_END,
};

}  // namespace

CJK_DEFINE_MODULE(jp, jp_codecs, jp_maps_published)
