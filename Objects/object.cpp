// Reference counts, the plain object constructors, None and NotImplemented.
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\object");

extern "C" {

// Reflection of each rich-comparison code: a < b is b > a, and so on.
int _Ov_SwappedOp[] = {Ov_GT, Ov_GE, Ov_EQ, Ov_NE, Ov_LT, Ov_LE};

void Ov_IncRef(OvObject *o) { Ov_XINCREF(o); }

void Ov_DecRef(OvObject *o) { Ov_XDECREF(o); }

OvObject *OvObject_Init(OvObject *op, OvTypeObject *tp)
{
    if (op == nullptr)
        return OvErr_NoMemory();
    Ov_TYPE(op) = tp;
    Ov_REFCNT(op) = 1;
    return op;
}

OvVarObject *OvObject_InitVar(OvVarObject *op, OvTypeObject *tp, Ov_ssize_t size)
{
    if (op == nullptr)
        return (OvVarObject *)OvErr_NoMemory();
    op->ob_size = size;
    Ov_TYPE(op) = tp;
    Ov_REFCNT(op) = 1;
    return op;
}

OvObject *_OvObject_New(OvTypeObject *tp)
{
    OvObject *op = (OvObject *)OvObject_Malloc((size_t)tp->tp_basicsize);
    return OvObject_Init(op, tp);
}

OvVarObject *_OvObject_NewVar(OvTypeObject *tp, Ov_ssize_t nitems)
{
    size_t size;
    if (!_OvObject_VarSize(tp, nitems, 0, &size))
        return (OvVarObject *)OvErr_NoMemory();
    OvVarObject *op = (OvVarObject *)OvObject_Malloc(size);
    return OvObject_InitVar(op, tp, nitems);
}

// None and NotImplemented share a deallocator that must never run.
static void none_dealloc(OvObject *)
{
    Ov_FatalError("deallocating None");
}

OvTypeObject _OvNone_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "NoneType",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_dealloc = none_dealloc,
};

OvTypeObject _OvNotImplemented_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "NotImplementedType",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_dealloc = none_dealloc,
};

OvObject _Ov_NoneStruct = {1, &_OvNone_Type};
OvObject _Ov_NotImplementedStruct = {1, &_OvNotImplemented_Type};

}  // extern "C"

// ---- Hashing and placeholder slots ----

extern "C" {

Ov_long OvObject_HashNotImplemented(OvObject *v)
{
    OvErr_Format(OvExc_TypeError, "unhashable type: '%.200s'", Ov_TYPE(v)->tp_name);
    return -1;
}

Ov_long OvObject_Hash(OvObject *v)
{
    OvTypeObject *tp = Ov_TYPE(v);
    if (tp->tp_hash != nullptr)
        return tp->tp_hash(v);
    // A type never readied may still inherit a hash from its bases.
    if (tp->tp_dict == nullptr) {
        if (OvType_Ready(tp) < 0)
            return -1;
        if (tp->tp_hash != nullptr)
            return tp->tp_hash(v);
    }
    // Types that define equality but no hash are unhashable; the rest hash by address.
    if (tp->tp_compare != nullptr ||
        (OvType_HasFeature(tp, Ov_TPFLAGS_HAVE_RICHCOMPARE) && tp->tp_richcompare != nullptr))
        return OvObject_HashNotImplemented(v);
    Ov_long x = (Ov_long)(Ov_ulong)((uintptr_t)v >> 4);
    return x == -1 ? -2 : x;
}

OvObject *_OvObject_NextNotImplemented(OvObject *self)
{
    OvErr_Format(OvExc_TypeError, "'%.200s' object is not iterable", Ov_TYPE(self)->tp_name);
    return nullptr;
}

}  // extern "C"
