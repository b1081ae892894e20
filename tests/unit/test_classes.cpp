// Classes made by calling `type`: arguments, metaclasses, best base, `__slots__`, the
// placement of the instance dict and weak list, flags, reprs, instance attributes,
// `__class__` and `__bases__` assignment, subclass lists, destruction.
#include "classfixture.h"
#include "internal/typeslots.h"

using namespace clsfix;

namespace {

class Classes : public ClassTest {};

// The member records of a class, by name.
std::vector<std::string> member_names(OvObject *cls)
{
    std::vector<std::string> out;
    for (OvMemberDef *m = ((OvTypeObject *)cls)->tp_members; m != nullptr && m->name != nullptr; m++)
        out.push_back(m->name);
    return out;
}

OvObject *slots_tuple(std::initializer_list<OvObject *> items)
{
    OvObject *t = OvTuple_New((Ov_ssize_t)items.size());
    Ov_ssize_t i = 0;
    for (OvObject *o : items)
        OvTuple_SET_ITEM(t, i++, o);  // stolen
    return t;
}

}  // namespace

// ---- Calling type ----

TEST_F(Classes, TypeOfOneArgumentIsItsType)
{
    OvObject *three = I(3);
    OvObject *t = call(T(&OvType_Type), {three});
    EXPECT_EQ(t, T(&OvInt_Type));
    Ov_XDECREF(t);

    // Two arguments are neither form.
    OvObject *name = S("C"), *bases = OvTuple_New(0);
    EXPECT_EQ(call(T(&OvType_Type), {name, bases}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "type() takes 1 or 3 arguments");

    // The parser's messages for the three arguments.
    OvObject *dict = OvDict_New();
    EXPECT_EQ(call(T(&OvType_Type), {three, bases, dict}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "type() argument 1 must be string, not int");
    EXPECT_EQ(call(T(&OvType_Type), {name, dict, dict}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "type() argument 2 must be tuple, not dict");
    EXPECT_EQ(call(T(&OvType_Type), {name, bases, Ov_None}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "type() argument 3 must be dict, not None");

    // Keywords name the same three arguments.
    OvObject *kw = OvDict_New();
    OvDict_SetItemString(kw, "dict", dict);
    // The class is made, but type.__init__ refuses the keyword.
    EXPECT_EQ(call(T(&OvType_Type), {name, bases}, kw), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "type.__init__() takes no keyword arguments");
    OvObject *two = OvTuple_Pack(2, name, bases);
    OvObject *r = OvType_Type.tp_new(&OvType_Type, two, kw);
    Ov_DECREF(two);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(repr_of(r), "<class 'C'>");
    Ov_DECREF(r);
    OvDict_SetItemString(kw, "bases", bases);
    EXPECT_EQ(call(T(&OvType_Type), {name, bases}, kw), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "type() takes 1 or 3 arguments");
    OvDict_DelItemString(kw, "dict");
    EXPECT_EQ(call(T(&OvType_Type), {name, bases}, kw), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "Argument given by name ('bases') and position (2)");
    Ov_DECREF(kw);

    Ov_DECREF(three);
    Ov_DECREF(name);
    Ov_DECREF(bases);
    Ov_DECREF(dict);
}

TEST_F(Classes, ANameWithANulByteIsRefused)
{
    OvObject *name = OvString_FromStringAndSize("a\0b", 3);
    OvObject *bases = OvTuple_New(0), *dict = OvDict_New();
    EXPECT_EQ(call(T(&OvType_Type), {name, bases, dict}), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "type name must not contain null characters");
    Ov_DECREF(name);
    Ov_DECREF(bases);
    Ov_DECREF(dict);
}

TEST_F(Classes, EmptyClassOverObject)
{
    OvObject *c = make_class("C", {});
    ASSERT_NE(c, nullptr);
    OvTypeObject *t = TP(c);
    EXPECT_EQ(t->tp_base, &OvBaseObject_Type);
    ASSERT_EQ(OvTuple_GET_SIZE(t->tp_bases), 1);
    EXPECT_EQ(OvTuple_GET_ITEM(t->tp_bases, 0), T(&OvBaseObject_Type));
    // A dict and then a weak list behind the header; collected; generic attribute slots.
    EXPECT_EQ(t->tp_dictoffset, (Ov_ssize_t)sizeof(OvObject));
    EXPECT_EQ(t->tp_weaklistoffset, (Ov_ssize_t)sizeof(OvObject) + 8);
    EXPECT_EQ(t->tp_basicsize, (Ov_ssize_t)sizeof(OvObject) + 16);
    EXPECT_TRUE(t->tp_flags & Ov_TPFLAGS_HAVE_GC);
    EXPECT_TRUE(t->tp_flags & Ov_TPFLAGS_HEAPTYPE);
    EXPECT_TRUE(t->tp_flags & Ov_TPFLAGS_BASETYPE);
    EXPECT_TRUE(t->tp_flags & Ov_TPFLAGS_READY);
    EXPECT_EQ(t->tp_getattro, OvObject_GenericGetAttr);
    EXPECT_EQ(t->tp_setattro, OvObject_GenericSetAttr);
    EXPECT_EQ(t->tp_print, nullptr);
    EXPECT_EQ(t->tp_getattr, nullptr);
    EXPECT_EQ(t->tp_setattr, nullptr);
    // The native constructor of object is kept.
    EXPECT_EQ(t->tp_new, OvBaseObject_Type.tp_new);
    // `__dict__` and `__weakref__` are described in the class.
    OvObject *d = OvDict_GetItemString(t->tp_dict, "__dict__");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Ov_TYPE(d), &OvGetSetDescr_Type);
    EXPECT_NE(OvDict_GetItemString(t->tp_dict, "__weakref__"), nullptr);
    // No frame and no `__module__`: the name alone.
    EXPECT_EQ(repr_of(c), "<class 'C'>");

    OvObject *o = call(c);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Ov_TYPE(o), t);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(o));
    std::string r = repr_of(o);
    EXPECT_EQ(r.rfind("<C object at 0x", 0), 0u) << r;
    EXPECT_EQ(r.size(), std::string("<C object at 0x>").size() + 16) << r;
    // str() is repr() for objects.
    OvObject *s = OvObject_Str(o);
    EXPECT_EQ(take_text(s), r);

    // Instances keep their class alive.
    Ov_ssize_t before = Ov_REFCNT(c);
    OvObject *o2 = call(c);
    EXPECT_EQ(Ov_REFCNT(c), before + 1);
    Ov_DECREF(o2);
    EXPECT_EQ(Ov_REFCNT(c), before);
    Ov_DECREF(o);
    Ov_DECREF(c);
}

TEST_F(Classes, ModuleNameShowsInReprs)
{
    OvObject *m = S("m");
    OvObject *c = make_class("C", {}, {{"__module__", m}});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(repr_of(c), "<class 'm.C'>");
    OvObject *o = call(c);
    std::string r = repr_of(o);
    EXPECT_EQ(r.rfind("<m.C object at 0x", 0), 0u) << r;
    // A module that is no str is ignored; "__builtin__" is not shown.
    OvObject *three = I(3);
    EXPECT_EQ(set_attr(c, "__module__", three), 0);
    EXPECT_EQ(repr_of(c), "<class 'C'>");
    OvObject *b = S("__builtin__");
    EXPECT_EQ(set_attr(c, "__module__", b), 0);
    EXPECT_EQ(repr_of(c), "<class 'C'>");
    r = repr_of(o);
    EXPECT_EQ(r.rfind("<C object at 0x", 0), 0u) << r;
    // Static types: "type" and their dotted name's module part.
    EXPECT_EQ(repr_of(T(&OvInt_Type)), "<type 'int'>");
    Ov_DECREF(b);
    Ov_DECREF(three);
    Ov_DECREF(o);
    Ov_DECREF(c);
    Ov_DECREF(m);
}

// ---- Metaclasses ----

TEST_F(Classes, MetaclassOverType)
{
    OvObject *m = make_class("M", {T(&OvType_Type)});
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(TP(m)->tp_flags & Ov_TPFLAGS_TYPE_SUBCLASS);
    // M(3) is the type of 3, without an initialisation of the result.
    OvObject *three = I(3);
    OvObject *t = call(m, {three});
    EXPECT_EQ(t, T(&OvInt_Type));
    Ov_XDECREF(t);

    // A class made by M has M as its type; a class over it is made by M as well.
    OvObject *a = make_class("A", {}, {}, TP(m));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Ov_TYPE(a), TP(m));
    OvObject *b = make_class("B", {a});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Ov_TYPE(b), TP(m));
    Ov_DECREF(b);

    // Two unrelated metaclasses conflict.
    OvObject *n = make_class("N", {T(&OvType_Type)});
    OvObject *x = make_class("X", {}, {}, TP(n));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(make_class("D", {a, x}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "metaclass conflict: the metaclass of a derived class must be a (non-strict) "
              "subclass of the metaclasses of all its bases");
    Ov_DECREF(x);
    Ov_DECREF(n);
    Ov_DECREF(a);
    Ov_DECREF(three);
    Ov_DECREF(m);
}

TEST_F(Classes, BestBaseAndLayoutConflicts)
{
    OvObject *c = make_class("C", {T(&OvInt_Type), T(&OvString_Type)});
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "multiple bases have instance lay-out conflict");
    EXPECT_EQ(make_class("C", {T(&OvBool_Type)}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "type 'bool' is not an acceptable base type");
    OvObject *three = I(3);
    EXPECT_EQ(make_class("C", {three}), nullptr);
    EXPECT_NE(error_text(OvExc_TypeError), "");
    Ov_DECREF(three);

    // Fix adds nothing: int wins the layout, and the MRO keeps the order of the bases.
    OvObject *d = make_class("D", {T(&OvInt_Type), T(&Fix_Type)});
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(TP(d)->tp_base, &OvInt_Type);
    OvObject *mro = TP(d)->tp_mro;
    ASSERT_EQ(OvTuple_GET_SIZE(mro), 4);
    EXPECT_EQ(OvTuple_GET_ITEM(mro, 1), T(&OvInt_Type));
    EXPECT_EQ(OvTuple_GET_ITEM(mro, 2), T(&Fix_Type));
    EXPECT_EQ(OvTuple_GET_ITEM(mro, 3), T(&OvBaseObject_Type));
    Ov_DECREF(d);

    // Duplicate bases and inconsistent orders.
    OvObject *a = make_class("A", {});
    EXPECT_EQ(make_class("E", {a, a}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "duplicate base class A");
    OvObject *b = make_class("B", {a});
    EXPECT_EQ(make_class("E", {a, b}), nullptr);
    std::string msg = error_text(OvExc_TypeError);
    EXPECT_EQ(msg.rfind("Cannot create a consistent method resolution\norder (MRO) for bases ", 0), 0u);
    EXPECT_NE(msg.find("A"), std::string::npos);
    EXPECT_NE(msg.find("B"), std::string::npos);
    Ov_DECREF(b);
    Ov_DECREF(a);
}

// ---- __slots__ ----

TEST_F(Classes, SlotsBecomeMembers)
{
    // A single str is one name.
    OvObject *x = S("x");
    OvObject *c = make_class("C", {}, {{"__slots__", x}});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(member_names(c), std::vector<std::string>{"x"});
    OvTypeObject *t = TP(c);
    EXPECT_EQ(t->tp_dictoffset, 0);
    EXPECT_EQ(t->tp_weaklistoffset, 0);
    EXPECT_EQ(t->tp_basicsize, (Ov_ssize_t)sizeof(OvObject) + 8);
    EXPECT_EQ(t->tp_members[0].type, T_OBJECT_STRICT);
    EXPECT_EQ(t->tp_members[0].offset, (Ov_ssize_t)sizeof(OvObject));
    OvObject *o = call(c);
    ASSERT_NE(o, nullptr);
    OvObject *v = attr(o, "x");
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(error_text(OvExc_AttributeError), "x");
    OvObject *five = I(5);
    EXPECT_EQ(set_attr(o, "x", five), 0);
    v = attr(o, "x");
    EXPECT_EQ(v, five);
    Ov_XDECREF(v);
    // No dict: other names cannot be set.
    EXPECT_EQ(set_attr(o, "y", five), -1);
    EXPECT_EQ(error_text(OvExc_AttributeError), "'C' object has no attribute 'y'");
    Ov_DECREF(o);
    Ov_DECREF(c);

    // Private names are mangled; names are sorted; __dict__ and __weakref__ are no members.
    OvObject *slots = slots_tuple({S("b"), S("__foo"), S("__dict__"), S("a"), S("__weakref__")});
    c = make_class("C", {}, {{"__slots__", slots}});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(member_names(c), (std::vector<std::string>{"_C__foo", "a", "b"}));
    t = TP(c);
    EXPECT_EQ(t->tp_dictoffset, (Ov_ssize_t)sizeof(OvObject) + 24);
    EXPECT_EQ(t->tp_weaklistoffset, (Ov_ssize_t)sizeof(OvObject) + 32);
    EXPECT_EQ(t->tp_basicsize, (Ov_ssize_t)sizeof(OvObject) + 40);
    OvObject *names = ((OvHeapTypeObject *)t)->ht_slots;
    ASSERT_EQ(OvTuple_GET_SIZE(names), 3);
    EXPECT_STREQ(OvString_AS_STRING(OvTuple_GET_ITEM(names, 0)), "_C__foo");
    Ov_DECREF(c);
    Ov_DECREF(slots);

    // The leading underscores of the class name go.
    slots = slots_tuple({S("__foo")});
    c = make_class("__C", {}, {{"__slots__", slots}});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(member_names(c), std::vector<std::string>{"_C__foo"});
    Ov_DECREF(c);
    Ov_DECREF(slots);
    Ov_DECREF(five);
    Ov_DECREF(x);
}

TEST_F(Classes, SlotErrors)
{
    struct Case {
        std::vector<OvObject *> names;
        OvTypeObject *base;
        const char *message;
    };
    OvObject *one = I(1);
    Case cases[] = {
        {{S("a")}, &OvLong_Type, "nonempty __slots__ not supported for subtype of 'long'"},
        {{I(1)}, &OvBaseObject_Type, "__slots__ items must be strings, not 'int'"},
        {{S("1a")}, &OvBaseObject_Type, "__slots__ must be identifiers"},
        {{S("")}, &OvBaseObject_Type, "__slots__ must be identifiers"},
        {{S("a-b")}, &OvBaseObject_Type, "__slots__ must be identifiers"},
        {{S("caf\xe9")}, &OvBaseObject_Type, "__slots__ must be identifiers"},
        {{S("__dict__"), S("__dict__")}, &OvBaseObject_Type,
         "__dict__ slot disallowed: we already got one"},
        {{S("__weakref__"), S("__weakref__")}, &OvBaseObject_Type,
         "__weakref__ slot disallowed: either we already got one, or __itemsize__ != 0"},
    };
    for (Case &k : cases) {
        OvObject *slots = OvTuple_New((Ov_ssize_t)k.names.size());
        for (size_t i = 0; i < k.names.size(); i++)
            OvTuple_SET_ITEM(slots, (Ov_ssize_t)i, k.names[i]);
        EXPECT_EQ(make_class("C", {T(k.base)}, {{"__slots__", slots}}), nullptr) << k.message;
        EXPECT_EQ(error_text(OvExc_TypeError), k.message);
        Ov_DECREF(slots);
    }
    // A base that has a dict or a weak list already refuses another.
    OvObject *a = make_class("A", {});
    OvObject *slots = slots_tuple({S("__dict__")});
    EXPECT_EQ(make_class("C", {a}, {{"__slots__", slots}}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__dict__ slot disallowed: we already got one");
    Ov_DECREF(slots);
    slots = slots_tuple({S("__weakref__")});
    EXPECT_EQ(make_class("C", {a}, {{"__slots__", slots}}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "__weakref__ slot disallowed: either we already got one, or __itemsize__ != 0");
    // Slots that are no sequence.
    EXPECT_EQ(make_class("C", {}, {{"__slots__", one}}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "'int' object is not iterable");
    Ov_DECREF(slots);
    Ov_DECREF(a);
    Ov_DECREF(one);
}

TEST_F(Classes, DictPlacementOverVariableSizeBases)
{
    // Behind the items, counted from the end; the fixed part still grows by a pointer.
    OvObject *c = make_class("L", {T(&OvLong_Type)});
    ASSERT_NE(c, nullptr);
    OvTypeObject *t = TP(c);
    EXPECT_EQ(t->tp_dictoffset, -8);
    EXPECT_EQ(t->tp_weaklistoffset, 0);
    EXPECT_EQ(t->tp_basicsize, OvLong_Type.tp_basicsize + 8);
    EXPECT_EQ(t->tp_itemsize, OvLong_Type.tp_itemsize);
    // An instance of three digits, negative (the long constructor is not here yet).
    OvObject *o = t->tp_alloc(t, 3);
    ASSERT_NE(o, nullptr);
    Ov_SIZE(o) = -3;
    OvObject *five = I(5);
    EXPECT_EQ(set_attr(o, "x", five), 0);
    OvObject *v = attr(o, "x");
    EXPECT_EQ(v, five);
    Ov_XDECREF(v);
    // __sizeof__ counts the magnitude of a negative long's size.
    OvObject *sz = callm(o, "__sizeof__");
    ASSERT_NE(sz, nullptr);
    EXPECT_EQ(OvInt_AsLong(sz), (Ov_long)(t->tp_basicsize - Ov_SIZE(o) * t->tp_itemsize));
    Ov_DECREF(sz);
    Ov_DECREF(o);
    Ov_DECREF(five);
    Ov_DECREF(c);
}

TEST_F(Classes, SecondaryBasesBringTheirDict)
{
    OvObject *a = make_class("A", {}, {{"__slots__", Ov_None}});
    // None is no sequence; a tuple of slots makes A dictless.
    EXPECT_EQ(a, nullptr);
    OvErr_Clear();
    OvObject *empty = OvTuple_New(0);
    a = make_class("A", {}, {{"__slots__", empty}});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(TP(a)->tp_dictoffset, 0);
    EXPECT_EQ(TP(a)->tp_weaklistoffset, 0);
    EXPECT_FALSE(TP(a)->tp_flags & Ov_TPFLAGS_HAVE_GC);
    OvObject *b = make_class("B", {});
    OvObject *c = make_class("C", {a, b}, {{"__slots__", empty}});
    ASSERT_NE(c, nullptr);
    EXPECT_NE(TP(c)->tp_dictoffset, 0);
    EXPECT_NE(TP(c)->tp_weaklistoffset, 0);
    Ov_DECREF(c);
    Ov_DECREF(b);
    Ov_DECREF(a);
    Ov_DECREF(empty);
}

// ---- Instances ----

namespace {

// Records what a traversal visits; answers stop_at's position with 7 to end the walk there.
struct Visits {
    std::vector<OvObject *> seen;
    size_t stop_at = (size_t)-1;
};

int record_visit(OvObject *o, void *arg)
{
    Visits *v = (Visits *)arg;
    v->seen.push_back(o);
    return v->seen.size() - 1 == v->stop_at ? 7 : 0;
}

}  // namespace

TEST_F(Classes, TraversalAndClearingReachSlotsDictAndClass)
{
    // A adds the slot a and the dict; B adds the slot b over A.
    OvObject *a_slots = slots_tuple({S("a"), S("__dict__")});
    OvObject *a_cls = make_class("A", {}, {{"__slots__", a_slots}});
    OvObject *b_slot = S("b");
    OvObject *b_cls = make_class("B", {a_cls}, {{"__slots__", b_slot}});
    ASSERT_NE(b_cls, nullptr);
    ASSERT_TRUE(OvType_IS_GC(TP(b_cls)));
    OvObject *o = call(b_cls);
    OvObject *x = S("x value"), *y = S("y value"), *w = S("w value");
    ASSERT_EQ(set_attr(o, "a", x), 0);
    ASSERT_EQ(set_attr(o, "b", y), 0);
    ASSERT_EQ(set_attr(o, "w", w), 0);
    OvObject *dict = *_OvObject_GetDictPtr(o);
    ASSERT_NE(dict, nullptr);

    // The most derived class's slots first, then the dict and the class itself.
    Visits v;
    EXPECT_EQ(Ov_TYPE(o)->tp_traverse(o, record_visit, &v), 0);
    EXPECT_EQ(v.seen, (std::vector<OvObject *>{y, x, dict, b_cls}));
    // A visitor's non-zero answer ends the walk and is returned.
    Visits stop;
    stop.stop_at = 1;
    EXPECT_EQ(Ov_TYPE(o)->tp_traverse(o, record_visit, &stop), 7);
    EXPECT_EQ(stop.seen.size(), 2u);

    // Clearing empties the slots and the dict pointer, and lets go of their values.
    const Ov_ssize_t x_refs = Ov_REFCNT(x), y_refs = Ov_REFCNT(y), w_refs = Ov_REFCNT(w);
    EXPECT_EQ(Ov_TYPE(o)->tp_clear(o), 0);
    EXPECT_EQ(Ov_REFCNT(x), x_refs - 1);
    EXPECT_EQ(Ov_REFCNT(y), y_refs - 1);
    EXPECT_EQ(Ov_REFCNT(w), w_refs - 1);
    EXPECT_EQ(*_OvObject_GetDictPtr(o), nullptr);
    EXPECT_EQ(attr(o, "a"), nullptr);
    EXPECT_EQ(error_text(OvExc_AttributeError), "a");
    Visits after;
    EXPECT_EQ(Ov_TYPE(o)->tp_traverse(o, record_visit, &after), 0);
    EXPECT_EQ(after.seen, (std::vector<OvObject *>{b_cls}));
    Ov_DECREF(o);

    // Over a collected static base: the base's own traversal follows, and the dict the
    // class added is visited before it.
    OvObject *l_cls = make_class("L", {T(&OvList_Type)});
    ASSERT_NE(l_cls, nullptr);
    OvObject *l = call(l_cls);
    ASSERT_EQ(OvList_Append(l, x), 0);
    ASSERT_EQ(set_attr(l, "w", w), 0);
    Visits lv;
    EXPECT_EQ(Ov_TYPE(l)->tp_traverse(l, record_visit, &lv), 0);
    EXPECT_EQ(lv.seen, (std::vector<OvObject *>{*_OvObject_GetDictPtr(l), l_cls, x}));
    EXPECT_EQ(Ov_TYPE(l)->tp_clear(l), 0);
    EXPECT_EQ(OvList_GET_SIZE(l), 0);
    EXPECT_EQ(*_OvObject_GetDictPtr(l), nullptr);
    Ov_DECREF(l);
    Ov_DECREF(l_cls);

    Ov_DECREF(w);
    Ov_DECREF(y);
    Ov_DECREF(x);
    Ov_DECREF(b_cls);
    Ov_DECREF(b_slot);
    Ov_DECREF(a_cls);
    Ov_DECREF(a_slots);
}

TEST_F(Classes, InstanceDictAttribute)
{
    OvObject *c = make_class("C", {});
    OvObject *o = call(c);
    OvObject *d = attr(o, "__dict__");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(OvDict_CheckExact(d));
    EXPECT_EQ(OvDict_Size(d), 0);
    OvObject *one = I(1);
    OvDict_SetItemString(d, "a", one);
    OvObject *a = attr(o, "a");
    EXPECT_EQ(a, one);
    Ov_XDECREF(a);

    // A deleted dict reads as a new empty one.
    EXPECT_EQ(OvObject_SetAttrString(o, "__dict__", nullptr), 0);
    OvObject *d2 = attr(o, "__dict__");
    ASSERT_NE(d2, nullptr);
    EXPECT_NE(d2, d);
    EXPECT_EQ(OvDict_Size(d2), 0);
    Ov_DECREF(d2);
    // Only dicts can be stored.
    EXPECT_EQ(set_attr(o, "__dict__", one), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__dict__ must be set to a dictionary, not a 'int'");
    EXPECT_EQ(set_attr(o, "__dict__", d), 0);
    a = attr(o, "a");
    EXPECT_EQ(a, one);
    Ov_XDECREF(a);

    // The weak list reads None until a reference exists.
    OvObject *w = attr(o, "__weakref__");
    EXPECT_EQ(w, Ov_None);
    Ov_XDECREF(w);
    OvObject *ref = OvWeakref_NewRef(o, nullptr);
    ASSERT_NE(ref, nullptr);
    w = attr(o, "__weakref__");
    EXPECT_EQ(w, ref);
    Ov_XDECREF(w);
    Ov_DECREF(o);
    // The reference dies with the object.
    EXPECT_EQ(OvWeakref_GetObject(ref), Ov_None);
    Ov_DECREF(ref);

    // Dictless instances.
    OvObject *empty = OvTuple_New(0);
    OvObject *s = make_class("S", {}, {{"__slots__", empty}});
    o = call(s);
    EXPECT_EQ(attr(o, "__dict__"), nullptr);
    EXPECT_EQ(error_text(OvExc_AttributeError), "'S' object has no attribute '__dict__'");
    Ov_DECREF(o);
    Ov_DECREF(s);
    Ov_DECREF(empty);
    Ov_DECREF(d);
    Ov_DECREF(one);
    Ov_DECREF(c);
}

TEST_F(Classes, ClassAssignment)
{
    OvObject *a = make_class("A", {}), *b = make_class("B", {});
    OvObject *o = call(a);
    EXPECT_EQ(set_attr(o, "__class__", b), 0);
    EXPECT_EQ(Ov_TYPE(o), TP(b));
    OvObject *cls = attr(o, "__class__");
    EXPECT_EQ(cls, b);
    Ov_XDECREF(cls);

    // Different slots: different layouts.
    OvObject *sa = S("a"), *sb = S("b");
    OvObject *x = make_class("X", {}, {{"__slots__", sa}});
    OvObject *y = make_class("Y", {}, {{"__slots__", sb}});
    OvObject *y2 = make_class("Y2", {}, {{"__slots__", sa}});
    OvObject *ox = call(x);
    EXPECT_EQ(set_attr(ox, "__class__", y), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__class__ assignment: 'X' object layout differs from 'Y'");
    EXPECT_EQ(set_attr(ox, "__class__", y2), 0);
    EXPECT_EQ(set_attr(ox, "__class__", a), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__class__ assignment: 'Y2' object layout differs from 'A'");

    EXPECT_EQ(set_attr(o, "__class__", nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "can't delete __class__ attribute");
    OvObject *one = I(1);
    EXPECT_EQ(set_attr(o, "__class__", one), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__class__ must be set to new-style class, not 'int' object");
    EXPECT_EQ(set_attr(o, "__class__", T(&OvInt_Type)), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__class__ assignment: only for heap types");
    EXPECT_EQ(set_attr(one, "__class__", a), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__class__ assignment: only for heap types");

    // A class over int cannot become a plain class: the deallocators differ in nothing, the
    // layouts do.
    OvObject *i = make_class("I", {T(&OvInt_Type)});
    OvObject *oi = TP(i)->tp_alloc(TP(i), 0);
    EXPECT_EQ(set_attr(oi, "__class__", a), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__class__ assignment: 'I' object layout differs from 'A'");
    Ov_DECREF(oi);
    Ov_DECREF(i);
    Ov_DECREF(one);
    Ov_DECREF(ox);
    Ov_DECREF(x);
    Ov_DECREF(y);
    Ov_DECREF(y2);
    Ov_DECREF(sa);
    Ov_DECREF(sb);
    Ov_DECREF(o);
    Ov_DECREF(a);
    Ov_DECREF(b);
}

TEST_F(Classes, ALongChainOfInstancesDiesWithoutDeepRecursion)
{
    // Each instance holds the next in its one slot; releasing the head would nest one
    // destruction per link without the trashcan.
    OvObject *next_name = S("next");
    OvObject *c = make_class("Link", {}, {{"__slots__", next_name}});
    ASSERT_NE(c, nullptr);
    const Ov_ssize_t class_refs = Ov_REFCNT(c);
    const int n = 200000;
    OvObject *head = call(c);
    ASSERT_NE(head, nullptr);
    for (int i = 1; i < n; i++) {
        OvObject *o = call(c);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(set_attr(o, "next", head), 0);
        Ov_DECREF(head);
        head = o;
    }
    EXPECT_EQ(Ov_REFCNT(c), class_refs + n);
    Ov_DECREF(head);
    // The rest waits on the thread's chain, for the next container deallocator that ends at
    // the outermost level; destroying the chain frees every link.
    EXPECT_NE(_OvThreadState_Current->trash_delete_later, nullptr);
    EXPECT_EQ(_OvThreadState_Current->trash_delete_nesting, 0);
    _OvTrash_thread_destroy_chain();
    EXPECT_EQ(Ov_REFCNT(c), class_refs);
    EXPECT_EQ(_OvThreadState_Current->trash_delete_nesting, 0);
    EXPECT_EQ(_OvThreadState_Current->trash_delete_later, nullptr);
    EXPECT_EQ(_OvTrash_delete_nesting, 0);
    Ov_DECREF(c);
    Ov_DECREF(next_name);
}

TEST_F(Classes, SizeofCountsItems)
{
    OvObject *t = make_class("T", {T(&OvTuple_Type)});
    OvObject *items = tuple({Ov_None, Ov_None, Ov_None});
    OvObject *o = call(t, {items});
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Ov_SIZE(o), 3);
    OvObject *sz = callm(o, "__sizeof__");
    ASSERT_NE(sz, nullptr);
    EXPECT_EQ(OvInt_AsLong(sz), (Ov_long)(TP(t)->tp_basicsize + 3 * TP(t)->tp_itemsize));
    Ov_DECREF(sz);

    // A negative long keeps its sign in the item count: the digits count all the same.
    OvObject *object_sizeof = OvDict_GetItemString(OvBaseObject_Type.tp_dict, "__sizeof__");
    ASSERT_NE(object_sizeof, nullptr);
    OvObject *neg = OvLong_FromLongLong(-(1LL << 40));
    ASSERT_LT(Ov_SIZE(neg), 0);
    const Ov_ssize_t digits = -Ov_SIZE(neg);
    sz = call(object_sizeof, {neg});
    ASSERT_NE(sz, nullptr);
    EXPECT_EQ(OvInt_AsLong(sz), (Ov_long)(OvLong_Type.tp_basicsize + digits * OvLong_Type.tp_itemsize));
    Ov_DECREF(sz);
    Ov_DECREF(neg);
    Ov_DECREF(o);
    Ov_DECREF(items);
    Ov_DECREF(t);
}
