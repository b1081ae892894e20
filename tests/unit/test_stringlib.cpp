// The text algorithms shared by the string types: search, count, find in a slice, digit
// grouping, and the split and partition templates, on 8-bit and 16-bit units.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Orvane.h"
#include "internal/stringlib/count.h"
#include "internal/stringlib/find.h"
#include "internal/stringlib/localeutil.h"

namespace {

using stringlib::SEARCH_BACKWARD;
using stringlib::SEARCH_COUNT;
using stringlib::SEARCH_FORWARD;

// A text in its own exactly sized heap block with one readable unit behind it (as every text
// object has), so that the sanitizer catches any read outside [0, n].
template <typename Unit>
struct Text {
    std::vector<Unit> units;
    Ov_ssize_t n;
    Text(const std::vector<Unit> &v, Unit behind) : units(v), n((Ov_ssize_t)v.size())
    {
        units.push_back(behind);
        units.shrink_to_fit();
    }
    const Unit *data() const { return units.data(); }
};

template <typename Unit>
std::vector<Unit> units_of(const char *s, Unit high = 0)
{
    std::vector<Unit> v;
    for (; *s; s++)
        v.push_back((Unit)((unsigned char)*s | high));
    return v;
}

// Straightforward references for the scan.
template <typename Unit>
bool matches_at(const std::vector<Unit> &s, const std::vector<Unit> &p, size_t i)
{
    for (size_t j = 0; j < p.size(); j++)
        if (s[i + j] != p[j])
            return false;
    return true;
}

template <typename Unit>
Ov_ssize_t naive(const std::vector<Unit> &s, const std::vector<Unit> &p, Ov_ssize_t maxcount,
                 int mode)
{
    Ov_ssize_t n = (Ov_ssize_t)s.size(), m = (Ov_ssize_t)p.size();
    if (n < m || m == 0 || (mode == SEARCH_COUNT && maxcount == 0))
        return -1;
    if (mode == SEARCH_FORWARD) {
        for (Ov_ssize_t i = 0; i + m <= n; i++)
            if (matches_at(s, p, (size_t)i))
                return i;
        return -1;
    }
    if (mode == SEARCH_BACKWARD) {
        for (Ov_ssize_t i = n - m; i >= 0; i--)
            if (matches_at(s, p, (size_t)i))
                return i;
        return -1;
    }
    Ov_ssize_t count = 0;
    for (Ov_ssize_t i = 0; i + m <= n;) {
        if (matches_at(s, p, (size_t)i)) {
            if (++count == maxcount)
                return count;
            i += m;
        } else {
            i++;
        }
    }
    return count;
}

// Every text of up to 7 units and every pattern of up to 4 units over a three-unit alphabet,
// with each possible unit behind the text, against the reference.
template <typename Unit>
void check_exhaustively(const Unit alphabet[3])
{
    auto build = [&](unsigned code, size_t len) {
        std::vector<Unit> v;
        for (size_t k = 0; k < len; k++, code /= 3)
            v.push_back(alphabet[code % 3]);
        return v;
    };
    unsigned pow3[8] = {1};
    for (int k = 1; k < 8; k++)
        pow3[k] = pow3[k - 1] * 3;
    int failures = 0;
    for (size_t n = 0; n <= 7; n++)
        for (unsigned sc = 0; sc < pow3[n]; sc++) {
            std::vector<Unit> s = build(sc, n);
            for (size_t m = 0; m <= 4; m++)
                for (unsigned pc = 0; pc < pow3[m]; pc++) {
                    std::vector<Unit> p = build(pc, m);
                    for (int behind = 0; behind < 3; behind++) {
                        Text<Unit> t(s, alphabet[behind]);
                        Text<Unit> pt(p, 0);
                        for (int mode : {SEARCH_COUNT, SEARCH_FORWARD, SEARCH_BACKWARD})
                            for (Ov_ssize_t maxcount : {OV_SSIZE_T_MAX, (Ov_ssize_t)1,
                                                        (Ov_ssize_t)2, (Ov_ssize_t)0}) {
                                if (mode != SEARCH_COUNT && maxcount != OV_SSIZE_T_MAX)
                                    continue;
                                Ov_ssize_t got = stringlib::substring_search(
                                    t.data(), t.n, pt.data(), pt.n, maxcount, mode);
                                Ov_ssize_t want = naive(s, p, maxcount, mode);
                                if (got != want && ++failures <= 5)
                                    ADD_FAILURE() << "n=" << n << " m=" << m << " mode=" << mode
                                                  << " maxcount=" << maxcount << " text code "
                                                  << sc << " pattern code " << pc << ": got "
                                                  << got << ", want " << want;
                            }
                    }
                }
        }
    EXPECT_EQ(failures, 0);
}

TEST(StringlibSearch, AgreesWithReferenceOnBytes)
{
    const unsigned char alphabet[3] = {'a', 'b', 'a' + 32};  // 'a' and 0x81 share a mask bit
    check_exhaustively(alphabet);
}

TEST(StringlibSearch, AgreesWithReferenceOnUcs2)
{
    // Units that differ only above bit 7, and a surrogate, collide in the mask.
    const Ov_UCS2 alphabet[3] = {0x0041, 0x2041, 0xD841};
    check_exhaustively(alphabet);
}

TEST(StringlibSearch, PlainCharUnits)
{
    // Plain (signed) char units: bytes from 0x80 up are masked by their unsigned value.
    const char s[] = "xx\xe9\xe9y\xe9";
    EXPECT_EQ(stringlib::substring_search(s, 6, "\xe9y", 2, -1, SEARCH_FORWARD), 3);
    EXPECT_EQ(stringlib::substring_search(s, 6, "\xe9", 1, -1, SEARCH_BACKWARD), 5);
    EXPECT_EQ(stringlib::substring_search(s, 6, "\xe9", 1, OV_SSIZE_T_MAX, SEARCH_COUNT), 3);
}

TEST(StringlibSearch, LongPatternsAndTexts)
{
    // A long repetitive text, so that the skip and the mask shift are both exercised.
    std::string text;
    for (int i = 0; i < 200; i++)
        text += "abcabd";
    text += "abcabcabe";
    Text<char> t(std::vector<char>(text.begin(), text.end()), '\0');
    const char *p = "abcabcabe";
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, p, 9, -1, SEARCH_FORWARD), 1200);
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, p, 9, -1, SEARCH_BACKWARD), 1200);
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, "abd", 3, OV_SSIZE_T_MAX, SEARCH_COUNT),
              200);
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, "abd", 3, 7, SEARCH_COUNT), 7);
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, "abcabd", 6, -1, SEARCH_BACKWARD), 1194);
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, "abdx", 4, -1, SEARCH_FORWARD), -1);
}

TEST(StringlibCount, EdgeCases)
{
    const char *s = "abc";
    EXPECT_EQ(stringlib::substring_count(s, 3, "", 0, OV_SSIZE_T_MAX), 4);
    EXPECT_EQ(stringlib::substring_count(s, 3, "", 0, 2), 2);
    EXPECT_EQ(stringlib::substring_count(s, 3, "", 0, 4), 4);
    EXPECT_EQ(stringlib::substring_count(s, 0, "", 0, OV_SSIZE_T_MAX), 1);
    EXPECT_EQ(stringlib::substring_count(s, -1, "", 0, OV_SSIZE_T_MAX), 0);
    EXPECT_EQ(stringlib::substring_count("aaaa", 4, "aa", 2, OV_SSIZE_T_MAX), 2);
    EXPECT_EQ(stringlib::substring_count("aaaa", 4, "a", 1, 3), 3);
    EXPECT_EQ(stringlib::substring_count("ab", 2, "abc", 3, OV_SSIZE_T_MAX), 0);
    EXPECT_EQ(stringlib::substring_count("ab", 2, "x", 1, OV_SSIZE_T_MAX), 0);
    EXPECT_EQ(stringlib::substring_count("ab", 2, "a", 1, 0), 0);

    const Ov_UCS2 u[] = {0x2028, 0x0028, 0x2028, 0};
    const Ov_UCS2 p[] = {0x2028};
    EXPECT_EQ(stringlib::substring_count(u, 3, p, 1, OV_SSIZE_T_MAX), 2);
    EXPECT_EQ(stringlib::substring_count(u, 3, p, 0, OV_SSIZE_T_MAX), 4);
}

TEST(StringlibFind, WholeTextAndSlices)
{
    const char *s = "0123456789";  // ten units; the NUL is the readable unit behind
    struct Case {
        const char *p;
        Ov_ssize_t start, end, find, rfind;
    } cases[] = {
        {"", 2, 5, 2, 5},
        {"", 11, OV_SSIZE_T_MAX, -1, -1},     // start beyond the text
        {"", 10, OV_SSIZE_T_MAX, 10, 10},     // start at the end
        {"", 6, 4, -1, -1},                   // start beyond end
        {"", 0, 0, 0, 0},
        {"3", 0, OV_SSIZE_T_MAX, 3, 3},
        {"3", 4, OV_SSIZE_T_MAX, -1, -1},
        {"34", 3, 5, 3, 3},
        {"34", 3, 4, -1, -1},                 // the slice cuts the match
        {"89", -2, OV_SSIZE_T_MAX, 8, 8},     // negative start counts from the end
        {"0", -100, -9, 0, 0},                // raised to 0; end -9 is 1
        {"0", 0, -10, -1, -1},                // end -10 is 0
        {"", -3, -1, 7, 9},
        {"9", 0, 100, 9, 9},                  // end lowered to n
        {"x", 0, OV_SSIZE_T_MAX, -1, -1},
        {"0123456789", 0, OV_SSIZE_T_MAX, 0, 0},
        {"01234567890", 0, OV_SSIZE_T_MAX, -1, -1},
    };
    for (const Case &c : cases) {
        Ov_ssize_t m = (Ov_ssize_t)strlen(c.p);
        EXPECT_EQ(stringlib::find_in_slice(s, 10, c.p, m, c.start, c.end), c.find)
            << "'" << c.p << "' in [" << c.start << ":" << c.end << "]";
        EXPECT_EQ(stringlib::rfind_in_slice(s, 10, c.p, m, c.start, c.end), c.rfind)
            << "'" << c.p << "' in [" << c.start << ":" << c.end << "]";
    }

    EXPECT_EQ(stringlib::substring_find("abab", 4, "ab", 2, 100), 100);
    EXPECT_EQ(stringlib::substring_rfind("abab", 4, "ab", 2, 100), 102);
    EXPECT_EQ(stringlib::substring_rfind("abab", 4, "", 0, 100), 104);
    EXPECT_EQ(stringlib::substring_find("abab", -1, "", 0, 100), -1);
    EXPECT_EQ(stringlib::substring_rfind("abab", -1, "", 0, 100), -1);
    EXPECT_EQ(stringlib::substring_find("abab", 4, "x", 1, 100), -1);
    EXPECT_EQ(stringlib::substring_contains("abab", 4, "ba", 2), 1);
    EXPECT_EQ(stringlib::substring_contains("abab", 4, "", 0), 1);
    EXPECT_EQ(stringlib::substring_contains("abab", 4, "bb", 2), 0);

    Ov_ssize_t start = -3, end = -20;
    stringlib::adjust_indices(start, end, 10);
    EXPECT_EQ(start, 7);
    EXPECT_EQ(end, 0);
}

TEST(StringlibFind, Ucs2Slices)
{
    const Ov_UCS2 s[] = {0xD800, 0xDC00, 0x0041, 0xD800, 0xDC00, 0};
    const Ov_UCS2 pair[] = {0xD800, 0xDC00};
    EXPECT_EQ(stringlib::find_in_slice(s, 5, pair, 2, 0, OV_SSIZE_T_MAX), 0);
    EXPECT_EQ(stringlib::find_in_slice(s, 5, pair, 2, 1, OV_SSIZE_T_MAX), 3);
    EXPECT_EQ(stringlib::rfind_in_slice(s, 5, pair, 2, 0, 4), 0);
    EXPECT_EQ(stringlib::rfind_in_slice(s, 5, pair, 2, 0, OV_SSIZE_T_MAX), 3);
}

TEST(StringlibGrouping, InsertThousandsGrouping)
{
    struct Case {
        const char *grouping;
        const char *sep;
        Ov_ssize_t min_width;
        const char *want;
    } cases[] = {
        {"\3", ",", 0, "1,234,567"},
        {"\3", ",", 10, "01,234,567"},
        {"\3", ",", 12, "0,001,234,567"},
        {"\3\177", ",", 0, "1234,567"},
        {"", ",", 0, "1234567"},
        {"", ",", 9, "001234567"},
        {"\3\2", ".", 0, "12.34.567"},        // the last size repeats
        {"\1\2\177", "'", 0, "1234'56'7"},
        {"\3", "", 0, "1234567"},              // an empty separator
        {"\3", "--", 0, "1--234--567"},
        {"\377", ",", 0, "1234567"},           // a negative size ends the grouping
    };
    const char *digits = "1234567";
    for (const Case &c : cases) {
        Ov_ssize_t count = _OvString_InsertThousandsGrouping(nullptr, 0, digits, 7, c.min_width,
                                                             c.grouping, c.sep);
        EXPECT_EQ(count, (Ov_ssize_t)strlen(c.want)) << c.want;
        std::string buf(40, '#');
        Ov_ssize_t written = _OvString_InsertThousandsGrouping(&buf[0], 30, digits, 7,
                                                               c.min_width, c.grouping, c.sep);
        EXPECT_EQ(written, count);
        EXPECT_EQ(buf.substr((size_t)(30 - written), (size_t)written), c.want);
        EXPECT_EQ(buf.substr(30), std::string(10, '#'));  // nothing written past the end
        EXPECT_EQ(buf.substr(0, (size_t)(30 - written)), std::string((size_t)(30 - written), '#'));
    }

    // No digits at all still gives one group of zeros up to the width.
    EXPECT_EQ(_OvString_InsertThousandsGrouping(nullptr, 0, "", 0, 0, "\3", ","), 1);

    // The 16-bit instance writes the same layout in units.
    const Ov_UCS2 udigits[] = {'1', '2', '3', '4'};
    Ov_UCS2 ubuf[8] = {};
    Ov_ssize_t n = stringlib::insert_thousands_grouping(ubuf, 8, udigits, 4, 0, "\3", ",");
    ASSERT_EQ(n, 5);
    const Ov_UCS2 want[] = {'1', ',', '2', '3', '4'};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(ubuf[3 + i], want[i]);
}

}  // namespace
