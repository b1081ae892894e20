// How the built-in codecs report input they cannot convert: build (or rewrite) one Unicode
// error instance per call, hand it to the handler named by the errors argument, and go on with
// the replacement and resume position it answers. The handler and exception slots start null
// and the caller releases both when the call ends.
#ifndef OV_INTERNAL_UNICODECODECS_H
#define OV_INTERNAL_UNICODECODECS_H

#include "Orvane.h"

// How an encoder treats its errors name: classified once per call at the first run of
// unencodable units. The four built-in names are carried out by the codec itself.
enum OvKnownErrorHandler {
    OV_ERROR_UNKNOWN = -1,  // not yet classified
    OV_ERROR_OTHER = 0,     // through the handler registry
    OV_ERROR_STRICT = 1,
    OV_ERROR_REPLACE = 2,
    OV_ERROR_IGNORE = 3,
    OV_ERROR_XMLCHARREFREPLACE = 4,
};

OvKnownErrorHandler _OvUnicode_GetErrorHandler(const char *errors);

// The decoding protocol. On success the output has room for the units written, the
// replacement and one unit per remaining input byte; *outptr is recomputed from *outpos, *endinpos
// and *inptr point at the resume position. 0, or -1 with the exception set.
int _OvUnicode_HandleDecodeError(const char *errors, OvObject **handler, const char *encoding,
                                 const char *reason, const char *input, Ov_ssize_t insize,
                                 Ov_ssize_t *startinpos, Ov_ssize_t *endinpos,
                                 OvObject **exception, const char **inptr,
                                 OvUnicodeObject **output, Ov_ssize_t *outpos, Ov_UCS2 **outptr);

// The encoding protocol: makes or rewrites the UnicodeEncodeError for (start, end), calls the
// handler and returns its replacement (new reference) with the resume position in *newpos.
void _OvUnicode_MakeEncodeError(OvObject **exception, const char *encoding, const Ov_UCS2 *input,
                                Ov_ssize_t size, Ov_ssize_t start, Ov_ssize_t end,
                                const char *reason);
void _OvUnicode_RaiseEncodeError(OvObject **exception, const char *encoding,
                                 const Ov_UCS2 *input, Ov_ssize_t size, Ov_ssize_t start,
                                 Ov_ssize_t end, const char *reason);
OvObject *_OvUnicode_HandleEncodeError(const char *errors, OvObject **handler,
                                       const char *encoding, const char *reason,
                                       const Ov_UCS2 *input, Ov_ssize_t size,
                                       OvObject **exception, Ov_ssize_t start, Ov_ssize_t end,
                                       Ov_ssize_t *newpos);

// The translating forms: no encoding name.
void _OvUnicode_MakeTranslateError(OvObject **exception, const Ov_UCS2 *input, Ov_ssize_t size,
                                   Ov_ssize_t start, Ov_ssize_t end, const char *reason);
void _OvUnicode_RaiseTranslateError(OvObject **exception, const Ov_UCS2 *input, Ov_ssize_t size,
                                    Ov_ssize_t start, Ov_ssize_t end, const char *reason);
OvObject *_OvUnicode_HandleTranslateError(const char *errors, OvObject **handler,
                                          const char *reason, const Ov_UCS2 *input,
                                          Ov_ssize_t size, OvObject **exception,
                                          Ov_ssize_t start, Ov_ssize_t end, Ov_ssize_t *newpos);

// The length of the character reference "&#N;" of a code point.
static inline Ov_ssize_t _OvUnicode_CharRefLength(uint32_t c)
{
    Ov_ssize_t n = 4;
    for (uint32_t limit = 10; c >= limit && limit <= 100000000u; limit *= 10)
        n++;
    return n;
}

// The code point at s[*i] within [.., end): a high surrogate followed by a low one is one code
// point (and *i moves past the pair's first unit), any other unit its own.
static inline uint32_t _OvUnicode_CodePointAt(const Ov_UCS2 *s, Ov_ssize_t *i, Ov_ssize_t end)
{
    uint32_t c = s[*i];
    if (c >= 0xD800 && c <= 0xDBFF && *i + 1 < end && s[*i + 1] >= 0xDC00 && s[*i + 1] <= 0xDFFF) {
        c = 0x10000 + (((c & 0x3FF) << 10) | (s[*i + 1] & 0x3FFu));
        (*i)++;
    }
    return c;
}

// Writes "&#N;" for a code point and returns the position after it.
template <typename Unit>
static inline Unit *_OvUnicode_WriteCharRef(Unit *out, uint32_t c)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + c % 10);
        c /= 10;
    } while (c != 0);
    *out++ = (Unit)'&';
    *out++ = (Unit)'#';
    while (n > 0)
        *out++ = (Unit)digits[--n];
    *out++ = (Unit)';';
    return out;
}


// ---- The charmap codec -----------------------------------------------------------------------

// EncodingMap: a three-level table from unit to byte in one block. level1 is indexed by
// unit >> 11 and names a level-2 block (0xFF: none); a level-2 block (16 bytes, indexed by
// (unit >> 7) & 0xF) names a level-3 block (0xFF: none); a level-3 block (128 bytes, indexed
// by unit & 0x7F) holds the byte, 0 for unmapped. The level-3 blocks follow the level-2 ones.
struct OvEncodingMapObject {
    OvObject_HEAD
    unsigned char level1[32];
    int count2;
    int count3;
    unsigned char level23[1];  // count2 * 16 + count3 * 128 bytes
};

extern "C" {
extern OvTypeObject _OvEncodingMap_Type;

// The byte of unit c in an EncodingMap, or -1 when it is unmapped.
int _OvEncodingMap_Lookup(Ov_UCS2 c, OvObject *map);
// The entry of unit c in a mapping other than an EncodingMap: None for no entry, an int
// within range(256) or a str (new reference); null with the exception set.
OvObject *_OvCharmap_EncodeLookup(Ov_UCS2 c, OvObject *mapping);
// Encodes unit c at *outpos of the str *outobj, growing it as needed: 0 written, 1 undefined,
// 2 failure.
int _OvCharmap_EncodeOne(Ov_UCS2 c, OvObject *mapping, OvObject **outobj, Ov_ssize_t *outpos);
// Grows the str *outobj to max(requiredsize, twice its size): 1, or 0 on failure.
int _OvCharmap_GrowOutput(OvObject **outobj, Ov_ssize_t requiredsize);
// Handles the run of undefined units that starts at *inpos: the built-in forms of the four
// known handler names, others through the encoding protocol; *inpos moves to where encoding
// resumes. 0, or -1 with the exception set.
int _OvCharmap_HandleEncodeError(const Ov_UCS2 *p, Ov_ssize_t size, Ov_ssize_t *inpos,
                                 OvObject *mapping, OvObject **exception,
                                 OvKnownErrorHandler *known, OvObject **handler,
                                 const char *errors, OvObject **outobj, Ov_ssize_t *outpos);
}

// ---- Shared by the codec files ---------------------------------------------------------------

namespace ovcodec {

// Owns the per-call error state: the handler and the exception instance.
struct ErrorState {
    OvObject *handler = nullptr;
    OvObject *exception = nullptr;
    ErrorState() = default;
    ErrorState(const ErrorState &) = delete;
    ErrorState &operator=(const ErrorState &) = delete;
    ~ErrorState()
    {
        Ov_XDECREF(handler);
        Ov_XDECREF(exception);
    }
};

// Releases a partial result and fails.
inline OvObject *fail_with(OvUnicodeObject *v)
{
    Ov_XDECREF(v);
    return nullptr;
}

// Shrinks a decoder's result to the units written.
inline OvObject *finish_decoded(OvUnicodeObject *v, Ov_ssize_t written)
{
    if (written != v->length && _OvUnicode_Resize(&v, written) < 0)
        return fail_with(v);
    return (OvObject *)v;
}

// The result of a stateful decoder that writes at most one unit per input byte, sized for all
// of them; for empty input it is the whole answer, with nothing consumed.
inline OvUnicodeObject *decoder_output(Ov_ssize_t size, Ov_ssize_t *consumed)
{
    OvUnicodeObject *v = (OvUnicodeObject *)_OvUnicode_New(size);
    if (v != nullptr && size == 0 && consumed != nullptr)
        *consumed = 0;
    return v;
}

// One decoder call: the whole input, the output with its cursor, and the error state.
struct Decoding {
    const char *starts;
    Ov_ssize_t size;
    const char *errors;
    const char *encoding;
    OvUnicodeObject *v;
    Ov_UCS2 *p;
    ErrorState state;

    Decoding(const char *s, Ov_ssize_t n, const char *errs, const char *enc, OvUnicodeObject *out)
        : starts(s), size(n), errors(errs), encoding(enc), v(out), p(out->units)
    {
    }
    // Units written so far.
    Ov_ssize_t written() const { return p - v->units; }
    // Hands the stretch (start, end) to the handler; *in moves to where decoding resumes.
    // False with the exception set.
    bool error(const char *reason, Ov_ssize_t start, Ov_ssize_t end, const char **in)
    {
        Ov_ssize_t outpos = p - v->units;
        return _OvUnicode_HandleDecodeError(errors, &state.handler, encoding, reason, starts,
                                            size, &start, &end, &state.exception, in, &v, &outpos,
                                            &p) == 0;
    }
    // Lengthens the output to `length` units, keeping the cursor. False with the exception set.
    bool grow(Ov_ssize_t length)
    {
        Ov_ssize_t outpos = p - v->units;
        if (_OvUnicode_Resize(&v, length) < 0)
            return false;
        p = v->units + outpos;
        return true;
    }
    OvObject *fail()
    {
        OvObject *r = fail_with(v);
        v = nullptr;
        return r;
    }
    // The result shrunk to the units written; the byte order and the count of bytes used
    // are stored where asked.
    OvObject *finish(const char *reached, int *byteorder = nullptr, int order = 0,
                     Ov_ssize_t *consumed = nullptr)
    {
        if (byteorder != nullptr)
            *byteorder = order;
        if (consumed != nullptr)
            *consumed = reached - starts;
        return finish_decoded(v, p - v->units);
    }
};

// The new length of a growable output that must hold `required`: doubling when that is
// enough, else exactly what is required.
inline Ov_ssize_t grown_size(Ov_ssize_t current, Ov_ssize_t required)
{
    if (current < ((Ov_ssize_t)1 << 62) && required < 2 * current)
        return 2 * current;
    return required;
}

// written + a + b, or -1 when it passes the largest size.
inline Ov_ssize_t add_sizes(Ov_ssize_t written, Ov_ssize_t a, Ov_ssize_t b)
{
    if (a > OV_SSIZE_T_MAX - written || b > OV_SSIZE_T_MAX - (written + a))
        return -1;
    return written + a + b;
}

inline bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Writes a code point of at most 0x10FFFF as one unit or a surrogate pair.
inline Ov_UCS2 *put_code_point(Ov_UCS2 *p, uint32_t x)
{
    if (x <= 0xFFFF) {
        *p++ = (Ov_UCS2)x;
    } else {
        x -= 0x10000;
        *p++ = (Ov_UCS2)(0xD800 + (x >> 10));
        *p++ = (Ov_UCS2)(0xDC00 + (x & 0x3FF));
    }
    return p;
}

// The unicode argument of the As* functions, else TypeError.
inline bool check_unicode(OvObject *unicode)
{
    if (unicode == nullptr || !OvUnicode_Check(unicode)) {
        OvErr_BadArgument();
        return false;
    }
    return true;
}

}  // namespace ovcodec

#endif
