/* xrange: a lazily computed arithmetic progression of machine integers. */
#ifndef OV_RANGEOBJECT_H
#define OV_RANGEOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

typedef struct {
    OvObject_HEAD
    Ov_long start;
    Ov_long step; /* never 0 */
    Ov_long len;  /* number of items, 0 <= len <= 2**31 - 1 */
} OvRangeObject;

OvAPI_DATA(OvTypeObject) OvRange_Type;

#define OvRange_Check(op) (Ov_TYPE(op) == &OvRange_Type)

OV_END_DECLS

#endif /* OV_RANGEOBJECT_H */
