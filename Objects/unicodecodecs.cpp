// The built-in codecs UTF-8, UTF-16, UTF-32, Latin-1, ASCII and the ANSI code page, the
// escape codecs (unicode-escape, raw-unicode-escape, unicode-internal), and the protocol
// through which the codecs report input they cannot convert.
#include "internal/core.h"
#include "internal/unicodecodecs.h"

// Converts between 16-bit units and the built-in byte encodings, and runs the handlers that deal
// with input which cannot be converted. The decoders allocate an output for the expected result,
// write through a Decoding object, and on bad input call its error method, which sets the place to
// resume; finish or fail ends the work. The encoders either size their result beforehand or
// allocate the worst case and shrink it. The handler functions keep the looked-up handler and the
// exception object in the caller's variables, so repeated errors in one conversion share them.
// Stateful decoders leave an unfinished tail unread and report how much they used.
OV_SOURCE_FILE("Objects\\unicodecodecs");

using namespace ovcodec;

namespace {

// Parses a handler's answer (replacement, position) and brings the position into [0, size].
// Returns the borrowed replacement, or null with the exception set.
OvObject *parse_handler_answer(OvObject *answer, const char *message, const char *format,
                               Ov_ssize_t size, Ov_ssize_t *newpos)
{
    // Borrowed from the answer tuple, so a caller must copy it or take a reference before
    // releasing the answer.
    OvObject *replacement;
    // Checked apart from the parsing below so that an answer of another type gets the
    // handler-specific message.
    if (!OvTuple_Check(answer)) {
        OvErr_SetString(OvExc_TypeError, message);
        return nullptr;
    }
    if (!OvArg_ParseTuple(answer, format, &OvUnicode_Type, &replacement, newpos))
        return nullptr;
    // A negative position counts from the end of the input: with size 10, -1 becomes 9, while -11
    // becomes -1 and is rejected. A position equal to size is valid and ends the conversion.
    if (*newpos < 0)
        *newpos = size + *newpos;
    if (*newpos < 0 || *newpos > size) {
        OvErr_Format(OvExc_IndexError, "position %zd from error handler out of bounds", *newpos);
        return nullptr;
    }
    return replacement;
}

// ---- UTF-8 ----------------------------------------------------------------------------------

// Length of the sequence a first byte starts; 0 for bytes that cannot start one.
constexpr unsigned char utf8_length[256] = {
#define R16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
    R16(1), R16(1), R16(1), R16(1), R16(1), R16(1), R16(1), R16(1),  // 00-7F
    R16(0), R16(0), R16(0), R16(0),                                  // 80-BF
    0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,                  // C0-CF
    R16(2),                                                          // D0-DF
    R16(3),                                                          // E0-EF
    4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                  // F0-FF
#undef R16
};

// Continuation bytes have the form 10xxxxxx, that is 0x80 to 0xBF.
inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Writes one unit (below 0x10000) or a surrogate pair as UTF-8; returns the end.
inline char *put_utf8(char *p, uint32_t c)
{
    // Each branch puts the high bits in the lead byte and 6 bits in each byte after it. 0x20AC
    // takes the third branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC. Surrogate values
    // are not filtered here and come out as three bytes.
    if (c < 0x80) {
        *p++ = (char)c;
    } else if (c < 0x800) {
        *p++ = (char)(0xC0 | (c >> 6));
        *p++ = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = (char)(0xE0 | (c >> 12));
        *p++ = (char)(0x80 | ((c >> 6) & 0x3F));
        *p++ = (char)(0x80 | (c & 0x3F));
    } else {
        *p++ = (char)(0xF0 | (c >> 18));
        *p++ = (char)(0x80 | ((c >> 12) & 0x3F));
        *p++ = (char)(0x80 | ((c >> 6) & 0x3F));
        *p++ = (char)(0x80 | (c & 0x3F));
    }
    return p;
}

// Converts units to UTF-8 into out (4 bytes per unit suffice); returns the end.
char *encode_utf8_into(char *out, const Ov_UCS2 *s, Ov_ssize_t size)
{
    // The call advances i past the low half of a surrogate pair, so a pair goes through put_utf8
    // once as a single code point.
    for (Ov_ssize_t i = 0; i < size; i++)
        out = put_utf8(out, _OvUnicode_CodePointAt(s, &i, size));
    return out;
}

// ---- UTF-16 and UTF-32 byte orders ----------------------------------------------------------

inline uint32_t read16(const unsigned char *p, bool big)
{
    return big ? (uint32_t)(p[0] << 8 | p[1]) : (uint32_t)(p[1] << 8 | p[0]);
}

inline uint32_t read32(const unsigned char *p, bool big)
{
    // The bytes are widened to uint32_t before shifting; a byte of 0x80 or more shifted by 24 as
    // an int would overflow.
    return big ? ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3])
               : ((uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]);
}

inline unsigned char *write16(unsigned char *p, uint32_t v, bool big)
{
    if (big) {
        p[0] = (unsigned char)(v >> 8);
        p[1] = (unsigned char)v;
    } else {
        p[0] = (unsigned char)v;
        p[1] = (unsigned char)(v >> 8);
    }
    return p + 2;
}

inline unsigned char *write32(unsigned char *p, uint32_t v, bool big)
{
    // Takes the bytes from the lowest up and places them from the back for big-endian. 0xFEFF
    // gives FF FE 00 00 in little-endian order and 00 00 FE FF in big-endian order.
    for (int k = 0; k < 4; k++)
        p[big ? 3 - k : k] = (unsigned char)(v >> (8 * k));
    return p + 4;
}

// ---- The ANSI code page ---------------------------------------------------------------------
// The ANSI code page of this system is UTF-8. Its conversions follow the system's default
// behaviour: each maximal ill-formed subsequence decodes to one U+FFFD, and a lone surrogate
// encodes as U+FFFD.

// Length of the well-formed sequence at p (n bytes left), or of the maximal prefix of one that
// is ill-formed (then *bad is set).
Ov_ssize_t acp_sequence(const unsigned char *p, Ov_ssize_t n, bool *bad, uint32_t *cp)
{
    // Needs at least one byte at p and always returns at least 1, so a caller that steps by the
    // result makes progress. *cp is set only when *bad is false.
    unsigned char b = p[0];
    *bad = false;
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    int len = utf8_length[b];
    // Stray continuation bytes and bytes that cannot lead a sequence are ill-formed on their own.
    if (len == 0) {
        *bad = true;
        return 1;
    }
    // Keeps the payload bits of the lead byte: for len 2, 3 and 4 the masks are 0x1F, 0x0F and
    // 0x07.
    uint32_t c = b & (0xFF >> (len + 1));
    for (int k = 1; k < len; k++) {
        // The input ends inside the sequence; the k bytes present form one ill-formed prefix.
        if (k >= n) {
            *bad = true;
            return k;
        }
        unsigned char t = p[k];
        unsigned char lo = 0x80, hi = 0xBF;
        // Some lead bytes narrow the range of the second byte: E0 and F0 to exclude overlong
        // forms, ED to exclude surrogates, F4 to stay within 0x10FFFF.
        if (k == 1) {
            if (b == 0xE0) lo = 0xA0;
            else if (b == 0xED) hi = 0x9F;
            else if (b == 0xF0) lo = 0x90;
            else if (b == 0xF4) hi = 0x8F;
        }
        // The offending byte is not counted, so it is examined again as a possible start. For E2
        // 82 41 the result is 2, and 41 then decodes as a letter.
        if (t < lo || t > hi) {
            *bad = true;
            return k;
        }
        c = (c << 6) | (t & 0x3F);
    }
    *cp = c;
    return len;
}

// Number of trailing bytes of s[0..n) that begin a sequence still awaiting its last bytes.
Ov_ssize_t acp_incomplete_tail(const unsigned char *s, Ov_ssize_t n)
{
    // Looks back over at most three bytes, since a sequence has at most four and an incomplete one
    // lacks at least one. For a tail of E2 82, back = 1 finds a continuation byte and back = 2
    // finds a lead byte of length 3, so the answer is 2.
    for (Ov_ssize_t back = 1; back <= 3 && back <= n; back++) {
        const unsigned char *p = s + n - back;
        if (utf8_length[*p] > back) {
            bool bad;
            uint32_t cp;
            Ov_ssize_t used = acp_sequence(p, back, &bad, &cp);
            // The tail is held back only if the bytes after the lead are acceptable so far. For E0
            // 80, acp_sequence stops after 1 byte, so the result is 0 and the bytes are converted
            // as ill-formed at once.
            return used == back ? back : 0;
        }
        if (!is_continuation(*p))
            return 0;
    }
    return 0;
}

// Number of units the conversion of s[0..n) produces, written to out when it is not null.
Ov_ssize_t acp_to_wide(const unsigned char *s, Ov_ssize_t n, Ov_UCS2 *out)
{
    // Meant to be run twice, first with a null out to learn the size and then to fill a buffer of
    // that size. Both runs must see the same bytes for the count to hold.
    Ov_ssize_t units = 0;
    for (Ov_ssize_t i = 0; i < n;) {
        bool bad;
        uint32_t c;
        i += acp_sequence(s + i, n - i, &bad, &c);
        if (bad)
            c = 0xFFFD;
        // A code point above 0xFFFF is split into a pair: 0x1F600 - 0x10000 = 0xF600, whose upper
        // bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
        if (c >= 0x10000) {
            if (out != nullptr) {
                out[units] = (Ov_UCS2)(0xD800 + ((c - 0x10000) >> 10));
                out[units + 1] = (Ov_UCS2)(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
            units += 2;
        } else {
            if (out != nullptr)
                out[units] = (Ov_UCS2)c;
            units++;
        }
    }
    return units;
}

// Number of bytes the conversion of s[0..n) produces, written to out when it is not null.
Ov_ssize_t wide_to_acp(const Ov_UCS2 *s, Ov_ssize_t n, char *out)
{
    // Follows the same measure-then-fill scheme as acp_to_wide; each code point is built in buf
    // first, so its length is known even when nothing is stored.
    Ov_ssize_t bytes = 0;
    char buf[4];
    for (Ov_ssize_t i = 0; i < n; i++) {
        uint32_t c = _OvUnicode_CodePointAt(s, &i, n);
        // After pairs have been joined, a value in this range can only be an unpaired half.
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        char *end = put_utf8(buf, c);
        if (out != nullptr)
            memcpy(out + bytes, buf, (size_t)(end - buf));
        bytes += end - buf;
    }
    return bytes;
}

constexpr Ov_ssize_t kChunkMax = 0x7FFFFFFF;  // the system conversions take int counts

// Decodes one chunk into *v (null or the unicode built so far); the bytes used, or -1.
Ov_ssize_t mbcs_decode_chunk(OvUnicodeObject **v, const char *s, Ov_ssize_t size, bool final)
{
    const unsigned char *p = (const unsigned char *)s;
    // When more input may follow, an unfinished sequence at the end is excluded. The smaller
    // return value tells the caller to present those bytes again.
    if (!final && size > 0)
        size -= acp_incomplete_tail(p, size);
    // Measures first so that the unicode can be given its exact length before the second
    // conversion fills it.
    Ov_ssize_t units = size > 0 ? acp_to_wide(p, size, nullptr) : 0;
    Ov_ssize_t have = 0;
    // The first chunk creates the object even when it yields no units, so empty input still gives
    // an empty unicode. Later chunks without units leave it as it is.
    if (*v == nullptr) {
        *v = (OvUnicodeObject *)_OvUnicode_New(units);
        if (*v == nullptr)
            return -1;
    } else if (units > 0) {
        // The old length is taken before resizing, as it is the offset at which this chunk's units
        // are appended.
        have = (*v)->length;
        if (_OvUnicode_Resize(v, have + units) < 0)
            return -1;
    }
    // The unit pointer is read from *v here, after the resize, because resizing can replace the
    // buffer.
    if (units > 0)
        acp_to_wide(p, size, (*v)->units + have);
    return size;
}

// Encodes one chunk into *v (null or the str built so far); 0 or -1.
int mbcs_encode_chunk(OvObject **v, const Ov_UCS2 *s, Ov_ssize_t size)
{
    // The encoding counterpart of mbcs_decode_chunk: count the bytes, create or extend the str,
    // then convert again into the new part.
    Ov_ssize_t bytes = size > 0 ? wide_to_acp(s, size, nullptr) : 0;
    Ov_ssize_t have = 0;
    if (*v == nullptr) {
        *v = OvString_FromStringAndSize(nullptr, bytes);
        if (*v == nullptr)
            return -1;
    } else if (bytes > 0) {
        have = OvString_GET_SIZE(*v);
        if (_OvString_Resize(v, have + bytes) < 0)
            return -1;
    }
    if (bytes > 0)
        wide_to_acp(s, size, OvString_AS_STRING(*v) + have);
    return 0;
}

}  // namespace

// ---- The error-handler protocol -------------------------------------------------------------

OvKnownErrorHandler _OvUnicode_GetErrorHandler(const char *errors)
{
    // No name means strict. The comparison is exact, and a name not matched below becomes
    // OV_ERROR_OTHER, which makes the encoders look up and call a registered handler.
    if (errors == nullptr || strcmp(errors, "strict") == 0)
        return OV_ERROR_STRICT;
    if (strcmp(errors, "replace") == 0)
        return OV_ERROR_REPLACE;
    if (strcmp(errors, "ignore") == 0)
        return OV_ERROR_IGNORE;
    if (strcmp(errors, "xmlcharrefreplace") == 0)
        return OV_ERROR_XMLCHARREFREPLACE;
    return OV_ERROR_OTHER;
}

// Calls the handler for a decoding error and splices its replacement into the output. On success
// *endinpos and *inptr give the resume position, and *output, *outpos and *outptr describe the
// possibly moved buffer. Returns 0, or -1 with an exception set.
int _OvUnicode_HandleDecodeError(const char *errors, OvObject **handler, const char *encoding,
                                 const char *reason, const char *input, Ov_ssize_t insize,
                                 Ov_ssize_t *startinpos, Ov_ssize_t *endinpos,
                                 OvObject **exception, const char **inptr,
                                 OvUnicodeObject **output, Ov_ssize_t *outpos, Ov_UCS2 **outptr)
{
    static const char message[] = "decoding error handler must return (unicode, int) tuple";
    // Looked up at the first error and kept in the caller's variable, so later errors skip the
    // search.
    if (*handler == nullptr) {
        *handler = OvCodec_LookupError(errors);
        if (*handler == nullptr)
            return -1;
    }
    // The first error creates the exception object with the whole input; later ones only update
    // its range and reason.
    if (*exception == nullptr) {
        *exception = OvUnicodeDecodeError_Create(encoding, input, insize, *startinpos, *endinpos,
                                                 reason);
        if (*exception == nullptr)
            return -1;
    } else {
        OvUnicodeDecodeError_SetStart(*exception, *startinpos);
        OvUnicodeDecodeError_SetEnd(*exception, *endinpos);
        if (OvUnicodeDecodeError_SetReason(*exception, reason) < 0)
            return -1;
    }
    OvObject *answer = OvObject_CallFunctionObjArgs(*handler, *exception, nullptr);
    if (answer == nullptr)
        return -1;
    Ov_ssize_t newpos;
    OvObject *replacement = parse_handler_answer(
        answer, message, "O!n;decoding error handler must return (unicode, int) tuple", insize,
        &newpos);
    if (replacement == nullptr) {
        Ov_DECREF(answer);
        return -1;
    }
    const Ov_UCS2 *rep = OvUnicode_AS_UNICODE(replacement);
    Ov_ssize_t replen = OvUnicode_GET_SIZE(replacement);
    // The output must hold what is written, the replacement, and one unit for each byte still to
    // be read. With 4 units written, a replacement of 1 and 5 of 10 bytes left, 4 + 1 + 5 = 10 are
    // required. The decoders write without checks of their own on the strength of this.
    Ov_ssize_t required = add_sizes(*outpos, replen, insize - newpos);
    if (required < 0) {
        OvErr_SetString(OvExc_OverflowError, "decoded result is too long for a Orvane string");
        Ov_DECREF(answer);
        return -1;
    }
    if (required > (*output)->length) {
        // Growth goes through grown_size, which takes both the present and the required length.
        // The output pointer is recomputed from *outpos afterwards, as the old one may no longer
        // point into the buffer.
        if (_OvUnicode_Resize(output, grown_size((*output)->length, required)) < 0) {
            Ov_DECREF(answer);
            return -1;
        }
    }
    *outptr = (*output)->units + *outpos;
    *endinpos = newpos;
    *inptr = input + newpos;
    // Copied while the answer tuple is still held, since the replacement is borrowed from it.
    memcpy(*outptr, rep, (size_t)replen * sizeof(Ov_UCS2));
    *outptr += replen;
    *outpos += replen;
    Ov_DECREF(answer);
    return 0;
}

// Creates the exception or updates the existing one. A null *exception afterwards means that this
// failed, which is how callers detect it.
void _OvUnicode_MakeEncodeError(OvObject **exception, const char *encoding, const Ov_UCS2 *input,
                                Ov_ssize_t size, Ov_ssize_t start, Ov_ssize_t end,
                                const char *reason)
{
    if (*exception == nullptr) {
        *exception = OvUnicodeEncodeError_Create(encoding, input, size, start, end, reason);
        return;
    }
    OvUnicodeEncodeError_SetStart(*exception, start);
    OvUnicodeEncodeError_SetEnd(*exception, end);
    // A half-updated exception is dropped, so that it cannot be raised or passed to a handler with
    // the wrong reason.
    if (OvUnicodeEncodeError_SetReason(*exception, reason) < 0)
        Ov_CLEAR(*exception);
}

// Prepares the exception and raises it through the strict handler. If preparing it failed, the
// error from that attempt is what remains set.
void _OvUnicode_RaiseEncodeError(OvObject **exception, const char *encoding,
                                 const Ov_UCS2 *input, Ov_ssize_t size, Ov_ssize_t start,
                                 Ov_ssize_t end, const char *reason)
{
    _OvUnicode_MakeEncodeError(exception, encoding, input, size, start, end, reason);
    if (*exception != nullptr)
        OvCodec_StrictErrors(*exception);
}

// Calls the handler for an encoding error and returns its replacement as a new reference, or null
// with an exception set. Unlike the decoding version it writes no output: the caller must convert
// the replacement itself and continue at *newpos.
OvObject *_OvUnicode_HandleEncodeError(const char *errors, OvObject **handler,
                                       const char *encoding, const char *reason,
                                       const Ov_UCS2 *input, Ov_ssize_t size,
                                       OvObject **exception, Ov_ssize_t start, Ov_ssize_t end,
                                       Ov_ssize_t *newpos)
{
    if (*handler == nullptr) {
        *handler = OvCodec_LookupError(errors);
        if (*handler == nullptr)
            return nullptr;
    }
    _OvUnicode_MakeEncodeError(exception, encoding, input, size, start, end, reason);
    if (*exception == nullptr)
        return nullptr;
    OvObject *answer = OvObject_CallFunctionObjArgs(*handler, *exception, nullptr);
    if (answer == nullptr)
        return nullptr;
    OvObject *replacement = parse_handler_answer(
        answer, "encoding error handler must return (unicode, int) tuple",
        "O!n;encoding error handler must return (unicode, int) tuple", size, newpos);
    // The replacement is borrowed from the answer, so it needs its own reference before the answer
    // goes. It is null when the answer was rejected, hence the X form.
    Ov_XINCREF(replacement);
    Ov_DECREF(answer);
    return replacement;
}

// Same contract as _OvUnicode_MakeEncodeError, for unicode-to-unicode translation, where there is
// no encoding name to record.
void _OvUnicode_MakeTranslateError(OvObject **exception, const Ov_UCS2 *input, Ov_ssize_t size,
                                   Ov_ssize_t start, Ov_ssize_t end, const char *reason)
{
    if (*exception == nullptr) {
        *exception = OvUnicodeTranslateError_Create(input, size, start, end, reason);
        return;
    }
    OvUnicodeTranslateError_SetStart(*exception, start);
    OvUnicodeTranslateError_SetEnd(*exception, end);
    if (OvUnicodeTranslateError_SetReason(*exception, reason) < 0)
        Ov_CLEAR(*exception);
}

// Raises by way of the strict handler, and leaves the earlier error in place when no exception
// object could be made.
void _OvUnicode_RaiseTranslateError(OvObject **exception, const Ov_UCS2 *input, Ov_ssize_t size,
                                    Ov_ssize_t start, Ov_ssize_t end, const char *reason)
{
    _OvUnicode_MakeTranslateError(exception, input, size, start, end, reason);
    if (*exception != nullptr)
        OvCodec_StrictErrors(*exception);
}

// Follows the steps of _OvUnicode_HandleEncodeError with the translate exception; the returned
// replacement belongs to the caller.
OvObject *_OvUnicode_HandleTranslateError(const char *errors, OvObject **handler,
                                          const char *reason, const Ov_UCS2 *input,
                                          Ov_ssize_t size, OvObject **exception,
                                          Ov_ssize_t start, Ov_ssize_t end, Ov_ssize_t *newpos)
{
    if (*handler == nullptr) {
        *handler = OvCodec_LookupError(errors);
        if (*handler == nullptr)
            return nullptr;
    }
    _OvUnicode_MakeTranslateError(exception, input, size, start, end, reason);
    if (*exception == nullptr)
        return nullptr;
    OvObject *answer = OvObject_CallFunctionObjArgs(*handler, *exception, nullptr);
    if (answer == nullptr)
        return nullptr;
    OvObject *replacement = parse_handler_answer(
        answer, "translating error handler must return (unicode, int) tuple",
        "O!n;translating error handler must return (unicode, int) tuple", size, newpos);
    Ov_XINCREF(replacement);
    Ov_DECREF(answer);
    return replacement;
}

extern "C" {

// ---- UTF-8 ----------------------------------------------------------------------------------

OvObject *OvUnicodeUCS2_DecodeUTF8(const char *s, Ov_ssize_t size, const char *errors)
{
    // A null consumed marks the input as complete, so a truncated sequence at the end is an error.
    return OvUnicodeUCS2_DecodeUTF8Stateful(s, size, errors, nullptr);
}

// Decodes by lead byte, each case either storing units and continuing or setting a reason and
// range for the error call at the bottom. One unit per input byte is enough: the longest sequence
// takes four bytes and gives two units.
OvObject *OvUnicodeUCS2_DecodeUTF8Stateful(const char *s, Ov_ssize_t size, const char *errors,
                                           Ov_ssize_t *consumed)
{
    OvUnicodeObject *v = decoder_output(size, consumed);
    if (v == nullptr || size == 0)
        return (OvObject *)v;
    Decoding d(s, size, errors, "utf8", v);
    const char *starts = s;
    const char *end = s + size;
    // A reference to the member, not a copy: when the error call moves the output buffer, the loop
    // goes on writing at the new place.
    Ov_UCS2 *&p = d.p;
    while (s < end) {
        unsigned char b = (unsigned char)*s;
        if (b < 0x80) {
            *p++ = b;
            s++;
            continue;
        }
        Ov_ssize_t i = s - starts;
        int n = utf8_length[b];
        const unsigned char *q = (const unsigned char *)s;
        const char *reason;
        Ov_ssize_t bad_end;
        // Compared before the bytes after the lead are read, so the cases below may index q
        // freely. A length of 0 never triggers it and falls to the invalid start case.
        if (s + n > end) {
            // In stateful use the sequence may be completed by the next call, so the loop stops
            // with s at its lead byte.
            if (consumed != nullptr)
                break;
            Ov_ssize_t k = 0;
            // The error covers the lead byte and the continuation bytes after it: with E2 82 at
            // the end k is 1 and bad_end is i + 2.
            while (s + 1 + k < end && is_continuation(q[1 + k]))
                k++;
            reason = "unexpected end of data";
            bad_end = i + 1 + k;
        } else if (n == 0) {
            reason = "invalid start byte";
            bad_end = i + 1;
        } else if (n == 2) {
            // C3 A9 gives (3 << 6) + 0x29 = 0xE9. Overlong two-byte forms cannot arrive here, as
            // the table gives C0 and C1 length 0.
            if (is_continuation(q[1])) {
                *p++ = (Ov_UCS2)(((b & 0x1F) << 6) + (q[1] & 0x3F));
                s += 2;
                continue;
            }
            reason = "invalid continuation byte";
            bad_end = i + 1;
        } else if (n == 3) {
            // After E0 the second byte must be at least A0, or the value would have fitted in two
            // bytes. Surrogates are accepted, unlike in acp_sequence: ED A0 80 decodes to the unit
            // 0xD800.
            if (is_continuation(q[1]) && is_continuation(q[2]) && (b != 0xE0 || q[1] >= 0xA0)) {
                *p++ = (Ov_UCS2)(((b & 0x0F) << 12) + ((q[1] & 0x3F) << 6) + (q[2] & 0x3F));
                s += 3;
                continue;
            }
            reason = "invalid continuation byte";
            // The range ends before the second byte if that is not a continuation byte, and after
            // it otherwise, so decoding can resume at the first byte that did not fit.
            bad_end = is_continuation(q[1]) ? i + 2 : i + 1;
        } else {
            // The limits on the second byte keep the value within 0x10000 to 0x10FFFF, which the
            // subtraction below and the pair format rely on.
            if (is_continuation(q[1]) && is_continuation(q[2]) && is_continuation(q[3]) &&
                (b != 0xF0 || q[1] >= 0x90) && (b != 0xF4 || q[1] <= 0x8F)) {
                // F0 9F 98 80 gives 0x1F000 + 0x600 = 0x1F600, stored as the pair D83D DE00.
                uint32_t c = ((uint32_t)(b & 0x07) << 18) + ((uint32_t)(q[1] & 0x3F) << 12) +
                             ((uint32_t)(q[2] & 0x3F) << 6) + (q[3] & 0x3F);
                c -= 0x10000;
                *p++ = (Ov_UCS2)(0xD800 + (c >> 10));
                *p++ = (Ov_UCS2)(0xDC00 + (c & 0x3FF));
                s += 4;
                continue;
            }
            reason = "invalid continuation byte";
            // Names the first byte that is not a continuation. If all three are, the lead byte's
            // limit or the last byte is at fault and the range takes three bytes.
            bad_end = !is_continuation(q[1])   ? i + 1
                      : !is_continuation(q[2]) ? i + 2
                                               : i + 3;
        }
        // On success s has been moved to the resume position, and the loop goes on from there.
        if (!d.error(reason, i, bad_end, &s))
            return d.fail();
    }
    return d.finish(s, nullptr, 0, consumed);
}

// The errors argument is ignored, because every unit has an encoding here: an unpaired surrogate
// becomes three bytes. Short input is built on the stack and copied at its exact size; longer
// input gets a worst-case str that is shrunk afterwards.
OvObject *OvUnicodeUCS2_EncodeUTF8(const Ov_UCS2 *s, Ov_ssize_t size, const char *)
{
    constexpr Ov_ssize_t kStackUnits = 300;
    if (size <= kStackUnits) {
        char stack[kStackUnits * 4];
        // A negative size is treated as empty, which is also why the test above needs no lower
        // limit.
        char *end = encode_utf8_into(stack, s, size < 0 ? 0 : size);
        return OvString_FromStringAndSize(stack, end - stack);
    }
    // Keeps size * 4 from overflowing.
    if (size > OV_SSIZE_T_MAX / 4)
        return OvErr_NoMemory();
    OvObject *v = OvString_FromStringAndSize(nullptr, size * 4);
    if (v == nullptr)
        return nullptr;
    char *end = encode_utf8_into(OvString_AS_STRING(v), s, size);
    // The length is computed from the str's present buffer before the resize, which may replace v.
    if (_OvString_Resize(&v, end - OvString_AS_STRING(v)) < 0)
        return nullptr;
    return v;
}

OvObject *OvUnicodeUCS2_AsUTF8String(OvObject *unicode)
{
    if (!check_unicode(unicode))
        return nullptr;
    return OvUnicodeUCS2_EncodeUTF8(OvUnicode_AS_UNICODE(unicode), OvUnicode_GET_SIZE(unicode),
                                    nullptr);
}

// ---- UTF-16 ---------------------------------------------------------------------------------

OvObject *OvUnicodeUCS2_DecodeUTF16(const char *s, Ov_ssize_t size, const char *errors,
                                    int *byteorder)
{
    // Complete input, as with UTF-8: a lone last byte or half a pair is an error and not left
    // over.
    return OvUnicodeUCS2_DecodeUTF16Stateful(s, size, errors, byteorder, nullptr);
}

// The byte order is -1 for little-endian, 1 for big-endian and 0 for detection from a byte order
// mark. Without a mark, detection falls back to little-endian and keeps 0 as the order to report.
OvObject *OvUnicodeUCS2_DecodeUTF16Stateful(const char *s, Ov_ssize_t size, const char *errors,
                                            int *byteorder, Ov_ssize_t *consumed)
{
    // One unit per byte is twice what plain decoding needs, and it satisfies the
    // one-unit-per-remaining-byte rule of the error protocol.
    OvUnicodeObject *v = (OvUnicodeObject *)_OvUnicode_New(size);
    if (v == nullptr)
        return nullptr;
    if (size == 0)
        return (OvObject *)v;
    const unsigned char *q = (const unsigned char *)s;
    int bo = byteorder != nullptr ? *byteorder : 0;
    bool big = bo == 1;
    int bo_out = byteorder != nullptr ? *byteorder : 0;
    // A mark is looked for and skipped only when the order was left open. With a given order the
    // same bytes decode as an ordinary U+FEFF.
    if (bo == 0) {
        bo_out = 0;
        if (size >= 2 && q[0] == 0xFF && q[1] == 0xFE) {
            q += 2;
            bo_out = -1;
        } else if (size >= 2 && q[0] == 0xFE && q[1] == 0xFF) {
            q += 2;
            big = true;
            bo_out = 1;
        }
    }
    // Built on the full input including the mark, so error positions count from the true start.
    Decoding d(s, size, errors, "utf16", v);
    const char *starts = s;
    const unsigned char *end = (const unsigned char *)s + size;
    Ov_UCS2 *&p = d.p;
    while (q < end) {
        Ov_ssize_t i = (const char *)q - starts;
        const char *reason;
        Ov_ssize_t bad_end;
        // A single byte is left. It waits for the next call in stateful use and is otherwise
        // reported up to the end of the input.
        if (end - q < 2) {
            if (consumed != nullptr)
                break;
            reason = "truncated data";
            bad_end = size;
        } else {
            uint32_t u = read16(q, big);
            // A unit outside the surrogate range stands for itself; the rest of the branch deals
            // with surrogates.
            if (u < 0xD800 || u > 0xDFFF) {
                *p++ = (Ov_UCS2)u;
                q += 2;
                continue;
            }
            // Ensures that the next unit can be read before the pair is tested.
            if (end - q < 4) {
                if (consumed != nullptr)
                    break;
                reason = "unexpected end of data";
                bad_end = size;
            } else if (is_high_surrogate(u)) {
                uint32_t u2 = read16(q + 2, big);
                if (is_low_surrogate(u2)) {
                    *p++ = (Ov_UCS2)u;
                    *p++ = (Ov_UCS2)u2;
                    q += 4;
                    continue;
                }
                // Only the high surrogate is reported, so the unit after it is decoded in its own
                // right when the handler resumes right behind the error.
                reason = "illegal UTF-16 surrogate";
                bad_end = i + 2;
            } else {
                reason = "illegal encoding";
                bad_end = i + 2;
            }
        }
        // The error call works on a char pointer, so q is passed through a copy and taken back
        // afterwards.
        const char *in = (const char *)q;
        if (!d.error(reason, i, bad_end, &in))
            return d.fail();
        q = (const unsigned char *)in;
    }
    return d.finish((const char *)q, byteorder, bo_out, consumed);
}

// Writes the units one by one, so pairs and lone surrogates pass unchanged and no error can arise
// from the content. Order 0 means little-endian preceded by a mark; -1 and 1 write no mark.
OvObject *OvUnicodeUCS2_EncodeUTF16(const Ov_UCS2 *s, Ov_ssize_t size, const char *,
                                    int byteorder)
{
    // Counts the mark as one more unit. Three units with order 0 take (3 + 1) * 2 = 8 bytes.
    Ov_ssize_t units = size + (byteorder == 0 ? 1 : 0);
    if (size < 0 || units > OV_SSIZE_T_MAX / 2)
        return OvErr_NoMemory();
    OvObject *v = OvString_FromStringAndSize(nullptr, units * 2);
    if (v == nullptr)
        return nullptr;
    unsigned char *p = (unsigned char *)OvString_AS_STRING(v);
    bool big = byteorder == 1;
    // Writing 0xFEFF in little-endian order yields FF FE, the bytes the decoder recognises as
    // little-endian.
    if (byteorder == 0)
        p = write16(p, 0xFEFF, false);
    for (Ov_ssize_t i = 0; i < size; i++)
        p = write16(p, s[i], big);
    return v;
}

// Passes order 0, so the result begins with a byte order mark.
OvObject *OvUnicodeUCS2_AsUTF16String(OvObject *unicode)
{
    if (!check_unicode(unicode))
        return nullptr;
    return OvUnicodeUCS2_EncodeUTF16(OvUnicode_AS_UNICODE(unicode), OvUnicode_GET_SIZE(unicode),
                                     nullptr, 0);
}

// ---- UTF-32 ---------------------------------------------------------------------------------

OvObject *OvUnicodeUCS2_DecodeUTF32(const char *s, Ov_ssize_t size, const char *errors,
                                    int *byteorder)
{
    return OvUnicodeUCS2_DecodeUTF32Stateful(s, size, errors, byteorder, nullptr);
}

// Reads groups of four bytes, with the same byte order rules as UTF-16. The output is sized by a
// scan over the input first, because a group can give one or two units.
OvObject *OvUnicodeUCS2_DecodeUTF32Stateful(const char *s, Ov_ssize_t size, const char *errors,
                                            int *byteorder, Ov_ssize_t *consumed)
{
    const unsigned char *q = (const unsigned char *)s;
    // A negative size leaves an empty range, so the scan below reads nothing.
    const unsigned char *end = q + (size > 0 ? size : 0);
    int bo = byteorder != nullptr ? *byteorder : 0;
    bool big = bo == 1;
    int bo_out = byteorder != nullptr ? *byteorder : 0;
    if (bo == 0) {
        bo_out = 0;
        // All four bytes must match: FF FE alone would also fit the UTF-16 mark.
        if (size >= 4 && q[0] == 0xFF && q[1] == 0xFE && q[2] == 0 && q[3] == 0) {
            q += 4;
            bo_out = -1;
        } else if (size >= 4 && q[0] == 0 && q[1] == 0 && q[2] == 0xFE && q[3] == 0xFF) {
            q += 4;
            big = true;
            bo_out = 1;
        }
    }
    // Groups above U+FFFF give two units each.
    Ov_ssize_t pairs = 0;
    // A group needs two units when either of its two high-order bytes is nonzero; these come first
    // in big-endian order and last in little-endian order.
    for (const unsigned char *g = q; end - g >= 4; g += 4)
        if (big ? (g[0] | g[1]) != 0 : (g[2] | g[3]) != 0)
            pairs++;
    // Rounding up reserves a unit for a partial group at the end. A mark followed by U+1F600 has
    // size 8 and one pair, so (8 + 3) / 4 + 1 = 3 units are allocated and two are used.
    OvUnicodeObject *v = (OvUnicodeObject *)_OvUnicode_New((size + 3) / 4 + pairs);
    if (v == nullptr)
        return nullptr;
    if (size == 0)
        return (OvObject *)v;
    Decoding d(s, size, errors, "utf32", v);
    const char *starts = s;
    Ov_UCS2 *&p = d.p;
    while (q < end) {
        Ov_ssize_t i = (const char *)q - starts;
        const char *reason;
        Ov_ssize_t bad_end;
        if (end - q < 4) {
            if (consumed != nullptr)
                break;
            reason = "truncated data";
            bad_end = size;
        } else {
            uint32_t c = read32(q, big);
            // The upper limit is the only check on the value: a group in the surrogate range is
            // stored as that unit.
            if (c < 0x110000) {
                if (c >= 0x10000) {
                    *p++ = (Ov_UCS2)(0xD800 | ((c - 0x10000) >> 10));
                    *p++ = (Ov_UCS2)(0xDC00 | ((c - 0x10000) & 0x3FF));
                } else {
                    *p++ = (Ov_UCS2)c;
                }
                q += 4;
                continue;
            }
            reason = "code point not in range(0x110000)";
            // The whole group is the error range, which keeps the next read aligned to four bytes
            // if the handler resumes behind it.
            bad_end = i + 4;
        }
        const char *in = (const char *)q;
        if (!d.error(reason, i, bad_end, &in))
            return d.fail();
        q = (const unsigned char *)in;
    }
    return d.finish((const char *)q, byteorder, bo_out, consumed);
}

// Computes the exact length by counting surrogate pairs, so no resize is needed at the end.
OvObject *OvUnicodeUCS2_EncodeUTF32(const Ov_UCS2 *s, Ov_ssize_t size, const char *,
                                    int byteorder)
{
    if (size < 0)
        return OvErr_NoMemory();
    Ov_ssize_t pairs = 0;
    // A high surrogate cannot also be a low one, so two counted pairs never overlap and i need not
    // skip a unit.
    for (Ov_ssize_t i = 0; i + 1 < size; i++)
        if (is_high_surrogate(s[i]) && is_low_surrogate(s[i + 1]))
            pairs++;
    // Each pair turns two units into one code point. A letter followed by D83D DE00 with order 0
    // gives 3 - 1 + 1 = 3 groups, or 12 bytes.
    Ov_ssize_t units = size - pairs + (byteorder == 0 ? 1 : 0);
    if (units > OV_SSIZE_T_MAX / 4)
        return OvErr_NoMemory();
    OvObject *v = OvString_FromStringAndSize(nullptr, units * 4);
    if (v == nullptr)
        return nullptr;
    unsigned char *p = (unsigned char *)OvString_AS_STRING(v);
    bool big = byteorder == 1;
    if (byteorder == 0)
        p = write32(p, 0xFEFF, false);
    // Has to join exactly the pairs counted above, since the buffer was sized for that many
    // groups.
    for (Ov_ssize_t i = 0; i < size; i++)
        p = write32(p, _OvUnicode_CodePointAt(s, &i, size), big);
    return v;
}

// Order 0 again, so the str starts with FF FE 00 00.
OvObject *OvUnicodeUCS2_AsUTF32String(OvObject *unicode)
{
    if (!check_unicode(unicode))
        return nullptr;
    return OvUnicodeUCS2_EncodeUTF32(OvUnicode_AS_UNICODE(unicode), OvUnicode_GET_SIZE(unicode),
                                     nullptr, 0);
}

// ---- Latin-1 and ASCII ----------------------------------------------------------------------

OvObject *OvUnicodeUCS2_DecodeLatin1(const char *s, Ov_ssize_t size, const char *)
{
    // A single byte takes the path through OvUnicodeUCS2_FromUnicode, as in the ASCII decoder.
    if (size == 1) {
        Ov_UCS2 u = (unsigned char)s[0];
        return OvUnicodeUCS2_FromUnicode(&u, 1);
    }
    OvObject *v = _OvUnicode_New(size);
    if (v == nullptr || size == 0)
        return v;
    // Latin-1 bytes equal their code points, so there is no error path and the errors argument
    // goes unused. The cast to unsigned char keeps bytes from 0x80 up from turning negative.
    Ov_UCS2 *p = OvUnicode_AS_UNICODE(v);
    for (Ov_ssize_t i = 0; i < size; i++)
        p[i] = (unsigned char)s[i];
    return v;
}

OvObject *OvUnicodeUCS2_DecodeASCII(const char *s, Ov_ssize_t size, const char *errors)
{
    // The shortcut is limited to valid bytes; a single byte of 0x80 or more has to reach the loop,
    // where the error handling is.
    if (size == 1 && (unsigned char)s[0] < 0x80) {
        Ov_UCS2 u = (unsigned char)s[0];
        return OvUnicodeUCS2_FromUnicode(&u, 1);
    }
    OvUnicodeObject *v = (OvUnicodeObject *)_OvUnicode_New(size);
    if (v == nullptr)
        return nullptr;
    if (size == 0)
        return (OvObject *)v;
    Decoding d(s, size, errors, "ascii", v);
    const char *starts = s;
    const char *end = s + size;
    Ov_UCS2 *&p = d.p;
    while (s < end) {
        unsigned char c = (unsigned char)*s;
        if (c < 0x80) {
            *p++ = c;
            s++;
            continue;
        }
        Ov_ssize_t i = s - starts;
        // Reports one byte at a time, so a run of bad bytes makes one error call for each.
        if (!d.error("ordinal not in range(128)", i, i + 1, &s))
            return d.fail();
    }
    return d.finish(s);
}

// The common encoder for limits 256 and 128: units below the limit are stored as they are, others
// go to the error handling in runs. Throughout, the str keeps room for one byte per unit not yet
// read, so the plain store in the loop needs no check.
OvObject *_OvUnicode_EncodeLatin1OrASCII(const Ov_UCS2 *s, Ov_ssize_t size, const char *errors,
                                         int limit)
{
    const char *encoding = limit == 256 ? "latin-1" : "ascii";
    const char *reason = limit == 256 ? "ordinal not in range(256)" : "ordinal not in range(128)";
    OvObject *res = OvString_FromStringAndSize(nullptr, size);
    if (res == nullptr || size == 0)
        return res;
    ErrorState state;
    OvKnownErrorHandler known = OV_ERROR_UNKNOWN;
    char *str = OvString_AS_STRING(res);
    // Follows the allocated length of res, while str marks the end of the part in use.
    Ov_ssize_t ressize = size;
    Ov_ssize_t pos = 0;
    // Makes room for `required` bytes; false with the exception set.
    auto reserve = [&](Ov_ssize_t required) -> bool {
        if (required < 0) {
            OvErr_SetString(OvExc_OverflowError, "encoded result is too long for a Orvane string");
            return false;
        }
        if (required > ressize) {
            // The offset is saved before the resize because str points into the old buffer, and it
            // is turned back into a pointer afterwards.
            Ov_ssize_t written = str - OvString_AS_STRING(res);
            Ov_ssize_t newsize = grown_size(ressize, required);
            if (_OvString_Resize(&res, newsize) < 0)
                return false;
            ressize = newsize;
            str = OvString_AS_STRING(res) + written;
        }
        return true;
    };
    while (pos < size) {
        Ov_UCS2 c = s[pos];
        if (c < limit) {
            *str++ = (char)c;
            pos++;
            continue;
        }
        Ov_ssize_t collstart = pos;
        Ov_ssize_t collend = pos + 1;
        // Collects neighbouring units that cannot be encoded, so a handler gets them as one range.
        while (collend < size && s[collend] >= limit)
            collend++;
        // Resolved at the first error and reused; input without errors never looks at the name.
        if (known == OV_ERROR_UNKNOWN)
            known = _OvUnicode_GetErrorHandler(errors);
        switch (known) {
        case OV_ERROR_STRICT:
            _OvUnicode_RaiseEncodeError(&state.exception, encoding, s, size, collstart, collend,
                                        reason);
            goto fail;
        case OV_ERROR_REPLACE:
            // Writes one '?' per unit, a surrogate pair giving two. No room has to be made, as
            // each unit already has its byte.
            for (; collstart < collend; collstart++)
                *str++ = '?';
            pos = collend;
            break;
        case OV_ERROR_IGNORE:
            pos = collend;
            break;
        case OV_ERROR_XMLCHARREFREPLACE: {
            // First adds up the lengths of the references, so that the str is grown at most once
            // for the run.
            Ov_ssize_t refs = 0;
            for (Ov_ssize_t i = collstart; i < collend; i++) {
                // Steps over pairs in the same way as the writing loop below, so that the measured
                // and written lengths agree.
                Ov_ssize_t n = _OvUnicode_CharRefLength(_OvUnicode_CodePointAt(s, &i, collend));
                if (refs > OV_SSIZE_T_MAX - n) {
                    refs = -1;
                    break;
                }
                refs += n;
            }
            Ov_ssize_t written = str - OvString_AS_STRING(res);
            // Asks for what is written, the references, and a byte for each unit after the run.
            // For a letter and then U+20AC, that is 1 + 7 + 0 = 8 bytes, the 7 being &#8364;.
            if (!reserve(refs < 0 ? -1 : add_sizes(written, refs, size - collend)))
                goto fail;
            for (Ov_ssize_t i = collstart; i < collend; i++)
                str = _OvUnicode_WriteCharRef(str, _OvUnicode_CodePointAt(s, &i, collend));
            pos = collend;
            break;
        }
        default: {
            Ov_ssize_t newpos;
            OvObject *rep = _OvUnicode_HandleEncodeError(errors, &state.handler, encoding, reason,
                                                         s, size, &state.exception, collstart,
                                                         collend, &newpos);
            if (rep == nullptr)
                goto fail;
            Ov_ssize_t replen = OvUnicode_GET_SIZE(rep);
            Ov_ssize_t written = str - OvString_AS_STRING(res);
            // The same sum with newpos in place of collend, since the handler may resume somewhere
            // other than the end of the run.
            if (!reserve(add_sizes(written, replen, size - newpos))) {
                Ov_DECREF(rep);
                goto fail;
            }
            const Ov_UCS2 *r = OvUnicode_AS_UNICODE(rep);
            for (Ov_ssize_t i = 0; i < replen; i++) {
                // The replacement has to be encodable itself; it is not passed to the handler a
                // second time, and the error names the first unit of the run.
                if (r[i] >= limit) {
                    Ov_DECREF(rep);
                    _OvUnicode_RaiseEncodeError(&state.exception, encoding, s, size, collstart,
                                                collstart + 1, reason);
                    goto fail;
                }
                *str++ = (char)r[i];
            }
            Ov_DECREF(rep);
            pos = newpos;
            break;
        }
        }
    }
    {
        // The inner block ends the scope of written before the label: C++ forbids a goto from
        // jumping past an initialised variable into its scope.
        Ov_ssize_t written = str - OvString_AS_STRING(res);
        if (written < ressize && _OvString_Resize(&res, written) < 0)
            return nullptr;
    }
    return res;
fail:
    // Accepts null, for the case that a failed resize left no str behind.
    Ov_XDECREF(res);
    return nullptr;
}

OvObject *OvUnicodeUCS2_EncodeLatin1(const Ov_UCS2 *s, Ov_ssize_t size, const char *errors)
{
    // The limit also selects the encoding name and the reason used in errors.
    return _OvUnicode_EncodeLatin1OrASCII(s, size, errors, 256);
}

OvObject *OvUnicodeUCS2_EncodeASCII(const Ov_UCS2 *s, Ov_ssize_t size, const char *errors)
{
    return _OvUnicode_EncodeLatin1OrASCII(s, size, errors, 128);
}

// Null errors select strict handling, so a unit of 256 or more raises an exception.
OvObject *OvUnicodeUCS2_AsLatin1String(OvObject *unicode)
{
    if (!check_unicode(unicode))
        return nullptr;
    return OvUnicodeUCS2_EncodeLatin1(OvUnicode_AS_UNICODE(unicode), OvUnicode_GET_SIZE(unicode),
                                      nullptr);
}

OvObject *OvUnicodeUCS2_AsASCIIString(OvObject *unicode)
{
    if (!check_unicode(unicode))
        return nullptr;
    return OvUnicodeUCS2_EncodeASCII(OvUnicode_AS_UNICODE(unicode), OvUnicode_GET_SIZE(unicode),
                                     nullptr);
}

// ---- The ANSI code page ---------------------------------------------------------------------

OvObject *OvUnicode_DecodeMBCS(const char *s, Ov_ssize_t size, const char *errors)
{
    return OvUnicode_DecodeMBCSStateful(s, size, errors, nullptr);
}

// Splits input longer than an int can count into chunks that are appended to one unicode. The
// errors argument has no effect: ill-formed bytes become U+FFFD. *consumed is the running total of
// bytes used.
OvObject *OvUnicode_DecodeMBCSStateful(const char *s, Ov_ssize_t size, const char *,
                                       Ov_ssize_t *consumed)
{
    OvUnicodeObject *v = nullptr;
    if (consumed != nullptr)
        *consumed = 0;
    Ov_ssize_t rest = size;
    while (rest > kChunkMax) {
        // Not final, so a sequence cut by the chunk border is left for the next chunk. At most
        // three bytes are held back, so each round advances.
        Ov_ssize_t used = mbcs_decode_chunk(&v, s, kChunkMax, false);
        if (used < 0)
            return fail_with(v);
        if (consumed != nullptr)
            *consumed += used;
        // Moves by the bytes used and not by the chunk size, which brings the held-back bytes to
        // the front of the next chunk.
        s += used;
        rest -= used;
    }
    // Runs even when nothing is left, so empty input gets its empty result. The last chunk is
    // final unless the caller asked for the count, in which case an incomplete tail stays unread.
    Ov_ssize_t used = mbcs_decode_chunk(&v, s, rest, consumed == nullptr);
    if (used < 0)
        return fail_with(v);
    if (consumed != nullptr)
        *consumed += used;
    return (OvObject *)v;
}

// Encodes in chunks of at most kChunkMax units, each appended to the same str; the errors argument
// is ignored, as U+FFFD stands in for what cannot be encoded.
OvObject *OvUnicode_EncodeMBCS(const Ov_UCS2 *s, Ov_ssize_t size, const char *)
{
    OvObject *v = nullptr;
    while (size > kChunkMax) {
        if (mbcs_encode_chunk(&v, s, kChunkMax) < 0) {
            Ov_XDECREF(v);
            return nullptr;
        }
        s += kChunkMax;
        size -= kChunkMax;
    }
    // Also handles size 0, where it creates the empty str to return.
    if (mbcs_encode_chunk(&v, s, size) < 0) {
        Ov_XDECREF(v);
        return nullptr;
    }
    return v;
}

OvObject *OvUnicode_AsMBCSString(OvObject *unicode)
{
    if (!check_unicode(unicode))
        return nullptr;
    return OvUnicode_EncodeMBCS(OvUnicode_AS_UNICODE(unicode), OvUnicode_GET_SIZE(unicode),
                                nullptr);
}

// ---- unicode-escape and raw-unicode-escape ---------------------------------------------------

}  // extern "C"

namespace {

// Writes a backslash, the letter and `digits` lower-case hex digits of x.
inline char *put_hex_escape(char *p, char letter, uint32_t x, int digits)
{
    static const char hexdigits[] = "0123456789abcdef";
    *p++ = '\\';
    *p++ = letter;
    // Starts at the highest digit and goes down by four bits a step. For x = 0xE9 and two digits,
    // the shifts 4 and 0 give 'e' and '9'.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        *p++ = hexdigits[(x >> shift) & 0xF];
    return p;
}

// The code point of a surrogate pair at s[i] within [0, size), or 0 when there is none.
inline uint32_t pair_at(const Ov_UCS2 *s, Ov_ssize_t i, Ov_ssize_t size)
{
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A pair is never below 0x10000, so
    // 0 is free to mean none.
    if (is_high_surrogate(s[i]) && i + 1 < size && is_low_surrogate(s[i + 1]))
        return 0x10000u + (((uint32_t)s[i] - 0xD800u) << 10) + ((uint32_t)s[i + 1] - 0xDC00u);
    return 0;
}

// The value of a hex digit, or -1.
inline int hex_value(unsigned char c)
{
    // The digit table also covers larger bases, so values from 16 up are turned into -1.
    int v = _OvLong_DigitValue[c];
    return v < 16 ? v : -1;
}

// The character-name lookup published by the unicodedata module: the third member of the
// record its capsule points at.
typedef int (*NameLookup)(void *context, const char *name, int namelen, uint32_t *code);
// Its layout has to match the record published by the other module: getcode is found by its place
// after two pointers, which are not used here.
struct NameLookupRecord {
    void *size;
    void *getname;
    NameLookup getcode;
};
// Shared by the whole process and null until load_name_lookup first succeeds; unicode_escape calls
// it only after that.
NameLookup name_lookup = nullptr;

// Fetches the lookup from the unicodedata module's capsule, importing the module without
// waiting for the import lock; once found it is kept for the process. Before the interpreter
// has a module table there is nothing to import from, and the escape is unsupported.
bool load_name_lookup()
{
    if (name_lookup != nullptr)
        return true;
    OvThreadState *tstate = OvThreadState_GET();
    if (tstate == nullptr || tstate->interp->modules == nullptr)
        return false;
    // The nonzero second argument asks for the import that does not wait for the lock.
    auto *record = (NameLookupRecord *)OvCapsule_Import("unicodedata.ucnhash_CAPI", 1);
    if (record == nullptr)
        return false;
    name_lookup = record->getcode;
    // A record with a null function counts as not found, and a later call tries again.
    return name_lookup != nullptr;
}

// The loop of both escape decoders: bytes other than a backslash become the units of the
// same value; at a backslash, `escape(d, s)` decodes what follows and moves s past it,
// false on failure. One unit per byte is enough: every escape is longer than its result.
template <typename Escape>
OvObject *decode_escapes(const char *s, Ov_ssize_t size, const char *errors,
                         const char *encoding, Escape escape)
{
    // The output has one unit per input byte, and both escape functions write into it without
    // checking for room.
    OvUnicodeObject *v = (OvUnicodeObject *)_OvUnicode_New(size);
    if (v == nullptr || size == 0)
        return (OvObject *)v;
    Decoding d(s, size, errors, encoding, v);
    const char *end = s + size;
    while (s < end) {
        if (*s != '\\')
            *d.p++ = (unsigned char)*s++;
        else if (!escape(d, s))
            return d.fail();
    }
    return d.finish(s);
}

// One unicode-escape sequence at the backslash s.
bool unicode_escape(Decoding &d, const char *&s)
{
    // Consumes one escape and stores its result, or builds a reason and range for the error call.
    // A true return means that s has been moved on, either behind the escape or to the handler's
    // resume position.
    const char *end = d.starts + d.size;
    Ov_UCS2 *&p = d.p;
    Ov_ssize_t start = s - d.starts;
    s++;
    // The backslash was the last byte, so there is no letter to read.
    if (s >= end)
        return d.error("\\ at end of string", start, d.size, &s);
    unsigned char ch = (unsigned char)*s++;
    int digits;
    const char *reason;
    switch (ch) {
    // A backslash before a line break joins the lines: neither character reaches the output.
    case '\n': return true;
    case '\\': *p++ = '\\'; return true;
    case '\'': *p++ = '\''; return true;
    case '"': *p++ = '"'; return true;
    case 'b': *p++ = '\b'; return true;
    case 'f': *p++ = '\014'; return true;
    case 't': *p++ = '\t'; return true;
    case 'n': *p++ = '\n'; return true;
    case 'r': *p++ = '\r'; return true;
    case 'v': *p++ = '\013'; return true;
    case 'a': *p++ = '\007'; return true;
    // Takes up to three octal digits and stops at the first other character. For \101, x goes 1,
    // 8, 65, which is 'A'; the largest value, \777, is 511.
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        unsigned x = ch - '0';
        for (int k = 0; k < 2 && s < end && *s >= '0' && *s <= '7'; k++)
            x = x * 8 + (unsigned)(*s++ - '0');
        *p++ = (Ov_UCS2)x;
        return true;
    }
    // The three hex forms differ only in digit count and message, and share the code after the
    // switch.
    case 'x': digits = 2; reason = "truncated \\xXX escape"; break;
    case 'u': digits = 4; reason = "truncated \\uXXXX escape"; break;
    case 'U': digits = 8; reason = "truncated \\UXXXXXXXX escape"; break;
    case 'N': {
        // Without the name table this is raised directly as an exception, bypassing the error
        // handler, because the input itself is not at fault.
        if (!load_name_lookup()) {
            OvErr_SetString(OvExc_UnicodeError,
                            "\\N escapes not supported (can't load unicodedata module)");
            return false;
        }
        // Stays the reason when the opening brace, the closing brace or the name is missing; the
        // branches below replace it when the form is right but the name or its code is not.
        reason = "malformed \\N character escape";
        if (s < end && *s == '{') {
            const char *name = ++s;
            while (s < end && *s != '}')
                s++;
            if (s < end && s > name) {
                uint32_t code;
                Ov_ssize_t namelen = s - name;
                // Steps over the closing brace, so an error about the name covers the whole
                // escape.
                s++;
                // The lookup takes an int length, so a longer name is treated as unknown and is
                // not cut short.
                if (namelen <= INT_MAX && name_lookup(nullptr, name, (int)namelen, &code)) {
                    if (code <= 0x10FFFF) {
                        p = put_code_point(p, code);
                        return true;
                    }
                    reason = "illegal Unicode character";
                } else {
                    reason = "unknown Unicode character name";
                }
            }
        }
        // The range runs from the backslash to where the scan stopped.
        return d.error(reason, start, s - d.starts, &s);
    }
    // An unrecognised escape is kept as written, backslash included.
    default:
        *p++ = '\\';
        *p++ = ch;
        return true;
    }
    // A hex escape of `digits` digits: too few bytes left are all skipped when hex.
    if (end - s < digits) {
        while (s < end && hex_value((unsigned char)*s) >= 0)
            s++;
        return d.error(reason, start, s - d.starts, &s);
    }
    uint32_t x = 0;
    for (int i = 0; i < digits; i++, s++) {
        int h = hex_value((unsigned char)*s);
        if (h < 0)
            return d.error(reason, start, s - d.starts, &s);
        x = (x << 4) | (uint32_t)h;
    }
    // Only the eight-digit form can exceed the limit.
    if (x > 0x10FFFF)
        return d.error("illegal Unicode character", start, s - d.starts, &s);
    // May store two units, for which the ten bytes of a \U escape have left ample room.
    p = put_code_point(p, x);
    return true;
}

// A run of backslashes at s, kept; an odd run before u or U ends in a \u or \U escape.
bool raw_unicode_escape(Decoding &d, const char *&s)
{
    const char *end = d.starts + d.size;
    Ov_UCS2 *&p = d.p;
    Ov_ssize_t start = s - d.starts;
    while (s < end && *s == '\\')
        *p++ = (unsigned char)*s++;
    // An even run means that the last backslash is itself preceded by one and starts no escape:
    // two backslashes before u0041 stay as they are, while one gives 'A'.
    if (((s - d.starts - start) & 1) == 0 || s >= end || (*s != 'u' && *s != 'U'))
        return true;
    // The loop above has already stored the backslash that belongs to the escape, so it is taken
    // back; the others in the run stay.
    p--;
    int digits = *s == 'u' ? 4 : 8;
    s++;
    uint32_t x = 0;
    for (int i = 0; i < digits; i++, s++) {
        // The end of the input counts as a missing digit, which gives truncated and malformed
        // escapes the same error.
        int h = s < end ? hex_value((unsigned char)*s) : -1;
        if (h < 0)
            return d.error("truncated \\uXXXX", start, s - d.starts, &s);
        x = (x << 4) | (uint32_t)h;
    }
    if (x > 0x10FFFF)
        return d.error("\\Uxxxxxxxx out of range", start, s - d.starts, &s);
    p = put_code_point(p, x);
    return true;
}

}  // namespace

extern "C" {

// The errors argument reaches the Decoding object, so a bad escape follows the handler named
// there.
OvObject *OvUnicodeUCS2_DecodeUnicodeEscape(const char *s, Ov_ssize_t size, const char *errors)
{
    return decode_escapes(s, size, errors, "unicodeescape", unicode_escape);
}

OvObject *OvUnicodeUCS2_DecodeRawUnicodeEscape(const char *s, Ov_ssize_t size,
                                               const char *errors)
{
    return decode_escapes(s, size, errors, "rawunicodeescape", raw_unicode_escape);
}

}  // extern "C"

// ---- The escape encoders and unicode-internal ------------------------------------------------

extern "C" {

// Escapes units into printable ASCII. With quotes set it also adds a leading u and surrounding
// quotes, as in the repr of a unicode object; without them quote characters are left alone.
OvObject *_OvUnicode_EscapeString(const Ov_UCS2 *s, Ov_ssize_t size, int quotes)
{
    if (size < 0 || size > (OV_SSIZE_T_MAX - 3) / 6)
        return OvErr_NoMemory();
    OvObject *repr = OvString_FromStringAndSize(nullptr, 6 * size + 3);
    if (repr == nullptr)
        return nullptr;
    char *p = OvString_AS_STRING(repr);
    Ov_UCS2 quote = '\'';
    if (quotes) {
        *p++ = 'u';
        bool single = false, dbl = false;
        // Double quotes are chosen only for text with a single quote and no double quote. With
        // both kinds present the single quote delimits and is escaped inside.
        for (Ov_ssize_t i = 0; i < size; i++) {
            single |= s[i] == '\'';
            dbl |= s[i] == '"';
        }
        if (single && !dbl)
            quote = '"';
        *p++ = (char)quote;
    }
    for (Ov_ssize_t i = 0; i < size; i++) {
        Ov_UCS2 c = s[i];
        uint32_t cp;
        if ((quotes && c == quote) || c == '\\') {
            *p++ = '\\';
            *p++ = (char)c;
        } else if ((cp = pair_at(s, i, size)) != 0) {
            p = put_hex_escape(p, 'U', cp, 8);
            // Skips the low half, on top of the loop's own step.
            i++;
        } else if (c >= 0x100) {
            p = put_hex_escape(p, 'u', c, 4);
        } else if (c == '\t') {
            *p++ = '\\';
            *p++ = 't';
        } else if (c == '\n') {
            *p++ = '\\';
            *p++ = 'n';
        } else if (c == '\r') {
            *p++ = '\\';
            *p++ = 'r';
        } else if (c < 0x20 || c >= 0x7F) {
            // What is left in this range is control characters without a short form, and 0x7F to
            // 0xFF, so two digits are enough.
            p = put_hex_escape(p, 'x', c, 2);
        } else {
            *p++ = (char)c;
        }
    }
    if (quotes)
        *p++ = (char)quote;
    // Gives back the unused part of the worst-case buffer.
    if (_OvString_Resize(&repr, p - OvString_AS_STRING(repr)) < 0)
        return nullptr;
    return repr;
}

OvObject *OvUnicodeUCS2_EncodeUnicodeEscape(const Ov_UCS2 *s, Ov_ssize_t size)
{
    // Without quotes, the output can be read back by the unicode-escape decoder without stripping
    // anything.
    return _OvUnicode_EscapeString(s, size, 0);
}

OvObject *OvUnicodeUCS2_AsUnicodeEscapeString(OvObject *unicode)
{
    if (!check_unicode(unicode))
        return nullptr;
    return _OvUnicode_EscapeString(OvUnicode_AS_UNICODE(unicode), OvUnicode_GET_SIZE(unicode), 0);
}

// Escapes only units from 0x100 up and surrogate pairs; lower units are stored as single bytes, so
// the result may contain bytes above 0x7F.
OvObject *OvUnicodeUCS2_EncodeRawUnicodeEscape(const Ov_UCS2 *s, Ov_ssize_t size)
{
    // The same 6 bytes per unit as in _OvUnicode_EscapeString, but with nothing added for quotes.
    if (size < 0 || size > OV_SSIZE_T_MAX / 6)
        return OvErr_NoMemory();
    OvObject *repr = OvString_FromStringAndSize(nullptr, 6 * size);
    if (repr == nullptr || size == 0)
        return repr;
    char *p = OvString_AS_STRING(repr);
    for (Ov_ssize_t i = 0; i < size; i++) {
        Ov_UCS2 c = s[i];
        uint32_t cp;
        // The assignment inside the condition keeps the joined code point for the escape, where 0
        // means that s[i] starts no pair.
        if ((cp = pair_at(s, i, size)) != 0) {
            p = put_hex_escape(p, 'U', cp, 8);
            i++;
        } else if (c >= 0x100) {
            p = put_hex_escape(p, 'u', c, 4);
        } else {
            *p++ = (char)c;  // backslashes too: they stay as they are
        }
    }
    if (_OvString_Resize(&repr, p - OvString_AS_STRING(repr)) < 0)
        return nullptr;
    return repr;
}

OvObject *OvUnicodeUCS2_AsRawUnicodeEscapeString(OvObject *unicode)
{
    if (!check_unicode(unicode))
        return nullptr;
    return OvUnicodeUCS2_EncodeRawUnicodeEscape(OvUnicode_AS_UNICODE(unicode),
                                                OvUnicode_GET_SIZE(unicode));
}

// Reads the input as 16-bit units stored low byte first and copies them without checking their
// values, so lone surrogates pass through.
OvObject *_OvUnicode_DecodeInternal(const char *s, Ov_ssize_t size, const char *errors)
{
    // An odd last byte gets a unit of its own: 5 bytes give 2 + 1 = 3 units.
    OvUnicodeObject *v = (OvUnicodeObject *)_OvUnicode_New(size / 2 + (size & 1));
    if (v == nullptr || size == 0)
        return (OvObject *)v;
    Decoding d(s, size, errors, "unicode_internal", v);
    const char *end = s + size;
    while (s < end) {
        // One byte is left over. The error call moves s, and continue tests the end again, as the
        // handler may resume at the end or at an earlier position.
        if (end - s < 2) {
            Ov_ssize_t i = s - d.starts;
            if (!d.error("truncated input", i, size, &s))
                return d.fail();
            continue;
        }
        *d.p++ = (Ov_UCS2)((unsigned char)s[0] | (unsigned char)s[1] << 8);
        s += 2;
    }
    return d.finish(s);
}

}  // extern "C"
