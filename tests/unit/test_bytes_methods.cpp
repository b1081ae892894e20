// Locale-independent byte classes, case maps, class predicates and case conversions.
#include <gtest/gtest.h>
#include <string>
#include "Orvane.h"

namespace {

TEST(BytesClasses, TableWords)
{
    int counts[0x20] = {};
    for (int c = 0; c < 256; c++) {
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
    EXPECT_EQ(Ov_TOLOWER((char)0xC9), 0xC9);
    EXPECT_EQ(Ov_TOUPPER('q'), 'Q');
}

using Conversion = void (*)(char *, const char *, Ov_ssize_t);

std::string convert(Conversion f, const std::string &s)
{
    std::string out(s.size(), '#');
    f(&out[0], s.data(), (Ov_ssize_t)s.size());
    return out;
}

TEST(BytesConversions, Rules)
{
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
        f(&out, "x", 0);
        EXPECT_EQ(out, '#');
    }
}

}  // namespace
