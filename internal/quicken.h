// Instruction pairs the loop runs as one. A code object keeps, beside its instruction string,
// a copy in which the opcode byte of the first instruction of each such pair is replaced by
// one of the numbers below (no instruction of the set has them); every other byte, every
// offset and every argument is the original's, so f_lasti, jumps and resumption read the
// copy as they would the original. The loop runs the copy unless a trace function may be
// set (then a frame moves to the original at once, so every line event is seen).
#ifndef OV_INTERNAL_QUICKEN_H
#define OV_INTERNAL_QUICKEN_H

#include "Orvane.h"
#include "opcode.h"

#include <array>

// (first, second): the first is one of the short local, constant and stack instructions (the
// last two pairs are those of an augmented attribute assignment, `o.a += v`);
// JUMP_FOR stands for a JUMP_ABSOLUTE whose target is a FOR_ITER.
#define OV_QUICK_PAIRS(X)                 \
    X(LOAD_LOCAL, LOAD_CONST)             \
    X(LOAD_LOCAL, LOAD_LOCAL)             \
    X(LOAD_LOCAL, LOAD_ATTR)              \
    X(LOAD_LOCAL, BINARY_ADD)             \
    X(LOAD_LOCAL, BINARY_SUBTRACT)        \
    X(LOAD_LOCAL, BINARY_MULTIPLY)        \
    X(LOAD_LOCAL, CALL_FUNCTION)          \
    X(LOAD_LOCAL, LOAD_SUBSCRIPT)         \
    X(LOAD_LOCAL, STORE_SUBSCRIPT)        \
    X(LOAD_LOCAL, LOAD_GLOBAL)            \
    X(LOAD_LOCAL, COMPARE_OP)             \
    X(LOAD_LOCAL, DUP_TOP)                \
    X(LOAD_LOCAL, STORE_ATTR)             \
    X(LOAD_LOCAL, UNPACK_SEQUENCE)        \
    X(LOAD_LOCAL, INPLACE_ADD)            \
    X(LOAD_LOCAL, RETURN_VALUE)           \
    X(LOAD_LOCAL, YIELD_VALUE)            \
    X(LOAD_CONST, LOAD_LOCAL)             \
    X(LOAD_CONST, BINARY_ADD)             \
    X(LOAD_CONST, BINARY_SUBTRACT)        \
    X(LOAD_CONST, BINARY_MULTIPLY)        \
    X(LOAD_CONST, BINARY_REMAINDER)       \
    X(LOAD_CONST, BINARY_FLOOR_DIVIDE)    \
    X(LOAD_CONST, BINARY_AND)             \
    X(LOAD_CONST, BINARY_RSHIFT)          \
    X(LOAD_CONST, COMPARE_OP)             \
    X(LOAD_CONST, LOAD_SUBSCRIPT)         \
    X(LOAD_CONST, INPLACE_ADD)            \
    X(LOAD_CONST, INPLACE_SUBTRACT)       \
    X(LOAD_CONST, RETURN_VALUE)           \
    X(LOAD_CONST, CALL_FUNCTION)          \
    X(LOAD_CONST, LOAD_GLOBAL)            \
    X(STORE_LOCAL, LOAD_LOCAL)            \
    X(STORE_LOCAL, LOAD_CONST)            \
    X(STORE_LOCAL, LOAD_GLOBAL)           \
    X(STORE_LOCAL, STORE_LOCAL)           \
    X(STORE_LOCAL, JUMP_ABSOLUTE)         \
    X(STORE_LOCAL, JUMP_FOR)              \
    X(STORE_LOCAL, PUSH_LOOP_BLOCK)       \
    X(POP_TOP, LOAD_LOCAL)                \
    X(POP_TOP, JUMP_ABSOLUTE)             \
    X(POP_TOP, JUMP_FOR)                  \
    X(DUP_TOP, LOAD_ATTR)                 \
    X(ROT_TWO, STORE_ATTR)

enum : int {
    OvQuick_Base = 154,  // the last opcode of the instruction set
#define OV_QUICK_ENUM(a, b) OvQuick_##a##_##b,
    OV_QUICK_PAIRS(OV_QUICK_ENUM)
#undef OV_QUICK_ENUM
    // A JUMP_ABSOLUTE whose target is a FOR_ITER: the jump, its periodic check, the FOR_ITER.
    OvQuick_JUMP_FOR,
    // UNARY_NOT and the conditional jump after it, run as the one jump when the operand is a
    // bool or None (else as the two instructions).
    OvQuick_NOT_JUMP_IF_FALSE,
    OvQuick_NOT_JUMP_IF_TRUE,
    // A CALL_FUNCTION of positional arguments alone whose result goes to GET_ITER: a call of
    // xrange with plain ints makes the iterator at once.
    OvQuick_CALL_ITER,
    // Two local loads and the instruction after them, run as one when the locals are a list and
    // a plain int inside it (`a[i]` read or assigned) or two plain ints ordered before a
    // conditional jump; anything else runs as the pair of loads, then the third.
    OvQuick_LOCALS_SUBSCRIPT,
    OvQuick_LOCALS_STORE_SUBSCRIPT,
    OvQuick_LOCALS_COMPARE_JUMP,
    // The same with a constant for the second load (`a[0]`, `k != 0`).
    OvQuick_LOCAL_CONST_SUBSCRIPT,
    OvQuick_LOCAL_CONST_COMPARE_JUMP,
    // A local and a constant load, an addition or subtraction (plain or in place) and the store
    // of its result in a local (`i += 1`, `j = i - 1`), run as one when both are plain ints
    // and the result is one too; else as the pair of loads, then the others.
    OvQuick_LOCAL_CONST_ADD_STORE,
    // Two local loads, a subscript, `not` and a conditional jump (`if not a[i]`), run as one when
    // the item is a bool or None; else as the two loads and the subscript, then the others.
    OvQuick_LOCALS_SUBSCRIPT_NOT_JUMP,
    // `a[i], a[j] = a[j], a[i]`: the two local loads of each item, the swap of the two values and
    // the two assignments, with one local for the list and the same two index locals; run as one
    // for an exact list and two plain ints inside it (else as the first subscript, then the rest).
    OvQuick_LOCALS_SWAP_ITEMS,
    // `a[i] += c` and `a[i] -= c` by two locals and a constant (the loads, the copy of both, the
    // item read, the operation, the turn of three and the assignment), run as one for an exact
    // list, a plain int inside it, a plain int item and constant and a plain int result (else as
    // the pair of loads, then the rest).
    OvQuick_LOCALS_ITEM_ADD_CONST,
    // `b[i] = a[j]` by four locals (two loads, the subscript, two loads, the assignment), run as
    // one for a list or tuple item by a plain int stored into an exact list by a plain int inside
    // it (else as the first subscript, then the rest).
    OvQuick_LOCALS_ITEM_COPY,
    // `a[i] < c` and the other orderings with a constant before a conditional jump, run as one
    // for a plain int item of a list or tuple and a plain int constant (else as the subscript,
    // then the rest).
    OvQuick_LOCALS_ITEM_COMPARE_JUMP,
    // `x % m == k` and the other orderings of a local's remainder by a constant with a constant,
    // before a conditional jump, run as one for plain ints and a divisor other than zero (else as
    // the pair of loads, then the rest).
    OvQuick_LOCAL_MOD_COMPARE_JUMP,
    // A local and a local or constant load, `is` or `is not` and a conditional jump (`if x is
    // None`), run as one for bound locals (else as the pair of loads, then the rest).
    OvQuick_LOCALS_IS_JUMP,
    OvQuick_LOCAL_CONST_IS_JUMP,
    // Two LOAD_LOCALs and the add, subtract or multiply after them, run as one for plain ints
    // and exact floats (else as the pair of loads and the operation).
    OvQuick_LOCALS_ADD,
    OvQuick_LOCALS_SUBTRACT,
    OvQuick_LOCALS_MULTIPLY,
    // A local or constant load and the operation after it, run as one for plain ints and exact
    // floats (else as the pair).
    OvQuick_LOCAL_ADD,
    OvQuick_LOCAL_SUBTRACT,
    OvQuick_LOCAL_MULTIPLY,
    OvQuick_CONST_ADD,
    OvQuick_CONST_SUBTRACT,
    OvQuick_CONST_MULTIPLY,
    OvQuick_CONST_FLOOR_DIVIDE,
    // The operation of an augmented attribute assignment (`o.a += v`) with the ROT_TWO and the
    // STORE_ATTR after it, run as one for plain ints and exact floats stored over the value the
    // instance dict holds for the name (else as the operation, then the others).
    OvQuick_INPLACE_ADD_ATTR,
    OvQuick_INPLACE_SUBTRACT_ATTR,
    // A LOAD_LOCAL and the LOAD_ATTR after it, run as one where the attribute entry answers
    // from the instance dict (else as the pair); a load that turns out to be a method call's
    // is marked as the pair (LOCAL_METHOD).
    OvQuick_LOCAL_ATTR,
    OvQuick_LOCAL_METHOD,
    // Two LOAD_LOCALs, BINARY_MULTIPLY and the operation, ROT_TWO and STORE_ATTR of an augmented
    // attribute assignment (`o.a -= x * y`), run as one for float products (else as the loads
    // and the product, then the others).
    OvQuick_LOCALS_MULTIPLY_ADD_ATTR,
    OvQuick_LOCALS_MULTIPLY_SUBTRACT_ATTR,
    // BINARY_MULTIPLY and an add or subtract after it (not of an attribute assignment), run as
    // one for float products (else as the two).
    OvQuick_MULTIPLY_ADD,
    OvQuick_MULTIPLY_SUBTRACT,
    // The same with the product of two LOAD_LOCALs.
    OvQuick_LOCALS_MULTIPLY_ADD,
    OvQuick_LOCALS_MULTIPLY_SUBTRACT,
    // `s += x * a[j]`: two LOAD_LOCALs of a list or tuple and a plain int inside it, the item read,
    // the product of the value under it and the item, the add and the store of the sum into the
    // local the left side of the sum was loaded from; run as one for numbers that make a float
    // (else as the item read, then the rest).
    OvQuick_ITEM_PRODUCT_ADD_STORE,
    // A constant load, the add and a divide of a float by the sum (`1.0 / (n + 1)`), run as one for
    // plain ints and an exact float (else as the load and the add, then the divide).
    OvQuick_CONST_ADD_DIVIDE,
    // A local or constant load and the bit operation or remainder after it, run as one for plain
    // ints (else as the pair, as are a zero divisor, a shift by a negative or zero count or of
    // zero and a left shift that overflows).
    OvQuick_LOCAL_AND,
    OvQuick_LOCAL_OR,
    OvQuick_LOCAL_XOR,
    OvQuick_LOCAL_LSHIFT,
    OvQuick_LOCAL_RSHIFT,
    OvQuick_LOCAL_REMAINDER,
    OvQuick_CONST_AND,
    OvQuick_CONST_OR,
    OvQuick_CONST_XOR,
    OvQuick_CONST_LSHIFT,
    OvQuick_CONST_RSHIFT,
    OvQuick_CONST_REMAINDER,
    // A constant load, `&` and a conditional jump on the outcome (`if x & 64:`), run as one for plain
    // ints (else as the load and the `&`, then the jump).
    OvQuick_CONST_AND_JUMP,
    // A global load and two local loads before STORE_SUBSCRIPT (`a[i] = True`), run as one where
    // the name's global entry answers and the locals are an exact list and a plain int inside it
    // (else as the global load, then the rest).
    OvQuick_GLOBAL_LOCALS_STORE_SUBSCRIPT,
    OvQuick_End
};
static_assert(OvQuick_End <= 256, "pair numbers fit a byte");
static_assert(OvQuick_Base + 1 > 154 && HAS_ARG(OvQuick_Base + 1), "pair numbers carry an argument");

// The code object as allocated: the loop's tables follow the public fields, each null until the
// first run that needs it, freed with the code object.
struct OvCodeObjectFull {
    OvCodeObject co;
    unsigned char *co_quick;      // the copy with pairs marked
    unsigned char *co_callsites;  // the method-call sites (internal/callsites.h)
    int co_plain_args;            // the loop's plain-call answer (0 until its first call)
    // The global entries (OvGlobalEntry) in the block of co_quick, or null without one: set by
    // every run before its first instruction, as the copy is.
    struct OvGlobalEntry *co_globals;
};

// What an attribute instruction of the copy learned on its last runs (Orvane/ceval.cpp):
// the version tags of the last two types in none of whose classes the lookup found the
// instruction's name (a load's also where it found a function or method descriptor), and the
// instance dict slot where the name was last found. The entries follow the copy in its block,
// after the epoch of the tags they hold (the tags start over with each epoch), the one of the
// instruction that ends at offset k at 4 k bytes into them (two instructions with an argument
// end at least three bytes apart, so the entries never overlap); the code's first run makes
// them empty: all bytes ones (kOvNoVersionTag, which no type carries). The slot is a guess that
// answers only where it holds the very name; each tag comes with its type's dict offset (which
// the tag proves), so the dict is found without waiting for the type.
struct OvAttrEntry {
    Ov_ulong version;
    Ov_ulong other;           // the tag learned before, for a site that sees two classes in turn
    uint16_t hint;            // the slot (its low bits in a table of more)
    uint8_t words;            // the dict offset of version's type, in pointers
    uint8_t other_words;      // and of other's
};
static_assert(sizeof(OvAttrEntry) <= 12, "entries four bytes an offset apart never overlap");

// What the LOAD_GLOBALs of a name learned: the slot where the globals last held it and the one
// where the builtins held it while the globals lacked it (all ones: nothing learned). One entry
// for each of co_names, shared by the code's loads of that name; each is a hint, checked against
// the dict the frame runs with at every use. They end the copy's block.
struct OvGlobalEntry {
    uint32_t globals;
    uint32_t builtins;
};

// The copy of co's instructions, made on the first call; never fails (the original then).
const unsigned char *_OvCode_MakeQuick(OvCodeObject *co);

inline const unsigned char *_OvCode_Quick(OvCodeObject *co)
{
    const unsigned char *q = ((OvCodeObjectFull *)co)->co_quick;
    return Ov_LIKELY(q != nullptr) ? q : _OvCode_MakeQuick(co);
}

// Where the epoch and the attribute entries begin in the block of a copy of n bytes (after its
// closing NUL), and their size.
constexpr size_t _OvQuick_AttrEntriesAt(Ov_ssize_t n)
{
    return ((size_t)n + 1 + alignof(OvAttrEntry) - 1) & ~(alignof(OvAttrEntry) - 1);
}
constexpr size_t _OvQuick_AttrEntriesSize(Ov_ssize_t n)
{
    return sizeof(Ov_ulong) + 4 * (size_t)n + sizeof(OvAttrEntry);
}

// The epoch of co's attribute entries, which follow it; null while co has no copy. Only a code
// with attribute instructions has them.
inline Ov_ulong *_OvCode_AttrEntries(OvCodeObject *co)
{
    unsigned char *q = ((OvCodeObjectFull *)co)->co_quick;
    if (q == nullptr)
        return nullptr;
    return (Ov_ulong *)(q + _OvQuick_AttrEntriesAt(OvString_GET_SIZE(co->co_code)));
}

// Empties co's attribute entries (when it has any) unless they are of the epoch given already.
void _OvCode_RenewAttrEntries(OvCodeObject *co, Ov_ulong epoch);

// The opcode an instruction of the copy starts with, as the original has it.
extern const std::array<unsigned char, 256> _OvQuick_Originals;
inline int _OvQuick_Original(int op) { return _OvQuick_Originals[op & 0xFF]; }

#endif  // OV_INTERNAL_QUICKEN_H
