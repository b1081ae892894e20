// Text formatting: the `%` operator of str (keys, `*` arguments, every conversion, the int and
// long paths, padding), the long renderer, and the format method engine with its parser
// iterators.
#include "numfixture.h"
#include "internal/stringformat.h"
#include "internal/exceptions.h"
#include <vector>

namespace {

// An object whose str() is the int 5.
OvObject *bad_str(OvObject *) { return OvInt_FromLong(5); }

// str() on this object succeeds with a result of the wrong type. TextConversions formats one with
// %s and expects a TypeError naming the returned type, int.
OvTypeObject BadStr_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "BadStr",
    .tp_basicsize = sizeof(OvObject),
    .tp_str = bad_str,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// A number whose octal and hexadecimal texts are not of the expected shape.
OvObject *odd_oct(OvObject *) { return OvString_FromString("12L"); }
// Without its L suffix this text is a bare 0x prefix with no digits after it.
OvObject *odd_hex(OvObject *) { return OvString_FromString("0xL"); }
// Dropping the L suffix here leaves an empty text, so %d has nothing to show for the number.
OvObject *odd_str(OvObject *) { return OvString_FromString("L"); }

// Octal and hexadecimal texts are the two number slots filled in; the decimal text comes from
// tp_str of the type.
OvNumberMethods odd_number = {
    .nb_oct = odd_oct,
    .nb_hex = odd_hex,
};

// FormatLongRejectsOddTexts passes an instance straight to the long renderer. Each error it
// expects names the method that gave the text (__oct__, __hex__ or __str__) and the type name set
// here.
OvTypeObject OddNumber_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "OddNumber",
    .tp_basicsize = sizeof(OvObject),
    .tp_as_number = &odd_number,
    .tp_str = odd_str,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// The helpers turn a call into one std::string, either the formatted text or "Kind: message", so
// successes and failures fit the same comparison. Argument objects are stolen by the helpers,
// which lets the test tables build them in place without a separate release.
class FormatTest : public NumTest {
protected:
    // The base fixture goes first, since the type set-up below relies on it. The code runs again
    // before each test on the same static types, so OvType_Ready has to return 0 for a type that
    // is already ready.
    void SetUp() override
    {
        NumTest::SetUp();
        ASSERT_EQ(OvType_Ready(&BadStr_Type), 0);
        ASSERT_EQ(OvType_Ready(&OddNumber_Type), 0);
        ASSERT_EQ(OvType_Ready(&_OvStringFormatterIter_Type), 0);
        ASSERT_EQ(OvType_Ready(&_OvStringFieldNameIter_Type), 0);
    }

    // A tuple of new references (stolen).
    static OvObject *tup(std::initializer_list<OvObject *> items)
    {
        // Every slot must be filled before the tuple is used, so the size is taken from the list
        // itself. An empty list gives the empty tuple, which the tests use for "no arguments".
        OvObject *t = OvTuple_New((Ov_ssize_t)items.size());
        Ov_ssize_t i = 0;
        // OvTuple_SET_ITEM takes over the reference, so there is no release here, unlike in dict()
        // below.
        for (OvObject *o : items)
            OvTuple_SET_ITEM(t, i++, o);
        return t;
    }

    // A dict of str keys to new references (stolen).
    static OvObject *dict(std::initializer_list<std::pair<const char *, OvObject *>> items)
    {
        OvObject *d = OvDict_New();
        // The dict holds its own reference to each value, so the caller's reference is given up
        // after the insertion. Without that release each value would leak.
        for (auto &kv : items) {
            OvDict_SetItemString(d, kv.first, kv.second);
            Ov_DECREF(kv.second);
        }
        return d;
    }

    // "Kind: message" of the pending exception, cleared.
    static std::string failure()
    {
        // The kind is read while the exception is still pending; the message is fetched last, and
        // nothing is pending after that. Returning a fixed text when there is no exception makes a
        // null result without an error show up as a mismatch.
        OvObject *exc = pending();
        if (exc == nullptr)
            return "<no exception>";
        std::string kind = OvType_Check(exc) ? ((OvTypeObject *)exc)->tp_name : "?";
        // A module prefix is cut at the last dot, so a name such as "exceptions.KeyError" becomes
        // "KeyError", and a name with no dot stays whole.
        size_t dot = kind.rfind('.');
        if (dot != std::string::npos)
            kind = kind.substr(dot + 1);
        return kind + ": " + error_text();
    }

    // The text of a str result (released), or the failure.
    static std::string outcome(OvObject *r)
    {
        if (r == nullptr)
            return failure();
        // A result together with a pending exception is reported as a test failure, yet the text
        // is still compared, so one run shows both problems.
        EXPECT_EQ(pending(), nullptr);
        return take_text(r);
    }

    // format % args for a str format; args is stolen.
    static std::string pct(const std::string &format, OvObject *args)
    {
        // Passing the length keeps bytes that a C string would cut off. OvString_Format borrows
        // both objects, so they are released here whether or not it succeeded. The result is
        // examined after that and must not depend on them.
        OvObject *f = OvString_FromStringAndSize(format.data(), (Ov_ssize_t)format.size());
        OvObject *r = OvString_Format(f, args);
        Ov_DECREF(f);
        Ov_DECREF(args);
        return outcome(r);
    }

    // format.format(*args, **kwargs) for a str format; args and kwargs are stolen.
    static std::string fmt(const std::string &format, OvObject *args, OvObject *kwargs = nullptr)
    {
        OvObject *f = OvString_FromStringAndSize(format.data(), (Ov_ssize_t)format.size());
        OvObject *r = _OvString_FormatMethod(f, args, kwargs);
        Ov_DECREF(f);
        Ov_DECREF(args);
        // kwargs may be null when a case has no keyword arguments, hence the null-tolerant
        // release; f and args are non-null here.
        Ov_XDECREF(kwargs);
        return outcome(r);
    }

    // repr of every item an iterator yields (the iterator released), or the failure after
    // the items before it.
    static std::vector<std::string> drain(OvObject *it)
    {
        std::vector<std::string> out;
        // A null iterator means that its creation failed, so the exception becomes the single
        // entry and there is nothing to release.
        if (it == nullptr) {
            out.push_back(failure());
            return out;
        }
        for (;;) {
            // The slot is called directly. It returns null both at the end and on an error, and
            // the pending exception checked after the loop tells the two apart. An error in the
            // third item thus gives two reprs followed by the failure text.
            OvObject *item = Ov_TYPE(it)->tp_iternext(it);
            if (item == nullptr)
                break;
            out.push_back(take_repr(item));
        }
        if (pending() != nullptr)
            out.push_back(failure());
        Ov_DECREF(it);
        return out;
    }
};

// The args reference belongs to the case until the runner steals it, so a case can be run once.
// want holds either the text or "Kind: message".
struct Case {
    const char *format;
    OvObject *args;
    const char *want;
};

// The runner is a plain function pointer with two parameters. pct fits it, while fmt has a third
// parameter; its default value does not change its type, so the format tests wrap it in a lambda
// and loop themselves. EXPECT_EQ rather than ASSERT_EQ lets the later cases run and release their
// arguments.
void run_cases(const std::vector<Case> &cases, std::string (*runner)(const std::string &, OvObject *))
{
    for (const Case &c : cases)
        EXPECT_EQ(runner(c.format, c.args), c.want) << "format: " << c.format;
}

}  // namespace

// ---- `%` ----

TEST_F(FormatTest, ArgumentCounting)
{
    // A tuple supplies its items as arguments and any other object counts as one argument. "%5%"
    // pads the percent sign to five columns without taking an argument. An unused int is an error,
    // while an unused dict or list is accepted.
    run_cases(
        {
            {"%5%", tup({}), "    %"},
            {"%-3%|", tup({}), "%  |"},
            {"%s %s", S("a"), "TypeError: not enough arguments for format string"},
            {"%s %s", tup({S("a")}), "TypeError: not enough arguments for format string"},
            {"abc", I(5), "TypeError: not all arguments converted during string formatting"},
            {"%s", tup({S("a"), S("b")}), "TypeError: not all arguments converted during string formatting"},
            {"abc", tup({}), "abc"},
            {"abc", OvDict_New(), "abc"},
            {"abc", OvList_New(0), "abc"},
            {"%s", OvList_New(0), "[]"},
            {"%s", S("x"), "x"},
            {"%s|%s", tup({I(1), S("two")}), "1|two"},
            {"", tup({}), ""},
        },
        pct);
}

TEST_F(FormatTest, MappingKeys)
{
    // The key runs to the matching parenthesis, so "%(a(b))s" looks up "a(b)", and an empty key is
    // valid. A tuple or a str is refused as the mapping, even though both can be indexed.
    run_cases(
        {
            {"%(a(b))s", dict({{"a(b)", I(1)}}), "1"},
            {"%(a)s-%(b)03d", dict({{"a", S("x")}, {"b", I(7)}}), "x-007"},
            {"%()s", dict({{"", S("empty")}}), "empty"},
            {"%(a", dict({{"a", I(1)}}), "ValueError: incomplete format key"},
            {"%(a)s", tup({I(1)}), "TypeError: format requires a mapping"},
            {"%(a)s", S("a"), "TypeError: format requires a mapping"},
            {"%(z)s", dict({{"a", I(1)}}), "KeyError: <no message>"},
            // The looked-up value is the single argument of its conversion.
            {"%(a)s %s", dict({{"a", I(1)}}), "TypeError: not enough arguments for format string"},
        },
        pct);
}

TEST_F(FormatTest, StarArguments)
{
    // A negative width means left alignment: -5 with the value 3 gives "3" and four spaces. A
    // negative precision counts as 0, so 1.5 becomes "2". In "%*.*f" width comes before precision:
    // 7 and 3 turn 2.0 into "2.000" with two spaces in front. The star takes an int or a bool but
    // refuses a long, even a small one.
    run_cases(
        {
            {"%*d|", tup({I(-5), I(3)}), "3    |"},
            {"%*d", tup({I(4), I(3)}), "   3"},
            {"%.*f", tup({I(-1), F(1.5)}), "2"},
            {"%.*f", tup({I(2), F(1.5)}), "1.50"},
            {"%*.*f", tup({I(7), I(3), F(2.0)}), "  2.000"},
            {"%*d", tup({L(5), I(3)}), "TypeError: * wants int"},
            {"%.*d", tup({F(1.0), I(3)}), "TypeError: * wants int"},
            {"%*d", tup({OvBool_FromLong(1), I(3)}), "3"},
            {"%*d", tup({I(5)}), "TypeError: not enough arguments for format string"},
        },
        pct);
}

TEST_F(FormatTest, IncompleteAndUnsupported)
{
    // The index in the message counts from the start of the whole format: in "ab%5y" the y is at
    // index 4, past the literal text and the width. A single h, l or L before the conversion is
    // accepted and changes nothing. A precision of 2147483647 still works, while larger numbers
    // are reported as too big.
    run_cases(
        {
            {"%", tup({}), "ValueError: incomplete format"},
            {"%5", tup({}), "ValueError: incomplete format"},
            {"%.", tup({}), "ValueError: incomplete format"},
            {"%.2", tup({}), "ValueError: incomplete format"},
            {"%l", tup({}), "ValueError: incomplete format"},
            {"%-#", tup({}), "ValueError: incomplete format"},
            {"%y", I(1), "ValueError: unsupported format character 'y' (0x79) at index 1"},
            {"ab%5y", I(1), "ValueError: unsupported format character 'y' (0x79) at index 4"},
            {"%\xe9", I(1), "ValueError: unsupported format character '\xe9' (0xe9) at index 1"},
            // The second l is the conversion character, reached after the fetch.
            {"%lld", I(1), "ValueError: unsupported format character 'l' (0x6c) at index 2"},
            {"%ll", tup({}), "TypeError: not enough arguments for format string"},
            {"%hd %ld %Ld", tup({I(1), I(2), I(3)}), "1 2 3"},
            {"%99999999999999999999d", I(1), "ValueError: width too big"},
            {"%.99999999999d", I(1), "ValueError: prec too big"},
            {"%.2147483647s", S("ab"), "ab"},
        },
        pct);
}

TEST_F(FormatTest, IntConversions)
{
    // Zero padding goes between prefix and digits: "%#06x" of 255 gives "0x00ff", while "%#6x"
    // puts spaces before the prefix. Negative values print as a sign and a magnitude, so -255 is
    // "-ff" rather than a two's complement pattern. Floats are truncated toward zero, and 1e10
    // still prints in full although it exceeds 2147483647. The smallest int is written as
    // -2147483647 - 1 so that the expression keeps the type int.
    run_cases(
        {
            {"%d %i %u", tup({I(-7), I(8), I(9)}), "-7 8 9"},
            {"%u", I(-3), "-3"},
            {"%#x|%#06x|%#6x|%-#8X|", tup({I(0), I(255), I(255), I(255)}), "0x0|0x00ff|  0xff|0XFF    |"},
            {"%#o %#o %o", tup({I(8), I(0), I(8)}), "010 0 10"},
            {"%x %X %o", tup({I(-255), I(-255), I(-8)}), "-ff -FF -10"},
            {"%x", I(-2147483647 - 1), "-80000000"},
            {"%d", I(-2147483647 - 1), "-2147483648"},
            {"%d %u %.1d %#d %d", tup({I(2147483647), I(2147483647), I(0), I(5), I(-10)}),
             "2147483647 2147483647 0 5 -10"},
            {"%+05d|% d|%-05d|", tup({I(3), I(3), I(-3)}), "+0003| 3|-3   |"},
            {"%+d %+d", tup({I(0), I(-1)}), "+0 -1"},
            {"%05d", I(-42), "-0042"},
            {"%.5d|%8.3x|", tup({I(-3), I(10)}), "-00003|     00a|"},
            {"%d", F(3.7), "3"},
            {"%x", F(-255.9), "-ff"},
            {"%d", OvBool_FromLong(1), "1"},
            {"%i", S("a"), "TypeError: %d format: a number is required, not str"},
            {"%x", tup({OvList_New(0)}), "TypeError: %x format: a number is required, not list"},
            {"%d", F(1e10), "10000000000"},
            {"%.117d", I(1), "OverflowError: formatted integer is too long (precision too large?)"},
            {"%.120d", I(1), "OverflowError: formatted integer is too long (precision too large?)"},
        },
        pct);
    // Precision 116 is the largest the int path accepts, as 117 fails in the table above. It
    // counts digits alone: 115 zeros and a 1 make 116, and the sign and the 0x prefix come on top,
    // giving 119 characters.
    std::string wide = pct("%.116d", I(1));
    EXPECT_EQ(wide, std::string(115, '0') + "1");
    EXPECT_EQ(pct("%#.116x", I(-1)), "-0x" + std::string(115, '0') + "1");
}

TEST_F(FormatTest, LongConversions)
{
    // These values go through the long path but must look the same as ints: no L suffix, and a
    // prefix just when # asks for one. The value -1208925819614629174706176 is -(2 to the 80th),
    // hence a 1 followed by twenty hexadecimal zeros. Precision is a minimum, so "%.1x" of 255
    // still gives "ff". With "%#.4o" the leading octal 0 counts as a digit, giving "0010".
    run_cases(
        {
            {"%x|%#x|%#X|%X", tup({L(255), L(255), L(255), L(255)}), "ff|0xff|0XFF|FF"},
            {"%o|%#o|%o", tup({L(0), L(8), L(8)}), "0|010|10"},
            {"%.5d", L(-3), "-00003"},
            {"%d", Lt("123456789012345678901234567890"), "123456789012345678901234567890"},
            {"%x", Lt("-1208925819614629174706176"), "-100000000000000000000"},
            {"%#012x", L(255), "0x00000000ff"},
            {"%+d %u", tup({L(5), L(6)}), "+5 6"},
            {"%.10x|%.1x|%#.4x", tup({L(255), L(255), L(255)}), "00000000ff|ff|0x00ff"},
            {"%.4o|%#.4o", tup({L(8), L(8)}), "0010|0010"},
            {"%X", L(0xabcdefLL), "ABCDEF"},
        },
        pct);
    // The int path's precision limit does not apply to longs: 120 digits are 119 zeros and the 1.
    EXPECT_EQ(pct("%.120d", L(1)), std::string(119, '0') + "1");
}

TEST_F(FormatTest, FormatLongRejectsOddTexts)
{
    // The renderer is called directly because it reports its result through text and len as well
    // as the returned str. One object is enough for all four failures, as the conversion character
    // selects which of its odd texts is read.
    OvObject *odd = _OvObject_New(&OddNumber_Type);
    char *text = nullptr;
    int len = 0;
    EXPECT_EQ(_OvString_FormatLong(odd, 0, -1, 'o', &text, &len), nullptr);
    EXPECT_EQ(failure(), "ValueError: %o format: invalid result of __oct__ (type=OddNumber)");
    EXPECT_EQ(_OvString_FormatLong(odd, 0, -1, 'x', &text, &len), nullptr);
    EXPECT_EQ(failure(), "ValueError: %x format: invalid result of __hex__ (type=OddNumber)");
    // Uppercase X also reads the __hex__ text, but the message keeps the letter that was asked
    // for.
    EXPECT_EQ(_OvString_FormatLong(odd, 8, -1, 'X', &text, &len), nullptr);
    EXPECT_EQ(failure(), "ValueError: %X format: invalid result of __hex__ (type=OddNumber)");
    EXPECT_EQ(_OvString_FormatLong(odd, 0, -1, 'd', &text, &len), nullptr);
    EXPECT_EQ(failure(), "ValueError: %d format: invalid result of __str__ (type=OddNumber)");
    Ov_DECREF(odd);

    // The text pointer and length describe the rendering inside the returned str.
    OvObject *v = L(-255);
    // Flag value 8 keeps the prefix. Precision 6 pads FF to 0000FF, and X changes the prefix to
    // uppercase too, so the result is "-0X0000FF". With no flag and precision 3 the second call
    // gives "-0ff", where the 0 is padding and not part of a prefix.
    OvObject *s = _OvString_FormatLong(v, 8, 6, 'X', &text, &len);
    ASSERT_NE(s, nullptr);
    // The text has to be copied while s is alive, because the pointer goes into its buffer. The
    // length is used instead of a terminator.
    EXPECT_EQ(std::string(text, (size_t)len), "-0X0000FF");
    Ov_DECREF(s);
    s = _OvString_FormatLong(v, 0, 3, 'x', &text, &len);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(text, (size_t)len), "-0ff");
    Ov_DECREF(s);
    Ov_DECREF(v);
}

TEST_F(FormatTest, FloatConversions)
{
    // Exact ties round to the even digit: 2.25 with one decimal gives "2.2" and 2.5 with none
    // gives "+2". Zero padding goes after the sign, so -3.14159 in ten columns is "-00003.142".
    // The # flag keeps the point in "3." and the trailing zeros of %g. An int is accepted as a
    // float; a str or a list is not.
    run_cases(
        {
            {"%f|%.2e|%G|%g", tup({F(1.5), F(12345.678), F(1e-10), F(0.5)}), "1.500000|1.23e+04|1E-10|0.5"},
            {"%010.3f|%-8.1f|%+.0f", tup({F(-3.14159), F(2.25), F(2.5)}), "-00003.142|2.2     |+2"},
            {"%#.0f|%#g", tup({F(3.0), F(1.0)}), "3.|1.00000"},
            {"%f", I(2), "2.000000"},
            {"%F", F(1.0 / 0.0), "INF"},
            {"%f", S("x"), "TypeError: float argument required, not str"},
            {"%e", tup({OvList_New(0)}), "TypeError: float argument required, not list"},
        },
        pct);
}

TEST_F(FormatTest, CharConversions)
{
    // An int must fit one byte, so -1 and 256 mark the two ends just outside the range. A float is
    // refused here, although %d would truncate it. Width and left alignment work as for text.
    run_cases(
        {
            {"%c%c%3c", tup({I(65), S("b"), I(99)}), "Ab  c"},
            {"%c", S("ab"), "TypeError: %c requires int or char"},
            {"%c", I(256), "OverflowError: unsigned byte integer is greater than maximum"},
            {"%c", I(-1), "OverflowError: unsigned byte integer is less than minimum"},
            {"%c", F(65.0), "TypeError: integer argument expected, got float"},
            {"%-3c|", I(0x41), "A  |"},
        },
        pct);
}

TEST_F(FormatTest, TextConversions)
{
    // Precision cuts the text before width pads it: the repr 'a' is cut to its opening quote and
    // then gets four spaces to reach five columns. For text the zero flag pads with spaces and the
    // plus flag has no effect.
    run_cases(
        {
            {"%.2s|%5.1r|%-4s|", tup({S("abcdef"), S("a"), S("x")}), "ab|    '|x   |"},
            {"%s %r", tup({I(12), S("q")}), "12 'q'"},
            {"%05s", S("ab"), "   ab"},
            {"%+s", I(1), "1"},
            {"%.0s|", S("abc"), "|"},
        },
        pct);
    // The object is passed bare, as it is not a tuple and so counts as the single argument.
    EXPECT_EQ(pct("%s", _OvObject_New(&BadStr_Type)), "TypeError: __str__ returned non-string (type int)");
}

TEST_F(FormatTest, ResultGrowsAsNeeded)
{
    // Long widths, long arguments and many conversions: the result is grown several times.
    std::string big(1000, 'z');
    // The width of 2000 less the 1000 characters of text leaves 1000 spaces, placed inside the
    // angle brackets.
    EXPECT_EQ(pct("<%2000s>", S(big.c_str())), "<" + std::string(1000, ' ') + big + ">");
    EXPECT_EQ(pct("%-300d|", I(1)), "1" + std::string(299, ' ') + "|");
    std::string format, want;
    // The expected text is built alongside the format. The values run from 0 to 199000, so the
    // pieces differ in length from one to six digits. The tuple is complete before pct steals it.
    OvObject *args = OvTuple_New(200);
    for (int i = 0; i < 200; i++) {
        format += "[%s]";
        want += "[" + std::to_string(i * 1000) + "]";
        OvTuple_SET_ITEM(args, i, I(i * 1000));
    }
    EXPECT_EQ(pct(format, args), want);
    // The literal text grows the result as well.
    std::string tail(5000, '.');
    EXPECT_EQ(pct("%s" + tail, S(big.c_str())), big + tail);
}

TEST_F(FormatTest, BadInternalCalls)
{
    // The entry point is called directly, since pct always builds a real str and releases its
    // arguments, which rules out null. The second call passes a tuple as the format to check the
    // type test. Each exception is cleared so that the next check cannot pass on an old one.
    OvObject *args = tup({});
    EXPECT_EQ(OvString_Format(nullptr, args), nullptr);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();
    EXPECT_EQ(OvString_Format(args, args), nullptr);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();
    OvObject *f = S("x");
    EXPECT_EQ(OvString_Format(f, nullptr), nullptr);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();
    Ov_DECREF(f);
    Ov_DECREF(args);
}

// ---- format ----

TEST_F(FormatTest, FormatMethodFields)
{
    // The lambda fixes kwargs at null, so these cases run with positional arguments alone.
    auto run = [](const std::string &f, OvObject *args) { return fmt(f, args); };
    // In "{:{}}" the outer field takes argument 0 before the nested one takes 1, so "a" is
    // formatted with ">5". Everything inside brackets is one key, dots included: "{0[a.b]}" looks
    // up "a.b". In "{0:!<3}" the exclamation mark is the fill character, since it comes after the
    // colon.
    std::vector<Case> cases = {
        {"{{}}", tup({}), "{}"},
        {"a{{b}}c", tup({}), "a{b}c"},
        {"{:{}}", tup({S("a"), S(">5")}), "    a"},
        {"{0:{1}}|{0}", tup({I(7), S("03")}), "007|7"},
        {"{0[1]}", tup({S("abc")}), "b"},
        {"{0[a.b]}", tup({dict({{"a.b", I(2)}})}), "2"},
        {"{0[x]}", tup({dict({{"x", S("y")}})}), "y"},
        {"{!r:>5}", tup({S("a")}), "  'a'"},
        {"{0!s}{0!r}", tup({S("q")}), "q'q'"},
        {"{} {}", tup({I(1), I(2)}), "1 2"},
        {"{1}{0}{1}", tup({S("a"), S("b")}), "bab"},
        {"{0.real}|{0.imag}", tup({I(5)}), "5|0"},
        {"{0:!<3}", tup({I(1)}), "1!!"},
        {"{:x} {:.2f} {:>3} {}", tup({I(255), F(2.5), L(7), F(0.5)}), "ff 2.50   7 0.5"},
        {"{0:d}", tup({OvBool_FromLong(1)}), "1"},
        {"", tup({}), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.format, c.args), c.want) << "format: " << c.format;

    // Digits in brackets become a number and not the text "1", so they find the entry stored under
    // the long 1. The tuple takes over d, which is why d is not released here.
    OvObject *d = OvDict_New();
    OvObject *k = L(1), *v = S("x");
    OvDict_SetItem(d, k, v);
    Ov_DECREF(k);
    Ov_DECREF(v);
    EXPECT_EQ(fmt("{0[1]}", tup({d})), "x");

    // A named field between two automatic ones does not use up a number: the second {} still gets
    // argument 1.
    EXPECT_EQ(fmt("{} {x} {}", tup({I(1), I(2)}), dict({{"x", S("k")}})), "1 k 2");
    // The nested spec may name a keyword as well: w supplies "4", so 3 is padded to four columns.
    EXPECT_EQ(fmt("{x:{w}}", tup({}), dict({{"x", I(3)}, {"w", S("4")}})), "   3");
}

TEST_F(FormatTest, FormatMethodErrors)
{
    auto run = [](const std::string &f, OvObject *args) { return fmt(f, args); };
    // One level of nested fields in a spec is allowed, and the second gives the recursion error. A
    // name counts as a number when it is all digits, so "-1" and "1a" are looked up as keywords,
    // and with null kwargs that ends in a KeyError. Automatic and explicit numbering cannot be
    // mixed in either order. Unprintable conversion characters appear in the message as
    // hexadecimal escapes.
    std::vector<Case> cases = {
        {"a}b", tup({}), "ValueError: Single '}' encountered in format string"},
        {"}", tup({}), "ValueError: Single '}' encountered in format string"},
        {"ab{", tup({}), "ValueError: Single '{' encountered in format string"},
        {"{0", tup({I(1)}), "ValueError: unmatched '{' in format"},
        {"{0[", tup({I(1)}), "ValueError: unmatched '{' in format"},
        {"{!}", tup({I(1)}), "ValueError: end of format while looking for conversion specifier"},
        {"{!rs}", tup({I(1)}), "ValueError: expected ':' after format specifier"},
        {"{!x}", tup({I(1)}), "ValueError: Unknown conversion specifier x"},
        {"{!\x01}", tup({I(1)}), "ValueError: Unknown conversion specifier \\x1"},
        {"{!\xe9}", tup({I(1)}), "ValueError: Unknown conversion specifier \\xe9"},
        {"{:{:{}}}", tup({I(1), I(2), I(3)}), "ValueError: Max string recursion exceeded"},
        {"{0}{}", tup({I(1), I(2)}),
         "ValueError: cannot switch from manual field specification to automatic field numbering"},
        {"{}{0}", tup({I(1), I(2)}),
         "ValueError: cannot switch from automatic field numbering to manual field specification"},
        {"{1}", tup({S("a")}), "IndexError: tuple index out of range"},
        {"{x}", tup({}), "KeyError: x"},
        {"{-1}", tup({}), "KeyError: -1"},
        {"{1a}", tup({}), "KeyError: 1a"},
        {"{99999999999999999999}", tup({}), "ValueError: Too many decimal digits in format string"},
        {"{0[99999999999999999999]}", tup({S("a")}), "ValueError: Too many decimal digits in format string"},
        {"{0.}", tup({I(1)}), "ValueError: Empty attribute in format string"},
        {"{0[]}", tup({S("a")}), "ValueError: Empty attribute in format string"},
        {"{0[0]x}", tup({S("a")}), "ValueError: Only '.' or '[' may follow ']' in format field specifier"},
        {"{0[0}", tup({S("a")}), "ValueError: Missing ']' in format string"},
        {"{0[5]}", tup({S("a")}), "IndexError: string index out of range"},
        {"{0.nope}", tup({I(1)}), "AttributeError: 'int' object has no attribute 'nope'"},
        {"{:q}", tup({I(1)}), "ValueError: Unknown format code 'q' for object of type 'int'"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.format, c.args), c.want) << "format: " << c.format;
    // An exclamation mark after the colon belongs to the format spec.
    EXPECT_EQ(fmt("{:!>3}", tup({S("a")})), "!!a");
}

TEST_F(FormatTest, FormatMethodOutputGrows)
{
    // Twenty copies of 5001 characters come to 100020, all taken from the same argument through
    // its explicit index.
    std::string big(5000, 'x');
    std::string format;
    std::string want;
    for (int i = 0; i < 20; i++) {
        format += "{0}-";
        want += big + "-";
    }
    EXPECT_EQ(fmt(format, tup({S(big.c_str())})), want);
    // Here one field alone is long: 8999 spaces and the letter fill the width of 9000.
    EXPECT_EQ(fmt("{0:>9000}", tup({S("a")})), std::string(8999, ' ') + "a");
}

TEST_F(FormatTest, FormatterParser)
{
    // Each item is literal text, field name, format spec and conversion. With a field present, a
    // missing spec is '' and a missing conversion is None; without a field the last three are all
    // None. An escaped brace comes out as a single brace in the literal.
    OvObject *s = S("a{0}b{{");
    EXPECT_EQ(drain(_OvString_FormatterParser(s, nullptr)),
              (std::vector<std::string>{"('a', '0', '', None)", "('b{', None, None, None)"}));
    Ov_DECREF(s);
    // A nested field in the spec is handed back unexpanded as '{d}'. The closing }} after it is a
    // literal piece of its own.
    s = S("{!r:x}{a.b[c]:{d}}}}");
    EXPECT_EQ(drain(_OvString_FormatterParser(s, nullptr)),
              (std::vector<std::string>{"('', '', 'x', 'r')", "('', 'a.b[c]', '{d}', None)", "('}', None, None, None)"}));
    Ov_DECREF(s);
    // The escaped brace ends the first piece, so 'x{' is delivered before the bad field raises its
    // error. The y that precedes that field is lost with it.
    s = S("x{{y{!}");
    EXPECT_EQ(drain(_OvString_FormatterParser(s, nullptr)),
              (std::vector<std::string>{"('x{', None, None, None)",
                                        "ValueError: end of format while looking for conversion specifier"}));
    Ov_DECREF(s);
    s = S("");
    EXPECT_EQ(drain(_OvString_FormatterParser(s, nullptr)), std::vector<std::string>{});
    Ov_DECREF(s);
}

TEST_F(FormatTest, FieldNameSplit)
{
    // first is the repr of the leading name, with digits turned into a long. Each entry of rest is
    // a pair whose flag is True for a .attribute and False for an [index], or the failure that
    // stopped the iteration.
    struct SplitCase {
        const char *name;
        const char *first;
        std::vector<std::string> rest;
    };
    // Errors after the first name appear when the iterator reaches them, not at the split: "a[1]b"
    // yields its index and then fails on the b. A leading "-1" is not all digits, so it stays a
    // str.
    std::vector<SplitCase> cases = {
        {"0.a[1]", "0L", {"(True, 'a')", "(False, 1L)"}},
        {"", "''", {}},
        {"abc", "'abc'", {}},
        {"12[x.y][3]", "12L", {"(False, 'x.y')", "(False, 3L)"}},
        {"a.", "'a'", {"ValueError: Empty attribute in format string"}},
        {"a[1", "'a'", {"ValueError: Missing ']' in format string"}},
        {"a[1]b", "'a'", {"(False, 1L)", "ValueError: Only '.' or '[' may follow ']' in format field specifier"}},
        {"-1.x", "'-1'", {"(True, 'x')"}},
    };
    for (const SplitCase &c : cases) {
        OvObject *s = S(c.name);
        OvObject *r = _OvString_FormatterFieldNameSplit(s, nullptr);
        // The name is released before the iterator is used, so the iterator has to keep the text
        // alive itself.
        Ov_DECREF(s);
        ASSERT_NE(r, nullptr) << c.name;
        ASSERT_TRUE(OvTuple_Check(r) && OvTuple_GET_SIZE(r) == 2);
        EXPECT_EQ(repr_of(OvTuple_GET_ITEM(r, 0)), c.first) << c.name;
        OvObject *it = OvTuple_GET_ITEM(r, 1);
        // The tuple owns the iterator and drain releases what it is given, so an extra reference
        // is taken first. Without it the iterator would be released twice.
        Ov_INCREF(it);
        EXPECT_EQ(drain(it), c.rest) << c.name;
        Ov_DECREF(r);
    }
    // A number that is too big in the leading name fails the split itself, unlike the errors later
    // in the name.
    OvObject *s = S("99999999999999999999");
    EXPECT_EQ(_OvString_FormatterFieldNameSplit(s, nullptr), nullptr);
    EXPECT_EQ(failure(), "ValueError: Too many decimal digits in format string");
    Ov_DECREF(s);
}

TEST_F(FormatTest, ParserIteratorsKeepTheirText)
{
    OvObject *s = OvString_FromString("x{y}");
    OvObject *it = _OvString_FormatterParser(s, nullptr);
    ASSERT_NE(it, nullptr);
    // One reference is held here and the other by the iterator.
    EXPECT_EQ(Ov_REFCNT(s), 2);
    EXPECT_STREQ(Ov_TYPE(it)->tp_name, "formatteriterator");
    EXPECT_EQ(Ov_TYPE(it)->tp_iter(it), it);
    Ov_DECREF(it);
    Ov_DECREF(s);
    s = OvString_FromString("q.r");
    OvObject *r = _OvString_FormatterFieldNameSplit(s, nullptr);
    ASSERT_NE(r, nullptr);
    Ov_DECREF(s);
    EXPECT_STREQ(Ov_TYPE(OvTuple_GET_ITEM(r, 1))->tp_name, "fieldnameiterator");
    OvObject *rest = OvTuple_GET_ITEM(r, 1);
    // The iterator gets its own reference before the tuple is released, so at the drain below
    // neither the tuple nor the test's reference to the str remains.
    Ov_INCREF(rest);
    Ov_DECREF(r);
    EXPECT_EQ(drain(rest), (std::vector<std::string>{"(True, 'r')"}));
}


// ---- unicode ----

namespace {

// An object whose str() is a unicode, and whose __format__ answers a unicode too.
OvObject *unicode_str(OvObject *)
{
    // The array has no terminator; the length passed below marks its end.
    static const Ov_UCS2 units[] = {'u', 's'};
    return OvUnicodeUCS2_FromUnicode(units, 2);
}

OvObject *unicode_format(OvObject *, OvObject *args)
{
    OvObject *spec;
    // The O format gives a borrowed reference, so spec is not released. On a parse failure the
    // exception is already set and null passes it on.
    if (!OvArg_ParseTuple(args, "O:__format__", &spec))
        return nullptr;
    // "e" and "\xe9" (the format spec's first byte decides).
    const Ov_UCS2 units[] = {'e', 0xe9};
    // The type and the length are checked before the first byte is read, so an empty or non-str
    // spec gives the one-unit answer "e". A spec starting with w adds a unit outside ASCII, which
    // UnicodeFormatMethod uses to make the encoding step fail.
    bool wide = OvString_Check(spec) && OvString_GET_SIZE(spec) > 0 && OvString_AS_STRING(spec)[0] == 'w';
    return OvUnicodeUCS2_FromUnicode(units, wide ? 2 : 1);
}

// The null entry ends the table.
OvMethodDef unicode_str_methods[] = {
    {"__format__", unicode_format, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// str() answers "us" and __format__ answers "e", so the result shows which of the two was used.
OvTypeObject UnicodeStr_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "UnicodeStr",
    .tp_basicsize = sizeof(OvObject),
    .tp_str = unicode_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_methods = unicode_str_methods,
};

class UnicodeFormatTest : public FormatTest {
protected:
    void SetUp() override
    {
        // The base set-up readies the str types that these tests also use. The last assertion
        // makes sure that no exception is left over, since the helpers would report it as the
        // outcome of a later call.
        FormatTest::SetUp();
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
        _OvUnicode_Init();
        ASSERT_EQ(OvType_Ready(&UnicodeStr_Type), 0);
        ASSERT_EQ(pending(), nullptr);
    }

    // A unicode of the given units.
    static OvObject *U(std::u16string_view s)
    {
        // Both types hold 16-bit units, so the data is read in place. The size counts units and
        // not bytes.
        return OvUnicodeUCS2_FromUnicode((const Ov_UCS2 *)s.data(), (Ov_ssize_t)s.size());
    }

    // "u:" and the text of a unicode result (units above 0x7f as \uXXXX), "s:" and the text
    // of a str result, or the failure; the result is released.
    static std::string uoutcome(OvObject *r)
    {
        if (r == nullptr)
            return failure();
        std::string out;
        if (OvUnicode_Check(r)) {
            out = "u:";
            const Ov_UCS2 *p = OvUnicode_AS_UNICODE(r);
            for (Ov_ssize_t i = 0; i < OvUnicode_GET_SIZE(r); i++) {
                if (p[i] < 0x80) {
                    // The narrowing loses nothing here, since the unit is below 0x80.
                    out += (char)p[i];
                } else {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", p[i]);
                    out += buf;
                }
            }
        } else if (OvString_Check(r)) {
            out = "s:" + std::string(OvString_AS_STRING(r), (size_t)OvString_GET_SIZE(r));
        } else {
            // Results that are neither kind of text are not rendered; WiredIntoTheTypes uses this
            // for the int remainder.
            out = "other";
        }
        Ov_DECREF(r);
        return out;
    }

    // format % args with the format and args stolen, through the entry point of the
    // format's type.
    static std::string upct(OvObject *format, OvObject *args)
    {
        // The kind of format picks the entry point. The prefix added by uoutcome then shows
        // whether a str format ended in a str or a unicode result.
        OvObject *r = OvUnicode_Check(format) ? OvUnicodeUCS2_Format(format, args) : OvString_Format(format, args);
        Ov_DECREF(format);
        Ov_DECREF(args);
        return uoutcome(r);
    }

    static std::string ufmt(OvObject *format, OvObject *args, OvObject *kwargs = nullptr)
    {
        // Both calls borrow their arguments, so all three are released afterwards, kwargs only
        // when present.
        OvObject *r = OvUnicode_Check(format) ? _OvUnicode_FormatMethod(format, args, kwargs)
                                              : _OvString_FormatMethod(format, args, kwargs);
        Ov_DECREF(format);
        Ov_DECREF(args);
        Ov_XDECREF(kwargs);
        return uoutcome(r);
    }
};

}  // namespace

TEST_F(UnicodeFormatTest, StrFormatHandsOverToUnicode)
{
    // One unicode argument is enough to make the whole result unicode, including the text built
    // before it and the str arguments after it.
    EXPECT_EQ(upct(S("%d %s %s"), tup({I(1), U(u"x"), S("y")})), "u:1 x y");
    // The star's width of 3 must still apply when its value turns out to be unicode: b gets two
    // spaces of padding after the literal one.
    EXPECT_EQ(upct(S("%s %*s"), tup({S("a"), I(3), U(u"b")})), "u:a   b");
    EXPECT_EQ(upct(S("<%c>"), U(u"\u0101")), "u:<\\u0101>");
    EXPECT_EQ(upct(S("%s|%-4s|%d"), tup({S("a"), U(u"\u00e9"), I(5)})), "u:a|\\u00e9   |5");
    EXPECT_EQ(upct(S("%(a)s %(b)s"), dict({{"a", U(u"x")}, {"b", S("y")}})), "u:x y");
    // The argument itself is not unicode here; the switch comes from what its str() returns.
    EXPECT_EQ(upct(S("[%s]"), _OvObject_New(&UnicodeStr_Type)), "u:[us]");
    // The part already built is decoded with the default encoding.
    EXPECT_EQ(upct(S("\xe9%s"), U(u"x")), "UnicodeDecodeError: <no message>");
    // The rest still checks its arguments.
    EXPECT_EQ(upct(S("%s %s"), tup({U(u"x")})), "TypeError: not enough arguments for format string");
    EXPECT_EQ(upct(S("%s"), tup({U(u"x"), I(1)})),
              "TypeError: not all arguments converted during string formatting");
}

TEST_F(UnicodeFormatTest, UnicodeFormat)
{
    // A str argument is decoded to join a unicode result, so a byte outside ASCII fails.
    EXPECT_EQ(upct(U(u"%s"), S("\xe9")), "UnicodeDecodeError: <no message>");
    EXPECT_EQ(upct(U(u"%s|%r|%.1s"), tup({S("a"), U(u"b"), U(u"\u0100\u0101")})), "u:a|u'b'|\\u0100");
    // Unlike the str version, %c here accepts a float and truncates it: 65.7 becomes 65, the
    // letter A. The largest accepted code is 0xffff, and 0x10000 below is the first one refused.
    EXPECT_EQ(upct(U(u"%c%c%c"), tup({F(65.7), I(0x100), I(0xffff)})), "u:A\\u0100\\uffff");
    EXPECT_EQ(upct(U(u"%c%c"), tup({S("a"), U(u"\u1234")})), "u:a\\u1234");
    EXPECT_EQ(upct(U(u"%c"), I(0x10000)), "OverflowError: %c arg not in range(0x10000) (narrow Orvane build)");
    EXPECT_EQ(upct(U(u"%c"), I(-1)), "OverflowError: %c arg not in range(0x10000) (narrow Orvane build)");
    EXPECT_EQ(upct(U(u"%c"), U(u"ab")), "TypeError: %c requires int or char");
    EXPECT_EQ(upct(U(u"%c"), S("ab")), "TypeError: %c requires int or char");
    EXPECT_EQ(upct(U(u"%c"), OvList_New(0)), "TypeError: %c requires int or char");
    EXPECT_EQ(upct(U(u"%c"), S("\xe9")), "UnicodeDecodeError: <no message>");
    EXPECT_EQ(upct(U(u"%#06x|%-5d|%+.2f|%o"), tup({I(255), L(-3), F(2.5), L(8)})), "u:0x00ff|-3   |+2.50|10");
    EXPECT_EQ(upct(U(u"%(\u00e9)s"), OvDict_New()), "KeyError: <no message>");
    EXPECT_EQ(upct(U(u"%5%|%(k)s"), dict({{"k", I(1)}})), "u:    %|1");
    EXPECT_EQ(upct(U(u"%d"), S("a")), "TypeError: %d format: a number is required, not str");
    EXPECT_EQ(upct(U(u"%f"), S("a")), "TypeError: a float is required");
    EXPECT_EQ(upct(U(u"%.117d"), I(1)), "OverflowError: formatted integer is too long (precision too large?)");
    EXPECT_EQ(upct(U(u"ab%\u0101"), I(1)), "ValueError: unsupported format character '?' (0x101) at index 3");
    EXPECT_EQ(upct(U(u"\u0100%y"), I(1)), "ValueError: unsupported format character 'y' (0x79) at index 2");
    EXPECT_EQ(upct(U(u"%"), tup({})), "ValueError: incomplete format");
    EXPECT_EQ(upct(U(u"%s %s"), U(u"a")), "TypeError: not enough arguments for format string");
    std::string big(500, 'w');
    // Width 600 less 500 characters leaves 100 spaces.
    EXPECT_EQ(upct(U(u"%600s"), S(big.c_str())), "u:" + std::string(100, ' ') + big);

    // A str format given to the unicode entry point is decoded first.
    OvObject *f = S("%s!");
    // f and a are released by hand because the direct calls borrow them, which allows a to be used
    // again with the second format.
    OvObject *a = tup({I(3)});
    EXPECT_EQ(uoutcome(OvUnicodeUCS2_Format(f, a)), "u:3!");
    EXPECT_EQ(OvUnicodeUCS2_Format(f, nullptr), nullptr);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();
    Ov_DECREF(f);
    f = S("\xe9");
    EXPECT_EQ(uoutcome(OvUnicodeUCS2_Format(f, a)), "UnicodeDecodeError: <no message>");
    Ov_DECREF(f);
    Ov_DECREF(a);
}

TEST_F(UnicodeFormatTest, UnicodeFormatMethod)
{
    // U+0661 is the Arabic-Indic digit one, so the field selects argument 1. Decimal digits of
    // other scripts count as numbers, and the next case shows the same inside brackets.
    EXPECT_EQ(ufmt(U(u"{\u0661}"), tup({S("a"), S("b")})), "u:b");
    EXPECT_EQ(ufmt(U(u"{0[\u0661]}"), tup({S("ab")})), "u:b");
    EXPECT_EQ(ufmt(U(u"{0:>5}|{0!r}|{1}"), tup({U(u"\u00e9"), S("s")})), "u:    \\u00e9|u'\\xe9'|s");
    EXPECT_EQ(ufmt(U(u"{:x}{:.1f}"), tup({I(255), F(0.25)})), "u:ff0.2");
    EXPECT_EQ(ufmt(U(u"{x}"), tup({}), dict({{"x", I(1)}})), "u:1");
    EXPECT_EQ(ufmt(U(u"{!\u0101}"), tup({I(1)})), "ValueError: Unknown conversion specifier \\x101");
    // The !s conversion calls str() first and formats its result, hence "us" and not the "e" of
    // the object's own __format__.
    EXPECT_EQ(ufmt(U(u"{0!s}"), tup({_OvObject_New(&UnicodeStr_Type)})), "u:us");
    // Twenty ones make about 1.1e19, more than a signed 64-bit integer can hold, so the overflow
    // check must also work on digits outside ASCII.
    std::u16string twenty(20, u'\u0661');
    EXPECT_EQ(ufmt(U(u"{" + twenty + u"}"), tup({})), "ValueError: Too many decimal digits in format string");
    // A __format__ that answers unicode inside str.format is encoded with the default encoding.
    EXPECT_EQ(ufmt(S("<{0}>"), tup({_OvObject_New(&UnicodeStr_Type)})), "s:<e>");
    // The w spec adds the unit 0xe9, which the default encoding cannot represent, so the call
    // fails instead of returning unicode.
    EXPECT_EQ(ufmt(S("<{0:w}>"), tup({_OvObject_New(&UnicodeStr_Type)})), "UnicodeEncodeError: <no message>");
}

TEST_F(UnicodeFormatTest, UnicodeParserIterators)
{
    ASSERT_EQ(OvType_Ready(&_OvUnicodeFormatterIter_Type), 0);
    ASSERT_EQ(OvType_Ready(&_OvUnicodeFieldNameIter_Type), 0);
    // The pieces have the same layout as in the str parser, but each text is unicode, and so is
    // the conversion.
    OvObject *s = U(u"a{0!r:\u0101}b{{");
    EXPECT_EQ(drain(_OvUnicode_FormatterParser(s, nullptr)),
              (std::vector<std::string>{"(u'a', u'0', u'\\u0101', u'r')", "(u'b{', None, None, None)"}));
    Ov_DECREF(s);
    // The digits U+0661 and U+0662 read as the number 12 and U+0663 as 3, so both come back as
    // longs while x stays text.
    s = U(u"\u0661\u0662.x[\u0663]");
    OvObject *r = _OvUnicode_FormatterFieldNameSplit(s, nullptr);
    Ov_DECREF(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(repr_of(OvTuple_GET_ITEM(r, 0)), "12L");
    OvObject *it = OvTuple_GET_ITEM(r, 1);
    // The extra reference keeps the iterator alive after r is released and is the one that drain
    // gives back.
    Ov_INCREF(it);
    Ov_DECREF(r);
    EXPECT_EQ(drain(it), (std::vector<std::string>{"(True, u'x')", "(False, 3L)"}));
}


// The engine reached through the types: the % operator, format and the formatter methods;
// unicode start-up readies the iterator types.
TEST_F(UnicodeFormatTest, WiredIntoTheTypes)
{
    // The fixture readies the two str iterator types by name. For the unicode pair this test makes
    // no such call and relies on _OvUnicode_Init().
    for (OvTypeObject *t : {&_OvStringFormatterIter_Type, &_OvUnicodeFormatterIter_Type,
                            &_OvStringFieldNameIter_Type, &_OvUnicodeFieldNameIter_Type})
        EXPECT_TRUE(t->tp_flags & Ov_TPFLAGS_READY) << t->tp_name;

    // Both operands are stolen, so the cases below can build them in place.
    auto mod = [](OvObject *v, OvObject *w) {
        OvObject *r = OvNumber_Remainder(v, w);
        Ov_DECREF(v);
        Ov_DECREF(w);
        return uoutcome(r);
    };
    EXPECT_EQ(mod(S("%d|%s"), tup({I(5), S("x")})), "s:5|x");
    EXPECT_EQ(mod(S("%s"), U(u"\u00e9")), "u:\\u00e9");
    EXPECT_EQ(mod(U(u"%s!"), S("x")), "u:x!");
    // With an int on the left the operator is the numeric remainder, so a str on the right is an
    // operand error and no formatting takes place.
    EXPECT_EQ(mod(I(5), S("x")), "TypeError: unsupported operand type(s) for %: 'int' and 'str'");
    // The remainder is an int, which uoutcome reports as "other".
    EXPECT_EQ(mod(I(7), I(4)), "other");

    auto call = [](OvObject *self, const char *name, OvObject *args) {
        // self is released right after the lookup, because the bound method keeps it alive for the
        // call. If the lookup fails, the call is skipped, its exception stays pending for the
        // caller's check, and args is still released.
        OvObject *m = OvObject_GetAttrString(self, name);
        Ov_DECREF(self);
        OvObject *r = m ? OvObject_Call(m, args, nullptr) : nullptr;
        Ov_XDECREF(m);
        Ov_DECREF(args);
        return r;
    };
    // A method call without keyword arguments must cope with a named field and report the missing
    // name as a KeyError.
    EXPECT_EQ(uoutcome(call(S("{0}-{x}"), "format", tup({I(1)}))), "KeyError: x");
    EXPECT_EQ(uoutcome(call(S("{0}-{1}"), "format", tup({I(1), S("b")}))), "s:1-b");
    EXPECT_EQ(uoutcome(call(U(u"{0}\u00e9"), "format", tup({I(2)}))), "u:2\\u00e9");
    // The parser method returns a new iterator, which drain releases.
    EXPECT_EQ(drain(call(S("a{0}"), "_formatter_parser", tup({}))),
              (std::vector<std::string>{"('a', '0', '', None)"}));
    OvObject *split = call(U(u"k.x"), "_formatter_field_name_split", tup({}));
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(repr_of(OvTuple_GET_ITEM(split, 0)), "u'k'");
    Ov_DECREF(split);
}
