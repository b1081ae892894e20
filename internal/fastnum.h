// Ints and floats made and released inline on the hot paths: the shared small ints and the
// free lists of the two block allocators (Objects/intobject.cpp, Objects/floatobject.cpp own
// them). Only exact ints and floats pass through here; subclasses keep their own slots.
#ifndef OV_INTERNAL_FASTNUM_H
#define OV_INTERNAL_FASTNUM_H

#include "internal/core.h"

// The shared ints -5..256, each a reference owned by the cache; a slot may be empty before
// start-up and after shut-down.
constexpr int kOvSmallIntNeg = 5;
constexpr int kOvSmallIntPos = 257;
extern OvIntObject *_OvInt_SmallInts[kOvSmallIntNeg + kOvSmallIntPos];
// Free objects of each allocator, chained through ob_type.
extern OvIntObject *_OvInt_FreeList;
extern OvFloatObject *_OvFloat_FreeList;
// A new int or float from a new block of the allocator (the free list is empty); null with
// MemoryError when no block can be had.
OvObject *_OvInt_FromLongFresh(Ov_long v);
OvObject *_OvFloat_FromDoubleFresh(double d);

// Whether v is the value of one of the shared small ints.
__attribute__((always_inline)) static inline bool _OvInt_IsSmall(Ov_long v)
{
    return (Ov_ulong)v + kOvSmallIntNeg < (Ov_ulong)(kOvSmallIntNeg + kOvSmallIntPos);
}

// A new int from the head of the free list (for a value outside the shared small ints).
__attribute__((always_inline)) static inline OvObject *_OvInt_FromLongNew(Ov_long v)
{
    OvIntObject *op = _OvInt_FreeList;
    if (Ov_UNLIKELY(op == nullptr))
        return _OvInt_FromLongFresh(v);
    _OvInt_FreeList = (OvIntObject *)Ov_TYPE(op);
    Ov_TYPE(op) = &OvInt_Type;
    Ov_REFCNT(op) = 1;
    op->ob_ival = v;
    return (OvObject *)op;
}

// The same for code that runs only while the interpreter does: the shared small ints are made at
// start-up before any code runs and their slots are emptied only at shut-down, after the last
// code has run, so a slot is never empty there.
__attribute__((always_inline)) static inline OvObject *_OvInt_FromLongLive(Ov_long v)
{
    if (_OvInt_IsSmall(v)) {
        OvIntObject *small = _OvInt_SmallInts[(Ov_ulong)v + kOvSmallIntNeg];
        Ov_INCREF(small);
        return (OvObject *)small;
    }
    return _OvInt_FromLongNew(v);
}

// OvInt_FromLong without the call: a shared small int or the head of the free list.
__attribute__((always_inline)) static inline OvObject *_OvInt_FromLongFast(Ov_long v)
{
    if (_OvInt_IsSmall(v)) {
        OvIntObject *small = _OvInt_SmallInts[(Ov_ulong)v + kOvSmallIntNeg];
        if (Ov_LIKELY(small != nullptr)) {
            Ov_INCREF(small);
            return (OvObject *)small;
        }
    }
    return _OvInt_FromLongNew(v);
}

// OvFloat_FromDouble without the call.
__attribute__((always_inline)) static inline OvObject *_OvFloat_FromDoubleFast(double d)
{
    OvFloatObject *op = _OvFloat_FreeList;
    if (Ov_UNLIKELY(op == nullptr))
        return _OvFloat_FromDoubleFresh(d);
    _OvFloat_FreeList = (OvFloatObject *)Ov_TYPE(op);
    Ov_TYPE(op) = &OvFloat_Type;
    Ov_REFCNT(op) = 1;
    op->ob_fval = d;
    return (OvObject *)op;
}

// An object whose last reference is gone put back on its free list when it is an exact float or
// int, as its deallocator would put it (true); any other object is left as it is (false).
__attribute__((always_inline)) static inline bool _Ov_FreeExactNumber(OvObject *op)
{
    OvTypeObject *tp = Ov_TYPE(op);
    if (tp == &OvFloat_Type) {
        Ov_TYPE(op) = (OvTypeObject *)_OvFloat_FreeList;
        _OvFloat_FreeList = (OvFloatObject *)op;
        return true;
    }
    if (tp == &OvInt_Type) {
        Ov_TYPE(op) = (OvTypeObject *)_OvInt_FreeList;
        _OvInt_FreeList = (OvIntObject *)op;
        return true;
    }
    return false;
}

// Ov_DECREF that puts an exact int or float whose last reference goes straight back on its
// free list; any other object goes to its type's deallocator as usual.
__attribute__((always_inline)) static inline void _Ov_DecRefNumber(OvObject *op)
{
    if (--op->ob_refcnt != 0)
        return;
    if (!_Ov_FreeExactNumber(op))
        Ov_TYPE(op)->tp_dealloc(op);
}

// Ov_DECREF of an object known to be an exact int, and of one known to be an exact float.
__attribute__((always_inline)) static inline void _Ov_DecRefInt(OvObject *op)
{
    if (--op->ob_refcnt == 0) {
        Ov_TYPE(op) = (OvTypeObject *)_OvInt_FreeList;
        _OvInt_FreeList = (OvIntObject *)op;
    }
}

__attribute__((always_inline)) static inline void _Ov_DecRefFloat(OvObject *op)
{
    if (--op->ob_refcnt == 0) {
        Ov_TYPE(op) = (OvTypeObject *)_OvFloat_FreeList;
        _OvFloat_FreeList = (OvFloatObject *)op;
    }
}

#endif
