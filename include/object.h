/* The object header, the type object and its slot tables, type flags and reference counts. */
#ifndef OV_OBJECT_H
#define OV_OBJECT_H

#include "ovport.h"

OV_BEGIN_DECLS

struct _ovtypeobject;

/* Header of every object. */
#define OvObject_HEAD      \
    Ov_ssize_t ob_refcnt;  \
    struct _ovtypeobject *ob_type;

/* Header of objects with a variable number of items. */
#define OvObject_VAR_HEAD  \
    OvObject_HEAD          \
    Ov_ssize_t ob_size;

#define OvObject_HEAD_INIT(type) 1, type,
#define OvVarObject_HEAD_INIT(type, size) 1, type, size,

typedef struct _ovobject {
    OvObject_HEAD
} OvObject;

typedef struct {
    OvObject_VAR_HEAD
} OvVarObject;

#define Ov_REFCNT(ob) (((OvObject *)(ob))->ob_refcnt)
#define Ov_TYPE(ob) (((OvObject *)(ob))->ob_type)
#define Ov_SIZE(ob) (((OvVarObject *)(ob))->ob_size)

typedef struct Ov_buffer Ov_buffer;

/* Slot signatures. */
typedef OvObject *(*OvUnaryFunc)(OvObject *);
typedef OvObject *(*OvBinaryFunc)(OvObject *, OvObject *);
typedef OvObject *(*OvTernaryFunc)(OvObject *, OvObject *, OvObject *);
typedef int (*OvInquiry)(OvObject *);
typedef Ov_ssize_t (*OvLenFunc)(OvObject *);
typedef int (*OvCoercion)(OvObject **, OvObject **);
typedef OvObject *(*OvSsizeArgFunc)(OvObject *, Ov_ssize_t);
typedef OvObject *(*OvSsizeSsizeArgFunc)(OvObject *, Ov_ssize_t, Ov_ssize_t);
typedef int (*OvSsizeObjArgProc)(OvObject *, Ov_ssize_t, OvObject *);
typedef int (*OvSsizeSsizeObjArgProc)(OvObject *, Ov_ssize_t, Ov_ssize_t, OvObject *);
typedef int (*OvObjObjArgProc)(OvObject *, OvObject *, OvObject *);
typedef int (*OvObjObjProc)(OvObject *, OvObject *);
typedef Ov_ssize_t (*OvReadBufferProc)(OvObject *, Ov_ssize_t, void **);
typedef Ov_ssize_t (*OvWriteBufferProc)(OvObject *, Ov_ssize_t, void **);
typedef Ov_ssize_t (*OvSegCountProc)(OvObject *, Ov_ssize_t *);
typedef Ov_ssize_t (*OvCharBufferProc)(OvObject *, Ov_ssize_t, char **);
typedef int (*OvGetBufferProc)(OvObject *, Ov_buffer *, int);
typedef void (*OvReleaseBufferProc)(OvObject *, Ov_buffer *);
typedef int (*OvVisitProc)(OvObject *, void *);
typedef int (*OvTraverseProc)(OvObject *, OvVisitProc, void *);
typedef void (*OvFreeFunc)(void *);
typedef void (*OvDestructor)(OvObject *);
typedef int (*OvPrintFunc)(OvObject *, FILE *, int);
typedef OvObject *(*OvGetAttrFunc)(OvObject *, char *);
typedef OvObject *(*OvGetAttroFunc)(OvObject *, OvObject *);
typedef int (*OvSetAttrFunc)(OvObject *, char *, OvObject *);
typedef int (*OvSetAttroFunc)(OvObject *, OvObject *, OvObject *);
typedef int (*OvCmpFunc)(OvObject *, OvObject *);
typedef OvObject *(*OvReprFunc)(OvObject *);
typedef Ov_long (*OvHashFunc)(OvObject *);
typedef OvObject *(*OvRichCmpFunc)(OvObject *, OvObject *, int);
typedef OvObject *(*OvGetIterFunc)(OvObject *);
typedef OvObject *(*OvIterNextFunc)(OvObject *);
typedef OvObject *(*OvDescrGetFunc)(OvObject *, OvObject *, OvObject *);
typedef int (*OvDescrSetFunc)(OvObject *, OvObject *, OvObject *);
typedef int (*OvInitProc)(OvObject *, OvObject *, OvObject *);
typedef OvObject *(*OvNewFunc)(struct _ovtypeobject *, OvObject *, OvObject *);
typedef OvObject *(*OvAllocFunc)(struct _ovtypeobject *, Ov_ssize_t);

typedef struct {
    OvBinaryFunc nb_add;
    OvBinaryFunc nb_subtract;
    OvBinaryFunc nb_multiply;
    OvBinaryFunc nb_divide;
    OvBinaryFunc nb_remainder;
    OvBinaryFunc nb_divmod;
    OvTernaryFunc nb_power;
    OvUnaryFunc nb_negative;
    OvUnaryFunc nb_positive;
    OvUnaryFunc nb_absolute;
    OvInquiry nb_nonzero;
    OvUnaryFunc nb_invert;
    OvBinaryFunc nb_lshift;
    OvBinaryFunc nb_rshift;
    OvBinaryFunc nb_and;
    OvBinaryFunc nb_xor;
    OvBinaryFunc nb_or;
    OvCoercion nb_coerce;
    OvUnaryFunc nb_int;
    OvUnaryFunc nb_long;
    OvUnaryFunc nb_float;
    OvUnaryFunc nb_oct;
    OvUnaryFunc nb_hex;
    OvBinaryFunc nb_inplace_add;
    OvBinaryFunc nb_inplace_subtract;
    OvBinaryFunc nb_inplace_multiply;
    OvBinaryFunc nb_inplace_divide;
    OvBinaryFunc nb_inplace_remainder;
    OvTernaryFunc nb_inplace_power;
    OvBinaryFunc nb_inplace_lshift;
    OvBinaryFunc nb_inplace_rshift;
    OvBinaryFunc nb_inplace_and;
    OvBinaryFunc nb_inplace_xor;
    OvBinaryFunc nb_inplace_or;
    OvBinaryFunc nb_floor_divide;
    OvBinaryFunc nb_true_divide;
    OvBinaryFunc nb_inplace_floor_divide;
    OvBinaryFunc nb_inplace_true_divide;
    OvUnaryFunc nb_index;
    OvBinaryFunc nb_matrix_multiply;
    OvBinaryFunc nb_inplace_matrix_multiply;
} OvNumberMethods;

typedef struct {
    OvLenFunc sq_length;
    OvBinaryFunc sq_concat;
    OvSsizeArgFunc sq_repeat;
    OvSsizeArgFunc sq_item;
    OvSsizeSsizeArgFunc sq_slice;
    OvSsizeObjArgProc sq_ass_item;
    OvSsizeSsizeObjArgProc sq_ass_slice;
    OvObjObjProc sq_contains;
    OvBinaryFunc sq_inplace_concat;
    OvSsizeArgFunc sq_inplace_repeat;
} OvSequenceMethods;

typedef struct {
    OvLenFunc mp_length;
    OvBinaryFunc mp_subscript;
    OvObjObjArgProc mp_ass_subscript;
} OvMappingMethods;

typedef struct {
    OvReadBufferProc bf_getreadbuffer;
    OvWriteBufferProc bf_getwritebuffer;
    OvSegCountProc bf_getsegcount;
    OvCharBufferProc bf_getcharbuffer;
    OvGetBufferProc bf_getbuffer;
    OvReleaseBufferProc bf_releasebuffer;
} OvBufferProcs;

typedef struct {
    OvUnaryFunc am_await;
    OvUnaryFunc am_aiter;
    OvUnaryFunc am_anext;
} OvAsyncMethods;

struct OvMethodDef;
struct OvMemberDef;
struct OvGetSetDef;

typedef struct _ovtypeobject {
    OvObject_VAR_HEAD
    const char *tp_name;
    Ov_ssize_t tp_basicsize, tp_itemsize;

    OvDestructor tp_dealloc;
    OvPrintFunc tp_print;
    OvGetAttrFunc tp_getattr;
    OvSetAttrFunc tp_setattr;
    OvCmpFunc tp_compare;
    OvReprFunc tp_repr;

    OvNumberMethods *tp_as_number;
    OvSequenceMethods *tp_as_sequence;
    OvMappingMethods *tp_as_mapping;

    OvHashFunc tp_hash;
    OvTernaryFunc tp_call;
    OvReprFunc tp_str;
    OvGetAttroFunc tp_getattro;
    OvSetAttroFunc tp_setattro;

    OvBufferProcs *tp_as_buffer;
    Ov_ulong tp_flags;
    const char *tp_doc;

    OvTraverseProc tp_traverse;
    OvInquiry tp_clear;
    OvRichCmpFunc tp_richcompare;
    Ov_ssize_t tp_weaklistoffset;

    OvGetIterFunc tp_iter;
    OvIterNextFunc tp_iternext;

    struct OvMethodDef *tp_methods;
    struct OvMemberDef *tp_members;
    struct OvGetSetDef *tp_getset;
    struct _ovtypeobject *tp_base;
    OvObject *tp_dict;
    OvDescrGetFunc tp_descr_get;
    OvDescrSetFunc tp_descr_set;
    Ov_ssize_t tp_dictoffset;
    OvInitProc tp_init;
    OvAllocFunc tp_alloc;
    OvNewFunc tp_new;
    OvFreeFunc tp_free;
    OvInquiry tp_is_gc;
    OvObject *tp_bases;
    OvObject *tp_mro;
    OvObject *tp_cache;
    OvObject *tp_subclasses;
    OvObject *tp_weaklist;
    OvDestructor tp_del;
    Ov_ulong tp_version_tag;

    OvAsyncMethods *tp_as_async;
} OvTypeObject;

/* The type object of a class created at run time. Its __slots__ member records follow it. */
typedef struct _ovheaptypeobject {
    OvTypeObject ht_type;
    OvAsyncMethods as_async;
    OvNumberMethods as_number;
    OvMappingMethods as_mapping;
    OvSequenceMethods as_sequence;
    OvBufferProcs as_buffer;
    OvObject *ht_name;
    OvObject *ht_slots;
} OvHeapTypeObject;

#define OvHeapType_GET_MEMBERS(etype) \
    ((struct OvMemberDef *)(((char *)(etype)) + Ov_TYPE(etype)->tp_basicsize))

/* Type flags. */
#define Ov_TPFLAGS_HAVE_GETCHARBUFFER (1U << 0)
#define Ov_TPFLAGS_HAVE_SEQUENCE_IN (1U << 1)
#define Ov_TPFLAGS_HAVE_INPLACEOPS (1U << 3)
#define Ov_TPFLAGS_CHECKTYPES (1U << 4)
#define Ov_TPFLAGS_HAVE_RICHCOMPARE (1U << 5)
#define Ov_TPFLAGS_HAVE_WEAKREFS (1U << 6)
#define Ov_TPFLAGS_HAVE_ITER (1U << 7)
#define Ov_TPFLAGS_HAVE_CLASS (1U << 8)
#define Ov_TPFLAGS_HEAPTYPE (1U << 9)
#define Ov_TPFLAGS_BASETYPE (1U << 10)
#define Ov_TPFLAGS_READY (1U << 12)
#define Ov_TPFLAGS_READYING (1U << 13)
#define Ov_TPFLAGS_HAVE_GC (1U << 14)
#define Ov_TPFLAGS_HAVE_INDEX (1U << 17)
#define Ov_TPFLAGS_HAVE_VERSION_TAG (1U << 18)
#define Ov_TPFLAGS_VALID_VERSION_TAG (1U << 19)
#define Ov_TPFLAGS_IS_ABSTRACT (1U << 20)
#define Ov_TPFLAGS_HAVE_NEWBUFFER (1U << 21)
#define Ov_TPFLAGS_INT_SUBCLASS (1U << 23)
#define Ov_TPFLAGS_LONG_SUBCLASS (1U << 24)
#define Ov_TPFLAGS_LIST_SUBCLASS (1U << 25)
#define Ov_TPFLAGS_TUPLE_SUBCLASS (1U << 26)
#define Ov_TPFLAGS_STRING_SUBCLASS (1U << 27)
#define Ov_TPFLAGS_UNICODE_SUBCLASS (1U << 28)
#define Ov_TPFLAGS_DICT_SUBCLASS (1U << 29)
#define Ov_TPFLAGS_BASE_EXC_SUBCLASS (1U << 30)
#define Ov_TPFLAGS_TYPE_SUBCLASS (1U << 31)

#define Ov_TPFLAGS_DEFAULT                                                               \
    (Ov_TPFLAGS_HAVE_GETCHARBUFFER | Ov_TPFLAGS_HAVE_SEQUENCE_IN |                       \
     Ov_TPFLAGS_HAVE_INPLACEOPS | Ov_TPFLAGS_HAVE_RICHCOMPARE | Ov_TPFLAGS_HAVE_WEAKREFS | \
     Ov_TPFLAGS_HAVE_ITER | Ov_TPFLAGS_HAVE_CLASS | Ov_TPFLAGS_HAVE_INDEX |               \
     Ov_TPFLAGS_HAVE_VERSION_TAG)

#define OvType_HasFeature(t, f) ((((OvTypeObject *)(t))->tp_flags & (f)) != 0)
#define OvType_FastSubclass(t, f) OvType_HasFeature(t, f)

/* Rich comparison codes. */
#define Ov_LT 0
#define Ov_LE 1
#define Ov_EQ 2
#define Ov_NE 3
#define Ov_GT 4
#define Ov_GE 5

/* Print flag: ask for the str form. */
#define Ov_PRINT_RAW 1

OvAPI_DATA(int) _Ov_SwappedOp[];

OvAPI_DATA(OvTypeObject) OvType_Type;
OvAPI_DATA(OvTypeObject) OvBaseObject_Type;

#define OvType_Check(op) OvType_FastSubclass(Ov_TYPE(op), Ov_TPFLAGS_TYPE_SUBCLASS)
#define OvType_CheckExact(op) (Ov_TYPE(op) == &OvType_Type)

/* Reference counting. */
OvAPI_FUNC(void) Ov_IncRef(OvObject *);
OvAPI_FUNC(void) Ov_DecRef(OvObject *);

static inline void _Ov_INCREF(OvObject *op) { op->ob_refcnt++; }
static inline void _Ov_DECREF(OvObject *op)
{
    if (--op->ob_refcnt == 0)
        (*op->ob_type->tp_dealloc)(op);
}
static inline void _Ov_XINCREF(OvObject *op)
{
    if (op != NULL)
        op->ob_refcnt++;
}
static inline void _Ov_XDECREF(OvObject *op)
{
    if (op != NULL)
        _Ov_DECREF(op);
}

#define Ov_INCREF(op) _Ov_INCREF((OvObject *)(op))
#define Ov_DECREF(op) _Ov_DECREF((OvObject *)(op))
#define Ov_XINCREF(op) _Ov_XINCREF((OvObject *)(op))
#define Ov_XDECREF(op) _Ov_XDECREF((OvObject *)(op))
/* Empties a field first, then releases what it held (a release can run arbitrary code). */
#define Ov_CLEAR(op)                                  \
    do {                                              \
        if (op) {                                     \
            OvObject *_ov_tmp = (OvObject *)(op);     \
            (op) = NULL;                              \
            Ov_DECREF(_ov_tmp);                       \
        }                                             \
    } while (0)
/* Runs the deallocator directly (count already 0). */
#define _Ov_Dealloc(op) ((*Ov_TYPE(op)->tp_dealloc)((OvObject *)(op)))

/* None and NotImplemented. */
OvAPI_DATA(OvObject) _Ov_NoneStruct;
#define Ov_None (&_Ov_NoneStruct)
#define Ov_RETURN_NONE return (Ov_INCREF(Ov_None), Ov_None)
OvAPI_DATA(OvObject) _Ov_NotImplementedStruct;
#define Ov_NotImplemented (&_Ov_NotImplementedStruct)
#define Ov_RETURN_NOTIMPLEMENTED return (Ov_INCREF(Ov_NotImplemented), Ov_NotImplemented)

/* ---- The generic object protocol ---- */

/* Printing to a stdio stream (flags 0 or Ov_PRINT_RAW); 0 or -1. The internal form carries
 * the nesting depth, past 10 it refuses with "print recursion". */
OvAPI_FUNC(int) OvObject_Print(OvObject *, FILE *, int);
OvAPI_FUNC(int) _OvObject_InternalPrint(OvObject *, FILE *, int flags, int depth);
/* Debugging aid: describes an object on standard error. */
OvAPI_FUNC(void) _OvObject_Dump(OvObject *);

/* repr() and str(): new str, or null. _OvObject_Str may also answer a unicode object. */
OvAPI_FUNC(OvObject *) OvObject_Repr(OvObject *);
OvAPI_FUNC(OvObject *) _OvObject_Str(OvObject *);
OvAPI_FUNC(OvObject *) OvObject_Str(OvObject *);
/* unicode(): new unicode, or null. */
OvAPI_FUNC(OvObject *) OvObject_Unicode(OvObject *);

/* Comparison. Compare: -1, 0 or 1 (-1 also on error). The three-way core: -1, 0, 1, or -2
 * with an exception. RichCompare: any object, or null. RichCompareBool: 1, 0 or -1; the same
 * object is equal (and not unequal) to itself without a call. */
OvAPI_FUNC(int) OvObject_Compare(OvObject *, OvObject *);
OvAPI_FUNC(int) _OvObject_ThreeWayCompare(OvObject *, OvObject *);
OvAPI_FUNC(OvObject *) OvObject_RichCompare(OvObject *, OvObject *, int op);
OvAPI_FUNC(int) OvObject_RichCompareBool(OvObject *, OvObject *, int op);

/* Hashing, and the placeholder slots of unhashable and non-iterable types. Hashes are
 * 32-bit; -1 is never a valid one. */
OvAPI_FUNC(Ov_long) _Ov_HashDouble(double);
OvAPI_FUNC(Ov_long) _Ov_HashPointer(void *);
OvAPI_FUNC(Ov_long) OvObject_Hash(OvObject *);
OvAPI_FUNC(Ov_long) OvObject_HashNotImplemented(OvObject *);
OvAPI_FUNC(OvObject *) OvObject_SelfIter(OvObject *);
OvAPI_FUNC(OvObject *) _OvObject_NextNotImplemented(OvObject *);

/* Attributes. The Has forms answer 1 or 0 and swallow every error; a null value deletes. */
OvAPI_FUNC(OvObject *) OvObject_GetAttrString(OvObject *, const char *);
OvAPI_FUNC(int) OvObject_HasAttrString(OvObject *, const char *);
OvAPI_FUNC(int) OvObject_SetAttrString(OvObject *, const char *, OvObject *);
OvAPI_FUNC(OvObject *) OvObject_GetAttr(OvObject *, OvObject *);
OvAPI_FUNC(int) OvObject_HasAttr(OvObject *, OvObject *);
OvAPI_FUNC(int) OvObject_SetAttr(OvObject *, OvObject *, OvObject *);
/* The address of the instance-dictionary slot (which may hold null), or null. */
OvAPI_FUNC(OvObject **) _OvObject_GetDictPtr(OvObject *);
/* Attribute slots with descriptors and instance dictionaries; a null dict means the one
 * found through tp_dictoffset. */
OvAPI_FUNC(OvObject *) _OvObject_GenericGetAttrWithDict(OvObject *, OvObject *, OvObject *dict);
OvAPI_FUNC(OvObject *) OvObject_GenericGetAttr(OvObject *, OvObject *);
OvAPI_FUNC(int) _OvObject_GenericSetAttrWithDict(OvObject *, OvObject *, OvObject *value,
                                                 OvObject *dict);
OvAPI_FUNC(int) OvObject_GenericSetAttr(OvObject *, OvObject *, OvObject *);

/* Truth: 1, 0, or -1 on error (Not answers the negation). */
OvAPI_FUNC(int) OvObject_IsTrue(OvObject *);
OvAPI_FUNC(int) OvObject_Not(OvObject *);

/* Classic numeric coercion. CoerceEx: 0 (both replaced by new references), 1 when not
 * possible, -1 on error. Coerce turns "not possible" into TypeError. */
OvAPI_FUNC(int) OvNumber_CoerceEx(OvObject **, OvObject **);
OvAPI_FUNC(int) OvNumber_Coerce(OvObject **, OvObject **);

OvAPI_FUNC(int) OvCallable_Check(OvObject *);

/* dir(obj): a new list of names; null asks for the names of the running scope. */
OvAPI_FUNC(OvObject *) OvObject_Dir(OvObject *);

/* ---- The repr guard ----
 * A container's repr calls Ov_ReprEnter(self): 1 means this thread is already showing it
 * (print a placeholder), -1 an error, 0 go on and call Ov_ReprLeave(self) on every exit. */
OvAPI_FUNC(int) Ov_ReprEnter(OvObject *);
OvAPI_FUNC(void) Ov_ReprLeave(OvObject *);

/* ---- Start-up: readies the built-in types; a failure is fatal. ---- */
OvAPI_FUNC(void) _Ov_ReadyTypes(void);

/* ---- The trashcan ----
 * Defers the destruction of collected containers when deallocations nest too deeply. A
 * deferred object (reference count 0, untracked) is linked through the gc_prev word of its
 * collector header. The process-wide chain serves its own functions only; the deallocators
 * of the library use the thread's chain through the macros below:
 *
 *     static void container_dealloc(OvObject *op)
 *     {
 *         OvObject_GC_UnTrack(op);
 *         Ov_TRASHCAN_SAFE_BEGIN(op)
 *         ... release the contents, free op ...
 *         Ov_TRASHCAN_SAFE_END(op)
 *     }
 */
OvAPI_DATA(int) _OvTrash_delete_nesting;
OvAPI_DATA(OvObject *) _OvTrash_delete_later;
OvAPI_FUNC(void) _OvTrash_deposit_object(OvObject *);
OvAPI_FUNC(void) _OvTrash_destroy_chain(void);
OvAPI_FUNC(void) _OvTrash_thread_deposit_object(OvObject *);
OvAPI_FUNC(void) _OvTrash_thread_destroy_chain(void);

#define Ov_TRASHCAN_LIMIT 50

/* Without a current thread state (shut-down, embedders between threads) the body runs
 * directly. The macros need ovstate.h. */
#define Ov_TRASHCAN_SAFE_BEGIN(op)                                                   \
    do {                                                                             \
        struct _ovts *_ov_trash_ts = _OvThreadState_Current;                         \
        if (_ov_trash_ts == NULL ||                                                  \
            _ov_trash_ts->trash_delete_nesting < Ov_TRASHCAN_LIMIT) {                \
            if (_ov_trash_ts != NULL)                                                \
                ++_ov_trash_ts->trash_delete_nesting;

#define Ov_TRASHCAN_SAFE_END(op)                                                     \
            if (_ov_trash_ts != NULL) {                                              \
                --_ov_trash_ts->trash_delete_nesting;                                \
                if (_ov_trash_ts->trash_delete_later != NULL &&                      \
                    _ov_trash_ts->trash_delete_nesting <= 0)                         \
                    _OvTrash_thread_destroy_chain();                                 \
            }                                                                        \
        } else {                                                                     \
            _OvTrash_thread_deposit_object((OvObject *)(op));                        \
        }                                                                            \
    } while (0);

OV_END_DECLS

#endif /* OV_OBJECT_H */
