// Fixture for running hand-assembled code: the built-in types and exception classes readied,
// a globals dict with its own builtins, a sys dict, and helpers to run code and read results.
#ifndef HALVET_TEST_EVALFIXTURE_H
#define HALVET_TEST_EVALFIXTURE_H

#include "excfixture.h"
#include "internal/codebuilder.h"

class EvalTest : public ExcClassTest {
protected:
    OvObject *globals = nullptr;
    OvObject *builtins = nullptr;

    void SetUp() override
    {
        ExcClassTest::SetUp();
        ASSERT_EQ(_OvInt_Init(), 1);
        ASSERT_EQ(_OvFrame_Init(), 1);
        builtins = OvDict_New();
        OvDict_SetItemString(builtins, "None", Ov_None);
        interp->builtins = builtins;
        Ov_INCREF(builtins);
        interp->sysdict = OvDict_New();
        globals = OvDict_New();
        OvDict_SetItemString(globals, "__builtins__", builtins);
        // Creates the pending-call lock, as running any frame does.
        Ov_MakePendingCalls();
    }

    void TearDown() override
    {
        OvErr_Clear();
        for (OvObject *o : owned)
            Ov_XDECREF(o);
        owned.clear();
        Ov_CLEAR(globals);
        Ov_CLEAR(builtins);
        Ov_CLEAR(interp->builtins);
        Ov_CLEAR(interp->sysdict);
        ExcClassTest::TearDown();
    }

    // Builds and runs module-level code (locals: the globals unless given). New reference.
    OvObject *run(OvCodeBuilder &b, OvObject *locals = nullptr)
    {
        OvCodeObject *co = b.build();
        EXPECT_NE(co, nullptr);
        if (co == nullptr)
            return nullptr;
        OvObject *r = OvEval_EvalCode(co, globals, locals);
        Ov_DECREF(co);
        return r;
    }

    // A function body: fast locals, its own frame; args bound by OvEval_EvalCodeEx28.
    static OvCodeBuilder &function(OvCodeBuilder &b, int extra_flags = 0)
    {
        return b.flags(CO_FAST_LOCALS | CO_NEW_LOCALS | extra_flags);
    }

    OvObject *global(const char *name) { return OvDict_GetItemString(globals, name); }

    static long long as_int(OvObject *o)
    {
        if (o == nullptr)
            return -999999;
        if (OvInt_Check(o))
            return OvInt_AS_LONG(o);
        int overflow = 0;
        return OvLong_AsLongLongAndOverflow(o, &overflow);
    }

    // The text of str(o), or "<null>".
    static std::string text(OvObject *o)
    {
        if (o == nullptr)
            return "<null>";
        OvObject *s = OvObject_Str(o);
        std::string r = s != nullptr && OvString_Check(s) ? OvString_AS_STRING(s) : "<?>";
        Ov_XDECREF(s);
        return r;
    }

    OvObject *str(const char *s)
    {
        OvObject *o = OvString_InternFromString(s);
        owned.push_back(o);
        return o;
    }
    OvObject *num(Ov_long v)
    {
        OvObject *o = OvInt_FromLong(v);
        owned.push_back(o);
        return o;
    }
    std::vector<OvObject *> owned;
};

#endif
