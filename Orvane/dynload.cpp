// Extension modules: the cache of initialised modules, loading shared objects with their
// init<name> function, the interpreter-library check, and modules registered in the registry.
#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <strings.h>

#include "internal/core.h"
#include "internal/import.h"
#include "platform/registry.h"

// Loads extension modules from shared objects and keeps a copy of each module's dict, so that
// importing the same file again refills a module instead of running its init function a second
// time. _OvImport_LoadDynamicModule drives the work: it asks the cache, opens the object, runs the
// init function, picks the new module out of the modules dict and stores the copy. The cache is
// keyed by file name, so storing and finding must use the same spelling. A separate lookup reads a
// module's path from the registry and only opens the file, leaving the loading to its caller.
OV_SOURCE_FILE("Orvane\\dynload");

namespace {

// File name (a built-in module's own name) -> copy of the module's dict after its init.
OvObject *extensions = nullptr;

// The version string in registry key names, and the interpreter library an extension may
// import.
constexpr const char kVersionString[] = "2.8";
// Must agree with kVersionString: these two numbers build the library name that imports are
// compared with, while the string selects the registry key.
constexpr int kMajor = 2, kMinor = 8;

// The host's name for a file given with "\" separators; a name without a directory is taken
// from the current directory, as the platform's loader takes it.
void loader_path(const char *path, char *out, size_t size)
{
    size_t i = 0, o = 0;
    // dlopen searches the library path for a name without a slash, so "foo.dll" becomes
    // "./foo.dll" to pin it to the current directory.
    if (strchr(path, '\\') == nullptr && strchr(path, '/') == nullptr && size > 2) {
        out[o++] = '.';
        out[o++] = '/';
    }
    // One byte is kept back for the NUL, so a path that does not fit is cut short. The caller must
    // pass a size of at least 1.
    for (; path[i] != '\0' && o + 1 < size; ++i)
        out[o++] = path[i] == '\\' ? '/' : path[i];
    out[o] = '\0';
}

// The first imported library whose name is "orvane" followed by digits only, up to its end or
// a "."; null when there is none.
const char *interpreter_import(void *handle)
{
    struct link_map *lm = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr || lm->l_ld == nullptr)
        return nullptr;
    const char *strtab = nullptr;
    // The string table has to be located in a pass of its own, because the needed entries hold
    // only offsets into it and may come before it.
    for (const ElfW(Dyn) *d = lm->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) {
            ElfW(Addr) a = d->d_un.d_ptr;
            // The loader relocates this entry in place on most hosts; add the base otherwise.
            if (a < lm->l_addr)
                a += lm->l_addr;
            strtab = (const char *)a;
        }
    }
    if (strtab == nullptr)
        return nullptr;
    for (const ElfW(Dyn) *d = lm->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag != DT_NEEDED)
            continue;
        const char *import_name = strtab + d->d_un.d_val;
        if (strlen(import_name) < 6 || strncmp(import_name, "orvane", 6) != 0)
            continue;
        // No digits at all also count: "orvane28.dll" and "orvane.dll" are both returned, while
        // "orvanelib.so" is passed over because "l" follows the prefix.
        const char *p = import_name + 6;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '\0' || *p == '.')
            return import_name;
    }
    return nullptr;
}

}  // namespace

extern "C" {

// Leaves the pointer null, so the next _OvImport_FixupExtension starts a fresh cache.
void _OvImport_ClearExtensions(void) { Ov_CLEAR(extensions); }

// Called after a module's init has run. The module must already be in the modules dict under name;
// the result is null with an exception set when it is not.
OvObject *_OvImport_FixupExtension(const char *name, const char *filename)
{
    if (extensions == nullptr) {
        extensions = OvDict_New();
        if (extensions == nullptr)
            return nullptr;
    }
    OvObject *mod = OvDict_GetItemString(OvImport_GetModuleDict(), name);
    if (mod == nullptr || !OvModule_Check(mod)) {
        OvErr_Format(OvExc_SystemError, "_OvImport_FixupExtension: module %.200s not loaded", name);
        return nullptr;
    }
    OvObject *dict = OvModule_GetDict(mod);
    if (dict == nullptr)
        return nullptr;
    // A copy is stored because the live dict goes on changing as the program runs, and a later
    // import should start from the state just after init.
    OvObject *copy = OvDict_Copy(dict);
    if (copy == nullptr)
        return nullptr;
    int err = OvDict_SetItemString(extensions, filename, copy);
    // The cache now holds its own reference, so copy stays valid after this release for as long as
    // its entry stays in the cache.
    Ov_DECREF(copy);
    if (err != 0)
        return nullptr;
    return copy;  // borrowed from the cache
}

// Null has two meanings here: not cached, with no exception set, or a failure with one set.
// Callers must check OvErr_Occurred to tell them apart.
OvObject *_OvImport_FindExtension(const char *name, const char *filename)
{
    if (extensions == nullptr)
        return nullptr;
    OvObject *dict = OvDict_GetItemString(extensions, filename);
    if (dict == nullptr)
        return nullptr;
    OvObject *mod = OvImport_AddModule(name);
    if (mod == nullptr)
        return nullptr;
    OvObject *mdict = OvModule_GetDict(mod);
    // The final 1 lets cached values overwrite names already in the module, so an existing module
    // goes back to its state after init.
    if (mdict == nullptr || OvDict_Merge(mdict, dict, 1) != 0)
        return nullptr;
    if (Ov_VerboseFlag)
        OvSys_WriteStderr("import %s # previously loaded (%s)\n", name, filename);
    return mod;
}

// Returns null either with an exception set, when loading or the version check failed, or without
// one, when the object has no such symbol. The caller turns the second case into its own
// ImportError.
dl_funcptr _OvImport_GetDynLoadFunc(const char *shortname, const char *pathname)
{
    char funcname[260];
    snprintf(funcname, sizeof funcname, "init%.200s", shortname);
    char path[1024];
    loader_path(pathname, path, sizeof path);
    // Drops any older loader error, so the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a later call.
    // RTLD_LOCAL keeps one module's symbols from satisfying another's.
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *text = dlerror();
        if (text != nullptr && text[0] != '\0') {
            char message[256];
            snprintf(message, sizeof message, "DLL load failed: %s", text);
            size_t n = strlen(message);
            if (n >= 2 && message[n - 2] == '\r' && message[n - 1] == '\n')
                message[n - 2] = '\0';
            OvErr_SetString(OvExc_ImportError, message);
        } else {
            OvErr_Format(OvExc_ImportError, "DLL load failed with error code %d", 0);
        }
        return nullptr;
    }
    const char *import_name = interpreter_import(handle);
    if (import_name != nullptr) {
        char expected[32];
        // Gives "orvane28.dll" for version 2.8. A module that imports no interpreter library skips
        // this comparison altogether.
        snprintf(expected, sizeof expected, "orvane%d%d.dll", kMajor, kMinor);
        if (strcasecmp(import_name, expected) != 0) {
            OvErr_Format(OvExc_ImportError,
                         "Module use of %.150s conflicts with this version of Orvane.",
                         import_name);
            dlclose(handle);
            return nullptr;
        }
    }
    // The handle stays open on purpose, since the returned function lives in the mapped object.
    return (dl_funcptr)dlsym(handle, funcname);
}

// Returns a new reference, or null with an exception set.
OvObject *_OvImport_LoadDynamicModule(const char *name, const char *pathname, FILE *fp)
{
    OvObject *m = _OvImport_FindExtension(name, pathname);
    if (m != nullptr) {
        Ov_INCREF(m);
        return m;
    }
    if (OvErr_Occurred())
        return nullptr;
    // For "pkg.mod" the short name is "mod", so the function looked up is "initmod".
    const char *lastdot = strrchr(name, '.');
    const char *shortname = lastdot != nullptr ? lastdot + 1 : name;
    dl_funcptr p = _OvImport_GetDynLoadFunc(shortname, pathname);
    if (OvErr_Occurred())
        return nullptr;
    if (p == nullptr) {
        OvErr_Format(OvExc_ImportError, "dynamic module does not define init function (init%.200s)",
                     shortname);
        return nullptr;
    }
    const char *oldcontext = _Ov_PackageContext;
    // Tells the init function the full dotted name, since its own symbol carries only the last
    // part. The old value is put back afterwards because an init function may itself import
    // another extension.
    _Ov_PackageContext = lastdot != nullptr ? name : nullptr;
    p();
    _Ov_PackageContext = oldcontext;
    if (OvErr_Occurred())
        return nullptr;
    // The init function returns nothing, so success is judged by the pending exception and by the
    // module's presence in the modules dict.
    m = OvDict_GetItemString(OvImport_GetModuleDict(), name);
    if (m == nullptr) {
        OvErr_SetString(OvExc_SystemError, "dynamic module not initialized properly");
        return nullptr;
    }
    // Done before the copy is cached, so that __file__ is part of it. A failure here is not fatal
    // and is cleared.
    if (OvModule_AddStringConstant(m, "__file__", pathname) < 0)
        OvErr_Clear();
    if (_OvImport_FixupExtension(name, pathname) == nullptr)
        return nullptr;
    if (Ov_VerboseFlag)
        OvSys_WriteStderr("import %s # dynamically loaded from %s\n", name, pathname);
    Ov_INCREF(m);
    return m;
}

// Returns the open file and sets *ppFileDesc only on success. On failure it returns null and
// raises nothing itself.
FILE *_OvWin_FindRegisteredModule(const char *name, OvImportFileKind **ppFileDesc, char *buf,
                                  Ov_ssize_t bufsize)
{
    static const char keyformat[] = "Software\\Orvane\\OrvaneCore\\%s\\Modules\\%s%s";
    // This first call only measures the key, so that the buffer fits a module name of any length.
    int needed = snprintf(nullptr, 0, keyformat, kVersionString, name, "");
    if (needed < 0)
        return nullptr;
    char *key = (char *)OvMem_Malloc((size_t)needed + 1);
    if (key == nullptr)
        return nullptr;
    snprintf(key, (size_t)needed + 1, keyformat, kVersionString, name, "");
    Ov_long size = bufsize > INT32_MAX ? INT32_MAX : (Ov_long)bufsize;
    Ov_long rc = OvPlat_RegQueryValue(OvPlat_HKEY_CURRENT_USER, key, nullptr, buf, &size);
    if (rc != OvPlat_ERROR_SUCCESS) {
        // The failed query may have changed size, so it is reset before the machine-wide key is
        // tried. A per-user entry therefore wins.
        size = bufsize > INT32_MAX ? INT32_MAX : (Ov_long)bufsize;
        rc = OvPlat_RegQueryValue(OvPlat_HKEY_LOCAL_MACHINE, key, nullptr, buf, &size);
    }
    OvMem_Free(key);
    if (rc != OvPlat_ERROR_SUCCESS)
        return nullptr;
    // The value's byte count includes its NUL.
    OvImportFileKind *fdp = _OvImport_Filetab;
    if (fdp == nullptr)
        return nullptr;
    for (; fdp->suffix != nullptr; ++fdp) {
        Ov_long sufLen = (Ov_long)strlen(fdp->suffix);
        // With "x.dll", size is 6 and a four-character suffix starts at 6 - 4 - 1 = 1, which is
        // ".dll". Requiring sufLen < size keeps that index from going negative.
        if (sufLen < size && strncasecmp(buf + size - sufLen - 1, fdp->suffix, (size_t)sufLen) == 0)
            break;
    }
    if (fdp->suffix == nullptr)
        return nullptr;
    char path[1024];
    size_t i = 0;
    for (; buf[i] != '\0' && i + 1 < sizeof path; ++i)
        path[i] = buf[i] == '\\' ? '/' : buf[i];
    path[i] = '\0';
    // "U" is the interpreter's own mode letter and means nothing to fopen, so such files are
    // opened as "rb".
    FILE *fp = fopen(path, fdp->mode[0] == 'U' ? "rb" : fdp->mode);
    if (fp != nullptr)
        *ppFileDesc = fdp;
    return fp;
}

}  // extern "C"
