// str through the codec registry: the encode and decode methods and the C wrappers.
#include "codecfixture.h"

namespace {

// Fixture for str's encode and decode paths. A test builds a codec info whose coders give fixed
// answers, registers a search function for it, then calls the str methods or the C wrappers. The
// names looked up appear in `asked` and the argument tuples given to the coders in `calls`, so a
// test can check what was requested as well as what came back.
class StrCodecMethods : public CodecTest {
protected:
    // Registers a search function answering info (the registry keeps the function).
    static void search_answers(OvObject *info)
    {
        // The local reference is dropped after registering because the registry holds its own. A
        // failed ASSERT here returns from this helper alone, so the calling test is marked failed
        // but keeps running.
        OvObject *f = searcher(info);
        ASSERT_EQ(OvCodec_Register(f), 0);
        Ov_DECREF(f);
    }
};

TEST_F(StrCodecMethods, MethodsInsistOnTextResults)
{
    // The encoder answers a str and the decoder an int, so one registered info drives both the
    // accepted and the rejected result.
    OvObject *out = Ov_BuildValue("(si)", "out", 3), *five = Ov_BuildValue("(ii)", 5, 0);
    OvObject *info = codec_info(out, five);
    search_answers(info);
    OvObject *s = OvString_FromString("x");

    EXPECT_EQ(take_text(OvObject_CallMethod(s, "encode", "(s)", "Mine")), "out");
    ASSERT_FALSE(asked.empty());
    // The search function sees the name in lower case, although "Mine" was passed.
    EXPECT_EQ(asked.back(), "mine");
    EXPECT_EQ(OvObject_CallMethod(s, "decode", "(s)", "mine"), nullptr);
    EXPECT_EQ(raised(), "TypeError: decoder did not return a string/unicode object (type=int)");

    // Without an encoding the default one is asked for, through the registry.
    EXPECT_EQ(take_text(OvObject_CallMethod(s, "encode", nullptr)), "out");
    EXPECT_EQ(asked.back(), "ascii");

    // Keywords, and errors passed on to the coder.
    calls.clear();
    // The positional tuple is empty, so encoding and errors can come from the keywords alone.
    OvObject *args = OvTuple_New(0);
    OvObject *kw = Ov_BuildValue("{ssss}", "encoding", "mine", "errors", "ignore");
    OvObject *encode = OvObject_GetAttrString(s, "encode");
    EXPECT_EQ(take_text(OvObject_Call(encode, args, kw)), "out");
    // `calls` was cleared above, so one entry means one run of the coder. Its tuple holds the
    // input, passed as the same object, and the error mode.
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
    // The int that made the decode method raise is handed through here unchanged.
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

TEST_F(StrCodecMethods, UnicodeResultsPassAndLookupFailuresStand)
{
    // This lookup has to precede search_answers, because a registered function answers other names
    // than "mine" as well.
    OvObject *s = OvString_FromString("x");
    // No search function: the registry's LookupError.
    EXPECT_EQ(OvObject_CallMethod(s, "encode", "(s)", "nothing"), nullptr);
    EXPECT_EQ(raised().compare(0, 12, "LookupError:"), 0);

    OvObject *uni = u("X");
    OvObject *answer = Ov_BuildValue("(Oi)", uni, 1);
    OvObject *info = codec_info(answer, answer);
    search_answers(info);
    OvObject *r = OvObject_CallMethod(s, "decode", "(s)", "mine");
    // The coder's own unicode object comes back, not a copy, so r is one more reference to uni.
    EXPECT_EQ(r, uni);
    Ov_XDECREF(r);
    r = OvObject_CallMethod(s, "encode", "(ss)", "mine", "replace");
    EXPECT_EQ(r, uni);
    Ov_XDECREF(r);
    for (OvObject *o : {s, uni, answer, info})
        Ov_DECREF(o);
}

TEST_F(StrCodecMethods, StringWrappersAndEscapeRecoding)
{
    // The encoder answers an int and the decoder a unicode object: the String wrappers convert the
    // second to str and refuse the first.
    OvObject *uni = u("X"), *five = Ov_BuildValue("(ii)", 5, 0);
    OvObject *as_uni = Ov_BuildValue("(Oi)", uni, 1);
    OvObject *info = codec_info(five, as_uni);
    search_answers(info);
    OvObject *s = OvString_FromString("x");
    EXPECT_EQ(take_text(OvString_AsDecodedString(s, "mine", nullptr)), "X");  // unicode encoded
    EXPECT_EQ(take_text(OvString_Decode("abc", 3, "mine", "strict")), "X");
    EXPECT_EQ(OvString_AsEncodedString(s, "mine", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: encoder did not return a string object (type=int)");
    EXPECT_EQ(OvString_Encode("abc", 3, "mine", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: encoder did not return a string object (type=int)");
    EXPECT_EQ(OvString_AsDecodedString(Ov_None, "mine", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");

    // Non-ASCII runs of a literal are UTF-8 recoded to the target encoding.
    const char lit[] = "a\\xe9\\n\xc3\xa9" "b\\\\\xc3\xa9";
    // The escape \xe9 yields the byte E9 directly, while each raw pair C3 A9 is decoded as UTF-8
    // and encoded to latin-1, which gives E9 too. The literal is split before "b" because b is a
    // hex digit and would extend the escape \xa9.
    OvObject *r = OvString_DecodeEscape(lit, (Ov_ssize_t)strlen(lit), nullptr, 0, "latin-1");
    ASSERT_NE(r, nullptr) << raised();
    EXPECT_EQ(take_text(r), "a\xe9\n\xe9" "b\\\xe9");
    // Without a target encoding the two bytes are copied as they are.
    EXPECT_EQ(take_text(OvString_DecodeEscape("\xc3\xa9", 2, nullptr, 0, nullptr)), "\xc3\xa9");
    // C3 alone is an incomplete UTF-8 sequence, so decoding fails before the target encoder
    // matters.
    EXPECT_EQ(OvString_DecodeEscape("\xc3", 1, nullptr, 0, "latin-1"), nullptr);
    EXPECT_EQ(raised().compare(0, 19, "UnicodeDecodeError:"), 0);
    for (OvObject *o : {uni, five, as_uni, info, s})
        Ov_DECREF(o);
}

TEST_F(StrCodecMethods, EscapeRecodingGrowsItsRoom)
{
    // A target whose encoder answers far more than four bytes per input byte.
    std::string big(40, 'Z');
    // The input has 4 bytes, so four per byte would be 16, while the result needs 1 + 40 + 1 = 42.
    OvObject *long_answer = Ov_BuildValue("(s#i)", big.data(), (Ov_ssize_t)big.size(), 1);
    OvObject *info = codec_info(long_answer, long_answer);
    search_answers(info);
    const char lit[] = "<\xc3\xa9>";
    OvObject *r = OvString_DecodeEscape(lit, 4, nullptr, 0, "mine");
    ASSERT_NE(r, nullptr) << raised();
    EXPECT_EQ(take_text(r), "<" + big + ">");
    Ov_DECREF(long_answer);
    Ov_DECREF(info);
}

}  // namespace
