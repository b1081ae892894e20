// memoryview through the C interface: the record it copies and the reference it takes over,
// records of other shapes, contiguous views with their copies and the write-back, and the
// lifetimes of views over bytearrays (directly, through buffer objects, and re-exported).
#include <string>
#include "codecfixture.h"
#include "gcfixture.h"

namespace {

// An exporter of strided memory whose shape, strides and answers a test chooses.
struct Strided {
    OvObject_HEAD
    char data[8];
    Ov_ssize_t shape[2];
    Ov_ssize_t strides[2];
    Ov_ssize_t len;
    int ndim;
    int exports;
    bool refuse_writable;
};

int strided_getbuffer(OvObject *o, Ov_buffer *view, int flags)
{
    Strided *s = (Strided *)o;
    if (view == nullptr)
        return 0;
    if (s->refuse_writable && (flags & OvBUF_WRITABLE)) {
        OvErr_SetString(OvExc_BufferError, "Object is not writable.");
        return -1;
    }
    Ov_INCREF(o);
    view->obj = o;
    view->buf = s->data;
    view->len = s->len;
    view->itemsize = 1;
    view->readonly = 0;
    view->ndim = s->ndim;
    view->format = (flags & OvBUF_FORMAT) == OvBUF_FORMAT ? (char *)"B" : nullptr;
    view->shape = s->shape;
    view->strides = s->strides;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    s->exports++;
    return 0;
}

void strided_releasebuffer(OvObject *o, Ov_buffer *) { ((Strided *)o)->exports--; }

OvBufferProcs strided_procs = {.bf_getbuffer = strided_getbuffer, .bf_releasebuffer = strided_releasebuffer};

OvTypeObject Strided_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "strided",
    .tp_basicsize = sizeof(Strided),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_as_buffer = &strided_procs,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_NEWBUFFER,
};

class MemoryView : public CodecTest {
protected:
    // Every other byte of "a_b_c_": three items two bytes apart.
    static Strided *every_other()
    {
        Strided *s = OvObject_New(Strided, &Strided_Type);
        memcpy(s->data, "a_b_c_", 7);
        s->shape[0] = 3;
        s->strides[0] = 2;
        s->len = 3;
        s->ndim = 1;
        s->exports = 0;
        s->refuse_writable = false;
        return s;
    }
    // "abcdef" as two rows of three in column-major order.
    static Strided *columns()
    {
        Strided *s = every_other();
        memcpy(s->data, "abcdef", 7);
        s->shape[0] = 2;
        s->shape[1] = 3;
        s->strides[0] = 1;
        s->strides[1] = 2;
        s->len = 6;
        s->ndim = 2;
        return s;
    }
    static OvByteArrayObject *ba(OvObject *o) { return (OvByteArrayObject *)o; }
    static OvMemoryViewObject *mv(OvObject *o) { return (OvMemoryViewObject *)o; }
    static std::string tobytes(OvObject *m) { return take_text(OvObject_CallMethod(m, "tobytes", nullptr)); }
    static std::string attr(OvObject *m, const char *name)
    {
        OvObject *v = OvObject_GetAttrString(m, name);
        if (v == nullptr)
            return raised();
        OvObject *r = OvObject_Repr(v);
        Ov_DECREF(v);
        return take_text(r);
    }
    // m[i]: the item's bytes, "<type>" for another object, or the error raised.
    static std::string item(OvObject *m, Ov_ssize_t i)
    {
        OvObject *key = OvInt_FromSsize_t(i);
        OvObject *r = OvObject_GetItem(m, key);
        Ov_DECREF(key);
        if (r == nullptr)
            return raised();
        if (OvString_Check(r))
            return take_text(r);
        std::string t = Ov_TYPE(r)->tp_name;
        Ov_DECREF(r);
        return "<" + t + ">";
    }
    static int set_item(OvObject *m, Ov_ssize_t i, OvObject *value)
    {
        OvObject *key = OvInt_FromSsize_t(i);
        int r = OvObject_SetItem(m, key, value);
        Ov_DECREF(key);
        return r;
    }
};

TEST_F(MemoryView, LayoutAndType)
{
    EXPECT_EQ(offsetof(OvMemoryViewObject, base), 16u);
    EXPECT_EQ(offsetof(OvMemoryViewObject, view), 24u);
    EXPECT_EQ(sizeof(OvMemoryViewObject), 24u + sizeof(Ov_buffer));
    EXPECT_STREQ(OvMemoryView_Type.tp_name, "memoryview");
    EXPECT_FALSE(OvType_HasFeature(&OvMemoryView_Type, Ov_TPFLAGS_BASETYPE));
    EXPECT_TRUE(OvType_IS_GC(&OvMemoryView_Type));
    EXPECT_TRUE(OvType_HasFeature(&OvMemoryView_Type, Ov_TPFLAGS_HAVE_NEWBUFFER));
    EXPECT_EQ(OvMemoryView_Type.tp_hash, nullptr);
    EXPECT_EQ(OvMemoryView_Type.tp_iter, nullptr);
    EXPECT_EQ(OvMemoryView_Type.tp_as_buffer->bf_getreadbuffer, nullptr);
}

TEST_F(MemoryView, FromBufferTakesOverTheExporterReference)
{
    OvObject *s = OvString_FromString("abc");
    Ov_ssize_t before = Ov_REFCNT(s);
    Ov_buffer record;
    ASSERT_EQ(OvBuffer_FillInfo(&record, s, OvString_AS_STRING(s), 3, 1, OvBUF_STRIDES), 0);
    EXPECT_EQ(Ov_REFCNT(s), before + 1);
    OvObject *m = OvMemoryView_FromBuffer(&record);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Ov_REFCNT(s), before + 1);
    EXPECT_EQ(mv(m)->base, nullptr);
    EXPECT_EQ(mv(m)->view.obj, s);
    // The copy describes itself: shape and strides sit in its own two-entry table.
    EXPECT_EQ(mv(m)->view.shape, &mv(m)->view.local_dims[0]);
    EXPECT_EQ(mv(m)->view.strides, &mv(m)->view.local_dims[1]);
    EXPECT_EQ(mv(m)->view.local_dims[0], 3);
    EXPECT_EQ(mv(m)->view.local_dims[1], 1);
    // A record without a format reads as unsigned bytes.
    EXPECT_EQ(attr(m, "format"), "'B'");
    EXPECT_EQ(take_text(OvObject_Repr(OvObject_CallMethod(m, "tolist", nullptr))), "[97, 98, 99]");
    EXPECT_EQ(attr(m, "shape"), "(3L,)");
    Ov_DECREF(m);
    EXPECT_EQ(Ov_REFCNT(s), before);

    EXPECT_EQ(OvMemoryView_FromObject(Ov_None), nullptr);
    EXPECT_EQ(raised(),
              "TypeError: cannot make memory view because object does not have the buffer interface");
    Ov_DECREF(s);
}

TEST_F(MemoryView, RecordsOfOtherDimensions)
{
    // Zero dimensions: one item that no index reaches; the Ellipsis and () give the view.
    char byte = 'z';
    Ov_buffer record{};
    record.buf = &byte;
    record.len = 1;
    record.itemsize = 1;
    OvObject *m = OvMemoryView_FromBuffer(&record);
    EXPECT_EQ(OvObject_Size(m), 1);
    EXPECT_EQ(item(m, 0), "IndexError: invalid indexing of 0-dim memory");
    OvObject *empty = OvTuple_New(0);
    OvObject *r = OvObject_GetItem(m, empty);
    EXPECT_EQ(r, m);
    Ov_XDECREF(r);
    r = OvObject_GetItem(m, Ov_Ellipsis);
    EXPECT_EQ(r, m);
    Ov_XDECREF(r);
    EXPECT_EQ(OvObject_CallMethod(m, "tolist", nullptr), nullptr);
    EXPECT_EQ(raised(), "NotImplementedError: tolist() only supports one-dimensional objects");
    EXPECT_EQ(attr(m, "shape"), "None");
    EXPECT_EQ(tobytes(m), "z");
    Ov_DECREF(m);

    // Two dimensions: items are empty views; slicing and stores are not supported.
    Strided *c = columns();
    m = OvMemoryView_FromObject((OvObject *)c);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(OvObject_Size(m), 2);
    EXPECT_EQ(item(m, 1), "<memoryview>");
    OvObject *inner = OvSequence_GetItem(m, 0);
    EXPECT_EQ(attr(inner, "ndim"), "0L");
    Ov_DECREF(inner);
    OvObject *slice = _OvSlice_FromIndices(0, 1);
    EXPECT_EQ(OvObject_GetItem(m, slice), nullptr);
    EXPECT_EQ(pending(), OvExc_NotImplementedError);
    OvErr_Clear();
    OvObject *x = OvString_FromString("x");
    EXPECT_EQ(set_item(m, 0, x), -1);
    EXPECT_EQ(pending(), OvExc_NotImplementedError);
    OvErr_Clear();
    EXPECT_EQ(attr(m, "shape"), "(2L, 3L)");
    EXPECT_EQ(attr(m, "strides"), "(1L, 2L)");
    EXPECT_EQ(tobytes(m), "acebdf");  // C order through the strides
    Ov_DECREF(m);
    EXPECT_EQ(c->exports, 0);

    // One dimension and no shape: no length.
    record = Ov_buffer{};
    record.buf = &byte;
    record.len = 1;
    record.itemsize = 1;
    record.ndim = 1;
    m = OvMemoryView_FromBuffer(&record);
    EXPECT_EQ(OvObject_Size(m), -1);
    EXPECT_EQ(raised(), "TypeError: exported buffer does not have any shape information associated to it");
    Ov_DECREF(m);
    for (OvObject *o : {empty, slice, x, (OvObject *)c})
        Ov_DECREF(o);
}

TEST_F(MemoryView, ContiguousViewsAndTheirCopies)
{
    // Memory contiguous in the order asked for is the exporter's own.
    OvObject *s = OvString_FromString("abc");
    OvObject *m = OvMemoryView_GetContiguous(s, OvBUF_READ, 'C');
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mv(m)->base, s);
    EXPECT_EQ(mv(m)->view.buf, (void *)OvString_AS_STRING(s));
    Ov_DECREF(m);
    Strided *c = columns();
    m = OvMemoryView_GetContiguous((OvObject *)c, OvBUF_WRITE, 'F');
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mv(m)->view.buf, (void *)c->data);
    Ov_DECREF(m);

    // Otherwise a copy in the order asked for, described as one run of items; for reading the
    // exporter's record goes back at once.
    m = OvMemoryView_GetContiguous((OvObject *)c, OvBUF_READ, 'C');
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(c->exports, 0);
    ASSERT_TRUE(OvString_Check(mv(m)->base));
    EXPECT_EQ(take_text(OvObject_Str(mv(m)->base)), "acebdf");
    EXPECT_EQ(attr(m, "shape"), "(6L,)");
    EXPECT_EQ(item(m, -1), "f");
    EXPECT_EQ(tobytes(m), "acebdf");
    Ov_DECREF(m);
    Strided *e = every_other();
    m = OvMemoryView_GetContiguous((OvObject *)e, OvBUF_READ, 'A');
    EXPECT_EQ(tobytes(m), "abc");
    EXPECT_EQ(item(m, 2), "c");
    Ov_DECREF(m);

    EXPECT_EQ(OvMemoryView_GetContiguous((OvObject *)e, OvBUF_WRITE, 'C'), nullptr);
    EXPECT_EQ(raised(), "BufferError: writable contiguous buffer requested for a non-contiguousobject.");
    EXPECT_EQ(e->exports, 0);
    EXPECT_EQ(OvMemoryView_GetContiguous(Ov_None, OvBUF_READ, 'C'), nullptr);
    EXPECT_EQ(raised(), "TypeError: object does not have the buffer interface");

    // A shadow copy holds the exporter's record and goes back into it when the view is freed.
    m = OvMemoryView_GetContiguous((OvObject *)e, OvBUF_SHADOW, 'C');
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(e->exports, 1);
    ASSERT_TRUE(OvTuple_Check(mv(m)->base));
    EXPECT_EQ(OvTuple_GET_ITEM(mv(m)->base, 0), (OvObject *)e);
    OvObject *x = OvString_FromString("X");
    ASSERT_EQ(set_item(m, 1, x), 0);
    EXPECT_STREQ(e->data, "a_b_c_");
    Ov_DECREF(m);
    EXPECT_STREQ(e->data, "a_X_c_");
    EXPECT_EQ(e->exports, 0);

    // A write-back that fails is reported and dropped; an exception on its way stays.
    {
        gcfix::StderrCapture err(interp);
        m = OvMemoryView_GetContiguous((OvObject *)e, OvBUF_SHADOW, 'C');
        ASSERT_NE(m, nullptr);
        e->refuse_writable = true;
        OvErr_SetString(OvExc_KeyError, "kept");
        Ov_DECREF(m);
        EXPECT_NE(err.text.find("BufferError: Object is not writable.\n"), std::string::npos) << err.text;
        EXPECT_EQ(raised(), "KeyError: 'kept'");
        EXPECT_EQ(e->exports, 0);
    }
    for (OvObject *o : {s, (OvObject *)c, (OvObject *)e, x})
        Ov_DECREF(o);
}

TEST_F(MemoryView, ReexportedRecordsHoldTheViewAndTheExporter)
{
    OvObject *b = OvByteArray_FromStringAndSize("abc", 3);
    Ov_ssize_t b_refs = Ov_REFCNT(b);
    OvObject *m = OvMemoryView_FromObject(b);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mv(m)->base, b);
    EXPECT_EQ(ba(b)->export_count, 1);

    // The record lent by the view refers to the view; the exporter is asked once more and
    // keeps that export until the record goes back.
    Ov_ssize_t m_refs = Ov_REFCNT(m);
    Ov_buffer record;
    ASSERT_EQ(OvObject_GetBuffer(m, &record, OvBUF_WRITABLE), 0);
    EXPECT_EQ(record.obj, m);
    EXPECT_EQ(record.buf, (void *)ba(b)->storage);
    EXPECT_EQ(record.len, 3);
    EXPECT_EQ(record.shape, &record.local_dims[0]);
    EXPECT_EQ(ba(b)->export_count, 2);
    EXPECT_EQ(Ov_REFCNT(m), m_refs + 1);
    OvBuffer_Release(&record);
    EXPECT_EQ(ba(b)->export_count, 1);
    EXPECT_EQ(Ov_REFCNT(m), m_refs);

    // A view of the view, and a slice of that, each hold the array until they go.
    OvObject *mm = OvMemoryView_FromObject(m);
    OvObject *slice = _OvSlice_FromIndices(1, 3);
    OvObject *part = OvObject_GetItem(mm, slice);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(tobytes(part), "bc");
    Ov_DECREF(mm);
    Ov_DECREF(m);
    EXPECT_EQ(OvByteArray_Resize(b, 10), -1);
    OvErr_Clear();
    ba(b)->storage[2] = 'C';
    EXPECT_EQ(tobytes(part), "bC");
    Ov_DECREF(part);
    EXPECT_EQ(ba(b)->export_count, 0);
    EXPECT_EQ(Ov_REFCNT(b), b_refs);
    EXPECT_EQ(OvByteArray_Resize(b, 10), 0);

    // A writable request goes to the exporter, which may refuse it.
    OvObject *s = OvString_FromString("ro");
    m = OvMemoryView_FromObject(s);
    EXPECT_EQ(OvObject_GetBuffer(m, &record, OvBUF_WRITABLE), -1);
    EXPECT_EQ(raised(), "BufferError: Object is not writable.");
    Ov_DECREF(m);
    for (OvObject *o : {b, slice, s})
        Ov_DECREF(o);
}

TEST_F(MemoryView, ViewsThroughABufferOverABytearray)
{
    // The buffer lends its views with an export of the array, so the array keeps its block
    // while any view made through it lives, however they are made and given back.
    OvObject *b = OvByteArray_FromStringAndSize("abcdef", 6);
    OvObject *w = OvBuffer_FromObject(b, 1, -1);
    OvObject *m = OvMemoryView_FromObject(w);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ba(b)->export_count, 1);
    EXPECT_EQ(tobytes(m), "bcdef");
    EXPECT_EQ(tobytes(m), "bcdef");
    OvObject *slice = _OvSlice_FromIndices(1, 3);
    OvObject *part = OvObject_GetItem(m, slice);
    OvObject *again = OvMemoryView_FromObject(m);
    EXPECT_EQ(ba(b)->export_count, 3);
    OvObject *copy = OvByteArray_FromObject(again);
    EXPECT_EQ(take_text(OvObject_Str(copy)), "bcdef");
    EXPECT_EQ(OvByteArray_Resize(b, 1), -1);
    EXPECT_EQ(raised(), "BufferError: Existing exports of data: object cannot be re-sized");
    Ov_DECREF(m);
    Ov_DECREF(again);
    EXPECT_EQ(tobytes(part), "cd");
    Ov_DECREF(part);
    EXPECT_EQ(ba(b)->export_count, 0);
    // With every view gone the array moves freely, and the buffer follows it.
    ASSERT_EQ(OvByteArray_Resize(b, 3), 0);
    ASSERT_EQ(OvByteArray_Resize(b, 1000), 0);
    m = OvMemoryView_FromObject(w);
    EXPECT_EQ(OvObject_Size(m), 999);
    Ov_DECREF(m);
    for (OvObject *o : {b, w, slice, copy})
        Ov_DECREF(o);
}

TEST_F(MemoryView, ViewsWithoutAnExporter)
{
    char raw[] = "raw bytes";
    Ov_buffer record;
    ASSERT_EQ(OvBuffer_FillInfo(&record, nullptr, raw, 9, 0, OvBUF_FULL_RO), 0);
    OvObject *m = OvMemoryView_FromBuffer(&record);
    OvObject *slice = _OvSlice_FromIndices(4, 9);
    OvObject *part = OvObject_GetItem(m, slice);
    ASSERT_NE(part, nullptr);
    // The slice keeps the view it came from.
    EXPECT_EQ(mv(part)->base, m);
    Ov_DECREF(m);
    EXPECT_EQ(tobytes(part), "bytes");
    OvObject *x = OvString_FromString("B");
    ASSERT_EQ(set_item(part, 0, x), 0);
    EXPECT_STREQ(raw, "raw Bytes");
    // The record it lends refers to it; a read-only one refuses writers.
    Ov_buffer lent;
    ASSERT_EQ(OvObject_GetBuffer(part, &lent, OvBUF_WRITABLE), 0);
    EXPECT_EQ(lent.obj, part);
    EXPECT_EQ(lent.buf, (void *)(raw + 4));
    OvBuffer_Release(&lent);
    Ov_DECREF(part);
    ASSERT_EQ(OvBuffer_FillInfo(&record, nullptr, raw, 9, 1, OvBUF_SIMPLE), 0);
    m = OvMemoryView_FromBuffer(&record);
    EXPECT_EQ(OvObject_GetBuffer(m, &lent, OvBUF_WRITABLE), -1);
    EXPECT_EQ(raised(), "BufferError: Object is not writable.");
    EXPECT_EQ(set_item(m, 0, x), -1);
    EXPECT_EQ(raised(), "TypeError: cannot modify read-only memory");
    Ov_DECREF(m);
    Ov_DECREF(slice);
    Ov_DECREF(x);
}

TEST_F(MemoryView, AClearedViewShowsNoMemory)
{
    OvObject *b = OvByteArray_FromStringAndSize("abc", 3);
    OvObject *m = OvMemoryView_FromObject(b);
    ASSERT_EQ(OvMemoryView_Type.tp_clear(m), 0);
    EXPECT_EQ(ba(b)->export_count, 0);
    EXPECT_EQ(mv(m)->base, nullptr);
    EXPECT_EQ(tobytes(m), "");
    EXPECT_EQ(item(m, 0), "IndexError: invalid indexing of 0-dim memory");
    // As an operand it is empty, with no memory behind it.
    OvObject *joined = OvByteArray_Concat(b, m);
    EXPECT_EQ(take_text(OvObject_Str(joined)), "abc");
    Ov_DECREF(joined);
    OvObject *empty = OvByteArray_FromStringAndSize(nullptr, 0);
    EXPECT_EQ(OvObject_RichCompareBool(empty, m, Ov_EQ), 1);
    Ov_DECREF(empty);
    Ov_DECREF(m);
    Ov_DECREF(b);
}

}  // namespace
