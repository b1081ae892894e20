// Fixture for the exception, argument and value-building tests: a thread state, a modules
// dict, and helpers that take the pending exception apart.
#ifndef HALVET_TEST_EXCFIXTURE_H
#define HALVET_TEST_EXCFIXTURE_H

#include <string>
#include <cstdarg>
#include "fixture.h"
#include "internal/exceptions.h"

class ExcTest : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        interp->modules = OvDict_New();
    }
    void TearDown() override
    {
        OvErr_Clear();
        Ov_CLEAR(interp->modules);
        OvTest::TearDown();
    }

    // Takes the pending exception: its type, and its value's text (a str value, the str
    // first argument of an instance, or "<none>").
    struct Pending {
        OvObject *type = nullptr;
        std::string text;
    };
    static Pending take()
    {
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        Pending p;
        p.type = t;
        p.text = "<none>";
        if (v != nullptr && OvString_Check(v))
            p.text = OvString_AS_STRING(v);
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return p;
    }
    // "TypeName: text" of the pending exception, cleared; "" when none is pending.
    static std::string error()
    {
        if (OvErr_Occurred() == nullptr)
            return "";
        OvObject *t = OvErr_Occurred();
        std::string name = OvType_Check(t) ? ((OvTypeObject *)t)->tp_name : "?";
        size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            name = name.substr(dot + 1);
        return name + ": " + take().text;
    }
    static std::string str(OvObject *o)
    {
        return o != nullptr && OvString_Check(o) ? OvString_AS_STRING(o) : "<not a str>";
    }
};

// With the built-in types and the exception classes readied, and helpers that make instances
// through the classes' own slots (the way a call of the class runs them).
class ExcClassTest : public ExcTest {
protected:
    void SetUp() override
    {
        ExcTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
    }
    // cls(*args, **kwds) through tp_new and tp_init: a new reference or null.
    static OvObject *make(OvObject *cls, OvObject *args, OvObject *kwds = nullptr)
    {
        OvTypeObject *tp = (OvTypeObject *)cls;
        OvObject *o = tp->tp_new(tp, args, kwds);
        if (o != nullptr && tp->tp_init(o, args, kwds) < 0)
            Ov_CLEAR(o);
        return o;
    }
    // A tuple built from a value-building format (the format's outer brackets included).
    static OvObject *tuple(const char *format, ...)
    {
        va_list va;
        va_start(va, format);
        OvObject *t = Ov_VaBuildValue(format, va);
        va_end(va);
        EXPECT_TRUE(t != nullptr && OvTuple_Check(t)) << format;
        return t;
    }
    // str(o) or repr(o) as text; "<error: ...>" when it fails.
    static std::string text_of(OvObject *o, bool use_repr = false)
    {
        OvObject *s = use_repr ? OvObject_Repr(o) : OvObject_Str(o);
        if (s == nullptr)
            return "<error: " + error() + ">";
        std::string r(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
        Ov_DECREF(s);
        return r;
    }
    // repr() of an attribute; "<error: ...>" when reading it fails.
    static std::string attr(OvObject *o, const char *name)
    {
        OvObject *v = OvObject_GetAttrString(o, name);
        if (v == nullptr)
            return "<error: " + error() + ">";
        std::string r = text_of(v, true);
        Ov_DECREF(v);
        return r;
    }
};

#endif
