// The character database queries: one table lookup (or a fixed list) per unit.
#include "internal/core.h"
#include "internal/unicodectype.h"

// Answers questions about one 16-bit unit at a time: whether it belongs to a class, what its case
// counterparts are, which digit or number it stands for. The class flags, case mappings and digit
// values come from the unit's record in the included tables, while white space and line breaks
// come from fixed switch lists and the numeric value from a helper. Arguments wider than 16 bits
// are cut to a unit first. No state is written, so calls need no order.
OV_SOURCE_FILE("Objects\\unicodectype");

extern "C" {

#include "unicodetype_db.h"

const size_t _OvUnicode_TypeRecordCount = OV_CHARTYPE_RECORDS;
const size_t _OvUnicode_TypeIndex1Size = OV_CHARTYPE_INDEX1;
const size_t _OvUnicode_TypeBlockCount = OV_CHARTYPE_BLOCKS;

// Indexed by a unit below 128. The ones stand at 9-13 and 28-32, the same ASCII units that the
// switch in _OvUnicodeUCS2_IsWhitespace lists, so a change to one list needs the same change in
// the other.
const unsigned char _Ov_ascii_whitespace[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

const OvCharTypeRecord *_OvUnicode_LookupCharType(unsigned int ch)
{
    return _OvUnicode_CharType((Ov_UCS2)ch);
}

// The cut to 16 bits means that 0x10041 is answered as 0x0041. The masked flag is turned into 0 or
// 1.
static inline int has_flag(unsigned int ch, unsigned flag)
{
    return (_OvUnicode_CharType((Ov_UCS2)ch)->flags & flag) != 0;
}

int _OvUnicodeUCS2_IsAlpha(unsigned int ch) { return has_flag(ch, OV_CT_ALPHA); }
int _OvUnicodeUCS2_IsDecimalDigit(unsigned int ch) { return has_flag(ch, OV_CT_DECIMAL); }
int _OvUnicodeUCS2_IsDigit(unsigned int ch) { return has_flag(ch, OV_CT_DIGIT); }
int _OvUnicodeUCS2_IsLowercase(unsigned int ch) { return has_flag(ch, OV_CT_LOWER); }
int _OvUnicodeUCS2_IsTitlecase(unsigned int ch) { return has_flag(ch, OV_CT_TITLE); }
int _OvUnicodeUCS2_IsUppercase(unsigned int ch) { return has_flag(ch, OV_CT_UPPER); }
int _OvUnicodeUCS2_IsNumeric(unsigned int ch) { return has_flag(ch, OV_CT_NUMERIC); }

int _OvUnicodeUCS2_IsWhitespace(unsigned int ch)
{
    switch ((Ov_UCS2)ch) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x001C: case 0x001D: case 0x001E: case 0x001F: case 0x0020:
    case 0x0085: case 0x00A0: case 0x1680: case 0x180E:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return 1;
    default:
        return 0;
    }
}

// The tab, 0x001F and the plain space are white space but no line break; each unit listed here is
// also in the white-space list.
int _OvUnicodeUCS2_IsLinebreak(unsigned int ch)
{
    switch ((Ov_UCS2)ch) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x001C: case 0x001D: case 0x001E:
    case 0x0085: case 0x2028: case 0x2029:
        return 1;
    default:
        return 0;
    }
}

Ov_UCS2 _OvUnicodeUCS2_ToUppercase(unsigned int ch)
{
    const OvCharTypeRecord *rec = _OvUnicode_CharType((Ov_UCS2)ch);
    return _OvUnicode_MapCase(rec, rec->upper, (Ov_UCS2)ch);
}

Ov_UCS2 _OvUnicodeUCS2_ToLowercase(unsigned int ch)
{
    const OvCharTypeRecord *rec = _OvUnicode_CharType((Ov_UCS2)ch);
    return _OvUnicode_MapCase(rec, rec->lower, (Ov_UCS2)ch);
}

Ov_UCS2 _OvUnicodeUCS2_ToTitlecase(unsigned int ch)
{
    const OvCharTypeRecord *rec = _OvUnicode_CharType((Ov_UCS2)ch);
    return _OvUnicode_MapCase(rec, rec->title, (Ov_UCS2)ch);
}

int _OvUnicodeUCS2_ToDecimalDigit(unsigned int ch)
{
    const OvCharTypeRecord *rec = _OvUnicode_CharType((Ov_UCS2)ch);
    // The flag is tested before the field is read, since 0 is a valid digit; -1 therefore means
    // "no decimal digit".
    return (rec->flags & OV_CT_DECIMAL) ? rec->decimal : -1;
}

int _OvUnicodeUCS2_ToDigit(unsigned int ch)
{
    const OvCharTypeRecord *rec = _OvUnicode_CharType((Ov_UCS2)ch);
    return (rec->flags & OV_CT_DIGIT) ? rec->digit : -1;
}

double _OvUnicodeUCS2_ToNumeric(unsigned int ch) { return numeric_value((Ov_UCS2)ch); }

}  // extern "C"
