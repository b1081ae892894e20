/* The abstract object protocols: number, sequence, mapping, buffer, object and call. */
#ifndef OV_ABSTRACT_H
#define OV_ABSTRACT_H

#include "object.h"

OV_BEGIN_DECLS

/* ---- Number protocol ---- */

/* True when o's type offers an index (nb_index). */
#define OvIndex_Check(obj)                                        \
    (Ov_TYPE(obj)->tp_as_number != NULL &&                        \
     OvType_HasFeature(Ov_TYPE(obj), Ov_TPFLAGS_HAVE_INDEX) &&    \
     Ov_TYPE(obj)->tp_as_number->nb_index != NULL)

/* o as an int or long, through its index slot. */
OvAPI_FUNC(OvObject *) OvNumber_Index(OvObject *o);
/* o's index as an Ov_ssize_t. On overflow raises exc, or clamps when exc is null. */
OvAPI_FUNC(Ov_ssize_t) OvNumber_AsSsize_t(OvObject *o, OvObject *exc);

/* ---- Sequence and mapping protocols ---- */

/* 1 when o offers items by index (never a dict or dict subclass); 0 for null. */
OvAPI_FUNC(int) OvSequence_Check(OvObject *o);
/* len(o) through the sequence length slot; -1 on error. Length is the same operation. */
OvAPI_FUNC(Ov_ssize_t) OvSequence_Size(OvObject *o);
OvAPI_FUNC(Ov_ssize_t) OvSequence_Length(OvObject *o);
/* o[i]; a negative i is adjusted by the length when the type has one. */
OvAPI_FUNC(OvObject *) OvSequence_GetItem(OvObject *o, Ov_ssize_t i);

/* The items of o as a tuple: an exact tuple itself, anything else iterated. */
OvAPI_FUNC(OvObject *) OvSequence_Tuple(OvObject *o);
/* A new list of the items of o. */
OvAPI_FUNC(OvObject *) OvSequence_List(OvObject *o);
/* o itself when it is exactly a list or a tuple, else a new list of its items; a TypeError
 * from getting the iterator becomes TypeError(m). */
OvAPI_FUNC(OvObject *) OvSequence_Fast(OvObject *o, const char *m);

/* Searches an iterable for items equal to obj (identity first, then ==): the number of
 * them, the index of the first (ValueError when there is none), or 1/0 for membership.
 * -1 on error. */
#define OV_ITERSEARCH_COUNT 1
#define OV_ITERSEARCH_INDEX 2
#define OV_ITERSEARCH_CONTAINS 3
OvAPI_FUNC(Ov_ssize_t) _OvSequence_IterSearch(OvObject *seq, OvObject *obj, int operation);

/* Access to the result of OvSequence_Fast. */
#define OvSequence_Fast_GET_SIZE(o) Ov_SIZE(o)
#define OvSequence_Fast_GET_ITEM(o, i) \
    (OvList_Check(o) ? OvList_GET_ITEM(o, i) : OvTuple_GET_ITEM(o, i))
#define OvSequence_Fast_ITEMS(o) \
    (OvList_Check(o) ? ((OvListObject *)(o))->items : ((OvTupleObject *)(o))->items)


/* ---- Object, call and iteration protocols ---- */

/* callable(*args, **kwds) through its call slot, inside the recursion guard. New reference
 * or null. */
OvAPI_FUNC(OvObject *) OvObject_Call(OvObject *callable, OvObject *args, OvObject *kwds);

/* ---- Buffer protocol ---- */

/* A view of an exporter's memory, filled by its get-buffer slot and owned by the requester. */
struct Ov_buffer {
    void *buf;
    OvObject *obj;          /* the exporter; a reference owned by the view, or null */
    Ov_ssize_t len;         /* bytes */
    Ov_ssize_t itemsize;
    int readonly;
    int ndim;
    char *format;           /* null means unsigned bytes ("B") */
    Ov_ssize_t *shape;
    Ov_ssize_t *strides;
    Ov_ssize_t *suboffsets;
    Ov_ssize_t smalltable[2]; /* room a one-dimensional view may point shape and strides at */
    void *internal;
};

/* Request flags of the get-buffer slot; a request includes a flag when all its bits are set. */
#define OvBUF_SIMPLE 0
#define OvBUF_WRITABLE 0x0001
#define OvBUF_FORMAT 0x0004
#define OvBUF_ND 0x0008
#define OvBUF_STRIDES (0x0010 | OvBUF_ND)
#define OvBUF_INDIRECT (0x0100 | OvBUF_STRIDES)
#define OvBUF_FULL (OvBUF_INDIRECT | OvBUF_WRITABLE | OvBUF_FORMAT)
#define OvBUF_FULL_RO (OvBUF_INDIRECT | OvBUF_FORMAT)

OvAPI_FUNC(int) OvBuffer_FillInfo(Ov_buffer *view, OvObject *obj, void *buf, Ov_ssize_t len,
                                  int readonly, int flags);
/* Gives the view back: the exporter's release slot runs and the view's reference goes;
 * obj becomes null, so releasing twice is harmless. */
OvAPI_FUNC(void) OvBuffer_Release(Ov_buffer *view);
/* 1 when the view's memory is contiguous in order 'C' (row-major), 'F' (column-major) or
 * 'A' (either), else 0. */
OvAPI_FUNC(int) OvBuffer_IsContiguous(Ov_buffer *view, char order);


OV_END_DECLS

#endif /* OV_ABSTRACT_H */
