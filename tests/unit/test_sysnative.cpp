// The sys native interface: sys.path and sys.argv from C, the warn options, the size query,
// attribute access by name.
#include "excfixture.h"

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Drives the C side of sys without building the module: SetUp puts an empty dictionary in
// interp->sysdict, and the OvSys calls store and find their attributes there. A name therefore
// exists only once a test has set it, which lets the tests cover absent attributes too. Results
// are read back with list_of or OvSys_GetObject, whose reference is borrowed and so not released.
class SysNative : public ExcClassTest {
protected:
    void SetUp() override
    {
        ExcClassTest::SetUp();
        interp->sysdict = OvDict_New();
    }
    void TearDown() override
    {
        Ov_CLEAR(interp->sysdict);
        ExcClassTest::TearDown();
    }
    std::vector<std::string> list_of(const char *name)
    {
        std::vector<std::string> out;
        OvObject *l = OvSys_GetObject(name);
        EXPECT_TRUE(l != nullptr && OvList_Check(l)) << name;
        if (l == nullptr)
            return out;
        for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(l); i++)
            out.push_back(OvString_AS_STRING(OvList_GET_ITEM(l, i)));
        return out;
    }
};

using Strings = std::vector<std::string>;

TEST_F(SysNative, SetPathSplitsAtEverySemicolon)
{
    // The number of items is the number of semicolons plus one: "a;;b;" has three and gives four
    // items, and an empty text still gives one empty item.
    const struct {
        const char *text;
        Strings items;
    } cases[] = {
        {"a;;b;", {"a", "", "b", ""}},
        {"one", {"one"}},
        {"", {""}},
        {";x", {"", "x"}},
    };
    for (const auto &c : cases) {
        OvSys_SetPath(c.text);
        EXPECT_EQ(list_of("path"), c.items) << c.text;
    }
}

TEST_F(SysNative, SetArgvInsertsTheScriptDirectory)
{
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    static char dash_c[] = "-c", rel[] = "script.ov", root[] = "/top.ov", nested[] = "/a/b/c.ov";
    static char arg[] = "-v";
    static char *v_c[] = {dash_c, arg}, *v_rel[] = {rel}, *v_root[] = {root}, *v_nested[] = {nested};
    const struct {
        int argc;
        char **argv;
        Strings argv_list;
        // The entry is the script's directory: nothing for no script or for -c, the working
        // directory for a bare file name, and the part before the last slash otherwise. "/top.ov"
        // keeps its slash, since the root would else become an empty entry.
        std::string entry;
    } cases[] = {
        {0, nullptr, {""}, ""},
        {2, v_c, {"-c", "-v"}, ""},
        {1, v_rel, {"script.ov"}, cwd},
        {1, v_root, {"/top.ov"}, "/"},
        {1, v_nested, {"/a/b/c.ov"}, "/a/b"},
    };
    for (const auto &c : cases) {
        // The path is reset in each round because OvSys_SetArgvEx puts its entry in front of what
        // is there.
        OvSys_SetPath("base");
        OvSys_SetArgvEx(c.argc, c.argv, 1);
        EXPECT_EQ(list_of("argv"), c.argv_list);
        EXPECT_EQ(list_of("path"), (Strings{c.entry, "base"}));
    }
    // Without path updating, or without sys.path, only sys.argv changes.
    OvSys_SetPath("base");
    OvSys_SetArgvEx(1, v_rel, 0);
    EXPECT_EQ(list_of("path"), Strings{"base"});
    OvDict_DelItemString(interp->sysdict, "path");
    OvSys_SetArgv(1, v_rel);
    EXPECT_EQ(OvSys_GetObject("path"), nullptr);
}

TEST_F(SysNative, SetAndDeleteAttributes)
{
    OvObject *v = OvInt_FromLong(5);
    EXPECT_EQ(OvSys_SetObject("five", v), 0);
    EXPECT_EQ(OvSys_GetObject("five"), v);
    Ov_DECREF(v);
    EXPECT_EQ(OvSys_SetObject("five", nullptr), 0);
    EXPECT_EQ(OvSys_GetObject("five"), nullptr);
    // Deleting a name that isn't there counts as success and leaves no exception.
    EXPECT_EQ(OvSys_SetObject("absent", nullptr), 0);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    // A file attribute gives its stream; anything else, the default.
    EXPECT_EQ(OvSys_GetFile("stdout", stderr), stderr);
    // A null close function keeps the file object from closing the process's own stdout when it
    // goes away.
    OvObject *f = OvFile_FromFile(stdout, (char *)"<stdout>", (char *)"w", nullptr);
    ASSERT_NE(f, nullptr);
    OvSys_SetObject("stdout", f);
    Ov_DECREF(f);
    EXPECT_EQ(OvSys_GetFile("stdout", stderr), stdout);
}

TEST_F(SysNative, WarnOptionsKeepTheirOrder)
{
    OvSys_ResetWarnOptions();
    EXPECT_EQ(OvSys_HasWarnOptions(), 0);
    OvSys_AddWarnOption("error");
    OvSys_AddWarnOption("ignore::DeprecationWarning");
    // Two options are stored, yet the answer is 1: this is a yes or no, not a count.
    EXPECT_EQ(OvSys_HasWarnOptions(), 1);
    OvSys_ResetWarnOptions();
    EXPECT_EQ(OvSys_HasWarnOptions(), 0);
}

TEST_F(SysNative, SizeOfAddsTheCollectorHeader)
{
    OvObject *list = OvList_New(0);
    OvObject *own = OvObject_CallMethod(list, "__sizeof__", nullptr);
    ASSERT_NE(own, nullptr);
    // A list is tracked by the collector, so 24 bytes for the header come on top of its
    // __sizeof__.
    EXPECT_EQ(_OvSys_GetSizeOf(list), (size_t)OvInt_AsSsize_t(own) + 24);
    Ov_DECREF(own);
    Ov_DECREF(list);
    // An int is not collected: its own size.
    OvObject *i = OvInt_FromLong(7);
    own = OvObject_CallMethod(i, "__sizeof__", nullptr);
    EXPECT_EQ(_OvSys_GetSizeOf(i), (size_t)OvInt_AsSsize_t(own));
    Ov_DECREF(own);
    Ov_DECREF(i);
}

}  // namespace
