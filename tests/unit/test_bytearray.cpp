// bytearray through the C interface: the layout, creation and the shared empty buffer, the
// resize rules and their failures, the export count, deallocation while exported, the byte
// operands, and construction and decoding through the codec registry.
#include <string>
#include "codecfixture.h"
#include "gcfixture.h"
#include "internal/bytearray.h"

namespace {

class ByteArray : public CodecTest {
protected:
    static OvObject *array(const std::string &s)
    {
        return OvByteArray_FromStringAndSize(s.data(), (Ov_ssize_t)s.size());
    }
    static OvByteArrayObject *ba(OvObject *o) { return (OvByteArrayObject *)o; }
    static std::string bytes(OvObject *o)
    {
        return std::string(OvByteArray_AsString(o), (size_t)OvByteArray_Size(o));
    }
    // An array of n bytes whose allocation is exactly n + 1.
    static OvObject *sized(Ov_ssize_t n)
    {
        OvObject *o = OvByteArray_FromStringAndSize(nullptr, n);
        for (Ov_ssize_t i = 0; i < n; i++)
            OvByteArray_AsString(o)[i] = (char)('a' + i % 26);
        return o;
    }
    static OvObject *call(OvObject *callable, OvObject *arg)
    {
        return OvObject_CallFunctionObjArgs(callable, arg, nullptr);
    }
    static void search_answers(OvObject *info)
    {
        OvObject *f = searcher(info);
        ASSERT_EQ(OvCodec_Register(f), 0);
        Ov_DECREF(f);
    }
};

TEST_F(ByteArray, LayoutAndTypes)
{
    EXPECT_EQ(offsetof(OvByteArrayObject, ob_size), 16u);
    EXPECT_EQ(offsetof(OvByteArrayObject, export_count), 24u);
    EXPECT_EQ(offsetof(OvByteArrayObject, alloc_size), 32u);
    EXPECT_EQ(offsetof(OvByteArrayObject, storage), 40u);
    EXPECT_STREQ(OvByteArray_Type.tp_name, "bytearray");
    EXPECT_STREQ(OvByteArrayIter_Type.tp_name, "bytearray_iterator");
    EXPECT_TRUE(OvType_HasFeature(&OvByteArray_Type, Ov_TPFLAGS_BASETYPE));
    EXPECT_TRUE(OvType_HasFeature(&OvByteArray_Type, Ov_TPFLAGS_HAVE_NEWBUFFER));
    EXPECT_FALSE(OvType_IS_GC(&OvByteArray_Type));
    EXPECT_TRUE(OvType_IS_GC(&OvByteArrayIter_Type));
    EXPECT_EQ(OvByteArray_Type.tp_hash, nullptr);
    EXPECT_EQ(OvByteArray_Type.tp_as_sequence->sq_slice, nullptr);
    EXPECT_EQ(OvByteArray_Type.tp_as_sequence->sq_ass_slice, nullptr);
    EXPECT_EQ(OvByteArray_Init(), 1);
    OvByteArray_Fini();
}

TEST_F(ByteArray, CreationAndTheSharedEmptyBuffer)
{
    OvObject *a = array(std::string("ab\0c", 4));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(bytes(a), std::string("ab\0c", 4));
    EXPECT_EQ(ba(a)->alloc_size, 5);
    EXPECT_EQ(ba(a)->storage[4], '\0');
    EXPECT_EQ(ba(a)->export_count, 0);
    EXPECT_EQ(OvByteArray_AsString(a), ba(a)->storage);

    // Without bytes the storage is left for the caller; without a length there is none, and
    // the data address is the shared NUL.
    OvObject *b = OvByteArray_FromStringAndSize(nullptr, 3);
    memcpy(OvByteArray_AsString(b), "xyz", 3);
    EXPECT_EQ(bytes(b), "xyz");
    EXPECT_EQ(ba(b)->storage[3], '\0');
    OvObject *e = OvByteArray_FromStringAndSize("ignored", 0);
    EXPECT_EQ(ba(e)->storage, nullptr);
    EXPECT_EQ(ba(e)->alloc_size, 0);
    EXPECT_EQ(OvByteArray_AsString(e), _OvByteArray_empty_string);
    EXPECT_EQ(*OvByteArray_AsString(e), '\0');
    // So is it of an array emptied within its block.
    ASSERT_EQ(OvByteArray_Resize(b, 0), 0);
    EXPECT_NE(ba(b)->storage, nullptr);
    EXPECT_EQ(OvByteArray_AsString(b), _OvByteArray_empty_string);

    EXPECT_EQ(OvByteArray_FromStringAndSize("x", -1), nullptr);
    EXPECT_EQ(raised(), "SystemError: Negative size passed to OvByteArray_FromStringAndSize");
    EXPECT_EQ(OvByteArray_FromStringAndSize(nullptr, OV_SSIZE_T_MAX), nullptr);
    EXPECT_EQ(pending(), OvExc_MemoryError);
    OvErr_Clear();

    // FromObject is bytearray(o).
    OvObject *list = Ov_BuildValue("[iis]", 104, 105, "!");
    OvObject *f = OvByteArray_FromObject(list);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(OvByteArray_CheckExact(f));
    EXPECT_EQ(bytes(f), "hi!");
    EXPECT_EQ(OvByteArray_FromObject(Ov_None), nullptr);
    EXPECT_EQ(raised(), "TypeError: 'NoneType' object is not iterable");
    for (OvObject *o : {a, b, e, list, f})
        Ov_DECREF(o);
}

TEST_F(ByteArray, ResizeFollowsTheAllocationRules)
{
    const struct {
        Ov_ssize_t from, to, alloc;
    } cases[] = {
        {99, 49, 50},   // below half the allocation: exactly the new length + 1
        {99, 50, 100},  // half or more: only the length changes
        {99, 0, 1},     // a block of one byte stays
        {0, 1, 2},      // from no storage: exact
        {0, 10, 11},
        {3, 4, 7},      // growth by at most an eighth, below 9: n + n/8 + 3
        {3, 5, 6},      // beyond an eighth: exact
        {7, 9, 16},     // 9 <= 1.125 * 8: n + n/8 + 6
        {7, 10, 11},
        {15, 18, 26},
        {15, 19, 20},
    };
    for (const auto &c : cases) {
        OvObject *a = sized(c.from);
        ASSERT_EQ(OvByteArray_Resize(a, c.to), 0) << c.from << " -> " << c.to;
        EXPECT_EQ(OvByteArray_Size(a), c.to);
        EXPECT_EQ(ba(a)->alloc_size, c.alloc) << c.from << " -> " << c.to;
        EXPECT_EQ(ba(a)->storage[c.to], '\0');
        Ov_ssize_t kept = c.from < c.to ? c.from : c.to;
        for (Ov_ssize_t i = 0; i < kept; i++)
            ASSERT_EQ(ba(a)->storage[i], (char)('a' + i % 26));
        Ov_DECREF(a);
    }
}

TEST_F(ByteArray, FailedResizesChangeNothing)
{
    OvObject *a = array("abc");
    char *storage = ba(a)->storage;
    Ov_buffer view;
    ASSERT_EQ(OvObject_GetBuffer(a, &view, OvBUF_SIMPLE), 0);
    for (Ov_ssize_t n : {0, 2, 4, 100}) {
        EXPECT_EQ(OvByteArray_Resize(a, n), -1);
        EXPECT_EQ(raised(), "BufferError: Existing exports of data: object cannot be re-sized");
    }
    EXPECT_EQ(OvByteArray_Resize(a, 3), 0);  // the same length is no change
    EXPECT_EQ(_OvByteArray_CheckExports(a), 0);
    EXPECT_EQ(raised(), "BufferError: Existing exports of data: object cannot be re-sized");
    OvBuffer_Release(&view);
    EXPECT_EQ(_OvByteArray_CheckExports(a), 1);

    EXPECT_EQ(OvByteArray_Resize(a, OV_SSIZE_T_MAX), -1);
    EXPECT_EQ(pending(), OvExc_MemoryError);
    OvErr_Clear();
    EXPECT_EQ(bytes(a), "abc");
    EXPECT_EQ(ba(a)->storage, storage);
    EXPECT_EQ(ba(a)->alloc_size, 4);

    // A shrink that fails after the bytes have moved keeps the block with the new length, its
    // NUL in place (here the failure is an export taken meanwhile).
    ASSERT_EQ(OvObject_GetBuffer(a, &view, OvBUF_SIMPLE), 0);
    EXPECT_EQ(_OvByteArray_ShrinkAfterMove(a, 1), -1);
    OvErr_Clear();
    EXPECT_EQ(OvByteArray_Size(a), 1);
    EXPECT_EQ(ba(a)->storage[1], '\0');
    EXPECT_EQ(ba(a)->storage, storage);
    EXPECT_EQ(ba(a)->alloc_size, 4);
    OvBuffer_Release(&view);

    EXPECT_EQ(OvByteArray_Resize(a, -1), -1);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();
    OvObject *s = OvString_FromString("abc");
    EXPECT_EQ(OvByteArray_Resize(s, 1), -1);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();
    Ov_DECREF(s);
    Ov_DECREF(a);
}

TEST_F(ByteArray, ExportsPinTheStorageButNotGrowthInPlace)
{
    OvObject *a = array("abcd");
    ASSERT_EQ(OvByteArray_Resize(a, 2), 0);  // room for two more bytes in the block
    Ov_buffer view;
    ASSERT_EQ(OvObject_GetBuffer(a, &view, OvBUF_FULL_RO), 0);
    EXPECT_EQ(view.obj, a);
    EXPECT_EQ(view.buf, (void *)ba(a)->storage);
    EXPECT_EQ(view.len, 2);
    EXPECT_EQ(view.readonly, 0);
    EXPECT_STREQ(view.format, "B");
    EXPECT_EQ(view.shape, &view.len);
    EXPECT_EQ(view.strides, &view.itemsize);
    EXPECT_EQ(ba(a)->export_count, 1);
    // A request without a record counts too; so does each plain view.
    ASSERT_EQ(OvByteArray_Type.tp_as_buffer->bf_getbuffer(a, nullptr, OvBUF_SIMPLE), 0);
    EXPECT_EQ(ba(a)->export_count, 2);
    OvByteArray_Type.tp_as_buffer->bf_releasebuffer(a, nullptr);
    Ov_buffer plain;
    ASSERT_EQ(OvObject_GetBuffer(a, &plain, OvBUF_WRITABLE), 0);
    EXPECT_EQ(plain.format, nullptr);
    EXPECT_EQ(plain.shape, nullptr);
    EXPECT_EQ(ba(a)->export_count, 2);
    OvBuffer_Release(&plain);

    // Growth inside the allocation and repetition by 0 skip the exports; the block stays.
    char *storage = ba(a)->storage;
    OvObject *two = OvString_FromString("xy"), *one = OvString_FromString("z");
    OvObject *r = OvByteArray_Type.tp_as_sequence->sq_inplace_concat(a, two);
    ASSERT_EQ(r, a);
    Ov_DECREF(r);
    EXPECT_EQ(bytes(a), "abxy");
    EXPECT_EQ(OvByteArray_Type.tp_as_sequence->sq_inplace_concat(a, one), nullptr);
    EXPECT_EQ(raised(), "BufferError: Existing exports of data: object cannot be re-sized");
    r = OvByteArray_Type.tp_as_sequence->sq_inplace_repeat(a, 0);
    Ov_DECREF(r);
    EXPECT_EQ(OvByteArray_Size(a), 0);
    EXPECT_EQ(ba(a)->storage, storage);
    EXPECT_EQ(ba(a)->storage[0], '\0');
    OvBuffer_Release(&view);
    EXPECT_EQ(ba(a)->export_count, 0);
    Ov_DECREF(one);
    Ov_DECREF(two);
    Ov_DECREF(a);
}

TEST_F(ByteArray, FreedWhileExportedReportsAndStillFrees)
{
    gcfix::StderrCapture err(interp);
    OvObject *a = array("abc");
    ASSERT_EQ(OvObject_GetBuffer(a, nullptr, OvBUF_SIMPLE), 0);  // never released
    // The report leaves an exception already on its way alone.
    OvErr_SetString(OvExc_KeyError, "kept");
    Ov_DECREF(a);
    EXPECT_NE(err.text.find("SystemError: deallocated bytearray object has exported buffers\n"),
              std::string::npos)
        << err.text;
    EXPECT_EQ(raised(), "KeyError: 'kept'");
}

// An object whose index slot raises KeyError.
OvObject *index_raises(OvObject *)
{
    OvErr_SetString(OvExc_KeyError, "from __index__");
    return nullptr;
}
OvNumberMethods index_raises_number = {.nb_index = index_raises};
OvTypeObject IndexRaises_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "indexraises",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_as_number = &index_raises_number,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// A type whose get-buffer slot is there without the flag that announces it, and a type with a
// name longer than the messages keep.
int plain_getbuffer(OvObject *o, Ov_buffer *view, int flags)
{
    return OvBuffer_FillInfo(view, o, (void *)"unflagged", 9, 1, flags);
}
OvBufferProcs plain_procs = {.bf_getbuffer = plain_getbuffer};
OvTypeObject Unflagged_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "unflagged",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_as_buffer = &plain_procs,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};
const std::string kLongName(120, 'n');
OvTypeObject LongName_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = kLongName.c_str(),
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

TEST_F(ByteArray, ByteValuesAndByteOperands)
{
    OvObject *big = OvLong_FromLongLong(1LL << 40);
    OvObject *raising = _OvObject_New(&IndexRaises_Type);
    const struct {
        OvObject *o;
        int value;
        std::string error;
    } cases[] = {
        {OvString_FromString("a"), 97, ""},
        {OvString_FromString("\xff"), 255, ""},
        {OvInt_FromLong(255), 255, ""},
        {OvLong_FromLong(7), 7, ""},
        {OvBool_FromLong(1), 1, ""},
        {OvInt_FromLong(256), 0, "ValueError: byte must be in range(0, 256)"},
        {OvInt_FromLong(-1), 0, "ValueError: byte must be in range(0, 256)"},
        {(Ov_INCREF(big), big), 0, "ValueError: byte must be in range(0, 256)"},
        {OvString_FromString("ab"), 0, "ValueError: string must be of size 1"},
        {OvString_FromString(""), 0, "ValueError: string must be of size 1"},
        {OvFloat_FromDouble(1.0), 0, "TypeError: an integer or string of size 1 is required"},
        {u("a"), 0, "TypeError: an integer or string of size 1 is required"},
        {(Ov_INCREF(raising), raising), 0, "KeyError: 'from __index__'"},
    };
    for (const auto &c : cases) {
        int v = -5;
        int ok = _OvByteArray_ByteValue(c.o, &v);
        EXPECT_EQ(ok, c.error.empty() ? 1 : 0) << c.error;
        if (ok)
            EXPECT_EQ(v, c.value);
        else
            EXPECT_EQ(raised(), c.error);
        Ov_DECREF(c.o);
    }

    // Operand views need a get-buffer slot, flag or no flag.
    Ov_buffer view;
    OvObject *unflagged = _OvObject_New(&Unflagged_Type);
    EXPECT_EQ(_OvByteArray_OperandView(unflagged, &view), 9);
    EXPECT_EQ(view.obj, unflagged);
    OvBuffer_Release(&view);
    OvObject *text = u("abc");
    EXPECT_EQ(_OvByteArray_OperandView(text, &view), -1);
    EXPECT_EQ(raised(), "TypeError: Type unicode doesn't support the buffer API");

    // A copy wants the announced interface; the type name in its message is cut, not padded.
    OvObject *longname = _OvObject_New(&LongName_Type);
    EXPECT_EQ(_OvByteArray_FromBuffer(longname), nullptr);
    EXPECT_EQ(raised(), "TypeError: '" + kLongName.substr(0, 100) + "' does not have the buffer interface");
    EXPECT_EQ(_OvByteArray_FromBuffer(unflagged), nullptr);
    EXPECT_EQ(raised(), "TypeError: 'unflagged' does not have the buffer interface");

    // Concatenation of any two exporters; a failure names both types in order.
    OvObject *s = OvString_FromString("st"), *a = array("ba");
    OvObject *r = OvByteArray_Concat(s, a);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(OvByteArray_CheckExact(r));
    EXPECT_EQ(bytes(r), "stba");
    EXPECT_EQ(ba(a)->export_count, 0);
    Ov_DECREF(r);
    EXPECT_EQ(OvByteArray_Concat(a, text), nullptr);
    EXPECT_EQ(raised(), "TypeError: can't concat bytearray to unicode");
    EXPECT_EQ(OvByteArray_Concat(Ov_None, a), nullptr);
    EXPECT_EQ(raised(), "TypeError: can't concat NoneType to bytearray");
    EXPECT_EQ(ba(a)->export_count, 0);
    for (OvObject *o : {big, raising, unflagged, text, longname, s, a})
        Ov_DECREF(o);
}

TEST_F(ByteArray, ConstructionAndDecodingGoThroughTheRegistry)
{
    OvObject *encoded = Ov_BuildValue("(s#i)", "\xff\x01", 2, 1);
    OvObject *decoded = Ov_BuildValue("(Ni)", u("text"), 2);
    OvObject *info = codec_info(encoded, decoded);
    search_answers(info);

    // A unicode or a str with an encoding: the encoder's bytes, appended.
    OvObject *uni = u("x");
    OvObject *args = Ov_BuildValue("(Os)", uni, "Mine");
    OvObject *a = OvObject_Call((OvObject *)&OvByteArray_Type, args, nullptr);
    ASSERT_NE(a, nullptr) << raised();
    EXPECT_EQ(bytes(a), "\xff\x01");
    EXPECT_EQ(asked.back(), "mine");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(OvTuple_GET_ITEM(calls[0], 0), uni);
    Ov_DECREF(args);
    Ov_DECREF(a);
    args = Ov_BuildValue("(sss)", "abc", "mine", "ignore");
    a = OvObject_Call((OvObject *)&OvByteArray_Type, args, nullptr);
    ASSERT_NE(a, nullptr) << raised();
    EXPECT_EQ(bytes(a), "\xff\x01");
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(OvTuple_GET_SIZE(calls[1]), 2);
    EXPECT_STREQ(OvString_AS_STRING(OvTuple_GET_ITEM(calls[1], 1)), "ignore");
    Ov_DECREF(args);

    // decode hands the array itself to the decoder; the default encoding stands in for a
    // missing one.
    OvObject *r = OvObject_CallMethod(a, "decode", "(s)", "mine");
    EXPECT_EQ(take_u(r), "text");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(OvTuple_GET_ITEM(calls[2], 0), a);
    r = OvObject_CallMethod(a, "decode", nullptr);
    EXPECT_EQ(take_u(r), "text");
    EXPECT_EQ(asked.back(), "ascii");
    Ov_DECREF(a);
    for (OvObject *o : {encoded, decoded, info, uni})
        Ov_DECREF(o);
}

TEST_F(ByteArray, AnEncoderResultWithoutBytesIsNotAppended)
{
    OvObject *number = Ov_BuildValue("(ii)", 5, 1);
    OvObject *info = codec_info(number, number);
    search_answers(info);
    OvObject *uni = u("x");
    OvObject *args = Ov_BuildValue("(Os)", uni, "mine");
    EXPECT_EQ(OvObject_Call((OvObject *)&OvByteArray_Type, args, nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: can't concat int to bytearray");
    for (OvObject *o : {number, info, uni, args})
        Ov_DECREF(o);
}

}  // namespace
