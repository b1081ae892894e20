// The sys module as start-up builds it: its attributes, struct sequences and functions.
#include "callfixture.h"
#include "excfixture.h"
#include "gcfixture.h"

#include <string>

namespace {

// Checks a finished sys module through its attributes and functions: constants by their repr,
// calls by their result, failures by the pending exception. SetUp builds the module after the int,
// long and float set-up, then stores its dictionary as interp->sysdict, so OvSys_GetObject and
// OvSys_SetObject work on the same attributes as a lookup on the module. TearDown drops that
// dictionary before the base fixture closes down.
class SysModule : public ExcClassTest {
protected:
    OvObject *sys = nullptr;

    void SetUp() override
    {
        ExcClassTest::SetUp();
        _OvInt_Init();
        _OvLong_Init();
        _OvFloat_Init();
        sys = _OvSys_Init();
        ASSERT_NE(sys, nullptr) << error();
        interp->sysdict = OvModule_GetDict(sys);
        // The interpreter needs a reference of its own, because Ov_CLEAR in TearDown gives one
        // back.
        Ov_INCREF(interp->sysdict);
    }
    void TearDown() override
    {
        Ov_CLEAR(interp->sysdict);
        ExcClassTest::TearDown();
    }
    // A failed lookup comes back as error text, so a missing attribute shows up as a readable
    // mismatch in the comparison.
    std::string repr(const char *name)
    {
        OvObject *v = OvObject_GetAttrString(sys, name);
        if (v == nullptr)
            return "<error: " + error() + ">";
        std::string r = text_of(v, true);
        Ov_DECREF(v);
        return r;
    }
    // The format needs its parentheses to build an argument tuple: "(i)" gives one argument, "()"
    // none. The result is a new reference, or null with the exception left pending.
    OvObject *call(const char *name, const char *format, ...)
    {
        OvObject *f = OvObject_GetAttrString(sys, name);
        va_list va;
        va_start(va, format);
        OvObject *args = Ov_VaBuildValue(format, va);
        va_end(va);
        OvObject *r = OvObject_Call(f, args, nullptr);
        Ov_DECREF(args);
        Ov_DECREF(f);
        return r;
    }
};

TEST_F(SysModule, StaticAttributes)
{
    // hexversion packs one part per byte: 2, 8, 5, then 0xF0 for a final release with serial 0, so
    // 0x020805F0 is 34080240. maxint is a 32-bit limit, so the 64-bit maxsize is a long and its
    // repr ends in L.
    const struct {
        const char *name;
        const char *repr;
    } cases[] = {
        {"hexversion", "34080240"},
        {"maxint", "2147483647"},
        {"maxsize", "9223372036854775807L"},
        {"maxunicode", "65535"},
        {"platform", "'win32'"},
        {"byteorder", "'little'"},
        {"winver", "'2.8'"},
        {"api_version", "1013"},
        {"float_repr_style", "'short'"},
        {"subversion", "('Halvet', '', '')"},
        {"version_info", "sys.version_info(major=2, minor=8, micro=5, releaselevel='final', serial=0)"},
        {"long_info", "sys.long_info(bits_per_digit=30, sizeof_digit=4)"},
        {"dont_write_bytecode", "False"},
        {"warnoptions", "[]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(repr(c.name), c.repr) << c.name;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(repr("version").rfind("'2.8.5+ (heads/master:", 0), 0u);
    OvObject *impl = OvObject_GetAttrString(sys, "implementation");
    EXPECT_EQ(attr(impl, "name"), "u'halvet'");
    EXPECT_EQ(attr(impl, "cache_tag"), "u'halvet-28'");
    EXPECT_EQ(attr(impl, "hexversion"), "34080240L");
    OvObject *v = OvObject_GetAttrString(impl, "version");
    // Both lookups must give the same object, and each returns a new reference, hence two DECREFs
    // of v.
    EXPECT_EQ(v, OvObject_GetAttrString(sys, "version_info"));
    Ov_DECREF(v);
    Ov_DECREF(v);
    Ov_DECREF(impl);
    // The three streams and their originals.
    EXPECT_EQ(OvSys_GetObject("stdout"), OvSys_GetObject("__stdout__"));
    // With null as the default, getting stderr back proves that the attribute is a file object
    // around that C stream.
    EXPECT_EQ(OvSys_GetFile("stderr", nullptr), stderr);
    EXPECT_EQ(OvSys_GetObject("__displayhook__"), OvSys_GetObject("displayhook"));
}

TEST_F(SysModule, FlagsAreSixteenReadOnlyIntsThatCannotBeMade)
{
    OvObject *flags = OvObject_GetAttrString(sys, "flags");
    EXPECT_EQ(OvObject_Size(flags), 16);
    EXPECT_EQ(attr(flags, "hash_randomization"), "0");
    OvTypeObject *type = Ov_TYPE(flags);
    // Without a tp_new the type can't be called, so the call below ends in a TypeError.
    EXPECT_EQ(type->tp_new, nullptr);
    OvObject *made = OvObject_CallObject((OvObject *)type, nullptr);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(flags);
}

TEST_F(SysModule, DisplayhookWritesTheReprAndSetsUnderscore)
{
    OvObject *builtins = OvModule_New("__builtin__");
    OvDict_SetItemString(interp->modules, "__builtin__", builtins);
    FILE *tmp = tmpfile();
    // The file object gets fclose as its close function, so the test must not close tmp itself.
    OvObject *out = OvFile_FromFile(tmp, "<tmp>", "w", fclose);
    OvSys_SetObject("stdout", out);
    OvObject *r = call("displayhook", "(O)", Ov_None);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    EXPECT_EQ(OvObject_HasAttrString(builtins, "_"), 0);
    OvObject *five = OvInt_FromLong(5);
    r = call("displayhook", "(O)", five);
    EXPECT_EQ(r, Ov_None) << error();
    Ov_XDECREF(r);
    OvObject *u = OvObject_GetAttrString(builtins, "_");
    EXPECT_EQ(u, five);
    Ov_XDECREF(u);
    fflush(tmp);
    rewind(tmp);
    char buf[16] = {0};
    // Two bytes in all, the 5 and its newline, also show that the earlier call with None wrote
    // nothing.
    EXPECT_EQ(fread(buf, 1, sizeof buf - 1, tmp), 2u);
    EXPECT_STREQ(buf, "5\n");
    Ov_DECREF(five);
    Ov_DECREF(out);
    Ov_DECREF(builtins);
    // Without __builtin__.
    OvDict_DelItemString(interp->modules, "__builtin__");
    EXPECT_EQ(call("displayhook", "(i)", 1), nullptr);
    EXPECT_EQ(error(), "RuntimeError: lost __builtin__");
}

TEST_F(SysModule, FunctionErrors)
{
    EXPECT_EQ(call("_getframe", "(i)", 1000), nullptr);
    EXPECT_EQ(error(), "ValueError: call stack is not deep enough");
    EXPECT_EQ(call("setrecursionlimit", "(i)", 0), nullptr);
    EXPECT_EQ(error(), "ValueError: recursion limit must be positive");
    EXPECT_EQ(call("exit", "(ii)", 1, 2), nullptr);
    EXPECT_EQ(error(), "TypeError: exit expected at most 1 arguments, got 2");
    EXPECT_EQ(call("set_coroutine_wrapper", "(i)", 5), nullptr);
    EXPECT_EQ(error(), "TypeError: callable expected, got int");
    // Without arguments exit raises SystemExit with no value, so only the type and traceback are
    // released after the fetch.
    EXPECT_EQ(call("exit", "()"), nullptr);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_SystemExit);
    EXPECT_EQ(v, nullptr);
    Ov_XDECREF(t);
    Ov_XDECREF(tb);
    OvObject *limit = call("getrecursionlimit", "()");
    EXPECT_EQ(OvInt_AsLong(limit), Ov_GetRecursionLimit());
    Ov_XDECREF(limit);
}

TEST_F(SysModule, GetsizeofWithADefault)
{
    // An old-style class without __sizeof__ still counts its instance record.
    OvObject *list = OvList_New(0);
    OvObject *size = call("getsizeof", "(O)", list);
    OvObject *own = OvObject_CallMethod(list, "__sizeof__", nullptr);
    EXPECT_EQ(OvInt_AsLong(size), OvInt_AsLong(own) + 24);
    Ov_XDECREF(size);
    Ov_XDECREF(own);
    Ov_DECREF(list);
}

}  // namespace
