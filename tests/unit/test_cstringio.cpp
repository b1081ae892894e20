// The C interface of cStringIO: the record in its capsule, in order, and what its entries
// do; the growth of an output object's buffer.
#include "numfixture.h"
#include "cStringIO.h"
#include "internal/cstringio.h"
#include "internal/exceptions.h"
#include "internal/modinit.h"

#include <string>

namespace {

// Tests cStringIO the way another C module uses it, through the record of pointers in its capsule;
// only seek and close go through method calls. The fixture creates the module table, readies the
// exception classes, runs the module's init and leaves the record in capi, which each test then
// uses. The growth and limit tests also cast an object to OvStringOObject, to read its capacity or
// to set its cursor, length and data by hand, so they depend on that struct's fields as well as on
// the record.
class CStringIOTest : public NumTest {
protected:
    cStringIO_CAPI *capi = nullptr;

    // A fatal assertion here keeps the test body from running, so the tests use capi without
    // checking it for null.
    void SetUp() override
    {
        NumTest::SetUp();
        // Must come before initcStringIO: the module is looked up in this table right after its
        // init.
        interp->modules = OvDict_New();
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
        initcStringIO();
        ASSERT_EQ(pending(), nullptr);
        OvObject *m = OvDict_GetItemString(interp->modules, "cStringIO");
        ASSERT_NE(m, nullptr);
        OvObject *capsule = OvObject_GetAttrString(m, "cStringIO_CAPI");
        ASSERT_NE(capsule, nullptr);
        capi = (cStringIO_CAPI *)OvCapsule_GetPointer(capsule, "cStringIO.cStringIO_CAPI");
        // capi is a plain pointer that owns nothing; it stays in use after this reference to the
        // capsule is gone.
        Ov_DECREF(capsule);
        ASSERT_NE(capi, nullptr);
    }
    void TearDown() override
    {
        OvErr_Clear();
        Ov_CLEAR(interp->modules);
        NumTest::TearDown();
    }

    // The cast is unchecked, so pass output objects only.
    static Ov_ssize_t capacity(OvObject *o) { return ((OvStringOObject *)o)->capacity; }
};

// Callers compiled against the header reach an entry by its offset, so swapping two entries would
// break them even though the size stays the same. With 8-byte pointers getvalue must sit at 3 * 8
// = 24.
TEST_F(CStringIOTest, RecordHoldsEightEntriesInOrder)
{
    // The record is eight pointers: read, readline, write, getvalue, new_output, new_input,
    // InputType, OutputType.
    static_assert(sizeof(cStringIO_CAPI) == 8 * sizeof(void *), "eight pointers");
    EXPECT_EQ(offsetof(cStringIO_CAPI, read), 0u);
    EXPECT_EQ(offsetof(cStringIO_CAPI, readline), 1 * sizeof(void *));
    EXPECT_EQ(offsetof(cStringIO_CAPI, write), 2 * sizeof(void *));
    EXPECT_EQ(offsetof(cStringIO_CAPI, getvalue), 3 * sizeof(void *));
    EXPECT_EQ(offsetof(cStringIO_CAPI, new_output), 4 * sizeof(void *));
    EXPECT_EQ(offsetof(cStringIO_CAPI, new_input), 5 * sizeof(void *));
    EXPECT_EQ(offsetof(cStringIO_CAPI, InputType), 6 * sizeof(void *));
    EXPECT_EQ(offsetof(cStringIO_CAPI, OutputType), 7 * sizeof(void *));
    EXPECT_STREQ(capi->InputType->tp_name, "cStringIO.StringI");
    EXPECT_STREQ(capi->OutputType->tp_name, "cStringIO.StringO");
    OvObject *m = OvDict_GetItemString(interp->modules, "cStringIO");
    OvObject *in = OvObject_GetAttrString(m, "InputType");
    EXPECT_EQ(in, (OvObject *)capi->InputType);
    Ov_XDECREF(in);
}

// The capacity must stay above the end of the data. When a write would reach it, the buffer
// doubles, or becomes the new end plus one if doubling is not enough.
TEST_F(CStringIOTest, OutputGrowsByDoublingOrToTheNewEnd)
{
    OvObject *o = capi->new_output(128);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Ov_TYPE(o), capi->OutputType);
    EXPECT_EQ(capacity(o), 128);
    std::string bytes(1000, 'x');
    struct Step {
        // Each step writes n bytes after the last. End 128 reaches capacity 128, so it doubles to
        // 256; end 428 fits the next doubling, 512; end 1428 is beyond 1024, so the capacity
        // becomes 1429; writing nothing changes nothing.
        Ov_ssize_t n, capacity;
    } steps[] = {{128, 256}, {300, 512}, {1000, 1429}, {0, 1429}};
    for (const Step &s : steps) {
        EXPECT_EQ(capi->write(o, bytes.data(), s.n), (int)s.n);
        EXPECT_EQ(capacity(o), s.capacity);
    }
    Ov_DECREF(o);

    // Exactly the size asked for, even none.
    o = capi->new_output(0);
    EXPECT_EQ(capacity(o), 0);
    EXPECT_EQ(capi->write(o, "ab", 2), 2);
    // Twice 0 is still 0, so the other rule applies: end 2 plus one.
    EXPECT_EQ(capacity(o), 3);
    Ov_DECREF(o);
}

TEST_F(CStringIOTest, EntriesReadWriteAndGiveTheValueUpToThePosition)
{
    OvObject *o = capi->new_output(4);
    ASSERT_EQ(capi->write(o, "one\ntwo\nend", 11), 11);
    EXPECT_EQ(take_text(capi->getvalue(o)), "one\ntwo\nend");
    // The seek moves the position back from 11 to 4, which cuts getvalue to the first line and
    // makes the reads below start at "two".
    OvObject *res = OvObject_CallMethod(o, "seek", "i", 4);
    ASSERT_NE(res, nullptr);
    Ov_DECREF(res);
    EXPECT_EQ(take_text(capi->getvalue(o)), "one\n");

    char *out = nullptr;
    // The entries hand back a pointer and a count, so the text has to be built with that count.
    // The position goes 4, 8, 10, 11, and at the end both calls give 0, not an error.
    EXPECT_EQ(capi->readline(o, &out), 4);
    EXPECT_EQ(std::string(out, 4), "two\n");
    EXPECT_EQ(capi->read(o, &out, 2), 2);
    EXPECT_EQ(std::string(out, 2), "en");
    EXPECT_EQ(capi->read(o, &out, -1), 1);
    EXPECT_EQ(*out, 'd');
    EXPECT_EQ(capi->read(o, &out, 5), 0);
    EXPECT_EQ(capi->readline(o, &out), 0);
    Ov_DECREF(o);

    // An input object reads the str's own bytes in place.
    OvObject *s = S("abc\ndef");
    OvObject *in = capi->new_input(s);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(Ov_TYPE(in), capi->InputType);
    EXPECT_EQ(capi->read(in, &out, 100), 7);
    EXPECT_EQ(out, OvString_AS_STRING(s));
    // Unlike an output object, the input gives its whole text here; the read of 100 has already
    // moved it to the end, 7.
    EXPECT_EQ(take_text(capi->getvalue(in)), "abc\ndef");
    // Input objects cannot be written.
    EXPECT_EQ(capi->write(in, "x", 1), -1);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();

    // Closed objects and bad sources fail with the messages of the methods.
    res = OvObject_CallMethod(in, "close", nullptr);
    Ov_XDECREF(res);
    EXPECT_EQ(capi->read(in, &out, 1), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file");
    EXPECT_EQ(capi->readline(in, &out), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file");
    EXPECT_EQ(capi->getvalue(in), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file");
    Ov_DECREF(in);
    Ov_DECREF(s);
    EXPECT_EQ(capi->new_input(Ov_None), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
}

TEST_F(CStringIOTest, CountsStopAtTheLargestInt)
{
    OvObject *o = capi->new_output(1);
    // 1 << 31 is one more than the largest int. The source holds a single byte, so this relies on
    // the length being refused before anything is copied.
    EXPECT_EQ(capi->write(o, "x", (Ov_ssize_t)1 << 31), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "length too large");
    OvStringOObject *raw = (OvStringOObject *)o;
    // One more byte would put the end at exactly OV_SSIZE_T_MAX, which is already refused.
    raw->cursor = OV_SSIZE_T_MAX - 1;
    EXPECT_EQ(capi->write(o, "x", 1), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "new position too large");
    raw->cursor = 0;

    // A length beyond 2**31 - 1: a read of it all is refused, a smaller one is not.
    Ov_ssize_t saved = raw->length;
    char *saved_data = raw->data;
    // One byte is enough for a claimed length of 2**32, because read only returns a pointer and a
    // count and the test never looks at the bytes.
    static char big[1];
    raw->data = big;
    raw->length = (Ov_ssize_t)1 << 32;
    char *out;
    EXPECT_EQ(capi->read(o, &out, -1), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "length too large");
    EXPECT_EQ(capi->read(o, &out, 3), 3);
    raw->cursor = 0;
    // The object must get its own buffer back before the release below, which would otherwise act
    // on the static array.
    raw->data = saved_data;
    raw->length = saved;
    Ov_DECREF(o);
}

}  // namespace
