// The text side of _io: _TextIOBase, IncrementalNewlineDecoder (CR and CR LF to LF, the
// kinds of line end seen), the line-end finder both text streams use, and TextIOWrapper,
// which decodes what it reads from a binary buffer and encodes what it writes to it.
//
// Positions of a TextIOWrapper are cookies: the byte position of a point where the decoder
// held no input, its flags there, the bytes to feed from there and the characters to skip,
// packed into 21 little-endian bytes of one long.
#include "internal/core.h"
#include "internal/iomodule.h"

#include <stddef.h>
#include <string.h>

// Sits between a binary buffer object and callers that want text. Reads take a chunk, decode it,
// in universal mode through the newline decoder, and keep the result in decoded_text, from which
// read() and readline() hand out pieces. Writes translate LF, encode, and gather byte strings in
// pending_chunks until their size, a line end or a flush sends them on. Pending output goes out
// before reads and position changes, and a write drops text read ahead. Calls to the buffer or
// codec can run other code, so the attached check is repeated after many of them.
OV_SOURCE_FILE("Modules\\_io\\textio");

namespace {

// One bit for each kind, so the kinds seen in several pieces of text combine with a bitwise or.
constexpr int SEEN_CR = 1, SEEN_LF = 2, SEEN_CRLF = 4, SEEN_ALL = 7;

// Stores v in slot and releases what was there.
inline void set_ref(OvObject *&slot, OvObject *v)
{
    // The slot gets its new value before the old object is released, because the release can run a
    // destructor that looks at the slot again.
    OvObject *old = slot;
    slot = v;
    Ov_XDECREF(old);
}

// The text of u cut to length n: in place when nobody else holds it, else a copy. Steals u.
OvObject *shrink_text(OvObject *u, Ov_ssize_t n)
{
    // A string someone else holds must not change under them, and a subclass instance may carry
    // more than its text; both are copied.
    if (Ov_REFCNT(u) == 1 && OvUnicode_CheckExact(u)) {
        // A failed resize may already have set u to null, hence the release that accepts null.
        if (OvUnicodeUCS2_Resize(&u, n) < 0) {
            Ov_XDECREF(u);
            return nullptr;
        }
        return u;
    }
    OvObject *copy = OvUnicodeUCS2_FromUnicode(OvUnicode_AS_UNICODE(u), n);
    Ov_DECREF(u);
    return copy;
}

inline bool has_unit(const Ov_UCS2 *p, Ov_ssize_t n, Ov_UCS2 unit)
{
    for (Ov_ssize_t i = 0; i < n; i++) {
        if (p[i] == unit)
            return true;
    }
    return false;
}

// ---- _TextIOBase ----

OvObject *textiobase_detach(OvObject *, OvObject *) { return _OvIO_unsupported("detach"); }
// These base methods raise the unsupported-operation error and are there for subclasses to
// override.
OvObject *textiobase_read(OvObject *, OvObject *) { return _OvIO_unsupported("read"); }
OvObject *textiobase_readline(OvObject *, OvObject *) { return _OvIO_unsupported("readline"); }
OvObject *textiobase_write(OvObject *, OvObject *) { return _OvIO_unsupported("write"); }
// Serves encoding, newlines and errors alike: None until a subclass provides its own.
OvObject *textiobase_none(OvObject *, void *) { Ov_RETURN_NONE; }

OvMethodDef textiobase_methods[] = {
    {"detach", textiobase_detach, METH_NOARGS,
     "Separate the underlying buffer from the TextIOBase and return it."},
    {"read", textiobase_read, METH_VARARGS,
     "Read at most n characters from stream.\nAll that is left when n is negative or not given."},
    {"readline", textiobase_readline, METH_VARARGS,
     "Read until newline or EOF.\nAn empty string at EOF."},
    {"write", textiobase_write, METH_VARARGS,
     "Write string to stream.\nReturns its length."},
    {nullptr, nullptr, 0, nullptr},
};

OvGetSetDef textiobase_getset[] = {
    {"encoding", textiobase_none, nullptr,
     "Encoding of the text stream.", nullptr},
    {"newlines", textiobase_none, nullptr,
     "Line endings translated so far.",
     nullptr},
    {"errors", textiobase_none, nullptr,
     "The error setting of the decoder or encoder.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- IncrementalNewlineDecoder ----

struct OvNewlineDecoderObject {
    OvObject_HEAD
    OvObject *decoder;  // None for none; null before __init__
    OvObject *errors;
    // Set while a CR has been taken from the input but not yet handed out.
    unsigned int pending_cr : 1;
    unsigned int translate : 1;
    // The SEEN_ bits; three bits are enough for SEEN_ALL, which is 7.
    unsigned int seen_newlines : 3;
};

inline OvNewlineDecoderObject *as_nldecoder(OvObject *o) { return (OvNewlineDecoderObject *)o; }

// Takes a decoder to wrap, or None when the input is text already. Running it again starts afresh,
// with no held CR and no kinds seen.
int nldecoder_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"decoder", "translate", "errors", nullptr};
    OvNewlineDecoderObject *self = as_nldecoder(op);
    OvObject *decoder, *errors = nullptr;
    int translate;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "Oi|O:IncrementalNewlineDecoder",
                                     (char **)kwlist, &decoder, &translate, &errors))
        return -1;
    Ov_CLEAR(self->decoder);
    Ov_CLEAR(self->errors);
    Ov_INCREF(decoder);
    self->decoder = decoder;
    if (errors == nullptr) {
        self->errors = OvUnicodeUCS2_FromString("strict");
        if (self->errors == nullptr)
            return -1;
    } else {
        Ov_INCREF(errors);
        self->errors = errors;
    }
    // Reduced to 0 or 1 first: a 2 stored straight into the one-bit field would become 0.
    self->translate = translate != 0;
    self->pending_cr = 0;
    self->seen_newlines = 0;
    return 0;
}

void nldecoder_dealloc(OvObject *op)
{
    OvNewlineDecoderObject *self = as_nldecoder(op);
    Ov_CLEAR(self->decoder);
    Ov_CLEAR(self->errors);
    Ov_TYPE(op)->tp_free(op);
}

OvObject *nldecoder_decode(OvObject *op, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"input", "final", nullptr};
    OvObject *input;
    int final = 0;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|i:IncrementalNewlineDecoder",
                                     (char **)kwlist, &input, &final))
        return nullptr;
    return _OvNewlineDecoder_Decode(op, input, final);
}

// Returns the inner decoder's pair with its flag moved up one bit and the held CR in the lowest
// bit: an inner flag of 3 with a CR held gives 7, without one 6. The kinds seen are not part of
// the state.
OvObject *nldecoder_getstate(OvObject *op, OvObject *)
{
    OvNewlineDecoderObject *self = as_nldecoder(op);
    OvObject *buffer;
    unsigned long long flag;
    if (self->decoder != nullptr && self->decoder != Ov_None) {
        OvObject *state = OvObject_CallMethodObjArgs(self->decoder, _OvIO_str_getstate, nullptr);
        if (state == nullptr)
            return nullptr;
        if (!OvArg_Parse(state, "(OK)", &buffer, &flag)) {
            Ov_DECREF(state);
            return nullptr;
        }
        // buffer is borrowed from the state tuple, so it needs a reference of its own before the
        // tuple goes.
        Ov_INCREF(buffer);
        Ov_DECREF(state);
    } else {
        buffer = OvString_FromString("");
        flag = 0;
    }
    flag <<= 1;
    if (self->pending_cr)
        flag |= 1;
    return Ov_BuildValue("NK", buffer, flag);
}

// Undoes getstate: 7 sets the held CR and hands 3 to the inner decoder. The kinds seen so far stay
// as they are.
OvObject *nldecoder_setstate(OvObject *op, OvObject *state)
{
    OvNewlineDecoderObject *self = as_nldecoder(op);
    OvObject *buffer;
    unsigned long long flag;
    if (!OvArg_Parse(state, "(OK)", &buffer, &flag))
        return nullptr;
    self->pending_cr = (flag & 1) != 0;
    flag >>= 1;
    if (self->decoder != nullptr && self->decoder != Ov_None)
        return OvObject_CallMethod(self->decoder, "setstate", "((OK))", buffer, flag);
    Ov_RETURN_NONE;
}

OvObject *nldecoder_reset(OvObject *op, OvObject *)
{
    OvNewlineDecoderObject *self = as_nldecoder(op);
    self->seen_newlines = 0;
    self->pending_cr = 0;
    if (self->decoder != nullptr && self->decoder != Ov_None)
        return OvObject_CallMethodObjArgs(self->decoder, _OvIO_str_reset, nullptr);
    Ov_RETURN_NONE;
}

// One kind gives a string, several a tuple in the order CR, LF, CR LF, and none gives None.
OvObject *nldecoder_newlines_get(OvObject *op, void *)
{
    switch (as_nldecoder(op)->seen_newlines) {
    case SEEN_CR: return OvUnicodeUCS2_FromString("\r");
    case SEEN_LF: return OvUnicodeUCS2_FromString("\n");
    case SEEN_CRLF: return OvUnicodeUCS2_FromString("\r\n");
    case SEEN_CR | SEEN_LF: return Ov_BuildValue("ss", "\r", "\n");
    case SEEN_CR | SEEN_CRLF: return Ov_BuildValue("ss", "\r", "\r\n");
    case SEEN_LF | SEEN_CRLF: return Ov_BuildValue("ss", "\n", "\r\n");
    case SEEN_ALL: return Ov_BuildValue("sss", "\r", "\n", "\r\n");
    default: Ov_RETURN_NONE;
    }
}

OvMethodDef nldecoder_methods[] = {
    {"decode", (OvCFunction)(void (*)(void))nldecoder_decode, METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"getstate", nldecoder_getstate, METH_NOARGS, nullptr},
    {"setstate", nldecoder_setstate, METH_O, nullptr},
    {"reset", nldecoder_reset, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvGetSetDef nldecoder_getset[] = {
    {"newlines", nldecoder_newlines_get, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {

// Calls readline through the object so that a subclass's override is used, and insists on a
// unicode result, because the iterators go on to read its size directly.
OvObject *_OvTextIO_SubclassReadLine(OvObject *self)
{
    OvObject *line = OvObject_CallMethodObjArgs(self, _OvIO_str_readline, nullptr);
    if (line != nullptr && !OvUnicode_Check(line)) {
        OvErr_Format(OvExc_IOError, "readline() should have returned an str object, not '%.200s'",
                     Ov_TYPE(line)->tp_name);
        Ov_DECREF(line);
        return nullptr;
    }
    return line;
}

// Checks what a decoder returned. On -1 an exception is set and the reference, if there was one,
// has been released, so the caller must not release it again; on 0 it still belongs to the caller.
int _OvTextIO_CheckDecoded(OvObject *decoded)
{
    if (decoded == nullptr)
        return -1;
    if (!OvUnicode_Check(decoded)) {
        OvErr_Format(OvExc_TypeError, "decoder should return a string result, not '%.200s'",
                     Ov_TYPE(decoded)->tp_name);
        Ov_DECREF(decoded);
        return -1;
    }
    return 0;
}

// Decodes one piece, joins a CR held from the last one, holds back a CR at the end, then records
// and perhaps translates line ends. "a\r" followed by "\nb" gives "a" and then, when translating,
// "\nb", with CR LF recorded once. final must be set on the last piece, or a CR at its end stays
// held.
OvObject *_OvNewlineDecoder_Decode(OvObject *op, OvObject *input, int final)
{
    OvNewlineDecoderObject *self = as_nldecoder(op);
    if (self->decoder == nullptr) {
        OvErr_SetString(OvExc_ValueError, "IncrementalNewlineDecoder.__init__ not called");
        return nullptr;
    }
    OvObject *output;
    if (self->decoder == Ov_None) {
        Ov_INCREF(input);
        output = input;
    } else {
        output = OvObject_CallMethodObjArgs(self->decoder, _OvIO_str_decode, input,
                                            final ? Ov_True : Ov_False, nullptr);
    }
    if (_OvTextIO_CheckDecoded(output) < 0)
        return nullptr;

    Ov_ssize_t n = OvUnicode_GET_SIZE(output);
    // An empty piece that is not final settles nothing about the held CR, so it stays held; an
    // empty final one lets it out as a line end of its own.
    if (self->pending_cr && (final || n > 0)) {
        OvObject *joined = _OvUnicode_New(n + 1);
        if (joined == nullptr) {
            Ov_DECREF(output);
            return nullptr;
        }
        Ov_UCS2 *units = OvUnicode_AS_UNICODE(joined);
        units[0] = '\r';
        memcpy(units + 1, OvUnicode_AS_UNICODE(output), (size_t)n * sizeof(Ov_UCS2));
        Ov_DECREF(output);
        output = joined;
        n++;
        self->pending_cr = 0;
    }
    // A CR at the end waits for the next piece, which may begin with its LF.
    if (!final && n > 0 && OvUnicode_AS_UNICODE(output)[n - 1] == '\r') {
        output = shrink_text(output, n - 1);
        if (output == nullptr)
            return nullptr;
        n--;
        self->pending_cr = 1;
    }
    if (n == 0)
        return output;

    // Kinds are collected separately and merged at the end, so a failure on the way leaves the
    // record unchanged.
    int seen = self->seen_newlines;
    int kinds = 0;
    const Ov_UCS2 *in = OvUnicode_AS_UNICODE(output);
    // The common case of text with LF alone: nothing needs translating, and once LF has been
    // recorded there is no need to look for it either.
    if ((seen == 0 || seen == SEEN_LF) && !has_unit(in, n, '\r')) {
        if (seen == 0 && has_unit(in, n, '\n'))
            kinds = SEEN_LF;
    } else if (!self->translate) {
        // Without translation the scan serves the record alone and stops as soon as all three
        // kinds are known.
        for (Ov_ssize_t i = 0; i < n && (seen | kinds) != SEEN_ALL; i++) {
            if (in[i] == '\n') {
                kinds |= SEEN_LF;
            } else if (in[i] == '\r') {
                if (i + 1 < n && in[i + 1] == '\n') {
                    kinds |= SEEN_CRLF;
                    // Steps over the LF of a pair so that it is not counted as an LF by itself.
                    i++;
                } else {
                    kinds |= SEEN_CR;
                }
            }
        }
    } else {
        OvObject *translated;
        // Text held by nobody else is translated in place. That works because the write index
        // never passes the read index: each CR LF shrinks to one unit. Shared text gets a new
        // string.
        if (Ov_REFCNT(output) == 1 && OvUnicode_CheckExact(output)) {
            translated = output;
        } else {
            translated = _OvUnicode_New(n);
            if (translated == nullptr) {
                Ov_DECREF(output);
                return nullptr;
            }
        }
        Ov_UCS2 *out = OvUnicode_AS_UNICODE(translated);
        Ov_ssize_t j = 0;
        // "a\r\nb\rc" has 6 units and becomes "a\nb\nc" with j = 5, recording CR LF and CR; the
        // string is then cut to 5.
        for (Ov_ssize_t i = 0; i < n; i++) {
            Ov_UCS2 c = in[i];
            if (c == '\n') {
                kinds |= SEEN_LF;
            } else if (c == '\r') {
                if (i + 1 < n && in[i + 1] == '\n') {
                    kinds |= SEEN_CRLF;
                    i++;
                } else {
                    kinds |= SEEN_CR;
                }
                c = '\n';
            }
            out[j++] = c;
        }
        if (translated != output)
            Ov_DECREF(output);
        output = translated;
        if (j != n) {
            output = shrink_text(output, j);
            if (output == nullptr)
                return nullptr;
        }
    }
    self->seen_newlines = seen | kinds;
    return output;
}

// Returns the number of units through the first line end, or -1 with consumed set to how many
// units hold no part of one. consumed is written in the -1 case alone. newline is used when
// neither flag is set, and must then be one or two bytes long.
Ov_ssize_t _OvTextIO_FindLineEnd(int translated, int universal, OvObject *newline,
                                 const Ov_UCS2 *start, const Ov_UCS2 *end, Ov_ssize_t *consumed)
{
    Ov_ssize_t len = end - start;
    if (translated) {
        for (const Ov_UCS2 *p = start; p < end; p++) {
            if (*p == '\n')
                return p - start + 1;
        }
        *consumed = len;
        return -1;
    }
    if (universal) {
        for (const Ov_UCS2 *p = start; p < end; p++) {
            // Both units searched for are at or below CR, so this one test passes over nearly all
            // ordinary text.
            if (*p > '\r')
                continue;
            if (*p == '\n')
                return p - start + 1;
            if (*p == '\r') {
                // A CR as the last unit is taken as a complete line end. The newline decoder makes
                // this right for streams read in chunks, as it holds back a CR at the end of a
                // piece that is not final.
                if (p + 1 < end && p[1] == '\n')
                    return p - start + 2;
                return p - start + 1;
            }
        }
        *consumed = len;
        return -1;
    }
    const unsigned char *nl = (const unsigned char *)OvString_AS_STRING(newline);
    Ov_ssize_t nllen = OvString_GET_SIZE(newline);
    if (nllen == 1) {
        for (const Ov_UCS2 *p = start; p < end; p++) {
            if (*p == nl[0])
                return p - start + 1;
        }
        *consumed = len;
        return -1;
    }
    // A two-unit line end: a match must start before the last unit; a first unit found
    // there may be half of one cut by the end of the text.
    const Ov_UCS2 *last = end - nllen + 1;
    // An empty range would put last before start.
    if (last < start)
        last = start;
    for (const Ov_UCS2 *p = start; p < last; p++) {
        if (p[0] == nl[0] && p + 1 < end && p[1] == nl[1])
            return p - start + nllen;
    }
    for (const Ov_UCS2 *p = last; p < end; p++) {
        if (*p == nl[0]) {
            *consumed = p - start;
            return -1;
        }
    }
    *consumed = len;
    return -1;
}

}  // extern "C"

// ---- TextIOWrapper ----

namespace {

struct OvTextWrapperObject;
using FastEncoder = OvObject *(*)(OvTextWrapperObject *, OvObject *);

// Two queues sit around the buffer: decoded_text with decoded_used for text read but not handed
// out, and pending_chunks with pending_count for bytes encoded but not sent. decoder_snapshot lets
// tell() work back from the buffer's position to that of the next character.
struct OvTextWrapperObject {
    OvObject_HEAD
    int initialized;
    // Set by detach(); the fields other than buffer remain, so methods test this flag before
    // relying on the buffer.
    int detached;
    // Bytes asked for in each read1() call and also the amount of pending output above which a
    // write flushes.
    Ov_ssize_t chunk_size;
    OvObject *buffer;
    OvObject *encoding;
    OvObject *encoder;
    OvObject *decoder;
    OvObject *read_newline;
    OvObject *errors;
    const char *write_newline;  // into read_newline or static text; null: no translation
    char line_buffering;
    char read_universal;
    char read_translate;
    // Off for newline '' alone; LF is then written as it is, whatever write_newline holds.
    char write_translate;
    char seekable;
    // Whether chunks are read with a snapshot for tell(). Iteration turns it off to save that
    // work; flush() and the end of the iteration set it back to seekable.
    char telling;
    FastEncoder fast_encoder;
    // Whether the fast UTF-16 and UTF-32 encoders put a byte order mark first.
    char at_stream_start;
    OvObject *decoded_text;
    // Units at the front of decoded_text that callers already have.
    Ov_ssize_t decoded_used;
    OvObject *pending_chunks;
    // Total bytes in pending_chunks; the two must change together.
    Ov_ssize_t pending_count;
    // Decoder flags and input bytes, the bytes being those held before the last chunk plus the
    // chunk itself. Null when no text read ahead needs to be located.
    OvObject *decoder_snapshot;
    // Set when the buffer is exactly one of the three buffered types over an exact FileIO, so that
    // the closed test can read the descriptor without attribute lookups.
    OvObject *raw_fileio;
    OvObject *weaklist;
    OvObject *instance_dict;
};

inline OvTextWrapperObject *as_wrapper(OvObject *o) { return (OvTextWrapperObject *)o; }

#define CHECK_INITIALIZED(self, fail) OvIO_CHECK_INITIALIZED(self, fail)

// Returns from the function that uses it. It must come before the closed check, because raw_fileio
// outlives detach() and could still report an open file.
#define CHECK_ATTACHED(self, fail)                                                       \
    CHECK_INITIALIZED(self, fail)                                                        \
    if ((self)->detached) {                                                              \
        OvErr_SetString(OvExc_ValueError, "underlying buffer has been detached");       \
        return fail;                                                                     \
    }

OvObject *wrapper_closed_get(OvObject *op, void *);

// The truth of buffer.name(): 1, 0, or -1 with an exception.
int buffer_truth(OvObject *buffer, OvObject *name)
{
    OvObject *res = OvObject_CallMethodObjArgs(buffer, name, nullptr);
    if (res == nullptr)
        return -1;
    int r = OvObject_IsTrue(res);
    Ov_DECREF(res);
    return r;
}

// After a call that may have run code of the program, which can detach the buffer or run
// __init__ again: false with the attached check's ValueError when it did.
bool still_attached(OvTextWrapperObject *self)
{
    CHECK_ATTACHED(self, false)
    return true;
}

// 0 when open; -1 with ValueError (or the test's own error) otherwise.
int check_closed(OvTextWrapperObject *self)
{
    OvObject *op = (OvObject *)self;
    if (Ov_TYPE(op) != &OvTextIOWrapper_Type)
        return _OvIOBase_check_closed(op, Ov_True) == nullptr ? -1 : 0;
    int closed;
    if (self->raw_fileio != nullptr) {
        closed = ((OvFileIOObject *)self->raw_fileio)->fd < 0;
    } else {
        OvObject *res = wrapper_closed_get(op, nullptr);
        if (res == nullptr)
            return -1;
        closed = OvObject_IsTrue(res);
        Ov_DECREF(res);
        if (closed < 0)
            return -1;
    }
    if (closed) {
        OvErr_SetString(OvExc_ValueError, "I/O operation on closed file.");
        return -1;
    }
    return 0;
}

#define CHECK_CLOSED(self, fail)                                                         \
    if (check_closed(self) < 0)                                                          \
        return fail;

// Takes over the reference to text, which may be null to drop what was read ahead. Resetting
// decoded_used here keeps it from being applied to a different string.
void _OvTextWrapper_SetDecoded(OvTextWrapperObject *self, OvObject *text)
{
    set_ref(self->decoded_text, text);
    self->decoded_used = 0;
}

// Shared by __init__, clear and dealloc. initialized goes first, so code run by a release finds an
// object that refuses its methods. write_newline may point into read_newline and is not reset
// here, so __init__ sets it anew. The instance dict is left alone, as a second __init__ must keep
// it.
void _OvTextWrapper_ClearFields(OvTextWrapperObject *self)
{
    self->initialized = 0;
    Ov_CLEAR(self->buffer);
    Ov_CLEAR(self->encoding);
    Ov_CLEAR(self->encoder);
    Ov_CLEAR(self->decoder);
    Ov_CLEAR(self->read_newline);
    Ov_CLEAR(self->decoded_text);
    Ov_CLEAR(self->pending_chunks);
    Ov_CLEAR(self->decoder_snapshot);
    Ov_CLEAR(self->errors);
    Ov_CLEAR(self->raw_fileio);
}

// ---- the fast encoders ----

const char *errors_of(OvTextWrapperObject *self) { return OvString_AS_STRING(self->errors); }

// The last argument is the first unit value that cannot be encoded: 128 here, 256 for Latin-1.
// Units from there on go to the error handler.
OvObject *encode_ascii(OvTextWrapperObject *self, OvObject *text)
{
    return _OvUnicode_EncodeLatin1OrASCII(OvUnicode_AS_UNICODE(text), OvUnicode_GET_SIZE(text),
                                          errors_of(self), 128);
}

OvObject *encode_latin1(OvTextWrapperObject *self, OvObject *text)
{
    return _OvUnicode_EncodeLatin1OrASCII(OvUnicode_AS_UNICODE(text), OvUnicode_GET_SIZE(text),
                                          errors_of(self), 256);
}

OvObject *encode_utf8(OvTextWrapperObject *self, OvObject *text)
{
    return OvUnicodeUCS2_EncodeUTF8(OvUnicode_AS_UNICODE(text), OvUnicode_GET_SIZE(text),
                                    errors_of(self));
}

// The units two bytes each, surrogates as they are, after an optional FF FE mark.
OvObject *utf16_units(OvObject *text, bool big_endian, bool mark)
{
    // "A" followed by U+20AC gives 41 00 AC 20 in little-endian order and 00 41 20 AC in
    // big-endian. The mark is fixed as little-endian, so mark may be combined with big_endian
    // false alone.
    Ov_ssize_t n = OvUnicode_GET_SIZE(text);
    Ov_ssize_t extra = mark ? 2 : 0;
    // Guards the size computed below against overflow.
    if (n > (OV_SSIZE_T_MAX - extra) / 2)
        return OvErr_NoMemory();
    OvObject *out = OvString_FromStringAndSize(nullptr, n * 2 + extra);
    if (out == nullptr)
        return nullptr;
    unsigned char *p = (unsigned char *)OvString_AS_STRING(out);
    if (mark) {
        *p++ = 0xFF;
        *p++ = 0xFE;
    }
    const Ov_UCS2 *u = OvUnicode_AS_UNICODE(text);
    for (Ov_ssize_t i = 0; i < n; i++) {
        unsigned char hi = (unsigned char)(u[i] >> 8), lo = (unsigned char)(u[i] & 0xFF);
        *p++ = big_endian ? hi : lo;
        *p++ = big_endian ? lo : hi;
    }
    return out;
}

OvObject *encode_utf16be(OvTextWrapperObject *, OvObject *text) { return utf16_units(text, true, false); }
OvObject *encode_utf16le(OvTextWrapperObject *, OvObject *text) { return utf16_units(text, false, false); }
// Little-endian with a mark on the first write at the stream start; wrapper_write clears the flag
// after each fast encoding, so later text has none.
OvObject *encode_utf16(OvTextWrapperObject *self, OvObject *text)
{
    return utf16_units(text, false, self->at_stream_start != 0);
}

// order is 1 for big-endian, -1 for little-endian and 0 for the native order with a mark in front.
OvObject *utf32(OvTextWrapperObject *self, OvObject *text, int order)
{
    return OvUnicodeUCS2_EncodeUTF32(OvUnicode_AS_UNICODE(text), OvUnicode_GET_SIZE(text),
                                     errors_of(self), order);
}

OvObject *encode_utf32be(OvTextWrapperObject *self, OvObject *text) { return utf32(self, text, 1); }
OvObject *encode_utf32le(OvTextWrapperObject *self, OvObject *text) { return utf32(self, text, -1); }
OvObject *encode_utf32(OvTextWrapperObject *self, OvObject *text)
{
    return utf32(self, text, self->at_stream_start ? 0 : -1);
}

struct FastEncoderEntry {
    const char *name;
    FastEncoder encode;
};
// Matched exactly against the codec's own name, so aliases are resolved by the codec lookup. A
// codec not listed here is served by its incremental encoder object.
constexpr FastEncoderEntry fast_encoders[] = {
    {"ascii", encode_ascii},         {"iso8859-1", encode_latin1},
    {"utf-8", encode_utf8},          {"utf-16-be", encode_utf16be},
    {"utf-16-le", encode_utf16le},   {"utf-16", encode_utf16},
    {"utf-32-be", encode_utf32be},   {"utf-32-le", encode_utf32le},
    {"utf-32", encode_utf32},
};

// ---- __init__ ----

int wrapper_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"buffer", "encoding", "errors", "newline", "line_buffering",
                                   nullptr};
    OvTextWrapperObject *self = as_wrapper(op);
    // Declared at the top with r because C++ does not let a jump to the error label pass an
    // initialised declaration in the same scope.
    OvObject *buffer, *codec_info = nullptr, *res;
    const char *encoding = nullptr, *errors = nullptr, *newline = nullptr;
    int line_buffering = 0, r;

    self->initialized = 0;
    self->detached = 0;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|zzzi:fileio", (char **)kwlist, &buffer,
                                     &encoding, &errors, &newline, &line_buffering))
        return -1;
    // Five values pass: None, '', LF, CR and CR LF. The line-end finder relies on this for the
    // length of read_newline.
    if (newline != nullptr && newline[0] != '\0' && strcmp(newline, "\n") != 0 &&
        strcmp(newline, "\r") != 0 && strcmp(newline, "\r\n") != 0) {
        OvErr_Format(OvExc_ValueError, "illegal newline value: %s", newline);
        return -1;
    }
    _OvTextWrapper_ClearFields(self);
    self->decoded_used = 0;
    self->pending_count = 0;
    self->fast_encoder = nullptr;
    self->write_newline = nullptr;

    // Without an encoding the locale module is asked, and its import is kept for later objects. An
    // ImportError from the import or the call falls back to ASCII; other errors are passed on. A
    // result that is not a byte string is dropped and ends in the IOError below.
    if (encoding == nullptr) {
        if (_OvIO_locale_module == nullptr)
            _OvIO_locale_module = OvImport_ImportModule("locale");
        if (_OvIO_locale_module == nullptr) {
            if (!OvErr_ExceptionMatches(OvExc_ImportError))
                return -1;
            OvErr_Clear();
            self->encoding = OvString_FromString("ascii");
        } else {
            self->encoding =
                OvObject_CallMethod(_OvIO_locale_module, "getpreferredencoding", nullptr);
            if (self->encoding == nullptr) {
                if (!OvErr_ExceptionMatches(OvExc_ImportError))
                    return -1;
                OvErr_Clear();
                self->encoding = OvString_FromString("ascii");
            } else if (!OvString_Check(self->encoding)) {
                Ov_CLEAR(self->encoding);
            }
        }
        // Tells a failed string allocation, which has its exception set, from a result that was
        // merely of the wrong type.
        if (self->encoding == nullptr && OvErr_Occurred())
            return -1;
        if (self->encoding != nullptr)
            encoding = OvString_AS_STRING(self->encoding);
    } else {
        self->encoding = OvString_FromString(encoding);
        if (self->encoding == nullptr)
            return -1;
    }
    if (encoding == nullptr) {
        OvErr_SetString(OvExc_IOError, "could not determine default encoding");
        return -1;
    }

    codec_info = _OvCodec_LookupTextEncoding(encoding, "codecs.open()");
    if (codec_info == nullptr) {
        Ov_CLEAR(self->encoding);
        return -1;
    }

    self->errors = OvString_FromString(errors != nullptr ? errors : "strict");
    if (self->errors == nullptr)
        goto error;
    self->chunk_size = 8192;
    self->read_universal = newline == nullptr || newline[0] == '\0';
    self->line_buffering = line_buffering != 0;
    self->read_translate = newline == nullptr;
    if (newline != nullptr) {
        self->read_newline = OvString_FromString(newline);
        if (self->read_newline == nullptr)
            goto error;
    }
    // None and '' both reach the else branch and get CR LF, but for '' write_translate is 0 and it
    // goes unused. LF needs no replacement and becomes null; CR and CR LF are used from
    // read_newline's own storage, which must therefore live as long as the pointer.
    self->write_translate = newline == nullptr || newline[0] != '\0';
    if (!self->read_universal && self->write_translate) {
        self->write_newline = OvString_AS_STRING(self->read_newline);
        if (strcmp(self->write_newline, "\n") == 0)
            self->write_newline = nullptr;
    } else {
        self->write_newline = "\r\n";
    }

    r = buffer_truth(buffer, _OvIO_str_readable);
    if (r < 0)
        goto error;
    if (r) {
        self->decoder = _OvCodecInfo_GetIncrementalDecoder(codec_info, OvString_AS_STRING(self->errors));
        if (self->decoder == nullptr)
            goto error;
        // The newline decoder goes around the codec's decoder for None and '', translating for
        // None and just recording for ''. It holds its own reference, so set_ref can give up the
        // one kept here.
        if (self->read_universal) {
            OvObject *wrapped = OvObject_CallFunction(
                (OvObject *)&OvIncrementalNewlineDecoder_Type, "Oi", self->decoder,
                (int)self->read_translate);
            if (wrapped == nullptr)
                goto error;
            set_ref(self->decoder, wrapped);
        }
    }

    r = buffer_truth(buffer, _OvIO_str_writable);
    if (r < 0)
        goto error;
    if (r) {
        self->encoder = _OvCodecInfo_GetIncrementalEncoder(codec_info, OvString_AS_STRING(self->errors));
        if (self->encoder == nullptr)
            goto error;
        // A codec without a name attribute simply gets no fast encoder.
        OvObject *name = OvObject_GetAttrString(codec_info, "name");
        if (name == nullptr) {
            if (!OvErr_ExceptionMatches(OvExc_AttributeError))
                goto error;
            OvErr_Clear();
        } else {
            if (OvString_Check(name)) {
                for (const FastEncoderEntry &e : fast_encoders) {
                    if (strcmp(OvString_AS_STRING(name), e.name) == 0) {
                        self->fast_encoder = e.encode;
                        break;
                    }
                }
            }
            Ov_DECREF(name);
        }
    }
    // Cleared and not just released, since later failures still jump to the error label, which
    // releases it again if it is not null.
    Ov_CLEAR(codec_info);

    Ov_INCREF(buffer);
    self->buffer = buffer;

    // Exact types alone: a subclass could redefine what closed means, and the shortcut through
    // raw_fileio would bypass it.
    if (Ov_TYPE(buffer) == &OvBufferedReader_Type || Ov_TYPE(buffer) == &OvBufferedWriter_Type ||
        Ov_TYPE(buffer) == &OvBufferedRandom_Type) {
        OvObject *raw = OvObject_GetAttrString(buffer, "raw");
        if (raw == nullptr) {
            if (!OvErr_ExceptionMatches(OvExc_AttributeError))
                goto error;
            OvErr_Clear();
        } else if (Ov_TYPE(raw) == &OvFileIO_Type) {
            self->raw_fileio = raw;
        } else {
            Ov_DECREF(raw);
        }
    }

    r = buffer_truth(buffer, _OvIO_str_seekable);
    if (r < 0)
        goto error;
    self->seekable = self->telling = (char)r;

    self->at_stream_start = 0;
    // On a seekable stream that is not at byte 0, the encoder is put in state 0 so that appended
    // text gets no byte order mark in the middle. At byte 0 at_stream_start stays 1 for the fast
    // encoders.
    if (self->seekable && self->encoder != nullptr) {
        self->at_stream_start = 1;
        OvObject *pos = OvObject_CallMethodObjArgs(buffer, _OvIO_str_tell, nullptr);
        if (pos == nullptr)
            goto error;
        r = OvObject_RichCompareBool(pos, _OvIO_zero, Ov_EQ);
        Ov_DECREF(pos);
        if (r < 0)
            goto error;
        if (r == 0) {
            self->at_stream_start = 0;
            res = OvObject_CallMethodObjArgs(self->encoder, _OvIO_str_setstate, _OvIO_zero,
                                             nullptr);
            if (res == nullptr)
                goto error;
            Ov_DECREF(res);
        }
    }
    self->initialized = 1;
    return 0;

error:
    Ov_XDECREF(codec_info);
    return -1;
}

// ---- output ----

// Sends the pending output to the buffer. When the buffer refuses it, what it did not take
// goes back in front of the pending output, so a later flush() tries again.
int _OvTextWrapper_FlushPending(OvTextWrapperObject *self)
{
    if (self->pending_chunks == nullptr)
        return 0;
    // Joining comes first: if it fails, the list is still in place and nothing is lost.
    OvObject *b = _OvString_Join(_OvIO_empty_str, self->pending_chunks);
    if (b == nullptr)
        return -1;
    OvObject *chunks = self->pending_chunks;
    // The list is taken off before the buffer is called, so a write made from inside that call
    // starts a list of its own and does not send the same bytes twice.
    self->pending_chunks = nullptr;
    self->pending_count = 0;
    Ov_DECREF(chunks);

    OvObject *ret;
    // A call interrupted by a signal is repeated with the same bytes. The attached check is inside
    // the loop because the buffer may have gone between two tries; its error then takes the path
    // below, which keeps the bytes.
    do {
        ret = still_attached(self)
                  ? OvObject_CallMethodObjArgs(self->buffer, _OvIO_str_write, b, nullptr)
                  : nullptr;
    } while (ret == nullptr && _OvIO_SwallowEintr());
    if (ret != nullptr) {
        Ov_DECREF(b);
        Ov_DECREF(ret);
        return 0;
    }

    // Keep what was not written; BlockingIOError says how much was.
    Ov_ssize_t written = 0;
    if (OvErr_ExceptionMatches((OvObject *)&OvBlockingIOError_Type)) {
        OvObject *type, *value, *tb;
        OvErr_Fetch(&type, &value, &tb);
        OvErr_NormalizeException(&type, &value, &tb);
        OvObject *w = value != nullptr ? OvObject_GetAttrString(value, "characters_written")
                                       : nullptr;
        if (w != nullptr) {
            written = OvNumber_AsSsize_t(w, nullptr);
            Ov_DECREF(w);
        }
        // Clears an error from reading or converting characters_written before the original
        // exception is put back.
        OvErr_Clear();
        OvErr_Restore(type, value, tb);
    }
    Ov_ssize_t total = OvObject_Size(b);
    if (total < 0) {
        Ov_DECREF(b);
        return -1;
    }
    // A count that makes no sense is treated as nothing written, so the whole string is kept.
    if (written < 0 || written > total)
        written = 0;
    // With 10 bytes joined and 4 written, the last 6 go back and pending_count becomes 6 plus
    // whatever was added meanwhile.
    OvObject *rest = OvSequence_GetSlice(b, written, total);
    Ov_DECREF(b);
    if (rest == nullptr)
        return -1;
    OvObject *list = OvList_New(0);
    if (list == nullptr || OvList_Append(list, rest) < 0) {
        Ov_XDECREF(list);
        Ov_DECREF(rest);
        return -1;
    }
    Ov_ssize_t more = 0;
    if (self->pending_chunks != nullptr) {
        // A write made meanwhile (by the buffer calling back) comes after.
        OvObject *tail = self->pending_chunks;
        more = self->pending_count;
        self->pending_chunks = nullptr;
        if (OvList_SetSlice(list, 1, 1, tail) < 0) {
            Ov_DECREF(tail);
            Ov_DECREF(rest);
            Ov_DECREF(list);
            return -1;
        }
        Ov_DECREF(tail);
    }
    self->pending_chunks = list;
    self->pending_count = (total - written) + more;
    Ov_DECREF(rest);
    // Still a failure although the bytes were kept: the buffer's exception is set and goes to the
    // caller.
    return -1;
}

// Translates, encodes and queues the text, flushing when enough has gathered or when line
// buffering calls for it. Returns the length of the text as given, before LF was replaced.
OvObject *wrapper_write(OvObject *op, OvObject *args)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    OvObject *text;
    if (!OvArg_ParseTuple(args, "U:write", &text))
        return nullptr;
    CHECK_CLOSED(self, nullptr)
    if (self->encoder == nullptr) {
        OvErr_SetString(OvExc_IOError, "not writable");
        return nullptr;
    }
    Ov_INCREF(text);
    Ov_ssize_t textlen = OvUnicode_GET_SIZE(text);
    bool haslf = false, needflush = false;
    // The text is searched for LF when the answer matters for translation or for line buffering.
    if ((self->write_translate && self->write_newline != nullptr) || self->line_buffering)
        haslf = has_unit(OvUnicode_AS_UNICODE(text), textlen, '\n');
    if (haslf && self->write_translate && self->write_newline != nullptr) {
        // replace is called as a method and a subclass of unicode may override it, so the result
        // need not be unicode; the checks below allow for that.
        OvObject *replaced = OvObject_CallMethod(text, "replace", "ss", "\n", self->write_newline);
        Ov_DECREF(text);
        if (replaced == nullptr)
            return nullptr;
        text = replaced;
    }
    // A CR counts as a line end here too, so text ending in CR alone is flushed as well.
    if (self->line_buffering &&
        (haslf || (OvUnicode_Check(text) &&
                   has_unit(OvUnicode_AS_UNICODE(text), OvUnicode_GET_SIZE(text), '\r'))))
        needflush = true;

    // The replace call above may have run other code, and the encoder is used next.
    if (!still_attached(self)) {
        Ov_DECREF(text);
        return nullptr;
    }
    OvObject *b;
    if (self->fast_encoder != nullptr && OvUnicode_Check(text)) {
        b = self->fast_encoder(self, text);
        self->at_stream_start = 0;
    } else {
        b = OvObject_CallMethodObjArgs(self->encoder, _OvIO_str_encode, text, nullptr);
    }
    Ov_DECREF(text);
    if (b == nullptr)
        return nullptr;
    Ov_ssize_t blen = OvObject_Size(b);
    if (blen < 0) {
        Ov_DECREF(b);
        return nullptr;
    }
    if (self->pending_chunks == nullptr) {
        self->pending_chunks = OvList_New(0);
        self->pending_count = 0;
        if (self->pending_chunks == nullptr) {
            Ov_DECREF(b);
            return nullptr;
        }
    }
    int appended = OvList_Append(self->pending_chunks, b);
    Ov_DECREF(b);
    if (appended < 0)
        return nullptr;
    self->pending_count += blen;
    // With chunk_size 8192, exactly 8192 pending bytes still wait and 8193 are sent.
    if (self->pending_count > self->chunk_size || needflush) {
        if (_OvTextWrapper_FlushPending(self) < 0)
            return nullptr;
    }
    // Line buffering has to get the line past the binary buffer as well, so that is flushed after
    // the pending output has been handed to it.
    if (needflush) {
        if (!still_attached(self))
            return nullptr;
        OvObject *ret = OvObject_CallMethodObjArgs(self->buffer, _OvIO_str_flush, nullptr);
        if (ret == nullptr)
            return nullptr;
        Ov_DECREF(ret);
    }
    // Text read ahead, the snapshot and the decoder's state describe the stream before this write
    // and must not be used after it.
    _OvTextWrapper_SetDecoded(self, nullptr);
    Ov_CLEAR(self->decoder_snapshot);
    if (self->decoder != nullptr) {
        OvObject *ret = OvObject_CallMethodObjArgs(self->decoder, _OvIO_str_reset, nullptr);
        if (ret == nullptr)
            return nullptr;
        Ov_DECREF(ret);
    }
    return OvLong_FromSsize_t(textlen);
}

// ---- input ----

OvObject *_OvTextWrapper_TakeDecoded(OvTextWrapperObject *self, Ov_ssize_t n)
{
    if (self->decoded_text == nullptr) {
        Ov_INCREF(_OvIO_empty_unicode);
        return _OvIO_empty_unicode;
    }
    Ov_ssize_t avail = OvUnicode_GET_SIZE(self->decoded_text) - self->decoded_used;
    if (avail < 0)
        avail = 0;
    if (n < 0 || n > avail)
        n = avail;
    OvObject *chars;
    // When the whole string is wanted it is shared and not copied.
    if (self->decoded_used == 0 && n == OvUnicode_GET_SIZE(self->decoded_text)) {
        chars = self->decoded_text;
        Ov_INCREF(chars);
    } else {
        chars = OvUnicodeUCS2_FromUnicode(OvUnicode_AS_UNICODE(self->decoded_text) +
                                              self->decoded_used,
                                          n);
        if (chars == nullptr)
            return nullptr;
    }
    self->decoded_used += n;
    return chars;
}

// Reads and decodes one chunk: 1, 0 at the end of the stream, -1 on failure.
int _OvTextWrapper_ReadChunk(OvTextWrapperObject *self)
{
    if (self->decoder == nullptr) {
        OvErr_SetString(OvExc_IOError, "not readable");
        return -1;
    }
    OvObject *dec_buffer = nullptr, *dec_flags = nullptr, *state = nullptr;
    if (self->telling) {
        // Taken before the chunk is read, as tell() needs the state from which these bytes were
        // decoded.
        state = OvObject_CallMethodObjArgs(self->decoder, _OvIO_str_getstate, nullptr);
        if (state == nullptr)
            return -1;
        // Both parts are borrowed from state, which is why state is kept until the snapshot has
        // been built.
        if (!OvArg_Parse(state, "(OO)", &dec_buffer, &dec_flags)) {
            Ov_DECREF(state);
            return -1;
        }
    }
    OvObject *chunk = OvObject_CallMethod(self->buffer, "read1", "l", (Ov_long)self->chunk_size);
    if (chunk == nullptr) {
        Ov_XDECREF(state);
        return -1;
    }
    if (!OvString_Check(chunk)) {
        OvErr_Format(OvExc_TypeError,
                     "underlying read1() should have returned a bytes object, not '%.200s'",
                     Ov_TYPE(chunk)->tp_name);
        Ov_DECREF(chunk);
        Ov_XDECREF(state);
        return -1;
    }
    // read1() may have detached the buffer or run __init__ again, leaving no decoder. The attached
    // check sets its own exception; the other case needs one here.
    if (!still_attached(self) || self->decoder == nullptr) {
        if (!OvErr_Occurred())
            OvErr_SetString(OvExc_IOError, "not readable");
        Ov_DECREF(chunk);
        Ov_XDECREF(state);
        return -1;
    }
    // An empty chunk means the end of the stream and makes the decode call final, so the decoder
    // gives up whatever it still held.
    int eof = OvString_GET_SIZE(chunk) == 0;
    OvObject *text;
    if (Ov_TYPE(self->decoder) == &OvIncrementalNewlineDecoder_Type)
        text = _OvNewlineDecoder_Decode(self->decoder, chunk, eof);
    else
        text = OvObject_CallMethodObjArgs(self->decoder, _OvIO_str_decode, chunk,
                                          eof ? Ov_True : Ov_False, nullptr);
    if (_OvTextIO_CheckDecoded(text) < 0) {
        Ov_DECREF(chunk);
        Ov_XDECREF(state);
        return -1;
    }
    _OvTextWrapper_SetDecoded(self, text);
    // If that final call produced text, such as a held CR, this is not the end yet: the caller
    // takes the text and learns of the end from the next call.
    if (OvUnicode_GET_SIZE(text) > 0)
        eof = 0;
    if (self->telling) {
        // The bytes the decoder still held plus the new chunk are exactly the input behind
        // decoded_text together with what the decoder holds now.
        OvObject *next = OvNumber_Add(dec_buffer, chunk);
        if (next == nullptr) {
            Ov_DECREF(chunk);
            Ov_DECREF(state);
            return -1;
        }
        if (!OvString_Check(next)) {
            OvErr_Format(OvExc_TypeError,
                         "decoder getstate() should have returned a bytes object, not '%.200s'",
                         Ov_TYPE(dec_buffer)->tp_name);
            Ov_DECREF(next);
            Ov_DECREF(chunk);
            Ov_DECREF(state);
            return -1;
        }
        // The tuple takes its own references, so next can be released here; a failed pack leaves
        // the slot null, which is tested after the clean-up.
        set_ref(self->decoder_snapshot, OvTuple_Pack(2, dec_flags, next));
        Ov_DECREF(next);
        Ov_DECREF(state);
        if (self->decoder_snapshot == nullptr) {
            Ov_DECREF(chunk);
            return -1;
        }
    }
    Ov_DECREF(chunk);
    if (!still_attached(self))
        return -1;
    return eof ? 0 : 1;
}

// A negative size reads all the rest in one call to the buffer; otherwise chunks are decoded until
// n units are gathered or the stream ends. Pending output is sent first, so the read sees what was
// written before.
OvObject *wrapper_read(OvObject *op, OvObject *args)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    Ov_ssize_t n = -1;
    if (!_OvArg_ParseTuple_SizeT(args, "|O&:read", &_OvIO_SizeArgument, &n))
        return nullptr;
    CHECK_CLOSED(self, nullptr)
    if (self->decoder == nullptr) {
        OvErr_SetString(OvExc_IOError, "not readable");
        return nullptr;
    }
    if (_OvTextWrapper_FlushPending(self) < 0)
        return nullptr;

    if (n < 0) {
        OvObject *bytes = OvObject_CallMethodObjArgs(self->buffer, _OvIO_str_read, nullptr);
        if (bytes == nullptr)
            return nullptr;
        if (!still_attached(self) || self->decoder == nullptr) {
            if (!OvErr_Occurred())
                OvErr_SetString(OvExc_IOError, "not readable");
            Ov_DECREF(bytes);
            return nullptr;
        }
        // Final, because the buffer's read() without a size returned everything up to the end.
        OvObject *decoded = OvObject_CallMethodObjArgs(self->decoder, _OvIO_str_decode, bytes,
                                                       Ov_True, nullptr);
        Ov_DECREF(bytes);
        if (_OvTextIO_CheckDecoded(decoded) < 0)
            return nullptr;
        OvObject *head = _OvTextWrapper_TakeDecoded(self, -1);
        if (head == nullptr) {
            Ov_DECREF(decoded);
            return nullptr;
        }
        // The text read ahead comes before what was just read.
        OvObject *result = OvUnicodeUCS2_Concat(head, decoded);
        Ov_DECREF(head);
        Ov_DECREF(decoded);
        if (result == nullptr)
            return nullptr;
        // Everything has been handed out, so tell() may use the buffer's position as it is; the
        // null snapshot tells it so.
        _OvTextWrapper_SetDecoded(self, nullptr);
        Ov_CLEAR(self->decoder_snapshot);
        return result;
    }

    OvObject *result = _OvTextWrapper_TakeDecoded(self, n);
    if (result == nullptr)
        return nullptr;
    Ov_ssize_t remaining = n - OvUnicode_GET_SIZE(result);
    OvObject *chunks = nullptr;
    // While something is still wanted, all of decoded_text has been taken, so reading a chunk over
    // it loses nothing. For 10 units with 4 read ahead: take 4, read a chunk of 20 units, take 6,
    // and leave decoded_used at 6.
    while (remaining > 0) {
        int r = _OvTextWrapper_ReadChunk(self);
        if (r < 0) {
            if (_OvIO_SwallowEintr())
                continue;
            goto fail;
        }
        if (r == 0)
            break;
        if (chunks == nullptr && (chunks = OvList_New(0)) == nullptr)
            goto fail;
        if (OvList_Append(chunks, result) < 0)
            goto fail;
        Ov_DECREF(result);
        result = _OvTextWrapper_TakeDecoded(self, remaining);
        if (result == nullptr)
            goto fail;
        remaining -= OvUnicode_GET_SIZE(result);
    }
    if (chunks != nullptr) {
        if (OvList_Append(chunks, result) < 0)
            goto fail;
        set_ref(result, OvUnicodeUCS2_Join(_OvIO_empty_unicode, chunks));
        Ov_CLEAR(chunks);
        if (result == nullptr)
            return nullptr;
    }
    return result;
fail:
    Ov_XDECREF(result);
    Ov_XDECREF(chunks);
    return nullptr;
}

// Searches decoded_text for a line end, reading more chunks until one is found, the limit is
// reached or the stream ends. Parts without a line end are gathered in chunks and joined at the
// end. Callers check first that the buffer is attached. An empty result means the end of the
// stream, or a limit of 0.
OvObject *_OvTextWrapper_ReadLine(OvTextWrapperObject *self, Ov_ssize_t limit)
{
    CHECK_CLOSED(self, nullptr)
    if (_OvTextWrapper_FlushPending(self) < 0)
        return nullptr;
    OvObject *line = nullptr, *remaining = nullptr, *chunks = nullptr;
    // start and endpos index into line. offset_to_buffer is how many units at the front of line
    // came from remaining and not from decoded_text, and chunked is the total length of the pieces
    // already set aside.
    Ov_ssize_t start = 0, endpos = 0, offset_to_buffer = 0, chunked = 0;
    for (;;) {
        int r = 1;
        // Text that is there but used up does not read here: the search below finds nothing, the
        // string is dropped, and the next round reads.
        while (self->decoded_text == nullptr || OvUnicode_GET_SIZE(self->decoded_text) == 0) {
            r = _OvTextWrapper_ReadChunk(self);
            if (r < 0) {
                if (_OvIO_SwallowEintr())
                    continue;
                goto error;
            }
            if (r == 0)
                break;
        }
        if (r == 0) {
            // line is null at this point; what is in chunks and remaining makes up the last line.
            _OvTextWrapper_SetDecoded(self, nullptr);
            Ov_CLEAR(self->decoder_snapshot);
            start = endpos = offset_to_buffer = 0;
            break;
        }
        if (remaining == nullptr) {
            line = self->decoded_text;
            Ov_INCREF(line);
            start = self->decoded_used;
            offset_to_buffer = 0;
        } else {
            // remaining is the unit that may begin a line end cut by the chunk border, so it is
            // searched again with the new text behind it.
            line = OvUnicodeUCS2_Concat(remaining, self->decoded_text);
            if (line == nullptr)
                goto error;
            start = 0;
            offset_to_buffer = OvUnicode_GET_SIZE(remaining);
            Ov_CLEAR(remaining);
        }
        const Ov_UCS2 *ptr = OvUnicode_AS_UNICODE(line);
        Ov_ssize_t linelen = OvUnicode_GET_SIZE(line);
        Ov_ssize_t consumed = 0;
        Ov_ssize_t found =
            _OvTextIO_FindLineEnd(self->read_translate, self->read_universal, self->read_newline,
                                  ptr + start, ptr + linelen, &consumed);
        if (found >= 0) {
            endpos = start + found;
            // The limit covers the pieces set aside too: with limit 5, chunked 3 and a line end
            // found after 4 units, endpos becomes start + 2.
            if (limit >= 0 && endpos - start + chunked >= limit)
                endpos = start + limit - chunked;
            break;
        }
        // Units up to here hold no part of a line end and need not be searched again.
        endpos = start + consumed;
        if (limit >= 0 && endpos - start + chunked >= limit) {
            endpos = start + limit - chunked;
            break;
        }
        if (endpos > start) {
            OvObject *piece = OvUnicodeUCS2_FromUnicode(ptr + start, endpos - start);
            if (piece == nullptr)
                goto error;
            if (chunks == nullptr && (chunks = OvList_New(0)) == nullptr) {
                Ov_DECREF(piece);
                goto error;
            }
            int a = OvList_Append(chunks, piece);
            Ov_DECREF(piece);
            if (a < 0)
                goto error;
            chunked += endpos - start;
        }
        // The finder held back the first half of a two-unit line end, which waits for the next
        // chunk.
        if (endpos < linelen) {
            remaining = OvUnicodeUCS2_FromUnicode(ptr + endpos, linelen - endpos);
            if (remaining == nullptr)
                goto error;
        }
        Ov_CLEAR(line);
        _OvTextWrapper_SetDecoded(self, nullptr);
    }

    if (line != nullptr) {
        // Turns the index into line back into one for decoded_text. With remaining "\r" and new
        // text "\nxyz", endpos is 2 and the offset 1, so one unit is used and the next line starts
        // at x.
        Ov_ssize_t used = endpos - offset_to_buffer;
        self->decoded_used = used < 0 ? 0 : used;
        if (start == 0) {
            // If line is still decoded_text itself, it has two holders, so shrink_text copies it
            // and the text read ahead keeps its full length.
            line = shrink_text(line, endpos);
        } else {
            OvObject *cut = OvUnicodeUCS2_FromUnicode(OvUnicode_AS_UNICODE(line) + start,
                                                      endpos - start);
            Ov_DECREF(line);
            line = cut;
        }
        if (line == nullptr)
            goto error;
    }
    // Reached at the end of the stream: the held-back unit had no partner and is plain text of the
    // last line.
    if (remaining != nullptr) {
        if (chunks == nullptr && (chunks = OvList_New(0)) == nullptr)
            goto error;
        if (OvList_Append(chunks, remaining) < 0)
            goto error;
        Ov_CLEAR(remaining);
    }
    if (chunks != nullptr) {
        // line comes last, as the pieces in chunks precede it in the stream.
        if (line != nullptr && OvList_Append(chunks, line) < 0)
            goto error;
        set_ref(line, OvUnicodeUCS2_Join(_OvIO_empty_unicode, chunks));
        Ov_CLEAR(chunks);
        if (line == nullptr)
            goto error;
    }
    if (line == nullptr) {
        Ov_INCREF(_OvIO_empty_unicode);
        line = _OvIO_empty_unicode;
    }
    return line;

error:
    Ov_XDECREF(chunks);
    Ov_XDECREF(remaining);
    Ov_XDECREF(line);
    return nullptr;
}

OvObject *wrapper_readline(OvObject *op, OvObject *args)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    OvObject *arg = nullptr;
    if (!OvArg_ParseTuple(args, "|O:readline", &arg))
        return nullptr;
    // A missing argument means no limit. None is not a number and raises TypeError here, whereas
    // read() leaves its argument to the shared size converter.
    Ov_ssize_t limit = -1;
    if (arg != nullptr) {
        if (!OvNumber_Check(arg)) {
            OvErr_Format(OvExc_TypeError, "integer argument expected, got '%.200s'",
                         Ov_TYPE(arg)->tp_name);
            return nullptr;
        }
        limit = OvNumber_AsSsize_t(arg, OvExc_OverflowError);
        // -1 is also a legal limit, so it counts as an error when an exception is set.
        if (limit == -1 && OvErr_Occurred())
            return nullptr;
    }
    return _OvTextWrapper_ReadLine(self, limit);
}

// Turns telling off, which spares each chunk the snapshot but makes tell() raise until the
// iteration ends or flush() is called.
OvObject *wrapper_iternext(OvObject *op)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    self->telling = 0;
    OvObject *line;
    if (Ov_TYPE(op) == &OvTextIOWrapper_Type) {
        line = _OvTextWrapper_ReadLine(self, -1);
    } else {
        line = _OvTextIO_SubclassReadLine(op);
    }
    if (line == nullptr)
        return nullptr;
    if (OvUnicode_GET_SIZE(line) == 0) {
        Ov_DECREF(line);
        // A snapshot from before the iteration no longer matches the position, so it goes before
        // telling is allowed again.
        Ov_CLEAR(self->decoder_snapshot);
        self->telling = self->seekable;
        return nullptr;
    }
    return line;
}

// ---- flushing, closing, passing through ----

OvObject *wrapper_flush(OvObject *op, OvObject *)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    CHECK_CLOSED(self, nullptr)
    self->telling = self->seekable;
    if (_OvTextWrapper_FlushPending(self) < 0)
        return nullptr;
    if (!still_attached(self))
        return nullptr;
    return OvObject_CallMethodObjArgs(self->buffer, _OvIO_str_flush, nullptr);
}

// Does nothing when the buffer is already closed. The flush goes through the method, so an
// override runs.
OvObject *wrapper_close(OvObject *op, OvObject *)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    OvObject *res = wrapper_closed_get(op, nullptr);
    if (res == nullptr)
        return nullptr;
    int closed = OvObject_IsTrue(res);
    Ov_DECREF(res);
    if (closed < 0)
        return nullptr;
    if (closed)
        Ov_RETURN_NONE;
    res = OvObject_CallMethodObjArgs(op, _OvIO_str_flush, nullptr);
    OvObject *type = nullptr, *value = nullptr, *tb = nullptr;
    if (res == nullptr)
        OvErr_Fetch(&type, &value, &tb);
    else
        Ov_DECREF(res);
    // The buffer is closed even if the flush failed, so a failed write does not leave it open.
    res = still_attached(self) ? OvObject_CallMethodObjArgs(self->buffer, _OvIO_str_close, nullptr)
                               : nullptr;
    // A failed flush is reported once the close has succeeded. If both fail, the flush error is
    // released and the one from the close stays set.
    if (type != nullptr) {
        if (res != nullptr) {
            Ov_DECREF(res);
            OvErr_Restore(type, value, tb);
        } else {
            Ov_DECREF(type);
            Ov_XDECREF(value);
            Ov_XDECREF(tb);
        }
        return nullptr;
    }
    return res;
}

// Flushes first, since pending text could not reach the buffer afterwards, and then gives the
// wrapper's own reference to the caller, so no count changes.
OvObject *wrapper_detach(OvObject *op, OvObject *)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    OvObject *res = OvObject_CallMethodObjArgs(op, _OvIO_str_flush, nullptr);
    if (res == nullptr)
        return nullptr;
    Ov_DECREF(res);
    if (!still_attached(self))
        return nullptr;
    OvObject *buffer = self->buffer;
    self->buffer = nullptr;
    self->detached = 1;
    return buffer;
}

// The flush puts pending text in place before the buffer is cut. pos is passed on as given, None
// included, and is a position of the buffer, not a cookie.
OvObject *wrapper_truncate(OvObject *op, OvObject *args)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    OvObject *pos = Ov_None;
    if (!OvArg_ParseTuple(args, "|O:truncate", &pos))
        return nullptr;
    OvObject *res = OvObject_CallMethodObjArgs(op, _OvIO_str_flush, nullptr);
    if (res == nullptr)
        return nullptr;
    Ov_DECREF(res);
    if (!still_attached(self))
        return nullptr;
    return OvObject_CallMethodObjArgs(self->buffer, _OvIO_str_truncate, pos, nullptr);
}

// Asks the buffer by method name. Without a flush, pending output is not seen by it.
OvObject *pass_through(OvObject *op, const char *name)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    return OvObject_CallMethod(self->buffer, name, nullptr);
}

OvObject *wrapper_fileno(OvObject *op, OvObject *) { return pass_through(op, "fileno"); }
OvObject *wrapper_seekable(OvObject *op, OvObject *) { return pass_through(op, "seekable"); }
OvObject *wrapper_readable(OvObject *op, OvObject *) { return pass_through(op, "readable"); }
OvObject *wrapper_writable(OvObject *op, OvObject *) { return pass_through(op, "writable"); }
OvObject *wrapper_isatty(OvObject *op, OvObject *) { return pass_through(op, "isatty"); }

// ---- positions ----

int _OvTextWrapper_DecoderSetState(OvTextWrapperObject *self, const OvTextPositionCookie *cookie)
{
    OvObject *res;
    if (cookie->start_position == 0 && cookie->decoder_flags == 0)
        res = OvObject_CallMethodObjArgs(self->decoder, _OvIO_str_reset, nullptr);
    else
        res = OvObject_CallMethod(self->decoder, "setstate", "((si))", "",
                                  cookie->decoder_flags);
    if (res == nullptr)
        return -1;
    Ov_DECREF(res);
    return 0;
}

// Follows a seek: at the start the encoder is reset and may write a byte order mark again,
// elsewhere state 0 and the cleared flag keep one from appearing inside the stream.
int _OvTextWrapper_EncoderSetState(OvTextWrapperObject *self, const OvTextPositionCookie *cookie)
{
    OvObject *res;
    if (cookie->start_position == 0 && cookie->decoder_flags == 0) {
        res = OvObject_CallMethodObjArgs(self->encoder, _OvIO_str_reset, nullptr);
        self->at_stream_start = 1;
    } else {
        res = OvObject_CallMethodObjArgs(self->encoder, _OvIO_str_setstate, _OvIO_zero,
                                         nullptr);
        self->at_stream_start = 0;
    }
    if (res == nullptr)
        return -1;
    Ov_DECREF(res);
    return 0;
}

// Works back from the buffer's position to that of the next character. The snapshot's input is
// replayed through the decoder until decoded_used units have come out, and the result is packed as
// a cookie. The decoder's real state is saved before and restored after the replay.
OvObject *wrapper_tell(OvObject *op, OvObject *)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    CHECK_CLOSED(self, nullptr)
    if (!self->seekable) {
        OvErr_SetString(OvExc_IOError, "underlying stream is not seekable");
        return nullptr;
    }
    if (!self->telling) {
        OvErr_SetString(OvExc_IOError, "telling position disabled by next() call");
        return nullptr;
    }
    if (_OvTextWrapper_FlushPending(self) < 0)
        return nullptr;
    OvObject *res = OvObject_CallMethodObjArgs(op, _OvIO_str_flush, nullptr);
    if (res == nullptr)
        return nullptr;
    Ov_DECREF(res);
    if (!still_attached(self))
        return nullptr;
    OvObject *posobj = OvObject_CallMethodObjArgs(self->buffer, _OvIO_str_tell, nullptr);
    if (posobj == nullptr)
        return nullptr;
    // Without a snapshot no text was read ahead, so the byte position itself is the answer.
    if (self->decoder == nullptr || self->decoder_snapshot == nullptr)
        return posobj;

    OvTextPositionCookie cookie = {0, 0, 0, 0, 0};
    cookie.start_position = OvLong_AsLongLong(posobj);
    Ov_DECREF(posobj);
    if (cookie.start_position == -1 && OvErr_Occurred())
        return nullptr;
    OvObject *next_input;
    int flags;
    if (!OvArg_Parse(self->decoder_snapshot, "(iO)", &flags, &next_input))
        return nullptr;
    cookie.decoder_flags = flags;
    if (!OvString_Check(next_input)) {
        OvErr_Format(OvExc_TypeError,
                     "decoder getstate() should have returned a bytes object, not '%.200s'",
                     Ov_TYPE(next_input)->tp_name);
        return nullptr;
    }
    Ov_INCREF(next_input);  // the snapshot may change under the decoder's calls
    // With the buffer at 100 and 20 bytes in the snapshot, decoding started at 80.
    cookie.start_position -= OvString_GET_SIZE(next_input);
    // Nothing of the text has been handed out, so the start of the chunk is the position and no
    // replay is needed.
    if (self->decoded_used == 0) {
        Ov_DECREF(next_input);
        return _OvTextWrapper_BuildCookie(&cookie);
    }

    Ov_ssize_t chars_to_skip = self->decoded_used, chars_decoded = 0;
    OvObject *saved = OvObject_CallMethodObjArgs(self->decoder, _OvIO_str_getstate, nullptr);
    if (saved == nullptr) {
        Ov_DECREF(next_input);
        return nullptr;
    }
    OvObject *result = nullptr;
    if (_OvTextWrapper_DecoderSetState(self, &cookie) < 0)
        goto restore;
    {
        const char *input = OvString_AS_STRING(next_input);
        Ov_ssize_t n = OvString_GET_SIZE(next_input);
        Ov_ssize_t i = 0;
        // One byte at a time, looking for the last point where the decoder holds no input. For
        // UTF-8 bytes 61 C3 A9 62 from position 80 with 2 units used: 61 moves the start to 81
        // with 1 unit left; C3 is held; A9 completes the second unit and moves the start to 83
        // with none left.
        for (; i < n; i++) {
            OvObject *dec = _OvObject_CallMethod_SizeT(self->decoder, "decode", "s#", input + i,
                                                       (Ov_ssize_t)1);
            if (_OvTextIO_CheckDecoded(dec) < 0)
                goto restore;
            chars_decoded += OvUnicode_GET_SIZE(dec);
            Ov_DECREF(dec);
            cookie.bytes_to_feed += 1;
            OvObject *state =
                OvObject_CallMethodObjArgs(self->decoder, _OvIO_str_getstate, nullptr);
            if (state == nullptr)
                goto restore;
            const char *dec_buffer;
            Ov_ssize_t dec_buffer_len;
            int dec_flags;
            if (!_OvArg_Parse_SizeT(state, "(s#i)", &dec_buffer, &dec_buffer_len, &dec_flags)) {
                Ov_DECREF(state);
                goto restore;
            }
            Ov_DECREF(state);
            if (dec_buffer_len == 0 && chars_decoded <= chars_to_skip) {
                // A safer start point: nothing held by the decoder.
                cookie.start_position += cookie.bytes_to_feed;
                // Units and bytes are counted afresh from the new start point, so the cookie
                // usually ends up with little or nothing to feed and skip.
                chars_to_skip -= chars_decoded;
                cookie.decoder_flags = dec_flags;
                cookie.bytes_to_feed = 0;
                chars_decoded = 0;
            }
            if (chars_decoded >= chars_to_skip)
                break;
        }
        // All the input was fed without reaching the count, so the missing units must come from a
        // final decode; need_eof makes seek() repeat that.
        if (i == n) {
            OvObject *dec = OvObject_CallMethod(self->decoder, "decode", "si", "", 1);
            if (_OvTextIO_CheckDecoded(dec) < 0)
                goto restore;
            chars_decoded += OvUnicode_GET_SIZE(dec);
            Ov_DECREF(dec);
            cookie.need_eof = 1;
            if (chars_decoded < chars_to_skip) {
                OvErr_SetString(OvExc_IOError, "can't reconstruct logical file position");
                goto restore;
            }
        }
    }
    cookie.chars_to_skip = (int)chars_to_skip;
    result = _OvTextWrapper_BuildCookie(&cookie);

restore: {
    // The decoder goes back to where it was, whatever happened above.
    OvObject *type, *value, *tb;
    // The exception, if there is one, is set aside so that it does not interfere with the setstate
    // call.
    OvErr_Fetch(&type, &value, &tb);
    OvObject *r = OvObject_CallMethod(self->decoder, "setstate", "(O)", saved);
    Ov_DECREF(saved);
    Ov_DECREF(next_input);
    // A decoder that cannot be restored makes the answer useless: the result is dropped and this
    // newer error replaces the earlier one.
    if (r == nullptr) {
        Ov_XDECREF(type);
        Ov_XDECREF(value);
        Ov_XDECREF(tb);
        Ov_CLEAR(result);
        return nullptr;
    }
    Ov_DECREF(r);
    OvErr_Restore(type, value, tb);
    return result;
}
}

// Takes a cookie from tell() for whence 0, or 0 for the current place and the end. The buffer goes
// to the cookie's start point, then the bytes to feed are decoded again and the units to skip are
// marked as used. On success it returns the cookie object, except for whence 2, which returns the
// buffer's answer.
OvObject *wrapper_seek(OvObject *op, OvObject *args)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    OvObject *cookieobj;
    int whence = 0;
    if (!OvArg_ParseTuple(args, "O|i:seek", &cookieobj, &whence))
        return nullptr;
    CHECK_CLOSED(self, nullptr)
    if (!self->seekable) {
        OvErr_SetString(OvExc_IOError, "underlying stream is not seekable");
        return nullptr;
    }
    // A reference of its own, as whence 1 replaces the object and the other paths return or
    // release it.
    Ov_INCREF(cookieobj);
    OvObject *res;
    int cmp;
    OvTextPositionCookie cookie;

    if (whence == 1) {
        cmp = OvObject_RichCompareBool(cookieobj, _OvIO_zero, Ov_EQ);
        if (cmp < 0)
            goto fail;
        if (cmp == 0) {
            OvErr_SetString(OvExc_IOError, "can't do nonzero cur-relative seeks");
            goto fail;
        }
        // Seeking to the current place becomes an ordinary seek to tell(), which also drops the
        // text read ahead. set_ref leaves null after a failed tell, with the old object already
        // released.
        set_ref(cookieobj, OvObject_CallMethodObjArgs(op, _OvIO_str_tell, nullptr));
        if (cookieobj == nullptr)
            return nullptr;
    } else if (whence == 2) {
        cmp = OvObject_RichCompareBool(cookieobj, _OvIO_zero, Ov_EQ);
        if (cmp < 0)
            goto fail;
        if (cmp == 0) {
            OvErr_SetString(OvExc_IOError, "can't do nonzero end-relative seeks");
            goto fail;
        }
        Ov_DECREF(cookieobj);
        res = OvObject_CallMethodObjArgs(op, _OvIO_str_flush, nullptr);
        if (res == nullptr)
            return nullptr;
        Ov_DECREF(res);
        // The text and decoder state belong to the old position. With no snapshot, a tell() after
        // this returns the buffer's position.
        _OvTextWrapper_SetDecoded(self, nullptr);
        Ov_CLEAR(self->decoder_snapshot);
        if (self->decoder != nullptr) {
            res = OvObject_CallMethodObjArgs(self->decoder, _OvIO_str_reset, nullptr);
            if (res == nullptr)
                return nullptr;
            Ov_DECREF(res);
        }
        if (!still_attached(self))
            return nullptr;
        return OvObject_CallMethod(self->buffer, "seek", "ii", 0, 2);
    } else if (whence != 0) {
        OvErr_Format(OvExc_ValueError, "invalid whence (%d, should be 0, 1 or 2)", whence);
        goto fail;
    }

    cmp = OvObject_RichCompareBool(cookieobj, _OvIO_zero, Ov_LT);
    if (cmp < 0)
        goto fail;
    if (cmp == 1) {
        OvObject *repr = OvObject_Repr(cookieobj);
        if (repr != nullptr) {
            OvErr_Format(OvExc_ValueError, "negative seek position %s", OvString_AS_STRING(repr));
            Ov_DECREF(repr);
        }
        goto fail;
    }
    // Pending text belongs at the old position, so it must leave before the buffer moves.
    res = OvObject_CallMethodObjArgs(op, _OvIO_str_flush, nullptr);
    if (res == nullptr)
        goto fail;
    Ov_DECREF(res);
    if (_OvTextWrapper_ParseCookie(&cookie, cookieobj) < 0)
        goto fail;

    res = still_attached(self) ? OvObject_CallMethod(self->buffer, "seek", "L",
                                                     (Ov_longlong)cookie.start_position)
                               : nullptr;
    if (res == nullptr)
        goto fail;
    Ov_DECREF(res);
    _OvTextWrapper_SetDecoded(self, nullptr);
    Ov_CLEAR(self->decoder_snapshot);
    // Before any bytes are fed, the decoder must be in the state it had at the cookie's start
    // point.
    if (self->decoder != nullptr && _OvTextWrapper_DecoderSetState(self, &cookie) < 0)
        goto fail;

    // Units to skip mean the position lies inside a decoded stretch: with 8 bytes to feed and 3
    // units to skip, the 8 bytes are decoded again and decoded_used is set to 3.
    if (cookie.chars_to_skip != 0) {
        OvObject *input = OvObject_CallMethod(self->buffer, "read", "i", cookie.bytes_to_feed);
        if (input == nullptr)
            goto fail;
        if (!OvString_Check(input)) {
            OvErr_Format(OvExc_TypeError,
                         "underlying read() should have returned a bytes object, not '%.200s'",
                         Ov_TYPE(input)->tp_name);
            Ov_DECREF(input);
            goto fail;
        }
        // N hands the reference to input over to the tuple. The bytes are kept there so that a
        // tell() right after this can work the position out again.
        self->decoder_snapshot = Ov_BuildValue("iN", cookie.decoder_flags, input);
        if (self->decoder_snapshot == nullptr)
            goto fail;
        if (self->decoder == nullptr) {
            OvErr_SetString(OvExc_IOError, "not readable");
            goto fail;
        }
        OvObject *decoded = OvObject_CallMethod(self->decoder, "decode", "Oi",
                                                OvTuple_GET_ITEM(self->decoder_snapshot, 1),
                                                (int)cookie.need_eof);
        if (_OvTextIO_CheckDecoded(decoded) < 0)
            goto fail;
        _OvTextWrapper_SetDecoded(self, decoded);
        // The cookie comes from the caller: its count is unsigned 32 bits in the bytes.
        if (cookie.chars_to_skip < 0 || OvUnicode_GET_SIZE(decoded) < cookie.chars_to_skip) {
            OvErr_SetString(OvExc_IOError, "can't restore logical file position");
            goto fail;
        }
        self->decoded_used = cookie.chars_to_skip;
    } else {
        // An empty input keeps the flags for the next tell(), which then subtracts nothing and
        // gives back the same start point.
        self->decoder_snapshot = Ov_BuildValue("is", cookie.decoder_flags, "");
        if (self->decoder_snapshot == nullptr)
            goto fail;
    }
    if (self->encoder != nullptr && _OvTextWrapper_EncoderSetState(self, &cookie) < 0)
        goto fail;
    return cookieobj;

fail:
    Ov_XDECREF(cookieobj);
    return nullptr;
}

// ---- attributes ----

OvObject *wrapper_name_get(OvObject *op, void *)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    return OvObject_GetAttrString(self->buffer, "name");
}

OvObject *wrapper_closed_get(OvObject *op, void *)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    return OvObject_GetAttr(self->buffer, _OvIO_str_closed);
}

// The newline decoder has this attribute, but a plain codec decoder need not have one; a missing
// attribute gives None.
OvObject *wrapper_newlines_get(OvObject *op, void *)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    if (self->decoder == nullptr)
        Ov_RETURN_NONE;
    OvObject *res = OvObject_GetAttr(self->decoder, _OvIO_str_newlines);
    if (res == nullptr && OvErr_ExceptionMatches(OvExc_AttributeError)) {
        OvErr_Clear();
        Ov_RETURN_NONE;
    }
    return res;
}

// Checks initialisation alone, so it still answers after detach().
OvObject *wrapper_errors_get(OvObject *op, void *)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_INITIALIZED(self, nullptr)
    Ov_INCREF(self->errors);
    return self->errors;
}

OvObject *wrapper_chunk_size_get(OvObject *op, void *)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, nullptr)
    return OvLong_FromSsize_t(self->chunk_size);
}

// The value must be at least 1, since it is used as the size for read1(). A null value is how
// deletion of the attribute arrives here.
int wrapper_chunk_size_set(OvObject *op, OvObject *value, void *)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_ATTACHED(self, -1)
    if (value == nullptr) {
        OvErr_SetString(OvExc_AttributeError, "cannot delete attribute");
        return -1;
    }
    Ov_ssize_t n = OvNumber_AsSsize_t(value, OvExc_TypeError);
    if (n == -1 && OvErr_Occurred())
        return -1;
    if (n <= 0) {
        OvErr_SetString(OvExc_ValueError, "a strictly positive integer is required");
        return -1;
    }
    self->chunk_size = n;
    return 0;
}

OvObject *wrapper_repr(OvObject *op)
{
    OvTextWrapperObject *self = as_wrapper(op);
    CHECK_INITIALIZED(self, nullptr)
    OvObject *encoding_repr = OvObject_Repr(self->encoding);
    if (encoding_repr == nullptr)
        return nullptr;
    // Looked up through the object, so a subclass can supply a name. A buffer without one, or a
    // detached wrapper, gives the short form; exceptions outside Exception are passed on.
    OvObject *name = OvObject_GetAttrString(op, "name");
    OvObject *result;
    if (name == nullptr) {
        if (!OvErr_ExceptionMatches(OvExc_Exception)) {
            Ov_DECREF(encoding_repr);
            return nullptr;
        }
        OvErr_Clear();
        result = OvString_FromFormat("<_io.TextIOWrapper encoding=%s>",
                                     OvString_AS_STRING(encoding_repr));
    } else {
        OvObject *name_repr = OvObject_Repr(name);
        Ov_DECREF(name);
        if (name_repr == nullptr) {
            Ov_DECREF(encoding_repr);
            return nullptr;
        }
        result = OvString_FromFormat("<_io.TextIOWrapper name=%s encoding=%s>",
                                     OvString_AS_STRING(name_repr),
                                     OvString_AS_STRING(encoding_repr));
        Ov_DECREF(name_repr);
    }
    Ov_DECREF(encoding_repr);
    return result;
}

// ---- life cycle ----

int wrapper_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    OvTextWrapperObject *self = as_wrapper(op);
    Ov_VISIT(self->buffer);
    Ov_VISIT(self->encoding);
    Ov_VISIT(self->encoder);
    Ov_VISIT(self->decoder);
    Ov_VISIT(self->read_newline);
    Ov_VISIT(self->decoded_text);
    Ov_VISIT(self->pending_chunks);
    Ov_VISIT(self->decoder_snapshot);
    Ov_VISIT(self->errors);
    Ov_VISIT(self->raw_fileio);
    Ov_VISIT(self->instance_dict);
    return 0;
}

// The close comes first because it may have to flush, which needs the buffer, the encoder and the
// pending bytes that are cleared next.
int wrapper_clear(OvObject *op)
{
    OvTextWrapperObject *self = as_wrapper(op);
    if (self->initialized > 0 && _OvIOBase_CloseOnDealloc(op) < 0)
        return -1;
    _OvTextWrapper_ClearFields(self);
    Ov_CLEAR(self->instance_dict);
    return 0;
}

void wrapper_dealloc(OvObject *op)
{
    OvTextWrapperObject *self = as_wrapper(op);
    // A negative result stops the deallocation with all fields still in place. An object whose
    // __init__ never finished is not closed.
    if (self->initialized > 0 && _OvIOBase_DeallocClose(op) < 0)
        return;
    OvObject_GC_UnTrack(op);
    // Weak references are cleared before the fields, so their callbacks run while the object's
    // references are still held.
    if (self->weaklist != nullptr)
        OvObject_ClearWeakRefs(op);
    _OvTextWrapper_ClearFields(self);
    Ov_CLEAR(self->instance_dict);
    Ov_TYPE(op)->tp_free(op);
}

OvMethodDef wrapper_methods[] = {
    {"detach", wrapper_detach, METH_NOARGS, nullptr},
    {"write", wrapper_write, METH_VARARGS, nullptr},
    {"read", wrapper_read, METH_VARARGS, nullptr},
    {"readline", wrapper_readline, METH_VARARGS, nullptr},
    {"flush", wrapper_flush, METH_NOARGS, nullptr},
    {"close", wrapper_close, METH_NOARGS, nullptr},
    {"fileno", wrapper_fileno, METH_NOARGS, nullptr},
    {"seekable", wrapper_seekable, METH_NOARGS, nullptr},
    {"readable", wrapper_readable, METH_NOARGS, nullptr},
    {"writable", wrapper_writable, METH_NOARGS, nullptr},
    {"isatty", wrapper_isatty, METH_NOARGS, nullptr},
    {"seek", wrapper_seek, METH_VARARGS, nullptr},
    {"tell", wrapper_tell, METH_NOARGS, nullptr},
    {"truncate", wrapper_truncate, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Read straight from the struct, without the attached check. Read-only because the encoder,
// decoder and fast encoder were chosen in __init__ to fit them; changing encoding alone would not
// switch the codec.
OvMemberDef wrapper_members[] = {
    {"encoding", T_OBJECT, offsetof(OvTextWrapperObject, encoding), READONLY, nullptr},
    {"buffer", T_OBJECT, offsetof(OvTextWrapperObject, buffer), READONLY, nullptr},
    {"line_buffering", T_BOOL, offsetof(OvTextWrapperObject, line_buffering), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// _CHUNK_SIZE is the one attribute here with a setter; a new value takes effect with the next
// chunk read or write.
OvGetSetDef wrapper_getset[] = {
    {"name", wrapper_name_get, nullptr, nullptr, nullptr},
    {"closed", wrapper_closed_get, nullptr, nullptr, nullptr},
    {"newlines", wrapper_newlines_get, nullptr, nullptr, nullptr},
    {"errors", wrapper_errors_get, nullptr, nullptr, nullptr},
    {"_CHUNK_SIZE", wrapper_chunk_size_get, wrapper_chunk_size_set, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {

// Splits an integer into the fields of a cookie. The conversion is unsigned and limited to the
// array, so a negative or longer number fails. A small number such as 83 fills the lowest byte
// alone, which makes a plain byte position a valid cookie.
int _OvTextWrapper_ParseCookie(OvTextPositionCookie *cookie, OvObject *obj)
{
    OvObject *v = OvNumber_Long(obj);
    if (v == nullptr)
        return -1;
    unsigned char bytes[OvTextPositionCookie_SIZE];
    int r = _OvLong_AsByteArray((OvLongObject *)v, bytes, sizeof bytes, 1, 0);
    Ov_DECREF(v);
    if (r < 0)
        return -1;
    // Starts from the highest byte, as the array is little-endian: 10 01 at offset at gives
    // 0x0110.
    auto field = [&](int at, int width) {
        Ov_ulonglong x = 0;
        for (int i = width - 1; i >= 0; i--)
            x = (x << 8) | bytes[at + i];
        return x;
    };
    // Bytes 0 to 7 are the start, 8 to 11 the flags, 12 to 15 the bytes to feed, 16 to 19 the
    // units to skip and 20 the final mark. BuildCookie must use the same layout.
    cookie->start_position = (Ov_longlong)field(0, 8);
    cookie->decoder_flags = (int)(uint32_t)field(8, 4);
    cookie->bytes_to_feed = (int)(uint32_t)field(12, 4);
    cookie->chars_to_skip = (int)(uint32_t)field(16, 4);
    cookie->need_eof = (char)bytes[20];
    return 0;
}

// The reverse of ParseCookie. With every field but the start at zero, the result equals the byte
// position, so simple positions stay readable; a flag value of 1 adds 2 to the power 64.
OvObject *_OvTextWrapper_BuildCookie(const OvTextPositionCookie *cookie)
{
    unsigned char bytes[OvTextPositionCookie_SIZE];
    auto put = [&](int at, int width, Ov_ulonglong x) {
        for (int i = 0; i < width; i++, x >>= 8)
            bytes[at + i] = (unsigned char)(x & 0xFF);
    };
    put(0, 8, (Ov_ulonglong)cookie->start_position);
    // The casts to 32 bits without sign keep a negative int from spreading into the bits above its
    // four bytes.
    put(8, 4, (uint32_t)cookie->decoder_flags);
    put(12, 4, (uint32_t)cookie->bytes_to_feed);
    put(16, 4, (uint32_t)cookie->chars_to_skip);
    bytes[20] = (unsigned char)cookie->need_eof;
    return _OvLong_FromByteArray(bytes, sizeof bytes, 1, 0);
}

}  // extern "C"

OvTypeObject OvTextIOBase_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io._TextIOBase",
    .tp_basicsize = sizeof(OvIOBaseObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "Base class for text I/O.\n"
              "\n"
              "This class provides a character and line based interface to stream\n"
              "I/O. There is no readinto method because Orvane's character strings\n"
              "are immutable. There is no public constructor.",
    .tp_methods = textiobase_methods,
    .tp_getset = textiobase_getset,
};

// Not tracked by the collector, which is why its dealloc does not untrack and tp_free is the plain
// version.
OvTypeObject OvIncrementalNewlineDecoder_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io.IncrementalNewlineDecoder",
    .tp_basicsize = sizeof(OvNewlineDecoderObject),
    .tp_itemsize = 0,
    .tp_dealloc = nldecoder_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "Codec used when reading a file in universal newlines mode.\n\nWraps an "
              "incremental decoder (or none), turns CR and CR LF into LF when asked to,\n"
              "and records the kinds of line end it has seen.",
    .tp_methods = nldecoder_methods,
    .tp_getset = nldecoder_getset,
    .tp_init = nldecoder_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_Del,
};

// weaklist and instance_dict are found through the two offsets, so moving them in the struct is
// fine as long as offsetof is kept. The HAVE_GC flag goes together with traverse, clear and the GC
// version of tp_free.
OvTypeObject OvTextIOWrapper_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io.TextIOWrapper",
    .tp_basicsize = sizeof(OvTextWrapperObject),
    .tp_itemsize = 0,
    .tp_dealloc = wrapper_dealloc,
    .tp_repr = wrapper_repr,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "Character and line based layer over a BufferedIOBase object, buffer.\n"
              "\n"
              "encoding names the codec (by default the locale's preferred one), errors\n"
              "its error handler (\"strict\"). newline None reads LF, CR LF and CR as LF\n"
              "and writes LF as CR LF; '' recognises all three and keeps them; '\\n',\n"
              "'\\r' or '\\r\\n' is the one line end read and written. With line_buffering\n"
              "a write holding a line end flushes the buffer.",
    .tp_traverse = wrapper_traverse,
    .tp_clear = wrapper_clear,
    .tp_weaklistoffset = offsetof(OvTextWrapperObject, weaklist),
    .tp_iternext = wrapper_iternext,
    .tp_methods = wrapper_methods,
    .tp_members = wrapper_members,
    .tp_getset = wrapper_getset,
    .tp_dictoffset = offsetof(OvTextWrapperObject, instance_dict),
    .tp_init = wrapper_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_GC_Del,
};
