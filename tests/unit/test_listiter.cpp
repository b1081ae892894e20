// List subscripts by index and by slice with any step (read, assign, delete), checked
// against a reference walk; and the forward and reverse list iterators.
#include "seqfixture.h"
#include "internal/sequence.h"
#include <algorithm>
#include <functional>
#include <vector>

using namespace seqfix;

namespace {

// Adds no members to SeqTest; the subclass exists so that TEST_F groups these tests under a suite
// name of their own.
class ListIterTest : public SeqTest {};

// Gives the tests the raw list fields, such as items and allocated, which the size macro does not
// show. The cast is unchecked, so pass a real list.
OvListObject *L(OvObject *o) { return (OvListObject *)o; }

// The lowest index value is spent on this marker, so the tables below use OV_SSIZE_T_MIN + 1 as
// their most negative real bound.
constexpr Ov_ssize_t kNone = OV_SSIZE_T_MIN;  // stands for an omitted slice part

OvObject *part(Ov_ssize_t v)
{
    // None in a slice part has the same meaning as leaving it out, so kNone becomes the None
    // object here and any other value becomes an int object.
    if (v == kNone)
        Ov_RETURN_NONE;
    return OvInt_FromSsize_t(v);
}

// Builds the key object for a[start:stop:step] and returns it as a new reference that the caller
// must release. With the default step the third part is None, as in a[start:stop].
OvObject *slice(Ov_ssize_t start, Ov_ssize_t stop, Ov_ssize_t step = kNone)
{
    OvObject *a = part(start), *b = part(stop), *c = part(step);
    OvObject *s = OvSlice_New(a, b, c);
    // The slice keeps its own hold on the three parts, so the references made by part() are
    // dropped here on every path.
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(c);
    return s;
}

OvObject *subscript(OvObject *l, OvObject *key)
{
    // Goes straight to the mapping slot of the object's type. The result is a reference the caller
    // releases, or null with an error set.
    return Ov_TYPE(l)->tp_as_mapping->mp_subscript(l, key);
}

// Stores value under key, or deletes what key selects when value is null. Returns 0 on success and
// -1 with an error set.
int ass_subscript(OvObject *l, OvObject *key, OvObject *value)
{
    return Ov_TYPE(l)->tp_as_mapping->mp_ass_subscript(l, key, value);
}

// Builds the list 0, 1, ..., n-1, where each item's value equals its index. That lets the tests
// compare the values a slice returns directly with the indices from selected().
OvObject *range_list(int n)
{
    OvObject *l = OvList_New(0);
    for (int i = 0; i < n; i++) {
        OvObject *x = new_item(i);
        OvList_Append(l, x);
        // The append took its own reference, so after this the list is the sole owner and removing
        // an item from it frees the item at once. The deallocation counts in the tests rely on
        // that.
        Ov_DECREF(x);
    }
    return l;
}

// The indices a[start:stop:step] selects, by the language's rules, computed independently.
std::vector<Ov_ssize_t> selected(Ov_ssize_t n, Ov_ssize_t start, Ov_ssize_t stop, Ov_ssize_t step)
{
    if (step == kNone)
        step = 1;
    // Brings one bound into range. A negative bound gets n added once, then both ends are clamped
    // by the direction of the step. With n = 6 and step 1, -7 becomes -1 and then 0, and 100
    // becomes 6; with step -1 the same two bounds become -1 and 5.
    auto norm = [&](Ov_ssize_t v, Ov_ssize_t dflt) {
        // An omitted bound returns before the negative adjustment. This matters for a negative
        // step, where the default stop of -1 means "just before index 0" and must not turn into n
        // - 1.
        if (v == kNone)
            return dflt;
        if (v < 0) {
            v += n;
            if (v < 0)
                v = step < 0 ? -1 : 0;
        } else if (v >= n) {
            v = step < 0 ? n - 1 : n;
        }
        return v;
    };
    // The defaults follow the direction: 0 to n going up, n - 1 down to -1 going down. For n = 5
    // and step -1 that gives b = 4 and e = -1, so all five indices are walked.
    Ov_ssize_t b = norm(start, step < 0 ? n - 1 : 0), e = norm(stop, step < 0 ? -1 : n);
    std::vector<Ov_ssize_t> out;
    // Steps near the index limits: stop before an addition could overflow.
    if (step > 0) {
        for (Ov_ssize_t i = b; i < e; i += step) {
            out.push_back(i);
            // The remaining distance is compared with the step before adding it. From i = 1, e = 6
            // and the largest step, the distance 5 is not above the step, so the loop ends without
            // computing 1 + OV_SSIZE_T_MAX.
            if (e - i <= step)
                break;
        }
    } else {
        for (Ov_ssize_t i = b; i > e; i += step) {
            out.push_back(i);
            // Mirror of the test above. Negating the step is defined for every step in the tables
            // because they stop at -OV_SSIZE_T_MAX; the lowest value itself could not be negated.
            if (i - e <= -step)
                break;
        }
    }
    return out;
}

// Calls the iteration slot directly. Null with no error pending means the iterator has ended, so
// tests that care also look at OvErr_Occurred().
OvObject *next_of(OvObject *it) { return Ov_TYPE(it)->tp_iternext(it); }

// Calls the iterator's __length_hint__ method from its method table.
OvObject *hint(OvObject *it) { return call_method(it, "__length_hint__"); }

// An iterable whose iteration runs a hook before each item.
struct HookIterObject {
    OvObject_HEAD
    int next, limit;
    // Held by pointer because the object's memory comes from _OvObject_New, which runs no C++
    // constructor for a std::function member. The object owns it.
    std::function<void()> *hook;
};
void hookiter_dealloc(OvObject *o)
{
    // Runs the hook's destructor, which releases its captures, before the object's own memory
    // goes.
    delete ((HookIterObject *)o)->hook;
    OvObject_Free(o);
}
OvObject *hookiter_next(OvObject *o)
{
    HookIterObject *it = (HookIterObject *)o;
    // The limit is tested before the hook runs, so the hook runs exactly once per item and not on
    // the call that reports the end.
    if (it->next >= it->limit)
        return nullptr;
    (*it->hook)();
    // Items are numbered from 100 upwards, so they can't be mistaken for the small values of
    // range_list().
    return new_item(100 + it->next++);
}
// Both tp_iter and tp_iternext are filled in, so an instance can be passed wherever an iterable is
// expected and be stepped itself.
OvTypeObject HookIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "hookiter",
    .tp_basicsize = sizeof(HookIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = hookiter_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_iter = iter_self,
    .tp_iternext = hookiter_next,
};
// Creates the iterator with every field set by hand. The hook must be assigned before the object
// can be released, since hookiter_dealloc deletes it. Anything the hook captures by reference has
// to outlive the iterator.
OvObject *hook_iter(int limit, std::function<void()> hook)
{
    HookIterObject *o = (HookIterObject *)_OvObject_New(&HookIter_Type);
    o->next = 0;
    o->limit = limit;
    o->hook = new std::function<void()>(std::move(hook));
    return (OvObject *)o;
}

}  // namespace

TEST_F(ListIterTest, IndexSubscripts)
{
    OvObject *l = make_list({10, 20, 30});
    struct Case {
        Ov_ssize_t index;
        // A negative index gets the length added once: with three items -1 becomes 2 and -3
        // becomes 0, while -4 becomes -1 and is refused. Index 3 equals the size and is the first
        // one too high.
        int value;  // -1: IndexError
    } cases[] = {{0, 10}, {2, 30}, {-1, 30}, {-3, 10}, {3, -1}, {-4, -1}};
    for (const Case &c : cases) {
        OvObject *k = OvInt_FromSsize_t(c.index);
        OvObject *r = subscript(l, k);
        if (c.value < 0) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(take_error(OvExc_IndexError), "list index out of range");
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(value_of(r), c.value);
            Ov_DECREF(r);
        }
        Ov_DECREF(k);
    }
    // A long index beyond the index range.
    OvObject *huge = OvLong_FromString("1267650600228229401496703205376", nullptr, 10);
    // The key is 2 to the power 100. Failing to fit an index must surface as IndexError, both when
    // reading and when storing.
    EXPECT_EQ(subscript(l, huge), nullptr);
    EXPECT_EQ(pending(), OvExc_IndexError);
    OvErr_Clear();
    EXPECT_EQ(ass_subscript(l, huge, huge), -1);
    EXPECT_EQ(pending(), OvExc_IndexError);
    OvErr_Clear();
    Ov_DECREF(huge);
    // A long index in range works as an int does.
    OvObject *one = OvLong_FromLong(-2);
    // -2 + 3 gives index 1, which holds 20.
    OvObject *r = subscript(l, one);
    EXPECT_EQ(value_of(r), 20);
    Ov_DECREF(r);
    Ov_DECREF(one);

    OvObject *f = OvFloat_FromDouble(1.5);
    EXPECT_EQ(subscript(l, f), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "list indices must be integers, not float");
    // A null value asks for a deletion; the key's type is still checked and the message is the
    // same as for a read.
    EXPECT_EQ(ass_subscript(l, f, nullptr), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "list indices must be integers, not float");
    Ov_DECREF(f);
    Ov_DECREF(l);
}

TEST_F(ListIterTest, IndexAssignmentAndDeletion)
{
    OvObject *l = make_list({1, 2, 3});
    OvObject *x = new_item(9);
    OvObject *k = OvInt_FromLong(-1);
    // -1 resolves to index 2, so 9 replaces 3, and the list now holds a second reference to x.
    ASSERT_EQ(ass_subscript(l, k, x), 0);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{1, 2, 9}));
    // Deletes index 2 again, which drops the list's reference to x and leaves two items.
    ASSERT_EQ(ass_subscript(l, k, nullptr), 0);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{1, 2}));
    Ov_DECREF(k);
    // With two items left, 2 is just past the end and -3 + 2 = -1 is just before the start.
    // Storing and deleting share one message, which differs from the one for reading.
    for (Ov_ssize_t bad : {2, -3}) {
        k = OvInt_FromSsize_t(bad);
        EXPECT_EQ(ass_subscript(l, k, x), -1);
        EXPECT_EQ(take_error(OvExc_IndexError), "list assignment index out of range");
        EXPECT_EQ(ass_subscript(l, k, nullptr), -1);
        EXPECT_EQ(take_error(OvExc_IndexError), "list assignment index out of range");
        Ov_DECREF(k);
    }
    // The one successful store was undone by the deletion, and the refused stores must not have
    // kept a reference. A count of 2 or more here would be a leak.
    EXPECT_EQ(Ov_REFCNT(x), 1);
    Ov_DECREF(x);
    Ov_DECREF(l);
}

TEST_F(ListIterTest, ExtendedSliceReadsMatchTheReference)
{
    // The bounds lie inside, on and just beyond both ends of a six-item list, plus the extremes of
    // the index type. Every pair is tried with every step: 14 * 14 * 11 = 2156 slices for each
    // list size.
    const Ov_ssize_t parts[] = {kNone, -100, -7, -3, -1, 0, 1, 2, 5, 6, 7, 100,
                                OV_SSIZE_T_MAX, OV_SSIZE_T_MIN + 1};
    // The extreme steps check that the list code does not overflow while counting or walking a
    // slice.
    const Ov_ssize_t steps[] = {kNone, 1, 2, 3, 7, -1, -2, -3, -100, OV_SSIZE_T_MAX,
                                -OV_SSIZE_T_MAX};
    for (int n : {0, 1, 6}) {
        OvObject *l = range_list(n);
        for (Ov_ssize_t a : parts)
            for (Ov_ssize_t b : parts)
                for (Ov_ssize_t c : steps) {
                    OvObject *s = slice(a, b, c);
                    OvObject *r = subscript(l, s);
                    ASSERT_NE(r, nullptr);
                    EXPECT_TRUE(OvList_CheckExact(r));
                    // Even a slice that covers the whole list must produce a new list, since a
                    // caller may change the result without expecting the source to change.
                    EXPECT_NE(r, l);
                    std::vector<int> got = values_of_list(r);
                    std::vector<int> want;
                    for (Ov_ssize_t i : selected(n, a, b, c))
                        want.push_back((int)i);
                    EXPECT_EQ(got, want) << n << " " << a << ":" << b << ":" << c;
                    Ov_DECREF(r);
                    Ov_DECREF(s);
                }
        Ov_DECREF(l);
    }
    // The examples: a[::-1], a[::2], a[5:1], a[-100:100].
    OvObject *l = range_list(5);
    // Both bounds are omitted with a negative step, so the walk runs from index 4 down to 0.
    OvObject *s = slice(kNone, kNone, -1);
    OvObject *r = subscript(l, s);
    EXPECT_EQ(values_of_list(r), (std::vector<int>{4, 3, 2, 1, 0}));
    Ov_DECREF(r);
    Ov_DECREF(s);
    // -100 + 5 is still negative and clamps to 0, and 100 clamps to 5: bounds out of range select
    // the whole list and raise no error.
    s = slice(-100, 100);
    r = subscript(l, s);
    EXPECT_NE(r, l);
    EXPECT_EQ(values_of_list(r), (std::vector<int>{0, 1, 2, 3, 4}));
    Ov_DECREF(r);
    Ov_DECREF(s);
    s = slice(0, 5, 0);
    EXPECT_EQ(subscript(l, s), nullptr);
    EXPECT_EQ(take_error(OvExc_ValueError), "slice step cannot be zero");
    Ov_DECREF(s);
    Ov_DECREF(l);
}

TEST_F(ListIterTest, ExtendedSliceDeletionMatchesTheReference)
{
    const Ov_ssize_t parts[] = {kNone, -9, -3, -1, 0, 1, 3, 8, 9, 50};
    const Ov_ssize_t steps[] = {kNone, 1, 2, 3, 4, 8, 20, -1, -2, -3, -8, OV_SSIZE_T_MAX,
                                -OV_SSIZE_T_MAX};
    for (int n : {0, 1, 2, 9}) {
        for (Ov_ssize_t a : parts)
            for (Ov_ssize_t b : parts)
                for (Ov_ssize_t c : steps) {
                    // Deletion changes the list, so each combination starts from a new one.
                    OvObject *l = range_list(n);
                    std::vector<Ov_ssize_t> gone = selected(n, a, b, c);
                    // The survivors, in their old order. For n = 9 and [::4] the indices 0, 4 and
                    // 8 go, leaving 1, 2, 3, 5, 6, 7.
                    std::vector<int> want;
                    for (int i = 0; i < n; i++)
                        if (std::find(gone.begin(), gone.end(), i) == gone.end())
                            want.push_back(i);
                    item_deallocs = 0;
                    // Runs as each deleted item is freed. The list must already have its final
                    // size by then, because releasing an item can run code that looks at the list.
                    on_item_dealloc = [&](ItemObject *) {
                        // Released only once the list is consistent.
                        EXPECT_EQ(OvList_GET_SIZE(l), (Ov_ssize_t)want.size());
                    };
                    OvObject *s = slice(a, b, c);
                    ASSERT_EQ(ass_subscript(l, s, nullptr), 0);
                    // The hook has to go before the list is released below; otherwise the
                    // survivors would trigger it while the list is being torn down.
                    on_item_dealloc = nullptr;
                    EXPECT_EQ(values_of_list(l), want) << n << " " << a << ":" << b << ":" << c;
                    EXPECT_EQ(item_deallocs, (int)gone.size());
                    // Deletion may give memory back, but the recorded capacity must still cover
                    // the items that are left.
                    EXPECT_LE(OvList_GET_SIZE(l), L(l)->allocated);
                    Ov_DECREF(s);
                    Ov_DECREF(l);
                }
    }
    // The examples.
    OvObject *l = range_list(5);
    // Walks 4, 2, 0, so a negative step removes the same items as the matching positive one, and 1
    // and 3 stay.
    OvObject *s = slice(kNone, kNone, -2);
    ASSERT_EQ(ass_subscript(l, s, nullptr), 0);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{1, 3}));
    Ov_DECREF(s);
    Ov_DECREF(l);
    l = range_list(7);
    // Removes indices 0, 3 and 6; the pairs between them have to move down by one and then two
    // places.
    s = slice(kNone, kNone, 3);
    ASSERT_EQ(ass_subscript(l, s, nullptr), 0);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{1, 2, 4, 5}));
    Ov_DECREF(s);
    Ov_DECREF(l);
}

TEST_F(ListIterTest, ExtendedSliceAssignment)
{
    const Ov_ssize_t parts[] = {kNone, -9, -2, 0, 1, 4, 9};
    // Step 1 is left out because such a slice may change the list's length; StepOneSlicesResize
    // covers it. With these steps the source must have exactly as many items as the slice selects.
    const Ov_ssize_t steps[] = {2, 3, -1, -2, -4};
    for (Ov_ssize_t a : parts)
        for (Ov_ssize_t b : parts)
            for (Ov_ssize_t c : steps) {
                OvObject *l = range_list(9);
                std::vector<Ov_ssize_t> where = selected(9, a, b, c);
                std::vector<int> want;
                for (int i = 0; i < 9; i++)
                    want.push_back(i);
                OvObject *src = OvList_New(0);
                for (size_t i = 0; i < where.size(); i++) {
                    OvObject *x = new_item(100 + (int)i);
                    OvList_Append(src, x);
                    Ov_DECREF(x);
                    // Source items go to the selected places in walking order. For [::-4] on nine
                    // items the places are 8, 4, 0, so 100 lands at 8, 101 at 4 and 102 at 0.
                    want[(size_t)where[i]] = 100 + (int)i;
                }
                item_deallocs = 0;
                // Checks that every replaced item is an original one and that all stores are
                // finished before the first release, so code run by a release sees the complete
                // new list.
                on_item_dealloc = [&](ItemObject *o) {
                    EXPECT_LT(o->value, 100);
                    EXPECT_EQ(values_of_list(l), want);  // replaced items go after the store
                };
                OvObject *s = slice(a, b, c);
                ASSERT_EQ(ass_subscript(l, s, src), 0);
                on_item_dealloc = nullptr;
                EXPECT_EQ(values_of_list(l), want);
                EXPECT_EQ(item_deallocs, (int)where.size());
                Ov_DECREF(s);
                Ov_DECREF(src);
                Ov_DECREF(l);
            }

    OvObject *l = range_list(4);
    OvObject *s = slice(kNone, kNone, 2);
    OvObject *one = make_list({1});
    // [::2] on four items selects indices 0 and 2, so a source of one item is refused before
    // anything is stored.
    EXPECT_EQ(ass_subscript(l, s, one), -1);
    EXPECT_EQ(take_error(OvExc_ValueError),
              "attempt to assign sequence of size 1 to extended slice of size 2");
    OvObject *five = OvInt_FromLong(5);
    EXPECT_EQ(ass_subscript(l, s, five), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "must assign iterable to extended slice");
    EXPECT_EQ(values_of_list(l), (std::vector<int>{0, 1, 2, 3}));  // unchanged by errors
    Ov_DECREF(five);
    Ov_DECREF(one);
    Ov_DECREF(s);
    // a[::-1] = a reverses a; a tuple is taken as it is.
    s = slice(kNone, kNone, -1);
    // Source and target are the same list, so the source has to be copied first. Storing straight
    // from the live list would write 0 over the 3 at the end and finish with 0, 1, 1, 0.
    ASSERT_EQ(ass_subscript(l, s, l), 0);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{3, 2, 1, 0}));
    Ov_DECREF(s);
    // An empty extended slice takes an empty sequence.
    s = slice(2, 2, 3);
    OvObject *empty = OvTuple_New(0);
    EXPECT_EQ(ass_subscript(l, s, empty), 0);
    Ov_DECREF(empty);
    Ov_DECREF(s);
    Ov_DECREF(l);
}

TEST_F(ListIterTest, StepOneSlicesResize)
{
    OvObject *l = range_list(6);
    OvObject *s = slice(1, 3, 1);
    OvObject *src = make_list({7, 8, 9});
    // Two items are replaced by three, so the list grows from 6 to 7 and the tail moves up by one.
    ASSERT_EQ(ass_subscript(l, s, src), 0);
    EXPECT_EQ(values_of_list(l), (std::vector<int>{0, 7, 8, 9, 3, 4, 5}));
    Ov_DECREF(s);
    // The stop lies before the start, so nothing is selected and the position comes from the
    // start. Index 5 held 4, which ends up after the inserted 7, 8, 9.
    s = slice(5, 2);
    ASSERT_EQ(ass_subscript(l, s, src), 0);  // inserts before index 5
    EXPECT_EQ(values_of_list(l), (std::vector<int>{0, 7, 8, 9, 3, 7, 8, 9, 4, 5}));
    Ov_DECREF(s);
    s = slice(kNone, kNone);
    ASSERT_EQ(ass_subscript(l, s, nullptr), 0);
    EXPECT_EQ(OvList_GET_SIZE(l), 0);
    // Emptying the list completely also gives up its item array.
    EXPECT_EQ(L(l)->items, nullptr);
    Ov_DECREF(s);
    Ov_DECREF(src);
    Ov_DECREF(l);
}

TEST_F(ListIterTest, AssignedIterableThatShrinksTheList)
{
    // Reading the value runs code that empties the list: the slice is measured against the
    // list as it is afterwards, so nothing outside it is touched.
    OvObject *l = range_list(10);
    OvObject *s = slice(kNone, kNone, 2);
    // Five items are delivered. The first call of the hook empties the list; the later ones find
    // it empty and do nothing.
    OvObject *it = hook_iter(5, [&] {
        if (OvList_GET_SIZE(l) > 0)
            OvList_SetSlice(l, 0, OvList_GET_SIZE(l), nullptr);
    });
    // The source is read in full before the slice is resolved. Had the five places 0, 2, 4, 6, 8
    // been worked out first, the sizes would have matched and the stores would have hit items that
    // are gone.
    EXPECT_EQ(ass_subscript(l, s, it), -1);
    EXPECT_EQ(take_error(OvExc_ValueError),
              "attempt to assign sequence of size 5 to extended slice of size 0");
    EXPECT_EQ(OvList_GET_SIZE(l), 0);
    Ov_DECREF(it);
    Ov_DECREF(s);
    Ov_DECREF(l);
}

TEST_F(ListIterTest, MethodsTable)
{
    // __getitem__ and __reversed__ lead the table.
    OvMethodDef *m = OvList_Type.tp_methods;
    EXPECT_STREQ(m[0].ml_name, "__getitem__");
    EXPECT_EQ(m[0].ml_flags, METH_O | METH_COEXIST);
    EXPECT_STREQ(m[0].ml_doc, "x.__getitem__(y) <==> x[y]");
    EXPECT_STREQ(m[1].ml_name, "__reversed__");
    EXPECT_EQ(m[1].ml_flags, METH_NOARGS);
    EXPECT_STREQ(m[1].ml_doc, "L.__reversed__() -- return a reverse iterator over the list");
    OvObject *l = make_list({1, 2});
    OvObject *args = ints({-1});
    // The table entry must give the same result as the subscript slot: -1 + 2 is index 1, which
    // holds 2.
    OvObject *r = call_method(l, "__getitem__", args);
    EXPECT_EQ(value_of(r), 2);
    Ov_DECREF(r);
    Ov_DECREF(args);
    Ov_DECREF(l);
}

TEST_F(ListIterTest, ForwardIteratorSeesAppendedItems)
{
    OvObject *l = make_list({1, 2});
    OvObject *it = OvList_Type.tp_iter(l);
    ASSERT_NE(it, nullptr);
    EXPECT_STREQ(Ov_TYPE(it)->tp_name, "listiterator");
    // The iterator holds a reference to its list and so can be part of a cycle, which is why it
    // carries the collector flag and is tracked.
    EXPECT_EQ(Ov_TYPE(it)->tp_flags, Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(it));
    // Asking an iterator for its iterator returns the same object with one more reference, which
    // the next line gives back.
    EXPECT_EQ(Ov_TYPE(it)->tp_iter(it), it);
    Ov_DECREF(it);
    // One reference belongs to the test and one to the live iterator.
    EXPECT_EQ(Ov_REFCNT(l), 2);

    OvObject *h = hint(it);
    EXPECT_TRUE(OvInt_CheckExact(h));
    EXPECT_EQ(int_value(h), 2);
    OvObject *x = next_of(it);
    EXPECT_EQ(value_of(x), 1);
    Ov_DECREF(x);
    OvObject *three = new_item(3);
    OvList_Append(l, three);
    Ov_DECREF(three);
    // The hint is the current size less the position: 3 - 1 = 2 after one item was taken and one
    // appended.
    EXPECT_EQ(int_value(hint(it)), 2);
    std::vector<int> rest;
    // The size is looked at afresh on each step, so the 3 appended during the walk is still
    // reached.
    while ((x = next_of(it)) != nullptr) {
        rest.push_back(value_of(x));
        Ov_DECREF(x);
    }
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    EXPECT_EQ(rest, (std::vector<int>{2, 3}));
    EXPECT_EQ(Ov_REFCNT(l), 1);  // dropped once exhausted
    // Exhausted stays exhausted, even when the list grows again.
    OvObject *four = new_item(4);
    OvList_Append(l, four);
    Ov_DECREF(four);
    EXPECT_EQ(next_of(it), nullptr);
    h = hint(it);
    EXPECT_TRUE(OvInt_CheckExact(h));
    EXPECT_EQ(int_value(h), 0);
    Ov_DECREF(it);

    // A list that shrinks under the iterator: the hint never goes negative.
    it = OvList_Type.tp_iter(l);
    for (int i = 0; i < 3; i++)
        Ov_DECREF(next_of(it));
    OvList_SetSlice(l, 0, 3, nullptr);
    EXPECT_EQ(int_value(hint(it)), 0);
    EXPECT_EQ(next_of(it), nullptr);
    Ov_DECREF(it);

    // The slot refuses what is not a list.
    OvObject *t = OvTuple_New(0);
    EXPECT_EQ(OvList_Type.tp_iter(t), nullptr);
    EXPECT_NE(take_error(OvExc_SystemError).find("Objects\\listobject:"), std::string::npos);
    Ov_DECREF(t);
    Ov_DECREF(l);
}

TEST_F(ListIterTest, ReverseIterator)
{
    OvObject *l = make_list({1, 2, 3});
    OvObject *it = call_method(l, "__reversed__");
    ASSERT_NE(it, nullptr);
    EXPECT_STREQ(Ov_TYPE(it)->tp_name, "listreverseiterator");
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(it));
    OvObject *h = hint(it);
    // This iterator reports its hint as a long, where the forward one gives an int. The value is
    // the current index plus one: 2 + 1 = 3.
    EXPECT_TRUE(OvLong_CheckExact(h));
    EXPECT_EQ(OvLong_AsLong(h), 3);
    Ov_DECREF(h);
    OvObject *x = next_of(it);
    EXPECT_EQ(value_of(x), 3);
    Ov_DECREF(x);
    // Appended items are not seen; removed ones end the walk early.
    OvObject *four = new_item(4);
    // The new item lands at index 3, above the index the iterator has reached, and the walk moves
    // down from there.
    OvList_Append(l, four);
    Ov_DECREF(four);
    x = next_of(it);
    EXPECT_EQ(value_of(x), 2);
    Ov_DECREF(x);
    h = hint(it);
    EXPECT_EQ(OvLong_AsLong(h), 1);
    Ov_DECREF(h);
    x = next_of(it);
    EXPECT_EQ(value_of(x), 1);
    Ov_DECREF(x);
    EXPECT_EQ(next_of(it), nullptr);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    // Reaching the end drops the iterator's reference to the list, as in the forward case, so the
    // iterator can outlive the list's other users without keeping it alive.
    EXPECT_EQ(Ov_REFCNT(l), 1);
    h = hint(it);
    EXPECT_TRUE(OvLong_CheckExact(h));
    EXPECT_EQ(OvLong_AsLong(h), 0);
    Ov_DECREF(h);
    Ov_DECREF(it);

    // The list shrinks below the index: the iterator ends.
    it = call_method(l, "__reversed__");
    OvList_SetSlice(l, 1, 4, nullptr);
    h = hint(it);
    EXPECT_EQ(OvLong_AsLong(h), 0);
    Ov_DECREF(h);
    // Index 3 is outside the list, so the iterator ends instead of moving on to the remaining item
    // at index 0. The second call checks that this end is final.
    EXPECT_EQ(next_of(it), nullptr);
    EXPECT_EQ(next_of(it), nullptr);
    Ov_DECREF(it);

    // An empty list's reverse iterator is exhausted from the start.
    OvObject *e = OvList_New(0);
    it = call_method(e, "__reversed__");
    EXPECT_EQ(next_of(it), nullptr);
    Ov_DECREF(it);
    Ov_DECREF(e);
    Ov_DECREF(l);
}

TEST_F(ListIterTest, IteratorsAreTraversed)
{
    OvObject *l = make_list({1});
    // Both iterators are new and not exhausted, so each still holds its list and must report it.
    OvObject *its[] = {OvList_Type.tp_iter(l), call_method(l, "__reversed__")};
    for (OvObject *it : its) {
        std::vector<OvObject *> seen;
        // The visitor has no captures, as it must convert to a plain function pointer; the vector
        // therefore travels through the void argument. Returning 0 tells the traversal to go on.
        Ov_TYPE(it)->tp_traverse(
            it,
            [](OvObject *o, void *arg) {
                ((std::vector<OvObject *> *)arg)->push_back(o);
                return 0;
            },
            &seen);
        // Exactly one visit is expected. Reporting the list twice, or not at all, would give the
        // collector a wrong reference count.
        EXPECT_EQ(seen, std::vector<OvObject *>{l});
        Ov_DECREF(it);
    }
    Ov_DECREF(l);
}
