// Unicode objects: the record, the free list and the shared objects, creation, resizing and
// the type's slots.
#include "unicodefixture.h"
#include "internal/strhash.h"

namespace {

// Checks unicode objects through the C API and the type's slots, from the memory layout up to the
// codec shortcuts. Sharing is tested by comparing object addresses, so the order of releases and
// allocations inside a test matters: a released record may be the next one handed out. Failing
// calls are checked twice, once for the null or -1 result and once for the pending exception.
// After a test that looks only at the exception's class, OvErr_Clear() removes it before the next
// call.
TEST_F(UniTest, LayoutAndType)
{
    EXPECT_EQ(offsetof(OvUnicodeObject, length), 16u);
    EXPECT_EQ(offsetof(OvUnicodeObject, units), 24u);
    EXPECT_EQ(offsetof(OvUnicodeObject, hash), 32u);
    EXPECT_EQ(offsetof(OvUnicodeObject, default_encoded), 40u);
    // The last field starts at 40 and is an 8-byte pointer, which gives 48. The item size is 0
    // because the characters live in a separate buffer reached through units.
    EXPECT_EQ(OvUnicode_Type.tp_basicsize, 48);
    EXPECT_EQ(OvUnicode_Type.tp_itemsize, 0);
    // The two masked bits may be set or not, depending on what the type has been used for, so they
    // are left out of the comparison.
    EXPECT_EQ(OvUnicode_Type.tp_flags & ~(Ov_TPFLAGS_READY | Ov_TPFLAGS_VALID_VERSION_TAG), 0x100605fbu);
    EXPECT_EQ(OvUnicode_Type.tp_base, &OvBaseString_Type);
    EXPECT_STREQ(OvUnicode_Type.tp_name, "unicode");
    EXPECT_EQ(OvUnicode_GetMax(), 0xFFFF);
    EXPECT_STREQ(OvUnicode_GetDefaultEncoding(), "ascii");
}

TEST_F(UniTest, NewFillsTerminatorAndSharesEmpty)
{
    OvObject *a = _OvUnicode_New(3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(OvUnicode_GET_SIZE(a), 3);
    EXPECT_EQ(OvUnicode_AS_UNICODE(a)[0], 0);
    // Index 3 is one past the length: the buffer holds a zero terminator that the size does not
    // count.
    EXPECT_EQ(OvUnicode_AS_UNICODE(a)[3], 0);
    // A hash of -1 means that none has been computed yet.
    EXPECT_EQ(((OvUnicodeObject *)a)->hash, -1);
    EXPECT_EQ(((OvUnicodeObject *)a)->default_encoded, nullptr);
    // Both ways of asking for zero units give the one shared empty object, each with a reference
    // of its own, hence two releases.
    OvObject *e1 = _OvUnicode_New(0), *e2 = OvUnicode_FromUnicode(OvUnicode_AS_UNICODE(a), 0);
    EXPECT_EQ(e1, e2);
    Ov_DECREF(e1);
    Ov_DECREF(e2);
    Ov_DECREF(a);
    // The second size passes as a count but not as bytes: with the terminator, (OV_SSIZE_T_MAX / 2
    // + 1) * 2 is one more than OV_SSIZE_T_MAX.
    for (Ov_ssize_t bad : {(Ov_ssize_t)-1, OV_SSIZE_T_MAX / 2}) {
        EXPECT_EQ(_OvUnicode_New(bad), nullptr);
        EXPECT_EQ(pending(), OvExc_MemoryError);
        OvErr_Clear();
    }
}

TEST_F(UniTest, FreeListKeepsShortBuffersOnly)
{
    // With the list emptied first, the record released below is the one the next creation takes,
    // so the address checks are predictable.
    OvUnicode_ClearFreeList();
    OvObject *a = u("abcdefgh");
    OvUnicodeObject *rec = (OvUnicodeObject *)a;
    // The buffer's address is saved before the release so that its reuse can be checked too.
    Ov_UCS2 *buf = rec->units;
    Ov_DECREF(a);
    // Five units fit the kept eight-unit buffer, so record and buffer both come back, with the
    // terminator now at index 5.
    OvObject *b = _OvUnicode_New(5);
    EXPECT_EQ(b, a);
    EXPECT_EQ(OvUnicode_AS_UNICODE(b), buf);
    EXPECT_EQ(OvUnicode_GET_SIZE(b), 5);
    EXPECT_EQ(OvUnicode_AS_UNICODE(b)[5], 0);
    Ov_DECREF(b);

    OvObject *c = u("abcdefghi");  // the listed record again, its buffer grown
    EXPECT_EQ(c, a);
    Ov_DECREF(c);
    // The fields can still be read after the last release only because the free list holds the
    // record.
    EXPECT_EQ(((OvUnicodeObject *)c)->units, nullptr);  // listed without its buffer
    EXPECT_EQ(((OvUnicodeObject *)c)->length, 0);
    // The result is the number of records freed: one now, none the second time.
    EXPECT_EQ(OvUnicode_ClearFreeList(), 1);
    EXPECT_EQ(OvUnicode_ClearFreeList(), 0);
}

TEST_F(UniTest, OrdinalsAndTheLatin1Cache)
{
    OvObject *a = OvUnicode_FromOrdinal(65), *b = OvUnicode_FromOrdinal(65);
    EXPECT_EQ(a, b);
    OvObject *units_a = u("A");
    EXPECT_EQ(units_a, a);
    // 0x100 is the first ordinal outside the cache, so two calls make two objects.
    OvObject *c = OvUnicode_FromOrdinal(0x100), *d = OvUnicode_FromOrdinal(0x100);
    EXPECT_NE(c, d);
    // take_u() uses up the reference to c, which is why only d is released below.
    EXPECT_EQ(take_u(c), "<0100>");
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(units_a);
    Ov_DECREF(d);
    // 0x10000 is the first value too large for one 16-bit unit, and negative values get the same
    // message.
    for (int bad : {0x10000, -1}) {
        EXPECT_EQ(OvUnicode_FromOrdinal(bad), nullptr);
        EXPECT_EQ(error(), "ValueError: unichr() arg not in range(0x10000) (narrow Orvane build)");
    }
    // A cached object is shared and never resized.
    OvObject *x = OvUnicode_FromOrdinal('x');
    EXPECT_EQ(_OvUnicode_ResizeInPlace((OvUnicodeObject *)x, 3), -1);
    EXPECT_EQ(error(), "SystemError: can't resize shared unicode objects");
    OvObject *e = _OvUnicode_New(0);
    EXPECT_EQ(_OvUnicode_ResizeInPlace((OvUnicodeObject *)e, 2), -1);
    EXPECT_EQ(error(), "SystemError: can't resize shared unicode objects");
    EXPECT_EQ(OvUnicode_GET_SIZE(e), 0);
    Ov_DECREF(e);
    Ov_DECREF(x);
}

TEST_F(UniTest, Resize)
{
    // A one-unit object is replaced by a new one, the old released.
    OvObject *one = _OvUnicode_New(1);
    OvUnicode_AS_UNICODE(one)[0] = 0x263A;
    OvObject *p = one;
    ASSERT_EQ(OvUnicode_Resize(&p, 4), 0);
    // The old object is already released here, so one serves only as an address to compare.
    EXPECT_NE(p, one);
    EXPECT_EQ(OvUnicode_GET_SIZE(p), 4);
    EXPECT_EQ(OvUnicode_AS_UNICODE(p)[0], 0x263A);
    EXPECT_EQ(OvUnicode_AS_UNICODE(p)[4], 0);
    // Longer objects change in place and lose their cached hash.
    OvObject *same = p;
    (void)OvObject_Hash(p);
    ASSERT_EQ(OvUnicode_Resize(&p, 2), 0);
    EXPECT_EQ(p, same);
    // The hash was computed just above. Keeping it after the text changed would break dictionary
    // lookups.
    EXPECT_EQ(((OvUnicodeObject *)p)->hash, -1);
    EXPECT_EQ(OvUnicode_AS_UNICODE(p)[2], 0);
    // To 0: the shared empty object.
    OvObject *e = _OvUnicode_New(0);
    // The call swaps the object behind p, and p then owns a reference to the empty object separate
    // from the one in e.
    ASSERT_EQ(OvUnicode_Resize(&p, 0), 0);
    EXPECT_EQ(p, e);
    // Growing an empty object makes a new one; the shared empty stays empty.
    ASSERT_EQ(OvUnicode_Resize(&p, 3), 0);
    EXPECT_NE(p, e);
    EXPECT_EQ(OvUnicode_GET_SIZE(e), 0);
    EXPECT_EQ(OvUnicode_GET_SIZE(p), 3);
    // Two references: refused.
    Ov_INCREF(p);
    OvObject *q = p;
    // With two references, a change in place would be seen by the other holder.
    EXPECT_EQ(OvUnicode_Resize(&q, 5), -1);
    // rfind() from position 0 can match only at the start, so the rest of the message is left
    // open.
    EXPECT_EQ(error_text(OvExc_SystemError).rfind("Objects\\unicodeobject:", 0), 0u);
    EXPECT_EQ(q, p);
    // Back to one reference, so the negative length below is refused for itself and not for
    // sharing.
    Ov_DECREF(p);
    // Misuse: null pointer, non-unicode, negative length.
    EXPECT_EQ(OvUnicode_Resize(nullptr, 1), -1);
    OvErr_Clear();
    OvObject *notu = OvString_FromString("abc");
    EXPECT_EQ(OvUnicode_Resize(&notu, 1), -1);
    OvErr_Clear();
    EXPECT_EQ(OvUnicode_Resize(&p, -1), -1);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();
    Ov_DECREF(notu);
    Ov_DECREF(p);
    Ov_DECREF(e);
}

TEST_F(UniTest, AccessAndWideChars)
{
    OvObject *s = u("abc");
    Ov_UCS2 w[10];
    // The filler value shows exactly which elements each call writes.
    for (Ov_UCS2 &c : w)
        c = 0x7777;
    // With room to spare, a terminator follows the text but is not counted in the result.
    EXPECT_EQ(OvUnicode_AsWideChar((OvUnicodeObject *)s, w, 10), 3);
    EXPECT_EQ(w[2], 'c');
    EXPECT_EQ(w[3], 0);
    EXPECT_EQ(w[4], 0x7777);
    for (Ov_UCS2 &c : w)
        c = 0x7777;
    // With room for two units, both go to text and no terminator is written; a caller must not
    // rely on one.
    EXPECT_EQ(OvUnicode_AsWideChar((OvUnicodeObject *)s, w, 2), 2);
    EXPECT_EQ(w[1], 'b');
    EXPECT_EQ(w[2], 0x7777);
    OvObject *copy = OvUnicode_FromWideChar(w, 2);
    EXPECT_EQ(take_u(copy), "ab");
    EXPECT_EQ(OvUnicode_FromWideChar(nullptr, 2), nullptr);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();

    EXPECT_EQ(OvUnicode_GetSize(s), 3);
    EXPECT_EQ(OvUnicode_AsUnicode(s), OvUnicode_AS_UNICODE(s));
    OvObject *i = OvInt_FromLong(3);
    EXPECT_EQ(OvUnicode_GetSize(i), -1);
    EXPECT_EQ(error(), "TypeError: bad argument type for built-in operation");
    EXPECT_EQ(OvUnicode_AsUnicode(i), nullptr);
    EXPECT_EQ(error(), "TypeError: bad argument type for built-in operation");
    Ov_DECREF(i);
    Ov_DECREF(s);
}

TEST_F(UniTest, InitFiniInit)
{
    // The 'q' object and the released 17-unit string give the shutdown both a cached character and
    // a listed record to deal with.
    OvObject *a = OvUnicode_FromOrdinal('q');
    Ov_DECREF(a);
    OvObject *b = u("longer than eight");
    Ov_DECREF(b);
    _OvUnicode_Fini();
    _OvUnicode_Init();
    OvObject *e = _OvUnicode_New(0);
    EXPECT_EQ(OvUnicode_GET_SIZE(e), 0);
    Ov_DECREF(e);
    // A second round shows the pair can be repeated, and ending with Init leaves the unicode state
    // usable for the fixture.
    _OvUnicode_Fini();
    _OvUnicode_Init();
}

TEST_F(UniTest, HashMatchesStr)
{
    OvObject *a = u("abc"), *s = OvString_FromString("abc"), *e = u("");
    // Equal ASCII text must hash alike in both types, or a str key could not be found through its
    // unicode twin.
    EXPECT_EQ(OvObject_Hash(a), OvObject_Hash(s));
    EXPECT_EQ(OvObject_Hash(e), 0);
    EXPECT_EQ(((OvUnicodeObject *)a)->hash, OvObject_Hash(s));
    Ov_DECREF(a);
    Ov_DECREF(s);
    Ov_DECREF(e);
}

TEST_F(UniTest, RepeatItemSliceSubscript)
{
    OvObject *ab = u("ab");
    OvObject *r1 = OvSequence_Repeat(ab, 1);
    EXPECT_EQ(r1, ab);
    Ov_DECREF(r1);
    OvObject *e = _OvUnicode_New(0);
    // Zero and negative counts both give the shared empty object.
    for (Ov_ssize_t n : {(Ov_ssize_t)0, (Ov_ssize_t)-3}) {
        OvObject *r = OvSequence_Repeat(ab, n);
        EXPECT_EQ(r, e);
        Ov_XDECREF(r);
    }
    EXPECT_EQ(take_u(OvSequence_Repeat(ab, 5)), "ababababab");
    OvObject *x = u("x");
    EXPECT_EQ(take_u(OvSequence_Repeat(x, 4)), "xxxx");
    // The length, about two thirds of OV_SSIZE_T_MAX, still fits; at two bytes a unit it does not.
    EXPECT_EQ(OvSequence_Repeat(ab, OV_SSIZE_T_MAX / 3), nullptr);
    EXPECT_EQ(error(), "OverflowError: repeated string is too long");

    OvObject *abc = u("abc");
    OvObject *s11 = OvSequence_GetSlice(abc, 1, 1);
    EXPECT_EQ(s11, e);
    Ov_DECREF(s11);
    // Bounds outside the string are clamped, here to 0 and 3, and a slice of everything is the
    // object itself.
    OvObject *whole = OvSequence_GetSlice(abc, -5, 10);
    EXPECT_EQ(whole, abc);
    Ov_DECREF(whole);
    EXPECT_EQ(take_u(OvSequence_GetSlice(abc, 1, 10)), "bc");
    EXPECT_EQ(take_u(OvSequence_GetItem(abc, -1)), "c");
    OvObject *b1 = OvSequence_GetItem(abc, 1), *b2 = u("b");
    EXPECT_EQ(b1, b2);  // from the Latin-1 cache
    Ov_DECREF(b1);
    Ov_DECREF(b2);
    EXPECT_EQ(OvSequence_GetItem(abc, 5), nullptr);
    EXPECT_EQ(error(), "IndexError: string index out of range");

    struct Case {
        OvObject *start, *stop, *step;
        const char *want;
    };
    OvObject *none = Ov_None;
    OvObject *m1 = OvInt_FromLong(-1), *one = OvInt_FromLong(1), *two = OvInt_FromLong(2);
    // For "abc", a step of -1 visits indexes 2, 1, 0; a step of 2 visits 0 and 2. Stopping at 1
    // while going backwards leaves only index 2, and a start of 2 with a stop of 1 going forwards
    // selects nothing.
    const Case cases[] = {
        {none, none, m1, "cba"}, {none, none, two, "ac"}, {one, none, none, "bc"},
        {m1, none, m1, "cba"},   {none, one, m1, "c"},    {two, one, none, ""},
    };
    for (const Case &c : cases) {
        OvObject *sl = OvSlice_New(c.start, c.stop, c.step);
        EXPECT_EQ(take_u(OvObject_GetItem(abc, sl)), c.want);
        Ov_DECREF(sl);
    }
    OvObject *all = OvSlice_New(none, none, none);
    OvObject *same = OvObject_GetItem(abc, all);
    EXPECT_EQ(same, abc);
    Ov_DECREF(same);
    Ov_DECREF(all);
    OvObject *zero = OvInt_FromLong(0);
    // A zero step is accepted when the slice is built and refused when it is applied.
    OvObject *bad = OvSlice_New(none, none, zero);
    EXPECT_EQ(OvObject_GetItem(abc, bad), nullptr);
    EXPECT_EQ(error(), "ValueError: slice step cannot be zero");
    Ov_DECREF(bad);
    EXPECT_EQ(take_u(OvObject_GetItem(abc, m1)), "c");
    OvObject *key = OvString_FromString("x");
    EXPECT_EQ(OvObject_GetItem(abc, key), nullptr);
    EXPECT_EQ(error(), "TypeError: string indices must be integers");
    Ov_DECREF(key);
    // Ov_None was borrowed, so it is not among the objects released.
    for (OvObject *o : {m1, one, two, zero, abc, ab, x, e})
        Ov_DECREF(o);
}

TEST_F(UniTest, BufferSlots)
{
    OvObject *ab = u("ab");
    OvBufferProcs *bp = Ov_TYPE(ab)->tp_as_buffer;
    void *ptr = nullptr;
    // Two units make four bytes, terminator excluded, with the low byte of each unit first.
    ASSERT_EQ(bp->bf_getreadbuffer(ab, 0, &ptr), 4);
    EXPECT_EQ(memcmp(ptr, "a\0b\0", 4), 0);
    Ov_ssize_t len = 0;
    EXPECT_EQ(bp->bf_getsegcount(ab, &len), 1);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(bp->bf_getwritebuffer(ab, 0, &ptr), -1);
    EXPECT_EQ(error(), "TypeError: cannot use unicode as modifiable buffer");
    // The whole text is one segment, so 0 is the only valid index.
    EXPECT_EQ(bp->bf_getreadbuffer(ab, 1, &ptr), -1);
    EXPECT_EQ(error(), "SystemError: accessing non-existent unicode segment");
    Ov_DECREF(ab);
}

}  // namespace

// Only the four built-in names skip the registry: decoding with any errors name, encoding only
// without one. Every other spelling, "cp65001" (the terminals' code page) included, asks the
// search functions, and with none registered that is a LookupError.
TEST_F(UniTest, OnlyTheFourNamesSkipTheRegistry)
{
    const Ov_UCS2 text[] = {0xe9, 'x'};
    // The local u hides the fixture's u() helper for the rest of this test.
    OvObject *u = OvUnicodeUCS2_FromUnicode(text, 2);
    ASSERT_NE(u, nullptr);
    OvObject *b = OvUnicodeUCS2_AsEncodedString(u, "utf-8", nullptr);
    ASSERT_NE(b, nullptr);
    // U+00E9 takes two bytes in UTF-8, 0xc3 0xa9, and 'x' takes one.
    EXPECT_EQ(std::string(OvString_AS_STRING(b), OvString_GET_SIZE(b)), "\xc3\xa9x");
    OvObject *back = OvUnicodeUCS2_Decode(OvString_AS_STRING(b), OvString_GET_SIZE(b), "utf-8",
                                          "strict");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(OvUnicode_GET_SIZE(back), 2);
    EXPECT_EQ(OvUnicode_AS_UNICODE(back)[0], 0xe9);
    Ov_DECREF(back);
    const std::string missing =
        "LookupError: no codec search functions registered: can't find encoding";
    // Naming "strict" is enough to send the encoding to the registry, although the decoding above
    // took the shortcut with the same name.
    EXPECT_EQ(OvUnicodeUCS2_AsEncodedString(u, "utf-8", "strict"), nullptr);
    EXPECT_EQ(error(), missing);
    EXPECT_EQ(OvUnicodeUCS2_AsEncodedString(u, "cp65001", nullptr), nullptr);
    EXPECT_EQ(error(), missing);
    EXPECT_EQ(OvUnicodeUCS2_Decode(OvString_AS_STRING(b), OvString_GET_SIZE(b), "cp65001",
                                   nullptr),
              nullptr);
    EXPECT_EQ(error(), missing);
    Ov_DECREF(b);
    Ov_DECREF(u);
}
