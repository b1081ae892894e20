// Unicode text: the record and its allocator with the free list, the shared empty object and
// the Latin-1 one-unit cache, creation, resizing and conversion, the operations, the message
// formatter, translation, the methods and the type's slots.
#include "internal/core.h"
#include "internal/strhash.h"
#include "internal/stringformat.h"
#include "internal/stringlib/count.h"
#include "internal/stringlib/find.h"
#include "internal/stringlib/findargs.h"
#include "internal/stringlib/pad.h"
#include "internal/stringlib/partition.h"
#include "internal/stringlib/replace.h"
#include "internal/stringlib/split.h"
#include "internal/stringlib/strip.h"
#include "internal/stringlib/unicode.h"
#include "internal/unicode.h"
#include "internal/unicodecodecs.h"
#include "internal/unicodectype.h"

#include <ctype.h>

// Implements text as a fixed record that points to a separate, zero-terminated buffer of 16-bit
// units. Most objects start in _OvUnicode_New, which takes records back from the list that
// unicode_dealloc fills, and are written before anyone else sees them; afterwards the text stays
// fixed and its hash and default-encoded form can be cached. Public operations first turn their
// operands into exact unicode, then pass bare unit pointers to the stringlib templates, and the
// methods and slots near the end wrap those operations. The free list, the shared empty object,
// the Latin-1 cache and the default encoding name are process-wide state without a lock of their
// own here. At shut-down the caches must be dropped before the free list is emptied.
OV_SOURCE_FILE("Objects\\unicodeobject");

namespace {

// Pins the record's layout, so that a moved, added or resized field stops the build. The 48 bytes
// are also the fixed part that unicode__sizeof__ reports through tp_basicsize.
static_assert(offsetof(OvUnicodeObject, length) == 16, "unicode layout");
static_assert(offsetof(OvUnicodeObject, units) == 24, "unicode layout");
static_assert(offsetof(OvUnicodeObject, hash) == 32, "unicode layout");
static_assert(offsetof(OvUnicodeObject, default_encoded) == 40, "unicode layout");
static_assert(sizeof(OvUnicodeObject) == 48, "unicode layout");

// Released exact-unicode records, chained through their reference-count word. A listed record
// keeps a buffer of at most 8 units (and that length); longer buffers are freed first.
constexpr int kMaxFreeList = 1024;
// With the terminator this keeps up to 9 units, or 18 bytes, per listed record, so a full list of
// 1024 records holds at most 18432 bytes of unit buffers.
constexpr Ov_ssize_t kKeepBufferUnits = 8;
OvUnicodeObject *free_list = nullptr;
int free_count = 0;

// The shared empty object and the one-unit objects for the units 0-255, each holding one
// reference of its own until shut-down.
OvUnicodeObject *unicode_empty = nullptr;
// Indexed by the unit's value. A slot stays null until latin1_char first needs it, and is_shared
// compares against it to recognise a cached object.
OvUnicodeObject *unicode_latin1[256];

// The default encoding: up to 100 characters.
constexpr size_t kDefaultEncodingMax = 100;
// Used wherever a caller passes a null encoding. The extra byte is for the terminator, which
// OvUnicodeUCS2_SetDefaultEncoding writes itself.
char default_encoding[kDefaultEncodingMax + 1] = "ascii";

// The largest length a unit buffer may have: the largest signed size divided by 2, minus 1.
constexpr uint64_t kMaxUnits = (uint64_t)OV_SSIZE_T_MAX / 2 - 1;

inline OvUnicodeObject *as_uni(OvObject *o) { return (OvUnicodeObject *)o; }

// While a record is listed, its reference-count word holds the address of the next record. The
// count means nothing until _OvUnicode_New sets it to 1 again, so the link has to be read before
// that.
inline OvUnicodeObject *next_free(OvUnicodeObject *u) { return (OvUnicodeObject *)(intptr_t)u->ob_refcnt; }

// One unit more than the length is allocated for the closing 0: length 5 takes 12 bytes. The
// length must already have passed the kMaxUnits test, which keeps this product within the signed
// range.
inline Ov_UCS2 *alloc_units(Ov_ssize_t length)
{
    return (Ov_UCS2 *)OvObject_Malloc(sizeof(Ov_UCS2) * ((size_t)length + 1));
}

// A count of zero or less copies nothing, so such a call does not even look at its pointers. The
// two ranges must not overlap, because memcpy does the work.
inline void copy_units(Ov_UCS2 *dst, const Ov_UCS2 *src, Ov_ssize_t n)
{
    if (n > 0)
        memcpy(dst, src, sizeof(Ov_UCS2) * (size_t)n);
}

}  // namespace

// A new reference to the shared empty object, made on first need.
static OvObject *get_empty(void)
{
    // As long as unicode_empty is null, _OvUnicode_New(0) builds a real record instead of
    // returning the shared one. The reference it gives becomes the one the static pointer owns,
    // and the increment below makes the caller's.
    if (unicode_empty == nullptr) {
        OvObject *u = _OvUnicode_New(0);
        if (u == nullptr)
            return nullptr;
        unicode_empty = as_uni(u);
    }
    Ov_INCREF(unicode_empty);
    return (OvObject *)unicode_empty;
}

// The Latin-1 cache object for a unit below 256 (new reference), made on first demand.
static OvObject *latin1_char(Ov_UCS2 c)
{
    // The index is the unit itself, so callers test for a value below 256 before they come here.
    // The cache keeps the reference from _OvUnicode_New and the caller gets a second one; a failed
    // allocation leaves the slot null for a later try.
    OvUnicodeObject *u = unicode_latin1[c];
    if (u == nullptr) {
        u = as_uni(_OvUnicode_New(1));
        if (u == nullptr)
            return nullptr;
        // The unit is written before the object enters the cache. From then on the object can be
        // handed to many holders and its units must stay as they are.
        u->units[0] = c;
        unicode_latin1[c] = u;
    }
    Ov_INCREF(u);
    return (OvObject *)u;
}

// True for the objects that are shared by the caches and so must never change.
static bool is_shared(OvUnicodeObject *u)
{
    if (u == unicode_empty)
        return true;
    // Having one Latin-1 unit is not enough to be shared: OvUnicodeUCS2_FromWideChar, for
    // instance, makes one-unit objects of its own. Only the very object in the cache slot counts.
    return u->length == 1 && u->units[0] < 256 && unicode_latin1[u->units[0]] == u;
}

extern "C" {

// Returns a new reference to an object with room for length units, whose contents the caller must
// write before anyone reads them. A length of 0 gives the shared empty object once that exists, so
// nothing may be written to such a result. On failure the result is null with MemoryError set.
OvObject *_OvUnicode_New(Ov_ssize_t length)
{
    if (length == 0 && unicode_empty != nullptr) {
        Ov_INCREF(unicode_empty);
        return (OvObject *)unicode_empty;
    }
    // The cast turns a negative length into a huge unsigned number, so one comparison refuses both
    // negative and oversized requests.
    if ((uint64_t)length > kMaxUnits)
        return OvErr_NoMemory();
    OvUnicodeObject *u;
    if (free_list != nullptr) {
        u = free_list;
        // The link sits in the count word, so the record is taken off the list before that word is
        // set to 1 further down.
        free_list = next_free(u);
        free_count--;
        // A listed record with a buffer has room for at least u->length units. If it kept 8 and 3
        // are wanted, the buffer is used as it is; if it kept 3 and 8 are wanted,
        // _OvUnicode_ResizeInPlace reallocates it. A null buffer means that unicode_dealloc gave a
        // long one back, and a new one is allocated.
        if (u->units != nullptr) {
            // Kept buffers are only grown here, never shrunk.
            if (u->length < length && _OvUnicode_ResizeInPlace(u, length) < 0) {
                // After a failed growth the old buffer is still allocated. It is freed and set to
                // null so that the common test below sees the failure and gives up the record as
                // well.
                OvObject_Free(u->units);
                u->units = nullptr;
            }
        } else {
            u->units = alloc_units(length);
        }
        u->ob_refcnt = 1;
        u->ob_type = &OvUnicode_Type;
    } else {
        u = (OvUnicodeObject *)OvObject_Malloc((size_t)OvUnicode_Type.tp_basicsize);
        if (u == nullptr)
            return OvErr_NoMemory();
        u->ob_refcnt = 1;
        u->ob_type = &OvUnicode_Type;
        u->units = alloc_units(length);
    }
    // Common exit for a failed growth, a failed new buffer on a listed record and a failed buffer
    // for a fresh record. In each case the record is off the list and has no buffer, so freeing
    // the record alone is enough.
    if (u->units == nullptr) {
        OvObject_Free(u);
        return OvErr_NoMemory();
    }
    // A pending MemoryError of a failed growth above is replaced by the same error: fine.
    u->units[0] = 0;
    // Only the first and the closing unit are set; the ones between hold whatever the memory held.
    // For length 0 both stores hit the single unit allocated.
    u->units[length] = 0;
    u->length = length;
    // -1 stands for "not computed yet"; unicode_hash fills it in on first use. A reused record
    // would otherwise answer with the hash of its former text.
    u->hash = -1;
    u->default_encoded = nullptr;
    return (OvObject *)u;
}

// Changes the length while the record keeps its address, for an object that nobody else relies on.
// The buffer may move, so pointers into the units must be taken again afterwards. On failure the
// object keeps its old buffer and length.
int _OvUnicode_ResizeInPlace(OvUnicodeObject *u, Ov_ssize_t length)
{
    if (u->length != length) {
        // A cached object has holders that expect its text to stay, so any real change of length
        // is refused. _OvUnicode_Resize avoids this for one-unit objects by making a new object
        // instead.
        if (is_shared(u)) {
            OvErr_SetString(OvExc_SystemError, "can't resize shared unicode objects");
            return -1;
        }
        if ((uint64_t)length > kMaxUnits) {
            OvErr_NoMemory();
            return -1;
        }
        // The result goes into a local first: if the reallocation fails, u->units still points to
        // the old, valid buffer.
        Ov_UCS2 *p = (Ov_UCS2 *)OvObject_Realloc(u->units, sizeof(Ov_UCS2) * ((size_t)length + 1));
        if (p == nullptr) {
            OvErr_NoMemory();
            return -1;
        }
        u->units = p;
        u->units[length] = 0;
        u->length = length;
    }
    // Runs even when the length did not change, because the caller may have rewritten the units. A
    // kept hash or encoded text would then describe the old contents.
    Ov_CLEAR(u->default_encoded);
    u->hash = -1;
    return 0;
}

// Resizes the object behind p and may put a different object there, so callers must go on with *p
// and not with a saved pointer. On success *p holds one reference owned by the caller. When
// replacing an empty object or shrinking to 0 fails, *p becomes null and the old reference is
// gone; the other failures leave *p as it was.
int _OvUnicode_Resize(OvUnicodeObject **p, Ov_ssize_t length)
{
    if (p == nullptr || *p == nullptr || !OvUnicode_Check((OvObject *)*p) || length < 0) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    OvUnicodeObject *v = *p;
    // An empty object is usually the shared one, so it is replaced whatever its reference count.
    // There is no text to carry over, and the units of the replacement are left for the caller to
    // write.
    if (v->length == 0) {
        if (length == 0)
            return 0;
        *p = as_uni(_OvUnicode_New(length));
        Ov_DECREF(v);
        return *p == nullptr ? -1 : 0;
    }
    // A second holder would see its text change, so an object with more than one reference is
    // refused.
    if (Ov_REFCNT(v) != 1) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    // Shrinking to nothing swaps in the shared empty object instead of keeping a separate record
    // of length 0.
    if (length == 0) {
        *p = as_uni(_OvUnicode_New(0));
        Ov_DECREF(v);
        return *p == nullptr ? -1 : 0;
    }
    // Goes on to _OvUnicode_ResizeInPlace although no memory changes, because that call also
    // forgets the cached hash and encoded text.
    if (length == v->length)
        return _OvUnicode_ResizeInPlace(v, length);
    // A one-unit object may sit in the Latin-1 cache, which _OvUnicode_ResizeInPlace would refuse.
    // Its unit is copied to a new object and only the caller's reference is dropped, so the cache
    // entry survives.
    if (v == unicode_empty || v->length == 1) {
        OvUnicodeObject *w = as_uni(_OvUnicode_New(length));
        if (w == nullptr)
            return -1;
        copy_units(w->units, v->units, length < v->length ? length : v->length);
        *p = w;
        Ov_DECREF(v);
        return 0;
    }
    return _OvUnicode_ResizeInPlace(v, length);
}

int OvUnicodeUCS2_Resize(OvObject **p, Ov_ssize_t length)
{
    return _OvUnicode_Resize((OvUnicodeObject **)p, length);
}

// With null units the result has the wanted length but unwritten contents, for the caller to fill.
// With real units the result can be a shared object from the caches and must not be written to.
OvObject *OvUnicodeUCS2_FromUnicode(const Ov_UCS2 *units, Ov_ssize_t length)
{
    if (units != nullptr) {
        if (length == 0)
            return get_empty();
        if (length == 1 && units[0] < 256)
            return latin1_char(units[0]);
    }
    OvObject *u = _OvUnicode_New(length);
    if (u != nullptr && units != nullptr)
        copy_units(as_uni(u)->units, units, length);
    return u;
}

// Unlike OvUnicodeUCS2_FromUnicode this refuses a null pointer and does not use the Latin-1 cache,
// so a single unit gets an object of its own.
OvObject *OvUnicodeUCS2_FromWideChar(const Ov_UCS2 *w, Ov_ssize_t size)
{
    if (w == nullptr) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvObject *u = _OvUnicode_New(size);
    if (u != nullptr)
        copy_units(as_uni(u)->units, w, size);
    return u;
}

Ov_ssize_t OvUnicodeUCS2_AsWideChar(OvUnicodeObject *unicode, Ov_UCS2 *w, Ov_ssize_t size)
{
    if (unicode == nullptr) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    // If there is room beyond the text, the closing 0 is copied too but not counted. For a text of
    // 3 units, size 10 becomes 4: four units are copied and 3 is returned. With size 3 or less,
    // exactly size units are copied and no terminator is written.
    if (size > unicode->length)
        size = unicode->length + 1;
    copy_units(w, unicode->units, size);
    return size > unicode->length ? unicode->length : size;
}

OvObject *OvUnicodeUCS2_FromOrdinal(int ordinal)
{
    // Seen as unsigned, -1 becomes 0xFFFFFFFF, so this one test refuses negative ordinals as well
    // as those that do not fit in a unit.
    if ((unsigned int)ordinal > 0xFFFFu) {
        OvErr_SetString(OvExc_ValueError, "unichr() arg not in range(0x10000) (narrow Orvane build)");
        return nullptr;
    }
    Ov_UCS2 c = (Ov_UCS2)ordinal;
    if (c < 256)
        return latin1_char(c);
    OvObject *u = _OvUnicode_New(1);
    if (u != nullptr)
        as_uni(u)->units[0] = c;
    return u;
}

// The pointer leads into the object itself and is good for as long as the object lives and is not
// resized. The text may be shared, so it is for reading, except by whoever has just created the
// object.
Ov_UCS2 *OvUnicodeUCS2_AsUnicode(OvObject *unicode)
{
    if (unicode == nullptr || !OvUnicode_Check(unicode)) {
        OvErr_BadArgument();
        return nullptr;
    }
    return as_uni(unicode)->units;
}

// Counts 16-bit units, not characters: a character stored as a surrogate pair counts as 2.
Ov_ssize_t OvUnicodeUCS2_GetSize(OvObject *unicode)
{
    if (unicode == nullptr || !OvUnicode_Check(unicode)) {
        OvErr_BadArgument();
        return -1;
    }
    return as_uni(unicode)->length;
}

Ov_UCS2 OvUnicodeUCS2_GetMax(void) { return 0xFFFF; }

// Returns the static buffer itself. OvUnicodeUCS2_SetDefaultEncoding overwrites it in place, so a
// pointer kept across that call shows the new name.
const char *OvUnicodeUCS2_GetDefaultEncoding(void) { return default_encoding; }

}  // extern "C"

// ---- Conversion to and from byte strings ----

namespace {

inline bool is_unicode(OvObject *v) { return OvUnicode_Check(v); }
inline bool is_str(OvObject *v) { return OvString_Check(v); }
inline bool is_text(OvObject *v) { return OvString_Check(v) || OvUnicode_Check(v); }

// A codec's result v when it is of the kind `ok` wants; else TypeError `message` formatted
// with v's type name, and v released. Null passes through.
OvObject *codec_result(OvObject *v, bool (*ok)(OvObject *), const char *message)
{
    if (v != nullptr && !ok(v)) {
        // The message is built before v is released, because the type name is reached through v.
        // The message needs exactly one string directive for that name.
        OvErr_Format(OvExc_TypeError, message, Ov_TYPE(v)->tp_name);
        Ov_DECREF(v);
        return nullptr;
    }
    return v;
}

}  // namespace

extern "C" {

// Decodes UTF-8 with the decoder's default error handling. Null bytes with a size of 0 or more ask
// for an object whose units the caller fills in; in the other cases the result may come from a
// cache and is read-only.
OvObject *OvUnicodeUCS2_FromStringAndSize(const char *bytes, Ov_ssize_t size)
{
    if (size < 0) {
        OvErr_SetString(OvExc_SystemError, "Negative size passed to OvUnicode_FromStringAndSize");
        return nullptr;
    }
    if (bytes == nullptr)
        return _OvUnicode_New(size);
    if (size == 0)
        return get_empty();
    // A lone byte is a whole UTF-8 character only below 128. A single 0xE9, for example, goes on
    // to the decoder, which has to judge it as an incomplete sequence.
    if (size == 1 && (unsigned char)bytes[0] < 128)
        return latin1_char((unsigned char)bytes[0]);
    return OvUnicodeUCS2_DecodeUTF8Stateful(bytes, size, nullptr, nullptr);
}

// The length comes from strlen, so the text ends at the first zero byte and, unlike in
// OvUnicodeUCS2_FromStringAndSize, the pointer must not be null.
OvObject *OvUnicodeUCS2_FromString(const char *text)
{
    return OvUnicodeUCS2_FromStringAndSize(text, (Ov_ssize_t)strlen(text));
}

// The common coercion behind most operations here; the result is a new reference to an exact
// unicode object. An exact object is returned itself, a subclass instance is copied into an exact
// one, and anything else is decoded strictly with the default encoding.
OvObject *OvUnicodeUCS2_FromObject(OvObject *o)
{
    if (o != nullptr && OvUnicode_CheckExact(o)) {
        Ov_INCREF(o);
        return o;
    }
    if (o != nullptr && OvUnicode_Check(o))
        return OvUnicodeUCS2_FromUnicode(as_uni(o)->units, as_uni(o)->length);
    // A null object takes this way as well, and the callee reports it as a bad internal call.
    return OvUnicodeUCS2_FromEncodedObject(o, nullptr, "strict");
}

// Decodes a byte string or an object that offers a character buffer. Unicode is refused because it
// is already decoded, and bytearray is turned away before the buffer path could accept it.
OvObject *OvUnicodeUCS2_FromEncodedObject(OvObject *o, const char *encoding, const char *errors)
{
    if (o == nullptr) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if (OvUnicode_Check(o)) {
        OvErr_SetString(OvExc_TypeError, "decoding Unicode is not supported");
        return nullptr;
    }
    const char *bytes;
    Ov_ssize_t size;
    if (OvString_Check(o)) {
        bytes = OvString_AS_STRING(o);
        size = OvString_GET_SIZE(o);
    } else if (OvByteArray_Check(o)) {
        OvErr_SetString(OvExc_TypeError, "decoding bytearray is not supported");
        return nullptr;
    } else {
        // Only a TypeError is reworded, so that it names the type found; a different error from
        // the buffer access reaches the caller as it was raised.
        if (OvObject_AsCharBuffer(o, &bytes, &size) < 0) {
            if (OvErr_ExceptionMatches(OvExc_TypeError))
                OvErr_Format(OvExc_TypeError, "coercing to Unicode: need string or buffer, %.80s found",
                             Ov_TYPE(o)->tp_name);
            return nullptr;
        }
    }
    // Empty input does not reach a codec, so an unknown encoding name goes unnoticed here.
    if (size == 0)
        return get_empty();
    return OvUnicodeUCS2_Decode(bytes, size, encoding, errors);
}

// Turns bytes into unicode, with null meaning the default encoding. Names are compared exactly, so
// "utf-8" is decoded directly while a spelling such as "UTF-8" goes through the codec registry.
OvObject *OvUnicodeUCS2_Decode(const char *bytes, Ov_ssize_t size, const char *encoding,
                               const char *errors)
{
    if (encoding == nullptr)
        encoding = default_encoding;
    // The four built-in codecs answer their exact names without the registry.
    if (strcmp(encoding, "utf-8") == 0)
        return OvUnicodeUCS2_DecodeUTF8Stateful(bytes, size, errors, nullptr);
    if (strcmp(encoding, "latin-1") == 0)
        return OvUnicodeUCS2_DecodeLatin1(bytes, size, errors);
    if (strcmp(encoding, "mbcs") == 0)
        return OvUnicode_DecodeMBCSStateful(bytes, size, errors, nullptr);
    if (strcmp(encoding, "ascii") == 0)
        return OvUnicodeUCS2_DecodeASCII(bytes, size, errors);
    // The registry works on objects, so the bytes are first wrapped in a buffer object. A codec
    // there can return anything; codec_result lets unicode pass and turns the rest into a
    // TypeError.
    OvObject *buffer = OvBuffer_FromMemory((void *)bytes, size);
    if (buffer == nullptr)
        return nullptr;
    OvObject *u = _OvCodec_DecodeText(buffer, encoding, errors);
    Ov_DECREF(buffer);
    return codec_result(u, is_unicode, "decoder did not return an unicode object (type=%.400s)");
}

// Turns unicode into a byte string, with null meaning the default encoding. A result of another
// kind is refused; OvUnicodeUCS2_AsEncodedObject is the variant that accepts it.
OvObject *OvUnicodeUCS2_AsEncodedString(OvObject *unicode, const char *encoding, const char *errors)
{
    if (unicode == nullptr || !OvUnicode_Check(unicode)) {
        OvErr_BadArgument();
        return nullptr;
    }
    if (encoding == nullptr)
        encoding = default_encoding;
    // Without an errors name the four built-in codecs answer their exact names themselves.
    if (errors == nullptr) {
        // The direct encoders take no errors argument. That is why they are tried only when none
        // was given; with a name such as "replace" even "utf-8" goes through the registry.
        if (strcmp(encoding, "utf-8") == 0)
            return OvUnicodeUCS2_AsUTF8String(unicode);
        if (strcmp(encoding, "latin-1") == 0)
            return OvUnicodeUCS2_AsLatin1String(unicode);
        if (strcmp(encoding, "mbcs") == 0)
            return OvUnicode_AsMBCSString(unicode);
        if (strcmp(encoding, "ascii") == 0)
            return OvUnicodeUCS2_AsASCIIString(unicode);
    }
    return codec_result(_OvCodec_EncodeText(unicode, encoding, errors), is_str,
                        "encoder did not return a string object (type=%.400s)");
}

// Goes through the registry for each name, the built-in ones included, and returns whatever the
// codec gives, without a check of its type.
OvObject *OvUnicodeUCS2_AsEncodedObject(OvObject *unicode, const char *encoding, const char *errors)
{
    if (unicode == nullptr || !OvUnicode_Check(unicode)) {
        OvErr_BadArgument();
        return nullptr;
    }
    return _OvCodec_EncodeText(unicode, encoding != nullptr ? encoding : default_encoding, errors);
}

// The units are wrapped in a temporary object, because the encoders work on objects; it is
// released once the encoded result exists.
OvObject *OvUnicodeUCS2_Encode(const Ov_UCS2 *units, Ov_ssize_t length, const char *encoding,
                               const char *errors)
{
    OvObject *u = OvUnicodeUCS2_FromUnicode(units, length);
    if (u == nullptr)
        return nullptr;
    OvObject *v = OvUnicodeUCS2_AsEncodedString(u, encoding, errors);
    Ov_DECREF(u);
    return v;
}

// The first call with null errors encodes the text and stores the result in the object, and later
// calls return that same string. Such a result is borrowed: it lives as long as the object, which
// is what unicode_buffer_getcharbuf relies on, and the caller must not release it.
OvObject *_OvUnicodeUCS2_AsDefaultEncodedString(OvObject *unicode, const char *errors)
{
    OvUnicodeObject *u = as_uni(unicode);
    if (u->default_encoded != nullptr)
        return u->default_encoded;
    OvObject *v = OvUnicodeUCS2_AsEncodedString(unicode, nullptr, errors);
    if (v != nullptr && errors == nullptr)
        u->default_encoded = v;  // kept by the object; the caller's result is borrowed
    return v;
}

// The codec is looked up before anything is written, so an unknown name returns -1 and leaves the
// default as it was.
int OvUnicodeUCS2_SetDefaultEncoding(const char *encoding)
{
    // The lookup also loads the codec into the registry's cache.
    OvObject *codec = _OvCodec_Lookup(encoding);
    if (codec == nullptr)
        return -1;
    Ov_DECREF(codec);
    // strncpy adds no terminator when the name has 100 characters or more, so the last byte is set
    // by hand on the next line.
    strncpy(default_encoding, encoding, kDefaultEncodingMax);
    default_encoding[kDefaultEncodingMax] = '\0';
    return 0;
}

}  // extern "C"

// ---- Life cycle ----

namespace {

// Frees one listed record with what it still holds.
void free_record(OvUnicodeObject *u)
{
    // The buffer is null when unicode_dealloc already freed it for being longer than
    // kKeepBufferUnits.
    if (u->units != nullptr)
        OvObject_Free(u->units);
    Ov_XDECREF(u->default_encoded);
    OvObject_Free(u);
}

}  // namespace

extern "C" {

// Returns how many records were listed at the start. These are records no object uses any more, so
// live text is not touched.
int OvUnicodeUCS2_ClearFreelist(void)
{
    int freed = free_count;
    while (free_list != nullptr) {
        OvUnicodeObject *u = free_list;
        // The link is inside the record, so it has to be read before free_record gives that memory
        // back.
        free_list = next_free(u);
        free_record(u);
        free_count--;
    }
    return freed;
}

// Creates the shared empty object and readies the types. If the empty object cannot be made, the
// function returns early with the error pending and the types not readied.
void _OvUnicode_Init(void)
{
    if (unicode_empty == nullptr) {
        // This works before OvType_Ready, because _OvUnicode_New needs just the type's address and
        // its statically set tp_basicsize.
        OvObject *u = _OvUnicode_New(0);
        if (u == nullptr)
            return;
        unicode_empty = as_uni(u);
    }
    if (OvType_Ready(&OvUnicode_Type) < 0)
        Ov_FatalError("Can't initialize 'unicode'");
    OvType_Ready(&_OvEncodingMap_Type);  // its result is of no consequence here
    if (OvType_Ready(&_OvStringFieldNameIter_Type) < 0 || OvType_Ready(&_OvUnicodeFieldNameIter_Type) < 0)
        Ov_FatalError("Can't initialize field name iterator type");
    if (OvType_Ready(&_OvStringFormatterIter_Type) < 0 || OvType_Ready(&_OvUnicodeFormatterIter_Type) < 0)
        Ov_FatalError("Can't initialize formatter iter type");
}

// The caches go first: releasing their objects can put the records on the free list, and the last
// call then frees them. In the opposite order those records would still be listed afterwards.
void _OvUnicode_Fini(void)
{
    Ov_CLEAR(unicode_empty);
    // The loop variable is a reference, so Ov_CLEAR sets the array entry itself to null and not a
    // copy of it.
    for (OvUnicodeObject *&slot : unicode_latin1)
        Ov_CLEAR(slot);
    OvUnicodeUCS2_ClearFreelist();
}

}  // extern "C"

// ---- Operations ----

namespace {

// An owned reference to an operand coerced to exact unicode, released at scope end.
class Coerced {
public:
    // With run false nothing is coerced (and ok() is false): the second of a pair whose
    // first operand failed.
    explicit Coerced(OvObject *o, bool run = true) : o_(run ? OvUnicodeUCS2_FromObject(o) : nullptr) {}
    // o_ is null after a failed coercion and after release(), which is why the variant that
    // accepts null is used.
    ~Coerced() { Ov_XDECREF(o_); }
    // A copy would release the same reference a second time, so copying and assignment are ruled
    // out.
    Coerced(const Coerced &) = delete;
    Coerced &operator=(const Coerced &) = delete;

    bool ok() const { return o_ != nullptr; }
    OvObject *obj() const { return o_; }
    // units() and len() read through o_ and may be used only once ok() has returned true.
    const Ov_UCS2 *units() const { return as_uni(o_)->units; }
    Ov_ssize_t len() const { return as_uni(o_)->length; }
    // Hands the reference over to the caller.
    OvObject *release()
    {
        // Clearing the member keeps the destructor from releasing a reference that now belongs to
        // the caller.
        OvObject *o = o_;
        o_ = nullptr;
        return o;
    }

private:
    OvObject *o_;
};

// Two operands coerced in order; the second only when the first succeeded.
struct CoercedPair {
    // The order of declaration matters: members are initialised in this order, and the constructor
    // of b asks whether a succeeded.
    Coerced a, b;
    CoercedPair(OvObject *x, OvObject *y) : a(x), b(y, a.ok()) {}
    // Testing b alone covers both operands, since b stays null when a failed. The pending error is
    // then the first operand's, not one covered up by a second attempt.
    bool ok() const { return b.ok(); }
};

using stringlib::UniInstance;

// Tail match of p within s[start:end]: 1, 0.
int tailmatch(const Ov_UCS2 *s, Ov_ssize_t n, const Ov_UCS2 *p, Ov_ssize_t m, Ov_ssize_t start,
              Ov_ssize_t end, int direction)
{
    // An empty pattern matches before the bounds are looked at, so it matches even when start lies
    // beyond the text.
    if (m == 0)
        return 1;
    stringlib::adjust_indices(start, end, n);
    // A window shorter than the pattern cannot match. This also stops a window whose end lies
    // before its start, so the reads below stay inside it.
    if (end - start < m)
        return 0;
    // A positive direction tests the end of the window, any other its start. With the window 2 to
    // 7 and a pattern of 3 units, the end test starts at 4 and covers units 4 to 6.
    Ov_ssize_t at = direction > 0 ? end - m : start;
    // The first and last units are compared first, which settles most mismatches without a memcmp
    // call.
    if (s[at] != p[0] || s[at + m - 1] != p[m - 1])
        return 0;
    return memcmp(s + at, p, sizeof(Ov_UCS2) * (size_t)m) == 0;
}

// The text of self with old replaced by new at most maxcount times (negative: no limit). An
// empty receiver stays as it is whatever the count.
OvObject *replace(OvObject *self, const Ov_UCS2 *p1, Ov_ssize_t m1, const Ov_UCS2 *p2, Ov_ssize_t m2,
                  Ov_ssize_t maxcount)
{
    const Ov_UCS2 *s = as_uni(self)->units;
    const Ov_ssize_t n = as_uni(self)->length;
    if (n == 0)
        return stringlib::whole_text<UniInstance>(self, s, n);
    return stringlib::replace<UniInstance>(self, s, n, p1, m1, p2, m2, maxcount);
}

// Three-way comparison of the units as unsigned 16-bit numbers.
int compare_units(OvUnicodeObject *a, OvUnicodeObject *b)
{
    // Only the common length is compared unit by unit; if that part is equal, the shorter text
    // sorts first, so "ab" comes before "abc". Because units and not code points are compared, a
    // surrogate pair, whose first unit lies in 0xD800-0xDBFF, sorts before 0xFFFD.
    Ov_ssize_t n = a->length < b->length ? a->length : b->length;
    const Ov_UCS2 *p = a->units, *q = b->units;
    for (Ov_ssize_t i = 0; i < n; i++) {
        if (p[i] != q[i])
            return p[i] < q[i] ? -1 : 1;
    }
    return a->length < b->length ? -1 : a->length > b->length ? 1 : 0;
}

}  // namespace

extern "C" {

// Returns -1 with an error set when an operand cannot be coerced; a count itself is 0 or more.
Ov_ssize_t OvUnicodeUCS2_Count(OvObject *str, OvObject *substr, Ov_ssize_t start, Ov_ssize_t end)
{
    CoercedPair pair(str, substr);
    if (!pair.ok())
        return -1;
    const Coerced &s = pair.a, &sub = pair.b;
    stringlib::adjust_indices(start, end, s.len());
    // A window whose end lies before its start gives 0, even for an empty substring.
    if (end - start < 0)
        return 0;
    return stringlib::substring_count(s.units() + start, end - start, sub.units(), sub.len(),
                                      OV_SSIZE_T_MAX);
}

// Failure is -2 here and not -1, because -1 is the normal answer for "not found". A positive
// direction searches for the first match, any other for the last.
Ov_ssize_t OvUnicodeUCS2_Find(OvObject *str, OvObject *substr, Ov_ssize_t start, Ov_ssize_t end,
                              int direction)
{
    CoercedPair pair(str, substr);
    if (!pair.ok())
        return -2;
    const Coerced &s = pair.a, &sub = pair.b;
    if (direction > 0)
        return stringlib::find_in_slice(s.units(), s.len(), sub.units(), sub.len(), start, end);
    return stringlib::rfind_in_slice(s.units(), s.len(), sub.units(), sub.len(), start, end);
}

// Returns 1 or 0, and -1 when an operand cannot be coerced. A caller that uses the result as a
// plain truth value would take the error for a match.
Ov_ssize_t OvUnicodeUCS2_Tailmatch(OvObject *str, OvObject *substr, Ov_ssize_t start, Ov_ssize_t end,
                                   int direction)
{
    CoercedPair pair(str, substr);
    if (!pair.ok())
        return -1;
    const Coerced &s = pair.a, &sub = pair.b;
    return tailmatch(s.units(), s.len(), sub.units(), sub.len(), start, end, direction);
}

int OvUnicodeUCS2_Contains(OvObject *container, OvObject *element)
{
    // The element is coerced before the container, so its error is the one reported when neither
    // can be converted. The references below then swap the roles back.
    CoercedPair pair(element, container);
    if (!pair.ok())
        return -1;
    const Coerced &sub = pair.a, &s = pair.b;
    return stringlib::substring_contains(s.units(), s.len(), sub.units(), sub.len());
}

// Joins two texts, coercing byte strings on either side. The result can be one of the operands
// itself, so it must be treated as read-only.
OvObject *OvUnicodeUCS2_Concat(OvObject *left, OvObject *right)
{
    CoercedPair pair(left, right);
    if (!pair.ok())
        return nullptr;
    Coerced &a = pair.a, &b = pair.b;
    // Comparing addresses is enough to catch the shared empty object without reading lengths; a
    // different empty object would merely cost a copy. release() hands over the coerced reference,
    // so an exact operand is returned without copying.
    if (b.obj() == (OvObject *)unicode_empty)
        return a.release();
    if (a.obj() == (OvObject *)unicode_empty)
        return b.release();
    Ov_ssize_t size;
    // A sum beyond the signed range is an OverflowError. One that fits there but exceeds kMaxUnits
    // gets past this test and fails in _OvUnicode_New with a MemoryError.
    if (__builtin_add_overflow(a.len(), b.len(), &size)) {
        OvErr_SetString(OvExc_OverflowError, "strings are too large to concat");
        return nullptr;
    }
    OvObject *r = _OvUnicode_New(size);
    if (r == nullptr)
        return nullptr;
    copy_units(as_uni(r)->units, a.units(), a.len());
    copy_units(as_uni(r)->units + a.len(), b.units(), b.len());
    return r;
}

// The operands are coerced in the order text, old, new, and the first that fails ends the call
// with its error.
OvObject *OvUnicodeUCS2_Replace(OvObject *str, OvObject *substr, OvObject *replstr, Ov_ssize_t maxcount)
{
    CoercedPair pair(str, substr);
    if (!pair.ok())
        return nullptr;
    const Coerced &s = pair.a, &old = pair.b;
    Coerced repl(replstr);
    if (!repl.ok())
        return nullptr;
    return replace(s.obj(), old.units(), old.len(), repl.units(), repl.len(), maxcount);
}

// A null separator, not None, selects splitting at white space. split_method translates None
// itself and uses this function just for separators that need coercion.
OvObject *OvUnicodeUCS2_Split(OvObject *str, OvObject *sep, Ov_ssize_t maxsplit)
{
    Coerced s(str);
    if (!s.ok())
        return nullptr;
    if (sep == nullptr)
        return stringlib::split_whitespace<UniInstance>(s.obj(), s.units(), s.len(), maxsplit);
    Coerced p(sep);
    if (!p.ok())
        return nullptr;
    return stringlib::split<UniInstance>(s.obj(), s.units(), s.len(), p.units(), p.len(), maxsplit);
}

OvObject *OvUnicodeUCS2_RSplit(OvObject *str, OvObject *sep, Ov_ssize_t maxsplit)
{
    Coerced s(str);
    if (!s.ok())
        return nullptr;
    if (sep == nullptr)
        return stringlib::rsplit_whitespace<UniInstance>(s.obj(), s.units(), s.len(), maxsplit);
    Coerced p(sep);
    if (!p.ok())
        return nullptr;
    return stringlib::rsplit<UniInstance>(s.obj(), s.units(), s.len(), p.units(), p.len(), maxsplit);
}

OvObject *OvUnicodeUCS2_Partition(OvObject *str, OvObject *sep)
{
    CoercedPair pair(str, sep);
    if (!pair.ok())
        return nullptr;
    const Coerced &s = pair.a, &p = pair.b;
    return stringlib::partition<UniInstance>(s.obj(), s.units(), s.len(), p.obj(), p.units(), p.len());
}

OvObject *OvUnicodeUCS2_RPartition(OvObject *str, OvObject *sep)
{
    CoercedPair pair(str, sep);
    if (!pair.ok())
        return nullptr;
    const Coerced &s = pair.a, &p = pair.b;
    return stringlib::rpartition<UniInstance>(s.obj(), s.units(), s.len(), p.obj(), p.units(), p.len());
}

OvObject *OvUnicodeUCS2_Splitlines(OvObject *str, int keepends)
{
    Coerced s(str);
    if (!s.ok())
        return nullptr;
    return stringlib::splitlines<UniInstance>(s.obj(), s.units(), s.len(), keepends);
}

// Joins the items of an iterable into one object that starts with 100 units of room, doubles when
// needed and is trimmed at the end. Items may be unicode or byte strings; a null separator stands
// for a single space.
OvObject *OvUnicodeUCS2_Join(OvObject *separator, OvObject *seq)
{
    OvObject *fseq = OvSequence_Fast(seq, "can only join an iterable");
    if (fseq == nullptr)
        return nullptr;
    const Ov_ssize_t seqlen = OvSequence_Fast_GET_SIZE(fseq);
    OvObject **items = OvSequence_Fast_ITEMS(fseq);
    if (seqlen == 0) {
        Ov_DECREF(fseq);
        return _OvUnicode_New(0);
    }
    // A lone exact unicode item is returned itself. A lone subclass instance or byte string goes
    // through the loop, so the result is exact unicode in either case.
    if (seqlen == 1 && OvUnicode_CheckExact(items[0])) {
        OvObject *item = items[0];
        // The item gets its own reference before the sequence is released, since the sequence may
        // hold the last one.
        Ov_INCREF(item);
        Ov_DECREF(fseq);
        return item;
    }
    OvObject *sepobj = nullptr;
    const Ov_UCS2 *sep = nullptr;
    Ov_ssize_t seplen = 0;
    static const Ov_UCS2 space = ' ';
    // With one item no separator is written, so it is not coerced either and a separator of a
    // wrong type goes unnoticed.
    if (seqlen > 1) {
        if (separator == nullptr) {
            sep = &space;
            seplen = 1;
        } else {
            sepobj = OvUnicodeUCS2_FromObject(separator);
            if (sepobj == nullptr) {
                Ov_DECREF(fseq);
                return nullptr;
            }
            sep = as_uni(sepobj)->units;
            seplen = as_uni(sepobj)->length;
        }
    }
    Ov_ssize_t cap = 100, used = 0;
    OvUnicodeObject *res = as_uni(_OvUnicode_New(cap));
    if (res == nullptr)
        goto fail;
    for (Ov_ssize_t i = 0; i < seqlen; i++) {
        OvObject *item = items[i];
        // Checked here because OvUnicodeUCS2_FromObject would also accept other objects that offer
        // a character buffer. The check also lets the message name the position of the item.
        if (!OvUnicode_Check(item) && !OvString_Check(item)) {
            OvErr_Format(OvExc_TypeError, "sequence item %zd: expected string or Unicode, %.80s found",
                         i, Ov_TYPE(item)->tp_name);
            goto fail;
        }
        OvObject *text = OvUnicodeUCS2_FromObject(item);
        if (text == nullptr)
            goto fail;
        // need is the length once this item and, except after the last item, one separator are
        // written. With 95 units used, an item of 10 and a separator of 2, need is 107, so cap
        // goes from 100 to 200.
        Ov_ssize_t itemlen = as_uni(text)->length, need;
        bool overflow = __builtin_add_overflow(used, itemlen, &need);
        if (!overflow && i < seqlen - 1)
            overflow = __builtin_add_overflow(need, seplen, &need);
        if (!overflow && need > cap) {
            while (need > cap) {
                // Tested before doubling, because the doubled value would no longer fit the signed
                // type.
                if (cap > OV_SSIZE_T_MAX / 2) {
                    overflow = true;
                    break;
                }
                cap *= 2;
            }
            // The resize can move the units. The copies below therefore go through res->units
            // again and no pointer into the buffer is kept from one round to the next.
            if (!overflow && _OvUnicode_Resize(&res, cap) < 0) {
                Ov_DECREF(text);
                goto fail;
            }
        }
        if (overflow) {
            OvErr_SetString(OvExc_OverflowError, "join() result is too long for a Orvane string");
            Ov_DECREF(text);
            goto fail;
        }
        copy_units(res->units + used, as_uni(text)->units, itemlen);
        used += itemlen;
        Ov_DECREF(text);
        if (i < seqlen - 1) {
            copy_units(res->units + used, sep, seplen);
            used += seplen;
        }
    }
    // Gives back the unused room. When nothing was written, as with two empty items and an empty
    // separator, the result becomes the shared empty object.
    if (_OvUnicode_Resize(&res, used) < 0)
        goto fail;
    Ov_XDECREF(sepobj);
    Ov_DECREF(fseq);
    return (OvObject *)res;
// res is null here if its allocation or the final resize to 0 failed, and sepobj is null when no
// separator was coerced, so both are released with the variant that accepts null.
fail:
    Ov_XDECREF(res);
    Ov_XDECREF(sepobj);
    Ov_DECREF(fseq);
    return nullptr;
}

// Returns -1, 0 or 1. As -1 also reports a failed coercion, a caller has to ask OvErr_Occurred to
// tell that from "less", as OvUnicodeUCS2_RichCompare does.
int OvUnicodeUCS2_Compare(OvObject *left, OvObject *right)
{
    CoercedPair pair(left, right);
    if (!pair.ok())
        return -1;
    const Coerced &a = pair.a, &b = pair.b;
    if (a.obj() == b.obj())
        return 0;
    return compare_units(as_uni(a.obj()), as_uni(b.obj()));
}

OvObject *OvUnicodeUCS2_RichCompare(OvObject *left, OvObject *right, int op)
{
    int r = OvUnicodeUCS2_Compare(left, right);
    if (r == -1 && OvErr_Occurred()) {
        // A TypeError means that the other operand is no kind of text. NotImplemented leaves the
        // answer to that operand's own comparison.
        if (OvErr_ExceptionMatches(OvExc_TypeError)) {
            OvErr_Clear();
            Ov_RETURN_NOTIMPLEMENTED;
        }
        // Undecodable bytes count as "unequal" for == and != and only cause a warning. For an
        // ordering there is no sensible answer, so the error stands, as do errors other than a
        // decoding one.
        if ((op != Ov_EQ && op != Ov_NE) || !OvErr_ExceptionMatches(OvExc_UnicodeDecodeError))
            return nullptr;
        OvErr_Clear();
        const char *msg = op == Ov_EQ
                              ? "Unicode equal comparison failed to convert both arguments to Unicode - "
                                "interpreting them as being unequal"
                              : "Unicode unequal comparison failed to convert both arguments to Unicode - "
                                "interpreting them as being unequal";
        // Warnings may be set up to raise, and in that case the comparison fails instead of giving
        // an answer.
        if (OvErr_WarnEx(OvExc_UnicodeWarning, msg, 1) < 0)
            return nullptr;
        // Unequal texts make == false and != true.
        return OvBool_FromLong(op == Ov_NE);
    }
    bool result;
    // r can be only -1, 0 or 1 here, so the equality tests against -1 and 1 cover the whole "less"
    // and "greater" results.
    switch (op) {
    case Ov_LT:
        result = r == -1;
        break;
    case Ov_LE:
        result = r <= 0;
        break;
    case Ov_EQ:
        result = r == 0;
        break;
    case Ov_NE:
        result = r != 0;
        break;
    case Ov_GT:
        result = r == 1;
        break;
    case Ov_GE:
        result = r >= 0;
        break;
    default:
        Ov_RETURN_NOTIMPLEMENTED;
    }
    return OvBool_FromLong(result);
}

}  // extern "C"

// ---- Unicode from C format strings ----

namespace {

// One "%" directive: flags, width, precision, length modifier and the conversion character.
struct Directive {
    // Has an effect only together with a width, as format_integer looks at it just in that case.
    bool zeropad = false;
    bool has_width = false, has_precision = false;
    Ov_ssize_t width = 0, precision = 0;
    char length = 0;  // 0, 'l' (32-bit), 'L' (64-bit "ll") or 'z'
    char conv = 0;
    const char *next = nullptr;  // after the conversion character
};

// Decimal digits, saturating so that an absurd width cannot wrap.
const char *read_digits(const char *p, Ov_ssize_t *out)
{
    Ov_ssize_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Digits are still consumed but no longer added once v reaches 2 to the 40th, so v stays
        // below about 1.1e13. That is far above the limit of 2 to the 30th in the sizing pass, so
        // such a width is refused there.
        if (v < (Ov_ssize_t)1 << 40)
            v = v * 10 + (*p - '0');
        p++;
    }
    *out = v;
    return p;
}

// Parses the directive whose "%" is at f.
Directive parse_directive(const char *f)
{
    Directive d;
    const char *p = f + 1;
    // The leading zero is noted as a flag and is then read again as part of the width: "%05d"
    // gives zeropad and width 5.
    d.zeropad = *p == '0';
    if (*p >= '0' && *p <= '9') {
        d.has_width = true;
        p = read_digits(p, &d.width);
    }
    // A dot without digits gives precision 0, which is not the same as having no precision.
    if (*p == '.') {
        d.has_precision = true;
        p = read_digits(p + 1, &d.precision);
    }
    // A modifier counts only before "d" or "u"; otherwise it is the conversion character.
    if (*p == 'l') {
        // For "%ld" p moves on to the "d". For "%lx" it stays, so "l" becomes the conversion
        // character; no case handles that one, and the rest of the format is then copied as plain
        // text.
        if (p[1] == 'd' || p[1] == 'u') {
            d.length = 'l';
            p++;
        } else if (p[1] == 'l' && (p[2] == 'd' || p[2] == 'u')) {
            d.length = 'L';
            p += 2;
        }
    } else if (*p == 'z' && (p[1] == 'd' || p[1] == 'u')) {
        d.length = 'z';
        p++;
    }
    d.conv = *p;
    // If the format ends inside a directive, next stays on the terminator, so neither pass reads
    // beyond it.
    d.next = *p != '\0' ? p + 1 : p;
    return d;
}

inline bool is_integer_conv(char c) { return c == 'd' || c == 'u' || c == 'i' || c == 'x'; }

// Units reserved for an integer directive: room for the widest text of any value.
inline Ov_ssize_t integer_field(const Directive &d)
{
    Ov_ssize_t field = 44;
    if (d.width > field)
        field = d.width;
    // The extra unit is for a sign: "%.50d" can print 50 digits and a minus, so 51 units are
    // reserved. A width of 60 reserves 60. The room left over is trimmed after writing.
    if (d.precision + 1 > field)
        field = d.precision + 1;
    return field;
}

// The text of an integer directive, through the C runtime with a 64-bit modifier; false when
// the rebuilt format would not fit its 16 bytes.
bool format_integer(const Directive &d, va_list *ap, char *buf, size_t bufsize)
{
    // The directive is rebuilt for a 64-bit argument: "%05d" becomes "%05lld". One format and one
    // variable type then serve the four argument sizes.
    char fmt[16];
    size_t k = 0;
    char digits[24];
    fmt[k++] = '%';
    if (d.has_width) {
        if (d.zeropad)
            fmt[k++] = '0';
        int n = snprintf(digits, sizeof digits, "%lld", (long long)d.width);
        if (k + (size_t)n >= sizeof fmt)
            return false;
        memcpy(fmt + k, digits, (size_t)n);
        k += (size_t)n;
    }
    if (d.has_precision) {
        int n = snprintf(digits, sizeof digits, "%lld", (long long)d.precision);
        // Room is needed for the dot and the terminator too. With a width and a precision of
        // 1000000 each, k is 8 here, and 8 + 1 + 7 reaches 16, so the directive is refused.
        if (k + 1 + (size_t)n >= sizeof fmt)
            return false;
        fmt[k++] = '.';
        memcpy(fmt + k, digits, (size_t)n);
        k += (size_t)n;
    }
    // Four more bytes are needed: two for the modifier, one for the conversion character and one
    // for the terminator.
    if (k + 4 > sizeof fmt)
        return false;
    fmt[k++] = 'l';
    fmt[k++] = 'l';
    fmt[k++] = d.conv == 'i' ? 'd' : d.conv;
    fmt[k] = '\0';
    // Each va_arg must name the type the caller really passed, since that decides how the list
    // advances; only then is the value widened. "u" and "x" take the unsigned branch below, so
    // they are not sign-extended.
    if (d.conv == 'd' || d.conv == 'i') {
        long long v;
        if (d.length == 'l')
            v = va_arg(*ap, Ov_long);
        else if (d.length == 'L')
            v = va_arg(*ap, long long);
        else if (d.length == 'z')
            v = va_arg(*ap, Ov_ssize_t);
        else
            v = va_arg(*ap, int);
        snprintf(buf, bufsize, fmt, v);
    } else {
        unsigned long long v;
        if (d.length == 'l')
            v = va_arg(*ap, Ov_ulong);
        else if (d.length == 'L')
            v = va_arg(*ap, unsigned long long);
        else if (d.length == 'z')
            v = (size_t)va_arg(*ap, Ov_ssize_t);
        else
            v = va_arg(*ap, unsigned int);
        snprintf(buf, bufsize, fmt, v);
    }
    return true;
}

// Skips the arguments of an integer directive (the sizing pass).
void skip_integer(const Directive &d, va_list *ap)
{
    // Has to step over the same argument sizes that format_integer reads. If the two differ, the
    // sizing and writing passes get out of step on the arguments that follow.
    if (d.length == 'L')
        (void)va_arg(*ap, long long);
    else if (d.length == 'z')
        (void)va_arg(*ap, Ov_ssize_t);
    else if (d.length == 'l')
        (void)va_arg(*ap, Ov_long);
    else
        (void)va_arg(*ap, int);
}

void fail_format_directive()
{
    OvErr_SetString(OvExc_ValueError, "width or precision of a format directive too large");
}

}  // namespace

extern "C" {

// Works in three passes over the format. The first counts the directives that yield a text object,
// the second adds up the length and creates those objects, and the third writes the units. The
// last two each walk their own copy of the arguments and must take the same ones in the same
// order. The result is sized generously and trimmed at the end.
OvObject *OvUnicodeUCS2_FromFormatV(const char *format, va_list args)
{
    va_list vargs;
    va_copy(vargs, args);
    // Counting pass: one result slot per "s", "S" or "R" directive (a few extra are harmless).
    Ov_ssize_t nslots = 0;
    for (const char *f = format; *f; f++) {
        if (*f == '%') {
            const char *p = f + 1;
            // This scan is looser than parse_directive: in "%%s" the second percent sign is seen
            // as a start of its own and counts a slot that is never used.
            while (*p && *p != '%' && !isalpha((unsigned char)*p))
                p++;
            if (*p == 's' || *p == 'S' || *p == 'R')
                nslots++;
        }
    }
    OvObject **results = nullptr;
    if (nslots > 0) {
        results = (OvObject **)OvMem_Malloc(sizeof(OvObject *) * (size_t)nslots);
        if (results == nullptr)
            return OvErr_NoMemory();
    }
    Ov_ssize_t nresults = 0;
    char stackbuf[64];
    char *numbuf = stackbuf;
    size_t numsize = sizeof stackbuf;
    OvObject *out = nullptr;
    Ov_ssize_t n = 0, maxfield = 0;
    va_list count;
    va_copy(count, vargs);

    // Sizing pass.
    for (const char *f = format; *f;) {
        if (*f != '%') {
            n++;
            f++;
            continue;
        }
        Directive d = parse_directive(f);
        if (d.conv == 'c') {
            int c = va_arg(count, int);
            // Taken as unsigned, a negative argument fails this range test as well.
            if ((unsigned int)c > 0xFFFFu) {
                OvErr_SetString(OvExc_OverflowError,
                                "%c arg not in range(0x10000) (narrow Orvane build)");
                goto fail;
            }
            n++;
        } else if (d.conv == '%') {
            n++;
        } else if (is_integer_conv(d.conv)) {
            if (d.conv == 'i' || d.conv == 'x')
                d.length = 0;
            Ov_ssize_t field = integer_field(d);
            // Also catches the huge values at which read_digits stops adding. The limit holds for
            // a single directive and for the number buffer derived from it.
            if (field > ((Ov_ssize_t)1 << 30)) {
                fail_format_directive();
                goto fail;
            }
            skip_integer(d, &count);
            n += field;
            if (field > maxfield)
                maxfield = field;
        } else if (d.conv == 'p') {
            (void)va_arg(count, void *);
            n += 19;
        } else if (d.conv == 's' || d.conv == 'S' || d.conv == 'R') {
            OvObject *obj;
            // "s" decodes its C string as UTF-8 with replacement, so ill-formed bytes do not make
            // the whole call fail. "S" and "R" produce byte strings, which is why their lengths
            // are read differently below.
            if (d.conv == 's') {
                const char *s = va_arg(count, const char *);
                obj = OvUnicodeUCS2_DecodeUTF8Stateful(s, (Ov_ssize_t)strlen(s), "replace", nullptr);
            } else {
                OvObject *o = va_arg(count, OvObject *);
                obj = d.conv == 'S' ? OvObject_Str(o) : OvObject_Repr(o);
            }
            if (obj == nullptr)
                goto fail;
            if (nresults >= nslots) {  // the counting pass sees every such directive
                Ov_DECREF(obj);
                OvErr_BadInternalCallHere();
                goto fail;
            }
            // The array owns the object until the writing pass takes it out. Keeping it also means
            // that an object's str or repr runs once and not again while writing.
            results[nresults++] = obj;
            n += d.conv == 's' ? as_uni(obj)->length : OvString_GET_SIZE(obj);
        } else if (d.conv == 'U') {
            OvObject *o = va_arg(count, OvObject *);
            // The object is read without a type check, so the caller must pass unicode. It remains
            // the caller's and is not released here.
            n += as_uni(o)->length;
        } else if (d.conv == 'V') {
            OvObject *o = va_arg(count, OvObject *);
            const char *s = va_arg(count, const char *);
            // Both arguments are taken from the list in either case, but the object wins and the C
            // string counts only when the object is null.
            n += o != nullptr ? as_uni(o)->length : (Ov_ssize_t)strlen(s);
        } else {
            // The types of the arguments after an unknown directive cannot be known, so the rest
            // of the format, from its percent sign on, counts as plain text and the pass ends. The
            // writing pass stops at the same place.
            n += (Ov_ssize_t)strlen(f);
            break;
        }
        f = d.next;
    }

    // The 64 bytes on the stack hold at most 63 characters and the terminator, so a field of 64
    // already needs an allocated buffer of 65.
    if (maxfield >= 64) {
        numsize = (size_t)maxfield + 1;
        numbuf = (char *)OvMem_Malloc(numsize);
        if (numbuf == nullptr) {
            OvErr_NoMemory();
            goto fail;
        }
    }
    out = _OvUnicode_New(n);
    if (out == nullptr)
        goto fail;

    // Writing pass; every write stays within the n units sized above.
    {
        Ov_UCS2 *s = as_uni(out)->units;
        Ov_UCS2 *const end = s + n;
        Ov_ssize_t slot = 0;
        // Copies bytes one to one into units, so bytes from 128 up become the units 128-255 and
        // are not decoded. It advances s and stops at end.
        auto put_bytes = [&](const char *b, size_t len) {
            for (size_t k = 0; k < len && s < end; k++)
                *s++ = (unsigned char)b[k];
        };
        for (const char *f = format; *f;) {
            if (*f != '%') {
                if (s < end)
                    *s++ = (unsigned char)*f;
                f++;
                continue;
            }
            Directive d = parse_directive(f);
            switch (d.conv) {
            case 'c': {
                int c = va_arg(vargs, int);
                if (s < end)
                    *s++ = (Ov_UCS2)c;
                break;
            }
            case 'd':
            case 'u':
            case 'i':
            case 'x':
                if (d.conv == 'i' || d.conv == 'x')
                    d.length = 0;
                // The sizing pass limits only the size of the numbers, not the length of the
                // rebuilt directive, so this can still fail after the result has been allocated.
                if (!format_integer(d, &vargs, numbuf, numsize)) {
                    fail_format_directive();
                    goto fail;
                }
                put_bytes(numbuf, strlen(numbuf));
                break;
            case 's': {
                (void)va_arg(vargs, const char *);
                OvObject *obj = results[slot];
                // The slot is emptied as its object is taken over, so that the clean-up at fail
                // cannot release it a second time.
                results[slot++] = nullptr;
                Ov_ssize_t len = as_uni(obj)->length;
                if (len > end - s)
                    len = end - s;
                copy_units(s, as_uni(obj)->units, len);
                s += len;
                Ov_DECREF(obj);
                break;
            }
            case 'S':
            case 'R': {
                (void)va_arg(vargs, OvObject *);
                OvObject *obj = results[slot];
                results[slot++] = nullptr;
                const char *b = OvString_AS_STRING(obj);
                // Stops at the first zero byte, while the sizing pass counted the full string. The
                // difference is trimmed at the end.
                put_bytes(b, strlen(b));
                Ov_DECREF(obj);
                break;
            }
            case 'U': {
                OvObject *o = va_arg(vargs, OvObject *);
                Ov_ssize_t len = as_uni(o)->length;
                if (len > end - s)
                    len = end - s;
                copy_units(s, as_uni(o)->units, len);
                s += len;
                break;
            }
            case 'V': {
                OvObject *o = va_arg(vargs, OvObject *);
                const char *str = va_arg(vargs, const char *);
                if (o != nullptr) {
                    Ov_ssize_t len = as_uni(o)->length;
                    if (len > end - s)
                        len = end - s;
                    copy_units(s, as_uni(o)->units, len);
                    s += len;
                } else {
                    // This fallback string is copied byte by byte, unlike the one for "s", which
                    // is decoded as UTF-8.
                    put_bytes(str, strlen(str));
                }
                break;
            }
            case 'p': {
                void *ptr = va_arg(vargs, void *);
                char text[32];
                OvOS_snprintf(text, sizeof text, "%p", ptr);
                // C runtimes differ in how they print a pointer. An upper-case prefix is made
                // lower case and a missing one is added, so the text starts with "0x" in either
                // case.
                if (text[1] == 'X')
                    text[1] = 'x';
                if (text[1] != 'x')
                    put_bytes("0x", 2);
                put_bytes(text, strlen(text));
                break;
            }
            case '%':
                if (s < end)
                    *s++ = '%';
                break;
            default:
                put_bytes(f, strlen(f));
                goto done;
            }
            f = d.next;
        }
    done:
        Ov_ssize_t written = s - as_uni(out)->units;
        va_end(count);
        va_end(vargs);
        // Only the array is freed: both passes stop at the same directive, so the objects in it
        // have been taken out and released by now.
        OvMem_Free(results);
        if (numbuf != stackbuf)
            OvMem_Free(numbuf);
        OvUnicodeObject *res = as_uni(out);
        // The sizing pass counts the full reserved field for numbers and pointers, so the text is
        // usually shorter than n: "%d" with 7 reserves 44 units and uses 1. If this fails, the old
        // object is not returned.
        if (_OvUnicode_Resize(&res, written) < 0)
            return nullptr;
        return (OvObject *)res;
    }

fail:
    va_end(count);
    va_end(vargs);
    // Only the first nresults slots were ever set. Those already used by the writing pass are null
    // and are passed over.
    for (Ov_ssize_t k = 0; k < nresults; k++)
        Ov_XDECREF(results[k]);
    OvMem_Free(results);
    if (numbuf != stackbuf)
        OvMem_Free(numbuf);
    Ov_XDECREF(out);
    return nullptr;
}

OvObject *OvUnicodeUCS2_FromFormat(const char *format, ...)
{
    va_list vargs;
    va_start(vargs, format);
    OvObject *r = OvUnicodeUCS2_FromFormatV(format, vargs);
    va_end(vargs);
    return r;
}

}  // extern "C"

// ---- Translation and the decimal encoder ----

namespace {

const char kUndefined[] = "character maps to <undefined>";

}  // namespace

extern "C" {

// Looks up one unit under its integer value. On success *result is null for "no entry" or a new
// reference to None, a unicode object or an integer from 0 to 0xFFFF. On -1 *result is not
// written, so callers set it to null beforehand and can release it in either case.
int _OvCharmap_TranslateLookup(Ov_UCS2 c, OvObject *mapping, OvObject **result)
{
    OvObject *key = OvInt_FromLong((Ov_long)c);
    if (key == nullptr)
        return -1;
    OvObject *x = OvObject_GetItem(mapping, key);
    Ov_DECREF(key);
    if (x == nullptr) {
        // Any table works whose missing entry raises a LookupError, so it need not be a
        // dictionary.
        if (OvErr_ExceptionMatches(OvExc_LookupError)) {
            // No entry: the unit stays as it is.
            OvErr_Clear();
            *result = nullptr;
            return 0;
        }
        return -1;
    }
    if (x == Ov_None || OvUnicode_Check(x)) {
        *result = x;
        return 0;
    }
    if (OvInt_Check(x)) {
        Ov_long value = OvInt_AS_LONG(x);
        // With the range checked here, the later cast to a 16-bit unit loses nothing.
        if (value < 0 || value > 0xFFFF) {
            OvErr_SetString(OvExc_TypeError, "character mapping must be in range(0x10000)");
            Ov_DECREF(x);
            return -1;
        }
        *result = x;
        return 0;
    }
    OvErr_SetString(OvExc_TypeError, "character mapping must return integer, None or unicode");
    Ov_DECREF(x);
    return -1;
}

// Makes sure that the output has requiredsize units in total, counted from its start and not from
// the write position. *outobj may be replaced and its units may move, so *outp is updated, and
// other pointers into the output are stale afterwards.
int _OvCharmap_TranslateMakeSpace(OvObject **outobj, Ov_UCS2 **outp, Ov_ssize_t requiredsize)
{
    Ov_ssize_t oldsize = as_uni(*outobj)->length;
    if (requiredsize > oldsize) {
        // The position is kept as an offset, because the old pointer is worthless once the buffer
        // has moved.
        Ov_ssize_t outpos = *outp - as_uni(*outobj)->units;
        // Grows to at least double the size, which keeps many small replacements from each causing
        // a reallocation. With 10 units, a request for 12 gives 20 and one for 25 gives 25. The
        // first test keeps the product in range.
        if (oldsize <= OV_SSIZE_T_MAX / 2 && requiredsize < 2 * oldsize)
            requiredsize = 2 * oldsize;
        if (_OvUnicode_Resize((OvUnicodeObject **)outobj, requiredsize) < 0)
            return -1;
        *outp = as_uni(*outobj)->units + outpos;
    }
    return 0;
}

// Writes what one input unit turns into. *res keeps the looked-up object, which the caller must
// release and by which it recognises None; for None nothing is written here. The single-unit
// writes need no room check, because the callers keep at least one free output unit for each input
// unit left.
int _OvCharmap_TranslateOne(const Ov_UCS2 *startinp, const Ov_UCS2 *curinp, Ov_ssize_t insize,
                            OvObject *mapping, OvObject **outobj, Ov_UCS2 **outp, OvObject **res)
{
    if (_OvCharmap_TranslateLookup(*curinp, mapping, res) < 0)
        return -1;
    OvObject *x = *res;
    if (x == nullptr) {
        *(*outp)++ = *curinp;
        return 0;
    }
    if (x == Ov_None)
        return 0;
    if (OvInt_Check(x)) {
        *(*outp)++ = (Ov_UCS2)OvInt_AS_LONG(x);
        return 0;
    }
    // An empty replacement writes nothing and so deletes the unit. Unlike None it does not count
    // as undefined and does not reach the error handler.
    Ov_ssize_t repsize = as_uni(x)->length;
    if (repsize == 1) {
        *(*outp)++ = as_uni(x)->units[0];
    } else if (repsize > 1) {
        // Room for what is written, this replacement and one unit per input unit left.
        Ov_ssize_t written = *outp - as_uni(*outobj)->units;
        // left includes the current unit, whose place the replacement takes over, hence the -1
        // below. With 4 units written, 3 left and a replacement of 5, the request is 4 + 3 + 5 - 1
        // = 11: 4 done, 5 new and 2 for the units still to come.
        Ov_ssize_t left = insize - (curinp - startinp);
        if (_OvCharmap_TranslateMakeSpace(outobj, outp, written + left + repsize - 1) < 0)
            return -1;
        copy_units(*outp, as_uni(x)->units, repsize);
        *outp += repsize;
    }
    return 0;
}

// Maps each unit through a table and returns a new object. Unmapped units are copied, and runs
// mapped to None are treated as the errors name says. Throughout the loop the output has at least
// one free unit for each input unit left, and each branch that writes more must restore that.
OvObject *OvUnicodeUCS2_TranslateCharmap(const Ov_UCS2 *p, Ov_ssize_t size, OvObject *mapping,
                                         const char *errors)
{
    if (mapping == nullptr) {
        OvErr_BadArgument();
        return nullptr;
    }
    // The object comes from _OvUnicode_New and not from the Latin-1 cache, so even a one-unit
    // result is private and can be written to.
    OvObject *res = _OvUnicode_New(size);
    if (res == nullptr || size == 0)
        return res;
    Ov_UCS2 *str = as_uni(res)->units;
    const Ov_UCS2 *s = p, *const e = p + size;
    // The error mode and a registered handler are looked up at the first undefined run, so text
    // without one does not pay for it.
    OvKnownErrorHandler known = OV_ERROR_UNKNOWN;
    OvObject *handler = nullptr, *exc = nullptr;
    while (s < e) {
        OvObject *x = nullptr;
        if (_OvCharmap_TranslateOne(p, s, size, mapping, &res, &str, &x) < 0) {
            Ov_XDECREF(x);
            goto fail;
        }
        // Compared before the release, since x must not be used once its reference is gone.
        bool undefined = x == Ov_None;
        Ov_XDECREF(x);
        if (!undefined) {
            ++s;
            continue;
        }
        // A run of units mapped to None.
        const Ov_UCS2 *collend = s + 1;
        // Extends the run to the first unit that is not mapped to None, so a handler sees the run
        // as a whole. That unit is looked up once more when the outer loop reaches it.
        while (collend < e) {
            OvObject *y = nullptr;
            if (_OvCharmap_TranslateLookup(*collend, mapping, &y) < 0)
                goto fail;
            bool none = y == Ov_None;
            Ov_XDECREF(y);
            if (!none)
                break;
            ++collend;
        }
        if (known == OV_ERROR_UNKNOWN)
            known = _OvUnicode_GetErrorHandler(errors);
        switch (known) {
        case OV_ERROR_STRICT:
            _OvUnicode_RaiseTranslateError(&exc, p, size, s - p, collend - p, kUndefined);
            goto fail;
        case OV_ERROR_REPLACE:
            // Each unit of the run has its own unit of room.
            for (; s < collend; ++s)
                *str++ = '?';
            break;
        // The run is skipped without output. unicode_translate asks for this mode, which is how
        // None deletes units there.
        case OV_ERROR_IGNORE:
            s = collend;
            break;
        case OV_ERROR_XMLCHARREFREPLACE:
            for (Ov_ssize_t i = s - p; i < collend - p; i++) {
                // i is passed by address, so the helper can step over a second unit when two of
                // them form one character.
                uint32_t cp = _OvUnicode_CodePointAt(p, &i, collend - p);
                Ov_ssize_t written = str - as_uni(res)->units;
                // Asks for the units written, this reference and the input after the run. Later
                // references of the same run make their own request, so they need not be counted
                // here.
                if (_OvCharmap_TranslateMakeSpace(&res, &str,
                                                  written + _OvUnicode_CharRefLength(cp) + (e - collend)) < 0)
                    goto fail;
                str = _OvUnicode_WriteCharRef(str, cp);
            }
            s = collend;
            break;
        // A handler registered under another name supplies replacement text and the position to go
        // on from. The handler and the exception object are kept between runs and released at the
        // end.
        default: {
            Ov_ssize_t newpos;
            OvObject *rep = _OvUnicode_HandleTranslateError(errors, &handler, kUndefined, p, size, &exc,
                                                            s - p, collend - p, &newpos);
            if (rep == nullptr)
                goto fail;
            // The handler may resume before the run: room for everything from there on.
            Ov_ssize_t written = str - as_uni(res)->units;
            Ov_ssize_t replen = as_uni(rep)->length;
            if (_OvCharmap_TranslateMakeSpace(&res, &str, written + replen + (size - newpos)) < 0) {
                Ov_DECREF(rep);
                goto fail;
            }
            copy_units(str, as_uni(rep)->units, replen);
            str += replen;
            Ov_DECREF(rep);
            // The position may lie before or after the run; the units from there on are translated
            // as usual.
            s = p + newpos;
            break;
        }
        }
    }
    {
        Ov_ssize_t written = str - as_uni(res)->units;
        // Shortens the result when units were deleted. The resize may put another object into res,
        // the shared empty one if nothing was written.
        if (written < as_uni(res)->length && _OvUnicode_Resize((OvUnicodeObject **)&res, written) < 0)
            goto fail;
    }
    Ov_XDECREF(exc);
    Ov_XDECREF(handler);
    return res;
// res can be null here, because a failed resize to 0 has already released the old object.
fail:
    Ov_XDECREF(res);
    Ov_XDECREF(exc);
    Ov_XDECREF(handler);
    return nullptr;
}

OvObject *OvUnicodeUCS2_Translate(OvObject *str, OvObject *mapping, const char *errors)
{
    OvObject *u = OvUnicodeUCS2_FromObject(str);
    if (u == nullptr)
        return nullptr;
    OvObject *r = OvUnicodeUCS2_TranslateCharmap(as_uni(u)->units, as_uni(u)->length, mapping, errors);
    Ov_DECREF(u);
    return r;
}

}  // extern "C"

namespace {

// The byte of one unit in decimal text: a space for white space, '0' + d for a decimal digit,
// the unit itself for 1-255; -1 when it cannot be encoded.
inline int decimal_byte(Ov_UCS2 c)
{
    // The order matters. White space comes first, so a white-space unit below 256 becomes a plain
    // space and not itself. Digits come next, so a digit of another script such as U+0665 becomes
    // '5'. A unit of 0 is refused, as it would end the C string early.
    if (_OvUnicode_IsSpace(c))
        return ' ';
    int d = _OvUnicodeUCS2_ToDecimalDigit(c);
    if (d >= 0)
        return '0' + d;
    if (c > 0 && c < 256)
        return c;
    return -1;
}

}  // namespace

extern "C" {

// Writes text as the plain bytes that C number parsers read, one byte for each encodable unit, and
// closes it with a zero byte. Returns 0, or -1 with an error set.
int OvUnicodeUCS2_EncodeDecimal(Ov_UCS2 *s, Ov_ssize_t length, char *output, const char *errors)
{
    if (output == nullptr) {
        OvErr_BadArgument();
        return -1;
    }
    static const char kReason[] = "invalid decimal Unicode string";
    // The buffer holds length + 1 bytes: a replacement that would pass them fails like
    // strict, so no mode writes beyond the caller's buffer.
    char *const limit = output + length;
    const Ov_UCS2 *p = s, *const end = s + length;
    OvKnownErrorHandler known = OV_ERROR_UNKNOWN;
    OvObject *handler = nullptr, *exc = nullptr;
    while (p < end) {
        int b = decimal_byte(*p);
        if (b >= 0) {
            *output++ = (char)b;
            ++p;
            continue;
        }
        const Ov_UCS2 *collend = p + 1;
        // Neighbouring units that cannot be encoded are reported as one run; start is its first
        // index and stop the index after its last.
        while (collend < end && decimal_byte(*collend) < 0)
            ++collend;
        Ov_ssize_t start = p - s, stop = collend - s;
        if (known == OV_ERROR_UNKNOWN)
            known = _OvUnicode_GetErrorHandler(errors);
        switch (known) {
        case OV_ERROR_STRICT:
            goto raise;
        case OV_ERROR_REPLACE:
            for (; p < collend; ++p)
                *output++ = '?';
            break;
        case OV_ERROR_IGNORE:
            p = collend;
            break;
        case OV_ERROR_XMLCHARREFREPLACE:
            for (Ov_ssize_t i = start; i < stop; i++) {
                uint32_t cp = _OvUnicode_CodePointAt(s, &i, stop);
                if (_OvUnicode_CharRefLength(cp) > limit - output)
                    goto raise;
                output = _OvUnicode_WriteCharRef(output, cp);
            }
            p = collend;
            break;
        default: {
            Ov_ssize_t newpos;
            OvObject *rep = _OvUnicode_HandleEncodeError(errors, &handler, "decimal", kReason, s, length,
                                                         &exc, start, stop, &newpos);
            if (rep == nullptr)
                goto fail;
            const Ov_UCS2 *r = as_uni(rep)->units;
            Ov_ssize_t rn = as_uni(rep)->length;
            if (rn > limit - output) {
                Ov_DECREF(rep);
                goto raise;
            }
            for (Ov_ssize_t k = 0; k < rn; k++) {
                // The handler's text goes through the same conversion as the input, so its digits
                // become ASCII too. If a unit of it cannot be encoded, the original run is
                // reported as the error.
                int rb = decimal_byte(r[k]);
                if (rb < 0) {
                    Ov_DECREF(rep);
                    goto raise;
                }
                *output++ = (char)rb;
            }
            Ov_DECREF(rep);
            p = s + newpos;
            break;
        }
        }
        // Keeps a handled run from falling into the raise label below, which is reached by goto
        // only.
        continue;
    raise:
        _OvUnicode_RaiseEncodeError(&exc, "decimal", s, length, start, stop, kReason);
        goto fail;
    }
    *output = '\0';
    Ov_XDECREF(exc);
    Ov_XDECREF(handler);
    return 0;
fail:
    Ov_XDECREF(exc);
    Ov_XDECREF(handler);
    return -1;
}

}  // extern "C"

// Returns a zero-terminated buffer that the caller must give back with OvMem_Free, or null with an
// error set.
char *_OvUnicode_DecimalText(Ov_UCS2 *s, Ov_ssize_t length)
{
    // The upper bound keeps the + 1 for the terminator from overflowing.
    if (length < 0 || length >= OV_SSIZE_T_MAX) {
        OvErr_NoMemory();
        return nullptr;
    }
    char *buffer = (char *)OvMem_Malloc((size_t)length + 1);
    if (buffer == nullptr) {
        OvErr_NoMemory();
        return nullptr;
    }
    if (OvUnicodeUCS2_EncodeDecimal(s, length, buffer, nullptr) < 0) {
        OvMem_Free(buffer);
        return nullptr;
    }
    return buffer;
}

// ---- Methods ----

namespace {

inline bool is_cased(Ov_UCS2 c)
{
    return _OvUnicodeUCS2_IsLowercase(c) || _OvUnicodeUCS2_IsUppercase(c) || _OvUnicodeUCS2_IsTitlecase(c);
}

inline OvObject *index_result(Ov_ssize_t i) { return OvInt_FromSsize_t(i); }

// ---- Case conversion: a rule rewrites a copy of the units and tells whether it changed one.

typedef bool (*CaseRule)(Ov_UCS2 *s, Ov_ssize_t n);

// Each unit becomes its mapping; a change is a unit that differs from it.
template <Ov_UCS2 (*map)(unsigned int)>
bool rule_map(Ov_UCS2 *s, Ov_ssize_t n)
{
    bool changed = false;
    for (Ov_ssize_t i = 0; i < n; i++) {
        Ov_UCS2 c = map(s[i]);
        if (c != s[i]) {
            s[i] = c;
            changed = true;
        }
    }
    return changed;
}

// Title-case units are neither upper nor lower case and stay as they are. A cased unit counts as
// changed even if its mapping is the unit itself.
bool rule_swapcase(Ov_UCS2 *s, Ov_ssize_t n)
{
    bool changed = false;
    for (Ov_ssize_t i = 0; i < n; i++) {
        if (_OvUnicodeUCS2_IsUppercase(s[i])) {
            s[i] = _OvUnicodeUCS2_ToLowercase(s[i]);
            changed = true;
        } else if (_OvUnicodeUCS2_IsLowercase(s[i])) {
            s[i] = _OvUnicodeUCS2_ToUppercase(s[i]);
            changed = true;
        }
    }
    return changed;
}

// Tests the class of a unit and not whether its mapping differs. "Abc" therefore reports no
// change, while in "A1" the digit is not lower case and sets the flag although it maps to itself.
bool rule_capitalize(Ov_UCS2 *s, Ov_ssize_t n)
{
    if (n == 0)
        return false;
    bool changed = false;
    if (!_OvUnicodeUCS2_IsUppercase(s[0])) {
        s[0] = _OvUnicodeUCS2_ToUppercase(s[0]);
        changed = true;
    }
    for (Ov_ssize_t i = 1; i < n; i++) {
        if (!_OvUnicodeUCS2_IsLowercase(s[i])) {
            s[i] = _OvUnicodeUCS2_ToLowercase(s[i]);
            changed = true;
        }
    }
    return changed;
}

bool rule_title(Ov_UCS2 *s, Ov_ssize_t n)
{
    // A single unit reports whether it really changed. Longer texts report a change without
    // checking, so case_method returns a new object for them.
    if (n == 1) {
        Ov_UCS2 c = _OvUnicodeUCS2_ToTitlecase(s[0]);
        if (c == s[0])
            return false;
        s[0] = c;
        return true;
    }
    bool previous_cased = false;
    for (Ov_ssize_t i = 0; i < n; i++) {
        Ov_UCS2 c = s[i];
        s[i] = previous_cased ? _OvUnicodeUCS2_ToLowercase(c) : _OvUnicodeUCS2_ToTitlecase(c);
        // Judged by the unit before its mapping. A cased unit after another cased one becomes
        // lower case and the rest get title case, so "it's" becomes "It'S", as the apostrophe is
        // not cased.
        previous_cased = is_cased(c);
    }
    return true;
}

// Runs a rule on a private copy, so the receiver is not touched. An empty text gives the shared
// empty object as the "copy"; the rules write nothing at length 0 and have to keep it that way.
OvObject *case_method(OvObject *self, CaseRule rule)
{
    OvObject *copy = _OvUnicode_New(as_uni(self)->length);
    if (copy == nullptr)
        return nullptr;
    copy_units(as_uni(copy)->units, as_uni(self)->units, as_uni(self)->length);
    // The rule stands on the left of && because it must run in each case: it is what rewrites the
    // copy. Without a change an exact receiver is returned itself, while a subclass instance
    // yields the exact copy.
    if (!rule(as_uni(copy)->units, as_uni(copy)->length) && OvUnicode_CheckExact(self)) {
        Ov_DECREF(copy);
        Ov_INCREF(self);
        return self;
    }
    return copy;
}

OvObject *unicode_upper(OvObject *self, OvObject *) { return case_method(self, rule_map<_OvUnicodeUCS2_ToUppercase>); }
OvObject *unicode_lower(OvObject *self, OvObject *) { return case_method(self, rule_map<_OvUnicodeUCS2_ToLowercase>); }
OvObject *unicode_swapcase(OvObject *self, OvObject *) { return case_method(self, rule_swapcase); }
OvObject *unicode_capitalize(OvObject *self, OvObject *) { return case_method(self, rule_capitalize); }
OvObject *unicode_title(OvObject *self, OvObject *) { return case_method(self, rule_title); }

// ---- Predicates.

template <typename Test>
OvObject *every_unit(OvObject *self, Test test)
{
    const Ov_UCS2 *s = as_uni(self)->units;
    Ov_ssize_t n = as_uni(self)->length;
    // Without this the loop would call an empty text true for every test.
    if (n == 0)
        return OvBool_FromLong(0);
    for (Ov_ssize_t i = 0; i < n; i++) {
        if (!test(s[i]))
            return OvBool_FromLong(0);
    }
    return OvBool_FromLong(1);
}

OvObject *unicode_isspace(OvObject *self, OvObject *) { return every_unit(self, _OvUnicode_IsSpace); }

OvObject *unicode_isalpha(OvObject *self, OvObject *)
{
    return every_unit(self, [](Ov_UCS2 c) { return _OvUnicodeUCS2_IsAlpha(c) != 0; });
}

OvObject *unicode_isalnum(OvObject *self, OvObject *)
{
    // One of the four flags is enough, so a unit that is numeric without being a digit counts as
    // well.
    return every_unit(self, [](Ov_UCS2 c) {
        return _OvUnicodeUCS2_IsAlpha(c) || _OvUnicodeUCS2_IsDecimalDigit(c) || _OvUnicodeUCS2_IsDigit(c) ||
               _OvUnicodeUCS2_IsNumeric(c);
    });
}

OvObject *unicode_isdecimal(OvObject *self, OvObject *)
{
    return every_unit(self, [](Ov_UCS2 c) { return _OvUnicodeUCS2_IsDecimalDigit(c) != 0; });
}

OvObject *unicode_isdigit(OvObject *self, OvObject *)
{
    return every_unit(self, [](Ov_UCS2 c) { return _OvUnicodeUCS2_IsDigit(c) != 0; });
}

OvObject *unicode_isnumeric(OvObject *self, OvObject *)
{
    return every_unit(self, [](Ov_UCS2 c) { return _OvUnicodeUCS2_IsNumeric(c) != 0; });
}

// True when no unit has the other case or title case and at least one has this case (one
// unit: its own flag).
OvObject *cased_only(OvObject *self, int (*is_this)(unsigned int), int (*is_other)(unsigned int))
{
    const Ov_UCS2 *s = as_uni(self)->units;
    Ov_ssize_t n = as_uni(self)->length;
    // The loop gives the empty text false, since nothing sets cased. In longer texts units without
    // case are ignored, so "abc1" is lower case, while a title-case unit rules out both answers.
    if (n == 1)
        return OvBool_FromLong(is_this(s[0]));
    bool cased = false;
    for (Ov_ssize_t i = 0; i < n; i++) {
        if (is_other(s[i]) || _OvUnicodeUCS2_IsTitlecase(s[i]))
            return OvBool_FromLong(0);
        if (is_this(s[i]))
            cased = true;
    }
    return OvBool_FromLong(cased);
}

OvObject *unicode_islower(OvObject *self, OvObject *)
{
    return cased_only(self, _OvUnicodeUCS2_IsLowercase, _OvUnicodeUCS2_IsUppercase);
}

OvObject *unicode_isupper(OvObject *self, OvObject *)
{
    return cased_only(self, _OvUnicodeUCS2_IsUppercase, _OvUnicodeUCS2_IsLowercase);
}

OvObject *unicode_istitle(OvObject *self, OvObject *)
{
    const Ov_UCS2 *s = as_uni(self)->units;
    Ov_ssize_t n = as_uni(self)->length;
    if (n == 1)
        return OvBool_FromLong(_OvUnicodeUCS2_IsTitlecase(s[0]) || _OvUnicodeUCS2_IsUppercase(s[0]));
    // previous_cased says whether the unit before belongs to a word. Upper and title case may only
    // start a word, lower case may only continue one: "Hello World" passes, "HELlo" fails at the
    // "E" and "hello" at the "h". A text without cased units, the empty one included, gives false.
    bool cased = false, previous_cased = false;
    for (Ov_ssize_t i = 0; i < n; i++) {
        Ov_UCS2 c = s[i];
        if (_OvUnicodeUCS2_IsUppercase(c) || _OvUnicodeUCS2_IsTitlecase(c)) {
            if (previous_cased)
                return OvBool_FromLong(0);
            previous_cased = true;
            cased = true;
        } else if (_OvUnicodeUCS2_IsLowercase(c)) {
            if (!previous_cased)
                return OvBool_FromLong(0);
            previous_cased = true;
            cased = true;
        } else {
            previous_cased = false;
        }
    }
    return OvBool_FromLong(cased);
}

// O& converter of the fill character argument.
int convert_fill(OvObject *obj, void *addr)
{
    OvObject *u = OvUnicodeUCS2_FromObject(obj);
    if (u == nullptr) {
        // Replaces whatever error the coercion raised, so that the message speaks of the fill
        // character. As a converter the function returns 1 for success and 0 for failure.
        OvErr_SetString(OvExc_TypeError, "The fill character cannot be converted to Unicode");
        return 0;
    }
    if (as_uni(u)->length != 1) {
        OvErr_SetString(OvExc_TypeError, "The fill character must be exactly one character long");
        Ov_DECREF(u);
        return 0;
    }
    *(Ov_UCS2 *)addr = as_uni(u)->units[0];
    Ov_DECREF(u);
    return 1;
}

OvObject *unicode_center(OvObject *self, OvObject *args)
{
    Ov_ssize_t width;
    // This default remains when the optional argument is missing, because convert_fill then does
    // not run.
    Ov_UCS2 fill = ' ';
    if (!OvArg_ParseTuple(args, "n|O&:center", &width, convert_fill, &fill))
        return nullptr;
    return stringlib::center<UniInstance>(self, as_uni(self)->units, as_uni(self)->length, width, fill);
}

// ljust and rjust: the padding goes right of the text, or left with pad_left.
OvObject *justify(OvObject *self, OvObject *args, const char *format, bool pad_left)
{
    Ov_ssize_t width;
    Ov_UCS2 fill = ' ';
    if (!OvArg_ParseTuple(args, format, &width, convert_fill, &fill))
        return nullptr;
    return stringlib::justify<UniInstance>(self, as_uni(self)->units, as_uni(self)->length, width, fill,
                                           pad_left ? 1 : 0);
}

OvObject *unicode_ljust(OvObject *self, OvObject *args) { return justify(self, args, "n|O&:ljust", false); }

OvObject *unicode_rjust(OvObject *self, OvObject *args) { return justify(self, args, "n|O&:rjust", true); }

OvObject *unicode_zfill(OvObject *self, OvObject *args)
{
    Ov_ssize_t width;
    if (!OvArg_ParseTuple(args, "n:zfill", &width))
        return nullptr;
    return stringlib::zfill<UniInstance>(self, as_uni(self)->units, as_uni(self)->length, width);
}

// ---- Stripping.

OvObject *strip_space(OvObject *self, int striptype)
{
    const Ov_UCS2 *s = as_uni(self)->units;
    Ov_ssize_t n = as_uni(self)->length, i, j;
    // The scan only determines the bounds i and j; the result is built from them in a separate
    // step.
    stringlib::strip_bounds(s, n, striptype, _OvUnicode_IsSpace, &i, &j);
    return stringlib::stripped<UniInstance>(self, s, n, i, j);
}

// Common to the three strip methods. A missing argument and None both mean white space, a unicode
// set is used as it is, and a byte string is decoded first, because _OvUnicode_XStrip reads the
// set's units without a type check.
OvObject *do_strip(OvObject *self, OvObject *args, int striptype, const char *format, const char *name)
{
    OvObject *sep = nullptr;
    if (!OvArg_ParseTuple(args, format, &sep))
        return nullptr;
    if (sep == nullptr || sep == Ov_None)
        return strip_space(self, striptype);
    if (OvUnicode_Check(sep))
        return _OvUnicode_XStrip(as_uni(self), striptype, sep);
    if (OvString_Check(sep)) {
        OvObject *set = OvUnicodeUCS2_FromObject(sep);
        if (set == nullptr)
            return nullptr;
        OvObject *r = _OvUnicode_XStrip(as_uni(self), striptype, set);
        Ov_DECREF(set);
        return r;
    }
    OvErr_Format(OvExc_TypeError, "%s arg must be None, unicode or str", name);
    return nullptr;
}

OvObject *unicode_strip(OvObject *self, OvObject *args)
{
    return do_strip(self, args, stringlib::BOTHSTRIP, "|O:strip", "strip");
}
OvObject *unicode_lstrip(OvObject *self, OvObject *args)
{
    return do_strip(self, args, stringlib::LEFTSTRIP, "|O:lstrip", "lstrip");
}
OvObject *unicode_rstrip(OvObject *self, OvObject *args)
{
    return do_strip(self, args, stringlib::RIGHTSTRIP, "|O:rstrip", "rstrip");
}

// ---- Tabs.

OvObject *unicode_expandtabs(OvObject *self, OvObject *args)
{
    int tabsize = 8;
    if (!OvArg_ParseTuple(args, "|i:expandtabs", &tabsize))
        return nullptr;
    return stringlib::expandtabs<UniInstance>(as_uni(self)->units, as_uni(self)->length, tabsize);
}

// ---- Searching.

OvObject *unicode_count(OvObject *self, OvObject *args)
{
    OvObject *subobj;
    Ov_ssize_t start, end;
    if (!stringlib::parse_find_args("count", args, &subobj, &start, &end))
        return nullptr;
    Coerced sub(subobj);
    if (!sub.ok())
        return nullptr;
    Ov_ssize_t n = as_uni(self)->length;
    stringlib::adjust_indices(start, end, n);
    // The length handed to the counting routine must not be negative, so a start after the end
    // answers 0 here.
    if (end - start < 0)
        return index_result(0);
    return index_result(stringlib::substring_count(as_uni(self)->units + start, end - start,
                                                   sub.units(), sub.len(), OV_SSIZE_T_MAX));
}

// The find-like search of sub in self: the index, -1 when absent, -2 on error.
Ov_ssize_t find_method(OvObject *self, OvObject *args, const char *name, int direction)
{
    OvObject *subobj;
    Ov_ssize_t start, end;
    if (!stringlib::parse_find_args(name, args, &subobj, &start, &end))
        return -2;
    Coerced sub(subobj);
    if (!sub.ok())
        return -2;
    const Ov_UCS2 *s = as_uni(self)->units;
    Ov_ssize_t n = as_uni(self)->length;
    if (direction > 0)
        return stringlib::find_in_slice(s, n, sub.units(), sub.len(), start, end);
    return stringlib::rfind_in_slice(s, n, sub.units(), sub.len(), start, end);
}

OvObject *found_or_raise(Ov_ssize_t i)
{
    // The two negative codes differ: for -2 an error is already set and is passed on, while -1 is
    // a plain miss that index and rindex turn into a ValueError.
    if (i == -2)
        return nullptr;
    if (i == -1) {
        OvErr_SetString(OvExc_ValueError, "substring not found");
        return nullptr;
    }
    return index_result(i);
}

OvObject *unicode_find(OvObject *self, OvObject *args)
{
    Ov_ssize_t i = find_method(self, args, "find", 1);
    // -1 is an ordinary result here and is returned as a number; only -2 means that an error is
    // set.
    return i == -2 ? nullptr : index_result(i);
}

OvObject *unicode_rfind(OvObject *self, OvObject *args)
{
    Ov_ssize_t i = find_method(self, args, "rfind", -1);
    return i == -2 ? nullptr : index_result(i);
}

OvObject *unicode_index(OvObject *self, OvObject *args)
{
    return found_or_raise(find_method(self, args, "index", 1));
}

OvObject *unicode_rindex(OvObject *self, OvObject *args)
{
    return found_or_raise(find_method(self, args, "rindex", -1));
}

// Serves startswith with direction -1 and endswith with 1. The receiver is used directly and only
// the patterns are coerced.
OvObject *tail_method(OvObject *self, OvObject *args, const char *name, int direction)
{
    OvObject *subobj;
    Ov_ssize_t start, end;
    if (!stringlib::parse_find_args(name, args, &subobj, &start, &end))
        return nullptr;
    const Ov_UCS2 *s = as_uni(self)->units;
    Ov_ssize_t n = as_uni(self)->length;
    if (OvTuple_Check(subobj)) {
        // The patterns are tried in order and the first match ends the search, so an unsuitable
        // item after it goes unnoticed. An empty tuple gives false.
        for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(subobj); i++) {
            Coerced sub(OvTuple_GET_ITEM(subobj, i));
            if (!sub.ok())
                return nullptr;
            // tailmatch takes start and end by value and adjusts its own copies, so each pattern
            // begins with the caller's bounds.
            if (tailmatch(s, n, sub.units(), sub.len(), start, end, direction))
                return OvBool_FromLong(1);
        }
        return OvBool_FromLong(0);
    }
    Coerced sub(subobj);
    if (!sub.ok()) {
        // A TypeError is reworded to name the accepted kinds. Other errors, such as bytes that
        // cannot be decoded, are passed on as they are.
        if (OvErr_ExceptionMatches(OvExc_TypeError))
            OvErr_Format(OvExc_TypeError, "%s first arg must be str, unicode, or tuple, not %s", name,
                         Ov_TYPE(subobj)->tp_name);
        return nullptr;
    }
    return OvBool_FromLong(tailmatch(s, n, sub.units(), sub.len(), start, end, direction));
}

OvObject *unicode_startswith(OvObject *self, OvObject *args)
{
    return tail_method(self, args, "startswith", -1);
}

OvObject *unicode_endswith(OvObject *self, OvObject *args)
{
    return tail_method(self, args, "endswith", 1);
}

// ---- Splitting, joining, replacing.

// The two directions of splitting.
struct SplitWay {
    // The first two work on bare units, with the limit as the last argument. The third takes
    // objects and coerces the separator first, for separators that are not unicode.
    OvObject *(*whitespace)(OvObject *, const Ov_UCS2 *, Ov_ssize_t, Ov_ssize_t);
    OvObject *(*separator)(OvObject *, const Ov_UCS2 *, Ov_ssize_t, const Ov_UCS2 *, Ov_ssize_t, Ov_ssize_t);
    OvObject *(*coercing)(OvObject *, OvObject *, Ov_ssize_t);
};
constexpr SplitWay kSplit = {stringlib::split_whitespace<UniInstance>, stringlib::split<UniInstance>,
                             OvUnicodeUCS2_Split};
constexpr SplitWay kRSplit = {stringlib::rsplit_whitespace<UniInstance>, stringlib::rsplit<UniInstance>,
                              OvUnicodeUCS2_RSplit};

// None splits at white space, a unicode separator is used directly, anything else is coerced.
OvObject *split_method(OvObject *self, OvObject *args, const char *format, const SplitWay &way)
{
    OvObject *sep = Ov_None;
    // -1 is the value for a missing limit and is passed on as it is.
    Ov_ssize_t maxsplit = -1;
    if (!OvArg_ParseTuple(args, format, &sep, &maxsplit))
        return nullptr;
    const Ov_UCS2 *s = as_uni(self)->units;
    Ov_ssize_t n = as_uni(self)->length;
    if (sep == Ov_None)
        return way.whitespace(self, s, n, maxsplit);
    if (OvUnicode_Check(sep))
        return way.separator(self, s, n, as_uni(sep)->units, as_uni(sep)->length, maxsplit);
    return way.coercing(self, sep, maxsplit);
}

OvObject *unicode_split(OvObject *self, OvObject *args) { return split_method(self, args, "|On:split", kSplit); }

OvObject *unicode_rsplit(OvObject *self, OvObject *args) { return split_method(self, args, "|On:rsplit", kRSplit); }

OvObject *unicode_splitlines(OvObject *self, OvObject *args)
{
    int keepends = 0;
    if (!OvArg_ParseTuple(args, "|i:splitlines", &keepends))
        return nullptr;
    return OvUnicodeUCS2_Splitlines(self, keepends);
}

OvObject *unicode_partition(OvObject *self, OvObject *sep) { return OvUnicodeUCS2_Partition(self, sep); }

OvObject *unicode_rpartition(OvObject *self, OvObject *sep) { return OvUnicodeUCS2_RPartition(self, sep); }

OvObject *unicode_join(OvObject *self, OvObject *seq) { return OvUnicodeUCS2_Join(self, seq); }

OvObject *unicode_replace(OvObject *self, OvObject *args)
{
    OvObject *oldobj, *newobj;
    Ov_ssize_t maxcount = -1;
    if (!OvArg_ParseTuple(args, "OO|n:replace", &oldobj, &newobj, &maxcount))
        return nullptr;
    // Only old and new are coerced; the receiver is unicode already and goes to replace as it is,
    // whatever its exact type.
    CoercedPair pair(oldobj, newobj);
    if (!pair.ok())
        return nullptr;
    const Coerced &old = pair.a, &repl = pair.b;
    return replace(self, old.units(), old.len(), repl.units(), repl.len(), maxcount);
}

OvObject *unicode_translate(OvObject *self, OvObject *table)
{
    return OvUnicodeUCS2_TranslateCharmap(as_uni(self)->units, as_uni(self)->length, table, "ignore");
}

// ---- Codecs.

char *codec_kwlist[] = {(char *)"encoding", (char *)"errors", nullptr};

// Goes through the registry for each encoding and, unlike OvUnicodeUCS2_AsEncodedString, also
// accepts a unicode result, which some codecs give.
OvObject *unicode_encode(OvObject *self, OvObject *args, OvObject *kwargs)
{
    const char *encoding = nullptr, *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwargs, "|ss:encode", codec_kwlist, &encoding, &errors))
        return nullptr;
    return codec_result(_OvCodec_EncodeText(self, encoding != nullptr ? encoding : default_encoding, errors),
                        is_text, "encoder did not return a string/unicode object (type=%.400s)");
}

OvObject *unicode_decode(OvObject *self, OvObject *args, OvObject *kwargs)
{
    const char *encoding = nullptr, *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwargs, "|ss:decode", codec_kwlist, &encoding, &errors))
        return nullptr;
    // The warning comes only with the flag set, and the method goes on after it unless warnings
    // are set up to raise.
    if (Ov_Ov3kWarningFlag &&
        OvErr_WarnEx(OvExc_DeprecationWarning, "decoding Unicode is not supported in 3.x", 1) < 0)
        return nullptr;
    return codec_result(_OvCodec_DecodeText(self, encoding != nullptr ? encoding : default_encoding, errors),
                        is_text, "decoder did not return a string/unicode object (type=%.400s)");
}

// ---- Formatting and the object protocol.

OvObject *unicode__format__(OvObject *self, OvObject *args)
{
    OvObject *format_spec;
    if (!OvArg_ParseTuple(args, "O:__format__", &format_spec))
        return nullptr;
    if (!OvString_Check(format_spec) && !OvUnicode_Check(format_spec)) {
        OvErr_Format(OvExc_TypeError, "__format__ arg must be str or unicode, not %s",
                     Ov_TYPE(format_spec)->tp_name);
        return nullptr;
    }
    // The spec is brought to unicode first, since its units are read directly. Its reference is
    // held until the formatting is done.
    OvObject *spec = OvObject_Unicode(format_spec);
    if (spec == nullptr)
        return nullptr;
    OvObject *r = _OvUnicode_FormatAdvanced(self, as_uni(spec)->units, as_uni(spec)->length);
    Ov_DECREF(spec);
    return r;
}

OvObject *unicode__sizeof__(OvObject *self, OvObject *)
{
    // The fixed record plus 2 bytes for each unit and the terminator: a text of 3 units gives 48 +
    // 2 * 4 = 56. The cached encoded text is not counted.
    return OvInt_FromSsize_t(Ov_TYPE(self)->tp_basicsize + 2 * (as_uni(self)->length + 1));
}

OvObject *unicode_getnewargs(OvObject *self, OvObject *)
{
    // The explicit length keeps units of value 0 inside the text, where a terminated string would
    // end.
    return _Ov_BuildValue_SizeT("(u#)", as_uni(self)->units, as_uni(self)->length);
}

// Entries flagged METH_NOARGS still take a second parameter, which the functions leave unnamed.
// Those with METH_KEYWORDS take three and so need the cast. The closing null entry ends the table
// and must stay last.
OvMethodDef unicode_methods[] = {
    {"encode", (OvCFunction)unicode_encode, METH_VARARGS | METH_KEYWORDS,
     "S.encode([encoding[,errors]]) -> string or unicode\n\n"
     "Encodes S using the codec registered for encoding. encoding defaults\n"
     "to the default encoding. errors may be given to set a different error\n"
     "handling scheme."},
    {"replace", unicode_replace, METH_VARARGS,
     "S.replace(old, new[, count]) -> unicode\n\n"
     "Return a copy of S with all occurrences of substring old replaced by new.\n"
     "If the optional argument count is given, only the first count occurrences\n"
     "are replaced."},
    {"split", unicode_split, METH_VARARGS,
     "S.split([sep [,maxsplit]]) -> list of strings\n\n"
     "Return a list of the words in S, using sep as the delimiter string.\n"
     "If maxsplit is given, at most maxsplit splits are done. If sep is not\n"
     "specified or is None, any whitespace string is a separator."},
    {"rsplit", unicode_rsplit, METH_VARARGS,
     "S.rsplit([sep [,maxsplit]]) -> list of strings\n\n"
     "Return a list of the words in S, using sep as the delimiter string,\n"
     "starting at the end of the string and working to the front."},
    {"join", unicode_join, METH_O,
     "S.join(iterable) -> unicode\n\n"
     "Return a string which is the concatenation of the strings in the\n"
     "iterable.  The separator between elements is S."},
    {"capitalize", unicode_capitalize, METH_NOARGS,
     "S.capitalize() -> unicode\n\n"
     "Return a capitalized version of S, i.e. make the first character\n"
     "have upper case and the rest lower case."},
    {"title", unicode_title, METH_NOARGS,
     "S.title() -> unicode\n\n"
     "Return a titlecased version of S, i.e. words start with title case\n"
     "characters, all remaining cased characters have lower case."},
    {"center", unicode_center, METH_VARARGS,
     "S.center(width[, fillchar]) -> unicode\n\n"
     "Return S centered in a Unicode string of length width. Padding is\n"
     "done using the specified fill character (default is a space)"},
    {"count", unicode_count, METH_VARARGS,
     "S.count(sub[, start[, end]]) -> int\n\n"
     "Return the number of non-overlapping occurrences of substring sub in\n"
     "Unicode string S[start:end].  Optional arguments start and end are\n"
     "interpreted as in slice notation."},
    {"expandtabs", unicode_expandtabs, METH_VARARGS,
     "S.expandtabs([tabsize]) -> unicode\n\n"
     "Return a copy of S where all tab characters are expanded using spaces.\n"
     "If tabsize is not given, a tab size of 8 characters is assumed."},
    {"find", unicode_find, METH_VARARGS,
     "S.find(sub [,start [,end]]) -> int\n\n"
     "Return the lowest index in S where substring sub is found,\n"
     "such that sub is contained within S[start:end].\n"
     "Return -1 on failure."},
    {"partition", unicode_partition, METH_O,
     "S.partition(sep) -> (head, sep, tail)\n\n"
     "Search for the separator sep in S, and return the part before it,\n"
     "the separator itself, and the part after it.  If the separator is not\n"
     "found, return S and two empty strings."},
    {"index", unicode_index, METH_VARARGS,
     "S.index(sub [,start [,end]]) -> int\n\n"
     "Like S.find() but raise ValueError when the substring is not found."},
    {"ljust", unicode_ljust, METH_VARARGS,
     "S.ljust(width[, fillchar]) -> int\n\n"
     "Return S left-justified in a Unicode string of length width. Padding is\n"
     "done using the specified fill character (default is a space)."},
    {"lower", unicode_lower, METH_NOARGS,
     "S.lower() -> unicode\n\nReturn a copy of the string S converted to lowercase."},
    {"lstrip", unicode_lstrip, METH_VARARGS,
     "S.lstrip([chars]) -> unicode\n\n"
     "Return a copy of the string S with leading whitespace removed.\n"
     "If chars is given and not None, remove characters in chars instead.\n"
     "If chars is a str, it will be converted to unicode before stripping"},
    {"decode", (OvCFunction)unicode_decode, METH_VARARGS | METH_KEYWORDS,
     "S.decode([encoding[,errors]]) -> string or unicode\n\n"
     "Decodes S using the codec registered for encoding. encoding defaults\n"
     "to the default encoding. errors may be given to set a different error\n"
     "handling scheme."},
    {"rfind", unicode_rfind, METH_VARARGS,
     "S.rfind(sub [,start [,end]]) -> int\n\n"
     "Return the highest index in S where substring sub is found,\n"
     "such that sub is contained within S[start:end].\n"
     "Return -1 on failure."},
    {"rindex", unicode_rindex, METH_VARARGS,
     "S.rindex(sub [,start [,end]]) -> int\n\n"
     "Like S.rfind() but raise ValueError when the substring is not found."},
    {"rjust", unicode_rjust, METH_VARARGS,
     "S.rjust(width[, fillchar]) -> unicode\n\n"
     "Return S right-justified in a Unicode string of length width. Padding is\n"
     "done using the specified fill character (default is a space)."},
    {"rstrip", unicode_rstrip, METH_VARARGS,
     "S.rstrip([chars]) -> unicode\n\n"
     "Return a copy of the string S with trailing whitespace removed.\n"
     "If chars is given and not None, remove characters in chars instead.\n"
     "If chars is a str, it will be converted to unicode before stripping"},
    {"rpartition", unicode_rpartition, METH_O,
     "S.rpartition(sep) -> (head, sep, tail)\n\n"
     "Search for the separator sep in S, starting at the end of S, and return\n"
     "the part before it, the separator itself, and the part after it.  If the\n"
     "separator is not found, return two empty strings and S."},
    {"splitlines", unicode_splitlines, METH_VARARGS,
     "S.splitlines(keepends=False) -> list of strings\n\n"
     "Return a list of the lines in S, breaking at line boundaries.\n"
     "Line breaks are not included in the resulting list unless keepends\n"
     "is given and true."},
    {"strip", unicode_strip, METH_VARARGS,
     "S.strip([chars]) -> unicode\n\n"
     "Return a copy of the string S with leading and trailing\n"
     "whitespace removed.\n"
     "If chars is given and not None, remove characters in chars instead.\n"
     "If chars is a str, it will be converted to unicode before stripping"},
    {"swapcase", unicode_swapcase, METH_NOARGS,
     "S.swapcase() -> unicode\n\n"
     "Return a copy of S with uppercase characters converted to lowercase\n"
     "and vice versa."},
    {"translate", unicode_translate, METH_O,
     "S.translate(table) -> unicode\n\n"
     "Return a copy of the string S, where all characters have been mapped\n"
     "through the given translation table, which must be a mapping of\n"
     "Unicode ordinals to Unicode ordinals, Unicode strings or None.\n"
     "Unmapped characters are left untouched. Characters mapped to None\n"
     "are deleted."},
    {"upper", unicode_upper, METH_NOARGS,
     "S.upper() -> unicode\n\nReturn a copy of S converted to uppercase."},
    {"startswith", unicode_startswith, METH_VARARGS,
     "S.startswith(prefix[, start[, end]]) -> bool\n\n"
     "Return True if S starts with the specified prefix, False otherwise.\n"
     "With optional start, test S beginning at that position.\n"
     "With optional end, stop comparing S at that position.\n"
     "prefix can also be a tuple of strings to try."},
    {"endswith", unicode_endswith, METH_VARARGS,
     "S.endswith(suffix[, start[, end]]) -> bool\n\n"
     "Return True if S ends with the specified suffix, False otherwise.\n"
     "With optional start, test S beginning at that position.\n"
     "With optional end, stop comparing S at that position.\n"
     "suffix can also be a tuple of strings to try."},
    {"islower", unicode_islower, METH_NOARGS,
     "S.islower() -> bool\n\n"
     "Return True if all cased characters in S are lowercase and there is\n"
     "at least one cased character in S, False otherwise."},
    {"isupper", unicode_isupper, METH_NOARGS,
     "S.isupper() -> bool\n\n"
     "Return True if all cased characters in S are uppercase and there is\n"
     "at least one cased character in S, False otherwise."},
    {"istitle", unicode_istitle, METH_NOARGS,
     "S.istitle() -> bool\n\n"
     "Return True if S is a titlecased string and there is at least one\n"
     "character in S, i.e. upper- and titlecase characters may only\n"
     "follow uncased characters and lowercase characters only cased ones.\n"
     "Return False otherwise."},
    {"isspace", unicode_isspace, METH_NOARGS,
     "S.isspace() -> bool\n\n"
     "Return True if all characters in S are whitespace\n"
     "and there is at least one character in S, False otherwise."},
    {"isdecimal", unicode_isdecimal, METH_NOARGS,
     "S.isdecimal() -> bool\n\n"
     "Return True if there are only decimal characters in S,\n"
     "False otherwise."},
    {"isdigit", unicode_isdigit, METH_NOARGS,
     "S.isdigit() -> bool\n\n"
     "Return True if all characters in S are digits\n"
     "and there is at least one character in S, False otherwise."},
    {"isnumeric", unicode_isnumeric, METH_NOARGS,
     "S.isnumeric() -> bool\n\n"
     "Return True if there are only numeric characters in S,\n"
     "False otherwise."},
    {"isalpha", unicode_isalpha, METH_NOARGS,
     "S.isalpha() -> bool\n\n"
     "Return True if all characters in S are alphabetic\n"
     "and there is at least one character in S, False otherwise."},
    {"isalnum", unicode_isalnum, METH_NOARGS,
     "S.isalnum() -> bool\n\n"
     "Return True if all characters in S are alphanumeric\n"
     "and there is at least one character in S, False otherwise."},
    {"zfill", unicode_zfill, METH_VARARGS,
     "S.zfill(width) -> unicode\n\n"
     "Pad a numeric string S with zeros on the left, to fill a field\n"
     "of the specified width. The string S is never truncated."},
    {"format", (OvCFunction)(void (*)(void))_OvUnicode_FormatMethod, METH_VARARGS | METH_KEYWORDS,
     _OvUnicode_FormatDoc},
    {"__format__", unicode__format__, METH_VARARGS,
     "S.__format__(format_spec) -> unicode\n\n"
     "Return a formatted version of S as described by format_spec."},
    {"_formatter_field_name_split", _OvUnicode_FormatterFieldNameSplit, METH_NOARGS, nullptr},
    {"_formatter_parser", _OvUnicode_FormatterParser, METH_NOARGS, nullptr},
    {"__sizeof__", unicode__sizeof__, METH_NOARGS,
     "S.__sizeof__() -> size of S in memory, in bytes\n\n"},
    {"__getnewargs__", unicode_getnewargs, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" {

// sepobj must be unicode, as its units are read directly; do_strip makes sure of that.
OvObject *_OvUnicode_XStrip(OvUnicodeObject *self, int striptype, OvObject *sepobj)
{
    const Ov_UCS2 *s = self->units;
    Ov_ssize_t len = self->length;
    return stringlib::strip_set<UniInstance>((OvObject *)self, s, len, striptype, as_uni(sepobj)->units,
                                             as_uni(sepobj)->length);
}

}  // extern "C"

// ---- The type's slots ----

namespace {

void unicode_dealloc(OvObject *op)
{
    OvUnicodeObject *u = as_uni(op);
    // Only exact objects are recycled, because _OvUnicode_New hands listed records out as exact
    // unicode of the base size. Subclass instances, and exact ones once the list is full, are
    // freed below.
    if (OvUnicode_CheckExact(op) && free_count < kMaxFreeList) {
        // A long buffer would tie up memory while the record waits. The length is set to 0
        // together with the freed buffer, so the record stays consistent.
        if (u->length > kKeepBufferUnits) {
            OvObject_Free(u->units);
            u->units = nullptr;
            u->length = 0;
        }
        // Done before listing, so a waiting record does not keep an encoded string alive.
        Ov_CLEAR(u->default_encoded);
        // From here on the count word holds the link that next_free reads back.
        u->ob_refcnt = (Ov_ssize_t)(intptr_t)free_list;
        free_list = u;
        free_count++;
        return;
    }
    OvObject_Free(u->units);
    Ov_XDECREF(u->default_encoded);
    Ov_TYPE(op)->tp_free(op);
}

// Computed on first use and kept in the record, which works because the text no longer changes
// once it is shared. A resize sets the field back to -1.
Ov_long unicode_hash(OvObject *op)
{
    OvUnicodeObject *u = as_uni(op);
    if (u->hash != -1)
        return u->hash;
    u->hash = _Ov_HashUnits(u->units, u->length);
    return u->hash;
}

Ov_ssize_t unicode_length(OvObject *op) { return as_uni(op)->length; }

OvObject *unicode_repr(OvObject *op) { return _OvUnicode_EscapeString(as_uni(op)->units, as_uni(op)->length, 1); }

OvObject *unicode_str(OvObject *op) { return OvUnicodeUCS2_AsEncodedString(op, nullptr, nullptr); }

OvObject *unicode_repeat(OvObject *op, Ov_ssize_t n)
{
    OvUnicodeObject *s = as_uni(op);
    if (n < 0)
        n = 0;
    // Only an exact object can stand for its own single copy; a subclass instance goes on, so that
    // the result is exact unicode.
    if (n == 1 && OvUnicode_CheckExact(op)) {
        Ov_INCREF(op);
        return op;
    }
    Ov_ssize_t len = s->length, size;
    Ov_ssize_t bytes;
    // Checks the whole byte size, (len * n + 1) * 2, so a length that fits while its buffer does
    // not is refused as well.
    if (__builtin_mul_overflow(len, n, &size) || __builtin_add_overflow(size, (Ov_ssize_t)1, &bytes) ||
        __builtin_mul_overflow(bytes, (Ov_ssize_t)2, &bytes)) {
        OvErr_SetString(OvExc_OverflowError, "repeated string is too long");
        return nullptr;
    }
    OvObject *r = _OvUnicode_New(size);
    // A result of 0 units is the shared empty object and must not be written to. The return also
    // keeps an empty source out of the loop below, where the filled part would never grow.
    if (r == nullptr || size == 0)
        return r;
    Ov_UCS2 *p = as_uni(r)->units;
    if (len == 1) {
        Ov_UCS2 c = s->units[0];
        for (Ov_ssize_t i = 0; i < size; i++)
            p[i] = c;
    } else {
        // The first copy, then the filled part copied onto the rest, doubling each time.
        copy_units(p, s->units, len);
        Ov_ssize_t filled = len;
        while (filled < size) {
            // Copies the whole filled part or just what is still missing. For 3 units repeated 5
            // times the filled length goes 3, 6, 12 and then, with j = 3, to 15. As j is at most
            // filled, source and target do not overlap.
            Ov_ssize_t j = filled < size - filled ? filled : size - filled;
            copy_units(p + filled, p, j);
            filled += j;
        }
    }
    return r;
}

OvObject *unicode_item(OvObject *op, Ov_ssize_t i)
{
    OvUnicodeObject *s = as_uni(op);
    // Negative positions are refused here and not counted from the end; unicode_subscript adds the
    // length before it calls.
    if (i < 0 || i >= s->length) {
        OvErr_SetString(OvExc_IndexError, "string index out of range");
        return nullptr;
    }
    return OvUnicodeUCS2_FromUnicode(&s->units[i], 1);
}

OvObject *unicode_slice(OvObject *op, Ov_ssize_t i, Ov_ssize_t j)
{
    OvUnicodeObject *s = as_uni(op);
    Ov_ssize_t len = s->length;
    // j is clamped before the test for a full slice, so a large j still counts as the end of the
    // text. With 5 units, i = -2 and j = 9, an exact object is returned itself.
    if (j < 0)
        j = 0;
    if (j > len)
        j = len;
    if (i <= 0 && j == len && OvUnicode_CheckExact(op)) {
        Ov_INCREF(op);
        return op;
    }
    if (i < 0)
        i = 0;
    // Makes a reversed range empty; otherwise j - i would be a negative length.
    if (i > j)
        i = j;
    return OvUnicodeUCS2_FromUnicode(s->units + i, j - i);
}

OvObject *unicode_subscript(OvObject *op, OvObject *item)
{
    OvUnicodeObject *s = as_uni(op);
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        // -1 is also a valid index, so only a pending error shows that the conversion failed.
        if (i == -1 && OvErr_Occurred())
            return nullptr;
        // Counts from the end: with 5 units, -1 becomes 4, while -6 becomes -1 and is refused by
        // unicode_item.
        if (i < 0)
            i += s->length;
        return unicode_item(op, i);
    }
    if (OvSlice_Check(item)) {
        Ov_ssize_t start, stop, step;
        if (_OvSlice_Unpack(item, &start, &stop, &step) < 0)
            return nullptr;
        Ov_ssize_t m = _OvSlice_AdjustIndices(s->length, &start, &stop, step);
        if (m <= 0)
            return get_empty();
        // Neighbouring units can be copied straight from the source, and the full range of an
        // exact object is the object itself.
        if (step == 1) {
            if (start == 0 && m == s->length && OvUnicode_CheckExact(op)) {
                Ov_INCREF(op);
                return op;
            }
            return OvUnicodeUCS2_FromUnicode(s->units + start, m);
        }
        // The chosen units are collected first, so that OvUnicodeUCS2_FromUnicode can use its
        // cache for a single unit. With 5 units and step -2 from 4, the loop picks 4, 2 and 0.
        Ov_UCS2 *tmp = (Ov_UCS2 *)OvObject_Malloc(sizeof(Ov_UCS2) * (size_t)m);
        if (tmp == nullptr)
            return OvErr_NoMemory();
        Ov_ssize_t cur = start;
        for (Ov_ssize_t k = 0; k < m; k++, cur += step)
            tmp[k] = s->units[cur];
        OvObject *r = OvUnicodeUCS2_FromUnicode(tmp, m);
        OvObject_Free(tmp);
        return r;
    }
    OvErr_SetString(OvExc_TypeError, "string indices must be integers");
    return nullptr;
}

// Exposes the units themselves as one segment of raw memory. The size is in bytes, two per unit,
// without the terminator, and the pointer depends on the object staying alive.
Ov_ssize_t unicode_buffer_getreadbuf(OvObject *op, Ov_ssize_t index, void **ptr)
{
    if (index != 0) {
        OvErr_SetString(OvExc_SystemError, "accessing non-existent unicode segment");
        return -1;
    }
    *ptr = (void *)as_uni(op)->units;
    return as_uni(op)->length * 2;
}

// Writing through a buffer would change text whose hash and encoded form may be cached, so it is
// refused.
Ov_ssize_t unicode_buffer_getwritebuf(OvObject *, Ov_ssize_t, void **)
{
    OvErr_SetString(OvExc_TypeError, "cannot use unicode as modifiable buffer");
    return -1;
}

Ov_ssize_t unicode_buffer_getsegcount(OvObject *op, Ov_ssize_t *lenp)
{
    // A caller that wants only the number of segments may pass null for the length.
    if (lenp != nullptr)
        *lenp = as_uni(op)->length * 2;
    return 1;
}

// The character buffer is the default-encoded text, cached in the object.
Ov_ssize_t unicode_buffer_getcharbuf(OvObject *op, Ov_ssize_t index, char **ptr)
{
    if (index != 0) {
        OvErr_SetString(OvExc_SystemError, "accessing non-existent unicode segment");
        return -1;
    }
    // The string is borrowed and stays in the object's cache, so the returned pointer remains good
    // after this call.
    OvObject *str = _OvUnicodeUCS2_AsDefaultEncodedString(op, nullptr);
    if (str == nullptr)
        return -1;
    *ptr = OvString_AS_STRING(str);
    return OvString_GET_SIZE(str);
}

OvObject *unicode_new(OvTypeObject *type, OvObject *args, OvObject *kwds);

// unicode(...) for a subclass: the exact value copied into an instance of the subclass.
OvObject *unicode_subtype_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    // Called with the exact type, unicode_new does not come back here; it parses the arguments and
    // creates the value.
    OvObject *tmp = unicode_new(&OvUnicode_Type, args, kwds);
    if (tmp == nullptr)
        return nullptr;
    Ov_ssize_t n = as_uni(tmp)->length;
    OvObject *pnew = type->tp_alloc(type, n);
    if (pnew == nullptr) {
        Ov_DECREF(tmp);
        return nullptr;
    }
    OvUnicodeObject *u = as_uni(pnew);
    // The instance gets its own buffer instead of taking over the one in tmp, since tmp may be a
    // shared object.
    u->units = alloc_units(n);
    if (u->units == nullptr) {
        // The instance has no units yet: its deallocator frees nothing of them.
        u->length = 0;
        Ov_DECREF(pnew);
        Ov_DECREF(tmp);
        return OvErr_NoMemory();
    }
    // Copies n + 1 units, so the terminator comes along with the text.
    copy_units(u->units, as_uni(tmp)->units, n + 1);
    u->length = n;
    // The text is the same, so a hash already computed remains valid; -1 is carried over as "not
    // computed yet".
    u->hash = as_uni(tmp)->hash;
    Ov_DECREF(tmp);
    return pnew;
}

OvObject *unicode_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    if (type != &OvUnicode_Type)
        return unicode_subtype_new(type, args, kwds);
    static char *kwlist[] = {(char *)"string", (char *)"encoding", (char *)"errors", nullptr};
    OvObject *x = nullptr;
    const char *encoding = nullptr, *errors = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|Oss:unicode", kwlist, &x, &encoding, &errors))
        return nullptr;
    if (x == nullptr)
        return _OvUnicode_New(0);
    // Without an encoding or errors the object is converted by its own rules. With either one it
    // has to be something to decode, so a unicode argument is then refused with a TypeError.
    if (encoding == nullptr && errors == nullptr)
        return OvObject_Unicode(x);
    return OvUnicodeUCS2_FromEncodedObject(x, encoding, errors);
}

// The % operator: NotImplemented unless the left operand is unicode.
OvObject *unicode_mod(OvObject *v, OvObject *w)
{
    // This slot may also be called when only the right operand is unicode, so the left one has to
    // be checked.
    if (!OvUnicode_Check(v))
        Ov_RETURN_NOTIMPLEMENTED;
    return OvUnicodeUCS2_Format(v, w);
}

OvNumberMethods unicode_as_number = {
    .nb_remainder = unicode_mod,
};

// The concatenation and containment slots are the public functions, so they coerce byte strings on
// their own. unicode_length is used here and in the mapping table.
OvSequenceMethods unicode_as_sequence = {
    .sq_length = unicode_length,
    .sq_concat = OvUnicodeUCS2_Concat,
    .sq_repeat = unicode_repeat,
    .sq_item = unicode_item,
    .sq_slice = unicode_slice,
    .sq_contains = OvUnicodeUCS2_Contains,
};

OvMappingMethods unicode_as_mapping = {
    .mp_length = unicode_length,
    .mp_subscript = unicode_subscript,
};

OvBufferProcs unicode_as_buffer = {
    .bf_getreadbuffer = unicode_buffer_getreadbuf,
    .bf_getwritebuffer = unicode_buffer_getwritebuf,
    .bf_getsegcount = unicode_buffer_getsegcount,
    .bf_getcharbuffer = unicode_buffer_getcharbuf,
};

}  // namespace

extern "C" {

// tp_itemsize is 0 because the units are in a buffer of their own, so a text can be resized
// without moving its record. tp_free has to match the allocator in _OvUnicode_New. Subclassing is
// allowed, and the dealloc, new and copying paths therefore treat the exact type separately.
OvTypeObject OvUnicode_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "unicode",
    .tp_basicsize = (Ov_ssize_t)sizeof(OvUnicodeObject),
    .tp_itemsize = 0,
    .tp_dealloc = unicode_dealloc,
    .tp_repr = unicode_repr,
    .tp_as_number = &unicode_as_number,
    .tp_as_sequence = &unicode_as_sequence,
    .tp_as_mapping = &unicode_as_mapping,
    .tp_hash = unicode_hash,
    .tp_str = unicode_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_as_buffer = &unicode_as_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_UNICODE_SUBCLASS,
    .tp_doc = "unicode(object='') -> unicode object\n"
              "unicode(string[, encoding[, errors]]) -> unicode object\n\n"
              "Create a new Unicode object from the given encoded string.\n"
              "encoding defaults to the current default string encoding.\n"
              "errors can be 'strict', 'replace' or 'ignore' and defaults to 'strict'.",
    .tp_richcompare = OvUnicodeUCS2_RichCompare,
    .tp_methods = unicode_methods,
    .tp_base = &OvBaseString_Type,
    .tp_new = unicode_new,
    .tp_free = OvObject_Free,
};

}  // extern "C"
