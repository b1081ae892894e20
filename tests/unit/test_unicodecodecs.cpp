// The built-in codecs (UTF-8, UTF-16, UTF-32, Latin-1, ASCII, the ANSI code page) and the
// protocol through which they hand bad input to error handlers.
#include "codecfixture.h"

namespace {

using Utf8 = CodecTest;
using Utf16And32 = CodecTest;
using Latin1AndAscii = CodecTest;
using CodePage = CodecTest;
using DecodeProtocol = CodecTest;

// Each value is one byte from 0 to 0xFF. Building the string byte by byte keeps embedded zeros,
// and it avoids hex escapes, which would swallow a following character that is itself a hex digit.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s += (char)c;
    return s;
}

// "Reason (start, end)" of a pending UnicodeDecodeError or UnicodeEncodeError, cleared.
std::string unicode_error()
{
    // The fetch hands over three references, and any of them may be null when nothing is pending,
    // which is why they are released with the null-tolerant macro.
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    // The fields below can be read only from an exception instance, so the fetched value is
    // normalized before its type is tested and cast.
    OvErr_NormalizeException(&t, &v, &tb);
    std::string r = "<no unicode error>";
    // Comparing with 1 also keeps a failed instance check, which gives a negative result, away
    // from the cast.
    if (v != nullptr && OvObject_IsInstance(v, OvExc_UnicodeError) == 1) {
        OvUnicodeErrorObject *e = (OvUnicodeErrorObject *)v;
        const char *kind = t == OvExc_UnicodeDecodeError   ? "decode "
                           : t == OvExc_UnicodeEncodeError ? "encode "
                                                           : "? ";
        r = std::string(kind) + OvString_AS_STRING(e->encoding) + " " +
            OvString_AS_STRING(e->reason) + " (" + std::to_string(e->start) + ", " +
            std::to_string(e->end) + ")";
    } else if (t != nullptr) {
        // Some other exception yields its bare type name, so a mismatch shows what was raised
        // instead. The name is copied into r before the type is released.
        r = ((OvTypeObject *)t)->tp_name;
    }
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
    return r;
}

TEST_F(Utf8, MalformedInput)
{
    struct Row {
        std::string in;
        const char *error;
    };
    // The end of a continuation error covers the lead byte and the following bytes of the form
    // 10xxxxxx, but not the last byte of the sequence. So E0 80 80 gives (0, 2) although its
    // second byte is below the A0 that E0 requires, while E2 41 80 gives (0, 1). Length is tested
    // before content: in 61 F0 41 the lead wants four bytes and two remain, so the error is the
    // end of data, and its range (1, 2) leaves out the 41.
    const Row rows[] = {
        {bytes({0xC0, 0x80}), "decode utf8 invalid start byte (0, 1)"},
        {bytes({0xC1, 0xBF}), "decode utf8 invalid start byte (0, 1)"},
        {bytes({0x80}), "decode utf8 invalid start byte (0, 1)"},
        {bytes({0xF5, 0x80, 0x80, 0x80}), "decode utf8 invalid start byte (0, 1)"},
        {bytes({0xC3, 0x41}), "decode utf8 invalid continuation byte (0, 1)"},
        {bytes({0xE0, 0x80, 0x80}), "decode utf8 invalid continuation byte (0, 2)"},
        {bytes({0xE2, 0x41, 0x80}), "decode utf8 invalid continuation byte (0, 1)"},
        {bytes({0xE2, 0x82, 0x41}), "decode utf8 invalid continuation byte (0, 2)"},
        {bytes({0xF0, 0x8F, 0x80, 0x80}), "decode utf8 invalid continuation byte (0, 3)"},
        {bytes({0xF0, 0x41, 0x80, 0x80}), "decode utf8 invalid continuation byte (0, 1)"},
        {bytes({0xF4, 0x90, 0x80, 0x80}), "decode utf8 invalid continuation byte (0, 3)"},
        {bytes({0xF0, 0x90, 0x80, 0x41}), "decode utf8 invalid continuation byte (0, 3)"},
        {bytes({0x61, 0xE2, 0x82}), "decode utf8 unexpected end of data (1, 3)"},
        {bytes({0x61, 0xF0, 0x41}), "decode utf8 unexpected end of data (1, 2)"},
    };
    // A null errors argument means strict, so each row must fail. Reading the error also clears
    // it, which leaves no pending exception for the next row.
    for (const Row &row : rows) {
        EXPECT_EQ(OvUnicodeUCS2_DecodeUTF8(row.in.data(), (Ov_ssize_t)row.in.size(), nullptr),
                  nullptr);
        EXPECT_EQ(unicode_error(), row.error) << row.error;
    }
}

TEST_F(Utf8, WellFormedInput)
{
    struct Row {
        std::string in;
        const char *units;
    };
    // E2 82 AC carries the bits 0x2000, 0x80 and 0x2C, which make 0x20AC. Code points above 0xFFFF
    // become two units: F4 8F BF BF is 0x10FFFF, and less 0x10000 that leaves 0xFFFFF, whose upper
    // and lower ten bits are added to D800 and DC00 to give DBFF and DFFF. The last row shows that
    // a zero byte is data and does not end the input.
    const Row rows[] = {
        {"abc", "abc"},
        {bytes({0xC3, 0xA9}), "<00e9>"},
        {bytes({0xE2, 0x82, 0xAC}), "<20ac>"},
        {bytes({0xED, 0xA0, 0x80}), "<d800>"},  // an encoded surrogate is accepted
        {bytes({0xF0, 0x90, 0x80, 0x80}), "<d800><dc00>"},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), "<dbff><dfff>"},
        {bytes({0xEF, 0xBF, 0xBF, 0x00}), "<ffff><0000>"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeUTF8(row.in.data(), (Ov_ssize_t)row.in.size(),
                                                  nullptr)),
                  row.units);
    // Empty input is the shared empty object.
    OvObject *e1 = OvUnicodeUCS2_DecodeUTF8("", 0, nullptr);
    // Both references are held until the comparison. If the first were released early, a new
    // object could reuse its address and the pointers would match by accident.
    OvObject *e2 = OvUnicodeUCS2_DecodeUTF8("", 0, nullptr);
    EXPECT_EQ(e1, e2);
    Ov_XDECREF(e1);
    Ov_XDECREF(e2);
}

TEST_F(Utf8, StatefulLeavesAnIncompleteTail)
{
    struct Row {
        std::string in;
        const char *units;
        Ov_ssize_t consumed;
    };
    // The count stops at the start of the unfinished sequence, so a caller can prepend the bytes
    // left over to its next chunk. In 61 E2 82 only the 61 is used, giving 1. Adding AC completes
    // the sequence, and all 4 bytes are consumed.
    const Row rows[] = {
        {bytes({0x61, 0xE2, 0x82}), "a", 1},
        {bytes({0x61, 0xF0, 0x9F, 0x98}), "a", 1},
        {bytes({0xC3}), "", 0},
        {bytes({0x61, 0xE2, 0x82, 0xAC}), "a<20ac>", 4},
        {"", "", 0},
    };
    for (const Row &row : rows) {
        // The count starts at -1, which no row expects, so a decoder that failed to write it would
        // be noticed. That includes the empty row, which must set it to 0.
        Ov_ssize_t consumed = -1;
        EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeUTF8Stateful(row.in.data(), (Ov_ssize_t)row.in.size(),
                                                          nullptr, &consumed)),
                  row.units);
        EXPECT_EQ(consumed, row.consumed) << row.units;
    }
    // Bad bytes are errors even when a count is asked for.
    Ov_ssize_t consumed = -1;
    // FF cannot begin any sequence, so later bytes could not repair it, and it is not treated as
    // an incomplete tail.
    EXPECT_EQ(OvUnicodeUCS2_DecodeUTF8Stateful("a\xFF", 2, nullptr, &consumed), nullptr);
    EXPECT_EQ(unicode_error(), "decode utf8 invalid start byte (1, 2)");
}

TEST_F(Utf8, Encoding)
{
    struct Row {
        std::initializer_list<Ov_UCS2> units;
        const char *hex;
    };
    // The rows sit on the limits between one, two and three bytes. 0x7FF has eleven set bits,
    // split five and six into DF BF. A high surrogate followed by a low one is joined into a
    // single four-byte sequence, while a lone one, or two in the wrong order, is written as three
    // bytes each.
    const Row rows[] = {
        {{'a', 0x7F}, "61 7f"},
        {{0x80, 0x7FF}, "c2 80 df bf"},
        {{0x800, 0xFFFF}, "e0 a0 80 ef bf bf"},
        {{0xD800}, "ed a0 80"},
        {{0xD800, 0xDC00}, "f0 90 80 80"},
        {{0xDBFF, 0xDFFF}, "f4 8f bf bf"},
        {{0xDC00, 0xD800}, "ed b0 80 ed a0 80"},
        {{0xD800, 'a'}, "ed a0 80 61"},
    };
    for (const Row &row : rows) {
        std::vector<Ov_UCS2> v(row.units);
        EXPECT_EQ(take_hex(OvUnicodeUCS2_EncodeUTF8(v.data(), (Ov_ssize_t)v.size(), nullptr)),
                  row.hex);
    }
    // The same bytes whether the text is converted on the stack (300 units) or in a heap
    // buffer (301), and with a pair straddling the end.
    for (size_t n : {300u, 301u, 302u}) {
        // The last two units are a low and then a high surrogate, so they do not join and take
        // three bytes each. For n = 300 that makes 298 + 6 = 304 bytes. The final D800 also has no
        // unit after it that the encoder could look at for a partner.
        std::vector<Ov_UCS2> v(n - 2, 'a');
        v.push_back(0xDC00);
        v.push_back(0xD800);
        OvObject *s = OvUnicodeUCS2_EncodeUTF8(v.data(), (Ov_ssize_t)v.size(), nullptr);
        ASSERT_NE(s, nullptr);
        // The size is asserted, not just expected, because the next checks read at offsets derived
        // from n and would run past a shorter result.
        ASSERT_EQ(OvString_GET_SIZE(s), (Ov_ssize_t)(n - 2 + 6));
        EXPECT_EQ(memcmp(OvString_AS_STRING(s) + n - 2, "\xED\xB0\x80\xED\xA0\x80", 6), 0);
        EXPECT_EQ(OvString_AS_STRING(s)[n - 3], 'a');
        Ov_DECREF(s);
    }
    OvObject *n = OvInt_FromLong(1);
    EXPECT_EQ(OvUnicodeUCS2_AsUTF8String(n), nullptr);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");
    Ov_DECREF(n);
}

TEST_F(Utf16And32, Utf16Decoding)
{
    struct Row {
        std::string in;
        int order_in;
        const char *units;
        int order_out;
    };
    // An incoming order of 0 asks for detection: a leading mark is dropped and its order reported,
    // and without a mark the bytes are read as little-endian and the order stays 0. A nonzero
    // order turns detection off, so a mark is decoded as an ordinary unit: FE FF read with -1
    // becomes fffe. A value such as 7 is read as little-endian and handed back unchanged.
    const Row rows[] = {
        {bytes({0xFE, 0xFF, 0x00, 0x41}), 0, "A", 1},
        {bytes({0xFF, 0xFE, 0x41, 0x00}), 0, "A", -1},
        {bytes({0x41, 0x00}), 0, "A", 0},
        {bytes({0xFE, 0xFF, 0x00, 0x41}), -1, "<fffe><4100>", -1},
        {bytes({0xFE, 0xFF, 0x00, 0x41}), 1, "<feff>A", 1},
        {bytes({0x41, 0x00}), 7, "A", 7},
        {bytes({0x3D, 0xD8, 0x00, 0xDE}), 0, "<d83d><de00>", 0},
    };
    for (const Row &row : rows) {
        int order = row.order_in;
        EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeUTF16(row.in.data(), (Ov_ssize_t)row.in.size(),
                                                   nullptr, &order)),
                  row.units);
        EXPECT_EQ(order, row.order_out) << row.units;
    }
    // Empty input writes neither the order nor the count.
    int order = 5;
    Ov_ssize_t consumed = 9;
    Ov_XDECREF(OvUnicodeUCS2_DecodeUTF16Stateful("", 0, nullptr, &order, &consumed));
    EXPECT_EQ(order, 5);
    EXPECT_EQ(consumed, 9);

    struct Bad {
        std::string in;
        const char *error;
        const char *stateful;  // units with a consumed count, then the count
        Ov_ssize_t consumed;
    };
    // The first three rows could be completed by more input, so with a count they succeed and stop
    // before the unfinished part. In 00 D8 41 the high surrogate is noticed first, and its error
    // runs to the end of the input, (0, 3). The last two rows are wrong whatever follows: a high
    // surrogate followed by 'A', and a low surrogate with nothing before it.
    const Bad bad[] = {
        {bytes({0x41, 0x00, 0x42}), "decode utf16 truncated data (2, 3)", "A", 2},
        {bytes({0x41, 0x00, 0x00, 0xD8}), "decode utf16 unexpected end of data (2, 4)", "A", 2},
        {bytes({0x00, 0xD8, 0x41}), "decode utf16 unexpected end of data (0, 3)", "", 0},
        {bytes({0x00, 0xD8, 0x41, 0x00}), "decode utf16 illegal UTF-16 surrogate (0, 2)", nullptr,
         0},
        {bytes({0x00, 0xDC, 0x41, 0x00}), "decode utf16 illegal encoding (0, 2)", nullptr, 0},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(OvUnicodeUCS2_DecodeUTF16(b.in.data(), (Ov_ssize_t)b.in.size(), nullptr,
                                            nullptr),
                  nullptr);
        EXPECT_EQ(unicode_error(), b.error);
        // The same bytes go through the stateful form, with no order pointer, to show where the
        // two forms agree and where they part.
        Ov_ssize_t used = -1;
        OvObject *r = OvUnicodeUCS2_DecodeUTF16Stateful(b.in.data(), (Ov_ssize_t)b.in.size(),
                                                        nullptr, nullptr, &used);
        // Null means that the stateful form must fail as well. An empty string is a success with
        // no units, as in the third row, so the two must not be confused.
        if (b.stateful != nullptr) {
            EXPECT_EQ(take_u(r), b.stateful) << b.error;
            EXPECT_EQ(used, b.consumed) << b.error;
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(unicode_error(), b.error);
        }
    }
}

TEST_F(Utf16And32, Utf32Decoding)
{
    struct Row {
        std::string in;
        int order_in;
        const char *units;
        int order_out;
    };
    // Groups are four bytes wide, and the order follows the same rules as in UTF-16. 0x1F600 less
    // 0x10000 is 0xF600; its upper ten bits are 0x3D and its lower ten 0x200, which gives d83d and
    // de00. A surrogate standing as its own group, such as D800 in the fourth row, is accepted and
    // copied as one unit.
    const Row rows[] = {
        {bytes({0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0}), 0, "A", -1},
        {bytes({0, 0, 0xFE, 0xFF, 0, 1, 0xF6, 0}), 0, "<d83d><de00>", 1},
        {bytes({0x41, 0, 0, 0}), 0, "A", 0},
        {bytes({0, 0xD8, 0, 0, 0, 0xF6, 1, 0}), -1, "<d800><d83d><de00>", -1},
        {bytes({0, 0, 0xFE, 0xFF}), 1, "<feff>", 1},
    };
    for (const Row &row : rows) {
        int order = row.order_in;
        EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeUTF32(row.in.data(), (Ov_ssize_t)row.in.size(),
                                                   nullptr, &order)),
                  row.units);
        EXPECT_EQ(order, row.order_out) << row.units;
    }
    // The second group reads as 0x110000, one past the last code point, so the reported range is
    // that whole group, bytes 4 to 8.
    std::string over = bytes({0x41, 0, 0, 0, 0, 0, 0x11, 0});
    EXPECT_EQ(OvUnicodeUCS2_DecodeUTF32(over.data(), 8, nullptr, nullptr), nullptr);
    EXPECT_EQ(unicode_error(), "decode utf32 code point not in range(0x110000) (4, 8)");
    // Six bytes hold one full group and half of another. Without a count the half is an error;
    // with one, 'A' comes back and 4 bytes are reported as used.
    std::string trunc = bytes({0x41, 0, 0, 0, 0x42, 0});
    EXPECT_EQ(OvUnicodeUCS2_DecodeUTF32(trunc.data(), 6, nullptr, nullptr), nullptr);
    EXPECT_EQ(unicode_error(), "decode utf32 truncated data (4, 6)");
    Ov_ssize_t used = -1;
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeUTF32Stateful(trunc.data(), 6, nullptr, nullptr, &used)),
              "A");
    EXPECT_EQ(used, 4);
    // With "replace" every out-of-range group becomes U+FFFD; the result has room for it.
    std::string many = bytes({0, 0, 0x11, 0, 0, 0, 0x11, 0, 0, 0xF6, 1, 0});
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeUTF32(many.data(), 12, "replace", nullptr)),
              "<fffd><fffd><d83d><de00>");
}

TEST_F(Utf16And32, Encoding)
{
    struct Row {
        bool utf32;
        std::initializer_list<Ov_UCS2> units;
        int order;
        const char *hex;
    };
    // Only order 0 writes a mark, and then little-endian data, so even empty text gives ff fe.
    // Order 1 is big-endian, and the other values used here, including 3 and 5, give little-endian
    // without a mark. UTF-16 copies surrogates as they are, while UTF-32 joins a proper pair into
    // one group and writes reversed or lone ones as separate groups.
    const Row rows[] = {
        {false, {'A'}, 0, "ff fe 41 00"},
        {false, {'A', 0xD800}, 1, "00 41 d8 00"},
        {false, {'A'}, -1, "41 00"},
        {false, {'A'}, 3, "41 00"},
        {false, {}, 0, "ff fe"},
        {true, {'A'}, 0, "ff fe 00 00 41 00 00 00"},
        {true, {0xD83D, 0xDE00}, 1, "00 01 f6 00"},
        {true, {0xD83D, 0xDE00}, -1, "00 f6 01 00"},
        {true, {0xDE00, 0xD83D}, 1, "00 00 de 00 00 00 d8 3d"},
        {true, {0xD83D}, 5, "3d d8 00 00"},
    };
    for (const Row &row : rows) {
        std::vector<Ov_UCS2> v(row.units);
        OvObject *s = row.utf32
                          ? OvUnicodeUCS2_EncodeUTF32(v.data(), (Ov_ssize_t)v.size(), nullptr,
                                                      row.order)
                          : OvUnicodeUCS2_EncodeUTF16(v.data(), (Ov_ssize_t)v.size(), nullptr,
                                                      row.order);
        EXPECT_EQ(take_hex(s), row.hex);
    }
    // The object forms take no order and behave as order 0 does, mark included.
    OvObject *a = u("A");
    EXPECT_EQ(take_hex(OvUnicodeUCS2_AsUTF16String(a)), "ff fe 41 00");
    EXPECT_EQ(take_hex(OvUnicodeUCS2_AsUTF32String(a)), "ff fe 00 00 41 00 00 00");
    Ov_DECREF(a);
}

TEST_F(Latin1AndAscii, Decoding)
{
    OvObject *a = OvUnicodeUCS2_DecodeLatin1("\xE9", 1, nullptr);
    OvObject *b = OvUnicodeUCS2_DecodeLatin1("\xE9", 1, nullptr);
    // One-character results are shared as well. Both references are alive here, so equal pointers
    // can only mean one object.
    EXPECT_EQ(a, b);
    EXPECT_EQ(show(a), "<00e9>");
    Ov_XDECREF(a);
    Ov_XDECREF(b);
    // The explicit size of 3 makes the trailing zero byte part of the input.
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeLatin1("a\xFF\x00", 3, nullptr)), "a<00ff><0000>");

    OvObject *c = OvUnicodeUCS2_DecodeASCII("x", 1, nullptr);
    OvObject *d = OvUnicodeUCS2_DecodeASCII("x", 1, nullptr);
    EXPECT_EQ(c, d);
    Ov_XDECREF(c);
    Ov_XDECREF(d);
    // The literal is split because a hex escape takes in every hex digit that follows, and 'b' is
    // one.
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeASCII("a\x80" "b", 3, "replace")), "a<fffd>b");
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeASCII("a\x80" "b", 3, "ignore")), "ab");
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeASCII("\x80\x81", 2, "ignore")), "");
    EXPECT_EQ(OvUnicodeUCS2_DecodeASCII("ab\xFF", 3, nullptr), nullptr);
    EXPECT_EQ(unicode_error(), "decode ascii ordinal not in range(128) (2, 3)");
    // The bad byte leads to a lookup of the handler, and the failed lookup is the error that
    // surfaces, not the decode error.
    EXPECT_EQ(OvUnicodeUCS2_DecodeASCII("\xFF", 1, "no-such"), nullptr);
    EXPECT_EQ(raised(), "LookupError: unknown error handler name 'no-such'");
}

TEST_F(Latin1AndAscii, EncodingShortcuts)
{
    struct Row {
        int limit;
        std::initializer_list<Ov_UCS2> units;
        const char *errors;
        const char *out;  // null: the error below
        const char *error;
    };
    // The limit selects the codec: 256 is Latin-1 and 128 is ASCII. A strict error covers the
    // whole run of unencodable units, so 0x100 0x101 gives (0, 2), while 'b' ends the run after
    // 0xE9 at (1, 2). Replacement writes one question mark per unit, even for a surrogate pair,
    // but a character reference joins the pair into one number: D800 DC00 is 0x10000, or 65536. A
    // lone D800 is written as 55296.
    const Row rows[] = {
        {256, {0x100, 0x101, 'x'}, "replace", "??x", nullptr},
        {256, {0x100, 0x101, 'x'}, "xmlcharrefreplace", "&#256;&#257;x", nullptr},
        {256, {0x100, 0x101, 'x'}, "ignore", "x", nullptr},
        {256, {0x100, 0x101, 'x'}, "strict", nullptr,
         "encode latin-1 ordinal not in range(256) (0, 2)"},
        {128, {'a', 0xE9, 'b', 0xEA}, nullptr, nullptr,
         "encode ascii ordinal not in range(128) (1, 2)"},
        {128, {'a', 0xE9, 'b'}, "replace", "a?b", nullptr},
        {128, {0xD800, 0xDC00}, "xmlcharrefreplace", "&#65536;", nullptr},
        {128, {0xD800, 0xDC00}, "replace", "??", nullptr},
        {128, {'a', 0xD800}, "xmlcharrefreplace", "a&#55296;", nullptr},
        {256, {0xE9, 0xFF}, nullptr, "\xE9\xFF", nullptr},
        {128, {}, nullptr, "", nullptr},
    };
    for (const Row &row : rows) {
        std::vector<Ov_UCS2> v(row.units);
        OvObject *s = _OvUnicode_EncodeLatin1OrASCII(v.data(), (Ov_ssize_t)v.size(), row.errors,
                                                     row.limit);
        if (row.out != nullptr) {
            EXPECT_EQ(take_text(s), row.out);
        } else {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(unicode_error(), row.error);
        }
    }
    // Many references at once grow the result past its first size.
    std::vector<Ov_UCS2> wide(1000, 0x4E00);
    OvObject *s = OvUnicodeUCS2_EncodeASCII(wide.data(), 1000, "xmlcharrefreplace");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(OvString_GET_SIZE(s), 8000);
    EXPECT_EQ(std::string(OvString_AS_STRING(s), 16), "&#19968;&#19968;");
    Ov_DECREF(s);
}

// The per-call slots of the protocol, released at the end of a test.
struct ErrorSlots {
    // Both slots start null and are filled at the first error that needs them. Later errors of the
    // same call then reuse the handler and the exception.
    OvObject *handler = nullptr;
    OvObject *exception = nullptr;
    // Releasing in the destructor also covers a test that returns early from a failed assertion.
    ~ErrorSlots()
    {
        Ov_XDECREF(handler);
        Ov_XDECREF(exception);
    }
};

// A handler answering `answer` for every error.
void register_handler(const char *name, OvObject *answer)
{
    // The caller keeps its own reference to the answer and must release it. The handler object is
    // released here once the registry has taken it.
    OvObject *h = CodecTest::answering(answer);
    // A fatal assertion needs a function returning void, and it leaves only this helper, so the
    // calling test would carry on.
    ASSERT_EQ(OvCodec_RegisterError(name, h), 0);
    Ov_DECREF(h);
}

TEST_F(Latin1AndAscii, EncodingThroughRegisteredHandlers)
{
    // The built-in names never reach the registry in the encoder.
    OvObject *star = Ov_BuildValue("(Nn)", u("*"), (Ov_ssize_t)1);
    register_handler("replace", star);
    // The two middle units form one run, at 1 to 3, between two encodable ones.
    const Ov_UCS2 text[] = {'a', 0x100, 0x101, 'b'};
    EXPECT_EQ(take_text(OvUnicodeUCS2_EncodeLatin1(text, 4, "replace")), "a??b");
    EXPECT_TRUE(calls.empty());

    // Another name: the replacement goes in and conversion resumes where the handler says.
    OvObject *longer = Ov_BuildValue("(Nn)", u("<gone>"), (Ov_ssize_t)-1);
    register_handler("mine", longer);
    // Position -1 counts from the end: 4 - 1 = 3, the index of 'b'. The handler is called once for
    // the whole run, as the range 1 to 3 below confirms.
    EXPECT_EQ(take_text(OvUnicodeUCS2_EncodeLatin1(text, 4, "mine")), "a<gone>b");
    ASSERT_EQ(calls.size(), 1u);
    OvObject *exc = OvTuple_GET_ITEM(calls[0], 0);
    EXPECT_EQ(((OvUnicodeErrorObject *)exc)->start, 1);
    EXPECT_EQ(((OvUnicodeErrorObject *)exc)->end, 3);

    // A replacement the codec cannot encode fails for the run's first unit.
    OvObject *euro = Ov_BuildValue("(Nn)", u16({'x', 0x20AC}), (Ov_ssize_t)3);
    // The 'x' of the replacement would fit Latin-1, but 0x20AC does not. The error raised then
    // names (1, 2), not the range (1, 3) of the run that the handler was asked about.
    register_handler("euro", euro);
    EXPECT_EQ(OvUnicodeUCS2_EncodeLatin1(text, 4, "euro"), nullptr);
    EXPECT_EQ(unicode_error(), "encode latin-1 ordinal not in range(256) (1, 2)");

    // Answers of the wrong shape or position.
    struct Bad {
        OvObject *answer;
        const char *error;
    };
    // The N format hands the new unicode object over to the container, so releasing the answer is
    // enough. A byte string, a list and a triple are each refused as the wrong shape. A negative
    // position has the size added first, and the message shows the result: -5 + 4 is reported as
    // -1.
    const Bad bad[] = {
        {Ov_BuildValue("(sn)", "x", (Ov_ssize_t)1),
         "TypeError: encoding error handler must return (unicode, int) tuple"},
        {Ov_BuildValue("[Nn]", u("x"), (Ov_ssize_t)1),
         "TypeError: encoding error handler must return (unicode, int) tuple"},
        {Ov_BuildValue("(Nnn)", u("x"), (Ov_ssize_t)1, (Ov_ssize_t)1),
         "TypeError: encoding error handler must return (unicode, int) tuple"},
        {Ov_BuildValue("(Nn)", u("x"), (Ov_ssize_t)5),
         "IndexError: position 5 from error handler out of bounds"},
        {Ov_BuildValue("(Nn)", u("x"), (Ov_ssize_t)-5),
         "IndexError: position -1 from error handler out of bounds"},
    };
    for (const Bad &b : bad) {
        // Registering the same name again replaces the previous handler, so each round meets its
        // own answer.
        register_handler("bad", b.answer);
        EXPECT_EQ(OvUnicodeUCS2_EncodeLatin1(text, 4, "bad"), nullptr);
        EXPECT_EQ(raised(), b.error);
        Ov_DECREF(b.answer);
    }
    Ov_DECREF(star);
    Ov_DECREF(longer);
    Ov_DECREF(euro);
}

TEST_F(DecodeProtocol, HandlerAnswers)
{
    // Resuming at -1 continues with the last byte.
    OvObject *back = Ov_BuildValue("(Nn)", u("X"), (Ov_ssize_t)-1);
    // The input has three bytes, so -1 means index 2. The 'a' at index 1 is skipped and only 'b'
    // follows the replacement.
    register_handler("back", back);
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeASCII("\x80" "ab", 3, "back")), "Xb");
    // Resuming at the size ends the conversion.
    OvObject *stop = Ov_BuildValue("(Nn)", u("!"), (Ov_ssize_t)3);
    register_handler("stop", stop);
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeASCII("\x80" "ab", 3, "stop")), "!");
    // A long replacement grows the result.
    std::string big(100, 'r');
    // Resuming at -1 of four bytes lands on 'c'. Four input bytes then yield 103 units, far more
    // than a result sized by the input could hold.
    OvObject *grow = Ov_BuildValue("(Nn)", u(big.c_str()), (Ov_ssize_t)-1);
    register_handler("grow", grow);
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeUTF8("ab\xFF" "c", 4, "grow")), "ab" + big + "c");
    struct Bad {
        OvObject *answer;
        const char *error;
    };
    // The size itself, 3, was a valid position above, but 10 lies beyond it. For -4 the sum with
    // the size is -1, still negative after the adjustment, and so refused.
    const Bad bad[] = {
        {Ov_BuildValue("(sn)", "X", (Ov_ssize_t)1),
         "TypeError: decoding error handler must return (unicode, int) tuple"},
        {Ov_BuildValue("[Nn]", u("X"), (Ov_ssize_t)1),
         "TypeError: decoding error handler must return (unicode, int) tuple"},
        {Ov_BuildValue("(Nn)", u("X"), (Ov_ssize_t)10),
         "IndexError: position 10 from error handler out of bounds"},
        {Ov_BuildValue("(Nn)", u("X"), (Ov_ssize_t)-4),
         "IndexError: position -1 from error handler out of bounds"},
    };
    for (const Bad &b : bad) {
        register_handler("bad", b.answer);
        EXPECT_EQ(OvUnicodeUCS2_DecodeASCII("\x80" "ab", 3, "bad"), nullptr);
        EXPECT_EQ(raised(), b.error);
        Ov_DECREF(b.answer);
    }
    Ov_DECREF(back);
    Ov_DECREF(stop);
    Ov_DECREF(grow);
}

TEST_F(DecodeProtocol, OneExceptionPerCall)
{
    OvObject *h = recorder();
    ASSERT_EQ(OvCodec_RegisterError("rec", h), 0);
    Ov_DECREF(h);
    // C3 is reported alone, as (2, 3), because the 'A' after it is no continuation byte.
    // Conversion resumes there and 'A' is decoded normally.
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeUTF8("\xFF" "a\xC3" "A", 4, "rec")), "?a?A");
    EXPECT_EQ(seen, (std::vector<std::string>{"invalid start byte (0, 1)",
                                              "invalid continuation byte (2, 3)"}));
    ASSERT_EQ(calls.size(), 2u);
    // Item 0 of the recorded arguments is the exception. Equal pointers mean that the decoder
    // rewrote one instance for the second error and did not create another.
    EXPECT_EQ(OvTuple_GET_ITEM(calls[0], 0), OvTuple_GET_ITEM(calls[1], 0));
    // An encoder's handler sees each run, with the same instance too.
    const Ov_UCS2 text[] = {0x100, 0x101, 'a', 0x102};
    EXPECT_EQ(take_text(OvUnicodeUCS2_EncodeASCII(text, 4, "rec")), "?a?");
    // The records of the decoder are still in front, so those of the encoder begin at index 2.
    EXPECT_EQ(seen[2], "ordinal not in range(128) (0, 2)");
    EXPECT_EQ(seen[3], "ordinal not in range(128) (3, 4)");
    EXPECT_EQ(OvTuple_GET_ITEM(calls[2], 0), OvTuple_GET_ITEM(calls[3], 0));
    // Reuse stops at the end of a call: the decoder and the encoder each made an exception of
    // their own.
    EXPECT_NE(OvTuple_GET_ITEM(calls[0], 0), OvTuple_GET_ITEM(calls[2], 0));
}

TEST_F(CodePage, ReplacesBadInputAsTheSystemDoes)
{
    struct Row {
        std::string in;
        const char *units;
    };
    // Bad input becomes U+FFFD even under "strict". A cut-off but valid beginning counts as one
    // unit, so E2 82 41 gives a single replacement and then 'A'. Bytes that cannot start or
    // continue a valid sequence are replaced one by one: F4 90 80 80 gives four. The surrogate
    // form ED A0 80, which the UTF-8 decoder accepts, gives three replacements here.
    const Row rows[] = {
        {"abc", "abc"},
        {bytes({0xC3, 0xA9}), "<00e9>"},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), "<d83d><de00>"},
        {bytes({0x61, 0xE2, 0x82, 0x41}), "a<fffd>A"},
        {bytes({0xC0, 0x80}), "<fffd><fffd>"},
        {bytes({0xED, 0xA0, 0x80}), "<fffd><fffd><fffd>"},
        {bytes({0xF4, 0x90, 0x80, 0x80}), "<fffd><fffd><fffd><fffd>"},
        {bytes({0xF0, 0x9F, 0x98}), "<fffd>"},
        {bytes({0xE2, 0x82, 0xE2, 0x82, 0xAC}), "<fffd><20ac>"},
        {"", ""},
    };
    for (const Row &row : rows)
        EXPECT_EQ(take_u(OvUnicode_DecodeMBCS(row.in.data(), (Ov_ssize_t)row.in.size(), "strict")),
                  row.units);
    struct Enc {
        std::initializer_list<Ov_UCS2> units;
        const char *hex;
    };
    // A lone surrogate is written as ef bf bd, the encoding of U+FFFD, where the UTF-8 encoder
    // would write its three-byte form.
    const Enc enc[] = {
        {{'a', 0xE9}, "61 c3 a9"},
        {{0xD83D, 0xDE00}, "f0 9f 98 80"},
        {{0xD800}, "ef bf bd"},
        {{0xDE00, 'x'}, "ef bf bd 78"},
        {{}, ""},
    };
    for (const Enc &e : enc) {
        std::vector<Ov_UCS2> v(e.units);
        EXPECT_EQ(take_hex(OvUnicode_EncodeMBCS(v.data(), (Ov_ssize_t)v.size(), nullptr)), e.hex);
    }
    OvObject *n = OvInt_FromLong(1);
    EXPECT_EQ(OvUnicode_AsMBCSString(n), nullptr);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");
    Ov_DECREF(n);
}

TEST_F(CodePage, StatefulKeepsAnIncompleteSequence)
{
    struct Row {
        std::string in;
        const char *units;
        Ov_ssize_t consumed;
    };
    // Only a tail that more bytes could still complete is held back. E0 must be followed by a byte
    // from A0 to BF, so E0 80 is replaced at once and all 3 bytes count as consumed, whereas E2 82
    // waits for its third byte.
    const Row rows[] = {
        {bytes({0x61, 0xE2, 0x82}), "a", 1},
        {bytes({0x61, 0xF0}), "a", 1},
        {bytes({0x61, 0xF0, 0x9F, 0x98}), "a", 1},
        {bytes({0x61, 0xE0, 0x80}), "a<fffd><fffd>", 3},  // can never complete
        {bytes({0x61, 0x80}), "a<fffd>", 2},
        {bytes({0xE2, 0x82, 0xAC}), "<20ac>", 3},
    };
    for (const Row &row : rows) {
        Ov_ssize_t consumed = -1;
        EXPECT_EQ(take_u(OvUnicode_DecodeMBCSStateful(row.in.data(), (Ov_ssize_t)row.in.size(),
                                                      nullptr, &consumed)),
                  row.units);
        EXPECT_EQ(consumed, row.consumed) << row.units;
    }
    // Without a count the tail is converted.
    EXPECT_EQ(take_u(OvUnicode_DecodeMBCSStateful("a\xE2\x82", 3, nullptr, nullptr)), "a<fffd>");
}

TEST_F(DecodeProtocol, TranslateAndEncodeForms)
{
    const Ov_UCS2 text[] = {'a', 0x100, 'b'};
    // Raising makes the instance and raises that very object.
    ErrorSlots slots;
    // The range 1 to 2 covers the 0x100 in the middle of the text.
    _OvUnicode_RaiseTranslateError(&slots.exception, text, 3, 1, 2,
                                   "character maps to <undefined>");
    ASSERT_NE(slots.exception, nullptr);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_UnicodeTranslateError);
    // The value is compared as fetched, without normalizing. The reference received here is
    // separate from the one in the slot, so v is released below while the slot keeps the object
    // for the next call.
    EXPECT_EQ(v, slots.exception);
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    // The handler sees the same instance, rewritten for the new stretch.
    OvObject *h = recorder();
    ASSERT_EQ(OvCodec_RegisterError("rec", h), 0);
    Ov_DECREF(h);
    Ov_ssize_t newpos = -1;
    // The instance from above is passed back in with the range 0 to 3. The handler slot is still
    // empty, so the lookup of "rec" happens in this call.
    OvObject *rep = _OvUnicode_HandleTranslateError("rec", &slots.handler,
                                                    "character maps to <undefined>", text, 3,
                                                    &slots.exception, 0, 3, &newpos);
    EXPECT_EQ(take_u(rep), "?");
    EXPECT_EQ(newpos, 3);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(OvTuple_GET_ITEM(calls[0], 0), slots.exception);
    EXPECT_EQ(seen[0], "character maps to <undefined> (0, 3)");
    // Answers are checked with the translating message.
    OvObject *bad = Ov_BuildValue("(si)", "x", 1);
    register_handler("bad", bad);
    // Emptying the slot forces a new lookup. Otherwise the recorder found earlier would answer
    // again and "bad" would not be reached.
    Ov_CLEAR(slots.handler);
    EXPECT_EQ(_OvUnicode_HandleTranslateError("bad", &slots.handler, "r", text, 3,
                                              &slots.exception, 0, 1, &newpos),
              nullptr);
    EXPECT_EQ(raised(), "TypeError: translating error handler must return (unicode, int) tuple");
    Ov_DECREF(bad);
    // An unknown errors name fails at the first error only.
    ErrorSlots fresh;
    EXPECT_EQ(_OvUnicode_HandleEncodeError("nope", &fresh.handler, "ascii", "r", text, 3,
                                           &fresh.exception, 1, 2, &newpos),
              nullptr);
    EXPECT_EQ(raised(), "LookupError: unknown error handler name 'nope'");
    // The handler is looked up before the exception is made, so a failed lookup leaves this slot
    // empty.
    EXPECT_EQ(fresh.exception, nullptr);
}

}  // namespace
