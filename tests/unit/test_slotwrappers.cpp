// The special-method table, the slot-wrapper descriptors readying puts in a type's dict, each
// wrapper family's argument checks and results, `__new__`, the slot upkeep of classes, and
// readying the core types while their own types are not ready yet.
#include "typefixture.h"
#include "internal/typeslots.h"
#include <set>

using namespace typefix;

namespace {

// Adds nothing to OvTest. What the tests share is kept at file level instead: the record variables
// and Probe_Type outlive each test, so a test clears the records itself before it counts calls.
class SlotWrappers : public OvTest {};

// A probe object whose slots record how they were called.
struct Probe {
    // The header must stay first, because the slots and tests cast freely between Probe * and
    // OvObject *. The one field after it drives the length, truth and hash slots, so setting it to
    // 3 gives 3, true and 3.
    OvObject_HEAD
    Ov_ssize_t length;
};

// The recorders store these pointers without taking a reference. They keep no argument alive, and
// reset can overwrite them without releasing anything.
OvObject *last_a = nullptr;
OvObject *last_b = nullptr;
OvObject *last_c = nullptr;
Ov_ssize_t last_i = 0, last_j = 0;
int last_op = -1;
int probe_calls = 0;

// Call this before a group of checks so that a value left by an earlier call cannot pass for a new
// one. last_op goes back to -1 because 0 is a real operation code, the one __lt__ passes.
void reset()
{
    last_a = last_b = last_c = nullptr;
    last_i = last_j = 0;
    last_op = -1;
    probe_calls = 0;
}

// Records its arguments in the order the slot received them, which is how a test sees that a
// reflected wrapper swapped its operands. The caller gets a new reference to None, so slots that
// return an int have to drop it.
OvObject *record2(OvObject *a, OvObject *b)
{
    probe_calls++;
    last_a = a;
    last_b = b;
    Ov_RETURN_NONE;
}
// Behaves as record2 but has its own address. The tests tell by function pointer which slot was
// filled or chosen, so concatenation must not share record2 with nb_add.
OvObject *record2_other(OvObject *a, OvObject *b) { return record2(a, b); }
// Only the three-argument recorders write last_c. A call that goes straight to record2 leaves the
// previous third argument in place, so reset first if last_c matters.
OvObject *record3(OvObject *a, OvObject *b, OvObject *c)
{
    last_c = c;
    return record2(a, b);
}
OvObject *record1(OvObject *a) { return record2(a, nullptr); }
// Returns the field as it is, without a range check. The integer tests depend on that to send -1
// and a value above 32 bits through the wrapper.
Ov_ssize_t probe_length(OvObject *o) { return ((Probe *)o)->length; }
int probe_truth(OvObject *o) { return ((Probe *)o)->length != 0 ? 1 : 0; }
Ov_long probe_hash(OvObject *o) { return (Ov_long)((Probe *)o)->length; }
// Serves as both sq_item and sq_repeat. last_i holds the number after the wrapper has dealt with
// it, so a negative index that was adjusted shows up here as its adjusted value.
OvObject *probe_item(OvObject *o, Ov_ssize_t i)
{
    probe_calls++;
    last_a = o;
    last_i = i;
    Ov_RETURN_NONE;
}
OvObject *probe_slice(OvObject *o, Ov_ssize_t i, Ov_ssize_t j)
{
    last_j = j;
    return probe_item(o, i);
}
// Stores the assigned value in last_b, unlike probe_ass_sub, which keeps the key there and the
// value in last_c. A null v stands for deletion.
int probe_ass_item(OvObject *o, Ov_ssize_t i, OvObject *v)
{
    probe_item(o, i);
    // probe_item returned a new reference to None, which an int result cannot pass on. Dropping it
    // here keeps the count of None level.
    Ov_DECREF(Ov_None);
    last_b = v;
    return 0;
}
int probe_ass_slice(OvObject *o, Ov_ssize_t i, Ov_ssize_t j, OvObject *v)
{
    last_j = j;
    return probe_ass_item(o, i, v);
}
// Compares by identity, so None is contained and any other object is not. That gives the wrapper
// test one true and one false answer without setting up contents.
int probe_contains(OvObject *, OvObject *v) { return v == Ov_None; }
int probe_ass_sub(OvObject *o, OvObject *k, OvObject *v)
{
    probe_calls++;
    last_a = o;
    last_b = k;
    last_c = v;
    return 0;
}
OvObject *probe_richcompare(OvObject *a, OvObject *b, int op)
{
    last_op = op;
    return record2(a, b);
}
// Returns -1 with no exception pending. The wrapper must therefore treat it as an ordinary "less
// than" result and not as an error.
int probe_compare(OvObject *a, OvObject *b)
{
    record2(a, b);
    Ov_DECREF(Ov_None);
    return -1;
}
// Returns null without setting an exception, the slot-level way to say that the iteration is over.
// The wrapper for next has to supply StopIteration itself.
OvObject *probe_next(OvObject *) { return nullptr; }
OvObject *probe_descr_get(OvObject *self, OvObject *obj, OvObject *type) { return record3(self, obj, type); }
int probe_descr_set(OvObject *self, OvObject *obj, OvObject *value)
{
    record3(self, obj, value);
    Ov_DECREF(Ov_None);
    return 0;
}
int probe_setattro(OvObject *o, OvObject *name, OvObject *value)
{
    record3(o, name, value);
    Ov_DECREF(Ov_None);
    return 0;
}
// Same effect as probe_setattro under another address, so a type using it counts as having its own
// attribute store. Because it still records, a call that slipped past the wrapper's refusal would
// show in probe_calls.
int other_setattro(OvObject *o, OvObject *name, OvObject *value) { return probe_setattro(o, name, value); }
OvObject *probe_call(OvObject *self, OvObject *args, OvObject *kwds) { return record3(self, args, kwds); }
int probe_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    record3(self, args, kwds);
    Ov_DECREF(Ov_None);
    return 0;
}
// Coercion replaces both operands by None.
int probe_coerce(OvObject **a, OvObject **b)
{
    // Each out-parameter must own a reference, so None is counted twice, once for each operand.
    // The operands being replaced are not released here.
    Ov_INCREF(Ov_None);
    *a = Ov_None;
    Ov_INCREF(Ov_None);
    *b = Ov_None;
    return 0;
}
// Allocates from the type it is given and not from Probe_Type, so constructing through a subtype
// yields an instance of that subtype. It keeps the arguments it received so that a test can see
// what the __new__ function passed on.
OvObject *probe_new(OvTypeObject *t, OvObject *args, OvObject *kwds)
{
    last_b = args;
    last_c = kwds;
    return OvType_GenericAlloc(t, 0);
}
// Differs from probe_new by address, which is what marks a type as having a constructor of its
// own.
OvObject *other_new(OvTypeObject *t, OvObject *, OvObject *) { return OvType_GenericAlloc(t, 0); }

// Members not named here are null, and readying exposes nothing for them. Leaving out
// multiplication is deliberate input for the tests: __mul__ and __rmul__ then have to come from
// sq_repeat.
OvNumberMethods probe_number = {
    .nb_add = record2,
    .nb_subtract = record2,
    .nb_power = record3,
    .nb_negative = record1,
    .nb_nonzero = probe_truth,
    .nb_coerce = probe_coerce,
    .nb_inplace_add = record2,
};
// Several names here compete with the other two tables. sq_length and sq_item lose to mp_length
// and mp_subscript, and sq_concat loses to nb_add, since those rows come earlier in the slot
// table.
OvSequenceMethods probe_sequence = {
    .sq_length = probe_length,
    .sq_concat = record2_other,
    .sq_repeat = probe_item,
    .sq_item = probe_item,
    .sq_slice = probe_slice,
    .sq_ass_item = probe_ass_item,
    .sq_ass_slice = probe_ass_slice,
    .sq_contains = probe_contains,
};
OvMappingMethods probe_mapping = {
    .mp_length = probe_length,
    .mp_subscript = record2,
    .mp_ass_subscript = probe_ass_sub,
};

// Built by a lambda during static initialisation and readied later by the tests. CHECKTYPES is not
// among the flags passed, so the binary wrappers must check the operand themselves. tp_iter is not
// set, which is why __iter__ is expected to be missing.
OvTypeObject Probe_Type = [] {
    OvTypeObject t = static_type("probe", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE, sizeof(Probe));
    t.tp_compare = probe_compare;
    t.tp_as_number = &probe_number;
    t.tp_as_sequence = &probe_sequence;
    t.tp_as_mapping = &probe_mapping;
    t.tp_hash = probe_hash;
    t.tp_call = probe_call;
    t.tp_setattro = probe_setattro;
    t.tp_richcompare = probe_richcompare;
    t.tp_iternext = probe_next;
    t.tp_descr_get = probe_descr_get;
    t.tp_descr_set = probe_descr_set;
    t.tp_init = probe_init;
    t.tp_new = probe_new;
    return t;
}();

Probe *new_probe(Ov_ssize_t length = 3)
{
    // Readying is repeated on each call, so a type that is already ready must return 0 again.
    // EXPECT is used because the fatal ASSERT macros cannot appear in a function that returns a
    // value.
    EXPECT_EQ(OvType_Ready(&Probe_Type), 0);
    Probe *p = (Probe *)OvType_GenericAlloc(&Probe_Type, 0);
    p->length = length;
    return p;
}

// Looks only in the type's own dict, not in its bases, so an inherited name comes back null. The
// result is borrowed and callers must not release it. The type needs its dict, normally from
// readying, before the call.
OvObject *lookup(OvTypeObject *t, const char *name)
{
    return OvDict_GetItemString(t->tp_dict, name);
}

// type.name(self, *args) through the slot-wrapper descriptor.
OvObject *call_descr(OvTypeObject *t, const char *name, OvObject *self,
                     std::vector<OvObject *> args = {}, OvObject *kwds = nullptr)
{
    OvObject *descr = lookup(t, name);
    EXPECT_NE(descr, nullptr) << name;
    if (descr == nullptr)
        return nullptr;
    // The tuple has one extra place at the front for self. With one argument, __add__ is called
    // with (self, other), while the counts in the wrappers' error messages leave self out.
    OvObject *tuple = OvTuple_New((Ov_ssize_t)args.size() + 1);
    // OvTuple_SET_ITEM takes over a reference, so each item is counted first. Releasing the tuple
    // after the call then returns exactly these counts, and the caller keeps its own.
    Ov_INCREF(self);
    OvTuple_SET_ITEM(tuple, 0, self);
    for (size_t i = 0; i < args.size(); i++) {
        Ov_INCREF(args[i]);
        OvTuple_SET_ITEM(tuple, (Ov_ssize_t)i + 1, args[i]);
    }
    // A failed call gives null with the exception still pending, which the caller must collect. On
    // success the caller owns the result.
    OvObject *res = OvObject_Call(descr, tuple, kwds);
    Ov_DECREF(tuple);
    return res;
}

// Expects a None result and releases it.
void expect_none(OvObject *r)
{
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
}

// Calls the type's own repr slot directly, so a missing or wrong tp_repr is not hidden by a
// generic path. The text is copied into the std::string before the string object that holds it is
// released.
std::string repr_of(OvObject *o)
{
    OvObject *r = Ov_TYPE(o)->tp_repr(o);
    EXPECT_NE(r, nullptr);
    std::string s = r != nullptr ? OvString_AS_STRING(r) : "";
    Ov_XDECREF(r);
    return s;
}

OvObject *I(Ov_long v) { return OvInt_FromLong(v); }

}  // namespace

// ---- The table ----

TEST_F(SlotWrappers, TableHasItsEntriesInSlotOrder)
{
    EXPECT_EQ(_OvSlotDefs_Count, 105);
    // The row after the last counted one is a terminator with a null name. It is not part of the
    // count, so loops over the table may stop at either mark.
    EXPECT_EQ(_OvSlotDefs[_OvSlotDefs_Count].name, nullptr);
    int wrappers = 0;
    for (int i = 0; i < _OvSlotDefs_Count; i++) {
        const OvSlotDef &p = _OvSlotDefs[i];
        if (i > 0) {
            // Equal offsets are allowed because one slot can serve several names, as nb_add does
            // for __add__ and __radd__. Only a decreasing offset breaks the order.
            EXPECT_LE(_OvSlotDefs[i - 1].offset, p.offset) << p.name;
        }
        wrappers += p.wrapper != nullptr;
        // Checks both directions at once: __call__ and __init__ must have flags, and no other row
        // may. These are the two names whose wrappers accept keywords.
        EXPECT_EQ(p.flags != 0, !strcmp(p.name, "__call__") || !strcmp(p.name, "__init__")) << p.name;
        EXPECT_EQ(p.wrapper == nullptr, p.doc == nullptr) << p.name;
    }
    // Rows 0-5, `__getattr__`, `__new__` and `__del__` expose no wrapper.
    EXPECT_EQ(wrappers, 105 - 9);
    // Row numbers are pinned because other tests index the table directly, for example row 88 for
    // __len__ and row 95 for __rmul__. Adding or moving a row means updating all of these
    // together.
    EXPECT_STREQ(_OvSlotDefs[0].name, "__str__");
    EXPECT_EQ(_OvSlotDefs[0].offset, (int)offsetof(OvHeapTypeObject, ht_type.tp_print));
    EXPECT_STREQ(_OvSlotDefs[22].name, "next");
    EXPECT_STREQ(_OvSlotDefs[32].name, "__add__");
    EXPECT_EQ(_OvSlotDefs[32].offset, (int)offsetof(OvHeapTypeObject, as_number.nb_add));
    EXPECT_STREQ(_OvSlotDefs[43].doc, "x.__rdivmod__(y) <==> divmod(y, x)");
    EXPECT_STREQ(_OvSlotDefs[45].doc, "y.__rpow__(x[, z]) <==> pow(x, y[, z])");
    EXPECT_STREQ(_OvSlotDefs[72].doc, "x.__ipow__(y) <==> x**=y");
    EXPECT_STREQ(_OvSlotDefs[84].doc, "x[y:z] <==> x[y.__index__():z.__index__()]");
    EXPECT_STREQ(_OvSlotDefs[88].name, "__len__");
    EXPECT_EQ(_OvSlotDefs[88].offset, (int)offsetof(OvHeapTypeObject, as_mapping.mp_length));
    EXPECT_STREQ(_OvSlotDefs[100].doc,
                 "x.__setslice__(i, j, y) <==> x[i:j]=y\n           \n"
                 "           Use  of negative indices is not supported.");
    EXPECT_STREQ(_OvSlotDefs[104].name, "__imul__");
    EXPECT_EQ(_OvSlotDefs[104].offset, (int)offsetof(OvHeapTypeObject, as_sequence.sq_inplace_repeat));

    // At most two entries share a name; the names are interned once.
    _OvSlotDefs_Init();
    // Each name is compared with every row including its own, so a unique name counts 1 and a
    // shared one 2. Names such as __len__ belong to both a mapping and a sequence slot. A third
    // row of one name would break the limit.
    for (int i = 0; i < _OvSlotDefs_Count; i++) {
        int same = 0;
        for (int j = 0; j < _OvSlotDefs_Count; j++)
            same += !strcmp(_OvSlotDefs[i].name, _OvSlotDefs[j].name);
        EXPECT_LE(same, 2) << _OvSlotDefs[i].name;
        ASSERT_NE(_OvSlotDefs[i].name_strobj, nullptr);
        EXPECT_TRUE(OvString_CHECK_INTERNED(_OvSlotDefs[i].name_strobj));
        EXPECT_STREQ(OvString_AS_STRING(_OvSlotDefs[i].name_strobj), _OvSlotDefs[i].name);
    }
}

// ---- The dict of a readied type ----

TEST_F(SlotWrappers, ReadyingExposesTheFilledSlots)
{
    ASSERT_EQ(OvType_Ready(&Probe_Type), 0);
    OvObject *add = lookup(&Probe_Type, "__add__");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(Ov_TYPE(add), &OvWrapperDescr_Type);
    EXPECT_EQ(repr_of(add), "<slot wrapper '__add__' of 'probe' objects>");
    // The first filled slot of a name wins: __add__ wraps nb_add, __len__ wraps mp_length.
    EXPECT_EQ(((OvWrapperDescrObject *)add)->d_wrapped, (void *)record2);
    // Row 32 is the nb_add entry. Had the sequence row for __add__ won, the wrapped function would
    // have been record2_other and this pointer would name a later row.
    EXPECT_EQ(((OvWrapperDescrObject *)add)->d_base, &_OvSlotDefs[32]);
    OvObject *len = lookup(&Probe_Type, "__len__");
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(((OvWrapperDescrObject *)len)->d_base, &_OvSlotDefs[88]);
    // Unfilled slots and names without wrappers are absent.
    EXPECT_EQ(lookup(&Probe_Type, "__mod__"), nullptr);
    // The two names are missing for different reasons. __getattr__ has a row in the table but no
    // wrapper to expose, while __iter__ belongs to a slot that Probe_Type leaves empty.
    EXPECT_EQ(lookup(&Probe_Type, "__getattr__"), nullptr);
    EXPECT_EQ(lookup(&Probe_Type, "__iter__"), nullptr);
    // One filled slot can put several names in the dict: tp_setattro gives __setattr__ and
    // __delattr__, nb_power gives __pow__ and __rpow__, and tp_richcompare gives the comparison
    // names.
    for (const char *name : {"__cmp__", "__hash__", "__call__", "__setattr__", "__delattr__",
                             "__lt__", "__ge__", "next", "__get__", "__set__", "__delete__",
                             "__init__", "__radd__", "__pow__", "__rpow__", "__neg__",
                             "__nonzero__", "__coerce__", "__iadd__", "__getitem__",
                             "__setitem__", "__delitem__", "__getslice__", "__setslice__",
                             "__delslice__", "__contains__", "__rmul__"})
        EXPECT_NE(lookup(&Probe_Type, name), nullptr) << name;
    // The sequence __mul__ and __rmul__ come from sq_repeat once no number slot claims them.
    EXPECT_EQ(((OvWrapperDescrObject *)lookup(&Probe_Type, "__rmul__"))->d_base, &_OvSlotDefs[95]);

    // __new__ is a built-in function bound to the type.
    OvObject *nw = lookup(&Probe_Type, "__new__");
    ASSERT_NE(nw, nullptr);
    EXPECT_EQ(Ov_TYPE(nw), &OvCFunction_Type);
    // The function carries its type as self. That is how it can later compare the type passed as
    // first argument with the one it was made for.
    EXPECT_EQ(OvCFunction_GetSelf(nw), obj(&Probe_Type));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The address that follows differs from run to run.
    EXPECT_EQ(repr_of(nw).rfind("<built-in method __new__ of type object at 0x", 0), 0u);
}

namespace {

// A placeholder body for every method entry below. The tests look only at which kind of descriptor
// ends up in the dict and do not call it.
OvObject *meth_len(OvObject *, OvObject *) { Ov_RETURN_NONE; }
// __len__ and __add__ both collide with slot wrappers. The first gives way to the wrapper, and the
// second replaces it because of METH_COEXIST. The other two entries have no rival and show the
// plain and the class-method descriptor.
OvMethodDef coexist_methods[] = {
    {"__len__", meth_len, METH_NOARGS, nullptr},
    {"__add__", meth_len, METH_NOARGS | METH_COEXIST, nullptr},
    {"plain", meth_len, METH_NOARGS, nullptr},
    {"klass", meth_len, METH_NOARGS | METH_CLASS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
// A member whose name a method took, a getset whose name a member took, and one of each that
// is new: the first entry of a name stays.
OvMemberDef coexist_members[] = {
    {"plain", T_OBJECT, sizeof(OvObject), READONLY, nullptr},
    {"member", T_OBJECT, sizeof(OvObject), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
OvObject *get_none(OvObject *, void *) { Ov_RETURN_NONE; }
OvGetSetDef coexist_getsets[] = {
    {"member", get_none, nullptr, nullptr, nullptr},
    {"__len__", get_none, nullptr, nullptr, nullptr},
    {"getset", get_none, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// Combines two flags that exclude each other, so readying a type with this table has to fail.
OvMethodDef both_methods[] = {
    {"both", meth_len, METH_NOARGS | METH_CLASS | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

TEST_F(SlotWrappers, MethodEntriesYieldToWrappersUnlessTheyCoexist)
{
    // The tables and the type are static because the type stores the tables' addresses, and a
    // readied type stays reachable from its base after the test has returned.
    static OvMappingMethods mapping = {.mp_length = probe_length};
    static OvNumberMethods number = {.nb_add = record2};
    static OvTypeObject T = static_type("T");
    T.tp_as_mapping = &mapping;
    T.tp_as_number = &number;
    T.tp_methods = coexist_methods;
    T.tp_members = coexist_members;
    T.tp_getset = coexist_getsets;
    ASSERT_EQ(OvType_Ready(&T), 0);
    const struct {
        const char *name;
        OvTypeObject *descr_type;
    } kinds[] = {
        {"__len__", &OvWrapperDescr_Type}, {"__add__", &OvMethodDescr_Type},
        {"plain", &OvMethodDescr_Type},    {"klass", &OvClassMethodDescr_Type},
        {"member", &OvMemberDescr_Type},   {"getset", &OvGetSetDescr_Type},
    };
    // The expected kinds follow from the order of filling: slot wrappers first, then methods,
    // members and getsets. "plain" is therefore a method although a member has that name, and
    // "member" is a member although a getset has it.
    for (const auto &k : kinds) {
        OvObject *d = lookup(&T, k.name);
        ASSERT_NE(d, nullptr) << k.name;
        EXPECT_EQ(Ov_TYPE(d), k.descr_type) << k.name;
        // The dict holds the only reference.
        EXPECT_EQ(Ov_REFCNT(d), 1) << k.name;
    }
    // No constructor, no __new__.
    EXPECT_EQ(lookup(&T, "__new__"), nullptr);

    // A separate type is needed because this readying must fail, and T has to stay fully readied
    // for the checks above.
    static OvTypeObject U = static_type("U");
    U.tp_methods = both_methods;
    EXPECT_EQ(OvType_Ready(&U), -1);
    EXPECT_EQ(take_error(OvExc_ValueError), "method cannot be both class and static");
}

TEST_F(SlotWrappers, ListIsUnhashableAndShowsItsSlots)
{
    ASSERT_EQ(OvType_Ready(&OvList_Type), 0);
    EXPECT_EQ(lookup(&OvList_Type, "__hash__"), Ov_None);
    OvObject *len = lookup(&OvList_Type, "__len__");
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(repr_of(len), "<slot wrapper '__len__' of 'list' objects>");
    // list.__getitem__([1, 2, 3], -1) is the last item.
    OvObject *l = OvList_New(0);
    for (int v : {1, 2, 3}) {
        OvObject *o = I(v);
        OvList_Append(l, o);
        Ov_DECREF(o);
    }
    OvObject *m1 = I(-1);
    // With three items, -1 becomes -1 + 3 = 2, the position that holds the value 3.
    OvObject *r = call_descr(&OvList_Type, "__getitem__", l, {m1});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvInt_AS_LONG(r), 3);
    Ov_DECREF(r);
    Ov_DECREF(m1);
    Ov_DECREF(l);
}

TEST_F(SlotWrappers, NamesTheDictAlreadyHoldsAreKept)
{
    static OvNumberMethods number = {.nb_add = record2};
    static OvTypeObject T = static_type("T");
    T.tp_as_number = &number;
    T.tp_hash = OvObject_HashNotImplemented;
    // Supplying the dict before readying is what makes this case possible: readying then has to
    // work around an entry that is already there and not overwrite it.
    T.tp_dict = OvDict_New();
    OvObject *mine = OvString_FromString("mine");
    // A plain string cannot be confused with a descriptor, so the later identity check proves that
    // the entry was left alone.
    OvDict_SetItemString(T.tp_dict, "__add__", mine);
    ASSERT_EQ(OvType_Ready(&T), 0);
    EXPECT_EQ(lookup(&T, "__add__"), mine);
    // An unhashable type reads None for __hash__.
    EXPECT_EQ(lookup(&T, "__hash__"), Ov_None);
    Ov_DECREF(mine);
}

// ---- Wrapper families ----

TEST_F(SlotWrappers, ArgumentCountsAreChecked)
{
    Probe *p = new_probe();
    OvObject *self = (OvObject *)p;
    OvObject *one = I(1);
    // The counts leave out self, so __neg__ with one extra argument reports 1. The leading space
    // in the __pow__ and __setitem__ messages is part of the expected text and must be kept.
    struct Case {
        const char *name;
        std::vector<OvObject *> args;
        OvObject *exc;
        const char *msg;
    } cases[] = {
        {"__neg__", {one}, OvExc_TypeError, "expected 0 arguments, got 1"},
        {"__len__", {one, one}, OvExc_TypeError, "expected 0 arguments, got 2"},
        {"__add__", {}, OvExc_TypeError, "expected 1 arguments, got 0"},
        {"__getitem__", {one, one}, OvExc_TypeError, "expected 1 arguments, got 2"},
        {"__pow__", {one, one, one}, OvExc_TypeError, " expected at most 2 arguments, got 3"},
        {"__setitem__", {one}, OvExc_TypeError, " expected 2 arguments, got 1"},
        {"next", {one}, OvExc_TypeError, "expected 0 arguments, got 1"},
    };
    reset();
    for (const Case &c : cases) {
        EXPECT_EQ(call_descr(&Probe_Type, c.name, self, c.args), nullptr) << c.name;
        EXPECT_EQ(take_error(c.exc), c.msg) << c.name;
    }
    // The slot is never reached.
    EXPECT_EQ(probe_calls, 0);

    // Keywords are refused except by __call__ and __init__.
    OvObject *kw = OvDict_New();
    OvDict_SetItemString(kw, "k", one);
    EXPECT_EQ(call_descr(&Probe_Type, "__add__", self, {one}, kw), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "wrapper __add__ doesn't take keyword arguments");
    // The same dict object must reach the slot, not a copy, and self must have been taken off the
    // front of the argument tuple. Both are checked by pointer.
    OvObject *r = call_descr(&Probe_Type, "__call__", self, {one}, kw);
    EXPECT_EQ(last_a, self);
    EXPECT_EQ(last_c, kw);
    Ov_XDECREF(r);
    expect_none(call_descr(&Probe_Type, "__init__", self, {one}, kw));
    EXPECT_EQ(last_c, kw);
    Ov_DECREF(kw);
    Ov_DECREF(one);
    Ov_DECREF(p);
}

TEST_F(SlotWrappers, BinaryWrappersCheckTheOperandUnlessTheTypeChecksItself)
{
    Probe *p = new_probe();
    Probe *q = new_probe();
    OvObject *self = (OvObject *)p, *other = (OvObject *)q;
    OvObject *s = OvString_FromString("unrelated");
    reset();
    expect_none(call_descr(&Probe_Type, "__add__", self, {other}));
    EXPECT_EQ(last_a, self);
    EXPECT_EQ(last_b, other);
    // The reflected wrapper swaps the operands: self.__radd__(other) calls the slot as slot(other,
    // self). This is why last_a and last_b change places against the call before.
    expect_none(call_descr(&Probe_Type, "__radd__", self, {other}));
    EXPECT_EQ(last_a, other);
    EXPECT_EQ(last_b, self);
    reset();
    // An operand of an unrelated type yields NotImplemented and no exception, so the other operand
    // may still be tried. probe_calls stays 0, which shows that the wrapper answered and the slot
    // did not.
    OvObject *r = call_descr(&Probe_Type, "__add__", self, {s});
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    r = call_descr(&Probe_Type, "__rsub__", self, {s});
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    EXPECT_EQ(probe_calls, 0);
    // The in-place and plain binary wrappers call the slot whatever the operand.
    expect_none(call_descr(&Probe_Type, "__iadd__", self, {s}));
    EXPECT_EQ(last_b, s);

    // int carries CHECKTYPES: its slot gets the unrelated operand and answers itself.
    ASSERT_EQ(OvType_Ready(&OvInt_Type), 0);
    OvObject *one = I(1);
    r = call_descr(&OvInt_Type, "__add__", one, {s});
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    OvObject *two = I(2);
    r = call_descr(&OvInt_Type, "__add__", one, {two});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvInt_AS_LONG(r), 3);
    Ov_DECREF(r);
    EXPECT_EQ(repr_of(lookup(&OvInt_Type, "__add__")), "<slot wrapper '__add__' of 'int' objects>");
    Ov_DECREF(one);
    Ov_DECREF(two);
    Ov_DECREF(s);
    Ov_DECREF(q);
    Ov_DECREF(p);
}

TEST_F(SlotWrappers, PowerTakesAnOptionalThirdArgument)
{
    Probe *p = new_probe();
    OvObject *self = (OvObject *)p;
    OvObject *a = I(10), *m = I(7);
    reset();
    // Without a third argument the slot still receives three, with None in the last place. It must
    // not be a null pointer.
    expect_none(call_descr(&Probe_Type, "__pow__", self, {a}));
    EXPECT_EQ(last_a, self);
    EXPECT_EQ(last_b, a);
    EXPECT_EQ(last_c, Ov_None);
    expect_none(call_descr(&Probe_Type, "__pow__", self, {a, m}));
    EXPECT_EQ(last_c, m);
    // Only the base and the exponent change places. The slot sees (10, self, None).
    expect_none(call_descr(&Probe_Type, "__rpow__", self, {a}));
    EXPECT_EQ(last_a, a);
    EXPECT_EQ(last_b, self);
    EXPECT_EQ(last_c, Ov_None);
    Ov_DECREF(a);
    Ov_DECREF(m);
    Ov_DECREF(p);
}

TEST_F(SlotWrappers, IntegerResultsAndTruth)
{
    Probe *p = new_probe(3);
    OvObject *self = (OvObject *)p;
    OvObject *r = call_descr(&Probe_Type, "__len__", self);
    ASSERT_NE(r, nullptr);
    // The exact type is checked because a length that fits must come back as int. Only larger
    // values may turn into a long.
    EXPECT_TRUE(OvInt_CheckExact(r));
    EXPECT_EQ(OvInt_AS_LONG(r), 3);
    Ov_DECREF(r);
    r = call_descr(&Probe_Type, "__hash__", self);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvInt_AS_LONG(r), 3);
    Ov_DECREF(r);
    r = call_descr(&Probe_Type, "__nonzero__", self);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    r = call_descr(&Probe_Type, "__contains__", self, {Ov_None});
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    r = call_descr(&Probe_Type, "__contains__", self, {self});
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);

    // A length past the 32-bit range comes back as a long.
    p->length = (Ov_ssize_t)1 << 40;
    // The wrapper has to choose the result type by value: 3 came back as an int, while 1 << 40,
    // which is 1099511627776, needs a long.
    r = call_descr(&Probe_Type, "__len__", self);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(OvLong_CheckExact(r));
    Ov_DECREF(r);

    // -1 is an ordinary length until an exception comes with it.
    p->length = -1;
    // No exception is pending, so the wrapper must not take -1 for a failure. It has to look at
    // the error indicator before deciding.
    r = call_descr(&Probe_Type, "__len__", self);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvInt_AS_LONG(r), -1);
    Ov_DECREF(r);
    p->length = 0;
    r = call_descr(&Probe_Type, "__nonzero__", self);
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);
    Ov_DECREF(p);
}

TEST_F(SlotWrappers, SequenceIndexesCountFromTheEndOnce)
{
    Probe *p = new_probe(3);
    OvObject *self = (OvObject *)p;
    OvObject *m1 = I(-1), *m5 = I(-5), *one = I(1), *two = I(2), *s = OvString_FromString("x");
    reset();
    // __getitem__ wraps mp_subscript first; the sequence item slot is reached through
    // sq_item's own wrapper on a type with no mapping table.
    static OvSequenceMethods seq = {.sq_length = probe_length, .sq_repeat = probe_item,
                                    .sq_item = probe_item, .sq_slice = probe_slice,
                                    .sq_ass_item = probe_ass_item, .sq_ass_slice = probe_ass_slice};
    // The instance size matches Probe, so a Probe instance can be given this type for a while and
    // probe_length still finds its field. There is no mapping table, which leaves __getitem__ and
    // its relatives to the sequence slots.
    static OvTypeObject S = static_type("seq", Ov_TPFLAGS_DEFAULT, sizeof(Probe));
    S.tp_as_sequence = &seq;
    ASSERT_EQ(OvType_Ready(&S), 0);
    // Both types are static, so switching the pointer needs no reference counting. S has to be
    // readied first, as its descriptors accept only its own instances and the index adjustment
    // reads the length through its sq_length.
    Ov_TYPE(p) = &S;
    expect_none(call_descr(&S, "__getitem__", self, {m1}));
    // The length is 3, so -1 becomes -1 + 3 = 2 before the slot sees it.
    EXPECT_EQ(last_i, 2);
    // Still out of range after one adjustment: the slot decides.
    expect_none(call_descr(&S, "__getitem__", self, {m5}));
    // -5 + 3 is -2. The wrapper adds the length once and passes on what is left, so range checking
    // remains the slot's task.
    EXPECT_EQ(last_i, -2);
    expect_none(call_descr(&S, "__setitem__", self, {m1, s}));
    EXPECT_EQ(last_i, 2);
    EXPECT_EQ(last_b, s);
    // Deletion uses the same slot as assignment, with a null value and the same index adjustment.
    expect_none(call_descr(&S, "__delitem__", self, {m1}));
    EXPECT_EQ(last_i, 2);
    EXPECT_EQ(last_b, nullptr);
    // The slice forms pass negative bounds on unchanged.
    expect_none(call_descr(&S, "__getslice__", self, {m1, two}));
    EXPECT_EQ(last_i, -1);
    EXPECT_EQ(last_j, 2);
    expect_none(call_descr(&S, "__setslice__", self, {m1, two, s}));
    EXPECT_EQ(last_i, -1);
    EXPECT_EQ(last_b, s);
    expect_none(call_descr(&S, "__delslice__", self, {one, m1}));
    EXPECT_EQ(last_j, -1);
    EXPECT_EQ(last_b, nullptr);
    // Repetition converts its count without adjusting it.
    expect_none(call_descr(&S, "__mul__", self, {m1}));
    EXPECT_EQ(last_i, -1);

    // A non-index argument and an index past the machine range are refused.
    EXPECT_EQ(call_descr(&S, "__getitem__", self, {s}), nullptr);
    take_error(OvExc_TypeError);
    // 1e20 lies above the largest signed 64-bit value, about 9.2e18, so it cannot become an index.
    // The error is OverflowError, in contrast to the TypeError for an object that is no index at
    // all.
    OvObject *huge = OvLong_FromDouble(1e20);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(call_descr(&S, "__getitem__", self, {huge}), nullptr);
    take_error(OvExc_OverflowError);
    EXPECT_EQ(call_descr(&S, "__mul__", self, {huge}), nullptr);
    take_error(OvExc_OverflowError);
    // The type is put back before the last release, so that the instance is freed through the type
    // it was allocated with.
    Ov_TYPE(p) = &Probe_Type;
    for (OvObject *o : {m1, m5, one, two, s, huge})
        Ov_DECREF(o);
    Ov_DECREF(p);
}

TEST_F(SlotWrappers, MappingStoreAndDelete)
{
    Probe *p = new_probe();
    OvObject *self = (OvObject *)p;
    OvObject *k = OvString_FromString("k"), *v = OvString_FromString("v");
    reset();
    // The mapping rows come before the sequence rows, so on Probe_Type __setitem__ reaches
    // probe_ass_sub. Keys are passed through unchanged, and no index conversion applies to the
    // string.
    expect_none(call_descr(&Probe_Type, "__setitem__", self, {k, v}));
    EXPECT_EQ(last_b, k);
    EXPECT_EQ(last_c, v);
    // Deletion goes through the same slot with a null value. last_c still held v from the store
    // above, so seeing null here proves that the slot was called again.
    expect_none(call_descr(&Probe_Type, "__delitem__", self, {k}));
    EXPECT_EQ(last_b, k);
    EXPECT_EQ(last_c, nullptr);
    OvObject *r = call_descr(&Probe_Type, "__getitem__", self, {k});
    EXPECT_EQ(last_b, k);
    Ov_XDECREF(r);
    Ov_DECREF(k);
    Ov_DECREF(v);
    Ov_DECREF(p);
}

TEST_F(SlotWrappers, ComparisonWrappers)
{
    Probe *p = new_probe(), *q = new_probe();
    OvObject *self = (OvObject *)p, *other = (OvObject *)q;
    // The position in this array is the operation code that the slot must receive, from 0 for
    // __lt__ to 5 for __ge__. Reordering the names breaks the comparison with last_op.
    const char *names[] = {"__lt__", "__le__", "__eq__", "__ne__", "__gt__", "__ge__"};
    for (int op = 0; op < 6; op++) {
        reset();
        expect_none(call_descr(&Probe_Type, names[op], self, {other}));
        EXPECT_EQ(last_op, op) << names[op];
        EXPECT_EQ(last_b, other);
    }
    OvObject *r = call_descr(&Probe_Type, "__cmp__", self, {other});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvInt_AS_LONG(r), -1);
    Ov_DECREF(r);
    OvObject *s = OvString_FromString("x");
    // An operand of another type raises an error here, whereas the binary operator wrappers answer
    // NotImplemented in the same situation.
    EXPECT_EQ(call_descr(&Probe_Type, "__cmp__", self, {s}), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError),
              "probe.__cmp__(x,y) requires y to be a 'probe', not a 'str'");
    Ov_DECREF(s);
    Ov_DECREF(p);
    Ov_DECREF(q);
}

TEST_F(SlotWrappers, CoercionReturnsTheNewPair)
{
    Probe *p = new_probe();
    OvObject *self = (OvObject *)p;
    OvObject *one = I(1);
    OvObject *r = call_descr(&Probe_Type, "__coerce__", self, {one});
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(OvTuple_CheckExact(r));
    // The pair is made of the replaced operands, compared by pointer. Finding self or one in it
    // would mean that the wrapper returned its input and ignored what the slot wrote.
    EXPECT_EQ(items_of(r), (std::vector<OvObject *>{Ov_None, Ov_None}));
    Ov_DECREF(r);
    Ov_DECREF(one);
    Ov_DECREF(p);
}

TEST_F(SlotWrappers, NextAndDescriptorWrappers)
{
    Probe *p = new_probe();
    OvObject *self = (OvObject *)p;
    // A null result with nothing pending ends the iteration.
    EXPECT_EQ(call_descr(&Probe_Type, "next", self), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_StopIteration);
    OvObject *t, *v, *tb;
    // Fetching clears the pending exception and passes ownership of its three parts to the caller.
    // The value is null because StopIteration is raised without one.
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(v, nullptr);
    Ov_XDECREF(t);
    Ov_XDECREF(tb);

    // The slot receives null where the caller passes None, so two None arguments would leave it
    // with neither an object nor a type. The single None below fails for the same reason, since an
    // omitted type also counts as absent.
    EXPECT_EQ(call_descr(&Probe_Type, "__get__", self, {Ov_None, Ov_None}), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "__get__(None, None) is invalid");
    EXPECT_EQ(call_descr(&Probe_Type, "__get__", self, {Ov_None}), nullptr);
    take_error(OvExc_TypeError);
    reset();
    // None as the object becomes a null pointer for the slot, while the type is passed on. In the
    // next call the type is left out and arrives as null.
    expect_none(call_descr(&Probe_Type, "__get__", self, {Ov_None, obj(&Probe_Type)}));
    EXPECT_EQ(last_b, nullptr);
    EXPECT_EQ(last_c, obj(&Probe_Type));
    expect_none(call_descr(&Probe_Type, "__get__", self, {self}));
    EXPECT_EQ(last_b, self);
    EXPECT_EQ(last_c, nullptr);
    OvObject *one = I(1);
    expect_none(call_descr(&Probe_Type, "__set__", self, {self, one}));
    EXPECT_EQ(last_c, one);
    // __set__ and __delete__ share one slot, and a null value marks the deletion.
    expect_none(call_descr(&Probe_Type, "__delete__", self, {self}));
    EXPECT_EQ(last_b, self);
    EXPECT_EQ(last_c, nullptr);
    Ov_DECREF(one);
    Ov_DECREF(p);
}

TEST_F(SlotWrappers, AttributeStoreAppliesOnlyToTheMatchingStaticType)
{
    Probe *p = new_probe();
    OvObject *self = (OvObject *)p;
    OvObject *name = OvString_FromString("a"), *one = I(1);
    reset();
    expect_none(call_descr(&Probe_Type, "__setattr__", self, {name, one}));
    EXPECT_EQ(last_b, name);
    EXPECT_EQ(last_c, one);
    expect_none(call_descr(&Probe_Type, "__delattr__", self, {name}));
    EXPECT_EQ(last_c, nullptr);

    // A static subtype with its own store: the base's __setattr__ refuses it.
    static OvTypeObject T = static_type("T", Ov_TPFLAGS_DEFAULT, sizeof(Probe));
    T.tp_base = &Probe_Type;
    T.tp_setattro = other_setattro;
    ASSERT_EQ(OvType_Ready(&T), 0);
    // Changes the type of the existing instance so that the base's wrappers meet an object of a
    // subtype with a different store. It is still an instance of a Probe_Type subtype, so the
    // general check on self passes and the refusal comes from the store check.
    Ov_TYPE(p) = &T;
    reset();
    EXPECT_EQ(call_descr(&Probe_Type, "__setattr__", self, {name, one}), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "can't apply this __setattr__ to T object");
    EXPECT_EQ(call_descr(&Probe_Type, "__delattr__", self, {name}), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "can't apply this __delattr__ to T object");
    EXPECT_EQ(probe_calls, 0);

    // Classes (heap types) are skipped on the way to the nearest static type.
    static OvTypeObject H = static_type("H", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HEAPTYPE, sizeof(Probe));
    // This type also has a different store, but its heap flag makes the search move on to its
    // base. There it finds Probe_Type, whose store is the wrapped function itself, and the call is
    // allowed.
    H.tp_base = &Probe_Type;
    H.tp_setattro = other_setattro;
    ASSERT_EQ(OvType_Ready(&H), 0);
    Ov_TYPE(p) = &H;
    expect_none(call_descr(&Probe_Type, "__setattr__", self, {name, one}));
    Ov_TYPE(p) = &Probe_Type;
    Ov_DECREF(name);
    Ov_DECREF(one);
    Ov_DECREF(p);
}

// ---- __new__ ----

TEST_F(SlotWrappers, NewChecksItsTypeArgument)
{
    ASSERT_EQ(OvType_Ready(&Probe_Type), 0);
    OvObject *nw = lookup(&Probe_Type, "__new__");
    ASSERT_NE(nw, nullptr);
    // Sub sets no constructor and inherits probe_new on readying, while Own brings other_new. This
    // difference decides which of them probe.__new__ may construct.
    static OvTypeObject Sub = static_type("Sub", Ov_TPFLAGS_DEFAULT, sizeof(Probe));
    Sub.tp_base = &Probe_Type;
    static OvTypeObject Own = static_type("Own", Ov_TPFLAGS_DEFAULT, sizeof(Probe));
    Own.tp_base = &Probe_Type;
    Own.tp_new = other_new;
    ASSERT_EQ(OvType_Ready(&Sub), 0);
    ASSERT_EQ(OvType_Ready(&Own), 0);
    OvObject *one = I(1);

    // Unlike call_descr, this adds no self: __new__ is already bound to its type, and the type to
    // construct is simply the first argument.
    auto call = [&](std::vector<OvObject *> args) {
        OvObject *t = OvTuple_New((Ov_ssize_t)args.size());
        for (size_t i = 0; i < args.size(); i++) {
            Ov_INCREF(args[i]);
            OvTuple_SET_ITEM(t, (Ov_ssize_t)i, args[i]);
        }
        OvObject *r = OvObject_Call(nw, t, nullptr);
        Ov_DECREF(t);
        return r;
    };
    EXPECT_EQ(call({}), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "probe.__new__(): not enough arguments");
    EXPECT_EQ(call({one}), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "probe.__new__(X): X is not a type object (int)");
    EXPECT_EQ(call({obj(&OvBaseObject_Type)}), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "probe.__new__(object): object is not a subtype of probe");
    // Own is a proper subtype, but its constructor is not probe_new. Running probe_new for it
    // would skip other_new, so the call is refused and the message names the type whose __new__ to
    // use.
    EXPECT_EQ(call({obj(&Own)}), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "probe.__new__(Own) is not safe, use Own.__new__()");

    // A subtype that constructs through the same function: the rest of the arguments go on.
    reset();
    // The type is taken off the arguments: probe_new receives Sub as its type and a tuple with
    // just one in it. The result is an instance of Sub and not of Probe_Type.
    OvObject *r = call({obj(&Sub), one});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Ov_TYPE(r), &Sub);
    ASSERT_NE(last_b, nullptr);
    EXPECT_EQ(OvTuple_GET_SIZE(last_b), 1);
    Ov_DECREF(r);
    r = call({obj(&Probe_Type)});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Ov_TYPE(r), &Probe_Type);
    Ov_DECREF(r);
    Ov_DECREF(one);
}

// ---- Slot upkeep of classes ----

namespace {

// A class-shaped record: its tables live inside it, as a class's do.
OvHeapTypeObject make_class(const char *name, OvTypeObject *base)
{
    // Value initialisation leaves every slot empty. The table pointers are not set here because
    // the record is returned by value, and pointers into this local could be left behind.
    // point_tables does that once the record is in its final place.
    OvHeapTypeObject h{};
    h.ht_type = static_type(name, Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HEAPTYPE | Ov_TPFLAGS_BASETYPE,
                            sizeof(Probe));
    h.ht_type.tp_base = base;
    return h;
}

void point_tables(OvHeapTypeObject *h)
{
    // Run this before readying, which copies inherited slots through these pointers. With a null
    // table pointer the record's embedded tables would not receive them.
    h->ht_type.tp_as_async = &h->as_async;
    h->ht_type.tp_as_number = &h->as_number;
    h->ht_type.tp_as_mapping = &h->as_mapping;
    h->ht_type.tp_as_sequence = &h->as_sequence;
    h->ht_type.tp_as_buffer = &h->as_buffer;
}

// Only its presence in the base counts: it gives the fixup an old-style slot that has to end up
// empty in a class.
OvObject *getattr_never(OvObject *, char *) { return nullptr; }

// Fills concatenation without any number table, the shape in which the two meanings of __add__
// could be mixed up.
OvSequenceMethods list_like_seq = {.sq_length = probe_length, .sq_concat = record2_other};
OvTypeObject ListLike = [] {
    OvTypeObject t = static_type("listlike", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE, sizeof(Probe));
    t.tp_as_sequence = &list_like_seq;
    t.tp_new = probe_new;
    t.tp_iternext = probe_next;
    t.tp_getattr = getattr_never;
    t.tp_print = nullptr;
    return t;
}();

}  // namespace

TEST_F(SlotWrappers, FixupKeepsNativeSlotsInheritedUnchanged)
{
    static OvHeapTypeObject C = make_class("C", &ListLike);
    point_tables(&C);
    OvTypeObject *t = &C.ht_type;
    ASSERT_EQ(OvType_Ready(t), 0);
    // Comes after readying because the fixup looks names up through the bases, which have to be in
    // place by then.
    _OvType_FixupSlots(t);
    // No __add__ of its own: the native concatenation stays, and no number slot appears.
    EXPECT_EQ(C.as_sequence.sq_concat, record2_other);
    // __add__ names both nb_add and sq_concat, so looking it up for the number slot also finds the
    // base's concatenation wrapper. Using that wrapper here would make a sequence appear to have
    // numeric addition.
    EXPECT_EQ(C.as_number.nb_add, nullptr);
    EXPECT_EQ(C.as_sequence.sq_length, probe_length);
    // The native constructor is kept, not replaced by a caller of __new__.
    EXPECT_EQ(t->tp_new, probe_new);
    // The old slots are always empty in a class.
    EXPECT_EQ(t->tp_print, nullptr);
    EXPECT_EQ(t->tp_getattr, nullptr);
    EXPECT_EQ(t->tp_setattr, nullptr);
    // The name next leads to the base's wrapper around probe_next, so the fixup can put the native
    // function straight into the class.
    EXPECT_EQ(t->tp_iternext, probe_next);
}

TEST_F(SlotWrappers, FixupMarksUnhashableAndNonIterableClasses)
{
    static OvHeapTypeObject C = make_class("C", &OvBaseObject_Type);
    point_tables(&C);
    OvTypeObject *t = &C.ht_type;
    t->tp_dict = OvDict_New();
    // None under __hash__ is how a class declares itself unhashable. It has to be in the dict
    // before the fixup, which turns it into a function that reports the error.
    OvDict_SetItemString(t->tp_dict, "__hash__", Ov_None);
    ASSERT_EQ(OvType_Ready(t), 0);
    _OvType_FixupSlots(t);
    EXPECT_EQ(t->tp_hash, OvObject_HashNotImplemented);
    // Neither the class nor its base defines next. The slot gets a marker function and not null,
    // so code that tests the slot must compare with this marker.
    EXPECT_EQ(t->tp_iternext, _OvObject_NextNotImplemented);
}

TEST_F(SlotWrappers, AssignmentUpdatesTheClassAndSubclassesThatDoNotOverride)
{
    // nb_subtract is filled as a control: updates to __add__ must leave it at record2.
    static OvNumberMethods base_number = {.nb_add = record2, .nb_subtract = record2};
    static OvTypeObject Base = static_type("Base", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE, sizeof(Probe));
    Base.tp_as_number = &base_number;
    static OvHeapTypeObject C = make_class("C", &Base);
    static OvHeapTypeObject D = make_class("D", &C.ht_type);
    static OvHeapTypeObject E = make_class("E", &C.ht_type);
    // C comes before D and E because both inherit from it. After the fixup all three hold the
    // native function from Base, which is the starting point for the updates below.
    for (OvHeapTypeObject *h : {&C, &D, &E}) {
        point_tables(h);
        ASSERT_EQ(OvType_Ready(&h->ht_type), 0);
        _OvType_FixupSlots(&h->ht_type);
        EXPECT_EQ(h->as_number.nb_add, record2);
    }
    // Interning makes this the same string object as the table's own name for the slot, so the two
    // can be matched by pointer.
    OvObject *add = OvString_InternFromString("__add__");
    OvObject *value = OvString_FromString("not a slot wrapper");
    // E defines __add__ itself and is left alone.
    OvDict_SetItem(E.ht_type.tp_dict, add, value);
    OvDict_SetItem(C.ht_type.tp_dict, add, value);
    // The dict is changed first and the slot second, since the update recomputes the slot from
    // what the lookup finds at that moment.
    ASSERT_EQ(_OvType_UpdateSlot(&C.ht_type, add), 0);
    // C and D now dispatch to the class attribute through the generic slot function.
    OvBinaryFunc generic = C.as_number.nb_add;
    // The generic function has no name visible here, so it is recognised by what it is not:
    // neither empty nor the native function.
    EXPECT_NE(generic, nullptr);
    EXPECT_NE(generic, record2);
    EXPECT_EQ(D.as_number.nb_add, generic);
    // E's dict changed without an update call for E, so its slot still shows the native function.
    // That makes a wrongly visited subclass visible, because it would have switched to the generic
    // one.
    EXPECT_EQ(E.as_number.nb_add, record2);
    EXPECT_EQ(C.as_number.nb_subtract, record2);
    // Deleting the attribute again recomputes the slot from the bases.
    OvDict_DelItem(C.ht_type.tp_dict, add);
    // The lookup now reaches Base's wrapper around record2 again, so C and D return to the native
    // function and do not stay on the generic path.
    ASSERT_EQ(_OvType_UpdateSlot(&C.ht_type, add), 0);
    EXPECT_EQ(C.as_number.nb_add, record2);
    EXPECT_EQ(D.as_number.nb_add, record2);
    // A name that no slot uses changes nothing.
    OvObject *plain = OvString_InternFromString("plain");
    EXPECT_EQ(_OvType_UpdateSlot(&C.ht_type, plain), 0);
    // D has no __add__ of its own, so recomputing all its slots gives the same result as the
    // single updates did.
    _OvType_UpdateAllSlots(&D.ht_type);
    EXPECT_EQ(D.as_number.nb_add, record2);
    Ov_DECREF(plain);
    Ov_DECREF(value);
    Ov_DECREF(add);
}

// ---- Readying while the core types are not ready ----

TEST_F(SlotWrappers, TypeReadiesBeforeTheTypesItsDictUses)
{
    // These are the types whose instances readying creates along the way: dicts, tuples, strings,
    // lists, descriptors, built-in functions and weak references.
    OvTypeObject *core[] = {&OvDict_Type, &OvTuple_Type, &OvString_Type, &OvList_Type,
                            &OvWrapperDescr_Type, &OvMethodDescr_Type, &OvCFunction_Type,
                            &_OvWeakref_RefType};
    // Readying cannot be undone within a process, so this only tests something when it runs before
    // the others, for instance on its own. Otherwise it skips, because the state it needs is gone.
    for (OvTypeObject *t : core) {
        if (t->tp_flags & Ov_TPFLAGS_READY)
            GTEST_SKIP() << t->tp_name << " was readied by an earlier test in this process";
    }
    ASSERT_EQ(OvType_Ready(&OvType_Type), 0);
    // A type with slots and a constructor: slot wrappers and a built-in function are made
    // while their own types are unready.
    ASSERT_EQ(OvType_Ready(&Probe_Type), 0);
    // Without this check the rest would prove little: if readying Probe_Type had readied these
    // types as well, the objects below would not have been made early.
    for (OvTypeObject *t : core)
        EXPECT_FALSE(t->tp_flags & Ov_TPFLAGS_READY) << t->tp_name;
    OvObject *add = lookup(&Probe_Type, "__add__");
    OvObject *nw = lookup(&Probe_Type, "__new__");
    ASSERT_NE(add, nullptr);
    ASSERT_NE(nw, nullptr);
    // These three objects were created while their types were unready. Their type pointers must be
    // right already, since readying the types later does not visit existing instances.
    OvObject *dict = OvBaseObject_Type.tp_dict;
    OvObject *bases = OvType_Type.tp_bases;
    OvObject *subs = OvBaseObject_Type.tp_subclasses;
    ASSERT_EQ(Ov_TYPE(dict), &OvDict_Type);
    ASSERT_EQ(Ov_TYPE(bases), &OvTuple_Type);
    ASSERT_EQ(Ov_TYPE(subs), &OvList_Type);

    // Readying them afterwards keeps the instances made meanwhile working.
    for (OvTypeObject *t : core)
        ASSERT_EQ(OvType_Ready(t), 0) << t->tp_name;
    OvObject *doc = OvDict_GetItemString(dict, "__doc__");
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(OvString_AS_STRING(doc), "The most base type");
    EXPECT_EQ(OvTuple_GET_ITEM(bases, 0), obj(&OvBaseObject_Type));
    // The list can hold other subclasses of the base object as well, so it is searched and no
    // fixed position is assumed. Its entries are weak references and have to be resolved before
    // comparing.
    bool found = false;
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(subs); i++)
        found |= OvWeakref_GetObject(OvList_GET_ITEM(subs, i)) == obj(&OvType_Type);
    EXPECT_TRUE(found);
    OvObject *k = OvString_FromString("spam");
    // Stores, reads and deletes a key in the early dict, which exercises it with its type now
    // ready. The deletion leaves the base type's dict as it was.
    EXPECT_EQ(OvDict_SetItem(dict, k, k), 0);
    EXPECT_EQ(OvDict_GetItem(dict, k), k);
    EXPECT_EQ(OvDict_DelItem(dict, k), 0);
    Ov_DECREF(k);
    // The descriptors and the built-in function made before still work.
    EXPECT_EQ(OvWrapperDescr_Type.tp_base, &OvBaseObject_Type);
    EXPECT_EQ(repr_of(add), "<slot wrapper '__add__' of 'probe' objects>");
    Probe *p = new_probe(), *q = new_probe();
    reset();
    expect_none(call_descr(&Probe_Type, "__add__", (OvObject *)p, {(OvObject *)q}));
    EXPECT_EQ(last_b, (OvObject *)q);
    // Calls the early built-in function with the type as its only argument, so making the instance
    // goes through both the function object and the tuple type after the late readying.
    OvObject *args = OvTuple_Pack(1, obj(&Probe_Type));
    OvObject *made = OvObject_Call(nw, args, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Ov_TYPE(made), &Probe_Type);
    Ov_DECREF(made);
    Ov_DECREF(args);
    Ov_DECREF(p);
    Ov_DECREF(q);
}
