/* Iterators over other objects: the sequence iterator walks anything with an item slot; the
 * callable iterator calls a function until it returns a sentinel. */
#ifndef OV_ITEROBJECT_H
#define OV_ITEROBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* The sequence iterator: asks seq for items 0, 1, 2, ... until IndexError or StopIteration.
 * seq is null once the iterator is exhausted. */
typedef struct {
    OvObject_HEAD
    Ov_long it_index;
    OvObject *it_seq;
} OvSeqIterObject;

OvAPI_DATA(OvTypeObject) OvSeqIter_Type;
#define OvSeqIter_Check(op) (Ov_TYPE(op) == &OvSeqIter_Type)

/* A new iterator over seq, which must be a sequence (OvSequence_Check). */
OvAPI_FUNC(OvObject *) OvSeqIter_New(OvObject *seq);

/* Calls `callable` with no arguments until the result equals `sentinel` or the call raises
 * StopIteration; both fields are null once the iterator is exhausted. */
typedef struct {
    OvObject_HEAD
    OvObject *callable;
    OvObject *sentinel;
} OvCallIterObject;

OvAPI_DATA(OvTypeObject) OvCallIter_Type;
#define OvCallIter_Check(op) (Ov_TYPE(op) == &OvCallIter_Type)

/* A new callable iterator; no checks. */
OvAPI_FUNC(OvObject *) OvCallIter_New(OvObject *callable, OvObject *sentinel);

OV_END_DECLS

#endif /* OV_ITEROBJECT_H */
