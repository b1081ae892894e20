// Internal operations of tuples and lists that the evaluation loop and other parts of the
// library call directly.
#ifndef OV_INTERNAL_SEQUENCE_H
#define OV_INTERNAL_SEQUENCE_H

#include "internal/core.h"

// tuple[lo:hi] with the bounds clamped; an exact tuple sliced whole is returned itself.
OvObject *_OvTuple_Slice(OvObject *tuple, Ov_ssize_t lo, Ov_ssize_t hi);

// Sets the length, reallocating by the growth rule when needed; 0 or -1 (MemoryError).
// A shrinking resize never fails.
int _OvList_Resize(OvListObject *list, Ov_ssize_t newsize);
int _OvList_InsertItem(OvListObject *list, Ov_ssize_t where, OvObject *item);
int _OvList_AppendItem(OvListObject *list, OvObject *item);
// Always a new list of list[lo:hi], the bounds clamped.
OvObject *_OvList_Slice(OvListObject *list, Ov_ssize_t lo, Ov_ssize_t hi);
// list[lo:hi] = value; a NULL value deletes.
int _OvList_AssignSlice(OvListObject *list, Ov_ssize_t lo, Ov_ssize_t hi, OvObject *value);
int _OvList_Clear(OvListObject *list);
// list.extend(iterable): None or NULL.
OvObject *_OvList_ExtendMethod(OvListObject *list, OvObject *iterable);

// Sorts the list in place (cmp and key may be null or None); None or NULL.
OvObject *_OvList_SortImpl(OvListObject *list, OvObject *cmp, OvObject *key, int reverse);
// The minimum run length of the sort for n items.
Ov_ssize_t _OvList_MinRun(Ov_ssize_t n);

#endif
