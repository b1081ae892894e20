// The UTF-7 codec's C interface: the encoder's choice of direct characters, and the decoder's
// consumed count and error resumption.
#include "codecfixture.h"

namespace {

class Utf7 : public RecordingCodecTest {
protected:
    static std::string enc(std::initializer_list<Ov_UCS2> units, int setO, int ws)
    {
        std::vector<Ov_UCS2> v(units);
        OvObject *r = OvUnicode_EncodeUTF7(v.data(), (Ov_ssize_t)v.size(), setO, ws, nullptr);
        if (r == nullptr)
            return "<null>";
        std::string s(OvString_AS_STRING(r), OvString_GET_SIZE(r));
        Ov_DECREF(r);
        return s;
    }
};

TEST_F(Utf7, OptionalCharactersInBase64WhenAsked)
{
    const struct {
        std::initializer_list<Ov_UCS2> in;
        int setO, ws;
        const char *out;
    } cases[] = {
        {{' '}, 0, 1, "+ACA-"},
        {{' '}, 0, 0, " "},
        {{'a', ' ', 'b'}, 1, 1, "a+ACA-b"},
        {{'!', '\t'}, 0, 1, "!+AAk-"},
        {{'!', '\t'}, 1, 0, "+ACE\t"},
        {{'!', '~', '!'}, 1, 0, "+ACEAfgAh-"},
        {{'a', '!', '-'}, 1, 0, "a+ACE--"},
        {{'+', '~', '+'}, 1, 1, "+-+AH4AKw-"},
        {{}, 1, 1, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(enc(c.in, c.setO, c.ws), c.out) << c.out;
}

TEST_F(Utf7, ConsumedCountAndResumption)
{
    const struct {
        const char *in;
        const char *out;
        Ov_ssize_t consumed;
    } cases[] = {
        {"+AGE", "", 0},
        {"ab+AGEAYg", "ab", 2},
        {"ab+AGE-c+", "abac", 8},
        {"+2D3eAA", "", 0},
        {"+-", "+", 2},
        {"", "", 0},
    };
    for (const auto &c : cases) {
        Ov_ssize_t consumed = -1;
        EXPECT_EQ(take_u(OvUnicode_DecodeUTF7Stateful(c.in, (Ov_ssize_t)strlen(c.in), nullptr,
                                                      &consumed)),
                  c.out)
            << c.in;
        EXPECT_EQ(consumed, c.consumed) << c.in;
    }
    // An error inside a shift sequence leaves it; the handler's position is where decoding
    // goes on, outside any sequence.
    EXPECT_EQ(take_u(OvUnicode_DecodeUTF7("+AG!+AGF\x80.", 10, "rec")), "?a?.");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "partial character in shift sequence (0, 4)");
    EXPECT_EQ(seen[1], "non-zero padding bits in shift sequence (4, 9)");
    seen.clear();
    // The end of the input inside a sequence with bits left over is reported once.
    EXPECT_EQ(take_u(OvUnicode_DecodeUTF7("x+2D0", 5, "rec")), "x?");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "unterminated shift sequence (1, 5)");
}

}  // namespace
