// _IOBase, the root of the stream classes (closed state, checks, closing that flushes first,
// line reading over peek() and read(), iteration, readlines, writelines, closing at
// deallocation), and _RawIOBase (read() over readinto(), readall() over read()).
//
// Everything here reaches the object through attribute lookups and calls by name, so classes
// written in the language can derive from these and override any method.
#include "internal/core.h"
#include "internal/iomodule.h"

#include <stddef.h>
#include <string.h>

// Gives stream objects default behaviour built from a handful of primitives that a derived class
// supplies. Iteration and readlines() pull from readline(), which pulls from read(); in the raw
// class read() fills a buffer through readinto() and readall() repeats read(). The shared state is
// one instance attribute marking the stream closed: flush() and close() test it directly, while
// the other checks read the overridable "closed" attribute. Deallocation has to call close() while
// the instance dictionary is still intact, and must stop if that call leaves the object referenced
// again. Errors travel as a null result with an exception set, except in iteration, where null
// without an exception means the end.
OV_SOURCE_FILE("Modules\\_io\\iobase");

namespace {

// The closed flag proper: set once close() has stored "__IOBase_closed".
bool closed_flag(OvObject *self)
{
    // Only the presence of the attribute counts, not its value. A failed lookup of whatever kind
    // is cleared and read as "still open".
    OvObject *v = OvObject_GetAttrString(self, "__IOBase_closed");
    if (v == nullptr) {
        OvErr_Clear();
        return false;
    }
    Ov_DECREF(v);
    return true;
}

// Returns null in every case, so callers can raise and leave in one statement.
OvObject *err_closed()
{
    OvErr_SetString(OvExc_ValueError, "I/O operation on closed file.");
    return nullptr;
}

// ---- stubs and simple methods ----

OvObject *iobase_seek(OvObject *, OvObject *) { return _OvIO_unsupported("seek"); }
OvObject *iobase_truncate(OvObject *, OvObject *) { return _OvIO_unsupported("truncate"); }
OvObject *iobase_fileno(OvObject *, OvObject *) { return _OvIO_unsupported("fileno"); }

// Position is derived from seek(0, 1), a move of zero bytes relative to the current place, so a
// subclass that overrides seek() gets a working tell() with it.
OvObject *iobase_tell(OvObject *self, OvObject *)
{
    return OvObject_CallMethod(self, "seek", "ii", 0, 1);
}

// Holds no data of its own, so the closed test is all there is to do. It looks at the flag rather
// than at "closed", which a subclass may redefine.
OvObject *iobase_flush(OvObject *self, OvObject *)
{
    if (closed_flag(self))
        return err_closed();
    Ov_RETURN_NONE;
}

// Shared answer for seekable, readable and writable. Until a subclass overrides them, the matching
// _check methods raise.
OvObject *iobase_false(OvObject *, OvObject *) { Ov_RETURN_FALSE; }

OvObject *iobase_close(OvObject *self, OvObject *)
{
    if (closed_flag(self))
        Ov_RETURN_NONE;
    // flush() has to come before the flag is stored, since the base flush() raises once the flag
    // exists. The call goes by name, so a subclass's flush() is the one that runs.
    OvObject *res = OvObject_CallMethodObjArgs(self, _OvIO_str_flush, nullptr);
    OvObject *type = nullptr, *value = nullptr, *tb = nullptr;
    // Park the flush error so that the attribute store below does not run with an exception
    // pending. The stream is marked closed even when flushing failed, which makes a second close()
    // a no-op instead of another failing flush.
    if (res == nullptr)
        OvErr_Fetch(&type, &value, &tb);
    int set = OvObject_SetAttrString(self, "__IOBase_closed", Ov_True);
    if (res == nullptr) {
        // If both steps failed, the error from storing the flag is the one reported and the saved
        // flush error is released.
        if (set < 0) {
            Ov_XDECREF(type);
            Ov_XDECREF(value);
            Ov_XDECREF(tb);
        } else {
            OvErr_Restore(type, value, tb);
        }
        return nullptr;
    }
    Ov_DECREF(res);
    if (set < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *iobase_isatty(OvObject *self, OvObject *)
{
    if (_OvIOBase_check_closed(self, Ov_True) == nullptr)
        return nullptr;
    Ov_RETURN_FALSE;
}

OvObject *iobase_enter(OvObject *self, OvObject *)
{
    if (_OvIOBase_check_closed(self, Ov_True) == nullptr)
        return nullptr;
    // The caller receives a reference of its own, as for any method result.
    Ov_INCREF(self);
    return self;
}

// The exception details passed in are ignored. The result of close() is handed back as is; the
// base close() gives None, which is false, so an exception raised in the with block keeps
// propagating.
OvObject *iobase_exit(OvObject *self, OvObject *)
{
    return OvObject_CallMethodObjArgs(self, _OvIO_str_close, nullptr);
}

OvObject *iobase_closed_get(OvObject *self, void *)
{
    return OvBool_FromLong(closed_flag(self));
}

// ---- line reading ----

OvObject *iobase_readline(OvObject *self, OvObject *args)
{
    Ov_ssize_t limit = -1;
    if (!_OvArg_ParseTuple_SizeT(args, "|O&:readline", &_OvIO_SizeArgument, &limit))
        return nullptr;
    // Looked up once, just to learn whether peek() exists; the loop calls it by name afterwards.
    // Its absence is no error, so the exception is cleared.
    OvObject *peek = OvObject_GetAttrString(self, "peek");
    bool has_peek = peek != nullptr;
    if (peek == nullptr)
        OvErr_Clear();
    Ov_XDECREF(peek);

    OvObject *buffer = OvByteArray_FromStringAndSize(nullptr, 0);
    if (buffer == nullptr)
        return nullptr;
    // A negative limit means no limit. A limit of 0 skips the loop and returns an empty string
    // without touching the stream.
    while (limit < 0 || OvByteArray_Size(buffer) < limit) {
        // Without peek() the stream is read one byte at a time, because bytes taken past the
        // newline could not be given back.
        Ov_ssize_t nreadahead = 1;
        if (has_peek) {
            OvObject *ahead = OvObject_CallMethod(self, "peek", "i", 1);
            if (ahead == nullptr) {
                // An interrupted system call is retried from the top of the loop; the bytes
                // already in the buffer are kept.
                if (_OvIO_SwallowEintr())
                    continue;
                goto fail;
            }
            if (!OvString_Check(ahead)) {
                OvErr_Format(OvExc_IOError,
                             "peek() should have returned a bytes object, not '%.200s'",
                             Ov_TYPE(ahead)->tp_name);
                Ov_DECREF(ahead);
                goto fail;
            }
            Ov_ssize_t size = OvString_GET_SIZE(ahead);
            // An empty peek does not prove the end of the stream, so the request stays at 1 and
            // read() decides.
            if (size > 0) {
                const char *buf = OvString_AS_STRING(ahead);
                Ov_ssize_t n = 0;
                // Count the bytes up to and including the first newline. With no limit and
                // "ab\ncd" peeked, n stops at 3, so read(3) takes "ab\n" and leaves "cd" for the
                // next call.
                while (n < size && (limit < 0 || n < limit)) {
                    if (buf[n++] == '\n')
                        break;
                }
                nreadahead = n;
            }
            Ov_DECREF(ahead);
        }
        OvObject *b = _OvObject_CallMethod_SizeT(self, "read", "n", nreadahead);
        if (b == nullptr) {
            if (_OvIO_SwallowEintr())
                continue;
            goto fail;
        }
        // A None result from read() also ends here and raises IOError.
        if (!OvString_Check(b)) {
            OvErr_Format(OvExc_IOError, "read() should have returned a bytes object, not '%.200s'",
                         Ov_TYPE(b)->tp_name);
            Ov_DECREF(b);
            goto fail;
        }
        Ov_ssize_t got = OvString_GET_SIZE(b);
        // An empty read is the end of the stream; what has been gathered so far is returned,
        // possibly without a newline.
        if (got == 0) {
            Ov_DECREF(b);
            break;
        }
        Ov_ssize_t old = OvByteArray_Size(buffer);
        // Grow first, then fetch the data pointer again, as resizing may move the storage. With 4
        // bytes held and 3 read, the new ones land at offsets 4 to 6.
        if (OvByteArray_Resize(buffer, old + got) < 0) {
            Ov_DECREF(b);
            goto fail;
        }
        memcpy(OvByteArray_AsString(buffer) + old, OvString_AS_STRING(b), (size_t)got);
        Ov_DECREF(b);
        // Testing the last byte is enough, as each request stops at the first newline seen or asks
        // for a single byte.
        if (OvByteArray_AsString(buffer)[old + got - 1] == '\n')
            break;
    }
    {
        OvObject *result = OvString_FromStringAndSize(OvByteArray_AsString(buffer),
                                                      OvByteArray_Size(buffer));
        Ov_DECREF(buffer);
        return result;
    }
fail:
    Ov_DECREF(buffer);
    return nullptr;
}

// A stream is its own iterator, so two loops over the same stream share one position.
OvObject *iobase_iter(OvObject *self)
{
    if (_OvIOBase_check_closed(self, Ov_True) == nullptr)
        return nullptr;
    Ov_INCREF(self);
    return self;
}

OvObject *iobase_iternext(OvObject *self)
{
    OvObject *line = OvObject_CallMethodObjArgs(self, _OvIO_str_readline, nullptr);
    if (line == nullptr)
        return nullptr;
    // An empty line means the end: null is returned with no exception set. A negative size comes
    // from a failed length call, whose exception stays pending and reaches the caller as an error.
    if (OvObject_Size(line) <= 0) {
        Ov_DECREF(line);
        return nullptr;
    }
    return line;
}

OvObject *iobase_readlines(OvObject *self, OvObject *args)
{
    Ov_ssize_t hint = -1, length = 0;
    if (!_OvArg_ParseTuple_SizeT(args, "|O&:readlines", &_OvIO_SizeArgument, &hint))
        return nullptr;
    OvObject *result = OvList_New(0);
    if (result == nullptr)
        return nullptr;
    // No useful hint, so list.extend() iterates over the stream to its end.
    if (hint <= 0) {
        OvObject *ret = OvObject_CallMethod(result, "extend", "O", self);
        if (ret == nullptr) {
            Ov_DECREF(result);
            return nullptr;
        }
        Ov_DECREF(ret);
        return result;
    }
    OvObject *it = OvObject_GetIter(self);
    if (it == nullptr) {
        Ov_DECREF(result);
        return nullptr;
    }
    for (;;) {
        OvObject *line = Ov_TYPE(it)->tp_iternext(it);
        if (line == nullptr) {
            // The slot is called directly, so the end may show up as a bare null or as a pending
            // StopIteration. Both finish normally; other exceptions fail the call.
            if (OvErr_Occurred()) {
                if (!OvErr_ExceptionMatches(OvExc_StopIteration))
                    goto fail;
                OvErr_Clear();
            }
            break;
        }
        // Appended before its size is weighed, so the line that crosses the hint is part of the
        // result.
        if (OvList_Append(result, line) < 0) {
            Ov_DECREF(line);
            goto fail;
        }
        Ov_ssize_t line_length = OvObject_Size(line);
        Ov_DECREF(line);
        if (line_length < 0)
            goto fail;
        // Written as a subtraction so the sum cannot overflow; length never exceeds hint here.
        // With hint 10 and lines of 6 bytes, the first passes (6 > 10 is false), the second stops
        // the loop (6 > 4), and two lines are returned.
        if (line_length > hint - length)
            break;
        length += line_length;
    }
    Ov_DECREF(it);
    return result;
fail:
    Ov_DECREF(it);
    Ov_DECREF(result);
    return nullptr;
}

OvObject *iobase_writelines(OvObject *self, OvObject *args)
{
    OvObject *lines;
    if (!OvArg_ParseTuple(args, "O:writelines", &lines))
        return nullptr;
    // Checked before the iterator is requested, so a closed stream consumes nothing from the
    // argument.
    if (_OvIOBase_check_closed(self, Ov_True) == nullptr)
        return nullptr;
    OvObject *it = OvObject_GetIter(lines);
    if (it == nullptr)
        return nullptr;
    for (;;) {
        OvObject *line = OvIter_Next(it);
        if (line == nullptr) {
            if (OvErr_Occurred()) {
                if (!OvErr_ExceptionMatches(OvExc_StopIteration)) {
                    Ov_DECREF(it);
                    return nullptr;
                }
                OvErr_Clear();
            }
            break;
        }
        OvObject *res;
        // The same line is offered again after an interrupted call; other errors end the loop.
        do {
            res = OvObject_CallMethodObjArgs(self, _OvIO_str_write, line, nullptr);
        } while (res == nullptr && _OvIO_SwallowEintr());
        Ov_DECREF(line);
        if (res == nullptr) {
            Ov_DECREF(it);
            return nullptr;
        }
        Ov_DECREF(res);
    }
    Ov_DECREF(it);
    Ov_RETURN_NONE;
}

// ---- life cycle ----

int iobase_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    // The dictionary is the one owned reference reported to the collector; the weak reference list
    // does not keep objects alive.
    Ov_VISIT(((OvIOBaseObject *)self)->instance_dict);
    return 0;
}

int iobase_clear(OvObject *self)
{
    // Close before dropping the dictionary: the closed flag and the attributes a subclass's
    // close() may need live there.
    if (_OvIOBase_CloseOnDealloc(self) < 0)
        return -1;
    Ov_CLEAR(((OvIOBaseObject *)self)->instance_dict);
    return 0;
}

void iobase_dealloc(OvObject *self)
{
    OvIOBaseObject *io = (OvIOBaseObject *)self;
    // Must come first, while the object is whole and still tracked by the collector. If it
    // survives, nothing below may run, as others now hold it.
    if (_OvIOBase_DeallocClose(self) < 0)
        return;  // close() stored the object somewhere
    OvObject_GC_UnTrack(self);
    if (io->weaklist != nullptr)
        OvObject_ClearWeakRefs(self);
    Ov_CLEAR(io->instance_dict);
    Ov_TYPE(self)->tp_free(self);
}

// ---- _RawIOBase ----

OvObject *rawiobase_read(OvObject *self, OvObject *args)
{
    Ov_ssize_t n = -1;
    if (!_OvArg_ParseTuple_SizeT(args, "|n:read", &n))
        return nullptr;
    // A negative size, the default, means everything up to the end of the stream.
    if (n < 0)
        return OvObject_CallMethod(self, "readall", nullptr);
    OvObject *b = OvByteArray_FromStringAndSize(nullptr, n);
    if (b == nullptr)
        return nullptr;
    OvObject *res = OvObject_CallMethodObjArgs(self, _OvIO_str_readinto, b, nullptr);
    // None is passed through to the caller along with its reference, keeping "no data available
    // now" distinct from the empty string that marks the end.
    if (res == nullptr || res == Ov_None) {
        Ov_DECREF(b);
        return res;
    }
    Ov_ssize_t count = OvNumber_AsSsize_t(res, OvExc_ValueError);
    Ov_DECREF(res);
    // -1 is ambiguous, so the pending exception decides. A genuine -1 from readinto() goes on to
    // the range check.
    if (count == -1 && OvErr_Occurred()) {
        Ov_DECREF(b);
        return nullptr;
    }
    // readinto() may have resized the bytearray; never read past what it holds.
    if (count < 0 || count > n || count > OvByteArray_Size(b)) {
        OvErr_Format(OvExc_IOError,
                     "raw readinto() returned invalid length %zd (should have been between 0 "
                     "and %zd)",
                     count, n);
        Ov_DECREF(b);
        return nullptr;
    }
    // Only the filled part is copied: for n = 8 and a readinto() result of 3, the caller gets 3
    // bytes.
    OvObject *result = OvString_FromStringAndSize(OvByteArray_AsString(b), count);
    Ov_DECREF(b);
    return result;
}

OvObject *rawiobase_readall(OvObject *self, OvObject *)
{
    OvObject *chunks = OvList_New(0);
    if (chunks == nullptr)
        return nullptr;
    for (;;) {
        OvObject *data = OvObject_CallMethod(self, "read", "i", (int)OvIO_DEFAULT_BUFFER_SIZE);
        if (data == nullptr) {
            if (_OvIO_SwallowEintr())
                continue;
            Ov_DECREF(chunks);
            return nullptr;
        }
        if (data == Ov_None) {
            // None before any data is returned itself, with the reference just received. None
            // after some data ends the loop, and the chunks gathered so far are returned.
            if (OvList_GET_SIZE(chunks) == 0) {
                Ov_DECREF(chunks);
                return data;
            }
            Ov_DECREF(data);
            break;
        }
        if (!OvString_Check(data)) {
            Ov_DECREF(chunks);
            Ov_DECREF(data);
            OvErr_SetString(OvExc_TypeError, "read() should return bytes");
            return nullptr;
        }
        if (OvString_GET_SIZE(data) == 0) {
            Ov_DECREF(data);
            break;
        }
        int r = OvList_Append(chunks, data);
        // The list holds its own reference, so this one is dropped whether or not the append
        // worked.
        Ov_DECREF(data);
        if (r < 0) {
            Ov_DECREF(chunks);
            return nullptr;
        }
    }
    OvObject *result = _OvString_Join(_OvIO_empty_str, chunks);
    Ov_DECREF(chunks);
    return result;
}

// ---- tables ----

OvMethodDef iobase_methods[] = {
    {"seek", iobase_seek, METH_VARARGS, "Change stream position."},
    {"tell", iobase_tell, METH_NOARGS, "Return current stream position."},
    {"truncate", iobase_truncate, METH_VARARGS, "Truncate file to size bytes."},
    {"flush", iobase_flush, METH_NOARGS,
     "Flush write buffers, if applicable.\n\nThis is not implemented for read-only and "
     "non-blocking streams."},
    {"close", iobase_close, METH_NOARGS,
     "Flush and close the IO object.\n\nThis method has no effect if the file is already "
     "closed."},
    {"seekable", iobase_false, METH_NOARGS, "Return whether object supports random access."},
    {"readable", iobase_false, METH_NOARGS, "Return whether object was opened for reading."},
    {"writable", iobase_false, METH_NOARGS, "Return whether object was opened for writing."},
    {"_checkClosed", _OvIOBase_check_closed, METH_NOARGS, nullptr},
    {"_checkSeekable", _OvIOBase_check_seekable, METH_NOARGS, nullptr},
    {"_checkReadable", _OvIOBase_check_readable, METH_NOARGS, nullptr},
    {"_checkWritable", _OvIOBase_check_writable, METH_NOARGS, nullptr},
    {"fileno", iobase_fileno, METH_NOARGS, "Returns underlying file descriptor if one exists."},
    {"isatty", iobase_isatty, METH_NOARGS,
     "Return whether this is an 'interactive' stream.\n\nReturn False if it can't be "
     "determined."},
    {"__enter__", iobase_enter, METH_NOARGS, nullptr},
    {"__exit__", iobase_exit, METH_VARARGS, nullptr},
    {"readline", iobase_readline, METH_VARARGS,
     "Read and return a line from the stream.\n\nIf limit is specified, at most limit bytes "
     "will be read."},
    {"readlines", iobase_readlines, METH_VARARGS,
     "Return a list of lines from the stream.\n\nhint can be specified to control the number "
     "of lines read."},
    {"writelines", iobase_writelines, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// No setter is given, so assigning to "closed" fails on the base type; state changes go through
// close().
OvGetSetDef iobase_getset[] = {
    {"closed", iobase_closed_get, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// read() relies on a readinto() that neither method table defines, so a concrete raw class has to
// supply it or override read().
OvMethodDef rawiobase_methods[] = {
    {"read", rawiobase_read, METH_VARARGS, nullptr},
    {"readall", rawiobase_readall, METH_NOARGS, "Read until EOF, using multiple read() call."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" {

// Called in two ways. As a method it returns a new reference to None. C callers pass Ov_True and
// get a borrowed None, which they may only compare with null and must not release.
OvObject *_OvIOBase_check_closed(OvObject *self, OvObject *args)
{
    OvObject *closed = OvObject_GetAttr(self, _OvIO_str_closed);
    if (closed == nullptr)
        return nullptr;  // the lookup's own error is reported
    int truth = OvObject_IsTrue(closed);
    Ov_DECREF(closed);
    if (truth != 0)
        return err_closed();  // a failing truth test counts as closed
    if (args == Ov_True)
        return Ov_None;
    Ov_RETURN_NONE;
}

namespace {

OvObject *check_method(OvObject *self, OvObject *args, OvObject *name, const char *message)
{
    OvObject *res = OvObject_CallMethodObjArgs(self, name, nullptr);
    if (res == nullptr)
        return nullptr;
    // An identity test: the capability method must return True itself, so another true value such
    // as 1 is refused.
    if (res != Ov_True) {
        Ov_DECREF(res);
        OvErr_SetString(OvExc_IOError, message);
        return nullptr;
    }
    if (args == Ov_True)
        Ov_DECREF(res);  // True lives on; the caller only tests for null
    return res;
}

}  // namespace

OvObject *_OvIOBase_check_seekable(OvObject *self, OvObject *args)
{
    return check_method(self, args, _OvIO_str_seekable, "File or stream is not seekable.");
}

OvObject *_OvIOBase_check_readable(OvObject *self, OvObject *args)
{
    return check_method(self, args, _OvIO_str_readable, "File or stream is not readable.");
}

OvObject *_OvIOBase_check_writable(OvObject *self, OvObject *args)
{
    return check_method(self, args, _OvIO_str_writable, "File or stream is not writable.");
}

// Closes a stream about to go away, swallowing errors from the lookup, the truth test and close().
// If "closed" cannot be read or tested, close() is not called. Returns -1 only when an object that
// arrived with a count of zero has gained new references; a caller that still holds one always
// gets 0.
int _OvIOBase_CloseOnDealloc(OvObject *self)
{
    bool raised = Ov_REFCNT(self) == 0;
    // Method calls take and drop references to self. Starting from zero, the first drop would
    // bring the count back to zero and start deallocation again.
    if (raised)
        Ov_REFCNT(self) = 1;
    OvObject *type, *value, *tb;
    // Deallocation can happen while an exception is propagating, so it is set aside here and put
    // back after the calls below.
    OvErr_Fetch(&type, &value, &tb);
    OvObject *closed = OvObject_GetAttr(self, _OvIO_str_closed);
    if (closed == nullptr) {
        OvErr_Clear();
    } else {
        int truth = OvObject_IsTrue(closed);
        Ov_DECREF(closed);
        if (truth < 0) {
            OvErr_Clear();
        } else if (truth == 0) {
            OvObject *res = OvObject_CallMethodObjArgs(self, _OvIO_str_close, nullptr);
            if (res == nullptr)
                OvErr_Clear();
            else
                Ov_DECREF(res);
        }
    }
    OvErr_Restore(type, value, tb);
    if (!raised)
        return 0;
    // Decremented by hand because the release macro would re-enter the deallocator at zero. If
    // close() put the object in a list, the count is 2 here, falls to 1, and -1 reports that it
    // lives on.
    if (--Ov_REFCNT(self) == 0)
        return 0;
    return -1;
}

int _OvIOBase_DeallocClose(OvObject *self)
{
    if (_OvIOBase_CloseOnDealloc(self) == 0)
        return 0;
    // The deallocator of a heap type releases the type after the base deallocator returns. A
    // surviving instance still needs its type, so an extra reference balances that release.
    if (Ov_TYPE(self)->tp_flags & Ov_TPFLAGS_HEAPTYPE)
        Ov_INCREF(Ov_TYPE(self));
    return -1;
}

// Returns 0 when there is nothing to warn about. The result must be tested, since warning filters
// can turn the warning into an exception.
int _OvIO_WarnUnicodeWrite(OvObject *arg)
{
    if (!Ov_Ov3kWarningFlag || !OvUnicode_Check(arg))
        return 0;
    return OvErr_WarnEx(OvExc_DeprecationWarning,
                        "write() argument must be string or buffer, not 'unicode'", 1);
}

}  // extern "C"

// The two offsets give each instance a dictionary and weak reference support. The dictionary is
// required: close() stores its flag there.
OvTypeObject OvIOBase_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io._IOBase",
    .tp_basicsize = sizeof(OvIOBaseObject),
    .tp_itemsize = 0,
    .tp_dealloc = iobase_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "The abstract base class for all I/O classes, acting on streams of\n"
              "bytes. There is no public constructor.\n"
              "\n"
              "Streams are closed when they are deallocated; close() flushes first.\n"
              "Line iteration reads through readline().",
    .tp_traverse = iobase_traverse,
    .tp_clear = iobase_clear,
    .tp_weaklistoffset = offsetof(OvIOBaseObject, weaklist),
    .tp_iter = iobase_iter,
    .tp_iternext = iobase_iternext,
    .tp_methods = iobase_methods,
    .tp_getset = iobase_getset,
    .tp_dictoffset = offsetof(OvIOBaseObject, instance_dict),
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_GC_Del,
};

// Uses the same instance layout as _IOBase and declares no deallocator or iterator of its own.
// These come by inheritance, so tp_base, not set in this initializer, has to point at _IOBase
// before the type is readied.
OvTypeObject OvRawIOBase_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io._RawIOBase",
    .tp_basicsize = sizeof(OvIOBaseObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "Base class for raw binary I/O.",
    .tp_methods = rawiobase_methods,
};
