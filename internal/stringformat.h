// Text formatting shared between str, unicode and start-up: the format method family of both
// text types and the parser iterator types behind it.
#ifndef OV_INTERNAL_STRINGFORMAT_H
#define OV_INTERNAL_STRINGFORMAT_H

#include "Orvane.h"

// S.format(*args, **kwargs), S._formatter_parser() and S._formatter_field_name_split() of
// str; the keyword dictionary is null when no keywords are given.
OvObject *_OvString_FormatMethod(OvObject *self, OvObject *args, OvObject *kwargs);
OvObject *_OvString_FormatterParser(OvObject *self, OvObject *unused);
OvObject *_OvString_FormatterFieldNameSplit(OvObject *self, OvObject *unused);

// The same for unicode.
OvObject *_OvUnicode_FormatMethod(OvObject *self, OvObject *args, OvObject *kwargs);
OvObject *_OvUnicode_FormatterParser(OvObject *self, OvObject *unused);
OvObject *_OvUnicode_FormatterFieldNameSplit(OvObject *self, OvObject *unused);

// The parser iterators, one pair per text type; readied by the unicode start-up step.
extern OvTypeObject _OvStringFormatterIter_Type;
extern OvTypeObject _OvStringFieldNameIter_Type;
extern OvTypeObject _OvUnicodeFormatterIter_Type;
extern OvTypeObject _OvUnicodeFieldNameIter_Type;

// The doc strings of the two format methods.
extern const char _OvString_FormatDoc[];
extern const char _OvUnicode_FormatDoc[];

#endif
