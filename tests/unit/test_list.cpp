// Lists: the growth rule, the free list, the C API's checks and ownership, slice assignment
// and its release order, extension, and the type's slots and methods.
#include "seqfixture.h"
#include "internal/sequence.h"

using namespace seqfix;

namespace {

class ListTest : public SeqTest {};

// An unchecked cast that lets the tests look at the items and allocated fields directly.
OvListObject *L(OvObject *o) { return (OvListObject *)o; }

}  // namespace

TEST_F(ListTest, Layout)
{
    EXPECT_EQ(sizeof(OvListObject), 40u);
    EXPECT_EQ(OvList_Type.tp_basicsize, 40);
    // The item size is 0 because the items live in a separate array. The object itself is 24 bytes
    // of header plus an 8-byte array pointer and an 8-byte capacity, 40 in total.
    EXPECT_EQ(OvList_Type.tp_itemsize, 0);
    EXPECT_EQ(offsetof(OvListObject, items), 24u);
    EXPECT_EQ(offsetof(OvListObject, allocated), 32u);
    EXPECT_EQ(OvList_Type.tp_flags, Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC |
                                        Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_LIST_SUBCLASS);
}

TEST_F(ListTest, NewAndFreeList)
{
    OvObject *e = OvList_New(0);
    ASSERT_NE(e, nullptr);
    // An empty list owns no array at all; the first append has to allocate one.
    EXPECT_EQ(L(e)->items, nullptr);
    EXPECT_EQ(L(e)->allocated, 0);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(e));
    OvObject *l = OvList_New(3);
    EXPECT_EQ(OvList_Size(l), 3);
    EXPECT_EQ(L(l)->allocated, 3);
    // The slots of a new list start out null, and the caller has to fill them before the list is
    // used as an ordinary one.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(OvList_GET_ITEM(l, i), nullptr);
    Ov_DECREF(l);
    // The list object is reused, its array is not.
    OvObject *again = OvList_New(0);
    // The list freed last is handed out first. Keeping e alive until here leaves l as the most
    // recently freed one.
    EXPECT_EQ(again, l);
    EXPECT_EQ(L(again)->items, nullptr);
    EXPECT_EQ(Ov_REFCNT(again), 1);
    Ov_DECREF(again);
    Ov_DECREF(e);
    OvList_Fini();

    // A negative size counts as a bad call and gives SystemError, while a size too large to
    // express in bytes gives MemoryError: OV_SSIZE_T_MAX / 8 + 1 pointers of 8 bytes exceed the
    // largest Ov_ssize_t.
    EXPECT_EQ(OvList_New(-1), nullptr);
    take_error(OvExc_SystemError);
    EXPECT_EQ(OvList_New(OV_SSIZE_T_MAX / 8 + 1), nullptr);
    take_error(OvExc_MemoryError);
}

// Appends one shared item 80 times and notes each change of capacity. When size n no longer fits,
// the new capacity is n + (n >> 3) + 3 for n below 9 and n + (n >> 3) + 6 from there on. For
// example, n = 5 gives 5 + 0 + 3 = 8, and n = 17 gives 17 + 2 + 6 = 25.
TEST_F(ListTest, GrowthRule)
{
    OvObject *l = OvList_New(0);
    std::vector<Ov_ssize_t> caps;
    OvObject *x = new_item(0);
    for (int i = 0; i < 80; i++) {
        Ov_ssize_t before = L(l)->allocated;
        ASSERT_EQ(OvList_Append(l, x), 0);
        if (L(l)->allocated != before)
            caps.push_back(L(l)->allocated);
    }
    EXPECT_EQ(caps, (std::vector<Ov_ssize_t>{4, 8, 16, 25, 35, 46, 58, 72, 88}));
    // Shrinking reallocates only below half the capacity.
    ASSERT_EQ(OvList_SetSlice(l, 44, 80, nullptr), 0);
    EXPECT_EQ(L(l)->allocated, 88);
    ASSERT_EQ(OvList_SetSlice(l, 43, 44, nullptr), 0);
    EXPECT_EQ(OvList_GET_SIZE(l), 43);
    EXPECT_EQ(L(l)->allocated, 43 + (43 >> 3) + 6);
    Ov_DECREF(l);
    // The list held one reference per slot to the same item, so a count of 1 shows that the slots
    // dropped by shrinking and those dropped with the list were both released.
    EXPECT_EQ(Ov_REFCNT(x), 1);
    Ov_DECREF(x);
}

TEST_F(ListTest, ItemAccess)
{
    OvObject *l = make_list({1, 2});
    EXPECT_EQ(value_of(OvList_GetItem(l, 1)), 2);
    EXPECT_EQ(OvList_GetItem(l, 2), nullptr);
    EXPECT_EQ(take_error(OvExc_IndexError), "list index out of range");
    // The C function does not count negative indexes from the end; -1 is simply out of range.
    EXPECT_EQ(OvList_GetItem(l, -1), nullptr);
    EXPECT_EQ(take_error(OvExc_IndexError), "list index out of range");

    OvObject *v = new_item(7);
    // OvList_SetItem takes over the caller's reference even when it fails. The extra reference is
    // there to be consumed, which leaves v alive with a count of 1 to check afterwards.
    Ov_INCREF(v);
    EXPECT_EQ(OvList_SetItem(l, 2, v), -1);
    EXPECT_EQ(take_error(OvExc_IndexError), "list assignment index out of range");
    EXPECT_EQ(Ov_REFCNT(v), 1);
    Ov_INCREF(v);
    EXPECT_EQ(OvList_SetItem(l, 0, v), 0);
    // The old item at index 0 was owned by the list alone, so replacing it frees it.
    EXPECT_EQ(item_deallocs, 1);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{7, 2}));

    OvObject *notlist = new_item(0);
    Ov_INCREF(v);
    EXPECT_EQ(OvList_SetItem(notlist, 0, v), -1);
    take_error(OvExc_SystemError);
    // One reference is the test's own and the other is held by slot 0 of l; the third, passed to
    // the failed call, was released by it.
    EXPECT_EQ(Ov_REFCNT(v), 2);
    EXPECT_EQ(OvList_Size(notlist), -1);
    take_error(OvExc_SystemError);
    EXPECT_EQ(OvList_Append(l, nullptr), -1);
    take_error(OvExc_SystemError);
    EXPECT_EQ(OvList_Append(notlist, v), -1);
    take_error(OvExc_SystemError);
    EXPECT_EQ(OvList_Insert(l, 0, nullptr), -1);
    take_error(OvExc_SystemError);
    Ov_DECREF(notlist);
    Ov_DECREF(v);
    Ov_DECREF(l);
}

TEST_F(ListTest, Insert)
{
    OvObject *l = make_list({1, 2, 3});
    // Negative positions count from the end and insert before that item: with three items, -1
    // becomes 2, in front of the 3. Positions still out of range are clamped, -100 to 0 and 100 to
    // 3.
    struct Case {
        Ov_ssize_t where;
        std::vector<int> expect;
    } cases[] = {
        {0, {9, 1, 2, 3}}, {1, {1, 9, 2, 3}}, {3, {1, 2, 3, 9}},   {100, {1, 2, 3, 9}},
        {-1, {1, 2, 9, 3}}, {-3, {9, 1, 2, 3}}, {-100, {9, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        // Each case works on a fresh copy, so an earlier insertion cannot shift the positions of a
        // later one.
        OvObject *copy = OvList_GetSlice(l, 0, 3);
        OvObject *v = new_item(9);
        ASSERT_EQ(OvList_Insert(copy, c.where, v), 0);
        EXPECT_EQ(values_of_list(copy), c.expect) << c.where;
        // Unlike OvList_SetItem, OvList_Insert adds its own reference, so the caller still has to
        // release v.
        Ov_DECREF(v);
        Ov_DECREF(copy);
    }
    Ov_DECREF(l);
}

TEST_F(ListTest, DeleteReleasesOnlyWhenConsistent)
{
    OvObject *a = make_list({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    std::vector<Ov_ssize_t> sizes_seen;
    // Freeing an item can run arbitrary code that looks at the list. The callback records the size
    // visible at that moment: it is 7 for all three items, so the list had already shrunk from 10
    // before the first release.
    on_item_dealloc = [&](ItemObject *) { sizes_seen.push_back(OvList_GET_SIZE(a)); };
    OvObject *empty = OvList_New(0);
    // Assigning an empty list has the same effect as passing null: the range is deleted.
    ASSERT_EQ(OvList_SetSlice(a, 2, 5, empty), 0);
    EXPECT_EQ(sizes_seen, (std::vector<Ov_ssize_t>{7, 7, 7}));
    EXPECT_EQ(values_of_list(a), (std::vector<int>{0, 1, 5, 6, 7, 8, 9}));
    // The callback refers to local variables, so it is removed before further items are freed.
    on_item_dealloc = nullptr;

    // Deleting everything frees the item array.
    ASSERT_EQ(OvList_SetSlice(a, 0, OvList_GET_SIZE(a), nullptr), 0);
    EXPECT_EQ(OvList_GET_SIZE(a), 0);
    EXPECT_EQ(L(a)->items, nullptr);
    EXPECT_EQ(L(a)->allocated, 0);
    // Three items went with the first slice and seven with the second.
    EXPECT_EQ(item_deallocs, 10);
    Ov_DECREF(empty);
    Ov_DECREF(a);
}

TEST_F(ListTest, SliceAssignment)
{
    struct Case {
        Ov_ssize_t lo, hi;
        std::vector<int> value;  // empty with del = true deletes
        bool del;
        std::vector<int> expect;
    } cases[] = {
        {5, 2, {9}, false, {0, 1, 2, 3, 4, 9, 5, 6}},       // an empty slice inserts before lo
        {1, 3, {7, 8, 9}, false, {0, 7, 8, 9, 3, 4, 5, 6}},  // grows
        {1, 6, {9}, false, {0, 9, 6}},                       // shrinks
        {-5, 2, {9}, false, {9, 2, 3, 4, 5, 6}},             // bounds are clamped
        {7, 100, {8, 9}, false, {0, 1, 2, 3, 4, 5, 6, 8, 9}},
        {0, 7, {}, true, {}},
        {2, 4, {}, true, {0, 1, 4, 5, 6}},
        {0, 0, {}, false, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        OvObject *a = make_list({0, 1, 2, 3, 4, 5, 6});
        // The deleting cases pass null and have an empty value list, so the loop below does not
        // append to a null list.
        OvObject *v = c.del ? nullptr : make_list({});
        for (int x : c.value) {
            OvObject *it = new_item(x);
            OvList_Append(v, it);
            Ov_DECREF(it);
        }
        ASSERT_EQ(OvList_SetSlice(a, c.lo, c.hi, v), 0);
        EXPECT_EQ(values_of_list(a), c.expect) << c.lo << ":" << c.hi;
        Ov_XDECREF(v);
        Ov_DECREF(a);
    }

    // Replacing more than eight items goes through a temporary block.
    OvObject *a = OvList_New(0);
    for (int i = 0; i < 20; i++) {
        OvObject *it = new_item(i);
        OvList_Append(a, it);
        Ov_DECREF(it);
    }
    // A tuple serves as the source here, and it holds its own reference to item 0, which ends up
    // in the list twice.
    OvObject *t = OvTuple_Pack(1, OvList_GET_ITEM(a, 0));
    // The cases above have freed items as well, so the counter restarts for this check.
    item_deallocs = 0;
    ASSERT_EQ(OvList_SetSlice(a, 1, 19, t), 0);
    EXPECT_EQ(values_of_list(a), (std::vector<int>{0, 0, 19}));
    // Items 1 to 18 leave the list and nothing else holds them; items 0 and 19 survive.
    EXPECT_EQ(item_deallocs, 18);
    Ov_DECREF(t);
    Ov_DECREF(a);
}

TEST_F(ListTest, SliceAssignmentFromItselfAndIterables)
{
    OvObject *a = make_list({1, 2, 3});
    // Source and target are the same list, so its items have to be copied before any of them are
    // moved.
    ASSERT_EQ(OvList_SetSlice(a, 0, 3, a), 0);
    EXPECT_EQ(values_of_list(a), (std::vector<int>{1, 2, 3}));
    // The range 1:1 is empty, so the whole old list [1, 2, 3] is inserted after the first item and
    // nothing is removed.
    ASSERT_EQ(OvList_SetSlice(a, 1, 1, a), 0);
    EXPECT_EQ(values_of_list(a), (std::vector<int>{1, 1, 2, 3, 2, 3}));

    // Any iterable is read into a list first.
    OvObject *it = new_iter(2);
    // The range at index 6 is the end of the list, so the iterator's items 0 and 1 are appended.
    ASSERT_EQ(OvList_SetSlice(a, 6, 6, it), 0);
    EXPECT_EQ(values_of_list(a), (std::vector<int>{1, 1, 2, 3, 2, 3, 0, 1}));
    Ov_DECREF(it);

    OvObject *five = new_item(5);
    // The conversion fails before the list is touched, and its message is specific to slice
    // assignment, unlike the one that extending gives for the same kind of object.
    EXPECT_EQ(OvList_SetSlice(a, 1, 2, five), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "can only assign an iterable");
    EXPECT_EQ(OvList_GET_SIZE(a), 8);
    Ov_DECREF(five);

    // An iterator's own error passes through; the list is unchanged.
    it = new_iter(5, 2);
    // The iterator yields two items and then raises. They were collected in a temporary list, so
    // none of them reach a.
    EXPECT_EQ(OvList_SetSlice(a, 0, 1, it), -1);
    EXPECT_EQ(take_error(OvExc_ValueError), "iterator broke");
    EXPECT_EQ(OvList_GET_SIZE(a), 8);
    Ov_DECREF(it);
    Ov_DECREF(a);
}

TEST_F(ListTest, ExtendAppendAndClear)
{
    OvObject *a = make_list({1, 2});
    // Extending by itself copies the items it had before.
    OvObject *r = _OvList_ExtendMethod(L(a), a);
    ASSERT_EQ(r, Ov_None);
    Ov_DECREF(r);
    EXPECT_EQ(values_of_list(a), (std::vector<int>{1, 2, 1, 2}));

    // From an iterator without a length: room for 8 is made, then trimmed.
    OvObject *it = new_iter(3);
    r = _OvList_Extend(L(a), it);
    ASSERT_EQ(r, Ov_None);
    Ov_DECREF(r);
    EXPECT_EQ(values_of_list(a), (std::vector<int>{1, 2, 1, 2, 0, 1, 2}));
    // Seven items after trimming give a capacity of 7 + 0 + 3 = 10 by the growth rule.
    EXPECT_EQ(L(a)->allocated, 10);
    Ov_DECREF(it);

    // Items read before an error stay.
    it = new_iter(30, 20);
    EXPECT_EQ(_OvList_ExtendMethod(L(a), it), nullptr);
    EXPECT_EQ(take_error(OvExc_ValueError), "iterator broke");
    // The 7 items already present plus the 20 read before the error make 27. Slice assignment, by
    // contrast, leaves the list unchanged when an iterator fails.
    EXPECT_EQ(OvList_GET_SIZE(a), 27);
    Ov_DECREF(it);

    OvObject *x = new_item(0);
    EXPECT_EQ(_OvList_ExtendMethod(L(a), x), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "'item' object is not iterable");
    Ov_DECREF(x);

    // Clearing empties the list before releasing, and may see it refilled.
    std::vector<Ov_ssize_t> seen;
    // Records the size seen during each release; the expected 0 means the list is already empty
    // when the first item goes away.
    on_item_dealloc = [&](ItemObject *) { seen.push_back(OvList_GET_SIZE(a)); };
    item_deallocs = 0;
    EXPECT_EQ(_OvList_Clear(L(a)), 0);
    on_item_dealloc = nullptr;
    EXPECT_EQ(L(a)->items, nullptr);
    EXPECT_EQ(item_deallocs, 25);  // two items appeared twice
    for (Ov_ssize_t s : seen)
        EXPECT_EQ(s, 0);

    Ov_DECREF(a);
}

TEST_F(ListTest, SequenceFastAndList)
{
    OvObject *l = make_list({1});
    // A list or tuple comes back as the same object with one more reference, so the result is
    // released in the same way as a newly built list.
    OvObject *same = OvSequence_Fast(l, "msg");
    EXPECT_EQ(same, l);
    Ov_DECREF(same);
    OvObject *t = OvTuple_New(0);
    same = OvSequence_Fast(t, "msg");
    EXPECT_EQ(same, t);
    Ov_DECREF(same);
    Ov_DECREF(t);

    OvObject *it = new_iter(4);
    OvObject *fast = OvSequence_Fast(it, "msg");
    ASSERT_NE(fast, nullptr);
    EXPECT_TRUE(OvList_CheckExact(fast));
    EXPECT_EQ(values_of_list(fast), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(value_of(OvSequence_Fast_GET_ITEM(fast, 3)), 3);
    Ov_DECREF(fast);
    Ov_DECREF(it);

    OvObject *x = new_item(0);
    // The given message replaces the usual text of the TypeError for an object that cannot be
    // iterated.
    EXPECT_EQ(OvSequence_Fast(x, "exactly this message"), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "exactly this message");
    Ov_DECREF(x);

    // A new list every time, also for lists.
    OvObject *copy = OvSequence_List(l);
    EXPECT_NE(copy, l);
    EXPECT_EQ(values_of_list(copy), (std::vector<int>{1}));
    Ov_DECREF(copy);
    EXPECT_EQ(OvSequence_List(nullptr), nullptr);
    EXPECT_EQ(take_error(OvExc_SystemError), "null argument to internal routine");
    Ov_DECREF(l);
}

TEST_F(ListTest, AsTupleAndReverse)
{
    OvObject *l = make_list({1, 2, 3, 4});
    OvObject *t = OvList_AsTuple(l);
    ASSERT_EQ(OvTuple_GET_SIZE(t), 4);
    EXPECT_EQ(OvTuple_GET_ITEM(t, 0), OvList_GET_ITEM(l, 0));
    // The tuple shares the items with the list and adds its own reference to each, hence 2.
    EXPECT_EQ(Ov_REFCNT(OvList_GET_ITEM(l, 0)), 2);
    Ov_DECREF(t);
    EXPECT_EQ(OvList_Reverse(l), 0);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{4, 3, 2, 1}));
    // With an odd length the middle item stays where it is.
    OvObject *odd = make_list({1, 2, 3});
    OvList_Reverse(odd);
    EXPECT_EQ(values_of_list(odd), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(OvList_AsTuple(nullptr), nullptr);
    take_error(OvExc_SystemError);
    // The tuple is assigned inside the call so that it can be released afterwards; being a tuple,
    // it is refused with SystemError.
    EXPECT_EQ(OvList_Reverse(t = OvTuple_New(0)), -1);
    take_error(OvExc_SystemError);
    Ov_DECREF(t);
    Ov_DECREF(odd);
    Ov_DECREF(l);
}

TEST_F(ListTest, ConcatAndRepeat)
{
    // The slots are called directly, so the results and errors are those of the list type, without
    // the fallbacks of the general operators.
    OvSequenceMethods *sq = OvList_Type.tp_as_sequence;
    OvObject *a = make_list({1, 2});
    OvObject *b = make_list({3});
    OvObject *c = sq->sq_concat(a, b);
    EXPECT_EQ(values_of_list(c), (std::vector<int>{1, 2, 3}));
    Ov_DECREF(c);
    OvObject *t = OvTuple_New(0);
    EXPECT_EQ(sq->sq_concat(a, t), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "can only concatenate list (not \"tuple\") to list");
    Ov_DECREF(t);

    OvObject *r = sq->sq_repeat(a, 3);
    EXPECT_EQ(values_of_list(r), (std::vector<int>{1, 2, 1, 2, 1, 2}));
    Ov_DECREF(r);
    r = sq->sq_repeat(b, 4);
    EXPECT_EQ(values_of_list(r), (std::vector<int>{3, 3, 3, 3}));
    // Repeating copies pointers and not objects: one reference from b plus four from the result
    // give 5.
    EXPECT_EQ(Ov_REFCNT(OvList_GET_ITEM(b, 0)), 5);
    Ov_DECREF(r);
    // A count of zero or below is no error; it gives an empty list without an array.
    for (Ov_ssize_t n : {0, -5}) {
        r = sq->sq_repeat(a, n);
        EXPECT_EQ(OvList_GET_SIZE(r), 0);
        EXPECT_EQ(L(r)->items, nullptr);
        Ov_DECREF(r);
    }
    // Two items times OV_SSIZE_T_MAX / 2 + 1 is one more than the largest size, so the
    // multiplication would overflow.
    EXPECT_EQ(sq->sq_repeat(a, OV_SSIZE_T_MAX / 2 + 1), nullptr);
    take_error(OvExc_MemoryError);

    // In place: by 1 and by 0.
    r = sq->sq_inplace_repeat(a, 1);
    EXPECT_EQ(r, a);
    Ov_DECREF(r);
    r = sq->sq_inplace_repeat(a, 2);
    EXPECT_EQ(r, a);
    EXPECT_EQ(values_of_list(a), (std::vector<int>{1, 2, 1, 2}));
    Ov_DECREF(r);
    // Repeating by 0 clears the list and frees its array, so the concatenation below starts from
    // an empty list.
    r = sq->sq_inplace_repeat(a, 0);
    EXPECT_EQ(OvList_GET_SIZE(a), 0);
    EXPECT_EQ(L(a)->items, nullptr);
    Ov_DECREF(r);

    r = sq->sq_inplace_concat(a, b);
    EXPECT_EQ(r, a);
    EXPECT_EQ(values_of_list(a), (std::vector<int>{3}));
    Ov_DECREF(r);
    Ov_DECREF(a);
    Ov_DECREF(b);
}

TEST_F(ListTest, ItemSlots)
{
    OvSequenceMethods *sq = OvList_Type.tp_as_sequence;
    OvObject *a = make_list({1, 2, 3});
    // The slot returns a new reference, while OvList_GetItem returns a borrowed one that must not
    // be released.
    OvObject *v = sq->sq_item(a, 2);
    EXPECT_EQ(value_of(v), 3);
    Ov_DECREF(v);
    EXPECT_EQ(sq->sq_item(a, 3), nullptr);
    EXPECT_EQ(take_error(OvExc_IndexError), "list index out of range");

    OvObject *x = new_item(9);
    EXPECT_EQ(sq->sq_ass_item(a, 3, x), -1);
    EXPECT_EQ(take_error(OvExc_IndexError), "list assignment index out of range");
    EXPECT_EQ(sq->sq_ass_item(a, 0, x), 0);
    // The slot adds its own reference and leaves the caller's alone, in contrast to
    // OvList_SetItem, which consumes it.
    EXPECT_EQ(Ov_REFCNT(x), 2);
    // A null value deletes the item and moves the later ones down: [9, 2, 3] becomes [9, 3]. The
    // two freed items are the replaced 1 and the deleted 2.
    EXPECT_EQ(sq->sq_ass_item(a, 1, nullptr), 0);
    EXPECT_EQ(values_of_list(a), (std::vector<int>{9, 3}));
    EXPECT_EQ(item_deallocs, 2);
    Ov_DECREF(x);
    Ov_DECREF(a);
}

namespace {

class ListTypeTest : public SeqTest {};

// Builds an argument tuple that takes over the references passed in. Releasing the tuple therefore
// releases the arguments, and callers must not release them separately.
OvObject *args_of(std::initializer_list<OvObject *> objs)
{
    OvObject *t = OvTuple_New((Ov_ssize_t)objs.size());
    Ov_ssize_t i = 0;
    for (OvObject *o : objs)
        OvTuple_SET_ITEM(t, i++, o);  // takes the reference
    return t;
}

}  // namespace

TEST_F(ListTypeTest, SizeofFollowsCapacity)
{
    OvObject *l = OvList_New(0);
    EXPECT_EQ(int_value(call_method(l, "__sizeof__")), 40);
    std::vector<Ov_long> sizes;
    for (int i = 0; i < 9; i++) {
        OvObject *args = args_of({I(i)});
        OvObject *r = call_method(l, "append", args);
        EXPECT_EQ(r, Ov_None);
        Ov_XDECREF(r);
        Ov_DECREF(args);
        sizes.push_back(int_value(call_method(l, "__sizeof__")));
    }
    // The size is 40 bytes plus 8 per allocated slot, used or not. The first append gives 4 slots
    // (72), the fifth 8 (104) and the ninth 16 (168).
    EXPECT_EQ(sizes[0], 72);
    EXPECT_EQ(sizes[4], 104);
    EXPECT_EQ(sizes[8], 168);
    Ov_DECREF(l);
}

TEST_F(ListTypeTest, ReprAndPrint)
{
    struct Case {
        OvObject *l;
        const char *text;
    } cases[] = {
        {int_list({}), "[]"},
        {int_list({1}), "[1]"},
        {int_list({1, 2, -3}), "[1, 2, -3]"},
    };
    for (Case &c : cases) {
        EXPECT_EQ(repr_of(c.l), c.text);
        // Printing to a stream and building the repr are checked separately, since they have to
        // give the same text.
        EXPECT_EQ(print_of(c.l), c.text);
        Ov_DECREF(c.l);
    }
    // A list holding itself.
    OvObject *a = OvList_New(0);
    OvList_Append(a, a);
    // The inner list is recognized as being under way already and is written as [...], which ends
    // the recursion.
    EXPECT_EQ(repr_of(a), "[[...]]");
    EXPECT_EQ(print_of(a), "[[...]]");
    OvObject *t = OvTuple_Pack(2, a, a);
    // The second occurrence is written out in full again, because the mark for a is removed once
    // its first repr is done.
    EXPECT_EQ(repr_of(t), "([[...]], [[...]])");
    Ov_DECREF(t);
    // The list holds a reference to itself, so a plain release would leave its count at 1.
    // Clearing it first breaks the cycle.
    _OvList_Clear((OvListObject *)a);
    Ov_DECREF(a);
}

TEST_F(ListTypeTest, RichComparison)
{
    OvRichCmpFunc cmp = OvList_Type.tp_richcompare;
    // Different sizes decide == and != without comparing items.
    OvObject *a = make_list({1, 2}), *b = make_list({1, 2, 3});
    OvObject *r = cmp(a, b, Ov_EQ);
    EXPECT_EQ(r, Ov_False);
    Ov_DECREF(r);
    r = cmp(a, b, Ov_NE);
    EXPECT_EQ(r, Ov_True);
    Ov_DECREF(r);
    EXPECT_EQ(item_compares, 0);
    // Ordering has to look at the items: 1 and 1, then 2 and 2, make two comparisons, after which
    // the shorter list counts as less.
    r = cmp(a, b, Ov_LT);
    EXPECT_EQ(r, Ov_True);
    Ov_DECREF(r);
    EXPECT_EQ(item_compares, 2);
    OvObject *c = make_list({1, 5});
    // The first difference, 5 against 2, decides before the lengths matter, so the shorter list is
    // the greater one here.
    r = cmp(c, b, Ov_GT);
    EXPECT_EQ(r, Ov_True);
    Ov_DECREF(r);
    r = cmp(c, a, Ov_EQ);
    EXPECT_EQ(r, Ov_False);
    Ov_DECREF(r);
    OvObject *t = OvTuple_New(0);
    // Another type gives NotImplemented and no error, which leaves the other operand a chance to
    // answer.
    r = cmp(a, t, Ov_EQ);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_DECREF(r);
    Ov_DECREF(t);
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(c);

    OvObject *e = OvList_New(0);
    // A hash of -1 signals an error, so a pending exception has to go with it.
    EXPECT_EQ(OvList_Type.tp_hash(e), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "unhashable type: 'list'");
    Ov_DECREF(e);
}

TEST_F(ListTypeTest, IndexCountRemoveContains)
{
    OvObject *l = int_list({1, 2, 3, 2});
    OvObject *args = args_of({I(3)});
    EXPECT_EQ(int_value(call_method(l, "index", args)), 2);
    Ov_DECREF(args);
    // The start -2 means index 2 in a list of four, so the search skips the 2 at index 1 and finds
    // the one at index 3.
    args = args_of({I(2), I(-2)});
    EXPECT_EQ(int_value(call_method(l, "index", args)), 3);
    Ov_DECREF(args);
    // The stop is exclusive: 3 sits at index 2, just outside the range from 0 to 2.
    args = args_of({I(3), I(0), I(2)});
    EXPECT_EQ(call_method(l, "index", args), nullptr);
    EXPECT_EQ(take_error(OvExc_ValueError), "3 is not in list");
    Ov_DECREF(args);
    OvObject *pair = int_list({1, 2});
    args = args_of({I(3)});
    EXPECT_EQ(call_method(pair, "index", args), nullptr);
    EXPECT_EQ(take_error(OvExc_ValueError), "3 is not in list");
    Ov_DECREF(args);

    args = args_of({I(2)});
    EXPECT_EQ(int_value(call_method(l, "count", args)), 2);
    EXPECT_EQ(OvList_Type.tp_as_sequence->sq_contains(l, OvTuple_GET_ITEM(args, 0)), 1);
    OvObject *r = call_method(l, "remove", args);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    // Just the first match is removed; the second 2 stays at the end.
    EXPECT_EQ(repr_of(l), "[1, 3, 2]");
    Ov_DECREF(args);
    OvObject *one = int_list({1});
    args = args_of({I(2)});
    EXPECT_EQ(call_method(one, "remove", args), nullptr);
    EXPECT_EQ(take_error(OvExc_ValueError), "list.remove(x): x not in list");
    // A missing item gives 0; it is not an error, unlike in index and remove.
    EXPECT_EQ(OvList_Type.tp_as_sequence->sq_contains(one, OvTuple_GET_ITEM(args, 0)), 0);
    Ov_DECREF(args);
    Ov_DECREF(one);
    Ov_DECREF(pair);
    Ov_DECREF(l);
}

TEST_F(ListTypeTest, Pop)
{
    OvObject *l = int_list({1, 2, 3, 4});
    EXPECT_EQ(int_value(call_method(l, "pop")), 4);
    OvObject *args = args_of({I(0)});
    EXPECT_EQ(int_value(call_method(l, "pop", args)), 1);
    Ov_DECREF(args);
    // Two pops have left [2, 3], so -2 refers to the first item.
    args = args_of({I(-2)});
    EXPECT_EQ(int_value(call_method(l, "pop", args)), 2);
    Ov_DECREF(args);
    EXPECT_EQ(repr_of(l), "[3]");
    args = args_of({I(3)});
    EXPECT_EQ(call_method(l, "pop", args), nullptr);
    EXPECT_EQ(take_error(OvExc_IndexError), "pop index out of range");
    Ov_DECREF(args);
    // One item remains, so -2 + 1 is still negative and the index is rejected rather than clamped
    // as in insert.
    args = args_of({I(-2)});
    EXPECT_EQ(call_method(l, "pop", args), nullptr);
    EXPECT_EQ(take_error(OvExc_IndexError), "pop index out of range");
    Ov_DECREF(args);
    EXPECT_EQ(int_value(call_method(l, "pop")), 3);
    // An empty list gets its own message, different from the one for a bad index.
    EXPECT_EQ(call_method(l, "pop"), nullptr);
    EXPECT_EQ(take_error(OvExc_IndexError), "pop from empty list");
    Ov_DECREF(l);
}

TEST_F(ListTypeTest, InsertExtendReverse)
{
    OvObject *l = int_list({1, 2});
    // Position -1 inserts before the last item, not after it.
    OvObject *args = args_of({I(-1), I(9)});
    OvObject *r = call_method(l, "insert", args);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    Ov_DECREF(args);
    EXPECT_EQ(repr_of(l), "[1, 9, 2]");
    OvObject *t = ints({5, 6});
    // The tuple of arguments takes over t, so t is released together with args.
    args = args_of({t});
    r = call_method(l, "extend", args);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    Ov_DECREF(args);
    r = call_method(l, "reverse");
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    EXPECT_EQ(repr_of(l), "[6, 5, 2, 9, 1]");
    Ov_DECREF(l);
}

TEST_F(ListTypeTest, InitReplacesContents)
{
    OvObject *l = int_list({1, 2, 3});
    OvObject *src = ints({7, 8});
    OvObject *args = OvTuple_Pack(1, src);
    // Initializing a list that already has items discards them first; the result is [7, 8] and not
    // the old items followed by the new ones.
    EXPECT_EQ(OvList_Type.tp_init(l, args, nullptr), 0);
    EXPECT_EQ(repr_of(l), "[7, 8]");
    Ov_DECREF(args);
    args = OvTuple_New(0);
    // Without an argument the list ends up empty, so calling the initializer again is not a no-op.
    EXPECT_EQ(OvList_Type.tp_init(l, args, nullptr), 0);
    EXPECT_EQ(repr_of(l), "[]");
    Ov_DECREF(args);
    args = OvTuple_Pack(2, src, src);
    EXPECT_EQ(OvList_Type.tp_init(l, args, nullptr), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "list() takes at most 1 argument (2 given)");
    Ov_DECREF(args);
    OvObject *kw = OvDict_New();
    // The single argument can also be given by the keyword "sequence".
    OvDict_SetItemString(kw, "sequence", src);
    args = OvTuple_New(0);
    EXPECT_EQ(OvList_Type.tp_init(l, args, kw), 0);
    EXPECT_EQ(repr_of(l), "[7, 8]");
    Ov_DECREF(args);
    Ov_DECREF(kw);
    OvObject *x = I(5);
    args = OvTuple_Pack(1, x);
    EXPECT_EQ(OvList_Type.tp_init(l, args, nullptr), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "'int' object is not iterable");
    Ov_DECREF(args);
    Ov_DECREF(x);
    Ov_DECREF(src);
    Ov_DECREF(l);
}
