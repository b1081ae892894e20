// Floats: the block allocator and its upkeep, text forms and parsing, the number slots with
// their special values, the exact comparison with integers, hashing, decimal rounding, the
// methods, the byte formats with IEEE packing, hexadecimal text and sys.float_info.
#include "numfixture.h"
#include "internal/floatformat.h"
#include <cerrno>
#include <cfloat>
#include <regex>
#include <vector>

namespace {

// Checks the float type of an object runtime by calling its slots, C functions and methods
// directly and comparing values, bit patterns, texts and error messages. The static helpers build
// operands from C doubles or text, run one operation and release the operands, so a case fits in
// one expression. A helper that returns an object passes nullptr through on failure, and the test
// then checks the pending error with error_text. Live floats, the verbose flag and the chosen byte
// formats are shared by the whole process, so tests that change them put them back before they
// end.
class FloatTest : public NumTest {
protected:
    static OvNumberMethods *nb() { return OvFloat_Type.tp_as_number; }

    // Both operands are released before the result is returned, so the result must hold its own
    // reference. A nullptr is passed on with its error still pending.
    static OvObject *binary(OvBinaryFunc f, double a, double b)
    {
        OvObject *x = F(a), *y = F(b);
        OvObject *r = f(x, y);
        Ov_DECREF(x);
        Ov_DECREF(y);
        return r;
    }

    static OvObject *power(double a, double b)
    {
        OvObject *x = F(a), *y = F(b);
        // None as the third operand means no modulus. An integer there is refused, which
        // PowerSpecialValues checks by calling the slot itself.
        OvObject *r = nb()->nb_power(x, y, Ov_None);
        Ov_DECREF(x);
        Ov_DECREF(y);
        return r;
    }

    // float(text) through the str path.
    static OvObject *parse(const char *text)
    {
        OvObject *s = S(text);
        OvObject *r = OvFloat_FromString(s, nullptr);
        Ov_DECREF(s);
        return r;
    }

    // The comparison slot of a float and any object (released), as True/False text.
    static std::string compare(double v, OvObject *w, int op)
    {
        OvObject *f = F(v);
        OvObject *r = OvFloat_Type.tp_richcompare(f, w, op);
        Ov_DECREF(f);
        // The right operand is used up here, so callers build a new object for each call and must
        // not use it again afterwards.
        Ov_DECREF(w);
        if (r == nullptr)
            return "<error: " + error_text() + ">";
        // True and False are single shared objects, so comparing pointers is enough. Every other
        // non-null result is reported as NotImplemented.
        std::string s = r == Ov_True ? "True" : r == Ov_False ? "False" : "NotImplemented";
        Ov_DECREF(r);
        return s;
    }

    // A nonzero le asks for the least significant byte first: 1.0 gives 3f f0 00 ... with 0 and
    // ... 00 f0 3f with 1. A failed pack fails the test here, so error cases call _OvFloat_Pack8
    // directly.
    static std::vector<unsigned char> pack8(double x, int le)
    {
        std::vector<unsigned char> b(8);
        EXPECT_EQ(_OvFloat_Pack8(x, b.data(), le), 0);
        return b;
    }

    // The double is narrowed to a four-byte float on the way, so 0.1 comes back as 0.1f. Values
    // that must be rejected, such as 3.5e38, go to _OvFloat_Pack4 directly.
    static std::vector<unsigned char> pack4(double x, int le)
    {
        std::vector<unsigned char> b(4);
        EXPECT_EQ(_OvFloat_Pack4(x, b.data(), le), 0);
        return b;
    }

    // What __setformat__ does once its two strings are read.
    static std::string set_format(const char *type, const char *fmt)
    {
        if (_OvFloat_SetFormat(type, fmt) < 0)
            return error_text(OvExc_ValueError);
        return "ok";
    }

    // Calls the class method rather than a C parser, so the text arrives as a string object
    // argument. Both outcomes become text, which lets a table hold either a repr or an error
    // message.
    static std::string fromhex(const char *text)
    {
        OvObject *s = S(text);
        OvObject *r = call_class(&OvFloat_Type, "fromhex", {s});
        Ov_DECREF(s);
        if (r == nullptr)
            return "<error: " + error_text() + ">";
        return take_repr(r);
    }
};

// tp_print writes to a C stream, so a temporary file catches the output. At most 63 characters of
// the first line are returned, enough for one float.
std::string printed(OvObject *o, int flags)
{
    FILE *fp = tmpfile();
    EXPECT_EQ(Ov_TYPE(o)->tp_print(o, fp, flags), 0);
    // C requires repositioning between writing and reading the same stream, and the text has to be
    // read from its start.
    rewind(fp);
    char buf[64] = {0};
    if (fgets(buf, sizeof buf, fp) == nullptr)
        buf[0] = '\0';
    fclose(fp);
    return buf;
}

// A static subclass of float, readied on first use.
OvTypeObject *float_subclass()
{
    // The size equals that of a plain float because the subclass adds no fields. The object is
    // static, so the type lives until the process ends.
    static OvTypeObject sub = {
        .ob_refcnt = 1,
        .ob_type = &OvType_Type,
        .ob_size = 0,
        .tp_name = "floatsub",
        .tp_basicsize = sizeof(OvFloatObject),
        .tp_itemsize = 0,
        .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
        .tp_base = &OvFloat_Type,
    };
    EXPECT_EQ(OvType_Ready(&sub), 0);
    return &sub;
}

}  // namespace

// ---- Allocation ----

TEST_F(FloatTest, ClearFreeListFreesEmptyBlocksAndCountsLiveFloats)
{
    // The result is the number of floats still alive. Zero here is the baseline that lets the
    // later count of 3 be blamed on this test alone, so a float leaked by an earlier test would
    // show up at this point.
    int base = OvFloat_ClearFreeList();
    EXPECT_EQ(base, 0);
    std::vector<OvObject *> all;
    // Float number i holds i + 0.5, so a survivor can be recognised by its value. This many
    // objects spread over many blocks.
    for (int i = 0; i < 10000; i++)
        all.push_back(F(i + 0.5));
    // The survivors come from near the start, the middle and the end of the allocation. The extra
    // reference keeps them alive when the next loop drops the one held by the vector.
    OvObject *keep[3] = {all[7], all[5000], all[9999]};
    for (OvObject *k : keep)
        Ov_INCREF(k);
    for (OvObject *o : all)
        Ov_DECREF(o);
    // 9997 floats are dead and three are alive, so blocks that still hold a survivor have to stay
    // while empty ones can go.
    EXPECT_EQ(OvFloat_ClearFreeList(), 3);
    // The kept floats are intact and the rebuilt free list hands out working objects.
    EXPECT_EQ(OvFloat_AS_DOUBLE(keep[1]), 5000.5);
    std::vector<OvObject *> again;
    for (int i = 0; i < 200; i++)
        again.push_back(F(-i));
    // Reading starts only after all 200 have been created. If the rebuilt list handed out one slot
    // twice, or the slot of a kept float, a later value would have overwritten an earlier one.
    for (int i = 0; i < 200; i++)
        EXPECT_EQ(OvFloat_AS_DOUBLE(again[i]), -i);
    for (OvObject *o : again)
        Ov_DECREF(o);
    for (OvObject *k : keep)
        Ov_DECREF(k);
    EXPECT_EQ(OvFloat_ClearFreeList(), 0);
}

// The cleanup is run four times with different verbosity and numbers of live floats. Floats that
// are still referenced must be counted, not freed, since the test goes on to release them at the
// end.
TEST_F(FloatTest, FiniReportsUnderVerbose)
{
    int saved = Ov_VerboseFlag;
    Ov_VerboseFlag = 1;
    testing::internal::CaptureStderr();
    OvFloat_Fini();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "# cleanup floats\n");

    OvObject *one = F(1.5);
    // One float is alive now, so a count joins the heading, with the singular word form.
    testing::internal::CaptureStderr();
    OvFloat_Fini();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "# cleanup floats: 1 unfreed float\n");
    // Creating a float after two cleanups also shows that the allocator still works once
    // OvFloat_Fini has run.
    OvObject *two = F(0.1);
    // Level 2 adds one line for each live float below the summary.
    Ov_VerboseFlag = 2;
    testing::internal::CaptureStderr();
    OvFloat_Fini();
    std::string out = testing::internal::GetCapturedStderr();
    // The address has to be 16 uppercase hexadecimal digits with no prefix. The alternation
    // accepts the two values in either order, because the order depends on where the objects lie
    // in the block.
    EXPECT_TRUE(std::regex_match(out, std::regex("# cleanup floats: 2 unfreed floats\n"
                                                 "(#   <float at [0-9A-F]{16}, refcnt=1, val=(1\\.5|0\\.1)>\n){2}")))
        << out;
    // At level 0 nothing is printed, even though two floats are still alive.
    Ov_VerboseFlag = 0;
    testing::internal::CaptureStderr();
    OvFloat_Fini();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Ov_VerboseFlag = saved;
    Ov_DECREF(one);
    Ov_DECREF(two);
}

// ---- Text forms ----

TEST_F(FloatTest, ReprIsShortestAndStrHasTwelveDigits)
{
    // The two forms change to an exponent at different sizes. repr keeps 1e15 in plain digits and
    // switches at 1e16, while str already writes 123456789012.0, with its twelve digits before the
    // point, as 1.23456789012e+11. Both add ".0" to a whole number written without an exponent.
    struct Case {
        double v;
        const char *repr, *str;
    } cases[] = {
        {0.1, "0.1", "0.1"},
        {1e15, "1000000000000000.0", "1e+15"},
        {1e16, "1e+16", "1e+16"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "1e-05", "1e-05"},
        {-0.0, "-0.0", "-0.0"},
        {5e-324, "5e-324", "4.94065645841e-324"},
        {1.0 / 3, "0.3333333333333333", "0.333333333333"},
        {12345678901.0, "12345678901.0", "12345678901.0"},
        {123456789012.0, "123456789012.0", "1.23456789012e+11"},
        {HUGE_VAL, "inf", "inf"},
        {-HUGE_VAL, "-inf", "-inf"},
        {std::nan(""), "nan", "nan"},
    };
    for (const Case &c : cases) {
        OvObject *f = F(c.v);
        EXPECT_EQ(take_text(OvFloat_Type.tp_repr(f)), c.repr) << c.repr;
        EXPECT_EQ(take_text(OvFloat_Type.tp_str(f)), c.str) << c.repr;
        Ov_DECREF(f);
    }
}

TEST_F(FloatTest, PrintAndCopiedTexts)
{
    // One third tells the forms apart: sixteen digits in repr, twelve in str.
    OvObject *f = F(1.0 / 3);
    EXPECT_EQ(printed(f, 0), "0.3333333333333333");
    // The raw flag selects the str form; without it tp_print writes the repr.
    EXPECT_EQ(printed(f, Ov_PRINT_RAW), "0.333333333333");
    // The copying functions are given no buffer size, so the caller has to provide enough room.
    // The longer text here takes 18 characters and the final NUL.
    char buf[32];
    OvFloat_AsString(buf, (OvFloatObject *)f);
    EXPECT_STREQ(buf, "0.333333333333");
    OvFloat_AsReprString(buf, (OvFloatObject *)f);
    EXPECT_STREQ(buf, "0.3333333333333333");
    Ov_DECREF(f);
    EXPECT_EQ(OvFloat_GetMax(), DBL_MAX);
    EXPECT_EQ(OvFloat_GetMin(), DBL_MIN);
}

// ---- Parsing ----

TEST_F(FloatTest, ParsesTextWithBlanksUnderscoresAndSpecialValues)
{
    // Blanks around the number and single underscores between digits are dropped, so "1_0.0_1e1_0"
    // reads as 10.01e10. Out of range text is not an error: "1e500" becomes infinity, and
    // "-1e-500" becomes a zero that keeps its minus sign.
    struct Case {
        const char *text;
        double value;
    } cases[] = {
        {"  1_000.5 ", 1000.5},     {"1_0.0_1e1_0", 10.01e10}, {"\t-2.5\n", -2.5},
        {"inFinity", HUGE_VAL},     {"-inf", -HUGE_VAL},       {"1e500", HUGE_VAL},
        {"-1e-500", -0.0},          {".5", 0.5},               {"5.", 5.0},
        {"0.1", 0.1},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(same(take_double(parse(c.text)), c.value)) << c.text;
    // The default NaN has its sign bit set; "-nan" clears it.
    EXPECT_EQ(bits(take_double(parse("nan"))), 0xfff8000000000000ULL);
    // NaN never equals itself, so the bits are compared. The two patterns differ only in the top
    // bit, which is the sign.
    EXPECT_EQ(bits(take_double(parse("-NaN"))), 0x7ff8000000000000ULL);
}

// There are two messages. Text that does not start with a number, or has a misplaced underscore,
// "could not convert"; text with a valid number followed by something else is an "invalid
// literal". So "infinit" belongs to the second group, because "inf" is read and "init" is left
// over. Leading blanks are missing from the message, as "  abc" shows.
TEST_F(FloatTest, ParseErrorsNameTheText)
{
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"1__0", "could not convert string to float: 1__0"},
        {"_1", "could not convert string to float: _1"},
        {"1_", "could not convert string to float: 1_"},
        {"1_e5", "could not convert string to float: 1_e5"},
        {"1e_5", "could not convert string to float: 1e_5"},
        {"", "could not convert string to float: "},
        {"abc", "could not convert string to float: abc"},
        {"  abc", "could not convert string to float: abc"},
        {"1.5x", "invalid literal for float(): 1.5x"},
        {"0x10", "invalid literal for float(): 0x10"},
        {"infinit", "invalid literal for float(): infinit"},
        {"1.5 2", "invalid literal for float(): 1.5 2"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.text), nullptr) << c.text;
        EXPECT_EQ(error_text(OvExc_ValueError), c.message);
    }
    // An embedded NUL ends the number before the end of the text.
    OvObject *s = OvString_FromStringAndSize("1.5\0", 4);
    // The length of 4 was given explicitly, so the NUL is part of the string. The message still
    // ends at "1.5" because the text is printed as a C string.
    EXPECT_EQ(OvFloat_FromString(s, nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "invalid literal for float(): 1.5");
    Ov_DECREF(s);

    // The pointer starts out non-null so that the check below proves the function cleared it, even
    // though the argument is rejected.
    char *end = (char *)"x";
    OvObject *n = I(3);
    EXPECT_EQ(OvFloat_FromString(n, &end), nullptr);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "float() argument must be a string or a number");
    Ov_DECREF(n);
}

TEST_F(FloatTest, AsDoubleOfOtherObjects)
{
    // -1.0 is the error result but also a valid value, so a caller can tell them apart only by
    // looking at the pending error.
    EXPECT_EQ(OvFloat_AsDouble(nullptr), -1.0);
    EXPECT_EQ(error_text(OvExc_TypeError), "bad argument type for built-in operation");
    OvObject *n = I(7);
    EXPECT_EQ(OvFloat_AsDouble(n), 7.0);
    Ov_DECREF(n);
    // The conversion does not parse text: "1.0" is refused here, although the float constructor
    // accepts a string.
    OvObject *s = S("1.0");
    EXPECT_EQ(OvFloat_AsDouble(s), -1.0);
    EXPECT_EQ(error_text(OvExc_TypeError), "a float is required");
    Ov_DECREF(s);
    // 10**400 is far above the largest double, about 1.8e308. The result is an overflow error, not
    // infinity.
    OvObject *big = Lt("1" + std::string(400, '0'));
    EXPECT_EQ(OvFloat_AsDouble(big), -1.0);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long int too large to convert to float");
    Ov_DECREF(big);
}

// ---- Arithmetic ----

TEST_F(FloatTest, DivisionRemainderAndDivmod)
{
    // The remainder takes the sign of the divisor, even when it is zero. That is why these checks
    // must tell -0.0 from 0.0, which == does not.
    EXPECT_TRUE(same(take_double(binary(nb()->nb_remainder, 0.0, -3)), -0.0));
    EXPECT_TRUE(same(take_double(binary(nb()->nb_remainder, -0.0, 3)), 0.0));
    // C's fmod gives 2 for 5 and -3. Adding the divisor moves that to -1, on the divisor's side of
    // zero.
    EXPECT_EQ(take_double(binary(nb()->nb_remainder, 5.0, -3)), -1.0);
    EXPECT_EQ(take_double(binary(nb()->nb_remainder, -5.0, 3)), 1.0);
    // The quotient is rounded down, not toward zero: -3.5 becomes -4, and -4 * 2 + 1 gives -7
    // again.
    EXPECT_EQ(take_repr(binary(nb()->nb_divmod, -7.0, 2)), "(-4.0, 1.0)");
    EXPECT_EQ(take_repr(binary(nb()->nb_divmod, 7.0, -2)), "(-4.0, -1.0)");
    EXPECT_EQ(take_repr(binary(nb()->nb_divmod, 0.0, -2)), "(-0.0, -0.0)");
    EXPECT_EQ(take_repr(binary(nb()->nb_floor_divide, 7.5, 2)), "3.0");
    EXPECT_EQ(take_double(binary(nb()->nb_true_divide, 1.0, 4)), 0.25);
    EXPECT_EQ(take_double(binary(nb()->nb_divide, 1.0, 4)), 0.25);
    // A product that is too large turns into infinity without an error, unlike power, which raises
    // OverflowError.
    EXPECT_EQ(take_double(binary(nb()->nb_multiply, 1e308, 10)), HUGE_VAL);

    // Floor division reports the same message as divmod, while both plain division slots have one
    // of their own.
    struct Case {
        OvBinaryFunc f;
        const char *message;
    } zero[] = {
        {nb()->nb_floor_divide, "float divmod()"},
        {nb()->nb_divmod, "float divmod()"},
        {nb()->nb_remainder, "float modulo"},
        {nb()->nb_true_divide, "float division by zero"},
        {nb()->nb_divide, "float division by zero"},
    };
    for (const Case &c : zero) {
        EXPECT_EQ(binary(c.f, 7.0, 0.0), nullptr);
        EXPECT_EQ(error_text(OvExc_ZeroDivisionError), c.message);
    }
}

TEST_F(FloatTest, OperandsOfOtherTypes)
{
    OvObject *f = F(1.5), *i = I(2), *big = pow2(70), *huge = Lt("1" + std::string(400, '0')), *s = S("x");
    // The float may stand on either side, so the slot has to convert the left operand as well as
    // the right.
    EXPECT_EQ(take_double(nb()->nb_add(i, f)), 3.5);
    EXPECT_EQ(take_double(nb()->nb_subtract(f, i)), -0.5);
    EXPECT_EQ(take_double(nb()->nb_multiply(f, big)), 1.5 * ldexp(1.0, 70));
    // A type that cannot be converted gives NotImplemented with no error, which leaves room for
    // the other operand's type to answer. The result carries a reference that has to be released.
    OvObject *r = nb()->nb_add(f, s);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_DECREF(r);
    r = nb()->nb_add(s, f);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_DECREF(r);
    // An integer is a supported operand, so failing to convert 10**400 is a real error and not
    // NotImplemented.
    EXPECT_EQ(nb()->nb_add(f, huge), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long int too large to convert to float");
    Ov_DECREF(f);
    Ov_DECREF(i);
    Ov_DECREF(big);
    Ov_DECREF(huge);
    Ov_DECREF(s);
}

TEST_F(FloatTest, PowerSpecialValues)
{
    const double inf = HUGE_VAL, nan = std::nan("");
    // A zero exponent and a base of 1 give 1 even with NaN. For negative bases the parity of the
    // exponent sets the sign: -inf ** -3 is -0.0 and -inf ** -2 is 0.0. Doubles as large as 1e300
    // are all even integers, so -1 raised to it is 1. Underflow is no error: 10 ** -400 is 0.0,
    // and 10 ** -310 keeps a subnormal value.
    struct Case {
        double v, w, want;
    } cases[] = {
        {0.0, 0.0, 1.0},    {nan, 0.0, 1.0},     {1.0, nan, 1.0},     {2.0, nan, nan},
        {nan, 2.0, nan},    {-0.0, 3.0, -0.0},   {-0.0, 2.0, 0.0},    {-1.0, 1e300, 1.0},
        {-1.0, 3.0, -1.0},  {10.0, -400, 0.0},   {0.5, -inf, inf},    {2.0, -inf, 0.0},
        {-1.0, inf, 1.0},   {-inf, 3.0, -inf},   {-inf, 2.0, inf},    {-inf, -3.0, -0.0},
        {-inf, -2.0, 0.0},  {-2.0, 3.0, -8.0},   {2.0, 0.5, M_SQRT2}, {10.0, -310, 1e-310},
    };
    for (const Case &c : cases) {
        double got = take_double(power(c.v, c.w));
        // NaN differs from itself, so a wanted NaN is matched by its class and not by its value.
        EXPECT_TRUE(same(got, c.want) || (std::isnan(got) && std::isnan(c.want)))
            << c.v << " ** " << c.w << " gave " << got;
    }
    EXPECT_EQ(power(0.0, -1), nullptr);
    EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "0.0 cannot be raised to a negative power");
    // 1.0 / 3 is not exactly one third and not an integer, so -8 gets an error and not the cube
    // root -2.
    EXPECT_EQ(power(-8.0, 1.0 / 3), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "negative number cannot be raised to a fractional power");

    // Overflow reports the C run time's error number.
    EXPECT_EQ(power(10.0, 400), nullptr);
    EXPECT_EQ(pending(), OvExc_OverflowError);
    OvObject *t, *v, *tb;
    // Fetching hands over the references to all three error objects and clears the pending error.
    // Some may be null, hence the Ov_XDECREF calls below.
    OvErr_Fetch(&t, &v, &tb);
    ASSERT_NE(v, nullptr);
    // The error value is still the plain argument tuple, since no exception object has been built
    // from it yet. The error number is its first item.
    ASSERT_TRUE(OvTuple_Check(v));
    EXPECT_EQ(OvInt_AS_LONG(OvTuple_GET_ITEM(v, 0)), 34);
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);

    OvObject *x = F(2.0), *y = F(3.0), *z = I(5);
    EXPECT_EQ(nb()->nb_power(x, y, z), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "pow() 3rd argument not allowed unless all arguments are integers");
    Ov_DECREF(x);
    Ov_DECREF(y);
    Ov_DECREF(z);
}

TEST_F(FloatTest, UnarySlotsAndCoercion)
{
    OvObject *f = F(-0.0);
    double neg = take_double(nb()->nb_negative(f));
    EXPECT_TRUE(same(neg, 0.0));
    EXPECT_TRUE(same(take_double(nb()->nb_absolute(f)), 0.0));
    EXPECT_EQ(nb()->nb_nonzero(f), 0);
    // For an exact float the result is the same object with one more reference, which is released
    // separately. A subclass instance gives a new exact float instead, as ConstructorAndSubclasses
    // checks.
    OvObject *p = nb()->nb_positive(f);
    EXPECT_EQ(p, f);
    Ov_DECREF(p);
    Ov_DECREF(f);
    OvObject *n = F(std::nan(""));
    // NaN counts as true because it is not equal to zero.
    EXPECT_EQ(nb()->nb_nonzero(n), 1);
    // Negation flips the sign bit and leaves the other 63 bits alone, even for NaN.
    EXPECT_EQ(bits(take_double(nb()->nb_negative(n))), bits(OvFloat_AS_DOUBLE(n)) ^ (1ULL << 63));
    Ov_DECREF(n);

    OvObject *a = F(1.0), *b = I(2);
    // Coercion replaces the pointers it is given, so copies are passed and a and b stay available
    // for their own release.
    OvObject *pa = a, *pb = b;
    ASSERT_EQ(nb()->nb_coerce(&pa, &pb), 0);
    EXPECT_EQ(pa, a);
    EXPECT_EQ(take_repr(pb), "2.0");
    // On success both pointers carry new references, even where the object is unchanged. This one
    // belongs to pa; the one in pb went to take_repr.
    Ov_DECREF(pa);
    OvObject *s = S("a");
    pa = a;
    pb = s;
    // A result of 1 means the pair cannot be coerced and no error is set. No references were
    // handed out, so only the originals are released.
    EXPECT_EQ(nb()->nb_coerce(&pa, &pb), 1);
    Ov_DECREF(s);
    Ov_DECREF(a);
    Ov_DECREF(b);
}

TEST_F(FloatTest, IntAndLongConversion)
{
    // The fraction is cut off first and the range checked afterwards. 2147483647.9 and
    // -2147483648.5 therefore still fit a 32-bit int, while one whole step further on either side
    // gives a long.
    struct Case {
        double v;
        bool is_int;
        const char *repr;
    } cases[] = {
        {2147483647.9, true, "2147483647"},
        {2147483648.0, false, "2147483648L"},
        {-2147483648.5, true, "-2147483648"},
        {-2147483649.0, false, "-2147483649L"},
        {-0.5, true, "0"},
        {1e20, false, "100000000000000000000L"},
    };
    for (const Case &c : cases) {
        OvObject *f = F(c.v);
        OvObject *r = nb()->nb_int(f);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(OvInt_CheckExact(r), c.is_int) << c.repr;
        EXPECT_EQ(take_repr(r), c.repr);
        Ov_DECREF(f);
    }
    OvObject *inf = F(HUGE_VAL);
    EXPECT_EQ(nb()->nb_int(inf), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "cannot convert float infinity to integer");
    EXPECT_EQ(take_repr(call(F(2.5), "__trunc__")), "2");
    Ov_DECREF(inf);
    OvObject *f = F(3.9);
    // The long slot returns a long even for a value as small as 3, where nb_int would give an int.
    EXPECT_EQ(take_repr(nb()->nb_long(f)), "3L");
    Ov_DECREF(f);
}

// ---- Comparison and hashing ----

TEST_F(FloatTest, ComparesExactlyWithIntegers)
{
    const double two53 = ldexp(1.0, 53);
    OvObject *l53p1 = Lt("9007199254740993");
    // 2.0**53 + 1 rounds to 2.0**53, which differs from the long 2**53 + 1.
    EXPECT_EQ(compare(two53 + 1, l53p1, Ov_EQ), "False");
    // 2**53 is exactly representable, so here equality must hold.
    EXPECT_EQ(compare(two53, pow2(53), Ov_EQ), "True");
    // This integer cannot be turned into a double at all, yet the comparison has to give an answer
    // and not an overflow error. Infinity still ranks above it.
    EXPECT_EQ(compare(1e308, Lt("1" + std::string(400, '0')), Ov_LT), "True");
    EXPECT_EQ(compare(HUGE_VAL, Lt("1" + std::string(400, '0')), Ov_GT), "True");
    EXPECT_EQ(compare(-HUGE_VAL, I(0), Ov_LT), "True");
    EXPECT_EQ(compare(1e20, Lt("100000000000000000000"), Ov_EQ), "True");
    EXPECT_EQ(compare(-1e20, Lt("-100000000000000000000"), Ov_EQ), "True");

    // Same bit length with a fraction: 2**50 + 0.5 lies strictly between 2**50 and 2**50 + 1.
    const double mid = ldexp(1.0, 50) + 0.5;
    // Both numbers have 51 bits before the point, so neither sign nor length decides and the
    // fraction has to be taken into account. Dropping the 0.5 would make them equal.
    EXPECT_EQ(compare(mid, pow2(50), Ov_GT), "True");
    EXPECT_EQ(compare(mid, pow2(50), Ov_EQ), "False");
    EXPECT_EQ(compare(mid, Lt("1125899906842625"), Ov_LT), "True");
    EXPECT_EQ(compare(-mid, Lt("-1125899906842624"), Ov_LT), "True");
    EXPECT_EQ(compare(-mid, Lt("-1125899906842625"), Ov_GE), "True");
    // Beyond 48 bits, different lengths decide without big integers.
    EXPECT_EQ(compare(ldexp(1.0, 60), pow2(70), Ov_LT), "True");
    // For negative numbers the longer one is the smaller: -2**60 lies above -2**70.
    EXPECT_EQ(compare(-ldexp(1.0, 60), Lt("-1180591620717411303424"), Ov_GT), "True");
    EXPECT_EQ(compare(0.5, pow2(70), Ov_LE), "True");
    // Signs differ.
    EXPECT_EQ(compare(-0.5, I(0), Ov_LT), "True");
    EXPECT_EQ(compare(0.0, L(-1), Ov_GT), "True");
    EXPECT_EQ(compare(0.0, L(0), Ov_EQ), "True");

    // NaN is unordered with every integer: only != holds.
    for (int op = Ov_LT; op <= Ov_GE; op++) {
        // The loop relies on the six operator codes being consecutive from Ov_LT to Ov_GE.
        const char *want = op == Ov_NE ? "True" : "False";
        EXPECT_EQ(compare(std::nan(""), I(1), op), want) << op;
        EXPECT_EQ(compare(std::nan(""), pow2(100), op), want) << op;
        EXPECT_EQ(compare(std::nan(""), F(std::nan("")), op), want) << op;
    }
    EXPECT_EQ(compare(1.0, S("a"), Ov_LT), "NotImplemented");
    // Infinity needs its own check: a shortcut for infinite values must not skip the test of the
    // other operand's type.
    EXPECT_EQ(compare(HUGE_VAL, S("a"), Ov_LT), "NotImplemented");
}

// Objects that compare equal must have the same hash, or a dict would miss the key 2 when asked
// for 2.0. The cases include integers beyond 32 and 64 bits.
TEST_F(FloatTest, EqualNumbersHashAlike)
{
    struct Case {
        OvObject *f, *n;
    } cases[] = {
        {F(2.0), I(2)},
        {F(-7.0), I(-7)},
        {F(ldexp(1.0, 70)), pow2(70)},
        {F(-ldexp(1.0, 40)), Lt("-1099511627776")},
    };
    for (Case &c : cases) {
        EXPECT_EQ(OvObject_Hash(c.f), OvObject_Hash(c.n));
        // -1 is the error result of hashing, so no valid hash may have that value.
        EXPECT_NE(OvObject_Hash(c.f), -1);
        Ov_DECREF(c.f);
        Ov_DECREF(c.n);
    }
    OvObject *h = F(0.5);
    EXPECT_EQ(OvFloat_Type.tp_hash(h), _Ov_HashDouble(0.5));
    Ov_DECREF(h);
}

// ---- Rounding ----

TEST_F(FloatTest, DoubleRoundIsCorrectlyRounded)
{
    // Exact ties go away from zero: 0.125 gives 0.13 and -2.5 gives -3. The stored value decides
    // what a tie is: the double nearest to 2.675 lies just below it, so the result is 2.67. A
    // negative digit count rounds to the left of the point, so 1500 with -3 gives 2000.
    struct Case {
        double x;
        int ndigits;
        double want;
    } cases[] = {
        {0.125, 2, 0.13},       {2.675, 2, 2.67},   {2.5, 0, 3.0},       {-2.5, 0, -3.0},
        {0.5, 0, 1.0},          {1.4999, 0, 1.0},   {5.0, -1, 10.0},     {15.0, -1, 20.0},
        {25.0, -1, 30.0},       {-25.0, -1, -30.0}, {24.0, -1, 20.0},    {1234.5678, 2, 1234.57},
        {0.001, 1, 0.0},        {-0.001, 1, -0.0},  {1.5e-300, 300, 2e-300}, {123456.0, -3, 123000.0},
        {1500.0, -3, 2000.0}, {2500.0, -3, 3000.0},      {0.285, 2, 0.28},
    };
    for (const Case &c : cases) {
        double got = take_double(_Ov_double_round(c.x, c.ndigits));
        EXPECT_TRUE(same(got, c.want)) << c.x << ", " << c.ndigits << " gave " << got;
    }
    // Rounded to a multiple of 1e308 this becomes 2e308, above the largest double, so an error is
    // raised instead of returning infinity.
    EXPECT_EQ(_Ov_double_round(1.5e308, -308), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "rounded value too large to represent");
}

// ---- Methods ----

TEST_F(FloatTest, IntegerRatioAndIsInteger)
{
    // The pair is in lowest terms with a positive denominator, and parts that fit are plain ints.
    // No double equals one tenth exactly, so 0.1 shows the fraction really stored, whose
    // denominator is 2**55.
    struct Case {
        double x;
        const char *ratio;
    } cases[] = {
        {-0.5, "(-1, 2)"}, {0.0, "(0, 1)"}, {3.0, "(3, 1)"}, {10.0, "(10, 1)"}, {-0.25, "(-1, 4)"},
        {0.1, "(3602879701896397L, 36028797018963968L)"},
    };
    for (const Case &c : cases) {
        OvObject *f = F(c.x);
        EXPECT_EQ(take_repr(call(f, "as_integer_ratio")), c.ratio);
        Ov_DECREF(f);
    }
    OvObject *big = F(1e300);
    OvObject *r = call(big, "as_integer_ratio");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(OvLong_Check(OvTuple_GET_ITEM(r, 0)));
    EXPECT_EQ(take_repr(OvTuple_GET_ITEM(r, 1)), "1");
    Ov_INCREF(OvTuple_GET_ITEM(r, 1));
    Ov_DECREF(r);
    Ov_DECREF(big);

    OvObject *inf = F(-HUGE_VAL), *nan = F(std::nan(""));
    EXPECT_EQ(call(inf, "as_integer_ratio"), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "Cannot pass infinity to float.as_integer_ratio.");
    EXPECT_EQ(call(nan, "as_integer_ratio"), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "Cannot pass NaN to float.as_integer_ratio.");
    // Infinity and NaN are simply not integers here, with no error, while as_integer_ratio raises
    // for both.
    EXPECT_EQ(call(inf, "is_integer"), Ov_False);
    // The shared False object is returned with a new reference, so it is released even though it
    // is a constant.
    Ov_DECREF(Ov_False);
    EXPECT_EQ(call(nan, "is_integer"), Ov_False);
    Ov_DECREF(Ov_False);
    Ov_DECREF(inf);
    Ov_DECREF(nan);
    OvObject *x = F(-3.0), *y = F(3.5);
    EXPECT_EQ(call(x, "is_integer"), Ov_True);
    Ov_DECREF(Ov_True);
    EXPECT_EQ(call(y, "is_integer"), Ov_False);
    Ov_DECREF(Ov_False);
    Ov_DECREF(x);
    Ov_DECREF(y);
}

TEST_F(FloatTest, SmallMethodsAndAttributes)
{
    OvObject *f = F(2.5);
    OvObject *c = call(f, "conjugate");
    EXPECT_EQ(c, f);
    Ov_DECREF(c);
    OvObject *real = OvObject_GetAttrString(f, "real");
    EXPECT_EQ(real, f);
    Ov_DECREF(real);
    EXPECT_EQ(take_repr(OvObject_GetAttrString(f, "imag")), "0.0");
    // The tuple holds the arguments from which the constructor can build an equal float again.
    EXPECT_EQ(take_repr(call(f, "__getnewargs__")), "(2.5,)");
    OvObject *five = I(5);
    EXPECT_EQ(call(f, "__format__", {five}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__format__ requires str or unicode");
    Ov_DECREF(five);
    OvObject *spec = S(".3f");
    EXPECT_EQ(take_text(call(f, "__format__", {spec})), "2.500");
    Ov_DECREF(spec);
    Ov_DECREF(f);
}

TEST_F(FloatTest, ConstructorAndSubclasses)
{
    EXPECT_EQ(take_repr(construct(&OvFloat_Type, {})), "0.0");
    OvObject *s = S(" 2.5 ");
    EXPECT_EQ(take_repr(construct(&OvFloat_Type, {s})), "2.5");
    OvObject *kw = OvDict_New();
    OvObject *two = I(2);
    // The constructor's parameter can also be passed by the name x. The dict takes its own
    // reference, so two is still released at the end.
    OvDict_SetItemString(kw, "x", two);
    EXPECT_EQ(take_repr(construct(&OvFloat_Type, {}, kw)), "2.0");
    Ov_DECREF(kw);

    OvTypeObject *sub = float_subclass();
    // Text passed to the subclass must give an instance of the subclass that holds the parsed
    // value, not a plain float.
    OvObject *obj = construct(sub, {s});
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(Ov_TYPE(obj), sub);
    EXPECT_EQ(OvFloat_AS_DOUBLE(obj), 2.5);
    // float() of a subclass instance, and its positive, are exact floats.
    OvObject *exact = construct(&OvFloat_Type, {obj});
    ASSERT_NE(exact, nullptr);
    EXPECT_TRUE(OvFloat_CheckExact(exact));
    Ov_DECREF(exact);
    OvObject *pos = OvFloat_Type.tp_as_number->nb_positive(obj);
    EXPECT_TRUE(OvFloat_CheckExact(pos));
    Ov_DECREF(pos);
    Ov_DECREF(obj);
    Ov_DECREF(s);
    Ov_DECREF(two);
}

// ---- Byte formats ----

TEST_F(FloatTest, DetectedFormatsAndSetFormat)
{
    OvObject *d = S("double"), *f = S("float"), *i = S("int");
    EXPECT_EQ(take_text(call_class(&OvFloat_Type, "__getformat__", {d})), "IEEE, little-endian");
    EXPECT_EQ(take_text(call_class(&OvFloat_Type, "__getformat__", {f})), "IEEE, little-endian");
    EXPECT_EQ(call_class(&OvFloat_Type, "__getformat__", {i}), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "__getformat__() argument 1 must be 'double' or 'float'");
    OvObject *n = I(1);
    EXPECT_EQ(call_class(&OvFloat_Type, "__getformat__", {n}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__getformat__() argument must be string, not int");
    Ov_DECREF(d);
    Ov_DECREF(f);
    Ov_DECREF(i);
    Ov_DECREF(n);

    // The format name is checked first against the known names. "IEEE, big-endian" passes that
    // check but is refused below with another message, because it is not what was detected on this
    // little-endian machine.
    EXPECT_EQ(set_format("float", "IEEE, ARM mixed-endian"),
              "__setformat__() argument 2 must be 'unknown', 'IEEE, little-endian', "
              "'IEEE, big-endian' or 'IEEE, ARM mixed-endian'");
    EXPECT_EQ(set_format("double", "IEEE, big-endian"),
              "can only set double format to 'unknown' or the detected platform value");
    EXPECT_EQ(set_format("long", "unknown"), "__setformat__() argument 1 must be 'double' or 'float'");
    // Setting the detected formats is allowed and changes nothing, so the tests that follow still
    // see the bit copies.
    EXPECT_EQ(set_format("double", "IEEE, little-endian"), "ok");
    EXPECT_EQ(set_format("float", "IEEE, little-endian"), "ok");
}

TEST_F(FloatTest, PacksIEEEBitForBit)
{
    using B = std::vector<unsigned char>;
    // 1.0 has a zero sign and fraction and a biased exponent of 1023, or 0x3ff, which gives the
    // leading bytes 3f f0. In the short format the bias is 127, which gives 3f 80.
    EXPECT_EQ(pack8(1.0, 0), (B{0x3f, 0xf0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pack8(1.0, 1), (B{0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
    EXPECT_EQ(pack4(1.0, 0), (B{0x3f, 0x80, 0, 0}));
    EXPECT_EQ(pack4(1.0, 1), (B{0, 0, 0x80, 0x3f}));
    // The default NaN carries its sign bit; "-nan" does not.
    OvObject *nan = parse("nan"), *mnan = parse("-nan");
    EXPECT_EQ(pack8(OvFloat_AS_DOUBLE(nan), 0), (B{0xff, 0xf8, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pack8(OvFloat_AS_DOUBLE(mnan), 0), (B{0x7f, 0xf8, 0, 0, 0, 0, 0, 0}));
    Ov_DECREF(nan);
    Ov_DECREF(mnan);
    EXPECT_EQ(pack8(-0.0, 0), (B{0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pack4(HUGE_VAL, 0), (B{0x7f, 0x80, 0, 0}));
    // This is slightly above the largest float but still rounds down to it, so packing must
    // succeed. The check is inside pack4.
    pack4(3.4028235e38, 0);
    unsigned char b[8];
    // 3.5e38 would round to infinity and is refused, although a true infinity packs without error.
    EXPECT_EQ(_OvFloat_Pack4(3.5e38, b, 0), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "float too large to pack with f format");

    // Unpacking restores payloads and signed zeros.
    const uint64_t payload = 0x7ff4000000000123ULL;
    // The highest fraction bit is clear, which marks a signaling NaN. Arithmetic on it could set
    // that bit, so only a plain copy of the bytes brings the pattern back unchanged.
    B pb = pack8(std::bit_cast<double>(payload), 1);
    EXPECT_EQ(bits(_OvFloat_Unpack8(pb.data(), 1)), payload);
    B z = pack8(-0.0, 0);
    EXPECT_EQ(bits(_OvFloat_Unpack8(z.data(), 0)), bits(-0.0));
    B f4 = pack4(-1.5, 0);
    EXPECT_EQ(_OvFloat_Unpack4(f4.data(), 0), -1.5);
    f4 = pack4(0.1, 1);
    // The expected value is 0.1f widened again. The precision lost in packing does not return, so
    // comparing with 0.1 would fail.
    EXPECT_EQ(_OvFloat_Unpack4(f4.data(), 1), (double)0.1f);
}

// With the format set to unknown, the bytes are computed from the value instead of being copied.
// The same numbers are packed both ways and must match, with the largest, smallest normal and
// subnormal values among them.
TEST_F(FloatTest, PortablePackingMatchesIEEE)
{
    using B = std::vector<unsigned char>;
    const double values[] = {1.0,     -2.5,    0.1,   5e-324, 2.2250738585072014e-308, 1e308,
                             0.0,     DBL_MAX, 3e-310, 123456789.125, -1e-320};
    const double floats[] = {1.0, -2.5, 0.1, 1e-45, 1.1754943508222875e-38, 3.4028234663852886e38,
                             0.0, 3.0e-39};
    // The reference bytes have to be recorded before the format is changed below; afterwards both
    // sides would come from the same code path.
    std::vector<B> ieee8, ieee4;
    for (double v : values)
        ieee8.push_back(pack8(v, 0));
    for (double v : floats)
        ieee4.push_back(pack4(v, 1));

    // The setting holds for the whole process, so it stays in force until the detected format is
    // set again at the end of this test.
    ASSERT_EQ(set_format("double", "unknown"), "ok");
    ASSERT_EQ(set_format("float", "unknown"), "ok");
    for (size_t k = 0; k < std::size(values); k++) {
        EXPECT_EQ(pack8(values[k], 0), ieee8[k]) << values[k];
        B le = pack8(values[k], 1);
        // The little-endian bytes, read backwards, must equal the big-endian reference.
        EXPECT_EQ(B(le.rbegin(), le.rend()), ieee8[k]) << values[k];
        EXPECT_EQ(_OvFloat_Unpack8(ieee8[k].data(), 0), values[k]) << values[k];
    }
    for (size_t k = 0; k < std::size(floats); k++) {
        EXPECT_EQ(pack4(floats[k], 1), ieee4[k]) << floats[k];
        EXPECT_EQ(_OvFloat_Unpack4(ieee4[k].data(), 1), (double)(float)floats[k]) << floats[k];
    }
    // Rounding of the portable path: half up in the last place.
    EXPECT_EQ(pack4(1.0 + ldexp(1.0, -24), 0), (B{0x3f, 0x80, 0, 1}));
    // -0.0 loses its sign; special values cannot be packed or unpacked.
    EXPECT_EQ(pack8(-0.0, 0), (B{0, 0, 0, 0, 0, 0, 0, 0}));
    unsigned char b[8];
    // The portable path splits the value into fraction and exponent, which infinity and NaN do not
    // have.
    EXPECT_EQ(_OvFloat_Pack8(HUGE_VAL, b, 0), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "frexp() result out of range");
    EXPECT_EQ(_OvFloat_Pack4(std::nan(""), b, 0), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "frexp() result out of range");
    EXPECT_EQ(_OvFloat_Pack4(1e39, b, 0), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "float too large to pack with f format");
    // This is the midpoint between the largest float and 2**128. Its exponent is still in range,
    // but rounding half up carries into 2**128, so the limit has to be checked again after
    // rounding.
    EXPECT_EQ(_OvFloat_Pack4(3.4028235677973366e38, b, 0), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "float too large to pack with f format");
    // An exponent field of all ones marks infinity or NaN, which the portable path refuses to
    // decode.
    const unsigned char inf8[8] = {0x7f, 0xf0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(_OvFloat_Unpack8(inf8, 0), -1.0);
    EXPECT_EQ(error_text(OvExc_ValueError), "can't unpack IEEE 754 special value on non-IEEE platform");
    const unsigned char inf4[4] = {0x7f, 0x80, 0, 0};
    EXPECT_EQ(_OvFloat_Unpack4(inf4, 0), -1.0);
    EXPECT_EQ(error_text(OvExc_ValueError), "can't unpack IEEE 754 special value on non-IEEE platform");

    // Setting the detected value again restores the bit copies.
    ASSERT_EQ(set_format("double", "IEEE, little-endian"), "ok");
    ASSERT_EQ(set_format("float", "IEEE, little-endian"), "ok");
    // The sign of -0.0 and the infinity below are what the portable path could not handle, so
    // getting them right shows that the bit copies are back in use.
    EXPECT_EQ(pack8(-0.0, 0), (B{0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(_OvFloat_Unpack8(inf8, 0), HUGE_VAL);
}

// ---- Hexadecimal text ----

TEST_F(FloatTest, HexText)
{
    // Thirteen hexadecimal digits hold the 52 fraction bits, trailing zeros included; only zero is
    // shortened. Subnormal numbers start with 0 and keep the exponent -1022, so 5e-324 shows a
    // single 1 in the last place.
    struct Case {
        double x;
        const char *hex;
    } cases[] = {
        {0.0, "0x0.0p+0"},
        {-0.0, "-0x0.0p+0"},
        {5e-324, "0x0.0000000000001p-1022"},
        {1.5, "0x1.8000000000000p+0"},
        {1.0, "0x1.0000000000000p+0"},
        {-0.1, "-0x1.999999999999ap-4"},
        {3.14159, "0x1.921f9f01b866ep+1"},
        {DBL_MAX, "0x1.fffffffffffffp+1023"},
        {DBL_MIN, "0x1.0000000000000p-1022"},
        {HUGE_VAL, "inf"},
        {-HUGE_VAL, "-inf"},
        {std::nan(""), "nan"},
    };
    for (const Case &c : cases) {
        OvObject *f = F(c.x);
        EXPECT_EQ(take_text(call(f, "hex")), c.hex);
        Ov_DECREF(f);
    }
}

TEST_F(FloatTest, FromHexReadsAndRoundsHalfToEven)
{
    // The prefix and the exponent are optional, so "ff" is 255. A 14th fraction digit of 8 is an
    // exact tie: 0x1.00000000000008 goes down to the even 1.0, 0x1.00000000000018 goes up by two
    // steps of the last place, and a nonzero digit further right breaks the tie upward. Subnormals
    // follow the same rule: 2**-1075 is half the smallest double and becomes 0.
    struct Case {
        const char *text, *repr;
    } cases[] = {
        {"0x1.8p1", "3.0"},
        {"  -0X1P-1074 ", "-5e-324"},
        {"0x1p-1075", "0.0"},
        {"0x1.8p-1075", "5e-324"},
        {"0x1.fffffffffffff7p1023", "1.7976931348623157e+308"},
        {"Infinity", "inf"},
        {"-iNf", "-inf"},
        {"nan", "nan"},
        {".8", "0.5"},
        {"1.", "1.0"},
        {"ff", "255.0"},
        {"0x0.0000000000001p-1022", "5e-324"},
        {"0x1.00000000000008p0", "1.0"},
        {"0x1.00000000000018p0", "1.0000000000000004"},
        {"0x1.000000000000080000001p0", "1.0000000000000002"},
        {"0x1p-99999999999", "0.0"},
        {"000000000000000000000001p0", "1.0"},
        {"0x1.0000000000000p-1022", "2.2250738585072014e-308"},
        {"0x0.fffffffffffff8p-1022", "2.2250738585072014e-308"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fromhex(c.text), c.repr) << c.text;
    // Each text breaks one part of the grammar: digits missing after the prefix or after p, an
    // incomplete prefix or name, or characters left over after a valid number.
    const char *bad[] = {"0x", "1p", "1 2", "", "-", "x1", "0x1p+", "in", "nana", "1.5q"};
    for (const char *t : bad)
        EXPECT_EQ(fromhex(t), "<error: invalid hexadecimal floating-point string>") << t;
    // The first text is a tie just above the largest double; the even neighbour is 2**1024, so it
    // overflows. The huge exponents must be caught as too large and not wrap around into a valid
    // range.
    const char *too_big[] = {"0x1.fffffffffffff8p1023", "0x1p1024", "0x1p99999999999", "0x1p1073741824"};
    for (const char *t : too_big)
        EXPECT_EQ(fromhex(t), "<error: hexadecimal value too large to represent as a float>") << t;
    OvObject *n = I(1);
    EXPECT_EQ(call_class(&OvFloat_Type, "fromhex", {n}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected string or Unicode object, int found");
    Ov_DECREF(n);
    // The length of 2 keeps the NUL in the string. It is not skipped like a trailing blank, so the
    // text is invalid although it starts with a good number.
    OvObject *nul = OvString_FromStringAndSize("1\0", 2);
    EXPECT_EQ(call_class(&OvFloat_Type, "fromhex", {nul}), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "invalid hexadecimal floating-point string");
    Ov_DECREF(nul);
}

// ---- sys.float_info ----

TEST_F(FloatTest, FloatInfoRecord)
{
    OvObject *info = OvFloat_GetInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(Ov_TYPE(info)->tp_name, "sys.float_info");
    EXPECT_EQ(Ov_SIZE(info), 11);
    // Epsilon is 2**-52, the distance from 1.0 to the next double.
    EXPECT_EQ(take_repr(member(info, "epsilon")), "2.220446049250313e-16");
    // The limit is -307 because 1e-308 is below the smallest normal double, about 2.2e-308.
    EXPECT_EQ(take_repr(member(info, "min_10_exp")), "-307");
    EXPECT_EQ(take_repr(member(info, "rounds")), "1");
    // The full text also fixes the order of the fields, which matters to code that reads the
    // record by position.
    EXPECT_EQ(repr_of(info),
              "sys.float_info(max=1.7976931348623157e+308, max_exp=1024, max_10_exp=308, "
              "min=2.2250738585072014e-308, min_exp=-1021, min_10_exp=-307, dig=15, "
              "mant_dig=53, epsilon=2.220446049250313e-16, radix=2, rounds=1)");
    Ov_DECREF(info);
}
