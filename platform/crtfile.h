// The C runtime's stream and descriptor services as the file code expects them from its
// specified host: opening by name with that runtime's mode letters, closing (with delete on
// close), setting a descriptor's size, and the per-thread invalid-parameter handler.
#ifndef OV_PLATFORM_CRTFILE_H
#define OV_PLATFORM_CRTFILE_H

#include <stdio.h>
#include "ovport.h"

// A handler for invalid parameters given to the runtime's calls (a bad descriptor, a negative
// size): the expression, function and source file texts may be null.
typedef void (*OvPlat_InvalidParameterHandler)(const char *expression, const char *function,
                                               const char *file, unsigned int line,
                                               uintptr_t reserved);

// Installs the calling thread's handler (null: the runtime's default, which ends the process)
// and returns the one it replaces. Other threads are not affected.
OvPlat_InvalidParameterHandler OvPlat_SetThreadInvalidParameterHandler(
    OvPlat_InvalidParameterHandler handler);

// The handler that ignores invalid parameters, installed around runtime calls that may be
// given a bad descriptor or stream so that they fail with errno instead of ending the process.
void _Ov_IgnoreInvalidParameter(const char *expression, const char *function, const char *file,
                                unsigned int line, uintptr_t reserved);

// Reports an invalid parameter of `function` to the calling thread's handler. With no
// handler installed the process ends, as the specified runtime does; with one, the caller
// goes on to return its error value.
void OvPlat_InvalidParameter(const char *function);

// Opens `name` ("\" and "/" both separate directories) with a mode that obeys the runtime's
// mode grammar. Only r, w, a, '+' and 'b' reach the host; 'D' deletes the file when the
// stream is closed through OvPlat_fclose; the other letters the grammar allows do nothing
// here. Null with errno on failure.
FILE *OvPlat_fopen(const char *name, const char *mode);

// The host path for a name given as UTF-16 units: their UTF-8 form (a lone surrogate keeps
// its own three bytes), as a new str. Needs the interpreter lock; null with an exception.
struct _ovobject;
struct _ovobject *OvPlat_EncodeWidePath(const Ov_UCS2 *units, Ov_ssize_t length);

// Closes a stream (the runtime's fclose): 0, or EOF with errno. A stream opened with 'D'
// deletes its file.
int OvPlat_fclose(FILE *fp);

// The runtime's fgets as a console read behaves on the specified host: a read that a signal
// interrupts (the host's EINTR) is an aborted read, not a stream error. It leaves errno
// EINTR and the last Windows error OvPlat_ERROR_OPERATION_ABORTED, and the stream's error
// indicator clear; a line read in part before the interruption is returned as read.
constexpr Ov_ulong OvPlat_ERROR_OPERATION_ABORTED = 995;
char *OvPlat_fgets(char *buf, int size, FILE *fp);

// Sets the size of the file open on `fd` (a larger size extends it with zero bytes): 0, or -1
// with errno. A negative descriptor (EBADF) or size (EINVAL) is an invalid parameter.
int OvPlat_chsize(int fd, Ov_longlong size);

#endif
