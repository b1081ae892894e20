// What the evaluation loop (Orvane/ceval.cpp) shares with its statement helpers
// (Orvane/evalhelpers.cpp): the unwind reasons and the operations several instructions use.
#ifndef OV_INTERNAL_EVALHELPERS_H
#define OV_INTERNAL_EVALHELPERS_H

#include "Orvane.h"

// Why the loop is leaving the normal flow. The values are pushed as int objects when a
// finally clause is entered and read back by END_FINALLY, so they are bytecode protocol.
enum OvUnwindReason {
    UNWIND_NONE = 0x01,
    UNWIND_EXCEPTION = 0x02,
    UNWIND_RERAISE = 0x04,
    UNWIND_RETURN = 0x08,
    UNWIND_BREAK = 0x10,
    UNWIND_CONTINUE = 0x20,
    UNWIND_YIELD = 0x40,
};

// RAISE_VARARGS: the three operands (each may be null) are consumed. Sets the pending
// exception and returns UNWIND_RERAISE when a traceback was given, else UNWIND_EXCEPTION.
int _OvEval_DoRaise(OvObject *type, OvObject *value, OvObject *tb);

// Simple slicing: u[v:w], with null for an absent bound. Borrowed operands; new reference.
OvObject *_OvEval_ApplySlice(OvObject *u, OvObject *v, OvObject *w);
// u[v:w] = x, or del u[v:w] when x is null. 0, or -1 with an exception.
int _OvEval_AssignSlice(OvObject *u, OvObject *v, OvObject *w, OvObject *x);

// COMPARE_OP beyond its fast path: op 0-5 rich comparison, 6 in, 7 not in, 8 is, 9 is not,
// 10 exception match. Borrowed operands; new reference or null.
OvObject *_OvEval_CompareOutcome(int op, OvObject *v, OvObject *w);

// Empties the loop's attribute sites (with every wipe of the method cache, whose version tags
// they rely on).
void _OvEval_ForgetAttrSites(void);

// IMPORT_FROM: the module's attribute, AttributeError turned into ImportError. New reference.
OvObject *_OvEval_ImportFrom(OvObject *module, OvObject *name);
// IMPORT_STAR: copies the module's public names into the locals mapping. 0 or -1.
int _OvEval_ImportAllFrom(OvObject *locals, OvObject *module);

// EXEC_STATEMENT run from frame f; borrowed operands, None for the omitted ones. 0 or -1.
int _OvEval_ExecStatement(OvFrameObject *f, OvObject *prog, OvObject *globals,
                          OvObject *locals);

// UNPACK_SEQUENCE by iteration: stores n items of v going down from sp, so that the first
// item lands at sp[-1] (the future top of the stack). 1, or 0 with an exception and nothing
// stored.
int _OvEval_UnpackIterable(OvObject *v, int n, OvObject **sp);

// BINARY_ADD / INPLACE_ADD of two exact str operands, growing v in place when the variable
// the next instruction (next_op, next_arg) overwrites holds its only other reference.
// Consumes the reference to v; w is borrowed. New reference or null.
OvObject *_OvEval_StringConcatenate(OvObject *v, OvObject *w, OvFrameObject *f, int next_op,
                                    int next_arg);

// WITH_ENTER / ASYNC_WITH_ENTER: the bound special method meth of o; *cache keeps the
// interned name between calls. New reference, or null with AttributeError (value: the name).
OvObject *_OvEval_SpecialLookup(OvObject *o, const char *meth, OvObject **cache);

// PRINT_ITEM / PRINT_ITEM_DEST: writes v to stream (null or None: sys.stdout), handling the
// soft space. Borrowed operands. 0 or -1.
int _OvEval_PrintItem(OvObject *v, OvObject *stream);

#endif
