// The assembler: lays out the basic blocks of a finished compiler unit, resolves jumps,
// writes co_code and co_lnotab, sizes the value stack and makes the code object.
#include "internal/core.h"
#include "internal/bytecode.h"
#include "internal/compiler.h"
#include "internal/ref.h"

#include <limits.h>
#include <string.h>

OV_SOURCE_FILE("Orvane\\assemble");

namespace {

struct Assembler {
    OvObject *a_bytecode = nullptr;  // str being filled with co_code
    int a_offset = 0;                // bytes written
    OvBasicBlock **a_postorder = nullptr;
    int a_nblocks = 0;
    OvObject *a_lnotab = nullptr;  // str being filled with co_lnotab
    int a_lnotab_off = 0;
    int a_lineno = 0;      // line of the last table entry
    int a_lineno_off = 0;  // code offset of the last table entry

    ~Assembler()
    {
        Ov_XDECREF(a_bytecode);
        Ov_XDECREF(a_lnotab);
        if (a_postorder)
            OvObject_Free(a_postorder);
    }
};

// One step of the depth-first walks: the block and how far its jumps have been followed.
struct WalkFrame {
    OvBasicBlock *b;
    int i;      // next instruction to look at
    int depth;  // stack-size walk only
    bool next_done;
};

// A growable array of walk frames from the object allocator; the walks keep their own stack
// so that long chains of blocks cannot exhaust the native one.
struct WalkStack {
    WalkFrame *items = nullptr;
    size_t size = 0, cap = 0;
    ~WalkStack()
    {
        if (items)
            OvObject_Free(items);
    }
    bool push(const WalkFrame &f)
    {
        if (size == cap) {
            size_t ncap = cap ? cap * 2 : 64;
            void *p = OvObject_Realloc(items, ncap * sizeof(WalkFrame));
            if (!p) {
                OvErr_NoMemory();
                return false;
            }
            items = static_cast<WalkFrame *>(p);
            cap = ncap;
        }
        items[size++] = f;
        return true;
    }
};

// Post-order of a depth-first walk from the entry: a block after its fall-through
// successor and after the targets of its jumps, in instruction order.
bool dfs(Assembler *a, OvBasicBlock *entry)
{
    WalkStack stack;
    entry->b_seen = 1;
    if (!stack.push({entry, 0, 0, false}))
        return false;
    while (stack.size) {
        WalkFrame &f = stack.items[stack.size - 1];
        OvBasicBlock *b = f.b;
        if (!f.next_done) {
            f.next_done = true;
            if (b->b_next && !b->b_next->b_seen) {
                b->b_next->b_seen = 1;
                if (!stack.push({b->b_next, 0, 0, false}))
                    return false;
            }
            continue;
        }
        OvBasicBlock *child = nullptr;
        while (f.i < b->b_iused) {
            OvInstruction *instr = &b->b_instr[f.i++];
            if ((instr->i_jrel || instr->i_jabs) && !instr->i_target->b_seen) {
                child = instr->i_target;
                break;
            }
        }
        if (child) {
            child->b_seen = 1;
            if (!stack.push({child, 0, 0, false}))
                return false;
            continue;
        }
        a->a_postorder[a->a_nblocks++] = b;
        stack.size--;
    }
    return true;
}

// The deepest value stack any path reaches. A block is walked again only when reached with a
// greater depth than before; the seen mark guards the path being walked against cycles. A
// frame whose `next_done` is set waits only for its last walk to come back.
bool stackdepth(OvBasicBlock *entry, OvBasicBlock *blocks, int *result)
{
    for (OvBasicBlock *b = blocks; b; b = b->b_list) {
        b->b_seen = 0;
        b->b_startdepth = INT_MIN;
    }
    int maxdepth = 0;
    WalkStack stack;
    bool failed = false;
    // Starts the walk of a block; false when nothing was pushed (or on failure).
    auto enter = [&](OvBasicBlock *b, int depth) -> bool {
        if (b->b_seen || b->b_startdepth >= depth)
            return false;
        b->b_seen = 1;
        b->b_startdepth = depth;
        if (!stack.push({b, 0, depth, false}))
            failed = true;
        return true;
    };
    enter(entry, 0);
    while (stack.size && !failed) {
        size_t fi = stack.size - 1;
        OvBasicBlock *b = stack.items[fi].b;
        if (stack.items[fi].next_done) {
            b->b_seen = 0;
            stack.size--;
            continue;
        }
        bool pushed = false;
        while (stack.items[fi].i < b->b_iused) {
            WalkFrame &f = stack.items[fi];
            OvInstruction *instr = &b->b_instr[f.i++];
            f.depth += opcode_stack_effect(instr->i_opcode, instr->i_oparg);
            if (f.depth > maxdepth)
                maxdepth = f.depth;
            if (!(instr->i_jrel || instr->i_jabs))
                continue;
            int op = instr->i_opcode;
            int target_depth = f.depth;
            if (op == FOR_ITER) {
                target_depth = f.depth - 2;
            } else if (op == PUSH_EXCEPT_BLOCK || op == PUSH_FINALLY_BLOCK) {
                target_depth = f.depth + 3;
                if (target_depth > maxdepth)
                    maxdepth = target_depth;
            } else if (op == JUMP_IF_TRUE_OR_POP || op == JUMP_IF_FALSE_OR_POP) {
                f.depth--;
            }
            // After an unconditional jump the rest of the block is dead.
            if (op == JUMP_ABSOLUTE || op == JUMP_FORWARD)
                f.next_done = true;
            bool stop = f.next_done;
            if (enter(instr->i_target, target_depth)) {
                pushed = true;
                break;
            }
            if (stop)
                break;
        }
        if (pushed || stack.items[fi].next_done)
            continue;
        stack.items[fi].next_done = true;
        if (b->b_next)
            enter(b->b_next, stack.items[fi].depth);
    }
    if (failed)
        return false;
    *result = maxdepth;
    return true;
}

// Byte offsets of the blocks in layout order, then the arguments of the jumps; repeated
// until the number of arguments that need a prefix stops changing.
void resolve_jumps(Assembler *a)
{
    int last_extended = 0;
    for (;;) {
        int offset = 0;
        for (int i = a->a_nblocks - 1; i >= 0; i--) {
            OvBasicBlock *b = a->a_postorder[i];
            b->b_offset = offset;
            for (int j = 0; j < b->b_iused; j++)
                offset += _OvInstr_Size(b->b_instr[j].i_opcode, (Ov_ulong)b->b_instr[j].i_oparg);
        }
        int extended = 0;
        for (int i = a->a_nblocks - 1; i >= 0; i--) {
            OvBasicBlock *b = a->a_postorder[i];
            int off = b->b_offset;
            for (int j = 0; j < b->b_iused; j++) {
                OvInstruction *instr = &b->b_instr[j];
                int size = _OvInstr_Size(instr->i_opcode, (Ov_ulong)instr->i_oparg);
                off += size;
                if (instr->i_jabs)
                    instr->i_oparg = instr->i_target->b_offset;
                else if (instr->i_jrel)
                    instr->i_oparg = instr->i_target->b_offset - off;
                else
                    continue;
                if ((Ov_ulong)instr->i_oparg > 0xFFFF)
                    extended++;
            }
        }
        if (extended == last_extended)
            return;
        last_extended = extended;
    }
}

bool lnotab_entry(Assembler *a, OvInstruction *instr)
{
    int d_bytecode = a->a_offset - a->a_lineno_off;
    int d_lineno = instr->i_lineno - a->a_lineno;
    // Lines only move forward within a unit; a line behind the last entry adds nothing.
    if ((d_bytecode == 0 && d_lineno == 0) || d_lineno < 0)
        return true;
    Ov_ssize_t need = _OvLnotab_StepSize(d_bytecode, d_lineno);
    Ov_ssize_t len = OvString_GET_SIZE(a->a_lnotab);
    if (a->a_lnotab_off + need >= len) {
        if (len > 0x3FFFFFFF) {
            OvErr_NoMemory();
            return false;
        }
        Ov_ssize_t nlen = len * 2;
        if (nlen < a->a_lnotab_off + need)
            nlen = a->a_lnotab_off + need;
        if (_OvString_Resize(&a->a_lnotab, nlen) < 0)
            return false;
    }
    auto *start = reinterpret_cast<unsigned char *>(OvString_AS_STRING(a->a_lnotab)) +
                  a->a_lnotab_off;
    unsigned char *end = _OvLnotab_WriteStep(start, d_bytecode, d_lineno);
    a->a_lnotab_off += (int)(end - start);
    a->a_lineno = instr->i_lineno;
    a->a_lineno_off = a->a_offset;
    return true;
}

bool emit(Assembler *a, OvInstruction *instr)
{
    int size = _OvInstr_Size(instr->i_opcode, (Ov_ulong)instr->i_oparg);
    if (instr->i_lineno && !lnotab_entry(a, instr))
        return false;
    Ov_ssize_t len = OvString_GET_SIZE(a->a_bytecode);
    if (a->a_offset + size >= len) {
        if (len > OV_SSIZE_T_MAX / 2) {
            OvErr_NoMemory();
            return false;
        }
        if (_OvString_Resize(&a->a_bytecode, len * 2) < 0)
            return false;
    }
    auto *out = reinterpret_cast<unsigned char *>(OvString_AS_STRING(a->a_bytecode)) +
                a->a_offset;
    a->a_offset += _OvInstr_Write(out, instr->i_opcode, (Ov_ulong)instr->i_oparg);
    return true;
}

// The objects of a unit dict (constant key -> index) at their indexes, shifted down by
// `offset`: a list, or a tuple when `as_tuple`.
OvObject *dict_items(OvObject *dict, Ov_ssize_t offset, bool as_tuple)
{
    Ov_ssize_t n = OvDict_Size(dict);
    OvObject *out = as_tuple ? OvTuple_New(n) : OvList_New(n);
    if (!out)
        return nullptr;
    Ov_ssize_t pos = 0;
    OvObject *k, *v;
    while (OvDict_Next(dict, &pos, &k, &v)) {
        Ov_ssize_t i = OvInt_AS_LONG(v) - offset;
        OvObject *o = OvTuple_GET_ITEM(k, 1);
        if (i < 0 || i >= n) {
            Ov_DECREF(out);
            OvErr_BadInternalCallHere();
            return nullptr;
        }
        Ov_INCREF(o);
        if (as_tuple)
            OvTuple_SET_ITEM(out, i, o);
        else
            OvList_SET_ITEM(out, i, o);
    }
    return out;
}

int code_flags(OvCompiler *c)
{
    OvCompilerUnit *u = c->u;
    OvSTEntryObject *ste = u->u_ste;
    int flags = 0;
    if (ste->ste_type == TYPE_FUNCTION) {
        flags |= CO_NEW_LOCALS;
        if (!ste->ste_unoptimized)
            flags |= CO_FAST_LOCALS;
        if (ste->ste_nested)
            flags |= CO_NESTED;
        if (ste->ste_flags & ENTRY_IS_GENERATOR)
            flags |= CO_GENERATOR;
        if (ste->ste_flags & ENTRY_HAS_VARARGS)
            flags |= CO_VARARG;
        if (ste->ste_flags & ENTRY_HAS_VARKEYWORDS)
            flags |= CO_KWARG;
    }
    flags |= c->c_flags->cf_flags & CO_FUTURE_MASK;
    if (OvDict_Size(u->u_freevars) == 0 && OvDict_Size(u->u_cellvars) == 0)
        flags |= CO_NO_FREE_VARS;
    return flags;
}

OvCodeObject *make_code(OvCompiler *c, Assembler *a, int maxdepth)
{
    OvCompilerUnit *u = c->u;
    OvRef consts(dict_items(u->u_consts, 0, false));
    OvRef names(dict_items(u->u_names, 0, true));
    OvRef varnames(dict_items(u->u_varnames, 0, true));
    OvRef cellvars(dict_items(u->u_cellvars, 0, true));
    if (!consts.p || !names.p || !varnames.p || !cellvars.p)
        return nullptr;
    OvRef freevars(dict_items(u->u_freevars, OvTuple_GET_SIZE(cellvars.p), true));
    OvRef filename(OvString_FromString(c->c_filename ? c->c_filename : "<unknown>"));
    if (!freevars.p || !filename.p)
        return nullptr;
    int nlocals = (int)OvDict_Size(u->u_varnames);
    int flags = code_flags(c);
    OvRef bytecode(OvCode_Optimize(a->a_bytecode, consts, names, a->a_lnotab));
    if (!bytecode.p)
        return nullptr;
    OvRef conststuple(OvList_AsTuple(consts));
    if (!conststuple.p)
        return nullptr;
    return OvCode_New28(u->u_argcount, u->u_kwonlyargcount, nlocals, maxdepth, flags, bytecode,
                        conststuple, names, varnames, freevars, cellvars, filename, u->u_name,
                        u->u_firstlineno, a->a_lnotab);
}

}  // namespace

OvCodeObject *_OvAssembler_Assemble(OvCompiler *c, int add_none)
{
    OvCompilerUnit *u = c->u;
    // Code that does not end in a return returns None (or, for an expression, the value
    // already on the stack).
    if (!u->u_curblock->b_return) {
        if (!_OvCompiler_NextBlock(c))
            return nullptr;
        if (add_none) {
            OvObject *none = Ov_None;
            if (!_OvCompiler_AddOpObject(c, LOAD_CONST, u->u_consts, none))
                return nullptr;
        }
        if (!_OvCompiler_AddOp(c, RETURN_VALUE))
            return nullptr;
    }
    int nblocks = 0;
    OvBasicBlock *entry = nullptr;
    for (OvBasicBlock *b = u->u_blocks; b; b = b->b_list) {
        nblocks++;
        entry = b;
    }
    if (!u->u_firstlineno)
        u->u_firstlineno = entry->b_iused ? entry->b_instr[0].i_lineno : 1;

    Assembler a;
    a.a_bytecode = OvString_FromStringAndSize(nullptr, 128);
    a.a_lnotab = OvString_FromStringAndSize(nullptr, 16);
    a.a_postorder = static_cast<OvBasicBlock **>(
        OvObject_Malloc(sizeof(OvBasicBlock *) * (size_t)(nblocks ? nblocks : 1)));
    a.a_lineno = u->u_firstlineno;
    if (!a.a_bytecode || !a.a_lnotab || !a.a_postorder) {
        if (!OvErr_Occurred())
            OvErr_NoMemory();
        return nullptr;
    }
    for (OvBasicBlock *b = u->u_blocks; b; b = b->b_list)
        b->b_seen = 0;
    if (!dfs(&a, entry))
        return nullptr;
    resolve_jumps(&a);
    for (int i = a.a_nblocks - 1; i >= 0; i--) {
        OvBasicBlock *b = a.a_postorder[i];
        for (int j = 0; j < b->b_iused; j++)
            if (!emit(&a, &b->b_instr[j]))
                return nullptr;
    }
    if (_OvString_Resize(&a.a_lnotab, a.a_lnotab_off) < 0 ||
        _OvString_Resize(&a.a_bytecode, a.a_offset) < 0)
        return nullptr;
    int maxdepth = 0;
    if (!stackdepth(entry, u->u_blocks, &maxdepth))
        return nullptr;
    return make_code(c, &a, maxdepth);
}
