/* Dictionaries. */
#ifndef OV_DICTOBJECT_H
#define OV_DICTOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_DICTOBJECT_H */
