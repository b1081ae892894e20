// StringIO, the text stream in memory: a growable array of UCS-2 units with a position that
// may lie beyond the text. Newlines are translated as text is written, so reading only looks
// for line ends. Picklable through __getstate__ and __setstate__.
#include "internal/core.h"
#include "internal/iomodule.h"

#include <stddef.h>
#include <string.h>

// Keeps the text as one flat array that writes copy into and reads copy out of, with position and
// length as the state they share. __init__ turns the newline argument into flags, a newline
// decoder or a replacement string; writes go through these before the units reach the array, and
// line reads use the flags to find line ends in what was stored. Reading, writing and positioning
// are refused until __init__ has succeeded and after close. Pickling saves the stored text, so
// restoring runs __init__ and then copies that text over the result.
OV_SOURCE_FILE("Modules\\_io\\stringio");

namespace {

// units is allocated by __new__ and stays non-null until deallocation, even after close, so
// readers take its address without a test. Units between length and capacity hold leftovers and
// must be filled before length grows over them.
struct OvStringIOObject {
    OvObject_HEAD
    Ov_UCS2 *units;
    // Can exceed length after a seek or a truncate. A read there gives the empty string; a write
    // first fills the gap with zeros.
    Ov_ssize_t position;
    // Counted after newline handling, so it can differ from the sum of the sizes write() returned.
    Ov_ssize_t length;
    size_t capacity;  // while open at least length + 1
    // Also dropped by a second __init__ once its arguments are accepted, so a failure midway
    // leaves an object whose methods raise.
    char initialized;
    char closed;
    // Set for newline None and ''. Lines then end at LF, CR or CR LF, unless read_translate
    // narrows the search to LF.
    char read_universal;
    // Set for newline None, where CR and CR LF were already turned into LF on the way in.
    char read_translate;
    // Present for newline None and ''. With '' it leaves the text alone and just records the kinds
    // of line end for the newlines attribute.
    OvObject *decoder;
    // The newline argument as a byte string, null when it was None; __getstate__ saves it as the
    // second item.
    OvObject *read_newline;
    // What each LF becomes in the stored text; set when newline begins with CR.
    OvObject *write_newline;
    OvObject *instance_dict;
    OvObject *weaklist;
};

inline OvStringIOObject *as_stringio(OvObject *o) { return (OvStringIOObject *)o; }

#define CHECK_INITIALIZED(self, fail) OvIO_CHECK_INITIALIZED(self, fail)

// Returns from the function that uses it, so the caller must not hold a reference of its own at
// that point. It expands to a complete if statement and is written without a semicolon.
#define CHECK_CLOSED(self, fail)                                                         \
    if ((self)->closed) {                                                                \
        OvErr_SetString(OvExc_ValueError, "I/O operation on closed file");              \
        return fail;                                                                     \
    }

// Room for n units and the spare one; a big step is taken exactly, a small one with an
// eighth more, and a request below half the capacity gives memory back.
int _OvStringIO_Resize(OvStringIOObject *self, Ov_ssize_t n)
{
    // n must not be negative. The sum is done unsigned, so the largest n gives a value just above
    // the limit, which the next test rejects, instead of a signed overflow.
    size_t size = (size_t)n + 1;
    if (size > (size_t)OV_SSIZE_T_MAX) {
        OvErr_SetString(OvExc_OverflowError, "new buffer size too large");
        return -1;
    }
    // With capacity 100: n = 40 needs 41, less than half, and shrinks to 42; n = 60 changes
    // nothing; n = 99 needs 100, within an eighth, and gets 100 + 12 + 6 = 118; n = 200 needs 201
    // and gets 202. A new object with capacity 0 gets 2 for n = 0.
    size_t alloc = self->capacity;
    if (size < alloc / 2)
        alloc = size + 1;
    else if (size < alloc)
        return 0;
    else if ((double)size <= (double)alloc * 1.125)
        alloc = size + (size >> 3) + (size < 9 ? 3 : 6);
    else
        alloc = size + 1;
    // The extra eighth can pass the limit even when size itself did not.
    if (alloc > (size_t)OV_SSIZE_T_MAX) {
        OvErr_SetString(OvExc_OverflowError, "new buffer size too large");
        return -1;
    }
    // Keeps the multiplication by the unit size from wrapping round to a small allocation.
    if (alloc > (size_t)OV_SSIZE_T_MAX / sizeof(Ov_UCS2)) {
        OvErr_NoMemory();
        return -1;
    }
    // A failed realloc leaves the old block valid, so units and capacity are changed together
    // after success and the text survives an error.
    Ov_UCS2 *units = (Ov_UCS2 *)OvMem_Realloc(self->units, alloc * sizeof(Ov_UCS2));
    if (units == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    self->units = units;
    self->capacity = alloc;
    return 0;
}

// Writes the text at the position, newlines handled as the object was set up; -1 on failure.
int _OvStringIO_WriteText(OvStringIOObject *self, OvObject *obj)
{
    OvObject *text;
    if (self->decoder != nullptr) {
        // The final flag is 1 because each write is complete in itself: a CR at its end is stored
        // at once and not held back. A CR LF pair split over two writes therefore counts as two
        // line ends.
        text = _OvNewlineDecoder_Decode(self->decoder, obj, 1);
        if (text == nullptr)
            return -1;
    } else {
        Ov_INCREF(obj);
        text = obj;
    }
    if (self->write_newline != nullptr) {
        // With CR LF as write_newline, "a\nb" becomes "a\r\nb"; the length used from here on is 4,
        // not 3.
        OvObject *translated = OvUnicodeUCS2_Replace(text, _OvIO_str_nl, self->write_newline, -1);
        Ov_DECREF(text);
        if (translated == nullptr)
            return -1;
        text = translated;
    }
    Ov_ssize_t len = OvUnicode_GET_SIZE(text);
    // Tested before adding, since position can be set to any non-negative value by seek.
    if (self->position > OV_SSIZE_T_MAX - len) {
        OvErr_SetString(OvExc_OverflowError, "new position too large");
        Ov_DECREF(text);
        return -1;
    }
    Ov_ssize_t end = self->position + len;
    // An end within the present text needs no room: length is below capacity already.
    if (end > self->length && _OvStringIO_Resize(self, end) < 0) {
        Ov_DECREF(text);
        return -1;
    }
    // With length 3, position 5 and two units to write, units 3 and 4 become zero, the text lands
    // at 5 and 6, and length becomes 7. Without this the leftovers in the array would show up as
    // text.
    if (self->position > self->length)
        memset(self->units + self->length, 0,
               (size_t)(self->position - self->length) * sizeof(Ov_UCS2));
    memcpy(self->units + self->position, OvUnicode_AS_UNICODE(text), (size_t)len * sizeof(Ov_UCS2));
    Ov_DECREF(text);
    self->position = end;
    if (self->length < end)
        self->length = end;
    return 0;
}

// Returns the text from the position through the next line end, at most limit units, and moves the
// position past it. A limit may split a CR LF: with newline '' and "a\r\nb", a limit of 2 gives
// "a\r" and the next call gives "\n" as a line of its own.
OvObject *_OvStringIO_ReadLine(OvStringIOObject *self, Ov_ssize_t limit)
{
    if (self->position >= self->length)
        return OvUnicodeUCS2_FromUnicode(self->units, 0);
    Ov_ssize_t avail = self->length - self->position;
    if (limit < 0 || limit > avail)
        limit = avail;
    const Ov_UCS2 *start = self->units + self->position;
    Ov_ssize_t consumed;
    // consumed is ignored, as no further text will follow: without a line end the whole range is
    // the line. read_newline is null when read_translate is set, and the finder does not look at
    // it in that case.
    Ov_ssize_t n = _OvTextIO_FindLineEnd(self->read_translate, self->read_universal,
                                         self->read_newline, start, start + limit, &consumed);
    if (n < 0)
        n = limit;
    self->position += n;
    return OvUnicodeUCS2_FromUnicode(start, n);
}

// ---- methods ----

OvObject *stringio_getvalue(OvObject *op, OvObject *)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    CHECK_CLOSED(self, nullptr)
    return OvUnicodeUCS2_FromUnicode(self->units, self->length);
}

// The position counts stored units, so a write that turned LF into CR LF moves it by more than its
// return value.
OvObject *stringio_tell(OvObject *op, OvObject *)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    CHECK_CLOSED(self, nullptr)
    return OvLong_FromSsize_t(self->position);
}

// Gives up to size units from the position, or all the rest for a negative size. The closed check
// follows the argument conversion, so it tests the state the read is about to use.
OvObject *stringio_read(OvObject *op, OvObject *args)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    Ov_ssize_t size = -1;
    if (!_OvArg_ParseTuple_SizeT(args, "|O&:read", &_OvIO_SizeArgument, &size))
        return nullptr;
    CHECK_CLOSED(self, nullptr)
    Ov_ssize_t avail = self->length - self->position;
    // A position beyond the end makes the difference negative; it counts as nothing left.
    if (avail < 0)
        avail = 0;
    if (size < 0 || size > avail)
        size = avail;
    // Falls back to the start of the array when nothing is left, so no pointer beyond the block is
    // formed from a far position.
    const Ov_UCS2 *start = self->units + (avail > 0 ? self->position : 0);
    self->position += size;
    return OvUnicodeUCS2_FromUnicode(start, size);
}

OvObject *stringio_readline(OvObject *op, OvObject *args)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    Ov_ssize_t limit = -1;
    if (!_OvArg_ParseTuple_SizeT(args, "|O&:readline", &_OvIO_SizeArgument, &limit))
        return nullptr;
    CHECK_CLOSED(self, nullptr)
    return _OvStringIO_ReadLine(self, limit);
}

// Cuts the text and leaves the position where it was, so a later write may have a gap to fill. A
// size at or above length changes nothing and is returned as given; the text is never lengthened
// here.
OvObject *stringio_truncate(OvObject *op, OvObject *args)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    OvObject *arg = Ov_None;
    if (!OvArg_ParseTuple(args, "|O:truncate", &arg))
        return nullptr;
    Ov_ssize_t size;
    if (arg == Ov_None) {
        size = self->position;
    } else if (!_OvIO_SizeArgument(arg, &size)) {
        return nullptr;
    }
    CHECK_CLOSED(self, nullptr)
    if (size < 0) {
        OvErr_Format(OvExc_ValueError, "Negative size value %zd", size);
        return nullptr;
    }
    if (size < self->length) {
        // length is lowered after the resize has succeeded, so on failure the text is still whole.
        if (_OvStringIO_Resize(self, size) < 0)
            return nullptr;
        self->length = size;
    }
    return OvLong_FromSsize_t(size);
}

// Sets the position without touching the text; a target beyond the end is accepted and takes no
// memory until something is written there.
OvObject *stringio_seek(OvObject *op, OvObject *args)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    OvObject *posobj;
    int whence = 0;
    if (!OvArg_ParseTuple(args, "O|i:seek", &posobj, &whence))
        return nullptr;
    Ov_ssize_t pos = OvNumber_AsSsize_t(posobj, OvExc_OverflowError);
    if (pos == -1 && OvErr_Occurred())
        return nullptr;
    CHECK_CLOSED(self, nullptr)
    if ((unsigned int)whence > 2) {
        OvErr_Format(OvExc_ValueError, "Invalid whence (%i, should be 0, 1 or 2)", whence);
        return nullptr;
    }
    if (whence == 0 && pos < 0) {
        OvErr_Format(OvExc_ValueError, "Negative seek position %zd", pos);
        return nullptr;
    }
    if (whence != 0 && pos != 0) {
        OvErr_SetString(OvExc_IOError, "Can't do nonzero cur-relative seeks");
        return nullptr;
    }
    if (whence == 0)
        self->position = pos;
    else if (whence == 2)
        self->position = self->length;
    return OvLong_FromSsize_t(self->position);
}

// Returns the size of the argument, not of the stored text. An empty string is skipped altogether,
// so it does not fill a gap before a position beyond the end.
OvObject *stringio_write(OvObject *op, OvObject *obj)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    if (!OvUnicode_Check(obj)) {
        OvErr_Format(OvExc_TypeError, "unicode argument expected, got '%s'",
                     Ov_TYPE(obj)->tp_name);
        return nullptr;
    }
    CHECK_CLOSED(self, nullptr)
    Ov_ssize_t size = OvUnicode_GET_SIZE(obj);
    if (size > 0 && _OvStringIO_WriteText(self, obj) < 0)
        return nullptr;
    return OvLong_FromSsize_t(size);
}

// Needs neither a finished __init__ nor an open object, so calling it twice does no harm. closed
// is set before the resize: even if that fails, the object counts as closed and deallocation
// releases the rest.
OvObject *stringio_close(OvObject *op, OvObject *)
{
    OvStringIOObject *self = as_stringio(op);
    self->closed = 1;
    if (_OvStringIO_Resize(self, 0) < 0)
        return nullptr;
    Ov_CLEAR(self->read_newline);
    Ov_CLEAR(self->write_newline);
    Ov_CLEAR(self->decoder);
    Ov_RETURN_NONE;
}

OvObject *stringio_true(OvObject *op, OvObject *)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    CHECK_CLOSED(self, nullptr)
    Ov_RETURN_TRUE;
}

// For the exact type the line is read directly; a subclass goes through its readline method, so an
// override counts. An empty line ends the iteration by returning null with no exception set.
OvObject *stringio_iternext(OvObject *op)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    CHECK_CLOSED(self, nullptr)
    OvObject *line;
    if (Ov_TYPE(op) == &OvStringIO_Type) {
        line = _OvStringIO_ReadLine(self, -1);
    } else {
        line = _OvTextIO_SubclassReadLine(op);
    }
    if (line == nullptr)
        return nullptr;
    if (OvUnicode_GET_SIZE(line) == 0) {
        Ov_DECREF(line);
        return nullptr;
    }
    return line;
}

// ---- life cycle and state ----

OvObject *stringio_new(OvTypeObject *type, OvObject *, OvObject *)
{
    OvStringIOObject *self = (OvStringIOObject *)type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    // A zero-size block gives the later realloc and the readers a non-null pointer to start from.
    // The other fields stay as tp_alloc left them.
    self->units = (Ov_UCS2 *)OvMem_Malloc(0);
    if (self->units == nullptr) {
        Ov_DECREF(self);
        return OvErr_NoMemory();
    }
    return (OvObject *)self;
}

// Can be called again on a live object, also on a closed one, which it reopens. All argument
// checks come before the first change, so a rejected newline or value leaves the old state in
// force.
int stringio_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"initial_value", "newline", nullptr};
    OvStringIOObject *self = as_stringio(op);
    OvObject *value = nullptr;
    const char *newline = "\n";
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|Oz:__init__", (char **)kwlist, &value,
                                     &newline))
        return -1;
    if (newline != nullptr && newline[0] != '\0' && strcmp(newline, "\n") != 0 &&
        strcmp(newline, "\r") != 0 && strcmp(newline, "\r\n") != 0) {
        OvErr_Format(OvExc_ValueError, "illegal newline value: %s", newline);
        return -1;
    }
    if (value != nullptr && value != Ov_None && !OvUnicode_Check(value)) {
        OvErr_Format(OvExc_TypeError, "initial_value must be unicode or None, not %.200s",
                     Ov_TYPE(value)->tp_name);
        return -1;
    }
    self->initialized = 0;
    Ov_CLEAR(self->read_newline);
    Ov_CLEAR(self->write_newline);
    Ov_CLEAR(self->decoder);

    if (newline != nullptr) {
        self->read_newline = OvString_FromString(newline);
        if (self->read_newline == nullptr)
            return -1;
    }
    // newline None sets both flags, '' sets read_universal alone, and the other three values set
    // neither.
    self->read_universal = newline == nullptr || newline[0] == '\0';
    self->read_translate = newline == nullptr;
    if (newline != nullptr && newline[0] == '\r') {
        self->write_newline = OvUnicodeUCS2_DecodeUTF8(newline, (Ov_ssize_t)strlen(newline), nullptr);
        if (self->write_newline == nullptr)
            return -1;
    }
    if (self->read_universal) {
        // Built around None, as its input is already text and needs newline handling without a
        // codec.
        self->decoder = OvObject_CallFunction((OvObject *)&OvIncrementalNewlineDecoder_Type,
                                              "Oi", Ov_None, (int)self->read_translate);
        if (self->decoder == nullptr)
            return -1;
    }

    self->length = 0;
    if (value != nullptr && value != Ov_None) {
        // Reserves room for the value as given; the write below asks for more if newline handling
        // makes it longer.
        if (_OvStringIO_Resize(self, OvUnicode_GET_SIZE(value)) < 0)
            return -1;
        self->position = 0;
        if (_OvStringIO_WriteText(self, value) < 0)
            return -1;
    } else if (_OvStringIO_Resize(self, 0) < 0) {
        return -1;
    }
    // The initial value was written through the usual path, which left the position at its end;
    // reading is to begin at the start.
    self->position = 0;
    self->closed = 0;
    self->initialized = 1;
    return 0;
}

// Builds (text, newline, position, dict), with None for newline None and for a missing dict. The
// dict is a shallow copy, so attributes set later do not alter the state already handed out.
OvObject *stringio_getstate(OvObject *op, OvObject *)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    CHECK_CLOSED(self, nullptr)
    OvObject *value = OvUnicodeUCS2_FromUnicode(self->units, self->length);
    if (value == nullptr)
        return nullptr;
    OvObject *dict;
    if (self->instance_dict == nullptr) {
        Ov_INCREF(Ov_None);
        dict = Ov_None;
    } else if ((dict = OvDict_Copy(self->instance_dict)) == nullptr) {
        Ov_DECREF(value);
        return nullptr;
    }
    // N passes the reference to dict on to the tuple, while O takes a new one, which is why value
    // is still released here.
    OvObject *state = _Ov_BuildValue_SizeT("(OOnN)", value,
                                           self->read_newline ? self->read_newline : Ov_None,
                                           self->position, dict);
    Ov_DECREF(value);
    return state;
}

// Works on an object whose __init__ has not run, since it calls it with the first two items; a
// closed object is refused. Items after the fourth are ignored.
OvObject *stringio_setstate(OvObject *op, OvObject *state)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_CLOSED(self, nullptr)
    if (!OvTuple_Check(state) || OvTuple_GET_SIZE(state) < 4) {
        OvErr_Format(OvExc_TypeError, "%.200s.__setstate__ argument should be 4-tuple, got %.200s",
                     Ov_TYPE(op)->tp_name, Ov_TYPE(state)->tp_name);
        return nullptr;
    }
    OvObject *initarg = OvTuple_GetSlice(state, 0, 2);
    if (initarg == nullptr)
        return nullptr;
    int r = stringio_init(op, initarg, nullptr);
    Ov_DECREF(initarg);
    if (r < 0)
        return nullptr;

    // The text as it was kept, not written again through the newline handling; None (which
    // __init__ takes) leaves it empty.
    OvObject *text = OvTuple_GET_ITEM(state, 0);
    if (OvUnicode_Check(text)) {
        Ov_ssize_t n = OvUnicode_GET_SIZE(text);
        if (_OvStringIO_Resize(self, n) < 0)
            return nullptr;
        // Going through write again would change it: with newline CR LF the stored "a\r\n" would
        // become "a\r\r\n".
        memcpy(self->units, OvUnicode_AS_UNICODE(text), (size_t)n * sizeof(Ov_UCS2));
        self->length = n;
    } else {
        self->length = 0;
    }

    Ov_ssize_t pos;
    if (_OvIO_StatePosition(OvTuple_GET_ITEM(state, 2),
                            "third item of state must be an integer, got %.200s", &pos) < 0)
        return nullptr;
    self->position = pos;
    if (_OvIO_StateDict(&self->instance_dict, OvTuple_GET_ITEM(state, 3),
                        "fourth item of state should be a dict, got a %.200s") < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

// Leaves out the closed check so that it can answer True instead of raising.
OvObject *stringio_closed_get(OvObject *op, void *)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    return OvBool_FromLong(self->closed);
}

OvObject *stringio_line_buffering_get(OvObject *op, void *)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    CHECK_CLOSED(self, nullptr)
    Ov_RETURN_FALSE;
}

// None for newline LF, CR and CR LF, which use no decoder; otherwise the kinds of line end written
// so far.
OvObject *stringio_newlines_get(OvObject *op, void *)
{
    OvStringIOObject *self = as_stringio(op);
    CHECK_INITIALIZED(self, nullptr)
    CHECK_CLOSED(self, nullptr)
    if (self->decoder == nullptr)
        Ov_RETURN_NONE;
    return OvObject_GetAttr(self->decoder, _OvIO_str_newlines);
}

// The decoder wraps None and the newline fields are strings, so the instance dict is the one owned
// reference that can be part of a cycle.
int stringio_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_stringio(op)->instance_dict);
    return 0;
}

int stringio_clear(OvObject *op)
{
    Ov_CLEAR(as_stringio(op)->instance_dict);
    return 0;
}

// Untracks first, so the collector cannot visit the object while its fields are being released. It
// also copes with an object from a failed __new__, whose units are null.
void stringio_dealloc(OvObject *op)
{
    OvStringIOObject *self = as_stringio(op);
    OvObject_GC_UnTrack(op);
    self->initialized = 0;
    OvMem_Free(self->units);
    self->units = nullptr;
    Ov_CLEAR(self->read_newline);
    Ov_CLEAR(self->write_newline);
    Ov_CLEAR(self->decoder);
    Ov_CLEAR(self->instance_dict);
    if (self->weaklist != nullptr)
        OvObject_ClearWeakRefs(op);
    Ov_TYPE(op)->tp_free(op);
}

OvMethodDef stringio_methods[] = {
    {"close", stringio_close, METH_NOARGS,
     "Close the IO object. Every later operation raises ValueError."},
    {"getvalue", stringio_getvalue, METH_NOARGS,
     "Retrieve the entire contents of the object."},
    {"read", stringio_read, METH_VARARGS,
     "Read at most n characters, returned as a string.\nThe rest when n is negative or None."},
    {"readline", stringio_readline, METH_VARARGS,
     "Read until newline or EOF.\nAn empty string at EOF."},
    {"tell", stringio_tell, METH_NOARGS, "Tell the current file position."},
    {"truncate", stringio_truncate, METH_VARARGS,
     "Truncate size to pos.\npos defaults to the current position, which stays as it is."},
    {"seek", stringio_seek, METH_VARARGS,
     "Change stream position.\nwhence 0 counts from the start; 1 (where it is) and 2 (the end) take\n"
     "pos 0 only."},
    {"write", stringio_write, METH_O,
     "Write string to file.\nReturns its length."},
    {"seekable", stringio_true, METH_NOARGS,
     "seekable() -> bool. Returns True if the IO object can be seeked."},
    {"readable", stringio_true, METH_NOARGS,
     "readable() -> bool. Returns True if the IO object can be read."},
    {"writable", stringio_true, METH_NOARGS,
     "writable() -> bool. Returns True if the IO object can be written."},
    {"__getstate__", stringio_getstate, METH_NOARGS, nullptr},
    {"__setstate__", stringio_setstate, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvGetSetDef stringio_getset[] = {
    {"closed", stringio_closed_get, nullptr, nullptr, nullptr},
    {"newlines", stringio_newlines_get, nullptr, nullptr, nullptr},
    {"line_buffering", stringio_line_buffering_get, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Objects are tracked by the collector, so tp_free must be the GC version to match the HAVE_GC
// flag.
OvTypeObject OvStringIO_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io.StringIO",
    .tp_basicsize = sizeof(OvStringIOObject),
    .tp_itemsize = 0,
    .tp_dealloc = stringio_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "Text I/O implementation using an in-memory buffer.\n\ninitial_value is the "
              "text it starts with; newline works as for TextIOWrapper, applied as text is "
              "written.",
    .tp_traverse = stringio_traverse,
    .tp_clear = stringio_clear,
    .tp_weaklistoffset = offsetof(OvStringIOObject, weaklist),
    .tp_iternext = stringio_iternext,
    .tp_methods = stringio_methods,
    .tp_getset = stringio_getset,
    .tp_dictoffset = offsetof(OvStringIOObject, instance_dict),
    .tp_init = stringio_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = stringio_new,
    .tp_free = OvObject_GC_Del,
};
