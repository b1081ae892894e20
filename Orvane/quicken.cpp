// The loop's copy of a code object's instructions with frequent pairs marked (see
// internal/quicken.h): made once per code object, on its first run.
#include "internal/core.h"
#include "internal/bytecode.h"
#include "internal/quicken.h"

#include <array>
#include <cstring>

namespace {

// The first instructions that start pairs, and for each the pair number by second opcode
// (0 for none). JUMP_FOR is looked up under JUMP_ABSOLUTE by the caller.
enum { JUMP_FOR = 0x100 };

struct PairTable {
    std::array<std::array<unsigned char, 257>, 256> number{};
    std::array<unsigned char, 256> original{};
};

constexpr PairTable make_table()
{
    PairTable t{};
    for (int op = 0; op < 256; op++)
        t.original[op] = (unsigned char)op;
#define OV_QUICK_ENTRY(a, b)                            \
    t.number[a][b == JUMP_FOR ? 256 : b] = OvQuick_##a##_##b; \
    t.original[OvQuick_##a##_##b] = a;
    OV_QUICK_PAIRS(OV_QUICK_ENTRY)
#undef OV_QUICK_ENTRY
    t.original[OvQuick_JUMP_FOR] = JUMP_ABSOLUTE;
    t.original[OvQuick_NOT_JUMP_IF_FALSE] = UNARY_NOT;
    t.original[OvQuick_NOT_JUMP_IF_TRUE] = UNARY_NOT;
    t.original[OvQuick_CALL_ITER] = CALL_FUNCTION;
    t.original[OvQuick_LOCALS_SUBSCRIPT] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_STORE_SUBSCRIPT] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_COMPARE_JUMP] = LOAD_LOCAL;
    t.original[OvQuick_LOCAL_CONST_SUBSCRIPT] = LOAD_LOCAL;
    t.original[OvQuick_LOCAL_CONST_COMPARE_JUMP] = LOAD_LOCAL;
    t.original[OvQuick_LOCAL_CONST_ADD_STORE] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_SUBSCRIPT_NOT_JUMP] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_SWAP_ITEMS] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_ITEM_ADD_CONST] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_ITEM_COPY] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_ITEM_COMPARE_JUMP] = LOAD_LOCAL;
    t.original[OvQuick_LOCAL_MOD_COMPARE_JUMP] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_IS_JUMP] = LOAD_LOCAL;
    t.original[OvQuick_LOCAL_CONST_IS_JUMP] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_ADD] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_SUBTRACT] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_MULTIPLY] = LOAD_LOCAL;
    for (int op : {OvQuick_LOCAL_ADD, OvQuick_LOCAL_SUBTRACT, OvQuick_LOCAL_MULTIPLY})
        t.original[op] = LOAD_LOCAL;
    for (int op : {OvQuick_CONST_ADD, OvQuick_CONST_SUBTRACT, OvQuick_CONST_MULTIPLY,
                   OvQuick_CONST_FLOOR_DIVIDE})
        t.original[op] = LOAD_CONST;
    t.original[OvQuick_INPLACE_ADD_ATTR] = INPLACE_ADD;
    t.original[OvQuick_INPLACE_SUBTRACT_ATTR] = INPLACE_SUBTRACT;
    t.original[OvQuick_LOCAL_ATTR] = LOAD_LOCAL;
    t.original[OvQuick_LOCAL_METHOD] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_MULTIPLY_ADD_ATTR] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_MULTIPLY_SUBTRACT_ATTR] = LOAD_LOCAL;
    t.original[OvQuick_MULTIPLY_ADD] = BINARY_MULTIPLY;
    t.original[OvQuick_MULTIPLY_SUBTRACT] = BINARY_MULTIPLY;
    t.original[OvQuick_LOCALS_MULTIPLY_ADD] = LOAD_LOCAL;
    t.original[OvQuick_LOCALS_MULTIPLY_SUBTRACT] = LOAD_LOCAL;
    t.original[OvQuick_ITEM_PRODUCT_ADD_STORE] = LOAD_LOCAL;
    t.original[OvQuick_CONST_ADD_DIVIDE] = LOAD_CONST;
    for (int op = OvQuick_LOCAL_AND; op <= OvQuick_LOCAL_REMAINDER; op++)
        t.original[op] = LOAD_LOCAL;
    for (int op = OvQuick_CONST_AND; op <= OvQuick_CONST_REMAINDER; op++)
        t.original[op] = LOAD_CONST;
    t.original[OvQuick_CONST_AND_JUMP] = LOAD_CONST;
    t.original[OvQuick_GLOBAL_LOCALS_STORE_SUBSCRIPT] = LOAD_GLOBAL;
    return t;
}

constexpr PairTable pairs = make_table();

// Whether the instruction at i is a JUMP_ABSOLUTE onto a FOR_ITER (16-bit target).
bool jumps_to_for_iter(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    if (code[i] != JUMP_ABSOLUTE || i + 3 > n)
        return false;
    Ov_ssize_t t = (Ov_ssize_t)_OvInstr_At(code, i).arg;
    return t + 3 <= n && code[t] == FOR_ITER;
}

// Whether the instruction at i is a CALL_FUNCTION of one to three positional arguments whose
// result goes to a GET_ITER.
bool calls_for_iter(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    return code[i] == CALL_FUNCTION && i + 4 <= n && code[i + 1] >= 1 && code[i + 1] <= 3 &&
           code[i + 2] == 0 && code[i + 3] == GET_ITER;
}

// Whether the 29 bytes at i are `a[i], a[j] = a[j], a[i]` by locals: a[j] and a[i] loaded, their
// values swapped, then stored to a[i] and a[j], one local naming the list in all four.
bool swaps_items(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    if (i + 29 > n)
        return false;
    const unsigned char *p = code + i;
    for (int at : {0, 3, 7, 10, 15, 18, 22, 25})
        if (p[at] != LOAD_LOCAL)
            return false;
    if (p[6] != LOAD_SUBSCRIPT || p[13] != LOAD_SUBSCRIPT || p[14] != ROT_TWO ||
        p[21] != STORE_SUBSCRIPT || p[28] != STORE_SUBSCRIPT)
        return false;
    auto arg = [&](int at) { return _OvInstr_At(code, i + at).arg; };
    return arg(0) == arg(7) && arg(0) == arg(15) && arg(0) == arg(22) && arg(3) == arg(25) &&
           arg(10) == arg(18);
}

// Whether the 16 bytes at i are `a[i] += c` or `a[i] -= c` by two locals and a constant.
bool adds_to_item(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    if (i + 16 > n)
        return false;
    const unsigned char *p = code + i;
    return p[0] == LOAD_LOCAL && p[3] == LOAD_LOCAL && p[6] == DUP_TOPX &&
           _OvInstr_At(code, i + 6).arg == 2 && p[9] == LOAD_SUBSCRIPT && p[10] == LOAD_CONST &&
           (p[13] == INPLACE_ADD || p[13] == INPLACE_SUBTRACT) && p[14] == ROT_THREE &&
           p[15] == STORE_SUBSCRIPT;
}

// The marked number of the local load at i, the local or constant load after it and the
// instruction after those (a subscript, its assignment by a local, an ordering with a
// conditional jump after it, or an addition or subtraction whose result a local takes); 0 for
// none.
int locals_then(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    if (code[i] != LOAD_LOCAL || i + 7 > n)
        return 0;
    if (code[i + 3] != LOAD_LOCAL && code[i + 3] != LOAD_CONST)
        return 0;
    bool local = code[i + 3] == LOAD_LOCAL;
    if (local && swaps_items(code, n, i))
        return OvQuick_LOCALS_SWAP_ITEMS;
    if (local && adds_to_item(code, n, i))
        return OvQuick_LOCALS_ITEM_ADD_CONST;
    if (local && i + 14 <= n && code[i + 6] == LOAD_SUBSCRIPT && code[i + 7] == LOAD_LOCAL &&
        code[i + 10] == LOAD_LOCAL && code[i + 13] == STORE_SUBSCRIPT)
        return OvQuick_LOCALS_ITEM_COPY;
    if (local && i + 16 <= n && code[i + 6] == LOAD_SUBSCRIPT && code[i + 7] == LOAD_CONST &&
        code[i + 10] == COMPARE_OP && _OvInstr_At(code, i + 10).arg <= OvCmp_GE &&
        (code[i + 13] == POP_JUMP_IF_FALSE || code[i + 13] == POP_JUMP_IF_TRUE))
        return OvQuick_LOCALS_ITEM_COMPARE_JUMP;
    if (!local && i + 16 <= n && code[i + 6] == BINARY_REMAINDER && code[i + 7] == LOAD_CONST &&
        code[i + 10] == COMPARE_OP && _OvInstr_At(code, i + 10).arg <= OvCmp_GE &&
        (code[i + 13] == POP_JUMP_IF_FALSE || code[i + 13] == POP_JUMP_IF_TRUE))
        return OvQuick_LOCAL_MOD_COMPARE_JUMP;
    if (code[i + 6] == COMPARE_OP && i + 12 <= n &&
        (code[i + 9] == POP_JUMP_IF_FALSE || code[i + 9] == POP_JUMP_IF_TRUE)) {
        auto test = _OvInstr_At(code, i + 6).arg;
        if (test == OvCmp_IS || test == OvCmp_IS_NOT)
            return local ? OvQuick_LOCALS_IS_JUMP : OvQuick_LOCAL_CONST_IS_JUMP;
    }
    if (code[i + 6] == LOAD_SUBSCRIPT && local && i + 11 <= n && code[i + 7] == UNARY_NOT &&
        (code[i + 8] == POP_JUMP_IF_FALSE || code[i + 8] == POP_JUMP_IF_TRUE))
        return OvQuick_LOCALS_SUBSCRIPT_NOT_JUMP;
    if (code[i + 6] == LOAD_SUBSCRIPT)
        return local ? OvQuick_LOCALS_SUBSCRIPT : OvQuick_LOCAL_CONST_SUBSCRIPT;
    if (code[i + 6] == STORE_SUBSCRIPT && local)
        return OvQuick_LOCALS_STORE_SUBSCRIPT;
    if (code[i + 6] == COMPARE_OP && i + 12 <= n && _OvInstr_At(code, i + 6).arg <= OvCmp_GE &&
        (code[i + 9] == POP_JUMP_IF_FALSE || code[i + 9] == POP_JUMP_IF_TRUE))
        return local ? OvQuick_LOCALS_COMPARE_JUMP : OvQuick_LOCAL_CONST_COMPARE_JUMP;
    int op = code[i + 6];
    bool add = op == BINARY_ADD || op == INPLACE_ADD || op == BINARY_SUBTRACT || op == INPLACE_SUBTRACT;
    if (add && !local && i + 10 <= n && code[i + 7] == STORE_LOCAL)
        return OvQuick_LOCAL_CONST_ADD_STORE;
    return 0;
}

// The mark of the LOAD_LOCAL at i when another LOAD_LOCAL and an add, subtract or multiply
// follow it; 0 when not.
int locals_binary(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    if (code[i] != LOAD_LOCAL || i + 7 > n || code[i + 3] != LOAD_LOCAL)
        return 0;
    switch (code[i + 6]) {
    case BINARY_ADD:
        return OvQuick_LOCALS_ADD;
    case BINARY_SUBTRACT:
        return OvQuick_LOCALS_SUBTRACT;
    case BINARY_MULTIPLY:
        return OvQuick_LOCALS_MULTIPLY;
    default:
        return 0;
    }
}

// The mark of the local or constant load at i when an operation it has a marked form with
// follows; 0 when not.
int load_binary(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    if (i + 4 > n)
        return 0;
    int second = code[i + 3];
    if (code[i] == LOAD_LOCAL)
        return second == BINARY_ADD        ? OvQuick_LOCAL_ADD
               : second == BINARY_SUBTRACT ? OvQuick_LOCAL_SUBTRACT
               : second == BINARY_MULTIPLY ? OvQuick_LOCAL_MULTIPLY
                                           : 0;
    if (code[i] == LOAD_CONST)
        return second == BINARY_ADD            ? OvQuick_CONST_ADD
               : second == BINARY_SUBTRACT     ? OvQuick_CONST_SUBTRACT
               : second == BINARY_MULTIPLY     ? OvQuick_CONST_MULTIPLY
               : second == BINARY_FLOOR_DIVIDE ? OvQuick_CONST_FLOOR_DIVIDE
                                               : 0;
    return 0;
}

// The mark of the operation at i of an augmented attribute assignment (an in-place add or
// subtract, then ROT_TWO and STORE_ATTR); 0 when not.
int inplace_attr(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    if (i + 5 > n || code[i + 1] != ROT_TWO || code[i + 2] != STORE_ATTR)
        return 0;
    return code[i] == INPLACE_ADD        ? OvQuick_INPLACE_ADD_ATTR
           : code[i] == INPLACE_SUBTRACT ? OvQuick_INPLACE_SUBTRACT_ATTR
                                         : 0;
}

int product_sum(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i);

// The mark of the LOAD_LOCAL at i when another LOAD_LOCAL, a multiply and an augmented
// attribute assignment's add or subtract, swap and store, or a plain add or subtract, follow it;
// 0 when not.
int locals_product_attr(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    if (code[i] != LOAD_LOCAL || i + 12 > n || code[i + 3] != LOAD_LOCAL ||
        code[i + 6] != BINARY_MULTIPLY)
        return 0;
    switch (inplace_attr(code, n, i + 7)) {
    case OvQuick_INPLACE_ADD_ATTR:
        return OvQuick_LOCALS_MULTIPLY_ADD_ATTR;
    case OvQuick_INPLACE_SUBTRACT_ATTR:
        return OvQuick_LOCALS_MULTIPLY_SUBTRACT_ATTR;
    default:
        break;
    }
    // Else the product and a plain add or subtract after it.
    switch (product_sum(code, n, i + 6)) {
    case OvQuick_MULTIPLY_ADD:
        return OvQuick_LOCALS_MULTIPLY_ADD;
    case OvQuick_MULTIPLY_SUBTRACT:
        return OvQuick_LOCALS_MULTIPLY_SUBTRACT;
    default:
        return 0;
    }
}

// The mark of the local or constant load at i when a bit operation or a remainder follows it;
// 0 when not.
int load_bits(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    if (i + 4 > n || (code[i] != LOAD_LOCAL && code[i] != LOAD_CONST))
        return 0;
    int first = code[i] == LOAD_LOCAL ? OvQuick_LOCAL_AND : OvQuick_CONST_AND;
    switch (code[i + 3]) {
    case BINARY_AND:
        if (first == OvQuick_CONST_AND && i + 7 <= n &&
            (code[i + 4] == POP_JUMP_IF_FALSE || code[i + 4] == POP_JUMP_IF_TRUE))
            return OvQuick_CONST_AND_JUMP;
        return first;
    case BINARY_OR:
        return first + 1;
    case BINARY_XOR:
        return first + 2;
    case BINARY_LSHIFT:
        return first + 3;
    case BINARY_RSHIFT:
        return first + 4;
    case BINARY_REMAINDER:
        return first + 5;
    default:
        return 0;
    }
}

// The mark of the BINARY_MULTIPLY at i when an add or subtract follows it that no augmented
// attribute assignment marks; 0 when not.
int product_sum(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    if (code[i] != BINARY_MULTIPLY || i + 3 > n || inplace_attr(code, n, i + 1) != 0)
        return 0;
    int op = code[i + 1];
    return op == BINARY_ADD || op == INPLACE_ADD             ? OvQuick_MULTIPLY_ADD
           : op == BINARY_SUBTRACT || op == INPLACE_SUBTRACT ? OvQuick_MULTIPLY_SUBTRACT
                                                             : 0;
}

// The mark of the LOAD_LOCAL at i when another LOAD_LOCAL, a subscript, a multiply, an add and a
// STORE_LOCAL follow it (`s += x * a[j]`); 0 when not. Every such run starts two local loads and
// a subscript, which locals_then marks too.
int item_product_store(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    if (code[i] != LOAD_LOCAL || i + 12 > n || code[i + 3] != LOAD_LOCAL)
        return 0;
    const unsigned char *p = code + i;
    bool add = p[8] == BINARY_ADD || p[8] == INPLACE_ADD;
    return p[6] == LOAD_SUBSCRIPT && p[7] == BINARY_MULTIPLY && add && p[9] == STORE_LOCAL
               ? OvQuick_ITEM_PRODUCT_ADD_STORE
               : 0;
}

// The mark of the LOAD_CONST at i when an add and a divide follow it; 0 when not.
int const_add_divide(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    return code[i] == LOAD_CONST && i + 5 <= n && code[i + 3] == BINARY_ADD &&
                   code[i + 4] == BINARY_DIVIDE
               ? OvQuick_CONST_ADD_DIVIDE
               : 0;
}

// Whether any of the n bytes of code could be an attribute instruction: the copy's block then
// holds the attribute entries.
bool may_have_attributes(const unsigned char *code, Ov_ssize_t n)
{
    return memchr(code, LOAD_ATTR, (size_t)n) != nullptr ||
           memchr(code, STORE_ATTR, (size_t)n) != nullptr;
}

// A LOAD_GLOBAL at i whose value two local loads then assign to an item (`a[i] = True`).
bool global_item_store(const unsigned char *code, Ov_ssize_t n, Ov_ssize_t i)
{
    return code[i] == LOAD_GLOBAL && i + 3 < n &&
           locals_then(code, n, i + 3) == OvQuick_LOCALS_STORE_SUBSCRIPT;
}

}  // namespace

const unsigned char *_OvCode_MakeQuick(OvCodeObject *co)
{
    auto *full = (OvCodeObjectFull *)co;
    const unsigned char *code = (const unsigned char *)OvString_AS_STRING(co->co_code);
    Ov_ssize_t n = OvString_GET_SIZE(co->co_code);
    // With the string's closing NUL: a look at the byte after the last instruction stays inside.
    // The attribute entries follow when any byte could be an attribute instruction.
    size_t block = (size_t)n + 1;
    const bool entries = may_have_attributes(code, n);
    if (entries)
        block = _OvQuick_AttrEntriesAt(n) + _OvQuick_AttrEntriesSize(n);
    // The global entries end the block, one for each name.
    const size_t globals_at = (block + alignof(OvGlobalEntry) - 1) & ~(alignof(OvGlobalEntry) - 1);
    block = globals_at + sizeof(OvGlobalEntry) * (size_t)OvTuple_GET_SIZE(co->co_names);
    auto *copy = (unsigned char *)OvMem_Malloc(block);
    if (copy == nullptr) {
        full->co_globals = nullptr;
        return code;  // run the original; the copy is tried again next time
    }
    memcpy(copy, code, (size_t)n + 1);
    memset(copy + n + 1, 0, block - ((size_t)n + 1));
    if (entries)
        memset(copy + _OvQuick_AttrEntriesAt(n) + sizeof(Ov_ulong), 0xFF,
               _OvQuick_AttrEntriesSize(n) - sizeof(Ov_ulong));
    memset(copy + globals_at, 0xFF, block - globals_at);
    // Walk whole instructions; a walk that does not end at the end leaves the copy plain.
    bool whole = true, widened = false;
    for (Ov_ssize_t i = 0; i < n;) {
        int a = code[i];
        Ov_ssize_t size = HAS_ARG(a) ? 3 : 1;
        if (i + size > n) {
            whole = false;
            break;
        }
        // An instruction an EXTENDED_ARG widens never starts a pair.
        if (a == EXTENDED_ARG || widened) {
            widened = a == EXTENDED_ARG;
        } else if (a == JUMP_ABSOLUTE && jumps_to_for_iter(code, n, i)) {
            copy[i] = OvQuick_JUMP_FOR;
        } else if (calls_for_iter(code, n, i)) {
            copy[i] = OvQuick_CALL_ITER;
        } else if (int mark = item_product_store(code, n, i); mark != 0) {
            copy[i] = (unsigned char)mark;
        } else if (int t = locals_then(code, n, i); t != 0) {
            copy[i] = (unsigned char)t;
        } else if (int mark = locals_product_attr(code, n, i); mark != 0) {
            copy[i] = (unsigned char)mark;
        } else if (int mark = locals_binary(code, n, i); mark != 0) {
            copy[i] = (unsigned char)mark;
        } else if (int mark = const_add_divide(code, n, i); mark != 0) {
            copy[i] = (unsigned char)mark;
        } else if (int mark = load_binary(code, n, i); mark != 0) {
            copy[i] = (unsigned char)mark;
        } else if (int mark = inplace_attr(code, n, i); mark != 0) {
            copy[i] = (unsigned char)mark;
        } else if (int mark = product_sum(code, n, i); mark != 0) {
            copy[i] = (unsigned char)mark;
        } else if (int mark = load_bits(code, n, i); mark != 0) {
            copy[i] = (unsigned char)mark;
        } else if (global_item_store(code, n, i)) {
            copy[i] = OvQuick_GLOBAL_LOCALS_STORE_SUBSCRIPT;
        } else if (a == UNARY_NOT && i + 4 <= n &&
                   (code[i + 1] == POP_JUMP_IF_FALSE || code[i + 1] == POP_JUMP_IF_TRUE)) {
            copy[i] = code[i + 1] == POP_JUMP_IF_FALSE ? OvQuick_NOT_JUMP_IF_FALSE
                                                      : OvQuick_NOT_JUMP_IF_TRUE;
        } else if (i + size < n) {
            Ov_ssize_t j = i + size;
            int b = code[j];
            int number = pairs.number[a][b];
            if (b == JUMP_ABSOLUTE && pairs.number[a][256] != 0 && jumps_to_for_iter(code, n, j))
                number = pairs.number[a][256];
            // Nor does a load that starts two local loads run as one with what follows.
            if (locals_then(code, n, j) != 0)
                number = 0;
            // A store leaves two local loads and their add, subtract or multiply to run as one.
            if (a == STORE_LOCAL && locals_binary(code, n, j) != 0)
                number = 0;
            // Nor one that starts a product of two locals with what follows it.
            if (locals_product_attr(code, n, j) != 0)
                number = 0;
            // Nor one that starts a constant add and a divide.
            if (const_add_divide(code, n, j) != 0)
                number = 0;
            // A load marked with the bit operation or remainder after it runs as that.
            if (load_bits(code, n, j) != 0)
                number = 0;
            // Nor a global load marked with the item assignment after it.
            if (global_item_store(code, n, j))
                number = 0;
            // A call marked for the GET_ITER after it ends no pair.
            if (b == CALL_FUNCTION && calls_for_iter(code, n, j))
                number = 0;
            // A local load before an attribute load first tries the instance dict.
            if (number == OvQuick_LOAD_LOCAL_LOAD_ATTR)
                number = OvQuick_LOCAL_ATTR;
            // The second must be whole too.
            if (number != 0 && j + (HAS_ARG(b) ? 3 : 1) <= n)
                copy[i] = (unsigned char)number;
        }
        i += size;
    }
    if (!whole)
        memcpy(copy, code, (size_t)n);
    full->co_globals = (OvGlobalEntry *)(copy + globals_at);
    full->co_quick = copy;
    return copy;
}

// Declared extern in the header; initialised at compile time.
const std::array<unsigned char, 256> _OvQuick_Originals = pairs.original;

void _OvCode_RenewAttrEntries(OvCodeObject *co, Ov_ulong epoch)
{
    Ov_ulong *at = _OvCode_AttrEntries(co);
    if (at == nullptr || *at == epoch)
        return;
    const unsigned char *code = (const unsigned char *)OvString_AS_STRING(co->co_code);
    Ov_ssize_t n = OvString_GET_SIZE(co->co_code);
    if (!may_have_attributes(code, n))
        return;
    memset(at + 1, 0xFF, _OvQuick_AttrEntriesSize(n) - sizeof(Ov_ulong));
    *at = epoch;
}
