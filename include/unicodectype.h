/* The character database: per-unit properties and case mappings of the Basic Multilingual
 * Plane, as of Unicode 5.2.0. */
#ifndef OV_UNICODECTYPE_H
#define OV_UNICODECTYPE_H

#include "ovport.h"

OV_BEGIN_DECLS

/* One record of the property table. The case fields hold a delta added to the unit modulo
 * 2^16, or, with OV_CT_EXTENDED_CASE, the mapped unit itself. */
typedef struct {
    int16_t upper;
    int16_t lower;
    int16_t title;
    uint8_t decimal; /* meaningful with OV_CT_DECIMAL */
    uint8_t digit;   /* meaningful with OV_CT_DIGIT */
    uint16_t flags;
} OvCharTypeRecord;

#define OV_CT_ALPHA 0x001
#define OV_CT_DECIMAL 0x002
#define OV_CT_DIGIT 0x004
#define OV_CT_LOWER 0x008
#define OV_CT_LINEBREAK 0x010
#define OV_CT_SPACE 0x020
#define OV_CT_TITLE 0x040
#define OV_CT_UPPER 0x080
#define OV_CT_EXTENDED_CASE 0x100
#define OV_CT_NUMERIC 0x200

/* Each query reads the low 16 bits of its argument; the Is forms return 0 or 1. */
OvAPI_FUNC(int) _OvUnicodeUCS2_IsAlpha(unsigned int ch);
OvAPI_FUNC(int) _OvUnicodeUCS2_IsDecimalDigit(unsigned int ch);
OvAPI_FUNC(int) _OvUnicodeUCS2_IsDigit(unsigned int ch);
OvAPI_FUNC(int) _OvUnicodeUCS2_IsLowercase(unsigned int ch);
OvAPI_FUNC(int) _OvUnicodeUCS2_IsTitlecase(unsigned int ch);
OvAPI_FUNC(int) _OvUnicodeUCS2_IsUppercase(unsigned int ch);
OvAPI_FUNC(int) _OvUnicodeUCS2_IsNumeric(unsigned int ch);
OvAPI_FUNC(int) _OvUnicodeUCS2_IsWhitespace(unsigned int ch);
OvAPI_FUNC(int) _OvUnicodeUCS2_IsLinebreak(unsigned int ch);
OvAPI_FUNC(Ov_UCS2) _OvUnicodeUCS2_ToUppercase(unsigned int ch);
OvAPI_FUNC(Ov_UCS2) _OvUnicodeUCS2_ToLowercase(unsigned int ch);
OvAPI_FUNC(Ov_UCS2) _OvUnicodeUCS2_ToTitlecase(unsigned int ch);
/* The value, or -1 (-1.0) when the unit has none. */
OvAPI_FUNC(int) _OvUnicodeUCS2_ToDecimalDigit(unsigned int ch);
OvAPI_FUNC(int) _OvUnicodeUCS2_ToDigit(unsigned int ch);
OvAPI_FUNC(double) _OvUnicodeUCS2_ToNumeric(unsigned int ch);

OV_END_DECLS

#endif /* OV_UNICODECTYPE_H */
