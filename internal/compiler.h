// The compiler's records: the compiler of one compilation, one unit per scope being
// compiled, basic blocks of instructions, and the operations the code generator and the
// assembler share.
#ifndef OV_INTERNAL_COMPILER_H
#define OV_INTERNAL_COMPILER_H

#include "Orvane.h"
#include "internal/ast.h"
#include "internal/symtable.h"

struct OvBasicBlock;

// One instruction of a basic block. A jump names its target block; the assembler turns
// that into an offset.
struct OvInstruction {
    unsigned i_jabs : 1;    // absolute jump
    unsigned i_jrel : 1;    // relative jump
    unsigned i_hasarg : 1;  // carries an argument
    unsigned : 0;
    unsigned char i_opcode;
    int i_oparg;
    OvBasicBlock *i_target;
    int i_lineno;  // 0 when the instruction carries no line
};
static_assert(sizeof(OvInstruction) == 32, "instruction record size");

struct OvBasicBlock {
    OvBasicBlock *b_list;  // the block made before this one in the unit
    int b_iused;           // instructions in use
    int b_ialloc;          // room in b_instr
    OvInstruction *b_instr;
    OvBasicBlock *b_next;  // fall-through successor in emission order
    unsigned b_seen : 1;   // visited by a walk
    unsigned b_return : 1; // ends in an unconditional RETURN_VALUE
    int b_startdepth;      // stack depth at entry (stack-size walk)
    int b_offset;          // byte offset in co_code (assembler)
};
static_assert(sizeof(OvBasicBlock) == 48, "basic block record size");

enum OvUnitKind : int {
    UNIT_MODULE = 0,
    UNIT_CLASS = 1,
    UNIT_FUNCTION = 2,
    UNIT_ASYNC_FUNCTION = 3,
    UNIT_LAMBDA = 4,
    UNIT_COMPREHENSION = 5,
};

enum OvFBlockKind : int {
    FBLOCK_LOOP = 0,
    FBLOCK_EXCEPT = 1,
    FBLOCK_FINALLY_TRY = 2,
    FBLOCK_FINALLY_END = 3,
};

// Compile-time blocks that may be open at once.
constexpr int OV_MAXBLOCKS = 20;

struct OvFBlockInfo {
    OvFBlockKind fb_type;
    OvBasicBlock *fb_block;
};

struct OvCompilerUnit {
    OvSTEntryObject *u_ste;  // reference
    OvObject *u_name;        // co_name
    OvUnitKind u_scope_type;
    OvObject *u_consts;    // constant key -> index
    OvObject *u_names;     // name key -> index
    OvObject *u_varnames;  // name key -> local slot
    OvObject *u_cellvars;  // name key -> cell index
    OvObject *u_freevars;  // name key -> cell index, after the cells
    OvObject *u_private;   // class name for mangling, or null
    int u_argcount;
    int u_kwonlyargcount;
    OvBasicBlock *u_blocks;  // every block of the unit, newest first
    OvBasicBlock *u_curblock;
    int u_nfblocks;
    OvFBlockInfo u_fblock[OV_MAXBLOCKS];
    int u_firstlineno;
    int u_lineno;
    bool u_lineno_set;
};

struct OvCompiler {
    const char *c_filename;
    OvSymtable *c_st;
    OvFutureFeatures *c_future;
    OvCompilerFlags *c_flags;
    int c_interactive;
    int c_nestlevel;
    OvCompilerUnit *u;
    OvObject *c_stack;  // capsules holding the suspended enclosing units
    OvArena *c_arena;
    int c_depth;        // nesting of the expression and statement walk
};

// Unit operations of the code generator: non-zero on success, 0 with the exception set.
int _OvCompiler_AddOp(OvCompiler *c, int opcode);
int _OvCompiler_AddOpArg(OvCompiler *c, int opcode, int oparg);
int _OvCompiler_AddOpObject(OvCompiler *c, int opcode, OvObject *dict, OvObject *o);
int _OvCompiler_AddOpName(OvCompiler *c, int opcode, OvObject *dict, OvObject *o);
int _OvCompiler_AddOpJump(OvCompiler *c, int opcode, OvBasicBlock *b, int absolute);
OvBasicBlock *_OvCompiler_NewBlock(OvCompiler *c);
OvBasicBlock *_OvCompiler_NextBlock(OvCompiler *c);
OvBasicBlock *_OvCompiler_UseNextBlock(OvCompiler *c, OvBasicBlock *block);
int _OvCompiler_PushBlock(OvCompiler *c, OvFBlockKind kind, OvBasicBlock *b);
void _OvCompiler_PopBlock(OvCompiler *c, OvFBlockKind kind, OvBasicBlock *b);
int _OvCompiler_NameOp(OvCompiler *c, OvObject *name, ovast::expr_context_ty ctx);
int _OvCompiler_Error(OvCompiler *c, const char *message);

// Index of o in a unit dict, entering it with the next index when new; -1 on failure.
Ov_ssize_t _OvCompiler_AddObject(OvObject *dict, OvObject *o);

// The code object of the current unit; add_none appends LOAD_CONST None before the final
// RETURN_VALUE that closes code not ending in a return.
OvCodeObject *_OvAssembler_Assemble(OvCompiler *c, int add_none);

#endif  // OV_INTERNAL_COMPILER_H
