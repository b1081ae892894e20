/* Byte strings (str): creation, interning, hashing, conversions. */
#ifndef OV_STRINGOBJECT_H
#define OV_STRINGOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_STRINGOBJECT_H */
