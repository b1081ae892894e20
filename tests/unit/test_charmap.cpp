// The charmap codec's C interface: the EncodingMap built from a decoding table (its blocks,
// its size and its lookups, and when a dict is built instead), the decoder's room for
// multi-unit values around handler replacements, the encoder's growing output, and the
// argument checks.
#include "codecfixture.h"

namespace {

// Helpers for building decoding tables and looking inside the resulting map. BuildEncodingMap may
// return a dict instead of an EncodingMap, so a test must check the type before it uses as_map,
// which casts unchecked.
class Charmap : public RecordingCodecTest {
protected:
    // A 256-unit decoding table: table[i] = f(i).
    template <typename F>
    static OvObject *table(F f)
    {
        Ov_UCS2 units[256];
        // f returns an int that is narrowed to one unit. The largest value the tests produce is
        // 0xFFFE, so nothing is cut off.
        for (int i = 0; i < 256; i++)
            units[i] = (Ov_UCS2)f(i);
        return OvUnicode_FromUnicode(units, 256);
    }
    static OvEncodingMapObject *as_map(OvObject *o) { return (OvEncodingMapObject *)o; }
    // The result of the map's size method.
    static long size_method(OvObject *map)
    {
        // A failed call gives -1 and leaves its exception pending; a real size is positive, so the
        // two cannot be confused.
        OvObject *r = OvObject_CallMethod(map, "size", nullptr);
        long v = r != nullptr ? OvInt_AsLong(r) : -1;
        Ov_XDECREF(r);
        return v;
    }
};

TEST_F(Charmap, Latin1TableGivesTheSmallestMap)
{
    OvObject *d = table([](int i) { return i; });
    OvObject *m = OvUnicode_BuildEncodingMap(d);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(Ov_TYPE(m), &_OvEncodingMap_Type);
    // Units 0 to 255 shifted right by 11 all give 0, hence one level-2 block; shifted by 7 they
    // give 0 and 1, hence two level-3 blocks. The size is then 63 + 16 * 1 + 128 * 2 = 335.
    EXPECT_EQ(as_map(m)->count2, 1);
    EXPECT_EQ(as_map(m)->count3, 2);
    EXPECT_EQ(size_method(m), 335);
    for (int c = 0; c < 256; c++)
        EXPECT_EQ(_OvEncodingMap_Lookup((Ov_UCS2)c, m), c) << c;
    // The misses fail at different depths: 0x100 and 0x7FF share the level-2 block of the mapped
    // units but have no level-3 block, while the other three have no level-2 block at all.
    for (Ov_UCS2 c : {0x100, 0x7FF, 0x800, 0x20AC, 0xFFFF})
        EXPECT_EQ(_OvEncodingMap_Lookup(c, m), -1) << c;
    Ov_DECREF(m);
    Ov_DECREF(d);
}

TEST_F(Charmap, BlocksAreCountedAndLaterBytesWin)
{
    // A code page: ASCII, then U+20AC twice, U+0410.. (Cyrillic), U+FB01 and undefined bytes.
    OvObject *d = table([](int i) -> int {
        if (i < 0x80)
            return i;
        if (i == 0x80 || i == 0x81)
            return 0x20AC;
        // 64 bytes, so 0xC0 gives U+0410 and 0xFF gives U+044F.
        if (i >= 0xC0)
            return 0x0410 + (i - 0xC0);
        if (i == 0x90)
            return 0xFB01;
        // U+FFFE marks a byte as undefined. It must not be counted as a character: 0xFFFE >> 7 is
        // 0x1FF, which would make a fifth level-3 block below.
        return 0xFFFE;
    });
    OvObject *m = OvUnicode_BuildEncodingMap(d);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(Ov_TYPE(m), &_OvEncodingMap_Type);
    // Level 2: units >> 11 of 0, 4 (0x20AC) and 31 (0xFB01); level 3: units >> 7 of 0, 0x41,
    // 8 (0x410..0x44F) and 0x1F6.
    EXPECT_EQ(as_map(m)->count2, 3);
    EXPECT_EQ(as_map(m)->count3, 4);
    EXPECT_EQ(size_method(m), 63 + 16 * 3 + 128 * 4);
    // Bytes 0x80 and 0x81 both decode to U+20AC; the later one is kept for encoding.
    EXPECT_EQ(_OvEncodingMap_Lookup(0x20AC, m), 0x81);
    EXPECT_EQ(_OvEncodingMap_Lookup(0x0410, m), 0xC0);
    EXPECT_EQ(_OvEncodingMap_Lookup(0x044F, m), 0xFF);
    EXPECT_EQ(_OvEncodingMap_Lookup(0xFB01, m), 0x90);
    EXPECT_EQ(_OvEncodingMap_Lookup(0xFFFE, m), -1);
    // U+0450 and U+20AD fall in level-3 blocks that exist for their neighbours, so these lookups
    // reach the last level and must find an empty entry there.
    EXPECT_EQ(_OvEncodingMap_Lookup(0x0450, m), -1);
    EXPECT_EQ(_OvEncodingMap_Lookup(0x20AD, m), -1);
    const Ov_UCS2 text[] = {'A', 0x20AC, 0x0411};
    EXPECT_EQ(take_hex(OvUnicodeUCS2_EncodeCharmap(text, 3, m, nullptr)), "41 81 c1");
    Ov_DECREF(m);
    Ov_DECREF(d);
}

TEST_F(Charmap, TablesTheMapCannotHoldGiveADict)
{
    // The entry counts are those of distinct characters, since the dict is keyed by character. In
    // the first row bytes 0 and 0x41 both give U+0041, in the second bytes 0 and 7 both give
    // U+0000, so 256 bytes leave 255 keys. In the third i * 128 is different for every byte, and
    // each lands in a level-3 block of its own.
    const struct {
        const char *what;
        int (*f)(int);
        Ov_ssize_t entries;
    } cases[] = {
        {"byte 0 is not U+0000", [](int i) { return i == 0 ? 0x41 : i; }, 255},
        {"another byte gives U+0000", [](int i) { return i == 7 ? 0 : i; }, 255},
        {"255 level-3 blocks", [](int i) { return i * 128; }, 256},
    };
    for (const auto &c : cases) {
        OvObject *d = table(c.f);
        OvObject *m = OvUnicode_BuildEncodingMap(d);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_TRUE(OvDict_CheckExact(m)) << c.what;
        EXPECT_EQ(OvDict_Size(m), c.entries) << c.what;
        Ov_DECREF(m);
        Ov_DECREF(d);
    }
    // 254 level-3 blocks still fit.
    OvObject *d = table([](int i) { return i < 3 ? i : (i - 2) * 128; });
    // Bytes 0 to 2 share block 0, and byte i from 3 on opens block i - 2, up to 253 for byte 255.
    // That makes blocks 0 to 253, 254 in all.
    OvObject *m = OvUnicode_BuildEncodingMap(d);
    ASSERT_EQ(Ov_TYPE(m), &_OvEncodingMap_Type);
    EXPECT_EQ(as_map(m)->count3, 254);
    EXPECT_EQ(_OvEncodingMap_Lookup(253 * 128, m), 255);
    Ov_DECREF(m);
    Ov_DECREF(d);
    // Every entry is stored, U+FFFE ones too, and a later byte overwrites an earlier one.
    d = table([](int i) { return i == 0 ? 0xFFFE : (i < 128 ? i : 0xFFFE); });
    // Byte 0 does not give U+0000 here, which forces the dict. Bytes 0 and 128 to 255 all write
    // the key U+FFFE, so the last, 255, remains.
    m = OvUnicode_BuildEncodingMap(d);
    OvObject *key = OvInt_FromLong(0xFFFE);
    // The value is borrowed from the dict: it is not released here and must be read before m goes.
    OvObject *v = OvDict_GetItem(m, key);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(OvInt_AsLong(v), 255);
    Ov_DECREF(key);
    Ov_DECREF(m);
    Ov_DECREF(d);
}

TEST_F(Charmap, BadArguments)
{
    const std::string bad = "TypeError: bad argument type for built-in operation";
    // Serves as a table that is too short (3 units, not 256) and, further down, as perfectly good
    // text, so that the null mapping alone is at fault there.
    OvObject *short_table = u("abc");
    OvObject *str = OvString_FromString("x");
    EXPECT_EQ(OvUnicode_BuildEncodingMap(short_table), nullptr);
    EXPECT_EQ(raised(), bad);
    EXPECT_EQ(OvUnicode_BuildEncodingMap(str), nullptr);
    EXPECT_EQ(raised(), bad);
    EXPECT_EQ(OvUnicodeUCS2_AsCharmapString(short_table, nullptr), nullptr);
    EXPECT_EQ(raised(), bad);
    EXPECT_EQ(OvUnicodeUCS2_AsCharmapString(str, short_table), nullptr);
    EXPECT_EQ(raised(), bad);
    // With a mapping: strict.
    OvObject *map = OvDict_New();
    // The empty dict maps nothing, so the three failing characters are reported as one run, 0-2,
    // not one by one.
    EXPECT_EQ(OvUnicodeUCS2_AsCharmapString(short_table, map), nullptr);
    EXPECT_EQ(raised(), "UnicodeEncodeError: 'charmap' codec can't encode characters in "
                        "position 0-2: character maps to <undefined>");
    Ov_DECREF(map);
    Ov_DECREF(str);
    Ov_DECREF(short_table);
}

// Values of many units, surrogate pairs and handler replacements in any order never write past
// the result, and the result holds exactly what was written.
TEST_F(Charmap, DecoderRoomForLongValues)
{
    // 'L' decodes to 40 units and 'P' to an integer above 0xFFFF, which becomes the surrogate pair
    // D83D DE00. 'x' has no entry and goes to the "rec" handler, which records the call and puts
    // in "?".
    OvObject *map = OvDict_New();
    OvObject *long_text = u("0123456789012345678901234567890123456789");
    OvObject *pair = OvInt_FromLong(0x1F600);
    OvObject *k0 = OvInt_FromLong('L'), *k1 = OvInt_FromLong('P');
    ASSERT_EQ(OvDict_SetItem(map, k0, long_text), 0);
    ASSERT_EQ(OvDict_SetItem(map, k1, pair), 0);
    std::string input, want;
    for (int i = 0; i < 200; i++) {
        // The eight-byte pattern repeats 25 times. Each round yields 3 * 40 + 3 * 2 + 2 = 128
        // units, so 200 bytes grow to 3200, with long values, pairs and replacements following one
        // another in varying order.
        const char c = "LPxLLPPx"[i % 8];
        input += c;
        want += c == 'L' ? "0123456789012345678901234567890123456789"
                         : (c == 'P' ? "<d83d><de00>" : "?");
    }
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeCharmap(input.data(), (Ov_ssize_t)input.size(), map, "rec")),
              want);
    // Two 'x' per round, one handler call for each.
    EXPECT_EQ(seen.size(), 50u);
    // The smallest cases: a single byte already needs two units, so room for one unit per input
    // byte is not enough.
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeCharmap("P", 1, map, nullptr)), "<d83d><de00>");
    EXPECT_EQ(take_u(OvUnicodeUCS2_DecodeCharmap("LP", 2, map, nullptr)),
              "0123456789012345678901234567890123456789<d83d><de00>");
    Ov_DECREF(k0);
    Ov_DECREF(k1);
    Ov_DECREF(pair);
    Ov_DECREF(long_text);
    Ov_DECREF(map);
}

// An error handler whose replacement is longer than the input, then values of many units.
TEST_F(Charmap, DecoderRoomAfterALongReplacement)
{
    // Static because the function object refers to the definition, and the registered handler
    // outlives this test.
    static OvMethodDef def = {"long", [](OvObject *, OvObject *args) -> OvObject * {
                                  OvUnicodeErrorObject *e =
                                      (OvUnicodeErrorObject *)OvTuple_GET_ITEM(args, 0);
                                  std::string r(300, 'r');
                                  // "N" hands the new string over to the tuple without another
                                  // reference. Returning e->end resumes decoding just after the
                                  // byte that failed.
                                  return Ov_BuildValue("(Nn)", OvUnicode_FromString(r.c_str()),
                                                       e->end);
                              },
                              METH_VARARGS, nullptr};
    OvObject *h = OvCFunction_New(&def, nullptr);
    ASSERT_EQ(OvCodec_RegisterError("long", h), 0);
    // The registry holds its own reference, so the handler stays usable by name.
    Ov_DECREF(h);
    OvObject *map = OvDict_New();
    OvObject *text = u("abcdefghijklmnopqrstuvwxyz");
    OvObject *k = OvInt_FromLong('t');
    ASSERT_EQ(OvDict_SetItem(map, k, text), 0);
    // Two 'x' bring 300 units each and eleven 't' bring 26 each, 886 in all from 13 bytes. The
    // second replacement comes after nine long values, so room must be found again in mid-output.
    OvObject *r = OvUnicodeUCS2_DecodeCharmap("xtttttttttxtt", 13, map, "long");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvUnicode_GET_SIZE(r), 300 * 2 + 26 * 11);
    Ov_DECREF(r);
    Ov_DECREF(k);
    Ov_DECREF(text);
    Ov_DECREF(map);
}

TEST_F(Charmap, EncoderGrowsForLongValues)
{
    OvObject *map = OvDict_New();
    OvObject *k = OvInt_FromLong('a');
    std::string big(1000, 'z');
    OvObject *v = OvString_FromStringAndSize(big.data(), (Ov_ssize_t)big.size());
    ASSERT_EQ(OvDict_SetItem(map, k, v), 0);
    OvObject *q = OvInt_FromLong('?'), *qv = OvString_FromString("??");
    ASSERT_EQ(OvDict_SetItem(map, q, qv), 0);
    const Ov_UCS2 text[] = {'a', 0xe9, 'a', 'a', 0xe9, 0xe9};
    OvObject *r = OvUnicodeUCS2_EncodeCharmap(text, 6, map, "replace");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(OvString_AS_STRING(r), OvString_GET_SIZE(r)),
              big + "??" + big + big + "????");
    Ov_DECREF(r);
    Ov_DECREF(q);
    Ov_DECREF(qv);
    Ov_DECREF(k);
    Ov_DECREF(v);
    Ov_DECREF(map);
}

}  // namespace
