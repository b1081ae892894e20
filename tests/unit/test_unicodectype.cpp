// The character database: table shape, telling records, and the queries over them.
#include <gtest/gtest.h>
#include <set>
#include "Orvane.h"
#include "internal/unicodectype.h"

namespace {

// The lookup has two stages: the first index maps a code point divided by 128 to a block, and the
// second maps a place in that block to a record. 8704 entries of 128 code points cover exactly
// 0x110000. The counts are pinned, so regenerated tables need new figures here.
TEST(CharDatabase, TablesHaveTheirShape)
{
    EXPECT_EQ(_OvUnicode_TypeRecordCount, 166u);
    EXPECT_EQ(_OvUnicode_TypeIndex1Size, 8704u);
    EXPECT_EQ(_OvUnicode_TypeBlockCount, 190u);
    // OR-ing the fields gives 0 only if each of them is 0, so one comparison checks the whole
    // record.
    for (int i = 0; i < 2; i++) {
        const OvCharTypeRecord &r = _OvUnicode_TypeRecords[i];
        EXPECT_EQ(r.upper | r.lower | r.title | r.decimal | r.digit | r.flags, 0) << i;
    }
    // Every index entry names an existing block or record, and every block is used.
    std::set<unsigned> blocks;
    for (size_t i = 0; i < _OvUnicode_TypeIndex1Size; i++) {
        // The bound is asserted for each entry. With no entry out of range, a set as large as the
        // block count proves that no block is left unused.
        ASSERT_LT(_OvUnicode_TypeIndex1[i], _OvUnicode_TypeBlockCount) << i;
        blocks.insert(_OvUnicode_TypeIndex1[i]);
    }
    EXPECT_EQ(blocks.size(), _OvUnicode_TypeBlockCount);
    std::set<unsigned> records;
    // Each block has 128 entries, so the second index is walked over blocks times 128 places.
    for (size_t i = 0; i < _OvUnicode_TypeBlockCount * 128; i++) {
        ASSERT_LT(_OvUnicode_TypeIndex2[i], _OvUnicode_TypeRecordCount) << i;
        records.insert(_OvUnicode_TypeIndex2[i]);
    }
    EXPECT_EQ(records.size(), _OvUnicode_TypeRecordCount);
    // Only the first 512 blocks are reachable with 16-bit units; exactly two records
    // serve only code points above them.
    std::set<unsigned> bmp;
    // 0x10000 units divided by 128 make those 512 blocks. Subtracting the start of the table turns
    // each record pointer into its index.
    for (unsigned u = 0; u <= 0xFFFF; u++)
        bmp.insert((unsigned)(_OvUnicode_LookupCharType(u) - _OvUnicode_TypeRecords));
    EXPECT_EQ(bmp.size(), _OvUnicode_TypeRecordCount - 2);
}

struct RecordRow {
    unsigned unit;
    int upper, lower, title, decimal, digit, flags;
};

TEST(CharDatabase, TellingRecords)
{
    // The case fields are normally distances: 'A' has lower 32, giving 0x61, and 'a' has upper
    // -32. 0x1D79 holds the mapped units themselves, and since 0xA77D does not fit a signed 16-bit
    // field it appears as 0xA77D - 0x10000 = -22659. A zero digit value says nothing alone, as '0'
    // and 'A' share it; the flags tell them apart.
    const RecordRow rows[] = {
        {0x0041, 0, 32, 0, 0, 0, 0x081},
        {0x0061, -32, 0, -32, 0, 0, 0x009},
        {0x0030, 0, 0, 0, 0, 0, 0x206},
        {0x00B2, 0, 0, 0, 0, 2, 0x204},
        {0x00BD, 0, 0, 0, 0, 0, 0x200},
        {0x01C5, -1, 1, 0, 0, 0, 0x041},
        {0x2160, 0, 16, 0, 0, 0, 0x200},
        {0x1D79, 0xA77D - 0x10000, 0x1D79, 0xA77D - 0x10000, 0, 0, 0x109},
        {0x4E00, 0, 0, 0, 0, 0, 0x201},
        {0x0009, 0, 0, 0, 0, 0, 0x020},
        {0x000A, 0, 0, 0, 0, 0, 0x030},
        {0xD800, 0, 0, 0, 0, 0, 0},
        {0xA790, 0, 0, 0, 0, 0, 0},
    };
    for (const RecordRow &row : rows) {
        const OvCharTypeRecord *r = _OvUnicode_LookupCharType(row.unit);
        EXPECT_EQ(r->upper, row.upper) << std::hex << row.unit;
        EXPECT_EQ(r->lower, row.lower) << std::hex << row.unit;
        EXPECT_EQ(r->title, row.title) << std::hex << row.unit;
        EXPECT_EQ(r->decimal, row.decimal) << std::hex << row.unit;
        EXPECT_EQ(r->digit, row.digit) << std::hex << row.unit;
        EXPECT_EQ(r->flags, row.flags) << std::hex << row.unit;
    }
    // Only the low 16 bits of the argument count.
    EXPECT_EQ(_OvUnicode_LookupCharType(0x10041), _OvUnicode_LookupCharType(0x41));
}

TEST(CharDatabase, CaseMappings)
{
    struct Row {
        unsigned unit, upper, lower, title;
    };
    // A unit without a mapping returns itself. 0x01C5 is a title-case form between its neighbours:
    // upper is one less, lower one more, and title is unchanged. For 0x00FF the distance is 0x79,
    // which carries it to 0x0178.
    const Row rows[] = {
        {0x00DF, 0x00DF, 0x00DF, 0x00DF},  // no single-unit upper case
        {0x01C6, 0x01C4, 0x01C6, 0x01C5},
        {0x01C5, 0x01C4, 0x01C6, 0x01C5},
        {0xA77D, 0xA77D, 0x1D79, 0xA77D},  // absolute fields
        {0x1D79, 0xA77D, 0x1D79, 0xA77D},
        {0x2C70, 0x2C70, 0x0252, 0x2C70},  // added in 5.2
        {0x1E9E, 0x1E9E, 0x00DF, 0x1E9E},
        {0x0130, 0x0130, 0x0069, 0x0130},
        {0x00FF, 0x0178, 0x00FF, 0x0178},  // delta crossing a 256 boundary
        {0xFF41, 0xFF21, 0xFF41, 0xFF21},
        {0xDC00, 0xDC00, 0xDC00, 0xDC00},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(_OvUnicodeUCS2_ToUppercase(r.unit), r.upper) << std::hex << r.unit;
        EXPECT_EQ(_OvUnicodeUCS2_ToLowercase(r.unit), r.lower) << std::hex << r.unit;
        EXPECT_EQ(_OvUnicodeUCS2_ToTitlecase(r.unit), r.title) << std::hex << r.unit;
    }
}

TEST(CharDatabase, Predicates)
{
    struct Row {
        unsigned unit;
        int alpha, decimal, digit, lower, title, upper, numeric;
    };
    // The three number tests widen step by step: 0x37 passes all of them, 0xB2 is a digit but not
    // a decimal, and 0xBD is only numeric. A letter may also have no case at all, as 0x02B0 and
    // 0xAC00 show.
    const Row rows[] = {
        {0x0041, 1, 0, 0, 0, 0, 1, 0},
        {0x01C5, 1, 0, 0, 0, 1, 0, 0},
        {0x0037, 0, 1, 1, 0, 0, 0, 1},
        {0x0667, 0, 1, 1, 0, 0, 0, 1},  // Arabic-Indic seven
        {0x00B2, 0, 0, 1, 0, 0, 0, 1},
        {0x00BD, 0, 0, 0, 0, 0, 0, 1},
        {0x2160, 0, 0, 0, 0, 0, 0, 1},
        {0x02B0, 1, 0, 0, 0, 0, 0, 0},  // Lm
        {0xAC00, 1, 0, 0, 0, 0, 0, 0},  // inside a range of UnicodeData
        {0xD800, 0, 0, 0, 0, 0, 0, 0},
        {0xE000, 0, 0, 0, 0, 0, 0, 0},
        {0xFFFF, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(_OvUnicodeUCS2_IsAlpha(r.unit), r.alpha) << std::hex << r.unit;
        EXPECT_EQ(_OvUnicodeUCS2_IsDecimalDigit(r.unit), r.decimal) << std::hex << r.unit;
        EXPECT_EQ(_OvUnicodeUCS2_IsDigit(r.unit), r.digit) << std::hex << r.unit;
        EXPECT_EQ(_OvUnicodeUCS2_IsLowercase(r.unit), r.lower) << std::hex << r.unit;
        EXPECT_EQ(_OvUnicodeUCS2_IsTitlecase(r.unit), r.title) << std::hex << r.unit;
        EXPECT_EQ(_OvUnicodeUCS2_IsUppercase(r.unit), r.upper) << std::hex << r.unit;
        EXPECT_EQ(_OvUnicodeUCS2_IsNumeric(r.unit), r.numeric) << std::hex << r.unit;
    }
    EXPECT_EQ(_OvUnicodeUCS2_ToDecimalDigit(0x0667), 7);
    // -1 marks a missing value, because 0 is a real digit. 0xB2 has no decimal value but does have
    // the digit value 2.
    EXPECT_EQ(_OvUnicodeUCS2_ToDecimalDigit(0x00B2), -1);
    EXPECT_EQ(_OvUnicodeUCS2_ToDigit(0x00B2), 2);
    EXPECT_EQ(_OvUnicodeUCS2_ToDigit(0x0041), -1);
}

TEST(CharDatabase, WhitespaceAndLinebreakLists)
{
    // The expected sets are spelled out here and not read from the tables, so they check the
    // functions and the stored flags independently. They overlap without being equal: 0x1F is a
    // space but not a line break.
    const unsigned space[] = {0x85, 0xA0, 0x1680, 0x180E, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const unsigned linebreak[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x85, 0x2028, 0x2029};
    std::set<unsigned> sp(std::begin(space), std::end(space));
    const unsigned space_ranges[][2] = {{0x09, 0x0D}, {0x1C, 0x20}, {0x2000, 0x200A}};
    // Both ends of a range are included.
    for (const auto &range : space_ranges)
        for (unsigned u = range[0]; u <= range[1]; u++)
            sp.insert(u);
    std::set<unsigned> lb(std::begin(linebreak), std::end(linebreak));
    for (unsigned u = 0; u <= 0xFFFF; u++) {
        // Asserting stops at the first wrong unit, which avoids thousands of failures from one
        // shifted table.
        ASSERT_EQ(_OvUnicodeUCS2_IsWhitespace(u), sp.count(u) ? 1 : 0) << std::hex << u;
        ASSERT_EQ(_OvUnicodeUCS2_IsLinebreak(u), lb.count(u) ? 1 : 0) << std::hex << u;
        // The stored flags agree with the lists.
        const OvCharTypeRecord *r = _OvUnicode_LookupCharType(u);
        ASSERT_EQ((r->flags & OV_CT_SPACE) != 0, sp.count(u) != 0) << std::hex << u;
        ASSERT_EQ((r->flags & OV_CT_LINEBREAK) != 0, lb.count(u) != 0) << std::hex << u;
        // The ASCII table is consulted only for units below 128.
        if (u < 128) {
            ASSERT_EQ(_Ov_ascii_whitespace[u], sp.count(u) ? 1 : 0) << u;
        }
    }
}

TEST(CharDatabase, NumericValues)
{
    struct Row {
        unsigned unit;
        double value;
    };
    // -1.0 stands for no value. Being negative is not enough to mean that, since 0x0F33 is worth
    // -0.5, so callers have to compare with -1.0 itself. The comparison is exact, and 0x2153 must
    // return the same double as 1.0 / 3.0.
    const Row rows[] = {
        {0x0035, 5.0},     {0x00BD, 0.5},    {0x2153, 1.0 / 3.0}, {0x0F33, -0.5},
        {0x4E07, 10000.0}, {0x4EBF, 1e8},    {0x5146, 1e12},      {0x4E00, 1.0},
        {0x2180, 1000.0},  {0x0041, -1.0},   {0xD800, -1.0},      {0x4E01, -1.0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(_OvUnicodeUCS2_ToNumeric(r.unit), r.value) << std::hex << r.unit;
    // A numeric value exists exactly where the numeric flag is set.
    for (unsigned u = 0; u <= 0xFFFF; u++)
        ASSERT_EQ(_OvUnicodeUCS2_ToNumeric(u) != -1.0, _OvUnicodeUCS2_IsNumeric(u) == 1)
            << std::hex << u;
}

}  // namespace
