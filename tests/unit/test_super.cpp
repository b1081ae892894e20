// super: lookup after a class along the MRO, binding to instances and classes, the unbound
// form and its descriptor binding, and the errors of construction.
#include <string>
#include "fixture.h"

namespace {

// Returns its own name together with self, so a test can tell both which class's method ran and
// which object it was bound to.
OvObject *k_m(OvObject *self, OvObject *)
{
    return Ov_BuildValue("(sO)", "K.m", self);
}

// Overrides K.m. A lookup that starts after K2 must skip this one, so seeing "K2.m" in a result
// would mean the search began too early.
OvObject *k2_m(OvObject *self, OvObject *)
{
    return Ov_BuildValue("(sO)", "K2.m", self);
}

OvMethodDef k_methods[] = {
    {"m", k_m, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
OvMethodDef k2_methods[] = {
    {"m", k2_m, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// SetUp passes K2 and not this type to OvType_Ready, then uses this type's tp_dict. It relies on
// readying a type to ready its base as well.
OvTypeObject K_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "K",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_methods = k_methods,
};

// The MRO is K2, K, object. Starting after K2 reaches K's attributes, and starting after K leaves
// only those of object.
OvTypeObject K2_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "K2",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_methods = k2_methods,
    .tp_base = &K_Type,
};

// A descriptor that answers with the (instance, owner) its get slot received; a null
// instance shows as the string "null".
OvObject *probe_get(OvObject *, OvObject *inst, OvObject *owner)
{
    // A null pointer cannot be stored as a tuple item, so this case needs its own format.
    if (inst == nullptr)
        return Ov_BuildValue("(sO)", "null", owner != nullptr ? owner : Ov_None);
    return Ov_BuildValue("(OO)", inst, owner != nullptr ? owner : Ov_None);
}

OvTypeObject Probe_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "probe",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_descr_get = probe_get,
};

// An object of an unrelated type that claims K2 as its __class__, as proxies do.
OvObject *proxy_class(OvObject *, void *)
{
    // A getter hands its caller a new reference, so the static type's count is raised first.
    Ov_INCREF(&K2_Type);
    return (OvObject *)&K2_Type;
}

OvGetSetDef proxy_getsets[] = {
    {"__class__", proxy_class, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The real MRO of this type contains neither K nor K2. The generic getattro is set so that asking
// for __class__ finds the getter above.
OvTypeObject Proxy_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "proxy",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_getset = proxy_getsets,
};

// The types are static and shared by the tests, so whatever a test changes in them has to be put
// back. Super objects are made through make, which calls the type's slots directly.
class Super : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        // SetUp runs before each test, so these calls must also succeed on types that are already
        // ready.
        ASSERT_EQ(OvType_Ready(&OvSuper_Type), 0);
        ASSERT_EQ(OvType_Ready(&K2_Type), 0);
        ASSERT_EQ(OvType_Ready(&Probe_Type), 0);
        ASSERT_EQ(OvType_Ready(&Proxy_Type), 0);
        // The probe goes straight into K's dict, and the check keeps one instance there for the
        // whole run.
        if (OvDict_GetItemString(K_Type.tp_dict, "probe") == nullptr) {
            OvObject *probe = _OvObject_New(&Probe_Type);
            OvDict_SetItemString(K_Type.tp_dict, "probe", probe);
            Ov_DECREF(probe);
            // Writing to tp_dict bypasses the type's own attribute setting, so cached lookups have
            // to be dropped by hand.
            OvType_Modified(&K_Type);
        }
    }

    // super(*args, **kwds) through the type's constructor and initialiser.
    static OvObject *make(OvObject *args, OvObject *kwds = nullptr)
    {
        // Consumes args but only borrows kwds. Null is returned with the error still pending,
        // whether tp_new or tp_init failed.
        OvObject *su = OvSuper_Type.tp_new(&OvSuper_Type, args, kwds);
        if (su != nullptr && OvSuper_Type.tp_init(su, args, kwds) < 0)
            Ov_CLEAR(su);
        Ov_DECREF(args);
        return su;
    }

    // Just a cast that adds no reference; the "O" format in Ov_BuildValue takes its own.
    static OvObject *obj(OvTypeObject *t) { return (OvObject *)t; }

    static std::string repr(OvObject *o) { return take_text(OvObject_Repr(o)); }
};

}  // namespace

TEST_F(Super, BoundToAnInstanceSearchesAfterTheClass)
{
    OvObject *x = _OvObject_New(&K2_Type);
    OvObject *su = make(Ov_BuildValue("(OO)", obj(&K2_Type), x));
    ASSERT_NE(su, nullptr);

    OvObject *res = OvObject_CallMethod(su, "m", nullptr);
    ASSERT_NE(res, nullptr);
    EXPECT_STREQ(OvString_AS_STRING(OvTuple_GET_ITEM(res, 0)), "K.m");
    // The method gets the original instance as self, not the super object it was found through.
    EXPECT_EQ(OvTuple_GET_ITEM(res, 1), x);
    Ov_DECREF(res);

    // The super object's own attributes, and its __class__, are never taken from the MRO.
    struct { const char *name; OvObject *expected; } own[] = {
        {"__thisclass__", obj(&K2_Type)},
        {"__self__", x},
        {"__self_class__", obj(&K2_Type)},
        {"__class__", obj(&OvSuper_Type)},
    };
    for (auto &c : own) {
        // This is a new reference even when the object is the expected one, so it is released
        // after the pointer comparison. The error is cleared so that a failed name does not
        // disturb the next.
        OvObject *v = OvObject_GetAttrString(su, c.name);
        EXPECT_EQ(v, c.expected) << c.name;
        Ov_XDECREF(v);
        OvErr_Clear();
    }
    // A __class__ along the MRO is not what a super object answers with.
    OvDict_SetItemString(K_Type.tp_dict, "__class__", Ov_None);
    OvType_Modified(&K_Type);
    OvObject *cls = OvObject_GetAttrString(su, "__class__");
    // None is the value planted in K, which follows K2 in the MRO, so getting it back would mean
    // the search had taken __class__ from there.
    EXPECT_NE(cls, Ov_None);
    Ov_XDECREF(cls);
    OvErr_Clear();
    // K is shared with the other tests, so the entry must go again, and the cache must be
    // invalidated a second time.
    OvDict_DelItemString(K_Type.tp_dict, "__class__");
    OvType_Modified(&K_Type);
    EXPECT_EQ(repr(su), "<super: <class 'K2'>, <K2 object>>");
    Ov_DECREF(su);
    Ov_DECREF(x);
}

TEST_F(Super, BoundToASubclassGivesClassBinding)
{
    // The second argument is itself a class, accepted because K2 is a subtype of K. The search
    // then runs along K2's own MRO.
    OvObject *su = make(Ov_BuildValue("(OO)", obj(&K_Type), obj(&K2_Type)));
    ASSERT_NE(su, nullptr);
    // Found after K: object's attributes only; the probe sits in K itself.
    EXPECT_EQ(OvObject_GetAttrString(su, "probe"), nullptr);
    EXPECT_EQ(error_text(OvExc_AttributeError).find("probe") != std::string::npos, true);
    Ov_DECREF(su);

    su = make(Ov_BuildValue("(OO)", obj(&K2_Type), obj(&K2_Type)));
    ASSERT_NE(su, nullptr);
    OvObject *got = OvObject_GetAttrString(su, "probe");
    ASSERT_NE(got, nullptr);
    // When the bound object is the class itself, the descriptor gets a null instance and the class
    // as owner, as in a class attribute lookup.
    EXPECT_STREQ(OvString_AS_STRING(OvTuple_GET_ITEM(got, 0)), "null");
    EXPECT_EQ(OvTuple_GET_ITEM(got, 1), obj(&K2_Type));
    Ov_DECREF(got);
    // A method found this way is the unbound descriptor.
    OvObject *m = OvObject_GetAttrString(su, "m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Ov_TYPE(m), &OvMethodDescr_Type);
    Ov_DECREF(m);
    Ov_DECREF(su);
}

TEST_F(Super, UnboundFormBindsThroughItsGetSlot)
{
    OvObject *su = make(Ov_BuildValue("(O)", obj(&K2_Type)));
    ASSERT_NE(su, nullptr);
    EXPECT_EQ(repr(su), "<super: <class 'K2'>, NULL>");
    // With no object there is no MRO to search, so only the super object's own attributes are
    // tried and "m" is not among them.
    EXPECT_EQ(OvObject_GetAttrString(su, "m"), nullptr);
    EXPECT_EQ(pending(), OvExc_AttributeError);
    OvErr_Clear();
    OvObject *self = OvObject_GetAttrString(su, "__self__");
    EXPECT_EQ(self, Ov_None);
    Ov_XDECREF(self);

    // A null or None instance gives the super object itself.
    OvObject *same = OvSuper_Type.tp_descr_get(su, Ov_None, obj(&K2_Type));
    EXPECT_EQ(same, su);
    // The slot returns a new reference even when it answers with su itself, so this release leaves
    // the test's own reference intact.
    Ov_XDECREF(same);

    OvObject *x = _OvObject_New(&K2_Type);
    OvObject *bound = OvSuper_Type.tp_descr_get(su, x, obj(&K2_Type));
    ASSERT_NE(bound, nullptr);
    EXPECT_NE(bound, su);
    // Binding makes a second super object and leaves su unbound, which the later failing bind on
    // su depends on.
    EXPECT_EQ(((OvSuperObject *)bound)->obj, x);
    EXPECT_EQ(((OvSuperObject *)bound)->obj_type, &K2_Type);
    OvObject *res = OvObject_CallMethod(bound, "m", nullptr);
    ASSERT_NE(res, nullptr);
    EXPECT_STREQ(OvString_AS_STRING(OvTuple_GET_ITEM(res, 0)), "K.m");
    Ov_DECREF(res);
    // An already bound super object does not rebind.
    same = OvSuper_Type.tp_descr_get(bound, x, obj(&K2_Type));
    EXPECT_EQ(same, bound);
    Ov_XDECREF(same);
    // Binding to an unrelated object fails the type check.
    OvObject *text = OvString_FromString("s");
    // The check is made against the class stored in su, here K2, so a string is refused even with
    // no owner given.
    EXPECT_EQ(OvSuper_Type.tp_descr_get(su, text, nullptr), nullptr);
    Ov_DECREF(text);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "super(type, obj): obj must be an instance or subtype of type");
    Ov_DECREF(bound);
    Ov_DECREF(x);
    Ov_DECREF(su);
}

TEST_F(Super, ClassFromTheObjectsClassAttribute)
{
    OvObject *p = _OvObject_New(&Proxy_Type);
    OvObject *su = make(Ov_BuildValue("(OO)", obj(&K_Type), p));
    ASSERT_NE(su, nullptr) << error_text();
    // The object's real type is no subclass of K, so the check falls back on its __class__. That
    // is K2, a subclass of K, and K2 becomes the type whose MRO is searched.
    EXPECT_EQ(((OvSuperObject *)su)->obj_type, &K2_Type);
    Ov_DECREF(su);
    Ov_DECREF(p);
}

TEST_F(Super, LastClassOfTheMroFindsNothing)
{
    OvObject *x = _OvObject_New(&K_Type);
    OvObject *su = make(Ov_BuildValue("(OO)", obj(&OvBaseObject_Type), x));
    ASSERT_NE(su, nullptr);
    // Nothing follows object in the MRO, so "m" is missing here although x itself has it through
    // K.
    EXPECT_EQ(OvObject_GetAttrString(su, "m"), nullptr);
    EXPECT_EQ(pending(), OvExc_AttributeError);
    Ov_DECREF(su);
    Ov_DECREF(x);
}

TEST_F(Super, ConstructionErrors)
{
    OvObject *one = OvInt_FromLong(1);
    OvObject *kw = Ov_BuildValue("{sO}", "type", obj(&K_Type));
    // Each args tuple is consumed by make within the loop, while kw is borrowed and released after
    // it. The no-argument form fails because it takes its class and object from the running frame,
    // and a unit test has none.
    struct {
        OvObject *args, *kwds, *exc;
        const char *message;
    } cases[] = {
        {Ov_BuildValue("(OO)", obj(&K_Type), one), nullptr, OvExc_TypeError,
         "super(type, obj): obj must be an instance or subtype of type"},
        {Ov_BuildValue("()"), nullptr, OvExc_RuntimeError, "super(): no current frame"},
        {Ov_BuildValue("()"), kw, OvExc_TypeError, "super does not take keyword arguments"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(make(c.args, c.kwds), nullptr) << c.message;
        EXPECT_EQ(error_text(c.exc), c.message);
    }
    // The first argument must be a type.
    EXPECT_EQ(make(Ov_BuildValue("(O)", one)), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(kw);
    Ov_DECREF(one);
}

TEST_F(Super, InitAgainReplacesOrKeepsTheFields)
{
    OvObject *x = _OvObject_New(&K2_Type);
    OvObject *su = make(Ov_BuildValue("(OO)", obj(&K2_Type), x));
    ASSERT_NE(su, nullptr);
    // A second view of su with no reference of its own, valid until su is released.
    OvSuperObject *s = (OvSuperObject *)su;

    // A failing check changes nothing.
    OvObject *args = Ov_BuildValue("(Oi)", obj(&K_Type), 3);
    // The int 3 is not an instance of K. The arguments must be checked before the old fields are
    // replaced, or a failed call would leave a half-changed object.
    EXPECT_LT(OvSuper_Type.tp_init(su, args, nullptr), 0);
    OvErr_Clear();
    Ov_DECREF(args);
    EXPECT_EQ(s->type, &K2_Type);
    EXPECT_EQ(s->obj, x);

    // None counts as no object: the result is unbound.
    args = Ov_BuildValue("(OO)", obj(&K_Type), Ov_None);
    EXPECT_EQ(OvSuper_Type.tp_init(su, args, nullptr), 0);
    Ov_DECREF(args);
    EXPECT_EQ(s->type, &K_Type);
    // None is stored as null, the same state as the one-argument form, and obj_type is cleared
    // with it.
    EXPECT_EQ(s->obj, nullptr);
    EXPECT_EQ(s->obj_type, nullptr);
    Ov_DECREF(su);
    Ov_DECREF(x);
}
