// The legacy buffer object: windows over objects and raw memory, flattening, the sequence and
// mapping slots, storing, hashing, the segment slots and the views it lends.
#include <string>
#include "fixture.h"
#include "internal/exceptions.h"

namespace {

// A base with memory of its own whose length, segment count and slots the tests choose.
struct MemObject {
    // The object header has to come first, because every slot below casts the OvObject pointer it
    // is given straight to MemObject.
    OvObject_HEAD
    char data[16];
    // The slots report this as it stands, so a test can shrink or regrow the base under a living
    // window by assigning it. It must stay within the 16 bytes of data.
    Ov_ssize_t len;
    // Reported as is by mem_segcount. Any value other than 1 makes windows refuse the base,
    // although the memory itself stays one block.
    Ov_ssize_t segments;
    int exports;  // new-style views handed out and not yet released
};

// Fills both the read and the write slot, since the two share a signature. The segment index is
// ignored and the length is read anew on each call, which is how a changed len reaches an existing
// window.
Ov_ssize_t mem_read(OvObject *o, Ov_ssize_t, void **p)
{
    *p = ((MemObject *)o)->data;
    return ((MemObject *)o)->len;
}
// Same memory and length as mem_read; it exists apart because the character slot takes a char
// pointer.
Ov_ssize_t mem_char(OvObject *o, Ov_ssize_t, char **p)
{
    *p = ((MemObject *)o)->data;
    return ((MemObject *)o)->len;
}
Ov_ssize_t mem_segcount(OvObject *o, Ov_ssize_t *lenp)
{
    // A caller that wants only the segment count may pass null here.
    if (lenp != nullptr)
        *lenp = ((MemObject *)o)->len;
    return ((MemObject *)o)->segments;
}
// Lends a new-style view and counts it. The count goes up only after the view has been filled, so
// a refused request leaves nothing for mem_releasebuffer to undo.
int mem_getbuffer(OvObject *o, Ov_buffer *view, int flags)
{
    MemObject *m = (MemObject *)o;
    // The 0 is the read-only argument: the memory counts as writable, so a request with
    // OvBUF_WRITABLE succeeds.
    if (OvBuffer_FillInfo(view, o, m->data, m->len, 0, flags) < 0)
        return -1;
    m->exports++;
    return 0;
}
void mem_releasebuffer(OvObject *o, Ov_buffer *) { ((MemObject *)o)->exports--; }
void mem_dealloc(OvObject *o) { OvObject_Free(o); }

// The slots are positional: read, write, segment count, character, get view, release view. The
// three tables below leave out slots to provoke one particular refusal each.
OvBufferProcs mem_all = {mem_read, mem_read, mem_segcount, mem_char, mem_getbuffer, mem_releasebuffer};
OvBufferProcs mem_old = {mem_read, mem_read, mem_segcount, mem_char, nullptr, nullptr};
OvBufferProcs mem_readonly = {mem_read, nullptr, mem_segcount, nullptr, nullptr, nullptr};
OvBufferProcs mem_writeonly = {nullptr, mem_read, mem_segcount, nullptr, nullptr, nullptr};

// Builds a static type by value around one of the slot tables. The table is kept by pointer, so it
// must live as long as the type; the ones above are globals.
OvTypeObject mem_type(const char *name, OvBufferProcs *procs, Ov_ulong flags)
{
    // Value initialisation leaves every slot not set below null.
    OvTypeObject t{};
    t.ob_refcnt = 1;
    t.ob_type = &OvType_Type;
    t.tp_name = name;
    t.tp_basicsize = sizeof(MemObject);
    t.tp_dealloc = mem_dealloc;
    t.tp_as_buffer = procs;
    t.tp_flags = flags;
    return t;
}

// Among these types, this alone has both the new-style view slots and the flag that announces
// them, so it is the one whose exports count can move.
OvTypeObject MemAll_Type = mem_type("memall", &mem_all, Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_NEWBUFFER);
OvTypeObject MemOld_Type = mem_type("memold", &mem_old, Ov_TPFLAGS_DEFAULT);
// Shares its slot table with MemOld_Type, so a character slot is present but the flag vouching for
// it is cleared. SegmentSlots uses this to tell a missing flag from a missing slot.
OvTypeObject MemNoCharFlag_Type =
    mem_type("memnochar", &mem_old, Ov_TPFLAGS_DEFAULT & ~(Ov_ulong)Ov_TPFLAGS_HAVE_GETCHARBUFFER);
OvTypeObject MemReadOnly_Type = mem_type("memro", &mem_readonly, Ov_TPFLAGS_DEFAULT);
OvTypeObject MemWriteOnly_Type = mem_type("memwo", &mem_writeonly, Ov_TPFLAGS_DEFAULT);

class BufferObject : public OvTest {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works with a type that is
    // not ready.
    void SetUp() override
    {
        OvTest::SetUp();
        ASSERT_EQ(OvType_Ready(&OvBuffer_Type), 0);
        ASSERT_EQ(OvType_Ready(&OvString_Type), 0);
    }

    // Makes a base holding a copy of the bytes and returns a new reference that the test releases.
    // At most 16 bytes may be passed, since they are copied into the fixed data array.
    static OvObject *mem(OvTypeObject *type, const std::string &bytes)
    {
        MemObject *m = OvObject_New(MemObject, type);
        memset(m->data, 0, sizeof m->data);
        memcpy(m->data, bytes.data(), bytes.size());
        m->len = (Ov_ssize_t)bytes.size();
        // One segment is what windows accept; tests raise the number afterwards to see the
        // refusal.
        m->segments = 1;
        m->exports = 0;
        return (OvObject *)m;
    }

    static OvObject *str(const std::string &s)
    {
        return OvString_FromStringAndSize(s.data(), (Ov_ssize_t)s.size());
    }

    // The bytes a buffer shows now (through its str slot).
    static std::string shown(OvObject *b)
    {
        // The str slot returns a fresh string, so later changes to the base do not alter what was
        // read here. A failure becomes text as well, which lets a test compare errors and contents
        // in the same way. The buffer stays the caller's.
        OvObject *s = OvObject_Str(b);
        if (s == nullptr)
            return "<error " + error_text() + ">";
        return take_text(s);
    }

    static std::string take_shown(OvObject *b)
    {
        // Null is handled before the release below, which needs a real object. The prefix differs
        // from that of shown, so a failed construction can be told from a failed read.
        if (b == nullptr)
            return "<null " + error_text() + ">";
        std::string r = shown(b);
        Ov_DECREF(b);
        return r;
    }

    // For results that are strings already, so no str step comes between. The reference is handed
    // on to take_text and callers do not release it.
    static std::string item_text(OvObject *o)
    {
        if (o == nullptr)
            return "<error " + error_text() + ">";
        return take_text(o);
    }
};

TEST_F(BufferObject, LayoutAndType)
{
    // The 16-byte header, four 8-byte fields and two 4-byte fields give 16 + 32 + 8 = 56. The size
    // matters beyond the layout, because OvBuffer_New places its memory directly after the struct.
    EXPECT_EQ(sizeof(OvBufferObject), 56u);
    EXPECT_EQ(offsetof(OvBufferObject, base), 16u);
    EXPECT_EQ(offsetof(OvBufferObject, pointer), 24u);
    EXPECT_EQ(offsetof(OvBufferObject, size), 32u);
    EXPECT_EQ(offsetof(OvBufferObject, offset), 40u);
    EXPECT_EQ(offsetof(OvBufferObject, read_only), 48u);
    EXPECT_EQ(offsetof(OvBufferObject, hash_cache), 52u);
    EXPECT_STREQ(OvBuffer_Type.tp_name, "buffer");
    EXPECT_FALSE(OvType_HasFeature(&OvBuffer_Type, Ov_TPFLAGS_BASETYPE));
    EXPECT_FALSE(OvType_IS_GC(&OvBuffer_Type));
    // With no rich comparison, ordering rests on tp_compare, which HashCompareAndConcat calls
    // directly.
    EXPECT_EQ(OvBuffer_Type.tp_richcompare, nullptr);
}

TEST_F(BufferObject, WindowsOverAString)
{
    OvObject *s = str("abcdef");
    struct Case {
        Ov_ssize_t offset, size;
        const char *want;
    };
    // A size of -1 means up to the end of the base. Larger requests are cut: offset 2 leaves 6 - 2
    // = 4 bytes, so size 10 still shows "cdef". An offset at or past the end, such as 9, gives an
    // empty window and no error.
    const Case cases[] = {
        {0, -1, "abcdef"}, {2, -1, "cdef"}, {2, 3, "cde"}, {2, 10, "cdef"},
        {6, -1, ""},       {9, -1, ""},     {0, 0, ""},
    };
    for (const Case &c : cases) {
        OvObject *b = OvBuffer_FromObject(s, c.offset, c.size);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(shown(b), c.want) << c.offset << " " << c.size;
        EXPECT_EQ(OvObject_Size(b), (Ov_ssize_t)strlen(c.want));
        Ov_DECREF(b);
    }
    EXPECT_EQ(OvBuffer_FromObject(s, -1, -1), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "offset must be zero or positive");
    // Only -1 has the open-ended meaning; -2 is an error, despite what the message says about zero
    // or positive.
    EXPECT_EQ(OvBuffer_FromObject(s, 0, -2), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "size must be zero or positive");
    EXPECT_EQ(OvBuffer_FromObject(s, -1, -2), nullptr);  // over an object the offset comes first
    EXPECT_EQ(error_text(OvExc_ValueError), "offset must be zero or positive");
    EXPECT_EQ(OvBuffer_FromObject(Ov_None, 0, -1), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "buffer object expected");
    // This base can be read but has no write slot, and a read-write window asks for that slot when
    // it is made, not at the first store.
    OvObject *ro = mem(&MemReadOnly_Type, "xy");
    EXPECT_EQ(OvBuffer_FromReadWriteObject(ro, 0, -1), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "buffer object expected");
    Ov_DECREF(ro);
    Ov_DECREF(s);
}

TEST_F(BufferObject, WindowsOfWindowsAreFlattened)
{
    OvObject *s = str("abcdef");
    OvObject *inner = OvBuffer_FromObject(s, 1, 4);  // "bcde"
    // The new window is rebased onto the string: the offsets add up to 1 + 2 = 3, and the open
    // size is bounded by the inner window, 4 - 2 = 2. Bytes 3 and 4 of "abcdef" are "de".
    OvObject *outer = OvBuffer_FromObject(inner, 2, -1);
    ASSERT_NE(outer, nullptr);
    OvBufferObject *o = (OvBufferObject *)outer;
    EXPECT_EQ(o->base, s);
    EXPECT_EQ(o->offset, 3);
    EXPECT_EQ(o->size, 2);
    EXPECT_EQ(shown(outer), "de");
    Ov_DECREF(outer);
    // Offset 6 lies beyond the inner window's 4 bytes and 4 - 6 is negative. It has to be stored
    // as 0, because a negative size could otherwise be taken for the open-ended -1.
    outer = OvBuffer_FromObject(inner, 6, 1);  // nothing left
    EXPECT_EQ(((OvBufferObject *)outer)->size, 0);
    EXPECT_EQ(shown(outer), "");
    Ov_DECREF(outer);
    Ov_DECREF(inner);

    // When both windows are open-ended the flattened one stays so: offset 1 + 2 = 3 with size -1,
    // which still follows the length of the base.
    inner = OvBuffer_FromObject(s, 1, -1);  // "bcdef"
    outer = OvBuffer_FromObject(inner, 2, -1);
    EXPECT_EQ(((OvBufferObject *)outer)->base, s);
    EXPECT_EQ(((OvBufferObject *)outer)->size, -1);
    EXPECT_EQ(shown(outer), "def");
    Ov_DECREF(outer);
    // The new window's read-only flag is the caller's.
    OvObject *w = mem(&MemAll_Type, "0123456");
    // The inner window is writable. The outer one, made through the read-only constructor, skips
    // to w at offset 1 + 1 = 2 but does not inherit the writability.
    OvObject *wbuf = OvBuffer_FromReadWriteObject(w, 1, -1);
    outer = OvBuffer_FromObject(wbuf, 1, -1);
    EXPECT_EQ(((OvBufferObject *)outer)->base, w);
    EXPECT_EQ(((OvBufferObject *)outer)->read_only, 1);
    EXPECT_EQ(shown(outer), "23456");
    Ov_DECREF(outer);
    Ov_DECREF(wbuf);
    Ov_DECREF(inner);

    // A window onto raw memory stays the base itself.
    char raw[] = "raw";
    // Such a window has a bare pointer and no object behind it to rebase onto. The array must
    // outlive both windows, since neither can keep it alive.
    OvObject *rb = OvBuffer_FromMemory(raw, 3);
    outer = OvBuffer_FromObject(rb, 1, -1);
    EXPECT_EQ(((OvBufferObject *)outer)->base, rb);
    EXPECT_EQ(shown(outer), "aw");
    Ov_DECREF(outer);
    Ov_DECREF(rb);
    Ov_DECREF(w);
    Ov_DECREF(s);
}

TEST_F(BufferObject, WindowFollowsAShrinkingBase)
{
    OvObject *m = mem(&MemAll_Type, "abcdefgh");
    // Offset and size are stored uncut and applied to the base's current length at each access.
    // The steps below change that length without touching the window.
    OvObject *b = OvBuffer_FromObject(m, 2, 4);
    EXPECT_EQ(shown(b), "cdef");
    ((MemObject *)m)->len = 4;
    // The base now has 4 bytes, so 4 - 2 = 2 of the 4 requested remain.
    EXPECT_EQ(shown(b), "cd");
    EXPECT_EQ(OvObject_Size(b), 2);
    ((MemObject *)m)->len = 1;
    // The offset 2 is now past the single byte left, so the window is empty and reads nothing
    // outside the base.
    EXPECT_EQ(shown(b), "");
    ((MemObject *)m)->len = 8;
    ((MemObject *)m)->segments = 2;
    // The segment count is checked at each access too, so a window that was accepted earlier can
    // start to fail.
    EXPECT_EQ(shown(b), "<error single-segment buffer object expected>");
    Ov_DECREF(b);
    Ov_DECREF(m);
}

TEST_F(BufferObject, RawMemoryAndOwnedMemory)
{
    char raw[] = "hello";
    // The length 5 leaves out the terminating NUL of the array.
    OvObject *b = OvBuffer_FromMemory(raw, 5);
    EXPECT_EQ(shown(b), "hello");
    raw[0] = 'j';
    EXPECT_EQ(shown(b), "jello");  // a view, not a copy
    Ov_DECREF(b);
    // Raw memory of unknown extent shows nothing.
    b = OvBuffer_FromMemory(raw, -1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(OvObject_Size(b), 0);
    EXPECT_EQ(shown(b), "");
    Ov_DECREF(b);
    // Raw memory takes the same size rule as objects: -1 is let through, anything lower is an
    // error.
    EXPECT_EQ(OvBuffer_FromReadWriteMemory(raw, -3), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "size must be zero or positive");

    b = OvBuffer_New(4);
    ASSERT_NE(b, nullptr);
    OvBufferObject *bo = (OvBufferObject *)b;
    // The memory is part of the object's own allocation and starts right behind the struct, so it
    // has no base and goes away together with the object.
    EXPECT_EQ(bo->pointer, (void *)(bo + 1));
    EXPECT_EQ(bo->read_only, 0);
    EXPECT_EQ(bo->base, nullptr);
    // The bytes are written before the first read, as nothing here relies on what a new buffer
    // contains.
    memcpy(bo->pointer, "wxyz", 4);
    EXPECT_EQ(shown(b), "wxyz");
    Ov_DECREF(b);
    EXPECT_EQ(OvBuffer_New(-1), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "size must be zero or positive");
    // Adding the 56-byte struct to this size would pass OV_SSIZE_T_MAX, so the request must be
    // refused before the sum is used for an allocation.
    EXPECT_EQ(OvBuffer_New(OV_SSIZE_T_MAX - 8), nullptr);
    EXPECT_EQ(pending(), OvExc_MemoryError);
    OvErr_Clear();
}

TEST_F(BufferObject, ReprShowsTheStoredFields)
{
    OvObject *s = str("abc");
    OvObject *b = OvBuffer_FromObject(s, 0, -1);
    // The text contains addresses, so the expectation has to be built at run time. Size is the
    // stored -1, not the 3 bytes the window currently shows.
    OvObject *expect = OvString_FromFormat("<read-only buffer for %p, size -1, offset 0 at %p>", (void *)s, (void *)b);
    EXPECT_EQ(take_text(OvObject_Repr(b)), take_text(expect));
    Ov_DECREF(b);
    char raw[4] = "raw";
    b = OvBuffer_FromReadWriteMemory(raw, 3);
    // Without a base object the text names the raw pointer and leaves out the offset.
    expect = OvString_FromFormat("<read-write buffer ptr %p, size 3 at %p>", (void *)raw, (void *)b);
    EXPECT_EQ(take_text(OvObject_Repr(b)), take_text(expect));
    std::string r = take_text(OvObject_Repr(b));
    // The first 25 characters run through "0x", which fixes the address prefix independently of
    // the formatter used for the expectation above.
    EXPECT_EQ(r.compare(0, 25, "<read-write buffer ptr 0x"), 0) << r;
    Ov_DECREF(b);
    Ov_DECREF(s);
}

TEST_F(BufferObject, HashCompareAndConcat)
{
    OvObject *s = str("abcdef");
    OvObject *b = OvBuffer_FromObject(s, 0, -1);
    // A read-only window hashes like a str with the same bytes.
    EXPECT_EQ(OvObject_Hash(b), OvObject_Hash(s));
    OvObject *empty = OvBuffer_FromObject(s, 6, -1);
    EXPECT_EQ(OvObject_Hash(empty), 0);
    char raw[] = "ab";
    OvObject *w = OvBuffer_FromReadWriteMemory(raw, 2);
    // -1 is the error return, so it can never be a valid hash. A writable buffer is refused
    // because its bytes may change under a dictionary that holds it.
    EXPECT_EQ(OvObject_Hash(w), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "writable buffers are not hashable");
    // The hash is kept once computed, even when the base changes.
    OvObject *m = mem(&MemAll_Type, "xy");
    OvObject *mb = OvBuffer_FromObject(m, 0, -1);
    Ov_long h = OvObject_Hash(mb);
    ((MemObject *)m)->data[0] = 'z';
    EXPECT_EQ(OvObject_Hash(mb), h);

    // The slot is called directly, so the exact values -1, 0 and 1 are seen and not only a truth
    // value.
    auto cmp = OvBuffer_Type.tp_compare;
    OvObject *ab = OvBuffer_FromObject(s, 0, 2), *abc = OvBuffer_FromObject(s, 0, 3),
             *cd = OvBuffer_FromObject(s, 2, 2);
    // The two common bytes are equal, so the shorter window sorts first.
    EXPECT_EQ(cmp(ab, abc), -1);
    EXPECT_EQ(cmp(abc, ab), 1);
    EXPECT_EQ(cmp(ab, cd), -1);
    // The first differing byte decides before length does: 'c' is above 'a', although this window
    // is the shorter one.
    EXPECT_EQ(cmp(cd, abc), 1);
    // Only the bytes count; one side is read-only over a str and the other writable over raw
    // memory.
    EXPECT_EQ(cmp(ab, w), 0);
    EXPECT_EQ(cmp(empty, empty), 0);

    OvObject *two = str("gh");
    OvObject *r = OvSequence_Concat(empty, two);
    EXPECT_EQ(r, two);  // an empty window gives the other operand itself
    Ov_DECREF(r);
    EXPECT_EQ(take_text(OvSequence_Concat(ab, two)), "abgh");
    EXPECT_EQ(take_text(OvSequence_Concat(ab, cd)), "abcd");
    EXPECT_EQ(OvSequence_Concat(ab, Ov_None), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "bad argument type for built-in operation");
    ((MemObject *)m)->segments = 3;
    // The right operand is held to the single-segment rule as well, even when it is not a buffer
    // object.
    EXPECT_EQ(OvSequence_Concat(ab, m), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "single-segment buffer object expected");

    EXPECT_EQ(take_text(OvSequence_Repeat(ab, 3)), "ababab");
    EXPECT_EQ(take_text(OvSequence_Repeat(ab, -2)), "");
    EXPECT_EQ(take_text(OvSequence_Repeat(empty, 5)), "");
    // Two bytes repeated OV_SSIZE_T_MAX / 2 + 1 times need OV_SSIZE_T_MAX + 1 bytes, one more than
    // a length can hold, so the product has to be checked before it is used.
    EXPECT_EQ(OvSequence_Repeat(ab, OV_SSIZE_T_MAX / 2 + 1), nullptr);
    EXPECT_EQ(error_text(OvExc_MemoryError), "result too large");
    for (OvObject *o : {s, b, empty, w, m, mb, ab, abc, cd, two})
        Ov_DECREF(o);
}

TEST_F(BufferObject, ItemsAndSlices)
{
    OvObject *s = str("xabcdefx");
    // The 'x' on each side lies outside the window, so an access that misses the bounds by one
    // shows up as an 'x' in the result.
    OvObject *b = OvBuffer_FromObject(s, 1, 6);  // "abcdef"
    OvObject *one = str("f");
    OvObject *r = OvSequence_GetItem(b, -1);
    EXPECT_EQ(r, one);  // the shared one-byte string
    Ov_DECREF(r);
    EXPECT_EQ(item_text(OvSequence_GetItem(b, 0)), "a");
    EXPECT_EQ(item_text(OvSequence_GetItem(b, 6)), "<error buffer index out of range>");
    EXPECT_EQ(item_text(OvSequence_GetSlice(b, 1, 4)), "bcd");
    EXPECT_EQ(item_text(OvSequence_GetSlice(b, 4, 2)), "");
    EXPECT_EQ(item_text(OvSequence_GetSlice(b, 3, 100)), "def");

    // Reads through the mapping slot, where integers and slice objects share one entry. It takes
    // over the key, so calls can create the key in place; the result does not depend on the key
    // and may be read after its release.
    auto sub = [&](OvObject *key) {
        OvObject *r = OvObject_GetItem(b, key);
        Ov_DECREF(key);
        return item_text(r);
    };
    EXPECT_EQ(sub(OvInt_FromLong(-1)), "f");
    // A negative index has the length added once: -7 + 6 = -1 is still negative and therefore out
    // of range.
    EXPECT_EQ(sub(OvInt_FromLong(-7)), "<error buffer index out of range>");
    EXPECT_EQ(sub(OvSlice_New(nullptr, nullptr, OvInt_FromLong(-1))), "fedcba");
    EXPECT_EQ(sub(OvSlice_New(OvInt_FromLong(1), nullptr, nullptr)), "bcdef");
    EXPECT_EQ(sub(OvSlice_New(OvInt_FromLong(0), nullptr, OvInt_FromLong(2))), "ace");
    EXPECT_EQ(sub(OvSlice_New(OvInt_FromLong(4), OvInt_FromLong(1), nullptr)), "");
    // Steps from 4 down by 2 and stops before 1, so indices 4 and 2 are taken: "ec". With a
    // positive step the same bounds select nothing.
    EXPECT_EQ(sub(OvSlice_New(OvInt_FromLong(4), OvInt_FromLong(1), OvInt_FromLong(-2))), "ec");
    EXPECT_EQ(sub(str("k")), "<error sequence index must be integer>");
    Ov_DECREF(one);
    Ov_DECREF(b);
    Ov_DECREF(s);
}

TEST_F(BufferObject, Storing)
{
    OvObject *s = str("abc");
    OvObject *ro = OvBuffer_FromObject(s, 0, -1);
    OvObject *x = str("x"), *xy = str("xy"), *one = OvInt_FromLong(1);
    // Item, slice and mapping stores are separate slots, and each must refuse a read-only window
    // by itself.
    EXPECT_EQ(OvSequence_SetItem(ro, 0, x), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "buffer is read-only");
    EXPECT_EQ(OvSequence_SetSlice(ro, 0, 1, x), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "buffer is read-only");
    EXPECT_EQ(OvObject_SetItem(ro, one, x), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "buffer is read-only");

    OvObject *m = mem(&MemAll_Type, "012345");
    // Covers bytes 1 to 4 of the base. The '0' and '5' around it must survive all stores below,
    // which the last comparison checks.
    OvObject *w = OvBuffer_FromReadWriteObject(m, 1, 4);  // "1234"
    EXPECT_EQ(OvSequence_SetItem(w, 0, x), 0);
    EXPECT_EQ(shown(w), "x234");
    EXPECT_EQ(OvSequence_SetItem(w, 1, xy), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "right operand must be a single byte");
    // Index 4 equals the length; a store can replace bytes but not extend the window.
    EXPECT_EQ(OvSequence_SetItem(w, 4, x), -1);
    EXPECT_EQ(error_text(OvExc_IndexError), "buffer assignment index out of range");
    EXPECT_EQ(OvSequence_SetItem(w, 1, one), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "bad argument type for built-in operation");
    // Deletion reaches the store slot as a null value. A window cannot lose bytes, so it is
    // refused like a value of the wrong type.
    EXPECT_EQ(OvSequence_DelItem(w, 1), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "bad argument type for built-in operation");
    OvObject *minus = OvInt_FromLong(-1);
    // Through the mapping slot -1 becomes 4 - 1 = 3, the last byte.
    EXPECT_EQ(OvObject_SetItem(w, minus, x), 0);
    EXPECT_EQ(shown(w), "x23x");
    Ov_DECREF(minus);

    EXPECT_EQ(OvSequence_SetSlice(w, 1, 3, xy), 0);
    EXPECT_EQ(shown(w), "xxyx");
    // The right end 9 becomes 4, so the slice 3 to 4 is one byte long and matches the one-byte
    // operand.
    EXPECT_EQ(OvSequence_SetSlice(w, 3, 9, x), 0);  // right clamped to the length
    EXPECT_EQ(OvSequence_SetSlice(w, 0, 1, xy), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "right operand length must match slice length");
    EXPECT_EQ(OvSequence_DelSlice(w, 0, 1), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "bad argument type for built-in operation");

    OvObject *step2 = OvSlice_New(nullptr, nullptr, OvInt_FromLong(2));
    OvObject *pq = str("PQ");
    // A step of 2 over 4 bytes selects indices 0 and 2, so exactly two bytes are needed, and the
    // bytes at 1 and 3 stay.
    EXPECT_EQ(OvObject_SetItem(w, step2, pq), 0);
    EXPECT_EQ(shown(w), "PxQx");
    EXPECT_EQ(OvObject_SetItem(w, step2, xy), 0);
    EXPECT_EQ(OvObject_SetItem(w, step2, x), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "right operand length must match slice length");
    // From 3 to 1 with a positive step selects nothing. An empty operand then has the matching
    // length 0, so the store succeeds without changing a byte.
    OvObject *none = OvSlice_New(OvInt_FromLong(3), OvInt_FromLong(1), nullptr);
    OvObject *e = str("");
    EXPECT_EQ(OvObject_SetItem(w, none, e), 0);
    EXPECT_EQ(OvObject_SetItem(w, e, e), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "buffer indices must be integers");
    // Read from the base itself: the window wrote through to it and left its neighbours alone.
    EXPECT_EQ(std::string(((MemObject *)m)->data, 6), "0xxyx5");
    for (OvObject *o : {s, ro, x, xy, one, m, w, step2, pq, none, e})
        Ov_DECREF(o);
}

TEST_F(BufferObject, SegmentSlots)
{
    OvObject *s = str("abcd");
    OvObject *b = OvBuffer_FromObject(s, 1, -1);
    OvBufferProcs *pb = OvBuffer_Type.tp_as_buffer;
    void *p;
    char *cp;
    // An odd start value, so that the 3 expected below must have been written by the slot.
    Ov_ssize_t len = -5;
    // The return value is the window's length and the pointer is already moved by the offset, so
    // callers need not know about the base.
    EXPECT_EQ(pb->bf_getreadbuffer(b, 0, &p), 3);
    EXPECT_EQ(p, (void *)(OvString_AS_STRING(s) + 1));
    EXPECT_EQ(pb->bf_getcharbuffer(b, 0, &cp), 3);
    EXPECT_EQ(pb->bf_getsegcount(b, &len), 1);
    EXPECT_EQ(len, 3);
    // A window presents itself as one segment, so index 0 is the only one accepted.
    EXPECT_EQ(pb->bf_getreadbuffer(b, 1, &p), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "accessing non-existent buffer segment");
    EXPECT_EQ(pb->bf_getcharbuffer(b, 1, &cp), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "accessing non-existent buffer segment");
    EXPECT_EQ(pb->bf_getwritebuffer(b, 0, &p), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "buffer is read-only");
    // Character-buffer readers see the window.
    const char *c;
    Ov_ssize_t n;
    EXPECT_EQ(OvObject_AsCharBuffer(b, &c, &n), 0);
    EXPECT_EQ(std::string(c, (size_t)n), "bcd");
    Ov_DECREF(b);

    // A writable buffer over a str: the str refuses its write buffer.
    b = OvBuffer_FromReadWriteObject(s, 0, -1);
    // Creation succeeds because it only looks for a write slot. The str refuses when that slot is
    // called, and its own message comes through.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pb->bf_getwritebuffer(b, 0, &p), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "Cannot use string as modifiable buffer");
    Ov_DECREF(b);

    OvObject *nochar = mem(&MemNoCharFlag_Type, "xy");
    b = OvBuffer_FromObject(nochar, 0, -1);
    // The flag is tested before the slot is used: this type's table does hold a character
    // function, and plain reading below still works.
    EXPECT_EQ(pb->bf_getcharbuffer(b, 0, &cp), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "Ov_TPFLAGS_HAVE_GETCHARBUFFER needed");
    EXPECT_EQ(pb->bf_getreadbuffer(b, 0, &p), 2);
    Ov_DECREF(b);
    OvObject *ro = mem(&MemReadOnly_Type, "xy");
    b = OvBuffer_FromObject(ro, 0, -1);
    // Here the flag is set but the slot is null, hence the other message.
    EXPECT_EQ(pb->bf_getcharbuffer(b, 0, &cp), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "char buffer type not available");
    Ov_DECREF(b);
    // A writable window over a base without a read slot, seen read-only after flattening.
    OvObject *wo = mem(&MemWriteOnly_Type, "xy");
    OvObject *wb = OvBuffer_FromReadWriteObject(wo, 0, -1);
    ASSERT_NE(wb, nullptr);
    EXPECT_EQ(pb->bf_getwritebuffer(wb, 0, &p), 2);
    // Flattening rebases onto wo and sets read-only, so reads now need the read slot that wo
    // lacks. Construction still succeeds and the failure appears at the first access.
    b = OvBuffer_FromObject(wb, 0, -1);
    // -1 is the error return of the size call, not a length.
    EXPECT_EQ(OvObject_Size(b), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "no buffer type not available");
    EXPECT_EQ(pb->bf_getreadbuffer(b, 0, &p), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "read buffer type not available");
    Ov_DECREF(b);
    Ov_DECREF(wb);
    for (OvObject *o : {s, nochar, ro, wo})
        Ov_DECREF(o);
}

TEST_F(BufferObject, ViewsPinTheirBase)
{
    OvObject *s = str("abcd");
    OvObject *b = OvBuffer_FromObject(s, 1, 2);
    Ov_buffer view;
    ASSERT_EQ(OvObject_GetBuffer(b, &view, OvBUF_FULL_RO), 0);
    // The view belongs to the window, not to the string behind it, although its memory is the
    // string's.
    EXPECT_EQ(view.obj, b);
    EXPECT_EQ(view.buf, (void *)(OvString_AS_STRING(s) + 1));
    EXPECT_EQ(view.len, 2);
    EXPECT_EQ(view.readonly, 1);
    EXPECT_STREQ(view.format, "B");
    // The shape points into the view struct itself, so a plain copy of the struct would still
    // refer to the original.
    EXPECT_EQ(view.shape, &view.len);
    OvBuffer_Release(&view);
    EXPECT_EQ(OvObject_GetBuffer(b, &view, OvBUF_WRITABLE), -1);
    EXPECT_EQ(error_text(OvExc_BufferError), "Object is not writable.");
    Ov_DECREF(b);

    // A base with views of its own counts the buffer's view as long as it lives.
    OvObject *m = mem(&MemAll_Type, "0123");
    b = OvBuffer_FromReadWriteObject(m, 1, -1);
    // The window takes a view of the base for as long as its own view lives, which exports makes
    // visible: 1 while held and 0 after release.
    ASSERT_EQ(OvObject_GetBuffer(b, &view, OvBUF_WRITABLE), 0);
    EXPECT_EQ(((MemObject *)m)->exports, 1);
    EXPECT_EQ(view.readonly, 0);
    EXPECT_EQ(view.buf, (void *)(((MemObject *)m)->data + 1));
    OvBuffer_Release(&view);
    EXPECT_EQ(((MemObject *)m)->exports, 0);
    Ov_DECREF(b);

    // A base that cannot be pinned lends nothing.
    OvObject *old = mem(&MemOld_Type, "0123");
    b = OvBuffer_FromObject(old, 0, -1);
    // Even the simplest request is refused. The type offers no view slots, so nothing could stop
    // its memory from changing while the view is out.
    EXPECT_EQ(OvObject_GetBuffer(b, &view, OvBUF_SIMPLE), -1);
    EXPECT_EQ(pending(), OvExc_BufferError);
    OvErr_Clear();
    Ov_DECREF(b);

    char raw[] = "raw";
    b = OvBuffer_FromReadWriteMemory(raw, 3);
    // With no base object there is nothing to pin, so raw memory can be lent directly. Keeping the
    // array alive is up to its owner.
    ASSERT_EQ(OvObject_GetBuffer(b, &view, OvBUF_WRITABLE), 0);
    EXPECT_EQ(view.buf, (void *)raw);
    OvBuffer_Release(&view);
    Ov_DECREF(b);
    for (OvObject *o : {s, m, old})
        Ov_DECREF(o);
}

TEST_F(BufferObject, Constructor)
{
    OvObject *s = str("abcdef");
    OvObject *b = OvObject_CallFunction((OvObject *)&OvBuffer_Type, "Oii", s, 1, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(((OvBufferObject *)b)->read_only, 1);
    EXPECT_EQ(shown(b), "bcd");
    Ov_DECREF(b);
    b = OvObject_CallFunction((OvObject *)&OvBuffer_Type, "O", s);
    EXPECT_EQ(take_shown(b), "abcdef");
    OvObject *m = mem(&MemAll_Type, "xyz");
    b = OvObject_CallFunction((OvObject *)&OvBuffer_Type, "O", m);
    EXPECT_EQ(((OvBufferObject *)b)->read_only, 1);  // always read-only
    Ov_DECREF(b);

    OvObject *args = Ov_BuildValue("(O)", s), *kw = Ov_BuildValue("{si}", "offset", 1);
    // Keywords are rejected as such; the positional argument alone would be valid.
    EXPECT_EQ(OvObject_Call((OvObject *)&OvBuffer_Type, args, kw), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "buffer() does not take keyword arguments");
    // With one integer given, it is the offset, so the -1 is an error here and not the open-ended
    // size.
    EXPECT_EQ(OvObject_CallFunction((OvObject *)&OvBuffer_Type, "Oi", s, -1), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "offset must be zero or positive");
    EXPECT_EQ(OvObject_CallFunction((OvObject *)&OvBuffer_Type, "i", 5), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "buffer object expected");
    EXPECT_EQ(OvObject_CallFunction((OvObject *)&OvBuffer_Type, nullptr), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    for (OvObject *o : {s, m, args, kw})
        Ov_DECREF(o);
}

TEST_F(BufferObject, PortingWarningUnderThree)
{
    // The filter and the comparison below use the warning classes, which must be set up first.
    ASSERT_EQ(_OvExc_ReadyClasses(), 0);
    // A `warnings` module whose one filter turns every warning into an error.
    interp->modules = OvDict_New();
    OvObject *warnings = OvModule_New("warnings");
    // The fields are action, message, category, module and line. None and 0 match everything, so
    // any warning in the Warning family is raised as an exception.
    OvObject *filters = Ov_BuildValue("[(sOOOi)]", "error", Ov_None, OvExc_Warning, Ov_None, 0);
    OvDict_SetItemString(OvModule_GetDict(warnings), "filters", filters);
    OvDict_SetItemString(interp->modules, "warnings", warnings);
    OvObject *s = OvString_FromString("abc");

    OvObject *b = OvObject_CallFunction((OvObject *)&OvBuffer_Type, "O", s);
    EXPECT_NE(b, nullptr);  // no warning without the flag
    Ov_XDECREF(b);
    // The flag is global, so it is set for the one call only and cleared before the checks, which
    // keeps a failing check from leaving it on for other tests.
    Ov_Ov3kWarningFlag = 1;
    b = OvObject_CallFunction((OvObject *)&OvBuffer_Type, "O", s);
    Ov_Ov3kWarningFlag = 0;
    EXPECT_EQ(b, nullptr);
    OvObject *et, *ev, *etb;
    // Fetching clears the pending exception and hands over three references, which may be null and
    // are released below.
    OvErr_Fetch(&et, &ev, &etb);
    EXPECT_EQ(et, OvExc_DeprecationWarning);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(take_text(OvObject_Str(ev)), "buffer() not supported in 3.x");
    Ov_XDECREF(et);
    Ov_XDECREF(ev);
    Ov_XDECREF(etb);
    // The C constructors never warn.
    Ov_Ov3kWarningFlag = 1;
    b = OvBuffer_FromObject(s, 0, -1);
    Ov_Ov3kWarningFlag = 0;
    EXPECT_NE(b, nullptr);
    Ov_XDECREF(b);
    for (OvObject *o : {warnings, filters, s})
        Ov_DECREF(o);
    // The interpreter's table goes last; it still holds its own reference to the warnings module
    // after the loop has dropped the test's.
    Ov_CLEAR(interp->modules);
}

}  // namespace

namespace {

// A window over a bytearray: it reads the array's memory afresh at every step, lends views
// that pin the array, and passes the argument units that hand out bare segments.
TEST_F(BufferObject, OverABytearray)
{
    // The fixture readies only the buffer and str types, so this one is done here.
    ASSERT_EQ(OvType_Ready(&OvByteArray_Type), 0);
    OvObject *a = OvByteArray_FromStringAndSize("abcdef", 6);
    OvObject *w = OvBuffer_FromReadWriteObject(a, 2, -1);
    OvObject *x = str("X");
    ASSERT_EQ(OvSequence_SetItem(w, 0, x), 0);
    EXPECT_EQ(std::string(OvByteArray_AsString(a), 6), "abXdef");
    EXPECT_EQ(shown(w), "Xdef");
    // Four bytes less the offset 2 leave "Xd". The window stores no pointer into the array, so a
    // resize cannot leave it with an old one.
    ASSERT_EQ(OvByteArray_Resize(a, 4), 0);
    EXPECT_EQ(shown(w), "Xd");
    ASSERT_EQ(OvByteArray_Resize(a, 1), 0);
    EXPECT_EQ(shown(w), "");
    EXPECT_EQ(OvSequence_SetItem(w, 0, x), -1);
    EXPECT_EQ(error_text(OvExc_IndexError), "buffer assignment index out of range");
    // The content is rewritten after growing, so the test does not depend on what the added bytes
    // hold.
    ASSERT_EQ(OvByteArray_Resize(a, 6), 0);
    memcpy(OvByteArray_AsString(a), "012345", 6);
    EXPECT_EQ(shown(w), "2345");

    // While a view of the window lives the array keeps its block; afterwards it moves again
    // and the next view sees the new block.
    Ov_buffer view;
    ASSERT_EQ(OvObject_GetBuffer(w, &view, OvBUF_WRITABLE), 0);
    EXPECT_EQ(view.buf, (void *)(OvByteArray_AsString(a) + 2));
    EXPECT_EQ(view.len, 4);
    EXPECT_EQ(((OvByteArrayObject *)a)->export_count, 1);
    // The view holds a raw pointer into the block, so a resize must fail while it is out, and the
    // check below finds the bytes unchanged.
    EXPECT_EQ(OvByteArray_Resize(a, 100000), -1);
    EXPECT_EQ(error_text(OvExc_BufferError), "Existing exports of data: object cannot be re-sized");
    EXPECT_EQ(memcmp(view.buf, "2345", 4), 0);
    OvBuffer_Release(&view);
    EXPECT_EQ(((OvByteArrayObject *)a)->export_count, 0);
    ASSERT_EQ(OvByteArray_Resize(a, 100000), 0);
    ASSERT_EQ(OvObject_GetBuffer(w, &view, OvBUF_SIMPLE), 0);
    EXPECT_EQ(view.buf, (void *)(OvByteArray_AsString(a) + 2));
    // The open-ended window follows the growth: 100000 - 2 = 99998.
    EXPECT_EQ(view.len, 99998);
    OvBuffer_Release(&view);

    // The bare-segment units take the window and refuse the array, which pins its memory.
    OvObject *wargs = OvTuple_Pack(1, w), *aargs = OvTuple_Pack(1, a);
    const char *p;
    Ov_ssize_t n;
    for (const char *format : {"s#", "t#", "w#"}) {
        // Reset for each format, so that a pointer left over from the previous one cannot satisfy
        // the check.
        p = nullptr;
        // This entry point writes the length as an Ov_ssize_t, which is the type n must have.
        EXPECT_TRUE(_OvArg_ParseTuple_SizeT(wargs, format, &p, &n)) << format;
        EXPECT_EQ(p, OvByteArray_AsString(a) + 2) << format;
        EXPECT_EQ(n, 99998) << format;
        EXPECT_FALSE(_OvArg_ParseTuple_SizeT(aargs, format, &p, &n)) << format;
        std::string text = error_text(OvExc_TypeError);
        EXPECT_NE(text.find("buffer, not bytearray"), std::string::npos) << format << ": " << text;
    }
    for (OvObject *o : {a, w, x, wargs, aargs})
        Ov_DECREF(o);
}

}  // namespace
