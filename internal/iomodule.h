// Shared inside the _io module family (Modules/_io/): the base record every stream starts
// with, the raw file record, the type objects, the interned method names, the argument
// converters and the interrupted-call test.
#ifndef OV_INTERNAL_IOMODULE_H
#define OV_INTERNAL_IOMODULE_H

#include "Orvane.h"

constexpr Ov_ssize_t OvIO_DEFAULT_BUFFER_SIZE = 8 * 1024;

// The text streams' test of a finished __init__ (an initialized field above 0).
#define OvIO_CHECK_INITIALIZED(self, fail)                                               \
    if ((self)->initialized <= 0) {                                                      \
        OvErr_SetString(OvExc_ValueError, "I/O operation on uninitialized object");     \
        return fail;                                                                     \
    }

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

// The position and dictionary items of a pickled state (BytesIO, StringIO): the position
// must be an index (TypeError with type_message, which names the type by %.200s) and not
// negative; the dictionary None (nothing to do) or a dict merged into the instance
// dictionary. 0, or -1 with an exception.
int _OvIO_StatePosition(OvObject *item, const char *type_message, Ov_ssize_t *pos);
int _OvIO_StateDict(OvObject **instance_dict, OvObject *item, const char *type_message);

// The newline decoder's decode(input, final) as a C call.
OvObject *_OvNewlineDecoder_Decode(OvObject *decoder, OvObject *input, int final);
// The line of an iteration step of a text stream subclass: its own readline(), which must
// give unicode (IOError otherwise).
OvObject *_OvTextIO_SubclassReadLine(OvObject *self);
// 0 when the object is unicode; -1 for null, or with TypeError (the object released).
int _OvTextIO_CheckDecoded(OvObject *decoded);
// The length of the text from start up to and including its first line end, or -1 with
// *consumed set to the units that surely hold none; it reads nothing outside start..end.
// newline is the str of one or two units used when neither translated nor universal.
Ov_ssize_t _OvTextIO_FindLineEnd(int translated, int universal, OvObject *newline,
                                 const Ov_UCS2 *start, const Ov_UCS2 *end, Ov_ssize_t *consumed);

// A TextIOWrapper position: the decoder's safe start point and how to get from there to
// the character. As a number it is 21 little-endian bytes: start_position (0-7),
// decoder_flags (8-11), bytes_to_feed (12-15), chars_to_skip (16-19), need_eof (20).
struct OvTextPositionCookie {
    Ov_longlong start_position;
    int decoder_flags;
    int bytes_to_feed;
    int chars_to_skip;
    char need_eof;
};
constexpr int OvTextPositionCookie_SIZE = 21;
int _OvTextWrapper_ParseCookie(OvTextPositionCookie *cookie, OvObject *obj);
OvObject *_OvTextWrapper_BuildCookie(const OvTextPositionCookie *cookie);
}

#endif
