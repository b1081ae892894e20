// BytesIO: a binary stream in memory, a growable byte block with a position that may lie
// beyond the data (a write there fills the gap with zero bytes); picklable through
// __getstate__ and __setstate__.
#include "internal/core.h"
#include "internal/iomodule.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

// Keeps the whole stream in one heap block and moves a cursor over it. Writes from write,
// writelines, the constructor and __setstate__ go through bytesio_write_object into write_bytes,
// which enlarges the block through grow_storage. The line readers take their data from scan_line,
// while read and readinto copy straight from the block. They share storage, cursor, length and
// capacity, and a null storage is the one mark of a closed stream. Reading, writing and
// positioning methods raise ValueError once it is null.
OV_SOURCE_FILE("Modules\\_io\\bytesio");

namespace {

// Bytes from 0 up to length are data. Those from length up to capacity are spare and may hold old
// or undefined bytes, so no read may go past length.
struct BytesIOObject {
    OvObject_HEAD
    char *storage;  // null once closed
    // May exceed length after a seek or a truncate, so readers clamp length - cursor to 0 before
    // using it as a count.
    Ov_ssize_t cursor;
    Ov_ssize_t length;
    // Stays 0 until the first growth, although bytesio_new allocates one byte. close leaves it as
    // it was, so it counts only while storage is not null.
    Ov_ssize_t capacity;
    OvObject *instance_dict;
    OvObject *weaklist;
};

inline BytesIOObject *as_bytesio(OvObject *o) { return (BytesIOObject *)o; }

// Returns null from the enclosing function, so it fits only functions that return a pointer, and
// it belongs before anything is acquired that would need releasing. It expands to a complete if
// statement, hence the uses without a semicolon.
#define CHECK_CLOSED(self)                                                         \
    if ((self)->storage == nullptr) {                                              \
        OvErr_SetString(OvExc_ValueError, "I/O operation on closed file.");        \
        return nullptr;                                                            \
    }

// A size argument: None is -1; 1, or 0 with an exception.
bool size_argument(OvObject *arg, Ov_ssize_t *size)
{
    if (arg == nullptr || arg == Ov_None) {
        *size = -1;
        return true;
    }
    if (OvNumber_Check(arg)) {
        *size = OvNumber_AsSsize_t(arg, OvExc_OverflowError);
        // -1 is also a legal argument, so only a pending exception marks a failed conversion.
        return !(*size == -1 && OvErr_Occurred());
    }
    OvErr_Format(OvExc_TypeError, "integer argument expected, got '%s'", Ov_TYPE(arg)->tp_name);
    return false;
}

// Fits the block to size bytes, shrinking as well as growing. With a capacity of 100, size 30 is
// under half and gives 31, size 70 keeps the block, size 110 is within 112.5 and gives 110 + 13 +
// 6 = 129, and size 500 gives 501. The third case makes a run of small appends cheap. Length and
// cursor are left to the caller.
bool grow_storage(BytesIOObject *self, size_t size)
{
    if (size > (size_t)OV_SSIZE_T_MAX) {
        OvErr_SetString(OvExc_OverflowError, "new buffer size too large");
        return false;
    }
    size_t capacity = (size_t)self->capacity;
    size_t alloc;
    if (size < capacity / 2)
        alloc = size + 1;
    else if (size < capacity)
        return true;
    else if ((double)size <= (double)capacity * 1.125)
        alloc = size + (size >> 3) + (size < 9 ? 3 : 6);
    else
        alloc = size + 1;
    // The extra room can push alloc past the limit even when size itself passed the first test.
    if (alloc > (size_t)OV_SSIZE_T_MAX) {
        OvErr_NoMemory();
        return false;
    }
    // A failed realloc leaves the old block valid, so storage is replaced only after the null
    // test. A request for 0 bytes could return null, which here would mean a closed stream.
    char *block = (char *)realloc(self->storage, alloc != 0 ? alloc : 1);
    if (block == nullptr) {
        OvErr_NoMemory();
        return false;
    }
    self->storage = block;
    self->capacity = (Ov_ssize_t)alloc;
    return true;
}

// Writes n bytes at the cursor; false with an exception.
bool write_bytes(BytesIOObject *self, const char *bytes, Ov_ssize_t n)
{
    // Returning before the gap is filled means that a seek past the end followed by an empty write
    // leaves length unchanged.
    if (n == 0)
        return true;
    // Tested by subtraction, because cursor + n itself could overflow.
    if (self->cursor > OV_SSIZE_T_MAX - n) {
        OvErr_SetString(OvExc_OverflowError, "new buffer size too large");
        return false;
    }
    Ov_ssize_t end = self->cursor + n;
    if (end > self->capacity && !grow_storage(self, (size_t)end))
        return false;
    // Must follow the growth, since realloc may move the block and leaves new bytes undefined.
    // With length 3 and cursor 8, a write of 2 bytes clears offsets 3 to 7, fills 8 and 9 and
    // makes length 10.
    if (self->cursor > self->length)
        memset(self->storage + self->length, 0, (size_t)(self->cursor - self->length));
    memcpy(self->storage + self->cursor, bytes, (size_t)n);
    self->cursor = end;
    if (self->length < end)
        self->length = end;
    return true;
}

// The line at the cursor (up to and including a newline); moves the cursor past it.
Ov_ssize_t scan_line(BytesIOObject *self, const char **start)
{
    *start = self->storage + self->cursor;
    // At or past the end the cursor stays put and the 0 tells callers that no data is left. A real
    // line has at least one byte, as its newline counts.
    if (self->cursor >= self->length)
        return 0;
    Ov_ssize_t left = self->length - self->cursor;
    // For "ab\ncd" at cursor 0 the newline is at offset 2, so the first line has 3 bytes; the next
    // call finds no newline and takes the 2 that are left.
    const char *nl = (const char *)memchr(*start, '\n', (size_t)left);
    Ov_ssize_t len = nl != nullptr ? nl - *start + 1 : left;
    self->cursor += len;
    return len;
}

// Common path of the writing methods. The view on obj is released before the result is tested, so
// a failed write does not leave it held. The closed test runs again for each object, which stops
// writelines if the stream is closed between two items.
OvObject *bytesio_write_object(BytesIOObject *self, OvObject *obj)
{
    CHECK_CLOSED(self)
    Ov_buffer buf;
    if (OvObject_GetBuffer(obj, &buf, OvBUF_SIMPLE) < 0)
        return nullptr;
    Ov_ssize_t n = buf.len;
    bool ok = write_bytes(self, (const char *)buf.buf, n);
    OvBuffer_Release(&buf);
    if (!ok)
        return nullptr;
    return OvLong_FromSsize_t(n);
}

// ---- methods ----

OvObject *bytesio_getvalue(OvObject *op, OvObject *)
{
    // The cursor plays no part here and does not move; the spare capacity is left out.
    BytesIOObject *self = as_bytesio(op);
    CHECK_CLOSED(self)
    return OvString_FromStringAndSize(self->storage, self->length);
}

OvObject *bytesio_true(OvObject *op, OvObject *)
{
    CHECK_CLOSED(as_bytesio(op))
    Ov_RETURN_TRUE;
}

OvObject *bytesio_isatty(OvObject *op, OvObject *)
{
    CHECK_CLOSED(as_bytesio(op))
    Ov_RETURN_FALSE;
}

OvObject *bytesio_flush(OvObject *op, OvObject *)
{
    CHECK_CLOSED(as_bytesio(op))
    Ov_RETURN_NONE;
}

OvObject *bytesio_tell(OvObject *op, OvObject *)
{
    BytesIOObject *self = as_bytesio(op);
    CHECK_CLOSED(self)
    return OvInt_FromSsize_t(self->cursor);
}

OvObject *bytesio_read(OvObject *op, OvObject *args)
{
    BytesIOObject *self = as_bytesio(op);
    CHECK_CLOSED(self)
    OvObject *arg = Ov_None;
    if (!OvArg_ParseTuple(args, "|O:read", &arg))
        return nullptr;
    Ov_ssize_t size;
    if (!size_argument(arg, &size))
        return nullptr;
    // Negative when the cursor lies past the data; the clamp then makes the read return an empty
    // string. With length 10 and cursor 7, a request for 5 bytes is cut to 3.
    Ov_ssize_t remaining = self->length - self->cursor;
    if (remaining < 0)
        remaining = 0;
    if (size < 0 || size > remaining)
        size = remaining;
    const char *start = self->storage + self->cursor;
    self->cursor += size;
    return OvString_FromStringAndSize(start, size);
}

// Packs the argument into the tuple that bytesio_read parses, because read1 is registered as
// METH_O and read as METH_VARARGS.
OvObject *bytesio_read1(OvObject *op, OvObject *n)
{
    OvObject *args = OvTuple_Pack(1, n);
    if (args == nullptr)
        return nullptr;
    OvObject *res = bytesio_read(op, args);
    Ov_DECREF(args);
    return res;
}

OvObject *bytesio_readline(OvObject *op, OvObject *args)
{
    BytesIOObject *self = as_bytesio(op);
    CHECK_CLOSED(self)
    OvObject *arg = Ov_None;
    if (!OvArg_ParseTuple(args, "|O:readline", &arg))
        return nullptr;
    Ov_ssize_t size;
    if (!size_argument(arg, &size))
        return nullptr;
    const char *start;
    Ov_ssize_t n = scan_line(self, &start);
    // scan_line has already passed the whole line, so a smaller limit steps back by the excess.
    // For a line of 10 bytes and size 4 the cursor goes back 6, and the next call returns the
    // rest.
    if (size >= 0 && size < n) {
        self->cursor -= n - size;
        n = size;
    }
    return OvString_FromStringAndSize(start, n);
}

OvObject *bytesio_readlines(OvObject *op, OvObject *args)
{
    BytesIOObject *self = as_bytesio(op);
    CHECK_CLOSED(self)
    OvObject *arg = Ov_None;
    if (!OvArg_ParseTuple(args, "|O:readlines", &arg))
        return nullptr;
    Ov_ssize_t hint;
    if (!size_argument(arg, &hint))
        return nullptr;
    OvObject *result = OvList_New(0);
    if (result == nullptr)
        return nullptr;
    Ov_ssize_t total = 0;
    for (;;) {
        const char *start;
        Ov_ssize_t n = scan_line(self, &start);
        if (n == 0)
            break;
        OvObject *line = OvString_FromStringAndSize(start, n);
        if (line == nullptr || OvList_Append(result, line) < 0) {
            Ov_XDECREF(line);
            Ov_DECREF(result);
            return nullptr;
        }
        // The list holds its own reference, so this one is dropped on each round.
        Ov_DECREF(line);
        total += n;
        // Tested after a whole line is added, so a line is not split: lines of 5 bytes with a hint
        // of 7 give two lines. A hint of 0 or less reads to the end.
        if (hint > 0 && total >= hint)
            break;
    }
    return result;
}

OvObject *bytesio_readinto(OvObject *op, OvObject *args)
{
    BytesIOObject *self = as_bytesio(op);
    CHECK_CLOSED(self)
    Ov_buffer buf;
    if (!OvArg_ParseTuple(args, "w*", &buf))
        return nullptr;
    Ov_ssize_t remaining = self->length - self->cursor;
    if (remaining < 0)
        remaining = 0;
    // The part of the target beyond n keeps its old bytes; a result of 0 for a non-empty target
    // means the end of the data.
    Ov_ssize_t n = buf.len < remaining ? buf.len : remaining;
    memcpy(buf.buf, self->storage + self->cursor, (size_t)n);
    self->cursor += n;
    OvBuffer_Release(&buf);
    return OvLong_FromSsize_t(n);
}

OvObject *bytesio_truncate(OvObject *op, OvObject *args)
{
    BytesIOObject *self = as_bytesio(op);
    CHECK_CLOSED(self)
    OvObject *arg = Ov_None;
    if (!OvArg_ParseTuple(args, "|O:truncate", &arg))
        return nullptr;
    Ov_ssize_t size;
    if (arg == Ov_None) {
        size = self->cursor;
    } else {
        if (!size_argument(arg, &size))
            return nullptr;
    }
    if (size < 0) {
        OvErr_Format(OvExc_ValueError, "negative size value %zd", size);
        return nullptr;
    }
    // Only shortens: a size at or beyond length changes nothing but is still returned. The cursor
    // is not moved and may end up past the data. With a capacity of 100, truncating to 20 shrinks
    // the block to 21 bytes.
    if (size < self->length) {
        self->length = size;
        if (!grow_storage(self, (size_t)size))
            return nullptr;
    }
    return OvInt_FromSsize_t(size);
}

OvObject *bytesio_seek(OvObject *op, OvObject *args)
{
    BytesIOObject *self = as_bytesio(op);
    CHECK_CLOSED(self)
    OvObject *posobj;
    int whence = 0;
    if (!OvArg_ParseTuple(args, "O|i:seek", &posobj, &whence))
        return nullptr;
    Ov_ssize_t pos = OvNumber_AsSsize_t(posobj, OvExc_OverflowError);
    if (pos == -1 && OvErr_Occurred())
        return nullptr;
    // A negative offset is an error only from the start; relative to the cursor or the end it is
    // legal.
    if (pos < 0 && whence == 0) {
        OvErr_Format(OvExc_ValueError, "negative seek value %zd", pos);
        return nullptr;
    }
    if (whence == 1 || whence == 2) {
        Ov_ssize_t base = whence == 1 ? self->cursor : self->length;
        if (pos > OV_SSIZE_T_MAX - base) {
            OvErr_SetString(OvExc_OverflowError, "new position too large");
            return nullptr;
        }
        pos += base;
    } else if (whence != 0) {
        OvErr_Format(OvExc_ValueError, "invalid whence (%i, should be 0, 1 or 2)", whence);
        return nullptr;
    }
    // A relative seek to before the start lands on 0: cursor 5 with offset -8 gives -3, then 0.
    if (pos < 0)
        pos = 0;
    self->cursor = pos;
    return OvInt_FromSsize_t(pos);
}

OvObject *bytesio_write(OvObject *op, OvObject *obj)
{
    return bytesio_write_object(as_bytesio(op), obj);
}

OvObject *bytesio_writelines(OvObject *op, OvObject *lines)
{
    BytesIOObject *self = as_bytesio(op);
    CHECK_CLOSED(self)
    OvObject *it = OvObject_GetIter(lines);
    if (it == nullptr)
        return nullptr;
    OvObject *item;
    // Items written before a failure stay in the stream, with the cursor after them.
    while ((item = OvIter_Next(it)) != nullptr) {
        OvObject *res = bytesio_write_object(self, item);
        Ov_DECREF(item);
        if (res == nullptr) {
            Ov_DECREF(it);
            return nullptr;
        }
        Ov_DECREF(res);
    }
    Ov_DECREF(it);
    // OvIter_Next returns null both at the end and on an error, so the pending exception decides.
    if (OvErr_Occurred()) {
        if (!OvErr_ExceptionMatches(OvExc_StopIteration))
            return nullptr;
        OvErr_Clear();
    }
    Ov_RETURN_NONE;
}

OvObject *bytesio_close(OvObject *op, OvObject *)
{
    BytesIOObject *self = as_bytesio(op);
    // A second close does nothing, since free accepts null.
    free(self->storage);
    self->storage = nullptr;
    Ov_RETURN_NONE;
}

OvObject *bytesio_iternext(OvObject *op)
{
    BytesIOObject *self = as_bytesio(op);
    CHECK_CLOSED(self)
    const char *start;
    Ov_ssize_t n = scan_line(self, &start);
    // Null without an exception is how an iterator signals its end.
    if (n == 0)
        return nullptr;
    return OvString_FromStringAndSize(start, n);
}

// Builds the tuple that __setstate__ reads back: contents, cursor, and a copy of the dict or None.
// A closed stream fails in bytesio_getvalue.
OvObject *bytesio_getstate(OvObject *op, OvObject *)
{
    BytesIOObject *self = as_bytesio(op);
    OvObject *value = bytesio_getvalue(op, nullptr);
    if (value == nullptr)
        return nullptr;
    OvObject *dict;
    if (self->instance_dict == nullptr) {
        Ov_INCREF(Ov_None);
        dict = Ov_None;
    } else {
        dict = OvDict_Copy(self->instance_dict);
        if (dict == nullptr) {
            Ov_DECREF(value);
            return nullptr;
        }
    }
    // O adds a reference to value while N hands over the one to dict, which is why only value is
    // released afterwards.
    OvObject *state = _Ov_BuildValue_SizeT("(OnN)", value, self->cursor, dict);
    Ov_DECREF(value);
    return state;
}

OvObject *bytesio_setstate(OvObject *op, OvObject *state)
{
    BytesIOObject *self = as_bytesio(op);
    if (!OvTuple_Check(state) || OvTuple_GET_SIZE(state) < 3) {
        OvErr_Format(OvExc_TypeError, "%.200s.__setstate__ argument should be 3-tuple, got %.200s",
                     Ov_TYPE(op)->tp_name, Ov_TYPE(state)->tp_name);
        return nullptr;
    }
    // Makes the write below start at offset 0. Empty contents also need the reset, because
    // write_bytes returns early for them and would leave the old length.
    self->length = 0;
    self->cursor = 0;
    OvObject *res = bytesio_write_object(self, OvTuple_GET_ITEM(state, 0));
    if (res == nullptr)
        return nullptr;
    Ov_DECREF(res);

    Ov_ssize_t pos;
    if (_OvIO_StatePosition(OvTuple_GET_ITEM(state, 1),
                            "second item of state must be an integer, not %.200s", &pos) < 0)
        return nullptr;
    // Set after the write, which left the cursor at the end of the contents.
    self->cursor = pos;
    if (_OvIO_StateDict(&self->instance_dict, OvTuple_GET_ITEM(state, 2),
                        "third item of state should be a dict, got a %.200s") < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *bytesio_sizeof(OvObject *op, OvObject *)
{
    BytesIOObject *self = as_bytesio(op);
    // Taken from the object's own type, so a subclass with a larger layout is counted in full; the
    // block counts with its capacity, not its length.
    Ov_ssize_t size = Ov_TYPE(op)->tp_basicsize;
    if (self->storage != nullptr)
        size += self->capacity;
    return OvInt_FromSsize_t(size);
}

OvObject *bytesio_closed_get(OvObject *op, void *)
{
    return OvBool_FromLong(as_bytesio(op)->storage == nullptr);
}

// ---- life cycle ----

OvObject *bytesio_new(OvTypeObject *type, OvObject *, OvObject *)
{
    BytesIOObject *self = (BytesIOObject *)type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    // An empty stream still needs a real block, because null storage means closed.
    self->storage = (char *)malloc(1);
    if (self->storage == nullptr) {
        Ov_DECREF(self);
        return OvErr_NoMemory();
    }
    return (OvObject *)self;
}

int bytesio_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"initial_bytes", nullptr};
    BytesIOObject *self = as_bytesio(op);
    OvObject *initial = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|O:BytesIO", (char **)kwlist, &initial))
        return -1;
    // __init__ may run again on a used object: the old contents are dropped, but the block is kept
    // for reuse.
    self->length = 0;
    self->cursor = 0;
    if (initial != nullptr && initial != Ov_None) {
        OvObject *res = bytesio_write_object(self, initial);
        if (res == nullptr)
            return -1;
        Ov_DECREF(res);
        self->cursor = 0;
    }
    return 0;
}

// Only instance_dict can be part of a reference cycle; storage holds plain bytes.
int bytesio_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_bytesio(op)->instance_dict);
    return 0;
}

int bytesio_clear(OvObject *op)
{
    Ov_CLEAR(as_bytesio(op)->instance_dict);
    return 0;
}

void bytesio_dealloc(OvObject *op)
{
    BytesIOObject *self = as_bytesio(op);
    // Untracked first, so that the collector does not visit a half-dismantled object.
    OvObject_GC_UnTrack(op);
    free(self->storage);
    self->storage = nullptr;
    Ov_CLEAR(self->instance_dict);
    if (self->weaklist != nullptr)
        OvObject_ClearWeakRefs(op);
    Ov_TYPE(op)->tp_free(op);
}

// The flag decides what the function's second parameter is: the argument itself for METH_O, a
// tuple to parse for METH_VARARGS. Flag and function must be changed together.
OvMethodDef bytesio_methods[] = {
    {"readable", bytesio_true, METH_NOARGS, "readable() -> bool. Returns True."},
    {"seekable", bytesio_true, METH_NOARGS, "seekable() -> bool. Returns True."},
    {"writable", bytesio_true, METH_NOARGS, "writable() -> bool. Returns True."},
    {"close", bytesio_close, METH_NOARGS, "close() -> None.  Disable all I/O operations."},
    {"flush", bytesio_flush, METH_NOARGS, "flush() -> None.  Does nothing."},
    {"isatty", bytesio_isatty, METH_NOARGS, "isatty() -> False.\n\nAlways returns False."},
    {"tell", bytesio_tell, METH_NOARGS, "tell() -> current file position, an integer"},
    {"write", bytesio_write, METH_O,
     "write(bytes) -> int. Write bytes to file.\n\nReturn the number of bytes written."},
    {"writelines", bytesio_writelines, METH_O,
     "writelines(sequence_of_strings) -> None.  Write strings to the file."},
    {"read1", bytesio_read1, METH_O,
     "read(size) -> read at most size bytes, returned as a string."},
    {"readinto", bytesio_readinto, METH_VARARGS,
     "readinto(bytearray) -> int.  Read up to len(b) bytes into b.\n\nReturns number of "
     "bytes read (0 for EOF)."},
    {"readline", bytesio_readline, METH_VARARGS,
     "readline([size]) -> next line from the file, as a string."},
    {"readlines", bytesio_readlines, METH_VARARGS,
     "readlines([size]) -> list of strings, each a line from the file."},
    {"read", bytesio_read, METH_VARARGS,
     "read([size]) -> read at most size bytes, returned as a string."},
    {"getvalue", bytesio_getvalue, METH_NOARGS,
     "getvalue() -> bytes.\n\nRetrieve the entire contents of the BytesIO object."},
    {"seek", bytesio_seek, METH_VARARGS,
     "seek(pos, whence=0) -> int. Change stream position."},
    {"truncate", bytesio_truncate, METH_VARARGS,
     "truncate([size]) -> int.  Truncate the file to at most size bytes."},
    {"__getstate__", bytesio_getstate, METH_NOARGS, nullptr},
    {"__setstate__", bytesio_setstate, METH_O, nullptr},
    {"__sizeof__", bytesio_sizeof, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvGetSetDef bytesio_getset[] = {
    {"closed", bytesio_closed_get, nullptr, "True if the file is closed.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Designated initializers must keep the order in which the fields are declared, and fields left
// out are zero. An instance is its own iterator, so a loop over it advances the same cursor that
// read uses.
OvTypeObject OvBytesIO_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io.BytesIO",
    .tp_basicsize = sizeof(BytesIOObject),
    .tp_itemsize = 0,
    .tp_dealloc = bytesio_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "BytesIO([buffer]) -> object\n\nCreate a buffered I/O implementation using an "
              "in-memory bytes\nbuffer, ready for reading and writing.",
    .tp_traverse = bytesio_traverse,
    .tp_clear = bytesio_clear,
    .tp_weaklistoffset = offsetof(BytesIOObject, weaklist),
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = bytesio_iternext,
    .tp_methods = bytesio_methods,
    .tp_getset = bytesio_getset,
    .tp_dictoffset = offsetof(BytesIOObject, instance_dict),
    .tp_init = bytesio_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = bytesio_new,
    .tp_free = OvObject_GC_Del,
};
