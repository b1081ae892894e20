// Extension modules loaded by an interpreter that runs from the shared library: the modules
// link the library too, so they and the program share the one interpreter.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include "Orvane.h"

namespace {

// The interpreter is started once for the whole program, without site and environment.
class Interpreter : public ::testing::Environment {
public:
    void SetUp() override
    {
        Ov_NoSiteFlag = 1;
        Ov_IgnoreEnvironmentFlag = 1;
        Ov_Initialize();
    }
    void TearDown() override { Ov_Finalize(); }
};
::testing::Environment *const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

std::string ext_file(const char *name)
{
    return std::string(HALVET_TEST_EXT_DIR) + "/" + name + ".ovd";
}

class Extensions : public ::testing::Test {
protected:
    std::string dir;
    OvObject *main_dict = nullptr;

    void SetUp() override
    {
        char tmpl[] = "/tmp/halvet_ext_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        main_dict = OvModule_GetDict(OvImport_AddModule("__main__"));
        // sys.path is the scratch directory alone; sys.stderr collects what is written to it.
        OvObject *d = OvString_FromString(dir.c_str());
        OvDict_SetItemString(main_dict, "scratch", d);
        Ov_DECREF(d);
        run("import sys\n"
            "class Collect(object):\n"
            "    def __init__(self): self.parts = []\n"
            "    def write(self, s): self.parts.append(s)\n"
            "saved = sys.path, sys.stderr\n"
            "sys.path = [scratch]\n"
            "sys.stderr = Collect()\n");
    }
    void TearDown() override
    {
        Ov_VerboseFlag = 0;
        OvErr_Clear();
        run("sys.path, sys.stderr = saved\n"
            "for name in sys.modules.keys():\n"
            "    if name.split('.')[0] in ('xt', 'noinit', 'badinit', 'needsgone', 'pkg', 'unicodedata'):\n"
            "        del sys.modules[name]\n");
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << cmd;
    }

    void run(const char *source)
    {
        OvObject *r = OvRun_String(source, Ov_file_input, main_dict, main_dict);
        if (r == nullptr) {
            OvErr_Print();
            ADD_FAILURE() << source;
        }
        Ov_XDECREF(r);
    }
    // The str of an expression evaluated in __main__, or "<error: Class: text>".
    std::string eval(const char *expr)
    {
        OvObject *r = OvRun_String(expr, Ov_eval_input, main_dict, main_dict);
        if (r == nullptr)
            return error();
        OvObject *s = OvObject_Str(r);
        Ov_DECREF(r);
        if (s == nullptr)
            return error();
        std::string text = OvString_AS_STRING(s);
        Ov_DECREF(s);
        return text;
    }
    static std::string error()
    {
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        OvErr_NormalizeException(&t, &v, &tb);
        std::string name = t != nullptr ? ((OvTypeObject *)t)->tp_name : "<none>";
        name = name.substr(name.rfind('.') + 1);
        OvObject *s = v != nullptr ? OvObject_Str(v) : nullptr;
        std::string text = s != nullptr ? OvString_AS_STRING(s) : "";
        Ov_XDECREF(s);
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        OvErr_Clear();
        return "<error: " + name + ": " + text + ">";
    }
    // The module's name, or the error text.
    std::string import(const char *name)
    {
        OvObject *m = OvImport_ImportModule(name);
        if (m == nullptr)
            return error();
        std::string r = OvModule_GetName(m);
        Ov_DECREF(m);
        return r;
    }
    std::string stderr_text()
    {
        std::string r = eval("''.join(sys.stderr.parts)");
        run("del sys.stderr.parts[:]\n");
        return r;
    }
    void copy_ext(const char *name, const std::string &rel)
    {
        std::ifstream in(ext_file(name), std::ios::binary);
        ASSERT_TRUE(in.good()) << ext_file(name);
        std::ofstream out(dir + "/" + rel, std::ios::binary);
        out << in.rdbuf();
    }
};

TEST_F(Extensions, LoadedOnceThenRecreatedFromTheCache)
{
    copy_ext("xt", "xt.ovd");
    Ov_VerboseFlag = 1;
    EXPECT_EQ(import("xt"), "xt");
    std::string file = dir + "\\xt.ovd";
    EXPECT_NE(stderr_text().find("import xt # dynamically loaded from " + file + "\n"),
              std::string::npos);
    EXPECT_EQ(eval("sys.modules['xt'].__file__"), file);
    EXPECT_EQ(eval("sys.modules['xt'].count()"), "1");
    EXPECT_EQ(eval("hasattr(sys.modules['xt'], 'context')"), "False");

    // Imported again after its entry is gone: re-created from the cache, not initialised.
    run("del sys.modules['xt']\n");
    EXPECT_EQ(import("xt"), "xt");
    EXPECT_EQ(stderr_text(), "import xt # previously loaded (" + file + ")\n");
    EXPECT_EQ(eval("sys.modules['xt'].count()"), "1");
    EXPECT_EQ(eval("sys.modules['xt'].answer"), "42");
    Ov_VerboseFlag = 0;

    // Reloaded, it comes from the cache into the same entry.
    EXPECT_EQ(eval("reload(sys.modules['xt']) is sys.modules['xt']"), "True");
    EXPECT_EQ(eval("sys.modules['xt'].count()"), "1");
}

TEST_F(Extensions, TheModuleBindsToTheProgramsInterpreter)
{
    copy_ext("xt", "xt.ovd");
    ASSERT_EQ(import("xt"), "xt");
    // The module's own dependencies resolve the interface to the very library this program
    // runs: no second interpreter was loaded for it.
    void *handle = dlopen((dir + "/xt.ovd").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(dlsym(handle, "Ov_InitModule4_64"), (void *)&Ov_InitModule4_64);
    dlclose(handle);
}

TEST_F(Extensions, LoadFailures)
{
    copy_ext("noinit", "noinit.ovd");
    copy_ext("badinit", "badinit.ovd");
    copy_ext("needsgone", "needsgone.ovd");
    EXPECT_EQ(import("noinit"),
              "<error: ImportError: dynamic module does not define init function (initnoinit)>");
    EXPECT_EQ(import("badinit"), "<error: SystemError: dynamic module not initialized properly>");
    std::string e = import("needsgone");
    EXPECT_EQ(e.rfind("<error: ImportError: DLL load failed: ", 0), 0u) << e;
    EXPECT_NE(e.find("cannot open shared object file"), std::string::npos) << e;
}

TEST_F(Extensions, InterpreterLibraryCheck)
{
    // A module that imports another interpreter's library is refused; our own name in
    // capitals is accepted.
    OvObject *m = _OvImport_LoadDynamicModule("conflict", ext_file("conflict").c_str(), nullptr);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(error(),
              "<error: ImportError: Module use of orvane27.dll conflicts with this version of "
              "Orvane.>");
    m = _OvImport_LoadDynamicModule("upper", ext_file("upper").c_str(), nullptr);
    EXPECT_NE(m, nullptr) << error();
    Ov_XDECREF(m);
    run("del sys.modules['upper']\n");
}

TEST_F(Extensions, SubmoduleOfAPackageSeesItsFullName)
{
    ASSERT_EQ(mkdir((dir + "/pkg").c_str(), 0755), 0);
    std::ofstream(dir + "/pkg/__init__.ov") << "\n";
    copy_ext("xt", "pkg/xt.ovd");
    EXPECT_EQ(import("pkg.xt"), "pkg.xt");
    EXPECT_EQ(eval("sys.modules['pkg.xt'].context"), "pkg.xt");
    EXPECT_EQ(eval("sys.modules['pkg'].xt is sys.modules['pkg.xt']"), "True");
    EXPECT_EQ(eval("'xt' in sys.modules"), "False");
    EXPECT_EQ(_Ov_PackageContext, nullptr);
}

// \N{name} escapes are resolved through the capsule of a character-name module found on the
// search path: in unicode literals, through _codecs and through the registry.
TEST_F(Extensions, CharacterNamesFromTheNameModulesCapsule)
{
    copy_ext("unicodedata", "unicodedata.ovd");
    run("sys.path.extend(saved[0])\n"
        "import _codecs\n");
    EXPECT_EQ(eval("repr(u'\\N{LATIN SMALL LETTER A}\\N{GRINNING FACE}')"), "u'a\\U0001f600'");
    EXPECT_EQ(eval("repr(_codecs.unicode_escape_decode('x\\\\N{EURO SIGN}'))"), "(u'x\\u20ac', 14)");
    EXPECT_EQ(eval("repr('\\\\N{EURO SIGN}'.decode('unicode-escape'))"), "u'\\u20ac'");
    EXPECT_EQ(eval("repr(_codecs.unicode_escape_decode('\\\\N{NO SUCH NAME}.', 'replace'))"),
              "(u'\\ufffd.', 17)");
    EXPECT_EQ(eval("_codecs.unicode_escape_decode('\\\\N{NO SUCH NAME}')"),
              "<error: UnicodeDecodeError: 'unicodeescape' codec can't decode bytes in position "
              "0-15: unknown Unicode character name>");
}

}  // namespace
