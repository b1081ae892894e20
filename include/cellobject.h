/* Cells: the boxes that carry a variable shared between nested scopes. */
#ifndef OV_CELLOBJECT_H
#define OV_CELLOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

typedef struct {
    OvObject_HEAD
    OvObject *cell_contents; /* null when empty */
} OvCellObject;

OvAPI_DATA(OvTypeObject) OvCell_Type;

#define OvCell_Check(op) (Ov_TYPE(op) == &OvCell_Type)

/* New cell holding obj (may be null); tracked at once. */
OvAPI_FUNC(OvObject *) OvCell_New(OvObject *obj);
/* New reference to the contents, or null (nothing pending) when empty. */
OvAPI_FUNC(OvObject *) OvCell_Get(OvObject *cell);
/* Replaces the contents; null empties the cell. 0, or -1 for a non-cell. */
OvAPI_FUNC(int) OvCell_Set(OvObject *cell, OvObject *obj);

#define OvCell_GET(op) (((OvCellObject *)(op))->cell_contents)
#define OvCell_SET(op, v) (((OvCellObject *)(op))->cell_contents = (v))

OV_END_DECLS

#endif /* OV_CELLOBJECT_H */
