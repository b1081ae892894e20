// Files, directories and descriptors of the specified host over this host's calls.
#include "platform/ovfs.h"
#include "platform/ovhandle.h"
#include "platform/crtfile.h"
#include "platform/errnomap.h"
#include "platform/ovenviron.h"
#include "platform/ovpaths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Carries out file calls on POSIX ones and reports failures in two ways: the path and search
// functions mostly set a Windows last error through fail_path or fail_code, while the descriptor
// functions mostly return -1 with errno. Paths pass through host_path before they reach the host.
// Searches keep their state in a handle that lives from the first match until it is closed.
// Descriptors opened as temporary are recorded in one locked list, and both close functions
// consult it to remove the file. Temporary names come from the process id and a shared counter.
constexpr Ov_longlong kTicksPerSecond = 10000000;
constexpr Ov_longlong kEpochOffsetSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01

// The host treats a backslash as an ordinary name character, so "a\b" must become "a/b" before any
// call. The result is a copy; the caller's text is untouched.
std::string host_path(const char *path)
{
    std::string s(path);
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// File times count 100-nanosecond ticks from 1601, so the offset is added in seconds before
// scaling, and nanoseconds below a whole tick are dropped.
Ov_longlong to_filetime(const struct timespec &ts)
{
    return ((Ov_longlong)ts.tv_sec + kEpochOffsetSeconds) * kTicksPerSecond + ts.tv_nsec / 100;
}

struct timespec from_filetime(Ov_longlong t)
{
    Ov_longlong sec = t / kTicksPerSecond, rest = t % kTicksPerSecond;
    // Division rounds toward zero, but tv_nsec must not be negative. For t = -1 the quotient is 0
    // and the rest -1, which becomes second -1 with 9999999 ticks.
    if (rest < 0) {
        rest += kTicksPerSecond;
        sec--;
    }
    struct timespec ts;
    ts.tv_sec = (time_t)(sec - kEpochOffsetSeconds);
    ts.tv_nsec = (decltype(ts.tv_nsec))(rest * 100);
    return ts;
}

// Whether the directory that holds path exists (a missing file in a missing directory is a
// missing path, 3, rather than a missing file, 2).
bool parent_exists(const std::string &path)
{
    // Trailing slashes are dropped first, so that "a/b/" yields the parent "a" and not "a/b".
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/')
        end--;
    size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    // A bare name lies in the current directory, which is taken to exist.
    if (slash == std::string::npos)
        return true;
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets the last error for a failed call on path from errno and answers false.
bool fail_path(const std::string &path)
{
    // parent_exists calls stat, which may overwrite errno, so the value is saved here and put back
    // at the end for callers that read errno as well.
    int e = errno;
    Ov_ulong code = OvPlat_WinErrorFromErrno(e);
    if (e == ENOENT && !parent_exists(path))
        code = OvPlat_ERROR_PATH_NOT_FOUND;
    OvPlat_SetLastError(code);
    errno = e;
    return false;
}

// Returns false so that a caller can set the error and leave in one statement.
bool fail_code(Ov_ulong code)
{
    OvPlat_SetLastError(code);
    return false;
}

Ov_ulong attributes_of(const struct stat &st)
{
    Ov_ulong a = 0;
    if (S_ISDIR(st.st_mode))
        a |= OvPlat_ATTRIBUTE_DIRECTORY;
    // Only the owner's write bit decides read-only, whoever is asking. A directory with mode 0555
    // carries both the directory and the read-only attribute.
    if ((st.st_mode & S_IWUSR) == 0)
        a |= OvPlat_ATTRIBUTE_READONLY;
    // The normal attribute stands for the absence of the others and is not combined with them.
    return a != 0 ? a : OvPlat_ATTRIBUTE_NORMAL;
}

void fill_data(const struct stat &st, Ov_longlong creation, OvPlat_FileData *data)
{
    data->attributes = attributes_of(st);
    data->creation_time = creation;
    data->access_time = to_filetime(st.st_atim);
    data->write_time = to_filetime(st.st_mtim);
    // The host gives directories a size of their own, which is reported as 0 here.
    data->size = S_ISDIR(st.st_mode) ? 0 : (Ov_ulonglong)st.st_size;
}

inline struct timespec timespec_of(const struct statx_timestamp &t)
{
    struct timespec ts;
    ts.tv_sec = (time_t)t.tv_sec;
    ts.tv_nsec = (decltype(ts.tv_nsec))t.tv_nsec;
    return ts;
}

// The data of a file in one query (fstatat's arguments): the creation time is the birth time
// where the file system records one, else the status change time. Links and the file index
// too when asked for. False with errno.
bool file_data(int dirfd, const char *path, int flags, OvPlat_FileData *data,
               Ov_ulong *links = nullptr, Ov_ulonglong *index = nullptr)
{
    struct statx sx;
    // The flags go on to the host call, so the caller chooses whether links are followed, or
    // whether an empty path means the descriptor itself.
    if (statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        struct stat st;
        // Only the mode, size and two times are filled in below, which is all that fill_data reads
        // from the structure.
        memset(&st, 0, sizeof st);
        st.st_mode = sx.stx_mode;
        st.st_size = (off_t)sx.stx_size;
        st.st_atim = timespec_of(sx.stx_atime);
        st.st_mtim = timespec_of(sx.stx_mtime);
        // A file system without birth times leaves the bit out of stx_mask even though it was
        // requested, so the mask has to be tested before stx_btime is used.
        struct timespec created = timespec_of((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime);
        fill_data(st, to_filetime(created), data);
        if (links != nullptr)
            *links = (Ov_ulong)sx.stx_nlink;
        if (index != nullptr)
            *index = (Ov_ulonglong)sx.stx_ino;
        return true;
    }
    // ENOSYS means that the statx call itself is unavailable, and only then is the older query
    // tried. Other errors concern the file and are returned as they are.
    if (errno != ENOSYS)
        return false;
    struct stat st;
    if (fstatat(dirfd, path, &st, flags) != 0)
        return false;
    fill_data(st, to_filetime(st.st_ctim), data);
    if (links != nullptr)
        *links = (Ov_ulong)st.st_nlink;
    if (index != nullptr)
        *index = (Ov_ulonglong)st.st_ino;
    return true;
}

// A descriptor call met a descriptor that is not open: the runtime's invalid-parameter
// report, then EBADF.
int bad_descriptor(const char *function)
{
    OvPlat_InvalidParameter(function);
    errno = EBADF;
    return -1;
}

// ---- descriptors that remove their file when closed ----

struct Temporary {
    // The key of the list. The number alone does not identify the file, since the host reuses
    // numbers after a close.
    int fd;
    // Device and inode together identify the file, both for the open descriptor and for the name
    // at removal time.
    dev_t dev;
    ino_t ino;
    // A strdup copy in host form, owned by the entry and freed with it.
    char *path;
    Temporary *next;
};

// Guards the list links only. An entry that has been taken off the list belongs to the thread that
// took it and needs no lock.
pthread_mutex_t temp_lock = PTHREAD_MUTEX_INITIALIZER;
Temporary *temporaries = nullptr;

// Unlinks the entry under the lock and hands it over, so two threads closing the same number
// cannot both get it. The caller must free the entry and its path; null means that the descriptor
// is not a temporary one.
Temporary *take_temporary(int fd)
{
    pthread_mutex_lock(&temp_lock);
    Temporary *found = nullptr;
    // Walking by the address of the link lets the head and a middle entry be removed by the same
    // assignment.
    for (Temporary **pp = &temporaries; *pp != nullptr; pp = &(*pp)->next) {
        if ((*pp)->fd == fd) {
            found = *pp;
            *pp = found->next;
            break;
        }
    }
    pthread_mutex_unlock(&temp_lock);
    return found;
}

bool remember_temporary(int fd, const std::string &path)
{
    // The identity is read from the descriptor rather than from the path, so it belongs to the
    // file that was really opened.
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    Temporary *t = (Temporary *)malloc(sizeof(Temporary));
    char *copy = strdup(path.c_str());
    // Both allocations are checked together; free accepts null, so whichever one succeeded is
    // released.
    if (t == nullptr || copy == nullptr) {
        free(t);
        free(copy);
        return false;
    }
    *t = Temporary{fd, st.st_dev, st.st_ino, copy, nullptr};
    // An entry left under this number belongs to a descriptor closed by other means. Its record is
    // dropped without removing its file. This must come before the lock below, because
    // take_temporary takes the same non-recursive mutex.
    Temporary *stale = take_temporary(fd);
    if (stale != nullptr) {
        free(stale->path);
        free(stale);
    }
    pthread_mutex_lock(&temp_lock);
    t->next = temporaries;
    temporaries = t;
    pthread_mutex_unlock(&temp_lock);
    return true;
}

// Whether fd is still open on the file t recorded (a descriptor number reused after a close
// behind the layer's back must not remove anything).
bool still_same(const Temporary *t)
{
    struct stat st;
    return fstat(t->fd, &st) == 0 && st.st_dev == t->dev && st.st_ino == t->ino;
}

// Removes t's file when its name still refers to it, and frees t.
void remove_temporary(Temporary *t)
{
    // stat and unlink may change errno, which must still describe the caller's own close.
    int saved = errno;
    struct stat st;
    if (stat(t->path, &st) == 0 && st.st_dev == t->dev && st.st_ino == t->ino)
        unlink(t->path);
    free(t->path);
    free(t);
    errno = saved;
}

// ---- wildcard patterns ----

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Matches without recursion by remembering the latest "*" and where its text began. On a mismatch
// that star takes one more character: for "*ab" and "aab" the first try fails at the second "a",
// the star then covers one "a", and "ab" matches the rest. Earlier stars need no second look, so
// one remembered position is enough.
bool glob_match(const char *p, const char *n)
{
    const char *star = nullptr, *resume = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p == '?' || (*p != '\0' && lower(*p) == lower(*n))) {
            p++;
            n++;
        } else if (star != nullptr) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern may only be stars, which match nothing.
    while (*p == '*')
        p++;
    return *p == '\0';
}

// The pattern is tried as written first. For "*.*" and "Makefile" that fails for want of a dot,
// and the second try with "*" succeeds.
bool wildcard_match(const std::string &pattern, const char *name)
{
    if (glob_match(pattern.c_str(), name))
        return true;
    // "name.*" also matches "name" (a name without a dot has an empty extension).
    size_t n = pattern.size();
    if (n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*' && strchr(name, '.') == nullptr)
        return glob_match(pattern.substr(0, n - 2).c_str(), name);
    return false;
}

}  // namespace

// Holds the path rather than a descriptor, so each time change looks the file up again by name.
struct OvPlat_TimeHandle {
    std::string path;
};

// Created by OvPlat_FindFirstFile, advanced by OvPlat_FindNextFile and released by
// OvPlat_FindClose, together with the open directory.
struct OvPlat_Search {
    DIR *dir;               // null for a search of one name
    std::string directory;  // with a trailing "/"
    // The part after the last slash. Wildcards in the directory part are not expanded.
    std::string pattern;
};

// A pure mapping that changes neither errno nor the last error. Several host errors share one
// code, and those not listed become the invalid-parameter code. Telling a missing path from a
// missing file takes the path itself, so fail_path does that.
Ov_ulong OvPlat_WinErrorFromErrno(int host_errno)
{
    switch (host_errno) {
    case 0:
        return 0;
    case ENOENT:
        return OvPlat_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return OvPlat_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return OvPlat_ERROR_ACCESS_DENIED;
    case EBADF:
        return OvPlat_ERROR_INVALID_HANDLE;
    case ENOMEM:
        return OvPlat_ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EXDEV:
        return 17;  // ERROR_NOT_SAME_DEVICE
    case EROFS:
        return 19;  // ERROR_WRITE_PROTECT
    case EBUSY:
    case ETXTBSY:
        return OvPlat_ERROR_SHARING_VIOLATION;
    case ENOSPC:
        return 112;  // ERROR_DISK_FULL
    case EPIPE:
        return 109;  // ERROR_BROKEN_PIPE
    case ENOTEMPTY:
        return OvPlat_ERROR_DIR_NOT_EMPTY;
    case EEXIST:
        return OvPlat_ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
        return OvPlat_ERROR_FILENAME_EXCED_RANGE;
    default:
        return OvPlat_ERROR_INVALID_PARAMETER;
    }
}

// ---- attributes and times ----

Ov_ulong OvPlat_GetFileAttributes(const char *path)
{
    std::string p = host_path(path);
    struct stat st;
    // stat follows links, so the attributes are those of the target, and a link whose target is
    // gone fails.
    if (stat(p.c_str(), &st) != 0) {
        fail_path(p);
        return OvPlat_INVALID_FILE_ATTRIBUTES;
    }
    return attributes_of(st);
}

bool OvPlat_SetFileAttributes(const char *path, Ov_ulong attributes)
{
    std::string p = host_path(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0)
        return fail_path(p);
    // The file type is masked off, while the set-id and sticky bits stay and are passed back
    // unchanged to chmod.
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears write permission for everyone, but clearing it gives write
    // permission back to the owner alone: 0666 becomes 0444 and then 0644.
    if (attributes & OvPlat_ATTRIBUTE_READONLY)
        mode &= ~(mode_t)(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    // With nothing to change chmod is not called, so the request succeeds even for a user who does
    // not own the file.
    if (mode != (st.st_mode & 07777) && chmod(p.c_str(), mode) != 0)
        return fail_path(p);
    return true;
}

bool OvPlat_GetFileAttributesEx(const char *path, OvPlat_FileData *data)
{
    std::string p = host_path(path);
    if (!file_data(AT_FDCWD, p.c_str(), 0, data))
        return fail_path(p);
    return true;
}

Ov_longlong OvPlat_SystemTimeAsFileTime(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The clock is cut to whole milliseconds: 123456789 ns becomes 123000000 ns, or 1230000 ticks.
    ts.tv_nsec -= ts.tv_nsec % 1000000;
    return to_filetime(ts);
}

OvPlat_TimeHandle *OvPlat_OpenForTimes(const char *path)
{
    std::string p = host_path(path);
    struct stat st;
    // Only shows that the file can be found now; nothing is kept open.
    if (stat(p.c_str(), &st) != 0) {
        fail_path(p);
        return nullptr;
    }
    OvPlat_TimeHandle *h = new (std::nothrow) OvPlat_TimeHandle{p};
    if (h == nullptr)
        fail_code(OvPlat_ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

// Either time may be null, which leaves that time of the file as it is.
bool OvPlat_SetFileTime(OvPlat_TimeHandle *h, const Ov_longlong *access_time,
                        const Ov_longlong *write_time)
{
    struct timespec times[2];
    // utimensat ignores tv_sec in an entry marked UTIME_OMIT, so the seconds need no value unless
    // a time is given below.
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    if (access_time != nullptr)
        times[0] = from_filetime(*access_time);
    if (write_time != nullptr)
        times[1] = from_filetime(*write_time);
    if (utimensat(AT_FDCWD, h->path.c_str(), times, 0) != 0)
        return fail_path(h->path);
    return true;
}

void OvPlat_CloseTimeHandle(OvPlat_TimeHandle *h) { delete h; }

// ---- directories ----

namespace {

bool entry_data(OvPlat_Search *s, const char *name, OvPlat_FindData *found)
{
    size_t len = strlen(name);
    // A name that does not fit with its NUL is refused rather than cut short. A directory search
    // then passes over the entry, and a lookup of one name reports it as not found.
    if (len >= sizeof found->name)
        return false;
    std::string full = s->directory + name;
    // A link whose target is gone is still an entry of the directory.
    if (!file_data(AT_FDCWD, full.c_str(), 0, &found->data) &&
        !file_data(AT_FDCWD, full.c_str(), AT_SYMLINK_NOFOLLOW, &found->data))
        return false;
    memcpy(found->name, name, len + 1);
    return true;
}

bool next_match(OvPlat_Search *s, OvPlat_FindData *found)
{
    for (;;) {
        // readdir returns null both at the end and on an error, and sets errno only for an error,
        // so it is cleared before each call.
        errno = 0;
        struct dirent *e = readdir(s->dir);
        if (e == nullptr)
            return errno == 0 ? fail_code(OvPlat_ERROR_NO_MORE_FILES) : fail_path(s->directory);
        // An entry that was removed after readdir returned it gives no data, and the search moves
        // on to the next one instead of failing.
        if (wildcard_match(s->pattern, e->d_name) && entry_data(s, e->d_name, found))
            return true;
    }
}

}  // namespace

// Splits the pattern at its last slash, so "a/b*.txt" searches "a/" for "b*.txt". A non-null
// result already has its first entry in found and must be released with OvPlat_FindClose; on
// failure everything is released here and the last error says why.
OvPlat_Search *OvPlat_FindFirstFile(const char *pattern, OvPlat_FindData *found)
{
    std::string p = host_path(pattern);
    size_t slash = p.rfind('/');
    OvPlat_Search *s = new (std::nothrow) OvPlat_Search{nullptr, "", ""};
    if (s == nullptr) {
        fail_code(OvPlat_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (slash == std::string::npos) {
        s->directory = "./";
        s->pattern = p;
    } else {
        s->directory = p.substr(0, slash + 1);
        s->pattern = p.substr(slash + 1);
    }
    // A pattern that ends in a slash names no entry, so "dir/" is not found even when the
    // directory exists.
    if (s->pattern.empty()) {
        delete s;
        fail_code(OvPlat_ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Without a wildcard the host looks the name up directly, so its own rules on case apply and
    // not those of glob_match.
    if (s->pattern.find_first_of("*?") == std::string::npos) {
        // One name looked up.
        struct stat st;
        std::string dir = s->directory;
        // The directory is checked separately so that a missing directory gives the path error and
        // a missing entry the file error.
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            delete s;
            fail_code(OvPlat_ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        if (!entry_data(s, s->pattern.c_str(), found)) {
            delete s;
            fail_code(OvPlat_ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        return s;
    }
    s->dir = opendir(s->directory.c_str());
    if (s->dir == nullptr) {
        // Saved before the delete, which may change errno.
        int e = errno;
        delete s;
        fail_code(e == ENOENT ? OvPlat_ERROR_PATH_NOT_FOUND
                  : e == ENOTDIR ? OvPlat_ERROR_DIRECTORY
                                 : OvPlat_WinErrorFromErrno(e));
        return nullptr;
    }
    if (!next_match(s, found)) {
        closedir(s->dir);
        delete s;
        // Reaching the end before any match means that nothing fits the pattern, which a first
        // call reports as a missing file. Other errors are left as they are.
        if (OvPlat_GetLastError() == OvPlat_ERROR_NO_MORE_FILES)
            OvPlat_SetLastError(OvPlat_ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return s;
}

// A false result does not release the search; the caller still has to close it.
bool OvPlat_FindNextFile(OvPlat_Search *s, OvPlat_FindData *found)
{
    // A search for one name has already delivered its only entry.
    if (s->dir == nullptr)
        return fail_code(OvPlat_ERROR_NO_MORE_FILES);
    return next_match(s, found);
}

bool OvPlat_FindClose(OvPlat_Search *s)
{
    if (s == nullptr)
        return fail_code(OvPlat_ERROR_INVALID_HANDLE);
    // dir is null for a search of one name, and closedir must not be given null.
    if (s->dir != nullptr)
        closedir(s->dir);
    delete s;
    return true;
}

bool OvPlat_CreateDirectory(const char *path)
{
    std::string p = host_path(path);
    if (mkdir(p.c_str(), 0777) != 0) {
        // mkdir gives ENOENT when a leading part of the path is missing, so the path code is used
        // without checking the parent.
        if (errno == ENOENT)
            return fail_code(OvPlat_ERROR_PATH_NOT_FOUND);
        return fail_path(p);
    }
    return true;
}

bool OvPlat_RemoveDirectory(const char *path)
{
    std::string p = host_path(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0)
        return fail_path(p);
    if (!S_ISDIR(st.st_mode))
        return fail_code(OvPlat_ERROR_DIRECTORY);
    // rmdir looks at the permissions of the parent and not at those of the directory itself, so
    // the read-only rule has to be applied here.
    if ((st.st_mode & S_IWUSR) == 0)
        return fail_code(OvPlat_ERROR_ACCESS_DENIED);
    if (rmdir(p.c_str()) != 0) {
        // POSIX lets a host report a directory with entries by either value. Through the general
        // mapping EEXIST would come out as "already exists".
        if (errno == EEXIST || errno == ENOTEMPTY)
            return fail_code(OvPlat_ERROR_DIR_NOT_EMPTY);
        return fail_path(p);
    }
    return true;
}

bool OvPlat_DeleteFile(const char *path)
{
    std::string p = host_path(path);
    struct stat st;
    // lstat looks at the link itself, so deleting a link works even when its target is gone, and
    // the target stays.
    if (lstat(p.c_str(), &st) != 0)
        return fail_path(p);
    // unlink does not look at the file's own write bit, so a read-only file is refused here. Links
    // are exempt.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0))
        return fail_code(OvPlat_ERROR_ACCESS_DENIED);
    if (unlink(p.c_str()) != 0)
        return fail_path(p);
    return true;
}

bool OvPlat_MoveFile(const char *from, const char *to)
{
    std::string src = host_path(from), dst = host_path(to);
    if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // These two values mean that the no-replace flag or the call is not supported. With ENOENT and
    // an existing source the fault lies with the destination, so its path decides between the file
    // and path codes.
    if (errno != EINVAL && errno != ENOSYS)
        return fail_path(errno == ENOENT && access(src.c_str(), F_OK) == 0 ? dst : src);
    // A file system without the no-replace move: check, then move.
    struct stat st;
    if (lstat(src.c_str(), &st) != 0)
        return fail_path(src);
    // lstat also finds a link whose target is gone, so such a link counts as an existing
    // destination.
    if (lstat(dst.c_str(), &st) == 0)
        return fail_code(OvPlat_ERROR_ALREADY_EXISTS);
    if (rename(src.c_str(), dst.c_str()) != 0)
        return fail_path(dst);
    return true;
}

bool OvPlat_SetCurrentDirectory(const char *path)
{
    std::string p = host_path(path);
    if (chdir(p.c_str()) != 0) {
        // ENOTDIR can concern the last part or an earlier one. If stat succeeds the path itself
        // names something that is not a directory; otherwise an earlier part is at fault and the
        // general mapping gives the path code.
        if (errno == ENOTDIR) {
            struct stat st;
            if (stat(p.c_str(), &st) == 0)
                return fail_code(OvPlat_ERROR_DIRECTORY);
        }
        return fail_path(p);
    }
    return true;
}

namespace {

// The return value depends on the fit: "abc" with size 4 is copied and gives 3, while with size 3
// it gives 4 and buf is not touched. A result of at least size therefore means that nothing was
// copied.
Ov_ulong copy_out(const char *text, Ov_ulong size, char *buf)
{
    size_t len = strlen(text);
    if (len + 1 > size)
        return (Ov_ulong)(len + 1);
    memcpy(buf, text, len + 1);
    return (Ov_ulong)len;
}

}  // namespace

Ov_ulong OvPlat_GetCurrentDirectory(Ov_ulong size, char *buf)
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        fail_path("");
        return 0;
    }
    return copy_out(cwd, size, buf);
}

char *OvPlat_GetCwd(char *buf, int size)
{
    // Checked before the cast, which would turn a negative size into a huge one.
    if (size <= 0) {
        errno = ERANGE;
        return nullptr;
    }
    return getcwd(buf, (size_t)size);
}

Ov_ulong OvPlat_GetFullPathName(const char *path, Ov_ulong size, char *buf)
{
    if (path[0] == '\0') {
        fail_code(OvPlat_ERROR_INVALID_NAME);
        return 0;
    }
    char full[8192];
    // The full path is built in a local buffer first, so the needed size can be returned when the
    // caller's buffer is too small.
    if (!OvPlat_FullPath(path, full, sizeof full)) {
        fail_code(OvPlat_ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    return copy_out(full, size, buf);
}

// ---- descriptors ----

int OvPlat_Open(const char *path, int flags, int pmode)
{
    // The two low bits hold the access mode, and 3 is none of the three modes. Text and binary
    // together contradict each other and are refused too.
    int access_mode = flags & 3;
    if (access_mode == 3 || ((flags & OvPlat_O_TEXT) && (flags & OvPlat_O_BINARY))) {
        errno = EINVAL;
        return -1;
    }
    int host = access_mode == OvPlat_O_WRONLY ? O_WRONLY
               : access_mode == OvPlat_O_RDWR ? O_RDWR
                                              : O_RDONLY;
    if (flags & OvPlat_O_APPEND)
        host |= O_APPEND;
    if (flags & OvPlat_O_CREAT)
        host |= O_CREAT;
    if (flags & OvPlat_O_TRUNC)
        host |= O_TRUNC;
    if (flags & OvPlat_O_EXCL)
        host |= O_EXCL;
    if (flags & OvPlat_O_NOINHERIT)
        host |= O_CLOEXEC;
    // Only the owner's write bit of pmode counts. It selects 0666 or 0444, which the host's umask
    // then narrows when a file is created.
    mode_t mode = (pmode & 0200) ? 0666 : 0444;
    std::string p = host_path(path);
    int fd = open(p.c_str(), host, mode);
    if (fd < 0)
        return -1;
    // A descriptor that cannot be recorded would leave its file behind, so the open fails as a
    // whole and the descriptor is closed.
    if ((flags & OvPlat_O_TEMPORARY) && !remember_temporary(fd, p)) {
        close(fd);
        errno = ENOMEM;
        return -1;
    }
    // Passes the original flags and not the host's, since the host flags have no text or binary
    // mode.
    OvPlat_RecordMode(fd, flags);
    return fd;
}

int OvPlat_Close(int fd)
{
    if (fd < 0)
        return bad_descriptor("_close");
    // The entry is taken and compared while the descriptor is still open. After the close the
    // number may already belong to another thread's file, and fstat could no longer identify this
    // one.
    Temporary *t = take_temporary(fd);
    bool remove_it = t != nullptr && still_same(t);
    OvPlat_RecordMode(fd, -1);
    if (close(fd) != 0) {
        // Saved because the frees and the report that follow may change errno.
        int e = errno;
        if (t != nullptr)
            free(t->path), free(t);
        if (e == EBADF)
            return bad_descriptor("_close");
        // The descriptor is released even when the close reports an error.
        errno = e;
        return -1;
    }
    if (t != nullptr) {
        if (remove_it)
            remove_temporary(t);
        else
            free(t->path), free(t);
    }
    return 0;
}

int OvPlat_Dup(int fd)
{
    // A negative number is not passed to the host; the test below treats it like a descriptor that
    // is not open.
    int r = fd < 0 ? -1 : dup(fd);
    if (r < 0 && (fd < 0 || errno == EBADF))
        return bad_descriptor("_dup");
    return r;
}

int OvPlat_Dup2(int fd, int fd2)
{
    if (fd < 0 || fd2 < 0)
        return bad_descriptor("_dup2");
    if (dup2(fd, fd2) < 0)
        return errno == EBADF ? bad_descriptor("_dup2") : -1;
    // The host returns the new descriptor, but callers here get 0 for success.
    return 0;
}

Ov_longlong OvPlat_Seek(int fd, Ov_longlong pos, int how)
{
    if (fd < 0)
        return bad_descriptor("_lseeki64");
    // A bad origin is reported as an invalid parameter with EINVAL, apart from the bad-descriptor
    // case.
    if (how < 0 || how > 2) {
        OvPlat_InvalidParameter("_lseeki64");
        errno = EINVAL;
        return -1;
    }
    off_t r = lseek(fd, (off_t)pos, how == 0 ? SEEK_SET : how == 1 ? SEEK_CUR : SEEK_END);
    if (r < 0)
        return errno == EBADF ? bad_descriptor("_lseeki64") : -1;
    return (Ov_longlong)r;
}

int OvPlat_Read(int fd, void *buf, unsigned int count)
{
    if (fd < 0)
        return bad_descriptor("_read");
    // The result is an int, so a larger count could give a length that it cannot hold. Callers
    // must expect fewer bytes than they asked for.
    if (count > (unsigned int)INT_MAX)
        count = (unsigned int)INT_MAX;
    ssize_t n = read(fd, buf, count);
    if (n < 0)
        return errno == EBADF ? bad_descriptor("_read") : -1;
    return (int)n;
}

int OvPlat_Write(int fd, const void *buf, unsigned int count)
{
    if (fd < 0)
        return bad_descriptor("_write");
    // Limited like a read, so that the number of bytes written fits the int result. A short write
    // is returned as it is and not continued.
    if (count > (unsigned int)INT_MAX)
        count = (unsigned int)INT_MAX;
    ssize_t n = write(fd, buf, count);
    if (n < 0)
        return errno == EBADF ? bad_descriptor("_write") : -1;
    return (int)n;
}

int OvPlat_Commit(int fd)
{
    if (fd < 0)
        return bad_descriptor("_commit");
    if (fsync(fd) != 0) {
        if (errno == EBADF)
            return bad_descriptor("_commit");
        // Pipes and terminals have nothing to flush.
        if (errno == EINVAL || errno == EROFS)
            return 0;
        return -1;
    }
    return 0;
}

int OvPlat_IsTerminal(int fd)
{
    // F_GETFD fails only for a descriptor that is not open, which separates that case from an open
    // one that is no terminal. Both return 0, but only the first is reported.
    if (fd < 0 || (fcntl(fd, F_GETFD) < 0 && errno == EBADF)) {
        bad_descriptor("_isatty");
        return 0;
    }
    return isatty(fd) ? 1 : 0;
}

int OvPlat_FStat32(int fd, OvPlat_Stat32 *st)
{
    struct stat hs;
    if (fd < 0 || fstat(fd, &hs) != 0) {
        if (fd < 0 || errno == EBADF)
            return bad_descriptor("_fstat64i32");
        return -1;
    }
    // The permission bits are kept and one type bit pattern is added: a regular file with mode
    // 0644 gives 0x81A4. Block devices get no type bits.
    unsigned short mode = (unsigned short)(hs.st_mode & 0777);
    if (S_ISDIR(hs.st_mode))
        mode |= 0x4000;
    else if (S_ISREG(hs.st_mode))
        mode |= 0x8000;
    else if (S_ISCHR(hs.st_mode))
        mode |= 0x2000;
    else if (S_ISFIFO(hs.st_mode) || S_ISSOCK(hs.st_mode))
        mode |= 0x1000;
    // The size field has 32 bits, so a file above 2147483647 bytes fails with EOVERFLOW before st
    // is written.
    if (hs.st_size > (off_t)0x7fffffff) {
        errno = EOVERFLOW;
        return -1;
    }
    st->mode = mode;
    st->size = (Ov_long)hs.st_size;
    return 0;
}

Ov_long OvPlat_Seek32(int fd, Ov_long pos, int how)
{
    Ov_longlong r = OvPlat_Seek(fd, pos, how);
    if (r < 0)
        return -1;
    // A position above 2147483647 does not fit the 32-bit result.
    if (r > 0x7fffffff) {
        errno = EINVAL;
        return -1;
    }
    return (Ov_long)r;
}

int OvPlat_SetEndOfFile(int fd)
{
    if (fd < 0 || (fcntl(fd, F_GETFD) < 0 && errno == EBADF))
        return bad_descriptor("_get_osfhandle");
    // The current position becomes the new end of the file: data beyond it is cut off, and a
    // position past the end extends the file. Descriptors that cannot seek fail here.
    off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0) {
        errno = EACCES;
        return -1;
    }
    // A call interrupted by a signal is repeated; other failures are all reported as EACCES.
    while (ftruncate(fd, here) != 0) {
        if (errno != EINTR) {
            errno = EACCES;
            return -1;
        }
    }
    return 0;
}

int OvPlat_FdIsDirectory(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd < 0 || errno == EBADF)
            return bad_descriptor("_fstat64i32");
        return -1;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

FILE *OvPlat_FdOpen(int fd, const char *mode)
{
    char host_mode[8];
    size_t n = 0;
    // Only letters that the host's fdopen knows are passed on, so "rt" becomes "r". The limit
    // keeps one byte free for the NUL.
    for (const char *p = mode; *p != '\0'; p++)
        if ((*p == 'r' || *p == 'w' || *p == 'a' || *p == '+' || *p == 'b') && n < sizeof host_mode - 1)
            host_mode[n++] = *p;
    host_mode[n] = '\0';
    if (fd < 0) {
        bad_descriptor("_fdopen");
        return nullptr;
    }
    // On success the stream owns the descriptor, so it is to be closed through the stream and not
    // separately.
    FILE *fp = fdopen(fd, host_mode);
    if (fp == nullptr && errno == EBADF)
        bad_descriptor("_fdopen");
    return fp;
}

int OvPlat_CloseFdStream(FILE *fp)
{
    // The entry is taken before fclose for the same reason as in OvPlat_Close: the number is free
    // for reuse afterwards.
    Temporary *t = take_temporary(fileno(fp));
    bool remove_it = t != nullptr && still_same(t);
    int r = fclose(fp);
    if (t != nullptr) {
        // The file is removed whatever fclose returned, and remove_temporary keeps the errno that
        // belongs to that result.
        if (remove_it)
            remove_temporary(t);
        else
            free(t->path), free(t);
    }
    return r;
}

int OvPlat_DescriptorLimit(void)
{
    auto limit = sysconf(_SC_OPEN_MAX);
    // sysconf gives -1 when there is no fixed limit, which becomes INT_MAX, as does a limit too
    // large for an int.
    return limit > 0 && limit < INT_MAX ? (int)limit : INT_MAX;
}

// Returns the previous mask. The change applies to the whole process.
int OvPlat_Umask(int mask) { return (int)umask((mode_t)(mask & 0777)); }

int OvPlat_FdFileType(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        fail_code(OvPlat_ERROR_INVALID_HANDLE);
        return -1;
    }
    // Cleared so that an unknown type can be told from a failure by the last error.
    OvPlat_SetLastError(0);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode))
        return OvPlat_FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode))
        return OvPlat_FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return OvPlat_FILE_TYPE_PIPE;
    return OvPlat_FILE_TYPE_UNKNOWN;
}

bool OvPlat_FdFileInformation(int fd, OvPlat_FileInformation *info)
{
    // An empty path with AT_EMPTY_PATH queries the descriptor itself. Negative values are stopped
    // first, because AT_FDCWD is negative too and would describe the current directory.
    if (fd < 0 || !file_data(fd, "", AT_EMPTY_PATH, &info->data, &info->links, &info->file_index))
        return fail_code(OvPlat_WinErrorFromErrno(fd < 0 ? EBADF : errno));
    return true;
}

// ---- temporary names ----

namespace {

constexpr const char kSystemTempDir[] = "/tmp";

bool is_directory(const char *path)
{
    std::string p = host_path(path);
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Letters and digits that make names unique within this process and across processes.
std::string unique_part()
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuv";
    static unsigned int counter = 0;
    // Threads share the counter, and the atomic step gives each call its own value. Nothing else
    // is ordered by it, so relaxed order is enough.
    unsigned int n = __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
    std::string s;
    // Five bits make one digit, lowest first: process 100 is 3 * 32 + 4 and gives "43", and
    // counter value 33 gives "11", so the part reads "43.11".
    for (unsigned int v = (unsigned int)getpid(); v != 0; v >>= 5)
        s += digits[v & 31];
    s += '.';
    for (unsigned int v = n; v != 0; v >>= 5)
        s += digits[v & 31];
    return s;
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat counts a link without a target as existing, so its name is not handed out.
    return lstat(host_path(path.c_str()).c_str(), &st) == 0;
}

// dir + separator + prefix + a unique part, for a name that does not exist yet.
bool fresh_name(const std::string &dir, const char *prefix, std::string *out)
{
    std::string base = dir;
    // Either kind of separator is accepted at the end of dir, so none is doubled.
    if (!base.empty() && base.back() != '/' && base.back() != '\\')
        base += '/';
    base += prefix != nullptr ? prefix : "";
    // Each try draws a new counter value and so a different name. After 1000 taken names the
    // search gives up and out is left unchanged.
    for (int tries = 0; tries < 1000; tries++) {
        std::string name = base + unique_part();
        if (!exists(name)) {
            *out = name;
            return true;
        }
    }
    return false;
}

}  // namespace

char *OvPlat_TempNam(const char *dir, const char *prefix)
{
    std::string where;
    char tmp[4096];
    Ov_ulong n = OvPlat_GetEnvironmentVariable("TMP", tmp, sizeof tmp);
    // A value that did not fit leaves tmp unfilled, so the length is checked before the text is
    // used. The order is TMP, then dir, then the system directory, passing over those that are not
    // directories.
    if (n > 0 && n < sizeof tmp && is_directory(tmp))
        where = tmp;
    else if (dir != nullptr && is_directory(dir))
        where = dir;
    else
        where = kSystemTempDir;
    std::string name;
    if (!fresh_name(where, prefix, &name)) {
        errno = EEXIST;
        return nullptr;
    }
    // The caller releases the name with free. The result is null when memory runs out.
    return strdup(name.c_str());
}

bool OvPlat_TmpNam(char *buf, size_t size)
{
    std::string name;
    // The length is checked with the NUL, and buf stays untouched when the name does not fit.
    if (!fresh_name(kSystemTempDir, "s", &name) || name.size() + 1 > size)
        return false;
    memcpy(buf, name.c_str(), name.size() + 1);
    return true;
}

FILE *OvPlat_TmpFile(void) { return tmpfile(); }
