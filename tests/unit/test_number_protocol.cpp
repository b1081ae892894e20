// The number protocol: binary, ternary and in-place dispatch over fixture types that record
// which slot ran, coercion for operands of the old kind, the sequence fall-backs, the
// messages, and the conversions to index, int, long, float and text.
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "internal/abstract.h"

namespace {

// ---- Fixture number types ----
//
// Each instance is a bare object; each slot appends "<type>.<slot>" to the log and answers
// NotImplemented or a str "<type>.<slot>", as the type's mode asks.

std::vector<std::string> call_log;

// One switch per fixture type rather than per object, so setting it changes how all instances of
// that type answer. SetUp puts the three switches back to their defaults, and a test never
// inherits a decline from the one before.
struct Behaviour {
    bool decline = false;  // answer NotImplemented
};

// Declared ahead because answer() needs it, while its body compares against type objects that can
// only be defined after the slot functions.
Behaviour &behaviour_of(OvTypeObject *t);

// The log entry is written before the decline check, so a slot that answers NotImplemented still
// leaves its trace. That is what lets a test read the full order of attempts, such as {"B.add",
// "A.add"}.
OvObject *answer(OvObject *self_type_source, const char *slot)
{
    OvTypeObject *t = Ov_TYPE(self_type_source);
    std::string tag = std::string(t->tp_name) + "." + slot;
    call_log.push_back(tag);
    if (behaviour_of(t).decline)
        Ov_RETURN_NOTIMPLEMENTED;
    return OvString_FromString(tag.c_str());
}

// The slot's own type is known from the function: one set of functions per fixture type.
template <int Id>
struct Slots {
    // Filled in by SetUp, since the type objects are defined further down and point back at these
    // functions through their number tables. Until it is set, who() matches no operand and falls
    // through to w.
    static OvTypeObject *type;
    // A slot receives its operands in source order even when it belongs to the right one, so the
    // owner has to be searched for. In a + b answered by B's slot, v is an A, so w is taken and
    // the tag reads "B.add".
    static OvObject *who(OvObject *v, OvObject *w) { return Ov_TYPE(v) == type ? v : w; }
    static OvObject *add(OvObject *v, OvObject *w) { return answer(who(v, w), "add"); }
    static OvObject *iadd(OvObject *v, OvObject *w) { return answer(who(v, w), "iadd"); }
    // The modulus is the last candidate: for pow(a, a, c) answered by C's slot neither v nor w is
    // a C, so z supplies the name and the tag is "C.pow".
    static OvObject *pow(OvObject *v, OvObject *w, OvObject *z)
    {
        OvObject *me = Ov_TYPE(v) == type ? v : Ov_TYPE(w) == type ? w : z;
        return answer(me, "pow");
    }
    static OvObject *ipow(OvObject *v, OvObject *w, OvObject *) { return answer(who(v, w), "ipow"); }
};
template <int Id>
OvTypeObject *Slots<Id>::type;

// Without in-place slots here, += and **= on an A or a B have to end up in the plain slots.
OvNumberMethods a_number = {
    .nb_add = Slots<0>::add,
    .nb_power = Slots<0>::pow,
};
OvNumberMethods b_number = {
    .nb_add = Slots<1>::add,
    .nb_power = Slots<1>::pow,
};
OvNumberMethods c_number = {
    .nb_add = Slots<2>::add,
    .nb_power = Slots<2>::pow,
    .nb_inplace_add = Slots<2>::iadd,
    .nb_inplace_power = Slots<2>::ipow,
};

// CHECKTYPES declares that the slots examine operand types themselves, so operands arrive as they
// are. Old_Type leaves it out, which is what brings its coercion into play.
constexpr Ov_ulong kNumberFlags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES | Ov_TPFLAGS_BASETYPE;

// A is the base; B derives from A with its own slots; Same derives from A and keeps A's
// slots; C is unrelated and has in-place slots.
OvTypeObject A_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "A",
    .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_as_number = &a_number,
    .tp_flags = kNumberFlags,
};
// Its slots are different functions from A's, so a B on the right of an A has something of its own
// to put first.
OvTypeObject B_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "B",
    .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_as_number = &b_number,
    .tp_flags = kNumberFlags, .tp_base = &A_Type,
};
// Shares A's table, so both operands of a + same lead to the very same function pointer. The test
// for shared slots depends on this.
OvTypeObject Same_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "Same",
    .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_as_number = &a_number,
    .tp_flags = kNumberFlags, .tp_base = &A_Type,
};
OvTypeObject C_Type = {
    .ob_refcnt = 1, .ob_type = &OvType_Type, .ob_size = 0, .tp_name = "C",
    .tp_basicsize = sizeof(OvObject), .tp_itemsize = 0, .tp_as_number = &c_number,
    .tp_flags = kNumberFlags,
};

Behaviour a_behaviour, b_behaviour, c_behaviour;

// Anything that is not exactly B or C falls to A's switch, so making A decline makes Same decline
// as well.
Behaviour &behaviour_of(OvTypeObject *t)
{
    if (t == &B_Type)
        return b_behaviour;
    if (t == &C_Type)
        return c_behaviour;
    return a_behaviour;  // A and Same
}

// A type of the old kind (no CHECKTYPES): its coercion turns an int into an Old, and its add
// slot reports the types it was handed.
OvTypeObject Old_Type;

// Suits types whose instances are nothing but the object header. A type with fields of its own
// must have them set by the caller, as the Sub test does with ob_ival. The new reference belongs
// to the caller.
OvObject *new_plain(OvTypeObject *t)
{
    OvObject *o = _OvObject_New(t);
    return o;
}

// The result tells the caller what happened to its pointers: 0 means both were replaced by
// references the caller now owns, 1 means the pair does not apply and both were left alone.
int old_coerce(OvObject **pv, OvObject **pw)
{
    call_log.push_back("Old.coerce");
    // Only the second operand decides whether the pair applies. For o + 1 the int on the right
    // qualifies and is replaced by a fresh Old; for o + "s" the str does not, and the result is 1.
    if (Ov_TYPE(*pw) == &Old_Type || OvInt_Check(*pw)) {
        // An operand that is already an Old is handed back as itself, with one more reference so
        // that it is owned just like a newly made one. The caller can then release both results in
        // the same way.
        OvObject *v = Ov_TYPE(*pv) == &Old_Type ? (Ov_INCREF(*pv), *pv) : new_plain(&Old_Type);
        OvObject *w = Ov_TYPE(*pw) == &Old_Type ? (Ov_INCREF(*pw), *pw) : new_plain(&Old_Type);
        *pv = v;
        *pw = w;
        return 0;
    }
    // No exception is set here; the dispatcher words the TypeError. The log already holds
    // "Old.coerce", so a refused attempt is visible too.
    return 1;
}

// Logging the operand types rather than the slot's owner shows whether the coerced pair arrived:
// "Old.add(Old,Old)" after coercion, where the raw operands would give "Old.add(Old,int)".
OvObject *old_add(OvObject *v, OvObject *w)
{
    std::string tag = std::string("Old.add(") + Ov_TYPE(v)->tp_name + "," + Ov_TYPE(w)->tp_name + ")";
    call_log.push_back(tag);
    return OvString_FromString(tag.c_str());
}

// The type of z is read without a check, so the modulus must be a real object. An absent one
// arrives as None and is logged as "NoneType".
OvObject *old_pow(OvObject *v, OvObject *w, OvObject *z)
{
    std::string tag = std::string("Old.pow(") + Ov_TYPE(v)->tp_name + "," + Ov_TYPE(w)->tp_name +
                      "," + Ov_TYPE(z)->tp_name + ")";
    call_log.push_back(tag);
    return OvString_FromString(tag.c_str());
}

OvNumberMethods old_number = {
    .nb_add = old_add,
    .nb_power = old_pow,
    .nb_coerce = old_coerce,
};

// A sequence type with a sequence table but no repeat slots, and a bare object type.
OvSequenceMethods norepeat_sequence = {};
// Its empty sequence table is still a table, which makes this type differ from Plain_Type, which
// has none. In-place repetition treats the two differently.
OvTypeObject NoRepeat_Type;
OvTypeObject Plain_Type;

// Conversion fixtures: slots that return the wrong kind of object.
OvObject *give_str(OvObject *) { return OvString_FromString("x"); }
// A valid int in the wrong place: as the nb_long result it is accepted and widened to a long,
// while as the nb_float result it is refused.
OvObject *give_int(OvObject *) { return OvInt_FromLong(5); }
OvObject *give_seven(OvObject *) { return OvInt_FromLong(7); }

OvNumberMethods wrong_number = {
    .nb_int = give_str,
    .nb_long = give_int,
    .nb_float = give_int,
    .nb_index = give_str,
};
// With nb_index alone, an instance can serve as a repetition count but does not pass
// OvNumber_Check.
OvNumberMethods index_number = {
    .nb_index = give_seven,
};
OvTypeObject Wrong_Type;
OvTypeObject Index_Type;

// An int subclass whose add slot records its call.
OvObject *sub_add(OvObject *v, OvObject *w)
{
    // The names are logged in the order received, so "Sub.add(int,Sub)" also proves that going
    // first does not swap the operands.
    call_log.push_back(std::string("Sub.add(") + Ov_TYPE(v)->tp_name + "," + Ov_TYPE(w)->tp_name + ")");
    return OvString_FromString("sub");
}
OvNumberMethods sub_number = {.nb_add = sub_add};
OvTypeObject Sub_Type;

// Value initialization leaves every field not set here null or zero, so the type has no other
// slots. Only the name pointer is stored, so the text must outlive the type; the callers pass
// literals.
OvTypeObject make_type(const char *name, Ov_ulong flags, OvNumberMethods *nb = nullptr)
{
    OvTypeObject t{};
    t.ob_refcnt = 1;
    t.ob_type = &OvType_Type;
    t.tp_name = name;
    t.tp_basicsize = sizeof(OvObject);
    t.tp_flags = flags;
    t.tp_as_number = nb;
    return t;
}

// Owns the references the tests create: whatever goes through keep() is released in TearDown, so a
// test can nest calls without naming each temporary.
class NumberProtocol : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        // Success is 1 here, whereas OvType_Ready reports it as 0.
        ASSERT_EQ(_OvInt_Init(), 1);
        for (OvTypeObject *t : {&OvInt_Type, &OvLong_Type, &OvBool_Type, &OvFloat_Type,
                                &OvString_Type, &OvList_Type, &OvTuple_Type})
            ASSERT_EQ(OvType_Ready(t), 0) << t->tp_name;
        Slots<0>::type = &A_Type;
        Slots<1>::type = &B_Type;
        Slots<2>::type = &C_Type;
        // These types are globals that outlive a single test, and SetUp runs before each one. The
        // name doubles as the mark that they were built; assigning them again would overwrite what
        // OvType_Ready has since filled in.
        if (Old_Type.tp_name == nullptr) {
            Old_Type = make_type("Old", Ov_TPFLAGS_DEFAULT, &old_number);
            NoRepeat_Type = make_type("NoRepeat", Ov_TPFLAGS_DEFAULT);
            NoRepeat_Type.tp_as_sequence = &norepeat_sequence;
            Plain_Type = make_type("Plain", Ov_TPFLAGS_DEFAULT);
            Wrong_Type = make_type("Wrong", Ov_TPFLAGS_DEFAULT, &wrong_number);
            Index_Type = make_type("Idx", Ov_TPFLAGS_DEFAULT, &index_number);
            // The subclass flag is given by hand so that instances count as ints, and the basic
            // size grows to make room for the ob_ival field that an int carries.
            Sub_Type = make_type("Sub", kNumberFlags | Ov_TPFLAGS_INT_SUBCLASS, &sub_number);
            Sub_Type.tp_basicsize = sizeof(OvIntObject);
            Sub_Type.tp_base = &OvInt_Type;
        }
        // Runs before every test, so readying a type that is already ready must succeed again.
        for (OvTypeObject *t : {&A_Type, &B_Type, &Same_Type, &C_Type, &Old_Type, &NoRepeat_Type,
                                &Plain_Type, &Wrong_Type, &Index_Type, &Sub_Type})
            ASSERT_EQ(OvType_Ready(t), 0) << t->tp_name;
        call_log.clear();
        a_behaviour = b_behaviour = c_behaviour = Behaviour{};
    }

    // The objects are released before the base fixture shuts down, the reverse of the order in
    // SetUp.
    void TearDown() override
    {
        for (OvObject *o : owned)
            Ov_DECREF(o);
        owned.clear();
        OvTest::TearDown();
    }

    // Keeps a new reference until the test ends.
    OvObject *keep(OvObject *o)
    {
        // A null is recorded as a failure but does not stop the test, and it is passed on to the
        // caller. Tests that go on to read such a result put an ASSERT in between where they want
        // to stop.
        EXPECT_NE(o, nullptr);
        if (o != nullptr)
            owned.push_back(o);
        return o;
    }
    OvObject *make(OvTypeObject *t) { return keep(new_plain(t)); }
    OvObject *num(Ov_long v) { return keep(OvInt_FromLong(v)); }
    OvObject *big(const char *digits) { return keep(OvLong_FromString(digits, nullptr, 10)); }
    OvObject *str(const char *s) { return keep(OvString_FromString(s)); }
    // The append takes its own reference to the item, so the one from OvInt_FromLong is dropped at
    // once and the list ends up as sole owner.
    OvObject *list_of(std::initializer_list<Ov_long> items)
    {
        OvObject *l = OvList_New(0);
        for (Ov_long v : items) {
            OvObject *x = OvInt_FromLong(v);
            OvList_Append(l, x);
            Ov_DECREF(x);
        }
        return keep(l);
    }



    // One entry per reference, not per object: when x *= 3 returns x itself, the list appears
    // twice and is released twice, matching the two references held.
    std::vector<OvObject *> owned;
};

// ---- Binary dispatch ----

TEST_F(NumberProtocol, ProperSubtypeOfTheLeftOperandGoesFirst)
{
    // B derives from A and sits on the right, the one arrangement in which the left operand loses
    // its first turn.
    OvObject *a = make(&A_Type), *b = make(&B_Type);
    EXPECT_EQ(take_text(OvNumber_Add(a, b)), "B.add");
    EXPECT_EQ(call_log, (std::vector<std::string>{"B.add"}));

    // When the subtype declines, the left operand's slot follows, once.
    call_log.clear();
    b_behaviour.decline = true;
    EXPECT_EQ(take_text(OvNumber_Add(a, b)), "A.add");
    EXPECT_EQ(call_log, (std::vector<std::string>{"B.add", "A.add"}));

    // A base on the right is no subtype of the left: the left goes first.
    call_log.clear();
    b_behaviour.decline = false;
    EXPECT_EQ(take_text(OvNumber_Add(b, a)), "B.add");
    EXPECT_EQ(call_log, (std::vector<std::string>{"B.add"}));
}

TEST_F(NumberProtocol, UnrelatedRightOperandComesSecond)
{
    OvObject *a = make(&A_Type), *c = make(&C_Type);
    // With A willing, C would never be asked; the decline is what makes the second step visible.
    a_behaviour.decline = true;
    EXPECT_EQ(take_text(OvNumber_Add(a, c)), "C.add");
    EXPECT_EQ(call_log, (std::vector<std::string>{"A.add", "C.add"}));
}

TEST_F(NumberProtocol, SharedSlotRunsOnceAndBothDecliningIsATypeError)
{
    // Both types hold the same function, so after its one refusal there is nothing new to try. A
    // second entry in the log would mean the slot was asked twice.
    OvObject *a = make(&A_Type), *same = make(&Same_Type);
    a_behaviour.decline = true;
    EXPECT_EQ(OvNumber_Add(a, same), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "unsupported operand type(s) for +: 'A' and 'Same'");
    EXPECT_EQ(call_log, (std::vector<std::string>{"A.add"}));
}

TEST_F(NumberProtocol, IntSubclassSlotRunsBeforeIntsOwn)
{
    OvObject *one = num(1);
    OvIntObject *s = (OvIntObject *)_OvObject_New(&Sub_Type);
    // The allocation does not give the int its value, so it is set by hand before the object is
    // used.
    s->ob_ival = 2;
    keep((OvObject *)s);
    // An int slot could add this pair, since a Sub passes for an int, and would give 3. Getting
    // "sub" shows that the subclass was asked first.
    EXPECT_EQ(take_text(OvNumber_Add(one, (OvObject *)s)), "sub");
    EXPECT_EQ(call_log, (std::vector<std::string>{"Sub.add(int,Sub)"}));
}

TEST_F(NumberProtocol, EveryOperatorNamesItselfInItsTypeError)
{
    OvObject *p = make(&Plain_Type), *n = num(1);
    struct Case {
        OvObject *(*op)(OvObject *, OvObject *);
        const char *text;
    };
    // The texts are not unique: both divisions report "/" and both in-place ones "/=", while
    // divmod has no symbol and is named as a call. Power takes a third operand and has its own
    // tests.
    const Case cases[] = {
        {OvNumber_Add, "+"},       {OvNumber_Subtract, "-"},      {OvNumber_Multiply, "*"},
        {OvNumber_MatrixMultiply, "@"}, {OvNumber_Divide, "/"},  {OvNumber_FloorDivide, "//"},
        {OvNumber_TrueDivide, "/"}, {OvNumber_Remainder, "%"},    {OvNumber_Divmod, "divmod()"},
        {OvNumber_Lshift, "<<"},   {OvNumber_Rshift, ">>"},       {OvNumber_And, "&"},
        {OvNumber_Xor, "^"},       {OvNumber_Or, "|"},
        {OvNumber_InPlaceAdd, "+="}, {OvNumber_InPlaceSubtract, "-="},
        {OvNumber_InPlaceMultiply, "*="}, {OvNumber_InPlaceMatrixMultiply, "@="},
        {OvNumber_InPlaceDivide, "/="}, {OvNumber_InPlaceFloorDivide, "//="},
        {OvNumber_InPlaceTrueDivide, "/="}, {OvNumber_InPlaceRemainder, "%="},
        {OvNumber_InPlaceLshift, "<<="}, {OvNumber_InPlaceRshift, ">>="},
        {OvNumber_InPlaceAnd, "&="}, {OvNumber_InPlaceXor, "^="}, {OvNumber_InPlaceOr, "|="},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.op(p, n), nullptr) << c.text;
        EXPECT_EQ(error_text(OvExc_TypeError),
                  std::string("unsupported operand type(s) for ") + c.text + ": 'Plain' and 'int'");
    }
}

TEST_F(NumberProtocol, NullOperandIsASystemErrorUnlessOneIsPending)
{
    EXPECT_EQ(OvNumber_Add(nullptr, num(1)), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "null argument to internal routine");
    // A null operand usually comes from a call that has just failed. Keeping the earlier exception
    // lets callers chain operations without hiding the real cause behind a SystemError.
    OvErr_SetString(OvExc_ValueError, "earlier");
    EXPECT_EQ(OvNumber_Negative(nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "earlier");
}

TEST_F(NumberProtocol, IntArithmeticGoesThroughTheSlots)
{
    EXPECT_EQ(OvInt_AS_LONG(keep(OvNumber_Add(num(2), num(3)))), 5);
    EXPECT_EQ(OvInt_AS_LONG(keep(OvNumber_Subtract(num(2), num(3)))), -1);
    EXPECT_EQ(OvInt_AS_LONG(keep(OvNumber_Lshift(num(1), num(4)))), 16);
    // 12 is 1100 and 3 is 0011 in binary, so no bits overlap and the result is 15. Ints have no
    // in-place change, so the operation yields a value like the plain one.
    EXPECT_EQ(OvInt_AS_LONG(keep(OvNumber_InPlaceOr(num(12), num(3)))), 15);
    EXPECT_EQ(OvInt_AS_LONG(keep(OvNumber_Negative(num(4)))), -4);
    EXPECT_EQ(OvInt_AS_LONG(keep(OvNumber_Absolute(num(-4)))), 4);
    EXPECT_EQ(OvInt_AS_LONG(keep(OvNumber_Invert(num(0)))), -1);
    // Overflow hands over to long.
    OvObject *r = keep(OvNumber_Multiply(num(65536), num(65536)));
    // The product is 2**32. The check must stop the test on failure, because the next line reads
    // the object as a long.
    ASSERT_TRUE(OvLong_Check(r));
    EXPECT_EQ(OvLong_AsLongLong(r), 4294967296LL);
}

// ---- Coercion ----

TEST_F(NumberProtocol, OperandOfTheOldKindIsCoercedAndTheSlotGetsTheCoercedPair)
{
    OvObject *o = make(&Old_Type);
    EXPECT_EQ(take_text(OvNumber_Add(o, num(1))), "Old.add(Old,Old)");
    EXPECT_EQ(call_log, (std::vector<std::string>{"Old.coerce", "Old.add(Old,Old)"}));

    // Coercion that does not apply ends in the TypeError.
    call_log.clear();
    // old_coerce answers 1 for a str, so the add slot never runs, and the message names the
    // operands as they were written.
    EXPECT_EQ(OvNumber_Add(o, str("s")), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "unsupported operand type(s) for +: 'Old' and 'str'");
}

TEST_F(NumberProtocol, NewStyleNumbersAreNeverCoerced)
{
    // Both operands declare CHECKTYPES: only the slots are asked.
    OvObject *a = make(&A_Type), *c = make(&C_Type);
    a_behaviour.decline = c_behaviour.decline = true;
    // The inner dispatcher is called directly because OvNumber_Add would turn the NotImplemented
    // into a TypeError, and the raw answer could not be seen.
    OvObject *r = _OvNumber_BinaryDispatch(a, c, OvNB_add);
    EXPECT_EQ(r, Ov_NotImplemented);
    // NotImplemented comes back as a reference of its own that has to be released; the X form also
    // copes with a null if the expectation above failed.
    Ov_XDECREF(r);
    EXPECT_EQ(call_log, (std::vector<std::string>{"A.add", "C.add"}));
    EXPECT_EQ(pending(), nullptr);
}

// ---- Sequence fall-backs ----

TEST_F(NumberProtocol, RepetitionFromEitherSideAndInPlace)
{
    OvObject *l = list_of({1});
    OvObject *r = keep(OvNumber_Multiply(l, num(3)));
    EXPECT_EQ(OvList_GET_SIZE(r), 3);
    r = keep(OvNumber_Multiply(num(3), l));
    EXPECT_EQ(OvList_GET_SIZE(r), 3);
    EXPECT_EQ(OvList_GET_SIZE(l), 1);

    // x *= 3 repeats the list itself.
    r = keep(OvNumber_InPlaceMultiply(l, num(3)));
    EXPECT_EQ(r, l);
    EXPECT_EQ(OvList_GET_SIZE(l), 3);

    // The right operand is never repeated in place: 2 *= x makes a new list.
    r = keep(OvNumber_InPlaceMultiply(num(2), l));
    EXPECT_NE(r, l);
    // The list grew to 3 items in the step before, so repeating it twice gives 6 while the list
    // itself stays at 3.
    EXPECT_EQ(OvList_GET_SIZE(r), 6);
    EXPECT_EQ(OvList_GET_SIZE(l), 3);
}

TEST_F(NumberProtocol, RepetitionCountMustBeAnIndexThatFits)
{
    OvObject *l = list_of({1});
    // A float is refused even when its value is whole, since it has no index conversion.
    OvObject *f = keep(OvFloat_FromDouble(2.0));
    EXPECT_EQ(OvNumber_Multiply(l, f), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "can't multiply sequence by non-int of type 'float'");
    // The count is 2**100. It is a proper integer, so the complaint is about size: an
    // OverflowError, not a silent clamp to the largest index.
    EXPECT_EQ(OvNumber_Multiply(l, big("1267650600228229401496703205376")), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "cannot fit 'long' into an index-sized integer");
    // An object whose index slot answers 7 counts as 7.
    OvObject *r = keep(OvNumber_Multiply(l, make(&Index_Type)));
    EXPECT_EQ(OvList_GET_SIZE(r), 7);
}

TEST_F(NumberProtocol, InPlaceRepetitionWithoutRepeatSlotsDoesNotAskTheRightOperand)
{
    OvObject *nr = make(&NoRepeat_Type);
    // A left operand with a sequence table ends the search here even though its repeat slots are
    // empty. The list on the right could repeat but is not consulted, hence the general message
    // for *=.
    EXPECT_EQ(OvNumber_InPlaceMultiply(nr, list_of({1})), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "unsupported operand type(s) for *=: 'NoRepeat' and 'list'");
    // The plain operation does ask it.
    EXPECT_EQ(OvNumber_Multiply(nr, list_of({1})), nullptr);
    // This time the list is the sequence and the NoRepeat object is taken as its count, so the
    // error is about the count's type.
    EXPECT_EQ(error_text(OvExc_TypeError), "can't multiply sequence by non-int of type 'NoRepeat'");
}

TEST_F(NumberProtocol, OnlyTheLeftOperandConcatenates)
{
    OvObject *l = list_of({1, 2});
    OvObject *t = keep(OvTuple_Pack(1, num(3)));
    // The list's own concatenation decides, with its own error.
    EXPECT_EQ(OvNumber_Add(l, t), nullptr);
    // Only the class is compared, because the wording belongs to the list's own concatenation.
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    EXPECT_EQ(OvNumber_Add(num(1), l), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "unsupported operand type(s) for +: 'int' and 'list'");

    OvObject *r = keep(OvNumber_Add(l, list_of({3})));
    EXPECT_EQ(OvList_GET_SIZE(r), 3);
    EXPECT_EQ(OvList_GET_SIZE(l), 2);

    // += extends a list in place and concatenates a tuple into a new one.
    r = keep(OvNumber_InPlaceAdd(l, t));
    // The same pair failed with + above: in-place extension accepts a tuple where plain
    // concatenation does not. The length goes from 2 to 3 in the same object.
    EXPECT_EQ(r, l);
    EXPECT_EQ(OvList_GET_SIZE(l), 3);
    r = keep(OvNumber_InPlaceAdd(t, t));
    EXPECT_NE(r, t);
    EXPECT_EQ(OvTuple_GET_SIZE(r), 2);
}

// ---- In-place dispatch ----

TEST_F(NumberProtocol, InPlaceSlotOfTheLeftOperandFirstThenThePlainDispatch)
{
    OvObject *a = make(&A_Type), *c = make(&C_Type);
    EXPECT_EQ(take_text(OvNumber_InPlaceAdd(c, a)), "C.iadd");
    call_log.clear();
    // Both types must decline to expose the whole chain: C's in-place slot, then C's plain slot,
    // then A's.
    c_behaviour.decline = true;
    a_behaviour.decline = true;
    EXPECT_EQ(OvNumber_InPlaceAdd(c, a), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "unsupported operand type(s) for +=: 'C' and 'A'");
    EXPECT_EQ(call_log, (std::vector<std::string>{"C.iadd", "C.add", "A.add"}));

    // The right operand's in-place slot is never used.
    call_log.clear();
    // A still declines from the step above. Having no in-place slot it starts at "A.add", and C
    // then answers through its plain slot although it has an in-place one.
    c_behaviour.decline = false;
    EXPECT_EQ(take_text(OvNumber_InPlaceAdd(a, c)), "C.add");
    EXPECT_EQ(call_log, (std::vector<std::string>{"A.add", "C.add"}));
}

// ---- Power ----

TEST_F(NumberProtocol, PowerTwoAndThreeArgumentForms)
{
    OvObject *r = keep(OvNumber_Power(num(2), num(3), Ov_None));
    EXPECT_EQ(OvInt_AS_LONG(r), 8);
    // 2**10 is 1024, and 1024 modulo 1000 leaves 24.
    r = keep(OvNumber_Power(num(2), num(10), num(1000)));
    EXPECT_EQ(OvInt_AS_LONG(r), 24);
    EXPECT_EQ(OvNumber_Power(str("a"), num(2), Ov_None), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "unsupported operand type(s) for ** or pow(): 'str' and 'int'");
    // A real modulus changes the message: it speaks of pow() alone and lists three types, where
    // None as the modulus leaves two.
    EXPECT_EQ(OvNumber_Power(num(2), num(3), str("a")), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "unsupported operand type(s) for pow(): 'int', 'int', 'str'");
    // The in-place form reports the same text as the plain one; there is no wording with **=.
    EXPECT_EQ(OvNumber_InPlacePower(str("a"), num(2), Ov_None), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "unsupported operand type(s) for ** or pow(): 'str' and 'int'");
}

TEST_F(NumberProtocol, PowerAsksTheModulusLastAndTheSubtypeFirst)
{
    OvObject *a = make(&A_Type), *b = make(&B_Type), *c = make(&C_Type);
    a_behaviour.decline = true;
    // The first two operands share a type, so A's slot is asked once for both before the modulus
    // gets its turn.
    EXPECT_EQ(take_text(OvNumber_Power(a, a, c)), "C.pow");
    EXPECT_EQ(call_log, (std::vector<std::string>{"A.pow", "C.pow"}));
    call_log.clear();
    // A is still set to decline, but its slot is not reached: B, as the subtype, answers first.
    EXPECT_EQ(take_text(OvNumber_Power(a, b, Ov_None)), "B.pow");
    EXPECT_EQ(call_log, (std::vector<std::string>{"B.pow"}));
    // The in-place form reads the in-place slot when the left operand has one.
    call_log.clear();
    EXPECT_EQ(take_text(OvNumber_InPlacePower(c, a, Ov_None)), "C.ipow");
    call_log.clear();
    // A has no in-place slot, so the plain dispatch runs; A declines, and C is reached through
    // "C.pow" rather than "C.ipow".
    EXPECT_EQ(take_text(OvNumber_InPlacePower(a, c, Ov_None)), "C.pow");
}

TEST_F(NumberProtocol, PowerCoercesOldOperandsButNotANoneModulus)
{
    OvObject *o = make(&Old_Type);
    // The None passes through untouched and shows up as NoneType, where a coerced modulus would
    // read Old.
    EXPECT_EQ(take_text(OvNumber_Power(o, num(2), Ov_None)), "Old.pow(Old,Old,NoneType)");
    call_log.clear();
    EXPECT_EQ(take_text(OvNumber_Power(o, num(2), num(3))), "Old.pow(Old,Old,Old)");
    // Base with modulus, then exponent with the coerced modulus: that pair already shares a
    // type and needs no coercion call.
    EXPECT_EQ(call_log,
              (std::vector<std::string>{"Old.coerce", "Old.coerce", "Old.pow(Old,Old,Old)"}));
    // A coercion that fails reports the three names.
    EXPECT_EQ(OvNumber_Power(o, num(2), str("m")), nullptr);
    // The exponent had already been coerced when the modulus failed, yet the message gives the
    // original types, so it says 'int' and not a second 'Old'.
    EXPECT_EQ(error_text(OvExc_TypeError),
              "unsupported operand type(s) for pow(): 'Old', 'int', 'str'");
}

// ---- Unary operations ----

TEST_F(NumberProtocol, UnaryOperationsWithoutASlot)
{
    OvObject *p = make(&Plain_Type);
    struct Case {
        OvObject *(*op)(OvObject *);
        const char *message;
    };
    const Case cases[] = {
        {OvNumber_Negative, "bad operand type for unary -: 'Plain'"},
        {OvNumber_Positive, "bad operand type for unary +: 'Plain'"},
        {OvNumber_Invert, "bad operand type for unary ~: 'Plain'"},
        {OvNumber_Absolute, "bad operand type for abs(): 'Plain'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.op(p), nullptr);
        EXPECT_EQ(error_text(OvExc_TypeError), c.message);
    }
}

// ---- Index conversions ----

TEST_F(NumberProtocol, IndexOfIntsLongsAndOtherObjects)
{
    // A bool already counts as an int, so it comes back as the same object instead of being turned
    // into 1. The call hands out a new reference, released below.
    OvObject *r = OvNumber_Index(Ov_True);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    // The value is above 2**63 - 1: an index object need not fit an index-sized integer, that
    // limit belongs to OvNumber_AsSsize_t.
    OvObject *l = big("12345678901234567890");
    r = OvNumber_Index(l);
    EXPECT_EQ(r, l);
    Ov_XDECREF(r);
    r = keep(OvNumber_Index(make(&Index_Type)));
    EXPECT_EQ(OvInt_AS_LONG(r), 7);

    EXPECT_EQ(OvNumber_Index(make(&Wrong_Type)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__index__ returned non-(int,long) (type str)");
    EXPECT_EQ(OvNumber_Index(str("1")), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "'str' object cannot be interpreted as an index");
}

TEST_F(NumberProtocol, AsSsizeTClampsOrRaisesTheGivenClass)
{
    OvObject *huge = big("1180591620717411303424");  // 2**70
    OvObject *neg = big("-1180591620717411303424");
    EXPECT_EQ(OvNumber_AsSsize_t(huge, nullptr), (Ov_ssize_t)9223372036854775807LL);
    // The minimum is written as the negated maximum minus one because 9223372036854775808 has no
    // literal that fits a long long.
    EXPECT_EQ(OvNumber_AsSsize_t(neg, nullptr), (Ov_ssize_t)(-9223372036854775807LL - 1));
    EXPECT_EQ(pending(), nullptr);
    // -1 is also a legal value, so a caller can only tell an error from a result by looking for a
    // pending exception.
    EXPECT_EQ(OvNumber_AsSsize_t(huge, OvExc_IndexError), -1);
    EXPECT_EQ(error_text(OvExc_IndexError), "cannot fit 'long' into an index-sized integer");
    EXPECT_EQ(OvNumber_AsSsize_t(num(-5), OvExc_OverflowError), -5);
    // A null class only turns overflow into clamping; an operand that is no index at all still
    // raises.
    EXPECT_EQ(OvNumber_AsSsize_t(str("x"), nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "'str' object cannot be interpreted as an index");
}

TEST_F(NumberProtocol, ToBaseWritesTheNewStylePrefix)
{
    struct Case {
        OvObject *n;
        int base;
        const char *want;
    };
    // The sign goes before the prefix, base 10 has none, and zero keeps its prefix with a single
    // digit. For -2**70 in base 16, 70 is 4 * 17 + 2, giving a 4 followed by 17 zeros.
    const Case cases[] = {
        {num(255), 16, "0xff"},
        {num(5), 2, "0b101"},
        {num(8), 8, "0o10"},
        {num(-42), 10, "-42"},
        {num(0), 2, "0b0"},
        {big("-1180591620717411303424"), 16, "-0x400000000000000000"},
        {Ov_True, 8, "0o1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take_text(OvNumber_ToBase(c.n, c.base)), c.want) << c.want;
    // A base without support is treated as a mistake of the calling C code, hence SystemError
    // rather than ValueError.
    EXPECT_EQ(OvNumber_ToBase(num(5), 3), nullptr);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();
    EXPECT_EQ(OvNumber_ToBase(str("5"), 10), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "'str' object cannot be interpreted as an index");
}

// ---- int(), long(), float() ----

TEST_F(NumberProtocol, IntFromNumbersAndText)
{
    OvObject *n = num(12);
    OvObject *r = OvNumber_Int(n);
    // An exact int is returned as itself with an extra reference, so it is released by hand
    // instead of going through keep().
    EXPECT_EQ(r, n);
    Ov_XDECREF(r);
    r = keep(OvNumber_Int(str("12")));
    ASSERT_TRUE(OvInt_CheckExact(r));
    EXPECT_EQ(OvInt_AS_LONG(r), 12);
    r = keep(OvNumber_Int(str("99999999999999999999")));
    // Twenty digits are too many for an int, so int() of text may legitimately produce a long.
    EXPECT_TRUE(OvLong_CheckExact(r));
    r = keep(OvNumber_Int(Ov_True));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvInt_AS_LONG(r), 1);

    // The length is passed explicitly because a C string would end at the null byte and the text
    // would then parse as a plain 1.
    EXPECT_EQ(OvNumber_Int(keep(OvString_FromStringAndSize("1\0", 2))), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "null byte in argument for int()");
    EXPECT_EQ(OvNumber_Int(str("x1")), nullptr);
    EXPECT_EQ(pending(), OvExc_ValueError);
    OvErr_Clear();
    EXPECT_EQ(OvNumber_Int(make(&Wrong_Type)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__int__ returned non-int (type str)");
    EXPECT_EQ(OvNumber_Int(list_of({})), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "int() argument must be a string or a number, not 'list'");
}

TEST_F(NumberProtocol, LongFromNumbersAndText)
{
    OvObject *r = keep(OvNumber_Long(num(12)));
    ASSERT_TRUE(OvLong_CheckExact(r));
    EXPECT_EQ(OvLong_AsLong(r), 12);
    // An int coming out of __long__ becomes a long.
    r = keep(OvNumber_Long(make(&Wrong_Type)));
    ASSERT_TRUE(OvLong_CheckExact(r));
    EXPECT_EQ(OvLong_AsLong(r), 5);
    r = keep(OvNumber_Long(str("-77")));
    ASSERT_TRUE(OvLong_CheckExact(r));
    EXPECT_EQ(OvLong_AsLong(r), -77);

    EXPECT_EQ(OvNumber_Long(keep(OvString_FromStringAndSize("7\0", 2))), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "null byte in argument for long()");
    EXPECT_EQ(OvNumber_Long(make(&Plain_Type)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "long() argument must be a string or a number, not 'Plain'");
}

TEST_F(NumberProtocol, FloatChecksTheSlotResult)
{
    OvObject *f = keep(OvFloat_FromDouble(2.5));
    OvObject *r = keep(OvNumber_Float(f));
    ASSERT_TRUE(OvFloat_Check(r));
    EXPECT_EQ(OvFloat_AS_DOUBLE(r), 2.5);
    // nb_float hands back an int here. Unlike long(), which widens such an int, float() does not
    // convert it.
    EXPECT_EQ(OvNumber_Float(make(&Wrong_Type)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__float__ returned non-float (type int)");
    // Text is parsed; other objects are refused.
    r = keep(OvNumber_Float(keep(OvString_FromString(" 1.25 "))));
    ASSERT_TRUE(r != nullptr && OvFloat_Check(r));
    EXPECT_EQ(OvFloat_AS_DOUBLE(r), 1.25);
    EXPECT_EQ(OvNumber_Float(keep(OvList_New(0))), nullptr);
    // This message names no type, unlike its int() and long() counterparts.
    EXPECT_EQ(error_text(OvExc_TypeError), "float() argument must be a string or a number");
}

TEST_F(NumberProtocol, ConvertIntegralPassesIntegersAndNullThrough)
{
    // A null is handed straight back without raising anything, so the result of a failed call can
    // be passed in and its own error stays in charge.
    EXPECT_EQ(_OvNumber_ConvertIntegralToInt(nullptr, "%.200s"), nullptr);
    EXPECT_EQ(pending(), nullptr);
    OvObject *n = OvInt_FromLong(3);
    // The reference passed in is consumed and the same object returned, so the single release
    // below balances the creation.
    EXPECT_EQ(_OvNumber_ConvertIntegralToInt(n, "%.200s"), n);
    Ov_DECREF(n);
    // Without an "__int__" attribute the caller's message names the type; the reference is
    // consumed either way.
    OvObject *s = OvString_FromString("abc");
    EXPECT_EQ(_OvNumber_ConvertIntegralToInt(s, "__trunc__ returned non-Integral (type %.200s)"),
              nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__trunc__ returned non-Integral (type str)");
}

TEST_F(NumberProtocol, NumberCheckLooksForIntOrFloatConversion)
{
    EXPECT_EQ(OvNumber_Check(nullptr), 0);
    EXPECT_EQ(OvNumber_Check(num(1)), 1);
    EXPECT_EQ(OvNumber_Check(make(&Wrong_Type)), 1);
    // Having only an index slot is not enough to count as a number here; Wrong_Type passes because
    // the slots exist, whatever they return.
    EXPECT_EQ(OvNumber_Check(make(&Index_Type)), 0);
    EXPECT_EQ(OvNumber_Check(list_of({})), 0);
}

}  // namespace
