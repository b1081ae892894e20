/* memoryview: another object's memory, seen through a view record without copying. */
#ifndef OV_MEMORYOBJECT_H
#define OV_MEMORYOBJECT_H

#include "abstract.h"

OV_BEGIN_DECLS

typedef struct {
    OvObject_HEAD
    /* The exporter (views made from an object); the contiguous copy, or (exporter, copy),
     * for contiguous views of scattered memory; else null. */
    OvObject *base;
    Ov_buffer view;            /* owns its reference to the exporter */
} OvMemoryViewObject;

OvAPI_DATA(OvTypeObject) OvMemoryView_Type;

#define OvMemoryView_Check(op) (Ov_TYPE(op) == &OvMemoryView_Type)

/* Buffer types of OvMemoryView_GetContiguous: reading, writing in place, or writing into a
 * copy that goes back to the exporter when the view is freed. */
#define OvBUF_READ 0x100
#define OvBUF_WRITE 0x200
#define OvBUF_SHADOW 0x400

/* A view over a filled record; the record's reference to its exporter passes to the view. */
OvAPI_FUNC(OvObject *) OvMemoryView_FromBuffer(Ov_buffer *info);
/* memoryview(obj). */
OvAPI_FUNC(OvObject *) OvMemoryView_FromObject(OvObject *obj);
/* A view of obj's memory contiguous in order 'C', 'F' or 'A', copied when it is not. */
OvAPI_FUNC(OvObject *) OvMemoryView_GetContiguous(OvObject *obj, int buffertype, char order);

OV_END_DECLS

#endif /* OV_MEMORYOBJECT_H */
