// The text algorithms shared by the string types: search, count, find in a slice, digit
// grouping, and the split and partition templates, on 8-bit and 16-bit units.
#include <initializer_list>
#include <string>
#include <vector>
#include "fixture.h"
#include "internal/stringlib/count.h"
#include "internal/stringlib/find.h"
#include "internal/stringlib/findargs.h"
#include "internal/stringlib/localeutil.h"
#include "internal/stringlib/pad.h"
#include "internal/stringlib/partition.h"
#include "internal/stringlib/replace.h"
#include "internal/stringlib/split.h"
#include "internal/stringlib/strip.h"
#include "internal/stringlib/ucs2.h"

namespace {

using stringlib::SEARCH_BACKWARD;
using stringlib::SEARCH_COUNT;
using stringlib::SEARCH_FORWARD;

// A text in its own exactly sized heap block with one readable unit behind it (as every text
// object has), so that the sanitizer catches any read outside [0, n].
template <typename Unit>
struct Text {
    // Holds the text plus the one unit behind it, so units.size() is n + 1. Pass n to the
    // algorithms, not the size of this vector.
    std::vector<Unit> units;
    Ov_ssize_t n;
    Text(const std::vector<Unit> &v, Unit behind) : units(v), n((Ov_ssize_t)v.size())
    {
        // Appending to a full vector usually reserves spare capacity, which would hide a read past
        // the end. The shrink asks for a block that stops right after the unit behind: a text of 3
        // units should end up in a block of 4.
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
    // No bounds check is made here: the caller must ensure i + p.size() <= s.size(). The loops in
    // naive() do so by their limits.
    for (size_t j = 0; j < p.size(); j++)
        if (s[i + j] != p[j])
            return false;
    return true;
}

// Tries the positions one by one and compares in full, so its answers do not depend on any
// skipping. For the two find modes the result is an index or -1; for SEARCH_COUNT it is the number
// of matches that do not overlap.
template <typename Unit>
Ov_ssize_t naive(const std::vector<Unit> &s, const std::vector<Unit> &p, Ov_ssize_t maxcount,
                 int mode)
{
    Ov_ssize_t n = (Ov_ssize_t)s.size(), m = (Ov_ssize_t)p.size();
    // These inputs give -1 in count mode too, unlike a count that finds nothing, which ends at 0.
    // The search under test must keep the same difference, since the results are compared exactly.
    if (n < m || m == 0 || (mode == SEARCH_COUNT && maxcount == 0))
        return -1;
    if (mode == SEARCH_FORWARD) {
        for (Ov_ssize_t i = 0; i + m <= n; i++)
            if (matches_at(s, p, (size_t)i))
                return i;
        return -1;
    }
    if (mode == SEARCH_BACKWARD) {
        // The last possible start is n - m, and the index must be signed: the loop ends when i
        // drops to -1, which an unsigned type could not express.
        for (Ov_ssize_t i = n - m; i >= 0; i--)
            if (matches_at(s, p, (size_t)i))
                return i;
        return -1;
    }
    Ov_ssize_t count = 0;
    for (Ov_ssize_t i = 0; i + m <= n;) {
        if (matches_at(s, p, (size_t)i)) {
            // The limit is tested only after a match, so a negative maxcount is not reached and
            // counts everything. With a limit of 1 the scan ends at the first match.
            if (++count == maxcount)
                return count;
            // Moving on by the whole pattern keeps matches from overlapping: "aa" in "aaaa" is
            // found at 0 and 2, which makes 2 and not 3.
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
    // Reads code as a number in base 3, lowest digit first, and maps each digit to an alphabet
    // unit. Code 5 with len 3 has the digits 2, 1, 0 and gives alphabet[2], alphabet[1],
    // alphabet[0]. Codes below 3 to the power len therefore give each text of that length once.
    auto build = [&](unsigned code, size_t len) {
        std::vector<Unit> v;
        for (size_t k = 0; k < len; k++, code /= 3)
            v.push_back(alphabet[code % 3]);
        return v;
    };
    // Only the first element is set to 1 by the initializer; the loop fills in the rest up to 3^7
    // = 2187, the number of texts of seven units.
    unsigned pow3[8] = {1};
    for (int k = 1; k < 8; k++)
        pow3[k] = pow3[k - 1] * 3;
    int failures = 0;
    // There are 3280 texts and 121 patterns, both counts including the empty one. With three units
    // behind and six combinations of mode and limit, that makes about 7.1 million searches per
    // unit type, so one more unit of length would roughly triple the run time.
    for (size_t n = 0; n <= 7; n++)
        for (unsigned sc = 0; sc < pow3[n]; sc++) {
            std::vector<Unit> s = build(sc, n);
            for (size_t m = 0; m <= 4; m++)
                for (unsigned pc = 0; pc < pow3[m]; pc++) {
                    std::vector<Unit> p = build(pc, m);
                    // The unit behind the text is not part of it, so the expected result is the
                    // same in all three rounds. A match that runs over the end, such as a pattern
                    // whose last unit happens to lie behind the text, would show up here.
                    for (int behind = 0; behind < 3; behind++) {
                        Text<Unit> t(s, alphabet[behind]);
                        Text<Unit> pt(p, 0);
                        for (int mode : {SEARCH_COUNT, SEARCH_FORWARD, SEARCH_BACKWARD})
                            for (Ov_ssize_t maxcount : {OV_SSIZE_T_MAX, (Ov_ssize_t)1,
                                                        (Ov_ssize_t)2, (Ov_ssize_t)0}) {
                                // The limit matters only when counting, so the two find modes run
                                // once, with the largest value, instead of four times.
                                if (mode != SEARCH_COUNT && maxcount != OV_SSIZE_T_MAX)
                                    continue;
                                Ov_ssize_t got = stringlib::substring_search(
                                    t.data(), t.n, pt.data(), pt.n, maxcount, mode);
                                Ov_ssize_t want = naive(s, p, maxcount, mode);
                                // The counter goes up only on a mismatch, because && skips its
                                // right side otherwise. The first five mismatches are printed with
                                // the codes needed to rebuild the input through build(); later
                                // ones are only counted.
                                if (got != want && ++failures <= 5)
                                    ADD_FAILURE() << "n=" << n << " m=" << m << " mode=" << mode
                                                  << " maxcount=" << maxcount << " text code "
                                                  << sc << " pattern code " << pc << ": got "
                                                  << got << ", want " << want;
                            }
                    }
                }
        }
    // Makes the test fail on the full number of mismatches and reports how many there were beyond
    // the five printed.
    EXPECT_EQ(failures, 0);
}

TEST(StringlibSearch, AgreesWithReferenceOnBytes)
{
    // Adding 32 leaves the low five bits as they were: 0x61 and 0x81 both end in 00001. A search
    // that relied on the mask alone would take one for the other.
    const unsigned char alphabet[3] = {'a', 'b', 'a' + 32};  // 'a' and 0x81 share a mask bit
    check_exhaustively(alphabet);
}

TEST(StringlibSearch, AgreesWithReferenceOnUcs2)
{
    // Units that differ only above bit 7, and a surrogate, collide in the mask.
    const Ov_UCS2 alphabet[3] = {0x0041, 0x2041, 0xD841};
    // The three units all have the low byte 0x41, so a comparison that dropped the high byte would
    // see one single unit repeated.
    check_exhaustively(alphabet);
}

TEST(StringlibSearch, PlainCharUnits)
{
    // Plain (signed) char units: bytes from 0x80 up are masked by their unsigned value.
    const char s[] = "xx\xe9\xe9y\xe9";
    // The high bytes sit at 2, 3 and 5 and the 'y' at 4, so the two-byte pattern matches only at
    // 3. The last single high byte is at 5, and there are three in all.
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
    // The repeated part fills 200 * 6 = 1200 bytes. The pattern ends in 'e', a byte that occurs
    // only at the very end of the text, so there is one match, at 1200, and both directions must
    // find it. The many near matches on "abcab" before it are what make the scan work.
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, p, 9, -1, SEARCH_FORWARD), 1200);
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, p, 9, -1, SEARCH_BACKWARD), 1200);
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, "abd", 3, OV_SSIZE_T_MAX, SEARCH_COUNT),
              200);
    // Each repeat holds one "abd" and the tail holds none, which gives 200 without a limit. With a
    // limit the count stops there, so 7 is returned.
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, "abd", 3, 7, SEARCH_COUNT), 7);
    // The last full repeat starts at 199 * 6 = 1194; the tail begins with "abcabc" and so does not
    // match.
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, "abcabd", 6, -1, SEARCH_BACKWARD), 1194);
    EXPECT_EQ(stringlib::substring_search(t.data(), t.n, "abdx", 4, -1, SEARCH_FORWARD), -1);
}

TEST(StringlibCount, EdgeCases)
{
    const char *s = "abc";
    // An empty pattern matches before each unit and after the last one, so three units give 4. The
    // limit applies to this case as well, as the next two checks show: 2 cuts the count short, and
    // 4 just reaches it.
    EXPECT_EQ(stringlib::substring_count(s, 3, "", 0, OV_SSIZE_T_MAX), 4);
    EXPECT_EQ(stringlib::substring_count(s, 3, "", 0, 2), 2);
    EXPECT_EQ(stringlib::substring_count(s, 3, "", 0, 4), 4);
    EXPECT_EQ(stringlib::substring_count(s, 0, "", 0, OV_SSIZE_T_MAX), 1);
    // A text of length 0 still has one place for the empty pattern, while a negative length has
    // none. A negative length stands for a slice whose start lies beyond its end.
    EXPECT_EQ(stringlib::substring_count(s, -1, "", 0, OV_SSIZE_T_MAX), 0);
    EXPECT_EQ(stringlib::substring_count("aaaa", 4, "aa", 2, OV_SSIZE_T_MAX), 2);
    EXPECT_EQ(stringlib::substring_count("aaaa", 4, "a", 1, 3), 3);
    // The low-level search answers -1 for a pattern longer than the text and for a limit of 0. The
    // count function must turn that into 0, as this check and the one with limit 0 below require.
    EXPECT_EQ(stringlib::substring_count("ab", 2, "abc", 3, OV_SSIZE_T_MAX), 0);
    EXPECT_EQ(stringlib::substring_count("ab", 2, "x", 1, OV_SSIZE_T_MAX), 0);
    EXPECT_EQ(stringlib::substring_count("ab", 2, "a", 1, 0), 0);

    // 0x2028 and 0x0028 share their low byte. Comparing whole units gives 2 matches; comparing low
    // bytes would give 3.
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
        // The bounds follow slice rules: a negative one has the length added and is then raised to
        // 0, and an end beyond the text is lowered to n. The results are positions in the whole
        // text, not in the slice. For the empty pattern with -3 and -1 the slice is [7, 9), so the
        // search from the left gives 7 and the one from the right gives 9.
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
        // The length is passed as 10, so the closing NUL is not searched. Both directions use the
        // same bounds, and when the pattern occurs once in the slice they must agree.
        EXPECT_EQ(stringlib::find_in_slice(s, 10, c.p, m, c.start, c.end), c.find)
            << "'" << c.p << "' in [" << c.start << ":" << c.end << "]";
        EXPECT_EQ(stringlib::rfind_in_slice(s, 10, c.p, m, c.start, c.end), c.rfind)
            << "'" << c.p << "' in [" << c.start << ":" << c.end << "]";
    }

    // The last argument is an offset added to a position that was found, so that a caller who
    // passes a slice gets positions in the whole text. The match at 0 becomes 100 and the one at 2
    // becomes 102.
    EXPECT_EQ(stringlib::substring_find("abab", 4, "ab", 2, 100), 100);
    EXPECT_EQ(stringlib::substring_rfind("abab", 4, "ab", 2, 100), 102);
    EXPECT_EQ(stringlib::substring_rfind("abab", 4, "", 0, 100), 104);
    // A negative length means that there is no valid slice, so even the empty pattern is not
    // found. The result is a plain -1: the offset of 100 must not be added to it.
    EXPECT_EQ(stringlib::substring_find("abab", -1, "", 0, 100), -1);
    EXPECT_EQ(stringlib::substring_rfind("abab", -1, "", 0, 100), -1);
    EXPECT_EQ(stringlib::substring_find("abab", 4, "x", 1, 100), -1);
    EXPECT_EQ(stringlib::substring_contains("abab", 4, "ba", 2), 1);
    EXPECT_EQ(stringlib::substring_contains("abab", 4, "", 0), 1);
    EXPECT_EQ(stringlib::substring_contains("abab", 4, "bb", 2), 0);

    // Both bounds are changed in place. With length 10, -3 becomes 7, while -20 becomes -10 and is
    // then raised to 0. The start may end up beyond the end; the function leaves that as it is,
    // and the caller has to deal with it.
    Ov_ssize_t start = -3, end = -20;
    stringlib::adjust_indices(start, end, 10);
    EXPECT_EQ(start, 7);
    EXPECT_EQ(end, 0);
}

TEST(StringlibFind, Ucs2Slices)
{
    // The same surrogate pair stands at 0 and at 3. Starting at 1 skips the first, and an end of 4
    // cuts the second in half, so the search from the right has to fall back to the one at 0.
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
        // Each char is the size of one group, counted from the right. The value 127 ends the
        // grouping and leaves the remaining digits together: sizes 1, 2, 127 cut "1234567" into 7,
        // then 56, then 1234. An empty string means no grouping at all.
        const char *grouping;
        const char *sep;
        // The least total width, separators included, reached by adding zeros that are grouped
        // like digits. The result may be wider than asked: at width 12 the text would have to
        // begin with a separator, as in ",001,234,567", so one more zero goes in front and the
        // result has 13 characters.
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
        // With a null buffer nothing is written and only the length is returned. The second call,
        // with a real buffer, must return the same number, since callers size their buffer by the
        // first.
        Ov_ssize_t count = _OvString_InsertThousandsGrouping(nullptr, 0, digits, 7, c.min_width,
                                                             c.grouping, c.sep);
        EXPECT_EQ(count, (Ov_ssize_t)strlen(c.want)) << c.want;
        // The function is told of 30 bytes out of 40 and fills them from the right end. A result
        // of 9 bytes therefore occupies 21 to 29, and the '#' marks on either side must remain.
        std::string buf(40, '#');
        Ov_ssize_t written = _OvString_InsertThousandsGrouping(&buf[0], 30, digits, 7,
                                                               c.min_width, c.grouping, c.sep);
        EXPECT_EQ(written, count);
        EXPECT_EQ(buf.substr((size_t)(30 - written), (size_t)written), c.want);
        EXPECT_EQ(buf.substr(30), std::string(10, '#'));  // nothing written past the end
        // The bytes in front of the result must be untouched too: the function neither moves the
        // text to the start nor pads the rest of the buffer.
        EXPECT_EQ(buf.substr(0, (size_t)(30 - written)), std::string((size_t)(30 - written), '#'));
    }

    // No digits at all still gives one group of zeros up to the width.
    EXPECT_EQ(_OvString_InsertThousandsGrouping(nullptr, 0, "", 0, 0, "\3", ","), 1);

    // The 16-bit instance writes the same layout in units.
    const Ov_UCS2 udigits[] = {'1', '2', '3', '4'};
    // The result is aligned to the right here as well: five units in a buffer of eight begin at
    // index 3, which is why the loop below compares ubuf[3 + i].
    Ov_UCS2 ubuf[8] = {};
    Ov_ssize_t n = stringlib::insert_thousands_grouping(ubuf, 8, udigits, 4, 0, "\3", ",");
    ASSERT_EQ(n, 5);
    const Ov_UCS2 want[] = {'1', ',', '2', '3', '4'};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(ubuf[3 + i], want[i]);
}

// ---- Object-building templates ----

using stringlib::StrInstance;
using Pieces = std::vector<std::string>;

// A str subclass, to show that only exact objects stand for themselves in results.
void strsub_dealloc(OvObject *o) { OvObject_Free(o); }

// strsub() casts instances to OvStringObject and writes its fields directly, so the sizes here
// must leave room for the string header, the bytes and the closing NUL. The base type and the
// subclass flag are what let instances count as strings without being exact str.
OvTypeObject StrSub_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "strsub",
    .tp_basicsize = 33,
    .tp_itemsize = 1,
    .tp_dealloc = strsub_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_STRING_SUBCLASS,
    .tp_base = &OvString_Type,
};

// The 16-bit instance as the unicode type will supply it, with a stand-in for the piece
// constructor (a str of the units, each above 255 shown as '#') and white space below 128 only.
struct Ucs2TestInstance {
    using Unit = Ov_UCS2;
    // The conversion loses information on purpose: 0x85 stays the byte 0x85, but 0x2028 and a
    // surrogate both come out as '#'. Expected values in the tests have to be written in that
    // form.
    static OvObject *piece(const Unit *s, Ov_ssize_t n)
    {
        std::string b;
        for (Ov_ssize_t i = 0; i < n; i++)
            b += s[i] < 256 ? (char)s[i] : '#';
        return OvString_FromStringAndSize(b.data(), (Ov_ssize_t)b.size());
    }
    // The null pointer is harmless because the loop in piece() does not run for n = 0.
    static OvObject *empty() { return piece(nullptr, 0); }
    // The tests pass an unrelated str as the owner of the units. If it were reused, its own text
    // would appear in the results instead of the units searched.
    static bool reuse_whole(OvObject *) { return false; }
    static bool is_space(Unit c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }
    // Calls the library's own function, so the line tests with this instance check the real set of
    // breaks and not a copy of it.
    static bool is_linebreak(Unit c) { return stringlib::ucs2_is_linebreak(c); }
};

// Builds the objects, calls the templates and turns the results into plain strings for comparison.
// References returned by str(), strsub() and the split helpers belong to the test, which must
// release them; take() does that for a list.
class StringlibObjects : public OvTest {
protected:
    static OvObject *str(const std::string &s)
    {
        return OvString_FromStringAndSize(s.data(), (Ov_ssize_t)s.size());
    }

    static OvObject *strsub(const std::string &s)
    {
        OvStringObject *op = (OvStringObject *)_OvObject_NewVar(&StrSub_Type, (Ov_ssize_t)s.size());
        // The object is not made by the str constructor, so its string fields have to be filled in
        // by hand. The hash is marked as not yet computed, and the closing NUL is needed because
        // the algorithms may read one unit behind the text.
        op->ob_hash = -1;
        op->ob_interned = 0;
        memcpy(op->ob_bytes, s.data(), s.size());
        op->ob_bytes[s.size()] = '\0';
        return (OvObject *)op;
    }

    static std::string text(OvObject *s)
    {
        // Takes the length from the object and not from a NUL, so a piece with a NUL inside would
        // still be compared in full.
        return std::string(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
    }

    // The items of a list of exact str (checked), as texts.
    static Pieces items(OvObject *list)
    {
        Pieces out;
        // EXPECT_NE records the failure but carries on, so the return after it is what keeps the
        // loop from reading a null list. The marker text then makes the caller's comparison fail
        // with a readable message.
        EXPECT_NE(list, nullptr);
        if (list == nullptr)
            return {"<null>"};
        EXPECT_TRUE(OvList_CheckExact(list));
        for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(list); i++) {
            OvObject *item = OvList_GET_ITEM(list, i);
            EXPECT_TRUE(OvString_CheckExact(item));
            out.push_back(text(item));
        }
        return out;
    }

    // Items of a new list, which is released.
    static Pieces take(OvObject *list)
    {
        // The texts are copied out before the list is released, since that may free the items. The
        // release accepts null, so a failed call that returned no list can go through here as
        // well.
        Pieces out = items(list);
        Ov_XDECREF(list);
        return out;
    }

    static std::string error_text(OvObject *expected)
    {
        // The type is compared before the fetch, because fetching clears the pending error. That
        // clearing matters to the tests: the next call must start with no error set.
        EXPECT_EQ(OvErr_Occurred(), expected);
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        // The message is copied while v is still owned; the releases below may free it. A missing
        // value or one that is not a string gives the placeholder instead of a bad read.
        std::string r = v != nullptr && OvString_Check(v) ? text(v) : "<no message>";
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return r;
    }

    // The unit pointer points into t, and t itself is passed along so that the template can put it
    // into the result when nothing is cut. A negative maxcount means no limit, otherwise it is the
    // greatest number of cuts.
    static OvObject *split_ws(OvObject *t, Ov_ssize_t maxcount, bool right)
    {
        const char *s = OvString_AS_STRING(t);
        Ov_ssize_t n = OvString_GET_SIZE(t);
        return right ? stringlib::rsplit_whitespace<StrInstance>(t, s, n, maxcount)
                     : stringlib::split_whitespace<StrInstance>(t, s, n, maxcount);
    }

    static OvObject *split_sep(OvObject *t, const std::string &sep, Ov_ssize_t maxcount, bool right)
    {
        const char *s = OvString_AS_STRING(t);
        Ov_ssize_t n = OvString_GET_SIZE(t);
        // An empty sep is passed on as length 0 and not filtered out here, so that the tests can
        // reach the "empty separator" error.
        Ov_ssize_t m = (Ov_ssize_t)sep.size();
        return right ? stringlib::rsplit<StrInstance>(t, s, n, sep.data(), m, maxcount)
                     : stringlib::split<StrInstance>(t, s, n, sep.data(), m, maxcount);
    }

    static OvObject *lines(OvObject *t, int keepends)
    {
        return stringlib::splitlines<StrInstance>(t, OvString_AS_STRING(t), OvString_GET_SIZE(t),
                                                  keepends);
    }
};

std::string numbered_words(int count, const char *sep)
{
    std::string s;
    // The separator goes in front of every word but the first, so there is none at either end: a
    // count of 3 with a space gives "0 1 2".
    for (int i = 0; i < count; i++)
        s += (i ? sep : "") + std::to_string(i);
    return s;
}

// The upper bound is not included: numbers(2, 5) gives "2", "3", "4", and numbers(0, n) matches
// the words of numbered_words(n, ...).
Pieces numbers(int from, int to)
{
    Pieces p;
    for (int i = from; i < to; i++)
        p.push_back(std::to_string(i));
    return p;
}

TEST_F(StringlibObjects, SplitWhitespace)
{
    // Space and tab between the words make runs of two white space characters, which must count as
    // one cut and not leave empty pieces.
    std::string twenty = numbered_words(20, " \t");
    struct Case {
        std::string in;
        Ov_ssize_t maxcount;
        // The two directions differ once the limit is reached. For " a  b c " with one cut, the
        // left split drops the leading space and keeps "b c " with its trailing one, while the
        // right split drops the trailing space and keeps " a  b". A limit of 0 still strips the
        // side where the scan begins.
        Pieces split, rsplit;
    } cases[] = {
        {"a b  c", 1, {"a", "b  c"}, {"a b", "c"}},
        {"a b  c", -1, {"a", "b", "c"}, {"a", "b", "c"}},
        {"a b  c", 2, {"a", "b", "c"}, {"a", "b", "c"}},
        {"  x  ", -1, {"x"}, {"x"}},
        {"   ", -1, {}, {}},
        {"", -1, {}, {}},
        {"   ", 0, {}, {}},
        {" a b ", 0, {"a b "}, {" a b"}},
        {" a  b c ", 1, {"a", "b c "}, {" a  b", "c"}},
        {"a\tb\nc\x0b" "d\x0c" "e\rf", -1, {"a", "b", "c", "d", "e", "f"},
         {"a", "b", "c", "d", "e", "f"}},
        {"a\x1c" "b\xa0" "c\x85" "d", -1, {"a\x1c" "b\xa0" "c\x85" "d"},
         {"a\x1c" "b\xa0" "c\x85" "d"}},
        {twenty, -1, numbers(0, 20), numbers(0, 20)},
        {numbered_words(12, " "), 11, numbers(0, 12), numbers(0, 12)},
        {numbered_words(13, " "), 12, numbers(0, 13), numbers(0, 13)},
        {numbered_words(14, " "), 12, [] {
             // Twelve cuts from the left use up the words 0 to 11, so the thirteenth piece keeps
             // "12 13" uncut.
             Pieces p = numbers(0, 12);
             p.push_back("12 13");
             return p;
         }(), [] {
             // From the right the twelve cuts take the words 13 down to 2, and "0 1" remains. The
             // list is still in text order, so the uncut rest comes first.
             Pieces p = {"0 1"};
             for (auto &x : numbers(2, 14))
                 p.push_back(x);
             return p;
         }()},
    };
    for (const Case &c : cases) {
        OvObject *t = str(c.in);
        EXPECT_EQ(take(split_ws(t, c.maxcount, false)), c.split) << "'" << c.in << "' " << c.maxcount;
        EXPECT_EQ(take(split_ws(t, c.maxcount, true)), c.rsplit) << "'" << c.in << "' " << c.maxcount;
        Ov_DECREF(t);
    }
}

TEST_F(StringlibObjects, SplitAtSeparator)
{
    // Twenty separators with nothing between them give 21 empty pieces. Unlike white space,
    // neighboring separators are not merged.
    std::string commas(20, ',');
    struct Case {
        std::string in, sep;
        Ov_ssize_t maxcount;
        // The direction can change where a separator is matched. In ":::" the left split finds
        // "::" at 0 and leaves ":" at the end; the right split finds it at 1 and leaves ":" at the
        // front.
        Pieces split, rsplit;
    } cases[] = {
        {"a,b,", ",", -1, {"a", "b", ""}, {"a", "b", ""}},
        {"a,b,c", ",", 1, {"a", "b,c"}, {"a,b", "c"}},
        {"a,b,c", ",", 0, {"a,b,c"}, {"a,b,c"}},
        {",", ",", -1, {"", ""}, {"", ""}},
        {"", ",", -1, {""}, {""}},
        {"abc", ",", -1, {"abc"}, {"abc"}},
        {"a::b::::c", "::", -1, {"a", "b", "", "c"}, {"a", "b", "", "c"}},
        {"a::b::::c", "::", 2, {"a", "b", "::c"}, {"a::b", "", "c"}},
        {":::", "::", -1, {"", ":"}, {":", ""}},
        {"x", "xx", -1, {"x"}, {"x"}},
        {"", "xx", -1, {""}, {""}},
        {"abab", "ab", -1, {"", "", ""}, {"", "", ""}},
        {commas, ",", -1, Pieces(21, ""), Pieces(21, "")},
        {std::string(26, ','), ",,", 12, [] {
             // Twelve cuts of two commas use 24 of the 26, which leaves ",," as the last piece
             // after twelve empty ones.
             Pieces p(12, "");
             p.push_back(",,");
             return p;
         }(), [] {
             // The mirror image: the uncut ",," comes first, and the resize adds twelve empty
             // pieces to make 13.
             Pieces p(1, ",,");
             p.resize(13, "");
             return p;
         }()},
    };
    for (const Case &c : cases) {
        OvObject *t = str(c.in);
        EXPECT_EQ(take(split_sep(t, c.sep, c.maxcount, false)), c.split)
            << "'" << c.in << "' at '" << c.sep << "' " << c.maxcount;
        EXPECT_EQ(take(split_sep(t, c.sep, c.maxcount, true)), c.rsplit)
            << "'" << c.in << "' at '" << c.sep << "' " << c.maxcount;
        Ov_DECREF(t);
    }

    // Pieces of one byte are the shared one-byte strings.
    OvObject *t = str("a,b");
    OvObject *list = split_sep(t, ",", -1, false);
    // The pointer comparison below works only because equal strings of one byte are the same
    // object. A split that built its own one-byte pieces would give the right text and still fail.
    OvObject *a = str("a");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(OvList_GET_ITEM(list, 0), a);
    Ov_DECREF(a);
    Ov_DECREF(list);

    // The empty separator.
    for (bool right : {false, true}) {
        // An empty separator gives a null result with an error set, for both directions.
        // error_text() clears the error, so the second round starts without one.
        EXPECT_EQ(split_sep(t, "", -1, right), nullptr);
        EXPECT_EQ(error_text(OvExc_ValueError), "empty separator");
    }
    Ov_DECREF(t);
}

TEST_F(StringlibObjects, WholeObjectReuse)
{
    // An exact str that is not split goes into the result itself.
    OvObject *t = str("abc");
    const char *s = OvString_AS_STRING(t);
    // Each call must return a list whose only item is t, with a reference of its own. The seventh
    // call uses a separator that does occur in the text, but its limit of 0 allows no cut, so the
    // whole text still counts as one piece.
    OvObject *results[] = {
        stringlib::split_whitespace<StrInstance>(t, s, 3, -1),
        stringlib::rsplit_whitespace<StrInstance>(t, s, 3, -1),
        stringlib::split_char<StrInstance>(t, s, 3, ',', -1),
        stringlib::rsplit_char<StrInstance>(t, s, 3, ',', -1),
        stringlib::split<StrInstance>(t, s, 3, "::", 2, -1),
        stringlib::rsplit<StrInstance>(t, s, 3, "::", 2, -1),
        stringlib::split_char<StrInstance>(t, s, 3, 'b', 0),
        stringlib::splitlines<StrInstance>(t, s, 3, 0),
    };
    for (OvObject *list : results) {
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(OvList_GET_SIZE(list), 1);
        EXPECT_EQ(OvList_GET_ITEM(list, 0), t);
        Ov_DECREF(list);
    }
    // With the lists gone, only the reference from str() may remain. A template that took one
    // reference too many, or forgot to take one, would show here.
    EXPECT_EQ(Ov_REFCNT(t), 1);

    // Surrounding white space or a kept line break makes a new piece.
    OvObject *padded = str(" abc\n");
    // The three lists hold "abc", " abc\n" and " abc" in turn. Only the second piece covers the
    // whole text, so only there may the object itself be used.
    OvObject *l1 = split_ws(padded, -1, false), *l2 = lines(padded, 1), *l3 = lines(padded, 0);
    EXPECT_NE(OvList_GET_ITEM(l1, 0), padded);
    EXPECT_EQ(OvList_GET_ITEM(l2, 0), padded);  // the one line with its break is the whole text
    EXPECT_NE(OvList_GET_ITEM(l3, 0), padded);
    Ov_DECREF(l1);
    Ov_DECREF(l2);
    Ov_DECREF(l3);
    Ov_DECREF(padded);

    // A subclass instance always gives new exact str pieces.
    OvObject *sub = strsub("abc");
    const char *ss = OvString_AS_STRING(sub);
    OvObject *sub_results[] = {
        stringlib::split_whitespace<StrInstance>(sub, ss, 3, -1),
        stringlib::rsplit_whitespace<StrInstance>(sub, ss, 3, -1),
        stringlib::split_char<StrInstance>(sub, ss, 3, ',', -1),
        stringlib::rsplit<StrInstance>(sub, ss, 3, "::", 2, -1),
        stringlib::splitlines<StrInstance>(sub, ss, 3, 1),
    };
    for (OvObject *list : sub_results) {
        ASSERT_NE(list, nullptr);
        EXPECT_NE(OvList_GET_ITEM(list, 0), sub);
        EXPECT_EQ(items(list), Pieces{"abc"});
        Ov_DECREF(list);
    }
    // t serves merely as the separator object here. The searched text "x" does not occur, so the
    // whole text becomes the first item, and for a subclass that must be a new exact str.
    OvObject *parts = stringlib::partition<StrInstance>(sub, ss, 3, t, "x", 1);
    ASSERT_NE(parts, nullptr);
    EXPECT_NE(OvTuple_GET_ITEM(parts, 0), sub);
    EXPECT_TRUE(OvString_CheckExact(OvTuple_GET_ITEM(parts, 0)));
    EXPECT_EQ(text(OvTuple_GET_ITEM(parts, 0)), "abc");
    Ov_DECREF(parts);
    // None of the results may have kept a reference to the subclass object.
    EXPECT_EQ(Ov_REFCNT(sub), 1);
    Ov_DECREF(sub);
    Ov_DECREF(t);
}

TEST_F(StringlibObjects, Partition)
{
    OvObject *t = str("ab::cd::ef");
    const char *s = OvString_AS_STRING(t);
    OvObject *sep = str("::");  // a fresh object: the result holds this very one
    // The empty string is a shared object, so the tests below can compare by pointer to see that
    // no new one was built.
    OvObject *empty = str("");
    struct Case {
        bool right;
        const char *sep;
        // The separator itself is in neither part. For "d" at index 5 the head is "ab::c" and the
        // tail "::ef"; the right search for ":" takes the one at 7, so the head keeps the colon at
        // 6.
        const char *head, *tail;
    } cases[] = {
        {false, "::", "ab", "cd::ef"},
        {true, "::", "ab::cd", "ef"},
        {false, "ab", "", "::cd::ef"},
        {true, "ef", "ab::cd::", ""},
        {false, "d", "ab::c", "::ef"},
        {true, ":", "ab::cd:", "ef"},
    };
    for (const Case &c : cases) {
        Ov_ssize_t m = (Ov_ssize_t)strlen(c.sep);
        // The separator is passed twice: as an object, which goes into the result, and as units,
        // which are searched for. The template does not compare the two, so the middle item is the
        // "::" object even in the case that looks for "d".
        OvObject *r = c.right ? stringlib::rpartition<StrInstance>(t, s, 10, sep, c.sep, m)
                              : stringlib::partition<StrInstance>(t, s, 10, sep, c.sep, m);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(OvTuple_CheckExact(r));
        ASSERT_EQ(OvTuple_GET_SIZE(r), 3);
        EXPECT_EQ(text(OvTuple_GET_ITEM(r, 0)), c.head) << c.sep;
        EXPECT_EQ(OvTuple_GET_ITEM(r, 1), sep);
        EXPECT_EQ(text(OvTuple_GET_ITEM(r, 2)), c.tail) << c.sep;
        Ov_DECREF(r);
    }

    // Not found: the object itself and the shared empty string.
    OvObject *r = stringlib::partition<StrInstance>(t, s, 10, sep, "x", 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 0), t);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 1), empty);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 2), empty);
    Ov_DECREF(r);
    // When nothing is found, the right version puts the whole text last and the two empty strings
    // first, the reverse of partition().
    r = stringlib::rpartition<StrInstance>(t, s, 10, sep, "::x", 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 0), empty);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 1), empty);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 2), t);
    Ov_DECREF(r);
    // The results shared t and sep by reference. Once they are released, both counts must be back
    // at the one held by this test.
    EXPECT_EQ(Ov_REFCNT(t), 1);
    EXPECT_EQ(Ov_REFCNT(sep), 1);

    EXPECT_EQ(stringlib::partition<StrInstance>(t, s, 10, sep, "", 0), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "empty separator");
    EXPECT_EQ(stringlib::rpartition<StrInstance>(t, s, 10, sep, "", 0), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "empty separator");

    // Containment of one str in another.
    OvObject *cd = str("cd:");
    // The text comes first and the part looked for second; the third check swaps the two and must
    // fail. The empty string is contained in any text, itself included.
    EXPECT_EQ(stringlib::substring_contains<StrInstance>(t, cd), 1);
    EXPECT_EQ(stringlib::substring_contains<StrInstance>(t, empty), 1);
    EXPECT_EQ(stringlib::substring_contains<StrInstance>(cd, t), 0);
    EXPECT_EQ(stringlib::substring_contains<StrInstance>(empty, empty), 1);
    Ov_DECREF(cd);
    Ov_DECREF(empty);
    Ov_DECREF(sep);
    Ov_DECREF(t);
}

TEST_F(StringlibObjects, SplitLinesOfStr)
{
    struct Case {
        std::string in;
        // A CR directly followed by LF is one break, but LF followed by CR is two: "a\n\rb" has an
        // empty line in the middle. In "\r\r\n" the first CR stands alone and the other two bytes
        // form one break. A break at the end does not start another, empty line.
        Pieces plain, kept;
    } cases[] = {
        {"a\r\nb\rc\n", {"a", "b", "c"}, {"a\r\n", "b\r", "c\n"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}, {"a\r\n", "b\r", "c\n", "d"}},
        {"", {}, {}},
        {"\n\n", {"", ""}, {"\n", "\n"}},
        {"a\n\rb", {"a", "", "b"}, {"a\n", "\r", "b"}},
        {"\r\r\n", {"", ""}, {"\r", "\r\n"}},
        {"x\r", {"x"}, {"x\r"}},
        // Only LF and CR break a str: form feed, vertical tab and the separators 0x1C-0x1E
        // do not.
        {"a\fb\x0b" "c\x1c" "d\x1d" "e\x1e" "f\x85", {"a\fb\x0b" "c\x1c" "d\x1d" "e\x1e" "f\x85"},
         {"a\fb\x0b" "c\x1c" "d\x1d" "e\x1e" "f\x85"}},
    };
    for (const Case &c : cases) {
        OvObject *t = str(c.in);
        EXPECT_EQ(take(lines(t, 0)), c.plain) << "'" << c.in << "'";
        EXPECT_EQ(take(lines(t, 1)), c.kept) << "'" << c.in << "'";
        Ov_DECREF(t);
    }
}

TEST_F(StringlibObjects, Ucs2Instance)
{
    OvObject *owner = str("unused");  // stands for the text object; never reused here
    auto lines16 = [&](std::initializer_list<Ov_UCS2> units, int keepends) {
        std::vector<Ov_UCS2> v(units);
        // The zero is the readable unit behind the text and not part of it, so the length passed
        // below is one less than the vector's size.
        v.push_back(0);
        return take(stringlib::splitlines<Ucs2TestInstance>(owner, v.data(),
                                                            (Ov_ssize_t)v.size() - 1, keepends));
    };
    // A form feed splits 16-bit lines (and not a str, above).
    EXPECT_EQ(lines16({'a', 0x0C, 'b'}, 0), (Pieces{"a", "b"}));
    EXPECT_EQ(lines16({'a', 0x0B, 'b', 0x1C, 'c', 0x1D, 'd', 0x1E, 'e'}, 0),
              (Pieces{"a", "b", "c", "d", "e"}));
    // The kept break is shown by piece(): 0x85 stays a byte, while 0x2028 and 0x2029 both appear
    // as '#'.
    EXPECT_EQ(lines16({'a', 0x85, 'b', 0x2028, 'c', 0x2029, 'd'}, 1),
              (Pieces{"a\x85", "b#", "c#", "d"}));
    EXPECT_EQ(lines16({'a', '\r', '\n', 'b', '\r'}, 1), (Pieces{"a\r\n", "b\r"}));
    // Units that share the mask bits of the line breaks but are none.
    EXPECT_EQ(lines16({'a', 0x2008, 0x2009, 0x0105, 0x010A, 0x0D0D, 0x1F, 'b'}, 0),
              (Pieces{"a#####\x1f" "b"}));

    // The loop stops short of 0xFFFF because c has 16 bits: with <= it would wrap to 0 and run
    // forever. The last value is checked on its own after the loop.
    for (Ov_UCS2 c = 0; c < 0xFFFF; c++) {
        bool want = (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
                    c == 0x2028 || c == 0x2029;
        // A fatal check, so that an error in the table stops at the first wrong unit and does not
        // print thousands of lines.
        ASSERT_EQ(stringlib::ucs2_is_linebreak(c), want) << c;
    }
    EXPECT_FALSE(stringlib::ucs2_is_linebreak(0xFFFF));

    // The splits on 16-bit units: surrogates are plain units.
    std::vector<Ov_UCS2> s = {'a', 0x1C, 'b', ' ', 0xD800, 0xDC00, 'c', 0xD800, 0xDC00, 0};
    Ov_ssize_t n = (Ov_ssize_t)s.size() - 1;
    const Ov_UCS2 pair[] = {0xD800, 0xDC00};
    EXPECT_EQ(take(stringlib::split_whitespace<Ucs2TestInstance>(owner, s.data(), n, -1)),
              (Pieces{"a", "b", "##c##"}));
    EXPECT_EQ(take(stringlib::rsplit_whitespace<Ucs2TestInstance>(owner, s.data(), n, 1)),
              (Pieces{"a\x1c" "b", "##c##"}));
    // The text ends with the pair, so the last piece is empty. The 0x1C and the space stay inside
    // the first piece, since only the given separator cuts.
    EXPECT_EQ(take(stringlib::split<Ucs2TestInstance>(owner, s.data(), n, pair, 2, -1)),
              (Pieces{"a\x1c" "b ", "c", ""}));
    EXPECT_EQ(take(stringlib::rsplit<Ucs2TestInstance>(owner, s.data(), n, pair, 2, 1)),
              (Pieces{"a\x1c" "b ##c", ""}));
    // The separator is the second half of the pair alone. The first half stays at the end of the
    // piece before it and is shown as '#': units are compared without regard to pairs.
    EXPECT_EQ(take(stringlib::split_char<Ucs2TestInstance>(owner, s.data(), n, 0xDC00, -1)),
              (Pieces{"a\x1c" "b #", "c#", ""}));
    EXPECT_EQ(take(stringlib::rsplit_char<Ucs2TestInstance>(owner, s.data(), n, 0x1C, -1)),
              (Pieces{"a", "b ##c##"}));
    // Not found: a new piece of the whole text.
    EXPECT_EQ(take(stringlib::split_char<Ucs2TestInstance>(owner, s.data(), n, 0x2028, -1)),
              (Pieces{"a\x1c" "b ##c##"}));

    OvObject *sep = str("sep");
    // The last pair is found at 7, so the earlier one stays in the head as "##" and the tail is
    // empty.
    OvObject *r = stringlib::rpartition<Ucs2TestInstance>(owner, s.data(), n, sep, pair, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(OvTuple_GET_ITEM(r, 0)), "a\x1c" "b ##c");
    EXPECT_EQ(OvTuple_GET_ITEM(r, 1), sep);
    EXPECT_EQ(text(OvTuple_GET_ITEM(r, 2)), "");
    Ov_DECREF(r);
    Ov_DECREF(sep);
    Ov_DECREF(owner);
}

// ---- Find arguments, strip, justification, tab expansion, replace ----

TEST_F(StringlibObjects, ParseFindArgs)
{
    OvObject *sub = str("ab");
    struct Case {
        const char *format;  // value-building format of the argument tuple
        Ov_ssize_t start, end;
    };
    const Case cases[] = {
        {"(O)", 0, OV_SSIZE_T_MAX},
        {"(Oi)", 3, OV_SSIZE_T_MAX},
        {"(OOi)", 0, -2},
        {"(Oii)", -1, 7},
        {"(OOO)", 0, OV_SSIZE_T_MAX},
    };
    for (const Case &c : cases) {
        // The format string picks the branch: its third character tells whether a first bound is
        // given as an int, its fourth whether None is followed by an int. "(Oi)" takes the second
        // branch and uses only the start; the extra argument for the end is then ignored.
        OvObject *args = c.format[2] == ')'   ? Ov_BuildValue(c.format, sub)
                         : c.format[2] == 'i' ? Ov_BuildValue(c.format, sub, (int)c.start, (int)c.end)
                         : c.format[3] == 'i' ? Ov_BuildValue(c.format, sub, Ov_None, (int)c.end)
                                              : Ov_BuildValue(c.format, sub, Ov_None, Ov_None);
        ASSERT_NE(args, nullptr) << c.format;
        OvObject *got = nullptr;
        // The bounds begin at 99, a value no case expects, so a parser that left a default unset
        // would be noticed. Omitted bounds and None must both give 0 and OV_SSIZE_T_MAX.
        Ov_ssize_t start = 99, end = 99;
        EXPECT_EQ(stringlib::parse_find_args("find", args, &got, &start, &end), 1) << c.format;
        EXPECT_EQ(got, sub);
        EXPECT_EQ(start, c.start) << c.format;
        EXPECT_EQ(end, c.end) << c.format;
        Ov_DECREF(args);
    }

    // A long int bound is clamped; a bound of another type is refused.
    OvObject *big = OvLong_FromString("100000000000000000000000", nullptr, 10);
    OvObject *args = Ov_BuildValue("(OiO)", sub, 0, big);
    OvObject *got;
    Ov_ssize_t start, end;
    EXPECT_EQ(stringlib::parse_find_args("count", args, &got, &start, &end), 1);
    EXPECT_EQ(end, OV_SSIZE_T_MAX);
    Ov_DECREF(args);
    // The str is passed a second time as the start bound. The parser returns 0 with the error set,
    // and start and end are not looked at after that.
    args = Ov_BuildValue("(OO)", sub, sub);
    EXPECT_EQ(stringlib::parse_find_args("count", args, &got, &start, &end), 0);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "slice indices must be integers or None or have an __index__ method");
    Ov_DECREF(args);

    // The method name appears in argument errors, cut to 44 characters.
    std::string name(60, 'n');
    args = Ov_BuildValue("(OOOO)", sub, Ov_None, Ov_None, Ov_None);
    EXPECT_EQ(stringlib::parse_find_args(name.c_str(), args, &got, &start, &end), 0);
    EXPECT_EQ(error_text(OvExc_TypeError),
              std::string(44, 'n') + "() takes at most 3 arguments (4 given)");
    Ov_DECREF(args);
    args = OvTuple_New(0);
    EXPECT_EQ(stringlib::parse_find_args("startswith", args, &got, &start, &end), 0);
    EXPECT_EQ(error_text(OvExc_TypeError), "startswith() takes at least 1 argument (0 given)");
    Ov_DECREF(args);
    Ov_DECREF(big);
    Ov_DECREF(sub);
}

TEST(StringlibStrip, BoundsBySetAndPredicate)
{
    struct Case {
        const char *text, *set;
        int type;
        // The part that is kept, from start up to but not including end. When everything is
        // stripped the range is empty, and its place depends on the side: "aaaa" gives 4, 4 when
        // the left scan runs first, but 0, 0 when only the right side is stripped.
        Ov_ssize_t start, end;
    };
    const Case cases[] = {
        {"xxhixx", "x", stringlib::BOTHSTRIP, 2, 4},
        {"xxhixx", "x", stringlib::LEFTSTRIP, 2, 6},
        {"xxhixx", "x", stringlib::RIGHTSTRIP, 0, 4},
        {"abcba", "ab", stringlib::BOTHSTRIP, 2, 3},
        {"aaaa", "a", stringlib::BOTHSTRIP, 4, 4},
        {"aaaa", "a", stringlib::RIGHTSTRIP, 0, 0},
        {"abc", "", stringlib::BOTHSTRIP, 0, 3},
        {"", "a", stringlib::BOTHSTRIP, 0, 0},
        {"\xff" "a\xff", "\xff", stringlib::BOTHSTRIP, 1, 2},  // high bytes are members too
        {"\x7f" "a\x7f", "\xff", stringlib::BOTHSTRIP, 0, 3},
    };
    // The last case has 0x7F in the text and 0xFF in the set. They differ only in the top bit, so
    // nothing may be stripped unless whole units are compared.
    for (const Case &c : cases) {
        Ov_ssize_t n = (Ov_ssize_t)strlen(c.text), i, j;
        stringlib::strip_bounds(c.text, n, c.type,
                                stringlib::UnitSet<char>(c.set, (Ov_ssize_t)strlen(c.set)), &i, &j);
        EXPECT_EQ(i, c.start) << c.text << " / " << c.set << " / " << c.type;
        EXPECT_EQ(j, c.end) << c.text << " / " << c.set << " / " << c.type;
    }

    // 16-bit sets: units sharing a mask bit with a member are not members.
    const Ov_UCS2 set[] = {'a', 0x2028};
    const Ov_UCS2 text[] = {0x0161, 'a', 0x2028, 'b', 0x2008, 'a', 0};
    stringlib::UnitSet<Ov_UCS2> members(set, 2);
    EXPECT_TRUE(members('a'));
    EXPECT_TRUE(members(0x2028));
    EXPECT_FALSE(members(0x0161));
    EXPECT_FALSE(members(0x2008));
    Ov_ssize_t i, j;
    // The bounds count from the pointer passed, here text + 1. Its first two units are members and
    // go, 'b' at 2 stops the left scan, and 0x2008 at 3 stops the right one after the last 'a' is
    // removed.
    stringlib::strip_bounds(text + 1, 5, stringlib::BOTHSTRIP, members, &i, &j);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(j, 4);
    // Over the whole text the left scan stops at once on 0x0161, so only the final 'a' is
    // stripped.
    stringlib::strip_bounds(text, 6, stringlib::BOTHSTRIP, members, &i, &j);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(j, 5);

    // Any callable that takes a unit can replace the set. The blank between 'a' and 'b' stays,
    // because both scans stop at the first unit that is not a member.
    auto is_blank = [](char c) { return c == ' '; };
    stringlib::strip_bounds("  a b  ", 7, stringlib::BOTHSTRIP, is_blank, &i, &j);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(j, 5);
}

TEST_F(StringlibObjects, StripPadAndCenterObjects)
{
    OvObject *hi = str("xhix"), *sub = strsub("xhix");
    // The set is given as a C string and measured with strlen, so a NUL cannot be a member in
    // these cases.
    auto strip = [](OvObject *t, const char *set) {
        return stringlib::strip_set<StrInstance>(t, OvString_AS_STRING(t), OvString_GET_SIZE(t),
                                                 stringlib::BOTHSTRIP, set, (Ov_ssize_t)strlen(set));
    };
    OvObject *r = strip(hi, "y");
    EXPECT_EQ(r, hi);  // nothing removed: the object itself
    Ov_DECREF(r);
    // The same call on a subclass instance must give a new exact str with equal text, even though
    // nothing was removed.
    r = strip(sub, "y");
    EXPECT_NE(r, sub);
    EXPECT_TRUE(OvString_CheckExact(r));
    EXPECT_EQ(text(r), "xhix");
    Ov_DECREF(r);
    r = strip(hi, "x");
    EXPECT_EQ(text(r), "hi");
    Ov_DECREF(r);

    auto center = [](OvObject *t, Ov_ssize_t width, char fill) {
        return stringlib::center<StrInstance>(t, OvString_AS_STRING(t), OvString_GET_SIZE(t), width,
                                              fill);
    };
    auto zfill = [](OvObject *t, Ov_ssize_t width) {
        return stringlib::zfill<StrInstance>(t, OvString_AS_STRING(t), OvString_GET_SIZE(t), width);
    };
    struct Case {
        const char *text;
        Ov_ssize_t width;
        // Zero filling keeps a leading sign in front: "-42" at width 5 becomes "-0042". For
        // centering, "ab" at width 5 has three spaces to share and puts two on the left, while
        // "abc" at width 4 puts its single one on the right.
        const char *centered, *zfilled;
    };
    const Case cases[] = {
        {"abc", 4, "abc ", "0abc"},  // even width: the odd space goes right
        {"ab", 5, "  ab ", "000ab"}, // odd width: it goes left
        {"ab", 6, "  ab  ", "0000ab"},
        {"-42", 5, " -42 ", "-0042"},
        {"+", 5, "  +  ", "+0000"},
        {"", 3, "***", "000"},
        {"abc", 2, "abc", "abc"},
        {"abc", -1, "abc", "abc"},
    };
    for (const Case &c : cases) {
        OvObject *t = str(c.text);
        // The empty text is filled with '*' so that one case shows that the fill unit passed in is
        // used, and not a fixed space.
        OvObject *got = center(t, c.width, c.text[0] ? ' ' : '*');
        EXPECT_EQ(text(got), c.centered) << c.text << " " << c.width;
        // An exact str that is already wide enough must come back as the same object. This also
        // covers a negative width, which asks for no padding.
        if ((Ov_ssize_t)strlen(c.text) >= c.width) {
            EXPECT_EQ(got, t);
        }
        Ov_DECREF(got);
        got = zfill(t, c.width);
        EXPECT_EQ(text(got), c.zfilled) << c.text << " " << c.width;
        Ov_DECREF(got);
        Ov_DECREF(t);
    }
    // A subclass long enough already still gets a new exact str.
    r = center(sub, 2, ' ');
    EXPECT_NE(r, sub);
    EXPECT_TRUE(OvString_CheckExact(r));
    Ov_DECREF(r);
    // The two numbers after the length are the left and right margins. A negative margin counts as
    // 0, so nothing is added, but the subclass still has to be copied into an exact str.
    r = stringlib::pad<StrInstance>(sub, OvString_AS_STRING(sub), 4, -3, 0, '*');
    EXPECT_NE(r, sub);
    EXPECT_EQ(text(r), "xhix");
    Ov_DECREF(r);
    r = stringlib::pad<StrInstance>(hi, OvString_AS_STRING(hi), 4, 2, 1, '*');
    EXPECT_EQ(text(r), "**xhix*");
    Ov_DECREF(r);
    Ov_DECREF(hi);
    Ov_DECREF(sub);
}

TEST(StringlibExpandTabs, LengthsAndText)
{
    struct Case {
        const char *text;
        int tabsize;
        const char *want;
    };
    const Case cases[] = {
        {"a\tb", 8, "a       b"},
        {"a\tbc\td", 4, "a   bc  d"},
        {"\t\t", 2, "    "},
        {"ab\ncd\te", 4, "ab\ncd  e"},   // the column restarts after LF
        {"abc\r\tx", 4, "abc\r    x"},   // and after CR
        {"a\tb", 0, "ab"},
        {"a\tb", -3, "ab"},
        {"", 8, ""},
        {"abcd\t", 4, "abcd    "},
    };
    for (const Case &c : cases) {
        Ov_ssize_t n = (Ov_ssize_t)strlen(c.text);
        // The work takes two passes: one computes the length, the other writes into a buffer of
        // that size. In "a\tbc\td" with tab size 4 the first tab fills columns 1 to 3 and the
        // second columns 6 and 7, which gives 9 characters.
        Ov_ssize_t size = stringlib::expandtabs_length(c.text, n, c.tabsize);
        // Fatal, because the buffer is sized by this number and a wrong one would make the checks
        // below meaningless. A tab at a column that is already a multiple of the tab size adds a
        // full step, as "abcd\t" shows, and a size of 0 or less removes tabs.
        ASSERT_EQ(size, (Ov_ssize_t)strlen(c.want)) << c.text;
        std::string out((size_t)size, '?');
        EXPECT_TRUE(stringlib::expandtabs_write(c.text, n, c.tabsize, out.data(), size));
        EXPECT_EQ(out, c.want);
        // Too little room is refused, never overrun.
        if (size > 0) {
            std::string small((size_t)size - 1, '?');
            EXPECT_FALSE(stringlib::expandtabs_write(c.text, n, c.tabsize, small.data(), size - 1));
        }
    }
    // A 16-bit unit takes one column whatever its value. The first tab fills columns 1 to 3,
    // 0x2028 stands at 4, and the second tab fills 5 to 7, so 'b' is the ninth unit.
    const Ov_UCS2 u[] = {'a', '\t', 0x2028, '\t', 'b'};
    Ov_UCS2 out[9];
    ASSERT_EQ(stringlib::expandtabs_length(u, 5, 4), 9);
    ASSERT_TRUE(stringlib::expandtabs_write(u, 5, 4, out, 9));
    const Ov_UCS2 want[] = {'a', ' ', ' ', ' ', 0x2028, ' ', ' ', ' ', 'b'};
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(out[k], want[k]) << k;
}

// A 16-bit instance whose objects are str blocks holding the raw units, for the templates
// that write units.
struct Ucs2RawInstance {
    using Unit = Ov_UCS2;
    static OvObject *piece(const Unit *s, Ov_ssize_t n)
    {
        // Sizes of the str are in bytes and two bytes hold one unit, so the length is doubled here
        // and halved again when the tests read the units back.
        return OvString_FromStringAndSize((const char *)s, n * 2);
    }
    // Allows the owner to be returned as the result, so the last check of the replace test can
    // recognize an unchanged text by its pointer.
    static bool reuse_whole(OvObject *) { return true; }
    static OvObject *alloc(Ov_ssize_t n, Unit **units)
    {
        // With a null source the block is created at its size but without content. The template
        // has to write all n units through the pointer handed out; on failure that pointer is left
        // unset and null is returned.
        OvObject *s = OvString_FromStringAndSize(nullptr, n * 2);
        if (s != nullptr)
            *units = (Unit *)OvString_AS_STRING(s);
        return s;
    }
};

TEST_F(StringlibObjects, Replace)
{
    auto replace = [](OvObject *t, const char *from, const char *to, Ov_ssize_t count) {
        return stringlib::replace<StrInstance>(t, OvString_AS_STRING(t), OvString_GET_SIZE(t), from,
                                               (Ov_ssize_t)strlen(from), to, (Ov_ssize_t)strlen(to),
                                               count);
    };
    struct Case {
        const char *text, *from, *to;
        // A negative count means no limit. With an empty pattern there are n + 1 places for the
        // new text, so "abc" takes at most 4 and a count of 9 changes nothing more. An empty text
        // with an empty pattern gives "x" for -1 but is returned unchanged for a count of 1.
        Ov_ssize_t count;
        const char *want;
        bool same;  // the receiver itself
    };
    const Case cases[] = {
        // interleave
        {"abc", "", "-", -1, "-a-b-c-", false},
        {"abc", "", "-", 2, "-a-bc", false},
        {"abc", "", "<>", 4, "<>a<>b<>c<>", false},
        {"abc", "", "<>", 9, "<>a<>b<>c<>", false},
        {"", "", "x", -1, "x", false},
        {"", "", "x", 1, "", true},
        {"abc", "", "", -1, "abc", true},
        {"", "a", "x", -1, "", true},
        // delete one byte / a substring
        {"aaaa", "a", "", 2, "aa", false},
        {"abacad", "a", "", -1, "bcd", false},
        {"bcd", "a", "", -1, "bcd", true},
        {"xabyabz", "ab", "", -1, "xyz", false},
        {"xabyabz", "ab", "", 1, "xyabz", false},
        {"xyz", "ab", "", -1, "xyz", true},
        // same length
        {"abca", "a", "x", -1, "xbcx", false},
        {"abca", "a", "x", 1, "xbca", false},
        {"bcd", "a", "x", -1, "bcd", true},
        {"abcabcab", "ab", "XY", -1, "XYcXYcXY", false},
        {"abcabcab", "ab", "XY", 2, "XYcXYcab", false},
        {"aaaa", "aa", "bb", -1, "bbbb", false},
        {"xyz", "ab", "XY", -1, "xyz", true},
        // one byte by a longer text, substring by another length
        {"a.b.c", ".", "--", -1, "a--b--c", false},
        {"a.b.c", ".", "--", 1, "a--b.c", false},
        {"abc", ".", "--", -1, "abc", true},
        {"aaaa", "aa", "b", -1, "bb", false},
        {"aaaaa", "aa", "b", -1, "bba", false},
        {"xabyab", "ab", "QRS", -1, "xQRSyQRS", false},
        {"xabyab", "ab", "QRS", 1, "xQRSyab", false},
        {"xyz", "ab", "QRS", -1, "xyz", true},
        // count 0
        {"abc", "b", "x", 0, "abc", true},
    };
    for (const Case &c : cases) {
        OvObject *t = str(c.text);
        // Matches are taken from the left and do not overlap: in "aaaaa" the pattern "aa" is
        // replaced at 0 and 2, and the last 'a' remains, which gives "bba".
        OvObject *r = replace(t, c.from, c.to, c.count);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(text(r), c.want) << c.text << " " << c.from << " " << c.to << " " << c.count;
        EXPECT_TRUE(OvString_CheckExact(r));
        // Identity is checked only where nothing changes. The flag set to false makes no claim
        // about the pointer.
        if (c.same) {
            EXPECT_EQ(r, t) << c.text << " " << c.from << " " << c.to;
        }
        // The result carries its own reference even when it is t itself, so both releases are
        // needed.
        Ov_DECREF(r);
        Ov_DECREF(t);

        // A subclass receiver never comes back as itself.
        OvObject *s = strsub(c.text);
        r = replace(s, c.from, c.to, c.count);
        ASSERT_NE(r, nullptr);
        EXPECT_NE(r, s);
        EXPECT_TRUE(OvString_CheckExact(r));
        EXPECT_EQ(text(r), c.want);
        Ov_DECREF(r);
        Ov_DECREF(s);
    }

    // Results too long for the size type are refused before allocation.
    OvObject *t = str("ab");
    // The lengths passed here are far larger than the literals behind them, so the overflow test
    // must come before any byte is copied. Two units have three places for the new text, and three
    // times half the maximum does not fit.
    OvObject *r = stringlib::detail::replace_interleave<StrInstance>("ab", 2, "x",
                                                                      OV_SSIZE_T_MAX / 2,
                                                                      OV_SSIZE_T_MAX);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "replace string is too long");
    // The one 'a' is replaced by a text of the maximum length while 'b' stays, which makes the
    // result one larger than the size type can hold.
    r = stringlib::detail::replace_unit<StrInstance>(t, "ab", 2, 'a', "xy", OV_SSIZE_T_MAX,
                                                     OV_SSIZE_T_MAX);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "replace string is too long");
    // Both matches grow to half the maximum plus 10, so together they exceed the limit. Here the
    // overflow arises from the number of matches, as a single replacement would still fit.
    r = stringlib::detail::replace_substring<StrInstance>(t, "abab", 4, "ab", 2, "xy",
                                                          OV_SSIZE_T_MAX / 2 + 10, OV_SSIZE_T_MAX);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "replace string is too long");
    Ov_DECREF(t);

    // 16-bit units.
    auto units = [](OvObject *r) {
        // Copies the units out of the byte block and then releases the object, so the result of
        // replace() can be passed in directly. The object must not be used afterwards.
        std::vector<Ov_UCS2> v((size_t)OvString_GET_SIZE(r) / 2);
        memcpy(v.data(), OvString_AS_STRING(r), v.size() * 2);
        Ov_DECREF(r);
        return v;
    };
    OvObject *owner = str("unused");
    const Ov_UCS2 s16[] = {'a', 0x4E00, 'a', 0x4E01, 0};
    const Ov_UCS2 a16[] = {'a'}, pair16[] = {0x4E00, 'a'}, to16[] = {0xFFFF, 0xD800};
    // One unit becomes two at both places, so four units grow to six. 0xFFFF and a lone surrogate
    // are written like any other unit.
    EXPECT_EQ(units(stringlib::replace<Ucs2RawInstance>(owner, s16, 4, a16, 1, to16, 2, -1)),
              (std::vector<Ov_UCS2>{0xFFFF, 0xD800, 0x4E00, 0xFFFF, 0xD800, 0x4E01}));
    // Only the first unit of to16 is used, so the pair at index 1 shrinks to one unit and the
    // result has three.
    EXPECT_EQ(units(stringlib::replace<Ucs2RawInstance>(owner, s16, 4, pair16, 2, to16, 1, -1)),
              (std::vector<Ov_UCS2>{'a', 0xFFFF, 0x4E01}));
    // A pattern length of 0 makes this the empty pattern, whatever the array holds. The limit of 2
    // puts the new unit before the first two units only.
    EXPECT_EQ(units(stringlib::replace<Ucs2RawInstance>(owner, s16, 4, pair16, 0, to16, 1, 2)),
              (std::vector<Ov_UCS2>{0xFFFF, 'a', 0xFFFF, 0x4E00, 'a', 0x4E01}));
    // The pattern does not occur, so the owner comes back with a new reference, although its bytes
    // are not the units searched. Both references are released below.
    OvObject *same = stringlib::replace<Ucs2RawInstance>(owner, s16, 4, to16, 2, a16, 1, -1);
    EXPECT_EQ(same, owner);
    Ov_DECREF(same);
    Ov_DECREF(owner);
}

}  // namespace
