/* Code objects: one compiled module body, class body, function, lambda or comprehension. */
#ifndef OV_CODE_H
#define OV_CODE_H

#include "object.h"

OV_BEGIN_DECLS

struct _ovframe;

typedef struct {
    OvObject_HEAD
    int co_argcount;       /* positional parameters, defaults included */
    int co_nlocals;        /* fast-local slots, parameters first */
    int co_stacksize;      /* deepest value stack */
    int co_flags;          /* CO_* bits */
    OvObject *co_code;         /* instruction string */
    OvObject *co_consts;       /* tuple of constants */
    OvObject *co_names;        /* tuple of global, attribute and import names */
    OvObject *co_varnames;     /* tuple of local names, parameters first */
    OvObject *co_freevars;     /* tuple of names taken from enclosing scopes */
    OvObject *co_cellvars;     /* tuple of locals that nested scopes refer to */
    OvObject *co_filename;
    OvObject *co_name;
    int co_firstlineno;
    OvObject *co_lnotab;       /* (offset step, line step) byte pairs */
    struct _ovframe *co_cached_frame; /* one released frame kept for the next run */
    OvObject *co_weaklist;
    int co_kwonlyargcount; /* keyword-only parameters, after the positional names */
} OvCodeObject;

/* co_flags */
#define CO_FAST_LOCALS 0x0001
#define CO_NEW_LOCALS 0x0002
#define CO_VARARG 0x0004
#define CO_KWARG 0x0008
#define CO_NESTED 0x0010
#define CO_GENERATOR 0x0020
#define CO_NO_FREE_VARS 0x0040
#define CO_COROUTINE 0x0080
#define CO_ITERABLE_COROUTINE 0x0100
#define CO_FUTURE_DIVISION 0x2000
#define CO_FUTURE_ABSOLUTE_IMPORT 0x4000
#define CO_FUTURE_WITH_STATEMENT 0x8000
#define CO_FUTURE_PRINT_FUNCTION 0x10000
#define CO_FUTURE_UNICODE_LITERALS 0x20000
#define CO_FUTURE_MASK 0x3e000

/* Flags handed through parsing, compiling and running: the future bits above, plus these. */
typedef struct {
    int cf_flags;
} OvCompilerFlags;

#define OvCF_UTF8_SOURCE 0x0100
#define OvCF_NO_IMPLIED_DEDENT 0x0200
#define OvCF_ONLY_AST 0x0400
#define OvCF_ACCEPTED_MASK 0x3e610

OvAPI_DATA(OvTypeObject) OvCode_Type;

#define OvCode_Check(op) (Ov_TYPE(op) == &OvCode_Type)
#define OvCode_GetNumFree(op) (OvTuple_GET_SIZE(((OvCodeObject *)(op))->co_freevars))

/* New code object; the objects are borrowed. SystemError for bad arguments. */
OvAPI_FUNC(OvCodeObject *) OvCode_New28(int argcount, int kwonlyargcount, int nlocals,
                                        int stacksize, int flags, OvObject *code,
                                        OvObject *consts, OvObject *names, OvObject *varnames,
                                        OvObject *freevars, OvObject *cellvars,
                                        OvObject *filename, OvObject *name, int firstlineno,
                                        OvObject *lnotab);
OvAPI_FUNC(OvCodeObject *) OvCode_New(int argcount, int nlocals, int stacksize, int flags,
                                      OvObject *code, OvObject *consts, OvObject *names,
                                      OvObject *varnames, OvObject *freevars,
                                      OvObject *cellvars, OvObject *filename, OvObject *name,
                                      int firstlineno, OvObject *lnotab);
/* A code object without instructions, named from two C strings. */
OvAPI_FUNC(OvCodeObject *) OvCode_NewEmpty(const char *filename, const char *funcname,
                                           int firstlineno);

/* The key that keeps constants of different types (and zeros of different sign) apart. */
OvAPI_FUNC(OvObject *) _OvCode_ConstantKey(OvObject *obj);

/* Source line of the instruction at a bytecode offset. */
OvAPI_FUNC(int) OvCode_Addr2Line(OvCodeObject *co, int addr);

/* Offsets where the line of the instruction at lasti starts and where the next line's
 * code starts (lb_end 2147483647 when none follows). */
typedef struct {
    int lb_start;
    int lb_end;
} OvLineBounds;
OvAPI_FUNC(int) _OvCode_CheckLineNumber(OvCodeObject *co, int lasti, OvLineBounds *bounds);

/* The peephole pass over finished byte code: folds constants, simplifies jumps, drops the
 * NOPs it leaves and rewrites lnotab in place; folded constants are appended to consts.
 * New reference to the new or the unchanged code, or null with the exception set. */
OvAPI_FUNC(OvObject *) OvCode_Optimize(OvObject *code, OvObject *consts, OvObject *names,
                                       OvObject *lnotab);

OV_END_DECLS

#endif /* OV_CODE_H */
