// Old-style classes and instances, through the C API: classes from OvClass_New, methods from
// fixture functions that bind like functions of the language.
#include "excfixture.h"
#include "warnfixture.h"
#include "internal/classobject.h"
#include "internal/gc.h"
#include "internal/codebuilder.h"

#include <string>
#include <vector>

namespace {

// A callable that binds like a function: read through an instance it becomes a bound method,
// through a class an unbound one.
OvObject *func_descr_get(OvObject *self, OvObject *obj, OvObject *cls)
{
    // obj reaches OvMethod_New unchanged, and that alone separates the two kinds of method: the
    // lookup test reads m through class D and finds a null self in the result. cls is passed along
    // as well, so the method remembers the class it was asked from.
    return OvMethod_New(self, obj, cls);
}

// Instances are callfix::FnObject in layout, so tp_basicsize must stay the size of that struct and
// callfix's own dealloc and call can serve here. tp_descr_get is the slot that makes attribute
// lookup bind these objects.
OvTypeObject Func_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "func",
    .tp_basicsize = sizeof(callfix::FnObject),
    .tp_itemsize = 0,
    .tp_dealloc = callfix::fn_dealloc,
    .tp_call = callfix::fn_call,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_descr_get = func_descr_get,
};

// A new function-like object running body with the argument tuple (self first when bound).
OvObject *def(callfix::Body body)
{
    // The allocator is told just the type object and cannot run FnObject's C++ constructors. So
    // the callable sits behind a pointer made with new, and both fields are filled in by hand
    // before the object is handed out.
    callfix::FnObject *o = (callfix::FnObject *)_OvObject_New(&Func_Type);
    o->body = new callfix::Body(std::move(body));
    o->calls = 0;
    return (OvObject *)o;
}

// A function returning a fixed object (the reference is taken over).
OvObject *returning(OvObject *v)
{
    // The lambda holds v as a raw pointer, and the reference taken over at creation keeps it alive
    // between calls. A caller owns what a call returns, so each call adds a reference first;
    // without that, a second call could hand out a freed object.
    return def([v](OvObject *) {
        Ov_INCREF(v);
        return v;
    });
}

// The result is borrowed from the tuple and the index is not checked. For a bound method, index 0
// is the instance and the caller's own arguments start at 1.
OvObject *arg(OvObject *args, Ov_ssize_t i) { return OvTuple_GET_ITEM(args, i); }

// Frees the memory and nothing else, which is enough for an object that consists of the bare
// OvObject header and owns no further references.
void free_plain(OvObject *o) { OvObject_Free(o); }

// Base of the tests below. Tests build classes with cls and instances with inst, and both leave a
// reference in owned, so a test can use the pointers freely until TearDown. Helpers that take a
// value (set, cls, r) consume its reference, which lets fresh objects be written inline; anything
// else new is wrapped in keep or released by hand.
class OldStyle : public ExcClassTest {
protected:
    // May contain null, because keep is also wrapped directly around calls that can fail.
    std::vector<OvObject *> owned;

    void TearDown() override
    {
        // Newest first, so an instance is released before the class it was made from. This comes
        // before the base fixture's TearDown, because releasing objects can still run code such as
        // __del__.
        for (auto it = owned.rbegin(); it != owned.rend(); ++it)
            Ov_XDECREF(*it);
        owned.clear();
        ExcClassTest::TearDown();
    }
    // Keeps a reference until the end of the test; returns the object.
    OvObject *keep(OvObject *o)
    {
        owned.push_back(o);
        return o;
    }
    // A class with the given bases and attributes (each value's reference is taken over).
    OvObject *cls(const char *name, std::initializer_list<OvObject *> bases = {},
                  std::initializer_list<std::pair<const char *, OvObject *>> attrs = {})
    {
        OvObject *b = OvTuple_New((Ov_ssize_t)bases.size());
        Ov_ssize_t i = 0;
        for (OvObject *x : bases) {
            // The tuple slot takes over a reference while the initializer list just borrows its
            // items. Without the increment, releasing the tuple would eat the reference that owned
            // holds on the base.
            Ov_INCREF(x);
            OvTuple_SET_ITEM(b, i++, x);
        }
        OvObject *d = OvDict_New();
        for (auto &a : attrs) {
            // The dictionary takes its own reference to the value, so the one passed in is dropped
            // right after. That is how callers can write S("x") or def(...) directly in the
            // attribute list.
            OvDict_SetItemString(d, a.first, a.second);
            Ov_DECREF(a.second);
        }
        OvObject *n = OvString_FromString(name);
        OvObject *c = OvClass_New(b, d, n);
        // The class keeps whatever it needs of the three through references of its own, so these
        // are released whether or not the creation succeeded.
        Ov_DECREF(b);
        Ov_DECREF(d);
        Ov_DECREF(n);
        // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and cannot stand
        // in a function that returns a pointer. After a failure the null goes through keep, which
        // accepts it.
        EXPECT_NE(c, nullptr) << error();
        return keep(c);
    }
    // A new instance of klass (kept), __init__ run with no arguments.
    OvObject *inst(OvObject *klass)
    {
        // klass is borrowed. Null for both the positional and the keyword arguments means that
        // __init__ sees just the instance.
        OvObject *o = OvInstance_New(klass, nullptr, nullptr);
        EXPECT_NE(o, nullptr) << error();
        return keep(o);
    }
    // Consumes v's reference and expects the store to succeed. Stores that should fail call
    // OvObject_SetAttrString directly instead and release the value themselves.
    static void set(OvObject *o, const char *name, OvObject *v)
    {
        EXPECT_EQ(OvObject_SetAttrString(o, name, v), 0) << error();
        Ov_XDECREF(v);
    }
    // repr of a new reference (released), or the error.
    static std::string r(OvObject *o)
    {
        // A null input stands for a failed call, so its error becomes the text to compare. Tests
        // go on using the API afterwards and some then expect no pending error, so error() has to
        // leave the exception cleared.
        if (o == nullptr)
            return "<error: " + error() + ">";
        OvObject *s = OvObject_Repr(o);
        // o is released before s is checked, so the failing path does not leak it. The repr is a
        // separate object and does not need o any more.
        Ov_DECREF(o);
        if (s == nullptr)
            return "<repr error: " + error() + ">";
        // The characters belong to s, so they are copied into a std::string before s is released.
        std::string t = OvString_AS_STRING(s);
        Ov_DECREF(s);
        return t;
    }
    // A successful and a failed lookup both come back as text. A string value shows with its
    // quotes, 'from A', and a missing attribute as <error: AttributeError: ...>, so one EXPECT_EQ
    // covers either outcome.
    static std::string attr_of(OvObject *o, const char *name)
    {
        return r(OvObject_GetAttrString(o, name));
    }
    static OvObject *S(const char *s) { return OvString_FromString(s); }
    static OvObject *I(Ov_long v) { return OvInt_FromLong(v); }
    // "0x" and the 16 digits of an address, as the library prints pointers.
    static std::string addr(const void *p)
    {
        // The text needs 2 + 16 characters and a terminating null, 19 bytes, so 32 is ample. The
        // digits are upper case and zero-padded: address 0x1a2b gives 0x0000000000001A2B.
        char buf[32];
        snprintf(buf, sizeof buf, "0x%016llX", (unsigned long long)(uintptr_t)p);
        return buf;
    }
};

// ---- Classes ----

TEST_F(OldStyle, LookupIsDepthFirstLeftToRight)
{
    // A diamond: D has bases B and C, and both derive from A. Depth first means D, B, A, C, so x
    // is found in A before C is reached, although C overrides it. An order that put A after C
    // would give 'from C'.
    OvObject *A = cls("A", {}, {{"x", S("from A")}});
    OvObject *B = cls("B", {A});
    OvObject *C = cls("C", {A}, {{"x", S("from C")}, {"y", S("from C")}});
    OvObject *D = cls("D", {B, C});
    EXPECT_EQ(attr_of(inst(D), "x"), "'from A'");
    EXPECT_EQ(attr_of(D, "x"), "'from A'");
    // y exists in C alone, so the search has to exhaust B and A and then go on to the second base.
    EXPECT_EQ(attr_of(D, "y"), "'from C'");
    OvObject *where = nullptr;
    OvObject *name = S("x");
    EXPECT_NE(_OvClass_FindAttr(D, name, &where), nullptr);
    // where receives the class whose dictionary held the name, which is A here and not D, where
    // the search began.
    EXPECT_EQ(where, A);
    Ov_DECREF(name);
    EXPECT_EQ(attr_of(D, "z"), "<error: AttributeError: class D has no attribute 'z'>");
    EXPECT_EQ(attr_of(D, "__bases__"), r(Ov_BuildValue("(OO)", B, C)));
    EXPECT_EQ(attr_of(D, "__name__"), "'D'");
    EXPECT_EQ(attr_of(A, "__dict__"), "{'x': 'from A', '__doc__': None}");

    // A function found through a base is bound with the class it was asked from.
    OvObject *m = def([](OvObject *) { Ov_RETURN_NONE; });
    set(B, "m", m);
    OvObject *um = OvObject_GetAttrString(D, "m");
    ASSERT_TRUE(um != nullptr && OvMethod_Check(um));
    // m is stored in B, yet the method carries D. The self is null because the lookup went through
    // a class.
    EXPECT_EQ(OvMethod_GET_CLASS(um), D);
    EXPECT_EQ(OvMethod_GET_SELF(um), nullptr);
    Ov_DECREF(um);
}

TEST_F(OldStyle, CreationChecksAndHandOff)
{
    // d is used by the class itself and not copied: the stores into d further down change what str
    // and repr of K print.
    OvObject *d = keep(OvDict_New()), *name = keep(S("K")), *empty = keep(OvTuple_New(0));
    OvObject *K = keep(OvClass_New(nullptr, d, name));
    ASSERT_NE(K, nullptr);
    // __doc__ is added; without a running frame there is no __module__.
    EXPECT_EQ(r(OvSequence_List(d)), "['__doc__']");
    // With no __module__ the repr puts a question mark in its place, while str leaves the prefix
    // out and gives the bare name.
    EXPECT_EQ(r(OvObject_Repr(K)), "'<class ?.K at " + addr(K) + ">'");
    EXPECT_EQ(r(OvObject_Str(K)), "'K'");
    OvDict_SetItemString(d, "__module__", I(5));
    // A __module__ that is not a string is treated by str as if it were absent, without an error.
    EXPECT_EQ(r(OvObject_Str(K)), "'K'");
    OvObject *mod = S("mod");
    OvDict_SetItemString(d, "__module__", mod);
    Ov_DECREF(mod);
    EXPECT_EQ(r(OvObject_Str(K)), "'mod.K'");
    EXPECT_EQ(r(OvObject_Repr(K)), "'<class mod.K at " + addr(K) + ">'");

    struct Case {
        OvObject *bases, *dict, *name;
        const char *message;
    } cases[] = {
        {empty, d, nullptr, "TypeError: OvClass_New: name must be a string"},
        {empty, d, empty, "TypeError: OvClass_New: name must be a string"},
        {empty, name, name, "TypeError: OvClass_New: dict must be a dictionary"},
        {d, d, name, "TypeError: OvClass_New: bases must be a tuple"},
    };
    // Each row spoils one argument: a null name, a tuple as the name, a string as the dictionary,
    // a dictionary as the bases. The message is read in every round, so a leftover error cannot be
    // taken for the next row's.
    for (const Case &c : cases) {
        EXPECT_EQ(OvClass_New(c.bases, c.dict, c.name), nullptr);
        EXPECT_EQ(error(), c.message);
    }

    // A new-style base hands the call to its metatype: the result is a type.
    OvObject *bases = keep(Ov_BuildValue("(OO)", K, &OvInt_Type));
    // K comes first among the bases and is old-style, but it does not settle the kind of class.
    // int behind it does, and the result is a real subtype of int.
    OvObject *N = keep(OvClass_New(bases, keep(OvDict_New()), name));
    ASSERT_NE(N, nullptr) << error();
    EXPECT_TRUE(OvType_Check(N));
    EXPECT_TRUE(OvType_IsSubtype((OvTypeObject *)N, &OvInt_Type));

    // A base whose type is callable but no class: that call's own error.
    OvObject *one = keep(Ov_BuildValue("(i)", 1));
    // The base is the number 1, so the type that gets called is int, with class-making arguments
    // it refuses. The exception type alone is compared, because the wording belongs to int.
    EXPECT_EQ(OvClass_New(one, keep(OvDict_New()), name), nullptr);
    // OvErr_ExceptionMatches looks at the pending exception without removing it, unlike error(),
    // so the explicit OvErr_Clear below is needed before the next call.
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_TypeError), 1);
    OvErr_Clear();

    // A base whose type cannot be called.
    static OvTypeObject Meta = {.ob_refcnt = 1, .ob_type = &OvType_Type, .tp_name = "meta",
                                .tp_basicsize = sizeof(OvTypeObject),
                                .tp_flags = Ov_TPFLAGS_DEFAULT};
    // Whether Odd can be called depends on its own type, Meta, and Meta sets no tp_call. Both
    // types are static because the odd object is released in TearDown, after this function has
    // returned, and its dealloc is still reached through Odd then.
    static OvTypeObject Odd = {.ob_refcnt = 1, .ob_type = &Meta, .tp_name = "odd",
                               .tp_basicsize = sizeof(OvObject), .tp_dealloc = free_plain,
                               .tp_flags = Ov_TPFLAGS_DEFAULT};
    OvObject *odd = keep(_OvObject_New(&Odd));
    OvObject *oddbases = keep(OvTuple_Pack(1, odd));
    EXPECT_EQ(OvClass_New(oddbases, keep(OvDict_New()), name), nullptr);
    EXPECT_EQ(error(), "TypeError: OvClass_New: base must be a class");

    // classobj(name, bases, dict) through the type's constructor.
    OvObject *args = keep(Ov_BuildValue("(sOO)", "Made", empty, keep(OvDict_New())));
    OvObject *made = keep(OvObject_Call((OvObject *)&OvClass_Type, args, nullptr));
    ASSERT_NE(made, nullptr) << error();
    EXPECT_TRUE(OvClass_Check(made));
    OvObject *bad = keep(Ov_BuildValue("(iOO)", 1, empty, d));
    EXPECT_EQ(OvObject_Call((OvObject *)&OvClass_Type, bad, nullptr), nullptr);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_TypeError), 1);
    OvErr_Clear();
}

TEST_F(OldStyle, GuardedClassAttributes)
{
    OvObject *K = cls("K", {}, {{"a", I(1)}});
    // Sub exists so that giving K the base Sub would close a loop, K to Sub to K. The row that
    // offers K as its own base is the shortest such loop.
    OvObject *sub = cls("Sub", {K});
    struct Case {
        const char *name;
        OvObject *value;
        const char *message;
    } cases[] = {
        {"__name__", I(5), "TypeError: __name__ must be a string object"},
        {"__name__", OvString_FromStringAndSize("a\0b", 3),
         "TypeError: __name__ must not contain null bytes"},
        {"__name__", nullptr, "TypeError: __name__ must be a string object"},
        {"__bases__", Ov_BuildValue("(i)", 1), "TypeError: __bases__ items must be classes"},
        {"__bases__", Ov_BuildValue("[]"), "TypeError: __bases__ must be a tuple object"},
        {"__bases__", Ov_BuildValue("(O)", K), "TypeError: a __bases__ item causes an inheritance cycle"},
        {"__bases__", Ov_BuildValue("(O)", sub), "TypeError: a __bases__ item causes an inheritance cycle"},
        {"__dict__", nullptr, "TypeError: __dict__ must be a dictionary object"},
        {"__dict__", Ov_BuildValue("[]"), "TypeError: __dict__ must be a dictionary object"},
        {"missing", nullptr, "AttributeError: class K has no attribute 'missing'"},
    };
    // A null value asks for deletion, so those rows check that __name__, __dict__ and an unknown
    // name cannot be deleted. The failed store leaves the row's own reference with the test, which
    // releases it after the message is compared.
    for (const Case &c : cases) {
        EXPECT_EQ(OvObject_SetAttrString(K, c.name, c.value), -1) << c.name;
        EXPECT_EQ(error(), c.message);
        Ov_XDECREF(c.value);
    }
    // Nothing changed.
    EXPECT_EQ(attr_of(K, "__name__"), "'K'");
    EXPECT_EQ(attr_of(K, "__bases__"), "()");
    EXPECT_EQ(attr_of(K, "a"), "1");
    // "__x" is an ordinary name; __name__ and __dict__ are replaced without a dict entry.
    set(K, "__x", I(2));
    set(K, "__name__", S("L"));
    OvObject *fresh = Ov_BuildValue("{s:i}", "b", 3);
    set(K, "__dict__", fresh);
    // The assigned dictionary replaces the old one whole: a, __x and __doc__ are gone. The new
    // name L does not show up in it either, because the name is held outside the dictionary, and
    // str still prints L.
    EXPECT_EQ(attr_of(K, "__dict__"), "{'b': 3}");
    // sub has no b of its own. Its lookup goes through K's current dictionary, so the replacement
    // is seen at once.
    EXPECT_EQ(attr_of(sub, "b"), "3");
    EXPECT_EQ(r(OvObject_Str(K)), "'L'");
    EXPECT_EQ(OvClass_IsSubclass(sub, K), 1);
    OvObject *pair = keep(Ov_BuildValue("(iO)", 1, K));
    // The second argument may be a tuple. The number 1 in it matches nothing and raises nothing,
    // and K then matches because a class counts as a subclass of itself.
    EXPECT_EQ(OvClass_IsSubclass(K, pair), 1);
    EXPECT_EQ(OvClass_IsSubclass(I(0) /* leaks nothing: small int */, K), 0);
    EXPECT_EQ(OvClass_IsSubclass(K, sub), 0);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
}

TEST_F(OldStyle, CachedHooks)
{
    std::vector<std::string> seen;
    // The hook is called with the instance and the requested name, so index 1 is the name. seen
    // records which lookups got as far as the hook.
    OvObject *hook = def([&seen](OvObject *args) {
        seen.push_back(OvString_AS_STRING(arg(args, 1)));
        return OvString_FromString("hooked");
    });
    OvObject *B = cls("B");
    OvObject *K = cls("K", {B});
    OvObject *k = inst(K);
    // Assigned on K: at once.
    Ov_INCREF(hook);
    set(K, "__getattr__", hook);
    EXPECT_EQ(attr_of(k, "anything"), "'hooked'");
    EXPECT_EQ(seen, std::vector<std::string>{"anything"});
    // Deleting it clears the hook even though the base defines one.
    Ov_INCREF(hook);
    set(B, "__getattr__", hook);
    // Deletion clears K's cached hook without looking at the bases again. That is why the next
    // lookup fails although B now has a __getattr__.
    EXPECT_EQ(OvObject_SetAttrString(K, "__getattr__", nullptr), 0);
    EXPECT_EQ(attr_of(k, "other"), "<error: AttributeError: K instance has no attribute 'other'>");
    // The base's hook acts only once K's __bases__ (or __dict__) is assigned.
    set(K, "__bases__", Ov_BuildValue("(O)", B));
    EXPECT_EQ(attr_of(k, "other"), "'hooked'");
    // A store straight into the class dict leaves the cached hook stale.
    OvObject *kdict = ((OvClassObject *)K)->cl_dict;
    OvObject *hook2 = def([](OvObject *) { return OvString_FromString("direct"); });
    OvDict_SetItemString(kdict, "__getattr__", hook2);
    Ov_DECREF(hook2);
    // kdict already holds hook2 here, yet the answer is still the old one: the lookup uses the
    // hook cached on the class and does not read the dictionary each time.
    EXPECT_EQ(attr_of(k, "again"), "'hooked'");
    set(K, "__dict__", OvDict_Copy(kdict));
    // The copy has the same contents as before. What changes the answer is the assignment to
    // __dict__, which makes the class read its hooks again.
    EXPECT_EQ(attr_of(k, "again"), "'direct'");
    // Names the hook never sees.
    EXPECT_EQ(attr_of(k, "__class__"), r(Ov_BuildValue("O", K)));
    // Each set above used up one reference, which is why the hook was incremented before each.
    // This drops the one from its creation.
    Ov_DECREF(hook);
}

// ---- Instances ----

TEST_F(OldStyle, CreationAndInit)
{
    std::vector<int> inits;
    // Records the size of the argument tuple, so (1, 2) shows up as 3 with the instance counted.
    // The vector also tells how often __init__ ran at all.
    OvObject *K = cls("K", {}, {{"__init__", def([&inits](OvObject *args) {
                                       inits.push_back((int)OvTuple_GET_SIZE(args));
                                       Ov_RETURN_NONE;
                                   })}});
    OvObject *args = keep(Ov_BuildValue("(ii)", 1, 2));
    keep(OvInstance_New(K, args, nullptr));
    EXPECT_EQ(inits, std::vector<int>{3});

    // __init__ returns 1 instead of None. The creation then fails as a whole and gives null, not a
    // half-made instance.
    OvObject *Bad = cls("Bad", {}, {{"__init__", returning(I(1))}});
    EXPECT_EQ(OvInstance_New(Bad, nullptr, nullptr), nullptr);
    EXPECT_EQ(error(), "TypeError: __init__() should return None");

    OvObject *Plain = cls("Plain");
    OvObject *empty = keep(OvTuple_New(0)), *nokw = keep(OvDict_New());
    // An empty tuple and an empty dictionary count as no arguments, so a class without __init__
    // accepts them. One positional or one keyword argument is enough to be refused, as the next
    // calls show.
    keep(OvInstance_New(Plain, empty, nokw));
    EXPECT_EQ(OvInstance_New(Plain, args, nullptr), nullptr);
    EXPECT_EQ(error(), "TypeError: this constructor takes no arguments");
    OvObject *kw = keep(Ov_BuildValue("{s:i}", "a", 1));
    EXPECT_EQ(OvInstance_New(Plain, empty, kw), nullptr);
    EXPECT_EQ(error(), "TypeError: this constructor takes no arguments");

    // A raw instance shares the given dict; bad arguments are internal-call errors.
    OvObject *d = keep(Ov_BuildValue("{s:i}", "x", 7));
    OvObject *raw = keep(OvInstance_NewRaw(Plain, d));
    EXPECT_EQ(((OvInstanceObject *)raw)->in_dict, d);
    EXPECT_EQ(attr_of(raw, "x"), "7");
    // The first bad call passes a dictionary where the class belongs, the second a tuple where the
    // dictionary belongs. Both raise SystemError and not TypeError.
    EXPECT_EQ(OvInstance_NewRaw(d, nullptr), nullptr);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_SystemError), 1);
    OvErr_Clear();
    EXPECT_EQ(OvInstance_NewRaw(Plain, args), nullptr);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_SystemError), 1);
    OvErr_Clear();

    // instance(class[, dict]) calls no __init__.
    OvObject *a1 = keep(Ov_BuildValue("(OO)", K, d));
    OvObject *i1 = keep(OvObject_Call((OvObject *)&OvInstance_Type, a1, nullptr));
    ASSERT_NE(i1, nullptr) << error();
    EXPECT_EQ(((OvInstanceObject *)i1)->in_dict, d);
    // Still 1 from the OvInstance_New call at the top: neither the raw creation nor the type's
    // constructor has run K's __init__.
    EXPECT_EQ(inits.size(), 1u);
    // None as the second argument is accepted like a missing one, while the 3 further down is
    // refused.
    OvObject *a2 = keep(Ov_BuildValue("(OO)", K, Ov_None));
    EXPECT_NE(keep(OvObject_Call((OvObject *)&OvInstance_Type, a2, nullptr)), nullptr);
    OvObject *a3 = keep(Ov_BuildValue("(Oi)", K, 3));
    EXPECT_EQ(OvObject_Call((OvObject *)&OvInstance_Type, a3, nullptr), nullptr);
    EXPECT_EQ(error(), "TypeError: instance() second arg must be dictionary or None");
}

TEST_F(OldStyle, AttributesAndHooks)
{
    std::vector<std::string> calls;
    // m returns how many arguments it got, so the result tells whether the instance was passed: 1
    // when bound, 0 when plain.
    OvObject *K = cls("K", {}, {{"m", def([](OvObject *args) {
                                     return OvInt_FromSsize_t(OvTuple_GET_SIZE(args));
                                 })}});
    OvObject *k = inst(K);
    // A class function binds to the instance; one in the instance dict stays plain.
    EXPECT_EQ(r(OvObject_CallMethod(k, "m", "()")), "1");
    set(k, "m", def([](OvObject *args) { return OvInt_FromSsize_t(OvTuple_GET_SIZE(args)); }));
    EXPECT_EQ(r(OvObject_CallMethod(k, "m", "()")), "0");
    EXPECT_EQ(OvObject_SetAttrString(k, "gone", nullptr), -1);
    EXPECT_EQ(error(), "AttributeError: K instance has no attribute 'gone'");
    OvObject *name = keep(I(3));
    // The helpers ending in String can pass nothing but a string name, so the slots are called
    // directly to bring in an integer.
    EXPECT_EQ(Ov_TYPE(k)->tp_getattro(k, name), nullptr);
    EXPECT_EQ(error(), "TypeError: attribute name must be a string");
    EXPECT_EQ(Ov_TYPE(k)->tp_setattro(k, name, name), -1);
    EXPECT_EQ(error(), "TypeError: attribute name must be a string");

    // The hooks receive the instance and the name (and the value).
    set(K, "__setattr__", def([&calls](OvObject *args) {
            calls.push_back("set " + std::string(OvString_AS_STRING(arg(args, 1))) + " " +
                            std::to_string(OvInt_AsLong(arg(args, 2))));
            Ov_RETURN_NONE;
        }));
    set(K, "__delattr__", def([&calls](OvObject *args) {
            calls.push_back("del " + std::string(OvString_AS_STRING(arg(args, 1))));
            Ov_RETURN_NONE;
        }));
    set(k, "a", I(4));
    // A null value means deletion, which goes to __delattr__ and not to __setattr__.
    EXPECT_EQ(OvObject_SetAttrString(k, "a", nullptr), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"set a 4", "del a"}));
    // The __setattr__ hook recorded the call and stored nothing, so a never reached the instance
    // dictionary. The hook replaces the default store rather than adding to it.
    EXPECT_EQ(attr_of(k, "a"), "<error: AttributeError: K instance has no attribute 'a'>");

    // __dict__ and __class__ are decided before the hooks.
    struct Case {
        const char *name;
        OvObject *value;
        const char *message;
    } cases[] = {
        {"__dict__", I(5), "TypeError: __dict__ must be set to a dictionary"},
        {"__dict__", nullptr, "TypeError: __dict__ must be set to a dictionary"},
        {"__class__", (Ov_INCREF(&OvBaseObject_Type), (OvObject *)&OvBaseObject_Type),
         "TypeError: __class__ must be set to a class"},
        {"__class__", nullptr, "TypeError: __class__ must be set to a class"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OvObject_SetAttrString(k, c.name, c.value), -1);
        EXPECT_EQ(error(), c.message);
        // Each row owns a reference to its value. The table increments the static type object for
        // that reason, so that this release stays balanced, and the null rows need the X form.
        Ov_XDECREF(c.value);
    }
    // Still the two entries from before: the refused assignments were turned down without calling
    // __setattr__ or __delattr__.
    EXPECT_EQ(calls.size(), 2u);
    OvObject *L = cls("L");
    Ov_INCREF(L);
    set(k, "__class__", L);
    set(k, "__dict__", Ov_BuildValue("{s:i}", "z", 9));
    EXPECT_EQ(attr_of(k, "z"), "9");
    // Successful assignments to __class__ and __dict__ bypass the hooks as well. K's __setattr__
    // was still in force when __class__ was set, and the count did not move.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(((OvInstanceObject *)k)->in_class, L);
}

TEST_F(OldStyle, ReprStrAndHash)
{
    OvObject *K = cls("K", {}, {{"__module__", S("__main__")}});
    OvObject *k = inst(K);
    EXPECT_EQ(r(OvObject_Repr(k)), "'<__main__.K instance at " + addr(k) + ">'");
    EXPECT_EQ(r(OvObject_Str(k)), "'<__main__.K instance at " + addr(k) + ">'");
    OvObject *N = cls("N");
    OvObject *n = inst(N);
    EXPECT_EQ(r(OvObject_Repr(n)), "'<?.N instance at " + addr(n) + ">'");
    set(K, "__repr__", returning(S("R")));
    // __str__ is absent at this point, so str falls back to __repr__. Once __str__ is set below,
    // it takes precedence.
    EXPECT_EQ(r(OvObject_Str(k)), "'R'");
    set(K, "__str__", returning(S("S")));
    EXPECT_EQ(r(OvObject_Str(k)), "'S'");

    // By address without __hash__, __eq__ and __cmp__.
    Ov_long h = OvObject_Hash(n);
    // The default hash is the address shifted right by four bits, so an instance at 0x1230 hashes
    // to 0x123.
    EXPECT_EQ(h, (Ov_long)(Ov_ulong)((uintptr_t)n >> 4));
    // The second instance is made while n is still held, so the two have different addresses and
    // with them different hashes.
    EXPECT_NE(h, OvObject_Hash(inst(N)));
    struct Case {
        const char *name;
        OvObject *result;
        Ov_long hash;
        const char *message;
    } cases[] = {
        {"__hash__", I(-1), -2, nullptr},
        {"__hash__", I(12), 12, nullptr},
        {"__hash__", OvLong_FromLong(12), 12, nullptr},
        {"__hash__", OvFloat_FromDouble(1.5), -1, "TypeError: __hash__() should return an int"},
        {"__eq__", Ov_True, -1, "TypeError: unhashable instance"},
        {"__cmp__", I(0), -1, "TypeError: unhashable instance"},
    };
    for (const Case &c : cases) {
        OvObject *C = cls("C");
        // The other rows create a fresh reference in the table, but Ov_True is written there bare.
        // returning takes a reference over, so it is added here for that row alone.
        if (c.result == Ov_True)
            Ov_INCREF(Ov_True);
        set(C, c.name, returning(c.result));
        // A hash of -1 is the error signal of this call, so a __hash__ that returns -1 is reported
        // as -2. The __eq__ and __cmp__ rows fail because the method is there without a __hash__;
        // what it would return plays no part.
        EXPECT_EQ(OvObject_Hash(inst(C)), c.hash) << c.name;
        EXPECT_EQ(error(), c.message != nullptr ? c.message : "");
    }
    // A __getattr__ hook that answers every name answers __hash__ too.
    OvObject *H = cls("H", {}, {{"__getattr__", def([](OvObject *) { return (OvObject *)def(
                                                     [](OvObject *) { return OvInt_FromLong(77); }); })}});
    // The hook returns a function for whatever name it is asked, so that function serves as
    // __hash__ and gives 77. Creating the instance still works, which shows that __init__ is not
    // looked up through the hook: a 77 from __init__ would be refused.
    EXPECT_EQ(OvObject_Hash(inst(H)), 77);
}

TEST_F(OldStyle, TruthAndLength)
{
    struct Case {
        const char *method;
        OvObject *result;
        int truth;
        const char *message;
    } cases[] = {
        {"__len__", I(0), 0, nullptr},
        {"__len__", I(3), 1, nullptr},
        {"__len__", OvLong_FromLong(5), -1, "TypeError: __nonzero__ should return an int"},
        {"__nonzero__", I(-1), -1, "ValueError: __nonzero__ should return >= 0"},
        {"__nonzero__", (Ov_INCREF(Ov_False), Ov_False), 0, nullptr},
        {"__nonzero__", I(2), 1, nullptr},
    };
    for (const Case &c : cases) {
        OvObject *C = cls("C");
        set(C, c.method, returning(c.result));
        // -1 means an error here, not a truth value. When __len__ supplies the answer, a wrong
        // type is still reported in the words used for __nonzero__, unlike in OvObject_Size
        // further down.
        EXPECT_EQ(OvObject_IsTrue(inst(C)), c.truth) << c.method;
        EXPECT_EQ(error(), c.message != nullptr ? c.message : "");
    }
    OvObject *P = cls("P");
    OvObject *p = inst(P);
    // With neither __nonzero__ nor __len__ an instance is true. Asking the same instance for its
    // length is an error.
    EXPECT_EQ(OvObject_IsTrue(p), 1);
    EXPECT_EQ(OvObject_Size(p), -1);
    EXPECT_EQ(error(), "AttributeError: P instance has no attribute '__len__'");
    struct LenCase {
        OvObject *result;
        Ov_ssize_t size;
        const char *message;
    } lens[] = {
        {I(4), 4, nullptr},
        {I(-1), -1, "ValueError: __len__() should return >= 0"},
        {OvLong_FromLong(4), -1, "TypeError: __len__() should return an int"},
    };
    for (const LenCase &c : lens) {
        OvObject *C = cls("C");
        set(C, "__len__", returning(c.result));
        EXPECT_EQ(OvObject_Size(inst(C)), c.size);
        EXPECT_EQ(error(), c.message != nullptr ? c.message : "");
    }
}

TEST_F(OldStyle, Comparison)
{
    OvObject *K = cls("K", {}, {{"__cmp__", returning(I(1))}});
    OvObject *k = inst(K);
    OvObject *five = keep(I(5));
    EXPECT_EQ(OvObject_Compare(k, five), 1);
    // The right operand's answer is negated.
    EXPECT_EQ(OvObject_Compare(five, k), -1);
    OvObject *Bad = cls("Bad", {}, {{"__cmp__", returning(S("a"))}});
    int result = 0;
    // OvObject_Cmp returns success or failure and leaves the comparison itself in result, so a -1
    // here cannot be mistaken for less than.
    EXPECT_EQ(OvObject_Cmp(inst(Bad), five, &result), -1);
    EXPECT_EQ(error(), "TypeError: comparison did not return an int");
    // NotImplemented on both sides: the default order decides.
    Ov_INCREF(Ov_NotImplemented);
    OvObject *NI = cls("NI", {}, {{"__cmp__", returning(Ov_NotImplemented)}});
    OvObject *a = inst(NI), *b = inst(NI);
    // Addresses are compared as unsigned numbers. Both instances are kept alive, so they differ
    // and the result cannot be 0.
    EXPECT_EQ(OvObject_Compare(a, b), (uintptr_t)a < (uintptr_t)b ? -1 : 1);
    EXPECT_EQ(OvErr_Occurred(), nullptr);

    // x < y, x without __lt__: y's __gt__(x).
    OvObject *seen = nullptr;
    // seen borrows its pointer from the argument tuple and adds no reference. It is used just for
    // an identity check against x, which the fixture keeps alive.
    OvObject *G = cls("G", {}, {{"__gt__", def([&seen](OvObject *args) {
                                     seen = arg(args, 1);
                                     return OvString_FromString("gt");
                                 })}});
    OvObject *x = inst(cls("X")), *y = inst(G);
    EXPECT_EQ(r(OvObject_RichCompare(x, y, Ov_LT)), "'gt'");
    EXPECT_EQ(seen, x);
    // A coercion to plain numbers compares those.
    OvObject *Co = cls("Co", {}, {{"__coerce__", def([](OvObject *args) {
                                       return Ov_BuildValue("(iO)", 9, arg(args, 1));
                                   })}});
    // __coerce__ turns the instance into 9 and passes the other operand through, so 9 is compared
    // with 5 and the result is 1.
    EXPECT_EQ(OvObject_Compare(inst(Co), five), 1);
}

TEST_F(OldStyle, CallAndIteration)
{
    OvObject *K = cls("K");
    OvObject *k = inst(K);
    EXPECT_EQ(OvCallable_Check(k), 0);
    OvObject *none = keep(OvTuple_New(0));
    EXPECT_EQ(OvObject_Call(k, none, nullptr), nullptr);
    EXPECT_EQ(error(), "AttributeError: K instance has no __call__ method");
    // A __call__ that is an instance of the same class recurses to the limit.
    set(K, "__call__", OvInstance_New(K, nullptr, nullptr));
    EXPECT_EQ(OvCallable_Check(k), 1);
    // Calling k finds an instance of K as __call__, calling that finds the same attribute again,
    // and so on without end. The recursion limit turns this into an error instead of a stack
    // overflow.
    EXPECT_EQ(Ov_TYPE(k)->tp_call(k, none, nullptr), nullptr);
    EXPECT_EQ(error().rfind("RuntimeError: maximum recursion depth exceeded", 0), 0u);
    // The instance stored in K refers back to K through its class. Deleting the attribute breaks
    // that cycle, so reference counting alone can free both.
    OvObject_SetAttrString(K, "__call__", nullptr);

    // __getitem__ only: indexes 0, 1, 2 until IndexError.
    OvObject *Seq = cls("Seq", {}, {{"__getitem__", def([](OvObject *args) -> OvObject * {
                                         // Index 1 of the arguments is the index asked for.
                                         // Indexes 0, 1 and 2 give 0, 10 and 20, and the
                                         // IndexError at 3 is what ends the walk, so it does not
                                         // reach the caller.
                                         Ov_long i = OvInt_AsLong(arg(args, 1));
                                         if (i >= 3) {
                                             OvErr_SetString(OvExc_IndexError, "end");
                                             return nullptr;
                                         }
                                         return OvInt_FromLong(i * 10);
                                     })}});
    OvObject *s = inst(Seq);
    EXPECT_EQ(r(OvSequence_List(s)), "[0, 10, 20]");
    OvObject *ten = keep(I(10)), *eleven = keep(I(11));
    EXPECT_EQ(OvSequence_Contains(s, ten), 1);
    // 11 is not among the values, so the search runs to the end and meets the IndexError. It
    // reports 0 and not -1.
    EXPECT_EQ(OvSequence_Contains(s, eleven), 0);
    EXPECT_EQ(OvObject_GetIter(k), nullptr);
    EXPECT_EQ(error(), "TypeError: iteration over non-sequence");

    // next() raising StopIteration ends the iteration normally.
    int n = 0;
    OvObject *It = cls("It", {}, {{"next", def([&n](OvObject *) -> OvObject * {
                                       if (n >= 2) {
                                           OvErr_SetNone(OvExc_StopIteration);
                                           return nullptr;
                                       }
                                       return OvInt_FromLong(n++);
                                   })}});
    OvObject *it = inst(It);
    set(It, "__iter__", def([it](OvObject *) {
            // The lambda captures the instance itself, which is why __iter__ can be added only
            // after it exists. The caller receives a reference of its own to the object that
            // serves as its own iterator.
            Ov_INCREF(it);
            return it;
        }));
    EXPECT_EQ(r(OvSequence_List(it)), "[0, 1]");
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    OvObject *BadIter = cls("BadIter", {}, {{"__iter__", returning(I(1))}});
    EXPECT_EQ(OvObject_GetIter(inst(BadIter)), nullptr);
    EXPECT_EQ(error(), "TypeError: __iter__ returned non-iterator of type 'int'");
    EXPECT_EQ(OvIter_Next(k), nullptr);
    EXPECT_EQ(error(), "TypeError: instance has no next() method");
}

TEST_F(OldStyle, DestructionRunsDel)
{
    OvObject *saved = nullptr, *late = nullptr;
    int dels = 0, callbacks = 0;
    OvObject *cb = callfix::fn([&callbacks](OvObject *) {
        callbacks++;
        Ov_RETURN_NONE;
    });
    // The two runs of __del__ do different things. The first stores the instance and so keeps it
    // alive; the second makes a weak reference to an object that is about to go.
    OvObject *K = cls("K", {}, {{"__del__", def([&](OvObject *args) {
                                     dels++;
                                     if (dels == 1) {
                                         // The argument tuple owns the instance just for the
                                         // length of the call. The added reference is what makes
                                         // it survive its own destruction.
                                         saved = arg(args, 0);
                                         Ov_INCREF(saved);
                                     } else {
                                         // A reference made during the last __del__.
                                         late = OvWeakref_NewRef(arg(args, 0), cb);
                                     }
                                     Ov_RETURN_NONE;
                                 })}});
    // Not passed to keep: the test needs the next release to be the last one, so that __del__ runs
    // at a known point.
    OvObject *k = OvInstance_New(K, nullptr, nullptr);
    OvObject *early = OvWeakref_NewRef(k, nullptr);
    Ov_DECREF(k);
    // __del__ stored the instance: it lives, and is tracked again; the earlier weak reference
    // is dead.
    ASSERT_EQ(saved, k);
    // The one reference left is saved. Those that the destruction needed for calling __del__ have
    // been given back.
    EXPECT_EQ(Ov_REFCNT(k), 1);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(k));
    EXPECT_EQ(OvWeakref_GetObject(early), Ov_None);
    Ov_DECREF(early);
    // Freed now: the reference made during __del__ dies without its callback.
    Ov_DECREF(saved);
    // __del__ runs each time the count falls to zero and not once per object, so releasing the
    // revived instance calls it again.
    EXPECT_EQ(dels, 2);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(OvWeakref_GetObject(late), Ov_None);
    EXPECT_EQ(callbacks, 0);
    Ov_DECREF(late);
    Ov_DECREF(cb);

    // A raising __del__ is reported; a pending exception survives.
    gcfix::StderrCapture err(interp);
    OvObject *R = cls("R", {}, {{"__del__", def([](OvObject *) -> OvObject * {
                                     OvErr_SetString(OvExc_ValueError, "in del");
                                     return nullptr;
                                 })}});
    OvObject *rr = OvInstance_New(R, nullptr, nullptr);
    // Set before the release, so __del__ runs and raises ValueError while KeyError is pending. The
    // ValueError has to be printed and dropped, and KeyError has to be there afterwards.
    OvErr_SetString(OvExc_KeyError, "kept");
    Ov_DECREF(rr);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_KeyError), 1);
    OvErr_Clear();
    // rfind with position 0 can match at the start only, so this is a prefix test. The middle of
    // the text holds addresses and is not compared. The function made by def has no name, hence
    // R.? in the message.
    EXPECT_EQ(err.text.rfind("Exception ValueError: 'in del' in <bound method R.? of ", 0), 0)
        << err.text;
    // The ending is 9 characters long: a space, the 7 letters of ignored and the line break.
    EXPECT_EQ(err.text.substr(err.text.size() - 9), " ignored\n");
}

// ---- Number, sequence and mapping slots ----

TEST_F(OldStyle, BinaryOperatorsAndCoercion)
{
    // Each method returns its own name with the operand it was given, so the result shows both
    // which method ran and what it received.
    OvObject *A = cls("A", {}, {{"__add__", def([](OvObject *args) {
                                     return Ov_BuildValue("(sO)", "add", arg(args, 1));
                                 })},
                                {"__radd__", def([](OvObject *args) {
                                     return Ov_BuildValue("(sO)", "radd", arg(args, 1));
                                 })}});
    OvObject *a = inst(A);
    OvObject *one = keep(I(1));
    EXPECT_EQ(r(OvNumber_Add(a, one)), "('add', 1)");
    EXPECT_EQ(r(OvNumber_Add(one, a)), "('radd', 1)");
    OvObject *plain = inst(cls("P"));
    EXPECT_EQ(OvNumber_Add(plain, one), nullptr);
    EXPECT_EQ(error(), "TypeError: unsupported operand type(s) for +: 'instance' and 'int'");
    // In place: __iadd__, then __add__, then the other's __radd__.
    EXPECT_EQ(r(OvNumber_InPlaceAdd(a, one)), "('add', 1)");
    set(A, "__iadd__", returning(S("iadd")));
    EXPECT_EQ(r(OvNumber_InPlaceAdd(a, one)), "'iadd'");
    // plain has neither __iadd__ nor __add__, so a's __radd__ answers with plain as its argument.
    // The expected text is built from the same object because its repr holds an address.
    EXPECT_EQ(r(OvNumber_InPlaceAdd(plain, a)), r(Ov_BuildValue("(sO)", "radd", plain)));
    set(A, "__rmatmul__", returning(S("rmatmul")));
    EXPECT_EQ(r(OvNumber_InPlaceMatrixMultiply(plain, a)), "'rmatmul'");

    // __coerce__ returning (self, other): the instance's own method, once.
    int adds = 0;
    OvObject *C = cls("C");
    set(C, "__coerce__", def([](OvObject *args) {
            return Ov_BuildValue("(OO)", arg(args, 0), arg(args, 1));
        }));
    set(C, "__add__", def([&adds](OvObject *args) {
            adds++;
            return Ov_BuildValue("(sO)", "own", arg(args, 1));
        }));
    // The coerced left operand is the instance itself again. Running the whole operation on it
    // afresh would call __coerce__ once more and go round without end; instead __add__ is called
    // directly, which adds == 1 confirms.
    EXPECT_EQ(r(OvNumber_Add(inst(C), one)), "('own', 1)");
    EXPECT_EQ(adds, 1);
    // Coerced to plain numbers: the generic operation on them, in the expression's order.
    OvObject *T = cls("T", {}, {{"__coerce__", def([](OvObject *args) {
                                     return Ov_BuildValue("(iO)", 3, arg(args, 1));
                                 })}});
    OvObject *t = inst(T);
    OvObject *ten = keep(I(10));
    // t becomes 3, so this is 3 - 10 = -7. With the operands swapped it is 10 - 3 = 7: the coerced
    // pair goes back into the order of the expression.
    EXPECT_EQ(r(OvNumber_Subtract(t, ten)), "-7");
    EXPECT_EQ(r(OvNumber_Subtract(ten, t)), "7");
    // OvNumber_Coerce overwrites both pointers with new references. r releases the one in t and
    // the explicit release drops the one in ten; the original objects are still in owned and go in
    // TearDown.
    EXPECT_EQ(OvNumber_Coerce(&t, &ten), 0);
    EXPECT_EQ(r(t), "3");
    Ov_DECREF(ten);
    // The first value has the right length but is a list, the second is a tuple with one item too
    // many. returning takes over each of them.
    for (OvObject *bad : {Ov_BuildValue("[ii]", 1, 2), Ov_BuildValue("(iii)", 1, 2, 3)}) {
        OvObject *Bc = cls("Bc", {}, {{"__coerce__", returning(bad)}});
        EXPECT_EQ(OvNumber_Add(inst(Bc), one), nullptr);
        EXPECT_EQ(error(), "TypeError: coercion should return None or 2-tuple");
    }
}

TEST_F(OldStyle, UnaryConversionsAndPower)
{
    OvObject *P = cls("P");
    OvObject *p = inst(P);
    EXPECT_EQ(OvNumber_Negative(p), nullptr);
    EXPECT_EQ(error(), "AttributeError: P instance has no attribute '__neg__'");
    EXPECT_EQ(OvNumber_Index(p), nullptr);
    EXPECT_EQ(error(), "TypeError: object cannot be interpreted as an index");
    OvObject *Tr = cls("Tr", {}, {{"__trunc__", returning(S("x"))}});
    EXPECT_EQ(OvNumber_Int(inst(Tr)), nullptr);
    EXPECT_EQ(error(), "TypeError: __trunc__ returned non-Integral (type str)");
    // A float from __trunc__ converts through its own __int__.
    OvObject *Tf = cls("Tf", {}, {{"__trunc__", returning(OvFloat_FromDouble(1.5))}});
    EXPECT_EQ(r(OvNumber_Int(inst(Tf))), "1");
    // The two methods give different numbers so that the result tells which was used: conversion
    // to long takes __int__ and turns 4 into 4L, while conversion to a C size takes __index__ and
    // gives 2.
    OvObject *In = cls("In", {}, {{"__int__", returning(I(4))}, {"__index__", returning(I(2))}});
    EXPECT_EQ(r(OvNumber_Long(inst(In))), "4L");
    EXPECT_EQ(OvNumber_AsSsize_t(inst(In), nullptr), 2);
    OvObject *Tr2 = cls("Tr2", {}, {{"__trunc__", returning(I(6))}});
    EXPECT_EQ(r(OvNumber_Int(inst(Tr2))), "6");

    // pow(inst, 2) coerces and reflects; pow(inst, 2, 5) calls __pow__(2, 5) directly.
    OvObject *Pw = cls("Pw", {}, {{"__pow__", def([](OvObject *args) {
                                       // Slicing from 1 cuts off the instance, so the result shows
                                       // exactly the arguments that the power call passed on.
                                       return OvTuple_GetSlice(args, 1, OvTuple_GET_SIZE(args));
                                   })}});
    OvObject *pw = inst(Pw);
    OvObject *two = keep(I(2)), *five = keep(I(5));
    EXPECT_EQ(r(OvNumber_Power(pw, two, Ov_None)), "(2,)");
    EXPECT_EQ(r(OvNumber_Power(pw, two, five)), "(2, 5)");
    // Pw has no in-place power method, so the call ends in __pow__ with both arguments.
    EXPECT_EQ(r(OvNumber_InPlacePower(pw, two, five)), "(2, 5)");
    EXPECT_EQ(OvNumber_Power(p, two, five), nullptr);
    EXPECT_EQ(error(), "AttributeError: P instance has no attribute '__pow__'");
}

TEST_F(OldStyle, SlicesItemsAndContainment)
{
    std::vector<std::string> calls;
    // Makes a method that appends its name and the repr of its arguments without the instance,
    // such as getitem(2,). The name is captured as a pointer, which is fine for the string
    // literals passed here, and calls must outlive the class's use of these methods.
    auto recorder = [&calls](const char *name) {
        return def([&calls, name](OvObject *args) {
            OvObject *rest = OvTuple_GetSlice(args, 1, OvTuple_GET_SIZE(args));
            calls.push_back(name + r(rest));
            Ov_RETURN_NONE;
        });
    };
    OvObject *K = cls("K", {}, {{"__getitem__", recorder("getitem")},
                                {"__setitem__", recorder("setitem")},
                                {"__delitem__", recorder("delitem")}});
    OvObject *k = inst(K);
    OvObject *v = keep(S("v"));
    // The recorder returns a None reference for the reads, and it has to be released. The X form
    // also copes with null if the call failed.
    Ov_XDECREF(OvSequence_GetSlice(k, 1, 3));
    OvSequence_SetSlice(k, 1, 3, v);
    OvSequence_DelSlice(k, 1, 3);
    Ov_XDECREF(OvSequence_GetItem(k, 2));
    OvObject *key = keep(S("key"));
    Ov_XDECREF(OvObject_GetItem(k, key));
    OvObject_SetItem(k, key, v);
    OvObject_DelItem(k, key);
    // Without the old slice methods, the bounds 1 and 3 are packed into a slice object with step
    // None and go to the item methods. A plain index arrives as the integer 2.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "getitem(slice(1, 3, None),)", "setitem(slice(1, 3, None), 'v')",
                         "delitem(slice(1, 3, None),)", "getitem(2,)", "getitem('key',)",
                         "setitem('key', 'v')", "delitem('key',)"}));
    calls.clear();
    set(K, "__getslice__", recorder("getslice"));
    set(K, "__setslice__", recorder("setslice"));
    set(K, "__delslice__", recorder("delslice"));
    Ov_XDECREF(OvSequence_GetSlice(k, 1, 3));
    OvSequence_SetSlice(k, 1, 3, v);
    OvSequence_DelSlice(k, 1, 3);
    // Now the old methods exist and take precedence. They receive the bounds as two separate
    // integers and no slice object.
    EXPECT_EQ(calls, (std::vector<std::string>{"getslice(1, 3)", "setslice(1, 3, 'v')",
                                               "delslice(1, 3)"}));
    EXPECT_EQ(OvSequence_Check(k), 1);
    EXPECT_EQ(OvMapping_Check(k), 1);
    EXPECT_EQ(OvSequence_Check(inst(cls("P"))), 0);

    // Under -3 the old slice methods warn; as errors, the operation fails.
    {
        warnfix::Capture warnings(interp, "error");
        // This flag is global. It is set back to 0 further down, before the text is compared, so
        // that a mismatch cannot leave it on for later tests.
        Ov_Ov3kWarningFlag = 1;
        EXPECT_EQ(OvSequence_GetSlice(k, 1, 3), nullptr);
        EXPECT_EQ(OvErr_ExceptionMatches(OvExc_DeprecationWarning), 1);
        OvErr_Clear();
        EXPECT_EQ(OvSequence_DelSlice(k, 1, 3), -1);
        OvErr_Clear();
        warnings.set_action("always");
        OvSequence_SetSlice(k, 1, 3, v);
        Ov_Ov3kWarningFlag = 0;
        // The two calls under the error action became exceptions, so the one store made after the
        // switch to always is what the captured text contains.
        EXPECT_EQ(warnings.take(), "sys:1: DeprecationWarning: in 3.x, __setslice__ has been "
                                   "removed; use __setitem__\n");
    }

    // x in inst: __contains__'s truth, else iteration.
    OvObject *Ct = cls("Ct", {}, {{"__contains__", returning(I(2))}});
    // __contains__ returns 2, but the caller gets 1: the answer is reduced to its truth.
    EXPECT_EQ(OvSequence_Contains(inst(Ct), v), 1);
    EXPECT_EQ(OvSequence_Contains(inst(cls("P")), v), -1);
    EXPECT_EQ(error(), "TypeError: argument of type 'instance' is not iterable");
}

// ---- Other protocols meeting old-style classes ----

TEST_F(OldStyle, InstanceAndSubclassTests)
{
    OvObject *A = cls("A"), *B = cls("B", {A}), *C = cls("C");
    OvObject *b = inst(B);
    EXPECT_EQ(OvObject_IsInstance(b, A), 1);
    EXPECT_EQ(OvObject_IsInstance(b, C), 0);
    OvObject *pair = keep(OvTuple_Pack(2, C, A));
    // A tuple matches if one of its classes does. C fails first and A then succeeds through b's
    // class B.
    EXPECT_EQ(OvObject_IsInstance(b, pair), 1);
    EXPECT_EQ(OvObject_IsSubclass(B, A), 1);
    EXPECT_EQ(OvObject_IsSubclass(A, B), 0);
    // Whatever its class, an old-style instance has OvInstance_Type as its actual type.
    EXPECT_EQ(OvObject_IsInstance(b, (OvObject *)&OvInstance_Type), 1);
    // A new-style class with an old-style base.
    OvObject *bases = keep(Ov_BuildValue("(OO)", B, &OvBaseObject_Type));
    OvObject *args = keep(Ov_BuildValue("(sO{})", "N", bases));
    OvObject *N = keep(OvObject_Call((OvObject *)&OvType_Type, args, nullptr));
    ASSERT_NE(N, nullptr) << error();
    EXPECT_EQ(OvObject_IsSubclass(N, A), 1);
    // The old-style base B is expanded into B and its own base A, and object follows, so the order
    // of the new class contains classes of both kinds.
    EXPECT_EQ(attr_of(N, "__mro__"), r(Ov_BuildValue("(OOOO)", N, B, A, &OvBaseObject_Type)));
    set(A, "shared", S("from A"));
    // The attribute is added to A after N was built and is still found, so N does not work from a
    // copy of its old-style bases.
    EXPECT_EQ(attr_of(N, "shared"), "'from A'");
    // Only old-style bases make no new-style class.
    OvObject *only = keep(Ov_BuildValue("(sO{})", "M", keep(OvTuple_Pack(1, A))));
    EXPECT_EQ(OvObject_Call((OvObject *)&OvType_Type, only, nullptr), nullptr);
    EXPECT_EQ(error(), "TypeError: a new-style class can't have only classic bases");
}

TEST_F(OldStyle, ExceptionsOfOldStyleClasses)
{
    OvObject *E = cls("E"), *F = cls("F", {E});
    OvObject *f = inst(F);
    EXPECT_EQ(OvErr_GivenExceptionMatches(f, E), 1);
    EXPECT_EQ(OvErr_GivenExceptionMatches(F, E), 1);
    EXPECT_EQ(OvErr_GivenExceptionMatches(E, F), 0);
    // f matches through its own classes E and F, but it is no instance of the built-in Exception.
    EXPECT_EQ(OvErr_GivenExceptionMatches(f, OvExc_Exception), 0);
    // Normalising a class with its instance keeps them.
    OvObject *t = F, *v = f, *tb = nullptr;
    // OvErr_NormalizeException may replace the objects behind the three pointers, so it gets
    // references that it can own. The test releases whatever is in t and v afterwards.
    Ov_INCREF(t);
    Ov_INCREF(v);
    OvErr_NormalizeException(&t, &v, &tb);
    EXPECT_EQ(t, F);
    EXPECT_EQ(v, f);
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    // The unraisable report names the class.
    gcfix::StderrCapture err(interp);
    set(E, "__module__", S("mod"));
    OvErr_SetObject(F, f);
    OvObject *where = keep(S("here"));
    OvErr_WriteUnraisable(where);
    // The module comes from the class lookup, the repr from the class's own dict.
    EXPECT_EQ(err.text, "Exception mod.F: <?.F instance at " + addr(f) + "> in 'here' ignored\n");
}

TEST_F(OldStyle, ConversionsFormatReversedDirAndSuper)
{
    OvObject *K = cls("K", {}, {{"__complex__", returning(OvComplex_FromDoubles(1, 2))},
                                {"__format__", def([](OvObject *args) {
                                     // A format of a single O returns the argument itself with a
                                     // new reference, so the spec comes straight back as the
                                     // formatted text.
                                     return Ov_BuildValue("O", arg(args, 1));
                                 })},
                                {"__reversed__", returning(S("backwards"))},
                                {"c", I(1)}});
    OvObject *k = inst(K);
    Ov_complex c = OvComplex_AsCComplex(k);
    EXPECT_EQ(c.real, 1.0);
    EXPECT_EQ(c.imag, 2.0);
    OvObject *spec = keep(S("x>5"));
    EXPECT_EQ(r(OvObject_Format(k, spec)), "'x>5'");
    OvObject *one = keep(OvTuple_Pack(1, k));
    EXPECT_EQ(r(OvObject_Call((OvObject *)&OvReversed_Type, one, nullptr)), "'backwards'");
    set(k, "own", I(2));
    OvObject *names = keep(OvObject_Dir(k));
    // dir of an instance merges its own dictionary with the class's attributes: own comes from k,
    // c from K.
    EXPECT_EQ(OvSequence_Contains(names, keep(S("own"))), 1);
    EXPECT_EQ(OvSequence_Contains(names, keep(S("c"))), 1);
    EXPECT_EQ(OvSequence_Contains(keep(OvObject_Dir(K)), keep(S("c"))), 1);

    // Without __format__: the instance's text formats, with a warning for a non-empty spec.
    OvObject *P = cls("P", {}, {{"__str__", returning(S("ab"))}});
    OvObject *empty = keep(S(""));
    EXPECT_EQ(r(OvObject_Format(inst(P), empty)), "'ab'");
    warnfix::Capture warnings(interp);
    OvObject *wide = keep(S(">4"));
    // The text is right-aligned to width 4, so ab gets two spaces in front.
    EXPECT_EQ(r(OvObject_Format(inst(P), wide)), "'  ab'");
    EXPECT_EQ(warnings.take(), "sys:1: PendingDeprecationWarning: object.__format__ with a "
                               "non-empty format string is deprecated\n");
    // reversed() of an instance without __reversed__ walks the sequence from the end.
    OvObject *Seq = cls("Seq", {}, {{"__len__", returning(I(2))},
                                    {"__getitem__", def([](OvObject *args) {
                                         // Each item is twice its index. From the end, index 1
                                         // gives 2 and index 0 gives 0, hence [2, 0].
                                         return OvNumber_Add(arg(args, 1), arg(args, 1));
                                     })}});
    OvObject *sargs = keep(OvTuple_Pack(1, inst(Seq)));
    EXPECT_EQ(r(OvSequence_List(keep(OvObject_Call((OvObject *)&OvReversed_Type, sargs, nullptr)))),
              "[2, 0]");
}

TEST_F(OldStyle, CollectorKeepsCyclesWithDel)
{
    OvObject *K = cls("K", {}, {{"__del__", def([](OvObject *) { Ov_RETURN_NONE; })}});
    OvObject *a = OvInstance_New(K, nullptr, nullptr);
    OvObject *plain = OvInstance_New(cls("P"), nullptr, nullptr);
    // An instance whose class has __del__ counts as having a finalizer that the collector must not
    // run on a cycle; one without it does not.
    EXPECT_EQ(_OvGC_HasLegacyFinalizer(a), 1);
    EXPECT_EQ(_OvGC_HasLegacyFinalizer(plain), 0);
    set(a, "me", (Ov_INCREF(a), a));
    gcfix::StderrCapture err(interp);
    ovgc::state().debug = ovgc::DEBUG_UNCOLLECTABLE | ovgc::DEBUG_INSTANCES;
    // The instance holds itself through its attribute me, so this release does not free it and
    // leaves a cycle for the collector. plain has no such cycle and goes at its own release.
    Ov_DECREF(a);
    Ov_DECREF(plain);
    EXPECT_GE(OvGC_Collect(), 1);
    OvObject *garbage = ovgc::state().garbage;
    ASSERT_NE(garbage, nullptr);
    ASSERT_EQ(OvList_GET_SIZE(garbage), 1);
    EXPECT_EQ(OvList_GET_ITEM(garbage, 0), a);
    // The collector prints the address without 0x, so the first two characters of the helper's
    // text are cut off.
    EXPECT_EQ(err.text, "gc: uncollectable <K instance at " + addr(a).substr(2) + ">\n");
    // The debug flags are shared state of the collector and would make later collections print
    // too.
    ovgc::state().debug = 0;
    // Break the cycle so the instance can go.
    OvObject_SetAttrString(a, "me", nullptr);
    // The list still owns the instance while the cycle is broken above. Emptying the list then
    // drops the last reference, and a must not be touched after that.
    OvList_SetSlice(garbage, 0, 1, nullptr);
}

}  // namespace

namespace {

TEST_F(OldStyle, SuperSearchesOldStyleEntriesOfTheOrder)
{
    OvObject *A = cls("A", {}, {{"shared", S("from A")}});
    OvObject *B = cls("B", {A});
    OvObject *bases = keep(Ov_BuildValue("(OO)", B, &OvBaseObject_Type));
    OvObject *args = keep(Ov_BuildValue("(sO{})", "N", bases));
    OvObject *N = keep(OvObject_Call((OvObject *)&OvType_Type, args, nullptr));
    ASSERT_NE(N, nullptr) << error();
    OvObject *n = keep(OvObject_CallObject(N, nullptr));
    ASSERT_NE(n, nullptr) << error();
    // The search starts behind N in N's order and meets B, which lacks the attribute, then A,
    // which has it. Both are old-style, so their dictionaries have to be searched like those of
    // types. The closing nullptr ends the argument list.
    OvObject *sup = keep(OvObject_CallFunctionObjArgs((OvObject *)&OvSuper_Type, N, n, nullptr));
    ASSERT_NE(sup, nullptr) << error();
    EXPECT_EQ(attr_of(sup, "shared"), "'from A'");
}

}  // namespace

namespace {

TEST_F(OldStyle, NamesForMessagesAndMappingProxies)
{
    OvObject *K = cls("K", {}, {{"__getitem__", returning(I(1))}});
    OvObject *k = inst(K);
    EXPECT_STREQ(OvEval_GetFuncName(K), "K");
    EXPECT_STREQ(OvEval_GetFuncDesc(K), " constructor");
    // An instance is named by its class in messages, so the name is K in both cases and the
    // description that follows tells the two apart. It starts with a space because it is appended
    // to the name.
    EXPECT_STREQ(OvEval_GetFuncName(k), "K");
    EXPECT_STREQ(OvEval_GetFuncDesc(k), " instance");
    // An instance with __getitem__ is a mapping a proxy can wrap; one without is not.
    OvObject *proxy = keep(OvDictProxy_New(k));
    ASSERT_NE(proxy, nullptr) << error();
    OvObject *key = keep(S("any"));
    // The proxy passes the lookup on to __getitem__, which answers 1 for whatever key it gets.
    EXPECT_EQ(r(OvObject_GetItem(proxy, key)), "1");
    EXPECT_EQ(OvDictProxy_New(inst(cls("P"))), nullptr);
    EXPECT_EQ(error(), "TypeError: mappingproxy() argument must be a mapping, not instance");
}

}  // namespace

namespace {

TEST_F(OldStyle, LengthHintAndCallableAttributes)
{
    // An instance without __len__ gets the default, whatever __length_hint__ it has.
    OvObject *H = cls("H", {}, {{"__length_hint__", returning(I(9))}});
    // 7 is the default given by the caller. The missing __len__ is not an error here, as the check
    // below confirms.
    EXPECT_EQ(_OvObject_LengthHint(inst(H), 7), 7);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    OvObject *L = cls("L", {}, {{"__len__", returning(I(3))}});
    EXPECT_EQ(_OvObject_LengthHint(inst(L), 7), 3);
    // A method call through an attribute that is a callable instance.
    OvObject *C = cls("C", {}, {{"__call__", returning(S("called"))}});
    OvObject *holder = inst(cls("Holder"));
    set(holder, "f", OvInstance_New(C, nullptr, nullptr));
    // The callable sits in the instance's dictionary and is itself an instance with __call__. A
    // null format calls it without arguments.
    EXPECT_EQ(r(OvObject_CallMethod(holder, "f", nullptr)), "'called'");
    set(holder, "g", OvInstance_New(cls("Plain"), nullptr, nullptr));
    EXPECT_EQ(OvObject_CallMethod(holder, "g", nullptr), nullptr);
    EXPECT_EQ(error(), "TypeError: attribute of type 'instance' is not callable");
}

}  // namespace

// A class made while a frame runs takes __module__ from the frame's globals; one already in
// the dict stays.
TEST_F(OldStyle, ModuleFromTheRunningFrame)
{
    OvCodeBuilder b("m", "m.ov", 1);
    // The code does nothing but return None and is not run. It exists because a frame needs a code
    // object.
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    OvCodeObject *co = b.build();
    OvObject *globals = keep(Ov_BuildValue("{ss}", "__name__", "pkg.mod"));
    OvFrameObject *f = OvFrame_New(OvThreadState_GET(), co, globals, nullptr);
    Ov_DECREF(co);
    // Putting the frame in the thread state makes it the running one as far as class creation can
    // tell. The module then comes from __name__ in its globals.
    OvThreadState_GET()->frame = f;
    OvObject *d = keep(OvDict_New()), *name = keep(S("K"));
    OvObject *K = keep(OvClass_New(nullptr, d, name));
    ASSERT_NE(K, nullptr);
    EXPECT_EQ(r(OvObject_Str(K)), "'pkg.mod.K'");
    OvObject *d2 = keep(Ov_BuildValue("{ss}", "__module__", "own"));
    OvObject *K2 = keep(OvClass_New(nullptr, d2, name));
    EXPECT_EQ(r(OvObject_Str(K2)), "'own.K'");
    // The thread state has to let go of the frame before the release below, or it would point to
    // freed memory while TearDown runs.
    OvThreadState_GET()->frame = nullptr;
    Ov_DECREF(f);
}
