/* Floats. */
#ifndef OV_FLOATOBJECT_H
#define OV_FLOATOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_FLOATOBJECT_H */
