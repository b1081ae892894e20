/* File objects: the interpreter's stream object over one C stdio stream, and writing to
   file-like objects. */
#ifndef OV_FILEOBJECT_H
#define OV_FILEOBJECT_H

#include <stdio.h>
#include "object.h"

OV_BEGIN_DECLS

typedef struct {
    OvObject_HEAD
    FILE *fp;              /* null before opening and after closing */
    OvObject *name;        /* str or unicode */
    OvObject *mode;        /* str, as the caller gave it */
    int (*close_func)(FILE *); /* null: the object does not own the stream */
    int softspace;         /* print's pending-space flag */
    int binary;            /* mode contains 'b' */
    char *buf;             /* iteration read-ahead block, or null */
    char *buf_end;         /* one past its last valid byte */
    char *buf_ptr;         /* its next unread byte */
    char *setvbuf_buf;     /* buffer handed to setvbuf, or null */
    int univ_newline;      /* mode contains 'U' */
    int newline_types;     /* line ends seen: OvFile_NEWLINE_* bits */
    int skip_next_lf;      /* the last byte translated was a CR */
    OvObject *encoding;    /* str or None */
    OvObject *errors;      /* str or None */
    OvObject *weaklist;
    int unlocked_count;    /* C-runtime calls on fp running without the interpreter lock */
    int readable;
    int writable;
} OvFileObject;

/* Kinds of line ends recorded in newline_types. */
#define OvFile_NEWLINE_CR 1
#define OvFile_NEWLINE_LF 2
#define OvFile_NEWLINE_CRLF 4

/* The three pointers of a read-ahead block (note: a different order from the object's). */
typedef struct {
    char *buf;
    char *buf_ptr;
    char *buf_end;
} OvReadAheadBuffer;

OvAPI_DATA(OvTypeObject) OvFile_Type;

/* The name of the file-system encoding, "mbcs". */
OvAPI_DATA(const char *) Ov_FileSystemDefaultEncoding;

#define OvFile_Check(op) OvObject_TypeCheck(op, &OvFile_Type)
#define OvFile_CheckExact(op) (Ov_TYPE(op) == &OvFile_Type)

/* A new file object over fp (may be null) that close_func (may be null: the stream is then
   only detached on close) closes. */
OvAPI_FUNC(OvObject *) OvFile_FromFile(FILE *fp, const char *name, const char *mode,
                                       int (*close_func)(FILE *));
/* Opens the named file. */
OvAPI_FUNC(OvObject *) OvFile_FromString(const char *name, const char *mode);
/* The stream of a file object, else null (no exception). */
OvAPI_FUNC(FILE *) OvFile_AsFile(OvObject *f);
/* The name of a file object (borrowed), else null. */
OvAPI_FUNC(OvObject *) OvFile_Name(OvObject *f);
/* One line: n > 0 reads at most n bytes; n < 0 strips the line feed and raises EOFError at
   the end. f may be any object with readline(). */
OvAPI_FUNC(OvObject *) OvFile_GetLine(OvObject *f, int n);
/* Buffering of an open file object: 0 none, 1 line, n > 1 full with n bytes; < 0 unchanged. */
OvAPI_FUNC(void) OvFile_SetBufSize(OvObject *f, int bufsize);
/* Names the encoding (and error handler, may be null) used for unicode written to the file;
   1, or 0 when memory runs out. */
OvAPI_FUNC(int) OvFile_SetEncoding(OvObject *f, const char *encoding);
OvAPI_FUNC(int) OvFile_SetEncodingAndErrors(OvObject *f, const char *encoding,
                                            const char *errors);
/* For code that uses fp without the interpreter lock: close() refuses while the count is up. */
OvAPI_FUNC(void) OvFile_IncUseCount(OvFileObject *f);
OvAPI_FUNC(void) OvFile_DecUseCount(OvFileObject *f);
/* Returns the previous softspace flag and sets the new one; never leaves an exception. */
OvAPI_FUNC(int) OvFile_SoftSpace(OvObject *f, int newflag);
/* Writes repr(v), or str(v) with Ov_PRINT_RAW in flags, to f. 0 or -1. */
OvAPI_FUNC(int) OvFile_WriteObject(OvObject *v, OvObject *f, int flags);
/* Writes the text to f. 0 or -1. */
OvAPI_FUNC(int) OvFile_WriteString(const char *s, OvObject *f);
/* A descriptor from an int, a long or an object's fileno(); -1 with an exception. */
OvAPI_FUNC(int) OvObject_AsFileDescriptor(OvObject *o);

OV_END_DECLS

#endif /* OV_FILEOBJECT_H */
