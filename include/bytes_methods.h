/* Character classes and case operations shared by the byte-string types. */
#ifndef OV_BYTES_METHODS_H
#define OV_BYTES_METHODS_H

#include "object.h"

OV_BEGIN_DECLS

/* Locale-independent classes of the 256 byte values: only ASCII letters, digits and white
 * space belong to a class; bytes from 0x80 up belong to none and never change case. */
#define OV_CTF_LOWER 0x01u
#define OV_CTF_UPPER 0x02u
#define OV_CTF_ALPHA (OV_CTF_LOWER | OV_CTF_UPPER)
#define OV_CTF_DIGIT 0x04u
#define OV_CTF_ALNUM (OV_CTF_ALPHA | OV_CTF_DIGIT)
#define OV_CTF_SPACE 0x08u  /* 9-13 and 32 */
#define OV_CTF_XDIGIT 0x10u

OvAPI_DATA(const uint32_t) _Ov_ctype_table[256];
OvAPI_DATA(const unsigned char) _Ov_ctype_tolower[256];
OvAPI_DATA(const unsigned char) _Ov_ctype_toupper[256];

#define Ov_ISLOWER(c) (_Ov_ctype_table[Ov_CHARMASK(c)] & OV_CTF_LOWER)
#define Ov_ISUPPER(c) (_Ov_ctype_table[Ov_CHARMASK(c)] & OV_CTF_UPPER)
#define Ov_ISALPHA(c) (_Ov_ctype_table[Ov_CHARMASK(c)] & OV_CTF_ALPHA)
#define Ov_ISDIGIT(c) (_Ov_ctype_table[Ov_CHARMASK(c)] & OV_CTF_DIGIT)
#define Ov_ISXDIGIT(c) (_Ov_ctype_table[Ov_CHARMASK(c)] & OV_CTF_XDIGIT)
#define Ov_ISALNUM(c) (_Ov_ctype_table[Ov_CHARMASK(c)] & OV_CTF_ALNUM)
#define Ov_ISSPACE(c) (_Ov_ctype_table[Ov_CHARMASK(c)] & OV_CTF_SPACE)
#define Ov_TOLOWER(c) (_Ov_ctype_tolower[Ov_CHARMASK(c)])
#define Ov_TOUPPER(c) (_Ov_ctype_toupper[Ov_CHARMASK(c)])

/* Class predicates over len bytes: new references to True or False (False for len 0). */
OvAPI_FUNC(OvObject *) _OvBytes_IsSpace(const char *p, Ov_ssize_t len);
OvAPI_FUNC(OvObject *) _OvBytes_IsAlpha(const char *p, Ov_ssize_t len);
OvAPI_FUNC(OvObject *) _OvBytes_IsAlnum(const char *p, Ov_ssize_t len);
OvAPI_FUNC(OvObject *) _OvBytes_IsDigit(const char *p, Ov_ssize_t len);
OvAPI_FUNC(OvObject *) _OvBytes_IsLower(const char *p, Ov_ssize_t len);
OvAPI_FUNC(OvObject *) _OvBytes_IsUpper(const char *p, Ov_ssize_t len);
OvAPI_FUNC(OvObject *) _OvBytes_IsTitle(const char *p, Ov_ssize_t len);

/* Case conversions: write len bytes of src, converted, to dest (the two do not overlap). */
OvAPI_FUNC(void) _OvBytes_Lower(char *dest, const char *src, Ov_ssize_t len);
OvAPI_FUNC(void) _OvBytes_Upper(char *dest, const char *src, Ov_ssize_t len);
OvAPI_FUNC(void) _OvBytes_Title(char *dest, const char *src, Ov_ssize_t len);
OvAPI_FUNC(void) _OvBytes_Capitalize(char *dest, const char *src, Ov_ssize_t len);
OvAPI_FUNC(void) _OvBytes_SwapCase(char *dest, const char *src, Ov_ssize_t len);

/* Digit grouping for number formatting: lays n_digits digits out leftwards so that they end at
 * buffer + n_buffer, grouped by a C-library grouping string and separated by thousands_sep,
 * zero-padded on the left up to min_width. Returns the length of the grouped text; with a
 * null buffer only computes it. */
OvAPI_FUNC(Ov_ssize_t) _OvString_InsertThousandsGrouping(char *buffer, Ov_ssize_t n_buffer,
                                                         const char *digits, Ov_ssize_t n_digits,
                                                         Ov_ssize_t min_width, const char *grouping,
                                                         const char *thousands_sep);

OV_END_DECLS

#endif /* OV_BYTES_METHODS_H */
