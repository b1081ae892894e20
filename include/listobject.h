/* Lists. */
#ifndef OV_LISTOBJECT_H
#define OV_LISTOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* A mutable sequence: the header owns a separately allocated, over-allocated array of item
 * pointers. 0 <= ob_size <= allocated outside a sort; allocated is -1 while sorting. */
typedef struct {
    OvObject_VAR_HEAD
    OvObject **items;
    Ov_ssize_t allocated;
} OvListObject;

OvAPI_DATA(OvTypeObject) OvList_Type;

#define OvList_Check(op) OvType_FastSubclass(Ov_TYPE(op), Ov_TPFLAGS_LIST_SUBCLASS)
#define OvList_CheckExact(op) (Ov_TYPE(op) == &OvList_Type)

/* Unchecked access; SET_ITEM neither releases the old item nor takes a reference. */
#define OvList_GET_ITEM(op, i) (((OvListObject *)(op))->items[i])
#define OvList_SET_ITEM(op, i, v) (((OvListObject *)(op))->items[i] = (v))
#define OvList_GET_SIZE(op) Ov_SIZE(op)

OvAPI_FUNC(OvObject *) OvList_New(Ov_ssize_t size);
OvAPI_FUNC(Ov_ssize_t) OvList_Size(OvObject *);
OvAPI_FUNC(OvObject *) OvList_GetItem(OvObject *, Ov_ssize_t);
OvAPI_FUNC(int) OvList_SetItem(OvObject *, Ov_ssize_t, OvObject *);
OvAPI_FUNC(int) OvList_Insert(OvObject *, Ov_ssize_t, OvObject *);
OvAPI_FUNC(int) OvList_Append(OvObject *, OvObject *);
OvAPI_FUNC(OvObject *) OvList_GetSlice(OvObject *, Ov_ssize_t, Ov_ssize_t);
OvAPI_FUNC(int) OvList_SetSlice(OvObject *, Ov_ssize_t, Ov_ssize_t, OvObject *);
OvAPI_FUNC(OvObject *) _OvList_Extend(OvListObject *, OvObject *);
OvAPI_FUNC(OvObject *) OvList_AsTuple(OvObject *);
OvAPI_FUNC(int) OvList_Reverse(OvObject *);
OvAPI_FUNC(int) OvList_Sort(OvObject *);
OvAPI_FUNC(void) OvList_Fini(void);

OV_END_DECLS

#endif /* OV_LISTOBJECT_H */
