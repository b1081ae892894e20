// The method cache: version tags, invalidation along subclasses, names that are never
// cached, clearing, and classes whose custom MRO keeps them out of the cache.
#include "classfixture.h"
#include "internal/typeslots.h"

using namespace clsfix;

namespace {

class MethodCache : public ClassTest {
protected:
    struct Entry {
        Ov_ulong version;
        OvObject *name;
        OvObject *value;
    };
    static Entry entry_for(OvTypeObject *t, OvObject *name)
    {
        Entry e;
        unsigned index = (t->tp_version_tag ^ (Ov_ulong)((OvStringObject *)name)->ob_hash) &
                         (kOvMethodCacheSize - 1);
        _OvType_CacheEntry(index, &e.version, &e.name, &e.value);
        return e;
    }
    static bool valid(OvObject *t)
    {
        return (((OvTypeObject *)t)->tp_flags & Ov_TPFLAGS_VALID_VERSION_TAG) != 0;
    }
};

}  // namespace

TEST_F(MethodCache, ALookupFillsTheEntryOfTheTypesTag)
{
    OvObject *v1 = S("v1");
    OvObject *c = make_class("C", {}, {{"m", v1}});
    OvObject *name = OvString_InternFromString("m");
    EXPECT_EQ(_OvType_Lookup(TP(c), name), v1);
    ASSERT_TRUE(valid(c));
    Entry e = entry_for(TP(c), name);
    EXPECT_EQ(e.version, TP(c)->tp_version_tag);
    EXPECT_EQ(e.name, name);
    EXPECT_EQ(e.value, v1);
    // The bases got valid tags too.
    EXPECT_TRUE(valid(T(&OvBaseObject_Type)));

    // A name absent from the whole MRO is cached as absent.
    OvObject *missing = OvString_InternFromString("missing_name");
    EXPECT_EQ(_OvType_Lookup(TP(c), missing), nullptr);
    e = entry_for(TP(c), missing);
    EXPECT_EQ(e.name, missing);
    EXPECT_EQ(e.value, nullptr);
    Ov_DECREF(missing);
    Ov_DECREF(name);
    Ov_DECREF(c);
    Ov_DECREF(v1);
}

TEST_F(MethodCache, AssignmentReachesSubclassesThroughTheirTags)
{
    OvObject *f1 = S("f1"), *f2 = S("f2");
    OvObject *c = make_class("C", {}, {{"m", f1}});
    OvObject *d = make_class("D", {c});
    OvObject *o = call(d);
    OvObject *m = attr(o, "m");
    EXPECT_EQ(m, f1);
    Ov_XDECREF(m);
    ASSERT_TRUE(valid(d));
    ASSERT_EQ(set_attr(c, "m", f2), 0);
    // C's tag and those of its subclasses were invalidated.
    EXPECT_FALSE(valid(c));
    EXPECT_FALSE(valid(d));
    m = attr(o, "m");
    EXPECT_EQ(m, f2);
    Ov_XDECREF(m);
    // A lookup assigns a new tag and fills the entry again.
    EXPECT_TRUE(valid(d));
    ASSERT_EQ(set_attr(c, "m", nullptr), 0);
    EXPECT_EQ(attr(o, "m"), nullptr);
    EXPECT_EQ(error_text(OvExc_AttributeError), "'D' object has no attribute 'm'");
    Ov_DECREF(o);
    Ov_DECREF(d);
    Ov_DECREF(c);
    Ov_DECREF(f1);
    Ov_DECREF(f2);
}

TEST_F(MethodCache, LongNamesAreSearchedEveryTime)
{
    std::string n100(100, 'a'), n101(101, 'b');
    OvObject *v1 = S("v1"), *v2 = S("v2");
    OvObject *c = make_class("C", {}, {{n100.c_str(), v1}, {n101.c_str(), v1}});
    OvObject *k100 = OvString_InternFromString(n100.c_str());
    OvObject *k101 = OvString_InternFromString(n101.c_str());
    EXPECT_EQ(_OvType_Lookup(TP(c), k100), v1);
    EXPECT_EQ(_OvType_Lookup(TP(c), k101), v1);
    // A change behind the cache's back (no invalidation) shows who was cached: the entry
    // of the 100-character name answers from the cache, the longer name is searched again.
    OvObject *dict = TP(c)->tp_dict;
    OvDict_SetItem(dict, k100, v2);
    OvDict_SetItem(dict, k101, v2);
    EXPECT_EQ(_OvType_Lookup(TP(c), k100), v1);
    EXPECT_EQ(_OvType_Lookup(TP(c), k101), v2);
    OvType_Modified(TP(c));
    EXPECT_EQ(_OvType_Lookup(TP(c), k100), v2);
    Ov_DECREF(k100);
    Ov_DECREF(k101);
    Ov_DECREF(c);
    Ov_DECREF(v1);
    Ov_DECREF(v2);
}

TEST_F(MethodCache, ClearingReturnsTheLastTagAndEmptiesEveryEntry)
{
    OvObject *v = S("v");
    OvObject *c = make_class("C", {}, {{"m", v}});
    OvObject *name = OvString_InternFromString("m");
    _OvType_Lookup(TP(c), name);
    ASSERT_TRUE(valid(c));
    const Ov_ulong tag = TP(c)->tp_version_tag;
    // C got the newest tag, so the last one handed out is at least C's.
    EXPECT_GE(OvType_ClearCache(), tag);
    for (unsigned i = 0; i < kOvMethodCacheSize; i++) {
        Ov_ulong version;
        OvObject *n, *value;
        _OvType_CacheEntry(i, &version, &n, &value);
        ASSERT_EQ(version, 0u) << i;
        ASSERT_EQ(n, nullptr) << i;
        ASSERT_EQ(value, nullptr) << i;
    }
    EXPECT_FALSE(valid(c));
    EXPECT_FALSE(valid(T(&OvBaseObject_Type)));
    // The counter starts over: the first tag (0) resets the cache and is not kept, and
    // nothing answers wrongly meanwhile.
    EXPECT_EQ(OvType_ClearCache(), 0xFFFFFFFFu);
    EXPECT_EQ(_OvType_Lookup(TP(c), name), v);
    EXPECT_EQ(_OvType_Lookup(TP(c), name), v);
    EXPECT_EQ(_OvType_Lookup(TP(c), name), v);
    EXPECT_TRUE(valid(c));
    EXPECT_NE(TP(c)->tp_version_tag, 0u);
    Ov_DECREF(name);
    Ov_DECREF(c);
    Ov_DECREF(v);
}

TEST_F(MethodCache, CustomMroMetaclass)
{
    // M's `mro` is the fixture's f0: what it returns becomes the MRO.
    OvObject *m = make_class("M", {T(&OvType_Type), T(&Fix_Type)}, {{"mro", F(0)}});
    ASSERT_NE(m, nullptr);
    OvObject *a = make_class("A", {});
    returns(0, tuple({T(&OvBaseObject_Type)}));
    OvObject *c = make_class("C", {a}, {}, TP(m));
    ASSERT_NE(c, nullptr);
    ASSERT_GE(calls_of(0), 1);
    EXPECT_EQ(last_call().self, c);
    ASSERT_EQ(OvTuple_GET_SIZE(TP(c)->tp_mro), 1);
    // A base hidden by the order keeps the class out of the cache.
    EXPECT_FALSE(TP(c)->tp_flags & Ov_TPFLAGS_HAVE_VERSION_TAG);
    OvObject *name = OvString_InternFromString("__doc__");
    EXPECT_NE(_OvType_Lookup(TP(c), name), nullptr);
    EXPECT_FALSE(valid(c));
    Ov_DECREF(name);
    Ov_DECREF(c);

    // What the order may hold.
    OvObject *three = I(3);
    returns(0, tuple({three}));
    EXPECT_EQ(make_class("C", {}, {}, TP(m)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "mro() returned a non-class ('int')");
    returns(0, tuple({T(&OvInt_Type)}));
    EXPECT_EQ(make_class("C", {}, {}, TP(m)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "mro() returned base with unsuitable layout ('int')");
    returns(0, three);
    EXPECT_EQ(make_class("C", {}, {}, TP(m)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "'int' object is not iterable");
    raises(0, OvExc_KeyError, "from mro");
    EXPECT_EQ(make_class("C", {}, {}, TP(m)), nullptr);
    EXPECT_EQ(error_text(OvExc_KeyError), "from mro");

    // type.mro() itself is the C3 order.
    OvObject *lin = callm(a, "mro");
    ASSERT_NE(lin, nullptr);
    ASSERT_TRUE(OvList_CheckExact(lin));
    ASSERT_EQ(OvList_GET_SIZE(lin), 2);
    EXPECT_EQ(OvList_GET_ITEM(lin, 0), a);
    Ov_DECREF(lin);
    Ov_DECREF(a);
    Ov_DECREF(m);
}
