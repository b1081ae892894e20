// Fixture for the unicode tests: readied types and the unicode start-up, and helpers that
// make unicode objects from ASCII text and show their units.
#ifndef HALVET_TEST_UNICODEFIXTURE_H
#define HALVET_TEST_UNICODEFIXTURE_H

#include <string>
#include <vector>
#include "excfixture.h"

class UniTest : public ExcTest {
protected:
    void SetUp() override
    {
        ExcTest::SetUp();
        _Ov_ReadyTypes();
        _OvUnicode_Init();
    }

    // A new unicode holding one unit per byte of s (bytes taken as unsigned).
    static OvObject *u(const char *s, Ov_ssize_t n = -1)
    {
        if (n < 0)
            n = (Ov_ssize_t)strlen(s);
        std::vector<Ov_UCS2> units((size_t)n + 1);
        for (Ov_ssize_t i = 0; i < n; i++)
            units[(size_t)i] = (unsigned char)s[i];
        return OvUnicode_FromUnicode(units.data(), n);
    }
    static OvObject *u16(std::initializer_list<Ov_UCS2> units)
    {
        std::vector<Ov_UCS2> v(units);
        v.push_back(0);
        return OvUnicode_FromUnicode(v.data(), (Ov_ssize_t)units.size());
    }

    // The units of a unicode: ASCII as itself, others as <xxxx>; checks the terminator.
    static std::string show(OvObject *o)
    {
        if (o == nullptr)
            return "<null>";
        if (!OvUnicode_Check(o))
            return "<not unicode>";
        std::string r;
        const Ov_UCS2 *p = OvUnicode_AS_UNICODE(o);
        Ov_ssize_t n = OvUnicode_GET_SIZE(o);
        for (Ov_ssize_t i = 0; i < n; i++) {
            if (p[i] >= 0x20 && p[i] < 0x7F) {
                r += (char)p[i];
            } else {
                char buf[8];
                snprintf(buf, sizeof buf, "<%04x>", p[i]);
                r += buf;
            }
        }
        EXPECT_EQ(p[n], 0) << "missing terminator";
        return r;
    }
    // show() of a new reference, which is released.
    static std::string take_u(OvObject *o)
    {
        std::string r = show(o);
        Ov_XDECREF(o);
        return r;
    }
};

#endif
