/* The pending-exception API and the built-in exception classes. */
#ifndef OV_ERRORS_H
#define OV_ERRORS_H

#include "object.h"

OV_BEGIN_DECLS

/* Instance records of the exception classes. */
#define _OvException_HEAD \
    OvObject_HEAD         \
    OvObject *dict;       \
    OvObject *args;       \
    OvObject *message;

typedef struct {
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

typedef struct {
    _OvException_HEAD
    OvObject *myerrno;
    OvObject *strerror;
    OvObject *filename;
    OvObject *winerror;
} OvWindowsErrorObject;

typedef struct {
    _OvException_HEAD
    OvObject *msg;
    OvObject *filename;
    OvObject *lineno;
    OvObject *offset;
    OvObject *text;
    OvObject *print_file_and_line;
} OvSyntaxErrorObject;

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
OvAPI_FUNC(void) OvErr_Fetch(OvObject **, OvObject **, OvObject **);
OvAPI_FUNC(void) OvErr_Clear(void);
OvAPI_FUNC(OvObject *) OvErr_NoMemory(void);
OvAPI_FUNC(void) OvErr_SetString(OvObject *, const char *);
OvAPI_FUNC(OvObject *) OvErr_Format(OvObject *, const char *, ...);
OvAPI_FUNC(int) OvErr_BadArgument(void);
OvAPI_FUNC(void) OvErr_BadInternalCall(void);
OvAPI_FUNC(OvObject *) _OvErr_BadInternalCall(const char *filename, int lineno);

/* The shared instance raised when memory runs out. */
OvAPI_DATA(OvObject *) OvExc_MemoryErrorInst;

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
