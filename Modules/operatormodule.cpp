// The operator module: the interpreter's operators as functions, each a thin layer over one
// operation of the object protocols, plus the callables itemgetter, attrgetter and
// methodcaller, and a comparison of secrets whose time does not depend on their contents.
#include "internal/core.h"
#include "internal/modinit.h"

// Turns lists of operator names into a module. The OPERATOR_ lists are expanded twice, first into
// functions op_name with doc strings name_doc, then into rows of operator_methods, so the defining
// macros and the row macros must agree on those two names. Functions with several arguments unpack
// them, make one protocol call and map an int status to a bool, None or null with the exception
// left pending. itemgetter and attrgetter share one object layout and differ in the fetch function
// given to getter_call, while methodcaller has its own layout. initoperator readies the three
// types before adding them to the module.
OV_SOURCE_FILE("Modules\\operatormodule");

namespace {

// ---- Shapes shared by most functions ----

using BinaryOp = OvObject *(*)(OvObject *, OvObject *);

// Two positional arguments unpacked under `name`, handed to `op`.
inline OvObject *call_binary(OvObject *args, const char *name, BinaryOp op)
{
    // The unpacked pointers are borrowed from args, which the caller keeps alive during the call,
    // so nothing is released here.
    OvObject *a, *b;
    if (!OvArg_UnpackTuple(args, name, 2, 2, &a, &b))
        return nullptr;
    return op(a, b);
}

// Maps the three-way status of a protocol call: negative means a pending exception and becomes
// null, 0 becomes False, a positive value True. Handing a -1 straight to OvBool_FromLong would
// give True with an exception still set.
inline OvObject *bool_result(int r)
{
    if (r < 0)
        return nullptr;
    return OvBool_FromLong(r);
}

// Issues a porting warning under -3; false when it became an error.
inline bool porting_warning(const char *text)
{
    // Without -3 the left side is true and no warning is issued. With it, a negative value from
    // OvErr_WarnEx means that a filter turned the warning into an exception, and the caller must
    // then return null. The 1 is the stack level, which puts the warning on the calling line.
    return !Ov_Ov3kWarningFlag || OvErr_WarnEx(OvExc_DeprecationWarning, text, 1) >= 0;
}

// Binary operators whose result is the protocol call's: name, alias, operation, doc. The
// unpack name is the function's own with "op_" in front.
#define OPERATOR_BINARIES(X)                                                                     \
    X(add, __add__, OvNumber_Add, "add(a, b) -- Same as a + b.")                                 \
    X(sub, __sub__, OvNumber_Subtract, "sub(a, b) -- Same as a - b.")                            \
    X(mul, __mul__, OvNumber_Multiply, "mul(a, b) -- Same as a * b.")                            \
    X(matmul, __matmul__, OvNumber_MatrixMultiply, "matmul(a, b) -- Same as a @ b.")             \
    X(div, __div__, OvNumber_Divide,                                                             \
      "div(a, b) -- Same as a / b when __future__.division is not in effect.")                   \
    X(floordiv, __floordiv__, OvNumber_FloorDivide, "floordiv(a, b) -- Same as a // b.")         \
    X(truediv, __truediv__, OvNumber_TrueDivide,                                                 \
      "truediv(a, b) -- Same as a / b when __future__.division is in effect.")                   \
    X(mod, __mod__, OvNumber_Remainder, "mod(a, b) -- Same as a % b.")                           \
    X(lshift, __lshift__, OvNumber_Lshift, "lshift(a, b) -- Same as a << b.")                    \
    X(rshift, __rshift__, OvNumber_Rshift, "rshift(a, b) -- Same as a >> b.")                    \
    X(and_, __and__, OvNumber_And, "and_(a, b) -- Same as a & b.")                               \
    X(xor, __xor__, OvNumber_Xor, "xor(a, b) -- Same as a ^ b.")                                 \
    X(or_, __or__, OvNumber_Or, "or_(a, b) -- Same as a | b.")                                   \
    X(iadd, __iadd__, OvNumber_InPlaceAdd, "a = iadd(a, b) -- Same as a += b.")                  \
    X(isub, __isub__, OvNumber_InPlaceSubtract, "a = isub(a, b) -- Same as a -= b.")             \
    X(imul, __imul__, OvNumber_InPlaceMultiply, "a = imul(a, b) -- Same as a *= b.")             \
    X(imatmul, __imatmul__, OvNumber_InPlaceMatrixMultiply,                                      \
      "a = imatmul(a, b) -- Same as a @= b.")                                                    \
    X(idiv, __idiv__, OvNumber_InPlaceDivide,                                                    \
      "a = idiv(a, b) -- Same as a /= b when __future__.division is not in effect.")             \
    X(ifloordiv, __ifloordiv__, OvNumber_InPlaceFloorDivide,                                     \
      "a = ifloordiv(a, b) -- Same as a //= b.")                                                 \
    X(itruediv, __itruediv__, OvNumber_InPlaceTrueDivide,                                        \
      "a = itruediv(a, b) -- Same as a /= b when __future__.division is in effect.")             \
    X(imod, __imod__, OvNumber_InPlaceRemainder, "a = imod(a, b) -- Same as a %= b.")            \
    X(ilshift, __ilshift__, OvNumber_InPlaceLshift, "a = ilshift(a, b) -- Same as a <<= b.")     \
    X(irshift, __irshift__, OvNumber_InPlaceRshift, "a = irshift(a, b) -- Same as a >>= b.")     \
    X(iand, __iand__, OvNumber_InPlaceAnd, "a = iand(a, b) -- Same as a &= b.")                  \
    X(ixor, __ixor__, OvNumber_InPlaceXor, "a = ixor(a, b) -- Same as a ^= b.")                  \
    X(ior, __ior__, OvNumber_InPlaceOr, "a = ior(a, b) -- Same as a |= b.")                      \
    X(concat, __concat__, OvSequence_Concat, "concat(a, b) -- Same as a + b, for a and b sequences.") \
    X(iconcat, __iconcat__, OvSequence_InPlaceConcat,                                            \
      "a = iconcat(a, b) -- Same as a += b, for a and b sequences.")                             \
    X(getitem, __getitem__, OvObject_GetItem, "getitem(a, b) -- Same as a[b].")

// Rich comparisons: name, alias, operation code, doc. The result is passed on unchanged.
#define OPERATOR_COMPARISONS(X)                                                                  \
    X(lt, __lt__, Ov_LT, "lt(a, b) -- Same as a<b.")                                             \
    X(le, __le__, Ov_LE, "le(a, b) -- Same as a<=b.")                                            \
    X(eq, __eq__, Ov_EQ, "eq(a, b) -- Same as a==b.")                                            \
    X(ne, __ne__, Ov_NE, "ne(a, b) -- Same as a!=b.")                                            \
    X(gt, __gt__, Ov_GT, "gt(a, b) -- Same as a>b.")                                             \
    X(ge, __ge__, Ov_GE, "ge(a, b) -- Same as a>=b.")

// Unary operators taking their one argument directly: name, alias, operation, doc.
#define OPERATOR_UNARIES(X)                                                                      \
    X(neg, __neg__, OvNumber_Negative, "neg(a) -- Same as -a.")                                  \
    X(pos, __pos__, OvNumber_Positive, "pos(a) -- Same as +a.")                                  \
    X(abs, __abs__, OvNumber_Absolute, "abs(a) -- Same as abs(a).")                              \
    X(inv, __inv__, OvNumber_Invert, "inv(a) -- Same as ~a.")                                    \
    X(invert, __invert__, OvNumber_Invert, "invert(a) -- Same as ~a.")                           \
    X(index, __index__, OvNumber_Index, "index(a) -- Same as a.__index__()")

// The entry add gives op_add and add_doc, and the unpack name is joined from the adjacent literals
// "op_" and "add". The alias goes unused here and matters when the table is built. A name that
// ends in an underscore, such as and_, gives op_and_ and and__doc.
#define DEFINE_BINARY(name, alias, op, doc)                                                      \
    OvObject *op_##name(OvObject *, OvObject *args) { return call_binary(args, "op_" #name, op); } \
    constexpr char name##_doc[] = doc;
OPERATOR_BINARIES(DEFINE_BINARY)
#undef DEFINE_BINARY

#define DEFINE_COMPARISON(name, alias, code, doc)                                                \
    OvObject *op_##name(OvObject *, OvObject *args)                                              \
    {                                                                                            \
        OvObject *a, *b;                                                                         \
        if (!OvArg_UnpackTuple(args, "op_" #name, 2, 2, &a, &b))                                 \
            return nullptr;                                                                      \
        return OvObject_RichCompare(a, b, code);                                                 \
    }                                                                                            \
    constexpr char name##_doc[] = doc;
OPERATOR_COMPARISONS(DEFINE_COMPARISON)
#undef DEFINE_COMPARISON

// Each unary operator is a function of its own, even where two share an operation.
#define DEFINE_UNARY(name, alias, op, doc)                                                       \
    OvObject *op_##name(OvObject *, OvObject *a) { return op(a); }                               \
    constexpr char name##_doc[] = doc;
OPERATOR_UNARIES(DEFINE_UNARY)
#undef DEFINE_UNARY

// ---- Predicates ----

OvObject *op_isCallable(OvObject *, OvObject *a)
{
    // The warning comes before the check, so when it has become an error the predicate is not
    // evaluated. The function is entered as METH_O, so a is the argument itself and needs no
    // unpacking.
    if (!porting_warning("operator.isCallable() is not supported in 3.x. "
                         "Use hasattr(obj, '__call__')."))
        return nullptr;
    return OvBool_FromLong(OvCallable_Check(a));
}

// These type checks report 0 or 1 and have no failure value, so their result goes straight to
// OvBool_FromLong.
OvObject *op_isNumberType(OvObject *, OvObject *a) { return OvBool_FromLong(OvNumber_Check(a)); }
OvObject *op_isSequenceType(OvObject *, OvObject *a) { return OvBool_FromLong(OvSequence_Check(a)); }
OvObject *op_isMappingType(OvObject *, OvObject *a) { return OvBool_FromLong(OvMapping_Check(a)); }
// Truth testing can run methods of the operand and fail, so this function and op_not_ go through
// bool_result.
OvObject *op_truth(OvObject *, OvObject *a) { return bool_result(OvObject_IsTrue(a)); }
OvObject *op_not_(OvObject *, OvObject *a) { return bool_result(OvObject_Not(a)); }

// ---- Identity, membership and searches ----

OvObject *op_contains(OvObject *, OvObject *args)
{
    OvObject *a, *b;
    if (!OvArg_UnpackTuple(args, "op_contains", 2, 2, &a, &b))
        return nullptr;
    // The container is the first operand and the item the second. The status is 1, 0 or negative
    // on failure, for instance when a is no container, and bool_result tells the three apart.
    return bool_result(OvSequence_Contains(a, b));
}

OvObject *op_sequenceIncludes(OvObject *, OvObject *args)
{
    OvObject *a, *b;
    if (!OvArg_UnpackTuple(args, "sequenceIncludes", 2, 2, &a, &b))
        return nullptr;
    // The arguments are unpacked first, so a call with the wrong number of them fails without a
    // porting warning.
    if (!porting_warning("operator.sequenceIncludes() is not supported in 3.x. "
                         "Use operator.contains()."))
        return nullptr;
    return bool_result(OvSequence_Contains(a, b));
}

// Shared by indexOf and countOf, which differ in the operation code alone; name serves the
// argument errors.
template <int Operation>
OvObject *iter_search(OvObject *args, const char *name)
{
    OvObject *a, *b;
    if (!OvArg_UnpackTuple(args, name, 2, 2, &a, &b))
        return nullptr;
    Ov_ssize_t n = _OvSequence_IterSearch(a, b, Operation);
    // An index or a count is 0 or more, which leaves -1 free to mean a pending exception. An item
    // that is not found is such a failure for indexOf, but a plain 0 for countOf.
    if (n == -1)
        return nullptr;
    return OvInt_FromSsize_t(n);
}

OvObject *op_indexOf(OvObject *, OvObject *args)
{
    return iter_search<OV_ITERSEARCH_INDEX>(args, "indexOf");
}

OvObject *op_countOf(OvObject *, OvObject *args)
{
    return iter_search<OV_ITERSEARCH_COUNT>(args, "countOf");
}

// One body for both identity tests. For one object passed twice the inner comparison is true, so
// Same = true gives True and Same = false gives False; two distinct objects flip both answers.
// Only addresses are compared, so no method of the operands runs.
template <bool Same>
OvObject *identity(OvObject *args, const char *name)
{
    OvObject *a, *b;
    if (!OvArg_UnpackTuple(args, name, 2, 2, &a, &b))
        return nullptr;
    return OvBool_FromLong((a == b) == Same);
}

OvObject *op_is_(OvObject *, OvObject *args) { return identity<true>(args, "is_"); }
OvObject *op_is_not(OvObject *, OvObject *args) { return identity<false>(args, "is_not"); }

// ---- Power, repetition, items and slices ----

OvObject *op_pow(OvObject *, OvObject *args)
{
    OvObject *a, *b;
    if (!OvArg_UnpackTuple(args, "pow", 2, 2, &a, &b))
        return nullptr;
    // Ov_None in the third place means that there is no modulus. That extra argument is why the
    // power functions are written out and not entered in OPERATOR_BINARIES, whose operations take
    // two operands.
    return OvNumber_Power(a, b, Ov_None);
}

OvObject *op_ipow(OvObject *, OvObject *args)
{
    OvObject *a, *b;
    if (!OvArg_UnpackTuple(args, "ipow", 2, 2, &a, &b))
        return nullptr;
    // The returned object is the one to assign back: a mutable operand may be changed and returned
    // itself, an immutable one gives a new object.
    return OvNumber_InPlacePower(a, b, Ov_None);
}

OvObject *op_repeat(OvObject *, OvObject *args)
{
    OvObject *a;
    // n is a C int because the format says i, so the format letter, this type and the address
    // passed must change together. The text after the colon is the function name shown in argument
    // errors.
    int n;
    if (!OvArg_ParseTuple(args, "Oi:op_repeat", &a, &n))
        return nullptr;
    return OvSequence_Repeat(a, n);
}

OvObject *op_irepeat(OvObject *, OvObject *args)
{
    OvObject *a;
    int n;
    if (!OvArg_ParseTuple(args, "Oi:op_irepeat", &a, &n))
        return nullptr;
    return OvSequence_InPlaceRepeat(a, n);
}

// Counterpart of bool_result for operations with a status but no value: negative passes the
// pending exception on as null, other values give a new reference to None.
inline OvObject *none_result(int r)
{
    if (r < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *op_setitem(OvObject *, OvObject *args)
{
    OvObject *a, *b, *c;
    if (!OvArg_UnpackTuple(args, "op_setitem", 3, 3, &a, &b, &c))
        return nullptr;
    return none_result(OvObject_SetItem(a, b, c));
}

OvObject *op_delitem(OvObject *, OvObject *args)
{
    OvObject *a, *b;
    if (!OvArg_UnpackTuple(args, "op_delitem", 2, 2, &a, &b))
        return nullptr;
    return none_result(OvObject_DelItem(a, b));
}

OvObject *op_getslice(OvObject *, OvObject *args)
{
    OvObject *a;
    // The format letter n writes an Ov_ssize_t, so both bounds must have that type; a narrower
    // variable would be written past its end.
    Ov_ssize_t lo, hi;
    if (!OvArg_ParseTuple(args, "Onn:getslice", &a, &lo, &hi))
        return nullptr;
    return OvSequence_GetSlice(a, lo, hi);
}

OvObject *op_setslice(OvObject *, OvObject *args)
{
    OvObject *a, *v;
    Ov_ssize_t lo, hi;
    if (!OvArg_ParseTuple(args, "OnnO:setslice", &a, &lo, &hi, &v))
        return nullptr;
    return none_result(OvSequence_SetSlice(a, lo, hi, v));
}

OvObject *op_delslice(OvObject *, OvObject *args)
{
    OvObject *a;
    Ov_ssize_t lo, hi;
    if (!OvArg_ParseTuple(args, "Onn:delslice", &a, &lo, &hi))
        return nullptr;
    return none_result(OvSequence_DelSlice(a, lo, hi));
}

// ---- _compare_digest ----

// Compares lb bytes, whatever la is, so that the time taken depends on lb alone. The count,
// the left pointer and the accumulator are volatile: every step reads and writes them, so
// no optimisation can stop the loop early or shorten it.
bool equal_in_constant_time(const unsigned char *a, Ov_ssize_t la, const unsigned char *b,
                            Ov_ssize_t lb)
{
    volatile Ov_ssize_t count = lb;
    const unsigned char *volatile left = b;
    volatile unsigned accumulator = 1;
    // With equal lengths the loop compares a with b from a zero accumulator. With different
    // lengths left stays on b, so b is compared with itself, no byte past either buffer is read,
    // and the starting 1 keeps the answer false. For la = 3 and lb = 5 the loop takes five steps,
    // each XOR gives 0, and the accumulator ends as 1.
    if (la == count) {
        left = a;
        accumulator = 0;
    }
    for (Ov_ssize_t i = 0; i < count; i++) {
        // XOR gives 0 for equal bytes and at least one set bit otherwise, and OR keeps the bits
        // found so far. 0x41 against 0x43 gives 0x02, which no later step can remove, so the loop
        // needs no early exit.
        accumulator = accumulator | (unsigned)(*left ^ b[i]);
        left = left + 1;
    }
    // Two empty inputs take no step and count as equal. An empty b against a non-empty a leaves
    // the 1 in place and is unequal.
    return accumulator == 0;
}

inline bool has_new_buffer(OvObject *o)
{
    // The flag is tested before bf_getbuffer is read, because it says that the type's buffer table
    // has that member at all. The order of the three tests matters.
    OvTypeObject *tp = Ov_TYPE(o);
    return tp->tp_as_buffer != nullptr && OvType_HasFeature(tp, Ov_TPFLAGS_HAVE_NEWBUFFER) &&
           tp->tp_as_buffer->bf_getbuffer != nullptr;
}

// A simple one-dimensional view of o; false with the exception set.
bool get_flat_buffer(OvObject *o, Ov_buffer *view)
{
    if (!has_new_buffer(o)) {
        OvErr_Format(OvExc_TypeError, "'%100s' does not have the buffer interface",
                     Ov_TYPE(o)->tp_name);
        return false;
    }
    if (OvObject_GetBuffer(o, view, OvBUF_SIMPLE) < 0)
        return false;
    // A view is held from a successful OvObject_GetBuffer on, so refusing it here has to release
    // it. Callers release the view only after a true result.
    if (view->ndim > 1) {
        OvErr_SetString(OvExc_BufferError, "Buffer must be single dimension");
        OvBuffer_Release(view);
        return false;
    }
    return true;
}

OvObject *op_compare_digest(OvObject *, OvObject *args)
{
    OvObject *a, *b;
    if (!OvArg_ParseTuple(args, "OO:compare_digest", &a, &b))
        return nullptr;
    bool equal;
    // Both operands must be unicode to come this way. A unicode object beside a byte string goes
    // to the other branch, where the operands are judged by their buffers.
    if (OvUnicode_Check(a) && OvUnicode_Check(b)) {
        // Code units compared as bytes, two to a unit.
        equal = equal_in_constant_time((const unsigned char *)OvUnicode_AS_UNICODE(a),
                                       OvUnicode_GET_SIZE(a) * 2,
                                       (const unsigned char *)OvUnicode_AS_UNICODE(b),
                                       OvUnicode_GET_SIZE(b) * 2);
    } else {
        // When neither operand has the interface the message names both types; when just one lacks
        // it, get_flat_buffer reports that one.
        if (!has_new_buffer(a) && !has_new_buffer(b)) {
            OvErr_Format(OvExc_TypeError,
                         "unsupported operand types(s) or combination of types: "
                         "'%.100s' and '%.100s'",
                         Ov_TYPE(a)->tp_name, Ov_TYPE(b)->tp_name);
            return nullptr;
        }
        Ov_buffer va, vb;
        if (!get_flat_buffer(a, &va))
            return nullptr;
        // The first view is already held here, so a failure of the second has to release it.
        if (!get_flat_buffer(b, &vb)) {
            OvBuffer_Release(&va);
            return nullptr;
        }
        equal = equal_in_constant_time((const unsigned char *)va.buf, va.len,
                                       (const unsigned char *)vb.buf, vb.len);
        // The comparison reads through the raw buffer pointers, so both views stay held until it
        // has returned.
        OvBuffer_Release(&va);
        OvBuffer_Release(&vb);
    }
    return OvBool_FromLong(equal);
}

// ---- The method table ----

#define FUNC(f) (OvCFunction)(void (*)(void))(f)

constexpr char isCallable_doc[] = "isCallable(a) -- Same as callable(a).";
constexpr char isNumberType_doc[] =
    "isNumberType(a) -- Return True if a has a numeric type, False otherwise.";
constexpr char isSequenceType_doc[] =
    "isSequenceType(a) -- Return True if a has a sequence type, False otherwise.";
constexpr char truth_doc[] = "truth(a) -- Return True if a is true, False otherwise.";
constexpr char isMappingType_doc[] =
    "isMappingType(a) -- Return True if a has a mapping type, False otherwise.";
// The double underscore comes from pasting: ONE2(not_, ...) looks for not_ followed by _doc.
// is__doc below follows the same rule.
constexpr char not__doc[] = "not_(a) -- Same as not a.";
constexpr char contains_doc[] = "contains(a, b) -- Same as b in a (note reversed operands).";
constexpr char sequenceIncludes_doc[] =
    "sequenceIncludes(a, b) -- Same as b in a (note reversed operands; deprecated).";
constexpr char indexOf_doc[] = "indexOf(a, b) -- Return the first index of b in a.";
constexpr char countOf_doc[] = "countOf(a, b) -- Return the number of times b occurs in a.";
constexpr char is__doc[] = "is_(a, b) -- Same as a is b.";
constexpr char is_not_doc[] = "is_not(a, b) -- Same as a is not b.";
constexpr char pow_doc[] = "pow(a, b) -- Same as a ** b.";
constexpr char ipow_doc[] = "a = ipow(a, b) -- Same as a **= b.";
constexpr char repeat_doc[] =
    "repeat(a, b) -- Return a * b, where a is a sequence, and b is an integer.";
constexpr char irepeat_doc[] =
    "a = irepeat(a, b) -- Same as a *= b, where a is a sequence, and b is an integer.";
constexpr char setitem_doc[] = "setitem(a, b, c) -- Same as a[b] = c.";
constexpr char delitem_doc[] = "delitem(a, b) -- Same as del a[b].";
constexpr char getslice_doc[] = "getslice(a, b, c) -- Same as a[b:c].";
constexpr char setslice_doc[] = "setslice(a, b, c, d) -- Same as a[b:c] = d.";
constexpr char delslice_doc[] = "delslice(a, b, c) -- Same as del a[b:c].";
constexpr char compare_digest_doc[] =
    "compare_digest(a, b) -> bool\n"
    "\n"
    "Return 'a == b'.  This function uses an approach designed to prevent\n"
    "timing analysis, making it appropriate for cryptography.\n"
    "a and b must both be of the same type: either str (ASCII only),\n"
    "or any type that supports the buffer protocol (e.g. bytes).\n"
    "\n"
    "Note: If a and b are of different lengths, or if an error occurs,\n"
    "a timing attack could theoretically reveal information about the\n"
    "types and lengths of a and b--but not their values.\n";

// A row for a function that gets its one argument directly: METH_O passes the object itself where
// METH_VARARGS in VAR passes a tuple. The flag must fit the function body, because the cast in
// FUNC keeps the compiler from checking it.
#define ONE(name) {#name, FUNC(op_##name), METH_O, name##_doc}
#define ONE2(name, alias) ONE(name), {#alias, FUNC(op_##name), METH_O, name##_doc}
#define VAR(name) {#name, FUNC(op_##name), METH_VARARGS, name##_doc}
#define VAR2(name, alias) VAR(name), {#alias, FUNC(op_##name), METH_VARARGS, name##_doc}
// The expansion ends in its own comma, so the lists stand in the table without one after them. The
// comparison list has the same four columns and uses this macro too.
#define BINARY_ENTRIES(name, alias, op, doc) VAR2(name, alias),
#define UNARY_ENTRIES(name, alias, op, doc) ONE2(name, alias),

// The table carries no length, so the null row at the end must stay last. _compare_digest is
// written out because VAR would look for a function named op__compare_digest.
OvMethodDef operator_methods[] = {
    ONE(isCallable),
    ONE(isNumberType),
    ONE(isSequenceType),
    ONE(truth),
    ONE(isMappingType),
    ONE2(not_, __not__),
    VAR2(contains, __contains__),
    VAR(sequenceIncludes),
    VAR(indexOf),
    VAR(countOf),
    VAR(is_),
    VAR(is_not),
    OPERATOR_BINARIES(BINARY_ENTRIES)
    VAR2(pow, __pow__),
    VAR2(ipow, __ipow__),
    OPERATOR_UNARIES(UNARY_ENTRIES)
    VAR2(repeat, __repeat__),
    VAR2(irepeat, __irepeat__),
    VAR2(setitem, __setitem__),
    VAR2(delitem, __delitem__),
    VAR2(getslice, __getslice__),
    VAR2(setslice, __setslice__),
    VAR2(delslice, __delslice__),
    OPERATOR_COMPARISONS(BINARY_ENTRIES)
    {"_compare_digest", FUNC(op_compare_digest), METH_VARARGS, compare_digest_doc},
    {nullptr, nullptr, 0, nullptr},
};

#undef UNARY_ENTRIES
#undef BINARY_ENTRIES
#undef VAR2
#undef VAR
#undef ONE2
#undef ONE

// ---- itemgetter and attrgetter ----

// Both keep the number of constructor arguments and either the single one or the whole
// argument tuple.
struct GetterObject {
    OvObject_HEAD
    Ov_ssize_t count;
    // With count 1 this is the argument itself, otherwise the tuple of arguments. Only count tells
    // the two apart, since a single argument may itself be a tuple, as in itemgetter((1, 2)).
    OvObject *item;
};

inline GetterObject *as_getter(OvObject *o) { return (GetterObject *)o; }

OvObject *getter_new(OvTypeObject *type, OvObject *args, OvObject *kwds, const char *name,
                     const char *new_name)
{
    if (!_OvArg_NoKeywords(new_name, kwds))
        return nullptr;
    Ov_ssize_t count = OvTuple_GET_SIZE(args);
    OvObject *item = args;
    // With no argument or one, the unpacking either raises or puts the sole argument in item, so
    // count is at least 1 below. itemgetter(2) stores count 1 and the object 2; itemgetter(2, 5,
    // 3) skips the unpacking and stores count 3 and the whole tuple.
    if (count <= 1 && !OvArg_UnpackTuple(args, name, 1, 1, &item))
        return nullptr;
    GetterObject *g = OvObject_GC_New(GetterObject, type);
    if (g == nullptr)
        return nullptr;
    // item is still borrowed from args here; the object needs a reference of its own to use it
    // after this call.
    Ov_INCREF(item);
    g->item = item;
    g->count = count;
    // Tracking comes last, because the collector may traverse the object from then on and read
    // item.
    OvObject_GC_Track(g);
    return (OvObject *)g;
}

void getter_dealloc(OvObject *op)
{
    // Untracking comes first, so that the collector does not meet the object while its item is
    // being released.
    OvObject_GC_UnTrack(op);
    Ov_XDECREF(as_getter(op)->item);
    OvObject_GC_Del(op);
}

int getter_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_getter(op)->item);
    return 0;
}

// The operand of a call to one of the three callables; null with the exception set.
OvObject *call_operand(OvObject *args, OvObject *kw, const char *name)
{
    // The operand returned at the end is borrowed from args, so the callers use it without
    // releasing it.
    if (!_OvArg_NoKeywords(name, kw))
        return nullptr;
    OvObject *obj;
    if (!OvArg_UnpackTuple(args, name, 1, 1, &obj))
        return nullptr;
    return obj;
}

// Fills a tuple of count results of fetch(obj, key_i), or returns the one result.
template <OvObject *(*Fetch)(OvObject *, OvObject *)>
OvObject *getter_call(GetterObject *g, OvObject *obj)
{
    // A single key gives the bare value, not a tuple of one. item is the key itself in this case
    // and must not be indexed as a tuple.
    if (g->count == 1)
        return Fetch(obj, g->item);
    OvObject *result = OvTuple_New(g->count);
    if (result == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < g->count; i++) {
        OvObject *value = Fetch(obj, OvTuple_GET_ITEM(g->item, i));
        // The result tuple owns the values stored so far, so dropping it releases them too.
        if (value == nullptr) {
            Ov_DECREF(result);
            return nullptr;
        }
        OvTuple_SET_ITEM(result, i, value);
    }
    return result;
}

OvObject *itemgetter_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    return getter_new(type, args, kwds, "itemgetter", "itemgetter()");
}

OvObject *itemgetter_call(OvObject *self, OvObject *args, OvObject *kw)
{
    OvObject *obj = call_operand(args, kw, "itemgetter");
    if (obj == nullptr)
        return nullptr;
    return getter_call<OvObject_GetItem>(as_getter(self), obj);
}

// obj.name where name may hold dots, each part looked up on the result of the one before.
OvObject *dotted_getattr(OvObject *obj, OvObject *name)
{
    // The encoded string is used as a borrowed reference that belongs to the unicode object, so no
    // path here releases it.
    if (OvUnicode_Check(name)) {
        name = _OvUnicode_AsDefaultEncodedString(name, nullptr);
        if (name == nullptr)
            return nullptr;
    }
    if (!OvString_Check(name)) {
        OvErr_SetString(OvExc_TypeError, "attribute name must be a string");
        return nullptr;
    }
    const char *text = OvString_AS_STRING(name);
    const Ov_ssize_t len = OvString_GET_SIZE(name);
    // A name without a dot goes to the lookup as the string object it already is, which saves
    // building a copy.
    const char *dot = (const char *)memchr(text, '.', (size_t)len);
    if (dot == nullptr)
        return OvObject_GetAttr(obj, name);

    // The loop releases the object it has just looked at, so the borrowed obj needs its own
    // reference before the first step.
    Ov_INCREF(obj);
    const char *end = text + len;
    for (const char *part = text;;) {
        // For name.first the first pass finds the dot at offset 4 and looks up name. part then
        // starts at offset 5, no dot is left, stop becomes end, and first is looked up on that
        // result. An empty part, as in a..b or after a trailing dot, is looked up as an empty
        // attribute name.
        const char *stop = (const char *)memchr(part, '.', (size_t)(end - part));
        if (stop == nullptr)
            stop = end;
        OvObject *attr = OvString_FromStringAndSize(part, stop - part);
        if (attr == nullptr) {
            Ov_DECREF(obj);
            return nullptr;
        }
        OvObject *next = OvObject_GetAttr(obj, attr);
        // The part and the old object are finished with once the lookup returns, whether or not it
        // worked. next is a new reference and takes the place of obj, so the last one goes to the
        // caller.
        Ov_DECREF(attr);
        Ov_DECREF(obj);
        if (next == nullptr)
            return nullptr;
        obj = next;
        if (stop == end)
            return obj;
        part = stop + 1;
    }
}

OvObject *attrgetter_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    return getter_new(type, args, kwds, "attrgetter", "attrgetter()");
}

OvObject *attrgetter_call(OvObject *self, OvObject *args, OvObject *kw)
{
    OvObject *obj = call_operand(args, kw, "attrgetter");
    if (obj == nullptr)
        return nullptr;
    // The names were not checked when the getter was made, so one that is no string raises its
    // TypeError here, at the call.
    return getter_call<dotted_getattr>(as_getter(self), obj);
}

// ---- methodcaller ----

struct MethodCallerObject {
    OvObject_HEAD
    OvObject *name;
    OvObject *args;
    // Null when the constructor got no keyword arguments, hence the X forms of the reference
    // macros.
    OvObject *kwds;
};

inline MethodCallerObject *as_caller(OvObject *o) { return (MethodCallerObject *)o; }

OvObject *methodcaller_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    Ov_ssize_t n = OvTuple_GET_SIZE(args);
    if (n < 1) {
        OvErr_SetString(OvExc_TypeError,
                        "methodcaller needs at least one argument, the method name");
        return nullptr;
    }
    // Splits off the method name. For methodcaller('name', 'date', foo=1), args is ('name',
    // 'date'), n is 2, rest becomes ('date',) and kwds holds foo. A lone name gives an empty
    // tuple.
    OvObject *rest = OvTuple_GetSlice(args, 1, n);
    if (rest == nullptr)
        return nullptr;
    MethodCallerObject *mc = OvObject_GC_New(MethodCallerObject, type);
    if (mc == nullptr) {
        Ov_DECREF(rest);
        return nullptr;
    }
    // rest is a new reference and moves into the object, whereas the name and kwds are borrowed
    // and gain a reference each. The type of the name is not checked, so an unsuitable one shows
    // at the attribute lookup.
    mc->args = rest;
    mc->name = OvTuple_GET_ITEM(args, 0);
    Ov_INCREF(mc->name);
    Ov_XINCREF(kwds);
    mc->kwds = kwds;
    OvObject_GC_Track(mc);
    return (OvObject *)mc;
}

void methodcaller_dealloc(OvObject *op)
{
    MethodCallerObject *mc = as_caller(op);
    OvObject_GC_UnTrack(mc);
    Ov_XDECREF(mc->name);
    Ov_XDECREF(mc->args);
    Ov_XDECREF(mc->kwds);
    OvObject_GC_Del(mc);
}

int methodcaller_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    MethodCallerObject *mc = as_caller(op);
    Ov_VISIT(mc->args);
    Ov_VISIT(mc->kwds);
    return 0;
}

OvObject *methodcaller_call(OvObject *self, OvObject *args, OvObject *kw)
{
    OvObject *obj = call_operand(args, kw, "methodcaller");
    if (obj == nullptr)
        return nullptr;
    MethodCallerObject *mc = as_caller(self);
    // The method is looked up at each call, so one methodcaller can serve operands of different
    // types. It is released after the call whatever came back, and a null result passes on with
    // its exception.
    OvObject *method = OvObject_GetAttr(obj, mc->name);
    if (method == nullptr)
        return nullptr;
    OvObject *result = OvObject_Call(method, mc->args, mc->kwds);
    Ov_DECREF(method);
    return result;
}

constexpr char itemgetter_doc[] =
    "itemgetter(item, ...) --> itemgetter object\n"
    "\n"
    "Return a callable object that fetches the given item(s) from its operand.\n"
    "After f = itemgetter(2), the call f(r) returns r[2].\n"
    "After g = itemgetter(2, 5, 3), the call g(r) returns (r[2], r[5], r[3])";

constexpr char attrgetter_doc[] =
    "attrgetter(attr, ...) --> attrgetter object\n"
    "\n"
    "Return a callable object that fetches the given attribute(s) from its operand.\n"
    "After f = attrgetter('name'), the call f(r) returns r.name.\n"
    "After g = attrgetter('name', 'date'), the call g(r) returns (r.name, r.date).\n"
    "After h = attrgetter('name.first', 'name.last'), the call h(r) returns\n"
    "(r.name.first, r.name.last).";

constexpr char methodcaller_doc[] =
    "methodcaller(name, ...) --> methodcaller object\n"
    "\n"
    "Return a callable object that calls the given method on its operand.\n"
    "After f = methodcaller('name'), the call f(r) returns r.name().\n"
    "After g = methodcaller('name', 'date', foo=1), the call g(r) returns\n"
    "r.name('date', foo=1).";

// The three callable types: collected, and not acceptable as a base.
constexpr OvTypeObject callable_type(const char *name, Ov_ssize_t size, OvDestructor dealloc,
                                     OvTernaryFunc call, OvTraverseProc traverse, OvNewFunc new_,
                                     const char *doc)
{
    // The empty braces zero the slots that are not set below. As the function is constexpr, the
    // three constinit objects are laid out at compile time and need no start-up code before
    // initoperator.
    OvTypeObject t{};
    t.ob_refcnt = 1;
    t.ob_type = &OvType_Type;
    t.tp_name = name;
    t.tp_basicsize = size;
    t.tp_dealloc = dealloc;
    t.tp_call = call;
    t.tp_getattro = OvObject_GenericGetAttr;
    // Ov_TPFLAGS_HAVE_GC belongs together with OvObject_GC_New, the tracking calls and
    // tp_traverse; changing one of them means changing the others.
    t.tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC;
    t.tp_doc = doc;
    t.tp_traverse = traverse;
    t.tp_new = new_;
    return t;
}

// itemgetter and attrgetter use the same size, destructor and traversal because both are
// GetterObject; their constructors and call functions differ.
constinit OvTypeObject itemgetter_type =
    callable_type("operator.itemgetter", sizeof(GetterObject), getter_dealloc, itemgetter_call,
                  getter_traverse, itemgetter_new, itemgetter_doc);

constinit OvTypeObject attrgetter_type =
    callable_type("operator.attrgetter", sizeof(GetterObject), getter_dealloc, attrgetter_call,
                  getter_traverse, attrgetter_new, attrgetter_doc);

constinit OvTypeObject methodcaller_type =
    callable_type("operator.methodcaller", sizeof(MethodCallerObject), methodcaller_dealloc,
                  methodcaller_call, methodcaller_traverse, methodcaller_new, methodcaller_doc);

constexpr char operator_doc[] =
    "Operator interface.\n"
    "\n"
    "This module exports a set of functions corresponding to the intrinsic\n"
    "operators of Orvane.  For example, operator.add(x, y)\n"
    "is equivalent to the expression x+y.  The function names are those\n"
    "used for special methods; variants without leading and trailing\n"
    "'__' are also provided for convenience.";

}  // namespace

extern "C" void initoperator(void)
{
    OvObject *m = Ov_InitModule4_64("operator", operator_methods, operator_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    struct {
        const char *name;
        OvTypeObject *type;
    } const types[] = {
        {"itemgetter", &itemgetter_type},
        {"attrgetter", &attrgetter_type},
        {"methodcaller", &methodcaller_type},
    };
    for (const auto &t : types) {
        // A type is readied before the module exposes it. The function has no result, so on
        // failure it just returns and the pending exception carries the news.
        if (OvType_Ready(t.type) < 0)
            return;
        // The reference added here is the one the module holds; the count of 1 set in
        // callable_type stays with the static object.
        Ov_INCREF(t.type);
        OvModule_AddObject(m, t.name, (OvObject *)t.type);
    }
}
