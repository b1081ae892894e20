/* Booleans. */
#ifndef OV_BOOLOBJECT_H
#define OV_BOOLOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_BOOLOBJECT_H */
