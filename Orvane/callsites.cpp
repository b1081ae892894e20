// The method-call sites of code objects (internal/callsites.h): the stack depth of every
// instruction by the assembler's walk, then each LOAD_ATTR followed forward through the
// straight-line code of its call's arguments.
#include "internal/core.h"
#include "internal/bytecode.h"
#include "internal/callsites.h"

#include <cstring>

OV_SOURCE_FILE("Orvane\\callsites");

// Never held or released where it is pushed and taken apart; a count that no unwinding of
// the stacks that hold it can bring to zero.
OvObject _OvCallSites_Mark = {(Ov_ssize_t)1 << 60, &OvBaseObject_Type};

namespace {

using Instr = OvDecodedInstr;

class Sites {
public:
    explicit Sites(OvCodeObject *co) : co_(co) {}
    ~Sites()
    {
        OvMem_Free(kind_);
        OvMem_Free(depth_);
        OvMem_Free(open_);
        OvMem_Free(work_);
    }

    // The table (the caller owns it): a byte for each offset of the code, all zero where no
    // site was found; null only when no memory was left.
    unsigned char *run()
    {
        Ov_ssize_t size = OvString_Check(co_->co_code) ? OvString_GET_SIZE(co_->co_code) : 0;
        unsigned char *marks = (unsigned char *)OvMem_Malloc(size > 0 ? (size_t)size : 1);
        if (marks == nullptr)
            return nullptr;
        memset(marks, 0, size > 0 ? (size_t)size : 1);
        if (size == 0 || size > (1 << 24) || !OvString_Check(co_->co_lnotab))
            return marks;
        code_ = (const unsigned char *)OvString_AS_STRING(co_->co_code);
        n_ = size;
        marks_ = marks;
        kind_ = (unsigned char *)OvMem_Malloc((size_t)n_);
        depth_ = (int *)OvMem_Malloc(sizeof(int) * (size_t)n_);
        open_ = (unsigned char *)OvMem_Malloc((size_t)n_);
        work_ = (Ov_ssize_t *)OvMem_Malloc(sizeof(Ov_ssize_t) * (size_t)n_);
        if (kind_ == nullptr || depth_ == nullptr || open_ == nullptr || work_ == nullptr)
            return marks;
        memset(kind_, 0, (size_t)n_);
        memset(open_, 0, (size_t)n_);
        bool any = false;
        if (decode(&any) && any && walk())
            pair_all();
        return marks;
    }

private:
    enum : unsigned char { Start = 1, Target = 2, Line = 4, Queued = 8 };

    Instr at(Ov_ssize_t off) const { return _OvInstr_At(code_, off); }
    long long target_of(Ov_ssize_t off, const Instr &in) const { return _OvInstr_Target(off, in); }

    // Instruction starts, jump targets and line starts; false for code this does not read.
    bool decode(bool *any)
    {
        for (Ov_ssize_t off = 0; off < n_;) {
            int op = code_[off];
            Ov_ssize_t size = op == EXTENDED_ARG ? 6 : HAS_ARG(op) ? 3 : 1;
            if (size > n_ - off || _OvOpcode_Table[(size_t)op].name == nullptr)
                return false;
            Instr in = at(off);
            if (in.op == EXTENDED_ARG || _OvOpcode_Table[(size_t)in.op].name == nullptr)
                return false;
            kind_[off] |= Start;
            if (in.op == LOAD_ATTR)
                *any = true;
            off += size;
        }
        for (Ov_ssize_t off = 0; off < n_; off += at(off).size) {
            long long t = target_of(off, at(off));
            if (t >= n_ || (t >= 0 && !(kind_[t] & Start)))
                return false;
            if (t >= 0)
                kind_[t] |= Target;
        }
        Ov_ssize_t pairs = OvString_GET_SIZE(co_->co_lnotab) / 2;
        const unsigned char *p = (const unsigned char *)OvString_AS_STRING(co_->co_lnotab);
        Ov_ssize_t addr = 0;
        for (Ov_ssize_t i = 0; i < pairs; i++) {
            addr += p[2 * i];
            if (addr < n_)
                kind_[addr] |= Line;
        }
        return true;
    }

    // The deepest stack each instruction starts with (-1 where none reaches), by the
    // assembler's walk; false where it goes wrong.
    bool walk()
    {
        for (Ov_ssize_t off = 0; off < n_; off++)
            depth_[off] = -1;
        long long budget = 64 * (long long)n_ + 4096;
        Ov_ssize_t nwork = 0;
        auto enter = [&](long long off, long long depth) {
            if (off < 0 || off >= n_ || depth < 0 || depth > co_->co_stacksize)
                return false;
            if (depth_[off] >= depth)
                return true;
            depth_[off] = (int)depth;
            if (!(kind_[off] & Queued)) {
                kind_[off] |= Queued;
                work_[nwork++] = (Ov_ssize_t)off;
            }
            return true;
        };
        if (!enter(0, 0))
            return false;
        while (nwork > 0) {
            if (--budget < 0)
                return false;
            Ov_ssize_t off = work_[--nwork];
            kind_[off] &= (unsigned char)~Queued;
            Instr in = at(off);
            long long depth = depth_[off];
            if (in.op != NOP)
                depth += opcode_stack_effect(in.op, (int)in.arg);
            if (depth < 0 || depth > co_->co_stacksize)
                return false;
            long long target = target_of(off, in);
            long long next = depth;
            if (target >= 0) {
                long long td = _OvInstr_JumpDepth(in.op, depth, &next);
                if (!enter(target, td))
                    return false;
            }
            if (in.op == JUMP_ABSOLUTE || in.op == JUMP_FORWARD)
                continue;
            if (off + in.size < n_ && !enter(off + in.size, next))
                return false;
        }
        return true;
    }

    // The values an instruction of an argument list reads from the top of the stack, or -1
    // for one that may not stand between a method's load and its call.
    static long long inputs(const Instr &in)
    {
        unsigned p = in.arg & 0xFF, k = (in.arg >> 8) & 0xFF;
        switch (in.op) {
        case LOAD_CONST: case LOAD_NAME: case LOAD_GLOBAL: case LOAD_LOCAL: case LOAD_CELL:
        case BUILD_DICT:
            return 0;
        case UNARY_POSITIVE: case UNARY_NEGATIVE: case UNARY_NOT: case UNARY_REPR:
        case UNARY_INVERT: case LOAD_ATTR: case LOAD_SLICE:
            return 1;
        case BINARY_MATRIX_MULTIPLY: case BINARY_POWER: case BINARY_MULTIPLY:
        case BINARY_DIVIDE: case BINARY_REMAINDER: case BINARY_ADD: case BINARY_SUBTRACT:
        case LOAD_SUBSCRIPT: case BINARY_FLOOR_DIVIDE: case BINARY_TRUE_DIVIDE:
        case BINARY_LSHIFT: case BINARY_RSHIFT: case BINARY_AND: case BINARY_XOR:
        case BINARY_OR: case COMPARE_OP: case LOAD_SLICE_LOWER: case LOAD_SLICE_UPPER:
            return 2;
        case LOAD_SLICE_BOTH: case STORE_DICT_ENTRY:
            return 3;
        case BUILD_TUPLE: case BUILD_LIST: case BUILD_SET:
            return in.arg;
        case BUILD_SLICE:
            return in.arg == 3 ? 3 : 2;
        case CALL_FUNCTION:
            return p + 2 * k + 1;
        case CALL_FUNCTION_STARARGS: case CALL_FUNCTION_KWARGS:
            return p + 2 * k + 2;
        case CALL_FUNCTION_STARARGS_KWARGS:
            return p + 2 * k + 3;
        default:
            return -1;
        }
    }

    // The CALL_FUNCTION that takes the value of the LOAD_ATTR at `load` as its callable
    // through straight-line code with room for two more values all the way (and for those of
    // the calls already paired inside), or -1.
    Ov_ssize_t call_of(Ov_ssize_t load)
    {
        // Below the instance lie base values; from its slot up lie `above` after each
        // instruction, with two more for this call and two for each call paired inside.
        long long base = depth_[load] - 1;
        if (base < 0)
            return -1;
        long long above = 1;
        long long limit = (long long)co_->co_stacksize + OvCallSites_Spare;
        if (base + above + 2 + 2 * open_[load] > limit)
            return -1;
        Ov_ssize_t off = load + at(load).size;
        while (off < n_) {
            if (kind_[off] & (Target | Line))
                return -1;
            Instr in = at(off);
            long long need = inputs(in);
            if (need < 0)
                return -1;
            if (need >= above) {
                if (in.op != CALL_FUNCTION || need != above)
                    return -1;
                return off;
            }
            above += opcode_stack_effect(in.op, (int)in.arg);
            if (base + above + 2 + 2 * open_[off] > limit)
                return -1;
            off += in.size;
        }
        return -1;
    }

    // The marks, pairing the innermost loads first: their spare slots count against the
    // loads around them.
    void pair_all()
    {
        Ov_ssize_t nloads = 0;
        for (Ov_ssize_t off = 0; off < n_; off += at(off).size)
            if (at(off).op == LOAD_ATTR && depth_[off] >= 0)
                work_[nloads++] = off;
        for (Ov_ssize_t i = nloads - 1; i >= 0; i--) {
            Ov_ssize_t load = work_[i];
            Ov_ssize_t call = call_of(load);
            if (call < 0)
                continue;
            marks_[load + at(load).size - 3] = OvCallSite_Load;
            for (Ov_ssize_t off = load; off < call; off += at(off).size)
                if (open_[off] < 255)
                    open_[off]++;
                else
                    return;  // deeper nests keep what they have
        }
    }

    OvCodeObject *co_;
    const unsigned char *code_ = nullptr;
    Ov_ssize_t n_ = 0;
    unsigned char *marks_ = nullptr;
    unsigned char *kind_ = nullptr;
    int *depth_ = nullptr;
    unsigned char *open_ = nullptr;
    Ov_ssize_t *work_ = nullptr;
};

}  // namespace

const unsigned char *_OvCode_CallSites(OvCodeObject *co)
{
    auto *full = (OvCodeObjectFull *)co;
    if (full->co_callsites == nullptr)
        full->co_callsites = Sites(co).run();  // still null without memory: tried again later
    return full->co_callsites;
}
