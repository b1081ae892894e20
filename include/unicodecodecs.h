/* The built-in codecs between byte strings and unicode: UTF-8, UTF-16, UTF-32, UTF-7, Latin-1,
 * ASCII, the ANSI code page ("mbcs"), the escape codecs and charmap. Decoders return a new
 * unicode, encoders a new str; null with the exception set on failure. Byte orders: -1
 * little-endian, 1 big-endian, 0 native with byte-order mark handling. A consumed count (may
 * be null) makes a decoder stateful: an incomplete sequence at the end is left unconsumed
 * instead of being an error. */
#ifndef OV_UNICODECODECS_H
#define OV_UNICODECODECS_H

#include "object.h"

OV_BEGIN_DECLS

OvAPI_FUNC(OvObject *) OvUnicodeUCS2_DecodeUTF8(const char *s, Ov_ssize_t size,
                                                const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_DecodeUTF8Stateful(const char *s, Ov_ssize_t size,
                                                        const char *errors,
                                                        Ov_ssize_t *consumed);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_EncodeUTF8(const Ov_UCS2 *s, Ov_ssize_t size,
                                                const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_AsUTF8String(OvObject *unicode);

OvAPI_FUNC(OvObject *) OvUnicodeUCS2_DecodeUTF16(const char *s, Ov_ssize_t size,
                                                 const char *errors, int *byteorder);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_DecodeUTF16Stateful(const char *s, Ov_ssize_t size,
                                                         const char *errors, int *byteorder,
                                                         Ov_ssize_t *consumed);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_EncodeUTF16(const Ov_UCS2 *s, Ov_ssize_t size,
                                                 const char *errors, int byteorder);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_AsUTF16String(OvObject *unicode);

OvAPI_FUNC(OvObject *) OvUnicodeUCS2_DecodeUTF32(const char *s, Ov_ssize_t size,
                                                 const char *errors, int *byteorder);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_DecodeUTF32Stateful(const char *s, Ov_ssize_t size,
                                                         const char *errors, int *byteorder,
                                                         Ov_ssize_t *consumed);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_EncodeUTF32(const Ov_UCS2 *s, Ov_ssize_t size,
                                                 const char *errors, int byteorder);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_AsUTF32String(OvObject *unicode);

OvAPI_FUNC(OvObject *) OvUnicodeUCS2_DecodeLatin1(const char *s, Ov_ssize_t size,
                                                  const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_EncodeLatin1(const Ov_UCS2 *s, Ov_ssize_t size,
                                                  const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_AsLatin1String(OvObject *unicode);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_DecodeASCII(const char *s, Ov_ssize_t size,
                                                 const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_EncodeASCII(const Ov_UCS2 *s, Ov_ssize_t size,
                                                 const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_AsASCIIString(OvObject *unicode);
/* The Latin-1 (limit 256) and ASCII (limit 128) encoder. */
OvAPI_FUNC(OvObject *) _OvUnicode_EncodeLatin1OrASCII(const Ov_UCS2 *s, Ov_ssize_t size,
                                                      const char *errors, int limit);

/* The ANSI code page; errors are ignored: the conversion replaces what it cannot convert. */
OvAPI_FUNC(OvObject *) OvUnicode_DecodeMBCS(const char *s, Ov_ssize_t size, const char *errors);
OvAPI_FUNC(OvObject *) OvUnicode_DecodeMBCSStateful(const char *s, Ov_ssize_t size,
                                                    const char *errors, Ov_ssize_t *consumed);
OvAPI_FUNC(OvObject *) OvUnicode_EncodeMBCS(const Ov_UCS2 *s, Ov_ssize_t size,
                                            const char *errors);
OvAPI_FUNC(OvObject *) OvUnicode_AsMBCSString(OvObject *unicode);

/* Backslash escapes: unicode-escape (the escapes of unicode literals, \N{name} through the
 * unicodedata module) and raw-unicode-escape (only \u and \U after an odd run of
 * backslashes). The encoders report no errors; the raw one writes units below 0x100 as
 * bytes. */
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_DecodeUnicodeEscape(const char *s, Ov_ssize_t size,
                                                         const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_DecodeRawUnicodeEscape(const char *s, Ov_ssize_t size,
                                                            const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_EncodeRawUnicodeEscape(const Ov_UCS2 *s, Ov_ssize_t size);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_AsRawUnicodeEscapeString(OvObject *unicode);
/* unicode-internal: the units as they are held, two bytes each, low byte first. */
OvAPI_FUNC(OvObject *) _OvUnicode_DecodeInternal(const char *s, Ov_ssize_t size,
                                                 const char *errors);

/* The charmap codec: a decoding table (an exact unicode of units by byte value, U+FFFE for
 * undefined, or any mapping from ints) and an encoding table (an EncodingMap from
 * OvUnicode_BuildEncodingMap or any mapping from ints). A null mapping means Latin-1. */
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_DecodeCharmap(const char *s, Ov_ssize_t size,
                                                   OvObject *mapping, const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_EncodeCharmap(const Ov_UCS2 *s, Ov_ssize_t size,
                                                   OvObject *mapping, const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_AsCharmapString(OvObject *unicode, OvObject *mapping);
/* The encoding table of a 256-unit decoding table: an EncodingMap, or a dict when the table
 * does not fit one. */
OvAPI_FUNC(OvObject *) OvUnicode_BuildEncodingMap(OvObject *string);

/* UTF-7. The encoder writes the optional direct characters (set O, white space) in base64
 * when asked; errors is ignored. */
OvAPI_FUNC(OvObject *) OvUnicode_DecodeUTF7(const char *s, Ov_ssize_t size, const char *errors);
OvAPI_FUNC(OvObject *) OvUnicode_DecodeUTF7Stateful(const char *s, Ov_ssize_t size,
                                                    const char *errors, Ov_ssize_t *consumed);
OvAPI_FUNC(OvObject *) OvUnicode_EncodeUTF7(const Ov_UCS2 *s, Ov_ssize_t size, int base64SetO,
                                            int base64WhiteSpace, const char *errors);

/* The names without the unit width. */
#define OvUnicode_DecodeUTF8 OvUnicodeUCS2_DecodeUTF8
#define OvUnicode_DecodeUTF8Stateful OvUnicodeUCS2_DecodeUTF8Stateful
#define OvUnicode_EncodeUTF8 OvUnicodeUCS2_EncodeUTF8
#define OvUnicode_AsUTF8String OvUnicodeUCS2_AsUTF8String
#define OvUnicode_DecodeUTF16 OvUnicodeUCS2_DecodeUTF16
#define OvUnicode_DecodeUTF16Stateful OvUnicodeUCS2_DecodeUTF16Stateful
#define OvUnicode_EncodeUTF16 OvUnicodeUCS2_EncodeUTF16
#define OvUnicode_AsUTF16String OvUnicodeUCS2_AsUTF16String
#define OvUnicode_DecodeUTF32 OvUnicodeUCS2_DecodeUTF32
#define OvUnicode_DecodeUTF32Stateful OvUnicodeUCS2_DecodeUTF32Stateful
#define OvUnicode_EncodeUTF32 OvUnicodeUCS2_EncodeUTF32
#define OvUnicode_AsUTF32String OvUnicodeUCS2_AsUTF32String
#define OvUnicode_DecodeLatin1 OvUnicodeUCS2_DecodeLatin1
#define OvUnicode_EncodeLatin1 OvUnicodeUCS2_EncodeLatin1
#define OvUnicode_AsLatin1String OvUnicodeUCS2_AsLatin1String
#define OvUnicode_DecodeASCII OvUnicodeUCS2_DecodeASCII
#define OvUnicode_EncodeASCII OvUnicodeUCS2_EncodeASCII
#define OvUnicode_AsASCIIString OvUnicodeUCS2_AsASCIIString
#define OvUnicode_DecodeUnicodeEscape OvUnicodeUCS2_DecodeUnicodeEscape
#define OvUnicode_DecodeRawUnicodeEscape OvUnicodeUCS2_DecodeRawUnicodeEscape
#define OvUnicode_EncodeRawUnicodeEscape OvUnicodeUCS2_EncodeRawUnicodeEscape
#define OvUnicode_AsRawUnicodeEscapeString OvUnicodeUCS2_AsRawUnicodeEscapeString
#define OvUnicode_DecodeCharmap OvUnicodeUCS2_DecodeCharmap
#define OvUnicode_EncodeCharmap OvUnicodeUCS2_EncodeCharmap
#define OvUnicode_AsCharmapString OvUnicodeUCS2_AsCharmapString

OV_END_DECLS

#endif /* OV_UNICODECODECS_H */
