// File-object steps shared inside the library: filling, opening, closing, mode checks and the
// line readers.
#ifndef OV_INTERNAL_FILEOBJECT_H
#define OV_INTERNAL_FILEOBJECT_H

#include "internal/core.h"

extern "C" {

// Fills the fields of f for stream fp (may be null), name object and mode; the object, or
// null (no mode str, or fp is a directory).
OvObject *_OvFile_InitFields(OvFileObject *f, FILE *fp, OvObject *name, const char *mode,
                             int (*close_func)(FILE *));
// Checks and rewrites a mode in place (the buffer has two spare bytes); 0 or -1.
int _OvFile_NormalizeMode(char *mode);
// 1 when the mode obeys the C runtime's mode grammar, else 0.
int _OvFile_VerifyRuntimeMode(const char *mode);
// Opens f->fp by f's name (name: the C-string form, or null for a unicode name only).
OvObject *_OvFile_OpenStream(OvFileObject *f, const char *name, const char *mode);
// Closes or detaches f->fp: None, an int status, or null.
OvObject *_OvFile_CloseStream(OvFileObject *f);
// f, or null with IOError when f->fp is a directory.
OvObject *_OvFile_RefuseDirectory(OvFileObject *f);

// Reads one line of at most n bytes (n <= 0: no limit).
OvObject *_OvFile_ReadLine(OvFileObject *f, int n);
// Reads one line with fgets (no limit, no translation).
OvObject *_OvFile_ReadLineFgets(OvFileObject *f, FILE *fp);
// The buffer size for reading the rest of the file, given the current size.
size_t _OvFile_NewBufferSize(OvFileObject *f, size_t currentsize);
// Fills the record's read-ahead block when it has no unread byte; 0 or -1.
int _OvFile_ReadAhead(OvFileObject *f, OvReadAheadBuffer *rab, Ov_ssize_t bufsize);
// A str of `skip` bytes for the caller followed by the rest of the current line.
OvObject *_OvFile_ReadAheadLine(OvFileObject *f, OvReadAheadBuffer *rab, Ov_ssize_t skip,
                                Ov_ssize_t bufsize);

// fread that translates line ends for a 'U' file object; errno ENXIO and 0 when fobj is no
// file object.
size_t _OvFile_UniversalFread(char *buf, size_t n, FILE *stream, OvObject *fobj);
// fgets that reads CR and CR LF as LF (stores at most n - 1 bytes and a NUL); the buffer, or
// null when nothing was stored. The file object, when given, is not consulted.
char *_OvFile_UniversalFgets(char *buf, int n, FILE *stream, OvObject *fobj = nullptr);

}  // extern "C"

#endif
