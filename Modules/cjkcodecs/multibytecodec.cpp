// The _multibytecodec module: the engine beneath the CJK codecs. A codec record converts one
// buffer at a time and reports a status; this file owns the output buffers and their growth,
// the error modes and handlers, the pending tails of the stateful objects, and the objects
// that the codec classes are built on.
#include "Modules/cjkcodecs/multibytecodec.h"
#include "internal/modinit.h"
#include "structmember.h"

#include <cstring>
#include <type_traits>

// Runs a codec record's conversion functions over a buffer in a loop, growing the output when a
// status asks for room and turning an error into a skip, a replacement, a handler call or an
// exception. Encoding from the one-shot codec, the incremental encoder and the stream writer goes
// through encode_engine, while the decoding loops share DecodeBuffer and decode_error. The
// stateful objects carry a codec state, an error mode and a pending tail from call to call: the
// tail goes in front of the next input, and what the codec leaves over is stored again.
OV_SOURCE_FILE("Modules\\cjkcodecs\\multibytecodec");

namespace {

// Declared ahead of their definitions, since the type tables need methods defined further down
// while MultibyteCodec_Check already needs the address of one of them.
extern OvTypeObject MultibyteCodec_Type;
extern OvTypeObject MultibyteIncrementalEncoder_Type;
extern OvTypeObject MultibyteIncrementalDecoder_Type;
extern OvTypeObject MultibyteStreamReader_Type;
extern OvTypeObject MultibyteStreamWriter_Type;

// Compares the exact type, so an object of some other type that merely behaves like a codec is
// refused before its codec field is read.
inline bool MultibyteCodec_Check(OvObject *op) { return Ov_TYPE(op) == &MultibyteCodec_Type; }

// ---- error modes ----

// The error mode of a C string; null when a handler name could not be stored.
OvObject *make_errors(const char *errors)
{
    // No name at all means strict. The three built-in modes come back as marker values that are
    // compared by address, not as counted objects, so reference counting has to be guarded by
    // ERROR_ISCUSTOM. They must differ from null, which callers take as failure.
    if (errors == nullptr || strcmp(errors, "strict") == 0)
        return ERROR_STRICT;
    if (strcmp(errors, "ignore") == 0)
        return ERROR_IGNORE;
    if (strcmp(errors, "replace") == 0)
        return ERROR_REPLACE;
    // Other names are stored as they are and not looked up here; an unknown handler name therefore
    // shows up at the first conversion error, in call_error_handler.
    return OvString_FromString(errors);
}

inline void release_errors(OvObject *errors)
{
    // Null is accepted because a stateful object can be deallocated before its error mode was set.
    // The built-in markers must not reach Ov_DECREF, as there is no object behind them.
    if (errors != nullptr && ERROR_ISCUSTOM(errors))
        Ov_DECREF(errors);
}

OvObject *errors_as_object(OvObject *errors)
{
    // Turns a marker back into its name, so that reading the errors attribute gives a string in
    // every mode. The caller owns the result, which is why the stored custom name gains a
    // reference below.
    if (errors == ERROR_STRICT)
        return OvString_FromString("strict");
    if (errors == ERROR_IGNORE)
        return OvString_FromString("ignore");
    if (errors == ERROR_REPLACE)
        return OvString_FromString("replace");
    Ov_INCREF(errors);
    return errors;
}

// The input as a unicode object (a new reference).
OvObject *as_unicode(OvObject *input)
{
    if (OvUnicode_Check(input)) {
        Ov_INCREF(input);
        return input;
    }
    OvObject *u = OvObject_Unicode(input);
    if (u == nullptr)
        return nullptr;
    // The conversion result is checked again because callers go straight to the unchecked
    // OvUnicode_AS_UNICODE and OvUnicode_GET_SIZE macros.
    if (!OvUnicode_Check(u)) {
        Ov_DECREF(u);
        OvErr_SetString(OvExc_TypeError, "couldn't convert the object to unicode.");
        return nullptr;
    }
    return u;
}

// The growth of an output of size orgsize that needs need more units (-1: only "too small").
inline Ov_ssize_t growth(Ov_ssize_t orgsize, Ov_ssize_t need)
{
    // Grows by at least about half the present size to keep repeated resizes rare. With orgsize
    // 16, a need of -1 or 3 gives 8 | 1 = 9 more units, while a need of 20 gives 20. The | 1 makes
    // an empty output grow by one, so a loop that retries after "too small" always gets more room.
    return need < (orgsize >> 1) ? ((orgsize >> 1) | 1) : need;
}

// ---- the buffers of one engine call ----

struct EncodeBuffer {
    // The input runs from inbuf_top to inbuf_end with inbuf as the cursor the codec advances;
    // error positions are measured from inbuf_top. The input is borrowed and must outlive the
    // buffer's use.
    const Ov_UCS2 *inbuf, *inbuf_top, *inbuf_end;
    // These point into the storage of outobj, so they go stale on a resize and have to be
    // recomputed, as expand_buffer does.
    unsigned char *outbuf, *outbuf_end;
    // excobj stays null until an error needs an exception object, and is then reused for later
    // errors of the same input. Both references belong to the function that set up the buffer,
    // which releases them on failure.
    OvObject *excobj, *outobj;
};

// The decoding counterpart of EncodeBuffer, with the same field names so that expand_buffer,
// append and codec_error can be templates over both. The input is counted in bytes and the output
// in Ov_UCS2 units.
struct DecodeBuffer {
    const unsigned char *inbuf, *inbuf_top, *inbuf_end;
    Ov_UCS2 *outbuf, *outbuf_end;
    OvObject *excobj, *outobj;
};

// The output object of each buffer kind: its data, size and resize.
inline unsigned char *out_data(EncodeBuffer *buf)
{
    // These overloads are what lets the templates below stay free of the output type. Sizes are in
    // items of the output: bytes when encoding, units when decoding.
    return (unsigned char *)OvString_AS_STRING(buf->outobj);
}
inline Ov_UCS2 *out_data(DecodeBuffer *buf) { return OvUnicode_AS_UNICODE(buf->outobj); }
inline Ov_ssize_t out_size(EncodeBuffer *buf) { return OvString_GET_SIZE(buf->outobj); }
inline Ov_ssize_t out_size(DecodeBuffer *buf) { return OvUnicode_GET_SIZE(buf->outobj); }
inline int out_resize(EncodeBuffer *buf, Ov_ssize_t n) { return _OvString_Resize(&buf->outobj, n); }
inline int out_resize(DecodeBuffer *buf, Ov_ssize_t n)
{
    return OvUnicodeUCS2_Resize(&buf->outobj, n);
}

// Grows the output for need more items (-1: the codec only said it is too small); the cursors
// follow the new object.
template <typename Buffer>
int expand_buffer(Buffer *buf, Ov_ssize_t need)
{
    // The write position is saved as an offset, because the resize may move the object and leave
    // outbuf pointing at the old storage.
    Ov_ssize_t orgpos = buf->outbuf - out_data(buf);
    Ov_ssize_t orgsize = out_size(buf);
    Ov_ssize_t incsize = growth(orgsize, need);
    // Keeps the new size, multiplied by the size of one item, within Ov_ssize_t. The growth is
    // subtracted from the limit instead of being added to orgsize, so the test itself can't
    // overflow.
    if (orgsize > OV_SSIZE_T_MAX / (Ov_ssize_t)sizeof(*buf->outbuf) - incsize) {
        OvErr_NoMemory();
        return -1;
    }
    if (out_resize(buf, orgsize + incsize) == -1)
        return -1;
    // The end is taken from the object's actual size, so it agrees with what the resize produced.
    buf->outbuf = out_data(buf) + orgpos;
    buf->outbuf_end = out_data(buf) + out_size(buf);
    return 0;
}

template <typename Buffer>
inline int require_buffer(Buffer *buf, Ov_ssize_t n)
{
    // A count below 1 means the need is unknown and forces growth even if room is left. For a
    // positive count the output grows only if the space between cursor and end is too short.
    if (n < 1 || n > buf->outbuf_end - buf->outbuf)
        return expand_buffer(buf, n);
    return 0;
}
// Appends n items to the output, growing it to fit.
template <typename Buffer, typename Item>
int append(Buffer *buf, const Item *items, Ov_ssize_t n)
{
    // Returning early matters for more than speed: require_buffer would read a count of 0 as a
    // request to grow, and an empty handler replacement is a normal case.
    if (n <= 0)
        return 0;
    if (require_buffer(buf, n) == -1)
        return -1;
    // The count is in items and memcpy wants bytes, hence the factor: 3 units of two bytes copy 6
    // bytes. The cursor then moves by items.
    memcpy(buf->outbuf, items, n * sizeof(*buf->outbuf));
    buf->outbuf += n;
    return 0;
}


// The reason and the number of covered units of status e, or a raised RuntimeError (-1).
// 1 means the status only asks for more room.
int classify_status(Ov_ssize_t e, Ov_ssize_t remaining, const char **reason, Ov_ssize_t *esize)
{
    // A positive status is itself the number of input units at fault, so a codec returning 2 has
    // two units skipped or reported as one error.
    if (e > 0) {
        *reason = "illegal multibyte sequence";
        *esize = e;
        return 0;
    }
    switch (e) {
    // Reason and size are left unset here, so the caller has to handle a result of 1 before it
    // reads them.
    case MBERR_TOOSMALL:
        return 1;
    // An unfinished sequence covers the rest of the input, so ignoring or replacing it moves the
    // cursor to the end.
    case MBERR_TOOFEW:
        *reason = "incomplete multibyte sequence";
        *esize = remaining;
        return 0;
    case MBERR_INTERNAL:
        OvErr_SetString(OvExc_RuntimeError, "internal codec error");
        return -1;
    // Zero also lands here, since success is not an error: callers have to test for it before they
    // report a status.
    default:
        OvErr_SetString(OvExc_RuntimeError, "unknown runtime error");
        return -1;
    }
}

// Calls the named handler with the exception object; the (unicode, position) result, checked.
OvObject *call_error_handler(OvObject *errors, OvObject *excobj, const char *shape_message)
{
    // The lookup is made for each error instead of once per call, so the name is resolved only if
    // something fails. An unregistered name ends the conversion with the lookup's own exception.
    OvObject *cb = OvCodec_LookupError(OvString_AS_STRING(errors));
    if (cb == nullptr)
        return nullptr;
    OvObject *argsobj = OvTuple_Pack(1, excobj);
    if (argsobj == nullptr) {
        Ov_DECREF(cb);
        return nullptr;
    }
    OvObject *retobj = OvObject_CallObject(cb, argsobj);
    Ov_DECREF(argsobj);
    Ov_DECREF(cb);
    if (retobj == nullptr)
        return nullptr;
    // The size is tested before the items are touched, since OvTuple_GET_ITEM does no checking of
    // its own. Both integer types are accepted for the position. After this test codec_error can
    // use the unchecked unicode macros on the first item.
    if (!OvTuple_Check(retobj) || OvTuple_GET_SIZE(retobj) != 2 ||
        !OvUnicode_Check(OvTuple_GET_ITEM(retobj, 0)) ||
        !(OvInt_Check(OvTuple_GET_ITEM(retobj, 1)) || OvLong_Check(OvTuple_GET_ITEM(retobj, 1)))) {
        Ov_DECREF(retobj);
        OvErr_SetString(OvExc_TypeError, shape_message);
        return nullptr;
    }
    return retobj;
}

// The handler's new position within an input of length, or -1 with an IndexError.
Ov_ssize_t handler_position(OvObject *retobj, Ov_ssize_t length)
{
    // A negative position counts from the end of the input: with length 10, -3 becomes 7. If the
    // conversion itself failed, the -1 it gave must not be adjusted, or it would turn into a
    // valid-looking last position; hence the look at the pending error.
    Ov_ssize_t newpos = OvInt_AsSsize_t(OvTuple_GET_ITEM(retobj, 1));
    if (newpos < 0 && OvErr_Occurred() == nullptr)
        newpos += length;
    // A position equal to length is allowed and simply ends the conversion loop. A conversion
    // error that is still set is cleared first, so that the caller sees the IndexError.
    if (newpos < 0 || newpos > length) {
        OvErr_Clear();
        OvErr_Format(OvExc_IndexError, "position %zd from error handler out of bounds", newpos);
        return -1;
    }
    return newpos;
}

// Declared here because codec_error and encode_engine call each other: a handler's replacement
// text is itself run through the engine.
OvObject *encode_engine(const MultibyteCodecDef *codec, MultibyteCodecState *state,
                        const Ov_UCS2 **data, Ov_ssize_t datalen, OvObject *errors, int flags);

// One error (status e) of an encoding or decoding call: 0 to go on, -1 on failure. The state is
// the encoder's (replace mode and a handler's text are encoded with it); decoding needs none.
template <typename Buffer>
int codec_error(const MultibyteCodecDef *codec, MultibyteCodecState *state, Buffer *buf,
                OvObject *errors, Ov_ssize_t e)
{
    // Known at compile time, so the if constexpr branches below keep code that suits one buffer
    // type from being compiled for the other.
    constexpr bool encoding = std::is_same_v<Buffer, EncodeBuffer>;
    const char *reason;
    Ov_ssize_t esize;
    int kind = classify_status(e, buf->inbuf_end - buf->inbuf, &reason, &esize);
    // Asking for room is no error: the output grows and the caller's loop runs the codec again
    // from the same cursors, whatever the error mode.
    if (kind != 0)
        return kind < 0 ? -1 : expand_buffer(buf, -1);

    // Replace mode first writes its substitute and then falls into the skip that it shares with
    // ignore mode.
    if (errors == ERROR_REPLACE) {
        if constexpr (encoding) {
            // The codec's own '?', or a plain one when it has none.
            const Ov_UCS2 replchar = '?';
            MultibyteCodecStatus r;
            for (;;) {
                // The cursor is set anew on each attempt, as the codec takes its address and may
                // advance it. Encoding with the caller's state lets a codec that shifts between
                // character sets write the bytes that fit its current one.
                const Ov_UCS2 *in = &replchar;
                r = codec->encode(state, codec->config, &in, 1, &buf->outbuf,
                                  buf->outbuf_end - buf->outbuf, 0);
                if (r != MBERR_TOOSMALL)
                    break;
                if (expand_buffer(buf, -1) == -1)
                    return -1;
            }
            if (r != 0) {
                if (require_buffer(buf, 1) == -1)
                    return -1;
                *buf->outbuf++ = '?';
            }
        } else {
            // One unit, U+FFFD, stands for the whole faulty stretch, however many bytes esize
            // covers.
            if (require_buffer(buf, 1) == -1)
                return -1;
            *buf->outbuf++ = 0xFFFD;
        }
    }
    if (errors == ERROR_IGNORE || errors == ERROR_REPLACE) {
        // The cursor still stands at the start of the faulty stretch, so this resumes just behind
        // it. After an incomplete sequence it reaches inbuf_end and the loop ends.
        buf->inbuf += esize;
        return 0;
    }

    // The first error of a call makes the exception object; later ones update it.
    Ov_ssize_t start = buf->inbuf - buf->inbuf_top;
    // Positions are offsets in the current input. With the cursor 4 units in and a status of 2,
    // the exception covers start 4 to end 6.
    Ov_ssize_t end = start + esize;
    Ov_ssize_t length = buf->inbuf_end - buf->inbuf_top;
    if (buf->excobj == nullptr) {
        if constexpr (encoding)
            buf->excobj = OvUnicodeEncodeError_Create(codec->encoding, buf->inbuf_top, length,
                                                      start, end, reason);
        else
            buf->excobj = OvUnicodeDecodeError_Create(
                codec->encoding, (const char *)buf->inbuf_top, length, start, end, reason);
        if (buf->excobj == nullptr)
            return -1;
    } else {
        // The encoding name and the input don't change within one input, so reusing the object
        // means updating three fields. A caller that moves the buffer to another input has to drop
        // excobj first, as the stream reader does.
        auto set_start = encoding ? OvUnicodeEncodeError_SetStart : OvUnicodeDecodeError_SetStart;
        auto set_end = encoding ? OvUnicodeEncodeError_SetEnd : OvUnicodeDecodeError_SetEnd;
        auto set_reason =
            encoding ? OvUnicodeEncodeError_SetReason : OvUnicodeDecodeError_SetReason;
        if (set_start(buf->excobj, start) != 0 || set_end(buf->excobj, end) != 0 ||
            set_reason(buf->excobj, reason) != 0)
            return -1;
    }

    if (errors == ERROR_STRICT) {
        // Strict mode raises through the exception object just built. The result is released in
        // case there is one, and the conversion fails either way.
        OvObject *r = OvCodec_StrictErrors(buf->excobj);
        Ov_XDECREF(r);
        return -1;
    }

    OvObject *retobj = call_error_handler(
        errors, buf->excobj,
        encoding ? "encoding error handler must return (unicode, int) tuple"
                 : "decoding error handler must return (unicode, int) tuple");
    if (retobj == nullptr)
        return -1;
    // A borrowed reference: retobj has to stay alive until the text has been appended and the
    // position read.
    OvObject *repl = OvTuple_GET_ITEM(retobj, 0);
    int appended;
    if constexpr (encoding) {
        // The replacement is encoded by the codec, strictly, as final input.
        const Ov_UCS2 *uraw = OvUnicode_AS_UNICODE(repl);
        // Passing ERROR_STRICT keeps the recursion to one level, since an unencodable replacement
        // raises instead of calling the handler again. MBENC_FLUSH without MBENC_RESET treats the
        // text as complete but leaves the codec state running, because more output follows it.
        OvObject *retstr = encode_engine(codec, state, &uraw, OvUnicode_GET_SIZE(repl),
                                         ERROR_STRICT, MBENC_FLUSH);
        appended = retstr == nullptr ? -1 : append(buf, OvString_AS_STRING(retstr),
                                                   OvString_GET_SIZE(retstr));
        Ov_XDECREF(retstr);
    } else {
        appended = append(buf, OvUnicode_AS_UNICODE(repl), OvUnicode_GET_SIZE(repl));
    }
    // The position is looked at only if the text was appended, so an exception raised by the
    // append is not overwritten by an IndexError.
    Ov_ssize_t newpos = appended == 0 ? handler_position(retobj, length) : -1;
    Ov_DECREF(retobj);
    if (newpos < 0)
        return -1;
    // The handler decides where to go on, also backwards. The new position is relative to the
    // start of the whole input and not to the failing place.
    buf->inbuf = buf->inbuf_top + newpos;
    return 0;
}

inline int encode_error(const MultibyteCodecDef *codec, MultibyteCodecState *state,
                        EncodeBuffer *buf, OvObject *errors, Ov_ssize_t e)
{
    return codec_error(codec, state, buf, errors, e);
}

inline int decode_error(const MultibyteCodecDef *codec, DecodeBuffer *buf, OvObject *errors,
                        Ov_ssize_t e)
{
    // Passes no state, which is sound because codec_error uses it in the encoding branches alone.
    return codec_error(codec, nullptr, buf, errors, e);
}

// The encoding engine: encodes datalen units at *data, leaves *data past what was consumed.
OvObject *encode_engine(const MultibyteCodecDef *codec, MultibyteCodecState *state,
                        const Ov_UCS2 **data, Ov_ssize_t datalen, OvObject *errors, int flags)
{
    // Empty input still goes through the engine when a reset is asked for, as the encreset step
    // may have closing bytes to write.
    if (datalen == 0 && !(flags & MBENC_RESET))
        return OvString_FromStringAndSize(nullptr, 0);
    // Makes sure that datalen * 2 + 16 below can't overflow.
    if (datalen > (OV_SSIZE_T_MAX - 16) / 2)
        return OvErr_NoMemory();

    EncodeBuffer buf;
    buf.excobj = nullptr;
    buf.inbuf = buf.inbuf_top = *data;
    buf.inbuf_end = buf.inbuf_top + datalen;
    // A first guess of two bytes per unit plus 16 spare, so 3 units start with 22 bytes. Longer
    // output is covered by the "too small" status, and the excess is cut off at the end.
    buf.outobj = OvString_FromStringAndSize(nullptr, datalen * 2 + 16);
    if (buf.outobj == nullptr)
        return nullptr;
    buf.outbuf = (unsigned char *)OvString_AS_STRING(buf.outobj);
    buf.outbuf_end = buf.outbuf + OvString_GET_SIZE(buf.outobj);

    while (buf.inbuf < buf.inbuf_end) {
        MultibyteCodecStatus r =
            codec->encode(state, codec->config, &buf.inbuf, buf.inbuf_end - buf.inbuf,
                          &buf.outbuf, buf.outbuf_end - buf.outbuf, flags);
        // Without MBENC_FLUSH an incomplete tail is no error: the loop stops with the cursor in
        // front of it, and the caller can find and keep it through *data.
        if (r == 0 || (r == MBERR_TOOFEW && !(flags & MBENC_FLUSH)))
            break;
        if (encode_error(codec, state, &buf, errors, r) != 0)
            goto errorexit;
        // An incomplete sequence concerns the end of the input, so once it has been dealt with the
        // loop ends, even if units remain in front of inbuf_end.
        if (r == MBERR_TOOFEW)
            break;
    }

    // Runs after the input is done, since the closing bytes have to follow the text. The loop
    // repeats encreset after a status such as "too small", for which encode_error has enlarged the
    // output.
    if (codec->encreset != nullptr && (flags & MBENC_RESET))
        for (;;) {
            MultibyteCodecStatus r = codec->encreset(state, codec->config, &buf.outbuf,
                                                     buf.outbuf_end - buf.outbuf);
            if (r == 0)
                break;
            if (encode_error(codec, state, &buf, errors, r) != 0)
                goto errorexit;
        }

    {
        // The braces end the scope of finalsize before the label, because a goto may not jump past
        // an initialised variable into its scope. *data is written only after the trim has
        // succeeded, so a failed call leaves the caller's pointer as it was.
        Ov_ssize_t finalsize = (char *)buf.outbuf - OvString_AS_STRING(buf.outobj);
        if (finalsize != OvString_GET_SIZE(buf.outobj) &&
            _OvString_Resize(&buf.outobj, finalsize) == -1)
            goto errorexit;
    }
    *data = buf.inbuf;
    Ov_XDECREF(buf.excobj);
    return buf.outobj;

errorexit:
    // excobj is null unless an error built it, so both releases have to accept null.
    Ov_XDECREF(buf.excobj);
    Ov_XDECREF(buf.outobj);
    return nullptr;
}

int prepare_decodebuffer(DecodeBuffer *buf, const unsigned char *data, Ov_ssize_t size)
{
    // Set before anything can fail, so that a caller's cleanup finds a valid excobj. An old
    // reference is overwritten and not released; a caller that reuses the buffer has to clear it
    // beforehand.
    buf->excobj = nullptr;
    buf->inbuf = buf->inbuf_top = data;
    buf->inbuf_end = data + size;
    // A null outobj asks for a new output with one unit per input byte. If there is one already,
    // its cursors stay, and the new input is decoded behind what was written; the stream reader
    // depends on this between reads.
    if (buf->outobj == nullptr) {
        buf->outobj = OvUnicodeUCS2_FromUnicode(nullptr, size);
        if (buf->outobj == nullptr)
            return -1;
        buf->outbuf = OvUnicode_AS_UNICODE(buf->outobj);
        buf->outbuf_end = buf->outbuf + OvUnicode_GET_SIZE(buf->outobj);
    }
    return 0;
}

// Trims the decoder's output to what was written; -1 on failure.
int finish_decodebuffer(DecodeBuffer *buf)
{
    // The difference of the pointers is already a count of units. The caller still owns outobj
    // afterwards and releases it if this fails.
    Ov_ssize_t finalsize = buf->outbuf - OvUnicode_AS_UNICODE(buf->outobj);
    if (finalsize != OvUnicode_GET_SIZE(buf->outobj))
        return OvUnicodeUCS2_Resize(&buf->outobj, finalsize);
    return 0;
}

// ---- MultibyteCodec ----

struct StatefulObject {
    // The common head of the incremental and stream objects. Shared functions cast to this type,
    // so the object structs must start with the same fields in the same layout.
    MultibyteStatefulCodec_HEAD
};

OvObject *codec_encode(OvObject *selfobj, OvObject *args, OvObject *kwargs)
{
    auto *self = (MultibyteCodecObject *)selfobj;
    static const char *kwlist[] = {"input", "errors", nullptr};
    OvObject *input;
    const char *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwargs, "O|z:encode", (char **)kwlist, &input, &errors))
        return nullptr;
    OvObject *ucvt = as_unicode(input);
    if (ucvt == nullptr)
        return nullptr;
    const Ov_UCS2 *data = OvUnicode_AS_UNICODE(ucvt);
    Ov_ssize_t datalen = OvUnicode_GET_SIZE(ucvt);
    // Made after the input conversion, so a failure here has to give back ucvt as well.
    OvObject *errorcb = make_errors(errors);
    if (errorcb == nullptr) {
        Ov_DECREF(ucvt);
        return nullptr;
    }
    MultibyteCodecState state;
    // Cleared because encinit is optional: a codec without one starts from an all-zero state.
    state.all = 0;
    OvObject *r = nullptr;
    // Flush and reset are both set as this call sees the whole text: an incomplete end is an
    // error, and the closing bytes of the codec belong to the result.
    if (self->codec->encinit == nullptr || self->codec->encinit(&state, self->codec->config) == 0)
        r = encode_engine(self->codec, &state, &data, datalen, errorcb, MBENC_FLUSH | MBENC_RESET);
    release_errors(errorcb);
    Ov_DECREF(ucvt);
    if (r == nullptr)
        return nullptr;
    // N hands over the reference to r. The length is that of the whole input, even if units were
    // ignored or replaced.
    return Ov_BuildValue("Nn", r, datalen);
}

OvObject *codec_decode(OvObject *selfobj, OvObject *args, OvObject *kwargs)
{
    auto *self = (MultibyteCodecObject *)selfobj;
    static const char *kwlist[] = {"input", "errors", nullptr};
    Ov_buffer pdata;
    const char *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwargs, "s*|z:decode", (char **)kwlist, &pdata,
                                     &errors))
        return nullptr;
    const unsigned char *data = (const unsigned char *)pdata.buf;
    Ov_ssize_t datalen = pdata.len;
    OvObject *errorcb = make_errors(errors);
    if (errorcb == nullptr) {
        OvBuffer_Release(&pdata);
        return nullptr;
    }
    // Empty input returns before the codec state is set up, so a codec's decinit doesn't run for
    // it.
    if (datalen == 0) {
        OvBuffer_Release(&pdata);
        release_errors(errorcb);
        return Ov_BuildValue("Ni", OvUnicodeUCS2_FromUnicode(nullptr, 0), 0);
    }

    DecodeBuffer buf;
    // Tells prepare_decodebuffer to allocate the output, and lets the cleanup work if that
    // allocation fails.
    buf.outobj = nullptr;
    MultibyteCodecState state;
    state.all = 0;
    if (prepare_decodebuffer(&buf, data, datalen) != 0)
        goto errorexit;
    if (self->codec->decinit != nullptr && self->codec->decinit(&state, self->codec->config) != 0)
        goto errorexit;
    while (buf.inbuf < buf.inbuf_end) {
        MultibyteCodecStatus r =
            self->codec->decode(&state, self->codec->config, &buf.inbuf,
                                buf.inbuf_end - buf.inbuf, &buf.outbuf,
                                buf.outbuf_end - buf.outbuf);
        if (r == 0)
            break;
        // Unlike decoder_feed, this loop reports an incomplete sequence as an error too, since no
        // later call could supply the missing bytes.
        if (decode_error(self->codec, &buf, errorcb, r) != 0)
            goto errorexit;
    }
    if (finish_decodebuffer(&buf) != 0)
        goto errorexit;
    OvBuffer_Release(&pdata);
    Ov_XDECREF(buf.excobj);
    release_errors(errorcb);
    return Ov_BuildValue("Nn", buf.outobj, datalen);

errorexit:
    // The input view is released only here or on success, after the last use of the cursors that
    // point into it.
    OvBuffer_Release(&pdata);
    Ov_XDECREF(buf.excobj);
    Ov_XDECREF(buf.outobj);
    release_errors(errorcb);
    return nullptr;
}

constexpr char codec_encode_doc[] =
    "I.encode(unicode[, errors]) -> (string, length consumed)\n"
    "\n"
    "Return an encoded string version of `unicode'. errors may be given to\n"
    "set a different error handling scheme. Default is 'strict' meaning that\n"
    "encoding errors raise a UnicodeEncodeError. Other possible values are\n"
    "'ignore', 'replace' and 'xmlcharrefreplace' as well as any other name\n"
    "registered with codecs.register_error that can handle UnicodeEncodeErrors.";

constexpr char codec_decode_doc[] =
    "I.decode(string[, errors]) -> (unicodeobject, length consumed)\n"
    "\n"
    "Decodes `string' using I, an MultibyteCodec instance. errors may be given\n"
    "to set a different error handling scheme. Default is 'strict' meaning\n"
    "that encoding errors raise a UnicodeDecodeError. Other possible values\n"
    "are 'ignore' and 'replace' as well as any other name registered with\n"
    "codecs.register_error that is able to handle UnicodeDecodeErrors.";

OvMethodDef codec_methods[] = {
    {"encode", (OvCFunction)(void (*)())codec_encode, METH_VARARGS | METH_KEYWORDS,
     codec_encode_doc},
    {"decode", (OvCFunction)(void (*)())codec_decode, METH_VARARGS | METH_KEYWORDS,
     codec_decode_doc},
    {nullptr, nullptr, 0, nullptr},
};

// Frees the object alone. The codec record is not owned, which is why the stateful objects may
// keep its pointer without keeping the codec object.
void codec_dealloc(OvObject *self) { OvObject_Del(self); }

OvTypeObject MultibyteCodec_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "MultibyteCodec",
    .tp_basicsize = sizeof(MultibyteCodecObject),
    .tp_itemsize = 0,
    .tp_dealloc = codec_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_methods = codec_methods,
};

// ---- what the stateful objects share ----

OvObject *stateful_get_errors(OvObject *self, void *)
{
    return errors_as_object(((StatefulObject *)self)->errors);
}

int stateful_set_errors(OvObject *selfobj, OvObject *value, void *)
{
    auto *self = (StatefulObject *)selfobj;
    // Deleting the attribute arrives as a null value and has to be caught before the type check,
    // which would dereference it.
    if (value == nullptr) {
        OvErr_SetString(OvExc_AttributeError, "cannot delete attribute");
        return -1;
    }
    if (!OvString_Check(value)) {
        OvErr_SetString(OvExc_TypeError, "errors must be a string");
        return -1;
    }
    // The new mode is made before the old one is released, so a failure leaves the object with its
    // previous setting.
    OvObject *cb = make_errors(OvString_AS_STRING(value));
    if (cb == nullptr)
        return -1;
    release_errors(self->errors);
    self->errors = cb;
    return 0;
}

OvGetSetDef stateful_getset[] = {
    {"errors", stateful_get_errors, stateful_set_errors, "how to treat errors", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Sets up a new stateful object from the "codec" attribute of its type; -1 on failure.
int stateful_setup(OvTypeObject *type, StatefulObject *self, const char *errors, bool encoder)
{
    // The codec is looked up on the type, not passed as an argument, so a usable class is one that
    // supplies a codec attribute. The base types here define none, and creating one directly fails
    // at this lookup.
    OvObject *codec = OvObject_GetAttrString((OvObject *)type, "codec");
    if (codec == nullptr)
        return -1;
    if (!MultibyteCodec_Check(codec)) {
        OvErr_SetString(OvExc_TypeError, "codec is unexpected type");
        Ov_DECREF(codec);
        return -1;
    }
    // Only the record pointer is kept; dropping the codec object afterwards doesn't affect it, as
    // codec_dealloc leaves the record alone.
    self->codec = ((MultibyteCodecObject *)codec)->codec;
    Ov_DECREF(codec);
    // Set before the init hooks, so that if one of them fails, deallocating the object also
    // releases the error mode.
    self->errors = make_errors(errors);
    if (self->errors == nullptr)
        return -1;
    const MultibyteCodecDef *c = self->codec;
    if (encoder) {
        if (c->encinit != nullptr && c->encinit(&self->state, c->config) != 0)
            return -1;
    } else if (c->decinit != nullptr && c->decinit(&self->state, c->config) != 0) {
        return -1;
    }
    return 0;
}

// Allocates an object of type (T) and sets it up; stream is null for the incremental objects.
template <typename T>
OvObject *stateful_new(OvTypeObject *type, const char *errors, OvObject *stream, bool encoder)
{
    // Setup can fail before errors is assigned, and stateful_dealloc then reads that field, so
    // this depends on tp_alloc returning zeroed memory.
    auto *self = (T *)type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    self->pendingsize = 0;
    // Checked at compile time, so types without a stream field skip this part. The reference is
    // taken before the setup, because a failed setup drops self and stateful_dealloc releases the
    // stream.
    if constexpr (requires { self->stream; }) {
        Ov_INCREF(stream);
        self->stream = stream;
    }
    if (stateful_setup(type, (StatefulObject *)self, errors, encoder) != 0) {
        Ov_DECREF(self);
        return nullptr;
    }
    return (OvObject *)self;
}

// Accepts the constructor arguments and does nothing with them, as tp_new has done the work.
// Calling it again later changes neither the stream nor the error mode.
int stateful_init(OvObject *, OvObject *, OvObject *) { return 0; }

// Traversal and deallocation of an object of type T: errors when it is a str, and the stream
// of the readers and writers.
template <typename T>
int stateful_traverse(OvObject *selfobj, OvVisitProc visit, void *arg)
{
    auto *self = (T *)selfobj;
    // The collector must not be shown a marker value, since it would treat it as the address of an
    // object.
    if (self->errors != nullptr && ERROR_ISCUSTOM(self->errors))
        Ov_VISIT(self->errors);
    if constexpr (requires { self->stream; })
        Ov_VISIT(self->stream);
    return 0;
}

template <typename T>
void stateful_dealloc(OvObject *selfobj)
{
    auto *self = (T *)selfobj;
    // Comes first, so that the collector can't traverse the object while its references are being
    // given up.
    OvObject_GC_UnTrack(self);
    release_errors(self->errors);
    if constexpr (requires { self->stream; })
        Ov_XDECREF(self->stream);
    Ov_TYPE(self)->tp_free(self);
}

// The decoder-side reset that the incremental objects and the reader share.
template <typename T>
OvObject *stateful_reset(T *self)
{
    // If the hook fails, the pending bytes are kept and the exception goes to the caller;
    // otherwise the tail is dropped without being decoded.
    if (self->codec->decreset != nullptr &&
        self->codec->decreset(&self->state, self->codec->config) != 0)
        return nullptr;
    self->pendingsize = 0;
    Ov_RETURN_NONE;
}

// Encodes unistr with the pending units in front; what the codec leaves becomes pending.
template <typename T>
OvObject *encoder_encode_stateful(T *ctx, OvObject *unistr, int final)
{
    OvObject *ucvt = as_unicode(unistr);
    if (ucvt == nullptr)
        return nullptr;
    const Ov_UCS2 *data = OvUnicode_AS_UNICODE(ucvt);
    Ov_ssize_t datalen = OvUnicode_GET_SIZE(ucvt);
    Ov_UCS2 *inbuf_tmp = nullptr;
    Ov_ssize_t origpending = ctx->pendingsize;
    OvObject *r = nullptr;

    // The codec needs one contiguous input, so a kept tail and the new text are joined in a
    // temporary array: 1 pending unit and 3 new ones make an input of 4. Without a tail the
    // caller's text is used in place.
    if (origpending > 0) {
        if (datalen > OV_SSIZE_T_MAX - origpending) {
            OvErr_NoMemory();
            goto errorexit;
        }
        inbuf_tmp = OvMem_New(Ov_UCS2, datalen + origpending);
        if (inbuf_tmp == nullptr) {
            OvErr_NoMemory();
            goto errorexit;
        }
        memcpy(inbuf_tmp, ctx->pending, origpending * sizeof(Ov_UCS2));
        if (datalen > 0)
            memcpy(inbuf_tmp + origpending, data, datalen * sizeof(Ov_UCS2));
        datalen += origpending;
        // Taken out of the pending buffer because it is now part of the input. The failure branch
        // below puts it back.
        ctx->pendingsize = 0;
        data = inbuf_tmp;
    }

    {
        const Ov_UCS2 *inbuf = data;
        const Ov_UCS2 *inbuf_end = data + datalen;
        // A final call flushes and resets, so an incomplete end becomes an error and closing bytes
        // are written. Otherwise an incomplete end is left unconsumed, and inbuf tells where it
        // starts.
        r = encode_engine(ctx->codec, &ctx->state, &inbuf, datalen, ctx->errors,
                          final ? MBENC_FLUSH | MBENC_RESET : 0);
        if (r == nullptr) {
            // Restores the old tail but not the new text, so the caller may repeat the call with
            // the same or other input.
            if (origpending > 0) {
                memcpy(ctx->pending, inbuf_tmp, origpending * sizeof(Ov_UCS2));
                ctx->pendingsize = origpending;
            }
            goto errorexit;
        }
        if (inbuf < inbuf_end) {
            Ov_ssize_t npendings = inbuf_end - inbuf;
            // The pending array has a fixed size, so the check must come before the copy. On
            // overflow the tail is discarded and the encoded result is dropped too, as Ov_CLEAR
            // makes r null for the return.
            if (npendings + ctx->pendingsize > MAXENCPENDING) {
                OvErr_SetString(OvExc_UnicodeError, "pending buffer overflow");
                ctx->pendingsize = 0;
                Ov_CLEAR(r);
                goto errorexit;
            }
            memcpy(ctx->pending + ctx->pendingsize, inbuf, npendings * sizeof(Ov_UCS2));
            ctx->pendingsize += npendings;
        }
    }

// Success passes through here as well: r then holds the result, and the temporary copy and the
// converted input are released in either case.
errorexit:
    if (inbuf_tmp != nullptr)
        OvMem_Free(inbuf_tmp);
    Ov_DECREF(ucvt);
    return r;
}

// Runs the stateful decoder over buf until the input ends or stops inside a sequence.
template <typename T>
int decoder_feed(T *ctx, DecodeBuffer *buf)
{
    while (buf->inbuf < buf->inbuf_end) {
        MultibyteCodecStatus r =
            ctx->codec->decode(&ctx->state, ctx->codec->config, &buf->inbuf,
                               buf->inbuf_end - buf->inbuf, &buf->outbuf,
                               buf->outbuf_end - buf->outbuf);
        // An incomplete sequence ends the loop without an error and leaves the cursor in front of
        // it. The caller decides whether to report it or to keep it with decoder_append_pending.
        if (r == 0 || r == MBERR_TOOFEW)
            break;
        if (decode_error(ctx->codec, buf, ctx->errors, r) != 0)
            return -1;
    }
    return 0;
}

// Keeps the bytes that the decoder left as pending; -1 beyond the limit.
template <typename T>
int decoder_append_pending(T *ctx, DecodeBuffer *buf)
{
    Ov_ssize_t npendings = buf->inbuf_end - buf->inbuf;
    // Tested before the copy because the pending array is fixed in size; here the limit counts
    // bytes.
    if (npendings > MAXDECPENDING - ctx->pendingsize) {
        OvErr_SetString(OvExc_UnicodeError, "pending buffer overflow");
        return -1;
    }
    memcpy(ctx->pending + ctx->pendingsize, buf->inbuf, npendings);
    ctx->pendingsize += npendings;
    // Marks the input as used up, since the bytes now live in the object and must not be taken for
    // undecoded ones.
    buf->inbuf = buf->inbuf_end;
    return 0;
}

// ---- MultibyteIncrementalEncoder ----

OvObject *mbiencoder_encode(OvObject *selfobj, OvObject *args, OvObject *kwargs)
{
    static const char *kwlist[] = {"input", "final", nullptr};
    OvObject *data;
    int final = 0;
    if (!OvArg_ParseTupleAndKeywords(args, kwargs, "O|i:encode", (char **)kwlist, &data, &final))
        return nullptr;
    // A missing final counts as 0, so an incomplete end is kept for the next call instead of being
    // reported.
    return encoder_encode_stateful((MultibyteIncrementalEncoderObject *)selfobj, data, final);
}

OvObject *mbiencoder_reset(OvObject *self, OvObject *)
{
    return stateful_reset((MultibyteIncrementalEncoderObject *)self);
}

OvMethodDef mbiencoder_methods[] = {
    {"encode", (OvCFunction)(void (*)())mbiencoder_encode, METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reset", mbiencoder_reset, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvObject *mbiencoder_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"errors", nullptr};
    const char *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|s:IncrementalEncoder", (char **)kwlist, &errors))
        return nullptr;
    return stateful_new<MultibyteIncrementalEncoderObject>(type, errors, nullptr, true);
}

// ---- MultibyteIncrementalDecoder ----

OvObject *mbidecoder_decode(OvObject *selfobj, OvObject *args, OvObject *kwargs)
{
    auto *self = (MultibyteIncrementalDecoderObject *)selfobj;
    static const char *kwlist[] = {"input", "final", nullptr};
    Ov_buffer pdata;
    int final = 0;
    if (!OvArg_ParseTupleAndKeywords(args, kwargs, "s*|i:decode", (char **)kwlist, &pdata, &final))
        return nullptr;
    const unsigned char *data = (const unsigned char *)pdata.buf;
    Ov_ssize_t size = pdata.len;
    const unsigned char *wdata = data;
    unsigned char *wdata_tmp = nullptr;
    Ov_ssize_t origpending = self->pendingsize;
    DecodeBuffer buf;
    // Both are set to null before the first goto, because the cleanup reads them even if
    // prepare_decodebuffer is never reached.
    buf.outobj = nullptr;
    buf.excobj = nullptr;

    // As in the encoder, the kept bytes and the new ones are joined. A two-byte character split
    // over two calls is completed here: its first byte comes from pending and its second from the
    // new input.
    if (origpending > 0) {
        if (size > OV_SSIZE_T_MAX - origpending) {
            OvErr_NoMemory();
            goto errorexit;
        }
        wdata_tmp = (unsigned char *)OvMem_Malloc(size + origpending);
        if (wdata_tmp == nullptr) {
            OvErr_NoMemory();
            goto errorexit;
        }
        memcpy(wdata_tmp, self->pending, origpending);
        if (size > 0)
            memcpy(wdata_tmp + origpending, data, size);
        size += origpending;
        wdata = wdata_tmp;
        self->pendingsize = 0;
    }

    if (prepare_decodebuffer(&buf, wdata, size) != 0)
        goto errorexit;
    if (decoder_feed(self, &buf) != 0)
        goto errorexit;
    // On a final call a leftover means a truncated sequence and goes through the error mode. If
    // that raises, the earlier pending bytes are put back, so the object holds what it held before
    // the call.
    if (final && buf.inbuf < buf.inbuf_end &&
        decode_error(self->codec, &buf, self->errors, MBERR_TOOFEW) != 0) {
        if (origpending > 0) {
            memcpy(self->pending, wdata_tmp, origpending);
            self->pendingsize = origpending;
        }
        goto errorexit;
    }
    // Reached with bytes left over after a non-final call, or after a final one whose error
    // handler moved the position back.
    if (buf.inbuf < buf.inbuf_end && decoder_append_pending(self, &buf) != 0)
        goto errorexit;
    if (finish_decodebuffer(&buf) != 0)
        goto errorexit;

    OvBuffer_Release(&pdata);
    // The joined input can go only now, because the cursors in buf point into it during decoding.
    if (wdata_tmp != nullptr)
        OvMem_Free(wdata_tmp);
    Ov_XDECREF(buf.excobj);
    return buf.outobj;

errorexit:
    OvBuffer_Release(&pdata);
    if (wdata_tmp != nullptr)
        OvMem_Free(wdata_tmp);
    Ov_XDECREF(buf.excobj);
    Ov_XDECREF(buf.outobj);
    return nullptr;
}

OvObject *mbidecoder_reset(OvObject *self, OvObject *)
{
    return stateful_reset((MultibyteIncrementalDecoderObject *)self);
}

OvMethodDef mbidecoder_methods[] = {
    {"decode", (OvCFunction)(void (*)())mbidecoder_decode, METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reset", mbidecoder_reset, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvObject *mbidecoder_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"errors", nullptr};
    const char *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|s:IncrementalDecoder", (char **)kwlist, &errors))
        return nullptr;
    return stateful_new<MultibyteIncrementalDecoderObject>(type, errors, nullptr, false);
}

// ---- MultibyteStreamReader ----

OvObject *mbstreamreader_iread(MultibyteStreamReaderObject *self, const char *method,
                               Ov_ssize_t sizehint)
{
    // A request for nothing returns an empty result without calling the stream or touching the
    // pending bytes.
    if (sizehint == 0)
        return OvUnicodeUCS2_FromUnicode(nullptr, 0);

    DecodeBuffer buf;
    buf.outobj = nullptr;
    buf.excobj = nullptr;
    OvObject *cres = nullptr;
    for (;;) {
        // A negative hint calls the stream method without an argument, leaving the amount to the
        // stream.
        if (sizehint < 0)
            cres = _OvObject_CallMethod_SizeT(self->stream, method, nullptr);
        else
            cres = _OvObject_CallMethod_SizeT(self->stream, method, "i", (int)sizehint);
        if (cres == nullptr)
            goto errorexit;
        if (!OvString_Check(cres)) {
            OvErr_SetString(OvExc_TypeError, "stream function returned a non-string object");
            goto errorexit;
        }
        // Judged by what the stream returned, before the pending bytes are added: at the end of
        // the file the joined input can still be non-empty.
        bool endoffile = OvString_GET_SIZE(cres) == 0;

        if (self->pendingsize > 0) {
            Ov_ssize_t csize = OvString_GET_SIZE(cres);
            if (csize > OV_SSIZE_T_MAX - self->pendingsize) {
                OvErr_NoMemory();
                goto errorexit;
            }
            // Joins the kept bytes and the new ones in a string that takes over from cres, so the
            // single release of cres also covers the joined input.
            OvObject *ctr = OvString_FromStringAndSize(nullptr, self->pendingsize + csize);
            if (ctr == nullptr)
                goto errorexit;
            char *p = OvString_AS_STRING(ctr);
            memcpy(p, self->pending, self->pendingsize);
            memcpy(p + self->pendingsize, OvString_AS_STRING(cres), csize);
            Ov_DECREF(cres);
            cres = ctr;
            self->pendingsize = 0;
        }

        Ov_ssize_t rsize = OvString_GET_SIZE(cres);
        // The old exception object describes the previous chunk. It has to go before
        // prepare_decodebuffer overwrites the field, and the next error builds a new one for this
        // chunk.
        if (buf.excobj != nullptr)
            Ov_CLEAR(buf.excobj);
        if (prepare_decodebuffer(&buf, (const unsigned char *)OvString_AS_STRING(cres), rsize) != 0)
            goto errorexit;
        if (rsize > 0 && decoder_feed(self, &buf) != 0)
            goto errorexit;
        // Once the file has ended or everything was asked for, no later read is counted on to
        // finish the sequence, so a leftover is an error. In other cases it goes to pending below.
        if ((endoffile || sizehint < 0) && buf.inbuf < buf.inbuf_end &&
            decode_error(self->codec, &buf, self->errors, MBERR_TOOFEW) != 0)
            goto errorexit;
        if (buf.inbuf < buf.inbuf_end && decoder_append_pending(self, &buf) != 0)
            goto errorexit;

        Ov_ssize_t written = buf.outbuf - OvUnicode_AS_UNICODE(buf.outobj);
        Ov_CLEAR(cres);
        // A sized read should not return empty just because it stopped inside a character. For
        // read(1) on a two-byte character, the first pass keeps one byte and writes nothing, so a
        // second pass reads one more byte and writes the character. An empty input ends the loop
        // at the end of the file.
        if (sizehint < 0 || written != 0 || rsize == 0)
            break;
        sizehint = 1;  // read one more byte
    }
    if (finish_decodebuffer(&buf) != 0)
        goto errorexit;
    Ov_XDECREF(buf.excobj);
    return buf.outobj;

errorexit:
    Ov_XDECREF(cres);
    Ov_XDECREF(buf.excobj);
    Ov_XDECREF(buf.outobj);
    return nullptr;
}

// The size argument of read, readline and readlines: -1 when absent or None.
bool size_argument(OvObject *args, const char *name, Ov_ssize_t *size)
{
    OvObject *sizeobj = nullptr;
    if (!OvArg_UnpackTuple(args, name, 0, 1, &sizeobj))
        return false;
    // Absent and None both mean no limit. The passed value is otherwise taken as it is, so a
    // negative number has the same effect as None.
    if (sizeobj == Ov_None || sizeobj == nullptr) {
        *size = -1;
    } else if (OvInt_Check(sizeobj)) {
        *size = OvInt_AS_LONG(sizeobj);
    } else {
        OvErr_SetString(OvExc_TypeError, "arg 1 must be an integer");
        return false;
    }
    return true;
}

OvObject *mbstreamreader_read(OvObject *self, OvObject *args)
{
    Ov_ssize_t size;
    if (!size_argument(args, "read", &size))
        return nullptr;
    return mbstreamreader_iread((MultibyteStreamReaderObject *)self, "read", size);
}

OvObject *mbstreamreader_readline(OvObject *self, OvObject *args)
{
    Ov_ssize_t size;
    if (!size_argument(args, "readline", &size))
        return nullptr;
    return mbstreamreader_iread((MultibyteStreamReaderObject *)self, "readline", size);
}

OvObject *mbstreamreader_readlines(OvObject *self, OvObject *args)
{
    Ov_ssize_t sizehint;
    if (!size_argument(args, "readlines", &sizehint))
        return nullptr;
    // Uses the stream's read and splits the decoded text itself. The hint thus limits the amount
    // read and not the number of lines, and the last item may be part of a line. The argument 1
    // keeps the line ends.
    OvObject *r = mbstreamreader_iread((MultibyteStreamReaderObject *)self, "read", sizehint);
    if (r == nullptr)
        return nullptr;
    OvObject *sr = OvUnicodeUCS2_Splitlines(r, 1);
    Ov_DECREF(r);
    return sr;
}

OvObject *mbstreamreader_reset(OvObject *self, OvObject *)
{
    return stateful_reset((MultibyteStreamReaderObject *)self);
}

OvMethodDef mbstreamreader_methods[] = {
    {"read", mbstreamreader_read, METH_VARARGS, nullptr},
    {"readline", mbstreamreader_readline, METH_VARARGS, nullptr},
    {"readlines", mbstreamreader_readlines, METH_VARARGS, nullptr},
    {"reset", mbstreamreader_reset, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvMemberDef mbstreamreader_members[] = {
    {"stream", T_OBJECT, offsetof(MultibyteStreamReaderObject, stream), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

OvObject *mbstreamreader_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"stream", "errors", nullptr};
    OvObject *stream;
    const char *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|s:StreamReader", (char **)kwlist, &stream,
                                     &errors))
        return nullptr;
    return stateful_new<MultibyteStreamReaderObject>(type, errors, stream, false);
}

// ---- MultibyteStreamWriter ----

int mbstreamwriter_iwrite(MultibyteStreamWriterObject *self, OvObject *unistr)
{
    // Passes 0 for final, so an incomplete end stays in pending until the next write or a reset,
    // and closing bytes are left to the reset.
    OvObject *str = encoder_encode_stateful(self, unistr, 0);
    if (str == nullptr)
        return -1;
    // The stream is called even if the encoded string is empty, for example when the whole text
    // went into pending. What it returns is ignored unless it is null.
    OvObject *wr = _OvObject_CallMethod_SizeT(self->stream, "write", "(O)", str);
    Ov_DECREF(str);
    if (wr == nullptr)
        return -1;
    Ov_DECREF(wr);
    return 0;
}

OvObject *mbstreamwriter_write(OvObject *self, OvObject *strobj)
{
    if (mbstreamwriter_iwrite((MultibyteStreamWriterObject *)self, strobj) != 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *mbstreamwriter_writelines(OvObject *self, OvObject *lines)
{
    if (!OvSequence_Check(lines)) {
        OvErr_SetString(OvExc_TypeError, "arg must be a sequence object");
        return nullptr;
    }
    for (Ov_ssize_t i = 0;; i++) {
        // The length is asked for again in each round, because writing runs the stream's own code,
        // which may change the sequence. Lines written before a failure stay written.
        Ov_ssize_t n = OvSequence_Length(lines);
        if (n < 0)
            return nullptr;
        if (i >= n)
            break;
        OvObject *strobj = OvSequence_GetItem(lines, i);
        if (strobj == nullptr)
            return nullptr;
        int r = mbstreamwriter_iwrite((MultibyteStreamWriterObject *)self, strobj);
        Ov_DECREF(strobj);
        if (r == -1)
            return nullptr;
    }
    Ov_RETURN_NONE;
}

OvObject *mbstreamwriter_reset(OvObject *selfobj, OvObject *)
{
    auto *self = (MultibyteStreamWriterObject *)selfobj;
    Ov_UCS2 pending[MAXENCPENDING];
    // Works on a local copy, since encode_engine moves the pointer it is given and an error
    // handler may run meanwhile. The whole array is copied, but only the first n units are used.
    memcpy(pending, self->pending, sizeof pending);
    const Ov_UCS2 *p = pending;
    Ov_ssize_t n = self->pendingsize;
    // Flushes the kept units and lets the codec write its closing bytes. With nothing pending the
    // reset flag still makes the engine run encreset.
    OvObject *pwrt = encode_engine(self->codec, &self->state, &p, n, self->errors,
                                   MBENC_FLUSH | MBENC_RESET);
    // Cleared before the result is checked, so the units are given up even if encoding them
    // failed.
    self->pendingsize = 0;
    if (pwrt == nullptr)
        return nullptr;
    // The stream is not called if there is nothing to write, as for a codec without closing bytes
    // and an empty pending buffer.
    if (OvString_GET_SIZE(pwrt) > 0) {
        OvObject *wr = _OvObject_CallMethod_SizeT(self->stream, "write", "(O)", pwrt);
        if (wr == nullptr) {
            Ov_DECREF(pwrt);
            return nullptr;
        }
        Ov_DECREF(wr);
    }
    Ov_DECREF(pwrt);
    Ov_RETURN_NONE;
}

OvMethodDef mbstreamwriter_methods[] = {
    {"write", mbstreamwriter_write, METH_O, nullptr},
    {"writelines", mbstreamwriter_writelines, METH_O, nullptr},
    {"reset", mbstreamwriter_reset, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvMemberDef mbstreamwriter_members[] = {
    {"stream", T_OBJECT, offsetof(MultibyteStreamWriterObject, stream), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

OvObject *mbstreamwriter_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"stream", "errors", nullptr};
    OvObject *stream;
    const char *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|s:StreamWriter", (char **)kwlist, &stream,
                                     &errors))
        return nullptr;
    return stateful_new<MultibyteStreamWriterObject>(type, errors, stream, true);
}

// The types must allow subclassing, since stateful_setup takes the codec from the class. They need
// garbage collection because a stream may refer back to its reader or writer.
constexpr Ov_ulong STATEFUL_FLAGS =
    Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE;

// For the four stateful types, tp_alloc and tp_free go together: both have to suit objects with
// the garbage collection flag. The templated dealloc and traverse are instantiated for the type's
// own struct, as the fields behind the common head differ.
OvTypeObject MultibyteIncrementalEncoder_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "MultibyteIncrementalEncoder",
    .tp_basicsize = sizeof(MultibyteIncrementalEncoderObject),
    .tp_itemsize = 0,
    .tp_dealloc = stateful_dealloc<MultibyteIncrementalEncoderObject>,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = STATEFUL_FLAGS,
    .tp_traverse = stateful_traverse<MultibyteIncrementalEncoderObject>,
    .tp_methods = mbiencoder_methods,
    .tp_getset = stateful_getset,
    .tp_init = stateful_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = mbiencoder_new,
    .tp_free = OvObject_GC_Del,
};

OvTypeObject MultibyteIncrementalDecoder_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "MultibyteIncrementalDecoder",
    .tp_basicsize = sizeof(MultibyteIncrementalDecoderObject),
    .tp_itemsize = 0,
    .tp_dealloc = stateful_dealloc<MultibyteIncrementalDecoderObject>,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = STATEFUL_FLAGS,
    .tp_traverse = stateful_traverse<MultibyteIncrementalDecoderObject>,
    .tp_methods = mbidecoder_methods,
    .tp_getset = stateful_getset,
    .tp_init = stateful_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = mbidecoder_new,
    .tp_free = OvObject_GC_Del,
};

OvTypeObject MultibyteStreamReader_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "MultibyteStreamReader",
    .tp_basicsize = sizeof(MultibyteStreamReaderObject),
    .tp_itemsize = 0,
    .tp_dealloc = stateful_dealloc<MultibyteStreamReaderObject>,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = STATEFUL_FLAGS,
    .tp_traverse = stateful_traverse<MultibyteStreamReaderObject>,
    .tp_methods = mbstreamreader_methods,
    .tp_members = mbstreamreader_members,
    .tp_getset = stateful_getset,
    .tp_init = stateful_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = mbstreamreader_new,
    .tp_free = OvObject_GC_Del,
};

OvTypeObject MultibyteStreamWriter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "MultibyteStreamWriter",
    .tp_basicsize = sizeof(MultibyteStreamWriterObject),
    .tp_itemsize = 0,
    .tp_dealloc = stateful_dealloc<MultibyteStreamWriterObject>,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = STATEFUL_FLAGS,
    .tp_traverse = stateful_traverse<MultibyteStreamWriterObject>,
    .tp_methods = mbstreamwriter_methods,
    .tp_members = mbstreamwriter_members,
    .tp_getset = stateful_getset,
    .tp_init = stateful_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = mbstreamwriter_new,
    .tp_free = OvObject_GC_Del,
};

// __create_codec(capsule): a MultibyteCodec over the record that getcodec wrapped. The
// capsule name is shared with the map capsules, so the pointer must also be a known record.
OvObject *create_codec(OvObject *, OvObject *arg)
{
    if (!OvCapsule_IsValid(arg, MULTIBYTECODEC_CAPSULE_NAME)) {
        OvErr_SetString(OvExc_ValueError, "argument type invalid");
        return nullptr;
    }
    auto *codec = (const MultibyteCodecDef *)OvCapsule_GetPointer(arg, MULTIBYTECODEC_CAPSULE_NAME);
    if (!cjk_is_registered_codec(codec)) {
        OvErr_SetString(OvExc_ValueError, "argument type invalid");
        return nullptr;
    }
    // The codec's own setup runs on each creation and before the object is allocated, so a failure
    // leaves nothing to clean up.
    if (codec->codecinit != nullptr && codec->codecinit(codec->config) != 0)
        return nullptr;
    MultibyteCodecObject *self = OvObject_New(MultibyteCodecObject, &MultibyteCodec_Type);
    if (self == nullptr)
        return nullptr;
    // The capsule is not referenced from the object, so the record has to live on independently of
    // it.
    self->codec = codec;
    return (OvObject *)self;
}

OvMethodDef module_methods[] = {
    {"__create_codec", create_codec, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void init_multibytecodec(void)
{
    // Readied but not added to the module: codec objects are to be had through __create_codec.
    if (OvType_Ready(&MultibyteCodec_Type) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("_multibytecodec", module_methods, nullptr, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvTypeObject *types[] = {&MultibyteIncrementalEncoder_Type, &MultibyteIncrementalDecoder_Type,
                             &MultibyteStreamReader_Type, &MultibyteStreamWriter_Type};
    for (OvTypeObject *t : types) {
        if (OvType_Ready(t) < 0)
            return;
        // OvModule_AddObject takes over a reference, and the type objects are static, so the extra
        // count keeps the module from giving up the one they started with.
        Ov_INCREF(t);
        OvModule_AddObject(m, t->tp_name, (OvObject *)t);
    }
    if (OvErr_Occurred() != nullptr)
        Ov_FatalError("can't initialize the _multibytecodec module");
}
