// Fixture for the exception, argument and value-building tests: a thread state, a modules
// dict, and helpers that take the pending exception apart.
#ifndef HALVET_TEST_EXCFIXTURE_H
#define HALVET_TEST_EXCFIXTURE_H

#include <string>
#include "fixture.h"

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

#endif
