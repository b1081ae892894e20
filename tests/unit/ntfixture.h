// Shared by the nt module tests: a ready interpreter with the nt module initialised, calls
// into it by name, a scratch directory of the test's own, and helpers that read results and
// failures.
#ifndef HALVET_TEST_NTFIXTURE_H
#define HALVET_TEST_NTFIXTURE_H

#include "numfixture.h"
#include "internal/exceptions.h"
#include "internal/ntmodule.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

class NtTest : public NumTest {
protected:
    OvObject *nt = nullptr;
    std::string scratch;  // an empty directory of this test, removed afterwards

    void SetUp() override
    {
        NumTest::SetUp();
        interp->modules = OvDict_New();
        ASSERT_EQ(OvType_Ready(&OvModule_Type), 0);
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
        nt = init_module();
        ASSERT_NE(nt, nullptr);
        char tmpl[] = "/tmp/ntXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch = tmpl;
    }

    void TearDown() override
    {
        if (!scratch.empty()) {
            std::string cmd = "chmod -R u+w '" + scratch + "' && rm -rf '" + scratch + "'";
            EXPECT_EQ(::system(cmd.c_str()), 0);
        }
        OvErr_Clear();
        Ov_CLEAR(interp->modules);
        NumTest::TearDown();
    }

    // Runs initnt again and answers the module (borrowed), or null with the exception.
    OvObject *init_module()
    {
        initnt();
        if (OvErr_Occurred())
            return nullptr;
        return OvDict_GetItemString(interp->modules, "nt");
    }

    // A new unicode string of UTF-8 text, for the wide forms of the functions ("N" units).
    static OvObject *U(const std::string &text)
    {
        return OvUnicode_DecodeUTF8(text.data(), (Ov_ssize_t)text.size(), nullptr);
    }

    // A path inside the scratch directory.
    std::string at(const std::string &name) const { return scratch + "/" + name; }

    // nt.<name> called with the arguments built from format (Ov_BuildValue); new reference.
    template <typename... Args>
    OvObject *call(const char *name, const char *format, Args... args)
    {
        OvObject *f = OvObject_GetAttrString(nt, name);
        EXPECT_NE(f, nullptr) << name;
        if (f == nullptr)
            return nullptr;
        OvObject *a = Ov_BuildValue(format, args...);
        if (a != nullptr && !OvTuple_Check(a)) {
            OvObject *t = OvTuple_Pack(1, a);
            Ov_DECREF(a);
            a = t;
        }
        OvObject *r = a != nullptr ? OvObject_Call(f, a, nullptr) : nullptr;
        Ov_XDECREF(a);
        Ov_DECREF(f);
        return r;
    }

    // The repr of a new reference, which is released; "<null: Kind: message>" for a failure.
    std::string show(OvObject *r)
    {
        if (r == nullptr)
            return "<null: " + failure() + ">";
        return take_repr(r);
    }

    // "Kind: str(value)" of the pending exception, which is cleared.
    static std::string failure()
    {
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        if (t == nullptr)
            return "<none>";
        OvErr_NormalizeException(&t, &v, &tb);
        std::string kind = OvType_Check(t) ? ((OvTypeObject *)t)->tp_name : "?";
        size_t dot = kind.rfind('.');
        if (dot != std::string::npos)
            kind = kind.substr(dot + 1);
        std::string text;
        OvObject *s = v != nullptr ? OvObject_Str(v) : nullptr;
        if (s != nullptr && OvString_Check(s))
            text = OvString_AS_STRING(s);
        Ov_XDECREF(s);
        OvErr_Clear();
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return kind + ": " + text;
    }

    // The attribute's value of the pending exception's instance as a repr ("errno",
    // "winerror", "filename"), leaving the exception pending.
    static std::string exc_attr(const char *attr)
    {
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        OvErr_NormalizeException(&t, &v, &tb);
        std::string text = "<none>";
        if (v != nullptr) {
            OvObject *a = OvObject_GetAttrString(v, attr);
            if (a != nullptr)
                text = take_repr(a);
            else
                OvErr_Clear();
        }
        OvErr_Restore(t, v, tb);
        return text;
    }

    static void write_file(const std::string &path, const std::string &content)
    {
        FILE *fp = fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr) << path;
        fwrite(content.data(), 1, content.size(), fp);
        fclose(fp);
    }

    static std::string read_file(const std::string &path)
    {
        FILE *fp = fopen(path.c_str(), "rb");
        if (fp == nullptr)
            return "<missing>";
        std::string s;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
            s.append(buf, n);
        fclose(fp);
        return s;
    }
};

#endif
