// The _codecs module: the codec and error-handler registries, and each built-in codec as a
// pair of functions that answer (result, input consumed).
#include "internal/core.h"

// Exposes the codec registry and the built-in conversions between unicode and byte strings, as
// functions that parse their arguments and hand the work to the interpreter's own routines. The
// generated encoders go through encode_input, which coerces the argument to unicode; the generated
// decoders go through decode_view, which lends a buffer view to the codec and gives it back. Both
// finish in codec_tuple, which pairs the result with a count of the input used and lets a failure
// through. Macros make the functions that differ in little but the routine called, while those
// with extra arguments or results are written out. The module keeps no state of its own.
OV_SOURCE_FILE("Modules\\_codecsmodule");

namespace {

// The tuple (v, n) of a per-codec function; v's own reference is dropped. Null passes through.
OvObject *codec_tuple(OvObject *v, Ov_ssize_t n)
{
    // A codec's failure arrives here as null with its exception set, so callers can pass the
    // result of a codec straight in.
    if (v == nullptr)
        return nullptr;
    // The format unit O takes a reference of its own, so the one received is dropped whether or
    // not the tuple could be built.
    OvObject *t = Ov_BuildValue("On", v, n);
    Ov_DECREF(v);
    return t;
}

// Runs an encoder over the input coerced to unicode: (result, units of the input).
template <typename Codec>
OvObject *encode_input(OvObject *input, Codec codec)
{
    // This reference keeps the characters alive while the codec reads them; an input that cannot
    // be turned into unicode fails here.
    OvObject *u = OvUnicodeUCS2_FromObject(input);
    if (u == nullptr)
        return nullptr;
    Ov_ssize_t n = OvUnicode_GET_SIZE(u);
    // The count is in UCS-2 units of the coerced text, not in bytes written: encoding the single
    // unit U+20AC as UTF-8 gives three bytes and the count 1.
    OvObject *r = codec_tuple(codec(OvUnicode_AS_UNICODE(u), n), n);
    Ov_DECREF(u);
    return r;
}

// Runs a decoder over a buffer view, which is released as soon as the codec returns; the
// codec may lower the count of bytes used, which starts as the whole view.
template <typename Codec>
OvObject *decode_view(Ov_buffer *view, Codec codec)
{
    // For example, take the UTF-8 bytes 61 E2 82 without final: the last two begin a three-byte
    // character, so the codec lowers the count from 3 to 1 and the caller can present them again
    // with the next chunk.
    Ov_ssize_t consumed = view->len;
    OvObject *v = codec((const char *)view->buf, view->len, &consumed);
    // Comes before the null check in codec_tuple, so a failed decode gives the buffer back too.
    OvBuffer_Release(view);
    return codec_tuple(v, consumed);
}

// The bytes of a non-unicode argument through the old buffer interface: its single read
// segment. False with TypeError.
bool read_segment(OvObject *obj, const char **data, Ov_ssize_t *size)
{
    // The tests cover types without a buffer table as well as tables that leave a needed slot
    // empty, since calling an empty slot would crash.
    OvBufferProcs *pb = Ov_TYPE(obj)->tp_as_buffer;
    if (pb == nullptr || pb->bf_getreadbuffer == nullptr || pb->bf_getsegcount == nullptr) {
        OvErr_SetString(OvExc_TypeError, "expected a readable buffer object");
        return false;
    }
    // The data is read as one run from segment 0, so an object split into several segments is
    // refused instead of being cut short.
    if (pb->bf_getsegcount(obj, nullptr) != 1) {
        OvErr_SetString(OvExc_TypeError, "expected a single-segment buffer object");
        return false;
    }
    void *ptr;
    // The answer is the length, or negative with an exception set. The pointer refers to memory of
    // obj, so obj has to stay alive while the bytes are read; the outputs are written only on
    // success.
    Ov_ssize_t n = pb->bf_getreadbuffer(obj, 0, &ptr);
    if (n < 0)
        return false;
    *data = (const char *)ptr;
    *size = n;
    return true;
}

// A mapping argument: None or missing means Latin-1 (null).
inline OvObject *mapping_or_null(OvObject *mapping) { return mapping == Ov_None ? nullptr : mapping; }

// ---- The registries -------------------------------------------------------------------------

OvObject *codecs_register(OvObject *, OvObject *search)
{
    // search arrives bare and not in a tuple, because the method table lists this function with
    // METH_O.
    if (OvCodec_Register(search) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *codecs_lookup(OvObject *, OvObject *args)
{
    const char *encoding;
    if (!OvArg_ParseTuple(args, "s:lookup", &encoding))
        return nullptr;
    return _OvCodec_Lookup(encoding);
}

OvObject *codecs_encode(OvObject *, OvObject *args)
{
    OvObject *v;
    const char *encoding = nullptr, *errors = nullptr;
    if (!OvArg_ParseTuple(args, "O|ss:encode", &v, &encoding, &errors))
        return nullptr;
    // Without an encoding the interpreter's default is used. A missing errors stays null and is
    // passed on as such, which tells the codec that no scheme was named.
    return OvCodec_Encode(v, encoding ? encoding : OvUnicodeUCS2_GetDefaultEncoding(), errors);
}

OvObject *codecs_decode(OvObject *, OvObject *args)
{
    OvObject *v;
    const char *encoding = nullptr, *errors = nullptr;
    if (!OvArg_ParseTuple(args, "O|ss:decode", &v, &encoding, &errors))
        return nullptr;
    // The same defaults as in codecs_encode. The input is parsed with O, which accepts an object
    // of any type, so whether it can be decoded is up to the codec.
    return OvCodec_Decode(v, encoding ? encoding : OvUnicodeUCS2_GetDefaultEncoding(), errors);
}

OvObject *codecs_register_error(OvObject *, OvObject *args)
{
    const char *name;
    OvObject *handler;
    if (!OvArg_ParseTuple(args, "sO:register_error", &name, &handler))
        return nullptr;
    // The parser accepts any object as handler, so refusing an unsuitable one is left to the
    // registry, and its failure is passed on.
    if (OvCodec_RegisterError(name, handler) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *codecs_lookup_error(OvObject *, OvObject *args)
{
    const char *name;
    if (!OvArg_ParseTuple(args, "s:lookup_error", &name))
        return nullptr;
    return OvCodec_LookupError(name);
}

// ---- Byte strings ---------------------------------------------------------------------------

OvObject *escape_encode(OvObject *, OvObject *args)
{
    OvObject *str;
    const char *errors = nullptr;
    if (!OvArg_ParseTuple(args, "S|z:escape_encode", &str, &errors))
        return nullptr;
    // The repr already escapes quotes, backslashes and unprintable bytes, so its text is reused.
    // One newline byte has a repr of four characters, two of them quotes; dropping those leaves
    // the two characters \n, while the count reported below is 1, the size of the original string.
    OvObject *repr = OvString_Repr(str, 0);
    if (repr == nullptr)
        return nullptr;
    // The text between the quotes.
    OvObject *v = OvString_FromStringAndSize(OvString_AS_STRING(repr) + 1, OvString_GET_SIZE(repr) - 2);
    Ov_DECREF(repr);
    return codec_tuple(v, OvString_GET_SIZE(str));
}

OvObject *escape_decode(OvObject *, OvObject *args)
{
    const char *data;
    Ov_ssize_t size;
    const char *errors = nullptr;
    // The SizeT parser writes an Ov_ssize_t for s#, which is the type of size. data points into
    // the argument, so there is nothing to release afterwards.
    if (!_OvArg_ParseTuple_SizeT(args, "s#|z:escape_decode", &data, &size, &errors))
        return nullptr;
    // The whole input counts as used; errors tells the decoder how to treat a malformed escape.
    return codec_tuple(OvString_DecodeEscape(data, size, errors, 0, nullptr), size);
}

// A copy of the argument's bytes: (str, length).
OvObject *copy_bytes(OvObject *args, const char *format)
{
    const char *data;
    Ov_ssize_t size;
    const char *errors = nullptr;
    // errors is parsed so that the call has the usual codec signature, but a plain copy cannot
    // meet an encoding error and the value goes unused.
    if (!_OvArg_ParseTuple_SizeT(args, format, &data, &size, &errors))
        return nullptr;
    return codec_tuple(OvString_FromStringAndSize(data, size), size);
}

OvObject *readbuffer_encode(OvObject *, OvObject *args)
{
    // s# takes strings and other objects that offer a read buffer.
    return copy_bytes(args, "s#|z:readbuffer_encode");
}

OvObject *charbuffer_encode(OvObject *, OvObject *args)
{
    // t# asks for a character buffer, so an object that offers raw bytes alone is refused, unlike
    // in readbuffer_encode.
    return copy_bytes(args, "t#|z:charbuffer_encode");
}

// ---- The unicode codecs ---------------------------------------------------------------------

// name(input[, errors]) -> (str, units), with `call` written over s, n and errors.
#define ENCODER(name, call)                                                                  \
    OvObject *name(OvObject *, OvObject *args)                                               \
    {                                                                                        \
        OvObject *input;                                                                     \
        const char *errors = nullptr;                                                        \
        if (!OvArg_ParseTuple(args, "O|z:" #name, &input, &errors))                          \
            return nullptr;                                                                  \
        return encode_input(input, [errors](const Ov_UCS2 *s, Ov_ssize_t n) {               \
            (void)errors;                                                                    \
            return call;                                                                     \
        });                                                                                  \
    }

// name(data[, errors]) -> (unicode, length of the input).
#define DECODER(name, call)                                                                  \
    OvObject *name(OvObject *, OvObject *args)                                               \
    {                                                                                        \
        Ov_buffer view;                                                                      \
        const char *errors = nullptr;                                                        \
        if (!OvArg_ParseTuple(args, "s*|z:" #name, &view, &errors))                          \
            return nullptr;                                                                  \
        return decode_view(&view, [errors](const char *s, Ov_ssize_t n, Ov_ssize_t *) {      \
            return call;                                                                     \
        });                                                                                  \
    }

// name(data[, errors[, final]]) -> (unicode, bytes used): an incomplete end is left
// unconsumed unless final is true; `call` is written over s, n, errors and consumed.
#define STATEFUL_DECODER(name, call)                                                         \
    OvObject *name(OvObject *, OvObject *args)                                               \
    {                                                                                        \
        Ov_buffer view;                                                                      \
        const char *errors = nullptr;                                                        \
        int final = 0;                                                                       \
        if (!OvArg_ParseTuple(args, "s*|zi:" #name, &view, &errors, &final))                 \
            return nullptr;                                                                  \
        return decode_view(&view, [errors, final](const char *s, Ov_ssize_t n,               \
                                                  Ov_ssize_t *count) {                       \
            Ov_ssize_t *consumed = final ? nullptr : count;                                  \
            return call;                                                                     \
        });                                                                                  \
    }

// name(data[, errors[, final]]) with the byte order `order`, which the caller does not see.
#define ORDERED_DECODER(name, decode, order)                                                 \
    STATEFUL_DECODER(name, ([&]() {                                                          \
                         int byteorder = order;                                              \
                         return decode(s, n, errors, &byteorder, consumed);                  \
                     }()))

// Each line makes one module function, and #name in the macros also puts that name into argument
// errors. The -1, 0 and 1 are byte orders; for a decoder 0 lets a byte order mark decide.
// ORDERED_DECODER wraps its call in a lambda because the decoder needs the address of a variable.
// That variable is new on each call, so an order found in one chunk is forgotten before the next;
// utf_16_ex_decode and utf_32_ex_decode hand it back instead.
ENCODER(utf_8_encode, OvUnicodeUCS2_EncodeUTF8(s, n, errors))
STATEFUL_DECODER(utf_8_decode, OvUnicodeUCS2_DecodeUTF8Stateful(s, n, errors, consumed))
ENCODER(utf_7_encode, OvUnicode_EncodeUTF7(s, n, 0, 0, errors))
STATEFUL_DECODER(utf_7_decode, OvUnicode_DecodeUTF7Stateful(s, n, errors, consumed))
ENCODER(utf_16_le_encode, OvUnicodeUCS2_EncodeUTF16(s, n, errors, -1))
ENCODER(utf_16_be_encode, OvUnicodeUCS2_EncodeUTF16(s, n, errors, 1))
ORDERED_DECODER(utf_16_decode, OvUnicodeUCS2_DecodeUTF16Stateful, 0)
ORDERED_DECODER(utf_16_le_decode, OvUnicodeUCS2_DecodeUTF16Stateful, -1)
ORDERED_DECODER(utf_16_be_decode, OvUnicodeUCS2_DecodeUTF16Stateful, 1)
ENCODER(utf_32_le_encode, OvUnicodeUCS2_EncodeUTF32(s, n, errors, -1))
ENCODER(utf_32_be_encode, OvUnicodeUCS2_EncodeUTF32(s, n, errors, 1))
ORDERED_DECODER(utf_32_decode, OvUnicodeUCS2_DecodeUTF32Stateful, 0)
ORDERED_DECODER(utf_32_le_decode, OvUnicodeUCS2_DecodeUTF32Stateful, -1)
ORDERED_DECODER(utf_32_be_decode, OvUnicodeUCS2_DecodeUTF32Stateful, 1)
ENCODER(unicode_escape_encode, _OvUnicode_EscapeString(s, n, 0))
DECODER(unicode_escape_decode, OvUnicodeUCS2_DecodeUnicodeEscape(s, n, errors))
ENCODER(raw_unicode_escape_encode, OvUnicodeUCS2_EncodeRawUnicodeEscape(s, n))
DECODER(raw_unicode_escape_decode, OvUnicodeUCS2_DecodeRawUnicodeEscape(s, n, errors))
ENCODER(latin_1_encode, _OvUnicode_EncodeLatin1OrASCII(s, n, errors, 256))
DECODER(latin_1_decode, OvUnicodeUCS2_DecodeLatin1(s, n, errors))
ENCODER(ascii_encode, _OvUnicode_EncodeLatin1OrASCII(s, n, errors, 128))
DECODER(ascii_decode, OvUnicodeUCS2_DecodeASCII(s, n, errors))
ENCODER(mbcs_encode, OvUnicode_EncodeMBCS(s, n, errors))
STATEFUL_DECODER(mbcs_decode, OvUnicode_DecodeMBCSStateful(s, n, errors, consumed))

#undef ORDERED_DECODER
#undef STATEFUL_DECODER
#undef DECODER
#undef ENCODER

// utf_16_encode and utf_32_encode take the byte order: 0 writes the mark and then
// little-endian, 1 big-endian, anything else little-endian without a mark.
template <OvObject *(*Encode)(const Ov_UCS2 *, Ov_ssize_t, const char *, int)>
OvObject *encode_ordered(OvObject *args, const char *format)
{
    OvObject *input;
    const char *errors = nullptr;
    int byteorder = 0;
    // byteorder stays 0 when it is left out, so the plain call writes a mark: one unit encoded as
    // UTF-16 then gives four bytes, the first two being the mark.
    if (!OvArg_ParseTuple(args, format, &input, &errors, &byteorder))
        return nullptr;
    // errors points into the arguments and byteorder is copied, so the lambda is valid just for
    // the duration of this call, which is all that encode_input needs.
    return encode_input(input, [errors, byteorder](const Ov_UCS2 *s, Ov_ssize_t n) {
        return Encode(s, n, errors, byteorder);
    });
}

OvObject *utf_16_encode(OvObject *, OvObject *args)
{
    return encode_ordered<OvUnicodeUCS2_EncodeUTF16>(args, "O|zi:utf_16_encode");
}

OvObject *utf_32_encode(OvObject *, OvObject *args)
{
    return encode_ordered<OvUnicodeUCS2_EncodeUTF32>(args, "O|zi:utf_32_encode");
}

// utf_16_ex_decode and utf_32_ex_decode: (unicode, bytes used, byte order after decoding).
template <OvObject *(*Decode)(const char *, Ov_ssize_t, const char *, int *, Ov_ssize_t *)>
OvObject *decode_ex(OvObject *args, const char *format)
{
    Ov_buffer view;
    const char *errors = nullptr;
    int byteorder = 0, final = 0;
    if (!OvArg_ParseTuple(args, format, &view, &errors, &byteorder, &final))
        return nullptr;
    // Starts at the full length, and that is what gets reported when final is true, as the decoder
    // then receives a null pointer and has nowhere to write a count.
    Ov_ssize_t consumed = view.len;
    // byteorder goes in as the caller's order and comes out as the decoder left it. A caller
    // reading in chunks can start with 0, let the mark in the first chunk set the order, and pass
    // the returned value along with the next chunk.
    OvObject *v = Decode((const char *)view.buf, view.len, errors, &byteorder,
                         final ? nullptr : &consumed);
    // Released ahead of the null check, so that the failure path returns the buffer as well.
    OvBuffer_Release(&view);
    if (v == nullptr)
        return nullptr;
    OvObject *t = Ov_BuildValue("Oni", v, consumed, byteorder);
    Ov_DECREF(v);
    return t;
}

OvObject *utf_16_ex_decode(OvObject *, OvObject *args)
{
    return decode_ex<OvUnicodeUCS2_DecodeUTF16Stateful>(args, "s*|zii:utf_16_ex_decode");
}

OvObject *utf_32_ex_decode(OvObject *, OvObject *args)
{
    return decode_ex<OvUnicodeUCS2_DecodeUTF32Stateful>(args, "s*|zii:utf_32_ex_decode");
}

OvObject *unicode_internal_encode(OvObject *, OvObject *args)
{
    OvObject *obj;
    const char *errors = nullptr;
    if (!OvArg_ParseTuple(args, "O|z:unicode_internal_encode", &obj, &errors))
        return nullptr;
    // Unicode is written out unit by unit here; an object of another type is copied as raw bytes
    // further down.
    if (OvUnicode_Check(obj)) {
        Ov_ssize_t n = OvUnicode_GET_SIZE(obj);
        // The size in bytes, 2 * n, has to fit in Ov_ssize_t, or the allocation below would be
        // asked for an overflowed length.
        if (n > OV_SSIZE_T_MAX / 2)
            return OvErr_NoMemory();
        // A null source leaves the bytes of the new string unset; the loop below fills exactly 2 *
        // n of them before the string is handed out.
        OvObject *v = OvString_FromStringAndSize(nullptr, 2 * n);
        if (v == nullptr)
            return nullptr;
        const Ov_UCS2 *u = OvUnicode_AS_UNICODE(obj);
        unsigned char *p = (unsigned char *)OvString_AS_STRING(v);
        // The low byte goes first whatever the machine's own order is: the unit 0x20AC becomes the
        // bytes AC 20.
        for (Ov_ssize_t i = 0; i < n; i++) {
            *p++ = (unsigned char)u[i];
            *p++ = (unsigned char)(u[i] >> 8);
        }
        // The count is n units, not the 2 * n bytes written, in line with encode_input.
        return codec_tuple(v, n);
    }
    const char *data;
    Ov_ssize_t size;
    if (!read_segment(obj, &data, &size))
        return nullptr;
    // Here the count is in bytes, since the input is a byte buffer and is copied unchanged.
    return codec_tuple(OvString_FromStringAndSize(data, size), size);
}

OvObject *unicode_internal_decode(OvObject *, OvObject *args)
{
    OvObject *obj;
    const char *errors = nullptr;
    if (!OvArg_ParseTuple(args, "O|z:unicode_internal_decode", &obj, &errors))
        return nullptr;
    if (OvUnicode_Check(obj)) {
        // obj is borrowed from the arguments, and codec_tuple drops a reference to what it is
        // given, so one is added first. Text that is already unicode comes back as the same
        // object.
        Ov_INCREF(obj);
        return codec_tuple(obj, OvUnicode_GET_SIZE(obj));
    }
    const char *data;
    Ov_ssize_t size;
    if (!read_segment(obj, &data, &size))
        return nullptr;
    // The bytes are read in place from obj, which the argument tuple keeps alive; the count is
    // their number and not the number of units produced.
    return codec_tuple(_OvUnicode_DecodeInternal(data, size, errors), size);
}

OvObject *charmap_encode(OvObject *, OvObject *args)
{
    OvObject *input, *mapping = nullptr;
    const char *errors = nullptr;
    if (!OvArg_ParseTuple(args, "O|zO:charmap_encode", &input, &errors, &mapping))
        return nullptr;
    // Turns an explicit None into the same null as a missing argument, so the codec has one case
    // to handle.
    mapping = mapping_or_null(mapping);
    // mapping is borrowed and captured as a bare pointer; the argument tuple holds the object
    // while the codec runs.
    return encode_input(input, [errors, mapping](const Ov_UCS2 *s, Ov_ssize_t n) {
        return OvUnicodeUCS2_EncodeCharmap(s, n, mapping, errors);
    });
}

OvObject *charmap_decode(OvObject *, OvObject *args)
{
    Ov_buffer view;
    OvObject *mapping = nullptr;
    const char *errors = nullptr;
    // s* fills the view, and decode_view is what gives it back, so nothing between the two may
    // return early.
    if (!OvArg_ParseTuple(args, "s*|zO:charmap_decode", &view, &errors, &mapping))
        return nullptr;
    mapping = mapping_or_null(mapping);
    // The unnamed third parameter is the count of bytes used. It is left alone, so the full length
    // of the input is reported.
    return decode_view(&view, [errors, mapping](const char *s, Ov_ssize_t n, Ov_ssize_t *) {
        return OvUnicodeUCS2_DecodeCharmap(s, n, mapping, errors);
    });
}

OvObject *charmap_build(OvObject *, OvObject *args)
{
    OvObject *map;
    // U insists on a unicode object and does no coercion. The map built from it can be passed to
    // charmap_encode as its mapping.
    if (!OvArg_ParseTuple(args, "U:charmap_build", &map))
        return nullptr;
    return OvUnicode_BuildEncodingMap(map);
}

const char register_doc[] =
    "register(search_function)\n\nRegister a codec search function. Search functions are "
    "expected to take\none argument, the encoding name in all lower case letters, and return\n"
    "a tuple of functions (encoder, decoder, stream_reader, stream_writer)\n(or a CodecInfo "
    "object).";
const char lookup_doc[] =
    "lookup(encoding) -> CodecInfo\n\nLooks up a codec tuple in the Orvane codec registry and "
    "returns\na CodecInfo object.";
const char encode_doc[] =
    "encode(obj, [encoding[,errors]]) -> object\n\nEncodes obj using the codec registered for "
    "encoding. encoding defaults\nto the default encoding. errors may be given to set a "
    "different error\nhandling scheme. Default is 'strict' meaning that encoding errors raise\n"
    "a ValueError. Other possible values are 'ignore', 'replace' and\n'xmlcharrefreplace' as "
    "well as any other name registered with\ncodecs.register_error that can handle ValueErrors.";
const char decode_doc[] =
    "decode(obj, [encoding[,errors]]) -> object\n\nDecodes obj using the codec registered for "
    "encoding. encoding defaults\nto the default encoding. errors may be given to set a "
    "different error\nhandling scheme. Default is 'strict' meaning that encoding errors raise\n"
    "a ValueError. Other possible values are 'ignore' and 'replace'\nas well as any other name "
    "registered with codecs.register_error that is\nable to handle ValueErrors.";
const char register_error_doc[] =
    "register_error(errors, handler)\n\nRegister the specified error handler under the name\n"
    "errors. handler must be a callable object, that\nwill be called with an exception "
    "instance containing\ninformation about the location of the encoding/decoding\nerror and "
    "must return a (replacement, new position) tuple.";
const char lookup_error_doc[] =
    "lookup_error(errors) -> handler\n\nReturn the error handler for the specified error "
    "handling name\nor raise a LookupError, if no handler exists under this name.";

// Ties the visible name to the function of the same name, so that the two cannot drift apart;
// these entries carry no doc string.
#define CODEC(name) {#name, name, METH_VARARGS, nullptr}

// A row with METH_O gets its argument bare, a row with METH_VARARGS gets a tuple that the function
// parses itself. The two mbcs rows stand for the Windows ANSI code page and need that platform.
// The row of nulls ends the table.
OvMethodDef codecs_methods[] = {
    {"register", codecs_register, METH_O, register_doc},
    {"lookup", codecs_lookup, METH_VARARGS, lookup_doc},
    {"encode", codecs_encode, METH_VARARGS, encode_doc},
    {"decode", codecs_decode, METH_VARARGS, decode_doc},
    CODEC(escape_encode),
    CODEC(escape_decode),
    CODEC(utf_8_encode),
    CODEC(utf_8_decode),
    CODEC(utf_7_encode),
    CODEC(utf_7_decode),
    CODEC(utf_16_encode),
    CODEC(utf_16_le_encode),
    CODEC(utf_16_be_encode),
    CODEC(utf_16_decode),
    CODEC(utf_16_le_decode),
    CODEC(utf_16_be_decode),
    CODEC(utf_16_ex_decode),
    CODEC(utf_32_encode),
    CODEC(utf_32_le_encode),
    CODEC(utf_32_be_encode),
    CODEC(utf_32_decode),
    CODEC(utf_32_le_decode),
    CODEC(utf_32_be_decode),
    CODEC(utf_32_ex_decode),
    CODEC(unicode_escape_encode),
    CODEC(unicode_escape_decode),
    CODEC(unicode_internal_encode),
    CODEC(unicode_internal_decode),
    CODEC(raw_unicode_escape_encode),
    CODEC(raw_unicode_escape_decode),
    CODEC(latin_1_encode),
    CODEC(latin_1_decode),
    CODEC(ascii_encode),
    CODEC(ascii_decode),
    CODEC(charmap_encode),
    CODEC(charmap_decode),
    CODEC(charmap_build),
    CODEC(readbuffer_encode),
    CODEC(charbuffer_encode),
    CODEC(mbcs_encode),
    CODEC(mbcs_decode),
    {"register_error", codecs_register_error, METH_VARARGS, register_error_doc},
    {"lookup_error", codecs_lookup_error, METH_VARARGS, lookup_error_doc},
    {nullptr, nullptr, 0, nullptr},
};

#undef CODEC

}  // namespace

// The module needs nothing beyond its table, so the result goes unused; a failure leaves its
// exception set for the import machinery to find.
extern "C" void init_codecs(void)
{
    Ov_InitModule4_64("_codecs", codecs_methods, nullptr, nullptr, ORVANE_API_VERSION);
}
