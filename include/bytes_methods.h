/* Character classes and case operations shared by the byte-string types. */
#ifndef OV_BYTES_METHODS_H
#define OV_BYTES_METHODS_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_BYTES_METHODS_H */
