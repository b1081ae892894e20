// Direct slot calls used by the container types where they need the generic object
// protocols (iteration, hashing, repr, comparison, truth, the repr guard). Each helper does
// what the generic operation does for the built-in types; the generic operations replace
// these helpers once they exist.
#ifndef OV_INTERNAL_SLOTCALL_H
#define OV_INTERNAL_SLOTCALL_H

#include "internal/core.h"

namespace ovslot {

// True when the pending exception is `exc` or a subclass of it.
inline bool pending_matches(OvObject *exc)
{
    OvObject *t = OvErr_Occurred();
    if (t == nullptr)
        return false;
    if (t == exc)
        return true;
    if (!OvType_Check(t))
        return false;
    for (OvTypeObject *tp = (OvTypeObject *)t; tp != nullptr; tp = tp->tp_base) {
        if ((OvObject *)tp == exc)
            return true;
    }
    return false;
}

inline bool is_subtype(OvTypeObject *a, OvTypeObject *b)
{
    for (; a != nullptr; a = a->tp_base) {
        if (a == b)
            return true;
    }
    return false;
}

// iter(o): the iteration slot; its result must be an iterator.
inline OvObject *get_iter(OvObject *o)
{
    OvTypeObject *t = Ov_TYPE(o);
    if (OvType_HasFeature(t, Ov_TPFLAGS_HAVE_ITER) && t->tp_iter != nullptr) {
        OvObject *it = t->tp_iter(o);
        if (it == nullptr)
            return nullptr;
        OvTypeObject *it_type = Ov_TYPE(it);
        if (!OvType_HasFeature(it_type, Ov_TPFLAGS_HAVE_ITER) || it_type->tp_iternext == nullptr) {
            OvErr_Format(OvExc_TypeError, "iter() returned non-iterator of type '%.100s'",
                         it_type->tp_name);
            Ov_DECREF(it);
            return nullptr;
        }
        return it;
    }
    OvErr_Format(OvExc_TypeError, "'%.200s' object is not iterable", t->tp_name);
    return nullptr;
}

// next(it): NULL without an exception at the end (a pending StopIteration is cleared).
inline OvObject *iter_next(OvObject *it)
{
    OvObject *result = Ov_TYPE(it)->tp_iternext(it);
    if (result == nullptr && OvErr_Occurred() != nullptr && pending_matches(OvExc_StopIteration))
        OvErr_Clear();
    return result;
}

// The length of o when it has one, else `defaultvalue`; -1 on error.
inline Ov_ssize_t length_hint(OvObject *o, Ov_ssize_t defaultvalue)
{
    OvTypeObject *t = Ov_TYPE(o);
    Ov_ssize_t n = -1;
    if (t->tp_as_sequence != nullptr && t->tp_as_sequence->sq_length != nullptr)
        n = t->tp_as_sequence->sq_length(o);
    else if (t->tp_as_mapping != nullptr && t->tp_as_mapping->mp_length != nullptr)
        n = t->tp_as_mapping->mp_length(o);
    else
        return defaultvalue;
    if (n >= 0)
        return n;
    if (!pending_matches(OvExc_TypeError) && !pending_matches(OvExc_AttributeError))
        return -1;
    OvErr_Clear();
    return defaultvalue;
}

// hash(o): the hash slot; types that compare without hashing are unhashable; otherwise the
// address hash.
inline Ov_long hash(OvObject *o)
{
    OvTypeObject *t = Ov_TYPE(o);
    if (t->tp_hash != nullptr)
        return t->tp_hash(o);
    if (t->tp_compare != nullptr ||
        (OvType_HasFeature(t, Ov_TPFLAGS_HAVE_RICHCOMPARE) && t->tp_richcompare != nullptr)) {
        OvErr_Format(OvExc_TypeError, "unhashable type: '%.200s'", t->tp_name);
        return -1;
    }
    Ov_long x = (Ov_long)(Ov_ulong)((uintptr_t)o >> 4);
    return x == -1 ? -2 : x;
}

// repr(o): a str, or NULL.
inline OvObject *repr(OvObject *o)
{
    OvTypeObject *t = Ov_TYPE(o);
    if (t->tp_repr == nullptr)
        return OvString_FromFormat("<%s object at %p>", t->tp_name, (void *)o);
    OvObject *res = t->tp_repr(o);
    if (res == nullptr)
        return nullptr;
    if (!OvString_Check(res)) {
        OvErr_Format(OvExc_TypeError, "__repr__ returned non-string (type %.200s)",
                     Ov_TYPE(res)->tp_name);
        Ov_DECREF(res);
        return nullptr;
    }
    return res;
}

// The per-thread list of containers whose repr is being computed.
struct ReprStack {
    OvObject **items;
    Ov_ssize_t size;
    Ov_ssize_t capacity;
};
inline thread_local ReprStack repr_stack;

// 0 when entered, 1 when o is already being shown by this thread, -1 on error.
inline int repr_enter(OvObject *o)
{
    ReprStack &s = repr_stack;
    for (Ov_ssize_t i = s.size; --i >= 0;) {
        if (s.items[i] == o)
            return 1;
    }
    if (s.size == s.capacity) {
        Ov_ssize_t cap = s.capacity ? s.capacity * 2 : 8;
        OvObject **p = (OvObject **)OvMem_Realloc(s.items, (size_t)cap * sizeof(OvObject *));
        if (p == nullptr) {
            OvErr_NoMemory();
            return -1;
        }
        s.items = p;
        s.capacity = cap;
    }
    s.items[s.size++] = o;
    return 0;
}

inline void repr_leave(OvObject *o)
{
    ReprStack &s = repr_stack;
    for (Ov_ssize_t i = s.size; --i >= 0;) {
        if (s.items[i] == o) {
            memmove(s.items + i, s.items + i + 1, (size_t)(s.size - i - 1) * sizeof(OvObject *));
            s.size--;
            if (s.size == 0) {
                OvMem_Free(s.items);
                s.items = nullptr;
                s.capacity = 0;
            }
            return;
        }
    }
}

// sep.join(items): the n strs of `items` joined by `sep`.
inline OvObject *join(const char *sep, OvObject **items, Ov_ssize_t n)
{
    size_t seplen = strlen(sep);
    size_t total = 0;
    for (Ov_ssize_t i = 0; i < n; i++) {
        if (__builtin_add_overflow(total, (size_t)Ov_SIZE(items[i]), &total) ||
            (i > 0 && __builtin_add_overflow(total, seplen, &total)) ||
            total > (size_t)OV_SSIZE_T_MAX) {
            OvErr_SetString(OvExc_OverflowError, "join() result is too long for a Orvane string");
            return nullptr;
        }
    }
    OvObject *res = OvString_FromStringAndSize(nullptr, (Ov_ssize_t)total);
    if (res == nullptr)
        return nullptr;
    char *p = OvString_AS_STRING(res);
    for (Ov_ssize_t i = 0; i < n; i++) {
        if (i > 0) {
            memcpy(p, sep, seplen);
            p += seplen;
        }
        memcpy(p, OvString_AS_STRING(items[i]), (size_t)Ov_SIZE(items[i]));
        p += Ov_SIZE(items[i]);
    }
    return res;
}

}  // namespace ovslot

#endif
