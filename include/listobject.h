/* Lists. */
#ifndef OV_LISTOBJECT_H
#define OV_LISTOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_LISTOBJECT_H */
