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

/* Pushes an entry for the frame in front of the thread's pending traceback. 0, or -1. */
OvAPI_FUNC(int) OvTraceBack_Here(struct _ovframe *frame);
/* Writes the chain under "Traceback (most recent call last):" to the file-like object, at
 * most sys.tracebacklimit entries (the last ones). 0, or the first error. */
OvAPI_FUNC(int) OvTraceBack_Print(OvObject *tb, OvObject *f);

OV_END_DECLS

#endif /* OV_TRACEBACK_H */
