/* The legacy buffer object: a read-only or writable window onto the memory of another
 * object (through its old-style segment slots) or onto raw memory. */
#ifndef OV_BUFFEROBJECT_H
#define OV_BUFFEROBJECT_H

#include "object.h"

OV_BEGIN_DECLS

typedef struct {
    OvObject_HEAD
    OvObject *base;      /* object whose memory is viewed, or null for raw memory */
    void *pointer;       /* the raw memory when base is null */
    Ov_ssize_t size;     /* length of the window; Ov_END_OF_BUFFER: up to the base's end */
    Ov_ssize_t offset;   /* start of the window in the base's memory, >= 0 */
    int32_t read_only;   /* 1 read-only, 0 writable */
    Ov_long hash_cache;  /* -1 while not computed */
} OvBufferObject;

OvAPI_DATA(OvTypeObject) OvBuffer_Type;

#define OvBuffer_Check(op) (Ov_TYPE(op) == &OvBuffer_Type)

/* A window size reaching to the end of the base. */
#define Ov_END_OF_BUFFER (-1)

OvAPI_FUNC(OvObject *) OvBuffer_FromObject(OvObject *base, Ov_ssize_t offset, Ov_ssize_t size);
OvAPI_FUNC(OvObject *) OvBuffer_FromReadWriteObject(OvObject *base, Ov_ssize_t offset, Ov_ssize_t size);
OvAPI_FUNC(OvObject *) OvBuffer_FromMemory(void *ptr, Ov_ssize_t size);
OvAPI_FUNC(OvObject *) OvBuffer_FromReadWriteMemory(void *ptr, Ov_ssize_t size);
OvAPI_FUNC(OvObject *) OvBuffer_New(Ov_ssize_t size);

OV_END_DECLS

#endif /* OV_BUFFEROBJECT_H */
