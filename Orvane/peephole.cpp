// The peephole pass: folds constant expressions, simplifies jumps and short instruction
// pairs of finished byte code, then squeezes out the NOPs it left, retargeting every jump and
// adjusting the line table.
#include "internal/core.h"
#include "internal/bytecode.h"
#include "code.h"
#include "opcode.h"

#include <string.h>

#include <vector>

OV_SOURCE_FILE("Orvane\\peephole");

namespace {

constexpr Ov_ssize_t kMaxCodeLen = 32700;
constexpr Ov_ssize_t kMaxFoldedLen = 20;
// A power, product or left shift of integers is folded only while its result stays within
// this many bits: the size is told from the operands before anything is computed.
constexpr long long kMaxFoldedBits = 1 << 16;

inline bool unconditional_jump(int op) { return op == JUMP_ABSOLUTE || op == JUMP_FORWARD; }

inline bool conditional_jump(int op)
{
    return op == JUMP_IF_FALSE_OR_POP || op == JUMP_IF_TRUE_OR_POP || op == POP_JUMP_IF_FALSE ||
           op == POP_JUMP_IF_TRUE;
}

inline bool jumps_on_true(int op) { return op == JUMP_IF_TRUE_OR_POP || op == POP_JUMP_IF_TRUE; }

inline int instr_size(int op) { return HAS_ARG(op) ? 3 : 1; }

class Pass {
public:
    Pass(unsigned char *code, Ov_ssize_t len, OvObject *consts, OvObject *names)
        : c_(code), len_(len), consts_(consts), names_(names)
    {
    }

    // false: leave the code unchanged; *error set when an exception is pending.
    bool run(bool *error);
    Ov_ssize_t compact(std::vector<Ov_ssize_t> &addrmap);

private:
    unsigned char *c_;
    Ov_ssize_t len_;
    OvObject *consts_;
    OvObject *names_;
    std::vector<int> blocks_;

    int op(Ov_ssize_t i) const { return i >= 0 && i < len_ ? c_[i] : -1; }
    int arg(Ov_ssize_t i) const { return c_[i + 1] | (c_[i + 2] << 8); }
    void set_arg(Ov_ssize_t i, int v)
    {
        c_[i + 1] = static_cast<unsigned char>(v & 0xFF);
        c_[i + 2] = static_cast<unsigned char>((v >> 8) & 0xFF);
    }
    // Where the jump at i lands, -1 when outside the code.
    Ov_ssize_t target(Ov_ssize_t i) const
    {
        Ov_ssize_t t = _OvOpcode_IsAbsoluteJump(c_[i]) ? arg(i) : i + 3 + arg(i);
        return t < len_ ? t : -1;
    }
    bool same_block(Ov_ssize_t start, Ov_ssize_t bytes) const
    {
        return start >= 0 && start + bytes <= len_ && blocks_[start] == blocks_[start + bytes - 1];
    }
    void nops(Ov_ssize_t i, Ov_ssize_t n) { memset(c_ + i, NOP, static_cast<size_t>(n)); }
    OvObject *constant(Ov_ssize_t i) const
    {
        int k = arg(i);
        return k < OvList_GET_SIZE(consts_) ? OvList_GET_ITEM(consts_, k) : nullptr;
    }
    // Appends a new constant (reference taken) and returns its index; -1 when it cannot be
    // addressed by a 16-bit argument (nothing appended), -2 on an error.
    int append_constant(OvObject *v);
    bool mark_blocks();
    int none_index();
    int fold_tuple(Ov_ssize_t h, int n);
    int fold_binary(Ov_ssize_t i);
    int fold_unary(Ov_ssize_t i);
};

int Pass::append_constant(OvObject *v)
{
    Ov_ssize_t n = OvList_GET_SIZE(consts_);
    if (n > 0xFFFF) {
        Ov_DECREF(v);
        return -1;
    }
    int r = OvList_Append(consts_, v);
    Ov_DECREF(v);
    return r < 0 ? -2 : static_cast<int>(n);
}

bool Pass::mark_blocks()
{
    blocks_.assign(static_cast<size_t>(len_), 0);
    for (Ov_ssize_t i = 0; i < len_; i += instr_size(c_[i])) {
        int o = c_[i];
        if (HAS_ARG(o) && i + 3 > len_)
            return false;
        if (_OvOpcode_IsAbsoluteJump(o) || _OvOpcode_IsRelativeJump(o)) {
            Ov_ssize_t t = target(i);
            if (t >= 0)
                blocks_[static_cast<size_t>(t)] = 1;
        }
    }
    int sum = 0;
    for (Ov_ssize_t i = 0; i < len_; ++i) {
        sum += blocks_[static_cast<size_t>(i)];
        blocks_[static_cast<size_t>(i)] = sum;
    }
    return true;
}

// The index of the first constant that is None itself, appending None when there is none.
int Pass::none_index()
{
    for (Ov_ssize_t k = 0; k < OvList_GET_SIZE(consts_); ++k)
        if (OvList_GET_ITEM(consts_, k) == Ov_None)
            return static_cast<int>(k);
    Ov_INCREF(Ov_None);
    return append_constant(Ov_None);
}

// n constant loads at h then BUILD_TUPLE/BUILD_LIST n: one load of the constant tuple.
// 1 folded, 0 not, -1 error.
int Pass::fold_tuple(Ov_ssize_t h, int n)
{
    OvObject *t = OvTuple_New(n);
    if (!t)
        return -1;
    for (int k = 0; k < n; ++k) {
        OvObject *v = constant(h + 3 * k);
        if (!v) {
            Ov_DECREF(t);
            return 0;
        }
        Ov_INCREF(v);
        OvTuple_SET_ITEM(t, k, v);
    }
    int idx = append_constant(t);
    if (idx < 0)
        return idx == -1 ? 0 : -1;
    nops(h, 3 * n);
    c_[h + 3 * n] = LOAD_CONST;
    set_arg(h + 3 * n, idx);
    return 1;
}

// A fold that failed leaves the code as it is, but an interrupt (Ctrl-C while a long
// computation ran) is not swallowed: it ends the compilation. 0 or -1, as a fold returns.
int fold_failed()
{
    if (OvErr_ExceptionMatches(OvExc_KeyboardInterrupt))
        return -1;
    OvErr_Clear();
    return 0;
}

// A folded result is kept only when it has no length or its length is at most kMaxFoldedLen;
// a length that raises counts as none.
bool too_long(OvObject *r)
{
    Ov_ssize_t size = OvObject_Size(r);
    if (size == -1)
        OvErr_Clear();
    return size > kMaxFoldedLen;
}

// An integer's value clamped to 0 .. limit + 1 (negative: -1), without computing more.
long long clamped(OvObject *v, long long limit)
{
    if (OvInt_Check(v)) {
        Ov_long x = OvInt_AS_LONG(v);
        return x < 0 ? -1 : x > limit ? limit + 1 : x;
    }
    if (_OvLong_Sign(v) < 0)
        return -1;
    if (_OvLong_NumBits(v) > 62)
        return limit + 1;
    long long x = OvLong_AsLongLong(v);
    return x > limit ? limit + 1 : x;
}

// The number of bits of an integer's magnitude.
size_t bits_of(OvObject *v)
{
    if (OvLong_Check(v))
        return _OvLong_NumBits(v);
    Ov_long s = OvInt_AS_LONG(v);
    Ov_ulong x = s < 0 ? 0u - (Ov_ulong)s : (Ov_ulong)s;
    return x == 0 ? 0 : 32 - (size_t)__builtin_clz(x);
}

inline bool is_integer(OvObject *v) { return OvInt_Check(v) || OvLong_Check(v); }

// True when the operation's result is known to be too big to keep before it is computed:
// a power, product or left shift of integers past kMaxFoldedBits, a repetition past
// kMaxFoldedLen.
bool too_big(int op, OvObject *a, OvObject *b)
{
    if ((op == BINARY_POWER || op == BINARY_LSHIFT) && is_integer(a) && is_integer(b)) {
        size_t nbits = bits_of(a);
        long long n = clamped(b, kMaxFoldedBits);
        if (op == BINARY_LSHIFT)
            return nbits != 0 && (long long)nbits + n > kMaxFoldedBits;
        // |a| >= 2 gives at least (bits - 1) * n bits; a negative power is a float.
        return nbits >= 2 && n > 0 && (long long)(nbits - 1) * n > kMaxFoldedBits;
    }
    // A product has about as many bits as its factors together.
    if (op == BINARY_MULTIPLY && is_integer(a) && is_integer(b))
        return (long long)(bits_of(a) + bits_of(b)) > kMaxFoldedBits;
    if (op == BINARY_MULTIPLY) {
        OvObject *seq = is_integer(b) ? a : b, *count = seq == a ? b : a;
        if (!is_integer(count) ||
            !(OvString_Check(seq) || OvUnicode_Check(seq) || OvTuple_Check(seq)))
            return false;
        long long n = clamped(count, kMaxFoldedLen);
        Ov_ssize_t len = OvObject_Size(seq);
        return len > 0 && n > 0 && len * n > kMaxFoldedLen;
    }
    return false;
}

// LOAD_CONST a, LOAD_CONST b, op at i: the result loaded as one constant.
int Pass::fold_binary(Ov_ssize_t i)
{
    OvObject *a = constant(i - 6), *b = constant(i - 3);
    if (!a || !b)
        return 0;
    if (too_big(c_[i], a, b))
        return 0;
    OvObject *r = nullptr;
    switch (c_[i]) {
    case BINARY_POWER: r = OvNumber_Power(a, b, Ov_None); break;
    case BINARY_MULTIPLY: r = OvNumber_Multiply(a, b); break;
    case BINARY_TRUE_DIVIDE: r = OvNumber_TrueDivide(a, b); break;
    case BINARY_FLOOR_DIVIDE: r = OvNumber_FloorDivide(a, b); break;
    case BINARY_REMAINDER: r = OvNumber_Remainder(a, b); break;
    case BINARY_ADD: r = OvNumber_Add(a, b); break;
    case BINARY_SUBTRACT: r = OvNumber_Subtract(a, b); break;
    case LOAD_SUBSCRIPT:
        if (OvUnicode_Check(a))
            return 0;
        r = OvObject_GetItem(a, b);
        break;
    case BINARY_LSHIFT: r = OvNumber_Lshift(a, b); break;
    case BINARY_RSHIFT: r = OvNumber_Rshift(a, b); break;
    case BINARY_AND: r = OvNumber_And(a, b); break;
    case BINARY_XOR: r = OvNumber_Xor(a, b); break;
    case BINARY_OR: r = OvNumber_Or(a, b); break;
    default: return 0;
    }
    if (!r)
        return fold_failed();
    if (too_long(r)) {
        Ov_DECREF(r);
        return 0;
    }
    int idx = append_constant(r);
    if (idx < 0)
        return idx == -1 ? 0 : -1;
    nops(i - 6, 4);
    c_[i - 2] = LOAD_CONST;
    set_arg(i - 2, idx);
    return 1;
}

// LOAD_CONST v, op at i.
int Pass::fold_unary(Ov_ssize_t i)
{
    OvObject *v = constant(i - 3);
    if (!v)
        return 0;
    OvObject *r = nullptr;
    switch (c_[i]) {
    case UNARY_NEGATIVE: {
        // -0 and -0.0 keep their sign: only true values are negated here.
        int t = OvObject_IsTrue(v);
        if (t <= 0) {
            if (t < 0)
                OvErr_Clear();
            return 0;
        }
        r = OvNumber_Negative(v);
        break;
    }
    case UNARY_REPR: r = OvObject_Repr(v); break;
    case UNARY_INVERT: r = OvNumber_Invert(v); break;
    default: return 0;
    }
    if (!r)
        return fold_failed();
    // A repr is kept by the rule of the binary folds: a nest of backquotes would otherwise
    // grow its constant at every level.
    if (too_long(r)) {
        Ov_DECREF(r);
        return 0;
    }
    int idx = append_constant(r);
    if (idx < 0)
        return idx == -1 ? 0 : -1;
    c_[i - 3] = NOP;
    c_[i - 2] = LOAD_CONST;
    set_arg(i - 2, idx);
    return 1;
}

bool Pass::run(bool *error)
{
    *error = false;
    if (!mark_blocks())
        return false;
    int lastlc = 0;
    for (Ov_ssize_t i = 0; i < len_;) {
        int cumlc = 0;
    again:
        int o = c_[i];
        if (HAS_ARG(o) && i + 3 > len_)
            return false;
        switch (o) {
        case UNARY_NOT:
            if (op(i + 1) == POP_JUMP_IF_FALSE && same_block(i, 4)) {
                int t = arg(i + 1);
                c_[i] = POP_JUMP_IF_TRUE;
                set_arg(i, t);
                c_[i + 3] = NOP;
                lastlc = 0;
                goto again;
            }
            break;
        case COMPARE_OP: {
            int cmp = arg(i);
            if (cmp >= OvCmp_IN && cmp <= OvCmp_IS_NOT && op(i + 3) == UNARY_NOT &&
                same_block(i, 4)) {
                set_arg(i, cmp ^ 1);
                c_[i + 3] = NOP;
            }
            break;
        }
        case LOAD_NAME:
        case LOAD_GLOBAL: {
            int k = arg(i);
            if (k >= OvTuple_GET_SIZE(names_))
                break;
            OvObject *name = OvTuple_GET_ITEM(names_, k);
            if (!OvString_Check(name) || strcmp(OvString_AS_STRING(name), "None") != 0)
                break;
            int idx = none_index();
            if (idx == -2) {
                *error = true;
                return false;
            }
            if (idx < 0)
                break;
            c_[i] = LOAD_CONST;
            set_arg(i, idx);
            cumlc = lastlc + 1;
            break;
        }
        case LOAD_CONST: {
            cumlc = lastlc + 1;
            OvObject *v = constant(i);
            if (v && op(i + 3) == POP_JUMP_IF_FALSE && same_block(i, 6)) {
                int t = OvObject_IsTrue(v);
                if (t < 0)
                    OvErr_Clear();
                if (t > 0) {
                    nops(i, 6);
                    cumlc = 0;
                }
            }
            break;
        }
        case BUILD_TUPLE:
        case BUILD_LIST: {
            int n = arg(i);
            Ov_ssize_t h = i - 3 * static_cast<Ov_ssize_t>(n);
            bool foldable =
                h >= 0 && n <= lastlc &&
                ((o == BUILD_TUPLE && same_block(h, 3 * (n + 1))) ||
                 (o == BUILD_LIST && op(i + 3) == COMPARE_OP && same_block(h, 3 * (n + 2)) &&
                  (arg(i + 3) == OvCmp_IN || arg(i + 3) == OvCmp_NOT_IN)));
            if (foldable) {
                int r = fold_tuple(h, n);
                if (r < 0) {
                    *error = true;
                    return false;
                }
                if (r > 0) {
                    cumlc = 1;
                    break;
                }
            }
            if (op(i + 3) != UNPACK_SEQUENCE || !same_block(i, 6) || arg(i + 3) != n)
                break;
            if (n == 1) {
                nops(i, 6);
            } else if (n == 2) {
                c_[i] = ROT_TWO;
                nops(i + 1, 5);
            } else if (n == 3) {
                c_[i] = ROT_THREE;
                c_[i + 1] = ROT_TWO;
                nops(i + 2, 4);
            }
            break;
        }
        case BINARY_POWER:
        case BINARY_MULTIPLY:
        case BINARY_TRUE_DIVIDE:
        case BINARY_FLOOR_DIVIDE:
        case BINARY_REMAINDER:
        case BINARY_ADD:
        case BINARY_SUBTRACT:
        case LOAD_SUBSCRIPT:
        case BINARY_LSHIFT:
        case BINARY_RSHIFT:
        case BINARY_AND:
        case BINARY_XOR:
        case BINARY_OR:
            if (lastlc >= 2 && same_block(i - 6, 7)) {
                int r = fold_binary(i);
                if (r < 0) {
                    *error = true;
                    return false;
                }
                if (r > 0) {
                    i -= 2;  // continue after the new constant load
                    cumlc = 1;
                }
            }
            break;
        case UNARY_NEGATIVE:
        case UNARY_REPR:
        case UNARY_INVERT:
            if (lastlc >= 1 && same_block(i - 3, 4)) {
                int r = fold_unary(i);
                if (r < 0) {
                    *error = true;
                    return false;
                }
                if (r > 0) {
                    i -= 2;
                    cumlc = 1;
                }
            }
            break;
        case JUMP_IF_FALSE_OR_POP:
        case JUMP_IF_TRUE_OR_POP: {
            Ov_ssize_t t = target(i);
            int j = op(t);
            if (t >= 0 && conditional_jump(j) && t + 3 <= len_) {
                if (jumps_on_true(o) == jumps_on_true(j)) {
                    c_[i] = static_cast<unsigned char>(j);
                    set_arg(i, arg(t));
                } else {
                    c_[i] = jumps_on_true(o) ? POP_JUMP_IF_TRUE : POP_JUMP_IF_FALSE;
                    set_arg(i, static_cast<int>(t + 3));
                }
                lastlc = 0;
                goto again;
            }
        }
            [[fallthrough]];
        case POP_JUMP_IF_FALSE:
        case POP_JUMP_IF_TRUE:
        case FOR_ITER:
        case JUMP_FORWARD:
        case JUMP_ABSOLUTE:
        case CONTINUE_LOOP:
        case PUSH_LOOP_BLOCK:
        case PUSH_EXCEPT_BLOCK:
        case PUSH_FINALLY_BLOCK:
        case WITH_ENTER:
        case PUSH_ASYNC_WITH_BLOCK: {
            Ov_ssize_t t = target(i);
            if (t < 0)
                break;
            if (unconditional_jump(o) && c_[t] == RETURN_VALUE) {
                c_[i] = RETURN_VALUE;
                nops(i + 1, 2);
                break;
            }
            if (!unconditional_jump(c_[t]) || t + 3 > len_)
                break;
            Ov_ssize_t final_target = target(t);
            if (final_target < 0)
                break;
            int newop = o == JUMP_FORWARD ? JUMP_ABSOLUTE : o;
            if (!_OvOpcode_IsAbsoluteJump(newop)) {
                final_target -= i + 3;
                if (final_target < 0)
                    break;
            }
            c_[i] = static_cast<unsigned char>(newop);
            set_arg(i, static_cast<int>(final_target));
            break;
        }
        case EXTENDED_ARG:
            // Only the prefix of a large MAKE_FUNCTION argument is understood.
            if (op(i + 3) != MAKE_FUNCTION || i + 6 > len_)
                return false;
            i += 3;
            break;
        case RETURN_VALUE:
            if (i + 4 >= len_)
                break;
            if (c_[i + 4] == RETURN_VALUE && same_block(i, 5))
                nops(i + 1, 4);
            else if (unconditional_jump(c_[i + 1]) && same_block(i, 4))
                nops(i + 1, 3);
            break;
        default:
            break;
        }
        lastlc = cumlc;
        i += instr_size(c_[i]);
    }
    return true;
}

// Drops the NOPs and retargets jumps; returns the new length. addrmap receives, for every
// instruction offset (and the end), its offset after the removal.
Ov_ssize_t Pass::compact(std::vector<Ov_ssize_t> &addrmap)
{
    addrmap.assign(static_cast<size_t>(len_) + 1, 0);
    Ov_ssize_t removed = 0;
    for (Ov_ssize_t i = 0; i < len_;) {
        int size = instr_size(c_[i]);
        for (int k = 0; k < size; ++k)
            addrmap[static_cast<size_t>(i + k)] = i - removed;
        if (c_[i] == NOP)
            ++removed;
        i += size;
    }
    addrmap[static_cast<size_t>(len_)] = len_ - removed;
    Ov_ssize_t h = 0;
    for (Ov_ssize_t i = 0; i < len_;) {
        int o = c_[i];
        int size = instr_size(o);
        if (o == NOP) {
            ++i;
            continue;
        }
        if (_OvOpcode_IsAbsoluteJump(o)) {
            Ov_ssize_t t = arg(i);
            if (t <= len_)
                set_arg(i, static_cast<int>(addrmap[static_cast<size_t>(t)]));
        } else if (_OvOpcode_IsRelativeJump(o)) {
            Ov_ssize_t t = i + 3 + arg(i);
            if (t <= len_)
                set_arg(i, static_cast<int>(addrmap[static_cast<size_t>(t)] -
                                            addrmap[static_cast<size_t>(i)] - 3));
        }
        memmove(c_ + h, c_ + i, static_cast<size_t>(size));
        h += size;
        i += size;
    }
    return h;
}

}  // namespace

extern "C" OvObject *OvCode_Optimize(OvObject *code, OvObject *consts, OvObject *names,
                                     OvObject *lnotab)
{
    if (OvErr_Occurred())
        return nullptr;
    if (!OvString_Check(code) || !OvList_Check(consts) || !OvTuple_Check(names) ||
        !OvString_Check(lnotab)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    auto *tab = reinterpret_cast<unsigned char *>(OvString_AS_STRING(lnotab));
    Ov_ssize_t tablen = OvString_GET_SIZE(lnotab);
    Ov_ssize_t len = OvString_GET_SIZE(code);
    auto unchanged = [code]() {
        Ov_INCREF(code);
        return code;
    };
    if (memchr(tab, 255, static_cast<size_t>(tablen)) || len > kMaxCodeLen || len == 0 ||
        static_cast<unsigned char>(OvString_AS_STRING(code)[len - 1]) != RETURN_VALUE)
        return unchanged();
    std::vector<unsigned char> buf(OvString_AS_STRING(code), OvString_AS_STRING(code) + len);
    Pass pass(buf.data(), len, consts, names);
    bool error;
    if (!pass.run(&error))
        return error ? nullptr : unchanged();
    std::vector<Ov_ssize_t> addrmap;
    Ov_ssize_t newlen = pass.compact(addrmap);
    // Offset steps of the line table become steps between the moved offsets.
    Ov_ssize_t cum = 0, prev = 0;
    for (Ov_ssize_t k = 0; k + 1 < tablen; k += 2) {
        cum += tab[k];
        if (cum > len)
            break;
        Ov_ssize_t moved = addrmap[static_cast<size_t>(cum)];
        tab[k] = static_cast<unsigned char>(moved - prev);
        prev = moved;
    }
    return OvString_FromStringAndSize(reinterpret_cast<char *>(buf.data()), newlen);
}
