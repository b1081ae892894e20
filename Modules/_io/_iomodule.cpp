// The _io module: open(), which stacks a raw file, a buffered stream and (in text mode) a
// text wrapper; the exceptions BlockingIOError and UnsupportedOperation; the converters and
// the interrupted-call test the stream types share; the interned method names.
#include "internal/core.h"
#include "internal/iomodule.h"
#include "internal/modinit.h"

#include <stddef.h>
#include <string.h>

// Sets up the module that scripts open files through and keeps the helpers the stream types have
// in common. Importing it readies the base types before the types derived from them, then fills
// the shared strings and constants that the stream code reads from globals. Opening a file checks
// the mode letters and their combinations first, then builds the stack from the raw stream
// upwards, with each new layer holding the one below. A failure on the way closes the outermost
// layer made so far. The converters report failure through their return value together with a
// pending exception.
OV_SOURCE_FILE("Modules\\_io\\_iomodule");

extern "C" {
OvObject *_OvIO_UnsupportedOperation = nullptr;
OvObject *_OvIO_os_module = nullptr;
OvObject *_OvIO_locale_module = nullptr;
OvObject *_OvIO_empty_str = nullptr;
OvObject *_OvIO_empty_unicode = nullptr;
OvObject *_OvIO_zero = nullptr;

OvObject *_OvIO_str_close, *_OvIO_str_closed, *_OvIO_str_decode, *_OvIO_str_encode,
    *_OvIO_str_fileno, *_OvIO_str_flush, *_OvIO_str_getstate, *_OvIO_str_isatty,
    *_OvIO_str_newlines, *_OvIO_str_nl, *_OvIO_str_read, *_OvIO_str_read1,
    *_OvIO_str_readable, *_OvIO_str_readinto, *_OvIO_str_readline, *_OvIO_str_reset,
    *_OvIO_str_seek, *_OvIO_str_seekable, *_OvIO_str_setstate, *_OvIO_str_tell,
    *_OvIO_str_truncate, *_OvIO_str_write, *_OvIO_str_writable;
}

namespace {

// ---- BlockingIOError ----

struct BlockingIOErrorObject {
    // Has to come first: IOError's tp_init gets a pointer to the whole object and expects its own
    // fields at the start.
    OvEnvironmentErrorObject base;
    Ov_ssize_t written;
};

int blockingioerror_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    BlockingIOErrorObject *e = (BlockingIOErrorObject *)self;
    // Reset before parsing, so that a repeated initialisation that fails cannot leave the earlier
    // count in the object.
    e->written = 0;
    OvObject *myerrno = nullptr, *strerror = nullptr;
    Ov_ssize_t written = 0;
    if (!_OvArg_ParseTuple_SizeT(args, "OO|n:BlockingIOError", &myerrno, &strerror, &written))
        return -1;
    // IOError gets just the number and the text. A third argument would be taken for a file name,
    // so the count is kept apart and stored once the base has accepted the pair.
    OvObject *pair = OvTuple_Pack(2, myerrno, strerror);
    if (pair == nullptr)
        return -1;
    int r = ((OvTypeObject *)OvExc_IOError)->tp_init(self, pair, kwds);
    Ov_DECREF(pair);
    if (r < 0)
        return -1;
    e->written = written;
    return 0;
}

OvMemberDef blockingioerror_members[] = {
    {"characters_written", T_OVSSIZET, offsetof(BlockingIOErrorObject, written), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// ---- open() ----

// Closes the outermost layer made so far after a failure, keeping the first exception unless
// close() itself fails.
void close_after_failure(OvObject *stream)
{
    OvObject *type, *value, *tb;
    // The pending exception is set aside because close() runs arbitrary code, which must start
    // with no error pending and could otherwise overwrite this one.
    OvErr_Fetch(&type, &value, &tb);
    OvObject *r = OvObject_CallMethodObjArgs(stream, _OvIO_str_close, nullptr);
    if (r != nullptr) {
        Ov_DECREF(r);
        OvErr_Restore(type, value, tb);
    } else {
        Ov_XDECREF(type);
        Ov_XDECREF(value);
        Ov_XDECREF(tb);
    }
}

// Works in four steps: check the arguments, make the raw stream, decide on the buffering, add the
// buffered and text layers. Returns a new reference to the outermost layer, or null with an
// exception.
OvObject *io_open(OvObject *, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"file", "mode", "buffering", "encoding", "errors",
                                   "newline", "closefd", nullptr};
    OvObject *file;
    const char *mode = "r";
    int buffering = -1, closefd = 1;
    const char *encoding = nullptr, *errors = nullptr, *newline = nullptr;
    if (!_OvArg_ParseTupleAndKeywords_SizeT(args, kwds, "O|sizzzi:open", (char **)kwlist, &file,
                                            &mode, &buffering, &encoding, &errors, &newline,
                                            &closefd))
        return nullptr;

    // A number stands for a file descriptor. If repr() fails, its own exception is left in place
    // of the TypeError.
    if (!OvUnicode_Check(file) && !OvString_Check(file) && !OvNumber_Check(file)) {
        OvObject *repr = OvObject_Repr(file);
        if (repr != nullptr) {
            OvErr_Format(OvExc_TypeError, "invalid file: %s", OvString_AS_STRING(repr));
            Ov_DECREF(repr);
        }
        return nullptr;
    }

    bool reading = false, writing = false, appending = false, updating = false;
    bool text = false, binary = false, universal = false;
    // In "rbr" the first r already finds its twin further on through strchr, so the string is
    // refused at its first letter.
    for (const char *p = mode; *p != '\0'; p++) {
        bool *flag;
        switch (*p) {
        case 'r': flag = &reading; break;
        case 'w': flag = &writing; break;
        case 'a': flag = &appending; break;
        case '+': flag = &updating; break;
        case 't': flag = &text; break;
        case 'b': flag = &binary; break;
        case 'U': flag = &universal; break;
        default: flag = nullptr; break;
        }
        // A letter that comes again later in the string is as bad as an unknown one.
        if (flag == nullptr || strchr(p + 1, *p) != nullptr) {
            OvErr_Format(OvExc_ValueError, "invalid mode: '%s'", mode);
            return nullptr;
        }
        *flag = true;
        // U implies reading, so "U" and "rU" end with the same flags.
        if (*p == 'U')
            reading = true;
    }

    // Room for four letters and the terminator. The string is put together before the combinations
    // are checked, so "rwa+" fills all five bytes before it is refused below. The letters t, b and
    // U are left out of it.
    char rawmode[5];
    char *m = rawmode;
    if (reading)
        *m++ = 'r';
    if (writing)
        *m++ = 'w';
    if (appending)
        *m++ = 'a';
    if (updating)
        *m++ = '+';
    *m = '\0';

    // Comes before the count below: U has set reading, so "Uw" would otherwise be refused there
    // with a less exact message.
    if (universal && (writing || appending)) {
        OvErr_SetString(OvExc_ValueError, "can't use U and writing mode at once");
        return nullptr;
    }
    if (text && binary) {
        OvErr_SetString(OvExc_ValueError, "can't have text and binary mode at once");
        return nullptr;
    }
    // "rw" adds up to 2 and is refused; "r+" counts 1, since + only extends another mode.
    if ((int)reading + (int)writing + (int)appending > 1) {
        OvErr_SetString(OvExc_ValueError, "must have exactly one of read/write/append mode");
        return nullptr;
    }
    if (binary) {
        const char *what = encoding != nullptr ? "an encoding"
                           : errors != nullptr ? "an errors"
                           : newline != nullptr ? "a newline"
                                                : nullptr;
        if (what != nullptr) {
            OvErr_Format(OvExc_ValueError, "binary mode doesn't take %s argument", what);
            return nullptr;
        }
    }

    OvObject *raw = OvObject_CallFunction((OvObject *)&OvFileIO_Type, "(Osi)", file, rawmode,
                                          closefd);
    if (raw == nullptr)
        return nullptr;
    // Another name for the newest layer, not a second reference. When a layer is added, the
    // reference to the one below is dropped and outer moves up, so the error label releases one
    // reference whichever layer was reached.
    OvObject *outer = raw;  // the outermost layer made so far
    OvObject *modeobj = OvUnicodeUCS2_FromString(mode);
    // Declared ahead of the first goto, since C++ forbids a jump past an initialised variable into
    // its scope. The braces around res and isatty are there for the same reason.
    OvObject *buffer = nullptr, *wrapper = nullptr;
    bool line_buffering;
    Ov_ssize_t size;
    OvTypeObject *cls;
    if (modeobj == nullptr)
        goto error;
    {
        OvObject *res = OvObject_CallMethodObjArgs(raw, _OvIO_str_isatty, nullptr);
        if (res == nullptr)
            goto error;
        Ov_long isatty = OvLong_AsLong(res);
        Ov_DECREF(res);
        if (isatty == -1 && OvErr_Occurred())
            goto error;
        // Either line buffering was asked for, or no size was given and the file is a terminal.
        // Going back to -1 selects the default size; a 1 left in place would make a buffer of one
        // byte.
        if (buffering == 1 || (buffering < 0 && isatty)) {
            buffering = -1;
            line_buffering = true;
        } else {
            line_buffering = false;
        }
    }
    if (buffering < 0)
        size = OvIO_DEFAULT_BUFFER_SIZE;
    else
        size = buffering;
    // With no buffer the raw stream itself is the result and its reference passes to the caller.
    if (buffering == 0) {
        if (binary) {
            Ov_DECREF(modeobj);
            return raw;
        }
        OvErr_SetString(OvExc_ValueError, "can't have unbuffered text I/O");
        goto error;
    }

    // The + is tested first because "r+", "w+" and "a+" need both directions, whatever the other
    // letter says.
    if (updating)
        cls = &OvBufferedRandom_Type;
    else if (writing || appending)
        cls = &OvBufferedWriter_Type;
    else
        cls = &OvBufferedReader_Type;
    buffer = _OvObject_CallFunction_SizeT((OvObject *)cls, "(On)", raw, size);
    if (buffer == nullptr)
        goto error;
    // The buffered stream took its own reference to raw when it was initialised, so this one can
    // go.
    Ov_DECREF(raw);
    raw = nullptr;
    outer = buffer;
    if (binary) {
        Ov_DECREF(modeobj);
        return buffer;
    }

    wrapper = OvObject_CallFunction((OvObject *)&OvTextIOWrapper_Type, "(Ozzzi)", buffer,
                                    encoding, errors, newline, (int)line_buffering);
    if (wrapper == nullptr)
        goto error;
    Ov_DECREF(buffer);
    buffer = nullptr;
    outer = wrapper;
    // The wrapper shows the mode as the caller wrote it, such as "rU", not the reduced string
    // given to the raw stream.
    if (OvObject_SetAttrString(wrapper, "mode", modeobj) < 0)
        goto error;
    Ov_DECREF(modeobj);
    return wrapper;

error:
    // Closing comes before the release, so the file is shut now even if something else still holds
    // the layer. modeobj is null when making it was the step that failed.
    close_after_failure(outer);
    Ov_XDECREF(outer);
    Ov_XDECREF(modeobj);
    return nullptr;
}

// io_open takes a third argument, hence the cast. METH_KEYWORDS makes the runtime pass all three;
// without it the call would not match the function.
OvMethodDef io_methods[] = {
    {"open", (OvCFunction)(void (*)(void))io_open, METH_VARARGS | METH_KEYWORDS,
     "open(file, mode='r', buffering=-1, encoding=None, errors=None, newline=None,\n"
     "     closefd=True) -> file object\n"
     "\n"
     "Open file and return a stream. file is a path or an integer file descriptor;\n"
     "mode is made of 'r' (read), 'w' (truncate and write), 'a' (append), '+'\n"
     "(update), 'b' (binary), 't' (text, the default) and 'U' (universal\n"
     "newlines). buffering 0 gives an unbuffered raw file (binary only), 1 line\n"
     "buffering (text only), a larger value a buffer of that size."},
    {nullptr, nullptr, 0, nullptr},
};

const char io_doc[] =
    "The io module provides the interface to stream handling. open() opens a file\n"
    "and returns a stream: a FileIO for unbuffered binary I/O, a BufferedReader,\n"
    "BufferedWriter or BufferedRandom over one, or a TextIOWrapper over those.\n"
    "BytesIO and StringIO are streams in memory; BufferedRWPair joins a reader\n"
    "and a writer. _IOBase, _RawIOBase, _BufferedIOBase and _TextIOBase are the\n"
    "abstract bases of the class tree.";

// The 23 names, in the order they are made.
struct InternedName {
    OvObject **slot;
    const char *text;
};
const InternedName interned_names[] = {
    {&_OvIO_str_close, "close"},       {&_OvIO_str_closed, "closed"},
    {&_OvIO_str_decode, "decode"},     {&_OvIO_str_encode, "encode"},
    {&_OvIO_str_fileno, "fileno"},     {&_OvIO_str_flush, "flush"},
    {&_OvIO_str_getstate, "getstate"}, {&_OvIO_str_isatty, "isatty"},
    {&_OvIO_str_newlines, "newlines"}, {&_OvIO_str_nl, "\n"},
    {&_OvIO_str_read, "read"},         {&_OvIO_str_read1, "read1"},
    {&_OvIO_str_readable, "readable"}, {&_OvIO_str_readinto, "readinto"},
    {&_OvIO_str_readline, "readline"}, {&_OvIO_str_reset, "reset"},
    {&_OvIO_str_seek, "seek"},         {&_OvIO_str_seekable, "seekable"},
    {&_OvIO_str_setstate, "setstate"}, {&_OvIO_str_tell, "tell"},
    {&_OvIO_str_truncate, "truncate"}, {&_OvIO_str_write, "write"},
    {&_OvIO_str_writable, "writable"},
};

// Readies a static type and puts it into the module. The base has to be set before OvType_Ready,
// which inherits slots from it; a null base leaves tp_base as the type's definition has it.
bool add_type(OvObject *m, const char *name, OvTypeObject *type, OvTypeObject *base)
{
    if (base != nullptr)
        type->tp_base = base;
    if (OvType_Ready(type) < 0)
        return false;
    // OvModule_AddObject takes over a reference, so one is added for it and the static type keeps
    // its own.
    Ov_INCREF(type);
    return OvModule_AddObject(m, name, (OvObject *)type) == 0;
}

// Stops with false and a pending exception at the first step that fails. Nothing is undone here;
// init_io drops the two globals that a repeated run would overwrite without a null test.
bool init_module(OvObject *m)
{
    OvObject *osname = OvString_FromString("os");
    if (osname == nullptr)
        return false;
    _OvIO_os_module = OvImport_Import(osname);
    Ov_DECREF(osname);
    if (_OvIO_os_module == nullptr)
        return false;
    if (OvModule_AddIntConstant(m, "DEFAULT_BUFFER_SIZE", OvIO_DEFAULT_BUFFER_SIZE) < 0)
        return false;

    // Equivalent to type(name, (ValueError, IOError), {}), so a handler for either built-in
    // exception also catches this one.
    _OvIO_UnsupportedOperation = OvObject_CallFunction((OvObject *)&OvType_Type, "s(OO){}",
                                                       "UnsupportedOperation", OvExc_ValueError,
                                                       OvExc_IOError);
    if (_OvIO_UnsupportedOperation == nullptr)
        return false;
    // One reference goes to the module and one stays with the global, so deleting the name from
    // the module cannot leave the global dangling.
    Ov_INCREF(_OvIO_UnsupportedOperation);
    if (OvModule_AddObject(m, "UnsupportedOperation", _OvIO_UnsupportedOperation) < 0)
        return false;

    if (!add_type(m, "BlockingIOError", &OvBlockingIOError_Type, (OvTypeObject *)OvExc_IOError))
        return false;

    // Order matters from here on: _IOBase is readied before the three types derived from it, and
    // those before the concrete streams.
    if (!add_type(m, "_IOBase", &OvIOBase_Type, nullptr) ||
        !add_type(m, "_RawIOBase", &OvRawIOBase_Type, &OvIOBase_Type) ||
        !add_type(m, "_BufferedIOBase", &OvBufferedIOBase_Type, &OvIOBase_Type) ||
        !add_type(m, "_TextIOBase", &OvTextIOBase_Type, &OvIOBase_Type))
        return false;

    if (!add_type(m, "FileIO", &OvFileIO_Type, &OvRawIOBase_Type) ||
        !add_type(m, "BytesIO", &OvBytesIO_Type, &OvBufferedIOBase_Type) ||
        !add_type(m, "StringIO", &OvStringIO_Type, &OvTextIOBase_Type) ||
        !add_type(m, "BufferedReader", &OvBufferedReader_Type, &OvBufferedIOBase_Type) ||
        !add_type(m, "BufferedWriter", &OvBufferedWriter_Type, &OvBufferedIOBase_Type) ||
        !add_type(m, "BufferedRWPair", &OvBufferedRWPair_Type, &OvBufferedIOBase_Type) ||
        !add_type(m, "BufferedRandom", &OvBufferedRandom_Type, &OvBufferedIOBase_Type) ||
        !add_type(m, "TextIOWrapper", &OvTextIOWrapper_Type, &OvTextIOBase_Type) ||
        !add_type(m, "IncrementalNewlineDecoder", &OvIncrementalNewlineDecoder_Type, nullptr))
        return false;

    for (const InternedName &n : interned_names) {
        // A slot filled by an earlier run is kept, so repeating the set-up does not leak the old
        // string.
        if (*n.slot == nullptr && (*n.slot = OvString_InternFromString(n.text)) == nullptr)
            return false;
    }

    if (_OvIO_empty_unicode == nullptr &&
        (_OvIO_empty_unicode = OvUnicodeUCS2_FromStringAndSize(nullptr, 0)) == nullptr)
        return false;
    if (_OvIO_empty_str == nullptr) {
        _OvIO_empty_str = OvString_FromStringAndSize(nullptr, 0);
        if (_OvIO_empty_str == nullptr)
            return false;
        // Interning may replace the object by an equal one that exists already, which is why it
        // gets the address of the global.
        OvString_InternInPlace(&_OvIO_empty_str);
    }
    if (_OvIO_zero == nullptr && (_OvIO_zero = OvLong_FromLong(0)) == nullptr)
        return false;
    return true;
}

}  // namespace

// tp_base is not set here; init_module supplies IOError through add_type before the type is
// readied.
OvTypeObject OvBlockingIOError_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "BlockingIOError",
    .tp_basicsize = sizeof(BlockingIOErrorObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "Exception raised when I/O would block on a non-blocking I/O stream",
    .tp_members = blockingioerror_members,
    .tp_init = blockingioerror_init,
};

extern "C" {

// Converter for the O& format: 1 on success, 0 with an exception. None gives -1, which the read
// methods take as no limit. On failure result is not written, so the caller's default stays.
int _OvIO_SizeArgument(OvObject *obj, void *result)
{
    Ov_ssize_t limit;
    if (obj == Ov_None) {
        limit = -1;
    } else if (OvNumber_Check(obj)) {
        limit = OvNumber_AsSsize_t(obj, OvExc_OverflowError);
        if (limit == -1 && OvErr_Occurred())
            return 0;
    } else {
        OvErr_Format(OvExc_TypeError, "integer argument expected, got '%.200s'",
                     Ov_TYPE(obj)->tp_name);
        return 0;
    }
    *(Ov_ssize_t *)result = limit;
    return 1;
}

// Goes through the integer index, so a float is refused rather than cut. -1 is both a possible
// offset and the error mark; callers have to ask OvErr_Occurred.
Ov_longlong _OvIO_OffsetArgument(OvObject *obj)
{
    OvObject *value = OvNumber_Index(obj);
    if (value == nullptr)
        return -1;
    Ov_longlong result;
    if (OvInt_Check(value)) {
        result = OvInt_AS_LONG(value);
    } else {
        // A value too large for the offset type is reported as ValueError, naming the type of the
        // object that was passed in.
        result = OvLong_AsLongLong(value);
        if (result == -1 && OvErr_ExceptionMatches(OvExc_OverflowError)) {
            OvErr_Clear();
            OvErr_Format(OvExc_ValueError, "cannot fit '%.200s' into an offset-sized integer",
                         Ov_TYPE(obj)->tp_name);
        }
    }
    Ov_DECREF(value);
    return result;
}

// Called after a raw call has failed. Returns 1 with the exception gone when its errno equals 4,
// so the caller's loop repeats the call; otherwise returns 0 with the exception pending again.
int _OvIO_SwallowEintr(void)
{
    static OvObject *eintr = nullptr;
    if (!OvErr_ExceptionMatches(OvExc_EnvironmentError))
        return 0;
    OvObject *type, *value, *tb;
    OvErr_Fetch(&type, &value, &tb);
    // errno is read from an instance, while a pending exception may still be a type with separate
    // arguments.
    OvErr_NormalizeException(&type, &value, &tb);
    int swallowed = 0;
    if (value != nullptr) {
        OvObject *err = OvObject_GetAttrString(value, "errno");
        if (err != nullptr) {
            if (eintr == nullptr)
                eintr = OvLong_FromLong(4);
            int eq = eintr != nullptr ? OvObject_RichCompareBool(err, eintr, Ov_EQ) : -1;
            Ov_DECREF(err);
            swallowed = eq == 1;
        }
        // Drops errors from the lookup or the comparison, so that the original exception can be
        // put back alone.
        OvErr_Clear();
    }
    if (swallowed) {
        Ov_XDECREF(type);
        Ov_XDECREF(value);
        Ov_XDECREF(tb);
        return 1;
    }
    OvErr_Restore(type, value, tb);
    return 0;
}

OvObject *_OvIO_unsupported(const char *operation)
{
    OvErr_SetString(_OvIO_UnsupportedOperation, operation);
    return nullptr;
}

// An init function returns nothing; the import learns of a failure from the pending exception.
void init_io(void)
{
    OvObject *m = Ov_InitModule4_64("_io", io_methods, io_doc, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    if (!init_module(m)) {
        Ov_CLEAR(_OvIO_os_module);
        Ov_CLEAR(_OvIO_UnsupportedOperation);
    }
}

}  // extern "C"

extern "C" {

// type_message is a format with one %s for the type name. The index test comes first so that an
// unsuitable type gets the caller's wording. Returns 0, or -1 with an exception.
int _OvIO_StatePosition(OvObject *item, const char *type_message, Ov_ssize_t *pos)
{
    OvNumberMethods *nb = Ov_TYPE(item)->tp_as_number;
    if (nb == nullptr || nb->nb_index == nullptr ||
        !OvType_HasFeature(Ov_TYPE(item), Ov_TPFLAGS_HAVE_INDEX)) {
        OvErr_Format(OvExc_TypeError, type_message, Ov_TYPE(item)->tp_name);
        return -1;
    }
    *pos = OvNumber_AsSsize_t(item, OvExc_OverflowError);
    if (*pos == -1 && OvErr_Occurred())
        return -1;
    // A genuine -1 passes the test above, as no exception is pending, and is refused here with the
    // other negatives.
    if (*pos < 0) {
        OvErr_SetString(OvExc_ValueError, "position value cannot be negative");
        return -1;
    }
    return 0;
}

int _OvIO_StateDict(OvObject **instance_dict, OvObject *item, const char *type_message)
{
    if (item == Ov_None)
        return 0;
    if (!OvDict_Check(item)) {
        OvErr_Format(OvExc_TypeError, type_message, Ov_TYPE(item)->tp_name);
        return -1;
    }
    if (*instance_dict == nullptr) {
        // The given dictionary itself becomes the instance's, not a copy, so a later change to one
        // shows in the other.
        Ov_INCREF(item);
        *instance_dict = item;
        return 0;
    }
    // The last argument lets incoming values win over attributes that are already set.
    return OvDict_Merge(*instance_dict, item, 1);
}

}  // extern "C"
