/* The pending-exception API and the built-in exception classes. */
#ifndef OV_ERRORS_H
#define OV_ERRORS_H

#include "object.h"

/* Declares how C code raises, examines and reports errors: one exception is pending at a time,
   held as a triple of objects, and the calls here set it, take it out, put it back, match it or
   print it. The records give C code direct access to the fields of exception instances, and share
   one head so that generic code can handle them alike. The OvExc_ variables name the classes to
   pass to the setting and matching calls. The Unicode helpers build an exception and adjust its
   range and reason through functions rather than through the record. */
OV_BEGIN_DECLS

/* Instance records of the exception classes. */
#define _OvException_HEAD \
    OvObject_HEAD         \
    OvObject *dict;       \
    OvObject *args;       \
    OvObject *message;

typedef struct {
    /* The macro's last member already ends in a semicolon, so none follows here. This record is
       exactly the head, so the other records can be read through an OvBaseExceptionObject pointer
       as far as message. A field added to the macro shifts the own fields of every record below. */
    _OvException_HEAD
} OvBaseExceptionObject;

typedef struct {
    _OvException_HEAD
    OvObject *value;
} OvStopIterationObject;

typedef struct {
    _OvException_HEAD
    OvObject *code;
} OvSystemExitObject;

typedef struct {
    _OvException_HEAD
    OvObject *myerrno;
    OvObject *strerror;
    OvObject *filename;
} OvEnvironmentErrorObject;

/* Repeats myerrno, strerror and filename in the order of OvEnvironmentErrorObject and puts
   winerror last, so code that knows only that record finds the same fields at the same offsets.
   Keep the two in step. */
typedef struct {
    _OvException_HEAD
    OvObject *myerrno;
    OvObject *strerror;
    OvObject *filename;
    OvObject *winerror;
} OvWindowsErrorObject;

/* filename, lineno, offset and text stand in the order of the inner tuple of a finished
   SyntaxError from OvAST_FromNode, where the column item is None. */
typedef struct {
    _OvException_HEAD
    OvObject *msg;
    OvObject *filename;
    OvObject *lineno;
    OvObject *offset;
    OvObject *text;
    OvObject *print_file_and_line;
} OvSyntaxErrorObject;

/* One record serves decode, encode and translate errors. start and end are plain integers rather
   than objects, so they hold no reference to release. */
typedef struct {
    _OvException_HEAD
    OvObject *encoding;
    OvObject *object;
    Ov_ssize_t start;
    Ov_ssize_t end;
    OvObject *reason;
} OvUnicodeErrorObject;

/* Setting, inspecting and clearing the pending exception. */
OvAPI_FUNC(void) OvErr_Restore(OvObject *, OvObject *, OvObject *);
OvAPI_FUNC(void) OvErr_SetObject(OvObject *, OvObject *);
OvAPI_FUNC(void) OvErr_SetNone(OvObject *);
OvAPI_FUNC(OvObject *) OvErr_Occurred(void);
/* Takes three addresses and hands out the triple that OvErr_Restore accepts. When cleanup between
   the two calls may raise, finish with _OvErr_ReplaceException instead: if a TypeError was fetched
   and cleanup leaves an OverflowError pending, the OverflowError stays and the TypeError triple is
   released. */
OvAPI_FUNC(void) OvErr_Fetch(OvObject **, OvObject **, OvObject **);
OvAPI_FUNC(void) OvErr_Clear(void);
/* Restores the triple when nothing is pending, else releases it. */
OvAPI_FUNC(void) _OvErr_ReplaceException(OvObject *, OvObject *, OvObject *);
OvAPI_FUNC(OvObject *) OvErr_NoMemory(void);
OvAPI_FUNC(void) OvErr_SetString(OvObject *, const char *);
/* The values after the format string are variadic, so the compiler does not convert them to the
   types the format names; a mismatch, such as a 64-bit value read as an int, is undefined
   behaviour. */
OvAPI_FUNC(OvObject *) OvErr_Format(OvObject *, const char *, ...);
OvAPI_FUNC(int) OvErr_BadArgument(void);
OvAPI_FUNC(void) OvErr_BadInternalCall(void);
OvAPI_FUNC(OvObject *) _OvErr_BadInternalCall(const char *filename, int lineno);

/* Matching and normalisation. */
OvAPI_FUNC(int) OvErr_GivenExceptionMatches(OvObject *, OvObject *);
OvAPI_FUNC(int) OvErr_ExceptionMatches(OvObject *);
/* The arguments are addresses because the objects may be replaced; use the caller's variables as
   they stand after the call, not copies made before it. */
OvAPI_FUNC(void) OvErr_NormalizeException(OvObject **, OvObject **, OvObject **);

/* Exceptions from the C runtime's errno and from Windows error codes (0: the last error).
 * Each returns null. A file name given as text becomes a str, one given as a NUL-terminated
 * wide string a unicode object. */
OvAPI_FUNC(OvObject *) OvErr_SetFromErrno(OvObject *);
/* errno is overwritten by later C library calls, so call this family straight after the failure,
   before any cleanup. */
OvAPI_FUNC(OvObject *) OvErr_SetFromErrnoWithFilenameObject(OvObject *, OvObject *);
OvAPI_FUNC(OvObject *) OvErr_SetFromErrnoWithFilename(OvObject *, const char *);
OvAPI_FUNC(OvObject *) OvErr_SetFromErrnoWithUnicodeFilename(OvObject *, const Ov_UCS2 *);
/* A code of 0 reads the thread's last error, which other Windows calls can change. Save the code
   first and pass it explicitly when cleanup must come in between. */
OvAPI_FUNC(OvObject *) OvErr_SetExcFromWindowsErrWithFilenameObject(OvObject *, int, OvObject *);
OvAPI_FUNC(OvObject *) OvErr_SetExcFromWindowsErr(OvObject *, int);
OvAPI_FUNC(OvObject *) OvErr_SetExcFromWindowsErrWithFilename(OvObject *, int, const char *);
OvAPI_FUNC(OvObject *) OvErr_SetExcFromWindowsErrWithUnicodeFilename(OvObject *, int,
                                                                     const Ov_UCS2 *);
/* Unlike the SetExc forms, these take no exception class, so the first argument is the error code. */
OvAPI_FUNC(OvObject *) OvErr_SetFromWindowsErr(int);
OvAPI_FUNC(OvObject *) OvErr_SetFromWindowsErrWithFilename(int, const char *);
OvAPI_FUNC(OvObject *) OvErr_SetFromWindowsErrWithUnicodeFilename(int, const Ov_UCS2 *);

/* New exception classes named module.class. */
OvAPI_FUNC(OvObject *) OvErr_NewException(const char *name, OvObject *base, OvObject *dict);
/* doc comes second, before base and dict, so the arguments do not line up with those of
   OvErr_NewException after the name. */
OvAPI_FUNC(OvObject *) OvErr_NewExceptionWithDoc(const char *name, const char *doc,
                                                 OvObject *base, OvObject *dict);

/* Reports the pending exception on sys.stderr and clears it. */
OvAPI_FUNC(void) OvErr_WriteUnraisable(OvObject *);

/* Source locations of syntax errors. */
OvAPI_FUNC(void) OvErr_SyntaxLocation(const char *filename, int lineno);
OvAPI_FUNC(void) OvErr_SyntaxLocationEx(const char *filename, int lineno, int col_offset);
OvAPI_FUNC(OvObject *) OvErr_ProgramText(const char *filename, int lineno);

/* The shared instances raised when memory or recursion depth has run out. */
OvAPI_DATA(OvObject *) OvExc_MemoryErrorInst;
OvAPI_DATA(OvObject *) OvExc_RecursionErrorInst;

/* Exception helpers. */
OvAPI_FUNC(OvObject *) OvStopIteration_Create(OvObject *value);
OvAPI_FUNC(OvObject *) OvUnicodeDecodeError_Create(const char *encoding, const char *object,
                                                   Ov_ssize_t length, Ov_ssize_t start,
                                                   Ov_ssize_t end, const char *reason);
/* length counts Ov_UCS2 units, not bytes: three units are passed as 3. The decode form takes a
   char buffer, so its length counts bytes. */
OvAPI_FUNC(OvObject *) OvUnicodeEncodeError_Create(const char *encoding, const Ov_UCS2 *object,
                                                   Ov_ssize_t length, Ov_ssize_t start,
                                                   Ov_ssize_t end, const char *reason);
/* Takes no encoding, and accordingly the translate family has no encoding getter. */
OvAPI_FUNC(OvObject *) OvUnicodeTranslateError_Create(const Ov_UCS2 *object, Ov_ssize_t length,
                                                      Ov_ssize_t start, Ov_ssize_t end,
                                                      const char *reason);
OvAPI_FUNC(OvObject *) OvUnicodeEncodeError_GetObject(OvObject *);
OvAPI_FUNC(OvObject *) OvUnicodeTranslateError_GetObject(OvObject *);
/* The position goes out through the pointer, leaving the int result free to report status. */
OvAPI_FUNC(int) OvUnicodeEncodeError_GetStart(OvObject *, Ov_ssize_t *);
OvAPI_FUNC(int) OvUnicodeTranslateError_GetStart(OvObject *, Ov_ssize_t *);
OvAPI_FUNC(int) OvUnicodeEncodeError_GetEnd(OvObject *, Ov_ssize_t *);
OvAPI_FUNC(int) OvUnicodeTranslateError_GetEnd(OvObject *, Ov_ssize_t *);
OvAPI_FUNC(OvObject *) OvUnicodeEncodeError_GetEncoding(OvObject *);
OvAPI_FUNC(OvObject *) OvUnicodeDecodeError_GetEncoding(OvObject *);
OvAPI_FUNC(OvObject *) OvUnicodeDecodeError_GetObject(OvObject *);
OvAPI_FUNC(int) OvUnicodeDecodeError_GetStart(OvObject *, Ov_ssize_t *);
OvAPI_FUNC(int) OvUnicodeDecodeError_GetEnd(OvObject *, Ov_ssize_t *);
OvAPI_FUNC(OvObject *) OvUnicodeEncodeError_GetReason(OvObject *);
OvAPI_FUNC(OvObject *) OvUnicodeDecodeError_GetReason(OvObject *);
OvAPI_FUNC(OvObject *) OvUnicodeTranslateError_GetReason(OvObject *);
/* The setters cover start, end and reason only, so an existing exception can be moved to another
   range of the same input; a different encoding or object needs a new exception. */
OvAPI_FUNC(int) OvUnicodeEncodeError_SetStart(OvObject *, Ov_ssize_t);
OvAPI_FUNC(int) OvUnicodeDecodeError_SetStart(OvObject *, Ov_ssize_t);
OvAPI_FUNC(int) OvUnicodeTranslateError_SetStart(OvObject *, Ov_ssize_t);
OvAPI_FUNC(int) OvUnicodeEncodeError_SetEnd(OvObject *, Ov_ssize_t);
OvAPI_FUNC(int) OvUnicodeDecodeError_SetEnd(OvObject *, Ov_ssize_t);
OvAPI_FUNC(int) OvUnicodeTranslateError_SetEnd(OvObject *, Ov_ssize_t);
OvAPI_FUNC(int) OvUnicodeEncodeError_SetReason(OvObject *, const char *);
OvAPI_FUNC(int) OvUnicodeDecodeError_SetReason(OvObject *, const char *);
OvAPI_FUNC(int) OvUnicodeTranslateError_SetReason(OvObject *, const char *);

/* Exception classes. */
OvAPI_DATA(OvObject *) OvExc_BaseException;
OvAPI_DATA(OvObject *) OvExc_Exception;
OvAPI_DATA(OvObject *) OvExc_StandardError;
OvAPI_DATA(OvObject *) OvExc_ArithmeticError;
OvAPI_DATA(OvObject *) OvExc_FloatingPointError;
OvAPI_DATA(OvObject *) OvExc_OverflowError;
OvAPI_DATA(OvObject *) OvExc_ZeroDivisionError;
OvAPI_DATA(OvObject *) OvExc_AssertionError;
OvAPI_DATA(OvObject *) OvExc_AttributeError;
OvAPI_DATA(OvObject *) OvExc_BufferError;
OvAPI_DATA(OvObject *) OvExc_EOFError;
OvAPI_DATA(OvObject *) OvExc_EnvironmentError;
OvAPI_DATA(OvObject *) OvExc_IOError;
OvAPI_DATA(OvObject *) OvExc_OSError;
OvAPI_DATA(OvObject *) OvExc_WindowsError;
OvAPI_DATA(OvObject *) OvExc_ImportError;
OvAPI_DATA(OvObject *) OvExc_LookupError;
OvAPI_DATA(OvObject *) OvExc_IndexError;
OvAPI_DATA(OvObject *) OvExc_KeyError;
OvAPI_DATA(OvObject *) OvExc_MemoryError;
OvAPI_DATA(OvObject *) OvExc_NameError;
OvAPI_DATA(OvObject *) OvExc_UnboundLocalError;
OvAPI_DATA(OvObject *) OvExc_ReferenceError;
OvAPI_DATA(OvObject *) OvExc_RuntimeError;
OvAPI_DATA(OvObject *) OvExc_NotImplementedError;
OvAPI_DATA(OvObject *) OvExc_SyntaxError;
OvAPI_DATA(OvObject *) OvExc_IndentationError;
OvAPI_DATA(OvObject *) OvExc_TabError;
OvAPI_DATA(OvObject *) OvExc_SystemError;
OvAPI_DATA(OvObject *) OvExc_TypeError;
OvAPI_DATA(OvObject *) OvExc_ValueError;
OvAPI_DATA(OvObject *) OvExc_UnicodeError;
OvAPI_DATA(OvObject *) OvExc_UnicodeDecodeError;
OvAPI_DATA(OvObject *) OvExc_UnicodeEncodeError;
OvAPI_DATA(OvObject *) OvExc_UnicodeTranslateError;
OvAPI_DATA(OvObject *) OvExc_StopAsyncIteration;
OvAPI_DATA(OvObject *) OvExc_StopIteration;
OvAPI_DATA(OvObject *) OvExc_Warning;
OvAPI_DATA(OvObject *) OvExc_BytesWarning;
OvAPI_DATA(OvObject *) OvExc_DeprecationWarning;
OvAPI_DATA(OvObject *) OvExc_FutureWarning;
OvAPI_DATA(OvObject *) OvExc_ImportWarning;
OvAPI_DATA(OvObject *) OvExc_PendingDeprecationWarning;
OvAPI_DATA(OvObject *) OvExc_RuntimeWarning;
OvAPI_DATA(OvObject *) OvExc_SyntaxWarning;
OvAPI_DATA(OvObject *) OvExc_UnicodeWarning;
OvAPI_DATA(OvObject *) OvExc_UserWarning;
OvAPI_DATA(OvObject *) OvExc_GeneratorExit;
OvAPI_DATA(OvObject *) OvExc_KeyboardInterrupt;
OvAPI_DATA(OvObject *) OvExc_SystemExit;

OV_END_DECLS

#endif /* OV_ERRORS_H */
