// cStringIO: fast byte streams in memory, independent of _io. StringIO() gives an output
// object (StringO) that grows as it is written; StringIO(s) an input object (StringI) that
// reads s, or any object with a byte buffer, in place. The C interface in the capsule
// "cStringIO.cStringIO_CAPI" reads and writes them without method calls.
#include "internal/core.h"
#include "internal/cstringio.h"
#include "internal/modinit.h"
#include "cStringIO.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

// Implements byte streams over a block of memory, driven by a data pointer, a cursor and a length.
// The methods and the C interface meet in the same step functions, which check for a closed
// stream, hand out pointers into the data and move the cursor. An output stream owns a heap block
// that writes enlarge; an input stream holds a buffer view on its source and copies nothing when
// it is made. A null data pointer is the mark of a closed stream for both kinds. The init function
// must ready the two types before the capsule hands the function table to C callers.
OV_SOURCE_FILE("Modules\\cStringIO");

extern "C" {
extern OvTypeObject OvStringO_Type;
extern OvTypeObject OvStringI_Type;
}

namespace {

constexpr Ov_ssize_t MAX_COUNT = 2147483647;  // counts pass through C ints

// The fields both kinds begin with.
struct StreamObject {
    // The casts below rely on both concrete structs starting with these fields in this order. A
    // field added or moved in one of them must be matched here, or the shared functions read the
    // wrong memory.
    OvObject_HEAD
    char *data;
    // May lie beyond length after a seek. Reads then yield nothing, and a write fills the gap with
    // zeros.
    Ov_ssize_t cursor;
    // Counts the valid bytes. For an output stream this is separate from capacity, the size its
    // block is recorded to have.
    Ov_ssize_t length;
};

inline StreamObject *as_stream(OvObject *o) { return (StreamObject *)o; }
inline OvStringOObject *as_output(OvObject *o) { return (OvStringOObject *)o; }
inline OvStringIObject *as_input(OvObject *o) { return (OvStringIObject *)o; }

// Returns true with ValueError set when the stream is closed, so callers only have to return their
// own failure value. Code that can run foreign code, such as argument parsing, has to come before
// this test, not after it.
bool closed_error(StreamObject *self)
{
    if (self->data != nullptr)
        return false;
    OvErr_SetString(OvExc_ValueError, "I/O operation on closed file");
    return true;
}

// Where a read of nothing points: never past the valid bytes.
inline char *at_cursor(StreamObject *self)
{
    // With length 10 and cursor 12 this gives data + 10, so a caller gets a usable pointer along
    // with its count of 0.
    return self->data + (self->cursor < self->length ? self->cursor : self->length);
}

// ---- the steps behind the methods and the C interface ----

int stream_read(OvObject *op, char **out, Ov_ssize_t n)
{
    StreamObject *self = as_stream(op);
    if (closed_error(self))
        return -1;
    // Negative when the cursor is past the end. With length 10 and cursor 7, a request for 5 is
    // cut to 3; with cursor 12, remaining is -2 and the count becomes 0. A negative n asks for all
    // that is left.
    Ov_ssize_t remaining = self->length - self->cursor;
    if (n < 0 || n > remaining)
        n = remaining > 0 ? remaining : 0;
    // Tested before the cursor moves, so a refused read loses no data and can be repeated in
    // smaller pieces.
    if (n > MAX_COUNT) {
        OvErr_SetString(OvExc_OverflowError, "length too large");
        return -1;
    }
    *out = at_cursor(self);
    self->cursor += n;
    return (int)n;
}

// Hands out a pointer into the stream's own storage, not a copy. It holds only until a write
// reallocates the block or the stream is closed, so the callers here copy the bytes at once. A
// result of 0 means the end, since even an empty line counts its newline.
int stream_readline(OvObject *op, char **out)
{
    StreamObject *self = as_stream(op);
    if (closed_error(self))
        return -1;
    *out = at_cursor(self);
    Ov_ssize_t n = 0;
    if (self->cursor < self->length) {
        Ov_ssize_t left = self->length - self->cursor;
        const char *nl = (const char *)memchr(*out, '\n', (size_t)left);
        // The newline is part of the count: "ab\ncd" gives 3, then 2 for the last line, which has
        // none.
        n = nl != nullptr ? nl - *out + 1 : left;
    }
    // A longer line is handed out in pieces instead of failing; the next call goes on where this
    // one stopped.
    if (n > MAX_COUNT)
        n = MAX_COUNT;
    self->cursor += n;
    return (int)n;
}

// Writes n bytes at the cursor, over what is there or past the end, and returns n, or -1 with an
// error set. All checks and the reallocation come before any field changes, so a failed write
// leaves the stream as it was.
int output_write(OvObject *op, const char *bytes, Ov_ssize_t n)
{
    if (Ov_TYPE(op) != &OvStringO_Type) {
        // The C interface may be handed an input object, which has no room to write.
        OvErr_BadInternalCallHere();
        return -1;
    }
    OvStringOObject *self = as_output(op);
    if (closed_error(as_stream(op)))
        return -1;
    if (n > MAX_COUNT) {
        OvErr_SetString(OvExc_OverflowError, "length too large");
        return -1;
    }
    // Equality is refused too. That keeps newend below the maximum, so newend + 1 further down
    // cannot overflow.
    if (self->cursor >= OV_SSIZE_T_MAX - n) {
        OvErr_SetString(OvExc_OverflowError, "new position too large");
        return -1;
    }
    Ov_ssize_t newend = self->cursor + n;
    // Growing already when newend equals capacity leaves at least one spare byte behind the data.
    // From capacity 128, a write ending at 150 doubles the block to 256, while one ending at 300
    // takes 301, as doubling would not reach it. The first half of the inner test keeps the
    // doubling from overflowing.
    if (newend >= self->capacity) {
        Ov_ssize_t newcap;
        if (self->capacity > OV_SSIZE_T_MAX / 2 || self->capacity * 2 <= newend)
            newcap = newend + 1;
        else
            newcap = self->capacity * 2;
        // The result goes to a local first: when realloc fails the old block is still valid and
        // still belongs to the stream.
        char *data = (char *)realloc(self->data, (size_t)newcap);
        if (data == nullptr) {
            OvErr_SetString(OvExc_MemoryError, "out of memory");
            return -1;
        }
        self->data = data;
        self->capacity = newcap;
    }
    // Clears the gap left by a seek past the end, which would otherwise expose uninitialised or
    // truncated bytes. With length 3 and cursor 5, bytes 3 and 4 become zero. This happens for an
    // empty write as well, which then extends the length to 5.
    if (self->length < self->cursor)
        memset(self->data + self->length, 0, (size_t)(self->cursor - self->length));
    if (n > 0)
        memcpy(self->data + self->cursor, bytes, (size_t)n);
    self->cursor = newend;
    if (self->length < newend)
        self->length = newend;
    return (int)n;
}

// Gives only the bytes before the cursor, unlike the getvalue method, whose default is the whole
// content. With length 10 and cursor 4 the result has 4 bytes.
OvObject *capi_getvalue(OvObject *op)
{
    StreamObject *self = as_stream(op);
    if (closed_error(self))
        return nullptr;
    Ov_ssize_t n = self->cursor < self->length ? self->cursor : self->length;
    return OvString_FromStringAndSize(self->data, n);
}

OvObject *new_output(int size)
{
    OvStringOObject *self = OvObject_New(OvStringOObject, &OvStringO_Type);
    if (self == nullptr)
        return nullptr;
    if (size < 0)
        size = 0;
    self->cursor = 0;
    self->length = 0;
    self->softspace = 0;
    // At least one byte is requested because malloc(0) may return null, and null data would mean a
    // closed stream. Capacity still records 0 in that case, so the first write reallocates.
    self->data = (char *)malloc(size > 0 ? (size_t)size : 1);
    if (self->data == nullptr) {
        self->capacity = 0;
        // Runs output_dealloc, which frees the data pointer; it is null here, and free accepts
        // that.
        Ov_DECREF(self);
        OvErr_SetString(OvExc_MemoryError, "out of memory");
        return nullptr;
    }
    self->capacity = size;
    return (OvObject *)self;
}

OvObject *new_input(OvObject *source)
{
    // The source is wrapped in a tuple so that the argument parser does the conversion to a buffer
    // and reports unsuitable types.
    OvObject *args = OvTuple_Pack(1, source);
    if (args == nullptr)
        return nullptr;
    Ov_buffer view;
    int ok = OvArg_ParseTuple(args, "s*:StringIO", &view);
    Ov_DECREF(args);
    if (!ok)
        return nullptr;
    OvStringIObject *self = OvObject_New(OvStringIObject, &OvStringI_Type);
    if (self == nullptr) {
        OvBuffer_Release(&view);
        return nullptr;
    }
    // The view passes to the new object with this copy, so the local one must not be released from
    // here on. input_close or input_dealloc releases it.
    self->view = view;
    self->data = (char *)view.buf;
    self->length = view.len;
    self->cursor = 0;
    return (OvObject *)self;
}

// ---- methods of both kinds ----

OvObject *stream_flush(OvObject *op, OvObject *)
{
    if (closed_error(as_stream(op)))
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *stream_getvalue(OvObject *op, OvObject *args)
{
    StreamObject *self = as_stream(op);
    OvObject *use_pos = Ov_None;
    if (!OvArg_UnpackTuple(args, "getval", 0, 1, &use_pos))
        return nullptr;
    if (closed_error(self))
        return nullptr;
    // Testing the argument can run foreign code that writes, seeks or closes. The length and
    // cursor are therefore read only after it.
    int truth = use_pos != Ov_None ? OvObject_IsTrue(use_pos) : 0;
    if (truth < 0 || closed_error(self))  // the test may have closed it
        return nullptr;
    Ov_ssize_t n = self->length;
    if (truth && self->cursor < n)
        n = self->cursor;
    return OvString_FromStringAndSize(self->data, n);
}

OvObject *stream_isatty(OvObject *op, OvObject *)
{
    if (closed_error(as_stream(op)))
        return nullptr;
    Ov_RETURN_FALSE;
}

OvObject *stream_read_method(OvObject *op, OvObject *args)
{
    // The default of -1 makes stream_read take everything left.
    Ov_ssize_t n = -1;
    if (!_OvArg_ParseTuple_SizeT(args, "|n:read", &n))
        return nullptr;
    char *out;
    int got = stream_read(op, &out, n);
    if (got < 0)
        return nullptr;
    return OvString_FromStringAndSize(out, got);
}

OvObject *stream_readline_method(OvObject *op, OvObject *args)
{
    int size = -1;
    if (!OvArg_ParseTuple(args, "|i:readline", &size))
        return nullptr;
    char *out;
    int n = stream_readline(op, &out);
    if (n < 0)
        return nullptr;
    // The cursor has already passed the whole line, so the surplus is given back. For "hello\n"
    // and size 2, n is 6, the cursor goes back by 4, "he" is returned and the next read starts at
    // the first "l". A negative size sets no limit.
    if (size >= 0 && size < n) {
        as_stream(op)->cursor -= n - size;
        n = size;
    }
    return OvString_FromStringAndSize(out, n);
}

// Collects lines until the end or until the hint is reached. If a string or the list fails midway,
// the lines gathered are dropped but the cursor stays behind them.
OvObject *stream_readlines(OvObject *op, OvObject *args)
{
    Ov_ssize_t hint = 0;
    if (!_OvArg_ParseTuple_SizeT(args, "|n:readlines", &hint))
        return nullptr;
    OvObject *result = OvList_New(0);
    if (result == nullptr)
        return nullptr;
    Ov_ssize_t total = 0;
    for (;;) {
        char *out;
        int n = stream_readline(op, &out);
        if (n < 0) {
            Ov_DECREF(result);
            return nullptr;
        }
        if (n == 0)
            break;
        OvObject *line = OvString_FromStringAndSize(out, n);
        if (line == nullptr || OvList_Append(result, line) < 0) {
            Ov_XDECREF(line);
            Ov_DECREF(result);
            return nullptr;
        }
        // The list holds its own reference to the line, so the one from its creation is given up
        // here.
        Ov_DECREF(line);
        total += n;
        // Tested after a line is added, so lines are kept whole. Three lines of 3 bytes with hint
        // 4 give totals 3 and 6, and reading stops after the second. A hint of zero or less reads
        // them all.
        if (hint > 0 && total >= hint)
            break;
    }
    return result;
}

OvObject *stream_reset(OvObject *op, OvObject *)
{
    StreamObject *self = as_stream(op);
    if (closed_error(self))
        return nullptr;
    self->cursor = 0;
    Ov_RETURN_NONE;
}

OvObject *stream_seek(OvObject *op, OvObject *args)
{
    StreamObject *self = as_stream(op);
    Ov_ssize_t position;
    int mode = 0;
    if (!_OvArg_ParseTuple_SizeT(args, "n|i:seek", &position, &mode))
        return nullptr;
    if (closed_error(self))
        return nullptr;
    Ov_ssize_t base = mode == 2 ? self->length : mode == 1 ? self->cursor : 0;
    // Only a positive base can push the sum over the maximum, so the test subtracts instead of
    // adding. With length 10, mode 2 and position -3 the cursor becomes 7; -20 gives -10, which is
    // raised to 0 below. Nothing limits the cursor to the length.
    if (base > 0 && position > OV_SSIZE_T_MAX - base)
        position = OV_SSIZE_T_MAX;  // as far as a position goes
    else
        position += base;
    self->cursor = position < 0 ? 0 : position;
    Ov_RETURN_NONE;
}

OvObject *stream_tell(OvObject *op, OvObject *)
{
    StreamObject *self = as_stream(op);
    if (closed_error(self))
        return nullptr;
    return OvInt_FromSsize_t(self->cursor);
}

OvObject *stream_truncate(OvObject *op, OvObject *args)
{
    StreamObject *self = as_stream(op);
    Ov_ssize_t size = -1;
    // Needed to tell truncate() from truncate(-1), since both leave size at -1: the first cuts at
    // the cursor, the second is an error.
    bool given = OvTuple_GET_SIZE(args) > 0;
    if (!_OvArg_ParseTuple_SizeT(args, "|n:truncate", &size))
        return nullptr;
    if (closed_error(self))
        return nullptr;
    if (!given)
        size = self->cursor;
    if (size < 0) {
        // The exception is built from errno, so it has to be set just before the call.
        errno = EINVAL;
        return OvErr_SetFromErrnoWithFilenameObject(OvExc_IOError, nullptr);
    }
    // Only ever shortens, and keeps the block at its size. The cursor then goes to the end of the
    // data wherever it was: with length 10 and cursor 2, size 6 leaves both at 6, and size 20
    // leaves both at 10.
    if (size < self->length)
        self->length = size;
    self->cursor = self->length;
    Ov_RETURN_NONE;
}

OvObject *stream_iternext(OvObject *op)
{
    char *out;
    int n = stream_readline(op, &out);
    if (n < 0)
        return nullptr;
    // Iteration ends at a count of 0; a closed stream has already left with ValueError above.
    if (n == 0) {
        OvErr_SetNone(OvExc_StopIteration);
        return nullptr;
    }
    return OvString_FromStringAndSize(out, n);
}

OvObject *stream_closed_get(OvObject *op, void *)
{
    return OvBool_FromLong(as_stream(op)->data == nullptr);
}

// ---- methods of one kind ----

OvObject *output_close(OvObject *op, OvObject *)
{
    OvStringOObject *self = as_output(op);
    free(self->data);
    self->data = nullptr;
    self->capacity = self->length = self->cursor = 0;
    Ov_RETURN_NONE;
}

OvObject *input_close(OvObject *op, OvObject *)
{
    OvStringIObject *self = as_input(op);
    // The test keeps a second close from releasing the same view twice; input_dealloc makes the
    // same test for a stream closed earlier.
    if (self->data != nullptr)
        OvBuffer_Release(&self->view);
    self->data = nullptr;
    self->length = self->cursor = 0;
    Ov_RETURN_NONE;
}

OvObject *output_write_method(OvObject *op, OvObject *args)
{
    Ov_buffer view;
    if (!OvArg_ParseTuple(args, "s*:write", &view))
        return nullptr;
    int r = output_write(op, (const char *)view.buf, view.len);
    // Released before the result is looked at, so both outcomes give the buffer back.
    OvBuffer_Release(&view);
    if (r < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

// Writes item by item as the iterator yields them. When an item fails, those before it stay
// written.
OvObject *output_writelines(OvObject *op, OvObject *lines)
{
    OvObject *it = OvObject_GetIter(lines);
    if (it == nullptr)
        return nullptr;
    OvObject *item;
    while ((item = OvIter_Next(it)) != nullptr) {
        OvObject *bytes = item;
        if (OvUnicode_Check(item)) {
            // The encoded string is not released here because it is borrowed from the unicode
            // item. The item must therefore stay alive until output_write has copied the bytes.
            bytes = _OvUnicodeUCS2_AsDefaultEncodedString(item, nullptr);
        } else if (!OvString_Check(item)) {
            OvErr_Format(OvExc_TypeError, "expected string or Unicode object, %.200s found",
                         Ov_TYPE(item)->tp_name);
            bytes = nullptr;
        }
        int r = bytes == nullptr ? -1
                                 : output_write(op, OvString_AS_STRING(bytes),
                                                OvString_GET_SIZE(bytes));
        Ov_DECREF(item);
        if (r < 0) {
            Ov_DECREF(it);
            return nullptr;
        }
    }
    Ov_DECREF(it);
    // A null from the iterator means either the end or a failure, and only the pending error tells
    // them apart. A StopIteration still pending counts as the normal end.
    if (OvErr_Occurred()) {
        if (!OvErr_ExceptionMatches(OvExc_StopIteration))
            return nullptr;
        OvErr_Clear();
    }
    Ov_RETURN_NONE;
}

// ---- life cycle ----

void output_dealloc(OvObject *op)
{
    free(as_output(op)->data);
    OvObject_Del(op);
}

void input_dealloc(OvObject *op)
{
    OvStringIObject *self = as_input(op);
    if (self->data != nullptr)
        OvBuffer_Release(&self->view);
    OvObject_Del(op);
}

OvObject *module_StringIO(OvObject *, OvObject *args)
{
    OvObject *source = nullptr;
    if (!OvArg_UnpackTuple(args, "StringIO", 0, 1, &source))
        return nullptr;
    // Null means that no argument was given. None is an object like any other here and goes to
    // new_input as a source.
    if (source != nullptr)
        return new_input(source);
    return new_output(128);
}

// Written once so both method tables stay alike. A function listed here may touch only the
// StreamObject fields, as it receives either kind.
#define SHARED_METHODS                                                                      \
    {"flush", stream_flush, METH_NOARGS, "flush() -- nothing to do in memory."},            \
    {"getvalue", stream_getvalue, METH_VARARGS,                                             \
     "getvalue([use_pos]) -- the bytes held; only those before the position\n"             \
     "when use_pos is true."},                                                              \
    {"isatty", stream_isatty, METH_NOARGS, "isatty() -- False."},                           \
    {"read", stream_read_method, METH_VARARGS,                                              \
     "read([n]) -- at most n bytes, or all that are left."},                                \
    {"readline", stream_readline_method, METH_VARARGS,                                      \
     "readline([n]) -- the next line, at most n bytes of it."},                             \
    {"readlines", stream_readlines, METH_VARARGS,                                           \
     "readlines([hint]) -- the lines left, stopping once hint bytes are read."},            \
    {"reset", stream_reset, METH_NOARGS, "reset() -- back to position 0."},                 \
    {"seek", stream_seek, METH_VARARGS,                                                     \
     "seek(position[, mode]) -- mode 1 counts from the position, 2 from the end,\n"         \
     "any other from the start."},                                                          \
    {"tell", stream_tell, METH_NOARGS, "tell() -- the position."},                          \
    {"truncate", stream_truncate, METH_VARARGS,                                             \
     "truncate([size]) -- cut the data at size (the position by default)."}

OvMethodDef output_methods[] = {
    SHARED_METHODS,
    {"close", output_close, METH_NOARGS, "close() -- release the data; later operations raise ValueError."},
    {"write", output_write_method, METH_VARARGS,
     "write(s) -- write the bytes of s at the position."},
    {"writelines", output_writelines, METH_O,
     "writelines(iterable) -- write each str or unicode in turn; no newlines are added."},
    {nullptr, nullptr, 0, nullptr},
};

OvMethodDef input_methods[] = {
    SHARED_METHODS,
    {"close", input_close, METH_NOARGS, "close() -- release the data; later operations raise ValueError."},
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes the attribute read-only for both types.
OvGetSetDef stream_getset[] = {
    {"closed", stream_closed_get, nullptr, "True if the file is closed", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

OvMemberDef output_members[] = {
    {"softspace", T_INT, offsetof(OvStringOObject, softspace), 0,
     "flag indicating that a space needs to be printed; used by print"},
    {nullptr, 0, 0, 0, nullptr},
};

OvMethodDef module_methods[] = {
    {"StringIO", module_StringIO, METH_VARARGS,
     "StringIO([s]) -- an output stream, or an input stream over the bytes of s."},
    {nullptr, nullptr, 0, nullptr},
};

const char module_doc[] =
    "Fast byte streams in memory.\n"
    "\n"
    "StringIO() makes an output stream that grows as it is written and gives its\n"
    "bytes with getvalue(); StringIO(s) an input stream that reads the bytes of s\n"
    "(a str, unicode in the default encoding, or any buffer) where they are.\n"
    "cStringIO_CAPI holds the C interface; InputType and OutputType are the two\n"
    "types.";

// The entries are positional and must follow the field order of cStringIO_CAPI. The table has
// static storage because the capsule keeps its address, not a copy.
cStringIO_CAPI capi = {
    stream_read, stream_readline, output_write, capi_getvalue,
    new_output,  new_input,       &OvStringI_Type, &OvStringO_Type,
};

}  // namespace

// The type pointer stays null in this static initialiser and is filled in by initcStringIO before
// the type is readied.
OvTypeObject OvStringO_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "cStringIO.StringO",
    .tp_basicsize = sizeof(OvStringOObject),
    .tp_itemsize = 0,
    .tp_dealloc = output_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "Simple type for output to strings.",
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = stream_iternext,
    .tp_methods = output_methods,
    .tp_members = output_members,
    .tp_getset = stream_getset,
};

OvTypeObject OvStringI_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "cStringIO.StringI",
    .tp_basicsize = sizeof(OvStringIObject),
    .tp_itemsize = 0,
    .tp_dealloc = input_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "Simple type for treating strings as input file streams",
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = stream_iternext,
    .tp_methods = input_methods,
    .tp_getset = stream_getset,
};

// Returns nothing, so a failed step shows only through the error left pending. The module and its
// dictionary are borrowed and are not released on any path.
extern "C" void initcStringIO(void)
{
    OvObject *m = Ov_InitModule4_64("cStringIO", module_methods, module_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);
    Ov_TYPE(&OvStringO_Type) = &OvType_Type;
    Ov_TYPE(&OvStringI_Type) = &OvType_Type;
    if (OvType_Ready(&OvStringO_Type) < 0 || OvType_Ready(&OvStringI_Type) < 0)
        return;
    OvObject *capsule = OvCapsule_New(&capi, OvcStringIO_CAPSULE_NAME, nullptr);
    if (capsule == nullptr)
        return;
    int r = OvDict_SetItemString(d, "cStringIO_CAPI", capsule);
    // The dictionary keeps its own reference, so this one is dropped whether or not the insertion
    // worked.
    Ov_DECREF(capsule);
    if (r < 0)
        return;
    struct {
        const char *name;
        OvTypeObject *type;
    } types[] = {{"InputType", &OvStringI_Type}, {"OutputType", &OvStringO_Type}};
    // Publishes the types under names that let scripts test which kind of stream they hold.
    for (auto &t : types) {
        OvObject *name = OvString_InternFromString(t.name);
        if (name == nullptr)
            return;
        r = OvDict_SetItem(d, name, (OvObject *)t.type);
        Ov_DECREF(name);
        if (r < 0)
            return;
    }
}
