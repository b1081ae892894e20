// Text formatting shared between str, unicode and start-up: the format method family of both
// text types and the parser iterator types behind it.
#ifndef OV_INTERNAL_STRINGFORMAT_H
#define OV_INTERNAL_STRINGFORMAT_H

#include "Orvane.h"

// The unicode side of text formatting (the unicode `%` formatter, the unicode instance of the
// format engine with its iterator pair, and the str formatter's hand-over to unicode) needs the
// unicode conversions, the default-encoding codecs and the character database; it is built
// once those are part of the library.
#ifndef OV_FORMAT_UNICODE
#define OV_FORMAT_UNICODE 0
#endif

// S.format(*args, **kwargs), S._formatter_parser() and S._formatter_field_name_split() of
// str; the keyword dictionary is null when no keywords are given.
OvObject *_OvString_FormatMethod(OvObject *self, OvObject *args, OvObject *kwargs);
OvObject *_OvString_FormatterParser(OvObject *self, OvObject *unused);
OvObject *_OvString_FormatterFieldNameSplit(OvObject *self, OvObject *unused);

#if OV_FORMAT_UNICODE
// The same for unicode.
OvObject *_OvUnicode_FormatMethod(OvObject *self, OvObject *args, OvObject *kwargs);
OvObject *_OvUnicode_FormatterParser(OvObject *self, OvObject *unused);
OvObject *_OvUnicode_FormatterFieldNameSplit(OvObject *self, OvObject *unused);
#endif

// The parser iterators, one pair per text type; readied by the unicode start-up step.
extern OvTypeObject _OvStringFormatterIter_Type;
extern OvTypeObject _OvStringFieldNameIter_Type;
#if OV_FORMAT_UNICODE
extern OvTypeObject _OvUnicodeFormatterIter_Type;
extern OvTypeObject _OvUnicodeFieldNameIter_Type;
#endif

// The doc strings of the two format methods.
extern const char _OvString_FormatDoc[];
#if OV_FORMAT_UNICODE
extern const char _OvUnicode_FormatDoc[];
#endif

#endif
