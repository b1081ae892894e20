// The codec registry: search functions find codec information by normalised encoding name,
// the cache keeps what they found, and encoders and decoders are called by name. Also the
// error-handler registry and the five built-in handlers.
#include "internal/core.h"
#include "internal/unicodecodecs.h"

// Encoding work starts in _OvCodec_Lookup, which yields a 4-tuple of encoder, decoder, stream
// reader and stream writer; small helpers pick an item, call it and release the tuple. The search
// path, the cache and the error handlers belong to the current interpreter and are created on
// first use. That creation imports a package whose search functions register through this same
// code, so the search path has to exist before the import runs. Error handlers take a Unicode
// error and return a pair of replacement text and end position, or null with an exception set.
OV_SOURCE_FILE("Orvane\\codecs");

namespace {

OvInterpreterState *current_interp() { return OvThreadState_GET()->interp; }

// Creates the registry when it does not exist yet; 0 or -1.
int ensure_registry(OvInterpreterState *interp)
{
    // The search path doubles as the flag for an existing registry. _OvCodec_InitRegistry sets it
    // first, so calls made while the registry is still being filled get 0 here instead of starting
    // the set-up again.
    if (interp->codec_search_path != nullptr)
        return 0;
    return _OvCodec_InitRegistry();
}

// The encoding name with A-Z in lower case and spaces as hyphens, interned.
OvObject *normalize_encoding(const char *encoding)
{
    size_t len = strlen(encoding);
    OvObject *v = OvString_FromStringAndSize(nullptr, (Ov_ssize_t)len);
    if (v == nullptr)
        return nullptr;
    char *p = OvString_AS_STRING(v);
    for (size_t i = 0; i < len; i++) {
        char c = encoding[i];
        // Plain ASCII comparison keeps the key independent of the locale. "Latin 1" becomes
        // "latin-1", while an underscore stays as it is, so "utf_8" and "utf-8" are two separate
        // cache keys.
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        else if (c == ' ')
            c = '-';
        p[i] = c;
    }
    OvString_InternInPlace(&v);
    return v;
}

// Imports the package "encodings", whose search functions register themselves, under the
// import lock. An interpreter whose import system is not set up yet (no module table, no
// sys.meta_path) has nothing to import from: the package counts as missing.
OvObject *import_encodings()
{
    if (current_interp()->modules == nullptr || OvSys_GetObject("meta_path") == nullptr) {
        OvErr_SetString(OvExc_ImportError, "No module named encodings");
        return nullptr;
    }
    _OvImport_AcquireLock();
    OvObject *mod = OvImport_ImportModuleLevel("encodings", nullptr, nullptr, nullptr, 0);
    // The lock is released whether or not the import worked. If the release itself fails, a module
    // already obtained is dropped and the RuntimeError takes the place of an import error;
    // otherwise a null mod goes back with the import's own exception still set.
    if (_OvImport_ReleaseLock() < 0) {
        Ov_XDECREF(mod);
        OvErr_SetString(OvExc_RuntimeError, "not holding the import lock");
        return nullptr;
    }
    return mod;
}

// Item `index` of the codec information for an encoding (new reference).
OvObject *codec_item(const char *encoding, Ov_ssize_t index)
{
    OvObject *codecs = _OvCodec_Lookup(encoding);
    if (codecs == nullptr)
        return nullptr;
    // The index is not checked here: _OvCodec_Lookup stores and returns 4-tuples, so 0 to 3 are
    // valid. The tuple merely lends the item, which therefore needs its own reference before the
    // tuple is released.
    OvObject *v = OvTuple_GET_ITEM(codecs, index);
    Ov_INCREF(v);
    Ov_DECREF(codecs);
    return v;
}

// Calls a stream factory with (stream) or (stream, errors).
OvObject *stream_codec(const char *encoding, Ov_ssize_t index, OvObject *stream,
                       const char *errors)
{
    OvObject *factory = codec_item(encoding, index);
    if (factory == nullptr)
        return nullptr;
    // A null errors is left out of the call instead of being passed as a value, so the factory's
    // own default for that argument applies.
    OvObject *r = errors != nullptr ? OvObject_CallFunction(factory, "Os", stream, errors)
                                    : OvObject_CallFunction(factory, "O", stream);
    Ov_DECREF(factory);
    return r;
}

// Calls the attribute `name` of codec information with () or (errors).
OvObject *incremental_codec(OvObject *codec_info, const char *name, const char *errors)
{
    // A plain 4-tuple has no such attribute, so incremental coding needs a tuple subclass that
    // carries it; without it the attribute error goes to the caller. The codec_info reference
    // stays with the caller.
    OvObject *factory = OvObject_GetAttrString(codec_info, name);
    if (factory == nullptr)
        return nullptr;
    OvObject *r = errors != nullptr ? OvObject_CallFunction(factory, "s", errors)
                                    : OvObject_CallFunction(factory, nullptr);
    Ov_DECREF(factory);
    return r;
}

OvObject *incremental_by_name(const char *encoding, const char *name, const char *errors)
{
    OvObject *codecs = _OvCodec_Lookup(encoding);
    if (codecs == nullptr)
        return nullptr;
    OvObject *r = incremental_codec(codecs, name, errors);
    Ov_DECREF(codecs);
    return r;
}

// Calls an encoder or decoder and returns the first item of its 2-tuple.
OvObject *call_coder(OvObject *coder, OvObject *object, const char *errors, const char *message)
{
    // As with the factories, a null errors gives a one-item argument tuple, and the coder falls
    // back on its own default.
    OvObject *args = errors != nullptr ? Ov_BuildValue("(Os)", object, errors)
                                       : OvTuple_Pack(1, object);
    if (args == nullptr)
        return nullptr;
    OvObject *result = OvObject_Call(coder, args, nullptr);
    Ov_DECREF(args);
    if (result == nullptr)
        return nullptr;
    // The caller's message says whether an encoder or a decoder broke the contract. The second
    // item, the length consumed, has to be present but is not looked at.
    if (!OvTuple_Check(result) || OvTuple_GET_SIZE(result) != 2) {
        OvErr_SetString(OvExc_TypeError, message);
        Ov_DECREF(result);
        return nullptr;
    }
    OvObject *v = OvTuple_GET_ITEM(result, 0);
    Ov_INCREF(v);
    Ov_DECREF(result);
    return v;
}

OvObject *code_with(OvObject *codecs, Ov_ssize_t index, OvObject *object, const char *errors)
{
    // Takes over the reference to codecs. Accepting null lets callers pass a lookup straight in:
    // when it fails, its exception simply travels on. The coder gets its own reference because
    // releasing the tuple could otherwise free it before the call.
    if (codecs == nullptr)
        return nullptr;
    OvObject *coder = OvTuple_GET_ITEM(codecs, index);
    Ov_INCREF(coder);
    Ov_DECREF(codecs);
    OvObject *r = call_coder(coder, object, errors,
                             index == 0 ? "encoder must return a tuple (object,integer)"
                                        : "decoder must return a tuple (object,integer)");
    Ov_DECREF(coder);
    return r;
}

// ---- Error handlers --------------------------------------------------------------------------

enum class ErrorKind { Encode, Decode, Translate, Other };

// The kind of a Unicode error instance; Other with the exception set when the test fails.
ErrorKind error_kind(OvObject *exc)
{
    // The order must match ErrorKind, because the index of the matching class is cast to the enum:
    // a decode error matches at i = 1, which is ErrorKind::Decode. Instances of subclasses match
    // too.
    OvObject *classes[] = {OvExc_UnicodeEncodeError, OvExc_UnicodeDecodeError,
                           OvExc_UnicodeTranslateError};
    for (int i = 0; i < 3; i++) {
        int r = OvObject_IsInstance(exc, classes[i]);
        if (r < 0)
            return ErrorKind::Other;
        if (r > 0)
            return (ErrorKind)i;
    }
    return ErrorKind::Other;
}

// TypeError naming the class of an exception a handler cannot handle; always null.
OvObject *wrong_exception_type(OvObject *exc)
{
    // error_kind also returns Other when the instance test itself failed. That exception is kept
    // here and not overwritten by the TypeError.
    if (OvErr_Occurred())
        return nullptr;
    OvObject *cls = OvObject_GetAttrString(exc, "__class__");
    if (cls == nullptr)
        return nullptr;
    OvObject *name = OvObject_GetAttrString(cls, "__name__");
    Ov_DECREF(cls);
    if (name == nullptr)
        return nullptr;
    OvObject *text = OvObject_Str(name);
    Ov_DECREF(name);
    if (text == nullptr)
        return nullptr;
    OvErr_Format(OvExc_TypeError, "don't know how to handle %.400s in error callback",
                 OvString_AS_STRING(text));
    Ov_DECREF(text);
    return nullptr;
}

// The range and object of an encode or translate error: 0 or -1.
int read_unicode_range(OvObject *exc, ErrorKind kind, Ov_ssize_t *start, Ov_ssize_t *end,
                       OvObject **object)
{
    // Decode errors must not come here: a kind other than Encode is read with the translate
    // accessors.
    bool encode = kind == ErrorKind::Encode;
    if ((encode ? OvUnicodeEncodeError_GetStart(exc, start)
                : OvUnicodeTranslateError_GetStart(exc, start)) < 0)
        return -1;
    if ((encode ? OvUnicodeEncodeError_GetEnd(exc, end)
                : OvUnicodeTranslateError_GetEnd(exc, end)) < 0)
        return -1;
    // The object is fetched last, so the earlier failures have no reference to release. On success
    // the caller owns it; callers that need just the range pass null.
    if (object != nullptr) {
        *object = encode ? OvUnicodeEncodeError_GetObject(exc)
                         : OvUnicodeTranslateError_GetObject(exc);
        if (*object == nullptr)
            return -1;
    }
    return 0;
}

// (replacement, end) with the replacement given as a new reference, which is consumed.
OvObject *handler_result(OvObject *replacement, Ov_ssize_t end)
{
    if (replacement == nullptr)
        return nullptr;
    // The "O" format takes a reference of its own, so the one passed in is dropped whether or not
    // the tuple could be built. The null test above lets callers hand over a freshly created
    // string without checking it first.
    OvObject *r = Ov_BuildValue("(On)", replacement, end);
    Ov_DECREF(replacement);
    return r;
}

// An encode error's start, end and object with end lowered so that the handler's output
// stays representable; returns false with the exception set.
bool read_encode_error(OvObject *exc, Ov_ssize_t *start, Ov_ssize_t *end, OvObject **object,
                       bool keep_pairs)
{
    if (read_unicode_range(exc, ErrorKind::Encode, start, end, object) < 0)
        return false;
    // Replacement text is longer than its input, so a huge range could overflow the length sum. A
    // tenth of the maximum leaves room for ten output units per input unit; the backslash handler
    // needs at most six. The lowered end is what the handler returns, so the result claims no more
    // than was replaced.
    const Ov_ssize_t limit = OV_SSIZE_T_MAX / 10;
    if (*end - *start > limit) {
        *end = *start + limit;
        const Ov_UCS2 *u = OvUnicode_AS_UNICODE(*object);
        // Avoids cutting between the halves of a surrogate pair. With a limit of 4, a range 10 to
        // 20 is cut to end 14; if u[13] is a high surrogate, end becomes 15. This cannot pass the
        // original end, which was beyond the cut.
        if (keep_pairs && u[*end - 1] >= 0xD800 && u[*end - 1] <= 0xDBFF)
            (*end)++;
    }
    return true;
}

// These wrappers give the handlers the two-argument form that METH_O calls: the first argument is
// unused, the second is the exception.
OvObject *strict_errors(OvObject *, OvObject *exc) { return OvCodec_StrictErrors(exc); }
OvObject *ignore_errors(OvObject *, OvObject *exc) { return OvCodec_IgnoreErrors(exc); }
OvObject *replace_errors(OvObject *, OvObject *exc) { return OvCodec_ReplaceErrors(exc); }
OvObject *xmlcharrefreplace_errors(OvObject *, OvObject *exc)
{
    return OvCodec_XMLCharRefReplaceErrors(exc);
}
OvObject *backslashreplace_errors(OvObject *, OvObject *exc)
{
    return OvCodec_BackslashReplaceErrors(exc);
}

struct BuiltinHandler {
    const char *name;
    OvMethodDef def;
};

// The outer name is the key in the error registry, the inner one the name of the function object.
// The function objects are made from pointers to these def members, so the table has static
// lifetime.
BuiltinHandler builtin_handlers[] = {
    {"strict",
     {"strict_errors", strict_errors, METH_O,
      "Implements the 'strict' error handling, which raises a UnicodeError on coding errors."}},
    {"ignore",
     {"ignore_errors", ignore_errors, METH_O,
      "Implements the 'ignore' error handling, which ignores malformed data and continues."}},
    {"replace",
     {"replace_errors", replace_errors, METH_O,
      "Implements the 'replace' error handling, which replaces malformed data with a "
      "replacement marker."}},
    {"xmlcharrefreplace",
     {"xmlcharrefreplace_errors", xmlcharrefreplace_errors, METH_O,
      "Implements the 'xmlcharrefreplace' error handling, which replaces an unencodable "
      "character with the appropriate XML character reference."}},
    {"backslashreplace",
     {"backslashreplace_errors", backslashreplace_errors, METH_O,
      "Implements the 'backslashreplace' error handling, which replaces an unencodable "
      "character with a backslashed escape sequence."}},
};

}  // namespace

extern "C" {

int _OvCodec_InitRegistry(void)
{
    OvInterpreterState *interp = current_interp();
    if (interp->codec_search_path != nullptr)
        return 0;
    // This must come before the handler loop and the import. Both lead back into functions that
    // call ensure_registry, and a search path that is already set stops them from recursing into
    // this function.
    interp->codec_search_path = OvList_New(0);
    interp->codec_search_cache = OvDict_New();
    interp->codec_error_registry = OvDict_New();
    if (interp->codec_error_registry != nullptr) {
        for (BuiltinHandler &h : builtin_handlers) {
            OvObject *func = OvCFunction_New(&h.def, nullptr);
            if (func == nullptr)
                Ov_FatalError("can't initialize codec error registry");
            // Registration takes a reference of its own, so the local one is released straight
            // afterwards. Failures here are fatal, unlike a missing encodings package below.
            int r = OvCodec_RegisterError(h.name, func);
            Ov_DECREF(func);
            if (r < 0)
                Ov_FatalError("can't initialize codec error registry");
        }
    }
    if (interp->codec_search_path == nullptr || interp->codec_search_cache == nullptr ||
        interp->codec_error_registry == nullptr)
        Ov_FatalError("can't initialize codec registry");

    // The import is tried once per interpreter: later calls find the search path set and return 0
    // at the top. An ImportError counts as success with no search functions, while other
    // exceptions are passed on as -1.
    OvObject *mod = import_encodings();
    if (mod == nullptr) {
        if (OvErr_ExceptionMatches(OvExc_ImportError)) {
            // The built-in codecs still work; search functions may be registered later.
            OvErr_Clear();
            return 0;
        }
        return -1;
    }
    Ov_DECREF(mod);
    return 0;
}

int OvCodec_Register(OvObject *search_function)
{
    OvInterpreterState *interp = current_interp();
    // Creating the registry first means that search functions registered by the encodings package
    // come ahead of this one and are asked first.
    if (ensure_registry(interp) < 0)
        return -1;
    if (search_function == nullptr) {
        OvErr_BadArgument();
        return -1;
    }
    if (!OvCallable_Check(search_function)) {
        OvErr_SetString(OvExc_TypeError, "argument must be callable");
        return -1;
    }
    // There is no test for duplicates: a function registered twice is listed twice and asked twice
    // for an unknown name.
    return OvList_Append(interp->codec_search_path, search_function);
}

OvObject *_OvCodec_Lookup(const char *encoding)
{
    if (encoding == nullptr) {
        OvErr_BadArgument();
        return nullptr;
    }
    OvInterpreterState *interp = current_interp();
    if (ensure_registry(interp) < 0)
        return nullptr;
    OvObject *name = normalize_encoding(encoding);
    if (name == nullptr)
        return nullptr;
    // The dictionary lends its value, so a hit needs a new reference before it is returned. Hits
    // skip the search functions altogether, so a function registered later does not change an
    // encoding that is already cached.
    OvObject *result = OvDict_GetItem(interp->codec_search_cache, name);
    if (result != nullptr) {
        Ov_INCREF(result);
        Ov_DECREF(name);
        return result;
    }
    // Search functions receive the normalised name, not the caller's spelling.
    OvObject *args = OvTuple_Pack(1, name);
    if (args == nullptr) {
        Ov_DECREF(name);
        return nullptr;
    }
    Ov_ssize_t n = OvList_GET_SIZE(interp->codec_search_path);
    // An empty search path gets its own message, which sets a missing encodings package apart from
    // an unknown encoding name. The count n serves this test alone.
    if (n == 0) {
        OvErr_SetString(OvExc_LookupError,
                        "no codec search functions registered: can't find encoding");
        goto fail;
    }
    // The list may grow while a search function runs; each round reads it afresh.
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(interp->codec_search_path); i++) {
        OvObject *func = OvList_GET_ITEM(interp->codec_search_path, i);
        // The extra reference keeps the function alive during the call, since code it runs could
        // change the list.
        Ov_INCREF(func);
        result = OvObject_Call(func, args, nullptr);
        Ov_DECREF(func);
        if (result == nullptr)
            goto fail;
        // None means "not mine" and moves on to the next function. Clearing result matters: if the
        // last function also declines, the null left behind is what the test after the loop
        // recognises as not found. An exception, by contrast, ends the search at once.
        if (result == Ov_None) {
            Ov_CLEAR(result);
            continue;
        }
        // Tuple subclasses pass, which is how codec information can carry extra attributes such as
        // incrementalencoder. This check is also what lets the other functions index items 0 to 3
        // unchecked.
        if (!OvTuple_Check(result) || OvTuple_GET_SIZE(result) != 4) {
            OvErr_SetString(OvExc_TypeError, "codec search functions must return 4-tuples");
            Ov_CLEAR(result);
            goto fail;
        }
        break;
    }
    if (result == nullptr) {
        // The message shows the name as the caller wrote it. Nothing is cached for a failure, so a
        // search function registered later can still supply this encoding.
        OvErr_Format(OvExc_LookupError, "unknown encoding: %s", encoding);
        goto fail;
    }
    // Only successes are cached; a failure to store costs a later search, nothing more.
    if (OvDict_SetItem(interp->codec_search_cache, name, result) < 0)
        OvErr_Clear();
    Ov_DECREF(args);
    Ov_DECREF(name);
    return result;
fail:
    Ov_DECREF(args);
    Ov_DECREF(name);
    return nullptr;
}

OvObject *_OvCodec_LookupTextEncoding(const char *encoding, const char *alternate_command)
{
    OvObject *codec = _OvCodec_Lookup(encoding);
    if (codec == nullptr)
        return nullptr;
    // The check matters just for the warning, so it is skipped when the flag is off. An exact
    // tuple cannot carry _is_text_encoding and is accepted as it is.
    if (!Ov_Ov3kWarningFlag || OvTuple_CheckExact(codec))
        return codec;
    OvObject *attr = OvObject_GetAttrString(codec, "_is_text_encoding");
    if (attr == nullptr) {
        if (!OvErr_ExceptionMatches(OvExc_AttributeError)) {
            Ov_DECREF(codec);
            return nullptr;
        }
        // A missing attribute counts as a text encoding; other errors from the attribute access
        // are passed on above.
        OvErr_Clear();
        return codec;
    }
    int is_text = OvObject_IsTrue(attr);
    Ov_DECREF(attr);
    if (is_text < 0) {
        Ov_DECREF(codec);
        return nullptr;
    }
    if (is_text)
        return codec;
    char message[512];
    // Cutting the name at 400 characters leaves 112 bytes for the fixed text and the alternate
    // command, so a long encoding name does not push the advice out of the buffer.
    OvOS_snprintf(message, sizeof message,
                  "'%.400s' is not a text encoding; use %s to handle arbitrary codecs", encoding,
                  alternate_command);
    // A negative result means the warning was turned into an exception, and the lookup then fails.
    // Otherwise the codec is still returned: a non-text encoding is reported, not refused.
    if (OvErr_WarnEx(OvExc_DeprecationWarning, message, 1) < 0) {
        Ov_DECREF(codec);
        return nullptr;
    }
    return codec;
}

OvObject *OvCodec_Encoder(const char *encoding) { return codec_item(encoding, 0); }
OvObject *OvCodec_Decoder(const char *encoding) { return codec_item(encoding, 1); }

OvObject *OvCodec_StreamReader(const char *encoding, OvObject *stream, const char *errors)
{
    return stream_codec(encoding, 2, stream, errors);
}

OvObject *OvCodec_StreamWriter(const char *encoding, OvObject *stream, const char *errors)
{
    return stream_codec(encoding, 3, stream, errors);
}

OvObject *OvCodec_IncrementalEncoder(const char *encoding, const char *errors)
{
    return incremental_by_name(encoding, "incrementalencoder", errors);
}

OvObject *OvCodec_IncrementalDecoder(const char *encoding, const char *errors)
{
    return incremental_by_name(encoding, "incrementaldecoder", errors);
}

OvObject *_OvCodecInfo_GetIncrementalEncoder(OvObject *codec_info, const char *errors)
{
    return incremental_codec(codec_info, "incrementalencoder", errors);
}

OvObject *_OvCodecInfo_GetIncrementalDecoder(OvObject *codec_info, const char *errors)
{
    return incremental_codec(codec_info, "incrementaldecoder", errors);
}

OvObject *OvCodec_Encode(OvObject *object, const char *encoding, const char *errors)
{
    return code_with(_OvCodec_Lookup(encoding), 0, object, errors);
}

OvObject *OvCodec_Decode(OvObject *object, const char *encoding, const char *errors)
{
    return code_with(_OvCodec_Lookup(encoding), 1, object, errors);
}

// Differs from OvCodec_Encode just in the lookup, which may warn about a non-text encoding; the
// coding step is the same.
OvObject *_OvCodec_EncodeText(OvObject *object, const char *encoding, const char *errors)
{
    return code_with(_OvCodec_LookupTextEncoding(encoding, "codecs.encode()"), 0, object, errors);
}

OvObject *_OvCodec_DecodeText(OvObject *object, const char *encoding, const char *errors)
{
    return code_with(_OvCodec_LookupTextEncoding(encoding, "codecs.decode()"), 1, object, errors);
}

int OvCodec_RegisterError(const char *name, OvObject *error)
{
    OvInterpreterState *interp = current_interp();
    if (ensure_registry(interp) < 0)
        return -1;
    if (error == nullptr || !OvCallable_Check(error)) {
        OvErr_SetString(OvExc_TypeError, "handler must be callable");
        return -1;
    }
    // Registering an existing name replaces its handler, built-in ones included, since those are
    // entered when the registry is created.
    return OvDict_SetItemString(interp->codec_error_registry, name, error);
}

OvObject *OvCodec_LookupError(const char *name)
{
    OvInterpreterState *interp = current_interp();
    if (ensure_registry(interp) < 0)
        return nullptr;
    if (name == nullptr)
        name = "strict";
    OvObject *handler = OvDict_GetItemString(interp->codec_error_registry, name);
    if (handler == nullptr) {
        // The dictionary lends the handler too, hence the new reference on success. The name is
        // cut at 400 characters in the message.
        OvErr_Format(OvExc_LookupError, "unknown error handler name '%.400s'", name);
        return nullptr;
    }
    Ov_INCREF(handler);
    return handler;
}

OvObject *OvCodec_StrictErrors(OvObject *exc)
{
    OvObject *cls;
    // Instances of old-style classes keep their class in in_class, because their type is the
    // shared instance type. Other objects must derive from the base exception class, or a
    // TypeError is raised instead.
    if (OvInstance_Check(exc)) {
        cls = ((OvInstanceObject *)exc)->in_class;
    } else if (OvType_HasFeature(Ov_TYPE(exc), Ov_TPFLAGS_BASE_EXC_SUBCLASS)) {
        cls = (OvObject *)Ov_TYPE(exc);
    } else {
        OvErr_SetString(OvExc_TypeError, "codec must pass exception instance");
        return nullptr;
    }
    // OvErr_Restore takes over the references it is given, while exc belongs to the caller, so
    // both need one of their own. The null returned afterwards signals the raised exception.
    Ov_INCREF(cls);
    Ov_INCREF(exc);
    OvErr_Restore(cls, exc, nullptr);
    return nullptr;
}

OvObject *OvCodec_IgnoreErrors(OvObject *exc)
{
    Ov_ssize_t end;
    int r;
    switch (error_kind(exc)) {
    case ErrorKind::Encode:
        r = OvUnicodeEncodeError_GetEnd(exc, &end);
        break;
    case ErrorKind::Decode:
        r = OvUnicodeDecodeError_GetEnd(exc, &end);
        break;
    case ErrorKind::Translate:
        r = OvUnicodeTranslateError_GetEnd(exc, &end);
        break;
    default:
        return wrong_exception_type(exc);
    }
    if (r < 0)
        return nullptr;
    // An empty replacement paired with the end of the bad range drops that range: for an error
    // covering 3 to 5 the result is an empty string and 5.
    return handler_result(OvUnicodeUCS2_FromUnicode(nullptr, 0), end);
}

OvObject *OvCodec_ReplaceErrors(OvObject *exc)
{
    Ov_ssize_t start, end;
    ErrorKind kind = error_kind(exc);
    if (kind == ErrorKind::Decode) {
        if (OvUnicodeDecodeError_GetEnd(exc, &end) < 0)
            return nullptr;
        // Undecodable bytes give a single U+FFFD however long the range is, so neither its start
        // nor its length is needed.
        const Ov_UCS2 mark = 0xFFFD;
        return handler_result(OvUnicodeUCS2_FromUnicode(&mark, 1), end);
    }
    if (kind == ErrorKind::Other)
        return wrong_exception_type(exc);
    if (read_unicode_range(exc, kind, &start, &end, nullptr) < 0)
        return nullptr;
    // An empty or reversed range gives an empty replacement instead of a negative length. An
    // encode error from 2 to 5 gives three question marks and the position 5. Output is no longer
    // than the input here, so the range needs no cap.
    Ov_ssize_t n = end > start ? end - start : 0;
    OvObject *res = _OvUnicode_New(n);
    if (res == nullptr)
        return nullptr;
    // Encoding needs a mark that narrow character sets can represent, hence the question mark; a
    // translation result stays Unicode and can hold U+FFFD.
    Ov_UCS2 fill = kind == ErrorKind::Encode ? (Ov_UCS2)'?' : (Ov_UCS2)0xFFFD;
    Ov_UCS2 *p = OvUnicode_AS_UNICODE(res);
    for (Ov_ssize_t i = 0; i < n; i++)
        p[i] = fill;
    return handler_result(res, end);
}

OvObject *OvCodec_XMLCharRefReplaceErrors(OvObject *exc)
{
    if (error_kind(exc) != ErrorKind::Encode)
        return wrong_exception_type(exc);
    Ov_ssize_t start, end;
    OvObject *object;
    // Pairs are kept whole because the loops below read code points, and a pair cut at the end
    // would come out as a lone surrogate.
    if (!read_encode_error(exc, &start, &end, &object, true))
        return nullptr;
    const Ov_UCS2 *u = OvUnicode_AS_UNICODE(object);
    // First the length, then the references.
    Ov_ssize_t len = 0;
    // The index is passed by address so that reading a surrogate pair can move it past the second
    // half. Both loops must walk the range in the same way, or the text written would not match
    // the length allocated.
    for (Ov_ssize_t i = start; i < end; i++)
        len += _OvUnicode_CharRefLength(_OvUnicode_CodePointAt(u, &i, end));
    OvObject *res = _OvUnicode_New(len);
    if (res == nullptr) {
        Ov_DECREF(object);
        return nullptr;
    }
    Ov_UCS2 *out = OvUnicode_AS_UNICODE(res);
    for (Ov_ssize_t i = start; i < end; i++)
        out = _OvUnicode_WriteCharRef(out, _OvUnicode_CodePointAt(u, &i, end));
    Ov_DECREF(object);
    return handler_result(res, end);
}

OvObject *OvCodec_BackslashReplaceErrors(OvObject *exc)
{
    if (error_kind(exc) != ErrorKind::Encode)
        return wrong_exception_type(exc);
    Ov_ssize_t start, end;
    OvObject *object;
    if (!read_encode_error(exc, &start, &end, &object, false))
        return nullptr;
    const Ov_UCS2 *u = OvUnicode_AS_UNICODE(object);
    Ov_ssize_t len = 0;
    for (Ov_ssize_t i = start; i < end; i++)
        len += u[i] < 0x100 ? 4 : 6;
    OvObject *res = _OvUnicode_New(len);
    if (res == nullptr) {
        Ov_DECREF(object);
        return nullptr;
    }
    static const char hexdigits[] = "0123456789abcdef";
    Ov_UCS2 *out = OvUnicode_AS_UNICODE(res);
    for (Ov_ssize_t i = start; i < end; i++) {
        // The upper two hex digits are written just for the long form; the lower two are shared.
        // For 20AC the shifts by 12, 8, 4 and 0 pick 2, 0, a and c.
        Ov_UCS2 c = u[i];
        *out++ = '\\';
        if (c < 0x100) {
            *out++ = 'x';
        } else {
            *out++ = 'u';
            *out++ = (Ov_UCS2)hexdigits[(c >> 12) & 0xF];
            *out++ = (Ov_UCS2)hexdigits[(c >> 8) & 0xF];
        }
        *out++ = (Ov_UCS2)hexdigits[(c >> 4) & 0xF];
        *out++ = (Ov_UCS2)hexdigits[c & 0xF];
    }
    Ov_DECREF(object);
    return handler_result(res, end);
}

}  // extern "C"
