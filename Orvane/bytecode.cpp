// Stack effects of the instruction set, as the assembler adds them up to size the stack, and
// the check of bytecode that did not come from the compiler.
#include "internal/core.h"
#include "internal/bytecode.h"

#include <cstdarg>

OV_SOURCE_FILE("Orvane\\bytecode");

namespace {

using E = OvStackEffect;

// The table's entry for a known opcode, else null.
const OvOpcodeInfo *info_of(int opcode)
{
    if (opcode < 1 || opcode > PUSH_ASYNC_WITH_BLOCK)
        return nullptr;
    const OvOpcodeInfo *info = &_OvOpcode_Table[(size_t)opcode];
    return info->kind == E::Unassigned ? nullptr : info;
}

// The effect with the argument taken whole (a checked argument may use all 32 bits).
long long effect_of(const OvOpcodeInfo *info, unsigned long long arg)
{
    long long n = (long long)arg;
    long long p = n & 0xFF, k = (n >> 8) & 0xFF, a = (n >> 16) & 0xFFFF;
    switch (info->kind) {
    case E::NMinusOne:
        return n - 1;
    case E::OneMinusN:
        return 1 - n;
    case E::PlusN:
        return n;
    case E::MinusN:
        return -n;
    case E::Slice:
        return n == 3 ? -2 : -1;
    case E::Call:
        return -p - 2 * k + info->effect;
    case E::Function:
        return -p - 2 * k - a + info->effect;
    case E::Rejected:
        return 0;
    default:
        return info->effect;
    }
}

// How many values the instruction reads from the top of the stack.
long long inputs_of(int opcode, const OvOpcodeInfo *info, unsigned long long arg)
{
    long long n = (long long)arg;
    long long p = n & 0xFF, k = (n >> 8) & 0xFF, a = (n >> 16) & 0xFFFF;
    switch (info->kind) {
    case E::NMinusOne:
        return 1;
    case E::OneMinusN:
    case E::PlusN:
    case E::MinusN:
    case E::Slice:
        return n;
    case E::Call:
        return p + 2 * k + 1 - info->effect;
    case E::Function:
        return p + 2 * k + a + 1 - info->effect;
    case E::Rejected:
        return 0;
    default:
        // The comprehension steps reach the collection `arg` places below what they pop.
        if (opcode == LIST_APPEND || opcode == SET_ADD || opcode == DICT_ADD)
            return info->inputs + n;
        return info->inputs;
    }
}

using Instr = OvDecodedInstr;

// Raises the ValueError of a check; always false.
bool fault(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool fault(const char *format, ...)
{
    char msg[200];
    va_list va;
    va_start(va, format);
    OvOS_vsnprintf(msg, sizeof msg, format, va);
    va_end(va);
    OvErr_SetString(OvExc_ValueError, msg);
    return false;
}

class Checker {
public:
    explicit Checker(OvCodeObject *co) : co_(co) {}
    ~Checker()
    {
        OvMem_Free(starts_);
        OvMem_Free(depth_);
        OvMem_Free(frames_);
    }

    bool run()
    {
        if (!OvString_Check(co_->co_code))
            return fault("code: the instructions must be a str");
        code_ = (const unsigned char *)OvString_AS_STRING(co_->co_code);
        n_ = OvString_GET_SIZE(co_->co_code);
        if (co_->co_stacksize < 0)
            return fault("code: stacksize must not be negative");
        if (!check_layout())
            return false;
        if (n_ == 0)
            return true;
        starts_ = (unsigned char *)OvMem_Malloc((size_t)n_);
        depth_ = (int *)OvMem_Malloc(sizeof(int) * (size_t)n_);
        frames_ = (Frame *)OvMem_Malloc(sizeof(Frame) * (size_t)n_);
        if (starts_ == nullptr || depth_ == nullptr || frames_ == nullptr) {
            OvErr_NoMemory();
            return false;
        }
        memset(starts_, 0, (size_t)n_);
        return decode_all() && check_jumps() && walk();
    }

private:
    // The frame's slots hold the parameters, and the fast call path relies on its flags.
    bool check_layout()
    {
        long long params = (long long)co_->co_argcount + co_->co_kwonlyargcount +
                           ((co_->co_flags & CO_VARARG) != 0) + ((co_->co_flags & CO_KWARG) != 0);
        if (params > co_->co_nlocals || params > OvTuple_GET_SIZE(co_->co_varnames))
            return fault("code: %lld parameters need more local variables than the code has",
                         params);
        if ((co_->co_flags & CO_NO_FREE_VARS) &&
            (OvTuple_GET_SIZE(co_->co_cellvars) != 0 || OvTuple_GET_SIZE(co_->co_freevars) != 0))
            return fault("code: CO_NO_FREE_VARS is set but the code has cell or free variables");
        return true;
    }

    // The instruction at `off` (a start found by decode_all, or being decoded).
    Instr at(Ov_ssize_t off) const { return _OvInstr_At(code_, off); }

    // Every instruction from offset 0 on: known, whole, its argument within its table.
    bool decode_all()
    {
        Ov_ssize_t off = 0;
        while (off < n_) {
            int op = code_[off];
            if (info_of(op) == nullptr)
                return fault("code: unknown opcode %d at offset %zd", op, off);
            Ov_ssize_t size = op == EXTENDED_ARG ? 6 : HAS_ARG(op) ? 3 : 1;
            if (op == EXTENDED_ARG && off + 3 < n_) {
                int next = code_[off + 3];
                if (!HAS_ARG(next) || next == EXTENDED_ARG || info_of(next) == nullptr)
                    return fault("code: EXTENDED_ARG at offset %zd does not prefix an "
                                 "instruction with an argument", off);
            }
            if (size > n_ - off)
                return fault("code: the instruction at offset %zd stops inside its argument",
                             off);
            starts_[off] = 1;
            if (!check_argument(off, at(off)))
                return false;
            off += size;
        }
        return true;
    }

    // The size of the table an instruction's argument indexes (naming it), or -1.
    long long index_limit(int op, const char **table) const
    {
        switch (op) {
        case LOAD_CONST:
            *table = "constant";
            return OvTuple_GET_SIZE(co_->co_consts);
        case STORE_NAME: case DELETE_NAME: case STORE_ATTR: case DELETE_ATTR:
        case STORE_GLOBAL: case DELETE_GLOBAL: case LOAD_NAME: case LOAD_ATTR:
        case IMPORT_NAME: case IMPORT_FROM: case LOAD_GLOBAL:
            *table = "name";
            return OvTuple_GET_SIZE(co_->co_names);
        case LOAD_LOCAL: case STORE_LOCAL: case DELETE_LOCAL: {
            // A slot of the frame, and a name for the messages of unbound locals.
            Ov_ssize_t nv = OvTuple_GET_SIZE(co_->co_varnames);
            *table = "local";
            return co_->co_nlocals < nv ? co_->co_nlocals : nv;
        }
        case LOAD_CLOSURE_CELL: case LOAD_CELL: case STORE_CELL: case DELETE_CELL:
            *table = "cell";
            return OvTuple_GET_SIZE(co_->co_cellvars) + OvTuple_GET_SIZE(co_->co_freevars);
        default:
            return -1;
        }
    }

    bool check_argument(Ov_ssize_t off, const Instr &in)
    {
        const char *name = _OvOpcode_Table[(size_t)in.op].name;
        unsigned long long arg = in.arg;
        const char *table;
        long long limit = index_limit(in.op, &table);
        if (limit >= 0)
            return arg < (unsigned long long)limit ||
                   fault("code: %s index %llu of %s at offset %zd is out of range", table, arg,
                         name, off);
        bool ok;
        switch (in.op) {
        case DUP_TOPX:
        case BUILD_SLICE:
            ok = arg == 2 || arg == 3;
            break;
        case RAISE_VARARGS:
            ok = arg <= 3;
            break;
        case COMPARE_OP:
            ok = arg <= OvCmp_EXC_MATCH;
            break;
        case BUILD_DICT:
            ok = arg <= 0xFFFF;  // a size hint
            break;
        case LIST_APPEND:
        case SET_ADD:
        case DICT_ADD:
            ok = arg >= 1;  // the collection lies below what they pop
            break;
        default:
            ok = true;
        }
        return ok || fault("code: bad argument %llu of %s at offset %zd", arg, name, off);
    }

    long long target_of(Ov_ssize_t off, const Instr &in) const { return _OvInstr_Target(off, in); }

    bool check_jumps()
    {
        for (Ov_ssize_t off = 0; off < n_;) {
            Instr in = at(off);
            long long target = target_of(off, in);
            if (target >= 0 && (target >= n_ || !starts_[target]))
                return fault("code: the jump at offset %zd goes to %lld, which is no "
                             "instruction of the code", off, target);
            off += in.size;
        }
        return true;
    }

    // The assembler's walk over the instructions: each is walked again only when reached
    // with a greater depth than before and not while it lies on the path being walked.
    // Depths are stored only once they are known to lie within 0 .. co_stacksize.
    struct Frame {
        Ov_ssize_t off;
        int depth;
        int phase;  // 0 entered, 1 jump target done, 2 fall-through done
    };

    bool enter(Ov_ssize_t off, int depth)
    {
        if (starts_[off] == 2 || (starts_[off] == 3 && depth_[off] >= depth))
            return false;
        if (++steps_ > budget_) {
            failed_ = true;
            return fault("code: the stack depths of the bytecode are too costly to check");
        }
        starts_[off] = 2;  // on the path; 3 once walked
        depth_[off] = depth;
        frames_[nframes_++] = {off, depth, 0};
        return true;
    }

    bool walk()
    {
        long long stacksize = co_->co_stacksize;
        Ov_ssize_t ninstr = 0;
        for (Ov_ssize_t off = 0; off < n_; off++)
            ninstr += starts_[off];
        budget_ = 64 * (long long)ninstr + 4096;
        enter(0, 0);
        while (nframes_ > 0 && !failed_) {
            Frame &f = frames_[nframes_ - 1];
            Ov_ssize_t off = f.off;
            Instr in = at(off);
            if (f.phase == 0) {
                const OvOpcodeInfo *info = info_of(in.op);
                long long depth = f.depth + effect_of(info, in.arg);
                if (f.depth < inputs_of(in.op, info, in.arg) || depth < 0)
                    return fault("code: the instruction at offset %zd pops an empty stack",
                                 off);
                if (depth > stacksize)
                    return fault("code: the stack grows past co_stacksize %lld at offset %zd",
                                 stacksize, off);
                f.phase = 1;
                f.depth = (int)depth;
                long long target = target_of(off, in);
                if (target >= 0) {
                    long long next;
                    long long td = _OvInstr_JumpDepth(in.op, depth, &next);
                    f.depth = (int)next;
                    if (td > stacksize)
                        return fault("code: the stack grows past co_stacksize %lld at the "
                                     "jump at offset %zd", stacksize, off);
                    if (in.op == JUMP_ABSOLUTE || in.op == JUMP_FORWARD)
                        f.phase = 2;  // the rest is not reached from here
                    if (enter((Ov_ssize_t)target, (int)td))
                        continue;
                }
            }
            Frame &g = frames_[nframes_ - 1];
            if (g.phase == 1) {
                g.phase = 2;
                // Running off the end reaches the string's terminating NUL: no instruction,
                // which the loop refuses as an unknown opcode.
                if (off + in.size < n_ && enter(off + in.size, g.depth))
                    continue;
            }
            starts_[frames_[nframes_ - 1].off] = 3;
            nframes_--;
        }
        return !failed_;
    }

    OvCodeObject *co_;
    const unsigned char *code_ = nullptr;
    Ov_ssize_t n_ = 0;
    unsigned char *starts_ = nullptr;  // 1 an instruction starts here; 2, 3 as in enter
    int *depth_ = nullptr;
    Frame *frames_ = nullptr;
    Ov_ssize_t nframes_ = 0;
    long long steps_ = 0, budget_ = 0;
    bool failed_ = false;
};

}  // namespace

int opcode_stack_effect(int opcode, int oparg)
{
    const OvOpcodeInfo *info = info_of(opcode);
    if (info == nullptr || info->kind == E::Rejected) {
        fprintf(stderr, "opcode = %d\n", opcode);
        Ov_FatalError("opcode_stack_effect()");
    }
    return (int)effect_of(info, (unsigned)oparg);
}

int _OvCode_CheckBytecode(OvCodeObject *co)
{
    Checker c(co);
    return c.run() ? 0 : -1;
}
