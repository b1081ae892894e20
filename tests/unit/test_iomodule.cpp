// The helpers the _io stream types share: the size and offset converters and the test that
// swallows an interrupted call's error.
#include "numfixture.h"
#include "internal/exceptions.h"
#include "internal/iomodule.h"

#include <string>

namespace {

class IOHelpersTest : public NumTest {
protected:
    void SetUp() override
    {
        NumTest::SetUp();
        interp->modules = OvDict_New();
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
    }
    void TearDown() override
    {
        OvErr_Clear();
        Ov_CLEAR(interp->modules);
        NumTest::TearDown();
    }

    // "TypeName: message" of the pending exception, cleared; "" when none is pending.
    static std::string error()
    {
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        if (t == nullptr)
            return "";
        std::string text = ((OvTypeObject *)t)->tp_name;
        text = text.substr(text.rfind('.') + 1);
        text += ": ";
        if (v != nullptr && OvString_Check(v))
            text += OvString_AS_STRING(v);
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return text;
    }
};

TEST_F(IOHelpersTest, SizeArgumentTakesNoneAndIntegersOnly)
{
    struct Case {
        OvObject *arg;
        int ok;
        Ov_ssize_t value;
        const char *error;
    } cases[] = {
        {Ov_None, 1, -1, ""},
        {I(7), 1, 7, ""},
        {L(1LL << 40), 1, 1LL << 40, ""},
        {I(-5), 1, -5, ""},
        {S("5"), 0, 0, "TypeError: integer argument expected, got 'str'"},
        {F(2.0), 0, 0, "TypeError: 'float' object cannot be interpreted as an index"},
        {pow2(70), 0, 0, "OverflowError: cannot fit 'long' into an index-sized integer"},
    };
    for (const Case &c : cases) {
        Ov_ssize_t value = 12345;
        EXPECT_EQ(_OvIO_SizeArgument(c.arg, &value), c.ok);
        if (c.ok)
            EXPECT_EQ(value, c.value);
        EXPECT_EQ(error(), c.error);
        if (c.arg != Ov_None)
            Ov_DECREF(c.arg);
    }
}

TEST_F(IOHelpersTest, OffsetArgumentFitsSixtyFourBits)
{
    struct Case {
        OvObject *arg;
        Ov_longlong value;
        const char *error;
    } cases[] = {
        {I(-3), -3, ""},
        {L(1LL << 62), 1LL << 62, ""},
        {OvBool_FromLong(1), 1, ""},
        {pow2(70), -1, "ValueError: cannot fit 'long' into an offset-sized integer"},
        {S("1"), -1, "TypeError: 'str' object cannot be interpreted as an index"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_OvIO_OffsetArgument(c.arg), c.value);
        EXPECT_EQ(error(), c.error);
        Ov_DECREF(c.arg);
    }
}

TEST_F(IOHelpersTest, SwallowEintrClearsOnlyInterruptedCalls)
{
    struct Case {
        OvObject *type;
        OvObject *value;  // stolen
        int swallowed;
    } cases[] = {
        {OvExc_IOError, Ov_BuildValue("(is)", 4, "Interrupted function call"), 1},
        {OvExc_OSError, Ov_BuildValue("(Ns)", OvLong_FromLong(4), "interrupted"), 1},
        {OvExc_IOError, Ov_BuildValue("(is)", 11, "Resource temporarily unavailable"), 0},
        {OvExc_IOError, OvString_FromString("no errno at all"), 0},
        {OvExc_KeyError, OvInt_FromLong(4), 0},
    };
    for (const Case &c : cases) {
        OvErr_SetObject(c.type, c.value);
        Ov_DECREF(c.value);
        EXPECT_EQ(_OvIO_SwallowEintr(), c.swallowed);
        if (c.swallowed) {
            EXPECT_EQ(OvErr_Occurred(), nullptr);
            continue;
        }
        // Anything else stays pending as it was.
        ASSERT_EQ(OvErr_Occurred(), c.type);
        OvErr_Clear();
    }
    EXPECT_EQ(_OvIO_SwallowEintr(), 0);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
}

TEST_F(IOHelpersTest, SwallowEintrKeepsTheValueOfOtherErrors)
{
    OvErr_SetObject(OvExc_IOError, Ov_BuildValue("(is)", 11, "again"));
    EXPECT_EQ(_OvIO_SwallowEintr(), 0);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    OvErr_NormalizeException(&t, &v, &tb);
    ASSERT_NE(v, nullptr);
    OvObject *err = OvObject_GetAttrString(v, "errno");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(OvInt_AsLong(err), 11);
    Ov_DECREF(err);
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
}

}  // namespace
