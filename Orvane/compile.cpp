// The compiler: the driver, the compiler units (one per scope), and the code generator for
// statements and expressions. The assembler (assemble.cpp) turns each finished unit into a
// code object.
#include "internal/core.h"
#include "internal/compiler.h"
#include "internal/ref.h"
#include "compile.h"
#include "ovdebug.h"
#include "warnings.h"

#include <stdio.h>
#include <string.h>

// Compiles a parsed syntax tree into a code object. OvAST_Compile merges the compiler flags, gets
// the symbol table built and hands over to compile_mod, which walks the tree with visit_stmt and
// visit_expr; these append instructions to the current block of the open unit, c->u. Functions,
// classes, lambdas and comprehensions other than list comprehensions get a unit of their own:
// enter_scope opens it, the assembler turns it into a code object, exit_scope returns to the
// enclosing unit, and make_closure emits the code that creates the function there. A false, 0 or
// null result stops the walk, and free_units releases the units still open.
OV_SOURCE_FILE("Orvane\\compile");

using namespace ovast;

namespace {

// Names made once per process and kept (interned).
OvObject *interned(OvObject **slot, const char *text)
{
    // The slot keeps its reference for the life of the process, so callers borrow the result and
    // must not release it. If creation fails the slot stays null and the next call tries again.
    if (!*slot)
        *slot = OvString_InternFromString(text);
    return *slot;
}

// Declares two variables, so it needs a block of its own and cannot be the body of an unbraced if.
// Each expansion has its own static slot. The result can be null after a failure, so test it
// before use.
#define OV_NAME(var, text)                 \
    static OvObject *var##_slot = nullptr; \
    OvObject *var = interned(&var##_slot, text)

// Name tag of the capsules on c_stack. enter_scope creates them with it, and exit_scope and
// free_units must pass the same tag to get the unit pointer back.
const char kUnitCapsule[] = "compile compiler unit";

// Nesting of the statement and expression walk beyond which compilation stops with an
// error instead of exhausting the native stack. Chains that grow without bound in real code
// (binary operators, attribute, call and subscript trailers, elif) are walked in loops and
// do not count against it.
constexpr int kMaxDepth = 3000;

// Follows b_list, the chain of allocation, and not b_next, the order of layout. A block that was
// created but not yet placed when an error stopped the walk is therefore freed too. The link is
// read before its block is freed.
void block_free_all(OvBasicBlock *b)
{
    while (b) {
        OvBasicBlock *prev = b->b_list;
        if (b->b_instr)
            OvObject_Free(b->b_instr);
        OvObject_Free(b);
        b = prev;
    }
}

// Also called by enter_scope on a half-built unit. That works because the unit is zeroed right
// after allocation and the releases here accept null fields. The pointer u_curblock needs no work
// of its own, as it refers to a block in the u_blocks chain.
void unit_free(OvCompilerUnit *u)
{
    block_free_all(u->u_blocks);
    Ov_XDECREF(u->u_ste);
    Ov_XDECREF(u->u_name);
    Ov_XDECREF(u->u_consts);
    Ov_XDECREF(u->u_names);
    Ov_XDECREF(u->u_varnames);
    Ov_XDECREF(u->u_freevars);
    Ov_XDECREF(u->u_cellvars);
    Ov_XDECREF(u->u_private);
    OvObject_Free(u);
}

// A unit dict numbering the items of `list` from `offset` in order.
OvObject *list_to_dict(OvObject *list, Ov_ssize_t offset)
{
    // With offset 2 the list ["a", "b"] becomes a dict that maps the key of "a" to 2 and the key
    // of "b" to 3. Any failure returns null, and the partly filled dict goes with its OvRef.
    OvRef dict(OvDict_New());
    if (!dict.p)
        return nullptr;
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(list); i++) {
        OvRef v(OvInt_FromSsize_t(i + offset));
        // The keys are not the raw objects but what _OvCode_ConstantKey makes of them.
        // _OvCompiler_AddObject and lookup_arg build their keys the same way, and a lookup with a
        // plain name could miss.
        OvRef k(_OvCode_ConstantKey(OvList_GET_ITEM(list, i)));
        if (!v.p || !k.p || OvDict_SetItem(dict, k, v) < 0)
            return nullptr;
    }
    return dict.release();
}

// The names of `symbols` whose scope is `scope` or whose flags carry `flag`, sorted by
// name, numbered from `offset`; "__class__" first when `class_cell`.
OvObject *scope_dict(OvObject *symbols, int scope, int flag, Ov_ssize_t offset,
                     bool class_cell)
{
    // Works in two steps, first collecting the matching names in a list and then numbering them,
    // because the numbers must follow the sorted order and not the order of the symbol dict.
    OvRef names(OvList_New(0));
    if (!names.p)
        return nullptr;
    Ov_ssize_t pos = 0;
    OvObject *k, *v;
    while (OvDict_Next(symbols, &pos, &k, &v)) {
        Ov_long vi = OvInt_AS_LONG(v);
        // The scope is a small field packed inside the flag word, so it is shifted and masked out
        // before it is compared. The flag test looks at the whole word; passing 0 for flag turns
        // that test off.
        int s = (int)((vi >> SCOPE_OFF) & SCOPE_MASK);
        if ((s == scope || (vi & flag)) && OvList_Append(names, k) < 0)
            return nullptr;
    }
    // Sorting makes the slot numbers depend on the names alone, so the same source gives the same
    // numbering whatever order the dict iterates in.
    if (OvList_Sort(names) < 0)
        return nullptr;
    // Inserted after the sort so that "__class__" lands at index 0 whatever the other names are.
    // class_def relies on this when it loads cell 0 to return the class cell.
    if (class_cell) {
        OV_NAME(cls, "__class__");
        if (!cls || OvList_Insert(names, 0, cls) < 0)
            return nullptr;
    }
    return list_to_dict(names, offset);
}

// Builds the new unit completely before touching c->u, so a failure up to that point leaves the
// enclosing unit current. The key is the tree node for which the symbol table holds the scope
// entry. If only the first block fails, the new unit is already current, and a later exit_scope or
// free_units releases it.
bool enter_scope(OvCompiler *c, OvObject *name, OvUnitKind kind, void *key, int lineno)
{
    auto *u = static_cast<OvCompilerUnit *>(OvObject_Malloc(sizeof(OvCompilerUnit)));
    if (!u) {
        OvErr_NoMemory();
        return false;
    }
    // The zeroing gives unit_free null fields to skip on the error paths below, and it starts the
    // unit with no blocks and an empty stack of frame blocks.
    memset(u, 0, sizeof *u);
    u->u_scope_type = kind;
    u->u_ste = OvSymtable_Lookup(c->c_st, key);
    if (!u->u_ste) {
        unit_free(u);
        return false;
    }
    Ov_INCREF(name);
    u->u_name = name;
    OvSTEntryObject *ste = u->u_ste;
    u->u_varnames = list_to_dict(ste->ste_varnames, 0);
    // Free variables are numbered after the cells, so both share one index range: with 2 cells,
    // the first free variable is number 2. That is why the cell dict must exist first, and why
    // each step here is skipped once an earlier one has failed.
    u->u_cellvars = u->u_varnames
                        ? scope_dict(ste->ste_symbols, CELL, 0, 0,
                                     (ste->ste_flags & ENTRY_NEEDS_CLASS_CELL) != 0)
                        : nullptr;
    u->u_freevars = u->u_cellvars ? scope_dict(ste->ste_symbols, FREE, DEF_FREE_CLASS,
                                               OvDict_Size(u->u_cellvars), false)
                                  : nullptr;
    u->u_consts = OvDict_New();
    u->u_names = OvDict_New();
    if (!u->u_varnames || !u->u_cellvars || !u->u_freevars || !u->u_consts || !u->u_names) {
        unit_free(u);
        return false;
    }
    u->u_firstlineno = lineno;
    // The enclosing unit is parked on c_stack inside a capsule created without a destructor. The
    // capsule does not own the unit, so dropping the list frees no units; exit_scope or free_units
    // has to do that.
    if (c->u) {
        OvRef capsule(OvCapsule_New(c->u, kUnitCapsule, nullptr));
        if (!capsule.p || OvList_Append(c->c_stack, capsule) < 0) {
            unit_free(u);
            return false;
        }
        // The class name used for mangling is handed down, so functions nested in a class body
        // mangle private names with the class's name. class_def replaces it for its own unit.
        u->u_private = c->u->u_private;
        Ov_XINCREF(u->u_private);
    }
    // Both counters move together with exit_scope. The module unit brings c_nestlevel from 0 to 1,
    // which is how visit_stmt recognises the top level in interactive mode.
    c->u = u;
    c->c_nestlevel++;
    return _OvCompiler_NewBlock(c) && (u->u_curblock = u->u_blocks) != nullptr;
}

// Frees the current unit and makes the last suspended one current again. Call it once for each
// successful enter_scope, also after an error in the body, and only after assembling, since the
// blocks and dicts are gone afterwards. Leaving the outermost unit finds the stack empty and
// leaves c->u null.
void exit_scope(OvCompiler *c)
{
    c->c_nestlevel--;
    unit_free(c->u);
    c->u = nullptr;
    Ov_ssize_t n = OvList_GET_SIZE(c->c_stack) - 1;
    if (n < 0)
        return;
    OvObject *capsule = OvList_GET_ITEM(c->c_stack, n);
    // The pointer is taken out before the list item is deleted, because the deletion may destroy
    // the capsule.
    c->u = static_cast<OvCompilerUnit *>(OvCapsule_GetPointer(capsule, kUnitCapsule));
    if (OvSequence_DelItem(c->c_stack, n) < 0)
        Ov_FatalError("compiler_exit_scope()");
}

// Returns a zeroed slot at the end of the current block. The array starts at 16 entries and
// doubles when full (16, 32, 64), so the pointer is good only until the next instruction is added
// to the same block, which may move the array.
OvInstruction *next_instr(OvCompiler *c)
{
    OvBasicBlock *b = c->u->u_curblock;
    if (!b->b_instr) {
        b->b_instr = static_cast<OvInstruction *>(OvObject_Malloc(sizeof(OvInstruction) * 16));
        if (!b->b_instr) {
            OvErr_NoMemory();
            return nullptr;
        }
        b->b_ialloc = 16;
    } else if (b->b_iused == b->b_ialloc) {
        // Stops the growth while the doubled byte size still fits in 32 bits, so neither the
        // allocation size nor the doubled entry count can overflow.
        if ((size_t)b->b_ialloc > ((size_t)INT32_MAX / 2) / sizeof(OvInstruction)) {
            OvErr_NoMemory();
            return nullptr;
        }
        void *p = OvObject_Realloc(b->b_instr, sizeof(OvInstruction) * (size_t)b->b_ialloc * 2);
        if (!p) {
            OvErr_NoMemory();
            return nullptr;
        }
        b->b_instr = static_cast<OvInstruction *>(p);
        b->b_ialloc *= 2;
    }
    OvInstruction *i = &b->b_instr[b->b_iused++];
    memset(i, 0, sizeof *i);
    OvCompilerUnit *u = c->u;
    // Only the first instruction after a set_line carries the line number; the ones that follow
    // keep 0 in i_lineno from the memset. The flag is then set until the next set_line.
    if (!u->u_lineno_set) {
        i->i_lineno = u->u_lineno;
        u->u_lineno_set = true;
    }
    return i;
}

// Emits nothing by itself. It records the line for the next instruction added to the unit, and
// _OvCompiler_Error reports the same number.
void set_line(OvCompiler *c, int lineno)
{
    c->u->u_lineno = lineno;
    c->u->u_lineno_set = false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Unit operations

OvBasicBlock *_OvCompiler_NewBlock(OvCompiler *c)
{
    auto *b = static_cast<OvBasicBlock *>(OvObject_Malloc(sizeof(OvBasicBlock)));
    if (!b) {
        OvErr_NoMemory();
        return nullptr;
    }
    memset(b, 0, sizeof *b);
    // Registers the block with the unit so that unit_free will find it, but does not place it in
    // the code. It becomes reachable in the layout once _OvCompiler_UseNextBlock or
    // _OvCompiler_NextBlock links it, which lets a jump name its target before that target is
    // filled.
    b->b_list = c->u->u_blocks;
    c->u->u_blocks = b;
    return b;
}

// Starts a fresh block right behind the current one. Code generation uses it after a conditional
// jump where the code that follows needs no label.
OvBasicBlock *_OvCompiler_NextBlock(OvCompiler *c)
{
    OvBasicBlock *b = _OvCompiler_NewBlock(c);
    if (!b)
        return nullptr;
    c->u->u_curblock->b_next = b;
    c->u->u_curblock = b;
    return b;
}

// Places a block made earlier directly behind the current one and continues there. Unless the last
// instruction jumps away, control falls through into it, so the order of these calls is the order
// of the code.
OvBasicBlock *_OvCompiler_UseNextBlock(OvCompiler *c, OvBasicBlock *block)
{
    c->u->u_curblock->b_next = block;
    c->u->u_curblock = block;
    return block;
}

int _OvCompiler_AddOp(OvCompiler *c, int opcode)
{
    OvInstruction *i = next_instr(c);
    if (!i)
        return 0;
    i->i_opcode = (unsigned char)opcode;
    // Marks the block as one that returns. Only this function sets the mark, so a RETURN_VALUE
    // must be added through here.
    if (opcode == RETURN_VALUE)
        c->u->u_curblock->b_return = 1;
    return 1;
}

int _OvCompiler_AddOpArg(OvCompiler *c, int opcode, int oparg)
{
    OvInstruction *i = next_instr(c);
    if (!i)
        return 0;
    i->i_opcode = (unsigned char)opcode;
    i->i_oparg = oparg;
    i->i_hasarg = 1;
    return 1;
}

// Gives the number of o in a unit dict, adding it when new. A new entry gets the current size as
// its number, so equal keys share one slot and the numbers stay dense. This fits dicts numbered
// from 0; the free variable dict may start higher, and its names are entered by enter_scope
// beforehand. Returns -1 on failure.
Ov_ssize_t _OvCompiler_AddObject(OvObject *dict, OvObject *o)
{
    OvRef key(_OvCode_ConstantKey(o));
    if (!key.p)
        return -1;
    if (OvObject *v = OvDict_GetItem(dict, key))
        return OvInt_AsSsize_t(v);
    Ov_ssize_t index = OvDict_Size(dict);
    OvRef v(OvInt_FromSsize_t(index));
    if (!v.p || OvDict_SetItem(dict, key, v) < 0)
        return -1;
    return index;
}

// Takes the object as it is, without mangling. Constants and names that must stay literal, such as
// "AssertionError", go this way; identifiers from the source that may be private go through
// _OvCompiler_AddOpName.
int _OvCompiler_AddOpObject(OvCompiler *c, int opcode, OvObject *dict, OvObject *o)
{
    Ov_ssize_t index = _OvCompiler_AddObject(dict, o);
    if (index < 0)
        return 0;
    return _OvCompiler_AddOpArg(c, opcode, (int)index);
}

// Mangles the name first, so that __x used inside class Foo is entered as _Foo__x. The mangled
// string is a new reference that is dropped on return.
int _OvCompiler_AddOpName(OvCompiler *c, int opcode, OvObject *dict, OvObject *o)
{
    OvRef mangled(_Ov_Mangle(c->u->u_private, o));
    if (!mangled.p)
        return 0;
    return _OvCompiler_AddOpObject(c, opcode, dict, mangled);
}

// Stores the target block and not an offset, because the position of a block is unknown while code
// is still being added. The absolute or relative mark has to agree with what the opcode expects.
int _OvCompiler_AddOpJump(OvCompiler *c, int opcode, OvBasicBlock *b, int absolute)
{
    OvInstruction *i = next_instr(c);
    if (!i)
        return 0;
    i->i_opcode = (unsigned char)opcode;
    i->i_target = b;
    i->i_hasarg = 1;
    if (absolute)
        i->i_jabs = 1;
    else
        i->i_jrel = 1;
    return 1;
}

// Tracks which loops, try bodies and finally bodies enclose the current code while compiling, for
// the use of break and continue. It emits no instruction; the PUSH_... opcodes are added
// separately, and the two must be kept in step.
int _OvCompiler_PushBlock(OvCompiler *c, OvFBlockKind kind, OvBasicBlock *b)
{
    OvCompilerUnit *u = c->u;
    if (u->u_nfblocks >= OV_MAXBLOCKS) {
        OvErr_SetString(OvExc_SyntaxError, "too many statically nested blocks");
        return 0;
    }
    u->u_fblock[u->u_nfblocks++] = {kind, b};
    return 1;
}

// Drops the top entry without checking it. The kind and block arguments are ignored, so the caller
// has to pair each push with one pop in the right order.
void _OvCompiler_PopBlock(OvCompiler *c, OvFBlockKind, OvBasicBlock *)
{
    c->u->u_nfblocks--;
}

// Raises SyntaxError with the message and the tuple (filename, line, None, source text). Always
// returns 0, also when building the error fails and some other exception is set instead, so
// callers can treat every outcome as a failure.
int _OvCompiler_Error(OvCompiler *c, const char *message)
{
    int lineno = c->u ? c->u->u_lineno : 0;
    OvRef loc(OvErr_ProgramText(c->c_filename, lineno));
    if (!loc.p) {
        // No source text and no exception means the line could not be had, which is acceptable:
        // None stands in its place. With an exception pending, that exception is reported instead.
        if (OvErr_Occurred())
            return 0;
        Ov_INCREF(Ov_None);
        loc.p = Ov_None;
    }
    OvRef filename(c->c_filename ? OvString_FromString(c->c_filename) : (Ov_INCREF(Ov_None), Ov_None));
    if (!filename.p)
        return 0;
    OvRef u(Ov_BuildValue("(OiOO)", filename.p, lineno, Ov_None, loc.p));
    if (!u.p)
        return 0;
    OvRef v(Ov_BuildValue("(zO)", message, u.p));
    if (!v.p)
        return 0;
    OvErr_SetObject(OvExc_SyntaxError, v);
    return 0;
}

// Picks the instruction family from the scope that the symbol table gives the mangled name, then
// the member of that family from ctx. Accepts Load, Store and Del only, which is why aug_assign
// calls it with Load and then Store and never with the Aug contexts.
int _OvCompiler_NameOp(OvCompiler *c, OvObject *name, expr_context_ty ctx)
{
    OvCompilerUnit *u = c->u;
    OvRef mangled(_Ov_Mangle(u->u_private, name));
    if (!mangled.p)
        return 0;
    // OP_NAME is the fallback for whatever the switch does not narrow down, such as local names in
    // a class or module body. The values of this enum index the rows of ops below, so the two
    // orders must match.
    enum { OP_FAST, OP_GLOBAL, OP_DEREF, OP_NAME } optype = OP_NAME;
    OvObject *dict = u->u_names;
    int scope = OvST_GetScope(u->u_ste, mangled);
    bool function = u->u_ste->ste_type == TYPE_FUNCTION;
    switch (scope) {
    case FREE:
        dict = u->u_freevars;
        optype = OP_DEREF;
        break;
    case CELL:
        dict = u->u_cellvars;
        optype = OP_DEREF;
        break;
    // Numbered local slots are used in function scopes only. In a class or module body the same
    // scope value keeps the by-name instructions.
    case LOCAL:
        if (function)
            optype = OP_FAST;
        break;
    // A name not declared global goes straight to the globals only in a function whose entry is
    // not marked unoptimized. Elsewhere it may be bound by name at run time, so the lookup stays
    // with the by-name instructions.
    case GLOBAL_IMPLICIT:
        if (function && !u->u_ste->ste_unoptimized)
            optype = OP_GLOBAL;
        break;
    case GLOBAL_EXPLICIT:
        optype = OP_GLOBAL;
        break;
    default:
        break;
    }
    static const int ops[4][3] = {
        {LOAD_LOCAL, STORE_LOCAL, DELETE_LOCAL},
        {LOAD_GLOBAL, STORE_GLOBAL, DELETE_GLOBAL},
        {LOAD_CELL, STORE_CELL, DELETE_CELL},
        {LOAD_NAME, STORE_NAME, DELETE_NAME},
    };
    static const char *const family[4] = {"local", "deref", "global", "name"};
    // Translates the enum order (fast, global, deref, name) to the order of the strings above.
    // OP_DEREF is 2, and family_of[2] is 1, which gives "deref".
    static const int family_of[4] = {0, 2, 1, 3};
    if (ctx != Load && ctx != Store && ctx != Del) {
        OvErr_Format(OvExc_SystemError, "param invalid for %s variable",
                     family[family_of[optype]]);
        return 0;
    }
    int op = ops[optype][ctx == Load ? 0 : ctx == Store ? 1 : 2];
    // Local slots go into u_varnames and not into dict, which still points at u_names here.
    if (optype == OP_FAST) {
        Ov_ssize_t index = _OvCompiler_AddObject(u->u_varnames, mangled);
        return index >= 0 && _OvCompiler_AddOpArg(c, op, (int)index);
    }
    return _OvCompiler_AddOpObject(c, op, dict, mangled);
}

// ---------------------------------------------------------------------------------------
// Code generation

namespace {

// The ADDOP, VISIT and block macros return false from the function they are used in. Between
// enter_scope and exit_scope they would skip the exit, so function_def, class_def, lambda,
// comprehension and compile_mod call the underlying functions there and collect the result in ok.
#define ADDOP(op)                         \
    do {                                  \
        if (!_OvCompiler_AddOp(c, (op)))  \
            return false;                 \
    } while (0)
#define ADDOP_I(op, arg)                             \
    do {                                             \
        if (!_OvCompiler_AddOpArg(c, (op), (arg)))   \
            return false;                            \
    } while (0)
// The last argument is the bare name of a unit field, as in ADDOP_O(LOAD_GLOBAL, stop, u_names),
// and is pasted behind c->u. The object is used unmangled; ADDOP_NAME is the mangling variant.
#define ADDOP_O(op, o, dict)                                         \
    do {                                                             \
        if (!_OvCompiler_AddOpObject(c, (op), c->u->dict, (o)))      \
            return false;                                            \
    } while (0)
#define ADDOP_NAME(op, o, dict)                                  \
    do {                                                         \
        if (!_OvCompiler_AddOpName(c, (op), c->u->dict, (o)))    \
            return false;                                        \
    } while (0)
#define ADDOP_JABS(op, b)                                \
    do {                                                 \
        if (!_OvCompiler_AddOpJump(c, (op), (b), 1))     \
            return false;                                \
    } while (0)
#define ADDOP_JREL(op, b)                                \
    do {                                                 \
        if (!_OvCompiler_AddOpJump(c, (op), (b), 0))     \
            return false;                                \
    } while (0)
// Expands to a declaration and an if, so it needs a braced block. The variable stays visible to
// the end of that block, which lets a jump use it before USE_NEXT places it.
#define NEW_BLOCK(var)                                 \
    OvBasicBlock *var = _OvCompiler_NewBlock(c);       \
    if (!var)                                          \
        return false
#define NEXT_BLOCK()                      \
    do {                                  \
        if (!_OvCompiler_NextBlock(c))    \
            return false;                 \
    } while (0)
#define USE_NEXT(b) _OvCompiler_UseNextBlock(c, (b))
#define VISIT(e)              \
    do {                      \
        if (!visit_expr(c, (e))) \
            return false;     \
    } while (0)
// The element type differs from VISIT_STMTS, and the generic sequence is cast on access, so the
// two are not interchangeable. Elements are visited in order and the first failure ends the
// enclosing function.
#define VISIT_SEQ(seq)                                              \
    do {                                                            \
        for (int i_ = 0; i_ < ov_astseq_len(seq); i_++)             \
            if (!visit_expr(c, ov_astseq_get<expr_ty>((seq), i_)))  \
                return false;                                       \
    } while (0)
#define VISIT_STMTS(seq)                                            \
    do {                                                            \
        for (int i_ = 0; i_ < ov_astseq_len(seq); i_++)             \
            if (!visit_stmt(c, ov_astseq_get<stmt_ty>((seq), i_)))  \
                return false;                                       \
    } while (0)

bool visit_expr(OvCompiler *c, expr_ty e);
bool visit_stmt(OvCompiler *c, stmt_ty s);

// Turns the int result of _OvCompiler_Error into the false that the generator functions return, so
// a check can report and leave in one statement.
bool error(OvCompiler *c, const char *msg)
{
    _OvCompiler_Error(c, msg);
    return false;
}

// Equal constants of one unit share a slot, since the number comes from _OvCompiler_AddObject. The
// object goes into the unit's own constants, so call this only while the unit that needs it is
// current.
bool load_const(OvCompiler *c, OvObject *o)
{
    return _OvCompiler_AddOpObject(c, LOAD_CONST, c->u->u_consts, o);
}

bool load_none(OvCompiler *c) { return load_const(c, Ov_None); }

// Guards the walk's nesting; see kMaxDepth.
struct DepthGuard {
    OvCompiler *c;
    bool ok;
    // Counts up even when the limit is passed, because the destructor counts down without a
    // condition; the two stay balanced on every path. The counter belongs to the compiler and not
    // to the unit, so nested functions add to the same depth. The caller must test ok and return.
    explicit DepthGuard(OvCompiler *cc) : c(cc), ok(++cc->c_depth <= kMaxDepth)
    {
        if (!ok)
            OvErr_SetString(OvExc_RuntimeError,
                            "maximum recursion depth exceeded during compilation");
    }
    ~DepthGuard() { c->c_depth--; }
};

// Accepts null, so function_def can pass the first statement of an empty body.
bool is_docstring(stmt_ty s)
{
    return s && s->kind == Expr_kind && s->v.Expr.value->kind == Str_kind;
}

// The truth of a test known when compiling: 1 or 0, or -1 when it must be computed.
int expr_constant(expr_ty e)
{
    // Only literal numbers, literal strings and the name __debug__ are decided here: 0 and "" give
    // 0, and __debug__ gives 1, or 0 when the optimize flag is set. Expressions such as 1 + 1 or
    // not 0 count as unknown and are tested at run time.
    switch (e->kind) {
    case Num_kind:
        return OvObject_IsTrue(e->v.Num.n);
    case Str_kind:
        return OvObject_IsTrue(e->v.Str.s);
    case Name_kind:
        if (strcmp(OvString_AS_STRING(e->v.Name.id), "__debug__") == 0)
            return !Ov_OptimizeFlag;
        return -1;
    default:
        return -1;
    }
}

// Zero stands for failure, and spine_rest tests for it before adding the opcode. Plain division
// depends on CO_FUTURE_DIVISION, which is reliable here because OvAST_Compile has already merged
// the source's own future imports into c_flags.
int binop(OvCompiler *c, operator_ty op)
{
    switch (op) {
    case Add: return BINARY_ADD;
    case Sub: return BINARY_SUBTRACT;
    case Mult: return BINARY_MULTIPLY;
    case MatMult: return BINARY_MATRIX_MULTIPLY;
    case Div:
        return (c->c_flags->cf_flags & CO_FUTURE_DIVISION) ? BINARY_TRUE_DIVIDE : BINARY_DIVIDE;
    case Mod: return BINARY_REMAINDER;
    case Pow: return BINARY_POWER;
    case LShift: return BINARY_LSHIFT;
    case RShift: return BINARY_RSHIFT;
    case BitOr: return BINARY_OR;
    case BitXor: return BINARY_XOR;
    case BitAnd: return BINARY_AND;
    case FloorDiv: return BINARY_FLOOR_DIVIDE;
    }
    OvErr_Format(OvExc_SystemError, "binary op %d should not be possible", (int)op);
    return 0;
}

// The counterpart of binop for augmented assignment, with the same division switch and the same 0
// for failure. A new operator needs an entry in both.
int inplace_binop(OvCompiler *c, operator_ty op)
{
    switch (op) {
    case Add: return INPLACE_ADD;
    case Sub: return INPLACE_SUBTRACT;
    case Mult: return INPLACE_MULTIPLY;
    case MatMult: return INPLACE_MATRIX_MULTIPLY;
    case Div:
        return (c->c_flags->cf_flags & CO_FUTURE_DIVISION) ? INPLACE_TRUE_DIVIDE : INPLACE_DIVIDE;
    case Mod: return INPLACE_REMAINDER;
    case Pow: return INPLACE_POWER;
    case LShift: return INPLACE_LSHIFT;
    case RShift: return INPLACE_RSHIFT;
    case BitOr: return INPLACE_OR;
    case BitXor: return INPLACE_XOR;
    case BitAnd: return INPLACE_AND;
    case FloorDiv: return INPLACE_FLOOR_DIVIDE;
    }
    OvErr_Format(OvExc_SystemError, "inplace binary op %d should not be possible", (int)op);
    return 0;
}

int unaryop(unaryop_ty op)
{
    switch (op) {
    case Invert: return UNARY_INVERT;
    case Not: return UNARY_NOT;
    case UAdd: return UNARY_POSITIVE;
    case USub: return UNARY_NEGATIVE;
    }
    OvErr_Format(OvExc_SystemError, "unary op %d should not be possible", (int)op);
    return 0;
}

// Takes an int because the comparison operators are stored as plain integers in the sequence that
// compare reads. An unknown value gives OvCmp_BAD and sets no exception.
int cmpop(int op)
{
    switch (op) {
    case Eq: return OvCmp_EQ;
    case NotEq: return OvCmp_NE;
    case Lt: return OvCmp_LT;
    case LtE: return OvCmp_LE;
    case Gt: return OvCmp_GT;
    case GtE: return OvCmp_GE;
    case Is: return OvCmp_IS;
    case IsNot: return OvCmp_IS_NOT;
    case In: return OvCmp_IN;
    case NotIn: return OvCmp_NOT_IN;
    }
    return OvCmp_BAD;
}

// Index of a name in a unit dict, or -1 when absent.
Ov_ssize_t lookup_arg(OvObject *dict, OvObject *name)
{
    // Unlike _OvCompiler_AddObject this adds nothing. A failure to build the key also gives -1,
    // and make_closure treats both cases as fatal.
    OvRef k(_OvCode_ConstantKey(name));
    if (!k.p)
        return -1;
    OvObject *v = OvDict_GetItem(dict, k);
    return v ? OvInt_AsSsize_t(v) : -1;
}

// Prints the unit's tables and ends the process, for a symbol table and a code object that
// disagree. The repr objects are not released because control does not come back; a repr that
// fails prints as "?".
[[noreturn]] void unknown_scope(OvCompiler *c, OvObject *name)
{
    OvCompilerUnit *u = c->u;
    char buf[350];
    OvObject *id = OvObject_Repr(u->u_ste->ste_id);
    OvObject *syms = OvObject_Repr(u->u_ste->ste_symbols);
    OvObject *vars = OvObject_Repr(u->u_varnames);
    OvObject *names = OvObject_Repr(u->u_names);
    auto text = [](OvObject *o) { return o ? OvString_AS_STRING(o) : "?"; };
    OvOS_snprintf(buf, sizeof buf,
                  "unknown scope for %.100s in %.100s(%s) in %s\n"
                  "symbols: %s\nlocals: %s\nglobals: %s",
                  OvString_AS_STRING(name), OvString_AS_STRING(u->u_name), text(id),
                  c->c_filename ? c->c_filename : "<null>", text(syms), text(vars),
                  text(names));
    Ov_FatalError(buf);
}

// LOAD_CONST code, MAKE_FUNCTION; or the cells of its free variables, BUILD_TUPLE,
// LOAD_CONST code, MAKE_CLOSURE.
bool make_closure(OvCompiler *c, OvCodeObject *co, int args)
{
    // The caller has already put the defaults, and for a function the annotations, on the stack,
    // and args tells the run time how many there are. Must run after exit_scope, because the cells
    // and the code constant belong to the enclosing unit, which has to be current again.
    Ov_ssize_t nfree = OvCode_GetNumFree(co);
    if (nfree == 0) {
        if (!load_const(c, (OvObject *)co))
            return false;
        ADDOP_I(MAKE_FUNCTION, args);
        return true;
    }
    OV_NAME(cls, "__class__");
    if (!cls)
        return false;
    for (Ov_ssize_t i = 0; i < nfree; i++) {
        OvObject *name = OvTuple_GET_ITEM(co->co_freevars, i);
        int reftype;
        // For the class unit "__class__" is entered in the cell dict by scope_dict and not through
        // an ordinary symbol, so its kind is fixed here instead of being asked of the symbol
        // table.
        if (c->u->u_scope_type == UNIT_CLASS && _OvString_Eq(name, cls))
            reftype = CELL;
        else
            reftype = OvST_GetScope(c->u->u_ste, name);
        if (reftype == 0)
            unknown_scope(c, name);
        // A variable free in the inner code is either a cell of this unit or free here too and
        // passed on from further out. Both dicts share one index range, so the instruction needs
        // only the number.
        Ov_ssize_t arg = reftype == CELL ? lookup_arg(c->u->u_cellvars, name)
                                         : lookup_arg(c->u->u_freevars, name);
        // The inner unit lists a free variable that this unit cannot supply, which means the
        // tables are inconsistent. The details are printed before the process is stopped.
        if (arg < 0) {
            OvObject *fv = OvObject_Repr(co->co_freevars);
            printf("lookup %s in %s %d %d\nfreevars of %s: %s\n", OvString_AS_STRING(name),
                   OvString_AS_STRING(c->u->u_name), reftype, (int)arg,
                   OvString_AS_STRING(co->co_name), fv ? OvString_AS_STRING(fv) : "?");
            Ov_FatalError("compiler_make_closure()");
        }
        ADDOP_I(LOAD_CLOSURE_CELL, (int)arg);
    }
    // Gathers the loaded cells in the order of co_freevars, so that each cell lines up with the
    // name the inner code expects at that position.
    ADDOP_I(BUILD_TUPLE, (int)nfree);
    if (!load_const(c, (OvObject *)co))
        return false;
    ADDOP_I(MAKE_CLOSURE, args);
    return true;
}

// A module or class body: a leading string is stored as "__doc__" unless -OO.
bool body(OvCompiler *c, OvAstSeq *stmts)
{
    int n = ov_astseq_len(stmts);
    if (n == 0)
        return true;
    int i = 0;
    stmt_ty first = ov_astseq_get<stmt_ty>(stmts, 0);
    // With the optimize flag at 2 or above the string is left to visit_stmt, which emits nothing
    // for a bare string outside interactive mode.
    if (is_docstring(first) && Ov_OptimizeFlag < 2) {
        OV_NAME(doc, "__doc__");
        if (!doc)
            return false;
        i = 1;
        // Visits the string expression directly and not its statement, because visit_stmt would
        // drop a constant that has no effect. Here the value must stay on the stack for the store.
        VISIT(first->v.Expr.value);
        if (!_OvCompiler_NameOp(c, doc, Store))
            return false;
    }
    for (; i < n; i++)
        if (!visit_stmt(c, ov_astseq_get<stmt_ty>(stmts, i)))
            return false;
    return true;
}

// Unpacks a tuple parameter already on the stack into its names.
bool unpack_params(OvCompiler *c, OvAstSeq *args)
{
    // Nested tuple parameters recurse here and not through visit_expr, so the depth has to be
    // counted separately.
    DepthGuard guard(c);
    if (!guard.ok)
        return false;
    int n = ov_astseq_len(args);
    // Each store takes one unpacked item, left to right. For (a, (b, c)) the code is: unpack 2,
    // store a, unpack 2, store b, store c.
    ADDOP_I(UNPACK_SEQUENCE, n);
    for (int i = 0; i < n; i++) {
        arg_ty a = ov_astseq_get<arg_ty>(args, i);
        if (a->kind == NestedArgs_kind) {
            if (!unpack_params(c, a->v.NestedArgs.args))
                return false;
        } else if (!_OvCompiler_NameOp(c, a->v.SimpleArg.arg, Store)) {
            return false;
        }
    }
    return true;
}

// Tuple parameters arrive as the implicit locals ".i".
bool tuple_params(OvCompiler *c, arguments_ty args)
{
    // Runs at the start of the function's own unit, before its body. In def f(a, (b, c)) the
    // second parameter has index 1, so ".1" is loaded and unpacked into b and c. The index counts
    // all positional parameters, not just the tuple ones.
    for (int i = 0; i < ov_astseq_len(args->args); i++) {
        arg_ty a = ov_astseq_get<arg_ty>(args->args, i);
        if (a->kind != NestedArgs_kind)
            continue;
        char implicit[32];
        snprintf(implicit, sizeof implicit, ".%d", i);
        OvRef id(OvString_InternFromString(implicit));
        if (!id.p || !_OvCompiler_NameOp(c, id, Load) ||
            !unpack_params(c, a->v.NestedArgs.args))
            return false;
    }
    return true;
}

// The keyword-only defaults as (name, value) pairs; their count in *count.
bool kwonly_defaults(OvCompiler *c, arguments_ty args, int *count)
{
    // Runs in the enclosing unit before the function's unit is opened, so the values are evaluated
    // at definition time. For def f(*, a, b=1) only the pair for b is pushed and the count is 1.
    // On failure *count is left alone.
    int k = 0;
    for (int i = 0; i < ov_astseq_len(args->kwonlyargs); i++) {
        arg_ty a = ov_astseq_get<arg_ty>(args->kwonlyargs, i);
        expr_ty dflt = i < ov_astseq_len(args->kw_defaults)
                           ? ov_astseq_get<expr_ty>(args->kw_defaults, i)
                           : nullptr;
        if (!dflt || a->kind != SimpleArg_kind)
            continue;
        // The mangling has to match the name the parameter gets inside the function, which takes
        // over the same private name from this unit.
        OvRef mangled(_Ov_Mangle(c->u->u_private, a->v.SimpleArg.arg));
        if (!mangled.p || !load_const(c, mangled))
            return false;
        VISIT(dflt);
        k++;
    }
    *count = k;
    return true;
}

// Leaves the value on the stack and appends the mangled name to the list. An absent annotation
// adds neither, so the list stays in step with the stacked values.
bool annotation(OvCompiler *c, OvObject *id, expr_ty ann, OvObject *names)
{
    if (!ann)
        return true;
    VISIT(ann);
    OvRef mangled(_Ov_Mangle(c->u->u_private, id));
    return mangled.p && OvList_Append(names, mangled) == 0;
}

// Descends into tuple parameters, so their inner names are considered in source order. The
// recursion is guarded because tuples can nest.
bool arg_annotations(OvCompiler *c, OvAstSeq *args, OvObject *names)
{
    for (int i = 0; i < ov_astseq_len(args); i++) {
        arg_ty a = ov_astseq_get<arg_ty>(args, i);
        if (a->kind == NestedArgs_kind) {
            DepthGuard guard(c);
            if (!guard.ok || !arg_annotations(c, a->v.NestedArgs.args, names))
                return false;
        } else if (!annotation(c, a->v.SimpleArg.arg, a->v.SimpleArg.annotation, names)) {
            return false;
        }
    }
    return true;
}

// The annotation values and the tuple of their names; the annotation count in *count.
bool annotations(OvCompiler *c, arguments_ty args, expr_ty returns, int *count)
{
    OV_NAME(ret, "return");
    OvRef names(OvList_New(0));
    if (!ret || !names.p)
        return false;
    // The order is positional, *args, keyword-only, **kwargs, then the return annotation under the
    // name "return". The names tuple lists them in the same order as the values on the stack.
    if (!arg_annotations(c, args->args, names) ||
        (args->vararg && !annotation(c, args->vararg, args->varargannotation, names)) ||
        !arg_annotations(c, args->kwonlyargs, names) ||
        (args->kwarg && !annotation(c, args->kwarg, args->kwargannotation, names)) ||
        !annotation(c, ret, returns, names))
        return false;
    Ov_ssize_t len = OvList_GET_SIZE(names.p);
    if (len == 0) {
        *count = 0;
        return true;
    }
    // At most 65534 names pass, so the count with the names tuple added is at most 65535 and fits
    // in the 16 bits that function_def gives it. For def f(a: int) -> str the names are ("a",
    // "return") and the count is 3.
    if (len >= 65535)
        return error(c, "too many annotations");
    OvRef tuple(OvList_AsTuple(names));
    if (!tuple.p || !load_const(c, tuple))
        return false;
    *count = (int)len + 1;
    return true;
}

// Evaluates decorators, defaults and annotations in the enclosing unit, compiles the body in a
// unit of its own, then emits the function's creation, the decorator calls and the store of the
// name.
bool function_def(OvCompiler *c, stmt_ty s)
{
    // Both kinds of definition share one layout.
    auto &f = s->v.FunctionDef;
    arguments_ty args = f.args;
    bool is_async = s->kind == AsyncFunctionDef_kind;
    // The decorators go on the stack first and wait beneath everything else, so the calls at the
    // end find each decorator just below its argument.
    VISIT_SEQ(f.decorator_list);
    VISIT_SEQ(args->defaults);
    int kw = 0, ann = 0;
    if (!kwonly_defaults(c, args, &kw) || !annotations(c, args, f.returns, &ann))
        return false;
    if (!enter_scope(c, f.name, is_async ? UNIT_ASYNC_FUNCTION : UNIT_FUNCTION, s, s->lineno))
        return false;
    stmt_ty first = ov_astseq_len(f.body) ? ov_astseq_get<stmt_ty>(f.body, 0) : nullptr;
    // The leading string is skipped as a statement in either case; the optimize flag decides only
    // whether it is kept as a constant.
    bool doc = is_docstring(first);
    OvObject *first_const = doc && Ov_OptimizeFlag < 2 ? first->v.Expr.value->v.Str.s : Ov_None;
    // Puts the docstring, or None, in constant slot 0 before any code can add another constant. A
    // later addition would shift it away from the first slot.
    bool ok = _OvCompiler_AddObject(c->u->u_consts, first_const) >= 0 && tuple_params(c, args);
    if (ok) {
        c->u->u_argcount = ov_astseq_len(args->args);
        c->u->u_kwonlyargcount = ov_astseq_len(args->kwonlyargs);
        for (int i = doc ? 1 : 0; ok && i < ov_astseq_len(f.body); i++)
            ok = visit_stmt(c, ov_astseq_get<stmt_ty>(f.body, i));
    }
    OvCodeObject *co = ok ? _OvAssembler_Assemble(c, 1) : nullptr;
    // Runs whether or not the body succeeded, so the enclosing unit becomes current again. The
    // code object was assembled just before and no longer needs the unit.
    exit_scope(c);
    if (!co)
        return false;
    if (is_async)
        co->co_flags |= CO_COROUTINE;
    // Packs three counts into one operand: defaults from bit 0, keyword-only pairs from bit 8,
    // annotations from bit 16. One default, one keyword-only default and no annotations give 1 | 1
    // << 8 = 257.
    int d = ov_astseq_len(args->defaults);
    ok = make_closure(c, co, d | kw << 8 | ann << 16);
    Ov_DECREF(co);
    if (!ok)
        return false;
    // Each call takes the function, or the previous result, as its single argument. The decorator
    // nearest to the definition was pushed last and is applied first.
    for (int i = 0; i < ov_astseq_len(f.decorator_list); i++)
        ADDOP_I(CALL_FUNCTION, 1);
    return _OvCompiler_NameOp(c, f.name, Store);
}

// The call instruction for the layout of its arguments.
bool call_op(OvCompiler *c, int n, expr_ty starargs, expr_ty kwargs)
{
    // The starred sequence must be pushed before the keyword mapping, and both come after the
    // ordinary arguments. The opcode tells which of the two are present, while n counts only the
    // ordinary ones.
    if (starargs)
        VISIT(starargs);
    if (kwargs)
        VISIT(kwargs);
    int op = starargs ? (kwargs ? CALL_FUNCTION_STARARGS_KWARGS : CALL_FUNCTION_STARARGS)
                      : (kwargs ? CALL_FUNCTION_KWARGS : CALL_FUNCTION);
    ADDOP_I(op, n);
    return true;
}

// Pushes the name as a constant and then the value, one pair per keyword. The names are not
// mangled here.
bool keywords(OvCompiler *c, OvAstSeq *kws)
{
    for (int i = 0; i < ov_astseq_len(kws); i++) {
        keyword_ty kw = ov_astseq_get<keyword_ty>(kws, i);
        if (!load_const(c, kw->arg))
            return false;
        VISIT(kw->value);
    }
    return true;
}

// The body becomes a function without parameters. The generated code calls the class builder with
// that function, the class name, the bases and the keywords, then applies the decorators and
// stores the result.
bool class_def(OvCompiler *c, stmt_ty s)
{
    auto &k = s->v.ClassDef;
    VISIT_SEQ(k.decorator_list);
    if (!enter_scope(c, k.name, UNIT_CLASS, s, s->lineno))
        return false;
    // Replaces the private name taken over from the enclosing unit with this class's name. The new
    // reference is taken before the old one is dropped, because both may be the same string.
    Ov_INCREF(k.name);
    Ov_XDECREF(c->u->u_private);
    c->u->u_private = k.name;
    OV_NAME(name, "__name__");
    OV_NAME(module, "__module__");
    // The class body starts by copying __name__ into __module__, ahead of the user's statements,
    // so that an assignment to __module__ in the body overrides it.
    bool ok = name && module && _OvCompiler_NameOp(c, name, Load) &&
              _OvCompiler_NameOp(c, module, Store) && body(c, k.body);
    if (ok) {
        // The body function returns the "__class__" cell when the class needs one, and None
        // otherwise. Index 0 is right because scope_dict puts that name first.
        if (c->u->u_ste->ste_flags & ENTRY_NEEDS_CLASS_CELL)
            ok = _OvCompiler_AddOpArg(c, LOAD_CLOSURE_CELL, 0);
        else
            ok = load_none(c);
        ok = ok && _OvCompiler_AddOp(c, RETURN_VALUE);
    }
    OvCodeObject *co = ok ? _OvAssembler_Assemble(c, 1) : nullptr;
    exit_scope(c);
    if (!co)
        return false;
    // The builder is loaded after exit_scope, in the enclosing unit, and beneath the function that
    // make_closure pushes, so it ends up as the object to be called.
    ok = _OvCompiler_AddOp(c, LOAD_BUILD_CLASS) && make_closure(c, co, 0);
    Ov_DECREF(co);
    if (!ok || !load_const(c, k.name))
        return false;
    VISIT_SEQ(k.bases);
    if (!keywords(c, k.keywords))
        return false;
    // The 2 stands for the body function and the class name, which come before the bases. For
    // class A(B, metaclass=M) this gives 3 positional and 1 keyword argument: 3 | 1 << 8 = 259.
    int n = (2 + ov_astseq_len(k.bases)) | ov_astseq_len(k.keywords) << 8;
    if (!call_op(c, n, k.starargs, k.kwargs))
        return false;
    for (int i = 0; i < ov_astseq_len(k.decorator_list); i++)
        ADDOP_I(CALL_FUNCTION, 1);
    return _OvCompiler_NameOp(c, k.name, Store);
}

// An if statement and the chain of elif statements in its else parts, in one loop.
bool if_stmt(OvCompiler *c, stmt_ty s)
{
    // One end block serves the whole chain and is made only when some test has to be computed. If
    // every test is decided while compiling, no jump and no extra block is needed.
    OvBasicBlock *end = nullptr;
    for (;;) {
        auto &f = s->v.If;
        int constant = expr_constant(f.test);
        OvAstSeq *rest = nullptr;  // else part still to compile
        // A false constant drops the body and goes on with the else part; a true one compiles the
        // body and leaves rest null, so the remaining arms vanish. The code below relies on a null
        // sequence having length 0.
        if (constant == 0) {
            rest = f.orelse;
        } else if (constant == 1) {
            VISIT_STMTS(f.body);
        } else {
            if (!end && !(end = _OvCompiler_NewBlock(c)))
                return false;
            // A false test goes to the else part when there is one, otherwise straight to end. For
            // if a, elif b without an else, a gets its own next block and b jumps to end.
            OvBasicBlock *next = end;
            if (f.orelse && !(next = _OvCompiler_NewBlock(c)))
                return false;
            VISIT(f.test);
            ADDOP_JABS(POP_JUMP_IF_FALSE, next);
            VISIT_STMTS(f.body);
            ADDOP_JREL(JUMP_FORWARD, end);
            if (f.orelse) {
                USE_NEXT(next);
                rest = f.orelse;
            }
        }
        // An else part made of a single if statement is an elif. It is taken over as the new s,
        // and its line is set by hand because it does not pass through visit_stmt.
        if (ov_astseq_len(rest) == 1 && ov_astseq_get<stmt_ty>(rest, 0)->kind == If_kind) {
            s = ov_astseq_get<stmt_ty>(rest, 0);
            set_line(c, s->lineno);
            continue;
        }
        VISIT_STMTS(rest);
        break;
    }
    if (end)
        USE_NEXT(end);
    return true;
}

// A test known to be false leaves only the else part. For a test known to be true the loop has no
// exit of its own, so anchor stays null and no test is emitted.
bool while_stmt(OvCompiler *c, stmt_ty s)
{
    auto &w = s->v.While;
    int constant = expr_constant(w.test);
    if (constant == 0) {
        VISIT_STMTS(w.orelse);
        return true;
    }
    NEW_BLOCK(loop);
    NEW_BLOCK(end);
    OvBasicBlock *anchor = nullptr;
    if (constant == -1 && !(anchor = _OvCompiler_NewBlock(c)))
        return false;
    // The loop block names end as its target, and end is placed behind the else part. Leaving
    // through that target therefore skips the else, while a failed test falls through POP_BLOCK
    // into it.
    ADDOP_JREL(PUSH_LOOP_BLOCK, end);
    USE_NEXT(loop);
    if (!_OvCompiler_PushBlock(c, FBLOCK_LOOP, loop))
        return false;
    // A false test jumps to anchor, where the loop block is popped before the else part runs. The
    // jump back goes to loop, so the test is evaluated again on each round.
    if (constant == -1) {
        VISIT(w.test);
        ADDOP_JABS(POP_JUMP_IF_FALSE, anchor);
    }
    VISIT_STMTS(w.body);
    ADDOP_JABS(JUMP_ABSOLUTE, loop);
    if (anchor)
        USE_NEXT(anchor);
    ADDOP(POP_BLOCK);
    // The compile-time entry goes before the else part is visited, so a break or continue there
    // belongs to an outer loop, or is an error.
    _OvCompiler_PopBlock(c, FBLOCK_LOOP, loop);
    VISIT_STMTS(w.orelse);
    USE_NEXT(end);
    return true;
}

// The iterator stays on the stack for the whole loop. FOR_ITER jumps to cleanup once it is
// exhausted, and the else part runs from there; end lies behind that else part and is the target
// of the loop block.
bool for_stmt(OvCompiler *c, stmt_ty s)
{
    auto &f = s->v.For;
    NEW_BLOCK(start);
    NEW_BLOCK(cleanup);
    NEW_BLOCK(end);
    ADDOP_JREL(PUSH_LOOP_BLOCK, end);
    if (!_OvCompiler_PushBlock(c, FBLOCK_LOOP, start))
        return false;
    VISIT(f.iter);
    ADDOP(GET_ITER);
    USE_NEXT(start);
    ADDOP_JREL(FOR_ITER, cleanup);
    // The target is visited as an ordinary expression; its Store context makes it emit the
    // assignment, or an unpacking for a tuple.
    VISIT(f.target);
    VISIT_STMTS(f.body);
    ADDOP_JABS(JUMP_ABSOLUTE, start);
    USE_NEXT(cleanup);
    ADDOP(POP_BLOCK);
    _OvCompiler_PopBlock(c, FBLOCK_LOOP, start);
    VISIT_STMTS(f.orelse);
    USE_NEXT(end);
    return true;
}

// Awaits the next item inside a try of its own and treats StopAsyncIteration as the normal end of
// the loop. The body lies outside that try, so the same exception raised by the body is not
// mistaken for the end.
bool async_for_stmt(OvCompiler *c, stmt_ty s)
{
    auto &f = s->v.AsyncFor;
    OV_NAME(stop, "StopAsyncIteration");
    if (!stop)
        return false;
    NEW_BLOCK(try_block);
    NEW_BLOCK(except);
    NEW_BLOCK(end);
    NEW_BLOCK(after_try);
    NEW_BLOCK(try_cleanup);
    NEW_BLOCK(after_loop);
    NEW_BLOCK(after_loop_else);
    ADDOP_JREL(PUSH_LOOP_BLOCK, after_loop);
    if (!_OvCompiler_PushBlock(c, FBLOCK_LOOP, try_block))
        return false;
    VISIT(f.iter);
    ADDOP(GET_AITER);
    // YIELD_FROM is preceded by a None here and at the other await points, as the value to send
    // first.
    if (!load_none(c))
        return false;
    ADDOP(YIELD_FROM);
    USE_NEXT(try_block);
    ADDOP_JREL(PUSH_EXCEPT_BLOCK, except);
    if (!_OvCompiler_PushBlock(c, FBLOCK_EXCEPT, try_block))
        return false;
    ADDOP(GET_ANEXT);
    if (!load_none(c))
        return false;
    ADDOP(YIELD_FROM);
    VISIT(f.target);
    ADDOP(POP_BLOCK);
    _OvCompiler_PopBlock(c, FBLOCK_EXCEPT, try_block);
    // On success the handler is jumped over, and the body starts at after_try with the except
    // block already popped.
    ADDOP_JREL(JUMP_FORWARD, after_try);
    USE_NEXT(except);
    // The copy is used up by the comparison, so a mismatch still has the exception values in place
    // for END_FINALLY in try_cleanup to raise again.
    ADDOP(DUP_TOP);
    ADDOP_O(LOAD_GLOBAL, stop, u_names);
    ADDOP_I(COMPARE_OP, OvCmp_EXC_MATCH);
    ADDOP_JABS(POP_JUMP_IF_FALSE, try_cleanup);
    // On a match the three exception values are discarded, then the loop block is popped, and the
    // jump lands on the else part.
    ADDOP(POP_TOP);
    ADDOP(POP_TOP);
    ADDOP(POP_TOP);
    ADDOP(POP_BLOCK);
    ADDOP_JABS(JUMP_ABSOLUTE, after_loop_else);
    USE_NEXT(try_cleanup);
    ADDOP(END_FINALLY);
    USE_NEXT(after_try);
    VISIT_STMTS(f.body);
    ADDOP_JABS(JUMP_ABSOLUTE, try_block);
    ADDOP(POP_BLOCK);
    _OvCompiler_PopBlock(c, FBLOCK_LOOP, try_block);
    // The target of the loop block. It jumps to end and so passes over the else part that lies in
    // between.
    USE_NEXT(after_loop);
    ADDOP_JABS(JUMP_ABSOLUTE, end);
    USE_NEXT(after_loop_else);
    VISIT_STMTS(f.orelse);
    USE_NEXT(end);
    return true;
}

// The handlers are tested in source order, each one jumping to the next on a mismatch. The else
// part is placed behind the handlers and is reached only from the normal end of the body.
bool try_except(OvCompiler *c, stmt_ty s)
{
    auto &t = s->v.TryExcept;
    NEW_BLOCK(body_block);
    NEW_BLOCK(except);
    NEW_BLOCK(orelse);
    NEW_BLOCK(end);
    ADDOP_JREL(PUSH_EXCEPT_BLOCK, except);
    USE_NEXT(body_block);
    if (!_OvCompiler_PushBlock(c, FBLOCK_EXCEPT, body_block))
        return false;
    VISIT_STMTS(t.body);
    // The except block is popped before the jump to the else part, so exceptions raised in the
    // else part are not caught by these handlers.
    ADDOP(POP_BLOCK);
    _OvCompiler_PopBlock(c, FBLOCK_EXCEPT, body_block);
    ADDOP_JREL(JUMP_FORWARD, orelse);
    USE_NEXT(except);
    int n = ov_astseq_len(t.handlers);
    for (int i = 0; i < n; i++) {
        excepthandler_ty h = ov_astseq_get<excepthandler_ty>(t.handlers, i);
        auto &eh = h->v.ExceptHandler;
        // A handler without a type matches everything, so handlers behind it could not be reached.
        // It is accepted in the last position only.
        if (!eh.type && i < n - 1)
            return error(c, "default 'except:' must be last");
        set_line(c, h->lineno);
        NEW_BLOCK(next);
        if (eh.type) {
            // The exception type lies on top, with the value and the traceback beneath. The
            // comparison uses up a copy, so the next handler finds the same three values again.
            ADDOP(DUP_TOP);
            VISIT(eh.type);
            ADDOP_I(COMPARE_OP, OvCmp_EXC_MATCH);
            ADDOP_JABS(POP_JUMP_IF_FALSE, next);
        }
        // Removes the type, then stores the value in the handler's target or drops it, then
        // removes the traceback. The handler body starts with these three gone from the stack.
        ADDOP(POP_TOP);
        if (eh.name)
            VISIT(eh.name);
        else
            ADDOP(POP_TOP);
        ADDOP(POP_TOP);
        VISIT_STMTS(eh.body);
        ADDOP_JREL(JUMP_FORWARD, end);
        USE_NEXT(next);
    }
    // Reached when no handler matched; the exception values are still on the stack for it to raise
    // the exception again.
    ADDOP(END_FINALLY);
    USE_NEXT(orelse);
    VISIT_STMTS(t.orelse);
    USE_NEXT(end);
    return true;
}

// The finally body is generated once and reached two ways: by falling out of the try body, or
// through the target of the finally block when the body is left otherwise.
bool try_finally(OvCompiler *c, stmt_ty s)
{
    auto &t = s->v.TryFinally;
    NEW_BLOCK(body_block);
    NEW_BLOCK(end);
    ADDOP_JREL(PUSH_FINALLY_BLOCK, end);
    USE_NEXT(body_block);
    if (!_OvCompiler_PushBlock(c, FBLOCK_FINALLY_TRY, body_block))
        return false;
    VISIT_STMTS(t.body);
    ADDOP(POP_BLOCK);
    _OvCompiler_PopBlock(c, FBLOCK_FINALLY_TRY, body_block);
    // The None tells END_FINALLY that the body ended normally and that there is nothing to resume.
    if (!load_none(c))
        return false;
    USE_NEXT(end);
    // From here on the entry marks the finally body itself and not the guarded part, which makes
    // continue_stmt reject a continue in it.
    if (!_OvCompiler_PushBlock(c, FBLOCK_FINALLY_END, end))
        return false;
    VISIT_STMTS(t.finalbody);
    ADDOP(END_FINALLY);
    _OvCompiler_PopBlock(c, FBLOCK_FINALLY_END, end);
    return true;
}

// One level of a with statement per item, the body inside the last.
bool with_item(OvCompiler *c, stmt_ty s, int pos, bool is_async)
{
    // The node is read through v.With for the async form as well, so both node kinds must keep the
    // same layout. In with a, b: body the call for b is made inside the guarded part of a, so b is
    // left before a.
    OvAstSeq *items = s->v.With.items;
    withitem_ty item = ov_astseq_get<withitem_ty>(items, pos);
    NEW_BLOCK(block);
    NEW_BLOCK(finally);
    VISIT(item->context_expr);
    if (is_async) {
        ADDOP(ASYNC_WITH_ENTER);
        ADDOP(GET_AWAITABLE);
        if (!load_none(c))
            return false;
        ADDOP(YIELD_FROM);
        ADDOP_JREL(PUSH_ASYNC_WITH_BLOCK, finally);
    } else {
        ADDOP_JREL(WITH_ENTER, finally);
    }
    USE_NEXT(block);
    if (!_OvCompiler_PushBlock(c, FBLOCK_FINALLY_TRY, block))
        return false;
    // The value of entering is on the stack here and has to be used up: either stored in the
    // target of the as part or popped.
    if (item->optional_vars)
        VISIT(item->optional_vars);
    else
        ADDOP(POP_TOP);
    if (pos + 1 < ov_astseq_len(items)) {
        if (!with_item(c, s, pos + 1, is_async))
            return false;
    } else {
        VISIT_STMTS(s->v.With.body);
    }
    ADDOP(POP_BLOCK);
    _OvCompiler_PopBlock(c, FBLOCK_FINALLY_TRY, block);
    // As in try_finally, None marks a normal end for the exit code that follows.
    if (!load_none(c))
        return false;
    USE_NEXT(finally);
    if (!_OvCompiler_PushBlock(c, FBLOCK_FINALLY_END, finally))
        return false;
    // Leaving is split in two so that the async form can await the result of the exit call before
    // WITH_EXIT_FINISH deals with it. The plain form runs the two parts back to back.
    ADDOP(WITH_EXIT_START);
    if (is_async) {
        ADDOP(GET_AWAITABLE);
        if (!load_none(c))
            return false;
        ADDOP(YIELD_FROM);
    }
    ADDOP(WITH_EXIT_FINISH);
    ADDOP(END_FINALLY);
    _OvCompiler_PopBlock(c, FBLOCK_FINALLY_END, finally);
    return true;
}

// Looks at the innermost entry first. Directly in a loop a plain jump to its start is enough;
// inside a try or with body CONTINUE_LOOP is used, because blocks still have to be unwound at run
// time.
bool continue_stmt(OvCompiler *c)
{
    OvCompilerUnit *u = c->u;
    if (u->u_nfblocks == 0)
        return error(c, "'continue' not properly in loop");
    int i = u->u_nfblocks - 1;
    switch (u->u_fblock[i].fb_type) {
    case FBLOCK_LOOP:
        ADDOP_JABS(JUMP_ABSOLUTE, u->u_fblock[i].fb_block);
        return true;
    case FBLOCK_EXCEPT:
    case FBLOCK_FINALLY_TRY:
        // Searches outward for the loop. A finally body on the way is an error even if the
        // innermost entry is a try: for a try inside a finally inside a loop, the scan meets
        // FBLOCK_FINALLY_END before FBLOCK_LOOP.
        while (--i >= 0 && u->u_fblock[i].fb_type != FBLOCK_LOOP) {
            if (u->u_fblock[i].fb_type == FBLOCK_FINALLY_END)
                return error(c, "'continue' not supported inside 'finally' clause");
        }
        if (i < 0)
            return error(c, "'continue' not properly in loop");
        ADDOP_JABS(CONTINUE_LOOP, u->u_fblock[i].fb_block);
        return true;
    case FBLOCK_FINALLY_END:
        return error(c, "'continue' not supported inside 'finally' clause");
    }
    return true;
}

bool import_level(OvCompiler *c, int level)
{
    OvRef v(OvInt_FromLong(level));
    return v.p && load_const(c, v);
}

bool import_stmt(OvCompiler *c, stmt_ty s)
{
    OvAstSeq *names = s->v.Import.names;
    for (int i = 0; i < ov_astseq_len(names); i++) {
        alias_ty a = ov_astseq_get<alias_ty>(names, i);
        // Level 0 asks for an absolute import only, and -1 for the older rule that also looks next
        // to the importing module. The None behind it is the list of names, of which a plain
        // import has none.
        int level = (c->c_flags->cf_flags & CO_FUTURE_ABSOLUTE_IMPORT) ? 0 : -1;
        if (!import_level(c, level) || !load_none(c))
            return false;
        ADDOP_NAME(IMPORT_NAME, a->name, u_names);
        const char *text = OvString_AS_STRING(a->name);
        if (a->asname) {
            // "import a.b.c as d" binds d to a.b.c.
            const char *dot = strchr(text, '.');
            // Loading the module by its dotted name gives the outermost package, so the rest is
            // reached by attributes. For a.b.c the first round loads b and the second c, whose
            // length comes from strlen because no dot follows.
            while (dot) {
                const char *part = dot + 1;
                dot = strchr(part, '.');
                Ov_ssize_t len = dot ? dot - part : (Ov_ssize_t)strlen(part);
                OvRef attr(OvString_FromStringAndSize(part, len));
                if (!attr.p)
                    return false;
                ADDOP_O(LOAD_ATTR, attr.p, u_names);
            }
            if (!_OvCompiler_NameOp(c, a->asname, Store))
                return false;
        } else {
            const char *dot = strchr(text, '.');
            if (dot) {
                // Without an as part only the first component is bound: import a.b.c stores a.
                OvRef head(OvString_FromStringAndSize(text, dot - text));
                if (!head.p || !_OvCompiler_NameOp(c, head, Store))
                    return false;
            } else if (!_OvCompiler_NameOp(c, a->name, Store)) {
                return false;
            }
        }
    }
    return true;
}

bool import_from(OvCompiler *c, stmt_ty s)
{
    auto &f = s->v.ImportFrom;
    int n = ov_astseq_len(f.names);
    int level = f.level;
    // An explicit relative import, with a level above 0, keeps its level. Only level 0 without the
    // absolute import flag turns into -1.
    if (level == 0 && !(c->c_flags->cf_flags & CO_FUTURE_ABSOLUTE_IMPORT))
        level = -1;
    if (!import_level(c, level))
        return false;
    OvRef names(OvTuple_New(n));
    if (!names.p)
        return false;
    for (int i = 0; i < n; i++) {
        alias_ty a = ov_astseq_get<alias_ty>(f.names, i);
        // The reference is taken by hand because OvTuple_SET_ITEM hands it over to the tuple.
        Ov_INCREF(a->name);
        OvTuple_SET_ITEM(names.p, i, a->name);
    }
    // ff_lineno marks how far the valid future imports reach. One that starts on a later line can
    // no longer affect the compilation and is an error.
    if (f.module && strcmp(OvString_AS_STRING(f.module), "__future__") == 0 &&
        s->lineno > c->c_future->ff_lineno)
        return error(c, "from __future__ imports must occur at the beginning of the file");
    if (!load_const(c, names))
        return false;
    OV_NAME(empty, "");
    if (!empty)
        return false;
    ADDOP_NAME(IMPORT_NAME, f.module ? f.module : empty, u_names);
    for (int i = 0; i < n; i++) {
        alias_ty a = ov_astseq_get<alias_ty>(f.names, i);
        // The star form returns early, without the POP_TOP below, so IMPORT_STAR has to take the
        // module off the stack itself.
        if (i == 0 && OvString_AS_STRING(a->name)[0] == '*') {
            ADDOP(IMPORT_STAR);
            return true;
        }
        // IMPORT_FROM leaves the module in place beneath the loaded value, so it can serve the
        // next name. The POP_TOP behind the loop removes it in the end.
        ADDOP_NAME(IMPORT_FROM, a->name, u_names);
        if (!_OvCompiler_NameOp(c, a->asname ? a->asname : a->name, Store))
            return false;
    }
    ADDOP(POP_TOP);
    return true;
}

bool assert_stmt(OvCompiler *c, stmt_ty s)
{
    // With the optimize flag set nothing is emitted, so neither the test nor the message is
    // evaluated and their side effects do not happen.
    if (Ov_OptimizeFlag)
        return true;
    auto &a = s->v.Assert;
    OV_NAME(assertion, "AssertionError");
    if (!assertion)
        return false;
    // A tuple with elements counts as true, as in assert (x, "msg"). The call returns a negative
    // value when the warning has been turned into an exception, and compilation then stops.
    if (a.test->kind == Tuple_kind && ov_astseq_len(a.test->v.Tuple.elts) > 0 &&
        OvErr_WarnExplicit(OvExc_SyntaxWarning,
                           "assertion is always true, perhaps remove parentheses?",
                           c->c_filename, c->u->u_lineno, nullptr, nullptr) < 0)
        return false;
    VISIT(a.test);
    NEW_BLOCK(end);
    ADDOP_JABS(POP_JUMP_IF_TRUE, end);
    // Loaded from the globals directly and not through _OvCompiler_NameOp, so a local variable
    // with the same name does not replace it.
    ADDOP_O(LOAD_GLOBAL, assertion, u_names);
    if (a.msg) {
        VISIT(a.msg);
        ADDOP_I(CALL_FUNCTION, 1);
    }
    ADDOP_I(RAISE_VARARGS, 1);
    USE_NEXT(end);
    return true;
}

bool aug_assign(OvCompiler *c, stmt_ty s)
{
    auto &a = s->v.AugAssign;
    expr_ty e = a.target;
    int op = inplace_binop(c, a.op);
    if (!op)
        return false;
    switch (e->kind) {
    case Attribute_kind: {
        // A second node shares the children of the target and differs in its context. AugLoad
        // evaluates the object once and keeps a copy on the stack; the later AugStore visit uses
        // that copy, so f().x += 1 calls f once.
        expr_ty auge = Attribute(e->v.Attribute.value, e->v.Attribute.attr, AugLoad, e->lineno,
                                 e->col_offset, c->c_arena);
        if (!auge)
            return false;
        VISIT(auge);
        VISIT(a.value);
        ADDOP(op);
        // For a.x += 1 the stack holds a and the new value by now. With AugStore, spine_child
        // gives null and the object is not evaluated again; the code just swaps the two and
        // stores.
        auge->v.Attribute.ctx = AugStore;
        VISIT(auge);
        return true;
    }
    case Subscript_kind: {
        expr_ty auge = Subscript(e->v.Subscript.value, e->v.Subscript.slice, AugLoad, e->lineno,
                                 e->col_offset, c->c_arena);
        if (!auge)
            return false;
        // For x[i] += 1 this leaves x, i and the old value on the stack. The operator then
        // replaces the old value and the operand with the result, above x and i.
        VISIT(auge);
        VISIT(a.value);
        ADDOP(op);
        auge->v.Subscript.ctx = AugStore;
        VISIT(auge);
        return true;
    }
    case Name_kind:
        if (!_OvCompiler_NameOp(c, e->v.Name.id, Load))
            return false;
        VISIT(a.value);
        ADDOP(op);
        return _OvCompiler_NameOp(c, e->v.Name.id, Store);
    default:
        OvErr_Format(OvExc_SystemError, "invalid node type (%d) for augmented assignment",
                     (int)e->kind);
        return false;
    }
}

bool print_stmt(OvCompiler *c, stmt_ty s)
{
    auto &p = s->v.Print;
    if (p.dest) {
        VISIT(p.dest);
        for (int i = 0; i < ov_astseq_len(p.values); i++) {
            // The destination is copied for each item, since printing uses up the copy. At the end
            // PRINT_NEWLINE_DEST takes the original, or POP_TOP drops it when a trailing comma
            // suppresses the newline.
            ADDOP(DUP_TOP);
            VISIT(ov_astseq_get<expr_ty>(p.values, i));
            ADDOP(ROT_TWO);
            ADDOP(PRINT_ITEM_DEST);
        }
        ADDOP(p.nl ? PRINT_NEWLINE_DEST : POP_TOP);
        return true;
    }
    for (int i = 0; i < ov_astseq_len(p.values); i++) {
        VISIT(ov_astseq_get<expr_ty>(p.values, i));
        ADDOP(PRINT_ITEM);
    }
    if (p.nl)
        ADDOP(PRINT_NEWLINE);
    return true;
}

// Sets the line before dispatching, so the first instruction of each statement carries its line,
// and errors raised while compiling it report that line.
bool visit_stmt(OvCompiler *c, stmt_ty s)
{
    DepthGuard guard(c);
    if (!guard.ok)
        return false;
    set_line(c, s->lineno);
    switch (s->kind) {
    case FunctionDef_kind:
    case AsyncFunctionDef_kind:
        return function_def(c, s);
    case ClassDef_kind:
        return class_def(c, s);
    case Return_kind:
        if (c->u->u_ste->ste_type != TYPE_FUNCTION)
            return error(c, "'return' outside function");
        if (s->v.Return.value)
            VISIT(s->v.Return.value);
        else if (!load_none(c))
            return false;
        ADDOP(RETURN_VALUE);
        return true;
    case Delete_kind:
        VISIT_SEQ(s->v.Delete.targets);
        return true;
    case Assign_kind: {
        OvAstSeq *targets = s->v.Assign.targets;
        int n = ov_astseq_len(targets);
        VISIT(s->v.Assign.value);
        // The value is computed once and copied for each target but the last, which uses up the
        // original. For a = b = 1 the code is: load 1, copy, store a, store b.
        for (int i = 0; i < n; i++) {
            if (i < n - 1)
                ADDOP(DUP_TOP);
            VISIT(ov_astseq_get<expr_ty>(targets, i));
        }
        return true;
    }
    case AugAssign_kind:
        return aug_assign(c, s);
    case Print_kind:
        return print_stmt(c, s);
    case For_kind:
        return for_stmt(c, s);
    case AsyncFor_kind:
        return async_for_stmt(c, s);
    case While_kind:
        return while_stmt(c, s);
    case If_kind:
        return if_stmt(c, s);
    case With_kind:
        return with_item(c, s, 0, false);
    case AsyncWith_kind:
        return with_item(c, s, 0, true);
    case Raise_kind: {
        auto &r = s->v.Raise;
        int n = 0;
        // The operand counts how many of type, instance and traceback are on the stack. The
        // nesting makes sure that a later one is pushed only if the earlier ones are there; a bare
        // raise gives 0.
        if (r.type) {
            VISIT(r.type);
            n++;
            if (r.inst) {
                VISIT(r.inst);
                n++;
                if (r.tback) {
                    VISIT(r.tback);
                    n++;
                }
            }
        }
        ADDOP_I(RAISE_VARARGS, n);
        return true;
    }
    case TryExcept_kind:
        return try_except(c, s);
    case TryFinally_kind:
        return try_finally(c, s);
    case Assert_kind:
        return assert_stmt(c, s);
    case Import_kind:
        return import_stmt(c, s);
    case ImportFrom_kind:
        return import_from(c, s);
    case Exec_kind: {
        auto &x = s->v.Exec;
        VISIT(x.body);
        // EXEC_STATEMENT gets three values in every case. Without locals the globals are copied,
        // and without both, None is pushed twice.
        if (x.globals) {
            VISIT(x.globals);
            if (x.locals)
                VISIT(x.locals);
            else
                ADDOP(DUP_TOP);
        } else {
            if (!load_none(c))
                return false;
            ADDOP(DUP_TOP);
        }
        ADDOP(EXEC_STATEMENT);
        return true;
    }
    // Nothing to generate. The scopes were settled in the symbol table, which was built before
    // code generation began.
    case Global_kind:
    case Nonlocal_kind:
    case Pass_kind:
        return true;
    case Expr_kind: {
        expr_ty v = s->v.Expr.value;
        // The module unit has nesting level 1, so only top-level expressions are displayed. Inside
        // functions and classes typed interactively the ordinary rule applies.
        if (c->c_interactive && c->c_nestlevel <= 1) {
            VISIT(v);
            ADDOP(DISPLAY_EXPR);
        } else if (v->kind != Num_kind && v->kind != Str_kind) {
            VISIT(v);
            ADDOP(POP_TOP);
        }
        return true;
    }
    case Break_kind:
        // Any enclosing loop in this unit will do, however many try blocks lie in between, as
        // BREAK_LOOP carries no target. The entries belong to the unit, so a loop around a nested
        // function does not count.
        for (int i = 0; i < c->u->u_nfblocks; i++) {
            if (c->u->u_fblock[i].fb_type == FBLOCK_LOOP) {
                ADDOP(BREAK_LOOP);
                return true;
            }
        }
        return error(c, "'break' outside loop");
    case Continue_kind:
        return continue_stmt(c);
    }
    return true;
}

// A nested slice dimension of an extended slice.
bool slice_part(OvCompiler *c, slice_ty s)
{
    // Also called by visit_slice for a single slice with a step. Missing bounds become None, while
    // a missing step shortens the operand count: a:b builds from 2 values and a:b:c from 3.
    switch (s->kind) {
    case Ellipsis_kind:
        return load_const(c, Ov_Ellipsis);
    case Slice_kind: {
        auto &sl = s->v.Slice;
        if (sl.lower)
            VISIT(sl.lower);
        else if (!load_none(c))
            return false;
        if (sl.upper)
            VISIT(sl.upper);
        else if (!load_none(c))
            return false;
        if (sl.step)
            VISIT(sl.step);
        ADDOP_I(BUILD_SLICE, sl.step ? 3 : 2);
        return true;
    }
    case Index_kind:
        VISIT(s->v.Index.value);
        return true;
    default:
        OvErr_SetString(OvExc_SystemError, "extended slice invalid in nested slice");
        return false;
    }
}

// x[a:b], x[a:], x[:b], x[:]: the slice instructions of their own.
bool simple_slice(OvCompiler *c, slice_ty s, expr_context_ty ctx)
{
    auto &sl = s->v.Slice;
    // The offset selects one of four consecutive opcodes: plus 1 for a lower bound and plus 2 for
    // an upper one, so x[a:b] uses LOAD_SLICE + 3. stack_count tells how many bounds lie above the
    // object.
    int slice_offset = 0, stack_count = 0;
    if (sl.lower) {
        slice_offset++;
        stack_count++;
        // For AugStore the bounds are still on the stack from the AugLoad visit; visiting them
        // again would evaluate them twice.
        if (ctx != AugStore)
            VISIT(sl.lower);
    }
    if (sl.upper) {
        slice_offset += 2;
        stack_count++;
        if (ctx != AugStore)
            VISIT(sl.upper);
    }
    // AugLoad copies the object together with its bounds, so x[a:b] copies 3 values. AugStore then
    // moves the result beneath all of them, which takes ROT_FOUR for two bounds, ROT_THREE for one
    // and ROT_TWO for none.
    if (ctx == AugLoad) {
        if (stack_count == 0)
            ADDOP(DUP_TOP);
        else
            ADDOP_I(DUP_TOPX, stack_count + 1);
    } else if (ctx == AugStore) {
        ADDOP(stack_count == 0 ? ROT_TWO : stack_count == 1 ? ROT_THREE : ROT_FOUR);
    }
    switch (ctx) {
    case AugLoad:
    case Load:
        ADDOP(LOAD_SLICE + slice_offset);
        return true;
    case AugStore:
    case Store:
        ADDOP(STORE_SLICE + slice_offset);
        return true;
    case Del:
        ADDOP(DELETE_SLICE + slice_offset);
        return true;
    default:
        OvErr_SetString(OvExc_SystemError, "param invalid in simple slice");
        return false;
    }
}

bool subscript_op(OvCompiler *c, const char *kind, expr_context_ty ctx)
{
    switch (ctx) {
    case AugLoad:
        // Copies the object and the index, so one pair serves the load and the other waits for the
        // store. Later ROT_THREE turns object, index, result into result, object, index.
        ADDOP_I(DUP_TOPX, 2);
        ADDOP(LOAD_SUBSCRIPT);
        return true;
    case Load:
        ADDOP(LOAD_SUBSCRIPT);
        return true;
    case AugStore:
        ADDOP(ROT_THREE);
        ADDOP(STORE_SUBSCRIPT);
        return true;
    case Store:
        ADDOP(STORE_SUBSCRIPT);
        return true;
    case Del:
        ADDOP(DELETE_SUBSCRIPT);
        return true;
    default:
        OvErr_Format(OvExc_SystemError, "invalid %s kind %d in subscript\n", kind, (int)ctx);
        return false;
    }
}

// Pushes the index and leaves the access itself to subscript_op. Slices without a step take the
// separate slice instructions instead. In AugStore context the index is already on the stack, so
// each case skips it.
bool visit_slice(OvCompiler *c, slice_ty s, expr_context_ty ctx)
{
    const char *kind;
    switch (s->kind) {
    case Ellipsis_kind:
        kind = "ellipsis";
        if (ctx != AugStore && !load_const(c, Ov_Ellipsis))
            return false;
        break;
    case Slice_kind:
        if (!s->v.Slice.step)
            return simple_slice(c, s, ctx);
        kind = "slice";
        if (ctx != AugStore && !slice_part(c, s))
            return false;
        break;
    case ExtSlice_kind: {
        kind = "extended slice";
        if (ctx != AugStore) {
            OvAstSeq *dims = s->v.ExtSlice.dims;
            for (int i = 0; i < ov_astseq_len(dims); i++)
                if (!slice_part(c, ov_astseq_get<slice_ty>(dims, i)))
                    return false;
            ADDOP_I(BUILD_TUPLE, ov_astseq_len(dims));
        }
        break;
    }
    case Index_kind:
        kind = "index";
        if (ctx != AugStore)
            VISIT(s->v.Index.value);
        break;
    default:
        OvErr_Format(OvExc_SystemError, "invalid subscript kind %d", (int)s->kind);
        return false;
    }
    return subscript_op(c, kind, ctx);
}

// Works like function_def without decorators, annotations or a stored name; the function stays on
// the stack as the value of the expression.
bool lambda(OvCompiler *c, expr_ty e)
{
    OV_NAME(name, "<lambda>");
    if (!name)
        return false;
    arguments_ty args = e->v.Lambda.args;
    VISIT_SEQ(args->defaults);
    int kw = 0;
    if (!kwonly_defaults(c, args, &kw))
        return false;
    if (!enter_scope(c, name, UNIT_LAMBDA, e, e->lineno))
        return false;
    // None goes into constant slot 0, where function_def keeps the docstring, so a string in the
    // lambda's body cannot end up there. Unpacking tuple parameters adds no constants and may come
    // first.
    bool ok = tuple_params(c, args) && _OvCompiler_AddObject(c->u->u_consts, Ov_None) >= 0;
    if (ok) {
        c->u->u_argcount = ov_astseq_len(args->args);
        c->u->u_kwonlyargcount = ov_astseq_len(args->kwonlyargs);
        // In a lambda that contains yield the value of the body is dropped instead of returned.
        ok = visit_expr(c, e->v.Lambda.body) &&
             _OvCompiler_AddOp(c, (c->u->u_ste->ste_flags & ENTRY_IS_GENERATOR) ? POP_TOP
                                                                                : RETURN_VALUE);
    }
    OvCodeObject *co = ok ? _OvAssembler_Assemble(c, 1) : nullptr;
    exit_scope(c);
    if (!co)
        return false;
    ok = make_closure(c, co, ov_astseq_len(args->defaults) | kw << 8);
    Ov_DECREF(co);
    return ok;
}

enum CompKind { COMP_LIST, COMP_GENEXP, COMP_SETCOMP, COMP_DICTCOMP };

// One generator of a comprehension and, inside it, the next one or the element. A list
// comprehension is compiled inline in the current unit; the others run in a unit of their
// own that receives the outermost iterator as the argument ".0".
bool comprehension_generator(OvCompiler *c, OvAstSeq *gens, int level, expr_ty elt,
                             expr_ty val, CompKind kind)
{
    DepthGuard guard(c);
    if (!guard.ok)
        return false;
    // A list comprehension shares its unit with the surrounding code, so the unit kind is changed
    // for the duration and restored at the end. Meanwhile await is rejected in it, just as in the
    // comprehensions that have their own unit.
    OvUnitKind saved = c->u->u_scope_type;
    c->u->u_scope_type = UNIT_COMPREHENSION;
    NEW_BLOCK(start);
    NEW_BLOCK(skip);
    NEW_BLOCK(if_cleanup);
    NEW_BLOCK(anchor);
    comprehension_ty g = ov_astseq_get<comprehension_ty>(gens, level);
    // Here the caller has already made the iterator, so it is read from local slot 0. Inner
    // generators evaluate their iterable again for each round of the outer one.
    if (level == 0 && kind != COMP_LIST) {
        c->u->u_argcount = 1;
        ADDOP_I(LOAD_LOCAL, 0);
    } else {
        VISIT(g->iter);
        ADDOP(GET_ITER);
    }
    USE_NEXT(start);
    ADDOP_JREL(FOR_ITER, anchor);
    NEXT_BLOCK();
    VISIT(g->target);
    for (int i = 0; i < ov_astseq_len(g->ifs); i++) {
        VISIT(ov_astseq_get<expr_ty>(g->ifs, i));
        // A failed condition goes to if_cleanup, which jumps back for the next item. An inner
        // generator that has run out also falls through to this point of the outer one.
        ADDOP_JABS(POP_JUMP_IF_FALSE, if_cleanup);
        NEXT_BLOCK();
    }
    if (level + 1 < ov_astseq_len(gens)) {
        if (!comprehension_generator(c, gens, level + 1, elt, val, kind))
            return false;
    } else {
        switch (kind) {
        case COMP_LIST:
            VISIT(elt);
            // The container lies beneath one iterator per open generator, hence the level + 2.
            // With one generator the stack is list, iterator, element, and the operand is 2.
            ADDOP_I(LIST_APPEND, level + 2);
            break;
        case COMP_GENEXP:
            VISIT(elt);
            // The POP_TOP behind it drops the value that the yield expression itself produces on
            // resumption.
            ADDOP(YIELD_VALUE);
            ADDOP(POP_TOP);
            break;
        case COMP_SETCOMP:
            VISIT(elt);
            ADDOP_I(SET_ADD, level + 2);
            break;
        case COMP_DICTCOMP:
            // The value is evaluated before the key, the same order as in a dict display.
            VISIT(val);
            VISIT(elt);
            ADDOP_I(DICT_ADD, level + 2);
            break;
        }
        USE_NEXT(skip);
    }
    USE_NEXT(if_cleanup);
    ADDOP_JABS(JUMP_ABSOLUTE, start);
    USE_NEXT(anchor);
    c->u->u_scope_type = saved;
    return true;
}

// Generator expressions, set and dict comprehensions run in a function of their own,
// called with the iterator of the first iterable.
bool comprehension(OvCompiler *c, expr_ty e)
{
    OvAstSeq *gens;
    expr_ty elt, val = nullptr;
    CompKind kind;
    OvObject *name;
    static OvObject *genexpr_slot, *setcomp_slot, *dictcomp_slot;
    switch (e->kind) {
    case GeneratorExp_kind:
        gens = e->v.GeneratorExp.generators;
        elt = e->v.GeneratorExp.elt;
        kind = COMP_GENEXP;
        name = interned(&genexpr_slot, "<genexpr>");
        break;
    case SetComp_kind:
        gens = e->v.SetComp.generators;
        elt = e->v.SetComp.elt;
        kind = COMP_SETCOMP;
        name = interned(&setcomp_slot, "<setcomp>");
        break;
    case DictComp_kind:
        gens = e->v.DictComp.generators;
        elt = e->v.DictComp.key;
        val = e->v.DictComp.value;
        kind = COMP_DICTCOMP;
        name = interned(&dictcomp_slot, "<dictcomp>");
        break;
    default:
        OvErr_Format(OvExc_SystemError, "unknown comprehension type %d", (int)e->kind);
        return false;
    }
    if (!name)
        return false;
    if (ov_astseq_len(gens) == 0) {
        OvErr_Format(OvExc_SystemError, "unknown comprehension type %d", (int)e->kind);
        return false;
    }
    // Remembered for the end: the first iterable is evaluated in the enclosing unit, so it runs at
    // once and sees the enclosing names, even for a generator expression whose body runs later.
    expr_ty outermost_iter = ov_astseq_get<comprehension_ty>(gens, 0)->iter;
    if (!enter_scope(c, name, UNIT_COMPREHENSION, e, e->lineno))
        return false;
    bool ok = true;
    // The container is created at the bottom of the new unit's stack and returned at the end. A
    // generator expression has none and adds no RETURN_VALUE here.
    if (kind == COMP_SETCOMP)
        ok = _OvCompiler_AddOpArg(c, BUILD_SET, 0);
    else if (kind == COMP_DICTCOMP)
        ok = _OvCompiler_AddOpArg(c, BUILD_DICT, 0);
    ok = ok && comprehension_generator(c, gens, 0, elt, val, kind);
    if (ok && kind != COMP_GENEXP)
        ok = _OvCompiler_AddOp(c, RETURN_VALUE);
    OvCodeObject *co = ok ? _OvAssembler_Assemble(c, 1) : nullptr;
    exit_scope(c);
    if (!co)
        return false;
    ok = make_closure(c, co, 0);
    Ov_DECREF(co);
    if (!ok)
        return false;
    VISIT(outermost_iter);
    ADDOP(GET_ITER);
    ADDOP_I(CALL_FUNCTION, 1);
    return true;
}

bool compare(OvCompiler *c, expr_ty e)
{
    auto &k = e->v.Compare;
    int n = ov_astseq_len(k.ops);
    VISIT(k.left);
    // One operator needs no copies or jumps. The chained form below evaluates each middle operand
    // once and stops at the first false result.
    if (n == 1) {
        VISIT(ov_astseq_get<expr_ty>(k.comparators, 0));
        ADDOP_I(COMPARE_OP, cmpop(k.ops->elements[0]));
        return true;
    }
    NEW_BLOCK(cleanup);
    VISIT(ov_astseq_get<expr_ty>(k.comparators, 0));
    for (int i = 1; i < n; i++) {
        // For a < b < c the stack goes a, b, b and then b, a, b. The comparison leaves b beneath
        // the result. A true result is popped and b meets c; a false one jumps to cleanup with b
        // still there.
        ADDOP(DUP_TOP);
        ADDOP(ROT_THREE);
        ADDOP_I(COMPARE_OP, cmpop(k.ops->elements[i - 1]));
        ADDOP_JABS(JUMP_IF_FALSE_OR_POP, cleanup);
        NEXT_BLOCK();
        if (i < n)
            VISIT(ov_astseq_get<expr_ty>(k.comparators, i));
    }
    ADDOP_I(COMPARE_OP, cmpop(k.ops->elements[n - 1]));
    NEW_BLOCK(end);
    ADDOP_JREL(JUMP_FORWARD, end);
    USE_NEXT(cleanup);
    // Reached only by the early exit: removes the left-over operand from beneath the false result,
    // so both paths arrive at end with a single value.
    ADDOP(ROT_TWO);
    ADDOP(POP_TOP);
    USE_NEXT(end);
    return true;
}

bool unit_is_function(OvCompiler *c) { return c->u->u_ste->ste_type == TYPE_FUNCTION; }

// The node whose code comes first in the code of e, for the kinds whose first operand can
// nest without bound (a + b + c, a.b.c, f()(), x[1][2]); null for every other node.
expr_ty spine_child(expr_ty e)
{
    // In AugStore context the object is already on the stack, so there is no first operand to
    // evaluate. Returning null sends the node through expr_node to spine_rest.
    switch (e->kind) {
    case BinOp_kind:
        return e->v.BinOp.left;
    case Attribute_kind:
        return e->v.Attribute.ctx == AugStore ? nullptr : e->v.Attribute.value;
    case Subscript_kind:
        return e->v.Subscript.ctx == AugStore ? nullptr : e->v.Subscript.value;
    case Call_kind:
        return e->v.Call.func;
    default:
        return nullptr;
    }
}

// The code of a spine node after its first operand.
bool spine_rest(OvCompiler *c, expr_ty e)
{
    // Expects the value of the first operand on the stack and finishes one node. spine calls it
    // once per node, the innermost first.
    switch (e->kind) {
    case BinOp_kind: {
        VISIT(e->v.BinOp.right);
        int op = binop(c, e->v.BinOp.op);
        if (!op)
            return false;
        ADDOP(op);
        return true;
    }
    case Attribute_kind:
        switch (e->v.Attribute.ctx) {
        case AugLoad:
            // The copy stays on the stack for the AugStore visit that follows; the other copy is
            // used up by the load.
            ADDOP(DUP_TOP);
            [[fallthrough]];
        case Load:
            ADDOP_NAME(LOAD_ATTR, e->v.Attribute.attr, u_names);
            return true;
        case AugStore:
            // The stack holds the object and, above it, the new value. The swap brings them into
            // the order in which an ordinary store leaves them.
            ADDOP(ROT_TWO);
            [[fallthrough]];
        case Store:
            ADDOP_NAME(STORE_ATTR, e->v.Attribute.attr, u_names);
            return true;
        case Del:
            ADDOP_NAME(DELETE_ATTR, e->v.Attribute.attr, u_names);
            return true;
        default:
            OvErr_SetString(OvExc_SystemError, "param invalid in attribute expression");
            return false;
        }
    case Subscript_kind:
        if (e->v.Subscript.ctx == Param) {
            OvErr_SetString(OvExc_SystemError, "param invalid in subscript expression");
            return false;
        }
        return visit_slice(c, e->v.Subscript.slice, e->v.Subscript.ctx);
    case Call_kind: {
        auto &k = e->v.Call;
        VISIT_SEQ(k.args);
        if (!keywords(c, k.keywords))
            return false;
        // Positional arguments are counted from bit 0 and keyword arguments from bit 8: f(1, x=2)
        // gives 1 | 1 << 8 = 257.
        return call_op(c, ov_astseq_len(k.args) | ov_astseq_len(k.keywords) << 8, k.starargs,
                       k.kwargs);
    }
    default:
        return true;
    }
}

void update_line(OvCompiler *c, expr_ty e)
{
    // The line only moves forward within a statement. An operand on a continuation line advances
    // it, and a node that started on an earlier line does not set it back.
    if (e->lineno > c->u->u_lineno)
        set_line(c, e->lineno);
}

bool expr_node(OvCompiler *c, expr_ty e);

// A spine is walked down in a loop and its nodes finished bottom-up, so that a long chain
// costs no native stack.
bool spine(OvCompiler *c, expr_ty e)
{
    // The first pass only counts, so that short chains can use the local array and longer ones one
    // allocation of the exact size. For a + b + c the count is 2, and a is the node at the bottom.
    int n = 0;
    for (expr_ty x = e; x && spine_child(x); x = spine_child(x))
        n++;
    expr_ty local[16];
    expr_ty *nodes = local;
    if (n > 16) {
        nodes = static_cast<expr_ty *>(OvMem_Malloc(sizeof(expr_ty) * (size_t)n));
        if (!nodes) {
            OvErr_NoMemory();
            return false;
        }
    }
    expr_ty x = e;
    // Top down, the array gets (a + b) + c and then a + b, and x ends at a. Walking it backwards
    // emits a, b, add, c, add.
    for (int i = 0; i < n; i++) {
        nodes[i] = x;
        update_line(c, x);
        x = spine_child(x);
    }
    // The bottom node goes to expr_node directly, as it is known to have no spine of its own. A
    // failure skips the rest but still reaches the release of the array.
    bool ok = x != nullptr && expr_node(c, x);
    for (int i = n - 1; ok && i >= 0; i--)
        ok = spine_rest(c, nodes[i]);
    if (nodes != local)
        OvMem_Free(nodes);
    return ok;
}

// The entry point for every nested expression. A whole chain costs one level of depth, whatever
// its length; operands off the chain come back here and count as usual.
bool visit_expr(OvCompiler *c, expr_ty e)
{
    DepthGuard guard(c);
    if (!guard.ok)
        return false;
    if (spine_child(e))
        return spine(c, e);
    return expr_node(c, e);
}

bool expr_node(OvCompiler *c, expr_ty e)
{
    update_line(c, e);
    switch (e->kind) {
    case BoolOp_kind: {
        auto &b = e->v.BoolOp;
        // The jump keeps the deciding value on the stack and otherwise pops it, so and and or
        // yield one of their operands. The last operand needs no jump, since it is the result
        // either way.
        int op = b.op == And ? JUMP_IF_FALSE_OR_POP : JUMP_IF_TRUE_OR_POP;
        NEW_BLOCK(end);
        int n = ov_astseq_len(b.values) - 1;
        for (int i = 0; i < n; i++) {
            VISIT(ov_astseq_get<expr_ty>(b.values, i));
            ADDOP_JABS(op, end);
        }
        VISIT(ov_astseq_get<expr_ty>(b.values, n));
        USE_NEXT(end);
        return true;
    }
    case UnaryOp_kind: {
        VISIT(e->v.UnaryOp.operand);
        int op = unaryop(e->v.UnaryOp.op);
        if (!op)
            return false;
        ADDOP(op);
        return true;
    }
    case Lambda_kind:
        return lambda(c, e);
    case IfExp_kind: {
        NEW_BLOCK(end);
        NEW_BLOCK(next);
        VISIT(e->v.IfExp.test);
        ADDOP_JABS(POP_JUMP_IF_FALSE, next);
        VISIT(e->v.IfExp.body);
        ADDOP_JREL(JUMP_FORWARD, end);
        USE_NEXT(next);
        VISIT(e->v.IfExp.orelse);
        USE_NEXT(end);
        return true;
    }
    case Dict_kind: {
        int n = ov_astseq_len(e->v.Dict.values);
        // The operand is capped at 65535. The entries are stored one by one below, so the dict
        // still receives every pair, however many there are.
        ADDOP_I(BUILD_DICT, n > 0xFFFF ? 0xFFFF : n);
        for (int i = 0; i < n; i++) {
            VISIT(ov_astseq_get<expr_ty>(e->v.Dict.values, i));
            VISIT(ov_astseq_get<expr_ty>(e->v.Dict.keys, i));
            ADDOP(STORE_DICT_ENTRY);
        }
        return true;
    }
    case Set_kind:
        VISIT_SEQ(e->v.Set.elts);
        ADDOP_I(BUILD_SET, ov_astseq_len(e->v.Set.elts));
        return true;
    case ListComp_kind:
        // The list is pushed before the generators run, so LIST_APPEND finds it beneath the
        // iterators, and it remains as the result.
        ADDOP_I(BUILD_LIST, 0);
        return comprehension_generator(c, e->v.ListComp.generators, 0, e->v.ListComp.elt,
                                       nullptr, COMP_LIST);
    case GeneratorExp_kind:
    case SetComp_kind:
    case DictComp_kind:
        return comprehension(c, e);
    case Await_kind:
        // The order of the checks decides the message: a comprehension unit would also fail the
        // last test, and is caught before it to get the more exact text.
        if (!unit_is_function(c))
            return error(c, "'await' outside function");
        if (c->u->u_scope_type == UNIT_COMPREHENSION)
            return error(c, "'await' expressions in comprehensions are not supported");
        if (c->u->u_scope_type != UNIT_ASYNC_FUNCTION)
            return error(c, "'await' outside async function");
        VISIT(e->v.Await.value);
        ADDOP(GET_AWAITABLE);
        if (!load_none(c))
            return false;
        ADDOP(YIELD_FROM);
        return true;
    case Yield_kind:
        if (!unit_is_function(c))
            return error(c, "'yield' outside function");
        if (c->u->u_scope_type == UNIT_ASYNC_FUNCTION)
            return error(c, "'yield' inside async function");
        if (e->v.Yield.value)
            VISIT(e->v.Yield.value);
        else if (!load_none(c))
            return false;
        ADDOP(YIELD_VALUE);
        return true;
    case YieldFrom_kind:
        if (!unit_is_function(c))
            return error(c, "'yield' outside function");
        if (c->u->u_scope_type == UNIT_ASYNC_FUNCTION)
            return error(c, "'yield from' inside async function");
        VISIT(e->v.YieldFrom.value);
        ADDOP(GET_YIELD_FROM_ITER);
        if (!load_none(c))
            return false;
        ADDOP(YIELD_FROM);
        return true;
    case Compare_kind:
        return compare(c, e);
    case Repr_kind:
        VISIT(e->v.Repr.value);
        ADDOP(UNARY_REPR);
        return true;
    case Num_kind:
        return load_const(c, e->v.Num.n);
    case Str_kind:
        return load_const(c, e->v.Str.s);
    case Name_kind:
        return _OvCompiler_NameOp(c, e->v.Name.id, e->v.Name.ctx);
    case List_kind:
    case Tuple_kind: {
        OvAstSeq *elts = e->kind == List_kind ? e->v.List.elts : e->v.Tuple.elts;
        expr_context_ty ctx = e->kind == List_kind ? e->v.List.ctx : e->v.Tuple.ctx;
        int n = ov_astseq_len(elts);
        // As a target the value is unpacked first, and each element then stores its item. When
        // loading, the elements come first and are collected afterwards. For Del the elements are
        // only visited.
        if (ctx == Store)
            ADDOP_I(UNPACK_SEQUENCE, n);
        VISIT_SEQ(elts);
        if (ctx == Load)
            ADDOP_I(e->kind == List_kind ? BUILD_LIST : BUILD_TUPLE, n);
        return true;
    }
    case BinOp_kind:
    case Attribute_kind:
    case Subscript_kind:
    case Call_kind:
        // AugStore forms: the object is already on the stack.
        return spine_rest(c, e);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The driver

namespace {

// Opens the outermost unit and picks the walk for the kind of tree. *result is written only if the
// walk succeeded, and exit_scope runs in every case once the unit is open.
bool compile_mod(OvCompiler *c, mod_ty mod, OvCodeObject **result)
{
    OV_NAME(module_name, "<module>");
    if (!module_name || !enter_scope(c, module_name, UNIT_MODULE, mod, 0))
        return false;
    bool ok = true;
    // Cleared for a single expression, whose own RETURN_VALUE already ends the code; the other
    // kinds leave it to the assembler to add the final return of None.
    int add_none = 1;
    switch (mod->kind) {
    case Module_kind:
        ok = body(c, mod->v.Module.body);
        break;
    case Interactive_kind:
        // Set before the walk because visit_stmt reads it to decide whether top-level expressions
        // are displayed.
        c->c_interactive = 1;
        for (int i = 0; ok && i < ov_astseq_len(mod->v.Interactive.body); i++)
            ok = visit_stmt(c, ov_astseq_get<stmt_ty>(mod->v.Interactive.body, i));
        break;
    case Expression_kind:
        ok = visit_expr(c, mod->v.Expression.body) && _OvCompiler_AddOp(c, RETURN_VALUE);
        add_none = 0;
        break;
    case Suite_kind:
        OvErr_SetString(OvExc_SystemError, "suite should not be possible");
        ok = false;
        break;
    default:
        OvErr_Format(OvExc_SystemError, "module kind %d should not be possible",
                     (int)mod->kind);
        ok = false;
        break;
    }
    if (ok)
        *result = _OvAssembler_Assemble(c, add_none);
    exit_scope(c);
    return ok && *result;
}

// Frees every unit still open after a failure: the current one and the suspended ones.
void free_units(OvCompiler *c)
{
    // After a complete run exit_scope has left c->u null and the stack empty, so there is nothing
    // to do. The capsules do not own their units, which is why they are freed here by hand and
    // before c_stack is released.
    if (c->u) {
        unit_free(c->u);
        c->u = nullptr;
    }
    if (!c->c_stack)
        return;
    for (Ov_ssize_t i = OvList_GET_SIZE(c->c_stack) - 1; i >= 0; i--) {
        void *p = OvCapsule_GetPointer(OvList_GET_ITEM(c->c_stack, i), kUnitCapsule);
        if (p)
            unit_free(static_cast<OvCompilerUnit *>(p));
    }
}

}  // namespace

extern "C" OvCodeObject *OvAST_Compile(mod_ty mod, const char *filename, OvCompilerFlags *flags,
                                       OvArena *arena)
{
    OV_NAME(doc, "__doc__");
    if (!doc)
        return nullptr;
    OvCompiler compiler;
    OvCompiler *c = &compiler;
    // The zeroing lets the cleanup at the end run from any point of failure, with a null c->u and
    // null tables for whatever was not reached.
    memset(c, 0, sizeof *c);
    c->c_stack = OvList_New(0);
    if (!c->c_stack)
        return nullptr;
    c->c_filename = filename;
    c->c_arena = arena;
    OvCodeObject *co = nullptr;
    OvCompilerFlags local_flags;
    c->c_future = OvFuture_FromAST(mod, filename);
    if (c->c_future) {
        // A caller without flags gets a local set that lives as long as this call. A caller with
        // flags gets the merged result written back, so features switched on by this source also
        // apply to what it compiles next with the same flags.
        if (!flags) {
            local_flags.cf_flags = 0;
            flags = &local_flags;
        }
        int merged = c->c_future->ff_features | flags->cf_flags;
        c->c_future->ff_features = merged;
        flags->cf_flags = merged;
        c->c_flags = flags;
        c->c_nestlevel = 0;
        c->c_st = OvSymtable_Build(mod, filename, c->c_future);
        // Makes sure that a null result comes with an exception, even if building the table set
        // none.
        if (!c->c_st) {
            if (!OvErr_Occurred())
                OvErr_SetString(OvExc_SystemError, "no symtable");
        } else if (!compile_mod(c, mod, &co)) {
            Ov_XDECREF(co);
            co = nullptr;
        }
    }
    free_units(c);
    // The units go first, then the symbol table, the future record and the stack list. The code
    // object is returned as a new reference, or null after a failure.
    OvSymtable_Free(c->c_st);
    if (c->c_future)
        OvObject_Free(c->c_future);
    Ov_DECREF(c->c_stack);
    return co;
}

// Returns a new reference in every successful case, also when the name is unchanged, so callers
// release the result without asking which case applied. Null means an error is set.
extern "C" OvObject *_Ov_Mangle(OvObject *privateobj, OvObject *ident)
{
    // Only str names inside a class with a str name can be private.
    if (privateobj == nullptr || !OvString_Check(privateobj) || !OvString_Check(ident)) {
        Ov_INCREF(ident);
        return ident;
    }
    const char *name = OvString_AS_STRING(ident);
    const Ov_ssize_t nlen = OvString_GET_SIZE(ident);
    // "__x" is private; "__x__" and dotted names ("__x.y", from imports) are not.
    if (nlen < 2 || name[0] != '_' || name[1] != '_' ||
        (name[nlen - 1] == '_' && name[nlen - 2] == '_') ||
        memchr(name, '.', (size_t)nlen) != nullptr) {
        Ov_INCREF(ident);
        return ident;
    }
    const char *p = OvString_AS_STRING(privateobj);
    Ov_ssize_t plen = OvString_GET_SIZE(privateobj);
    // The class name without its leading underscores; nothing left keeps the name as it is.
    while (plen > 0 && *p == '_') {
        p++;
        plen--;
    }
    if (plen == 0) {
        Ov_INCREF(ident);
        return ident;
    }
    // Checked before adding, so 1 + plen + nlen cannot exceed the largest size.
    if (plen + nlen >= OV_SSIZE_T_MAX - 1) {
        OvErr_SetString(OvExc_OverflowError, "private identifier too large to be mangled");
        return nullptr;
    }
    // Passing null asks for an uninitialised string of that length, filled in below. For class
    // _Foo and __x the parts are "_", "Foo" and "__x", which makes 1 + 3 + 3 = 7 characters:
    // _Foo__x.
    OvObject *result = OvString_FromStringAndSize(nullptr, 1 + plen + nlen);
    if (result == nullptr)
        return nullptr;
    char *buffer = OvString_AS_STRING(result);
    buffer[0] = '_';
    memcpy(buffer + 1, p, (size_t)plen);
    memcpy(buffer + 1 + plen, name, (size_t)nlen);
    return result;
}
