// Lists: the growth rule, the free list of list objects, the C API, the type and its methods.
#include "internal/core.h"
#include "internal/sequence.h"
#include "internal/slotcall.h"

OV_SOURCE_FILE("Objects\\listobject");

namespace {

// Dead exact lists (without their item arrays) kept for reuse.
constexpr int kMaxFreeLists = 80;
OvListObject *free_list[kMaxFreeLists];
int numfree = 0;

inline OvListObject *as_list(OvObject *op) { return (OvListObject *)op; }

// Every read out of range raises IndexError with one shared message object.
OvObject *indexerr = nullptr;

void list_index_error()
{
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
    if (extra > SIZE_MAX - (size_t)newsize) {
        OvErr_NoMemory();
        return -1;
    }
    size_t new_allocated = newsize == 0 ? 0 : (size_t)newsize + extra;
    if (new_allocated > ((size_t)1 << 60) - 1) {
        OvErr_NoMemory();
        return -1;
    }
    size_t nbytes = new_allocated == 0 ? 1 : new_allocated * sizeof(OvObject *);
    OvObject **items = (OvObject **)OvMem_Realloc(self->items, nbytes);
    if (items == nullptr) {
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

int _OvList_AppendItem(OvListObject *self, OvObject *v)
{
    Ov_ssize_t n = Ov_SIZE(self);
    if (Ov_UNLIKELY(n == OV_SSIZE_T_MAX)) {
        OvErr_SetString(OvExc_OverflowError, "cannot add more objects to list");
        return -1;
    }
    if (_OvList_Resize(self, n + 1) < 0)
        return -1;
    Ov_INCREF(v);
    self->items[n] = v;
    return 0;
}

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
    OvListObject *np = (OvListObject *)OvList_New(len);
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
    Ov_ssize_t d = n - norig;
    if (size + d == 0) {
        Ov_XDECREF(seq);
        return _OvList_Clear(a);
    }

    // The replaced items are released only once the list is consistent again.
    OvObject *local[8];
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
        memmove(items + ihigh + d, items + ihigh, (size_t)(size - ihigh) * sizeof(OvObject *));
        _OvList_Resize(a, size + d);  // a shrink cannot fail
        items = a->items;
    } else if (d > 0) {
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
    for (Ov_ssize_t k = norig - 1; k >= 0; k--)
        Ov_XDECREF(recycle[k]);
    if (recycle != local)
        OvMem_Free(recycle);
    Ov_XDECREF(seq);
    return 0;
}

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

    OvObject *it = ovslot::get_iter(b);
    if (it == nullptr)
        return nullptr;
    OvIterNextFunc iternext = Ov_TYPE(it)->tp_iternext;

    // Make room from the length hint, leaving the length as it is.
    Ov_ssize_t n = ovslot::length_hint(b, 8);
    if (n == -1) {
        Ov_DECREF(it);
        return nullptr;
    }
    Ov_ssize_t m = Ov_SIZE(self), mn;
    if (!__builtin_add_overflow(m, n, &mn)) {
        if (_OvList_Resize(self, mn) < 0)
            goto error;
        Ov_SIZE(self) = m;
    }

    for (;;) {
        OvObject *item = iternext(it);
        if (item == nullptr) {
            if (OvErr_Occurred() != nullptr) {
                if (ovslot::pending_matches(OvExc_StopIteration))
                    OvErr_Clear();
                else
                    goto error;
            }
            break;
        }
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

OvObject *OvList_New(Ov_ssize_t size)
{
    if (size < 0) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if ((size_t)size > (size_t)OV_SSIZE_T_MAX / sizeof(OvObject *))
        return OvErr_NoMemory();
    OvListObject *op;
    if (numfree > 0) {
        op = free_list[--numfree];
        Ov_REFCNT(op) = 1;
    } else {
        op = OvObject_GC_New(OvListObject, &OvList_Type);
        if (op == nullptr)
            return nullptr;
    }
    if (size == 0) {
        op->items = nullptr;
    } else {
        op->items = (OvObject **)OvMem_Malloc((size_t)size * sizeof(OvObject *));
        if (op->items == nullptr) {
            Ov_SIZE(op) = 0;
            op->allocated = 0;
            Ov_DECREF(op);
            return OvErr_NoMemory();
        }
        memset(op->items, 0, (size_t)size * sizeof(OvObject *));
    }
    Ov_SIZE(op) = size;
    op->allocated = size;
    OvObject_GC_Track(op);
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

void OvList_Fini(void)
{
    while (numfree > 0) {
        OvListObject *op = free_list[--numfree];
        OvObject_GC_Del(op);
    }
}

}  // extern "C"

namespace {

// ---- Slots of list ----

void list_dealloc(OvObject *self)
{
    OvListObject *op = as_list(self);
    OvObject_GC_UnTrack(op);
    if (op->items != nullptr) {
        for (Ov_ssize_t i = Ov_SIZE(op); --i >= 0;)
            Ov_XDECREF(op->items[i]);
        OvMem_Free(op->items);
    }
    if (numfree < kMaxFreeLists && OvList_CheckExact(op))
        free_list[numfree++] = op;
    else
        Ov_TYPE(op)->tp_free(op);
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

OvObject *list_inplace_concat(OvObject *self, OvObject *other)
{
    OvObject *result = _OvList_ExtendMethod(as_list(self), other);
    if (result == nullptr)
        return nullptr;
    Ov_DECREF(result);
    Ov_INCREF(self);
    return self;
}

int list_print(OvObject *self, FILE *fp, int flags)
{
    int status = ovslot::repr_enter(self);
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
        if (ovslot::print(item, fp, 0) != 0) {
            Ov_DECREF(item);
            ovslot::repr_leave(self);
            return -1;
        }
        Ov_DECREF(item);
    }
    fputs("]", fp);
    ovslot::repr_leave(self);
    return 0;
}

OvObject *list_repr(OvObject *self)
{
    int status = ovslot::repr_enter(self);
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
        OvObject *s = ovslot::repr(item);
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
    ovslot::repr_leave(self);
    return result;
}

int list_contains(OvObject *self, OvObject *el)
{
    int cmp = 0;
    for (Ov_ssize_t i = 0; cmp == 0 && i < Ov_SIZE(self); i++) {
        OvObject *item = as_list(self)->items[i];
        Ov_INCREF(item);
        cmp = ovslot::rich_compare_bool(el, item, Ov_EQ);
        Ov_DECREF(item);
    }
    return cmp;
}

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
        int k = ovslot::rich_compare_bool(a, b, Ov_EQ);
        Ov_DECREF(a);
        Ov_DECREF(b);
        if (k < 0)
            return nullptr;
        if (!k)
            break;
    }
    if (i >= Ov_SIZE(vl) || i >= Ov_SIZE(wl))
        return ovslot::compare_sizes(Ov_SIZE(vl), Ov_SIZE(wl), op);
    if (op == Ov_EQ || op == Ov_NE)
        return OvBool_FromLong(op == Ov_NE);
    OvObject *a = vl->items[i], *b = wl->items[i];
    Ov_INCREF(a);
    Ov_INCREF(b);
    OvObject *res = ovslot::rich_compare(a, b, op);
    Ov_DECREF(a);
    Ov_DECREF(b);
    return res;
}

int list_init(OvObject *op, OvObject *args, OvObject *kw)
{
    OvListObject *self = as_list(op);
    OvObject *arg = nullptr;
    if (!ovslot::parse_optional_arg(args, kw, "list", "sequence", &arg))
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

// ---- Methods of list ----

OvObject *list_sizeof(OvObject *self, OvObject *)
{
    return OvInt_FromSsize_t(Ov_TYPE(self)->tp_basicsize +
                             as_list(self)->allocated * (Ov_ssize_t)sizeof(OvObject *));
}

OvObject *list_append(OvObject *self, OvObject *v)
{
    if (_OvList_AppendItem(as_list(self), v) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *list_insert(OvObject *self, OvObject *args)
{
    Ov_ssize_t i;
    OvObject *v;
    if (!OvArg_ParseTuple(args, "nO:insert", &i, &v))
        return nullptr;
    if (_OvList_InsertItem(as_list(self), i, v) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *list_extend(OvObject *self, OvObject *b) { return _OvList_ExtendMethod(as_list(self), b); }

OvObject *list_pop(OvObject *op, OvObject *args)
{
    OvListObject *self = as_list(op);
    Ov_ssize_t i = -1;
    if (!OvArg_ParseTuple(args, "|n:pop", &i))
        return nullptr;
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
    Ov_INCREF(v);
    if (_OvList_AssignSlice(self, i, i + 1, nullptr) < 0) {
        Ov_DECREF(v);
        return nullptr;
    }
    return v;
}

OvObject *list_remove(OvObject *op, OvObject *v)
{
    OvListObject *self = as_list(op);
    for (Ov_ssize_t i = 0; i < Ov_SIZE(self); i++) {
        OvObject *item = self->items[i];
        Ov_INCREF(item);
        int cmp = ovslot::rich_compare_bool(item, v, Ov_EQ);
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
        int cmp = ovslot::rich_compare_bool(item, v, Ov_EQ);
        Ov_DECREF(item);
        if (cmp > 0)
            return OvInt_FromSsize_t(i);
        if (cmp < 0)
            return nullptr;
    }
    // The message is "%r is not in list" applied to the value.
    OvObject *msg = ovslot::repr(v);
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
        int cmp = ovslot::rich_compare_bool(item, v, Ov_EQ);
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

OvMethodDef list_methods[] = {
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

OvMappingMethods list_as_mapping = {
    .mp_length = list_length,
};

}  // namespace

extern "C" {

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
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_LIST_SUBCLASS,
    .tp_doc = "list() -> new empty list\n"
              "list(iterable) -> new list initialized from iterable's items",
    .tp_traverse = list_traverse,
    .tp_clear = list_clear,
    .tp_richcompare = list_richcompare,
    .tp_methods = list_methods,
    .tp_init = list_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_GC_Del,
};

}  // extern "C"
