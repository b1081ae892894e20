/* enumerate and reversed. */
#ifndef OV_ENUMOBJECT_H
#define OV_ENUMOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* Pairs a running count with the items of an iterator. Once `count` reaches OV_SSIZE_T_MAX
 * (or the start lay outside the Ov_ssize_t range) the count continues in `long_count`. */
typedef struct {
    OvObject_HEAD
    Ov_ssize_t count;
    OvObject *iterator;
    OvObject *result;     /* the (count, item) tuple reused while nobody else holds it */
    OvObject *long_count; /* null until the count leaves the Ov_ssize_t range */
} OvEnumObject;

/* Walks a sequence backwards by index; seq is null and index -1 once exhausted. */
typedef struct {
    OvObject_HEAD
    Ov_ssize_t index;
    OvObject *seq;
} OvReversedObject;

OvAPI_DATA(OvTypeObject) OvEnum_Type;
OvAPI_DATA(OvTypeObject) OvReversed_Type;

OV_END_DECLS

#endif /* OV_ENUMOBJECT_H */
