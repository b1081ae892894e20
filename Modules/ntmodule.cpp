// The nt module: the interpreter's raw interface to the operating system. This file holds
// the module's set-up, the conventions its functions share (path arguments, error forms),
// the environment, file status and the file, directory and descriptor functions; the process
// functions live in Modules/ntprocess.cpp.
#include "internal/core.h"
#include "internal/modinit.h"
#include "internal/ntmodule.h"
#include "internal/structseq.h"
#include "platform/errnomap.h"
#include "platform/ovenviron.h"

OV_SOURCE_FILE("Modules\\ntmodule");

OvObject *_OvNt_PopenTable = nullptr;
int _OvNt_FloatTimes = 1;

namespace {

const char module_doc[] =
    "This module provides access to operating system functionality that is\n"
    "standardized by the C Standard and the POSIX standard (a thinly\n"
    "disguised Unix interface).  Refer to the library manual and\n"
    "corresponding Unix manual entries for more information on calls.";

// Maps each key object given to putenv to the "key=value" string handed to the environment
// block; created at the first initialisation, kept for the life of the process.
OvObject *putenv_strings = nullptr;

constexpr Ov_ssize_t kMaxEnvironmentEntry = 32767;

}  // namespace

// ---- shared conventions ----

OvObject *_OvNt_ErrnoError(OvObject *exc, OvObject *filename)
{
    return OvErr_SetFromErrnoWithFilenameObject(exc != nullptr ? exc : OvExc_OSError, filename);
}

OvObject *_OvNt_WindowsError(Ov_ulong code, OvObject *filename)
{
    if (code == 0)
        code = OvPlat_GetLastError();
    return OvErr_SetExcFromWindowsErrWithFilenameObject(OvExc_WindowsError, (int)code, filename);
}

OvObject *_OvNt_WindowsErrorPath(Ov_ulong code, const OvNt_Path &path)
{
    if (code == 0)
        code = OvPlat_GetLastError();
    OvObject *name = path.filename();
    _OvNt_WindowsError(code, name);
    Ov_XDECREF(name);
    return nullptr;
}

OvNt_Path::~OvNt_Path()
{
    Ov_XDECREF(encoded_);
    if (owned_)
        OvMem_Free(bytes_);
}

bool OvNt_Path::set_wide(const Ov_UCS2 *units)
{
    Ov_ssize_t n = 0;
    while (units[n] != 0)
        n++;
    wide_ = units;
    wide_len_ = n;
    encoded_ = OvPlat_EncodeWidePath(units, n);
    return encoded_ != nullptr;
}

bool OvNt_Path::set_wide(OvObject *unicode)
{
    wide_ = OvUnicode_AS_UNICODE(unicode);
    wide_len_ = OvUnicode_GET_SIZE(unicode);
    encoded_ = OvPlat_EncodeWidePath(wide_, wide_len_);
    return encoded_ != nullptr;
}

void OvNt_Path::set_bytes(char *text, bool owned)
{
    bytes_ = text;
    owned_ = owned;
}

const char *OvNt_Path::host() const
{
    if (encoded_ != nullptr)
        return OvString_AS_STRING(encoded_);
    return bytes_ != nullptr ? bytes_ : "";
}

OvObject *OvNt_Path::filename() const
{
    OvObject *name = wide_ != nullptr ? OvUnicode_FromUnicode(wide_, wide_len_)
                                      : OvString_FromString(bytes_ != nullptr ? bytes_ : "");
    if (name == nullptr)
        OvErr_Clear();
    return name;
}

// ---- environment ----

OvObject *_OvNt_BuildEnviron(const char *const *table)
{
    OvObject *d = OvDict_New();
    if (d == nullptr || table == nullptr)
        return d;
    for (const char *const *e = table; *e != nullptr; e++) {
        const char *eq = strchr(*e, '=');
        if (eq == nullptr)
            continue;
        OvObject *k = OvString_FromStringAndSize(*e, (Ov_ssize_t)(eq - *e));
        if (k == nullptr) {
            OvErr_Clear();
            continue;
        }
        OvObject *v = OvString_FromString(eq + 1);
        if (v == nullptr) {
            OvErr_Clear();
            Ov_DECREF(k);
            continue;
        }
        if (OvDict_GetItem(d, k) == nullptr && OvDict_SetItem(d, k, v) != 0)
            OvErr_Clear();
        Ov_DECREF(k);
        Ov_DECREF(v);
    }
    return d;
}

namespace {

OvObject *convert_environment()
{
    char **table = OvPlat_EnvironSnapshot();
    OvObject *d = _OvNt_BuildEnviron(table);
    free(table);
    return d;
}

const char putenv_doc[] = "putenv(key, value)\n\nChange or add an environment variable.";

OvObject *nt_putenv(OvObject *, OvObject *args)
{
    char *key, *value;
    if (!OvArg_ParseTuple(args, "ss:putenv", &key, &value))
        return nullptr;
    size_t klen = strlen(key), vlen = strlen(value);
    if (klen == 0 || strchr(key + 1, '=') != nullptr) {
        OvErr_SetString(OvExc_ValueError, "illegal environment variable name");
        return nullptr;
    }
    if ((Ov_ssize_t)(klen + vlen + 1) > kMaxEnvironmentEntry) {
        OvErr_Format(OvExc_ValueError, "the environment variable is longer than %u bytes",
                     (unsigned)kMaxEnvironmentEntry);
        return nullptr;
    }
    OvObject *entry = OvString_FromFormat("%s=%s", key, value);
    if (entry == nullptr)
        return nullptr;
    if (OvPlat_PutEnv(OvString_AS_STRING(entry)) != 0) {
        Ov_DECREF(entry);
        return _OvNt_ErrnoError();
    }
    // The key passed in is the dictionary key; the earlier string of the same key goes only
    // now that the block holds the new one.
    OvObject *key_obj = OvTuple_GET_ITEM(args, 0);
    if (putenv_strings == nullptr || OvDict_SetItem(putenv_strings, key_obj, entry) != 0)
        OvErr_Clear();
    else
        Ov_DECREF(entry);
    Ov_RETURN_NONE;
}

const char strerror_doc[] = "strerror(code) -> string\n\nTranslate an error code to a message string.";

OvObject *nt_strerror(OvObject *, OvObject *args)
{
    int code;
    if (!OvArg_ParseTuple(args, "i:strerror", &code))
        return nullptr;
    const char *message = OvPlat_ErrnoMessage(code);
    if (message == nullptr) {
        OvErr_SetString(OvExc_ValueError, "strerror() argument out of range");
        return nullptr;
    }
    return OvString_FromString(message);
}

// ---- status results ----

OvStructSequence_Field stat_result_fields[] = {
    {"st_mode", "protection bits"},
    {"st_ino", "inode"},
    {"st_dev", "device"},
    {"st_nlink", "number of hard links"},
    {"st_uid", "user ID of owner"},
    {"st_gid", "group ID of owner"},
    {"st_size", "total size, in bytes"},
    {nullptr, "integer time of last access"},
    {nullptr, "integer time of last modification"},
    {nullptr, "integer time of last change"},
    {"st_atime", "time of last access"},
    {"st_mtime", "time of last modification"},
    {"st_ctime", "time of last change"},
    {nullptr, nullptr},
};

const char stat_result_doc[] =
    "stat_result: Result from stat or lstat.\n\n"
    "This object may be accessed either as a tuple of\n"
    "  (mode, ino, dev, nlink, uid, gid, size, atime, mtime, ctime)\n"
    "or via the attributes st_mode, st_ino, st_dev, st_nlink, st_uid, and so on.\n\n"
    "Posix/windows: If your platform supports st_blksize, st_blocks, st_rdev,\n"
    "or st_flags, they are available as attributes only.\n\n"
    "See os.stat for more information.";

OvStructSequence_Desc stat_result_desc = {nullptr, stat_result_doc, stat_result_fields, 10};

OvStructSequence_Field statvfs_result_fields[] = {
    {"f_bsize", nullptr},  {"f_frsize", nullptr}, {"f_blocks", nullptr}, {"f_bfree", nullptr},
    {"f_bavail", nullptr}, {"f_files", nullptr},  {"f_ffree", nullptr},  {"f_favail", nullptr},
    {"f_flag", nullptr},   {"f_namemax", nullptr}, {nullptr, nullptr},
};

const char statvfs_result_doc[] =
    "statvfs_result: Result from statvfs or fstatvfs.\n\n"
    "This object may be accessed either as a tuple of\n"
    "  (bsize, frsize, blocks, bfree, bavail, files, ffree, favail, flag, namemax),\n"
    "or via the attributes f_bsize, f_frsize, f_blocks, f_bfree, and so on.\n\n"
    "See os.statvfs for more information.";

OvStructSequence_Desc statvfs_result_desc = {nullptr, statvfs_result_doc, statvfs_result_fields,
                                             10};

OvTypeObject StatResultType;
OvTypeObject StatVFSResultType;
bool types_initialized = false;
OvNewFunc structseq_new = nullptr;

// Calling stat_result: the struct sequence's own creation, then each named time that is None
// takes the integer time beside it, so a 10-item tuple gives named times equal to index 7-9.
OvObject *statresult_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    OvObject *result = structseq_new(type, args, kwds);
    if (result == nullptr)
        return nullptr;
    for (int i = 7; i <= 9; i++) {
        if (OvStructSequence_GET_ITEM(result, i + 3) == Ov_None) {
            Ov_DECREF(Ov_None);
            OvObject *v = OvStructSequence_GET_ITEM(result, i);
            Ov_INCREF(v);
            OvStructSequence_SET_ITEM(result, i + 3, v);
        }
    }
    return result;
}

}  // namespace

// ---- the module ----

namespace {

OvMethodDef nt_methods[] = {
    {"putenv", nt_putenv, METH_VARARGS, putenv_doc},
    {"strerror", nt_strerror, METH_VARARGS, strerror_doc},
    {nullptr, nullptr, 0, nullptr},
};

struct IntConstant {
    const char *name;
    Ov_long value;
};

constexpr IntConstant int_constants[] = {
    {"F_OK", 0},         {"R_OK", 4},         {"W_OK", 2},          {"X_OK", 1},
    {"TMP_MAX", 2147483647},
    {"O_RDONLY", 0},     {"O_WRONLY", 1},     {"O_RDWR", 2},        {"O_APPEND", 8},
    {"O_CREAT", 256},    {"O_EXCL", 1024},    {"O_TRUNC", 512},     {"O_BINARY", 32768},
    {"O_TEXT", 16384},   {"O_NOINHERIT", 128}, {"O_SHORT_LIVED", 4096}, {"O_TEMPORARY", 64},
    {"O_RANDOM", 16},    {"O_SEQUENTIAL", 32}, {"P_WAIT", 0},       {"P_NOWAIT", 1},
    {"P_OVERLAY", 2},    {"P_NOWAITO", 3},    {"P_DETACH", 4},
};

}  // namespace

extern "C" void initnt(void)
{
    OvObject *m = Ov_InitModule4_64("nt", nt_methods, module_doc, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = convert_environment();
    if (d == nullptr)
        return;
    if (OvModule_AddObject(m, "environ", d) != 0) {
        Ov_DECREF(d);
        return;
    }
    for (const IntConstant &c : int_constants)
        if (OvModule_AddIntConstant(m, c.name, c.value) != 0)
            return;
    Ov_INCREF(OvExc_OSError);
    OvModule_AddObject(m, "error", OvExc_OSError);
    if (putenv_strings == nullptr)
        putenv_strings = OvDict_New();
    if (!types_initialized) {
        stat_result_desc.name = "nt.stat_result";
        for (int i = 7; i <= 9; i++)
            stat_result_fields[i].name = _OvStructSequence_UnnamedField;
        OvStructSequence_InitType(&StatResultType, &stat_result_desc);
        structseq_new = StatResultType.tp_new;
        StatResultType.tp_new = statresult_new;
        statvfs_result_desc.name = "nt.statvfs_result";
        OvStructSequence_InitType(&StatVFSResultType, &statvfs_result_desc);
    }
    Ov_INCREF((OvObject *)&StatResultType);
    OvModule_AddObject(m, "stat_result", (OvObject *)&StatResultType);
    Ov_INCREF((OvObject *)&StatVFSResultType);
    OvModule_AddObject(m, "statvfs_result", (OvObject *)&StatVFSResultType);
    types_initialized = true;
}
