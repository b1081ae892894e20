// The text side of _io: _TextIOBase, IncrementalNewlineDecoder and TextIOWrapper. Their type
// objects take their place in the class tree here; their methods are still to come, and
// until then the two concrete types cannot be created.
#include "internal/core.h"
#include "internal/iomodule.h"

#include <stddef.h>

OV_SOURCE_FILE("Modules\\_io\\textio");

extern "C" OvObject *_OvIO_NotAvailable(OvTypeObject *type, OvObject *, OvObject *)
{
    OvErr_Format(OvExc_NotImplementedError, "%s is not available yet", type->tp_name);
    return nullptr;
}

OvTypeObject OvTextIOBase_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io._TextIOBase",
    .tp_basicsize = sizeof(OvIOBaseObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "Base class for text I/O.\n"
              "\n"
              "This class provides a character and line based interface to stream\n"
              "I/O. There is no readinto method because Orvane's character strings\n"
              "are immutable. There is no public constructor.",
};

OvTypeObject OvIncrementalNewlineDecoder_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io.IncrementalNewlineDecoder",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_new = _OvIO_NotAvailable,
};

OvTypeObject OvTextIOWrapper_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io.TextIOWrapper",
    .tp_basicsize = sizeof(OvIOBaseObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_new = _OvIO_NotAvailable,
};
