// Byte strings: layout, creation and the shared strings, resizing, concatenation, the hash,
// the type's slots, the message formatter, escape decoding and the error setters built on them.
#include "fixture.h"
#include <string>

namespace {

// Fixture for the byte string tests, which call the C API and the slots of OvString_Type directly
// and compare contents, reference counts and the pending error. Whether a result is a shared
// object or an equal copy is told by comparing pointers, so tests often hold several references to
// one object and release each of them. The type, the cached strings, the intern table and the hash
// secret belong to the whole process, so a test that changes them also affects what runs after it.
class StrTest : public OvTest {
protected:
    // Borrows s and copies its contents by stored length, so embedded NULs survive. A null s fails
    // the test and yields "<null>", which lets the caller's comparison fail as well instead of
    // crashing.
    static std::string text(OvObject *s)
    {
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and cannot
        // be used in a function returning a string.
        EXPECT_NE(s, nullptr);
        if (s == nullptr)
            return "<null>";
        EXPECT_TRUE(OvString_Check(s));
        // The terminator sits just past the counted bytes and is not part of the size.
        EXPECT_EQ(OvString_AS_STRING(s)[OvString_GET_SIZE(s)], '\0');
        return std::string(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
    }

    // The text of a new reference, which is released.
    static std::string take(OvObject *s)
    {
        // The text is copied before the release, since the object's buffer may go away with it.
        // The release accepts null, so a failed call can be passed straight in.
        std::string r = text(s);
        Ov_XDECREF(s);
        return r;
    }

    // With an explicit length, s may contain NULs, or be null to ask for a string whose bytes are
    // filled in later.
    static OvObject *str(const char *s, Ov_ssize_t n) { return OvString_FromStringAndSize(s, n); }
    static OvObject *str(const char *s) { return OvString_FromString(s); }
};

// Pins the 64-bit layout that code reaching into the struct depends on. The hash at 24 and the
// intern state at 28 take four bytes each, which puts the text at 32.
TEST_F(StrTest, Layout)
{
    EXPECT_EQ(offsetof(OvStringObject, ob_hash), 24u);
    EXPECT_EQ(offsetof(OvStringObject, ob_interned), 28u);
    EXPECT_EQ(offsetof(OvStringObject, ob_bytes), 32u);
    // The 32 bytes before the text plus one for the terminating NUL, so a string of n bytes takes
    // 33 + n, the amount new_substr allocates.
    EXPECT_EQ(OvString_Type.tp_basicsize, 33);
    EXPECT_EQ(OvString_Type.tp_itemsize, 1);
    // This exact value holds while the type has not been readied: TypesReady compares the same
    // number with the READY bit masked out.
    EXPECT_EQ(OvString_Type.tp_flags, 0x82605fbu);
    EXPECT_EQ(OvBaseString_Type.tp_flags, 0x605ebu);
    EXPECT_EQ(OvString_Type.tp_base, &OvBaseString_Type);
    EXPECT_EQ(OvBaseString_Type.tp_base, &OvBaseObject_Type);
    EXPECT_STREQ(OvString_Type.tp_name, "str");
    EXPECT_STREQ(OvBaseString_Type.tp_name, "basestring");
    EXPECT_EQ(sizeof(_Ov_HashSecret), 8u);
    EXPECT_EQ(sizeof(Ov_buffer), 96u);
    EXPECT_EQ(offsetof(Ov_buffer, local_dims), 72u);
}

TEST_F(StrTest, CreationAndSharedStrings)
{
    // One-byte strings are shared whichever constructor is used, so a, b and c are three
    // references to one object.
    OvObject *a = str("x", 1), *b = str("x", 1), *c = str("x");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // With a null source the caller still has to write the byte, so the result must be a private
    // object. Handing out the shared one would let that write change a string others hold.
    OvObject *fresh = str(nullptr, 1);
    EXPECT_NE(fresh, a);
    EXPECT_EQ(Ov_REFCNT(fresh), 1);
    EXPECT_EQ(OvString_AS_STRING(fresh)[1], '\0');
    // -1 marks a hash that has not been computed yet.
    EXPECT_EQ(((OvStringObject *)fresh)->ob_hash, -1);
    EXPECT_EQ(((OvStringObject *)fresh)->ob_interned, 0);

    OvObject *e1 = str("", 0), *e2 = str(nullptr, 0), *e3 = str("");
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(e1, e3);
    EXPECT_EQ(OvString_GET_SIZE(e1), 0);

    // The given length counts the embedded NUL: 3 + 1 + 3 = 7.
    OvObject *abc = str("abc\0def", 7);
    EXPECT_EQ(OvString_Size(abc), 7);
    EXPECT_EQ(std::string(OvString_AS_STRING(abc), 7), std::string("abc\0def", 7));
    OvObject *cstr = str("hello");
    EXPECT_EQ(take(cstr), "hello");

    // a, b and c are the same object, as are e1, e2 and e3, but each call returned its own
    // reference, so each is released.
    for (OvObject *o : {a, b, c, fresh, e1, e2, e3, abc})
        Ov_DECREF(o);

    // Both size checks fail with null and a pending error. The largest size is refused because the
    // 33 bytes of header and terminator no longer fit on top of it.
    EXPECT_EQ(str("p", -1), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "Negative size passed to OvString_FromStringAndSize");
    EXPECT_EQ(str("p", OV_SSIZE_T_MAX), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "string is too large");
}

// The caches own one reference to each shared string, and OvString_Fini gives it back. The
// references held here keep both objects alive, so their counts can still be read afterwards.
TEST_F(StrTest, FiniReleasesSharedStrings)
{
    OvObject *e = str("");
    OvObject *x = str("q");
    // Counts are compared with their value before the call, as other holders of these shared
    // strings may exist.
    Ov_ssize_t e_before = Ov_REFCNT(e), x_before = Ov_REFCNT(x);
    OvString_Fini();
    EXPECT_EQ(Ov_REFCNT(e), e_before - 1);
    EXPECT_EQ(Ov_REFCNT(x), x_before - 1);
    // New requests make new shared strings.
    OvObject *e2 = str("");
    EXPECT_NE(e2, nullptr);
    Ov_DECREF(e2);
    Ov_DECREF(e);
    Ov_DECREF(x);
}

TEST_F(StrTest, AccessorsRejectOtherObjects)
{
    OvObject *s = str("a\0b", 3);
    char *p = nullptr;
    Ov_ssize_t n = 0;
    // Without a length pointer the caller could not notice that the text goes on after a NUL, so
    // "a\0b" is refused. With one, the same string is accepted with length 3.
    EXPECT_EQ(OvString_AsStringAndSize(s, &p, nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected string without null bytes");
    EXPECT_EQ(OvString_AsStringAndSize(s, &p, &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(p, OvString_AS_STRING(s));
    // The buffer pointer is required, unlike the length. The message goes on with a source line
    // number, so its start alone is compared.
    EXPECT_EQ(OvString_AsStringAndSize(s, nullptr, &n), -1);
    EXPECT_EQ(error_text(OvExc_SystemError).rfind("Objects\\stringobject:", 0), 0u);
    Ov_DECREF(s);

    EXPECT_EQ(OvString_AsString(Ov_None), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected string or Unicode object, NoneType found");
    EXPECT_EQ(OvString_Size(Ov_None), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected string or Unicode object, NoneType found");
    EXPECT_EQ(OvString_AsStringAndSize(Ov_None, &p, &n), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected string or Unicode object, NoneType found");
    OvObject *i = OvInt_FromLong(5);
    EXPECT_EQ(OvString_AsString(i), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected string or Unicode object, int found");
    Ov_DECREF(i);
}

// _OvString_Resize takes the reference by address and may move the object, swap it for another or
// null it, so s has to be read again after each call.
TEST_F(StrTest, Resize)
{
    // In place: leading bytes kept, NUL written, hash forgotten.
    OvObject *s = str("abcdef");
    (void)OvString_Type.tp_hash(s);
    // The hash must be cached first, otherwise finding -1 after the shrink would prove nothing.
    ASSERT_NE(((OvStringObject *)s)->ob_hash, -1);
    ASSERT_EQ(_OvString_Resize(&s, 3), 0);
    EXPECT_EQ(text(s), "abc");
    EXPECT_EQ(((OvStringObject *)s)->ob_hash, -1);
    // After growing, the bytes from 3 to 299 have no defined content, so the test looks at the
    // kept prefix and the new terminator alone.
    ASSERT_EQ(_OvString_Resize(&s, 300), 0);
    EXPECT_EQ(OvString_GET_SIZE(s), 300);
    EXPECT_EQ(std::string(OvString_AS_STRING(s), 3), "abc");
    EXPECT_EQ(OvString_AS_STRING(s)[300], '\0');
    // To length 0: the shared empty string.
    OvObject *empty = str("");
    ASSERT_EQ(_OvString_Resize(&s, 0), 0);
    EXPECT_EQ(s, empty);
    // The shared empty string to 0: untouched; to 5: replaced by a new string.
    Ov_ssize_t cnt = Ov_REFCNT(empty);
    // cnt includes the two references held here, one in s and one in empty.
    ASSERT_EQ(_OvString_Resize(&s, 0), 0);
    EXPECT_EQ(s, empty);
    EXPECT_EQ(Ov_REFCNT(empty), cnt);
    ASSERT_EQ(_OvString_Resize(&s, 5), 0);
    EXPECT_NE(s, empty);
    EXPECT_EQ(OvString_GET_SIZE(s), 5);
    // Growing away from the shared empty string gives back the one reference s held to it.
    EXPECT_EQ(Ov_REFCNT(empty), cnt - 1);
    Ov_DECREF(s);
    Ov_DECREF(empty);

    // Shared by two references: refused, the reference nulled and released.
    OvObject *shared = str("xyz");
    // Two owners make an in-place change unsafe for the other one. The failing call still consumes
    // the reference in ref, so the count goes from 2 to 1 and shared remains valid.
    Ov_INCREF(shared);
    OvObject *ref = shared;
    EXPECT_EQ(_OvString_Resize(&ref, 2), -1);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(Ov_REFCNT(shared), 1);
    std::string msg = error_text(OvExc_SystemError);
    EXPECT_EQ(msg.rfind("Objects\\stringobject:", 0), 0u) << msg;
    // The closing text is 35 characters long; the line number before it may vary.
    EXPECT_EQ(msg.substr(msg.size() - 35), ": bad argument to internal function");
    Ov_DECREF(shared);

    OvObject *neg = str("xyz");
    // A negative length also consumes the reference, so neg needs no release.
    EXPECT_EQ(_OvString_Resize(&neg, -1), -1);
    EXPECT_EQ(neg, nullptr);
    error_text(OvExc_SystemError);
    OvObject *none = Ov_None;
    // The extra reference is the one the call consumes. The count is read after taking it, hence
    // the expected drop by one.
    Ov_INCREF(none);
    Ov_ssize_t none_cnt = Ov_REFCNT(Ov_None);
    EXPECT_EQ(_OvString_Resize(&none, 2), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Ov_REFCNT(Ov_None), none_cnt - 1);
    error_text(OvExc_SystemError);
}

TEST_F(StrTest, Concatenation)
{
    OvObject *a = str("ab"), *b = str("cd"), *e = str("");
    EXPECT_EQ(take(_OvString_Concat(a, b)), "abcd");
    // With an empty operand the other exact str is returned itself, as a new reference, instead of
    // a copy.
    OvObject *r = _OvString_Concat(e, a);
    EXPECT_EQ(r, a);
    Ov_DECREF(r);
    r = _OvString_Concat(a, e);
    EXPECT_EQ(r, a);
    Ov_DECREF(r);

    EXPECT_EQ(_OvString_Concat(a, Ov_None), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "cannot concatenate 'str' and 'NoneType' objects");
    OvObject *i = OvInt_FromLong(1);
    EXPECT_EQ(OvString_Type.tp_as_sequence->sq_concat(a, i), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "cannot concatenate 'str' and 'int' objects");

    OvObject *v = str("x1");
    // OvString_ConcatAndDel consumes its right operand, so it is given an extra reference and b
    // ends at 1 again.
    Ov_INCREF(b);
    OvString_ConcatAndDel(&v, b);
    EXPECT_EQ(text(v), "x1cd");
    EXPECT_EQ(Ov_REFCNT(b), 1);
    // On failure the left reference is released and nulled, so the caller has nothing left to
    // clean up and the error stays pending.
    OvString_Concat(&v, Ov_None);
    EXPECT_EQ(v, nullptr);
    error_text(OvExc_TypeError);
    OvString_Concat(&v, a);  // a null reference stays null
    EXPECT_EQ(v, nullptr);
    v = str("q1");
    // A null right operand clears v too, which lets a caller pass on the result of a failed
    // creation unchecked.
    OvString_Concat(&v, nullptr);
    EXPECT_EQ(v, nullptr);
    // A left operand that is not a str is nulled as well; the extra reference stands for the one v
    // gives up.
    Ov_INCREF(Ov_None);
    v = Ov_None;
    OvString_Concat(&v, a);
    EXPECT_EQ(v, nullptr);
    Ov_DECREF(i);
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(e);
}

TEST_F(StrTest, Hash)
{
    // Hashes a string and checks that the slot stored the value in the object. Empty and one-byte
    // strings are shared and may already carry a stored hash, so the checks that change the secret
    // rely on "abc", which is a new object every time.
    auto hash = [](const char *s, Ov_ssize_t n) {
        OvObject *o = OvString_FromStringAndSize(s, n);
        Ov_long h = OvString_Type.tp_hash(o);
        EXPECT_EQ(((OvStringObject *)o)->ob_hash, h);
        Ov_DECREF(o);
        return h;
    };
    // With a zero secret, "a" starts at 97 << 7 = 12416. Times 1000003, modulo 2^32, that is
    // 3826102656; xor 97 gives 3826102753, and xor the length 1 gives 3826102752, which is
    // -468864544 as a signed 32-bit value.
    EXPECT_EQ(hash("a", 1), -468864544);
    EXPECT_EQ(hash("", 0), 0);
    EXPECT_EQ(hash("abc", 3), -1600925533);
    // A NUL byte contributes nothing, so what is left is the length, 1.
    EXPECT_EQ(hash("\0", 1), 1);
    // Bytes count as unsigned.
    Ov_long high = hash("\xff", 1);
    // The same steps by hand for the byte 255. Read as a signed char it would start from -1 and
    // give another result.
    uint32_t x = (0xFFu << 7);
    x = (x * 1000003u) ^ 0xFFu;
    x ^= 1u;
    EXPECT_EQ(high, (Ov_long)x);

    // Taken while the secret is still zero; the suffix computed below depends on that.
    const Ov_long abc = hash("abc", 3);
    _Ov_HashSecret.prefix = 0x12345678;
    _Ov_HashSecret.suffix = (Ov_long)0x9abcdef0u;
    // The empty string hashes to 0 whatever the secret is.
    EXPECT_EQ(hash("", 0), 0);
    EXPECT_EQ(hash("abc", 3), hash("abc", 3));
    EXPECT_NE(hash("abc", 3), abc);
    // A suffix that would turn the text's hash into -1 gives -2.
    _Ov_HashSecret.prefix = 0;
    // The suffix is xored in last, so h ^ (h ^ 0xFFFFFFFF) gives 0xFFFFFFFF, which is -1. That
    // value already means "not computed", so -2 is returned in its place. The prefix has to be 0
    // for h to equal the value saved above.
    _Ov_HashSecret.suffix = (Ov_long)((uint32_t)abc ^ 0xFFFFFFFFu);
    EXPECT_EQ(hash("abc", 3), -2);
    // The fixed hashes above hold for a zero secret, so it is put back for whatever runs next in
    // this process.
    _Ov_HashSecret.suffix = 0;
}

TEST_F(StrTest, Repr)
{
    // A nonzero smart permits double quotes when the text has a single quote and no double one:
    // it's becomes "it's". If both kinds occur, single quotes stay and the inner single quote is
    // escaped. The length is explicit because one input contains a NUL.
    struct Case {
        const char *in;
        Ov_ssize_t n;
        int smart;
        const char *out;
    } cases[] = {
        {"it's", 4, 0, "'it\\'s'"},
        {"it's", 4, 1, "\"it's\""},
        {"a'b\"c", 5, 1, "'a\\'b\"c'"},
        {"say \"hi\"", 8, 1, "'say \"hi\"'"},
        {"\x7f\x80\xff\x01", 4, 1, "'\\x7f\\x80\\xff\\x01'"},
        {"\t\n\r\\", 4, 1, "'\\t\\n\\r\\\\'"},
        {"a\0b", 3, 1, "'a\\x00b'"},
        {"", 0, 1, "''"},
    };
    for (const Case &c : cases) {
        OvObject *s = str(c.in, c.n);
        EXPECT_EQ(take(OvString_Repr(s, c.smart)), c.out) << c.out;
        // The slot behaves like smart = 1, so the row with smart = 0 would not match it.
        if (c.smart) {
            EXPECT_EQ(take(OvString_Type.tp_repr(s)), c.out);
        }
        Ov_DECREF(s);
    }
}

TEST_F(StrTest, StrSlotAndLength)
{
    OvObject *s = str("abc");
    // An exact str is its own str(): the same object comes back with one more reference.
    OvObject *r = OvString_Type.tp_str(s);
    EXPECT_EQ(r, s);
    Ov_DECREF(r);
    EXPECT_EQ(OvString_Type.tp_as_sequence->sq_length(s), 3);
    EXPECT_EQ(OvString_Type.tp_as_mapping->mp_length(s), 3);
    Ov_DECREF(s);
}

TEST_F(StrTest, ItemRepeatSlice)
{
    // The sequence slots are called directly, so negative positions arrive unadjusted. Unlike the
    // mapping subscript, they do not count them from the end.
    OvSequenceMethods *sq = OvString_Type.tp_as_sequence;
    OvObject *s = str("abc");
    EXPECT_EQ(sq->sq_item(s, 3), nullptr);
    EXPECT_EQ(error_text(OvExc_IndexError), "string index out of range");
    EXPECT_EQ(sq->sq_item(s, -1), nullptr);
    error_text(OvExc_IndexError);
    OvObject *c = sq->sq_item(s, 2), *c2 = str("c");
    // A single item is the shared one-byte string, not a new object.
    EXPECT_EQ(c, c2);
    Ov_DECREF(c);
    Ov_DECREF(c2);

    // Repetition.
    OvObject *ab = str("ab"), *e = str("");
    OvObject *r = sq->sq_repeat(ab, 0);
    // Zero repetitions yield a separate empty string here, whereas repeating the empty string
    // returns that very object.
    EXPECT_NE(r, e);
    EXPECT_EQ(take(r), "");
    r = sq->sq_repeat(ab, 1);
    EXPECT_EQ(r, ab);
    Ov_DECREF(r);
    r = sq->sq_repeat(e, 1000);
    EXPECT_EQ(r, e);
    Ov_DECREF(r);
    EXPECT_EQ(take(sq->sq_repeat(ab, -3)), "");
    EXPECT_EQ(take(sq->sq_repeat(ab, 5)), "ababababab");
    // c2 is assigned inside the call so that the source string can be released afterwards; its
    // earlier reference is already gone.
    EXPECT_EQ(take(sq->sq_repeat(c2 = str("z"), 4)), "zzzz");
    Ov_DECREF(c2);
    std::string want;
    // 37 is not a power of two, so copying by doubling would have to end with a partial block.
    for (int i = 0; i < 37; i++)
        want += "xyz";
    OvObject *xyz = str("xyz");
    EXPECT_EQ(take(sq->sq_repeat(xyz, 37)), want);
    Ov_DECREF(xyz);
    // Two limits are met here. Half the maximum plus one, times two bytes, overflows the length
    // itself. Exactly half gives the maximum minus one, which fits as a length but leaves no room
    // for the 33 bytes of header and terminator.
    EXPECT_EQ(sq->sq_repeat(ab, OV_SSIZE_T_MAX / 2 + 1), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "repeated string is too long");
    EXPECT_EQ(sq->sq_repeat(ab, OV_SSIZE_T_MAX / 2), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "repeated string is too long");

    // Slices.
    OvObject *abcdef = str("abcdef");
    // Bounds are clamped to 0 and 6, so the slice covers the whole exact str and returns it.
    r = sq->sq_slice(abcdef, -5, 100);
    EXPECT_EQ(r, abcdef);
    Ov_DECREF(r);
    EXPECT_EQ(take(sq->sq_slice(abcdef, 1, 4)), "bcd");
    // A start beyond the end gives the shared empty string, not an error.
    r = sq->sq_slice(abcdef, 5, 2);
    EXPECT_EQ(r, e);
    Ov_DECREF(r);
    r = sq->sq_slice(abcdef, 10, 20);
    EXPECT_EQ(r, e);
    Ov_DECREF(r);
    // -2 is clamped to 0 rather than read as position 4, which leaves "ab".
    EXPECT_EQ(take(sq->sq_slice(abcdef, -2, 2)), "ab");
    EXPECT_EQ(take(sq->sq_slice(abcdef, 4, -1)), "");
    for (OvObject *o : {s, ab, e, abcdef})
        Ov_DECREF(o);
}

TEST_F(StrTest, Buffers)
{
    OvBufferProcs *bp = OvString_Type.tp_as_buffer;
    OvObject *s = str("hello");
    void *p = nullptr;
    char *cp = nullptr;
    Ov_ssize_t total = 0;
    // A string has one segment, number 0, and the pointer leads to its own storage, so it is valid
    // as long as the string lives.
    EXPECT_EQ(bp->bf_getreadbuffer(s, 0, &p), 5);
    EXPECT_EQ(p, OvString_AS_STRING(s));
    EXPECT_EQ(bp->bf_getcharbuffer(s, 0, &cp), 5);
    EXPECT_EQ(cp, OvString_AS_STRING(s));
    EXPECT_EQ(bp->bf_getsegcount(s, &total), 1);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(bp->bf_getsegcount(s, nullptr), 1);
    EXPECT_EQ(bp->bf_getreadbuffer(s, 1, &p), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "accessing non-existent string segment");
    EXPECT_EQ(bp->bf_getcharbuffer(s, 1, &cp), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "accessing non-existent string segment");
    EXPECT_EQ(bp->bf_getwritebuffer(s, 0, &p), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "Cannot use string as modifiable buffer");
    EXPECT_EQ(bp->bf_releasebuffer, nullptr);

    Ov_buffer view;
    // Filled with nonzero bytes so that a field the call leaves unset cannot pass for null in the
    // checks below.
    memset(&view, 0xAB, sizeof view);
    EXPECT_EQ(bp->bf_getbuffer(s, &view, OvBUF_WRITABLE), -1);
    EXPECT_EQ(error_text(OvExc_BufferError), "Object is not writable.");
    Ov_ssize_t before = Ov_REFCNT(s);
    ASSERT_EQ(bp->bf_getbuffer(s, &view, OvBUF_FULL_RO), 0);
    // The view keeps the string alive through view.obj. As there is no release slot, dropping that
    // reference further down ends the view.
    EXPECT_EQ(Ov_REFCNT(s), before + 1);
    EXPECT_EQ(view.obj, s);
    EXPECT_EQ(view.buf, OvString_AS_STRING(s));
    EXPECT_EQ(view.len, 5);
    EXPECT_EQ(view.itemsize, 1);
    EXPECT_EQ(view.readonly, 1);
    EXPECT_EQ(view.ndim, 1);
    EXPECT_STREQ(view.format, "B");
    // Shape and strides point at fields of the view itself, so they refer to this variable and
    // would not follow a copy of the struct.
    EXPECT_EQ(view.shape, &view.len);
    EXPECT_EQ(view.strides, &view.itemsize);
    EXPECT_EQ(view.suboffsets, nullptr);
    EXPECT_EQ(view.internal, nullptr);
    Ov_DECREF(view.obj);
    // With no view to fill the call succeeds at once, even for a writable request that was refused
    // above.
    EXPECT_EQ(bp->bf_getbuffer(s, nullptr, OvBUF_WRITABLE), 0);
    Ov_DECREF(s);
}

TEST_F(StrTest, FillInfo)
{
    char mem[4] = {1, 2, 3, 4};
    Ov_buffer view;
    // A null view returns success before the read-only flag is compared with the request.
    EXPECT_EQ(OvBuffer_FillInfo(nullptr, nullptr, mem, 4, 1, OvBUF_WRITABLE), 0);
    // Only the exact read-only value 1 refuses a writable request.
    ASSERT_EQ(OvBuffer_FillInfo(&view, nullptr, mem, 4, 2, OvBUF_WRITABLE), 0);
    // The flag is stored as given, not reduced to 0 or 1.
    EXPECT_EQ(view.readonly, 2);
    EXPECT_EQ(view.obj, nullptr);
    // A simple request leaves format, shape and strides null, though ndim is still 1. The view is
    // reused, so these nulls must be written over the earlier values.
    ASSERT_EQ(OvBuffer_FillInfo(&view, nullptr, mem, 4, 0, OvBUF_SIMPLE), 0);
    EXPECT_EQ(view.format, nullptr);
    EXPECT_EQ(view.shape, nullptr);
    EXPECT_EQ(view.strides, nullptr);
    EXPECT_EQ(view.ndim, 1);
    ASSERT_EQ(OvBuffer_FillInfo(&view, nullptr, mem, 4, 0, OvBUF_ND), 0);
    EXPECT_EQ(view.shape, &view.len);
    EXPECT_EQ(view.strides, nullptr);
    // 0x10 alone is not the strides request: it lacks the shape bit.
    ASSERT_EQ(OvBuffer_FillInfo(&view, nullptr, mem, 4, 0x10, 0x10), 0);
    EXPECT_EQ(view.strides, nullptr);
    // Requests are combinations of bits: strides is 0x10 with the shape bit 0x08. FULL and FULL_RO
    // differ in bit 0x1, the writable one.
    EXPECT_EQ(OvBUF_STRIDES, 0x18);
    EXPECT_EQ(OvBUF_INDIRECT, 0x118);
    EXPECT_EQ(OvBUF_FULL, 0x11d);
    EXPECT_EQ(OvBUF_FULL_RO, 0x11c);
}

TEST_F(StrTest, Print)
{
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    // This text has both kinds of quote, so its repr keeps single quotes, while q has a single
    // quote alone and is printed in double ones.
    OvObject *s = str("it's\n\x01\"", 7);
    OvObject *q = str("it's");
    // The raw flag writes the bytes unchanged, while flags of 0 write the repr.
    ASSERT_EQ(OvString_Type.tp_print(s, fp, Ov_PRINT_RAW), 0);
    fputc('|', fp);
    ASSERT_EQ(OvString_Type.tp_print(s, fp, 0), 0);
    fputc('|', fp);
    ASSERT_EQ(OvString_Type.tp_print(q, fp, 0), 0);
    // C requires repositioning a stream between writing and reading it.
    rewind(fp);
    char buf[128] = {0};
    size_t got = fread(buf, 1, sizeof buf - 1, fp);
    fclose(fp);
    EXPECT_EQ(std::string(buf, got), std::string("it's\n\x01\"|'it\\'s\\n\\x01\"'|\"it's\""));
    Ov_DECREF(s);
    Ov_DECREF(q);
}

TEST_F(StrTest, FromFormat)
{
    EXPECT_EQ(take(OvString_FromFormat("%.3s|%d", "abcdef", 42)), "abc|42");
    // The width is parsed but adds no padding to a number.
    EXPECT_EQ(take(OvString_FromFormat("%5d", 3)), "3");
    // At an unsupported conversion the rest of the format is copied as text, starting with its
    // percent sign.
    EXPECT_EQ(take(OvString_FromFormat("x%hdy", 5)), "x%hdy");
    // For %s a width works as a maximum length, 5 here, unless a precision follows, which then
    // decides.
    EXPECT_EQ(take(OvString_FromFormat("%5s", "abcdefgh")), "abcde");
    EXPECT_EQ(take(OvString_FromFormat("%.2s", "abcdefgh")), "ab");
    // After a minus sign the digits do not count as a width, so nothing is cut.
    EXPECT_EQ(take(OvString_FromFormat("%-5s", "abcdefgh")), "abcdefgh");
    EXPECT_EQ(take(OvString_FromFormat("%5.2s", "abcdefgh")), "ab");
    EXPECT_EQ(take(OvString_FromFormat("%.10s", "abc")), "abc");
    // The later %s is part of the copied rest and takes no argument.
    EXPECT_EQ(take(OvString_FromFormat("%lx tail %s", 1)), "%lx tail %s");
    EXPECT_EQ(take(OvString_FromFormat("abc%")), "abc%");
    EXPECT_EQ(take(OvString_FromFormat("%")), "%");
    EXPECT_EQ(take(OvString_FromFormat("100%% %c%c", 'o', 'k')), "100% ok");
    EXPECT_EQ(take(OvString_FromFormat("%d %i %u", -7, -8, 4000000000u)), "-7 -8 4000000000");
    // Ov_long is 32 bits wide, so these are the limits of that size.
    EXPECT_EQ(take(OvString_FromFormat("%ld %lu", (Ov_long)OV_LONG_MIN, (Ov_ulong)OV_ULONG_MAX)),
              "-2147483648 4294967295");
    // The string after the two 64-bit values shows that each was taken from the argument list at
    // its full width; otherwise "z" would be read from the wrong place.
    EXPECT_EQ(take(OvString_FromFormat("%lld %llu %s", (long long)INT64_MIN,
                                       (unsigned long long)UINT64_MAX, "z")),
              "-9223372036854775808 18446744073709551615 z");
    EXPECT_EQ(take(OvString_FromFormat("%zd %zu|%s", (Ov_ssize_t)-5, (Ov_size_t)1 << 40, "w")),
              "-5 1099511627776|w");
    // %x formats its argument as an unsigned 32-bit value, so -1 becomes eight f digits.
    EXPECT_EQ(take(OvString_FromFormat("%x %x", 255, -1)), "ff ffffffff");
    EXPECT_EQ(take(OvString_FromFormat("%lz")), "%lz");
    EXPECT_EQ(take(OvString_FromFormat("%zx", 3)), "%zx");
    // The scan for a conversion passes over the quote and stops at the second percent sign. That
    // writes one "%", and "d'" follows as plain text, with 9 unused.
    EXPECT_EQ(take(OvString_FromFormat("%'%d'", 9)), "%d'");
    // A NUL from %c is written as it is.
    OvObject *nul = OvString_FromFormat("a%cb", 0);
    EXPECT_EQ(text(nul), std::string("a\0b", 3));
    Ov_DECREF(nul);
    // "%100s" caps, never pads.
    EXPECT_EQ(take(OvString_FromFormat("'%100s' does not have the buffer interface", "str")),
              "'str' does not have the buffer interface");

    OvObject *e = OvString_FromString("");
    OvObject *r = OvString_FromFormat("");
    // An empty result is the shared empty string, whether the format or its argument was empty.
    EXPECT_EQ(r, e);
    Ov_DECREF(r);
    r = OvString_FromFormat("%s", "");
    EXPECT_EQ(r, e);
    Ov_DECREF(r);
    Ov_DECREF(e);

    std::string p = take(OvString_FromFormat("%p", (void *)0xABCDEF));
    // Pointers are written as 0x and 16 upper-case digits, so the six digits here are preceded by
    // ten zeros.
    EXPECT_EQ(p, "0x0000000000ABCDEF");
    EXPECT_EQ(take(OvString_FromFormat("%p", (void *)nullptr)), "0x0000000000000000");
}

TEST_F(StrTest, DecodeEscape)
{
    // An octal escape takes up to three digits and keeps the low byte: \777 is 511, or 0x1FF,
    // giving 0xFF, and \1234 is octal 123, or 83 ('S'), followed by "4". A bad \x consumes the hex
    // digit it found, so "\x4g" with "ignore" leaves "g". The expected text is a std::string
    // because one result is a NUL.
    struct Case {
        const char *in;
        const char *errors;
        std::string out;
    } cases[] = {
        {"\\777", nullptr, "\xff"},
        {"\\x41\\101\\n", nullptr, "AA\n"},
        {"a\\\nb", nullptr, "ab"},
        {"\\\\\\'\\\"", nullptr, "\\'\""},
        {"\\b\\f\\t\\n\\r\\v\\a", nullptr, "\b\f\t\n\r\v\a"},
        {"\\0", nullptr, std::string("\0", 1)},
        {"\\1234", nullptr, "S4"},
        {"\\8\\q", nullptr, "\\8\\q"},
        {"\\xfF\\xAa", nullptr, "\xff\xaa"},
        {"\\x4", "replace", "?"},
        {"\\x4g", "ignore", "g"},
        {"\\xg", "replace", "?g"},
        {"\\x", "ignore", ""},
        {"\xe9t\xe9", nullptr, "\xe9t\xe9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(OvString_DecodeEscape(c.in, (Ov_ssize_t)strlen(c.in), c.errors, 0, nullptr)),
                  c.out)
            << c.in;

    // A null error mode acts like "strict". An unknown mode name is reported when a bad escape
    // needs it, and a trailing backslash has a message of its own.
    struct Bad {
        const char *in;
        const char *errors;
        const char *message;
    } bad[] = {
        {"\\x", nullptr, "invalid \\x escape"},
        {"ab\\x1", "strict", "invalid \\x escape"},
        {"abc\\", nullptr, "Trailing \\ in string"},
        {"\\xz", "bogus", "decoding error; unknown error handling code: bogus"},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(OvString_DecodeEscape(b.in, (Ov_ssize_t)strlen(b.in), b.errors, 0, nullptr),
                  nullptr);
        EXPECT_EQ(error_text(OvExc_ValueError), b.message);
    }
    OvObject *e = OvString_FromString("");
    OvObject *r = OvString_DecodeEscape("", 0, nullptr, 0, nullptr);
    EXPECT_EQ(r, e);
    Ov_DECREF(r);
    Ov_DECREF(e);
}

TEST_F(StrTest, ErrorSetters)
{
    OvErr_SetString(OvExc_KeyError, "missing");
    EXPECT_EQ(error_text(OvExc_KeyError), "missing");
    // The result is null so that a failing function can return this call directly.
    EXPECT_EQ(OvErr_Format(OvExc_ValueError, "%s=%d", "n", -3), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "n=-3");
    EXPECT_EQ(OvErr_BadArgument(), 0);
    EXPECT_EQ(error_text(OvExc_TypeError), "bad argument type for built-in operation");
    // Without a location the message is bare; the variant below puts the file and line it is given
    // in front.
    OvErr_BadInternalCall();
    EXPECT_EQ(error_text(OvExc_SystemError), "bad argument to internal function");
    EXPECT_EQ(_OvErr_BadInternalCall("Objects\\dictobject", 1234), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError),
              "Objects\\dictobject:1234: bad argument to internal function");
}

TEST_F(StrTest, BaseStringCannotBeInstantiated)
{
    // The slot is called on basestring itself, which exists as a common base and not to be
    // created.
    EXPECT_EQ(OvBaseString_Type.tp_new(&OvBaseString_Type, nullptr, nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "The basestring type cannot be instantiated");
}


// A str subclass record with the same layout, for the rules that only exact strings follow.
OvTypeObject SubStr_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "substr",
    .tp_basicsize = 33,
    .tp_itemsize = 1,
    .tp_dealloc = OvString_Type.tp_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_STRING_SUBCLASS,
    .tp_base = &OvString_Type,
    .tp_free = OvObject_Free,
};

// Builds a subclass instance by hand, as the string constructors return exact strings. 33 + n
// bytes hold the header, the text and its NUL. The caller owns the one reference, and releasing it
// runs the dealloc slot taken from str.
OvObject *new_substr(const char *text)
{
    size_t n = strlen(text);
    OvStringObject *op = (OvStringObject *)OvObject_Malloc(33 + n);
    OvObject_InitVar((OvVarObject *)op, &SubStr_Type, (Ov_ssize_t)n);
    // Both fields need a value in fresh memory: a stray hash would be taken as computed, and a
    // stray intern state would be acted on at release, where an unknown one is fatal.
    op->ob_hash = -1;
    op->ob_interned = 0;
    // n + 1 copies the terminator too.
    memcpy(op->ob_bytes, text, n + 1);
    return (OvObject *)op;
}

// Reads the intern state without touching the reference count.
Ov_long state(OvObject *s) { return ((OvStringObject *)s)->ob_interned; }

TEST_F(StrTest, InterningKeepsCountsAndShares)
{
    OvObject *a = OvString_FromString("interned text");
    Ov_ssize_t before = Ov_REFCNT(a);
    OvObject *ra = a;
    OvString_InternInPlace(&ra);
    EXPECT_EQ(ra, a);
    // The count is unchanged because the table's own references to a mortal string are left out of
    // it. Otherwise the string could not die while it is in the table.
    EXPECT_EQ(Ov_REFCNT(a), before);
    EXPECT_EQ(state(a), STR_INTERNED_MORTAL);
    OvString_InternInPlace(&ra);  // a second time changes nothing
    EXPECT_EQ(ra, a);
    EXPECT_EQ(Ov_REFCNT(a), before);

    // An equal distinct string yields the table's object and is released.
    OvObject *b = OvString_FromString("interned text");
    ASSERT_NE(b, a);
    // The call swaps rb from b to a, releasing one reference to b and taking one to a. The extra
    // reference keeps b alive so that its count and state can be checked.
    Ov_INCREF(b);
    OvObject *rb = b;
    OvString_InternInPlace(&rb);
    EXPECT_EQ(rb, a);
    EXPECT_EQ(Ov_REFCNT(a), before + 1);
    EXPECT_EQ(Ov_REFCNT(b), 1);
    EXPECT_EQ(state(b), STR_NOT_INTERNED);
    Ov_DECREF(b);
    Ov_DECREF(rb);

    OvObject *c = OvString_InternFromString("interned text");
    EXPECT_EQ(c, a);
    Ov_DECREF(c);

    // After the last release the entry is gone: a new equal string enters the table itself.
    Ov_DECREF(a);
    OvObject *d = OvString_FromString("interned text");
    OvObject *rd = d;
    OvString_InternInPlace(&rd);
    EXPECT_EQ(rd, d);
    EXPECT_EQ(state(d), STR_INTERNED_MORTAL);
    Ov_DECREF(d);

    // The shared strings are interned.
    OvObject *e = OvString_FromString(""), *x = OvString_FromString("x");
    EXPECT_EQ(state(e), STR_INTERNED_MORTAL);
    EXPECT_EQ(state(x), STR_INTERNED_MORTAL);
    OvObject *re = OvString_FromStringAndSize(nullptr, 0);
    OvString_InternInPlace(&re);
    EXPECT_EQ(re, e);
    Ov_DECREF(re);
    Ov_DECREF(e);
    Ov_DECREF(x);
}

TEST_F(StrTest, InterningLeavesSubclassesAlone)
{
    OvObject *sub = new_substr("subclass text");
    // An equal plain string is put in the table first, so there is an entry that the subclass
    // instance could wrongly be exchanged for.
    OvObject *plain = OvString_InternFromString("subclass text");
    OvObject *r = sub;
    OvString_InternInPlace(&r);
    EXPECT_EQ(r, sub);
    EXPECT_EQ(state(sub), STR_NOT_INTERNED);
    EXPECT_EQ(Ov_REFCNT(sub), 1);
    Ov_DECREF(sub);
    Ov_DECREF(plain);
}

TEST_F(StrTest, ImmortalInterning)
{
    OvObject *s = OvString_FromString("immortal text");
    OvString_InternImmortal(&s);
    EXPECT_EQ(state(s), STR_INTERNED_IMMORTAL);
    // One reference is the test's and one stays with the table, so releasing s below leaves the
    // string alive.
    EXPECT_EQ(Ov_REFCNT(s), 2);
    OvString_InternImmortal(&s);
    // Repeating the call must not add a reference each time.
    EXPECT_EQ(Ov_REFCNT(s), 2);
    // A mortal entry turned immortal gains its one reference too.
    OvObject *m = OvString_InternFromString("mortal first");
    EXPECT_EQ(Ov_REFCNT(m), 1);
    // Until this call the count of 1 belongs to the test alone.
    OvString_InternImmortal(&m);
    EXPECT_EQ(state(m), STR_INTERNED_IMMORTAL);
    EXPECT_EQ(Ov_REFCNT(m), 2);
    Ov_DECREF(s);
    Ov_DECREF(m);
}

TEST_F(StrTest, ReleaseInternedStrings)
{
    // Start from an empty table and empty caches, whatever ran before in this process.
    OvString_Fini();
    // This first release may print a report about strings from earlier tests, which would spoil
    // the exact text compared below, so it is captured and dropped.
    testing::internal::CaptureStderr();
    _Ov_ReleaseInternedStrings();
    (void)testing::internal::GetCapturedStderr();

    OvObject *m = OvString_InternFromString("relA");
    OvObject *i = OvString_FromString("relBB");
    OvString_InternImmortal(&i);
    testing::internal::CaptureStderr();
    _Ov_ReleaseInternedStrings();
    // The sizes are text lengths: 4 for the mortal "relA" and 5 for the immortal "relBB".
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "releasing 2 interned strings\n"
              "total size of all interned strings: 4/5 mortal/immortal\n");
    EXPECT_EQ(state(m), STR_NOT_INTERNED);
    EXPECT_EQ(state(i), STR_NOT_INTERNED);
    // Both strings end with the test's reference alone: the mortal one's count is as before, and
    // the immortal one gives up its extra. With their state reset, releasing them no longer
    // involves the table.
    EXPECT_EQ(Ov_REFCNT(m), 1);
    EXPECT_EQ(Ov_REFCNT(i), 1);
    Ov_DECREF(m);
    Ov_DECREF(i);
    // A later request makes a new table.
    OvObject *again = OvString_InternFromString("relA");
    EXPECT_EQ(state(again), STR_INTERNED_MORTAL);
    Ov_DECREF(again);
    _Ov_ReleaseInternedStrings();  // releasing twice is harmless
    testing::internal::CaptureStderr();
    _Ov_ReleaseInternedStrings();
    // With no table left there is nothing to release, and no report is printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(StrTest, InterningFatalErrors)
{
    // Each death test runs its statement in a child process, so the damaged counts and states do
    // not reach this one.
    EXPECT_DEATH(
        {
            OvObject *o = Ov_None;
            OvString_InternInPlace(&o);
        },
        "^Fatal Orvane error: OvString_InternInPlace: strings only please!\n");
    // Forcing the count to 1 hides the reference that keeps an immortal string alive, so the next
    // release tries to destroy it.
    EXPECT_DEATH(
        {
            OvObject *s = OvString_FromString("dies immortal");
            OvString_InternImmortal(&s);
            Ov_REFCNT(s) = 1;
            Ov_DECREF(s);
        },
        "Fatal Orvane error: Immortal interned string died.");
    // 7 is none of the three intern states, and the release stops on it instead of guessing.
    EXPECT_DEATH(
        {
            OvObject *s = OvString_FromString("bad state");
            ((OvStringObject *)s)->ob_interned = 7;
            Ov_DECREF(s);
        },
        "Fatal Orvane error: Inconsistent interned string state.");
}

TEST_F(StrTest, RichCompare)
{
    OvRichCmpFunc cmp = OvString_Type.tp_richcompare;
    // Turns the result of a comparison between two strings into a bool. True and False are single
    // objects, so comparing pointers is enough, and the returned reference is released.
    auto truth = [&](OvObject *a, OvObject *b, int op) {
        OvObject *r = cmp(a, b, op);
        EXPECT_TRUE(r == Ov_True || r == Ov_False);
        bool t = r == Ov_True;
        Ov_DECREF(r);
        return t;
    };
    OvObject *abc = OvString_FromString("abc"), *abd = OvString_FromString("abd");
    OvObject *ab = OvString_FromString("ab"), *abc2 = OvString_FromStringAndSize("abc", 3);
    OvObject *e = OvString_FromString(""), *hi = OvString_FromString("\xe9");
    OvObject *lo = OvString_FromString("z");
    // The flags follow the order of the six comparisons below. "abc" against "ab" shows that a
    // prefix sorts first, abc against abc2 compares equal contents in two objects, and abc with
    // itself compares one object.
    struct Case {
        OvObject *a, *b;
        bool lt, le, eq, ne, gt, ge;
    } cases[] = {
        {abc, abd, true, true, false, true, false, false},
        {abc, ab, false, false, false, true, true, true},
        {ab, abc, true, true, false, true, false, false},
        {abc, abc2, false, true, true, false, false, true},
        {abc, abc, false, true, true, false, false, true},
        {e, ab, true, true, false, true, false, false},
        {e, e, false, true, true, false, false, true},
        {hi, lo, false, false, false, true, true, true},  // bytes are unsigned
    };
    for (const Case &c : cases) {
        EXPECT_EQ(truth(c.a, c.b, Ov_LT), c.lt);
        EXPECT_EQ(truth(c.a, c.b, Ov_LE), c.le);
        EXPECT_EQ(truth(c.a, c.b, Ov_EQ), c.eq);
        EXPECT_EQ(truth(c.a, c.b, Ov_NE), c.ne);
        EXPECT_EQ(truth(c.a, c.b, Ov_GT), c.gt);
        EXPECT_EQ(truth(c.a, c.b, Ov_GE), c.ge);
    }
    EXPECT_EQ(_OvString_Eq(abc, abc2), 1);
    EXPECT_EQ(_OvString_Eq(abc, abd), 0);
    EXPECT_EQ(_OvString_Eq(abc, ab), 0);
    // A non-string on either side gives NotImplemented, not an error, which leaves the decision to
    // the other operand's type.
    OvObject *r = cmp(abc, Ov_None, Ov_EQ);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_DECREF(r);
    r = cmp(Ov_None, abc, Ov_LT);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_DECREF(r);
    OvObject *i = OvInt_FromLong(3);
    r = cmp(abc, i, Ov_LT);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_DECREF(r);
    Ov_DECREF(i);
    OvObject *sub = new_substr("abc");
    // A subclass instance is compared by its bytes like any other str.
    EXPECT_TRUE(truth(sub, abc, Ov_EQ));
    Ov_DECREF(sub);
    for (OvObject *o : {abc, abd, ab, abc2, e, hi, lo})
        Ov_DECREF(o);
}

TEST_F(StrTest, Subscript)
{
    OvBinaryFunc sub = OvString_Type.tp_as_mapping->mp_subscript;
    OvObject *s = OvString_FromString("abcdef");
    OvObject *e = OvString_FromString("");
    // Subscripts s with an int and returns the new reference, or null with the error pending.
    auto at = [&](Ov_ssize_t i) {
        OvObject *k = OvInt_FromSsize_t(i);
        OvObject *r = sub(s, k);
        Ov_DECREF(k);
        return r;
    };
    // Does the same with a slice object; None for a part means its default.
    auto slice = [&](OvObject *obj, OvObject *a, OvObject *b, OvObject *c) {
        OvObject *sl = OvSlice_New(a, b, c);
        OvObject *r = sub(obj, sl);
        Ov_DECREF(sl);
        return r;
    };
    auto num = [](Ov_ssize_t v) { return OvInt_FromSsize_t(v); };

    OvObject *last = at(-1), *f = OvString_FromString("f");
    // Here -1 does count from the end: -1 + 6 = 5, the shared string "f".
    EXPECT_EQ(last, f);
    Ov_DECREF(last);
    Ov_DECREF(f);
    EXPECT_EQ(take(at(0)), "a");
    EXPECT_EQ(at(6), nullptr);
    EXPECT_EQ(error_text(OvExc_IndexError), "string index out of range");
    // -7 + 6 is still -1, so it is out of range.
    EXPECT_EQ(at(-7), nullptr);
    EXPECT_EQ(error_text(OvExc_IndexError), "string index out of range");
    OvObject *huge = OvLong_FromString("100000000000000000000000", nullptr, 10);
    // The index does not fit Ov_ssize_t, yet the error is an IndexError as for smaller misses. The
    // type alone is checked, so the error has to be cleared by hand.
    EXPECT_EQ(sub(s, huge), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_IndexError);
    OvErr_Clear();
    Ov_DECREF(huge);
    EXPECT_EQ(sub(s, s), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "string indices must be integers, not str");

    OvObject *n2 = num(2), *n5 = num(5), *m1 = num(-1), *m2 = num(-2), *zero = num(0);
    OvObject *whole = slice(s, Ov_None, Ov_None, Ov_None);
    // A full slice with step 1 returns the exact str itself.
    EXPECT_EQ(whole, s);
    Ov_DECREF(whole);
    // With a negative step the default bounds swap, so the walk runs from the last byte to the
    // first.
    EXPECT_EQ(take(slice(s, Ov_None, Ov_None, m1)), "fedcba");
    EXPECT_EQ(take(slice(s, Ov_None, Ov_None, n2)), "ace");
    // Positions 5, 3 and 1 are taken.
    EXPECT_EQ(take(slice(s, n5, Ov_None, m2)), "fdb");
    EXPECT_EQ(take(slice(s, m2, Ov_None, Ov_None)), "ef");
    EXPECT_EQ(take(slice(s, n2, n5, Ov_None)), "cde");
    OvObject *empty = slice(s, n5, n2, Ov_None);
    EXPECT_EQ(empty, e);
    Ov_DECREF(empty);
    EXPECT_EQ(slice(s, Ov_None, Ov_None, zero), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "slice step cannot be zero");
    OvObject *a = OvString_FromString("a");
    OvObject *rev = slice(a, Ov_None, Ov_None, m1);
    // A one-byte result is the shared string, so reversing "a" gives the same object.
    EXPECT_EQ(rev, a);
    Ov_DECREF(rev);
    OvObject *one = slice(s, n2, Ov_None, n5);  // "c" and nothing after: the cached string
    OvObject *c = OvString_FromString("c");
    EXPECT_EQ(one, c);
    Ov_DECREF(one);
    Ov_DECREF(c);
    OvObject *big = num(OV_SSIZE_T_MAX);
    // Position 2 is taken, and adding the step to it would overflow, so the walk has to be bounded
    // by a count and not by the next position.
    EXPECT_EQ(take(slice(s, n2, Ov_None, big)), "c");
    Ov_DECREF(big);
    for (OvObject *o : {n2, n5, m1, m2, zero, a, s, e})
        Ov_DECREF(o);
}

TEST_F(StrTest, SubclassInstancesGetExactResults)
{
    // Returning the operand itself is reserved for exact strings. For a subclass instance the same
    // calls must copy, so that the result is a plain str.
    OvObject *sub = new_substr("abc");
    OvObject *r = OvString_Type.tp_str(sub);
    EXPECT_TRUE(OvString_CheckExact(r));
    EXPECT_EQ(take(r), "abc");
    r = OvString_Type.tp_as_sequence->sq_repeat(sub, 1);
    EXPECT_NE(r, sub);
    EXPECT_TRUE(OvString_CheckExact(r));
    EXPECT_EQ(take(r), "abc");
    r = OvString_Type.tp_as_sequence->sq_slice(sub, 0, 3);
    EXPECT_NE(r, sub);
    EXPECT_EQ(take(r), "abc");
    OvObject *e = OvString_FromString("");
    // The empty operand would allow the shortcut seen in Concatenation, but the other one is not
    // an exact str.
    r = _OvString_Concat(sub, e);
    EXPECT_NE(r, sub);
    EXPECT_TRUE(OvString_CheckExact(r));
    EXPECT_EQ(take(r), "abc");
    Ov_DECREF(e);
    Ov_DECREF(sub);
}


TEST_F(StrTest, Contains)
{
    // The slot takes the container first and the needle second, and returns 1, 0 or, with an error
    // pending, -1.
    OvObjObjProc contains = OvString_Type.tp_as_sequence->sq_contains;
    OvObject *hay = OvString_FromString("hello world");
    // The empty needle is found in any string, "d" matches at the very end, "world!" would run
    // past it, and the letters of "low" occur but not side by side.
    struct Case {
        const char *needle;
        int found;
    } cases[] = {{"", 1}, {"o w", 1}, {"hello world", 1}, {"world!", 0}, {"d", 1}, {"x", 0},
                 {"low", 0}};
    for (const Case &c : cases) {
        OvObject *n = OvString_FromString(c.needle);
        EXPECT_EQ(contains(hay, n), c.found) << c.needle;
        Ov_DECREF(n);
    }
    OvObject *sub = new_substr("wor");
    EXPECT_EQ(contains(hay, sub), 1);
    Ov_DECREF(sub);
    OvObject *e = OvString_FromString("");
    OvObject *x = OvString_FromString("x");
    EXPECT_EQ(contains(e, e), 1);
    EXPECT_EQ(contains(e, x), 0);
    EXPECT_EQ(contains(hay, Ov_None), -1);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "'in <string>' requires string as left operand, not NoneType");
    OvObject *i = OvInt_FromLong(1);
    EXPECT_EQ(contains(hay, i), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "'in <string>' requires string as left operand, not int");
    Ov_DECREF(i);
    Ov_DECREF(e);
    Ov_DECREF(x);
    Ov_DECREF(hay);
}

TEST_F(StrTest, Join)
{
    OvObject *sep = OvString_FromString(", ");
    OvObject *a = OvString_FromString("a"), *bc = OvString_FromString("bc");
    OvObject *e = OvString_FromString("");
    OvObject *list = OvList_New(0);
    OvObject *r = _OvString_Join(sep, list);
    // Joining nothing gives the shared empty string.
    EXPECT_EQ(r, e);
    Ov_DECREF(r);
    OvList_Append(list, bc);
    r = _OvString_Join(sep, list);
    EXPECT_EQ(r, bc);  // one exact str: the item itself
    Ov_DECREF(r);
    OvList_Append(list, a);
    OvList_Append(list, e);
    OvList_Append(list, bc);
    // An empty item still gets its separators, so two of them stand side by side after "a".
    EXPECT_EQ(take(_OvString_Join(sep, list)), "bc, a, , bc");
    EXPECT_EQ(take(_OvString_Join(e, list)), "bcabc");
    OvObject *tuple = OvTuple_Pack(2, a, bc);
    EXPECT_EQ(take(_OvString_Join(sep, tuple)), "a, bc");
    Ov_DECREF(tuple);

    OvObject *sub = new_substr("sub");
    tuple = OvTuple_Pack(1, sub);
    r = _OvString_Join(sep, tuple);
    // The shortcut for a single item holds for an exact str alone; a subclass instance is copied
    // into one.
    EXPECT_NE(r, sub);
    EXPECT_TRUE(OvString_CheckExact(r));
    EXPECT_EQ(take(r), "sub");
    Ov_DECREF(tuple);
    Ov_DECREF(sub);

    tuple = OvTuple_Pack(3, a, bc, Ov_None);
    EXPECT_EQ(_OvString_Join(sep, tuple), nullptr);
    // Items are numbered from 0, so the third one is reported as 2.
    EXPECT_EQ(error_text(OvExc_TypeError), "sequence item 2: expected string, NoneType found");
    Ov_DECREF(tuple);
    EXPECT_EQ(_OvString_Join(sep, Ov_None), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "can only join an iterable");
    for (OvObject *o : {sep, a, bc, e, list})
        Ov_DECREF(o);
}

}  // namespace

namespace {

TEST_F(StrTest, TypesReady)
{
    ASSERT_EQ(OvType_Ready(&OvString_Type), 0);
    EXPECT_TRUE(OvType_HasFeature(&OvString_Type, Ov_TPFLAGS_READY));
    // Readying str readies its base as well, without a call of its own.
    EXPECT_TRUE(OvType_HasFeature(&OvBaseString_Type, Ov_TPFLAGS_READY));
    EXPECT_EQ(OvString_Type.tp_basicsize, 33);
    EXPECT_EQ(OvString_Type.tp_itemsize, 1);
    EXPECT_EQ(OvString_Type.tp_free, (OvFreeFunc)OvObject_Free);
    EXPECT_TRUE(OvType_IsSubtype(&OvString_Type, &OvBaseString_Type));
    // READY is set by now, so it is masked out; the remaining bits must still be those checked in
    // Layout.
    EXPECT_EQ(OvString_Type.tp_flags & ~(Ov_ulong)Ov_TPFLAGS_READY, 0x82605fbu);
    // Strings are not collected and offer no weak references or instance dict.
    EXPECT_FALSE(OvType_IS_GC(&OvString_Type));
    EXPECT_EQ(OvString_Type.tp_weaklistoffset, 0);
    EXPECT_EQ(OvString_Type.tp_dictoffset, 0);
    OvObject *s = OvString_FromString("ready");
    EXPECT_EQ(take(OvString_Type.tp_repr(s)), "'ready'");
    Ov_DECREF(s);
}

}  // namespace
