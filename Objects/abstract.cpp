// The abstract object protocols.
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\abstract");

// ---- Number protocol ----



// ---- Sequence and mapping protocols ----



// ---- Object, call and iteration protocols ----



// ---- Buffer protocol ----

extern "C" {

int OvBuffer_FillInfo(Ov_buffer *view, OvObject *obj, void *buf, Ov_ssize_t len, int readonly,
                      int flags)
{
    if (view == nullptr)
        return 0;
    if ((flags & OvBUF_WRITABLE) == OvBUF_WRITABLE && readonly == 1) {
        OvErr_SetString(OvExc_BufferError, "Object is not writable.");
        return -1;
    }
    Ov_XINCREF(obj);
    view->obj = obj;
    view->buf = buf;
    view->len = len;
    view->readonly = readonly;
    view->itemsize = 1;
    view->format = (flags & OvBUF_FORMAT) == OvBUF_FORMAT ? (char *)"B" : nullptr;
    view->ndim = 1;
    view->shape = (flags & OvBUF_ND) == OvBUF_ND ? &view->len : nullptr;
    view->strides = (flags & OvBUF_STRIDES) == OvBUF_STRIDES ? &view->itemsize : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

}  // extern "C"

