// The array module through its init function: an array's storage read and written through
// the old-style buffer interface, its one segment, and the type used before it is readied.
#include "numfixture.h"
#include "internal/exceptions.h"
#include "internal/modinit.h"
#include <cstdint>
#include <vector>

namespace {

// Creates the array type through initarray in a bare interpreter and checks the bytes its buffer
// slots expose. SetUp must supply a modules dictionary and ready the module type and exception
// classes before initarray runs, because the type is then looked up in the module registered
// there. Tests build arrays with make and copy their storage out with read. The array type itself
// is not readied here, which the last test depends on.
class ArrayBufferTest : public NumTest {
protected:
    OvObject *type = nullptr;

    void SetUp() override
    {
        NumTest::SetUp();
        interp->modules = OvDict_New();
        ASSERT_EQ(OvType_Ready(&OvModule_Type), 0);
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
        initarray();
        ASSERT_EQ(pending(), nullptr);
        OvObject *module = OvDict_GetItemString(interp->modules, "array");
        ASSERT_NE(module, nullptr);
        // No reference is taken here, so the pointer is for use only until TearDown clears the
        // modules.
        type = OvDict_GetItemString(OvModule_GetDict(module), "array");
        ASSERT_NE(type, nullptr);
    }

    void TearDown() override
    {
        OvErr_Clear();
        Ov_CLEAR(interp->modules);
        NumTest::TearDown();
    }

    // array(code, items) with the items as ints; a new reference.
    OvObject *make(const char *code, std::initializer_list<Ov_long> items)
    {
        OvObject *list = OvList_New(0);
        for (Ov_long v : items) {
            OvObject *item = OvInt_FromLong(v);
            OvList_Append(list, item);
            Ov_DECREF(item);
        }
        // The list is built first and released after the call. A failed call is reported here but
        // still returns null, so callers assert on the result.
        OvObject *a = OvObject_CallFunction(type, "(sO)", code, list);
        Ov_DECREF(list);
        EXPECT_NE(a, nullptr) << error_text();
        return a;
    }

    static std::vector<unsigned char> read(OvObject *a)
    {
        const void *p = nullptr;
        // Starting at -1 shows whether the call stored a length; the copy below treats a negative
        // length as no bytes.
        Ov_ssize_t n = -1;
        EXPECT_EQ(OvObject_AsReadBuffer(a, &p, &n), 0);
        EXPECT_NE(p, nullptr);
        const unsigned char *b = (const unsigned char *)p;
        return std::vector<unsigned char>(b, b + (n > 0 ? n : 0));
    }
};

TEST_F(ArrayBufferTest, ItemsAreReadAsLittleEndianBytesOfTheSystemsWidths)
{
    struct Case {
        const char *code;
        std::initializer_list<Ov_long> items;
        std::vector<unsigned char> bytes;
    };
    // Multi-byte values show both width and order: -2 as a two-byte h is 0xfffe, stored fe ff, and
    // 1.0 as a d is 0x3ff0000000000000, so its last two bytes are f0 3f.
    const Case cases[] = {
        {"b", {-1, 2}, {0xff, 0x02}},
        {"h", {1, -2}, {0x01, 0x00, 0xfe, 0xff}},
        {"H", {0x1234}, {0x34, 0x12}},
        {"i", {1, 0x01020304}, {0x01, 0, 0, 0, 0x04, 0x03, 0x02, 0x01}},
        {"l", {-1}, {0xff, 0xff, 0xff, 0xff}},
        {"L", {7}, {0x07, 0, 0, 0}},
        {"d", {1}, {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        {"f", {1}, {0, 0, 0x80, 0x3f}},
    };
    for (const Case &c : cases) {
        OvObject *a = make(c.code, c.items);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(read(a), c.bytes) << c.code;
        Ov_DECREF(a);
    }
}

TEST_F(ArrayBufferTest, TheSegmentIsTheLiveStorage)
{
    OvObject *a = make("i", {5, 6});
    ASSERT_NE(a, nullptr);
    void *w = nullptr;
    Ov_ssize_t n = 0;
    ASSERT_EQ(OvObject_AsWriteBuffer(a, &w, &n), 0);
    ASSERT_EQ(n, 8);
    int32_t v = -7;
    // Offset 4 is the start of item 1, as an i item is four bytes wide; reading the item back
    // through the sequence interface proves that w is no copy.
    memcpy((char *)w + 4, &v, 4);
    OvObject *item = OvSequence_GetItem(a, 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(OvInt_AsLong(item), -7);
    Ov_DECREF(item);

    // The address buffer_info reports is the segment's.
    OvObject *info = OvObject_CallMethod(a, "buffer_info", nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(OvLong_AsVoidPtr(OvTuple_GET_ITEM(info, 0)), w);
    Ov_DECREF(info);

    // Growing moves the storage; a new request sees the new bytes.
    OvObject *r = OvObject_CallMethod(a, "extend", "(O)", a);
    // Extending the array with itself gives 5, -7, 5, -7, or 16 bytes, with -7 stored as f9 ff ff
    // ff. The old pointer w is not used after this.
    ASSERT_NE(r, nullptr);
    Ov_DECREF(r);
    EXPECT_EQ(read(a), (std::vector<unsigned char>{5, 0, 0, 0, 0xf9, 0xff, 0xff, 0xff, 5, 0, 0, 0,
                                                   0xf9, 0xff, 0xff, 0xff}));
    Ov_DECREF(a);
}

TEST_F(ArrayBufferTest, OneSegmentAndAnEmptyArraysSegment)
{
    OvObject *a = make("h", {1, 2, 3});
    ASSERT_NE(a, nullptr);
    OvBufferProcs *pb = Ov_TYPE(a)->tp_as_buffer;
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->bf_getcharbuffer, nullptr);
    EXPECT_EQ(pb->bf_getbuffer, nullptr);
    Ov_ssize_t total = 0;
    EXPECT_EQ(pb->bf_getsegcount(a, &total), 1);
    EXPECT_EQ(total, 6);
    // The total length is optional: a null pointer for it is accepted.
    EXPECT_EQ(pb->bf_getsegcount(a, nullptr), 1);
    void *p = nullptr;
    // Segment 0 is the only valid index, so 1 and -1 test both sides of the range.
    EXPECT_EQ(pb->bf_getreadbuffer(a, 1, &p), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "Accessing non-existent array segment");
    EXPECT_EQ(pb->bf_getwritebuffer(a, -1, &p), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "Accessing non-existent array segment");
    Ov_DECREF(a);

    // An array without storage still offers a valid pointer, to no bytes.
    OvObject *e = make("d", {});
    ASSERT_NE(e, nullptr);
    const void *q = nullptr;
    Ov_ssize_t n = -1;
    ASSERT_EQ(OvObject_AsReadBuffer(e, &q, &n), 0);
    EXPECT_NE(q, nullptr);
    EXPECT_EQ(n, 0);
    Ov_DECREF(e);
}

TEST_F(ArrayBufferTest, TheTypeWorksBeforeItIsReadied)
{
    OvTypeObject *tp = (OvTypeObject *)type;
    EXPECT_EQ(Ov_TYPE(tp), &OvType_Type);
    // A filled tp_dict means the type was readied before, and that state outlasts a single test,
    // so the checks below could no longer hold.
    if (tp->tp_dict != nullptr)
        GTEST_SKIP() << "readied by an earlier test of this process";
    EXPECT_FALSE(tp->tp_flags & Ov_TPFLAGS_READY);
    OvObject *a = make("i", {1, 2});
    ASSERT_NE(a, nullptr);
    // Calling the type, the buffer request and iteration go through its slots and need no
    // attribute lookup.
    EXPECT_EQ(read(a).size(), 8u);
    OvObject *it = OvObject_GetIter(a);
    ASSERT_NE(it, nullptr);
    OvObject *first = OvIter_Next(it);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(OvInt_AsLong(first), 1);
    Ov_DECREF(first);
    Ov_DECREF(it);
    // The first attribute lookup readies it.
    OvObject *code = OvObject_GetAttrString(a, "typecode");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(take_text(code), "i");
    EXPECT_TRUE(tp->tp_flags & Ov_TPFLAGS_READY);
    Ov_DECREF(a);
}

}  // namespace
