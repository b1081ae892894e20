// Value building, calls with built arguments, and module creation.
#include "excfixture.h"
#include "warnfixture.h"

namespace {

class BuildValue : public ExcTest {
protected:
    // The repr-like text of simple built values, enough to compare shapes.
    static std::string show(OvObject *o)
    {
        // Null has to be caught before the type checks, which look inside the object.
        if (o == nullptr)
            return "<null>";
        if (o == Ov_None)
            return "None";
        if (OvInt_CheckExact(o))
            return std::to_string(OvInt_AS_LONG(o));
        // Longs get an L so that tests can tell them from ints of equal value. The mask works
        // modulo 2 to the 64th, so a negative long would appear as a large positive number.
        if (OvLong_CheckExact(o))
            return std::to_string(OvLong_AsUnsignedLongLongMask(o)) + "L";
        if (OvFloat_CheckExact(o))
            return std::to_string(OvFloat_AS_DOUBLE(o));
        // Built from pointer and size, so embedded NUL bytes are kept.
        if (OvString_CheckExact(o))
            return "'" + std::string(OvString_AS_STRING(o), OvString_GET_SIZE(o)) + "'";
        // Chooses the bracket and also decides whether the value is a sequence at all; null sends
        // it on to the dict check.
        const char *open = OvTuple_CheckExact(o) ? "(" : OvList_CheckExact(o) ? "[" : nullptr;
        if (open != nullptr) {
            std::string s = open;
            for (Ov_ssize_t i = 0; i < Ov_SIZE(o); i++) {
                if (i)
                    s += ", ";
                // The items are borrowed from the container, so the recursion must not release
                // them.
                s += show(OvTuple_CheckExact(o) ? OvTuple_GET_ITEM(o, i) : OvList_GET_ITEM(o, i));
            }
            return s + (OvTuple_CheckExact(o) ? ")" : "]");
        }
        if (OvDict_CheckExact(o)) {
            std::string s = "{";
            Ov_ssize_t pos = 0;
            OvObject *k, *v;
            // Pairs come in the dict's own order and are joined without a separator, so the text
            // suits dicts of at most one entry, as used below.
            while (OvDict_Next(o, &pos, &k, &v))
                s += show(k) + ": " + show(v);
            return s + "}";
        }
        return "<other>";
    }
    // Shows and releases a built value.
    static std::string take_value(OvObject *o)
    {
        // The text is made first, because show only borrows the value. Null passes through as
        // "<null>", with any exception left pending.
        std::string s = show(o);
        Ov_XDECREF(o);
        return s;
    }
};

// Shared by both converters. Tests set it to 0 before a build and then read how many converters
// ran.
int converter_calls = 0;
// The pointer argument carries a small integer instead of an address, so each call can yield its
// own value.
OvObject *count_and_make(void *arg)
{
    converter_calls++;
    return OvInt_FromLong((Ov_long)(intptr_t)arg);
}
OvObject *count_and_fail(void *)
{
    // Counted before the failure, so failed calls are included in the total.
    converter_calls++;
    OvErr_SetString(OvExc_ValueError, "converter failed");
    return nullptr;
}

// Builds twice from the same va_list without restarting it. The second build sees the same
// argument only if the first worked on a copy; otherwise it would read past the 42. The format
// must yield an int, as both results are read as one.
OvObject *built_twice(int *same, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    OvObject *a = Ov_VaBuildValue(format, va);
    OvObject *b = Ov_VaBuildValue(format, va);
    va_end(va);
    *same = a != nullptr && b != nullptr && OvInt_AS_LONG(a) == OvInt_AS_LONG(b);
    // Only the second value is released; the first goes to the caller. Either may be null.
    Ov_XDECREF(b);
    return a;
}

TEST_F(BuildValue, UnitsAndGroups)
{
    // The number of units decides the shape: none gives None, one gives the bare value and two or
    // more give a tuple. Parentheses are needed to get a tuple of one.
    EXPECT_EQ(take_value(Ov_BuildValue("")), "None");
    EXPECT_EQ(take_value(Ov_BuildValue("i", 5)), "5");
    EXPECT_EQ(take_value(Ov_BuildValue("(i)", 5)), "(5)");
    EXPECT_EQ(take_value(Ov_BuildValue("ii", 1, 2)), "(1, 2)");
    EXPECT_EQ(take_value(Ov_BuildValue("[i,i]", 1, 2)), "[1, 2]");
    EXPECT_EQ(take_value(Ov_BuildValue("{s:i}", "a", 1)), "{'a': 1}");
    EXPECT_EQ(take_value(Ov_BuildValue("((ii)[s]{})", 1, 2, "x")), "((1, 2), ['x'], {})");
    // A trailing space is harmless after a single unit. After several units it is an error, as
    // FormatErrors shows.
    EXPECT_EQ(take_value(Ov_BuildValue("i ", 5)), "5");
    EXPECT_EQ(take_value(Ov_BuildValue(" i, i", 1, 2)), "(1, 2)");

    // Widths: b/B/h/i/c arrive as int, H/I unsigned, l/k 32 bits, f as double.
    EXPECT_EQ(take_value(Ov_BuildValue("bBhH", -1, 255, -300, 65535u)), "(-1, 255, -300, 65535)");
    // 2147483648 is 2 to the 31st, one more than a signed 32-bit int object holds, so the result
    // becomes a long. Smaller values stay ints, as the next check shows.
    EXPECT_EQ(take_value(Ov_BuildValue("I", 2147483648u)), "2147483648L");
    EXPECT_EQ(take_value(Ov_BuildValue("I", 5u)), "5");
    EXPECT_EQ(take_value(Ov_BuildValue("k", (Ov_ulong)4294967295u)), "4294967295L");
    EXPECT_EQ(take_value(Ov_BuildValue("l", (Ov_long)-7)), "-7");
    // The 64-bit units give a long even when the value is as small as 5, unlike n, which turns to
    // a long only when it must.
    EXPECT_EQ(take_value(Ov_BuildValue("K", (Ov_ulonglong)5)), "5L");
    EXPECT_EQ(take_value(Ov_BuildValue("L", (Ov_longlong)5)), "5L");
    EXPECT_EQ(take_value(Ov_BuildValue("n", (Ov_ssize_t)3)), "3");
    EXPECT_EQ(take_value(Ov_BuildValue("n", (Ov_ssize_t)1 << 40)), "1099511627776L");
    EXPECT_EQ(take_value(Ov_BuildValue("f", 1.5f)), "1.500000");
    EXPECT_EQ(take_value(Ov_BuildValue("d", 2.25)), "2.250000");
    EXPECT_EQ(take_value(Ov_BuildValue("c", 'q')), "'q'");

    // D reads a pointer to a complex value.
    Ov_complex z = {1.5, -2.0};
    OvObject *c = Ov_BuildValue("D", &z);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(OvComplex_CheckExact(c));
    EXPECT_EQ(OvComplex_RealAsDouble(c), 1.5);
    EXPECT_EQ(OvComplex_ImagAsDouble(c), -2.0);
    Ov_DECREF(c);
    // The unit after D shows that the complex value used up exactly one argument, its pointer.
    OvObject *t = Ov_BuildValue("(Di)", &z, 3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(OvComplex_ImagAsDouble(OvTuple_GET_ITEM(t, 0)), -2.0);
    EXPECT_EQ(OvInt_AsLong(OvTuple_GET_ITEM(t, 1)), 3);
    Ov_DECREF(t);
}

TEST_F(BuildValue, Strings)
{
    EXPECT_EQ(take_value(Ov_BuildValue("s", (const char *)nullptr)), "None");
    EXPECT_EQ(take_value(Ov_BuildValue("z", "abc")), "'abc'");
    EXPECT_EQ(take_value(Ov_BuildValue("s#", "abc", 2)), "'ab'");
    // A negative length means that the text ends at its NUL.
    EXPECT_EQ(take_value(Ov_BuildValue("s#", "abc", -1)), "'abc'");
    // A null string gives None whatever the length says.
    EXPECT_EQ(take_value(Ov_BuildValue("z#", (const char *)nullptr, 3)), "None");
    // Embedded NUL bytes with an explicit length.
    EXPECT_EQ(take_value(Ov_BuildValue("s#", "a\0b", 3)), std::string("'a\0b'", 5));
    // The size flag reads the length as Ov_ssize_t, also in the next unit's position.
    EXPECT_EQ(take_value(_Ov_BuildValue_SizeT("s#i", "abcd", (Ov_ssize_t)3, 9)), "('abc', 9)");
}

TEST_F(BuildValue, Objects)
{
    OvObject *lst = OvList_New(0);
    // O adds a reference of its own, so the list is held twice until v is released.
    OvObject *v = Ov_BuildValue("O", lst);
    EXPECT_EQ(v, lst);
    EXPECT_EQ(Ov_REFCNT(lst), 2);
    Ov_DECREF(v);
    // This extra reference is the one N takes over. The count is 2 before the build and still 2
    // after it, and releasing the tuple brings it back to 1.
    Ov_INCREF(lst);
    v = Ov_BuildValue("(N)", lst);  // stolen: no reference added
    EXPECT_EQ(Ov_REFCNT(lst), 2);
    Ov_DECREF(v);
    EXPECT_EQ(Ov_REFCNT(lst), 1);

    converter_calls = 0;
    EXPECT_EQ(take_value(Ov_BuildValue("O&", count_and_make, (void *)7)), "7");
    EXPECT_EQ(converter_calls, 1);

    // A null with no exception pending would leave the caller with an unexplained failure, so one
    // is raised here.
    EXPECT_EQ(Ov_BuildValue("N", (OvObject *)nullptr), nullptr);
    EXPECT_EQ(error(), "SystemError: NULL object passed to Ov_BuildValue");
    // A null from a failed call keeps that call's exception.
    OvErr_SetString(OvExc_KeyError, "earlier");
    EXPECT_EQ(Ov_BuildValue("(iO)", 1, (OvObject *)nullptr), nullptr);
    EXPECT_EQ(error(), "KeyError: earlier");
    Ov_DECREF(lst);
}

TEST_F(BuildValue, FormatErrors)
{
    // Text left over after the counted units gives the message with a capital letter; a group that
    // is never closed, or closed by the wrong bracket, gives the one in lower case.
    EXPECT_EQ(Ov_BuildValue("ii ", 1, 2), nullptr);
    EXPECT_EQ(error(), "SystemError: Unmatched paren in format");
    EXPECT_EQ(Ov_BuildValue("(i )", 1), nullptr);
    EXPECT_EQ(error(), "SystemError: Unmatched paren in format");
    EXPECT_EQ(Ov_BuildValue("(ii", 1, 2), nullptr);
    EXPECT_EQ(error(), "SystemError: unmatched paren in format");
    EXPECT_EQ(Ov_BuildValue("[i)", 1), nullptr);
    EXPECT_EQ(error(), "SystemError: unmatched paren in format");
    EXPECT_EQ(Ov_BuildValue("ix", 1), nullptr);
    EXPECT_EQ(error(), "SystemError: bad format char passed to Ov_BuildValue");
    // A dict needs keys and values in pairs, and a single unit cannot form one.
    EXPECT_EQ(Ov_BuildValue("{i}", 1), nullptr);
    EXPECT_EQ(error(), "SystemError: Bad dict format");
}

// After a failure every remaining unit of the group is still built: stolen references are
// consumed and converters run exactly once, and the first exception is the one reported.
TEST_F(BuildValue, DrainingAfterFailure)
{
    OvObject *a = OvList_New(0);
    OvObject *b = OvList_New(0);
    // Gives N a reference to consume. Back at 1 after the failed build, the count shows that it
    // was neither leaked nor released twice.
    Ov_INCREF(a);
    Ov_INCREF(b);
    converter_calls = 0;
    // Three units cannot form pairs, so the dict fails at once. Both converters still run and a is
    // still consumed.
    EXPECT_EQ(Ov_BuildValue("{O&NO&}", count_and_make, (void *)1, a, count_and_make, (void *)2),
              nullptr);
    EXPECT_EQ(error(), "SystemError: Bad dict format");
    EXPECT_EQ(converter_calls, 2);
    EXPECT_EQ(Ov_REFCNT(a), 1);

    converter_calls = 0;
    // The second unit fails, yet the nested list after it is still built, which runs the other
    // converter and consumes b. The null for the last N does not replace the converter's
    // exception.
    EXPECT_EQ(Ov_BuildValue("(iO&[NO&]N)i", 1, count_and_fail, (void *)nullptr, b, count_and_make,
                            (void *)3, (OvObject *)nullptr, 4),
              nullptr);
    EXPECT_EQ(error(), "ValueError: converter failed");
    EXPECT_EQ(converter_calls, 2);
    EXPECT_EQ(Ov_REFCNT(b), 1);
    Ov_DECREF(a);
    Ov_DECREF(b);
}

TEST_F(BuildValue, ArgumentListIsCopied)
{
    int same = 0;
    OvObject *v = built_twice(&same, "i", 42);
    EXPECT_EQ(show(v), "42");
    EXPECT_TRUE(same);
    Ov_XDECREF(v);
}

// Returns the argument tuple itself, so a test sees exactly what the call built. The added
// reference is the one the caller receives.
OvObject *echo_args(OvObject *, OvObject *args)
{
    Ov_INCREF(args);
    return args;
}
OvMethodDef echo_def = {"echo", echo_args, METH_VARARGS, nullptr};

TEST_F(BuildValue, CallFunction)
{
    OvObject *f = OvCFunction_NewEx(&echo_def, nullptr, nullptr);
    // These calls do not wrap a single value: "i" builds a bare int and an empty format builds
    // None, and neither is a tuple. Two units, as in "is", already form one.
    EXPECT_EQ(OvEval_CallFunction(f, "i", 1), nullptr);
    EXPECT_EQ(error(), "TypeError: argument list must be a tuple");
    EXPECT_EQ(OvEval_CallFunction(f, ""), nullptr);
    EXPECT_EQ(error(), "TypeError: argument list must be a tuple");
    EXPECT_EQ(take_value(OvEval_CallFunction(f, "(i)", 1)), "(1)");
    EXPECT_EQ(take_value(OvEval_CallFunction(f, "is", 1, "x")), "(1, 'x')");
    Ov_DECREF(f);
}

OvMethodDef module_defs[] = {
    {"echo", echo_args, METH_VARARGS, "echo doc"},
    {nullptr, nullptr, 0, nullptr},
};
// The first entry is valid and the second is not allowed for modules, so ModuleCreation can see a
// failure halfway through the table.
OvMethodDef class_defs[] = {
    {"echo", echo_args, METH_VARARGS, nullptr},
    {"cm", echo_args, METH_VARARGS | METH_CLASS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

TEST_F(BuildValue, CallMethod)
{
    // A module's function is found as an attribute and called with the built tuple.
    OvObject *m = Ov_InitModule4_64("caller", module_defs, nullptr, nullptr, 1013);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(take_value(OvEval_CallMethod(m, "echo", "(si)", "a", 2)), "('a', 2)");
    EXPECT_EQ(OvEval_CallMethod(m, "echo", "i", 2), nullptr);
    EXPECT_EQ(error(), "TypeError: argument list must be a tuple");
    EXPECT_EQ(OvEval_CallMethod(m, "missing", "()"), nullptr);
    EXPECT_EQ(take().type, OvExc_AttributeError);
}

TEST_F(BuildValue, ModuleCreation)
{
    OvObject *m = Ov_InitModule4_64("spam", module_defs, "spam doc", nullptr, 1013);
    ASSERT_NE(m, nullptr);
    // The module table keeps the module alive; the test does not release m.
    EXPECT_EQ(OvDict_GetItemString(interp->modules, "spam"), m);
    OvObject *d = OvModule_GetDict(m);
    EXPECT_EQ(str(OvDict_GetItemString(d, "__doc__")), "spam doc");
    OvObject *f = OvDict_GetItemString(d, "echo");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(OvCFunction_Check(f));
    // A function records its module by name, not by a reference to the module object.
    EXPECT_EQ(str(((OvCFunctionObject *)f)->m_module), "spam");
    // A second creation finds the same module.
    EXPECT_EQ(Ov_InitModule3("spam", nullptr, nullptr), m);

    EXPECT_EQ(Ov_InitModule4_64("bad", class_defs, nullptr, nullptr, 1013), nullptr);
    EXPECT_EQ(error(), "ValueError: module functions cannot set METH_CLASS or METH_STATIC");
    // Functions stored before the failure stay.
    OvObject *bad = OvDict_GetItemString(interp->modules, "bad");
    ASSERT_NE(bad, nullptr);
    EXPECT_NE(OvDict_GetItemString(OvModule_GetDict(bad), "echo"), nullptr);
}

TEST_F(BuildValue, ModuleOfAnotherApiVersionWarns)
{
    warnfix::Capture warnings(interp);
    EXPECT_NE(Ov_InitModule4_64("old", module_defs, nullptr, nullptr, 1012), nullptr);
    // A mismatch is only a warning: the module has been created and returned all the same.
    EXPECT_EQ(warnings.take(),
              "sys:1: RuntimeWarning: Orvane C API version mismatch for module old: This Orvane "
              "has API version 1013, module old has version 1012.\n");
    warnings.set_action("error");
    // With warnings turned into errors the call fails before the module is entered in the table,
    // which the last check confirms.
    EXPECT_EQ(Ov_InitModule4_64("older", module_defs, nullptr, nullptr, 1011), nullptr);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_RuntimeWarning), 1);
    OvErr_Clear();
    EXPECT_EQ(OvDict_GetItemString(interp->modules, "older"), nullptr);
}

TEST_F(BuildValue, PackageContext)
{
    _Ov_PackageContext = "pkg.sub.ext";
    // The context applies only to a module whose name equals the part after the last dot. "other"
    // is not "ext", so the context stays in place for the module it is meant for.
    OvObject *other = Ov_InitModule3("other", nullptr, nullptr);
    EXPECT_EQ(str(OvDict_GetItemString(OvModule_GetDict(other), "__name__")), "other");
    EXPECT_STREQ(_Ov_PackageContext, "pkg.sub.ext");
    // On a match the module is registered under the full dotted name, and the context is cleared
    // so that it is used once.
    OvObject *m = Ov_InitModule3("ext", nullptr, nullptr);
    EXPECT_EQ(OvDict_GetItemString(interp->modules, "pkg.sub.ext"), m);
    EXPECT_EQ(OvDict_GetItemString(interp->modules, "ext"), nullptr);
    EXPECT_EQ(_Ov_PackageContext, nullptr);
    // A context without a dot names no package, so it is neither used nor cleared, and the test
    // has to reset the global itself.
    _Ov_PackageContext = "nodot";
    Ov_InitModule3("nodot", nullptr, nullptr);
    EXPECT_STREQ(_Ov_PackageContext, "nodot");
    _Ov_PackageContext = nullptr;
}

TEST_F(BuildValue, AddingToModules)
{
    OvObject *m = Ov_InitModule3("adds", nullptr, nullptr);
    OvObject *d = OvModule_GetDict(m);
    OvObject *v = OvList_New(0);
    // On success the module owns the only reference, so v must not be released by the test.
    EXPECT_EQ(OvModule_AddObject(m, "v", v), 0);  // reference taken over
    EXPECT_EQ(Ov_REFCNT(v), 1);
    EXPECT_EQ(OvDict_GetItemString(d, "v"), v);
    EXPECT_EQ(OvModule_AddIntConstant(m, "n", 7), 0);
    EXPECT_EQ(OvInt_AS_LONG(OvDict_GetItemString(d, "n")), 7);
    EXPECT_EQ(OvModule_AddStringConstant(m, "s", "text"), 0);
    EXPECT_EQ(str(OvDict_GetItemString(d, "s")), "text");

    OvObject *x = OvInt_FromLong(1);
    EXPECT_EQ(OvModule_AddObject(x, "v", x), -1);
    EXPECT_EQ(error(), "TypeError: OvModule_AddObject() needs module as first arg");
    // A null value raises its own error only when nothing is pending; the KeyError below shows
    // that an earlier exception is kept.
    EXPECT_EQ(OvModule_AddObject(m, "v", nullptr), -1);
    EXPECT_EQ(error(), "TypeError: OvModule_AddObject() needs non-NULL value");
    OvErr_SetString(OvExc_KeyError, "kept");
    EXPECT_EQ(OvModule_AddObject(m, "v", nullptr), -1);
    EXPECT_EQ(error(), "KeyError: kept");
    Ov_DECREF(x);

    OvModuleObject *bare = (OvModuleObject *)OvModule_New("bare");
    // The name is stored in the dict, so it is lost too and the message can only show '?'.
    Ov_CLEAR(bare->md_dict);
    OvObject *y = OvInt_FromLong(2);
    EXPECT_EQ(OvModule_AddObject((OvObject *)bare, "y", y), -1);
    EXPECT_EQ(error(), "SystemError: module '?' has no __dict__");
    Ov_DECREF(y);  // still the caller's on failure
    Ov_DECREF(bare);
}

}  // namespace

namespace {

class ModuleObject : public ExcTest {};

TEST_F(ModuleObject, NewModuleHasThreeNames)
{
    OvObject *m = OvModule_New("m");
    ASSERT_NE(m, nullptr);
    OvObject *d = OvModule_GetDict(m);
    // Exactly the three names checked below; both others start as None, not as missing.
    EXPECT_EQ(OvDict_Size(d), 3);
    EXPECT_EQ(str(OvDict_GetItemString(d, "__name__")), "m");
    EXPECT_EQ(OvDict_GetItemString(d, "__doc__"), Ov_None);
    EXPECT_EQ(OvDict_GetItemString(d, "__package__"), Ov_None);
    EXPECT_STREQ(OvModule_GetName(m), "m");

    // A missing or non-str __name__ makes the module nameless.
    OvObject *five = OvInt_FromLong(5);
    OvDict_SetItemString(d, "__name__", five);
    EXPECT_EQ(OvModule_GetName(m), nullptr);
    EXPECT_EQ(error(), "SystemError: nameless module");
    OvDict_DelItemString(d, "__name__");
    EXPECT_EQ(OvModule_GetName(m), nullptr);
    EXPECT_EQ(error(), "SystemError: nameless module");
    Ov_DECREF(five);

    // A module whose dict went gets a new empty one.
    Ov_CLEAR(((OvModuleObject *)m)->md_dict);
    // The old pointer must not be used after the clear, so d is fetched again. The replacement
    // dict does not even contain the name.
    d = OvModule_GetDict(m);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(OvDict_Size(d), 0);
    Ov_DECREF(m);

    EXPECT_EQ(OvModule_GetDict(Ov_None), nullptr);
    // Only the start of the text is compared, as what follows the file name is left open.
    EXPECT_EQ(error().find("SystemError: Objects\\moduleobject:"), 0u);
    EXPECT_EQ(OvModule_GetName(Ov_None), nullptr);
    EXPECT_EQ(error(), "TypeError: bad argument type for built-in operation");
}

TEST_F(ModuleObject, AddModuleFindsOrReplaces)
{
    OvObject *a = OvImport_AddModule("pkg.a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Ov_REFCNT(a), 1);  // held by sys.modules only
    EXPECT_EQ(OvImport_AddModule("pkg.a"), a);
    // A non-module entry is replaced by a new module.
    OvObject *one = OvInt_FromLong(1);
    OvDict_SetItemString(interp->modules, "b", one);
    // The table holds its own reference by now. It must be the one that lets go of the int when
    // the entry is replaced.
    Ov_DECREF(one);
    OvObject *b = OvImport_AddModule("b");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(OvModule_Check(b));
    EXPECT_EQ(OvDict_GetItemString(interp->modules, "b"), b);
}

}  // namespace
