// Shared by the float, complex and formatter tests: a ready interpreter with the number
// types, and helpers to make numbers, call methods and read results.
#ifndef HALVET_TEST_NUMFIXTURE_H
#define HALVET_TEST_NUMFIXTURE_H

#include "fixture.h"
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

class NumTest : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(_OvInt_Init(), 1);
        ASSERT_EQ(OvType_Ready(&OvComplex_Type), 0);
        _OvFloat_Init();
        ASSERT_EQ(pending(), nullptr);
    }

    static OvObject *F(double d) { return OvFloat_FromDouble(d); }
    static OvObject *I(Ov_long v) { return OvInt_FromLong(v); }
    static OvObject *L(Ov_longlong v) { return OvLong_FromLongLong(v); }
    static OvObject *S(const char *s) { return OvString_FromString(s); }
    static OvObject *C(double re, double im) { return OvComplex_FromDoubles(re, im); }

    // A long from decimal text.
    static OvObject *Lt(const std::string &digits)
    {
        return OvLong_FromString(digits.c_str(), nullptr, 10);
    }
    // 2 ** n as a long.
    static OvObject *pow2(int n) { return OvLong_FromDouble(ldexp(1.0, n)); }

    // obj.name(*args) with the method found in the dicts of the type and its bases; the
    // arguments are borrowed.
    static OvObject *call(OvObject *obj, const char *name, std::initializer_list<OvObject *> args = {})
    {
        OvObject *descr = nullptr;
        for (OvTypeObject *t = Ov_TYPE(obj); t != nullptr && descr == nullptr; t = t->tp_base)
            descr = OvDict_GetItemString(t->tp_dict, name);
        EXPECT_NE(descr, nullptr) << name;
        if (descr == nullptr)
            return nullptr;
        OvObject *m = Ov_TYPE(descr)->tp_descr_get(descr, obj, (OvObject *)Ov_TYPE(obj));
        if (m == nullptr)
            return nullptr;
        OvObject *t = OvTuple_New((Ov_ssize_t)args.size());
        Ov_ssize_t i = 0;
        for (OvObject *a : args) {
            Ov_INCREF(a);
            OvTuple_SET_ITEM(t, i++, a);
        }
        OvObject *r = OvObject_Call(m, t, nullptr);
        Ov_DECREF(t);
        Ov_DECREF(m);
        return r;
    }

    // A class method of a type, bound to it, called with borrowed arguments.
    static OvObject *call_class(OvTypeObject *tp, const char *name,
                                std::initializer_list<OvObject *> args = {})
    {
        OvObject *descr = nullptr;
        for (OvTypeObject *t = tp; t != nullptr && descr == nullptr; t = t->tp_base)
            descr = OvDict_GetItemString(t->tp_dict, name);
        EXPECT_NE(descr, nullptr) << name;
        if (descr == nullptr)
            return nullptr;
        OvObject *m = Ov_TYPE(descr)->tp_descr_get(descr, nullptr, (OvObject *)tp);
        if (m == nullptr)
            return nullptr;
        OvObject *t = OvTuple_New((Ov_ssize_t)args.size());
        Ov_ssize_t i = 0;
        for (OvObject *a : args) {
            Ov_INCREF(a);
            OvTuple_SET_ITEM(t, i++, a);
        }
        OvObject *r = OvObject_Call(m, t, nullptr);
        Ov_DECREF(t);
        Ov_DECREF(m);
        return r;
    }

    // A field of a record through the member descriptor in its type's dict.
    static OvObject *member(OvObject *obj, const char *name)
    {
        OvObject *descr = OvDict_GetItemString(Ov_TYPE(obj)->tp_dict, name);
        EXPECT_NE(descr, nullptr) << name;
        if (descr == nullptr)
            return nullptr;
        return Ov_TYPE(descr)->tp_descr_get(descr, obj, (OvObject *)Ov_TYPE(obj));
    }

    // Calls a type with positional arguments (borrowed) and an optional keyword dict.
    static OvObject *construct(OvTypeObject *tp, std::initializer_list<OvObject *> args,
                               OvObject *kwds = nullptr)
    {
        OvObject *t = OvTuple_New((Ov_ssize_t)args.size());
        Ov_ssize_t i = 0;
        for (OvObject *a : args) {
            Ov_INCREF(a);
            OvTuple_SET_ITEM(t, i++, a);
        }
        OvObject *r = tp->tp_new(tp, t, kwds);
        Ov_DECREF(t);
        return r;
    }

    // The value of a new float reference, which is released; NaN with a failure when the
    // result is no float.
    static double take_double(OvObject *o)
    {
        EXPECT_NE(o, nullptr);
        if (o == nullptr)
            return std::nan("");
        EXPECT_TRUE(OvFloat_Check(o)) << Ov_TYPE(o)->tp_name;
        double d = OvFloat_Check(o) ? OvFloat_AS_DOUBLE(o) : std::nan("");
        Ov_DECREF(o);
        return d;
    }

    static std::string repr_of(OvObject *o) { return take_text(OvObject_Repr(o)); }

    // repr of a new reference, which is released.
    static std::string take_repr(OvObject *o)
    {
        EXPECT_NE(o, nullptr);
        if (o == nullptr)
            return "<null: " + error_text() + ">";
        std::string r = repr_of(o);
        Ov_DECREF(o);
        return r;
    }

    static uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }
    static bool same(double a, double b) { return bits(a) == bits(b); }
};

#endif
