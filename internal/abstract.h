// The number protocol's dispatch, shared with the evaluation loop and the sequence protocol.
#ifndef OV_INTERNAL_ABSTRACT_H
#define OV_INTERNAL_ABSTRACT_H

#include <cstddef>

#include "internal/core.h"

// Positions of the slots in OvNumberMethods; the binary and ternary dispatch select a slot by
// its position.
enum OvNumberSlot : int {
    OvNB_add = 0,
    OvNB_subtract = 1,
    OvNB_multiply = 2,
    OvNB_divide = 3,
    OvNB_remainder = 4,
    OvNB_divmod = 5,
    OvNB_power = 6,
    OvNB_lshift = 12,
    OvNB_rshift = 13,
    OvNB_and = 14,
    OvNB_xor = 15,
    OvNB_or = 16,
    OvNB_inplace_add = 23,
    OvNB_inplace_subtract = 24,
    OvNB_inplace_multiply = 25,
    OvNB_inplace_divide = 26,
    OvNB_inplace_remainder = 27,
    OvNB_inplace_power = 28,
    OvNB_inplace_lshift = 29,
    OvNB_inplace_rshift = 30,
    OvNB_inplace_and = 31,
    OvNB_inplace_xor = 32,
    OvNB_inplace_or = 33,
    OvNB_floor_divide = 34,
    OvNB_true_divide = 35,
    OvNB_inplace_floor_divide = 36,
    OvNB_inplace_true_divide = 37,
    OvNB_matrix_multiply = 39,
    OvNB_inplace_matrix_multiply = 40,
};

// v op w by the slot at `slot`: the subtype's slot first, then v's, then w's, then coercion
// for operands without Ov_TPFLAGS_CHECKTYPES. A result, a new reference to NotImplemented, or
// null on error.
OvObject *_OvNumber_BinaryDispatch(OvObject *v, OvObject *w, int slot);
// The same, with TypeError "unsupported operand type(s) for <op_name>: ..." for
// NotImplemented.
OvObject *_OvNumber_BinaryOp(OvObject *v, OvObject *w, int slot, const char *op_name);
// v's in-place slot (when in-place operations are declared) first, then the binary dispatch
// with the plain slot. The right operand's in-place slot is never used.
OvObject *_OvNumber_InPlaceDispatch(OvObject *v, OvObject *w, int islot, int slot);
OvObject *_OvNumber_InPlaceBinaryOp(OvObject *v, OvObject *w, int islot, int slot,
                                    const char *op_name);
// pow(v, w, z) by the slot at `slot`; z is None for the two-argument form.
OvObject *_OvNumber_TernaryOp(OvObject *v, OvObject *w, OvObject *z, int slot);

// The two contiguity tests of a view: row-major and column-major (sub-offsets not looked at).
int _OvBuffer_IsCContiguous(Ov_buffer *view);
int _OvBuffer_IsFortranContiguous(Ov_buffer *view);

// A length hint sizes a first allocation only, and a hint may lie (a __len__ of 2**31 - 1):
// what it asks for is capped, and the storage grows as items arrive.
constexpr Ov_ssize_t OV_HINTED_ALLOCATION_MAX = 1 << 16;
inline Ov_ssize_t _OvObject_HintedAllocation(Ov_ssize_t hint)
{
    return hint < OV_HINTED_ALLOCATION_MAX ? hint : OV_HINTED_ALLOCATION_MAX;
}

#endif
