// Sets and frozensets: the table (growth, removal, rebuilds, the str-only lookup), the
// operators and methods, comparison, hashing, construction, the iterator and the exported API.
#include "fixture.h"
#include "internal/set.h"
#include "internal/dict.h"
#include <algorithm>
#include <functional>
#include <vector>

namespace {

// A plain object with a value and a hash of its own choosing; hashing and comparing are
// counted. Two keys are equal when their values are.
struct KeyObject {
    OvObject_HEAD
    int value;
    Ov_long hash;
};

int key_hashes = 0;
int key_compares = 0;
// Runs inside every comparison and repr of a key when set.
std::function<void()> key_on_compare;
OvObject *key_repr_shows = nullptr;  // a key's repr is this object's repr when set

void key_dealloc(OvObject *o) { OvObject_Free(o); }

Ov_long key_hash(OvObject *o)
{
    key_hashes++;
    return ((KeyObject *)o)->hash;
}

OvObject *key_richcompare(OvObject *v, OvObject *w, int op)
{
    if (Ov_TYPE(v)->tp_richcompare != key_richcompare ||
        Ov_TYPE(w)->tp_richcompare != key_richcompare || (op != Ov_EQ && op != Ov_NE))
        Ov_RETURN_NOTIMPLEMENTED;
    key_compares++;
    if (key_on_compare)
        key_on_compare();
    bool eq = ((KeyObject *)v)->value == ((KeyObject *)w)->value;
    return OvBool_FromLong(op == Ov_EQ ? eq : !eq);
}

OvObject *key_repr(OvObject *o)
{
    if (key_repr_shows != nullptr)
        return OvObject_Repr(key_repr_shows);
    return OvString_FromFormat("k%d", ((KeyObject *)o)->value);
}

OvTypeObject Key_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "key",
    .tp_basicsize = sizeof(KeyObject),
    .tp_itemsize = 0,
    .tp_dealloc = key_dealloc,
    .tp_repr = key_repr,
    .tp_hash = key_hash,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_richcompare = key_richcompare,
};

OvObject *new_key(int value, Ov_long hash)
{
    KeyObject *k = (KeyObject *)_OvObject_New(&Key_Type);
    k->value = value;
    k->hash = hash;
    return (OvObject *)k;
}

class SetTest : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(OvType_Ready(&Key_Type), 0);
        key_hashes = key_compares = 0;
        key_on_compare = nullptr;
        key_repr_shows = nullptr;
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

    static OvObject *range_list(int n)
    {
        OvObject *l = OvList_New(0);
        for (int v = 0; v < n; v++) {
            OvObject *x = OvInt_FromLong(v);
            OvList_Append(l, x);
            Ov_DECREF(x);
        }
        return l;
    }

    static OvObject *make(OvTypeObject *type, OvObject *iterable)
    {
        OvObject *s = _OvSet_Make(type, iterable);
        Ov_XDECREF(iterable);
        EXPECT_NE(s, nullptr);
        return s;
    }
    static OvObject *set_of(std::initializer_list<int> v) { return make(&OvSet_Type, ints(v)); }
    static OvObject *fset_of(std::initializer_list<int> v)
    {
        return make(&OvFrozenSet_Type, ints(v));
    }

    // The int elements of a set, ascending.
    static std::vector<int> values(OvObject *s)
    {
        std::vector<int> out;
        Ov_ssize_t pos = 0;
        OvObject *key;
        while (_OvSet_Next(s, &pos, &key) == 1)
            out.push_back((int)OvInt_AsLong(key));
        std::sort(out.begin(), out.end());
        return out;
    }

    static OvSetObject *S(OvObject *o) { return (OvSetObject *)o; }

    static OvObject *call(OvObject *o, const char *name, OvObject *arg = nullptr)
    {
        if (arg == nullptr)
            return OvObject_CallMethod(o, name, nullptr);
        OvObject *n = OvString_FromString(name);
        OvObject *r = OvObject_CallMethodObjArgs(o, n, arg, nullptr);
        Ov_DECREF(n);
        return r;
    }

    // Calls a method with one argument and releases the argument and the result; true on
    // success.
    static bool run(OvObject *o, const char *name, OvObject *arg)
    {
        OvObject *n = OvString_FromString(name);
        OvObject *r = OvObject_CallMethodObjArgs(o, n, arg, nullptr);
        Ov_DECREF(n);
        Ov_DECREF(arg);
        Ov_XDECREF(r);
        return r != nullptr;
    }

    static int contains(OvObject *s, OvObject *x)
    {
        return Ov_TYPE(s)->tp_as_sequence->sq_contains(s, x);
    }

    static std::string repr(OvObject *o) { return take_text(OvObject_Repr(o)); }

    // Calls a type with positional arguments and keywords (either may be null).
    static OvObject *construct(OvTypeObject *type, OvObject *args, OvObject *kw = nullptr)
    {
        if (args == nullptr)
            args = OvTuple_New(0);
        // What calling the type does: __new__, then __init__ on an instance of the type.
        OvObject *r = type->tp_new(type, args, kw);
        if (r != nullptr && type->tp_init != nullptr && OvType_IsSubtype(Ov_TYPE(r), type) &&
            type->tp_init(r, args, kw) < 0)
            Ov_CLEAR(r);
        Ov_DECREF(args);
        return r;
    }
};

TEST_F(SetTest, GrowthDiscardAndClearKeepTheTableShape)
{
    // 32 ints: 8 inline slots, then 32, then 128 (growth at two-thirds, to 4 x used).
    OvObject *s = make(&OvSet_Type, range_list(5));
    EXPECT_EQ(S(s)->table, S(s)->smalltable);
    EXPECT_EQ(S(s)->mask, 7);
    Ov_DECREF(s);
    s = make(&OvSet_Type, range_list(6));
    EXPECT_EQ(S(s)->mask, 31);
    Ov_DECREF(s);

    s = make(&OvSet_Type, range_list(21));
    EXPECT_EQ(S(s)->mask, 31);
    // Removing every element one by one leaves dummies and never rebuilds.
    for (int i = 0; i < 21; i++) {
        OvObject *x = OvInt_FromLong(i);
        EXPECT_EQ(OvSet_Discard(s, x), 1);
        EXPECT_EQ(OvSet_Discard(s, x), 0);
        Ov_DECREF(x);
    }
    EXPECT_EQ(S(s)->used, 0);
    EXPECT_EQ(S(s)->fill, 21);
    EXPECT_EQ(S(s)->mask, 31);
    // Re-adding a removed element reuses a dummy slot: fill stays.
    OvObject *x = OvInt_FromLong(3);
    EXPECT_EQ(OvSet_Add(s, x), 0);
    EXPECT_EQ(S(s)->fill, 21);
    EXPECT_EQ(S(s)->used, 1);
    Ov_DECREF(x);
    EXPECT_EQ(OvSet_Clear(s), 0);
    EXPECT_EQ(S(s)->table, S(s)->smalltable);
    EXPECT_EQ(S(s)->mask, 7);
    EXPECT_EQ(S(s)->fill, 0);
    Ov_DECREF(s);
}

TEST_F(SetTest, DifferenceUpdateRebuildsOnceDummiesReachAFifth)
{
    // 32 elements live in 128 slots (mask 127): the rebuild comes when 5 x dummies >= 127.
    OvObject *s = make(&OvSet_Type, range_list(32));
    ASSERT_EQ(S(s)->mask, 127);
    OvObject *first = OvList_New(0);
    for (int i = 0; i < 25; i++) {
        OvObject *x = OvInt_FromLong(i);
        OvList_Append(first, x);
        Ov_DECREF(x);
    }
    ASSERT_TRUE(run(s, "difference_update", first));
    EXPECT_EQ(S(s)->used, 7);
    EXPECT_EQ(S(s)->fill, 32);  // 25 x 5 = 125 < 127: no rebuild
    EXPECT_EQ(S(s)->mask, 127);

    // One more removal through a set argument: 26 x 5 >= 127, rebuilt for 6 x 4 = 24.
    ASSERT_TRUE(run(s, "difference_update", set_of({25})));
    EXPECT_EQ(S(s)->used, 6);
    EXPECT_EQ(S(s)->fill, 6);
    EXPECT_EQ(S(s)->mask, 31);
    EXPECT_EQ(values(s), (std::vector<int>{26, 27, 28, 29, 30, 31}));

    // Several arguments: the check runs after each one.
    OvObject *t = make(&OvSet_Type, range_list(32));
    OvObject *a = ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                        20, 21, 22, 23, 24, 25});
    OvObject *b = ints({26});
    OvObject *r = OvObject_CallMethod(t, "difference_update", "(OO)", a, b);
    ASSERT_NE(r, nullptr);
    Ov_DECREF(r);
    EXPECT_EQ(S(t)->used, 5);
    EXPECT_EQ(S(t)->mask, 31);  // rebuilt after the first argument
    EXPECT_EQ(S(t)->fill, 6);   // the second left one dummy: 5 < 31, no rebuild
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(t);
    Ov_DECREF(s);
}

TEST_F(SetTest, SlotsKeepThe32BitHashAndProbeAsTheDictDoes)
{
    // Keys with equal negative hashes collide for long chains; the set must place them where
    // the dict places the same keys inserted in the same order.
    std::vector<OvObject *> keys;
    for (int i = 0; i < 20; i++)
        keys.push_back(new_key(i, i % 2 ? -2 : -1000000007));
    OvObject *s = OvSet_New(nullptr);
    OvObject *d = OvDict_New();
    for (OvObject *k : keys) {
        ASSERT_EQ(OvSet_Add(s, k), 0);
        ASSERT_EQ(OvDict_SetItem(d, k, Ov_None), 0);
    }
    ASSERT_EQ(S(s)->mask, ((OvDictObject *)d)->mask);
    for (Ov_ssize_t i = 0; i <= S(s)->mask; i++) {
        OvObject *sk = S(s)->table[i].key;
        OvObject *dk = ((OvDictObject *)d)->table[i].key;
        EXPECT_EQ(sk == nullptr, dk == nullptr) << i;
        if (sk != nullptr && dk != nullptr) {
            EXPECT_EQ(sk, dk) << i;
            EXPECT_EQ(S(s)->table[i].hash, ((KeyObject *)sk)->hash);
        }
    }

    // A set made from an exact dict takes the stored hashes: no key is hashed again, and
    // each slot holds the hash's 32 bits.
    key_hashes = 0;
    OvObject *fromdict = _OvSet_Make(&OvSet_Type, d);
    ASSERT_NE(fromdict, nullptr);
    EXPECT_EQ(key_hashes, 0);
    EXPECT_EQ(OvSet_Size(fromdict), 20);
    Ov_ssize_t pos = 0;
    OvObject *k;
    Ov_long h;
    while (_OvSet_NextEntry(fromdict, &pos, &k, &h) == 1)
        EXPECT_EQ(h, ((KeyObject *)k)->hash);
    // The same for a set merged from a set, and for fromkeys of a set.
    OvObject *copy = _OvSet_Make(&OvFrozenSet_Type, fromdict);
    OvObject *d2 = OvDict_New();
    OvObject *args = OvTuple_Pack(1, copy);
    OvObject *d3 = ovdict::fromkeys((OvObject *)&OvDict_Type, args);
    ASSERT_NE(d3, nullptr);
    EXPECT_EQ(key_hashes, 0);
    EXPECT_EQ(OvDict_Size(d3), 20);
    // Lookups by a fresh equal key hash once and find the stored elements.
    OvObject *probe = new_key(7, -2);
    EXPECT_EQ(OvSet_Contains(copy, probe), 1);
    EXPECT_EQ(key_hashes, 1);
    Ov_DECREF(probe);
    Ov_DECREF(args);
    Ov_DECREF(d3);
    Ov_DECREF(d2);
    Ov_DECREF(copy);
    Ov_DECREF(fromdict);
    Ov_DECREF(d);
    Ov_DECREF(s);
    for (OvObject *key : keys)
        Ov_DECREF(key);
}

TEST_F(SetTest, StrOnlyLookupSwitchesForGoodAtTheFirstOtherKey)
{
    OvObject *a = OvString_FromString("a");
    OvObject *b = OvString_FromString("b");
    OvObject *s = OvSet_New(nullptr);
    OvSet_Add(s, a);
    OvSet_Add(s, b);
    EXPECT_EQ(S(s)->lookup, _OvSet_LookupStr);
    OvObject *one = OvInt_FromLong(1);
    EXPECT_EQ(OvSet_Contains(s, one), 0);
    EXPECT_EQ(S(s)->lookup, _OvSet_LookupGeneric);
    OvObject *a2 = OvString_FromString("a");  // equal, not identical
    EXPECT_EQ(OvSet_Contains(s, a2), 1);
    EXPECT_EQ(S(s)->lookup, _OvSet_LookupGeneric);
    Ov_DECREF(a2);
    Ov_DECREF(one);
    Ov_DECREF(s);
    Ov_DECREF(a);
    Ov_DECREF(b);
}

TEST_F(SetTest, SwappingInlineAndHeapTablesKeepsBothConsistent)
{
    OvObject *small = set_of({1, 2});
    OvObject *big = make(&OvSet_Type, range_list(40));
    _OvSet_SwapContents(S(small), S(big));
    EXPECT_EQ(S(big)->table, S(big)->smalltable);
    EXPECT_NE(S(small)->table, S(small)->smalltable);
    EXPECT_EQ(values(big), (std::vector<int>{1, 2}));
    EXPECT_EQ(OvSet_Size(small), 40);
    EXPECT_EQ(S(small)->hash, -1);
    Ov_DECREF(small);
    Ov_DECREF(big);

    // intersection_update swaps its result in: an inline result into a heap-table set.
    OvObject *s = make(&OvSet_Type, range_list(40));
    ASSERT_TRUE(run(s, "intersection_update", ints({3, 5, 100})));
    EXPECT_EQ(S(s)->table, S(s)->smalltable);
    EXPECT_EQ(values(s), (std::vector<int>{3, 5}));
    OvObject *x = OvInt_FromLong(5);
    EXPECT_EQ(OvSet_Contains(s, x), 1);
    Ov_DECREF(x);
    Ov_DECREF(s);
}

TEST_F(SetTest, FrozensetHash)
{
    struct {
        std::initializer_list<int> elements;
        Ov_long hash;
    } cases[] = {
        {{}, -32682612},
        {{1}, 593349751},
        {{1, 2}, -924239479},
        {{2, 1}, -924239479},
    };
    for (auto &c : cases) {
        OvObject *f = fset_of(c.elements);
        EXPECT_EQ(OvObject_Hash(f), c.hash);
        EXPECT_EQ(S(f)->hash, c.hash);  // cached
        Ov_DECREF(f);
    }
    // Equal frozensets built in different orders through different table histories.
    OvObject *a = make(&OvFrozenSet_Type, range_list(100));
    OvObject *l = OvList_New(0);
    for (int i = 99; i >= 0; i--) {
        OvObject *x = OvInt_FromLong(i);
        OvList_Append(l, x);
        Ov_DECREF(x);
    }
    OvObject *b = make(&OvFrozenSet_Type, l);
    EXPECT_EQ(OvObject_Hash(a), OvObject_Hash(b));
    Ov_DECREF(a);
    Ov_DECREF(b);

    OvObject *s = set_of({1});
    EXPECT_EQ(OvObject_Hash(s), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "unhashable type: 'set'");
    Ov_DECREF(s);
}

TEST_F(SetTest, BinaryOperatorsAndResultTypes)
{
    OvObject *s12 = set_of({1, 2});
    OvObject *f3 = fset_of({3});
    OvObject *s23 = set_of({2, 3});
    struct {
        OvObject *(*op)(OvObject *, OvObject *);
        OvObject *a, *b;
        OvTypeObject *type;
        std::vector<int> result;
    } cases[] = {
        {OvNumber_Or, s12, f3, &OvSet_Type, {1, 2, 3}},
        {OvNumber_Or, f3, s12, &OvFrozenSet_Type, {1, 2, 3}},
        {OvNumber_And, s12, s23, &OvSet_Type, {2}},
        {OvNumber_And, f3, s23, &OvFrozenSet_Type, {3}},
        {OvNumber_Subtract, s12, s23, &OvSet_Type, {1}},
        {OvNumber_Subtract, s23, f3, &OvSet_Type, {2}},
        {OvNumber_Xor, s12, s23, &OvSet_Type, {1, 3}},
        {OvNumber_Xor, s12, s12, &OvSet_Type, {}},
        {OvNumber_Or, s12, s12, &OvSet_Type, {1, 2}},
        {OvNumber_And, s12, s12, &OvSet_Type, {1, 2}},
        {OvNumber_Subtract, s12, s12, &OvSet_Type, {}},
    };
    for (auto &c : cases) {
        OvObject *r = c.op(c.a, c.b);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Ov_TYPE(r), c.type);
        EXPECT_EQ(values(r), c.result);
        EXPECT_NE(r, c.a);
        Ov_DECREF(r);
    }
    EXPECT_EQ(values(s12), (std::vector<int>{1, 2}));

    // A list operand: NotImplemented on both sides, so TypeError; the methods take it.
    OvObject *l = ints({2});
    EXPECT_EQ(OvNumber_Or(s12, l), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    EXPECT_EQ(OvNumber_InPlaceOr(s12, l), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    OvObject *u = call(s12, "union", l);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(values(u), (std::vector<int>{1, 2}));
    Ov_DECREF(u);

    // In place: the left operand itself is updated and returned.
    OvObject *t = set_of({1, 2, 3});
    struct {
        OvObject *(*op)(OvObject *, OvObject *);
        OvObject *b;
        std::vector<int> result;
    } inplace[] = {
        {OvNumber_InPlaceOr, f3, {1, 2, 3}},
        {OvNumber_InPlaceAnd, s23, {2, 3}},
        {OvNumber_InPlaceSubtract, f3, {2}},
        {OvNumber_InPlaceXor, s12, {1}},
    };
    for (auto &c : inplace) {
        OvObject *r = c.op(t, c.b);
        EXPECT_EQ(r, t);
        EXPECT_EQ(values(t), c.result);
        Ov_XDECREF(r);
    }
    // On a frozenset an in-place operator makes a new frozenset.
    OvObject *r = OvNumber_InPlaceOr(f3, s12);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, f3);
    EXPECT_EQ(Ov_TYPE(r), &OvFrozenSet_Type);
    EXPECT_EQ(values(f3), (std::vector<int>{3}));
    Ov_DECREF(r);
    Ov_DECREF(t);
    Ov_DECREF(l);
    Ov_DECREF(s12);
    Ov_DECREF(f3);
    Ov_DECREF(s23);
}

TEST_F(SetTest, OperandOrderDecidesWhichElementsAreKept)
{
    // Equal elements that are distinct objects show which operand an element came from.
    OvObject *a1 = new_key(1, 1), *b1 = new_key(1, 1), *b2 = new_key(2, 2);
    OvObject *la = OvList_New(0), *lb = OvList_New(0), *lb2 = OvList_New(0);
    OvList_Append(la, a1);
    OvList_Append(lb, b1);
    OvList_Append(lb2, b1);
    OvList_Append(lb2, b2);
    OvObject *A = _OvSet_Make(&OvSet_Type, la);
    OvObject *B = _OvSet_Make(&OvSet_Type, lb);
    OvObject *B2 = _OvSet_Make(&OvSet_Type, lb2);
    Ov_ssize_t pos = 0;
    OvObject *k;

    // Equal sizes: the right operand is iterated, so its element is kept.
    OvObject *r = OvNumber_And(A, B);
    ASSERT_EQ(OvSet_Size(r), 1);
    ASSERT_EQ(_OvSet_Next(r, &pos, &k), 1);
    EXPECT_EQ(k, b1);
    Ov_DECREF(r);
    // The smaller operand is iterated.
    r = OvNumber_And(B2, A);
    pos = 0;
    ASSERT_EQ(_OvSet_Next(r, &pos, &k), 1);
    EXPECT_EQ(k, a1);
    Ov_DECREF(r);
    // Symmetric difference of equal elements is empty; union keeps the left one.
    r = OvNumber_Xor(A, B);
    EXPECT_EQ(OvSet_Size(r), 0);
    Ov_DECREF(r);
    r = OvNumber_Or(A, B);
    pos = 0;
    ASSERT_EQ(_OvSet_Next(r, &pos, &k), 1);
    EXPECT_EQ(k, a1);
    Ov_DECREF(r);

    Ov_DECREF(A);
    Ov_DECREF(B);
    Ov_DECREF(B2);
    Ov_DECREF(la);
    Ov_DECREF(lb);
    Ov_DECREF(lb2);
    Ov_DECREF(a1);
    Ov_DECREF(b1);
    Ov_DECREF(b2);
}

TEST_F(SetTest, MethodsWithSeveralAndOtherIterables)
{
    OvObject *s = set_of({1, 2, 3, 4});
    OvObject *l = ints({2, 9});
    OvObject *f = fset_of({4});
    OvObject *d = OvDict_New();
    OvObject *three = OvInt_FromLong(3);
    OvDict_SetItem(d, three, Ov_None);

    struct {
        const char *method;
        std::vector<int> result;
    } cases[] = {
        {"union", {1, 2, 3, 4, 9}},
        {"intersection", {}},
        {"difference", {1}},
    };
    for (auto &c : cases) {
        OvObject *r = OvObject_CallMethod(s, c.method, "(OOO)", l, f, d);
        ASSERT_NE(r, nullptr) << c.method;
        EXPECT_EQ(values(r), c.result) << c.method;
        Ov_DECREF(r);
        // No arguments: a copy (a new object).
        r = OvObject_CallMethod(s, c.method, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_NE(r, s);
        EXPECT_EQ(values(r), (std::vector<int>{1, 2, 3, 4}));
        Ov_DECREF(r);
    }
    OvObject *r = OvObject_CallMethod(s, "symmetric_difference", "(O)", l);
    EXPECT_EQ(values(r), (std::vector<int>{1, 3, 4, 9}));
    Ov_DECREF(r);
    r = OvObject_CallMethod(s, "symmetric_difference_update", "(O)", d);
    Ov_DECREF(r);
    EXPECT_EQ(values(s), (std::vector<int>{1, 2, 4}));
    r = OvObject_CallMethod(s, "symmetric_difference_update", "(O)", d);
    Ov_DECREF(r);
    EXPECT_EQ(values(s), (std::vector<int>{1, 2, 3, 4}));
    r = OvObject_CallMethod(s, "update", "(OO)", l, f);
    Ov_DECREF(r);
    EXPECT_EQ(values(s), (std::vector<int>{1, 2, 3, 4, 9}));

    struct {
        const char *method;
        OvObject *arg;
        bool result;
    } preds[] = {
        {"isdisjoint", l, false}, {"isdisjoint", d, false}, {"issubset", l, false},
        {"issuperset", l, true},  {"issuperset", f, true},  {"issubset", s, true},
        {"isdisjoint", s, false},
    };
    for (auto &c : preds) {
        r = OvObject_CallMethod(s, c.method, "(O)", c.arg);
        ASSERT_NE(r, nullptr) << c.method;
        EXPECT_EQ(r, c.result ? Ov_True : Ov_False) << c.method;
        Ov_DECREF(r);
    }
    OvObject *e = OvSet_New(nullptr);
    r = OvObject_CallMethod(e, "isdisjoint", "(O)", e);
    EXPECT_EQ(r, Ov_True);
    Ov_DECREF(r);
    Ov_DECREF(e);

    // An unhashable element from an iterable is the hashing TypeError.
    OvObject *bad = OvList_New(0);
    OvObject *inner = OvList_New(0);
    OvList_Append(bad, inner);
    for (const char *m : {"update", "intersection", "difference_update", "isdisjoint"}) {
        EXPECT_EQ(OvObject_CallMethod(s, m, "(O)", bad), nullptr) << m;
        EXPECT_EQ(error_text(OvExc_TypeError), "unhashable type: 'list'") << m;
    }
    Ov_DECREF(inner);
    Ov_DECREF(bad);
    Ov_DECREF(three);
    Ov_DECREF(d);
    Ov_DECREF(f);
    Ov_DECREF(l);
    Ov_DECREF(s);
}

TEST_F(SetTest, PopRemoveAndTheFrozensetRetry)
{
    OvObject *e = OvSet_New(nullptr);
    EXPECT_EQ(OvSet_Pop(e), nullptr);
    EXPECT_EQ(error_text(OvExc_KeyError), "pop from an empty set");

    // remove of an absent element: KeyError whose value is the 1-tuple of the element.
    OvObject *s = set_of({1});
    OvObject *two = OvInt_FromLong(2);
    EXPECT_EQ(call(s, "remove", two), nullptr);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_KeyError);
    ASSERT_TRUE(v != nullptr && OvTuple_Check(v));
    ASSERT_EQ(OvTuple_GET_SIZE(v), 1);
    EXPECT_EQ(OvTuple_GET_ITEM(v, 0), two);
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);

    // pop takes every element once, then fails.
    OvObject *p = make(&OvSet_Type, range_list(30));
    std::vector<int> popped;
    for (int i = 0; i < 30; i++) {
        OvObject *x = OvSet_Pop(p);
        ASSERT_NE(x, nullptr);
        popped.push_back((int)OvInt_AsLong(x));
        Ov_DECREF(x);
    }
    std::sort(popped.begin(), popped.end());
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(popped[i], i);
    EXPECT_EQ(OvSet_Pop(p), nullptr);
    OvErr_Clear();
    Ov_DECREF(p);

    // A mutable set stands for the equal frozenset in membership, remove and discard.
    OvObject *inner = fset_of({1});
    OvObject *outer = OvSet_New(nullptr);
    OvSet_Add(outer, inner);
    OvObject *probe = set_of({1});
    EXPECT_EQ(contains(outer, probe), 1);
    OvObject *r = call(outer, "__contains__", probe);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    r = call(outer, "discard", probe);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    EXPECT_EQ(OvSet_Size(outer), 0);
    OvSet_Add(outer, inner);
    r = call(outer, "remove", probe);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    EXPECT_EQ(call(outer, "remove", probe), nullptr);
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_KeyError);
    EXPECT_EQ(OvTuple_GET_ITEM(v, 0), probe);  // the element as passed
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
    // Other unhashable keys are not retried; the exported membership does not retry.
    OvObject *l = OvList_New(0);
    EXPECT_EQ(contains(outer, l), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "unhashable type: 'list'");
    EXPECT_EQ(OvSet_Contains(outer, probe), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "unhashable type: 'set'");

    Ov_DECREF(l);
    Ov_DECREF(probe);
    Ov_DECREF(outer);
    Ov_DECREF(inner);
    Ov_DECREF(two);
    Ov_DECREF(s);
    Ov_DECREF(e);
}

TEST_F(SetTest, ComparisonReprAndReduce)
{
    OvObject *a = set_of({1, 2});
    OvObject *b = fset_of({1, 2});
    OvObject *c = set_of({1, 2, 3});
    struct {
        OvObject *v, *w;
        int op;
        bool result;
    } cases[] = {
        {a, b, Ov_EQ, true},  {a, b, Ov_NE, false}, {a, b, Ov_LT, false}, {a, b, Ov_LE, true},
        {a, c, Ov_LT, true},  {c, a, Ov_GT, true},  {c, a, Ov_GE, true},  {a, c, Ov_GE, false},
        {a, c, Ov_EQ, false}, {a, c, Ov_NE, true},
    };
    for (auto &k : cases) {
        OvObject *r = OvObject_RichCompare(k.v, k.w, k.op);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r, k.result ? Ov_True : Ov_False) << k.op;
        Ov_DECREF(r);
    }
    // Against a list: NotImplemented, so == falls back to identity.
    OvObject *l = ints({1, 2});
    OvObject *r = OvObject_RichCompare(a, l, Ov_EQ);
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);
    EXPECT_EQ(OvSet_Type.tp_compare(a, b), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "cannot compare sets using cmp()");

    // Frozensets with cached, different hashes are unequal without a look at the elements.
    OvObject *f1 = make(&OvFrozenSet_Type, OvTuple_Pack(1, b));
    OvObject *k1 = new_key(1, 1), *k2 = new_key(2, 2);
    OvObject *fk1 = make(&OvFrozenSet_Type, OvTuple_Pack(1, k1));
    OvObject *fk2 = make(&OvFrozenSet_Type, OvTuple_Pack(1, k2));
    OvObject_Hash(fk1);
    OvObject_Hash(fk2);
    key_compares = 0;
    r = OvObject_RichCompare(fk1, fk2, Ov_EQ);
    EXPECT_EQ(r, Ov_False);
    EXPECT_EQ(key_compares, 0);
    Ov_XDECREF(r);

    EXPECT_EQ(repr(a), "set([1, 2])");
    OvObject *ef = OvFrozenSet_New(nullptr);
    EXPECT_EQ(repr(ef), "frozenset([])");
    EXPECT_EQ(repr(f1), "frozenset([frozenset([1, 2])])");

    // (set, ([1],), None)
    OvObject *one = set_of({1});
    r = call(one, "__reduce__");
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(OvTuple_Check(r));
    ASSERT_EQ(OvTuple_GET_SIZE(r), 3);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 0), (OvObject *)&OvSet_Type);
    OvObject *args = OvTuple_GET_ITEM(r, 1);
    ASSERT_EQ(OvTuple_GET_SIZE(args), 1);
    EXPECT_EQ(repr(OvTuple_GET_ITEM(args, 0)), "[1]");
    EXPECT_EQ(OvTuple_GET_ITEM(r, 2), Ov_None);
    Ov_DECREF(r);

    // __sizeof__: the basic size, plus the heap table.
    r = call(one, "__sizeof__");
    EXPECT_EQ(OvInt_AsLong(r), (Ov_long)sizeof(OvSetObject));
    Ov_XDECREF(r);
    OvObject *big = make(&OvSet_Type, range_list(10));
    r = call(big, "__sizeof__");
    EXPECT_EQ(OvInt_AsLong(r), (Ov_long)(sizeof(OvSetObject) + 32 * sizeof(OvSetEntry)));
    Ov_XDECREF(r);

    Ov_DECREF(big);
    Ov_DECREF(one);
    Ov_DECREF(ef);
    Ov_DECREF(fk1);
    Ov_DECREF(fk2);
    Ov_DECREF(k1);
    Ov_DECREF(k2);
    Ov_DECREF(f1);
    Ov_DECREF(l);
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(c);
}

TEST_F(SetTest, ConstructionRules)
{
    // Keywords are refused by set(), frozenset() and set.__init__.
    OvObject *kw = OvDict_New();
    OvObject *one = OvInt_FromLong(1);
    OvDict_SetItemString(kw, "x", one);
    OvObject *noargs = OvTuple_New(0);
    EXPECT_EQ(construct(&OvSet_Type, OvTuple_Pack(1, noargs), kw), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "set() does not take keyword arguments");
    EXPECT_EQ(construct(&OvFrozenSet_Type, nullptr, kw), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "frozenset() does not take keyword arguments");
    OvObject *s = set_of({5});
    EXPECT_EQ(OvSet_Type.tp_init(s, noargs, kw), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "set() does not take keyword arguments");
    // __init__ again replaces the contents.
    OvObject *args = OvTuple_Pack(1, OvTuple_Pack(2, one, one));
    Ov_DECREF(OvTuple_GET_ITEM(args, 0));
    EXPECT_EQ(OvSet_Type.tp_init(s, args, nullptr), 0);
    EXPECT_EQ(values(s), (std::vector<int>{1}));
    Ov_DECREF(args);
    // Too many positional arguments.
    EXPECT_EQ(construct(&OvSet_Type, OvTuple_Pack(2, one, one)), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();

    // Every empty exact frozenset from the constructor is one object.
    OvObject *e1 = construct(&OvFrozenSet_Type, nullptr);
    OvObject *e2 = construct(&OvFrozenSet_Type, OvTuple_Pack(1, noargs));
    OvObject *el = OvList_New(0);
    OvObject *e3 = construct(&OvFrozenSet_Type, OvTuple_Pack(1, el));
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(e1, e3);
    // frozenset(fs) and fs.copy() of an exact frozenset are fs itself.
    OvObject *f = fset_of({1, 2});
    OvObject *f2 = construct(&OvFrozenSet_Type, OvTuple_Pack(1, f));
    EXPECT_EQ(f2, f);
    OvObject *fc = call(f, "copy");
    EXPECT_EQ(fc, f);
    OvObject *sc = call(s, "copy");
    EXPECT_NE(sc, s);
    EXPECT_EQ(Ov_TYPE(sc), &OvSet_Type);
    // The exported constructor always makes a new object, which its creator may still fill.
    OvObject *n1 = OvFrozenSet_New(nullptr);
    EXPECT_NE(n1, e1);
    EXPECT_EQ(OvSet_Add(n1, one), 0);
    EXPECT_EQ(OvSet_Size(n1), 1);
    Ov_INCREF(n1);
    EXPECT_EQ(OvSet_Add(n1, one), -1);  // no longer held once
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();
    Ov_DECREF(n1);

    Ov_DECREF(n1);
    Ov_DECREF(sc);
    Ov_DECREF(fc);
    Ov_DECREF(f2);
    Ov_DECREF(f);
    Ov_DECREF(e1);
    Ov_DECREF(e2);
    Ov_DECREF(e3);
    Ov_DECREF(el);
    Ov_DECREF(noargs);
    Ov_DECREF(s);
    Ov_DECREF(one);
    Ov_DECREF(kw);
}

TEST_F(SetTest, IteratorStopsForGoodAfterASizeChange)
{
    OvObject *s = set_of({1, 2, 3});
    OvObject *it = OvObject_GetIter(s);
    ASSERT_NE(it, nullptr);
    OvObject *hint = call(it, "__length_hint__");
    EXPECT_EQ(OvInt_AsLong(hint), 3);
    Ov_DECREF(hint);
    OvObject *x = OvIter_Next(it);
    ASSERT_NE(x, nullptr);
    Ov_DECREF(x);
    hint = call(it, "__length_hint__");
    EXPECT_EQ(OvInt_AsLong(hint), 2);
    Ov_DECREF(hint);

    OvObject *nine = OvInt_FromLong(9);
    OvSet_Add(s, nine);
    for (int step = 0; step < 3; step++) {
        EXPECT_EQ(OvIter_Next(it), nullptr);
        EXPECT_EQ(error_text(OvExc_RuntimeError), "Set changed size during iteration");
    }
    // Back at the old size: still refused.
    OvSet_Discard(s, nine);
    EXPECT_EQ(OvIter_Next(it), nullptr);
    EXPECT_EQ(error_text(OvExc_RuntimeError), "Set changed size during iteration");
    hint = call(it, "__length_hint__");
    EXPECT_EQ(OvInt_AsLong(hint), 0);
    Ov_DECREF(hint);
    Ov_DECREF(it);

    // A complete walk ends once and stays ended.
    it = OvObject_GetIter(s);
    int n = 0;
    while ((x = OvIter_Next(it)) != nullptr) {
        n++;
        Ov_DECREF(x);
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    OvSet_Add(s, nine);
    EXPECT_EQ(OvIter_Next(it), nullptr);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    Ov_DECREF(it);
    Ov_DECREF(nine);
    Ov_DECREF(s);
}

TEST_F(SetTest, ExportedFunctionsRefuseOtherObjects)
{
    OvObject *f = fset_of({1});
    OvObject *l = OvList_New(0);
    OvObject *one = OvInt_FromLong(1);
    Ov_ssize_t pos = 0;
    OvObject *key;
    Ov_INCREF(f);  // held twice: no longer fillable
    auto refused = [&](int result) {
        EXPECT_EQ(result, -1);
        std::string msg = error_text(OvExc_SystemError);
        EXPECT_EQ(msg.rfind("Objects\\setobject:", 0), 0u) << msg;
        EXPECT_NE(msg.find(": bad argument to internal function"), std::string::npos) << msg;
    };
    refused((int)OvSet_Size(l));
    refused(OvSet_Clear(f));
    refused(OvSet_Contains(l, one));
    refused(OvSet_Discard(f, one));
    refused(OvSet_Add(f, one));
    refused(_OvSet_Next(l, &pos, &key));
    refused(_OvSet_Update(f, l));
    refused(OvSet_Pop(f) == nullptr ? -1 : 0);
    EXPECT_EQ(OvSet_Contains(f, one), 1);  // frozensets answer membership
    EXPECT_EQ(OvSet_Size(f), 1);
    Ov_DECREF(f);
    Ov_DECREF(one);
    Ov_DECREF(l);
    Ov_DECREF(f);
}

TEST_F(SetTest, ComparisonsThatChangeTheSetRestartTheLookup)
{
    // Keys with equal hashes: a lookup compares with the stored key, whose comparison empties
    // or refills the set. The lookup must look again in the current table.
    for (int mode = 0; mode < 3; mode++) {
        OvObject *s = OvSet_New(nullptr);
        std::vector<OvObject *> keys;
        int n = mode == 2 ? 12 : 3;  // mode 2 lives in a heap table
        for (int i = 0; i < n; i++) {
            keys.push_back(new_key(i, 77));
            OvSet_Add(s, keys.back());
        }
        OvObject *probe = new_key(n - 1, 77);
        int fired = 0;
        key_on_compare = [&]() {
            if (fired++ > 0)
                return;
            if (mode == 1) {
                // Remove the stored keys while one of them is being compared.
                for (OvObject *k : keys)
                    OvSet_Discard(s, k);
                OvObject *again = new_key(n - 1, 77);
                OvSet_Add(s, again);
                Ov_DECREF(again);
            } else {
                OvSet_Clear(s);
            }
        };
        for (OvObject *k : keys)
            Ov_DECREF(k);  // the set holds the only references
        keys.clear();
        if (mode == 1) {
            // Keep references so discard can name them.
            Ov_ssize_t pos = 0;
            OvObject *k;
            while (_OvSet_Next(s, &pos, &k) == 1) {
                Ov_INCREF(k);
                keys.push_back(k);
            }
        }
        int r = OvSet_Contains(s, probe);
        EXPECT_EQ(r, mode == 1 ? 1 : 0) << mode;
        EXPECT_EQ(OvErr_Occurred(), nullptr);
        key_on_compare = nullptr;
        for (OvObject *k : keys)
            Ov_DECREF(k);
        Ov_DECREF(probe);
        Ov_DECREF(s);
    }
}

TEST_F(SetTest, ReprAndPrintGuardAgainstRecursion)
{
    OvObject *k = new_key(1, 1);
    OvObject *s = OvSet_New(nullptr);
    OvSet_Add(s, k);
    key_repr_shows = s;
    EXPECT_EQ(repr(s), "set([set(...)])");
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(OvSet_Type.tp_print(s, fp, 0), 0);
    key_repr_shows = nullptr;
    OvObject *two = set_of({1, 2});
    EXPECT_EQ(OvSet_Type.tp_print(two, fp, 0), 0);
    OvObject *ef = OvFrozenSet_New(nullptr);
    EXPECT_EQ(OvFrozenSet_Type.tp_print(ef, fp, 0), 0);
    rewind(fp);
    char buf[200] = {0};
    size_t got = fread(buf, 1, sizeof(buf) - 1, fp);
    fclose(fp);
    EXPECT_EQ(std::string(buf, got), "set([set(...)])set([1, 2])frozenset([])");
    Ov_DECREF(ef);
    Ov_DECREF(two);
    Ov_DECREF(s);
    Ov_DECREF(k);
}

int count_visits(OvObject *, void *arg)
{
    ++*(int *)arg;
    return 0;
}

TEST_F(SetTest, FreeListTrackingTraversalAndShutDown)
{
    OvObject *s = make(&OvSet_Type, range_list(20));
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(s));
    int visits = 0;
    EXPECT_EQ(OvSet_Type.tp_traverse(s, count_visits, &visits), 0);
    EXPECT_EQ(visits, 20);
    OvObject *it = OvObject_GetIter(s);
    visits = 0;
    EXPECT_EQ(Ov_TYPE(it)->tp_traverse(it, count_visits, &visits), 0);
    EXPECT_EQ(visits, 1);
    Ov_DECREF(it);

    // A released exact set is recycled, as either type, empty and tracked again.
    OvObject *old = s;
    Ov_DECREF(s);
    OvObject *f = _OvSet_Make(&OvFrozenSet_Type, nullptr);
    EXPECT_EQ(f, old);
    EXPECT_EQ(Ov_TYPE(f), &OvFrozenSet_Type);
    EXPECT_EQ(OvSet_Size(f), 0);
    EXPECT_EQ(S(f)->table, S(f)->smalltable);
    EXPECT_EQ(S(f)->hash, -1);
    EXPECT_EQ(S(f)->lookup, _OvSet_LookupStr);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(f));
    EXPECT_EQ(OvObject_Hash(f), -32682612);
    Ov_DECREF(f);

    // A weak reference dies with the set.
    OvObject *w = set_of({1});
    OvObject *ref = OvWeakref_NewRef(w, nullptr);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(OvWeakref_GetObject(ref), w);
    Ov_DECREF(w);
    EXPECT_EQ(OvWeakref_GetObject(ref), Ov_None);
    Ov_DECREF(ref);

    // Shut-down releases the free list, the dummy and the shared empty frozenset; sets made
    // afterwards work as before.
    OvObject *e = construct(&OvFrozenSet_Type, nullptr);
    Ov_DECREF(e);
    OvSet_Fini();
    EXPECT_EQ(_OvSet_Dummy, nullptr);
    OvObject *t = set_of({1, 2, 3});
    OvObject *one = OvInt_FromLong(1);
    EXPECT_EQ(OvSet_Discard(t, one), 1);
    EXPECT_NE(_OvSet_Dummy, nullptr);
    EXPECT_EQ(values(t), (std::vector<int>{2, 3}));
    OvObject *e2 = construct(&OvFrozenSet_Type, nullptr);
    EXPECT_EQ(OvSet_Size(e2), 0);
    Ov_DECREF(e2);
    Ov_DECREF(one);
    Ov_DECREF(t);
}

TEST_F(SetTest, MethodTablesFollowTheDocumentedOrder)
{
    const char *set_names[] = {"add", "clear", "__contains__", "copy", "discard", "difference",
                               "difference_update", "intersection", "intersection_update",
                               "isdisjoint", "issubset", "issuperset", "pop", "__reduce__",
                               "remove", "__sizeof__", "symmetric_difference",
                               "symmetric_difference_update", "union", "update"};
    const char *frozen_names[] = {"__contains__", "copy", "difference", "intersection",
                                  "isdisjoint", "issubset", "issuperset", "__reduce__",
                                  "__sizeof__", "symmetric_difference", "union"};
    struct {
        OvTypeObject *type;
        const char **names;
        size_t count;
    } tables[] = {
        {&OvSet_Type, set_names, sizeof(set_names) / sizeof(set_names[0])},
        {&OvFrozenSet_Type, frozen_names, sizeof(frozen_names) / sizeof(frozen_names[0])},
    };
    for (auto &t : tables) {
        size_t i = 0;
        for (OvMethodDef *m = t.type->tp_methods; m->ml_name != nullptr; m++, i++) {
            ASSERT_LT(i, t.count) << t.type->tp_name;
            EXPECT_STREQ(m->ml_name, t.names[i]) << t.type->tp_name;
            EXPECT_NE(m->ml_doc, nullptr) << m->ml_name;
            // Each name is reachable on the type.
            OvObject *attr = OvObject_GetAttrString((OvObject *)t.type, m->ml_name);
            EXPECT_NE(attr, nullptr) << m->ml_name;
            Ov_XDECREF(attr);
            OvErr_Clear();
        }
        EXPECT_EQ(i, t.count) << t.type->tp_name;
    }
    EXPECT_STREQ(OvSet_Type.tp_doc, "set() -> new empty set object\nset(iterable) -> new set object\n\n"
                                    "Build an unordered collection of unique elements.");
    EXPECT_EQ(OvFrozenSet_Type.tp_as_number->nb_inplace_or, nullptr);
    EXPECT_EQ(OvSet_Type.tp_weaklistoffset, (Ov_ssize_t)offsetof(OvSetObject, weakrefs));
}

}  // namespace
