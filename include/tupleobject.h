/* Tuples. */
#ifndef OV_TUPLEOBJECT_H
#define OV_TUPLEOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* A fixed-length sequence; the items are stored inline behind the header. The creator fills
 * them while it holds the only reference; afterwards the tuple never changes. */
typedef struct {
    OvObject_VAR_HEAD
    OvObject *items[1];
} OvTupleObject;

OvAPI_DATA(OvTypeObject) OvTuple_Type;

#define OvTuple_Check(op) OvType_FastSubclass(Ov_TYPE(op), Ov_TPFLAGS_TUPLE_SUBCLASS)
#define OvTuple_CheckExact(op) (Ov_TYPE(op) == &OvTuple_Type)

/* Unchecked access; SET_ITEM neither releases the old item nor takes a reference. */
#define OvTuple_GET_ITEM(op, i) (((OvTupleObject *)(op))->items[i])
#define OvTuple_GET_SIZE(op) Ov_SIZE(op)
#define OvTuple_SET_ITEM(op, i, v) (((OvTupleObject *)(op))->items[i] = (v))

OvAPI_FUNC(OvObject *) OvTuple_New(Ov_ssize_t size);
OvAPI_FUNC(Ov_ssize_t) OvTuple_Size(OvObject *);
OvAPI_FUNC(OvObject *) OvTuple_GetItem(OvObject *, Ov_ssize_t);
OvAPI_FUNC(int) OvTuple_SetItem(OvObject *, Ov_ssize_t, OvObject *);
OvAPI_FUNC(OvObject *) OvTuple_GetSlice(OvObject *, Ov_ssize_t, Ov_ssize_t);
OvAPI_FUNC(OvObject *) OvTuple_Pack(Ov_ssize_t, ...);
OvAPI_FUNC(int) _OvTuple_Resize(OvObject **, Ov_ssize_t);
OvAPI_FUNC(void) _OvTuple_MaybeUntrack(OvObject *);
OvAPI_FUNC(int) OvTuple_ClearFreeList(void);
OvAPI_FUNC(void) OvTuple_Fini(void);

OV_END_DECLS

#endif /* OV_TUPLEOBJECT_H */
