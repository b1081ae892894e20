// The imp module: the import system's pieces for programs — searching without hooks, loading
// by kind, the built-in and frozen tables, the magic number and suffixes, the import lock.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal/core.h"
#include "internal/import.h"
#include "internal/modinit.h"

// Backs the functions of the imp module by unpacking their arguments and passing the work to the
// interpreter's own import routines. A search gives a (file, pathname, (suffix, mode, type))
// tuple, and the loader takes those same three items back after the name, so the two are called in
// that order. Several functions end in a shared helper that turns a status into a module or None,
// or that finds a stream and closes it afterwards only if it was opened there. A null return goes
// with a pending exception. The set-up function publishes the method table, the integer codes
// found in the tuple's type field, and the null importer type.
OV_SOURCE_FILE("Modules\\impmodule");

namespace {

OvObject *imp_reload(OvObject *, OvObject *module)
{
    return OvImport_ReloadModule(module);
}

OvObject *imp_find_module(OvObject *, OvObject *args)
{
    const char *name;
    OvObject *path = nullptr;
    if (!OvArg_ParseTuple(args, "s|O:find_module", &name, &path))
        return nullptr;
    // An explicit None counts as an omitted path, so the search sees null in both cases.
    if (path == Ov_None)
        path = nullptr;
    char pathname[OvImport_MAXPATHLEN + 1];
    // Emptied first, so that a search which finds a module without writing a path still leaves a
    // valid string for the result tuple.
    pathname[0] = '\0';
    FILE *fp = nullptr;
    OvImportFileKind *fdp = _OvImport_Find(name, name, path, pathname, sizeof pathname, &fp,
                                           nullptr);
    if (fdp == nullptr)
        return nullptr;
    OvObject *fob;
    // Some kinds are found without an open stream; the tuple then carries None in the file's
    // place, which load_module accepts back.
    if (fp != nullptr) {
        // fclose goes along as the closing function, so from here on the file object looks after
        // the stream.
        fob = OvFile_FromFile(fp, pathname, fdp->mode, fclose);
        if (fob == nullptr)
            return nullptr;
    } else {
        fob = Ov_None;
        Ov_INCREF(fob);
    }
    // The "O" format adds a reference of its own, so the one held here is dropped next whether or
    // not the tuple could be built.
    OvObject *ret = Ov_BuildValue("Os(ssi)", fob, pathname, fdp->suffix, fdp->mode, fdp->type);
    Ov_DECREF(fob);
    return ret;
}

OvObject *imp_get_magic(OvObject *, OvObject *)
{
    char buf[4];
    // Takes the low byte first whatever the machine's byte order: a magic of 0x04030201 would give
    // the bytes 01 02 03 04.
    for (int i = 0; i < 4; i++)
        buf[i] = (char)((_OvImport_Magic >> (8 * i)) & 0xFF);
    return OvString_FromStringAndSize(buf, 4);
}

OvObject *imp_get_suffixes(OvObject *, OvObject *)
{
    OvObject *list = OvList_New(0);
    if (list == nullptr)
        return nullptr;
    // The table ends at the entry whose suffix is null; a null table gives an empty list.
    for (OvImportFileKind *fdp = _OvImport_Filetab; fdp != nullptr && fdp->suffix != nullptr;
         fdp++) {
        OvObject *item = Ov_BuildValue("ssi", fdp->suffix, fdp->mode, fdp->type);
        // A failed build and a failed append share this exit, so item may be null here and needs
        // the null-tolerant release.
        if (item == nullptr || OvList_Append(list, item) < 0) {
            Ov_XDECREF(item);
            Ov_DECREF(list);
            return nullptr;
        }
        Ov_DECREF(item);
    }
    return list;
}

// The stream of a given open file object, else the path opened with mode.
FILE *get_file(const char *pathname, OvObject *fob, const char *mode)
{
    // This stream stays the property of the file object, while one opened below belongs to the
    // caller. load_with_file relies on that difference when it decides what to close.
    if (fob != nullptr) {
        FILE *fp = OvFile_AsFile(fob);
        if (fp == nullptr)
            OvErr_SetString(OvExc_ValueError, "bad/closed file object");
        return fp;
    }
    // A failed open leaves its reason in errno, which becomes the IOError.
    FILE *fp = _OvImport_OpenFile(pathname, mode);
    if (fp == nullptr)
        OvErr_SetFromErrno(OvExc_IOError);
    return fp;
}

OvObject *imp_load_module(OvObject *, OvObject *args)
{
    const char *name, *pathname, *suffix, *mode;
    OvObject *fob;
    int type;
    if (!OvArg_ParseTuple(args, "sOs(ssi):load_module", &name, &fob, &pathname, &suffix, &mode,
                          &type))
        return nullptr;
    // An empty mode passes, as does one that starts with 'U' or 'r' and has no '+': "rb" and "U"
    // are accepted, "w" and "r+" are refused before the file is looked at.
    if (*mode != '\0' && ((mode[0] != 'U' && mode[0] != 'r') || strchr(mode, '+') != nullptr)) {
        OvErr_Format(OvExc_ValueError, "invalid file open mode %.200s", mode);
        return nullptr;
    }
    FILE *fp = nullptr;
    if (fob != Ov_None) {
        if (!OvFile_Check(fob)) {
            OvErr_SetString(OvExc_ValueError, "load_module arg#2 should be a file or None");
            return nullptr;
        }
        // fob is never null here, so get_file only extracts its stream and neither opens pathname
        // nor uses mode.
        fp = get_file(pathname, fob, mode);
        if (fp == nullptr)
            return nullptr;
    }
    return _OvImport_LoadModule(name, fp, pathname, type, nullptr);
}

OvObject *imp_new_module(OvObject *, OvObject *args)
{
    const char *name;
    if (!OvArg_ParseTuple(args, "s:new_module", &name))
        return nullptr;
    return OvModule_New(name);
}

OvObject *imp_lock_held(OvObject *, OvObject *)
{
    return OvBool_FromLong(_OvImport_LockHeld());
}

OvObject *imp_acquire_lock(OvObject *, OvObject *)
{
    _OvImport_AcquireLock();
    Ov_RETURN_NONE;
}

OvObject *imp_release_lock(OvObject *, OvObject *)
{
    // A negative status becomes a RuntimeError, so a release without a matching acquire is
    // reported to the program.
    if (_OvImport_ReleaseLock() < 0) {
        OvErr_SetString(OvExc_RuntimeError, "not holding the import lock");
        return nullptr;
    }
    Ov_RETURN_NONE;
}

OvObject *imp_get_frozen_object(OvObject *, OvObject *args)
{
    const char *name;
    if (!OvArg_ParseTuple(args, "s:get_frozen_object", &name))
        return nullptr;
    const OvFrozenEntry *p = _OvImport_FindFrozen(name);
    if (p == nullptr) {
        OvErr_Format(OvExc_ImportError, "No such frozen object named %.200s", name);
        return nullptr;
    }
    // An entry may be listed by name and yet have no code; that gets its own message, distinct
    // from a name that is not in the table.
    if (p->code == nullptr) {
        OvErr_Format(OvExc_ImportError, "Excluded frozen object named %.200s", name);
        return nullptr;
    }
    // The stored size can be negative, and its magnitude is the byte count: -120 and 120 both read
    // 120 bytes.
    int size = p->size < 0 ? -p->size : p->size;
    return OvMarshal_ReadObjectFromString((const char *)p->code, size);
}

// The module of name from sys.modules (new reference), after an init that gave 1.
OvObject *module_after_init(const char *name, int status)
{
    // The status has three outcomes: negative means an exception is already pending, 0 means
    // nothing by that name was found and gives None, and a positive value means the module can be
    // fetched.
    if (status < 0)
        return nullptr;
    if (status == 0)
        Ov_RETURN_NONE;
    // The lookup's reference is borrowed, so one is added for the caller; the null-tolerant form
    // lets a failed lookup pass through as an error.
    OvObject *m = OvImport_AddModule(name);
    Ov_XINCREF(m);
    return m;
}

OvObject *imp_init_builtin(OvObject *, OvObject *args)
{
    const char *name;
    if (!OvArg_ParseTuple(args, "s:init_builtin", &name))
        return nullptr;
    return module_after_init(name, _OvImport_InitBuiltin(name));
}

OvObject *imp_init_frozen(OvObject *, OvObject *args)
{
    const char *name;
    if (!OvArg_ParseTuple(args, "s:init_frozen", &name))
        return nullptr;
    return module_after_init(name, OvImport_ImportFrozenModule(name));
}

OvObject *imp_is_builtin(OvObject *, OvObject *args)
{
    const char *name;
    if (!OvArg_ParseTuple(args, "s:is_builtin", &name))
        return nullptr;
    // The answer has three values: 1 for an entry with an init function, -1 for an entry without
    // one, and 0 for a name that is not in the table.
    for (OvInittabEntry *p = OvImport_Inittab; p->name != nullptr; p++)
        if (strcmp(name, p->name) == 0)
            return OvInt_FromLong(p->initfunc == nullptr ? -1 : 1);
    return OvInt_FromLong(0);
}

OvObject *imp_is_frozen(OvObject *, OvObject *args)
{
    const char *name;
    if (!OvArg_ParseTuple(args, "s:is_frozen", &name))
        return nullptr;
    const OvFrozenEntry *p = _OvImport_FindFrozen(name);
    // An entry whose size is 0 is reported as not frozen, although get_frozen_object would still
    // find it by name.
    return OvBool_FromLong(p != nullptr && p->size != 0);
}

// load_compiled, load_dynamic and load_source: (name, path[, file]).
template <OvObject *(*Load)(const char *, const char *, FILE *)>
OvObject *load_with_file(OvObject *args, const char *format, const char *mode, bool open_path)
{
    const char *name, *pathname;
    OvObject *fob = nullptr;
    // "O!" uses up two of the pointers, the required type and then the place for the object, so a
    // third argument that is not a file object is refused during parsing.
    if (!OvArg_ParseTuple(args, format, &name, &pathname, &OvFile_Type, &fob))
        return nullptr;
    FILE *fp = nullptr;
    // With open_path set, a call without a file opens pathname itself. load_dynamic leaves it
    // unset, so its loader gets a null stream unless a file object was given.
    if (fob != nullptr || open_path) {
        fp = get_file(pathname, fob, mode);
        if (fp == nullptr)
            return nullptr;
    }
    OvObject *m = Load(name, pathname, fp);
    // Only a stream opened here is closed, and this happens whether or not the load succeeded; the
    // stream of a given file object must stay open for its owner.
    if (fob == nullptr && fp != nullptr)
        fclose(fp);
    return m;
}

OvObject *imp_load_compiled(OvObject *, OvObject *args)
{
    return load_with_file<_OvImport_LoadCompiled>(args, "ss|O!:load_compiled", "rb", true);
}

OvObject *imp_load_dynamic(OvObject *, OvObject *args)
{
    return load_with_file<_OvImport_LoadDynamicModule>(args, "ss|O!:load_dynamic", "r", false);
}

OvObject *imp_load_source(OvObject *, OvObject *args)
{
    return load_with_file<_OvImport_LoadSource>(args, "ss|O!:load_source", "r", true);
}

OvObject *imp_load_package(OvObject *, OvObject *args)
{
    const char *name, *pathname;
    if (!OvArg_ParseTuple(args, "ss:load_package", &name, &pathname))
        return nullptr;
    return _OvImport_LoadPackage(name, pathname);
}

// The flag in each row fixes what the handler receives: METH_O passes the single argument itself,
// METH_VARARGS a tuple of them. The row of nulls ends the table and must stay last.
OvMethodDef imp_methods[] = {
    {"reload", imp_reload, METH_O,
     "reload(module) -> module\n\n"
     "Reload the module.  The module must have been successfully imported before."},
    {"find_module", imp_find_module, METH_VARARGS,
     "find_module(name, [path]) -> (file, filename, (suffix, mode, type))\n"
     "Search for a module.  If path is omitted or None, search for a\n"
     "built-in, frozen or special module and continue search in sys.path.\n"
     "The module name cannot contain '.'; to search for a submodule of a\n"
     "package, pass the submodule name and the package's __path__."},
    {"get_magic", imp_get_magic, METH_NOARGS,
     "get_magic() -> string\nReturn the magic number for .ovc or .ovo files."},
    {"get_suffixes", imp_get_suffixes, METH_NOARGS,
     "get_suffixes() -> [(suffix, mode, type), ...]\n"
     "Return a list of (suffix, mode, type) tuples describing the files\n"
     "that find_module() looks for."},
    {"load_module", imp_load_module, METH_VARARGS,
     "load_module(name, file, filename, (suffix, mode, type)) -> module\n"
     "Load a module, given information returned by find_module().\n"
     "The module name must include the full package name, if any."},
    {"new_module", imp_new_module, METH_VARARGS,
     "new_module(name) -> module\n"
     "Create a new module.  Do not enter it in sys.modules.\n"
     "The module name must include the full package name, if any."},
    {"lock_held", imp_lock_held, METH_NOARGS,
     "lock_held() -> boolean\n"
     "Return True if the import lock is currently held, else False.\n"
     "On platforms without threads, return False."},
    {"acquire_lock", imp_acquire_lock, METH_NOARGS,
     "acquire_lock() -> None\n"
     "Acquires the interpreter's import lock for the current thread.\n"
     "This lock should be used by import hooks to ensure thread-safety\n"
     "when importing modules.\n"
     "On platforms without threads, this function does nothing."},
    {"release_lock", imp_release_lock, METH_NOARGS,
     "release_lock() -> None\n"
     "Release the interpreter's import lock.\n"
     "On platforms without threads, this function does nothing."},
    {"get_frozen_object", imp_get_frozen_object, METH_VARARGS, nullptr},
    {"init_builtin", imp_init_builtin, METH_VARARGS, nullptr},
    {"init_frozen", imp_init_frozen, METH_VARARGS, nullptr},
    {"is_builtin", imp_is_builtin, METH_VARARGS, nullptr},
    {"is_frozen", imp_is_frozen, METH_VARARGS, nullptr},
    {"load_compiled", imp_load_compiled, METH_VARARGS, nullptr},
    {"load_dynamic", imp_load_dynamic, METH_VARARGS, nullptr},
    {"load_package", imp_load_package, METH_VARARGS, nullptr},
    {"load_source", imp_load_source, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns nothing, so a failed step simply leaves early with its exception pending for the
// importer to find.
extern "C" void initimp(void)
{
    if (OvType_Ready(&OvNullImporter_Type) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("imp", imp_methods,
                                    "This module provides the components needed to build your own\n"
                                    "__import__ function.  Undocumented functions are obsolete.",
                                    nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    static const struct {
        const char *name;
        int value;
    } constants[] = {
        {"SEARCH_ERROR", SEARCH_ERROR}, {"OV_SOURCE", OV_SOURCE},
        {"OV_COMPILED", OV_COMPILED},   {"C_EXTENSION", C_EXTENSION},
        {"OV_RESOURCE", OV_RESOURCE},   {"PKG_DIRECTORY", PKG_DIRECTORY},
        {"C_BUILTIN", C_BUILTIN},       {"OV_FROZEN", OV_FROZEN},
        {"OV_CODERESOURCE", OV_CODERESOURCE}, {"IMP_HOOK", IMP_HOOK},
    };
    // These integers let programs compare the type field of a find_module result by name.
    for (const auto &c : constants)
        if (OvModule_AddIntConstant(m, c.name, c.value) < 0)
            return;
    // Adding an object to a module uses up a reference. The type is static, so one is added first
    // to keep its count from falling too low.
    Ov_INCREF(&OvNullImporter_Type);
    OvModule_AddObject(m, "NullImporter", (OvObject *)&OvNullImporter_Type);
}
