// Tuples: the shared empty tuple, per-size free lists, the C API, the type and its iterator.
#include "internal/core.h"
#include "internal/gc.h"
#include "internal/sequence.h"

// Implements fixed-length sequences whose items sit inline in the object's own block. OvTuple_New
// takes a block from the free lists or allocates one, and returns it with null items for the
// caller to fill before other code sees the tuple; tuple_dealloc puts exact tuples back on the
// same lists. Slicing, concatenation, repetition and subtype construction build on that and take a
// reference for each item they copy. An exact tuple is often returned itself instead of being
// copied, which works because tuples do not change once shared. The iterator holds a reference to
// its tuple and walks it by index.
OV_SOURCE_FILE("Objects\\tupleobject");

namespace {

// Dead tuples of sizes 1..19 are kept for reuse, chained through their first item slot.
// List 0 holds only the shared empty tuple.
constexpr int kNumFreeSizes = 20;
// Bounds the memory held by dead tuples: 19 sizes of at most 2000 each make 38000 blocks.
constexpr int kMaxFreePerSize = 2000;

// Indexed by tuple size. For sizes 1 and up each entry heads a chain whose link is items[0], so a
// listed tuple must hold no live items.
OvTupleObject *free_list[kNumFreeSizes];
// Length of each chain, to be changed together with free_list; entry 0 is 1 while the shared empty
// tuple exists.
int numfree[kNumFreeSizes];

inline OvObject **items_of(OvObject *op) { return ((OvTupleObject *)op)->items; }

}  // namespace

extern "C" {

// Returns a new reference, or null with an error set. The tuple is already tracked by the
// collector while its items are null, so code that walks the items of a fresh tuple must accept
// null.
OvObject *OvTuple_New(Ov_ssize_t size)
{
    if (size < 0) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if (size == 0 && free_list[0] != nullptr) {
        Ov_INCREF(free_list[0]);
        return (OvObject *)free_list[0];
    }
    OvTupleObject *op;
    // Size 0 gets past this test only when the shared empty tuple does not exist yet, and then
    // takes the allocation path.
    if (size < kNumFreeSizes && (op = free_list[size]) != nullptr) {
        // A recycled tuple keeps its type (exactly tuple) and size.
        free_list[size] = (OvTupleObject *)op->items[0];
        numfree[size]--;
        // The tuple was put on the list when its count reached zero, so it needs a fresh count for
        // the new owner.
        Ov_REFCNT(op) = 1;
    } else {
        Ov_ssize_t nbytes;
        // Rejects sizes whose byte count, with the object and collector headers added, would not
        // fit in a signed size.
        if (__builtin_mul_overflow(size, (Ov_ssize_t)sizeof(OvObject *), &nbytes) ||
            nbytes > OV_SSIZE_T_MAX - (Ov_ssize_t)(sizeof(OvTupleObject) + sizeof(OvGC_Head)))
            return OvErr_NoMemory();
        op = (OvTupleObject *)_OvObject_GC_NewVar(&OvTuple_Type, size);
        if (op == nullptr)
            return nullptr;
    }
    // Needed for recycled blocks too: tuple_dealloc releases the items without clearing them, and
    // slot 0 still holds the chain link.
    for (Ov_ssize_t i = 0; i < size; i++)
        op->items[i] = nullptr;
    if (size == 0) {
        // The shared empty tuple: the free list keeps one reference for the process' life.
        free_list[0] = op;
        numfree[0] = 1;
        // The count becomes 2, one for the list and one for the caller, so the caller's release
        // cannot free the shared object.
        Ov_INCREF(op);
    }
    // Tracking waits until the slots are null, because a collection would otherwise follow stale
    // pointers.
    _OvObject_GC_TRACK(op);
    return (OvObject *)op;
}

// Returns -1 with an error for null or a non-tuple; subtypes are accepted.
Ov_ssize_t OvTuple_Size(OvObject *op)
{
    if (op == nullptr || !OvTuple_Check(op)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return Ov_SIZE(op);
}

// The result is borrowed, and a negative index is an error rather than a count from the end. A
// slot not yet filled gives null with no error set.
OvObject *OvTuple_GetItem(OvObject *op, Ov_ssize_t i)
{
    if (op == nullptr || !OvTuple_Check(op)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if (i < 0 || i >= Ov_SIZE(op)) {
        OvErr_SetString(OvExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    return items_of(op)[i];
}

// Takes over the caller's reference to newitem even when it fails, so the caller must not release
// it afterwards. The count must be exactly 1: this is for filling a new tuple, not for changing
// one that others hold.
int OvTuple_SetItem(OvObject *op, Ov_ssize_t i, OvObject *newitem)
{
    if (op == nullptr || !OvTuple_Check(op) || Ov_REFCNT(op) != 1) {
        Ov_XDECREF(newitem);
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (i < 0 || i >= Ov_SIZE(op)) {
        Ov_XDECREF(newitem);
        OvErr_SetString(OvExc_IndexError, "tuple assignment index out of range");
        return -1;
    }
    OvObject **p = items_of(op) + i;
    OvObject *old = *p;
    *p = newitem;
    // Released after the slot is overwritten, since a destructor could reach the tuple and read a
    // dead item.
    Ov_XDECREF(old);
    return 0;
}

// Out-of-range bounds are clamped by _OvTuple_Slice and raise no error.
OvObject *OvTuple_GetSlice(OvObject *op, Ov_ssize_t i, Ov_ssize_t j)
{
    if (op == nullptr || !OvTuple_Check(op)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return _OvTuple_Slice(op, i, j);
}

// Expects exactly n non-null objects. It adds its own references and the caller keeps its own,
// unlike OvTuple_SetItem, which consumes one.
OvObject *OvTuple_Pack(Ov_ssize_t n, ...)
{
    OvObject *result = OvTuple_New(n);
    if (result == nullptr)
        return nullptr;
    va_list vargs;
    va_start(vargs, n);
    OvObject **items = items_of(result);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *o = va_arg(vargs, OvObject *);
        Ov_INCREF(o);
        items[i] = o;
    }
    va_end(vargs);
    return result;
}

// The block may move, so callers must go on with *pv and forget older pointers. On failure the
// tuple is released, *pv is null and -1 is returned. Any size-0 tuple passes the sharing check, as
// it is replaced and not altered.
int _OvTuple_Resize(OvObject **pv, Ov_ssize_t newsize)
{
    OvObject *v = *pv;
    // Only a tuple nobody else can see may change; a negative size is refused as misuse.
    if (v == nullptr || !OvTuple_CheckExact(v) || (Ov_SIZE(v) != 0 && Ov_REFCNT(v) != 1) ||
        newsize < 0) {
        *pv = nullptr;
        Ov_XDECREF(v);
        OvErr_BadInternalCallHere();
        return -1;
    }
    Ov_ssize_t oldsize = Ov_SIZE(v);
    if (oldsize == newsize)
        return 0;
    if (oldsize == 0) {
        // The shared empty tuple is never resized in place.
        Ov_DECREF(v);
        *pv = OvTuple_New(newsize);
        return *pv == nullptr ? -1 : 0;
    }
    // The collector links objects by address and reallocation may move this one, so it has to be
    // off the list meanwhile.
    OvObject_GC_UnTrack(v);
    OvObject **items = items_of(v);
    // Releases the items cut off by shrinking: going from 5 to 3 drops items 3 and 4. Each slot is
    // nulled before its release.
    for (Ov_ssize_t i = newsize; i < oldsize; i++) {
        OvObject *o = items[i];
        items[i] = nullptr;
        Ov_XDECREF(o);
    }
    OvTupleObject *sv = (OvTupleObject *)_OvObject_GC_Resize((OvVarObject *)v, newsize);
    if (sv == nullptr) {
        // The old block is intact; the tuple goes away with the items it still holds.
        *pv = nullptr;
        // Items past newsize are already gone after a shrink and slots past oldsize never existed,
        // so the smaller of the two bounds what is left to release.
        Ov_ssize_t n = newsize < oldsize ? newsize : oldsize;
        for (Ov_ssize_t i = n - 1; i >= 0; i--) {
            OvObject *o = items[i];
            items[i] = nullptr;
            Ov_XDECREF(o);
        }
        OvObject_GC_Del(v);
        return -1;
    }
    Ov_REFCNT(sv) = 1;
    // Reallocation leaves added memory undefined. Growing from 2 to 5 nulls slots 2, 3 and 4
    // before the collector can see them.
    if (newsize > oldsize)
        memset(sv->items + oldsize, 0, (size_t)(newsize - oldsize) * sizeof(OvObject *));
    *pv = (OvObject *)sv;
    OvObject_GC_Track(sv);
    return 0;
}

// Takes a tuple off the collector's list when it cannot be part of a cycle, which saves work in
// later collections. Subtypes are left alone because their instances may carry other references.
void _OvTuple_MaybeUntrack(OvObject *op)
{
    if (!OvTuple_CheckExact(op) || !_OvObject_GC_IS_TRACKED(op))
        return;
    OvObject **items = items_of(op);
    for (Ov_ssize_t i = 0, n = Ov_SIZE(op); i < n; i++) {
        OvObject *elt = items[i];
        // Still being filled: keep tracking.
        if (elt == nullptr)
            return;
        // An item is harmless if it is not a collector type, or is an exact tuple that is itself
        // untracked. So (1, 2) is untracked at once, while ((1, 2), 3) must wait until the inner
        // tuple has been.
        if (OvObject_IS_GC(elt) && !(OvTuple_CheckExact(elt) && !_OvObject_GC_IS_TRACKED(elt)))
            return;
    }
    OvObject_GC_UnTrack(op);
}

// Returns how many blocks were freed. The shared empty tuple is live, so the loop starts at size
// 1.
int OvTuple_ClearFreeList(void)
{
    int freed = 0;
    for (int i = 1; i < kNumFreeSizes; i++) {
        OvTupleObject *p = free_list[i];
        freed += numfree[i];
        free_list[i] = nullptr;
        numfree[i] = 0;
        while (p != nullptr) {
            OvTupleObject *q = p;
            // The link lives inside the block, so it is read before the block is freed.
            p = (OvTupleObject *)p->items[0];
            OvObject_GC_Del(q);
        }
    }
    return freed;
}

// Drops only the list's own reference to the empty tuple, so other holders keep it alive. Clearing
// the entry first means a later OvTuple_New(0) would make a new one.
void OvTuple_Fini(void)
{
    OvTupleObject *empty = free_list[0];
    free_list[0] = nullptr;
    numfree[0] = 0;
    Ov_XDECREF(empty);
    OvTuple_ClearFreeList();
}

}  // extern "C"

// Clamps the bounds instead of failing. For 4 items, (-2, 9) becomes 0 to 4 and returns an exact
// tuple itself, while (3, 1) becomes 3 to 3 and gives the empty tuple. A subtype instance is
// always copied into a plain tuple. The caller must pass a tuple, as the type is not checked here.
OvObject *_OvTuple_Slice(OvObject *op, Ov_ssize_t ilow, Ov_ssize_t ihigh)
{
    Ov_ssize_t size = Ov_SIZE(op);
    if (ilow < 0)
        ilow = 0;
    if (ihigh > size)
        ihigh = size;
    if (ihigh < ilow)
        ihigh = ilow;
    if (ilow == 0 && ihigh == size && OvTuple_CheckExact(op)) {
        Ov_INCREF(op);
        return op;
    }
    Ov_ssize_t len = ihigh - ilow;
    OvObject *np = OvTuple_New(len);
    if (np == nullptr)
        return nullptr;
    // Indexed from the tuple itself: a start far past the end forms no pointer out of it.
    OvObject **src = items_of(op);
    OvObject **dest = items_of(np);
    for (Ov_ssize_t i = 0; i < len; i++) {
        OvObject *v = src[ilow + i];
        Ov_INCREF(v);
        dest[i] = v;
    }
    return np;
}

namespace {

// ---- Slots of tuple ----

void tuple_dealloc(OvObject *op)
{
    Ov_ssize_t len = Ov_SIZE(op);
    // Must precede the item releases, which can start a collection that would otherwise walk items
    // already freed.
    _OvObject_GC_UNTRACK(op);
    // Deeply nested tuples are released by the trashcan rather than by deep recursion.
    Ov_TRASHCAN_SAFE_BEGIN(op)
    bool kept = false;
    // A length of 0 belongs to an empty subtype instance, a tuple shrunk to nothing by
    // _OvTuple_Resize, or the shared empty one after OvTuple_Fini. None has a slot for the chain
    // link, so they go straight to tp_free.
    if (len > 0) {
        OvObject **items = items_of(op);
        for (Ov_ssize_t i = len - 1; i >= 0; i--)
            Ov_XDECREF(items[i]);
        // Only exact tuples may be kept, because OvTuple_New hands a recycled block out as a plain
        // tuple without setting its type. The size field stays valid, as each list holds a single
        // size.
        if (len < kNumFreeSizes && numfree[len] < kMaxFreePerSize && OvTuple_CheckExact(op)) {
            items[0] = (OvObject *)free_list[len];
            numfree[len]++;
            free_list[len] = (OvTupleObject *)op;
            kept = true;
        }
    }
    if (!kept)
        Ov_TYPE(op)->tp_free(op);
    Ov_TRASHCAN_SAFE_END(op)
}

// Runs on tuples still being filled as well; Ov_VISIT passes over null slots.
int tuple_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    OvObject **items = items_of(op);
    for (Ov_ssize_t i = Ov_SIZE(op); --i >= 0;)
        Ov_VISIT(items[i]);
    return 0;
}

int tuple_print(OvObject *op, FILE *fp, int flags)
{
    fputs("(", fp);
    for (Ov_ssize_t i = 0; i < Ov_SIZE(op); i++) {
        if (i > 0)
            fputs(", ", fp);
        if (OvObject_Print(items_of(op)[i], fp, 0) != 0)
            return -1;
    }
    // A one-item tuple needs the trailing comma, as in (1,), to differ from a parenthesised value.
    if (Ov_SIZE(op) == 1)
        fputs(",", fp);
    fputs(")", fp);
    return 0;
}

// Collects the repr of each item, glues the brackets onto the first and last pieces, then joins
// them. For (1, 2) the pieces become "(1" and "2)", joined as "(1, 2)". With one item both
// brackets go onto the same piece, giving "(1,)".
OvObject *tuple_repr(OvObject *op)
{
    Ov_ssize_t n = Ov_SIZE(op);
    if (n == 0)
        return OvString_FromString("()");
    // A positive status means this tuple's repr is already running further up the stack, so a
    // short marker ends the recursion. A negative one is an error.
    int status = Ov_ReprEnter(op);
    if (status != 0)
        return status > 0 ? OvString_FromString("(...)") : nullptr;

    OvObject *result = nullptr;
    OvObject *pieces = OvTuple_New(n);
    if (pieces != nullptr) {
        Ov_ssize_t i;
        for (i = 0; i < n; i++) {
            OvObject *s = OvObject_Repr(items_of(op)[i]);
            if (s == nullptr)
                break;
            OvTuple_SET_ITEM(pieces, i, s);
        }
        // If an item's repr failed, i stops short of n, result stays null and the pieces made so
        // far are released with the tuple.
        if (i == n) {
            OvObject **ps = items_of(pieces);
            OvObject *head = OvString_FromString("(");
            OvString_ConcatAndDel(&head, ps[0]);
            // The concatenation consumed the old ps[0], so the slot must be overwritten even if
            // head is now null; otherwise releasing pieces would drop that string twice.
            ps[0] = head;
            if (head != nullptr) {
                OvString_ConcatAndDel(&ps[n - 1], OvString_FromString(n == 1 ? ",)" : ")"));
                if (ps[n - 1] != nullptr) {
                    OvObject *sep = OvString_FromString(", ");
                    if (sep != nullptr) {
                        result = _OvString_Join(sep, pieces);
                        Ov_DECREF(sep);
                    }
                }
            }
        }
        Ov_DECREF(pieces);
    }
    // Has to run on each path after a successful enter, or the next repr of this tuple would print
    // only the marker.
    Ov_ReprLeave(op);
    return result;
}

Ov_ssize_t tuple_length(OvObject *op) { return Ov_SIZE(op); }

// Only the right operand needs a type check, since the slot is reached through a tuple on the
// left. The result is a plain tuple even when the operands are subtype instances.
OvObject *tuple_concat(OvObject *a, OvObject *bb)
{
    if (!OvTuple_Check(bb)) {
        OvErr_Format(OvExc_TypeError, "can only concatenate tuple (not \"%.200s\") to tuple",
                     Ov_TYPE(bb)->tp_name);
        return nullptr;
    }
    Ov_ssize_t na = Ov_SIZE(a), nb = Ov_SIZE(bb), size;
    if (__builtin_add_overflow(na, nb, &size))
        return OvErr_NoMemory();
    OvObject *np = OvTuple_New(size);
    if (np == nullptr)
        return nullptr;
    OvObject **dest = items_of(np);
    for (Ov_ssize_t i = 0; i < na; i++) {
        OvObject *v = items_of(a)[i];
        Ov_INCREF(v);
        dest[i] = v;
    }
    for (Ov_ssize_t i = 0; i < nb; i++) {
        OvObject *v = items_of(bb)[i];
        Ov_INCREF(v);
        dest[na + i] = v;
    }
    return np;
}

// Returns the same object when an exact tuple is empty or repeated once. A non-empty subtype
// instance with n of 1 falls through and is copied into a plain tuple, and a negative count acts
// as 0.
OvObject *tuple_repeat(OvObject *a, Ov_ssize_t n)
{
    Ov_ssize_t len = Ov_SIZE(a);
    if (len == 0 || n == 1) {
        if (OvTuple_CheckExact(a)) {
            Ov_INCREF(a);
            return a;
        }
        if (len == 0)
            return OvTuple_New(0);
    }
    if (n < 0)
        n = 0;
    Ov_ssize_t size;
    // Guards the item count itself; OvTuple_New separately guards the byte count.
    if (__builtin_mul_overflow(len, n, &size))
        return OvErr_NoMemory();
    OvObject *np = OvTuple_New(size);
    if (np == nullptr)
        return nullptr;
    OvObject **p = items_of(np);
    for (Ov_ssize_t i = 0; i < n; i++) {
        for (Ov_ssize_t j = 0; j < len; j++) {
            OvObject *v = items_of(a)[j];
            Ov_INCREF(v);
            *p++ = v;
        }
    }
    return np;
}

// Returns a new reference, unlike OvTuple_GetItem. Negative indices are not adjusted here;
// tuple_subscript adds the length first.
OvObject *tuple_item(OvObject *op, Ov_ssize_t i)
{
    if (i < 0 || i >= Ov_SIZE(op)) {
        OvErr_SetString(OvExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    OvObject *v = items_of(op)[i];
    Ov_INCREF(v);
    return v;
}

OvObject *tuple_slice(OvObject *op, Ov_ssize_t i, Ov_ssize_t j) { return _OvTuple_Slice(op, i, j); }

// Returns 1, 0 or -1. The loop stops at the first non-zero result, so a failed comparison comes
// back as the error.
int tuple_contains(OvObject *op, OvObject *el)
{
    int cmp = 0;
    for (Ov_ssize_t i = 0; cmp == 0 && i < Ov_SIZE(op); i++)
        cmp = OvObject_RichCompareBool(el, items_of(op)[i], Ov_EQ);
    return cmp;
}

OvObject *tuple_subscript(OvObject *op, OvObject *item)
{
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        // -1 is also a valid index, so only a pending exception marks it as a failure.
        if (i == -1 && OvErr_Occurred())
            return nullptr;
        // With 3 items, -1 becomes 2, while -5 becomes -2 and is refused by tuple_item.
        if (i < 0)
            i += Ov_SIZE(op);
        return tuple_item(op, i);
    }
    if (OvSlice_Check(item)) {
        Ov_ssize_t start, stop, step;
        if (_OvSlice_Unpack(item, &start, &stop, &step) < 0)
            return nullptr;
        // Brings start and stop into range and returns the number of items selected. For 5 items,
        // [4:0:-2] picks indices 4 and 2, a length of 2.
        Ov_ssize_t slicelength = _OvSlice_AdjustIndices(Ov_SIZE(op), &start, &stop, step);
        if (slicelength <= 0)
            return OvTuple_New(0);
        if (start == 0 && step == 1 && slicelength == Ov_SIZE(op) && OvTuple_CheckExact(op)) {
            Ov_INCREF(op);
            return op;
        }
        OvObject *result = OvTuple_New(slicelength);
        if (result == nullptr)
            return nullptr;
        OvObject **src = items_of(op);
        OvObject **dest = items_of(result);
        // cur moves by step, which may be negative, while i counts the results; the loop ends on
        // the count, never by comparing cur with stop.
        for (Ov_ssize_t cur = start, i = 0; i < slicelength; cur += step, i++) {
            OvObject *it = src[cur];
            Ov_INCREF(it);
            dest[i] = it;
        }
        return result;
    }
    OvErr_Format(OvExc_TypeError, "tuple indices must be integers, not %.200s",
                 Ov_TYPE(item)->tp_name);
    return nullptr;
}

// Multiplying after each xor makes the order of items matter. The arithmetic is unsigned so that
// it wraps instead of overflowing. An unhashable item makes the whole hash fail.
Ov_long tuple_hash(OvObject *op)
{
    Ov_ulong x = 0x345678UL;
    Ov_ulong mult = 1000003UL;
    Ov_ssize_t len = Ov_SIZE(op);
    OvObject **p = items_of(op);
    while (--len >= 0) {
        // len has already been lowered for this item. In a pair it is 1 here, so the multiplier
        // for the second item is 1000003 + 82520 + 2 = 1082525.
        Ov_long y = OvObject_Hash(*p++);
        if (y == -1)
            return -1;
        x = (x ^ (Ov_ulong)y) * mult;
        // The multiplier grows with the number of items still to come.
        mult += (Ov_ulong)(82520UL + (Ov_ulong)len + (Ov_ulong)len);
    }
    x += 97531UL;
    Ov_long result = (Ov_long)x;
    // -1 is reserved for errors, so a computed -1 is reported as -2.
    return result == -1 ? -2 : result;
}

// Looks for the first pair of items that are not equal. If there is none, the lengths decide, so
// (1, 2) sorts before (1, 2, 3).
OvObject *tuple_richcompare(OvObject *v, OvObject *w, int op)
{
    if (!OvTuple_Check(v) || !OvTuple_Check(w))
        Ov_RETURN_NOTIMPLEMENTED;
    Ov_ssize_t vlen = Ov_SIZE(v), wlen = Ov_SIZE(w), i;
    for (i = 0; i < vlen && i < wlen; i++) {
        int k = OvObject_RichCompareBool(items_of(v)[i], items_of(w)[i], Ov_EQ);
        if (k < 0)
            return nullptr;
        if (!k)
            break;
    }
    if (i >= vlen || i >= wlen)
        return _OvSeq_CompareSizes(vlen, wlen, op);
    // The first differing items decide.
    if (op == Ov_EQ) {
        Ov_INCREF(Ov_False);
        return Ov_False;
    }
    if (op == Ov_NE) {
        Ov_INCREF(Ov_True);
        return Ov_True;
    }
    // Only ordering operators get here. For (1, 5) > (1, 3) the items at index 1 are compared with
    // the same operator, and the result object is returned as it is.
    return OvObject_RichCompare(items_of(v)[i], items_of(w)[i], op);
}

// ---- The tuple iterator ----

struct TupleIterObject {
    OvObject_HEAD
    Ov_ssize_t index;     // the next item
    OvTupleObject *seq;   // NULL once exhausted
};

// The reference is null if the iterator ran to its end, hence the null-tolerant release.
void tupleiter_dealloc(OvObject *op)
{
    TupleIterObject *it = (TupleIterObject *)op;
    OvObject_GC_UnTrack(it);
    Ov_XDECREF(it->seq);
    OvObject_GC_Del(it);
}

int tupleiter_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((TupleIterObject *)op)->seq);
    return 0;
}

// Null without an exception signals the end. The tuple is released at that moment, and later calls
// keep returning null because seq stays null.
OvObject *tupleiter_next(OvObject *op)
{
    TupleIterObject *it = (TupleIterObject *)op;
    OvTupleObject *seq = it->seq;
    if (seq == nullptr)
        return nullptr;
    if (it->index < Ov_SIZE(seq)) {
        OvObject *item = seq->items[it->index];
        ++it->index;
        Ov_INCREF(item);
        return item;
    }
    // Cleared before the release, since freeing the tuple can run code that uses this iterator
    // again.
    it->seq = nullptr;
    Ov_DECREF(seq);
    return nullptr;
}

// Gives the number of items still to come, and 0 once the tuple has been released.
OvObject *tupleiter_len(OvObject *op, OvObject *)
{
    TupleIterObject *it = (TupleIterObject *)op;
    Ov_ssize_t len = 0;
    if (it->seq != nullptr)
        len = Ov_SIZE(it->seq) - it->index;
    return OvInt_FromSsize_t(len);
}

OvMethodDef tupleiter_methods[] = {
    {"__length_hint__", (OvCFunction)tupleiter_len, METH_NOARGS,
     "Private method returning an estimate of len(list(it))."},
    {nullptr, nullptr, 0, nullptr},
};

// Not exported: reachable only through iter() of a tuple.
OvTypeObject tupleiter_type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "tupleiterator",
    .tp_basicsize = sizeof(TupleIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = tupleiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = tupleiter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = tupleiter_next,
    .tp_methods = tupleiter_methods,
};

// Both fields are set before tracking, so the collector never visits an uninitialised seq.
OvObject *tuple_iter(OvObject *seq)
{
    if (!OvTuple_Check(seq)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    TupleIterObject *it = OvObject_GC_New(TupleIterObject, &tupleiter_type);
    if (it == nullptr)
        return nullptr;
    it->index = 0;
    Ov_INCREF(seq);
    it->seq = (OvTupleObject *)seq;
    OvObject_GC_Track(it);
    return (OvObject *)it;
}

// ---- Construction and methods ----

char *sequence_kwlist[] = {(char *)"sequence", nullptr};

// Declared ahead because tuple_new and tuple_subtype_new call each other.
OvObject *tuple_new(OvTypeObject *type, OvObject *args, OvObject *kwds);

// tuple(...) for a subtype: a plain tuple first, its items copied into the subtype instance.
OvObject *tuple_subtype_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    // Passing the exact type sends tuple_new down its plain branch, so the recursion goes one
    // level deep.
    OvObject *tmp = tuple_new(&OvTuple_Type, args, kwds);
    if (tmp == nullptr)
        return nullptr;
    Ov_ssize_t n = Ov_SIZE(tmp);
    // The length is known only now that the argument has been consumed, which is why the plain
    // tuple is built first.
    OvObject *newobj = type->tp_alloc(type, n);
    if (newobj == nullptr) {
        Ov_DECREF(tmp);
        return nullptr;
    }
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *item = items_of(tmp)[i];
        Ov_INCREF(item);
        items_of(newobj)[i] = item;
    }
    Ov_DECREF(tmp);
    return newobj;
}

OvObject *tuple_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    if (type != &OvTuple_Type)
        return tuple_subtype_new(type, args, kwds);
    OvObject *arg = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|O:tuple", sequence_kwlist, &arg))
        return nullptr;
    if (arg == nullptr)
        return OvTuple_New(0);
    return OvSequence_Tuple(arg);
}

// Wraps a plain tuple of the items in a one-item argument tuple, so a subtype instance is passed
// on as a plain tuple. OvTuple_Pack takes its own reference, so copy is released either way.
OvObject *tuple_getnewargs(OvObject *self, OvObject *)
{
    OvObject *copy = _OvTuple_Slice(self, 0, Ov_SIZE(self));
    if (copy == nullptr)
        return nullptr;
    OvObject *result = OvTuple_Pack(1, copy);
    Ov_DECREF(copy);
    return result;
}

OvObject *tuple_index(OvObject *self, OvObject *args)
{
    OvObject *v;
    Ov_ssize_t start = 0, stop = Ov_SIZE(self);
    if (!OvArg_ParseTuple(args, "O|O&O&:index", &v, _OvEval_SliceIndexNotNone, &start,
                          _OvEval_SliceIndexNotNone, &stop))
        return nullptr;
    // A negative bound counts from the end and stops at 0: with 4 items, -1 becomes 3, and -9
    // becomes -5, then 0.
    if (start < 0) {
        start += Ov_SIZE(self);
        if (start < 0)
            start = 0;
    }
    if (stop < 0) {
        stop += Ov_SIZE(self);
        if (stop < 0)
            stop = 0;
    }
    // The size is tested as well because stop may be larger than the tuple.
    for (Ov_ssize_t i = start; i < stop && i < Ov_SIZE(self); i++) {
        int cmp = OvObject_RichCompareBool(items_of(self)[i], v, Ov_EQ);
        if (cmp > 0)
            return OvInt_FromSsize_t(i);
        if (cmp < 0)
            return nullptr;
    }
    OvErr_SetString(OvExc_ValueError, "tuple.index(x): x not in tuple");
    return nullptr;
}

// Tests every item by equality, and a comparison that fails ends the count with its error.
OvObject *tuple_count(OvObject *self, OvObject *v)
{
    Ov_ssize_t count = 0;
    for (Ov_ssize_t i = 0; i < Ov_SIZE(self); i++) {
        int cmp = OvObject_RichCompareBool(items_of(self)[i], v, Ov_EQ);
        if (cmp > 0)
            count++;
        else if (cmp < 0)
            return nullptr;
    }
    return OvInt_FromSsize_t(count);
}

OvMethodDef tuple_methods[] = {
    {"__getnewargs__", (OvCFunction)tuple_getnewargs, METH_NOARGS, nullptr},
    {"index", (OvCFunction)tuple_index, METH_VARARGS,
     "T.index(value, [start, [stop]]) -> integer -- return first index of value.\n"
     "Raises ValueError if the value is not present."},
    {"count", (OvCFunction)tuple_count, METH_O,
     "T.count(value) -> integer -- return number of occurrences of value"},
    {nullptr, nullptr, 0, nullptr},
};

OvSequenceMethods tuple_as_sequence = {
    .sq_length = tuple_length,
    .sq_concat = tuple_concat,
    .sq_repeat = tuple_repeat,
    .sq_item = tuple_item,
    .sq_slice = tuple_slice,
    .sq_contains = tuple_contains,
};

// Holds the subscript entry that understands negative indices and stepped slices, which tuple_item
// and tuple_slice do not.
OvMappingMethods tuple_as_mapping = {
    .mp_length = tuple_length,
    .mp_subscript = tuple_subscript,
};

}  // namespace

extern "C" {

// tp_basicsize leaves out the one item slot declared in the struct, so adding tp_itemsize per item
// gives room for exactly that many. Subclassing is allowed, so code that shares or recycles tuples
// has to test for the exact type.
OvTypeObject OvTuple_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "tuple",
    .tp_basicsize = sizeof(OvTupleObject) - sizeof(OvObject *),
    .tp_itemsize = sizeof(OvObject *),
    .tp_dealloc = tuple_dealloc,
    .tp_print = tuple_print,
    .tp_repr = tuple_repr,
    .tp_as_sequence = &tuple_as_sequence,
    .tp_as_mapping = &tuple_as_mapping,
    .tp_hash = tuple_hash,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_TUPLE_SUBCLASS,
    .tp_doc = "tuple() -> empty tuple\n"
              "tuple(iterable) -> tuple initialized from iterable's items\n"
              "\n"
              "If the argument is a tuple, the return value is the same object.",
    .tp_traverse = tuple_traverse,
    .tp_richcompare = tuple_richcompare,
    .tp_iter = tuple_iter,
    .tp_methods = tuple_methods,
    .tp_new = tuple_new,
    .tp_free = OvObject_GC_Del,
};

}  // extern "C"
