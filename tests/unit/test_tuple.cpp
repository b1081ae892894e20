// Tuples: the shared empty tuple, free lists, the C API's checks and ownership, resizing,
// untracking, and the type's slots and methods.
#include "seqfixture.h"
#include "internal/sequence.h"
#include <regex>

using namespace seqfix;

namespace {

class TupleTest : public SeqTest {};

// The line number in the message is matched by a pattern, so moving the check inside its source
// file does not fail the tests. The file argument goes into the expression unescaped, which is why
// callers write four backslashes: the string literal holds two, and the expression reads those as
// one literal backslash.
bool is_bad_internal_call(const std::string &msg, const char *file)
{
    return std::regex_match(msg, std::regex(std::string("^") + file +
                                            ":[0-9]+: bad argument to internal function$"));
}

// Each new_item reference passes to its slot through OvTuple_SET_ITEM, so the tuple becomes the
// only owner and releasing it releases the items; the item_deallocs counts below rely on this.
// With an empty list the loop does not run and the result is the shared empty tuple.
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
    // The items start exactly where tp_basicsize ends, so n items reach up to byte 24 + 8 * n;
    // five items end at byte 64.
    EXPECT_EQ(offsetof(OvTupleObject, items), 24u);
    // The flags are compared as a whole, so an extra flag fails here as surely as a missing one.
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
    // Only the change from this count is checked, because the free list holds a reference besides
    // the two taken here.
    Ov_ssize_t before = Ov_REFCNT(a);
    // Both names stand for one object, so the release made through b shows in the count read
    // through a.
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
    // All five slots are still null at this point, so deallocation has to accept slots that were
    // not filled.
    Ov_DECREF(t);
    // A recycled tuple comes back with its slots emptied again.
    OvObject *u = tuple_of({1, 2, 3, 4, 5});
    // This releases the five items and puts the memory on the free list for size 5, where the next
    // request of that size finds it.
    Ov_DECREF(u);
    OvObject *w = OvTuple_New(5);
    // The equal address proves that the memory was recycled; without this check the null slots
    // below could simply come from a fresh block.
    EXPECT_EQ(w, u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(OvTuple_GET_ITEM(w, i), nullptr);
    Ov_DECREF(w);
}

TEST_F(TupleTest, NewRefusesBadSizes)
{
    EXPECT_EQ(OvTuple_New(-1), nullptr);
    EXPECT_TRUE(is_bad_internal_call(take_error(OvExc_SystemError), "Objects\\\\tupleobject"));
    // OV_SSIZE_T_MAX / 8 is 2^60 - 1, so this asks for 2^60 slots of 8 bytes. That is 2^63 bytes,
    // one more than OV_SSIZE_T_MAX, and the multiplication alone overflows.
    EXPECT_EQ(OvTuple_New(OV_SSIZE_T_MAX / 8 + 1), nullptr);
    take_error(OvExc_MemoryError);
    // Here the slots alone still fit: (2^60 - 3) * 8 is 2^63 - 24. Adding the 24 bytes before the
    // items gives 2^63, so the check must count the header as well as the slots.
    EXPECT_EQ(OvTuple_New(OV_SSIZE_T_MAX / 8 - 2), nullptr);
    take_error(OvExc_MemoryError);
}

TEST_F(TupleTest, GetItemAndSize)
{
    OvObject *t = tuple_of({10, 20});
    // OvTuple_GetItem lends its result: the tuple keeps the reference, so nothing is released
    // here.
    EXPECT_EQ(value_of(OvTuple_GetItem(t, 1)), 20);
    EXPECT_EQ(OvTuple_GetItem(t, 2), nullptr);
    EXPECT_EQ(take_error(OvExc_IndexError), "tuple index out of range");
    // The C function does not count negative indexes from the end, unlike the subscript slot
    // tested further down, where -1 gives the last item.
    EXPECT_EQ(OvTuple_GetItem(t, -1), nullptr);
    EXPECT_EQ(take_error(OvExc_IndexError), "tuple index out of range");
    EXPECT_EQ(OvTuple_Size(t), 2);

    OvObject *notuple = new_item(0);
    // A size cannot be negative, so -1 can mark the error.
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
    // The extra reference keeps the item alive after the tuple takes the first one, so that its
    // count can still be read.
    Ov_INCREF(a);
    EXPECT_EQ(OvTuple_SetItem(t, 0, a), 0);
    // One reference belongs to the test and one to slot 0. OvTuple_SetItem took over the one
    // passed in and added none.
    EXPECT_EQ(Ov_REFCNT(a), 2);
    // Replacing releases the old item.
    OvObject *b = new_item(2);
    EXPECT_EQ(OvTuple_SetItem(t, 0, b), 0);
    EXPECT_EQ(Ov_REFCNT(a), 1);

    OvObject *c = new_item(3);
    Ov_INCREF(c);
    // Index 2 is one past the end of a tuple of two. The call still uses up the reference it was
    // given, so the count of c falls from 2 to 1.
    EXPECT_EQ(OvTuple_SetItem(t, 2, c), -1);
    EXPECT_EQ(take_error(OvExc_IndexError), "tuple assignment index out of range");
    EXPECT_EQ(Ov_REFCNT(c), 1);

    // A tuple somebody else can see cannot change.
    Ov_INCREF(t);
    // The failed call above used up one reference to c, so another is needed for the next call to
    // take.
    Ov_INCREF(c);
    EXPECT_EQ(OvTuple_SetItem(t, 1, c), -1);
    EXPECT_TRUE(is_bad_internal_call(take_error(OvExc_SystemError), "Objects\\\\tupleobject"));
    EXPECT_EQ(Ov_REFCNT(c), 1);
    EXPECT_EQ(OvTuple_GET_ITEM(t, 1), nullptr);
    // Two references are out on t, its own and the one added to make it shared, so it takes two
    // releases to free it.
    Ov_DECREF(t);
    Ov_DECREF(t);
    Ov_DECREF(a);
    Ov_DECREF(c);
    // The three are a and c, released just above, and b, whose only reference was in slot 0 and
    // went with the tuple.
    EXPECT_EQ(item_deallocs, 3);
}

TEST_F(TupleTest, PackAndSlice)
{
    OvObject *a = new_item(1), *b = new_item(2), *c = new_item(3);
    OvObject *t = OvTuple_Pack(3, a, b, c);
    ASSERT_NE(t, nullptr);
    // OvTuple_Pack takes references of its own, unlike OvTuple_SetItem, so the caller still has to
    // release a, b and c.
    EXPECT_EQ(Ov_REFCNT(a), 2);
    EXPECT_EQ(OvTuple_GET_ITEM(t, 2), c);

    // Whole slices of an exact tuple are the tuple itself.
    OvObject *s = OvTuple_GetSlice(t, -5, 100);
    // The bounds are clamped before the comparison: -5 becomes 0 and 100 becomes 3, which covers
    // the whole tuple.
    EXPECT_EQ(s, t);
    Ov_DECREF(s);
    s = OvTuple_GetSlice(t, 1, 3);
    ASSERT_EQ(OvTuple_GET_SIZE(s), 2);
    EXPECT_EQ(OvTuple_GET_ITEM(s, 0), b);
    Ov_DECREF(s);
    // An upper bound below the lower one gives an empty slice, not an error.
    s = OvTuple_GetSlice(t, 2, 1);
    EXPECT_EQ(OvTuple_GET_SIZE(s), 0);
    Ov_DECREF(s);
    EXPECT_EQ(OvTuple_GetSlice(a, 0, 1), nullptr);
    take_error(OvExc_SystemError);

    Ov_DECREF(t);
    // Only the test's reference is left, so neither the tuple nor any of the slices leaked one.
    EXPECT_EQ(Ov_REFCNT(a), 1);
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(c);
}

TEST_F(TupleTest, FreeListsAndClearing)
{
    // Tuples left over from earlier work would change the count expected from the later clearing,
    // so the lists are emptied first.
    OvTuple_ClearFreeList();
    OvObject *t1 = tuple_of({1});
    OvObject *t2 = tuple_of({1, 2});
    OvObject *t3 = tuple_of({1, 2});
    OvObject *big = OvTuple_New(20);
    Ov_DECREF(t1);
    Ov_DECREF(t2);
    Ov_DECREF(t3);
    Ov_DECREF(big);  // size 20 is never kept
    // t1 held one item and t2 and t3 two each, which makes 1 + 2 + 2 = 5. The big tuple held only
    // null slots and adds none.
    EXPECT_EQ(item_deallocs, 5);
    // Last in, first out.
    OvObject *r = OvTuple_New(2);
    // t2 was released before t3, so t3 lies on top of the list for size 2.
    EXPECT_EQ(r, t3);
    Ov_DECREF(r);
    // The three are t1 from the list for size 1 and t2 and t3 from the list for size 2; r was t3
    // and has just gone back.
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
    // The tuple is passed by address because growing may move it. Any other copy of the old
    // pointer must not be used afterwards.
    ASSERT_EQ(_OvTuple_Resize(&t, 6), 0);
    ASSERT_EQ(OvTuple_GET_SIZE(t), 6);
    EXPECT_EQ(value_of(OvTuple_GET_ITEM(t, 2)), 3);
    for (int i = 3; i < 6; i++)
        EXPECT_EQ(OvTuple_GET_ITEM(t, i), nullptr);
    // The collector has to know the tuple at the address it has now, so a resized tuple must be
    // tracked when the call returns.
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(t));
    ASSERT_EQ(_OvTuple_Resize(&t, 2), 0);
    EXPECT_EQ(OvTuple_GET_SIZE(t), 2);
    EXPECT_EQ(item_deallocs, 1);  // the third item went with the shrink
    EXPECT_EQ(_OvTuple_Resize(&t, 2), 0);
    Ov_DECREF(t);
    // One item went with the shrink and the remaining two go with the tuple.
    EXPECT_EQ(item_deallocs, 3);

    // The shared empty tuple is replaced, never resized.
    OvObject *e = OvTuple_New(0);
    OvObject *keep = e;
    // The resize uses up the reference held in e, so keep needs its own to stay valid for the
    // comparisons below.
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
    // A second reference makes the tuple shared. The resize takes the one in p, and t can still be
    // read after the failure.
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
    // The new size equals 1 to stay a valid size, so only the wrong type can be the cause of the
    // failure.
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
    // Two items came from t, one is the object that was not a tuple, and two came from the tuple
    // given the negative size.
    EXPECT_EQ(item_deallocs, 5);

    // With a null tuple there is nothing to release, and the call has to report the misuse without
    // reading through the pointer.
    p = nullptr;
    EXPECT_EQ(_OvTuple_Resize(&p, 1), -1);
    take_error(OvExc_SystemError);
}

TEST_F(TupleTest, ResizeFailureReleasesEverything)
{
    OvObject *t = tuple_of({1, 2});
    // OV_SSIZE_T_MAX / 4 is 2^61 - 1 slots, or 2^64 - 8 bytes, far beyond what a signed 64-bit
    // size can hold.
    EXPECT_EQ(_OvTuple_Resize(&t, OV_SSIZE_T_MAX / 4), -1);
    // The failed call took the reference and cleared the pointer, so the caller has nothing left
    // to release.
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
    // Slot 1 is still null and could later receive anything, even an object that leads back to
    // this tuple. The item in slot 0 would not keep it tracked by itself.
    _OvTuple_MaybeUntrack(partial);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(partial));

    // An untracked exact tuple inside does not keep the outer one tracked; a list does.
    OvObject *outer = OvTuple_Pack(1, t);
    // This depends on t having been untracked above: the inner tuple is judged by its present
    // state.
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
    // The hook writes into the local vector by reference, so the tuple must be released while the
    // vector is still in scope.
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
        // Any result other than 0 must end the traversal. The second visit returns 7, so the item
        // with value 1 is not reached.
        return v->size() == 2 ? 7 : 0;
    };
    // The visitor's own 7 has to come back unchanged, since the caller uses it to tell why the
    // traversal stopped.
    EXPECT_EQ(OvTuple_Type.tp_traverse(t, visit, &seen), 7);
    EXPECT_EQ(seen, (std::vector<int>{3, 2}));
    Ov_DECREF(t);
}

TEST_F(TupleTest, SequenceTupleFromIterators)
{
    // No length: starts with 10 slots, grows to 25, trimmed to the count.
    for (int n : {0, 1, 10, 25, 26, 100}) {
        // The counts sit on the edges of the growth: 10 fills the first block exactly, 25 fills
        // the second, and 26 forces another growth.
        OvObject *it = new_iter(n);
        OvObject *t = OvSequence_Tuple(it);
        ASSERT_NE(t, nullptr) << n;
        ASSERT_EQ(OvTuple_GET_SIZE(t), n);
        for (int i = 0; i < n; i++)
            EXPECT_EQ(value_of(OvTuple_GET_ITEM(t, i)), i);
        Ov_DECREF(t);
        Ov_DECREF(it);
    }
    // The sum 0 + 1 + 10 + 25 + 26 + 100 is 162, so no item outlived its tuple, whichever way the
    // slots had grown.
    EXPECT_EQ(item_deallocs, 162);

    // An error midway releases the partial tuple.
    item_deallocs = 0;
    OvObject *it = new_iter(10, 3);
    EXPECT_EQ(OvSequence_Tuple(it), nullptr);
    EXPECT_EQ(take_error(OvExc_ValueError), "iterator broke");
    // The iterator fails after giving three items, and those three must be released along with the
    // unfinished tuple.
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
    // Only the container is new; the items are the same objects, each with one more reference.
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

namespace {

// A tuple subclass laid out as tuple, filled in by SetUp from tuple's own slots.
OvTypeObject SubTuple_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "subtuple",
    .tp_basicsize = sizeof(OvTupleObject) - sizeof(OvObject *),
    .tp_itemsize = sizeof(OvObject *),
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_TUPLE_SUBCLASS,
    .tp_base = &OvTuple_Type,
    .tp_free = OvObject_GC_Del,
};

// Every call allocates a new object, even for n = 0, so an empty subclass instance differs from
// the shared empty tuple.
OvObject *subtuple_alloc(OvTypeObject *type, Ov_ssize_t n)
{
    OvObject *o = (OvObject *)_OvObject_GC_NewVar(type, n);
    // The slots must be null before the object is tracked, because from then on the collector may
    // visit them and would follow whatever bytes they held.
    memset(((OvTupleObject *)o)->items, 0, (size_t)n * sizeof(OvObject *));
    OvObject_GC_Track(o);
    return o;
}

// Gives the tests a subclass that runs tuple's own slot functions, so that any difference in the
// results comes from the type check inside them. SetUp copies the slots by hand, as nothing here
// calls OvType_Ready on the subclass; only tp_alloc is different, since its instances come from
// subtuple_alloc.
class TupleTypeTest : public SeqTest {
protected:
    void SetUp() override
    {
        SeqTest::SetUp();
        SubTuple_Type.tp_dealloc = OvTuple_Type.tp_dealloc;
        SubTuple_Type.tp_repr = OvTuple_Type.tp_repr;
        SubTuple_Type.tp_as_sequence = OvTuple_Type.tp_as_sequence;
        SubTuple_Type.tp_as_mapping = OvTuple_Type.tp_as_mapping;
        SubTuple_Type.tp_iter = OvTuple_Type.tp_iter;
        SubTuple_Type.tp_alloc = subtuple_alloc;
        SubTuple_Type.tp_new = OvTuple_Type.tp_new;
        SubTuple_Type.tp_methods = OvTuple_Type.tp_methods;
    }

    OvObject *subtuple_of(std::initializer_list<Ov_long> values)
    {
        OvObject *t = subtuple_alloc(&SubTuple_Type, (Ov_ssize_t)values.size());
        Ov_ssize_t i = 0;
        for (Ov_long v : values)
            OvTuple_SET_ITEM(t, i++, OvInt_FromLong(v));
        return t;
    }

    // Uses up the key, so callers can build it within the call. The objects inside a slice still
    // belong to the caller, who has to release them.
    static OvObject *subscript(OvObject *t, OvObject *key)
    {
        OvObject *r = OvTuple_Type.tp_as_mapping->mp_subscript(t, key);
        Ov_DECREF(key);
        return r;
    }

    // Uses up args, so a tuple handed in must not be touched afterwards unless the caller holds
    // another reference. The type is passed separately, which lets tuple's tp_new build a subclass
    // instance.
    static OvObject *construct(OvTypeObject *type, OvObject *args)
    {
        OvObject *r = OvTuple_Type.tp_new(type, args, nullptr);
        Ov_DECREF(args);
        return r;
    }
};

}  // namespace

TEST_F(TupleTypeTest, Hash)
{
    OvObject *e = OvTuple_New(0);
    // The exact value is pinned, as is the one for (1, 2) below, so a change in how the items are
    // combined shows at once.
    EXPECT_EQ(OvTuple_Type.tp_hash(e), 3527539);
    Ov_DECREF(e);
    OvObject *t = ints({1, 2});
    EXPECT_EQ(OvTuple_Type.tp_hash(t), 1299869600);
    Ov_DECREF(t);
    // Nested tuples hash through their items.
    OvObject *inner = ints({1, 2});
    OvObject *outer = OvTuple_Pack(2, inner, inner);
    Ov_long h = OvTuple_Type.tp_hash(outer);
    // The value -1 is kept for errors, so a successful hash must not produce it.
    EXPECT_NE(h, -1);
    EXPECT_EQ(h, OvTuple_Type.tp_hash(outer));
    Ov_DECREF(outer);
    OvObject *l = OvList_New(0);
    OvObject *withlist = OvTuple_Pack(2, inner, l);
    // One item that cannot be hashed makes the whole tuple fail, with the item's own error.
    EXPECT_EQ(OvTuple_Type.tp_hash(withlist), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "unhashable type: 'list'");
    Ov_DECREF(withlist);
    Ov_DECREF(l);
    Ov_DECREF(inner);
}

TEST_F(TupleTypeTest, ReprAndPrint)
{
    struct Case {
        OvObject *t;
        const char *text;
    } cases[] = {
        {OvTuple_New(0), "()"},
        {ints({1}), "(1,)"},
        {ints({1, 2}), "(1, 2)"},
        {ints({-5, 10, 300}), "(-5, 10, 300)"},
    };
    for (Case &c : cases) {
        EXPECT_EQ(repr_of(c.t), c.text);
        EXPECT_EQ(print_of(c.t), c.text);
        Ov_DECREF(c.t);
    }
    OvObject *inner = ints({1});
    OvObject *l = OvList_New(0);
    OvObject *str = OvString_FromString("x");
    OvObject *outer = OvTuple_Pack(3, inner, l, str);
    // The outer tuple took its own reference, so the string lives on until outer is released.
    Ov_DECREF(str);
    // Items appear by their repr, hence the quotes around x, and the inner tuple keeps its
    // trailing comma.
    EXPECT_EQ(repr_of(outer), "((1,), [], 'x')");
    Ov_DECREF(outer);
    Ov_DECREF(l);
    Ov_DECREF(inner);
}

TEST_F(TupleTypeTest, ExactTuplesAreShared)
{
    OvObject *t = ints({1, 2, 3});
    OvSequenceMethods *sq = OvTuple_Type.tp_as_sequence;
    // The upper bound is clamped to the size 3, so this counts as a whole slice.
    OvObject *r = sq->sq_slice(t, 0, OV_SSIZE_T_MAX);
    EXPECT_EQ(r, t);
    Ov_DECREF(r);
    r = subscript(t, OvSlice_New(nullptr, nullptr, nullptr));
    EXPECT_EQ(r, t);
    Ov_DECREF(r);
    OvObject *lo = I(0), *hi = I(3);
    r = subscript(t, OvSlice_New(lo, hi, nullptr));
    EXPECT_EQ(r, t);
    Ov_DECREF(r);
    Ov_DECREF(lo);
    Ov_DECREF(hi);
    r = sq->sq_repeat(t, 1);
    EXPECT_EQ(r, t);
    Ov_DECREF(r);
    // The args tuple is gone when construct returns, so the result must carry a reference of its
    // own.
    r = construct(&OvTuple_Type, OvTuple_Pack(1, t));
    EXPECT_EQ(r, t);
    Ov_DECREF(r);

    // A subclass instance gives new exact tuples with the same items.
    OvObject *s = subtuple_of({1, 2, 3});
    // These are the same four operations that returned t itself above. Returning s here would let
    // a subclass instance pass for an exact tuple.
    OvObject *results[] = {
        sq->sq_slice(s, 0, 3),
        subscript(s, OvSlice_New(nullptr, nullptr, nullptr)),
        sq->sq_repeat(s, 1),
        construct(&OvTuple_Type, OvTuple_Pack(1, s)),
    };
    for (OvObject *x : results) {
        ASSERT_NE(x, nullptr);
        EXPECT_NE(x, s);
        EXPECT_TRUE(OvTuple_CheckExact(x));
        ASSERT_EQ(OvTuple_GET_SIZE(x), 3);
        EXPECT_EQ(OvTuple_GET_ITEM(x, 2), OvTuple_GET_ITEM(s, 2));
        Ov_DECREF(x);
    }
    // An empty subclass instance repeats to the shared empty tuple.
    OvObject *es = subtuple_of({});
    OvObject *e = OvTuple_New(0);
    // Three times no items is still size 0, so the answer is the shared tuple and not es.
    r = sq->sq_repeat(es, 3);
    EXPECT_EQ(r, e);
    Ov_DECREF(r);
    // Constructing the subclass copies into an instance of it.
    r = construct(&SubTuple_Type, OvTuple_Pack(1, t));
    EXPECT_EQ(Ov_TYPE(r), &SubTuple_Type);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 1), OvTuple_GET_ITEM(t, 1));
    Ov_DECREF(r);
    Ov_DECREF(e);
    Ov_DECREF(es);
    Ov_DECREF(s);
    Ov_DECREF(t);
}

TEST_F(TupleTypeTest, RepeatAndConcat)
{
    OvSequenceMethods *sq = OvTuple_Type.tp_as_sequence;
    OvObject *t = ints({1, 2});
    OvObject *e = OvTuple_New(0);
    // A negative count is treated as zero instead of being refused.
    for (Ov_ssize_t n : {0, -5}) {
        OvObject *r = sq->sq_repeat(t, n);
        EXPECT_EQ(r, e);
        Ov_DECREF(r);
    }
    OvObject *r = sq->sq_repeat(t, 3);
    EXPECT_EQ(repr_of(r), "(1, 2, 1, 2, 1, 2)");
    Ov_DECREF(r);
    // OV_SSIZE_T_MAX / 2 + 1 is 2^62, and two items repeated that often make 2^63, one more than
    // the largest size.
    EXPECT_EQ(sq->sq_repeat(t, OV_SSIZE_T_MAX / 2 + 1), nullptr);
    take_error(OvExc_MemoryError);

    OvObject *u = ints({3});
    r = sq->sq_concat(t, u);
    EXPECT_EQ(repr_of(r), "(1, 2, 3)");
    Ov_DECREF(r);
    // No shortcut for empty operands: always a new tuple.
    r = sq->sq_concat(t, e);
    EXPECT_NE(r, t);
    Ov_DECREF(r);
    OvObject *l = int_list({3});
    EXPECT_EQ(sq->sq_concat(t, l), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "can only concatenate tuple (not \"list\") to tuple");
    Ov_DECREF(l);
    Ov_DECREF(u);
    Ov_DECREF(e);
    Ov_DECREF(t);
}

TEST_F(TupleTypeTest, Subscripts)
{
    OvObject *t = ints({10, 20, 30, 40, 50});
    EXPECT_EQ(int_value(subscript(t, I(-1))), 50);
    EXPECT_EQ(int_value(subscript(t, I(0))), 10);
    // These are the nearest indexes outside five items: 5 is one past the last, and -6 + 5 is
    // still -1.
    for (Ov_long bad : {5, -6}) {
        EXPECT_EQ(subscript(t, I(bad)), nullptr);
        EXPECT_EQ(take_error(OvExc_IndexError), "tuple index out of range");
    }
    EXPECT_EQ(subscript(t, OvString_FromString("a")), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "tuple indices must be integers, not str");
    OvObject *pair = ints({1, 2});
    EXPECT_EQ(subscript(pair, I(-3)), nullptr);
    EXPECT_EQ(take_error(OvExc_IndexError), "tuple index out of range");
    // The size is added once, so -2 + 2 gives index 0; the -3 above ends at -1 and is refused.
    EXPECT_EQ(int_value(subscript(pair, I(-2))), 1);
    // A long index beyond the Ov_ssize_t range is an IndexError.
    EXPECT_EQ(subscript(pair, OvLong_FromString("100000000000000000000000", nullptr, 10)), nullptr);
    take_error(OvExc_IndexError);
    Ov_DECREF(pair);

    // In the third case the indexes run 3, 1 and stop before 0, giving 40 and 20. In the fourth,
    // -2 becomes 3. In the last, start 4 already lies past stop 1 for a forward step, so nothing
    // is taken.
    struct Case {
        OvObject *start, *stop, *step;
        const char *text;
    } cases[] = {
        {nullptr, nullptr, I(-1), "(50, 40, 30, 20, 10)"},
        {nullptr, nullptr, I(2), "(10, 30, 50)"},
        {I(3), I(0), I(-2), "(40, 20)"},
        {I(-2), nullptr, nullptr, "(40, 50)"},
        {I(4), I(1), nullptr, "()"},
    };
    for (Case &c : cases) {
        OvObject *r = subscript(t, OvSlice_New(c.start, c.stop, c.step));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(repr_of(r), c.text);
        Ov_DECREF(r);
        // The slice had its own references, so these still belong to the test. Parts left null in
        // the table need the variant that accepts null.
        Ov_XDECREF(c.start);
        Ov_XDECREF(c.stop);
        Ov_XDECREF(c.step);
    }
    OvObject *zero = I(0);
    EXPECT_EQ(subscript(t, OvSlice_New(nullptr, nullptr, zero)), nullptr);
    EXPECT_EQ(take_error(OvExc_ValueError), "slice step cannot be zero");
    Ov_DECREF(zero);
    OvObject *a = OvString_FromString("a");
    EXPECT_EQ(subscript(t, OvSlice_New(a, nullptr, nullptr)), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError),
              "slice indices must be integers or None or have an __index__ method");
    Ov_DECREF(a);
    Ov_DECREF(t);
}

TEST_F(TupleTypeTest, RichComparison)
{
    OvRichCmpFunc cmp = OvTuple_Type.tp_richcompare;
    // The first differing pair decides, and the sizes count only when there is none. So (1, 3) is
    // greater than (1, 2, 9) although it is shorter, while (1, 2) is less than (1, 2, 3).
    struct Case {
        OvObject *a, *b;
        int op;
        bool expect;
    } cases[] = {
        {ints({1, 2}), ints({1, 2, 3}), Ov_LT, true},
        {ints({1, 2}), ints({1, 2, 3}), Ov_EQ, false},
        {ints({1, 3}), ints({1, 2, 9}), Ov_GT, true},
        {ints({1, 3}), ints({1, 2, 9}), Ov_NE, true},
        {ints({1, 2}), ints({1, 2}), Ov_EQ, true},
        {ints({1, 2}), ints({1, 2}), Ov_LE, true},
        {ints({1, 2}), ints({1, 2}), Ov_GT, false},
        {ints({}), ints({}), Ov_GE, true},
        {ints({2}), ints({10}), Ov_LT, true},
    };
    for (Case &c : cases) {
        OvObject *r = cmp(c.a, c.b, c.op);
        // The results are the shared True and False objects, so comparing pointers is enough.
        EXPECT_EQ(r, c.expect ? Ov_True : Ov_False) << repr_of(c.a) << " op " << c.op;
        Ov_XDECREF(r);
        Ov_DECREF(c.a);
        Ov_DECREF(c.b);
    }
    OvObject *t = ints({1});
    OvObject *l = int_list({1});
    OvObject *r = cmp(t, l, Ov_EQ);
    // A list is left undecided rather than unequal, which lets the caller try other ways to
    // compare the two.
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_DECREF(r);
    Ov_DECREF(l);

    // Identical items are equal without a call.
    OvObject *x = new_item(1);
    OvObject *p = OvTuple_Pack(2, x, x), *q = OvTuple_Pack(2, x, x);
    r = cmp(p, q, Ov_EQ);
    EXPECT_EQ(r, Ov_True);
    // Both tuples hold the same object x, so a compare call counted here would mean that the
    // identity shortcut was lost.
    EXPECT_EQ(item_compares, 0);
    Ov_DECREF(r);
    Ov_DECREF(p);
    Ov_DECREF(q);
    Ov_DECREF(x);
    Ov_DECREF(t);
}

TEST_F(TupleTypeTest, ContainsIndexCount)
{
    OvObject *t = ints({1, 2, 3, 2});
    OvSequenceMethods *sq = OvTuple_Type.tp_as_sequence;
    OvObject *two = I(2), *four = I(4);
    EXPECT_EQ(sq->sq_contains(t, two), 1);
    EXPECT_EQ(sq->sq_contains(t, four), 0);
    OvObject *args = OvTuple_Pack(1, two);
    EXPECT_EQ(int_value(call_method(t, "count", args)), 2);
    Ov_DECREF(args);

    // Each args tuple is value, start, stop, and the table runs on (1, 2, 3, 2). A start of -1
    // means 3, so 3 is not found but 2 is, at position 3. Results count from the front of the
    // tuple, not from start, and -100 is clamped to 0.
    struct Case {
        OvObject *args;
        Ov_long expect;  // -1: ValueError
    } cases[] = {
        {ints({3}), 2},
        {ints({3, -1}), -1},
        {ints({2, -1}), 3},
        {ints({2, 2}), 3},
        {ints({1, 1}), -1},
        {ints({2, 0, 1}), -1},
        {ints({2, -100, 100}), 1},
        {ints({4}), -1},
    };
    for (Case &c : cases) {
        OvObject *r = call_method(t, "index", c.args);
        if (c.expect >= 0) {
            EXPECT_EQ(int_value(r), c.expect) << repr_of(c.args);
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(take_error(OvExc_ValueError), "tuple.index(x): x not in tuple");
        }
        Ov_DECREF(c.args);
    }
    OvObject *three = I(3);
    OvObject *pair = ints({1, 2});
    // Unlike a slice, index does not accept None as a bound, and its message differs from the
    // slice one for that reason.
    args = OvTuple_Pack(2, three, Ov_None);
    EXPECT_EQ(call_method(pair, "index", args), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError),
              "slice indices must be integers or have an __index__ method");
    Ov_DECREF(args);
    // (1, 2, 3).index(3, -1)
    OvObject *t3 = ints({1, 2, 3});
    args = ints({3, -1});
    EXPECT_EQ(int_value(call_method(t3, "index", args)), 2);
    Ov_DECREF(args);
    args = ints({2, 0, 1});
    EXPECT_EQ(call_method(pair, "index", args), nullptr);
    EXPECT_EQ(take_error(OvExc_ValueError), "tuple.index(x): x not in tuple");
    Ov_DECREF(args);
    Ov_DECREF(t3);
    Ov_DECREF(pair);
    Ov_DECREF(three);
    Ov_DECREF(two);
    Ov_DECREF(four);
    Ov_DECREF(t);
}

TEST_F(TupleTypeTest, IteratorAndLengthHint)
{
    OvObject *t = ints({7, 8});
    OvObject *it = OvTuple_Type.tp_iter(t);
    ASSERT_NE(it, nullptr);
    EXPECT_STREQ(Ov_TYPE(it)->tp_name, "tupleiterator");
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(it));
    OvObject *self = Ov_TYPE(it)->tp_iter(it);
    EXPECT_EQ(self, it);
    Ov_DECREF(self);
    std::vector<Ov_long> hints, values;
    for (;;) {
        // The hint is read before each step, so two items give three readings: 2, 1, and 0 just
        // before the step that ends the loop.
        hints.push_back(int_value(call_method(it, "__length_hint__")));
        OvObject *v = Ov_TYPE(it)->tp_iternext(it);
        if (v == nullptr)
            break;
        values.push_back(int_value(v));
    }
    // A null result without an error set means the end of the items; a failure would have left an
    // error behind.
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    EXPECT_EQ(values, (std::vector<Ov_long>{7, 8}));
    EXPECT_EQ(hints, (std::vector<Ov_long>{2, 1, 0}));
    // Exhausted for good: the tuple was released.
    EXPECT_EQ(Ov_REFCNT(t), 1);
    // The iterator no longer has a tuple to read, so another step must end quietly again.
    EXPECT_EQ(Ov_TYPE(it)->tp_iternext(it), nullptr);
    EXPECT_EQ(int_value(call_method(it, "__length_hint__")), 0);
    Ov_DECREF(it);

    OvObject *x = new_item(0);
    EXPECT_EQ(OvTuple_Type.tp_iter(x), nullptr);
    take_error(OvExc_SystemError);
    Ov_DECREF(x);
    Ov_DECREF(t);
}

TEST_F(TupleTypeTest, ConstructionAndNewArgs)
{
    OvObject *empty = OvTuple_New(0);
    OvObject *r = construct(&OvTuple_Type, OvTuple_New(0));
    EXPECT_EQ(r, empty);
    Ov_DECREF(r);
    OvObject *it = new_iter(3);
    r = construct(&OvTuple_Type, OvTuple_Pack(1, it));
    Ov_DECREF(it);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvTuple_GET_SIZE(r), 3);
    Ov_DECREF(r);
    OvObject *two = ints({1, 2});
    // construct releases its args, so the variable must not be used or released after this line.
    EXPECT_EQ(construct(&OvTuple_Type, two), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "tuple() takes at most 1 argument (2 given)");

    // The argument may be given by its keyword.
    OvObject *kw = OvDict_New();
    OvObject *src = ints({4, 5});
    OvDict_SetItemString(kw, "sequence", src);
    OvObject *noargs = OvTuple_New(0);
    r = OvTuple_Type.tp_new(&OvTuple_Type, noargs, kw);
    EXPECT_EQ(r, src);
    Ov_XDECREF(r);
    // The dictionary is used again for the wrong keyword, and a leftover entry would change the
    // number of arguments.
    OvDict_Clear(kw);
    OvDict_SetItemString(kw, "iterable", src);
    EXPECT_EQ(OvTuple_Type.tp_new(&OvTuple_Type, noargs, kw), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError),
              "'iterable' is an invalid keyword argument for this function");
    OvObject *args = OvTuple_Pack(1, src);
    // One positional and one keyword argument make two. The count is reported although the keyword
    // is wrong as well, so it is checked first.
    EXPECT_EQ(OvTuple_Type.tp_new(&OvTuple_Type, args, kw), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "tuple() takes at most 1 argument (2 given)");
    Ov_DECREF(args);
    Ov_DECREF(noargs);
    Ov_DECREF(src);
    Ov_DECREF(kw);

    OvObject *t = ints({1, 2});
    r = call_method(t, "__getnewargs__");
    ASSERT_EQ(OvTuple_GET_SIZE(r), 1);
    // An exact tuple cannot change once others hold it, so it is handed out itself and not copied.
    EXPECT_EQ(OvTuple_GET_ITEM(r, 0), t);
    Ov_DECREF(r);
    OvObject *s = subtuple_of({1, 2});
    r = call_method(s, "__getnewargs__");
    // This pointer is borrowed from r, so it must not be used after r is released.
    OvObject *plain = OvTuple_GET_ITEM(r, 0);
    EXPECT_TRUE(OvTuple_CheckExact(plain));
    EXPECT_EQ(repr_of(plain), "(1, 2)");
    Ov_DECREF(r);
    Ov_DECREF(s);
    Ov_DECREF(t);
    Ov_DECREF(empty);
}
