// List sorting: agreement with a stable reference over many shapes and sizes, comparison
// counts, cmp/key/reverse, the detached list seen by comparisons, and the state after every
// kind of failure.
#include "callfixture.h"
#include "internal/sequence.h"
#include "structmember.h"
#include <algorithm>
#include <random>
#include <vector>

using namespace seqfix;
using namespace callfix;

namespace {

// Names the suite for tests that sort plain items; HookedSortTest derives from it for those that
// need a comparison hook.
class ListSortTest : public SeqTest {};

OvListObject *L(OvObject *o) { return (OvListObject *)o; }

// A list holding the items (new references taken).
OvObject *list_of(const std::vector<OvObject *> &items)
{
    OvObject *l = OvList_New((Ov_ssize_t)items.size());
    for (size_t i = 0; i < items.size(); i++) {
        // OvList_SET_ITEM stores the pointer without taking a reference, so one is taken for the
        // list first.
        Ov_INCREF(items[i]);
        OvList_SET_ITEM(l, (Ov_ssize_t)i, items[i]);
    }
    return l;
}

// Copies the item pointers in list order without taking references; they are valid as long as the
// list or the caller holds the objects. Comparing these vectors compares identity, which shows up
// swaps of equal items.
std::vector<OvObject *> items_of(OvObject *l)
{
    return std::vector<OvObject *>(L(l)->items, L(l)->items + OvList_GET_SIZE(l));
}

// Values of the given shape; duplicates are frequent in some, so stability shows.
std::vector<int> shaped(const std::string &shape, int n, std::mt19937 &rng)
{
    std::vector<int> v((size_t)n);
    for (int i = 0; i < n; i++) {
        if (shape == "random")
            v[i] = (int)(rng() % 1000000);
        else if (shape == "sorted")
            v[i] = i;
        else if (shape == "reversed")
            v[i] = n - i;
        else if (shape == "sawtooth")
            v[i] = i % 37;
        else if (shape == "few")
            v[i] = (int)(rng() % 4);
        else if (shape == "plateaus")  // descending steps of equal values
            v[i] = (n - i) / 10;
        else if (shape == "halves")  // two interleaving ascending runs
            v[i] = i < n / 2 ? 2 * i : 2 * (i - n / 2) + 1;
    }
    return v;
}

// Sorts a list of items with these values and compares with a stable sort of the same
// objects; returns true when they agree.
void check_against_reference(const std::vector<int> &values, bool reverse, const char *what)
{
    std::vector<OvObject *> objs;
    for (int v : values)
        objs.push_back(new_item(v));
    OvObject *l = list_of(objs);
    std::vector<OvObject *> expected = objs;
    if (reverse)
        std::stable_sort(expected.begin(), expected.end(),
                         [](OvObject *a, OvObject *b) { return value_of(a) > value_of(b); });
    else
        std::stable_sort(expected.begin(), expected.end(),
                         [](OvObject *a, OvObject *b) { return value_of(a) < value_of(b); });
    OvObject *r = _OvList_SortImpl(L(l), nullptr, nullptr, reverse);
    ASSERT_EQ(r, Ov_None) << what;
    Ov_DECREF(r);
    // Compares pointers, not values, so an unstable sort fails even though its values look right.
    EXPECT_TRUE(items_of(l) == expected) << what << " n=" << values.size();
    Ov_DECREF(l);
    for (OvObject *o : objs) {
        // The list is gone, so the vector's reference must be the one left. Any other count means
        // the sort lost or kept a reference.
        EXPECT_EQ(Ov_REFCNT(o), 1);
        Ov_DECREF(o);
    }
}

// An item type whose comparison runs a hook first (to look at the list being sorted or to
// fail on purpose).
std::function<int()> compare_hook;  // nonzero: fail the comparison

OvObject *hooked_richcompare(OvObject *v, OvObject *w, int op)
{
    // The hook runs before the comparison is counted. When it returns nonzero it must already have
    // set an error, because null is returned at once.
    if (compare_hook && compare_hook() != 0)
        return nullptr;
    item_compares++;
    int a = value_of(v), b = value_of(w);
    // Anything other than "less than" is answered as equality, so this type suits sorting but not
    // general comparison.
    return OvBool_FromLong(op == Ov_LT ? a < b : a == b);
}

// Shares the ItemObject layout and item_dealloc, so value_of(), item_deallocs and on_item_dealloc
// work for these objects too.
OvTypeObject Hooked_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "hooked",
    .tp_basicsize = sizeof(ItemObject),
    .tp_itemsize = 0,
    .tp_dealloc = item_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_richcompare = hooked_richcompare,
};

OvObject *new_hooked(int value)
{
    ItemObject *o = (ItemObject *)_OvObject_New(&Hooked_Type);
    o->value = value;
    return (OvObject *)o;
}

class HookedSortTest : public ListSortTest {
protected:
    // The hook is a global whose lambdas capture test locals by reference. It is cleared even when
    // an ASSERT leaves a test early, before the base class cleans up, so that no later comparison
    // can call into a dead frame.
    void TearDown() override
    {
        compare_hook = nullptr;
        ListSortTest::TearDown();
    }
};

// cmp(x, y) of items: the sign of the value difference as an int.
OvObject *value_cmp()
{
    return fn([](OvObject *args) {
        int a = value_of(arg(args, 0)), b = value_of(arg(args, 1));
        return OvInt_FromLong(a < b ? -1 : a > b ? 1 : 0);
    });
}

}  // namespace

TEST_F(ListSortTest, MinimumRunLength)
{
    // Lists shorter than 64 are handled as one run, so the length comes back unchanged.
    for (Ov_ssize_t n = 0; n < 64; n++)
        EXPECT_EQ(_OvList_MinRun(n), n);
    EXPECT_EQ(_OvList_MinRun(64), 32);
    // From 64 on the length is halved until it is below 64, and one is added if any bit was
    // dropped. 65 gives 32 + 1 = 33, 100 gives exactly 50, and 2000 gives 62 + 1 = 63.
    EXPECT_EQ(_OvList_MinRun(65), 33);
    EXPECT_EQ(_OvList_MinRun(100), 50);
    EXPECT_EQ(_OvList_MinRun(2000), 63);
    EXPECT_EQ(_OvList_MinRun(2048), 32);
    for (Ov_ssize_t n = 64; n < 5000; n++) {
        Ov_ssize_t m = _OvList_MinRun(n);
        // The upper limit is inclusive: 127 halves to 63 with a bit dropped, which makes 64.
        EXPECT_TRUE(m >= 32 && m <= 64) << n;
    }
}

TEST_F(ListSortTest, MatchesStableReference)
{
    std::mt19937 rng(12345);
    const char *shapes[] = {"random", "sorted", "reversed", "sawtooth", "few", "plateaus", "halves"};
    // 63, 64 and 65 lie around the length where the minimum run stops being the whole list; 257
    // and more need merges unless the input is already one run.
    const int sizes[] = {0, 1, 2, 3, 63, 64, 65, 257, 1000, 100000};
    for (const char *shape : shapes) {
        for (int n : sizes) {
            std::vector<int> values = shaped(shape, n, rng);
            check_against_reference(values, false, shape);
            check_against_reference(values, true, shape);
        }
    }
}

TEST_F(ListSortTest, GallopingOverManyRunShapes)
{
    // Runs of random lengths, ascending or descending, of values from overlapping ranges:
    // merges gallop, change direction and adapt their threshold.
    std::mt19937 rng(777);
    // Each round builds at least 500 values from runs of 1 to 300 items. Bases below 1000 make the
    // runs overlap, and a step of 0 gives a run of equal values.
    for (int round = 0; round < 40; round++) {
        std::vector<int> values;
        int n = 500 + (int)(rng() % 5000);
        while ((int)values.size() < n) {
            int len = 1 + (int)(rng() % 300);
            int base = (int)(rng() % 1000);
            int step = (int)(rng() % 3);
            bool down = rng() % 2;
            for (int i = 0; i < len; i++)
                values.push_back(down ? base - i * step : base + i * step);
        }
        // Odd rounds sort in reverse, so both directions see these shapes.
        check_against_reference(values, round % 2 == 1, "runs");
    }
}

TEST_F(ListSortTest, SortedInputCostsOneComparisonPerNeighbour)
{
    for (int n : {0, 1, 2, 63, 64, 65, 1000, 100000}) {
        std::vector<OvObject *> objs;
        // Gives 0, 0, 0, 1, 1, 1 and so on. Equal neighbours must extend the ascending run; if
        // they ended it, more comparisons would be needed.
        for (int i = 0; i < n; i++)
            objs.push_back(new_item(i / 3));  // equal neighbours count as in order
        OvObject *l = list_of(objs);
        item_compares = 0;
        ASSERT_EQ(OvList_Sort(l), 0);
        // One run covers the whole list, so n - 1 comparisons find it and neither insertion nor
        // merging follows. The empty list is singled out because n - 1 would be -1.
        EXPECT_EQ(item_compares, n == 0 ? 0 : n - 1) << n;
        // A strictly descending list costs the same and is reversed in place.
        std::reverse(objs.begin(), objs.end());
        // Rewrites the values to n, n - 1, ..., 1. They are strictly descending on purpose:
        // reversing a run that contains equal items would break stability.
        for (int i = 0; i < n; i++)
            ((ItemObject *)objs[i])->value = n - i;
        Ov_DECREF(l);
        // The old list still has the earlier order, so a new one is made from the reversed vector.
        l = list_of(objs);
        item_compares = 0;
        ASSERT_EQ(OvList_Sort(l), 0);
        EXPECT_EQ(item_compares, n == 0 ? 0 : n - 1) << n;
        std::reverse(objs.begin(), objs.end());
        EXPECT_TRUE(items_of(l) == objs);
        Ov_DECREF(l);
        for (OvObject *o : objs)
            Ov_DECREF(o);
    }
}

TEST_F(ListSortTest, BadInternalCall)
{
    // A null pointer and an object that is not a list must both give -1 with SystemError instead
    // of being read as a list.
    EXPECT_EQ(OvList_Sort(nullptr), -1);
    EXPECT_NE(error_text(OvExc_SystemError).find("bad argument to internal function"),
              std::string::npos);
    OvObject *t = OvTuple_New(0);
    EXPECT_EQ(OvList_Sort(t), -1);
    EXPECT_NE(error_text(OvExc_SystemError).find("Objects\\listobject:"), std::string::npos);
    Ov_DECREF(t);
}

TEST_F(ListSortTest, ReverseKeepsEqualItemsInInputOrder)
{
    OvObject *l = make_list({3, 1, 2});
    OvObject *r = _OvList_SortImpl(L(l), nullptr, nullptr, 1);
    Ov_XDECREF(r);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{3, 2, 1}));
    Ov_DECREF(l);

    // Records (key, tag): equal keys keep their input order with and without reverse.
    std::vector<OvObject *> recs;
    int keys[] = {2, 1, 2, 1, 3, 2};
    for (int i = 0; i < 6; i++)
        recs.push_back(OvTuple_Pack(2, I(keys[i]), I(i)));
    for (OvObject *t : recs) {  // OvTuple_Pack took its own references
        Ov_DECREF(OvTuple_GET_ITEM(t, 0));
        Ov_DECREF(OvTuple_GET_ITEM(t, 1));
    }
    // The key function returns the first field of a record with a new reference, since the caller
    // takes over the result.
    OvObject *first = fn([](OvObject *args) {
        OvObject *k = OvTuple_GET_ITEM(arg(args, 0), 0);
        Ov_INCREF(k);
        return k;
    });
    for (int rev = 0; rev < 2; rev++) {
        l = list_of(recs);
        // The keys are 2, 1, 2, 1, 3, 2 for tags 0 to 5. Ascending gives tags 1, 3, then 0, 2, 5,
        // then 4; in reverse the groups swap places but each keeps its inner order.
        r = _OvList_SortImpl(L(l), nullptr, first, rev);
        ASSERT_EQ(r, Ov_None);
        Ov_DECREF(r);
        std::vector<int> tags;
        for (OvObject *t : items_of(l))
            tags.push_back((int)OvInt_AsLong(OvTuple_GET_ITEM(t, 1)));
        EXPECT_EQ(tags, rev ? (std::vector<int>{4, 0, 2, 5, 1, 3})
                            : (std::vector<int>{1, 3, 0, 2, 5, 4}));
        Ov_DECREF(l);
    }
    EXPECT_EQ(calls_of(first), 12);  // once per item and sort
    Ov_DECREF(first);
    for (OvObject *t : recs) {
        EXPECT_EQ(Ov_REFCNT(t), 1);
        Ov_DECREF(t);
    }
}

TEST_F(ListSortTest, CmpAndKeyFunctions)
{
    std::mt19937 rng(99);
    // Three hundred items share four values, so nearly every comparison group has ties and a loss
    // of stability would show.
    std::vector<int> values = shaped("few", 300, rng);
    std::vector<OvObject *> objs;
    for (int v : values)
        objs.push_back(new_item(v));

    // cmp alone, key alone (negating), and both together (cmp sees the keys).
    OvObject *cmp = value_cmp();
    // Negated keys turn an ascending sort into a descending one, while ties still stay in input
    // order. Each call makes a new item that belongs to the sort.
    OvObject *neg = fn([](OvObject *args) { return new_item(-value_of(arg(args, 0))); });
    struct Case {
        OvObject *cmp, *key;
        bool descending;
    } cases[] = {{cmp, nullptr, false}, {nullptr, neg, true}, {cmp, neg, true},
                 {Ov_None, Ov_None, false}};
    for (const Case &c : cases) {
        OvObject *l = list_of(objs);
        std::vector<OvObject *> expected = objs;
        std::stable_sort(expected.begin(), expected.end(), [&](OvObject *a, OvObject *b) {
            return c.descending ? value_of(a) > value_of(b) : value_of(a) < value_of(b);
        });
        // The counter runs on across the cases, so the calls of this sort are the difference from
        // the value noted here.
        int key_calls = calls_of(neg);
        OvObject *r = _OvList_SortImpl(L(l), c.cmp, c.key, 0);
        ASSERT_EQ(r, Ov_None);
        Ov_DECREF(r);
        EXPECT_TRUE(items_of(l) == expected);
        if (c.key == neg) {
            // Keys are computed once up front and reused; calling the function at each comparison
            // would give far more than 300 calls.
            EXPECT_EQ(calls_of(neg) - key_calls, 300);  // exactly once per item
        }
        Ov_DECREF(l);
    }
    Ov_DECREF(cmp);
    Ov_DECREF(neg);
    for (OvObject *o : objs) {
        EXPECT_EQ(Ov_REFCNT(o), 1);
        Ov_DECREF(o);
    }
}

TEST_F(ListSortTest, ShortListsCallKeyButNeverCmp)
{
    OvObject *cmp = value_cmp();
    OvObject *key = fn([](OvObject *args) {
        Ov_INCREF(arg(args, 0));
        return arg(args, 0);
    });
    OvObject *empty = OvList_New(0);
    OvObject *one = make_list({5});
    // The empty list has nothing to pass to key and the other has one item, which accounts for a
    // total of one key call. With no pair to compare, cmp stays unused even though reverse is set.
    for (OvObject *l : {empty, one}) {
        OvObject *r = _OvList_SortImpl(L(l), cmp, key, 1);
        ASSERT_EQ(r, Ov_None);
        Ov_DECREF(r);
    }
    EXPECT_EQ(calls_of(cmp), 0);
    EXPECT_EQ(calls_of(key), 1);
    EXPECT_EQ(values_of_list(one), std::vector<int>{5});
    // An empty list must get its original fields back, a null array with capacity 0, and not keep
    // the -1 that marks a sort in progress.
    EXPECT_EQ(L(empty)->items, nullptr);
    EXPECT_EQ(L(empty)->allocated, 0);
    Ov_DECREF(empty);
    Ov_DECREF(one);
    Ov_DECREF(cmp);
    Ov_DECREF(key);
}

TEST_F(ListSortTest, CmpMustReturnAnInt)
{
    OvObject *l = make_list({2, 1, 3});
    std::vector<OvObject *> before = items_of(l);
    struct Case {
        // A factory rather than a finished object, because every call of cmp has to return a
        // reference of its own.
        std::function<OvObject *()> result;
        const char *message;
    } cases[] = {
        {[] { return OvLong_FromLong(1); }, "comparison function must return int, not long"},
        {[] { Ov_RETURN_NONE; }, "comparison function must return int, not NoneType"},
        {[] { return OvFloat_FromDouble(-1.0); }, "comparison function must return int, not float"},
    };
    for (const Case &c : cases) {
        OvObject *cmp = fn([&](OvObject *) { return c.result(); });
        EXPECT_EQ(_OvList_SortImpl(L(l), cmp, nullptr, 0), nullptr);
        EXPECT_EQ(error_text(OvExc_TypeError), c.message);
        Ov_DECREF(cmp);
        std::vector<OvObject *> after = items_of(l);
        // Sorting the pointers by address makes the check independent of order: the failed sort
        // may leave any arrangement but must keep each item exactly once.
        std::sort(after.begin(), after.end());
        std::vector<OvObject *> b = before;
        std::sort(b.begin(), b.end());
        EXPECT_TRUE(after == b);
    }
    // Booleans are ints; only a negative result means "less".
    ASSERT_EQ(OvType_Ready(&OvBool_Type), 0);
    // True and False count as 1 and 0, so no answer is negative. The failed sorts above stopped at
    // their first comparison, so the list still stands as 2, 1, 3 and must stay that way.
    OvObject *cmp = fn([](OvObject *args) {
        return OvBool_FromLong(value_of(arg(args, 0)) > value_of(arg(args, 1)));
    });
    OvObject *r = _OvList_SortImpl(L(l), cmp, nullptr, 0);
    ASSERT_EQ(r, Ov_None);
    Ov_DECREF(r);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{2, 1, 3}));  // nothing is ever less
    Ov_DECREF(cmp);
    Ov_DECREF(l);
}

TEST_F(HookedSortTest, ComparisonsSeeTheListDetached)
{
    OvObject *l = OvList_New(0);
    for (int v : {4, 2, 9, 1}) {
        OvObject *o = new_hooked(v);
        OvList_Append(l, o);
        Ov_DECREF(o);
    }
    // Counts hook calls, so the test cannot pass merely because no comparison took place.
    int seen = 0;
    // While sorting, the list looks empty: the sort works on an array it has taken out, so
    // comparison code cannot reach or free the items being moved. Capacity -1 sets this state
    // apart from an ordinary empty list.
    compare_hook = [&] {
        seen++;
        EXPECT_EQ(OvList_GET_SIZE(l), 0);
        EXPECT_EQ(L(l)->items, nullptr);
        EXPECT_EQ(L(l)->allocated, -1);
        return 0;
    };
    ASSERT_EQ(OvList_Sort(l), 0);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{1, 2, 4, 9}));
    EXPECT_EQ(L(l)->allocated, 4);  // the saved capacity comes back
    Ov_DECREF(l);

    // The key function sees the list detached as well.
    l = make_list({3, 1});
    // Keys are computed after the list is detached, not before, so a key function that changes the
    // list cannot disturb the items either.
    OvObject *key = fn([&](OvObject *args) {
        EXPECT_EQ(OvList_GET_SIZE(l), 0);
        EXPECT_EQ(L(l)->allocated, -1);
        Ov_INCREF(arg(args, 0));
        return arg(args, 0);
    });
    OvObject *r = _OvList_SortImpl(L(l), nullptr, key, 0);
    ASSERT_EQ(r, Ov_None);
    Ov_DECREF(r);
    EXPECT_EQ(calls_of(key), 2);
    Ov_DECREF(key);
    Ov_DECREF(l);
}

TEST_F(HookedSortTest, ChangesDuringTheSortAreReleasedThenValueError)
{
    // What the comparisons store in the list is released once the items are back; the
    // sorted items stay.
    struct Case {
        const char *what;
        std::function<void(OvObject *)> change;
    } cases[] = {
        {"append", [](OvObject *l) {
             OvObject *x = new_item(100);
             OvList_Append(l, x);
             // Leaves the list as the only owner of the new item, so the item is freed at the
             // moment the sort discards what was added.
             Ov_DECREF(x);
         }},
        {"slice assignment", [](OvObject *l) {
             OvObject *src = make_list({100, 101, 102});
             // The list looks empty at this point, so the three items simply become its temporary
             // contents.
             OvList_SetSlice(l, 0, 0, src);
             Ov_DECREF(src);
         }},
        {"append then clear", [](OvObject *l) {
             OvObject *x = new_item(100);
             OvList_Append(l, x);
             Ov_DECREF(x);
             // The list ends with size 0 again, so the size alone would not give the change away,
             // yet the sort must still report it.
             OvList_SetSlice(l, 0, OvList_GET_SIZE(l), nullptr);
         }},
    };
    for (const Case &c : cases) {
        std::vector<OvObject *> objs;
        for (int v : {5, 3, 8, 1, 7})
            objs.push_back(new_hooked(v));
        OvObject *l = list_of(objs);
        int changes = 0;
        bool changing = false;
        // Makes the change on the first comparison and then lets the sort run on. The changing
        // flag tells items freed by the change itself from those freed by the sort afterwards.
        compare_hook = [&] {
            if (changes++ == 0) {
                changing = true;
                c.change(l);
                changing = false;
            }
            return 0;
        };
        item_deallocs = 0;
        int extra_released = 0;
        // The original items have values below 10 and are also held by objs, so any release of a
        // value under 100 would mean the sort dropped one of them.
        on_item_dealloc = [&](ItemObject *o) {
            EXPECT_GE(o->value, 100) << c.what;
            if (changing)
                return;
            // Released only when the list holds its own items again.
            EXPECT_EQ(OvList_GET_SIZE(l), 5) << c.what;
            EXPECT_EQ(L(l)->allocated, 5) << c.what;
            extra_released++;
        };
        EXPECT_EQ(OvList_Sort(l), -1) << c.what;
        EXPECT_EQ(error_text(OvExc_ValueError), "list modified during sort") << c.what;
        // Must be cleared before objs are released below, since their small values would fail the
        // check in the hook.
        on_item_dealloc = nullptr;
        compare_hook = nullptr;
        // One item is released late for the append and three for the slice assignment. In the last
        // case the item died inside the change itself, so none is left for the sort to release.
        EXPECT_EQ(extra_released, c.what == std::string("append then clear") ? 0 : item_deallocs);
        // The error is raised after the sort has finished, so the list is in order although -1 was
        // returned.
        EXPECT_EQ(values_of_list(l), (std::vector<int>{1, 3, 5, 7, 8})) << c.what;
        Ov_DECREF(l);
        for (OvObject *o : objs) {
            EXPECT_EQ(Ov_REFCNT(o), 1);
            Ov_DECREF(o);
        }
    }
}

TEST_F(HookedSortTest, ComparisonErrorsLeaveEveryItemInTheList)
{
    // Fail at comparison k, for k across run counting, insertion, merging and galloping:
    // keys unwrapped, reverse undone, every item once in the list.
    std::mt19937 rng(4242);
    const int n = 700;
    std::vector<OvObject *> objs;
    for (int i = 0; i < n; i++)
        objs.push_back(new_hooked((int)(rng() % 50)));
    OvObject *key = fn([](OvObject *args) {
        Ov_INCREF(arg(args, 0));
        return arg(args, 0);
    });
    // Ordered by address, as a reference for "same set of objects" that does not depend on how far
    // a failed sort got.
    std::vector<OvObject *> sorted_objs = objs;
    std::sort(sorted_objs.begin(), sorted_objs.end());
    for (int k : {0, 1, 5, 40, 100, 700, 1500, 3000, 4500, 5500}) {
        // Bit 0 of the variant adds the key function and bit 1 asks for reverse, so 0 to 3 cover
        // all four combinations.
        for (int variant = 0; variant < 4; variant++) {
            OvObject *l = list_of(objs);
            int count = 0;
            bool failed = false;
            // Fails on call number k, counted from zero, and sets the error first. If the sort
            // needs k comparisons or fewer, failed stays false and the sort must succeed.
            compare_hook = [&] {
                if (count++ == k) {
                    failed = true;
                    OvErr_SetString(OvExc_RuntimeError, "compare broke");
                    return 1;
                }
                return 0;
            };
            OvObject *r = _OvList_SortImpl(L(l), nullptr, variant & 1 ? key : nullptr, variant & 2);
            // The hook refers to count and failed, which end with this iteration, so it is removed
            // as soon as the sort returns.
            compare_hook = nullptr;
            if (failed) {
                EXPECT_EQ(r, nullptr);
                EXPECT_EQ(error_text(OvExc_RuntimeError), "compare broke");
            } else {
                ASSERT_EQ(r, Ov_None);
                Ov_DECREF(r);
            }
            ASSERT_EQ(OvList_GET_SIZE(l), n);
            std::vector<OvObject *> after = items_of(l);
            // With a key function the sort wraps each item together with its key. The type check
            // shows that the failure path put the bare items back.
            for (OvObject *o : after)
                ASSERT_EQ(Ov_TYPE(o), &Hooked_Type);  // no wrappers left
            std::sort(after.begin(), after.end());
            EXPECT_TRUE(after == sorted_objs) << "k=" << k << " variant=" << variant;
            Ov_DECREF(l);
        }
    }
    Ov_DECREF(key);
    for (OvObject *o : objs) {
        EXPECT_EQ(Ov_REFCNT(o), 1);
        Ov_DECREF(o);
    }
}

TEST_F(ListSortTest, InconsistentComparisonsStillPermute)
{
    std::mt19937 rng(1);
    std::vector<OvObject *> objs;
    for (int i = 0; i < 3000; i++)
        objs.push_back(new_item(i));
    // Ignores its arguments and answers "less" about one time in three, so the answers contradict
    // each other. The sort must still finish, stay within its arrays and return None.
    OvObject *coin = fn([&](OvObject *) { return OvInt_FromLong(rng() % 3 == 0 ? -1 : 1); });
    OvObject *l = list_of(objs);
    OvObject *r = _OvList_SortImpl(L(l), coin, nullptr, 0);
    ASSERT_EQ(r, Ov_None);
    Ov_DECREF(r);
    std::vector<OvObject *> after = items_of(l), b = objs;
    std::sort(after.begin(), after.end());
    std::sort(b.begin(), b.end());
    // No order can be expected here; what counts is that every object is present exactly once.
    EXPECT_TRUE(after == b);
    Ov_DECREF(l);
    Ov_DECREF(coin);
    for (OvObject *o : objs) {
        EXPECT_EQ(Ov_REFCNT(o), 1);
        Ov_DECREF(o);
    }
}

TEST_F(ListSortTest, KeyErrorLeavesTheListUnchanged)
{
    std::vector<OvObject *> objs;
    for (int v : {9, 4, 7, 1, 8})
        objs.push_back(new_item(v));
    OvObject *l = list_of(objs);
    int calls = 0;
    // Fails at the third of five items, when two keys already exist and three items have none, so
    // the cleanup has to deal with a half-finished set of keys.
    OvObject *key = fn([&](OvObject *args) -> OvObject * {
        if (++calls == 3) {
            OvErr_SetString(OvExc_KeyError, "third");
            return nullptr;
        }
        Ov_INCREF(arg(args, 0));
        return arg(args, 0);
    });
    EXPECT_EQ(_OvList_SortImpl(L(l), nullptr, key, 1), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_KeyError);
    OvErr_Clear();
    // Compares in order and not as a set. Reverse was requested too, so no reversal may be left
    // behind when the keys fail.
    EXPECT_TRUE(items_of(l) == objs);
    // The capacity saved at the start must come back on this path as well.
    EXPECT_EQ(L(l)->allocated, 5);
    Ov_DECREF(key);
    Ov_DECREF(l);
    for (OvObject *o : objs) {
        EXPECT_EQ(Ov_REFCNT(o), 1);  // keys and wrappers are all released
        Ov_DECREF(o);
    }
}

TEST_F(ListSortTest, KeysAreReleased)
{
    // Each key lives until the sort ends, then goes with its wrapper.
    OvObject *l = make_list({3, 1, 2});
    std::vector<OvObject *> keys;
    OvObject *key = fn([&](OvObject *args) {
        // The sort receives the sole reference to each key, so its release shows up in the
        // deallocation counter.
        OvObject *k = new_item(value_of(arg(args, 0)) * 10);
        keys.push_back(k);
        return k;
    });
    item_deallocs = 0;
    OvObject *r = _OvList_SortImpl(L(l), nullptr, key, 0);
    ASSERT_EQ(r, Ov_None);
    Ov_DECREF(r);
    // Three keys are freed and nothing else: the sorted items are still held by the list, so a
    // higher count would mean one of them was lost.
    EXPECT_EQ(item_deallocs, 3);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{1, 2, 3}));
    Ov_DECREF(key);
    Ov_DECREF(l);
}

TEST_F(ListSortTest, MemberAndMethodNamesComeSorted)
{
    struct Rec {
        int a;
        short b;
    } rec = {1, 2};
    // The entries are deliberately out of order, and the null name ends the table. The names list
    // is built from the table and must come back sorted.
    OvMemberList table[] = {
        {"zeta", T_INT, (int)offsetof(Rec, a), 0},
        {"alpha", T_SHORT, (int)offsetof(Rec, b), 0},
        {"mid", T_INT, (int)offsetof(Rec, a), 0},
        {nullptr, 0, 0, 0},
    };
    // The offsets are relative to the start of rec, so its address is passed as a plain byte
    // pointer.
    OvObject *names = OvMember_Get((const char *)&rec, table, "__members__");
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(OvList_GET_SIZE(names), 3);
    EXPECT_STREQ(OvString_AS_STRING(OvList_GET_ITEM(names, 0)), "alpha");
    EXPECT_STREQ(OvString_AS_STRING(OvList_GET_ITEM(names, 1)), "mid");
    EXPECT_STREQ(OvString_AS_STRING(OvList_GET_ITEM(names, 2)), "zeta");
    Ov_DECREF(names);

    OvMethodDef second[] = {
        {"b_two", (OvCFunction)+[](OvObject *, OvObject *) -> OvObject * { Ov_RETURN_NONE; },
         METH_NOARGS, nullptr},
        {"Z_upper", (OvCFunction)+[](OvObject *, OvObject *) -> OvObject * { Ov_RETURN_NONE; },
         METH_NOARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    OvMethodDef first[] = {
        {"c_one", (OvCFunction)+[](OvObject *, OvObject *) -> OvObject * { Ov_RETURN_NONE; },
         METH_NOARGS, nullptr},
        {"a_one", (OvCFunction)+[](OvObject *, OvObject *) -> OvObject * { Ov_RETURN_NONE; },
         METH_NOARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    // Links the two tables, so the listing must gather the names of both and sort them together
    // rather than table by table.
    OvMethodChain tail = {second, nullptr};
    OvMethodChain chain = {first, &tail};
    OvObject *self = OvList_New(0);
    names = Ov_FindMethodInChain(&chain, self, "__methods__");
    ASSERT_NE(names, nullptr);
    std::vector<std::string> got;
    for (OvObject *s : items_of(names))
        got.push_back(OvString_AS_STRING(s));
    // Names compare by byte value, so the capital Z of "Z_upper" comes before every lower-case
    // letter.
    EXPECT_EQ(got, (std::vector<std::string>{"Z_upper", "a_one", "b_two", "c_one"}));
    Ov_DECREF(names);
    Ov_DECREF(self);
}
