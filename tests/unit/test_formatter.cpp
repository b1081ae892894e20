// The format-specification mini-language: parsing, the number layout with grouping and
// padding, and the renderers of str, int, long, float and complex.
#include "numfixture.h"
#include <clocale>
#include <vector>

namespace {

// Gives the table tests below a single helper, fmt(), which turns a success and a failure alike
// into a string, so one table can hold both outcomes.
class FormatterTest : public NumTest {
protected:
    // format(value, spec) through the renderer of the value's type; the value is released.
    static std::string fmt(OvObject *value, const std::string &spec)
    {
        OvObject *r;
        // The checks are for exact types, and whatever is not an int, long, float or complex falls
        // through to the text renderer. A new numeric type needs its own branch here.
        if (OvInt_CheckExact(value))
            r = _OvInt_FormatAdvanced(value, spec.data(), (Ov_ssize_t)spec.size());
        else if (OvLong_CheckExact(value))
            r = _OvLong_FormatAdvanced(value, spec.data(), (Ov_ssize_t)spec.size());
        else if (OvFloat_CheckExact(value))
            r = _OvFloat_FormatAdvanced(value, spec.data(), (Ov_ssize_t)spec.size());
        else if (OvComplex_CheckExact(value))
            r = _OvComplex_FormatAdvanced(value, spec.data(), (Ov_ssize_t)spec.size());
        else
            r = _OvBytes_FormatAdvanced(value, spec.data(), (Ov_ssize_t)spec.size());
        // Takes over the caller's reference on success and failure alike, so a value can be passed
        // only once. A test that needs its object again has to go through call() or
        // OvObject_Format() instead.
        Ov_DECREF(value);
        if (r == nullptr) {
            OvObject *exc = pending();
            // Exception types are compared by identity, so a subclass of one of these shows up as
            // "other". The type is determined before error_text() fetches the message.
            std::string kind = exc == OvExc_ValueError      ? "ValueError"
                               : exc == OvExc_OverflowError ? "OverflowError"
                               : exc == OvExc_MemoryError   ? "MemoryError"
                                                            : "other";
            return kind + ": " + error_text();
        }
        return take_text(r);
    }
};

// One table row. The value is an owned reference that fmt() consumes, so a table can be walked
// only once.
struct Case {
    OvObject *value;
    const char *spec;
    // The rendered text, or "Kind: message" in the form fmt() builds when the renderer fails.
    const char *want;
};

}  // namespace

TEST_F(FormatterTest, IntegersAndGrouping)
{
    // Sign and prefix count towards the width: -255 with "#010x" gives "-0x00000ff", ten
    // characters. Grouping is by three digits in decimal but by four in x, b and o. Zero fill is
    // grouped too: 1234 with "08," would be ",001,234" at exactly eight, so one more zero makes it
    // nine wide, while "07_" fits exactly. In "<<3" the first "<" is the fill and the second the
    // alignment. Centring puts the odd fill character on the right.
    std::vector<Case> cases = {
        {I(1234567), ",", "1,234,567"},
        {I(1234567), "_", "1_234_567"},
        {I(255), "_x", "ff"},
        {L(0xdeadbeef), "_x", "dead_beef"},
        {I(255), "_b", "1111_1111"},
        {I(32768), "_o", "10_0000"},
        {I(123), "+08", "+0000123"},
        {I(123), "=+8", "+    123"},
        {I(123), "*^9", "***123***"},
        {I(123), "*^8", "**123***"},
        {I(5), "<<3", "5<<"},
        {I(255), "#x", "0xff"},
        {I(255), "#X", "0XFF"},
        {I(-255), "#b", "-0b11111111"},
        {I(-255), "#o", "-0o377"},
        {I(255), "X", "FF"},
        {I(-255), "08x", "-00000ff"},
        {I(-255), "#010x", "-0x00000ff"},
        {I(65), "c", "A"},
        {I(65), "^3c", " A "},
        {I(0), "", "0"},
        {I(-5), " d", "-5"},
        {I(5), " d", " 5"},
        {I(5), "-d", "5"},
        {I(1234), "08,", "0,001,234"},
        {I(1234), "07_", "001_234"},
        {I(-1234567), "_d", "-1_234_567"},
        {L(123456789012LL), ",", "123,456,789,012"},
        {L(-5), "+d", "-5"},
        {L(12), "", "12"},
        {Lt("123456789012345678901234567890"), "_", "123_456_789_012_345_678_901_234_567_890"},
        {I(5), ".2f", "5.00"},
        {I(5), "%", "500.000000%"},
        {L(5), "e", "5.000000e+00"},
        {I(1234), "n", "1234"},
    };
    for (Case &c : cases) {
        std::string spec = c.spec;
        // The spec is printed to identify the failing row. EXPECT rather than ASSERT lets the
        // remaining rows run, and so be released.
        EXPECT_EQ(fmt(c.value, spec), c.want) << spec;
    }
}

TEST_F(FormatterTest, IntegerRefusals)
{
    // Some refusals depend on the type code: ".2" fails here, yet ".2f" on an int is accepted
    // above because it renders as a float. Likewise "," is refused with x while "_" is allowed. A
    // repeated ",," gets the same message as a mix of both separators.
    std::vector<Case> cases = {
        {I(256), "c", "OverflowError: %c arg not in range(0x100)"},
        {I(-1), "c", "OverflowError: %c arg not in range(0x100)"},
        {I(65), "+c", "ValueError: Sign not allowed with integer format specifier 'c'"},
        {I(5), ".2", "ValueError: Precision not allowed in integer format specifier"},
        {I(5), "z", "ValueError: Unknown format code 'z' for object of type 'int'"},
        {L(5), "s", "ValueError: Unknown format code 's' for object of type 'long'"},
        {I(5), "dd", "ValueError: Invalid conversion specification"},
        {I(5), "1.", "ValueError: Format specifier missing precision"},
        {I(5), "99999999999999999999", "ValueError: Too many decimal digits in format string"},
        {I(5), ".99999999999999999999", "ValueError: Too many decimal digits in format string"},
        {I(255), ",x", "ValueError: Cannot specify ',' or '_' with 'x'."},
        {I(5), ",_", "ValueError: Cannot specify both ',' and '_'."},
        {I(5), "_,", "ValueError: Cannot specify both ',' and '_'."},
        {I(5), ",,", "ValueError: Cannot specify both ',' and '_'."},
        {I(5), "_n", "ValueError: Cannot specify ',' or '_' with 'n'."},
        {I(5), ",c", "ValueError: Cannot specify ',' or '_' with 'c'."},
    };
    for (Case &c : cases) {
        std::string spec = c.spec;
        EXPECT_EQ(fmt(c.value, spec), c.want) << spec;
    }
}

TEST_F(FormatterTest, Floats)
{
    // Without a type code a whole float keeps its ".0", which "g" drops. Grouped zero fill covers
    // the integer digits only: -1234.5 with "012,.1f" gives "-0,001,234.5", exactly twelve
    // characters. Infinity is zero-filled like a number, and 1e16 has no digits to group once it
    // is in exponent form. 2.5 with ".0f" is an exact tie and goes to the even digit, 2.
    std::vector<Case> cases = {
        {F(0.5), "%", "50.000000%"},
        {F(1e22), "", "1e+22"},
        {F(1.0), "", "1.0"},
        {F(1.0), "g", "1"},
        {F(1.0), "<6", "1.0   "},
        {F(1234.5), "_.2f", "1_234.50"},
        {F(-1234.5), "012,.1f", "-0,001,234.5"},
        {F(1234567.125), ",f", "1,234,567.125000"},
        {F(1234567.0), ",", "1,234,567.0"},
        {F(1e16), ",", "1e+16"},
        {F(-0.0), "", "-0.0"},
        {F(-0.0), "+", "-0.0"},
        {F(0.25), "+.1%", "+25.0%"},
        {F(3.14159), "^10.3", "   3.14   "},
        {F(3.14159), "=+10.2f", "+     3.14"},
        {F(HUGE_VAL), "010", "0000000inf"},
        {F(-HUGE_VAL), "F", "-INF"},
        {F(std::nan("")), "E", "NAN"},
        {F(12345.678), "E", "1.234568E+04"},
        {F(12345.678), ".3", "1.23e+04"},
        {F(12345.678), "n", "12345.7"},
        {F(2.5), ".0f", "2"},
        {F(1.5), " ", " 1.5"},
    };
    for (Case &c : cases) {
        std::string spec = c.spec;
        EXPECT_EQ(fmt(c.value, spec), c.want) << spec;
    }
    // The precision 3000000000 parses as a number but is above 2147483647, so it gets its own
    // message and not the one for too many digits.
    std::vector<Case> refused = {
        {F(2.5), "#f", "ValueError: Alternate form (#) not allowed in float format specifier"},
        {F(1.0), ".3000000000f", "ValueError: precision too big"},
        {F(1.0), "x", "ValueError: Unknown format code 'x' for object of type 'float'"},
        {F(1.0), "d", "ValueError: Unknown format code 'd' for object of type 'float'"},
        {F(1.0), ",n", "ValueError: Cannot specify ',' or '_' with 'n'."},
    };
    for (Case &c : refused) {
        std::string spec = c.spec;
        EXPECT_EQ(fmt(c.value, spec), c.want) << spec;
    }
}

TEST_F(FormatterTest, ComplexNumbers)
{
    // Parentheses appear only when no type code is given and the real part is shown. Padding
    // applies to the whole text, parentheses included: "(1+2j)" has six characters, so "^10" adds
    // two on each side. 2.25 with ".1f" is a tie that goes to 2.2.
    std::vector<Case> cases = {
        {C(0, 1), ">5", "   1j"},
        // The real part -0.0 is shown; +0.0 is omitted.
        {C(-0.0, 1), "<8", "(-0+1j) "},
        {C(0.0, 1), "<8", "1j      "},
        {C(1, 2), "^10", "  (1+2j)  "},
        {C(1, 2), "f", "1.000000+2.000000j"},
        {C(1, 2), "", "(1+2j)"},
        {C(1, -2), "+", "(+1-2j)"},
        {C(0, -2), "+", "-2j"},
        {C(0, 2), "+", "+2j"},
        {C(1.5, 2.25), ".1f", "1.5+2.2j"},
        {C(1234.5, -1), ",.1f", "1,234.5-1.0j"},
        {C(1, 2), "*<12g", "1+2j********"},
        {C(1, 2), "e", "1.000000e+00+2.000000e+00j"},
    };
    for (Case &c : cases) {
        std::string spec = c.spec;
        EXPECT_EQ(fmt(c.value, spec), c.want) << spec;
    }
    // 2147483648 is one more than the largest 32-bit signed int, so this row pins the exact limit
    // of the precision.
    std::vector<Case> refused = {
        {C(1, 2), "010", "ValueError: Zero padding is not allowed in complex format specifier"},
        {C(1, 2), "%", "ValueError: Unknown format code '%' for object of type 'complex'"},
        {C(1, 2), "#", "ValueError: Alternate form (#) not allowed in complex format specifier"},
        {C(1, 2), "=10", "ValueError: '=' alignment flag is not allowed in complex format specifier"},
        {C(1, 2), ".2147483648", "ValueError: precision too big"},
    };
    for (Case &c : refused) {
        std::string spec = c.spec;
        EXPECT_EQ(fmt(c.value, spec), c.want) << spec;
    }
}

TEST_F(FormatterTest, Strings)
{
    // Precision cuts the text before the width pads it: "x<5.1" keeps "a" and adds four fills. A
    // width below the length cuts nothing. A leading zero implies "=" alignment, which is why "05"
    // and "=5" fail with the same message. With no type code, the refusal of "," still names "s".
    std::vector<Case> cases = {
        {S("abc"), ">5", "  abc"},
        {S("abc"), ".2", "ab"},
        {S("abc"), "", "abc"},
        {S("abc"), "^6", " abc  "},
        {S("abc"), "x<5.1", "axxxx"},
        {S("abc"), "s", "abc"},
        {S("abc"), "2", "abc"},
        {S("abc"), "05", "ValueError: '=' alignment not allowed in string format specifier"},
        {S("abc"), "=5", "ValueError: '=' alignment not allowed in string format specifier"},
        {S("abc"), "+", "ValueError: Sign not allowed in string format specifier"},
        {S("abc"), "#", "ValueError: Alternate form (#) not allowed in string format specifier"},
        {S("abc"), "d", "ValueError: Unknown format code 'd' for object of type 'str'"},
        {S("abc"), ",", "ValueError: Cannot specify ',' or '_' with 's'."},
    };
    for (Case &c : cases) {
        std::string spec = c.spec;
        EXPECT_EQ(fmt(c.value, spec), c.want) << spec;
    }
}

TEST_F(FormatterTest, HugeWidthsAreMemoryRequests)
{
    // The largest signed 64-bit value. It still parses as a width, unlike the twenty nines in
    // IntegerRefusals, so the failure has to come from the size of the result and not from the
    // parser.
    const std::string max = "9223372036854775807";
    EXPECT_EQ(fmt(S("abc"), max), "MemoryError: <no message>");
    EXPECT_EQ(fmt(I(5), max), "MemoryError: <no message>");
    // With grouped zero fill the separators, and perhaps an extra zero, come into the size
    // calculation as well, so this takes a different path from plain padding.
    EXPECT_EQ(fmt(I(5), "0" + max + ","), "MemoryError: <no message>");
    EXPECT_EQ(fmt(F(1.5), "0" + max + "_"), "MemoryError: <no message>");
    EXPECT_EQ(fmt(C(1, 2), max), "MemoryError: <no message>");
    // A large but possible width is honoured; zero padding never starts with a separator.
    std::string wide = fmt(I(7), "0200000,");
    // 150000 digits with 49999 commas make 199999 characters, and one more digit brings a comma
    // with it, making 200001. Exactly 200000 could only be reached by starting with a comma.
    EXPECT_EQ(wide.size(), 200001u);
    EXPECT_EQ(wide.substr(0, 6), "0,000,");
    EXPECT_EQ(wide.substr(wide.size() - 5), "0,007");
}

TEST_F(FormatterTest, LocaleGroupingForTypeN)
{
    // The C locale has no grouping; type "n" reads whatever the current locale says.
    EXPECT_EQ(fmt(I(1234567), "n"), "1234567");
    // Nine significant digits are just enough for 1234567.25; the default of six would switch to
    // exponent form.
    EXPECT_EQ(fmt(F(1234567.25), ".9n"), "1234567.25");
    // setlocale() returns null when the locale is not installed, and the German checks are then
    // skipped without failing the test.
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
        EXPECT_EQ(fmt(I(1234567), "n"), "1.234.567");
        EXPECT_EQ(fmt(F(1234.5), "n"), "1.234,5");
        // The locale belongs to the whole process, so it must be put back or later tests would see
        // German separators. The checks above are EXPECTs, so this line is reached even when they
        // fail.
        setlocale(LC_NUMERIC, "C");
    }
}

TEST_F(FormatterTest, FormatMethodsOfIntAndLong)
{
    // Unlike fmt(), call() leaves these references with the test, so they are reused and released
    // at the end. The float serves as a spec of the wrong type.
    OvObject *spec = S("^5"), *five = I(5), *big = L(5), *bad = F(1.0);
    EXPECT_EQ(take_text(call(five, "__format__", {spec})), "  5  ");
    EXPECT_EQ(take_text(call(big, "__format__", {spec})), "  5  ");
    EXPECT_EQ(call(five, "__format__", {bad}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__format__ requires str or unicode");
    EXPECT_EQ(call(big, "__format__", {bad}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__format__ requires str or unicode");
    OvObject *z = C(1, 2);
    // The text is six characters long, so a width of five leaves it unpadded and uncut.
    EXPECT_EQ(take_text(call(z, "__format__", {spec})), "(1+2j)");
    Ov_DECREF(z);
    Ov_DECREF(spec);
    Ov_DECREF(five);
    Ov_DECREF(big);
    Ov_DECREF(bad);
}

TEST_F(FormatterTest, FormatOfTextGoesThroughItsOwnMethod)
{
    OvObject *text = S("abc"), *spec = S("*^7"), *bad = I(5);
    EXPECT_EQ(take_text(OvObject_Format(text, spec)), "**abc**");
    // A null spec behaves like an empty one.
    EXPECT_EQ(take_text(OvObject_Format(text, nullptr)), "abc");
    EXPECT_EQ(call(text, "__format__", {bad}), nullptr);
    // Text words this refusal differently from int and long, and names the type it was given.
    EXPECT_EQ(error_text(OvExc_TypeError), "__format__ arg must be str or unicode, not int");
    Ov_DECREF(text);
    Ov_DECREF(spec);
    Ov_DECREF(bad);
}
