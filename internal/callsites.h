// Method calls the loop makes without a bound method. Where `obj.name(args)` compiles to a
// LOAD_ATTR whose value only feeds the CALL_FUNCTION that ends the arguments, with nothing but
// straight-line expression code between them (no jump, no jump target, no new line, no yield)
// and two spare stack slots all the way, a load that finds a function or a method descriptor
// to bind leaves three values instead of the bound method: `_OvCallSites_Mark`, the function
// and the instance. Any other value is left as it is. The call finds the mark below its
// callable's two slots and takes the three apart again. The table is worked out once per code
// object from its instructions and kept beside it; co_code itself is never touched.
#ifndef OV_INTERNAL_CALLSITES_H
#define OV_INTERNAL_CALLSITES_H

#include "Orvane.h"
#include "internal/quicken.h"

// Value-stack slots every frame has past co_stacksize, for the marks and instances of these
// sites (two for each open call).
constexpr int OvCallSites_Spare = 8;

// Marks in the table, one byte per instruction offset (that of the opcode byte itself).
enum : unsigned char {
    OvCallSite_None = 0,
    OvCallSite_Load = 1,  // a LOAD_ATTR whose value only feeds a call
};

// The table of a code object (a byte per offset of co_code), worked out on first use; null
// only when no memory was left for it.
const unsigned char *_OvCode_CallSites(OvCodeObject *co);

// _OvCode_CallSites, answered from the code object once worked out (it keeps the table in its
// extra fields, internal/quicken.h, and frees it with itself).
inline const unsigned char *_OvCode_CallSitesInline(OvCodeObject *co)
{
    const unsigned char *marks = ((OvCodeObjectFull *)co)->co_callsites;
    return Ov_LIKELY(marks != nullptr) ? marks : _OvCode_CallSites(co);
}

// A function (exactly of the function type) called with n positional values, borrowed, as
// CALL_FUNCTION calls it: a plain one in a reused frame. New reference or null.
OvObject *_OvEval_CallFunctionArgs(OvObject *func, OvObject *const *args, int n);
// The same with `self` before the n values (n at most 15): they go to the frame in one pass.
OvObject *_OvEval_CallFunctionSelfArgs(OvObject *func, OvObject *self, OvObject *const *args, int n);

// Lies below the function and the instance a method-call site's load left: a value no
// program ever sees.
extern OvObject _OvCallSites_Mark;

// The C method of `ml` called on self with the na values at args, as a call of the bound
// built-in method with them would make it (no keywords). Takes over the references at args:
// the argument tuple, when one is made, holds them instead.
OvObject *_OvCFunction_CallArgs(OvMethodDef *ml, OvObject *self, OvObject *const *args,
                                Ov_ssize_t na);

#endif
