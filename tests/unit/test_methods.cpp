// Built-in functions, descriptors and argument unpacking.
#include <string>
#include <vector>
#include "fixture.h"

namespace {

// Runs built-in function objects, made from one method table, and checks what each calling
// convention passes on or refuses, then covers text form, comparison, the free list, method lookup
// and argument parsing. The recording functions store what they receive in one shared pointer and
// return None, so a test reads that pointer right after the call. The pointer holds no reference
// and is not reset between calls, so a refused call leaves the earlier value in it.
OvObject *last_arg = nullptr;
OvObject *record_arg(OvObject *self, OvObject *arg)
{
    last_arg = arg;
    Ov_RETURN_NONE;
}
// Keeps the keyword dict and ignores the tuple, so a test can check that the caller's own dict
// arrives.
OvObject *record_kw(OvObject *self, OvObject *args, OvObject *kw)
{
    last_arg = kw;
    Ov_RETURN_NONE;
}

// Tests pick entries by position, from 0 for f_noargs to 6 for len, so a new entry belongs just
// before the null terminator. It also changes the count of 7 names that FindMethod expects.
OvMethodDef defs[] = {
    {"f_noargs", record_arg, METH_NOARGS, "no arguments"},
    {"f_one", record_arg, METH_O, nullptr},
    {"f_var", record_arg, METH_VARARGS, nullptr},
    {"f_old", record_arg, METH_OLDARGS, nullptr},
    {"f_kw", (OvCFunction)(void *)record_kw, METH_VARARGS | METH_KEYWORDS, nullptr},
    {"f_bad", record_arg, 7, nullptr},
    {"len", record_arg, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

class Methods : public OvTest {
protected:
    // Makes a function without self or module for one call and releases it before returning. The
    // caller owns the result; null means the call was refused and an exception is set.
    OvObject *call(int index, OvObject *args, OvObject *kw = nullptr)
    {
        OvObject *f = OvCFunction_NewEx(&defs[index], nullptr, nullptr);
        OvObject *r = OvCFunction_Call(f, args, kw);
        Ov_DECREF(f);
        return r;
    }
    std::string repr(OvObject *o)
    {
        // Goes straight to the type's slot. The text is copied before the release because the
        // character pointer belongs to the string object.
        OvObject *r = Ov_TYPE(o)->tp_repr(o);
        std::string s = OvString_AS_STRING(r);
        Ov_DECREF(r);
        return s;
    }
};

}  // namespace

TEST_F(Methods, CallingConventions)
{
    OvObject *empty = OvTuple_New(0);
    OvObject *x = OvInt_FromLong(5);
    OvObject *one = OvTuple_Pack(1, x);
    OvObject *two = OvTuple_Pack(2, x, x);

    OvObject *r = call(1, one);
    // METH_O passes the single item itself, not the tuple around it.
    EXPECT_EQ(last_arg, x);
    Ov_XDECREF(r);
    EXPECT_EQ(call(0, one), nullptr);
    EXPECT_EQ(error_text(), "f_noargs() takes no arguments (1 given)");
    EXPECT_EQ(call(1, empty), nullptr);
    EXPECT_EQ(error_text(), "f_one() takes exactly one argument (0 given)");

    // Old convention: null, the single item, or the tuple.
    Ov_XDECREF(call(3, empty));
    // The f_one call above left x in the pointer, so null here proves that this call reached the
    // function.
    EXPECT_EQ(last_arg, nullptr);
    Ov_XDECREF(call(3, one));
    EXPECT_EQ(last_arg, x);
    Ov_XDECREF(call(3, two));
    EXPECT_EQ(last_arg, two);

    // Keywords: an empty dict counts as none; a non-empty one is refused before the count.
    OvObject *kw = OvDict_New();
    Ov_XDECREF(call(2, two, kw));
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    OvDict_SetItemString(kw, "a", x);
    // Two positional items would be refused as well, so the keyword message shows which check
    // comes first.
    EXPECT_EQ(call(0, two, kw), nullptr);
    EXPECT_EQ(error_text(), "f_noargs() takes no keyword arguments");
    Ov_XDECREF(call(4, two, kw));
    EXPECT_EQ(last_arg, kw);

    // The function object for entry 5 can be created; its flags are rejected only when it is
    // called.
    EXPECT_EQ(call(5, empty), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_SystemError);
    OvErr_Clear();

    Ov_DECREF(kw);
    Ov_DECREF(two);
    Ov_DECREF(one);
    Ov_DECREF(x);
    Ov_DECREF(empty);
}

TEST_F(Methods, ReprCompareHash)
{
    OvObject *f = OvCFunction_NewEx(&defs[6], nullptr, nullptr);
    EXPECT_EQ(repr(f), "<built-in function len>");
    OvObject *lst = OvList_New(0);
    // A non-null self turns the text from "function" into "method" and adds the type and address
    // of self.
    OvObject *m = OvCFunction_NewEx(&defs[6], lst, nullptr);
    char expect[80];
    OvOS_snprintf(expect, sizeof(expect), "<built-in method len of list object at 0x%p>", lst);
    EXPECT_EQ(repr(m), expect);

    // Same record and self: equal; equal but distinct selves: unequal (identity of self).
    OvObject *m2 = OvCFunction_NewEx(&defs[6], lst, nullptr);
    OvObject *eq = Ov_TYPE(m)->tp_richcompare(m, m2, Ov_EQ);
    EXPECT_EQ(eq, Ov_True);
    Ov_DECREF(eq);
    // Both lists are empty and so equal by value, which means only identity can make the next
    // comparison false.
    OvObject *lst2 = OvList_New(0);
    OvObject *m3 = OvCFunction_NewEx(&defs[6], lst2, nullptr);
    eq = Ov_TYPE(m)->tp_richcompare(m, m3, Ov_EQ);
    EXPECT_EQ(eq, Ov_False);
    Ov_DECREF(eq);
    // Ordering is declined by returning NotImplemented, not by raising; that object is a new
    // reference too and must be released.
    OvObject *lt = Ov_TYPE(m)->tp_richcompare(m, m3, Ov_LT);
    EXPECT_EQ(lt, Ov_NotImplemented);
    Ov_DECREF(lt);
    EXPECT_EQ(Ov_TYPE(f)->tp_hash(f), Ov_TYPE(f)->tp_hash(f));
    EXPECT_EQ(Ov_TYPE(m)->tp_compare(m, m2), 0);
    Ov_DECREF(m3);
    Ov_DECREF(lst2);
    Ov_DECREF(m2);
    Ov_DECREF(m);
    Ov_DECREF(lst);
    Ov_DECREF(f);

    // Accessors take exact built-in functions only.
    EXPECT_EQ(OvCFunction_GetFlags(Ov_None), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_SystemError);
    // Position 0 means the message starts with this source location; what follows the colon is
    // left unchecked.
    EXPECT_EQ(error_text().find("Objects\\methodobject:"), 0u);
}

TEST_F(Methods, FreeList)
{
    // Drops objects that earlier tests may have left on the free list, so that the count below
    // comes from this test alone.
    OvCFunction_ClearFreeList();
    std::vector<OvObject *> fs;
    for (int i = 0; i < 300; i++)
        fs.push_back(OvCFunction_NewEx(&defs[0], nullptr, nullptr));
    // All 300 objects are alive together before the first release, so none is reused while the
    // vector fills. The list then keeps 256 of them and the other 44 are freed.
    for (OvObject *f : fs)
        Ov_DECREF(f);
    EXPECT_EQ(OvCFunction_ClearFreeList(), 256);
    EXPECT_EQ(OvCFunction_ClearFreeList(), 0);
}

TEST_F(Methods, FindMethod)
{
    OvObject *lst = OvList_New(0);
    OvObject *f = Ov_FindMethod(defs, lst, "f_one");
    ASSERT_NE(f, nullptr);
    // The function found is bound to the object passed in, as a method lookup on an instance
    // needs.
    EXPECT_EQ(OvCFunction_GetSelf(f), lst);
    Ov_DECREF(f);
    EXPECT_EQ(Ov_FindMethod(defs, lst, "missing"), nullptr);
    EXPECT_EQ(error_text(), "missing");
    OvObject *names = Ov_FindMethod(defs, lst, "__methods__");
    ASSERT_NE(names, nullptr);
    // One name for each table entry up to the terminator, f_bad included, since listing does not
    // look at flags.
    EXPECT_EQ(OvList_GET_SIZE(names), 7);
    Ov_DECREF(names);
    Ov_DECREF(lst);
}

TEST_F(Methods, UnpackTuple)
{
    OvObject *x = OvInt_FromLong(1);
    OvObject *three = OvTuple_Pack(3, x, x, x);
    OvObject *a = nullptr, *b = nullptr;
    // Unpacking returns 1 for success and 0 for failure, with 1 and 2 here as the least and
    // greatest count. Three items exceed 2.
    EXPECT_EQ(OvArg_UnpackTuple(three, "f", 1, 2, &a, &b), 0);
    EXPECT_EQ(error_text(), "f expected at most 2 arguments, got 3");
    EXPECT_EQ(OvArg_UnpackTuple(three, nullptr, 1, 2, &a, &b), 0);
    EXPECT_EQ(error_text(), "unpacked tuple should have at most 2 elements, but has 3");
    OvObject *c = nullptr;
    // Equal limits change the wording to an exact count. The variable c is passed twice only to
    // supply four output slots.
    EXPECT_EQ(OvArg_UnpackTuple(three, "f", 4, 4, &a, &b, &c, &c), 0);
    EXPECT_EQ(error_text(), "f expected 4 arguments, got 3");
    EXPECT_EQ(OvArg_UnpackTuple(three, "f", 1, 3, &a, &b, &c), 1);
    // The outputs are borrowed from the tuple, so the test releases none of them.
    EXPECT_EQ(c, x);
    EXPECT_EQ(OvArg_UnpackTuple(x, "f", 1, 3, &a, &b, &c), 0);
    EXPECT_EQ(error_text(), "OvArg_UnpackTuple() argument list is not a tuple");
    Ov_DECREF(three);
    Ov_DECREF(x);
}

TEST_F(Methods, ParseTupleCounts)
{
    OvObject *x = OvInt_FromLong(1);
    OvObject *three = OvTuple_Pack(3, x, x, x);
    OvObject *one = OvTuple_Pack(1, x);
    OvObject *none = OvTuple_New(0);
    Ov_ssize_t n1 = 0, n2 = 0;
    // In "n|n:f" the bar separates required from optional items and the text after the colon names
    // the function in messages. One to two items are allowed, so three give "at most" and none
    // gives "at least"; "nn:f" gives "exactly".
    EXPECT_EQ(OvArg_ParseTuple(three, "n|n:f", &n1, &n2), 0);
    EXPECT_EQ(error_text(), "f() takes at most 2 arguments (3 given)");
    EXPECT_EQ(OvArg_ParseTuple(none, "n|n:f", &n1, &n2), 0);
    EXPECT_EQ(error_text(), "f() takes at least 1 argument (0 given)");
    EXPECT_EQ(OvArg_ParseTuple(one, "nn:f", &n1, &n2), 0);
    EXPECT_EQ(error_text(), "f() takes exactly 2 arguments (1 given)");
    EXPECT_EQ(OvArg_ParseTuple(one, "n|n:f", &n1, &n2), 1);
    EXPECT_EQ(n1, 1);
    OvObject *fl = OvFloat_FromDouble(1.5);
    OvObject *ft = OvTuple_Pack(1, fl);
    // A float is refused, not truncated to 1.
    EXPECT_EQ(OvArg_ParseTuple(ft, "n:f", &n1), 0);
    EXPECT_EQ(error_text(), "integer argument expected, got float");
    Ov_DECREF(ft);
    Ov_DECREF(fl);
    Ov_DECREF(none);
    Ov_DECREF(one);
    Ov_DECREF(three);
    Ov_DECREF(x);
}
