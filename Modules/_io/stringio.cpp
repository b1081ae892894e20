// StringIO, the text stream in memory. Its type object takes its place in the class tree
// here; its methods are still to come, and until then it cannot be created.
#include "internal/core.h"
#include "internal/iomodule.h"

OV_SOURCE_FILE("Modules\\_io\\stringio");

OvTypeObject OvStringIO_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io.StringIO",
    .tp_basicsize = sizeof(OvIOBaseObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_new = _OvIO_NotAvailable,
};
