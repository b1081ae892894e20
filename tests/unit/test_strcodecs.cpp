// str through the codec registry: the encode and decode methods and the C wrappers.
#include "codecfixture.h"

namespace {

class StrCodecs : public CodecTest {
protected:
    // Registers a search function answering info (the registry keeps the function).
    static void search_answers(OvObject *info)
    {
        OvObject *f = searcher(info);
        ASSERT_EQ(OvCodec_Register(f), 0);
        Ov_DECREF(f);
    }
};

TEST_F(StrCodecs, MethodsInsistOnTextResults)
{
    OvObject *out = Ov_BuildValue("(si)", "out", 3), *five = Ov_BuildValue("(ii)", 5, 0);
    OvObject *info = codec_info(out, five);
    search_answers(info);
    OvObject *s = OvString_FromString("x");

    EXPECT_EQ(take_text(OvObject_CallMethod(s, "encode", "(s)", "Mine")), "out");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), "mine");
    EXPECT_EQ(OvObject_CallMethod(s, "decode", "(s)", "mine"), nullptr);
    EXPECT_EQ(raised(), "TypeError: decoder did not return a string/unicode object (type=int)");

    // Without an encoding the default one is asked for, through the registry.
    EXPECT_EQ(take_text(OvObject_CallMethod(s, "encode", nullptr)), "out");
    EXPECT_EQ(asked.back(), "ascii");

    // Keywords, and errors passed on to the coder.
    calls.clear();
    OvObject *args = OvTuple_New(0);
    OvObject *kw = Ov_BuildValue("{ssss}", "encoding", "mine", "errors", "ignore");
    OvObject *encode = OvObject_GetAttrString(s, "encode");
    EXPECT_EQ(take_text(OvObject_Call(encode, args, kw)), "out");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(OvTuple_GET_SIZE(calls[0]), 2);
    EXPECT_EQ(OvTuple_GET_ITEM(calls[0], 0), s);
    EXPECT_STREQ(OvString_AS_STRING(OvTuple_GET_ITEM(calls[0], 1)), "ignore");
    Ov_DECREF(kw);
    kw = Ov_BuildValue("{ss}", "codec", "mine");
    EXPECT_EQ(OvObject_Call(encode, args, kw), nullptr);
    EXPECT_EQ(raised().compare(0, 10, "TypeError:"), 0);

    // The C wrappers pass any result on; they take only a str.
    OvObject *r = OvString_AsDecodedObject(s, "mine", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvInt_AsLong(r), 5);
    Ov_DECREF(r);
    EXPECT_EQ(take_text(OvString_AsEncodedObject(s, nullptr, "strict")), "out");
    EXPECT_EQ(OvString_AsEncodedObject(Ov_None, "mine", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");
    EXPECT_EQ(OvString_AsDecodedObject(Ov_None, "mine", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");

    for (OvObject *o : {out, five, info, s, args, kw, encode})
        Ov_DECREF(o);
}

TEST_F(StrCodecs, UnicodeResultsPassAndLookupFailuresStand)
{
    OvObject *s = OvString_FromString("x");
    // No search function: the registry's LookupError.
    EXPECT_EQ(OvObject_CallMethod(s, "encode", "(s)", "nothing"), nullptr);
    EXPECT_EQ(raised().compare(0, 12, "LookupError:"), 0);

    OvObject *uni = u("X");
    OvObject *answer = Ov_BuildValue("(Oi)", uni, 1);
    OvObject *info = codec_info(answer, answer);
    search_answers(info);
    OvObject *r = OvObject_CallMethod(s, "decode", "(s)", "mine");
    EXPECT_EQ(r, uni);
    Ov_XDECREF(r);
    r = OvObject_CallMethod(s, "encode", "(ss)", "mine", "replace");
    EXPECT_EQ(r, uni);
    Ov_XDECREF(r);
    for (OvObject *o : {s, uni, answer, info})
        Ov_DECREF(o);
}

}  // namespace
