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
