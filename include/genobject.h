/* Generators and coroutines: suspended frames resumed by next, send, throw and close. */
#ifndef OV_GENOBJECT_H
#define OV_GENOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

struct _ovframe;

/* The record of both generators and coroutines. */
typedef struct {
    OvObject_HEAD
    struct _ovframe *gi_frame; /* the suspended frame; null once finished */
    int gi_running;            /* 1 while the frame runs (or a delegate is closed or thrown into) */
    OvObject *gi_code;         /* the frame's code, kept after the frame is gone */
    OvObject *gi_weaklist;
} OvGenObject;

OvAPI_DATA(OvTypeObject) OvGen_Type;
OvAPI_DATA(OvTypeObject) OvCoro_Type;
OvAPI_DATA(OvTypeObject) _OvCoroWrapper_Type;

#define OvGen_Check(op) OvObject_TypeCheck(op, &OvGen_Type)
#define OvGen_CheckExact(op) (Ov_TYPE(op) == &OvGen_Type)
#define OvCoro_CheckExact(op) (Ov_TYPE(op) == &OvCoro_Type)

/* New generator or coroutine over the frame, whose reference they take over (and release on
 * failure). */
OvAPI_FUNC(OvObject *) OvGen_New(struct _ovframe *frame);
OvAPI_FUNC(OvObject *) OvCoro_New(struct _ovframe *frame);

/* 1 when closing the generator would run code (it is suspended inside a try, with or except
 * block), else 0. */
OvAPI_FUNC(int) OvGen_NeedsFinalizing(OvGenObject *gen);

/* Takes a pending StopIteration apart: 0 with its value (None when it has none, and when
 * nothing is pending) stored as a new reference in *pvalue, or -1 with another exception
 * left pending. */
OvAPI_FUNC(int) OvGen_FetchStopIterationValue(OvObject **pvalue);

/* The iterator that `await` drives for the object: new reference, or null with TypeError. */
OvAPI_FUNC(OvObject *) _OvCoro_GetAwaitableIter(OvObject *o);

OV_END_DECLS

#endif /* OV_GENOBJECT_H */
