/* The string hash secret. */
#ifndef OV_OVHASH_H
#define OV_OVHASH_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_OVHASH_H */
