// Frames: creation with record reuse, the block stack, fast locals and the locals mapping,
// and the `frame` type with the debugger's jump through f_lineno.
#include "internal/core.h"
#include "internal/frame.h"
#include "platform/errnomap.h"

#include <errno.h>

// Creates, fills and releases the records that running code executes in, and exposes them to
// scripts as the `frame` object. OvFrame_New takes a record from the code object's own cache, then
// from the free list, then from the allocator; frame_dealloc and _OvFrame_ReleaseRest give it back
// through _OvFrame_Recycle, which expects the slots to be empty already. One array in the record
// holds locals, cells and free variables, followed by the value stack. f_locals is a separate
// mapping that matches those slots only after OvFrame_FastToLocals or OvFrame_LocalsToFast has
// copied between them. Whether f_trace is set decides where the line number comes from.
OV_SOURCE_FILE("Objects\\frameobject");

// Released records kept for reuse, linked through f_back.
OvFrameObject *_OvFrame_free_list = nullptr;
// Length of the list above. The two change together, because _OvFrame_Recycle compares this count
// with its limit instead of walking the list.
int _OvFrame_numfree = 0;

namespace {

// Interned "__builtins__", the key of a module's builtins in its globals.
OvObject *builtin_object = nullptr;

inline Ov_ssize_t ncells(OvCodeObject *co) { return OvTuple_GET_SIZE(co->co_cellvars); }
inline Ov_ssize_t nfrees(OvCodeObject *co) { return OvTuple_GET_SIZE(co->co_freevars); }

// Slots before the value stack: locals, cells, free variables.
inline Ov_ssize_t fixed_slots(OvCodeObject *co) { return co->co_nlocals + ncells(co) + nfrees(co); }

// Untracks the frame before releasing anything, so a collection started by one of the releases
// cannot visit a half-emptied record. The memory is not freed here: _OvFrame_Recycle decides
// whether the record is kept.
void frame_dealloc(OvObject *self)
{
    OvFrameObject *f = (OvFrameObject *)self;
    _OvObject_GC_UNTRACK(f);
    // Dropping f_back can destroy the caller's frame, which drops its own f_back in turn. The
    // trashcan bounds that recursion, so a long chain of frames does not exhaust the C stack.
    Ov_TRASHCAN_SAFE_BEGIN(f)
    OvObject **valuestack = f->f_stack_base;
    // These slots are set to null, not just released, because a record cached on its code is
    // reused without being emptied again.
    for (OvObject **p = f->f_slots; p < valuestack; p++)
        Ov_CLEAR(*p);
    // A null top means there is no stack range to release. The entries are not nulled, since
    // OvFrame_New resets the top to the base and old values above it are not visited.
    if (f->f_stack_top != nullptr)
        for (OvObject **p = valuestack; p < f->f_stack_top; p++)
            Ov_XDECREF(*p);
    Ov_XDECREF(f->f_back);
    Ov_XDECREF(f->f_builtins);
    Ov_XDECREF(f->f_globals);
    // From here on the fields are nulled as well as released. OvFrame_New leaves f_locals alone
    // for code with fast, new locals and counts on finding null there, whereas f_back, f_builtins
    // and f_globals are overwritten for each new frame.
    Ov_CLEAR(f->f_locals);
    Ov_CLEAR(f->f_trace);
    Ov_CLEAR(f->f_exc_type);
    Ov_CLEAR(f->f_exc_value);
    Ov_CLEAR(f->f_exc_traceback);

    _OvFrame_Recycle(f);
    Ov_TRASHCAN_SAFE_END(f)
}

// Reports the references the frame holds, the live part of the value stack included. A reference
// left out here would look to the collector like one from outside, and a cycle through it would
// not be found.
int frame_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    OvFrameObject *f = (OvFrameObject *)self;
    Ov_VISIT(f->f_back);
    Ov_VISIT(f->f_code);
    Ov_VISIT(f->f_builtins);
    Ov_VISIT(f->f_globals);
    Ov_VISIT(f->f_locals);
    Ov_VISIT(f->f_trace);
    Ov_VISIT(f->f_exc_type);
    Ov_VISIT(f->f_exc_value);
    Ov_VISIT(f->f_exc_traceback);
    OvObject **valuestack = f->f_stack_base;
    for (OvObject **p = f->f_slots; p < valuestack; p++)
        Ov_VISIT(*p);
    if (f->f_stack_top != nullptr)
        for (OvObject **p = valuestack; p < f->f_stack_top; p++)
            Ov_VISIT(*p);
    return 0;
}

// Breaks cycles by emptying slots, stack, trace function and saved exception. f_code, f_back,
// f_builtins and f_globals stay, and f_code must, because frame_dealloc still reaches it through
// _OvFrame_Recycle, which reads it without a null check.
int frame_clear(OvObject *self)
{
    OvFrameObject *f = (OvFrameObject *)self;
    // A generator that reaches this frame must see it finished.
    OvObject **oldtop = f->f_stack_top;
    // The old top is kept in a local because the last loop needs it. The field is nulled before
    // the first release, since releasing a value can run code that looks at this frame.
    f->f_stack_top = nullptr;
    Ov_CLEAR(f->f_exc_type);
    Ov_CLEAR(f->f_exc_value);
    Ov_CLEAR(f->f_exc_traceback);
    Ov_CLEAR(f->f_trace);
    OvObject **valuestack = f->f_stack_base;
    for (OvObject **p = f->f_slots; p < valuestack; p++)
        Ov_CLEAR(*p);
    if (oldtop != nullptr)
        for (OvObject **p = valuestack; p < oldtop; p++)
            Ov_CLEAR(*p);
    return 0;
}

// ---- locals ----

// Stores values[j] (or, with deref, the contents of the cell there) under map[j] in the
// mapping, or deletes the name when the slot is empty. Errors are dropped.
void map_to_dict(OvObject *map, Ov_ssize_t nmap, OvObject *dict, OvObject **values, bool deref)
{
    // The mapping is reached through the generic item calls, so f_locals may be something other
    // than a plain dict.
    for (Ov_ssize_t j = nmap; --j >= 0;) {
        OvObject *key = OvTuple_GET_ITEM(map, j);
        OvObject *value = values[j];
        // A cell slot whose content is not a cell counts as empty, so its name is deleted from the
        // mapping.
        if (deref && value != nullptr)
            value = OvCell_Check(value) ? OvCell_GET(value) : nullptr;
        if (value == nullptr) {
            // The name may not be in the mapping at all, and that failure is expected, so it is
            // cleared like the others.
            if (OvObject_DelItem(dict, key) != 0)
                OvErr_Clear();
        } else if (OvObject_SetItem(dict, key, value) != 0) {
            OvErr_Clear();
        }
    }
}

// The way back: a name missing from the mapping empties its slot only when clear is set.
void dict_to_map(OvObject *map, Ov_ssize_t nmap, OvObject *dict, OvObject **values, bool deref,
                 int clear)
{
    for (Ov_ssize_t j = nmap; --j >= 0;) {
        OvObject *key = OvTuple_GET_ITEM(map, j);
        // The lookup returns a new reference, or null with an error set. The reference is dropped
        // at the end of each round, so a slot or cell that keeps the value needs its own.
        OvObject *value = OvObject_GetItem(dict, key);
        if (value == nullptr)
            OvErr_Clear();
        // With clear at 0 a missing name leaves the slot as it was. With clear nonzero it goes on
        // with a null value, which empties the slot.
        if (value != nullptr || clear) {
            if (deref) {
                OvObject *cell = values[j];
                OvObject *current = cell != nullptr && OvCell_Check(cell) ? OvCell_GET(cell) : nullptr;
                // The cell object itself stays in its slot and only its content changes, so
                // closures sharing the cell see the new value.
                if (cell == nullptr || current != value) {
                    if (OvCell_Set(cell, value) < 0)
                        OvErr_Clear();
                }
            } else if (values[j] != value) {
                // The slot gets its new value before the old one is released, because that release
                // can run a destructor that reads the frame's slots.
                OvObject *old = values[j];
                Ov_XINCREF(value);
                values[j] = value;
                Ov_XDECREF(old);
            }
        }
        Ov_XDECREF(value);
    }
}

// Calls step(names, count, slots, deref) for the locals (at most as many as co_varnames
// names), then the cells and, for code with fast locals only, the free variables: a class
// body's namespace must not receive them.
template <class Step>
void for_each_local_group(OvFrameObject *f, Step step)
{
    OvCodeObject *co = f->f_code;
    OvObject *map = co->co_varnames;
    if (!OvTuple_Check(map))
        return;
    // Debuggers convert locals between any two steps of a program: nothing the program
    // could look at afterwards may change.
    OvObject *error_type, *error_value, *error_traceback;
    // Fetching takes the pending error away, so the steps can raise and clear errors of their own
    // without losing it. OvErr_Restore puts it back at the end, so no path may return between the
    // two.
    OvErr_Fetch(&error_type, &error_value, &error_traceback);
    int saved_errno = errno;
    Ov_ulong saved_error = OvPlat_GetLastError();
    // With 3 locals, 2 cells and 1 free variable, the groups start at slots 0, 3 and 5, and the
    // value stack begins at slot 6.
    OvObject **fast = f->f_slots;
    Ov_ssize_t j = OvTuple_GET_SIZE(map);
    // co_varnames may hold fewer or more names than there are local slots. The smaller count is
    // used, so neither the tuple nor the locals are overrun.
    if (j > co->co_nlocals)
        j = co->co_nlocals;
    if (co->co_nlocals)
        step(map, j, fast, false);
    Ov_ssize_t nc = ncells(co), nf = nfrees(co);
    if (nc || nf) {
        step(co->co_cellvars, nc, fast + co->co_nlocals, true);
        // The same test applies in both directions, so for a class body free variables are neither
        // copied out to the namespace nor overwritten from it.
        if (co->co_flags & CO_FAST_LOCALS)
            step(co->co_freevars, nf, fast + co->co_nlocals + nc, true);
    }
    OvPlat_SetLastError(saved_error);
    errno = saved_errno;
    OvErr_Restore(error_type, error_value, error_traceback);
}

// ---- attributes ----

#define FRAME_OFF(x) offsetof(OvFrameObject, x)
OvMemberDef frame_memberlist[] = {
    {"f_back", T_OBJECT, FRAME_OFF(f_back), READONLY, nullptr},
    {"f_code", T_OBJECT, FRAME_OFF(f_code), READONLY, nullptr},
    {"f_builtins", T_OBJECT, FRAME_OFF(f_builtins), READONLY, nullptr},
    {"f_globals", T_OBJECT, FRAME_OFF(f_globals), READONLY, nullptr},
    {"f_lasti", T_INT, FRAME_OFF(f_lasti), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
#undef FRAME_OFF

// OvFrame_FastToLocals returns nothing and clears its own error when it cannot make the dict. A
// null f_locals after the call is the only sign of that, so the memory error is raised again here.
OvObject *frame_getlocals(OvObject *self, void *)
{
    OvFrameObject *f = (OvFrameObject *)self;
    OvFrame_FastToLocals(f);
    if (f->f_locals == nullptr)
        return OvErr_NoMemory();
    Ov_INCREF(f->f_locals);
    return f->f_locals;
}

OvObject *frame_getlineno(OvObject *self, void *)
{
    return OvInt_FromLong(OvFrame_GetLineNumber((OvFrameObject *)self));
}

// Must name each opcode that pushes a block at run time. Both scans in frame_setlineno count depth
// with it, so an opcode missing here would let a jump land at the wrong depth.
bool pushes_block(int op)
{
    return op == PUSH_LOOP_BLOCK || op == PUSH_EXCEPT_BLOCK || op == PUSH_FINALLY_BLOCK ||
           op == WITH_ENTER || op == PUSH_ASYNC_WITH_BLOCK;
}

// Blocks whose POP_BLOCK enters a clause that END_FINALLY closes.
bool finally_kind(int op)
{
    return op == PUSH_FINALLY_BLOCK || op == WITH_ENTER || op == PUSH_ASYNC_WITH_BLOCK;
}

// Opcodes from FIRST_OPCODE_WITH_ARG up carry a two-byte argument. Scans have to advance by this
// size, or they would read argument bytes as opcodes.
inline Ov_ssize_t instr_size(int op) { return op >= FIRST_OPCODE_WITH_ARG ? 3 : 1; }

int value_error(const char *msg)
{
    OvErr_SetString(OvExc_ValueError, msg);
    return -1;
}

// The debugger's jump: moves a frame stopped at a line event to another line of its code,
// refusing jumps into blocks, into or out of finally clauses, and from yields.
int frame_setlineno(OvObject *self, OvObject *value, void *)
{
    // The work goes in stages: check the state, turn the line into an offset, compare finally
    // clauses, compare block depth, unwind. The frame is not modified until all checks have
    // passed, so a refused jump leaves it as it was.
    OvFrameObject *f = (OvFrameObject *)self;
    if (value == nullptr) {
        OvErr_SetString(OvExc_AttributeError, "cannot delete attribute");
        return -1;
    }
    if (!OvInt_Check(value))
        return value_error("lineno must be an integer");
    // No instruction has run yet. This also keeps -1 from being used as an index into the code
    // below.
    if (f->f_lasti == -1)
        return value_error("can't jump from the 'call' trace event of a new frame");
    // OvFrame_GetLineNumber reads f_lineno only while a trace function is set, so without one the
    // assignment would not show.
    if (f->f_trace == nullptr)
        return value_error("f_lineno can only be set by a trace function");
    // The unwinding at the end pops values through f_stack_top, so it cannot be null.
    if (f->f_stack_top == nullptr)
        return value_error("can only jump from a 'line' trace event");

    OvCodeObject *co = f->f_code;
    int new_lineno = (int)OvInt_AS_LONG(value);
    int new_lasti = -1;
    if (new_lineno < co->co_firstlineno) {
        OvErr_Format(OvExc_ValueError, "line %d comes before the current code block", new_lineno);
        return -1;
    }
    // The table loop tests a line only after adding an entry's increments, so the first line is
    // handled apart and starts at offset 0.
    if (new_lineno == co->co_firstlineno) {
        new_lasti = 0;
    } else {
        const unsigned char *lnotab = (const unsigned char *)OvString_AS_STRING(co->co_lnotab);
        Ov_ssize_t lnotab_len = OvString_GET_SIZE(co->co_lnotab);
        int addr = 0, line = co->co_firstlineno;
        for (Ov_ssize_t i = 0; i + 1 < lnotab_len; i += 2) {
            addr += lnotab[i];
            line += lnotab[i + 1];
            if (line >= new_lineno) {
                new_lasti = addr;
                new_lineno = line;
                break;
            }
        }
    }
    if (new_lasti == -1) {
        OvErr_Format(OvExc_ValueError, "line %d comes after the current code block", new_lineno);
        return -1;
    }

    const unsigned char *code = (const unsigned char *)OvString_AS_STRING(co->co_code);
    Ov_ssize_t code_len = OvString_GET_SIZE(co->co_code);
    if (f->f_lasti < code_len && code[f->f_lasti] == YIELD_VALUE)
        return value_error("can't jump from a yield statement");
    // An except clause starts by working on the exception values it expects on the stack, and a
    // line opening with one of these opcodes is taken for such a clause.
    if (new_lasti < code_len && (code[new_lasti] == DUP_TOP || code[new_lasti] == POP_TOP))
        return value_error("can't jump to 'except' line as there's no exception");

    // Which finally clause (by its setup offset) each end is in, -1 for none.
    int setup_addr[CO_MAXBLOCKS], setup_op[CO_MAXBLOCKS];
    // Set once the scan has passed the POP_BLOCK of that entry, which stays on this stack until
    // END_FINALLY so that the clause's instructions can be tied to it.
    bool in_finally[CO_MAXBLOCKS];
    int top = 0;
    int new_lasti_setup = -1, f_lasti_setup = -1;
    // Follows the code in address order from the start, not in execution order, keeping a stack of
    // the blocks that enclose each instruction.
    for (Ov_ssize_t addr = 0; addr < code_len; addr += instr_size(code[addr])) {
        int op = code[addr];
        if (pushes_block(op)) {
            if (top == CO_MAXBLOCKS)
                break;  // corrupt code; the compiler never nests this deep
            setup_addr[top] = (int)addr;
            setup_op[top] = op;
            in_finally[top] = false;
            top++;
        } else if (op == POP_BLOCK) {
            if (top > 0) {
                if (finally_kind(setup_op[top - 1]))
                    in_finally[top - 1] = true;
                else
                    top--;
            }
        } else if (op == END_FINALLY) {
            if (top > 0 && finally_kind(setup_op[top - 1]))
                top--;
        }
        // The instruction's own effect has been applied by now, so a POP_BLOCK that opens a clause
        // already counts as inside it.
        if (addr == new_lasti || addr == f->f_lasti) {
            int setup = -1;
            // The innermost clause wins. Its setup offset serves as its identity: two ends that
            // both give 20 lie in the same clause and may be joined, while 20 against -1 is
            // refused.
            for (int i = top - 1; i >= 0; i--) {
                if (in_finally[i]) {
                    setup = setup_addr[i];
                    break;
                }
            }
            if (addr == new_lasti)
                new_lasti_setup = setup;
            if (addr == f->f_lasti)
                f_lasti_setup = setup;
        }
    }
    if (new_lasti_setup != f_lasti_setup)
        return value_error("can't jump into or out of a 'finally' block");

    // Block depth between the two offsets: a jump may leave blocks, never enter one.
    int min_addr = new_lasti < f->f_lasti ? new_lasti : f->f_lasti;
    int max_addr = new_lasti < f->f_lasti ? f->f_lasti : new_lasti;
    // delta_iblock is the net change in depth from the lower to the higher offset, and
    // min_delta_iblock the lowest point reached on the way.
    int delta_iblock = 0, min_delta_iblock = 0;
    for (Ov_ssize_t addr = min_addr; addr < max_addr && addr < code_len;
         addr += instr_size(code[addr])) {
        int op = code[addr];
        if (pushes_block(op))
            delta_iblock++;
        else if (op == POP_BLOCK)
            delta_iblock--;
        if (delta_iblock < min_delta_iblock)
            min_delta_iblock = delta_iblock;
    }
    // With one block open, a forward jump over a POP_BLOCK gives delta -1 and minimum -1, so both
    // depths are 0 and the jump is allowed. Passing a push instead gives a new depth of 2 against
    // a minimum of 1, which is refused.
    int min_iblock = f->f_block_count + min_delta_iblock;
    int new_iblock = new_lasti > f->f_lasti ? f->f_block_count + delta_iblock
                                            : f->f_block_count - delta_iblock;
    if (new_iblock > min_iblock)
        return value_error("can't jump into the middle of a block");

    // Leave the blocks being jumped out of, dropping what they keep on the value stack.
    while (f->f_block_count > new_iblock) {
        OvFrameBlock *b = &f->f_blocks[--f->f_block_count];
        // level is the stack height recorded with the block, so whatever lies above it was pushed
        // inside.
        while (f->f_stack_top - f->f_stack_base > b->level) {
            OvObject *v = *--f->f_stack_top;
            Ov_XDECREF(v);
        }
        // Such a block keeps one more value just below its level for use at exit. The block is
        // being abandoned, so that value is dropped too.
        bool holds_exit = b->type == BLOCK_WITH ||
                          (b->type == BLOCK_FINALLY && b->handler >= 0 &&
                           b->handler < code_len && code[b->handler] == WITH_EXIT_START);
        if (holds_exit && f->f_stack_top > f->f_stack_base) {
            OvObject *v = *--f->f_stack_top;
            Ov_XDECREF(v);
        }
    }
    f->f_lineno = new_lineno;
    f->f_lasti = new_lasti;
    return 0;
}

OvObject *frame_gettrace(OvObject *self, void *)
{
    OvObject *trace = ((OvFrameObject *)self)->f_trace;
    if (trace == nullptr)
        trace = Ov_None;
    Ov_INCREF(trace);
    return trace;
}

// Deleting the attribute arrives as null and ends up the same as None: tracing is off and line
// numbers come from the code's table again.
int frame_settrace(OvObject *self, OvObject *v, void *)
{
    OvFrameObject *f = (OvFrameObject *)self;
    // The line is kept exact from now on, while a trace function is set.
    f->f_lineno = OvCode_Addr2Line(f->f_code, f->f_lasti);
    if (v == Ov_None)
        v = nullptr;
    Ov_XINCREF(v);
    OvObject *old = f->f_trace;
    f->f_trace = v;
    Ov_XDECREF(old);
    return 0;
}

// A frame is restricted when its builtins are not the interpreter's own dict. The comparison is by
// identity, so a copy with equal contents still counts as restricted.
OvObject *frame_getrestricted(OvObject *self, void *)
{
    OvFrameObject *f = (OvFrameObject *)self;
    bool restricted = f->f_thread != nullptr && f->f_builtins != f->f_thread->interp->builtins;
    return OvBool_FromLong(restricted);
}

// The saved exception fields; None stands for null both ways. Porting mode warns first: the
// fields are gone from the 3.x line.
struct ExcField {
    size_t offset;
    const char *warning;
};
// The getset table picks entries by position (0 type, 1 value, 2 traceback), so the order here
// must match it.
constexpr ExcField exc_fields[] = {
    {offsetof(OvFrameObject, f_exc_type), "f_exc_type has been removed in 3.x"},
    {offsetof(OvFrameObject, f_exc_value), "f_exc_value has been removed in 3.x"},
    {offsetof(OvFrameObject, f_exc_traceback), "f_exc_traceback has been removed in 3.x"},
};

// A negative result means the warning was turned into an exception. The accessors then fail before
// touching the field.
int exc_field_warn(const ExcField &field)
{
    if (!Ov_Ov3kWarningFlag)
        return 0;
    return OvErr_WarnEx(OvExc_DeprecationWarning, field.warning, 2);
}

// Field is a compile-time index, which gives each attribute its own function while the code is
// written once.
template <int Field>
OvObject *frame_get_exc(OvObject *self, void *)
{
    const ExcField &field = exc_fields[Field];
    if (exc_field_warn(field) < 0)
        return nullptr;
    OvObject *v = *(OvObject **)((char *)self + field.offset);
    if (v == nullptr)
        v = Ov_None;
    Ov_INCREF(v);
    return v;
}

template <int Field>
int frame_set_exc(OvObject *self, OvObject *v, void *)
{
    const ExcField &field = exc_fields[Field];
    if (exc_field_warn(field) < 0)
        return -1;
    OvObject **slot = (OvObject **)((char *)self + field.offset);
    if (v == Ov_None)
        v = nullptr;
    Ov_XINCREF(v);
    OvObject *old = *slot;
    *slot = v;
    Ov_XDECREF(old);
    return 0;
}

OvGetSetDef frame_getsetlist[] = {
    {"f_locals", frame_getlocals, nullptr, nullptr, nullptr},
    {"f_lineno", frame_getlineno, frame_setlineno, nullptr, nullptr},
    {"f_trace", frame_gettrace, frame_settrace, nullptr, nullptr},
    {"f_restricted", frame_getrestricted, nullptr, nullptr, nullptr},
    {"f_exc_traceback", frame_get_exc<2>, frame_set_exc<2>, nullptr, nullptr},
    {"f_exc_type", frame_get_exc<0>, frame_set_exc<0>, nullptr, nullptr},
    {"f_exc_value", frame_get_exc<1>, frame_set_exc<1>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only what the code needs counts: a reused record may hold more slots.
OvObject *frame_sizeof(OvObject *self, OvObject *)
{
    // The record type already includes one slot, hence the minus one. A stack size of 4 with 3
    // fixed slots gives 7 slots, so 6 pointers are added to the base size.
    OvCodeObject *co = ((OvFrameObject *)self)->f_code;
    Ov_ssize_t extras = co->co_stacksize + fixed_slots(co);
    Ov_ssize_t res = (Ov_ssize_t)sizeof(OvFrameObject);
    if (extras > 1)
        res += (extras - 1) * (Ov_ssize_t)sizeof(OvObject *);
    return OvInt_FromSsize_t(res);
}

OvMethodDef frame_methods[] = {
    {"__sizeof__", (OvCFunction)frame_sizeof, METH_NOARGS,
     "F.__sizeof__() -> size of F in memory, in bytes"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" {

OvTypeObject OvFrame_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "frame",
    .tp_basicsize = sizeof(OvFrameObject),
    .tp_itemsize = sizeof(OvObject *),
    .tp_dealloc = frame_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = frame_traverse,
    .tp_clear = frame_clear,
    .tp_methods = frame_methods,
    .tp_members = frame_memberlist,
    .tp_getset = frame_getsetlist,
};

// Returns 1 on success and 0 on failure, and does nothing when the key already exists.
int _OvFrame_Init(void)
{
    if (builtin_object == nullptr)
        builtin_object = OvString_InternFromString("__builtins__");
    return builtin_object != nullptr;
}

OvFrameObject *OvFrame_New(OvThreadState *tstate, OvCodeObject *code, OvObject *globals,
                           OvObject *locals)
{
    // Start-up makes the key; a frame made before that (an embedder's, a test's) makes it here.
    if (builtin_object == nullptr && !_OvFrame_Init())
        return nullptr;
    OvFrameObject *back = tstate->frame;
    OvObject *builtins;
    if (back != nullptr && back->f_globals == globals) {
        // A call inside one module shares its caller's builtins.
        builtins = back->f_builtins;
        Ov_INCREF(builtins);
    } else {
        // The lookup gives a borrowed reference, and so does the module's dict, so one is taken
        // further down before the frame stores it.
        builtins = OvDict_GetItem(globals, builtin_object);
        if (builtins != nullptr) {
            if (OvModule_Check(builtins))
                builtins = OvModule_GetDict(builtins);
            else if (!OvDict_Check(builtins))
                builtins = nullptr;
        }
        if (builtins == nullptr) {
            // No usable builtins: give the code a minimal set.
            builtins = OvDict_New();
            if (builtins == nullptr || OvDict_SetItemString(builtins, "None", Ov_None) < 0) {
                Ov_XDECREF(builtins);
                return nullptr;
            }
        } else {
            Ov_INCREF(builtins);
        }
    }

    OvFrameObject *f;
    if (code->co_cached_frame != nullptr) {
        // Emptied at its release and big enough for this code.
        f = code->co_cached_frame;
        // The record leaves the cache while in use, so a recursive call of the same code finds the
        // cache empty and gets a different one.
        code->co_cached_frame = nullptr;
        OvObject_InitVar((OvVarObject *)f, &OvFrame_Type, Ov_SIZE(f));
    } else {
        Ov_ssize_t extras = code->co_stacksize + OvCallSites_Spare + fixed_slots(code);
        if (_OvFrame_free_list == nullptr) {
            f = OvObject_GC_NewVar(OvFrameObject, &OvFrame_Type, extras);
            if (f == nullptr) {
                Ov_DECREF(builtins);
                return nullptr;
            }
        } else {
            f = _OvFrame_free_list;
            _OvFrame_free_list = _OvFrame_free_list->f_back;
            --_OvFrame_numfree;
            // Listed records come from any code and may be too small. Larger ones are used as they
            // are and keep their real size, so the capacity is not forgotten for the next user.
            if (Ov_SIZE(f) < extras) {
                OvFrameObject *grown = OvObject_GC_Resize(OvFrameObject, f, extras);
                if (grown == nullptr) {
                    // A failed resize leaves the old record allocated, and it is already off the
                    // free list, so it has to be freed here.
                    OvObject_GC_Del(f);
                    Ov_DECREF(builtins);
                    return nullptr;
                }
                f = grown;
            }
            OvObject_InitVar((OvVarObject *)f, &OvFrame_Type, Ov_SIZE(f));
        }
        f->f_code = code;
        Ov_ssize_t nfixed = fixed_slots(code);
        _OvFrame_Empty(f, nfixed);
    }
    // The value stack starts empty, with its top at the first position after the fixed slots.
    f->f_stack_top = f->f_stack_base;
    f->f_builtins = builtins;
    Ov_XINCREF(back);
    f->f_back = back;
    Ov_INCREF(code);
    f->f_code = code;
    Ov_INCREF(globals);
    f->f_globals = globals;

    int flags = code->co_flags;
    if ((flags & (CO_FAST_LOCALS | CO_NEW_LOCALS)) == (CO_FAST_LOCALS | CO_NEW_LOCALS)) {
        // Made only when something asks for it.
    } else if (flags & CO_NEW_LOCALS) {
        // Code with new but not fast locals stores its names straight into this dict, so it has to
        // exist before the code runs.
        f->f_locals = OvDict_New();
        if (f->f_locals == nullptr) {
            f->f_thread = tstate;
            f->f_block_count = 0;
            Ov_DECREF(f);
            return nullptr;
        }
    } else {
        // Without a separate mapping, as for module-level code, names are bound directly in the
        // globals.
        if (locals == nullptr)
            locals = globals;
        Ov_INCREF(locals);
        f->f_locals = locals;
    }
    _OvFrame_Start(f, tstate, code);
    return f;
}

void OvFrame_BlockSetup(OvFrameObject *f, int type, int handler, int level)
{
    _OvFrame_PushBlock(f, type, handler, level);
}

OvFrameBlock *OvFrame_BlockPop(OvFrameObject *f)
{
    return _OvFrame_PopBlock(f);
}

// Makes the mapping on first use. If that fails the error is cleared and f_locals stays null,
// which callers must check for.
void OvFrame_FastToLocals(OvFrameObject *f)
{
    if (f == nullptr)
        return;
    if (f->f_locals == nullptr) {
        f->f_locals = OvDict_New();
        if (f->f_locals == nullptr) {
            OvErr_Clear();
            return;
        }
    }
    OvObject *locals = f->f_locals;
    for_each_local_group(f, [locals](OvObject *map, Ov_ssize_t n, OvObject **values, bool deref) {
        map_to_dict(map, n, locals, values, deref);
    });
}

void OvFrame_LocalsToFast(OvFrameObject *f, int clear)
{
    if (f == nullptr || f->f_locals == nullptr)
        return;
    OvObject *locals = f->f_locals;
    for_each_local_group(f, [locals, clear](OvObject *map, Ov_ssize_t n, OvObject **values,
                                            bool deref) {
        dict_to_map(map, n, locals, values, deref, clear);
    });
}

int OvFrame_GetLineNumber(OvFrameObject *f)
{
    if (f->f_trace != nullptr)
        return f->f_lineno;
    return OvCode_Addr2Line(f->f_code, f->f_lasti);
}

// Returns how many records were freed. Those cached on code objects are not on this list and are
// left alone.
int OvFrame_ClearFreeList(void)
{
    int freed = _OvFrame_numfree;
    while (_OvFrame_free_list != nullptr) {
        OvFrameObject *f = _OvFrame_free_list;
        _OvFrame_free_list = _OvFrame_free_list->f_back;
        OvObject_GC_Del(f);
        --_OvFrame_numfree;
    }
    return freed;
}

void OvFrame_Fini(void)
{
    (void)OvFrame_ClearFreeList();
    Ov_CLEAR(builtin_object);
}

}  // extern "C"

// Offers the record to its code first, since it already has the right size for it, then to the
// free list up to the limit, and frees it otherwise. The references in f_back, f_builtins and
// f_globals must be gone by now; f_back is reused as the list link.
void _OvFrame_Recycle(OvFrameObject *f)
{
    OvCodeObject *co = f->f_code;
    if (co->co_cached_frame == nullptr) {
        co->co_cached_frame = f;
    } else if (_OvFrame_numfree < _OvFrame_MaxFree) {
        ++_OvFrame_numfree;
        f->f_back = _OvFrame_free_list;
        _OvFrame_free_list = f;
    } else {
        OvObject_GC_Del(f);
    }
    // Released last, because co is used above. A parked record therefore holds no reference to its
    // code, and OvFrame_New takes a fresh one.
    Ov_DECREF(co);
}

// Finishes a frame release that stopped part-way. The stage tells how far it had got: 0 still has
// slots, f_back, builtins and globals to drop, 1 starts at builtins, 2 at globals, and 3 and 5
// only recycle the record. Other values just deallocate dead.
void _OvFrame_ReleaseRest(OvThreadState *tstate, OvFrameObject *f, OvObject *dead, OvObject **p,
                          int stage)
{
    ++tstate->recursion_depth;
    ++tstate->trash_delete_nesting;
    if (dead != nullptr)
        (*Ov_TYPE(dead)->tp_dealloc)(dead);
    switch (stage) {
    case 0:
        // Starts after p, whose own slot is already dealt with. Each slot is nulled before its
        // value is released, which also leaves the record empty for reuse.
        for (++p; p < f->f_stack_base; p++) {
            if (OvObject *v = *p) {
                *p = nullptr;
                Ov_DECREF(v);
            }
        }
        Ov_XDECREF(f->f_back);
        [[fallthrough]];
    case 1:
        Ov_DECREF(f->f_builtins);
        [[fallthrough]];
    case 2:
        Ov_DECREF(f->f_globals);
        [[fallthrough]];
    case 3:
    case 5:
        _OvFrame_Recycle(f);
        break;
    default:
        break;
    }
    // Nothing is left for the trashcan unless a deallocation here put it there.
    if (--tstate->trash_delete_nesting <= 0 && tstate->trash_delete_later != nullptr)
        _OvTrash_thread_destroy_chain();
    --tstate->recursion_depth;
}
