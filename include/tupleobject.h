/* Tuples. */
#ifndef OV_TUPLEOBJECT_H
#define OV_TUPLEOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_TUPLEOBJECT_H */
