/* The instruction set of co_code. Opcodes below FIRST_OPCODE_WITH_ARG are one byte; the
 * others carry a 16-bit little-endian argument, and an EXTENDED_ARG prefix supplies the
 * high 16 bits of a larger one. These numbers are stored in compiled files. */
#ifndef OV_OPCODE_H
#define OV_OPCODE_H

/* Assigns the byte value of each bytecode instruction, the codes COMPARE_OP takes as its argument,
   and the tags of block stack entries. The numeric order carries meaning: one threshold splits the
   opcodes into those that stand alone and those followed by an argument, and HAS_ARG tests it. The
   block tags reuse opcode numbers, so renumbering an opcode such as PUSH_LOOP_BLOCK changes its
   tag too. */
#define POP_TOP 1
#define ROT_TWO 2
#define ROT_THREE 3
#define DUP_TOP 4
#define ROT_FOUR 5
#define NOP 9
#define UNARY_POSITIVE 10
#define UNARY_NEGATIVE 11
#define UNARY_NOT 12
#define UNARY_REPR 13
#define UNARY_INVERT 15
#define BINARY_MATRIX_MULTIPLY 16
#define INPLACE_MATRIX_MULTIPLY 17
#define BINARY_POWER 19
#define BINARY_MULTIPLY 20
#define BINARY_DIVIDE 21
#define BINARY_REMAINDER 22
#define BINARY_ADD 23
#define BINARY_SUBTRACT 24
#define LOAD_SUBSCRIPT 25
#define BINARY_FLOOR_DIVIDE 26
#define BINARY_TRUE_DIVIDE 27
#define INPLACE_FLOOR_DIVIDE 28
#define INPLACE_TRUE_DIVIDE 29
/* The slice opcodes form groups of four at 30, 40 and 50. The offset in a group is a bit mask, 1
   for a lower bound and 2 for an upper one: 43 is 40 + 3, a store with both. */
#define LOAD_SLICE 30
#define LOAD_SLICE_LOWER 31
#define LOAD_SLICE_UPPER 32
#define LOAD_SLICE_BOTH 33
#define STORE_SLICE 40
#define STORE_SLICE_LOWER 41
#define STORE_SLICE_UPPER 42
#define STORE_SLICE_BOTH 43
#define WITH_EXIT_FINISH 44
#define GET_AITER 45
#define GET_ANEXT 46
#define ASYNC_WITH_ENTER 47
#define GET_YIELD_FROM_ITER 48
#define GET_AWAITABLE 49
#define DELETE_SLICE 50
#define DELETE_SLICE_LOWER 51
#define DELETE_SLICE_UPPER 52
#define DELETE_SLICE_BOTH 53
#define STORE_DICT_ENTRY 54
#define INPLACE_ADD 55
#define INPLACE_SUBTRACT 56
#define INPLACE_MULTIPLY 57
#define INPLACE_DIVIDE 58
#define INPLACE_REMAINDER 59
#define STORE_SUBSCRIPT 60
#define DELETE_SUBSCRIPT 61
#define BINARY_LSHIFT 62
#define BINARY_RSHIFT 63
#define BINARY_AND 64
#define BINARY_XOR 65
#define BINARY_OR 66
#define INPLACE_POWER 67
#define GET_ITER 68
#define YIELD_FROM 69
#define DISPLAY_EXPR 70
#define PRINT_ITEM 71
#define PRINT_NEWLINE 72
#define PRINT_ITEM_DEST 73
#define PRINT_NEWLINE_DEST 74
#define INPLACE_LSHIFT 75
#define INPLACE_RSHIFT 76
#define INPLACE_AND 77
#define INPLACE_XOR 78
#define INPLACE_OR 79
#define BREAK_LOOP 80
#define WITH_EXIT_START 81
#define RETURN_VALUE 83
#define IMPORT_STAR 84
#define EXEC_STATEMENT 85
#define YIELD_VALUE 86
#define POP_BLOCK 87
#define END_FINALLY 88
#define LOAD_BUILD_CLASS 89

/* A boundary, not an instruction: it shares 90 with STORE_NAME. A new opcode without an argument
   must take a free number below it. */
#define FIRST_OPCODE_WITH_ARG 90

#define STORE_NAME 90
#define DELETE_NAME 91
#define UNPACK_SEQUENCE 92
#define FOR_ITER 93
#define LIST_APPEND 94
#define STORE_ATTR 95
#define DELETE_ATTR 96
#define STORE_GLOBAL 97
#define DELETE_GLOBAL 98
#define DUP_TOPX 99
#define LOAD_CONST 100
#define LOAD_NAME 101
#define BUILD_TUPLE 102
#define BUILD_LIST 103
#define BUILD_SET 104
#define BUILD_DICT 105
#define LOAD_ATTR 106
#define COMPARE_OP 107
#define IMPORT_NAME 108
#define IMPORT_FROM 109
#define JUMP_FORWARD 110
#define JUMP_IF_FALSE_OR_POP 111
#define JUMP_IF_TRUE_OR_POP 112
#define JUMP_ABSOLUTE 113
#define POP_JUMP_IF_FALSE 114
#define POP_JUMP_IF_TRUE 115
#define LOAD_GLOBAL 116
#define CONTINUE_LOOP 119
#define PUSH_LOOP_BLOCK 120
#define PUSH_EXCEPT_BLOCK 121
#define PUSH_FINALLY_BLOCK 122
#define LOAD_LOCAL 124
#define STORE_LOCAL 125
#define DELETE_LOCAL 126
#define RAISE_VARARGS 130
#define CALL_FUNCTION 131
#define MAKE_FUNCTION 132
#define BUILD_SLICE 133
#define MAKE_CLOSURE 134
#define LOAD_CLOSURE_CELL 135
#define LOAD_CELL 136
#define STORE_CELL 137
#define DELETE_CELL 138
/* The low two bits of op - 131 tell the call forms apart: 0 for CALL_FUNCTION, 1 here (140 - 131 =
   9), 2 and 3 for the next two. */
#define CALL_FUNCTION_STARARGS 140
#define CALL_FUNCTION_KWARGS 141
#define CALL_FUNCTION_STARARGS_KWARGS 142
#define WITH_ENTER 143
/* Takes an argument itself. For 0x12345 the prefix carries 1 and the instruction after it 0x2345. */
#define EXTENDED_ARG 145
#define SET_ADD 146
#define DICT_ADD 147
#define PUSH_ASYNC_WITH_BLOCK 154

/* Code that walks co_code steps 3 bytes when this is true and 1 otherwise; a wrong step would read
   argument bytes as opcodes. */
#define HAS_ARG(op) ((op) >= FIRST_OPCODE_WITH_ARG)

/* Comparison codes, the argument of COMPARE_OP. */
enum OvCmp_Op {
    /* These values end up in co_code as arguments, so they are as fixed as the opcodes. */
    OvCmp_LT = 0,
    OvCmp_LE = 1,
    OvCmp_EQ = 2,
    OvCmp_NE = 3,
    OvCmp_GT = 4,
    OvCmp_GE = 5,
    OvCmp_IN = 6,
    OvCmp_NOT_IN = 7,
    OvCmp_IS = 8,
    OvCmp_IS_NOT = 9,
    OvCmp_EXC_MATCH = 10,
    OvCmp_BAD = 11
};

/* Block types of the frame's block stack: the opcode that pushes each. */
#define BLOCK_LOOP PUSH_LOOP_BLOCK
#define BLOCK_EXCEPT PUSH_EXCEPT_BLOCK
#define BLOCK_FINALLY PUSH_FINALLY_BLOCK
/* 143 lies outside the 120 to 122 run of the other tags, so a range test would miss it. */
#define BLOCK_WITH WITH_ENTER

#endif /* OV_OPCODE_H */
