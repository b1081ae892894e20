/* Frames: the activation record of one run of a code object, and its block stack. */
#ifndef OV_FRAMEOBJECT_H
#define OV_FRAMEOBJECT_H

#include "object.h"
#include "code.h"

OV_BEGIN_DECLS

struct _ovts;

/* One entry of the block stack: its type (the opcode that pushed it), where to continue,
 * and the value-stack depth to cut back to. */
typedef struct {
    int type;
    int handler;
    int level;
} OvFrameBlock;

#define CO_MAXBLOCKS 20

typedef struct _ovframe {
    OvObject_VAR_HEAD                /* ob_size: slots allocated */
    struct _ovframe *f_back;         /* calling frame */
    OvCodeObject *f_code;
    OvObject *f_builtins;
    OvObject *f_globals;
    OvObject *f_locals;              /* null until asked for, for fast-local function code */
    OvObject **f_stack_base;         /* first value-stack slot, after locals, cells and frees */
    OvObject **f_stack_top;          /* saved top while suspended; null once finished */
    OvObject *f_trace;
    OvObject *f_exc_type, *f_exc_value, *f_exc_traceback;
    struct _ovts *f_thread;
    int f_lasti;                     /* last instruction started; -1 before the first */
    int f_lineno;                    /* exact only while f_trace is set */
    int f_block_count;
    OvFrameBlock f_blocks[CO_MAXBLOCKS];
    OvObject *f_slots[1];            /* locals, cells, frees, then the value stack */
} OvFrameObject;

OvAPI_DATA(OvTypeObject) OvFrame_Type;

#define OvFrame_Check(op) (Ov_TYPE(op) == &OvFrame_Type)

OvAPI_FUNC(OvFrameObject *) OvFrame_New(struct _ovts *tstate, OvCodeObject *code,
                                        OvObject *globals, OvObject *locals);

OvAPI_FUNC(void) OvFrame_BlockSetup(OvFrameObject *f, int type, int handler, int level);
OvAPI_FUNC(OvFrameBlock *) OvFrame_BlockPop(OvFrameObject *f);

/* Copy between the fast-local slots (and cells) and the locals mapping. A pending
 * exception is left as it was. */
OvAPI_FUNC(void) OvFrame_FastToLocals(OvFrameObject *f);
OvAPI_FUNC(void) OvFrame_LocalsToFast(OvFrameObject *f, int clear);

OvAPI_FUNC(int) OvFrame_GetLineNumber(OvFrameObject *f);

OvAPI_FUNC(int) _OvFrame_Init(void);
OvAPI_FUNC(int) OvFrame_ClearFreeList(void);
OvAPI_FUNC(void) OvFrame_Fini(void);

OV_END_DECLS

#endif /* OV_FRAMEOBJECT_H */
