// Frames: builtins resolution, record reuse, the block stack, fast locals and the locals
// mapping, the frame attributes and the debugger's jump through f_lineno.
#include "fixture.h"
#include "portingfixture.h"
#include "platform/errnomap.h"

#include <errno.h>
#include "internal/codebuilder.h"

class FrameTest : public OvTest {
protected:
    OvObject *globals = nullptr;

    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(_OvInt_Init(), 1);
        ASSERT_EQ(_OvFrame_Init(), 1);
        globals = OvDict_New();
    }

    void TearDown() override
    {
        Ov_XDECREF(globals);
        OvTest::TearDown();
    }

    // A function's code with the given local, cell and free names.
    static OvCodeObject *code_with(std::initializer_list<const char *> locals,
                                   std::initializer_list<const char *> cells = {},
                                   std::initializer_list<const char *> frees = {},
                                   int flags = CO_FAST_LOCALS | CO_NEW_LOCALS, int stacksize = 2)
    {
        OvCodeBuilder b;
        for (const char *n : locals)
            b.varname(n);
        for (const char *n : cells)
            b.cellvar(n);
        for (const char *n : frees)
            b.freevar(n);
        b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE).flags(flags).stacksize(stacksize);
        return b.build();
    }

    OvFrameObject *frame_of(OvCodeObject *co, OvObject *locals = nullptr)
    {
        return OvFrame_New(tstate, co, globals, locals);
    }

    static OvObject *item(OvObject *dict, const char *key)
    {
        return OvDict_GetItemString(dict, key);
    }
};

TEST_F(FrameTest, BuiltinsComeFromTheGlobals)
{
    OvCodeObject *co = code_with({});
    // A module gives its dictionary; a dict is used itself.
    OvObject *mod = OvModule_New("__builtin__");
    OvDict_SetItemString(globals, "__builtins__", mod);
    OvFrameObject *f = frame_of(co);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->f_builtins, OvModule_GetDict(mod));
    EXPECT_EQ(f->f_globals, globals);
    EXPECT_EQ(f->f_back, nullptr);
    EXPECT_EQ(f->f_lasti, -1);
    EXPECT_EQ(f->f_lineno, 1);
    EXPECT_EQ(f->f_thread, tstate);
    EXPECT_EQ(f->f_stack_top, f->f_stack_base);

    // A frame called from one with the same globals shares its builtins, whatever the
    // globals hold now.
    tstate->frame = f;
    OvDict_SetItemString(globals, "__builtins__", Ov_None);
    OvFrameObject *inner = frame_of(co);
    EXPECT_EQ(inner->f_builtins, f->f_builtins);
    EXPECT_EQ(inner->f_back, f);
    Ov_DECREF(inner);
    tstate->frame = nullptr;
    Ov_DECREF(f);

    OvObject *d = OvDict_New();
    OvDict_SetItemString(globals, "__builtins__", d);
    f = frame_of(co);
    EXPECT_EQ(f->f_builtins, d);
    Ov_DECREF(f);
    Ov_DECREF(d);

    // Anything else, or nothing, gives {'None': None}.
    OvObject *five = OvInt_FromLong(5);
    OvDict_SetItemString(globals, "__builtins__", five);
    Ov_DECREF(five);
    for (int pass = 0; pass < 2; pass++) {
        f = frame_of(co);
        ASSERT_TRUE(OvDict_CheckExact(f->f_builtins));
        EXPECT_EQ(OvDict_Size(f->f_builtins), 1);
        EXPECT_EQ(item(f->f_builtins, "None"), Ov_None);
        Ov_DECREF(f);
        OvDict_DelItemString(globals, "__builtins__");
    }
    Ov_DECREF(mod);
    Ov_DECREF(co);
}

TEST_F(FrameTest, LocalsMappingByCodeFlags)
{
    OvObject *given = OvDict_New();
    struct Case {
        int flags;
        OvObject *locals;
        OvObject *expect;  // null: none yet; given/globals: that object; else a new dict
        bool fresh;
    } cases[] = {
        {CO_FAST_LOCALS | CO_NEW_LOCALS, given, nullptr, false},
        {CO_NEW_LOCALS, given, nullptr, true},
        {0, given, given, false},
        {0, nullptr, globals, false},
        {CO_FAST_LOCALS, nullptr, globals, false},
    };
    for (const Case &c : cases) {
        OvCodeObject *co = code_with({}, {}, {}, c.flags);
        OvFrameObject *f = frame_of(co, c.locals);
        if (c.fresh) {
            ASSERT_NE(f->f_locals, nullptr);
            EXPECT_TRUE(OvDict_CheckExact(f->f_locals));
            EXPECT_NE(f->f_locals, given);
            EXPECT_NE(f->f_locals, globals);
        } else {
            EXPECT_EQ(f->f_locals, c.expect) << c.flags;
        }
        Ov_DECREF(f);
        Ov_DECREF(co);
    }
    Ov_DECREF(given);
}

TEST_F(FrameTest, RecordsAreReused)
{
    OvCodeObject *co = code_with({"a"});
    OvFrame_ClearFreeList();
    OvFrameObject *f1 = frame_of(co);
    OvFrameObject *first = f1;
    Ov_DECREF(f1);
    EXPECT_EQ(co->co_cached_frame, first);
    OvFrameObject *f2 = frame_of(co);
    EXPECT_EQ(f2, first);  // the cached record, taken again
    EXPECT_EQ(co->co_cached_frame, nullptr);
    EXPECT_EQ(f2->f_slots[0], nullptr);

    // While it runs, the next record released fills the cache, then 200 go to the free list
    // and the rest are freed.
    std::vector<OvFrameObject *> frames;
    for (int i = 0; i < 202; i++)
        frames.push_back(frame_of(co));
    for (OvFrameObject *f : frames)
        Ov_DECREF(f);
    EXPECT_EQ(co->co_cached_frame, frames[0]);
    Ov_DECREF(f2);
    EXPECT_EQ(OvFrame_ClearFreeList(), 200);
    EXPECT_EQ(OvFrame_ClearFreeList(), 0);

    // A record from the free list grows for a code that needs more slots.
    OvCodeObject *small = code_with({}, {}, {}, CO_FAST_LOCALS | CO_NEW_LOCALS, 1);
    OvCodeObject *big = code_with({"a", "b", "c", "d"}, {}, {}, CO_FAST_LOCALS | CO_NEW_LOCALS, 40);
    OvFrameObject *hold = frame_of(small);  // keeps small's cache empty
    OvFrameObject *s = frame_of(small);
    Ov_DECREF(hold);                        // into the cache
    Ov_DECREF(s);                           // onto the free list
    OvFrameObject *b = frame_of(big);
    EXPECT_GE(Ov_SIZE(b), 44);
    for (int i = 0; i < 44; i++)
        b->f_slots[i] = nullptr;            // every slot is writable
    OvFrameObject *hold_big = frame_of(big);
    Ov_DECREF(hold_big);                    // into big's cache
    Ov_DECREF(b);                           // onto the free list, with its 44 slots
    hold = frame_of(small);                 // empties small's cache again
    // A small frame in the big record: its size counts only the slot the code needs.
    s = frame_of(small);
    EXPECT_GE(Ov_SIZE(s), 44);
    OvObject *size = OvObject_CallMethod((OvObject *)s, "__sizeof__", nullptr);
    EXPECT_EQ(OvInt_AsLong(size), (Ov_long)sizeof(OvFrameObject));
    Ov_XDECREF(size);
    Ov_DECREF(s);
    Ov_DECREF(hold);
    Ov_DECREF(small);
    Ov_DECREF(big);
    Ov_DECREF(co);
}

TEST_F(FrameTest, ReleaseDropsSlotsAndStack)
{
    OvCodeObject *co = code_with({"a"});
    OvFrameObject *f = frame_of(co);
    OvObject *local = OvList_New(0), *pushed = OvList_New(0);
    f->f_slots[0] = local;
    Ov_INCREF(local);
    *f->f_stack_top++ = pushed;
    Ov_INCREF(pushed);
    Ov_DECREF(f);
    EXPECT_EQ(Ov_REFCNT(local), 1);
    EXPECT_EQ(Ov_REFCNT(pushed), 1);
    Ov_DECREF(local);
    Ov_DECREF(pushed);

    // Clearing marks the frame finished and empties it.
    f = frame_of(co);
    pushed = OvList_New(0);
    *f->f_stack_top++ = pushed;
    Ov_INCREF(pushed);
    ASSERT_EQ(Ov_TYPE(f)->tp_clear((OvObject *)f), 0);
    EXPECT_EQ(f->f_stack_top, nullptr);
    EXPECT_EQ(Ov_REFCNT(pushed), 1);
    Ov_DECREF(pushed);
    Ov_DECREF(f);
    Ov_DECREF(co);
}

TEST_F(FrameTest, DeepChainsAreFreedAtBoundedDepth)
{
    OvCodeObject *co = code_with({});
    OvFrameObject *top = nullptr;
    for (int i = 0; i < 100000; i++) {
        OvFrameObject *f = frame_of(co);
        ASSERT_NE(f, nullptr);
        Ov_XDECREF(top);  // the new frame holds it through f_back
        top = f;
        tstate->frame = f;
    }
    tstate->frame = nullptr;
    Ov_DECREF(top);
    Ov_DECREF(co);
}

TEST_F(FrameTest, BlockStack)
{
    OvCodeObject *co = code_with({});
    OvFrameObject *f = frame_of(co);
    for (int i = 0; i < 20; i++)
        OvFrame_BlockSetup(f, BLOCK_LOOP, i, i + 1);
    EXPECT_EQ(f->f_block_count, 20);
    OvFrameBlock *b = OvFrame_BlockPop(f);
    EXPECT_EQ(b->type, BLOCK_LOOP);
    EXPECT_EQ(b->handler, 19);
    EXPECT_EQ(b->level, 20);
    OvFrame_BlockSetup(f, BLOCK_EXCEPT, 7, 0);
    EXPECT_DEATH(OvFrame_BlockSetup(f, BLOCK_FINALLY, 0, 0),
                 "Fatal Orvane error: XXX block stack overflow");
    while (f->f_block_count > 0)
        OvFrame_BlockPop(f);
    EXPECT_DEATH(OvFrame_BlockPop(f), "Fatal Orvane error: XXX block stack underflow");
    Ov_DECREF(f);
    Ov_DECREF(co);
}

TEST_F(FrameTest, FastToLocals)
{
    OvCodeObject *co = code_with({"a", "b"}, {"c"}, {"fv"});
    OvFrameObject *f = frame_of(co);
    EXPECT_EQ(f->f_locals, nullptr);
    OvObject *one = OvInt_FromLong(1), *two = OvInt_FromLong(2), *three = OvInt_FromLong(3);
    f->f_slots[0] = one;  // a bound, b empty
    f->f_slots[2] = OvCell_New(two);
    f->f_slots[3] = OvCell_New(three);

    // A pending exception, errno and the last error are left as they were.
    OvErr_SetString(OvExc_KeyError, "kept");
    errno = EDOM;
    OvPlat_SetLastError(87);
    OvFrame_FastToLocals(f);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(OvPlat_GetLastError(), 87u);
    EXPECT_EQ(error_text(OvExc_KeyError), "kept");
    ASSERT_NE(f->f_locals, nullptr);
    EXPECT_EQ(item(f->f_locals, "a"), one);
    EXPECT_EQ(item(f->f_locals, "b"), nullptr);
    EXPECT_EQ(item(f->f_locals, "c"), two);
    EXPECT_EQ(item(f->f_locals, "fv"), three);

    // A name whose slot was emptied since disappears from the mapping.
    OvDict_SetItemString(f->f_locals, "b", one);
    f->f_slots[0] = nullptr;
    Ov_DECREF(one);
    OvFrame_FastToLocals(f);
    EXPECT_EQ(item(f->f_locals, "a"), nullptr);
    EXPECT_EQ(item(f->f_locals, "b"), nullptr);
    EXPECT_EQ(pending(), nullptr);

    // The attribute refreshes too.
    f->f_slots[1] = OvInt_FromLong(9);
    OvObject *locals = OvObject_GetAttrString((OvObject *)f, "f_locals");
    EXPECT_EQ(locals, f->f_locals);
    EXPECT_NE(item(locals, "b"), nullptr);
    Ov_DECREF(locals);
    Ov_DECREF(f);
    Ov_DECREF(co);

    // A class body's namespace takes its cells but never its free variables.
    OvCodeObject *body = code_with({}, {"c"}, {"fv"}, 0);
    OvObject *ns = OvDict_New();
    f = frame_of(body, ns);
    f->f_slots[0] = OvCell_New(two);
    f->f_slots[1] = OvCell_New(three);
    OvFrame_FastToLocals(f);
    EXPECT_EQ(item(ns, "c"), two);
    EXPECT_EQ(item(ns, "fv"), nullptr);
    Ov_DECREF(f);
    Ov_DECREF(ns);
    Ov_DECREF(body);
    Ov_DECREF(two);
    Ov_DECREF(three);
}

TEST_F(FrameTest, LocalsToFast)
{
    OvCodeObject *co = code_with({"a", "b"}, {"c"});
    OvObject *old = OvInt_FromLong(1), *fresh = OvInt_FromLong(2);
    for (int clear : {0, 1}) {
        OvFrameObject *f = frame_of(co);
        Ov_INCREF(old);
        f->f_slots[0] = old;  // a: name missing from the mapping
        Ov_INCREF(old);
        f->f_slots[1] = old;  // b: name mapped to a new value
        f->f_slots[2] = OvCell_New(old);
        f->f_locals = OvDict_New();
        OvDict_SetItemString(f->f_locals, "b", fresh);
        OvErr_SetString(OvExc_KeyError, "kept");
        OvFrame_LocalsToFast(f, clear);
        EXPECT_EQ(error_text(OvExc_KeyError), "kept");
        EXPECT_EQ(f->f_slots[0], clear ? nullptr : old) << clear;
        EXPECT_EQ(f->f_slots[1], fresh);
        EXPECT_EQ(OvCell_GET(f->f_slots[2]), clear ? nullptr : old) << clear;
        Ov_DECREF(f);
    }

    // A cell slot that holds no cell is left alone, and nothing stays pending.
    OvFrameObject *f = frame_of(co);
    Ov_INCREF(old);
    f->f_slots[2] = old;
    f->f_locals = OvDict_New();
    OvDict_SetItemString(f->f_locals, "c", fresh);
    OvFrame_LocalsToFast(f, 0);
    EXPECT_EQ(f->f_slots[2], old);
    EXPECT_EQ(pending(), nullptr);
    Ov_DECREF(f);

    OvFrame_FastToLocals(nullptr);
    OvFrame_LocalsToFast(nullptr, 1);
    Ov_DECREF(old);
    Ov_DECREF(fresh);
    Ov_DECREF(co);
}

TEST_F(FrameTest, AttributesAndSize)
{
    OvCodeObject *co = code_with({"a", "b"}, {"c"}, {}, CO_FAST_LOCALS | CO_NEW_LOCALS, 5);
    OvFrameObject *f = frame_of(co);
    OvObject *fo = (OvObject *)f;
    OvObject *size = OvObject_CallMethod(fo, "__sizeof__", nullptr);
    ASSERT_NE(size, nullptr);
    // The fixed part holds one slot; the code needs 2 + 1 + 5.
    EXPECT_EQ(OvInt_AsLong(size), (Ov_long)(sizeof(OvFrameObject) + 7 * sizeof(OvObject *)));
    Ov_DECREF(size);

    for (const char *name : {"f_exc_type", "f_exc_value", "f_exc_traceback", "f_trace"}) {
        OvObject *v = OvObject_GetAttrString(fo, name);
        EXPECT_EQ(v, Ov_None) << name;
        Ov_XDECREF(v);
        OvObject *x = OvInt_FromLong(7);
        EXPECT_EQ(OvObject_SetAttrString(fo, name, x), 0);
        v = OvObject_GetAttrString(fo, name);
        EXPECT_EQ(v, x) << name;
        Ov_XDECREF(v);
        EXPECT_EQ(OvObject_SetAttrString(fo, name, Ov_None), 0);
        Ov_DECREF(x);
    }
    EXPECT_EQ(f->f_exc_type, nullptr);
    EXPECT_EQ(f->f_trace, nullptr);
    EXPECT_EQ(OvObject_SetAttrString(fo, "f_exc_value", OvExc_KeyError), 0);
    EXPECT_EQ(OvObject_SetAttrString(fo, "f_exc_value", nullptr), 0);
    EXPECT_EQ(f->f_exc_value, nullptr);

    // f_restricted: builtins other than the interpreter's.
    OvObject *r = OvObject_GetAttrString(fo, "f_restricted");
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    interp->builtins = f->f_builtins;
    r = OvObject_GetAttrString(fo, "f_restricted");
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);
    interp->builtins = nullptr;

    // Members are read-only.
    EXPECT_EQ(OvObject_SetAttrString(fo, "f_lasti", Ov_None), -1);
    OvErr_Clear();
    Ov_DECREF(f);
    Ov_DECREF(co);

    // A code that needs no slot at all still counts the fixed part.
    OvCodeObject *none = code_with({}, {}, {}, CO_FAST_LOCALS | CO_NEW_LOCALS, 0);
    f = frame_of(none);
    size = OvObject_CallMethod((OvObject *)f, "__sizeof__", nullptr);
    EXPECT_EQ(OvInt_AsLong(size), (Ov_long)sizeof(OvFrameObject));
    Ov_XDECREF(size);
    Ov_DECREF(f);
    Ov_DECREF(none);
}

TEST_F(FrameTest, CurrentFrameQueries)
{
    EXPECT_EQ(OvEval_GetFrame(), nullptr);
    EXPECT_EQ(OvEval_GetGlobals(), nullptr);
    EXPECT_EQ(OvEval_GetLocals(), nullptr);
    EXPECT_EQ(OvEval_GetRestricted(), 0);
    OvObject *b = OvDict_New();
    interp->builtins = b;
    EXPECT_EQ(OvEval_GetBuiltins(), b);

    OvCodeObject *co = code_with({"x"}, {}, {}, CO_FAST_LOCALS | CO_NEW_LOCALS | CO_FUTURE_DIVISION);
    OvFrameObject *f = frame_of(co);
    tstate->frame = f;
    EXPECT_EQ(OvEval_GetFrame(), f);
    EXPECT_EQ(OvEval_GetGlobals(), globals);
    EXPECT_EQ(OvEval_GetBuiltins(), f->f_builtins);
    EXPECT_EQ(OvEval_GetRestricted(), 1);
    f->f_slots[0] = OvInt_FromLong(4);
    OvObject *locals = OvEval_GetLocals();
    ASSERT_NE(locals, nullptr);
    EXPECT_NE(item(locals, "x"), nullptr);
    OvCompilerFlags cf = {0};
    EXPECT_EQ(OvEval_MergeCompilerFlags(&cf), 1);
    EXPECT_EQ(cf.cf_flags, CO_FUTURE_DIVISION);
    tstate->frame = nullptr;
    cf.cf_flags = 0;
    EXPECT_EQ(OvEval_MergeCompilerFlags(&cf), 0);
    Ov_DECREF(f);
    Ov_DECREF(co);
    interp->builtins = nullptr;
    Ov_DECREF(b);

    OvThreadState_Swap(nullptr);
    EXPECT_EQ(OvEval_GetFrame(), nullptr);
    EXPECT_EQ(OvEval_GetBuiltins(), nullptr);
    OvThreadState_Swap(tstate);
}

TEST_F(FrameTest, PortingModeWarnsOfSavedExceptionFields)
{
    ASSERT_EQ(_OvExc_ReadyClasses(), 0);
    OvCodeObject *co = code_with({});
    OvFrameObject *f = frame_of(co);
    OvObject *fo = (OvObject *)f;
    {
        PortingWarnings warnings(interp, false);  // the default filters ignore them
        EXPECT_EQ(OvObject_SetAttrString(fo, "f_exc_type", OvExc_KeyError), 0)
            << PortingWarnings::raised();
        OvObject *v = OvObject_GetAttrString(fo, "f_exc_type");
        EXPECT_EQ(v, OvExc_KeyError);
        Ov_XDECREF(v);
        EXPECT_EQ(OvObject_SetAttrString(fo, "f_exc_type", Ov_None), 0);
    }
    {
        PortingWarnings warnings(interp, true);
        for (const char *name : {"f_exc_type", "f_exc_value", "f_exc_traceback"}) {
            EXPECT_EQ(OvObject_GetAttrString(fo, name), nullptr);
            EXPECT_EQ(PortingWarnings::raised(),
                      "exceptions.DeprecationWarning: " + std::string(name) + " has been removed in 3.x");
            EXPECT_EQ(OvObject_SetAttrString(fo, name, OvExc_KeyError), -1);
            EXPECT_EQ(PortingWarnings::raised(),
                      "exceptions.DeprecationWarning: " + std::string(name) + " has been removed in 3.x");
        }
        EXPECT_EQ(f->f_exc_type, nullptr);  // the failed write stored nothing
        // Other attributes do not warn.
        OvObject *lasti = OvObject_GetAttrString(fo, "f_lasti");
        EXPECT_NE(lasti, nullptr);
        Ov_XDECREF(lasti);
    }
    Ov_DECREF(f);
    Ov_DECREF(co);
}

TEST_F(FrameTest, ZeroArgumentSuperReadsTheRunningFrame)
{
    auto super0 = []() {
        OvObject *args = OvTuple_New(0);
        OvObject *r = OvObject_Call((OvObject *)&OvSuper_Type, args, nullptr);
        Ov_DECREF(args);
        return r;
    };
    EXPECT_EQ(super0(), nullptr);
    EXPECT_EQ(error_text(OvExc_RuntimeError), "super(): no current frame");

    // A method of list: its first argument, and list in its __class__ cell.
    OvCodeBuilder b("m", "f.ov", 1);
    b.varname("self");
    b.freevar("__class__");
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE).argcount(1);
    b.flags(CO_FAST_LOCALS | CO_NEW_LOCALS);
    OvCodeObject *method = b.build();
    OvFrameObject *f = frame_of(method);
    OvObject *self = OvList_New(0);  // the test's reference; the slot gets its own
    Ov_INCREF(self);
    f->f_slots[0] = self;
    f->f_slots[1] = OvCell_New((OvObject *)&OvList_Type);
    tstate->frame = f;
    OvObject *su = super0();
    ASSERT_NE(su, nullptr) << error_text();
    OvObject *thisclass = OvObject_GetAttrString(su, "__thisclass__");
    OvObject *bound = OvObject_GetAttrString(su, "__self__");
    EXPECT_EQ(thisclass, (OvObject *)&OvList_Type);
    EXPECT_EQ(bound, self);
    Ov_XDECREF(thisclass);
    Ov_XDECREF(bound);
    Ov_DECREF(su);

    struct Case {
        OvObject *cell_content;  // put into the __class__ cell
        bool plain_slot;         // the slot holds the content itself, no cell
        const char *message;
    } cases[] = {
        {nullptr, false, "super(): empty __class__ cell"},
        {Ov_None, false, "super(): __class__ is not a type (NoneType)"},
        {(OvObject *)&OvList_Type, true, "super(): bad __class__ cell"},
    };
    for (const Case &c : cases) {
        OvObject *old = f->f_slots[1];
        f->f_slots[1] = c.plain_slot ? c.cell_content : OvCell_New(c.cell_content);
        if (c.plain_slot)
            Ov_INCREF(c.cell_content);
        EXPECT_EQ(super0(), nullptr);
        EXPECT_EQ(error_text(OvExc_RuntimeError), c.message);
        Ov_DECREF(old);
        if (c.plain_slot) {
            Ov_DECREF(f->f_slots[1]);
            f->f_slots[1] = OvCell_New((OvObject *)&OvList_Type);
        }
    }
    f->f_slots[0] = nullptr;
    EXPECT_EQ(super0(), nullptr);
    EXPECT_EQ(error_text(OvExc_RuntimeError), "super(): arg[0] deleted");
    f->f_slots[0] = self;
    tstate->frame = nullptr;
    Ov_DECREF(f);
    Ov_DECREF(method);

    // A function without arguments, and one without the cell.
    OvCodeObject *noargs = code_with({}, {}, {"__class__"});
    f = frame_of(noargs);
    tstate->frame = f;
    EXPECT_EQ(super0(), nullptr);
    EXPECT_EQ(error_text(OvExc_RuntimeError), "super(): no arguments");
    tstate->frame = nullptr;
    Ov_DECREF(f);
    Ov_DECREF(noargs);
    OvCodeBuilder nc("m", "f.ov", 1);
    nc.varname("self");
    nc.freevar("other");
    nc.op(LOAD_CONST, nc.constant(Ov_None)).op(RETURN_VALUE).argcount(1);
    OvCodeObject *nocell = nc.build();
    f = frame_of(nocell);
    Ov_INCREF(self);
    f->f_slots[0] = self;
    tstate->frame = f;
    EXPECT_EQ(super0(), nullptr);
    EXPECT_EQ(error_text(OvExc_RuntimeError), "super(): __class__ cell not found");
    tstate->frame = nullptr;
    Ov_DECREF(f);
    Ov_DECREF(nocell);
    Ov_DECREF(self);
}

// ---- the debugger's jump ----

class FrameJump : public FrameTest {
protected:
    OvCodeObject *co = nullptr;
    OvFrameObject *f = nullptr;
    OvObject *trace = nullptr;

    void TearDown() override
    {
        Ov_XDECREF(f);
        Ov_XDECREF(co);
        Ov_XDECREF(trace);
        FrameTest::TearDown();
    }

    // A frame of `co` stopped at a line event at offset lasti, with a trace function.
    void stop_at(int lasti)
    {
        f = frame_of(co);
        trace = OvInt_FromLong(0);
        ASSERT_EQ(OvObject_SetAttrString((OvObject *)f, "f_trace", trace), 0);
        f->f_lasti = lasti;
        f->f_lineno = OvCode_Addr2Line(co, lasti);
    }

    // Sets f_lineno; on failure checks that the frame is unchanged and returns the message.
    std::string jump(int line)
    {
        int lasti = f->f_lasti, lineno = f->f_lineno, blocks = f->f_block_count;
        OvObject **top = f->f_stack_top;
        OvObject *v = OvInt_FromLong(line);
        int r = OvObject_SetAttrString((OvObject *)f, "f_lineno", v);
        Ov_DECREF(v);
        if (r == 0)
            return "ok";
        EXPECT_EQ(f->f_lasti, lasti);
        EXPECT_EQ(f->f_lineno, lineno);
        EXPECT_EQ(f->f_block_count, blocks);
        EXPECT_EQ(f->f_stack_top, top);
        return error_text(OvExc_ValueError);
    }

    // line 1: a for loop over a constant; line 2: its body; line 3: after it.
    //   0 PUSH_LOOP_BLOCK  3 LOAD_CONST  6 GET_ITER  7 FOR_ITER  10 STORE_LOCAL
    //  13 LOAD_CONST  16 POP_TOP  17 JUMP_ABSOLUTE 7  20 POP_BLOCK  21 LOAD_CONST  24 RETURN
    void loop_code()
    {
        OvCodeBuilder b("f", "f.ov", 1);
        int end = b.label(), after = b.label(), top = b.label();
        int c = b.constant(Ov_None);
        b.varname("i");
        b.line(1).jump(PUSH_LOOP_BLOCK, end).op(LOAD_CONST, c).op(GET_ITER);
        b.bind(top).jump(FOR_ITER, after).op(STORE_LOCAL, 0);
        b.line(2).op(LOAD_CONST, c).op(POP_TOP).jump(JUMP_ABSOLUTE, top);
        b.bind(after).op(POP_BLOCK);
        b.bind(end).line(3).op(LOAD_CONST, c).op(RETURN_VALUE);
        b.flags(CO_FAST_LOCALS | CO_NEW_LOCALS).stacksize(2);
        co = b.build();
        ASSERT_NE(co, nullptr);
        ASSERT_EQ(OvString_GET_SIZE(co->co_code), 25);
    }
};

TEST_F(FrameJump, RefusedJumpsChangeNothing)
{
    loop_code();
    stop_at(21);
    EXPECT_EQ(OvObject_SetAttrString((OvObject *)f, "f_lineno", nullptr), -1);
    EXPECT_EQ(error_text(OvExc_AttributeError), "cannot delete attribute");
    EXPECT_EQ(OvObject_SetAttrString((OvObject *)f, "f_lineno", Ov_None), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "lineno must be an integer");
    EXPECT_EQ(jump(0), "line 0 comes before the current code block");
    EXPECT_EQ(jump(4), "line 4 comes after the current code block");
    // Back into the body of a loop already left.
    EXPECT_EQ(jump(2), "can't jump into the middle of a block");

    Ov_CLEAR(f->f_trace);
    EXPECT_EQ(jump(1), "f_lineno can only be set by a trace function");
    f->f_trace = trace;
    Ov_INCREF(trace);
    OvObject **top = f->f_stack_top;
    f->f_stack_top = nullptr;
    EXPECT_EQ(jump(1), "can only jump from a 'line' trace event");
    f->f_stack_top = top;
    f->f_lasti = -1;
    EXPECT_EQ(jump(1), "can't jump from the 'call' trace event of a new frame");
}

TEST_F(FrameJump, JumpsWithinAndOutOfBlocks)
{
    loop_code();
    stop_at(21);
    EXPECT_EQ(jump(3), "ok");  // the current line
    EXPECT_EQ(f->f_lasti, 21);
    EXPECT_EQ(jump(1), "ok");  // back to the start: the first line is offset 0
    EXPECT_EQ(f->f_lasti, 0);
    EXPECT_EQ(f->f_lineno, 1);
    Ov_CLEAR(f);

    // Out of the loop body, forwards: the loop block and the iterator above its level go.
    stop_at(13);
    OvFrame_BlockSetup(f, BLOCK_LOOP, 21, 0);
    OvObject *iter = OvList_New(0);
    Ov_INCREF(iter);
    *f->f_stack_top++ = iter;
    EXPECT_EQ(jump(3), "ok");
    EXPECT_EQ(f->f_lasti, 21);
    EXPECT_EQ(f->f_lineno, 3);
    EXPECT_EQ(f->f_block_count, 0);
    EXPECT_EQ(f->f_stack_top, f->f_stack_base);
    EXPECT_EQ(Ov_REFCNT(iter), 1);
    Ov_DECREF(iter);
}

TEST_F(FrameJump, FinallyYieldAndExceptLines)
{
    // line 1: try; line 2: its body; line 3: the finally clause; line 4: after it.
    //   0 PUSH_FINALLY_BLOCK  3 LOAD_CONST  6 POP_TOP  7 POP_BLOCK  8 LOAD_CONST
    //  11 LOAD_CONST  14 POP_TOP  15 END_FINALLY  16 LOAD_CONST  19 YIELD_VALUE  20 RETURN
    OvCodeBuilder b("g", "f.ov", 1);
    int fin = b.label();
    int c = b.constant(Ov_None);
    b.line(1).jump(PUSH_FINALLY_BLOCK, fin);
    b.line(2).op(LOAD_CONST, c).op(POP_TOP).op(POP_BLOCK).op(LOAD_CONST, c);
    b.bind(fin).line(3).op(LOAD_CONST, c).op(POP_TOP).op(END_FINALLY);
    b.line(4).op(LOAD_CONST, c).op(YIELD_VALUE).op(RETURN_VALUE);
    b.flags(CO_FAST_LOCALS | CO_NEW_LOCALS | CO_GENERATOR).stacksize(2);
    co = b.build();
    ASSERT_NE(co, nullptr);

    stop_at(16);
    EXPECT_EQ(jump(3), "can't jump into or out of a 'finally' block");
    Ov_CLEAR(f);
    stop_at(11);
    EXPECT_EQ(jump(4), "can't jump into or out of a 'finally' block");
    Ov_CLEAR(f);
    stop_at(19);
    EXPECT_EQ(jump(1), "can't jump from a yield statement");
    Ov_CLEAR(f);

    // An except clause starts with POP_TOP or DUP_TOP: there is no exception to handle.
    OvCodeBuilder e("h", "f.ov", 1);
    e.line(1).op(LOAD_CONST, e.constant(Ov_None)).line(2).op(POP_TOP).line(3).op(LOAD_CONST, 0);
    e.op(RETURN_VALUE).stacksize(1);
    Ov_CLEAR(co);
    co = e.build();
    stop_at(4);
    EXPECT_EQ(jump(2), "can't jump to 'except' line as there's no exception");
}
