// The metatype `type` and the base type `object`.
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\typeobject");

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
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "The most base type",
};

}  // extern "C"
