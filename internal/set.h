// The set's table operations, shared with the dict (fromkeys, the views' operators) and the
// set types.
#ifndef OV_INTERNAL_SET_H
#define OV_INTERNAL_SET_H

#include "internal/core.h"

// The two lookups, as the dict's: the str one switches the set to the generic one for good at
// the first key that is not exactly a str; the generic one may run comparison code.
OvSetEntry *_OvSet_LookupGeneric(OvSetObject *so, OvObject *key, Ov_long hash);
OvSetEntry *_OvSet_LookupStr(OvSetObject *so, OvObject *key, Ov_long hash);

// Consumes one reference to key on success; on -1 the caller still owns it.
int _OvSet_InsertKey(OvSetObject *so, OvObject *key, Ov_long hash);

// Rebuilds the table at the smallest power of two above minused (at least OvSet_MINSIZE).
int _OvSet_Resize(OvSetObject *so, Ov_ssize_t minused);

// Take their own reference to key, insert, then grow when an element was added and the table
// is two-thirds full. AddKey hashes the key first.
int _OvSet_AddEntry(OvSetObject *so, OvObject *key, Ov_long hash);
int _OvSet_AddKey(OvSetObject *so, OvObject *key);

// 1 removed, 0 absent, -1 error. Removal never resizes.
int _OvSet_DiscardEntry(OvSetObject *so, OvObject *key, Ov_long hash);
int _OvSet_DiscardKey(OvSetObject *so, OvObject *key);

// 1 member, 0 not, -1 error.
int _OvSet_ContainsEntry(OvSetObject *so, OvObject *key, Ov_long hash);
int _OvSet_ContainsKey(OvSetObject *so, OvObject *key);

// The next active slot at or after *pos (borrowed); *pos moves past it. 0 at the end.
int _OvSet_NextSlot(OvSetObject *so, Ov_ssize_t *pos, OvSetEntry **entry);

// Adds every element of another set or frozenset, with one resize up front.
int _OvSet_MergeSet(OvSetObject *so, OvObject *other);

// Adds every element of a set, an exact dict (its keys, with their stored hashes) or any
// iterable.
int _OvSet_UpdateFrom(OvSetObject *so, OvObject *iterable);

// Empties the set first, then releases what it held. Always 0.
int _OvSet_ClearInternal(OvSetObject *so);

// Exchanges the tables and counts of two sets (inline tables stay inline).
void _OvSet_SwapContents(OvSetObject *a, OvSetObject *b);

// The constructor of every set and frozenset: an empty object of the type, filled from the
// iterable when one is given.
OvObject *_OvSet_Make(OvTypeObject *type, OvObject *iterable);

// The in-place operations of the mutable set with one operand (any iterable): -1 on error.
int _OvSet_DifferenceUpdate(OvSetObject *so, OvObject *other);
int _OvSet_IntersectionUpdate(OvSetObject *so, OvObject *other);
int _OvSet_SymmetricDifferenceUpdate(OvSetObject *so, OvObject *other);

// The removed-element marker; null until the first _OvSet_Make.
extern OvObject *_OvSet_Dummy;

#endif
