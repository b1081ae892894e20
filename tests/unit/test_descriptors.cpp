// Descriptors built from a type's tables: binding, direct calls, checks and text forms.
#include <string>
#include "fixture.h"

namespace {

// Builds a small type T by hand, with one method table, one member table and one getset table, and
// makes descriptors from single rows of them. The tests then call the descriptors' type slots
// directly (get, set, call and repr) instead of going through attribute lookup, so each check and
// message belongs to the descriptor itself. Tests pick rows by index, so the order of the tables
// matters. The fixture supplies instances of T, whose x field owns a reference that the type's
// dealloc drops.
struct TObject {
    OvObject_HEAD
    OvObject *x;
    int n;
};

// Hands back the argument tuple itself, with a new reference, so a test can see exactly which
// arguments the descriptor passed on.
OvObject *t_echo(OvObject *self, OvObject *args)
{
    Ov_INCREF(args);
    return args;
}

// METH_CLASS in the table makes the first parameter the class rather than an instance.
OvObject *t_klass(OvObject *cls, OvObject *)
{
    Ov_INCREF(cls);
    return cls;
}

OvObject *t_get_ro(OvObject *, void *) { return OvInt_FromLong(7); }

// The tests use row 0 for the plain method and row 1 for the class method; add new rows after
// them.
OvMethodDef t_methods[] = {
    {"echo", t_echo, METH_VARARGS, "echo(...) -> args"},
    {"klass", t_klass, METH_NOARGS | METH_CLASS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
OvMemberDef t_members[] = {
    {"x", T_OBJECT, offsetof(TObject, x), 0, "the x field"},
    {nullptr, 0, 0, 0, nullptr},
};
// Row 0 has a getter and no setter. Row 1 has neither, and the test uses it for a failing read.
OvGetSetDef t_getsets[] = {
    {"ro", t_get_ro, nullptr, nullptr, nullptr},
    {"wo", nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// x may be null when it was never set, hence the X form of the release.
void t_dealloc(OvObject *o)
{
    Ov_XDECREF(((TObject *)o)->x);
    OvObject_Free(o);
}

OvTypeObject T_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "T",
    .tp_basicsize = sizeof(TObject),
    .tp_itemsize = 0,
    .tp_dealloc = t_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

class Descriptors : public OvTest {
protected:
    // The text is copied before the release, since the str may die with it.
    std::string repr(OvObject *o)
    {
        OvObject *r = Ov_TYPE(o)->tp_repr(o);
        std::string s = OvString_AS_STRING(r);
        Ov_DECREF(r);
        return s;
    }
    // x has to be null from the start: the member descriptor reads it, and t_dealloc releases
    // whatever it holds.
    OvObject *new_t()
    {
        TObject *t = (TObject *)_OvObject_New(&T_Type);
        t->x = nullptr;
        t->n = 0;
        return (OvObject *)t;
    }
};

}  // namespace

TEST_F(Descriptors, MethodDescriptor)
{
    OvObject *d = OvDescr_NewMethod(&T_Type, &t_methods[0]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(repr(d), "<method 'echo' of 'T' objects>");
    // Through the class: the descriptor itself.
    OvObject *same = Ov_TYPE(d)->tp_descr_get(d, nullptr, (OvObject *)&T_Type);
    EXPECT_EQ(same, d);
    Ov_DECREF(same);

    // Bound to an instance: a built-in method.
    OvObject *t = new_t();
    OvObject *bound = Ov_TYPE(d)->tp_descr_get(d, t, (OvObject *)&T_Type);
    ASSERT_NE(bound, nullptr);
    EXPECT_TRUE(OvCFunction_Check(bound));
    EXPECT_EQ(OvCFunction_GetSelf(bound), t);
    Ov_DECREF(bound);

    // Called directly: the first argument is self, the rest are passed on.
    OvObject *one = OvInt_FromLong(1);
    // t becomes self and is taken off the front, so echo receives (1, 1) and the result has size
    // 2, not 3.
    OvObject *args = OvTuple_Pack(3, t, one, one);
    OvObject *r = Ov_TYPE(d)->tp_call(d, args, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvTuple_GET_SIZE(r), 2);
    Ov_DECREF(r);
    Ov_DECREF(args);

    OvObject *empty = OvTuple_New(0);
    EXPECT_EQ(Ov_TYPE(d)->tp_call(d, empty, nullptr), nullptr);
    EXPECT_EQ(error_text(), "descriptor 'echo' of 'T' object needs an argument");
    // An int stands where self should be. Calling and binding both check the type, but each with
    // its own message.
    args = OvTuple_Pack(2, one, one);
    EXPECT_EQ(Ov_TYPE(d)->tp_call(d, args, nullptr), nullptr);
    EXPECT_EQ(error_text(), "descriptor 'echo' requires a 'T' object but received a 'int'");
    EXPECT_EQ(Ov_TYPE(d)->tp_descr_get(d, one, nullptr), nullptr);
    EXPECT_EQ(error_text(), "descriptor 'echo' for 'T' objects doesn't apply to 'int' object");
    Ov_DECREF(args);
    Ov_DECREF(empty);
    Ov_DECREF(one);
    Ov_DECREF(t);
    Ov_DECREF(d);
}

TEST_F(Descriptors, ClassMethodDescriptor)
{
    OvObject *d = OvDescr_NewClassMethod(&T_Type, &t_methods[1]);
    OvObject *t = new_t();
    // Through an instance it binds to the instance's type.
    OvObject *bound = Ov_TYPE(d)->tp_descr_get(d, t, nullptr);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(OvCFunction_GetSelf(bound), (OvObject *)&T_Type);
    Ov_DECREF(bound);
    // The next three calls pass no instance and fail in turn: no type either, a second argument
    // that is not a type, and a type that is not T or derived from it.
    EXPECT_EQ(Ov_TYPE(d)->tp_descr_get(d, nullptr, nullptr), nullptr);
    EXPECT_EQ(error_text(), "descriptor 'klass' for type 'T' needs either an object or a type");
    OvObject *one = OvInt_FromLong(1);
    EXPECT_EQ(Ov_TYPE(d)->tp_descr_get(d, nullptr, one), nullptr);
    EXPECT_EQ(error_text(), "descriptor 'klass' for type 'T' needs a type, not a 'int' as arg 2");
    EXPECT_EQ(Ov_TYPE(d)->tp_descr_get(d, nullptr, (OvObject *)&OvInt_Type), nullptr);
    EXPECT_EQ(error_text(), "descriptor 'klass' for type 'T' doesn't apply to type 'int'");

    // A direct call takes the class from the first argument and makes the same two checks, first
    // that it is a type and then that it is a subtype of T.
    OvObject *args = OvTuple_Pack(1, one);
    EXPECT_EQ(Ov_TYPE(d)->tp_call(d, args, nullptr), nullptr);
    EXPECT_EQ(error_text(), "descriptor 'klass' requires a type but received a 'int'");
    Ov_DECREF(args);
    args = OvTuple_Pack(1, (OvObject *)&OvInt_Type);
    EXPECT_EQ(Ov_TYPE(d)->tp_call(d, args, nullptr), nullptr);
    EXPECT_EQ(error_text(), "descriptor 'klass' requires a subtype of 'T' but received 'int");
    Ov_DECREF(args);
    Ov_DECREF(one);
    Ov_DECREF(t);
    Ov_DECREF(d);
}

TEST_F(Descriptors, MemberAndAttributeDescriptors)
{
    OvObject *m = OvDescr_NewMember(&T_Type, &t_members[0]);
    EXPECT_EQ(repr(m), "<member 'x' of 'T' objects>");
    EXPECT_NE(Ov_TYPE(m)->tp_descr_set, nullptr);  // a data descriptor
    OvObject *t = new_t();
    // x is still null here, and a T_OBJECT member reads null as None rather than failing.
    OvObject *v = Ov_TYPE(m)->tp_descr_get(m, t, nullptr);
    EXPECT_EQ(v, Ov_None);
    Ov_DECREF(v);
    OvObject *one = OvInt_FromLong(1);
    // The set stores one with a reference of its own, so the test's release of one and the release
    // of x in t_dealloc both balance.
    EXPECT_EQ(Ov_TYPE(m)->tp_descr_set(m, t, one), 0);
    EXPECT_EQ(((TObject *)t)->x, one);
    EXPECT_EQ(Ov_TYPE(m)->tp_descr_get(m, one, nullptr), nullptr);
    EXPECT_EQ(error_text(), "descriptor 'x' for 'T' objects doesn't apply to 'int' object");
    // The set slot checks the object's type before it writes; an int has no x field at that
    // offset.
    EXPECT_EQ(Ov_TYPE(m)->tp_descr_set(m, one, one), -1);
    EXPECT_EQ(error_text(), "descriptor 'x' for 'T' objects doesn't apply to 'int' object");

    OvObject *ro = OvDescr_NewGetSet(&T_Type, &t_getsets[0]);
    OvObject *wo = OvDescr_NewGetSet(&T_Type, &t_getsets[1]);
    EXPECT_EQ(repr(ro), "<attribute 'ro' of 'T' objects>");
    v = Ov_TYPE(ro)->tp_descr_get(ro, t, nullptr);
    EXPECT_EQ(OvInt_AsLong(v), 7);
    Ov_DECREF(v);
    // A missing setter gives -1 and a missing getter gives null, each with an error that names the
    // attribute.
    EXPECT_EQ(Ov_TYPE(ro)->tp_descr_set(ro, t, one), -1);
    EXPECT_EQ(error_text(), "attribute 'ro' of 'T' objects is not writable");
    EXPECT_EQ(Ov_TYPE(wo)->tp_descr_get(wo, t, nullptr), nullptr);
    EXPECT_EQ(error_text(), "attribute 'wo' of 'T' objects is not readable");

    // A name that is no str shows as "?".
    OvDescrObject *dm = (OvDescrObject *)m;
    // The real name is kept aside without a new reference and put back before m is released, so
    // that m drops its own name and not the int, which is released here.
    OvObject *name = dm->d_name;
    dm->d_name = OvInt_FromLong(3);
    EXPECT_EQ(repr(m), "<member '?' of 'T' objects>");
    Ov_DECREF(dm->d_name);
    dm->d_name = name;

    Ov_DECREF(wo);
    Ov_DECREF(ro);
    Ov_DECREF(one);
    Ov_DECREF(t);
    Ov_DECREF(m);
}
