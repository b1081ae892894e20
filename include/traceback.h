/* Traceback entries recorded as an exception leaves frames. */
#ifndef OV_TRACEBACK_H
#define OV_TRACEBACK_H

#include "object.h"

OV_BEGIN_DECLS

struct _ovframe;

typedef struct _ovtracebackobject {
    OvObject_HEAD
    struct _ovtracebackobject *tb_next;
    struct _ovframe *tb_frame;
    int tb_lasti;
    int tb_lineno;
} OvTracebackObject;

OvAPI_DATA(OvTypeObject) OvTraceBack_Type;
#define OvTraceBack_Check(v) (Ov_TYPE(v) == &OvTraceBack_Type)

OV_END_DECLS

#endif /* OV_TRACEBACK_H */
