/* Signal checks from long-running operations. */
#ifndef OV_OVSIGNAL_H
#define OV_OVSIGNAL_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_OVSIGNAL_H */
