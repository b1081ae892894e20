/* Unicode text (unicode): 16-bit code units, the object record, creation, resizing and
 * conversion to and from byte strings. */
#ifndef OV_UNICODEOBJECT_H
#define OV_UNICODEOBJECT_H

#include <stdarg.h>
#include "object.h"

OV_BEGIN_DECLS

/* The record of unicode and of its subclasses. The units live in a separate block of
 * length + 1 units whose last unit is always 0. */
typedef struct {
    OvObject_HEAD
    Ov_ssize_t length;         /* number of units */
    Ov_UCS2 *units;            /* length + 1 units, terminated by 0 */
    Ov_long hash;              /* -1 while not computed */
    OvObject *default_encoded; /* the text encoded with the default encoding, or null */
} OvUnicodeObject;

OvAPI_DATA(OvTypeObject) OvUnicode_Type;

#define OvUnicode_Check(op) OvType_FastSubclass(Ov_TYPE(op), Ov_TPFLAGS_UNICODE_SUBCLASS)
#define OvUnicode_CheckExact(op) (Ov_TYPE(op) == &OvUnicode_Type)

/* Unchecked access to an object known to be unicode. */
#define OvUnicode_GET_SIZE(op) (((OvUnicodeObject *)(op))->length)
#define OvUnicode_GET_DATA_SIZE(op) (((OvUnicodeObject *)(op))->length * (Ov_ssize_t)sizeof(Ov_UCS2))
#define OvUnicode_AS_UNICODE(op) (((OvUnicodeObject *)(op))->units)
#define OvUnicode_AS_DATA(op) ((const char *)((OvUnicodeObject *)(op))->units)

/* Allocation and resizing. */
OvAPI_FUNC(OvObject *) _OvUnicode_New(Ov_ssize_t length);
OvAPI_FUNC(int) _OvUnicode_Resize(OvUnicodeObject **p, Ov_ssize_t length);
OvAPI_FUNC(int) OvUnicodeUCS2_Resize(OvObject **p, Ov_ssize_t length);
OvAPI_FUNC(int) _OvUnicode_ResizeInPlace(OvUnicodeObject *u, Ov_ssize_t length);

/* Creation from units, wide characters and ordinals. */
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_FromUnicode(const Ov_UCS2 *units, Ov_ssize_t length);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_FromWideChar(const Ov_UCS2 *w, Ov_ssize_t size);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_FromOrdinal(int ordinal);

/* Access. */
OvAPI_FUNC(Ov_UCS2 *) OvUnicodeUCS2_AsUnicode(OvObject *unicode);
OvAPI_FUNC(Ov_ssize_t) OvUnicodeUCS2_GetSize(OvObject *unicode);
OvAPI_FUNC(Ov_ssize_t) OvUnicodeUCS2_AsWideChar(OvUnicodeObject *unicode, Ov_UCS2 *w, Ov_ssize_t size);
OvAPI_FUNC(Ov_UCS2) OvUnicodeUCS2_GetMax(void);

/* Creation from bytes and objects, and conversion to byte strings by encoding name (null:
 * the default encoding). */
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_FromStringAndSize(const char *bytes, Ov_ssize_t size);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_FromString(const char *text);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_FromObject(OvObject *obj);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_FromEncodedObject(OvObject *obj, const char *encoding,
                                                       const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_Decode(const char *bytes, Ov_ssize_t size, const char *encoding,
                                            const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_Encode(const Ov_UCS2 *units, Ov_ssize_t length,
                                            const char *encoding, const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_AsEncodedString(OvObject *unicode, const char *encoding,
                                                     const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_AsEncodedObject(OvObject *unicode, const char *encoding,
                                                     const char *errors);
/* The text in the default encoding: borrowed from the object's cache when errors is null (and
 * cached there), a new reference otherwise. */
OvAPI_FUNC(OvObject *) _OvUnicodeUCS2_AsDefaultEncodedString(OvObject *unicode, const char *errors);

/* The default encoding (initially "ascii"; at most 100 characters are kept). */
OvAPI_FUNC(const char *) OvUnicodeUCS2_GetDefaultEncoding(void);
OvAPI_FUNC(int) OvUnicodeUCS2_SetDefaultEncoding(const char *encoding);

/* Unicode from a printf-like format of ASCII text and C arguments. */
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_FromFormatV(const char *format, va_list vargs);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_FromFormat(const char *format, ...);

/* Operations. Operands are coerced to unicode (a str is decoded with the default encoding). */
OvAPI_FUNC(Ov_ssize_t) OvUnicodeUCS2_Count(OvObject *str, OvObject *substr, Ov_ssize_t start,
                                           Ov_ssize_t end);
OvAPI_FUNC(Ov_ssize_t) OvUnicodeUCS2_Find(OvObject *str, OvObject *substr, Ov_ssize_t start,
                                          Ov_ssize_t end, int direction);
OvAPI_FUNC(Ov_ssize_t) OvUnicodeUCS2_Tailmatch(OvObject *str, OvObject *substr, Ov_ssize_t start,
                                               Ov_ssize_t end, int direction);
OvAPI_FUNC(int) OvUnicodeUCS2_Contains(OvObject *container, OvObject *element);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_Concat(OvObject *left, OvObject *right);
/* format % args for a unicode format (any other format is decoded first). */
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_Format(OvObject *format, OvObject *args);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_Replace(OvObject *str, OvObject *substr, OvObject *replstr,
                                             Ov_ssize_t maxcount);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_Split(OvObject *str, OvObject *sep, Ov_ssize_t maxsplit);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_RSplit(OvObject *str, OvObject *sep, Ov_ssize_t maxsplit);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_Partition(OvObject *str, OvObject *sep);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_RPartition(OvObject *str, OvObject *sep);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_Splitlines(OvObject *str, int keepends);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_Join(OvObject *separator, OvObject *seq);
OvAPI_FUNC(int) OvUnicodeUCS2_Compare(OvObject *left, OvObject *right);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_RichCompare(OvObject *left, OvObject *right, int op);

/* Strips the units of sepobj (a unicode) from the left (0), the right (1) or both ends (2). */
OvAPI_FUNC(OvObject *) _OvUnicode_XStrip(OvUnicodeObject *self, int striptype, OvObject *sepobj);

/* The unicode-escape encoder; with quotes set, the repr form u'...'. */
OvAPI_FUNC(OvObject *) _OvUnicode_EscapeString(const Ov_UCS2 *s, Ov_ssize_t size, int quotes);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_EncodeUnicodeEscape(const Ov_UCS2 *s, Ov_ssize_t size);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_AsUnicodeEscapeString(OvObject *unicode);

/* Translation through a mapping of ordinals to ordinals, unicode or None. */
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_TranslateCharmap(const Ov_UCS2 *s, Ov_ssize_t size,
                                                      OvObject *mapping, const char *errors);
OvAPI_FUNC(OvObject *) OvUnicodeUCS2_Translate(OvObject *str, OvObject *mapping, const char *errors);

/* Decimal digits and white space as ASCII for number parsing, into output (length + 1 bytes,
 * NUL-terminated). 0, or -1 with the exception set. */
OvAPI_FUNC(int) OvUnicodeUCS2_EncodeDecimal(Ov_UCS2 *s, Ov_ssize_t length, char *output,
                                            const char *errors);

/* Life cycle. */
OvAPI_FUNC(void) _OvUnicode_Init(void);
OvAPI_FUNC(void) _OvUnicode_Fini(void);
OvAPI_FUNC(int) OvUnicodeUCS2_ClearFreelist(void);

/* The names without the unit width. */
#define OvUnicode_Resize OvUnicodeUCS2_Resize
#define OvUnicode_FromUnicode OvUnicodeUCS2_FromUnicode
#define OvUnicode_FromWideChar OvUnicodeUCS2_FromWideChar
#define OvUnicode_FromOrdinal OvUnicodeUCS2_FromOrdinal
#define OvUnicode_AsUnicode OvUnicodeUCS2_AsUnicode
#define OvUnicode_GetSize OvUnicodeUCS2_GetSize
#define OvUnicode_AsWideChar OvUnicodeUCS2_AsWideChar
#define OvUnicode_GetMax OvUnicodeUCS2_GetMax
#define OvUnicode_GetDefaultEncoding OvUnicodeUCS2_GetDefaultEncoding
#define OvUnicode_ClearFreeList OvUnicodeUCS2_ClearFreelist
#define OvUnicode_FromStringAndSize OvUnicodeUCS2_FromStringAndSize
#define OvUnicode_FromString OvUnicodeUCS2_FromString
#define OvUnicode_FromObject OvUnicodeUCS2_FromObject
#define OvUnicode_FromEncodedObject OvUnicodeUCS2_FromEncodedObject
#define OvUnicode_Decode OvUnicodeUCS2_Decode
#define OvUnicode_Encode OvUnicodeUCS2_Encode
#define OvUnicode_AsEncodedString OvUnicodeUCS2_AsEncodedString
#define OvUnicode_AsEncodedObject OvUnicodeUCS2_AsEncodedObject
#define _OvUnicode_AsDefaultEncodedString _OvUnicodeUCS2_AsDefaultEncodedString
#define OvUnicode_SetDefaultEncoding OvUnicodeUCS2_SetDefaultEncoding
#define OvUnicode_FromFormatV OvUnicodeUCS2_FromFormatV
#define OvUnicode_FromFormat OvUnicodeUCS2_FromFormat
#define OvUnicode_Count OvUnicodeUCS2_Count
#define OvUnicode_Find OvUnicodeUCS2_Find
#define OvUnicode_Tailmatch OvUnicodeUCS2_Tailmatch
#define OvUnicode_Contains OvUnicodeUCS2_Contains
#define OvUnicode_Concat OvUnicodeUCS2_Concat
#define OvUnicode_Replace OvUnicodeUCS2_Replace
#define OvUnicode_Split OvUnicodeUCS2_Split
#define OvUnicode_RSplit OvUnicodeUCS2_RSplit
#define OvUnicode_Partition OvUnicodeUCS2_Partition
#define OvUnicode_RPartition OvUnicodeUCS2_RPartition
#define OvUnicode_Splitlines OvUnicodeUCS2_Splitlines
#define OvUnicode_Join OvUnicodeUCS2_Join
#define OvUnicode_Compare OvUnicodeUCS2_Compare
#define OvUnicode_RichCompare OvUnicodeUCS2_RichCompare
#define OvUnicode_EncodeUnicodeEscape OvUnicodeUCS2_EncodeUnicodeEscape
#define OvUnicode_AsUnicodeEscapeString OvUnicodeUCS2_AsUnicodeEscapeString
#define OvUnicode_TranslateCharmap OvUnicodeUCS2_TranslateCharmap
#define OvUnicode_Translate OvUnicodeUCS2_Translate
#define OvUnicode_EncodeDecimal OvUnicodeUCS2_EncodeDecimal

OV_END_DECLS

#endif /* OV_UNICODEOBJECT_H */
