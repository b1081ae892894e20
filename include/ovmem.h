/* Memory interface: the small-object allocator (OvObject_*) and thin covers of the C heap
 * (OvMem_*). Memory from one family is released by the same family. */
#ifndef OV_MEM_H
#define OV_MEM_H

#include "ovport.h"

OV_BEGIN_DECLS

OvAPI_FUNC(void *) OvObject_Malloc(size_t n);
OvAPI_FUNC(void *) OvObject_Realloc(void *p, size_t n);
OvAPI_FUNC(void) OvObject_Free(void *p);

OvAPI_FUNC(void *) OvMem_Malloc(size_t n);
OvAPI_FUNC(void *) OvMem_Realloc(void *p, size_t n);
OvAPI_FUNC(void) OvMem_Free(void *p);

/* Typed heap helpers; overflow of n * sizeof(type) gives NULL. */
#define OvMem_New(type, n) \
    (((size_t)(n) > (size_t)OV_SSIZE_T_MAX / sizeof(type)) ? NULL : (type *)OvMem_Malloc((n) * sizeof(type)))
#define OvMem_Resize(p, type, n)                                                   \
    ((p) = ((size_t)(n) > (size_t)OV_SSIZE_T_MAX / sizeof(type))                   \
               ? NULL                                                              \
               : (type *)OvMem_Realloc((p), (n) * sizeof(type)))
#define OvMem_Del OvMem_Free

OV_END_DECLS

#endif /* OV_MEM_H */
