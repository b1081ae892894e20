// Machine integers: 32-bit values in a private block allocator, the shared small ints, the
// arithmetic (every overflow is redone by the long type), text forms and parsing.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "internal/core.h"
#include "internal/unicode.h"
#include "internal/formatter.h"
#include "internal/intformat.h"
#include "internal/fastnum.h"

// Number slots read the 32-bit values of their operands, compute in C and wrap the answer with
// OvInt_FromLong; when an answer does not fit, they hand over to the matching OvLong_Type slot.
// Objects are popped from _OvInt_FreeList by alloc_int, which calls new_block when the list is
// empty, and int_dealloc pushes exact ints back. Text flows from int_new or OvInt_FromUnicode into
// OvInt_FromString and on to plain_parse. _OvInt_Init fills the small-int table at start-up, and
// OvInt_Fini empties it before OvInt_ClearFreeList sweeps the blocks, so that ints held only by
// the table do not keep blocks alive.
OV_SOURCE_FILE("Objects\\intobject");

namespace {

// ---- Allocator ----

// Ints come from blocks of this many objects, chained into a free list through ob_type.
constexpr int kBlockObjects = 41;

// A block is allocated and freed as a whole. A dead int only goes back to the free list; its
// memory is returned by OvInt_ClearFreeList, once no object in the block is live.
struct IntBlock {
    IntBlock *next;
    OvIntObject objects[kBlockObjects];
};

// Head of the chain of blocks in use, newest first. The sweep and the verbose report at shut-down
// find the live ints by walking it.
IntBlock *block_list = nullptr;
}  // namespace

// Null means that the next alloc_int must obtain a block. Freed objects are pushed at the front,
// so the one freed last is reused first.
OvIntObject *_OvInt_FreeList = nullptr;
// Slot i belongs to the value i - kOvSmallIntNeg, and a filled slot owns one reference to its
// object.
OvIntObject *_OvInt_SmallInts[kOvSmallIntNeg + kOvSmallIntPos];

namespace {

constexpr int kSmallNeg = kOvSmallIntNeg;
constexpr int kSmallPos = kOvSmallIntPos;

// In a free object ob_type holds this link instead of a type, so it cannot equal &OvInt_Type. The
// sweep tells free objects from live ones by that.
inline OvIntObject *next_free(OvIntObject *op) { return (OvIntObject *)Ov_TYPE(op); }

// Links a new block at the head of the block list and chains its objects onto the (empty)
// free list, the last object first.
bool new_block()
{
    IntBlock *b = (IntBlock *)OvMem_Malloc(sizeof(IntBlock));
    if (b == nullptr) {
        OvErr_NoMemory();
        return false;
    }
    b->next = block_list;
    block_list = b;
    OvIntObject *q = b->objects;
    Ov_TYPE(q) = nullptr;
    // Object i links to object i - 1, so a new block is handed out from objects[40] down to
    // objects[0], whose null link ends the list and makes the next allocation fetch another block.
    for (int i = 1; i < kBlockObjects; i++)
        Ov_TYPE(&q[i]) = (OvTypeObject *)&q[i - 1];
    // The old head is overwritten, not appended to, so calling this with a non-empty list would
    // drop the objects still on it.
    _OvInt_FreeList = &q[kBlockObjects - 1];
    return true;
}

// A fresh exact int from the free list; null with MemoryError when no block can be had.
inline OvObject *alloc_int(Ov_long v)
{
    if (Ov_UNLIKELY(_OvInt_FreeList == nullptr) && !new_block())
        return nullptr;
    OvIntObject *op = _OvInt_FreeList;
    // The link must be read before the next line stores the real type over it.
    _OvInt_FreeList = next_free(op);
    Ov_TYPE(op) = &OvInt_Type;
    Ov_REFCNT(op) = 1;
    op->ob_ival = v;
    return (OvObject *)op;
}

// ---- Helpers of the slots ----

inline OvNumberMethods *long_number() { return OvLong_Type.tp_as_number; }

// The caller receives an owned reference, as with any other slot result, hence the increment on
// the shared object.
inline OvObject *not_implemented()
{
    Ov_INCREF(Ov_NotImplemented);
    return Ov_NotImplemented;
}

// Reads the values of two int operands into a and b, or answers NotImplemented.
#define CONVERT_BINOP(v, w, a, b)                   \
    if (!OvInt_Check(v) || !OvInt_Check(w))         \
        return not_implemented();                   \
    Ov_long a = OvInt_AS_LONG(v), b = OvInt_AS_LONG(w)

// Unsigned magnitude of a value; right for the most negative one as well.
inline Ov_ulong magnitude(Ov_long v) { return _OvInt_Magnitude(v); }

// +v: the object itself for an exact int, else a plain int of the same value.
OvObject *int_int(OvObject *v)
{
    // A subclass instance must not be returned as it is: these conversions promise a plain int, so
    // its value is copied into one.
    if (OvInt_CheckExact(v)) {
        Ov_INCREF(v);
        return v;
    }
    return OvInt_FromLong(OvInt_AS_LONG(v));
}

// ---- Type slots ----

void int_dealloc(OvObject *v)
{
    // Only exact ints live in the blocks. A subclass instance was made by its type's tp_alloc, so
    // it goes back through tp_free; putting it on the free list would mix foreign memory into the
    // blocks.
    if (OvInt_CheckExact(v)) {
        OvIntObject *op = (OvIntObject *)v;
        Ov_TYPE(op) = (OvTypeObject *)_OvInt_FreeList;
        _OvInt_FreeList = op;
    } else {
        Ov_TYPE(v)->tp_free(v);
    }
}

int int_print(OvObject *v, FILE *fp, int flags)
{
    // The longest text, -2147483648, takes 11 characters and a terminating NUL, so 16 bytes are
    // enough.
    char buf[16];
    OvOS_snprintf(buf, sizeof buf, "%ld", OvInt_AS_LONG(v));
    fputs(buf, fp);
    return 0;
}

// The digits are laid down backwards from the end of the buffer and p marks the first character.
// The length is passed explicitly, so no terminator is needed.
OvObject *int_repr(OvObject *v)
{
    char buf[16];
    char *end = buf + sizeof buf;
    char *p = _OvInt_FormatDecimal(OvInt_AS_LONG(v), end);
    return OvString_FromStringAndSize(p, end - p);
}

// Neither operand is checked here: both must already be ints or instances of a subclass.
int int_compare(OvObject *v, OvObject *w)
{
    Ov_long a = OvInt_AS_LONG(v), b = OvInt_AS_LONG(w);
    return a < b ? -1 : a > b ? 1 : 0;
}

// A hash of -1 is the error signal of this slot, so the value -1 hashes to -2 and shares that hash
// with the value -2. Other values are their own hash.
Ov_long int_hash(OvObject *v)
{
    Ov_long x = OvInt_AS_LONG(v);
    return x == -1 ? -2 : x;
}

// ---- Arithmetic ----

OvObject *int_add(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, b);
    // The sum is formed unsigned because signed overflow is undefined in C++, while unsigned
    // arithmetic wraps.
    Ov_long x = (Ov_long)((Ov_ulong)a + (Ov_ulong)b);
    // A sum has overflowed exactly when its sign differs from both operands. 2147483647 + 1 wraps
    // to -2147483648, both XORs are negative, and the long type repeats the addition.
    if ((x ^ a) >= 0 || (x ^ b) >= 0)
        return OvInt_FromLong(x);
    return long_number()->nb_add(v, w);
}

OvObject *int_sub(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, b);
    Ov_long x = (Ov_long)((Ov_ulong)a - (Ov_ulong)b);
    // a - b equals a + ~b + 1, so the sign of ~b takes the place of the second addend's. For 0 -
    // (-2147483648), x wraps to -2147483648 while a and ~b are both non-negative, so the long type
    // takes over.
    if ((x ^ a) >= 0 || (x ^ ~b) >= 0)
        return OvInt_FromLong(x);
    return long_number()->nb_subtract(v, w);
}

OvObject *int_mul(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, b);
    // The exact product is kept whenever it fits in 32 bits.
    Ov_long p;
    // The builtin returns true when the product does not fit: 65536 * 32768 is 2147483648 and goes
    // to the long type, while -65536 * 32768 is -2147483648 and stays an int.
    if (!__builtin_mul_overflow(a, b, &p))
        return OvInt_FromLong(p);
    return long_number()->nb_multiply(v, w);
}

// With ok both outputs are set. With overflow they are not, and no exception is pending, so the
// caller must ask the long type. With error the exception is already set and the caller just
// returns null.
enum class DivResult { ok, overflow, error };

// Floor division and remainder (the remainder has the divisor's sign).
DivResult i_divmod(Ov_long x, Ov_long y, Ov_long *pq, Ov_long *pr)
{
    if (y == 0) {
        OvErr_SetString(OvExc_ZeroDivisionError, "integer division or modulo by zero");
        return DivResult::error;
    }
    // The one quotient that leaves the range (and traps in the hardware divider).
    if (y == -1 && x == OV_LONG_MIN)
        return DivResult::overflow;
    Ov_long q = x / y;
    Ov_long r = x % y;
    // C division truncates towards zero, so a non-zero remainder whose sign differs from the
    // divisor's needs one step down. For -7 and 2, C gives q = -3 and r = -1, corrected to q = -4
    // and r = 1; q * y + r stays -7.
    if (r != 0 && ((r ^ y) < 0)) {
        r += y;
        q -= 1;
    }
    *pq = q;
    *pr = r;
    return DivResult::ok;
}

OvObject *int_floor_div(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, b);
    Ov_long q, r;
    switch (i_divmod(a, b, &q, &r)) {
    case DivResult::ok:
        return OvInt_FromLong(q);
    case DivResult::overflow:
        // Only -2147483648 divided by -1 gets here; its quotient, 2147483648, needs a long.
        return long_number()->nb_divide(v, w);
    default:
        return nullptr;
    }
}

// Classic division floors, after the -Q warning when asked for.
OvObject *int_classic_div(OvObject *v, OvObject *w)
{
    // The types are checked before the warning, so a pair of operands that this slot declines
    // raises no int division warning.
    if (!OvInt_Check(v) || !OvInt_Check(w))
        return not_implemented();
    // The warning can be turned into an exception; the negative result then aborts the division.
    if (Ov_DivisionWarningFlag &&
        OvErr_WarnEx(OvExc_DeprecationWarning, "classic int division", 1) < 0)
        return nullptr;
    return int_floor_div(v, w);
}

OvObject *int_true_divide(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, b);
    if (b == 0) {
        OvErr_SetString(OvExc_ZeroDivisionError, "division by zero");
        return nullptr;
    }
    // An int zero has no sign, but the quotient takes the one IEEE division would give: 0 / -5 is
    // -0.0.
    if (a == 0)
        return OvFloat_FromDouble(b < 0 ? -0.0 : 0.0);
    // Both conversions are exact, so the quotient is correctly rounded.
    return OvFloat_FromDouble((double)a / (double)b);
}

OvObject *int_mod(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, b);
    Ov_long q, r;
    switch (i_divmod(a, b, &q, &r)) {
    case DivResult::ok:
        return OvInt_FromLong(r);
    case DivResult::overflow:
        // -2147483648 modulo -1 also ends here. Its value, 0, would fit, but i_divmod reports the
        // overflow of the quotient and the long type supplies the result.
        return long_number()->nb_remainder(v, w);
    default:
        return nullptr;
    }
}

OvObject *int_divmod(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, b);
    Ov_long q, r;
    switch (i_divmod(a, b, &q, &r)) {
    case DivResult::ok:
        break;
    case DivResult::overflow:
        return long_number()->nb_divmod(v, w);
    default:
        return nullptr;
    }
    OvObject *qo = OvInt_FromLong(q);
    // Each step runs only if the one before it succeeded, so the single test of t covers all three
    // failures, and the XDECREFs release whatever had been made.
    OvObject *ro = qo != nullptr ? OvInt_FromLong(r) : nullptr;
    OvObject *t = ro != nullptr ? OvTuple_New(2) : nullptr;
    if (t == nullptr) {
        Ov_XDECREF(qo);
        Ov_XDECREF(ro);
        return nullptr;
    }
    // The tuple takes over both references, so neither qo nor ro is released afterwards.
    OvTuple_SET_ITEM(t, 0, qo);
    OvTuple_SET_ITEM(t, 1, ro);
    return t;
}

// C remainder that is safe for a divisor of -1 (whose remainder is always 0).
inline Ov_long c_rem(Ov_long x, Ov_long m) { return m == -1 ? 0 : x % m; }

// Computes the power by repeated squaring, reading the exponent from its lowest bit. Any
// intermediate overflow abandons the work and the long type starts again from the original
// operands.
OvObject *int_pow(OvObject *v, OvObject *w, OvObject *z)
{
    CONVERT_BINOP(v, w, a, b);
    if (b < 0) {
        if (z != Ov_None) {
            OvErr_SetString(OvExc_TypeError,
                            "pow() 2nd argument cannot be negative when 3rd argument specified");
            return nullptr;
        }
        // A negative exponent gives a float.
        OvNumberMethods *fnb = OvFloat_Type.tp_as_number;
        // The float type's table is checked for a power slot before the call; without one the
        // operation is declined.
        if (fnb == nullptr || fnb->nb_power == nullptr)
            return not_implemented();
        return fnb->nb_power(v, w, z);
    }
    Ov_long m = 0;
    bool with_mod = false;
    if (z != Ov_None) {
        // A modulus that is not an int, a long for instance, makes this slot decline instead of
        // converting it.
        if (!OvInt_Check(z))
            return not_implemented();
        m = OvInt_AS_LONG(z);
        if (m == 0) {
            OvErr_SetString(OvExc_ValueError, "pow() 3rd argument cannot be 0");
            return nullptr;
        }
        with_mod = true;
    }
    // r collects the result and t holds a raised to 1, 2, 4 and so on. Without a modulus, r * t**b
    // equals the wanted power at each loop head. For 3 ** 5, r becomes 3, t goes 9 and 81, and r
    // ends as 3 * 81 = 243.
    Ov_long r = 1, t = a;
    bool overflow = false;
    while (b > 0) {
        if (b & 1) {
            // On overflow the builtin still stores the wrapped product in r. That does no harm,
            // because r is not used after the overflow flag is set.
            if (__builtin_mul_overflow(r, t, &r)) {
                overflow = true;
                break;
            }
            // r has just been multiplied by zero and stays zero, so the remaining bits of the
            // exponent cannot change it.
            if (t == 0)
                break;
        }
        b >>= 1;
        // Leaving before the squaring avoids a false overflow: 50000 ** 1 is done here, while
        // squaring t once more would give 2500000000 and push the result to the long type.
        if (b == 0)
            break;
        if (__builtin_mul_overflow(t, t, &t)) {
            overflow = true;
            break;
        }
        // Reducing after each squaring keeps the factors below the modulus in magnitude. The
        // remainders keep C's sign rule for now; the sign is settled once, after the loop.
        if (with_mod) {
            r = c_rem(r, m);
            t = c_rem(t, m);
        }
    }
    if (!overflow && with_mod) {
        // pow(-2147483648, 1, -1) is the case meant here. It goes to the long type, just as
        // int_mod does for the same pair.
        if (m == -1 && r == OV_LONG_MIN) {
            overflow = true;
        } else {
            r = c_rem(r, m);
            // Moves the C remainder to the divisor's sign, as i_divmod does. For pow(2, 3, -5), r
            // is 8, its C remainder 3, and the result -2.
            if (r != 0 && ((r ^ m) < 0))
                r += m;
        }
    }
    if (overflow)
        return long_number()->nb_power(v, w, z);
    return OvInt_FromLong(r);
}

// -v of the most negative value: the long of its value, negated.
OvObject *negate_min(Ov_long a)
{
    OvObject *o = OvLong_FromLong(a);
    if (o == nullptr)
        return nullptr;
    // The slot returns a new reference, possibly null, which is passed on once the temporary long
    // has been released.
    OvObject *res = long_number()->nb_negative(o);
    Ov_DECREF(o);
    return res;
}

OvObject *int_neg(OvObject *v)
{
    Ov_long a = OvInt_AS_LONG(v);
    // Negating -2147483648 in 32 bits would overflow, since 2147483648 is one past the maximum.
    if (a == OV_LONG_MIN)
        return negate_min(a);
    return OvInt_FromLong(-a);
}

OvObject *int_abs(OvObject *v)
{
    Ov_long a = OvInt_AS_LONG(v);
    if (a >= 0)
        return int_int(v);
    if (a == OV_LONG_MIN)
        return negate_min(a);
    return OvInt_FromLong(-a);
}

int int_nonzero(OvObject *v) { return OvInt_AS_LONG(v) != 0; }

OvObject *int_invert(OvObject *v) { return OvInt_FromLong(~OvInt_AS_LONG(v)); }

// Both operands converted to longs and shifted by the long type.
OvObject *long_lshift(Ov_long a, Ov_long n)
{
    OvObject *la = OvLong_FromLong(a);
    if (la == nullptr)
        return nullptr;
    OvObject *ln = OvLong_FromLong(n);
    if (ln == nullptr) {
        Ov_DECREF(la);
        return nullptr;
    }
    OvObject *res = long_number()->nb_lshift(la, ln);
    Ov_DECREF(la);
    Ov_DECREF(ln);
    return res;
}

OvObject *int_lshift(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, n);
    if (n < 0) {
        OvErr_SetString(OvExc_ValueError, "negative shift count");
        return nullptr;
    }
    // Besides being quick, this keeps a zero from reaching the long type however large the shift
    // count is.
    if (a == 0 || n == 0)
        return int_int(v);
    // Shifting a 32-bit value by 32 or more is undefined in C++, so larger counts go straight to
    // the long type.
    if (n < 32) {
        Ov_long c = (Ov_long)((Ov_ulong)a << n);
        // Shifting back restores a only if no significant bit and no sign was lost. 1 << 31 gives
        // -2147483648, which shifts back to -1, so a long is needed; -1 << 31 shifts back to -1
        // and is kept.
        if ((c >> n) == a)
            return OvInt_FromLong(c);
    }
    return long_lshift(a, n);
}

OvObject *int_rshift(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, n);
    if (n < 0) {
        OvErr_SetString(OvExc_ValueError, "negative shift count");
        return nullptr;
    }
    if (a == 0 || n == 0)
        return int_int(v);
    // With every value bit shifted out only the sign is left: -1 for a negative value, 0
    // otherwise. It is answered apart because C++ does not define such a shift.
    if (n >= 32)
        return OvInt_FromLong(a < 0 ? -1 : 0);
    // The shift copies the sign bit in from the left, so it rounds down like floor division: -7 >>
    // 1 is -4.
    return OvInt_FromLong(a >> n);
}

OvObject *int_and(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, b);
    return OvInt_FromLong(a & b);
}

OvObject *int_xor(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, b);
    return OvInt_FromLong(a ^ b);
}

OvObject *int_or(OvObject *v, OvObject *w)
{
    CONVERT_BINOP(v, w, a, b);
    return OvInt_FromLong(a | b);
}

// Returns 0 with a new reference to each operand when *pw is an int too, or 1 with nothing touched
// when it is not. *pv itself is not tested.
int int_coerce(OvObject **pv, OvObject **pw)
{
    if (OvInt_Check(*pw)) {
        Ov_INCREF(*pv);
        Ov_INCREF(*pw);
        return 0;
    }
    return 1;
}

OvObject *int_long(OvObject *v) { return OvLong_FromLong(OvInt_AS_LONG(v)); }

OvObject *int_float(OvObject *v) { return OvFloat_FromDouble((double)OvInt_AS_LONG(v)); }

// The final 0 selects the old octal form, so 8 becomes 010 and not 0o10.
OvObject *int_oct(OvObject *v) { return _OvInt_Format((OvIntObject *)v, 8, 0); }

OvObject *int_hex(OvObject *v) { return _OvInt_Format((OvIntObject *)v, 16, 0); }

// Unary plus, int() and indexing share int_int, so a subclass instance gives a plain int in all
// three. Classic and floor division differ only in the warning.
OvNumberMethods int_as_number = {
    .nb_add = int_add,
    .nb_subtract = int_sub,
    .nb_multiply = int_mul,
    .nb_divide = int_classic_div,
    .nb_remainder = int_mod,
    .nb_divmod = int_divmod,
    .nb_power = int_pow,
    .nb_negative = int_neg,
    .nb_positive = int_int,
    .nb_absolute = int_abs,
    .nb_nonzero = int_nonzero,
    .nb_invert = int_invert,
    .nb_lshift = int_lshift,
    .nb_rshift = int_rshift,
    .nb_and = int_and,
    .nb_xor = int_xor,
    .nb_or = int_or,
    .nb_coerce = int_coerce,
    .nb_int = int_int,
    .nb_long = int_long,
    .nb_float = int_float,
    .nb_oct = int_oct,
    .nb_hex = int_hex,
    .nb_floor_divide = int_floor_div,
    .nb_true_divide = int_true_divide,
    .nb_index = int_int,
};

// ---- Methods and attributes ----

OvObject *int_conjugate(OvObject *v, OvObject *) { return int_int(v); }

// Bit lengths of 0..31.
constexpr unsigned char kBitLengths[32] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
                                           5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};

// Works on the magnitude, so the sign does not count. Each round strips six bits while at least
// six remain, and the table covers the rest: 1000 gives 6 with 15 left, then 4 more, 10 in all.
OvObject *int_bit_length(OvObject *v, OvObject *)
{
    Ov_ulong n = magnitude(OvInt_AS_LONG(v));
    Ov_long r = 0;
    while (n >= 32) {
        r += 6;
        n >>= 6;
    }
    return OvInt_FromLong(r + kBitLengths[n]);
}

// Returns a one-element tuple holding a plain int, from which a constructor can rebuild the value,
// also for a subclass instance.
OvObject *int_getnewargs(OvObject *v, OvObject *)
{
    OvObject *value = OvInt_FromLong(OvInt_AS_LONG(v));
    if (value == nullptr)
        return nullptr;
    OvObject *t = OvTuple_New(1);
    if (t == nullptr) {
        Ov_DECREF(value);
        return nullptr;
    }
    OvTuple_SET_ITEM(t, 0, value);
    return t;
}

OvObject *int_format(OvObject *v, OvObject *args)
{
    return _OvFormat_NumberSpec(v, args, _OvInt_FormatAdvanced);
}

OvObject *int_get_self(OvObject *v, void *) { return int_int(v); }
OvObject *int_get_zero(OvObject *, void *) { return OvInt_FromLong(0); }
OvObject *int_get_one(OvObject *, void *) { return OvInt_FromLong(1); }

OvMethodDef int_methods[] = {
    {"conjugate", int_conjugate, METH_NOARGS, "Returns self, the complex conjugate of any int."},
    {"bit_length", int_bit_length, METH_NOARGS,
     "int.bit_length() -> int\n"
     "\n"
     "Number of bits necessary to represent self in binary.\n"
     ">>> bin(37)\n"
     "'0b100101'\n"
     ">>> (37).bit_length()\n"
     "6"},
    {"__trunc__", int_conjugate, METH_NOARGS, "Truncating an Integral returns itself."},
    {"__getnewargs__", int_getnewargs, METH_NOARGS, nullptr},
    {"__format__", int_format, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The null in the setter position makes these attributes read-only; the all-null entry ends the
// table.
OvGetSetDef int_getset[] = {
    {"real", int_get_self, nullptr, "the real part of a complex number", nullptr},
    {"imag", int_get_zero, nullptr, "the imaginary part of a complex number", nullptr},
    {"numerator", int_get_self, nullptr, "the numerator of a rational number in lowest terms",
     nullptr},
    {"denominator", int_get_one, nullptr, "the denominator of a rational number in lowest terms",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Parsing ----

constexpr size_t kMessageSize = 256;

// ValueError naming the caller's text through its repr (first 200 bytes).
OvObject *invalid_literal(const char *orig, int base)
{
    // The cut applies to the raw text, so the repr may still be longer than 200 characters where
    // it needs escapes. The function returns null on each path, which lets callers return its
    // result directly; if building the repr fails, that error stands instead.
    size_t n = strlen(orig);
    OvObject *s = OvString_FromStringAndSize(orig, (Ov_ssize_t)(n < 200 ? n : 200));
    if (s == nullptr)
        return nullptr;
    OvObject *r = OvString_Repr(s, 1);
    Ov_DECREF(s);
    if (r == nullptr)
        return nullptr;
    OvErr_Format(OvExc_ValueError, "invalid literal for int() with base %d: %s", base,
                 OvString_AS_STRING(r));
    Ov_DECREF(r);
    return nullptr;
}

// Parses text without underscores. `orig` is the caller's text, used for messages and handed
// to the long parser on overflow; *from_orig tells whether *pend points into `orig` (the
// long parser's answer) or into `s`.
OvObject *plain_parse(char *s, char *orig, char **pend, bool *from_orig, int base)
{
    *from_orig = false;
    while (*s && isspace(Ov_CHARMASK(*s)))
        s++;
    // strtol-style functions set errno on failure but do not clear it on success, so an old value
    // would look like an overflow below.
    errno = 0;
    char *end = s;
    Ov_long x;
    // A literal with a leading zero in base 0 is read unsigned. 0xFFFFFFFF then fills all 32 bits
    // and shows up as a negative x, which sends it to the long parser for its true value,
    // 4294967295.
    if (base == 0 && s[0] == '0') {
        x = (Ov_long)OvOS_strtoul(s, &end, 0);
        if (x < 0) {
            *from_orig = true;
            return OvLong_FromString(orig, pend, 0);
        }
    } else {
        x = OvOS_strtol(s, &end, base);
    }
    // Nothing consumed means no number. That test comes first because end[-1] would otherwise lie
    // before the text.
    if (end == s || !isalnum(Ov_CHARMASK(end[-1])))
        return invalid_literal(orig, base);
    // The stop is taken before trailing blanks are skipped, so a caller's *pend lands just after
    // the last digit.
    char *stop = end;
    while (*end && isspace(Ov_CHARMASK(*end)))
        end++;
    if (*end != '\0')
        return invalid_literal(orig, base);
    // The range error is looked at only after the syntax has been accepted, so malformed text gets
    // the ValueError however many digits it has.
    if (errno != 0) {
        *from_orig = true;
        return OvLong_FromString(orig, pend, base);
    }
    if (pend != nullptr)
        *pend = stop;
    return OvInt_FromLong(x);
}

inline bool is_digit_of(int c, int base) { return _OvLong_DigitValue[Ov_CHARMASK(c)] < base; }

// The unquoted form of the message, for misplaced underscores.
OvObject *bad_underscore(const char *orig, int base)
{
    // The fixed words, a base of at most two digits and 200 bytes of text come to 241 bytes with
    // the NUL. OvInt_FromString has already limited the base to 0 through 36.
    char msg[kMessageSize];
    OvOS_snprintf(msg, sizeof msg, "invalid literal for int() with base %d: %.200s", base, orig);
    OvErr_SetString(OvExc_ValueError, msg);
    return nullptr;
}

// ---- Construction: int(x=0, base) ----

// The explicit-base step shared by int() and long() is per type; "no base" is this marker.
constexpr int kNoBase = -909;

// Declared ahead because the two constructors call each other: int_new passes subclasses here, and
// this one calls back with OvInt_Type itself, which ends the recursion.
OvObject *int_subtype_new(OvTypeObject *type, OvObject *args, OvObject *kwds);

OvObject *int_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    if (type != &OvInt_Type)
        return int_subtype_new(type, args, kwds);
    static const char *kwlist[] = {"x", "base", nullptr};
    OvObject *x = nullptr;
    int base = kNoBase;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|Oi:int", (char **)kwlist, &x, &base))
        return nullptr;
    // Any base the caller passed counts, even one equal to the marker.
    bool has_base = base != kNoBase || OvTuple_GET_SIZE(args) > 1 ||
                    (kwds != nullptr && OvDict_GetItemString(kwds, "base") != nullptr);
    // Without x the result is 0, but a base on its own is an error, as there is no text for it to
    // apply to.
    if (x == nullptr) {
        if (has_base) {
            OvErr_SetString(OvExc_TypeError, "int() missing string argument");
            return nullptr;
        }
        return OvInt_FromLong(0);
    }
    // With no base the object's own conversion decides, so the result may be a long. From here on
    // a base was given and only text is accepted.
    if (!has_base)
        return OvNumber_Int(x);
    if (OvString_Check(x)) {
        char *text = OvString_AS_STRING(x);
        if (strlen(text) != (size_t)OvString_GET_SIZE(x)) {
            // An embedded NUL would cut the text short: the whole repr goes in the message.
            if (OvObject *r = OvObject_Repr(x)) {
                OvErr_Format(OvExc_ValueError, "invalid literal for int() with base %d: %s",
                             base, OvString_AS_STRING(r));
                Ov_DECREF(r);
            }
            return nullptr;
        }
        return OvInt_FromString(text, nullptr, base);
    }
    if (OvUnicode_Check(x))
        return OvInt_FromUnicode(OvUnicode_AS_UNICODE(x), OvUnicode_GET_SIZE(x), base);
    OvErr_SetString(OvExc_TypeError, "int() can't convert non-string with explicit base");
    return nullptr;
}

// A subclass instance: the value is made by int() itself, then stored in the new object.
OvObject *int_subtype_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    OvObject *tmp = int_new(&OvInt_Type, args, kwds);
    if (tmp == nullptr)
        return nullptr;
    Ov_long value;
    // int() returns a long for large values, but ob_ival holds 32 bits, so a subclass instance of
    // such a value is refused with OverflowError.
    if (OvInt_Check(tmp)) {
        value = OvInt_AS_LONG(tmp);
    } else {
        int overflow = 0;
        value = OvLong_AsLongAndOverflow(tmp, &overflow);
        // -1 is both a legitimate value and the error return, so it counts as a failure only when
        // an exception is pending.
        if (overflow != 0 || (value == -1 && OvErr_Occurred() != nullptr)) {
            if (overflow != 0)
                OvErr_SetString(OvExc_OverflowError, "Orvane int too large to convert to C long");
            Ov_DECREF(tmp);
            return nullptr;
        }
    }
    OvObject *obj = type->tp_alloc(type, 0);
    if (obj != nullptr)
        ((OvIntObject *)obj)->ob_ival = value;
    Ov_DECREF(tmp);
    return obj;
}

}  // namespace

extern "C" {

// ---- Type object ----

OvTypeObject OvInt_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "int",
    .tp_basicsize = sizeof(OvIntObject),
    .tp_itemsize = 0,
    .tp_dealloc = int_dealloc,
    .tp_print = int_print,
    .tp_compare = int_compare,
    .tp_repr = int_repr,
    .tp_as_number = &int_as_number,
    .tp_hash = int_hash,
    .tp_str = int_repr,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_INT_SUBCLASS,
    .tp_doc = "int(x=0) -> int or long\n"
              "int(x, base=10) -> int or long\n"
              "\n"
              "Convert a number or string to an integer, or return 0 if no arguments\n"
              "are given.  If x is floating point, the conversion truncates towards zero.\n"
              "If x is outside the integer range, the function returns a long instead.\n"
              "\n"
              "If x is not a number or if base is given, then x must be a string or\n"
              "Unicode object representing an integer literal in the given base.  The\n"
              "literal can be preceded by '+' or '-' and be surrounded by whitespace.\n"
              "The base defaults to 10.  Valid bases are 0 and 2-36.  Base 0 means to\n"
              "interpret the base from the string as an integer literal.",
    .tp_methods = int_methods,
    .tp_getset = int_getset,
    .tp_new = int_new,
};

// ---- Creation ----

Ov_long OvInt_GetMax(void) { return OV_LONG_MAX; }

}  // extern "C"

// Takes a new object from the allocator without looking in _OvInt_SmallInts, even for a small
// value.
OvObject *_OvInt_FromLongFresh(Ov_long v) { return alloc_int(v); }

extern "C" {

OvObject *OvInt_FromLong(Ov_long v) { return _OvInt_FromLongFast(v); }

OvObject *OvInt_FromSize_t(size_t v)
{
    if (v <= (size_t)OV_LONG_MAX)
        return OvInt_FromLong((Ov_long)v);
    // The value is spelled out as eight bytes, lowest first, and the last argument marks them as
    // unsigned, so a set top bit is not read as a minus sign.
    unsigned char bytes[8];
    for (int i = 0; i < 8; i++)
        bytes[i] = (unsigned char)(v >> (8 * i));
    return _OvLong_FromByteArray(bytes, 8, 1, 0);
}

OvObject *OvInt_FromSsize_t(Ov_ssize_t v)
{
    if (v >= OV_LONG_MIN && v <= OV_LONG_MAX)
        return OvInt_FromLong((Ov_long)v);
    // Same byte order as above, but read as two's complement: -2147483649 becomes FF FF FF 7F FF
    // FF FF FF.
    unsigned char bytes[8];
    for (int i = 0; i < 8; i++)
        bytes[i] = (unsigned char)((uint64_t)v >> (8 * i));
    return _OvLong_FromByteArray(bytes, 8, 1, 1);
}

// ---- Conversions ----

Ov_long OvInt_AsLong(OvObject *op)
{
    // Ints and their subclasses are read directly, without calling nb_int. Since -1 is also the
    // error return, callers must check for a pending exception when they get it.
    if (op != nullptr && OvInt_Check(op))
        return OvInt_AS_LONG(op);
    OvNumberMethods *nb;
    // The null test of op comes first, and nb is assigned within the condition, so both are usable
    // once this test has passed.
    if (op == nullptr || (nb = Ov_TYPE(op)->tp_as_number) == nullptr || nb->nb_int == nullptr) {
        OvErr_SetString(OvExc_TypeError, "an integer is required");
        return -1;
    }
    // Only an exact long takes this shortcut. An instance of a long subclass goes through nb_int,
    // so its own conversion is respected.
    if (Ov_TYPE(op) == &OvLong_Type)
        return OvLong_AsLong(op);
    OvObject *io = nb->nb_int(op);
    if (io == nullptr)
        return -1;
    Ov_long val;
    // The conversion may yield an int or a long; anything else is a TypeError. On each path the
    // temporary is released, after its value has been read.
    if (OvInt_Check(io)) {
        val = OvInt_AS_LONG(io);
    } else if (OvLong_Check(io)) {
        val = OvLong_AsLong(io);
    } else {
        Ov_DECREF(io);
        OvErr_SetString(OvExc_TypeError, "__int__ method should return an integer");
        return -1;
    }
    Ov_DECREF(io);
    return val;
}

int _OvInt_AsInt(OvObject *op) { return OvInt_AsLong(op); }

Ov_ssize_t OvInt_AsSsize_t(OvObject *op)
{
    if (op != nullptr && OvInt_Check(op))
        return OvInt_AS_LONG(op);
    // Unlike OvInt_AsLong, this accepts long subclasses directly, without calling their conversion
    // slot.
    if (op != nullptr && OvLong_Check(op))
        return OvLong_AsSsize_t(op);
    OvNumberMethods *nb = op != nullptr ? Ov_TYPE(op)->tp_as_number : nullptr;
    if (nb == nullptr || (nb->nb_long == nullptr && nb->nb_int == nullptr)) {
        OvErr_SetString(OvExc_TypeError, "an integer is required");
        return -1;
    }
    // nb_long is preferred to nb_int, and nb_int serves types that have only that slot.
    OvObject *io = nb->nb_long != nullptr ? nb->nb_long(op) : nb->nb_int(op);
    if (io == nullptr)
        return -1;
    Ov_ssize_t val;
    if (OvInt_Check(io)) {
        val = OvInt_AS_LONG(io);
    } else if (OvLong_Check(io)) {
        val = OvLong_AsSsize_t(io);
    } else {
        Ov_DECREF(io);
        OvErr_SetString(OvExc_TypeError, "__int__ method should return an integer");
        return -1;
    }
    Ov_DECREF(io);
    return val;
}

Ov_ulong OvInt_AsUnsignedLongMask(OvObject *op)
{
    // The value is taken modulo 2**32, so -1 gives 4294967295. The error return has the same bits,
    // so only a pending exception tells the two apart.
    if (op != nullptr && OvInt_Check(op))
        return (Ov_ulong)OvInt_AS_LONG(op);
    if (op != nullptr && OvLong_Check(op))
        return OvLong_AsUnsignedLongMask(op);
    OvNumberMethods *nb;
    if (op == nullptr || (nb = Ov_TYPE(op)->tp_as_number) == nullptr || nb->nb_int == nullptr) {
        OvErr_SetString(OvExc_TypeError, "an integer is required");
        return (Ov_ulong)-1;
    }
    OvObject *io = nb->nb_int(op);
    if (io == nullptr)
        return (Ov_ulong)-1;
    Ov_ulong val;
    if (OvInt_Check(io)) {
        val = (Ov_ulong)OvInt_AS_LONG(io);
    } else if (OvLong_Check(io)) {
        val = OvLong_AsUnsignedLongMask(io);
    } else {
        Ov_DECREF(io);
        OvErr_SetString(OvExc_TypeError, "__int__ method should return an integer");
        return (Ov_ulong)-1;
    }
    Ov_DECREF(io);
    return val;
}

Ov_ulonglong OvInt_AsUnsignedLongLongMask(OvObject *op)
{
    // Widening through the signed 64-bit type extends the sign, so -1 becomes 18446744073709551615
    // and not 4294967295.
    if (op != nullptr && OvInt_Check(op))
        return (Ov_ulonglong)(Ov_longlong)OvInt_AS_LONG(op);
    if (op != nullptr && OvLong_Check(op))
        return OvLong_AsUnsignedLongLongMask(op);
    OvNumberMethods *nb;
    if (op == nullptr || (nb = Ov_TYPE(op)->tp_as_number) == nullptr || nb->nb_int == nullptr) {
        OvErr_SetString(OvExc_TypeError, "an integer is required");
        return (Ov_ulonglong)-1;
    }
    OvObject *io = nb->nb_int(op);
    if (io == nullptr)
        return (Ov_ulonglong)-1;
    Ov_ulonglong val;
    if (OvInt_Check(io)) {
        val = (Ov_ulonglong)(Ov_longlong)OvInt_AS_LONG(io);
    } else if (OvLong_Check(io)) {
        val = OvLong_AsUnsignedLongLongMask(io);
    } else {
        Ov_DECREF(io);
        OvErr_SetString(OvExc_TypeError, "__int__ method should return an integer");
        return (Ov_ulonglong)-1;
    }
    Ov_DECREF(io);
    return val;
}

// ---- Text ----

OvObject *_OvInt_Format(OvIntObject *v, int base, int newstyle)
{
    if (v == nullptr || !OvInt_Check(v) || base < 2 || base > 36)
        return OvErr_BadInternalCallHere();
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Up to 32 digits, a prefix of at most three characters and a sign.
    char buf[48];
    char *end = buf + sizeof buf;
    char *p = end;
    Ov_long value = v->ob_ival;
    Ov_ulong n = magnitude(value);
    // The loop body runs at least once so that zero still produces a digit. Digits come out lowest
    // first, which is why the buffer is filled from its end.
    do {
        *--p = digits[n % (Ov_ulong)base];
        n /= (Ov_ulong)base;
    } while (n != 0);
    switch (base) {
    case 10:
        break;
    case 2:
        *--p = 'b';
        *--p = '0';
        break;
    case 8:
        // The new style writes 8 as 0o10, the old style as 010. The old style adds nothing to
        // zero, which would otherwise come out as 00.
        if (newstyle) {
            *--p = 'o';
            *--p = '0';
        } else if (value != 0) {
            *--p = '0';
        }
        break;
    case 16:
        *--p = 'x';
        *--p = '0';
        break;
    // Other bases are written as number and hash sign, stored backwards like the digits: base 36
    // writes #, 6 and 3, which reads 36#; base 3 gives 3#.
    default:
        *--p = '#';
        *--p = (char)('0' + base % 10);
        if (base >= 10)
            *--p = (char)('0' + base / 10);
        break;
    }
    if (value < 0)
        *--p = '-';
    return OvString_FromStringAndSize(p, end - p);
}

// The units as ASCII digits and blanks (decimal digits of any script included), then parsed.
OvObject *OvInt_FromUnicode(Ov_UCS2 *s, Ov_ssize_t length, int base)
{
    char *buffer = _OvUnicode_DecimalText(s, length);
    if (buffer == nullptr)
        return nullptr;
    // No stop position is requested, because it would point into a buffer that is freed on the
    // next line.
    OvObject *result = OvInt_FromString(buffer, nullptr, base);
    OvMem_Free(buffer);
    return result;
}

OvObject *OvInt_FromString(char *s, char **pend, int base)
{
    if (base != 0 && (base < 2 || base > 36)) {
        OvErr_SetString(OvExc_ValueError, "int() base must be >= 2 and <= 36, or 0");
        return nullptr;
    }
    size_t len = strlen(s);
    bool from_orig;
    if (memchr(s, '_', len) == nullptr) {
        char *end = nullptr;
        OvObject *res = plain_parse(s, s, pend != nullptr ? &end : nullptr, &from_orig, base);
        // *pend is written only on success; after a failure the caller's pointer keeps its old
        // value.
        if (res != nullptr && pend != nullptr)
            *pend = end;
        return res;
    }

    // Single underscores may stand between digits: check them against the working base and
    // parse a copy without them.
    int wbase = base;
    // Digits can be checked only against a definite base, so base 0 is resolved from the start of
    // the text: 0x1_0 is checked in base 16, 01_7 in base 8 and 1_0 in base 10.
    if (base == 0) {
        wbase = 10;
        if (s[0] == '0') {
            char c = s[1];
            wbase = (c == 'b' || c == 'B') ? 2 : (c == 'x' || c == 'X') ? 16 : 8;
        }
    }
    char *copy = (char *)OvMem_Malloc(len + 1);
    if (copy == nullptr)
        return OvErr_NoMemory();
    char *out = copy;
    const char *in = s;
    int prev = -1;  // no previous character: counts as a non-digit
    if (len >= 3 && s[0] == '0') {
        char c = s[1];
        bool prefix = (wbase == 2 && (c == 'b' || c == 'B')) ||
                      (wbase == 8 && (c == 'o' || c == 'O')) ||
                      (wbase == 16 && (c == 'x' || c == 'X'));
        if (prefix) {
            *out++ = s[0];
            *out++ = c;
            in = s + 2;
            // Treating the prefix as a digit lets an underscore follow it directly, as in 0x_ff.
            // The prefix itself stays in the copy for plain_parse to read.
            prev = '0';
        }
    }
    bool bad = false;
    for (; *in != '\0'; in++) {
        int c = Ov_CHARMASK(*in);
        if (c == '_') {
            if (prev < 0 || !is_digit_of(prev, wbase)) {
                bad = true;
                break;
            }
        } else {
            // Only the character after an underscore is checked here; other stray characters are
            // copied and left for plain_parse to reject.
            if (prev == '_' && !is_digit_of(c, wbase)) {
                bad = true;
                break;
            }
            *out++ = (char)c;
        }
        prev = c;
    }
    // An underscore at the very end has no following character to fail the check in the loop, so
    // it is caught here.
    if (!bad && prev == '_')
        bad = true;
    if (bad) {
        OvMem_Free(copy);
        return bad_underscore(s, base);
    }
    *out = '\0';

    char *end = nullptr;
    // The copy is what gets parsed, while s goes along so that messages and the long parser see
    // the text with its underscores.
    OvObject *res = plain_parse(copy, s, pend != nullptr ? &end : nullptr, &from_orig, base);
    if (res != nullptr && pend != nullptr) {
        if (from_orig) {
            *pend = end;
        } else {
            // Report the stop in the caller's text: just after its k-th non-underscore byte.
            Ov_ssize_t k = end - copy;
            char *q = s;
            // For 1_000 the copy is 1000 and k is 4. The walk passes the underscore without
            // counting it and stops after five bytes, just behind the last digit.
            while (k > 0) {
                if (*q++ != '_')
                    k--;
            }
            *pend = q;
        }
    }
    OvMem_Free(copy);
    return res;
}

// ---- Start-up and shut-down ----

int _OvInt_Init(void)
{
    for (int i = 0; i < kSmallNeg + kSmallPos; i++) {
        // Filled slots are skipped, so a second call does no harm, and a call after a failure
        // carries on where that one stopped.
        if (_OvInt_SmallInts[i] != nullptr)
            continue;
        OvObject *v = alloc_int((Ov_long)(i - kSmallNeg));
        if (v == nullptr)
            return 0;
        _OvInt_SmallInts[i] = (OvIntObject *)v;
    }
    return 1;
}

// Rebuilds the block list and the free list from nothing: blocks without live ints are freed, the
// others are linked again together with their free objects. Returns the number of live ints found,
// including those held by the small-int table.
int OvInt_ClearFreeList(void)
{
    IntBlock *list = block_list;
    block_list = nullptr;
    _OvInt_FreeList = nullptr;
    int total = 0;
    while (list != nullptr) {
        // Read now, because the block is either freed or linked into the new list before the loop
        // moves on.
        IntBlock *next = list->next;
        int live = 0;
        for (OvIntObject &o : list->objects) {
            // The whole block is counted before any of its objects is linked, so the new free list
            // cannot point into a block that is then freed.
            if (Ov_TYPE(&o) == &OvInt_Type && Ov_REFCNT(&o) != 0)
                live++;
        }
        total += live;
        if (live == 0) {
            OvMem_Free(list);
        } else {
            list->next = block_list;
            block_list = list;
            for (OvIntObject &o : list->objects) {
                if (Ov_TYPE(&o) != &OvInt_Type || Ov_REFCNT(&o) == 0) {
                    Ov_TYPE(&o) = (OvTypeObject *)_OvInt_FreeList;
                    _OvInt_FreeList = &o;
                } else {
                    // Unsigned arithmetic lets one comparison check both ends: a value just below
                    // the small range wraps to 4294967295 and fails it like one that is too large.
                    Ov_ulong index = (Ov_ulong)o.ob_ival + kSmallNeg;
                    // A small int that outlived an emptied slot is put back into the table, which
                    // takes its own reference. Occupied slots are left alone.
                    if (index < (Ov_ulong)(kSmallNeg + kSmallPos) && _OvInt_SmallInts[index] == nullptr) {
                        Ov_INCREF(&o);
                        _OvInt_SmallInts[index] = &o;
                    }
                }
            }
        }
        list = next;
    }
    return total;
}

void OvInt_Fini(void)
{
    // Dropping the table's references first lets small ints that nobody else uses die, so they are
    // not counted as unfreed.
    for (OvIntObject *&slot : _OvInt_SmallInts)
        Ov_CLEAR(slot);
    int live = OvInt_ClearFreeList();
    if (!Ov_VerboseFlag)
        return;
    fputs("# cleanup ints", stderr);
    if (live == 0) {
        fputs("\n", stderr);
    } else {
        char buf[80];
        OvOS_snprintf(buf, sizeof buf, ": %d unfreed int%s\n", live, live == 1 ? "" : "s");
        fputs(buf, stderr);
    }
    if (Ov_VerboseFlag > 1) {
        // After the sweep only blocks with live ints are left on the list. The printed reference
        // count includes the one the sweep added for a small int it put back in the table.
        for (IntBlock *b = block_list; b != nullptr; b = b->next) {
            for (OvIntObject &o : b->objects) {
                if (Ov_TYPE(&o) == &OvInt_Type && Ov_REFCNT(&o) != 0) {
                    char buf[100];
                    OvOS_snprintf(buf, sizeof buf, "#   <int at %p, refcnt=%ld, val=%ld>\n",
                                  (void *)&o, (Ov_long)Ov_REFCNT(&o), o.ob_ival);
                    fputs(buf, stderr);
                }
            }
        }
    }
}

}  // extern "C"
