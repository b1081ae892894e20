// Calling int and long as types: the value, text and base steps both answer alike, and
// instances of subclasses made by calling type.
#ifndef HALVET_TEST_CTORFIXTURE_H
#define HALVET_TEST_CTORFIXTURE_H

#include "excfixture.h"

#include <string>

class NumberConstructorTest : public ExcClassTest {
protected:
    // repr of type(*args, **kwds) (both references taken over), or "Type: message".
    std::string make_from(OvObject *type, OvObject *args, OvObject *kwds = nullptr)
    {
        OvObject *r = OvObject_Call(type, args, kwds);
        Ov_DECREF(args);
        Ov_XDECREF(kwds);
        if (r == nullptr)
            return error();
        std::string t = text_of(r, true);
        Ov_DECREF(r);
        return t;
    }

    // The cases of name(x=0, base) for the type; suffix is what its reprs end in.
    void check_text_and_base(OvTypeObject *tp, const std::string &name, const std::string &suffix)
    {
        OvObject *type = (OvObject *)tp;
        Ov_UCS2 units[] = {'1', '2'};
        OvObject *u = OvUnicodeUCS2_FromUnicode(units, 2);
        ASSERT_NE(u, nullptr);
        const struct {
            OvObject *args;
            std::string want;
        } cases[] = {
            {tuple("()"), "0" + suffix},
            {tuple("(d)", 3.7), "3" + suffix},
            {tuple("(s)", " 42 "), "42" + suffix},
            {tuple("(si)", "ff", 16), "255" + suffix},
            {tuple("(si)", "0x10", 0), "16" + suffix},
            {tuple("(si)", "99999999999", 10), "99999999999L"},
            {tuple("(Oi)", u, 10), "12" + suffix},
            {tuple("(s#i)", "12\0", 3, 10),
             "ValueError: invalid literal for " + name + "() with base 10: '12\\x00'"},
            {tuple("(ii)", 5, 10),
             "TypeError: " + name + "() can't convert non-string with explicit base"},
            {tuple("(O)", Ov_None),
             "TypeError: " + name + "() argument must be a string or a number, not 'NoneType'"},
        };
        for (const auto &c : cases)
            EXPECT_EQ(make_from(type, c.args), c.want) << c.want;
        EXPECT_EQ(make_from(type, tuple("()"), Ov_BuildValue("{si}", "base", 10)),
                  "TypeError: " + name + "() missing string argument");
        EXPECT_EQ(make_from(type, tuple("()"), Ov_BuildValue("{ss}", "x", "7")), "7" + suffix);
        Ov_DECREF(u);
    }

    // A subclass of the type, made by calling type (new reference).
    static OvObject *subclass_of(OvTypeObject *tp)
    {
        return OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){}", "Sub", (OvObject *)tp);
    }

    // str() of sub(text), checking the instance's type, or "Type: message".
    std::string sub_value(OvObject *sub, const char *text)
    {
        OvObject *args = tuple("(si)", text, 0);
        OvObject *v = OvObject_Call(sub, args, nullptr);
        Ov_DECREF(args);
        if (v == nullptr)
            return error();
        EXPECT_EQ(Ov_TYPE(v), (OvTypeObject *)sub);
        std::string t = text_of(v);
        Ov_DECREF(v);
        return t;
    }
};

#endif
