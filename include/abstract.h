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

/* 1 when o's type converts to int or float (nb_int or nb_float); 0 for null. */
OvAPI_FUNC(int) OvNumber_Check(OvObject *o);

/* Binary operations: a new reference, or null with TypeError "unsupported operand type(s)
 * for <op>: ..." when neither operand handles the other. Add concatenates and Multiply
 * repeats sequences when the number slots decline. */
OvAPI_FUNC(OvObject *) OvNumber_Add(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_Subtract(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_Multiply(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_MatrixMultiply(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_Divide(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_FloorDivide(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_TrueDivide(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_Remainder(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_Divmod(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_Lshift(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_Rshift(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_And(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_Xor(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_Or(OvObject *v, OvObject *w);
/* v ** w, or pow(v, w, z); z is None for the two-argument form. */
OvAPI_FUNC(OvObject *) OvNumber_Power(OvObject *v, OvObject *w, OvObject *z);

/* In-place operations: the left operand's in-place slot, then the plain operation. */
OvAPI_FUNC(OvObject *) OvNumber_InPlaceAdd(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceSubtract(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceMultiply(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceMatrixMultiply(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceDivide(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceFloorDivide(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceTrueDivide(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceRemainder(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceLshift(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceRshift(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceAnd(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceXor(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlaceOr(OvObject *v, OvObject *w);
OvAPI_FUNC(OvObject *) OvNumber_InPlacePower(OvObject *v, OvObject *w, OvObject *z);

/* -o, +o, ~o and abs(o). */
OvAPI_FUNC(OvObject *) OvNumber_Negative(OvObject *o);
OvAPI_FUNC(OvObject *) OvNumber_Positive(OvObject *o);
OvAPI_FUNC(OvObject *) OvNumber_Invert(OvObject *o);
OvAPI_FUNC(OvObject *) OvNumber_Absolute(OvObject *o);

/* o as an int or long, through its index slot. */
OvAPI_FUNC(OvObject *) OvNumber_Index(OvObject *o);
/* o's index as an Ov_ssize_t. On overflow raises exc, or clamps when exc is null. */
OvAPI_FUNC(Ov_ssize_t) OvNumber_AsSsize_t(OvObject *o, OvObject *exc);
/* int(o), long(o), float(o). */
OvAPI_FUNC(OvObject *) OvNumber_Int(OvObject *o);
OvAPI_FUNC(OvObject *) OvNumber_Long(OvObject *o);
OvAPI_FUNC(OvObject *) OvNumber_Float(OvObject *o);
/* An int or long from the result of __trunc__: integral itself, or integral.__int__().
 * Consumes integral (null passes through); error_format names the offending type. */
OvAPI_FUNC(OvObject *) _OvNumber_ConvertIntegralToInt(OvObject *integral,
                                                      const char *error_format);
/* The text of o's index in base 2, 8, 10 or 16, with the prefix "0b", "0o" or "0x". */
OvAPI_FUNC(OvObject *) OvNumber_ToBase(OvObject *o, int base);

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


/* o[i] = v and del o[i] through the item-assignment slot; a negative i is adjusted by the
 * length when the type has one. 0 or -1. */
OvAPI_FUNC(int) OvSequence_SetItem(OvObject *o, Ov_ssize_t i, OvObject *v);
OvAPI_FUNC(int) OvSequence_DelItem(OvObject *o, Ov_ssize_t i);
/* o1 + o2 and o * count through the sequence slots, falling back to the number slots for
 * objects with items by index; the in-place forms try the in-place slots first. */
OvAPI_FUNC(OvObject *) OvSequence_Concat(OvObject *o1, OvObject *o2);
OvAPI_FUNC(OvObject *) OvSequence_Repeat(OvObject *o, Ov_ssize_t count);
OvAPI_FUNC(OvObject *) OvSequence_InPlaceConcat(OvObject *o1, OvObject *o2);
OvAPI_FUNC(OvObject *) OvSequence_InPlaceRepeat(OvObject *o, Ov_ssize_t count);
/* o[i1:i2], o[i1:i2] = v and del o[i1:i2]; negative bounds are adjusted by the length. Get
 * and set fall back to the mapping slots with a slice object. */
OvAPI_FUNC(OvObject *) OvSequence_GetSlice(OvObject *o, Ov_ssize_t i1, Ov_ssize_t i2);
OvAPI_FUNC(int) OvSequence_SetSlice(OvObject *o, Ov_ssize_t i1, Ov_ssize_t i2, OvObject *v);
OvAPI_FUNC(int) OvSequence_DelSlice(OvObject *o, Ov_ssize_t i1, Ov_ssize_t i2);
/* Occurrences of value, its first index (ValueError when absent), and membership (1 or 0);
 * -1 on error. In is the same operation as Contains. */
OvAPI_FUNC(Ov_ssize_t) OvSequence_Count(OvObject *o, OvObject *value);
OvAPI_FUNC(Ov_ssize_t) OvSequence_Index(OvObject *o, OvObject *value);
OvAPI_FUNC(int) OvSequence_Contains(OvObject *seq, OvObject *ob);
OvAPI_FUNC(int) OvSequence_In(OvObject *seq, OvObject *ob);

/* 1 when o subscripts by key and does not slice (so not a list, tuple or str); 0 for null. */
OvAPI_FUNC(int) OvMapping_Check(OvObject *o);
/* len(o) through the mapping length slot; -1 on error. Length is the same operation. */
OvAPI_FUNC(Ov_ssize_t) OvMapping_Size(OvObject *o);
OvAPI_FUNC(Ov_ssize_t) OvMapping_Length(OvObject *o);
/* o[key] and o[key] = v with a str key made from the text. */
OvAPI_FUNC(OvObject *) OvMapping_GetItemString(OvObject *o, const char *key);
OvAPI_FUNC(int) OvMapping_SetItemString(OvObject *o, const char *key, OvObject *v);
/* 1 when o[key] succeeds, else 0; never leaves an exception. */
OvAPI_FUNC(int) OvMapping_HasKey(OvObject *o, OvObject *key);
OvAPI_FUNC(int) OvMapping_HasKeyString(OvObject *o, const char *key);

/* ---- Object, call and iteration protocols ---- */

/* Three-way comparison: 0 with -1, 0 or 1 stored in *result, or -1 on error. */
OvAPI_FUNC(int) OvObject_Cmp(OvObject *o1, OvObject *o2, int *result);
/* A new reference to o's type. */
OvAPI_FUNC(OvObject *) OvObject_Type(OvObject *o);
/* len(o) through the sequence or mapping length slot; -1 on error. */
OvAPI_FUNC(Ov_ssize_t) OvObject_Size(OvObject *o);
OvAPI_FUNC(Ov_ssize_t) OvObject_Length(OvObject *o);
/* The length of o, else its __length_hint__(), else defaultvalue; -1 on error. */
OvAPI_FUNC(Ov_ssize_t) _OvObject_LengthHint(OvObject *o, Ov_ssize_t defaultvalue);

/* o[key] through the mapping slots, or the sequence slots for an index key. */
OvAPI_FUNC(OvObject *) OvObject_GetItem(OvObject *o, OvObject *key);
OvAPI_FUNC(int) OvObject_SetItem(OvObject *o, OvObject *key, OvObject *value);
OvAPI_FUNC(int) OvObject_DelItem(OvObject *o, OvObject *key);
OvAPI_FUNC(int) OvObject_DelItemString(OvObject *o, const char *key);

/* callable(*args, **kwds) through its call slot, inside the recursion guard. New reference
 * or null. */
OvAPI_FUNC(OvObject *) OvObject_Call(OvObject *callable, OvObject *args, OvObject *kwds);
/* callable(*args); null args means no arguments. */
OvAPI_FUNC(OvObject *) OvObject_CallObject(OvObject *callable, OvObject *args);
/* Calls with arguments built from a value-building format: a built tuple gives the
 * arguments, any other built value the one argument; a null or empty format none. The _SizeT
 * forms read "#" lengths as Ov_ssize_t. */
OvAPI_FUNC(OvObject *) OvObject_CallFunction(OvObject *callable, const char *format, ...);
OvAPI_FUNC(OvObject *) _OvObject_CallFunction_SizeT(OvObject *callable, const char *format,
                                                    ...);
OvAPI_FUNC(OvObject *) OvObject_CallMethod(OvObject *o, const char *name, const char *format,
                                           ...);
OvAPI_FUNC(OvObject *) _OvObject_CallMethod_SizeT(OvObject *o, const char *name,
                                                  const char *format, ...);
/* Calls with the argument objects that follow, ended by a null pointer. */
OvAPI_FUNC(OvObject *) OvObject_CallFunctionObjArgs(OvObject *callable, ...);
OvAPI_FUNC(OvObject *) OvObject_CallMethodObjArgs(OvObject *o, OvObject *name, ...);

/* isinstance() and issubclass(): 1, 0 or -1. cls may be a tuple of classes; a class's
 * metatype may decide through __instancecheck__ / __subclasscheck__. */
OvAPI_FUNC(int) OvObject_IsInstance(OvObject *inst, OvObject *cls);
OvAPI_FUNC(int) OvObject_IsSubclass(OvObject *derived, OvObject *cls);
/* The default tests, without the hooks. */
OvAPI_FUNC(int) _OvObject_RealIsInstance(OvObject *inst, OvObject *cls);
OvAPI_FUNC(int) _OvObject_RealIsSubclass(OvObject *derived, OvObject *cls);

/* iter(o): the iteration slot, or a sequence iterator for objects with items by index. */
OvAPI_FUNC(OvObject *) OvObject_GetIter(OvObject *o);
/* The next item; null at the end with nothing pending, or null with an exception. */
OvAPI_FUNC(OvObject *) OvIter_Next(OvObject *iter);
/* format(obj, spec) through obj's __format__; a null spec is the empty string. */
OvAPI_FUNC(OvObject *) OvObject_Format(OvObject *obj, OvObject *format_spec);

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
    Ov_ssize_t local_dims[2]; /* room a one-dimensional view may point shape and strides at */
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
/* The item at the given indices (one per dimension), following sub-offsets. */
OvAPI_FUNC(void *) OvBuffer_GetPointer(Ov_buffer *view, Ov_ssize_t *indices);
/* Copies up to len bytes (at most the view's len) between a view and contiguous memory laid
 * out in the given order. 0, or -1 with MemoryError. */
OvAPI_FUNC(int) OvBuffer_ToContiguous(void *buf, Ov_buffer *view, Ov_ssize_t len, char order);
OvAPI_FUNC(int) OvBuffer_FromContiguous(Ov_buffer *view, void *buf, Ov_ssize_t len, char order);
/* The strides of contiguous memory of the given shape in order 'F', or 'C' for any other. */
OvAPI_FUNC(void) OvBuffer_FillContiguousStrides(int nd, Ov_ssize_t *shape, Ov_ssize_t *strides,
                                                int itemsize, char order);
/* Steps a multi-dimensional index by one item, last (C) or first (F) index fastest; after
 * the last item the index is all zeros again. */
OvAPI_FUNC(void) _Ov_add_one_to_index_C(int nd, Ov_ssize_t *index, const Ov_ssize_t *shape);
OvAPI_FUNC(void) _Ov_add_one_to_index_F(int nd, Ov_ssize_t *index, const Ov_ssize_t *shape);

/* The view interface: fills view through the exporter's get-buffer slot. 0 or -1. */
OvAPI_FUNC(int) OvObject_GetBuffer(OvObject *obj, Ov_buffer *view, int flags);
/* Copies src's memory into dest's through views of both. 0 or -1. */
OvAPI_FUNC(int) OvObject_CopyData(OvObject *dest, OvObject *src);

/* The old segment interface: the memory and length of a single-segment object. 0 or -1. */
OvAPI_FUNC(int) OvObject_AsCharBuffer(OvObject *obj, const char **buffer, Ov_ssize_t *buffer_len);
OvAPI_FUNC(int) OvObject_AsReadBuffer(OvObject *obj, const void **buffer, Ov_ssize_t *buffer_len);
OvAPI_FUNC(int) OvObject_AsWriteBuffer(OvObject *obj, void **buffer, Ov_ssize_t *buffer_len);
/* 1 when obj offers exactly one readable segment, else 0; never raises. */
OvAPI_FUNC(int) OvObject_CheckReadBuffer(OvObject *obj);


OV_END_DECLS

#endif /* OV_ABSTRACT_H */
