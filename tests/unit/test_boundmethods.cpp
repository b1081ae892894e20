// Bound and unbound methods: creation, calls, comparison, hash, repr, binding, free list.
#include "excfixture.h"
#include "callfixture.h"

#include <string>

namespace {

// echo(*args, **kw) -> (args, kw or None)
OvObject *echo(OvObject *, OvObject *args, OvObject *kw)
{
    // Hands back exactly what arrived, so a test can read from the repr how a method changed its
    // arguments. A call with (1, 2) and no keywords gives ((1, 2), None).
    return Ov_BuildValue("(OO)", args, kw != nullptr ? kw : Ov_None);
}

// The two flags make the runtime pass both the argument tuple and the keyword dictionary, matching
// echo's three parameters. The cast goes through a neutral function type because echo's signature
// differs from OvCFunction.
OvMethodDef echo_def = {"echo", (OvCFunction)(void (*)(void))echo, METH_VARARGS | METH_KEYWORDS,
                        "echo doc"};

// Supplies the function and class that the tests build methods from. The fixture owns f from SetUp
// to TearDown; K points at the static list type and is borrowed, so it is not released.
class MethodTest : public ExcTest {
protected:
    OvObject *f = nullptr;  // a built-in function named "echo"
    OvObject *K = (OvObject *)&OvList_Type;

    void SetUp() override
    {
        ExcTest::SetUp();
        _Ov_ReadyTypes();
        f = OvCFunction_NewEx(&echo_def, nullptr, nullptr);
    }
    void TearDown() override
    {
        // Released while the base fixture is still up, and null-tolerant in case SetUp stopped
        // before creating f.
        Ov_XDECREF(f);
        ExcTest::TearDown();
    }

    // instancemethod(*args, **kw)
    static OvObject *construct(OvObject *args, OvObject *kw = nullptr)
    {
        // Calls the constructor slot directly. The args tuple is consumed, so callers can build it
        // inline, but kw still belongs to the caller.
        OvObject *r = OvMethod_Type.tp_new(&OvMethod_Type, args, kw);
        Ov_DECREF(args);
        return r;
    }

    // A failing repr comes back as the error text in angle brackets, so the comparison shows what
    // went wrong instead of using a null object.
    static std::string repr(OvObject *o)
    {
        OvObject *r = OvObject_Repr(o);
        if (r == nullptr)
            return "<" + error() + ">";
        std::string s = str(r);
        Ov_DECREF(r);
        return s;
    }

    static OvObject *getattr(OvObject *o, const char *name)
    {
        return OvObject_GetAttrString(o, name);
    }
};

TEST_F(MethodTest, Construction)
{
    // None as the object means unbound: it is stored as null, yet reading im_self turns that null
    // back into None.
    OvObject *m = construct(Ov_BuildValue("(OOO)", f, Ov_None, K));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(OvMethod_Self(m), nullptr);
    EXPECT_EQ(OvMethod_Class(m), K);
    EXPECT_EQ(OvMethod_Function(m), f);
    OvObject *self = getattr(m, "im_self");
    EXPECT_EQ(self, Ov_None);
    Ov_XDECREF(self);
    EXPECT_EQ(repr(m), "<unbound method list.echo>");
    Ov_DECREF(m);

    OvObject *obj = OvList_New(0);
    // With two arguments the class stays null, which the repr shows as "?".
    m = construct(Ov_BuildValue("(OO)", f, obj));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(OvMethod_Self(m), obj);
    EXPECT_EQ(OvMethod_Class(m), nullptr);
    EXPECT_EQ(repr(m), "<bound method ?.echo of []>");
    Ov_DECREF(m);

    // Building the rows creates the argument tuples, which construct then consumes one by one; the
    // keyword dictionary in the last row is released by the loop. The third row fails because None
    // as object leaves an unbound method, and that needs a class.
    struct {
        OvObject *args;
        OvObject *kw;
        const char *error;
    } bad[] = {
        {Ov_BuildValue("(ii)", 1, 2), nullptr, "TypeError: first argument must be callable"},
        {Ov_BuildValue("(O)", f), nullptr,
         "TypeError: instancemethod expected at least 2 arguments, got 1"},
        {Ov_BuildValue("(OO)", f, Ov_None), nullptr,
         "TypeError: unbound methods must have non-NULL im_class"},
        {Ov_BuildValue("(OOO)", f, obj, K), Ov_BuildValue("{s:i}", "x", 1),
         "TypeError: instancemethod does not take keyword arguments"},
    };
    for (auto &c : bad) {
        EXPECT_EQ(construct(c.args, c.kw), nullptr) << c.error;
        EXPECT_EQ(error(), c.error);
        Ov_XDECREF(c.kw);
    }
    // Only a dictionary with entries is refused; an empty one counts as no keywords.
    OvObject *empty_kw = OvDict_New();
    m = construct(Ov_BuildValue("(OO)", f, obj), empty_kw);
    EXPECT_NE(m, nullptr);
    Ov_XDECREF(m);
    Ov_DECREF(empty_kw);

    // The checked accessors refuse other objects.
    EXPECT_EQ(OvMethod_Function(obj), nullptr);
    // Matches just a fragment, so the rest of the message may vary.
    EXPECT_NE(error().find("bad argument to internal function"), std::string::npos);
    // f is callable but is a built-in function and not a method, so the accessor refuses it too.
    EXPECT_EQ(OvMethod_Self(f), nullptr);
    EXPECT_NE(error(), "");
    EXPECT_EQ(OvMethod_Class(f), nullptr);
    EXPECT_NE(error(), "");
    Ov_DECREF(obj);
}

TEST_F(MethodTest, BoundCallsPassTheObjectFirst)
{
    OvObject *obj = OvList_New(0);
    OvObject *m = OvMethod_New(f, obj, nullptr);
    OvObject *args = Ov_BuildValue("(ii)", 1, 2);
    OvObject *kw = Ov_BuildValue("{s:i}", "k", 3);
    OvObject *r = OvObject_Call(m, args, kw);
    ASSERT_NE(r, nullptr);
    // The bound object goes in front of the positional arguments, turning (1, 2) into ([], 1, 2),
    // while the keywords pass through unchanged.
    EXPECT_EQ(repr(r), "(([], 1, 2), {'k': 3})");
    Ov_DECREF(r);
    Ov_DECREF(kw);
    Ov_DECREF(args);
    Ov_DECREF(m);
    Ov_DECREF(obj);
}

TEST_F(MethodTest, UnboundCallsCheckTheFirstArgument)
{
    OvObject *m = OvMethod_New(f, nullptr, K);
    OvObject *lst = OvList_New(0);
    // An unbound method requires an instance of its class as first argument. The int 5 fails that
    // test; the list passes, and nothing is prepended, so echo sees ([], 5) just as it was given.
    // The result column holds either a repr or an error text.
    struct {
        OvObject *args;
        const char *result;
    } cases[] = {
        {OvTuple_New(0), "TypeError: unbound method echo() must be called with list instance as "
                         "first argument (got nothing instead)"},
        {Ov_BuildValue("(i)", 5), "TypeError: unbound method echo() must be called with list "
                                  "instance as first argument (got int instance instead)"},
        {Ov_BuildValue("(Oi)", lst, 5), "(([], 5), None)"},
    };
    for (auto &c : cases) {
        OvObject *r = OvObject_Call(m, c.args, nullptr);
        EXPECT_EQ(r != nullptr ? repr(r) : error(), c.result);
        Ov_XDECREF(r);
        Ov_DECREF(c.args);
    }
    Ov_DECREF(m);

    // A class whose name is no str, and one longer than 255 characters.
    static std::string longname(300, 'n');
    // The type's name points into longname's characters, so the string must live as long as the
    // type; both are static to outlast the test.
    static OvTypeObject big = {.ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0,
                               .tp_name = longname.c_str(), .tp_basicsize = sizeof(OvObject),
                               .tp_itemsize = 0, .tp_flags = Ov_TPFLAGS_DEFAULT};
    ASSERT_EQ(OvType_Ready(&big), 0);
    m = OvMethod_New(f, nullptr, (OvObject *)&big);
    OvObject *none = OvTuple_New(0);
    EXPECT_EQ(OvObject_Call(m, none, nullptr), nullptr);
    // The class name is cut to 255 characters in the message, dropping the last 45 of the 300.
    EXPECT_EQ(error(), "TypeError: unbound method echo() must be called with " +
                           std::string(255, 'n') +
                           " instance as first argument (got nothing instead)");
    Ov_DECREF(m);
    m = OvMethod_New(f, nullptr, Ov_None);
    EXPECT_EQ(OvObject_Call(m, none, nullptr), nullptr);
    EXPECT_EQ(error(), "TypeError: unbound method echo() must be called with ? instance as first "
                       "argument (got nothing instead)");
    Ov_DECREF(m);
    Ov_DECREF(none);
    Ov_DECREF(lst);
}

TEST_F(MethodTest, EqualityAndHash)
{
    // The values must be equal but held in two distinct objects, which the next line confirms;
    // otherwise the test could not tell comparison by value from comparison by address.
    OvObject *a = OvInt_FromLong(1000), *b = OvInt_FromLong(1000);
    ASSERT_NE(a, b);
    OvObject *ma = OvMethod_New(f, a, nullptr), *mb = OvMethod_New(f, b, nullptr);
    EXPECT_EQ(OvObject_RichCompareBool(ma, mb, Ov_EQ), 1);
    EXPECT_EQ(OvObject_Compare(ma, mb), 0);
    Ov_long h = OvObject_Hash(ma);
    // The hash is the xor of the object's and the function's hashes, so methods on equal objects
    // hash alike, as their equality demands. The casts do the xor on unsigned values.
    EXPECT_EQ(h, (Ov_long)((Ov_ulong)OvObject_Hash(a) ^ (Ov_ulong)OvObject_Hash(f)));
    EXPECT_EQ(OvObject_Hash(mb), h);

    // Unbound orders before bound of the same function; other objects compare as they do.
    OvObject *u = OvMethod_New(f, nullptr, K);
    EXPECT_EQ(OvObject_Compare(u, ma), -1);
    EXPECT_EQ(OvObject_Compare(ma, u), 1);
    // An unbound method has no object to hash, so None's hash takes its place.
    EXPECT_EQ(OvObject_Hash(u),
              (Ov_long)((Ov_ulong)OvObject_Hash(Ov_None) ^ (Ov_ulong)OvObject_Hash(f)));
    OvObject *c = OvInt_FromLong(2000);
    OvObject *mc = OvMethod_New(f, c, nullptr);
    // With the same function on both sides the bound objects decide: 1000 sorts before 2000.
    EXPECT_EQ(OvObject_Compare(ma, mc), -1);
    EXPECT_EQ(OvObject_RichCompareBool(ma, mc, Ov_EQ), 0);

    // A method bound to an unhashable object is unhashable.
    OvObject *lst = OvList_New(0);
    OvObject *ml = OvMethod_New(f, lst, nullptr);
    // -1 is the error result, and the TypeError from hashing the list comes through.
    EXPECT_EQ(OvObject_Hash(ml), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_TypeError);
    OvErr_Clear();

    for (OvObject *o : {ma, mb, u, mc, ml, a, b, c, lst})
        Ov_DECREF(o);
}

TEST_F(MethodTest, AttributesReadThroughToTheFunction)
{
    OvObject *obj = OvList_New(0);
    OvObject *m = OvMethod_New(f, obj, K);
    struct {
        const char *name;
        OvObject *expected;
    } members[] = {{"im_func", f}, {"__func__", f}, {"im_self", obj}, {"__self__", obj},
                   {"im_class", K}};
    for (auto &c : members) {
        OvObject *v = getattr(m, c.name);
        EXPECT_EQ(v, c.expected) << c.name;
        Ov_XDECREF(v);
    }
    // The name and docstring are the function's, found by the method's attribute lookup.
    OvObject *name = getattr(m, "__name__");
    EXPECT_EQ(str(name), "echo");
    Ov_XDECREF(name);
    OvObject *doc = getattr(m, "__doc__");
    EXPECT_EQ(str(doc), "echo doc");
    Ov_XDECREF(doc);
    EXPECT_EQ(getattr(m, "no_such"), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_AttributeError);
    OvErr_Clear();

    OvObject *one = OvInt_FromLong(1);
    // Writing does not read through: im_func exists on the method but is read-only, a TypeError,
    // while __name__ cannot be set through the method at all, an AttributeError.
    EXPECT_EQ(OvObject_SetAttrString(m, "im_func", one), -1);
    EXPECT_EQ(error(), "TypeError: readonly attribute");
    EXPECT_EQ(OvObject_SetAttrString(m, "__name__", one), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_AttributeError);
    OvErr_Clear();
    Ov_DECREF(one);
    Ov_DECREF(m);
    Ov_DECREF(obj);
}

TEST_F(MethodTest, DescriptorGetBindsOnlyUnboundMethods)
{
    OvObject *obj = OvList_New(0);
    OvObject *bound = OvMethod_New(f, obj, K);
    // An already bound method comes back as the same object, with a new reference for the caller
    // to release.
    OvObject *r = OvMethod_Type.tp_descr_get(bound, Ov_None, K);
    EXPECT_EQ(r, bound);
    Ov_XDECREF(r);

    OvObject *unbound = OvMethod_New(f, nullptr, K);
    // obj is a list and K is the list type, so binding yields a new method with the same class and
    // leaves the unbound one alone.
    r = OvMethod_Type.tp_descr_get(unbound, obj, K);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, unbound);
    EXPECT_EQ(OvMethod_Self(r), obj);
    EXPECT_EQ(OvMethod_Class(r), K);
    Ov_DECREF(r);
    // Through a class that is not a subclass of K: unchanged.
    r = OvMethod_Type.tp_descr_get(unbound, nullptr, (OvObject *)&OvDict_Type);
    EXPECT_EQ(r, unbound);
    Ov_XDECREF(r);
    Ov_DECREF(unbound);
    Ov_DECREF(bound);
    Ov_DECREF(obj);
}

TEST_F(MethodTest, FreeList)
{
    // Discards methods kept from earlier tests, so that the count at the end depends on this test
    // alone.
    OvMethod_ClearFreeList();
    std::vector<OvObject *> ms;
    // Keeping 300 methods alive together makes them distinct objects, more than the 256 the free
    // list can keep.
    for (int i = 0; i < 300; i++)
        ms.push_back(OvMethod_New(f, Ov_None, nullptr));
    for (OvObject *m : ms)
        Ov_DECREF(m);
    // A reused method starts clean.
    OvObject *m = OvMethod_New(f, nullptr, K);
    // The recycled objects were last bound to None, so a leftover field would show up here.
    EXPECT_EQ(OvMethod_Self(m), nullptr);
    EXPECT_EQ(((OvMethodObject *)m)->im_weakreflist, nullptr);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(m));
    Ov_DECREF(m);
    // Of the 300 freed methods 256 were kept; m took one and returned it, so the count is 256
    // again. The call reports how many it released, hence 0 the second time.
    EXPECT_EQ(OvMethod_ClearFreeList(), 256);
    EXPECT_EQ(OvMethod_ClearFreeList(), 0);
}

TEST_F(MethodTest, FunctionNamesForMessages)
{
    OvObject *obj = OvList_New(0);
    OvObject *m = OvMethod_New(f, obj, nullptr);
    // A method wrapping another method, to show that the name lookup unwraps every level down to
    // echo.
    OvObject *mm = OvMethod_New(m, obj, nullptr);
    // Name and description are meant to be joined in messages, as in "echo()". An object that is
    // not a function falls back to its type's name, giving "list object".
    struct {
        OvObject *callable;
        const char *name;
        const char *desc;
    } cases[] = {{f, "echo", "()"}, {m, "echo", "()"}, {mm, "echo", "()"},
                 {obj, "list", " object"}};
    for (auto &c : cases) {
        EXPECT_STREQ(OvEval_GetFuncName(c.callable), c.name);
        EXPECT_STREQ(OvEval_GetFuncDesc(c.callable), c.desc);
    }
    Ov_DECREF(mm);
    Ov_DECREF(m);
    Ov_DECREF(obj);
}

}  // namespace
