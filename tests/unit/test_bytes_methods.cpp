// Locale-independent byte classes, case maps, class predicates and case conversions.
#include <gtest/gtest.h>
#include <string>
#include "Orvane.h"

namespace {

TEST(BytesClasses, TableWords)
{
    // Indexed by the low five bits of a table word, which keeps the index below 0x20 whatever the
    // word holds.
    int counts[0x20] = {};
    for (int c = 0; c < 256; c++) {
        // The bits add up: 0x01 lowercase, 0x02 uppercase, 0x04 digit, 0x08 space, 0x10 hex digit.
        // So 'A' to 'F' give 0x02 + 0x10 = 0x12, and '0' to '9' give 0x04 + 0x10 = 0x14.
        uint32_t want = 0;
        if (c >= '0' && c <= '9')
            want = 0x14;
        else if (c >= 'A' && c <= 'F')
            want = 0x12;
        else if (c >= 'G' && c <= 'Z')
            want = 0x02;
        else if (c >= 'a' && c <= 'f')
            want = 0x11;
        else if (c >= 'g' && c <= 'z')
            want = 0x01;
        else if ((c >= 9 && c <= 13) || c == 32)
            want = 0x08;
        EXPECT_EQ(_Ov_ctype_table[c], want) << "byte " << c;
        counts[_Ov_ctype_table[c] & 0x1F]++;
    }
    EXPECT_EQ(counts[0x14], 10);
    EXPECT_EQ(counts[0x12], 6);
    EXPECT_EQ(counts[0x02], 20);
    EXPECT_EQ(counts[0x11], 6);
    EXPECT_EQ(counts[0x01], 20);
    EXPECT_EQ(counts[0x08], 6);
    // The classes above hold 10 + 6 + 20 + 6 + 20 + 6 = 68 bytes; the other 188 have no bit set.
    EXPECT_EQ(counts[0x00], 256 - 68);
    for (int c = 128; c < 256; c++)
        EXPECT_EQ(_Ov_ctype_table[c], 0u);
    EXPECT_TRUE(Ov_ISSPACE('\v'));
    EXPECT_FALSE(Ov_ISSPACE(0x85));
    EXPECT_FALSE(Ov_ISSPACE((char)0xA0));  // a plain char from 0x80 up is read unsigned
    EXPECT_TRUE(Ov_ISXDIGIT('f'));
    EXPECT_FALSE(Ov_ISXDIGIT('g'));
    EXPECT_TRUE(Ov_ISALNUM('Z'));
    EXPECT_FALSE(Ov_ISALPHA('5'));
}

TEST(BytesClasses, CaseMaps)
{
    for (int c = 0; c < 256; c++) {
        int lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        int upper = (c >= 'a' && c <= 'z') ? c - 32 : c;
        EXPECT_EQ(_Ov_ctype_tolower[c], lower) << "byte " << c;
        EXPECT_EQ(_Ov_ctype_toupper[c], upper) << "byte " << c;
    }
    // Where char is signed this argument is negative, so the expected 0xC9 shows that it is read
    // as an unsigned byte and that the result is not negative either.
    EXPECT_EQ(Ov_TOLOWER((char)0xC9), 0xC9);
    EXPECT_EQ(Ov_TOUPPER('q'), 'Q');
}

using Conversion = void (*)(char *, const char *, Ov_ssize_t);

std::string convert(Conversion f, const std::string &s)
{
    // Filled with '#' so that a byte the conversion leaves unwritten shows up in the comparison.
    std::string out(s.size(), '#');
    f(&out[0], s.data(), (Ov_ssize_t)s.size());
    return out;
}

TEST(BytesConversions, Rules)
{
    // Title case starts a new word after any byte that is not an ASCII letter, digits and 0xE9
    // included: "2nd" becomes "2Nd". Capitalize raises only the very first byte and lowers the
    // rest, so "1AB c" becomes "1ab c". The literal is split after \xe9 because the b that follows
    // would be read as another hex digit.
    struct Case {
        Conversion f;
        const char *name, *in, *out;
    } cases[] = {
        {_OvBytes_Title, "title", "hello wORLD 2nd", "Hello World 2Nd"},
        {_OvBytes_Title, "title", "a\xe9" "b-C'd", "A\xe9" "B-C'D"},
        {_OvBytes_Title, "title", "ABC", "Abc"},
        {_OvBytes_Capitalize, "capitalize", "hELLO", "Hello"},
        {_OvBytes_Capitalize, "capitalize", "1AB c", "1ab c"},
        {_OvBytes_SwapCase, "swapcase", "aB1\xe9z", "Ab1\xe9Z"},
        {_OvBytes_Upper, "upper", "ab\xe9Z", "AB\xe9Z"},
        {_OvBytes_Lower, "lower", "Q", "q"},
        {_OvBytes_Lower, "lower", "ABC xyz \xc9", "abc xyz \xc9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(convert(c.f, c.in), c.out) << c.name << " of '" << c.in << "'";

    // Length 0 writes nothing.
    for (Conversion f : {_OvBytes_Lower, _OvBytes_Upper, _OvBytes_Title, _OvBytes_Capitalize,
                         _OvBytes_SwapCase}) {
        char out = '#';
        // The source does hold a byte, so a conversion that handled its first byte before testing
        // the length would overwrite the '#'.
        f(&out, "x", 0);
        EXPECT_EQ(out, '#');
    }
}

using Predicate = OvObject *(*)(const char *, Ov_ssize_t);

// The predicate's answer as 1 / 0; checks that it is a new reference to True or False.
int ask(Predicate f, const std::string &s)
{
    OvObject *r = f(s.data(), (Ov_ssize_t)s.size());
    // Compares addresses, so another object that is merely equal to True or False does not pass.
    EXPECT_TRUE(r == Ov_True || r == Ov_False);
    int v = r == Ov_True;
    Ov_DECREF(r);
    return v;
}

TEST(BytesPredicates, Classes)
{
    Predicate all[] = {_OvBytes_IsSpace, _OvBytes_IsAlpha, _OvBytes_IsAlnum, _OvBytes_IsDigit,
                       _OvBytes_IsLower, _OvBytes_IsUpper, _OvBytes_IsTitle};
    // An empty string belongs to no class, although no byte in it breaks a rule.
    for (Predicate f : all)
        EXPECT_EQ(ask(f, ""), 0);

    // Single bytes against the classes of the table, for every byte value.
    for (int c = 0; c < 256; c++) {
        // Built with a count so that byte 0 makes a string of length 1; from a C string it would
        // be empty.
        std::string b(1, (char)c);
        bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        bool digit = c >= '0' && c <= '9', space = (c >= 9 && c <= 13) || c == 32;
        EXPECT_EQ(ask(_OvBytes_IsSpace, b), space) << c;
        EXPECT_EQ(ask(_OvBytes_IsAlpha, b), lower || upper) << c;
        EXPECT_EQ(ask(_OvBytes_IsAlnum, b), lower || upper || digit) << c;
        EXPECT_EQ(ask(_OvBytes_IsDigit, b), digit) << c;
        EXPECT_EQ(ask(_OvBytes_IsLower, b), lower) << c;
        EXPECT_EQ(ask(_OvBytes_IsUpper, b), upper) << c;
        // A lone lowercase letter is not title case, since lowercase may only follow another
        // letter.
        EXPECT_EQ(ask(_OvBytes_IsTitle, b), upper) << c;
    }

    // The case predicates skip bytes that are not letters but need at least one letter: "a1" is
    // lower, "123" is not. For istitle an uppercase letter must follow a non-letter or the start,
    // and a lowercase one must follow a letter: "1A" passes, "AB" fails at B, and "Ab cd" fails at
    // c.
    struct Case {
        Predicate f;
        const char *name, *in;
        int want;
    } cases[] = {
        {_OvBytes_IsSpace, "isspace", " \t\n\r\x0b\x0c", 1},
        {_OvBytes_IsSpace, "isspace", "  \xa0", 0},
        {_OvBytes_IsAlpha, "isalpha", "abcXYZ", 1},
        {_OvBytes_IsAlpha, "isalpha", "ab1", 0},
        {_OvBytes_IsAlnum, "isalnum", "ab1Z9", 1},
        {_OvBytes_IsAlnum, "isalnum", "ab 1", 0},
        {_OvBytes_IsDigit, "isdigit", "0123456789", 1},
        {_OvBytes_IsDigit, "isdigit", "12a", 0},
        {_OvBytes_IsLower, "islower", "123", 0},
        {_OvBytes_IsLower, "islower", "a1", 1},
        {_OvBytes_IsLower, "islower", "aB", 0},
        {_OvBytes_IsLower, "islower", "\xe9z", 1},
        {_OvBytes_IsUpper, "isupper", "A1 ", 1},
        {_OvBytes_IsUpper, "isupper", "Ab", 0},
        {_OvBytes_IsUpper, "isupper", "12", 0},
        {_OvBytes_IsTitle, "istitle", "Ab Cd", 1},
        {_OvBytes_IsTitle, "istitle", "AB", 0},
        {_OvBytes_IsTitle, "istitle", "aB", 0},
        {_OvBytes_IsTitle, "istitle", "1A", 1},
        {_OvBytes_IsTitle, "istitle", "a", 0},
        {_OvBytes_IsTitle, "istitle", "A", 1},
        {_OvBytes_IsTitle, "istitle", "12", 0},
        {_OvBytes_IsTitle, "istitle", "Hello World 2Nd", 1},
        {_OvBytes_IsTitle, "istitle", "A\xe9" "B", 1},
        {_OvBytes_IsTitle, "istitle", "Ab cd", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ask(c.f, c.in), c.want) << c.name << " of '" << c.in << "'";
}

}  // namespace
