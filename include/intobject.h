/* Machine integers (int). */
#ifndef OV_INTOBJECT_H
#define OV_INTOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_INTOBJECT_H */
