// The iterator of xrange objects, which the loop steps in place.
#ifndef OV_INTERNAL_RANGEITER_H
#define OV_INTERNAL_RANGEITER_H

#include "Orvane.h"
#include "internal/fastnum.h"

struct OvRangeIterObject {
    OvObject_HEAD
    Ov_long index;  // items produced so far
    Ov_long start;
    Ov_long step;
    Ov_long len;
};

extern OvTypeObject _OvRangeIter_Type;

// xrange called with the nargs values below top, for 1-3 plain ints, as a for loop opens it: the
// iterator replaces the callable on the stack and the arguments are released (1); 0 with
// nothing changed where the call itself must answer (other arguments, a zero step, too many
// items, no memory).
int _OvRange_CallForIter(OvObject **top, int nargs);

// Frees the iterators kept for reuse (shut-down).
void _OvRange_Fini(void);

// The value of the next item, where index < len: the index moves past it.
__attribute__((always_inline)) inline Ov_long _OvRangeIter_Item(OvRangeIterObject *it)
{
    // In unsigned 32-bit arithmetic, as the range computes its items.
    Ov_long i = it->index++;
    return (Ov_long)((uint32_t)it->start + (uint32_t)i * (uint32_t)it->step);
}

// The next item (a new reference), or null at the end with no exception set.
__attribute__((always_inline)) inline OvObject *_OvRangeIter_Next(OvRangeIterObject *it)
{
    if (it->index < it->len) {
        return _OvInt_FromLongFast(_OvRangeIter_Item(it));
    }
    return nullptr;
}

#endif  // OV_INTERNAL_RANGEITER_H
