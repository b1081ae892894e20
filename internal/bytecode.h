// The instruction set as data, and the encoders of instructions and of the line-number
// table. The assembler and the code builder of the tests write code through these.
#ifndef OV_INTERNAL_BYTECODE_H
#define OV_INTERNAL_BYTECODE_H

#include <array>
#include "Orvane.h"

// How an opcode changes the value-stack depth; n is the argument, p and k the positional and
// keyword counts of a call or function layout (8 bits each), a the annotation count above them.
enum class OvStackEffect : unsigned char {
    Unassigned,  // no instruction has this number
    Rejected,    // NOP and EXTENDED_ARG: never counted
    Fixed,       // the table's number
    NMinusOne,   // n - 1
    OneMinusN,   // 1 - n
    PlusN,       // +n
    MinusN,      // -n
    Slice,       // -1 for 2, -2 for 3
    Call,        // -p - 2k, then the table's number for *args and **kwargs
    Function,    // -p - 2k - a, then the table's number for the closure
};

// `inputs` is how many values a Fixed instruction reads from the top of the stack (for the
// comprehension steps the values popped; the collection lies further down).
struct OvOpcodeInfo {
    const char *name;
    OvStackEffect kind;
    signed char effect;
    unsigned char inputs;
};

// Indexed by opcode; numbers no instruction has carry a null name.
inline constexpr std::array<OvOpcodeInfo, 256> _OvOpcode_Table = [] {
    std::array<OvOpcodeInfo, 256> t{};
    using E = OvStackEffect;
    auto fixed = [&t](int op, const char *name, int effect, int inputs) {
        t[op] = {name, E::Fixed, (signed char)effect, (unsigned char)inputs};
    };
    auto other = [&t](int op, const char *name, E kind, int effect = 0) {
        t[op] = {name, kind, (signed char)effect, 0};
    };
    fixed(POP_TOP, "POP_TOP", -1, 1);
    fixed(ROT_TWO, "ROT_TWO", 0, 2);
    fixed(ROT_THREE, "ROT_THREE", 0, 3);
    fixed(DUP_TOP, "DUP_TOP", 1, 1);
    fixed(ROT_FOUR, "ROT_FOUR", 0, 4);
    other(NOP, "NOP", E::Rejected);
    fixed(UNARY_POSITIVE, "UNARY_POSITIVE", 0, 1);
    fixed(UNARY_NEGATIVE, "UNARY_NEGATIVE", 0, 1);
    fixed(UNARY_NOT, "UNARY_NOT", 0, 1);
    fixed(UNARY_REPR, "UNARY_REPR", 0, 1);
    fixed(UNARY_INVERT, "UNARY_INVERT", 0, 1);
    fixed(BINARY_MATRIX_MULTIPLY, "BINARY_MATRIX_MULTIPLY", -1, 2);
    fixed(INPLACE_MATRIX_MULTIPLY, "INPLACE_MATRIX_MULTIPLY", -1, 2);
    fixed(BINARY_POWER, "BINARY_POWER", -1, 2);
    fixed(BINARY_MULTIPLY, "BINARY_MULTIPLY", -1, 2);
    fixed(BINARY_DIVIDE, "BINARY_DIVIDE", -1, 2);
    fixed(BINARY_REMAINDER, "BINARY_REMAINDER", -1, 2);
    fixed(BINARY_ADD, "BINARY_ADD", -1, 2);
    fixed(BINARY_SUBTRACT, "BINARY_SUBTRACT", -1, 2);
    fixed(LOAD_SUBSCRIPT, "LOAD_SUBSCRIPT", -1, 2);
    fixed(BINARY_FLOOR_DIVIDE, "BINARY_FLOOR_DIVIDE", -1, 2);
    fixed(BINARY_TRUE_DIVIDE, "BINARY_TRUE_DIVIDE", -1, 2);
    fixed(INPLACE_FLOOR_DIVIDE, "INPLACE_FLOOR_DIVIDE", -1, 2);
    fixed(INPLACE_TRUE_DIVIDE, "INPLACE_TRUE_DIVIDE", -1, 2);
    fixed(LOAD_SLICE, "LOAD_SLICE", 0, 1);
    fixed(LOAD_SLICE_LOWER, "LOAD_SLICE_LOWER", -1, 2);
    fixed(LOAD_SLICE_UPPER, "LOAD_SLICE_UPPER", -1, 2);
    fixed(LOAD_SLICE_BOTH, "LOAD_SLICE_BOTH", -2, 3);
    fixed(STORE_SLICE, "STORE_SLICE", -2, 2);
    fixed(STORE_SLICE_LOWER, "STORE_SLICE_LOWER", -3, 3);
    fixed(STORE_SLICE_UPPER, "STORE_SLICE_UPPER", -3, 3);
    fixed(STORE_SLICE_BOTH, "STORE_SLICE_BOTH", -4, 4);
    fixed(WITH_EXIT_FINISH, "WITH_EXIT_FINISH", -4, 2);
    fixed(GET_AITER, "GET_AITER", 0, 1);
    fixed(GET_ANEXT, "GET_ANEXT", 1, 1);
    fixed(ASYNC_WITH_ENTER, "ASYNC_WITH_ENTER", 1, 1);
    fixed(GET_YIELD_FROM_ITER, "GET_YIELD_FROM_ITER", 0, 1);
    fixed(GET_AWAITABLE, "GET_AWAITABLE", 0, 1);
    fixed(DELETE_SLICE, "DELETE_SLICE", -1, 1);
    fixed(DELETE_SLICE_LOWER, "DELETE_SLICE_LOWER", -2, 2);
    fixed(DELETE_SLICE_UPPER, "DELETE_SLICE_UPPER", -2, 2);
    fixed(DELETE_SLICE_BOTH, "DELETE_SLICE_BOTH", -3, 3);
    fixed(STORE_DICT_ENTRY, "STORE_DICT_ENTRY", -2, 3);
    fixed(INPLACE_ADD, "INPLACE_ADD", -1, 2);
    fixed(INPLACE_SUBTRACT, "INPLACE_SUBTRACT", -1, 2);
    fixed(INPLACE_MULTIPLY, "INPLACE_MULTIPLY", -1, 2);
    fixed(INPLACE_DIVIDE, "INPLACE_DIVIDE", -1, 2);
    fixed(INPLACE_REMAINDER, "INPLACE_REMAINDER", -1, 2);
    fixed(STORE_SUBSCRIPT, "STORE_SUBSCRIPT", -3, 3);
    fixed(DELETE_SUBSCRIPT, "DELETE_SUBSCRIPT", -2, 2);
    fixed(BINARY_LSHIFT, "BINARY_LSHIFT", -1, 2);
    fixed(BINARY_RSHIFT, "BINARY_RSHIFT", -1, 2);
    fixed(BINARY_AND, "BINARY_AND", -1, 2);
    fixed(BINARY_XOR, "BINARY_XOR", -1, 2);
    fixed(BINARY_OR, "BINARY_OR", -1, 2);
    fixed(INPLACE_POWER, "INPLACE_POWER", -1, 2);
    fixed(GET_ITER, "GET_ITER", 0, 1);
    fixed(YIELD_FROM, "YIELD_FROM", -1, 2);
    fixed(DISPLAY_EXPR, "DISPLAY_EXPR", -1, 1);
    fixed(PRINT_ITEM, "PRINT_ITEM", -1, 1);
    fixed(PRINT_NEWLINE, "PRINT_NEWLINE", 0, 0);
    fixed(PRINT_ITEM_DEST, "PRINT_ITEM_DEST", -2, 2);
    fixed(PRINT_NEWLINE_DEST, "PRINT_NEWLINE_DEST", -1, 1);
    fixed(INPLACE_LSHIFT, "INPLACE_LSHIFT", -1, 2);
    fixed(INPLACE_RSHIFT, "INPLACE_RSHIFT", -1, 2);
    fixed(INPLACE_AND, "INPLACE_AND", -1, 2);
    fixed(INPLACE_XOR, "INPLACE_XOR", -1, 2);
    fixed(INPLACE_OR, "INPLACE_OR", -1, 2);
    fixed(BREAK_LOOP, "BREAK_LOOP", 0, 0);
    fixed(WITH_EXIT_START, "WITH_EXIT_START", 1, 2);
    fixed(RETURN_VALUE, "RETURN_VALUE", -1, 1);
    fixed(IMPORT_STAR, "IMPORT_STAR", -1, 1);
    fixed(EXEC_STATEMENT, "EXEC_STATEMENT", -3, 3);
    fixed(YIELD_VALUE, "YIELD_VALUE", 0, 1);
    fixed(POP_BLOCK, "POP_BLOCK", 0, 0);
    fixed(END_FINALLY, "END_FINALLY", -1, 1);
    fixed(LOAD_BUILD_CLASS, "LOAD_BUILD_CLASS", 1, 0);
    fixed(STORE_NAME, "STORE_NAME", -1, 1);
    fixed(DELETE_NAME, "DELETE_NAME", 0, 0);
    other(UNPACK_SEQUENCE, "UNPACK_SEQUENCE", E::NMinusOne);
    fixed(FOR_ITER, "FOR_ITER", 1, 1);
    fixed(LIST_APPEND, "LIST_APPEND", -1, 1);
    fixed(STORE_ATTR, "STORE_ATTR", -2, 2);
    fixed(DELETE_ATTR, "DELETE_ATTR", -1, 1);
    fixed(STORE_GLOBAL, "STORE_GLOBAL", -1, 1);
    fixed(DELETE_GLOBAL, "DELETE_GLOBAL", 0, 0);
    other(DUP_TOPX, "DUP_TOPX", E::PlusN);
    fixed(LOAD_CONST, "LOAD_CONST", 1, 0);
    fixed(LOAD_NAME, "LOAD_NAME", 1, 0);
    other(BUILD_TUPLE, "BUILD_TUPLE", E::OneMinusN);
    other(BUILD_LIST, "BUILD_LIST", E::OneMinusN);
    other(BUILD_SET, "BUILD_SET", E::OneMinusN);
    fixed(BUILD_DICT, "BUILD_DICT", 1, 0);
    fixed(LOAD_ATTR, "LOAD_ATTR", 0, 1);
    fixed(COMPARE_OP, "COMPARE_OP", -1, 2);
    fixed(IMPORT_NAME, "IMPORT_NAME", -1, 2);
    fixed(IMPORT_FROM, "IMPORT_FROM", 1, 1);
    fixed(JUMP_FORWARD, "JUMP_FORWARD", 0, 0);
    fixed(JUMP_IF_FALSE_OR_POP, "JUMP_IF_FALSE_OR_POP", 0, 1);
    fixed(JUMP_IF_TRUE_OR_POP, "JUMP_IF_TRUE_OR_POP", 0, 1);
    fixed(JUMP_ABSOLUTE, "JUMP_ABSOLUTE", 0, 0);
    fixed(POP_JUMP_IF_FALSE, "POP_JUMP_IF_FALSE", -1, 1);
    fixed(POP_JUMP_IF_TRUE, "POP_JUMP_IF_TRUE", -1, 1);
    fixed(LOAD_GLOBAL, "LOAD_GLOBAL", 1, 0);
    fixed(CONTINUE_LOOP, "CONTINUE_LOOP", 0, 0);
    fixed(PUSH_LOOP_BLOCK, "PUSH_LOOP_BLOCK", 0, 0);
    fixed(PUSH_EXCEPT_BLOCK, "PUSH_EXCEPT_BLOCK", 0, 0);
    fixed(PUSH_FINALLY_BLOCK, "PUSH_FINALLY_BLOCK", 0, 0);
    fixed(LOAD_LOCAL, "LOAD_LOCAL", 1, 0);
    fixed(STORE_LOCAL, "STORE_LOCAL", -1, 1);
    fixed(DELETE_LOCAL, "DELETE_LOCAL", 0, 0);
    other(RAISE_VARARGS, "RAISE_VARARGS", E::MinusN);
    other(CALL_FUNCTION, "CALL_FUNCTION", E::Call, 0);
    other(MAKE_FUNCTION, "MAKE_FUNCTION", E::Function, 0);
    other(BUILD_SLICE, "BUILD_SLICE", E::Slice);
    other(MAKE_CLOSURE, "MAKE_CLOSURE", E::Function, -1);
    fixed(LOAD_CLOSURE_CELL, "LOAD_CLOSURE_CELL", 1, 0);
    fixed(LOAD_CELL, "LOAD_CELL", 1, 0);
    fixed(STORE_CELL, "STORE_CELL", -1, 1);
    fixed(DELETE_CELL, "DELETE_CELL", 0, 0);
    other(CALL_FUNCTION_STARARGS, "CALL_FUNCTION_STARARGS", E::Call, -1);
    other(CALL_FUNCTION_KWARGS, "CALL_FUNCTION_KWARGS", E::Call, -1);
    other(CALL_FUNCTION_STARARGS_KWARGS, "CALL_FUNCTION_STARARGS_KWARGS", E::Call, -2);
    fixed(WITH_ENTER, "WITH_ENTER", 4, 1);
    other(EXTENDED_ARG, "EXTENDED_ARG", E::Rejected);
    fixed(SET_ADD, "SET_ADD", -1, 1);
    fixed(DICT_ADD, "DICT_ADD", -2, 2);
    fixed(PUSH_ASYNC_WITH_BLOCK, "PUSH_ASYNC_WITH_BLOCK", 6, 1);
    return t;
}();

// The stack effect of one instruction. An opcode no instruction has, NOP and EXTENDED_ARG
// are fatal: "opcode = N" goes to standard error first.
int opcode_stack_effect(int opcode, int oparg);

// Checks the instructions of a code object made from outside data (the code constructor,
// marshal) before anything can run them: known opcodes, whole instructions, arguments within
// their tables, jumps onto instructions of the code, and, by the assembler's walk, a stack
// that never pops below empty and never grows past co_stacksize; also parameters that fit
// the local variables. 0, or -1 with ValueError naming the fault.
int _OvCode_CheckBytecode(OvCodeObject *co);

constexpr bool _OvOpcode_IsRelativeJump(int op)
{
    return op == FOR_ITER || op == JUMP_FORWARD || op == PUSH_LOOP_BLOCK ||
           op == PUSH_EXCEPT_BLOCK || op == PUSH_FINALLY_BLOCK || op == WITH_ENTER ||
           op == PUSH_ASYNC_WITH_BLOCK;
}

constexpr bool _OvOpcode_IsAbsoluteJump(int op)
{
    return op == JUMP_IF_FALSE_OR_POP || op == JUMP_IF_TRUE_OR_POP || op == JUMP_ABSOLUTE ||
           op == POP_JUMP_IF_FALSE || op == POP_JUMP_IF_TRUE || op == CONTINUE_LOOP;
}

// One decoded instruction: the opcode after any EXTENDED_ARG prefix, its whole argument and
// its size in bytes, prefix included.
struct OvDecodedInstr {
    int op;
    unsigned long long arg;
    int size;
};

// The instruction that starts at `off` (the code must hold it whole).
inline OvDecodedInstr _OvInstr_At(const unsigned char *code, Ov_ssize_t off)
{
    OvDecodedInstr in{code[off], 0, 1};
    if (in.op == EXTENDED_ARG) {
        unsigned long long high = code[off + 1] | ((unsigned)code[off + 2] << 8);
        in.op = code[off + 3];
        in.arg = (high << 16) | code[off + 4] | ((unsigned)code[off + 5] << 8);
        in.size = 6;
    } else if (HAS_ARG(in.op)) {
        in.arg = code[off + 1] | ((unsigned)code[off + 2] << 8);
        in.size = 3;
    }
    return in;
}

// Where the jump at `off` goes, or -1 when it is no jump.
inline long long _OvInstr_Target(Ov_ssize_t off, const OvDecodedInstr &in)
{
    if (_OvOpcode_IsRelativeJump(in.op))
        return (long long)off + in.size + (long long)in.arg;
    if (_OvOpcode_IsAbsoluteJump(in.op))
        return (long long)in.arg;
    return -1;
}

// The stack depths around a jump, from the depth after its stack effect: at its target, and
// (in *next, for the instruction after it) where the conditional pops differ.
inline long long _OvInstr_JumpDepth(int op, long long depth, long long *next)
{
    *next = depth;
    if (op == FOR_ITER)
        return depth - 2;
    if (op == PUSH_EXCEPT_BLOCK || op == PUSH_FINALLY_BLOCK)
        return depth + 3;
    if (op == JUMP_IF_TRUE_OR_POP || op == JUMP_IF_FALSE_OR_POP)
        *next = depth - 1;
    return depth;
}

// Bytes an instruction takes: 1 without an argument, 3 with a 16-bit one, 6 with an
// EXTENDED_ARG prefix.
constexpr int _OvInstr_Size(int opcode, Ov_ulong arg)
{
    return !HAS_ARG(opcode) ? 1 : arg > 0xFFFF ? 6 : 3;
}

// Writes one instruction (at most 6 bytes); returns the bytes written.
inline int _OvInstr_Write(unsigned char *out, int opcode, Ov_ulong arg)
{
    if (!HAS_ARG(opcode)) {
        out[0] = (unsigned char)opcode;
        return 1;
    }
    int n = 0;
    if (arg > 0xFFFF) {
        out[n++] = EXTENDED_ARG;
        out[n++] = (unsigned char)(arg >> 16);
        out[n++] = (unsigned char)(arg >> 24);
    }
    out[n++] = (unsigned char)opcode;
    out[n++] = (unsigned char)arg;
    out[n++] = (unsigned char)(arg >> 8);
    return n;
}

// The argument of a jump instruction that starts at `offset`, takes `size` bytes (prefix
// included) and goes to `target`: relative jumps count from the end of the instruction.
// The size depends on the argument, so a layout starts from the short forms and repeats
// until no instruction grows: growing only moves targets further away, so arguments never
// shrink and the repetition ends.
constexpr Ov_ulong _OvInstr_JumpArg(int opcode, Ov_ssize_t offset, int size, Ov_ssize_t target)
{
    return _OvOpcode_IsRelativeJump(opcode) ? (Ov_ulong)(target - (offset + size))
                                            : (Ov_ulong)target;
}

// Bytes of co_lnotab for one step of addr_delta bytes and line_delta lines (both >= 0).
constexpr Ov_ssize_t _OvLnotab_StepSize(int addr_delta, int line_delta)
{
    Ov_ssize_t pairs = 1;
    if (addr_delta > 255)
        pairs += addr_delta / 255;
    if (line_delta > 255)
        pairs += line_delta / 255;
    return 2 * pairs;
}

// Writes the pairs of one step; returns the end of what was written. A step over 255 bytes
// first writes (255, 0) for each whole 255; a step over 255 lines writes (offset rest, 255),
// (0, 255) for each further whole 255; the last pair carries what remains.
inline unsigned char *_OvLnotab_WriteStep(unsigned char *out, int addr_delta, int line_delta)
{
    if (addr_delta > 255) {
        for (int n = addr_delta / 255; n > 0; n--) {
            *out++ = 255;
            *out++ = 0;
        }
        addr_delta %= 255;
    }
    if (line_delta > 255) {
        *out++ = (unsigned char)addr_delta;
        *out++ = 255;
        addr_delta = 0;
        for (int n = line_delta / 255; n > 1; n--) {
            *out++ = 0;
            *out++ = 255;
        }
        line_delta %= 255;
    }
    *out++ = (unsigned char)addr_delta;
    *out++ = (unsigned char)line_delta;
    return out;
}

#endif
