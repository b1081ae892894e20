// Shared test fixture: a current interpreter and thread state for the duration of a test.
#ifndef HALVET_TEST_FIXTURE_H
#define HALVET_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <string>
#include "Orvane.h"

class OvTest : public ::testing::Test {
protected:
    OvInterpreterState *interp = nullptr;
    OvThreadState *tstate = nullptr;

    void SetUp() override
    {
        interp = OvInterpreterState_New();
        tstate = OvThreadState_New(interp);
        OvThreadState_Swap(tstate);
    }

    void TearDown() override
    {
        OvErr_Clear();
        OvThreadState_Swap(nullptr);
        OvThreadState_Clear(tstate);
        OvThreadState_Delete(tstate);
        OvInterpreterState_Delete(interp);
    }

    // The pending exception's type, or null; leaves it pending.
    static OvObject *pending() { return OvErr_Occurred(); }

    // Fetches the pending exception, checks its class when one is given, and returns the
    // text of its value ("<no message>" when the value is no str).
    static std::string error_text(OvObject *expected = nullptr)
    {
        if (expected != nullptr) {
            EXPECT_EQ(OvErr_Occurred(), expected);
        }
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        std::string text = v != nullptr && OvString_Check(v)
                               ? std::string(OvString_AS_STRING(v), (size_t)OvString_GET_SIZE(v))
                               : std::string("<no message>");
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return text;
    }

    // The text of a new str reference, which is released.
    static std::string take_text(OvObject *s)
    {
        EXPECT_NE(s, nullptr);
        if (s == nullptr)
            return "<null>";
        EXPECT_TRUE(OvString_Check(s));
        std::string r(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
        Ov_DECREF(s);
        return r;
    }
};

#endif
