// What the evaluation loop shares with the generator objects (Objects/genobject.cpp).
#ifndef OV_INTERNAL_GENOBJECT_H
#define OV_INTERNAL_GENOBJECT_H

#include "Orvane.h"

// Sends arg into the generator or coroutine (the loop's yield from): the next value, or null
// with StopIteration carrying the return value or another exception.
OvObject *_OvGen_Send(OvGenObject *gen, OvObject *arg);

// The evaluation loop behind OvEval_EvalFrameEx, for a throwflag of 0 or 1 (a generator's
// resumption enters it directly).
OvObject *_OvEval_RunFrame(OvFrameObject *f, int throwflag);

#endif
