// Floats: IEEE binary64 values in a private block allocator; their text forms and parsing,
// arithmetic with the special-value rules, exact comparison with integers, the byte formats
// (IEEE packing, format detection, sys.float_info), hexadecimal text and decimal rounding.
#include "internal/core.h"
#include "internal/unicode.h"
#include "internal/formatter.h"
#include "internal/floatformat.h"
#include "internal/fastnum.h"

#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>

// Creates, converts, compares, prints and packs float objects. Memory comes from blocks whose free
// objects form a list: _OvFloat_FromDoubleFresh refills it through new_block, float_dealloc
// returns exact floats to it, and OvFloat_ClearFreeList rebuilds it while freeing blocks with no
// live float. The number slots read their operands through operand_value, wrapped in a macro that
// can leave the slot early. Packing and unpacking choose between a byte copy of the native value
// and plain arithmetic by two format variables, which stay unknown until _OvFloat_Init probes the
// machine. That call also prepares the type that OvFloat_GetInfo instantiates, so it must come
// first.
OV_SOURCE_FILE("Objects\\floatobject");

namespace {

// ---- Allocation ----

// Floats come from blocks of this many objects, chained into a free list through ob_type.
constexpr int kBlockObjects = 41;

// One allocation unit. Objects cannot move once handed out, so a block stays allocated as long as
// one float in it is live.
struct FloatBlock {
    FloatBlock *next;
    OvFloatObject objects[kBlockObjects];
};

// Head of the list of blocks. Clearing the free list and the shutdown report walk it to find
// floats that are still alive.
FloatBlock *block_list = nullptr;
}  // namespace

// Head of the free objects. While an object is free, its ob_type holds the next free object
// instead of a type, and null ends the chain.
OvFloatObject *_OvFloat_FreeList = nullptr;

namespace {

// Links a new block at the head of the block list and chains its objects onto the (empty)
// free list, the last object first.
bool new_block()
{
    FloatBlock *b = (FloatBlock *)OvMem_Malloc(sizeof(FloatBlock));
    if (b == nullptr) {
        OvErr_NoMemory();
        return false;
    }
    // The block is linked only after the allocation succeeded, so a failure leaves both lists as
    // they were.
    b->next = block_list;
    block_list = b;
    OvFloatObject *q = b->objects;
    // Object 0 ends the chain and each later object points to the one before it. The head is
    // therefore object 40, and floats are handed out from the top of the block downwards.
    Ov_TYPE(q) = nullptr;
    for (int i = 1; i < kBlockObjects; i++)
        Ov_TYPE(&q[i]) = (OvTypeObject *)&q[i - 1];
    // This overwrites the head, so the caller must have found the list empty; free objects still
    // on it would drop out of reach until the next OvFloat_ClearFreeList.
    _OvFloat_FreeList = &q[kBlockObjects - 1];
    return true;
}

void float_dealloc(OvObject *op)
{
    // Only exact floats live in the blocks. A subclass instance was made by its type's tp_alloc,
    // possibly with a larger size, and must go back through tp_free.
    if (OvFloat_CheckExact(op)) {
        OvFloatObject *f = (OvFloatObject *)op;
        // Pushes the object on the free list, so the float released last is the first to be
        // reused. Its type pointer is gone from here on.
        Ov_TYPE(f) = (OvTypeObject *)_OvFloat_FreeList;
        _OvFloat_FreeList = f;
    } else {
        Ov_TYPE(op)->tp_free(op);
    }
}

inline double value_of(OvObject *v) { return OvFloat_AS_DOUBLE(v); }

// ---- Text forms ----

// A new str of the text OvOS_double_to_string makes.
OvObject *text_object(double x, char code, int precision, int flags)
{
    char *buf = OvOS_double_to_string(x, code, precision, flags, nullptr);
    // The formatter may return null without an exception; MemoryError is then raised so that a
    // null result always comes with an error set.
    if (buf == nullptr)
        return OvErr_Occurred() ? nullptr : OvErr_NoMemory();
    OvObject *r = OvString_FromString(buf);
    OvMem_Free(buf);
    return r;
}

// Code 'r' asks for digits that read back as the same value, and the flag keeps a whole number
// looking like a float, 1.0 and not 1.
OvObject *float_repr(OvObject *v) { return text_object(value_of(v), 'r', 0, OV_DTS_ADD_DOT_ZERO); }

// Rounds to 12 significant digits, so 0.1 + 0.2 shows as 0.3 here while float_repr shows
// 0.30000000000000004.
OvObject *float_str(OvObject *v) { return text_object(value_of(v), 'g', 12, OV_DTS_ADD_DOT_ZERO); }

int float_print(OvObject *v, FILE *fp, int flags)
{
    // The raw flag selects the str form and its absence the repr form, with the same arguments as
    // float_str and float_repr; the two pairs must be changed together.
    char *buf = (flags & Ov_PRINT_RAW)
                    ? OvOS_double_to_string(value_of(v), 'g', 12, OV_DTS_ADD_DOT_ZERO, nullptr)
                    : OvOS_double_to_string(value_of(v), 'r', 0, OV_DTS_ADD_DOT_ZERO, nullptr);
    if (buf == nullptr) {
        if (!OvErr_Occurred())
            OvErr_NoMemory();
        return -1;
    }
    fputs(buf, fp);
    OvMem_Free(buf);
    return 0;
}

// Copies a text form into the caller's buffer; MemoryError leaves the buffer untouched.
void copy_text(char *dest, double x, char code, int precision)
{
    // With no return value, failure can be seen only by asking whether an exception is set.
    char *buf = OvOS_double_to_string(x, code, precision, OV_DTS_ADD_DOT_ZERO, nullptr);
    if (buf == nullptr) {
        if (!OvErr_Occurred())
            OvErr_NoMemory();
        return;
    }
    strcpy(dest, buf);
    OvMem_Free(buf);
}

// ---- Parsing ----

// Reads float text whose underscores are already gone: blanks, a number (or an infinity or
// NaN spelling), blanks, and nothing else up to len.
OvObject *read_float_text(const char *s, Ov_ssize_t len, void *)
{
    // The number reader takes no length and stops at a NUL, so the text must be NUL-terminated.
    // Comparing with last afterwards catches a NUL inside the text, which would otherwise cut it
    // short unnoticed.
    const char *last = s + len;
    while (s < last && Ov_ISSPACE(*s))
        s++;
    // Cleared first, or an ENOMEM left by an earlier call would be taken for a failure of this
    // one.
    errno = 0;
    char *end;
    double x = _Ov_dg_strtod(s, &end);
    // No progress means no decimal number was found; the infinity and NaN spellings get their turn
    // and set end again.
    if (end == s)
        x = _Ov_parse_inf_or_nan(s, &end);
    // ENOMEM is the one errno value looked at. A range error is not reported, so text such as
    // 1e400 yields the infinity that the reader returned.
    if (errno == ENOMEM)
        return OvErr_NoMemory();
    // Nothing was recognised, as for "abc". Text that starts with a number and goes on with
    // something else, as "1.5x", gets the other message below.
    if (end == s) {
        OvErr_Format(OvExc_ValueError, "could not convert string to float: %.200s", s);
        return nullptr;
    }
    const char *p = end;
    while (p < last && Ov_ISSPACE(*p))
        p++;
    if (p != last) {
        // The fixed words take 29 characters and the quoted text at most 200, so the message fits.
        char msg[256];
        OvOS_snprintf(msg, sizeof msg, "invalid literal for float(): %.200s", s);
        OvErr_SetString(OvExc_ValueError, msg);
        return nullptr;
    }
    return OvFloat_FromDouble(x);
}

// ---- The operand rule of the number slots ----

// 1 with the operand's value, 0 when the operand is no float, int or long, -1 on error.
inline int operand_value(OvObject *o, double *out)
{
    // Subclasses pass as well, and their stored value is read directly without calling a
    // conversion method.
    if (OvFloat_Check(o)) {
        *out = value_of(o);
        return 1;
    }
    // An int holds a 32-bit long, which a double represents exactly, so this conversion loses
    // nothing.
    if (OvInt_Check(o)) {
        *out = (double)OvInt_AS_LONG(o);
        return 1;
    }
    if (OvLong_Check(o)) {
        double d = OvLong_AsDouble(o);
        // -1.0 is also a legitimate value, so it counts as a failure only when an exception is
        // set, as when the long is too large for a double.
        if (d == -1.0 && OvErr_Occurred())
            return -1;
        *out = d;
        return 1;
    }
    return 0;
}

// Contains return statements, so it must stand where the calling slot owns no references yet.
// NotImplemented lets the other operand's type try the operation.
#define CONVERT_OPERAND(obj, dbl)                   \
    do {                                            \
        int r_ = operand_value((obj), &(dbl));      \
        if (r_ == 0)                                \
            Ov_RETURN_NOTIMPLEMENTED;               \
        if (r_ < 0)                                 \
            return nullptr;                         \
    } while (0)

// A DeprecationWarning at stack level 1; -1 when it is turned into an error.
inline int deprecation_warning(const char *message)
{
    return OvErr_WarnEx(OvExc_DeprecationWarning, message, 1);
}

// Raises the error that errno names, as the system reports C run-time errors: OverflowError
// for ERANGE, ValueError otherwise, with the number and its message.
OvObject *errno_error()
{
    // Saved at once, because the object allocations below may change errno.
    int e = errno;
    OvObject *cls = e == ERANGE ? OvExc_OverflowError : OvExc_ValueError;
    const char *text = e == ERANGE ? "Result too large" : e == EDOM ? "Domain error" : "Unknown error";
    OvObject *num = OvInt_FromLong((Ov_long)e);
    if (num == nullptr)
        return nullptr;
    OvObject *msg = OvString_FromString(text);
    if (msg == nullptr) {
        Ov_DECREF(num);
        return nullptr;
    }
    // The exception gets number and message as two arguments. The tuple holds its own references,
    // so both locals are released whether or not packing worked.
    OvObject *args = OvTuple_Pack(2, num, msg);
    Ov_DECREF(num);
    Ov_DECREF(msg);
    if (args == nullptr)
        return nullptr;
    OvErr_SetObject(cls, args);
    Ov_DECREF(args);
    return nullptr;
}

// ---- Number slots ----

OvObject *float_float(OvObject *v)
{
    // An exact float is immutable and can be shared. A subclass instance is copied into an exact
    // float, so unary plus, conjugate() and .real drop the subclass.
    if (OvFloat_CheckExact(v)) {
        Ov_INCREF(v);
        return v;
    }
    return OvFloat_FromDouble(value_of(v));
}

OvObject *float_add(OvObject *v, OvObject *w)
{
    double a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    return OvFloat_FromDouble(a + b);
}

OvObject *float_sub(OvObject *v, OvObject *w)
{
    double a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    return OvFloat_FromDouble(a - b);
}

OvObject *float_mul(OvObject *v, OvObject *w)
{
    double a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    return OvFloat_FromDouble(a * b);
}

OvObject *float_div(OvObject *v, OvObject *w)
{
    double a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    // Also true for -0.0. A NaN divisor is not equal to zero and passes through to give NaN.
    if (b == 0.0) {
        OvErr_SetString(OvExc_ZeroDivisionError, "float division by zero");
        return nullptr;
    }
    return OvFloat_FromDouble(a / b);
}

// Classic division divides as true division, after a porting warning when asked for.
OvObject *float_classic_div(OvObject *v, OvObject *w)
{
    double a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    // The warning comes before the zero test, so a division by zero may warn first. If the warning
    // is turned into an error, that exception replaces the result.
    if (Ov_DivisionWarningFlag > 1 && deprecation_warning("classic float division") < 0)
        return nullptr;
    if (b == 0.0) {
        OvErr_SetString(OvExc_ZeroDivisionError, "float division by zero");
        return nullptr;
    }
    return OvFloat_FromDouble(a / b);
}

// The floor remainder: its sign follows the divisor, a zero carries the divisor's sign.
inline double floor_mod(double a, double b)
{
    // fmod is exact and takes the sign of a. When signs differ, adding b moves the result to the
    // divisor's side: -7 mod 3 gives -1, then 2; 7 mod -3 gives 1, then -2.
    double m = fmod(a, b);
    if (m != 0.0) {
        if ((b < 0) != (m < 0))
            m += b;
    } else {
        // Squaring turns -0.0 into +0.0, so the sign of the zero then depends on b alone: -6.0 mod
        // 3.0 is 0.0 and 6.0 mod -3.0 is -0.0.
        m *= m;
        if (b < 0)
            m = -m;
    }
    return m;
}

OvObject *float_rem(OvObject *v, OvObject *w)
{
    double a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    if (b == 0.0) {
        OvErr_SetString(OvExc_ZeroDivisionError, "float modulo");
        return nullptr;
    }
    return OvFloat_FromDouble(floor_mod(a, b));
}

// Floor quotient and remainder of a by b (b != 0).
void floor_divmod(double a, double b, double *quotient, double *remainder)
{
    double m = fmod(a, b);
    // Taking the remainder off first leaves a multiple of b, so the quotient is close to a whole
    // number. For -7 by 2, m is -1 and div is -3; the correction below makes them 1 and -4, and -4
    // * 2 + 1 is -7 again.
    double div = (a - m) / b;
    if (m != 0.0) {
        if ((b < 0) != (m < 0)) {
            m += b;
            div -= 1.0;
        }
    } else {
        m *= m;
        if (b < 0)
            m = -m;
    }
    double q;
    if (div != 0.0) {
        // Snap an inexact division to the nearest integral value.
        q = floor(div);
        // The division may fall just short of a whole number: 2.9999999 floors to 2, is more than
        // half away from it, and is raised to 3.
        if (div - q > 0.5)
            q += 1.0;
    } else {
        // A zero quotient takes the sign of a / b. Squaring gives +0.0, then multiplying by a and
        // dividing by b brings in both signs: -0.0 by 3.0 gives -0.0, and -1.0 by -3.0 gives 0.0.
        div *= div;
        q = div * a / b;
    }
    *quotient = q;
    *remainder = m;
}

OvObject *float_divmod(OvObject *v, OvObject *w)
{
    double a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    if (b == 0.0) {
        OvErr_SetString(OvExc_ZeroDivisionError, "float divmod()");
        return nullptr;
    }
    double q, m;
    floor_divmod(a, b, &q, &m);
    OvObject *qo = OvFloat_FromDouble(q);
    if (qo == nullptr)
        return nullptr;
    OvObject *mo = OvFloat_FromDouble(m);
    if (mo == nullptr) {
        Ov_DECREF(qo);
        return nullptr;
    }
    // The tuple takes its own references, so the two locals are dropped on success and on failure;
    // a null tuple is returned with its error set.
    OvObject *t = OvTuple_Pack(2, qo, mo);
    Ov_DECREF(qo);
    Ov_DECREF(mo);
    return t;
}

OvObject *float_floor_div(OvObject *v, OvObject *w)
{
    OvObject *t = float_divmod(v, w);
    // NotImplemented is not a tuple and must be passed on before an item is taken from it.
    if (t == nullptr || t == Ov_NotImplemented)
        return t;
    // This reference is borrowed from the tuple, so the quotient needs its own before the tuple is
    // released.
    OvObject *q = OvTuple_GET_ITEM(t, 0);
    Ov_INCREF(q);
    Ov_DECREF(t);
    return q;
}

// 3 leaves 1 and is odd, 2.5 leaves 0.5 and is not. Every double from 2**53 upwards is even or
// infinite and gives false.
inline bool is_odd_integer(double w) { return fmod(fabs(w), 2.0) == 1.0; }

OvObject *float_pow(OvObject *v, OvObject *w, OvObject *z)
{
    // Checked before the operand types, so a third argument raises TypeError and does not fall
    // back to NotImplemented.
    if (z != Ov_None) {
        OvErr_SetString(OvExc_TypeError,
                        "pow() 3rd argument not allowed unless all arguments are integers");
        return nullptr;
    }
    double iv, iw;
    CONVERT_OPERAND(v, iv);
    CONVERT_OPERAND(w, iw);

    // The order of the special cases matters. A zero exponent gives 1.0 even for a NaN base, so
    // this test must precede the NaN tests.
    if (iw == 0.0)
        return OvFloat_FromDouble(1.0);
    if (std::isnan(iv))
        return OvFloat_FromDouble(iv);
    // 1.0 raised to NaN is 1.0; for any other base the NaN is returned.
    if (std::isnan(iw))
        return OvFloat_FromDouble(iv == 1.0 ? 1.0 : iw);
    if (std::isinf(iw)) {
        double av = fabs(iv);
        // Covers -1.0 too: the result is 1.0 for either infinite exponent.
        if (av == 1.0)
            return OvFloat_FromDouble(1.0);
        // The result is infinite when both tests agree: a base above 1 with +inf, or a base below
        // 1 with -inf. So 0.5 ** -inf is inf and 0.5 ** inf is 0.0. A zero base with -inf also
        // ends here, with inf and no ZeroDivisionError.
        if ((iw > 0.0) == (av > 1.0))
            return OvFloat_FromDouble(HUGE_VAL);
        return OvFloat_FromDouble(0.0);
    }
    if (std::isinf(iv)) {
        // Only an odd whole exponent keeps the sign of the base: (-inf) ** 3 is -inf, (-inf) ** 2
        // is inf and (-inf) ** -3 is -0.0.
        bool odd = is_odd_integer(iw);
        if (iw > 0.0)
            return OvFloat_FromDouble(odd ? iv : fabs(iv));
        return OvFloat_FromDouble(odd ? copysign(0.0, iv) : 0.0);
    }
    if (iv == 0.0) {
        if (iw < 0.0) {
            OvErr_SetString(OvExc_ZeroDivisionError, "0.0 cannot be raised to a negative power");
            return nullptr;
        }
        // -0.0 to an odd power stays -0.0; other positive exponents give +0.0.
        return OvFloat_FromDouble(is_odd_integer(iw) ? iv : 0.0);
    }
    bool negate = false;
    if (iv < 0.0) {
        // A negative base needs a whole exponent. The power is then taken of the magnitude, and
        // the sign is put back at the end if the exponent is odd.
        if (iw != floor(iw)) {
            OvErr_SetString(OvExc_ValueError,
                            "negative number cannot be raised to a fractional power");
            return nullptr;
        }
        iv = -iv;
        negate = is_odd_integer(iw);
    }
    // Handles -1.0 as well, now that the sign is off, and so gives an exact answer for huge
    // exponents without calling pow.
    if (iv == 1.0)
        return OvFloat_FromDouble(negate ? -1.0 : 1.0);

    // pow sets errno only on trouble, so it must start from zero.
    errno = 0;
    double r = pow(iv, iw);
    // Makes the platforms agree: an infinite result counts as overflow even if pow did not say so,
    // while an underflow to zero is accepted as 0.0.
    if (errno == 0 && std::isinf(r))
        errno = ERANGE;
    else if (errno == ERANGE && r == 0.0)
        errno = 0;
    if (negate)
        r = -r;
    if (errno != 0)
        return errno_error();
    return OvFloat_FromDouble(r);
}

// Negates instead of subtracting from zero, so 0.0 becomes -0.0.
OvObject *float_neg(OvObject *v) { return OvFloat_FromDouble(-value_of(v)); }

OvObject *float_abs(OvObject *v) { return OvFloat_FromDouble(fabs(value_of(v))); }

// NaN differs from zero and therefore counts as true.
int float_nonzero(OvObject *v) { return value_of(v) != 0.0; }

int float_coerce(OvObject **pv, OvObject **pw)
{
    // Returns 0 with new references in both places, 1 when w is no number known here, and -1 on
    // error. The pair is changed only after the conversion succeeded, so the caller's pointers
    // stay valid otherwise.
    OvObject *w = *pw;
    if (OvInt_Check(w)) {
        OvObject *f = OvFloat_FromDouble((double)OvInt_AS_LONG(w));
        if (f == nullptr)
            return -1;
        *pw = f;
        Ov_INCREF(*pv);
        return 0;
    }
    if (OvLong_Check(w)) {
        double d = OvLong_AsDouble(w);
        if (d == -1.0 && OvErr_Occurred())
            return -1;
        OvObject *f = OvFloat_FromDouble(d);
        if (f == nullptr)
            return -1;
        *pw = f;
        Ov_INCREF(*pv);
        return 0;
    }
    if (OvFloat_Check(w)) {
        Ov_INCREF(*pv);
        Ov_INCREF(w);
        return 0;
    }
    return 1;
}

OvObject *float_int(OvObject *v)
{
    double whole;
    (void)modf(value_of(v), &whole);
    // modf has cut the fraction towards zero, -2.7 to -2. Both bounds are exact doubles, and the
    // upper one is excluded because 2147483648 does not fit a 32-bit long. NaN fails the test and
    // goes on to the long conversion, as the infinities do.
    if (whole >= -2147483648.0 && whole < 2147483648.0)
        return OvInt_FromLong((Ov_long)whole);
    return OvLong_FromDouble(whole);
}

OvObject *float_long(OvObject *v) { return OvLong_FromDouble(value_of(v)); }

// nb_divide may warn while nb_true_divide does the same division silently. Designated initializers
// must follow the field order of the struct, and slots not named here stay null.
OvNumberMethods float_as_number = {
    .nb_add = float_add,
    .nb_subtract = float_sub,
    .nb_multiply = float_mul,
    .nb_divide = float_classic_div,
    .nb_remainder = float_rem,
    .nb_divmod = float_divmod,
    .nb_power = float_pow,
    .nb_negative = float_neg,
    .nb_positive = float_float,
    .nb_absolute = float_abs,
    .nb_nonzero = float_nonzero,
    .nb_coerce = float_coerce,
    .nb_int = float_int,
    .nb_long = float_long,
    .nb_float = float_float,
    .nb_floor_divide = float_floor_div,
    .nb_true_divide = float_div,
};

// ---- Comparison and hashing ----

inline bool compare_doubles(double i, double j, int op)
{
    // With a NaN on either side every operator gives false except not-equal.
    switch (op) {
    case Ov_LT: return i < j;
    case Ov_LE: return i <= j;
    case Ov_EQ: return i == j;
    case Ov_NE: return i != j;
    case Ov_GT: return i > j;
    default: return i >= j;
    }
}

inline OvObject *bool_result(bool b)
{
    // True and False are shared objects, so the caller gets a counted reference to one of them.
    OvObject *r = b ? Ov_True : Ov_False;
    Ov_INCREF(r);
    return r;
}

// Compares a finite non-zero double with a long of the same sign and bit length exactly, on
// long integers: the fraction, when there is one, becomes one extra low bit set in the value.
OvObject *compare_with_long_exactly(double i, OvObject *w, int wsign, int op)
{
    OvObject *ww;
    // For a negative pair the caller has already negated i and swapped the operator, so w must be
    // negated to match.
    if (wsign < 0) {
        OvNumberMethods *nb = Ov_TYPE(w)->tp_as_number;
        if (nb == nullptr || nb->nb_negative == nullptr) {
            OvErr_Format(OvExc_TypeError, "bad operand type for unary -: '%.200s'",
                         Ov_TYPE(w)->tp_name);
            return nullptr;
        }
        ww = nb->nb_negative(w);
        if (ww == nullptr)
            return nullptr;
    } else {
        ww = w;
        Ov_INCREF(ww);
    }
    double intpart;
    double fracpart = modf(i, &intpart);
    OvObject *vv = OvLong_FromDouble(intpart);
    if (vv == nullptr) {
        Ov_DECREF(ww);
        return nullptr;
    }
    OvObject *result = nullptr;
    // The size of the fraction does not matter, only that it exists. With i = 2**49 + 0.5 and w =
    // 2**49, doubling both and setting the low bit of vv gives 2**50 + 1 against 2**50, so i is
    // greater.
    if (fracpart != 0.0) {
        OvObject *one = OvInt_FromLong(1);
        if (one == nullptr)
            goto done;
        OvObject *t = OvNumber_Lshift(ww, one);
        // The old operand is released before the result is tested, so a failed shift leaves null
        // in the variable; the exit path allows for that.
        Ov_DECREF(ww);
        ww = t;
        if (ww == nullptr) {
            Ov_DECREF(one);
            goto done;
        }
        t = OvNumber_Lshift(vv, one);
        Ov_DECREF(vv);
        vv = t;
        if (vv == nullptr) {
            Ov_DECREF(one);
            goto done;
        }
        t = OvNumber_Or(vv, one);
        Ov_DECREF(one);
        Ov_DECREF(vv);
        vv = t;
        if (vv == nullptr)
            goto done;
    }
    {
        // A negative answer is an error from the comparison, and the null result then passes it
        // on.
        int r = OvObject_RichCompareBool(vv, ww, op);
        if (r >= 0)
            result = bool_result(r != 0);
    }
done:
    Ov_XDECREF(vv);
    Ov_XDECREF(ww);
    return result;
}

OvObject *float_richcompare(OvObject *v, OvObject *w, int op)
{
    double i = value_of(v);
    double j;

    if (OvFloat_Check(w))
        return bool_result(compare_doubles(i, value_of(w), op));

    // Any finite number would do in place of the integer, so 0.0 stands for it and even a huge
    // long need not be converted.
    if (!std::isfinite(i)) {
        // Every finite integer lies between the infinities, and NaN is unordered.
        if (OvInt_Check(w) || OvLong_Check(w))
            return bool_result(compare_doubles(i, 0.0, op));
        Ov_RETURN_NOTIMPLEMENTED;
    }
    if (OvInt_Check(w))
        return bool_result(compare_doubles(i, (double)OvInt_AS_LONG(w), op));
    if (!OvLong_Check(w))
        Ov_RETURN_NOTIMPLEMENTED;

    int vsign = i == 0.0 ? 0 : (i < 0.0 ? -1 : 1);
    int wsign = _OvLong_Sign(w);
    // Different signs settle the order without looking at the sizes: -3.5 against 2 becomes -1
    // against 1.
    if (vsign != wsign)
        return bool_result(compare_doubles((double)vsign, (double)wsign, op));

    size_t nbits = _OvLong_NumBits(w);
    if (nbits == (size_t)-1 && OvErr_Occurred()) {
        // Too many bits to count: the long is farther from zero than any double.
        OvErr_Clear();
        // The signs are equal at this point, so this compares 1 with 2 or -1 with -2, which puts
        // the long further from zero.
        return bool_result(compare_doubles((double)vsign, 2.0 * wsign, op));
    }
    // 48 bits fit in the 53 of a double, so the conversion is exact. Zero against zero ends here
    // too, hence both values are nonzero below.
    if (nbits <= 48) {
        j = OvLong_AsDouble(w);
        return bool_result(compare_doubles(i, j, op));
    }
    // Mirrors a negative pair to the positive side, where the operator must turn round: -5 < -3
    // holds because 5 > 3.
    if (vsign < 0) {
        i = -i;
        op = _Ov_SwappedOp[op];
    }
    // frexp gives a fraction in [0.5, 1), so for values of 1 and more the exponent is the bit
    // length of the whole part and compares directly with nbits.
    int exponent;
    (void)frexp(i, &exponent);
    // The test for a negative exponent must come first, since the cast to size_t would turn it
    // into a huge number. The doubles 1.0 and 2.0 only stand for smaller and larger.
    if (exponent < 0 || (size_t)exponent < nbits)
        return bool_result(compare_doubles(1.0, 2.0, op));
    if ((size_t)exponent > nbits)
        return bool_result(compare_doubles(2.0, 1.0, op));
    // Same bit length: decide on integers.
    return compare_with_long_exactly(i, w, wsign, op);
}

Ov_long float_hash(OvObject *v) { return _Ov_HashDouble(value_of(v)); }

// ---- Methods ----

OvObject *float_conjugate(OvObject *v, OvObject *) { return float_float(v); }

OvObject *float_trunc(OvObject *v, OvObject *) { return float_int(v); }

OvObject *float_is_integer(OvObject *v, OvObject *)
{
    double x = OvFloat_AsDouble(v);
    if (x == -1.0 && OvErr_Occurred())
        return nullptr;
    // An infinity equals its own floor and would pass as an integer without this test.
    if (!std::isfinite(x))
        Ov_RETURN_FALSE;
    errno = 0;
    bool integral = floor(x) == x;
    if (errno != 0)
        return errno_error();
    return bool_result(integral);
}

OvObject *float_as_integer_ratio(OvObject *v, OvObject *)
{
    double x;
    CONVERT_OPERAND(v, x);
    if (std::isinf(x)) {
        OvErr_SetString(OvExc_OverflowError, "Cannot pass infinity to float.as_integer_ratio.");
        return nullptr;
    }
    if (std::isnan(x)) {
        OvErr_SetString(OvExc_ValueError, "Cannot pass NaN to float.as_integer_ratio.");
        return nullptr;
    }
    int e;
    double f = frexp(x, &e);
    // Keeps x = f * 2**e while doubling f until it is whole. A double has 53 significant bits, so
    // the limit of 300 is not reached. Stopping at the first whole value leaves a nonzero f odd,
    // so the ratio is in lowest terms.
    for (int k = 0; k < 300 && f != floor(f); k++) {
        f *= 2.0;
        e--;
    }
    OvNumberMethods *lnb = OvLong_Type.tp_as_number;
    OvObject *numerator = OvLong_FromDouble(f);
    if (numerator == nullptr)
        return nullptr;
    OvObject *denominator = nullptr, *power = nullptr, *result = nullptr;
    OvObject *one = OvLong_FromLong(1);
    OvObject *shift = OvLong_FromLong(e < 0 ? -e : e);
    // For -0.25, f ends as -1 and e as -2, so the power is 4 and the pair is (-1, 4). For 10.0, f
    // is 5 and e is 1, so the power 2 goes into the numerator: (10, 1).
    if (one != nullptr && shift != nullptr)
        power = lnb->nb_lshift(one, shift);
    Ov_XDECREF(shift);
    if (power == nullptr) {
        Ov_XDECREF(one);
        Ov_DECREF(numerator);
        return nullptr;
    }
    if (e > 0) {
        OvObject *t = lnb->nb_multiply(numerator, power);
        Ov_DECREF(numerator);
        Ov_DECREF(power);
        numerator = t;
        // The reference to one moves into denominator; in the other branch power moves there
        // instead. From here on just numerator and denominator are owned.
        denominator = one;
    } else {
        Ov_DECREF(one);
        denominator = power;
    }
    if (numerator == nullptr) {
        Ov_DECREF(denominator);
        return nullptr;
    }
    // Both become ints when they fit.
    OvObject *n = OvNumber_Int(numerator);
    // The second conversion is skipped after a failed first one, so it does not run with an
    // exception pending.
    OvObject *d = n != nullptr ? OvNumber_Int(denominator) : nullptr;
    if (n != nullptr && d != nullptr)
        result = OvTuple_Pack(2, n, d);
    Ov_XDECREF(n);
    Ov_XDECREF(d);
    Ov_DECREF(numerator);
    Ov_DECREF(denominator);
    return result;
}

OvObject *float_getnewargs(OvObject *v, OvObject *)
{
    // The tuple holds an exact float even for a subclass instance, so it can serve as the argument
    // when an instance is built again.
    OvObject *f = OvFloat_FromDouble(value_of(v));
    if (f == nullptr)
        return nullptr;
    OvObject *t = OvTuple_Pack(1, f);
    Ov_DECREF(f);
    return t;
}

OvObject *float_format_method(OvObject *self, OvObject *args)
{
    return _OvFormat_NumberSpec(self, args, _OvFloat_FormatAdvanced);
}

OvObject *float_get_real(OvObject *v, void *) { return float_float(v); }

OvObject *float_get_imag(OvObject *, void *) { return OvFloat_FromDouble(0.0); }

// ---- Byte formats ----

const char *const kFormatNames[] = {"unknown", "IEEE, big-endian", "IEEE, little-endian",
                                    "IEEE, ARM mixed-endian"};

// What the probe found, kept apart from the formats in use so that _OvFloat_SetFormat can check a
// request against it.
int detected_double_format = OvFloatFormat_Unknown;
int detected_float_format = OvFloatFormat_Unknown;
// The formats that the pack and unpack functions obey. Each is either unknown or equal to its
// detected counterpart.
int double_format = OvFloatFormat_Unknown;
int float_format = OvFloatFormat_Unknown;

// Position of each byte of a double's memory image in the little-endian IEEE image.
constexpr unsigned char kDoublePositions[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {7, 6, 5, 4, 3, 2, 1, 0},
    {0, 1, 2, 3, 4, 5, 6, 7},
    {4, 5, 6, 7, 0, 1, 2, 3},
};

[[noreturn]] void insane_format() { Ov_FatalError("insane float_format or double_format"); }

void detect_formats()
{
    static const unsigned char be8[8] = {0x43, 0x3f, 0xff, 0x01, 0x02, 0x03, 0x04, 0x05};
    static const unsigned char le8[8] = {0x05, 0x04, 0x03, 0x02, 0x01, 0xff, 0x3f, 0x43};
    static const unsigned char arm8[8] = {0x01, 0xff, 0x3f, 0x43, 0x05, 0x04, 0x03, 0x02};
    // A whole number below 2**53, so the double holds it exactly and its memory image can be
    // compared byte for byte.
    double x = 9006104071832581.0;
    unsigned char b8[8];
    memcpy(b8, &x, 8);
    if (memcmp(b8, be8, 8) == 0)
        detected_double_format = OvFloatFormat_IEEEBigEndian;
    else if (memcmp(b8, le8, 8) == 0)
        detected_double_format = OvFloatFormat_IEEELittleEndian;
    else if (memcmp(b8, arm8, 8) == 0)
        detected_double_format = OvFloatFormat_IEEEArmMixedEndian;
    else
        detected_double_format = OvFloatFormat_Unknown;

    static const unsigned char be4[4] = {0x4b, 0x7f, 0x01, 0x02};
    static const unsigned char le4[4] = {0x02, 0x01, 0x7f, 0x4b};
    // Below 2**24 and therefore exact as a C float.
    float y = 16711938.0f;
    unsigned char b4[4];
    memcpy(b4, &y, 4);
    if (memcmp(b4, be4, 4) == 0)
        detected_float_format = OvFloatFormat_IEEEBigEndian;
    else if (memcmp(b4, le4, 4) == 0)
        detected_float_format = OvFloatFormat_IEEELittleEndian;
    else
        detected_float_format = OvFloatFormat_Unknown;

    // Running the detection again also undoes any earlier choice made through __setformat__.
    double_format = detected_double_format;
    float_format = detected_float_format;
}

// Normalises |x| into f in [1, 2) with exponent e (f 0 and e 0 for a zero); false for an
// infinity or a NaN.
bool split_magnitude(double x, double *f, int *e)
{
    *f = frexp(x, e);
    // Callers pass a non-negative x. frexp gives 6.0 as 0.75 * 2**3, which becomes 1.5 * 2**2.
    if (0.5 <= *f && *f < 1.0) {
        *f *= 2.0;
        (*e)--;
        return true;
    }
    if (*f == 0.0) {
        *e = 0;
        return true;
    }
    // Infinities and NaN fit neither range above and end here.
    OvErr_SetString(OvExc_SystemError, "frexp() result out of range");
    return false;
}

int pack8_portable(double x, unsigned char *p, int le)
{
    int incr = 1;
    // Bytes are produced most significant first; for little-endian output they are written from
    // the last position backwards.
    if (le) {
        p += 7;
        incr = -1;
    }
    unsigned char sign = x < 0 ? 1 : 0;
    if (sign)
        x = -x;
    double f;
    int e;
    if (!split_magnitude(x, &f, &e))
        return -1;
    if (e >= 1024)
        goto overflow;
    // Below the normal range the stored exponent is 0 and the fraction is scaled down instead. For
    // 2**-1074, f becomes 2**-52, which is the lowest fraction bit.
    if (e < -1022) {
        f = ldexp(f, 1022 + e);
        e = 0;
    } else if (!(e == 0 && f == 0.0)) {
        // Adds the exponent bias and drops the leading 1, which the format implies. Zero must skip
        // this, as it has no leading 1 and keeps exponent 0.
        e += 1023;
        f -= 1.0;
    }
    {
        // The 52 fraction bits do not fit one 32-bit integer, so they are taken as 28 high and 24
        // low bits. The enclosing braces keep these declarations out of the path of the jumps to
        // overflow.
        f *= 268435456.0;  // 2**28
        uint32_t fhi = (uint32_t)f;
        f -= (double)fhi;
        f *= 16777216.0;  // 2**24
        uint32_t flo = (uint32_t)(f + 0.5);
        // Rounding up can carry out of the low part into the high part and from there into the
        // exponent. A fraction left at zero is then right, since the value has reached the next
        // power of two.
        if (flo >> 24) {
            flo = 0;
            fhi++;
            if (fhi >> 28) {
                fhi = 0;
                e++;
                if (e >= 2047)
                    goto overflow;
            }
        }
        // One sign bit, 11 exponent bits and 52 fraction bits. For 1.0 the exponent is 1023 and
        // the fraction 0, so the first two bytes are 0x3F and 0xF0.
        const unsigned char bytes[8] = {
            (unsigned char)((sign << 7) | (e >> 4)),
            (unsigned char)(((e & 0xF) << 4) | (fhi >> 24)),
            (unsigned char)(fhi >> 16),
            (unsigned char)(fhi >> 8),
            (unsigned char)fhi,
            (unsigned char)(flo >> 16),
            (unsigned char)(flo >> 8),
            (unsigned char)flo,
        };
        for (unsigned char b : bytes) {
            *p = b;
            p += incr;
        }
        return 0;
    }
overflow:
    OvErr_SetString(OvExc_OverflowError, "float too large to pack with d format");
    return -1;
}

int pack4_portable(double x, unsigned char *p, int le)
{
    int incr = 1;
    if (le) {
        p += 3;
        incr = -1;
    }
    unsigned char sign = x < 0 ? 1 : 0;
    if (sign)
        x = -x;
    double f;
    int e;
    if (!split_magnitude(x, &f, &e))
        return -1;
    if (e >= 128)
        goto overflow;
    // Same scheme as in pack8_portable, with the limits of the 8-bit exponent and a 23-bit
    // fraction.
    if (e < -126) {
        f = ldexp(f, 126 + e);
        e = 0;
    } else if (!(e == 0 && f == 0.0)) {
        e += 127;
        f -= 1.0;
    }
    {
        f *= 8388608.0;  // 2**23
        // Rounds to the nearest fraction with ties going up. A carry out of 23 bits raises the
        // exponent, and at 255 the value no longer fits.
        uint32_t bits = (uint32_t)(f + 0.5);
        if (bits >> 23) {
            bits = 0;
            e++;
            if (e >= 255)
                goto overflow;
        }
        // For 1.0 the exponent is 127, split over two bytes, which gives 0x3F and 0x80 followed by
        // two zero bytes.
        const unsigned char bytes[4] = {
            (unsigned char)((sign << 7) | (e >> 1)),
            (unsigned char)(((e & 1) << 7) | (bits >> 16)),
            (unsigned char)(bits >> 8),
            (unsigned char)bits,
        };
        for (unsigned char b : bytes) {
            *p = b;
            p += incr;
        }
        return 0;
    }
overflow:
    OvErr_SetString(OvExc_OverflowError, "float too large to pack with f format");
    return -1;
}

// The unpack functions return a double, so they return -1.0 after calling this; a caller has to
// ask whether an error is set.
OvObject *special_value_error()
{
    OvErr_SetString(OvExc_ValueError, "can't unpack IEEE 754 special value on non-IEEE platform");
    return nullptr;
}

double unpack8_portable(const unsigned char *p, int le)
{
    int incr = 1;
    if (le) {
        p += 7;
        incr = -1;
    }
    unsigned char b[8];
    // Brings the bytes into most-significant-first order, so the decoding below is the same for
    // both layouts.
    for (unsigned char &c : b) {
        c = *p;
        p += incr;
    }
    int sign = b[0] >> 7;
    int e = ((b[0] & 0x7F) << 4) | (b[1] >> 4);
    // The top exponent marks infinities and NaN, which this arithmetic cannot build.
    if (e == 2047) {
        special_value_error();
        return -1.0;
    }
    uint32_t fhi = ((uint32_t)(b[1] & 0xF) << 24) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 8) | b[4];
    uint32_t flo = ((uint32_t)b[5] << 16) | ((uint32_t)b[6] << 8) | b[7];
    // Joins 28 high and 24 low bits, then scales them to a fraction in [0, 1).
    double x = (double)fhi + (double)flo / 16777216.0;
    x /= 268435456.0;
    // Exponent 0 means zero or a subnormal number: no implied leading 1, and the scale of the
    // smallest normal exponent.
    if (e == 0) {
        e = -1022;
    } else {
        x += 1.0;
        e -= 1023;
    }
    x = ldexp(x, e);
    // Negating at the end also gives back -0.0 when the sign bit is set on a zero.
    return sign ? -x : x;
}

double unpack4_portable(const unsigned char *p, int le)
{
    int incr = 1;
    if (le) {
        p += 3;
        incr = -1;
    }
    unsigned char b[4];
    for (unsigned char &c : b) {
        c = *p;
        p += incr;
    }
    int sign = b[0] >> 7;
    int e = ((b[0] & 0x7F) << 1) | (b[1] >> 7);
    if (e == 255) {
        special_value_error();
        return -1.0;
    }
    uint32_t bits = ((uint32_t)(b[1] & 0x7F) << 16) | ((uint32_t)b[2] << 8) | b[3];
    // 23 fraction bits and the narrower exponent range fit a double, so the value is decoded
    // without rounding.
    double x = (double)bits / 8388608.0;
    if (e == 0) {
        e = -126;
    } else {
        x += 1.0;
        e -= 127;
    }
    x = ldexp(x, e);
    return sign ? -x : x;
}

// Does the platform's float format store the least significant byte first?
inline bool float_is_little_endian() { return float_format == OvFloatFormat_IEEELittleEndian; }

// The smallest magnitude that rounds to infinity as a C float: FLT_MAX plus half an ulp.
constexpr double kFloatOverflowBound = 0x1.ffffffp127;

// ---- Format methods ----

OvObject *float_getformat(OvObject *, OvObject *arg)
{
    if (!OvString_Check(arg)) {
        OvErr_Format(OvExc_TypeError, "__getformat__() argument must be string, not %.500s",
                     Ov_TYPE(arg)->tp_name);
        return nullptr;
    }
    const char *s = OvString_AS_STRING(arg);
    int fmt;
    if (strcmp(s, "double") == 0) {
        fmt = double_format;
    } else if (strcmp(s, "float") == 0) {
        fmt = float_format;
    } else {
        OvErr_SetString(OvExc_ValueError, "__getformat__() argument 1 must be 'double' or 'float'");
        return nullptr;
    }
    // The number indexes the four names, so a value outside 0 to 3 stops the process. It is the
    // format in use, so after setting 'unknown' this reports 'unknown'.
    if (fmt < 0 || fmt > 3)
        insane_format();
    return OvString_FromString(kFormatNames[fmt]);
}

OvObject *float_setformat(OvObject *, OvObject *args)
{
    char *typestr, *fmtstr;
    if (!OvArg_ParseTuple(args, "ss:__setformat__", &typestr, &fmtstr))
        return nullptr;
    if (_OvFloat_SetFormat(typestr, fmtstr) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

// ---- Hexadecimal text ----

constexpr char kHexDigits[] = "0123456789abcdef";

OvObject *float_hex(OvObject *v, OvObject *)
{
    double x = value_of(v);
    if (!std::isfinite(x))
        return float_str(v);
    // Equality cannot tell the two zeros apart, so the sign bit decides.
    if (x == 0.0)
        return OvString_FromString(std::signbit(x) ? "-0x0.0p+0" : "0x0.0p+0");

    int e;
    double m = frexp(fabs(x), &e);
    // Normally 1, which moves the fraction to [1, 2). For smaller numbers it shrinks so that the
    // exponent stays at -1022: 2**-1074 has e = -1073, the shift is -51, and the text is
    // 0x0.0000000000001p-1022.
    int shift = 1 - (-1021 - e > 0 ? -1021 - e : 0);
    m = ldexp(m, shift);
    e -= shift;

    // One leading digit, the point and the 13 digits of the 52 fraction bits.
    char digits[16];
    // One digit, the point, 13 digits and the NUL fill the 16 characters exactly.
    int n = 0;
    int d = (int)m;
    digits[n++] = kHexDigits[d];
    m -= d;
    digits[n++] = '.';
    for (int k = 0; k < 13; k++) {
        // Each step moves four bits in front of the point and removes them, which is exact in
        // binary.
        m *= 16.0;
        d = (int)m;
        digits[n++] = kHexDigits[d];
        m -= d;
    }
    digits[n] = '\0';
    char esign = '+';
    // The sign is printed by itself because the form shows a plus for exponents of zero and above.
    if (e < 0) {
        esign = '-';
        e = -e;
    }
    char buf[48];
    OvOS_snprintf(buf, sizeof buf, x < 0 ? "-0x%sp%c%d" : "0x%sp%c%d", digits, esign, e);
    return OvString_FromString(buf);
}

inline int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Also the answer for the NUL and the point, which is what stops the digit loops in
    // float_fromhex.
    return -1;
}

// Case-blind match of a lower-case word at s; the text's NUL ends any match.
inline bool match_word(const char *s, const char *word)
{
    for (; *word; s++, word++) {
        if (Ov_TOLOWER(*s) != *word)
            return false;
    }
    return true;
}

OvObject *fromhex_invalid()
{
    OvErr_SetString(OvExc_ValueError, "invalid hexadecimal floating-point string");
    return nullptr;
}

OvObject *fromhex_overflow()
{
    OvErr_SetString(OvExc_OverflowError, "hexadecimal value too large to represent as a float");
    return nullptr;
}

// Longest digit string that keeps every exponent computation within a 32-bit long.
constexpr Ov_ssize_t kMaxHexDigits = 268435187;

OvObject *float_fromhex(OvObject *cls, OvObject *arg)
{
    if (OvUnicode_Check(arg)) {
        // Parsed as its default-encoded text, which the object keeps.
        arg = _OvUnicodeUCS2_AsDefaultEncodedString(arg, nullptr);
        if (arg == nullptr)
            return nullptr;
    }
    if (!OvString_Check(arg)) {
        OvErr_Format(OvExc_TypeError, "expected string or Unicode object, %.200s found",
                     Ov_TYPE(arg)->tp_name);
        return nullptr;
    }
    const char *s = OvString_AS_STRING(arg);
    // Scanning stops at a NUL, so the final comparison with this end rejects text that has a NUL
    // inside it.
    const char *const s_end = s + OvString_GET_SIZE(arg);
    double x;

    while (Ov_ISSPACE(*s))
        s++;
    bool negate = false;
    if (*s == '-') {
        s++;
        negate = true;
    } else if (*s == '+') {
        s++;
    }

    if (Ov_TOLOWER(*s) == 'i') {
        if (!match_word(s + 1, "nf"))
            return fromhex_invalid();
        s += 3;
        // Takes "inf" or "infinity". A partial ending such as "infin" leaves characters over, and
        // the end check rejects it.
        if (match_word(s, "inity"))
            s += 5;
        x = negate ? -HUGE_VAL : HUGE_VAL;
        goto finished;
    }
    if (Ov_TOLOWER(*s) == 'n') {
        if (!match_word(s + 1, "an"))
            return fromhex_invalid();
        s += 3;
        // A fixed NaN pattern; a minus sign in the text has no effect because the jump passes the
        // negation.
        x = std::bit_cast<double>(0xfff8000000000000ULL);
        goto finished;
    }

    {
        if (*s == '0' && (s[1] == 'x' || s[1] == 'X'))
            s += 2;
        const char *coeff_start = s;
        while (hex_value(*s) >= 0)
            s++;
        const char *int_end = s;
        const char *coeff_end;
        if (*s == '.') {
            s++;
            while (hex_value(*s) >= 0)
                s++;
            // One less than the scan position, so that the differences below count digits without
            // the point. "1.8" gives two digits, one of them after the point.
            coeff_end = s - 1;
        } else {
            coeff_end = s;
        }
        Ov_ssize_t ndigits = coeff_end - coeff_start;
        Ov_ssize_t fdigits = coeff_end - int_end;
        // Catches a bare "0x" and a lone point.
        if (ndigits == 0)
            return fromhex_invalid();
        if (ndigits > kMaxHexDigits) {
            OvErr_SetString(OvExc_ValueError, "hexadecimal string too long to convert");
            return nullptr;
        }
        // Digit j counting from the least significant one, stepping over the point.
        auto digit_at = [&](Ov_ssize_t j) {
            return hex_value(j < fdigits ? coeff_end[-j] : coeff_end[-1 - j]);
        };

        int64_t exp = 0;
        if (*s == 'p' || *s == 'P') {
            s++;
            bool eneg = false;
            if (*s == '-' || *s == '+') {
                eneg = *s == '-';
                s++;
            }
            if (!Ov_ISDIGIT(*s))
                return fromhex_invalid();
            // Read as a 32-bit long, saturating.
            int64_t mag = 0;
            while (Ov_ISDIGIT(*s)) {
                // Stops growing once past the largest long, so it cannot overflow 64 bits, while
                // the loop still consumes the remaining digits.
                if (mag <= (int64_t)OV_LONG_MAX + 1)
                    mag = mag * 10 + (*s - '0');
                s++;
            }
            if (eneg)
                exp = mag > (int64_t)OV_LONG_MAX + 1 ? OV_LONG_MIN : -mag;
            else
                exp = mag > OV_LONG_MAX ? OV_LONG_MAX : mag;
        }

        // Removes leading zeros. The bit count below relies on a nonzero top digit.
        while (ndigits > 0 && digit_at(ndigits - 1) == 0)
            ndigits--;
        // Zero digits give zero whatever the exponent, so this precedes the overflow test. The
        // digit limit allows under 2**1073740748 before scaling, and an exponent below -2**30
        // brings that under 2**-1076, too small to round to anything but zero.
        if (ndigits == 0 || exp < -(int64_t)(1 << 30)) {
            x = 0.0;
            goto signed_result;
        }
        // By the same limit, a nonzero digit behind the longest fraction still ends far above the
        // largest double.
        if (exp > (int64_t)(1 << 30) - 1)
            return fromhex_overflow();

        // From here exp belongs to the lowest digit, and top_exp is such that the value lies in
        // [2**(top_exp-1), 2**top_exp). For 0x1.8p1, exp becomes -3 and top_exp 2, and the value 3
        // lies in [2, 4).
        exp -= 4 * fdigits;
        int64_t top_exp = exp + 4 * (ndigits - 1);
        for (int d = digit_at(ndigits - 1); d != 0; d /= 2)
            top_exp++;
        // The value is below 2**-1075, less than half the smallest subnormal, and rounds to zero.
        if (top_exp < DBL_MIN_EXP - DBL_MANT_DIG) {
            x = 0.0;
            goto signed_result;
        }
        if (top_exp > DBL_MAX_EXP)
            return fromhex_overflow();

        // Exponent of the last bit the result can hold: 53 bits down from the top, but not below
        // that of the smallest subnormal.
        int64_t lsb = (top_exp > DBL_MIN_EXP ? top_exp : DBL_MIN_EXP) - DBL_MANT_DIG;
        x = 0.0;
        // No bit lies below lsb, so the digits can be summed and scaled without rounding.
        if (exp >= lsb) {
            for (Ov_ssize_t i = ndigits - 1; i >= 0; i--)
                x = 16.0 * x + digit_at(i);
            x = ldexp(x, (int)exp);
            goto signed_result;
        }
        // Round half to even at bit lsb.
        int half_eps = 1 << (int)((lsb - exp - 1) % 4);
        // The digit that holds the bit just below lsb, worth half a unit; half_eps is that bit's
        // weight within the digit. Digits above this one are kept whole.
        Ov_ssize_t key_digit = (Ov_ssize_t)((lsb - exp - 1) / 4);
        for (Ov_ssize_t i = ndigits - 1; i > key_digit; i--)
            x = 16.0 * x + digit_at(i);
        int d = digit_at(key_digit);
        // Keeps the bits of this digit from lsb upwards: with half_eps 1 the mask is 14, with 8 it
        // is 0.
        x = 16.0 * x + (double)(d & (16 - 2 * half_eps));
        if ((d & half_eps) != 0) {
            bool round_up = false;
            // The mask covers the bits below the half bit, which make the rest more than half, and
            // the bit above it, which makes the kept value odd. When half_eps is 8 that upper bit
            // lies in the next digit, so it is tested there.
            if ((d & (3 * half_eps - 1)) != 0 ||
                (half_eps == 8 && key_digit + 1 < ndigits && (digit_at(key_digit + 1) & 1) != 0)) {
                round_up = true;
            } else {
                // An even value and an exact half so far: any nonzero digit further down tips it
                // upwards. 0x1.00000000000008 has none and rounds to 1.0, while
                // 0x1.000000000000081 rounds up.
                for (Ov_ssize_t i = key_digit - 1; i >= 0; i--) {
                    if (digit_at(i) != 0) {
                        round_up = true;
                        break;
                    }
                }
            }
            if (round_up) {
                // x counts units of the key digit, in which one unit of lsb is 2 * half_eps.
                x += 2 * half_eps;
                // Rounding up may reach 2**53 units of lsb; at the top exponent that is 2**1024,
                // beyond the largest double.
                if (top_exp == DBL_MAX_EXP && x == ldexp((double)(2 * half_eps), DBL_MANT_DIG))
                    return fromhex_overflow();
            }
        }
        x = ldexp(x, (int)(exp + 4 * key_digit));
    }
signed_result:
    // Applied to zeros as well, so "-0x0p0" gives -0.0.
    if (negate)
        x = -x;
finished:
    while (Ov_ISSPACE(*s))
        s++;
    if (s != s_end)
        return fromhex_invalid();
    // A subclass is called with the parsed value instead, so its own constructor builds the
    // result.
    if ((OvTypeObject *)cls == &OvFloat_Type)
        return OvFloat_FromDouble(x);
    OvObject *f = OvFloat_FromDouble(x);
    if (f == nullptr)
        return nullptr;
    OvObject *args = OvTuple_Pack(1, f);
    Ov_DECREF(f);
    if (args == nullptr)
        return nullptr;
    OvObject *r = OvObject_Call(cls, args, nullptr);
    Ov_DECREF(args);
    return r;
}

// ---- sys.float_info ----

OvTypeObject FloatInfoType = {};

// OvFloat_GetInfo fills the values by position, so the order here must match its calls and the
// count in the descriptor must match both.
OvStructSequence_Field float_info_fields[] = {
    {"max", "DBL_MAX -- maximum representable finite float"},
    {"max_exp", "DBL_MAX_EXP -- maximum int e such that radix**(e-1) is representable"},
    {"max_10_exp", "DBL_MAX_10_EXP -- maximum int e such that 10**e is representable"},
    {"min", "DBL_MIN -- Minimum positive normalized float"},
    {"min_exp", "DBL_MIN_EXP -- minimum int e such that radix**(e-1) is a normalized float"},
    {"min_10_exp", "DBL_MIN_10_EXP -- minimum int e such that 10**e is a normalized"},
    {"dig", "DBL_DIG -- digits"},
    {"mant_dig", "DBL_MANT_DIG -- mantissa digits"},
    {"epsilon", "DBL_EPSILON -- Difference between 1 and the next representable float"},
    {"radix", "FLT_RADIX -- radix of exponent"},
    {"rounds", "FLT_ROUNDS -- rounding mode"},
    {nullptr, nullptr},
};

OvStructSequence_Desc float_info_desc = {
    "sys.float_info",
    "sys.float_info\n"
    "\n"
    "A structseq holding information about the float type. It contains low level\n"
    "information about the precision and internal representation. Please study\n"
    "your system's :file:`float.h` for more information.",
    float_info_fields,
    11,
};

// ---- Type object ----

OvObject *float_subtype_new(OvTypeObject *type, OvObject *args, OvObject *kwds);

OvObject *float_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    if (type != &OvFloat_Type)
        return float_subtype_new(type, args, kwds);
    static const char *kwlist[] = {"x", nullptr};
    // Without an argument False is converted, so float() is 0.0.
    OvObject *x = Ov_False;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|O:float", (char **)kwlist, &x))
        return nullptr;
    // Exact strings go straight to the parser; everything else, string subclasses included, takes
    // the general conversion.
    if (OvString_CheckExact(x))
        return OvFloat_FromString(x, nullptr);
    return OvNumber_Float(x);
}

// A subclass instance: the value is made as an exact float first, then copied.
OvObject *float_subtype_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    OvObject *tmp = float_new(&OvFloat_Type, args, kwds);
    if (tmp == nullptr)
        return nullptr;
    // Allocated through the type, as a subclass instance may be larger than a float; float_dealloc
    // gives it back the matching way.
    OvObject *obj = type->tp_alloc(type, 0);
    if (obj != nullptr)
        ((OvFloatObject *)obj)->ob_fval = value_of(tmp);
    Ov_DECREF(tmp);
    return obj;
}

// Entries with METH_CLASS receive the class as their first argument, which float_fromhex uses to
// build an instance of a subclass.
OvMethodDef float_methods[] = {
    {"conjugate", float_conjugate, METH_NOARGS, "Return self, the complex conjugate of any float."},
    {"__trunc__", float_trunc, METH_NOARGS, "Return the Integral closest to x between 0 and x."},
    {"as_integer_ratio", float_as_integer_ratio, METH_NOARGS,
     "float.as_integer_ratio() -> (int, int)\n"
     "\n"
     "Return a pair of integers, whose ratio is exactly equal to the original\n"
     "float and with a positive denominator.\n"
     "Raise OverflowError on infinities and a ValueError on NaNs.\n"
     "\n"
     ">>> (10.0).as_integer_ratio()\n"
     "(10, 1)\n"
     ">>> (0.0).as_integer_ratio()\n"
     "(0, 1)\n"
     ">>> (-.25).as_integer_ratio()\n"
     "(-1, 4)"},
    {"fromhex", float_fromhex, METH_O | METH_CLASS,
     "float.fromhex(string) -> float\n"
     "\n"
     "Create a floating-point number from a hexadecimal string.\n"
     ">>> float.fromhex('0x1.ffffp10')\n"
     "2047.984375\n"
     ">>> float.fromhex('-0x1p-1074')\n"
     "-4.9406564584124654e-324"},
    {"hex", float_hex, METH_NOARGS,
     "float.hex() -> string\n"
     "\n"
     "Return a hexadecimal representation of a floating-point number.\n"
     ">>> (-0.1).hex()\n"
     "'-0x1.999999999999ap-4'\n"
     ">>> 3.14159.hex()\n"
     "'0x1.921f9f01b866ep+1'"},
    {"is_integer", float_is_integer, METH_NOARGS, "Return True if the float is an integer."},
    {"__getnewargs__", float_getnewargs, METH_NOARGS, nullptr},
    {"__getformat__", float_getformat, METH_O | METH_CLASS,
     "float.__getformat__(typestr) -> string\n"
     "\n"
     "You probably don't want to use this function.  It exists mainly to be\n"
     "used in the test suite.\n"
     "\n"
     "typestr must be 'double' or 'float'.  This function returns whichever of\n"
     "'unknown', 'IEEE, big-endian' or 'IEEE, little-endian' best describes the\n"
     "format of floating point numbers used by the C type named by typestr."},
    {"__setformat__", float_setformat, METH_VARARGS | METH_CLASS,
     "float.__setformat__(typestr, fmt) -> None\n"
     "\n"
     "You probably don't want to use this function.  It exists mainly to be\n"
     "used in the test suite.\n"
     "\n"
     "typestr must be 'double' or 'float'.  fmt must be one of 'unknown',\n"
     "'IEEE, big-endian' or 'IEEE, little-endian', and in addition can only be\n"
     "one of the latter two if it appears to match the underlying C reality.\n"
     "'IEEE, ARM mixed-endian' may be given for 'double' only.\n"
     "\n"
     "Override the automatic determination of C-level floating point type.\n"
     "This affects how floats are converted to and from binary strings."},
    {"__format__", float_format_method, METH_VARARGS,
     "float.__format__(format_spec) -> string\n"
     "\n"
     "Formats the float according to format_spec."},
    {nullptr, nullptr, 0, nullptr},
};

// Both entries have a null setter, so the attributes can only be read.
OvGetSetDef float_getset[] = {
    {"real", float_get_real, nullptr, "the real part of a complex number", nullptr},
    {"imag", float_get_imag, nullptr, "the imaginary part of a complex number", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// ---- Setting the current formats ----

int _OvFloat_SetFormat(const char *typestr, const char *fmtstr)
{
    int *current, detected;
    bool is_double;
    if (strcmp(typestr, "double") == 0) {
        current = &double_format;
        detected = detected_double_format;
        is_double = true;
    } else if (strcmp(typestr, "float") == 0) {
        current = &float_format;
        detected = detected_float_format;
        is_double = false;
    } else {
        OvErr_SetString(OvExc_ValueError, "__setformat__() argument 1 must be 'double' or 'float'");
        return -1;
    }
    int f;
    // Accepted on every machine; it sends packing and unpacking through the arithmetic versions.
    if (strcmp(fmtstr, "unknown") == 0) {
        *current = OvFloatFormat_Unknown;
        return 0;
    }
    if (strcmp(fmtstr, "IEEE, little-endian") == 0) {
        f = OvFloatFormat_IEEELittleEndian;
    } else if (strcmp(fmtstr, "IEEE, big-endian") == 0) {
        f = OvFloatFormat_IEEEBigEndian;
    } else if (is_double && strcmp(fmtstr, "IEEE, ARM mixed-endian") == 0) {
        f = OvFloatFormat_IEEEArmMixedEndian;
    } else {
        OvErr_SetString(OvExc_ValueError,
                        "__setformat__() argument 2 must be 'unknown', 'IEEE, little-endian', "
                        "'IEEE, big-endian' or 'IEEE, ARM mixed-endian'");
        return -1;
    }
    // The byte copies reinterpret native memory, so any layout but the detected one would give
    // wrong values. If detection found nothing, every IEEE name is refused.
    if (f != detected) {
        OvErr_Format(OvExc_ValueError,
                     "can only set %s format to 'unknown' or the detected platform value",
                     typestr);
        return -1;
    }
    *current = f;
    return 0;
}

extern "C" {

// The base-type flag admits subclasses, hence the exact-type tests in float_dealloc and float_new.
// The check-types flag lets the number slots receive mixed operands, so each slot tests both of
// them.
OvTypeObject OvFloat_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "float",
    .tp_basicsize = sizeof(OvFloatObject),
    .tp_itemsize = 0,
    .tp_dealloc = float_dealloc,
    .tp_print = float_print,
    .tp_repr = float_repr,
    .tp_as_number = &float_as_number,
    .tp_hash = float_hash,
    .tp_str = float_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "float(x) -> floating point number\n"
              "\n"
              "Convert a string or number to a floating point number, if possible.",
    .tp_richcompare = float_richcompare,
    .tp_methods = float_methods,
    .tp_getset = float_getset,
    .tp_new = float_new,
};

// ---- Creation and conversion ----

}  // extern "C"

OvObject *_OvFloat_FromDoubleFresh(double fval)
{
    // A block is allocated only when the list is empty, as new_block requires. After this line at
    // least one free object exists.
    if (Ov_UNLIKELY(_OvFloat_FreeList == nullptr) && !new_block())
        return nullptr;
    return _OvFloat_FromDoubleFast(fval);
}

extern "C" {

OvObject *OvFloat_FromDouble(double fval) { return _OvFloat_FromDoubleFast(fval); }

OvObject *OvFloat_FromString(OvObject *v, char **pend)
{
    // No end position is delivered; a caller that passes the pointer gets null in it.
    if (pend != nullptr)
        *pend = nullptr;
    if (OvString_Check(v))
        return _Ov_string_to_number_with_underscores(OvString_AS_STRING(v), OvString_GET_SIZE(v),
                                                     "float", v, v, read_float_text);
    if (OvUnicode_Check(v)) {
        char *text = _OvUnicode_DecimalText(OvUnicode_AS_UNICODE(v), OvUnicode_GET_SIZE(v));
        if (text == nullptr)
            return nullptr;
        OvObject *r = _Ov_string_to_number_with_underscores(text, (Ov_ssize_t)strlen(text), "float",
                                                            v, v, read_float_text);
        // The decimal text was allocated for this call and is freed whether or not parsing
        // succeeded.
        OvMem_Free(text);
        return r;
    }
    // Anything else must offer a single character segment, which is copied into a str.
    OvBufferProcs *bp = Ov_TYPE(v)->tp_as_buffer;
    char *data;
    Ov_ssize_t len;
    // The tests run left to right, so each pointer is checked before it is called, and len is set
    // only when all the earlier tests passed.
    if (bp == nullptr || bp->bf_getcharbuffer == nullptr || bp->bf_getsegcount == nullptr ||
        bp->bf_getsegcount(v, nullptr) != 1 || (len = bp->bf_getcharbuffer(v, 0, &data)) < 0) {
        OvErr_SetString(OvExc_TypeError, "float() argument must be a string or a number");
        return nullptr;
    }
    // The buffer need not end in a NUL, which the parser relies on; the str copy does.
    OvObject *copy = OvString_FromStringAndSize(data, len);
    if (copy == nullptr)
        return nullptr;
    OvObject *r = _Ov_string_to_number_with_underscores(OvString_AS_STRING(copy), len, "float",
                                                        v, v, read_float_text);
    Ov_DECREF(copy);
    return r;
}

double OvFloat_AsDouble(OvObject *op)
{
    if (op == nullptr) {
        OvErr_BadArgument();
        // -1.0 marks an error on each failing path but is also a valid value, so callers check for
        // an exception as well.
        return -1.0;
    }
    if (OvFloat_Check(op))
        return OvFloat_AS_DOUBLE(op);
    OvNumberMethods *nb = Ov_TYPE(op)->tp_as_number;
    if (nb == nullptr || nb->nb_float == nullptr) {
        OvErr_SetString(OvExc_TypeError, "a float is required");
        return -1.0;
    }
    OvObject *fo = nb->nb_float(op);
    if (fo == nullptr)
        return -1.0;
    if (!OvFloat_Check(fo)) {
        Ov_DECREF(fo);
        OvErr_SetString(OvExc_TypeError, "nb_float should return float object");
        return -1.0;
    }
    // The value is read before the release, which may put the object back on the free list.
    double val = OvFloat_AS_DOUBLE(fo);
    Ov_DECREF(fo);
    return val;
}

void OvFloat_AsString(char *buf, OvFloatObject *v) { copy_text(buf, v->ob_fval, 'g', 12); }

void OvFloat_AsReprString(char *buf, OvFloatObject *v) { copy_text(buf, v->ob_fval, 'r', 0); }

double OvFloat_GetMax(void) { return DBL_MAX; }

double OvFloat_GetMin(void) { return DBL_MIN; }

OvObject *OvFloat_GetInfo(void)
{
    OvObject *info = OvStructSequence_New(&FloatInfoType);
    if (info == nullptr)
        return nullptr;
    int pos = 0;
    // Stores the new reference in the next position and hands over its ownership, so nothing is
    // released here.
    auto put = [&](OvObject *v) { OvStructSequence_SET_ITEM(info, pos++, v); };
    put(OvFloat_FromDouble(DBL_MAX));
    put(OvInt_FromLong(DBL_MAX_EXP));
    put(OvInt_FromLong(DBL_MAX_10_EXP));
    put(OvFloat_FromDouble(DBL_MIN));
    put(OvInt_FromLong(DBL_MIN_EXP));
    put(OvInt_FromLong(DBL_MIN_10_EXP));
    put(OvInt_FromLong(DBL_DIG));
    put(OvInt_FromLong(DBL_MANT_DIG));
    put(OvFloat_FromDouble(DBL_EPSILON));
    put(OvInt_FromLong(FLT_RADIX));
    put(OvInt_FromLong(FLT_ROUNDS));
    // One test covers all the constructors above. It would also see an exception pending from
    // before, so there must be none on entry.
    if (OvErr_Occurred()) {
        Ov_DECREF(info);
        return nullptr;
    }
    return info;
}

// ---- Free list upkeep ----

int OvFloat_ClearFreeList(void)
{
    // Both lists are emptied and built again from the surviving blocks, so no pointer into a freed
    // block can stay on the free list.
    FloatBlock *list = block_list;
    block_list = nullptr;
    _OvFloat_FreeList = nullptr;
    int total = 0;
    while (list != nullptr) {
        // Read before the block is freed or linked elsewhere.
        FloatBlock *next = list->next;
        int live = 0;
        for (OvFloatObject &o : list->objects) {
            // The type test recognises a live float, because a free object's ob_type is null or
            // points to another object. It comes first since an object not used yet has no
            // meaningful reference count.
            if (Ov_TYPE(&o) == &OvFloat_Type && Ov_REFCNT(&o) != 0)
                live++;
        }
        total += live;
        if (live == 0) {
            OvMem_Free(list);
        } else {
            list->next = block_list;
            block_list = list;
            for (OvFloatObject &o : list->objects) {
                // Free objects of a block that stays go back on the new list. Live ones are left
                // untouched, since others still point to them.
                if (Ov_TYPE(&o) != &OvFloat_Type || Ov_REFCNT(&o) == 0) {
                    Ov_TYPE(&o) = (OvTypeObject *)_OvFloat_FreeList;
                    _OvFloat_FreeList = &o;
                }
            }
        }
        list = next;
    }
    // The number of exact floats still alive; subclass instances live outside the blocks and are
    // not counted.
    return total;
}

void OvFloat_Fini(void)
{
    int n = OvFloat_ClearFreeList();
    if (!Ov_VerboseFlag)
        return;
    fputs("# cleanup floats", stderr);
    if (n > 0)
        fprintf(stderr, ": %d unfreed float%s\n", n, n == 1 ? "" : "s");
    else
        fputs("\n", stderr);
    if (Ov_VerboseFlag <= 1)
        return;
    // After the clearing above, the list contains only blocks with a live float, so each one left
    // here has something to print.
    for (FloatBlock *b = block_list; b != nullptr; b = b->next) {
        for (OvFloatObject &o : b->objects) {
            if (Ov_TYPE(&o) != &OvFloat_Type || Ov_REFCNT(&o) == 0)
                continue;
            char *text = OvOS_double_to_string(o.ob_fval, 'r', 0, 0, nullptr);
            if (text == nullptr) {
                // A float that cannot be formatted is skipped, and its error must not outlive the
                // report.
                OvErr_Clear();
                continue;
            }
            char line[128];
            OvOS_snprintf(line, sizeof line, "#   <float at %p, refcnt=%ld, val=%s>\n",
                          (void *)&o, (Ov_long)Ov_REFCNT(&o), text);
            fputs(line, stderr);
            OvMem_Free(text);
        }
    }
}

// ---- Byte formats ----

void _OvFloat_Init(void)
{
    detect_formats();
    // The type starts zeroed, so a null name means it is not set up yet. A repeated call probes
    // the formats again but does not rebuild the type.
    if (FloatInfoType.tp_name == nullptr)
        OvStructSequence_InitType(&FloatInfoType, &float_info_desc);
}

int _OvFloat_Pack8(double x, unsigned char *p, int le)
{
    if (double_format == OvFloatFormat_Unknown)
        return pack8_portable(x, p, le);
    if (double_format < 0 || double_format > 3)
        insane_format();
    // The table gives each memory byte its place in little-endian output, and 7 minus that place
    // is the big-endian one. The bytes are copied as they are, so infinities, NaN and -0.0 need no
    // special handling.
    const unsigned char *table = kDoublePositions[double_format];
    unsigned char m[8];
    memcpy(m, &x, 8);
    for (int i = 0; i < 8; i++)
        p[le ? table[i] : 7 - table[i]] = m[i];
    return 0;
}

int _OvFloat_Pack4(double x, unsigned char *p, int le)
{
    if (float_format == OvFloatFormat_Unknown)
        return pack4_portable(x, p, le);
    // Only the two plain byte orders exist for the C float, so the upper limit is 2 here and 3 for
    // the double.
    if (float_format < 0 || float_format > 2)
        insane_format();
    // A finite double that rounds to a float infinity does not fit.
    if (std::isfinite(x) && fabs(x) >= kFloatOverflowBound) {
        OvErr_SetString(OvExc_OverflowError, "float too large to pack with f format");
        return -1;
    }
    // Comes after the bound test, since a double out of range must not be converted. The bound is
    // 2**128 - 2**103, halfway between FLT_MAX and 2**128; anything smaller rounds to FLT_MAX at
    // most.
    float y = (float)x;
    unsigned char m[4];
    memcpy(m, &y, 4);
    // True when the order in memory and the order asked for differ.
    bool reverse = float_is_little_endian() != (le != 0);
    for (int i = 0; i < 4; i++)
        p[i] = reverse ? m[3 - i] : m[i];
    return 0;
}

double _OvFloat_Unpack8(const unsigned char *p, int le)
{
    if (double_format == OvFloatFormat_Unknown)
        return unpack8_portable(p, le);
    if (double_format < 0 || double_format > 3)
        insane_format();
    const unsigned char *table = kDoublePositions[double_format];
    unsigned char m[8];
    // Reads through the same table as _OvFloat_Pack8 with source and target exchanged, so packing
    // and unpacking undo each other.
    for (int i = 0; i < 8; i++)
        m[i] = p[le ? table[i] : 7 - table[i]];
    double x;
    memcpy(&x, m, 8);
    return x;
}

double _OvFloat_Unpack4(const unsigned char *p, int le)
{
    if (float_format == OvFloatFormat_Unknown)
        return unpack4_portable(p, le);
    if (float_format < 0 || float_format > 2)
        insane_format();
    unsigned char m[4];
    bool reverse = float_is_little_endian() != (le != 0);
    for (int i = 0; i < 4; i++)
        m[i] = reverse ? p[3 - i] : p[i];
    float y;
    memcpy(&y, m, 4);
    // Widening a float to a double is exact.
    return (double)y;
}

// ---- Decimal rounding ----

OvObject *_Ov_double_round(double x, int ndigits)
{
    if (ndigits == 0) {
        double r = round(x);
        // A tie goes away from zero: 2.5 gives 3.0 and -2.5 gives -3.0.
        if (fabs(r - x) == 0.5)
            r = x > 0.0 ? x + 0.5 : x - 0.5;
        return OvFloat_FromDouble(r);
    }

    // The 2-valuation of x decides whether it can lie exactly halfway.
    int val;
    double m = frexp(x, &val);
    // Keeps x = m * 2**val and stops with m odd. The caller must pass a finite, nonzero x: a NaN
    // would not leave this loop, and a zero has no such exponent.
    while (m != floor(m)) {
        m *= 2.0;
        val--;
    }
    bool halfway = false;
    // Halfway means that 2 * x * 10**ndigits is an odd integer, which fixes the power of two in x.
    // 0.125 to 2 digits has val -3 and qualifies.
    if (val == -ndigits - 1) {
        if (ndigits >= 0) {
            // For negative ndigits x must also be a multiple of a power of five: 25 to -1 digits
            // is halfway, 7 is not. Beyond 22 that power exceeds 2**53, so the odd part of x
            // cannot contain it.
            halfway = true;
        } else if (ndigits >= -22) {
            double five_pow = 1.0;
            for (int k = 0; k < -ndigits; k++)
                five_pow *= 5.0;
            halfway = fmod(x, five_pow) == 0.0;
        }
    }

    int decpt, sign;
    char *end;
    // Mode 3 rounds correctly at a number of places after the point, but sends ties to even. One
    // extra place makes the final 5 of a halfway case visible, to be rounded by hand.
    char *digits = _Ov_dg_dtoa(x, 3, ndigits + (halfway ? 1 : 0), &decpt, &sign, &end);
    if (digits == nullptr)
        return OvErr_NoMemory();
    Ov_ssize_t buflen = end - digits;

    if (halfway) {
        // The last digit is a 5: drop it, add one unit to the rest and shift right by one.
        decpt++;
        // The carry starts at 1 to round away from zero. 0.125 to 2 places has digits 125 and
        // decpt 0; they become 013 with decpt 1, which reads as 13e-2, or 0.13.
        int carry = 1;
        for (Ov_ssize_t i = buflen - 2; i >= 0; i--) {
            carry += digits[i] - '0';
            digits[i + 1] = (char)('0' + carry % 10);
            carry /= 10;
        }
        digits[0] = (char)('0' + carry);
    }

    char shortbuf[100];
    char *buf = shortbuf;
    size_t bufsize = sizeof shortbuf;
    if (buflen + 8 > (Ov_ssize_t)sizeof shortbuf) {
        bufsize = (size_t)buflen + 8;
        buf = (char *)OvMem_Malloc(bufsize);
        if (buf == nullptr) {
            _Ov_dg_freedtoa(digits);
            return OvErr_NoMemory();
        }
    }
    // The leading 0 keeps the text a valid number when the digit string is empty, as when 0.001 is
    // rounded to 2 places.
    OvOS_snprintf(buf, bufsize, "%s0%se%d", sign ? "-" : "", digits, decpt - (int)buflen);

    errno = 0;
    double rounded = _Ov_dg_strtod(buf, nullptr);
    OvObject *result;
    // A range error can also mean a result too close to zero. Only one with a magnitude of 1 or
    // more is an overflow, as when the largest double is rounded to -308 digits and becomes 2e308.
    if (errno == ENOMEM)
        result = OvErr_NoMemory();
    else if (errno == ERANGE && fabs(rounded) >= 1.0) {
        OvErr_SetString(OvExc_OverflowError, "rounded value too large to represent");
        result = nullptr;
    } else {
        result = OvFloat_FromDouble(rounded);
    }
    // The buffer is released only if it came from the heap; the digits belong to the conversion
    // library and go back through its own function.
    if (buf != shortbuf)
        OvMem_Free(buf);
    _Ov_dg_freedtoa(digits);
    return result;
}

}  // extern "C"
