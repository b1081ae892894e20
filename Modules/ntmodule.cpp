// The nt module: the interpreter's raw interface to the operating system. This file holds
// the module's set-up, the conventions its functions share (path arguments, error forms),
// the environment, file status and the file, directory and descriptor functions; the process
// functions live in Modules/ntprocess.cpp.
#include <initializer_list>

#include "internal/core.h"
#include "internal/fileobject.h"
#include "internal/warnings.h"
#include "internal/modinit.h"
#include "internal/ntmodule.h"
#include "internal/structseq.h"
#include "platform/errnomap.h"
#include "platform/ovenviron.h"
#include "platform/ovfs.h"
#include "platform/ovprocess.h"

// Turns interpreter calls such as stat, rename and read into OvPlat_ system calls, and their
// outcomes into objects or exceptions. A typical function parses its arguments, putting a path
// into an OvNt_Path that tries unicode before bytes, runs the system call with the interpreter
// lock released, saves the error code, and then builds a result or raises. Shared state is small:
// putenv_strings keeps environment text alive, _OvNt_FloatTimes picks the form of stat times, and
// the static result types are set up by initnt, which must run before a status result can be
// built.
OV_SOURCE_FILE("Modules\\ntmodule");

OvObject *_OvNt_PopenTable = nullptr;
// Non-zero makes fill_time store the named times as floats. nt_stat_float_times changes it for the
// whole process; results already built keep their form.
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

// Limit on key, '=' and value together, without the terminating zero: a one-character key leaves
// room for a value of 32765 bytes.
constexpr Ov_ssize_t kMaxEnvironmentEntry = 32767;

}  // namespace

// ---- shared conventions ----

OvObject *_OvNt_ErrnoError(OvObject *exc, OvObject *filename)
{
    // errno is read here, so a caller that does other work after the failing call must save it and
    // put it back first.
    return OvErr_SetFromErrnoWithFilenameObject(exc != nullptr ? exc : OvExc_OSError, filename);
}

// A code of 0 means that the caller saved none, and the thread's last error is read now; that is
// right only while nothing since the failing call has changed it.
OvObject *_OvNt_WindowsError(Ov_ulong code, OvObject *filename)
{
    if (code == 0)
        code = OvPlat_GetLastError();
    return OvErr_SetExcFromWindowsErrWithFilenameObject(OvExc_WindowsError, (int)code, filename);
}

// Raises with the path in the form the caller gave it. The code is fetched before filename()
// because building that object may itself change the last error. If the name cannot be built, the
// Windows error is still raised, without it.
OvObject *_OvNt_WindowsErrorPath(Ov_ulong code, const OvNt_Path &path)
{
    if (code == 0)
        code = OvPlat_GetLastError();
    OvObject *name = path.filename();
    _OvNt_WindowsError(code, name);
    Ov_XDECREF(name);
    return nullptr;
}

// Releases the encoded copy made by set_wide and, if owned, the byte text. wide_ is borrowed from
// the caller's unicode argument and left alone, so the path must not outlive that argument.
OvNt_Path::~OvNt_Path()
{
    Ov_XDECREF(encoded_);
    // Text from an "et" parse is allocated for the caller and must be freed; text from "s" lies
    // inside the argument string, and freeing it would corrupt that object.
    if (owned_)
        OvMem_Free(bytes_);
}

// Measures zero-terminated units and encodes them for the host calls. Units after the first zero
// are not seen. False means that the encoding failed.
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

// Takes the length from the object instead of looking for a zero, so an embedded zero is counted
// and reaches the encoder.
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

// The text handed to system calls: the encoded form of a wide path first, then the byte text. A
// path with neither gives an empty string, so callers need no null check. The pointer is valid as
// long as the path object.
const char *OvNt_Path::host() const
{
    if (encoded_ != nullptr)
        return OvString_AS_STRING(encoded_);
    return bytes_ != nullptr ? bytes_ : "";
}

// A new reference to the name for error reports, unicode for a wide path and a byte string
// otherwise. It may be null, with the exception cleared so that the system error can be raised
// instead; callers therefore release it with Ov_XDECREF.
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
    // A null table gives an empty dictionary, not an error; a null result means that the
    // dictionary itself could not be made.
    if (d == nullptr || table == nullptr)
        return d;
    for (const char *const *e = table; *e != nullptr; e++) {
        // The first '=' splits the entry, so "A=b=c" gives key "A" and value "b=c"; an entry
        // without one is skipped.
        const char *eq = strchr(*e, '=');
        if (eq == nullptr)
            continue;
        OvObject *k = OvString_FromStringAndSize(*e, (Ov_ssize_t)(eq - *e));
        if (k == nullptr) {
            // An entry that cannot be turned into objects is dropped and its exception cleared, so
            // that it does not cost the whole environment.
            OvErr_Clear();
            continue;
        }
        OvObject *v = OvString_FromString(eq + 1);
        if (v == nullptr) {
            OvErr_Clear();
            Ov_DECREF(k);
            continue;
        }
        // The first of two entries with the same key wins, since the later one finds the key
        // present. The dictionary takes its own references, hence the two releases below.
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
    // The table is freed here once its strings have been copied. A null snapshot passes through
    // both calls: the dictionary comes out empty and free does nothing.
    char **table = OvPlat_EnvironSnapshot();
    OvObject *d = _OvNt_BuildEnviron(table);
    free(table);
    return d;
}

const char putenv_doc[] = "putenv(key, value)\n\nChange or add an environment variable.";

// Puts one "key=value" string into the environment block and keeps that string alive through
// putenv_strings. The module's environ dictionary is a snapshot and is not updated.
OvObject *nt_putenv(OvObject *, OvObject *args)
{
    char *key, *value;
    if (!OvArg_ParseTuple(args, "ss:putenv", &key, &value))
        return nullptr;
    size_t klen = strlen(key), vlen = strlen(value);
    // The search starts at the second character, so a leading '=' is allowed, as in the drive
    // names like "=C:" that nt_chdir sets, while "A=B" is rejected. The empty-key test comes
    // first, which keeps key + 1 inside the string.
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
    // The block may go on pointing at this text, so after a success the entry has to stay alive;
    // after a failure it is released at once.
    if (OvPlat_PutEnv(OvString_AS_STRING(entry)) != 0) {
        Ov_DECREF(entry);
        return _OvNt_ErrnoError();
    }
    // The key passed in is the dictionary key; the earlier string of the same key goes only
    // now that the block holds the new one.
    OvObject *key_obj = OvTuple_GET_ITEM(args, 0);
    // If the entry cannot be recorded, its reference is kept so that the text stays valid for the
    // block. The variable is set by now, so the exception is cleared and the call succeeds.
    // Otherwise the dictionary holds its own reference and this one goes.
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

// Of the thirteen fields the first 10 make up the tuple; st_atime, st_mtime and st_ctime lie
// beyond it in slots 10 to 12 and are reached by name. The null type name is filled in by initnt.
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
// Set at the end of the first initnt, so that a repeated initialisation reuses the static types
// instead of setting them up again under existing instances.
bool types_initialized = false;
// The struct sequence's own tp_new, saved by initnt before statresult_new takes its place.
OvNewFunc structseq_new = nullptr;

// Calling stat_result: the struct sequence's own creation, then each named time that is None
// takes the integer time beside it, so a 10-item tuple gives named times equal to index 7-9.
OvObject *statresult_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    OvObject *result = structseq_new(type, args, kwds);
    if (result == nullptr)
        return nullptr;
    // Slot i holds the integer time and slot i + 3 its named partner: 7 goes with 10, 8 with 11, 9
    // with 12.
    for (int i = 7; i <= 9; i++) {
        if (OvStructSequence_GET_ITEM(result, i + 3) == Ov_None) {
            // SET_ITEM overwrites without releasing, so the slot's reference to None is dropped by
            // hand. The integer then needs a second reference because two slots hold it.
            Ov_DECREF(Ov_None);
            OvObject *v = OvStructSequence_GET_ITEM(result, i);
            Ov_INCREF(v);
            OvStructSequence_SET_ITEM(result, i + 3, v);
        }
    }
    return result;
}

}  // namespace

// ---- path argument passes ----

namespace {

// The wide pass with wide_fmt (a "u" unit first), then the byte pass with byte_fmt (an "et"
// unit first, in the file-system encoding); extra outputs follow the path in both formats.
// False with the byte pass's exception.
template <typename... Extra>
bool parse_path(OvObject *args, const char *wide_fmt, const char *byte_fmt, OvNt_Path &path,
                Extra... extra)
{
    // The first parse may fail over a later argument as well as over the path. In both cases its
    // exception is dropped and the second parse reports, so the message describes the byte form.
    // If the first parse succeeds but the encoding fails, the byte pass is not tried.
    Ov_UCS2 *wide = nullptr;
    if (OvArg_ParseTuple(args, wide_fmt, &wide, extra...))
        return path.set_wide(wide);
    OvErr_Clear();
    char *bytes = nullptr;
    if (!OvArg_ParseTuple(args, byte_fmt, Ov_FileSystemDefaultEncoding, &bytes, extra...))
        return false;
    path.set_bytes(bytes, true);
    return true;
}

// The passes of chdir, rmdir and remove: "U" (a unicode object), then "s" (the byte
// string's own text).
bool parse_path_us(OvObject *args, const char *wide_fmt, const char *byte_fmt, OvNt_Path &path)
{
    // The parsed object is borrowed from args, which outlives the path for the length of the call.
    OvObject *wide = nullptr;
    if (OvArg_ParseTuple(args, wide_fmt, &wide))
        return path.set_wide(wide);
    OvErr_Clear();
    char *bytes = nullptr;
    if (!OvArg_ParseTuple(args, byte_fmt, &bytes))
        return false;
    path.set_bytes(bytes, false);
    return true;
}

}  // namespace

// ---- file status ----

namespace {

// The status record, filled with zeros before every use.
struct OvWinStat {
    // Stays 0 for path and descriptor status alike, as do st_uid, st_gid and st_rdev.
    Ov_ulong st_dev;
    // Filled by win_fstat for disk files; status by path leaves this and st_nlink at 0.
    Ov_longlong st_ino;
    unsigned short st_mode;
    int st_nlink;
    int st_uid;
    int st_gid;
    int st_rdev;
    Ov_longlong st_size;
    Ov_longlong st_atime;
    int st_atime_nsec;
    Ov_longlong st_mtime;
    int st_mtime_nsec;
    // Holds the creation time, as fill_from_data shows.
    Ov_longlong st_ctime;
    int st_ctime_nsec;
};

// File times count steps of 100 nanoseconds, hence 10000000 to the second.
constexpr Ov_longlong kTicksPerSecond = 10000000;
// The offset between file time and the seconds stat reports. kEpochTicks is the same offset in
// file-time steps, 11644473600 * 10000000; the two must agree, or a time read by stat and given
// back to utime would shift.
constexpr Ov_longlong kEpochSeconds = 11644473600LL;
constexpr Ov_ulonglong kEpochTicks = 116444736000000000ULL;

// A file time of 116444736015000000 gives 11644473601 - 11644473600 = 1 second, and the remaining
// 5000000 steps give 500000000 nanoseconds.
void filetime_to_time(Ov_longlong t, Ov_longlong *seconds, int *nsec)
{
    *seconds = t / kTicksPerSecond - kEpochSeconds;
    *nsec = (int)(t % kTicksPerSecond) * 100;
}

// Builds a mode from two attributes: a plain file is 0100666, a read-only file 0100444, a
// directory 040777 and a read-only directory 040555.
unsigned short attributes_to_mode(Ov_ulong attributes)
{
    unsigned short m = 0;
    if (attributes & OvPlat_ATTRIBUTE_DIRECTORY)
        m |= 040000 | 0111;
    else
        m |= 0100000;
    m |= (attributes & OvPlat_ATTRIBUTE_READONLY) ? 0444 : 0666;
    return m;
}

// Shared by path and descriptor status. It leaves the identity fields untouched, so the caller
// must zero the record first.
void fill_from_data(const OvPlat_FileData &d, OvWinStat *r)
{
    r->st_mode = attributes_to_mode(d.attributes);
    r->st_size = (Ov_longlong)d.size;
    filetime_to_time(d.write_time, &r->st_mtime, &r->st_mtime_nsec);
    filetime_to_time(d.creation_time, &r->st_ctime, &r->st_ctime_nsec);
    filetime_to_time(d.access_time, &r->st_atime, &r->st_atime_nsec);
}

// The text from the last dot must be exactly four characters long, which keeps the comparison
// inside the string. In "v1.exe/tool" that text is ".exe/tool", so a dot in a directory name does
// not count. Letter case is ignored.
bool is_executable_suffix(const char *path)
{
    const char *dot = strrchr(path, '.');
    if (dot == nullptr || strlen(dot) != 4)
        return false;
    for (const char *suffix : {".bat", ".cmd", ".exe", ".com"}) {
        bool same = true;
        for (int i = 0; i < 4 && same; i++) {
            char c = dot[i];
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
            same = c == suffix[i];
        }
        if (same)
            return true;
    }
    return false;
}

// Status by path; 0, or -1 with errno 0 and the last error set.
int win_stat(const char *path, OvWinStat *r)
{
    OvPlat_FileData d;
    if (!OvPlat_GetFileAttributesEx(path, &d)) {
        // A sharing violation is the one failure with a second way to the answer; others are
        // final. errno is set to 0 because the reason lies in the last error.
        if (OvPlat_GetLastError() != OvPlat_ERROR_SHARING_VIOLATION) {
            errno = 0;
            return -1;
        }
        // A file held open without sharing: its directory entry still tells.
        OvPlat_FindData found;
        OvPlat_Search *s = OvPlat_FindFirstFile(path, &found);
        if (s == nullptr) {
            errno = 0;
            return -1;
        }
        // The search can be closed before its data is used, because found is a local record.
        OvPlat_FindClose(s);
        d = found.data;
    }
    // Reached on success alone; after a failure the record has not been filled and must not be
    // read.
    memset(r, 0, sizeof *r);
    fill_from_data(d, r);
    // The execute bits come from the name, which win_fstat does not have: a writable tool.exe is
    // 0100777 by path and 0100666 by descriptor.
    if (is_executable_suffix(path))
        r->st_mode |= 0111;
    return 0;
}

// Status by descriptor; 0, or -1 with the last error set.
int win_fstat(int fd, OvWinStat *r)
{
    int type = OvPlat_FdFileType(fd);
    errno = 0;
    if (type < 0) {
        // Gives nt_fstat a code to raise, since a negative type comes from the descriptor lookup
        // here.
        OvPlat_SetLastError(OvPlat_ERROR_INVALID_HANDLE);
        return -1;
    }
    memset(r, 0, sizeof *r);
    switch (type) {
    case OvPlat_FILE_TYPE_UNKNOWN:
        // An unknown type is also what a failed query returns, so the last error decides: 0 means
        // a real object of no known kind, reported as a zeroed record.
        return OvPlat_GetLastError() != 0 ? -1 : 0;
    case OvPlat_FILE_TYPE_DISK: {
        OvPlat_FileInformation info;
        if (!OvPlat_FdFileInformation(fd, &info))
            return -1;
        fill_from_data(info.data, r);
        r->st_nlink = (int)info.links;
        r->st_ino = (Ov_longlong)info.file_index;
        return 0;
    }
    case OvPlat_FILE_TYPE_CHAR:
        // A character device gets its type bits alone; permission bits, size and times stay 0, and
        // the same holds for a pipe.
        r->st_mode = 0020000;
        return 0;
    case OvPlat_FILE_TYPE_PIPE:
        r->st_mode = 0010000;
        return 0;
    default:
        return 0;
    }
}

// Stores a time twice, the integer at index and the named value at index + 3, so index must be 7,
// 8 or 9. 1 second and 500000000 nanoseconds give 1 and 1.5, or 1 and 1 with float times off. A
// failure leaves its exception set for stat_to_result to find.
void fill_time(OvObject *v, int index, Ov_longlong sec, int nsec)
{
    OvObject *ival = OvLong_FromLongLong(sec);
    if (ival == nullptr)
        return;
    OvObject *fval;
    if (_OvNt_FloatTimes) {
        fval = OvFloat_FromDouble((double)sec + nsec * 1e-9);
    } else {
        // Both slots share one integer object, and each slot must own a reference.
        fval = ival;
        Ov_INCREF(fval);
    }
    OvStructSequence_SET_ITEM(v, index, ival);
    OvStructSequence_SET_ITEM(v, index + 3, fval);
}

OvObject *stat_to_result(const OvWinStat &st)
{
    OvObject *v = OvStructSequence_New(&StatResultType);
    if (v == nullptr)
        return nullptr;
    // Each SET_ITEM takes over the new reference. Items are not tested one by one: a failed
    // creation leaves an exception set, and the check after the last item finds it and drops the
    // partly filled result.
    OvStructSequence_SET_ITEM(v, 0, OvInt_FromLong((Ov_long)st.st_mode));
    OvStructSequence_SET_ITEM(v, 1, OvLong_FromLongLong(st.st_ino));
    OvStructSequence_SET_ITEM(v, 2, OvLong_FromUnsignedLongLong(st.st_dev));
    OvStructSequence_SET_ITEM(v, 3, OvInt_FromLong((Ov_long)st.st_nlink));
    OvStructSequence_SET_ITEM(v, 4, OvInt_FromLong((Ov_long)st.st_uid));
    OvStructSequence_SET_ITEM(v, 5, OvInt_FromLong((Ov_long)st.st_gid));
    OvStructSequence_SET_ITEM(v, 6, OvLong_FromLongLong(st.st_size));
    fill_time(v, 7, st.st_atime, st.st_atime_nsec);
    fill_time(v, 8, st.st_mtime, st.st_mtime_nsec);
    fill_time(v, 9, st.st_ctime, st.st_ctime_nsec);
    if (OvErr_Occurred()) {
        Ov_DECREF(v);
        return nullptr;
    }
    return v;
}

// Common body of stat and lstat; the formats differ in the function name shown by argument errors,
// and both go through win_stat.
OvObject *stat_by_path(OvObject *args, const char *wide_fmt, const char *byte_fmt)
{
    OvNt_Path path;
    if (!parse_path(args, wide_fmt, byte_fmt, path))
        return nullptr;
    OvWinStat st;
    int res;
    Ov_ulong code;
    Ov_BEGIN_ALLOW_THREADS
    res = win_stat(path.host(), &st);
    // Read before the lock is taken back, since that may overwrite the last error. After a success
    // the value is not used.
    code = OvPlat_GetLastError();
    Ov_END_ALLOW_THREADS
    if (res != 0)
        return _OvNt_WindowsErrorPath(code, path);
    return stat_to_result(st);
}

const char stat_doc[] = "stat(path) -> stat result\n\nPerform a stat system call on the given path.";

OvObject *nt_stat(OvObject *, OvObject *args) { return stat_by_path(args, "u:stat", "et:stat"); }

const char lstat_doc[] =
    "lstat(path) -> stat result\n\nLike stat(path), but do not follow symbolic links.";

OvObject *nt_lstat(OvObject *, OvObject *args) { return stat_by_path(args, "u:lstat", "et:lstat"); }

const char fstat_doc[] =
    "fstat(fd) -> stat result\n\nLike stat(), but for an open file descriptor.";

OvObject *nt_fstat(OvObject *, OvObject *args)
{
    int fd;
    if (!OvArg_ParseTuple(args, "i:fstat", &fd))
        return nullptr;
    OvWinStat st;
    int res;
    Ov_ulong code;
    // The last error is read while the guard is still in force, before the end of its scope or the
    // return of the lock can change it.
    Ov_BEGIN_ALLOW_THREADS
    {
        OvNt_IgnoreParameters guard;
        res = win_fstat(fd, &st);
        code = OvPlat_GetLastError();
    }
    // A code of 0 would make _OvNt_WindowsError read the last error afresh, which may be unrelated
    // by then, so an invalid handle is reported in that case.
    Ov_END_ALLOW_THREADS
    if (res != 0)
        return _OvNt_WindowsError(code != 0 ? code : OvPlat_ERROR_INVALID_HANDLE);
    return stat_to_result(st);
}

const char stat_float_times_doc[] =
    "stat_float_times([newval]) -> oldval\n\n"
    "Determine whether os.[lf]stat represents time stamps as float objects.\n"
    "If newval is True, future calls to stat() return floats, if it is False,\n"
    "future calls return ints.\n"
    "If newval is omitted, return the current setting.";

OvObject *nt_stat_float_times(OvObject *, OvObject *args)
{
    // -1 stands for an omitted argument, so an explicit -1 also just queries. Other values are
    // stored as given and count as true unless 0.
    int newval = -1;
    if (!OvArg_ParseTuple(args, "|i:stat_float_times", &newval))
        return nullptr;
    if (newval == -1)
        return OvBool_FromLong(_OvNt_FloatTimes);
    _OvNt_FloatTimes = newval;
    Ov_RETURN_NONE;
}

// A time value as seconds and microseconds: a float keeps its fraction (a negative fraction
// gives 0 microseconds); anything else is a whole number taken with its bits masked.
bool extract_time(OvObject *t, Ov_longlong *sec, Ov_longlong *usec)
{
    if (OvFloat_Check(t)) {
        double d = OvFloat_AsDouble(t);
        OvObject *whole = OvLong_FromDouble(d);
        if (whole == nullptr)
            return false;
        // The masked conversion takes the low 64 bits, so a value out of range wraps instead of
        // raising. A result of -1 may be a real time or the failure mark, hence the OvErr_Occurred
        // test.
        Ov_ulonglong bits = OvLong_AsUnsignedLongLongMask(whole);
        Ov_DECREF(whole);
        if (bits == (Ov_ulonglong)-1 && OvErr_Occurred())
            return false;
        *sec = (Ov_longlong)bits;
        // 2.75 gives 2 seconds and 0.75 * 1e6 = 750000 microseconds. The whole part is cut towards
        // zero, so -1.25 gives -1 second and a fraction of -0.25, which is stored as 0.
        double frac = (d - (double)*sec) * 1e6;
        *usec = frac < 0 ? 0 : (Ov_longlong)frac;
        return true;
    }
    Ov_ulonglong bits = OvInt_AsUnsignedLongLongMask(t);
    if (bits == (Ov_ulonglong)-1 && OvErr_Occurred())
        return false;
    *sec = (Ov_longlong)bits;
    *usec = 0;
    return true;
}

// The reverse of filetime_to_time: 1 second and 500000 microseconds give 10000000 + 5000000 +
// kEpochTicks = 116444736015000000. The sum is unsigned, so seconds far out of range wrap round
// instead of being an undefined signed overflow.
Ov_longlong time_to_filetime(Ov_longlong sec, Ov_longlong usec)
{
    return (Ov_longlong)((Ov_ulonglong)sec * (Ov_ulonglong)kTicksPerSecond +
                         (Ov_ulonglong)(usec * 1000 / 100) + kEpochTicks);
}

const char utime_doc[] =
    "utime(path, (atime, mtime))\n"
    "utime(path, None)\n\n"
    "Set the access and modified time of the file to the given values.  If the\n"
    "second form is used, set the access and modified times to the current time.";

// The file is opened before the times are looked at, so a missing file is reported ahead of a
// malformed tuple. Both times are converted before either is set, so a bad second value leaves the
// file's times unchanged.
OvObject *nt_utime(OvObject *, OvObject *args)
{
    OvNt_Path path;
    OvObject *times = nullptr;
    if (!parse_path(args, "uO|:utime", "etO:utime", path, &times))
        return nullptr;
    OvPlat_TimeHandle *h;
    Ov_BEGIN_ALLOW_THREADS
    h = OvPlat_OpenForTimes(path.host());
    Ov_END_ALLOW_THREADS
    if (h == nullptr)
        return _OvNt_WindowsErrorPath(0, path);
    // Closes the handle on the way out, error returns included. A return value is computed before
    // the destructor runs, so the last error of a failed OvPlat_SetFileTime is read before the
    // close can change it.
    struct Closer {
        OvPlat_TimeHandle *h;
        ~Closer() { OvPlat_CloseTimeHandle(h); }
    } closer{h};
    Ov_longlong atime, mtime;
    if (times == Ov_None) {
        // One reading of the clock serves both, so the two times come out equal.
        atime = mtime = OvPlat_SystemTimeAsFileTime();
    } else if (!OvTuple_Check(times) || OvTuple_Size(times) != 2) {
        OvErr_SetString(OvExc_TypeError, "utime() arg 2 must be a tuple (atime, mtime)");
        return nullptr;
    } else {
        Ov_longlong sec, usec;
        if (!extract_time(OvTuple_GET_ITEM(times, 0), &sec, &usec))
            return nullptr;
        atime = time_to_filetime(sec, usec);
        if (!extract_time(OvTuple_GET_ITEM(times, 1), &sec, &usec))
            return nullptr;
        mtime = time_to_filetime(sec, usec);
    }
    if (!OvPlat_SetFileTime(h, &atime, &mtime))
        return _OvNt_WindowsError(0);
    Ov_RETURN_NONE;
}

}  // namespace

// ---- files and directories ----

namespace {

// A first guess at a path's length where buffers can grow, but a real limit for the byte form of
// nt_listdir.
constexpr Ov_ulong kMaxPath = 260;

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// Runs a system-style call (bool, given the host path) with the lock released; None, or the
// Windows form with the path.
template <typename Call>
OvObject *path_call(const OvNt_Path &path, Call call)
{
    // The call runs without the lock and so must not touch interpreter objects. Its error code is
    // taken before the lock returns, because that step may change the last error.
    bool ok;
    Ov_ulong code = 0;
    Ov_BEGIN_ALLOW_THREADS
    ok = call(path.host());
    if (!ok)
        code = OvPlat_GetLastError();
    Ov_END_ALLOW_THREADS
    if (!ok)
        return _OvNt_WindowsErrorPath(code, path);
    Ov_RETURN_NONE;
}

const char access_doc[] =
    "access(path, mode) -> True if granted, False otherwise\n\n"
    "Use the real uid/gid to test for access to a path.  Note that most\n"
    "operations will use the effective uid/gid, therefore this routine can\n"
    "be used in a suid/sgid environment to test if the invoking user has the\n"
    "specified access to the path.  The mode argument can be F_OK to test\n"
    "existence, or the inclusive-OR of R_OK, W_OK, and X_OK.";

// A path that cannot be queried gives False and raises nothing. Of the mode bits, 2 alone changes
// the answer: for a read-only file mode 4 gives True, while 2 and 6 give False.
OvObject *nt_access(OvObject *, OvObject *args)
{
    OvNt_Path path;
    int mode;
    if (!parse_path(args, "ui:access", "eti:access", path, &mode))
        return nullptr;
    Ov_ulong attr;
    Ov_BEGIN_ALLOW_THREADS
    attr = OvPlat_GetFileAttributes(path.host());
    Ov_END_ALLOW_THREADS
    if (attr == OvPlat_INVALID_FILE_ATTRIBUTES)
        return OvBool_FromLong(0);
    // Directories count as writable; R_OK, X_OK and F_OK hold for anything that exists.
    return OvBool_FromLong(!((mode & 2) && (attr & OvPlat_ATTRIBUTE_READONLY) &&
                             !(attr & OvPlat_ATTRIBUTE_DIRECTORY)));
}

// Reads the current directory into a growing buffer; the text (malloc'd) or null with the
// last error set.
char *current_directory()
{
    Ov_ulong size = kMaxPath + 1;
    for (;;) {
        char *buf = (char *)malloc(size);
        if (buf == nullptr) {
            OvPlat_SetLastError(OvPlat_ERROR_OUTOFMEMORY);
            return nullptr;
        }
        // On success n is the length without the terminator and so below size; otherwise it is the
        // size needed, terminator included, and becomes the next size. The loop allows for the
        // directory changing again between two calls.
        Ov_ulong n = OvPlat_GetCurrentDirectory(size, buf);
        if (n == 0) {
            free(buf);
            return nullptr;
        }
        if (n < size)
            return buf;
        free(buf);
        size = n;
    }
}

const char chdir_doc[] = "chdir(path)\n\nChange the current working directory to the specified path.";

OvObject *nt_chdir(OvObject *, OvObject *args)
{
    OvNt_Path path;
    if (!parse_path_us(args, "U:chdir", "s:chdir", path))
        return nullptr;
    // The directory is read back after the change because the argument may be relative, while the
    // drive variable needs the full path. A failure in these later steps is reported even though
    // the directory has changed by then.
    return path_call(path, [](const char *dir_path) {
        if (!OvPlat_SetCurrentDirectory(dir_path))
            return false;
        char *dir = current_directory();
        bool ok = dir != nullptr;
        // Except for a network path, the drive's variable ("=" letter ":") remembers the
        // directory for later drive-relative paths.
        if (ok && !(is_separator(dir[0]) && dir[1] == dir[0])) {
            // A directory of C:\work gives the name "=C:" with C:\work as its value;
            // \\server\share begins with two equal separators and sets nothing.
            char name[4] = {'=', dir[0], ':', '\0'};
            ok = OvPlat_SetEnvironmentVariable(name, dir);
        }
        // dir may be null here, which free accepts.
        free(dir);
        return ok;
    });
}

const char chmod_doc[] = "chmod(path, mode)\n\nChange the access permissions of a file.";

// The bit 0200 is the part of mode that counts: 0644 clears the read-only attribute and 0444 sets
// it. The attributes are read first so that the others are written back as they were.
OvObject *nt_chmod(OvObject *, OvObject *args)
{
    OvNt_Path path;
    int mode;
    if (!parse_path(args, "ui|:chmod", "eti:chmod", path, &mode))
        return nullptr;
    return path_call(path, [mode](const char *file) {
        Ov_ulong attr = OvPlat_GetFileAttributes(file);
        if (attr == OvPlat_INVALID_FILE_ATTRIBUTES)
            return false;
        if (mode & 0200)
            attr &= ~OvPlat_ATTRIBUTE_READONLY;
        else
            attr |= OvPlat_ATTRIBUTE_READONLY;
        return OvPlat_SetFileAttributes(file, attr);
    });
}

const char getcwd_doc[] = "getcwd() -> path\n\nReturn a string representing the current working directory.";

OvObject *nt_getcwd(OvObject *, OvObject *)
{
    char *buf = nullptr;
    char *res = nullptr;
    int saved = 0;
    Ov_BEGIN_ALLOW_THREADS
    int size = 0;
    // Tries 1024, 2048, 3072 bytes and so on while the call reports ERANGE; another error ends the
    // loop. errno is saved around free and the return of the lock, which may both change it,
    // because _OvNt_ErrnoError reads it at the end.
    for (;;) {
        size += 1024;
        buf = (char *)malloc((size_t)size);
        if (buf == nullptr) {
            errno = ENOMEM;
            break;
        }
        res = OvPlat_GetCwd(buf, size);
        if (res != nullptr)
            break;
        saved = errno;
        free(buf);
        buf = nullptr;
        errno = saved;
        if (saved != ERANGE)
            break;
    }
    saved = errno;
    Ov_END_ALLOW_THREADS
    if (res == nullptr) {
        errno = saved;
        return _OvNt_ErrnoError();
    }
    OvObject *result = OvString_FromString(buf);
    free(buf);
    return result;
}

// A unicode string of UTF-8 text from the host (undecodable bytes are replaced).
OvObject *unicode_from_host(const char *text, Ov_ssize_t len)
{
    return OvUnicode_DecodeUTF8(text, len, "replace");
}

const char getcwdu_doc[] =
    "getcwdu() -> path\n\nReturn a unicode string representing the current working directory.";

OvObject *nt_getcwdu(OvObject *, OvObject *)
{
    char small[1026];
    char *buf = small;
    Ov_ulong n;
    // The exception cannot be raised while the lock is released, so a failed malloc is noted here
    // and raised afterwards.
    bool no_memory = false;
    Ov_BEGIN_ALLOW_THREADS
    n = OvPlat_GetCurrentDirectory(sizeof small, small);
    if (n >= sizeof small) {
        Ov_ulong size = n;
        buf = (char *)malloc(size);
        if (buf == nullptr)
            no_memory = true;
        else
            n = OvPlat_GetCurrentDirectory(size, buf);
    }
    Ov_END_ALLOW_THREADS
    if (no_memory)
        return OvErr_NoMemory();
    OvObject *result = n == 0 ? _OvNt_WindowsError(0) : unicode_from_host(buf, (Ov_ssize_t)n);
    if (buf != small)
        free(buf);
    return result;
}

const char listdir_doc[] =
    "listdir(path) -> list_of_strings\n\n"
    "Return a list containing the names of the entries in the directory.\n\n"
    "\tpath: path of directory to list\n\n"
    "The list is in arbitrary order.  It does not include the special\n"
    "entries '.' and '..' even if they are present in the directory.";

// The names of a directory search with pattern, as unicode strings (wide) or byte strings;
// errors name the pattern object.
OvObject *list_directory(const char *pattern, OvObject *pattern_obj, bool wide)
{
    OvObject *list = OvList_New(0);
    if (list == nullptr)
        return nullptr;
    OvPlat_FindData *found = (OvPlat_FindData *)OvMem_Malloc(sizeof(OvPlat_FindData));
    if (found == nullptr) {
        Ov_DECREF(list);
        return OvErr_NoMemory();
    }
    // Frees the search record on each return below.
    struct Free {
        void *p;
        ~Free() { OvMem_Free(p); }
    } free_found{found};
    OvPlat_Search *s;
    Ov_ulong code = 0;
    Ov_BEGIN_ALLOW_THREADS
    s = OvPlat_FindFirstFile(pattern, found);
    if (s == nullptr)
        code = OvPlat_GetLastError();
    Ov_END_ALLOW_THREADS
    if (s == nullptr) {
        // A search that matches nothing gives an empty list, not an error.
        if (code == OvPlat_ERROR_FILE_NOT_FOUND)
            return list;
        Ov_DECREF(list);
        return _OvNt_WindowsError(code, pattern_obj);
    }
    for (;;) {
        const char *name = found->name;
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
            OvObject *v = wide ? unicode_from_host(name, (Ov_ssize_t)strlen(name))
                               : OvString_FromString(name);
            if (v == nullptr || OvList_Append(list, v) != 0) {
                Ov_XDECREF(v);
                // Leaving the loop instead of returning lets the search be closed below; the null
                // list carries the failure to the end.
                Ov_CLEAR(list);
                break;
            }
            Ov_DECREF(v);
        }
        // The name in found has been copied into an object by now, so the next step may overwrite
        // it while the lock is released.
        bool more;
        Ov_BEGIN_ALLOW_THREADS
        more = OvPlat_FindNextFile(s, found);
        code = more ? 0 : OvPlat_GetLastError();
        Ov_END_ALLOW_THREADS
        if (!more) {
            // Running out of entries is the normal end. Another code drops the names gathered so
            // far, so the caller gets a full list or an exception.
            if (code != OvPlat_ERROR_NO_MORE_FILES) {
                Ov_CLEAR(list);
                _OvNt_WindowsError(code, pattern_obj);
            }
            break;
        }
    }
    // A failed close is reported only when the list is intact, so that it does not replace an
    // exception raised in the loop.
    if (!OvPlat_FindClose(s) && list != nullptr) {
        Ov_CLEAR(list);
        return _OvNt_WindowsError(0, pattern_obj);
    }
    return list;
}

// The search pattern of a directory: "\" unless it ends in a separator or ":", then "*.*".
template <typename Char>
Ov_ssize_t append_pattern(Char *buf, Ov_ssize_t len)
{
    // "C:\tmp" becomes "C:\tmp\*.*" and "C:" becomes "C:*.*". An empty path stays empty, and the
    // length test keeps buf[len - 1] in range. The buffer needs 5 spare units: a backslash, three
    // pattern characters and the zero.
    if (len > 0) {
        Char last = buf[len - 1];
        if (last != '/' && last != '\\' && last != ':')
            buf[len++] = '\\';
        for (char c : {'*', '.', '*'})
            buf[len++] = (Char)c;
    }
    buf[len] = 0;
    return len;
}

OvObject *nt_listdir(OvObject *, OvObject *args)
{
    Ov_UCS2 *wide;
    // The kind of argument decides the kind of names returned: unicode in, unicode out. Once this
    // parse succeeds, a later failure is final and the byte form is not tried.
    if (OvArg_ParseTuple(args, "u:listdir", &wide)) {
        Ov_ssize_t len = 0;
        while (wide[len] != 0)
            len++;
        Ov_UCS2 *wpattern = OvMem_New(Ov_UCS2, (size_t)len + 5);
        if (wpattern == nullptr)
            return OvErr_NoMemory();
        memcpy(wpattern, wide, (size_t)len * sizeof(Ov_UCS2));
        len = append_pattern(wpattern, len);
        OvObject *pattern_obj = OvUnicode_FromUnicode(wpattern, len);
        // Each step runs only if the one before it worked, so success and failure can share the
        // releases below.
        OvObject *host = pattern_obj != nullptr ? OvPlat_EncodeWidePath(wpattern, len) : nullptr;
        OvMem_Free(wpattern);
        OvObject *result = host != nullptr
                               ? list_directory(OvString_AS_STRING(host), pattern_obj, true)
                               : nullptr;
        Ov_XDECREF(host);
        Ov_XDECREF(pattern_obj);
        return result;
    }
    OvErr_Clear();
    // Holds up to 260 bytes of path and the 5 that append_pattern may add. Since bufptr is not
    // null, "et#" writes into this buffer, taking its capacity from len and leaving the text's
    // length there.
    char namebuf[kMaxPath + 5];
    char *bufptr = namebuf;
    int len = (int)kMaxPath;
    if (!OvArg_ParseTuple(args, "et#:listdir", Ov_FileSystemDefaultEncoding, &bufptr, &len))
        return nullptr;
    len = (int)append_pattern(namebuf, len);
    OvObject *pattern_obj = OvString_FromStringAndSize(namebuf, len);
    if (pattern_obj == nullptr)
        return nullptr;
    OvObject *result = list_directory(namebuf, pattern_obj, false);
    Ov_DECREF(pattern_obj);
    return result;
}

const char mkdir_doc[] = "mkdir(path [, mode=0777])\n\nCreate a directory.";

OvObject *nt_mkdir(OvObject *, OvObject *args)
{
    OvNt_Path path;
    int mode = 0777;  // not used on this system
    if (!parse_path(args, "u|i:mkdir", "et|i:mkdir", path, &mode))
        return nullptr;
    return path_call(path, OvPlat_CreateDirectory);
}

const char rmdir_doc[] = "rmdir(path)\n\nRemove a directory.";

OvObject *nt_rmdir(OvObject *, OvObject *args)
{
    OvNt_Path path;
    if (!parse_path_us(args, "U:rmdir", "s:rmdir", path))
        return nullptr;
    return path_call(path, OvPlat_RemoveDirectory);
}

const char remove_doc[] = "remove(path)\n\nRemove a file (same as unlink(path)).";
const char unlink_doc[] = "unlink(path)\n\nRemove a file (same as remove(path)).";

// Serves both the "remove" and the "unlink" entries of nt_methods; argument errors name "remove"
// in either case.
OvObject *nt_unlink(OvObject *, OvObject *args)
{
    OvNt_Path path;
    if (!parse_path_us(args, "U:remove", "s:remove", path))
        return nullptr;
    return path_call(path, OvPlat_DeleteFile);
}

// A plain unicode string for rename: the string itself, a copy of a subclass instance, or
// the argument decoded with the file-system encoding. New reference or null.
OvObject *rename_argument(OvObject *o)
{
    // The added reference makes this branch like the others: the caller releases the result
    // whichever one made it.
    if (OvUnicode_CheckExact(o)) {
        Ov_INCREF(o);
        return o;
    }
    if (OvUnicode_Check(o))
        return OvUnicode_FromUnicode(OvUnicode_AS_UNICODE(o), OvUnicode_GET_SIZE(o));
    return OvUnicode_FromEncodedObject(o, Ov_FileSystemDefaultEncoding, "strict");
}

const char rename_doc[] = "rename(old, new)\n\nRename a file or directory.";

// Both names end up in the same form. Either both are converted to unicode and encoded for the
// host, or, when a step fails for one of them, both are parsed again as byte strings and the
// earlier exception is dropped. A failed move is raised without the names.
OvObject *nt_rename(OvObject *, OvObject *args)
{
    OvObject *o1, *o2;
    if (!OvArg_ParseTuple(args, "OO:rename", &o1, &o2))
        return nullptr;
    OvObject *from = nullptr, *to = nullptr;
    OvObject *u1 = rename_argument(o1);
    OvObject *u2 = u1 != nullptr ? rename_argument(o2) : nullptr;
    if (u1 != nullptr && u2 != nullptr) {
        from = OvPlat_EncodeWidePath(OvUnicode_AS_UNICODE(u1), OvUnicode_GET_SIZE(u1));
        to = from != nullptr ? OvPlat_EncodeWidePath(OvUnicode_AS_UNICODE(u2), OvUnicode_GET_SIZE(u2))
                             : nullptr;
    }
    Ov_XDECREF(u1);
    Ov_XDECREF(u2);
    const char *a, *b;
    if (to != nullptr) {
        a = OvString_AS_STRING(from);
        b = OvString_AS_STRING(to);
    } else {
        // from may have been made when the second name failed; clearing it to null makes the
        // Ov_XDECREF after the move harmless.
        Ov_CLEAR(from);
        OvErr_Clear();
        char *p1, *p2;
        if (!OvArg_ParseTuple(args, "ss:rename", &p1, &p2))
            return nullptr;
        a = p1;
        b = p2;
    }
    bool ok;
    Ov_ulong code = 0;
    // a and b may point into from and to, so those are released only after the move.
    Ov_BEGIN_ALLOW_THREADS
    ok = OvPlat_MoveFile(a, b);
    if (!ok)
        code = OvPlat_GetLastError();
    Ov_END_ALLOW_THREADS
    Ov_XDECREF(from);
    Ov_XDECREF(to);
    if (!ok)
        return _OvNt_WindowsError(code);
    Ov_RETURN_NONE;
}

const char umask_doc[] = "umask(new_mask) -> old_mask\n\nSet the current numeric umask and return the previous umask.";

OvObject *nt_umask(OvObject *, OvObject *args)
{
    int mask;
    if (!OvArg_ParseTuple(args, "i:umask", &mask))
        return nullptr;
    int old = OvPlat_Umask(mask);
    if (old < 0)
        return _OvNt_ErrnoError();
    return OvInt_FromLong((Ov_long)old);
}

// GetFullPathName into a buffer of size, then into one of the reported size when that is
// larger. The text (malloc'd, or buf) and its length, or null with the last error set.
char *full_path_name(const char *path, char *buf, Ov_ulong size, Ov_ulong *len)
{
    // With a 520-byte buffer a path of 519 characters fits and n is 519; one of 520 characters
    // reports 521, the size with its terminator, and goes to the heap.
    Ov_ulong n = OvPlat_GetFullPathName(path, size, buf);
    if (n == 0)
        return nullptr;
    if (n <= size && n < size) {
        *len = n;
        return buf;
    }
    char *big = (char *)malloc(n);
    if (big == nullptr) {
        OvPlat_SetLastError(OvPlat_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Ov_ulong m = OvPlat_GetFullPathName(path, n, big);
    // The size needed can grow between the two calls, for example if the current directory
    // changes, so m is checked against the new buffer before its text is used.
    if (m == 0 || m >= n) {
        free(big);
        if (m != 0)
            OvPlat_SetLastError(OvPlat_ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    *len = m;
    return big;
}

OvObject *nt_getfullpathname(OvObject *, OvObject *args)
{
    constexpr Ov_ulong kBuffer = 2 * kMaxPath;
    char buf[kBuffer];
    Ov_UCS2 *wide;
    if (OvArg_ParseTuple(args, "u|:_getfullpathname", &wide)) {
        OvNt_Path path;
        if (!path.set_wide(wide))
            return nullptr;
        Ov_ulong len = 0;
        char *full = full_path_name(path.host(), buf, kBuffer, &len);
        if (full == nullptr) {
            // full_path_name reports a failed malloc through the last error. It is told apart
            // here, before other calls can change that value, and raised as the out-of-memory
            // exception.
            if (OvPlat_GetLastError() == OvPlat_ERROR_NOT_ENOUGH_MEMORY)
                return OvErr_NoMemory();
            return _OvNt_WindowsErrorPath(0, path);
        }
        OvObject *result = unicode_from_host(full, (Ov_ssize_t)len);
        // full is either the stack buffer or a malloc'd block, and only the block may be freed.
        if (full != buf)
            free(full);
        return result;
    }
    OvErr_Clear();
    char inbuf[kBuffer];
    char *inptr = inbuf;
    // The parse takes the capacity from here and leaves the length; a path that does not fit fails
    // in the parse.
    int insize = (int)kBuffer;
    if (!OvArg_ParseTuple(args, "et#:_getfullpathname", Ov_FileSystemDefaultEncoding, &inptr,
                          &insize))
        return nullptr;
    Ov_ulong len = 0;
    char *full = full_path_name(inbuf, buf, kBuffer, &len);
    if (full == nullptr) {
        OvObject *name = OvString_FromString(inbuf);
        if (name == nullptr)
            OvErr_Clear();
        _OvNt_WindowsError(0, name);
        Ov_XDECREF(name);
        return nullptr;
    }
    OvObject *result = OvString_FromStringAndSize(full, (Ov_ssize_t)len);
    if (full != buf)
        free(full);
    return result;
}

const char isdir_doc[] = "Return true if the pathname refers to an existing directory.";

// A path that is missing or cannot be queried gives False, not an exception.
OvObject *nt_isdir(OvObject *, OvObject *args)
{
    OvNt_Path path;
    if (!parse_path(args, "u|:_isdir", "et:_isdir", path))
        return nullptr;
    Ov_ulong attr = OvPlat_GetFileAttributes(path.host());
    return OvBool_FromLong(attr != OvPlat_INVALID_FILE_ATTRIBUTES &&
                           (attr & OvPlat_ATTRIBUTE_DIRECTORY) != 0);
}

}  // namespace

// ---- descriptors ----

namespace {

const char open_doc[] = "open(filename, flag [, mode=0777]) -> fd\n\nOpen a file (for low level IO).";

OvObject *nt_open(OvObject *, OvObject *args)
{
    OvNt_Path path;
    int flag, mode = 0777;
    Ov_UCS2 *wide;
    // Records which parse succeeded, because the errors differ: a unicode path raises without the
    // file name, a byte path with it.
    bool byte_pass = false;
    if (OvArg_ParseTuple(args, "ui|i", &wide, &flag, &mode)) {
        if (!path.set_wide(wide))
            return nullptr;
    } else {
        OvErr_Clear();
        char *bytes = nullptr;
        if (!OvArg_ParseTuple(args, "eti|i", Ov_FileSystemDefaultEncoding, &bytes, &flag, &mode))
            return nullptr;
        path.set_bytes(bytes, true);
        byte_pass = true;
    }
    int fd;
    Ov_BEGIN_ALLOW_THREADS
    fd = OvPlat_Open(path.host(), flag, mode);
    Ov_END_ALLOW_THREADS
    if (fd < 0) {
        if (!byte_pass)
            return _OvNt_ErrnoError();
        // Building the name object may change errno, so the value is put back before the exception
        // is made from it.
        int saved = errno;
        OvObject *name = path.filename();
        errno = saved;
        _OvNt_ErrnoError(nullptr, name);
        Ov_XDECREF(name);
        return nullptr;
    }
    return OvInt_FromLong((Ov_long)fd);
}

// Runs a descriptor call with the lock released and invalid parameters ignored; the call's
// result, with errno as it left it.
template <typename Call>
auto guarded(Call call)
{
    // errno is saved inside the guard's scope, because the end of the guard and the return of the
    // lock may change it, and is restored last so that callers can go straight to
    // _OvNt_ErrnoError. The call runs without the lock, so its lambda should capture plain values
    // and raw pointers, not objects to work on.
    decltype(call()) r;
    int saved;
    Ov_BEGIN_ALLOW_THREADS
    {
        OvNt_IgnoreParameters guard;
        r = call();
        saved = errno;
    }
    Ov_END_ALLOW_THREADS
    errno = saved;
    return r;
}

const char close_doc[] = "close(fd)\n\nClose a file descriptor (for low level IO).";

OvObject *nt_close(OvObject *, OvObject *args)
{
    int fd;
    if (!OvArg_ParseTuple(args, "i:close", &fd))
        return nullptr;
    if (guarded([fd] { return OvPlat_Close(fd); }) < 0)
        return _OvNt_ErrnoError();
    Ov_RETURN_NONE;
}

const char closerange_doc[] =
    "closerange(fd_low, fd_high)\n\nCloses all file descriptors in [fd_low, fd_high), ignoring errors.";

OvObject *nt_closerange(OvObject *, OvObject *args)
{
    int low, high;
    if (!OvArg_ParseTuple(args, "ii:closerange", &low, &high))
        return nullptr;
    // No descriptor at or above the process's limit can be open.
    int limit = OvPlat_DescriptorLimit();
    if (limit < high)
        high = limit;
    // With low 3, high 100000 and a limit of 2048 the loop runs from 3 to 2047. One guarded call
    // covers the range, so the lock is released once. The lambda returns 0 because guarded needs a
    // value to pass on.
    guarded([low, high] {
        for (int i = low; i < high; i++) {
            errno = 0;
            OvPlat_Close(i);
        }
        return 0;
    });
    Ov_RETURN_NONE;
}

const char dup_doc[] = "dup(fd) -> fd2\n\nReturn a duplicate of a file descriptor.";

OvObject *nt_dup(OvObject *, OvObject *args)
{
    int fd;
    if (!OvArg_ParseTuple(args, "i:dup", &fd))
        return nullptr;
    int fd2 = guarded([fd] { return OvPlat_Dup(fd); });
    if (fd2 < 0)
        return _OvNt_ErrnoError();
    return OvInt_FromLong((Ov_long)fd2);
}

const char dup2_doc[] = "dup2(old_fd, new_fd)\n\nDuplicate file descriptor.";

OvObject *nt_dup2(OvObject *, OvObject *args)
{
    int fd, fd2;
    if (!OvArg_ParseTuple(args, "ii:dup2", &fd, &fd2))
        return nullptr;
    if (guarded([fd, fd2] { return OvPlat_Dup2(fd, fd2); }) < 0)
        return _OvNt_ErrnoError();
    Ov_RETURN_NONE;
}

const char lseek_doc[] =
    "lseek(fd, pos, how) -> newpos\n\n"
    "Set the current position of a file descriptor.\n"
    "Return the new cursor position in bytes, starting from the beginning.";

OvObject *nt_lseek(OvObject *, OvObject *args)
{
    int fd, how;
    OvObject *posobj;
    if (!OvArg_ParseTuple(args, "iOi:lseek", &fd, &posobj, &how))
        return nullptr;
    // A failed conversion is found with OvErr_Occurred and not by its value, since -1 is a legal
    // position to pass.
    Ov_longlong pos = OvLong_Check(posobj) ? OvLong_AsLongLong(posobj)
                                           : (Ov_longlong)OvInt_AsLong(posobj);
    if (OvErr_Occurred())
        return nullptr;
    Ov_longlong res = guarded([fd, pos, how] { return OvPlat_Seek(fd, pos, how); });
    if (res < 0)
        return _OvNt_ErrnoError();
    return OvLong_FromLongLong(res);
}

const char read_doc[] = "read(fd, buffersize) -> string\n\nRead a file descriptor.";

OvObject *nt_read(OvObject *, OvObject *args)
{
    int fd, size;
    if (!OvArg_ParseTuple(args, "ii:read", &fd, &size))
        return nullptr;
    // Refused before a negative size can reach the string allocation, and raised in the same form
    // as a failed system call.
    if (size < 0) {
        errno = EINVAL;
        return _OvNt_ErrnoError();
    }
    // A null source gives a string of that size with its contents unset, and the system reads
    // straight into it. This may happen without the lock because no other code has a reference to
    // the string yet.
    OvObject *buffer = OvString_FromStringAndSize(nullptr, size);
    if (buffer == nullptr)
        return nullptr;
    char *text = OvString_AS_STRING(buffer);
    int n = guarded([fd, text, size] { return OvPlat_Read(fd, text, (unsigned int)size); });
    if (n < 0) {
        Ov_DECREF(buffer);
        return _OvNt_ErrnoError();
    }
    // A short read, such as 10 bytes of 100 or 0 at the end of a file, is cut to what arrived. The
    // resize takes the address of buffer because the string may move.
    if (n != size)
        _OvString_Resize(&buffer, n);
    return buffer;
}

const char write_doc[] = "write(fd, string) -> byteswritten\n\nWrite a string to a file descriptor.";

OvObject *nt_write(OvObject *, OvObject *args)
{
    int fd;
    // Holds the argument's memory in place while the lock is released, and must be released
    // whether or not the write succeeds.
    Ov_buffer view;
    if (!OvArg_ParseTuple(args, "is*:write", &fd, &view))
        return nullptr;
    const void *data = view.buf;
    // The write returns an int, so the count is capped: a view of 3000000000 bytes asks for
    // 2147483647. The caller sees from the result how much was written and has to send the rest
    // itself.
    unsigned int len = view.len > (Ov_ssize_t)INT_MAX ? (unsigned int)INT_MAX : (unsigned int)view.len;
    int n = guarded([fd, data, len] { return OvPlat_Write(fd, data, len); });
    // Releasing the view may change errno, so it is kept across the release.
    int saved = errno;
    OvBuffer_Release(&view);
    if (n < 0) {
        errno = saved;
        return _OvNt_ErrnoError();
    }
    return OvInt_FromLong((Ov_long)n);
}

const char fsync_doc[] = "fsync(fildes)\n\nforce write of file with filedescriptor to disk.";

OvObject *nt_fsync(OvObject *, OvObject *fdobj)
{
    // Registered as METH_O, so the argument arrives bare and not in a tuple. A negative descriptor
    // comes with its exception already set.
    int fd = OvObject_AsFileDescriptor(fdobj);
    if (fd < 0)
        return nullptr;
    if (guarded([fd] { return OvPlat_Commit(fd); }) < 0)
        return _OvNt_ErrnoError();
    Ov_RETURN_NONE;
}

const char isatty_doc[] =
    "isatty(fd) -> bool\n\nReturn True if the file descriptor 'fd' is an open file descriptor\n"
    "connected to the slave end of a terminal.";

OvObject *nt_isatty(OvObject *, OvObject *args)
{
    int fd;
    if (!OvArg_ParseTuple(args, "i:isatty", &fd))
        return nullptr;
    int r;
    {
        OvNt_IgnoreParameters guard;
        r = OvPlat_IsTerminal(fd);
    }
    return OvBool_FromLong(r);
}

const char fdopen_doc[] =
    "fdopen(fd [, mode='r' [, bufsize]]) -> file_object\n\nReturn an open file object connected to a file descriptor.";

OvObject *nt_fdopen(OvObject *, OvObject *args)
{
    int fd, bufsize = -1;
    char *orig_mode = (char *)"r";
    if (!OvArg_ParseTuple(args, "i|si", &fd, &orig_mode, &bufsize))
        return nullptr;
    // Room for the terminator and two more characters, because _OvFile_NormalizeMode edits the
    // copy in place. orig_mode stays unchanged and is what the file object is given.
    char *mode = (char *)OvMem_Malloc(strlen(orig_mode) + 3);
    if (mode == nullptr)
        return OvErr_NoMemory();
    struct Free {
        char *p;
        ~Free() { OvMem_Free(p); }
    } free_mode{mode};
    strcpy(mode, orig_mode);
    if (_OvFile_NormalizeMode(mode) < 0)
        return nullptr;
    // A directory is refused before a stream is made; a negative answer means that the descriptor
    // could not be examined.
    int isdir;
    {
        OvNt_IgnoreParameters guard;
        isdir = OvPlat_FdIsDirectory(fd);
    }
    if (isdir < 0)
        return _OvNt_ErrnoError();
    if (isdir) {
        OvObject *v = Ov_BuildValue("(iss)", 21, OvPlat_ErrnoMessage(21), "<fdopen>");
        if (v != nullptr) {
            OvErr_SetObject(OvExc_IOError, v);
            Ov_DECREF(v);
        }
        return nullptr;
    }
    // The file object is made first, without a stream. If that fails, the descriptor is still as
    // the caller left it; if opening the stream fails, there is just an empty object to drop.
    OvObject *f = OvFile_FromFile(nullptr, "<fdopen>", orig_mode, OvPlat_CloseFdStream);
    if (f == nullptr)
        return nullptr;
    FILE *fp = guarded([fd, mode] { return OvPlat_FdOpen(fd, mode); });
    if (fp == nullptr) {
        // Dropping the file object may change errno, which still has to be raised.
        int saved = errno;
        Ov_DECREF(f);
        errno = saved;
        return _OvNt_ErrnoError();
    }
    ((OvFileObject *)f)->fp = fp;
    OvFile_SetBufSize(f, bufsize);
    return f;
}

const char pipe_doc[] = "pipe() -> (read_end, write_end)\n\nCreate a pipe.";

OvObject *nt_pipe(OvObject *, OvObject *)
{
    int fds[2];
    bool ok;
    Ov_ulong code = 0;
    Ov_BEGIN_ALLOW_THREADS
    ok = OvPlat_CreatePipe(fds);
    if (!ok)
        code = OvPlat_GetLastError();
    Ov_END_ALLOW_THREADS
    if (!ok)
        return _OvNt_WindowsError(code);
    return Ov_BuildValue("(ii)", fds[0], fds[1]);
}

// ---- temporary files and names ----

// A warning at stack level 1; false when it became an exception.
bool warn(OvObject *category, const char *text)
{
    OvObject *message = OvString_FromString(text);
    if (message == nullptr)
        return false;
    OvObject *r = _OvWarnings_Warn(message, category, 1);
    Ov_DECREF(message);
    if (r == nullptr)
        return false;
    Ov_DECREF(r);
    return true;
}

const char tmpfile_doc[] = "tmpfile() -> file object\n\nCreate a temporary file with no directory entries.";

OvObject *nt_tmpfile(OvObject *, OvObject *)
{
    if (Ov_Ov3kWarningFlag &&
        !warn(OvExc_DeprecationWarning, "tmpfile has been removed in 3.x; use the tempfile module"))
        return nullptr;
    FILE *fp = OvPlat_TmpFile();
    if (fp == nullptr)
        return _OvNt_ErrnoError();
    // Handing over fclose makes the file object responsible for closing the stream.
    return OvFile_FromFile(fp, "<tmpfile>", "w+b", fclose);
}

const char tempnam_doc[] =
    "tempnam([dir[, prefix]]) -> string\n\n"
    "Return a unique name for a temporary file.\n"
    "The directory and a prefix may be specified as strings; they may be omitted\n"
    "or None if not needed.";

OvObject *nt_tempnam(OvObject *, OvObject *args)
{
    char *dir = nullptr, *prefix = nullptr;
    // "z" turns None into a null pointer, so None and an omitted argument look the same to
    // OvPlat_TempNam.
    if (!OvArg_ParseTuple(args, "|zz:tempnam", &dir, &prefix))
        return nullptr;
    // Issued whatever the value of Ov_Ov3kWarningFlag. If a warning becomes an exception, the
    // function stops before a name is made.
    if (!warn(OvExc_RuntimeWarning, "tempnam is a potential security risk to your program"))
        return nullptr;
    if (Ov_Ov3kWarningFlag &&
        !warn(OvExc_DeprecationWarning, "tempnam has been removed in 3.x; use the tempfile module"))
        return nullptr;
    char *name = OvPlat_TempNam(dir, prefix);
    if (name == nullptr)
        return OvErr_NoMemory();
    OvObject *result = OvString_FromString(name);
    // The result has its own copy of the text, so the malloc'd name can go.
    free(name);
    return result;
}

const char tmpnam_doc[] = "tmpnam() -> string\n\nReturn a unique name for a temporary file.";

OvObject *nt_tmpnam(OvObject *, OvObject *)
{
    if (!warn(OvExc_RuntimeWarning, "tmpnam is a potential security risk to your program"))
        return nullptr;
    if (Ov_Ov3kWarningFlag &&
        !warn(OvExc_DeprecationWarning, "tmpnam has been removed in 3.x; use the tempfile module"))
        return nullptr;
    char buffer[1024];
    if (!OvPlat_TmpNam(buffer, sizeof buffer)) {
        // The failure is raised with number 0 and a fixed text, not from errno.
        OvObject *v = Ov_BuildValue("(is)", 0, "unexpected NULL from tmpnam");
        if (v != nullptr) {
            OvErr_SetObject(OvExc_OSError, v);
            Ov_DECREF(v);
        }
        return nullptr;
    }
    return OvString_FromString(buffer);
}

}  // namespace

// ---- the module ----

namespace {

// Names seen by the interpreter and the functions behind them. METH_NOARGS and METH_O functions
// receive no argument tuple and so must not parse one. The row of nulls ends the table.
OvMethodDef nt_methods[] = {
    {"access", nt_access, METH_VARARGS, access_doc},
    {"chdir", nt_chdir, METH_VARARGS, chdir_doc},
    {"chmod", nt_chmod, METH_VARARGS, chmod_doc},
    {"getcwd", nt_getcwd, METH_NOARGS, getcwd_doc},
    {"getcwdu", nt_getcwdu, METH_NOARGS, getcwdu_doc},
    {"listdir", nt_listdir, METH_VARARGS, listdir_doc},
    {"lstat", nt_lstat, METH_VARARGS, lstat_doc},
    {"mkdir", nt_mkdir, METH_VARARGS, mkdir_doc},
    {"rename", nt_rename, METH_VARARGS, rename_doc},
    {"rmdir", nt_rmdir, METH_VARARGS, rmdir_doc},
    {"stat", nt_stat, METH_VARARGS, stat_doc},
    {"stat_float_times", nt_stat_float_times, METH_VARARGS, stat_float_times_doc},
    {"system", nt_system, METH_VARARGS, nt_system_doc},
    {"umask", nt_umask, METH_VARARGS, umask_doc},
    {"unlink", nt_unlink, METH_VARARGS, unlink_doc},
    {"remove", nt_unlink, METH_VARARGS, remove_doc},
    {"utime", nt_utime, METH_VARARGS, utime_doc},
    {"times", nt_times, METH_NOARGS, nt_times_doc},
    {"_exit", nt_exit, METH_VARARGS, nt_exit_doc},
    {"execv", nt_execv, METH_VARARGS, nt_execv_doc},
    {"execve", nt_execve, METH_VARARGS, nt_execve_doc},
    {"spawnv", nt_spawnv, METH_VARARGS, nt_spawnv_doc},
    {"spawnve", nt_spawnve, METH_VARARGS, nt_spawnve_doc},
    {"getpid", nt_getpid, METH_NOARGS, nt_getpid_doc},
    {"popen", nt_popen, METH_VARARGS, nt_popen_doc},
    {"popen2", nt_popen2, METH_VARARGS, nt_popen2_doc},
    {"popen3", nt_popen3, METH_VARARGS, nt_popen3_doc},
    {"popen4", nt_popen4, METH_VARARGS, nt_popen4_doc},
    {"startfile", nt_startfile, METH_VARARGS, nt_startfile_doc},
    {"kill", nt_kill, METH_VARARGS, nt_kill_doc},
    {"waitpid", nt_waitpid, METH_VARARGS, nt_waitpid_doc},
    {"open", nt_open, METH_VARARGS, open_doc},
    {"close", nt_close, METH_VARARGS, close_doc},
    {"closerange", nt_closerange, METH_VARARGS, closerange_doc},
    {"dup", nt_dup, METH_VARARGS, dup_doc},
    {"dup2", nt_dup2, METH_VARARGS, dup2_doc},
    {"lseek", nt_lseek, METH_VARARGS, lseek_doc},
    {"read", nt_read, METH_VARARGS, read_doc},
    {"write", nt_write, METH_VARARGS, write_doc},
    {"fstat", nt_fstat, METH_VARARGS, fstat_doc},
    {"fdopen", nt_fdopen, METH_VARARGS, fdopen_doc},
    {"isatty", nt_isatty, METH_VARARGS, isatty_doc},
    {"pipe", nt_pipe, METH_NOARGS, pipe_doc},
    {"putenv", nt_putenv, METH_VARARGS, putenv_doc},
    {"strerror", nt_strerror, METH_VARARGS, strerror_doc},
    {"fsync", nt_fsync, METH_O, fsync_doc},
    {"tmpfile", nt_tmpfile, METH_NOARGS, tmpfile_doc},
    {"tempnam", nt_tempnam, METH_VARARGS, tempnam_doc},
    {"tmpnam", nt_tmpnam, METH_NOARGS, tmpnam_doc},
    {"abort", nt_abort, METH_NOARGS, nt_abort_doc},
    {"_getfullpathname", nt_getfullpathname, METH_VARARGS, nullptr},
    {"_isdir", nt_isdir, METH_VARARGS, isdir_doc},
    {"urandom", nt_urandom, METH_VARARGS, nt_urandom_doc},
    {nullptr, nullptr, 0, nullptr},
};

struct IntConstant {
    const char *name;
    Ov_long value;
};

// nt_open passes the O_ flags to OvPlat_Open unchanged, and nt_access tests bit 2 for W_OK, so
// these numbers cannot be changed here alone.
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

// Has no result, so a failing step simply returns and leaves its exception pending.
extern "C" void initnt(void)
{
    OvObject *m = Ov_InitModule4_64("nt", nt_methods, module_doc, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = convert_environment();
    if (d == nullptr)
        return;
    // The module takes over the reference on success, so it is released here only after a failure.
    if (OvModule_AddObject(m, "environ", d) != 0) {
        Ov_DECREF(d);
        return;
    }
    for (const IntConstant &c : int_constants)
        if (OvModule_AddIntConstant(m, c.name, c.value) != 0)
            return;
    // The module takes over one reference, so the shared exception class needs an extra one; the
    // two static types below follow the same rule.
    Ov_INCREF(OvExc_OSError);
    OvModule_AddObject(m, "error", OvExc_OSError);
    // Kept across a repeated initialisation, because the environment block may still point at
    // strings it holds.
    if (putenv_strings == nullptr)
        putenv_strings = OvDict_New();
    if (!types_initialized) {
        stat_result_desc.name = "nt.stat_result";
        // The three integer times have null names in the table until now. A null name marks the
        // end of a field table, so they must be filled in before OvStructSequence_InitType reads
        // it.
        for (int i = 7; i <= 9; i++)
            stat_result_fields[i].name = _OvStructSequence_UnnamedField;
        OvStructSequence_InitType(&StatResultType, &stat_result_desc);
        // The type must be set up before its tp_new can be saved, and the save must come before
        // the replacement, or statresult_new would call itself.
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
