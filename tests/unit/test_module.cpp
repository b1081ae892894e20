// Module objects: the initial namespace, names and file names, the text form, the initialiser
// and the two-pass clearing of the namespace.
#include <string>
#include <vector>
#include "fixture.h"

namespace {

// Creates module objects and checks their initial entries, name and file lookups, text form and
// initialiser, then how clearing sets entries to None. The type is readied before each test body.
// The tests reshape a module by writing to its own dict, and the name, file and text functions see
// the change at once. For clearing, one helper stores the same value under chosen keys and another
// reports which became None, both after an explicit clear and after the module's release.
class Module : public OvTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first; a failed assertion here keeps the test body from
        // running.
        OvTest::SetUp();
        ASSERT_EQ(OvType_Ready(&OvModule_Type), 0);
    }

    static std::string repr(OvObject *o) { return take_text(OvObject_Repr(o)); }

    // The dict is borrowed from the module, so tests do not release it and must take a reference
    // if it has to outlive the module.
    static OvObject *dict(OvObject *m) { return OvModule_GetDict(m); }
};

}  // namespace

TEST_F(Module, NewModuleHoldsNameDocAndPackage)
{
    OvObject *m = OvModule_New("m");
    ASSERT_NE(m, nullptr);
    OvObject *d = dict(m);
    ASSERT_NE(d, nullptr);
    // Exactly three entries means there is no "__file__" yet, which is why the text form says
    // built-in and the file name lookup fails below.
    EXPECT_EQ(OvDict_Size(d), 3);
    EXPECT_STREQ(OvString_AS_STRING(OvDict_GetItemString(d, "__name__")), "m");
    EXPECT_EQ(OvDict_GetItemString(d, "__doc__"), Ov_None);
    EXPECT_EQ(OvDict_GetItemString(d, "__package__"), Ov_None);
    EXPECT_STREQ(OvModule_GetName(m), "m");
    EXPECT_EQ(repr(m), "<module 'm' (built-in)>");

    EXPECT_EQ(OvModule_GetFilename(m), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "module filename missing");
    OvObject *file = OvString_FromString("lib\\m.ov");
    ASSERT_EQ(OvDict_SetItemString(d, "__file__", file), 0);
    // The dict holds its own reference, which keeps the characters returned by the file name
    // lookup alive.
    Ov_DECREF(file);
    EXPECT_STREQ(OvModule_GetFilename(m), "lib\\m.ov");
    EXPECT_EQ(repr(m), "<module 'm' from 'lib\\m.ov'>");

    // Attributes are the dict's entries.
    OvObject *v = OvInt_FromLong(4);
    ASSERT_EQ(OvObject_SetAttrString(m, "x", v), 0);
    EXPECT_EQ(OvDict_GetItemString(d, "x"), v);
    Ov_DECREF(v);
    Ov_DECREF(m);
}

TEST_F(Module, NamelessModules)
{
    OvObject *m = OvModule_New("m");
    OvObject *d = dict(m);
    OvObject *seven = OvInt_FromLong(7);
    struct {
        const char *what;
        bool remove;
    } cases[] = {{"deleted", true}, {"an int", false}};
    // A missing name and a name that is not a string must behave alike. The second case stores 7
    // under the key that the first one deleted.
    for (auto &c : cases) {
        if (c.remove)
            ASSERT_EQ(OvDict_DelItemString(d, "__name__"), 0);
        else
            ASSERT_EQ(OvDict_SetItemString(d, "__name__", seven), 0);
        // The text form falls back to '?' without raising, while the name lookup returns null and
        // sets SystemError.
        EXPECT_EQ(repr(m), "<module '?' (built-in)>") << c.what;
        EXPECT_EQ(OvModule_GetName(m), nullptr) << c.what;
        EXPECT_EQ(error_text(OvExc_SystemError), "nameless module") << c.what;
    }
    EXPECT_EQ(OvModule_GetName(seven), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "bad argument type for built-in operation");
    EXPECT_EQ(OvModule_GetFilename(seven), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "bad argument type for built-in operation");
    // For an object that is not a module, the dict accessor raises SystemError, unlike the
    // TypeError of the two lookups above.
    EXPECT_EQ(OvModule_GetDict(seven), nullptr);
    EXPECT_EQ(pending(), OvExc_SystemError);
    EXPECT_NE(error_text().find("bad argument to internal function"), std::string::npos);
    Ov_DECREF(seven);
    Ov_DECREF(m);
}

TEST_F(Module, InitReplacesNameAndDocKeepsPackage)
{
    OvObject *m = OvModule_New("old");
    OvObject *pkg = OvString_FromString("pkg");
    // A value other than None is needed here to tell a package entry that is kept from one that is
    // reset.
    OvDict_SetItemString(dict(m), "__package__", pkg);
    OvObject *args = Ov_BuildValue("(ss)", "new", "the doc");
    // The initialiser runs directly on a module that already has entries, so this checks
    // replacement, not creation.
    ASSERT_EQ(OvModule_Type.tp_init(m, args, nullptr), 0);
    Ov_DECREF(args);
    EXPECT_STREQ(OvModule_GetName(m), "new");
    EXPECT_STREQ(OvString_AS_STRING(OvDict_GetItemString(dict(m), "__doc__")), "the doc");
    EXPECT_EQ(OvDict_GetItemString(dict(m), "__package__"), pkg);
    // Without a doc, the doc becomes None; by keyword as well.
    args = Ov_BuildValue("()");
    OvObject *kw = Ov_BuildValue("{ss}", "name", "kw");
    // The earlier call left "the doc" in place, so None afterwards shows that an omitted doc
    // overwrites the old one.
    ASSERT_EQ(OvModule_Type.tp_init(m, args, kw), 0);
    EXPECT_STREQ(OvModule_GetName(m), "kw");
    EXPECT_EQ(OvDict_GetItemString(dict(m), "__doc__"), Ov_None);
    Ov_DECREF(kw);
    Ov_DECREF(args);

    // Calling the type: a module named by its first argument.
    args = Ov_BuildValue("(s)", "made");
    OvObject *made = OvObject_Call((OvObject *)&OvModule_Type, args, nullptr);
    Ov_DECREF(args);
    ASSERT_NE(made, nullptr) << error_text();
    EXPECT_EQ(repr(made), "<module 'made' (built-in)>");
    Ov_DECREF(made);
    args = Ov_BuildValue("(i)", 3);
    // The name has to be a string, so the integer 3 makes the whole call fail and no module is
    // returned.
    EXPECT_EQ(OvObject_Call((OvObject *)&OvModule_Type, args, nullptr), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(args);
    Ov_DECREF(pkg);
    Ov_DECREF(m);
}

namespace {

// Fills a module's dict with the entries the clearing distinguishes.
void fill(OvObject *d, OvObject *value)
{
    // The keys cover each case: "_a" and "_" go in the first pass, "__b", "c" and "__" in the
    // second, and "__builtins__" is spared.
    for (const char *k : {"_a", "__b", "c", "__builtins__", "_", "__"})
        OvDict_SetItemString(d, k, value);
    // Already None before clearing, so it must not show up in the verbose output.
    OvDict_SetItemString(d, "gone", Ov_None);
    // A key that is not a string is passed over by the clearing and keeps its value.
    OvObject *one = OvInt_FromLong(1);
    OvDict_SetItem(d, one, value);
    Ov_DECREF(one);
}

// Lists the keys in a fixed order so that one string comparison covers them all. Whatever is not
// None reads as kept, an absent key too, so fill must have run on the dict before.
std::string state(OvObject *d)
{
    std::string out;
    for (const char *k : {"_a", "__b", "c", "__builtins__", "_", "__"}) {
        out += k;
        out += OvDict_GetItemString(d, k) == Ov_None ? "=None " : "=kept ";
    }
    OvObject *one = OvInt_FromLong(1);
    out += OvDict_GetItem(d, one) == Ov_None ? "1=None" : "1=kept";
    Ov_DECREF(one);
    return out;
}

}  // namespace

TEST_F(Module, ClearingInTwoPassesKeepsBuiltins)
{
    OvObject *m = OvModule_New("m");
    OvObject *d = dict(m);
    OvObject *value = OvString_FromString("v");
    fill(d, value);
    // The flag is global, so it is saved here and put back right after the capture. Level 2 makes
    // clearing write a line for each entry it sets to None.
    int verbose = Ov_VerboseFlag;
    Ov_VerboseFlag = 2;
    testing::internal::CaptureStderr();
    _OvModule_Clear(m);
    std::string lines = testing::internal::GetCapturedStderr();
    Ov_VerboseFlag = verbose;
    EXPECT_EQ(state(d), "_a=None __b=None c=None __builtins__=kept _=None __=None 1=kept");
    // The single-underscore names go first; names already None are not reported.
    size_t first = lines.find("#   clear[1] _a\n");
    EXPECT_NE(first, std::string::npos) << lines;
    // The newline in the search text keeps "_" from matching the line for "_a".
    EXPECT_NE(lines.find("#   clear[1] _\n"), std::string::npos) << lines;
    for (const char *k : {"__b", "c", "__"}) {
        size_t at = lines.find(std::string("#   clear[2] ") + k + "\n");
        // This check has to go with the next one: npos is the largest size_t, so a missing line
        // would still pass as greater than first.
        EXPECT_NE(at, std::string::npos) << k << "\n" << lines;
        EXPECT_GT(at, first) << k;
    }
    EXPECT_EQ(lines.find("gone"), std::string::npos);
    EXPECT_EQ(lines.find("__builtins__"), std::string::npos);
    EXPECT_EQ(pending(), nullptr);

    // Verbose level 1 prints nothing.
    fill(d, value);
    Ov_VerboseFlag = 1;
    testing::internal::CaptureStderr();
    _OvModule_Clear(m);
    lines = testing::internal::GetCapturedStderr();
    Ov_VerboseFlag = verbose;
    EXPECT_EQ(lines, "");
    Ov_DECREF(value);
    Ov_DECREF(m);
}

TEST_F(Module, ReleasingTheModuleClearsItsDict)
{
    OvObject *m = OvModule_New("m");
    OvObject *d = dict(m);
    OvObject *value = OvString_FromString("v");
    fill(d, value);
    Ov_INCREF(d);  // as a function defined in the module holds its globals
    // This is the last reference to the module, so it is destroyed here while the dict lives on
    // through the reference taken above.
    Ov_DECREF(m);
    // The same result as an explicit clear: the entries are set to None even though someone else
    // still holds the dict.
    EXPECT_EQ(state(d), "_a=None __b=None c=None __builtins__=kept _=None __=None 1=kept");
    Ov_DECREF(d);
    Ov_DECREF(value);
}
