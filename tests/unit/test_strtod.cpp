// Locale-independent number text: reading with the system's errors, infinity and NaN words,
// underscores in number text, the double formatter and the deprecated entry points.
#include <gtest/gtest.h>
#include <errno.h>
#include <float.h>
#include <math.h>
#include <random>
#include <string>
#include "fixture.h"
#include "warnfixture.h"
#include "internal/dtoa.h"

namespace {

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == can do.
// Copying through memcpy avoids reading a double through a pointer to another type.
uint64_t bits(double d)
{
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}
// The inverse of bits(), used to make NaNs with a chosen sign bit and doubles from random numbers.
double from_bits(uint64_t u)
{
    double d;
    memcpy(&d, &u, sizeof d);
    return d;
}

class NumberText : public OvTest {
protected:
    // Pending exception: checks its class, returns its message and clears it.
    static std::string error_text(OvObject *expected)
    {
        EXPECT_EQ(OvErr_Occurred(), expected);
        OvObject *t, *v, *tb;
        // The fetch clears the exception and hands over three references, which are released
        // below. The message is read when the value is a str; anything else gives "<no message>".
        OvErr_Fetch(&t, &v, &tb);
        std::string r = v != nullptr && OvString_Check(v)
                            ? std::string(OvString_AS_STRING(v), (size_t)OvString_GET_SIZE(v))
                            : "<no message>";
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return r;
    }

    // Copies the text and frees the buffer, which the caller of OvOS_double_to_string owns. A
    // refusal becomes "<null>", since a std::string cannot be built from a null pointer, and its
    // exception stays pending.
    static std::string format(double v, char code, int precision, int flags = 0,
                              int *type = nullptr)
    {
        char *s = OvOS_double_to_string(v, code, precision, flags, type);
        if (s == nullptr)
            return "<null>";
        std::string r = s;
        OvMem_Free(s);
        return r;
    }
};

TEST_F(NumberText, InfinityAndNanWords)
{
    const double inf = HUGE_VAL;
    // A row with consumed 0 is a text that is not one of the words: the result is then -1.0 and
    // the end stays at the start. "infinit" consumes 3, because an incomplete long word falls back
    // to "inf", while "+inFINITYx" consumes the sign and eight letters.
    struct Case {
        const char *text;
        size_t consumed;
        uint64_t bits;
    } cases[] = {
        {"INF", 3, bits(inf)},
        {"-Infinity", 9, bits(-inf)},
        {"+nan", 4, 0xfff8000000000000ull},  // the default NaN carries the sign bit
        {"nAn", 3, 0xfff8000000000000ull},
        {"-nan", 4, 0x7ff8000000000000ull},
        {"infinit", 3, bits(inf)},
        {"+inFINITYx", 9, bits(inf)},
        {"infinity", 8, bits(inf)},
        {"-inf", 4, bits(-inf)},
        {"in", 0, bits(-1.0)},
        {"-n", 0, bits(-1.0)},
        {"+", 0, bits(-1.0)},
        {"", 0, bits(-1.0)},
        {" inf", 0, bits(-1.0)},
        {"1", 0, bits(-1.0)},
    };
    for (const Case &c : cases) {
        char *end = nullptr;
        double r = _Ov_parse_inf_or_nan(c.text, &end);
        EXPECT_EQ(end, c.text + c.consumed) << c.text;
        EXPECT_EQ(bits(r), c.bits) << c.text;
        // No exception is set even for a text that does not match, so a caller recognises failure
        // by the end pointer.
        EXPECT_FALSE(OvErr_Occurred());
    }
}

TEST_F(NumberText, StringToDouble)
{
    EXPECT_EQ(OvOS_string_to_double("1.5", nullptr, nullptr), 1.5);
    EXPECT_FALSE(OvErr_Occurred());
    // Compared as bits because -0.0 == 0.0 would accept a lost sign.
    EXPECT_EQ(bits(OvOS_string_to_double("-0", nullptr, nullptr)), bits(-0.0));
    EXPECT_EQ(OvOS_string_to_double("-Infinity", nullptr, nullptr), -HUGE_VAL);
    EXPECT_EQ(bits(OvOS_string_to_double("nan", nullptr, nullptr)), 0xfff8000000000000ull);
    EXPECT_FALSE(OvErr_Occurred());

    // Without an end pointer the whole text must be the number; no blanks are skipped.
    for (const char *text : {"1.5 ", " 1.5", "", "abc", "1.5x", "infx", "1e", "-"}) {
        // -1.0 is also a legitimate number, so the pending exception is what marks the failure.
        // error_text() clears it before the next text.
        EXPECT_EQ(OvOS_string_to_double(text, nullptr, nullptr), -1.0) << text;
        EXPECT_EQ(error_text(OvExc_ValueError),
                  std::string("could not convert string to float: ") + text);
    }

    // Overflow is an error only with an exception class; underflow never.
    EXPECT_EQ(OvOS_string_to_double("1e999", nullptr, nullptr), HUGE_VAL);
    EXPECT_FALSE(OvErr_Occurred());
    EXPECT_EQ(OvOS_string_to_double("1e999", nullptr, OvExc_OverflowError), -1.0);
    EXPECT_EQ(error_text(OvExc_OverflowError), "value too large to convert to float: 1e999");
    EXPECT_EQ(OvOS_string_to_double("-1e999", nullptr, OvExc_OverflowError), -1.0);
    EXPECT_EQ(error_text(OvExc_OverflowError), "value too large to convert to float: -1e999");
    // An infinity that is written out is a value and not an overflow, so the exception class makes
    // no difference.
    EXPECT_EQ(OvOS_string_to_double("inf", nullptr, OvExc_OverflowError), HUGE_VAL);
    // The cast gives both list elements one type, which the loop needs to deduce it.
    for (OvObject *exc : {(OvObject *)nullptr, OvExc_OverflowError}) {
        EXPECT_EQ(bits(OvOS_string_to_double("1e-999", nullptr, exc)), bits(0.0));
        EXPECT_EQ(bits(OvOS_string_to_double("-1e-999", nullptr, exc)), bits(-0.0));
        EXPECT_FALSE(OvErr_Occurred());
    }

    // With an end pointer, trailing text is the caller's business.
    char *end = nullptr;
    const char *t = "2.5e3abc";
    EXPECT_EQ(OvOS_string_to_double(t, &end, nullptr), 2500.0);
    // "2.5e3" is five bytes long, and the letters after it are left alone.
    EXPECT_EQ(end, t + 5);
    t = "nan(1)";
    EXPECT_TRUE(isnan(OvOS_string_to_double(t, &end, nullptr)));
    // The reading stops after the word, so a bracketed part, which the C library's strtod may take
    // as belonging to the NaN, is left over.
    EXPECT_EQ(end, t + 3);
    t = "1e999 rest";
    EXPECT_EQ(OvOS_string_to_double(t, &end, OvExc_OverflowError), -1.0);
    // The end is set behind the number even though the call fails with an overflow.
    EXPECT_EQ(end, t + 5);
    error_text(OvExc_OverflowError);
    t = "x1";
    // Reset to null so that the check below shows that a failed call writes the start of the text
    // here.
    end = nullptr;
    EXPECT_EQ(OvOS_string_to_double(t, &end, nullptr), -1.0);
    EXPECT_EQ(end, t);
    EXPECT_EQ(error_text(OvExc_ValueError), "could not convert string to float: x1");

    // The message quotes at most 200 bytes of the text.
    std::string longtext = "z" + std::string(300, '9');
    // The "z" makes the reading fail at the first byte. Of the 301 bytes, the message keeps the
    // "z" and 199 nines.
    OvOS_string_to_double(longtext.c_str(), nullptr, nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError),
              "could not convert string to float: " + longtext.substr(0, 200));
}

TEST_F(NumberText, StringToDoubleRunsOutOfMemory)
{
    // With this many digits and this exponent, the text cannot be converted by a simple
    // floating-point step, so the reader has to allocate and runs into the forced failure.
    const char *t = "1.2345678901234567890123e-300";
    _Ov_dg_FailAllocations(1);
    char *end = nullptr;
    double r = OvOS_string_to_double(t, &end, nullptr);
    // Switched off straight after the call, before the checks and any later conversion.
    _Ov_dg_FailAllocations(0);
    // Lack of memory is reported as MemoryError and not as bad text, with the same -1.0 and the
    // end at the start.
    EXPECT_EQ(r, -1.0);
    EXPECT_EQ(end, t);
    EXPECT_EQ(OvErr_Occurred(), OvExc_MemoryError);
    OvErr_Clear();
    _Ov_dg_FailAllocations(1);
    r = OvOS_string_to_double(t, nullptr, nullptr);
    _Ov_dg_FailAllocations(0);
    EXPECT_EQ(r, -1.0);
    EXPECT_EQ(OvErr_Occurred(), OvExc_MemoryError);
}

// A reader that records what it was given.
struct Seen {
    std::string text;
    // Starts at -1 with calls at 0, so a reader that was not called differs from one that was
    // given an empty text.
    Ov_ssize_t len = -1;
    int calls = 0;
};

OvObject *record(const char *s, Ov_ssize_t len, void *arg)
{
    Seen *seen = (Seen *)arg;
    seen->text.assign(s, (size_t)len);
    seen->len = len;
    seen->calls++;
    // The reader is promised a terminator right behind the text, also when underscores were
    // removed and the text is a shorter copy.
    EXPECT_EQ(s[len], '\0');
    return OvString_FromStringAndSize(s, len);
}

// Stands for a reader that fails, to show that its exception arrives unchanged.
OvObject *refuse(const char *, Ov_ssize_t, void *)
{
    OvErr_SetString(OvExc_ValueError, "reader says no");
    return nullptr;
}

TEST_F(NumberText, UnderscoresBetweenDigits)
{
    // Each underscore here stands between two digits, in the whole part, the fraction or the
    // exponent. Signs and blanks are passed on as they are.
    struct Case {
        const char *text;
        const char *cleaned;
    } good[] = {
        {"1_000", "1000"},
        {"1_0.0_1e1_0", "10.01e10"},
        {"1_2_3", "123"},
        {"-1_5", "-15"},
        {"0_0", "00"},
        {"1e-1_0", "1e-10"},
        {" 1_0 ", " 10 "},
        {"abc", "abc"},  // no underscore: handed over untouched
    };
    for (const Case &c : good) {
        Seen seen;
        OvObject *r = _Ov_string_to_number_with_underscores(
            c.text, (Ov_ssize_t)strlen(c.text), "float", nullptr, &seen, record);
        ASSERT_NE(r, nullptr) << c.text;
        EXPECT_EQ(seen.text, c.cleaned);
        EXPECT_EQ(seen.len, (Ov_ssize_t)strlen(c.cleaned));
        Ov_DECREF(r);
    }

    // In each text some underscore lacks a digit on one side: another underscore, the edge, a
    // point, a sign, a blank or a letter stands there. "0x_1" fails because x is not a digit.
    const char *bad[] = {"1__0", "_1", "1_", "1_.5", "1._5", "1_e5", "1e_5", "-_1", "_", "1_ ",
                         "1_j", "0x_1"};
    for (const char *text : bad) {
        for (const char *what : {"float", "complex"}) {
            Seen seen;
            OvObject *r = _Ov_string_to_number_with_underscores(text, (Ov_ssize_t)strlen(text),
                                                                what, nullptr, &seen, record);
            EXPECT_EQ(r, nullptr) << text;
            // The whole text is checked before the reader runs, so a refused text does not reach
            // it. The message quotes the text with its underscores.
            EXPECT_EQ(seen.calls, 0);
            EXPECT_EQ(error_text(OvExc_ValueError),
                      std::string("could not convert string to ") + what + ": " + text);
        }
    }

    // An embedded NUL: refused when there are underscores to remove, passed on otherwise.
    const char with_nul[] = "1_2\0" "3";
    Seen seen;
    // The length 5 counts the NUL and the "3" behind it. The message treats the text as a C string
    // and so stops at "1_2".
    EXPECT_EQ(_Ov_string_to_number_with_underscores(with_nul, 5, "float", nullptr, &seen, record),
              nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "could not convert string to float: 1_2");
    // Written as two literals because "\03" in one would be a single octal escape. Without an
    // underscore all four bytes reach the reader, which has to deal with the NUL itself.
    const char plain_nul[] = "12\0" "3";
    OvObject *r = _Ov_string_to_number_with_underscores(plain_nul, 4, "float", nullptr, &seen,
                                                        record);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(seen.len, 4);
    Ov_DECREF(r);

    // The reader's failure is the result.
    EXPECT_EQ(_Ov_string_to_number_with_underscores("1_0", 3, "float", nullptr, nullptr, refuse),
              nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "reader says no");
}

TEST_F(NumberText, DoubleToStringForms)
{
    const double inf = HUGE_VAL;
    // The 'r' form turns to an exponent at 1e16, and has one at 1e-5 but not at 1e-4. ADD_DOT_ZERO
    // leaves a text with an exponent alone. Exact ties go to the even digit, so 0.5 gives "0" and
    // 2.5 gives "2", but the double 0.0005 lies slightly above the tie and gives "0.001".
    // Precision -2 rounds 1234.5 to hundreds. With 'g' and precision 3, ADD_DOT_ZERO turns 100
    // into "1e+02", as three digits leave no room for ".0". A NaN shows no minus, whatever its
    // sign bit.
    struct Case {
        double v;
        char code;
        int precision;
        int flags;
        const char *text;
    } cases[] = {
        {1.0, 'r', 0, OV_DTS_ADD_DOT_ZERO, "1.0"},
        {1e15, 'r', 0, OV_DTS_ADD_DOT_ZERO, "1000000000000000.0"},
        {1e16, 'r', 0, OV_DTS_ADD_DOT_ZERO, "1e+16"},
        {1e16, 'r', 0, 0, "1e+16"},
        {1e-5, 'r', 0, 0, "1e-05"},
        {1e-4, 'r', 0, OV_DTS_ADD_DOT_ZERO, "0.0001"},
        {0.1, 'r', 0, OV_DTS_ADD_DOT_ZERO, "0.1"},
        {5e-324, 'r', 0, OV_DTS_ADD_DOT_ZERO, "5e-324"},
        {DBL_MAX, 'r', 0, OV_DTS_ADD_DOT_ZERO, "1.7976931348623157e+308"},
        {123456789012345678.0, 'r', 0, 0, "1.2345678901234568e+17"},
        {-0.0, 'r', 0, OV_DTS_ADD_DOT_ZERO, "-0.0"},
        {1e22, 'r', 0, 0, "1e+22"},
        {12.0, 'r', 0, 0, "12"},
        {123.456, 'f', 2, 0, "123.46"},
        {0.5, 'f', 0, 0, "0"},
        {1.5, 'f', 0, 0, "2"},
        {2.5, 'f', 0, 0, "2"},
        {0.001, 'f', 2, 0, "0.00"},
        {-0.001, 'f', 2, 0, "-0.00"},
        {0.0005, 'f', 3, 0, "0.001"},
        {1.0, 'f', 0, OV_DTS_ALTERNATE, "1."},
        {1.0, 'f', 3, 0, "1.000"},
        {1234.5, 'f', -2, 0, "1200"},
        {2.5, 'e', 1, 0, "2.5e+00"},
        {2.5, 'E', 1, 0, "2.5E+00"},
        {12345.0, 'e', 0, 0, "1e+04"},
        {12345.0, 'e', 0, OV_DTS_ALTERNATE, "1.e+04"},
        {3.0, 'e', 2, OV_DTS_ALWAYS_SIGN, "+3.00e+00"},
        {1e300, 'e', 2, 0, "1.00e+300"},
        {5e-324, 'e', 3, 0, "4.941e-324"},
        {1234.5, 'g', 3, 0, "1.23e+03"},
        {1234.5, 'g', 0, 0, "1e+03"},
        {100.0, 'g', 3, 0, "100"},
        {100.0, 'g', 3, OV_DTS_ADD_DOT_ZERO, "1e+02"},
        {10.0, 'g', 3, OV_DTS_ADD_DOT_ZERO, "10.0"},
        {1.0, 'g', 6, OV_DTS_ALTERNATE, "1.00000"},
        {1e-5, 'g', 3, OV_DTS_ALTERNATE, "1.00e-05"},
        {0.0001, 'g', 6, 0, "0.0001"},
        {-0.0, 'g', 12, OV_DTS_ADD_DOT_ZERO, "-0.0"},
        {1e10, 'g', 12, OV_DTS_ADD_DOT_ZERO, "10000000000.0"},
        {0.1, 'g', 12, OV_DTS_ADD_DOT_ZERO, "0.1"},
        {1.0 / 3, 'G', 4, 0, "0.3333"},
        {1e-10, 'G', 2, 0, "1E-10"},
        {inf, 'E', 2, 0, "INF"},
        {inf, 'F', 2, 0, "INF"},
        {inf, 'r', 0, 0, "inf"},
        {-inf, 'g', 6, 0, "-inf"},
        {inf, 'g', 6, OV_DTS_ALWAYS_SIGN, "+inf"},
        {-inf, 'f', 6, OV_DTS_ALWAYS_SIGN, "-inf"},
        {from_bits(0xfff8000000000000ull), 'r', 0, 0, "nan"},
        {from_bits(0xfff8000000000000ull), 'G', 0, 0, "NAN"},
        {from_bits(0xfff8000000000000ull), 'g', 6, OV_DTS_ALWAYS_SIGN, "+nan"},
        {from_bits(0x7ff8000000000000ull), 'e', 6, OV_DTS_ALWAYS_SIGN, "+nan"},
    };
    for (const Case &c : cases) {
        int type = -1;
        EXPECT_EQ(format(c.v, c.code, c.precision, c.flags, &type), c.text)
            << c.v << " " << c.code << " " << c.precision << " " << c.flags;
        // The kind is worked out from the value, independently of the row's text.
        EXPECT_EQ(type, isnan(c.v) ? OV_DTS_NAN : isinf(c.v) ? OV_DTS_INFINITE : OV_DTS_FINITE);
    }
    // The kind is optional.
    EXPECT_EQ(format(2.0, 'g', 3, 0, nullptr), "2");

    // (1e300, 'f', 0) is the exact integer value of that double.
    char want[400];
    // The text has 301 digits, which fit the buffer with its terminator.
    snprintf(want, sizeof want, "%.0f", 1e300);
    EXPECT_EQ(format(1e300, 'f', 0), want);
    EXPECT_EQ(strlen(want), 301u);
    EXPECT_EQ(format(1.0, 'f', 1000), "1." + std::string(1000, '0'));
}

TEST_F(NumberText, DoubleToStringRefusesUnknownCodes)
{
    // 'r' takes no precision but 0, and it has no upper-case twin. The first pair names its type
    // so that the others can be plain braces.
    for (auto [code, precision] : {std::pair{'x', 0}, {'r', 1}, {'R', 0}, {'d', 2}, {'\0', 0}}) {
        EXPECT_EQ(OvOS_double_to_string(1.5, code, precision, 0, nullptr), nullptr);
        std::string msg = error_text(OvExc_SystemError);
        // Only the start and a phrase of the message are checked; what stands between them may
        // change.
        EXPECT_EQ(msg.rfind("Orvane\\ovstrtod:", 0), 0u) << msg;
        EXPECT_NE(msg.find(": bad argument to internal function"), std::string::npos) << msg;
    }
}

TEST_F(NumberText, DoubleToStringAgreesWithPrintfAwayFromTies)
{
    // For doubles whose exact expansions are long, no requested precision meets a tie; there
    // the C library's exact formatting is a fair cross-check.
    std::mt19937_64 rng(11);
    int checked = 0;
    for (int i = 0; i < 20000; i++) {
        double v = from_bits(rng());
        if (!isfinite(v))
            continue;
        // The exponent of the lowest mantissa bit, so that the value is an integer times 2^e. For
        // 4096.0 it is 1023 + 12 - 1075 = -40, the first one skipped. The skipped range runs from
        // there to just under 2^56, where exact expansions are short enough to meet a tie.
        int e = (int)((bits(v) >> 52) & 0x7ff) - 1075;
        if (e >= -40 && e < 4)
            continue;
        for (char code : {'e', 'f', 'g', 'E', 'G'}) {
            // Keeps the 'f' texts to about 31 digits before the point, well within the buffer of
            // 512.
            if (code == 'f' && fabs(v) > 1e30)
                continue;
            int precision = (int)(rng() % 21);
            for (int flags : {0, OV_DTS_ALTERNATE}) {
                char fmt[16], want[512];
                // Builds the printf format for the row, such as "%#.7e"; the doubled percent sign
                // gives the one it begins with.
                snprintf(fmt, sizeof fmt, "%%%s.%d%c", flags ? "#" : "", precision, code);
                snprintf(want, sizeof want, fmt, v);
                ASSERT_EQ(format(v, code, precision, flags), want) << fmt << " " << v;
                checked++;
            }
        }
    }
    // Guards against a loop that skips nearly everything and passes without comparing. About 2% of
    // the exponents fall into the skipped range, so the count normally lies far above this bound.
    EXPECT_GT(checked, 50000);
}

TEST_F(NumberText, ShortestFormReadsBack)
{
    std::mt19937_64 rng(12);
    for (int i = 0; i < 50000; i++) {
        double v = from_bits(rng());
        if (!isfinite(v))
            continue;
        std::string text = format(v, 'r', 0, OV_DTS_ADD_DOT_ZERO);
        double back = OvOS_string_to_double(text.c_str(), nullptr, nullptr);
        // Checked before the value, since a failed reading also returns a number.
        ASSERT_FALSE(OvErr_Occurred()) << text;
        ASSERT_EQ(bits(back), bits(v)) << text;
        // With ADD_DOT_ZERO the text must show a point or an exponent, so it cannot be mistaken
        // for an integer.
        ASSERT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos)
            << text;
    }
}

TEST_F(NumberText, DeprecatedReaders)
{
    // With the "ignore" action the deprecation warnings stay out of the way of the checks below.
    warnfix::Capture warnings(interp, "ignore");
    char *end = nullptr;
    const char *t = "  1.5xyz";
    EXPECT_EQ(OvOS_ascii_strtod(t, &end), 1.5);
    // Unlike OvOS_string_to_double, this reader skips leading blanks. The end counts from the
    // start of the text: two blanks and three characters.
    EXPECT_EQ(end, t + 5);
    t = "\t\n-inf";
    EXPECT_EQ(OvOS_ascii_strtod(t, &end), -HUGE_VAL);
    EXPECT_EQ(end, t + 6);
    t = "   what";
    EXPECT_EQ(OvOS_ascii_strtod(t, &end), -1.0);
    // On failure the end goes back to the very start, before the blanks, and no exception is set.
    EXPECT_EQ(end, t);
    // Cleared first, so that ERANGE below can only come from this call.
    errno = 0;
    t = "1e999";
    EXPECT_EQ(OvOS_ascii_strtod(t, &end), HUGE_VAL);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(end, t + 5);
    EXPECT_EQ(OvOS_ascii_atof(" 2.25"), 2.25);
    EXPECT_FALSE(OvErr_Occurred());
}

TEST_F(NumberText, DeprecatedFormatter)
{
    warnfix::Capture warnings(interp, "ignore");
    char buf[64];
    // A null text marks a format that must be refused, here because of the "|" behind the
    // directive. 'Z' makes sure of a point or an exponent in finite values. It adds ".0" after the
    // padding: "%10Z" pads "5" to ten characters and ends up with twelve.
    struct Case {
        const char *format;
        double d;
        const char *text;
    } cases[] = {
        {"%.2f", 3.14159, "3.14"},
        {"%Z", 5.0, "5.0"},
        {"%Z", 2.5, "2.5"},
        {"%Z", -7.0, "-7.0"},
        {"%Z", 1e20, "1e+20"},
        {"%.0Z", 3.0, "3.0"},
        {"%#.0Z", 3.0, "3.0"},
        {"%10Z", 5.0, "         5.0"},
        {"%Z", HUGE_VAL, "inf"},
        {"%+.3e", 12345.678, "+1.235e+04"},
        {"%-8.1f|", 0.0, nullptr},
        {"%e", 1e-300, "1.000000e-300"},
        {"%G", 1e-10, "1E-10"},
        {"%08.2f", -3.5, "-0003.50"},
    };
    for (const Case &c : cases) {
        char *r = OvOS_ascii_formatd(buf, sizeof buf, c.format, c.d);
        if (c.text == nullptr) {
            EXPECT_EQ(r, nullptr) << c.format;
            continue;
        }
        ASSERT_EQ(r, buf) << c.format;
        EXPECT_STREQ(buf, c.text) << c.format;
    }
    // Anything but one directive for a double is refused without an exception.
    for (const char *f : {"%lf", "%d", "%s", "%n", "%*f", "%.*f", "%.2f%s", "%", "", "x%f",
                          "%f ", "%'f", "%Lf", "%%f", "%a", "%5.2.1f", "%c"}) {
        // If formats like "%s" or "%*f" reached the C library, it would read arguments that were
        // not given, so the refusal has to come from looking at the format itself.
        EXPECT_EQ(OvOS_ascii_formatd(buf, sizeof buf, f, 1.0), nullptr) << f;
        EXPECT_FALSE(OvErr_Occurred());
    }
    // 'Z' formats of 119 characters or more are refused.
    std::string long_z = "%" + std::string(117, '1') + "Z";
    // 1 + 117 + 1 = 119 characters, the shortest length that is refused.
    EXPECT_EQ(OvOS_ascii_formatd(buf, sizeof buf, long_z.c_str(), 1.0), nullptr);
    // An insertion that does not fit is skipped.
    char small[5];
    // "5.0" and its terminator take four bytes, yet a size of 4 keeps the plain "5". The insertion
    // needs one byte more, as the call with 5 shows.
    EXPECT_STREQ(OvOS_ascii_formatd(small, 4, "%Z", 5.0), "5");
    EXPECT_STREQ(OvOS_ascii_formatd(small, 5, "%Z", 5.0), "5.0");
}

TEST_F(NumberText, DeprecatedFunctionsWarnFirst)
{
    warnfix::Capture warnings(interp);
    char buf[32];
    char *end = nullptr;
    EXPECT_EQ(OvOS_ascii_atof("1.5"), 1.5);
    EXPECT_EQ(OvOS_ascii_formatd(buf, sizeof buf, "%.1f", 2.0), buf);
    // Both texts arrive in the order of the calls, and the results above are still right.
    // OvOS_ascii_atof shares its message with OvOS_ascii_strtod.
    EXPECT_EQ(warnings.take(),
              "sys:1: DeprecationWarning: OvOS_ascii_strtod and OvOS_ascii_atof are deprecated.  "
              "Use OvOS_string_to_double instead.\n"
              "sys:1: DeprecationWarning: OvOS_ascii_formatd is deprecated, use "
              "OvOS_double_to_string instead\n");
    // Turned into errors: -1.0 with the end untouched, and no text.
    warnings.set_action("error");
    EXPECT_EQ(OvOS_ascii_strtod("2.5", &end), -1.0);
    // Still the null it was set to, so the warning comes before any reading of the text.
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_DeprecationWarning), 1);
    // Cleared so that the next check sees the exception of the formatter and not this one.
    OvErr_Clear();
    EXPECT_EQ(OvOS_ascii_formatd(buf, sizeof buf, "%.1f", 2.0), nullptr);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_DeprecationWarning), 1);
    OvErr_Clear();
}

}  // namespace
