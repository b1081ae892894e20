/* Type objects: readying, generic allocation, the subtype test, attribute lookup along the
 * MRO, and the special-method table that ties slots to special-method names. */
#ifndef OV_TYPEOBJECT_H
#define OV_TYPEOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* Completes a type object once: base, bases, dict with its descriptors, MRO, inherited flags
 * and slots, subclass registration. 0 (also when already ready) or -1. */
OvAPI_FUNC(int) OvType_Ready(OvTypeObject *);

/* A zero-filled instance with room for n items plus one spare zeroed item; collected types
 * are tracked. New reference or null (MemoryError). */
OvAPI_FUNC(OvObject *) OvType_GenericAlloc(OvTypeObject *, Ov_ssize_t);
/* type->tp_alloc(type, 0); the arguments are ignored. */
OvAPI_FUNC(OvObject *) OvType_GenericNew(OvTypeObject *, OvObject *, OvObject *);
/* 1 when a is b or derives from it (along the MRO, or the base chain before there is one). */
OvAPI_FUNC(int) OvType_IsSubtype(OvTypeObject *, OvTypeObject *);
/* Invalidates the method-cache version tag of the type and of its live subclasses. */
OvAPI_FUNC(void) OvType_Modified(OvTypeObject *);
/* The attribute `name` along the type's MRO (borrowed) or null; never raises. Repeated
 * lookups of exact str names up to 100 characters are answered by the method cache. */
OvAPI_FUNC(OvObject *) _OvType_Lookup(OvTypeObject *, OvObject *);
/* Empties the method cache and invalidates every type's version tag; returns the last tag
 * handed out. */
OvAPI_FUNC(unsigned int) OvType_ClearCache(void);

/* A special method looked up on the object's type (never in the instance dict) and bound
 * to the object: new reference, or null (no exception when absent). `cache` holds the
 * interned name, made on first use. */
OvAPI_FUNC(OvObject *) _OvObject_LookupSpecial(OvObject *, const char *name, OvObject **cache);

#define OvObject_TypeCheck(ob, tp) \
    (Ov_TYPE(ob) == (tp) || OvType_IsSubtype(Ov_TYPE(ob), (tp)))

/* Wrappers that adapt a native slot to a method call: (self, argument tuple, the slot's
 * function). Entries flagged OvWrapper_FLAG_KEYWORDS take the keyword dict too; their
 * wrapper is stored with the plain signature and called with the keyword form. */
typedef OvObject *(*OvWrapperFunc)(OvObject *self, OvObject *args, void *wrapped);
typedef OvObject *(*OvWrapperFuncKwds)(OvObject *self, OvObject *args, void *wrapped,
                                       OvObject *kwds);
#define OvWrapper_FLAG_KEYWORDS 1

/* One entry of the special-method table (ended by an entry whose name is null).
 *   name         the special method's name
 *   offset       position of the slot inside OvHeapTypeObject: type fields first, then the
 *                async, number, mapping and sequence tables
 *   function     the generic slot function installed in classes that define the method
 *   wrapper      exposes a native slot as a method; null when the name is not exposed
 *   doc          doc string of the slot wrapper
 *   flags        OvWrapper_FLAG_KEYWORDS or 0
 *   name_strobj  the name as an interned str, filled on first use of the table */
typedef struct OvSlotDef {
    const char *name;
    int offset;
    void *function;
    OvWrapperFunc wrapper;
    const char *doc;
    int flags;
    OvObject *name_strobj;
} OvSlotDef;

OV_END_DECLS

#endif /* OV_TYPEOBJECT_H */
