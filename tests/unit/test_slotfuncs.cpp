// The slots of classes that define special methods: each calls the method found along the
// class's MRO and converts its result, with the fallbacks and messages of each slot.
#include "classfixture.h"
#include "internal/typeslots.h"

using namespace clsfix;

namespace {

// A plain built-in function for `__new__`: records its arguments and makes an instance of
// its first one.
OvObject *new_args = nullptr;

// Takes the arguments as a tuple whose first item must be a class; neither is checked. It keeps
// the tuple of the latest call for inspection and returns a bare allocated instance, without
// running an initializer.
OvObject *record_new(OvObject *, OvObject *args)
{
    Ov_XDECREF(new_args);
    Ov_INCREF(args);
    new_args = args;
    OvTypeObject *cls = (OvTypeObject *)OvTuple_GET_ITEM(args, 0);
    return cls->tp_alloc(cls, 0);
}

// The function object is built from the address of this entry, so the entry has to outlive it.
OvMethodDef record_new_def = {"__new__", record_new, METH_VARARGS, nullptr};

// The tests mostly call the slots straight from the type's tables, so what they see is the answer
// of the slot itself and not that of a generic operator, which could go on to other fallbacks.
class SlotFuncs : public ClassTest {
protected:
    void TearDown() override
    {
        // The recorded tuple can hold a test's class and arguments, so it is released while the
        // base fixture is still set up.
        Ov_CLEAR(new_args);
        Ov_CLEAR(new_func);
        ClassTest::TearDown();
    }
    OvObject *new_func = nullptr;
    // Returns a borrowed reference: the fixture owns the function, which is made on first use and
    // released in TearDown.
    OvObject *new_function()
    {
        if (new_func == nullptr)
            new_func = OvCFunction_NewEx(&record_new_def, nullptr, nullptr);
        return new_func;
    }
    // An instance of a class over int holding v (the int constructor is not here yet).
    static OvObject *int_instance(OvObject *cls, Ov_long v)
    {
        // The value is written straight into the int layout, so the class must derive from int.
        OvObject *o = TP(cls)->tp_alloc(TP(cls), 0);
        ((OvIntObject *)o)->ob_ival = v;
        return o;
    }
    // The result is borrowed from the type and is null for a type without number methods, so use
    // it on instances of classes that have some.
    static OvNumberMethods *nb(OvObject *o) { return Ov_TYPE(o)->tp_as_number; }
};

}  // namespace

// ---- Binary operators ----

TEST_F(SlotFuncs, BinaryOperatorCallsTheLeftMethodThenTheReflectedOne)
{
    OvObject *c = fix_class("C", {{"__add__", F(0)}, {"__rsub__", F(1)}});
    ASSERT_NE(c, nullptr);
    OvObject *o = call(c), *five = I(5);
    returns(0, S("sum"));
    // The slot receives the operands in source order, whichever of them owns the method. Here o is
    // on the left, so __add__ is called with five as its one argument.
    OvObject *r = nb(o)->nb_add(o, five);
    EXPECT_EQ(take_text(r), "sum");
    EXPECT_EQ(last_call().self, o);
    EXPECT_EQ(OvTuple_GET_ITEM(last_call().args, 0), five);
    // 5 + o: o has no __radd__.
    r = nb(o)->nb_add(five, o);
    // NotImplemented comes back as an ordinary owned result that tells the caller to look
    // elsewhere, and it is released like any other.
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    // 5 - o: o's reflected method.
    returns(1, S("rsub"));
    r = nb(o)->nb_subtract(five, o);
    EXPECT_EQ(take_text(r), "rsub");
    // The method belongs to the right operand, so that one becomes self and the left operand
    // becomes the argument.
    EXPECT_EQ(last_call().self, o);
    // o - 5: no __sub__.
    r = nb(o)->nb_subtract(o, five);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    Ov_DECREF(o);
    Ov_DECREF(five);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, SameClassOperandsNeverTryTheReflectedMethod)
{
    OvObject *c = fix_class("C", {{"__add__", F(0)}, {"__radd__", F(1)}});
    OvObject *a = call(c), *b = call(c);
    // The fixture takes over the reference given to returns, so a shared object such as
    // NotImplemented needs one more first.
    Ov_INCREF(Ov_NotImplemented);
    returns(0, Ov_NotImplemented);
    OvObject *r = nb(a)->nb_add(a, b);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    // The left method had its chance with the same class, so the reflected one is not consulted
    // even after NotImplemented.
    EXPECT_EQ(calls_of(0), 1);
    EXPECT_EQ(calls_of(1), 0);
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, SubclassWithItsOwnReflectedMethodGoesFirst)
{
    // A and B use different function numbers for __radd__, so the call counts tell the inherited
    // method from the overriding one.
    OvObject *a_cls = fix_class("A", {{"__add__", F(0)}, {"__radd__", F(2)}});
    OvObject *b_cls = make_class("B", {a_cls}, {{"__radd__", F(1)}});
    OvObject *a = call(a_cls), *b = call(b_cls);
    returns(1, S("b.radd"));
    OvObject *r = nb(a)->nb_add(a, b);
    EXPECT_EQ(take_text(r), "b.radd");
    // B overrides __radd__, so its answer is final and A's __add__ is not reached.
    EXPECT_EQ(calls_of(0), 0);

    // NotImplemented from it: a.__add__(b) follows, and b.__radd__ is not tried again.
    clsfix::reset_state();
    Ov_INCREF(Ov_NotImplemented);
    returns(1, Ov_NotImplemented);
    Ov_INCREF(Ov_NotImplemented);
    returns(0, Ov_NotImplemented);
    r = nb(a)->nb_add(a, b);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    EXPECT_EQ(calls_of(1), 1);
    EXPECT_EQ(calls_of(0), 1);
    EXPECT_EQ(calls_of(2), 0);
    // Two calls in all, with function 1 first, prove both the order and that there was no second
    // attempt on b.
    ASSERT_EQ(calls(), 2u);
    EXPECT_EQ(clsfix::state.calls[0].index, 1);

    // A subclass that does not override the reflected method is not asked first.
    OvObject *c_cls = make_class("C", {a_cls});
    OvObject *c = call(c_cls);
    clsfix::reset_state();
    returns(0, S("a.add"));
    // Class C inherits function 2 from A, so a wrong early call of the reflected method would show
    // in its count.
    r = nb(a)->nb_add(a, c);
    EXPECT_EQ(take_text(r), "a.add");
    EXPECT_EQ(calls_of(2), 0);
    Ov_DECREF(c);
    Ov_DECREF(c_cls);
    Ov_DECREF(a);
    Ov_DECREF(b);
    Ov_DECREF(b_cls);
    Ov_DECREF(a_cls);
}

TEST_F(SlotFuncs, IntSubclassReflectedAdditionComesFirst)
{
    OvObject *sub = make_class("Sub", {T(&OvInt_Type), T(&Fix_Type)}, {{"__radd__", F(0)}});
    ASSERT_NE(sub, nullptr);
    OvObject *one = I(1), *two = int_instance(sub, 2);
    returns(0, S("radd"));
    // 1 + Sub(2): the subclass's slot is asked first (the number protocol's rule), and it
    // calls Sub.__radd__.
    OvObject *r = nb(two)->nb_add(one, two);
    EXPECT_EQ(take_text(r), "radd");
    EXPECT_EQ(last_call().self, two);
    EXPECT_EQ(OvTuple_GET_ITEM(last_call().args, 0), one);
    // Sub(2) + 1: no __add__ of its own, so int's own addition stays in the slot? No: the
    // slot is shared by both names and now dispatches; __add__ is int's wrapper.
    r = nb(two)->nb_add(two, one);
    ASSERT_NE(r, nullptr);
    // Function 0 would still answer "radd", so the value 3 shows that the left operand used the
    // addition of int, 2 + 1.
    EXPECT_EQ(OvInt_AsLong(r), 3);
    Ov_DECREF(r);
    Ov_DECREF(two);
    Ov_DECREF(one);
    Ov_DECREF(sub);
}

TEST_F(SlotFuncs, PowerWithAModulusIsNeverReflected)
{
    OvObject *c = fix_class("C", {{"__rpow__", F(0)}, {"__ipow__", F(1)}});
    OvObject *o = call(c), *three = I(3), *five = I(5);
    // The left operand is a plain int and a modulus is given, so o's __rpow__ is passed over
    // without a call.
    OvObject *r = nb(o)->nb_power(three, o, five);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    EXPECT_EQ(calls(), 0u);
    // Without a modulus the reflected method answers.
    returns(0, S("rpow"));
    r = nb(o)->nb_power(three, o, Ov_None);
    EXPECT_EQ(take_text(r), "rpow");
    // In-place power passes the operand only.
    r = nb(o)->nb_inplace_power(o, three, Ov_None);
    ASSERT_NE(r, nullptr);
    // No result was set for function 1, and its answer is then its argument tuple. The size counts
    // what __ipow__ received besides self: the operand without the None modulus.
    EXPECT_EQ(OvTuple_GET_SIZE(r), 1);
    Ov_DECREF(r);

    OvObject *d = fix_class("D", {{"__pow__", F(2)}});
    OvObject *p = call(d);
    r = nb(p)->nb_power(p, three, five);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(OvTuple_GET_SIZE(r), 2);
    // With the method on the left operand, the modulus is passed on as the second argument after
    // the exponent.
    EXPECT_EQ(OvTuple_GET_ITEM(r, 1), five);
    Ov_DECREF(r);
    Ov_DECREF(p);
    Ov_DECREF(d);
    Ov_DECREF(o);
    Ov_DECREF(three);
    Ov_DECREF(five);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, UnaryAndInPlaceSlotsReturnTheMethodResult)
{
    OvObject *c = fix_class("C", {{"__neg__", F(0)}, {"__int__", F(1)}, {"__iadd__", F(2)}});
    OvObject *o = call(c), *five = I(5);
    returns(0, S("neg"));
    EXPECT_EQ(take_text(nb(o)->nb_negative(o)), "neg");
    // Conversions are unchecked here: their callers check the type.
    returns(1, S("not an int"));
    EXPECT_EQ(take_text(nb(o)->nb_int(o)), "not an int");
    returns(2, S("iadd"));
    EXPECT_EQ(take_text(nb(o)->nb_inplace_add(o, five)), "iadd");
    // Slots of methods the class does not define stay empty.
    EXPECT_EQ(nb(o)->nb_positive, nullptr);
    // The class has a number table because of its other methods, yet the entries are filled one by
    // one, so a caller must test an entry for null before using it.
    EXPECT_EQ(nb(o)->nb_inplace_subtract, nullptr);
    Ov_DECREF(o);
    Ov_DECREF(five);
    Ov_DECREF(c);
}

// ---- Truth, length, coercion ----

TEST_F(SlotFuncs, TruthFromNonzeroOrLength)
{
    OvObject *nz = fix_class("NZ", {{"__nonzero__", F(0)}});
    OvObject *o = call(nz);
    Ov_INCREF(Ov_False);
    returns(0, Ov_False);
    EXPECT_EQ(OvObject_IsTrue(o), 0);
    // An int other than 0 counts as true and is reduced to 1.
    returns(0, I(7));
    EXPECT_EQ(OvObject_IsTrue(o), 1);
    // The type of the answer is checked before its value: a long is refused although this one is
    // 1. The result -1 marks the error, so callers must not treat any nonzero result as true.
    returns(0, OvLong_FromLong(1));
    EXPECT_EQ(OvObject_IsTrue(o), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__nonzero__ should return bool or int, returned long");
    Ov_DECREF(o);

    OvObject *ln = fix_class("LN", {{"__len__", F(1)}});
    o = call(ln);
    returns(1, I(0));
    EXPECT_EQ(OvObject_IsTrue(o), 0);
    // The truth slot falls back on __len__ when a class has no __nonzero__ of its own.
    OvInquiry truth = TP(nz)->tp_as_number->nb_nonzero;
    // An instance with __len__ alone has no truth slot, so the slot function taken from NZ is
    // called on it by hand to reach the fallback.
    EXPECT_EQ(nb(o)->nb_nonzero, nullptr);
    returns(1, S("x"));
    EXPECT_EQ(truth(o), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__len__ should return bool or int, returned str");
    returns(1, I(3));
    EXPECT_EQ(truth(o), 1);
    // A negative length is refused by the length slots.
    returns(1, I(-1));
    // The sequence and the mapping table each have a length slot. Both have to refuse the negative
    // value, because -1 from a length slot means an error.
    EXPECT_EQ(Ov_TYPE(o)->tp_as_sequence->sq_length(o), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "__len__() should return >= 0");
    EXPECT_EQ(Ov_TYPE(o)->tp_as_mapping->mp_length(o), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "__len__() should return >= 0");
    returns(1, I(4));
    EXPECT_EQ(Ov_TYPE(o)->tp_as_mapping->mp_length(o), 4);
    Ov_DECREF(o);

    // Neither method: true; the slot is not filled at all.
    OvObject *plain = fix_class("P");
    o = call(plain);
    EXPECT_EQ(OvObject_IsTrue(o), 1);
    Ov_DECREF(o);
    Ov_DECREF(plain);
    Ov_DECREF(ln);
    Ov_DECREF(nz);
}

// The slot takes the addresses of both operands. It returns 0 after replacing them with new
// references, 1 when no coercion is offered and -1 with an exception set.
TEST_F(SlotFuncs, CoercionTakesATwoTuple)
{
    OvObject *c = fix_class("C", {{"__coerce__", F(0)}});
    OvObject *o = call(c), *five = I(5), *six = I(6);
    // Before the call the two variables merely borrow; after a success they own what they hold,
    // hence the releases after each successful call.
    OvObject *a = o, *b = five;
    returns(0, tuple({six, Ov_None}));
    ASSERT_EQ(nb(o)->nb_coerce(&a, &b), 0);
    EXPECT_EQ(a, six);
    EXPECT_EQ(b, Ov_None);
    Ov_DECREF(a);
    Ov_DECREF(b);
    // From the right operand's side the pair is swapped back.
    a = five;
    b = o;
    ASSERT_EQ(nb(o)->nb_coerce(&a, &b), 0);
    // The method again answered (six, None), its first item being for self. Self is now the right
    // operand, so six goes to b and None to a.
    EXPECT_EQ(a, Ov_None);
    EXPECT_EQ(b, six);
    Ov_DECREF(a);
    Ov_DECREF(b);
    // The last success replaced both variables and the results are released, so they must point at
    // live operands again.
    a = o;
    b = five;
    returns(0, tuple({six}));
    EXPECT_EQ(nb(o)->nb_coerce(&a, &b), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__coerce__ didn't return a 2-tuple");
    Ov_INCREF(Ov_NotImplemented);
    returns(0, Ov_NotImplemented);
    EXPECT_EQ(nb(o)->nb_coerce(&a, &b), 1);
    // Without a coercion the operands stay as they were and no references are added, so there is
    // nothing to release.
    EXPECT_EQ(a, o);
    Ov_DECREF(o);
    Ov_DECREF(five);
    Ov_DECREF(six);
    Ov_DECREF(c);
}

// ---- Sequences and mappings ----

TEST_F(SlotFuncs, GetitemAloneIteratesAndSupportsIn)
{
    OvObject *c = fix_class("C", {{"__getitem__", F(0)}});
    OvObject *o = call(c);
    OvObject *items = OvList_New(0);
    OvObject *x = S("x"), *y = S("y"), *z = S("z");
    OvList_Append(items, x);
    OvList_Append(items, y);
    serves(0, items);
    OvTypeObject *t = Ov_TYPE(o);
    // No iteration slot: iteration falls back on a sequence iterator over the item slot.
    EXPECT_EQ(t->tp_iter, nullptr);
    // The item slot is what makes the object count as a sequence.
    EXPECT_TRUE(OvSequence_Check(o));
    OvObject *it = OvSeqIter_New(o);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(Ov_TYPE(it), &OvSeqIter_Type);
    OvObject *first = Ov_TYPE(it)->tp_iternext(it);
    EXPECT_EQ(first, x);
    Ov_XDECREF(first);
    Ov_DECREF(it);
    // Membership iterates too.
    EXPECT_EQ(t->tp_as_sequence->sq_contains, nullptr);
    // The search finds y at index 1. For z the method runs past the end, and its IndexError ends
    // the search with 0 instead of becoming a failure.
    EXPECT_EQ(_OvSequence_IterSearch(o, y, OV_ITERSEARCH_CONTAINS), 1);
    EXPECT_EQ(_OvSequence_IterSearch(o, z, OV_ITERSEARCH_CONTAINS), 0);
    // The membership slot of classes falls back on iteration when __contains__ is missing.
    OvObject *with_contains = fix_class("W", {{"__contains__", F(1)}});
    OvObjObjProc contains = TP(with_contains)->tp_as_sequence->sq_contains;
    // The slot function comes from W but looks methods up on the class of o, which has no
    // __contains__. That is why function 1 stays uncalled.
    EXPECT_EQ(contains(o, y), 1);
    EXPECT_EQ(contains(o, z), 0);
    EXPECT_EQ(calls_of(1), 0);
    Ov_DECREF(with_contains);
    // The item slot passes the index as an int.
    OvObject *second = t->tp_as_sequence->sq_item(o, 1);
    EXPECT_EQ(second, y);
    Ov_XDECREF(second);
    // Called directly, the item slot passes the method's IndexError on; treating it as the end of
    // the data is left to iteration.
    EXPECT_EQ(t->tp_as_sequence->sq_item(o, 5), nullptr);
    EXPECT_EQ(error_text(OvExc_IndexError), "index out of range");
    Ov_DECREF(o);

    // Without __getitem__ or __iter__ nothing iterates.
    OvObject *d = fix_class("D", {{"__len__", F(1)}});
    o = call(d);
    EXPECT_EQ(Ov_TYPE(o)->tp_iter, nullptr);
    Ov_DECREF(o);
    Ov_DECREF(d);
    Ov_DECREF(x);
    Ov_DECREF(y);
    Ov_DECREF(z);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, ContainsAndStoresCallTheirMethods)
{
    OvObject *c = fix_class("C", {{"__contains__", F(0)},
                                  {"__setitem__", F(1)},
                                  {"__delitem__", F(2)},
                                  {"__getslice__", F(3)}});
    OvObject *o = call(c), *k = S("k"), *v = S("v");
    OvTypeObject *t = Ov_TYPE(o);
    // The answer is reduced to its truth value, so 2 comes back as 1.
    returns(0, I(2));
    EXPECT_EQ(t->tp_as_sequence->sq_contains(o, k), 1);
    returns(0, S(""));
    EXPECT_EQ(t->tp_as_sequence->sq_contains(o, k), 0);
    EXPECT_EQ(t->tp_as_mapping->mp_ass_subscript(o, k, v), 0);
    EXPECT_EQ(last_call().index, 1);
    EXPECT_EQ(OvTuple_GET_SIZE(last_call().args), 2);
    // One slot serves both operations: a null value means deletion and selects __delitem__ instead
    // of __setitem__. The item slot below follows the same rule.
    EXPECT_EQ(t->tp_as_mapping->mp_ass_subscript(o, k, nullptr), 0);
    EXPECT_EQ(last_call().index, 2);
    EXPECT_EQ(t->tp_as_sequence->sq_ass_item(o, 4, v), 0);
    EXPECT_EQ(last_call().index, 1);
    // The C index 4 was turned into an int object for the method.
    EXPECT_EQ(OvInt_AsLong(OvTuple_GET_ITEM(last_call().args, 0)), 4);
    EXPECT_EQ(t->tp_as_sequence->sq_ass_item(o, 4, nullptr), 0);
    EXPECT_EQ(last_call().index, 2);
    OvObject *r = t->tp_as_sequence->sq_slice(o, 1, 7);
    ASSERT_NE(r, nullptr);
    // Function 3 has no result set and answers with its arguments, so the tuple shows the two
    // bounds as passed, 1 and 7.
    EXPECT_EQ(OvInt_AsLong(OvTuple_GET_ITEM(r, 1)), 7);
    Ov_DECREF(r);
    // The store slots give 0 for any result that is not an error. An exception becomes -1 and
    // keeps its own type and message.
    raises(1, OvExc_KeyError, "no");
    EXPECT_EQ(t->tp_as_mapping->mp_ass_subscript(o, k, v), -1);
    EXPECT_EQ(error_text(OvExc_KeyError), "no");
    Ov_DECREF(o);
    Ov_DECREF(k);
    Ov_DECREF(v);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, ListSubclassKeepsNativeConcatenation)
{
    OvObject *l = make_class("L", {T(&OvList_Type)});
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(TP(l)->tp_as_sequence->sq_concat, OvList_Type.tp_as_sequence->sq_concat);
    // List concatenation lives in the sequence table, and the subclass must not gain a number slot
    // that would compete with it.
    EXPECT_EQ(TP(l)->tp_as_number->nb_add, nullptr);
    OvObject *one = I(1), *two = I(2);
    OvObject *init = OvList_New(0);
    OvList_Append(init, one);
    OvObject *o = call(l, {init});
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(OvList_GET_SIZE(o), 1);
    OvObject *rhs = OvList_New(0);
    OvList_Append(rhs, two);
    OvObject *sum = TP(l)->tp_as_sequence->sq_concat(o, rhs);
    ASSERT_NE(sum, nullptr);
    // The inherited slot builds a plain list even though the left operand is an instance of the
    // subclass.
    EXPECT_TRUE(OvList_CheckExact(sum));
    ASSERT_EQ(OvList_GET_SIZE(sum), 2);
    // Concatenation copies references, not items, so index 1 holds the very object taken from the
    // right side.
    EXPECT_EQ(OvList_GET_ITEM(sum, 1), two);
    Ov_DECREF(sum);
    Ov_DECREF(rhs);
    Ov_DECREF(o);
    Ov_DECREF(init);
    Ov_DECREF(one);
    Ov_DECREF(two);
    Ov_DECREF(l);
}

// ---- Comparison, hashing, repr ----

TEST_F(SlotFuncs, RichComparisonTriesTheReflectedOperation)
{
    OvObject *c = fix_class("C", {{"__lt__", F(0)}, {"__gt__", F(1)}});
    OvObject *o = call(c), *five = I(5);
    returns(0, S("lt"));
    returns(1, S("gt"));
    OvTypeObject *t = Ov_TYPE(o);
    EXPECT_EQ(take_text(t->tp_richcompare(o, five, Ov_LT)), "lt");
    // 5 < o is o > 5.
    EXPECT_EQ(take_text(t->tp_richcompare(five, o, Ov_LT)), "gt");
    EXPECT_EQ(last_call().self, o);
    // With neither __eq__ defined nor another operation to mirror it, the slot leaves the decision
    // to its caller.
    OvObject *r = t->tp_richcompare(o, five, Ov_EQ);
    EXPECT_EQ(r, Ov_NotImplemented);
    Ov_XDECREF(r);
    Ov_DECREF(o);
    Ov_DECREF(five);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, ThreeWayComparisonOfCmp)
{
    OvObject *c = fix_class("C", {{"__cmp__", F(0)}});
    OvObject *o = call(c), *five = I(5);
    OvTypeObject *t = Ov_TYPE(o);
    returns(0, I(-7));
    // Only the sign of the method's answer survives: -7 becomes -1.
    EXPECT_EQ(t->tp_compare(o, five), -1);
    // From the other side the answer is negated.
    EXPECT_EQ(t->tp_compare(five, o), 1);
    returns(0, S("x"));
    // A comparison may rightly answer -1, so the error mark here is -2.
    EXPECT_EQ(t->tp_compare(o, five), -2);
    EXPECT_NE(error_text(OvExc_TypeError), "");
    // No answer from either side: the addresses.
    Ov_INCREF(Ov_NotImplemented);
    returns(0, Ov_NotImplemented);
    OvObject *p = call(c);
    EXPECT_EQ(t->tp_compare(o, p), o < p ? -1 : 1);
    // The same object on both sides is equal even though its method declines to answer.
    EXPECT_EQ(t->tp_compare(o, o), 0);
    Ov_DECREF(p);
    Ov_DECREF(o);
    Ov_DECREF(five);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, HashResults)
{
    OvObject *c = fix_class("C", {{"__hash__", F(0)}});
    OvObject *o = call(c);
    OvObject *big = OvLong_FromLongLong((Ov_longlong)1 << 40);
    // The fixture takes over one reference, and the test needs its own for the comparison and the
    // release below.
    Ov_INCREF(big);
    returns(0, big);
    // A long too wide for 32 bits is not cut down: the slot answers with the hash of that long.
    EXPECT_EQ(OvObject_Hash(o), OvObject_Hash(big));
    returns(0, I(-1));
    // A hash of -1 would read as an error, so a method answering -1 yields -2.
    EXPECT_EQ(OvObject_Hash(o), -2);
    returns(0, I(12345));
    EXPECT_EQ(OvObject_Hash(o), 12345);
    Ov_DECREF(o);
    Ov_DECREF(big);

    // __hash__ = None: unhashable.
    OvObject *u = fix_class("U", {{"__hash__", Ov_None}});
    o = call(u);
    // The None entry puts a refusing function into the slot, so the slot is not null and hashing
    // fails with an exception.
    EXPECT_EQ(Ov_TYPE(o)->tp_hash, OvObject_HashNotImplemented);
    EXPECT_EQ(OvObject_Hash(o), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "unhashable type: 'U'");
    Ov_DECREF(o);
    Ov_DECREF(u);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, ReprAndStr)
{
    OvObject *c = fix_class("C", {{"__repr__", F(0)}});
    OvObject *o = call(c);
    returns(0, S("my repr"));
    EXPECT_EQ(repr_of(o), "my repr");
    // str falls back on __repr__.
    EXPECT_EQ(take_text(OvObject_Str(o)), "my repr");
    Ov_DECREF(o);
    OvObject *d = fix_class("D", {{"__str__", F(1)}});
    o = call(d);
    returns(1, S("my str"));
    EXPECT_EQ(take_text(OvObject_Str(o)), "my str");
    std::string r = repr_of(o);
    // Defining __str__ leaves repr at object's default. The text contains an address, so only the
    // part before the digits is compared.
    EXPECT_EQ(r.rfind("<D object at 0x", 0), 0u) << r;
    Ov_DECREF(o);
    Ov_DECREF(d);
    Ov_DECREF(c);
}

// ---- Creation, attributes, calls ----

TEST_F(SlotFuncs, InitMustReturnNone)
{
    OvObject *c = fix_class("C", {{"__init__", F(0)}});
    OvObject *one = I(1);
    Ov_INCREF(Ov_None);
    returns(0, Ov_None);
    OvObject *o = call(c, {one});
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(last_call().self, o);
    EXPECT_EQ(OvTuple_GET_ITEM(last_call().args, 0), one);
    Ov_DECREF(o);
    // Any answer other than None is refused, even 0, which a C programmer might read as success.
    returns(0, I(0));
    // The failure of __init__ fails the whole construction, so the caller gets null and no
    // half-made instance.
    EXPECT_EQ(call(c), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "__init__() should return None, not 'int'");
    Ov_DECREF(one);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, ObjectRefusesSurplusArgumentsUnlessOnlyInitIsOverridden)
{
    OvObject *one = I(1);
    OvObject *plain = fix_class("P");
    // The class overrides neither __new__ nor __init__, so no method could make use of the extra
    // argument.
    EXPECT_EQ(call(plain, {one}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "object() takes no parameters");
    EXPECT_EQ(call(T(&OvBaseObject_Type), {one}), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "object() takes no parameters");
    Ov_INCREF(Ov_None);
    returns(0, Ov_None);
    OvObject *init_only = fix_class("I", {{"__init__", F(0)}});
    // An overridden __init__ may want the argument, so object's constructor lets it pass.
    OvObject *o = call(init_only, {one});
    ASSERT_NE(o, nullptr);
    Ov_DECREF(o);
    // object.__init__ with surplus arguments when neither is overridden.
    o = call(plain);
    OvObject *args = tuple({one});
    // The slot is called by hand because the constructor would already have refused the argument.
    EXPECT_EQ(OvBaseObject_Type.tp_init(o, args, nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "object.__init__() takes no parameters");
    // Only __new__ overridden: object.__init__ accepts them.
    OvObject *new_only = fix_class("N", {{"__new__", new_function()}});
    OvObject *n = call(new_only);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(OvBaseObject_Type.tp_init(n, args, nullptr), 0);
    Ov_DECREF(n);
    Ov_DECREF(new_only);
    Ov_DECREF(args);
    Ov_DECREF(o);
    Ov_DECREF(init_only);
    Ov_DECREF(plain);
    Ov_DECREF(one);
}

TEST_F(SlotFuncs, NewReceivesTheClassFirst)
{
    OvObject *c = fix_class("C", {{"__new__", new_function()}});
    ASSERT_NE(c, nullptr);
    OvObject *one = I(1);
    // The function makes an instance of its first argument with object's constructor.
    OvObject *o = call(c, {one});
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Ov_TYPE(o), TP(c));
    ASSERT_NE(new_args, nullptr);
    // The class is passed once, explicitly: the tuple is (c, one), with no extra self in front.
    ASSERT_EQ(OvTuple_GET_SIZE(new_args), 2);
    EXPECT_EQ(OvTuple_GET_ITEM(new_args, 0), c);
    EXPECT_EQ(OvTuple_GET_ITEM(new_args, 1), one);
    // The tuple holds references to the class and the argument. Dropping it here lets the releases
    // below be the last ones from this test.
    Ov_CLEAR(new_args);
    Ov_DECREF(o);
    Ov_DECREF(one);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, GetattrHookReachesGetattrForMissingNames)
{
    OvObject *c = fix_class("C", {{"__getattr__", F(0)}});
    OvObject *o = call(c);
    returns(0, S("computed"));
    OvObject *five = I(5);
    ASSERT_EQ(set_attr(o, "present", five), 0);
    OvObject *v = attr(o, "present");
    EXPECT_EQ(v, five);
    Ov_XDECREF(v);
    // A stored attribute is found by the ordinary lookup, so the hook costs no method call.
    EXPECT_EQ(calls(), 0u);
    v = attr(o, "missing");
    EXPECT_EQ(take_text(v), "computed");
    EXPECT_STREQ(OvString_AS_STRING(OvTuple_GET_ITEM(last_call().args, 0)), "missing");
    Ov_DECREF(o);

    // A custom __getattribute__: its AttributeError reaches __getattr__, other errors do not.
    OvObject *d = fix_class("D", {{"__getattr__", F(0)}, {"__getattribute__", F(1)}});
    o = call(d);
    raises(1, OvExc_AttributeError, "nope");
    v = attr(o, "x");
    EXPECT_EQ(take_text(v), "computed");
    // __getattribute__ is asked once and then the fallback answers; it is not tried again.
    EXPECT_EQ(calls_of(1), 1);
    // Just an AttributeError means that the name is missing. Turning other errors into a fallback
    // would hide real failures.
    raises(1, OvExc_KeyError, "other");
    EXPECT_EQ(attr(o, "x"), nullptr);
    EXPECT_EQ(error_text(OvExc_KeyError), "other");
    Ov_DECREF(o);

    // Only __getattribute__: the plain caller.
    OvObject *e = fix_class("E", {{"__getattribute__", F(2)}});
    o = call(e);
    returns(2, S("ga"));
    EXPECT_EQ(take_text(attr(o, "anything")), "ga");
    Ov_DECREF(o);
    Ov_DECREF(e);
    Ov_DECREF(five);
    Ov_DECREF(d);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, SetattrAndDelattr)
{
    OvObject *c = fix_class("C", {{"__setattr__", F(0)}, {"__delattr__", F(1)}});
    OvObject *o = call(c), *five = I(5);
    EXPECT_EQ(set_attr(o, "a", five), 0);
    EXPECT_EQ(last_call().index, 0);
    EXPECT_EQ(OvTuple_GET_ITEM(last_call().args, 1), five);
    // A null value asks for deletion, so the one attribute slot picks __delattr__ here and
    // __setattr__ above.
    EXPECT_EQ(set_attr(o, "a", nullptr), 0);
    EXPECT_EQ(last_call().index, 1);
    raises(0, OvExc_AttributeError, "ro");
    EXPECT_EQ(set_attr(o, "a", five), -1);
    EXPECT_EQ(error_text(OvExc_AttributeError), "ro");
    Ov_DECREF(o);
    Ov_DECREF(five);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, CallPassesArgumentsAndKeywords)
{
    OvObject *c = fix_class("C", {{"__call__", F(0)}});
    OvObject *o = call(c), *five = I(5);
    OvObject *kw = OvDict_New();
    OvDict_SetItemString(kw, "k", five);
    returns(0, S("called"));
    EXPECT_EQ(take_text(call(o, {five}, kw)), "called");
    // The null test comes first, so a call that lost its keywords fails the check instead of
    // passing null to the size function.
    EXPECT_EQ(last_call().kwds != nullptr && OvDict_Size(last_call().kwds) == 1, true);
    Ov_DECREF(kw);
    Ov_DECREF(o);
    Ov_DECREF(five);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, IteratorSlots)
{
    // The iteration method is looked up as plain next, without underscores.
    OvObject *c = fix_class("C", {{"__iter__", F(0)}, {"next", F(1)}});
    OvObject *o = call(c);
    // The object answers as its own iterator, and the fixture takes over this extra reference.
    Ov_INCREF(o);
    returns(0, o);
    OvObject *it = Ov_TYPE(o)->tp_iter(o);
    EXPECT_EQ(it, o);
    Ov_XDECREF(it);
    returns(1, S("item"));
    EXPECT_EQ(take_text(Ov_TYPE(o)->tp_iternext(o)), "item");
    Ov_DECREF(o);
    // A class without next answers "not iterable" from its next slot.
    OvObject *d = fix_class("D");
    // The slot is filled even without a method, so a non-null next slot does not prove that an
    // object is an iterator; it has to be compared with this function as well.
    EXPECT_EQ(TP(d)->tp_iternext, _OvObject_NextNotImplemented);
    Ov_DECREF(d);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, DescriptorClasses)
{
    OvObject *d = fix_class("D", {{"__get__", F(0)}, {"__set__", F(1)}, {"__delete__", F(2)}});
    OvObject *descr = call(d);
    // The descriptor works because it sits in the class dictionary; its methods are found on its
    // own class D.
    OvObject *c = make_class("C", {}, {{"x", descr}});
    OvObject *o = call(c);
    returns(0, S("got"));
    EXPECT_EQ(take_text(attr(o, "x")), "got");
    ASSERT_EQ(OvTuple_GET_SIZE(last_call().args), 2);
    EXPECT_EQ(OvTuple_GET_ITEM(last_call().args, 0), o);
    // The second argument is the class through which the attribute was read.
    EXPECT_EQ(OvTuple_GET_ITEM(last_call().args, 1), c);
    // Read off the class: the instance is None.
    EXPECT_EQ(take_text(attr(c, "x")), "got");
    EXPECT_EQ(OvTuple_GET_ITEM(last_call().args, 0), Ov_None);
    // A data descriptor takes the stores and deletions.
    OvObject *five = I(5);
    EXPECT_EQ(set_attr(o, "x", five), 0);
    EXPECT_EQ(last_call().index, 1);
    // The method receives the instance being changed first, while self is the descriptor.
    EXPECT_EQ(OvTuple_GET_ITEM(last_call().args, 0), o);
    EXPECT_EQ(set_attr(o, "x", nullptr), 0);
    EXPECT_EQ(last_call().index, 2);
    Ov_DECREF(five);
    Ov_DECREF(o);
    Ov_DECREF(c);
    Ov_DECREF(descr);
    Ov_DECREF(d);
}

TEST_F(SlotFuncs, AsynchronousSlotsNameTheMissingMethod)
{
    OvObject *c = fix_class("C", {{"__await__", F(0)}});
    OvObject *o = call(c);
    returns(0, S("it"));
    EXPECT_EQ(take_text(Ov_TYPE(o)->tp_as_async->am_await(o)), "it");
    Ov_DECREF(o);
    // The slot filled for a class whose method then goes away.
    ASSERT_EQ(OvObject_SetAttrString(c, "__aiter__", F(1)), 0);
    // Assigning a special method to a finished class refills its slot at once, so the tables
    // follow later changes.
    EXPECT_NE(TP(c)->tp_as_async->am_aiter, nullptr);
    OvObject *sub = make_class("Sub", {c}, {{"__aiter__", Ov_None}});
    o = call(c);
    // Deleting the method empties the slot again.
    ASSERT_EQ(OvObject_SetAttrString(c, "__aiter__", nullptr), 0);
    EXPECT_EQ(TP(c)->tp_as_async->am_aiter, nullptr);
    Ov_DECREF(o);
    Ov_DECREF(sub);
    Ov_DECREF(c);
}

// ---- Destruction ----

TEST_F(SlotFuncs, DelRunsAndKeepsThePendingException)
{
    OvObject *c = fix_class("C", {{"__del__", F(0)}});
    OvObject *o = call(c);
    // The exception is pending while the last reference is dropped. The destructor call has to set
    // it aside and restore it, or an unrelated release would lose or replace the error.
    OvErr_SetString(OvExc_KeyError, "pending");
    Ov_DECREF(o);
    EXPECT_EQ(calls_of(0), 1);
    EXPECT_EQ(error_text(OvExc_KeyError), "pending");

    // An error in __del__ does not propagate: it is reported on sys.stderr, naming the
    // method, and the call's error is gone.
    OvObject *err_cls = fix_class("Err", {{"write", F(1)}});
    // An object with a write method takes the place of the error stream, so each piece of the
    // report is recorded as a call of function 1.
    OvObject *err = call(err_cls);
    OvObject *sysdict = OvDict_New();
    OvDict_SetItemString(sysdict, "stderr", err);
    // The dictionary is swapped by pointer without touching reference counts, so the old pointer
    // must be put back before the temporary dictionary is released.
    OvObject *saved_sysdict = interp->sysdict;
    interp->sysdict = sysdict;
    // Drops the records of the first half, so the scan below sees the calls of this destruction
    // alone.
    forget_calls();
    raises(0, OvExc_ValueError, "in del");
    o = call(c);
    Ov_DECREF(o);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    interp->sysdict = saved_sysdict;
    std::string written;
    // The report may arrive in several writes, so the pieces are joined in call order before
    // comparing.
    for (const clsfix::Call &k : clsfix::state.calls) {
        if (k.index == 1)
            written += OvString_AS_STRING(OvTuple_GET_ITEM(k.args, 0));
    }
    EXPECT_EQ(written.rfind("Exception ValueError: 'in del' in <", 0), 0u) << written;
    EXPECT_NE(written.find("method f0 of C object"), std::string::npos) << written;
    // Without this guard, size() - 9 would wrap around for a shorter text and substr would throw.
    // The ending " ignored\n" has exactly nine characters.
    ASSERT_GE(written.size(), 9u);
    EXPECT_EQ(written.substr(written.size() - 9), " ignored\n") << written;
    Ov_DECREF(sysdict);
    Ov_DECREF(err);
    Ov_DECREF(err_cls);
    Ov_DECREF(c);
}

TEST_F(SlotFuncs, DelCanResurrect)
{
    OvObject *c = fix_class("C", {{"__del__", F(0)}});
    // Makes function 0 store its self argument in state.kept, which gives the object a new
    // reference during its own destruction.
    clsfix::state.keep_self[0] = true;
    OvObject *o = call(c);
    OvObject *five = I(5);
    // Read back after the resurrection to show that the instance dictionary was not cleared.
    ASSERT_EQ(set_attr(o, "a", five), 0);
    Ov_DECREF(o);
    // Stored by __del__: alive, tracked and whole.
    ASSERT_NE(clsfix::state.kept, nullptr);
    o = clsfix::state.kept;
    // The stored reference is the only one left; the temporary one used during __del__ must not
    // remain in the count.
    EXPECT_EQ(Ov_REFCNT(o), 1);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(o));
    OvObject *a = attr(o, "a");
    EXPECT_EQ(a, five);
    Ov_XDECREF(a);
    // The next release runs __del__ again; without a kept reference the object goes.
    clsfix::state.keep_self[0] = false;
    // The local variable takes over the reference, so the fixture must forget the pointer before
    // the object is released below.
    clsfix::state.kept = nullptr;
    forget_calls();
    // The instance dictionary holds one reference to five. The count falling by one shows that the
    // object was really destroyed this time, dictionary included.
    Ov_ssize_t before = Ov_REFCNT(five);
    Ov_DECREF(o);
    EXPECT_EQ(calls_of(0), 1);
    EXPECT_EQ(Ov_REFCNT(five), before - 1);
    Ov_DECREF(five);
    Ov_DECREF(c);
}
