// The _codecs_kr module: Korean in euc_kr (with the 8-byte make-up sequences of syllables that
// KS X 1001 lacks), cp949 (Unified Hangul Code) and johab.
#include "Modules/cjkcodecs/cjkcodecs.h"
#include "internal/modinit.h"

// Converts UCS-2 units to and from three Korean byte encodings, one stateless encoder and decoder
// each, with ASCII passed through. The encoders share cp949_encmap, where bit 15 separates
// cp949-only codes from KS X 1001 row/cell codes: euc_kr spells such syllables out letter by
// letter, cp949 writes the code unchanged, and johab packs syllables arithmetically and refuses
// other marked units. Each function moves the caller's buffer pointers only past finished
// characters, so a shortage or an invalid code leaves them at the character concerned. The letter
// and johab tables are built at compile time.
OV_SOURCE_FILE("Modules\\cjkcodecs\\_codecs_kr");

namespace {

#include "Modules/cjkcodecs/mappings_kr.h"

// Hangul syllables: s = (initial * 21 + vowel) * 28 + final.
constexpr uint32_t HANGUL_FIRST = 0xAC00, HANGUL_LAST = 0xD7A3;
// Marks both an empty table slot and a failed decode_makeup; valid indices and syllables are never
// negative, so it cannot collide with one.
constexpr int NONE = -1;

// The compatibility letters (U+3131 + index) of the 19 initials and of finals 1..27 (0: none).
constexpr unsigned char initial_letter[19] = {0x00, 0x01, 0x03, 0x06, 0x07, 0x08, 0x10,
                                              0x11, 0x12, 0x14, 0x15, 0x16, 0x17, 0x18,
                                              0x19, 0x1A, 0x1B, 0x1C, 0x1D};
// Slot 0 holds no letter, so code that reads this table must deal with final 0 first.
constexpr unsigned char final_letter[28] = {0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                            0x06, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                            0x0E, 0x0F, 0x10, 0x11, 0x13, 0x14, 0x15,
                                            0x16, 0x17, 0x19, 0x1A, 0x1B, 0x1C, 0x1D};
constexpr unsigned NCONSONANT_LETTERS = 30;  // U+3131..U+314E; the vowels follow

// The inverse tables: letter index -> initial or final (NONE when it cannot stand there).
struct LetterTables {
    // Signed, so that NONE fits. A letter can have both roles: index 0 is initial 0 and final 1,
    // but index 2 is only final 3.
    signed char initial_of[NCONSONANT_LETTERS];
    signed char final_of[NCONSONANT_LETTERS];
};

constexpr LetterTables make_letter_tables()
{
    LetterTables t{};
    // The zeros of t{} would read as initial 0, a real index, so every slot is set to NONE first.
    for (unsigned i = 0; i < NCONSONANT_LETTERS; i++)
        t.initial_of[i] = t.final_of[i] = NONE;
    for (int i = 0; i < 19; i++)
        t.initial_of[initial_letter[i]] = (signed char)i;
    // Starts at 1 because the 0xFF in slot 0 would index past the 30 entries.
    for (int f = 1; f < 28; f++)
        t.final_of[final_letter[f]] = (signed char)f;
    return t;
}
constexpr LetterTables letters = make_letter_tables();

// ---- euc_kr and cp949 ----

// The make-up sequence: A4 D4, then the row-4 letters of initial, vowel and final (D4: none).
constexpr unsigned char KSX_LETTER_ROW = 0xA4, KSX_FILLER = 0xD4, KSX_FIRST_LETTER = 0xA1,
                        KSX_FIRST_VOWEL = 0xBF;
constexpr Ov_ssize_t MAKEUP_LENGTH = 8;

ENCODER(euc_kr)
{
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        ENCODE_ASCII(c)
        REQUIRE_OUTBUF(2);
        uint16_t code;
        if (!TRYMAP_ENC(cp949_encmap, code, c))
            return 1;
        // Bit 15 clear means a KS X 1001 row and cell; setting the top bit of both bytes gives the
        // EUC form, so 0x3021 becomes B0 A1.
        if (!(code & 0x8000)) {
            OUT1((unsigned char)((code >> 8) | 0x80));
            OUT2((unsigned char)((code & 0xFF) | 0x80));
            NEXT(1, 2);
            continue;
        }
        // Only syllables can be spelled out in letters; another cp949-only unit is reported as one
        // invalid unit.
        if (c < HANGUL_FIRST || c > HANGUL_LAST)
            return 1;
        // The earlier check covered two bytes only. Nothing has been written yet, so the whole
        // character can be tried again with more room.
        REQUIRE_OUTBUF(MAKEUP_LENGTH);
        uint32_t s = c - HANGUL_FIRST;
        // 588 is 21 * 28. For U+AC02, s is 2, giving initial 0, vowel 0 and final 2, written as A4
        // D4 A4 A1 A4 BF A4 A2.
        unsigned f = s % 28, m = (s / 28) % 21, i = s / 588;
        unsigned char *o = *outbuf;
        o[0] = KSX_LETTER_ROW;
        o[1] = KSX_FILLER;
        o[2] = KSX_LETTER_ROW;
        o[3] = (unsigned char)(KSX_FIRST_LETTER + initial_letter[i]);
        o[4] = KSX_LETTER_ROW;
        o[5] = (unsigned char)(KSX_FIRST_VOWEL + m);
        o[6] = KSX_LETTER_ROW;
        o[7] = f == 0 ? KSX_FILLER : (unsigned char)(KSX_FIRST_LETTER + final_letter[f]);
        NEXT(1, MAKEUP_LENGTH);
    }
    return 0;
}

// The syllable of a make-up sequence at in (8 bytes), or NONE.
int decode_makeup(const unsigned char *in)
{
    // The caller has matched the first two bytes and made sure that all eight are present.
    if (in[2] != KSX_LETTER_ROW || in[4] != KSX_LETTER_ROW || in[6] != KSX_LETTER_ROW)
        return NONE;
    unsigned li = in[3] - KSX_FIRST_LETTER;
    // The range tests must come before the table read, which has only 30 entries.
    if (in[3] < KSX_FIRST_LETTER || li >= NCONSONANT_LETTERS || letters.initial_of[li] == NONE)
        return NONE;
    if (in[5] < KSX_FIRST_VOWEL || in[5] > KSX_FIRST_VOWEL + 20)
        return NONE;
    int f = 0;
    if (in[7] != KSX_FILLER) {
        unsigned lf = in[7] - KSX_FIRST_LETTER;
        if (in[7] < KSX_FIRST_LETTER || lf >= NCONSONANT_LETTERS || letters.final_of[lf] == NONE)
            return NONE;
        f = letters.final_of[lf];
    }
    // A4 D4 A4 A1 A4 BF A4 A2 gives (0 * 21 + 0) * 28 + 2, which is U+AC02.
    return (int)(HANGUL_FIRST + (letters.initial_of[li] * 21 + (in[5] - KSX_FIRST_VOWEL)) * 28 + f);
}

DECODER(euc_kr)
{
    while (inleft > 0) {
        unsigned char c = IN1;
        DECODE_ASCII(c)
        REQUIRE_INBUF(2);
        // This pair must be caught before the map lookup, which would take it as a character of
        // its own or as invalid.
        if (c == KSX_LETTER_ROW && IN2 == KSX_FILLER) {
            REQUIRE_INBUF(MAKEUP_LENGTH);
            int s = decode_makeup(*inbuf);
            if (s == NONE)
                return MAKEUP_LENGTH;
            OUT1((Ov_UCS2)s);
            NEXT(MAKEUP_LENGTH, 1);
            continue;
        }
        Ov_UCS2 u;
        // Flipping the top bit, rather than masking it off, turns a 7-bit trail such as 0x30 into
        // 0xB0, so it cannot pass for cell 0x30.
        if (!TRYMAP_DEC(ksx1001_decmap, u, c ^ 0x80, IN2 ^ 0x80))
            return 2;
        OUT1(u);
        NEXT(2, 1);
    }
    return 0;
}

ENCODER(cp949)
{
    return cjk_encode_dbcs(inbuf, inleft, outbuf, outleft, [](Ov_UCS2 c, uint16_t &code) {
        if (!TRYMAP_ENC(cp949_encmap, code, c))
            return false;
        // Row/cell codes gain both top bits (0x3021 becomes 0xB0A1), while codes with bit 15 set
        // are already the final bytes.
        code = cjk_shared_code_bytes(code);
        return true;
    });
}

DECODER(cp949)
{
    return cjk_decode_dbcs(inbuf, inleft, outbuf, outleft,
                           [](unsigned c, unsigned c2, Ov_UCS2 &u) {
                               // The two maps are keyed differently: ksx1001 by 7-bit row and
                               // cell, cp949ext by the raw bytes.
                               return TRYMAP_DEC(ksx1001_decmap, u, c ^ 0x80, c2 ^ 0x80) ||
                                      TRYMAP_DEC(cp949ext_decmap, u, c, c2);
                           });
}

// ---- johab ----

// Johab's 5-bit values: initial 1 = fill, 2..20; vowel 2 = fill, then four runs; final 1 =
// fill, 2..17 and 19..29.
constexpr unsigned JOHAB_FILL_INITIAL = 1, JOHAB_FILL_VOWEL = 2, JOHAB_FILL_FINAL = 1;
constexpr unsigned char johab_vowel_value[21] = {3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15,
                                                 18, 19, 20, 21, 22, 23, 26, 27, 28, 29};

inline unsigned johab_final_value(unsigned f)
{
    // Value 18 is skipped, so final 16 gives 17 and final 17 gives 19. make_johab_tables repeats
    // this rule and must change with it.
    return f == 0 ? JOHAB_FILL_FINAL : f <= 16 ? f + 1 : f + 2;
}

// The inverse of the three value tables: 5-bit value -> index, NONE when invalid, FILL for the
// fill value.
constexpr int FILL = -2;
struct JohabTables {
    signed char initial[32], vowel[32], final_[32];
};

constexpr JohabTables make_johab_tables()
{
    JohabTables t{};
    for (int v = 0; v < 32; v++)
        t.initial[v] = t.vowel[v] = t.final_[v] = NONE;
    t.initial[JOHAB_FILL_INITIAL] = FILL;
    for (int i = 0; i < 19; i++)
        t.initial[i + 2] = (signed char)i;
    t.vowel[JOHAB_FILL_VOWEL] = FILL;
    for (int m = 0; m < 21; m++)
        t.vowel[johab_vowel_value[m]] = (signed char)m;
    t.final_[JOHAB_FILL_FINAL] = FILL;
    for (int f = 1; f < 28; f++)
        t.final_[f <= 16 ? f + 1 : f + 2] = (signed char)f;
    return t;
}
constexpr JohabTables johab = make_johab_tables();

inline uint16_t johab_code(unsigned initial, unsigned vowel, unsigned final_)
{
    // Bit 15 marks a two-byte code, followed by three 5-bit fields. U+AC00 has values 2, 3 and 1,
    // which pack to 0x8861.
    return (uint16_t)(0x8000 | initial << 10 | vowel << 5 | final_);
}

ENCODER(johab)
{
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        ENCODE_ASCII(c)
        REQUIRE_OUTBUF(2);
        uint16_t code;
        if (c >= HANGUL_FIRST && c <= HANGUL_LAST) {
            uint32_t s = c - HANGUL_FIRST;
            code = johab_code(s / 588 + 2, johab_vowel_value[(s / 28) % 21],
                              johab_final_value(s % 28));
        } else if (c >= 0x3131 && c <= 0x3163) {
            // A letter that can be an initial is coded as one, even if it can also be a final. The
            // last branch needs no NONE test, since each consonant letter has at least one role:
            // U+3133 is only final 3 and becomes 0x8444.
            unsigned l = c - 0x3131;
            if (l >= NCONSONANT_LETTERS)
                code = johab_code(JOHAB_FILL_INITIAL, johab_vowel_value[l - NCONSONANT_LETTERS],
                                  JOHAB_FILL_FINAL);
            else if (letters.initial_of[l] != NONE)
                code = johab_code(letters.initial_of[l] + 2, JOHAB_FILL_VOWEL, JOHAB_FILL_FINAL);
            else
                code = johab_code(JOHAB_FILL_INITIAL, JOHAB_FILL_VOWEL,
                                  johab_final_value(letters.final_of[l]));
        } else {
            if (!TRYMAP_ENC(cp949_encmap, code, c) || (code & 0x8000))
                return 1;
            unsigned row = code >> 8, cell = code & 0xFF;
            if (!((row >= 0x21 && row <= 0x2C) || (row >= 0x4A && row <= 0x7D)) || cell < 0x21 ||
                cell > 0x7E)
                return 1;
            // Two rows share a lead byte, the odd t1 taking the upper half of the trails. Row 0x21
            // gives t1 0x1B2 and lead D9, row 0x22 gives 0x1B3 and D9 again, and row 0x4A gives
            // 0x1C0 and lead E0.
            unsigned t1 = row - 0x21 + (row < 0x4A ? 0x1B2 : 0x197);
            unsigned t2 = cell - 0x21 + ((t1 & 1) ? 0x5E : 0);
            OUT1((unsigned char)(t1 >> 1));
            // Trails run 31..7E and then 91..FE: t2 0x4D gives 7E and 0x4E gives 91.
            OUT2((unsigned char)(t2 < 0x4E ? t2 + 0x31 : t2 + 0x43));
            NEXT(1, 2);
            continue;
        }
        OUT1((unsigned char)(code >> 8));
        OUT2((unsigned char)(code & 0xFF));
        NEXT(1, 2);
    }
    return 0;
}

DECODER(johab)
{
    while (inleft > 0) {
        unsigned char c = IN1;
        DECODE_ASCII(c)
        REQUIRE_INBUF(2);
        unsigned char c2 = IN2;
        if (c < 0xD8) {
            // The vowel field straddles the bytes: two bits from the lead and three from the
            // trail. For 88 61 the fields are 2, 3 and 1.
            int i = johab.initial[(c >> 2) & 0x1F];
            int m = johab.vowel[((c & 3) << 3) | (c2 >> 5)];
            int f = johab.final_[c2 & 0x1F];
            if (i == NONE || m == NONE || f == NONE)
                return 2;
            Ov_UCS2 u;
            if (i != FILL && m != FILL) {
                u = (Ov_UCS2)(HANGUL_FIRST + (i * 21 + m) * 28 + (f == FILL ? 0 : f));
            } else if (i == FILL && m == FILL) {
                u = f == FILL ? 0x3000 : (Ov_UCS2)(0x3131 + final_letter[f]);
            } else if (f != FILL) {
                // A final may stand alone or in a full syllable, but not with just one of initial
                // and vowel.
                return 2;
            } else if (i == FILL) {
                u = (Ov_UCS2)(0x3131 + NCONSONANT_LETTERS + m);
            } else {
                u = (Ov_UCS2)(0x3131 + initial_letter[i]);
            }
            OUT1(u);
            NEXT(2, 1);
            continue;
        }
        // Refuses bytes outside the lead and trail ranges, and also DA A1..D3, the row 0x24 places
        // of the 51 letters that have 5-bit codes.
        if (c == 0xDF || c > 0xF9 || c2 < 0x31 || (c2 >= 0x80 && c2 <= 0x90) ||
            (c2 & 0x7F) == 0x7F || (c == 0xDA && c2 >= 0xA1 && c2 <= 0xD3))
            return 2;
        // Undoes the encoder's arithmetic: D9 A1 gives t1 0 and t2 0x5E, hence row 0x22, cell
        // 0x21.
        int t1 = c < 0xE0 ? 2 * (c - 0xD9) : 2 * c - 0x197;
        int t2 = c2 < 0x91 ? c2 - 0x31 : c2 - 0x43;
        int row = t1 + (t2 >= 0x5E ? 1 : 0) + 0x21;
        int cell = (t2 >= 0x5E ? t2 - 0x5E : t2) + 0x21;
        Ov_UCS2 u;
        if (row < 0 || !TRYMAP_DEC(ksx1001_decmap, u, (unsigned)row, (unsigned)cell))
            return 2;
        OUT1(u);
        NEXT(2, 1);
    }
    return 0;
}

const MultibyteCodecDef kr_codecs[] = {
    CJK_CODEC_STATELESS(euc_kr),
    CJK_CODEC_STATELESS(cp949),
    CJK_CODEC_STATELESS(johab),
    CJK_CODEC_END,
};

// Maps that other modules can fetch with cjk_import_map. A user of the cp949 map must test bit 15
// before treating a value as row and cell.
const MultibyteMapDef kr_maps[] = {
    CJK_MAP_DECONLY(ksx1001),
    CJK_MAP_ENCONLY(cp949),
    CJK_MAP_DECONLY(cp949ext),
    CJK_MAP_END,
};

}  // namespace

CJK_DEFINE_MODULE(kr, kr_codecs, kr_maps)
