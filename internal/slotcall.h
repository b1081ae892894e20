// Direct slot calls used by the container types where they need the generic object
// protocols (iteration, repr, comparison, truth, printing, the repr guard). Each helper does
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

// Forwarders kept for callers written before the generic operations existed.
inline bool is_subtype(OvTypeObject *a, OvTypeObject *b) { return OvType_IsSubtype(a, b) != 0; }
inline Ov_long hash(OvObject *o) { return OvObject_Hash(o); }

// iter(o): the iteration slot; its result must be an iterator.
inline OvObject *get_iter(OvObject *o)
{
    OvTypeObject *t = Ov_TYPE(o);
    if (OvType_HasFeature(t, Ov_TPFLAGS_HAVE_ITER) && t->tp_iter != nullptr) {
        OvObject *it = t->tp_iter(o);
        if (it == nullptr)
            return nullptr;
        OvTypeObject *it_type = Ov_TYPE(it);
        if (!OvType_HasFeature(it_type, Ov_TPFLAGS_HAVE_ITER) || it_type->tp_iternext == nullptr ||
            it_type->tp_iternext == _OvObject_NextNotImplemented) {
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

// The bool for `op` applied to a three-way result c.
inline OvObject *bool_of_cmp(int c, int op)
{
    bool r = false;
    switch (op) {
    case Ov_LT: r = c < 0; break;
    case Ov_LE: r = c <= 0; break;
    case Ov_EQ: r = c == 0; break;
    case Ov_NE: r = c != 0; break;
    case Ov_GT: r = c > 0; break;
    case Ov_GE: r = c >= 0; break;
    }
    return OvBool_FromLong(r);
}

// The bool for `op` applied to two sizes.
inline OvObject *compare_sizes(Ov_ssize_t a, Ov_ssize_t b, int op)
{
    return bool_of_cmp(a < b ? -1 : a > b ? 1 : 0, op);
}

// v op w: the rich comparison slots (a subclass's reflected slot first), then the three-way
// slot of a shared type, then identity for == and != and the addresses for ordering.
inline OvObject *rich_compare(OvObject *v, OvObject *w, int op)
{
    OvTypeObject *tv = Ov_TYPE(v), *tw = Ov_TYPE(w);
    OvObject *res;
    bool rv = OvType_HasFeature(tv, Ov_TPFLAGS_HAVE_RICHCOMPARE) && tv->tp_richcompare != nullptr;
    bool rw = OvType_HasFeature(tw, Ov_TPFLAGS_HAVE_RICHCOMPARE) && tw->tp_richcompare != nullptr;
    bool reflected_first = tv != tw && rw && OvType_IsSubtype(tw, tv);
    if (reflected_first) {
        res = tw->tp_richcompare(w, v, _Ov_SwappedOp[op]);
        if (res != Ov_NotImplemented)
            return res;
        Ov_DECREF(res);
    }
    if (rv) {
        res = tv->tp_richcompare(v, w, op);
        if (res != Ov_NotImplemented)
            return res;
        Ov_DECREF(res);
    }
    if (rw && tv != tw && !reflected_first) {
        res = tw->tp_richcompare(w, v, _Ov_SwappedOp[op]);
        if (res != Ov_NotImplemented)
            return res;
        Ov_DECREF(res);
    }
    if (tv == tw && tv->tp_compare != nullptr) {
        int c = tv->tp_compare(v, w);
        if (c < -1 || (c == -1 && OvErr_Occurred() != nullptr))
            return nullptr;
        return bool_of_cmp(c, op);
    }
    if (op == Ov_EQ || op == Ov_NE)
        return OvBool_FromLong((v == w) == (op == Ov_EQ));
    return bool_of_cmp(v < w ? -1 : v > w ? 1 : 0, op);
}

// Truth of o: True, False and None directly, then the number, mapping and sequence slots.
inline int is_true(OvObject *o)
{
    if (o == Ov_True)
        return 1;
    if (o == Ov_False || o == Ov_None)
        return 0;
    OvTypeObject *t = Ov_TYPE(o);
    Ov_ssize_t r;
    if (t->tp_as_number != nullptr && t->tp_as_number->nb_nonzero != nullptr)
        r = t->tp_as_number->nb_nonzero(o);
    else if (t->tp_as_mapping != nullptr && t->tp_as_mapping->mp_length != nullptr)
        r = t->tp_as_mapping->mp_length(o);
    else if (t->tp_as_sequence != nullptr && t->tp_as_sequence->sq_length != nullptr)
        r = t->tp_as_sequence->sq_length(o);
    else
        return 1;
    return r > 0 ? 1 : (int)r;
}

// 1, 0 or -1: the same object is equal to itself without a call.
inline int rich_compare_bool(OvObject *v, OvObject *w, int op)
{
    if (v == w) {
        if (op == Ov_EQ)
            return 1;
        if (op == Ov_NE)
            return 0;
    }
    OvObject *res = rich_compare(v, w, op);
    if (res == nullptr)
        return -1;
    int ok = OvBool_Check(res) ? res == Ov_True : is_true(res);
    Ov_DECREF(res);
    return ok;
}

// Three-way comparison: -1, 0 or 1; an error is left pending.
inline int compare(OvObject *v, OvObject *w)
{
    if (v == w)
        return 0;
    OvTypeObject *tv = Ov_TYPE(v);
    if (tv == Ov_TYPE(w) && tv->tp_compare != nullptr) {
        int c = tv->tp_compare(v, w);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    int eq = rich_compare_bool(v, w, Ov_EQ);
    if (eq != 0)
        return eq < 0 ? -1 : 0;
    int lt = rich_compare_bool(v, w, Ov_LT);
    return lt != 0 ? -1 : 1;
}

// Writes o (its repr, or its str with Ov_PRINT_RAW) to fp.
inline int print(OvObject *o, FILE *fp, int flags)
{
    OvTypeObject *t = Ov_TYPE(o);
    if (t->tp_print != nullptr)
        return t->tp_print(o, fp, flags);
    OvObject *s = (flags & Ov_PRINT_RAW) && t->tp_str != nullptr ? t->tp_str(o) : repr(o);
    if (s == nullptr)
        return -1;
    int ret = 0;
    if (OvString_Check(s))
        fwrite(OvString_AS_STRING(s), 1, (size_t)Ov_SIZE(s), fp);
    else
        ret = print(s, fp, Ov_PRINT_RAW);
    Ov_DECREF(s);
    return ret;
}

// Does o's type have the index slot?
inline bool has_index(OvObject *o)
{
    OvTypeObject *t = Ov_TYPE(o);
    return t->tp_as_number != nullptr && OvType_HasFeature(t, Ov_TPFLAGS_HAVE_INDEX) &&
           t->tp_as_number->nb_index != nullptr;
}

// The iteration slot of iterators.
inline OvObject *self_iter(OvObject *o)
{
    Ov_INCREF(o);
    return o;
}

// Parses the arguments of a constructor that takes one optional argument, positional or by
// the keyword `kwname` ("|O:fname" with that keyword list). False with TypeError on failure.
inline bool parse_optional_arg(OvObject *args, OvObject *kwds, const char *fname,
                               const char *kwname, OvObject **out)
{
    Ov_ssize_t nargs = Ov_SIZE(args);
    Ov_ssize_t nkw = kwds != nullptr ? OvDict_Size(kwds) : 0;
    if (nkw < 0)
        return false;
    if (nargs + nkw > 1) {
        OvErr_Format(OvExc_TypeError, "%s() takes at most 1 argument (%zd given)", fname,
                     nargs + nkw);
        return false;
    }
    if (nargs == 1) {
        *out = OvTuple_GET_ITEM(args, 0);
        return true;
    }
    if (nkw == 1) {
        OvObject *value = OvDict_GetItemString(kwds, kwname);
        if (value != nullptr) {
            *out = value;
            return true;
        }
        if (OvErr_Occurred() != nullptr)
            return false;
        Ov_ssize_t pos = 0;
        OvObject *key, *v;
        while (OvDict_Next(kwds, &pos, &key, &v)) {
            if (!OvString_Check(key)) {
                OvErr_SetString(OvExc_TypeError, "keywords must be strings");
                return false;
            }
            OvErr_Format(OvExc_TypeError, "'%s' is an invalid keyword argument for this function",
                         OvString_AS_STRING(key));
            return false;
        }
    }
    return true;
}

}  // namespace ovslot

#endif
