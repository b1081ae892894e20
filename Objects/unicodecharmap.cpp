// The charmap codec: bytes to unicode through a decoding table, unicode to bytes through an
// encoding table (a mapping from ints, or the EncodingMap built from a 256-character decoding
// table, which needs no object lookups), and the EncodingMap type itself.
#include "internal/core.h"
#include "internal/unicodecodecs.h"

// Converts single bytes to unicode units and back through caller-supplied tables. Decoding walks
// the input once, turns each byte into a table entry, and hands undefined bytes to the shared
// Decoding object, which also owns the output. Encoding works unit by unit through
// _OvCharmap_EncodeOne, whose result 0, 1 or 2 tells the main loop to advance, to call the error
// handling, or to give up with the exception set. A table whose shape allows it becomes a compact
// three-level trie; others become a dict, and both give the same interface to the encoder.
OV_SOURCE_FILE("Objects\\unicodecharmap");

using namespace ovcodec;

namespace {

// Shared by decoding and encoding as the reason text of the error, so both directions report an
// undefined character alike.
const char kUndefined[] = "character maps to <undefined>";

inline OvEncodingMapObject *as_map(OvObject *o) { return (OvEncodingMapObject *)o; }
inline bool is_encoding_map(OvObject *o) { return Ov_TYPE(o) == &_OvEncodingMap_Type; }

// ---- EncodingMap ----------------------------------------------------------------------------

void encoding_map_dealloc(OvObject *self) { OvObject_Free(self); }

// The variable part is the two block counts times their block sizes, the same products
// OvUnicode_BuildEncodingMap uses for its allocation.
OvObject *encoding_map_size(OvObject *self, OvObject *)
{
    OvEncodingMapObject *m = as_map(self);
    return OvInt_FromLong(63 + 16 * m->count2 + 128 * m->count3);
}

OvMethodDef encoding_map_methods[] = {
    {"size", encoding_map_size, METH_NOARGS, "Return the size (in bytes) of this object"},
    {nullptr, nullptr, 0, nullptr},
};

// The dict form of the encoding table: unit -> byte for every byte, later bytes winning.
OvObject *build_encoding_dict(const Ov_UCS2 *d)
{
    OvObject *result = OvDict_New();
    if (result == nullptr)
        return nullptr;
    for (int i = 0; i < 256; i++) {
        OvObject *key = OvInt_FromLong(d[i]);
        OvObject *value = OvInt_FromLong(i);
        // Folding a failed key or value into r = -1 lets one path below release whichever of the
        // two exists. The dict holds its own references, so both are dropped on success too.
        int r = key != nullptr && value != nullptr ? OvDict_SetItem(result, key, value) : -1;
        Ov_XDECREF(key);
        Ov_XDECREF(value);
        if (r < 0) {
            Ov_DECREF(result);
            return nullptr;
        }
    }
    return result;
}

// ---- Decoding -------------------------------------------------------------------------------

enum class Entry { Undefined, Code, Text, Failed };

// The decoding table's entry for byte b: a code point in *code, or a unicode in *text (new
// reference).
Entry decode_lookup(unsigned char b, OvObject *mapping, uint32_t *code, OvObject **text)
{
    // Asks the mapping by integer key, so a dict, a list or another object with item access will
    // do. Of the four outcomes, Failed is the one that leaves an exception set.
    OvObject *key = OvInt_FromLong(b);
    if (key == nullptr)
        return Entry::Failed;
    OvObject *x = OvObject_GetItem(mapping, key);
    Ov_DECREF(key);
    if (x == nullptr) {
        // A lookup error means the mapping has no entry for the byte and is cleared; another
        // exception from the mapping stays set and stops the decoding.
        if (!OvErr_ExceptionMatches(OvExc_LookupError))
            return Entry::Failed;
        OvErr_Clear();
        return Entry::Undefined;
    }
    if (x == Ov_None) {
        Ov_DECREF(x);
        return Entry::Undefined;
    }
    if (OvInt_Check(x)) {
        // The value is read before the reference is dropped, since x may die with it.
        Ov_long value = OvInt_AS_LONG(x);
        Ov_DECREF(x);
        // 0xFFFE marks an undefined entry here just as it does in a table string, so it is tested
        // before the range check would accept it.
        if (value == 0xFFFE)
            return Entry::Undefined;
        if (value < 0 || value > 0x10FFFF) {
            OvErr_SetString(OvExc_TypeError, "character mapping must be in range(0x110000)");
            return Entry::Failed;
        }
        *code = (uint32_t)value;
        return Entry::Code;
    }
    if (OvUnicode_Check(x)) {
        // A one-unit text holding 0xFFFE is the same marker. In a longer text the unit is ordinary
        // content.
        if (OvUnicode_GET_SIZE(x) == 1 && OvUnicode_AS_UNICODE(x)[0] == 0xFFFE) {
            Ov_DECREF(x);
            return Entry::Undefined;
        }
        *text = x;
        return Entry::Text;
    }
    OvErr_SetString(OvExc_TypeError, "character mapping must return integer, None or unicode");
    Ov_DECREF(x);
    return Entry::Failed;
}

// Makes room for n units for the byte at s: the output always holds one unit per remaining
// byte; what goes beyond that is the spare room, renewed generously when it runs short.
bool reserve_units(Decoding &d, const char *s, Ov_ssize_t n)
{
    // The current byte still counts as remaining, because s has not moved yet. With 4 input bytes,
    // a fresh 4-unit output and n = 2, remaining is 4 and spare is 0, so extra is 2 - 0 + 8 = 10
    // and the output grows to 14 units.
    Ov_ssize_t remaining = d.starts + d.size - s;
    Ov_ssize_t spare = d.v->length - d.written() - remaining;
    if (spare >= n)
        return true;
    // A surrogate pair (n = 2) leaves 10 spare units; a text of n units 5n.
    Ov_ssize_t extra = n > OV_SSIZE_T_MAX / 5 ? -1 : n - spare + 4 * n;
    Ov_ssize_t length = extra < 0 ? -1 : add_sizes(d.v->length, extra, 0);
    // A negative length stands for overflow, either from the multiplication guard or from
    // add_sizes.
    if (length < 0) {
        OvErr_NoMemory();
        return false;
    }
    return d.grow(length);
}

// Decodes by plain indexing, one unit per byte, so the output allocated with size units suffices
// until an error handler supplies a longer replacement.
OvObject *decode_with_table(Decoding &d, const char *s, const Ov_UCS2 *table, Ov_ssize_t n)
{
    const char *end = d.starts + d.size;
    while (s < end) {
        unsigned char b = (unsigned char)*s;
        // The table may have fewer than 256 units; bytes at or past its length count as undefined,
        // and the length test must come first to keep the read inside the table.
        if (b < n && table[b] != 0xFFFE) {
            *d.p++ = table[b];
            s++;
            continue;
        }
        Ov_ssize_t i = s - d.starts;
        // s is not advanced here: the error call sets it to the position where decoding resumes.
        if (!d.error(kUndefined, i, i + 1, &s))
            return d.fail();
    }
    return d.finish(s);
}

// The slower form for arbitrary mappings, where one byte can become nothing, one unit, a surrogate
// pair or a whole text.
OvObject *decode_with_mapping(Decoding &d, const char *s, OvObject *mapping)
{
    const char *end = d.starts + d.size;
    while (s < end) {
        uint32_t code = 0;
        OvObject *text = nullptr;
        switch (decode_lookup((unsigned char)*s, mapping, &code, &text)) {
        case Entry::Failed:
            return d.fail();
        case Entry::Undefined: {
            Ov_ssize_t i = s - d.starts;
            if (!d.error(kUndefined, i, i + 1, &s))
                return d.fail();
            // Continues the while loop, not the switch, and so skips the s++ below: s already
            // stands where the error call put it.
            continue;
        }
        case Entry::Code:
            // A unit up to 0xFFFF uses the place held for its own byte. A code point above that
            // needs two units, so room is made before d.p is used.
            if (code > 0xFFFF && !reserve_units(d, s, 2))
                return d.fail();
            d.p = put_code_point(d.p, code);
            break;
        case Entry::Text: {
            // An empty text has n = 0 and removes the byte from the output; one unit fits the
            // byte's own place, and longer texts need spare room.
            Ov_ssize_t n = OvUnicode_GET_SIZE(text);
            if (n > 1 && !reserve_units(d, s, n)) {
                Ov_DECREF(text);
                return d.fail();
            }
            // The units are copied before the text is released, since the reference from
            // decode_lookup may be the last one.
            memcpy(d.p, OvUnicode_AS_UNICODE(text), (size_t)n * sizeof(Ov_UCS2));
            d.p += n;
            Ov_DECREF(text);
            break;
        }
        }
        s++;
    }
    return d.finish(s);
}

// ---- Encoding -------------------------------------------------------------------------------

// Whether unit c is undefined in the mapping: 1 yes, 0 no, -1 failure.
int is_undefined(Ov_UCS2 c, OvObject *mapping)
{
    // The trie lookup raises nothing, so this branch cannot give -1.
    if (is_encoding_map(mapping))
        return _OvEncodingMap_Lookup(c, mapping) < 0;
    OvObject *rep = _OvCharmap_EncodeLookup(c, mapping);
    if (rep == nullptr)
        return -1;
    int r = rep == Ov_None;
    Ov_DECREF(rep);
    return r;
}

// Encodes each unit of a replacement through the mapping: 0, 1 when one is undefined, or
// -1 on failure.
template <typename Unit>
int encode_replacement(const Unit *r, Ov_ssize_t n, OvObject *mapping, OvObject **outobj,
                       Ov_ssize_t *outpos)
{
    // Translates the results of _OvCharmap_EncodeOne: 1 stays 1 and 2 becomes -1. Units written
    // before a failure remain in the output, which the caller then abandons.
    for (Ov_ssize_t k = 0; k < n; k++) {
        int x = _OvCharmap_EncodeOne((Ov_UCS2)r[k], mapping, outobj, outpos);
        if (x != 0)
            return x == 1 ? 1 : -1;
    }
    return 0;
}

}  // namespace

extern "C" {

// An instance is one block holding header and tables, with no references to other objects, so its
// deallocator has nothing to release but that block.
OvTypeObject _OvEncodingMap_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "EncodingMap",
    .tp_basicsize = sizeof(OvEncodingMapObject),
    .tp_itemsize = 0,
    .tp_dealloc = encoding_map_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_methods = encoding_map_methods,
};

// Splits a unit into 5, 4 and 7 bits to index the three levels. For 0x20AC these are 0x20AC >> 11
// = 4, (0x20AC >> 7) & 0xF = 1 and 0x20AC & 0x7F = 0x2C. A first pass counts the blocks needed, a
// second fills them; tables that do not fit the scheme fall back to the dict.
OvObject *OvUnicode_BuildEncodingMap(OvObject *string)
{
    if (string == nullptr || !OvUnicode_Check(string) || OvUnicode_GET_SIZE(string) != 256) {
        OvErr_BadArgument();
        return nullptr;
    }
    const Ov_UCS2 *d = OvUnicode_AS_UNICODE(string);
    // The table can give byte 0 only as the result for unit 0.
    bool need_dict = d[0] != 0;
    // Maps the top 5 bits to a level 2 block number, with 0xFF for no block. seen3 has one flag
    // for each of the 512 possible values of the upper 9 bits.
    unsigned char level1[32];
    memset(level1, 0xFF, sizeof level1);
    bool seen3[512] = {};
    int count2 = 0, count3 = 0;
    for (int i = 1; i < 256 && !need_dict; i++) {
        Ov_UCS2 c = d[i];
        // Another byte that maps to unit 0 would have to win over byte 0, which the trie cannot
        // express, as its lookup answers 0 for unit 0 directly.
        if (c == 0) {
            need_dict = true;
        } else if (c != 0xFFFE) {
            if (level1[c >> 11] == 0xFF)
                level1[c >> 11] = (unsigned char)count2++;
            if (!seen3[c >> 7]) {
                seen3[c >> 7] = true;
                count3++;
            }
        }
    }
    // Block numbers are stored in single bytes where 0xFF means none, so the counts have to stay
    // below that value.
    if (need_dict || count2 >= 255 || count3 >= 255)
        return build_encoding_dict(d);

    size_t blocks = 16 * (size_t)count2 + 128 * (size_t)count3;
    // Sized up to level23 plus the blocks, because the level 2 and level 3 blocks lie one after
    // the other in that trailing array.
    auto *m = (OvEncodingMapObject *)OvObject_Malloc(offsetof(OvEncodingMapObject, level23) +
                                                     blocks);
    if (m == nullptr)
        return OvErr_NoMemory();
    OvObject_Init((OvObject *)m, &_OvEncodingMap_Type);
    memcpy(m->level1, level1, sizeof level1);
    m->count2 = count2;
    m->count3 = count3;
    unsigned char *level2 = m->level23;
    // Level 3 begins right behind the count2 blocks of 16; the lookup computes the same offset
    // from m->count2.
    unsigned char *level3 = m->level23 + 16 * count2;
    memset(level2, 0xFF, 16 * (size_t)count2);
    // Zero can mean an empty cell in level 3 because byte 0 is never stored there: the filling
    // loop starts at 1.
    memset(level3, 0, 128 * (size_t)count3);
    int next3 = 0;
    for (int i = 1; i < 256; i++) {
        Ov_UCS2 c = d[i];
        if (c == 0xFFFE)
            continue;
        // level1 is certain to hold a block number here, since the first pass assigned one for the
        // same units.
        unsigned char &slot = level2[16 * level1[c >> 11] + ((c >> 7) & 0xF)];
        if (slot == 0xFF)
            slot = (unsigned char)next3++;
        // When two bytes share a unit, the later one overwrites the earlier, matching the dict
        // form.
        level3[128 * slot + (c & 0x7F)] = (unsigned char)i;
    }
    return (OvObject *)m;
}

// Returns the byte for c, or -1 when it has none. If byte 0x80 decodes to 0x20AC, the path is
// level1[4], then entry 1 of that block, then cell 0x2C of the level 3 block, which holds 0x80.
int _OvEncodingMap_Lookup(Ov_UCS2 c, OvObject *map)
{
    if (c == 0)
        return 0;
    OvEncodingMapObject *m = as_map(map);
    int i = m->level1[c >> 11];
    if (i == 0xFF)
        return -1;
    i = m->level23[16 * i + ((c >> 7) & 0xF)];
    if (i == 0xFF)
        return -1;
    i = m->level23[16 * m->count2 + 128 * i + (c & 0x7F)];
    return i == 0 ? -1 : i;
}

// Without a mapping the bytes are taken as Latin-1. An exact unicode object is indexed directly,
// while a subclass goes through item lookup, so that its own item access is respected.
OvObject *OvUnicodeUCS2_DecodeCharmap(const char *s, Ov_ssize_t size, OvObject *mapping,
                                      const char *errors)
{
    if (mapping == nullptr)
        return OvUnicodeUCS2_DecodeLatin1(s, size, errors);
    OvUnicodeObject *v = (OvUnicodeObject *)_OvUnicode_New(size);
    if (v == nullptr || size == 0)
        return (OvObject *)v;
    Decoding d(s, size, errors, "charmap", v);
    if (OvUnicode_CheckExact(mapping))
        return decode_with_table(d, s, OvUnicode_AS_UNICODE(mapping), OvUnicode_GET_SIZE(mapping));
    return decode_with_mapping(d, s, mapping);
}

// Returns a new reference to None, a str, or an int already checked to be in 0..255, which lets
// _OvCharmap_EncodeOne cast to a byte without a further test.
OvObject *_OvCharmap_EncodeLookup(Ov_UCS2 c, OvObject *mapping)
{
    OvObject *key = OvInt_FromLong(c);
    if (key == nullptr)
        return nullptr;
    OvObject *x = OvObject_GetItem(mapping, key);
    Ov_DECREF(key);
    if (x == nullptr) {
        if (!OvErr_ExceptionMatches(OvExc_LookupError))
            return nullptr;
        OvErr_Clear();
        // A missing entry is reported as None, which takes its own reference because callers
        // release the result in every case.
        Ov_INCREF(Ov_None);
        return Ov_None;
    }
    if (x == Ov_None || OvString_Check(x))
        return x;
    if (OvInt_Check(x)) {
        Ov_long value = OvInt_AS_LONG(x);
        if (value < 0 || value > 255) {
            OvErr_SetString(OvExc_TypeError, "character mapping must be in range(256)");
            Ov_DECREF(x);
            return nullptr;
        }
        return x;
    }
    OvErr_SetString(OvExc_TypeError, "character mapping must return integer, None or str");
    Ov_DECREF(x);
    return nullptr;
}

// Returns 1 on success and 0 on failure, growing to at least double so that repeated small
// additions stay cheap. A size of 4 with 5 required becomes 8; with 12 required it becomes 12. The
// buffer may move, so its address must be fetched again.
int _OvCharmap_GrowOutput(OvObject **outobj, Ov_ssize_t requiredsize)
{
    Ov_ssize_t size = OvString_GET_SIZE(*outobj);
    if (size <= OV_SSIZE_T_MAX / 2 && requiredsize < 2 * size)
        requiredsize = 2 * size;
    return _OvString_Resize(outobj, requiredsize) == 0;
}

// Appends the encoding of one unit at *outpos: 0 when written, 1 when the unit is undefined, 2 on
// failure with the exception set. *outpos moves only on 0.
int _OvCharmap_EncodeOne(Ov_UCS2 c, OvObject *mapping, OvObject **outobj, Ov_ssize_t *outpos)
{
    Ov_ssize_t size = OvString_GET_SIZE(*outobj);
    if (is_encoding_map(mapping)) {
        int b = _OvEncodingMap_Lookup(c, mapping);
        if (b < 0)
            return 1;
        if (*outpos + 1 > size && !_OvCharmap_GrowOutput(outobj, *outpos + 1))
            return 2;
        OvString_AS_STRING(*outobj)[(*outpos)++] = (char)b;
        return 0;
    }
    OvObject *rep = _OvCharmap_EncodeLookup(c, mapping);
    if (rep == nullptr)
        return 2;
    int result = 0;
    if (rep == Ov_None) {
        result = 1;
    } else if (OvInt_Check(rep)) {
        if (*outpos + 1 > size && !_OvCharmap_GrowOutput(outobj, *outpos + 1))
            result = 2;
        else
            OvString_AS_STRING(*outobj)[(*outpos)++] = (char)OvInt_AS_LONG(rep);
    } else {
        // A str entry may have any length, including zero, which drops the unit while still
        // counting as success.
        Ov_ssize_t n = OvString_GET_SIZE(rep);
        Ov_ssize_t required = add_sizes(*outpos, n, 0);
        if (required < 0) {
            OvErr_NoMemory();
            result = 2;
        } else if (required > size && !_OvCharmap_GrowOutput(outobj, required)) {
            result = 2;
        } else {
            memcpy(OvString_AS_STRING(*outobj) + *outpos, OvString_AS_STRING(rep), (size_t)n);
            *outpos += n;
        }
    }
    Ov_DECREF(rep);
    return result;
}

// Treats a whole run of undefined units as one error, writes the replacement through the same
// mapping, and moves *inpos to where encoding resumes. Returns 0, or -1 with the exception set.
int _OvCharmap_HandleEncodeError(const Ov_UCS2 *p, Ov_ssize_t size, Ov_ssize_t *inpos,
                                 OvObject *mapping, OvObject **exception,
                                 OvKnownErrorHandler *known, OvObject **handler,
                                 const char *errors, OvObject **outobj, Ov_ssize_t *outpos)
{
    Ov_ssize_t start = *inpos, end = start + 1;
    // Extends the run from the failed unit up to the first one the mapping can encode, so a
    // handler sees the run at once.
    for (; end < size; end++) {
        int u = is_undefined(p[end], mapping);
        if (u < 0)
            return -1;
        if (!u)
            break;
    }
    // The name is compared once per conversion; later errors reuse the caller's cached answer.
    if (*known == OV_ERROR_UNKNOWN)
        *known = _OvUnicode_GetErrorHandler(errors);
    int r = 0;
    switch (*known) {
    case OV_ERROR_STRICT:
        r = 1;
        break;
    case OV_ERROR_REPLACE: {
        static const char question = '?';
        // One question mark for each unit of the run. It is itself looked up, so a mapping without
        // '?' ends in the encode error below.
        for (Ov_ssize_t i = start; i < end && r == 0; i++)
            r = encode_replacement(&question, 1, mapping, outobj, outpos);
        *inpos = end;
        break;
    }
    case OV_ERROR_IGNORE:
        *inpos = end;
        break;
    case OV_ERROR_XMLCHARREFREPLACE:
        for (Ov_ssize_t i = start; i < end && r == 0; i++) {
            char ref[16];
            // _OvUnicode_CodePointAt moves i over the second half of a pair, giving one reference
            // for both units. The longest, &#1114111;, takes 10 of the 16 bytes.
            char *refend = _OvUnicode_WriteCharRef(ref, _OvUnicode_CodePointAt(p, &i, end));
            r = encode_replacement(ref, refend - ref, mapping, outobj, outpos);
        }
        *inpos = end;
        break;
    default: {
        Ov_ssize_t newpos;
        OvObject *rep = _OvUnicode_HandleEncodeError(errors, handler, "charmap", kUndefined, p,
                                                     size, exception, start, end, &newpos);
        if (rep == nullptr)
            return -1;
        r = encode_replacement(OvUnicode_AS_UNICODE(rep), OvUnicode_GET_SIZE(rep), mapping,
                               outobj, outpos);
        Ov_DECREF(rep);
        *inpos = newpos;
        break;
    }
    }
    if (r < 0)
        return -1;
    if (r > 0) {
        // strict, or a replacement that the mapping cannot encode either
        _OvUnicode_RaiseEncodeError(exception, "charmap", p, size, start, end, kUndefined);
        return -1;
    }
    return 0;
}

// Starts with one byte per unit and lets _OvCharmap_EncodeOne grow the str when entries are
// longer; respos counts the bytes in use.
OvObject *OvUnicodeUCS2_EncodeCharmap(const Ov_UCS2 *p, Ov_ssize_t size, OvObject *mapping,
                                      const char *errors)
{
    if (mapping == nullptr)
        return OvUnicodeUCS2_EncodeLatin1(p, size, errors);
    OvObject *res = OvString_FromStringAndSize(nullptr, size);
    if (res == nullptr || size == 0)
        return res;
    // Carries the exception and the handler from one error to the next within this call.
    ErrorState state;
    OvKnownErrorHandler known = OV_ERROR_UNKNOWN;
    Ov_ssize_t inpos = 0, respos = 0;
    while (inpos < size) {
        int x = _OvCharmap_EncodeOne(p[inpos], mapping, &res, &respos);
        if (x == 2)
            goto fail;
        if (x == 0) {
            inpos++;
        } else if (_OvCharmap_HandleEncodeError(p, size, &inpos, mapping, &state.exception,
                                                &known, &state.handler, errors, &res,
                                                &respos) < 0) {
            goto fail;
        }
    }
    // Cuts off the unused tail, left when units were dropped or the output was doubled.
    if (respos < OvString_GET_SIZE(res) && _OvString_Resize(&res, respos) < 0)
        return nullptr;
    return res;
fail:
    Ov_XDECREF(res);
    return nullptr;
}

// Encodes with null errors, which means strict. A null mapping is refused here, although the
// function it calls would read it as Latin-1.
OvObject *OvUnicodeUCS2_AsCharmapString(OvObject *unicode, OvObject *mapping)
{
    if (unicode == nullptr || !OvUnicode_Check(unicode) || mapping == nullptr) {
        OvErr_BadArgument();
        return nullptr;
    }
    return OvUnicodeUCS2_EncodeCharmap(OvUnicode_AS_UNICODE(unicode), OvUnicode_GET_SIZE(unicode),
                                       mapping, nullptr);
}

}  // extern "C"
