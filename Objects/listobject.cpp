// Lists: the growth rule, the free list of list objects, the C API, the type and its methods.
#include "internal/core.h"
#include "internal/abstract.h"
#include "internal/callsites.h"
#include "internal/gc.h"
#include "internal/sequence.h"
#include "internal/warnings.h"
#include "internal/stackcall.h"

// Implements a growable array of object pointers with its iterators, slicing and a stable merge
// sort. Length changes pass mainly through _OvList_Resize, which keeps spare slots, and
// _OvList_AssignSlice, which replaces or deletes a stretch. The C API checks its arguments and
// shares its internal functions with the type's slots and methods. Comparisons, conversions and
// releases can run code that changes a list, so loops that call out re-read the size and hold the
// current item, and old items are dropped after the list is consistent. A sort detaches the array
// and reattaches it at the end.
OV_SOURCE_FILE("Objects\\listobject");

namespace {

// Dead exact lists kept for reuse; a short item array stays with its list (as `allocated`
// slots) for the next list of at most that many items.
constexpr int kMaxFreeLists = 80;
// Example: a dead list with 10 slots keeps its array, while one with 25 slots gives it up before
// entering the free list.
constexpr Ov_ssize_t kKeptItems = 16;
OvListObject *free_list[kMaxFreeLists];
int numfree = 0;

inline OvListObject *as_list(OvObject *op) { return (OvListObject *)op; }

// Every read out of range raises IndexError with one shared message object.
OvObject *indexerr = nullptr;

// A new list of size (>= 0) items whose item array the caller fills at once, before anything
// can look at it (nothing clears it); null with MemoryError set when there is no room.
OvListObject *list_new_unfilled(Ov_ssize_t size)
{
    if ((size_t)size > (size_t)OV_SSIZE_T_MAX / sizeof(OvObject *))
        return (OvListObject *)OvErr_NoMemory();
    OvListObject *op;
    if (numfree > 0) {
        op = free_list[--numfree];
        Ov_REFCNT(op) = 1;
        // A kept array is dropped when it is too small or when the new list is empty, so a list
        // made here with size 0 has null items. For size 3 and a kept array of 8 slots the array
        // is reused, and allocated is then recorded as 3 although the block is larger.
        if (op->items != nullptr && (size == 0 || size > op->allocated)) {
            OvMem_Free(op->items);
            op->items = nullptr;
        }
    } else {
        op = OvObject_GC_New(OvListObject, &OvList_Type);
        if (op == nullptr)
            return nullptr;
        op->items = nullptr;
    }
    if (size > 0 && op->items == nullptr) {
        op->items = (OvObject **)OvMem_Malloc((size_t)size * sizeof(OvObject *));
        if (op->items == nullptr) {
            Ov_SIZE(op) = 0;
            op->allocated = 0;
            Ov_DECREF(op);
            return (OvListObject *)OvErr_NoMemory();
        }
    }
    Ov_SIZE(op) = size;
    op->allocated = size;
    _OvObject_GC_TRACK(op);
    return op;
}

void list_index_error()
{
    // The message is built on first use and kept. If building it fails, the function returns with
    // that failure pending in place of an IndexError.
    if (indexerr == nullptr) {
        indexerr = OvString_FromString("list index out of range");
        if (indexerr == nullptr)
            return;
    }
    OvErr_SetObject(OvExc_IndexError, indexerr);
}

// Reverses the pointers in [lo, hi).
void reverse_slice(OvObject **lo, OvObject **hi)
{
    --hi;
    while (lo < hi) {
        OvObject *t = *lo;
        *lo = *hi;
        *hi = t;
        ++lo;
        --hi;
    }
}

}  // namespace

// Sets the length to newsize and makes the array big enough, returning 0, or -1 with MemoryError
// and the list unchanged. Slots gained by growing are uninitialised, so the caller must fill them
// before other code can look at the list. When shrinking, the caller must already have moved or
// taken the items beyond newsize, since nothing is released here.
int _OvList_Resize(OvListObject *self, Ov_ssize_t newsize)
{
    Ov_ssize_t allocated = self->allocated;
    // Room enough and not less than half used: only the length changes.
    if (allocated >= newsize && newsize >= (allocated >> 1)) {
        Ov_SIZE(self) = newsize;
        return 0;
    }
    // Over-allocate by about an eighth plus a small constant: appends are amortised constant
    // time, and the capacities run 0, 4, 8, 16, 25, 35, 46, 58, 72, 88, ...
    size_t extra = ((size_t)newsize >> 3) + (newsize < 9 ? 3 : 6);
    // With 16 slots, a new length of 7 is under half, so extra is 0 + 3 and the array shrinks to
    // 10 slots; a length of 8 would have kept all 16. Comparing with SIZE_MAX - newsize keeps the
    // test itself from wrapping.
    if (extra > SIZE_MAX - (size_t)newsize) {
        OvErr_NoMemory();
        return -1;
    }
    size_t new_allocated = newsize == 0 ? 0 : (size_t)newsize + extra;
    if (new_allocated > ((size_t)1 << 60) - 1) {
        OvErr_NoMemory();
        return -1;
    }
    // An empty array still asks for one byte, so a null return from the allocator can be read as
    // failure.
    size_t nbytes = new_allocated == 0 ? 1 : new_allocated * sizeof(OvObject *);
    OvObject **items = (OvObject **)OvMem_Realloc(self->items, nbytes);
    if (items == nullptr) {
        // A shrink passes this test: its length is under half of allocated, and the new capacity
        // is then no larger than the old one. With 4 slots and length 1 the new capacity is 4
        // again. Callers that shrink rely on this and ignore the result.
        if ((Ov_ssize_t)new_allocated <= allocated && self->items != nullptr) {
            // A shrink the allocator refused: keep the larger block.
            Ov_SIZE(self) = newsize;
            return 0;
        }
        OvErr_NoMemory();
        return -1;
    }
    self->items = items;
    self->allocated = (Ov_ssize_t)new_allocated;
    Ov_SIZE(self) = newsize;
    return 0;
}

// Inserts v before position where, taking a new reference. A negative position counts from the end
// and out-of-range positions are clamped: in a list of 3, -1 becomes 2, -10 becomes 0 and 99
// becomes 3.
int _OvList_InsertItem(OvListObject *self, Ov_ssize_t where, OvObject *v)
{
    if (v == nullptr) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    Ov_ssize_t n = Ov_SIZE(self);
    if (n == OV_SSIZE_T_MAX) {
        OvErr_SetString(OvExc_OverflowError, "cannot add more objects to list");
        return -1;
    }
    if (_OvList_Resize(self, n + 1) < 0)
        return -1;
    if (where < 0) {
        where += n;
        if (where < 0)
            where = 0;
    }
    if (where > n)
        where = n;
    OvObject **items = self->items;
    for (Ov_ssize_t i = n; --i >= where;)
        items[i + 1] = items[i];
    Ov_INCREF(v);
    items[where] = v;
    return 0;
}

// Appends v with a new reference; the caller keeps its own. The length is raised before the slot
// is written, which works because no other code runs between the two steps.
int _OvList_AppendItem(OvListObject *self, OvObject *v)
{
    Ov_ssize_t n = Ov_SIZE(self);
    if (Ov_UNLIKELY(n == OV_SSIZE_T_MAX)) {
        OvErr_SetString(OvExc_OverflowError, "cannot add more objects to list");
        return -1;
    }
    // Room and not less than half used (the resize's own first test): only the length grows.
    Ov_ssize_t allocated = self->allocated;
    if (Ov_LIKELY(allocated > n && n + 1 >= (allocated >> 1)))
        Ov_SIZE(self) = n + 1;
    else if (_OvList_Resize(self, n + 1) < 0)
        return -1;
    Ov_INCREF(v);
    self->items[n] = v;
    return 0;
}

// Returns a new list holding new references to items ilow up to, but not including, ihigh. Bounds
// are clamped, not interpreted: an ilow below 0 becomes 0, and an ihigh below ilow gives an empty
// list. Counting from the end has to be resolved by the caller.
OvObject *_OvList_Slice(OvListObject *a, Ov_ssize_t ilow, Ov_ssize_t ihigh)
{
    Ov_ssize_t size = Ov_SIZE(a);
    if (ilow < 0)
        ilow = 0;
    else if (ilow > size)
        ilow = size;
    if (ihigh < ilow)
        ihigh = ilow;
    else if (ihigh > size)
        ihigh = size;
    Ov_ssize_t len = ihigh - ilow;
    OvListObject *np = list_new_unfilled(len);
    if (np == nullptr)
        return nullptr;
    OvObject **src = a->items + ilow;
    OvObject **dest = np->items;
    for (Ov_ssize_t i = 0; i < len; i++) {
        OvObject *v = src[i];
        Ov_INCREF(v);
        dest[i] = v;
    }
    return (OvObject *)np;
}

// Releases the items and frees the array, leaving a list that owns no block. Slots can still be
// null in a list from OvList_New that was not filled, hence the null-tolerant release.
int _OvList_Clear(OvListObject *a)
{
    OvObject **items = a->items;
    if (items != nullptr) {
        // Empty the list first: releasing an item can run code that looks at it.
        Ov_ssize_t i = Ov_SIZE(a);
        Ov_SIZE(a) = 0;
        a->items = nullptr;
        a->allocated = 0;
        while (--i >= 0)
            Ov_XDECREF(items[i]);
        OvMem_Free(items);
    }
    return 0;
}

// Replaces items ilow up to ihigh by the items of v, or deletes them when v is null. Bounds are
// clamped as in _OvList_Slice. Returns -1 with an exception when v cannot be read as a sequence or
// memory runs out; nothing has been replaced in that case.
int _OvList_AssignSlice(OvListObject *a, Ov_ssize_t ilow, Ov_ssize_t ihigh, OvObject *v)
{
    if ((OvObject *)a == v) {
        // Assigning a list to a slice of itself: work from a copy.
        OvObject *copy = _OvList_Slice(a, 0, Ov_SIZE(a));
        if (copy == nullptr)
            return -1;
        int result = _OvList_AssignSlice(a, ilow, ihigh, copy);
        Ov_DECREF(copy);
        return result;
    }
    OvObject *seq = nullptr;
    OvObject **vitems = nullptr;
    Ov_ssize_t n = 0;
    if (v != nullptr) {
        seq = OvSequence_Fast(v, "can only assign an iterable");
        if (seq == nullptr)
            return -1;
        n = OvSequence_Fast_GET_SIZE(seq);
        vitems = OvSequence_Fast_ITEMS(seq);
    }
    // The size is read after OvSequence_Fast, since iterating over v can run code that changes
    // this list.
    Ov_ssize_t size = Ov_SIZE(a);
    if (ilow < 0)
        ilow = 0;
    else if (ilow > size)
        ilow = size;
    if (ihigh < ilow)
        ihigh = ilow;
    else if (ihigh > size)
        ihigh = size;
    Ov_ssize_t norig = ihigh - ilow;
    // d is the change in length. Replacing items 1 and 2 of 5 by nothing gives norig 2, n 0 and d
    // -2; replacing item 1 of 5 by three items gives norig 1, n 3 and d 2.
    Ov_ssize_t d = n - norig;
    if (size + d == 0) {
        Ov_XDECREF(seq);
        return _OvList_Clear(a);
    }

    // The replaced items are released only once the list is consistent again.
    OvObject *local[8];
    // Up to 8 replaced pointers fit in the local array; a larger stretch needs a heap block,
    // obtained before the list is touched so that a failure leaves it whole.
    OvObject **recycle = local;
    if (norig > 8) {
        if ((size_t)norig > (size_t)OV_SSIZE_T_MAX / sizeof(OvObject *) ||
            (recycle = (OvObject **)OvMem_Malloc((size_t)norig * sizeof(OvObject *))) == nullptr) {
            OvErr_NoMemory();
            Ov_XDECREF(seq);
            return -1;
        }
    }
    OvObject **items = a->items;
    if (norig > 0)
        memcpy(recycle, items + ilow, (size_t)norig * sizeof(OvObject *));

    if (d < 0) {
        // The tail moves down before the shrink, because the resize may cut off the part of the
        // block where it stood. With size 5, ihigh 3 and d -2, items 3 and 4 go to slots 1 and 2
        // and the length becomes 3.
        memmove(items + ihigh + d, items + ihigh, (size_t)(size - ihigh) * sizeof(OvObject *));
        _OvList_Resize(a, size + d);  // a shrink cannot fail
        items = a->items;
    } else if (d > 0) {
        // Growth comes before the move, as the tail needs the new slots. With size 5, ihigh 2 and
        // d 2, items 2 to 4 go to slots 4 to 6. If growth fails, the items are still in place, so
        // the copied pointers are just discarded.
        if (_OvList_Resize(a, size + d) < 0) {
            if (recycle != local)
                OvMem_Free(recycle);
            Ov_XDECREF(seq);
            return -1;
        }
        items = a->items;
        memmove(items + ihigh + d, items + ihigh, (size_t)(size - ihigh) * sizeof(OvObject *));
    }
    for (Ov_ssize_t k = 0; k < n; k++) {
        OvObject *w = vitems[k];
        Ov_INCREF(w);
        items[ilow + k] = w;
    }
    // These pointers carry the references the list used to own, so they are dropped once here.
    // That can run code that changes the list, which is why items is not used after this point.
    for (Ov_ssize_t k = norig - 1; k >= 0; k--)
        Ov_XDECREF(recycle[k]);
    if (recycle != local)
        OvMem_Free(recycle);
    Ov_XDECREF(seq);
    return 0;
}

// Appends the items of b and returns None, or null with an exception. When iteration fails half
// way, the items already added stay in the list.
OvObject *_OvList_ExtendMethod(OvListObject *self, OvObject *b)
{
    if (OvList_CheckExact(b) || OvTuple_CheckExact(b) || (OvObject *)self == b) {
        // A list or tuple is copied directly. Its items are read after the resize, so a
        // list extended by itself gets the items it had before.
        OvObject *seq = OvSequence_Fast(b, "argument must be iterable");
        if (seq == nullptr)
            return nullptr;
        Ov_ssize_t n = OvSequence_Fast_GET_SIZE(seq);
        if (n == 0) {
            Ov_DECREF(seq);
            Ov_RETURN_NONE;
        }
        // For a list [x, y] extended by itself, n is 2, m is 2 and total is 4; slots 0 and 1 are
        // then copied to slots 2 and 3. n was fixed before the resize, so the new slots are not
        // read as source items.
        Ov_ssize_t m = Ov_SIZE(self), total;
        if (__builtin_add_overflow(m, n, &total)) {
            Ov_DECREF(seq);
            return OvErr_NoMemory();
        }
        if (_OvList_Resize(self, total) < 0) {
            Ov_DECREF(seq);
            return nullptr;
        }
        OvObject **src = OvSequence_Fast_ITEMS(seq);
        OvObject **dest = self->items + m;
        for (Ov_ssize_t i = 0; i < n; i++) {
            OvObject *o = src[i];
            Ov_INCREF(o);
            dest[i] = o;
        }
        Ov_DECREF(seq);
        Ov_RETURN_NONE;
    }

    OvObject *it = OvObject_GetIter(b);
    if (it == nullptr)
        return nullptr;
    OvIterNextFunc iternext = Ov_TYPE(it)->tp_iternext;

    // Make room from the length hint, leaving the length as it is.
    Ov_ssize_t n = _OvObject_LengthHint(b, 8);
    if (n == -1) {
        Ov_DECREF(it);
        return nullptr;
    }
    n = _OvObject_HintedAllocation(n);
    Ov_ssize_t m = Ov_SIZE(self), mn;
    // If the sum would overflow, the hint is ignored and the list grows as items arrive. Otherwise
    // the resize is used for its capacity alone: the length goes back to m at once, since the
    // slots beyond it hold nothing yet.
    if (!__builtin_add_overflow(m, n, &mn)) {
        if (_OvList_Resize(self, mn) < 0)
            goto error;
        Ov_SIZE(self) = m;
    }

    for (;;) {
        OvObject *item = iternext(it);
        if (item == nullptr) {
            // A null item with no exception, or with StopIteration, is the normal end.
            if (OvErr_Occurred() != nullptr) {
                if (_OvErr_PendingIs(OvExc_StopIteration))
                    OvErr_Clear();
                else
                    goto error;
            }
            break;
        }
        // Size and capacity are read again on each round because iternext can run code that
        // changes this list. With a spare slot the iterator's reference moves into the list;
        // otherwise the append takes its own reference and this one is dropped.
        if (Ov_SIZE(self) < self->allocated) {
            self->items[Ov_SIZE(self)] = item;
            Ov_SIZE(self)++;
        } else {
            int status = _OvList_AppendItem(self, item);
            Ov_DECREF(item);
            if (status < 0)
                goto error;
        }
    }
    // Trim the spare room by the growth rule.
    if (Ov_SIZE(self) < self->allocated)
        _OvList_Resize(self, Ov_SIZE(self));
    Ov_DECREF(it);
    Ov_RETURN_NONE;

error:
    Ov_DECREF(it);
    return nullptr;
}

extern "C" {

OvObject *_OvList_Extend(OvListObject *self, OvObject *b) { return _OvList_ExtendMethod(self, b); }

// Creates a list of size null slots. The memset is needed because list_new_unfilled hands out
// whatever the allocator or a reused array contained, and a traversal or release must find either
// null or a valid pointer.
OvObject *OvList_New(Ov_ssize_t size)
{
    if (size < 0) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvListObject *op = list_new_unfilled(size);
    if (op != nullptr && size > 0)
        memset(op->items, 0, (size_t)size * sizeof(OvObject *));
    return (OvObject *)op;
}

Ov_ssize_t OvList_Size(OvObject *op)
{
    if (op == nullptr || !OvList_Check(op)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return Ov_SIZE(op);
}

// Returns a borrowed reference: no count is raised, so it holds just as long as something else
// keeps the item alive. Unlike subscripting, a negative index is an error here.
OvObject *OvList_GetItem(OvObject *op, Ov_ssize_t i)
{
    if (op == nullptr || !OvList_Check(op)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if (i < 0 || i >= Ov_SIZE(op)) {
        list_index_error();
        return nullptr;
    }
    return as_list(op)->items[i];
}

// Takes over the caller's reference to newitem, also on failure, when it is released here. newitem
// may be null, which empties the slot.
int OvList_SetItem(OvObject *op, Ov_ssize_t i, OvObject *newitem)
{
    if (op == nullptr || !OvList_Check(op)) {
        Ov_XDECREF(newitem);
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (i < 0 || i >= Ov_SIZE(op)) {
        Ov_XDECREF(newitem);
        OvErr_SetString(OvExc_IndexError, "list assignment index out of range");
        return -1;
    }
    OvObject **p = as_list(op)->items + i;
    OvObject *old = *p;
    *p = newitem;
    // The old item goes last, after the slot has its new value, because its release can run code
    // that reads the list.
    Ov_XDECREF(old);
    return 0;
}

int OvList_Insert(OvObject *op, Ov_ssize_t where, OvObject *newitem)
{
    if (op == nullptr || !OvList_Check(op)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return _OvList_InsertItem(as_list(op), where, newitem);
}

int OvList_Append(OvObject *op, OvObject *newitem)
{
    if (op == nullptr || !OvList_Check(op) || newitem == nullptr) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return _OvList_AppendItem(as_list(op), newitem);
}

OvObject *OvList_GetSlice(OvObject *op, Ov_ssize_t ilow, Ov_ssize_t ihigh)
{
    if (op == nullptr || !OvList_Check(op)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return _OvList_Slice(as_list(op), ilow, ihigh);
}

int OvList_SetSlice(OvObject *op, Ov_ssize_t ilow, Ov_ssize_t ihigh, OvObject *v)
{
    if (op == nullptr || !OvList_Check(op)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return _OvList_AssignSlice(as_list(op), ilow, ihigh, v);
}

OvObject *OvList_AsTuple(OvObject *v)
{
    if (v == nullptr || !OvList_Check(v)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    Ov_ssize_t n = Ov_SIZE(v);
    OvObject *w = OvTuple_New(n);
    if (w == nullptr)
        return nullptr;
    OvObject **src = as_list(v)->items;
    for (Ov_ssize_t i = 0; i < n; i++) {
        Ov_INCREF(src[i]);
        OvTuple_SET_ITEM(w, i, src[i]);
    }
    return w;
}

int OvList_Reverse(OvObject *v)
{
    if (v == nullptr || !OvList_Check(v)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (Ov_SIZE(v) > 1)
        reverse_slice(as_list(v)->items, as_list(v)->items + Ov_SIZE(v));
    return 0;
}

// Frees the lists kept for reuse along with their arrays. Their items were released when they
// entered the free list, so just memory is given back. numfree drops with each one, leaving the
// free list empty and usable.
void OvList_Fini(void)
{
    while (numfree > 0) {
        OvListObject *op = free_list[--numfree];
        OvMem_Free(op->items);
        OvObject_GC_Del(op);
    }
}

}  // extern "C"

namespace {

// ---- Slots of list ----

void list_dealloc(OvObject *self)
{
    OvListObject *op = as_list(self);
    // Untracked first so that a collection set off by releasing an item does not traverse a list
    // under destruction.
    _OvObject_GC_UNTRACK(op);
    // Deeply nested lists are released by the trashcan rather than by deep recursion.
    Ov_TRASHCAN_SAFE_BEGIN(op)
    if (op->items != nullptr) {
        for (Ov_ssize_t i = Ov_SIZE(op); --i >= 0;)
            Ov_XDECREF(op->items[i]);
    }
    // Subclass instances are not kept, since the free list hands its entries out as plain lists
    // without setting the type. They go back through tp_free.
    if (numfree < kMaxFreeLists && OvList_CheckExact(op)) {
        // allocated is 0 when a resize to nothing left a one-byte block; such a block has no slot
        // to offer, so it is freed as well.
        if (op->items != nullptr && (op->allocated > kKeptItems || op->allocated <= 0)) {
            OvMem_Free(op->items);
            op->items = nullptr;
        }
        free_list[numfree++] = op;
    } else {
        OvMem_Free(op->items);
        Ov_TYPE(op)->tp_free(op);
    }
    Ov_TRASHCAN_SAFE_END(op)
}

int list_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    OvListObject *o = as_list(self);
    for (Ov_ssize_t i = Ov_SIZE(o); --i >= 0;)
        Ov_VISIT(o->items[i]);
    return 0;
}

int list_clear(OvObject *self) { return _OvList_Clear(as_list(self)); }

Ov_ssize_t list_length(OvObject *a) { return Ov_SIZE(a); }

OvObject *list_item(OvObject *a, Ov_ssize_t i)
{
    if (i < 0 || i >= Ov_SIZE(a)) {
        list_index_error();
        return nullptr;
    }
    OvObject *v = as_list(a)->items[i];
    Ov_INCREF(v);
    return v;
}

OvObject *list_slice(OvObject *a, Ov_ssize_t ilow, Ov_ssize_t ihigh)
{
    return _OvList_Slice(as_list(a), ilow, ihigh);
}

// A null v means deletion, which goes through the slice code to close the gap. Otherwise the slot
// is overwritten before the old item is released. Negative indices must already have been
// resolved; list_ass_subscript does that for subscripts.
int list_ass_item(OvObject *self, Ov_ssize_t i, OvObject *v)
{
    OvListObject *a = as_list(self);
    if (i < 0 || i >= Ov_SIZE(a)) {
        OvErr_SetString(OvExc_IndexError, "list assignment index out of range");
        return -1;
    }
    if (v == nullptr)
        return _OvList_AssignSlice(a, i, i + 1, nullptr);
    Ov_INCREF(v);
    OvObject *old = a->items[i];
    a->items[i] = v;
    Ov_DECREF(old);
    return 0;
}

int list_ass_slice(OvObject *a, Ov_ssize_t ilow, Ov_ssize_t ihigh, OvObject *v)
{
    return _OvList_AssignSlice(as_list(a), ilow, ihigh, v);
}

// Builds a new list from the items of a followed by those of bb, with new references; neither
// operand changes. For sizes 2 and 3, bb's items land in slots 2 to 4.
OvObject *list_concat(OvObject *a, OvObject *bb)
{
    if (!OvList_Check(bb)) {
        OvErr_Format(OvExc_TypeError, "can only concatenate list (not \"%.200s\") to list",
                     Ov_TYPE(bb)->tp_name);
        return nullptr;
    }
    Ov_ssize_t na = Ov_SIZE(a), nb = Ov_SIZE(bb), size;
    if (__builtin_add_overflow(na, nb, &size))
        return OvErr_NoMemory();
    OvListObject *np = (OvListObject *)OvList_New(size);
    if (np == nullptr)
        return nullptr;
    OvObject **dest = np->items;
    for (Ov_ssize_t i = 0; i < na; i++) {
        OvObject *v = as_list(a)->items[i];
        Ov_INCREF(v);
        dest[i] = v;
    }
    for (Ov_ssize_t i = 0; i < nb; i++) {
        OvObject *v = as_list(bb)->items[i];
        Ov_INCREF(v);
        dest[na + i] = v;
    }
    return (OvObject *)np;
}

// Repeats the items n times into a new list; a negative count gives an empty one. The overflow
// test divides, so the product len * n is formed only when len is at most OV_SSIZE_T_MAX / n.
OvObject *list_repeat(OvObject *self, Ov_ssize_t n)
{
    OvListObject *a = as_list(self);
    if (n < 0)
        n = 0;
    Ov_ssize_t len = Ov_SIZE(a);
    if (n > 0 && len > OV_SSIZE_T_MAX / n)
        return OvErr_NoMemory();
    Ov_ssize_t size = len * n;
    if (size == 0)
        return OvList_New(0);
    OvListObject *np = (OvListObject *)OvList_New(size);
    if (np == nullptr)
        return nullptr;
    OvObject **dest = np->items;
    if (len == 1) {
        OvObject *elem = a->items[0];
        for (Ov_ssize_t i = 0; i < n; i++) {
            Ov_INCREF(elem);
            dest[i] = elem;
        }
        return (OvObject *)np;
    }
    Ov_ssize_t p = 0;
    for (Ov_ssize_t i = 0; i < n; i++) {
        for (Ov_ssize_t j = 0; j < len; j++) {
            OvObject *elem = a->items[j];
            Ov_INCREF(elem);
            dest[p++] = elem;
        }
    }
    return (OvObject *)np;
}

// Repeats the list within its own array and returns it with a new reference. A count of 0 or less
// empties the list, and a count of 1 leaves it alone.
OvObject *list_inplace_repeat(OvObject *op, Ov_ssize_t n)
{
    OvListObject *self = as_list(op);
    Ov_ssize_t size = Ov_SIZE(self);
    if (size == 0 || n == 1) {
        Ov_INCREF(self);
        return op;
    }
    if (n < 1) {
        _OvList_Clear(self);
        Ov_INCREF(self);
        return op;
    }
    if (size > OV_SSIZE_T_MAX / n)
        return OvErr_NoMemory();
    if (_OvList_Resize(self, size * n) < 0)
        return nullptr;
    // The array is read after the resize, which can move it. The first size slots are the source
    // and p runs on from there: for [a, b] and n 3, slots 2 to 5 receive a, b, a, b.
    OvObject **items = self->items;
    Ov_ssize_t p = size;
    for (Ov_ssize_t i = 1; i < n; i++) {
        for (Ov_ssize_t j = 0; j < size; j++) {
            OvObject *o = items[j];
            Ov_INCREF(o);
            items[p++] = o;
        }
    }
    Ov_INCREF(self);
    return op;
}

// The extend returns None, which is dropped; the operator's result is the list itself with a new
// reference.
OvObject *list_inplace_concat(OvObject *self, OvObject *other)
{
    OvObject *result = _OvList_ExtendMethod(as_list(self), other);
    if (result == nullptr)
        return nullptr;
    Ov_DECREF(result);
    Ov_INCREF(self);
    return self;
}

// Writes the list to fp, returning 0 or -1. Ov_ReprEnter answers above 0 when this list is already
// being printed further up, so a list that contains itself prints as [...] and does not recurse
// without end. Once it has answered 0, both ways out must call Ov_ReprLeave.
int list_print(OvObject *self, FILE *fp, int flags)
{
    int status = Ov_ReprEnter(self);
    if (status != 0) {
        if (status < 0)
            return status;
        fputs("[...]", fp);
        return 0;
    }
    fputs("[", fp);
    for (Ov_ssize_t i = 0; i < Ov_SIZE(self); i++) {
        OvObject *item = as_list(self)->items[i];
        Ov_INCREF(item);
        if (i > 0)
            fputs(", ", fp);
        if (OvObject_Print(item, fp, 0) != 0) {
            Ov_DECREF(item);
            Ov_ReprLeave(self);
            return -1;
        }
        Ov_DECREF(item);
    }
    fputs("]", fp);
    Ov_ReprLeave(self);
    return 0;
}

// Collects the repr of the items in a list of strings, adds the brackets to the first and last
// piece and joins them with a comma and a space. Items 1 and 2 become the pieces "[1" and "2]",
// joined to "[1, 2]"; with one item both brackets go to the same piece.
OvObject *list_repr(OvObject *self)
{
    int status = Ov_ReprEnter(self);
    if (status != 0)
        return status > 0 ? OvString_FromString("[...]") : nullptr;
    OvObject *result = nullptr;
    OvListObject *pieces = nullptr;
    if (Ov_SIZE(self) == 0) {
        result = OvString_FromString("[]");
        goto done;
    }
    pieces = (OvListObject *)OvList_New(0);
    if (pieces == nullptr)
        goto done;
    // An item's repr may change the list: the size is re-read on each pass.
    for (Ov_ssize_t i = 0; i < Ov_SIZE(self); i++) {
        OvObject *item = as_list(self)->items[i];
        Ov_INCREF(item);
        OvObject *s = OvObject_Repr(item);
        Ov_DECREF(item);
        if (s == nullptr)
            goto done;
        int st = _OvList_AppendItem(pieces, s);
        Ov_DECREF(s);
        if (st < 0)
            goto done;
    }
    {
        Ov_ssize_t n = Ov_SIZE(pieces);
        OvObject **ps = pieces->items;
        OvObject *head = OvString_FromString("[");
        OvString_ConcatAndDel(&head, ps[0]);
        // The concatenation has used up the reference in slot 0, so the slot is overwritten
        // without a release. On failure head is null, and releasing pieces copes with a null slot.
        ps[0] = head;
        if (head == nullptr)
            goto done;
        OvString_ConcatAndDel(&ps[n - 1], OvString_FromString("]"));
        if (ps[n - 1] == nullptr)
            goto done;
        OvObject *sep = OvString_FromString(", ");
        if (sep == nullptr)
            goto done;
        result = _OvString_Join(sep, (OvObject *)pieces);
        Ov_DECREF(sep);
    }
done:
    Ov_XDECREF(pieces);
    Ov_ReprLeave(self);
    return result;
}

// Returns 1, 0, or -1 with an exception; a non-zero cmp ends the loop, be it a match or an error.
// The item is held because the comparison can run code that drops it from the list.
int list_contains(OvObject *self, OvObject *el)
{
    int cmp = 0;
    for (Ov_ssize_t i = 0; cmp == 0 && i < Ov_SIZE(self); i++) {
        OvObject *item = as_list(self)->items[i];
        Ov_INCREF(item);
        cmp = OvObject_RichCompareBool(el, item, Ov_EQ);
        Ov_DECREF(item);
    }
    return cmp;
}

// Orders lists by their first differing items, and by length when one is a prefix of the other.
// [1, 2] < [1, 3] is decided by 2 < 3, and [1, 2] < [1, 2, 0] by the sizes 2 and 3. Lists of
// different length are unequal without a look at their items.
OvObject *list_richcompare(OvObject *v, OvObject *w, int op)
{
    if (!OvList_Check(v) || !OvList_Check(w))
        Ov_RETURN_NOTIMPLEMENTED;
    OvListObject *vl = as_list(v), *wl = as_list(w);
    if (Ov_SIZE(vl) != Ov_SIZE(wl) && (op == Ov_EQ || op == Ov_NE))
        return OvBool_FromLong(op == Ov_NE);

    // Find the first index where the items differ; the sizes are re-read on each pass.
    Ov_ssize_t i;
    for (i = 0; i < Ov_SIZE(vl) && i < Ov_SIZE(wl); i++) {
        OvObject *a = vl->items[i], *b = wl->items[i];
        Ov_INCREF(a);
        Ov_INCREF(b);
        int k = OvObject_RichCompareBool(a, b, Ov_EQ);
        Ov_DECREF(a);
        Ov_DECREF(b);
        if (k < 0)
            return nullptr;
        if (!k)
            break;
    }
    if (i >= Ov_SIZE(vl) || i >= Ov_SIZE(wl))
        return _OvSeq_CompareSizes(Ov_SIZE(vl), Ov_SIZE(wl), op);
    if (op == Ov_EQ || op == Ov_NE)
        return OvBool_FromLong(op == Ov_NE);
    OvObject *a = vl->items[i], *b = wl->items[i];
    Ov_INCREF(a);
    Ov_INCREF(b);
    OvObject *res = OvObject_RichCompare(a, b, op);
    Ov_DECREF(a);
    Ov_DECREF(b);
    return res;
}

char *sequence_kwlist[] = {(char *)"sequence", nullptr};

// Fills the list from the optional iterable. If reading the iterable fails, the previous contents
// are already gone.
int list_init(OvObject *op, OvObject *args, OvObject *kw)
{
    OvListObject *self = as_list(op);
    OvObject *arg = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "|O:list", sequence_kwlist, &arg))
        return -1;
    // Calling __init__ again replaces the contents.
    if (self->items != nullptr)
        _OvList_Clear(self);
    if (arg != nullptr) {
        OvObject *rv = _OvList_ExtendMethod(self, arg);
        if (rv == nullptr)
            return -1;
        Ov_DECREF(rv);
    }
    return 0;
}

// ---- Subscripts by index and by slice ----

OvObject *list_subscript(OvObject *self, OvObject *item)
{
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        // -1 is both a valid index and the error value, so the pending exception tells them apart.
        if (i == -1 && OvErr_Occurred() != nullptr)
            return nullptr;
        // In a list of 5, -2 becomes 3. An index of -7 becomes -2, still out of range, and
        // list_item raises IndexError for it.
        if (i < 0)
            i += Ov_SIZE(self);
        return list_item(self, i);
    }
    if (OvSlice_Check(item)) {
        Ov_ssize_t start, stop, step;
        if (_OvSlice_Unpack(item, &start, &stop, &step) < 0)
            return nullptr;
        // The slice is unpacked first and fitted to the length afterwards, as unpacking can run
        // code that changes the list.
        Ov_ssize_t slicelength = _OvSlice_AdjustIndices(Ov_SIZE(self), &start, &stop, step);
        if (slicelength <= 0)
            return OvList_New(0);
        if (step == 1)
            return _OvList_Slice(as_list(self), start, stop);
        OvObject *result = OvList_New(slicelength);
        if (result == nullptr)
            return nullptr;
        // For start 1, step 2 and slicelength 3 the source indices are 1, 3 and 5. A negative step
        // walks down in the same way: start 4 with step -1 reads 4, 3, 2.
        OvObject **src = as_list(self)->items;
        OvObject **dest = as_list(result)->items;
        for (Ov_ssize_t i = 0; i < slicelength; i++) {
            OvObject *it = src[start + i * step];
            Ov_INCREF(it);
            dest[i] = it;
        }
        return result;
    }
    OvErr_Format(OvExc_TypeError, "list indices must be integers, not %.200s",
                 Ov_TYPE(item)->tp_name);
    return nullptr;
}

// del list[start::step] of slicelength > 0 items.
int list_delete_extended(OvListObject *self, Ov_ssize_t start, Ov_ssize_t step,
                         Ov_ssize_t slicelength)
{
    // Indices 8, 6, 4 (start 8, step -2, three items) become start 8 - 4 = 4 and step 2, so the
    // loop below can close the gaps from left to right.
    if (step < 0) {
        // The same items walked upwards.
        start = start + step * (slicelength - 1);
        step = -step;
    }
    if ((size_t)slicelength > (size_t)OV_SSIZE_T_MAX / sizeof(OvObject *)) {
        OvErr_NoMemory();
        return -1;
    }
    // The removed pointers are parked here and released after the list is whole again, because a
    // release can run code that looks at it.
    OvObject **garbage = (OvObject **)OvMem_Malloc((size_t)slicelength * sizeof(OvObject *));
    if (garbage == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    OvObject **items = self->items;
    Ov_ssize_t size = Ov_SIZE(self);
    // Each removed item's successors up to the next removed one move down past the gap.
    Ov_ssize_t cur = start;
    // Before round i, i items are already gone, so the stretch after item cur moves down by i + 1
    // slots. Deleting 1, 4 and 7 from 0..9: the pairs 2 3, 5 6 and 8 9 go to the slots from 1, 3
    // and 5 on, giving 0 2 3 5 6 8 9.
    for (Ov_ssize_t i = 0; i < slicelength; i++) {
        cur = start + i * step;
        garbage[i] = items[cur];
        // A stretch holds step - 1 items, cut short at the end of the list.
        Ov_ssize_t lim = step - 1;
        if (lim > size - cur - 1)
            lim = size - cur - 1;
        memmove(items + cur - i, items + cur + 1, (size_t)lim * sizeof(OvObject *));
    }
    // Then the tail after the last removed item's stretch.
    if (step < size - cur) {
        // Deleting 1 and 4 from 0..9 with step 3 ends with cur 4, so tail is 7 and items 7 to 9
        // move down by 2 to slots 5 to 7.
        Ov_ssize_t tail = cur + step;
        memmove(items + tail - slicelength, items + tail, (size_t)(size - tail) * sizeof(OvObject *));
    }
    _OvList_Resize(self, size - slicelength);  // a shrink cannot fail
    for (Ov_ssize_t i = 0; i < slicelength; i++)
        Ov_DECREF(garbage[i]);
    OvMem_Free(garbage);
    return 0;
}

// Assigns or, with a null value, deletes by index or slice. A step of 1 goes to
// _OvList_AssignSlice and may change the length; assignment with another step needs a value of
// exactly the selected length.
int list_ass_subscript(OvObject *op, OvObject *item, OvObject *value)
{
    OvListObject *self = as_list(op);
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        if (i == -1 && OvErr_Occurred() != nullptr)
            return -1;
        if (i < 0)
            i += Ov_SIZE(self);
        return list_ass_item(op, i, value);
    }
    if (!OvSlice_Check(item)) {
        OvErr_Format(OvExc_TypeError, "list indices must be integers, not %.200s",
                     Ov_TYPE(item)->tp_name);
        return -1;
    }
    Ov_ssize_t start, stop, step;
    if (_OvSlice_Unpack(item, &start, &stop, &step) < 0)
        return -1;
    if (value == nullptr) {
        Ov_ssize_t slicelength = _OvSlice_AdjustIndices(Ov_SIZE(self), &start, &stop, step);
        if (step == 1)
            return _OvList_AssignSlice(self, start, stop, nullptr);
        if (slicelength <= 0)
            return 0;
        return list_delete_extended(self, start, step, slicelength);
    }
    if (step == 1) {
        _OvSlice_AdjustIndices(Ov_SIZE(self), &start, &stop, step);
        return _OvList_AssignSlice(self, start, stop, value);
    }

    // Assigning a list to an extended slice of itself reads from a copy; otherwise l[::-1] = l
    // would read slots it had already overwritten.
    OvObject *seq = value == op ? _OvList_Slice(self, 0, Ov_SIZE(self))
                                : OvSequence_Fast(value, "must assign iterable to extended slice");
    if (seq == nullptr)
        return -1;
    // Reading the value can run code that changes the list: the indices are related to its
    // length only now.
    Ov_ssize_t slicelength = _OvSlice_AdjustIndices(Ov_SIZE(self), &start, &stop, step);
    Ov_ssize_t n = OvSequence_Fast_GET_SIZE(seq);
    if (n != slicelength) {
        OvErr_Format(OvExc_ValueError,
                     "attempt to assign sequence of size %zd to extended slice of size %zd", n,
                     slicelength);
        Ov_DECREF(seq);
        return -1;
    }
    if (slicelength == 0) {
        Ov_DECREF(seq);
        return 0;
    }
    if ((size_t)slicelength > (size_t)OV_SSIZE_T_MAX / sizeof(OvObject *)) {
        Ov_DECREF(seq);
        OvErr_NoMemory();
        return -1;
    }
    OvObject **garbage = (OvObject **)OvMem_Malloc((size_t)slicelength * sizeof(OvObject *));
    if (garbage == nullptr) {
        Ov_DECREF(seq);
        OvErr_NoMemory();
        return -1;
    }
    OvObject **items = self->items;
    OvObject **seqitems = OvSequence_Fast_ITEMS(seq);
    for (Ov_ssize_t i = 0; i < slicelength; i++) {
        Ov_ssize_t cur = start + i * step;
        // The old reference moves from the slot to garbage, and the slot gets a new reference to
        // its replacement. No count is dropped inside the loop, so no other code runs while the
        // list is half replaced.
        garbage[i] = items[cur];
        OvObject *ins = seqitems[i];
        Ov_INCREF(ins);
        items[cur] = ins;
    }
    // The replaced items go only now that the list is consistent.
    for (Ov_ssize_t i = 0; i < slicelength; i++)
        Ov_DECREF(garbage[i]);
    OvMem_Free(garbage);
    Ov_DECREF(seq);
    return 0;
}

// ---- The forward and reverse iterators ----

struct ListIterObject {
    OvObject_HEAD
    Ov_ssize_t index;     // the next item
    OvListObject *seq;    // NULL once exhausted
};

// The same layout; the index walks down and is -1 once exhausted.
using ListRevIterObject = ListIterObject;

// Serves both directions, as the two iterator types share a layout.
void listiter_dealloc(OvObject *op)
{
    ListIterObject *it = (ListIterObject *)op;
    OvObject_GC_UnTrack(it);
    Ov_XDECREF(it->seq);
    OvObject_GC_Del(it);
}

int listiter_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((ListIterObject *)op)->seq);
    return 0;
}

OvObject *listiter_next(OvObject *op)
{
    ListIterObject *it = (ListIterObject *)op;
    OvListObject *seq = it->seq;
    if (seq == nullptr)
        return nullptr;
    // The size is read afresh, so items appended during the iteration are visited and a list cut
    // short ends it early.
    if (it->index < Ov_SIZE(seq)) {
        OvObject *item = seq->items[it->index];
        ++it->index;
        Ov_INCREF(item);
        return item;
    }
    // Detached before the release, so that an iterator reached again from there is already
    // exhausted. Items appended later do not revive it.
    it->seq = nullptr;
    Ov_DECREF(seq);
    return nullptr;
}

OvObject *listiter_len(OvObject *op, OvObject *)
{
    ListIterObject *it = (ListIterObject *)op;
    if (it->seq != nullptr) {
        Ov_ssize_t len = Ov_SIZE(it->seq) - it->index;
        if (len >= 0)
            return OvInt_FromSsize_t(len);
    }
    return OvInt_FromLong(0);
}

OvObject *listreviter_next(OvObject *op)
{
    ListRevIterObject *it = (ListRevIterObject *)op;
    OvListObject *seq = it->seq;
    if (seq == nullptr)
        return nullptr;
    Ov_ssize_t index = it->index;
    // An index at or beyond the current size means the list shrank since the last step, and the
    // iteration ends there: with index 4 and a list cut from 5 items to 3, nothing more is
    // returned.
    if (index >= 0 && index < Ov_SIZE(seq)) {
        OvObject *item = seq->items[index];
        it->index--;
        Ov_INCREF(item);
        return item;
    }
    it->index = -1;
    it->seq = nullptr;
    Ov_DECREF(seq);
    return nullptr;
}

OvObject *listreviter_len(OvObject *op, OvObject *)
{
    ListRevIterObject *it = (ListRevIterObject *)op;
    // With index 4 there are 5 items left, 4 down to 0. If the list now has fewer than that, the
    // next step would end the iteration, so the hint is 0.
    Ov_ssize_t len = it->index + 1;
    if (it->seq == nullptr || Ov_SIZE(it->seq) < len)
        len = 0;
    return OvLong_FromSsize_t(len);
}

OvMethodDef listiter_methods[] = {
    {"__length_hint__", (OvCFunction)listiter_len, METH_NOARGS,
     "Private method returning an estimate of len(list(it))."},
    {nullptr, nullptr, 0, nullptr},
};

OvMethodDef listreviter_methods[] = {
    {"__length_hint__", (OvCFunction)listreviter_len, METH_NOARGS,
     "Private method returning an estimate of len(list(it))."},
    {nullptr, nullptr, 0, nullptr},
};

OvTypeObject listiter_type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "listiterator",
    .tp_basicsize = sizeof(ListIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = listiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = listiter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = listiter_next,
    .tp_methods = listiter_methods,
};

OvTypeObject listreviter_type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "listreverseiterator",
    .tp_basicsize = sizeof(ListRevIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = listiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = listiter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = listreviter_next,
    .tp_methods = listreviter_methods,
};

OvObject *list_iter(OvObject *seq)
{
    if (!OvList_Check(seq)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    ListIterObject *it = OvObject_GC_New(ListIterObject, &listiter_type);
    if (it == nullptr)
        return nullptr;
    it->index = 0;
    Ov_INCREF(seq);
    it->seq = as_list(seq);
    OvObject_GC_Track(it);
    return (OvObject *)it;
}

OvObject *list_reversed(OvObject *seq, OvObject *)
{
    ListRevIterObject *it = OvObject_GC_New(ListRevIterObject, &listreviter_type);
    if (it == nullptr)
        return nullptr;
    // An empty list gives -1, and the first next call ends at once.
    it->index = Ov_SIZE(seq) - 1;
    Ov_INCREF(seq);
    it->seq = as_list(seq);
    OvObject_GC_Track(it);
    return (OvObject *)it;
}

// ---- Methods of list ----

OvObject *list_sizeof(OvObject *self, OvObject *)
{
    // Counts the allocated slots, spare ones included, but not the objects they point to.
    return OvInt_FromSsize_t(Ov_TYPE(self)->tp_basicsize +
                             as_list(self)->allocated * (Ov_ssize_t)sizeof(OvObject *));
}

OvObject *list_append(OvObject *self, OvObject *v)
{
    if (_OvList_AppendItem(as_list(self), v) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *insert_at(OvObject *self, Ov_ssize_t i, OvObject *v)
{
    if (_OvList_InsertItem(as_list(self), i, v) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *list_insert(OvObject *self, OvObject *args)
{
    Ov_ssize_t i;
    OvObject *v;
    if (!OvArg_ParseTuple(args, "nO:insert", &i, &v))
        return nullptr;
    return insert_at(self, i, v);
}

OvObject *list_extend(OvObject *self, OvObject *b) { return _OvList_ExtendMethod(as_list(self), b); }

// Removes item i and hands a reference to it to the caller; both entries of pop end here. A
// negative index counts from the end, so -1 on 3 items becomes 2.
OvObject *pop_at(OvObject *op, Ov_ssize_t i)
{
    OvListObject *self = as_list(op);
    Ov_ssize_t size = Ov_SIZE(self);
    if (size == 0) {
        OvErr_SetString(OvExc_IndexError, "pop from empty list");
        return nullptr;
    }
    if (i < 0)
        i += size;
    if (i < 0 || i >= size) {
        OvErr_SetString(OvExc_IndexError, "pop index out of range");
        return nullptr;
    }
    OvObject *v = self->items[i];
    if (i == size - 1) {
        // The list's reference passes to the caller; a shrink cannot fail.
        _OvList_Resize(self, size - 1);
        return v;
    }
    // The slice deletion drops the list's reference, so an extra one keeps the item alive for the
    // caller; it is given back if the deletion fails.
    Ov_INCREF(v);
    if (_OvList_AssignSlice(self, i, i + 1, nullptr) < 0) {
        Ov_DECREF(v);
        return nullptr;
    }
    return v;
}

OvObject *list_pop(OvObject *op, OvObject *args)
{
    Ov_ssize_t i = -1;
    if (!OvArg_ParseTuple(args, "|n:pop", &i))
        return nullptr;
    return pop_at(op, i);
}

// The second entries of insert and pop (internal/stackcall.h): an index of another type than
// int is converted by the table's entry.
OvObject *insert_stack(OvObject *self, OvObject *const *args, Ov_ssize_t na)
{
    // Exact ints skip the argument tuple and its parsing. args[1] is read without looking at na,
    // which relies on the argument counts 2 and 2 in _OvList_StackMethods.
    if (!OvInt_CheckExact(args[0]))
        return _OvStack_CallTable(list_insert, self, args, na);
    return insert_at(self, OvInt_AS_LONG(args[0]), args[1]);
}

OvObject *pop_stack(OvObject *self, OvObject *const *args, Ov_ssize_t na)
{
    if (na == 0)
        return pop_at(self, -1);
    if (!OvInt_CheckExact(args[0]))
        return _OvStack_CallTable(list_pop, self, args, na);
    return pop_at(self, OvInt_AS_LONG(args[0]));
}

// Deletes the first item equal to v. The scan stops right after the deletion, so shifted indices
// do not matter; a failed comparison stops it with the exception left pending.
OvObject *list_remove(OvObject *op, OvObject *v)
{
    OvListObject *self = as_list(op);
    for (Ov_ssize_t i = 0; i < Ov_SIZE(self); i++) {
        OvObject *item = self->items[i];
        Ov_INCREF(item);
        int cmp = OvObject_RichCompareBool(item, v, Ov_EQ);
        Ov_DECREF(item);
        if (cmp > 0) {
            if (_OvList_AssignSlice(self, i, i + 1, nullptr) == 0)
                Ov_RETURN_NONE;
            return nullptr;
        }
        if (cmp < 0)
            return nullptr;
    }
    OvErr_SetString(OvExc_ValueError, "list.remove(x): x not in list");
    return nullptr;
}

OvObject *list_index(OvObject *op, OvObject *args)
{
    OvListObject *self = as_list(op);
    OvObject *v;
    Ov_ssize_t start = 0, stop = Ov_SIZE(self);
    if (!OvArg_ParseTuple(args, "O|O&O&:index", &v, _OvEval_SliceIndexNotNone, &start,
                          _OvEval_SliceIndexNotNone, &stop))
        return nullptr;
    // Negative bounds count from the end and are clamped to 0: with 5 items, -2 becomes 3 and -9
    // becomes 0. A stop beyond the end needs no clamp, as the loop also tests the size.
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
    for (Ov_ssize_t i = start; i < stop && i < Ov_SIZE(self); i++) {
        OvObject *item = self->items[i];
        Ov_INCREF(item);
        int cmp = OvObject_RichCompareBool(item, v, Ov_EQ);
        Ov_DECREF(item);
        if (cmp > 0)
            return OvInt_FromSsize_t(i);
        if (cmp < 0)
            return nullptr;
    }
    // The message is "%r is not in list" applied to the value.
    OvObject *msg = OvObject_Repr(v);
    OvString_ConcatAndDel(&msg, OvString_FromString(" is not in list"));
    if (msg == nullptr)
        return nullptr;
    OvErr_SetObject(OvExc_ValueError, msg);
    Ov_DECREF(msg);
    return nullptr;
}

OvObject *list_count(OvObject *op, OvObject *v)
{
    OvListObject *self = as_list(op);
    Ov_ssize_t count = 0;
    for (Ov_ssize_t i = 0; i < Ov_SIZE(self); i++) {
        OvObject *item = self->items[i];
        Ov_INCREF(item);
        int cmp = OvObject_RichCompareBool(item, v, Ov_EQ);
        Ov_DECREF(item);
        if (cmp > 0)
            count++;
        else if (cmp < 0)
            return nullptr;
    }
    return OvInt_FromSsize_t(count);
}

OvObject *list_reverse(OvObject *self, OvObject *)
{
    if (Ov_SIZE(self) > 1)
        reverse_slice(as_list(self)->items, as_list(self)->items + Ov_SIZE(self));
    Ov_RETURN_NONE;
}

// ---- Sorting ----
//
// A stable, adaptive merge sort. Natural runs are found and extended to a minimum length by
// binary insertion, pushed on a stack of pending runs and merged under size invariants that
// keep the merges balanced; a merge that sees one run win repeatedly switches to galloping
// (exponential search). While it runs the list is detached from its items, so code called by
// the comparisons sees an empty list, and any change it makes is detected at the end.

// Wraps an item with its key while a key function is in use; compares by key.
struct SortWrapperObject {
    OvObject_HEAD
    OvObject *key;
    // Both fields are owned; value is the list's own reference, moved here for the length of the
    // sort.
    OvObject *value;
};

// Applies the user's cmp function to the keys of two wrappers (cmp and key together).
struct CmpWrapperObject {
    OvObject_HEAD
    OvObject *func;
};

// func(x) or func(x, y).
OvObject *call_objargs(OvObject *func, OvObject *x, OvObject *y = nullptr)
{
    OvObject *args = y == nullptr ? OvTuple_Pack(1, x) : OvTuple_Pack(2, x, y);
    if (args == nullptr)
        return nullptr;
    OvObject *res = OvObject_Call(func, args, nullptr);
    Ov_DECREF(args);
    return res;
}

// The key of an item: a function is called as a call would call it (the same recursion
// check), without an argument tuple.
OvObject *call_key(OvObject *keyfunc, OvObject *value)
{
    // Callables other than plain functions take the general route with an argument tuple.
    if (Ov_TYPE(keyfunc) != &OvFunction_Type)
        return call_objargs(keyfunc, value);
    if (Ov_EnterRecursiveCall(" while calling a Orvane object"))
        return nullptr;
    OvObject *key = _OvEval_CallFunctionArgs(keyfunc, &value, 1);
    Ov_LeaveRecursiveCall();
    return key;
}

extern OvTypeObject sortwrapper_type;
extern OvTypeObject cmpwrapper_type;

inline bool is_sortwrapper(OvObject *o) { return OvObject_TypeCheck(o, &sortwrapper_type); }

void sortwrapper_dealloc(OvObject *self)
{
    SortWrapperObject *so = (SortWrapperObject *)self;
    Ov_XDECREF(so->key);
    Ov_XDECREF(so->value);
    OvObject_Free(self);
}

OvObject *sortwrapper_richcompare(OvObject *a, OvObject *b, int op)
{
    if (!is_sortwrapper(b)) {
        OvErr_SetString(OvExc_TypeError, "expected a sortwrapperobject");
        return nullptr;
    }
    return OvObject_RichCompare(((SortWrapperObject *)a)->key, ((SortWrapperObject *)b)->key, op);
}

void cmpwrapper_dealloc(OvObject *self)
{
    Ov_XDECREF(((CmpWrapperObject *)self)->func);
    OvObject_Free(self);
}

// Called by the sort like a user cmp, with two wrappers. It passes their keys on to the real
// function, whose result is returned untouched for lt_cmp to judge.
OvObject *cmpwrapper_call(OvObject *self, OvObject *args, OvObject *)
{
    OvObject *x, *y;
    if (!OvArg_UnpackTuple(args, "", 2, 2, &x, &y))
        return nullptr;
    if (!is_sortwrapper(x) || !is_sortwrapper(y)) {
        OvErr_SetString(OvExc_TypeError, "expected a sortwrapperobject");
        return nullptr;
    }
    return call_objargs(((CmpWrapperObject *)self)->func, ((SortWrapperObject *)x)->key,
                        ((SortWrapperObject *)y)->key);
}

OvTypeObject sortwrapper_type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "sortwrapper",
    .tp_basicsize = sizeof(SortWrapperObject),
    .tp_itemsize = 0,
    .tp_dealloc = sortwrapper_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "Object wrapper with a custom sort key.",
    .tp_richcompare = sortwrapper_richcompare,
};

OvTypeObject cmpwrapper_type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "cmpwrapper",
    .tp_basicsize = sizeof(CmpWrapperObject),
    .tp_itemsize = 0,
    .tp_dealloc = cmpwrapper_dealloc,
    .tp_call = cmpwrapper_call,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "cmp() wrapper for sort with custom keys.",
};

// Takes over key and value; null with MemoryError (nothing released) when out of memory.
OvObject *new_sortwrapper(OvObject *key, OvObject *value)
{
    SortWrapperObject *so = (SortWrapperObject *)OvObject_Malloc(sizeof(SortWrapperObject));
    if (OvObject_Init((OvObject *)so, &sortwrapper_type) == nullptr)
        return nullptr;
    so->key = key;
    so->value = value;
    return (OvObject *)so;
}

OvObject *new_cmpwrapper(OvObject *func)
{
    CmpWrapperObject *co = (CmpWrapperObject *)OvObject_Malloc(sizeof(CmpWrapperObject));
    if (OvObject_Init((OvObject *)co, &cmpwrapper_type) == nullptr)
        return nullptr;
    Ov_INCREF(func);
    co->func = func;
    return (OvObject *)co;
}

// The wrapper's item with a new reference.
OvObject *sortwrapper_unwrap(OvObject *so)
{
    if (!is_sortwrapper(so)) {
        OvErr_SetString(OvExc_TypeError, "expected a sortwrapperobject");
        return nullptr;
    }
    OvObject *value = ((SortWrapperObject *)so)->value;
    Ov_INCREF(value);
    return value;
}

// Replaces the wrappers items[0..n-1] by their items.
void unwrap_items(OvObject **items, Ov_ssize_t n)
{
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *w = items[i];
        // The item gets its new reference before the wrapper goes, since the wrapper may hold the
        // last other one. Slots from n on are left alone, which lets a failed key pass undo just
        // the wrappers it made.
        items[i] = sortwrapper_unwrap(w);
        Ov_DECREF(w);
    }
}

// The sort's own answers for the pairs it meets most (two exact ints or strs, two key
// wrappers, two exact tuples): what the rich comparison would give. Every other pair, and
// every pair near the recursion limit, goes to the rich comparison.
constexpr int kAskRich = -2;

// x < y (op Ov_LT) or x == y (Ov_EQ) for two exact ints or two exact strs; kAskRich for others.
inline int plain_compare(OvObject *x, OvObject *y, int op)
{
    // op has to be Ov_LT or Ov_EQ: a value other than Ov_LT is answered as equality. kAskRich is
    // -2 so that it differs from the answers 0 and 1 and from the error value -1.
    OvTypeObject *tp = Ov_TYPE(x);
    if (tp != Ov_TYPE(y))
        return kAskRich;
    if (tp == &OvInt_Type) {
        Ov_long a = OvInt_AS_LONG(x), b = OvInt_AS_LONG(y);
        return op == Ov_LT ? a < b : a == b;
    }
    if (tp == &OvString_Type)
        return op == Ov_LT ? x != y && _OvString_Order(x, y) < 0 : x == y || _OvString_Eq(x, y);
    return kAskRich;
}

// The truth of x op y one level down, as OvObject_RichCompareBool gives it there.
int item_compare(OvThreadState *ts, OvObject *x, OvObject *y, int op)
{
    if (x == y && op == Ov_EQ)
        return 1;
    int k = plain_compare(x, y, op);
    if (k == kAskRich) {
        // The depth is raised around the call so that the nested comparison meets the recursion
        // limit at the level it would have in the general route.
        ++ts->recursion_depth;
        k = OvObject_RichCompareBool(x, y, op);
        --ts->recursion_depth;
    }
    return k;
}

// x < y: 1, 0, or -1 with an exception.
int sort_lt(OvObject *x, OvObject *y)
{
    OvTypeObject *tp = Ov_TYPE(x);
    OvThreadState *ts = _OvThreadState_Current;
    // Two levels of comparison at most run below here: near either limit the general route
    // makes every check itself.
    if (tp != Ov_TYPE(y) || ts->recursion_depth + 2 > _Ov_CheckRecursionLimit ||
        _OvThread_StackLow())
        return OvObject_RichCompareBool(x, y, Ov_LT);
    int k = plain_compare(x, y, Ov_LT);
    if (k != kAskRich)
        return k;
    if (tp == &sortwrapper_type)
        return item_compare(ts, ((SortWrapperObject *)x)->key, ((SortWrapperObject *)y)->key,
                            Ov_LT);
    if (tp != &OvTuple_Type)
        return OvObject_RichCompareBool(x, y, Ov_LT);
    // The first items that differ decide; a prefix comes first.
    OvObject **a = ((OvTupleObject *)x)->items, **b = ((OvTupleObject *)y)->items;
    Ov_ssize_t n = Ov_SIZE(x), m = Ov_SIZE(y), i = 0;
    k = 1;
    while (i < n && i < m && (k = item_compare(ts, a[i], b[i], Ov_EQ)) == 1)
        i++;
    // (1, 2) < (1, 3) stops at i 1 with k 0 and compares 2 < 3; (1,) < (1, 2) runs out at i 1 and
    // compares the sizes 1 < 2. A negative k is passed on.
    if (k >= 0)
        k = i < n && i < m ? item_compare(ts, a[i], b[i], Ov_LT) : n < m;
    return k;
}

// Under the invariants, run lengths from the top of the stack down grow at least as fast as
// Fibonacci numbers, so the depth rises with the logarithm of the list length.
constexpr int kMaxMergePending = 85;   // enough for any length under the invariants
constexpr Ov_ssize_t kMinGallop = 7;   // initial gallop threshold, and the streak that stays
constexpr Ov_ssize_t kMergeTemp = 256; // pointers of inline merge space

// A sorted stretch of the array waiting to be merged; neighbours on the stack are neighbours in
// the array.
struct PendingRun {
    OvObject **base;
    Ov_ssize_t len;
};

// Working state of one sort. The runs pending[0..n-1] lie side by side in the array from left to
// right. min_gallop is carried from one merge to the next, so the sort adapts to how clustered the
// data is. The destructor frees a heap merge space on error paths as well. Copying is disabled
// because temp can point into the object itself.
struct MergeState {
    OvObject *compare;       // cmp callable, or null for "<"
    Ov_ssize_t min_gallop;   // wins in a row that switch a merge to galloping
    OvObject **temp;         // merge space: temp_inline or a heap block
    Ov_ssize_t temp_capacity;
    int n;                   // pending runs
    PendingRun pending[kMaxMergePending];
    OvObject *temp_inline[kMergeTemp];

    explicit MergeState(OvObject *cmp)
        : compare(cmp), min_gallop(kMinGallop), temp(temp_inline), temp_capacity(kMergeTemp), n(0)
    {
    }
    ~MergeState() { free_temp(); }
    MergeState(const MergeState &) = delete;
    MergeState &operator=(const MergeState &) = delete;

    void free_temp()
    {
        if (temp != temp_inline)
            OvMem_Free(temp);
        temp = temp_inline;
        temp_capacity = kMergeTemp;
    }

    // Room for `need` pointers; the contents are not kept. -1 with MemoryError.
    int ensure_temp(Ov_ssize_t need)
    {
        if (need <= temp_capacity)
            return 0;
        // The old block goes first, as its contents are not needed. free_temp falls back to the
        // inline space, so temp and temp_capacity still match if the allocation below fails.
        free_temp();
        if ((size_t)need > (size_t)OV_SSIZE_T_MAX / sizeof(OvObject *)) {
            OvErr_NoMemory();
            return -1;
        }
        OvObject **p = (OvObject **)OvMem_Malloc((size_t)need * sizeof(OvObject *));
        if (p == nullptr) {
            OvErr_NoMemory();
            return -1;
        }
        temp = p;
        temp_capacity = need;
        return 0;
    }

    // x < y: 1, 0, or -1 with an exception.
    int lt(OvObject *x, OvObject *y)
    {
        return compare == nullptr ? sort_lt(x, y) : lt_cmp(x, y);
    }

    int lt_cmp(OvObject *x, OvObject *y)
    {
        OvObject *args = OvTuple_New(2);
        if (args == nullptr)
            return -1;
        Ov_INCREF(x);
        Ov_INCREF(y);
        OvTuple_SET_ITEM(args, 0, x);
        OvTuple_SET_ITEM(args, 1, y);
        OvObject *res = OvObject_Call(compare, args, nullptr);
        Ov_DECREF(args);
        if (res == nullptr)
            return -1;
        if (!OvInt_Check(res)) {
            OvErr_Format(OvExc_TypeError, "comparison function must return int, not %.200s",
                         Ov_TYPE(res)->tp_name);
            Ov_DECREF(res);
            return -1;
        }
        Ov_long v = OvInt_AS_LONG(res);
        Ov_DECREF(res);
        // Just the sign matters: a negative result means x comes first, while 0 and positive
        // results mean it does not.
        return v < 0;
    }

    // Sorts lo[0..n-1] whose first `sorted` items are already in order, by binary insertion.
    int binary_insertion(OvObject **lo, OvObject **hi, OvObject **start)
    {
        // start is the first item not yet placed and hi the end. One item is sorted by itself, so
        // a start equal to lo skips ahead.
        if (lo == start)
            ++start;
        for (; start < hi; ++start) {
            OvObject *pivot = *start;
            OvObject **l = lo, **r = start;
            // Items before l are not greater than the pivot, and those from r up to start are
            // greater. The array changes after the search, so a failed comparison leaves the items
            // in place.
            while (l < r) {
                OvObject **p = l + ((r - l) >> 1);
                int k = lt(pivot, *p);
                if (k < 0)
                    return -1;
                if (k)
                    r = p;
                else
                    l = p + 1;
            }
            // Equal items stay before the pivot: stable.
            memmove(l + 1, l, (size_t)(start - l) * sizeof(OvObject *));
            *l = pivot;
        }
        return 0;
    }

    // Length of the run at lo (lo < hi); *descending tells whether it is strictly descending.
    Ov_ssize_t count_run(OvObject **lo, OvObject **hi, bool *descending)
    {
        *descending = false;
        if (lo + 1 == hi)
            return 1;
        Ov_ssize_t n = 2;
        // Strictness matters, since the caller reverses a descending run: in 5, 4, 4 the run ends
        // after 5, 4, because reversing the two equal items would swap their order.
        int k = lt(lo[1], lo[0]);
        if (k < 0)
            return -1;
        if (k) {
            *descending = true;
            for (OvObject **p = lo + 2; p < hi; ++p, ++n) {
                k = lt(*p, p[-1]);
                if (k < 0)
                    return -1;
                if (!k)
                    break;
            }
        } else {
            for (OvObject **p = lo + 2; p < hi; ++p, ++n) {
                k = lt(*p, p[-1]);
                if (k < 0)
                    return -1;
                if (k)
                    break;
            }
        }
        return n;
    }

    static Ov_ssize_t next_offset(Ov_ssize_t ofs, Ov_ssize_t maxofs)
    {
        // Offsets run 1, 3, 7, 15 and so on; where doubling would overflow, the limit itself is
        // returned.
        return ofs > (OV_SSIZE_T_MAX - 1) / 2 ? maxofs : (ofs << 1) + 1;
    }

    // The leftmost k in 0..n with a[k-1] < key <= a[k], searched outwards from a[hint].
    Ov_ssize_t gallop_left(OvObject *key, OvObject **a, Ov_ssize_t n, Ov_ssize_t hint)
    {
        // For a = 1 3 5 7 9 11, key 6 and hint 0: a[1] is less and a[3] is not, so the answer is 2
        // or 3; the binary search looks at a[2] = 5 and returns 3.
        Ov_ssize_t lastofs = 0, ofs = 1;
        int k = lt(a[hint], key);
        if (k < 0)
            return -1;
        if (k) {
            // a[hint] < key: gallop right until a[hint + lastofs] < key <= a[hint + ofs].
            Ov_ssize_t maxofs = n - hint;
            // Reaching maxofs stands for a[n], taken as not less than the key without being read.
            // The leftward search below treats index -1 likewise as less than the key.
            while (ofs < maxofs) {
                k = lt(a[hint + ofs], key);
                if (k < 0)
                    return -1;
                if (!k)
                    break;
                lastofs = ofs;
                ofs = next_offset(ofs, maxofs);
            }
            if (ofs > maxofs)
                ofs = maxofs;
            lastofs += hint;
            ofs += hint;
        } else {
            // key <= a[hint]: gallop left until a[hint - ofs] < key <= a[hint - lastofs].
            Ov_ssize_t maxofs = hint + 1;
            while (ofs < maxofs) {
                k = lt(a[hint - ofs], key);
                if (k < 0)
                    return -1;
                if (k)
                    break;
                lastofs = ofs;
                ofs = next_offset(ofs, maxofs);
            }
            if (ofs > maxofs)
                ofs = maxofs;
            // Offsets to the left turn into indices, and the two ends trade places so that lastofs
            // is again the lower one.
            Ov_ssize_t t = lastofs;
            lastofs = hint - ofs;
            ofs = hint - t;
        }
        // a[lastofs] < key <= a[ofs]: binary search in between.
        ++lastofs;
        while (lastofs < ofs) {
            Ov_ssize_t m = lastofs + ((ofs - lastofs) >> 1);
            k = lt(a[m], key);
            if (k < 0)
                return -1;
            if (k)
                lastofs = m + 1;
            else
                ofs = m;
        }
        return ofs;
    }

    // The k in 0..n with a[k-1] <= key < a[k] (after the rightmost equal), from a[hint].
    Ov_ssize_t gallop_right(OvObject *key, OvObject **a, Ov_ssize_t n, Ov_ssize_t hint)
    {
        // Differs from gallop_left for equal items: for a = 2 4 4 6, key 4 and hint 0 it returns
        // 3, where gallop_left returns 1. The merges use this difference to keep equal items of
        // the left run ahead of those of the right run.
        Ov_ssize_t lastofs = 0, ofs = 1;
        int k = lt(key, a[hint]);
        if (k < 0)
            return -1;
        if (k) {
            // key < a[hint]: gallop left until a[hint - ofs] <= key < a[hint - lastofs].
            Ov_ssize_t maxofs = hint + 1;
            while (ofs < maxofs) {
                k = lt(key, a[hint - ofs]);
                if (k < 0)
                    return -1;
                if (!k)
                    break;
                lastofs = ofs;
                ofs = next_offset(ofs, maxofs);
            }
            if (ofs > maxofs)
                ofs = maxofs;
            Ov_ssize_t t = lastofs;
            lastofs = hint - ofs;
            ofs = hint - t;
        } else {
            // a[hint] <= key: gallop right until a[hint + lastofs] <= key < a[hint + ofs].
            Ov_ssize_t maxofs = n - hint;
            while (ofs < maxofs) {
                k = lt(key, a[hint + ofs]);
                if (k < 0)
                    return -1;
                if (k)
                    break;
                lastofs = ofs;
                ofs = next_offset(ofs, maxofs);
            }
            if (ofs > maxofs)
                ofs = maxofs;
            lastofs += hint;
            ofs += hint;
        }
        ++lastofs;
        while (lastofs < ofs) {
            Ov_ssize_t m = lastofs + ((ofs - lastofs) >> 1);
            k = lt(key, a[m]);
            if (k < 0)
                return -1;
            if (k)
                ofs = m;
            else
                lastofs = m + 1;
        }
        return ofs;
    }

    // Merges the adjacent runs pa[0..na-1] and pb[0..nb-1] in place, na <= nb, when pb[0]
    // belongs before all of A and pa[na-1] after all of B. Every item stays in the array
    // exactly once, on error too.
    int merge_lo(OvObject **pa, Ov_ssize_t na, OvObject **pb, Ov_ssize_t nb)
    {
        if (ensure_temp(na) < 0)
            return -1;
        // A moves to the merge space and the result is built from the left. Throughout the merge
        // the gap between dest and the unread part of B has exactly na slots, so whatever is left
        // of A fits in at the end.
        memcpy(temp, pa, (size_t)na * sizeof(OvObject *));
        OvObject **dest = pa;
        pa = temp;
        int result = -1;
        Ov_ssize_t threshold;

        *dest++ = *pb++;
        --nb;
        if (nb == 0)
            goto succeed;
        if (na == 1)
            goto copy_b;

        threshold = min_gallop;
        for (;;) {
            Ov_ssize_t acount = 0, bcount = 0;
            // One pair at a time until one run wins `threshold` times in a row.
            for (;;) {
                // Equal items give k 0 and A's item goes first, which keeps the sort stable.
                int k = lt(*pb, *pa);
                if (k < 0)
                    goto fail;
                if (k) {
                    *dest++ = *pb++;
                    ++bcount;
                    acount = 0;
                    --nb;
                    if (nb == 0)
                        goto succeed;
                    if (bcount >= threshold)
                        break;
                } else {
                    *dest++ = *pa++;
                    ++acount;
                    bcount = 0;
                    --na;
                    if (na == 1)
                        goto copy_b;
                    if (acount >= threshold)
                        break;
                }
            }
            // Galloping: move whole stretches while they stay long.
            ++threshold;
            // The increment just above offsets the first decrement. Each round of galloping lowers
            // the threshold by one, down to 1, and leaving raises it by one. Entering with 7, a
            // single round ends at 7 and the exit makes it 8, while three rounds end at 5 and the
            // exit makes it 6.
            do {
                threshold -= threshold > 1;
                min_gallop = threshold;
                Ov_ssize_t k = gallop_right(*pb, pa, na, 0);
                acount = k;
                if (k < 0)
                    goto fail;
                if (k) {
                    memcpy(dest, pa, (size_t)k * sizeof(OvObject *));
                    dest += k;
                    pa += k;
                    na -= k;
                    if (na == 1)
                        goto copy_b;
                    // With consistent comparisons A cannot run out here, as its last item belongs
                    // after B. A contradictory comparison function can still get here; the rest of
                    // B is then already in place.
                    if (na == 0)
                        goto succeed;
                }
                *dest++ = *pb++;
                --nb;
                if (nb == 0)
                    goto succeed;

                k = gallop_left(*pa, pb, nb, 0);
                bcount = k;
                if (k < 0)
                    goto fail;
                if (k) {
                    // Source and destination both lie in the array and can overlap, hence memmove;
                    // the stretch of A above comes from the merge space, so memcpy is enough
                    // there.
                    memmove(dest, pb, (size_t)k * sizeof(OvObject *));
                    dest += k;
                    pb += k;
                    nb -= k;
                    if (nb == 0)
                        goto succeed;
                }
                *dest++ = *pa++;
                --na;
                if (na == 1)
                    goto copy_b;
            } while (acount >= kMinGallop || bcount >= kMinGallop);
            ++threshold;
            min_gallop = threshold;
        }
    succeed:
        result = 0;
    fail:
        // An error lands here too: the unmerged A items fill the gap, so no pointer is lost or
        // doubled. When B ran out, they are the last items and belong at the end.
        if (na)
            memcpy(dest, pa, (size_t)na * sizeof(OvObject *));
        return result;
    copy_b:
        // The last A item belongs after the rest of B.
        memmove(dest, pb, (size_t)nb * sizeof(OvObject *));
        dest[nb] = *pa;
        return 0;
    }

    // The mirror image of merge_lo for na > nb, merging from the right ends.
    int merge_hi(OvObject **pa, Ov_ssize_t na, OvObject **pb, Ov_ssize_t nb)
    {
        if (ensure_temp(nb) < 0)
            return -1;
        // B moves to the merge space and the result is built from the right, so dest, pa and pb
        // point at the last slot or item not yet handled. basea and baseb keep the left ends,
        // which the gallops need. The gap between pa and dest has exactly nb slots.
        OvObject **dest = pb + nb - 1;
        memcpy(temp, pb, (size_t)nb * sizeof(OvObject *));
        OvObject **basea = pa;
        OvObject **baseb = temp;
        pb = temp + nb - 1;
        pa += na - 1;
        int result = -1;
        Ov_ssize_t threshold;

        *dest-- = *pa--;
        --na;
        if (na == 0)
            goto succeed;
        if (nb == 1)
            goto copy_a;

        threshold = min_gallop;
        for (;;) {
            Ov_ssize_t acount = 0, bcount = 0;
            for (;;) {
                // Equal items give k 0 and B's item is placed first, at the right, so it stays
                // behind its equal from A.
                int k = lt(*pb, *pa);
                if (k < 0)
                    goto fail;
                if (k) {
                    *dest-- = *pa--;
                    ++acount;
                    bcount = 0;
                    --na;
                    if (na == 0)
                        goto succeed;
                    if (acount >= threshold)
                        break;
                } else {
                    *dest-- = *pb--;
                    ++bcount;
                    acount = 0;
                    --nb;
                    if (nb == 1)
                        goto copy_a;
                    if (bcount >= threshold)
                        break;
                }
            }
            ++threshold;
            do {
                threshold -= threshold > 1;
                min_gallop = threshold;
                // The search starts at the right end, where this merge works. na - k is the number
                // of A items greater than *pb, which go to the right of it.
                Ov_ssize_t k = gallop_right(*pb, basea, na, na - 1);
                if (k < 0)
                    goto fail;
                k = na - k;
                acount = k;
                if (k) {
                    dest -= k;
                    pa -= k;
                    memmove(dest + 1, pa + 1, (size_t)k * sizeof(OvObject *));
                    na -= k;
                    if (na == 0)
                        goto succeed;
                }
                *dest-- = *pb--;
                --nb;
                if (nb == 1)
                    goto copy_a;

                // nb - k counts the B items not less than *pa, equal ones included, so they end up
                // after it.
                k = gallop_left(*pa, baseb, nb, nb - 1);
                if (k < 0)
                    goto fail;
                k = nb - k;
                bcount = k;
                if (k) {
                    dest -= k;
                    pb -= k;
                    memcpy(dest + 1, pb + 1, (size_t)k * sizeof(OvObject *));
                    nb -= k;
                    if (nb == 1)
                        goto copy_a;
                    // Reached when the comparisons contradict each other, as B's first item
                    // belongs before what is left of A.
                    if (nb == 0)
                        goto succeed;
                }
                *dest-- = *pa--;
                --na;
                if (na == 0)
                    goto succeed;
            } while (acount >= kMinGallop || bcount >= kMinGallop);
            ++threshold;
            min_gallop = threshold;
        }
    succeed:
        result = 0;
    fail:
        // The B items not yet placed fill the gap that ends at dest. After an error this puts the
        // pointers still in the merge space back into the array.
        if (nb)
            memcpy(dest - (nb - 1), baseb, (size_t)nb * sizeof(OvObject *));
        return result;
    copy_a:
        // The one B item left belongs before the rest of A.
        dest -= na;
        pa -= na;
        memmove(dest + 1, pa + 1, (size_t)na * sizeof(OvObject *));
        *dest = *pb;
        return 0;
    }

    // Merges pending runs i and i + 1.
    int merge_at(int i)
    {
        // i has to be n - 2 or n - 3. The stack is updated before the merge itself: the combined
        // run takes place i, and when i is n - 3 the top run slides down one place.
        OvObject **pa = pending[i].base;
        Ov_ssize_t na = pending[i].len;
        OvObject **pb = pending[i + 1].base;
        Ov_ssize_t nb = pending[i + 1].len;

        pending[i].len = na + nb;
        if (i == n - 3)
            pending[i + 1] = pending[i + 2];
        --n;

        // Items of A before B's first item are already in place.
        Ov_ssize_t k = gallop_right(*pb, pa, na, 0);
        if (k < 0)
            return -1;
        // For A = 1 2 5 8 and B = 3 4 9, k is 2 and A shrinks to 5 8; then B shrinks to 3 4, as 9
        // already stands after 8. The remaining 2 and 2 items go to merge_lo.
        pa += k;
        na -= k;
        if (na == 0)
            return 0;
        // So are items of B after A's last.
        nb = gallop_left(pa[na - 1], pb, nb, nb - 1);
        // Covers both an error, -1, and nothing left to merge, 0; the value doubles as the return
        // code.
        if (nb <= 0)
            return (int)nb;
        // The shorter run is the one copied out, so the merge space needed is the smaller of the
        // two lengths.
        return na <= nb ? merge_lo(pa, na, pb, nb) : merge_hi(pa, na, pb, nb);
    }

    // Restores len(k-2) > len(k-1) + len(k) and len(k-1) > len(k) along the stack.
    int merge_collapse()
    {
        while (n > 1) {
            int i = n - 2;
            // Lengths 30, 20, 10: 30 is not greater than 20 + 10, so 20 and 10 are merged; 30 and
            // 30 then break the second rule and become 60. The test with i - 2 looks one run
            // deeper, because a merge among the top three can break the rule below them.
            if ((i > 0 && pending[i - 1].len <= pending[i].len + pending[i + 1].len) ||
                (i > 1 && pending[i - 2].len <= pending[i - 1].len + pending[i].len)) {
                if (pending[i - 1].len < pending[i + 1].len)
                    --i;
                if (merge_at(i) < 0)
                    return -1;
            } else if (pending[i].len <= pending[i + 1].len) {
                if (merge_at(i) < 0)
                    return -1;
            } else {
                break;
            }
        }
        return 0;
    }

    // Merges what is left into one run, whatever the lengths, again joining the middle run to its
    // shorter neighbour.
    int merge_force_collapse()
    {
        while (n > 1) {
            int i = n - 2;
            if (i > 0 && pending[i - 1].len < pending[i + 1].len)
                --i;
            if (merge_at(i) < 0)
                return -1;
        }
        return 0;
    }
};

}  // namespace

// The shortest run worth keeping: n itself below 64, else between 32 and 64 such that n / it
// is a power of two or just below one.
Ov_ssize_t _OvList_MinRun(Ov_ssize_t n)
{
    // r becomes 1 if a 1 bit is shifted out, which rounds the result up. 64 gives 32 and 100 gives
    // 50; 1000 is halved down to 62 with a 1 lost on the way, giving 63, and 1000 / 63 is just
    // under 16.
    Ov_ssize_t r = 0;
    while (n >= 64) {
        r |= n & 1;
        n >>= 1;
    }
    return n + r;
}

// Sorts items[0..n-1] in place; 0, or -1 with an exception and the items a permutation.
static int sort_items(MergeState &ms, OvObject **items, Ov_ssize_t n)
{
    if (n < 2)
        return 0;
    // Below 64 items minrun is n, so the array becomes a single run, completed by binary insertion
    // when it is not one already.
    Ov_ssize_t minrun = _OvList_MinRun(n);
    OvObject **lo = items, **hi = items + n;
    Ov_ssize_t remaining = n;
    do {
        bool descending;
        Ov_ssize_t len = ms.count_run(lo, hi, &descending);
        if (len < 0)
            return -1;
        if (descending)
            reverse_slice(lo, lo + len);
        if (len < minrun) {
            // A short natural run is stretched to minrun, or to what remains of the array. The
            // first len items are already in order, so binary insertion starts behind them.
            Ov_ssize_t force = remaining <= minrun ? remaining : minrun;
            if (ms.binary_insertion(lo, lo + force, lo + len) < 0)
                return -1;
            len = force;
        }
        ms.pending[ms.n].base = lo;
        ms.pending[ms.n].len = len;
        ++ms.n;
        if (ms.merge_collapse() < 0)
            return -1;
        lo += len;
        remaining -= len;
    } while (remaining);
    return ms.merge_force_collapse();
}

// Returns None with a new reference, or null with an exception; in both cases the list holds its
// own items again, possibly reordered. The arguments stay the caller's.
OvObject *_OvList_SortImpl(OvListObject *self, OvObject *cmp, OvObject *keyfunc, int reverse)
{
    if (cmp == Ov_None)
        cmp = nullptr;
    if (cmp != nullptr && _OvWarnings_Porting("the cmp argument is not supported in 3.x") < 0)
        return nullptr;
    if (keyfunc == Ov_None)
        keyfunc = nullptr;
    OvObject *compare;
    if (cmp != nullptr && keyfunc != nullptr) {
        // With a key function the array holds wrappers, which a user cmp must not see; the cmp
        // wrapper hands it the keys. In both branches compare ends up as an owned reference or
        // null, released at the end.
        compare = new_cmpwrapper(cmp);
        if (compare == nullptr)
            return nullptr;
    } else {
        Ov_XINCREF(cmp);
        compare = cmp;
    }

    // Detach the items: code run by the comparisons sees an empty list.
    Ov_ssize_t saved_size = Ov_SIZE(self);
    OvObject **saved_items = self->items;
    Ov_ssize_t saved_allocated = self->allocated;
    Ov_SIZE(self) = 0;
    self->items = nullptr;
    // -1 marks the detached state. A resize that allocates stores a capacity of 0 or more, so a
    // different value after the sort shows that the list was changed meanwhile.
    self->allocated = -1;

    OvObject *result = nullptr;
    if (keyfunc != nullptr) {
        for (Ov_ssize_t i = 0; i < saved_size; i++) {
            OvObject *value = saved_items[i];
            // The slot keeps its value until the wrapper exists; on failure the first i slots hold
            // wrappers to undo and slot i still holds its plain item.
            OvObject *key = call_key(keyfunc, value);
            if (key == nullptr) {
                unwrap_items(saved_items, i);
                goto reattach;
            }
            OvObject *w = new_sortwrapper(key, value);
            if (w == nullptr) {
                Ov_DECREF(key);
                unwrap_items(saved_items, i);
                goto reattach;
            }
            // The list's reference to value now belongs to the wrapper, so the counts need no
            // change.
            saved_items[i] = w;
        }
    }

    // Equal items keep their input order under reverse: the array is reversed, sorted
    // ascending, and reversed back.
    if (reverse && saved_size > 1)
        reverse_slice(saved_items, saved_items + saved_size);
    {
        // Example for reverse: a1 b1 c0 (letter and key) becomes c0 b1 a1, which is already
        // ascending, and reversing back gives a1 b1 c0 with a still before b. MergeState lives in
        // this block so that its merge space is freed before the items are reattached.
        MergeState ms(compare);
        if (sort_items(ms, saved_items, saved_size) == 0)
            result = Ov_None;
        // Done after a failed sort as well, since the array then still holds each wrapper once.
        if (keyfunc != nullptr)
            unwrap_items(saved_items, saved_size);
        // An exception from the sort itself takes precedence over this one.
        if (self->allocated != -1 && result != nullptr) {
            OvErr_SetString(OvExc_ValueError, "list modified during sort");
            result = nullptr;
        }
        if (reverse && saved_size > 1)
            reverse_slice(saved_items, saved_items + saved_size);
    }

reattach:
    {
        // Whatever the comparisons stored in the list goes, once the items are back.
        OvObject **final_items = self->items;
        Ov_ssize_t i = Ov_SIZE(self);
        Ov_SIZE(self) = saved_size;
        self->items = saved_items;
        self->allocated = saved_allocated;
        if (final_items != nullptr) {
            while (--i >= 0)
                Ov_XDECREF(final_items[i]);
            OvMem_Free(final_items);
        }
    }
    Ov_XDECREF(compare);
    Ov_XINCREF(result);
    return result;
}

OvObject *_OvList_SortMethod(OvObject *self, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"cmp", "key", "reverse", nullptr};
    OvObject *cmp = nullptr, *keyfunc = nullptr;
    int reverse = 0;
    // Null args, as OvList_Sort passes, skip the parsing and leave the defaults: no cmp, no key,
    // not reversed.
    if (args != nullptr && !OvArg_ParseTupleAndKeywords(args, kwds, "|OOi:sort", (char **)kwlist,
                                                        &cmp, &keyfunc, &reverse))
        return nullptr;
    return _OvList_SortImpl(as_list(self), cmp, keyfunc, reverse);
}

extern "C" int OvList_Sort(OvObject *v)
{
    if (v == nullptr || !OvList_Check(v)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    OvObject *rv = _OvList_SortMethod(v, nullptr, nullptr);
    if (rv == nullptr)
        return -1;
    Ov_DECREF(rv);
    return 0;
}

namespace {

OvMethodDef list_methods[] = {
    {"__getitem__", (OvCFunction)list_subscript, METH_O | METH_COEXIST,
     "x.__getitem__(y) <==> x[y]"},
    {"__reversed__", (OvCFunction)list_reversed, METH_NOARGS,
     "L.__reversed__() -- return a reverse iterator over the list"},
    {"__sizeof__", (OvCFunction)list_sizeof, METH_NOARGS,
     "L.__sizeof__() -- size of L in memory, in bytes"},
    {"append", (OvCFunction)list_append, METH_O, "L.append(object) -- append object to end"},
    {"insert", (OvCFunction)list_insert, METH_VARARGS,
     "L.insert(index, object) -- insert object before index"},
    {"extend", (OvCFunction)list_extend, METH_O,
     "L.extend(iterable) -- extend list by appending elements from the iterable"},
    {"pop", (OvCFunction)list_pop, METH_VARARGS,
     "L.pop([index]) -> item -- remove and return item at index (default last).\n"
     "Raises IndexError if list is empty or index is out of range."},
    {"remove", (OvCFunction)list_remove, METH_O,
     "L.remove(value) -- remove first occurrence of value.\n"
     "Raises ValueError if the value is not present."},
    {"index", (OvCFunction)list_index, METH_VARARGS,
     "L.index(value, [start, [stop]]) -> integer -- return first index of value.\n"
     "Raises ValueError if the value is not present."},
    {"count", (OvCFunction)list_count, METH_O,
     "L.count(value) -> integer -- return number of occurrences of value"},
    {"reverse", (OvCFunction)list_reverse, METH_NOARGS, "L.reverse() -- reverse *IN PLACE*"},
    {"sort", (OvCFunction)_OvList_SortMethod, METH_VARARGS | METH_KEYWORDS,
     "L.sort(cmp=None, key=None, reverse=False) -- stable sort *IN PLACE*;\ncmp(x, y) -> -1, 0, 1"},
    {nullptr, nullptr, 0, nullptr},
};

OvSequenceMethods list_as_sequence = {
    .sq_length = list_length,
    .sq_concat = list_concat,
    .sq_repeat = list_repeat,
    .sq_item = list_item,
    .sq_slice = list_slice,
    .sq_ass_item = list_ass_item,
    .sq_ass_slice = list_ass_slice,
    .sq_contains = list_contains,
    .sq_inplace_concat = list_inplace_concat,
    .sq_inplace_repeat = list_inplace_repeat,
};

// These entries take index objects and slices with a step, where the sequence slots get plain
// integers.
OvMappingMethods list_as_mapping = {
    .mp_length = list_length,
    .mp_subscript = list_subscript,
    .mp_ass_subscript = list_ass_subscript,
};

}  // namespace

// Pairs a table function with its stack entry and the smallest and largest argument count; the
// null row ends the table.
const OvStackMethodDef _OvList_StackMethods[] = {
    {list_insert, insert_stack, 2, 2},
    {list_pop, pop_stack, 0, 1},
    {nullptr, nullptr, 0, 0},
};

extern "C" {

// The type can be subclassed, which is why list_dealloc tests for exact lists and frees others
// through tp_free. Lists are mutable and compare by content, hence no hash. Traverse and clear
// together let the collector find and break reference cycles through a list.
OvTypeObject OvList_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "list",
    .tp_basicsize = sizeof(OvListObject),
    .tp_itemsize = 0,
    .tp_dealloc = list_dealloc,
    .tp_print = list_print,
    .tp_repr = list_repr,
    .tp_as_sequence = &list_as_sequence,
    .tp_as_mapping = &list_as_mapping,
    .tp_hash = OvObject_HashNotImplemented,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_LIST_SUBCLASS,
    .tp_doc = "list() -> new empty list\n"
              "list(iterable) -> new list initialized from iterable's items",
    .tp_traverse = list_traverse,
    .tp_clear = list_clear,
    .tp_richcompare = list_richcompare,
    .tp_iter = list_iter,
    .tp_methods = list_methods,
    .tp_init = list_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_GC_Del,
};

}  // extern "C"
