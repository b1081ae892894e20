// Function objects (creation, attributes, the function() constructor, binding), cells,
// and the classmethod and staticmethod wrappers.
#include "fixture.h"
#include "portingfixture.h"
#include "internal/codebuilder.h"

namespace {

// A null value asks for deletion, so the result is the setter's: 0 when the attribute accepts
// deletion, -1 with an error set when it refuses.
inline int del_attr(OvObject *o, const char *name)
{
    return OvObject_SetAttrString(o, name, nullptr);
}

// Gives each test its own globals dict with `__name__` set to "mymod", and helpers that build
// small code objects and call the function type. The helpers hand back a new reference that the
// test must release, or null with an error set.
class FunctionTest : public OvTest {
protected:
    // Owned by the fixture from SetUp to TearDown; tests pass it on without releasing it.
    OvObject *globals = nullptr;

    void SetUp() override
    {
        OvTest::SetUp();
        // The types are made ready before the first dict and string of the fixture are created.
        _Ov_ReadyTypes();
        globals = OvDict_New();
        OvObject *name = OvString_FromString("mymod");
        OvDict_SetItemString(globals, "__name__", name);
        // The dict holds its own reference to the string, so the local one is dropped here.
        Ov_DECREF(name);
    }

    void TearDown() override
    {
        // The dict goes before the base fixture is torn down. The null-tolerant release also
        // covers a SetUp that ended before the dict was made.
        Ov_XDECREF(globals);
        OvTest::TearDown();
    }

    // Code named `name` with the given first constant (none when null) and free variables.
    static OvObject *code(const char *name, OvObject *first_const = nullptr,
                          std::initializer_list<const char *> frees = {})
    {
        // The order of the calls matters: `first_const` must be added before the None that the
        // body returns, because a new function looks for its docstring in the first constant. With
        // `first_const` null, None itself comes first and the function has no docstring.
        OvCodeBuilder b(name);
        if (first_const != nullptr)
            b.constant(first_const);
        // Each name adds one to the closure length that the function type demands: {"x"} needs a
        // tuple of exactly one cell.
        for (const char *n : frees)
            b.freevar(n);
        b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
        b.flags(CO_FAST_LOCALS | CO_NEW_LOCALS);
        return (OvObject *)b.build();
    }

    // Calls `function(*args)` with the arguments built by Ov_BuildValue's tuple format.
    static OvObject *construct(OvObject *args, OvObject *kwds = nullptr)
    {
        // Takes over the reference to `args` and releases it whether or not the call succeeds, so
        // callers can build the tuple inline and must not use it afterwards. `kwds` stays the
        // caller's.
        OvObject *res = OvObject_Call((OvObject *)&OvFunction_Type, args, kwds);
        Ov_DECREF(args);
        return res;
    }

    static OvObject *attr(OvObject *o, const char *name) { return OvObject_GetAttrString(o, name); }
};

TEST_F(FunctionTest, NewTakesNameDocAndModule)
{
    // `first` goes in as the first constant, and `doc_is_first` says whether the function should
    // take it as its docstring.
    struct Case {
        OvObject *first;
        bool doc_is_first;
    };
    OvObject *s = OvString_FromString("the doc");
    OvObject *u = OvUnicode_FromString("unicode doc");
    OvObject *i = OvInt_FromLong(5);
    // A str and a unicode object both become the docstring. The int 5 does not, and neither does
    // the None that comes first when no constant is given; both of these leave func_doc as None.
    for (Case c : {Case{s, true}, Case{u, true}, Case{i, false}, Case{nullptr, false}}) {
        OvObject *co = code("f", c.first);
        OvObject *fn = OvFunction_New(co, globals);
        ASSERT_NE(fn, nullptr);
        OvFunctionObject *f = (OvFunctionObject *)fn;
        // The checks compare pointers, so they show that the function refers to these very objects
        // and not to equal copies.
        EXPECT_EQ(f->func_doc, c.doc_is_first ? c.first : Ov_None);
        EXPECT_EQ(f->func_code, co);
        EXPECT_EQ(f->func_globals, globals);
        EXPECT_EQ(f->func_name, ((OvCodeObject *)co)->co_name);
        EXPECT_EQ(f->func_module, OvDict_GetItemString(globals, "__name__"));
        // The optional parts start as null, not as empty containers. Code that reads these fields
        // directly has to allow for that.
        EXPECT_EQ(f->func_defaults, nullptr);
        EXPECT_EQ(f->func_closure, nullptr);
        EXPECT_EQ(f->func_dict, nullptr);
        EXPECT_EQ(f->func_kwdefaults, nullptr);
        EXPECT_EQ(f->func_annotations, nullptr);
        Ov_DECREF(fn);
        Ov_DECREF(co);
    }
    Ov_DECREF(s);
    Ov_DECREF(u);
    Ov_DECREF(i);

    // Globals without __name__ leave the module null, read as None.
    OvObject *bare = OvDict_New();
    OvObject *co = code("g");
    OvObject *fn = OvFunction_New(co, bare);
    // The C getter passes the bare null on, while reading the attribute below turns the same null
    // into None.
    EXPECT_EQ(OvFunction_GetModule(fn), nullptr);
    OvObject *mod = attr(fn, "__module__");
    EXPECT_EQ(mod, Ov_None);
    Ov_XDECREF(mod);
    EXPECT_EQ(take_text(OvObject_Repr(fn)).rfind("<function g at ", 0), 0u);
    Ov_DECREF(fn);
    Ov_DECREF(co);
    Ov_DECREF(bare);
}

TEST_F(FunctionTest, GettersAndSettersCheckTheirArguments)
{
    OvObject *co = code("f");
    OvObject *fn = OvFunction_New(co, globals);
    OvObject *notfn = OvInt_FromLong(1);

    // An int in place of the function makes each getter return null with a SystemError. The error
    // is what marks this null as a failure, since for a real function null can also mean that the
    // part is not set.
    for (auto get : {OvFunction_GetCode, OvFunction_GetGlobals, OvFunction_GetModule,
                     OvFunction_GetDefaults, OvFunction_GetKwDefaults, OvFunction_GetClosure,
                     OvFunction_GetAnnotations}) {
        EXPECT_EQ(get(notfn), nullptr);
        EXPECT_NE(error_text(OvExc_SystemError).find("bad argument to internal function"),
                  std::string::npos);
    }
    EXPECT_EQ(OvFunction_GetCode(fn), co);
    EXPECT_EQ(OvFunction_GetGlobals(fn), globals);

    // One row per setter: the getter that reads the value back, a value of the accepted type, and
    // the message expected when an int is stored instead.
    struct Case {
        int (*set)(OvObject *, OvObject *);
        OvObject *(*get)(OvObject *);
        OvObject *good;
        const char *refusal;
    };
    OvObject *tuple = OvTuple_New(0), *dict = OvDict_New();
    Case cases[] = {
        {OvFunction_SetDefaults, OvFunction_GetDefaults, tuple, "non-tuple default args"},
        {OvFunction_SetKwDefaults, OvFunction_GetKwDefaults, dict,
         "non-dict keyword only default args"},
        {OvFunction_SetClosure, OvFunction_GetClosure, tuple,
         "expected tuple for closure, got 'int'"},
        {OvFunction_SetAnnotations, OvFunction_GetAnnotations, dict, "non-dict annotations"},
    };
    for (const Case &c : cases) {
        // With a count of n at the start, storing the object makes it n+1, and the getter adds
        // nothing because it lends its reference. The refused int leaves the old value in place,
        // and None clears the field to null and brings the count back to n. The count is read anew
        // for each row, as one tuple serves two of them.
        Ov_ssize_t before = Ov_REFCNT(c.good);
        EXPECT_EQ(c.set(fn, c.good), 0);
        EXPECT_EQ(c.get(fn), c.good);
        EXPECT_EQ(Ov_REFCNT(c.good), before + 1);
        EXPECT_EQ(c.set(fn, notfn), -1);
        EXPECT_EQ(error_text(OvExc_SystemError), c.refusal);
        EXPECT_EQ(c.get(fn), c.good);
        EXPECT_EQ(c.set(fn, Ov_None), 0);
        EXPECT_EQ(c.get(fn), nullptr);
        EXPECT_EQ(Ov_REFCNT(c.good), before);
        // Here the value is right and the target is wrong: the int stands where the function
        // should be.
        EXPECT_EQ(c.set(notfn, c.good), -1);
        EXPECT_NE(error_text(OvExc_SystemError).find("bad argument"), std::string::npos);
    }
    Ov_DECREF(tuple);
    Ov_DECREF(dict);
    Ov_DECREF(notfn);
    Ov_DECREF(fn);
    Ov_DECREF(co);
}

TEST_F(FunctionTest, ConstructorChecksItsArgumentsInOrder)
{
    // co1 has one free variable and so needs a closure of one cell; co0 has none and can do
    // without a closure. The choice between them decides which closure check a row reaches.
    OvObject *co1 = code("f", nullptr, {"x"});
    OvObject *co0 = code("g");
    OvObject *c1 = OvCell_New(nullptr), *c2 = OvCell_New(nullptr);
    OvObject *one = OvInt_FromLong(1);

    struct Case {
        OvObject *args;
        OvObject *exc;
        const char *text;
    };
    // In the third row co1 has one free variable and the tuple holds c1 and c2, hence "length 1,
    // not 2". A wrong length is a ValueError, while a wrong type, of the closure or of an item in
    // it, is a TypeError. For co1 even None is refused as a closure, but co0 would accept it, so
    // the message for co0 names both choices.
    Case cases[] = {
        {Ov_BuildValue("(OO)", co1, globals), OvExc_TypeError, "arg 5 (closure) must be tuple"},
        {Ov_BuildValue("(OOOOO)", co1, globals, Ov_None, Ov_None, Ov_None), OvExc_TypeError,
         "arg 5 (closure) must be tuple"},
        {Ov_BuildValue("(OOOO(OO))", co1, globals, Ov_None, Ov_None, c1, c2), OvExc_ValueError,
         "f requires closure of length 1, not 2"},
        {Ov_BuildValue("(OOOO())", co1, globals, Ov_None, Ov_None), OvExc_ValueError,
         "f requires closure of length 1, not 0"},
        {Ov_BuildValue("(OOOO(O))", co1, globals, Ov_None, Ov_None, one), OvExc_TypeError,
         "arg 5 (closure) expected cell, found int"},
        {Ov_BuildValue("(OOOOO)", co0, globals, Ov_None, Ov_None, one), OvExc_TypeError,
         "arg 5 (closure) must be None or tuple"},
        {Ov_BuildValue("(OOO)", co0, globals, one), OvExc_TypeError,
         "arg 3 (name) must be None or string"},
        {Ov_BuildValue("(OOOO)", co0, globals, Ov_None, one), OvExc_TypeError,
         "arg 4 (defaults) must be None or tuple"},
        // The name check comes before the closure checks.
        {Ov_BuildValue("(OOO)", co1, globals, one), OvExc_TypeError,
         "arg 3 (name) must be None or string"},
    };
    // construct() releases the row's tuple, so a row can be used only once.
    for (const Case &c : cases) {
        EXPECT_EQ(construct(c.args), nullptr);
        EXPECT_EQ(error_text(c.exc), c.text);
    }
    // The code must be a code object and the globals a dict.
    EXPECT_EQ(construct(Ov_BuildValue("(OO)", one, globals)), nullptr);
    // Only the type of the error is compared here. The clear is needed so that the next call does
    // not start with an error pending.
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    EXPECT_EQ(construct(Ov_BuildValue("(OO)", co0, one)), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();

    // A good call stores the name, defaults and closure.
    OvObject *fn = construct(Ov_BuildValue("(OOs(i)(O))", co1, globals, "renamed", 7, c1));
    // The format gives the name as a C string, then the nested tuples (7,) as the defaults and
    // (c1,) as the closure, which is the one cell that co1 asks for.
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(take_text(attr(fn, "__name__")), "renamed");
    OvFunctionObject *f = (OvFunctionObject *)fn;
    ASSERT_NE(f->func_defaults, nullptr);
    EXPECT_EQ(OvTuple_GET_SIZE(f->func_defaults), 1);
    ASSERT_NE(f->func_closure, nullptr);
    EXPECT_EQ(OvTuple_GET_ITEM(f->func_closure, 0), c1);
    Ov_DECREF(fn);

    // Keywords name the parameters.
    OvObject *kw = Ov_BuildValue("{sOsO}", "code", co0, "globals", globals);
    fn = construct(OvTuple_New(0), kw);
    ASSERT_NE(fn, nullptr);
    // The closure may be left out because co0 has no free variables, and the field then stays
    // null.
    EXPECT_EQ(((OvFunctionObject *)fn)->func_closure, nullptr);
    Ov_DECREF(fn);
    // construct() released the empty argument tuple but not the keywords, so the dict is released
    // here.
    Ov_DECREF(kw);

    for (OvObject *o : {co1, co0, c1, c2, one})
        Ov_DECREF(o);
}

TEST_F(FunctionTest, CodeAssignmentKeepsTheFreeVariableCount)
{
    // co0 and co0b have no free variables and can replace each other; co1 has one.
    OvObject *co0 = code("f"), *co0b = code("h"), *co1 = code("g", nullptr, {"x"});
    OvObject *fn = OvFunction_New(co0, globals);
    // The new code's free variables are counted against the cells in the function's closure. This
    // function has no closure, which counts as 0, so co1 with its one variable is refused. The
    // message starts with the name of the function, not of the new code.
    EXPECT_EQ(OvObject_SetAttrString(fn, "__code__", co1), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "f() requires a code object with 0 free vars, not 1");
    EXPECT_EQ(OvObject_SetAttrString(fn, "func_code", co0b), 0);
    EXPECT_EQ(OvFunction_GetCode(fn), co0b);
    OvObject *one = OvInt_FromLong(1);
    EXPECT_EQ(OvObject_SetAttrString(fn, "__code__", one), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__code__ must be set to a code object");
    // Deletion is refused with the same message as a value of the wrong type.
    EXPECT_EQ(del_attr(fn, "__code__"), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__code__ must be set to a code object");
    Ov_DECREF(fn);

    // With a closure of one cell the new code must have one free variable.
    fn = OvFunction_New(co1, globals);
    OvObject *cell = OvCell_New(one);
    OvObject *closure = OvTuple_Pack(1, cell);
    // OvFunction_New leaves the closure null even for code with a free variable. Without this step
    // the expected count would be 0 and the assignment of co0 below would not be refused.
    ASSERT_EQ(OvFunction_SetClosure(fn, closure), 0);
    EXPECT_EQ(OvObject_SetAttrString(fn, "__code__", co0), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "g() requires a code object with 1 free vars, not 0");
    Ov_DECREF(fn);
    for (OvObject *o : {co0, co0b, co1, one, cell, closure})
        Ov_DECREF(o);
}

// Goes through the attribute names instead of the C setters. Most parts have two spellings for one
// field, so the tests write or read through both, and then look at the field itself through the C
// getters or the struct.
TEST_F(FunctionTest, AttributeAccessorsStoreAndRefuse)
{
    OvObject *co = code("f");
    OvObject *fn = OvFunction_New(co, globals);
    OvObject *one = OvInt_FromLong(1);
    OvObject *tuple = Ov_BuildValue("(i)", 3);
    OvObject *dict = OvDict_New();

    // Defaults and keyword-only defaults: None or deletion store null and read None.
    for (const char *name : {"__defaults__", "func_defaults"}) {
        EXPECT_EQ(OvObject_SetAttrString(fn, name, tuple), 0);
        EXPECT_EQ(OvFunction_GetDefaults(fn), tuple);
        EXPECT_EQ(del_attr(fn, name), 0);
        EXPECT_EQ(OvFunction_GetDefaults(fn), nullptr);
        OvObject *v = attr(fn, name);
        EXPECT_EQ(v, Ov_None);
        Ov_XDECREF(v);
        // The message names `__defaults__` for both spellings.
        EXPECT_EQ(OvObject_SetAttrString(fn, name, one), -1);
        EXPECT_EQ(error_text(OvExc_TypeError), "__defaults__ must be set to a tuple object");
    }
    for (const char *name : {"__kwdefaults__", "func_kwdefaults"}) {
        EXPECT_EQ(OvObject_SetAttrString(fn, name, dict), 0);
        EXPECT_EQ(OvFunction_GetKwDefaults(fn), dict);
        EXPECT_EQ(OvObject_SetAttrString(fn, name, Ov_None), 0);
        EXPECT_EQ(OvFunction_GetKwDefaults(fn), nullptr);
        // The dict is stored again so that the deletion that follows has something to remove; None
        // has just cleared the field.
        EXPECT_EQ(OvObject_SetAttrString(fn, name, dict), 0);
        EXPECT_EQ(del_attr(fn, name), 0);
        EXPECT_EQ(OvFunction_GetKwDefaults(fn), nullptr);
        EXPECT_EQ(OvObject_SetAttrString(fn, name, one), -1);
        EXPECT_EQ(error_text(OvExc_TypeError), "func_kwdefaults must be set to a dict object");
    }

    // Annotations: made empty on the first read, and kept.
    OvObject *ann = attr(fn, "__annotations__");
    ASSERT_NE(ann, nullptr);
    EXPECT_TRUE(OvDict_CheckExact(ann));
    EXPECT_EQ(OvDict_Size(ann), 0);
    // The read stored the new dict in the function, so this is the same object. Reading the
    // attribute therefore changes a function that had none.
    EXPECT_EQ(OvFunction_GetAnnotations(fn), ann);
    Ov_DECREF(ann);
    EXPECT_EQ(OvObject_SetAttrString(fn, "__annotations__", one), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__annotations__ must be set to a dict object");
    // Annotations can be deleted, and the field goes back to null. The attribute dict and the name
    // below refuse deletion.
    EXPECT_EQ(del_attr(fn, "__annotations__"), 0);
    EXPECT_EQ(OvFunction_GetAnnotations(fn), nullptr);

    // The attribute dict: made on first read, shared by both names and by plain attributes.
    OvObject *d1 = attr(fn, "__dict__");
    OvObject *d2 = attr(fn, "func_dict");
    // Both names must give one object. If each read made its own dict, the plain attribute set
    // next would not show up in d1.
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(OvObject_SetAttrString(fn, "custom", one), 0);
    EXPECT_EQ(OvDict_GetItemString(d1, "custom"), one);
    Ov_DECREF(d1);
    Ov_DECREF(d2);
    EXPECT_EQ(del_attr(fn, "__dict__"), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "function's dictionary may not be deleted");
    EXPECT_EQ(OvObject_SetAttrString(fn, "__dict__", one), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "setting function's dictionary to a non-dict");
    EXPECT_EQ(OvObject_SetAttrString(fn, "__dict__", dict), 0);
    // The given dict itself becomes the attribute dict, not a copy of it, so later changes to it
    // would show as attributes of the function.
    EXPECT_EQ(((OvFunctionObject *)fn)->func_dict, dict);

    // The name must stay a str; deleting it is refused the same way.
    OvObject *newname = OvString_FromString("g");
    EXPECT_EQ(OvObject_SetAttrString(fn, "__name__", newname), 0);
    // Written through one spelling and read through the other, which shows that both reach the
    // same field.
    EXPECT_EQ(take_text(attr(fn, "func_name")), "g");
    EXPECT_EQ(OvObject_SetAttrString(fn, "func_name", one), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__name__ must be set to a string object");
    EXPECT_EQ(del_attr(fn, "__name__"), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "__name__ must be set to a string object");

    // Writable members: __doc__ and __module__; read-only: the closure and the globals.
    EXPECT_EQ(OvObject_SetAttrString(fn, "__doc__", newname), 0);
    EXPECT_EQ(((OvFunctionObject *)fn)->func_doc, newname);
    EXPECT_EQ(OvObject_SetAttrString(fn, "__module__", newname), 0);
    EXPECT_EQ(OvFunction_GetModule(fn), newname);
    for (const char *name : {"__closure__", "func_closure", "__globals__", "func_globals"}) {
        EXPECT_EQ(OvObject_SetAttrString(fn, name, one), -1) << name;
        EXPECT_EQ(pending(), OvExc_TypeError) << name;
        // Cleared in each round, so that the next name is judged by its own error and not by one
        // left over.
        OvErr_Clear();
    }
    OvObject *g = attr(fn, "__globals__");
    EXPECT_EQ(g, globals);
    Ov_XDECREF(g);
    // This function was given no closure; the null field reads as None, just as the defaults do.
    OvObject *cl = attr(fn, "__closure__");
    EXPECT_EQ(cl, Ov_None);
    Ov_XDECREF(cl);

    for (OvObject *o : {fn, co, one, tuple, dict, newname})
        Ov_DECREF(o);
}

TEST_F(FunctionTest, RestrictedFramesRefuseTheGuardedAccessors)
{
    // A frame whose builtins are not the interpreter's runs restricted.
    OvObject *co = code("f");
    OvObject *fn = OvFunction_New(co, globals);
    OvObject *own_builtins = OvDict_New();
    OvObject *real_builtins = OvDict_New();
    // Restriction is decided by comparing the frame's builtins with those of the interpreter. The
    // frame takes its own from `__builtins__` in the globals, so two different dicts are enough to
    // make it restricted. The globals entry must be set before the frame is created.
    interp->builtins = real_builtins;
    OvDict_SetItemString(globals, "__builtins__", own_builtins);
    OvFrameObject *frame = OvFrame_New(tstate, (OvCodeObject *)co, globals, nullptr);
    ASSERT_NE(frame, nullptr);
    // The check looks at the thread's current frame, so the frame only has to be installed, not
    // run.
    tstate->frame = frame;
    ASSERT_TRUE(OvEval_GetRestricted());

    for (const char *name : {"__code__", "__defaults__", "__kwdefaults__", "__dict__"}) {
        EXPECT_EQ(attr(fn, name), nullptr) << name;
        EXPECT_EQ(error_text(OvExc_RuntimeError),
                  "function attributes not accessible in restricted mode")
            << name;
        // None would be a wrong value for `__code__` and `__dict__`, which would be a TypeError.
        // The RuntimeError shows that the restriction is checked before the value. For the
        // defaults None would otherwise be accepted.
        EXPECT_EQ(OvObject_SetAttrString(fn, name, Ov_None), -1) << name;
        EXPECT_EQ(pending(), OvExc_RuntimeError) << name;
        OvErr_Clear();
    }
    OvObject *newname = OvString_FromString("g");
    // Only writing the name is guarded; the read further down succeeds in the same frame.
    EXPECT_EQ(OvObject_SetAttrString(fn, "__name__", newname), -1);
    EXPECT_EQ(error_text(OvExc_RuntimeError),
              "function attributes not accessible in restricted mode");
    // The restricted members.
    EXPECT_EQ(attr(fn, "__globals__"), nullptr);
    EXPECT_EQ(pending(), OvExc_RuntimeError);
    OvErr_Clear();
    EXPECT_EQ(OvObject_SetAttrString(fn, "__doc__", newname), -1);
    EXPECT_EQ(pending(), OvExc_RuntimeError);
    OvErr_Clear();
    // The name reader and the annotations stay open.
    EXPECT_EQ(take_text(attr(fn, "__name__")), "f");
    OvObject *ann = attr(fn, "__annotations__");
    EXPECT_NE(ann, nullptr);
    Ov_XDECREF(ann);

    // The frame and the builtins were lent to the thread and the interpreter without an extra
    // reference. Both pointers must be cleared before the objects are released, or the teardown
    // would find them dangling.
    tstate->frame = nullptr;
    interp->builtins = nullptr;
    Ov_DECREF(frame);
    for (OvObject *o : {fn, co, own_builtins, real_builtins, newname})
        Ov_DECREF(o);
}

TEST_F(FunctionTest, FunctionsBindAsMethods)
{
    OvObject *co = code("f");
    OvObject *fn = OvFunction_New(co, globals);
    OvObject *inst = OvInt_FromLong(4);
    OvTypeObject *tp = Ov_TYPE(fn);
    // The slot is called directly, which is the step an attribute lookup on an instance would
    // take. The int and its type only stand in as instance and owner.
    OvObject *bound = tp->tp_descr_get(fn, inst, (OvObject *)&OvInt_Type);
    ASSERT_NE(bound, nullptr);
    ASSERT_TRUE(OvMethod_Check(bound));
    // These macros lend their results, so only the method object has to be released.
    EXPECT_EQ(OvMethod_GET_FUNCTION(bound), fn);
    EXPECT_EQ(OvMethod_GET_SELF(bound), inst);
    EXPECT_EQ(OvMethod_GET_CLASS(bound), (OvObject *)&OvInt_Type);
    Ov_DECREF(bound);
    // A null instance and None both give an unbound method: self is null, while the class is still
    // recorded.
    for (OvObject *none : {(OvObject *)nullptr, Ov_None}) {
        OvObject *unbound = tp->tp_descr_get(fn, none, (OvObject *)&OvInt_Type);
        ASSERT_NE(unbound, nullptr);
        EXPECT_EQ(OvMethod_GET_SELF(unbound), nullptr);
        EXPECT_EQ(OvMethod_GET_CLASS(unbound), (OvObject *)&OvInt_Type);
        Ov_DECREF(unbound);
    }
    Ov_DECREF(inst);
    Ov_DECREF(fn);
    Ov_DECREF(co);
}

TEST_F(FunctionTest, CellsReportEmptinessAndOrderBelowFullOnes)
{
    OvObject *one = OvInt_FromLong(1), *two = OvInt_FromLong(2);
    OvObject *empty = OvCell_New(nullptr), *full1 = OvCell_New(one), *full2 = OvCell_New(two);
    EXPECT_EQ(attr(empty, "cell_contents"), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "Cell is empty");
    // The C getter returns null for an empty cell without setting an error, unlike the attribute
    // read above, which raises ValueError. A caller must not take this null for a failure.
    EXPECT_EQ(OvCell_Get(empty), nullptr);
    EXPECT_EQ(pending(), nullptr);

    // The result is -1, 0 or 1. An empty cell is below a full one, two empty cells are equal, and
    // two full cells are ordered by their contents, so the cells holding 1 and 2 give -1.
    EXPECT_EQ(OvObject_Compare(empty, full1), -1);
    EXPECT_EQ(OvObject_Compare(full1, empty), 1);
    OvObject *empty2 = OvCell_New(nullptr);
    EXPECT_EQ(OvObject_Compare(empty, empty2), 0);
    EXPECT_EQ(OvObject_Compare(full1, full2), -1);
    // A cell whose content is deleted orders below a full one.
    ASSERT_EQ(OvCell_Set(full2, nullptr), 0);
    // full2 held 2 and was above full1 a moment ago; once emptied it is below.
    EXPECT_EQ(OvObject_Compare(full2, full1), -1);
    std::string r = take_text(OvObject_Repr(full2));
    EXPECT_EQ(r.rfind("<cell at ", 0), 0u);
    // The address in the middle varies from run to run, so only the start and the last 8
    // characters, the length of ": empty>", are compared.
    EXPECT_EQ(r.substr(r.size() - 8), ": empty>");
    for (OvObject *o : {one, two, empty, empty2, full1, full2})
        Ov_DECREF(o);
}

TEST_F(FunctionTest, CellComparisonWarnsUnderPortingMode)
{
    // The exception classes have to exist before the comparison can raise its DeprecationWarning.
    ASSERT_EQ(_OvExc_ReadyClasses(), 0);
    OvObject *a = OvCell_New(nullptr), *b = OvCell_New(nullptr);
    {
        PortingWarnings porting(interp, true);
        // Two empty cells would compare as 0, so this -1 stands for an error and not for "less".
        // Since the value alone cannot tell the two apart, the raised warning is checked as well.
        EXPECT_EQ(OvObject_Compare(a, b), -1);
        EXPECT_EQ(PortingWarnings::raised(),
                  "exceptions.DeprecationWarning: cell comparisons not supported in 3.x");
    }
    // The porting object is gone with its scope, and the same comparison gives the plain answer
    // again.
    EXPECT_EQ(OvObject_Compare(a, b), 0);
    Ov_DECREF(a);
    Ov_DECREF(b);
}

TEST_F(FunctionTest, ClassMethodBindsToTheClassStaticMethodToNothing)
{
    OvObject *co = code("f");
    OvObject *fn = OvFunction_New(co, globals);
    OvObject *cm = OvClassMethod_New(fn);
    OvObject *sm = OvStaticMethod_New(fn);
    ASSERT_NE(cm, nullptr);
    ASSERT_NE(sm, nullptr);
    // The int type serves as the class that both wrappers are bound to.
    OvObject *K = (OvObject *)&OvInt_Type;

    OvObject *m = Ov_TYPE(cm)->tp_descr_get(cm, Ov_None, K);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(OvMethod_Check(m));
    EXPECT_EQ(OvMethod_GET_FUNCTION(m), fn);
    EXPECT_EQ(OvMethod_GET_SELF(m), K);
    // The class becomes self, so the method's own class is one level up: the type of K.
    EXPECT_EQ(OvMethod_GET_CLASS(m), (OvObject *)Ov_TYPE(K));
    Ov_DECREF(m);
    // Without an owner the instance's type is the class.
    OvObject *inst = OvInt_FromLong(3);
    // With a null owner the class is taken from the instance. The type of the int 3 is K, so self
    // is the same as before.
    m = Ov_TYPE(cm)->tp_descr_get(cm, inst, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(OvMethod_GET_SELF(m), K);
    Ov_DECREF(m);

    // The static wrapper ignores both the instance and the class and returns the function itself,
    // with no method object around it.
    OvObject *s = Ov_TYPE(sm)->tp_descr_get(sm, inst, K);
    EXPECT_EQ(s, fn);
    Ov_XDECREF(s);

    for (OvObject *w : {cm, sm}) {
        OvObject *func = attr(w, "__func__");
        EXPECT_EQ(func, fn);
        Ov_XDECREF(func);
        // The wrapped function can be read but not replaced. Only the failure is checked, and
        // whatever error it set is then cleared.
        EXPECT_EQ(OvObject_SetAttrString(w, "__func__", inst), -1);
        OvErr_Clear();
    }
    for (OvObject *o : {cm, sm, inst, fn, co})
        Ov_DECREF(o);
}

TEST_F(FunctionTest, WrapperConstructionAndUninitialisedUse)
{
    struct Case {
        OvTypeObject *type;
        const char *name;
    };
    OvObject *one = OvInt_FromLong(1);
    for (Case c : {Case{&OvClassMethod_Type, "classmethod"},
                   Case{&OvStaticMethod_Type, "staticmethod"}}) {
        // Construction through the type: any callable (not checked), exactly one argument.
        OvObject *args = OvTuple_Pack(1, one);
        OvObject *w = OvObject_Call((OvObject *)c.type, args, nullptr);
        ASSERT_NE(w, nullptr);
        // The cast is used for the classmethod object too, so the check relies on both structs
        // keeping the callable at the same place. The int stored here shows that being callable is
        // not required.
        EXPECT_EQ(((OvStaticMethodObject *)w)->sm_callable, one);
        Ov_DECREF(w);
        // `args` still holds the one valid argument, so the keywords are the only thing left to
        // refuse.
        OvObject *kw = Ov_BuildValue("{si}", "x", 1);
        EXPECT_EQ(OvObject_Call((OvObject *)c.type, args, kw), nullptr);
        EXPECT_EQ(error_text(OvExc_TypeError), std::string(c.name) + " does not take keyword arguments");
        Ov_DECREF(kw);
        Ov_DECREF(args);
        // Replaced by an empty tuple, which is used twice: the full call refuses it, while tp_new
        // below accepts it.
        args = OvTuple_New(0);
        EXPECT_EQ(OvObject_Call((OvObject *)c.type, args, nullptr), nullptr);
        EXPECT_EQ(pending(), OvExc_TypeError);
        OvErr_Clear();

        // __new__ without __init__ leaves it uninitialised.
        OvObject *raw = c.type->tp_new(c.type, args, nullptr);
        ASSERT_NE(raw, nullptr);
        // tp_new alone leaves the wrapper without a callable. Binding must report that as a
        // RuntimeError instead of handing out a null function.
        EXPECT_EQ(c.type->tp_descr_get(raw, one, (OvObject *)&OvInt_Type), nullptr);
        EXPECT_EQ(error_text(OvExc_RuntimeError), std::string("uninitialized ") + c.name + " object");
        Ov_DECREF(raw);
        Ov_DECREF(args);
    }
    Ov_DECREF(one);
}

TEST_F(FunctionTest, StaticEntriesOfAMethodTableBecomeStaticMethods)
{
    // The table and the type are static because the type and the objects made from it keep
    // pointing into them after the test returns.
    static OvMethodDef methods[] = {
        {"make", [](OvObject *self, OvObject *) -> OvObject * {
             // Returns 1 only when called without a self, so the result tells the test what the
             // call passed.
             return OvInt_FromLong(self == nullptr ? 1 : 0);
         }, METH_NOARGS | METH_STATIC, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    static OvTypeObject T = {
        .ob_refcnt = 1,
        .ob_type = &OvType_Type,
        .tp_name = "withstatic",
        .tp_basicsize = sizeof(OvObject),
        .tp_flags = Ov_TPFLAGS_DEFAULT,
        .tp_methods = methods,
    };
    // Readying the type fills tp_dict from the method table, and METH_STATIC makes the entry a
    // staticmethod wrapper there.
    ASSERT_EQ(OvType_Ready(&T), 0);
    OvObject *entry = OvDict_GetItemString(T.tp_dict, "make");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(Ov_TYPE(entry), &OvStaticMethod_Type);
    // Reading the attribute goes through the wrapper's binding and yields the C function itself.
    // The entry looked up above is lent by the dict, but this result is a new reference.
    OvObject *got = OvObject_GetAttrString((OvObject *)&T, "make");
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(OvCFunction_Check(got));
    OvObject *r = OvObject_CallObject(got, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvInt_AsLong(r), 1);
    Ov_DECREF(r);
    Ov_DECREF(got);
}

TEST_F(FunctionTest, ClassBodyNewBecomesAStaticMethod)
{
    OvObject *co = code("__new__");
    OvObject *fn = OvFunction_New(co, globals);
    OvObject *dict = OvDict_New();
    OvDict_SetItemString(dict, "__new__", fn);
    // Calls the type with a name, a tuple of bases and a dict, the same three parts that a class
    // statement supplies.
    OvObject *cls = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O)O", "K",
                                          (OvObject *)&OvBaseObject_Type, dict);
    ASSERT_NE(cls, nullptr) << error_text();
    OvObject *entry = OvDict_GetItemString(((OvTypeObject *)cls)->tp_dict, "__new__");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(Ov_TYPE(entry), &OvStaticMethod_Type);
    // The wrapper holds the original function, so only the entry in the class changes and not the
    // function.
    EXPECT_EQ(((OvStaticMethodObject *)entry)->sm_callable, fn);
    // The class body's own dict is not changed.
    EXPECT_EQ(OvDict_GetItemString(dict, "__new__"), fn);
    Ov_DECREF(cls);
    Ov_DECREF(dict);
    Ov_DECREF(fn);
    Ov_DECREF(co);
}

TEST_F(FunctionTest, CallingPassesArgumentsKeywordsDefaultsAndTheClosure)
{
    // def f(a, b=<default>, *, c=<kwdefault>): return (a, b, c, <free x>)
    OvCodeBuilder b("f");
    // The order of these names fixes the local slots: a is 0, b is 1 and c is 2. The LOAD_LOCAL
    // numbers below rely on it, and the keyword-only c has to come after the two positional ones.
    b.varname("a");
    b.varname("b");
    b.varname("c");
    b.freevar("x");
    b.argcount(2).kwonlyargcount(1);
    // Pushes the three locals and then the free variable, which is cell 0 because the code has no
    // cell variables of its own. BUILD_TUPLE 4 keeps that order, so the result shows what each
    // parameter received.
    b.op(LOAD_LOCAL, 0).op(LOAD_LOCAL, 1).op(LOAD_LOCAL, 2).op(LOAD_CELL, 0);
    b.op(BUILD_TUPLE, 4).op(RETURN_VALUE);
    b.flags(CO_FAST_LOCALS | CO_NEW_LOCALS | CO_NESTED);
    OvObject *co = (OvObject *)b.build();
    ASSERT_NE(co, nullptr);
    OvObject *fn = OvFunction_New(co, globals);
    // One default for two positional parameters belongs to the last of them, so b has a default
    // and a must be given. The keyword-only default is found by name instead.
    OvObject *defaults = Ov_BuildValue("(s)", "bdef");
    OvObject *kwdefaults = Ov_BuildValue("{ss}", "c", "cdef");
    OvObject *x = OvString_FromString("free");
    OvObject *cell = OvCell_New(x);
    OvObject *closure = OvTuple_Pack(1, cell);
    ASSERT_EQ(OvFunction_SetDefaults(fn, defaults), 0);
    ASSERT_EQ(OvFunction_SetKwDefaults(fn, kwdefaults), 0);
    ASSERT_EQ(OvFunction_SetClosure(fn, closure), 0);

    // Each row owns its tuple and its dict, and the loop releases them. `kwds` may be null for a
    // call without keywords.
    struct Case {
        OvObject *args, *kwds;
        const char *expect;
    };
    // In the third row a is 1 by position, and the keywords fill c with 3 and b with 4. The result
    // is (1, 4, 3, 'free'), in slot order and not in keyword order. The last row shows that an
    // empty keyword dict acts like null.
    Case cases[] = {
        {Ov_BuildValue("(i)", 1), nullptr, "(1, 'bdef', 'cdef', 'free')"},
        {Ov_BuildValue("(ii)", 1, 2), nullptr, "(1, 2, 'cdef', 'free')"},
        {Ov_BuildValue("(i)", 1), Ov_BuildValue("{sisi}", "c", 3, "b", 4), "(1, 4, 3, 'free')"},
        {OvTuple_New(0), Ov_BuildValue("{si}", "a", 5), "(5, 'bdef', 'cdef', 'free')"},
        {Ov_BuildValue("(i)", 1), OvDict_New(), "(1, 'bdef', 'cdef', 'free')"},
    };
    for (const Case &c : cases) {
        OvObject *r = OvObject_Call(fn, c.args, c.kwds);
        ASSERT_NE(r, nullptr) << error_text();
        EXPECT_EQ(take_text(OvObject_Repr(r)), c.expect);
        Ov_DECREF(r);
        Ov_DECREF(c.args);
        Ov_XDECREF(c.kwds);
    }
    // The loop's binding errors come through.
    OvObject *none = OvTuple_New(0);
    // Nothing supplies a, which has no default, so the binding fails before the body runs.
    EXPECT_EQ(OvObject_Call(fn, none, nullptr), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(none);
    for (OvObject *o : {fn, co, defaults, kwdefaults, x, cell, closure})
        Ov_DECREF(o);
}

}  // namespace
