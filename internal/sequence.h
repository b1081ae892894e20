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
// The method list.sort(cmp=None, key=None, reverse=False); args null parses nothing.
OvObject *_OvList_SortMethod(OvObject *list, OvObject *args, OvObject *kwds);
// The minimum run length of the sort for n items.
Ov_ssize_t _OvList_MinRun(Ov_ssize_t n);

// The order of two str values by their bytes, a prefix first: below, at or above 0.
int _OvString_Order(OvObject *a, OvObject *b);
// A new str of a's bytes then b's, `size` of them together (negative: past any size, which is
// the OverflowError); a and b are str.
OvObject *_OvString_Join2(OvObject *a, OvObject *b, Ov_ssize_t size);
// v + w for two exact strs, consuming the reference to v: v itself grown in place when that
// reference is the only one and v is not interned, else a new str (OverflowError past any size).
OvObject *_OvString_Append(OvObject *v, OvObject *w);

// The bool of `op` applied to two lengths: the answer of a sequence comparison once one
// sequence is a prefix of the other.
inline OvObject *_OvSeq_CompareSizes(Ov_ssize_t a, Ov_ssize_t b, int op)
{
    bool r;
    switch (op) {
    case Ov_LT: r = a < b; break;
    case Ov_LE: r = a <= b; break;
    case Ov_EQ: r = a == b; break;
    case Ov_NE: r = a != b; break;
    case Ov_GT: r = a > b; break;
    default: r = a >= b; break;
    }
    return OvBool_FromLong(r);
}

#endif
