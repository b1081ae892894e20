// Type objects: generic allocation, the subtype test, lookup along the MRO, the C3
// linearisation, readying with inheritance, the special-method table with its slot upkeep,
// the slot wrappers, and the records of `type` and `object`.
#include "internal/core.h"
#include "internal/typeslots.h"

OV_SOURCE_FILE("Objects\\typeobject");

// ---------------------------------------------------------------------------------------------
// Generic allocation, the subtype test, modification.

extern "C" {

OvObject *OvType_GenericAlloc(OvTypeObject *type, Ov_ssize_t nitems)
{
    if (Ov_UNLIKELY(nitems < 0)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    // One spare item, zeroed, so that item tables behind the object (the member records of a
    // class) end with a zero entry.
    const bool gc = OvType_IS_GC(type);
    size_t size;
    if (Ov_UNLIKELY(nitems == OV_SSIZE_T_MAX ||
                    !_OvObject_VarSize(type, nitems + 1, gc ? sizeof(OvGC_Head) : 0, &size)))
        return OvErr_NoMemory();
    OvObject *obj;
    if (gc) {
        size -= sizeof(OvGC_Head);
        obj = _OvObject_GC_Malloc(size);
    } else {
        obj = (OvObject *)OvObject_Malloc(size);
    }
    if (obj == nullptr)
        return OvErr_NoMemory();
    memset(obj, 0, size);
    if (type->tp_flags & Ov_TPFLAGS_HEAPTYPE)
        Ov_INCREF(type);
    if (type->tp_itemsize == 0)
        OvObject_Init(obj, type);
    else
        OvObject_InitVar((OvVarObject *)obj, type, nitems);
    if (gc)
        OvObject_GC_Track(obj);
    return obj;
}

OvObject *OvType_GenericNew(OvTypeObject *type, OvObject *, OvObject *)
{
    return type->tp_alloc(type, 0);
}

int OvType_IsSubtype(OvTypeObject *a, OvTypeObject *b)
{
    if (Ov_LIKELY(a->tp_flags & Ov_TPFLAGS_HAVE_CLASS)) {
        OvObject *mro = a->tp_mro;
        if (Ov_LIKELY(mro != nullptr)) {
            OvObject **items = ((OvTupleObject *)mro)->items;
            const Ov_ssize_t n = Ov_SIZE(mro);
            for (Ov_ssize_t i = 0; i < n; i++) {
                if (items[i] == (OvObject *)b)
                    return 1;
            }
            return 0;
        }
        // Not readied yet: follow the base chain, whose end is `object`.
        do {
            if (a == b)
                return 1;
            a = a->tp_base;
        } while (a != nullptr);
        return b == &OvBaseObject_Type;
    }
    return a == b || b == &OvBaseObject_Type;
}

void OvType_Modified(OvTypeObject *type)
{
    // The tags of all subclasses are valid only while this one is, so an invalid tag ends the
    // walk.
    if (!(type->tp_flags & Ov_TPFLAGS_VALID_VERSION_TAG))
        return;
    OvObject *raw = type->tp_subclasses;
    if (raw != nullptr) {
        for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(raw); i++) {
            OvObject *sub = OvWeakref_GET_OBJECT(OvList_GET_ITEM(raw, i));
            if (sub != Ov_None)
                OvType_Modified((OvTypeObject *)sub);
        }
    }
    type->tp_flags &= ~Ov_TPFLAGS_VALID_VERSION_TAG;
}

// ---------------------------------------------------------------------------------------------
// Lookup along the MRO.

OvObject *_OvType_Lookup(OvTypeObject *type, OvObject *name)
{
    OvObject *mro = type->tp_mro;
    if (Ov_UNLIKELY(mro == nullptr)) {
        if (!(type->tp_flags & Ov_TPFLAGS_READYING)) {
            if (OvType_Ready(type) < 0) {
                OvErr_Clear();
                return nullptr;
            }
        }
        mro = type->tp_mro;
        if (mro == nullptr)
            return nullptr;
    }
    const Ov_ssize_t n = OvTuple_GET_SIZE(mro);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *base = OvTuple_GET_ITEM(mro, i);
        // Only type objects are in an MRO so far; classic classes join it with their own
        // class dict.
        if (!OvType_Check(base))
            continue;
        OvObject *dict = ((OvTypeObject *)base)->tp_dict;
        if (dict == nullptr)
            continue;
        OvObject *res = OvDict_GetItem(dict, name);
        if (res != nullptr)
            return res;
    }
    return nullptr;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// The C3 linearisation.

namespace {

// The text after the last dot of a static type's name; a class's own name.
const char *type_short_name(OvTypeObject *type)
{
    if (type->tp_flags & Ov_TPFLAGS_HEAPTYPE) {
        OvObject *name = ((OvHeapTypeObject *)type)->ht_name;
        if (name != nullptr && OvString_Check(name))
            return OvString_AS_STRING(name);
    }
    const char *dot = strrchr(type->tp_name, '.');
    return dot != nullptr ? dot + 1 : type->tp_name;
}

// The name a base shows in the MRO messages.
const char *class_name(OvObject *o)
{
    if (OvType_Check(o))
        return type_short_name((OvTypeObject *)o);
    return "?";
}

// Bounded text buffer for the merge's message.
struct MsgBuf {
    char text[1000];
    size_t len = 0;
    bool full() const { return len + 1 >= sizeof(text); }
    void add(const char *s)
    {
        while (*s != '\0' && !full())
            text[len++] = *s++;
        text[len] = '\0';
    }
};

int check_duplicates(OvObject *bases)
{
    const Ov_ssize_t n = OvTuple_GET_SIZE(bases);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *o = OvTuple_GET_ITEM(bases, i);
        for (Ov_ssize_t j = i + 1; j < n; j++) {
            if (OvTuple_GET_ITEM(bases, j) == o) {
                OvErr_Format(OvExc_TypeError, "duplicate base class %s", class_name(o));
                return -1;
            }
        }
    }
    return 0;
}

// Does o occur in list after position whence?
bool tail_contains(OvObject *list, Ov_ssize_t whence, OvObject *o)
{
    const Ov_ssize_t size = OvList_GET_SIZE(list);
    for (Ov_ssize_t j = whence + 1; j < size; j++) {
        if (OvList_GET_ITEM(list, j) == o)
            return true;
    }
    return false;
}

// The heads of the lists not yet consumed, named in the error.
void set_mro_error(OvObject *to_merge, const int32_t *remain)
{
    OvObject *set = OvDict_New();
    if (set == nullptr)
        return;
    const Ov_ssize_t n = OvList_GET_SIZE(to_merge);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *l = OvList_GET_ITEM(to_merge, i);
        if (remain[i] < OvList_GET_SIZE(l)) {
            if (OvDict_SetItem(set, OvList_GET_ITEM(l, remain[i]), Ov_None) < 0) {
                Ov_DECREF(set);
                return;
            }
        }
    }
    MsgBuf buf;
    buf.add("Cannot create a consistent method resolution\norder (MRO) for bases");
    Ov_ssize_t left = OvDict_Size(set);
    Ov_ssize_t pos = 0;
    OvObject *k, *v;
    while (OvDict_Next(set, &pos, &k, &v) && !buf.full()) {
        buf.add(" ");
        buf.add(class_name(k));
        if (--left > 0)
            buf.add(",");
    }
    OvErr_SetString(OvExc_TypeError, buf.text);
    Ov_DECREF(set);
}

int pmerge(OvObject *acc, OvObject *to_merge)
{
    const Ov_ssize_t to_merge_size = OvList_GET_SIZE(to_merge);
    size_t bytes;
    if (__builtin_mul_overflow((size_t)to_merge_size, sizeof(int32_t), &bytes)) {
        OvErr_NoMemory();
        return -1;
    }
    // remain[i]: the index of the next element of list i to consume.
    int32_t *remain = (int32_t *)OvMem_Malloc(bytes ? bytes : 1);
    if (remain == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    memset(remain, 0, bytes);
    int result = -1;
    for (;;) {
        Ov_ssize_t empty_cnt = 0;
        bool advanced = false;
        for (Ov_ssize_t i = 0; i < to_merge_size; i++) {
            OvObject *cur_list = OvList_GET_ITEM(to_merge, i);
            if (remain[i] >= OvList_GET_SIZE(cur_list)) {
                empty_cnt++;
                continue;
            }
            // A candidate is acceptable when it is in no list's tail.
            OvObject *candidate = OvList_GET_ITEM(cur_list, remain[i]);
            bool in_tail = false;
            for (Ov_ssize_t j = 0; j < to_merge_size && !in_tail; j++)
                in_tail = tail_contains(OvList_GET_ITEM(to_merge, j), remain[j], candidate);
            if (in_tail)
                continue;
            if (OvList_Append(acc, candidate) < 0)
                goto done;
            for (Ov_ssize_t j = 0; j < to_merge_size; j++) {
                OvObject *j_lst = OvList_GET_ITEM(to_merge, j);
                if (remain[j] < OvList_GET_SIZE(j_lst) && OvList_GET_ITEM(j_lst, remain[j]) == candidate)
                    remain[j]++;
            }
            advanced = true;
            break;
        }
        if (advanced)
            continue;
        if (empty_cnt == to_merge_size)
            result = 0;
        else
            set_mro_error(to_merge, remain);
        break;
    }
done:
    OvMem_Free(remain);
    return result;
}

// A base's part of the merge: a list copy of its MRO.
OvObject *base_linearization(OvObject *base)
{
    if (!OvType_Check(base)) {
        // Only type objects can be bases so far.
        OvErr_SetString(OvExc_TypeError, "bases must be types");
        return nullptr;
    }
    OvTypeObject *b = (OvTypeObject *)base;
    if (b->tp_mro == nullptr && OvType_Ready(b) < 0)
        return nullptr;
    return OvSequence_List(b->tp_mro);
}

// Clears the method-cache flags of a type whose MRO (or bases) hold anything but supertypes
// that take part in the cache.
void type_mro_modified(OvTypeObject *type, OvObject *bases)
{
    if (!(type->tp_flags & Ov_TPFLAGS_HAVE_VERSION_TAG) || bases == nullptr)
        return;
    const Ov_ssize_t n = OvTuple_GET_SIZE(bases);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *b = OvTuple_GET_ITEM(bases, i);
        if (!OvType_Check(b) || !(((OvTypeObject *)b)->tp_flags & Ov_TPFLAGS_HAVE_VERSION_TAG) ||
            !OvType_IsSubtype(type, (OvTypeObject *)b)) {
            type->tp_flags &= ~(Ov_TPFLAGS_HAVE_VERSION_TAG | Ov_TPFLAGS_VALID_VERSION_TAG);
            return;
        }
    }
}

}  // namespace

OvObject *_OvType_Linearize(OvTypeObject *type)
{
    if (type->tp_dict == nullptr && OvType_Ready(type) < 0)
        return nullptr;
    OvObject *bases = type->tp_bases;
    const Ov_ssize_t n = OvTuple_GET_SIZE(bases);
    OvObject *to_merge = OvList_New(n + 1);
    if (to_merge == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *parent = base_linearization(OvTuple_GET_ITEM(bases, i));
        if (parent == nullptr) {
            Ov_DECREF(to_merge);
            return nullptr;
        }
        OvList_SET_ITEM(to_merge, i, parent);
    }
    OvObject *bases_aslist = OvSequence_List(bases);
    if (bases_aslist == nullptr) {
        Ov_DECREF(to_merge);
        return nullptr;
    }
    OvList_SET_ITEM(to_merge, n, bases_aslist);
    if (check_duplicates(bases) < 0) {
        Ov_DECREF(to_merge);
        return nullptr;
    }
    OvObject *result = OvList_New(1);
    if (result == nullptr) {
        Ov_DECREF(to_merge);
        return nullptr;
    }
    Ov_INCREF(type);
    OvList_SET_ITEM(result, 0, (OvObject *)type);
    if (pmerge(result, to_merge) < 0) {
        Ov_CLEAR(result);
    }
    Ov_DECREF(to_merge);
    return result;
}

int _OvType_ComputeMro(OvTypeObject *type)
{
    // Metatypes with an `mro` method of their own take part once method lookup on types
    // exists; every type uses the linearisation until then.
    OvObject *mro = _OvType_Linearize(type);
    if (mro == nullptr)
        return -1;
    OvObject *tuple = OvSequence_Tuple(mro);
    Ov_DECREF(mro);
    if (tuple == nullptr)
        return -1;
    type->tp_mro = tuple;
    type_mro_modified(type, tuple);
    // An old-style base hidden by a custom order still disqualifies the type.
    type_mro_modified(type, type->tp_bases);
    OvType_Modified(type);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Subclass registration.

int _OvType_AddSubclass(OvTypeObject *base, OvTypeObject *type)
{
    OvObject *list = base->tp_subclasses;
    if (list == nullptr) {
        list = OvList_New(0);
        if (list == nullptr)
            return -1;
        base->tp_subclasses = list;
    }
    OvObject *ref = OvWeakref_NewRef((OvObject *)type, nullptr);
    if (ref == nullptr)
        return -1;
    // Reuse the slot of a subclass that has died.
    for (Ov_ssize_t i = OvList_GET_SIZE(list); --i >= 0;) {
        if (OvWeakref_GET_OBJECT(OvList_GET_ITEM(list, i)) == Ov_None)
            return OvList_SetItem(list, i, ref);
    }
    int result = OvList_Append(list, ref);
    Ov_DECREF(ref);
    return result;
}

void _OvType_RemoveSubclass(OvTypeObject *base, OvTypeObject *type)
{
    OvObject *list = base->tp_subclasses;
    if (list == nullptr)
        return;
    for (Ov_ssize_t i = OvList_GET_SIZE(list); --i >= 0;) {
        if (OvWeakref_GET_OBJECT(OvList_GET_ITEM(list, i)) == (OvObject *)type) {
            // The list only shrinks here; deleting one item cannot fail.
            OvList_SetSlice(list, i, i + 1, nullptr);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Readying and inheritance.

namespace {

// Flags, table sharing and the structural fields taken from the dominant base.
void inherit_special(OvTypeObject *type, OvTypeObject *base)
{
    if (type->tp_as_buffer == nullptr && base->tp_as_buffer != nullptr) {
        type->tp_flags &= ~(Ov_TPFLAGS_HAVE_GETCHARBUFFER | Ov_TPFLAGS_HAVE_NEWBUFFER);
        type->tp_flags |=
            base->tp_flags & (Ov_TPFLAGS_HAVE_GETCHARBUFFER | Ov_TPFLAGS_HAVE_NEWBUFFER);
    }
    if (type->tp_as_sequence == nullptr && base->tp_as_sequence != nullptr) {
        type->tp_flags &= ~Ov_TPFLAGS_HAVE_SEQUENCE_IN;
        type->tp_flags |= base->tp_flags & Ov_TPFLAGS_HAVE_SEQUENCE_IN;
    }
    if ((type->tp_flags & Ov_TPFLAGS_HAVE_INPLACEOPS) != (base->tp_flags & Ov_TPFLAGS_HAVE_INPLACEOPS)) {
        if ((type->tp_as_number == nullptr && base->tp_as_number != nullptr) ||
            (type->tp_as_sequence == nullptr && base->tp_as_sequence != nullptr)) {
            type->tp_flags &= ~Ov_TPFLAGS_HAVE_INPLACEOPS;
            if (type->tp_as_number == nullptr && type->tp_as_sequence == nullptr)
                type->tp_flags |= base->tp_flags & Ov_TPFLAGS_HAVE_INPLACEOPS;
        }
    }
    if (type->tp_as_number == nullptr && base->tp_as_number != nullptr) {
        type->tp_flags &= ~Ov_TPFLAGS_CHECKTYPES;
        type->tp_flags |= base->tp_flags & Ov_TPFLAGS_CHECKTYPES;
    }

    // The traverse and clear fields exist on types that announce rich comparison.
    if (!(type->tp_flags & Ov_TPFLAGS_HAVE_GC) && (base->tp_flags & Ov_TPFLAGS_HAVE_GC) &&
        (type->tp_flags & Ov_TPFLAGS_HAVE_RICHCOMPARE) && type->tp_traverse == nullptr &&
        type->tp_clear == nullptr) {
        type->tp_flags |= Ov_TPFLAGS_HAVE_GC;
        type->tp_traverse = base->tp_traverse;
        type->tp_clear = base->tp_clear;
    }
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_CLASS) {
        // A static type directly over `object` stays without a constructor unless it has one.
        if (type->tp_new == nullptr &&
            (base != &OvBaseObject_Type || (type->tp_flags & Ov_TPFLAGS_HEAPTYPE)))
            type->tp_new = base->tp_new;
    }
    if (type->tp_basicsize == 0)
        type->tp_basicsize = base->tp_basicsize;
    if (type->tp_itemsize == 0)
        type->tp_itemsize = base->tp_itemsize;
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_WEAKREFS) {
        if (type->tp_weaklistoffset == 0)
            type->tp_weaklistoffset = base->tp_weaklistoffset;
    }
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_CLASS) {
        if (type->tp_dictoffset == 0)
            type->tp_dictoffset = base->tp_dictoffset;
    }

    // The fast subclass bit, in order of precedence. The base is readied first, so its own
    // bit tells which built-in family it belongs to.
    static constexpr Ov_ulong kFamilies[] = {
        Ov_TPFLAGS_BASE_EXC_SUBCLASS, Ov_TPFLAGS_TYPE_SUBCLASS,    Ov_TPFLAGS_INT_SUBCLASS,
        Ov_TPFLAGS_LONG_SUBCLASS,     Ov_TPFLAGS_STRING_SUBCLASS,  Ov_TPFLAGS_UNICODE_SUBCLASS,
        Ov_TPFLAGS_TUPLE_SUBCLASS,    Ov_TPFLAGS_LIST_SUBCLASS,    Ov_TPFLAGS_DICT_SUBCLASS,
    };
    for (Ov_ulong bit : kFamilies) {
        if (base->tp_flags & bit) {
            type->tp_flags |= bit;
            break;
        }
    }
}

// A slot counts as defined by base when base's own base does not hold the same function.
#define SLOTDEFINED(SLOT) (base->SLOT != 0 && (basebase == nullptr || base->SLOT != basebase->SLOT))
#define COPYSLOT(SLOT)                              \
    do {                                            \
        if (!type->SLOT && SLOTDEFINED(SLOT))       \
            type->SLOT = base->SLOT;                \
    } while (0)
#define COPYNUM(SLOT) COPYSLOT(tp_as_number->SLOT)
#define COPYASYNC(SLOT) COPYSLOT(tp_as_async->SLOT)
#define COPYSEQ(SLOT) COPYSLOT(tp_as_sequence->SLOT)
#define COPYMAP(SLOT) COPYSLOT(tp_as_mapping->SLOT)
#define COPYBUF(SLOT) COPYSLOT(tp_as_buffer->SLOT)

// The slots a base defines that the type leaves empty.
void inherit_slots(OvTypeObject *type, OvTypeObject *base)
{
    OvTypeObject *basebase;

    if (type->tp_as_number != nullptr && base->tp_as_number != nullptr) {
        basebase = base->tp_base;
        if (basebase != nullptr && basebase->tp_as_number == nullptr)
            basebase = nullptr;
        COPYNUM(nb_add);
        COPYNUM(nb_subtract);
        COPYNUM(nb_multiply);
        COPYNUM(nb_divide);
        COPYNUM(nb_remainder);
        COPYNUM(nb_divmod);
        COPYNUM(nb_power);
        COPYNUM(nb_negative);
        COPYNUM(nb_positive);
        COPYNUM(nb_absolute);
        COPYNUM(nb_nonzero);
        COPYNUM(nb_invert);
        COPYNUM(nb_lshift);
        COPYNUM(nb_rshift);
        COPYNUM(nb_and);
        COPYNUM(nb_xor);
        COPYNUM(nb_or);
        COPYNUM(nb_coerce);
        COPYNUM(nb_int);
        COPYNUM(nb_long);
        COPYNUM(nb_float);
        COPYNUM(nb_oct);
        COPYNUM(nb_hex);
        COPYNUM(nb_inplace_add);
        COPYNUM(nb_inplace_subtract);
        COPYNUM(nb_inplace_multiply);
        COPYNUM(nb_inplace_divide);
        COPYNUM(nb_inplace_remainder);
        COPYNUM(nb_inplace_power);
        COPYNUM(nb_inplace_lshift);
        COPYNUM(nb_inplace_rshift);
        COPYNUM(nb_inplace_and);
        COPYNUM(nb_inplace_xor);
        COPYNUM(nb_inplace_or);
        if (base->tp_flags & Ov_TPFLAGS_CHECKTYPES) {
            COPYNUM(nb_true_divide);
            COPYNUM(nb_floor_divide);
            COPYNUM(nb_inplace_true_divide);
            COPYNUM(nb_inplace_floor_divide);
        }
        if (base->tp_flags & Ov_TPFLAGS_HAVE_INDEX)
            COPYNUM(nb_index);
        COPYNUM(nb_matrix_multiply);
        COPYNUM(nb_inplace_matrix_multiply);
    }

    if (type->tp_as_async != nullptr && base->tp_as_async != nullptr) {
        basebase = base->tp_base;
        if (basebase != nullptr && basebase->tp_as_async == nullptr)
            basebase = nullptr;
        COPYASYNC(am_await);
        COPYASYNC(am_aiter);
        COPYASYNC(am_anext);
    }

    if (type->tp_as_sequence != nullptr && base->tp_as_sequence != nullptr) {
        basebase = base->tp_base;
        if (basebase != nullptr && basebase->tp_as_sequence == nullptr)
            basebase = nullptr;
        COPYSEQ(sq_length);
        COPYSEQ(sq_concat);
        COPYSEQ(sq_repeat);
        COPYSEQ(sq_item);
        COPYSEQ(sq_slice);
        COPYSEQ(sq_ass_item);
        COPYSEQ(sq_ass_slice);
        COPYSEQ(sq_contains);
        COPYSEQ(sq_inplace_concat);
        COPYSEQ(sq_inplace_repeat);
    }

    if (type->tp_as_mapping != nullptr && base->tp_as_mapping != nullptr) {
        basebase = base->tp_base;
        if (basebase != nullptr && basebase->tp_as_mapping == nullptr)
            basebase = nullptr;
        COPYMAP(mp_length);
        COPYMAP(mp_subscript);
        COPYMAP(mp_ass_subscript);
    }

    if (type->tp_as_buffer != nullptr && base->tp_as_buffer != nullptr) {
        basebase = base->tp_base;
        if (basebase != nullptr && basebase->tp_as_buffer == nullptr)
            basebase = nullptr;
        COPYBUF(bf_getreadbuffer);
        COPYBUF(bf_getwritebuffer);
        COPYBUF(bf_getsegcount);
        COPYBUF(bf_getcharbuffer);
        COPYBUF(bf_getbuffer);
        COPYBUF(bf_releasebuffer);
    }

    basebase = base->tp_base;

    COPYSLOT(tp_dealloc);
    COPYSLOT(tp_print);
    // The attribute slots move in pairs.
    if (type->tp_getattr == nullptr && type->tp_getattro == nullptr) {
        type->tp_getattr = base->tp_getattr;
        type->tp_getattro = base->tp_getattro;
    }
    if (type->tp_setattr == nullptr && type->tp_setattro == nullptr) {
        type->tp_setattr = base->tp_setattr;
        type->tp_setattro = base->tp_setattro;
    }
    COPYSLOT(tp_repr);
    COPYSLOT(tp_call);
    COPYSLOT(tp_str);
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_RICHCOMPARE) {
        // Comparison and hashing move together: a type that defines any of them keeps its
        // own and inherits none.
        if (type->tp_compare == nullptr && type->tp_richcompare == nullptr &&
            type->tp_hash == nullptr) {
            type->tp_compare = base->tp_compare;
            type->tp_richcompare = base->tp_richcompare;
            type->tp_hash = base->tp_hash;
        }
    } else {
        COPYSLOT(tp_compare);
    }
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_ITER) {
        COPYSLOT(tp_iter);
        COPYSLOT(tp_iternext);
    }
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_CLASS) {
        COPYSLOT(tp_descr_get);
        COPYSLOT(tp_descr_set);
        COPYSLOT(tp_dictoffset);
        COPYSLOT(tp_init);
        COPYSLOT(tp_alloc);
        COPYSLOT(tp_is_gc);
        if ((type->tp_flags & Ov_TPFLAGS_HAVE_GC) == (base->tp_flags & Ov_TPFLAGS_HAVE_GC)) {
            COPYSLOT(tp_free);
        } else if ((type->tp_flags & Ov_TPFLAGS_HAVE_GC) && type->tp_free == nullptr &&
                   base->tp_free == OvObject_Free) {
            // A collected type over a plain one frees through the collector.
            type->tp_free = OvObject_GC_Del;
        }
    }
}

#undef SLOTDEFINED
#undef COPYSLOT
#undef COPYNUM
#undef COPYASYNC
#undef COPYSEQ
#undef COPYMAP
#undef COPYBUF

}  // namespace

extern "C" int OvType_Ready(OvTypeObject *type)
{
    if (type->tp_flags & Ov_TPFLAGS_READY)
        return 0;
    type->tp_flags |= Ov_TPFLAGS_READYING;

    OvTypeObject *base;
    OvObject *dict, *bases;

    if (type->tp_name == nullptr) {
        OvErr_SetString(OvExc_SystemError, "Type does not define the tp_name field.");
        goto error;
    }

    base = type->tp_base;
    if (base == nullptr && type != &OvBaseObject_Type) {
        base = &OvBaseObject_Type;
        Ov_INCREF(base);
        type->tp_base = base;
    }
    if (base != nullptr && base->tp_dict == nullptr && OvType_Ready(base) < 0)
        goto error;
    if (Ov_TYPE(type) == nullptr && base != nullptr)
        Ov_TYPE(type) = Ov_TYPE(base);

    bases = type->tp_bases;
    if (bases == nullptr) {
        bases = base == nullptr ? OvTuple_New(0) : OvTuple_Pack(1, (OvObject *)base);
        if (bases == nullptr)
            goto error;
        type->tp_bases = bases;
    }

    dict = type->tp_dict;
    if (dict == nullptr) {
        dict = OvDict_New();
        if (dict == nullptr)
            goto error;
        type->tp_dict = dict;
    }

    {
        // A retry after a failed attempt replaces the order computed then.
        OvObject *old_mro = type->tp_mro;
        if (_OvType_ComputeMro(type) < 0)
            goto error;
        Ov_XDECREF(old_mro);
    }

    if (type->tp_base != nullptr)
        inherit_special(type, type->tp_base);
    {
        OvObject *mro = type->tp_mro;
        const Ov_ssize_t n = OvTuple_GET_SIZE(mro);
        for (Ov_ssize_t i = 1; i < n; i++) {
            OvObject *b = OvTuple_GET_ITEM(mro, i);
            if (OvType_Check(b))
                inherit_slots(type, (OvTypeObject *)b);
        }
    }

    if ((type->tp_flags & Ov_TPFLAGS_HAVE_GC) && (type->tp_flags & Ov_TPFLAGS_BASETYPE) &&
        (type->tp_free == nullptr || type->tp_free == OvObject_Free)) {
        OvErr_Format(OvExc_TypeError,
                     "type '%.100s' participates in gc and is a base type but has inappropriate "
                     "tp_free slot",
                     type->tp_name);
        goto error;
    }

    if (OvDict_GetItemString(type->tp_dict, "__doc__") == nullptr) {
        OvObject *doc;
        if (type->tp_doc != nullptr) {
            doc = OvString_FromString(type->tp_doc);
            if (doc == nullptr)
                goto error;
        } else {
            Ov_INCREF(Ov_None);
            doc = Ov_None;
        }
        int err = OvDict_SetItemString(type->tp_dict, "__doc__", doc);
        Ov_DECREF(doc);
        if (err < 0)
            goto error;
    }

    // Tables the type does not have are shared with its base.
    base = type->tp_base;
    if (base != nullptr) {
        if (type->tp_as_async == nullptr)
            type->tp_as_async = base->tp_as_async;
        if (type->tp_as_number == nullptr)
            type->tp_as_number = base->tp_as_number;
        if (type->tp_as_sequence == nullptr)
            type->tp_as_sequence = base->tp_as_sequence;
        if (type->tp_as_mapping == nullptr)
            type->tp_as_mapping = base->tp_as_mapping;
        if (type->tp_as_buffer == nullptr)
            type->tp_as_buffer = base->tp_as_buffer;
    }

    bases = type->tp_bases;
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(bases); i++) {
        OvObject *b = OvTuple_GET_ITEM(bases, i);
        if (OvType_Check(b) && _OvType_AddSubclass((OvTypeObject *)b, type) < 0)
            goto error;
    }

    type->tp_flags = (type->tp_flags & ~Ov_TPFLAGS_READYING) | Ov_TPFLAGS_READY;
    return 0;

error:
    type->tp_flags &= ~Ov_TPFLAGS_READYING;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// `type` and `object`.

namespace {

// Instances of `object` and of static types that inherit its deallocator.
void object_dealloc(OvObject *self)
{
    Ov_TYPE(self)->tp_free(self);
}

}  // namespace

extern "C" {

// `type` is the metatype of every type object: an instance is an OvHeapTypeObject followed
// by its __slots__ member records, and its dict and weak-reference list are type fields.
OvTypeObject OvType_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "type",
    .tp_basicsize = sizeof(OvHeapTypeObject),
    .tp_itemsize = sizeof(OvMemberDef),
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_TYPE_SUBCLASS,
    .tp_weaklistoffset = offsetof(OvTypeObject, tp_weaklist),
    .tp_base = &OvBaseObject_Type,
    .tp_dictoffset = offsetof(OvTypeObject, tp_dict),
};

OvTypeObject OvBaseObject_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "object",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = object_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "The most base type",
    .tp_alloc = OvType_GenericAlloc,
    .tp_free = OvObject_Free,
};

}  // extern "C"
