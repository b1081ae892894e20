// The object, call and iteration protocols: calls in every form, subscription, length and
// length hints, instance and subclass tests with their hooks and bases walks, iteration and
// format, over fixture types whose special methods sit in their type dicts.
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// ---- A callable fixture ----

enum class Mode {
    Echo,         // returns the argument tuple
    First,        // returns the first argument
    Value,        // returns the stored value
    NullNoError,  // returns null without setting an exception
    Raise,        // raises the stored class
    Recurse,      // calls itself again through OvObject_Call
};

// The object owns its reference to value: new_fn takes it and fn_dealloc drops it. The mode picks
// the branch of fn_call, and calls counts how often the slot was entered, also when the call
// fails.
struct FnObject {
    OvObject_HEAD
    Mode mode;
    OvObject *value;  // the result of Value, the class of Raise
    int calls;
};

OvObject *last_args;  // the argument tuple of the latest call (a new reference)

// Most modes store no value, so the field may be null here.
void fn_dealloc(OvObject *o)
{
    Ov_XDECREF(((FnObject *)o)->value);
    OvObject_Free(o);
}

// Counts the call and records its arguments before looking at the mode, so the modes that return
// null leave the same trace as those that succeed. Keyword arguments are ignored.
OvObject *fn_call(OvObject *self, OvObject *args, OvObject *)
{
    FnObject *f = (FnObject *)self;
    f->calls++;
    // The new tuple is retained before the old one is released. In Recurse mode both are the same
    // object, and the other order could drop its last reference while it is still in use.
    Ov_INCREF(args);
    Ov_XDECREF(last_args);
    last_args = args;
    switch (f->mode) {
    case Mode::Echo:
        // A second reference to the same tuple: the one taken above belongs to last_args, this one
        // goes to the caller.
        Ov_INCREF(args);
        return args;
    // Needs at least one argument, as item 0 is read without a size test. The item is borrowed
    // from the tuple, so the caller gets a reference of its own.
    case Mode::First: {
        OvObject *first = OvTuple_GET_ITEM(args, 0);
        Ov_INCREF(first);
        return first;
    }
    // Needs a stored value: a null one is not handled here, unlike in new_fn and fn_dealloc.
    case Mode::Value:
        Ov_INCREF(f->value);
        return f->value;
    case Mode::NullNoError:
        return nullptr;
    case Mode::Raise:
        // Here the stored value is an exception class, such as OvExc_KeyError, and not a result.
        OvErr_SetString(f->value, "raised by the fixture");
        return nullptr;
    case Mode::Recurse:
        // Going back through OvObject_Call, and not straight to fn_call, makes each level count
        // towards the recursion depth. Nothing in this function ends the recursion; the limit
        // does.
        return OvObject_Call(self, args, nullptr);
    }
    // Each mode above returns, so this is reached only if the field holds none of the listed
    // values.
    return nullptr;
}

// The call slot is the one behaviour set here. SetUp has to run OvType_Ready on this type, as on
// the other static types below, before objects of it are used.
OvTypeObject Fn_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Fn",
    .tp_basicsize = sizeof(FnObject), .tp_itemsize = 0, .tp_dealloc = fn_dealloc,
    .tp_call = fn_call, .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// Returns a new reference and takes its own reference to value, so the caller keeps the one it
// passed in. The fields are all set by hand because fn_dealloc and fn_call read them.
OvObject *new_fn(Mode mode, OvObject *value = nullptr)
{
    FnObject *f = (FnObject *)_OvObject_New(&Fn_Type);
    f->mode = mode;
    Ov_XINCREF(value);
    f->value = value;
    f->calls = 0;
    return (OvObject *)f;
}

// ---- An object with named attributes: "m" is a callable echo, "n" an int ----

struct AttrObject {
    OvObject_HEAD
    OvObject *m;
};

void attr_dealloc(OvObject *o)
{
    Ov_XDECREF(((AttrObject *)o)->m);
    OvObject_Free(o);
}

// Compares the text of the name and gives a new reference. "n" makes a fresh int 3 each time, so a
// method call can find an attribute that is not callable; other names raise AttributeError with
// the name as its value.
OvObject *attr_getattro(OvObject *self, OvObject *name)
{
    const char *s = OvString_AS_STRING(name);
    if (strcmp(s, "m") == 0) {
        // The field has to be set before the lookup, as it is retained without a null test. Tests
        // fill it right after creating the object.
        OvObject *m = ((AttrObject *)self)->m;
        Ov_INCREF(m);
        return m;
    }
    if (strcmp(s, "n") == 0)
        return OvInt_FromLong(3);
    OvErr_SetObject(OvExc_AttributeError, name);
    return nullptr;
}

// With its own tp_getattro, attribute lookup on an instance goes straight to attr_getattro.
OvTypeObject Attr_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Attr",
    .tp_basicsize = sizeof(AttrObject), .tp_itemsize = 0, .tp_dealloc = attr_dealloc,
    .tp_getattro = attr_getattro, .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// ---- Class-like objects: "__bases__" and "__class__" come from fields ----
//
// A Klass answers "__bases__" with its bases field (any object; null means no attribute)
// and "__class__" with its klass field. A Chain of depth n answers a fresh tuple holding a
// fresh Chain of depth n-1, so only that tuple owns it; depth 0 answers (target,).

struct KlassObject {
    OvObject_HEAD
    OvObject *bases;
    OvObject *klass;
};

void klass_dealloc(OvObject *o)
{
    Ov_XDECREF(((KlassObject *)o)->bases);
    Ov_XDECREF(((KlassObject *)o)->klass);
    OvObject_Free(o);
}

// An unknown name and a null field end the same way, in AttributeError. That is how a test gets an
// object without "__bases__" or without "__class__".
OvObject *klass_getattro(OvObject *self, OvObject *name)
{
    KlassObject *k = (KlassObject *)self;
    const char *s = OvString_AS_STRING(name);
    OvObject *r = strcmp(s, "__bases__") == 0 ? k->bases
                  : strcmp(s, "__class__") == 0 ? k->klass
                                                : nullptr;
    if (r == nullptr) {
        OvErr_SetObject(OvExc_AttributeError, name);
        return nullptr;
    }
    Ov_INCREF(r);
    return r;
}

OvTypeObject Klass_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Klass",
    .tp_basicsize = sizeof(KlassObject), .tp_itemsize = 0, .tp_dealloc = klass_dealloc,
    .tp_getattro = klass_getattro, .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// The two arguments differ in ownership: the reference to bases passes to the new object, while
// klass is retained and stays the caller's. A call can therefore pass a fresh OvTuple_New(0)
// directly, but a tuple still needed elsewhere must be retained first.
OvObject *new_klass(OvObject *bases, OvObject *klass = nullptr)
{
    KlassObject *k = (KlassObject *)_OvObject_New(&Klass_Type);
    k->bases = bases;  // taken over
    Ov_XINCREF(klass);
    k->klass = klass;
    return (OvObject *)k;
}

// Each link holds its own reference to the target, so a link stays usable after the one that
// created it is gone.
struct ChainObject {
    OvObject_HEAD
    int depth;
    OvObject *target;
};

void chain_dealloc(OvObject *o)
{
    Ov_XDECREF(((ChainObject *)o)->target);
    OvObject_Free(o);
}

// Declared ahead because the definitions form a circle: Chain_Type names this function, its body
// calls new_chain, and new_chain needs Chain_Type.
OvObject *chain_getattro(OvObject *self, OvObject *name);

OvTypeObject Chain_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Chain",
    .tp_basicsize = sizeof(ChainObject), .tp_itemsize = 0, .tp_dealloc = chain_dealloc,
    .tp_getattro = chain_getattro, .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// Returns a new reference and retains target. The depth must not be negative, since chain_getattro
// counts down and stops at exactly 0.
OvObject *new_chain(int depth, OvObject *target)
{
    ChainObject *c = (ChainObject *)_OvObject_New(&Chain_Type);
    c->depth = depth;
    Ov_INCREF(target);
    c->target = target;
    return (OvObject *)c;
}

// Nothing is cached, so asking twice gives two separate tuples. From depth 2 the walk goes to a
// Chain of depth 1, then one of depth 0, then the target.
OvObject *chain_getattro(OvObject *self, OvObject *name)
{
    ChainObject *c = (ChainObject *)self;
    if (strcmp(OvString_AS_STRING(name), "__bases__") != 0) {
        OvErr_SetObject(OvExc_AttributeError, name);
        return nullptr;
    }
    if (c->depth == 0)
        return OvTuple_Pack(1, c->target);
    OvObject *next = new_chain(c->depth - 1, c->target);
    OvObject *t = OvTuple_Pack(1, next);
    // The tuple has its own reference by now. Dropping this one leaves the tuple as the sole owner
    // of the next link, so a walk that let go of the tuple too early would lose the link as well.
    Ov_DECREF(next);
    return t;
}


// An object that presents another class through "__class__".
OvObject *liar_class;

// Shared by the fixture types that add no fields to the object header and so have nothing else to
// release.
void plain_dealloc(OvObject *o) { OvObject_Free(o); }

// While liar_class is null, "__class__" raises AttributeError like the other names. The global is
// a borrowed pointer, so a test must keep its target alive while it is in use; the caller receives
// a reference of its own.
OvObject *liar_getattro(OvObject *, OvObject *name)
{
    if (strcmp(OvString_AS_STRING(name), "__class__") == 0 && liar_class != nullptr) {
        Ov_INCREF(liar_class);
        return liar_class;
    }
    OvErr_SetObject(OvExc_AttributeError, name);
    return nullptr;
}

OvTypeObject Liar_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Liar",
    .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_dealloc = plain_dealloc,
    .tp_getattro = liar_getattro, .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// ---- Hook fixtures: special methods in the type dict ----

// A Checker decides instance and subclass tests through method descriptors in its type dict:
// each answers the object stored in the checker and records what it was asked about.
struct CheckerObject {
    OvObject_HEAD
    OvObject *answer;
    OvObject *seen;
};

// Both fields can be null: answer when the hook is meant to raise, seen until a hook has run.
void checker_dealloc(OvObject *o)
{
    Ov_XDECREF(((CheckerObject *)o)->answer);
    Ov_XDECREF(((CheckerObject *)o)->seen);
    OvObject_Free(o);
}

// Serves both hook names, so seen alone does not tell which test was asked. The argument is
// recorded before the answer is examined, so a hook that fails still shows that it ran and with
// what.
OvObject *checker_hook(OvObject *self, OvObject *arg)
{
    CheckerObject *c = (CheckerObject *)self;
    Ov_INCREF(arg);
    Ov_XDECREF(c->seen);
    c->seen = arg;
    if (c->answer == nullptr) {
        OvErr_SetString(OvExc_ValueError, "hook failed");
        return nullptr;
    }
    Ov_INCREF(c->answer);
    return c->answer;
}

// The entry with a null name ends the table, and the loop in install depends on it.
OvMethodDef checker_methods[] = {
    {"__instancecheck__", checker_hook, METH_O, nullptr},
    {"__subclasscheck__", checker_hook, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The hooks are not part of this initializer; SetUp adds them to the type dict through install
// once the type is ready.
OvTypeObject Checker_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Checker",
    .tp_basicsize = sizeof(CheckerObject), .tp_itemsize = 0, .tp_dealloc = checker_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// Hinted: no length, a "__length_hint__" (an Fn, called unbound) set per test.
OvTypeObject Hinted_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Hinted",
    .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_dealloc = plain_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// Fmt: "__format__" is a method descriptor answering the format request, or the stored object.
OvObject *fmt_answer;

// Without a stored answer the request itself comes back, so a test can compare pointers to see
// that it arrived unchanged. A stored answer can be any object, also one that is no string.
OvObject *fmt_format(OvObject *, OvObject *spec)
{
    OvObject *r = fmt_answer != nullptr ? fmt_answer : spec;
    Ov_INCREF(r);
    return r;
}

OvMethodDef fmt_methods[] = {
    {"__format__", fmt_format, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvTypeObject Fmt_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Fmt",
    .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_dealloc = plain_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// ---- Sequence and iterator fixtures ----

// Seq: three items 0, 10, 20 through the sequence slots only; assignments are recorded.
Ov_ssize_t seq_assigned_index;
// Holds its own reference, or null after a deletion. TearDown releases it.
OvObject *seq_assigned_value;
// Tells a deletion from an assignment, as both arrive through the same slot.
bool seq_deleted;

// Negative indexes are resolved against this length: -1 becomes 2 before seq_item sees it.
Ov_ssize_t seq_length(OvObject *) { return 3; }

// Accepts 0 to 2 and answers ten times the index. The IndexError past the end is also what ends an
// iteration that goes through the items.
OvObject *seq_item(OvObject *, Ov_ssize_t i)
{
    if (i < 0 || i >= 3) {
        OvErr_SetString(OvExc_IndexError, "Seq index out of range");
        return nullptr;
    }
    return OvInt_FromLong((Ov_long)(i * 10));
}

// One slot serves both operations: a null v means delete. The index is stored as it arrives,
// without a range test, so tests see exactly what the caller worked out.
int seq_ass_item(OvObject *, Ov_ssize_t i, OvObject *v)
{
    seq_assigned_index = i;
    seq_deleted = v == nullptr;
    // v is null for a deletion, hence the null-tolerant form. Retaining it before the old value is
    // released keeps storing the same object twice in order.
    Ov_XINCREF(v);
    Ov_XDECREF(seq_assigned_value);
    seq_assigned_value = v;
    return 0;
}

OvSequenceMethods seq_sequence = {
    .sq_length = seq_length,
    .sq_item = seq_item,
    .sq_ass_item = seq_ass_item,
};

// With neither mapping slots nor an iteration slot, both subscription and iteration have to fall
// back on seq_sequence.
OvTypeObject Seq_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Seq",
    .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_dealloc = plain_dealloc,
    .tp_as_sequence = &seq_sequence, .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// BadIter's iteration slot answers an int.
OvObject *bad_iter(OvObject *) { return OvInt_FromLong(1); }

// The slot itself succeeds, so the failure a test sees comes from the check OvObject_GetIter makes
// on the result.
OvTypeObject BadIter_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "BadIter",
    .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_dealloc = plain_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT, .tp_iter = bad_iter,
};

// Ender: an iterator whose next slot raises the class in ender_raises.
OvObject *ender_raises;

// An iterator is its own iterator; the caller gets a new reference to the same object.
OvObject *self_iter(OvObject *o)
{
    Ov_INCREF(o);
    return o;
}

// A test must store an exception class in ender_raises before the first call, since the slot uses
// it without a null test.
OvObject *ender_next(OvObject *)
{
    OvErr_SetString(ender_raises, "end");
    return nullptr;
}

OvTypeObject Ender_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Ender",
    .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_dealloc = plain_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT, .tp_iter = self_iter, .tp_iternext = ender_next,
};

// A comparison slot that fails.
int failing_compare(OvObject *, OvObject *)
{
    // -1 could also mean "less than", so it is the pending exception that marks this as a failure.
    OvErr_SetString(OvExc_ValueError, "no order");
    return -1;
}

OvTypeObject NoOrder_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "NoOrder",
    .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_dealloc = plain_dealloc,
    .tp_compare = failing_compare, .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// ---- The fixture ----

class CallProtocol : public OvTest {
protected:
    // The order matters: the base fixture first, then the ints and the types, and the method
    // descriptors last, because install writes into a tp_dict that the static initializers leave
    // null.
    void SetUp() override
    {
        OvTest::SetUp();
        // Success is 1 here, whereas OvType_Ready below reports it with 0.
        ASSERT_EQ(_OvInt_Init(), 1);
        // The types are static and SetUp runs before each test, so one type can pass through here
        // several times in a process and has to give 0 each time. The message names the type that
        // failed.
        for (OvTypeObject *t :
             {&OvInt_Type, &OvLong_Type, &OvBool_Type, &OvFloat_Type, &OvString_Type, &OvList_Type,
              &OvTuple_Type, &OvDict_Type, &Fn_Type, &Attr_Type, &Klass_Type, &Chain_Type,
              &Liar_Type, &Checker_Type, &Hinted_Type, &Fmt_Type, &Seq_Type, &BadIter_Type,
              &Ender_Type, &NoOrder_Type})
            ASSERT_EQ(OvType_Ready(t), 0) << t->tp_name;
        install(&Checker_Type, checker_methods);
        install(&Fmt_Type, fmt_methods);
        // Both globals are borrowed pointers that a test may leave set to an object TearDown has
        // since released. Resetting them keeps the next test from reading it.
        fmt_answer = nullptr;
        liar_class = nullptr;
    }

    // Runs in the reverse order of SetUp: the objects are released first and the base fixture is
    // torn down last.
    void TearDown() override
    {
        // An object can be in the list more than once, for example when a lookup returns something
        // already kept. Each entry stands for one reference, so each gets one release.
        for (OvObject *o : owned)
            Ov_DECREF(o);
        owned.clear();
        // Clearing also sets the pointer to null. Otherwise the first fn_call of the next test
        // would release the old tuple a second time.
        Ov_CLEAR(last_args);
        Ov_CLEAR(seq_assigned_value);
        OvTest::TearDown();
    }

    // Puts method descriptors for the table into the type's dict.
    static void install(OvTypeObject *t, OvMethodDef *defs)
    {
        // Stops at the entry whose name is null.
        for (OvMethodDef *d = defs; d->ml_name != nullptr; d++) {
            OvObject *descr = OvDescr_NewMethod(t, d);
            ASSERT_NE(descr, nullptr);
            ASSERT_EQ(OvDict_SetItemString(t->tp_dict, d->ml_name, descr), 0);
            // The dict holds its own reference to the descriptor, so the one from
            // OvDescr_NewMethod is given back.
            Ov_DECREF(descr);
        }
        // The dict was written directly, so the type has to be told that lookups made earlier may
        // no longer hold.
        OvType_Modified(t);
    }

    // Adds or replaces one entry of the type dict; the caller keeps its reference to value. The
    // length hint test swaps the same name several times, so each change must be announced for the
    // new entry to be found.
    static void set_type_attr(OvTypeObject *t, const char *name, OvObject *value)
    {
        ASSERT_EQ(OvDict_SetItemString(t->tp_dict, name, value), 0);
        OvType_Modified(t);
    }

    // Takes over one reference and holds it until TearDown; the pointer returned is borrowed from
    // the list. Pass it new references, not borrowed ones. A null is reported as a failure but
    // does not stop the test, and it is returned as it is.
    OvObject *keep(OvObject *o)
    {
        EXPECT_NE(o, nullptr);
        if (o != nullptr)
            owned.push_back(o);
        return o;
    }
    // This helper and the ones below hand out borrowed pointers that stay valid until TearDown, so
    // tests can nest them in calls without releasing anything.
    OvObject *num(Ov_long v) { return keep(OvInt_FromLong(v)); }
    OvObject *str(const char *s) { return keep(OvString_FromString(s)); }
    OvObject *fn(Mode mode, OvObject *value = nullptr) { return keep(new_fn(mode, value)); }
    OvObject *make(OvTypeObject *t) { return keep(_OvObject_New(t)); }
    // A null answer makes the hook raise. The seen field must start as null because checker_hook
    // releases its old content on the first call.
    OvObject *checker(OvObject *answer)
    {
        CheckerObject *c = (CheckerObject *)_OvObject_New(&Checker_Type);
        Ov_XINCREF(answer);
        c->answer = answer;
        c->seen = nullptr;
        return keep((OvObject *)c);
    }
    OvObject *list_of(std::initializer_list<Ov_long> items)
    {
        OvObject *l = OvList_New(0);
        for (Ov_long v : items) {
            OvObject *x = OvInt_FromLong(v);
            OvList_Append(l, x);
            // The list has its own reference after the append, so the local one is dropped.
            Ov_DECREF(x);
        }
        return keep(l);
    }
    // The items stay the caller's. Storing into the new tuple hands over a reference, which is why
    // each item is retained first.
    OvObject *tuple_of(std::initializer_list<OvObject *> items)
    {
        OvObject *t = OvTuple_New((Ov_ssize_t)items.size());
        Ov_ssize_t i = 0;
        for (OvObject *o : items) {
            Ov_INCREF(o);
            OvTuple_SET_ITEM(t, i++, o);
        }
        return keep(t);
    }
    // A plain cast that takes no reference, so its result must not go to keep.
    static OvObject *T(OvTypeObject *t) { return (OvObject *)t; }

    // The ints of a tuple of ints.
    static std::vector<Ov_long> ints_of(OvObject *tuple)
    {
        // The items are read as ints without a type test, so the tuple must hold nothing else.
        std::vector<Ov_long> out;
        for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(tuple); i++)
            out.push_back(OvInt_AS_LONG(OvTuple_GET_ITEM(tuple, i)));
        return out;
    }


    // Tests compare this with 0 to show that each entry into a guarded call was also left, on the
    // error paths too.
    int depth() const { return tstate->recursion_depth; }

    // One reference per entry, added by keep and dropped by TearDown.
    std::vector<OvObject *> owned;
};

// ---- OvObject_Call and OvObject_CallObject ----

TEST_F(CallProtocol, CallNeedsACallSlotAndAResultOrAnError)
{
    OvObject *args = tuple_of({});
    EXPECT_EQ(OvObject_Call(num(1), args, nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "'int' object is not callable");
    // The callee broke the rule that a null result comes with an exception, and OvObject_Call
    // supplies one, so callers can rely on it.
    EXPECT_EQ(OvObject_Call(fn(Mode::NullNoError), args, nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "NULL result without error in OvObject_Call");
    // An error raised by the callee passes through unchanged.
    EXPECT_EQ(OvObject_Call(fn(Mode::Raise, OvExc_KeyError), args, nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_KeyError), "raised by the fixture");
    // Three failed calls in a row must leave the depth where it began.
    EXPECT_EQ(depth(), 0);
}

// With a limit of N, N calls enter fn_call and the next one is refused before it reaches the slot.
// That is why the counter must equal the limit exactly. The error then passes back through the
// waiting levels, and each of them lowers the depth again.
TEST_F(CallProtocol, RunawayCallsHitTheRecursionLimit)
{
    OvObject *f = fn(Mode::Recurse);
    EXPECT_EQ(OvObject_Call(f, tuple_of({}), nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_RuntimeError),
              "maximum recursion depth exceeded while calling a Orvane object");
    EXPECT_EQ(((FnObject *)f)->calls, Ov_GetRecursionLimit());
    EXPECT_EQ(depth(), 0);
}

// Null stands for no arguments and reaches the callee as an empty tuple. A list is refused and not
// converted, though it holds the same kind of items.
TEST_F(CallProtocol, CallObjectTakesNullOrATuple)
{
    OvObject *f = fn(Mode::Echo);
    OvObject *r = keep(OvObject_CallObject(f, nullptr));
    ASSERT_TRUE(OvTuple_CheckExact(r));
    EXPECT_EQ(OvTuple_GET_SIZE(r), 0);
    r = keep(OvObject_CallObject(f, tuple_of({num(4), num(5)})));
    EXPECT_EQ(ints_of(r), (std::vector<Ov_long>{4, 5}));
    EXPECT_EQ(OvObject_CallObject(f, list_of({1})), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "argument list must be a tuple");
}

// The argument list ends at the first null, so each call needs one at its end. With the null
// directly after the callable, the callee gets an empty tuple.
TEST_F(CallProtocol, ObjArgsCallsPackTheArgumentsUpToTheNull)
{
    OvObject *f = fn(Mode::Echo);
    OvObject *a = num(1), *b = num(2);
    OvObject *r = keep(OvObject_CallFunctionObjArgs(f, a, b, nullptr));
    EXPECT_EQ(ints_of(r), (std::vector<Ov_long>{1, 2}));
    r = keep(OvObject_CallFunctionObjArgs(f, nullptr));
    EXPECT_EQ(OvTuple_GET_SIZE(r), 0);

    AttrObject *o = (AttrObject *)_OvObject_New(&Attr_Type);
    // The new reference moves straight into the field, and attr_dealloc releases it along with the
    // object.
    o->m = new_fn(Mode::Echo);
    keep((OvObject *)o);
    // The two ints are passed in swapped order, so the result {2, 1} shows that the order of the
    // call is kept.
    r = keep(OvObject_CallMethodObjArgs((OvObject *)o, str("m"), b, a, nullptr));
    EXPECT_EQ(ints_of(r), (std::vector<Ov_long>{2, 1}));
    EXPECT_EQ(OvObject_CallMethodObjArgs((OvObject *)o, str("absent"), nullptr), nullptr);
    // pending() leaves the exception in place, so it must be cleared by hand before the next call.
    // The checks with error_text need no such step.
    EXPECT_EQ(pending(), OvExc_AttributeError);
    OvErr_Clear();
    EXPECT_EQ(OvObject_CallFunctionObjArgs(nullptr, a, nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "null argument to internal routine");
}

// ---- Formatted calls ----

TEST_F(CallProtocol, CallFunctionBuildsTheArgumentsFromTheFormat)
{
    OvObject *f = fn(Mode::Echo);
    // A single value that is not a tuple is wrapped: 5 reaches the callee as (5,).
    OvObject *r = keep(OvObject_CallFunction(f, "i", 5));
    EXPECT_EQ(ints_of(r), (std::vector<Ov_long>{5}));
    // The parentheses build a tuple, and that tuple becomes the argument list itself. The callee
    // sees two arguments, just as with "ii" below, and not one pair.
    r = keep(OvObject_CallFunction(f, "(ii)", 1, 2));
    EXPECT_EQ(ints_of(r), (std::vector<Ov_long>{1, 2}));
    r = keep(OvObject_CallFunction(f, "ii", 3, 4));
    EXPECT_EQ(ints_of(r), (std::vector<Ov_long>{3, 4}));
    r = keep(OvObject_CallFunction(f, nullptr));
    EXPECT_EQ(OvTuple_GET_SIZE(r), 0);
    r = keep(OvObject_CallFunction(f, ""));
    EXPECT_EQ(OvTuple_GET_SIZE(r), 0);
    // A built list is one argument.
    OvObject *l = list_of({1, 2});
    r = keep(OvObject_CallFunction(f, "O", l));
    ASSERT_EQ(OvTuple_GET_SIZE(r), 1);
    // Comparing pointers shows that the list was passed on and not copied.
    EXPECT_EQ(OvTuple_GET_ITEM(r, 0), l);
}

// "s#" takes a pointer and a length, and these variants read the length as Ov_ssize_t. The casts
// are needed because variable arguments are not converted: a bare 3 would be passed as an int.
// Three characters of "abcdef" give "abc".
TEST_F(CallProtocol, SizeTFormsReadSsizeTLengths)
{
    OvObject *f = fn(Mode::First);
    OvObject *r = keep(_OvObject_CallFunction_SizeT(f, "s#", "abcdef", (Ov_ssize_t)3));
    ASSERT_TRUE(OvString_Check(r));
    EXPECT_STREQ(OvString_AS_STRING(r), "abc");

    AttrObject *o = (AttrObject *)_OvObject_New(&Attr_Type);
    o->m = new_fn(Mode::First);
    keep((OvObject *)o);
    r = keep(_OvObject_CallMethod_SizeT((OvObject *)o, "m", "s#", "xyz", (Ov_ssize_t)2));
    EXPECT_STREQ(OvString_AS_STRING(r), "xy");
}

// Covers the stages at which a method call can fail: the attribute is there but is an int, the
// attribute is missing, or the object itself is null. A null format again means no arguments.
TEST_F(CallProtocol, CallMethodNeedsACallableAttribute)
{
    AttrObject *o = (AttrObject *)_OvObject_New(&Attr_Type);
    o->m = new_fn(Mode::Echo);
    keep((OvObject *)o);
    OvObject *r = keep(OvObject_CallMethod((OvObject *)o, "m", "(ii)", 7, 8));
    EXPECT_EQ(ints_of(r), (std::vector<Ov_long>{7, 8}));
    r = keep(OvObject_CallMethod((OvObject *)o, "m", nullptr));
    EXPECT_EQ(OvTuple_GET_SIZE(r), 0);
    EXPECT_EQ(OvObject_CallMethod((OvObject *)o, "n", "i", 1), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "attribute of type 'int' is not callable");
    EXPECT_EQ(OvObject_CallMethod((OvObject *)o, "absent", nullptr), nullptr);
    EXPECT_EQ(pending(), OvExc_AttributeError);
    OvErr_Clear();
    EXPECT_EQ(OvObject_CallMethod(nullptr, "m", nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "null argument to internal routine");
}

// ---- Subscription ----

TEST_F(CallProtocol, ItemsThroughTheMappingSlots)
{
    OvObject *d = keep(OvDict_New());
    OvObject *k = str("k"), *v = num(9);
    ASSERT_EQ(OvObject_SetItem(d, k, v), 0);
    // The lookup gives a new reference to the stored object, so v ends up in the owned list twice,
    // once for each reference.
    EXPECT_EQ(keep(OvObject_GetItem(d, k)), v);
    // The key is given as a C string and still finds the entry made with k, so it is matched by
    // its value and not by identity.
    ASSERT_EQ(OvObject_DelItemString(d, "k"), 0);
    EXPECT_EQ(OvDict_Size(d), 0);
    EXPECT_EQ(OvObject_DelItem(d, k), -1);
    EXPECT_EQ(pending(), OvExc_KeyError);
    OvErr_Clear();
    // At this level a null value is an error and not a request to delete, unlike in seq_ass_item.
    EXPECT_EQ(OvObject_SetItem(d, k, nullptr), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "null argument to internal routine");
}

TEST_F(CallProtocol, ItemsThroughTheSequenceSlotsWithIndexKeys)
{
    OvObject *s = make(&Seq_Type);
    // -1 plus the length 3 gives index 2, and seq_item answers 20.
    OvObject *r = keep(OvObject_GetItem(s, num(-1)));
    EXPECT_EQ(OvInt_AS_LONG(r), 20);
    // A bool serves as an index: True counts as 1 and gives 10.
    r = keep(OvObject_GetItem(s, Ov_True));
    EXPECT_EQ(OvInt_AS_LONG(r), 10);

    OvObject *v = num(5);
    // -2 plus 3 gives 1, the index the slot must record.
    ASSERT_EQ(OvObject_SetItem(s, num(-2), v), 0);
    EXPECT_EQ(seq_assigned_index, 1);
    EXPECT_EQ(seq_assigned_value, v);
    ASSERT_EQ(OvObject_DelItem(s, num(0)), 0);
    EXPECT_EQ(seq_assigned_index, 0);
    EXPECT_TRUE(seq_deleted);

    // The key is a valid integer of about 1.27e30, far too large for a 64-bit index. It therefore
    // fails with IndexError, while a key of the wrong type gives TypeError.
    OvObject *huge = keep(OvLong_FromString("1267650600228229401496703205376", nullptr, 10));
    EXPECT_EQ(OvObject_GetItem(s, huge), nullptr);
    EXPECT_EQ(error_text(OvExc_IndexError), "cannot fit 'long' into an index-sized integer");
    // The get, set and delete paths each convert the key, and each must refuse a string with the
    // same message.
    EXPECT_EQ(OvObject_GetItem(s, str("a")), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "sequence index must be integer, not 'str'");
    EXPECT_EQ(OvObject_SetItem(s, str("a"), v), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "sequence index must be integer, not 'str'");
    EXPECT_EQ(OvObject_DelItem(s, str("a")), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "sequence index must be integer, not 'str'");
}

// An int has neither mapping nor sequence item slots. Each operation words its error differently,
// so the three are checked one by one.
TEST_F(CallProtocol, ObjectsWithoutItems)
{
    OvObject *n = num(1);
    EXPECT_EQ(OvObject_GetItem(n, n), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "'int' object has no attribute '__getitem__'");
    EXPECT_EQ(OvObject_SetItem(n, n, n), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "'int' object does not support item assignment");
    EXPECT_EQ(OvObject_DelItem(n, n), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "'int' object does not support item deletion");
}

// ---- Length and length hints ----

TEST_F(CallProtocol, SizeFromTheSequenceOrMappingSlot)
{
    EXPECT_EQ(OvObject_Size(list_of({1, 2, 3})), 3);
    OvObject *d = keep(OvDict_New());
    OvDict_SetItem(d, num(1), num(2));
    EXPECT_EQ(OvObject_Length(d), 1);
    // -1 is no possible length and marks the error.
    EXPECT_EQ(OvObject_Size(num(1)), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "object of type 'int' has no len()");
}

TEST_F(CallProtocol, LengthHintFallsBackToTheHintMethodAndTheDefault)
{
    // A real length wins over the default: the list gives 2 and not 9. An int has neither a length
    // nor a hint, so it gives the default and leaves no error.
    EXPECT_EQ(_OvObject_LengthHint(list_of({1, 2}), 9), 2);
    EXPECT_EQ(_OvObject_LengthHint(num(1), 9), 9);
    EXPECT_EQ(pending(), nullptr);

    OvObject *h = make(&Hinted_Type);
    struct Case {
        OvObject *hint;
        Ov_ssize_t want;
        OvObject *error;  // left pending
    };
    // An int answer is used as it is, even -3, so a negative result alone does not prove a
    // failure. An answer of another type falls back to 9, as do TypeError and AttributeError from
    // the hint. Other exceptions give -1 and stay pending.
    const Case cases[] = {
        {fn(Mode::Value, num(7)), 7, nullptr},
        {fn(Mode::Value, num(-3)), -3, nullptr},
        {fn(Mode::Value, str("7")), 9, nullptr},
        {fn(Mode::Raise, OvExc_TypeError), 9, nullptr},
        {fn(Mode::Raise, OvExc_AttributeError), 9, nullptr},
        {fn(Mode::Raise, OvExc_ValueError), -1, OvExc_ValueError},
    };
    for (const Case &c : cases) {
        set_type_attr(&Hinted_Type, "__length_hint__", c.hint);
        EXPECT_EQ(_OvObject_LengthHint(h, 9), c.want);
        EXPECT_EQ(pending(), c.error);
        // The ValueError case leaves its exception set, and it must not reach the code that
        // follows.
        OvErr_Clear();
    }
    // Errors of the length slot other than TypeError and AttributeError stand.
    OvErr_SetString(OvExc_ValueError, "earlier");
    // The null object makes the length lookup fail while "earlier" is already pending. A
    // ValueError is not one of the two kinds that lead to the hint, so it survives.
    EXPECT_EQ(_OvObject_LengthHint(nullptr, 9), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "earlier");
}

// ---- Three-way comparison ----

TEST_F(CallProtocol, CmpStoresTheOutcomeOrNothing)
{
    // The return value is just the status, 0 or -1, and the outcome goes to r. Starting from 99,
    // which is no outcome, shows whether r was written.
    int r = 99;
    EXPECT_EQ(OvObject_Cmp(num(1), num(2), &r), 0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(OvObject_Cmp(num(7), num(7), &r), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(OvObject_Cmp(num(8), num(7), &r), 0);
    EXPECT_EQ(r, 1);
    OvObject *a = make(&NoOrder_Type);
    // An object compared with itself is equal without a call to the slot, which would have failed
    // here.
    EXPECT_EQ(OvObject_Cmp(a, a, &r), 0);
    EXPECT_EQ(r, 0);
    r = 99;
    // Two distinct objects do reach the failing slot. r must then keep its 99.
    EXPECT_EQ(OvObject_Cmp(a, make(&NoOrder_Type), &r), -1);
    EXPECT_EQ(r, 99);
    EXPECT_EQ(error_text(OvExc_ValueError), "no order");
    EXPECT_EQ(OvObject_Cmp(a, nullptr, &r), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "null argument to internal routine");
    EXPECT_EQ(depth(), 0);
}

TEST_F(CallProtocol, TypeIsANewReference)
{
    OvObject *n = num(1);
    // Read after the int was made, so that the call to OvObject_Type is all that can change the
    // count before it is checked.
    Ov_ssize_t before = Ov_REFCNT(&OvInt_Type);
    OvObject *t = OvObject_Type(n);
    EXPECT_EQ(t, T(&OvInt_Type));
    EXPECT_EQ(Ov_REFCNT(&OvInt_Type), before + 1);
    Ov_DECREF(t);
}

// ---- isinstance and issubclass ----

TEST_F(CallProtocol, InstanceOfTypesAndTuplesOfThem)
{
    OvObject *n = num(1);
    EXPECT_EQ(OvObject_IsInstance(n, T(&OvInt_Type)), 1);
    // True counts as an int because bool derives from int; the next line shows that the reverse
    // does not hold.
    EXPECT_EQ(OvObject_IsInstance(Ov_True, T(&OvInt_Type)), 1);
    EXPECT_EQ(OvObject_IsInstance(n, T(&OvBool_Type)), 0);
    EXPECT_EQ(OvObject_IsInstance(n, T(&OvBaseObject_Type)), 1);
    // An empty tuple offers no match, which is a plain 0 and not an error.
    EXPECT_EQ(OvObject_IsInstance(n, tuple_of({})), 0);
    // Tuples are searched to any depth within the recursion limit: the string matches at the first
    // level, the int in the inner tuple.
    OvObject *nested = tuple_of({T(&OvString_Type), tuple_of({T(&OvFloat_Type), T(&OvInt_Type)})});
    EXPECT_EQ(OvObject_IsInstance(n, nested), 1);
    EXPECT_EQ(OvObject_IsInstance(str("s"), nested), 1);
    EXPECT_EQ(OvObject_IsInstance(list_of({}), nested), 0);
    EXPECT_EQ(pending(), nullptr);
}

// A type counts as a subclass of itself, and a tuple matches if one of its members does.
TEST_F(CallProtocol, SubclassOfTypesAndTuplesOfThem)
{
    EXPECT_EQ(OvObject_IsSubclass(T(&OvBool_Type), T(&OvInt_Type)), 1);
    EXPECT_EQ(OvObject_IsSubclass(T(&OvInt_Type), T(&OvBool_Type)), 0);
    EXPECT_EQ(OvObject_IsSubclass(T(&OvInt_Type), T(&OvInt_Type)), 1);
    EXPECT_EQ(OvObject_IsSubclass(T(&OvInt_Type), tuple_of({T(&OvString_Type), T(&OvInt_Type)})), 1);
    EXPECT_EQ(OvObject_IsSubclass(T(&OvInt_Type), tuple_of({})), 0);
}

TEST_F(CallProtocol, TuplesNestedPastTheLimitRaise)
{
    struct Case {
        bool instance;
        const char *message;
    };
    const Case cases[] = {
        {true, "maximum recursion depth exceeded in __instancecheck__"},
        {false, "maximum recursion depth exceeded in __subclasscheck__"},
    };
    // Starts from a one-item tuple and wraps it ten times more often than the limit allows. The
    // search must give up before it reaches the string type in the middle, so the result is an
    // error and not 0.
    OvObject *deep = tuple_of({T(&OvString_Type)});
    for (int i = 0; i < Ov_GetRecursionLimit() + 10; i++)
        deep = tuple_of({deep});
    for (const Case &c : cases) {
        int r = c.instance ? OvObject_IsInstance(num(1), deep)
                           : OvObject_IsSubclass(T(&OvInt_Type), deep);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(error_text(OvExc_RuntimeError), c.message);
        EXPECT_EQ(depth(), 0);
    }
}

TEST_F(CallProtocol, NonClassesAreRefused)
{
    EXPECT_EQ(OvObject_IsInstance(num(1), num(1)), -1);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "isinstance() arg 2 must be a class, type, or tuple of classes and types");
    EXPECT_EQ(OvObject_IsSubclass(num(1), T(&OvInt_Type)), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "issubclass() arg 1 must be a class");
    // The first argument is accepted as a class because its "__bases__" is a tuple, even an empty
    // one. This way the check of the second argument is the one that fails.
    EXPECT_EQ(OvObject_IsSubclass(keep(new_klass(OvTuple_New(0))), num(1)), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "issubclass() arg 2 must be a class or tuple of classes");
    EXPECT_EQ(OvObject_IsInstance(nullptr, T(&OvInt_Type)), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "null argument to internal routine");
}

TEST_F(CallProtocol, ClassAttributeNamesAnotherType)
{
    OvObject *liar = make(&Liar_Type);
    // liar_class is still null, so the lookup of "__class__" raises AttributeError. It must be
    // swallowed and the answer be 0.
    EXPECT_EQ(OvObject_IsInstance(liar, T(&OvInt_Type)), 0);
    EXPECT_EQ(pending(), nullptr);
    // The real type is no int, but the presented class is bool, which derives from int, so the
    // test succeeds.
    liar_class = T(&OvBool_Type);
    EXPECT_EQ(OvObject_IsInstance(liar, T(&OvInt_Type)), 1);
    EXPECT_EQ(OvObject_IsInstance(liar, T(&OvString_Type)), 0);
    // Its own type still counts.
    EXPECT_EQ(OvObject_IsInstance(liar, T(&Liar_Type)), 1);
    // A __class__ that is no type does not count for a type.
    liar_class = num(3);
    EXPECT_EQ(OvObject_IsInstance(liar, T(&OvInt_Type)), 0);
    EXPECT_EQ(pending(), nullptr);
}

TEST_F(CallProtocol, ClassLikeObjectsWalkTheirBases)
{
    // top <- mid <- low, and a diamond-free second line: other <- multi(low, other)
    OvObject *top = keep(new_klass(OvTuple_New(0)));
    // OvTuple_Pack retains its items and new_klass takes over the tuple, so each object keeps the
    // ones above it alive.
    OvObject *mid = keep(new_klass(OvTuple_Pack(1, top)));
    OvObject *low = keep(new_klass(OvTuple_Pack(1, mid)));
    OvObject *other = keep(new_klass(OvTuple_New(0)));
    OvObject *multi = keep(new_klass(OvTuple_Pack(2, other, low)));
    // Its "__bases__" exists but is the int 5, not a tuple.
    OvObject *oddbases = keep(new_klass(OvInt_FromLong(5)));
    OvObject *above_odd = keep(new_klass(OvTuple_Pack(1, oddbases)));

    EXPECT_EQ(OvObject_IsSubclass(low, top), 1);
    EXPECT_EQ(OvObject_IsSubclass(top, low), 0);
    // The walk tries other first, finds nothing there, and goes on through low and mid to top. It
    // must not stop at the first base.
    EXPECT_EQ(OvObject_IsSubclass(multi, top), 1);
    EXPECT_EQ(OvObject_IsSubclass(multi, other), 1);
    EXPECT_EQ(OvObject_IsSubclass(low, other), 0);
    // Bases that are not a tuple count as none.
    EXPECT_EQ(OvObject_IsSubclass(above_odd, top), 0);
    EXPECT_EQ(pending(), nullptr);
    // As the class asked about, it is no class.
    EXPECT_EQ(OvObject_IsSubclass(above_odd, oddbases), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "issubclass() arg 2 must be a class or tuple of classes");

    // An instance is tested through its __class__.
    OvObject *inst = keep(new_klass(nullptr, low));
    EXPECT_EQ(OvObject_IsInstance(inst, top), 1);
    EXPECT_EQ(OvObject_IsInstance(inst, other), 0);
    // Lacks both attributes. The missing "__class__" means "not an instance" and leaves no error
    // behind.
    OvObject *classless = keep(new_klass(nullptr, nullptr));
    EXPECT_EQ(OvObject_IsInstance(classless, top), 0);
    EXPECT_EQ(pending(), nullptr);
}

// Each "__bases__" answer is a fresh tuple that alone owns the next link, so the walk must hold on
// to it while it examines the item. From depth 50 it takes 51 lookups, for depths 50 down to 0, to
// arrive at the target. The second test must go the whole way and find nothing.
TEST_F(CallProtocol, BasesWalkHoldsFreshBasesWhileItLooks)
{
    OvObject *target = keep(new_klass(OvTuple_New(0)));
    OvObject *chain = keep(new_chain(50, target));
    EXPECT_EQ(OvObject_IsSubclass(chain, target), 1);
    EXPECT_EQ(OvObject_IsSubclass(chain, keep(new_klass(OvTuple_New(0)))), 0);
}

TEST_F(CallProtocol, HooksDecideByTheTruthOfTheirAnswer)
{
    OvObject *n = num(4);
    struct Case {
        OvObject *answer;  // null: the hook raises
        int want;
    };
    // The hook may answer any object, and its truth decides: 5 becomes 1, while 0 and the empty
    // list become 0. A hook that raises gives -1 with its exception intact.
    const Case cases[] = {
        {Ov_True, 1}, {num(0), 0}, {num(5), 1}, {list_of({}), 0}, {str("y"), 1}, {nullptr, -1},
    };
    for (const Case &c : cases) {
        // A new checker for each case, so seen starts as null and cannot hold the result of an
        // earlier round.
        OvObject *ch = checker(c.answer);
        // The hook is bound to the checker and sees the object asked about.
        EXPECT_EQ(OvObject_IsInstance(n, ch), c.want);
        EXPECT_EQ(((CheckerObject *)ch)->seen, n);
        if (c.want < 0) {
            EXPECT_EQ(error_text(OvExc_ValueError), "hook failed");
        }
        EXPECT_EQ(OvObject_IsSubclass(T(&OvInt_Type), ch), c.want);
        EXPECT_EQ(((CheckerObject *)ch)->seen, T(&OvInt_Type));
        if (c.want < 0) {
            EXPECT_EQ(error_text(OvExc_ValueError), "hook failed");
        }
        EXPECT_EQ(pending(), nullptr);
        EXPECT_EQ(depth(), 0);
    }
    // The exact type never asks the hook.
    OvObject *ch = checker(Ov_False);
    EXPECT_EQ(OvObject_IsInstance(ch, T(&Checker_Type)), 1);
}

// These variants apply the default rules alone. The checker would answer true if asked, yet the
// result is -1, and seen staying null shows that its hook did not run.
TEST_F(CallProtocol, RealTestsSkipTheHooks)
{
    OvObject *ch = checker(Ov_True);
    EXPECT_EQ(_OvObject_RealIsInstance(num(1), T(&OvInt_Type)), 1);
    EXPECT_EQ(_OvObject_RealIsInstance(num(1), T(&OvString_Type)), 0);
    EXPECT_EQ(_OvObject_RealIsSubclass(T(&OvBool_Type), T(&OvInt_Type)), 1);
    // A checker is no class: the default test refuses it.
    EXPECT_EQ(_OvObject_RealIsInstance(num(1), ch), -1);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "isinstance() arg 2 must be a class, type, or tuple of classes and types");
    EXPECT_EQ(((CheckerObject *)ch)->seen, nullptr);
}

// ---- Iteration ----

TEST_F(CallProtocol, SequencesIterateThroughTheirItems)
{
    for (OvObject *seq : {make(&Seq_Type), list_of({0, 10, 20})}) {
        OvObject *it = keep(OvObject_GetIter(seq));
        ASSERT_NE(it, nullptr);
        std::vector<Ov_long> got;
        // Each item is a new reference, released in the step part of the loop after its value has
        // been copied out. Null ends the loop both at the end and on an error, so the check of
        // pending() afterwards is what tells the two apart.
        for (OvObject *x; (x = OvIter_Next(it)) != nullptr; Ov_DECREF(x))
            got.push_back(OvInt_AS_LONG(x));
        EXPECT_EQ(pending(), nullptr);
        EXPECT_EQ(got, (std::vector<Ov_long>{0, 10, 20}));
        // An exhausted iterator stays at its end.
        EXPECT_EQ(OvIter_Next(it), nullptr);
        EXPECT_EQ(pending(), nullptr);
    }
}

TEST_F(CallProtocol, IterationErrors)
{
    // Here the type offers no way to iterate. BadIter below does have an iteration slot, but its
    // result is refused because an int is no iterator.
    EXPECT_EQ(OvObject_GetIter(num(1)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "'int' object is not iterable");
    EXPECT_EQ(OvObject_GetIter(make(&BadIter_Type)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "iter() returned non-iterator of type 'int'");
    // A dict is never iterated as a sequence.
    OvObject *d = keep(OvDict_New());
    // The check applies as long as the dict type has no iteration slot. With one, a dict would be
    // iterable in its own right.
    if (OvDict_Type.tp_iter == nullptr) {
        EXPECT_EQ(OvObject_GetIter(d), nullptr);
        EXPECT_EQ(error_text(OvExc_TypeError), "'dict' object is not iterable");
    }
}

// Null with nothing pending means the end of the iteration, null with an exception means a
// failure. StopIteration is therefore cleared, while a ValueError from the same slot stays for the
// caller.
TEST_F(CallProtocol, NextClearsStopIterationOnly)
{
    OvObject *e = make(&Ender_Type);
    EXPECT_EQ(keep(OvObject_GetIter(e)), e);
    ender_raises = OvExc_StopIteration;
    EXPECT_EQ(OvIter_Next(e), nullptr);
    EXPECT_EQ(pending(), nullptr);
    ender_raises = OvExc_ValueError;
    EXPECT_EQ(OvIter_Next(e), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "end");
}

// ---- format() ----

TEST_F(CallProtocol, FormatCallsTheSpecialMethodWithTheSpec)
{
    OvObject *x = make(&Fmt_Type);
    // With a null request the method still receives a string, an empty one, which fmt_format hands
    // back.
    OvObject *r = keep(OvObject_Format(x, nullptr));
    ASSERT_TRUE(OvString_CheckExact(r));
    EXPECT_EQ(OvString_GET_SIZE(r), 0);
    OvObject *spec = str(">10");
    EXPECT_EQ(keep(OvObject_Format(x, spec)), spec);

    // The method succeeds but returns an int, so the error comes from the check of its result and
    // names both types.
    fmt_answer = num(3);
    EXPECT_EQ(OvObject_Format(x, spec), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "Fmt.__format__ must return string or unicode, not int");
    // Back to echoing the request, so the next error can only be about the second argument.
    fmt_answer = nullptr;
    EXPECT_EQ(OvObject_Format(x, num(1)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "format expects arg 2 to be string or unicode, not int");
}

TEST_F(CallProtocol, FormatWithoutTheSpecialMethod)
{
    // `object` defines __format__, so a type that lacks it has an MRO without `object`.
    static OvTypeObject Bare_Type = {
        .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Bare",
        .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_dealloc = plain_dealloc,
        .tp_flags = Ov_TPFLAGS_DEFAULT,
    };
    // This builds the usual tp_mro, which the lines below then replace, so it has to come first.
    ASSERT_EQ(OvType_Ready(&Bare_Type), 0);
    // The old tuple is released after the new one is in place, so tp_mro does not point to a freed
    // object in between. The new one lists the type alone, and the lookup of "__format__" finds
    // nothing.
    OvObject *old = Bare_Type.tp_mro;
    Bare_Type.tp_mro = OvTuple_Pack(1, (OvObject *)&Bare_Type);
    Ov_DECREF(old);
    // The lookup order was changed directly, so results found through the old one must not be used
    // again.
    OvType_Modified(&Bare_Type);
    EXPECT_EQ(OvObject_Format(make(&Bare_Type), nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "Type Bare doesn't define __format__");
}

}  // namespace
