// The read-only mapping proxy: the __dict__ of types, and mappingproxy() over any mapping.
#include "classfixture.h"

using namespace clsfix;

namespace {

// Checks that a proxy passes reads on to the mapping behind it and refuses writes. Proxies are
// obtained from a class's __dict__, by calling the proxy type, and from OvDictProxy_New. Where
// identity matters, results are compared by pointer, so an equal copy would not pass. Failures
// that are inspected with pending() are followed by OvErr_Clear, so that the next step starts with
// no error set.
class DictProxy : public ClassTest {
protected:
    // mappingproxy(arg): new reference or null.
    static OvObject *proxy_of(OvObject *arg) { return call(T(&OvDictProxy_Type), {arg}); }
};

}  // namespace

// Expected text and sizes are read from the class's tp_dict at run time, because that dict may
// hold more entries than the x given here.
TEST_F(DictProxy, TypeDictIsAReadOnlyView)
{
    OvObject *v = I(7);
    OvObject *c = make_class("C", {}, {{"x", v}});
    OvObject *p = attr(c, "__dict__");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Ov_TYPE(p), &OvDictProxy_Type);
    OvObject *inner = OvObject_Repr(TP(c)->tp_dict);
    EXPECT_EQ(repr_of(p), "dict_proxy(" + take_text(inner) + ")");
    // Str gives the dict's own repr, without the dict_proxy( ) wrapper that Repr adds.
    EXPECT_EQ(take_text(OvObject_Str(p)), take_text(OvObject_Repr(TP(c)->tp_dict)));

    OvObject *x = S("x"), *nope = S("nope");
    OvObject *got = OvObject_GetItem(p, x);
    EXPECT_EQ(got, v);
    Ov_XDECREF(got);
    EXPECT_EQ(OvObject_GetItem(p, nope), nullptr);
    EXPECT_EQ(pending(), OvExc_KeyError);
    OvErr_Clear();
    EXPECT_EQ(OvObject_Size(p), OvDict_Size(TP(c)->tp_dict));
    EXPECT_EQ(Ov_TYPE(p)->tp_as_sequence->sq_contains(p, x), 1);
    // An absent key is a plain 0 here, whereas indexing with the same key raised KeyError.
    EXPECT_EQ(Ov_TYPE(p)->tp_as_sequence->sq_contains(p, nope), 0);
    // No way to change the mapping through it.
    EXPECT_EQ(OvObject_SetItem(p, nope, v), -1);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    // x is present in the dict, so the refusal can't be put down to a missing key.
    EXPECT_EQ(OvObject_DelItem(p, x), -1);
    OvErr_Clear();
    // The lookup goes to the dict itself, to show that the failed assignment stored nothing before
    // it returned -1.
    EXPECT_EQ(OvDict_GetItem(TP(c)->tp_dict, nope), nullptr);

    // Its methods answer for the dict.
    got = callm(p, "has_key", {x});
    EXPECT_EQ(got, Ov_True);
    Ov_XDECREF(got);
    got = callm(p, "get", {nope});
    EXPECT_EQ(got, Ov_None);
    Ov_XDECREF(got);
    got = callm(p, "get", {nope, v});
    EXPECT_EQ(got, v);
    Ov_XDECREF(got);
    EXPECT_EQ(callm(p, "get", {}), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    OvObject *keys = callm(p, "keys");
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(OvList_GET_SIZE(keys), OvDict_Size(TP(c)->tp_dict));
    Ov_DECREF(keys);
    OvObject *copy = callm(p, "copy");
    ASSERT_NE(copy, nullptr);
    // The copy is a separate plain dict, not another proxy, but it shares the values: x still maps
    // to the same v.
    EXPECT_TRUE(OvDict_CheckExact(copy));
    EXPECT_NE(copy, TP(c)->tp_dict);
    EXPECT_EQ(OvDict_GetItem(copy, x), v);
    Ov_DECREF(copy);

    // Comparisons are the dict's.
    OvObject *eq = OvObject_RichCompare(p, TP(c)->tp_dict, Ov_EQ);
    EXPECT_EQ(eq, Ov_True);
    Ov_XDECREF(eq);

    // The proxy keeps the dict alive and the collector sees it.
    OvObject *d = OvDict_New();
    OvObject *pd = OvDictProxy_New(d);
    ASSERT_NE(pd, nullptr);
    // One reference is the test's own and one is the proxy's; releasing the proxy brings the count
    // back to 1.
    EXPECT_EQ(Ov_REFCNT(d), 2);
    Ov_DECREF(pd);
    EXPECT_EQ(Ov_REFCNT(d), 1);
    Ov_DECREF(d);

    Ov_DECREF(nope);
    Ov_DECREF(x);
    Ov_DECREF(p);
    Ov_DECREF(c);
    Ov_DECREF(v);
}

// Each rejected object goes through both the type call and OvDictProxy_New, which have to give the
// same message.
TEST_F(DictProxy, OnlyMappingsThatAreNotSequences)
{
    OvObject *list = OvList_New(0), *tup = OvTuple_New(0), *one = I(1);
    struct Case {
        OvObject *arg;
        const char *message;
    } cases[] = {
        {list, "mappingproxy() argument must be a mapping, not list"},
        {tup, "mappingproxy() argument must be a mapping, not tuple"},
        {one, "mappingproxy() argument must be a mapping, not int"},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(proxy_of(k.arg), nullptr);
        EXPECT_EQ(error_text(OvExc_TypeError), k.message);
        EXPECT_EQ(OvDictProxy_New(k.arg), nullptr);
        EXPECT_EQ(error_text(OvExc_TypeError), k.message);
    }
    // The constructor takes exactly one mapping, by position or as "mapping".
    EXPECT_EQ(call(T(&OvDictProxy_Type)), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    OvObject *d = OvDict_New();
    OvObject *kw = OvDict_New();
    OvDict_SetItemString(kw, "mapping", d);
    OvObject *p = call(T(&OvDictProxy_Type), {}, kw);
    ASSERT_NE(p, nullptr);
    // The stored pointer is d itself, so later changes to d show through the proxy.
    EXPECT_EQ(((OvDictProxyObject *)p)->dict, d);
    Ov_DECREF(p);
    // The mapping arrives twice, by position and in kw, which is a TypeError even though both are
    // the same dict.
    EXPECT_EQ(call(T(&OvDictProxy_Type), {d}, kw), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(kw);
    Ov_DECREF(d);
    Ov_DECREF(one);
    Ov_DECREF(tup);
    Ov_DECREF(list);
}

TEST_F(DictProxy, ForwardsToAUserMapping)
{
    // M answers items by index (f0 as __getitem__), its length (f1) and its get and keys
    // methods (f2, f3); membership iterates it through __getitem__.
    OvObject *m_cls = fix_class("M", {{"__getitem__", F(0)}, {"__len__", F(1)},
                                      {"get", F(2)}, {"keys", F(3)}});
    ASSERT_NE(m_cls, nullptr);
    OvObject *a = S("a"), *b = S("b"), *z = S("z");
    OvObject *items = OvList_New(0);
    OvList_Append(items, a);
    OvList_Append(items, b);
    serves(0, items);
    returns(1, I(2));
    returns(2, S("got"));
    returns(3, S("the keys"));
    OvObject *m = call(m_cls);
    OvObject *p = proxy_of(m);
    ASSERT_NE(p, nullptr) << error_text();

    EXPECT_EQ(OvObject_Size(p), 2);
    // b sits at index 1, so finding it takes a step past a; z matches neither item and gives 0.
    EXPECT_EQ(Ov_TYPE(p)->tp_as_sequence->sq_contains(p, b), 1);
    EXPECT_EQ(Ov_TYPE(p)->tp_as_sequence->sq_contains(p, z), 0);
    // M defines no has_key, so the proxy has to answer this one without a method of that name to
    // forward to.
    OvObject *r = callm(p, "has_key", {a});
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    EXPECT_EQ(take_text(callm(p, "get", {a})), "got");
    // The default defaults to None.
    ASSERT_EQ(OvTuple_GET_SIZE(last_call().args), 2);
    // The call above passed just a, yet the user's get received (a, None). This has to be read
    // before the next callm, which also ends in a user method.
    EXPECT_EQ(OvTuple_GET_ITEM(last_call().args, 1), Ov_None);
    EXPECT_EQ(take_text(callm(p, "keys")), "the keys");
    EXPECT_EQ(calls_of(3), 1);

    Ov_DECREF(p);
    Ov_DECREF(m);
    Ov_DECREF(z);
    Ov_DECREF(b);
    Ov_DECREF(a);
    Ov_DECREF(m_cls);
}
