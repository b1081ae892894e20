// The character database's tables, for code that looks records up inline in its loops.
#ifndef OV_INTERNAL_UNICODECTYPE_H
#define OV_INTERNAL_UNICODECTYPE_H

#include "Orvane.h"

extern "C" {
// The generated tables (Objects/unicodetype_db.h): records, then one byte per block of 128
// code points naming a block of 128 record numbers.
extern const OvCharTypeRecord _OvUnicode_TypeRecords[];
extern const unsigned char _OvUnicode_TypeIndex1[];
extern const unsigned char _OvUnicode_TypeIndex2[];
extern const size_t _OvUnicode_TypeRecordCount;  // entries of the record table
extern const size_t _OvUnicode_TypeIndex1Size;   // entries of index1
extern const size_t _OvUnicode_TypeBlockCount;   // distinct blocks in index2

// 1 for 0x09-0x0D and 0x1C-0x20, else 0: the white-space test below 128.
extern const unsigned char _Ov_ascii_whitespace[128];

const OvCharTypeRecord *_OvUnicode_LookupCharType(unsigned int ch);
}

// The record of a unit, for inline use.
static inline const OvCharTypeRecord *_OvUnicode_CharType(Ov_UCS2 ch)
{
    unsigned block = _OvUnicode_TypeIndex1[ch >> 7];
    return &_OvUnicode_TypeRecords[_OvUnicode_TypeIndex2[(block << 7) + (ch & 127u)]];
}

// A case field applied to its unit.
static inline Ov_UCS2 _OvUnicode_MapCase(const OvCharTypeRecord *rec, int16_t field, Ov_UCS2 ch)
{
    if (rec->flags & OV_CT_EXTENDED_CASE)
        return (Ov_UCS2)field;
    return (Ov_UCS2)(ch + (uint16_t)field);
}

// Fast white-space test for a unit of any value.
static inline bool _OvUnicode_IsSpace(Ov_UCS2 ch)
{
    return ch < 128 ? _Ov_ascii_whitespace[ch] != 0 : _OvUnicodeUCS2_IsWhitespace(ch) != 0;
}

#endif
