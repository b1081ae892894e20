// Files as the specified host's system and C runtime present them: attributes and file
// times, directory search with wildcard patterns, moves that never replace, removal that
// respects the read-only attribute, and descriptors opened with that runtime's open flags.
// Paths accept "\" and "/" alike. Functions in the system's style return false (or null, or
// the invalid value) with the thread's last Windows error set; those in the runtime's style
// return -1 with errno set (host numbering; the error raisers translate it).
#ifndef OV_PLATFORM_OVFS_H
#define OV_PLATFORM_OVFS_H

#include <stdio.h>
#include "ovport.h"

// Windows error codes the layer reports.
constexpr Ov_ulong OvPlat_ERROR_FILE_NOT_FOUND = 2;
constexpr Ov_ulong OvPlat_ERROR_PATH_NOT_FOUND = 3;
constexpr Ov_ulong OvPlat_ERROR_ACCESS_DENIED = 5;
constexpr Ov_ulong OvPlat_ERROR_INVALID_HANDLE = 6;
constexpr Ov_ulong OvPlat_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr Ov_ulong OvPlat_ERROR_OUTOFMEMORY = 14;
constexpr Ov_ulong OvPlat_ERROR_NO_MORE_FILES = 18;
constexpr Ov_ulong OvPlat_ERROR_SHARING_VIOLATION = 32;
constexpr Ov_ulong OvPlat_ERROR_INVALID_PARAMETER = 87;
constexpr Ov_ulong OvPlat_ERROR_INVALID_NAME = 123;
constexpr Ov_ulong OvPlat_ERROR_DIR_NOT_EMPTY = 145;
constexpr Ov_ulong OvPlat_ERROR_ALREADY_EXISTS = 183;
constexpr Ov_ulong OvPlat_ERROR_FILENAME_EXCED_RANGE = 206;
constexpr Ov_ulong OvPlat_ERROR_DIRECTORY = 267;

// The Windows error code for a host errno value of a failed file-system call.
Ov_ulong OvPlat_WinErrorFromErrno(int host_errno);

// ---- attributes and times ----

constexpr Ov_ulong OvPlat_ATTRIBUTE_READONLY = 0x1;
constexpr Ov_ulong OvPlat_ATTRIBUTE_DIRECTORY = 0x10;
constexpr Ov_ulong OvPlat_ATTRIBUTE_NORMAL = 0x80;
constexpr Ov_ulong OvPlat_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// File times are FILETIMEs: 100-nanosecond ticks since 1601-01-01 UTC.
struct OvPlat_FileData {
    Ov_ulong attributes;
    Ov_longlong creation_time;
    Ov_longlong access_time;
    Ov_longlong write_time;
    Ov_ulonglong size;  // 0 for directories
};

// The attributes of a file or directory: read-only when the owner's write bit is clear,
// directory, or NORMAL when neither holds. INVALID_FILE_ATTRIBUTES on failure.
Ov_ulong OvPlat_GetFileAttributes(const char *path);
// Sets or clears the read-only attribute (the only one that has an effect here).
bool OvPlat_SetFileAttributes(const char *path, Ov_ulong attributes);
// Attributes, times and size of a path.
bool OvPlat_GetFileAttributesEx(const char *path, OvPlat_FileData *data);

// The current time as a FILETIME, to the millisecond as the system clock reports it.
Ov_longlong OvPlat_SystemTimeAsFileTime(void);

// A handle that may set the times of a file or directory (never null on success).
typedef struct OvPlat_TimeHandle OvPlat_TimeHandle;
OvPlat_TimeHandle *OvPlat_OpenForTimes(const char *path);
// Sets the access and modification times; a null pointer leaves that time as it is.
bool OvPlat_SetFileTime(OvPlat_TimeHandle *h, const Ov_longlong *access_time,
                        const Ov_longlong *write_time);
void OvPlat_CloseTimeHandle(OvPlat_TimeHandle *h);

// ---- directories ----

// One entry of a directory search; the name is the entry's own name.
struct OvPlat_FindData {
    OvPlat_FileData data;
    char name[1024];
};

// Starts a search with a pattern: a directory, a separator, and a last component in which
// '*' and '?' are wildcards compared without regard to case ("*.*" matches every name, and
// a trailing ".*" also matches names without a dot). A last component without wildcards
// looks that one name up. The directory's "." and ".." are found like any other names.
// Null on failure: 3 for a missing directory, 267 for one that is no directory, 2 when no
// name matches.
typedef struct OvPlat_Search OvPlat_Search;
OvPlat_Search *OvPlat_FindFirstFile(const char *pattern, OvPlat_FindData *found);
// The next match; false with 18 when there is none.
bool OvPlat_FindNextFile(OvPlat_Search *search, OvPlat_FindData *found);
bool OvPlat_FindClose(OvPlat_Search *search);

bool OvPlat_CreateDirectory(const char *path);
// Removes an empty directory (145 when it is not empty, 267 for a file).
bool OvPlat_RemoveDirectory(const char *path);
// Removes a file; a directory or a read-only file is refused with 5.
bool OvPlat_DeleteFile(const char *path);
// Moves a file or directory; never replaces an existing target (183).
bool OvPlat_MoveFile(const char *from, const char *to);

bool OvPlat_SetCurrentDirectory(const char *path);
// GetCurrentDirectoryA: the length copied (NUL not counted) when it fits size bytes, else
// the size needed with its NUL; 0 on failure.
Ov_ulong OvPlat_GetCurrentDirectory(Ov_ulong size, char *buf);
// The runtime's _getcwd: buf, or null with errno (ERANGE when size bytes are too few).
char *OvPlat_GetCwd(char *buf, int size);
// GetFullPathNameA over OvPlat_FullPath: lengths as OvPlat_GetCurrentDirectory; 0 on
// failure (123 for an empty path).
Ov_ulong OvPlat_GetFullPathName(const char *path, Ov_ulong size, char *buf);

// ---- descriptors (the runtime's style) ----

// The runtime's open flags.
constexpr int OvPlat_O_RDONLY = 0x0000;
constexpr int OvPlat_O_WRONLY = 0x0001;
constexpr int OvPlat_O_RDWR = 0x0002;
constexpr int OvPlat_O_APPEND = 0x0008;
constexpr int OvPlat_O_RANDOM = 0x0010;
constexpr int OvPlat_O_SEQUENTIAL = 0x0020;
constexpr int OvPlat_O_TEMPORARY = 0x0040;
constexpr int OvPlat_O_NOINHERIT = 0x0080;
constexpr int OvPlat_O_CREAT = 0x0100;
constexpr int OvPlat_O_TRUNC = 0x0200;
constexpr int OvPlat_O_EXCL = 0x0400;
constexpr int OvPlat_O_SHORT_LIVED = 0x1000;
constexpr int OvPlat_O_TEXT = 0x4000;
constexpr int OvPlat_O_BINARY = 0x8000;

// Opens a file with the runtime's flags: O_NOINHERIT makes the descriptor close-on-exec,
// O_TEMPORARY removes the file when the descriptor is closed through OvPlat_Close (or its
// stream through OvPlat_CloseFdStream); text and binary mode read alike. A created file is
// read-only unless pmode has the owner-write bit (0200). Both O_TEXT and O_BINARY, or an
// access mode of 3, give EINVAL.
int OvPlat_Open(const char *path, int flags, int pmode);

// The descriptor calls below report a descriptor that is not open (EBADF) as an invalid
// parameter (see OvPlat_InvalidParameter) before they fail: install a handler around them.
int OvPlat_Close(int fd);
int OvPlat_Dup(int fd);
int OvPlat_Dup2(int fd, int fd2);
// _lseeki64: the new position, or -1. how 0, 1, 2 as SEEK_SET, SEEK_CUR, SEEK_END.
Ov_longlong OvPlat_Seek(int fd, Ov_longlong pos, int how);
int OvPlat_Read(int fd, void *buf, unsigned int count);
int OvPlat_Write(int fd, const void *buf, unsigned int count);
// _commit: flushes the file's data to the device.
int OvPlat_Commit(int fd);
// 1 for a terminal, else 0 (a descriptor that is not open counts as an invalid parameter).
int OvPlat_IsTerminal(int fd);
// _fstat64i32 as far as the streams read it: the mode bits in the runtime's form (0x4000
// directory, 0x8000 regular file, 0x2000 character device, 0x1000 pipe) and the size as a
// 32-bit value. 0, or -1 with errno: EBADF (an invalid parameter) for a descriptor that is
// not open, EOVERFLOW for a size that does not fit 32 bits.
struct OvPlat_Stat32 {
    unsigned short mode;
    Ov_long size;
};
int OvPlat_FStat32(int fd, OvPlat_Stat32 *st);
// _lseek: OvPlat_Seek with 32-bit positions; a resulting position beyond them fails with
// EINVAL (the position is left where the seek put it).
Ov_long OvPlat_Seek32(int fd, Ov_long pos, int how);
// _get_osfhandle and SetEndOfFile: the file open on fd ends at the descriptor's current
// position (a larger position extends it with zero bytes). 0, or -1 with errno: EBADF (an
// invalid parameter of _get_osfhandle) for a descriptor that is not open, EACCES when the
// end cannot be set.
int OvPlat_SetEndOfFile(int fd);
// 1 when the descriptor is open on a directory, 0 when on anything else, -1 with errno.
int OvPlat_FdIsDirectory(int fd);
// A stream over the descriptor with a mode of the runtime's grammar (letters the host does
// not know are dropped); null with errno.
FILE *OvPlat_FdOpen(int fd, const char *mode);
// Closes a stream made by OvPlat_FdOpen: as fclose, and a descriptor opened with
// O_TEMPORARY removes its file.
int OvPlat_CloseFdStream(FILE *fp);
// One more than the highest descriptor the process may have open.
int OvPlat_DescriptorLimit(void);
// The runtime's _umask: the previous mask.
int OvPlat_Umask(int mask);

// ---- descriptors (the system's style) ----

constexpr int OvPlat_FILE_TYPE_UNKNOWN = 0;
constexpr int OvPlat_FILE_TYPE_DISK = 1;
constexpr int OvPlat_FILE_TYPE_CHAR = 2;
constexpr int OvPlat_FILE_TYPE_PIPE = 3;
// GetFileType of a descriptor's handle: -1 with last error 6 when the descriptor is not open.
int OvPlat_FdFileType(int fd);

// GetFileInformationByHandle of a disk file's descriptor.
struct OvPlat_FileInformation {
    OvPlat_FileData data;
    Ov_ulong links;
    Ov_ulonglong file_index;
};
bool OvPlat_FdFileInformation(int fd, OvPlat_FileInformation *info);

// ---- temporary names ----

// The runtime's _tempnam: a name that does not exist yet, in the directory named by TMP
// (from the environment block) when that is a directory, else in dir when it is one, else
// in the system's temporary directory; the name starts with prefix (null: none). A new
// malloc'd string, or null.
char *OvPlat_TempNam(const char *dir, const char *prefix);
// The runtime's tmpnam: a name that does not exist yet in the system's temporary directory,
// into buf (size bytes). False when none could be made.
bool OvPlat_TmpNam(char *buf, size_t size);
// The runtime's tmpfile: a new file opened "w+b", removed when closed.
FILE *OvPlat_TmpFile(void);

#endif
