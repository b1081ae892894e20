/* Weak references: the record shared by references and proxies, creation and clearing. */
#ifndef OV_WEAKREFOBJECT_H
#define OV_WEAKREFOBJECT_H

#include "object.h"
#include "typeobject.h"

OV_BEGIN_DECLS

typedef struct _OvWeakReference OvWeakrefObject;

/* The referent's list of weak references runs through wr_prev/wr_next from a head pointer
 * stored in the referent at its type's tp_weaklistoffset. */
struct _OvWeakReference {
    OvObject_HEAD
    OvObject *wr_object;   /* the referent, not owned; None once cleared */
    OvObject *wr_callback; /* owned, may be null */
    Ov_long hash;          /* the referent's hash, -1 until taken */
    OvWeakrefObject *wr_prev;
    OvWeakrefObject *wr_next;
};

OvAPI_DATA(OvTypeObject) _OvWeakref_RefType;
OvAPI_DATA(OvTypeObject) _OvWeakref_ProxyType;
OvAPI_DATA(OvTypeObject) _OvWeakref_CallableProxyType;

#define OvWeakref_CheckRef(op) OvObject_TypeCheck(op, &_OvWeakref_RefType)
#define OvWeakref_CheckRefExact(op) (Ov_TYPE(op) == &_OvWeakref_RefType)
#define OvWeakref_CheckProxy(op) \
    (Ov_TYPE(op) == &_OvWeakref_ProxyType || Ov_TYPE(op) == &_OvWeakref_CallableProxyType)
#define OvWeakref_Check(op) (OvWeakref_CheckRef(op) || OvWeakref_CheckProxy(op))

/* Does the type's instances carry a weak-reference list? */
#define OvType_SUPPORTS_WEAKREFS(t) \
    (OvType_HasFeature(t, Ov_TPFLAGS_HAVE_WEAKREFS) && ((t)->tp_weaklistoffset > 0))
#define OvObject_GET_WEAKREFS_LISTPTR(o) \
    ((OvObject **)(((char *)(o)) + Ov_TYPE(o)->tp_weaklistoffset))

/* The referent, or None when the reference is dead (borrowed). */
#define OvWeakref_GET_OBJECT(ref)                               \
    (Ov_REFCNT(((OvWeakrefObject *)(ref))->wr_object) > 0       \
         ? ((OvWeakrefObject *)(ref))->wr_object                \
         : Ov_None)

/* A weak reference or proxy to ob; without a callback (null or None) the shared one. */
OvAPI_FUNC(OvObject *) OvWeakref_NewRef(OvObject *ob, OvObject *callback);
OvAPI_FUNC(OvObject *) OvWeakref_NewProxy(OvObject *ob, OvObject *callback);
OvAPI_FUNC(OvObject *) OvWeakref_GetObject(OvObject *ref);
OvAPI_FUNC(Ov_ssize_t) _OvWeakref_GetWeakrefCount(OvWeakrefObject *head);
OvAPI_FUNC(void) _OvWeakref_ClearRef(OvWeakrefObject *self);
/* Called by a deallocator (reference count 0) whose object has weak references: every
 * reference dies first, then the callbacks run, newest first; a pending exception is kept. */
OvAPI_FUNC(void) OvObject_ClearWeakRefs(OvObject *object);

OV_END_DECLS

#endif /* OV_WEAKREFOBJECT_H */
