/* bytearray: the mutable byte sequence. Its bytes live in a block of the C heap that always
 * holds a NUL behind the last byte in use; views handed out through the new-style buffer
 * slots pin that block (the array refuses to change its length while any are outstanding). */
#ifndef OV_BYTEARRAYOBJECT_H
#define OV_BYTEARRAYOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

typedef struct {
    OvObject_VAR_HEAD          /* ob_size: the bytes in use */
    int32_t export_count;      /* views handed out and not yet released */
    Ov_ssize_t alloc_size;     /* bytes in the storage block; 0 without one */
    char *storage;             /* null exactly when alloc_size is 0 */
} OvByteArrayObject;

OvAPI_DATA(OvTypeObject) OvByteArray_Type;
OvAPI_DATA(OvTypeObject) OvByteArrayIter_Type;
/* The data address of every empty array: one NUL byte that nothing writes. */
OvAPI_DATA(char) _OvByteArray_empty_string[];

#define OvByteArray_Check(op) OvObject_TypeCheck(op, &OvByteArray_Type)
#define OvByteArray_CheckExact(op) (Ov_TYPE(op) == &OvByteArray_Type)

/* bytearray(o). */
OvAPI_FUNC(OvObject *) OvByteArray_FromObject(OvObject *o);
/* A new array of n bytes copied from p, or left for the caller to fill when p is null. */
OvAPI_FUNC(OvObject *) OvByteArray_FromStringAndSize(const char *p, Ov_ssize_t n);
/* Length and data address (never null), without a type check. */
OvAPI_FUNC(Ov_ssize_t) OvByteArray_Size(OvObject *self);
OvAPI_FUNC(char *) OvByteArray_AsString(OvObject *self);
/* Sets the length, moving the storage by the growth and shrink rules; 0, or -1 with
 * BufferError (views outstanding) or MemoryError, the array unchanged. */
OvAPI_FUNC(int) OvByteArray_Resize(OvObject *self, Ov_ssize_t n);
/* A new array of the bytes of a followed by those of b (any two exporters). */
OvAPI_FUNC(OvObject *) OvByteArray_Concat(OvObject *a, OvObject *b);
OvAPI_FUNC(int) OvByteArray_Init(void);
OvAPI_FUNC(void) OvByteArray_Fini(void);

OV_END_DECLS

#endif /* OV_BYTEARRAYOBJECT_H */
