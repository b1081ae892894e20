// The import system: names and packages, the search on sys.path with hooks and the importer
// cache, compiled files, the frozen and built-in tables, extension modules, reload and the lock.
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <vector>

#include "callfixture.h"
#include "gcfixture.h"
#include "internal/exceptions.h"
#include "internal/import.h"
#include "platform/registry.h"

namespace {

// Gives each test its own sys dict and module tables, with a new temporary directory as the single
// sys.path entry. SetUp swaps these into the interpreter before the import system starts, and
// TearDown stops the import system before it drops them.
class ImportTest : public OvTest {
protected:
    // Has no trailing separator. The helpers append "/", while expected paths use "\\", the
    // separator with which the import code joins names.
    std::string dir;
    // Collects what is written to sys.stderr. It is not emptied between the steps of a test.
    std::string err_text;
    // Holds the interpreter's own reference while the test's dict is in its place; the reference
    // is moved here and back, so its count does not change.
    OvObject *saved_sysdict = nullptr;

    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
        interp->modules = OvDict_New();
        interp->modules_reloading = OvDict_New();
        saved_sysdict = interp->sysdict;
        interp->sysdict = OvDict_New();
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/halvet_import_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        OvObject *path = Ov_BuildValue("[s]", dir.c_str());
        OvDict_SetItemString(interp->sysdict, "path", path);
        Ov_DECREF(path);
        // The callback captures this and appends to err_text, so the writer must not be called
        // after the fixture is gone. Arguments that are not strings are ignored, and the explicit
        // size keeps NUL bytes.
        OvObject *writer = gcfix::attrs("write", callfix::fn([this](OvObject *args) {
            OvObject *s = callfix::arg(args, 0);
            if (OvString_Check(s))
                err_text.append(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
            Ov_RETURN_NONE;
        }));
        OvDict_SetItemString(interp->sysdict, "stderr", writer);
        Ov_DECREF(writer);
        OvObject *sysname = OvString_FromString("sys");
        OvDict_SetItemString(interp->sysdict, "__name__", sysname);
        Ov_DECREF(sysname);
        // Runs after the new sys dict is installed: the tests read path_hooks, path_importer_cache
        // and meta_path from it without creating them.
        _OvImport_Init();
        _OvImportHooks_Init();
        Ov_VerboseFlag = 0;
    }
    void TearDown() override
    {
        // Reset here as well as in the tests, because a failed ASSERT leaves a test before its own
        // reset.
        Ov_VerboseFlag = 0;
        OvErr_Clear();
        _OvImport_Fini();
        Ov_CLEAR(interp->modules);
        Ov_CLEAR(interp->modules_reloading);
        Ov_XDECREF(interp->sysdict);
        interp->sysdict = saved_sysdict;
        std::string cmd = "rm -rf '" + dir + "'";
        // ADD_FAILURE records the failure but does not return, so the base class is still torn
        // down.
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << cmd;
        OvTest::TearDown();
    }

    // "TypeName: text" of the pending exception, cleared; "" when none.
    static std::string error()
    {
        OvObject *t = OvErr_Occurred();
        if (t == nullptr)
            return "";
        // The name is copied while the exception is still pending, since the type reference is
        // given up further down.
        std::string name = OvType_Check(t) ? ((OvTypeObject *)t)->tp_name : "?";
        // Keeps the part after the last dot, so "exceptions.ImportError" becomes "ImportError".
        size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            name = name.substr(dot + 1);
        OvObject *type, *value, *tb;
        // Fetch hands over the three references and leaves no exception pending, which lets the
        // next step of a test start afresh.
        OvErr_Fetch(&type, &value, &tb);
        // Turns a value that is still a bare message into an exception instance, so that its str()
        // is the final text.
        OvErr_NormalizeException(&type, &value, &tb);
        std::string text = "<none>";
        if (value != nullptr) {
            OvObject *s = OvObject_Str(value);
            if (s != nullptr && OvString_Check(s))
                text = OvString_AS_STRING(s);
            Ov_XDECREF(s);
            OvErr_Clear();
        }
        Ov_XDECREF(type);
        Ov_XDECREF(value);
        Ov_XDECREF(tb);
        return name + ": " + text;
    }
    OvObject *modules() { return interp->modules; }
    // Returns a borrowed reference, or null when sys has no such name. Callers must not release
    // it.
    OvObject *sys(const char *name) { return OvDict_GetItemString(interp->sysdict, name); }

    void write_file(const std::string &rel, const std::string &data)
    {
        // Binary mode keeps the bytes of compiled files as given. The stream closes when the
        // function returns, so the file is complete before the test imports it.
        std::ofstream f(dir + "/" + rel, std::ios::binary);
        f << data;
    }
    // The ASSERT leaves this helper only; a test that calls it continues after the failure.
    void make_dir(const std::string &rel) { ASSERT_EQ(mkdir((dir + "/" + rel).c_str(), 0755), 0); }
    // __import__(name, globals, None, fromlist, level) -> the module's name or the error.
    std::string import(const char *name, OvObject *globals = nullptr, OvObject *fromlist = nullptr,
                       int level = -1)
    {
        // The default level -1 tries an import relative to the caller's package first and then an
        // absolute one; 0 is absolute, and a positive level counts packages upwards.
        OvObject *m = OvImport_ImportModuleLevel(name, globals, nullptr, fromlist, level);
        if (m == nullptr)
            return "<error: " + error() + ">";
        // The name is copied into r before the module is released. Without a fromlist a dotted
        // import returns its head, so the name can be shorter than the one asked for.
        std::string r = OvModule_Check(m) ? OvModule_GetName(m) : "<not a module>";
        Ov_DECREF(m);
        return r;
    }
    // Builds a minimal module-level code object that carries the given file name. The caller owns
    // the result.
    static OvObject *code_object(const char *filename)
    {
        // The length is passed because the code holds NUL bytes; a constructor that looks for the
        // end would stop after the first character.
        OvObject *code = OvString_FromStringAndSize("d\x00\x00S", 4);
        OvObject *consts = Ov_BuildValue("(N)", Ov_None);
        OvObject *empty = OvTuple_New(0);
        OvObject *fn = OvString_FromString(filename);
        OvObject *name = OvString_FromString("<module>");
        OvObject *lnotab = OvString_FromString("");
        OvObject *co = (OvObject *)OvCode_New28(0, 0, 0, 1, 0x40, code, consts, empty, empty,
                                                empty, empty, fn, name, 1, lnotab);
        // The code object keeps its own references, so the six local ones are dropped. The one
        // empty tuple fills four of the arguments but is released once.
        for (OvObject *o : {code, consts, empty, fn, name, lnotab})
            Ov_DECREF(o);
        return co;
    }
    // Shifts give the same bytes on any host: 123456 is 0x0001E240 and becomes 40 E2 01 00.
    static std::string le32(uint32_t x)
    {
        std::string r;
        for (int i = 0; i < 4; ++i)
            r += (char)((x >> (8 * i)) & 0xff);
        return r;
    }
};

TEST_F(ImportTest, NamesThatCannotBeImported)
{
    EXPECT_EQ(import("a/b"), "<error: ImportError: Import by filename is not supported.>");
    EXPECT_EQ(import("a\\b"), "<error: ImportError: Import by filename is not supported.>");
    EXPECT_EQ(import(""), "<error: ValueError: Empty module name>");
    // The empty part between two dots is an error of its own, even though the head "marshal" can
    // be imported.
    EXPECT_EQ(import("marshal..b"), "<error: ValueError: Empty module name>");
    EXPECT_EQ(import("nosuch"), "<error: ImportError: No module named nosuch>");
    // The message names the part that was not found, not the whole dotted name.
    EXPECT_EQ(import("marshal.sub"), "<error: ImportError: No module named sub>");
    std::string longname(300, 'x');
    // A name over the length limit is a ValueError raised for the name itself, not a failed
    // search.
    EXPECT_EQ(import(longname.c_str()), "<error: ValueError: Module name too long>");
}

TEST_F(ImportTest, ParentPackageOfRelativeImports)
{
    // Room for a name of 256 characters and its NUL.
    char buf[257];
    Ov_ssize_t len;
    struct Case {
        const char *globals;  // value-building format of the globals dict
        int level;
        const char *result;  // name of the parent, or the error
    };
    // The parent is looked up in sys.modules and not imported, so both packages have to be entered
    // first. The references are borrowed.
    OvObject *pkg = OvImport_AddModule("pkg");
    OvObject *sub = OvImport_AddModule("pkg.sub");
    ASSERT_TRUE(pkg != nullptr && sub != nullptr);
    const Case cases[] = {
        {"{s:s}", 1, "<error: ValueError: Attempted relative import in non-package>"},
        {"{s:s,s:[]}", 2, "<error: ValueError: Attempted relative import beyond toplevel package>"},
        {"{s:s,s:[]}", 1, "pkg"},
        {"{s:s}", -1, "None"},
        {"{s:s}", 0, "None"},
    };
    // Entry i belongs to cases[i]. "pkg" with a __path__ is itself the package at level 1, so
    // level 2 goes beyond the top; "pkg.mod" at level 0 gives None although it lies in a package.
    const char *names[] = {"__main__", "pkg", "pkg", "script", "pkg.mod"};
    for (int i = 0; i < 5; ++i) {
        // Cases 1 and 2 have a second key in their format. The argument lists must match the
        // formats, because a variadic call cannot check them.
        OvObject *g = i == 1 || i == 2 ? Ov_BuildValue(cases[i].globals, "__name__", names[i], "__path__")
                                       : Ov_BuildValue(cases[i].globals, "__name__", names[i]);
        // The parent comes back borrowed, with None meaning an absolute import and null an error,
        // so it is not released.
        OvObject *parent = _OvImport_GetParent(g, buf, &len, cases[i].level);
        std::string got = parent == nullptr ? "<error: " + error() + ">"
                          : parent == Ov_None ? "None"
                                              : OvModule_GetName(parent);
        EXPECT_EQ(got, cases[i].result) << i;
        Ov_DECREF(g);
    }
    // A module inside a package: __package__ is set to the package's name.
    OvObject *g = Ov_BuildValue("{s:s}", "__name__", "pkg.sub.mod");
    // There is no __path__, so "pkg.sub.mod" counts as a plain module: level 1 strips "mod" and
    // leaves the seven characters "pkg.sub".
    EXPECT_EQ(_OvImport_GetParent(g, buf, &len, 1), sub);
    EXPECT_EQ(std::string(buf), "pkg.sub");
    EXPECT_EQ(len, 7);
    EXPECT_EQ(std::string(OvString_AS_STRING(OvDict_GetItemString(g, "__package__"))), "pkg.sub");
    // The dict now holds __package__ "pkg.sub" from the first call; level 2 strips one more part
    // from it and arrives at pkg.
    EXPECT_EQ(_OvImport_GetParent(g, buf, &len, 2), pkg);
    Ov_DECREF(g);
    // __package__ decides when it is set.
    g = Ov_BuildValue("{s:s,s:i}", "__name__", "x", "__package__", 3);
    EXPECT_EQ(_OvImport_GetParent(g, buf, &len, 1), nullptr);
    EXPECT_EQ(error(), "ValueError: __package__ set to non-string");
    Ov_DECREF(g);
    g = Ov_BuildValue("{s:s,s:s}", "__name__", "x.y", "__package__", "");
    EXPECT_EQ(_OvImport_GetParent(g, buf, &len, 1), nullptr);
    EXPECT_EQ(error(), "ValueError: Attempted relative import in non-package");
    // The globals that failed at level 1 give None at -1, where a relative import is an attempt
    // and not a demand.
    EXPECT_EQ(_OvImport_GetParent(g, buf, &len, -1), Ov_None);
    Ov_DECREF(g);
    // One character more than the 256 that fit in buf with the NUL.
    std::string longpkg(257, 'p');
    g = Ov_BuildValue("{s:s}", "__package__", longpkg.c_str());
    EXPECT_EQ(_OvImport_GetParent(g, buf, &len, 1), nullptr);
    EXPECT_EQ(error(), "ValueError: Package name too long");
    Ov_DECREF(g);
    g = Ov_BuildValue("{s:s}", "__package__", "gone");
    EXPECT_EQ(_OvImport_GetParent(g, buf, &len, 1), nullptr);
    EXPECT_EQ(error(), "SystemError: Parent module 'gone' not loaded, cannot perform relative import");
    Ov_DECREF(g);
}

TEST_F(ImportTest, FromListsOfPackages)
{
    // A package whose __all__ holds a non-string.
    OvObject *pkg = OvImport_AddModule("pkg");
    OvObject *d = OvModule_GetDict(pkg);
    OvObject *v = Ov_BuildValue("[]");
    // A __path__ is what makes the module a package, so that the names in a fromlist are looked up
    // as submodules. The empty list gives that search no directory.
    OvDict_SetItemString(d, "__path__", v);
    Ov_DECREF(v);
    // "*" is replaced by the names in __all__, so this integer ends in the same error as one given
    // directly in the fromlist.
    v = Ov_BuildValue("[i]", 1);
    OvDict_SetItemString(d, "__all__", v);
    Ov_DECREF(v);
    OvObject *star = Ov_BuildValue("[s]", "*");
    EXPECT_EQ(import("pkg", nullptr, star, 0), "<error: TypeError: Item in ``from list'' must be str, not int>");
    Ov_DECREF(star);
    // "x" is missing as well, but a name that is not found is passed over; the error comes from
    // the 2.
    OvObject *mixed = Ov_BuildValue("(si)", "x", 2);
    EXPECT_EQ(import("pkg", nullptr, mixed, 0), "<error: TypeError: Item in ``from list'' must be str, not int>");
    Ov_DECREF(mixed);
    // A name the package lacks and that is not found is not an error; an empty fromlist
    // returns the head module.
    OvObject *names = Ov_BuildValue("[s]", "missing");
    EXPECT_EQ(import("pkg", nullptr, names, 0), "pkg");
    Ov_DECREF(names);
    // A fromlist whose truth test fails fails the import.
    OvObject *bad = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){sO}", "B",
                                          &OvBaseObject_Type, "__len__",
                                          callfix::fn([](OvObject *) -> OvObject * {
                                              OvErr_SetString(OvExc_ZeroDivisionError, "len");
                                              return nullptr;
                                          }));
    ASSERT_NE(bad, nullptr) << error();
    // The class defines only __len__, so the truth test of this instance has to call it.
    OvObject *inst = OvObject_CallFunction(bad, nullptr);
    ASSERT_NE(inst, nullptr) << error();
    // The exception from __len__ comes through unchanged and is not turned into an ImportError.
    EXPECT_EQ(import("pkg", nullptr, inst, 0), "<error: ZeroDivisionError: len>");
    Ov_DECREF(inst);
    Ov_DECREF(bad);
}

TEST_F(ImportTest, DirectoryWithoutInitWarnsAndTheSearchGoesOn)
{
    // The directory and the source file share the name xt. The directory is met first and refused
    // for want of __init__.ov, then the file is found.
    make_dir("xt");
    write_file("xt.ov", "x = 1\n");
    OvObject *cap_modules = interp->modules;
    // An "always" filter prints the warning on sys.stderr.
    OvObject *filters = Ov_BuildValue("[(sOOOi)]", "always", Ov_None, OvExc_Warning, Ov_None, 0);
    OvObject *warnings = gcfix::attrs("filters", filters);
    OvDict_SetItemString(cap_modules, "warnings", warnings);
    Ov_DECREF(warnings);
    EXPECT_EQ(import("xt"), "xt");
    EXPECT_NE(err_text.find("ImportWarning: Not importing directory '" + dir + "\\xt': missing __init__.ov"),
              std::string::npos)
        << err_text;
    // Turned into an error, the warning fails the import.
    OvDict_DelItemString(modules(), "xt");
    filters = Ov_BuildValue("[(sOOOi)]", "error", Ov_None, OvExc_Warning, Ov_None, 0);
    warnings = gcfix::attrs("filters", filters);
    OvDict_SetItemString(cap_modules, "warnings", warnings);
    Ov_DECREF(warnings);
    EXPECT_EQ(import("xt"), "<error: ImportWarning: Not importing directory '" + dir + "\\xt': missing __init__.ov>");
}

TEST_F(ImportTest, PathHooksMetaPathAndTheImporterCache)
{
    // A sys.path entry that is a file is cached with a NullImporter and not searched.
    write_file("plain", "x");
    std::string file = dir + "/plain";
    // The plain file stands first, so the search has to deal with it before it reaches the
    // directory.
    OvObject *path = Ov_BuildValue("[ss]", file.c_str(), dir.c_str());
    OvDict_SetItemString(interp->sysdict, "path", path);
    Ov_DECREF(path);
    EXPECT_EQ(import("nosuch"), "<error: ImportError: No module named nosuch>");
    // Borrowed from sys and used until the end of the test, which replaces sys.path and
    // sys.meta_path but not the cache.
    OvObject *cache = sys("path_importer_cache");
    OvObject *imp = OvDict_GetItemString(cache, file.c_str());
    ASSERT_NE(imp, nullptr);
    EXPECT_EQ(Ov_TYPE(imp), &OvNullImporter_Type);
    EXPECT_EQ(OvDict_GetItemString(cache, dir.c_str()), Ov_None);  // a directory: no importer
    OvObject *r = OvObject_CallMethod(imp, "find_module", "s", "anything");
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);

    // A hook that accepts the entry; its importer finds a loader, which loads the module.
    OvObject *loaded = OvModule_New("hooked");
    // The lambdas here capture plain pointers and hold no references, so the test must keep its
    // own until the last import is done. The loader enters the module in sys.modules itself and
    // returns a new reference.
    OvObject *loader = gcfix::attrs("load_module", callfix::fn([loaded](OvObject *args) {
        OvObject *name = callfix::arg(args, 0);
        OvDict_SetItemString(OvImport_GetModuleDict(), OvString_AS_STRING(name), loaded);
        Ov_INCREF(loaded);
        return loaded;
    }));
    // None means "not found here" and lets the search go on; any other result is used as the
    // loader.
    OvObject *importer = gcfix::attrs("find_module", callfix::fn([loader](OvObject *args) {
        OvObject *name = callfix::arg(args, 0);
        OvObject *r = strcmp(OvString_AS_STRING(name), "hooked") == 0 ? loader : Ov_None;
        Ov_INCREF(r);
        return r;
    }));
    int declined = 0;
    // An ImportError from a hook only declines the entry: it is dropped and the next hook is
    // asked.
    OvObject *decliner = callfix::fn([&declined](OvObject *) -> OvObject * {
        ++declined;
        OvErr_SetString(OvExc_ImportError, "not mine");
        return nullptr;
    });
    OvObject *hook = callfix::fn([importer](OvObject *args) {
        Ov_INCREF(importer);
        return importer;
    });
    OvObject *hooks = sys("path_hooks");
    // The declining hook comes first, so the count shows both that it was asked and that the
    // search went on to the second one.
    OvList_Append(hooks, decliner);
    OvList_Append(hooks, hook);
    // This entry is not in the cache yet, so the hooks are asked for it. It need not exist on
    // disk, since the importer alone answers for it.
    path = Ov_BuildValue("[s]", "virtual-entry");
    OvDict_SetItemString(interp->sysdict, "path", path);
    Ov_DECREF(path);
    EXPECT_EQ(import("hooked"), "hooked");
    EXPECT_EQ(declined, 1);
    EXPECT_EQ(OvDict_GetItemString(cache, "virtual-entry"), importer);
    // The cache answers next time: the hooks are not asked again.
    EXPECT_EQ(import("nothere"), "<error: ImportError: No module named nothere>");
    EXPECT_EQ(declined, 1);
    // The importer comes from the cache again, this time as a new reference that has to be
    // released.
    OvObject *got = OvImport_GetImporter(OvDict_GetItemString(interp->sysdict, "path") ? OvList_GET_ITEM(sys("path"), 0) : nullptr);
    EXPECT_EQ(got, importer);
    Ov_XDECREF(got);

    // A sys.meta_path finder is asked first, with the name and None as the path.
    std::string seen;
    // The seen string is captured by reference and shows both arguments of the latest call. A
    // top-level module has no package path, hence None.
    OvObject *finder = gcfix::attrs("find_module", callfix::fn([&seen, loader](OvObject *args) {
        seen = OvString_AS_STRING(callfix::arg(args, 0));
        seen += callfix::arg(args, 1) == Ov_None ? ",None" : ",path";
        Ov_INCREF(loader);
        return loader;
    }));
    OvList_Append(sys("meta_path"), finder);
    // (The loader hands out its one module, whatever the name.)
    EXPECT_EQ(import("meta"), "hooked");
    EXPECT_EQ(OvDict_GetItemString(modules(), "meta"), loaded);
    EXPECT_EQ(seen, "meta,None");
    OvDict_SetItemString(interp->sysdict, "meta_path", Ov_None);
    EXPECT_EQ(import("again"), "<error: RuntimeError: sys.meta_path must be a list of import hooks>");
    // A valid list has to be back in sys.meta_path, because its check comes before the one on
    // sys.path tested next.
    OvObject *empty = OvList_New(0);
    OvDict_SetItemString(interp->sysdict, "meta_path", empty);
    Ov_DECREF(empty);
    OvDict_SetItemString(interp->sysdict, "path", Ov_None);
    EXPECT_EQ(import("again"), "<error: RuntimeError: sys.path must be a list of directory names>");
    for (OvObject *o : {finder, hook, decliner, importer, loader, loaded})
        Ov_DECREF(o);
}

TEST_F(ImportTest, NullImporterArguments)
{
    OvObject *t = (OvObject *)&OvNullImporter_Type;
    EXPECT_EQ(OvObject_CallFunction(t, "s", ""), nullptr);
    EXPECT_EQ(error(), "ImportError: empty pathname");
    // A directory is refused since it can be searched in the ordinary way; the missing path below
    // is accepted.
    EXPECT_EQ(OvObject_CallFunction(t, "s", dir.c_str()), nullptr);
    EXPECT_EQ(error(), "ImportError: existing directory");
    OvObject *ok = OvObject_CallFunction(t, "s", (dir + "/does-not-exist").c_str());
    ASSERT_NE(ok, nullptr) << error();
    Ov_DECREF(ok);
    // The positional argument alone would be valid, so the failure can only come from the keyword.
    OvObject *args = Ov_BuildValue("(s)", "x");
    OvObject *kw = Ov_BuildValue("{s:i}", "k", 1);
    EXPECT_EQ(OvObject_Call(t, args, kw), nullptr);
    EXPECT_EQ(error(), "TypeError: NullImporter() does not take keyword arguments");
    Ov_DECREF(args);
    Ov_DECREF(kw);
    EXPECT_EQ(std::string(OvNullImporter_Type.tp_name), "imp.NullImporter");
}

TEST_F(ImportTest, CompiledFileNamesHeadersAndBodies)
{
    char buf[300];
    ASSERT_NE(_OvImport_CompiledPath("a\\b.ov", buf), nullptr);
    EXPECT_EQ(std::string(buf), "a\\b.ovc");
    // The "w" is dropped before the "c" is added, so both kinds of source share one compiled name.
    ASSERT_NE(_OvImport_CompiledPath("a\\b.ovw", buf), nullptr);
    EXPECT_EQ(std::string(buf), "a\\b.ovc");
    // 252 + 3 is 255 characters, and the added "c" makes 256, the longest name allowed.
    std::string p255(252, 'x');
    p255 += ".ov";
    EXPECT_NE(_OvImport_CompiledPath(p255.c_str(), buf), nullptr);
    // One character more would give a compiled name of 257. The 300 bytes of buf could hold it, so
    // the limit is that of the function and not of this array.
    std::string p256 = "y" + p255;
    EXPECT_EQ(_OvImport_CompiledPath(p256.c_str(), buf), nullptr);
    // Written with the low byte first this is 21 F3 0D 0A, the first four bytes of the compiled
    // files below.
    EXPECT_EQ(OvImport_GetMagicNumber(), (Ov_long)0x0A0DF321);
    // Under -O compiled files end in ".ovo", in the name and in the file-kind table.
    Ov_OptimizeFlag = 1;
    // The table takes its suffix from the flag during initialization, so each change of the flag
    // needs another call.
    _OvImport_Init();
    ASSERT_NE(_OvImport_CompiledPath("a\\b.ov", buf), nullptr);
    EXPECT_EQ(std::string(buf), "a\\b.ovo");
    std::string suffixes;
    // A null suffix ends the table. The order of the entries matters, as it is the order in which
    // suffixes are tried.
    for (OvImportFileKind *k = _OvImport_Filetab; k->suffix != nullptr; ++k)
        suffixes += std::string(k->suffix) + " ";
    EXPECT_EQ(suffixes, ".ovd .ov .ovw .ovo ");
    Ov_OptimizeFlag = 0;
    // The table is global, so it is rebuilt with the normal suffix before the steps that follow
    // use ".ovc" files.
    _OvImport_Init();

    // Write, then check against the source's time.
    OvObject *co = code_object("m.ov");
    // Written with a backslash and read back below with a slash; both name the same file.
    std::string cpath = dir + "\\m.ovc";
    _OvImport_WriteCompiled((OvCodeObject *)co, cpath.c_str(), 0755, 123456);
    std::ifstream in(dir + "/m.ovc", std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Four bytes of magic, four of source time and at least one byte of body.
    ASSERT_GE(data.size(), 9u);
    EXPECT_EQ(data.substr(0, 4), std::string("\x21\xF3\x0D\x0A", 4));
    EXPECT_EQ(data.substr(4, 4), le32(123456));
    EXPECT_EQ(data[8], 'c');
    struct stat st;
    ASSERT_EQ(stat((dir + "/m.ovc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0655u);  // the owner's execute bit off, owner-writable
    // One second of difference from the stored 123456 is enough to reject the file.
    EXPECT_EQ(_OvImport_CheckCompiled("m.ov", 123457, cpath.c_str()), nullptr);
    // On a match the file comes back open, with the eight header bytes already read, so
    // ReadCompiled takes the body from there. The caller closes it.
    FILE *fp = _OvImport_CheckCompiled("m.ov", 123456, cpath.c_str());
    ASSERT_NE(fp, nullptr);
    OvCodeObject *back = _OvImport_ReadCompiled(cpath.c_str(), fp);
    fclose(fp);
    ASSERT_NE(back, nullptr) << error();
    EXPECT_EQ(std::string(OvString_AS_STRING(back->co_filename)), "m.ov");
    Ov_DECREF(back);
    // A file left with time 0 by a writer that stopped never matches; a bad magic neither.
    write_file("z.ovc", std::string("\x21\xF3\x0D\x0A", 4) + le32(0) + "N");
    EXPECT_EQ(_OvImport_CheckCompiled("z.ov", 5, (dir + "\\z.ovc").c_str()), nullptr);
    // The stored time 5 matches the one asked for, so only the first magic byte, 22 instead of 21,
    // can cause the rejection.
    write_file("z.ovc", std::string("\x22\xF3\x0D\x0A", 4) + le32(5) + "N");
    Ov_VerboseFlag = 1;
    EXPECT_EQ(_OvImport_CheckCompiled("z.ov", 5, (dir + "\\z.ovc").c_str()), nullptr);
    // The whole text is compared, so nothing earlier in this test may have written to sys.stderr.
    EXPECT_EQ(err_text, "# " + dir + "\\z.ovc has bad magic\n");
    Ov_VerboseFlag = 0;

    // Compiled files found without a source.
    write_file("badmagic.ovc", std::string("\x21\xF3\x0D\x0B", 4) + le32(0) + "N");
    EXPECT_EQ(import("badmagic"), "<error: ImportError: Bad magic number in " + dir + "\\badmagic.ovc>");
    // A well-formed body, the integer 7, that reads without error but is not code.
    write_file("holdsint.ovc", std::string("\x21\xF3\x0D\x0A", 4) + le32(0) + "i" + le32(7));
    EXPECT_EQ(import("holdsint"), "<error: ImportError: Non-code object in " + dir + "\\holdsint.ovc>");
    // The string claims 99 bytes and none follow, so the reader runs into the end of the file.
    write_file("corrupt.ovc", std::string("\x21\xF3\x0D\x0A", 4) + le32(0) + "s" + le32(99));
    EXPECT_EQ(import("corrupt"), "<error: EOFError: EOF read where object expected>");
    // A failed import must leave no entry behind, or the next import would return it as if it were
    // loaded.
    EXPECT_EQ(OvDict_GetItemString(modules(), "holdsint"), nullptr);

    // File names inside a cached code object follow the source's path.
    OvObject *inner = code_object("old.ov");
    // "O" takes a new reference to inner, so it can still be inspected and released separately
    // from outer.
    OvObject *consts = Ov_BuildValue("(NO)", Ov_None, inner);
    OvObject *outer = code_object("old.ov");
    // The old tuple is released before the pointer is replaced. Ownership of the new one passes to
    // outer, so consts is not released here.
    Ov_DECREF(((OvCodeObject *)outer)->co_consts);
    ((OvCodeObject *)outer)->co_consts = consts;
    // The update descends into code objects among the constants, so functions inside a module get
    // the new name too. It returns 1 when it changed something.
    EXPECT_EQ(_OvImport_UpdateCodeFilenames((OvCodeObject *)outer, "new.ov"), 1);
    EXPECT_EQ(std::string(OvString_AS_STRING(((OvCodeObject *)outer)->co_filename)), "new.ov");
    EXPECT_EQ(std::string(OvString_AS_STRING(((OvCodeObject *)inner)->co_filename)), "new.ov");
    EXPECT_EQ(_OvImport_UpdateCodeFilenames((OvCodeObject *)outer, "new.ov"), 0);
    Ov_DECREF(outer);
    Ov_DECREF(inner);
    Ov_DECREF(co);
}

TEST_F(ImportTest, FrozenAndBuiltinTables)
{
    const OvFrozenEntry *p = OvImport_FrozenModules;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p[0].name), "__hello__");
    EXPECT_EQ(p[0].size, 118);
    EXPECT_EQ(std::string(p[1].name), "__phello__");
    // The minus sign marks a package; the length of the data is still 118.
    EXPECT_EQ(p[1].size, -118);
    EXPECT_EQ(std::string(p[2].name), "__phello__.spam");
    EXPECT_EQ(p[2].size, 118);
    EXPECT_EQ(p[3].name, nullptr);
    // Frozen data is the marshalled code alone, without the eight header bytes of a compiled file.
    OvObject *co = OvMarshal_ReadObjectFromString((const char *)p[0].code, 118);
    ASSERT_NE(co, nullptr) << error();
    ASSERT_TRUE(OvCode_Check(co));
    OvCodeObject *c = (OvCodeObject *)co;
    EXPECT_EQ(std::string(OvString_AS_STRING(c->co_filename)), "../hello.ov");
    EXPECT_EQ(std::string(OvString_AS_STRING(OvTuple_GET_ITEM(c->co_consts, 0))), "Hello world...");
    Ov_DECREF(co);

    // A str path is a frozen package's: the submodule comes from the frozen table.
    char buf[257];
    FILE *fp = nullptr;
    OvObject *path = OvString_FromString("__phello__");
    // A string in place of a list of directories selects the frozen table. The full name is what
    // is looked up and copied to buf.
    OvImportFileKind *fdp = _OvImport_Find("__phello__.spam", "spam", path, buf, sizeof buf, &fp, nullptr);
    ASSERT_NE(fdp, nullptr) << error();
    EXPECT_EQ(fdp->type, OV_FROZEN);
    EXPECT_EQ(std::string(buf), "__phello__.spam");
    EXPECT_EQ(_OvImport_Find("__phello__.nope", "nope", path, buf, sizeof buf, &fp, nullptr), nullptr);
    EXPECT_EQ(error(), "ImportError: No frozen submodule named __phello__.nope");
    Ov_DECREF(path);
    fdp = _OvImport_Find("__hello__", "__hello__", nullptr, buf, sizeof buf, &fp, nullptr);
    ASSERT_NE(fdp, nullptr);
    EXPECT_EQ(fdp->type, OV_FROZEN);
    fdp = _OvImport_Find("marshal", "marshal", nullptr, buf, sizeof buf, &fp, nullptr);
    ASSERT_NE(fdp, nullptr);
    EXPECT_EQ(fdp->type, C_BUILTIN);

    // Built-in modules: made once, then re-created from the cache; start-up's own cannot be
    // re-made.
    EXPECT_EQ(import("marshal"), "marshal");
    OvObject *m1 = OvDict_GetItemString(modules(), "marshal");
    // Taken out of sys.modules so that the second import has to build the module again and cannot
    // just return it.
    OvDict_DelItemString(modules(), "marshal");
    EXPECT_EQ(import("marshal"), "marshal");
    EXPECT_NE(OvDict_GetItemString(modules(), "marshal"), nullptr);
    (void)m1;
    EXPECT_EQ(import("sys"), "<error: ImportError: Cannot re-init internal module sys>");
    // 0 means that there is no such built-in module, which is not a failure.
    EXPECT_EQ(_OvImport_InitBuiltin("nosuchbuiltin"), 0);

    // The table in its order, each name once.
    std::vector<std::string> names;
    for (OvInittabEntry *e = OvImport_Inittab; e->name != nullptr; ++e)
        names.push_back(e->name);
    // Gives the index of a name. The checks fix only relative order, so entries may be added
    // between these names.
    auto pos = [&](const char *n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(pos("gc"), pos("strop"));
    EXPECT_LT(pos("strop"), pos("_weakref"));
    EXPECT_LT(pos("_weakref"), pos("marshal"));
    EXPECT_LT(pos("marshal"), pos("__main__"));
    EXPECT_LT(pos("__main__"), pos("__builtin__"));
    EXPECT_LT(pos("sys"), pos("exceptions"));

    // Extending the table before start-up.
    OvInittabEntry *saved = OvImport_Inittab;
    size_t before = names.size();
    ASSERT_EQ(OvImport_AppendInittab("extra1", nullptr), 0);
    OvInittabEntry more[] = {{"extra2", nullptr}, {"extra3", nullptr}, {nullptr, nullptr}};
    ASSERT_EQ(OvImport_ExtendInittab(more), 0);
    // A table with nothing but its end mark is accepted and adds no entry.
    OvInittabEntry none[] = {{nullptr, nullptr}};
    ASSERT_EQ(OvImport_ExtendInittab(none), 0);
    size_t after = 0;
    for (OvInittabEntry *e = OvImport_Inittab; e->name != nullptr; ++e)
        ++after;
    // One entry from the append, two from the first extension and none from the second.
    EXPECT_EQ(after, before + 3);
    // The additions go to the end in order: extra1 at before, extra2 at before + 1, extra3 at
    // before + 2.
    EXPECT_EQ(std::string(OvImport_Inittab[before + 2].name), "extra3");
    EXPECT_EQ(std::string(OvImport_Inittab[0].name), std::string(saved[0].name));
    // Restores the earlier table so that the extra names do not reach other tests.
    OvImport_Inittab = saved;
}

TEST_F(ImportTest, CaseOfFileNames)
{
    write_file("XT.ov", "x = 1\n");
    // The variable could be set in the environment the tests run in, which would hide the case
    // check.
    unsetenv("ORVANECASEOK");
    EXPECT_EQ(import("xt"), "<error: ImportError: No module named xt>");
    setenv("ORVANECASEOK", "1", 1);
    EXPECT_EQ(import("xt"), "xt");
    // Removed before the ASSERT below, which could otherwise leave it set for later tests.
    unsetenv("ORVANECASEOK");
    OvObject *f = OvObject_GetAttrString(OvDict_GetItemString(modules(), "xt"), "__file__");
    ASSERT_NE(f, nullptr);
    // The path keeps the spelling found on disk and not the one in the import.
    EXPECT_EQ(std::string(OvString_AS_STRING(f)), dir + "\\XT.ov");
    Ov_DECREF(f);
}

TEST_F(ImportTest, ReloadChecksItsArgument)
{
    OvObject *five = OvInt_FromLong(5);
    EXPECT_EQ(OvImport_ReloadModule(five), nullptr);
    EXPECT_EQ(error(), "TypeError: reload() argument must be module");
    Ov_DECREF(five);
    OvObject *m = OvModule_New("m");
    OvObject *other = OvModule_New("m");
    // The entry has the same name but is a different object, so a comparison by name alone would
    // not notice it.
    OvDict_SetItemString(modules(), "m", other);
    EXPECT_EQ(OvImport_ReloadModule(m), nullptr);
    EXPECT_EQ(error(), "ImportError: reload(): module m not in sys.modules");
    Ov_DECREF(other);
    Ov_DECREF(m);
    m = OvImport_AddModule("pkg.child");
    EXPECT_EQ(OvImport_ReloadModule(m), nullptr);
    EXPECT_EQ(error(), "ImportError: reload(): parent pkg not in sys.modules");
    // Reloads in progress are recorded in this dict; one that fails must remove its entry again.
    EXPECT_EQ(OvDict_Size(interp->modules_reloading), 0);

    // A module whose file is gone: the search fails and the module stays.
    OvObject *gone = OvImport_AddModule("gone");
    EXPECT_EQ(OvImport_ReloadModule(gone), nullptr);
    EXPECT_EQ(error(), "ImportError: No module named gone");
    EXPECT_EQ(OvDict_GetItemString(modules(), "gone"), gone);
    EXPECT_EQ(OvDict_Size(interp->modules_reloading), 0);
}

TEST_F(ImportTest, TheImportLock)
{
    // The lock is recursive: the owner may take it again and must release it as often. The third
    // release finds it not held and returns -1.
    _OvImport_AcquireLock();
    _OvImport_AcquireLock();
    EXPECT_EQ(_OvImport_ReleaseLock(), 1);
    EXPECT_EQ(_OvImport_ReleaseLock(), 1);
    EXPECT_EQ(_OvImport_ReleaseLock(), -1);

    // Held by another thread: the non-blocking import refuses instead of waiting, except for
    // modules already in sys.modules.
    std::atomic<int> stage{0};
    // The stages hand over control: 1 means that this thread holds the lock, 2 that the main
    // thread has finished its checks, 3 that the lock is released. The atomic makes each wait see
    // the other side's write.
    std::thread other([&stage] {
        _OvImport_AcquireLock();
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        _OvImport_ReleaseLock();
        stage = 3;
    });
    while (stage != 1)
        std::this_thread::yield();
    // The module table is new for each test, so marshal is not loaded yet and would need the lock.
    EXPECT_EQ(OvImport_ImportModuleNoBlock("marshal"), nullptr);
    EXPECT_EQ(error(), "ImportError: Failed to import marshal because the import lockis held by another thread.");
    OvObject *here = OvImport_AddModule("here");
    // Found in sys.modules, so the lock is not needed and the call returns a new reference at
    // once.
    OvObject *r = OvImport_ImportModuleNoBlock("here");
    EXPECT_EQ(r, here);
    Ov_XDECREF(r);
    // Lets the other thread finish. The checks above are EXPECTs because an early return would
    // destroy a thread not yet joined, which ends the process.
    stage = 2;
    other.join();
    EXPECT_EQ(stage, 3);
}

TEST_F(ImportTest, RegisteredModules)
{
    // Empty, because the lookup opens the file but does not load it.
    write_file("REGMOD.OVD", "");
    std::string key = "Software\\Orvane\\OrvaneCore\\2.8\\Modules\\regmod";
    std::string value = dir + "\\REGMOD.OVD";
    // The registry store is shared by the whole process, so the test starts from an empty one and
    // clears it again at the end.
    OvPlat_RegClear();
    // The null value name stands for the key's default value, where the module's path is kept.
    ASSERT_EQ(OvPlat_RegSetValue(OvPlat_HKEY_LOCAL_MACHINE, key.c_str(), nullptr, value.c_str()), 0);
    char buf[257];
    OvImportFileKind *fdp = nullptr;
    // Returns the open file, which the caller closes, and sets fdp to the file kind that matches
    // the suffix.
    FILE *fp = _OvWin_FindRegisteredModule("regmod", &fdp, buf, sizeof buf);
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    EXPECT_EQ(std::string(fdp->suffix), ".ovd");
    EXPECT_EQ(std::string(fdp->mode), "rb");
    EXPECT_EQ(std::string(buf), value);
    // The current user's value comes first; a value without a known suffix finds nothing.
    ASSERT_EQ(OvPlat_RegSetValue(OvPlat_HKEY_CURRENT_USER, key.c_str(), nullptr, (dir + "\\x.txt").c_str()), 0);
    // The user's value hides the valid one of the machine: there is no second try, and the result
    // is "not found" with no exception set.
    EXPECT_EQ(_OvWin_FindRegisteredModule("regmod", &fdp, buf, sizeof buf), nullptr);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    EXPECT_EQ(_OvWin_FindRegisteredModule("other", &fdp, buf, sizeof buf), nullptr);
    OvPlat_RegClear();

    // The store reads its file.
    std::string regfile = dir + "/reg.txt";
    // The fields are root, key, value name and data, separated by tabs. The line without tabs is
    // skipped and does not fail the load.
    write_file("reg.txt", "HKCU\t" + key + "\t\t" + value + "\nbad line\n");
    ASSERT_EQ(OvPlat_RegLoad(regfile.c_str()), 0);
    // Goes in as the size of the buffer and comes back as the number of bytes stored, the closing
    // NUL included.
    Ov_long size = sizeof buf;
    EXPECT_EQ(OvPlat_RegQueryValue(OvPlat_HKEY_CURRENT_USER, key.c_str(), "", buf, &size), 0);
    EXPECT_EQ(size, (Ov_long)value.size() + 1);
    size = 3;
    EXPECT_EQ(OvPlat_RegQueryValue(OvPlat_HKEY_CURRENT_USER, key.c_str(), "", buf, &size), OvPlat_ERROR_MORE_DATA);
    OvPlat_RegClear();
}

}  // namespace

namespace {

// With a __builtin__ module whose __import__ is the built-in one, as start-up makes it.
class BuiltinImportTest : public ImportTest {
protected:
    // The definitions are passed by address to OvCFunction_NewEx, so they are members that last
    // for the whole test. The cast goes through a neutral function type because a function with
    // keywords takes a third argument.
    OvMethodDef import_def = {"__import__", (OvCFunction)(void (*)(void))_OvBuiltin_Import,
                              METH_VARARGS | METH_KEYWORDS, nullptr};
    OvMethodDef reduce_def = {"reduce", _OvBuiltin_Reduce, METH_VARARGS, nullptr};
    OvMethodDef reload_def = {"reload", _OvBuiltin_Reload, METH_O, nullptr};
    // The fixture's own reference, apart from the one in the __builtin__ dict, so it can be called
    // directly.
    OvObject *builtin_import = nullptr;

    void SetUp() override
    {
        ImportTest::SetUp();
        OvObject *b = OvImport_AddModule("__builtin__");
        ASSERT_NE(b, nullptr);
        builtin_import = OvCFunction_NewEx(&import_def, nullptr, nullptr);
        OvDict_SetItemString(OvModule_GetDict(b), "__import__", builtin_import);
    }
    void TearDown() override
    {
        // Released before the base class takes the import system down.
        Ov_CLEAR(builtin_import);
        ImportTest::TearDown();
    }
    // A module entered in sys.modules with one attribute.
    OvObject *module_with(const char *name, const char *attr, OvObject *value)
    {
        // Returns the module already entered under that name if there is one, so a second call
        // adds an attribute to it. The result is borrowed.
        OvObject *m = OvImport_AddModule(name);
        OvDict_SetItemString(OvModule_GetDict(m), attr, value);
        return m;
    }
};

TEST_F(BuiltinImportTest, ImportThroughTheCurrentImportFunction)
{
    OvObject *m = OvImport_ImportModule("marshal");
    ASSERT_NE(m, nullptr) << error();
    EXPECT_EQ(std::string(OvModule_GetName(m)), "marshal");
    Ov_DECREF(m);
    // A dotted name gives the submodule itself.
    make_dir("pkg");
    write_file("pkg/xt.ov", "x = 1\n");
    OvObject *path = Ov_BuildValue("[s]", (dir + "\\pkg").c_str());
    // The package is entered by hand with a __path__, so its directory needs no __init__.ov.
    module_with("pkg", "__path__", path);
    Ov_DECREF(path);
    m = OvImport_ImportModule("pkg.xt");
    ASSERT_NE(m, nullptr) << error();
    EXPECT_EQ(std::string(OvModule_GetName(m)), "pkg.xt");
    // ... and binds it in its package.
    OvObject *bound = OvObject_GetAttrString(OvDict_GetItemString(modules(), "pkg"), "xt");
    EXPECT_EQ(bound, m);
    Ov_XDECREF(bound);
    Ov_DECREF(m);
    // __import__ by keywords; level 0 is absolute.
    OvObject *args = Ov_BuildValue("()");
    OvObject *kw = Ov_BuildValue("{s:s,s:i}", "name", "pkg.xt", "level", 0);
    m = OvObject_Call(builtin_import, args, kw);
    ASSERT_NE(m, nullptr) << error();
    EXPECT_EQ(std::string(OvModule_GetName(m)), "pkg");  // no fromlist: the head
    Ov_DECREF(m);
    Ov_DECREF(kw);
    Ov_DECREF(args);
    // Without __import__ in the builtins the lookup fails.
    OvDict_DelItemString(OvModule_GetDict(OvDict_GetItemString(modules(), "__builtin__")), "__import__");
    // Fails although marshal is already in sys.modules: the call goes through __import__ and takes
    // no shortcut.
    EXPECT_EQ(OvImport_ImportModule("marshal"), nullptr);
    // rfind with position 0 tests whether the text starts with the type name; the message itself
    // is left open.
    EXPECT_EQ(error().rfind("AttributeError", 0), 0u);
}

TEST_F(BuiltinImportTest, CapsulesAndCObjectsFromModules)
{
    static int payload = 7;
    // A capsule is accepted only if its own name equals the dotted path used to import it, and the
    // pointer returned is the address of payload.
    OvObject *cap = OvCapsule_New(&payload, "capmod.api", nullptr);
    module_with("capmod", "api", cap);
    // Stored as capmod.other but named "api", so the names differ and the capsule is refused.
    OvObject *wrong = OvCapsule_New(&payload, "api", nullptr);
    module_with("capmod", "other", wrong);
    EXPECT_EQ(OvCapsule_Import("capmod.api", 0), &payload);
    EXPECT_EQ(OvCapsule_Import("capmod.api", 1), &payload);
    EXPECT_EQ(OvCapsule_Import("capmod.other", 0), nullptr);
    EXPECT_EQ(error(), "AttributeError: OvCapsule_Import \"capmod.other\" is not valid");
    EXPECT_EQ(OvCapsule_Import("capmod.missing", 0), nullptr);
    EXPECT_EQ(error().rfind("AttributeError", 0), 0u);
    EXPECT_EQ(OvCapsule_Import("nomod.api", 0), nullptr);
    EXPECT_EQ(error(), "ImportError: OvCapsule_Import could not import module \"nomod\"");
    // With the non-blocking flag set, the error of the import itself comes through instead of the
    // capsule's own message.
    EXPECT_EQ(OvCapsule_Import("nomod.api", 1), nullptr);
    EXPECT_EQ(error(), "ImportError: No module named nomod");
    // Carries no name, so nothing but the module and the attribute decides what is returned.
    OvObject *co = OvCObject_FromVoidPtr(&payload, nullptr);
    module_with("cmod", "ptr", co);
    EXPECT_EQ(OvCObject_Import("cmod", "ptr"), &payload);
    EXPECT_EQ(OvCObject_Import("cmod", "nope"), nullptr);
    EXPECT_EQ(error().rfind("AttributeError", 0), 0u);
    for (OvObject *o : {cap, wrong, co})
        Ov_DECREF(o);
}

TEST_F(BuiltinImportTest, ReduceAndReload)
{
    // reduce hands its arguments to functools.reduce, fetched on first use.
    OvObject *reduce = OvCFunction_NewEx(&reduce_def, nullptr, nullptr);
    OvObject *args = Ov_BuildValue("(iii)", 1, 2, 3);
    // The failed lookup is not remembered: the same function object works below once functools is
    // there.
    EXPECT_EQ(OvObject_Call(reduce, args, nullptr), nullptr);
    EXPECT_EQ(error(), "ImportError: No module named functools");
    int calls = 0;
    // Returns its argument tuple, so comparing the result with args shows that the tuple was
    // passed on unchanged.
    OvObject *impl = callfix::fn([&calls](OvObject *a) {
        ++calls;
        Ov_INCREF(a);
        return a;
    });
    module_with("functools", "reduce", impl);
    OvObject *r = OvObject_Call(reduce, args, nullptr);
    EXPECT_EQ(r, args);
    Ov_XDECREF(r);
    // With the module gone, a new lookup would fail as the first one did.
    OvDict_DelItemString(modules(), "functools");
    r = OvObject_Call(reduce, args, nullptr);  // the kept function is used
    EXPECT_EQ(r, args);
    Ov_XDECREF(r);
    EXPECT_EQ(calls, 2);
    Ov_DECREF(args);
    Ov_DECREF(reduce);
    Ov_DECREF(impl);

    OvObject *reload = OvCFunction_NewEx(&reload_def, nullptr, nullptr);
    OvObject *five = OvInt_FromLong(5);
    // METH_O passes the one argument directly and not in a tuple; the null ends the argument list.
    EXPECT_EQ(OvObject_CallFunctionObjArgs(reload, five, nullptr), nullptr);
    EXPECT_EQ(error(), "TypeError: reload() argument must be module");
    Ov_DECREF(five);
    Ov_DECREF(reload);
}

}  // namespace
