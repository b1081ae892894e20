/* Object creation and the cyclic collector's allocation and tracking interface. */
#ifndef OV_OBJIMPL_H
#define OV_OBJIMPL_H

#include "object.h"
#include "ovmem.h"

OV_BEGIN_DECLS

OvAPI_FUNC(OvObject *) OvObject_Init(OvObject *, OvTypeObject *);
OvAPI_FUNC(OvVarObject *) OvObject_InitVar(OvVarObject *, OvTypeObject *, Ov_ssize_t);
OvAPI_FUNC(OvObject *) _OvObject_New(OvTypeObject *);
OvAPI_FUNC(OvVarObject *) _OvObject_NewVar(OvTypeObject *, Ov_ssize_t);

#define OvObject_New(type, typeobj) ((type *)_OvObject_New(typeobj))
#define OvObject_NewVar(type, typeobj, n) ((type *)_OvObject_NewVar((typeobj), (n)))
#define OvObject_Del OvObject_Free

/* Size of a variable-size object of n items, rounded up to the pointer size. The caller
 * checks n against OvObject_VAR_SIZE_MAX first. */
#define _OvObject_VAR_SIZE(typeobj, nitems)                                          \
    (size_t)((((size_t)(typeobj)->tp_basicsize + (size_t)(nitems) * (size_t)(typeobj)->tp_itemsize) + 7) & ~(size_t)7)

/* Collector header, immediately before every collected object. */
typedef struct _ov_gc_head {
    struct _ov_gc_head *gc_next;
    struct _ov_gc_head *gc_prev;
    Ov_ssize_t gc_refs;
} OvGC_Head;

#define _OvGC_REFS_UNTRACKED (-2)
#define _OvGC_REFS_REACHABLE (-3)
#define _OvGC_REFS_TENTATIVELY_UNREACHABLE (-4)

#define _Ov_AS_GC(o) ((OvGC_Head *)(o) - 1)
#define _Ov_FROM_GC(g) ((OvObject *)(((OvGC_Head *)(g)) + 1))

/* Is this object collectable (its type has HAVE_GC and, if set, tp_is_gc says yes)? */
#define OvType_IS_GC(t) OvType_HasFeature((t), Ov_TPFLAGS_HAVE_GC)
#define OvObject_IS_GC(o) \
    (OvType_IS_GC(Ov_TYPE(o)) && (Ov_TYPE(o)->tp_is_gc == NULL || Ov_TYPE(o)->tp_is_gc((OvObject *)(o))))
#define _OvObject_GC_IS_TRACKED(o) (_Ov_AS_GC(o)->gc_refs != _OvGC_REFS_UNTRACKED)

struct gc_generation {
    OvGC_Head head;
    int threshold;
    int count;
};
#define NUM_GENERATIONS 3

OvAPI_FUNC(OvObject *) _OvObject_GC_Malloc(size_t);
OvAPI_FUNC(OvObject *) _OvObject_GC_New(OvTypeObject *);
OvAPI_FUNC(OvVarObject *) _OvObject_GC_NewVar(OvTypeObject *, Ov_ssize_t);
OvAPI_FUNC(OvVarObject *) _OvObject_GC_Resize(OvVarObject *, Ov_ssize_t);
OvAPI_FUNC(void) OvObject_GC_Track(void *);
OvAPI_FUNC(void) OvObject_GC_UnTrack(void *);
OvAPI_FUNC(void) OvObject_GC_Del(void *);

/* A full collection unless one is running (then 0): the number of unreachable objects found.
 * A pending exception is kept aside meanwhile. */
OvAPI_FUNC(Ov_ssize_t) OvGC_Collect(void);

#define OvObject_GC_New(type, typeobj) ((type *)_OvObject_GC_New(typeobj))
#define OvObject_GC_NewVar(type, typeobj, n) ((type *)_OvObject_GC_NewVar((typeobj), (n)))
#define OvObject_GC_Resize(type, op, n) ((type *)_OvObject_GC_Resize((OvVarObject *)(op), (n)))

/* Visiting helper for tp_traverse slots. */
#define Ov_VISIT(op)                                                  \
    do {                                                              \
        if (op) {                                                     \
            int vret = visit((OvObject *)(op), arg);                  \
            if (vret)                                                 \
                return vret;                                          \
        }                                                             \
    } while (0)

OV_END_DECLS

#endif /* OV_OBJIMPL_H */
