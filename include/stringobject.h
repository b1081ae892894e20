/* Byte strings (str): creation, interning, hashing, conversions. */
#ifndef OV_STRINGOBJECT_H
#define OV_STRINGOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* One block per string: the header, the cached hash, the interned state, then the bytes and
 * a terminating NUL. The contents never change once the string has been handed out. */
typedef struct {
    OvObject_VAR_HEAD
    Ov_long ob_hash;      /* -1 while not computed */
    int32_t ob_interned;  /* one of the STR_* states below */
    char ob_bytes[1];     /* ob_size bytes, then NUL */
} OvStringObject;

#define STR_NOT_INTERNED 0
#define STR_INTERNED_MORTAL 1
#define STR_INTERNED_IMMORTAL 2

OvAPI_DATA(OvTypeObject) OvBaseString_Type;
OvAPI_DATA(OvTypeObject) OvString_Type;

#define OvString_Check(op) OvType_FastSubclass(Ov_TYPE(op), Ov_TPFLAGS_STRING_SUBCLASS)
#define OvString_CheckExact(op) (Ov_TYPE(op) == &OvString_Type)

/* Unchecked access to a str known to be one. */
#define OvString_AS_STRING(op) (((OvStringObject *)(op))->ob_bytes)
#define OvString_GET_SIZE(op) Ov_SIZE(op)
#define OvString_CHECK_INTERNED(op) (((OvStringObject *)(op))->ob_interned)

/* Creation and inspection. */
OvAPI_FUNC(OvObject *) OvString_FromStringAndSize(const char *, Ov_ssize_t);
OvAPI_FUNC(OvObject *) OvString_FromString(const char *);
OvAPI_FUNC(OvObject *) OvString_FromFormatV(const char *, va_list);
OvAPI_FUNC(OvObject *) OvString_FromFormat(const char *, ...);
OvAPI_FUNC(Ov_ssize_t) OvString_Size(OvObject *);
OvAPI_FUNC(char *) OvString_AsString(OvObject *);
OvAPI_FUNC(int) OvString_AsStringAndSize(OvObject *obj, char **s, Ov_ssize_t *len);
OvAPI_FUNC(int) _OvString_Resize(OvObject **, Ov_ssize_t);

/* Concatenation. */
OvAPI_FUNC(void) OvString_Concat(OvObject **, OvObject *);
OvAPI_FUNC(void) OvString_ConcatAndDel(OvObject **, OvObject *);
OvAPI_FUNC(OvObject *) _OvString_Concat(OvObject *, OvObject *);
OvAPI_FUNC(OvObject *) _OvString_Join(OvObject *sep, OvObject *x);

/* Slots shared with other code. */
OvAPI_FUNC(OvObject *) OvString_Repr(OvObject *, int smartquotes);
OvAPI_FUNC(int) _OvString_Eq(OvObject *, OvObject *);

/* The % operator: format % args, a new str (a new unicode once a unicode argument is met).
 * _OvString_FormatLong renders a long for conversion d, u, o, x or X with the given flags and
 * precision: it answers a str holding the text and points *pbuf and *plen at it. */
OvAPI_FUNC(OvObject *) OvString_Format(OvObject *format, OvObject *args);
OvAPI_FUNC(OvObject *) _OvString_FormatLong(OvObject *val, int flags, int prec, int type, char **pbuf,
                                            int *plen);

/* Interning and shut-down. */
OvAPI_FUNC(void) OvString_InternInPlace(OvObject **);
OvAPI_FUNC(void) OvString_InternImmortal(OvObject **);
OvAPI_FUNC(OvObject *) OvString_InternFromString(const char *);
OvAPI_FUNC(void) OvString_Fini(void);
OvAPI_FUNC(void) _Ov_ReleaseInternedStrings(void);

/* Conversions through the codec registry (encoding null: the default encoding). The Object
 * forms return whatever the codec gives; the String forms a str (a unicode result is encoded
 * with the default encoding). */
OvAPI_FUNC(OvObject *) OvString_AsDecodedObject(OvObject *str, const char *encoding,
                                                const char *errors);
OvAPI_FUNC(OvObject *) OvString_AsEncodedObject(OvObject *str, const char *encoding,
                                                const char *errors);
OvAPI_FUNC(OvObject *) OvString_AsDecodedString(OvObject *str, const char *encoding,
                                                const char *errors);
OvAPI_FUNC(OvObject *) OvString_AsEncodedString(OvObject *str, const char *encoding,
                                                const char *errors);
OvAPI_FUNC(OvObject *) OvString_Decode(const char *s, Ov_ssize_t size, const char *encoding,
                                       const char *errors);
OvAPI_FUNC(OvObject *) OvString_Encode(const char *s, Ov_ssize_t size, const char *encoding,
                                       const char *errors);
/* Argument converter: a str as it is, anything else as unicode encoded with the file-system
 * encoding; 1 with a new reference in *(OvObject **)addr, or 0 with the exception set. */
OvAPI_FUNC(int) OvUnicode_FSConverter(OvObject *arg, void *addr);

/* Backslash escapes of byte-string literals. */
OvAPI_FUNC(OvObject *) OvString_DecodeEscape(const char *, Ov_ssize_t, const char *errors,
                                             Ov_ssize_t unicode, const char *recode_encoding);

OV_END_DECLS

#endif /* OV_STRINGOBJECT_H */
