// Dict iterators (size-change detection, length hints, the reused item tuple) and views (set
// comparison and operators, membership, repr, hashing).
#include "fixture.h"
#include "internal/dict.h"
#include "internal/set.h"
#include <algorithm>
#include <vector>

namespace {

// Tests what a dict hands out: iterators, which carry a position and the size they started from,
// and views, which read the dict afresh at each use. Every test starts from a new two-entry dict,
// and the helpers build the ints, pairs and sets it is compared with. Tests reach the objects
// mostly through the dict's own methods by way of call(), then change the dict with put() and
// del() to see how a live iterator or view reacts. Helpers that return an object give the caller a
// reference to release.
class DictViewTest : public OvTest {
protected:
    OvObject *d = nullptr;  // {1: 2, 3: 4}

    void SetUp() override
    {
        // The base fixture comes first and the types are readied next, since the dict and its int
        // keys are created from those types.
        OvTest::SetUp();
        _Ov_ReadyTypes();
        d = OvDict_New();
        put(d, 1, 2);
        put(d, 3, 4);
    }
    void TearDown() override
    {
        // The dict is released before the base teardown; the X form copes with d still being null
        // if setup stopped early.
        Ov_XDECREF(d);
        OvTest::TearDown();
    }

    // ASSERT_EQ leaves just this helper when it fails, so the calling test carries on after the
    // recorded failure. The dict takes its own references, hence the two releases.
    static void put(OvObject *dict, int k, int v)
    {
        OvObject *key = OvInt_FromLong(k), *value = OvInt_FromLong(v);
        ASSERT_EQ(OvDict_SetItem(dict, key, value), 0);
        Ov_DECREF(key);
        Ov_DECREF(value);
    }
    // The key has to be present: deleting a missing one fails the assertion.
    static void del(OvObject *dict, int k)
    {
        OvObject *key = OvInt_FromLong(k);
        ASSERT_EQ(OvDict_DelItem(dict, key), 0);
        Ov_DECREF(key);
    }

    // Calls a method without arguments. A null result is recorded as a failure but still returned,
    // so callers that go on to use the object check it themselves.
    static OvObject *call(OvObject *o, const char *name)
    {
        OvObject *r = OvObject_CallMethod(o, name, nullptr);
        EXPECT_NE(r, nullptr) << name;
        return r;
    }
    // Returns -99 when the call fails, a value that no test expects as a hint, so the comparison
    // in the caller fails too.
    static Ov_long hint(OvObject *it)
    {
        OvObject *r = call(it, "__length_hint__");
        if (r == nullptr)
            return -99;
        EXPECT_TRUE(OvInt_CheckExact(r));
        Ov_long n = OvInt_AsLong(r);
        Ov_DECREF(r);
        return n;
    }
    static OvObject *ints(std::initializer_list<int> values)
    {
        OvObject *l = OvList_New(0);
        for (int v : values) {
            OvObject *x = OvInt_FromLong(v);
            OvList_Append(l, x);
            Ov_DECREF(x);
        }
        return l;
    }
    static OvObject *pair(int a, int b)
    {
        OvObject *x = OvInt_FromLong(a), *y = OvInt_FromLong(b);
        OvObject *t = OvTuple_Pack(2, x, y);
        Ov_DECREF(x);
        Ov_DECREF(y);
        return t;
    }
    // The int elements of a set, ascending.
    static std::vector<int> values(OvObject *s)
    {
        std::vector<int> out;
        Ov_ssize_t pos = 0;
        OvObject *key;
        while (_OvSet_Next(s, &pos, &key) == 1)
            out.push_back((int)OvInt_AsLong(key));
        // A set's table order carries no meaning, so sorting is what lets callers compare against
        // a fixed vector.
        std::sort(out.begin(), out.end());
        return out;
    }
    // A set or frozenset of the elements of a list, which is released.
    static OvObject *set_from(OvTypeObject *type, OvObject *list)
    {
        // The list is released whether or not the set could be made, so callers can pass
        // ints({...}) directly and have nothing but the result to look after.
        OvObject *s = _OvSet_Make(type, list);
        Ov_DECREF(list);
        return s;
    }
    // Goes straight to the type's slot and returns its raw int, which the tests compare with
    // exactly 1 or 0.
    static int contains(OvObject *o, OvObject *x)
    {
        return Ov_TYPE(o)->tp_as_sequence->sq_contains(o, x);
    }
    static OvObject *cmp(OvObject *v, OvObject *w, int op) { return OvObject_RichCompare(v, w, op); }
};

TEST_F(DictViewTest, IteratorsStopForGoodAfterASizeChange)
{
    // Each round ends with 5 deleted, so the next method starts again from the two original
    // entries.
    for (const char *method : {"iterkeys", "itervalues", "iteritems"}) {
        OvObject *it = call(d, method);
        ASSERT_NE(it, nullptr);
        OvObject *x = OvIter_Next(it);
        ASSERT_NE(x, nullptr) << method;
        Ov_DECREF(x);
        put(d, 5, 6);
        // Repeated steps show that the error is raised anew each time, rather than once and then
        // followed by a quiet end.
        for (int step = 0; step < 3; step++) {
            EXPECT_EQ(OvIter_Next(it), nullptr) << method;
            EXPECT_EQ(error_text(OvExc_RuntimeError), "dictionary changed size during iteration")
                << method;
        }
        del(d, 5);  // back at the old size: still refused
        EXPECT_EQ(OvIter_Next(it), nullptr);
        EXPECT_EQ(error_text(OvExc_RuntimeError), "dictionary changed size during iteration");
        Ov_DECREF(it);
    }

    // A deletion and an addition between two steps go unnoticed.
    OvObject *it = OvObject_GetIter(d);
    ASSERT_EQ(Ov_TYPE(it), &OvDictIterKey_Type);
    OvObject *x = OvIter_Next(it);
    Ov_DECREF(x);
    // The size goes from 2 to 1 and back to 2 before the next step, so a comparison of sizes finds
    // nothing changed.
    del(d, 1);
    put(d, 7, 8);
    int more = 0;
    while ((x = OvIter_Next(it)) != nullptr) {
        more++;
        Ov_DECREF(x);
    }
    // A null from OvIter_Next means either the end or an error, so the loop's exit alone does not
    // prove a normal finish.
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    // How many keys are still met depends on where 7 lands in the table, so the test sets just a
    // lower bound.
    EXPECT_GE(more, 1);
    // Exhausted stays exhausted, even after the dict grows.
    put(d, 9, 10);
    // The dict now has 3 entries instead of 2, yet there is no RuntimeError: being exhausted takes
    // precedence over the size check.
    EXPECT_EQ(OvIter_Next(it), nullptr);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    EXPECT_EQ(hint(it), 0);
    Ov_DECREF(it);
}

TEST_F(DictViewTest, LengthHintCountsDownAndDropsToZero)
{
    put(d, 5, 6);
    for (const char *method : {"iterkeys", "itervalues", "iteritems"}) {
        OvObject *it = call(d, method);
        EXPECT_EQ(hint(it), 3) << method;
        OvObject *x = OvIter_Next(it);
        Ov_DECREF(x);
        EXPECT_EQ(hint(it), 2) << method;
        put(d, 100, 0);
        // Two entries are still unvisited, but the dict has grown from 3 to 4, so the iterator
        // can't deliver them and the hint is 0.
        EXPECT_EQ(hint(it), 0) << method;
        // Restores the size to 3, which the next method's first hint relies on.
        del(d, 100);
        Ov_DECREF(it);
    }
}

TEST_F(DictViewTest, ItemTupleIsReusedOnlyWhileNobodyHoldsIt)
{
    put(d, 5, 6);
    OvObject *it = call(d, "iteritems");
    OvObject *first = OvIter_Next(it);
    ASSERT_NE(first, nullptr);
    OvObject *k0 = OvTuple_GET_ITEM(first, 0);
    // Holding k0 keeps its address from being taken by another object, which makes the later
    // pointer comparison with it meaningful.
    Ov_INCREF(k0);
    Ov_DECREF(first);
    // Released: the next step refills the same tuple.
    OvObject *second = OvIter_Next(it);
    // The test has already given up first, so its pointer is used for its address and not read
    // through.
    EXPECT_EQ(second, first);
    EXPECT_NE(OvTuple_GET_ITEM(second, 0), k0);
    // Held: the next step builds a new one and leaves the held one intact.
    OvObject *k1 = OvTuple_GET_ITEM(second, 0);
    OvObject *third = OvIter_Next(it);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, second);
    EXPECT_EQ(OvTuple_GET_ITEM(second, 0), k1);
    // Every key with its own value.
    for (OvObject *t : {second, third}) {
        OvObject *v = OvDict_GetItem(d, OvTuple_GET_ITEM(t, 0));
        // Compared by pointer, so a tuple that mixed one entry's key with another's value would be
        // caught.
        EXPECT_EQ(v, OvTuple_GET_ITEM(t, 1));
    }
    Ov_DECREF(second);
    Ov_DECREF(third);
    Ov_DECREF(k0);
    Ov_DECREF(it);
}

TEST_F(DictViewTest, KeysViewComparesAsASet)
{
    OvObject *keys = call(d, "viewkeys");
    OvObject *s13 = set_from(&OvSet_Type, ints({1, 3}));
    OvObject *s1 = set_from(&OvFrozenSet_Type, ints({1}));
    OvObject *s123 = set_from(&OvSet_Type, ints({1, 2, 3}));
    OvObject *l13 = ints({1, 3});
    // The view stands on the left and holds 1 and 3. Against {1, 3} it is equal, so LE and GE hold
    // and LT does not; against {1} it is a proper superset. The list with the same elements is not
    // a set, so it compares unequal instead of raising.
    struct {
        OvObject *other;
        int op;
        bool result;
    } cases[] = {
        {s13, Ov_EQ, true},   {s13, Ov_NE, false}, {s13, Ov_LE, true},   {s13, Ov_LT, false},
        {s13, Ov_GE, true},   {s1, Ov_GT, true},   {s1, Ov_EQ, false},   {s123, Ov_LT, true},
        {s123, Ov_GE, false}, {l13, Ov_EQ, false}, {l13, Ov_NE, true},
    };
    for (auto &c : cases) {
        OvObject *r = cmp(keys, c.other, c.op);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r, c.result ? Ov_True : Ov_False) << c.op;
        Ov_DECREF(r);
    }
    // Another keys view, and an items view against a set of pairs.
    OvObject *e = OvDict_New();
    // Inserted in reverse order and with other values, because neither may affect whether two keys
    // views are equal.
    put(e, 3, 0);
    put(e, 1, 0);
    OvObject *ekeys = call(e, "viewkeys");
    OvObject *r = cmp(keys, ekeys, Ov_EQ);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    OvObject *items = call(d, "viewitems");
    OvObject *pairs = OvList_New(0);
    OvObject *p12 = pair(1, 2), *p34 = pair(3, 4);
    OvList_Append(pairs, p12);
    OvList_Append(pairs, p34);
    OvObject *pairset = _OvSet_Make(&OvSet_Type, pairs);
    r = cmp(items, pairset, Ov_EQ);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    // Both views have two elements, but one holds pairs and the other ints, so matching sizes are
    // not enough.
    r = cmp(items, keys, Ov_EQ);
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);

    // Unhashable keys and items views; the values view hashes by identity.
    EXPECT_EQ(OvObject_Hash(keys), -1);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    EXPECT_EQ(OvObject_Hash(items), -1);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    OvObject *vals = call(d, "viewvalues");
    // -1 is the error result of hashing, so a real hash has to differ from it.
    EXPECT_NE(OvObject_Hash(vals), -1);
    EXPECT_EQ(OvErr_Occurred(), nullptr);

    for (OvObject *o : {vals, pairset, pairs, p12, p34, items, ekeys, e, l13, s123, s1, s13, keys})
        Ov_DECREF(o);
}

TEST_F(DictViewTest, SetOperatorsMakePlainSets)
{
    OvObject *keys = call(d, "viewkeys");
    OvObject *l12 = ints({1, 2});
    // The view holds {1, 3} and the list [1, 2]. Operand order matters for subtraction: view minus
    // list leaves {3}, list minus view leaves {2}. The Xor row drops the shared 1 and gives {2,
    // 3}. The other operand can be a plain list on either side.
    struct {
        OvObject *(*op)(OvObject *, OvObject *);
        bool view_first;
        std::vector<int> result;
    } cases[] = {
        {OvNumber_Subtract, true, {3}},   {OvNumber_Subtract, false, {2}},
        {OvNumber_And, true, {1}},        {OvNumber_And, false, {1}},
        {OvNumber_Or, true, {1, 2, 3}},   {OvNumber_Xor, false, {2, 3}},
    };
    for (auto &c : cases) {
        OvObject *r = c.view_first ? c.op(keys, l12) : c.op(l12, keys);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Ov_TYPE(r), &OvSet_Type);
        EXPECT_EQ(values(r), c.result);
        Ov_DECREF(r);
    }
    // Two views, and a frozenset on the left: still a plain set.
    OvObject *f = set_from(&OvFrozenSet_Type, ints({3, 9}));
    OvObject *r = OvNumber_Or(keys, keys);
    EXPECT_EQ(values(r), (std::vector<int>{1, 3}));
    Ov_XDECREF(r);
    // {3, 9} and {1, 3} share just 3, and the frozenset on the left does not pass its type on to
    // the result.
    r = OvNumber_And(f, keys);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Ov_TYPE(r), &OvSet_Type);
    EXPECT_EQ(values(r), (std::vector<int>{3}));
    Ov_XDECREF(r);
    // Items views combine as sets of pairs; an unhashable value is the hashing TypeError.
    OvObject *items = call(d, "viewitems");
    OvObject *pairs = OvList_New(0);
    OvObject *p12 = pair(1, 2);
    OvList_Append(pairs, p12);
    r = OvNumber_Subtract(items, pairs);
    ASSERT_NE(r, nullptr);
    // Taking (1, 2) away from the two pairs leaves (3, 4).
    EXPECT_EQ(OvSet_Size(r), 1);
    Ov_XDECREF(r);
    OvObject *lst = OvList_New(0);
    put(d, 5, 0);
    OvObject *five = OvInt_FromLong(5);
    // Replaces the 0 stored under 5 with a list. The items view was made earlier but reads the
    // dict live, so it now yields (5, []), which can't be hashed into a set.
    OvDict_SetItem(d, five, lst);
    EXPECT_EQ(OvNumber_Or(items, pairs), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "unhashable type: 'list'");
    for (OvObject *o : {five, lst, p12, pairs, items, f, l12, keys})
        Ov_DECREF(o);
}

TEST_F(DictViewTest, MembershipReprAndConstruction)
{
    OvObject *keys = call(d, "viewkeys");
    OvObject *items = call(d, "viewitems");
    OvObject *vals = call(d, "viewvalues");
    OvObject *one = OvInt_FromLong(1), *two = OvInt_FromLong(2);
    EXPECT_EQ(contains(keys, one), 1);
    // 2 occurs in the dict as a value, which does not make it a member of the keys view.
    EXPECT_EQ(contains(keys, two), 0);
    OvObject *p12 = pair(1, 2), *p13 = pair(1, 3), *p22 = pair(2, 2);
    OvObject *t1 = OvTuple_Pack(1, one), *t3 = OvTuple_Pack(3, one, two, two);
    // An item is a member when its key is present and maps to its second element: (1, 2) is, (1,
    // 3) has the wrong value and (2, 2) a missing key. A bare int and tuples of one or three
    // elements give 0, not an error.
    struct {
        OvObject *x;
        int result;
    } cases[] = {{p12, 1}, {p13, 0}, {p22, 0}, {one, 0}, {t1, 0}, {t3, 0}};
    for (auto &c : cases)
        EXPECT_EQ(contains(items, c.x), c.result);
    EXPECT_EQ(OvObject_Size(keys), 2);
    EXPECT_EQ(OvObject_Size(vals), 2);

    EXPECT_EQ(take_text(OvObject_Repr(keys)), "dict_keys([1, 3])");
    EXPECT_EQ(take_text(OvObject_Repr(items)), "dict_items([(1, 2), (3, 4)])");
    EXPECT_EQ(take_text(OvObject_Repr(vals)), "dict_values([2, 4])");
    // A view of a dict that holds the view shows the inner occurrence as "...".
    OvObject *e = OvDict_New();
    OvObject *ev = _OvDictView_New(e, &OvDictValues_Type);
    OvDict_SetItem(e, one, ev);
    EXPECT_EQ(take_text(OvObject_Repr(ev)), "dict_values([...])");
    // The dict holds the view and the view holds the dict. Clearing breaks that cycle, so the
    // releases at the end can free both.
    OvDict_Clear(e);

    // Views are live.
    put(d, 5, 6);
    EXPECT_EQ(OvObject_Size(keys), 3);

    // The type passed in supplies the name in the message; a null dict is reported differently, as
    // a SystemError.
    EXPECT_EQ(_OvDictView_New(one, &OvDictKeys_Type), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "dict_keys() requires a dict argument, not 'int'");
    EXPECT_EQ(_OvDictView_New(nullptr, &OvDictKeys_Type), nullptr);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();

    for (OvObject *o : {ev, e, t1, t3, p12, p13, p22, one, two, keys, items, vals})
        Ov_DECREF(o);
}

TEST_F(DictViewTest, DictMethodTableFollowsTheDocumentedOrder)
{
    const char *names[] = {"__contains__", "__getitem__", "__sizeof__", "has_key", "get",
                           "setdefault", "pop", "popitem", "keys", "items", "values",
                           "viewkeys", "viewitems", "viewvalues", "update", "fromkeys", "clear",
                           "copy", "iterkeys", "itervalues", "iteritems"};
    size_t i = 0;
    for (OvMethodDef *m = OvDict_Type.tp_methods; m->ml_name != nullptr; m++, i++) {
        // Stops before names[i] could be read past its end if the table has more methods than the
        // list.
        ASSERT_LT(i, sizeof(names) / sizeof(names[0]));
        EXPECT_STREQ(m->ml_name, names[i]);
    }
    // Catches the opposite case, a table that ends before all the names were matched.
    EXPECT_EQ(i, sizeof(names) / sizeof(names[0]));
    // iter(d) is a key iterator; the views and iterators are of the documented types.
    struct {
        const char *method;
        OvTypeObject *type;
        const char *name;
    } made[] = {
        {"iterkeys", &OvDictIterKey_Type, "dictionary-keyiterator"},
        {"itervalues", &OvDictIterValue_Type, "dictionary-valueiterator"},
        {"iteritems", &OvDictIterItem_Type, "dictionary-itemiterator"},
        {"viewkeys", &OvDictKeys_Type, "dict_keys"},
        {"viewitems", &OvDictItems_Type, "dict_items"},
        {"viewvalues", &OvDictValues_Type, "dict_values"},
    };
    for (auto &m : made) {
        OvObject *o = call(d, m.method);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(Ov_TYPE(o), m.type);
        EXPECT_STREQ(Ov_TYPE(o)->tp_name, m.name);
        // These objects hold a reference to the dict and can be part of a cycle with it, so the
        // collector has to know them.
        EXPECT_TRUE(_OvObject_GC_IS_TRACKED(o));
        EXPECT_FALSE(OvType_HasFeature(m.type, Ov_TPFLAGS_BASETYPE));
        Ov_DECREF(o);
    }
}

// Counts the references that a tp_traverse reports. Returning 0 lets the traversal go on; any
// other value would end it early.
int visit_count(OvObject *, void *arg)
{
    ++*(int *)arg;
    return 0;
}

TEST_F(DictViewTest, IteratorsAndViewsAreTraversed)
{
    struct {
        const char *method;
        int refs;  // the dict, and the item iterator's cached tuple
    } cases[] = {{"iterkeys", 1}, {"iteritems", 2}, {"viewkeys", 1}, {"viewvalues", 1}};
    for (auto &c : cases) {
        OvObject *o = call(d, c.method);
        int visits = 0;
        EXPECT_EQ(Ov_TYPE(o)->tp_traverse(o, visit_count, &visits), 0);
        EXPECT_EQ(visits, c.refs) << c.method;
        Ov_DECREF(o);
    }
    // An exhausted iterator has let go of its dict.
    OvObject *it = call(d, "iterkeys");
    for (OvObject *x; (x = OvIter_Next(it)) != nullptr;)
        Ov_DECREF(x);
    int visits = 0;
    Ov_TYPE(it)->tp_traverse(it, visit_count, &visits);
    EXPECT_EQ(visits, 0);
    // The fixture's reference is the one left, although the iterator itself is still alive. It
    // also shows that the iterators and views made in the loop gave theirs back.
    EXPECT_EQ(Ov_REFCNT(d), 1);
    Ov_DECREF(it);
}

}  // namespace
