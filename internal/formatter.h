// Shared by the __format__ methods of the number types.
#ifndef OV_INTERNAL_FORMATTER_H
#define OV_INTERNAL_FORMATTER_H

#include "Orvane.h"

typedef OvObject *(*OvFormatRenderer)(OvObject *obj, const char *spec, Ov_ssize_t len);

// __format__(spec) of a number: a str spec is rendered as it is, a unicode spec through its
// str() (the result is a str either way); anything else is TypeError "__format__ requires str
// or unicode".
OvObject *_OvFormat_NumberSpec(OvObject *obj, OvObject *args, OvFormatRenderer render);

#endif
