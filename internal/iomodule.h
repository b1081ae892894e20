// Shared inside the _io module family (Modules/_io/): the base record every stream starts
// with, the raw file record, the type objects, the interned method names, the argument
// converters and the interrupted-call test.
#ifndef OV_INTERNAL_IOMODULE_H
#define OV_INTERNAL_IOMODULE_H

#include "Orvane.h"

constexpr Ov_ssize_t OvIO_DEFAULT_BUFFER_SIZE = 8 * 1024;

// The layout of every _IOBase instance; the concrete types extend it.
struct OvIOBaseObject {
    OvObject_HEAD
    OvObject *instance_dict;
    OvObject *weaklist;
};

// A raw stream over one descriptor of the runtime.
struct OvFileIOObject {
    OvObject_HEAD
    int fd;  // -1 when closed or not opened yet
    unsigned int can_read : 1;
    unsigned int can_write : 1;
    unsigned int appending : 1;
    signed int seekable_state : 2;  // -1 unknown, 0 no, 1 yes
    unsigned int closefd : 1;
    OvObject *weaklist;
    OvObject *instance_dict;
};

extern "C" {

extern OvTypeObject OvIOBase_Type;
extern OvTypeObject OvRawIOBase_Type;
extern OvTypeObject OvBufferedIOBase_Type;
extern OvTypeObject OvTextIOBase_Type;
extern OvTypeObject OvFileIO_Type;
extern OvTypeObject OvBytesIO_Type;
extern OvTypeObject OvStringIO_Type;
extern OvTypeObject OvBufferedReader_Type;
extern OvTypeObject OvBufferedWriter_Type;
extern OvTypeObject OvBufferedRWPair_Type;
extern OvTypeObject OvBufferedRandom_Type;
extern OvTypeObject OvTextIOWrapper_Type;
extern OvTypeObject OvIncrementalNewlineDecoder_Type;
extern OvTypeObject OvBlockingIOError_Type;

// Kept by the module for the life of the process (set by its init).
extern OvObject *_OvIO_UnsupportedOperation;
extern OvObject *_OvIO_os_module;
extern OvObject *_OvIO_locale_module;  // filled by the text layer on first use
extern OvObject *_OvIO_empty_str;
extern OvObject *_OvIO_empty_unicode;
extern OvObject *_OvIO_zero;

// The interned names through which the streams call each other.
extern OvObject *_OvIO_str_close, *_OvIO_str_closed, *_OvIO_str_decode, *_OvIO_str_encode,
    *_OvIO_str_fileno, *_OvIO_str_flush, *_OvIO_str_getstate, *_OvIO_str_isatty,
    *_OvIO_str_newlines, *_OvIO_str_nl, *_OvIO_str_read, *_OvIO_str_read1,
    *_OvIO_str_readable, *_OvIO_str_readinto, *_OvIO_str_readline, *_OvIO_str_reset,
    *_OvIO_str_seek, *_OvIO_str_seekable, *_OvIO_str_setstate, *_OvIO_str_tell,
    *_OvIO_str_truncate, *_OvIO_str_write, *_OvIO_str_writable;

// "O&" converter for size arguments: None is -1, an integer its value; 1, or 0 with
// TypeError for anything else.
int _OvIO_SizeArgument(OvObject *obj, void *result);
// A stream position as a signed 64-bit value; -1 with an exception on failure (ValueError
// when it does not fit).
Ov_longlong _OvIO_OffsetArgument(OvObject *obj);
// 1 (and the exception cleared) when the pending exception is an EnvironmentError with
// errno 4, else 0 with the exception left as it was.
int _OvIO_SwallowEintr(void);

// Closes an object that is being deallocated unless it is closed already; the pending
// exception survives. -1 when close() resurrected the object.
int _OvIOBase_CloseOnDealloc(OvObject *self);
// The deallocators' use of it: -1 when the object lives on (a class keeps the reference
// its instance would have released), else 0 and the deallocation goes on.
int _OvIOBase_DeallocClose(OvObject *self);

// Under -3, a unicode argument of write() warns (at stack level 1); -1 when the warning
// became an error.
int _OvIO_WarnUnicodeWrite(OvObject *arg);

// The check methods of _IOBase; called with args True they return a borrowed marker.
OvObject *_OvIOBase_check_closed(OvObject *self, OvObject *args);
OvObject *_OvIOBase_check_readable(OvObject *self, OvObject *args);
OvObject *_OvIOBase_check_writable(OvObject *self, OvObject *args);
OvObject *_OvIOBase_check_seekable(OvObject *self, OvObject *args);

// _BufferedIOBase.readinto: self.read(n) copied into a writable buffer.
OvObject *_OvBufferedIOBase_readinto(OvObject *self, OvObject *args);

// Raises UnsupportedOperation with the operation's name; returns null.
OvObject *_OvIO_unsupported(const char *operation);

// tp_new of the text-side types whose methods are still to come: NotImplementedError.
OvObject *_OvIO_NotAvailable(OvTypeObject *type, OvObject *args, OvObject *kwds);
}

#endif
