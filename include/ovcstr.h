/* C-string helpers: the bounded formatter, integer readers, case-blind comparison. */
#ifndef OV_OVCSTR_H
#define OV_OVCSTR_H

#include "object.h"

OV_BEGIN_DECLS

OV_END_DECLS

#endif /* OV_OVCSTR_H */
