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
