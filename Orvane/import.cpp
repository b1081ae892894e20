// The import system: the import lock, dotted-name resolution, the module search, loading by
// kind, compiled files, reloading, the frozen table and the shut-down of modules.
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/core.h"
#include "internal/import.h"
#include "internal/ovrun.h"
#include "internal/warnings.h"
#include "ovthread.h"

OV_SOURCE_FILE("Orvane\\import");

namespace {

constexpr size_t MAXPATHLEN = OvImport_MAXPATHLEN;

// Magic numbers of compiled files: the 16-bit number 62241, then CR LF; one more under -U.
constexpr Ov_long kMagic = (Ov_long)0x0A0DF321;
constexpr Ov_long kUnicodeMagic = (Ov_long)0x0A0DF322;

const OvImportFileKind kExtensionKinds[] = {
    {".ovd", "rb", C_EXTENSION},
    {nullptr, nullptr, SEARCH_ERROR},
};
const OvImportFileKind kStandardKinds[] = {
    {".ov", "U", OV_SOURCE},
    {".ovw", "U", OV_SOURCE},
    {".ovc", "rb", OV_COMPILED},
    {nullptr, nullptr, SEARCH_ERROR},
};

// ---- Host file names ----

// The host form of a path: "\" separates as "/" does.
void host_path(const char *path, char *out, size_t size)
{
    size_t i = 0;
    for (; path[i] != '\0' && i + 1 < size; ++i)
        out[i] = path[i] == '\\' ? '/' : path[i];
    out[i] = '\0';
}

int host_stat(const char *path, struct stat *st)
{
    char h[MAXPATHLEN + 64];
    host_path(path, h, sizeof h);
    return stat(h, st);
}

FILE *host_fopen(const char *path, const char *mode)
{
    char h[MAXPATHLEN + 64];
    host_path(path, h, sizeof h);
    // "U" is text with universal newlines, which the import system reads as binary.
    if (mode[0] == 'U')
        mode = "rb";
    return fopen(h, mode);
}

bool case_ok_from_environment()
{
    return !Ov_IgnoreEnvironmentFlag && getenv("ORVANECASEOK") != nullptr;
}

// With ORVANECASEOK in force, a name that does not exist as given may match an entry of its
// directory in another case; the stored name then replaces the last component of buf.
bool seek_case_insensitive(char *buf)
{
    if (!case_ok_from_environment())
        return false;
    char h[MAXPATHLEN + 64];
    host_path(buf, h, sizeof h);
    char *slash = strrchr(h, '/');
    const char *base = slash != nullptr ? slash + 1 : h;
    char dirbuf[MAXPATHLEN + 64];
    if (slash == nullptr) {
        strcpy(dirbuf, ".");
    } else if (slash == h) {
        strcpy(dirbuf, "/");
    } else {
        memcpy(dirbuf, h, (size_t)(slash - h));
        dirbuf[slash - h] = '\0';
    }
    DIR *d = opendir(dirbuf);
    if (d == nullptr)
        return false;
    bool found = false;
    while (struct dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, base) == 0 && strlen(e->d_name) == strlen(base)) {
            size_t off = (size_t)(base - h);
            memcpy(buf + off, e->d_name, strlen(base));
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// ---- Small helpers ----

inline void verbose(int level, const char *format, const char *a, const char *b = "")
{
    if (Ov_VerboseFlag >= level)
        OvSys_WriteStderr(format, a, b);
}

// A sys attribute, borrowed, or null without an exception.
OvObject *sys_get(const char *name) { return OvSys_GetObject(name); }

OvObject *none_ref()
{
    Ov_INCREF(Ov_None);
    return Ov_None;
}

// The magic number in force.
Ov_long current_magic();

}  // namespace

extern "C" {

OvImportFileKind *_OvImport_Filetab = nullptr;
Ov_long _OvImport_Magic = kMagic;
OvImportFileKind _OvImport_BuiltinDescr = {"", "", C_BUILTIN};
OvImportFileKind _OvImport_FrozenDescr = {"", "", OV_FROZEN};
OvImportFileKind _OvImport_PackageDescr = {"", "", PKG_DIRECTORY};
OvImportFileKind _OvImport_HookDescr = {"", "", IMP_HOOK};

// ---- Start-up and shut-down ----

void _OvImport_Init(void)
{
    size_t countE = 0, countS = 0;
    while (kExtensionKinds[countE].suffix != nullptr)
        ++countE;
    while (kStandardKinds[countS].suffix != nullptr)
        ++countS;
    OvImportFileKind *tab =
        (OvImportFileKind *)OvMem_Malloc((countE + countS + 1) * sizeof(OvImportFileKind));
    if (tab == nullptr)
        Ov_FatalError("Can't initialize import file table.");
    memcpy(tab, kExtensionKinds, countE * sizeof(OvImportFileKind));
    memcpy(tab + countE, kStandardKinds, (countS + 1) * sizeof(OvImportFileKind));
    if (Ov_OptimizeFlag) {
        for (OvImportFileKind *p = tab; p->suffix != nullptr; ++p)
            if (strcmp(p->suffix, ".ovc") == 0)
                p->suffix = ".ovo";
    }
    OvMem_Free(_OvImport_Filetab);
    _OvImport_Filetab = tab;
    _OvImport_Magic = Ov_UnicodeFlag ? kUnicodeMagic : kMagic;
}

}  // extern "C"

namespace {

Ov_long current_magic() { return _OvImport_Magic; }

OvImportFileKind *filetab()
{
    if (_OvImport_Filetab == nullptr)
        _OvImport_Init();
    return _OvImport_Filetab;
}

// ---- The import lock ----

OvThread_type_lock import_lock = nullptr;
Ov_long import_lock_thread = -1;
int import_lock_level = 0;

}  // namespace

extern "C" {

void _OvImport_AcquireLock(void)
{
    Ov_long me = OvThread_get_thread_ident();
    if (me == -1)
        return;
    if (import_lock == nullptr) {
        import_lock = OvThread_allocate_lock();
        if (import_lock == nullptr)
            return;
    }
    if (import_lock_thread == me) {
        import_lock_level++;
        return;
    }
    if (import_lock_thread != -1 || !OvThread_acquire_lock(import_lock, 0)) {
        OvThreadState *tstate = OvEval_SaveThread();
        OvThread_acquire_lock(import_lock, 1);
        OvEval_RestoreThread(tstate);
    }
    import_lock_thread = me;
    import_lock_level = 1;
}

int _OvImport_ReleaseLock(void)
{
    Ov_long me = OvThread_get_thread_ident();
    if (me == -1 || import_lock == nullptr)
        return 0;
    if (import_lock_thread != me)
        return -1;
    import_lock_level--;
    if (import_lock_level == 0) {
        import_lock_thread = -1;
        OvThread_release_lock(import_lock);
    }
    return 1;
}

FILE *_OvImport_OpenFile(const char *path, const char *mode)
{
    return host_fopen(path, mode);
}

int _OvImport_Stat(const char *path, struct stat *st)
{
    return host_stat(path, st);
}

int _OvImport_LockHeld(void)
{
    return import_lock_thread != -1;
}

void _OvImport_ReInitLock(void)
{
    if (import_lock != nullptr) {
        import_lock = OvThread_allocate_lock();
        if (import_lock == nullptr)
            Ov_FatalError("OvImport_ReInitLock failed to create a new lock");
    }
    import_lock_thread = -1;
    import_lock_level = 0;
}

// ---- sys.modules and module bodies ----

OvObject *OvImport_GetModuleDict(void)
{
    OvInterpreterState *interp = OvThreadState_GET()->interp;
    if (interp->modules == nullptr)
        Ov_FatalError("OvImport_GetModuleDict: no module dictionary!");
    return interp->modules;
}

OvObject *OvImport_AddModule(const char *name)
{
    OvObject *modules = OvImport_GetModuleDict();
    OvObject *key = OvString_FromString(name);
    if (key == nullptr)
        return nullptr;
    OvObject *m = _OvDict_GetItemWithError(modules, key);
    if (m != nullptr && OvModule_Check(m)) {
        Ov_DECREF(key);
        return m;
    }
    if (m == nullptr && OvErr_Occurred()) {
        Ov_DECREF(key);
        return nullptr;
    }
    m = OvModule_New(name);
    if (m == nullptr || OvDict_SetItem(modules, key, m) != 0) {
        Ov_XDECREF(m);
        Ov_DECREF(key);
        return nullptr;
    }
    Ov_DECREF(key);
    // sys.modules holds the module now; the caller borrows it from there.
    Ov_DECREF(m);
    return m;
}

}  // extern "C"

namespace {

// Removes a failed module's entry; a failing removal leaves sys.modules inconsistent.
void remove_module(const char *name)
{
    OvObject *modules = OvImport_GetModuleDict();
    if (OvDict_GetItemString(modules, name) == nullptr)
        return;
    if (OvDict_DelItemString(modules, name) < 0)
        Ov_FatalError("import:  deleting existing key in sys.modules failed");
}

OvObject *eval_code(OvCodeObject *co, OvObject *globals, OvObject *locals)
{
    return OvEval_EvalCodeEx28(co, globals, locals, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                               nullptr);
}

}  // namespace

extern "C" {

OvObject *OvImport_ExecCodeModule(const char *name, OvObject *co)
{
    return OvImport_ExecCodeModuleEx(name, co, nullptr);
}

OvObject *OvImport_ExecCodeModuleEx(const char *name, OvObject *co, const char *pathname)
{
    OvObject *modules = OvImport_GetModuleDict();
    OvObject *m = OvImport_AddModule(name);
    if (m == nullptr)
        return nullptr;
    if (!OvCode_Check(co)) {
        OvErr_BadInternalCallHere();
        remove_module(name);
        return nullptr;
    }
    OvObject *d = OvModule_GetDict(m);
    if (OvDict_GetItemString(d, "__builtins__") == nullptr) {
        OvObject *builtins = OvEval_GetBuiltins();
        if (builtins != nullptr && OvDict_SetItemString(d, "__builtins__", builtins) != 0) {
            remove_module(name);
            return nullptr;
        }
    }
    OvObject *v = nullptr;
    if (pathname != nullptr) {
        v = OvString_FromString(pathname);
        if (v == nullptr)
            OvErr_Clear();
    }
    if (v == nullptr) {
        v = ((OvCodeObject *)co)->co_filename;
        Ov_INCREF(v);
    }
    if (OvDict_SetItemString(d, "__file__", v) != 0)
        OvErr_Clear();
    Ov_DECREF(v);

    v = eval_code((OvCodeObject *)co, d, d);
    if (v == nullptr) {
        remove_module(name);
        return nullptr;
    }
    Ov_DECREF(v);
    m = OvDict_GetItemString(modules, name);
    if (m == nullptr) {
        OvErr_Format(OvExc_ImportError, "Loaded module %.200s not found in sys.modules", name);
        return nullptr;
    }
    Ov_INCREF(m);
    return m;
}

Ov_long OvImport_GetMagicNumber(void) { return current_magic(); }

// ---- Compiled files ----

char *_OvImport_CompiledPath(const char *pathname, char *buf)
{
    size_t len = strlen(pathname);
    if (len + 2 > MAXPATHLEN + 1)
        return nullptr;
    // A trailing "w" of ".ovw" is dropped: the cache of foo.ovw is foo.ovc.
    if (len >= 4 && strcmp(pathname + len - 4, ".ovw") == 0)
        len--;
    memcpy(buf, pathname, len);
    buf[len] = Ov_OptimizeFlag ? 'o' : 'c';
    buf[len + 1] = '\0';
    return buf;
}

FILE *_OvImport_CheckCompiled(const char *pathname, Ov_long mtime, const char *cpathname)
{
    FILE *fp = host_fopen(cpathname, "rb");
    if (fp == nullptr)
        return nullptr;
    Ov_long magic = OvMarshal_ReadLongFromFile(fp);
    if (magic != current_magic()) {
        verbose(1, "# %s has bad magic\n", cpathname);
        fclose(fp);
        return nullptr;
    }
    Ov_long ovc_mtime = OvMarshal_ReadLongFromFile(fp);
    if (ovc_mtime != mtime) {
        verbose(1, "# %s has bad mtime\n", cpathname);
        fclose(fp);
        return nullptr;
    }
    verbose(1, "# %s matches %s\n", cpathname, pathname);
    return fp;
}

OvCodeObject *_OvImport_ReadCompiled(const char *cpathname, FILE *fp)
{
    OvObject *co = OvMarshal_ReadLastObjectFromFile(fp);
    if (co == nullptr && OvErr_Occurred())
        return nullptr;
    if (co == nullptr || !OvCode_Check(co)) {
        OvErr_Format(OvExc_ImportError, "Non-code object in %.200s", cpathname);
        Ov_XDECREF(co);
        return nullptr;
    }
    return (OvCodeObject *)co;
}

void _OvImport_WriteCompiled(OvCodeObject *co, const char *cpathname, int mode, Ov_long mtime)
{
    char h[MAXPATHLEN + 64];
    host_path(cpathname, h, sizeof h);
    // Not executable, always writable by its owner.
    mode = (mode & 07777 & ~0x40) | 0x80;
    unlink(h);
    int fd = open(h, O_EXCL | O_CREAT | O_WRONLY | O_TRUNC, (mode_t)mode);
    FILE *fp = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (fp == nullptr) {
        if (fd >= 0)
            close(fd);
        verbose(1, "# can't create %s\n", cpathname);
        return;
    }
    OvMarshal_WriteLongToFile(current_magic(), fp, 2);
    // The time field stays 0 until the body is complete, so a half-written file never
    // matches a source.
    OvMarshal_WriteLongToFile(0, fp, 2);
    OvMarshal_WriteObjectToFile((OvObject *)co, fp, 2);
    if (fflush(fp) != 0 || ferror(fp)) {
        verbose(1, "# can't write %s\n", cpathname);
        fclose(fp);
        unlink(h);
        return;
    }
    fseek(fp, 4L, SEEK_SET);
    OvMarshal_WriteLongToFile(mtime, fp, 2);
    fflush(fp);
    fclose(fp);
    verbose(1, "# wrote %s\n", cpathname);
}

}  // extern "C"

namespace {

bool update_filenames(OvCodeObject *co, OvObject *oldname, OvObject *newname)
{
    int eq = OvObject_RichCompareBool(co->co_filename, oldname, Ov_EQ);
    if (eq < 0)
        return false;
    if (eq == 0)
        return true;
    Ov_INCREF(newname);
    OvObject *old = co->co_filename;
    co->co_filename = newname;
    Ov_DECREF(old);
    OvObject *consts = co->co_consts;
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(consts); ++i) {
        OvObject *c = OvTuple_GET_ITEM(consts, i);
        if (OvCode_Check(c) && !update_filenames((OvCodeObject *)c, oldname, newname))
            return false;
    }
    return true;
}

}  // namespace

extern "C" {

int _OvImport_UpdateCodeFilenames(OvCodeObject *co, const char *newname)
{
    OvObject *newobj = OvString_FromString(newname);
    if (newobj == nullptr)
        return -1;
    int eq = OvObject_RichCompareBool(co->co_filename, newobj, Ov_EQ);
    if (eq != 0) {
        Ov_DECREF(newobj);
        return eq < 0 ? -1 : 0;
    }
    OvObject *oldname = co->co_filename;
    Ov_INCREF(oldname);
    bool ok = update_filenames(co, oldname, newobj);
    Ov_DECREF(oldname);
    Ov_DECREF(newobj);
    return ok ? 1 : -1;
}

}  // extern "C"

namespace {

OvCodeObject *parse_source_module(const char *pathname, FILE *fp)
{
    OvArena *arena = OvArena_New();
    if (arena == nullptr)
        return nullptr;
    OvCompilerFlags flags;
    flags.cf_flags = 0;
    OvCodeObject *co = nullptr;
    constexpr int kFileInput = 257;
    ovast::mod_ty mod =
        OvParser_ASTFromFile(fp, pathname, kFileInput, nullptr, nullptr, &flags, nullptr, arena);
    if (mod != nullptr)
        co = OvAST_Compile(mod, pathname, nullptr, arena);
    OvArena_Free(arena);
    return co;
}

}  // namespace

extern "C" {

OvObject *_OvImport_LoadSource(const char *name, const char *pathname, FILE *fp)
{
    struct stat st;
    if (fstat(fileno(fp), &st) != 0) {
        OvErr_Format(OvExc_RuntimeError, "unable to get file status from '%s'", pathname);
        return nullptr;
    }
    // Seconds since 1970, low 32 bits, as the compiled file keeps them.
    Ov_long mtime = (Ov_long)(uint32_t)(uint64_t)st.st_mtime;
    char *buf = (char *)OvMem_Malloc(MAXPATHLEN + 1);
    if (buf == nullptr) {
        OvErr_NoMemory();
        return nullptr;
    }
    OvObject *m = nullptr;
    OvCodeObject *co = nullptr;
    char *cpathname = _OvImport_CompiledPath(pathname, buf);
    FILE *fpc = cpathname != nullptr ? _OvImport_CheckCompiled(pathname, mtime, cpathname) : nullptr;
    if (fpc != nullptr) {
        co = _OvImport_ReadCompiled(cpathname, fpc);
        fclose(fpc);
        if (co == nullptr)
            goto done;
        if (_OvImport_UpdateCodeFilenames(co, pathname) < 0)
            goto done;
        verbose(1, "import %s # precompiled from %s\n", name, cpathname);
        pathname = cpathname;
    } else {
        co = parse_source_module(pathname, fp);
        if (co == nullptr)
            goto done;
        verbose(1, "import %s # from %s\n", name, pathname);
        if (cpathname != nullptr) {
            OvObject *b = sys_get("dont_write_bytecode");
            int skip = b == nullptr ? 0 : OvObject_IsTrue(b);
            if (skip < 0)
                goto done;
            if (!skip)
                _OvImport_WriteCompiled(co, cpathname, (int)st.st_mode, mtime);
        }
    }
    m = OvImport_ExecCodeModuleEx(name, (OvObject *)co, pathname);
done:
    Ov_XDECREF(co);
    OvMem_Free(buf);
    return m;
}

OvObject *_OvImport_LoadCompiled(const char *name, const char *cpathname, FILE *fp)
{
    Ov_long magic = fp != nullptr ? OvMarshal_ReadLongFromFile(fp) : -1;
    if (magic != current_magic()) {
        OvErr_Format(OvExc_ImportError, "Bad magic number in %.200s", cpathname);
        return nullptr;
    }
    (void)OvMarshal_ReadLongFromFile(fp);  // the time is not checked without a source
    OvCodeObject *co = _OvImport_ReadCompiled(cpathname, fp);
    if (co == nullptr)
        return nullptr;
    verbose(1, "import %s # precompiled from %s\n", name, cpathname);
    OvObject *m = OvImport_ExecCodeModuleEx(name, (OvObject *)co, cpathname);
    Ov_DECREF(co);
    return m;
}

// ---- The built-in and frozen tables ----

const OvFrozenEntry *_OvImport_FindFrozen(const char *name)
{
    if (name == nullptr || OvImport_FrozenModules == nullptr)
        return nullptr;
    for (const OvFrozenEntry *p = OvImport_FrozenModules; p->name != nullptr; ++p)
        if (strcmp(p->name, name) == 0)
            return p;
    return nullptr;
}

int _OvImport_InitBuiltin(const char *name)
{
    if (_OvImport_FindExtension(name, name) != nullptr)
        return 1;
    for (OvInittabEntry *p = OvImport_Inittab; p->name != nullptr; ++p) {
        if (strcmp(name, p->name) != 0)
            continue;
        if (p->initfunc == nullptr) {
            OvErr_Format(OvExc_ImportError, "Cannot re-init internal module %.200s", name);
            return -1;
        }
        verbose(1, "import %s # builtin\n", name);
        p->initfunc();
        if (OvErr_Occurred())
            return -1;
        if (_OvImport_FixupExtension(name, name) == nullptr)
            return -1;
        return 1;
    }
    return 0;
}

int OvImport_ImportFrozenModule(const char *name)
{
    const OvFrozenEntry *p = _OvImport_FindFrozen(name);
    if (p == nullptr)
        return 0;
    if (p->code == nullptr) {
        OvErr_Format(OvExc_ImportError, "Excluded frozen object named %.200s", name);
        return -1;
    }
    int size = p->size;
    bool ispackage = size < 0;
    if (ispackage)
        size = -size;
    verbose(1, "import %s # frozen%s\n", name, ispackage ? " package" : "");
    OvObject *co = OvMarshal_ReadObjectFromString((const char *)p->code, size);
    if (co == nullptr) {
        if (!OvErr_Occurred())
            OvErr_Format(OvExc_TypeError, "frozen object %.200s is not a code object", name);
        return -1;
    }
    if (!OvCode_Check(co)) {
        OvErr_Format(OvExc_TypeError, "frozen object %.200s is not a code object", name);
        Ov_DECREF(co);
        return -1;
    }
    if (ispackage) {
        OvObject *m = OvImport_AddModule(name);
        if (m == nullptr) {
            Ov_DECREF(co);
            return -1;
        }
        // A str __path__ routes the package's submodule searches to the frozen table.
        OvObject *s = OvString_InternFromString(name);
        int err = s == nullptr ? -1 : OvDict_SetItemString(OvModule_GetDict(m), "__path__", s);
        Ov_XDECREF(s);
        if (err != 0) {
            Ov_DECREF(co);
            return -1;
        }
    }
    OvObject *m = OvImport_ExecCodeModuleEx(name, co, "<frozen>");
    Ov_DECREF(co);
    if (m == nullptr)
        return -1;
    Ov_DECREF(m);
    return 1;
}

int OvImport_ExtendInittab(OvInittabEntry *newtab)
{
    static OvInittabEntry *our_copy = nullptr;
    size_t n = 0, i = 0;
    while (newtab[n].name != nullptr)
        ++n;
    if (n == 0)
        return 0;
    while (OvImport_Inittab[i].name != nullptr)
        ++i;
    size_t total;
    if (__builtin_add_overflow(i, n + 1, &total) ||
        __builtin_mul_overflow(total, sizeof(OvInittabEntry), &total))
        return -1;
    OvInittabEntry *p;
    if (our_copy == OvImport_Inittab) {
        p = (OvInittabEntry *)OvMem_Realloc(our_copy, total);
    } else {
        p = (OvInittabEntry *)OvMem_Malloc(total);
        if (p != nullptr)
            memcpy(p, OvImport_Inittab, i * sizeof(OvInittabEntry));
    }
    if (p == nullptr)
        return -1;
    memcpy(p + i, newtab, (n + 1) * sizeof(OvInittabEntry));
    our_copy = p;
    OvImport_Inittab = p;
    return 0;
}

int OvImport_AppendInittab(const char *name, void (*initfunc)(void))
{
    OvInittabEntry newtab[2];
    newtab[0].name = name;
    newtab[0].initfunc = initfunc;
    newtab[1].name = nullptr;
    newtab[1].initfunc = nullptr;
    return OvImport_ExtendInittab(newtab);
}

// ---- Finding modules ----

int _OvImport_CaseOk(char *buf, Ov_ssize_t len, Ov_ssize_t namelen, const char *name)
{
    if (case_ok_from_environment())
        return 1;
    // The stored name of the entry: on this host the name that opened is the name stored.
    char h[MAXPATHLEN + 64];
    host_path(buf, h, sizeof h);
    struct stat st;
    if (stat(h, &st) != 0) {
        OvErr_Format(OvExc_NameError, "Can't find file for module %.100s\n(filename %.300s)",
                     name, buf);
        return 0;
    }
    if (len < namelen)
        return 0;
    return strncmp(buf + len - namelen, name, (size_t)namelen) == 0;
}

int _OvImport_FindInitModule(char *buf)
{
    size_t save_len = strlen(buf);
    if (save_len + 13 >= MAXPATHLEN)
        return 0;
    char *p = buf + save_len;
    *p++ = '\\';
    strcpy(p, "__init__.ov");
    size_t i = save_len + 9;  // just past "__init__"
    struct stat st;
    int found = 0;
    if (host_stat(buf, &st) == 0 ||
        (seek_case_insensitive(buf) && host_stat(buf, &st) == 0)) {
        if (_OvImport_CaseOk(buf, (Ov_ssize_t)i, 8, "__init__"))
            found = 1;
        else
            OvErr_Clear();
    }
    if (!found) {
        strcat(buf, Ov_OptimizeFlag ? "o" : "c");
        if (host_stat(buf, &st) == 0 ||
            (seek_case_insensitive(buf) && host_stat(buf, &st) == 0)) {
            if (_OvImport_CaseOk(buf, (Ov_ssize_t)i, 8, "__init__"))
                found = 1;
            else
                OvErr_Clear();
        }
    }
    buf[save_len] = '\0';
    return found;
}

}  // extern "C"

namespace {

// The importer of one path entry, computed once and kept in the cache (also None).
OvObject *get_path_importer(OvObject *cache, OvObject *hooks, OvObject *p)
{
    OvObject *importer = OvDict_GetItem(cache, p);
    if (importer != nullptr) {
        Ov_INCREF(importer);
        return importer;
    }
    // None first, so that a hook that imports does not come back here for the same entry.
    if (OvDict_SetItem(cache, p, Ov_None) != 0)
        return nullptr;
    Ov_ssize_t nhooks = OvList_Size(hooks);
    if (nhooks < 0)
        return nullptr;
    for (Ov_ssize_t j = 0; j < nhooks; ++j) {
        OvObject *hook = OvList_GetItem(hooks, j);
        if (hook == nullptr)
            return nullptr;
        importer = OvObject_CallFunctionObjArgs(hook, p, nullptr);
        if (importer != nullptr)
            break;
        if (!OvErr_ExceptionMatches(OvExc_ImportError))
            return nullptr;
        OvErr_Clear();
    }
    if (importer == nullptr) {
        importer = OvObject_CallFunctionObjArgs((OvObject *)&OvNullImporter_Type, p, nullptr);
        if (importer == nullptr) {
            if (OvErr_ExceptionMatches(OvExc_ImportError)) {
                OvErr_Clear();
                return none_ref();
            }
            return nullptr;
        }
    }
    if (OvDict_SetItem(cache, p, importer) != 0) {
        Ov_DECREF(importer);
        return nullptr;
    }
    return importer;
}

// Opens the file in buf, also in another case when ORVANECASEOK allows it.
FILE *open_candidate(char *buf, const char *mode)
{
    FILE *fp = host_fopen(buf, mode);
    if (fp == nullptr && seek_case_insensitive(buf))
        fp = host_fopen(buf, mode);
    return fp;
}

bool is_directory(char *buf)
{
    struct stat st;
    if (host_stat(buf, &st) == 0)
        return S_ISDIR(st.st_mode);
    return seek_case_insensitive(buf) && host_stat(buf, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" {

OvImportFileKind *_OvImport_Find(const char *fullname, const char *subname, OvObject *path,
                                 char *buf, size_t buflen, FILE **p_fp, OvObject **p_loader)
{
    size_t namelen = strlen(subname);
    if (namelen > MAXPATHLEN) {
        OvErr_SetString(OvExc_OverflowError, "module name is too long");
        return nullptr;
    }
    char name[MAXPATHLEN + 1];
    strcpy(name, subname);
    *p_fp = nullptr;
    filetab();

    // sys.meta_path finders.
    if (p_loader != nullptr) {
        OvObject *meta_path = sys_get("meta_path");
        if (meta_path == nullptr || !OvList_Check(meta_path)) {
            OvErr_SetString(OvExc_RuntimeError, "sys.meta_path must be a list of import hooks");
            return nullptr;
        }
        Ov_INCREF(meta_path);
        for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(meta_path); ++i) {
            OvObject *hook = OvList_GET_ITEM(meta_path, i);
            OvObject *loader = OvObject_CallMethod(hook, "find_module", "sO", fullname,
                                                   path != nullptr ? path : Ov_None);
            if (loader == nullptr) {
                Ov_DECREF(meta_path);
                return nullptr;
            }
            if (loader != Ov_None) {
                *p_loader = loader;
                Ov_DECREF(meta_path);
                return &_OvImport_HookDescr;
            }
            Ov_DECREF(loader);
        }
        Ov_DECREF(meta_path);
    }

    // A str path is a frozen package's __path__.
    if (path != nullptr && OvString_Check(path)) {
        if ((size_t)OvString_GET_SIZE(path) + 1 + namelen >= buflen) {
            OvErr_SetString(OvExc_ImportError, "full frozen module name too long");
            return nullptr;
        }
        strcpy(buf, OvString_AS_STRING(path));
        strcat(buf, ".");
        strcat(buf, name);
        strcpy(name, buf);
        if (_OvImport_FindFrozen(name) != nullptr)
            return &_OvImport_FrozenDescr;
        OvErr_Format(OvExc_ImportError, "No frozen submodule named %.200s", name);
        return nullptr;
    }

    if (path == nullptr) {
        for (OvInittabEntry *p = OvImport_Inittab; p->name != nullptr; ++p) {
            if (strcmp(name, p->name) == 0) {
                strcpy(buf, name);
                return &_OvImport_BuiltinDescr;
            }
        }
        if (_OvImport_FindFrozen(name) != nullptr) {
            strcpy(buf, name);
            return &_OvImport_FrozenDescr;
        }
        OvImportFileKind *fdp = nullptr;
        FILE *fp = _OvWin_FindRegisteredModule(name, &fdp, buf, (Ov_ssize_t)buflen);
        if (fp != nullptr) {
            *p_fp = fp;
            return fdp;
        }
        path = sys_get("path");
    }

    if (path == nullptr || !OvList_Check(path)) {
        OvErr_SetString(OvExc_RuntimeError, "sys.path must be a list of directory names");
        return nullptr;
    }
    OvObject *path_hooks = sys_get("path_hooks");
    if (path_hooks == nullptr || !OvList_Check(path_hooks)) {
        OvErr_SetString(OvExc_RuntimeError, "sys.path_hooks must be a list of import hooks");
        return nullptr;
    }
    OvObject *path_importer_cache = sys_get("path_importer_cache");
    if (path_importer_cache == nullptr || !OvDict_Check(path_importer_cache)) {
        OvErr_SetString(OvExc_RuntimeError, "sys.path_importer_cache must be a dict");
        return nullptr;
    }

    Ov_INCREF(path);
    OvImportFileKind *result = nullptr;
    Ov_ssize_t npath = OvList_Size(path);
    for (Ov_ssize_t i = 0; i < npath && i < OvList_GET_SIZE(path); ++i) {
        OvObject *v = OvList_GET_ITEM(path, i);
        Ov_INCREF(v);
        OvObject *origv = v;
        if (OvUnicode_Check(v)) {
            OvObject *copy = OvUnicode_Encode(OvUnicode_AS_UNICODE(v), OvUnicode_GET_SIZE(v),
                                              Ov_FileSystemDefaultEncoding, nullptr);
            Ov_DECREF(v);
            if (copy == nullptr) {
                Ov_DECREF(path);
                return nullptr;
            }
            v = copy;
        }
        (void)origv;
        if (!OvString_Check(v)) {
            Ov_DECREF(v);
            continue;
        }
        size_t len = (size_t)OvString_GET_SIZE(v);
        if (len + namelen + 14 >= buflen || strlen(OvString_AS_STRING(v)) != len) {
            Ov_DECREF(v);
            continue;
        }
        strcpy(buf, OvString_AS_STRING(v));

        if (p_loader != nullptr) {
            OvObject *importer = get_path_importer(path_importer_cache, path_hooks, v);
            if (importer == nullptr) {
                Ov_DECREF(v);
                Ov_DECREF(path);
                return nullptr;
            }
            if (importer != Ov_None) {
                OvObject *loader = OvObject_CallMethod(importer, "find_module", "s", fullname);
                Ov_DECREF(importer);
                if (loader == nullptr) {
                    Ov_DECREF(v);
                    Ov_DECREF(path);
                    return nullptr;
                }
                if (loader != Ov_None) {
                    *p_loader = loader;
                    Ov_DECREF(v);
                    Ov_DECREF(path);
                    return &_OvImport_HookDescr;
                }
                Ov_DECREF(loader);
                Ov_DECREF(v);
                continue;
            }
            Ov_DECREF(importer);
        }
        Ov_DECREF(v);

        // Search the directory: a package, then each suffix of the file-kind table.
        if (len > 0 && buf[len - 1] != '\\' && buf[len - 1] != '/')
            buf[len++] = '\\';
        strcpy(buf + len, name);
        len += namelen;

        if (is_directory(buf)) {
            if (_OvImport_CaseOk(buf, (Ov_ssize_t)len, (Ov_ssize_t)namelen, name)) {
                if (_OvImport_FindInitModule(buf)) {
                    Ov_DECREF(path);
                    return &_OvImport_PackageDescr;
                }
                char warnstr[MAXPATHLEN + 80];
                snprintf(warnstr, sizeof warnstr,
                         "Not importing directory '%.*s': missing __init__.ov",
                         (int)MAXPATHLEN, buf);
                if (OvErr_WarnEx(OvExc_ImportWarning, warnstr, 1) != 0) {
                    Ov_DECREF(path);
                    return nullptr;
                }
            } else if (OvErr_Occurred()) {
                Ov_DECREF(path);
                return nullptr;
            }
        }
        FILE *fp = nullptr;
        OvImportFileKind *fdp;
        for (fdp = filetab(); fdp->suffix != nullptr; ++fdp) {
            strcpy(buf + len, fdp->suffix);
            verbose(2, "# trying %s\n", buf);
            fp = open_candidate(buf, fdp->mode);
            if (fp == nullptr)
                continue;
            if (_OvImport_CaseOk(buf, (Ov_ssize_t)len, (Ov_ssize_t)namelen, name))
                break;
            fclose(fp);
            fp = nullptr;
            if (OvErr_Occurred()) {
                Ov_DECREF(path);
                return nullptr;
            }
        }
        if (fp != nullptr) {
            *p_fp = fp;
            result = fdp;
            break;
        }
    }
    Ov_DECREF(path);
    if (result == nullptr)
        OvErr_Format(OvExc_ImportError, "No module named %.200s", name);
    return result;
}

OvImportFileKind *_OvImport_FindModule(const char *name, OvObject *path, char *buf,
                                       size_t buflen, FILE **p_fp, OvObject **p_loader)
{
    return _OvImport_Find(name, name, path, buf, buflen, p_fp, p_loader);
}

int _OvImport_IsScript(OvImportFileKind *fd)
{
    return fd->type == OV_SOURCE || fd->type == OV_COMPILED;
}

OvObject *OvImport_GetImporter(OvObject *path)
{
    OvObject *cache = sys_get("path_importer_cache");
    OvObject *hooks = sys_get("path_hooks");
    if (cache == nullptr || hooks == nullptr || !OvDict_Check(cache) || !OvList_Check(hooks))
        return nullptr;
    return get_path_importer(cache, hooks, path);
}

// ---- Loading ----

OvObject *_OvImport_LoadPackage(const char *name, const char *pathname)
{
    OvObject *m = OvImport_AddModule(name);
    if (m == nullptr)
        return nullptr;
    verbose(1, "import %s # directory %s\n", name, pathname);
    OvObject *d = OvModule_GetDict(m);
    OvObject *file = OvString_FromString(pathname);
    OvObject *path = file != nullptr ? Ov_BuildValue("[O]", file) : nullptr;
    if (path == nullptr || OvDict_SetItemString(d, "__file__", file) < 0 ||
        OvDict_SetItemString(d, "__path__", path) < 0) {
        Ov_XDECREF(file);
        Ov_XDECREF(path);
        return nullptr;
    }
    Ov_DECREF(file);
    char buf[MAXPATHLEN + 1];
    FILE *fp = nullptr;
    OvImportFileKind *fdp = _OvImport_Find(name, "__init__", path, buf, sizeof buf, &fp, nullptr);
    Ov_DECREF(path);
    if (fdp == nullptr) {
        if (OvErr_ExceptionMatches(OvExc_ImportError)) {
            OvErr_Clear();
            Ov_INCREF(m);
            return m;
        }
        return nullptr;
    }
    m = _OvImport_LoadModule(name, fp, buf, fdp->type, nullptr);
    if (fp != nullptr)
        fclose(fp);
    return m;
}

OvObject *_OvImport_LoadModule(const char *name, FILE *fp, const char *pathname, int type,
                               OvObject *loader)
{
    if ((type == OV_SOURCE || type == OV_COMPILED) && fp == nullptr) {
        OvErr_Format(OvExc_ValueError, "file object required for import (type code %d)", type);
        return nullptr;
    }
    switch (type) {
    case OV_SOURCE:
        return _OvImport_LoadSource(name, pathname, fp);
    case OV_COMPILED:
        return _OvImport_LoadCompiled(name, pathname, fp);
    case C_EXTENSION:
        return _OvImport_LoadDynamicModule(name, pathname, fp);
    case PKG_DIRECTORY:
        return _OvImport_LoadPackage(name, pathname);
    case C_BUILTIN:
    case OV_FROZEN: {
        if (pathname != nullptr && pathname[0] != '\0')
            name = pathname;
        int err = type == C_BUILTIN ? _OvImport_InitBuiltin(name) : OvImport_ImportFrozenModule(name);
        if (err < 0)
            return nullptr;
        const char *what = type == C_BUILTIN ? "builtin" : "frozen";
        if (err == 0) {
            OvErr_Format(OvExc_ImportError, "Purported %s module %.200s not found", what, name);
            return nullptr;
        }
        OvObject *m = OvDict_GetItemString(OvImport_GetModuleDict(), name);
        if (m == nullptr) {
            OvErr_Format(OvExc_ImportError, "%s module %.200s not properly initialized", what, name);
            return nullptr;
        }
        Ov_INCREF(m);
        return m;
    }
    case IMP_HOOK:
        if (loader == nullptr) {
            OvErr_SetString(OvExc_ImportError, "import hook without loader");
            return nullptr;
        }
        return OvObject_CallMethod(loader, "load_module", "s", name);
    default:
        OvErr_Format(OvExc_ImportError, "Don't know how to import %.200s (type code %d)", name, type);
        return nullptr;
    }
}

// ---- Dotted names ----

OvObject *_OvImport_GetParent(OvObject *globals, char *buf, Ov_ssize_t *p_buflen, int level)
{
    *p_buflen = 0;
    buf[0] = '\0';
    if (globals == nullptr || !OvDict_Check(globals) || level == 0)
        return Ov_None;
    int orig_level = level;
    OvObject *pkgname = OvDict_GetItemString(globals, "__package__");
    if (pkgname != nullptr && pkgname != Ov_None) {
        if (!OvString_Check(pkgname)) {
            OvErr_SetString(OvExc_ValueError, "__package__ set to non-string");
            return nullptr;
        }
        Ov_ssize_t len = OvString_GET_SIZE(pkgname);
        if (len == 0) {
            if (level > 0) {
                OvErr_SetString(OvExc_ValueError, "Attempted relative import in non-package");
                return nullptr;
            }
            return Ov_None;
        }
        if (len > (Ov_ssize_t)MAXPATHLEN) {
            OvErr_SetString(OvExc_ValueError, "Package name too long");
            return nullptr;
        }
        strcpy(buf, OvString_AS_STRING(pkgname));
    } else {
        OvObject *modname = OvDict_GetItemString(globals, "__name__");
        if (modname == nullptr || !OvString_Check(modname))
            return Ov_None;
        OvObject *modpath = OvDict_GetItemString(globals, "__path__");
        if (modpath != nullptr) {
            // The module is a package itself.
            if (OvString_GET_SIZE(modname) > (Ov_ssize_t)MAXPATHLEN) {
                OvErr_SetString(OvExc_ValueError, "Module name too long");
                return nullptr;
            }
            strcpy(buf, OvString_AS_STRING(modname));
            if (OvDict_SetItemString(globals, "__package__", modname) != 0) {
                OvErr_SetString(OvExc_ValueError, "Could not set __package__");
                return nullptr;
            }
        } else {
            const char *start = OvString_AS_STRING(modname);
            const char *lastdot = strrchr(start, '.');
            if (lastdot == nullptr && level > 0) {
                OvErr_SetString(OvExc_ValueError, "Attempted relative import in non-package");
                return nullptr;
            }
            if (lastdot == nullptr) {
                if (OvDict_SetItemString(globals, "__package__", Ov_None) != 0) {
                    OvErr_SetString(OvExc_ValueError, "Could not set __package__");
                    return nullptr;
                }
                return Ov_None;
            }
            size_t len = (size_t)(lastdot - start);
            if (len >= MAXPATHLEN) {
                OvErr_SetString(OvExc_ValueError, "Module name too long");
                return nullptr;
            }
            memcpy(buf, start, len);
            buf[len] = '\0';
            OvObject *pkg = OvString_FromString(buf);
            int err = pkg == nullptr ? -1 : OvDict_SetItemString(globals, "__package__", pkg);
            Ov_XDECREF(pkg);
            if (err != 0) {
                OvErr_SetString(OvExc_ValueError, "Could not set __package__");
                return nullptr;
            }
        }
    }
    while (--level > 0) {
        char *dot = strrchr(buf, '.');
        if (dot == nullptr) {
            OvErr_SetString(OvExc_ValueError, "Attempted relative import beyond toplevel package");
            return nullptr;
        }
        *dot = '\0';
    }
    *p_buflen = (Ov_ssize_t)strlen(buf);
    OvObject *parent = OvDict_GetItemString(OvImport_GetModuleDict(), buf);
    if (parent == nullptr) {
        if (orig_level < 1) {
            char text[MAXPATHLEN + 100];
            snprintf(text, sizeof text,
                     "Parent module '%.200s' not found while handling absolute import", buf);
            if (OvErr_WarnEx(OvExc_RuntimeWarning, text, 1) != 0)
                return nullptr;
            *p_buflen = 0;
            buf[0] = '\0';
            return Ov_None;
        }
        OvErr_Format(OvExc_SystemError,
                     "Parent module '%.200s' not loaded, cannot perform relative import", buf);
        return nullptr;
    }
    return parent;
}

}  // extern "C"

namespace {

// Binds a freshly imported submodule as an attribute of its parent. A failed load whose
// module is still in sys.modules is bound too (the failure itself stands).
bool add_submodule(OvObject *mod, OvObject *submod, const char *fullname, const char *subname,
                   OvObject *modules)
{
    if (mod == Ov_None)
        return true;
    if (submod == nullptr) {
        submod = OvDict_GetItemString(modules, fullname);
        if (submod == nullptr)
            return true;
    }
    if (OvModule_Check(mod)) {
        // Stored in the dict directly: a module's own __setattr__ is not run.
        OvObject *dict = OvModule_GetDict(mod);
        return dict != nullptr && OvDict_SetItemString(dict, subname, submod) >= 0;
    }
    return OvObject_SetAttrString(mod, subname, submod) >= 0;
}

OvObject *import_submodule(OvObject *mod, const char *subname, const char *fullname)
{
    OvObject *modules = OvImport_GetModuleDict();
    OvObject *m = OvDict_GetItemString(modules, fullname);
    if (m != nullptr) {
        Ov_INCREF(m);
        return m;
    }
    OvObject *path = nullptr;
    if (mod != Ov_None) {
        path = OvObject_GetAttrString(mod, "__path__");
        if (path == nullptr) {
            OvErr_Clear();
            return none_ref();
        }
    }
    char buf[MAXPATHLEN + 1];
    buf[0] = '\0';
    FILE *fp = nullptr;
    OvObject *loader = nullptr;
    OvImportFileKind *fdp = _OvImport_Find(fullname, subname, path, buf, sizeof buf, &fp, &loader);
    Ov_XDECREF(path);
    if (fdp == nullptr) {
        if (!OvErr_ExceptionMatches(OvExc_ImportError))
            return nullptr;
        OvErr_Clear();
        return none_ref();
    }
    m = _OvImport_LoadModule(fullname, fp, buf, fdp->type, loader);
    Ov_XDECREF(loader);
    if (fp != nullptr)
        fclose(fp);
    if (!add_submodule(mod, m, fullname, subname, modules))
        Ov_CLEAR(m);
    return m;
}

// Records that a relative name is really absolute: sys.modules[name] = None.
bool mark_miss(const char *name)
{
    return OvDict_SetItemString(OvImport_GetModuleDict(), name, Ov_None) == 0;
}

OvObject *load_next(OvObject *mod, OvObject *altmod, const char **p_name, char *buf,
                    Ov_ssize_t *p_buflen)
{
    const char *name = *p_name;
    if (name[0] == '\0') {
        // The name is used up: the result is the module so far.
        *p_name = nullptr;
        Ov_INCREF(mod);
        return mod;
    }
    const char *dot = strchr(name, '.');
    size_t len;
    if (dot == nullptr) {
        *p_name = nullptr;
        len = strlen(name);
    } else {
        *p_name = dot + 1;
        len = (size_t)(dot - name);
    }
    if (len == 0) {
        OvErr_SetString(OvExc_ValueError, "Empty module name");
        return nullptr;
    }
    char *p = buf + *p_buflen;
    if (p != buf)
        *p++ = '.';
    if ((size_t)(p - buf) + len >= MAXPATHLEN) {
        OvErr_SetString(OvExc_ValueError, "Module name too long");
        return nullptr;
    }
    memcpy(p, name, len);
    p[len] = '\0';
    *p_buflen = (Ov_ssize_t)(p - buf) + (Ov_ssize_t)len;

    OvObject *result = import_submodule(mod, p, buf);
    if (result == Ov_None && altmod != mod) {
        Ov_DECREF(result);
        // Retry as an absolute name.
        result = import_submodule(altmod, p, p);
        if (result != nullptr && result != Ov_None) {
            if (!mark_miss(buf)) {
                Ov_DECREF(result);
                return nullptr;
            }
            memmove(buf, name, len);
            buf[len] = '\0';
            *p_buflen = (Ov_ssize_t)len;
        }
    }
    if (result == nullptr)
        return nullptr;
    if (result == Ov_None) {
        Ov_DECREF(result);
        OvErr_Format(OvExc_ImportError, "No module named %.200s", name);
        return nullptr;
    }
    return result;
}

bool ensure_fromlist(OvObject *mod, OvObject *fromlist, char *buf, Ov_ssize_t buflen, bool recursive)
{
    if (!OvObject_HasAttrString(mod, "__path__"))
        return true;
    for (Ov_ssize_t i = 0;; ++i) {
        OvObject *item = OvSequence_GetItem(fromlist, i);
        if (item == nullptr) {
            if (OvErr_ExceptionMatches(OvExc_IndexError)) {
                OvErr_Clear();
                return true;
            }
            return false;
        }
        if (!OvString_Check(item)) {
            OvErr_Format(OvExc_TypeError, "Item in ``from list'' must be str, not %.200s",
                         Ov_TYPE(item)->tp_name);
            Ov_DECREF(item);
            return false;
        }
        if (OvString_AS_STRING(item)[0] == '*') {
            Ov_DECREF(item);
            // __all__ is consulted once, not from inside itself.
            if (!recursive) {
                OvObject *all = OvObject_GetAttrString(mod, "__all__");
                if (all == nullptr) {
                    OvErr_Clear();
                } else {
                    bool ok = ensure_fromlist(mod, all, buf, buflen, true);
                    Ov_DECREF(all);
                    if (!ok)
                        return false;
                }
            }
            continue;
        }
        int hasit = OvObject_HasAttr(mod, item);
        if (!hasit) {
            const char *subname = OvString_AS_STRING(item);
            if ((size_t)buflen + strlen(subname) >= MAXPATHLEN) {
                OvErr_SetString(OvExc_ValueError, "Module name too long");
                Ov_DECREF(item);
                return false;
            }
            char *p = buf + buflen;
            *p++ = '.';
            strcpy(p, subname);
            OvObject *submod = import_submodule(mod, subname, buf);
            buf[buflen] = '\0';
            Ov_XDECREF(submod);
            if (submod == nullptr) {
                Ov_DECREF(item);
                return false;
            }
        }
        Ov_DECREF(item);
    }
}

}  // namespace

extern "C" {

OvObject *_OvImport_ImportModuleLocked(const char *name, OvObject *globals, OvObject *fromlist,
                                       int level)
{
    if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr) {
        OvErr_SetString(OvExc_ImportError, "Import by filename is not supported.");
        return nullptr;
    }
    char buf[MAXPATHLEN + 1];
    Ov_ssize_t buflen = 0;
    OvObject *parent = _OvImport_GetParent(globals, buf, &buflen, level);
    if (parent == nullptr)
        return nullptr;
    const char *cursor = name;
    OvObject *head = load_next(parent, level < 0 ? Ov_None : parent, &cursor, buf, &buflen);
    if (head == nullptr)
        return nullptr;
    OvObject *tail = head;
    Ov_INCREF(tail);
    while (cursor != nullptr) {
        OvObject *next = load_next(tail, tail, &cursor, buf, &buflen);
        Ov_DECREF(tail);
        if (next == nullptr) {
            Ov_DECREF(head);
            return nullptr;
        }
        tail = next;
    }
    if (tail == Ov_None) {
        // An empty name, through both steps.
        Ov_DECREF(tail);
        Ov_DECREF(head);
        OvErr_SetString(OvExc_ValueError, "Empty module name");
        return nullptr;
    }
    if (fromlist != nullptr) {
        int t = fromlist == Ov_None ? 0 : OvObject_IsTrue(fromlist);
        if (t < 0) {
            Ov_DECREF(tail);
            Ov_DECREF(head);
            return nullptr;
        }
        if (t == 0)
            fromlist = nullptr;
    }
    if (fromlist == nullptr) {
        Ov_DECREF(tail);
        return head;
    }
    Ov_DECREF(head);
    if (!ensure_fromlist(tail, fromlist, buf, buflen, false)) {
        Ov_DECREF(tail);
        return nullptr;
    }
    return tail;
}

OvObject *OvImport_ImportModuleLevel(const char *name, OvObject *globals, OvObject *locals,
                                     OvObject *fromlist, int level)
{
    _OvImport_AcquireLock();
    OvObject *result = _OvImport_ImportModuleLocked(name, globals, fromlist, level);
    if (_OvImport_ReleaseLock() < 0) {
        Ov_XDECREF(result);
        OvErr_SetString(OvExc_RuntimeError, "not holding the import lock");
        return nullptr;
    }
    return result;
}

OvObject *OvImport_Import(OvObject *module_name)
{
    static OvObject *silly_list = nullptr;
    static OvObject *builtins_str = nullptr;
    static OvObject *import_str = nullptr;
    if (silly_list == nullptr) {
        import_str = OvString_InternFromString("__import__");
        if (import_str == nullptr)
            return nullptr;
        builtins_str = OvString_InternFromString("__builtins__");
        if (builtins_str == nullptr)
            return nullptr;
        silly_list = Ov_BuildValue("[s]", "__doc__");
        if (silly_list == nullptr)
            return nullptr;
    }
    OvObject *globals = OvEval_GetGlobals();
    OvObject *builtins;
    if (globals != nullptr) {
        Ov_INCREF(globals);
        builtins = OvObject_GetItem(globals, builtins_str);
        if (builtins == nullptr) {
            Ov_DECREF(globals);
            return nullptr;
        }
    } else {
        builtins = OvImport_ImportModuleLevel("__builtin__", nullptr, nullptr, nullptr, 0);
        if (builtins == nullptr)
            return nullptr;
        globals = Ov_BuildValue("{OO}", builtins_str, builtins);
        if (globals == nullptr) {
            Ov_DECREF(builtins);
            return nullptr;
        }
    }
    OvObject *import = OvDict_Check(builtins) ? OvObject_GetItem(builtins, import_str)
                                              : OvObject_GetAttr(builtins, import_str);
    OvObject *r = nullptr;
    if (import != nullptr)
        r = OvObject_CallFunction(import, "OOOOi", module_name, globals, globals, silly_list, 0);
    Ov_XDECREF(import);
    Ov_DECREF(builtins);
    Ov_DECREF(globals);
    return r;
}

OvObject *OvImport_ImportModule(const char *name)
{
    OvObject *pname = OvString_FromString(name);
    if (pname == nullptr)
        return nullptr;
    OvObject *result = OvImport_Import(pname);
    Ov_DECREF(pname);
    return result;
}

OvObject *OvImport_ImportModuleNoBlock(const char *name)
{
    OvObject *modules = OvImport_GetModuleDict();
    OvObject *result = OvDict_GetItemString(modules, name);
    if (result != nullptr) {
        Ov_INCREF(result);
        return result;
    }
    OvErr_Clear();
    Ov_long me = OvThread_get_thread_ident();
    if (import_lock_thread == -1 || import_lock_thread == me)
        return OvImport_ImportModule(name);
    OvErr_Format(OvExc_ImportError,
                 "Failed to import %.200s because the import lockis held by another thread.", name);
    return nullptr;
}

OvObject *OvImport_ReloadModule(OvObject *m)
{
    OvInterpreterState *interp = OvThreadState_GET()->interp;
    OvObject *modules_reloading = interp->modules_reloading;
    if (modules_reloading == nullptr)
        Ov_FatalError("OvImport_ReloadModule: no modules_reloading dictionary!");
    OvObject *modules = OvImport_GetModuleDict();
    if (m == nullptr || !OvModule_Check(m)) {
        OvErr_SetString(OvExc_TypeError, "reload() argument must be module");
        return nullptr;
    }
    const char *name = OvModule_GetName(m);
    if (name == nullptr)
        return nullptr;
    if (m != OvDict_GetItemString(modules, name)) {
        OvErr_Format(OvExc_ImportError, "reload(): module %.200s not in sys.modules", name);
        return nullptr;
    }
    OvObject *existing = OvDict_GetItemString(modules_reloading, name);
    if (existing != nullptr) {
        // A reload of this module is already running.
        Ov_INCREF(existing);
        return existing;
    }
    if (OvDict_SetItemString(modules_reloading, name, m) < 0)
        return nullptr;

    OvObject *path = nullptr, *newm = nullptr;
    const char *subname = strrchr(name, '.');
    char *buf = nullptr;
    FILE *fp = nullptr;
    OvObject *loader = nullptr;
    OvImportFileKind *fdp;
    if (subname == nullptr) {
        subname = name;
    } else {
        OvObject *parentname = OvString_FromStringAndSize(name, subname - name);
        if (parentname == nullptr)
            goto done;
        OvObject *parent = OvDict_GetItem(modules, parentname);
        if (parent == nullptr) {
            OvErr_Format(OvExc_ImportError, "reload(): parent %.200s not in sys.modules",
                         OvString_AS_STRING(parentname));
            Ov_DECREF(parentname);
            goto done;
        }
        Ov_DECREF(parentname);
        subname++;
        path = OvObject_GetAttrString(parent, "__path__");
        if (path == nullptr)
            OvErr_Clear();
    }
    buf = (char *)OvMem_Malloc(MAXPATHLEN + 1);
    if (buf == nullptr) {
        Ov_XDECREF(path);
        return OvErr_NoMemory();
    }
    buf[0] = '\0';
    fdp = _OvImport_Find(name, subname, path, buf, MAXPATHLEN + 1, &fp, &loader);
    Ov_XDECREF(path);
    if (fdp != nullptr) {
        newm = _OvImport_LoadModule(name, fp, buf, fdp->type, loader);
        if (fp != nullptr)
            fclose(fp);
        if (newm == nullptr) {
            // The old module stays what sys.modules holds.
            OvDict_SetItemString(modules, name, m);
        }
    }
    Ov_XDECREF(loader);
    OvMem_Free(buf);
done:
    OvDict_Clear(modules_reloading);
    return newm;
}

// ---- Shut-down ----

void OvImport_Cleanup(void)
{
    OvInterpreterState *interp = OvThreadState_GET()->interp;
    OvObject *modules = interp->modules;
    if (modules == nullptr)
        return;

    OvObject *value = OvDict_GetItemString(modules, "__builtin__");
    if (value != nullptr && OvModule_Check(value)) {
        OvObject *dict = OvModule_GetDict(value);
        verbose(1, "# clear __builtin__._\n", "");
        OvDict_SetItemString(dict, "_", Ov_None);
    }
    value = OvDict_GetItemString(modules, "sys");
    if (value != nullptr && OvModule_Check(value)) {
        static const char *const sys_deletes[] = {
            "path", "argv", "ps1", "ps2", "exitfunc", "exc_type", "exc_value",
            "exc_traceback", "last_type", "last_value", "last_traceback", "path_hooks",
            "path_importer_cache", "meta_path", "flags", "float_info", nullptr,
        };
        static const char *const sys_files[][2] = {
            {"stdin", "__stdin__"}, {"stdout", "__stdout__"}, {"stderr", "__stderr__"},
        };
        OvObject *dict = OvModule_GetDict(value);
        for (const char *const *p = sys_deletes; *p != nullptr; ++p) {
            verbose(1, "# clear sys.%s\n", *p);
            OvDict_SetItemString(dict, *p, Ov_None);
        }
        for (const auto &pair : sys_files) {
            verbose(1, "# restore sys.%s\n", pair[0]);
            OvObject *v = OvDict_GetItemString(dict, pair[1]);
            if (v == nullptr)
                v = Ov_None;
            OvDict_SetItemString(dict, pair[0], v);
        }
        OvErr_Clear();
    }
    value = OvDict_GetItemString(modules, "__main__");
    if (value != nullptr && OvModule_Check(value)) {
        verbose(1, "# cleanup __main__\n", "");
        _OvModule_Clear(value);
        OvDict_SetItemString(modules, "__main__", Ov_None);
    }

    // Modules referenced only by sys.modules go first, pass after pass.
    Ov_ssize_t pos;
    OvObject *key;
    int ndone;
    do {
        ndone = 0;
        pos = 0;
        while (OvDict_Next(modules, &pos, &key, &value)) {
            if (Ov_REFCNT(value) != 1 || !OvString_Check(key) || !OvModule_Check(value))
                continue;
            const char *name = OvString_AS_STRING(key);
            if (strcmp(name, "__builtin__") == 0 || strcmp(name, "sys") == 0)
                continue;
            verbose(1, "# cleanup[1] %s\n", name);
            _OvModule_Clear(value);
            OvDict_SetItem(modules, key, Ov_None);
            ndone++;
        }
        OvErr_Clear();
    } while (ndone > 0);

    pos = 0;
    while (OvDict_Next(modules, &pos, &key, &value)) {
        if (!OvString_Check(key) || !OvModule_Check(value))
            continue;
        const char *name = OvString_AS_STRING(key);
        if (strcmp(name, "__builtin__") == 0 || strcmp(name, "sys") == 0)
            continue;
        verbose(1, "# cleanup[2] %s\n", name);
        _OvModule_Clear(value);
        OvDict_SetItem(modules, key, Ov_None);
    }
    OvErr_Clear();

    value = OvDict_GetItemString(modules, "sys");
    if (value != nullptr && OvModule_Check(value)) {
        verbose(1, "# cleanup sys\n", "");
        _OvModule_Clear(value);
        OvDict_SetItemString(modules, "sys", Ov_None);
    }
    value = OvDict_GetItemString(modules, "__builtin__");
    if (value != nullptr && OvModule_Check(value)) {
        verbose(1, "# cleanup __builtin__\n", "");
        _OvModule_Clear(value);
        OvDict_SetItemString(modules, "__builtin__", Ov_None);
    }
    OvErr_Clear();

    OvDict_Clear(modules);
    interp->modules = nullptr;
    Ov_DECREF(modules);
    Ov_CLEAR(interp->modules_reloading);
}

}  // extern "C"

// ---- imp.NullImporter ----

namespace {

int null_importer_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    const char *path;
    if (!_OvArg_NoKeywords("NullImporter()", kwds))
        return -1;
    if (!OvArg_ParseTuple(args, "s:NullImporter", &path))
        return -1;
    if (path[0] == '\0') {
        OvErr_SetString(OvExc_ImportError, "empty pathname");
        return -1;
    }
    struct stat st;
    if (host_stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        OvErr_SetString(OvExc_ImportError, "existing directory");
        return -1;
    }
    return 0;
}

OvObject *null_importer_find_module(OvObject *self, OvObject *args) { return none_ref(); }

OvMethodDef null_importer_methods[] = {
    {"find_module", null_importer_find_module, METH_VARARGS, "Always return None"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" {

OvTypeObject OvNullImporter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "imp.NullImporter",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "Null importer object",
    .tp_methods = null_importer_methods,
    .tp_init = null_importer_init,
    .tp_new = OvType_GenericNew,
};

void _OvImportHooks_Init(void)
{
    const char *what = "initializing sys.meta_path, sys.path_hooks, path_importer_cache, or NullImporter failed";
    if (OvType_Ready(&OvNullImporter_Type) < 0)
        Ov_FatalError(what);
    verbose(1, "# installing zipimport hook\n", "");
    OvObject *sysdict = OvThreadState_GET()->interp->sysdict;
    OvObject *meta_path = OvList_New(0);
    OvObject *cache = OvDict_New();
    OvObject *hooks = OvList_New(0);
    if (sysdict == nullptr || meta_path == nullptr || cache == nullptr || hooks == nullptr ||
        OvDict_SetItemString(sysdict, "meta_path", meta_path) != 0 ||
        OvDict_SetItemString(sysdict, "path_importer_cache", cache) != 0 ||
        OvDict_SetItemString(sysdict, "path_hooks", hooks) != 0)
        Ov_FatalError(what);
    Ov_DECREF(meta_path);
    Ov_DECREF(cache);
    OvObject *zimpimport = OvImport_ImportModule("zipimport");
    if (zimpimport == nullptr) {
        OvErr_Clear();
        verbose(1, "# can't import zipimport\n", "");
    } else {
        OvObject *zipimporter = OvObject_GetAttrString(zimpimport, "zipimporter");
        Ov_DECREF(zimpimport);
        if (zipimporter == nullptr) {
            OvErr_Clear();
            verbose(1, "# can't import zipimport.zipimporter\n", "");
        } else {
            int err = OvList_Append(hooks, zipimporter);
            Ov_DECREF(zipimporter);
            if (err < 0)
                Ov_FatalError(what);
            verbose(1, "# installed zipimport hook\n", "");
        }
    }
    Ov_DECREF(hooks);
}

void _OvImport_Fini(void)
{
    _OvImport_ClearExtensions();
    OvMem_Free(_OvImport_Filetab);
    _OvImport_Filetab = nullptr;
}

// ---- The built-in functions __import__, reduce and reload ----

OvObject *_OvBuiltin_Import(OvObject *self, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"name", "globals", "locals", "fromlist", "level", nullptr};
    const char *name;
    OvObject *globals = nullptr, *locals = nullptr, *fromlist = nullptr;
    int level = -1;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "s|OOOi:__import__", (char **)kwlist, &name,
                                     &globals, &locals, &fromlist, &level))
        return nullptr;
    return OvImport_ImportModuleLevel(name, globals, locals, fromlist, level);
}

OvObject *_OvBuiltin_Reduce(OvObject *self, OvObject *args)
{
    static OvObject *functools_reduce = nullptr;
    if (_OvWarnings_Porting("reduce() not supported in 3.x; use functools.reduce()") < 0)
        return nullptr;
    if (functools_reduce == nullptr) {
        OvObject *functools = OvImport_ImportModule("functools");
        if (functools == nullptr)
            return nullptr;
        functools_reduce = OvObject_GetAttrString(functools, "reduce");
        Ov_DECREF(functools);
        if (functools_reduce == nullptr)
            return nullptr;
    }
    return OvObject_Call(functools_reduce, args, nullptr);
}

OvObject *_OvBuiltin_Reload(OvObject *self, OvObject *module)
{
    if (_OvWarnings_Porting("In 3.x, reload() is renamed to imp.reload()") < 0)
        return nullptr;
    return OvImport_ReloadModule(module);
}

}  // extern "C"
