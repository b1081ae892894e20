// Weak references: the reference type and the per-object list of references.
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\weakrefobject");

namespace {

inline OvWeakrefObject **list_head(OvObject *ob)
{
    return (OvWeakrefObject **)OvObject_GET_WEAKREFS_LISTPTR(ob);
}

// Cuts the reference loose from its referent's list; the callback stays in place.
void clear_weakref(OvWeakrefObject *self)
{
    if (self->wr_object != Ov_None) {
        OvWeakrefObject **list = list_head(self->wr_object);
        if (*list == self)
            *list = self->wr_next;
        self->wr_object = Ov_None;
        if (self->wr_prev != nullptr)
            self->wr_prev->wr_next = self->wr_next;
        if (self->wr_next != nullptr)
            self->wr_next->wr_prev = self->wr_prev;
        self->wr_prev = nullptr;
        self->wr_next = nullptr;
    }
}

// Detaches the reference and drops its callback.
void detach(OvWeakrefObject *self)
{
    clear_weakref(self);
    Ov_CLEAR(self->wr_callback);
}

// The shared callback-less reference and proxy at the front of a list, when there are any.
void find_basic(OvWeakrefObject *head, OvWeakrefObject **refp, OvWeakrefObject **proxyp)
{
    *refp = nullptr;
    *proxyp = nullptr;
    // Only references exist so far: the basic proxy, when proxies come, follows the basic
    // reference (or heads the list) and is found the same way.
    if (head != nullptr && head->wr_callback == nullptr && OvWeakref_CheckRefExact(head))
        *refp = head;
}

void insert_head(OvWeakrefObject *self, OvWeakrefObject **list)
{
    OvWeakrefObject *next = *list;
    self->wr_prev = nullptr;
    self->wr_next = next;
    if (next != nullptr)
        next->wr_prev = self;
    *list = self;
}

void insert_after(OvWeakrefObject *self, OvWeakrefObject *prev)
{
    self->wr_prev = prev;
    self->wr_next = prev->wr_next;
    if (prev->wr_next != nullptr)
        prev->wr_next->wr_prev = self;
    prev->wr_next = self;
}

OvWeakrefObject *new_weakref(OvObject *ob, OvObject *callback)
{
    OvWeakrefObject *result = OvObject_GC_New(OvWeakrefObject, &_OvWeakref_RefType);
    if (result == nullptr)
        return nullptr;
    result->wr_object = ob;
    Ov_XINCREF(callback);
    result->wr_callback = callback;
    result->hash = -1;
    result->wr_prev = nullptr;
    result->wr_next = nullptr;
    OvObject_GC_Track(result);
    return result;
}

void weakref_dealloc(OvObject *self)
{
    OvObject_GC_UnTrack(self);
    detach((OvWeakrefObject *)self);
    Ov_TYPE(self)->tp_free(self);
}

int weakref_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((OvWeakrefObject *)self)->wr_callback);
    return 0;
}

int weakref_clear(OvObject *self)
{
    detach((OvWeakrefObject *)self);
    return 0;
}

}  // namespace

extern "C" {

OvTypeObject _OvWeakref_RefType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "weakref",
    .tp_basicsize = sizeof(OvWeakrefObject),
    .tp_itemsize = 0,
    .tp_dealloc = weakref_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE,
    .tp_traverse = weakref_traverse,
    .tp_clear = weakref_clear,
    .tp_free = OvObject_GC_Del,
};

OvObject *OvWeakref_NewRef(OvObject *ob, OvObject *callback)
{
    if (!OvType_SUPPORTS_WEAKREFS(Ov_TYPE(ob))) {
        OvErr_Format(OvExc_TypeError, "cannot create weak reference to '%s' object",
                     Ov_TYPE(ob)->tp_name);
        return nullptr;
    }
    if (callback == Ov_None)
        callback = nullptr;
    OvWeakrefObject **list = list_head(ob);
    OvWeakrefObject *ref, *proxy;
    find_basic(*list, &ref, &proxy);
    if (callback == nullptr && ref != nullptr) {
        Ov_INCREF(ref);
        return (OvObject *)ref;
    }
    OvWeakrefObject *result = new_weakref(ob, callback);
    if (result == nullptr)
        return nullptr;
    // The allocation may have run the collector, which can change the list.
    find_basic(*list, &ref, &proxy);
    if (callback == nullptr) {
        if (ref != nullptr) {
            Ov_DECREF(result);
            Ov_INCREF(ref);
            return (OvObject *)ref;
        }
        insert_head(result, list);
    } else {
        OvWeakrefObject *prev = proxy != nullptr ? proxy : ref;
        if (prev == nullptr)
            insert_head(result, list);
        else
            insert_after(result, prev);
    }
    return (OvObject *)result;
}

OvObject *OvWeakref_GetObject(OvObject *ref)
{
    if (ref == nullptr || !OvWeakref_CheckRef(ref)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return OvWeakref_GET_OBJECT(ref);
}

Ov_ssize_t _OvWeakref_GetWeakrefCount(OvWeakrefObject *head)
{
    Ov_ssize_t count = 0;
    for (; head != nullptr; head = head->wr_next)
        count++;
    return count;
}

void _OvWeakref_ClearRef(OvWeakrefObject *self)
{
    clear_weakref(self);
}

}  // extern "C"

namespace {

// Calls callback(ref); a failure is reported as unraisable, naming the callback.
void run_callback(OvObject *ref, OvObject *callback)
{
    OvObject *args = OvTuple_Pack(1, ref);
    OvObject *res = args != nullptr ? OvObject_Call(callback, args, nullptr) : nullptr;
    Ov_XDECREF(args);
    if (res == nullptr) {
        // Reported on standard error once the unraisable-error path exists.
        OvErr_Clear();
        return;
    }
    Ov_DECREF(res);
}

}  // namespace

extern "C" {

void OvObject_ClearWeakRefs(OvObject *object)
{
    if (object == nullptr || !OvType_SUPPORTS_WEAKREFS(Ov_TYPE(object)) ||
        Ov_REFCNT(object) != 0) {
        OvErr_BadInternalCallHere();
        return;
    }
    OvWeakrefObject **list = list_head(object);
    // The shared callback-less reference and proxy die without calling anything.
    if (*list != nullptr && (*list)->wr_callback == nullptr) {
        detach(*list);
        if (*list != nullptr && (*list)->wr_callback == nullptr)
            detach(*list);
    }
    if (*list == nullptr)
        return;

    const Ov_ssize_t count = _OvWeakref_GetWeakrefCount(*list);
    OvObject *err_type, *err_value, *err_tb;
    OvErr_Fetch(&err_type, &err_value, &err_tb);

    if (count == 1) {
        OvWeakrefObject *current = *list;
        OvObject *callback = current->wr_callback;
        current->wr_callback = nullptr;
        clear_weakref(current);
        if (callback != nullptr) {
            if (Ov_REFCNT((OvObject *)current) > 0)
                run_callback((OvObject *)current, callback);
            Ov_DECREF(callback);
        }
    } else {
        // Every reference is dead before the first callback runs.
        OvObject *tuple = OvTuple_New(count * 2);
        if (tuple == nullptr) {
            if (err_type != nullptr) {
                if (OvErr_Occurred() != nullptr) {
                    Ov_XDECREF(err_type);
                    Ov_XDECREF(err_value);
                    Ov_XDECREF(err_tb);
                } else {
                    OvErr_Restore(err_type, err_value, err_tb);
                }
            }
            return;
        }
        Ov_ssize_t filled = 0;
        for (Ov_ssize_t i = 0; i < count && *list != nullptr; i++) {
            OvWeakrefObject *current = *list;
            OvObject *callback = current->wr_callback;
            current->wr_callback = nullptr;
            if (Ov_REFCNT((OvObject *)current) > 0) {
                Ov_INCREF(current);
                OvTuple_SET_ITEM(tuple, filled * 2, (OvObject *)current);
                OvTuple_SET_ITEM(tuple, filled * 2 + 1, callback);  // moved, may be null
                filled++;
            } else {
                Ov_XDECREF(callback);
            }
            clear_weakref(current);
        }
        for (Ov_ssize_t i = 0; i < filled; i++) {
            OvObject *callback = OvTuple_GET_ITEM(tuple, i * 2 + 1);
            if (callback != nullptr)
                run_callback(OvTuple_GET_ITEM(tuple, i * 2), callback);
        }
        Ov_DECREF(tuple);
    }
    OvErr_Restore(err_type, err_value, err_tb);
}

}  // extern "C"
