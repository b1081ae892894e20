// Complex numbers: the value arithmetic and its errno reports, text forms, parsing, the
// constructor, comparison, hashing and the number slots.
#include "numfixture.h"
#include "warnfixture.h"
#include <cerrno>
#include <cfloat>

namespace {

// Checks complex numbers on two levels: the C functions on Ov_complex values, which report trouble
// through errno, and the type's slots and constructor, which raise exceptions. The slots are
// called straight from the type's tables with no dispatcher between, so a refused operand shows up
// as the NotImplemented object itself. The helpers binary, power and compare take over their
// operands' references, which lets a test write freshly made numbers inline. Results mostly become
// text or plain doubles before they are compared, while a failure is a null whose message
// error_text then supplies.
class ComplexTest : public NumTest {
protected:
    static OvNumberMethods *nb() { return OvComplex_Type.tp_as_number; }

    // A binary slot on two new references, which are released.
    static OvObject *binary(OvBinaryFunc f, OvObject *a, OvObject *b)
    {
        OvObject *r = f(a, b);
        Ov_DECREF(a);
        Ov_DECREF(b);
        return r;
    }

    static OvObject *power(OvObject *a, OvObject *b)
    {
        // The slot takes three operands; None in the third place means no modulus.
        OvObject *r = nb()->nb_power(a, b, Ov_None);
        Ov_DECREF(a);
        Ov_DECREF(b);
        return r;
    }

    static std::string parse(const char *text)
    {
        OvObject *s = S(text);
        OvObject *r = construct(&OvComplex_Type, {s});
        Ov_DECREF(s);
        // The message takes the place of the repr, so a caller compares one string whether the
        // text was accepted or refused.
        if (r == nullptr)
            return "<error: " + error_text() + ">";
        return take_repr(r);
    }

    // The value of a new complex reference, which is released.
    static Ov_complex take_complex(OvObject *o)
    {
        EXPECT_NE(o, nullptr);
        // The null is already recorded as a failure. NaN parts let the test go on without a crash,
        // and equality checks on them fail as well.
        if (o == nullptr)
            return Ov_complex{std::nan(""), std::nan("")};
        EXPECT_TRUE(OvComplex_Check(o));
        Ov_complex c = ((OvComplexObject *)o)->cval;
        Ov_DECREF(o);
        return c;
    }

    static std::string compare(OvObject *v, OvObject *w, int op)
    {
        OvObject *r = OvComplex_Type.tp_richcompare(v, w, op);
        Ov_DECREF(v);
        Ov_DECREF(w);
        if (r == nullptr)
            return "<error: " + error_text() + ">";
        // True and False are recognised by identity; a result that is neither reads as
        // NotImplemented.
        std::string s = r == Ov_True ? "True" : r == Ov_False ? "False" : "NotImplemented";
        Ov_DECREF(r);
        return s;
    }
};

// A class whose __complex__ answers 5.0: a static type with the method in its table.
OvObject *answer_five(OvObject *, OvObject *) { return OvFloat_FromDouble(5.0); }

OvMethodDef five_methods[] = {
    {"__complex__", answer_five, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Readies one static type and hands out its address. The type lives until the program ends, so
// callers release the instances they make but not the type.
OvTypeObject *five_type()
{
    static OvTypeObject tp = {
        .ob_refcnt = 1,
        .ob_type = &OvType_Type,
        .ob_size = 0,
        .tp_name = "five",
        .tp_basicsize = sizeof(OvObject),
        .tp_itemsize = 0,
        .tp_flags = Ov_TPFLAGS_DEFAULT,
        .tp_methods = five_methods,
        .tp_new = OvType_GenericNew,
    };
    EXPECT_EQ(OvType_Ready(&tp), 0);
    return &tp;
}

}  // namespace

// ---- Value arithmetic ----

TEST_F(ComplexTest, ValueArithmetic)
{
    Ov_complex a = {1.0, 2.0}, b = {3.0, -4.0};
    // The product's real part is 1 * 3 + 2 * 4 = 11 and its imaginary part 2 * 3 - 1 * 4 = 2. The
    // division of 11+2j by b below undoes it.
    Ov_complex s = _Ov_c_sum(a, b), d = _Ov_c_diff(a, b), p = _Ov_c_prod(a, b);
    EXPECT_EQ(s.real, 4.0);
    EXPECT_EQ(s.imag, -2.0);
    EXPECT_EQ(d.real, -2.0);
    EXPECT_EQ(d.imag, 6.0);
    EXPECT_EQ(p.real, 11.0);
    EXPECT_EQ(p.imag, 2.0);
    // -0.0 equals 0.0, so only the sign bits show that both parts were negated.
    Ov_complex n = _Ov_c_neg(Ov_complex{0.0, -0.0});
    EXPECT_TRUE(std::signbit(n.real));
    EXPECT_FALSE(std::signbit(n.imag));

    // The quotient has no error result of its own: a zero divisor shows up as EDOM in errno, so
    // errno is cleared before the call.
    errno = 0;
    Ov_complex q = _Ov_c_quot(Ov_complex{11.0, 2.0}, b);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(q.real, 1.0);
    EXPECT_EQ(q.imag, 2.0);
    // Scaling keeps huge divisors in range.
    q = _Ov_c_quot(Ov_complex{1e300, 1e300}, Ov_complex{1e300, 1e300});
    EXPECT_EQ(q.real, 1.0);
    EXPECT_EQ(q.imag, 0.0);
    q = _Ov_c_quot(a, Ov_complex{0.0, 0.0});
    EXPECT_EQ(errno, EDOM);
    errno = 0;
    q = _Ov_c_quot(a, Ov_complex{std::nan(""), 1.0});
    // A NaN differs even from itself, so the bit patterns are compared, which pins the sign bit
    // too.
    EXPECT_EQ(bits(q.real), 0xfff8000000000000ULL);
    EXPECT_EQ(bits(q.imag), 0xfff8000000000000ULL);

    Ov_complex one = _Ov_c_pow(Ov_complex{0.0, 0.0}, Ov_complex{0.0, 0.0});
    EXPECT_EQ(one.real, 1.0);
    EXPECT_EQ(one.imag, 0.0);
    errno = 0;
    // For a zero base, the exponents 0 and 2 give ordinary results, while a negative exponent or
    // one with an imaginary part is a domain error.
    _Ov_c_pow(Ov_complex{0.0, 0.0}, Ov_complex{-1.0, 0.0});
    EXPECT_EQ(errno, EDOM);
    errno = 0;
    _Ov_c_pow(Ov_complex{0.0, 0.0}, Ov_complex{1.0, 1.0});
    EXPECT_EQ(errno, EDOM);
    errno = 0;
    Ov_complex z = _Ov_c_pow(Ov_complex{0.0, 0.0}, Ov_complex{2.0, 0.0});
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(z.real, 0.0);
    Ov_complex r = _Ov_c_pow(Ov_complex{-1.0, 0.0}, Ov_complex{0.5, 0.0});
    // The exact answer is 1j, but the angle pi/2 is no double, so a tiny real part has to be
    // tolerated.
    EXPECT_NEAR(r.real, 0.0, 1e-15);
    EXPECT_NEAR(r.imag, 1.0, 1e-15);

    EXPECT_EQ(_Ov_c_abs(Ov_complex{3.0, 4.0}), 5.0);
    EXPECT_EQ(errno, 0);
    // 1e308 times the square root of 2 is about 1.41e308 and still fits a double. With 1.7e308 the
    // result would be about 2.4e308, past the limit near 1.8e308, and becomes infinity with
    // ERANGE.
    EXPECT_EQ(_Ov_c_abs(Ov_complex{1e308, 1e308}), hypot(1e308, 1e308));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(_Ov_c_abs(Ov_complex{1.7e308, 1.7e308}), HUGE_VAL);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(_Ov_c_abs(Ov_complex{-HUGE_VAL, std::nan("")}), HUGE_VAL);
    // errno was ERANGE after the previous overflow and the test does not reset it, so _Ov_c_abs
    // has to clear it itself. An infinite part also wins over a NaN in the other part, whichever
    // comes first.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(_Ov_c_abs(Ov_complex{std::nan(""), -HUGE_VAL}), HUGE_VAL);
    EXPECT_TRUE(std::isnan(_Ov_c_abs(Ov_complex{std::nan(""), 1.0})));
    EXPECT_EQ(errno, 0);
}

// ---- Text forms ----

TEST_F(ComplexTest, ReprAndStr)
{
    // The real part is left out only when it is positive zero; -0.0 keeps it, and the parentheses
    // with it. 1.0 / 3 shows the two precisions: 16 digits in repr, 12 in str.
    struct Case {
        double re, im;
        const char *repr, *str;
    } cases[] = {
        {1, 2, "(1+2j)", "(1+2j)"},
        {0, 2, "2j", "2j"},
        {-0.0, 2, "(-0+2j)", "(-0+2j)"},
        {0, -0.0, "-0j", "-0j"},
        {1, std::nan(""), "(1+nanj)", "(1+nanj)"},
        {0, 1e16, "1e+16j", "1e+16j"},
        {1.0 / 3, 0, "(0.3333333333333333+0j)", "(0.333333333333+0j)"},
        {-HUGE_VAL, -HUGE_VAL, "(-inf-infj)", "(-inf-infj)"},
        {2.5, -1.5, "(2.5-1.5j)", "(2.5-1.5j)"},
    };
    for (const Case &c : cases) {
        OvObject *z = C(c.re, c.im);
        EXPECT_EQ(take_text(OvComplex_Type.tp_repr(z)), c.repr);
        EXPECT_EQ(take_text(OvComplex_Type.tp_str(z)), c.str);
        Ov_DECREF(z);
    }
    OvObject *z = C(1.0 / 3, 1);
    FILE *fp = tmpfile();
    // Ov_PRINT_RAW selects the str form and 0 the repr form. Neither adds a newline, so a single
    // fgets reads both.
    EXPECT_EQ(OvComplex_Type.tp_print(z, fp, Ov_PRINT_RAW), 0);
    EXPECT_EQ(OvComplex_Type.tp_print(z, fp, 0), 0);
    // A stream open for update needs a repositioning call between writing and reading.
    rewind(fp);
    char buf[80] = {0};
    ASSERT_NE(fgets(buf, sizeof buf, fp), nullptr);
    fclose(fp);
    EXPECT_STREQ(buf, "(0.333333333333+1j)(0.3333333333333333+1j)");
    Ov_DECREF(z);
}

// ---- Parsing and construction ----

TEST_F(ComplexTest, ParsesText)
{
    // Blanks may surround the text and stand just inside the parentheses, a bare j counts as 1j,
    // and an underscore may separate digits. 1e500j overflows to infinity without an error, and
    // the sign of a NaN is not shown.
    struct Case {
        const char *text, *repr;
    } cases[] = {
        {"1+2j", "(1+2j)"},
        {" ( 1_0-2.5J ) ", "(10-2.5j)"},
        {"j", "1j"},
        {"-j", "-1j"},
        {"+J", "1j"},
        {"1+j", "(1+1j)"},
        {"1-j", "(1-1j)"},
        {"3", "(3+0j)"},
        {"  -2.5e1  ", "(-25+0j)"},
        {"infj", "infj"},
        {"-nan+1j", "(nan+1j)"},
        {"1e500j", "infj"},
        {"(j)", "1j"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text), c.repr) << c.text;
    // Among the refused forms are a blank before the j, a second part without its j, an unclosed
    // or surplus parenthesis and text after the j.
    const char *malformed[] = {"1 j", "1+2j3", "(1+2j", "", "1+2", "()", "1+2jj", "j1", "1++2j",
                               "(1+2j))", "x"};
    for (const char *t : malformed)
        EXPECT_EQ(parse(t), "<error: complex() arg is a malformed string>") << t;
    // A doubled or trailing underscore gets a different message, which quotes the text.
    EXPECT_EQ(parse("1__0j"), "<error: could not convert string to complex: 1__0j>");
    EXPECT_EQ(parse("1j_"), "<error: could not convert string to complex: 1j_>");
}

TEST_F(ComplexTest, ConstructorArguments)
{
    // Unlike binary, construct leaves the arguments' references with the caller, so these objects
    // serve several calls and are released at the end.
    OvObject *a = C(1, 2), *b = C(3, 4), *two = I(2), *s1 = S("1"), *list = OvList_New(0);
    // The second argument is multiplied by j and added, even when it is complex itself: (1+2j) +
    // (3+4j)j is 1+2j + 3j - 4. Below, 2 + (1+2j)j is 2 + 1j - 2, which leaves 1j.
    EXPECT_EQ(take_repr(construct(&OvComplex_Type, {a, b})), "(-3+5j)");
    EXPECT_EQ(take_repr(construct(&OvComplex_Type, {two})), "(2+0j)");
    EXPECT_EQ(take_repr(construct(&OvComplex_Type, {})), "0j");
    EXPECT_EQ(take_repr(construct(&OvComplex_Type, {two, a})), "1j");
    EXPECT_EQ(take_repr(construct(&OvComplex_Type, {a, two})), "(1+4j)");
    OvObject *same = construct(&OvComplex_Type, {a});
    // A lone complex argument comes back as the same object, with a new reference that has to be
    // released.
    EXPECT_EQ(same, a);
    Ov_DECREF(same);
    EXPECT_EQ(construct(&OvComplex_Type, {s1, two}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "complex() can't take second arg if first is a string");
    EXPECT_EQ(construct(&OvComplex_Type, {two, s1}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "complex() second arg can't be a string");
    EXPECT_EQ(construct(&OvComplex_Type, {list}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "complex() argument must be a string or a number");
    EXPECT_EQ(construct(&OvComplex_Type, {two, list}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "complex() argument must be a string or a number");
    OvObject *kw = OvDict_New();
    OvDict_SetItemString(kw, "imag", two);
    EXPECT_EQ(take_repr(construct(&OvComplex_Type, {}, kw)), "2j");
    Ov_DECREF(kw);
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(two);
    Ov_DECREF(s1);
    Ov_DECREF(list);
}

TEST_F(ComplexTest, ComplexMethodOfOtherObjects)
{
    OvTypeObject *tp = five_type();
    OvObject *o = tp->tp_new(tp, nullptr, nullptr);
    ASSERT_NE(o, nullptr);
    // The constructor takes whatever __complex__ answers; the C accessor insists on a complex.
    EXPECT_EQ(take_repr(construct(&OvComplex_Type, {o})), "(5+0j)");
    Ov_complex c = OvComplex_AsCComplex(o);
    // -1 with a zero imaginary part signals failure but is also an ordinary value, so a caller has
    // to look for a pending exception to tell the two apart.
    EXPECT_EQ(c.real, -1.0);
    EXPECT_EQ(c.imag, 0.0);
    EXPECT_EQ(error_text(OvExc_TypeError), "__complex__ should return a complex object");
    Ov_DECREF(o);

    OvObject *f = F(2.5);
    c = OvComplex_AsCComplex(f);
    EXPECT_EQ(c.real, 2.5);
    EXPECT_EQ(c.imag, 0.0);
    EXPECT_EQ(OvComplex_RealAsDouble(f), 2.5);
    EXPECT_EQ(OvComplex_ImagAsDouble(f), 0.0);
    Ov_DECREF(f);
    OvObject *s = S("x");
    c = OvComplex_AsCComplex(s);
    EXPECT_EQ(c.real, -1.0);
    EXPECT_EQ(error_text(OvExc_TypeError), "a float is required");
    // An object that is not complex simply has the imaginary part 0.0 here: the string raises
    // nothing, though converting it just above did.
    EXPECT_EQ(OvComplex_ImagAsDouble(s), 0.0);
    EXPECT_EQ(pending(), nullptr);
    Ov_DECREF(s);
}

// ---- Comparison and hashing ----

TEST_F(ComplexTest, EqualityAndOrdering)
{
    EXPECT_EQ(compare(C(1, 2), I(1), Ov_EQ), "False");
    EXPECT_EQ(compare(C(1, 0), I(1), Ov_EQ), "True");
    EXPECT_EQ(compare(C(1, 0), I(1), Ov_NE), "False");
    // Exact against longs: 2**53 + 1 is no double.
    EXPECT_EQ(compare(C(ldexp(1.0, 53) + 1, 0), Lt("9007199254740993"), Ov_EQ), "False");
    // In the comparison above, ldexp(1.0, 53) + 1 rounds back to 2**53. Turning the long into a
    // double would round it the same way and make the two look equal. 2**53 itself is exact on
    // both sides.
    EXPECT_EQ(compare(C(ldexp(1.0, 53), 0), Lt("9007199254740992"), Ov_EQ), "True");
    EXPECT_EQ(compare(C(2.5, 0), F(2.5), Ov_EQ), "True");
    EXPECT_EQ(compare(C(2.5, 1), F(2.5), Ov_EQ), "False");
    EXPECT_EQ(compare(C(1, 2), C(1, 2), Ov_EQ), "True");
    EXPECT_EQ(compare(C(std::nan(""), 0), C(std::nan(""), 0), Ov_EQ), "False");
    EXPECT_EQ(compare(C(std::nan(""), 0), C(std::nan(""), 0), Ov_NE), "True");
    // Ordering raises an error when the other operand is a number. A string gives NotImplemented
    // for < and == alike.
    EXPECT_EQ(compare(C(0, 1), I(2), Ov_LT), "<error: no ordering relation is defined for complex numbers>");
    EXPECT_EQ(compare(C(0, 1), C(0, 2), Ov_GE), "<error: no ordering relation is defined for complex numbers>");
    EXPECT_EQ(compare(C(0, 1), S("a"), Ov_LT), "NotImplemented");
    EXPECT_EQ(compare(C(0, 1), S("a"), Ov_EQ), "NotImplemented");
}

TEST_F(ComplexTest, HashMatchesEqualNumbers)
{
    OvObject *z = C(1, 0), *one = I(1), *j = C(0, 1), *big = C(ldexp(1.0, 70), 0), *l = pow2(70);
    // Numbers that compare equal must hash alike whatever their type, or a dict would keep 1 and
    // 1+0j as two keys. The 2**70 pair checks this beyond machine integers.
    EXPECT_EQ(OvObject_Hash(z), OvObject_Hash(one));
    EXPECT_EQ(OvObject_Hash(j), 1000003);
    EXPECT_EQ(OvObject_Hash(big), OvObject_Hash(l));
    Ov_DECREF(z);
    Ov_DECREF(one);
    Ov_DECREF(j);
    Ov_DECREF(big);
    Ov_DECREF(l);
}

// ---- Number slots ----

TEST_F(ComplexTest, ArithmeticSlots)
{
    // Installed before the first slot call, so the deprecation texts below are collected from the
    // start.
    warnfix::Capture warnings(interp);
    EXPECT_EQ(take_repr(binary(nb()->nb_add, C(1, 2), I(3))), "(4+2j)");
    // The complex operand may stand on either side: here the slot converts the float on its left.
    EXPECT_EQ(take_repr(binary(nb()->nb_subtract, F(1.5), C(1, 2))), "(0.5-2j)");
    EXPECT_EQ(take_repr(binary(nb()->nb_multiply, C(1, 2), Lt("2"))), "(2+4j)");
    EXPECT_EQ(take_repr(binary(nb()->nb_true_divide, C(1, 2), C(1, 2))), "(1+0j)");
    EXPECT_EQ(take_repr(binary(nb()->nb_divide, C(2, 4), I(2))), "(1+2j)");
    OvObject *r = binary(nb()->nb_add, C(1, 2), S("x"));
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_DECREF(r);
    // 10**400 is a number, so it is not turned away like the string above, but no double can hold
    // it and the conversion raises.
    EXPECT_EQ(binary(nb()->nb_add, C(1, 2), Lt("1" + std::string(400, '0'))), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long int too large to convert to float");

    EXPECT_EQ(binary(nb()->nb_true_divide, C(1, 1), I(0)), nullptr);
    EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "complex division by zero");
    EXPECT_EQ(binary(nb()->nb_divide, C(1, 1), C(0, 0)), nullptr);
    EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "complex division by zero");

    // Floor division, modulo and divmod still work.
    EXPECT_EQ(take_repr(binary(nb()->nb_floor_divide, C(5, 3), C(2, 0))), "(2+0j)");
    EXPECT_EQ(take_repr(binary(nb()->nb_divmod, C(5, 3), I(2))), "((2+0j), (1+3j))");
    EXPECT_EQ(take_repr(binary(nb()->nb_remainder, C(5, 3), I(2))), "(1+3j)");
    EXPECT_EQ(binary(nb()->nb_remainder, C(5, 3), C(0, 0)), nullptr);
    EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "complex remainder");
    EXPECT_EQ(binary(nb()->nb_divmod, C(5, 3), I(0)), nullptr);
    EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "complex divmod()");
    EXPECT_EQ(binary(nb()->nb_floor_divide, C(5, 3), I(0)), nullptr);
    EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "complex divmod()");
    // Each of them warns first (// twice: again in its divmod); classic division warns only
    // under -Qwarnall.
    std::string expected;
    // Eight warnings: two from each of the two floor divisions, and one from each of the two
    // divmod and two remainder calls. The calls with a zero divisor count too, because the warning
    // precedes the failure.
    for (int i = 0; i < 8; i++)
        expected += "sys:1: DeprecationWarning: complex divmod(), // and % are deprecated\n";
    EXPECT_EQ(warnings.take(), expected);
    // The flag is a global, so it goes back to 0 right after the one call that needs it.
    Ov_DivisionWarningFlag = 2;
    Ov_XDECREF(binary(nb()->nb_divide, C(2, 4), I(2)));
    Ov_DivisionWarningFlag = 0;
    EXPECT_EQ(warnings.take(), "sys:1: DeprecationWarning: classic complex division\n");
    warnings.set_action("error");
    // With the action set to "error" the warning becomes an exception and the slot returns null,
    // although 2 is a valid divisor.
    EXPECT_EQ(binary(nb()->nb_remainder, C(5, 3), I(2)), nullptr);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_DeprecationWarning), 1);
    OvErr_Clear();
}

TEST_F(ComplexTest, Powers)
{
    // Small integral exponents square repeatedly: exact results.
    Ov_complex p = take_complex(power(C(1, 1), I(2)));
    EXPECT_TRUE(same(p.real, 0.0));
    EXPECT_EQ(p.imag, 2.0);
    // A float exponent counts as integral when its value is: j to the fourth power is exactly 1.
    p = take_complex(power(C(0, 1), F(4.0)));
    EXPECT_EQ(p.real, 1.0);
    EXPECT_EQ(p.imag, 0.0);
    p = take_complex(power(C(2, 0), I(-2)));
    EXPECT_EQ(p.real, 0.25);
    EXPECT_EQ(take_repr(power(C(0, 0), I(0))), "(1+0j)");
    p = take_complex(power(C(1, 0), I(1000)));
    EXPECT_EQ(p.real, 1.0);
    p = take_complex(power(C(0, 1), C(0.5, 0)));
    EXPECT_NEAR(p.real, M_SQRT1_2, 1e-15);
    EXPECT_NEAR(p.imag, M_SQRT1_2, 1e-15);
    // A NaN exponent is no integer.
    p = take_complex(power(C(2, 0), F(std::nan(""))));
    EXPECT_TRUE(std::isnan(p.real));

    EXPECT_EQ(power(C(0, 0), I(-1)), nullptr);
    EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "0.0 to a negative or complex power");
    EXPECT_EQ(power(C(0, 0), C(0, 1)), nullptr);
    EXPECT_EQ(error_text(OvExc_ZeroDivisionError), "0.0 to a negative or complex power");
    // The imaginary part of this square would be 2e400. The overflow is raised as an exception and
    // not handed back as an infinity.
    EXPECT_EQ(power(C(1e200, 1e200), I(2)), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "complex exponentiation");
    // 400.5 is not integral, so repeated squaring does not apply; a result past the range of a
    // double raises the same error.
    EXPECT_EQ(power(C(10, 0), F(400.5)), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "complex exponentiation");
    OvObject *a = C(0, 1), *b = I(2), *m = I(3);
    // The helper power passes None as the modulus, so a real one needs a direct call, with the
    // operands kept and released here.
    EXPECT_EQ(nb()->nb_power(a, b, m), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "complex modulo");
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(m);
}

TEST_F(ComplexTest, UnarySlotsAndConversions)
{
    OvObject *z = C(3, 4);
    EXPECT_EQ(take_double(nb()->nb_absolute(z)), 5.0);
    EXPECT_EQ(take_repr(nb()->nb_negative(z)), "(-3-4j)");
    OvObject *pos = nb()->nb_positive(z);
    EXPECT_EQ(pos, z);
    Ov_DECREF(pos);
    EXPECT_EQ(nb()->nb_nonzero(z), 1);
    EXPECT_EQ(take_repr(call(z, "conjugate")), "(3-4j)");
    EXPECT_EQ(take_repr(call(z, "__getnewargs__")), "(3.0, 4.0)");
    EXPECT_EQ(take_repr(member(z, "real")), "3.0");
    EXPECT_EQ(take_repr(member(z, "imag")), "4.0");
    EXPECT_EQ(nb()->nb_int(z), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "can't convert complex to int");
    EXPECT_EQ(nb()->nb_long(z), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "can't convert complex to long");
    EXPECT_EQ(nb()->nb_float(z), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "can't convert complex to float");
    Ov_DECREF(z);

    OvObject *zero = C(0, -0.0);
    // Negative zero counts as zero, so the number is false.
    EXPECT_EQ(nb()->nb_nonzero(zero), 0);
    Ov_DECREF(zero);
    OvObject *big = C(1.7e308, 1.7e308);
    EXPECT_EQ(nb()->nb_absolute(big), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "absolute value too large");
    Ov_DECREF(big);
    OvObject *inf_nan = C(HUGE_VAL, std::nan(""));
    EXPECT_EQ(take_double(nb()->nb_absolute(inf_nan)), HUGE_VAL);
    Ov_DECREF(inf_nan);

    OvObject *a = C(1, 1), *i = I(2), *f = F(0.5), *s = S("x");
    // The slot replaces both pointers in place. After a 0 both hold new references: pa another one
    // to a, released by hand, and pb the converted complex, released by take_repr.
    OvObject *pa = a, *pb = i;
    ASSERT_EQ(nb()->nb_coerce(&pa, &pb), 0);
    EXPECT_EQ(take_repr(pb), "(2+0j)");
    Ov_DECREF(pa);
    pa = a;
    pb = f;
    ASSERT_EQ(nb()->nb_coerce(&pa, &pb), 0);
    EXPECT_EQ(take_repr(pb), "(0.5+0j)");
    Ov_DECREF(pa);
    pa = a;
    pb = s;
    // 1 means there is no conversion for this operand. The pointers then own nothing new, so only
    // the original references are released.
    EXPECT_EQ(nb()->nb_coerce(&pa, &pb), 1);
    Ov_DECREF(a);
    Ov_DECREF(i);
    Ov_DECREF(f);
    Ov_DECREF(s);
}
