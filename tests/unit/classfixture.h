// Fixture for the tests of classes: classes are made by calling `type`, and their special
// methods come from the method table of a static fixture base, `Fix`. Its methods f0..f15
// are method descriptors that bind like functions; each records its calls and returns what
// the test configured for it (by default, its argument tuple).
#ifndef HALVET_TEST_CLASSFIXTURE_H
#define HALVET_TEST_CLASSFIXTURE_H

#include "fixture.h"
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace clsfix {

constexpr int kMethods = 16;

// One recorded call: the bound object (borrowed, compared only: a record must not keep an
// object alive), the argument tuple and the keyword dict (owned).
struct Call {
    int index;
    OvObject *self;
    OvObject *args;
    OvObject *kwds;
};

struct State {
    OvObject *result[kMethods] = {};      // owned; handed out as new references
    OvObject *error_type[kMethods] = {};  // raise this instead, with error_text
    const char *error_text[kMethods] = {};
    bool keep_self[kMethods] = {};        // store a reference to self in `kept`
    OvObject *items[kMethods] = {};       // a list: answer items[args[0]], IndexError past it
    std::vector<Call> calls;
    OvObject *kept = nullptr;
};

inline State state;

// Drops the recorded calls (and the references they hold).
inline void forget_calls()
{
    for (Call &c : state.calls) {
        Ov_XDECREF(c.args);
        Ov_XDECREF(c.kwds);
    }
    state.calls.clear();
}

inline void reset_state()
{
    for (int i = 0; i < kMethods; i++) {
        Ov_CLEAR(state.result[i]);
        state.error_type[i] = nullptr;
        state.error_text[i] = nullptr;
        state.keep_self[i] = false;
        Ov_CLEAR(state.items[i]);
    }
    forget_calls();
    Ov_CLEAR(state.kept);
}

template <int I>
OvObject *fixture_method(OvObject *self, OvObject *args, OvObject *kwds)
{
    Ov_XINCREF(args);
    Ov_XINCREF(kwds);
    state.calls.push_back({I, self, args, kwds});
    if (state.keep_self[I]) {
        Ov_INCREF(self);
        Ov_XDECREF(state.kept);
        state.kept = self;
    }
    if (state.error_type[I] != nullptr) {
        OvErr_SetString(state.error_type[I], state.error_text[I]);
        return nullptr;
    }
    if (state.items[I] != nullptr) {
        Ov_ssize_t i = OvTuple_GET_SIZE(args) > 0 ? OvInt_AsSsize_t(OvTuple_GET_ITEM(args, 0)) : -1;
        if (i < 0 || i >= OvList_GET_SIZE(state.items[I])) {
            OvErr_SetString(OvExc_IndexError, "index out of range");
            return nullptr;
        }
        OvObject *item = OvList_GET_ITEM(state.items[I], i);
        Ov_INCREF(item);
        return item;
    }
    OvObject *r = state.result[I] != nullptr ? state.result[I] : args;
    Ov_INCREF(r);
    return r;
}

#define CLSFIX_M(I) \
    {"f" #I, (OvCFunction)(void *)fixture_method<I>, METH_VARARGS | METH_KEYWORDS, nullptr}

inline OvMethodDef fix_methods[] = {
    CLSFIX_M(0),  CLSFIX_M(1),  CLSFIX_M(2),  CLSFIX_M(3),  CLSFIX_M(4),  CLSFIX_M(5),
    CLSFIX_M(6),  CLSFIX_M(7),  CLSFIX_M(8),  CLSFIX_M(9),  CLSFIX_M(10), CLSFIX_M(11),
    CLSFIX_M(12), CLSFIX_M(13), CLSFIX_M(14), CLSFIX_M(15), {nullptr, nullptr, 0, nullptr},
};

#undef CLSFIX_M

// The static base: no instance variables of its own, so it mixes with any other base.
inline OvTypeObject Fix_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "Fix",
    .tp_basicsize = sizeof(OvObject),
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_methods = fix_methods,
};

}  // namespace clsfix

class ClassTest : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        // Instances of classes over Fix are made as object makes them.
        if (clsfix::Fix_Type.tp_new == nullptr)
            clsfix::Fix_Type.tp_new = OvBaseObject_Type.tp_new;
        ASSERT_EQ(OvType_Ready(&clsfix::Fix_Type), 0);
        clsfix::reset_state();
    }

    void TearDown() override
    {
        clsfix::reset_state();
        OvTest::TearDown();
    }

    static OvObject *T(OvTypeObject *t) { return (OvObject *)t; }
    static OvTypeObject *TP(OvObject *o) { return (OvTypeObject *)o; }

    // The method descriptor fI of the fixture base (borrowed).
    static OvObject *F(int i)
    {
        std::string name = "f" + std::to_string(i);
        OvObject *d = OvDict_GetItemString(clsfix::Fix_Type.tp_dict, name.c_str());
        EXPECT_NE(d, nullptr);
        return d;
    }

    // What fI returns from now on (reference stolen), or the error it raises.
    static void returns(int i, OvObject *value)
    {
        Ov_XDECREF(clsfix::state.result[i]);
        clsfix::state.result[i] = value;
    }
    static void raises(int i, OvObject *type, const char *text)
    {
        clsfix::state.error_type[i] = type;
        clsfix::state.error_text[i] = text;
    }
    // fI answers items[i] for an index i, and IndexError past the end (items stolen).
    static void serves(int i, OvObject *items)
    {
        Ov_XDECREF(clsfix::state.items[i]);
        clsfix::state.items[i] = items;
    }
    static size_t calls() { return clsfix::state.calls.size(); }
    // How many calls fI received.
    static int calls_of(int i)
    {
        int n = 0;
        for (const clsfix::Call &c : clsfix::state.calls)
            n += c.index == i;
        return n;
    }
    static const clsfix::Call &last_call() { return clsfix::state.calls.back(); }

    // A new tuple of borrowed items.
    static OvObject *tuple(std::initializer_list<OvObject *> items)
    {
        OvObject *t = OvTuple_New((Ov_ssize_t)items.size());
        Ov_ssize_t i = 0;
        for (OvObject *o : items) {
            Ov_INCREF(o);
            OvTuple_SET_ITEM(t, i++, o);
        }
        return t;
    }

    // callable(*args): new reference or null.
    static OvObject *call(OvObject *callable, std::initializer_list<OvObject *> args = {},
                          OvObject *kwds = nullptr)
    {
        OvObject *t = tuple(args);
        OvObject *r = OvObject_Call(callable, t, kwds);
        Ov_DECREF(t);
        return r;
    }

    // o.name(*args): new reference or null.
    static OvObject *callm(OvObject *o, const char *name, std::initializer_list<OvObject *> args = {})
    {
        OvObject *m = OvObject_GetAttrString(o, name);
        if (m == nullptr)
            return nullptr;
        OvObject *r = call(m, args);
        Ov_DECREF(m);
        return r;
    }

    // type(name, bases, {items}) with borrowed values; new reference or null.
    static OvObject *make_class(const char *name, std::initializer_list<OvObject *> bases,
                                std::initializer_list<std::pair<const char *, OvObject *>> items = {},
                                OvTypeObject *meta = &OvType_Type)
    {
        OvObject *n = OvString_FromString(name);
        OvObject *b = tuple(bases);
        OvObject *d = OvDict_New();
        for (auto &kv : items)
            OvDict_SetItemString(d, kv.first, kv.second);
        OvObject *args = OvTuple_Pack(3, n, b, d);
        Ov_DECREF(n);
        Ov_DECREF(b);
        Ov_DECREF(d);
        OvObject *r = OvObject_Call((OvObject *)meta, args, nullptr);
        Ov_DECREF(args);
        return r;
    }

    // A class over Fix (and object) with the given dict.
    static OvObject *fix_class(const char *name,
                               std::initializer_list<std::pair<const char *, OvObject *>> items = {})
    {
        return make_class(name, {(OvObject *)&clsfix::Fix_Type}, items);
    }

    static OvObject *S(const char *text) { return OvString_FromString(text); }
    static OvObject *I(Ov_long v) { return OvInt_FromLong(v); }

    // repr(o) as text (the result released); "<null>" with the error left pending.
    static std::string repr_of(OvObject *o)
    {
        OvObject *r = OvObject_Repr(o);
        if (r == nullptr)
            return "<null>";
        return take_text(r);
    }

    // The attribute as a new reference, or null.
    static OvObject *attr(OvObject *o, const char *name) { return OvObject_GetAttrString(o, name); }
    static int set_attr(OvObject *o, const char *name, OvObject *v)
    {
        return OvObject_SetAttrString(o, name, v);
    }
};

#endif
