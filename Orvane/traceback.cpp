// Traceback entries.
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\traceback");

extern "C" {

// Collected, not subclassable, with no constructor reachable from the language.
OvTypeObject OvTraceBack_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "traceback",
    .tp_basicsize = sizeof(OvTracebackObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
};

}  // extern "C"
