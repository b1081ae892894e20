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

// Descriptors for the method table; entries whose name the dict already has give way unless
// flagged to coexist.
int add_methods(OvTypeObject *type, OvMethodDef *meth)
{
    OvObject *dict = type->tp_dict;
    for (; meth->ml_name != nullptr; meth++) {
        if (OvDict_GetItemString(dict, meth->ml_name) != nullptr && !(meth->ml_flags & METH_COEXIST))
            continue;
        OvObject *descr;
        if (meth->ml_flags & METH_CLASS) {
            if (meth->ml_flags & METH_STATIC) {
                OvErr_SetString(OvExc_ValueError, "method cannot be both class and static");
                return -1;
            }
            descr = OvDescr_NewClassMethod(type, meth);
        } else if (meth->ml_flags & METH_STATIC) {
            // A static entry needs the staticmethod wrapper, which is not built yet.
            OvErr_BadInternalCallHere();
            return -1;
        } else {
            descr = OvDescr_NewMethod(type, meth);
        }
        if (descr == nullptr)
            return -1;
        int err = OvDict_SetItem(dict, ((OvDescrObject *)descr)->d_name, descr);
        Ov_DECREF(descr);
        if (err < 0)
            return -1;
    }
    return 0;
}

int add_members(OvTypeObject *type, OvMemberDef *memb)
{
    OvObject *dict = type->tp_dict;
    for (; memb->name != nullptr; memb++) {
        if (OvDict_GetItemString(dict, memb->name) != nullptr)
            continue;
        OvObject *descr = OvDescr_NewMember(type, memb);
        if (descr == nullptr)
            return -1;
        int err = OvDict_SetItem(dict, ((OvDescrObject *)descr)->d_name, descr);
        Ov_DECREF(descr);
        if (err < 0)
            return -1;
    }
    return 0;
}

int add_getset(OvTypeObject *type, OvGetSetDef *gsp)
{
    OvObject *dict = type->tp_dict;
    for (; gsp->name != nullptr; gsp++) {
        if (OvDict_GetItemString(dict, gsp->name) != nullptr)
            continue;
        OvObject *descr = OvDescr_NewGetSet(type, gsp);
        if (descr == nullptr)
            return -1;
        int err = OvDict_SetItem(dict, ((OvDescrObject *)descr)->d_name, descr);
        Ov_DECREF(descr);
        if (err < 0)
            return -1;
    }
    return 0;
}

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

    if (_OvType_AddSlotWrappers(type) < 0)
        goto error;
    if (type->tp_methods != nullptr && add_methods(type, type->tp_methods) < 0)
        goto error;
    if (type->tp_members != nullptr && add_members(type, type->tp_members) < 0)
        goto error;
    if (type->tp_getset != nullptr && add_getset(type, type->tp_getset) < 0)
        goto error;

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
// Slot wrappers: each adapts one slot signature to a method call (self, argument tuple, the
// native slot function).

namespace {

// The argument tuple holds exactly n items.
bool check_num_args(OvObject *args, Ov_ssize_t n)
{
    if (!OvTuple_CheckExact(args)) {
        OvErr_SetString(OvExc_SystemError, "OvArg_UnpackTuple() argument list is not a tuple");
        return false;
    }
    if (n == OvTuple_GET_SIZE(args))
        return true;
    OvErr_Format(OvExc_TypeError, "expected %d arguments, got %zd", (int)n, OvTuple_GET_SIZE(args));
    return false;
}

template <typename F>
inline F as_slot(void *wrapped)
{
    return reinterpret_cast<F>(wrapped);
}

OvObject *slotwrap_unary(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 0))
        return nullptr;
    return as_slot<OvUnaryFunc>(wrapped)(self);
}

OvObject *slotwrap_length(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 0))
        return nullptr;
    Ov_ssize_t res = as_slot<OvLenFunc>(wrapped)(self);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return OvInt_FromSsize_t(res);
}

OvObject *slotwrap_truth(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 0))
        return nullptr;
    int res = as_slot<OvInquiry>(wrapped)(self);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return OvBool_FromLong(res != 0);
}

OvObject *slotwrap_hash(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 0))
        return nullptr;
    Ov_long res = as_slot<OvHashFunc>(wrapped)(self);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return OvInt_FromLong(res);
}

OvObject *slotwrap_binary(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    return as_slot<OvBinaryFunc>(wrapped)(self, OvTuple_GET_ITEM(args, 0));
}

// Without CHECKTYPES the slot expects two operands of its own type (or subtypes).
inline bool operand_fits(OvObject *self, OvObject *other)
{
    return (Ov_TYPE(self)->tp_flags & Ov_TPFLAGS_CHECKTYPES) ||
           OvType_IsSubtype(Ov_TYPE(other), Ov_TYPE(self));
}

OvObject *slotwrap_binary_left(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    OvObject *other = OvTuple_GET_ITEM(args, 0);
    if (!operand_fits(self, other))
        Ov_RETURN_NOTIMPLEMENTED;
    return as_slot<OvBinaryFunc>(wrapped)(self, other);
}

OvObject *slotwrap_binary_right(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    OvObject *other = OvTuple_GET_ITEM(args, 0);
    if (!operand_fits(self, other))
        Ov_RETURN_NOTIMPLEMENTED;
    return as_slot<OvBinaryFunc>(wrapped)(other, self);
}

OvObject *slotwrap_power(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *other, *third = Ov_None;
    if (!OvArg_UnpackTuple(args, "", 1, 2, &other, &third))
        return nullptr;
    return as_slot<OvTernaryFunc>(wrapped)(self, other, third);
}

OvObject *slotwrap_power_right(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *other, *third = Ov_None;
    if (!OvArg_UnpackTuple(args, "", 1, 2, &other, &third))
        return nullptr;
    return as_slot<OvTernaryFunc>(wrapped)(other, self, third);
}

OvObject *slotwrap_coerce(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    OvObject *other = OvTuple_GET_ITEM(args, 0);
    // The slot may replace both operands by new references.
    int ok = as_slot<OvCoercion>(wrapped)(&self, &other);
    if (ok < 0)
        return nullptr;
    if (ok > 0)
        Ov_RETURN_NOTIMPLEMENTED;
    OvObject *res = OvTuple_New(2);
    if (res == nullptr) {
        Ov_DECREF(self);
        Ov_DECREF(other);
        return nullptr;
    }
    OvTuple_SET_ITEM(res, 0, self);
    OvTuple_SET_ITEM(res, 1, other);
    return res;
}

OvObject *slotwrap_repeat(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *o;
    if (!OvArg_UnpackTuple(args, "", 1, 1, &o))
        return nullptr;
    Ov_ssize_t i = OvNumber_AsSsize_t(o, OvExc_OverflowError);
    if (i == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return as_slot<OvSsizeArgFunc>(wrapped)(self, i);
}

// A sequence index with a negative value counted from the end, once; -1 with an error.
Ov_ssize_t getindex(OvObject *self, OvObject *arg)
{
    Ov_ssize_t i = OvNumber_AsSsize_t(arg, OvExc_OverflowError);
    if (i == -1 && OvErr_Occurred() != nullptr)
        return -1;
    if (i < 0) {
        OvSequenceMethods *sq = Ov_TYPE(self)->tp_as_sequence;
        if (sq != nullptr && sq->sq_length != nullptr) {
            Ov_ssize_t n = sq->sq_length(self);
            if (n < 0)
                return -1;
            i += n;
        }
    }
    return i;
}

OvObject *slotwrap_seq_item(OvObject *self, OvObject *args, void *wrapped)
{
    if (OvTuple_GET_SIZE(args) == 1) {
        Ov_ssize_t i = getindex(self, OvTuple_GET_ITEM(args, 0));
        if (i == -1 && OvErr_Occurred() != nullptr)
            return nullptr;
        return as_slot<OvSsizeArgFunc>(wrapped)(self, i);
    }
    check_num_args(args, 1);
    return nullptr;
}

OvObject *slotwrap_seq_slice(OvObject *self, OvObject *args, void *wrapped)
{
    Ov_ssize_t i, j;
    if (!OvArg_ParseTuple(args, "nn", &i, &j))
        return nullptr;
    return as_slot<OvSsizeSsizeArgFunc>(wrapped)(self, i, j);
}

OvObject *slotwrap_seq_setitem(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *arg, *value;
    if (!OvArg_UnpackTuple(args, "", 2, 2, &arg, &value))
        return nullptr;
    Ov_ssize_t i = getindex(self, arg);
    if (i == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    int res = as_slot<OvSsizeObjArgProc>(wrapped)(self, i, value);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_seq_delitem(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    Ov_ssize_t i = getindex(self, OvTuple_GET_ITEM(args, 0));
    if (i == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    int res = as_slot<OvSsizeObjArgProc>(wrapped)(self, i, nullptr);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_seq_setslice(OvObject *self, OvObject *args, void *wrapped)
{
    Ov_ssize_t i, j;
    OvObject *value;
    if (!OvArg_ParseTuple(args, "nnO", &i, &j, &value))
        return nullptr;
    int res = as_slot<OvSsizeSsizeObjArgProc>(wrapped)(self, i, j, value);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_seq_delslice(OvObject *self, OvObject *args, void *wrapped)
{
    Ov_ssize_t i, j;
    if (!OvArg_ParseTuple(args, "nn", &i, &j))
        return nullptr;
    int res = as_slot<OvSsizeSsizeObjArgProc>(wrapped)(self, i, j, nullptr);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_contains(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    int res = as_slot<OvObjObjProc>(wrapped)(self, OvTuple_GET_ITEM(args, 0));
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return OvBool_FromLong(res);
}

OvObject *slotwrap_setitem(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *key, *value;
    if (!OvArg_UnpackTuple(args, "", 2, 2, &key, &value))
        return nullptr;
    int res = as_slot<OvObjObjArgProc>(wrapped)(self, key, value);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_delitem(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    int res = as_slot<OvObjObjArgProc>(wrapped)(self, OvTuple_GET_ITEM(args, 0), nullptr);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_compare(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    OvObject *other = OvTuple_GET_ITEM(args, 0);
    OvCmpFunc func = as_slot<OvCmpFunc>(wrapped);
    if (Ov_TYPE(other)->tp_compare != func && !OvType_IsSubtype(Ov_TYPE(other), Ov_TYPE(self))) {
        OvErr_Format(OvExc_TypeError, "%s.__cmp__(x,y) requires y to be a '%s', not a '%s'",
                     Ov_TYPE(self)->tp_name, Ov_TYPE(self)->tp_name, Ov_TYPE(other)->tp_name);
        return nullptr;
    }
    int res = func(self, other);
    if (OvErr_Occurred() != nullptr)
        return nullptr;
    return OvInt_FromLong(res);
}

// The attribute store being wrapped must be the one of the object's nearest static type, so
// that object.__setattr__ cannot bypass a native type's own store.
bool hackcheck(OvObject *self, OvSetAttroFunc func, const char *what)
{
    OvTypeObject *type = Ov_TYPE(self);
    while (type != nullptr && (type->tp_flags & Ov_TPFLAGS_HEAPTYPE))
        type = type->tp_base;
    if (type != nullptr && type->tp_setattro != func) {
        OvErr_Format(OvExc_TypeError, "can't apply this %s to %s object", what, type->tp_name);
        return false;
    }
    return true;
}

OvObject *slotwrap_setattr(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *name, *value;
    if (!OvArg_UnpackTuple(args, "", 2, 2, &name, &value))
        return nullptr;
    OvSetAttroFunc func = as_slot<OvSetAttroFunc>(wrapped);
    if (!hackcheck(self, func, "__setattr__"))
        return nullptr;
    if (func(self, name, value) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_delattr(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    OvSetAttroFunc func = as_slot<OvSetAttroFunc>(wrapped);
    if (!hackcheck(self, func, "__delattr__"))
        return nullptr;
    if (func(self, OvTuple_GET_ITEM(args, 0), nullptr) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_call(OvObject *self, OvObject *args, void *wrapped, OvObject *kwds)
{
    return as_slot<OvTernaryFunc>(wrapped)(self, args, kwds);
}

template <int Op>
OvObject *slotwrap_richcmp(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    return as_slot<OvRichCmpFunc>(wrapped)(self, OvTuple_GET_ITEM(args, 0), Op);
}

constexpr OvWrapperFunc slotwrap_lt = slotwrap_richcmp<Ov_LT>;
constexpr OvWrapperFunc slotwrap_le = slotwrap_richcmp<Ov_LE>;
constexpr OvWrapperFunc slotwrap_eq = slotwrap_richcmp<Ov_EQ>;
constexpr OvWrapperFunc slotwrap_ne = slotwrap_richcmp<Ov_NE>;
constexpr OvWrapperFunc slotwrap_gt = slotwrap_richcmp<Ov_GT>;
constexpr OvWrapperFunc slotwrap_ge = slotwrap_richcmp<Ov_GE>;

OvObject *slotwrap_next(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 0))
        return nullptr;
    OvObject *res = as_slot<OvIterNextFunc>(wrapped)(self);
    if (res == nullptr && OvErr_Occurred() == nullptr)
        OvErr_SetNone(OvExc_StopIteration);
    return res;
}

OvObject *slotwrap_get(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *obj, *type = nullptr;
    if (!OvArg_UnpackTuple(args, "", 1, 2, &obj, &type))
        return nullptr;
    if (obj == Ov_None)
        obj = nullptr;
    if (type == Ov_None)
        type = nullptr;
    if (obj == nullptr && type == nullptr) {
        OvErr_SetString(OvExc_TypeError, "__get__(None, None) is invalid");
        return nullptr;
    }
    return as_slot<OvDescrGetFunc>(wrapped)(self, obj, type);
}

OvObject *slotwrap_set(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *obj, *value;
    if (!OvArg_UnpackTuple(args, "", 2, 2, &obj, &value))
        return nullptr;
    if (as_slot<OvDescrSetFunc>(wrapped)(self, obj, value) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_delete(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    if (as_slot<OvDescrSetFunc>(wrapped)(self, OvTuple_GET_ITEM(args, 0), nullptr) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_init(OvObject *self, OvObject *args, void *wrapped, OvObject *kwds)
{
    if (as_slot<OvInitProc>(wrapped)(self, args, kwds) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

}  // namespace

OvObject *slotwrap_new(OvObject *self, OvObject *args, OvObject *kwds)
{
    if (self == nullptr || !OvType_Check(self))
        Ov_FatalError("__new__() called with non-type 'self'");
    OvTypeObject *type = (OvTypeObject *)self;
    if (!OvTuple_Check(args) || OvTuple_GET_SIZE(args) < 1) {
        OvErr_Format(OvExc_TypeError, "%s.__new__(): not enough arguments", type->tp_name);
        return nullptr;
    }
    OvObject *arg0 = OvTuple_GET_ITEM(args, 0);
    if (!OvType_Check(arg0)) {
        OvErr_Format(OvExc_TypeError, "%s.__new__(X): X is not a type object (%s)", type->tp_name,
                     Ov_TYPE(arg0)->tp_name);
        return nullptr;
    }
    OvTypeObject *subtype = (OvTypeObject *)arg0;
    if (!OvType_IsSubtype(subtype, type)) {
        OvErr_Format(OvExc_TypeError, "%s.__new__(%s): %s is not a subtype of %s", type->tp_name,
                     subtype->tp_name, subtype->tp_name, type->tp_name);
        return nullptr;
    }
    // The most derived static base must construct through this very function, so that
    // object.__new__(dict) cannot skip dict's own constructor.
    OvTypeObject *staticbase = subtype;
    while (staticbase != nullptr && (staticbase->tp_flags & Ov_TPFLAGS_HEAPTYPE))
        staticbase = staticbase->tp_base;
    if (staticbase != nullptr && staticbase->tp_new != type->tp_new) {
        OvErr_Format(OvExc_TypeError, "%s.__new__(%s) is not safe, use %s.__new__()", type->tp_name,
                     subtype->tp_name, staticbase->tp_name);
        return nullptr;
    }
    OvObject *rest = OvTuple_GetSlice(args, 1, OvTuple_GET_SIZE(args));
    if (rest == nullptr)
        return nullptr;
    OvObject *res = type->tp_new(subtype, rest, kwds);
    Ov_DECREF(rest);
    return res;
}

// ---------------------------------------------------------------------------------------------
// The special-method table.

namespace {

constexpr int kAsyncBase = (int)offsetof(OvHeapTypeObject, as_async);
constexpr int kNumberBase = (int)offsetof(OvHeapTypeObject, as_number);
constexpr int kMappingBase = (int)offsetof(OvHeapTypeObject, as_mapping);
constexpr int kSequenceBase = (int)offsetof(OvHeapTypeObject, as_sequence);

// The generic slot functions of classes fill this column as they are built; until then a
// class's slots come only from what it inherits natively.
#define SLOTFN(f) nullptr

#define ETSLOT(NAME, OFFSET, FUNCTION, WRAPPER, DOC) \
    {NAME, (int)(OFFSET), FUNCTION, WRAPPER, DOC, 0, nullptr}
#define TPSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC) \
    ETSLOT(NAME, offsetof(OvHeapTypeObject, ht_type.SLOT), FUNCTION, WRAPPER, DOC)
#define KWSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC)                                        \
    {NAME, (int)offsetof(OvHeapTypeObject, ht_type.SLOT), FUNCTION,                       \
     reinterpret_cast<OvWrapperFunc>(WRAPPER), DOC, OvWrapper_FLAG_KEYWORDS, nullptr}
#define AMSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC) \
    ETSLOT(NAME, offsetof(OvHeapTypeObject, as_async.SLOT), FUNCTION, WRAPPER, DOC)
#define NBSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC) \
    ETSLOT(NAME, offsetof(OvHeapTypeObject, as_number.SLOT), FUNCTION, WRAPPER, DOC)
#define MPSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC) \
    ETSLOT(NAME, offsetof(OvHeapTypeObject, as_mapping.SLOT), FUNCTION, WRAPPER, DOC)
#define SQSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC) \
    ETSLOT(NAME, offsetof(OvHeapTypeObject, as_sequence.SLOT), FUNCTION, WRAPPER, DOC)
// Operator and reflected operator of one binary number slot.
#define BINSLOT(NAME, SLOT, FUNCTION, SIGN)                                                \
    NBSLOT("__" NAME "__", SLOT, FUNCTION, slotwrap_binary_left,                           \
           "x.__" NAME "__(y) <==> x" SIGN "y"),                                           \
    NBSLOT("__r" NAME "__", SLOT, FUNCTION, slotwrap_binary_right,                         \
           "x.__r" NAME "__(y) <==> y" SIGN "x")
#define BINSLOTNOTINFIX(NAME, SLOT, FUNCTION, DOC, RDOC)                                   \
    NBSLOT("__" NAME "__", SLOT, FUNCTION, slotwrap_binary_left, "x.__" NAME "__(y) <==> " DOC), \
    NBSLOT("__r" NAME "__", SLOT, FUNCTION, slotwrap_binary_right,                         \
           "x.__r" NAME "__(y) <==> " RDOC)
#define UNSLOT(NAME, SLOT, FUNCTION, DOC) \
    NBSLOT(NAME, SLOT, FUNCTION, slotwrap_unary, "x." NAME "() <==> " DOC)
#define IBSLOT(NAME, SLOT, FUNCTION, DOC) \
    NBSLOT(NAME, SLOT, FUNCTION, slotwrap_binary, "x." NAME "(y) <==> x" DOC "y")

}  // namespace

OvSlotDef _OvSlotDefs[] = {
    // The old print and attribute slots: never filled in classes.
    TPSLOT("__str__", tp_print, nullptr, nullptr, nullptr),
    TPSLOT("__repr__", tp_print, nullptr, nullptr, nullptr),
    TPSLOT("__getattribute__", tp_getattr, nullptr, nullptr, nullptr),
    TPSLOT("__getattr__", tp_getattr, nullptr, nullptr, nullptr),
    TPSLOT("__setattr__", tp_setattr, nullptr, nullptr, nullptr),
    TPSLOT("__delattr__", tp_setattr, nullptr, nullptr, nullptr),
    TPSLOT("__cmp__", tp_compare, SLOTFN(slot_tp_compare), slotwrap_compare,
           "x.__cmp__(y) <==> cmp(x,y)"),
    TPSLOT("__repr__", tp_repr, SLOTFN(slot_tp_repr), slotwrap_unary,
           "x.__repr__() <==> repr(x)"),
    TPSLOT("__hash__", tp_hash, SLOTFN(slot_tp_hash), slotwrap_hash,
           "x.__hash__() <==> hash(x)"),
    KWSLOT("__call__", tp_call, SLOTFN(slot_tp_call), slotwrap_call,
           "x.__call__(...) <==> x(...)"),
    TPSLOT("__str__", tp_str, SLOTFN(slot_tp_str), slotwrap_unary, "x.__str__() <==> str(x)"),
    TPSLOT("__getattribute__", tp_getattro, SLOTFN(slot_tp_getattr_hook), slotwrap_binary,
           "x.__getattribute__('name') <==> x.name"),
    TPSLOT("__getattr__", tp_getattro, SLOTFN(slot_tp_getattr_hook), nullptr, nullptr),
    TPSLOT("__setattr__", tp_setattro, SLOTFN(slot_tp_setattro), slotwrap_setattr,
           "x.__setattr__('name', value) <==> x.name = value"),
    TPSLOT("__delattr__", tp_setattro, SLOTFN(slot_tp_setattro), slotwrap_delattr,
           "x.__delattr__('name') <==> del x.name"),
    TPSLOT("__lt__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_lt,
           "x.__lt__(y) <==> x<y"),
    TPSLOT("__le__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_le,
           "x.__le__(y) <==> x<=y"),
    TPSLOT("__eq__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_eq,
           "x.__eq__(y) <==> x==y"),
    TPSLOT("__ne__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_ne,
           "x.__ne__(y) <==> x!=y"),
    TPSLOT("__gt__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_gt,
           "x.__gt__(y) <==> x>y"),
    TPSLOT("__ge__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_ge,
           "x.__ge__(y) <==> x>=y"),
    TPSLOT("__iter__", tp_iter, SLOTFN(slot_tp_iter), slotwrap_unary,
           "x.__iter__() <==> iter(x)"),
    TPSLOT("next", tp_iternext, SLOTFN(slot_tp_iternext), slotwrap_next,
           "x.next() -> the next value, or raise StopIteration"),
    TPSLOT("__get__", tp_descr_get, SLOTFN(slot_tp_descr_get), slotwrap_get,
           "descr.__get__(obj[, type]) -> value"),
    TPSLOT("__set__", tp_descr_set, SLOTFN(slot_tp_descr_set), slotwrap_set,
           "descr.__set__(obj, value)"),
    TPSLOT("__delete__", tp_descr_set, SLOTFN(slot_tp_descr_set), slotwrap_delete,
           "descr.__delete__(obj)"),
    KWSLOT("__init__", tp_init, SLOTFN(slot_tp_init), slotwrap_init,
           "x.__init__(...) initializes x; see help(type(x)) for signature"),
    TPSLOT("__new__", tp_new, SLOTFN(slot_tp_new), nullptr, nullptr),
    TPSLOT("__del__", tp_del, SLOTFN(slot_tp_del), nullptr, nullptr),
    AMSLOT("__await__", am_await, SLOTFN(slot_am_await), slotwrap_unary,
           "x.__await__() -> Return an iterator to be used in await expression."),
    AMSLOT("__aiter__", am_aiter, SLOTFN(slot_am_aiter), slotwrap_unary,
           "x.__aiter__() -> Return an awaitable, that resolves in asynchronous iterator."),
    AMSLOT("__anext__", am_anext, SLOTFN(slot_am_anext), slotwrap_unary,
           "x.__anext__() -> Return a value or raise StopAsyncIteration."),
    BINSLOT("add", nb_add, SLOTFN(slot_nb_add), "+"),
    BINSLOT("sub", nb_subtract, SLOTFN(slot_nb_subtract), "-"),
    BINSLOT("mul", nb_multiply, SLOTFN(slot_nb_multiply), "*"),
    BINSLOT("div", nb_divide, SLOTFN(slot_nb_divide), "/"),
    BINSLOT("mod", nb_remainder, SLOTFN(slot_nb_remainder), "%"),
    BINSLOTNOTINFIX("divmod", nb_divmod, SLOTFN(slot_nb_divmod), "divmod(x, y)",
                    "divmod(y, x)"),
    NBSLOT("__pow__", nb_power, SLOTFN(slot_nb_power), slotwrap_power,
           "x.__pow__(y[, z]) <==> pow(x, y[, z])"),
    NBSLOT("__rpow__", nb_power, SLOTFN(slot_nb_power), slotwrap_power_right,
           "y.__rpow__(x[, z]) <==> pow(x, y[, z])"),
    UNSLOT("__neg__", nb_negative, SLOTFN(slot_nb_negative), "-x"),
    UNSLOT("__pos__", nb_positive, SLOTFN(slot_nb_positive), "+x"),
    UNSLOT("__abs__", nb_absolute, SLOTFN(slot_nb_absolute), "abs(x)"),
    NBSLOT("__nonzero__", nb_nonzero, SLOTFN(slot_nb_nonzero), slotwrap_truth,
           "x.__nonzero__() <==> x != 0"),
    UNSLOT("__invert__", nb_invert, SLOTFN(slot_nb_invert), "~x"),
    BINSLOT("lshift", nb_lshift, SLOTFN(slot_nb_lshift), "<<"),
    BINSLOT("rshift", nb_rshift, SLOTFN(slot_nb_rshift), ">>"),
    BINSLOT("and", nb_and, SLOTFN(slot_nb_and), "&"),
    BINSLOT("xor", nb_xor, SLOTFN(slot_nb_xor), "^"),
    BINSLOT("or", nb_or, SLOTFN(slot_nb_or), "|"),
    NBSLOT("__coerce__", nb_coerce, SLOTFN(slot_nb_coerce), slotwrap_coerce,
           "x.__coerce__(y) <==> coerce(x, y)"),
    UNSLOT("__int__", nb_int, SLOTFN(slot_nb_int), "int(x)"),
    UNSLOT("__long__", nb_long, SLOTFN(slot_nb_long), "long(x)"),
    UNSLOT("__float__", nb_float, SLOTFN(slot_nb_float), "float(x)"),
    UNSLOT("__oct__", nb_oct, SLOTFN(slot_nb_oct), "oct(x)"),
    UNSLOT("__hex__", nb_hex, SLOTFN(slot_nb_hex), "hex(x)"),
    IBSLOT("__iadd__", nb_inplace_add, SLOTFN(slot_nb_inplace_add), "+="),
    IBSLOT("__isub__", nb_inplace_subtract, SLOTFN(slot_nb_inplace_subtract), "-="),
    IBSLOT("__imul__", nb_inplace_multiply, SLOTFN(slot_nb_inplace_multiply), "*="),
    IBSLOT("__idiv__", nb_inplace_divide, SLOTFN(slot_nb_inplace_divide), "/="),
    IBSLOT("__imod__", nb_inplace_remainder, SLOTFN(slot_nb_inplace_remainder), "%="),
    IBSLOT("__ipow__", nb_inplace_power, SLOTFN(slot_nb_inplace_power), "**="),
    IBSLOT("__ilshift__", nb_inplace_lshift, SLOTFN(slot_nb_inplace_lshift), "<<="),
    IBSLOT("__irshift__", nb_inplace_rshift, SLOTFN(slot_nb_inplace_rshift), ">>="),
    IBSLOT("__iand__", nb_inplace_and, SLOTFN(slot_nb_inplace_and), "&="),
    IBSLOT("__ixor__", nb_inplace_xor, SLOTFN(slot_nb_inplace_xor), "^="),
    IBSLOT("__ior__", nb_inplace_or, SLOTFN(slot_nb_inplace_or), "|="),
    BINSLOT("floordiv", nb_floor_divide, SLOTFN(slot_nb_floor_divide), "//"),
    BINSLOT("truediv", nb_true_divide, SLOTFN(slot_nb_true_divide), "/"),
    IBSLOT("__ifloordiv__", nb_inplace_floor_divide, SLOTFN(slot_nb_inplace_floor_divide), "//="),
    IBSLOT("__itruediv__", nb_inplace_true_divide, SLOTFN(slot_nb_inplace_true_divide), "/="),
    NBSLOT("__index__", nb_index, SLOTFN(slot_nb_index), slotwrap_unary,
           "x[y:z] <==> x[y.__index__():z.__index__()]"),
    BINSLOT("matmul", nb_matrix_multiply, SLOTFN(slot_nb_matrix_multiply), "@"),
    IBSLOT("__imatmul__", nb_inplace_matrix_multiply, SLOTFN(slot_nb_inplace_matrix_multiply),
           "@="),
    MPSLOT("__len__", mp_length, SLOTFN(slot_mp_length), slotwrap_length,
           "x.__len__() <==> len(x)"),
    MPSLOT("__getitem__", mp_subscript, SLOTFN(slot_mp_subscript), slotwrap_binary,
           "x.__getitem__(y) <==> x[y]"),
    MPSLOT("__setitem__", mp_ass_subscript, SLOTFN(slot_mp_ass_subscript), slotwrap_setitem,
           "x.__setitem__(i, y) <==> x[i]=y"),
    MPSLOT("__delitem__", mp_ass_subscript, SLOTFN(slot_mp_ass_subscript), slotwrap_delitem,
           "x.__delitem__(y) <==> del x[y]"),
    SQSLOT("__len__", sq_length, SLOTFN(slot_sq_length), slotwrap_length,
           "x.__len__() <==> len(x)"),
    // Classes reach concatenation and repetition through the number slots of the same names,
    // so these four have no slot function; native ones are still exposed and inherited.
    SQSLOT("__add__", sq_concat, nullptr, slotwrap_binary, "x.__add__(y) <==> x+y"),
    SQSLOT("__mul__", sq_repeat, nullptr, slotwrap_repeat, "x.__mul__(n) <==> x*n"),
    SQSLOT("__rmul__", sq_repeat, nullptr, slotwrap_repeat, "x.__rmul__(n) <==> n*x"),
    SQSLOT("__getitem__", sq_item, SLOTFN(slot_sq_item), slotwrap_seq_item,
           "x.__getitem__(y) <==> x[y]"),
    SQSLOT("__getslice__", sq_slice, SLOTFN(slot_sq_slice), slotwrap_seq_slice,
           "x.__getslice__(i, j) <==> x[i:j]\n"
           "           \n"
           "           Use of negative indices is not supported."),
    SQSLOT("__setitem__", sq_ass_item, SLOTFN(slot_sq_ass_item), slotwrap_seq_setitem,
           "x.__setitem__(i, y) <==> x[i]=y"),
    SQSLOT("__delitem__", sq_ass_item, SLOTFN(slot_sq_ass_item), slotwrap_seq_delitem,
           "x.__delitem__(y) <==> del x[y]"),
    SQSLOT("__setslice__", sq_ass_slice, SLOTFN(slot_sq_ass_slice), slotwrap_seq_setslice,
           "x.__setslice__(i, j, y) <==> x[i:j]=y\n"
           "           \n"
           "           Use  of negative indices is not supported."),
    SQSLOT("__delslice__", sq_ass_slice, SLOTFN(slot_sq_ass_slice), slotwrap_seq_delslice,
           "x.__delslice__(i, j) <==> del x[i:j]\n"
           "           \n"
           "           Use of negative indices is not supported."),
    SQSLOT("__contains__", sq_contains, SLOTFN(slot_sq_contains), slotwrap_contains,
           "x.__contains__(y) <==> y in x"),
    SQSLOT("__iadd__", sq_inplace_concat, nullptr, slotwrap_binary, "x.__iadd__(y) <==> x+=y"),
    SQSLOT("__imul__", sq_inplace_repeat, nullptr, slotwrap_repeat, "x.__imul__(y) <==> x*=y"),
    {nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr},
};

const int _OvSlotDefs_Count = (int)(sizeof(_OvSlotDefs) / sizeof(_OvSlotDefs[0])) - 1;

#undef SLOTFN
#undef ETSLOT
#undef TPSLOT
#undef KWSLOT
#undef AMSLOT
#undef NBSLOT
#undef MPSLOT
#undef SQSLOT
#undef BINSLOT
#undef BINSLOTNOTINFIX
#undef UNSLOT
#undef IBSLOT

// ---------------------------------------------------------------------------------------------
// Slot upkeep.

void _OvSlotDefs_Init(void)
{
    static bool initialized = false;
    if (Ov_LIKELY(initialized))
        return;
    for (OvSlotDef *p = _OvSlotDefs; p->name != nullptr; p++) {
        p->name_strobj = OvString_InternFromString(p->name);
        if (p->name_strobj == nullptr || !OvString_CHECK_INTERNED(p->name_strobj))
            Ov_FatalError("Out of memory interning slotdef names");
    }
    initialized = true;
}

void **_OvType_SlotPtr(OvTypeObject *type, int offset)
{
    char *base;
    if (offset >= kSequenceBase) {
        base = (char *)type->tp_as_sequence;
        offset -= kSequenceBase;
    } else if (offset >= kMappingBase) {
        base = (char *)type->tp_as_mapping;
        offset -= kMappingBase;
    } else if (offset >= kNumberBase) {
        base = (char *)type->tp_as_number;
        offset -= kNumberBase;
    } else if (offset >= kAsyncBase) {
        base = (char *)type->tp_as_async;
        offset -= kAsyncBase;
    } else {
        base = (char *)type;
    }
    return base != nullptr ? (void **)(base + offset) : nullptr;
}

namespace {

// The only filled slot among the entries named `name`; null when none or several are.
void **resolve_slotdups(OvTypeObject *type, OvObject *name)
{
    // The entries of the name asked for last (names compare by identity: they are the
    // table's own interned strs).
    static OvObject *pname = nullptr;
    static OvSlotDef *pdups[10 + 1];
    if (pname != name) {
        pname = name;
        OvSlotDef **pp = pdups;
        for (OvSlotDef *p = _OvSlotDefs; p->name_strobj != nullptr; p++) {
            if (p->name_strobj == name && pp < pdups + 10)
                *pp++ = p;
        }
        *pp = nullptr;
    }
    void **res = nullptr;
    for (OvSlotDef **pp = pdups; *pp != nullptr; pp++) {
        void **ptr = _OvType_SlotPtr(type, (*pp)->offset);
        if (ptr == nullptr || *ptr == nullptr)
            continue;
        if (res != nullptr)
            return nullptr;
        res = ptr;
    }
    return res;
}

// Recomputes the slot of the group starting at p; returns the entry after the group.
OvSlotDef *update_one_slot(OvTypeObject *type, OvSlotDef *p)
{
    void *generic = nullptr;
    void *specific = nullptr;
    bool use_generic = false;
    const int offset = p->offset;
    void **ptr = _OvType_SlotPtr(type, offset);
    if (ptr == nullptr) {
        do
            ++p;
        while (p->offset == offset);
        return p;
    }
    do {
        OvObject *descr = _OvType_Lookup(type, p->name_strobj);
        if (descr == nullptr) {
            if (ptr == (void **)&type->tp_iternext)
                specific = (void *)_OvObject_NextNotImplemented;
            continue;
        }
        if (Ov_TYPE(descr) == &OvWrapperDescr_Type &&
            ((OvWrapperDescrObject *)descr)->d_base->name_strobj == p->name_strobj) {
            OvWrapperDescrObject *d = (OvWrapperDescrObject *)descr;
            void **tptr = resolve_slotdups(type, p->name_strobj);
            if (tptr == nullptr || tptr == ptr)
                generic = p->function;
            // A native slot inherited unchanged is kept as it is.
            if (d->d_base->wrapper == p->wrapper && OvType_IsSubtype(type, d->d_type)) {
                if (specific == nullptr || specific == d->d_wrapped)
                    specific = d->d_wrapped;
                else
                    use_generic = true;
            }
        } else if (Ov_TYPE(descr) == &OvCFunction_Type &&
                   ((OvCFunctionObject *)descr)->m_ml->ml_meth == (OvCFunction)(void *)slotwrap_new &&
                   ptr == (void **)&type->tp_new) {
            // A class inheriting a native constructor keeps calling it directly.
            specific = (void *)type->tp_new;
        } else if (descr == Ov_None && ptr == (void **)&type->tp_hash) {
            specific = (void *)OvObject_HashNotImplemented;
        } else {
            use_generic = true;
            generic = p->function;
        }
    } while ((++p)->offset == offset);
    if (specific != nullptr && !use_generic)
        *ptr = specific;
    else
        *ptr = generic;
    return p;
}

int update_subclasses(OvTypeObject *type, OvObject *name, OvSlotDef **pp);

// Applies the update to every live subclass that does not define `name` itself.
int recurse_down_subclasses(OvTypeObject *type, OvObject *name, OvSlotDef **pp)
{
    OvObject *subclasses = type->tp_subclasses;
    if (subclasses == nullptr)
        return 0;
    // Re-read the size: an update can run code that registers subclasses.
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(subclasses); i++) {
        OvObject *sub = OvWeakref_GET_OBJECT(OvList_GET_ITEM(subclasses, i));
        if (sub == Ov_None)
            continue;
        OvTypeObject *subclass = (OvTypeObject *)sub;
        OvObject *dict = subclass->tp_dict;
        if (dict != nullptr && OvDict_Check(dict) && OvDict_GetItem(dict, name) != nullptr)
            continue;
        if (update_subclasses(subclass, name, pp) < 0)
            return -1;
    }
    return 0;
}

int update_subclasses(OvTypeObject *type, OvObject *name, OvSlotDef **pp)
{
    for (OvSlotDef **q = pp; *q != nullptr; q++)
        update_one_slot(type, *q);
    return recurse_down_subclasses(type, name, pp);
}

// The `__new__` record of every readied type that has a constructor.
OvMethodDef tp_new_methoddef[] = {
    {"__new__", (OvCFunction)(void *)slotwrap_new, METH_VARARGS | METH_KEYWORDS,
     "T.__new__(S, ...) -> a new object with type S, a subtype of T"},
    {nullptr, nullptr, 0, nullptr},
};

int add_tp_new_wrapper(OvTypeObject *type)
{
    static OvObject *new_str = nullptr;
    if (new_str == nullptr) {
        new_str = OvString_InternFromString("__new__");
        if (new_str == nullptr)
            return -1;
    }
    if (OvDict_GetItem(type->tp_dict, new_str) != nullptr)
        return 0;
    OvObject *func = OvCFunction_NewEx(tp_new_methoddef, (OvObject *)type, nullptr);
    if (func == nullptr)
        return -1;
    int err = OvDict_SetItem(type->tp_dict, new_str, func);
    Ov_DECREF(func);
    return err;
}

}  // namespace

void _OvType_FixupSlots(OvTypeObject *type)
{
    _OvSlotDefs_Init();
    for (OvSlotDef *p = _OvSlotDefs; p->name != nullptr;)
        p = update_one_slot(type, p);
}

int _OvType_UpdateSlot(OvTypeObject *type, OvObject *name)
{
    OvType_Modified(type);
    _OvSlotDefs_Init();
    OvSlotDef *ptrs[10 + 1];
    OvSlotDef **pp = ptrs;
    for (OvSlotDef *p = _OvSlotDefs; p->name != nullptr; p++) {
        if (p->name_strobj == name && pp < ptrs + 10)
            *pp++ = p;
    }
    *pp = nullptr;
    // Each update starts at the first entry of the slot's group.
    for (pp = ptrs; *pp != nullptr; pp++) {
        OvSlotDef *p = *pp;
        while (p > _OvSlotDefs && p[-1].offset == p->offset)
            --p;
        *pp = p;
    }
    if (ptrs[0] == nullptr)
        return 0;
    return update_subclasses(type, name, ptrs);
}

void _OvType_UpdateAllSlots(OvTypeObject *type)
{
    _OvSlotDefs_Init();
    for (OvSlotDef *p = _OvSlotDefs; p->name != nullptr; p++)
        _OvType_UpdateSlot(type, p->name_strobj);
}

int _OvType_AddSlotWrappers(OvTypeObject *type)
{
    OvObject *dict = type->tp_dict;
    _OvSlotDefs_Init();
    for (OvSlotDef *p = _OvSlotDefs; p->name != nullptr; p++) {
        if (p->wrapper == nullptr)
            continue;
        void **ptr = _OvType_SlotPtr(type, p->offset);
        if (ptr == nullptr || *ptr == nullptr)
            continue;
        // The first entry of a name with a filled slot wins, and names the dict already
        // holds are kept.
        if (OvDict_GetItem(dict, p->name_strobj) != nullptr)
            continue;
        if (*ptr == (void *)OvObject_HashNotImplemented) {
            // Unhashable: `__hash__` reads None.
            if (OvDict_SetItem(dict, p->name_strobj, Ov_None) < 0)
                return -1;
        } else {
            OvObject *descr = OvDescr_NewWrapper(type, p, *ptr);
            if (descr == nullptr)
                return -1;
            int err = OvDict_SetItem(dict, p->name_strobj, descr);
            Ov_DECREF(descr);
            if (err < 0)
                return -1;
        }
    }
    if (type->tp_new != nullptr && add_tp_new_wrapper(type) < 0)
        return -1;
    return 0;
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
