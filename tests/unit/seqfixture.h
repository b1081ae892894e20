// Fixture element types for the tuple, list and slice tests: counted items, a counting
// iterator, and a helper that reads the pending exception's message.
#ifndef HALVET_TEST_SEQFIXTURE_H
#define HALVET_TEST_SEQFIXTURE_H

#include "fixture.h"
#include <functional>
#include <string>

namespace seqfix {

// A plain (uncollected) object carrying a number; its release is counted and may run a hook.
struct ItemObject {
    OvObject_HEAD
    int value;
};

inline int item_deallocs = 0;
inline std::function<void(ItemObject *)> on_item_dealloc;

inline void item_dealloc(OvObject *o)
{
    item_deallocs++;
    if (on_item_dealloc)
        on_item_dealloc((ItemObject *)o);
    OvObject_Free(o);
}

inline OvObject *item_repr(OvObject *o)
{
    return OvString_FromFormat("<%d>", ((ItemObject *)o)->value);
}

inline Ov_long item_hash(OvObject *o) { return ((ItemObject *)o)->value; }

// Items compare by value; every call is counted. Other operands: NotImplemented.
inline int item_compares = 0;
inline OvObject *item_richcompare(OvObject *v, OvObject *w, int op)
{
    if (Ov_TYPE(v)->tp_richcompare != item_richcompare ||
        Ov_TYPE(w)->tp_richcompare != item_richcompare)
        Ov_RETURN_NOTIMPLEMENTED;
    item_compares++;
    int a = ((ItemObject *)v)->value, b = ((ItemObject *)w)->value;
    bool r = op == Ov_LT ? a < b : op == Ov_LE ? a <= b : op == Ov_EQ ? a == b
           : op == Ov_NE ? a != b : op == Ov_GT ? a > b : a >= b;
    return OvBool_FromLong(r);
}

inline OvTypeObject Item_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "item",
    .tp_basicsize = sizeof(ItemObject),
    .tp_itemsize = 0,
    .tp_dealloc = item_dealloc,
    .tp_repr = item_repr,
    .tp_hash = item_hash,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_richcompare = item_richcompare,
};

inline OvObject *new_item(int value)
{
    ItemObject *o = (ItemObject *)_OvObject_New(&Item_Type);
    o->value = value;
    return (OvObject *)o;
}

inline int value_of(OvObject *o) { return ((ItemObject *)o)->value; }

// An iterator producing items 0..limit-1 without a length; with fail_after >= 0 it raises
// ValueError once that many items were produced.
struct IterObject {
    OvObject_HEAD
    int next;
    int limit;
    int fail_after;
};

inline OvObject *iter_self(OvObject *o)
{
    Ov_INCREF(o);
    return o;
}

inline OvObject *iter_next(OvObject *o)
{
    IterObject *it = (IterObject *)o;
    if (it->fail_after >= 0 && it->next == it->fail_after) {
        OvErr_SetString(OvExc_ValueError, "iterator broke");
        return nullptr;
    }
    if (it->next >= it->limit)
        return nullptr;
    return new_item(it->next++);
}

inline void iter_dealloc(OvObject *o) { OvObject_Free(o); }

inline OvTypeObject Iter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "counter",
    .tp_basicsize = sizeof(IterObject),
    .tp_itemsize = 0,
    .tp_dealloc = iter_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_iter = iter_self,
    .tp_iternext = iter_next,
};

inline OvObject *new_iter(int limit, int fail_after = -1)
{
    IterObject *o = (IterObject *)_OvObject_New(&Iter_Type);
    o->next = 0;
    o->limit = limit;
    o->fail_after = fail_after;
    return (OvObject *)o;
}

// Fetches and clears the pending exception; checks its class; returns its message.
inline std::string take_error(OvObject *expected_type)
{
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, expected_type);
    std::string msg = v != nullptr && OvString_Check(v) ? std::string(OvString_AS_STRING(v))
                                                        : std::string("<no message>");
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
    return msg;
}

// A list of items with the given values.
inline OvObject *make_list(std::initializer_list<int> values)
{
    OvObject *l = OvList_New(0);
    for (int v : values) {
        OvObject *it = new_item(v);
        OvList_Append(l, it);
        Ov_DECREF(it);
    }
    return l;
}

inline std::vector<int> values_of_list(OvObject *l)
{
    std::vector<int> out;
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(l); i++)
        out.push_back(value_of(OvList_GET_ITEM(l, i)));
    return out;
}

// Calls the method `name` of o's type's method table with the arguments in `args` (a tuple;
// NULL for no arguments), by the method's calling convention.
inline OvObject *call_method(OvObject *o, const char *name, OvObject *args = nullptr)
{
    for (OvMethodDef *m = Ov_TYPE(o)->tp_methods; m != nullptr && m->ml_name != nullptr; m++) {
        if (strcmp(m->ml_name, name) != 0)
            continue;
        if (m->ml_flags & METH_NOARGS)
            return m->ml_meth(o, nullptr);
        if (m->ml_flags & METH_O)
            return m->ml_meth(o, OvTuple_GET_ITEM(args, 0));
        OvObject *empty = nullptr;
        if (args == nullptr)
            args = empty = OvTuple_New(0);
        OvObject *r = m->ml_meth(o, args);
        Ov_XDECREF(empty);
        return r;
    }
    ADD_FAILURE() << "no method " << name;
    return nullptr;
}

// A new int, or a tuple of new ints.
inline OvObject *I(Ov_long v) { return OvInt_FromLong(v); }
inline OvObject *ints(std::initializer_list<Ov_long> values)
{
    OvObject *t = OvTuple_New((Ov_ssize_t)values.size());
    Ov_ssize_t i = 0;
    for (Ov_long v : values)
        OvTuple_SET_ITEM(t, i++, OvInt_FromLong(v));
    return t;
}
inline OvObject *int_list(std::initializer_list<Ov_long> values)
{
    OvObject *t = ints(values);
    OvObject *l = OvSequence_List(t);
    Ov_DECREF(t);
    return l;
}

// The repr of o as text ("<error>" on failure, the error cleared).
inline std::string repr_of(OvObject *o)
{
    OvObject *r = Ov_TYPE(o)->tp_repr(o);
    if (r == nullptr) {
        OvErr_Clear();
        return "<error>";
    }
    std::string s(OvString_AS_STRING(r), (size_t)OvString_GET_SIZE(r));
    Ov_DECREF(r);
    return s;
}

// What tp_print writes.
inline std::string print_of(OvObject *o)
{
    FILE *f = tmpfile();
    int rc = Ov_TYPE(o)->tp_print(o, f, 0);
    EXPECT_EQ(rc, 0);
    std::string out;
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back((char)c);
    fclose(f);
    return out;
}

inline Ov_long int_value(OvObject *o)
{
    Ov_long v = OvInt_AsLong(o);
    Ov_DECREF(o);
    return v;
}

class SeqTest : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        item_deallocs = 0;
        item_compares = 0;
        on_item_dealloc = nullptr;
    }
    void TearDown() override
    {
        on_item_dealloc = nullptr;
        OvTest::TearDown();
    }
};

}  // namespace seqfix

#endif
