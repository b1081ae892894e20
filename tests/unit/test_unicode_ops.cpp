// Unicode conversions, operations, slots, repr, translation, the message formatter and the
// unicode branches of object conversion, argument parsing and number parsing.
#include "codecfixture.h"

namespace {

// Calls the unicode API directly and compares each outcome with expected text, with an exact
// object identity or with the pending error. New references mostly go straight into take_u,
// take_hex or take_bytes, which give back text to compare. Checks through pending() look at the
// error type alone and are followed by OvErr_Clear, while checks through raised() need no clear
// before the next call. Codec searches and error handler calls are read back from asked and seen.
class UniOps : public CodecTest {
protected:
    static OvObject *str(const char *s) { return OvString_FromString(s); }
    // The explicit length lets null bytes inside the text survive, as in str("a\0b", 3); the
    // one-argument form would stop at the first null.
    static OvObject *str(const char *s, Ov_ssize_t n) { return OvString_FromStringAndSize(s, n); }
    // The bytes of a new str reference, released.
    static std::string take_bytes(OvObject *s)
    {
        // A failed call arrives here as null. The marker turns it into a readable mismatch, and
        // the error stays pending.
        if (s == nullptr)
            return "<null>";
        // Built from pointer and size so that embedded null bytes are kept, and copied before the
        // release below, which may free the bytes.
        std::string r = OvString_Check(s) ? std::string(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s))
                                          : "<not a str>";
        // The reference is consumed even when the type was wrong, so a caller must not touch the
        // object afterwards.
        Ov_DECREF(s);
        return r;
    }
};

TEST_F(UniOps, CreationFromBytes)
{
    EXPECT_EQ(OvUnicode_FromStringAndSize("x", -1), nullptr);
    EXPECT_EQ(raised(), "SystemError: Negative size passed to OvUnicode_FromStringAndSize");
    // Both calls must give one shared object for this single character. Each still returns its own
    // reference, hence the two releases.
    OvObject *a = OvUnicode_FromStringAndSize("a", 1), *b = OvUnicode_FromString("a");
    EXPECT_EQ(a, b);
    Ov_DECREF(a);
    Ov_DECREF(b);
    // The bytes c3 a9 are the UTF-8 form of U+00E9, so five bytes become three units.
    EXPECT_EQ(take_u(OvUnicode_FromString("\xc3\xa9t\xc3\xa9")), "<00e9>t<00e9>");
    // The byte ff can't begin a UTF-8 sequence, so decoding fails at the first byte.
    EXPECT_EQ(OvUnicode_FromString("\xff"), nullptr);
    EXPECT_EQ(pending(), OvExc_UnicodeDecodeError);
    OvErr_Clear();
    // With a null source there are no units to copy, so only the size is checked and not the
    // contents.
    OvObject *fresh = OvUnicode_FromStringAndSize(nullptr, 3);
    EXPECT_EQ(OvUnicode_GET_SIZE(fresh), 3);
    Ov_DECREF(fresh);
}

TEST_F(UniOps, FromEncodedObjectChecks)
{
    OvObject *x = u("x"), *five = OvInt_FromLong(5), *empty = str(""), *a = str("a");
    // The object is already unicode, so naming a codec for it is a type error, whatever the codec.
    EXPECT_EQ(OvUnicode_FromEncodedObject(x, "ascii", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: decoding Unicode is not supported");
    EXPECT_EQ(OvUnicode_FromEncodedObject(five, nullptr, nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: coercing to Unicode: need string or buffer, int found");
    // Empty input never reaches a codec.
    OvObject *e = OvUnicode_FromEncodedObject(empty, "no-such-codec", nullptr), *shared = _OvUnicode_New(0);
    // Identity with the shared empty object, together with an untouched search record, shows that
    // the unknown codec name was not even looked up.
    EXPECT_EQ(e, shared);
    EXPECT_TRUE(asked.empty());
    // EXPECT checks let the test run on after a mismatch, so a result that may be null is released
    // with the null-tolerant macro.
    Ov_XDECREF(e);
    Ov_DECREF(shared);
    // The same unknown name fails as soon as there is one byte to decode, so the success above
    // came from the empty input and not from the name.
    EXPECT_EQ(OvUnicode_FromEncodedObject(a, "no-such-codec", nullptr), nullptr);
    EXPECT_EQ(pending(), OvExc_LookupError);
    OvErr_Clear();
    // A unicode subclass or an exact unicode: FromObject copies or shares.
    OvObject *same = OvUnicode_FromObject(x);
    EXPECT_EQ(same, x);
    Ov_DECREF(same);
    EXPECT_EQ(OvUnicode_FromObject(five), nullptr);
    EXPECT_EQ(raised(), "TypeError: coercing to Unicode: need string or buffer, int found");
    for (OvObject *o : {x, five, empty, a})
        Ov_DECREF(o);
}

TEST_F(UniOps, FastPathNamesNeedNoRegistry)
{
    OvObject *s = str("ab\xc3\xa9");
    EXPECT_EQ(take_u(OvUnicode_FromEncodedObject(s, "utf-8", nullptr)), "ab<00e9>");
    // Latin-1 maps each byte to one unit, so c3 a9 becomes two units here, where UTF-8 gave one.
    EXPECT_EQ(take_u(OvUnicode_FromEncodedObject(s, "latin-1", nullptr)), "ab<00c3><00a9>");
    EXPECT_TRUE(asked.empty());
    // This search function answers None, which the registry treats as not found, so a lookup that
    // reaches it ends in LookupError.
    OvObject *search = searcher(Ov_None);
    ASSERT_EQ(OvCodec_Register(search), 0);
    // Any other spelling goes through the registry (which answers None here: unknown).
    EXPECT_EQ(OvUnicode_FromEncodedObject(s, "UTF-8", nullptr), nullptr);
    EXPECT_EQ(pending(), OvExc_LookupError);
    OvErr_Clear();
    ASSERT_EQ(asked.size(), 1u);
    // The name was given as "UTF-8" but arrives in lower case: the shortcut compares the spelling
    // as given, while the registry normalizes it before searching.
    EXPECT_EQ(asked[0], "utf-8");
    OvObject *t = u("t\xe9");
    EXPECT_EQ(take_hex(OvUnicode_AsEncodedString(t, "utf-8", nullptr)), "74 c3 a9");
    EXPECT_EQ(take_hex(OvUnicode_AsEncodedString(t, "latin-1", nullptr)), "74 e9");
    // A null encoding means the default one, ascii here, which has no byte for U+00E9.
    EXPECT_EQ(OvUnicode_AsEncodedString(t, nullptr, nullptr), nullptr);
    EXPECT_EQ(pending(), OvExc_UnicodeEncodeError);
    OvErr_Clear();
    // The receiver is a str, not a unicode, so the call is refused before any encoding is chosen.
    EXPECT_EQ(OvUnicode_AsEncodedString(s, nullptr, nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");
    Ov_DECREF(t);
    Ov_DECREF(s);
    Ov_DECREF(search);
}

TEST_F(UniOps, RegistryResultsAreChecked)
{
    OvObject *five = OvInt_FromLong(5), *zero = OvInt_FromLong(0), *abc = str("abc");
    // The tuple (5, 0) has the shape of a codec answer, an object and a length. It therefore
    // passes the shape check, and the int in the first place trips the type check.
    OvObject *pair = OvTuple_Pack(2, five, zero);
    OvObject *info = codec_info(pair, pair), *search = searcher(info);
    ASSERT_EQ(OvCodec_Register(search), 0);
    EXPECT_EQ(OvUnicode_FromEncodedObject(abc, "fives", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: decoder did not return an unicode object (type=int)");
    OvObject *x = u("x");
    // Encoding demands a str where decoding demands a unicode, so the same pair fails in both
    // directions with different messages.
    EXPECT_EQ(OvUnicode_AsEncodedString(x, "fives", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: encoder did not return a string object (type=int)");
    Ov_DECREF(x);
    Ov_DECREF(info);
    Ov_DECREF(search);
    Ov_DECREF(abc);
    Ov_DECREF(pair);
    Ov_DECREF(zero);
    Ov_DECREF(five);
}

TEST_F(UniOps, DefaultEncodedStrIsCachedAndBorrowed)
{
    OvObject *s = u("abc");
    // The result is borrowed: the object s keeps the only reference, which is why the count below
    // is 1 and neither d1 nor d2 is released.
    OvObject *d1 = _OvUnicode_AsDefaultEncodedString(s, nullptr);
    OvObject *d2 = _OvUnicode_AsDefaultEncodedString(s, nullptr);
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(((OvUnicodeObject *)s)->default_encoded, d1);
    EXPECT_EQ(Ov_REFCNT(d1), 1);
    // The character buffer reads the cached bytes; the read buffer the raw units.
    char *p;
    EXPECT_EQ(Ov_TYPE(s)->tp_as_buffer->bf_getcharbuffer(s, 0, &p), 3);
    // Equal pointers show that the buffer call hands out the cached bytes themselves and makes no
    // second copy.
    EXPECT_EQ(p, OvString_AS_STRING(d1));
    // A resize drops the cache.
    ASSERT_EQ(_OvUnicode_ResizeInPlace((OvUnicodeObject *)s, 2), 0);
    EXPECT_EQ(((OvUnicodeObject *)s)->default_encoded, nullptr);
    OvObject *e = u("\xe9");
    // U+00E9 has no ascii form, so no cached bytes can be made and the buffer call reports -1 with
    // the encoding error.
    EXPECT_EQ(Ov_TYPE(e)->tp_as_buffer->bf_getcharbuffer(e, 0, &p), -1);
    EXPECT_EQ(pending(), OvExc_UnicodeEncodeError);
    OvErr_Clear();
    Ov_DECREF(e);
    Ov_DECREF(s);
}

TEST_F(UniOps, DefaultEncoding)
{
    // A name that can't be found is refused without replacing the current default, as the ascii
    // check after it shows.
    EXPECT_EQ(OvUnicode_SetDefaultEncoding("no-such-codec"), -1);
    EXPECT_EQ(pending(), OvExc_LookupError);
    OvErr_Clear();
    EXPECT_STREQ(OvUnicode_GetDefaultEncoding(), "ascii");
    OvObject *info = codec_info(Ov_None, Ov_None), *search = searcher(info);
    ASSERT_EQ(OvCodec_Register(search), 0);
    std::string longname(150, 'q');
    EXPECT_EQ(OvUnicode_SetDefaultEncoding(longname.c_str()), 0);
    // The lookup succeeds for the 150-character name, but only its first 100 characters are
    // stored.
    EXPECT_EQ(std::string(OvUnicode_GetDefaultEncoding()), longname.substr(0, 100));
    EXPECT_EQ(OvUnicode_SetDefaultEncoding("utf-8"), 0);
    OvObject *s = u("\xe9");
    // With utf-8 as the default, str() of U+00E9 gives two bytes; under ascii the same call would
    // fail.
    EXPECT_EQ(take_hex(OvObject_Str(s)), "c3 a9");
    // The default encoding is global state, not part of an object. It has to return to ascii
    // because other tests rely on U+00E9 failing to encode.
    EXPECT_EQ(OvUnicode_SetDefaultEncoding("ascii"), 0);
    Ov_DECREF(s);
    Ov_DECREF(info);
    Ov_DECREF(search);
}

TEST_F(UniOps, SearchOperations)
{
    OvObject *abc = u("abc"), *e = u(""), *b = u("b"), *bc = str("bc"), *aaa = u("abcabc");
    // An empty pattern matches before each unit and once at the end, so three units give 3 + 1 =
    // 4.
    EXPECT_EQ(OvUnicode_Count(abc, e, 0, OV_SSIZE_T_MAX), 4);
    // Start 5 lies past the end of the three units, and there not even the empty pattern is
    // counted.
    EXPECT_EQ(OvUnicode_Count(abc, e, 5, OV_SSIZE_T_MAX), 0);
    // The start -4 counts from the end: 6 - 4 = 2 leaves "cabc", which holds one "bc".
    EXPECT_EQ(OvUnicode_Count(aaa, bc, -4, OV_SSIZE_T_MAX), 1);
    EXPECT_EQ(OvUnicode_Find(aaa, b, 0, OV_SSIZE_T_MAX, 1), 1);
    // The last argument is the direction: 1 gives the lowest match, at 1, and -1 the highest, at
    // 4.
    EXPECT_EQ(OvUnicode_Find(aaa, b, 0, OV_SSIZE_T_MAX, -1), 4);
    // The range from 2 up to 4 covers only "ca", so there is no "b" in it.
    EXPECT_EQ(OvUnicode_Find(aaa, b, 2, 4, 1), -1);
    // Unlike Count, a tail match accepts the empty pattern even when the start lies past the end.
    EXPECT_EQ(OvUnicode_Tailmatch(abc, e, 5, OV_SSIZE_T_MAX, -1), 1);
    EXPECT_EQ(OvUnicode_Tailmatch(abc, bc, 0, OV_SSIZE_T_MAX, 1), 1);
    // Direction 1 tests the end of the range. End 2 leaves "ab", which doesn't end in "bc"; in the
    // next check end 3 leaves "abc", which does.
    EXPECT_EQ(OvUnicode_Tailmatch(abc, bc, 0, 2, 1), 0);
    EXPECT_EQ(OvUnicode_Tailmatch(aaa, bc, 0, 3, 1), 1);
    EXPECT_EQ(OvUnicode_Contains(abc, e), 1);
    EXPECT_EQ(OvUnicode_Contains(abc, bc), 1);
    OvObject *one = OvInt_FromLong(1);
    EXPECT_EQ(OvUnicode_Contains(abc, one), -1);
    EXPECT_EQ(raised(), "TypeError: coercing to Unicode: need string or buffer, int found");
    // Find reports an error as -2, because -1 already means that nothing was found.
    EXPECT_EQ(OvUnicode_Find(abc, one, 0, 1, 1), -2);
    OvErr_Clear();
    // A str argument is decoded with the default encoding first, and the byte e9 is not ascii.
    OvObject *high = str("\xe9");
    EXPECT_EQ(OvUnicode_Count(abc, high, 0, 3), -1);
    EXPECT_EQ(pending(), OvExc_UnicodeDecodeError);
    OvErr_Clear();
    for (OvObject *o : {abc, e, b, bc, aaa, one, high})
        Ov_DECREF(o);
}

TEST_F(UniOps, ConcatReplaceSplitJoin)
{
    OvObject *ab = u("ab"), *e = _OvUnicode_New(0), *s = str("cd");
    // Joining with the shared empty object returns the other operand itself, on either side, with
    // a reference to release.
    OvObject *r = OvUnicode_Concat(ab, e);
    EXPECT_EQ(r, ab);
    Ov_DECREF(r);
    r = OvUnicode_Concat(e, ab);
    EXPECT_EQ(r, ab);
    Ov_DECREF(r);
    EXPECT_EQ(take_u(OvUnicode_Concat(ab, s)), "abcd");
    EXPECT_EQ(take_u(OvUnicode_Concat(s, ab)), "cdab");

    // An empty old text matches in each gap: "abc" has four, giving "-a-b-c-", and a count of 2
    // uses just the first two, giving "-a-bc". Matches don't overlap, so "aaaa" holds "aa" twice.
    // A count of -1 sets no limit.
    struct Case {
        const char *text, *old, *repl;
        Ov_ssize_t count;
        const char *want;
    } cases[] = {
        {"aaa", "a", "b", 2, "bba"},     {"abc", "", "-", -1, "-a-b-c-"}, {"abc", "", "-", 2, "-a-bc"},
        {"", "", "x", -1, ""},           {"aaaa", "aa", "b", -1, "bb"},   {"abab", "ab", "xyz", -1, "xyzxyz"},
        {"abcb", "b", "", -1, "ac"},     {"abcabc", "bc", "BC", 1, "aBCabc"},
    };
    for (const Case &c : cases) {
        OvObject *t = u(c.text), *o = u(c.old), *n = u(c.repl);
        EXPECT_EQ(take_u(OvUnicode_Replace(t, o, n, c.count)), c.want) << c.text << " " << c.old;
        Ov_DECREF(t);
        Ov_DECREF(o);
        Ov_DECREF(n);
    }
    OvObject *x = u("x"), *y = u("y");
    r = OvUnicode_Replace(ab, x, y, -1);
    EXPECT_EQ(r, ab);  // nothing replaced: the receiver itself
    Ov_DECREF(r);

    // A null separator splits on whitespace. There is none in "ab", so the list holds the receiver
    // itself.
    OvObject *list = OvUnicode_Split(ab, nullptr, -1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(OvList_GET_SIZE(list), 1);
    EXPECT_EQ(OvList_GET_ITEM(list, 0), ab);
    Ov_DECREF(list);
    OvObject *csv = u("a,b,,c"), *comma = str(",");
    // One split counted from the right cuts at the last comma, so the earlier commas stay in the
    // first piece.
    list = OvUnicode_RSplit(csv, comma, 1);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(OvList_GET_SIZE(list), 2);
    EXPECT_EQ(show(OvList_GET_ITEM(list, 0)), "a,b,");
    EXPECT_EQ(show(OvList_GET_ITEM(list, 1)), "c");
    Ov_DECREF(list);
    list = OvUnicode_Split(csv, comma, -1);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(OvList_GET_SIZE(list), 4);
    // The two commas in a row enclose an empty piece, which is kept when a separator is given.
    EXPECT_EQ(show(OvList_GET_ITEM(list, 2)), "");
    Ov_DECREF(list);

    OvObject *sep = u("-");
    OvObject *empty_list = OvList_New(0);
    r = OvUnicode_Join(sep, empty_list);
    EXPECT_EQ(r, e);
    Ov_DECREF(r);
    OvObject *single = OvList_New(0);
    OvList_Append(single, ab);
    // With a single exact unicode item the separator is not used and the item itself is returned.
    r = OvUnicode_Join(sep, single);
    EXPECT_EQ(r, ab);
    Ov_DECREF(r);
    OvObject *one = OvInt_FromLong(1), *a = str("a");
    OvObject *mixed = OvTuple_Pack(3, a, ab, s);
    EXPECT_EQ(take_u(OvUnicode_Join(sep, mixed)), "a-ab-cd");
    // A null separator stands for one space.
    EXPECT_EQ(take_u(OvUnicode_Join(nullptr, mixed)), "a ab cd");
    // Item 0 is a valid str, so the error must name index 1, counted from zero.
    OvObject *bad = OvTuple_Pack(2, a, one);
    EXPECT_EQ(OvUnicode_Join(sep, bad), nullptr);
    EXPECT_EQ(raised(), "TypeError: sequence item 1: expected string or Unicode, int found");
    EXPECT_EQ(OvUnicode_Join(sep, one), nullptr);
    EXPECT_EQ(raised(), "TypeError: can only join an iterable");
    // A long join grows past the first 100 units.
    OvObject *many = OvList_New(0);
    for (int i = 0; i < 60; i++)
        OvList_Append(many, ab);
    OvObject *joined = OvUnicode_Join(sep, many);
    ASSERT_NE(joined, nullptr);
    // Sixty items of two units with 59 separators between them make 120 + 59 = 179 units.
    EXPECT_EQ(OvUnicode_GET_SIZE(joined), 60 * 2 + 59);
    // The terminating zero unit must still follow the last unit after the buffer has grown.
    EXPECT_EQ(OvUnicode_AS_UNICODE(joined)[OvUnicode_GET_SIZE(joined)], 0);
    for (OvObject *o : {joined, many, bad, mixed, one, a, single, empty_list, sep, comma, csv, x, y, s, e, ab})
        Ov_DECREF(o);
}

TEST_F(UniOps, PartitionAndSplitlines)
{
    OvObject *ab = u("a,b"), *semi = u(";"), *comma = u(","), *e = _OvUnicode_New(0);
    // When the separator is missing, RPartition puts the whole text last, after two shared empty
    // objects.
    OvObject *t = OvUnicode_RPartition(ab, semi);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(OvTuple_GET_ITEM(t, 0), e);
    EXPECT_EQ(OvTuple_GET_ITEM(t, 1), e);
    EXPECT_EQ(OvTuple_GET_ITEM(t, 2), ab);
    Ov_DECREF(t);
    t = OvUnicode_Partition(ab, comma);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(show(OvTuple_GET_ITEM(t, 0)), "a");
    // The middle item is the separator object that was passed in, not a copy cut from the text.
    EXPECT_EQ(OvTuple_GET_ITEM(t, 1), comma);
    EXPECT_EQ(show(OvTuple_GET_ITEM(t, 2)), "b");
    Ov_DECREF(t);
    EXPECT_EQ(OvUnicode_RPartition(ab, e), nullptr);
    EXPECT_EQ(raised(), "ValueError: empty separator");
    // U+2028, the CR LF pair and U+0085 each end a line, so there are three. CR LF counts as one
    // break, and the final break adds no empty line.
    OvObject *lines = u16({'a', 0x2028, 'b', '\r', '\n', 'c', 0x85});
    OvObject *l = OvUnicode_Splitlines(lines, 0);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(OvList_GET_SIZE(l), 3);
    EXPECT_EQ(show(OvList_GET_ITEM(l, 1)), "b");
    EXPECT_EQ(show(OvList_GET_ITEM(l, 2)), "c");
    Ov_DECREF(l);
    l = OvUnicode_Splitlines(lines, 1);
    // With the flag set a line keeps its own break, here both units of CR LF.
    EXPECT_EQ(show(OvList_GET_ITEM(l, 1)), "b<000d><000a>");
    Ov_DECREF(l);
    for (OvObject *o : {ab, semi, comma, e, lines})
        Ov_DECREF(o);
}

TEST_F(UniOps, ComparisonAndHash)
{
    OvObject *a = u("abc"), *s = str("abc"), *hi = u16({0xD800, 0xDC00}), *ffff = u16({0xFFFF});
    OvObject *r = OvObject_RichCompare(a, s, Ov_EQ);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    // Equal text must hash alike across the two types, or one couldn't find the other as a
    // dictionary key.
    EXPECT_EQ(OvObject_Hash(a), OvObject_Hash(s));
    // Units are compared one by one: D800 is below FFFF, so the surrogate pair sorts first
    // although it stands for U+10000.
    EXPECT_EQ(OvUnicode_Compare(hi, ffff), -1);
    r = OvObject_RichCompare(hi, ffff, Ov_LT);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    OvObject *one = OvInt_FromLong(1);
    // The type's own comparison declines an int, and the general call below turns that into False
    // for equality.
    r = OvUnicode_RichCompare(a, one, Ov_EQ);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    r = OvObject_RichCompare(a, one, Ov_EQ);
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);
    // A str that does not decode: == and != answer with a warning, order comparisons fail.
    OvObject *ue = u("\xe9"), *se = str("\xe9");
    r = OvUnicode_RichCompare(ue, se, Ov_EQ);
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);
    r = OvUnicode_RichCompare(ue, se, Ov_NE);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    EXPECT_EQ(OvUnicode_RichCompare(ue, se, Ov_LT), nullptr);
    EXPECT_EQ(pending(), OvExc_UnicodeDecodeError);
    OvErr_Clear();
    for (OvObject *o : {a, s, hi, ffff, one, ue, se})
        Ov_DECREF(o);
}

TEST_F(UniOps, ReprAndEscapes)
{
    // Double quotes are used when the text has a single quote and no double quote; with both
    // present, single quotes are used and the inner one is escaped. The pair D83D DE00 is joined
    // as 0x10000 + 0xF400 + 0x200 = 0x1F600, while a lone surrogate keeps its four-digit form.
    struct Case {
        std::vector<Ov_UCS2> units;
        const char *repr;
    } cases[] = {
        {{'i', 't', '\'', 's'}, "u\"it's\""},
        {{'a', '\'', 'b', '"', 'c'}, "u'a\\'b\"c'"},
        {{0xD83D, 0xDE00}, "u'\\U0001f600'"},
        {{0xD800}, "u'\\ud800'"},
        {{'\\', '\t', '\n', '\r', 1, 0x7F, 0xE9, 0x20AC}, "u'\\\\\\t\\n\\r\\x01\\x7f\\xe9\\u20ac'"},
        {{}, "u''"},
    };
    for (const Case &c : cases) {
        OvObject *o = OvUnicode_FromUnicode(c.units.data(), (Ov_ssize_t)c.units.size());
        EXPECT_EQ(take_bytes(OvObject_Repr(o)), c.repr);
        Ov_DECREF(o);
    }
    OvObject *q = u("'\"");
    // This call adds no surrounding quotes, so neither kind of quote needs escaping.
    EXPECT_EQ(take_bytes(OvUnicode_AsUnicodeEscapeString(q)), "'\"");
    Ov_DECREF(q);
    OvObject *s = str("x");
    EXPECT_EQ(OvUnicode_AsUnicodeEscapeString(s), nullptr);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");
    Ov_DECREF(s);
}

TEST_F(UniOps, Translate)
{
    OvObject *abc = u("abc"), *table = OvDict_New(), *key = OvInt_FromLong('b');
    OvDict_SetItem(table, key, Ov_None);
    // In the translate method a None entry deletes the character.
    EXPECT_EQ(take_u(OvObject_CallMethod(abc, "translate", "(O)", table)), "ac");
    // Through the C function with null errors the same None entry counts as unmappable and raises,
    // so the errors argument decides what None means.
    EXPECT_EQ(OvUnicode_Translate(abc, table, nullptr), nullptr);
    EXPECT_EQ(raised(), "UnicodeTranslateError: can't translate character u'\\x62' in position 1: character maps to <undefined>");
    EXPECT_EQ(take_u(OvUnicode_Translate(abc, table, "replace")), "a?c");
    // The reference is the decimal value of the character: 'b' is 98.
    EXPECT_EQ(take_u(OvUnicode_Translate(abc, table, "xmlcharrefreplace")), "a&#98;c");
    OvObject *xyz = u("XYZ");
    // Storing under the same key replaces the old entry, so each step below tests another kind of
    // value for 'b'.
    OvDict_SetItem(table, key, xyz);
    EXPECT_EQ(take_u(OvObject_CallMethod(abc, "translate", "(O)", table)), "aXYZc");
    // 0x10000 is one more than a 16-bit unit can hold.
    OvObject *big = OvInt_FromLong(0x10000);
    OvDict_SetItem(table, key, big);
    EXPECT_EQ(OvObject_CallMethod(abc, "translate", "(O)", table), nullptr);
    EXPECT_EQ(raised(), "TypeError: character mapping must be in range(0x10000)");
    // The value 65 would be in range, but a long is refused by its type.
    OvObject *lng = OvLong_FromLong(65);
    OvDict_SetItem(table, key, lng);
    EXPECT_EQ(OvObject_CallMethod(abc, "translate", "(O)", table), nullptr);
    EXPECT_EQ(raised(), "TypeError: character mapping must return integer, None or unicode");
    OvObject *c = OvInt_FromLong('C');
    OvDict_SetItem(table, key, c);
    EXPECT_EQ(take_u(OvUnicode_Translate(abc, table, nullptr)), "aCc");
    EXPECT_EQ(OvUnicode_TranslateCharmap(OvUnicode_AS_UNICODE(abc), 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");
    // Many long replacements grow the output again and again.
    OvObject *many = u("bbbbbbbbbbbbbbbbbbbb");
    OvDict_SetItem(table, key, xyz);
    OvObject *out = OvUnicode_Translate(many, table, nullptr);
    ASSERT_NE(out, nullptr);
    // Twenty characters of three units each make 60, so the output must outgrow a size based on
    // the input length.
    EXPECT_EQ(OvUnicode_GET_SIZE(out), 60);
    EXPECT_EQ(OvUnicode_AS_UNICODE(out)[60], 0);
    for (OvObject *o : {out, many, c, lng, big, xyz, key, table, abc})
        Ov_DECREF(o);
}

TEST_F(UniOps, TranslateThroughARegisteredHandler)
{
    OvObject *handler = recorder();
    ASSERT_EQ(OvCodec_RegisterError("test.record", handler), 0);
    OvObject *abc = u("abbc"), *table = OvDict_New(), *key = OvInt_FromLong('b');
    OvDict_SetItem(table, key, Ov_None);
    // The two neighbouring 'b' units are passed on as one run, so the handler answers once and a
    // single "?" replaces both.
    EXPECT_EQ(take_u(OvUnicode_Translate(abc, table, "test.record")), "a?c");
    ASSERT_EQ(seen.size(), 1u);
    // The range is half open: 1 up to 3 covers the units at 1 and 2.
    EXPECT_EQ(seen[0], "character maps to <undefined> (1, 3)");
    for (OvObject *o : {key, table, abc, handler})
        Ov_DECREF(o);
}

TEST_F(UniOps, DecimalEncoderAndNumberParsing)
{
    // U+0661 and U+0662 are the Arabic-Indic digits one and two, which become ascii digits; the
    // space stays a space.
    Ov_UCS2 digits[] = {0x661, ' ', 0x662, 0};
    // Each unit yields one byte, so three units need four bytes with the terminating null.
    char out[4];
    ASSERT_EQ(OvUnicode_EncodeDecimal(digits, 3, out, nullptr), 0);
    EXPECT_STREQ(out, "1 2");
    Ov_UCS2 bad[] = {'1', 0x263A, 0x263B, '2', 0};
    char out5[5];
    EXPECT_EQ(OvUnicode_EncodeDecimal(bad, 4, out5, nullptr), -1);
    // Neighbouring bad units are reported as one range with an inclusive end, here 1-2.
    EXPECT_EQ(raised(), "UnicodeEncodeError: 'decimal' codec can't encode characters in position 1-2: invalid decimal Unicode string");
    // Each bad unit gives its own "?", so the result is exactly four characters and a null in five
    // bytes.
    ASSERT_EQ(OvUnicode_EncodeDecimal(bad, 4, out5, "replace"), 0);
    EXPECT_STREQ(out5, "1??2");
    // A reference would not fit the caller's buffer: refused like strict.
    EXPECT_EQ(OvUnicode_EncodeDecimal(bad, 4, out5, "xmlcharrefreplace"), -1);
    EXPECT_EQ(pending(), OvExc_UnicodeEncodeError);
    OvErr_Clear();
    EXPECT_EQ(OvUnicode_EncodeDecimal(bad, 4, nullptr, nullptr), -1);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");

    // The outer spaces are dropped and the two digits, from different scripts, read together as
    // 12.
    OvObject *text = u16({' ', '1', 0x662, ' '});
    OvObject *i = OvNumber_Int(text), *l = OvNumber_Long(text);
    ASSERT_NE(i, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(OvInt_CheckExact(i));
    EXPECT_EQ(OvInt_AS_LONG(i), 12);
    EXPECT_TRUE(OvLong_CheckExact(l));
    EXPECT_EQ(OvLong_AsLong(l), 12);
    Ov_DECREF(i);
    Ov_DECREF(l);
    OvObject *hexdigits = u("ff");
    // In base 16 "ff" is 15 * 16 + 15 = 255. OvNumber_Int below takes no base and rejects the same
    // text.
    EXPECT_EQ(take_bytes(OvObject_Repr(OvInt_FromUnicode(OvUnicode_AS_UNICODE(hexdigits), 2, 16))), "255");
    EXPECT_EQ(OvNumber_Int(hexdigits), nullptr);
    EXPECT_EQ(pending(), OvExc_ValueError);
    OvErr_Clear();
    Ov_DECREF(hexdigits);
    Ov_DECREF(text);
}

TEST_F(UniOps, FromFormat)
{
    EXPECT_EQ(take_u(OvUnicode_FromFormat("%s-%d", "\xc3\xa9", 42)), "<00e9>-42");
    // Bad UTF-8 in a %s argument becomes U+FFFD and doesn't make the call fail.
    EXPECT_EQ(take_u(OvUnicode_FromFormat("[%s]", "a\xff")), "[a<fffd>]");
    EXPECT_EQ(take_u(OvUnicode_FromFormat("%05d|%.3x", 7, 255)), "00007|0ff");
    // Variable arguments are not converted to the type the format expects, so each one is cast to
    // the width its specifier reads.
    EXPECT_EQ(take_u(OvUnicode_FromFormat("%lld %zd %lu %ld", (long long)-5000000000LL, (Ov_ssize_t)-3,
                                          (Ov_ulong)4000000000u, (Ov_long)-7)),
              "-5000000000 -3 4000000000 -7");
    // Precision counts digits without the sign: 49 zeros and the 1 make 50, and the minus comes on
    // top.
    EXPECT_EQ(take_u(OvUnicode_FromFormat("%.50d", -1)), "-" + std::string(49, '0') + "1");
    EXPECT_EQ(take_u(OvUnicode_FromFormat("%60d|", 1)), std::string(59, ' ') + "1|");
    // An unknown specifier ends the formatting: the rest of the format is copied as it stands, so
    // the later %d is not filled in.
    EXPECT_EQ(take_u(OvUnicode_FromFormat("a%li %d", 5, 6)), "a%li %d");
    EXPECT_EQ(take_u(OvUnicode_FromFormat("%c%c%%", 'x', 0x20AC)), "x<20ac>%");
    EXPECT_EQ(OvUnicode_FromFormat("%c", 0x10000), nullptr);
    EXPECT_EQ(raised(), "OverflowError: %c arg not in range(0x10000) (narrow Orvane build)");
    // A percent sign at the very end is copied as text.
    EXPECT_EQ(take_u(OvUnicode_FromFormat("end%")), "end%");
    OvObject *nul = str("a\0b", 3), *uo = u("uni");
    // The %S text stops at the embedded null, while %R shows the whole value because repr has
    // escaped that byte.
    EXPECT_EQ(take_u(OvUnicode_FromFormat("<%S><%R>", nul, nul)), "<a><'a\\x00b'>");
    // %V takes two arguments, an object and a C string. The string is used when the object is
    // null, and otherwise skipped, but it must still be passed.
    EXPECT_EQ(take_u(OvUnicode_FromFormat("%U|%V|%V", uo, (OvObject *)nullptr, "abc", uo, "zzz")), "uni|abc|uni");
    std::string p = take_u(OvUnicode_FromFormat("%p", (void *)0xDEADBEEF));
    EXPECT_EQ(p, "0x00000000DEADBEEF");
    // Width and precision are too large to represent. The check accepts any error type, as long as
    // the call fails with one set.
    EXPECT_EQ(OvUnicode_FromFormat("%9999999999999999.9999999999999999d", 1), nullptr);
    EXPECT_NE(pending(), nullptr);
    OvErr_Clear();
    Ov_DECREF(nul);
    Ov_DECREF(uo);
}

TEST_F(UniOps, ObjectUnicodeAndStr)
{
    OvObject *a = u("abc");
    OvObject *r = OvObject_Unicode(a);
    EXPECT_EQ(r, a);
    Ov_DECREF(r);
    OvObject *s = str("xyz"), *i = OvInt_FromLong(42);
    EXPECT_EQ(take_u(OvObject_Unicode(s)), "xyz");
    EXPECT_EQ(take_u(OvObject_Unicode(i)), "42");
    // A null object is not an error here; it gives a fixed text.
    EXPECT_EQ(take_u(OvObject_Unicode(nullptr)), "<NULL>");
    OvObject *high = str("\xe9");
    EXPECT_EQ(OvObject_Unicode(high), nullptr);
    EXPECT_EQ(pending(), OvExc_UnicodeDecodeError);
    OvErr_Clear();
    // str() of a unicode is its default-encoded text; _OvObject_Str keeps it.
    EXPECT_EQ(take_bytes(OvObject_Str(a)), "abc");
    // Unlike OvObject_Str, this form doesn't encode, so the unicode object itself comes back.
    r = _OvObject_Str(a);
    EXPECT_EQ(r, a);
    Ov_DECREF(r);
    for (OvObject *o : {a, s, i, high})
        Ov_DECREF(o);
}

TEST_F(UniOps, ConstructorAndSubclassCopies)
{
    OvObject *type = (OvObject *)&OvUnicode_Type;
    OvObject *e = _OvUnicode_New(0);
    OvObject *r = OvObject_CallObject(type, nullptr);
    EXPECT_EQ(r, e);
    Ov_XDECREF(r);
    EXPECT_EQ(take_u(OvObject_CallFunction(type, "(s)", "abc")), "abc");
    EXPECT_EQ(take_u(OvObject_CallFunction(type, "(ss)", "\xc3\xa9", "utf-8")), "<00e9>");
    EXPECT_EQ(OvObject_CallFunction(type, "(ss)", "a", "no-such-codec"), nullptr);
    EXPECT_EQ(pending(), OvExc_LookupError);
    OvErr_Clear();
    // As in the direct call, empty input gives the shared empty object without looking up the
    // codec.
    r = OvObject_CallFunction(type, "(ss)", "", "no-such-codec");
    EXPECT_EQ(r, e);
    Ov_XDECREF(r);
    // A subclass made by calling type(): its instances carry copies of the units.
    OvObject *sub = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){}", "U", type);
    ASSERT_NE(sub, nullptr) << raised();
    OvObject *inst = OvObject_CallFunction(sub, "(s)", "hi");
    ASSERT_NE(inst, nullptr) << raised();
    EXPECT_EQ(Ov_TYPE(inst), (OvTypeObject *)sub);
    EXPECT_EQ(show(inst), "hi");
    // Converting a subclass instance must give an exact unicode with the same text.
    OvObject *exact = OvObject_Unicode(inst);
    EXPECT_TRUE(OvUnicode_CheckExact(exact));
    EXPECT_EQ(show(exact), "hi");
    // There is nothing to strip from "hi", so an exact unicode could be returned unchanged; an
    // instance of the subclass must still give a new object.
    OvObject *upper = OvObject_CallMethod(inst, "strip", nullptr);
    EXPECT_NE(upper, inst);  // a subclass never stands for the result
    EXPECT_TRUE(OvUnicode_CheckExact(upper));
    EXPECT_EQ(take_u(OvSequence_Repeat(inst, 1)), "hi");
    for (OvObject *o : {upper, exact, inst, sub, e})
        Ov_DECREF(o);
}

TEST_F(UniOps, ArgumentUnits)
{
    OvObject *a = u("ab"), *nulu = u("a\0b", 3), *s = str("xy");
    OvObject *args = OvTuple_Pack(1, a);
    Ov_UCS2 *p;
    Ov_ssize_t n;
    // The "u" format lends a pointer into the object without copying, so it stays valid only while
    // the object lives and is not resized.
    ASSERT_TRUE(OvArg_ParseTuple(args, "u", &p));
    EXPECT_EQ(p, OvUnicode_AS_UNICODE(a));
    int len;
    ASSERT_TRUE(OvArg_ParseTuple(args, "u#", &p, &len));
    EXPECT_EQ(len, 2);
    OvObject *o;
    ASSERT_TRUE(OvArg_ParseTuple(args, "U", &o));
    EXPECT_EQ(o, a);
    const char *text;
    ASSERT_TRUE(OvArg_ParseTuple(args, "s", &text));
    EXPECT_STREQ(text, "ab");
    // This entry point writes the length as Ov_ssize_t, matching n, while the plain one above
    // writes an int, matching len. Swapping them would store the wrong width.
    ASSERT_TRUE(_OvArg_ParseTuple_SizeT(args, "s#", &text, &n));
    EXPECT_EQ(n, 2);
    Ov_buffer view;
    ASSERT_TRUE(OvArg_ParseTuple(args, "s*", &view));
    EXPECT_EQ(view.len, 2);
    EXPECT_EQ(memcmp(view.buf, "ab", 2), 0);
    // The view must be released while it is still the caller's, before the arguments go away.
    OvBuffer_Release(&view);
    char *enc = nullptr;
    // The "es" format allocates the encoded copy, and the caller has to free it with OvMem_Free.
    ASSERT_TRUE(OvArg_ParseTuple(args, "es", "utf-8", &enc));
    EXPECT_STREQ(enc, "ab");
    OvMem_Free(enc);
    Ov_DECREF(args);

    args = OvTuple_Pack(1, nulu);
    // Without a length result the caller couldn't tell where the text ends, so an embedded null is
    // refused.
    EXPECT_FALSE(OvArg_ParseTuple(args, "u", &p));
    EXPECT_EQ(raised(), "TypeError: argument 1 must be unicode without null characters, not unicode");
    Ov_DECREF(args);
    args = OvTuple_Pack(1, s);
    EXPECT_FALSE(OvArg_ParseTuple(args, "u", &p));
    EXPECT_EQ(raised(), "TypeError: argument 1 must be unicode, not str");
    EXPECT_FALSE(OvArg_ParseTuple(args, "u#", &p, &len));
    EXPECT_EQ(raised(), "TypeError: argument 1 must be cannot convert raw buffers, not str");
    // es decodes a str with the default encoding first; et takes it as it is.
    enc = nullptr;
    // Had the str been encoded, its bytes would have changed under utf-16; "xy" shows that they
    // passed through untouched.
    ASSERT_TRUE(OvArg_ParseTuple(args, "et", "utf-16", &enc));
    EXPECT_STREQ(enc, "xy");
    OvMem_Free(enc);
    Ov_DECREF(args);
    OvObject *e = u("\xe9");
    args = OvTuple_Pack(1, e);
    char buf[3];
    // A non-null pointer makes the call write into this buffer. On entry len is its capacity, and
    // on return the number of encoded bytes.
    char *bufp = buf;
    len = 3;
    ASSERT_TRUE(OvArg_ParseTuple(args, "es#", "utf-8", &bufp, &len));
    EXPECT_EQ(len, 2);
    // Comparing three bytes includes the terminating null after c3 a9, which is why the buffer
    // needs room for three although len is 2.
    EXPECT_EQ(memcmp(buf, "\xc3\xa9", 3), 0);
    // "s" uses the default encoding, so the character that utf-8 accepted fails here.
    EXPECT_FALSE(OvArg_ParseTuple(args, "s", &text));
    EXPECT_EQ(pending(), OvExc_UnicodeEncodeError);
    OvErr_Clear();
    Ov_DECREF(args);
    for (OvObject *x : {a, nulu, s, e})
        Ov_DECREF(x);
}

}  // namespace

namespace {

TEST_F(UniOps, UnicodeAttributeAndSlotNames)
{
    OvObject *mod = OvModule_New("m");
    OvObject *name = u("attr"), *value = OvInt_FromLong(7);
    ASSERT_EQ(OvObject_SetAttr(mod, name, value), 0);
    OvObject *got = OvObject_GetAttr(mod, name);
    EXPECT_EQ(got, value);
    Ov_XDECREF(got);
    EXPECT_NE(((OvUnicodeObject *)name)->default_encoded, nullptr);  // GetAttr caches the str
    OvObject *bad = u("\xe9");
    // Attribute names are encoded with the default encoding, so a name outside ascii fails with an
    // encoding error before any lookup can succeed.
    EXPECT_EQ(OvObject_GetAttr(mod, bad), nullptr);
    EXPECT_EQ(pending(), OvExc_UnicodeEncodeError);
    OvErr_Clear();
    // __slots__ given as unicode names.
    OvObject *slots = OvTuple_Pack(1, name);
    OvObject *dict = Ov_BuildValue("{s:O}", "__slots__", slots);
    OvObject *cls = OvObject_CallFunction((OvObject *)&OvType_Type, "s()O", "C", dict);
    ASSERT_NE(cls, nullptr) << raised();
    OvObject *inst = OvObject_CallObject(cls, nullptr);
    ASSERT_EQ(OvObject_SetAttrString(inst, "attr", value), 0);
    // A class with slots and no base of its own gives its instances no dictionary, so a name not
    // listed can't be set.
    EXPECT_NE(OvObject_SetAttrString(inst, "other", value), 0);
    OvErr_Clear();
    for (OvObject *o : {inst, cls, dict, slots, bad, value, name, mod})
        Ov_DECREF(o);
}

TEST_F(UniOps, FormatWithAUnicodeSpec)
{
    OvObject *spec = u(">4"), *i = OvInt_FromLong(42), *s = OvString_FromString("ab");
    // The spec asks for right alignment in four columns, so two spaces precede the two digits.
    EXPECT_EQ(take_u(OvObject_Format(i, spec)), "  42");
    EXPECT_EQ(take_u(OvObject_Format(s, spec)), "  ab");
    OvObject *empty = u("");
    EXPECT_EQ(take_u(OvObject_Format(i, empty)), "42");
    for (OvObject *o : {empty, s, i, spec})
        Ov_DECREF(o);
}

}  // namespace

namespace {

TEST_F(UniOps, FloatAndComplexFromUnicode)
{
    // U+0661 is read as 1, and with the outer spaces dropped the text is "1.5".
    OvObject *t = u16({' ', 0x661, '.', '5', ' '});
    OvObject *f = OvFloat_FromString(t, nullptr);
    ASSERT_NE(f, nullptr) << raised();
    EXPECT_EQ(OvFloat_AS_DOUBLE(f), 1.5);
    Ov_DECREF(f);
    OvObject *bad = u16({'1', 0x263A});
    EXPECT_EQ(OvFloat_FromString(bad, nullptr), nullptr);
    // The bad unit is caught while the text is turned into ascii digits, so the error is one of
    // encoding.
    EXPECT_EQ(pending(), OvExc_UnicodeEncodeError);
    OvErr_Clear();
    // The N format hands the new reference over to the argument tuple, so the test has nothing to
    // release for it.
    OvObject *c = OvObject_CallFunction((OvObject *)&OvComplex_Type, "(N)", u("1+2j"));
    ASSERT_NE(c, nullptr) << raised();
    EXPECT_EQ(OvComplex_RealAsDouble(c), 1.0);
    EXPECT_EQ(OvComplex_ImagAsDouble(c), 2.0);
    Ov_DECREF(c);
    EXPECT_EQ(OvObject_CallFunction((OvObject *)&OvComplex_Type, "(iN)", 1, u("2")), nullptr);
    EXPECT_EQ(raised(), "TypeError: complex() second arg can't be a string");
    OvObject *h = OvObject_CallMethod((OvObject *)&OvFloat_Type, "fromhex", "(N)", u("0x1.8p1"));
    ASSERT_NE(h, nullptr) << raised();
    // The hexadecimal fraction 1.8 is 1.5, and the exponent p1 doubles it to 3.0.
    EXPECT_EQ(OvFloat_AS_DOUBLE(h), 3.0);
    Ov_DECREF(h);
    Ov_DECREF(bad);
    Ov_DECREF(t);
}

}  // namespace

namespace {

// Returns a byte str on purpose typed differently from unicode, so the conversion has a decoding
// step to do.
OvObject *answer_hello(OvObject *, OvObject *) { return OvString_FromString("hello"); }

TEST_F(UniOps, UnicodeMethodOfOldStyleInstancesAndTypes)
{
    // Static, because the function object is made from its address and the definition must outlive
    // it.
    static OvMethodDef def = {"__unicode__", answer_hello, METH_NOARGS, nullptr};
    OvObject *fn = OvCFunction_New(&def, nullptr);
    OvObject *bases = OvTuple_New(0), *name = OvString_FromString("C");
    OvObject *dict = Ov_BuildValue("{s:O}", "__unicode__", fn);
    OvObject *cls = OvClass_New(bases, dict, name);
    ASSERT_NE(cls, nullptr) << raised();
    OvObject *inst = OvInstance_NewRaw(cls, nullptr);
    ASSERT_NE(inst, nullptr) << raised();
    // A str answer is decoded with the default encoding.
    EXPECT_EQ(take_u(OvObject_Unicode(inst)), "hello");
    OvObject *empty = OvDict_New();
    OvObject *plain_cls = OvClass_New(bases, empty, name);
    ASSERT_NE(plain_cls, nullptr) << raised();
    OvObject *plain = OvInstance_NewRaw(plain_cls, nullptr);
    std::string text = take_u(OvObject_Unicode(plain));
    // The default text carries an address that varies from run to run, so only its fixed part is
    // searched for.
    EXPECT_NE(text.find("C instance at "), std::string::npos) << text;
    // A unicode format spec on an old-style instance formats its unicode text.
    OvObject *spec = u(">8");
    // Width 8 minus the five letters of "hello" leaves three spaces. The text comes from
    // __unicode__, not from the default instance text.
    EXPECT_EQ(take_u(OvObject_Format(inst, spec)), "   hello");
    for (OvObject *o : {spec, plain, plain_cls, empty, inst, cls, dict, name, bases, fn})
        Ov_DECREF(o);
}

}  // namespace
