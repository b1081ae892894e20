// The escape codecs: the unicode-escape and raw-unicode-escape decoders, the raw encoder and
// unicode-internal.
#include "codecfixture.h"

namespace {

// Both helpers decode with the "rec" error handler unless a test names another. As the
// expectations show, it adds "reason (start, end)" to seen for a handled error, with end
// exclusive, and leaves "?" in place of the stretch.
class EscapeDecode : public RecordingCodecTest {
protected:
    static std::string esc(const char *s, const char *errors = "rec")
    {
        // The length comes from strlen, so an input cannot contain a NUL byte; a zero in the
        // output has to come from an escape such as \0.
        return take_u(OvUnicodeUCS2_DecodeUnicodeEscape(s, (Ov_ssize_t)strlen(s), errors));
    }
    static std::string raw(const char *s, const char *errors = "rec")
    {
        return take_u(OvUnicodeUCS2_DecodeRawUnicodeEscape(s, (Ov_ssize_t)strlen(s), errors));
    }
};

TEST_F(EscapeDecode, Escapes)
{
    // U+1F600 needs two units: 0x1F600 - 0x10000 = 0xF600, whose top ten bits give d83d and low
    // ten bits de00. The unknown escape \q keeps its backslash.
    EXPECT_EQ(esc("\\x41\\u00e9\\U0001F600\\101\\q"), "A<00e9><d83d><de00>A\\q");
    EXPECT_EQ(esc("a\\\nb"), "ab");
    EXPECT_EQ(esc("\\\\\\'\\\"\\b\\f\\t\\n\\r\\v\\a"), "\\'\"<0008><000c><0009><000a><000d><000b><0007>");
    // An octal escape takes at most three digits, so \1234 is \123 (0x53, S) followed by 4, and
    // \08 stops before the 8.
    EXPECT_EQ(esc("\\0\\777\\1234\\08"), "<0000><01ff>S4<0000>8");
    EXPECT_EQ(esc("\\uD800\\U0010FFFF\\xfF"), "<d800><dbff><dfff><00ff>");
    EXPECT_EQ(esc("plain \xe9"), "plain <00e9>");
    EXPECT_EQ(esc(""), "");
    EXPECT_TRUE(seen.empty());
}

TEST_F(EscapeDecode, ErrorsAndResumption)
{
    const struct {
        const char *in, *out, *seen;
    } cases[] = {
        {"\\x4", "?", "truncated \\xXX escape (0, 3)"},
        {"\\x4g", "?g", "truncated \\xXX escape (0, 3)"},
        {"a\\u12g45", "a?g45", "truncated \\uXXXX escape (1, 5)"},
        {"\\U0000004", "?", "truncated \\UXXXXXXXX escape (0, 9)"},
        {"\\U00110000z", "?z", "illegal Unicode character (0, 10)"},
        {"ab\\", "ab?", "\\ at end of string (2, 3)"},
    };
    for (const auto &c : cases) {
        seen.clear();
        EXPECT_EQ(esc(c.in), c.out) << c.in;
        ASSERT_EQ(seen.size(), 1u) << c.in;
        EXPECT_EQ(seen[0], c.seen) << c.in;
    }
    // Strict: the UnicodeDecodeError names the codec, the stretch and the reason.
    EXPECT_EQ(esc("xx\\x4g", "strict"), "<null>");
    // The stretch is 2 to 5 with an exclusive end; the message prints the last position
    // inclusively, hence 2-4.
    EXPECT_EQ(raised(), "UnicodeDecodeError: 'unicodeescape' codec can't decode bytes in "
                        "position 2-4: truncated \\xXX escape");
}

// A character-name module: a capsule whose record holds the lookup as its third member.
int lookup_name(void *, const char *name, int len, uint32_t *code)
{
    const std::string n(name, (size_t)len);
    // A result of 0 means the name is unknown and leaves *code unset. TOO BIG is found but lies
    // one past 0x10FFFF, which reaches the decoder's range check after a successful lookup.
    if (n == "LATIN SMALL LETTER A")
        *code = 0x61;
    else if (n == "GRINNING FACE")
        *code = 0x1F600;
    else if (n == "TOO BIG")
        *code = 0x110000;
    else
        return 0;
    return 1;
}
struct {
    void *size;
    void *getname;
    int (*getcode)(void *, const char *, int, uint32_t *);
} name_record = {nullptr, nullptr, lookup_name};

TEST_F(EscapeDecode, NamedCharacters)
{
    // Without the module: an error that no handler sees.
    EXPECT_EQ(esc("\\N{LATIN SMALL LETTER A}"), "<null>");
    EXPECT_EQ(raised(), "UnicodeError: \\N escapes not supported (can't load unicodedata module)");
    EXPECT_TRUE(seen.empty());

    OvObject *saved = interp->modules;
    interp->modules = OvDict_New();
    OvObject *m = OvModule_New("unicodedata");
    OvObject *capsule = OvCapsule_New(&name_record, "unicodedata.ucnhash_CAPI", nullptr);
    ASSERT_EQ(OvModule_AddObject(m, "ucnhash_CAPI", capsule), 0);
    ASSERT_EQ(OvDict_SetItemString(interp->modules, "unicodedata", m), 0);
    Ov_DECREF(m);

    EXPECT_EQ(esc("\\N{LATIN SMALL LETTER A}\\N{GRINNING FACE}"), "a<d83d><de00>");
    // An empty name is malformed at the opening brace, so decoding resumes at the closing one and
    // it shows in the output. An unknown name is consumed with its brace.
    const struct {
        const char *in, *out, *seen;
    } cases[] = {
        {"\\N{}", "?}", "malformed \\N character escape (0, 3)"},
        {"\\Nx", "?x", "malformed \\N character escape (0, 2)"},
        {"\\N{LATIN", "?", "malformed \\N character escape (0, 8)"},
        {"\\N{NO SUCH}.", "?.", "unknown Unicode character name (0, 11)"},
        {"\\N{TOO BIG}", "?", "illegal Unicode character (0, 11)"},
    };
    for (const auto &c : cases) {
        seen.clear();
        EXPECT_EQ(esc(c.in), c.out) << c.in;
        ASSERT_EQ(seen.size(), 1u) << c.in;
        EXPECT_EQ(seen[0], c.seen) << c.in;
    }
    Ov_DECREF(interp->modules);
    interp->modules = saved;
}

TEST_F(EscapeDecode, Raw)
{
    EXPECT_EQ(raw("\\\\\\u0041"), "\\\\A");
    // Only an odd run of backslashes starts an escape: three before u0041 give two and an A, while
    // two leave the text as it is.
    EXPECT_EQ(raw("\\\\u0041"), "\\\\u0041");
    EXPECT_EQ(raw("\\U0001f600\\x41\\n\xe9"), "<d83d><de00>\\x41\\n<00e9>");
    EXPECT_EQ(raw("a\\"), "a\\");
    EXPECT_EQ(raw(""), "");
    EXPECT_TRUE(seen.empty());
    const struct {
        const char *in, *out, *seen;
    } cases[] = {
        {"\\U00110000z", "?z", "\\Uxxxxxxxx out of range (0, 10)"},
        {"x\\\\\\u12g", "x\\\\?g", "truncated \\uXXXX (1, 7)"},
        {"\\U0000", "?", "truncated \\uXXXX (0, 6)"},
    };
    for (const auto &c : cases) {
        seen.clear();
        EXPECT_EQ(raw(c.in), c.out) << c.in;
        ASSERT_EQ(seen.size(), 1u) << c.in;
        EXPECT_EQ(seen[0], c.seen) << c.in;
    }
    EXPECT_EQ(raw("\\u004", "strict"), "<null>");
    EXPECT_EQ(raised(), "UnicodeDecodeError: 'rawunicodeescape' codec can't decode bytes in "
                        "position 0-4: truncated \\uXXXX");
}

TEST_F(EscapeDecode, RawEncoder)
{
    // Only a high surrogate followed at once by a low one becomes a \U escape. The final d800 has
    // no successor, so the search for a partner has to stop at the given length.
    const Ov_UCS2 text[] = {'\\', 0xe9, 0x20ac, 0xd83d, 0xde00, 0xdc00, 0xd800, 'x', 0xd800};
    EXPECT_EQ(take_text(OvUnicodeUCS2_EncodeRawUnicodeEscape(text, 9)),
              "\\\xe9\\u20ac\\U0001f600\\udc00\\ud800x\\ud800");
    EXPECT_EQ(take_text(OvUnicodeUCS2_EncodeRawUnicodeEscape(text, 0)), "");
    OvObject *u = u16({'a', 0x100});
    EXPECT_EQ(take_text(OvUnicodeUCS2_AsRawUnicodeEscapeString(u)), "a\\u0100");
    Ov_DECREF(u);
    OvObject *s = OvString_FromString("a");
    EXPECT_EQ(OvUnicodeUCS2_AsRawUnicodeEscapeString(s), nullptr);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");
    Ov_DECREF(s);
}

TEST_F(EscapeDecode, Internal)
{
    // The bytes are taken as two-byte units in memory order, so this expectation holds on a
    // little-endian machine.
    EXPECT_EQ(take_u(_OvUnicode_DecodeInternal("A\x00\x00\xd8\xe9\x00", 6, "rec")), "A<d800><00e9>");
    EXPECT_EQ(take_u(_OvUnicode_DecodeInternal("", 0, "rec")), "");
    // The literal is split so that B is not read as another hex digit of \x00. Three bytes make
    // one unit and a leftover at 2.
    EXPECT_EQ(take_u(_OvUnicode_DecodeInternal("A\x00" "B", 3, "rec")), "A?");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "truncated input (2, 3)");
    EXPECT_EQ(take_u(_OvUnicode_DecodeInternal("B", 1, nullptr)), "<null>");
    EXPECT_EQ(raised(), "UnicodeDecodeError: 'unicode_internal' codec can't decode byte 0x42 in "
                        "position 0: truncated input");
}

}  // namespace
