/* Dictionaries. */
#ifndef OV_DICTOBJECT_H
#define OV_DICTOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* One slot of a table. Empty: key and value null. Dummy: key is the deleted-key marker, value
 * null. Active: both set (owned). `hash` is the key's 32-bit hash, sign-extended. */
typedef struct {
    Ov_ssize_t hash;
    OvObject *key;
    OvObject *value;
} OvDictEntry;

/* Number of inline slots: every table of this size is the dict's own `smalltable`. */
#define OvDict_MINSIZE 8

typedef struct _ovdictobject OvDictObject;

/* Finds the slot of a key, or the slot where it would go; null only with an exception set. */
typedef OvDictEntry *(*OvDictLookupFunc)(OvDictObject *mp, OvObject *key, Ov_long hash);

struct _ovdictobject {
    OvObject_HEAD
    Ov_ssize_t fill;  /* active + dummy slots */
    Ov_ssize_t used;  /* active slots: len(d) */
    Ov_ssize_t mask;  /* table size - 1; the size is a power of two, at least OvDict_MINSIZE */
    OvDictEntry *table;
    OvDictLookupFunc lookup;
    OvDictEntry smalltable[OvDict_MINSIZE];
};

OvAPI_DATA(OvTypeObject) OvDict_Type;
OvAPI_DATA(OvTypeObject) OvDictIterKey_Type;
OvAPI_DATA(OvTypeObject) OvDictIterValue_Type;
OvAPI_DATA(OvTypeObject) OvDictIterItem_Type;
OvAPI_DATA(OvTypeObject) OvDictKeys_Type;
OvAPI_DATA(OvTypeObject) OvDictItems_Type;
OvAPI_DATA(OvTypeObject) OvDictValues_Type;

#define OvDict_Check(op) OvType_FastSubclass(Ov_TYPE(op), Ov_TPFLAGS_DICT_SUBCLASS)
#define OvDict_CheckExact(op) (Ov_TYPE(op) == &OvDict_Type)

OvAPI_FUNC(OvObject *) OvDict_New(void);
OvAPI_FUNC(OvObject *) _OvDict_NewPresized(Ov_ssize_t minused);
OvAPI_FUNC(OvObject *) OvDict_GetItem(OvObject *mp, OvObject *key);
OvAPI_FUNC(OvObject *) _OvDict_GetItemWithError(OvObject *mp, OvObject *key);
OvAPI_FUNC(OvObject *) OvDict_GetItemString(OvObject *mp, const char *key);
OvAPI_FUNC(int) OvDict_SetItem(OvObject *mp, OvObject *key, OvObject *value);
OvAPI_FUNC(int) OvDict_SetItemString(OvObject *mp, const char *key, OvObject *value);
OvAPI_FUNC(int) OvDict_DelItem(OvObject *mp, OvObject *key);
OvAPI_FUNC(int) OvDict_DelItemString(OvObject *mp, const char *key);
OvAPI_FUNC(int) _OvDict_DelItemIf(OvObject *mp, OvObject *key, int (*predicate)(OvObject *value));
OvAPI_FUNC(void) OvDict_Clear(OvObject *mp);
OvAPI_FUNC(int) OvDict_Next(OvObject *mp, Ov_ssize_t *pos, OvObject **key, OvObject **value);
OvAPI_FUNC(int) _OvDict_Next(OvObject *mp, Ov_ssize_t *pos, OvObject **key, OvObject **value,
                             Ov_long *hash);
OvAPI_FUNC(Ov_ssize_t) OvDict_Size(OvObject *mp);
OvAPI_FUNC(OvObject *) OvDict_Keys(OvObject *mp);
OvAPI_FUNC(OvObject *) OvDict_Values(OvObject *mp);
OvAPI_FUNC(OvObject *) OvDict_Items(OvObject *mp);
OvAPI_FUNC(int) OvDict_Update(OvObject *a, OvObject *b);
OvAPI_FUNC(int) OvDict_Merge(OvObject *a, OvObject *b, int override);
OvAPI_FUNC(int) OvDict_MergeFromSeq2(OvObject *a, OvObject *seq2, int override);
OvAPI_FUNC(OvObject *) OvDict_Copy(OvObject *mp);
OvAPI_FUNC(int) OvDict_Contains(OvObject *mp, OvObject *key);
OvAPI_FUNC(int) _OvDict_Contains(OvObject *mp, OvObject *key, Ov_long hash);
OvAPI_FUNC(void) _OvDict_MaybeUntrack(OvObject *op);
OvAPI_FUNC(void) OvDict_Fini(void);

OV_END_DECLS

#endif /* OV_DICTOBJECT_H */
