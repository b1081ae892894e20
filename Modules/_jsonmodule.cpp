// The _json module: the fast core of a JSON decoder and encoder written in the language.
// The scanner decodes one value of a document from an index; every syntax error is worded
// by json.decoder.errmsg. The encoder turns a value into a list of text chunks.
//
// Decoding is written once as templates over the two document kinds: str documents, read as
// bytes and decoded chunk by chunk with the scanner's encoding, and unicode documents, read
// as 16-bit code units.
#include "internal/core.h"
#include "internal/modinit.h"

#include <cmath>
#include <cstring>

// Turns JSON text into language objects and objects back into JSON text, through two callable
// types and two functions that init_json puts in the module. Decoding descends recursively:
// scan_once picks a parser by the first unit, parse_object and parse_array call back into it, and
// the index after a finished value goes back through an out parameter. Encoding descends from
// encode_value in the same way, appending chunks to one list, while markers holds the containers
// still open. Constant strings and errmsg sit in file-wide slots filled on first use. Failures
// travel as a null or -1 result with an exception set.
OV_SOURCE_FILE("Modules\\_jsonmodule");

namespace {

// ---- Shared helpers ----

// json.decoder.errmsg, imported on the first decoding error and kept.
OvObject *errmsg_fn = nullptr;

// Raises ValueError with what errmsg(msg, doc, pos) returns; the error of the import or the
// call instead when either fails.
void raise_errmsg(const char *msg, OvObject *doc, Ov_ssize_t pos)
{
    // The slot stays null when the import or the lookup fails, so the next decoding error tries
    // again.
    if (errmsg_fn == nullptr) {
        OvObject *decoder = OvImport_ImportModule("json.decoder");
        if (decoder == nullptr)
            return;
        errmsg_fn = OvObject_GetAttrString(decoder, "errmsg");
        Ov_DECREF(decoder);
        if (errmsg_fn == nullptr)
            return;
    }
    // errmsg gets the whole document and the index, which lets it word the place of the error
    // itself. If the call fails, its own exception is already set and nothing more is raised here.
    OvObject *value = OvObject_CallFunction(errmsg_fn, "(sOn)", msg, doc, pos);
    if (value != nullptr) {
        OvErr_SetObject(OvExc_ValueError, value);
        Ov_DECREF(value);
    }
}

// An interned str made on first use and kept; null with MemoryError when it cannot be made.
OvObject *cached_str(OvObject **slot, const char *text)
{
    // A failed attempt leaves the slot null, so a later call tries again. The slot owns the
    // reference; callers get a borrowed one and must add their own before giving it away.
    if (*slot == nullptr)
        *slot = OvString_InternFromString(text);
    return *slot;
}

// The O& converter of indexes.
int ssize_converter(OvObject *o, void *p)
{
    // -1 is both a legal index and the error result, so only the pending exception tells them
    // apart. A negative index passes here and is refused later by scan_once or scan_string.
    Ov_ssize_t v = OvInt_AsSsize_t(o);
    if (v == -1 && OvErr_Occurred())
        return 0;
    *(Ov_ssize_t *)p = v;
    // The O& protocol: 1 means converted, 0 means failed with an exception set.
    return 1;
}

// Sets TypeError and returns null, so an entry point can return this call directly. The type name
// is cut at 80 characters.
OvObject *not_a_string(OvObject *o)
{
    OvErr_Format(OvExc_TypeError, "first argument must be a string, not %.80s",
                 Ov_TYPE(o)->tp_name);
    return nullptr;
}

// The object fields of the scanner and encoder records, for the collector's slots and the
// deallocation, which treat them all alike.
template <class T>
struct ObjectFields;

// Walks the record through the member pointers in ObjectFields, so one body serves both record
// types. A field left out of that list would be hidden from the collector.
template <class T>
int fields_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    for (OvObject *T::*field : ObjectFields<T>::list)
        Ov_VISIT(((T *)op)->*field);
    return 0;
}

// Also used by the deallocation, so a field in the list is released in the same way whether a
// cycle is broken or the last reference goes.
template <class T>
int fields_clear(OvObject *op)
{
    // Ov_CLEAR sets the field to null before dropping the reference, so code that runs during the
    // release can't reach a dead object through the record.
    for (OvObject *T::*field : ObjectFields<T>::list)
        Ov_CLEAR(((T *)op)->*field);
    return 0;
}

// Serves as tp_dealloc of both types.
template <class T>
void fields_dealloc(OvObject *op)
{
    // Untracking comes first, so that a collection started by one of the releases below doesn't
    // traverse a half-cleared record.
    OvObject_GC_UnTrack(op);
    fields_clear<T>(op);
    // Freed through the object's own type rather than a fixed function, because both types allow
    // subclasses.
    Ov_TYPE(op)->tp_free(op);
}

// ---- Document kinds ----

struct BytesKind {
    // Unsigned, so bytes from 0x80 up compare as large values; as a signed char they would pass
    // the c < 0x20 test and be taken for control characters.
    typedef unsigned char Unit;
    static constexpr bool unicode = false;
    // The two kinds word the same syntax errors differently, so the texts are part of the kind and
    // the templates stay free of branches on it.
    static constexpr const char *property_name = "Expecting property name";
    static constexpr const char *colon = "Expecting : delimiter";
    static constexpr const char *comma = "Expecting , delimiter";
    static constexpr const char *object_guard = " while decoding a JSON object from a byte string";
    static constexpr const char *array_guard = " while decoding a JSON array from a byte string";
    static const Unit *units(OvObject *doc) { return (const Unit *)OvString_AS_STRING(doc); }
    static Ov_ssize_t length(OvObject *doc) { return OvString_GET_SIZE(doc); }
};

// The 16-bit counterpart of BytesKind. Both must offer the same names, since the templates use
// them without knowing the kind.
struct UnicodeKind {
    typedef Ov_UCS2 Unit;
    static constexpr bool unicode = true;
    static constexpr const char *property_name =
        "Expecting property name enclosed in double quotes";
    static constexpr const char *colon = "Expecting ':' delimiter";
    static constexpr const char *comma = "Expecting ',' delimiter";
    static constexpr const char *object_guard =
        " while decoding a JSON object from a unicode string";
    static constexpr const char *array_guard = " while decoding a JSON array from a unicode string";
    static const Unit *units(OvObject *doc) { return OvUnicode_AS_UNICODE(doc); }
    static Ov_ssize_t length(OvObject *doc) { return OvUnicode_GET_SIZE(doc); }
};

// One document being decoded: its object, units and length, and for str documents the name
// of their encoding.
template <class Kind>
struct Doc {
    // The record borrows everything: obj must stay alive and encoding must stay valid for as long
    // as a scan uses it. The entry points build it from an argument that the caller's tuple holds.
    typedef typename Kind::Unit Unit;
    OvObject *obj;
    const Unit *buf;
    Ov_ssize_t len;
    const char *encoding;
    Doc(OvObject *o, const char *enc)
        : obj(o), buf(Kind::units(o)), len(Kind::length(o)), encoding(enc)
    {
    }
};

template <typename Unit>
inline bool is_ws(Unit c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns the first index that isn't white space, which is d.len when the document ends first.
// Callers therefore have to check the result against the end before reading a unit there.
template <class Kind>
Ov_ssize_t skip_ws(const Doc<Kind> &d, Ov_ssize_t idx)
{
    while (idx < d.len && is_ws(d.buf[idx]))
        idx++;
    return idx;
}

// ---- Strings ----

// The decoded text of a string: one decoded chunk kept as it is, or code units gathered
// when the string has escapes or several chunks.
class TextBuilder {
public:
    // Frees whatever result() didn't hand out, which lets scan_string return from an error at any
    // point without cleaning up.
    ~TextBuilder()
    {
        Ov_XDECREF(only_);
        OvMem_Free(units_);
    }
    TextBuilder() = default;
    // Copying is forbidden because two builders would release the same chunk and buffer.
    TextBuilder(const TextBuilder &) = delete;
    TextBuilder &operator=(const TextBuilder &) = delete;

    // Takes over a unicode chunk. 0, or -1 with an exception.
    int add_object(OvObject *u)
    {
        // The common case, a string without escapes, ends here: the decoded chunk becomes the
        // result with no copy.
        if (only_ == nullptr && n_ == 0) {
            only_ = u;
            return 0;
        }
        // The chunk is released whether or not the copy worked, as the caller gave up its
        // reference with the call.
        int r = add_units(OvUnicode_AS_UNICODE(u), OvUnicode_GET_SIZE(u));
        Ov_DECREF(u);
        return r;
    }

    // Appends k units. A chunk that was kept whole is first moved into the buffer, so that the
    // order of the text is preserved.
    int add_units(const Ov_UCS2 *p, Ov_ssize_t k)
    {
        if (only_ != nullptr) {
            OvObject *first = only_;
            // Cleared before the nested call, which would otherwise enter this branch again
            // without end.
            only_ = nullptr;
            int r = add_units(OvUnicode_AS_UNICODE(first), OvUnicode_GET_SIZE(first));
            Ov_DECREF(first);
            if (r < 0)
                return -1;
        }
        // Compares with the room left rather than adding n_ and k, so the test itself can't
        // overflow.
        if (k > cap_ - n_) {
            Ov_ssize_t cap = cap_ < 16 ? 16 : cap_;
            // Doubles until the units fit: with 14 of 16 units used and 5 to add, 16 - 14 is less
            // than 5, so the capacity becomes 32, which leaves 18.
            while (cap - n_ < k) {
                // Checked before each doubling, so that neither the capacity nor its size in bytes
                // can pass OV_SSIZE_T_MAX.
                if (cap > OV_SSIZE_T_MAX / 2 / (Ov_ssize_t)sizeof(Ov_UCS2)) {
                    OvErr_NoMemory();
                    return -1;
                }
                cap *= 2;
            }
            // The result goes into a separate variable because units_ must stay valid for the
            // destructor when the growth fails.
            Ov_UCS2 *grown = (Ov_UCS2 *)OvMem_Realloc(units_, (size_t)cap * sizeof(Ov_UCS2));
            if (grown == nullptr) {
                OvErr_NoMemory();
                return -1;
            }
            units_ = grown;
            cap_ = cap;
        }
        memcpy(units_ + n_, p, (size_t)k * sizeof(Ov_UCS2));
        n_ += k;
        return 0;
    }

    // The text as a new unicode object.
    OvObject *result()
    {
        // Ownership of the kept chunk passes to the caller, and the field is cleared so the
        // destructor doesn't release it too.
        if (only_ != nullptr) {
            OvObject *r = only_;
            only_ = nullptr;
            return r;
        }
        return OvUnicode_FromUnicode(units_, n_);
    }

private:
    // At most one form is in use: while only_ is set, n_ is 0, and once units have been added
    // only_ is null.
    OvObject *only_ = nullptr;
    Ov_UCS2 *units_ = nullptr;
    Ov_ssize_t n_ = 0, cap_ = 0;
};

// A raw run of a document as unicode: decoded with the document's encoding for str, copied
// for unicode.
inline OvObject *raw_chunk(const Doc<BytesKind> &d, Ov_ssize_t start, Ov_ssize_t end)
{
    // Start and end count bytes here, and the decoded chunk may hold fewer units than the run had
    // bytes.
    return OvUnicode_Decode((const char *)d.buf + start, end - start, d.encoding, nullptr);
}

inline OvObject *raw_chunk(const Doc<UnicodeKind> &d, Ov_ssize_t start, Ov_ssize_t end)
{
    return OvUnicode_FromUnicode(d.buf + start, end - start);
}

// Returns 0 to 15 for a hex digit in either case, or -1 for anything else, which the escape reader
// uses as its stop signal.
inline int hex_value(unsigned c)
{
    if (c >= '0' && c <= '9')
        return (int)(c - '0');
    if (c >= 'a' && c <= 'f')
        return (int)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return (int)(c - 'A' + 10);
    return -1;
}

// The body of a string from `end`, the index after its opening quote; *next_end becomes the
// index after the closing quote. Always a unicode result.
template <class Kind>
OvObject *scan_string(const Doc<Kind> &d, Ov_ssize_t end, int strict, Ov_ssize_t *next_end)
{
    const typename Kind::Unit *buf = d.buf;
    Ov_ssize_t len = d.len;
    // The index of the opening quote, kept because an unterminated string is reported where it
    // starts and not where the document ends.
    Ov_ssize_t begin = end - 1;
    // An index equal to the length is refused too, so a document that is just one quote gives this
    // error and not the unterminated one.
    if (end < 0 || end >= len) {
        OvErr_SetString(OvExc_ValueError, "end is out of bounds");
        return nullptr;
    }
    // For the body ab\ncd opened at index 0, the run ab is kept whole, the escape at 3 moves it
    // into the buffer with a newline, and the run cd from 5 is added. The quote at 7 ends it, with
    // *next_end at 8.
    TextBuilder text;
    // One round handles a plain run and then the quote or escape that ends it; end is moved past
    // the escape for the next round.
    for (;;) {
        Ov_ssize_t next = end;
        unsigned c = 0;
        for (; next < len; next++) {
            c = buf[next];
            if (c == '"' || c == '\\')
                break;
            // Units below 0x20, such as a raw newline, are errors in strict mode only; otherwise
            // they stay in the run.
            if (strict && c < 0x20) {
                raise_errmsg("Invalid control character at", d.obj, next);
                return nullptr;
            }
        }
        // This must come before c is looked at: when the run reaches the end of the document, c is
        // merely the last unit read and not a terminator.
        if (next >= len) {
            raise_errmsg("Unterminated string starting at", d.obj, begin);
            return nullptr;
        }
        // Two escapes in a row, or an escape right after the quote, leave an empty run, and no
        // chunk is made for it.
        if (next != end) {
            OvObject *chunk = raw_chunk(d, end, next);
            if (chunk == nullptr || text.add_object(chunk) < 0)
                return nullptr;
        }
        if (c == '"') {
            *next_end = next + 1;
            return text.result();
        }
        // A backslash at next.
        if (next + 1 == len) {
            raise_errmsg("Unterminated string starting at", d.obj, begin);
            return nullptr;
        }
        unsigned esc = buf[next + 1];
        Ov_UCS2 unit;
        if (esc == 'u') {
            unsigned v = 0;
            bool ok = next + 6 < len;
            for (Ov_ssize_t i = next + 2; ok && i < next + 6; i++) {
                int h = hex_value(buf[i]);
                ok = h >= 0;
                // Each digit shifts the value by four bits: 0041 goes through 0, 0, 4 and 0x41,
                // the letter A. For a bad digit v becomes garbage, but ok is false by then and v
                // isn't used.
                v = (v << 4) | (unsigned)h;
            }
            if (!ok) {
                raise_errmsg("Invalid \\uXXXX escape", d.obj, next + 1);
                return nullptr;
            }
            unit = (Ov_UCS2)v;
            end = next + 6;
        } else {
            switch (esc) {
            case '"':
            case '\\':
            case '/':
                // These three stand for themselves.
                unit = (Ov_UCS2)esc;
                break;
            case 'b': unit = '\b'; break;
            case 'f': unit = '\f'; break;
            case 'n': unit = '\n'; break;
            case 'r': unit = '\r'; break;
            case 't': unit = '\t'; break;
            default:
                raise_errmsg("Invalid \\escape", d.obj, next);
                return nullptr;
            }
            end = next + 2;
        }
        if (text.add_units(&unit, 1) < 0)
            return nullptr;
    }
}

// ---- The scanner ----

struct JsonScannerObject {
    // The settings of one scanner, filled by scanner_new and read during a scan. encoding must be
    // a str, because scanner_call reads its characters without checking again.
    OvObject_HEAD
    OvObject *encoding;
    OvObject *strict;
    OvObject *object_hook;
    OvObject *object_pairs_hook;
    OvObject *parse_float;
    OvObject *parse_int;
    OvObject *parse_constant;
};

// A new object field has to be added here as well as in the record, or it won't be traversed or
// released.
template <>
struct ObjectFields<JsonScannerObject> {
    typedef JsonScannerObject T;
    static constexpr OvObject *T::*list[] = {&T::encoding, &T::strict, &T::object_hook,
                                             &T::object_pairs_hook, &T::parse_float,
                                             &T::parse_int, &T::parse_constant};
};

inline JsonScannerObject *as_scanner(OvObject *op) { return (JsonScannerObject *)op; }

// Declared ahead because objects and arrays call it for their members while it calls their
// parsers.
template <class Kind>
OvObject *scan_once(JsonScannerObject *s, const Doc<Kind> &d, Ov_ssize_t idx, Ov_ssize_t *next);

// Ends a value at the given index; `value` passes through.
inline OvObject *ends_at(OvObject *value, Ov_ssize_t idx, Ov_ssize_t *next)
{
    *next = idx;
    return value;
}

// Parses an object from idx, the index after its opening brace, and sets *next after the closing
// one. Members go into a dict, or into a list of (key, value) tuples when object_pairs_hook is
// set. Every error path after rval is made runs through the labels at the end, which release it.
template <class Kind>
OvObject *parse_object(JsonScannerObject *s, const Doc<Kind> &d, Ov_ssize_t idx,
                       Ov_ssize_t *next)
{
    const typename Kind::Unit *buf = d.buf;
    // The last valid index, used both as the limit and as the reported position when the document
    // ends inside the object.
    Ov_ssize_t last = d.len - 1;
    int strict = OvObject_IsTrue(s->strict);
    if (strict < 0)
        return nullptr;
    // With a list the order of the members and repeated keys survive; in a dict a later value
    // replaces an earlier one with the same key.
    bool pairs = s->object_pairs_hook != Ov_None;
    OvObject *rval = pairs ? OvList_New(0) : OvDict_New();
    if (rval == nullptr)
        return nullptr;
    idx = skip_ws(d, idx);
    if (idx > last)
        goto expecting_object;
    if (buf[idx] != '}') {
        for (;;) {
            // Also catches a trailing comma: in {"a":1,} the round after the comma finds the brace
            // at index 7 and reports the missing property name there.
            if (buf[idx] != '"') {
                raise_errmsg(Kind::property_name, d.obj, idx);
                goto fail;
            }
            Ov_ssize_t after;
            OvObject *key = scan_string(d, idx + 1, strict, &after);
            if (key == nullptr)
                goto fail;
            idx = skip_ws(d, after);
            // The end test must come first, since skip_ws may return an index just past the
            // buffer.
            if (idx > last || buf[idx] != ':') {
                Ov_DECREF(key);
                raise_errmsg(Kind::colon, d.obj, idx);
                goto fail;
            }
            idx = skip_ws(d, idx + 1);
            // No end test is needed before this call, because scan_once checks the index itself;
            // {"a": ends in its StopIteration.
            OvObject *val = scan_once(s, d, idx, &after);
            if (val == nullptr) {
                Ov_DECREF(key);
                goto fail;
            }
            int r;
            if (pairs) {
                OvObject *item = OvTuple_Pack(2, key, val);
                // Append and set take their own references, so the ones held here on the tuple,
                // key and value are dropped whether or not the store worked.
                r = item == nullptr ? -1 : OvList_Append(rval, item);
                Ov_XDECREF(item);
            } else {
                r = OvDict_SetItem(rval, key, val);
            }
            Ov_DECREF(key);
            Ov_DECREF(val);
            if (r < 0)
                goto fail;
            idx = skip_ws(d, after);
            if (idx > last)
                goto expecting_object;
            if (buf[idx] == '}')
                break;
            if (buf[idx] != ',') {
                raise_errmsg(Kind::comma, d.obj, idx);
                goto fail;
            }
            idx = skip_ws(d, idx + 1);
            if (idx > last)
                goto expecting_object;
        }
    }
    *next = idx + 1;
    // The pairs hook wins: when it is set, object_hook isn't called. What the hook returns
    // replaces the container, for an empty object too, and a null from it passes on as the
    // failure.
    if (pairs) {
        OvObject *r = OvObject_CallFunctionObjArgs(s->object_pairs_hook, rval, nullptr);
        Ov_DECREF(rval);
        return r;
    }
    if (s->object_hook != Ov_None) {
        OvObject *r = OvObject_CallFunctionObjArgs(s->object_hook, rval, nullptr);
        Ov_DECREF(rval);
        return r;
    }
    return rval;

expecting_object:
    // Reached when the document ends inside the object; falls through to release the container.
    raise_errmsg("Expecting object", d.obj, last);
fail:
    Ov_DECREF(rval);
    return nullptr;
}

// Parses an array from idx, the index after its opening bracket. It works like parse_object
// without keys, and no hook is called for the finished list.
template <class Kind>
OvObject *parse_array(JsonScannerObject *s, const Doc<Kind> &d, Ov_ssize_t idx, Ov_ssize_t *next)
{
    const typename Kind::Unit *buf = d.buf;
    Ov_ssize_t last = d.len - 1;
    OvObject *rval = OvList_New(0);
    if (rval == nullptr)
        return nullptr;
    idx = skip_ws(d, idx);
    if (idx > last)
        goto expecting_object;
    if (buf[idx] != ']') {
        for (;;) {
            Ov_ssize_t after;
            // After a comma a value is required: in [1,] this call meets the bracket at index 3,
            // which starts no value, and StopIteration is raised.
            OvObject *val = scan_once(s, d, idx, &after);
            if (val == nullptr)
                goto fail;
            int r = OvList_Append(rval, val);
            Ov_DECREF(val);
            if (r < 0)
                goto fail;
            idx = skip_ws(d, after);
            // For the document [1 the value ends at index 2, past the last index 1, so the error
            // is reported at 1.
            if (idx > last)
                goto expecting_object;
            if (buf[idx] == ']')
                break;
            if (buf[idx] != ',') {
                raise_errmsg(Kind::comma, d.obj, idx);
                goto fail;
            }
            idx = skip_ws(d, idx + 1);
            if (idx > last)
                goto expecting_object;
        }
    }
    *next = idx + 1;
    return rval;

expecting_object:
    raise_errmsg("Expecting object", d.obj, last);
fail:
    Ov_DECREF(rval);
    return nullptr;
}

// Slots for cached_str, so that the names of the constants are built once.
OvObject *nan_str = nullptr, *infinity_str = nullptr, *neg_infinity_str = nullptr;

// parse_constant of NaN, Infinity or -Infinity, given as an interned str for both kinds.
OvObject *named_constant(JsonScannerObject *s, OvObject **slot, const char *name,
                         Ov_ssize_t idx, Ov_ssize_t *next)
{
    // The reference is borrowed from the slot and outlives the hook call, as the slot is never
    // cleared.
    OvObject *cstr = cached_str(slot, name);
    if (cstr == nullptr)
        return nullptr;
    *next = idx + (Ov_ssize_t)strlen(name);
    return OvObject_CallFunctionObjArgs(s->parse_constant, cstr, nullptr);
}

// The text of a number in ASCII, in buf when it fits (NUL-terminated), else in a new str
// held in *holder.
template <class Kind>
const char *number_text(const Doc<Kind> &d, Ov_ssize_t start, Ov_ssize_t n, char *buf,
                        size_t size, OvObject **holder)
{
    char *out = buf;
    // Equality also needs the larger buffer because of the closing NUL: with 64 bytes, 63
    // characters fit and 64 don't. The caller releases *holder, and must do so only after it has
    // finished with the text.
    if ((size_t)n >= size) {
        *holder = OvString_FromStringAndSize(nullptr, n);
        if (*holder == nullptr)
            return nullptr;
        out = OvString_AS_STRING(*holder);
    }
    // Narrowing to char loses nothing, as match_number has accepted only ASCII digits, signs, a
    // dot and e or E.
    for (Ov_ssize_t i = 0; i < n; i++)
        out[i] = (char)d.buf[start + i];
    out[n] = '\0';
    return out;
}

// Finds the longest number that starts at start, then converts it. Text after it is left for the
// caller: 01 gives 0 and ends at index 1. Input that starts no number raises StopIteration, which
// is also the outcome for every unknown first unit passed on by scan_once.
template <class Kind>
OvObject *match_number(JsonScannerObject *s, const Doc<Kind> &d, Ov_ssize_t start,
                       Ov_ssize_t *next)
{
    const typename Kind::Unit *buf = d.buf;
    Ov_ssize_t last = d.len - 1;
    Ov_ssize_t idx = start;
    bool is_float = false;
    if (buf[idx] == '-') {
        idx++;
        // A lone minus at the end would otherwise make the digit test read past the buffer.
        if (idx > last) {
            OvErr_SetNone(OvExc_StopIteration);
            return nullptr;
        }
    }
    if (buf[idx] >= '1' && buf[idx] <= '9') {
        idx++;
        while (idx <= last && buf[idx] >= '0' && buf[idx] <= '9')
            idx++;
    } else if (buf[idx] == '0') {
        // A leading zero stands alone, so no further integer digits are taken.
        idx++;
    } else {
        OvErr_SetNone(OvExc_StopIteration);
        return nullptr;
    }
    // The dot counts only with a digit after it: 2. is read as the integer 2 and ends before the
    // dot. Testing idx < last makes the look at idx + 1 valid.
    if (idx < last && buf[idx] == '.' && buf[idx + 1] >= '0' && buf[idx + 1] <= '9') {
        is_float = true;
        idx += 2;
        while (idx <= last && buf[idx] >= '0' && buf[idx] <= '9')
            idx++;
    }
    if (idx < last && (buf[idx] == 'e' || buf[idx] == 'E')) {
        // Remembered so that an exponent without digits can be given back: in 1e+x the scan stops
        // at x, the unit before it is the plus sign, and idx returns to 1, leaving the integer 1.
        Ov_ssize_t e_start = idx;
        idx++;
        if (idx < last && (buf[idx] == '-' || buf[idx] == '+'))
            idx++;
        while (idx <= last && buf[idx] >= '0' && buf[idx] <= '9')
            idx++;
        // The unit before idx is a digit only if the exponent had one; otherwise it is the sign or
        // the e itself.
        if (buf[idx - 1] >= '0' && buf[idx - 1] <= '9')
            is_float = true;
        else
            idx = e_start;
    }
    Ov_ssize_t n = idx - start;
    *next = idx;

    OvObject *hook = is_float ? s->parse_float : s->parse_int;
    // The conversion is done directly only when the hook is the built-in type itself. Integers of
    // unicode documents still go through the hook call, with unicode text.
    bool fast = is_float ? hook == (OvObject *)&OvFloat_Type
                         : !Kind::unicode && hook == (OvObject *)&OvInt_Type;
    if (!fast) {
        OvObject *text;
        if constexpr (Kind::unicode)
            text = OvUnicode_FromUnicode(buf + start, n);
        else
            text = OvString_FromStringAndSize((const char *)(buf + start), n);
        if (text == nullptr)
            return nullptr;
        OvObject *r = OvObject_CallFunctionObjArgs(hook, text, nullptr);
        Ov_DECREF(text);
        return r;
    }
    // Holds the text of usual numbers without an allocation; longer ones go into a str owned by
    // holder.
    char small[64];
    OvObject *holder = nullptr;
    const char *t = number_text(d, start, n, small, sizeof small, &holder);
    if (t == nullptr)
        return nullptr;
    OvObject *r;
    if (is_float) {
        double x = OvOS_string_to_double(t, nullptr, nullptr);
        // -1.0 is also a proper result, for the text -1.0 for instance, so the pending exception
        // decides.
        r = x == -1.0 && OvErr_Occurred() ? nullptr : OvFloat_FromDouble(x);
    } else {
        r = OvInt_FromString((char *)t, nullptr, 10);
    }
    // Released only now because t may point into it.
    Ov_XDECREF(holder);
    return r;
}

// Compares the units after idx with word; the caller has already matched the first one. A failed
// match sets no exception.
template <class Kind>
bool spells(const Doc<Kind> &d, Ov_ssize_t idx, const char *word)
{
    Ov_ssize_t n = (Ov_ssize_t)strlen(word);
    // The last unit compared stands at idx + n, so that index must be inside: for null at 0 with
    // length 4, n is 3 and 3 < 4 passes.
    if (idx + n >= d.len)
        return false;
    for (Ov_ssize_t i = 0; i < n; i++) {
        if (d.buf[idx + 1 + i] != (unsigned char)word[i])
            return false;
    }
    return true;
}

// Decodes the value that starts exactly at idx; white space before it is not skipped, which is
// left to the callers. *next is meaningful only when a value is returned.
template <class Kind>
OvObject *scan_once(JsonScannerObject *s, const Doc<Kind> &d, Ov_ssize_t idx, Ov_ssize_t *next)
{
    if (idx < 0) {
        OvErr_SetString(OvExc_ValueError, "idx cannot be negative");
        return nullptr;
    }
    // Running out of input is StopIteration rather than ValueError, so a caller can tell that no
    // value was there from a syntax error inside one.
    if (idx >= d.len) {
        OvErr_SetNone(OvExc_StopIteration);
        return nullptr;
    }
    switch (d.buf[idx]) {
    case '"': {
        int strict = OvObject_IsTrue(s->strict);
        if (strict < 0)
            return nullptr;
        return scan_string(d, idx + 1, strict, next);
    }
    case '{': {
        // Counts the nesting, so that a deeply nested document ends in an exception before the C
        // stack runs out. The leave call must follow on failure as well as success, or the count
        // would stay too high.
        if (Ov_EnterRecursiveCall(Kind::object_guard))
            return nullptr;
        OvObject *r = parse_object(s, d, idx + 1, next);
        Ov_LeaveRecursiveCall();
        return r;
    }
    case '[': {
        if (Ov_EnterRecursiveCall(Kind::array_guard))
            return nullptr;
        OvObject *r = parse_array(s, d, idx + 1, next);
        Ov_LeaveRecursiveCall();
        return r;
    }
    case 'n':
        if (spells(d, idx, "ull")) {
            // None, True and False are shared objects, and the caller receives a reference of its
            // own to release.
            Ov_INCREF(Ov_None);
            return ends_at(Ov_None, idx + 4, next);
        }
        break;
    case 't':
        if (spells(d, idx, "rue")) {
            Ov_INCREF(Ov_True);
            return ends_at(Ov_True, idx + 4, next);
        }
        break;
    case 'f':
        if (spells(d, idx, "alse")) {
            Ov_INCREF(Ov_False);
            return ends_at(Ov_False, idx + 5, next);
        }
        break;
    case 'N':
        if (spells(d, idx, "aN"))
            return named_constant(s, &nan_str, "NaN", idx, next);
        break;
    case 'I':
        if (spells(d, idx, "nfinity"))
            return named_constant(s, &infinity_str, "Infinity", idx, next);
        break;
    case '-':
        // A minus that doesn't begin -Infinity goes on to the number parser.
        if (spells(d, idx, "Infinity"))
            return named_constant(s, &neg_infinity_str, "-Infinity", idx, next);
        break;
    }
    // Also reached by the words that didn't match: nul starts with no digit, so match_number
    // raises StopIteration.
    return match_number(s, d, idx, next);
}

// The (value, end) pair of a scan, or null.
OvObject *value_and_end(OvObject *value, Ov_ssize_t next)
{
    if (value == nullptr)
        return nullptr;
    // N hands the reference of value to the tuple, so it isn't released here.
    return Ov_BuildValue("(Nn)", value, next);
}

// Makes a scanner callable as scanner(string, idx) and returns the value with the index after it.
// The type of the document selects the template; only str documents need the encoding.
OvObject *scanner_call(OvObject *self, OvObject *args, OvObject *kwds)
{
    static const char *const keywords[] = {"string", "idx", nullptr};
    OvObject *pystr;
    Ov_ssize_t idx;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "OO&:scan_once", (char **)keywords, &pystr,
                                     ssize_converter, &idx))
        return nullptr;
    JsonScannerObject *s = as_scanner(self);
    Ov_ssize_t next = 0;
    OvObject *r;
    if (OvString_Check(pystr))
        r = scan_once(s, Doc<BytesKind>(pystr, OvString_AS_STRING(s->encoding)), idx, &next);
    else if (OvUnicode_Check(pystr))
        r = scan_once(s, Doc<UnicodeKind>(pystr, nullptr), idx, &next);
    else
        return not_a_string(pystr);
    return value_and_end(r, next);
}

// Slot for the default encoding, which scanners without one of their own share.
OvObject *utf8_str = nullptr;

// Builds a scanner by reading seven attributes of the context object once; changing them on the
// context later has no effect on it.
OvObject *scanner_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *const keywords[] = {"context", nullptr};
    OvObject *ctx;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O:make_scanner", (char **)keywords, &ctx))
        return nullptr;
    OvObject *op = type->tp_alloc(type, 0);
    if (op == nullptr)
        return nullptr;
    JsonScannerObject *s = as_scanner(op);
    OvObject *encoding = OvObject_GetAttrString(ctx, "encoding");
    if (encoding == nullptr)
        goto bail;
    if (encoding == Ov_None) {
        Ov_DECREF(encoding);
        encoding = cached_str(&utf8_str, "utf-8");
        if (encoding == nullptr)
            goto bail;
        // cached_str gives a borrowed reference, and the record needs one that it owns.
        Ov_INCREF(encoding);
    } else if (OvUnicode_Check(encoding)) {
        OvObject *encoded = OvUnicode_AsEncodedString(encoding, nullptr, nullptr);
        // The unicode name is replaced by its str form, and its reference is dropped even when the
        // encoding failed.
        Ov_DECREF(encoding);
        encoding = encoded;
        if (encoding == nullptr)
            goto bail;
    }
    // Stored before the type check, so that on bail the deallocation releases it with the other
    // fields.
    s->encoding = encoding;
    if (!OvString_Check(encoding)) {
        OvErr_Format(OvExc_TypeError, "encoding must be a string, not %.80s",
                     Ov_TYPE(encoding)->tp_name);
        goto bail;
    }
    // Each result is stored as it comes, and the chain stops at the first failure. The attributes
    // read so far are then owned by the record and released through bail.
    if ((s->strict = OvObject_GetAttrString(ctx, "strict")) == nullptr ||
        (s->object_hook = OvObject_GetAttrString(ctx, "object_hook")) == nullptr ||
        (s->object_pairs_hook = OvObject_GetAttrString(ctx, "object_pairs_hook")) == nullptr ||
        (s->parse_float = OvObject_GetAttrString(ctx, "parse_float")) == nullptr ||
        (s->parse_int = OvObject_GetAttrString(ctx, "parse_int")) == nullptr ||
        (s->parse_constant = OvObject_GetAttrString(ctx, "parse_constant")) == nullptr)
        goto bail;
    return op;

bail:
    Ov_DECREF(op);
    return nullptr;
}

// Read-only, so language code can look at the settings but can't swap the checked encoding for
// something that isn't a str.
OvMemberDef scanner_members[] = {
    {"encoding", T_OBJECT, offsetof(JsonScannerObject, encoding), READONLY, "encoding"},
    {"strict", T_OBJECT, offsetof(JsonScannerObject, strict), READONLY, "strict"},
    {"object_hook", T_OBJECT, offsetof(JsonScannerObject, object_hook), READONLY,
     "object_hook"},
    {"object_pairs_hook", T_OBJECT, offsetof(JsonScannerObject, object_pairs_hook), READONLY,
     "object_pairs_hook"},
    {"parse_float", T_OBJECT, offsetof(JsonScannerObject, parse_float), READONLY,
     "parse_float"},
    {"parse_int", T_OBJECT, offsetof(JsonScannerObject, parse_int), READONLY, "parse_int"},
    {"parse_constant", T_OBJECT, offsetof(JsonScannerObject, parse_constant), READONLY,
     "parse_constant"},
    {nullptr, 0, 0, 0, nullptr},
};

// Takes part in garbage collection because hooks may refer back to the scanner and form a cycle.
// tp_free has to be the collector's own function, matching the way such objects are allocated.
OvTypeObject JsonScannerType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_json.Scanner",
    .tp_basicsize = sizeof(JsonScannerObject),
    .tp_itemsize = 0,
    .tp_dealloc = fields_dealloc<JsonScannerObject>,
    .tp_call = scanner_call,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "JSON scanner object",
    .tp_traverse = fields_traverse<JsonScannerObject>,
    .tp_clear = fields_clear<JsonScannerObject>,
    .tp_members = scanner_members,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = scanner_new,
    .tp_free = OvObject_GC_Del,
};

// Gives direct access to scan_string. strict defaults to 1 and the encoding to utf-8, which is
// ignored for unicode strings; end is the index after the opening quote.
OvObject *scanstring(OvObject *, OvObject *args)
{
    OvObject *pystr;
    Ov_ssize_t end;
    const char *encoding = nullptr;
    int strict = 1;
    if (!OvArg_ParseTuple(args, "OO&|zi:scanstring", &pystr, ssize_converter, &end, &encoding,
                          &strict))
        return nullptr;
    if (encoding == nullptr)
        encoding = "utf-8";
    Ov_ssize_t next = 0;
    OvObject *r;
    if (OvString_Check(pystr))
        r = scan_string(Doc<BytesKind>(pystr, encoding), end, strict, &next);
    else if (OvUnicode_Check(pystr))
        r = scan_string(Doc<UnicodeKind>(pystr, nullptr), end, strict, &next);
    else
        return not_a_string(pystr);
    return value_and_end(r, next);
}

// ---- String escaping ----

// The JSON text of code units (bytes or UCS-2), ASCII only, into a str that grows while it
// is written. The first `plain` units need no escape and are copied at once.
template <typename Unit>
OvObject *escape_ascii(const Unit *s, Ov_ssize_t n, Ov_ssize_t plain)
{
    // Keeps n + 26 below from overflowing.
    if (n > OV_SSIZE_T_MAX - 26) {
        OvErr_NoMemory();
        return nullptr;
    }
    Ov_ssize_t worst = n > (OV_SSIZE_T_MAX - 2) / 6 ? OV_SSIZE_T_MAX : 6 * n + 2;
    // With nothing to escape the size is exact and the second loop doesn't run. Otherwise there is
    // room for a few escapes before the first growth.
    Ov_ssize_t size = plain == n ? n + 2 : n + 26;
    OvObject *r = OvString_FromStringAndSize(nullptr, size);
    if (r == nullptr)
        return nullptr;
    char *out = OvString_AS_STRING(r);
    Ov_ssize_t pos = 0;
    out[pos++] = '"';
    for (Ov_ssize_t i = 0; i < plain; i++)
        out[pos++] = (char)s[i];
    static const char digits[] = "0123456789abcdef";
    for (Ov_ssize_t i = plain; i < n; i++) {
        unsigned c = s[i];
        if (c >= 0x20 && c <= 0x7e && c != '"' && c != '\\') {
            out[pos++] = (char)c;
        } else {
            out[pos++] = '\\';
            switch (c) {
            case '\b': out[pos++] = 'b'; break;
            case '\t': out[pos++] = 't'; break;
            case '\n': out[pos++] = 'n'; break;
            case '\f': out[pos++] = 'f'; break;
            case '\r': out[pos++] = 'r'; break;
            case '"': out[pos++] = '"'; break;
            case '\\': out[pos++] = '\\'; break;
            default:
                out[pos++] = 'u';
                // Four hex digits cover a 16-bit unit. Surrogates are written one by one, which
                // gives the pair of escapes that JSON uses for characters beyond 16 bits.
                out[pos++] = digits[(c >> 12) & 0xf];
                out[pos++] = digits[(c >> 8) & 0xf];
                out[pos++] = digits[(c >> 4) & 0xf];
                out[pos++] = digits[c & 0xf];
                break;
            }
        }
        // Room for the longest escape and the closing quote; the worst case always fits.
        if (size - pos < 7 && size < worst) {
            Ov_ssize_t grown = size > worst / 2 ? worst : size * 2;
            if (_OvString_Resize(&r, grown) < 0)
                return nullptr;
            size = grown;
            // The resize may move the string, so the old pointer can't be used any more.
            out = OvString_AS_STRING(r);
        }
    }
    out[pos++] = '"';
    // Cuts the str down to what was written.
    if (_OvString_Resize(&r, pos) < 0)
        return nullptr;
    return r;
}

inline bool needs_escape(unsigned c)
{
    return c < 0x20 || c > 0x7e || c == '"' || c == '\\';
}

// Expects a str or unicode object and doesn't check; its callers do. Unicode goes straight to the
// escaper, while a str takes the shorter way when it is pure ASCII.
OvObject *escape_string(OvObject *pystr)
{
    if (OvUnicode_Check(pystr))
        return escape_ascii(OvUnicode_AS_UNICODE(pystr), OvUnicode_GET_SIZE(pystr), 0);
    const unsigned char *s = (const unsigned char *)OvString_AS_STRING(pystr);
    Ov_ssize_t n = OvString_GET_SIZE(pystr);
    Ov_ssize_t first = 0;
    // Finds the leading part that can be copied as it is; if this reaches n, the whole string is
    // copied between two quotes.
    while (first < n && !needs_escape(s[first]))
        first++;
    for (Ov_ssize_t i = first; i < n; i++) {
        // One byte above ASCII means the whole str is decoded as UTF-8 from its start, since
        // escapes are written per code unit and not per byte. Invalid UTF-8 fails here.
        if (s[i] >= 0x80) {
            OvObject *u = OvUnicodeUCS2_DecodeUTF8Stateful((const char *)s, n, "strict", nullptr);
            if (u == nullptr)
                return nullptr;
            // The plain count is 0 because first counted bytes of the str and isn't carried over
            // to the decoded text.
            OvObject *r = escape_ascii(OvUnicode_AS_UNICODE(u), OvUnicode_GET_SIZE(u), 0);
            Ov_DECREF(u);
            return r;
        }
    }
    return escape_ascii(s, n, first);
}

OvObject *encode_basestring_ascii(OvObject *, OvObject *pystr)
{
    if (!OvString_Check(pystr) && !OvUnicode_Check(pystr))
        return not_a_string(pystr);
    return escape_string(pystr);
}

// ---- The encoder ----

struct JsonEncoderObject {
    OvObject_HEAD
    OvObject *markers;
    OvObject *defaultfn;
    OvObject *encoder;
    OvObject *indent;
    OvObject *key_separator;
    OvObject *item_separator;
    OvObject *sort_keys;
    OvObject *skipkeys;
    int fast_encode;
    int allow_nan;
};

// The two int fields hold no references and so have no place in this list.
template <>
struct ObjectFields<JsonEncoderObject> {
    typedef JsonEncoderObject T;
    static constexpr OvObject *T::*list[] = {&T::markers, &T::defaultfn, &T::encoder,
                                             &T::indent, &T::key_separator, &T::item_separator,
                                             &T::sort_keys, &T::skipkeys};
};

inline JsonEncoderObject *as_encoder(OvObject *op) { return (JsonEncoderObject *)op; }

OvObject *null_str = nullptr, *true_str = nullptr, *false_str = nullptr;

// A group of container chunks: open, close and empty.
struct ChunkGroup {
    const char *texts[3];
    OvObject *objs[3];

    // 0, or -1 when a chunk cannot be made; the group is made again while one is missing.
    int ready()
    {
        if (objs[0] != nullptr && objs[1] != nullptr && objs[2] != nullptr)
            return 0;
        // After a partial failure all three are made anew. Lists that already hold an old chunk
        // keep their own references to it.
        for (int i = 0; i < 3; i++) {
            Ov_CLEAR(objs[i]);
            objs[i] = OvString_InternFromString(texts[i]);
            if (objs[i] == nullptr)
                return -1;
        }
        return 0;
    }
};

ChunkGroup list_chunks = {{"[", "]", "[]"}, {nullptr, nullptr, nullptr}};
ChunkGroup dict_chunks = {{"{", "}", "{}"}, {nullptr, nullptr, nullptr}};

constexpr const char *encode_guard = " while encoding a JSON object";

// Appends a chunk made for the list, which the list keeps; a null chunk is the failure of
// making it.
int append_new(OvObject *rval, OvObject *chunk)
{
    if (chunk == nullptr)
        return -1;
    int r = OvList_Append(rval, chunk);
    Ov_DECREF(chunk);
    return r;
}

// Appends a shared constant; the slot keeps its reference and the list adds its own.
int append_cached(OvObject *rval, OvObject **slot, const char *text)
{
    OvObject *chunk = cached_str(slot, text);
    return chunk == nullptr ? -1 : OvList_Append(rval, chunk);
}

// Returns a new str for a float. Infinity and NaN have no form in JSON, so they are written by
// name when allow_nan permits and refused otherwise.
OvObject *encode_float(JsonEncoderObject *s, OvObject *obj)
{
    double x = OvFloat_AS_DOUBLE(obj);
    if (!std::isfinite(x)) {
        if (!s->allow_nan) {
            OvErr_SetString(OvExc_ValueError,
                            "Out of range float values are not JSON compliant");
            return nullptr;
        }
        // NaN compares false with everything, so it fails both tests and is the case left at the
        // end.
        return OvString_FromString(x > 0 ? "Infinity" : x < 0 ? "-Infinity" : "NaN");
    }
    // Calls the repr of float itself, so a subclass with its own repr is still written as a plain
    // number.
    return OvFloat_Type.tp_repr(obj);
}

OvObject *encode_string(JsonEncoderObject *s, OvObject *obj)
{
    // fast_encode means the encoder is this module's own function, so the call through the
    // language is skipped with the same result.
    if (s->fast_encode)
        return escape_string(obj);
    return OvObject_CallFunctionObjArgs(s->encoder, obj, nullptr);
}

// Registers a container in markers under its identity: 0, or -1 with "Circular reference
// detected" when it is there already. *ident stays null when detection is off.
int mark(JsonEncoderObject *s, OvObject *obj, OvObject **ident)
{
    *ident = nullptr;
    if (s->markers == Ov_None)
        return 0;
    // The address serves as the key, which finds the same object again and works for containers
    // that can't be hashed or that compare equal to others.
    OvObject *key = OvLong_FromVoidPtr(obj);
    if (key == nullptr)
        return -1;
    int has = OvDict_Contains(s->markers, key);
    // Nonzero covers two cases: 1 is a container already being written, and -1 a failed lookup
    // that has set its own exception.
    if (has != 0) {
        if (has > 0)
            OvErr_SetString(OvExc_ValueError, "Circular reference detected");
        Ov_DECREF(key);
        return -1;
    }
    if (OvDict_SetItem(s->markers, key, obj) < 0) {
        Ov_DECREF(key);
        return -1;
    }
    *ident = key;
    return 0;
}

// Takes the container out once it is written, so the same object may appear again beside itself;
// only nesting inside itself is an error. The reference to ident is used up in either case.
int unmark(JsonEncoderObject *s, OvObject *ident)
{
    if (ident == nullptr)
        return 0;
    int r = OvDict_DelItem(s->markers, ident);
    Ov_DECREF(ident);
    return r;
}

// Declared ahead because the container functions call it for their members.
int encode_value(JsonEncoderObject *s, OvObject *rval, OvObject *obj, Ov_ssize_t level);

// A value of a type JSON has no form for: what default() makes of it.
int encode_other(JsonEncoderObject *s, OvObject *rval, OvObject *obj, Ov_ssize_t level)
{
    OvObject *ident;
    // Marked during the default call and the encoding of its result. If default returns the object
    // it was given, the second mark finds it and reports the cycle.
    if (mark(s, obj, &ident) < 0)
        return -1;
    OvObject *made = OvObject_CallFunctionObjArgs(s->defaultfn, obj, nullptr);
    if (made == nullptr) {
        Ov_XDECREF(ident);
        return -1;
    }
    // A chain of default results that never reaches a known type would recurse without end when
    // markers is None; this guard stops it.
    if (Ov_EnterRecursiveCall(encode_guard)) {
        Ov_DECREF(made);
        Ov_XDECREF(ident);
        return -1;
    }
    int r = encode_value(s, rval, made, level);
    Ov_LeaveRecursiveCall();
    Ov_DECREF(made);
    if (r < 0) {
        Ov_XDECREF(ident);
        return -1;
    }
    return unmark(s, ident);
}

// Appends the chunks of a list or tuple: the opening bracket, then the items with separators
// between them, then the closing one. An empty sequence becomes the single chunk [].
int encode_list(JsonEncoderObject *s, OvObject *rval, OvObject *seq, Ov_ssize_t level)
{
    if (list_chunks.ready() < 0)
        return -1;
    OvObject *fast = OvSequence_Fast(seq, "_iterencode_list needs a sequence");
    if (fast == nullptr)
        return -1;
    // Handled before marking, as an empty sequence can't contain itself.
    if (OvSequence_Fast_GET_SIZE(fast) == 0) {
        Ov_DECREF(fast);
        return OvList_Append(rval, list_chunks.objs[2]);
    }
    OvObject *ident;
    // When mark itself fails, ident is null, so the release at fail does nothing for it.
    if (mark(s, seq, &ident) < 0 || OvList_Append(rval, list_chunks.objs[0]) < 0)
        goto fail;
    if (s->indent != Ov_None)
        level++;
    // The size is read again on each round because encoding an item may run language code that
    // changes the list.
    for (Ov_ssize_t i = 0; i < OvSequence_Fast_GET_SIZE(fast); i++) {
        if (i > 0 && OvList_Append(rval, s->item_separator) < 0)
            goto fail;
        OvObject *item = OvSequence_Fast_GET_ITEM(fast, i);
        // The item is borrowed from the sequence, and the same code could remove it there while it
        // is being encoded.
        Ov_INCREF(item);
        int r = encode_value(s, rval, item, level);
        Ov_DECREF(item);
        if (r < 0)
            goto fail;
    }
    Ov_DECREF(fast);
    if (unmark(s, ident) < 0)
        return -1;
    return OvList_Append(rval, list_chunks.objs[1]);

fail:
    Ov_XDECREF(ident);
    Ov_DECREF(fast);
    return -1;
}

// The text a dict key is written as, as a new reference; null with nothing set for a key
// that skipkeys skips.
OvObject *key_text(JsonEncoderObject *s, OvObject *key, int skipkeys)
{
    if (OvString_Check(key) || OvUnicode_Check(key)) {
        Ov_INCREF(key);
        return key;
    }
    if (OvFloat_Check(key))
        return encode_float(s, key);
    // True and False are tested before integers because bool is a kind of int, and Str would give
    // True with a capital letter.
    if (key == Ov_True)
        return OvString_FromString("true");
    if (key == Ov_False)
        return OvString_FromString("false");
    if (key == Ov_None)
        return OvString_FromString("null");
    if (OvInt_Check(key) || OvLong_Check(key))
        return OvObject_Str(key);
    // Callers have to check for a pending exception to tell a skipped key from a refused one.
    if (!skipkeys)
        OvErr_SetString(OvExc_TypeError, "keys must be a string");
    return nullptr;
}

// Appends the chunks of a dict: each pair gives a key, the key separator and the chunks of its
// value. Keys come in the order of the dict's iterator.
int encode_dict(JsonEncoderObject *s, OvObject *rval, OvObject *dct, Ov_ssize_t level)
{
    if (dict_chunks.ready() < 0)
        return -1;
    if (OvDict_Size(dct) == 0)
        return OvList_Append(rval, dict_chunks.objs[2]);
    // it and key start as null so that the fail path can release them from whichever step it is
    // reached.
    OvObject *ident, *it = nullptr, *key = nullptr;
    int skipkeys;
    Ov_ssize_t written = 0;
    if (mark(s, dct, &ident) < 0)
        return -1;
    if (OvList_Append(rval, dict_chunks.objs[0]) < 0)
        goto fail;
    it = OvObject_GetIter(dct);
    if (it == nullptr)
        goto fail;
    skipkeys = OvObject_IsTrue(s->skipkeys);
    if (skipkeys < 0)
        goto fail;
    if (s->indent != Ov_None)
        level++;
    while ((key = OvIter_Next(it)) != nullptr) {
        OvObject *kstr = key_text(s, key, skipkeys);
        if (kstr == nullptr) {
            // No exception means that skipkeys dropped this key, and the loop goes on with the
            // next.
            if (OvErr_Occurred())
                goto fail;
            Ov_CLEAR(key);
            continue;
        }
        // Decided by the pairs written and not by the position in the dict, so a skipped first key
        // leaves no separator at the front.
        if (written > 0 && OvList_Append(rval, s->item_separator) < 0) {
            Ov_DECREF(kstr);
            goto fail;
        }
        // Looked up with the original key, as kstr may be its text form: the key 1 is written as
        // "1".
        OvObject *value = OvObject_GetItem(dct, key);
        if (value == nullptr) {
            Ov_DECREF(kstr);
            goto fail;
        }
        int r = append_new(rval, encode_string(s, kstr));
        Ov_DECREF(kstr);
        if (r == 0)
            r = OvList_Append(rval, s->key_separator);
        if (r == 0)
            r = encode_value(s, rval, value, level);
        Ov_DECREF(value);
        if (r < 0)
            goto fail;
        // Cleared rather than just released, so that fail can't release the same key twice.
        Ov_CLEAR(key);
        written++;
    }
    // The iterator returns null both at its end and on an error, so the exception decides which it
    // was.
    if (OvErr_Occurred())
        goto fail;
    Ov_DECREF(it);
    if (unmark(s, ident) < 0)
        return -1;
    return OvList_Append(rval, dict_chunks.objs[1]);

fail:
    Ov_XDECREF(key);
    Ov_XDECREF(it);
    Ov_XDECREF(ident);
    return -1;
}

// Appends the chunks of any value to rval, choosing by type. The order matters: True and False
// come before the integer test, which they would pass too. Subclasses of the known types are
// written like their base, and the rest goes to default.
int encode_value(JsonEncoderObject *s, OvObject *rval, OvObject *obj, Ov_ssize_t level)
{
    if (obj == Ov_None)
        return append_cached(rval, &null_str, "null");
    if (obj == Ov_True)
        return append_cached(rval, &true_str, "true");
    if (obj == Ov_False)
        return append_cached(rval, &false_str, "false");
    if (OvString_Check(obj) || OvUnicode_Check(obj))
        return append_new(rval, encode_string(s, obj));
    if (OvInt_Check(obj) || OvLong_Check(obj))
        return append_new(rval, OvObject_Str(obj));
    if (OvFloat_Check(obj))
        return append_new(rval, encode_float(s, obj));
    bool list = OvList_Check(obj) || OvTuple_Check(obj);
    if (list || OvDict_Check(obj)) {
        if (Ov_EnterRecursiveCall(encode_guard))
            return -1;
        int r = list ? encode_list(s, rval, obj, level) : encode_dict(s, rval, obj, level);
        Ov_LeaveRecursiveCall();
        return r;
    }
    return encode_other(s, rval, obj, level);
}

// Makes an encoder callable and returns the full list of chunks, which joined in order are the
// JSON text. On failure the partial list is dropped.
OvObject *encoder_call(OvObject *self, OvObject *args, OvObject *kwds)
{
    static const char *const keywords[] = {"obj", "_current_indent_level", nullptr};
    OvObject *obj;
    Ov_ssize_t level;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "OO&:_iterencode", (char **)keywords, &obj,
                                     ssize_converter, &level))
        return nullptr;
    OvObject *rval = OvList_New(0);
    if (rval == nullptr)
        return nullptr;
    if (encode_value(as_encoder(self), rval, obj, level) < 0) {
        Ov_DECREF(rval);
        return nullptr;
    }
    return rval;
}

// Takes nine required arguments. They are checked before the object is allocated, so the early
// returns have nothing to release.
OvObject *encoder_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *const keywords[] = {"markers", "default", "encoder", "indent",
                                           "key_separator", "item_separator", "sort_keys",
                                           "skipkeys", "allow_nan", nullptr};
    OvObject *markers, *defaultfn, *encoder, *indent, *key_separator, *item_separator,
        *sort_keys, *skipkeys, *allow_nan;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "OOOOOOOOO:make_encoder", (char **)keywords,
                                     &markers, &defaultfn, &encoder, &indent, &key_separator,
                                     &item_separator, &sort_keys, &skipkeys, &allow_nan))
        return nullptr;
    int nan_ok = OvObject_IsTrue(allow_nan);
    if (nan_ok < 0)
        return nullptr;
    // mark and unmark use dict calls on markers, so any other type is refused here.
    if (markers != Ov_None && !OvDict_Check(markers)) {
        OvErr_Format(OvExc_TypeError, "make_encoder() argument 1 must be dict or None, not %.200s",
                     Ov_TYPE(markers)->tp_name);
        return nullptr;
    }
    OvObject *op = type->tp_alloc(type, 0);
    if (op == nullptr)
        return nullptr;
    JsonEncoderObject *s = as_encoder(op);
    OvObject **fields[] = {&s->markers, &s->defaultfn, &s->encoder, &s->indent,
                           &s->key_separator, &s->item_separator, &s->sort_keys, &s->skipkeys};
    OvObject *values[] = {markers, defaultfn, encoder, indent,
                          key_separator, item_separator, sort_keys, skipkeys};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i++) {
        // The parsed arguments are borrowed, and the record needs references of its own.
        Ov_INCREF(values[i]);
        *fields[i] = values[i];
    }
    // Compares the C function behind the encoder and not its name, so a replacement written in the
    // language is called as usual.
    s->fast_encode = OvCFunction_Check(encoder) &&
                     OvCFunction_GetFunction(encoder) == (OvCFunction)encode_basestring_ascii;
    s->allow_nan = nan_ok;
    return op;
}

// The field is called defaultfn because default is a C++ keyword; language code sees it as
// default.
OvMemberDef encoder_members[] = {
    {"markers", T_OBJECT, offsetof(JsonEncoderObject, markers), READONLY, "markers"},
    {"default", T_OBJECT, offsetof(JsonEncoderObject, defaultfn), READONLY, "default"},
    {"encoder", T_OBJECT, offsetof(JsonEncoderObject, encoder), READONLY, "encoder"},
    {"indent", T_OBJECT, offsetof(JsonEncoderObject, indent), READONLY, "indent"},
    {"key_separator", T_OBJECT, offsetof(JsonEncoderObject, key_separator), READONLY,
     "key_separator"},
    {"item_separator", T_OBJECT, offsetof(JsonEncoderObject, item_separator), READONLY,
     "item_separator"},
    {"sort_keys", T_OBJECT, offsetof(JsonEncoderObject, sort_keys), READONLY, "sort_keys"},
    {"skipkeys", T_OBJECT, offsetof(JsonEncoderObject, skipkeys), READONLY, "skipkeys"},
    {nullptr, 0, 0, 0, nullptr},
};

// Collected like the scanner type, since default, encoder and markers can refer back to the
// encoder.
OvTypeObject JsonEncoderType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_json.Encoder",
    .tp_basicsize = sizeof(JsonEncoderObject),
    .tp_itemsize = 0,
    .tp_dealloc = fields_dealloc<JsonEncoderObject>,
    .tp_call = encoder_call,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "_iterencode(obj, _current_indent_level) -> iterable",
    .tp_traverse = fields_traverse<JsonEncoderObject>,
    .tp_clear = fields_clear<JsonEncoderObject>,
    .tp_members = encoder_members,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = encoder_new,
    .tp_free = OvObject_GC_Del,
};

// The first entry exposes the very function that encoder_new looks for when it sets fast_encode.
OvMethodDef json_functions[] = {
    {"encode_basestring_ascii", encode_basestring_ascii, METH_O,
     "encode_basestring_ascii(basestring) -> str\n"
     "\n"
     "The string as a double-quoted JSON string of ASCII characters only."},
    {"scanstring", scanstring, METH_VARARGS,
     "scanstring(basestring, end, encoding, strict=True) -> (unicode, end)\n"
     "\n"
     "Decodes the body of the JSON string whose opening quote stands just\n"
     "before index end; returns the text and the index after the closing\n"
     "quote. With strict false, control characters may stand in the string."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The module's entry point. A failure returns early and leaves the exception for the importer.
extern "C" void init_json(void)
{
    if (OvType_Ready(&JsonScannerType) < 0 || OvType_Ready(&JsonEncoderType) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("_json", json_functions, "json speedups\n", nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    // The static types start with one reference; the module is given one more to own, so dropping
    // its entry can't bring the count to zero.
    Ov_INCREF(&JsonScannerType);
    OvModule_AddObject(m, "make_scanner", (OvObject *)&JsonScannerType);
    Ov_INCREF(&JsonEncoderType);
    OvModule_AddObject(m, "make_encoder", (OvObject *)&JsonEncoderType);
}
