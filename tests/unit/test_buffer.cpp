// Buffer views: contiguity, index stepping, item location, copies between views and
// contiguous memory, plain-memory views, and the old single-segment accessors.
#include <cstring>
#include <string>
#include <vector>
#include "fixture.h"

namespace {

// An exporter whose views describe its own bytes with the layout stored in it.
struct Mem {
    // The object header has to come first, since the callbacks below cast between OvObject and Mem
    // pointers.
    OvObject_HEAD
    unsigned char data[64];
    int ndim;
    // Views point straight at these arrays, so they must not change while a view is in use. Two
    // entries limit an exporter to two dimensions.
    Ov_ssize_t shape[2];
    Ov_ssize_t strides[2];
    Ov_ssize_t itemsize;
    Ov_ssize_t len;
    // The segment count reported to the old accessors; setting it to 2 makes them refuse the
    // object.
    int segments;
    // Counts release callbacks, so a test can tell that a copy gave its view back exactly once.
    int releases;
};

// Ignores the request flags and fills in the full layout every time, so even a simple request
// receives shape and strides.
int mem_getbuffer(OvObject *self, Ov_buffer *view, int)
{
    Mem *m = (Mem *)self;
    // The view owns this reference through view->obj, which keeps the bytes and layout arrays
    // alive until the view is released.
    Ov_INCREF(self);
    view->obj = self;
    view->buf = m->data;
    view->len = m->len;
    view->itemsize = m->itemsize;
    view->readonly = 0;
    view->ndim = m->ndim;
    view->format = nullptr;
    view->shape = m->shape;
    view->strides = m->strides;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

// Does not drop the view's reference: that is left to the release function, and the copy test
// checks that the count returns to 1.
void mem_releasebuffer(OvObject *self, Ov_buffer *) { ((Mem *)self)->releases++; }

// Serves as both the read and the write slot. The segment index is ignored, so the same block is
// returned whatever segment is asked for.
Ov_ssize_t mem_segment(OvObject *self, Ov_ssize_t, void **p)
{
    *p = ((Mem *)self)->data;
    return ((Mem *)self)->len;
}

Ov_ssize_t mem_chars(OvObject *self, Ov_ssize_t, char **p)
{
    *p = (char *)((Mem *)self)->data;
    return ((Mem *)self)->len;
}

Ov_ssize_t mem_segcount(OvObject *self, Ov_ssize_t *) { return ((Mem *)self)->segments; }

OvBufferProcs mem_as_buffer = {
    .bf_getreadbuffer = mem_segment,
    .bf_getwritebuffer = mem_segment,
    .bf_getsegcount = mem_segcount,
    .bf_getcharbuffer = mem_chars,
    .bf_getbuffer = mem_getbuffer,
    .bf_releasebuffer = mem_releasebuffer,
};

// Offers the old segment slots and the newer view slots together, so one exporter serves both
// groups of tests. Freeing needs no cleanup step because a Mem holds no references of its own.
OvTypeObject Mem_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "mem",
    .tp_basicsize = sizeof(Mem),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_as_buffer = &mem_as_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_NEWBUFFER,
};

// Keeps the exporters made by mem() in a list and releases them in TearDown, so tests use them as
// borrowed pointers. A reference count of 1 therefore means that no view is still holding one.
class Buffer : public OvTest {
protected:
    std::vector<OvObject *> made;

    void TearDown() override
    {
        for (OvObject *o : made)
            Ov_DECREF(o);
        OvTest::TearDown();
    }

    // A one- or two-dimensional exporter whose bytes hold 0, 1, 2, ...
    Mem *mem(std::vector<Ov_ssize_t> shape, std::vector<Ov_ssize_t> strides, Ov_ssize_t itemsize = 1)
    {
        Mem *m = (Mem *)_OvObject_New(&Mem_Type);
        made.push_back((OvObject *)m);
        for (int i = 0; i < 64; i++)
            m->data[i] = (unsigned char)i;
        m->ndim = (int)shape.size();
        // The length is the item size times the extents: shape {2, 3} with one-byte items gives 6.
        // Strides do not enter into it, so a spread-out layout reaches further than len.
        m->len = itemsize;
        for (size_t i = 0; i < shape.size(); i++) {
            m->shape[i] = shape[i];
            m->strides[i] = strides[i];
            m->len *= shape[i];
        }
        m->itemsize = itemsize;
        m->segments = 1;
        m->releases = 0;
        return m;
    }

    // Builds a view with no exporter behind it. It borrows the shape vector, strides and memory,
    // so these must outlive the view; taking shape by non-const reference rules out passing a
    // temporary.
    static Ov_buffer view_of(std::vector<Ov_ssize_t> &shape, Ov_ssize_t *strides, Ov_ssize_t itemsize,
                             void *buf = nullptr)
    {
        Ov_buffer v{};
        v.buf = buf;
        v.itemsize = itemsize;
        v.ndim = (int)shape.size();
        v.shape = shape.data();
        v.strides = strides;
        // Starting from the item size means a view without dimensions still has the length of one
        // item.
        v.len = itemsize;
        for (Ov_ssize_t s : shape)
            v.len *= s;
        return v;
    }
};

}  // namespace

TEST_F(Buffer, ContiguityByOrder)
{
    // The last three columns are the expected answers for C, Fortran and either order. For shape
    // {2, 3} with one-byte items, C order needs strides {3, 1} and Fortran order {1, 2}; {6, 2}
    // leaves gaps and fits neither.
    struct {
        std::vector<Ov_ssize_t> shape, strides;  // empty strides: none
        Ov_ssize_t itemsize;
        int c, f, a;
    } cases[] = {
        {{1}, {7}, 4, 1, 1, 1},            // a single item steps anywhere
        {{5}, {4}, 4, 1, 1, 1},
        {{5}, {8}, 4, 0, 0, 0},
        {{3, 0}, {99, 5}, 2, 1, 0, 1},     // empty last dimension: C at once
        {{3, 0}, {2, 99}, 2, 1, 1, 1},     // and Fortran when the first stride is the item
        {{2, 3}, {}, 1, 1, 0, 1},          // no strides: row-major only
        {{2, 3}, {3, 1}, 1, 1, 0, 1},
        {{2, 3}, {1, 2}, 1, 0, 1, 1},
        {{2, 3}, {6, 2}, 1, 0, 0, 0},
    };
    // Iterates by reference because the view points into the row's own vectors.
    for (auto &c : cases) {
        Ov_buffer v = view_of(c.shape, c.strides.empty() ? nullptr : c.strides.data(), c.itemsize);
        EXPECT_EQ(OvBuffer_IsContiguous(&v, 'C'), c.c) << c.shape.size() << " " << c.shape[0];
        EXPECT_EQ(OvBuffer_IsContiguous(&v, 'F'), c.f) << c.shape.size() << " " << c.shape[0];
        EXPECT_EQ(OvBuffer_IsContiguous(&v, 'A'), c.a) << c.shape.size() << " " << c.shape[0];
        // An unknown order letter is answered with 0 and not taken as either order.
        EXPECT_EQ(OvBuffer_IsContiguous(&v, 'X'), 0);
        // The mere presence of a sub-offset array rules out contiguity, even when its entries are
        // negative and ask for no pointer to be followed.
        Ov_ssize_t sub[2] = {-1, -1};
        v.suboffsets = sub;
        EXPECT_EQ(OvBuffer_IsContiguous(&v, 'A'), 0);
    }
    std::vector<Ov_ssize_t> none;
    Ov_buffer scalar = view_of(none, nullptr, 8);
    EXPECT_EQ(OvBuffer_IsContiguous(&scalar, 'F'), 1);
}

TEST_F(Buffer, IndexSteppingAndStrides)
{
    Ov_ssize_t shape[2] = {2, 3};
    Ov_ssize_t idx[2] = {1, 2};
    // (1, 2) is the last index of a 2x3 shape, so one more step carries out of both positions and
    // wraps to (0, 0).
    _Ov_add_one_to_index_C(2, idx, shape);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 0);
    // Six steps visit every index once in each order and end at zeros.
    std::vector<std::pair<Ov_ssize_t, Ov_ssize_t>> c_order, f_order;
    // In C order the last index moves fastest. The sixth step wraps to zeros, which is also the
    // starting point the Fortran loop relies on.
    for (int k = 0; k < 6; k++) {
        _Ov_add_one_to_index_C(2, idx, shape);
        c_order.push_back({idx[0], idx[1]});
    }
    for (int k = 0; k < 6; k++) {
        _Ov_add_one_to_index_F(2, idx, shape);
        f_order.push_back({idx[0], idx[1]});
    }
    std::vector<std::pair<Ov_ssize_t, Ov_ssize_t>> c_want = {{0, 1}, {0, 2}, {1, 0},
                                                             {1, 1}, {1, 2}, {0, 0}};
    std::vector<std::pair<Ov_ssize_t, Ov_ssize_t>> f_want = {{1, 0}, {0, 1}, {1, 1},
                                                             {0, 2}, {1, 2}, {0, 0}};
    EXPECT_EQ(c_order, c_want);
    EXPECT_EQ(f_order, f_want);

    Ov_ssize_t strides[2];
    // C order builds from the last dimension: 4 bytes per item, then 4 * 3 = 12 per row. Fortran
    // order builds from the first: 4, then 4 * 2 = 8.
    OvBuffer_FillContiguousStrides(2, shape, strides, 4, 'C');
    EXPECT_EQ(strides[0], 12);
    EXPECT_EQ(strides[1], 4);
    OvBuffer_FillContiguousStrides(2, shape, strides, 4, 'F');
    EXPECT_EQ(strides[0], 4);
    EXPECT_EQ(strides[1], 8);
}

TEST_F(Buffer, PointerFollowsSubOffsets)
{
    unsigned char row0[4] = {10, 11, 12, 13}, row1[4] = {20, 21, 22, 23};
    unsigned char *rows[2] = {row0, row1};
    std::vector<Ov_ssize_t> shape = {2, 3};
    // The first dimension steps through a table of row pointers, so its stride is the size of a
    // pointer; the second steps through bytes within a row.
    Ov_ssize_t strides[2] = {sizeof(void *), 1};
    // A sub-offset of zero or more means follow the pointer found there and then add the offset; a
    // negative one means no pointer is followed.
    Ov_ssize_t sub[2] = {1, -1};
    Ov_buffer v = view_of(shape, strides, 1, rows);
    v.suboffsets = sub;
    Ov_ssize_t at[2] = {1, 2};
    // Row 1's pointer, plus its sub-offset 1, plus 2 items.
    EXPECT_EQ(*(unsigned char *)OvBuffer_GetPointer(&v, at), 23);
    at[0] = 0;
    at[1] = 0;
    // Index (0, 0) still lands on 11 and not 10, because the sub-offset skips the first byte of
    // the row.
    EXPECT_EQ(*(unsigned char *)OvBuffer_GetPointer(&v, at), 11);
}

TEST_F(Buffer, ToAndFromContiguous)
{
    // A 2x3 view of bytes laid out column-major: item (i, j) is at 2*j + i.
    unsigned char data[6] = {0, 1, 2, 3, 4, 5};
    std::vector<Ov_ssize_t> shape = {2, 3};
    Ov_ssize_t strides[2] = {1, 2};
    Ov_buffer v = view_of(shape, strides, 1, data);
    // Two bytes more than the view holds, prefilled with a marker, so that a copy running past the
    // sixth byte would show.
    unsigned char out[8];
    memset(out, 0xEE, sizeof out);
    ASSERT_EQ(OvBuffer_ToContiguous(out, &v, 100, 'C'), 0);  // cut to the view's 6 bytes
    EXPECT_EQ(std::vector<int>(out, out + 7), (std::vector<int>{0, 2, 4, 1, 3, 5, 0xEE}));
    // Contiguous in the requested order: one block copy.
    memset(out, 0xEE, sizeof out);
    ASSERT_EQ(OvBuffer_ToContiguous(out, &v, 6, 'F'), 0);
    EXPECT_EQ(std::vector<int>(out, out + 7), (std::vector<int>{0, 1, 2, 3, 4, 5, 0xEE}));

    unsigned char in[6] = {10, 11, 12, 13, 14, 15};
    ASSERT_EQ(OvBuffer_FromContiguous(&v, in, 6, 'C'), 0);
    // Reverses the mapping: in[1] is item (0, 1) in row order and belongs at offset 2 * 1 + 0 = 2,
    // which is where 11 ends up.
    EXPECT_EQ(std::vector<int>(data, data + 6), (std::vector<int>{10, 13, 11, 14, 12, 15}));

    // Two-byte items, five bytes asked for: the element walk copies whole items only, the
    // block copy copies all five.
    uint16_t wide[3] = {0x0102, 0x0304, 0x0506};
    std::vector<Ov_ssize_t> one = {3};
    Ov_ssize_t back[1] = {-2};
    // Walks the array backwards: the view starts at its last element and steps by -2 bytes, so it
    // is not contiguous and must be copied item by item.
    Ov_buffer rv = view_of(one, back, 2, &wide[2]);
    memset(out, 0, sizeof out);
    ASSERT_EQ(OvBuffer_ToContiguous(out, &rv, 5, 'C'), 0);
    uint16_t got[3];
    memcpy(got, out, 6);
    // Five bytes hold two whole two-byte items, so 0x0506 and 0x0304 arrive and the third slot
    // stays zero.
    EXPECT_EQ(got[0], 0x0506);
    EXPECT_EQ(got[1], 0x0304);
    EXPECT_EQ(got[2], 0);
    Ov_ssize_t fwd[1] = {2};
    Ov_buffer fv = view_of(one, fwd, 2, wide);
    memset(out, 0, sizeof out);
    ASSERT_EQ(OvBuffer_ToContiguous(out, &fv, 5, 'C'), 0);
    // The forward view is contiguous, so the block copy also takes the first half of the third
    // item; the sixth byte is untouched.
    EXPECT_EQ(memcmp(out, wide, 5), 0);
    EXPECT_EQ(out[5], 0);

    // An empty view may have no memory at all: nothing is copied either way.
    Ov_buffer empty;
    ASSERT_EQ(OvBuffer_FillInfo(&empty, nullptr, nullptr, 0, 0, OvBUF_SIMPLE), 0);
    EXPECT_EQ(OvBuffer_ToContiguous(out, &empty, 0, 'C'), 0);
    // Three bytes are offered, but the length is cut to the view's 0, so its null memory pointer
    // is not written through.
    EXPECT_EQ(OvBuffer_FromContiguous(&empty, in, 3, 'C'), 0);
}

TEST_F(Buffer, CopyDataBetweenViews)
{
    // Equal shapes, different layouts: item by item.
    Mem *src = mem({2, 3}, {3, 1});
    Mem *dst = mem({2, 3}, {1, 2});
    memset(dst->data, 0, sizeof dst->data);
    ASSERT_EQ(OvObject_CopyData((OvObject *)dst, (OvObject *)src), 0);
    // Item (0, 1) has the value 1 at source offset 1 and belongs at destination offset 2. The
    // seventh byte stays zero, showing that nothing was written beyond the 6 items.
    EXPECT_EQ(std::vector<int>(dst->data, dst->data + 7), (std::vector<int>{0, 3, 1, 4, 2, 5, 0}));
    EXPECT_EQ(src->releases, 1);
    EXPECT_EQ(dst->releases, 1);
    EXPECT_EQ(Ov_REFCNT(src), 1);

    // Both row-major: one block of the source's length.
    Mem *big = mem({4, 4}, {4, 1});
    memset(big->data, 0, sizeof big->data);
    ASSERT_EQ(OvObject_CopyData((OvObject *)big, (OvObject *)src), 0);
    EXPECT_EQ(std::vector<int>(big->data, big->data + 7), (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));

    // The first row has 5 bytes for a source of 6. The other two have exactly 6, so they pass the
    // size test and are refused for their shape.
    struct {
        Mem *dest, *source;
        const char *message;
    } failures[] = {
        {mem({5}, {1}), src, "destination is too small to receive data from source"},
        // Large enough but shaped otherwise and strided: walking it by the source's
        // indices would leave its bounds.
        {mem({6, 1}, {2, 1}), src, "destination and source must have the same shape"},
        {mem({3, 2}, {1, 3}), src, "destination and source must have the same shape"},
    };
    for (auto &c : failures) {
        EXPECT_EQ(OvObject_CopyData((OvObject *)c.dest, (OvObject *)c.source), -1);
        EXPECT_EQ(error_text(OvExc_BufferError), c.message);
        // A refused copy must still release the destination's view, and do so once.
        EXPECT_EQ(c.dest->releases, 1);
    }

    OvObject *five = OvInt_FromLong(5);
    EXPECT_EQ(OvObject_CopyData(five, (OvObject *)src), -1);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "both destination and source must have the buffer interface");
    Ov_buffer v;
    EXPECT_EQ(OvObject_GetBuffer(five, &v, OvBUF_SIMPLE), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "'int' does not have the buffer interface");
    Ov_DECREF(five);
}

TEST_F(Buffer, FillInfoAndRelease)
{
    char bytes[10];
    OvObject *owner = OvString_FromString("owner");
    Ov_buffer v;
    EXPECT_EQ(OvBuffer_FillInfo(&v, owner, bytes, 10, 1, OvBUF_WRITABLE), -1);
    EXPECT_EQ(error_text(OvExc_BufferError), "Object is not writable.");
    // The same arguments succeed with a null view: there is nothing to fill in, and this is
    // decided before the writability check.
    EXPECT_EQ(OvBuffer_FillInfo(nullptr, owner, bytes, 10, 1, OvBUF_WRITABLE), 0);

    EXPECT_EQ(OvBuffer_FillInfo(&v, owner, bytes, 10, 2, OvBUF_WRITABLE), 0);
    EXPECT_EQ(v.readonly, 2);
    OvBuffer_Release(&v);

    Ov_ssize_t before = Ov_REFCNT(owner);
    ASSERT_EQ(OvBuffer_FillInfo(&v, owner, bytes, 10, 0, OvBUF_SIMPLE), 0);
    EXPECT_EQ(Ov_REFCNT(owner), before + 1);
    EXPECT_EQ(v.format, nullptr);
    EXPECT_EQ(v.shape, nullptr);
    EXPECT_EQ(v.strides, nullptr);
    EXPECT_EQ(v.ndim, 1);
    EXPECT_EQ(v.itemsize, 1);
    OvBuffer_Release(&v);
    // A repeated release has no effect; dropping the owner twice would leave the count one below
    // its starting value.
    OvBuffer_Release(&v);
    EXPECT_EQ(Ov_REFCNT(owner), before);

    ASSERT_EQ(OvBuffer_FillInfo(&v, nullptr, bytes, 10, 0, OvBUF_FULL_RO), 0);
    EXPECT_STREQ(v.format, "B");
    // For a one-dimensional byte view the length doubles as the shape and the item size as the
    // stride. The pointers lead into the view struct itself, so a copied struct would still point
    // at the original.
    EXPECT_EQ(v.shape, &v.len);
    EXPECT_EQ(v.strides, &v.itemsize);
    EXPECT_EQ(v.suboffsets, nullptr);
    OvBuffer_Release(&v);
    Ov_DECREF(owner);
}

TEST_F(Buffer, SingleSegmentAccessors)
{
    Mem *m = mem({6}, {1});
    const void *p;
    Ov_ssize_t n;
    ASSERT_EQ(OvObject_AsReadBuffer((OvObject *)m, &p, &n), 0);
    EXPECT_EQ(p, m->data);
    EXPECT_EQ(n, 6);
    const char *cp;
    ASSERT_EQ(OvObject_AsCharBuffer((OvObject *)m, &cp, &n), 0);
    EXPECT_EQ((const void *)cp, m->data);
    void *wp;
    ASSERT_EQ(OvObject_AsWriteBuffer((OvObject *)m, &wp, &n), 0);
    EXPECT_EQ(OvObject_CheckReadBuffer((OvObject *)m), 1);

    m->segments = 2;
    EXPECT_EQ(OvObject_AsReadBuffer((OvObject *)m, &p, &n), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a single-segment buffer object");
    EXPECT_EQ(OvObject_CheckReadBuffer((OvObject *)m), 0);
    // The check answers yes or no and leaves no exception pending, unlike the accessor above,
    // which fails with one set.
    EXPECT_EQ(pending(), nullptr);

    OvObject *five = OvInt_FromLong(5);
    EXPECT_EQ(OvObject_AsCharBuffer(five, &cp, &n), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a string or other character buffer object");
    EXPECT_EQ(OvObject_AsReadBuffer(five, &p, &n), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a readable buffer object");
    EXPECT_EQ(OvObject_AsWriteBuffer(five, &wp, &n), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a writeable buffer object");
    // An int would normally give the TypeError seen above; getting SystemError instead shows that
    // the output pointers are checked before the object.
    EXPECT_EQ(OvObject_AsReadBuffer(five, nullptr, &n), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "null argument to internal routine");
    Ov_DECREF(five);
}

TEST_F(Buffer, IntAndLongParseACharacterBuffer)
{
    Mem *m = mem({3}, {1});
    // Only three bytes are written, and the next one still holds 3 from mem(), not a terminator.
    // The parser therefore has to stop at the reported length.
    memcpy(m->data, "-42", 3);
    OvObject *i = OvNumber_Int((OvObject *)m);
    ASSERT_NE(i, nullptr);
    EXPECT_TRUE(OvInt_CheckExact(i));
    EXPECT_EQ(OvInt_AsLong(i), -42);
    Ov_DECREF(i);
    OvObject *l = OvNumber_Long((OvObject *)m);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(OvLong_CheckExact(l));
    EXPECT_EQ(OvLong_AsLong(l), -42);
    Ov_DECREF(l);

    // Text that does not parse is the parser's error; no single segment is the final TypeError.
    memcpy(m->data, "4x2", 3);
    EXPECT_EQ(OvNumber_Int((OvObject *)m), nullptr);
    EXPECT_EQ(pending(), OvExc_ValueError);
    OvErr_Clear();
    // With two segments the character buffer is refused, so the conversion ends in its general
    // error, which names the argument's type.
    m->segments = 2;
    EXPECT_EQ(OvNumber_Int((OvObject *)m), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "int() argument must be a string or a number, not 'mem'");
    EXPECT_EQ(OvNumber_Long((OvObject *)m), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "long() argument must be a string or a number, not 'mem'");
}
