// Struct sequences: record types built from a static description, whose instances behave as
// the tuple of their visible fields and expose every named field as a read-only attribute.
#include "internal/core.h"
#include "internal/structseq.h"

#include <stddef.h>

// Builds record types at run time by copying a template type object, sizing it for the described
// fields and storing three counts in its dict. An instance keeps its fields in one inline array,
// but its object size is the visible count alone, so length, indexing and slicing stop there while
// attributes also reach the hidden rest. Type setup has to come first, because allocation,
// construction and reduction read the counts back. Allocation hands out zeroed slots for the
// caller to fill; the constructor fills them from a sequence and an optional dict. Concatenation,
// repetition, containment, hashing and comparison work on a temporary tuple of the visible fields.
OV_SOURCE_FILE("Objects\\structseq");

// Recognised by address, not by text: a description must point at this very array, and another
// string with the same characters would count as an ordinary name.
const char _OvStructSequence_UnnamedField[] = "unnamed field";

namespace {

constexpr const char kVisibleKey[] = "n_sequence_fields";
constexpr const char kFieldsKey[] = "n_fields";
constexpr const char kUnnamedKey[] = "n_unnamed_fields";

// Field i lives at this offset plus i pointer sizes. The instance size, the member table and the
// name lookup all rest on that formula.
constexpr size_t kItemsOffset = offsetof(OvStructSequence, ob_item);

inline OvStructSequence *as_seq(OvObject *op) { return (OvStructSequence *)op; }

// Total number of fields, from the instance size the type was built with.
inline Ov_ssize_t field_count(OvTypeObject *tp)
{
    // Reverses the size computation in OvStructSequence_InitType. A type without fields keeps the
    // room of one slot, which stays null unless someone fills it.
    return (Ov_ssize_t)(((size_t)tp->tp_basicsize - kItemsOffset) / sizeof(OvObject *));
}

// One of the three counts stored in the type's dict; -1 with an exception when missing.
Ov_ssize_t dict_count(OvTypeObject *tp, const char *key)
{
    // The reference is borrowed, so it is not released here. A type whose dict does not exist yet
    // takes the error path below.
    OvObject *v = tp->tp_dict != nullptr ? OvDict_GetItemString(tp->tp_dict, key) : nullptr;
    if (v == nullptr || !OvInt_Check(v)) {
        // An exception already pending is kept; otherwise one is raised, so callers may return at
        // once on a negative count.
        if (!OvErr_Occurred())
            OvErr_BadInternalCallHere();
        return -1;
    }
    return OvInt_AS_LONG(v);
}

// The attribute name of field i, or null for an unnamed field. Members keep the position of
// their field, so the lookup holds wherever the unnamed fields stand.
const char *field_name(OvTypeObject *tp, Ov_ssize_t i)
{
    // With fields a, unnamed, b, the table has two members, and i = 2 matches the second one
    // because its offset was computed from the field position, not the member position.
    Ov_ssize_t offset = (Ov_ssize_t)(kItemsOffset + (size_t)i * sizeof(OvObject *));
    for (OvMemberDef *m = tp->tp_members; m != nullptr && m->name != nullptr; m++) {
        if (m->offset == offset)
            return m->name;
    }
    return nullptr;
}

// A new tuple of the visible fields.
OvObject *tuple_view(OvObject *op)
{
    // Visible slots must be filled before this runs, since the references are taken without a null
    // check.
    Ov_ssize_t n = Ov_SIZE(op);
    OvObject *t = OvTuple_New(n);
    if (t == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *v = as_seq(op)->ob_item[i];
        // The tuple takes over one reference per item, so the record has to keep its own.
        Ov_INCREF(v);
        OvTuple_SET_ITEM(t, i, v);
    }
    return t;
}

void structseq_dealloc(OvObject *op)
{
    // Ov_SIZE would miss the hidden fields, so the total comes from the type. Null slots are
    // tolerated because the constructor can drop a record it has only partly filled.
    Ov_ssize_t n = field_count(Ov_TYPE(op));
    for (Ov_ssize_t i = 0; i < n; i++)
        Ov_XDECREF(as_seq(op)->ob_item[i]);
    OvObject_Free(op);
}

Ov_ssize_t structseq_length(OvObject *op) { return Ov_SIZE(op); }

OvObject *structseq_item(OvObject *op, Ov_ssize_t i)
{
    // Negative indices are refused here, not wrapped; structseq_subscript adds the length
    // beforehand. Hidden fields are out of range as well.
    if (i < 0 || i >= Ov_SIZE(op)) {
        OvErr_SetString(OvExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    OvObject *v = as_seq(op)->ob_item[i];
    Ov_INCREF(v);
    return v;
}

OvObject *structseq_slice(OvObject *op, Ov_ssize_t low, Ov_ssize_t high)
{
    Ov_ssize_t n = Ov_SIZE(op);
    if (low < 0)
        low = 0;
    if (high > n)
        high = n;
    // Covers a start past the end: with n = 3, low = 5 and high = 9, high drops to 3 and then
    // rises to 5, giving an empty tuple.
    if (high < low)
        high = low;
    OvObject *t = OvTuple_New(high - low);
    if (t == nullptr)
        return nullptr;
    for (Ov_ssize_t i = low; i < high; i++) {
        OvObject *v = as_seq(op)->ob_item[i];
        Ov_INCREF(v);
        OvTuple_SET_ITEM(t, i - low, v);
    }
    return t;
}

OvObject *structseq_subscript(OvObject *op, OvObject *item)
{
    Ov_ssize_t n = Ov_SIZE(op);
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        // -1 is also a legitimate index, so it counts as a failure only with an exception pending.
        if (i == -1 && OvErr_Occurred())
            return nullptr;
        // Wraps once: with n = 3, -1 becomes 2, while -4 becomes -1 and is rejected by
        // structseq_item.
        if (i < 0)
            i += n;
        return structseq_item(op, i);
    }
    if (OvSlice_Check(item)) {
        Ov_ssize_t start, stop, step, count;
        if (OvSlice_GetIndicesEx(item, n, &start, &stop, &step, &count) < 0)
            return nullptr;
        OvObject *t = OvTuple_New(count > 0 ? count : 0);
        if (t == nullptr)
            return nullptr;
        // k counts results while i walks the source. Reversing three fields starts at 2 with step
        // -1 and reads 2, 1, 0.
        for (Ov_ssize_t k = 0, i = start; k < count; k++, i += step) {
            OvObject *v = as_seq(op)->ob_item[i];
            Ov_INCREF(v);
            OvTuple_SET_ITEM(t, k, v);
        }
        return t;
    }
    OvErr_SetString(OvExc_TypeError, "structseq index must be integer");
    return nullptr;
}

// The sequence operations that go through the tuple view use the tuple's own slots: the
// view is always an exact tuple, so they are what the sequence protocol would choose.
OvObject *structseq_concat(OvObject *op, OvObject *other)
{
    OvObject *t = tuple_view(op);
    if (t == nullptr)
        return nullptr;
    // The result is whatever the tuple slot yields, a plain tuple and not a record. A null result
    // passes through with its exception once the view is released.
    OvObject *r = OvTuple_Type.tp_as_sequence->sq_concat(t, other);
    Ov_DECREF(t);
    return r;
}

OvObject *structseq_repeat(OvObject *op, Ov_ssize_t count)
{
    OvObject *t = tuple_view(op);
    if (t == nullptr)
        return nullptr;
    OvObject *r = OvTuple_Type.tp_as_sequence->sq_repeat(t, count);
    Ov_DECREF(t);
    return r;
}

int structseq_contains(OvObject *op, OvObject *value)
{
    OvObject *t = tuple_view(op);
    if (t == nullptr)
        return -1;
    int r = OvTuple_Type.tp_as_sequence->sq_contains(t, value);
    Ov_DECREF(t);
    return r;
}

Ov_long structseq_hash(OvObject *op)
{
    OvObject *t = tuple_view(op);
    if (t == nullptr)
        return -1;
    // Uses the same visible fields as comparison does, so records that differ just in hidden
    // fields hash alike and equal records keep equal hashes.
    Ov_long h = OvObject_Hash(t);
    Ov_DECREF(t);
    return h;
}

OvObject *structseq_richcompare(OvObject *op, OvObject *other, int cmp)
{
    OvObject *t = tuple_view(op);
    if (t == nullptr)
        return nullptr;
    OvObject *r = OvObject_RichCompare(t, other, cmp);
    Ov_DECREF(t);
    return r;
}

OvObject *structseq_repr(OvObject *op)
{
    // The text is built in a fixed buffer whose last bytes stay free for "...)" and the NUL.
    constexpr size_t kBuf = 512;
    // Three dots, the closing parenthesis and the NUL make 5, so fields may fill the buffer up to
    // byte 507.
    constexpr size_t kReserved = 5;
    constexpr size_t kTypeNameMax = 100;
    char buf[kBuf];
    char *p = buf;
    char *const limit = buf + kBuf - kReserved;
    OvTypeObject *tp = Ov_TYPE(op);

    size_t len = strlen(tp->tp_name);
    // Capping the name leaves p at most 101 bytes in after the parenthesis, well before limit, so
    // the space computed in the loop cannot go negative.
    if (len > kTypeNameMax)
        len = kTypeNameMax;
    memcpy(p, tp->tp_name, len);
    p += len;
    *p++ = '(';

    OvMemberDef *member = tp->tp_members;
    bool last_was_field = false;
    for (Ov_ssize_t i = 0; i < Ov_SIZE(op); i++) {
        OvObject *r = OvObject_Repr(as_seq(op)->ob_item[i]);
        if (r == nullptr)
            return nullptr;
        // Members skip unnamed fields, so with unnamed visible fields the names shift and run
        // out before the fields do; the table's end is never passed.
        const char *name = "";
        if (member != nullptr && member->name != nullptr)
            name = (member++)->name;
        size_t name_len = strlen(name);
        size_t repr_len = (size_t)OvString_GET_SIZE(r);
        // Counts the equals sign and the trailing comma and space: name a with repr 10 needs 1 + 1
        // + 2 + 2 = 6 bytes.
        size_t need = name_len + 1 + repr_len + 2;
        if (need <= (size_t)(limit - p)) {
            memcpy(p, name, name_len);
            p += name_len;
            *p++ = '=';
            memcpy(p, OvString_AS_STRING(r), repr_len);
            p += repr_len;
            *p++ = ',';
            *p++ = ' ';
            last_was_field = true;
            Ov_DECREF(r);
        } else {
            Ov_DECREF(r);
            // This may write past limit, into the reserved bytes. The flag is cleared so that the
            // trimming after the loop does not cut into the dots.
            memcpy(p, "...", 3);
            p += 3;
            last_was_field = false;
            break;
        }
    }
    // Removes the separator after the last field. With no visible fields the flag is still false
    // and the parentheses close empty.
    if (last_was_field)
        p -= 2;
    *p++ = ')';
    return OvString_FromStringAndSize(buf, p - buf);
}

OvObject *structseq_reduce(OvObject *op, OvObject *)
{
    OvTypeObject *tp = Ov_TYPE(op);
    Ov_ssize_t n_fields = dict_count(tp, kFieldsKey);
    if (n_fields < 0)
        return nullptr;
    OvObject *tup = tuple_view(op);
    if (tup == nullptr)
        return nullptr;
    OvObject *dict = OvDict_New();
    if (dict == nullptr) {
        Ov_DECREF(tup);
        return nullptr;
    }
    // Starts at the first hidden field, as the tuple already holds the visible ones. Unnamed
    // hidden fields have no key to travel under and come back as None.
    for (Ov_ssize_t i = Ov_SIZE(op); i < n_fields; i++) {
        const char *name = field_name(tp, i);
        if (name != nullptr && OvDict_SetItemString(dict, name, as_seq(op)->ob_item[i]) < 0) {
            Ov_DECREF(tup);
            Ov_DECREF(dict);
            return nullptr;
        }
    }
    // The pack holds its own references, so both parts are released before the result is checked,
    // which covers success and failure alike.
    OvObject *args = OvTuple_Pack(2, tup, dict);
    Ov_DECREF(tup);
    Ov_DECREF(dict);
    if (args == nullptr)
        return nullptr;
    // Calling the type with these arguments leads to structseq_new, whose sequence and dict
    // parameters match the pair.
    OvObject *r = OvTuple_Pack(2, (OvObject *)tp, args);
    Ov_DECREF(args);
    return r;
}

OvObject *structseq_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"sequence", "dict", nullptr};
    OvObject *arg = nullptr;
    OvObject *dict = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|O:structseq", (char **)kwlist, &arg, &dict))
        return nullptr;
    // A new reference that each later exit has to release.
    OvObject *seq = OvSequence_Fast(arg, "constructor requires a sequence");
    if (seq == nullptr)
        return nullptr;
    if (dict != nullptr && !OvDict_Check(dict)) {
        OvErr_Format(OvExc_TypeError, "%.500s() takes a dict as second arg, if any",
                     type->tp_name);
        Ov_DECREF(seq);
        return nullptr;
    }
    Ov_ssize_t len = OvSequence_Fast_GET_SIZE(seq);
    Ov_ssize_t min_len = dict_count(type, kVisibleKey);
    // A failed lookup passes -1 down the chain and skips the remaining lookups, so the single test
    // on n_unnamed catches all three.
    Ov_ssize_t max_len = min_len < 0 ? -1 : dict_count(type, kFieldsKey);
    Ov_ssize_t n_unnamed = max_len < 0 ? -1 : dict_count(type, kUnnamedKey);
    if (n_unnamed < 0) {
        Ov_DECREF(seq);
        return nullptr;
    }
    // With hidden fields the length may vary: 10 visible out of 13 accepts 10 to 13 items. Without
    // them it must match exactly.
    if (min_len == max_len) {
        if (len != min_len) {
            OvErr_Format(OvExc_TypeError, "%.500s() takes a %zd-sequence (%zd-sequence given)",
                         type->tp_name, min_len, len);
            Ov_DECREF(seq);
            return nullptr;
        }
    } else if (len < min_len) {
        OvErr_Format(OvExc_TypeError,
                     "%.500s() takes an at least %zd-sequence (%zd-sequence given)",
                     type->tp_name, min_len, len);
        Ov_DECREF(seq);
        return nullptr;
    } else if (len > max_len) {
        OvErr_Format(OvExc_TypeError,
                     "%.500s() takes an at most %zd-sequence (%zd-sequence given)",
                     type->tp_name, max_len, len);
        Ov_DECREF(seq);
        return nullptr;
    }
    OvObject *res = OvStructSequence_New(type);
    if (res == nullptr) {
        Ov_DECREF(seq);
        return nullptr;
    }
    // A sequence longer than the visible part goes on into the hidden slots; the length checks
    // above keep it within the array.
    for (Ov_ssize_t i = 0; i < len; i++) {
        OvObject *v = OvSequence_Fast_GET_ITEM(seq, i);
        Ov_INCREF(v);
        as_seq(res)->ob_item[i] = v;
    }
    // With 13 fields and 11 items given, slots 11 and 12 are looked up in the dict by name and
    // default to None. Dict entries for fields the sequence already supplied are ignored.
    for (Ov_ssize_t i = len; i < max_len; i++) {
        OvObject *v = nullptr;
        const char *name = dict != nullptr ? field_name(type, i) : nullptr;
        if (name != nullptr) {
            v = OvDict_GetItemString(dict, name);
            // Null can mean a missing key or a failed lookup; just the latter aborts, and
            // releasing the half-filled record relies on its zeroed slots.
            if (v == nullptr && OvErr_Occurred()) {
                Ov_DECREF(seq);
                Ov_DECREF(res);
                return nullptr;
            }
        }
        if (v == nullptr)
            v = Ov_None;
        Ov_INCREF(v);
        as_seq(res)->ob_item[i] = v;
    }
    Ov_DECREF(seq);
    return res;
}

// No assignment slots are set, which keeps items read-only through the sequence protocol.
OvSequenceMethods structseq_as_sequence = {
    .sq_length = structseq_length,
    .sq_concat = structseq_concat,
    .sq_repeat = structseq_repeat,
    .sq_item = structseq_item,
    .sq_slice = structseq_slice,
    .sq_contains = structseq_contains,
};

OvMappingMethods structseq_as_mapping = {
    .mp_length = structseq_length,
    .mp_subscript = structseq_subscript,
};

OvMethodDef structseq_methods[] = {
    {"__reduce__", structseq_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Every struct-sequence type starts as a copy of this one.
const OvTypeObject structseq_template = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = nullptr,
    .tp_basicsize = sizeof(OvStructSequence),
    .tp_itemsize = 0,
    .tp_dealloc = structseq_dealloc,
    .tp_repr = structseq_repr,
    .tp_as_sequence = &structseq_as_sequence,
    .tp_as_mapping = &structseq_as_mapping,
    .tp_hash = structseq_hash,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_richcompare = structseq_richcompare,
    .tp_methods = structseq_methods,
    .tp_new = structseq_new,
};

// Stores an int under an interned key of the type's dict.
bool set_count(OvObject *dict, const char *key, Ov_ssize_t value)
{
    OvObject *k = OvString_InternFromString(key);
    if (k == nullptr)
        return false;
    OvObject *v = OvInt_FromSsize_t(value);
    if (v == nullptr) {
        Ov_DECREF(k);
        return false;
    }
    // The dict keeps its own references, so both are released whatever the outcome.
    int r = OvDict_SetItem(dict, k, v);
    Ov_DECREF(k);
    Ov_DECREF(v);
    return r == 0;
}

}  // namespace

extern "C" {

// Returns nothing, so failure shows only as a pending exception. The name, doc and field strings
// are stored as pointers, not copied, and must outlive the type.
void OvStructSequence_InitType(OvTypeObject *type, OvStructSequence_Desc *desc)
{
    Ov_ssize_t n_fields = 0, n_unnamed = 0;
    for (OvStructSequence_Field *f = desc->fields; f->name != nullptr; f++) {
        n_fields++;
        if (f->name == _OvStructSequence_UnnamedField)
            n_unnamed++;
    }

    // Overwrites the whole object, reference count included, so it has to precede the other
    // assignments and must not hit a type already in use.
    memcpy((void *)type, &structseq_template, sizeof(OvTypeObject));
    type->tp_name = desc->name;
    type->tp_doc = desc->doc;
    size_t size;
    // The last test is needed because tp_basicsize is signed: a size could fit size_t and still
    // turn negative there.
    if (__builtin_mul_overflow((size_t)n_fields, sizeof(OvObject *), &size) ||
        __builtin_add_overflow(size, kItemsOffset, &size) || size > (size_t)OV_SSIZE_T_MAX) {
        OvErr_NoMemory();
        return;
    }
    // A record without fields still has the room of one, as the record layout declares it.
    type->tp_basicsize = (Ov_ssize_t)(n_fields > 0 ? size : sizeof(OvStructSequence));
    type->tp_itemsize = 0;

    Ov_ssize_t n_members = n_fields - n_unnamed;
    // The extra entry is for the null-name terminator that ends the walks over the table.
    OvMemberDef *members = OvMem_New(OvMemberDef, n_members + 1);
    if (members == nullptr) {
        OvErr_NoMemory();
        return;
    }
    Ov_ssize_t k = 0;
    for (Ov_ssize_t i = 0; i < n_fields; i++) {
        const OvStructSequence_Field &f = desc->fields[i];
        if (f.name == _OvStructSequence_UnnamedField)
            continue;
        members[k].name = f.name;
        members[k].type = T_OBJECT;
        // Uses i, not k: after a skipped unnamed field the two drift apart, and field_name depends
        // on the real slot position.
        members[k].offset = (Ov_ssize_t)(kItemsOffset + (size_t)i * sizeof(OvObject *));
        members[k].flags = READONLY;
        members[k].doc = f.doc;
        k++;
    }
    members[k] = OvMemberDef{nullptr, 0, 0, 0, nullptr};
    type->tp_members = members;

    // Members must be in place by now so that they become attributes, and the dict used below has
    // to exist before the counts are stored.
    if (OvType_Ready(type) < 0)
        return;
    Ov_INCREF(type);

    OvObject *dict = type->tp_dict;
    // The visible count is taken from the description as given; it must not exceed n_fields, since
    // loops over Ov_SIZE read that many slots.
    if (!set_count(dict, kVisibleKey, desc->n_in_sequence) ||
        !set_count(dict, kFieldsKey, n_fields) || !set_count(dict, kUnnamedKey, n_unnamed))
        return;
}

OvObject *OvStructSequence_New(OvTypeObject *type)
{
    Ov_ssize_t visible = dict_count(type, kVisibleKey);
    if (visible < 0)
        return nullptr;
    size_t size = (size_t)type->tp_basicsize;
    OvObject *op = (OvObject *)OvObject_Malloc(size);
    if (op == nullptr)
        return OvErr_NoMemory();
    // Null slots let structseq_dealloc handle a record dropped before it is full. Callers must
    // still fill the visible ones before using it as a tuple.
    memset(op, 0, size);
    Ov_TYPE(op) = type;
    Ov_REFCNT(op) = 1;
    // Just the visible count goes here; field_count recovers the total from the type.
    Ov_SIZE(op) = visible;
    return op;
}

}  // extern "C"
