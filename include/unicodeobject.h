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

/* The default encoding (initially "ascii"). */
OvAPI_FUNC(const char *) OvUnicodeUCS2_GetDefaultEncoding(void);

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

OV_END_DECLS

#endif /* OV_UNICODEOBJECT_H */
