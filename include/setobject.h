/* Sets and frozensets. */
#ifndef OV_SETOBJECT_H
#define OV_SETOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* Number of inline slots: every table of this size is the set's own `smalltable`. */
#define OvSet_MINSIZE 8

/* One slot. `key` null: never used; the set's dummy marker: an element was removed here;
 * otherwise the element (owned). `hash` is the element's 32-bit hash; slot 0's field also
 * remembers where pop() searches next. */
typedef struct {
    Ov_long hash;
    OvObject *key;
} OvSetEntry;

typedef struct _ovsetobject OvSetObject;

/* Finds the slot of a key, or the slot where it would go; null only with an exception set. */
typedef OvSetEntry *(*OvSetLookupFunc)(OvSetObject *so, OvObject *key, Ov_long hash);

struct _ovsetobject {
    OvObject_HEAD
    Ov_ssize_t fill;  /* active + dummy slots */
    Ov_ssize_t used;  /* active slots: len(s) */
    Ov_ssize_t mask;  /* table size - 1; the size is a power of two, at least OvSet_MINSIZE */
    OvSetEntry *table;
    OvSetLookupFunc lookup;
    OvSetEntry smalltable[OvSet_MINSIZE];
    Ov_long hash;       /* a frozenset's cached hash; -1 until computed, always -1 for sets */
    OvObject *weakrefs; /* head of the weak-reference list */
};

OvAPI_DATA(OvTypeObject) OvSet_Type;
OvAPI_DATA(OvTypeObject) OvFrozenSet_Type;

#define OvFrozenSet_CheckExact(ob) (Ov_TYPE(ob) == &OvFrozenSet_Type)
#define OvAnySet_CheckExact(ob) (Ov_TYPE(ob) == &OvSet_Type || Ov_TYPE(ob) == &OvFrozenSet_Type)
/* set or a subclass of set (not frozenset) */
#define OvSet_Check(ob) (Ov_TYPE(ob) == &OvSet_Type || OvType_IsSubtype(Ov_TYPE(ob), &OvSet_Type))
#define OvFrozenSet_Check(ob) \
    (Ov_TYPE(ob) == &OvFrozenSet_Type || OvType_IsSubtype(Ov_TYPE(ob), &OvFrozenSet_Type))
/* set, frozenset or a subclass of either */
#define OvAnySet_Check(ob) (OvSet_Check(ob) || OvFrozenSet_Check(ob))
#define OvSet_GET_SIZE(so) (((OvSetObject *)(so))->used)

OvAPI_FUNC(OvObject *) OvSet_New(OvObject *iterable);
OvAPI_FUNC(OvObject *) OvFrozenSet_New(OvObject *iterable);
OvAPI_FUNC(Ov_ssize_t) OvSet_Size(OvObject *anyset);
OvAPI_FUNC(int) OvSet_Clear(OvObject *set);
OvAPI_FUNC(int) OvSet_Contains(OvObject *anyset, OvObject *key);
OvAPI_FUNC(int) OvSet_Discard(OvObject *set, OvObject *key);
OvAPI_FUNC(int) OvSet_Add(OvObject *set, OvObject *key);
OvAPI_FUNC(int) _OvSet_Next(OvObject *anyset, Ov_ssize_t *pos, OvObject **key);
OvAPI_FUNC(int) _OvSet_NextEntry(OvObject *anyset, Ov_ssize_t *pos, OvObject **key, Ov_long *hash);
OvAPI_FUNC(OvObject *) OvSet_Pop(OvObject *set);
OvAPI_FUNC(int) _OvSet_Update(OvObject *set, OvObject *iterable);
OvAPI_FUNC(void) OvSet_Fini(void);

OV_END_DECLS

#endif /* OV_SETOBJECT_H */
