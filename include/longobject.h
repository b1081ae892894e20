/* Long integers: arbitrary precision with 30-bit digits. */
#ifndef OV_LONGOBJECT_H
#define OV_LONGOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* Digit value of a byte for bases up to 36; 37 for a byte that is no digit. */
OvAPI_DATA(int) _OvLong_DigitValue[256];

OV_END_DECLS

#endif /* OV_LONGOBJECT_H */
