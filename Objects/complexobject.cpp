// Complex numbers: value arithmetic reporting through errno, and the complex type with its
// constructor, text forms and parsing, hashing, number slots and comparisons.
#include "internal/core.h"
#include "internal/unicode.h"
#include "internal/formatter.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <stddef.h>

// Implements complex numbers in two layers: arithmetic on plain Ov_complex values, and an
// immutable object type whose slots wrap that arithmetic. A binary arithmetic slot converts both
// operands to Ov_complex, computes, and boxes the result as a plain complex, even for subclass
// operands. The value layer raises no exceptions and reports trouble through errno, so a slot that
// divides or raises to a power clears errno first and reads it right after the call. Construction
// takes another path: complex_new parses text or combines up to two numbers, then allocates
// through the requested type so that a subclass gets its own instance.
OV_SOURCE_FILE("Objects\\complexobject");

namespace {

// The platform's default quiet NaN (its sign bit is set).
const double kDefaultNaN = std::bit_cast<double>(0xfff8000000000000ULL);

constexpr Ov_complex kOne = {1.0, 0.0};

// Repeated squaring for exponents n >= 0. The first factor is taken as it is rather than
// multiplied by 1: with an infinite part, 0 * inf would turn an overflow into NaN.
Ov_complex powu(Ov_complex x, Ov_long n)
{
    // For n = 5 (binary 101), r becomes x, p goes through x^2 to x^4, and r ends as x * x^4. With
    // n = 0 the loop never runs and the result is 1.
    Ov_complex r = kOne, p = x;
    bool have_factor = false;
    Ov_ulong mask = 1;
    while (mask <= (Ov_ulong)OV_LONG_MAX && (Ov_ulong)n >= mask) {
        if ((Ov_ulong)n & mask) {
            r = have_factor ? _Ov_c_prod(r, p) : p;
            have_factor = true;
        }
        mask <<= 1;
        // This also runs after the last bit used, so p may overflow needlessly; that is harmless,
        // since r is already complete and _Ov_c_prod does not touch errno.
        p = _Ov_c_prod(p, p);
    }
    return r;
}

// Small integer exponents are multiplied out, which avoids the rounding of the polar formula in
// _Ov_c_pow. A negative power is the reciprocal of the positive one, so a zero base makes
// _Ov_c_quot set EDOM, which complex_pow reports.
Ov_complex powi(Ov_complex x, Ov_long n)
{
    // Bounds the number of multiplications and also catches OV_LONG_MIN, so the negation -n below
    // cannot overflow.
    if (n > 100 || n < -100)
        return _Ov_c_pow(x, Ov_complex{(double)n, 0.0});
    if (n > 0)
        return powu(x, n);
    return _Ov_c_quot(kOne, powu(x, -n));
}

// The exponent's real part truncated to a 32-bit long; NaN and values out of range give the
// most negative long.
Ov_long truncate_exponent(double x)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is caught too.
    // The lower bound lets -2147483648.5 through because it truncates to a value that still fits.
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return OV_LONG_MIN;
    return (Ov_long)x;
}

// An unchecked cast: the caller must already know that op is a complex or a subclass instance.
inline OvComplexObject *as_complex(OvObject *op) { return (OvComplexObject *)op; }

// An instance of type (complex or a subclass) through its allocation slot.
OvObject *complex_subtype_from_c(OvTypeObject *type, Ov_complex c)
{
    OvObject *op = type->tp_alloc(type, 0);
    if (op != nullptr)
        as_complex(op)->cval = c;
    return op;
}

// The operand rule: 1 with the value, 0 for an operand of no number type handled here, -1
// when a long does not fit a double.
int operand_value(OvObject *o, Ov_complex *out)
{
    if (OvComplex_Check(o)) {
        *out = as_complex(o)->cval;
        return 1;
    }
    if (OvInt_Check(o)) {
        *out = Ov_complex{(double)OvInt_AS_LONG(o), 0.0};
        return 1;
    }
    if (OvLong_Check(o)) {
        // The value -1.0 is both a legitimate result and the error signal, so only a pending
        // exception tells them apart.
        double d = OvLong_AsDouble(o);
        if (d == -1.0 && OvErr_Occurred())
            return -1;
        *out = Ov_complex{d, 0.0};
        return 1;
    }
    if (OvFloat_Check(o)) {
        *out = Ov_complex{OvFloat_AS_DOUBLE(o), 0.0};
        return 1;
    }
    return 0;
}

// Returns from the enclosing function on failure, so it fits only functions that return an object
// pointer, and must come before they own any reference. The do/while wrapper makes it a single
// statement.
#define CONVERT_OPERAND(obj, c)                  \
    do {                                         \
        int r_ = operand_value((obj), &(c));     \
        if (r_ == 0)                             \
            Ov_RETURN_NOTIMPLEMENTED;            \
        if (r_ < 0)                              \
            return nullptr;                      \
    } while (0)

// A DeprecationWarning at stack level 1; -1 when it is turned into an error.
inline int deprecation_warning(const char *message)
{
    return OvErr_WarnEx(OvExc_DeprecationWarning, message, 1);
}

constexpr char kFloorDivisionWarning[] = "complex divmod(), // and % are deprecated";

// ---- Text forms ----

// "imag" + "j" when the real part is +0.0, else "(" real imag-with-sign "j)"; a C-heap text.
char *complex_text(Ov_complex c, char code, int precision)
{
    // Stays null in the short form without a real part; the length and format steps below test for
    // that.
    char *re = nullptr;
    char *im;
    const char *lead = "", *tail = "";
    // The sign test keeps a negative zero visible: +0.0 with 1.0 gives "1j", while -0.0 with 1.0
    // gives "(-0+1j)".
    if (c.real == 0.0 && !std::signbit(c.real)) {
        im = OvOS_double_to_string(c.imag, code, precision, 0, nullptr);
        if (im == nullptr)
            return nullptr;
    } else {
        re = OvOS_double_to_string(c.real, code, precision, 0, nullptr);
        if (re == nullptr)
            return nullptr;
        // The forced sign doubles as the separator between the parts, as in "(3+4j)".
        im = OvOS_double_to_string(c.imag, code, precision, OV_DTS_ALWAYS_SIGN, nullptr);
        if (im == nullptr) {
            OvMem_Free(re);
            return nullptr;
        }
        lead = "(";
        tail = ")";
    }
    // The two single units are for the "j" and the terminating null. "(3-4j)" needs 1 + 1 + 2 + 1
    // + 1 + 1 = 7 bytes.
    size_t len = strlen(lead) + (re != nullptr ? strlen(re) : 0) + strlen(im) + 1 + strlen(tail) + 1;
    char *buf = (char *)OvMem_Malloc(len);
    if (buf == nullptr)
        OvErr_NoMemory();
    else
        OvOS_snprintf(buf, len, "%s%s%sj%s", lead, re != nullptr ? re : "", im, tail);
    // Both part texts are released whether or not buf was allocated; a null buf goes back with the
    // memory error set.
    OvMem_Free(re);
    OvMem_Free(im);
    return buf;
}

OvObject *text_object(OvObject *v, char code, int precision)
{
    char *buf = complex_text(as_complex(v)->cval, code, precision);
    // Ensures that a null return comes with an exception, even if the formatting step left none
    // pending.
    if (buf == nullptr)
        return OvErr_Occurred() ? nullptr : OvErr_NoMemory();
    OvObject *r = OvString_FromString(buf);
    OvMem_Free(buf);
    return r;
}

// Code 'r' asks for the repr form of each part, while complex_str below uses 'g' with 12
// significant digits and may therefore lose precision.
OvObject *complex_repr(OvObject *v) { return text_object(v, 'r', 0); }

OvObject *complex_str(OvObject *v) { return text_object(v, 'g', 12); }

// Raw printing writes the same text as complex_str, other printing the same as complex_repr.
// Returns 0, or -1 with an exception set.
int complex_print(OvObject *v, FILE *fp, int flags)
{
    char *buf = (flags & Ov_PRINT_RAW) ? complex_text(as_complex(v)->cval, 'g', 12)
                                       : complex_text(as_complex(v)->cval, 'r', 0);
    if (buf == nullptr) {
        if (!OvErr_Occurred())
            OvErr_NoMemory();
        return -1;
    }
    fputs(buf, fp);
    OvMem_Free(buf);
    return 0;
}

// The value holds no references, so only the memory goes back, through the free slot of the
// object's own type, which may be a subclass.
void complex_dealloc(OvObject *op) { Ov_TYPE(op)->tp_free(op); }

Ov_long complex_hash(OvObject *v)
{
    Ov_long hr = _Ov_HashDouble(as_complex(v)->cval.real);
    // A hash of -1 means an error, so it is passed on rather than combined.
    if (hr == -1)
        return -1;
    Ov_long hi = _Ov_HashDouble(as_complex(v)->cval.imag);
    if (hi == -1)
        return -1;
    // When the imaginary part hashes to 0 the result is just the real part's hash, which is what
    // lets a complex and an equal float hash alike. The sum is done unsigned so that it wraps
    // instead of overflowing.
    Ov_ulong combined = (Ov_ulong)hr + 1000003u * (Ov_ulong)hi;
    Ov_long h = (Ov_long)combined;
    // -1 is reserved for errors, so a real result of -1 is moved to -2.
    return h == -1 ? -2 : h;
}

// ---- Number slots ----

OvObject *complex_add(OvObject *v, OvObject *w)
{
    Ov_complex a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    return OvComplex_FromCComplex(_Ov_c_sum(a, b));
}

OvObject *complex_sub(OvObject *v, OvObject *w)
{
    Ov_complex a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    return OvComplex_FromCComplex(_Ov_c_diff(a, b));
}

OvObject *complex_mul(OvObject *v, OvObject *w)
{
    Ov_complex a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    return OvComplex_FromCComplex(_Ov_c_prod(a, b));
}

OvObject *complex_div(OvObject *v, OvObject *w)
{
    Ov_complex a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    // _Ov_c_quot sets errno for a zero divisor but never clears it, so a stale EDOM would
    // otherwise look like a division by zero.
    errno = 0;
    Ov_complex q = _Ov_c_quot(a, b);
    if (errno == EDOM) {
        OvErr_SetString(OvExc_ZeroDivisionError, "complex division by zero");
        return nullptr;
    }
    return OvComplex_FromCComplex(q);
}

// Classic division divides as true division, after a porting warning when asked for.
OvObject *complex_classic_div(OvObject *v, OvObject *w)
{
    // The converted values are not used here. Converting first means that an unsupported operand
    // returns NotImplemented without a warning; complex_div then converts again for the actual
    // division.
    Ov_complex a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    if (Ov_DivisionWarningFlag > 1 && deprecation_warning("classic complex division") < 0)
        return nullptr;
    return complex_div(v, w);
}

// Floor quotient (real part floored, imaginary 0) and remainder a - b * quotient; false with
// ZeroDivisionError(message) for a zero divisor.
bool floor_divmod(Ov_complex a, Ov_complex b, const char *message, Ov_complex *div, Ov_complex *mod)
{
    // For a = 7+1j and b = 2 the quotient is 3.5+0.5j, so div is 3 and mod is (7+1j) - 6 = 1+1j.
    // On a false return neither output is written.
    errno = 0;
    Ov_complex q = _Ov_c_quot(a, b);
    if (errno == EDOM) {
        OvErr_SetString(OvExc_ZeroDivisionError, message);
        return false;
    }
    *div = Ov_complex{floor(q.real), 0.0};
    *mod = _Ov_c_diff(a, _Ov_c_prod(b, *div));
    return true;
}

OvObject *complex_rem(OvObject *v, OvObject *w)
{
    Ov_complex a, b, div, mod;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    // Comes after the conversions, so operands left to the other type's handler cause no warning.
    if (deprecation_warning(kFloorDivisionWarning) < 0)
        return nullptr;
    if (!floor_divmod(a, b, "complex remainder", &div, &mod))
        return nullptr;
    return OvComplex_FromCComplex(mod);
}

OvObject *complex_divmod(OvObject *v, OvObject *w)
{
    Ov_complex a, b, div, mod;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    if (deprecation_warning(kFloorDivisionWarning) < 0)
        return nullptr;
    if (!floor_divmod(a, b, "complex divmod()", &div, &mod))
        return nullptr;
    OvObject *d = OvComplex_FromCComplex(div);
    if (d == nullptr)
        return nullptr;
    OvObject *m = OvComplex_FromCComplex(mod);
    if (m == nullptr) {
        Ov_DECREF(d);
        return nullptr;
    }
    // The tuple takes its own references, so d and m are released here whether or not packing
    // succeeded.
    OvObject *t = OvTuple_Pack(2, d, m);
    Ov_DECREF(d);
    Ov_DECREF(m);
    return t;
}

OvObject *complex_floor_div(OvObject *v, OvObject *w)
{
    Ov_complex a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    // Warns here and again in divmod.
    if (deprecation_warning(kFloorDivisionWarning) < 0)
        return nullptr;
    OvObject *t = complex_divmod(v, w);
    if (t == nullptr)
        return nullptr;
    // The tuple item is a borrowed reference; it must be increased before the tuple is released,
    // or the quotient could be freed with it.
    OvObject *d = OvTuple_GET_ITEM(t, 0);
    Ov_INCREF(d);
    Ov_DECREF(t);
    return d;
}

OvObject *complex_pow(OvObject *v, OvObject *w, OvObject *z)
{
    Ov_complex a, b;
    CONVERT_OPERAND(v, a);
    CONVERT_OPERAND(w, b);
    // A three-argument power is refused, but only after both operands are known to be numbers, so
    // other types still get NotImplemented.
    if (z != Ov_None) {
        OvErr_SetString(OvExc_ValueError, "complex modulo");
        return nullptr;
    }
    errno = 0;
    Ov_long n = truncate_exponent(b.real);
    // An exponent counts as an integer only if it survives truncation: 2.0 gives n = 2 and uses
    // powi, while 2.7 gives n = 2, differs from it, and uses _Ov_c_pow. NaN and out-of-range
    // exponents fail the comparison as well.
    Ov_complex p = (b.imag == 0.0 && b.real == (double)n) ? powi(a, n) : _Ov_c_pow(a, b);
    // The result itself decides about overflow. (1e200+0j)**2 becomes infinite without errno being
    // set, so ERANGE is added; an underflow to a finite result may leave ERANGE from the math
    // library, so it is dropped. EDOM comes with a finite zero result and passes through
    // unchanged.
    bool infinite = std::isinf(p.real) || std::isinf(p.imag);
    if (infinite && errno == 0)
        errno = ERANGE;
    else if (!infinite && errno == ERANGE)
        errno = 0;
    if (errno == EDOM) {
        OvErr_SetString(OvExc_ZeroDivisionError, "0.0 to a negative or complex power");
        return nullptr;
    }
    if (errno == ERANGE) {
        OvErr_SetString(OvExc_OverflowError, "complex exponentiation");
        return nullptr;
    }
    return OvComplex_FromCComplex(p);
}

OvObject *complex_neg(OvObject *v) { return OvComplex_FromCComplex(_Ov_c_neg(as_complex(v)->cval)); }

OvObject *complex_pos(OvObject *v)
{
    // An exact complex is immutable and can be shared; a subclass instance is reduced to a plain
    // complex with the same value.
    if (OvComplex_CheckExact(v)) {
        Ov_INCREF(v);
        return v;
    }
    return OvComplex_FromCComplex(as_complex(v)->cval);
}

OvObject *complex_abs(OvObject *v)
{
    double r = _Ov_c_abs(as_complex(v)->cval);
    // No clearing is needed before the call, because _Ov_c_abs writes errno on every path.
    if (errno == ERANGE) {
        OvErr_SetString(OvExc_OverflowError, "absolute value too large");
        return nullptr;
    }
    return OvFloat_FromDouble(r);
}

int complex_nonzero(OvObject *v)
{
    // Either sign of zero counts as zero, while a NaN part makes the number true because NaN
    // differs from 0.0.
    return as_complex(v)->cval.real != 0.0 || as_complex(v)->cval.imag != 0.0;
}

// Expects *pv to be complex already and converts only *pw. Returns 0 with a new reference for the
// caller in both slots, 1 if the other type is not handled, and -1 with an exception; in the last
// two cases both pointers stay as they were.
int complex_coerce(OvObject **pv, OvObject **pw)
{
    OvObject *w = *pw;
    Ov_complex c;
    if (OvInt_Check(w)) {
        c = Ov_complex{(double)OvInt_AS_LONG(w), 0.0};
    } else if (OvLong_Check(w)) {
        c.real = OvLong_AsDouble(w);
        if (c.real == -1.0 && OvErr_Occurred())
            return -1;
        c.imag = 0.0;
    } else if (OvFloat_Check(w)) {
        c = Ov_complex{OvFloat_AS_DOUBLE(w), 0.0};
    } else if (OvComplex_Check(w)) {
        Ov_INCREF(*pv);
        Ov_INCREF(w);
        return 0;
    } else {
        return 1;
    }
    OvObject *nw = OvComplex_FromCComplex(c);
    if (nw == nullptr)
        return -1;
    *pw = nw;
    Ov_INCREF(*pv);
    return 0;
}

OvObject *complex_int(OvObject *)
{
    OvErr_SetString(OvExc_TypeError, "can't convert complex to int");
    return nullptr;
}

OvObject *complex_long(OvObject *)
{
    OvErr_SetString(OvExc_TypeError, "can't convert complex to long");
    return nullptr;
}

// This slot only raises, yet it must be present: complex_new rejects any argument whose type has
// no nb_float before it checks for complex values.
OvObject *complex_float(OvObject *)
{
    OvErr_SetString(OvExc_TypeError, "can't convert complex to float");
    return nullptr;
}

// The binary slots may get a complex on either side, so each converts both operands itself.
// Classic division adds its optional warning and then shares the true division code.
OvNumberMethods complex_as_number = {
    .nb_add = complex_add,
    .nb_subtract = complex_sub,
    .nb_multiply = complex_mul,
    .nb_divide = complex_classic_div,
    .nb_remainder = complex_rem,
    .nb_divmod = complex_divmod,
    .nb_power = complex_pow,
    .nb_negative = complex_neg,
    .nb_positive = complex_pos,
    .nb_absolute = complex_abs,
    .nb_nonzero = complex_nonzero,
    .nb_coerce = complex_coerce,
    .nb_int = complex_int,
    .nb_long = complex_long,
    .nb_float = complex_float,
    .nb_floor_divide = complex_floor_div,
    .nb_true_divide = complex_div,
};

// ---- Comparison ----

inline bool is_number(OvObject *w)
{
    return OvInt_Check(w) || OvLong_Check(w) || OvFloat_Check(w) || OvComplex_Check(w);
}

OvObject *complex_richcompare(OvObject *v, OvObject *w, int op)
{
    // Ordering against another number is an error, whereas against other types it returns
    // NotImplemented so that the other operand may answer.
    if (op != Ov_EQ && op != Ov_NE) {
        if (is_number(w)) {
            OvErr_SetString(OvExc_TypeError, "no ordering relation is defined for complex numbers");
            return nullptr;
        }
        Ov_RETURN_NOTIMPLEMENTED;
    }
    Ov_complex a = as_complex(v)->cval;
    bool equal;
    if (OvInt_Check(w) || OvLong_Check(w)) {
        // Converting the integer to a double could round it: 9007199254740993 would become
        // 9007199254740992.0 and wrongly seem equal to that float. The comparison is therefore
        // left to float, which gets the real part.
        if (a.imag == 0.0) {
            // Exactly, as a float compares with integers.
            OvObject *f = OvFloat_FromDouble(a.real);
            if (f == nullptr)
                return nullptr;
            OvObject *r = OvObject_RichCompare(f, w, op);
            Ov_DECREF(f);
            return r;
        }
        equal = false;
    } else if (OvFloat_Check(w)) {
        equal = a.real == OvFloat_AS_DOUBLE(w) && a.imag == 0.0;
    } else if (OvComplex_Check(w)) {
        Ov_complex b = as_complex(w)->cval;
        equal = a.real == b.real && a.imag == b.imag;
    } else {
        Ov_RETURN_NOTIMPLEMENTED;
    }
    // One expression serves both operators: for != with unequal values, equal is false and so is
    // (op == Ov_EQ), which gives True. A NaN part leaves equal false, so != holds even for a
    // number against itself.
    OvObject *r = (equal == (op == Ov_EQ)) ? Ov_True : Ov_False;
    Ov_INCREF(r);
    return r;
}

// ---- __complex__ ----

// The object's __complex__ method called without arguments: a new reference, or null with
// or without an exception (none pending means there is no such method).
OvObject *call_complex_method(OvObject *op)
{
    // Interned on first use and kept for the life of the process, so it is never released.
    static OvObject *name = nullptr;
    if (name == nullptr) {
        name = OvString_InternFromString("__complex__");
        if (name == nullptr)
            return nullptr;
    }
    OvObject *bound;
    if (OvInstance_Check(op)) {
        // An old-style instance answers through its attributes.
        bound = OvObject_GetAttr(op, name);
        if (bound == nullptr) {
            // Only a missing attribute counts as having no method; any other exception stays
            // pending, which is why callers check for one after a null result.
            if (OvErr_ExceptionMatches(OvExc_AttributeError))
                OvErr_Clear();
            return nullptr;
        }
    } else {
        // Looked up on the type, so an attribute set on the instance is ignored. The result is
        // borrowed, hence the added reference below when there is nothing to bind.
        OvObject *f = _OvType_Lookup(Ov_TYPE(op), name);
        if (f == nullptr)
            return nullptr;
        OvDescrGetFunc get = Ov_TYPE(f)->tp_descr_get;
        if (get != nullptr) {
            // Binding through the descriptor slot turns a plain function into a method that
            // already carries op.
            bound = get(f, op, (OvObject *)Ov_TYPE(op));
            if (bound == nullptr)
                return nullptr;
        } else {
            bound = f;
            Ov_INCREF(bound);
        }
    }
    OvObject *args = OvTuple_New(0);
    if (args == nullptr) {
        Ov_DECREF(bound);
        return nullptr;
    }
    OvObject *r = OvObject_Call(bound, args, nullptr);
    Ov_DECREF(args);
    Ov_DECREF(bound);
    return r;
}

// ---- Parsing ----

// Reads a float at s with the rules of the text reader. False when no number starts there
// (its ValueError is cleared), or with *failed set for any other error.
bool read_part(const char *s, double *x, const char **end, bool *failed)
{
    char *e = (char *)s;
    *x = OvOS_string_to_double(s, &e, nullptr);
    // The text "-1" also yields -1.0, so a pending exception is needed to recognise a failure. On
    // a false return *end is not written, but *x has been overwritten.
    if (*x == -1.0 && OvErr_Occurred()) {
        OvObject *exc = OvErr_Occurred();
        *failed = !(exc == OvExc_ValueError ||
                    OvType_IsSubtype((OvTypeObject *)exc, (OvTypeObject *)OvExc_ValueError));
        if (!*failed)
            OvErr_Clear();
        return false;
    }
    *end = e;
    return true;
}

OvObject *malformed()
{
    OvErr_SetString(OvExc_ValueError, "complex() arg is a malformed string");
    return nullptr;
}

// The complex reader over text without underscores; arg is the type to make.
OvObject *read_complex_text(const char *s, Ov_ssize_t len, void *arg)
{
    const char *const start = s;
    double x = 0.0, y = 0.0, z;
    bool failed = false;
    const char *end;

    while (Ov_ISSPACE(*s))
        s++;
    bool bracket = false;
    if (*s == '(') {
        bracket = true;
        s++;
        while (Ov_ISSPACE(*s))
            s++;
    }
    if (read_part(s, &z, &end, &failed)) {
        s = end;
        if (*s == '+' || *s == '-') {
            // That was the real part; the imaginary part follows.
            x = z;
            if (read_part(s, &y, &end, &failed)) {
                s = end;
            } else {
                if (failed)
                    return nullptr;
                // A sign with no digits, as in "3+j", means one unit. This also replaces the value
                // that the failed read left in y.
                y = *s == '+' ? 1.0 : -1.0;
                s++;
            }
            if (!(*s == 'j' || *s == 'J'))
                return malformed();
            s++;
        } else if (*s == 'j' || *s == 'J') {
            s++;
            // The number just read was the imaginary part, so x keeps its 0.0.
            y = z;
        } else {
            x = z;
        }
    } else {
        if (failed)
            return nullptr;
        // A lone "j", possibly signed.
        if (*s == '+' || *s == '-') {
            y = *s == '+' ? 1.0 : -1.0;
            s++;
        } else {
            y = 1.0;
        }
        if (!(*s == 'j' || *s == 'J'))
            return malformed();
        s++;
    }
    while (Ov_ISSPACE(*s))
        s++;
    if (bracket) {
        if (*s != ')')
            return malformed();
        s++;
        while (Ov_ISSPACE(*s))
            s++;
    }
    // Rejects leftover characters, and also text with an embedded null, where scanning stops
    // before the given length.
    if (s - start != len)
        return malformed();
    return complex_subtype_from_c((OvTypeObject *)arg, Ov_complex{x, y});
}

// A str by its bytes, a unicode by its number text.
OvObject *complex_from_string(OvTypeObject *type, OvObject *v)
{
    if (OvUnicode_Check(v)) {
        // The converted text is owned here and is released after reading, whatever the outcome.
        char *text = _OvUnicode_DecimalText(OvUnicode_AS_UNICODE(v), OvUnicode_GET_SIZE(v));
        if (text == nullptr)
            return nullptr;
        OvObject *r = _Ov_string_to_number_with_underscores(text, (Ov_ssize_t)strlen(text), "complex",
                                                            v, type, read_complex_text);
        OvMem_Free(text);
        return r;
    }
    return _Ov_string_to_number_with_underscores(OvString_AS_STRING(v), OvString_GET_SIZE(v),
                                                 "complex", v, type, read_complex_text);
}

// ---- Constructor ----

OvObject *complex_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"real", "imag", nullptr};
    // Without arguments the real part is False, which converts to 0.0 and gives 0j.
    OvObject *r = Ov_False;
    OvObject *i = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|OO:complex", (char **)kwlist, &r, &i))
        return nullptr;

    // Sharing the argument is right only when a plain complex is wanted; a subclass must get an
    // object of its own type.
    if (OvComplex_CheckExact(r) && i == nullptr && type == &OvComplex_Type) {
        Ov_INCREF(r);
        return r;
    }
    if (OvString_Check(r) || OvUnicode_Check(r)) {
        if (i != nullptr) {
            OvErr_SetString(OvExc_TypeError, "complex() can't take second arg if first is a string");
            return nullptr;
        }
        return complex_from_string(type, r);
    }
    if (i != nullptr && (OvString_Check(i) || OvUnicode_Check(i))) {
        OvErr_SetString(OvExc_TypeError, "complex() second arg can't be a string");
        return nullptr;
    }

    // Only the first argument is asked for __complex__. From here r is either the borrowed
    // argument or the new reference in own_r, and own_r must be released on each path.
    OvObject *own_r = call_complex_method(r);
    if (own_r != nullptr)
        r = own_r;
    else if (OvErr_Occurred())
        return nullptr;

    OvNumberMethods *nbr = Ov_TYPE(r)->tp_as_number;
    OvNumberMethods *nbi = i != nullptr ? Ov_TYPE(i)->tp_as_number : nullptr;
    if (nbr == nullptr || nbr->nb_float == nullptr ||
        (i != nullptr && (nbi == nullptr || nbi->nb_float == nullptr))) {
        OvErr_SetString(OvExc_TypeError, "complex() argument must be a string or a number");
        Ov_XDECREF(own_r);
        return nullptr;
    }

    Ov_complex cr, ci = {0.0, 0.0};
    bool cr_is_complex = false, ci_is_complex = false;
    if (OvComplex_Check(r)) {
        // The value is copied out before own_r is released, since that may be the last reference
        // to r.
        cr = as_complex(r)->cval;
        cr_is_complex = true;
        Ov_XDECREF(own_r);
    } else {
        OvObject *t = OvNumber_Float(r);
        Ov_XDECREF(own_r);
        if (t == nullptr)
            return nullptr;
        if (!OvFloat_Check(t)) {
            OvErr_SetString(OvExc_TypeError, "float(r) didn't return a float");
            Ov_DECREF(t);
            return nullptr;
        }
        cr = Ov_complex{OvFloat_AS_DOUBLE(t), 0.0};
        Ov_DECREF(t);
    }
    if (i == nullptr) {
        // With a single argument its imaginary part goes straight into the result.
        ci.real = cr.imag;
    } else if (OvComplex_Check(i)) {
        ci = as_complex(i)->cval;
        ci_is_complex = true;
    } else {
        OvObject *t = nbi->nb_float(i);
        if (t == nullptr)
            return nullptr;
        ci.real = OvFloat_AsDouble(t);
        Ov_DECREF(t);
        // A slot answering something other than a float fails here, not with a wrong value.
        if (ci.real == -1.0 && OvErr_Occurred())
            return nullptr;
    }
    // The result is r + i*1j, so the imaginary part of i lowers the real part. For complex(1+2j,
    // 3+4j) the real part is 1 - 4 = -3 and the imaginary part is 3 + 2 = 5.
    if (ci_is_complex)
        cr.real -= ci.imag;
    // Skipped when r was not complex, because adding 0.0 would turn a second argument of -0.0 into
    // +0.0.
    if (cr_is_complex && i != nullptr)
        ci.real += cr.imag;
    return complex_subtype_from_c(type, Ov_complex{cr.real, ci.real});
}

// ---- Methods and members ----

OvObject *complex_conjugate(OvObject *v, OvObject *)
{
    Ov_complex c = as_complex(v)->cval;
    c.imag = -c.imag;
    return OvComplex_FromCComplex(c);
}

// The pair matches the arguments of complex_new, so passing it back rebuilds the same value, signs
// of zero included, as both parts are floats and skip its adjustments.
OvObject *complex_getnewargs(OvObject *v, OvObject *)
{
    OvObject *re = OvFloat_FromDouble(as_complex(v)->cval.real);
    if (re == nullptr)
        return nullptr;
    OvObject *im = OvFloat_FromDouble(as_complex(v)->cval.imag);
    if (im == nullptr) {
        Ov_DECREF(re);
        return nullptr;
    }
    OvObject *t = OvTuple_Pack(2, re, im);
    Ov_DECREF(re);
    Ov_DECREF(im);
    return t;
}

OvObject *complex_format_method(OvObject *self, OvObject *args)
{
    return _OvFormat_NumberSpec(self, args, _OvComplex_FormatAdvanced);
}

OvMethodDef complex_methods[] = {
    {"conjugate", complex_conjugate, METH_NOARGS,
     "complex.conjugate() -> complex\n"
     "\n"
     "Return the complex conjugate of its argument. (3-4j).conjugate() == 3+4j."},
    {"__getnewargs__", complex_getnewargs, METH_NOARGS, nullptr},
    {"__format__", complex_format_method, METH_VARARGS,
     "complex.__format__() -> str\n"
     "\n"
     "Convert to a string according to format_spec."},
    {nullptr, nullptr, 0, nullptr},
};

// The members read the doubles directly from the object. Read-only access matters because objects
// are shared by complex_new and complex_pos, and their hash depends on the value.
OvMemberDef complex_members[] = {
    {"real", T_DOUBLE, (Ov_ssize_t)offsetof(OvComplexObject, cval.real), READONLY,
     "the real part of a complex number"},
    {"imag", T_DOUBLE, (Ov_ssize_t)offsetof(OvComplexObject, cval.imag), READONLY,
     "the imaginary part of a complex number"},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

extern "C" {

// ---- Value arithmetic ----

Ov_complex _Ov_c_sum(Ov_complex a, Ov_complex b) { return Ov_complex{a.real + b.real, a.imag + b.imag}; }

Ov_complex _Ov_c_diff(Ov_complex a, Ov_complex b) { return Ov_complex{a.real - b.real, a.imag - b.imag}; }

Ov_complex _Ov_c_neg(Ov_complex a) { return Ov_complex{-a.real, -a.imag}; }

// Never reports through errno: an overflow shows only as an infinite or NaN part, which
// complex_pow checks for infinities and complex_mul passes on.
Ov_complex _Ov_c_prod(Ov_complex a, Ov_complex b)
{
    return Ov_complex{a.real * b.real - a.imag * b.imag, a.real * b.imag + a.imag * b.real};
}

// For (1+2j) / (3+4j) the imaginary part of the divisor is larger: ratio is 0.75, denom is 3 *
// 0.75 + 4 = 6.25, and the result is 2.75 / 6.25 = 0.44 and 0.5 / 6.25 = 0.08.
Ov_complex _Ov_c_quot(Ov_complex a, Ov_complex b)
{
    // Scaling by the larger part of the divisor keeps the intermediate values in range.
    double abs_breal = fabs(b.real);
    double abs_bimag = fabs(b.imag);
    if (abs_breal >= abs_bimag) {
        // In this branch the real part is the larger one, so if it is zero the whole divisor is
        // zero.
        if (abs_breal == 0.0) {
            errno = EDOM;
            return Ov_complex{0.0, 0.0};
        }
        double ratio = b.imag / b.real;
        double denom = b.real + b.imag * ratio;
        return Ov_complex{(a.real + a.imag * ratio) / denom, (a.imag - a.real * ratio) / denom};
    }
    // A test of its own rather than a plain else: with a NaN part both comparisons are false, and
    // control must reach the NaN result below.
    if (abs_bimag >= abs_breal) {
        double ratio = b.real / b.imag;
        double denom = b.real * ratio + b.imag;
        return Ov_complex{(a.real * ratio + a.imag) / denom, (a.imag * ratio - a.real) / denom};
    }
    // A part of the divisor is NaN.
    return Ov_complex{kDefaultNaN, kDefaultNaN};
}

Ov_complex _Ov_c_pow(Ov_complex a, Ov_complex b)
{
    // Tested before the zero base, so 0 to the power 0 is 1 and not an error.
    if (b.real == 0.0 && b.imag == 0.0)
        return kOne;
    if (a.real == 0.0 && a.imag == 0.0) {
        // A zero base is valid only with a positive real exponent, which gives 0; the caller has
        // to clear errno beforehand to tell the cases apart.
        if (b.imag != 0.0 || b.real < 0.0)
            errno = EDOM;
        return Ov_complex{0.0, 0.0};
    }
    // Works in polar form: the magnitude is raised to the real exponent and the angle multiplied
    // by it. An imaginary exponent then scales the magnitude by exp(-at * b.imag) and turns the
    // angle by b.imag * log(vabs). The base is nonzero here, so the logarithm is finite for finite
    // input.
    double vabs = hypot(a.real, a.imag);
    double len = pow(vabs, b.real);
    double at = atan2(a.imag, a.real);
    double phase = at * b.real;
    if (b.imag != 0.0) {
        len /= exp(at * b.imag);
        phase += b.imag * log(vabs);
    }
    return Ov_complex{len * cos(phase), len * sin(phase)};
}

double _Ov_c_abs(Ov_complex z)
{
    if (!std::isfinite(z.real) || !std::isfinite(z.imag)) {
        // An infinite input has an infinite absolute value legitimately, so this is not reported
        // as an overflow.
        errno = 0;
        // An infinite part wins over a NaN one.
        if (std::isinf(z.real))
            return fabs(z.real);
        if (std::isinf(z.imag))
            return fabs(z.imag);
        return kDefaultNaN;
    }
    double r = hypot(z.real, z.imag);
    // Both parts are finite here, so an infinite result is a true overflow, as with 1.5e308 in
    // both parts. Writing 0 otherwise clears any stale value for complex_abs.
    errno = std::isinf(r) ? ERANGE : 0;
    return r;
}

// ---- The type ----

OvTypeObject OvComplex_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "complex",
    .tp_basicsize = sizeof(OvComplexObject),
    .tp_itemsize = 0,
    .tp_dealloc = complex_dealloc,
    .tp_print = complex_print,
    .tp_repr = complex_repr,
    .tp_as_number = &complex_as_number,
    .tp_hash = complex_hash,
    .tp_str = complex_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "complex(real[, imag]) -> complex number\n"
              "\n"
              "Create a complex number from a real part and an optional imaginary part.\n"
              "This is equivalent to (real + imag*1j) where imag defaults to 0.",
    .tp_richcompare = complex_richcompare,
    .tp_methods = complex_methods,
    .tp_members = complex_members,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = complex_new,
    .tp_free = OvObject_Free,
};

// ---- Object functions ----

OvObject *OvComplex_FromCComplex(Ov_complex c)
{
    // Allocates directly rather than through tp_alloc, which suits only the base type; instances
    // of a subclass are made by complex_subtype_from_c.
    OvObject *op = (OvObject *)OvObject_Malloc(sizeof(OvComplexObject));
    if (op == nullptr)
        return OvErr_NoMemory();
    OvObject_Init(op, &OvComplex_Type);
    as_complex(op)->cval = c;
    return op;
}

OvObject *OvComplex_FromDoubles(double real, double imag)
{
    return OvComplex_FromCComplex(Ov_complex{real, imag});
}

// Anything but a complex is read as a float, without trying __complex__. A result of -1.0 is an
// error only if an exception is pending.
double OvComplex_RealAsDouble(OvObject *op)
{
    if (OvComplex_Check(op))
        return as_complex(op)->cval.real;
    return OvFloat_AsDouble(op);
}

// Gives 0.0 for every object that is not complex, even one that is no number, and sets no
// exception.
double OvComplex_ImagAsDouble(OvObject *op)
{
    if (OvComplex_Check(op))
        return as_complex(op)->cval.imag;
    return 0.0;
}

Ov_complex OvComplex_AsCComplex(OvObject *op)
{
    // This is also a possible value, so callers must check for a pending exception to recognise a
    // failure.
    const Ov_complex failure = {-1.0, 0.0};
    if (OvComplex_Check(op))
        return as_complex(op)->cval;
    OvObject *r = call_complex_method(op);
    if (r != nullptr) {
        // Stricter than complex_new, which also accepts another kind of number from __complex__
        // and converts it.
        if (!OvComplex_Check(r)) {
            OvErr_SetString(OvExc_TypeError, "__complex__ should return a complex object");
            Ov_DECREF(r);
            return failure;
        }
        Ov_complex c = as_complex(r)->cval;
        Ov_DECREF(r);
        return c;
    }
    // A null result without an exception means there is no __complex__ method, and only then is
    // the object tried as a float.
    if (OvErr_Occurred())
        return failure;
    double real = OvFloat_AsDouble(op);
    if (real == -1.0 && OvErr_Occurred())
        return failure;
    return Ov_complex{real, 0.0};
}

}  // extern "C"
