// The attributes and methods of `type` and `object`: names, modules, docs, abstract methods,
// `__bases__` assignment, subclass lists, attribute access on classes, pickling, formatting.
#include "classfixture.h"
#include "internal/typeslots.h"

using namespace clsfix;

namespace {

class TypeAttrs : public ClassTest {
protected:
    // Breaks the cycles of a class (its MRO and dict hold it) so that releasing it frees it.
    static void free_class(OvObject *cls)
    {
        // The class is cleared while the caller's reference still holds it; releasing first would
        // give up the right to touch it.
        OvType_Type.tp_clear(cls);
        Ov_DECREF(cls);
    }
};

}  // namespace

TEST_F(TypeAttrs, NameOfClassesAndStaticTypes)
{
    OvObject *c = make_class("C", {});
    EXPECT_EQ(take_text(attr(c, "__name__")), "C");
    EXPECT_EQ(take_text(attr(T(&OvInt_Type), "__name__")), "int");
    OvObject *d = S("D");
    ASSERT_EQ(set_attr(c, "__name__", d), 0);
    // The C level name has to follow the attribute, since messages and the repr are built from it,
    // as the errors below show.
    EXPECT_STREQ(TP(c)->tp_name, "D");
    EXPECT_EQ(repr_of(c), "<class 'D'>");
    Ov_DECREF(d);
    // The characters stay valid after the caller's reference goes.
    EXPECT_STREQ(TP(c)->tp_name, "D");

    OvObject *one = I(1);
    EXPECT_EQ(set_attr(c, "__name__", one), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "can only assign string to D.__name__, not 'int'");
    // The explicit length 3 keeps the null byte inside the string. A C string read from it would
    // end after x, so such a name could not be kept whole in tp_name.
    OvObject *nul = OvString_FromStringAndSize("x\0y", 3);
    EXPECT_EQ(set_attr(c, "__name__", nul), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "type name must not contain null characters");
    // A null value is how a deletion reaches the setter, so it needs an answer of its own before
    // any check of the type.
    EXPECT_EQ(set_attr(c, "__name__", nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "can't delete D.__name__");
    // The refusal here covers the whole built-in type and comes before the value is looked at;
    // otherwise the complaint would be about the integer.
    EXPECT_EQ(set_attr(T(&OvInt_Type), "__name__", one), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "can't set attributes of built-in/extension type 'int'");
    // The descriptor itself refuses static types.
    OvObject *descr = OvDict_GetItemString(OvType_Type.tp_dict, "__name__");
    ASSERT_NE(descr, nullptr);
    // Calling the descriptor directly goes around the check made for setting attributes on the
    // type, and the different message shows that a second check answers.
    EXPECT_EQ(Ov_TYPE(descr)->tp_descr_set(descr, T(&OvInt_Type), one), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "can't set int.__name__");
    Ov_DECREF(nul);
    Ov_DECREF(one);
    Ov_DECREF(c);
}

TEST_F(TypeAttrs, ModuleOfClassesAndStaticTypes)
{
    OvObject *c = make_class("C", {});
    // The class was made without a module entry, and reading it raises an error instead of
    // inventing a value.
    EXPECT_EQ(attr(c, "__module__"), nullptr);
    EXPECT_EQ(error_text(OvExc_AttributeError), "__module__");
    OvObject *m = S("pkg.mod");
    ASSERT_EQ(set_attr(c, "__module__", m), 0);
    EXPECT_EQ(take_text(attr(c, "__module__")), "pkg.mod");
    EXPECT_EQ(repr_of(c), "<class 'pkg.mod.C'>");
    EXPECT_EQ(set_attr(c, "__module__", nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "can't delete C.__module__");
    // A static name without a dot has no module part, so the built-in module is reported.
    EXPECT_EQ(take_text(attr(T(&OvInt_Type), "__module__")), "__builtin__");
    // A dotted static name: its module part.
    static OvTypeObject Dotted = {
        .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "spam.eggs.Ham",
        .tp_basicsize = sizeof(OvObject), .tp_flags = Ov_TPFLAGS_DEFAULT,
    };
    ASSERT_EQ(OvType_Ready(&Dotted), 0);
    EXPECT_EQ(take_text(attr(T(&Dotted), "__module__")), "spam.eggs");
    EXPECT_EQ(take_text(attr(T(&Dotted), "__name__")), "Ham");
    // The split is made at the last dot, so spam.eggs stays together as the module. Static types
    // print as type, while classes made at run time print as class.
    EXPECT_EQ(repr_of(T(&Dotted)), "<type 'spam.eggs.Ham'>");
    Ov_DECREF(m);
    Ov_DECREF(c);
}

TEST_F(TypeAttrs, DocOfClassesAndStaticTypes)
{
    EXPECT_EQ(take_text(attr(T(&OvBaseObject_Type), "__doc__")), "The most base type");
    OvObject *doc = S("my doc");
    OvObject *c = make_class("C", {}, {{"__doc__", doc}});
    EXPECT_STREQ(TP(c)->tp_doc, "my doc");
    // The type keeps its own copy of the characters, so tp_doc does not depend on the life of the
    // string object.
    EXPECT_NE(TP(c)->tp_doc, OvString_AS_STRING(doc));
    EXPECT_EQ(take_text(attr(c, "__doc__")), "my doc");
    OvObject *n = make_class("N", {});
    // A class without a doc reads as None, not as an attribute error.
    OvObject *none = attr(n, "__doc__");
    EXPECT_EQ(none, Ov_None);
    Ov_XDECREF(none);
    Ov_DECREF(n);
    Ov_DECREF(c);
    Ov_DECREF(doc);
}

TEST_F(TypeAttrs, MembersOfType)
{
    OvObject *c = make_class("C", {});
    // A missing attribute is reported with its name and then read as -1, so the remaining members
    // are still checked.
    auto get_int = [&](OvObject *o, const char *name) {
        OvObject *v = attr(o, name);
        EXPECT_NE(v, nullptr) << name;
        Ov_ssize_t r = v != nullptr ? OvInt_AsSsize_t(v) : -1;
        Ov_XDECREF(v);
        return r;
    };
    EXPECT_EQ(get_int(c, "__basicsize__"), TP(c)->tp_basicsize);
    EXPECT_EQ(get_int(c, "__itemsize__"), 0);
    EXPECT_EQ(get_int(c, "__dictoffset__"), TP(c)->tp_dictoffset);
    EXPECT_EQ(get_int(c, "__weakrefoffset__"), TP(c)->tp_weaklistoffset);
    // Unsigned fields read as longs.
    OvObject *flags = attr(c, "__flags__");
    ASSERT_NE(flags, nullptr);
    EXPECT_TRUE(OvLong_Check(flags));
    EXPECT_EQ(OvLong_AsUnsignedLong(flags), TP(c)->tp_flags);
    Ov_DECREF(flags);
    OvObject *base = attr(c, "__base__");
    EXPECT_EQ(base, T(&OvBaseObject_Type));
    Ov_XDECREF(base);
    OvObject *mro = attr(c, "__mro__");
    EXPECT_EQ(mro, TP(c)->tp_mro);
    Ov_XDECREF(mro);
    // The root of the hierarchy has a null base, which the attribute must turn into None.
    OvObject *base_of_object = attr(T(&OvBaseObject_Type), "__base__");
    EXPECT_EQ(base_of_object, Ov_None);
    Ov_XDECREF(base_of_object);
    OvObject *one = I(1);
    // Only the refusal matters here, so the error is cleared without looking at its type. A
    // changed size would no longer match the instances already allocated.
    EXPECT_EQ(set_attr(c, "__basicsize__", one), -1);
    OvErr_Clear();
    Ov_DECREF(one);
    Ov_DECREF(c);
}

TEST_F(TypeAttrs, AbstractMethodsRefuseInstantiation)
{
    OvObject *c = make_class("C", {});
    EXPECT_EQ(attr(c, "__abstractmethods__"), nullptr);
    EXPECT_EQ(error_text(OvExc_AttributeError), "__abstractmethods__");
    OvObject *b = S("b"), *a = S("a");
    // The names are given as b, a, but the message below lists a, b, so they are sorted on the
    // way.
    OvObject *both = tuple({b, a});
    ASSERT_EQ(set_attr(c, "__abstractmethods__", both), 0);
    EXPECT_TRUE(TP(c)->tp_flags & Ov_TPFLAGS_IS_ABSTRACT);
    // The flag set by the assignment is what stops the call, even though neither name is defined
    // in the class.
    EXPECT_EQ(call(c), nullptr);
    // The names are joined by the str method `join`.
    OvObject *raised = OvErr_Occurred();
    std::string text = error_text();
    OvObject *sep = S(", ");
    // Building the message needs str's join method. Where str has none, the lookup itself fails
    // and its AttributeError is the expected result.
    if (OvObject_HasAttrString(sep, "join")) {
        EXPECT_EQ(raised, OvExc_TypeError);
        EXPECT_EQ(text, "Can't instantiate abstract class C with abstract methods a, b");
    } else {
        EXPECT_EQ(raised, OvExc_AttributeError);
    }
    Ov_DECREF(sep);
    // A false value clears the flag; deletion removes the entry.
    OvObject *empty = tuple({});
    ASSERT_EQ(set_attr(c, "__abstractmethods__", empty), 0);
    EXPECT_FALSE(TP(c)->tp_flags & Ov_TPFLAGS_IS_ABSTRACT);
    // With the flag cleared the same class can be instantiated again, so the refusal is not
    // remembered anywhere else.
    OvObject *o = call(c);
    ASSERT_NE(o, nullptr);
    Ov_DECREF(o);
    ASSERT_EQ(set_attr(c, "__abstractmethods__", both), 0);
    ASSERT_EQ(set_attr(c, "__abstractmethods__", nullptr), 0);
    EXPECT_FALSE(TP(c)->tp_flags & Ov_TPFLAGS_IS_ABSTRACT);
    // The entry is already gone, so a second deletion must fail instead of passing silently.
    EXPECT_EQ(set_attr(c, "__abstractmethods__", nullptr), -1);
    EXPECT_EQ(error_text(OvExc_AttributeError), "__abstractmethods__");
    // type itself has none.
    EXPECT_EQ(attr(T(&OvType_Type), "__abstractmethods__"), nullptr);
    EXPECT_EQ(error_text(OvExc_AttributeError), "__abstractmethods__");
    Ov_DECREF(empty);
    Ov_DECREF(both);
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(c);
}

TEST_F(TypeAttrs, AttributeLookupOnClasses)
{
    OvObject *v = S("v");
    OvObject *c = make_class("C", {}, {{"x", v}});
    OvObject *x = attr(c, "x");
    EXPECT_EQ(x, v);
    Ov_XDECREF(x);
    EXPECT_EQ(attr(c, "nope"), nullptr);
    EXPECT_EQ(error_text(OvExc_AttributeError), "type object 'C' has no attribute 'nope'");
    // The metatype's data descriptors come first: __name__ is not the class's "__name__".
    OvObject *shadow = S("shadow");
    // The string sits in the class's own dict, where a plain lookup would find it before looking
    // at the metatype.
    OvObject *d = make_class("D", {}, {{"__name__", shadow}});
    EXPECT_EQ(take_text(attr(d, "__name__")), "D");
    // Non-data attributes of the metatype come after the class's own.
    OvObject *mro = S("my mro");
    OvObject *e = make_class("E", {}, {{"mro", mro}});
    // The metatype has a method called mro, but it is not a data descriptor, so the class's own
    // entry wins.
    OvObject *got = attr(e, "mro");
    EXPECT_EQ(got, mro);
    Ov_XDECREF(got);
    // Class C has no entry of that name, so the lookup goes on to the metatype and returns its
    // method.
    got = attr(c, "mro");
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got, mro);
    Ov_DECREF(got);
    // Names must be strings.
    OvObject *one = I(1);
    // The slot is called directly, so it has to check the type of the name itself.
    EXPECT_EQ(OvType_Type.tp_getattro(c, one), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "attribute name must be string, not 'int'");
    Ov_DECREF(one);
    Ov_DECREF(e);
    Ov_DECREF(mro);
    Ov_DECREF(d);
    Ov_DECREF(shadow);
    Ov_DECREF(c);
    Ov_DECREF(v);
}

TEST_F(TypeAttrs, AssignedSpecialMethodsReachSubclasses)
{
    OvObject *c = fix_class("C");
    // D defines no __add__ and must follow C, while E defines its own and must be left alone when
    // C changes.
    OvObject *d = make_class("D", {c});
    OvObject *e = make_class("E", {c}, {{"__add__", F(1)}});
    EXPECT_EQ(TP(c)->tp_as_number->nb_add, nullptr);
    ASSERT_EQ(set_attr(c, "__add__", F(0)), 0);
    // The slot now holds a C function that looks up __add__ when called. D receives the same
    // function, so changing C has to update every class below it that lacks its own method.
    OvBinaryFunc generic = TP(c)->tp_as_number->nb_add;
    EXPECT_NE(generic, nullptr);
    EXPECT_EQ(TP(d)->tp_as_number->nb_add, generic);
    // Calling through D's slot shows that the function in it really finds the method stored on C.
    OvObject *o = call(d), *five = I(5);
    returns(0, S("c.add"));
    EXPECT_EQ(take_text(TP(d)->tp_as_number->nb_add(o, five)), "c.add");
    // Deleting it empties the slots again (so the number protocol's TypeError returns).
    ASSERT_EQ(set_attr(c, "__add__", nullptr), 0);
    // The slot must be null again and not hold a function that finds no method, since the number
    // protocol tells the two apart.
    EXPECT_EQ(TP(c)->tp_as_number->nb_add, nullptr);
    EXPECT_EQ(TP(d)->tp_as_number->nb_add, nullptr);
    // E defines its own and keeps it.
    EXPECT_NE(TP(e)->tp_as_number->nb_add, nullptr);
    Ov_DECREF(o);
    Ov_DECREF(five);
    Ov_DECREF(e);
    Ov_DECREF(d);
    Ov_DECREF(c);
}

TEST_F(TypeAttrs, SubclassesListsTheLiveOnesInOrder)
{
    OvObject *a = make_class("A", {});
    OvObject *b1 = make_class("B1", {a}), *b2 = make_class("B2", {a}), *b3 = make_class("B3", {a});
    OvObject *subs = callm(a, "__subclasses__");
    ASSERT_NE(subs, nullptr);
    ASSERT_EQ(OvList_GET_SIZE(subs), 3);
    EXPECT_EQ(OvList_GET_ITEM(subs, 0), b1);
    // The order is that of creation; with b1 first and b3 last, b2 must be the middle entry.
    EXPECT_EQ(OvList_GET_ITEM(subs, 2), b3);
    Ov_DECREF(subs);
    // A plain release would leave b2 alive through its own cycles, and it would still be listed.
    free_class(b2);
    subs = callm(a, "__subclasses__");
    ASSERT_EQ(OvList_GET_SIZE(subs), 2);
    EXPECT_EQ(OvList_GET_ITEM(subs, 0), b1);
    EXPECT_EQ(OvList_GET_ITEM(subs, 1), b3);
    Ov_DECREF(subs);
    // A class without subclasses gives an empty list, so callers can loop over the result without
    // a special case.
    OvObject *leaf = callm(b1, "__subclasses__");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(OvList_GET_SIZE(leaf), 0);
    Ov_DECREF(leaf);
    Ov_DECREF(b1);
    Ov_DECREF(b3);
    Ov_DECREF(a);
}

TEST_F(TypeAttrs, BasesAssignment)
{
    // A and B lay out their instances alike over the same base, so C may move between them.
    OvObject *a = fix_class("A"), *b = fix_class("B", {{"__add__", F(0)}});
    OvObject *c = make_class("C", {a});
    // D is below C and is not assigned to itself, so it shows whether the change spreads
    // downwards.
    OvObject *d = make_class("D", {c});
    EXPECT_EQ(TP(c)->tp_as_number->nb_add, nullptr);
    OvObject *nb = tuple({b});
    ASSERT_EQ(set_attr(c, "__bases__", nb), 0) << error_text();
    OvObject *bases = attr(c, "__bases__");
    // The very tuple that was assigned is stored, not a copy.
    EXPECT_EQ(bases, nb);
    Ov_XDECREF(bases);
    EXPECT_EQ(TP(c)->tp_base, TP(b));
    // The orders of C and its subclass follow.
    ASSERT_EQ(OvTuple_GET_SIZE(TP(c)->tp_mro), 4);
    // A class comes first in its own order, so B is at index 1 for C; in D's order D and C come
    // before it, which puts it at 2.
    EXPECT_EQ(OvTuple_GET_ITEM(TP(c)->tp_mro, 1), b);
    EXPECT_EQ(OvTuple_GET_ITEM(TP(d)->tp_mro, 2), b);
    // The slots follow too.
    EXPECT_NE(TP(c)->tp_as_number->nb_add, nullptr);
    EXPECT_NE(TP(d)->tp_as_number->nb_add, nullptr);
    // The registrations moved.
    OvObject *subs = callm(b, "__subclasses__");
    // Only C is registered with B; D remains a subclass of C and does not appear here.
    ASSERT_EQ(OvList_GET_SIZE(subs), 1);
    EXPECT_EQ(OvList_GET_ITEM(subs, 0), c);
    Ov_DECREF(subs);
    subs = callm(a, "__subclasses__");
    EXPECT_EQ(OvList_GET_SIZE(subs), 0);
    Ov_DECREF(subs);
    Ov_DECREF(nb);
    Ov_DECREF(d);
    Ov_DECREF(c);
    Ov_DECREF(b);
    Ov_DECREF(a);
}

TEST_F(TypeAttrs, FailedBasesAssignmentChangesNothing)
{
    // D(B, C) with C(A); C.__bases__ = (B,) makes D's order inconsistent.
    OvObject *a = make_class("A", {}), *b = make_class("B", {});
    OvObject *c = make_class("C", {a});
    // D lists B before C. With B as the base of C, C would have to come before B, and no order
    // satisfies both.
    OvObject *d = make_class("D", {b, c});
    // E would get a valid order from the new bases, so its order may already have been replaced
    // when D fails, and must then be put back.
    OvObject *e = make_class("E", {c});
    ASSERT_NE(d, nullptr);
    // The pointers are kept to compare identity: the old tuples themselves must be in place again,
    // not equal ones built anew.
    OvObject *c_bases = TP(c)->tp_bases, *c_mro = TP(c)->tp_mro;
    OvObject *d_mro = TP(d)->tp_mro, *e_mro = TP(e)->tp_mro;
    OvObject *nb = tuple({b});
    EXPECT_EQ(set_attr(c, "__bases__", nb), -1);
    std::string msg = error_text(OvExc_TypeError);
    // Searching from position 0 and expecting 0 tests that the message starts with this text; what
    // follows it is left open.
    EXPECT_EQ(msg.rfind("Cannot create a consistent method resolution", 0), 0u) << msg;
    EXPECT_EQ(TP(c)->tp_bases, c_bases);
    EXPECT_EQ(TP(c)->tp_base, TP(a));
    EXPECT_EQ(TP(c)->tp_mro, c_mro);
    EXPECT_EQ(TP(d)->tp_mro, d_mro);
    EXPECT_EQ(TP(e)->tp_mro, e_mro);
    // C must still be registered with A, or later changes to A would no longer reach it.
    OvObject *subs = callm(a, "__subclasses__");
    ASSERT_EQ(OvList_GET_SIZE(subs), 1);
    EXPECT_EQ(OvList_GET_ITEM(subs, 0), c);
    Ov_DECREF(subs);

    // The checks before any change.
    OvObject *one = I(1);
    OvObject *empty = tuple({});
    EXPECT_EQ(set_attr(c, "__bases__", empty), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "can only assign non-empty tuple to C.__bases__, not ()");
    EXPECT_EQ(set_attr(c, "__bases__", one), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "can only assign tuple to C.__bases__, not int");
    OvObject *bad = tuple({one});
    EXPECT_EQ(set_attr(c, "__bases__", bad), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "C.__bases__ must be tuple of old- or new-style classes, not 'int'");
    // E derives from C, so this would place C below itself.
    OvObject *cycle = tuple({e});
    EXPECT_EQ(set_attr(c, "__bases__", cycle), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "a __bases__ item causes an inheritance cycle");
    // Instances of C already exist in A's layout as far as the class knows, so a base that frees
    // its instances in another way is refused.
    OvObject *other_layout = tuple({T(&OvInt_Type)});
    EXPECT_EQ(set_attr(c, "__bases__", other_layout), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__bases__ assignment: 'int' deallocator differs from 'A'");
    EXPECT_EQ(set_attr(c, "__bases__", nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "can't delete C.__bases__");
    // All six refused assignments above must have left the original tuple in place.
    EXPECT_EQ(TP(c)->tp_bases, c_bases);
    Ov_DECREF(other_layout);
    Ov_DECREF(cycle);
    Ov_DECREF(bad);
    Ov_DECREF(empty);
    Ov_DECREF(one);
    Ov_DECREF(nb);
    Ov_DECREF(e);
    Ov_DECREF(d);
    Ov_DECREF(c);
    Ov_DECREF(b);
    Ov_DECREF(a);
}

TEST_F(TypeAttrs, PrepareAndInitOfType)
{
    OvObject *one = I(1);
    // The arguments are integers, not a name and a tuple of bases, so this also shows that the
    // default __prepare__ does not look at them.
    OvObject *ns = callm(T(&OvType_Type), "__prepare__", {one, one});
    ASSERT_NE(ns, nullptr);
    EXPECT_TRUE(OvDict_CheckExact(ns));
    EXPECT_EQ(OvDict_Size(ns), 0);
    Ov_DECREF(ns);
    OvObject *c = make_class("C", {});
    OvObject *two = tuple({one, one});
    // Two arguments fit neither the form type(x) nor the one that builds a class, so the count
    // alone is refused.
    EXPECT_EQ(OvType_Type.tp_init(c, two, nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "type.__init__() takes 1 or 3 arguments");
    OvObject *single = tuple({one});
    EXPECT_EQ(OvType_Type.tp_init(c, single, nullptr), 0);
    Ov_DECREF(single);
    Ov_DECREF(two);
    Ov_DECREF(c);
    Ov_DECREF(one);
}

TEST_F(TypeAttrs, TypesCompareByIdentity)
{
    OvObject *r = OvObject_RichCompare(T(&OvInt_Type), T(&OvInt_Type), Ov_EQ);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    r = OvObject_RichCompare(T(&OvInt_Type), T(&OvLong_Type), Ov_NE);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    // Where the two types lie in memory is not fixed, so the lower address is picked at run time
    // to make the expected answer certain.
    OvTypeObject *lo = &OvInt_Type < &OvLong_Type ? &OvInt_Type : &OvLong_Type;
    OvTypeObject *hi = lo == &OvInt_Type ? &OvLong_Type : &OvInt_Type;
    r = OvObject_RichCompare(T(lo), T(hi), Ov_LT);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    OvObject *one = I(1);
    // For an object that is not a type the addresses are not compared, and the other side may
    // still answer.
    r = OvType_Type.tp_richcompare(T(lo), one, Ov_EQ);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    Ov_DECREF(one);
    // Equality goes by address, so a hash made from the same address gives equal types equal
    // hashes.
    EXPECT_EQ(OvObject_Hash(T(&OvInt_Type)), _Ov_HashPointer(&OvInt_Type));
}

// ---- object's methods ----

TEST_F(TypeAttrs, SubclasshookFormatAndSizeof)
{
    OvObject *c = make_class("C", {});
    // The default hook has no opinion, which leaves the decision to the normal subclass check.
    OvObject *r = callm(c, "__subclasshook__", {c});
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    OvObject *o = call(c);
    OvObject *spec = S("");
    // The object's str goes through str's own __format__ with the same format string.
    OvObject *strfmt = OvString_InternFromString("__format__");
    // The comparison runs only where str has a __format__ method, since the object's version
    // depends on it.
    if (OvDict_GetItem(OvString_Type.tp_dict, strfmt) != nullptr) {
        r = callm(o, "__format__", {spec});
        ASSERT_NE(r, nullptr);
        OvObject *s = OvObject_Str(o);
        EXPECT_EQ(take_text(r), take_text(s));
    }
    Ov_DECREF(strfmt);
    OvObject *one = I(1);
    EXPECT_EQ(callm(o, "__format__", {one}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "argument to __format__ must be unicode or str");
    OvObject *sz = callm(o, "__sizeof__");
    ASSERT_NE(sz, nullptr);
    // The instance has no variable part, so its size is just the basic size of its class.
    EXPECT_EQ(OvInt_AsLong(sz), (Ov_long)TP(c)->tp_basicsize);
    Ov_DECREF(sz);
    Ov_DECREF(one);
    Ov_DECREF(spec);
    Ov_DECREF(o);
    Ov_DECREF(c);
}

TEST_F(TypeAttrs, PicklingProtocolTwo)
{
    // A stand-in for the helpers module among the loaded modules.
    OvObject *newobj = S("newobj marker");
    // An instance with two methods and an attribute can take the place of a module here, because
    // the code under test only reads attributes from it.
    OvObject *helpers_cls = fix_class("Helpers", {{"_reduce_ex", F(0)}, {"_slotnames", F(1)}});
    OvObject *helpers = call(helpers_cls);
    ASSERT_EQ(set_attr(helpers, "__newobj__", newobj), 0);
    OvObject *modules = OvDict_New();
    OvDict_SetItemString(modules, "copy_reg", helpers);
    // The interpreter's own table is put aside and must be back in place before the replacement
    // dict is released at the end.
    OvObject *saved_modules = interp->modules;
    interp->modules = modules;

    OvObject *c = make_class("C", {});
    OvObject *o = call(c), *five = I(5), *two = I(2), *zero = I(0);
    ASSERT_EQ(set_attr(o, "a", five), 0);
    // The scripted result is handed over together with a reference, so one is added first; None is
    // shared and must not lose one that belongs to others.
    Ov_INCREF(Ov_None);
    returns(1, Ov_None);  // no slot names
    OvObject *r = callm(o, "__reduce_ex__", {two});
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(OvTuple_Check(r));
    // The five parts are the function to call, its arguments, the state, and two iterators for
    // list and dict items, which are None for a plain object.
    ASSERT_EQ(OvTuple_GET_SIZE(r), 5);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 0), newobj);
    OvObject *args = OvTuple_GET_ITEM(r, 1);
    ASSERT_EQ(OvTuple_GET_SIZE(args), 1);
    EXPECT_EQ(OvTuple_GET_ITEM(args, 0), c);
    OvObject *d = attr(o, "__dict__");
    // The state is the instance's own dict and not a copy of it.
    EXPECT_EQ(OvTuple_GET_ITEM(r, 2), d);
    Ov_XDECREF(d);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 3), Ov_None);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 4), Ov_None);
    Ov_DECREF(r);
    // The slot names come from the helper, which receives the class.
    EXPECT_EQ(OvTuple_GET_ITEM(last_call().args, 0), c);

    // Slot values join the state as a second dict.
    OvObject *sa = S("a");
    // With __slots__ the instance has no dict, so the value of a can only be found through the
    // slot names.
    OvObject *slotted = make_class("S", {}, {{"__slots__", sa}});
    OvObject *so = call(slotted);
    ASSERT_EQ(set_attr(so, "a", five), 0);
    OvObject *names = OvList_New(0);
    OvList_Append(names, sa);
    returns(1, names);
    r = callm(so, "__reduce_ex__", {two});
    ASSERT_NE(r, nullptr);
    OvObject *state = OvTuple_GET_ITEM(r, 2);
    ASSERT_TRUE(OvTuple_Check(state));
    // The state becomes a pair: first the instance dict, None here as there is none, then a dict
    // with the slot values.
    EXPECT_EQ(OvTuple_GET_ITEM(state, 0), Ov_None);
    EXPECT_EQ(OvDict_GetItemString(OvTuple_GET_ITEM(state, 1), "a"), five);
    Ov_DECREF(r);
    // The helper's answer is checked before use, so a number in place of a list gives a clear
    // error.
    returns(1, I(3));
    EXPECT_EQ(callm(so, "__reduce_ex__", {two}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "copy_reg._slotnames didn't return a list or None");

    // Below protocol 2 the helpers module decides.
    returns(0, S("from helper"));
    EXPECT_EQ(take_text(callm(o, "__reduce_ex__", {zero})), "from helper");
    // The helper receives the object and the protocol number.
    ASSERT_EQ(OvTuple_GET_SIZE(last_call().args), 2);
    EXPECT_EQ(OvTuple_GET_ITEM(last_call().args, 0), o);
    // Called without a protocol, __reduce__ takes the same way through the helper.
    EXPECT_EQ(take_text(callm(o, "__reduce__")), "from helper");

    // A class with a __reduce__ of its own decides alone.
    OvObject *own = fix_class("Own", {{"__reduce__", F(2)}});
    // The override is used even for protocol 2, so neither the slot names nor the helper's
    // __newobj__ come into it.
    OvObject *oo = call(own);
    returns(2, S("own reduce"));
    EXPECT_EQ(take_text(callm(oo, "__reduce_ex__", {two})), "own reduce");
    Ov_DECREF(oo);
    Ov_DECREF(own);

    // __getnewargs__ must give a tuple.
    OvObject *na = fix_class("NA", {{"__getnewargs__", F(3)}});
    OvObject *nao = call(na);
    // The result becomes part of the arguments for building the object, so anything but a tuple
    // has to be refused by name of its type.
    returns(3, S("not a tuple"));
    EXPECT_EQ(callm(nao, "__reduce_ex__", {two}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__getnewargs__ should return a tuple, not 'str'");
    Ov_DECREF(nao);
    Ov_DECREF(na);

    // Without the helpers module.
    OvDict_DelItemString(modules, "copy_reg");
    // The helpers are looked up again on each call, so removing the entry has an effect at once
    // although earlier calls succeeded.
    EXPECT_EQ(callm(o, "__reduce_ex__", {zero}), nullptr);
    EXPECT_EQ(error_text(OvExc_ImportError), "No module named copy_reg");
    // The saved table goes back first, so that the interpreter does not point to the dict released
    // on the next line.
    interp->modules = saved_modules;
    Ov_DECREF(modules);

    Ov_DECREF(so);
    Ov_DECREF(slotted);
    Ov_DECREF(sa);
    Ov_DECREF(o);
    Ov_DECREF(five);
    Ov_DECREF(two);
    Ov_DECREF(zero);
    Ov_DECREF(c);
    Ov_DECREF(helpers);
    Ov_DECREF(helpers_cls);
    Ov_DECREF(newobj);
}
