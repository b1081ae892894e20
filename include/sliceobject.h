/* Slices and Ellipsis. */
#ifndef OV_SLICEOBJECT_H
#define OV_SLICEOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_SLICEOBJECT_H */
