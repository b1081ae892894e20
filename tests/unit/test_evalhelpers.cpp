// The statement helpers of the evaluation loop: raise, simple slicing, the comparison
// outcome, import-from and import-star, exec's argument handling, unpacking by iteration,
// in-place string concatenation, special-method lookup and the print statement.
#include "fixture.h"
#include "portingfixture.h"
#include "internal/codebuilder.h"
#include "internal/evalhelpers.h"

#include <cstdio>
#include <string>

namespace {

// Calls the loop's helpers directly, with operands built by hand, instead of running bytecode. The
// fixture supplies the thread's types, dicts and frames; each test keeps count of the references
// that a helper consumes or leaves to it.
class HelperTest : public OvTest {
protected:
    OvObject *globals = nullptr;
    OvObject *builtins = nullptr;

    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
        // This initialiser reports success with 1, unlike the one before it, which returns 0.
        ASSERT_EQ(_OvFrame_Init(), 1);
        // Both dicts start empty, so there is no sys.stdout until a test stores one.
        interp->sysdict = OvDict_New();
        interp->modules = OvDict_New();
        builtins = OvDict_New();
        globals = OvDict_New();
        OvDict_SetItemString(globals, "__builtins__", builtins);
    }

    void TearDown() override
    {
        // The dicts are released before the base class tears down what they were created under.
        Ov_XDECREF(globals);
        Ov_XDECREF(builtins);
        Ov_CLEAR(interp->sysdict);
        Ov_CLEAR(interp->modules);
        OvTest::TearDown();
    }

    // "Type: str(value)" of the pending exception, cleared; "" when none.
    static std::string raised() { return PortingWarnings::raised(); }

    static OvObject *list_of(std::initializer_list<Ov_long> items)
    {
        OvObject *l = OvList_New(0);
        for (Ov_long i : items) {
            OvObject *v = OvInt_FromLong(i);
            // The list takes its own reference, so the one from the constructor is dropped right
            // after.
            OvList_Append(l, v);
            Ov_DECREF(v);
        }
        return l;
    }

    static std::string repr(OvObject *o)
    {
        // A null argument gives a text instead of a crash, so a failed helper call shows up as a
        // mismatch in the expectation. The argument is not released here.
        if (o == nullptr)
            return "<null>";
        OvObject *r = OvObject_Repr(o);
        std::string s = r != nullptr ? OvString_AS_STRING(r) : "<error>";
        Ov_XDECREF(r);
        return s;
    }

    // A frame of a function with the given locals, cells and names.
    OvFrameObject *frame_with(std::initializer_list<const char *> locals,
                              std::initializer_list<const char *> cells = {},
                              std::initializer_list<const char *> names = {},
                              OvObject *locals_map = nullptr)
    {
        OvCodeBuilder b;
        for (const char *n : locals)
            b.varname(n);
        for (const char *n : cells)
            b.cellvar(n);
        for (const char *n : names)
            b.name(n);
        // The body is never the point of these frames; it only makes the code object complete
        // enough to build.
        b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE).stacksize(4);
        // Without a mapping the variables live in fast slots. With one the flags are zero, so that
        // names are looked up in the caller's mapping, as STORE_NAME needs. In a frame with no
        // plain locals the first cell is in f_slots[0].
        b.flags(locals_map != nullptr ? 0 : CO_FAST_LOCALS | CO_NEW_LOCALS);
        OvCodeObject *co = b.build();
        OvFrameObject *f = OvFrame_New(tstate, co, globals, locals_map);
        Ov_DECREF(co);
        return f;
    }
};

// ---- raise ----

TEST_F(HelperTest, RaiseNormalisesClassesInstancesAndTuples)
{
    OvObject *inst = OvObject_CallFunction(OvExc_KeyError, "s", "k");
    struct Case {
        OvObject *type, *value;
        bool raised_as_given;  // else the raise itself failed with TypeError
        std::string expect;
    };
    // Entries built by a call carry a new reference that the raise will consume. The shared ones,
    // such as inst and the exception classes, are borrowed here and get their extra reference in
    // the loop.
    Case cases[] = {
        {OvExc_ValueError, nullptr, true, "exceptions.ValueError: "},
        {OvExc_ValueError, OvString_FromString("v"), true, "exceptions.ValueError: v"},
        // The first item of a tuple, repeatedly.
        {Ov_BuildValue("((OO)O)", OvExc_ValueError, OvExc_TypeError, OvExc_KeyError), nullptr,
         true, "exceptions.ValueError: "},
        {inst, nullptr, true, "exceptions.KeyError: 'k'"},
        {inst, Ov_None, true, "exceptions.KeyError: 'k'"},
        {inst, OvString_FromString("v"), false,
         "exceptions.TypeError: instance exception may not have a separate value"},
        {OvInt_FromLong(5), nullptr, false,
         "exceptions.TypeError: exceptions must be old-style classes or derived from "
         "BaseException, not int"},
        {OvTuple_New(0), nullptr, false,
         "exceptions.TypeError: exceptions must be old-style classes or derived from "
         "BaseException, not tuple"},
    };
    for (Case &c : cases) {
        // The raise consumes its operands, so a shared object needs one more reference or the
        // raise would use up one that others still rely on.
        if (c.type == OvExc_ValueError || c.type == inst)
            Ov_INCREF(c.type);
        if (c.value == Ov_None)
            Ov_INCREF(c.value);
        // Taken after the extra reference was added and compared once the exception is cleared, so
        // the count has to drop by exactly one.
        Ov_ssize_t inst_refs = Ov_REFCNT(inst);
        EXPECT_EQ(_OvEval_DoRaise(c.type, c.value, nullptr), UNWIND_EXCEPTION);
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        ASSERT_NE(t, nullptr);
        // Raised as given: normalised, the value an instance of the type.
        if (c.raised_as_given) {
            EXPECT_TRUE(OvObject_IsInstance(v, t) == 1) << c.expect;
        }
        // The exception was taken out to be inspected and has to go back, because raised() reads
        // the pending one.
        OvErr_Restore(t, v, tb);
        EXPECT_EQ(raised(), c.expect);
        if (c.type == inst) {
            EXPECT_EQ(Ov_REFCNT(inst), inst_refs - 1);  // the operand was consumed
        }
    }
    Ov_DECREF(inst);
}

TEST_F(HelperTest, BareRaiseAndTracebackOperands)
{
    // No exception being handled: the type is None.
    EXPECT_EQ(_OvEval_DoRaise(nullptr, nullptr, nullptr), UNWIND_EXCEPTION);
    EXPECT_EQ(raised(), "exceptions.TypeError: exceptions must be old-style classes or derived "
                        "from BaseException, not NoneType");

    // A traceback operand makes it a re-raise.
    OvErr_SetString(OvExc_ValueError, "x");
    // A traceback entry needs a frame to point at; any frame will do.
    OvFrameObject *f = frame_with({});
    ASSERT_EQ(OvTraceBack_Here(f), 0);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    // Normalising turns the message "x" into a ValueError instance, so the value stored below has
    // the form of an exception that is being handled.
    OvErr_NormalizeException(&t, &v, &tb);
    // Placing the three references in the thread state makes ValueError the exception being
    // handled, which is what a bare raise picks up. The thread state owns them until they are
    // cleared at the end.
    tstate->exc_type = t;
    tstate->exc_value = v;
    tstate->exc_traceback = tb;
    // The outcome differs from that of a new raise, and the traceback is the same object, so no
    // entry is added for the place of the re-raise.
    EXPECT_EQ(_OvEval_DoRaise(nullptr, nullptr, nullptr), UNWIND_RERAISE);
    EXPECT_EQ(tstate->pending_traceback, tb);
    EXPECT_EQ(tstate->pending_value, v);
    OvErr_Clear();

    // The operands are consumed, so both the class and None need a reference for this call.
    Ov_INCREF(OvExc_ValueError);
    Ov_INCREF(Ov_None);
    EXPECT_EQ(_OvEval_DoRaise(OvExc_ValueError, nullptr, Ov_None), UNWIND_EXCEPTION);
    // None as the third operand means no traceback, so nothing is attached.
    EXPECT_EQ(tstate->pending_traceback, nullptr);
    OvErr_Clear();
    Ov_INCREF(OvExc_ValueError);
    // An object of another type in that place replaces the requested ValueError with a TypeError.
    EXPECT_EQ(_OvEval_DoRaise(OvExc_ValueError, nullptr, OvInt_FromLong(3)), UNWIND_EXCEPTION);
    EXPECT_EQ(raised(), "exceptions.TypeError: raise: arg 3 must be a traceback or None");

    Ov_CLEAR(tstate->exc_type);
    Ov_CLEAR(tstate->exc_value);
    Ov_CLEAR(tstate->exc_traceback);
    Ov_DECREF(f);
}

TEST_F(HelperTest, RaiseRefusesAConstructorThatMakesNoException)
{
    // A ValueError subclass whose __new__ returns 5.
    static OvMethodDef five = {"five", [](OvObject *, OvObject *) { return OvInt_FromLong(5); },
                               METH_VARARGS, nullptr};
    OvObject *cfunc = OvCFunction_NewEx(&five, nullptr, nullptr);
    // The static method wrapper keeps __new__ from being bound to anything when it is looked up on
    // the class.
    OvObject *sm = OvStaticMethod_New(cfunc);
    OvObject *dict = Ov_BuildValue("{sO}", "__new__", sm);
    // Calling the type object with a name, a tuple of bases and a dict creates the class, as a
    // class statement would.
    OvObject *odd = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O)O", "Odd",
                                          OvExc_ValueError, dict);
    ASSERT_NE(odd, nullptr) << raised();
    Ov_INCREF(odd);
    // To normalise the bare class the helper has to call it, and the call returns the int 5. That
    // is reported as a TypeError naming the class and the type of the result.
    EXPECT_EQ(_OvEval_DoRaise(odd, nullptr, nullptr), UNWIND_EXCEPTION);
    EXPECT_EQ(raised(), "exceptions.TypeError: calling Odd() should have returned an instance "
                        "of BaseException, not 'int'");
    for (OvObject *o : {odd, dict, sm, cfunc})
        Ov_DECREF(o);
}

TEST_F(HelperTest, RaisingAnOldStyleClassWarnsUnderPortingMode)
{
    OvObject *name = OvString_FromString("Old");
    OvObject *bases = OvTuple_New(0), *dict = OvDict_New();
    // A class with no bases and an empty dict is enough: it is old-style and does not derive from
    // BaseException.
    OvObject *old = OvClass_New(bases, dict, name);
    ASSERT_NE(old, nullptr);
    // One reference goes to the raise and the other stays with the test, which needs it for the
    // comparison and for the second raise.
    Ov_INCREF(old);
    EXPECT_EQ(_OvEval_DoRaise(old, nullptr, nullptr), UNWIND_EXCEPTION);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, old);  // raised as itself, with an instance as the value
    EXPECT_TRUE(v != nullptr && OvInstance_Check(v));
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
    {
        // In this block the warning is turned into an error, so it becomes the pending exception
        // in place of the class. The block limits the setting to these few lines.
        PortingWarnings porting(interp, true);
        Ov_INCREF(old);
        EXPECT_EQ(_OvEval_DoRaise(old, nullptr, nullptr), UNWIND_EXCEPTION);
        EXPECT_EQ(raised(), "exceptions.DeprecationWarning: exceptions must derive from "
                            "BaseException in 3.x");
    }
    for (OvObject *o : {old, name, bases, dict})
        Ov_DECREF(o);
}

// ---- slicing ----

// A type with only a mapping subscript, which hands back the key it was given.
OvObject *echo_subscript(OvObject *, OvObject *key)
{
    // The caller receives a new reference, so the borrowed key gets one.
    Ov_INCREF(key);
    return key;
}
OvMappingMethods echo_mapping = {nullptr, echo_subscript, nullptr};
// With no sequence slots, an object of this type cannot be sliced through a pair of integers. The
// helper has to build a slice object, and the subscript returns it for the test to look at.
OvTypeObject Echo_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "echo",
    .tp_basicsize = sizeof(OvObject),
    .tp_dealloc = [](OvObject *o) { OvObject_Free(o); },
    .tp_as_mapping = &echo_mapping,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

TEST_F(HelperTest, SimpleSlicesUseTheSequenceSlotOrASliceObject)
{
    OvObject *s = OvString_FromString("hello");
    // One bound is a long, to show that both integer types are accepted. For "hello" the bounds 1
    // and 3 give "el", and -2 counts from the end, so [-2:] is "lo" and [:-2] is "hel".
    OvObject *m2 = OvInt_FromLong(-2), *one = OvInt_FromLong(1), *big = OvLong_FromLong(3);
    struct Case {
        OvObject *lo, *hi;
        const char *expect;
    };
    Case cases[] = {
        {m2, nullptr, "'lo'"},   {nullptr, m2, "'hel'"}, {one, big, "'el'"},
        {nullptr, nullptr, "'hello'"}, {Ov_None, m2, "'hel'"},  // None goes through a slice
    };
    for (const Case &c : cases)
        EXPECT_EQ(repr(_OvEval_ApplySlice(s, c.lo, c.hi)), c.expect);

    // Only a mapping subscript: it receives a slice whose absent bounds are None.
    OvObject *echo = _OvObject_New(&Echo_Type);
    // A null bound means that the source left it out, and it reaches the object as None. The
    // negative bound in the next call is passed on as it is, without adding a length.
    EXPECT_EQ(repr(_OvEval_ApplySlice(echo, nullptr, one)), "slice(None, 1, None)");
    EXPECT_EQ(repr(_OvEval_ApplySlice(echo, m2, nullptr)), "slice(-2, None, None)");
    Ov_DECREF(echo);

    OvObject *bad = OvString_FromString("x");
    // A str cannot serve as a bound, so the result is null with a TypeError pending.
    EXPECT_EQ(_OvEval_ApplySlice(s, nullptr, bad), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    for (OvObject *o : {s, m2, one, big, bad})
        Ov_DECREF(o);
}

TEST_F(HelperTest, SliceAssignmentAndDeletion)
{
    OvObject *l = list_of({0, 1, 2, 3, 4});
    OvObject *m2 = OvInt_FromLong(-2), *one = OvInt_FromLong(1);
    OvObject *repl = list_of({9});
    // In a list of five, [1:-2] covers the items 1 and 2, which the single 9 replaces.
    EXPECT_EQ(_OvEval_AssignSlice(l, one, m2, repl), 0);
    EXPECT_EQ(repr(l), "[0, 9, 3, 4]");
    // A null value asks for deletion: [-2:] drops the last two items, 3 and 4, and leaves [0, 9].
    EXPECT_EQ(_OvEval_AssignSlice(l, m2, nullptr, nullptr), 0);
    EXPECT_EQ(repr(l), "[0, 9]");
    EXPECT_EQ(_OvEval_AssignSlice(l, Ov_None, one, repl), 0);  // through a slice object
    EXPECT_EQ(repr(l), "[9, 9]");
    // A str has neither assignment form.
    OvObject *s = OvString_FromString("abc");
    // Both forms have to fail with -1 and a TypeError, so the error is cleared in between for the
    // second check to mean something.
    EXPECT_EQ(_OvEval_AssignSlice(s, nullptr, one, repl), -1);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    EXPECT_EQ(_OvEval_AssignSlice(s, nullptr, one, nullptr), -1);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    for (OvObject *o : {l, m2, one, repl, s})
        Ov_DECREF(o);
}

// ---- comparison outcome ----

OvObject *seven_richcompare(OvObject *, OvObject *, int) { return OvInt_FromLong(7); }
// A type whose comparison answers 7 whatever the operator or operands, to tell a result that is
// passed on from one that was turned into a bool.
OvTypeObject Seven_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "seven",
    .tp_basicsize = sizeof(OvObject),
    .tp_dealloc = [](OvObject *o) { OvObject_Free(o); },
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_richcompare = seven_richcompare,
};

TEST_F(HelperTest, ComparisonOutcomes)
{
    OvObject *l = list_of({1, 2});
    OvObject *one = OvInt_FromLong(1), *three = OvInt_FromLong(3);
    struct Case {
        int op;
        OvObject *v, *w;
        OvObject *expect;
    };
    // The expected values are compared by identity, so the helper has to return the True and False
    // objects themselves. The cases cover identity, containment and ordering, with the negated
    // forms of the first two.
    Case cases[] = {
        {OvCmp_IS, one, one, Ov_True},        {OvCmp_IS, one, three, Ov_False},
        {OvCmp_IS_NOT, one, three, Ov_True},  {OvCmp_IN, one, l, Ov_True},
        {OvCmp_IN, three, l, Ov_False},       {OvCmp_NOT_IN, three, l, Ov_True},
        {OvCmp_LT, one, three, Ov_True},      {OvCmp_GE, one, three, Ov_False},
    };
    for (const Case &c : cases) {
        OvObject *r = _OvEval_CompareOutcome(c.op, c.v, c.w);
        EXPECT_EQ(r, c.expect) << c.op;
        Ov_XDECREF(r);
    }
    // Rich comparison results are passed on unchanged.
    OvObject *seven = _OvObject_New(&Seven_Type);
    // An equality test may yield any object; turning it into a bool here would lose the 7.
    OvObject *r = _OvEval_CompareOutcome(OvCmp_EQ, seven, one);
    EXPECT_EQ(repr(r), "7");
    Ov_XDECREF(r);
    // Containment errors propagate.
    EXPECT_EQ(_OvEval_CompareOutcome(OvCmp_IN, one, three), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    for (OvObject *o : {l, one, three, seven})
        Ov_DECREF(o);
}

TEST_F(HelperTest, ExceptionMatchAndItsWarnings)
{
    OvObject *inst = OvObject_CallFunction(OvExc_KeyError, "s", "k");
    // KeyError derives from LookupError, so the match comes from the second item after TypeError
    // has failed to match.
    OvObject *tuple = Ov_BuildValue("(OO)", OvExc_TypeError, OvExc_LookupError);
    OvObject *r = _OvEval_CompareOutcome(OvCmp_EXC_MATCH, inst, tuple);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    // The left operand may be a class as well as an instance.
    r = _OvEval_CompareOutcome(OvCmp_EXC_MATCH, OvExc_KeyError, OvExc_TypeError);
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);

    OvObject *str_exc = OvString_FromString("oops");
    // Both tuples hide the doubtful item in second place, behind a valid class, so a check that
    // looked only at the first item would miss it.
    OvObject *with_str = Ov_BuildValue("(OO)", OvExc_TypeError, str_exc);
    OvObject *with_int = Ov_BuildValue("(OO)", OvExc_TypeError, &OvInt_Type);
    {
        // Ignored by the default filters, even under -3.
        PortingWarnings porting(interp, false);
        r = _OvEval_CompareOutcome(OvCmp_EXC_MATCH, inst, with_str);
        // If the warning had become an error, the result would be null, and the message would then
        // show which one it was.
        EXPECT_EQ(r, Ov_False) << raised();
        Ov_XDECREF(r);
    }
    {
        PortingWarnings porting(interp, true);
        // The string is tried alone and inside a tuple; both have to give the same warning, which
        // as an error makes the result null.
        for (OvObject *w : {str_exc, with_str}) {
            EXPECT_EQ(_OvEval_CompareOutcome(OvCmp_EXC_MATCH, inst, w), nullptr);
            EXPECT_EQ(raised(),
                      "exceptions.DeprecationWarning: catching of string exceptions is deprecated");
        }
        for (OvObject *w : {(OvObject *)&OvInt_Type, with_int}) {
            EXPECT_EQ(_OvEval_CompareOutcome(OvCmp_EXC_MATCH, inst, w), nullptr);
            EXPECT_EQ(raised(), "exceptions.DeprecationWarning: catching classes that don't "
                                "inherit from BaseException is not allowed in 3.x");
        }
        // A tuple of proper exception classes still matches in the strict setting, so the warnings
        // do not touch ordinary handlers.
        r = _OvEval_CompareOutcome(OvCmp_EXC_MATCH, inst, tuple);
        EXPECT_EQ(r, Ov_True);
        Ov_XDECREF(r);
    }
    {
        // Without -3 only string exceptions warn.
        PortingWarnings porting(interp, true);
        // The flag has to be cleared after the object above is created. Warnings remain errors,
        // but the checks tied to -3 are off, so the int class merely fails to match while the
        // string still raises.
        Ov_Ov3kWarningFlag = 0;
        r = _OvEval_CompareOutcome(OvCmp_EXC_MATCH, inst, with_int);
        EXPECT_EQ(r, Ov_False) << raised();
        Ov_XDECREF(r);
        EXPECT_EQ(_OvEval_CompareOutcome(OvCmp_EXC_MATCH, inst, with_str), nullptr);
        EXPECT_EQ(raised(),
                  "exceptions.DeprecationWarning: catching of string exceptions is deprecated");
    }
    for (OvObject *o : {inst, tuple, str_exc, with_str, with_int})
        Ov_DECREF(o);
}

// ---- imports ----

TEST_F(HelperTest, ImportFromTurnsAMissingNameIntoImportError)
{
    OvObject *mod = OvModule_New("m");
    OvObject *one = OvInt_FromLong(1);
    // The module takes over the reference to one, which is why the clean-up list below leaves it
    // out.
    OvModule_AddObject(mod, "a", one);
    OvObject *a = OvString_FromString("a"), *zz = OvString_FromString("zz");
    OvObject *r = _OvEval_ImportFrom(mod, a);
    EXPECT_EQ(r, one);
    Ov_XDECREF(r);
    // The failed lookup is reported as an ImportError with the missing name, not as the attribute
    // error that a plain lookup would give.
    EXPECT_EQ(_OvEval_ImportFrom(mod, zz), nullptr);
    EXPECT_EQ(raised(), "exceptions.ImportError: cannot import name zz");
    for (OvObject *o : {mod, a, zz})
        Ov_DECREF(o);
}

TEST_F(HelperTest, ImportStarSkipsPrivateNamesUnlessListed)
{
    OvObject *mod = OvModule_New("m");
    // Each value is a string equal to its name, and the module takes over its reference.
    for (const char *n : {"a", "_b", "__c"})
        OvModule_AddObject(mod, n, OvString_FromString(n));
    OvObject *locals = OvDict_New();
    ASSERT_EQ(_OvEval_ImportAllFrom(locals, mod), 0) << raised();
    EXPECT_NE(OvDict_GetItemString(locals, "a"), nullptr);
    EXPECT_EQ(OvDict_GetItemString(locals, "_b"), nullptr);
    EXPECT_EQ(OvDict_GetItemString(locals, "__c"), nullptr);
    // The module's own __name__ starts with an underscore too, so it must not overwrite the
    // importer's.
    EXPECT_EQ(OvDict_GetItemString(locals, "__name__"), nullptr);

    OvDict_Clear(locals);
    // With __all__ present the underscore rule no longer applies: the two private names are
    // copied, and a is left out because it is not listed.
    OvModule_AddObject(mod, "__all__", Ov_BuildValue("[ss]", "_b", "__c"));
    ASSERT_EQ(_OvEval_ImportAllFrom(locals, mod), 0) << raised();
    EXPECT_EQ(OvDict_GetItemString(locals, "a"), nullptr);
    EXPECT_NE(OvDict_GetItemString(locals, "_b"), nullptr);
    EXPECT_NE(OvDict_GetItemString(locals, "__c"), nullptr);

    // A listed name the module lacks fails; what came before it stays.
    OvDict_Clear(locals);
    // This replaces the earlier list with a tuple, so another kind of sequence is covered as well.
    OvModule_AddObject(mod, "__all__", Ov_BuildValue("(ss)", "a", "missing"));
    // The names are copied one at a time in the listed order: a is stored before the lookup of
    // missing fails, and it is not taken back.
    EXPECT_EQ(_OvEval_ImportAllFrom(locals, mod), -1);
    EXPECT_EQ(pending(), OvExc_AttributeError);
    OvErr_Clear();
    EXPECT_NE(OvDict_GetItemString(locals, "a"), nullptr);

    // An int cannot be indexed, so the import fails when the first name is fetched.
    OvModule_AddObject(mod, "__all__", OvInt_FromLong(3));
    EXPECT_EQ(_OvEval_ImportAllFrom(locals, mod), -1);
    EXPECT_EQ(raised(), "exceptions.TypeError: 'int' object does not support indexing");

    // Neither __all__ nor __dict__.
    OvObject *one = OvInt_FromLong(1);
    EXPECT_EQ(_OvEval_ImportAllFrom(locals, one), -1);
    EXPECT_EQ(raised(),
              "exceptions.ImportError: from-import-* object has no __dict__ and no __all__");
    for (OvObject *o : {mod, locals, one})
        Ov_DECREF(o);
}

// ---- exec ----

TEST_F(HelperTest, ExecChecksItsOperandsInOrder)
{
    OvFrameObject *f = frame_with({});
    // The frame is made the running one by hand. The field has to be reset before the frame is
    // released, or it would point at freed memory.
    tstate->frame = f;
    OvObject *five = OvInt_FromLong(5);
    OvObject *text = OvString_FromString("x = 1\n");
    OvObject *d = OvDict_New();
    struct Case {
        OvObject *prog, *g, *l;
        const char *expect;
    };
    // In the last row every operand is wrong and the complaint is about the first one. The third
    // row has valid globals, so that the check of the locals is reached.
    Case cases[] = {
        {five, Ov_None, Ov_None,
         "exceptions.TypeError: exec: arg 1 must be a string, file, or code object"},
        {text, five, Ov_None, "exceptions.TypeError: exec: arg 2 must be a dictionary or None"},
        {text, d, five, "exceptions.TypeError: exec: arg 3 must be a mapping or None"},
        {five, five, five,
         "exceptions.TypeError: exec: arg 1 must be a string, file, or code object"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_OvEval_ExecStatement(f, c.prog, c.g, c.l), -1);
        EXPECT_EQ(raised(), c.expect);
    }

    // The tuple form, with a code object that has free variables; __builtins__ is put in
    // the globals before the code is looked at.
    OvCodeBuilder b;
    // A free variable needs a closure, which exec has no way to supply, so the code object is
    // refused before it runs.
    b.freevar("x");
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    OvObject *co = (OvObject *)b.build();
    // A pair is read as program and globals. Since d is the second item, it is the dict that gets
    // the builtins entry.
    OvObject *prog = Ov_BuildValue("(OO)", co, d);
    EXPECT_EQ(_OvEval_ExecStatement(f, prog, Ov_None, Ov_None), -1);
    EXPECT_EQ(raised(),
              "exceptions.TypeError: code object passed to exec may not contain free variables");
    EXPECT_EQ(OvDict_GetItemString(d, "__builtins__"), f->f_builtins);

    // A tuple of another length is the program itself.
    OvObject *one = Ov_BuildValue("(O)", co);
    EXPECT_EQ(_OvEval_ExecStatement(f, one, Ov_None, Ov_None), -1);
    EXPECT_EQ(raised(), "exceptions.TypeError: exec: arg 1 must be a string, file, or code object");

    // Without a running frame the plain form has nothing to run in.
    tstate->frame = nullptr;
    // With both mappings left out, exec takes them from the running frame; the argument f does not
    // replace it here.
    EXPECT_EQ(_OvEval_ExecStatement(f, text, Ov_None, Ov_None), -1);
    EXPECT_EQ(raised(), "exceptions.SystemError: globals and locals cannot be NULL");

    for (OvObject *o : {five, text, d, co, prog, one})
        Ov_DECREF(o);
    Ov_DECREF(f);
}

TEST_F(HelperTest, ExecRunsACodeObjectInTheGivenMappings)
{
    OvFrameObject *f = frame_with({});
    tstate->frame = f;
    // x = 1
    OvCodeBuilder b("<module>");
    OvObject *one = OvInt_FromLong(1);
    // STORE_NAME writes into the locals mapping, so the place where x turns up shows which mapping
    // exec used.
    b.op(LOAD_CONST, b.constant(one)).op(STORE_NAME, b.name("x"));
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    OvObject *co = (OvObject *)b.build();
    ASSERT_NE(co, nullptr);

    OvObject *g = OvDict_New(), *l = OvDict_New();
    ASSERT_EQ(_OvEval_ExecStatement(f, co, g, Ov_None), 0) << raised();
    // With None for the locals, the globals serve as both, so x lands in g.
    EXPECT_EQ(OvDict_GetItemString(g, "x"), one);
    EXPECT_EQ(OvDict_GetItemString(g, "__builtins__"), f->f_builtins);
    ASSERT_EQ(_OvEval_ExecStatement(f, co, g, l), 0) << raised();
    EXPECT_EQ(OvDict_GetItemString(l, "x"), one);
    // The calls above left x in g. Emptying it makes the later check, that x is absent there,
    // depend on the tuple form alone.
    OvDict_Clear(g);
    OvObject *prog = Ov_BuildValue("(OOO)", co, g, l);
    // The tuple refers to the same dict, so clearing l after building it still empties the one
    // that exec will use.
    OvDict_Clear(l);
    ASSERT_EQ(_OvEval_ExecStatement(f, prog, Ov_None, Ov_None), 0) << raised();
    EXPECT_EQ(OvDict_GetItemString(l, "x"), one);
    EXPECT_EQ(OvDict_GetItemString(g, "x"), nullptr);

    // Plain exec in a function's frame: the new name lands in its fast local afterwards.
    OvFrameObject *fn_frame = frame_with({"x"});
    tstate->frame = fn_frame;
    ASSERT_EQ(_OvEval_ExecStatement(fn_frame, co, Ov_None, Ov_None), 0) << raised();
    EXPECT_EQ(fn_frame->f_slots[0], one);
    // Reset before the release below, so the thread does not keep a pointer to a freed frame.
    tstate->frame = nullptr;
    Ov_DECREF(fn_frame);
    for (OvObject *o : {one, co, g, l, prog})
        Ov_DECREF(o);
    Ov_DECREF(f);
}

// ---- unpacking ----

TEST_F(HelperTest, UnpackByIterationStoresDownwardsOrNothing)
{
    OvObject *l = list_of({1, 2, 3});
    OvObject *it = OvObject_GetIter(l);  // an iterator, not a list: the general path
    OvObject *slots[4] = {};
    // The pointer passed is one past the highest slot to fill. The helper writes below it, so
    // slots + 3 fills slots[2], slots[1] and slots[0].
    ASSERT_EQ(_OvEval_UnpackIterable(it, 3, slots + 3), 1);
    EXPECT_EQ(repr(slots[2]), "1");  // the first item is the new top
    EXPECT_EQ(repr(slots[1]), "2");
    EXPECT_EQ(repr(slots[0]), "3");
    for (int i = 0; i < 3; i++)
        Ov_CLEAR(slots[i]);
    Ov_DECREF(it);

    struct Case {
        std::initializer_list<Ov_long> items;
        int n;
        const char *expect;
    };
    // The message counts the items that were found, with "value" in the singular only for one.
    // Three items for two targets are too many as soon as a third one is produced.
    Case cases[] = {
        {{1, 2, 3}, 2, "exceptions.ValueError: too many values to unpack"},
        {{1, 2, 3}, 4, "exceptions.ValueError: need more than 3 values to unpack"},
        {{1}, 2, "exceptions.ValueError: need more than 1 value to unpack"},
        {{}, 1, "exceptions.ValueError: need more than 0 values to unpack"},
    };
    for (const Case &c : cases) {
        OvObject *seq = list_of(c.items);
        // Borrowed from the list, to follow the reference count of one stored item; an empty list
        // has none to follow.
        OvObject *first = OvList_Size(seq) > 0 ? OvList_GetItem(seq, 0) : nullptr;
        Ov_ssize_t refs = first != nullptr ? Ov_REFCNT(first) : 0;
        // The array is as long as the largest count in the table, 4, so the helper has room below
        // the end pointer in every case.
        OvObject *stack[4] = {};
        EXPECT_EQ(_OvEval_UnpackIterable(seq, c.n, stack + 4), 0);
        EXPECT_EQ(raised(), c.expect);
        if (first != nullptr) {
            EXPECT_EQ(Ov_REFCNT(first), refs);  // every stored item was released
        }
        Ov_DECREF(seq);
    }
    OvObject *five = OvInt_FromLong(5);
    OvObject *stack[2] = {};
    // Failure is 0 here, not -1, and an int already fails when an iterator is requested.
    EXPECT_EQ(_OvEval_UnpackIterable(five, 2, stack + 2), 0);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(five);
    Ov_DECREF(l);
}

// ---- string concatenation ----

TEST_F(HelperTest, ConcatenationGrowsTheStringInPlaceWhenTheTargetLetsGo)
{
    OvObject *w = OvString_FromString("d");
    // A local slot about to be overwritten holds the other reference.
    OvFrameObject *f = frame_with({"x"});
    OvObject *v = OvString_FromString("abc");
    // The slot takes over the reference from the constructor, so the extra one below stands for
    // the copy on the evaluation stack.
    f->f_slots[0] = v;
    Ov_INCREF(v);  // the stack's reference
    // The instruction and operand are those of the store that follows. Since it will overwrite
    // slot 0, the helper empties the slot first; that leaves one reference, and the string can be
    // extended without a copy. The reference to v is consumed, while w stays with the test.
    OvObject *r = _OvEval_StringConcatenate(v, w, f, STORE_LOCAL, 0);
    EXPECT_EQ(f->f_slots[0], nullptr);
    EXPECT_EQ(Ov_REFCNT(r), 1);
    EXPECT_EQ(repr(r), "'abcd'");
    Ov_DECREF(r);

    // Another slot, or a third reference: a new string, the variable untouched.
    v = OvString_FromString("abc");
    f->f_slots[0] = v;
    Ov_INCREF(v);
    // The store goes to slot 1, so slot 0 has to keep "abc". With two references alive the bytes
    // must not change, and the result is a new object.
    r = _OvEval_StringConcatenate(v, w, f, STORE_LOCAL, 1);
    EXPECT_NE(r, v);
    EXPECT_EQ(f->f_slots[0], v);
    EXPECT_EQ(repr(r), "'abcd'");
    Ov_DECREF(r);
    Ov_DECREF(f);

    // A cell about to be overwritten.
    f = frame_with({}, {"c"});
    v = OvString_FromString("xy");
    // The cell holds the second reference, and the one from the constructor plays the part of the
    // stack's.
    OvObject *cell = OvCell_New(v);
    f->f_slots[0] = cell;
    r = _OvEval_StringConcatenate(v, w, f, STORE_CELL, 0);
    EXPECT_EQ(Ov_REFCNT(r), 1);
    // The cell object itself stays in the frame; only its contents are dropped.
    EXPECT_EQ(OvCell_GET(cell), nullptr);
    EXPECT_EQ(repr(r), "'xyd'");
    Ov_DECREF(r);
    Ov_DECREF(f);

    // A name in an exact dict of locals.
    OvObject *locals = OvDict_New();
    // The operand of STORE_NAME is an index into the names, so 0 means n, looked up in the mapping
    // given here.
    f = frame_with({}, {}, {"n"}, locals);
    v = OvString_FromString("pq");
    OvDict_SetItemString(locals, "n", v);
    r = _OvEval_StringConcatenate(v, w, f, STORE_NAME, 0);
    EXPECT_EQ(Ov_REFCNT(r), 1);
    // The entry is removed from the dict for the moment; the pending store would put the new
    // string under the same name.
    EXPECT_EQ(OvDict_GetItemString(locals, "n"), nullptr);
    EXPECT_EQ(repr(r), "'pqd'");
    Ov_DECREF(r);
    Ov_DECREF(f);

    // An interned string is never changed.
    v = OvString_InternFromString("interned_abc");
    // Both calls return the same object, so a change made in place would show through this second
    // reference.
    OvObject *same = OvString_InternFromString("interned_abc");
    // With NOP as the next instruction there is no variable to release, so the null frame is not
    // needed.
    r = _OvEval_StringConcatenate(v, w, nullptr, NOP, 0);
    EXPECT_EQ(repr(r), "'interned_abcd'");
    EXPECT_EQ(repr(same), "'interned_abc'");
    Ov_DECREF(r);
    Ov_DECREF(same);
    Ov_DECREF(locals);
    Ov_DECREF(w);
}

// ---- special lookup ----

TEST_F(HelperTest, SpecialLookupBindsFromTheTypeOrRaisesTheName)
{
    // The cache starts null and keeps the name object for later lookups, so it has to outlive the
    // call; a static variable does.
    static OvObject *cache = nullptr;
    OvObject *l = list_of({});
    OvObject *m = _OvEval_SpecialLookup(l, "__len__", &cache);
    ASSERT_NE(m, nullptr) << raised();
    // The method is already bound to the list, so it is called without arguments and gives the
    // length, 0.
    OvObject *n = OvObject_CallObject(m, nullptr);
    EXPECT_EQ(repr(n), "0");
    Ov_XDECREF(n);
    Ov_DECREF(m);

    static OvObject *enter_cache = nullptr;
    EXPECT_EQ(_OvEval_SpecialLookup(l, "__enter__", &enter_cache), nullptr);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_AttributeError);
    // Compared by identity: the exception's value is the name object from the cache, not a
    // formatted message.
    EXPECT_EQ(v, enter_cache);  // the interned name itself
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);

    // An old-style instance is asked like any attribute, its own dict included.
    OvObject *name = OvString_FromString("Old"), *bases = OvTuple_New(0), *dict = OvDict_New();
    OvObject *cls = OvClass_New(bases, dict, name);
    OvObject *inst = OvInstance_NewRaw(cls, nullptr);
    // The attribute is stored on the instance, not on the class. It comes back as the same object,
    // so nothing is bound on this path.
    OvObject_SetAttrString(inst, "__enter__", name);
    static OvObject *old_cache = nullptr;
    OvObject *got = _OvEval_SpecialLookup(inst, "__enter__", &old_cache);
    EXPECT_EQ(got, name);
    Ov_XDECREF(got);
    for (OvObject *o : {l, name, bases, dict, cls, inst})
        Ov_DECREF(o);
}

// ---- print ----

TEST_F(HelperTest, PrintItemKeepsTheSoftSpace)
{
    FILE *fp = tmpfile();
    // The file object is given fclose, so releasing it at the end also closes the temporary file.
    OvObject *out = OvFile_FromFile(fp, "<out>", "w+", fclose);
    // Reads the whole stream through the same FILE: flushing makes the pending output readable,
    // and reading up to the end leaves the position there, so the next print appends.
    auto written = [&]() {
        fflush(fp);
        rewind(fp);
        std::string s;
        // The character is kept as an int so that EOF stays distinct from every byte value.
        for (int c; (c = fgetc(fp)) != EOF;)
            s.push_back((char)c);
        return s;
    };
    struct Case {
        OvObject *item;
        int softspace_after;
    };
    // The flag ends at 0 only when the text ends in white space other than a plain space. "c "
    // therefore leaves it set, and so does an empty string.
    Case cases[] = {
        {OvString_FromString("a"), 1},
        {OvString_FromString("b\n"), 0},
        {OvString_FromString("c "), 1},
        {OvString_FromString("d\t"), 0},
        {OvInt_FromLong(5), 1},
        {OvString_FromString(""), 1},
        {OvUnicode_FromString("e"), 1},
        {OvUnicode_FromString("f\x1c"), 0},  // white space to unicode, not to str
        {OvUnicode_FromString("g\n"), 0},
        {OvString_FromString("h\x1c"), 1},
    };
    for (Case &c : cases) {
        ASSERT_EQ(_OvEval_PrintItem(c.item, out), 0) << raised();
        // Reading the flag also sets it to 0, so the next line has to put the expected value back
        // for the following item.
        EXPECT_EQ(OvFile_SoftSpace(out, 0), c.softspace_after) << repr(c.item);
        OvFile_SoftSpace(out, c.softspace_after);
        Ov_DECREF(c.item);
    }
    // A space precedes an item whenever the flag was left set: after "c " this gives two spaces
    // before d, and the empty string adds one between 5 and e. After b, d, f and g no space is
    // written.
    EXPECT_EQ(written(), "a b\nc  d\t5  e f\x1cg\nh\x1c");

    // No stream: sys.stdout; none there either: RuntimeError.
    OvObject *x = OvString_FromString("x");
    // The sys dict has no stdout yet, so a null stream has nowhere to fall back to.
    EXPECT_EQ(_OvEval_PrintItem(x, nullptr), -1);
    EXPECT_EQ(raised(), "exceptions.RuntimeError: lost sys.stdout");
    OvDict_SetItemString(interp->sysdict, "stdout", out);
    // The last item left the flag set; clearing it keeps a separating space from being written
    // before x.
    OvFile_SoftSpace(out, 0);
    EXPECT_EQ(_OvEval_PrintItem(x, Ov_None), 0);
    EXPECT_EQ(written().back(), 'x');
    Ov_DECREF(x);
    Ov_DECREF(out);
}

}  // namespace
