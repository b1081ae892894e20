// Byte strings through codecs: the registry wrappers, the file-system name converter and the
// recoding of non-ASCII runs in backslash-escape decoding.
#include "codecfixture.h"

namespace {

using StrCodecs = CodecTest;

void register_info(OvObject *info)
{
    OvObject *f = CodecTest::searcher(info);
    ASSERT_EQ(OvCodec_Register(f), 0);
    Ov_DECREF(f);
}

TEST_F(StrCodecs, WrappersGoThroughTheRegistry)
{
    // A decoder answering unicode, an encoder answering an int.
    OvObject *dec = Ov_BuildValue("(Ni)", u("text"), 0);
    OvObject *enc = Ov_BuildValue("(ii)", 7, 0);
    OvObject *info = codec_info(enc, dec);
    register_info(info);
    OvObject *s = OvString_FromString("in");

    OvObject *obj = OvString_AsDecodedObject(s, "mine", nullptr);
    EXPECT_TRUE(obj != nullptr && OvUnicode_Check(obj));
    Ov_XDECREF(obj);
    // The String forms turn a unicode result into a str with the default encoding.
    EXPECT_EQ(take_text(OvString_AsDecodedString(s, "mine", nullptr)), "text");
    EXPECT_EQ(take_text(OvString_Decode("in", 2, "mine", "strict")), "text");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(OvTuple_GET_SIZE(calls.back()), 2);

    OvObject *seven = OvString_AsEncodedObject(s, "mine", nullptr);
    EXPECT_TRUE(seven != nullptr && OvInt_Check(seven));
    Ov_XDECREF(seven);
    EXPECT_EQ(OvString_AsEncodedString(s, "mine", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: encoder did not return a string object (type=int)");
    EXPECT_EQ(OvString_Encode("in", 2, "mine", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: encoder did not return a string object (type=int)");

    // A null encoding is the default one ("ascii"), asked of the search functions.
    asked.clear();
    Ov_XDECREF(OvString_AsDecodedObject(s, nullptr, nullptr));
    EXPECT_EQ(asked, (std::vector<std::string>{"ascii"}));

    OvObject *n = OvInt_FromLong(1);
    EXPECT_EQ(OvString_AsDecodedObject(n, "mine", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");
    Ov_DECREF(n);
    Ov_DECREF(s);
    Ov_DECREF(info);
    Ov_DECREF(dec);
    Ov_DECREF(enc);
}

TEST_F(StrCodecs, FileSystemNames)
{
    OvObject *out = nullptr;
    OvObject *s = OvString_FromString("C:\\x");
    ASSERT_EQ(OvUnicode_FSConverter(s, &out), 1);
    EXPECT_EQ(out, s);
    Ov_DECREF(out);
    Ov_DECREF(s);

    OvObject *name = u16({'d', 0xE9, 0xD800});
    ASSERT_EQ(OvUnicode_FSConverter(name, &out), 1);
    EXPECT_EQ(take_hex(out), "64 c3 a9 ef bf bd");
    Ov_DECREF(name);

    OvObject *nul = u16({'a', 0, 'b'});
    out = nullptr;
    EXPECT_EQ(OvUnicode_FSConverter(nul, &out), 0);
    EXPECT_EQ(raised(), "ValueError: embedded null byte");
    EXPECT_EQ(out, nullptr);
    Ov_DECREF(nul);

    OvObject *n = OvInt_FromLong(5);
    EXPECT_EQ(OvUnicode_FSConverter(n, &out), 0);
    EXPECT_EQ(raised(), "TypeError: coercing to Unicode: need string or buffer, int found");
    Ov_DECREF(n);
}

TEST_F(StrCodecs, EscapeDecodingRecodesNonAsciiRuns)
{
    struct Row {
        std::string in;
        const char *target;
        const char *hex;
    };
    const Row rows[] = {
        {"\xC3\xA9", "latin-1", "e9"},
        {"a\xC3\xA9\\n\xE2\x82\xAC", "utf-8", "61 c3 a9 0a e2 82 ac"},
        {"\\\xC3\xA9", "latin-1", "5c e9"},  // not an escape: the run after it is recoded
        {"\xC3\xA9", nullptr, "c3 a9"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(take_hex(OvString_DecodeEscape(row.in.data(), (Ov_ssize_t)row.in.size(),
                                                 nullptr, 0, row.target)),
                  row.hex)
            << row.hex;
    // Errors of the UTF-8 decoder and of the target encoder fail the call.
    EXPECT_EQ(OvString_DecodeEscape("\xFF", 1, nullptr, 0, "latin-1"), nullptr);
    EXPECT_EQ(raised().rfind("UnicodeDecodeError", 0), 0u);
    EXPECT_EQ(OvString_DecodeEscape("\xE2\x82\xAC", 3, nullptr, 0, "latin-1"), nullptr);
    EXPECT_EQ(raised().rfind("UnicodeEncodeError", 0), 0u);

    // A run that recodes longer than the room reserved for it grows the result.
    std::string big(100, 'x');
    OvObject *enc = Ov_BuildValue("(si)", big.c_str(), 0);
    OvObject *info = codec_info(enc, Ov_None);
    register_info(info);
    EXPECT_EQ(take_text(OvString_DecodeEscape("a\xC3\xA9z", 4, nullptr, 0, "wide")),
              "a" + big + "z");
    Ov_DECREF(info);
    Ov_DECREF(enc);
}

}  // namespace
