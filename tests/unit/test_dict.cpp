// Dictionaries: the table (probing, growth, dummies, tracking), the API and the dict type.
#include "fixture.h"
#include "internal/dict.h"
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- Fixture keys: a chosen hash and an identity number; equal when the numbers are. ----

struct KeyObject {
    OvObject_HEAD
    Ov_long hash;
    int id;
};

int key_compares = 0;
int key_deallocs = 0;
std::function<void()> on_compare;  // runs inside every comparison
bool compare_fails = false;

void key_dealloc(OvObject *o)
{
    key_deallocs++;
    OvObject_Free(o);
}

Ov_long key_hash(OvObject *o) { return ((KeyObject *)o)->hash; }

int key_compare(OvObject *a, OvObject *b)
{
    key_compares++;
    if (on_compare)
        on_compare();
    if (compare_fails) {
        OvErr_SetString(OvExc_RuntimeError, "comparison failed");
        return -1;
    }
    int x = ((KeyObject *)a)->id, y = ((KeyObject *)b)->id;
    return x < y ? -1 : x > y ? 1 : 0;
}

OvTypeObject Key_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "key",
    .tp_basicsize = sizeof(KeyObject),
    .tp_itemsize = 0,
    .tp_dealloc = key_dealloc,
    .tp_compare = key_compare,
    .tp_hash = key_hash,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

OvObject *make_key(Ov_long hash, int id)
{
    KeyObject *k = (KeyObject *)_OvObject_New(&Key_Type);
    k->hash = hash;
    k->id = id;
    return (OvObject *)k;
}

// An unhashable key: it compares but has no hash.
OvTypeObject Unhashable_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "unhashable",
    .tp_basicsize = sizeof(KeyObject),
    .tp_itemsize = 0,
    .tp_dealloc = key_dealloc,
    .tp_compare = key_compare,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// ---- A collected value, and a value that runs code when it dies. ----

int box_deallocs = 0;

struct BoxObject {
    OvObject_HEAD
    OvObject *item;
    std::function<void()> *on_death;
};

void box_dealloc(OvObject *o)
{
    BoxObject *b = (BoxObject *)o;
    box_deallocs++;
    OvObject_GC_UnTrack(o);
    if (b->on_death != nullptr)
        (*b->on_death)();
    Ov_XDECREF(b->item);
    OvObject_GC_Del(o);
}

int box_traverse(OvObject *o, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((BoxObject *)o)->item);
    return 0;
}

OvTypeObject Box_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "box",
    .tp_basicsize = sizeof(BoxObject),
    .tp_itemsize = 0,
    .tp_dealloc = box_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = box_traverse,
};

OvObject *make_box(std::function<void()> *on_death = nullptr, bool track = true)
{
    BoxObject *b = OvObject_GC_New(BoxObject, &Box_Type);
    b->item = nullptr;
    b->on_death = on_death;
    if (track)
        OvObject_GC_Track(b);
    return (OvObject *)b;
}

// A collected type whose instances say, one by one, whether they are collectable.
int maybe_gc_flag = 0;
int maybe_is_gc(OvObject *) { return maybe_gc_flag; }
OvTypeObject MaybeGc_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "maybegc",
    .tp_basicsize = sizeof(BoxObject),
    .tp_itemsize = 0,
    .tp_dealloc = box_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = box_traverse,
    .tp_is_gc = maybe_is_gc,
};

class DictTest : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        key_compares = 0;
        key_deallocs = 0;
        box_deallocs = 0;
        on_compare = nullptr;
        compare_fails = false;
    }
    void TearDown() override
    {
        on_compare = nullptr;
        compare_fails = false;
        OvTest::TearDown();
    }

    static OvDictObject *D(OvObject *d) { return (OvDictObject *)d; }
    static OvObject *str(const char *s) { return OvString_FromString(s); }
    static OvObject *none()
    {
        Ov_INCREF(Ov_None);
        return Ov_None;
    }
    static bool tracked(OvObject *o) { return _OvObject_GC_IS_TRACKED(o); }
    static Ov_ssize_t slot_of(OvObject *d, OvObject *key)
    {
        for (Ov_ssize_t i = 0; i <= D(d)->mask; i++)
            if (D(d)->table[i].key == key && D(d)->table[i].value != nullptr)
                return i;
        return -1;
    }
    // Sets d[key] = value and drops the caller's references.
    static int put(OvObject *d, OvObject *key, OvObject *value)
    {
        int r = OvDict_SetItem(d, key, value);
        Ov_DECREF(key);
        Ov_DECREF(value);
        return r;
    }
    static std::vector<int> key_ids(OvObject *d)
    {
        std::vector<int> ids;
        Ov_ssize_t pos = 0;
        OvObject *k, *v;
        while (OvDict_Next(d, &pos, &k, &v))
            ids.push_back(((KeyObject *)k)->id);
        return ids;
    }
    // By the bytes of the stored keys (independent of the lookup).
    static bool has_str_key(OvObject *d, const char *text)
    {
        Ov_ssize_t pos = 0;
        OvObject *k, *v;
        while (OvDict_Next(d, &pos, &k, &v))
            if (OvString_Check(k) && strcmp(OvString_AS_STRING(k), text) == 0)
                return true;
        return false;
    }
    static std::string error_text()
    {
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        std::string s = v != nullptr && OvString_Check(v) ? OvString_AS_STRING(v) : "";
        OvErr_Restore(t, v, tb);
        return s;
    }
};

}  // namespace

TEST_F(DictTest, NewDictIsEmptyUntrackedAndInline)
{
    OvObject *d = OvDict_New();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Ov_TYPE(d), &OvDict_Type);
    EXPECT_EQ(Ov_REFCNT(d), 1);
    EXPECT_FALSE(tracked(d));
    EXPECT_EQ(D(d)->table, D(d)->smalltable);
    EXPECT_EQ(D(d)->mask, 7);
    EXPECT_EQ(D(d)->fill, 0);
    EXPECT_EQ(D(d)->used, 0);
    EXPECT_EQ(D(d)->lookup, &_OvDict_LookupStr);
    EXPECT_EQ(OvDict_Size(d), 0);
    // The deleted-key marker exists from the first dict on, as a str.
    ASSERT_NE(_OvDict_Dummy, nullptr);
    EXPECT_STREQ(OvString_AS_STRING(_OvDict_Dummy), "<dummy key>");
    EXPECT_EQ(OvDict_Type.tp_basicsize, 248);
    Ov_DECREF(d);
}

TEST_F(DictTest, FreeListRecyclesAndResets)
{
    OvObject *d = OvDict_New();
    for (int i = 0; i < 3; i++)
        put(d, make_key(i, i), str("v"));
    OvObject *old = d;
    Ov_DECREF(d);
    EXPECT_EQ(key_deallocs, 3);
    OvObject *e = OvDict_New();
    EXPECT_EQ(e, old);  // last in, first out
    EXPECT_EQ(D(e)->fill, 0);
    EXPECT_EQ(D(e)->used, 0);
    EXPECT_EQ(D(e)->lookup, &_OvDict_LookupStr);
    for (auto &slot : D(e)->smalltable) {
        EXPECT_EQ(slot.key, nullptr);
        EXPECT_EQ(slot.value, nullptr);
    }
    Ov_DECREF(e);

    // Inline dummies rebuilt into a heap table leave stale inline slots behind with a fill
    // of 0; a recycled dict must not see them.
    OvObject *f = OvDict_New();
    std::vector<OvObject *> keys;
    for (int i = 0; i < 3; i++) {
        keys.push_back(make_key(i, i));
        OvDict_SetItem(f, keys.back(), Ov_None);
    }
    for (OvObject *k : keys)
        OvDict_DelItem(f, k);
    Ov_ssize_t dummy_refs = Ov_REFCNT(_OvDict_Dummy);
    ASSERT_EQ(_OvDict_Resize(D(f), 20), 0);
    EXPECT_EQ(D(f)->fill, 0);
    EXPECT_EQ(D(f)->mask, 31);
    EXPECT_EQ(Ov_REFCNT(_OvDict_Dummy), dummy_refs - 3);
    Ov_DECREF(f);
    OvObject *g = OvDict_New();
    EXPECT_EQ(g, f);
    for (auto &slot : D(g)->smalltable)
        EXPECT_EQ(slot.key, nullptr);
    for (OvObject *k : keys)
        Ov_DECREF(k);
    Ov_DECREF(g);
}

TEST_F(DictTest, GrowthKeepsInlineSlotsUpToFiveKeys)
{
    OvObject *d = OvDict_New();
    std::vector<OvObject *> keys;
    for (int i = 0; i < 6; i++) {
        keys.push_back(make_key(i * 3, i));
        ASSERT_EQ(OvDict_SetItem(d, keys.back(), Ov_None), 0);
        if (i < 5) {
            EXPECT_EQ(D(d)->table, D(d)->smalltable) << i;
            EXPECT_EQ(D(d)->mask, 7);
        }
    }
    // The sixth key: 6 * 3 >= 16, so the table is rebuilt for 4 * 6 = 24 → 32 slots.
    EXPECT_NE(D(d)->table, D(d)->smalltable);
    EXPECT_EQ(D(d)->mask, 31);
    // Deleting every key leaves the large table, full of dummies.
    for (OvObject *k : keys)
        ASSERT_EQ(OvDict_DelItem(d, k), 0);
    EXPECT_EQ(D(d)->used, 0);
    EXPECT_EQ(D(d)->fill, 6);
    EXPECT_EQ(D(d)->mask, 31);
    // Clearing returns to the inline table; the keys die with their last references.
    OvDict_Clear(d);
    EXPECT_EQ(D(d)->table, D(d)->smalltable);
    EXPECT_EQ(D(d)->mask, 7);
    EXPECT_EQ(D(d)->fill, 0);
    for (OvObject *k : keys)
        Ov_DECREF(k);
    EXPECT_EQ(key_deallocs, 6);
    Ov_DECREF(d);
}

TEST_F(DictTest, GrowthByFourThenByTwo)
{
    OvObject *d = OvDict_New();
    // 32 slots until fill reaches 22 (22 * 3 >= 64), then 4 * 22 = 88 → 128.
    for (int i = 0; i < 22; i++) {
        EXPECT_EQ(D(d)->mask, i < 6 ? 7 : 31) << i;
        put(d, make_key(i, i), str("v"));
    }
    EXPECT_EQ(D(d)->mask, 127);
    EXPECT_EQ(D(d)->used, 22);
    Ov_DECREF(d);

    // Above 50000 keys the new size is twice the count.
    d = OvDict_New();
    for (int i = 0; i < 50001; i++)
        ASSERT_EQ(put(d, make_key(i, i), none()), 0);
    Ov_ssize_t mask_before = D(d)->mask;
    Ov_ssize_t n = D(d)->used;
    while (D(d)->mask == mask_before) {
        put(d, make_key((Ov_long)n, (int)n), none());
        n++;
    }
    // Growth happened at fill * 3 >= size * 2, with minimum 2 * used.
    Ov_ssize_t size_before = mask_before + 1;
    EXPECT_GE(n * 3, size_before * 2);
    EXPECT_EQ(D(d)->mask + 1, size_before * 2);
    Ov_DECREF(d);
}

TEST_F(DictTest, Presized)
{
    struct {
        Ov_ssize_t n;
        Ov_ssize_t mask;
    } cases[] = {{0, 7}, {5, 7}, {8, 15}, {15, 15}, {16, 31}, {64, 127}};
    for (auto c : cases) {
        OvObject *d = _OvDict_NewPresized(c.n);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(D(d)->mask, c.mask) << c.n;
        EXPECT_FALSE(tracked(d));
        EXPECT_EQ(D(d)->used, 0);
        Ov_DECREF(d);
    }
}

TEST_F(DictTest, ProbeOrderAndIterationOrder)
{
    // Hashes 0, 8 and 16 in an 8-slot table take slots 0, 1 and 6 in insertion order.
    OvObject *d = OvDict_New();
    OvObject *k0 = make_key(0, 0), *k8 = make_key(8, 8), *k16 = make_key(16, 16);
    for (OvObject *k : {k0, k8, k16})
        OvDict_SetItem(d, k, Ov_None);
    EXPECT_EQ(slot_of(d, k0), 0);
    EXPECT_EQ(slot_of(d, k8), 1);
    EXPECT_EQ(slot_of(d, k16), 6);
    EXPECT_EQ(key_ids(d), (std::vector<int>{0, 8, 16}));
    Ov_DECREF(d);

    d = OvDict_New();
    for (OvObject *k : {k16, k8, k0})
        OvDict_SetItem(d, k, Ov_None);
    EXPECT_EQ(slot_of(d, k16), 0);
    EXPECT_EQ(slot_of(d, k8), 1);
    EXPECT_EQ(slot_of(d, k0), 6);
    EXPECT_EQ(key_ids(d), (std::vector<int>{16, 8, 0}));
    Ov_DECREF(d);
    for (OvObject *k : {k0, k8, k16})
        Ov_DECREF(k);
}

TEST_F(DictTest, NegativeHashProbesWithTheSignExtendedValue)
{
    // Twenty keys with hash -2 in a 128-slot table. The perturbation is the sign-extended
    // hash shifted logically, so its upper bits (all ones) reach the slot index late in the
    // chain: a 32-bit value or an arithmetic shift would place the later keys elsewhere.
    const Ov_ssize_t expected[] = {126, 117, 73, 109, 33, 37, 57, 29, 17, 85,
                                   41, 77, 1, 21, 106, 19, 96, 97, 102, 127};
    OvObject *d = _OvDict_NewPresized(64);
    ASSERT_EQ(D(d)->mask, 127);
    std::vector<OvObject *> keys;
    for (int i = 0; i < 20; i++) {
        keys.push_back(make_key(-2, i));
        ASSERT_EQ(OvDict_SetItem(d, keys.back(), Ov_None), 0);
    }
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(slot_of(d, keys[i]), expected[i]) << i;
        EXPECT_EQ(D(d)->table[expected[i]].hash, -2);
    }
    // Every key is found again, also through an equal key of another object.
    for (int i = 0; i < 20; i++) {
        OvObject *probe = make_key(-2, i);
        EXPECT_EQ(OvDict_GetItem(d, probe), Ov_None);
        Ov_DECREF(probe);
    }
    // A resize rehashes with the stored hash's low 32 bits.
    ASSERT_EQ(_OvDict_Resize(D(d), 40), 0);
    EXPECT_EQ(D(d)->mask, 63);
    for (OvObject *k : keys)
        EXPECT_EQ(OvDict_GetItem(d, k), Ov_None);
    Ov_DECREF(d);
    for (OvObject *k : keys)
        Ov_DECREF(k);
}

TEST_F(DictTest, EqualKeyKeepsTheStoredKeyObject)
{
    OvObject *d = OvDict_New();
    OvObject *a = make_key(5, 1), *b = make_key(5, 1);
    OvObject *v1 = str("one"), *v2 = str("two");
    ASSERT_EQ(OvDict_SetItem(d, a, v1), 0);
    Ov_ssize_t a_refs = Ov_REFCNT(a), b_refs = Ov_REFCNT(b), v1_refs = Ov_REFCNT(v1);
    ASSERT_EQ(OvDict_SetItem(d, b, v2), 0);
    EXPECT_EQ(D(d)->used, 1);
    EXPECT_EQ(slot_of(d, a), 5);
    EXPECT_EQ(D(d)->table[5].value, v2);
    EXPECT_EQ(Ov_REFCNT(a), a_refs);  // still held by the dict
    EXPECT_EQ(Ov_REFCNT(b), b_refs);  // not kept
    EXPECT_EQ(Ov_REFCNT(v1), v1_refs - 1);
    EXPECT_EQ(key_compares, 1);
    Ov_DECREF(d);
    for (OvObject *o : {a, b, v1, v2})
        Ov_DECREF(o);
}

TEST_F(DictTest, DummySlotsAreReusedAndNeverCompared)
{
    OvObject *d = OvDict_New();
    OvObject *a = make_key(3, 1), *b = make_key(3, 2);
    ASSERT_EQ(OvDict_SetItem(d, a, Ov_None), 0);
    ASSERT_EQ(OvDict_DelItem(d, a), 0);
    EXPECT_EQ(D(d)->table[3].key, _OvDict_Dummy);
    EXPECT_EQ(D(d)->fill, 1);
    // A key with the same hash goes into the dummy slot, with no comparison against it.
    Ov_ssize_t dummy_refs = Ov_REFCNT(_OvDict_Dummy);
    ASSERT_EQ(OvDict_SetItem(d, b, Ov_None), 0);
    EXPECT_EQ(slot_of(d, b), 3);
    EXPECT_EQ(D(d)->fill, 1);
    EXPECT_EQ(key_compares, 0);
    EXPECT_EQ(Ov_REFCNT(_OvDict_Dummy), dummy_refs - 1);
    // An absent key probes past a dummy and reports the dummy as the place to insert.
    ASSERT_EQ(OvDict_DelItem(d, b), 0);
    OvObject *c = make_key(11, 3);  // 11 & 7 == 3
    OvDictEntry *ep = D(d)->lookup(D(d), c, 11);
    EXPECT_EQ(ep, &D(d)->table[3]);
    EXPECT_EQ(ep->value, nullptr);
    EXPECT_EQ(key_compares, 0);
    Ov_DECREF(d);
    for (OvObject *o : {a, b, c})
        Ov_DECREF(o);
}

TEST_F(DictTest, StrLookupSwitchesToGenericForGood)
{
    OvObject *d = OvDict_New();
    OvObject *s = str("name");
    put(d, s, str("v"));
    EXPECT_EQ(D(d)->lookup, &_OvDict_LookupStr);
    // An equal str of another object is found by its bytes.
    OvObject *s2 = str("name");
    ASSERT_NE(s2, s);
    EXPECT_NE(OvDict_GetItem(d, s2), nullptr);
    EXPECT_EQ(D(d)->lookup, &_OvDict_LookupStr);
    Ov_DECREF(s2);
    // The first key of another type switches the lookup, even for a mere membership test.
    OvObject *k = make_key(1, 1);
    EXPECT_EQ(OvDict_Contains(d, k), 0);
    EXPECT_EQ(D(d)->lookup, &_OvDict_LookupGeneric);
    OvDict_Clear(d);
    EXPECT_EQ(D(d)->lookup, &_OvDict_LookupGeneric);
    Ov_DECREF(k);
    Ov_DECREF(d);
}

TEST_F(DictTest, StrKeysUseTheirCachedHash)
{
    OvObject *d = OvDict_New();
    OvObject *s = str("cached");
    ASSERT_EQ(OvDict_SetItem(d, s, Ov_None), 0);
    Ov_long h = ((OvStringObject *)s)->ob_hash;
    EXPECT_NE(h, -1);
    EXPECT_EQ(D(d)->table[slot_of(d, s)].hash, (Ov_ssize_t)h);
    EXPECT_EQ(_OvDict_Hash(s), h);
    Ov_DECREF(s);
    Ov_DECREF(d);
}

TEST_F(DictTest, LookupRestartsWhenAComparisonChangesTheTable)
{
    OvObject *d = OvDict_New();
    OvObject *stored = make_key(7, 1);
    Ov_INCREF(stored);
    ASSERT_EQ(put(d, stored, str("found")), 0);
    // The first comparison fills the dict until it grows to a new table.
    int added = 0;
    on_compare = [&] {
        if (added)
            return;
        added = 1;
        for (int i = 100; i < 120; i++)
            put(d, str(std::to_string(i).c_str()), none());
    };
    OvDictEntry *old_table = D(d)->table;
    OvObject *probe = make_key(7, 1);
    OvObject *v = OvDict_GetItem(d, probe);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(OvString_AS_STRING(v), "found");
    EXPECT_NE(D(d)->table, old_table);
    EXPECT_EQ(D(d)->used, 21);
    // After the restart the key was compared again, in the new table.
    EXPECT_EQ(key_compares, 2);
    on_compare = nullptr;
    Ov_DECREF(probe);
    Ov_DECREF(stored);
    Ov_DECREF(d);
}

TEST_F(DictTest, LookupRestartsWhenAComparisonReplacesTheKey)
{
    OvObject *d = OvDict_New();
    OvObject *stored = make_key(2, 1);
    ASSERT_EQ(OvDict_SetItem(d, stored, Ov_None), 0);
    // The comparison deletes the stored key: the slot now holds the marker, so the lookup
    // starts again and finds the key absent.
    bool done = false;
    on_compare = [&] {
        if (!done) {
            done = true;
            OvDict_DelItem(d, stored);
        }
    };
    OvObject *probe = make_key(2, 1);
    EXPECT_EQ(OvDict_Contains(d, probe), 0);
    EXPECT_FALSE(OvErr_Occurred());
    EXPECT_EQ(key_compares, 1);
    Ov_DECREF(probe);
    Ov_DECREF(stored);
    Ov_DECREF(d);
}

TEST_F(DictTest, GetItemSwallowsErrorsButKeepsAPendingOne)
{
    OvObject *d = OvDict_New();
    OvObject *k = make_key(4, 1);
    put(d, k, str("v"));
    KeyObject *unhashable = (KeyObject *)_OvObject_New(&Unhashable_Type);
    // An unhashable key: null and no exception.
    EXPECT_EQ(OvDict_GetItem(d, (OvObject *)unhashable), nullptr);
    EXPECT_FALSE(OvErr_Occurred());
    // A failing comparison: null and no exception.
    compare_fails = true;
    OvObject *probe = make_key(4, 1);
    EXPECT_EQ(OvDict_GetItem(d, probe), nullptr);
    EXPECT_FALSE(OvErr_Occurred());
    // With an exception pending on entry, the comparison's error is dropped and the pending
    // one survives.
    OvErr_SetString(OvExc_ValueError, "pending");
    EXPECT_EQ(OvDict_GetItem(d, probe), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_ValueError);
    EXPECT_EQ(error_text(), "pending");
    compare_fails = false;
    // A successful lookup leaves the pending exception too.
    EXPECT_NE(OvDict_GetItem(d, probe), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_ValueError);
    OvErr_Clear();
    // _OvDict_GetItemWithError tells absence from failure.
    OvObject *absent = make_key(12, 2);
    EXPECT_EQ(_OvDict_GetItemWithError(d, absent), nullptr);
    EXPECT_FALSE(OvErr_Occurred());
    compare_fails = true;
    EXPECT_EQ(_OvDict_GetItemWithError(d, probe), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_RuntimeError);
    OvErr_Clear();
    EXPECT_EQ(_OvDict_GetItemWithError(d, (OvObject *)unhashable), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_TypeError);
    EXPECT_EQ(error_text(), "unhashable type: 'unhashable'");
    OvErr_Clear();
    compare_fails = false;
    // A non-dict gives null silently.
    EXPECT_EQ(OvDict_GetItem(probe, probe), nullptr);
    EXPECT_FALSE(OvErr_Occurred());
    for (OvObject *o : {probe, absent, (OvObject *)unhashable, d})
        Ov_DECREF(o);
}

TEST_F(DictTest, ErrorsOfSetAndDelete)
{
    OvObject *d = OvDict_New();
    OvObject *k = make_key(1, 1);
    OvObject *notdict = str("x");
    EXPECT_EQ(OvDict_SetItem(notdict, k, Ov_None), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_SystemError);
    EXPECT_EQ(error_text().substr(0, 19), "Objects\\dictobject:");
    EXPECT_NE(error_text().find(": bad argument to internal function"), std::string::npos);
    OvErr_Clear();
    EXPECT_EQ(OvDict_DelItem(notdict, k), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_SystemError);
    OvErr_Clear();
    EXPECT_EQ(OvDict_Size(notdict), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_SystemError);
    OvErr_Clear();
    EXPECT_EQ(OvDict_Size(nullptr), -1);
    OvErr_Clear();
    // Misuse that is ignored silently.
    OvDict_Clear(notdict);
    Ov_ssize_t pos = 0;
    OvObject *kk, *vv;
    EXPECT_EQ(OvDict_Next(notdict, &pos, &kk, &vv), 0);
    EXPECT_FALSE(OvErr_Occurred());

    // An unhashable key fails before anything is stored.
    OvObject *unhashable = _OvObject_New(&Unhashable_Type);
    EXPECT_EQ(OvDict_SetItem(d, unhashable, Ov_None), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_TypeError);
    OvErr_Clear();
    EXPECT_EQ(D(d)->used, 0);
    // A failing comparison during insertion releases nothing of the caller's.
    ASSERT_EQ(OvDict_SetItem(d, k, Ov_None), 0);
    OvObject *k2 = make_key(1, 2);
    OvObject *v = str("v");
    Ov_ssize_t k2_refs = Ov_REFCNT(k2), v_refs = Ov_REFCNT(v);
    compare_fails = true;
    EXPECT_EQ(OvDict_SetItem(d, k2, v), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_RuntimeError);
    OvErr_Clear();
    compare_fails = false;
    EXPECT_EQ(Ov_REFCNT(k2), k2_refs);
    EXPECT_EQ(Ov_REFCNT(v), v_refs);
    EXPECT_EQ(D(d)->used, 1);
    for (OvObject *o : {d, k, k2, v, notdict, unhashable})
        Ov_DECREF(o);
}

TEST_F(DictTest, StringKeyedFunctions)
{
    OvObject *d = OvDict_New();
    OvObject *v = str("value");
    ASSERT_EQ(OvDict_SetItemString(d, "alpha", v), 0);
    EXPECT_EQ(OvDict_GetItemString(d, "alpha"), v);
    EXPECT_EQ(OvDict_GetItemString(d, "beta"), nullptr);
    EXPECT_FALSE(OvErr_Occurred());
    // The key was interned: the interned str of the same text is the stored object.
    Ov_ssize_t pos = 0;
    OvObject *k, *val;
    ASSERT_TRUE(OvDict_Next(d, &pos, &k, &val));
    EXPECT_NE(OvString_CHECK_INTERNED(k), 0);
    OvObject *same = OvString_InternFromString("alpha");
    EXPECT_EQ(same, k);
    Ov_DECREF(same);
    ASSERT_EQ(OvDict_DelItemString(d, "alpha"), 0);
    EXPECT_EQ(OvDict_Size(d), 0);
    EXPECT_EQ(OvDict_DelItemString(d, "alpha"), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_KeyError);
    OvErr_Clear();
    Ov_DECREF(v);
    Ov_DECREF(d);
}

TEST_F(DictTest, NextWalksTheTableInOrder)
{
    OvObject *d = OvDict_New();
    OvObject *k1 = make_key(6, 1), *k2 = make_key(2, 2);
    OvObject *v1 = str("a"), *v2 = str("b");
    OvDict_SetItem(d, k1, v1);
    OvDict_SetItem(d, k2, v2);
    Ov_ssize_t pos = 0;
    OvObject *k, *v;
    Ov_long h = 0;
    ASSERT_EQ(_OvDict_Next(d, &pos, &k, &v, &h), 1);
    EXPECT_EQ(k, k2);
    EXPECT_EQ(v, v2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(pos, 3);
    ASSERT_EQ(OvDict_Next(d, &pos, nullptr, &v), 1);
    EXPECT_EQ(v, v1);
    EXPECT_EQ(pos, 7);
    // At the end the position still moves past the slot where the scan stopped.
    EXPECT_EQ(OvDict_Next(d, &pos, &k, &v), 0);
    EXPECT_EQ(pos, 9);
    EXPECT_EQ(OvDict_Next(d, &pos, &k, &v), 0);
    pos = -1;
    EXPECT_EQ(OvDict_Next(d, &pos, &k, &v), 0);
    EXPECT_EQ(pos, -1);
    for (OvObject *o : {d, k1, k2, v1, v2})
        Ov_DECREF(o);
}

TEST_F(DictTest, DelItemIf)
{
    OvObject *d = OvDict_New();
    OvObject *k = make_key(1, 1);
    put(d, make_key(1, 1), str("v"));
    struct {
        int answer;
        int result;
        Ov_ssize_t used_after;
    } cases[] = {{0, 0, 1}, {-2, 0, 1}, {-1, -1, 1}, {1, 0, 0}};
    static int answer;
    for (auto c : cases) {
        answer = c.answer;
        EXPECT_EQ(_OvDict_DelItemIf(d, k, [](OvObject *) { return answer; }), c.result) << c.answer;
        EXPECT_EQ(D(d)->used, c.used_after);
    }
    EXPECT_EQ(_OvDict_DelItemIf(d, k, [](OvObject *) { return 1; }), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_KeyError);
    OvErr_Clear();
    Ov_DECREF(k);
    Ov_DECREF(d);
}

TEST_F(DictTest, SetAbsentStrPlacesAndGrowsAsAStore)
{
    // Each dict is prepared one way, then filled with the same new names by a store and by
    // _OvDict_SetAbsentStr: the tables must end slot for slot the same. The names are enough
    // to grow the table four times over, and the colliding hashes of a full table decide
    // where the later ones go.
    std::vector<OvObject *> names;
    for (int i = 0; i < 300; i++)
        names.push_back(OvString_FromFormat("name%d", i));
    OvObject *list = OvList_New(0);  // a value that may be tracked
    OvObject *other_key = OvInt_FromLong(100000);
    struct Case {
        const char *what;
        std::function<void(OvObject *)> prepare;
    } cases[] = {
        {"empty", [](OvObject *) {}},
        {"presized", nullptr},
        {"with a deleted slot (the store itself)",
         [&](OvObject *d) {
             // Where the first name goes: a store takes the deleted slot again.
             OvDict_SetItem(d, names[0], Ov_None);
             OvDict_DelItem(d, names[0]);
         }},
        {"with a key that is not a str (the store itself)",
         [&](OvObject *d) { OvDict_SetItem(d, other_key, Ov_None); }},
    };
    for (const Case &c : cases) {
        OvObject *by_store = c.prepare ? OvDict_New() : _OvDict_NewPresized(40);
        OvObject *by_absent = c.prepare ? OvDict_New() : _OvDict_NewPresized(40);
        if (c.prepare) {
            c.prepare(by_store);
            c.prepare(by_absent);
        }
        for (int i = 0; i < 300; i++) {
            OvObject *v = i % 3 == 0 ? list : Ov_None;
            ASSERT_EQ(OvDict_SetItem(by_store, names[i], v), 0);
            ASSERT_EQ(_OvDict_SetAbsentStr(by_absent, names[i], v), 0) << c.what;
            ASSERT_EQ(D(by_absent)->mask, D(by_store)->mask) << c.what << " " << i;
            ASSERT_EQ(D(by_absent)->used, D(by_store)->used) << c.what << " " << i;
            ASSERT_EQ(D(by_absent)->fill, D(by_store)->fill) << c.what << " " << i;
        }
        for (Ov_ssize_t j = 0; j <= D(by_store)->mask; j++) {
            EXPECT_EQ(D(by_absent)->table[j].key, D(by_store)->table[j].key) << c.what << " " << j;
            EXPECT_EQ(D(by_absent)->table[j].value, D(by_store)->table[j].value) << c.what;
        }
        EXPECT_EQ(D(by_absent)->lookup, D(by_store)->lookup) << c.what;
        EXPECT_TRUE(tracked(by_absent)) << c.what;
        Ov_DECREF(by_store);
        Ov_DECREF(by_absent);
    }
    // Untracked while it holds nothing that may be tracked, as a store leaves it.
    OvObject *d = OvDict_New();
    ASSERT_EQ(_OvDict_SetAbsentStr(d, names[0], Ov_None), 0);
    EXPECT_FALSE(tracked(d));
    ASSERT_EQ(_OvDict_SetAbsentStr(d, names[1], list), 0);
    EXPECT_TRUE(tracked(d));
    Ov_DECREF(d);
    // Each dict took its own references, and gave them back.
    for (OvObject *n : names) {
        EXPECT_EQ(Ov_REFCNT(n), 1);
        Ov_DECREF(n);
    }
    EXPECT_EQ(Ov_REFCNT(list), 1);
    Ov_DECREF(list);
    Ov_DECREF(other_key);
}

TEST_F(DictTest, TrackingFollowsTheContents)
{
    OvObject *d = OvDict_New();
    EXPECT_FALSE(tracked(d));
    put(d, str("a"), str("b"));
    put(d, make_key(1, 1), str("c"));
    EXPECT_FALSE(tracked(d));
    // A collected value makes the dict tracked.
    OvObject *boxname = str("box");
    Ov_INCREF(boxname);
    put(d, boxname, make_box());
    EXPECT_TRUE(tracked(d));
    _OvDict_MaybeUntrack(d);
    EXPECT_TRUE(tracked(d));
    // Once nothing collectable is left, the collector's hook untracks it.
    ASSERT_EQ(OvDict_DelItem(d, boxname), 0);
    Ov_DECREF(boxname);
    EXPECT_TRUE(tracked(d));
    _OvDict_MaybeUntrack(d);
    EXPECT_FALSE(tracked(d));
    // A collected key counts as well (it hashes by address).
    OvObject *d2 = OvDict_New();
    OvObject *boxkey = make_box();
    put(d2, boxkey, str("v"));
    EXPECT_TRUE(tracked(d2));
    _OvDict_MaybeUntrack(d2);
    EXPECT_TRUE(tracked(d2));
    Ov_DECREF(d2);
    // Objects whose tp_is_gc says no do not count.
    BoxObject *maybe = OvObject_GC_New(BoxObject, &MaybeGc_Type);
    maybe->item = nullptr;
    maybe->on_death = nullptr;
    maybe_gc_flag = 0;
    put(d, str("maybe"), (OvObject *)maybe);
    EXPECT_FALSE(tracked(d));
    maybe_gc_flag = 1;
    ASSERT_EQ(OvDict_SetItemString(d, "maybe2", (OvObject *)maybe), 0);
    EXPECT_TRUE(tracked(d));
    maybe_gc_flag = 0;
    _OvDict_MaybeUntrack(d);
    EXPECT_FALSE(tracked(d));
    Ov_DECREF(d);
}

TEST_F(DictTest, ClearIsSafeAgainstCodeRunByReleases)
{
    OvObject *d = OvDict_New();
    // A value whose death inserts into the same dict: the dict it sees is empty and valid.
    Ov_ssize_t seen_used = -1;
    std::function<void()> hook = [&] {
        seen_used = D(d)->used;
        put(d, str("reborn"), str("x"));
    };
    OvObject *dying = make_box(&hook);
    put(d, str("dying"), dying);
    for (int i = 0; i < 10; i++)
        put(d, make_key(i, i), str("v"));
    ASSERT_NE(D(d)->table, D(d)->smalltable);
    OvDict_Clear(d);
    EXPECT_EQ(box_deallocs, 1);
    EXPECT_EQ(seen_used, 0);
    EXPECT_EQ(key_deallocs, 10);
    EXPECT_EQ(D(d)->used, 1);
    EXPECT_TRUE(has_str_key(d, "reborn"));
    EXPECT_EQ(D(d)->table, D(d)->smalltable);

    // The same with the inline table.
    OvDict_Clear(d);
    seen_used = -1;
    OvObject *dying2 = make_box(&hook);
    put(d, str("dying"), dying2);
    OvDict_Clear(d);
    EXPECT_EQ(seen_used, 0);
    EXPECT_EQ(D(d)->used, 1);
    Ov_DECREF(d);
}

TEST_F(DictTest, DeleteStoresTheMarkerBeforeReleasing)
{
    OvObject *d = OvDict_New();
    // The value's death looks at the dict: the key is already gone.
    int seen_present = -1;
    std::function<void()> hook = [&] { seen_present = OvDict_GetItemString(d, "k") != nullptr; };
    put(d, str("k"), make_box(&hook));
    ASSERT_EQ(OvDict_DelItemString(d, "k"), 0);
    EXPECT_EQ(seen_present, 0);
    // The same when a value is replaced: the new value is in place first.
    OvObject *seen = nullptr;
    std::function<void()> hook2 = [&] { seen = OvDict_GetItemString(d, "k"); };
    put(d, str("k"), make_box(&hook2));
    OvObject *newer = str("newer");
    ASSERT_EQ(OvDict_SetItemString(d, "k", newer), 0);
    EXPECT_EQ(seen, newer);
    Ov_DECREF(newer);
    Ov_DECREF(d);
}

TEST_F(DictTest, DeallocReleasesEverything)
{
    OvObject *d = OvDict_New();
    OvObject *v = str("shared");
    for (int i = 0; i < 40; i++)
        put(d, make_key(i, i), (Ov_INCREF(v), v));
    for (int i = 0; i < 10; i++) {
        OvObject *k = make_key(i, i);
        OvDict_DelItem(d, k);
        Ov_DECREF(k);
    }
    EXPECT_EQ(key_deallocs, 20);  // ten probes and the ten deleted keys
    Ov_ssize_t dummy_refs = Ov_REFCNT(_OvDict_Dummy);
    Ov_DECREF(d);
    EXPECT_EQ(key_deallocs, 50);
    EXPECT_EQ(Ov_REFCNT(v), 1);
    EXPECT_EQ(Ov_REFCNT(_OvDict_Dummy), dummy_refs - 10);
    Ov_DECREF(v);
}

TEST_F(DictTest, FreeListHoldsEightyAndFiniEmptiesIt)
{
    OvDict_Fini();
    std::vector<OvObject *> dicts;
    for (int i = 0; i < 100; i++)
        dicts.push_back(OvDict_New());
    for (OvObject *d : dicts)
        Ov_DECREF(d);
    // The first 80 released were kept; they come back most recent first.
    for (int i = 0; i < 80; i++) {
        OvObject *d = OvDict_New();
        EXPECT_EQ(d, dicts[79 - i]) << i;
        dicts[79 - i] = d;
    }
    for (int i = 0; i < 80; i++)
        Ov_DECREF(dicts[i]);
    OvDict_Fini();
}

TEST_F(DictTest, MergeFromADict)
{
    OvObject *a = OvDict_New(), *b = OvDict_New();
    for (int i = 0; i < 10; i++)
        put(b, make_key(i, i), str("b"));
    OvObject *shared = make_key(3, 3);
    OvObject *mine = str("a");
    OvDict_SetItem(a, shared, mine);
    // Without override the key already in a keeps its value.
    ASSERT_EQ(OvDict_Merge(a, b, 0), 0);
    EXPECT_EQ(D(a)->used, 10);
    EXPECT_EQ(OvDict_GetItem(a, shared), mine);
    // With override b's value wins; merging into itself or from an empty dict changes nothing.
    ASSERT_EQ(OvDict_Update(a, b), 0);
    EXPECT_STREQ(OvString_AS_STRING(OvDict_GetItem(a, shared)), "b");
    ASSERT_EQ(OvDict_Merge(a, a, 1), 0);
    OvObject *empty = OvDict_New();
    ASSERT_EQ(OvDict_Merge(a, empty, 1), 0);
    EXPECT_EQ(D(a)->used, 10);
    // Misuse.
    EXPECT_EQ(OvDict_Merge(mine, b, 1), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_SystemError);
    OvErr_Clear();
    EXPECT_EQ(OvDict_Merge(a, nullptr, 1), -1);
    OvErr_Clear();

    // A copy is an exact dict with the same items and stored hashes.
    OvObject *c = OvDict_Copy(b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(D(c)->used, 10);
    for (int i = 0; i < 10; i++) {
        OvObject *k = make_key(i, i);
        EXPECT_NE(OvDict_GetItem(c, k), nullptr);
        Ov_DECREF(k);
    }
    EXPECT_EQ(OvDict_Copy(nullptr), nullptr);
    OvErr_Clear();
    for (OvObject *o : {a, b, c, shared, mine, empty})
        Ov_DECREF(o);
}

TEST_F(DictTest, SetItemByHashIntoAGivenSlot)
{
    OvObject *d = OvDict_New();
    for (int i = 0; i < 5; i++)
        put(d, make_key(i, i), str("v"));
    OvObject *k = make_key(20, 20);
    OvDictEntry *ep = D(d)->lookup(D(d), k, 20);
    ASSERT_EQ(ep->value, nullptr);
    OvObject *v = str("new");
    // The sixth key through the given slot: stored, then the growth rule applies.
    ASSERT_EQ(_OvDict_SetItemByHash(D(d), k, 20, ep, v), 0);
    EXPECT_EQ(D(d)->mask, 31);
    EXPECT_EQ(OvDict_GetItem(d, k), v);
    // Replacing a value never resizes, even in a full table.
    Ov_ssize_t mask = D(d)->mask;
    ASSERT_EQ(OvDict_SetItem(d, k, Ov_None), 0);
    EXPECT_EQ(D(d)->mask, mask);
    for (OvObject *o : {d, k, v})
        Ov_DECREF(o);
}

// ---- The type's slots, the list builders, merging from other objects and the methods ----

namespace {

// An iterable over the items of a tuple (the iteration protocol alone).
struct IterObject {
    OvObject_HEAD
    OvObject *items;
    Ov_ssize_t index;
};

void iter_dealloc(OvObject *o)
{
    Ov_DECREF(((IterObject *)o)->items);
    OvObject_Free(o);
}

OvObject *iter_self(OvObject *o)
{
    Ov_INCREF(o);
    return o;
}

OvObject *iter_next_item(OvObject *o)
{
    IterObject *it = (IterObject *)o;
    if (it->index >= OvTuple_GET_SIZE(it->items))
        return nullptr;
    OvObject *v = OvTuple_GET_ITEM(it->items, it->index++);
    Ov_INCREF(v);
    return v;
}

OvTypeObject Iter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "iterable",
    .tp_basicsize = sizeof(IterObject),
    .tp_itemsize = 0,
    .tp_dealloc = iter_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_iter = iter_self,
    .tp_iternext = iter_next_item,
};

// Takes the reference to `items`.
OvObject *make_iterable(OvObject *items)
{
    IterObject *it = (IterObject *)_OvObject_New(&Iter_Type);
    it->items = items;
    it->index = 0;
    return (OvObject *)it;
}

// A callable: calls `fn` with its own data and the argument tuple.
struct CallObject {
    OvObject_HEAD
    OvObject *data;
    OvObject *(*fn)(OvObject *data, OvObject *args);
};

void call_dealloc(OvObject *o)
{
    Ov_XDECREF(((CallObject *)o)->data);
    OvObject_Free(o);
}

OvObject *call_call(OvObject *o, OvObject *args, OvObject *)
{
    CallObject *c = (CallObject *)o;
    return c->fn(c->data, args);
}

OvTypeObject Call_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "callable",
    .tp_basicsize = sizeof(CallObject),
    .tp_itemsize = 0,
    .tp_dealloc = call_dealloc,
    .tp_call = call_call,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

OvObject *make_callable(OvObject *data, OvObject *(*fn)(OvObject *, OvObject *))
{
    CallObject *c = (CallObject *)_OvObject_New(&Call_Type);
    Ov_XINCREF(data);
    c->data = data;
    c->fn = fn;
    return (OvObject *)c;
}

// A mapping that is not a dict: keys() gives a tuple's iterable, item access gives "v:<key>".
struct MapObject {
    OvObject_HEAD
    OvObject *keys;
};

void map_dealloc(OvObject *o)
{
    Ov_DECREF(((MapObject *)o)->keys);
    OvObject_Free(o);
}

OvObject *map_getattr(OvObject *o, char *name)
{
    if (strcmp(name, "keys") != 0) {
        OvErr_SetString(OvExc_AttributeError, name);
        return nullptr;
    }
    return make_callable(((MapObject *)o)->keys, [](OvObject *keys, OvObject *) {
        Ov_INCREF(keys);
        return make_iterable(keys);
    });
}

OvObject *map_subscript(OvObject *, OvObject *key)
{
    return OvString_FromFormat("v:%s", OvString_AS_STRING(key));
}

OvMappingMethods map_as_mapping = {.mp_subscript = map_subscript};

OvTypeObject Map_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "maplike",
    .tp_basicsize = sizeof(MapObject),
    .tp_itemsize = 0,
    .tp_dealloc = map_dealloc,
    .tp_getattr = map_getattr,
    .tp_as_mapping = &map_as_mapping,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// A dict subclass laid out like dict, with its own MRO and dict for __missing__.
OvObject *subdict_alloc(OvTypeObject *type, Ov_ssize_t)
{
    OvObject *o = _OvObject_GC_Malloc((size_t)type->tp_basicsize);
    memset(o, 0, (size_t)type->tp_basicsize);
    OvObject_Init(o, type);
    OvObject_GC_Track(o);
    return o;
}

OvTypeObject SubDict_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "subdict",
    .tp_basicsize = sizeof(OvDictObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_DICT_SUBCLASS,
    .tp_base = &OvDict_Type,
    .tp_alloc = subdict_alloc,
    .tp_free = OvObject_GC_Del,
};

class DictTypeTest : public DictTest {
protected:
    void SetUp() override
    {
        DictTest::SetUp();
        SubDict_Type.tp_dealloc = OvDict_Type.tp_dealloc;
        SubDict_Type.tp_as_mapping = OvDict_Type.tp_as_mapping;
        SubDict_Type.tp_traverse = OvDict_Type.tp_traverse;
        SubDict_Type.tp_dict = OvDict_New();
        SubDict_Type.tp_mro = OvTuple_Pack(2, (OvObject *)&SubDict_Type, (OvObject *)&OvDict_Type);
    }
    void TearDown() override
    {
        Ov_CLEAR(SubDict_Type.tp_dict);
        Ov_CLEAR(SubDict_Type.tp_mro);
        DictTest::TearDown();
    }
    static OvObject *tuple(std::initializer_list<OvObject *> items)
    {
        OvObject *t = OvTuple_New((Ov_ssize_t)items.size());
        Ov_ssize_t i = 0;
        for (OvObject *o : items)
            OvTuple_SET_ITEM(t, i++, o);  // takes the references
        return t;
    }
    static OvObject *new_subdict() { return OvDict_Type.tp_new(&SubDict_Type, nullptr, nullptr); }
    static std::string repr(OvObject *o)
    {
        OvObject *r = Ov_TYPE(o)->tp_repr(o);
        if (r == nullptr)
            return "<error>";
        std::string s(OvString_AS_STRING(r), (size_t)OvString_GET_SIZE(r));
        Ov_DECREF(r);
        return s;
    }
    // The pending KeyError's single-element value tuple's item; clears the error.
    static OvObject *key_error_key()
    {
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        OvObject *key = nullptr;
        if (t == OvExc_KeyError && v != nullptr && OvTuple_CheckExact(v) && OvTuple_GET_SIZE(v) == 1)
            key = OvTuple_GET_ITEM(v, 0);
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return key;
    }
};

}  // namespace

TEST_F(DictTypeTest, KeyErrorCarriesTheWholeKey)
{
    OvObject *d = OvDict_New();
    put(d, str("x"), str("y"));
    OvObject *key = tuple({str("4"), str("5")});
    EXPECT_EQ(OvDict_DelItem(d, key), -1);
    EXPECT_EQ(key_error_key(), key);
    EXPECT_EQ(OvDict_Type.tp_as_mapping->mp_subscript(d, key), nullptr);
    EXPECT_EQ(key_error_key(), key);
    Ov_DECREF(key);
    Ov_DECREF(d);
}

TEST_F(DictTypeTest, AnUntrackedTupleTracksNoDict)
{
    OvObject *d = OvDict_New();
    OvObject *atoms = tuple({str("a"), str("b")});
    _OvTuple_MaybeUntrack(atoms);
    ASSERT_FALSE(tracked(atoms));
    put(d, str("t"), atoms);
    put(d, tuple({str("k")}), str("v"));  // a tracked tuple key
    EXPECT_TRUE(tracked(d));
    OvDict_Clear(d);
    // Clearing does not untrack; the collector's hook does once only atoms are left.
    EXPECT_TRUE(tracked(d));
    OvObject *atoms2 = tuple({str("a")});
    _OvTuple_MaybeUntrack(atoms2);
    put(d, str("t"), atoms2);
    _OvDict_MaybeUntrack(d);
    EXPECT_FALSE(tracked(d));
    OvObject *t = tuple({make_box()});
    put(d, str("u"), t);
    EXPECT_TRUE(tracked(d));
    Ov_DECREF(d);
}

TEST_F(DictTypeTest, ListBuilders)
{
    OvObject *d = OvDict_New();
    OvObject *k1 = make_key(1, 1), *k2 = make_key(2, 2);
    OvObject *v1 = str("one"), *v2 = str("two");
    OvDict_SetItem(d, k2, v2);
    OvDict_SetItem(d, k1, v1);
    OvObject *keys = OvDict_Keys(d), *values = OvDict_Values(d), *items = OvDict_Items(d);
    ASSERT_TRUE(keys && values && items);
    ASSERT_EQ(OvList_GET_SIZE(keys), 2);
    EXPECT_EQ(OvList_GET_ITEM(keys, 0), k1);  // table order
    EXPECT_EQ(OvList_GET_ITEM(keys, 1), k2);
    EXPECT_EQ(OvList_GET_ITEM(values, 0), v1);
    OvObject *item = OvList_GET_ITEM(items, 1);
    ASSERT_TRUE(OvTuple_CheckExact(item));
    EXPECT_EQ(OvTuple_GET_ITEM(item, 0), k2);
    EXPECT_EQ(OvTuple_GET_ITEM(item, 1), v2);
    OvObject *empty = OvDict_New();
    OvObject *none = OvDict_Items(empty);
    EXPECT_EQ(OvList_GET_SIZE(none), 0);
    EXPECT_EQ(OvDict_Keys(k1), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_SystemError);
    OvErr_Clear();
    for (OvObject *o : {keys, values, items, none, empty, d, k1, k2, v1, v2})
        Ov_DECREF(o);
}

TEST_F(DictTypeTest, ReprAndPrint)
{
    OvObject *d = OvDict_New();
    EXPECT_EQ(repr(d), "{}");
    put(d, str("a"), str("b"));
    EXPECT_EQ(repr(d), "{'a': 'b'}");
    // A dict holding itself shows the inner occurrence as "{...}".
    OvObject *e = OvDict_New();
    OvDict_SetItemString(e, "self", e);
    EXPECT_EQ(repr(e), "{'self': {...}}");
    OvDict_SetItemString(e, "d", d);
    std::string r = repr(e);
    EXPECT_TRUE(r == "{'self': {...}, 'd': {'a': 'b'}}" || r == "{'d': {'a': 'b'}, 'self': {...}}") << r;
    // The guard is released afterwards: a second repr gives the same text.
    EXPECT_EQ(repr(e), r);

    FILE *fp = tmpfile();
    ASSERT_EQ(OvDict_Type.tp_print(e, fp, 0), 0);
    rewind(fp);
    char buf[128] = {0};
    ASSERT_GT(fread(buf, 1, sizeof(buf) - 1, fp), 0u);
    EXPECT_EQ(std::string(buf), r);
    fclose(fp);
    OvDict_Clear(e);  // breaks the cycle
    Ov_DECREF(e);
    Ov_DECREF(d);
}

TEST_F(DictTypeTest, MergeFromSequencesOfPairs)
{
    OvObject *d = OvDict_New();
    // A tuple pair and a list pair.
    OvObject *pairlist = OvList_New(2);
    OvList_SET_ITEM(pairlist, 0, str("c"));
    OvList_SET_ITEM(pairlist, 1, str("d"));
    OvObject *seq = make_iterable(tuple({tuple({str("a"), str("b")}), pairlist}));
    ASSERT_EQ(OvDict_MergeFromSeq2(d, seq, 1), 0);
    Ov_DECREF(seq);
    EXPECT_STREQ(OvString_AS_STRING(OvDict_GetItemString(d, "a")), "b");
    EXPECT_STREQ(OvString_AS_STRING(OvDict_GetItemString(d, "c")), "d");
    // An element that is iterated into a pair.
    OvObject *k = str("e");
    Ov_INCREF(k);
    seq = make_iterable(tuple({make_iterable(tuple({k, str("f")}))}));
    ASSERT_EQ(OvDict_MergeFromSeq2(d, seq, 0), 0);
    Ov_DECREF(seq);
    EXPECT_STREQ(OvString_AS_STRING(OvDict_GetItem(d, k)), "f");
    // Without override an existing key keeps its value.
    Ov_INCREF(k);
    seq = make_iterable(tuple({tuple({k, str("g")})}));
    ASSERT_EQ(OvDict_MergeFromSeq2(d, seq, 0), 0);
    Ov_DECREF(seq);
    EXPECT_STREQ(OvString_AS_STRING(OvDict_GetItem(d, k)), "f");
    Ov_DECREF(k);

    // Errors name the element.
    seq = make_iterable(tuple({tuple({str("x"), str("y")}), tuple({str("1"), str("2"), str("3")})}));
    EXPECT_EQ(OvDict_MergeFromSeq2(d, seq, 1), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_ValueError);
    EXPECT_EQ(error_text(), "dictionary update sequence element #1 has length 3; 2 is required");
    OvErr_Clear();
    Ov_DECREF(seq);
    seq = make_iterable(tuple({make_key(1, 1)}));
    EXPECT_EQ(OvDict_MergeFromSeq2(d, seq, 1), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_TypeError);
    EXPECT_EQ(error_text(), "cannot convert dictionary update sequence element #0 to a sequence");
    OvErr_Clear();
    Ov_DECREF(seq);
    // Not iterable at all.
    OvObject *key = make_key(1, 1);
    EXPECT_EQ(OvDict_MergeFromSeq2(d, key, 1), -1);
    EXPECT_EQ(error_text(), "'key' object is not iterable");
    OvErr_Clear();
    Ov_DECREF(key);
    Ov_DECREF(d);
}

TEST_F(DictTypeTest, MergeFromAMappingThatIsNotADict)
{
    OvObject *d = OvDict_New();
    OvObject *k1 = str("p"), *k2 = str("q");
    Ov_INCREF(k1);
    Ov_INCREF(k2);
    MapObject *m = (MapObject *)_OvObject_New(&Map_Type);
    m->keys = tuple({k1, k2});
    OvObject *mine = str("mine");
    OvDict_SetItem(d, k1, mine);
    ASSERT_EQ(OvDict_Merge(d, (OvObject *)m, 0), 0);
    EXPECT_EQ(OvDict_GetItem(d, k1), mine);
    EXPECT_STREQ(OvString_AS_STRING(OvDict_GetItem(d, k2)), "v:q");
    ASSERT_EQ(OvDict_Merge(d, (OvObject *)m, 1), 0);
    EXPECT_STREQ(OvString_AS_STRING(OvDict_GetItem(d, k1)), "v:p");
    // An object without keys(): the attribute error.
    OvObject *key = make_key(1, 1);
    EXPECT_EQ(OvDict_Merge(d, key, 1), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_AttributeError);
    OvErr_Clear();
    for (OvObject *o : {d, k1, k2, (OvObject *)m, mine, key})
        Ov_DECREF(o);
}

TEST_F(DictTypeTest, UpdateAndConstruction)
{
    // dict(mapping, **kwds) through tp_init.
    OvObject *src = OvDict_New();
    put(src, str("a"), str("1"));
    OvObject *kwds = OvDict_New();
    put(kwds, str("b"), str("2"));
    OvObject *args = tuple({(Ov_INCREF(src), src)});
    OvObject *d = OvDict_New();
    ASSERT_EQ(OvDict_Type.tp_init(d, args, kwds), 0);
    EXPECT_EQ(D(d)->used, 2);
    // A second init merges; nothing is cleared.
    OvObject *more = OvDict_New();
    put(more, str("c"), str("3"));
    OvObject *args2 = tuple({more});
    OvObject *none = ovdict::update(d, args2, nullptr);
    ASSERT_EQ(none, Ov_None);
    Ov_DECREF(none);
    EXPECT_EQ(D(d)->used, 3);
    // A sequence of pairs is taken when there is no keys().
    OvObject *args3 = tuple({make_iterable(tuple({tuple({str("e"), str("5")})}))});
    ASSERT_EQ(OvDict_Type.tp_init(d, args3, nullptr), 0);
    EXPECT_EQ(D(d)->used, 4);
    // At most one positional argument.
    OvObject *args4 = tuple({str("x"), str("y")});
    EXPECT_EQ(ovdict::update(d, args4, nullptr), nullptr);
    EXPECT_EQ(error_text(), "update expected at most 1 arguments, got 2");
    OvErr_Clear();
    EXPECT_EQ(OvDict_Type.tp_init(d, args4, nullptr), -1);
    EXPECT_EQ(error_text(), "dict expected at most 1 arguments, got 2");
    OvErr_Clear();
    for (OvObject *o : {src, kwds, args, d, args2, args3, args4})
        Ov_DECREF(o);

    // tp_new allocates through tp_alloc, which tracks; a subclass instance stays tracked.
    OvObject *sub = new_subdict();
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(tracked(sub));
    EXPECT_EQ(D(sub)->table, D(sub)->smalltable);
    EXPECT_EQ(D(sub)->mask, 7);
    EXPECT_EQ(D(sub)->lookup, &_OvDict_LookupStr);
    put(sub, str("k"), str("v"));
    EXPECT_EQ(D(sub)->used, 1);
    OvObject *copy = OvDict_Copy(sub);
    EXPECT_EQ(Ov_TYPE(copy), &OvDict_Type);
    EXPECT_EQ(D(copy)->used, 1);
    Ov_DECREF(copy);
    Ov_DECREF(sub);
}

TEST_F(DictTypeTest, SubscriptAndMissing)
{
    OvObject *d = OvDict_New();
    OvObject *k = str("k"), *absent = str("absent");
    put(d, (Ov_INCREF(k), k), str("v"));
    OvObject *v = ovdict::getitem(d, k);
    EXPECT_STREQ(OvString_AS_STRING(v), "v");
    Ov_DECREF(v);
    EXPECT_EQ(ovdict::getitem(d, absent), nullptr);
    EXPECT_EQ(key_error_key(), absent);

    // A subclass with __missing__: its result is returned, nothing is stored.
    OvObject *sub = new_subdict();
    OvObject *missing = make_callable(nullptr, [](OvObject *, OvObject *args) {
        return OvString_FromFormat("missing %s", OvString_AS_STRING(OvTuple_GET_ITEM(args, 0)));
    });
    OvDict_SetItemString(SubDict_Type.tp_dict, "__missing__", missing);
    Ov_DECREF(missing);
    OvObject *r = OvDict_Type.tp_as_mapping->mp_subscript(sub, absent);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(OvString_AS_STRING(r), "missing absent");
    Ov_DECREF(r);
    EXPECT_EQ(D(sub)->used, 0);
    // get() does not consult it.
    OvObject *args = tuple({(Ov_INCREF(absent), absent)});
    r = ovdict::get(sub, args);
    EXPECT_EQ(r, Ov_None);
    Ov_DECREF(r);
    Ov_DECREF(args);
    // Without __missing__ a subclass raises KeyError too.
    OvDict_Clear(SubDict_Type.tp_dict);
    EXPECT_EQ(OvDict_Type.tp_as_mapping->mp_subscript(sub, absent), nullptr);
    EXPECT_EQ(key_error_key(), absent);
    // Assignment and deletion through the mapping slot.
    EXPECT_EQ(OvDict_Type.tp_as_mapping->mp_ass_subscript(d, absent, k), 0);
    EXPECT_EQ(OvDict_Type.tp_as_mapping->mp_length(d), 2);
    EXPECT_EQ(OvDict_Type.tp_as_mapping->mp_ass_subscript(d, absent, nullptr), 0);
    EXPECT_EQ(OvDict_Type.tp_as_sequence->sq_contains(d, absent), 0);
    EXPECT_EQ(OvDict_Type.tp_as_sequence->sq_contains(d, k), 1);
    for (OvObject *o : {d, k, absent, sub})
        Ov_DECREF(o);
}

TEST_F(DictTypeTest, GetSetdefaultPop)
{
    OvObject *d = OvDict_New();
    OvObject *k = str("k"), *dflt = str("default");
    // pop on an empty dict does not hash the key.
    OvObject *unhashable = _OvObject_New(&Unhashable_Type);
    OvObject *args = tuple({(Ov_INCREF(unhashable), unhashable)});
    EXPECT_EQ(ovdict::pop(d, args), nullptr);
    EXPECT_EQ(key_error_key(), unhashable);
    Ov_DECREF(args);
    args = tuple({(Ov_INCREF(unhashable), unhashable), (Ov_INCREF(dflt), dflt)});
    OvObject *r = ovdict::pop(d, args);
    EXPECT_EQ(r, dflt);
    Ov_DECREF(r);
    Ov_DECREF(args);

    // setdefault stores into the slot it found and returns the value.
    args = tuple({(Ov_INCREF(k), k), (Ov_INCREF(dflt), dflt)});
    r = ovdict::setdefault(d, args);
    EXPECT_EQ(r, dflt);
    Ov_DECREF(r);
    EXPECT_EQ(OvDict_GetItem(d, k), dflt);
    OvObject *other = str("other");
    OvObject *args2 = tuple({(Ov_INCREF(k), k), other});
    r = ovdict::setdefault(d, args2);
    EXPECT_EQ(r, dflt);
    Ov_DECREF(r);
    Ov_DECREF(args2);
    // get with and without a default.
    OvObject *absent = str("absent");
    args2 = tuple({(Ov_INCREF(absent), absent)});
    r = ovdict::get(d, args2);
    EXPECT_EQ(r, Ov_None);
    Ov_DECREF(r);
    Ov_DECREF(args2);
    r = ovdict::get(d, args);
    EXPECT_EQ(r, dflt);
    Ov_DECREF(r);
    // pop of a present key leaves a dummy; of an absent one the default or KeyError.
    r = ovdict::pop(d, args);
    EXPECT_EQ(r, dflt);
    Ov_DECREF(r);
    EXPECT_EQ(D(d)->used, 0);
    EXPECT_EQ(D(d)->fill, 1);
    OvObject *args3 = tuple({(Ov_INCREF(k), k)});
    put(d, str("x"), str("y"));
    EXPECT_EQ(ovdict::pop(d, args3), nullptr);
    EXPECT_EQ(key_error_key(), k);
    // Argument counts.
    OvObject *noargs = OvTuple_New(0);
    EXPECT_EQ(ovdict::get(d, noargs), nullptr);
    EXPECT_EQ(error_text(), "get expected at least 1 arguments, got 0");
    OvErr_Clear();
    EXPECT_EQ(ovdict::setdefault(d, noargs), nullptr);
    EXPECT_EQ(error_text(), "setdefault expected at least 1 arguments, got 0");
    OvErr_Clear();
    OvObject *three = tuple({str("1"), str("2"), str("3")});
    EXPECT_EQ(ovdict::pop(d, three), nullptr);
    EXPECT_EQ(error_text(), "pop expected at most 2 arguments, got 3");
    OvErr_Clear();
    for (OvObject *o : {d, k, dflt, unhashable, args, absent, args3, noargs, three})
        Ov_DECREF(o);
}

TEST_F(DictTypeTest, PopitemWalksTheTableWithAFinger)
{
    OvObject *d = _OvDict_NewPresized(16);
    ASSERT_EQ(D(d)->mask, 31);
    for (int i = 0; i < 10; i++)
        put(d, make_key(i * 3, i), str("v"));  // slots 0, 3, 6, ..., 27
    OvObject *r = ovdict::popitem(d, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(((KeyObject *)OvTuple_GET_ITEM(r, 0))->id, 0);
    EXPECT_STREQ(OvString_AS_STRING(OvTuple_GET_ITEM(r, 1)), "v");
    Ov_DECREF(r);
    EXPECT_EQ(D(d)->table[0].key, _OvDict_Dummy);
    EXPECT_EQ(D(d)->table[0].hash, 1);  // the next search starts at slot 1
    // A key added behind the finger waits for the wrap-around.
    put(d, make_key(2, 100), str("w"));
    std::vector<int> order;
    while (D(d)->used > 0) {
        r = ovdict::popitem(d, nullptr);
        order.push_back(((KeyObject *)OvTuple_GET_ITEM(r, 0))->id);
        Ov_DECREF(r);
    }
    EXPECT_EQ(order, (std::vector<int>{100, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(key_deallocs, 11);
    r = ovdict::popitem(d, nullptr);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_KeyError);
    EXPECT_EQ(error_text(), "popitem(): dictionary is empty");
    OvErr_Clear();
    Ov_DECREF(d);
}

TEST_F(DictTypeTest, FromkeysClearCopyAndLists)
{
    OvObject *src = OvDict_New();
    for (int i = 0; i < 11; i++)
        put(src, make_key(i, i), str("old"));
    OvObject *v = str("new");
    OvObject *args = tuple({(Ov_INCREF(src), src), (Ov_INCREF(v), v)});
    // From an exact dict: one table for 11 keys, the stored hashes, the new value.
    OvObject *d = ovdict::fromkeys((OvObject *)&OvDict_Type, args);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Ov_TYPE(d), &OvDict_Type);
    EXPECT_EQ(D(d)->mask, 15);
    EXPECT_EQ(D(d)->used, 11);
    for (int i = 0; i < 11; i++) {
        OvObject *k = make_key(i, i);
        EXPECT_EQ(OvDict_GetItem(d, k), v);
        Ov_DECREF(k);
    }
    Ov_DECREF(args);
    // From an iterable; the value defaults to None.
    OvObject *args2 = tuple({make_iterable(tuple({str("a"), str("b")}))});
    OvObject *e = ovdict::fromkeys((OvObject *)&OvDict_Type, args2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(D(e)->used, 2);
    EXPECT_EQ(OvDict_GetItemString(e, "a"), Ov_None);
    Ov_DECREF(args2);
    OvObject *noargs = OvTuple_New(0);
    EXPECT_EQ(ovdict::fromkeys((OvObject *)&OvDict_Type, noargs), nullptr);
    EXPECT_EQ(error_text(), "fromkeys expected at least 1 arguments, got 0");
    OvErr_Clear();

    OvObject *keys = ovdict::keys(e, nullptr), *values = ovdict::values(e, nullptr),
             *items = ovdict::items(e, nullptr);
    EXPECT_EQ(OvList_GET_SIZE(keys), 2);
    EXPECT_EQ(OvList_GET_SIZE(values), 2);
    EXPECT_EQ(OvList_GET_SIZE(items), 2);
    OvObject *c = ovdict::copy(d, nullptr);
    EXPECT_EQ(D(c)->used, 11);
    OvObject *none = ovdict::clear(c, nullptr);
    EXPECT_EQ(none, Ov_None);
    Ov_DECREF(none);
    EXPECT_EQ(D(c)->used, 0);
    EXPECT_EQ(D(c)->mask, 7);
    for (OvObject *o : {src, v, d, e, noargs, keys, values, items, c})
        Ov_DECREF(o);
}

TEST_F(DictTypeTest, ThreeWayComparison)
{
    auto dict_of = [](std::initializer_list<std::pair<int, int>> kv) {
        OvObject *d = OvDict_New();
        for (auto [k, v] : kv)
            put(d, make_key(k, k), make_key(v, v));
        return d;
    };
    struct {
        std::initializer_list<std::pair<int, int>> a, b;
        int expected;
    } cases[] = {
        {{{1, 2}}, {{1, 3}}, -1},          // same key, smaller value
        {{{1, 3}}, {{1, 2}}, 1},
        {{{1, 2}}, {{1, 2}, {2, 2}}, -1},  // shorter first
        {{{1, 2}, {5, 0}}, {{1, 2}, {5, 0}}, 0},
        {{{1, 9}}, {{2, 0}}, -1},          // smallest differing key decides
        {{{3, 0}, {4, 0}}, {{3, 0}, {2, 0}}, 1},
    };
    for (auto &c : cases) {
        OvObject *a = dict_of(c.a), *b = dict_of(c.b);
        EXPECT_EQ(OvDict_Type.tp_compare(a, b), c.expected);
        EXPECT_FALSE(OvErr_Occurred());
        Ov_DECREF(a);
        Ov_DECREF(b);
    }
    // A failing comparison is reported.
    OvObject *a = dict_of({{1, 2}}), *b = dict_of({{1, 3}});
    compare_fails = true;
    EXPECT_EQ(OvDict_Type.tp_compare(a, b), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_RuntimeError);
    OvErr_Clear();
    compare_fails = false;
    Ov_DECREF(a);
    Ov_DECREF(b);
}

TEST_F(DictTypeTest, TraverseVisitsKeysThenValues)
{
    OvObject *d = OvDict_New();
    OvObject *k = make_key(1, 1), *v = str("v");
    OvDict_SetItem(d, k, v);
    std::vector<OvObject *> seen;
    auto visit = [](OvObject *o, void *arg) {
        ((std::vector<OvObject *> *)arg)->push_back(o);
        return 0;
    };
    EXPECT_EQ(OvDict_Type.tp_traverse(d, visit, &seen), 0);
    EXPECT_EQ(seen, (std::vector<OvObject *>{k, v}));
    auto stop = [](OvObject *, void *) { return 7; };
    EXPECT_EQ(OvDict_Type.tp_traverse(d, stop, nullptr), 7);
    EXPECT_EQ(OvDict_Type.tp_clear(d), 0);
    EXPECT_EQ(D(d)->used, 0);
    for (OvObject *o : {d, k, v})
        Ov_DECREF(o);
}

// ---- With the built-in numbers ----

namespace {

class DictIntTest : public DictTypeTest {
protected:
    static OvObject *i(Ov_long v) { return OvInt_FromLong(v); }
    static Ov_ssize_t size_of(OvObject *d)
    {
        OvObject *r = ovdict::sizeof_(d, nullptr);
        Ov_ssize_t n = OvInt_AsSsize_t(r);
        Ov_DECREF(r);
        return n;
    }
};

}  // namespace

TEST_F(DictIntTest, SizeofFollowsTheTable)
{
    OvObject *d = OvDict_New();
    EXPECT_EQ(size_of(d), 248);
    for (int n = 1; n <= 5; n++) {
        put(d, i(n), i(n));
        EXPECT_EQ(size_of(d), 248) << n;
    }
    put(d, i(6), i(6));
    EXPECT_EQ(size_of(d), 1016);
    for (int n = 1; n <= 6; n++) {
        OvObject *k = i(n);
        ASSERT_EQ(OvDict_DelItem(d, k), 0);
        Ov_DECREF(k);
    }
    EXPECT_EQ(size_of(d), 1016);
    Ov_DECREF(ovdict::clear(d, nullptr));
    EXPECT_EQ(size_of(d), 248);
    Ov_DECREF(d);
}

TEST_F(DictIntTest, IntKeysProbeByValue)
{
    for (auto order : {std::vector<int>{0, 8, 16}, std::vector<int>{16, 8, 0}}) {
        OvObject *d = OvDict_New();
        for (int k : order)
            put(d, i(k), i(k));
        std::vector<Ov_long> seen;
        Ov_ssize_t pos = 0;
        OvObject *k, *v;
        std::vector<Ov_ssize_t> slots;
        while (OvDict_Next(d, &pos, &k, &v)) {
            seen.push_back(OvInt_AsLong(k));
            slots.push_back(pos - 1);
        }
        EXPECT_EQ(slots, (std::vector<Ov_ssize_t>{0, 1, 6}));
        EXPECT_EQ(seen, (std::vector<Ov_long>(order.begin(), order.end())));
        Ov_DECREF(d);
    }
}

TEST_F(DictIntTest, TrackingWithIntsStrsAndLists)
{
    OvObject *d = OvDict_New();
    put(d, i(1), str("one"));
    put(d, str("two"), i(2));
    put(d, i(3), i(4));
    EXPECT_FALSE(tracked(d));
    OvObject *list = OvList_New(0);
    ASSERT_TRUE(tracked(list));
    OvObject *k = i(5);
    put(d, (Ov_INCREF(k), k), list);
    EXPECT_TRUE(tracked(d));
    _OvDict_MaybeUntrack(d);
    EXPECT_TRUE(tracked(d));
    ASSERT_EQ(OvDict_DelItem(d, k), 0);
    _OvDict_MaybeUntrack(d);
    EXPECT_FALSE(tracked(d));
    // A subclass instance is never untracked by the hook.
    OvObject *sub = new_subdict();
    put(sub, i(1), i(2));
    _OvDict_MaybeUntrack(sub);
    EXPECT_TRUE(tracked(sub));
    for (OvObject *o : {d, k, sub})
        Ov_DECREF(o);
}

TEST_F(DictIntTest, SelfReferenceRepr)
{
    OvObject *d = OvDict_New();
    OvObject *one = i(1);
    OvDict_SetItem(d, one, d);
    EXPECT_EQ(repr(d), "{1: {...}}");
    put(d, i(-7), OvLong_FromLong(12));
    EXPECT_EQ(repr(d), "{1: {...}, -7: 12L}");
    OvDict_Clear(d);
    Ov_DECREF(one);
    Ov_DECREF(d);
}

TEST_F(DictIntTest, EqualityAndOrdering)
{
    auto make = [](std::initializer_list<std::pair<int, int>> kv) {
        OvObject *d = OvDict_New();
        for (auto [k, v] : kv)
            put(d, OvInt_FromLong(k), OvInt_FromLong(v));
        return d;
    };
    OvObject *a = make({{1, 2}, {3, 4}}), *b = make({{3, 4}, {1, 2}}), *c = make({{1, 3}, {3, 4}});
    auto rich = [](OvObject *x, OvObject *y, int op) {
        OvObject *r = OvDict_Type.tp_richcompare(x, y, op);
        return r;
    };
    OvObject *r = rich(a, b, Ov_EQ);
    EXPECT_EQ(r, Ov_True);
    Ov_DECREF(r);
    r = rich(a, c, Ov_EQ);
    EXPECT_EQ(r, Ov_False);
    Ov_DECREF(r);
    r = rich(a, c, Ov_NE);
    EXPECT_EQ(r, Ov_True);
    Ov_DECREF(r);
    // Ordering is left to the three-way comparison: {1: 2} < {1: 3}.
    r = rich(a, c, Ov_LT);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_DECREF(r);
    EXPECT_EQ(OvDict_Type.tp_compare(a, c), -1);
    EXPECT_EQ(OvDict_Type.tp_compare(c, a), 1);
    EXPECT_EQ(OvDict_Type.tp_compare(a, b), 0);
    // A non-dict operand.
    OvObject *n = OvInt_FromLong(1);
    r = rich(a, n, Ov_EQ);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_DECREF(r);
    // Membership answers with bools.
    r = ovdict::contains(a, n);
    EXPECT_EQ(r, Ov_True);
    Ov_DECREF(r);
    OvObject *nine = OvInt_FromLong(9);
    r = ovdict::has_key(a, nine);
    EXPECT_EQ(r, Ov_False);
    Ov_DECREF(r);
    for (OvObject *o : {a, b, c, n, nine})
        Ov_DECREF(o);
}

TEST_F(DictIntTest, FromkeysOfAnElevenKeyDict)
{
    OvObject *src = OvDict_New();
    for (int n = 0; n < 11; n++)
        put(src, i(n * 7), i(n));
    OvObject *args = tuple({(Ov_INCREF(src), src)});
    OvObject *d = ovdict::fromkeys((OvObject *)&OvDict_Type, args);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(D(d)->mask, 15);
    EXPECT_EQ(D(d)->used, 11);
    EXPECT_EQ(size_of(d), 248 + 16 * 24);
    for (OvObject *o : {src, args, d})
        Ov_DECREF(o);
}

TEST_F(DictIntTest, EqualNumbersOfOtherTypesFindTheKey)
{
    OvObject *d = OvDict_New();
    OvObject *k = OvInt_FromLong(12345);
    put(d, (Ov_INCREF(k), k), str("v"));
    // An equal long (same hash, equal through coercion) finds the int key.
    OvObject *same = OvLong_FromLong(12345);
    EXPECT_NE(OvDict_GetItem(d, same), nullptr);
    // Storing through it replaces the value and keeps the stored int.
    put(d, (Ov_INCREF(same), same), str("w"));
    EXPECT_EQ(D(d)->used, 1);
    EXPECT_EQ(D(d)->table[slot_of(d, k)].key, k);
    for (OvObject *o : {d, k, same})
        Ov_DECREF(o);
}
