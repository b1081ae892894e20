// Properties and bound slot wrappers: reading, assigning and deleting through a property, its
// doc taken from the getter, and the comparison, hash and keyword rules of bound wrappers.
#include <string>
#include "fixture.h"

namespace {

// A callable with a settable doc: called, it answers (tag, *args). Its __doc__ can also
// raise, to show how a property treats a failing doc lookup.
struct Fn {
    // The object header has to come first, since the functions below cast between OvObject and Fn.
    OvObject_HEAD
    const char *tag;
    // Borrowed text, not copied; null makes __doc__ answer None.
    const char *doc;
    OvObject *raise; // exception class raised by __doc__, or null
};

// Builds a new tuple of the tag followed by the positional arguments, so a call with x on the
// "get" function gives ("get", x). Keywords are ignored.
OvObject *fn_call(OvObject *self, OvObject *args, OvObject *)
{
    OvObject *tag = OvString_FromString(((Fn *)self)->tag);
    OvObject *all = OvTuple_New(OvTuple_GET_SIZE(args) + 1);
    OvTuple_SET_ITEM(all, 0, tag);
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(args); i++) {
        // The tuple slot takes over a reference while args keeps its own, so one has to be added
        // first.
        Ov_INCREF(OvTuple_GET_ITEM(args, i));
        OvTuple_SET_ITEM(all, i + 1, OvTuple_GET_ITEM(args, i));
    }
    return all;
}

// A pending exception class wins over the text, and a missing text reads as None, so one getter
// covers the three outcomes a property can meet when it looks for a doc.
OvObject *fn_doc(OvObject *self, void *)
{
    Fn *f = (Fn *)self;
    if (f->raise != nullptr) {
        OvErr_SetString(f->raise, "no doc today");
        return nullptr;
    }
    if (f->doc == nullptr)
        Ov_RETURN_NONE;
    return OvString_FromString(f->doc);
}

// The entry with null fields ends the table.
OvGetSetDef fn_getsets[] = {
    {"__doc__", fn_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Freeing the memory is enough as a destructor because an instance owns no references: tag and doc
// are plain C strings and raise is borrowed. Without tp_call a property could not use these
// objects as its functions.
OvTypeObject Fn_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "fn",
    .tp_basicsize = sizeof(Fn),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_call = fn_call,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_getset = fn_getsets,
};

// A subclass of property whose instances have a dict.
struct SubProp {
    // Must stay the first member, so that a SubProp can be handled as the property object it
    // extends.
    OvPropertyObject base;
    // Found through tp_dictoffset; this is where the getter's doc is stored for such an instance.
    OvObject *dict;
};

// The dict is released first, because the base destructor also gives up the object's memory.
void subprop_dealloc(OvObject *self)
{
    Ov_CLEAR(((SubProp *)self)->dict);
    OvProperty_Type.tp_dealloc(self);
}

// The larger basic size makes room for the dict pointer, and tp_dictoffset tells the generic
// attribute functions where to find it. Without that offset, setting __doc__ on an instance would
// have no dict to go to.
OvTypeObject SubProp_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "subprop",
    .tp_basicsize = sizeof(SubProp),
    .tp_itemsize = 0,
    .tp_dealloc = subprop_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE,
    .tp_base = &OvProperty_Type,
    .tp_dictoffset = offsetof(SubProp, dict),
};

class Property : public OvTest {
protected:
    // The types are set up before a test touches their slots: bound() reads the int type's dict
    // and expects its slot wrappers there. OvProperty_Type comes ahead of SubProp_Type, which has
    // it as its base.
    void SetUp() override
    {
        OvTest::SetUp();
        ASSERT_EQ(OvType_Ready(&OvProperty_Type), 0);
        ASSERT_EQ(OvType_Ready(&Fn_Type), 0);
        ASSERT_EQ(OvType_Ready(&SubProp_Type), 0);
        ASSERT_EQ(OvType_Ready(&OvInt_Type), 0);
        ASSERT_EQ(OvType_Ready(&OvMethodWrapper_Type), 0);
    }

    // Returns a new reference. The three fields are stored as passed, so the strings and the
    // exception class must outlive the object; the tests use literals and built-in exception
    // classes.
    static OvObject *fn(const char *tag, const char *doc = nullptr, OvObject *raise = nullptr)
    {
        Fn *f = (Fn *)_OvObject_New(&Fn_Type);
        f->tag = tag;
        f->doc = doc;
        f->raise = raise;
        return (OvObject *)f;
    }

    // type(*args) through the constructor and initialiser; args is consumed.
    static OvObject *make(OvTypeObject *type, OvObject *args, OvObject *kwds = nullptr)
    {
        OvObject *p = type->tp_new(type, args, kwds);
        // A failing initialiser drops the half-made object, so the caller sees null with the
        // exception still pending. args is released on both paths, whereas kwds stays the
        // caller's.
        if (p != nullptr && type->tp_init(p, args, kwds) < 0)
            Ov_CLEAR(p);
        Ov_DECREF(args);
        return p;
    }

    // Folds the possible answers into one string: the text itself, "None", "?" for another type,
    // or "<error>", in which case the exception is left pending.
    static std::string doc_of(OvObject *p)
    {
        OvObject *d = OvObject_GetAttrString(p, "__doc__");
        if (d == nullptr)
            return "<error>";
        std::string s = OvString_Check(d) ? OvString_AS_STRING(d) : d == Ov_None ? "None" : "?";
        Ov_DECREF(d);
        return s;
    }

    // obj.name for a slot wrapper of obj's type, bound through the descriptor.
    static OvObject *bound(OvObject *obj, const char *name)
    {
        // Looks in the type's own dict without going through its bases. The entry is borrowed, so
        // just the bound result has to be released by the caller.
        OvObject *d = OvDict_GetItemString(Ov_TYPE(obj)->tp_dict, name);
        if (d == nullptr)
            return nullptr;
        return Ov_TYPE(d)->tp_descr_get(d, obj, (OvObject *)Ov_TYPE(obj));
    }

    // Consumes result, so other items of the tuple have to be checked before this call.
    static std::string tag_of(OvObject *result)
    {
        EXPECT_NE(result, nullptr);
        if (result == nullptr)
            return "<null>";
        std::string s = OvString_AS_STRING(OvTuple_GET_ITEM(result, 0));
        Ov_DECREF(result);
        return s;
    }
};

}  // namespace

TEST_F(Property, AbsentFunctionsRefuseEachAccess)
{
    // None for a function is stored as null, while None for the doc is kept as an object, which is
    // why the four fields are checked differently below.
    OvObject *p = make(&OvProperty_Type, Ov_BuildValue("(OOOO)", Ov_None, Ov_None, Ov_None, Ov_None));
    ASSERT_NE(p, nullptr);
    OvPropertyObject *pp = (OvPropertyObject *)p;
    EXPECT_EQ(pp->prop_get, nullptr);
    EXPECT_EQ(pp->prop_set, nullptr);
    EXPECT_EQ(pp->prop_del, nullptr);
    EXPECT_EQ(pp->prop_doc, Ov_None);  // the doc is kept as given

    OvObject *x = OvInt_FromLong(1);
    EXPECT_EQ(OvProperty_Type.tp_descr_get(p, x, nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_AttributeError), "unreadable attribute");
    // Assigning and deleting share one slot, and a null value means delete. That choice is what
    // tells the two messages apart.
    EXPECT_EQ(OvProperty_Type.tp_descr_set(p, x, x), -1);
    EXPECT_EQ(error_text(OvExc_AttributeError), "can't set attribute");
    EXPECT_EQ(OvProperty_Type.tp_descr_set(p, x, nullptr), -1);
    EXPECT_EQ(error_text(OvExc_AttributeError), "can't delete attribute");
    // Through the class (no instance) the property itself.
    OvObject *self = OvProperty_Type.tp_descr_get(p, nullptr, nullptr);
    EXPECT_EQ(self, p);
    // A new reference comes back even though it is the property itself, so it is released
    // separately from p.
    Ov_XDECREF(self);
    Ov_DECREF(x);
    Ov_DECREF(p);
}

TEST_F(Property, CallsItsFunctions)
{
    OvObject *g = fn("get"), *s = fn("set"), *d = fn("del");
    // Two functions go in by keyword and the getter by position, which covers both ways of passing
    // them in one call.
    OvObject *kw = Ov_BuildValue("{sOsO}", "fset", s, "fdel", d);
    OvObject *p = make(&OvProperty_Type, Ov_BuildValue("(O)", g), kw);
    Ov_DECREF(kw);
    ASSERT_NE(p, nullptr);
    OvObject *x = OvInt_FromLong(7);
    OvObject *got = OvProperty_Type.tp_descr_get(p, x, nullptr);
    ASSERT_NE(got, nullptr);
    // The getter receives the object alone, so its answer is ("get", x). The size and identity
    // checks come before tag_of(), which releases the tuple.
    EXPECT_EQ(OvTuple_GET_SIZE(got), 2);
    EXPECT_EQ(OvTuple_GET_ITEM(got, 1), x);
    EXPECT_EQ(tag_of(got), "get");
    // None is an ordinary value here and goes to the setter; the null on the next line goes to the
    // deleter. Both calls succeed and their result tuples are not passed on.
    EXPECT_EQ(OvProperty_Type.tp_descr_set(p, x, Ov_None), 0);
    EXPECT_EQ(OvProperty_Type.tp_descr_set(p, x, nullptr), 0);
    struct { const char *name; OvObject *expected; } members[] = {
        {"fget", g}, {"fset", s}, {"fdel", d},
    };
    // Reading a member must give back the very function that was passed in, hence the pointer
    // comparison.
    for (auto &m : members) {
        OvObject *v = OvObject_GetAttrString(p, m.name);
        EXPECT_EQ(v, m.expected) << m.name;
        Ov_XDECREF(v);
    }
    Ov_DECREF(x);
    Ov_DECREF(p);
    Ov_DECREF(g);
    Ov_DECREF(s);
    Ov_DECREF(d);
}

TEST_F(Property, DocComesFromTheGetter)
{
    OvObject *g = fn("get", "the getter's doc");
    OvObject *p = make(&OvProperty_Type, Ov_BuildValue("(O)", g));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(doc_of(p), "the getter's doc");
    // Records that the doc was taken from the getter rather than given. A later getter() copy
    // depends on this to decide whether to take the new function's doc.
    EXPECT_EQ(((OvPropertyObject *)p)->getter_doc, 1);
    Ov_DECREF(p);

    // A doc given wins.
    p = make(&OvProperty_Type, Ov_BuildValue("(OOOs)", g, Ov_None, Ov_None, "own"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(doc_of(p), "own");
    EXPECT_EQ(((OvPropertyObject *)p)->getter_doc, 0);
    Ov_DECREF(p);

    // A subclass instance keeps the getter's doc in its own dict.
    p = make(&SubProp_Type, Ov_BuildValue("(O)", g));
    ASSERT_NE(p, nullptr);
    // Borrowed from the instance, as is the stored doc below, so neither may be used once p is
    // released.
    OvObject *dict = ((SubProp *)p)->dict;
    ASSERT_NE(dict, nullptr);
    OvObject *stored = OvDict_GetItemString(dict, "__doc__");
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(OvString_AS_STRING(stored), "the getter's doc");
    // The built-in field stays empty for a subclass; the lookup on the next line has to find the
    // text in the dict.
    EXPECT_EQ(((OvPropertyObject *)p)->prop_doc, nullptr);
    EXPECT_EQ(doc_of(p), "the getter's doc");
    Ov_DECREF(p);
    Ov_DECREF(g);
}

TEST_F(Property, FailingGetterDoc)
{
    // An ordinary error leaves the property without a doc; one outside Exception fails.
    OvObject *quiet = fn("get", nullptr, OvExc_AttributeError);
    OvObject *p = make(&OvProperty_Type, Ov_BuildValue("(O)", quiet));
    ASSERT_NE(p, nullptr);
    // The AttributeError from the getter's __doc__ is swallowed during construction.
    EXPECT_EQ(pending(), nullptr);
    EXPECT_EQ(((OvPropertyObject *)p)->prop_doc, nullptr);
    EXPECT_EQ(((OvPropertyObject *)p)->getter_doc, 0);
    Ov_DECREF(p);

    OvObject *loud = fn("get", nullptr, OvExc_KeyboardInterrupt);
    // KeyboardInterrupt does not derive from Exception, so it is passed on: the initialiser fails
    // and make() returns null with the original message intact.
    EXPECT_EQ(make(&OvProperty_Type, Ov_BuildValue("(O)", loud)), nullptr);
    EXPECT_EQ(error_text(OvExc_KeyboardInterrupt), "no doc today");
    Ov_DECREF(quiet);
    Ov_DECREF(loud);
}

TEST_F(Property, BoundWrappersCompareHashAndRefuseKeywords)
{
    // Despite its name, one_again holds 100000. It pairs with other below, and its larger value
    // gives the ordering check against the wrapper bound to 1 its sign.
    OvObject *one = OvInt_FromLong(1), *one_again = OvInt_FromLong(100000);
    OvObject *other = OvInt_FromLong(100000);
    OvObject *add = bound(one, "__add__");
    ASSERT_NE(add, nullptr) << error_text();
    ASSERT_EQ(Ov_TYPE(add), &OvMethodWrapper_Type);
    OvObject *args = Ov_BuildValue("(i)", 2);
    OvObject *res = OvObject_Call(add, args, nullptr);
    ASSERT_NE(res, nullptr);
    // The wrapper is bound to 1 and called with 2, so the sum is 3.
    EXPECT_EQ(OvInt_AsLong(res), 3);
    Ov_DECREF(res);
    OvObject *kw = Ov_BuildValue("{si}", "x", 1);
    EXPECT_EQ(OvObject_Call(add, args, kw), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "wrapper __add__ doesn't take keyword arguments");
    // An empty keyword dict is no keywords.
    OvObject *empty = OvDict_New();
    res = OvObject_Call(add, args, empty);
    EXPECT_NE(res, nullptr);
    Ov_XDECREF(res);

    // Same slot, equal (but distinct) bound objects: equal and same hash.
    OvObject *a = bound(one_again, "__add__");
    OvObject *b = bound(other, "__add__");
    OvObject *sub = bound(other, "__sub__");
    ASSERT_TRUE(a != nullptr && b != nullptr && sub != nullptr);
    EXPECT_EQ(OvObject_Compare(a, b), 0);
    EXPECT_EQ(OvObject_Hash(a), OvObject_Hash(b));
    // Both wrappers share the __add__ slot, so the bound objects decide: 1 is less than 100000,
    // which gives -1.
    EXPECT_EQ(OvObject_Compare(add, a), -1);
    int c = OvObject_Compare(b, sub);
    // With different slots the addresses of the descriptors decide. Which one is lower isn't known
    // beforehand, so the expected sign is worked out from the two pointers.
    EXPECT_EQ(c, ((OvMethodWrapperObject *)b)->descr < ((OvMethodWrapperObject *)sub)->descr ? -1 : 1);

    for (OvObject *o : {one, one_again, other, add, args, kw, empty, a, b, sub})
        Ov_DECREF(o);
}

TEST_F(Property, CopiesReplaceOneFunctionAndKeepTheRightDoc)
{
    OvObject *f = fn("f", "f's doc"), *g = fn("g", "g's doc"), *h = fn("h", "h's doc");
    OvObject *p = make(&OvProperty_Type, Ov_BuildValue("(O)", f));
    ASSERT_NE(p, nullptr);

    // setter(g): f stays the getter and its doc stays.
    OvObject *q = OvObject_CallMethod(p, "setter", "(O)", g);
    ASSERT_NE(q, nullptr) << error_text();
    EXPECT_EQ(Ov_TYPE(q), &OvProperty_Type);
    // The copy holds the same getter object, and p itself is left to be released at the end.
    EXPECT_EQ(((OvPropertyObject *)q)->prop_get, f);
    EXPECT_EQ(((OvPropertyObject *)q)->prop_set, g);
    EXPECT_EQ(doc_of(q), "f's doc");

    // getter(h) on a property whose doc came from its getter: h's doc.
    OvObject *r = OvObject_CallMethod(q, "getter", "(O)", h);
    ASSERT_NE(r, nullptr) << error_text();
    EXPECT_EQ(((OvPropertyObject *)r)->prop_get, h);
    // r is made from q, not p, so the setter added in the step before must have been carried
    // along.
    EXPECT_EQ(((OvPropertyObject *)r)->prop_set, g);
    EXPECT_EQ(doc_of(r), "h's doc");
    Ov_DECREF(r);

    // With a doc of its own the doc travels unchanged; None keeps the old function.
    OvObject *own = make(&OvProperty_Type, Ov_BuildValue("(OOOs)", f, Ov_None, Ov_None, "own"));
    ASSERT_NE(own, nullptr);
    r = OvObject_CallMethod(own, "getter", "(O)", h);
    ASSERT_NE(r, nullptr) << error_text();
    // The given text outlives the change of getter, in contrast to h's doc above.
    EXPECT_EQ(doc_of(r), "own");
    Ov_DECREF(r);
    r = OvObject_CallMethod(own, "deleter", "(O)", Ov_None);
    ASSERT_NE(r, nullptr) << error_text();
    // Passing None does not remove the getter either: f is still there, and the deleter stays null
    // because there was none to keep.
    EXPECT_EQ(((OvPropertyObject *)r)->prop_get, f);
    EXPECT_EQ(((OvPropertyObject *)r)->prop_del, nullptr);
    Ov_DECREF(r);

    // A subclass is kept.
    OvObject *sp = make(&SubProp_Type, Ov_BuildValue("(O)", f));
    ASSERT_NE(sp, nullptr);
    r = OvObject_CallMethod(sp, "deleter", "(O)", g);
    ASSERT_NE(r, nullptr) << error_text();
    // The copy is built with the type of the object it was called on, not with plain property.
    EXPECT_EQ(Ov_TYPE(r), &SubProp_Type);
    EXPECT_EQ(((OvPropertyObject *)r)->prop_del, g);
    Ov_DECREF(r);

    for (OvObject *o : {sp, own, q, p, f, g, h})
        Ov_DECREF(o);
}
