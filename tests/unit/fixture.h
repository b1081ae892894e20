// Shared test fixture: a current interpreter and thread state for the duration of a test.
#ifndef HALVET_TEST_FIXTURE_H
#define HALVET_TEST_FIXTURE_H

#include <gtest/gtest.h>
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
};

#endif
