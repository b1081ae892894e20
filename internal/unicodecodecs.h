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

#endif
