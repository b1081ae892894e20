// The dict's table operations, shared with the set, the dict iterators and the collector.
#ifndef OV_INTERNAL_DICT_H
#define OV_INTERNAL_DICT_H

#include "internal/core.h"

// The two lookups. The str one never fails and switches the dict to the generic one for good
// at the first key that is not exactly a str; the generic one may run comparison code.
OvDictEntry *_OvDict_LookupGeneric(OvDictObject *mp, OvObject *key, Ov_long hash);
OvDictEntry *_OvDict_LookupStr(OvDictObject *mp, OvObject *key, Ov_long hash);

// Insertion consumes one reference to key and to value. _OvDict_Insert looks up first (on
// failure both references are released); _OvDict_InsertAt stores into the slot a lookup
// returned for that key; _OvDict_InsertClean moves a key known to be absent into a table
// without dummies.
int _OvDict_Insert(OvDictObject *mp, OvObject *key, Ov_long hash, OvObject *value);
int _OvDict_InsertAt(OvDictObject *mp, OvObject *key, Ov_long hash, OvDictEntry *ep,
                     OvObject *value);
void _OvDict_InsertClean(OvDictObject *mp, OvObject *key, Ov_long hash, OvObject *value);

// In a table of exact str keys (one whose lookup is the str one): the slot of the key with
// these n bytes, or the empty slot that ends the search (its value null; not necessarily
// where the key would be inserted). *hash receives the text's hash.
OvDictEntry *_OvDict_LookupText(OvDictObject *mp, const char *text, Ov_ssize_t n, Ov_long *hash);

// Rebuilds the table at the smallest power of two above minused (at least OvDict_MINSIZE).
int _OvDict_Resize(OvDictObject *mp, Ov_ssize_t minused);

// Takes its own references to key and value, inserts (through ep when given), then grows the
// table when a key was added and the table is two-thirds full.
int _OvDict_SetItemByHash(OvDictObject *mp, OvObject *key, Ov_long hash, OvDictEntry *ep,
                          OvObject *value);

// Stores a name the dict does not hold (an exact str key; new references to it and value), as
// OvDict_SetItem would: into the first slot its hash probes, then the growth at two thirds.
// Without deleted slots in a table of str keys this needs no lookup; other dicts take the
// store itself. 0, or -1 with the exception.
int _OvDict_SetAbsentStr(OvObject *op, OvObject *key, OvObject *value);

// OvDict_SetItem of an exact dict (the store of its subscript assignment), a present str key
// without a call.
int _OvDict_SetItemExact(OvObject *op, OvObject *key, OvObject *value);

// A new dict holding key: value alone (new references to both; key an exact str of that hash),
// as OvDict_New and OvDict_SetItem make it without the lookup; null with the exception.
OvObject *_OvDict_NewWithItem(OvObject *key, Ov_long hash, OvObject *value);

// Turns an active slot into a dummy; releases the old value, then the old key.
int _OvDict_DeleteAt(OvDictObject *mp, OvDictEntry *ep);

// The key's hash as every dict operation obtains it: an exact str's cached hash, else the
// object's hash; -1 with an exception when it is unhashable.
Ov_long _OvDict_Hash(OvObject *key);

// A new list of the keys, values or (key, value) tuples, in table order.
OvObject *_OvDict_KeysList(OvObject *mp);
OvObject *_OvDict_ValuesList(OvObject *mp);
OvObject *_OvDict_ItemsList(OvObject *mp);

// The constructor's and update()'s argument handling: at most one positional mapping or
// sequence of pairs, then the keyword arguments.
int _OvDict_UpdateCommon(OvObject *self, OvObject *args, OvObject *kwds, const char *name);

// KeyError whose value is the 1-tuple (key,), so that a tuple key is reported whole.
void _OvDict_SetKeyError(OvObject *key);

// The bodies of the dict's methods (self first; the argument conventions of method tables).
namespace ovdict {
OvObject *contains(OvObject *mp, OvObject *key);
OvObject *getitem(OvObject *mp, OvObject *key);
OvObject *sizeof_(OvObject *mp, OvObject *unused);
OvObject *has_key(OvObject *mp, OvObject *key);
OvObject *get(OvObject *mp, OvObject *args);
OvObject *setdefault(OvObject *mp, OvObject *args);
OvObject *pop(OvObject *mp, OvObject *args);
OvObject *popitem(OvObject *mp, OvObject *unused);
OvObject *keys(OvObject *mp, OvObject *unused);
OvObject *items(OvObject *mp, OvObject *unused);
OvObject *values(OvObject *mp, OvObject *unused);
OvObject *update(OvObject *mp, OvObject *args, OvObject *kwds);
OvObject *fromkeys(OvObject *cls, OvObject *args);
OvObject *clear(OvObject *mp, OvObject *unused);
OvObject *copy(OvObject *mp, OvObject *unused);
OvObject *iterkeys(OvObject *mp, OvObject *unused);
OvObject *itervalues(OvObject *mp, OvObject *unused);
OvObject *iteritems(OvObject *mp, OvObject *unused);
OvObject *viewkeys(OvObject *mp, OvObject *unused);
OvObject *viewitems(OvObject *mp, OvObject *unused);
OvObject *viewvalues(OvObject *mp, OvObject *unused);
}  // namespace ovdict

// A new key, value or item iterator (the iterator type says which) over the dict.
OvObject *_OvDictIter_New(OvDictObject *dict, OvTypeObject *itertype);

// A new keys, values or items view of a dict (or subclass instance); TypeError otherwise.
OvObject *_OvDictView_New(OvObject *dict, OvTypeObject *viewtype);

// The deleted-key marker; null until the first OvDict_New.
extern OvObject *_OvDict_Dummy;

#endif
