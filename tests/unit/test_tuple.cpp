// Tuples: the shared empty tuple, free lists, the C API's checks and ownership, resizing,
// untracking, and the type's slots and methods.
#include "seqfixture.h"
#include "internal/sequence.h"
#include <regex>

using namespace seqfix;

namespace {

class TupleTest : public SeqTest {};

bool is_bad_internal_call(const std::string &msg, const char *file)
{
    return std::regex_match(msg, std::regex(std::string("^") + file +
                                            ":[0-9]+: bad argument to internal function$"));
}

OvObject *tuple_of(std::initializer_list<int> values)
{
    OvObject *t = OvTuple_New((Ov_ssize_t)values.size());
    Ov_ssize_t i = 0;
    for (int v : values)
        OvTuple_SET_ITEM(t, i++, new_item(v));
    return t;
}

}  // namespace

TEST_F(TupleTest, Layout)
{
    EXPECT_EQ(OvTuple_Type.tp_basicsize, 24);
    EXPECT_EQ(OvTuple_Type.tp_itemsize, 8);
    EXPECT_EQ(offsetof(OvTupleObject, items), 24u);
    EXPECT_EQ(OvTuple_Type.tp_flags, Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC |
                                         Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_TUPLE_SUBCLASS);
    EXPECT_STREQ(OvTuple_Type.tp_name, "tuple");
}

TEST_F(TupleTest, EmptyTupleIsShared)
{
    OvObject *a = OvTuple_New(0);
    OvObject *b = OvTuple_New(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(OvTuple_Size(a), 0);
    Ov_ssize_t before = Ov_REFCNT(a);
    Ov_DECREF(b);
    EXPECT_EQ(Ov_REFCNT(a), before - 1);
    Ov_DECREF(a);
    // The free list keeps it alive.
    OvObject *c = OvTuple_New(0);
    EXPECT_EQ(c, a);
    Ov_DECREF(c);
}

TEST_F(TupleTest, NewFillsWithNullAndTracks)
{
    OvObject *t = OvTuple_New(5);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Ov_REFCNT(t), 1);
    EXPECT_EQ(Ov_TYPE(t), &OvTuple_Type);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(OvTuple_GET_ITEM(t, i), nullptr);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(t));
    Ov_DECREF(t);
    // A recycled tuple comes back with its slots emptied again.
    OvObject *u = tuple_of({1, 2, 3, 4, 5});
    Ov_DECREF(u);
    OvObject *w = OvTuple_New(5);
    EXPECT_EQ(w, u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(OvTuple_GET_ITEM(w, i), nullptr);
    Ov_DECREF(w);
}

TEST_F(TupleTest, NewRefusesBadSizes)
{
    EXPECT_EQ(OvTuple_New(-1), nullptr);
    EXPECT_TRUE(is_bad_internal_call(take_error(OvExc_SystemError), "Objects\\\\tupleobject"));
    EXPECT_EQ(OvTuple_New(OV_SSIZE_T_MAX / 8 + 1), nullptr);
    take_error(OvExc_MemoryError);
    EXPECT_EQ(OvTuple_New(OV_SSIZE_T_MAX / 8 - 2), nullptr);
    take_error(OvExc_MemoryError);
}

TEST_F(TupleTest, GetItemAndSize)
{
    OvObject *t = tuple_of({10, 20});
    EXPECT_EQ(value_of(OvTuple_GetItem(t, 1)), 20);
    EXPECT_EQ(OvTuple_GetItem(t, 2), nullptr);
    EXPECT_EQ(take_error(OvExc_IndexError), "tuple index out of range");
    EXPECT_EQ(OvTuple_GetItem(t, -1), nullptr);
    EXPECT_EQ(take_error(OvExc_IndexError), "tuple index out of range");
    EXPECT_EQ(OvTuple_Size(t), 2);

    OvObject *notuple = new_item(0);
    EXPECT_EQ(OvTuple_Size(notuple), -1);
    EXPECT_TRUE(is_bad_internal_call(take_error(OvExc_SystemError), "Objects\\\\tupleobject"));
    EXPECT_EQ(OvTuple_GetItem(notuple, 0), nullptr);
    take_error(OvExc_SystemError);
    Ov_DECREF(notuple);
    Ov_DECREF(t);
}

TEST_F(TupleTest, SetItemStealsEvenOnFailure)
{
    OvObject *t = OvTuple_New(2);
    OvObject *a = new_item(1);
    Ov_INCREF(a);
    EXPECT_EQ(OvTuple_SetItem(t, 0, a), 0);
    EXPECT_EQ(Ov_REFCNT(a), 2);
    // Replacing releases the old item.
    OvObject *b = new_item(2);
    EXPECT_EQ(OvTuple_SetItem(t, 0, b), 0);
    EXPECT_EQ(Ov_REFCNT(a), 1);

    OvObject *c = new_item(3);
    Ov_INCREF(c);
    EXPECT_EQ(OvTuple_SetItem(t, 2, c), -1);
    EXPECT_EQ(take_error(OvExc_IndexError), "tuple assignment index out of range");
    EXPECT_EQ(Ov_REFCNT(c), 1);

    // A tuple somebody else can see cannot change.
    Ov_INCREF(t);
    Ov_INCREF(c);
    EXPECT_EQ(OvTuple_SetItem(t, 1, c), -1);
    EXPECT_TRUE(is_bad_internal_call(take_error(OvExc_SystemError), "Objects\\\\tupleobject"));
    EXPECT_EQ(Ov_REFCNT(c), 1);
    EXPECT_EQ(OvTuple_GET_ITEM(t, 1), nullptr);
    Ov_DECREF(t);
    Ov_DECREF(t);
    Ov_DECREF(a);
    Ov_DECREF(c);
    EXPECT_EQ(item_deallocs, 3);
}

TEST_F(TupleTest, PackAndSlice)
{
    OvObject *a = new_item(1), *b = new_item(2), *c = new_item(3);
    OvObject *t = OvTuple_Pack(3, a, b, c);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Ov_REFCNT(a), 2);
    EXPECT_EQ(OvTuple_GET_ITEM(t, 2), c);

    // Whole slices of an exact tuple are the tuple itself.
    OvObject *s = OvTuple_GetSlice(t, -5, 100);
    EXPECT_EQ(s, t);
    Ov_DECREF(s);
    s = OvTuple_GetSlice(t, 1, 3);
    ASSERT_EQ(OvTuple_GET_SIZE(s), 2);
    EXPECT_EQ(OvTuple_GET_ITEM(s, 0), b);
    Ov_DECREF(s);
    s = OvTuple_GetSlice(t, 2, 1);
    EXPECT_EQ(OvTuple_GET_SIZE(s), 0);
    Ov_DECREF(s);
    EXPECT_EQ(OvTuple_GetSlice(a, 0, 1), nullptr);
    take_error(OvExc_SystemError);

    Ov_DECREF(t);
    EXPECT_EQ(Ov_REFCNT(a), 1);
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(c);
}

TEST_F(TupleTest, FreeListsAndClearing)
{
    OvTuple_ClearFreeList();
    OvObject *t1 = tuple_of({1});
    OvObject *t2 = tuple_of({1, 2});
    OvObject *t3 = tuple_of({1, 2});
    OvObject *big = OvTuple_New(20);
    Ov_DECREF(t1);
    Ov_DECREF(t2);
    Ov_DECREF(t3);
    Ov_DECREF(big);  // size 20 is never kept
    EXPECT_EQ(item_deallocs, 5);
    // Last in, first out.
    OvObject *r = OvTuple_New(2);
    EXPECT_EQ(r, t3);
    Ov_DECREF(r);
    EXPECT_EQ(OvTuple_ClearFreeList(), 3);
    EXPECT_EQ(OvTuple_ClearFreeList(), 0);
    // The shared empty tuple survives clearing.
    OvObject *e1 = OvTuple_New(0);
    OvTuple_ClearFreeList();
    OvObject *e2 = OvTuple_New(0);
    EXPECT_EQ(e1, e2);
    Ov_DECREF(e1);
    Ov_DECREF(e2);
}

TEST_F(TupleTest, ResizeGrowsAndShrinks)
{
    OvObject *t = tuple_of({1, 2, 3});
    ASSERT_EQ(_OvTuple_Resize(&t, 6), 0);
    ASSERT_EQ(OvTuple_GET_SIZE(t), 6);
    EXPECT_EQ(value_of(OvTuple_GET_ITEM(t, 2)), 3);
    for (int i = 3; i < 6; i++)
        EXPECT_EQ(OvTuple_GET_ITEM(t, i), nullptr);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(t));
    ASSERT_EQ(_OvTuple_Resize(&t, 2), 0);
    EXPECT_EQ(OvTuple_GET_SIZE(t), 2);
    EXPECT_EQ(item_deallocs, 1);  // the third item went with the shrink
    EXPECT_EQ(_OvTuple_Resize(&t, 2), 0);
    Ov_DECREF(t);
    EXPECT_EQ(item_deallocs, 3);

    // The shared empty tuple is replaced, never resized.
    OvObject *e = OvTuple_New(0);
    OvObject *keep = e;
    Ov_INCREF(keep);
    ASSERT_EQ(_OvTuple_Resize(&e, 4), 0);
    EXPECT_NE(e, keep);
    EXPECT_EQ(OvTuple_GET_SIZE(e), 4);
    EXPECT_EQ(OvTuple_GET_SIZE(keep), 0);
    Ov_DECREF(e);
    Ov_DECREF(keep);
}

TEST_F(TupleTest, ResizeRefusesSharedTuples)
{
    OvObject *t = tuple_of({1, 2});
    Ov_INCREF(t);
    OvObject *p = t;
    EXPECT_EQ(_OvTuple_Resize(&p, 5), -1);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(is_bad_internal_call(take_error(OvExc_SystemError), "Objects\\\\tupleobject"));
    EXPECT_EQ(Ov_REFCNT(t), 1);  // the reference given was released
    Ov_DECREF(t);

    OvObject *notuple = new_item(1);
    Ov_INCREF(notuple);
    p = notuple;
    EXPECT_EQ(_OvTuple_Resize(&p, 1), -1);
    EXPECT_EQ(p, nullptr);
    take_error(OvExc_SystemError);
    EXPECT_EQ(Ov_REFCNT(notuple), 1);
    Ov_DECREF(notuple);

    // A negative size is misuse too, never a write before the items.
    p = tuple_of({1, 2});
    EXPECT_EQ(_OvTuple_Resize(&p, -1), -1);
    EXPECT_EQ(p, nullptr);
    take_error(OvExc_SystemError);
    EXPECT_EQ(item_deallocs, 5);

    p = nullptr;
    EXPECT_EQ(_OvTuple_Resize(&p, 1), -1);
    take_error(OvExc_SystemError);
}

TEST_F(TupleTest, ResizeFailureReleasesEverything)
{
    OvObject *t = tuple_of({1, 2});
    EXPECT_EQ(_OvTuple_Resize(&t, OV_SSIZE_T_MAX / 4), -1);
    EXPECT_EQ(t, nullptr);
    take_error(OvExc_MemoryError);
    EXPECT_EQ(item_deallocs, 2);
}

TEST_F(TupleTest, MaybeUntrack)
{
    // Items that cannot take part in a cycle: untracked.
    OvObject *t = tuple_of({1, 2});
    _OvTuple_MaybeUntrack(t);
    EXPECT_FALSE(_OvObject_GC_IS_TRACKED(t));

    // A tuple still being filled stays tracked.
    OvObject *partial = OvTuple_New(2);
    OvTuple_SET_ITEM(partial, 0, new_item(1));
    _OvTuple_MaybeUntrack(partial);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(partial));

    // An untracked exact tuple inside does not keep the outer one tracked; a list does.
    OvObject *outer = OvTuple_Pack(1, t);
    _OvTuple_MaybeUntrack(outer);
    EXPECT_FALSE(_OvObject_GC_IS_TRACKED(outer));
    OvObject *l = OvList_New(0);
    OvObject *withlist = OvTuple_Pack(2, t, l);
    _OvTuple_MaybeUntrack(withlist);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(withlist));

    // Other objects are left alone.
    _OvTuple_MaybeUntrack(l);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(l));

    Ov_DECREF(withlist);
    Ov_DECREF(l);
    Ov_DECREF(outer);
    Ov_DECREF(partial);
    Ov_DECREF(t);
}

TEST_F(TupleTest, DeallocReleasesItemsLastFirst)
{
    std::vector<int> order;
    on_item_dealloc = [&](ItemObject *o) { order.push_back(o->value); };
    OvObject *t = tuple_of({1, 2, 3});
    Ov_DECREF(t);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

TEST_F(TupleTest, TraverseVisitsLastFirstAndStops)
{
    OvObject *t = tuple_of({1, 2, 3});
    std::vector<int> seen;
    auto visit = [](OvObject *o, void *arg) -> int {
        auto *v = (std::vector<int> *)arg;
        v->push_back(value_of(o));
        return v->size() == 2 ? 7 : 0;
    };
    EXPECT_EQ(OvTuple_Type.tp_traverse(t, visit, &seen), 7);
    EXPECT_EQ(seen, (std::vector<int>{3, 2}));
    Ov_DECREF(t);
}

TEST_F(TupleTest, SequenceTupleFromIterators)
{
    // No length: starts with 10 slots, grows to 25, trimmed to the count.
    for (int n : {0, 1, 10, 25, 26, 100}) {
        OvObject *it = new_iter(n);
        OvObject *t = OvSequence_Tuple(it);
        ASSERT_NE(t, nullptr) << n;
        ASSERT_EQ(OvTuple_GET_SIZE(t), n);
        for (int i = 0; i < n; i++)
            EXPECT_EQ(value_of(OvTuple_GET_ITEM(t, i)), i);
        Ov_DECREF(t);
        Ov_DECREF(it);
    }
    EXPECT_EQ(item_deallocs, 162);

    // An error midway releases the partial tuple.
    item_deallocs = 0;
    OvObject *it = new_iter(10, 3);
    EXPECT_EQ(OvSequence_Tuple(it), nullptr);
    EXPECT_EQ(take_error(OvExc_ValueError), "iterator broke");
    EXPECT_EQ(item_deallocs, 3);
    Ov_DECREF(it);

    // Exact tuples are returned themselves, exact lists converted.
    OvObject *t = tuple_of({1});
    OvObject *same = OvSequence_Tuple(t);
    EXPECT_EQ(same, t);
    Ov_DECREF(same);
    Ov_DECREF(t);
    OvObject *l = make_list({4, 5});
    OvObject *fromlist = OvSequence_Tuple(l);
    ASSERT_EQ(OvTuple_GET_SIZE(fromlist), 2);
    EXPECT_EQ(OvTuple_GET_ITEM(fromlist, 1), OvList_GET_ITEM(l, 1));
    Ov_DECREF(fromlist);
    Ov_DECREF(l);

    OvObject *item = new_item(1);
    EXPECT_EQ(OvSequence_Tuple(item), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "'item' object is not iterable");
    Ov_DECREF(item);
    EXPECT_EQ(OvSequence_Tuple(nullptr), nullptr);
    EXPECT_EQ(take_error(OvExc_SystemError), "null argument to internal routine");
}
