// The abstract object protocols.
#include "internal/abstract.h"
#include "internal/core.h"
#include "internal/sequence.h"

#include <cctype>

// Carries out generic operations on objects by finding the right slot in an operand's type:
// arithmetic, indexing, slicing, calls, iteration, class checks, formatting and raw memory access.
// Arithmetic runs through dispatchers that return NotImplemented when no slot accepts the
// operands, so that callers can still try concatenation or repetition before raising TypeError.
// Failures are reported as null or -1 with an exception pending, while the yes/no probes swallow
// errors and answer 0. Where -1 is also a legal value, callers must look at the pending exception
// too. Interned attribute names are cached in static variables on first use and shared by later
// calls.
OV_SOURCE_FILE("Objects\\abstract");

// ---- Number protocol ----

namespace {

// SystemError for a null operand, unless an exception is already pending.
OvObject *number_null_error()
{
    // The test keeps an earlier failure visible: in a nested call such as add(make(), y), the
    // exception raised by make() is the one worth reporting.
    if (!OvErr_Occurred())
        OvErr_SetString(OvExc_SystemError, "null argument to internal routine");
    return nullptr;
}

// An interned name made on first use and kept for the life of the process; null with
// MemoryError when it cannot be made (a later call tries again).
OvObject *interned(OvObject *&cache, const char *name)
{
    // The returned pointer is borrowed from the cache, so callers must not release it. A failed
    // attempt leaves the cache null, which is what makes a later retry possible.
    if (Ov_UNLIKELY(cache == nullptr))
        cache = OvString_InternFromString(name);
    return cache;
}

// The slot tables are read by position: every slot is one function pointer, in order.
static_assert(offsetof(OvNumberMethods, nb_add) == 0);
// These checks tie the slot numbers to the struct layout. Inserting or reordering a member without
// renumbering would make the dispatchers call the wrong function, so the build stops instead.
static_assert(offsetof(OvNumberMethods, nb_power) == OvNB_power * sizeof(void *));
static_assert(offsetof(OvNumberMethods, nb_lshift) == OvNB_lshift * sizeof(void *));
static_assert(offsetof(OvNumberMethods, nb_inplace_add) == OvNB_inplace_add * sizeof(void *));
static_assert(offsetof(OvNumberMethods, nb_inplace_power) ==
              OvNB_inplace_power * sizeof(void *));
static_assert(offsetof(OvNumberMethods, nb_floor_divide) == OvNB_floor_divide * sizeof(void *));
static_assert(offsetof(OvNumberMethods, nb_matrix_multiply) ==
              OvNB_matrix_multiply * sizeof(void *));
static_assert(offsetof(OvNumberMethods, nb_inplace_matrix_multiply) ==
              OvNB_inplace_matrix_multiply * sizeof(void *));
// The table must hold exactly 41 pointers, 328 bytes where a pointer takes 8. A new slot needs
// this count and the slot numbers updated together.
static_assert(sizeof(OvNumberMethods) == 41 * sizeof(void *));

// Fetches a slot by number rather than by member name, which lets one dispatcher serve all the
// operators. The caller must pass a non-null table and the function type that really belongs to
// that slot.
template <typename F>
inline F number_slot(const OvNumberMethods *nb, int slot)
{
    static_assert(sizeof(F) == sizeof(void *));
    F f;
    // The pointer is copied out bytewise because the members have different function types, and
    // reading one through a pointer to another type would break the aliasing rules.
    memcpy(&f, (const char *)nb + (size_t)slot * sizeof(void *), sizeof f);
    return f;
}

inline OvBinaryFunc binary_slot(const OvNumberMethods *nb, int slot)
{
    return number_slot<OvBinaryFunc>(nb, slot);
}

inline OvTernaryFunc ternary_slot(const OvNumberMethods *nb, int slot)
{
    return number_slot<OvTernaryFunc>(nb, slot);
}

// A new-style number handles operands of any type itself (and answers NotImplemented).
inline bool new_style_number(OvTypeObject *t) { return OvType_HasFeature(t, Ov_TPFLAGS_CHECKTYPES); }
// In-place slots are consulted only when the type carries this flag; without it the in-place
// operations fall back to the plain slot.
inline bool has_inplace(OvTypeObject *t) { return OvType_HasFeature(t, Ov_TPFLAGS_HAVE_INPLACEOPS); }

// Takes both operands only to name their types and returns null, so a caller can raise and return
// in one statement. The precision in the format caps each type name at 100 characters.
OvObject *binop_type_error(OvObject *v, OvObject *w, const char *op_name)
{
    OvErr_Format(OvExc_TypeError, "unsupported operand type(s) for %.100s: '%.100s' and '%.100s'",
                 op_name, Ov_TYPE(v)->tp_name, Ov_TYPE(w)->tp_name);
    return nullptr;
}

// The format must contain exactly one string conversion, which receives the type name of o.
OvObject *type_error(const char *format, OvObject *o)
{
    OvErr_Format(OvExc_TypeError, format, Ov_TYPE(o)->tp_name);
    return nullptr;
}

// The same naming an old-style instance by its class.
OvObject *class_type_error(const char *format, OvObject *o)
{
    if (!OvInstance_Check(o))
        return type_error(format, o);
    // An old-style instance shares one C type with other such instances, so its type name would
    // say nothing useful; the class name is taken from the instance itself, with "?" when it is
    // missing or not a str.
    OvObject *name = ((OvClassObject *)((OvInstanceObject *)o)->in_class)->cl_name;
    OvErr_Format(OvExc_TypeError, format,
                 name != nullptr && OvString_Check(name) ? OvString_AS_STRING(name) : "?");
    return nullptr;
}

// An old-style instance answers a protocol check through an attribute (a failed lookup
// counts as none).
bool instance_has(OvObject *inst, const char *name)
{
    // The attribute is fetched and released again just to learn whether it exists. A lookup hook
    // on the instance may run arbitrary code here.
    OvObject *v = OvObject_GetAttrString(inst, name);
    if (v == nullptr) {
        OvErr_Clear();
        return false;
    }
    Ov_DECREF(v);
    return true;
}

// seq * n through a repeat slot; n must offer an index.
OvObject *sequence_repeat(OvSsizeArgFunc repeat, OvObject *seq, OvObject *n)
{
    // The index test comes first so that an operand such as 2.5 gets a message about multiplying
    // sequences, not the general one from the index conversion.
    if (!OvIndex_Check(n))
        return type_error("can't multiply sequence by non-int of type '%.200s'", n);
    // Passing an exception type asks for an error instead of clamping: a count too large for
    // Ov_ssize_t raises OverflowError.
    Ov_ssize_t count = OvNumber_AsSsize_t(n, OvExc_OverflowError);
    // A count of -1 is legal, as in seq * -1, so it means failure only together with a pending
    // exception. A real -1 goes on to the repeat slot.
    if (count == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return repeat(seq, count);
}

// Turns the dispatcher's NotImplemented into a TypeError. It suits operators with no sequence
// meaning; addition and multiplication call the dispatcher themselves because they have more to
// try.
inline OvObject *binary_op(OvObject *v, OvObject *w, int slot, const char *op_name)
{
    if (Ov_UNLIKELY(v == nullptr || w == nullptr))
        return number_null_error();
    OvObject *result = _OvNumber_BinaryDispatch(v, w, slot);
    if (Ov_UNLIKELY(result == Ov_NotImplemented)) {
        // The dispatcher hands over an owned reference even for NotImplemented, so it has to be
        // released before the error is raised.
        Ov_DECREF(result);
        return binop_type_error(v, w, op_name);
    }
    return result;
}

// Works like binary_op but with two slot numbers: islot is tried on the left operand first, then
// slot is dispatched over both operands.
inline OvObject *inplace_op(OvObject *v, OvObject *w, int islot, int slot, const char *op_name)
{
    if (Ov_UNLIKELY(v == nullptr || w == nullptr))
        return number_null_error();
    OvObject *result = _OvNumber_InPlaceDispatch(v, w, islot, slot);
    if (Ov_UNLIKELY(result == Ov_NotImplemented)) {
        Ov_DECREF(result);
        return binop_type_error(v, w, op_name);
    }
    return result;
}

// Parses the whole of a byte string as a decimal number; a parse that stops early (at an
// embedded NUL) is a ValueError.
template <typename Parse>
OvObject *number_from_bytes(const char *s, Ov_ssize_t len, Parse parse, const char *null_message)
{
    // The parser sets this to the first character it did not consume, which is how unread text is
    // detected below.
    char *end;
    OvObject *x = parse(s, &end);
    if (x == nullptr)
        return nullptr;
    // The int parser stops before trailing white space, which it has checked; only text after
    // a NUL byte is left unread then.
    while (end < s + len && *end != '\0' && isspace(Ov_CHARMASK(*end)))
        end++;
    // For the five bytes "12", NUL, " 3" the parser stops at offset 2 and the NUL ends the
    // white-space loop, so end differs from s + 5 and the number is rejected. For "12  " the loop
    // moves end from 2 to 4, the full length, and the number stands.
    if (end != s + len) {
        OvErr_SetString(OvExc_ValueError, null_message);
        Ov_DECREF(x);
        return nullptr;
    }
    return x;
}

// The text must be NUL-terminated as well as counted, because the parser receives only the start
// pointer. The base is fixed at 10.
OvObject *int_from_bytes(const char *s, Ov_ssize_t len)
{
    return number_from_bytes(
        s, len, [](const char *p, char **end) { return OvInt_FromString((char *)p, end, 10); },
        "null byte in argument for int()");
}

// The counterpart of int_from_bytes that uses the long parser, with the same rules on termination
// and embedded NUL bytes.
OvObject *long_from_bytes(const char *s, Ov_ssize_t len)
{
    return number_from_bytes(
        s, len, [](const char *p, char **end) { return OvLong_FromString(p, end, 10); },
        "null byte in argument for long()");
}

// o.__trunc__(), or null; *found tells whether the attribute exists (a missing attribute
// leaves nothing pending).
OvObject *call_trunc(OvObject *o, bool *found)
{
    // The cache belongs to this function and survives between calls.
    static OvObject *trunc_name;
    *found = false;
    // Here *found is false while an exception is pending, so callers must check for an error
    // before treating a false *found as a missing attribute.
    if (interned(trunc_name, "__trunc__") == nullptr)
        return nullptr;
    OvObject *trunc = OvObject_GetAttr(o, trunc_name);
    if (trunc == nullptr) {
        // Only AttributeError means that the method is absent. Another exception raised by the
        // lookup stays pending and the caller passes it on.
        if (_OvErr_PendingIs(OvExc_AttributeError))
            OvErr_Clear();
        return nullptr;
    }
    *found = true;
    // From here on *found is true even if the call fails, so a null result then means that
    // __trunc__ itself raised.
    OvObject *result = OvObject_CallObject(trunc, nullptr);
    Ov_DECREF(trunc);
    return result;
}

// The text steps of int() and long(): a str is parsed whole, a unicode through its decimal
// text in base 10; the bytes of a single-segment character buffer are copied into a str (so
// the parser sees NUL-terminated text) and parsed the same way; anything else is the caller's TypeError, which replaces the buffer's.
OvObject *number_from_text(OvObject *o, OvObject *(*parse)(const char *, Ov_ssize_t),
                           OvObject *(*parse_units)(Ov_UCS2 *, Ov_ssize_t, int),
                           const char *type_message)
{
    // The size goes along with the pointer because a str may contain NUL bytes, and the length
    // comparison in the parse step depends on it.
    if (OvString_Check(o))
        return parse(OvString_AS_STRING(o), OvString_GET_SIZE(o));
    // Unicode is tested before the character buffer, so its text goes through the unicode parser
    // and not through its raw bytes.
    if (OvUnicode_Check(o))
        return parse_units(OvUnicode_AS_UNICODE(o), OvUnicode_GET_SIZE(o), 10);
    const char *bytes;
    Ov_ssize_t len;
    // Success is 0 here; on failure an exception is already pending and is sorted out after this
    // block.
    if (OvObject_AsCharBuffer(o, &bytes, &len) == 0) {
        OvObject *text = OvString_FromStringAndSize(bytes, len);
        if (text == nullptr)
            return nullptr;
        // The parse function returns a new number that does not refer to the text, so the
        // temporary str can be released straight afterwards.
        OvObject *res = parse(OvString_AS_STRING(text), len);
        Ov_DECREF(text);
        return res;
    }
    // A TypeError just says that o has no usable character buffer and is replaced by the caller's
    // wording. Other exceptions come from the buffer code and are passed through.
    if (!OvErr_ExceptionMatches(OvExc_TypeError))
        return nullptr;
    return type_error(type_message, o);
}

}  // namespace

// Finds the implementation of a binary operator in this order: the right operand's slot if its
// type is a subtype of the left's, the left slot, the right slot, then coercion for old-style
// operands. Returns a new reference, null with an exception, or an owned NotImplemented when
// nothing applies. Both operands must be non-null.
OvObject *_OvNumber_BinaryDispatch(OvObject *v, OvObject *w, int slot)
{
    OvTypeObject *tv = Ov_TYPE(v), *tw = Ov_TYPE(w);
    OvBinaryFunc slotv = nullptr, slotw = nullptr;
    OvObject *x;

    if (tv->tp_as_number != nullptr && new_style_number(tv))
        slotv = binary_slot(tv->tp_as_number, slot);
    // Operands of the same type share one table, so the right slot is not looked up then.
    if (tw != tv && tw->tp_as_number != nullptr && new_style_number(tw)) {
        slotw = binary_slot(tw->tp_as_number, slot);
        // Two types that inherited the same function would only get the same refusal twice, so the
        // right slot is dropped.
        if (slotw == slotv)
            slotw = nullptr;
    }
    if (slotv != nullptr) {
        // A subtype of the left operand's type may override the operation: it goes first.
        if (slotw != nullptr && OvType_IsSubtype(tw, tv)) {
            x = slotw(v, w);
            // A null result also differs from NotImplemented, so an exception raised by a slot
            // ends the search at once instead of letting another slot run with an error pending.
            if (x != Ov_NotImplemented)
                return x;
            Ov_DECREF(x);
            // Cleared so that the overriding slot, having already refused, is not called again
            // after the left one.
            slotw = nullptr;
        }
        x = slotv(v, w);
        if (x != Ov_NotImplemented)
            return x;
        Ov_DECREF(x);
    }
    // Reached with a slot left when the left type has none or refused and the right slot has not
    // run yet.
    if (slotw != nullptr) {
        x = slotw(v, w);
        if (x != Ov_NotImplemented)
            return x;
        Ov_DECREF(x);
    }
    // One old-style operand is enough to get here, since such a type expects both operands
    // converted to a common type before its slot is called.
    if (!new_style_number(tv) || !new_style_number(tw)) {
        // Zero means that v and w now point to converted objects whose references belong to this
        // function, a negative value means an exception, and a positive one that no conversion
        // exists. The last case ends in NotImplemented.
        int err = OvNumber_CoerceEx(&v, &w);
        if (err < 0)
            return nullptr;
        if (err == 0) {
            OvNumberMethods *mv = Ov_TYPE(v)->tp_as_number;
            if (mv != nullptr) {
                // The converted left operand alone supplies the slot, and no new-style test is
                // made because both operands have been brought together already.
                OvBinaryFunc f = binary_slot(mv, slot);
                if (f != nullptr) {
                    x = f(v, w);
                    Ov_DECREF(v);
                    Ov_DECREF(w);
                    // The slot's answer goes back unchanged, NotImplemented included; callers
                    // handle that the same way as the return at the end.
                    return x;
                }
            }
            // Coercion worked but the resulting type lacks the operation, so the two owned
            // references have to be dropped before refusing.
            Ov_DECREF(v);
            Ov_DECREF(w);
        }
    }
    Ov_RETURN_NOTIMPLEMENTED;
}

// Makes the anonymous-namespace helper reachable from other source files for a slot chosen at run
// time.
OvObject *_OvNumber_BinaryOp(OvObject *v, OvObject *w, int slot, const char *op_name)
{
    return binary_op(v, w, slot, op_name);
}

// Lets the left operand update itself and otherwise behaves like the plain operator. The result
// may be v itself or a new object, so the caller must store what comes back. For x += y this means
// nb_inplace_add of x first, then nb_add over both operands.
OvObject *_OvNumber_InPlaceDispatch(OvObject *v, OvObject *w, int islot, int slot)
{
    OvTypeObject *tv = Ov_TYPE(v);
    OvNumberMethods *mv = tv->tp_as_number;
    if (mv != nullptr && has_inplace(tv)) {
        OvBinaryFunc f = binary_slot(mv, islot);
        if (f != nullptr) {
            OvObject *x = f(v, w);
            if (x != Ov_NotImplemented)
                return x;
            // A refusal from the in-place slot is not final: the plain operation still gets its
            // turn, including the right operand's slot.
            Ov_DECREF(x);
        }
    }
    return _OvNumber_BinaryDispatch(v, w, slot);
}

// Raises TypeError with op_name when neither the in-place nor the plain slots accept the operands.
OvObject *_OvNumber_InPlaceBinaryOp(OvObject *v, OvObject *w, int islot, int slot,
                                    const char *op_name)
{
    return inplace_op(v, w, islot, slot, op_name);
}

// Power with an optional modulus, where z is None for the two-argument form and must not be null.
// Slots are tried in the order of _OvNumber_BinaryDispatch, with the slot of the modulus after the
// other two and coercion last. Unlike the binary dispatcher it raises the TypeError itself and
// does not return NotImplemented from the new-style slots.
OvObject *_OvNumber_TernaryOp(OvObject *v, OvObject *w, OvObject *z, int slot)
{
    if (Ov_UNLIKELY(v == nullptr || w == nullptr || z == nullptr))
        return number_null_error();
    // The types are remembered before any coercion, so the error message at the end names what the
    // caller passed in.
    OvTypeObject *tv = Ov_TYPE(v), *tw = Ov_TYPE(w), *tz = Ov_TYPE(z);
    OvTernaryFunc slotv = nullptr, slotw = nullptr, slotz = nullptr;
    OvObject *x = nullptr;

    if (tv->tp_as_number != nullptr && new_style_number(tv))
        slotv = ternary_slot(tv->tp_as_number, slot);
    if (tw != tv && tw->tp_as_number != nullptr && new_style_number(tw)) {
        slotw = ternary_slot(tw->tp_as_number, slot);
        // Dropping a duplicate here does not confuse the modulus test below, because the same
        // function is still held in slotv.
        if (slotw == slotv)
            slotw = nullptr;
    }
    // The modulus's slot is not tried again when it is one of those.
    if (tz->tp_as_number != nullptr && new_style_number(tz)) {
        slotz = ternary_slot(tz->tp_as_number, slot);
        if (slotz == slotv || slotz == slotw)
            slotz = nullptr;
    }
    if (slotv != nullptr) {
        if (slotw != nullptr && OvType_IsSubtype(tw, tv)) {
            x = slotw(v, w, z);
            if (x != Ov_NotImplemented)
                return x;
            Ov_DECREF(x);
            // As in the binary case, a slot that has refused is not asked a second time.
            slotw = nullptr;
        }
        x = slotv(v, w, z);
        if (x != Ov_NotImplemented)
            return x;
        Ov_DECREF(x);
    }
    if (slotw != nullptr) {
        x = slotw(v, w, z);
        if (x != Ov_NotImplemented)
            return x;
        Ov_DECREF(x);
    }
    if (slotz != nullptr) {
        x = slotz(v, w, z);
        if (x != Ov_NotImplemented)
            return x;
        Ov_DECREF(x);
    }

    // None as modulus is left out of the test, so that its type alone cannot push two new-style
    // operands into coercion.
    if (!new_style_number(tv) || !new_style_number(tw) ||
        (z != Ov_None && !new_style_number(tz))) {
        // An operand of the old kind: coerce. A None modulus means two-argument power and is
        // not coerced.
        OvObject *cv = v, *cw = w;
        // On success cv and cw hold references owned by this function, released at the end of the
        // block. The parameters v and w stay untouched.
        int c = OvNumber_Coerce(&cv, &cw);
        if (c == 0) {
            if (z == Ov_None) {
                OvNumberMethods *m = Ov_TYPE(cv)->tp_as_number;
                OvTernaryFunc f = m != nullptr ? ternary_slot(m, slot) : nullptr;
                // When the common type has no power slot, c is set to -1, which leads to the
                // TypeError below without a separate flag.
                if (f != nullptr)
                    x = f(cv, cw, z);
                else
                    c = -1;
            } else {
                // Three operands are brought together in two steps: v with z gives vz and zv, then
                // w with zv gives wz and zz. The call uses vz, wz and zz, so the modulus has been
                // through both conversions.
                OvObject *vz = cv, *zv = z;
                c = OvNumber_Coerce(&vz, &zv);
                if (c == 0) {
                    // Separate variables are needed because a successful coercion replaces both
                    // pointers with new references, while cw and zv must still be released as they
                    // were.
                    OvObject *wz = cw, *zz = zv;
                    c = OvNumber_Coerce(&wz, &zz);
                    if (c == 0) {
                        // The slot comes from the converted base, as in the two-operand case.
                        OvNumberMethods *m = Ov_TYPE(vz)->tp_as_number;
                        OvTernaryFunc f = m != nullptr ? ternary_slot(m, slot) : nullptr;
                        if (f != nullptr)
                            x = f(vz, wz, zz);
                        else
                            c = -1;
                        // Each successful coercion is undone at its own nesting level, so a
                        // failure in the second step releases just what the first one produced.
                        Ov_DECREF(wz);
                        Ov_DECREF(zz);
                    }
                    Ov_DECREF(vz);
                    Ov_DECREF(zv);
                }
            }
            Ov_DECREF(cv);
            Ov_DECREF(cw);
        }
        // With c at 0 the slot was called and its result is returned, even when that is null with
        // an exception. A negative c means a failed coercion or a missing slot and goes on to the
        // TypeError, which replaces whatever coercion left pending.
        if (c >= 0)
            return x;
    }

    // A None modulus gets the two-operand message, so that 'a' ** 2 is not reported with a third
    // type the user never wrote.
    if (z == Ov_None)
        OvErr_Format(OvExc_TypeError,
                     "unsupported operand type(s) for ** or pow(): '%.100s' and '%.100s'",
                     tv->tp_name, tw->tp_name);
    else
        OvErr_Format(OvExc_TypeError,
                     "unsupported operand type(s) for pow(): '%.100s', '%.100s', '%.100s'",
                     tv->tp_name, tw->tp_name, tz->tp_name);
    return nullptr;
}

extern "C" {

// True for a type that can convert to int or float. Supporting an operator such as + is not
// enough. Null gives 0 without an exception.
int OvNumber_Check(OvObject *o)
{
    if (o == nullptr)
        return 0;
    OvNumberMethods *nb = Ov_TYPE(o)->tp_as_number;
    // This reads the type's slots and calls no user code, in contrast to the attribute lookups
    // that the sequence and mapping checks make on old-style instances.
    return nb != nullptr && (nb->nb_int != nullptr || nb->nb_float != nullptr);
}

// The named binary operations.
#define OV_BINARY_FUNC(func, slot, op_name) \
    OvObject *func(OvObject *v, OvObject *w) { return binary_op(v, w, slot, op_name); }

// Each of these differs from the next only in its slot number and the name used in the TypeError.
// Classic and true division use different slots but both report "/", as the user wrote it.
// Addition and multiplication are written out below because they also work on sequences.
OV_BINARY_FUNC(OvNumber_Subtract, OvNB_subtract, "-")
OV_BINARY_FUNC(OvNumber_MatrixMultiply, OvNB_matrix_multiply, "@")
OV_BINARY_FUNC(OvNumber_Divide, OvNB_divide, "/")
OV_BINARY_FUNC(OvNumber_FloorDivide, OvNB_floor_divide, "//")
OV_BINARY_FUNC(OvNumber_TrueDivide, OvNB_true_divide, "/")
OV_BINARY_FUNC(OvNumber_Remainder, OvNB_remainder, "%")
OV_BINARY_FUNC(OvNumber_Divmod, OvNB_divmod, "divmod()")
OV_BINARY_FUNC(OvNumber_Lshift, OvNB_lshift, "<<")
OV_BINARY_FUNC(OvNumber_Rshift, OvNB_rshift, ">>")
OV_BINARY_FUNC(OvNumber_And, OvNB_and, "&")
OV_BINARY_FUNC(OvNumber_Xor, OvNB_xor, "^")
OV_BINARY_FUNC(OvNumber_Or, OvNB_or, "|")

#undef OV_BINARY_FUNC

OvObject *OvNumber_Add(OvObject *v, OvObject *w)
{
    if (Ov_UNLIKELY(v == nullptr || w == nullptr))
        return number_null_error();
    // Number slots go first, so a type that defines both numeric addition and concatenation is
    // added numerically unless its slot refuses.
    OvObject *result = _OvNumber_BinaryDispatch(v, w, OvNB_add);
    if (result != Ov_NotImplemented)
        return result;
    Ov_DECREF(result);
    // Only the left operand concatenates.
    OvSequenceMethods *m = Ov_TYPE(v)->tp_as_sequence;
    // The right operand needs no check here; rejecting an unsuitable one is up to the concat slot,
    // whose result or exception is returned as it is.
    if (m != nullptr && m->sq_concat != nullptr)
        return m->sq_concat(v, w);
    return binop_type_error(v, w, "+");
}

// Tries the number slots first, then repetition with either operand as the sequence. For 3 * [0]
// the int has no repeat slot, so the list's slot is used with the operands swapped and 3 as the
// count.
OvObject *OvNumber_Multiply(OvObject *v, OvObject *w)
{
    if (Ov_UNLIKELY(v == nullptr || w == nullptr))
        return number_null_error();
    OvObject *result = _OvNumber_BinaryDispatch(v, w, OvNB_multiply);
    if (result != Ov_NotImplemented)
        return result;
    Ov_DECREF(result);
    OvSequenceMethods *mv = Ov_TYPE(v)->tp_as_sequence;
    OvSequenceMethods *mw = Ov_TYPE(w)->tp_as_sequence;
    // With two sequences the left one is chosen, and sequence_repeat then rejects the right one
    // because it offers no index.
    if (mv != nullptr && mv->sq_repeat != nullptr)
        return sequence_repeat(mv->sq_repeat, v, w);
    if (mw != nullptr && mw->sq_repeat != nullptr)
        return sequence_repeat(mw->sq_repeat, w, v);
    return binop_type_error(v, w, "*");
}

// The in-place operations.
#define OV_INPLACE_FUNC(func, islot, slot, op_name) \
    OvObject *func(OvObject *v, OvObject *w) { return inplace_op(v, w, islot, slot, op_name); }

// Each pairs an in-place slot with the plain slot to fall back on. The two numbers must name the
// same operator, since a mismatched pair would make the fallback compute something else.
OV_INPLACE_FUNC(OvNumber_InPlaceSubtract, OvNB_inplace_subtract, OvNB_subtract, "-=")
OV_INPLACE_FUNC(OvNumber_InPlaceMatrixMultiply, OvNB_inplace_matrix_multiply,
                OvNB_matrix_multiply, "@=")
OV_INPLACE_FUNC(OvNumber_InPlaceDivide, OvNB_inplace_divide, OvNB_divide, "/=")
OV_INPLACE_FUNC(OvNumber_InPlaceFloorDivide, OvNB_inplace_floor_divide, OvNB_floor_divide,
                "//=")
OV_INPLACE_FUNC(OvNumber_InPlaceTrueDivide, OvNB_inplace_true_divide, OvNB_true_divide, "/=")
OV_INPLACE_FUNC(OvNumber_InPlaceRemainder, OvNB_inplace_remainder, OvNB_remainder, "%=")
OV_INPLACE_FUNC(OvNumber_InPlaceLshift, OvNB_inplace_lshift, OvNB_lshift, "<<=")
OV_INPLACE_FUNC(OvNumber_InPlaceRshift, OvNB_inplace_rshift, OvNB_rshift, ">>=")
OV_INPLACE_FUNC(OvNumber_InPlaceAnd, OvNB_inplace_and, OvNB_and, "&=")
OV_INPLACE_FUNC(OvNumber_InPlaceXor, OvNB_inplace_xor, OvNB_xor, "^=")
OV_INPLACE_FUNC(OvNumber_InPlaceOr, OvNB_inplace_or, OvNB_or, "|=")

#undef OV_INPLACE_FUNC

OvObject *OvNumber_InPlaceAdd(OvObject *v, OvObject *w)
{
    // Null operands are rejected before the dispatcher reads their types.
    if (Ov_UNLIKELY(v == nullptr || w == nullptr))
        return number_null_error();
    // Numeric addition, in-place and then plain, comes before concatenation.
    OvObject *result = _OvNumber_InPlaceDispatch(v, w, OvNB_inplace_add, OvNB_add);
    if (result != Ov_NotImplemented)
        return result;
    Ov_DECREF(result);
    OvTypeObject *tv = Ov_TYPE(v);
    OvSequenceMethods *m = tv->tp_as_sequence;
    if (m != nullptr) {
        // The in-place concat slot is read only under the flag; a type without it gets sq_concat,
        // which leaves v to be replaced by the result.
        OvBinaryFunc f = has_inplace(tv) ? m->sq_inplace_concat : nullptr;
        if (f == nullptr)
            f = m->sq_concat;
        if (f != nullptr)
            return f(v, w);
    }
    return binop_type_error(v, w, "+=");
}

// Numeric slots come first, then repetition of the left operand, in place if possible. The right
// operand is considered as the sequence only when the left type has no sequence table at all.
OvObject *OvNumber_InPlaceMultiply(OvObject *v, OvObject *w)
{
    if (Ov_UNLIKELY(v == nullptr || w == nullptr))
        return number_null_error();
    OvObject *result = _OvNumber_InPlaceDispatch(v, w, OvNB_inplace_multiply, OvNB_multiply);
    if (result != Ov_NotImplemented)
        return result;
    Ov_DECREF(result);
    OvTypeObject *tv = Ov_TYPE(v);
    OvSequenceMethods *mv = tv->tp_as_sequence;
    OvSequenceMethods *mw = Ov_TYPE(w)->tp_as_sequence;
    if (mv != nullptr) {
        // Same fallback as for +=: the in-place repeat slot if the flag allows it and the slot is
        // filled, else the plain one.
        OvSsizeArgFunc f = has_inplace(tv) ? mv->sq_inplace_repeat : nullptr;
        if (f == nullptr)
            f = mv->sq_repeat;
        if (f != nullptr)
            return sequence_repeat(f, v, w);
    } else if (mw != nullptr && mw->sq_repeat != nullptr) {
        // The right operand is never repeated in place.
        return sequence_repeat(mw->sq_repeat, w, v);
    }
    return binop_type_error(v, w, "*=");
}

// Pass None as z for two-argument power; a null z is an internal error.
OvObject *OvNumber_Power(OvObject *v, OvObject *w, OvObject *z)
{
    return _OvNumber_TernaryOp(v, w, z, OvNB_power);
}

// Chooses between the two power slots by looking at the left operand alone. Once nb_inplace_power
// is chosen, that same slot is also read from the types of w and z. The null check on w and z is
// left to _OvNumber_TernaryOp.
OvObject *OvNumber_InPlacePower(OvObject *v, OvObject *w, OvObject *z)
{
    if (Ov_UNLIKELY(v == nullptr))
        return number_null_error();
    OvTypeObject *tv = Ov_TYPE(v);
    if (tv->tp_as_number != nullptr && has_inplace(tv) &&
        tv->tp_as_number->nb_inplace_power != nullptr)
        return _OvNumber_TernaryOp(v, w, z, OvNB_inplace_power);
    return _OvNumber_TernaryOp(v, w, z, OvNB_power);
}

// The unary operations.
#define OV_UNARY_FUNC(func, slot, message)                         \
    OvObject *func(OvObject *o)                                    \
    {                                                              \
        if (Ov_UNLIKELY(o == nullptr))                             \
            return number_null_error();                            \
        OvNumberMethods *m = Ov_TYPE(o)->tp_as_number;             \
        if (Ov_LIKELY(m != nullptr && m->slot != nullptr))         \
            return m->slot(o);                                     \
        return type_error(message, o);                             \
    }

// The operand's own slot is the sole candidate, so there is no NotImplemented step and no
// coercion. The slot's result, null included, goes straight back to the caller.
OV_UNARY_FUNC(OvNumber_Negative, nb_negative, "bad operand type for unary -: '%.200s'")
OV_UNARY_FUNC(OvNumber_Positive, nb_positive, "bad operand type for unary +: '%.200s'")
OV_UNARY_FUNC(OvNumber_Invert, nb_invert, "bad operand type for unary ~: '%.200s'")
OV_UNARY_FUNC(OvNumber_Absolute, nb_absolute, "bad operand type for abs(): '%.200s'")

#undef OV_UNARY_FUNC

OvObject *OvNumber_Index(OvObject *item)
{
    // The result is a new reference that is an int or a long, or null with an exception. The other
    // index conversions here build on that promise.
    if (item == nullptr)
        return number_null_error();
    // Ints, longs and their subclasses are returned as they are, so a subclass instance keeps its
    // type and its nb_index is not called.
    if (OvInt_Check(item) || OvLong_Check(item)) {
        Ov_INCREF(item);
        return item;
    }
    if (!OvIndex_Check(item)) {
        OvErr_Format(OvExc_TypeError, "'%.200s' object cannot be interpreted as an index",
                     Ov_TYPE(item)->tp_name);
        return nullptr;
    }
    // The index check above is what allows this to go through the number table without testing it.
    // A user-defined __index__ can run here.
    OvObject *result = Ov_TYPE(item)->tp_as_number->nb_index(item);
    // An __index__ of the wrong type is caught here because callers treat the value as an int or
    // long without looking again.
    if (result != nullptr && !OvInt_Check(result) && !OvLong_Check(result)) {
        OvErr_Format(OvExc_TypeError, "__index__ returned non-(int,long) (type %.200s)",
                     Ov_TYPE(result)->tp_name);
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

// Converts an index to Ov_ssize_t. If the value does not fit, a non-null err is raised with -1
// returned, while a null err clamps to the nearest limit: 2**70 gives OV_SSIZE_T_MAX and -2**70
// gives OV_SSIZE_T_MIN. Clamping suits slice bounds, raising suits single indices.
Ov_ssize_t OvNumber_AsSsize_t(OvObject *item, OvObject *err)
{
    OvObject *value = OvNumber_Index(item);
    if (value == nullptr)
        return -1;
    Ov_ssize_t result = OvInt_AsSsize_t(value);
    // All three tests are needed: -1 can be an ordinary value, and an exception other than
    // OverflowError must reach the caller unchanged.
    if (result == -1 && OvErr_Occurred() && _OvErr_PendingIs(OvExc_OverflowError)) {
        OvErr_Clear();
        if (err != nullptr) {
            // The result is still -1 at this point, which together with the new exception marks
            // the failure.
            OvErr_Format(err, "cannot fit '%.200s' into an index-sized integer",
                         Ov_TYPE(item)->tp_name);
        } else {
            // Only a long can overflow: clamp by its sign.
            result = Ov_SIZE(value) < 0 ? OV_SSIZE_T_MIN : OV_SSIZE_T_MAX;
        }
    }
    Ov_DECREF(value);
    return result;
}

// Reduces the result of __trunc__ to an int or long, calling __int__ if necessary. It takes over
// the caller's reference to integral on every path and accepts null, so the result of a call can
// be passed in directly. The format must hold one string conversion for the type name.
OvObject *_OvNumber_ConvertIntegralToInt(OvObject *integral, const char *error_format)
{
    static OvObject *int_name;
    if (integral == nullptr)
        return nullptr;
    // Ownership passes straight through: the reference that came in is the one returned.
    if (OvInt_Check(integral) || OvLong_Check(integral))
        return integral;
    if (interned(int_name, "__int__") == nullptr) {
        Ov_DECREF(integral);
        return nullptr;
    }
    // A full attribute lookup is used rather than the nb_int slot, so an __int__ stored on the
    // object itself is found as well.
    OvObject *int_func = OvObject_GetAttr(integral, int_name);
    if (int_func == nullptr) {
        OvErr_Clear();  // replaced by the TypeError below
        // The message needs integral alive, so it is released only after the error has been set.
        class_type_error(error_format, integral);
        Ov_DECREF(integral);
        return nullptr;
    }
    Ov_DECREF(integral);
    // The variable is reused for the result of __int__. The old object can be released first
    // because int_func holds what the call needs.
    integral = OvObject_CallObject(int_func, nullptr);
    Ov_DECREF(int_func);
    if (integral != nullptr && !OvInt_Check(integral) && !OvLong_Check(integral)) {
        class_type_error(error_format, integral);
        Ov_DECREF(integral);
        return nullptr;
    }
    return integral;
}

// Conversion as by int(o). Candidates in order: an exact int, the nb_int slot, the value of an int
// subclass, __trunc__, then text. The result may be a long when the value does not fit an int.
OvObject *OvNumber_Int(OvObject *o)
{
    if (o == nullptr)
        return number_null_error();
    // Only an exact int is returned as it is. A subclass goes on, because it may define its own
    // __int__ and the result should not keep the subclass type.
    if (OvInt_CheckExact(o)) {
        Ov_INCREF(o);
        return o;
    }
    OvNumberMethods *m = Ov_TYPE(o)->tp_as_number;
    if (m != nullptr && m->nb_int != nullptr) {
        OvObject *res = m->nb_int(o);
        // The slot may lead to a user-defined __int__, so its type is checked. Both int and long
        // pass.
        if (res != nullptr && !OvInt_Check(res) && !OvLong_Check(res)) {
            type_error("__int__ returned non-int (type %.200s)", res);
            Ov_DECREF(res);
            return nullptr;
        }
        return res;
    }
    // A subclass without a conversion slot is copied into a plain int.
    if (OvInt_Check(o))
        return OvInt_FromLong(OvInt_AS_LONG(o));
    bool found;
    OvObject *truncated = call_trunc(o, &found);
    // The reference in truncated is handed over, and a null one from a failed __trunc__ passes
    // through with its exception intact.
    if (found)
        return _OvNumber_ConvertIntegralToInt(truncated,
                                              "__trunc__ returned non-Integral (type %.200s)");
    // Separates a lookup that failed from an attribute that does not exist; only the latter may go
    // on to the text parsers.
    if (OvErr_Occurred() != nullptr)
        return nullptr;
    return number_from_text(o, int_from_bytes, OvInt_FromUnicode,
                            "int() argument must be a string or a number, not '%.200s'");
}

// Conversion as by long(o), along the same path as OvNumber_Int, except that an int produced on
// the way is widened to a long.
OvObject *OvNumber_Long(OvObject *o)
{
    if (o == nullptr)
        return number_null_error();
    OvNumberMethods *m = Ov_TYPE(o)->tp_as_number;
    if (m != nullptr && m->nb_long != nullptr) {
        OvObject *res = m->nb_long(o);
        if (res == nullptr)
            return nullptr;
        // An __long__ that returns an int is accepted and widened. The value is read before res is
        // released, since res may be the last reference.
        if (OvInt_Check(res)) {
            Ov_long value = OvInt_AS_LONG(res);
            Ov_DECREF(res);
            return OvLong_FromLong(value);
        }
        if (!OvLong_Check(res)) {
            type_error("__long__ returned non-long (type %.200s)", res);
            Ov_DECREF(res);
            return nullptr;
        }
        return res;
    }
    // Reached for a long whose type has no nb_long slot; the copy gives a fresh long object.
    if (OvLong_Check(o))
        return _OvLong_Copy((OvLongObject *)o);
    bool found;
    OvObject *truncated = call_trunc(o, &found);
    if (found) {
        OvObject *res = _OvNumber_ConvertIntegralToInt(
            truncated, "__trunc__ returned non-Integral (type %.200s)");
        // _OvNumber_ConvertIntegralToInt may answer with either type, so an int is widened here
        // too. A null result falls through to the return below.
        if (res != nullptr && OvInt_Check(res)) {
            Ov_long value = OvInt_AS_LONG(res);
            Ov_DECREF(res);
            return OvLong_FromLong(value);
        }
        return res;
    }
    if (OvErr_Occurred() != nullptr)
        return nullptr;
    return number_from_text(o, long_from_bytes, OvLong_FromUnicode,
                            "long() argument must be a string or a number, not '%.200s'");
}

// Conversion as by float(o): the nb_float slot, then the value of a float subclass, then text.
// There is no __trunc__ step.
OvObject *OvNumber_Float(OvObject *o)
{
    if (o == nullptr)
        return number_null_error();
    OvNumberMethods *m = Ov_TYPE(o)->tp_as_number;
    if (m != nullptr && m->nb_float != nullptr) {
        OvObject *res = m->nb_float(o);
        // A user-defined __float__ may return any object, hence the check; a float subclass is let
        // through as it is.
        if (res != nullptr && !OvFloat_Check(res)) {
            type_error("__float__ returned non-float (type %.200s)", res);
            Ov_DECREF(res);
            return nullptr;
        }
        return res;
    }
    if (OvFloat_Check(o))
        return OvFloat_FromDouble(OvFloat_AS_DOUBLE(o));
    // Text: str, unicode or a read buffer.
    return OvFloat_FromString(o, nullptr);
}

// Text of an integer in base 2, 8, 10 or 16. Another base counts as a caller's mistake and raises
// an internal-call error, not a ValueError. The value may be anything that OvNumber_Index accepts.
OvObject *OvNumber_ToBase(OvObject *n, int base)
{
    if (base != 2 && base != 8 && base != 10 && base != 16) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvObject *index = OvNumber_Index(n);
    if (index == nullptr)
        return nullptr;
    // The cast in the int branch relies on OvNumber_Index returning nothing but an int or a long.
    OvObject *res = OvLong_Check(index) ? _OvLong_Format(index, base, 0, 1)
                                        : _OvInt_Format((OvIntObject *)index, base, 1);
    Ov_DECREF(index);
    return res;
}

}  // extern "C"

// ---- Sequence and mapping protocols ----

namespace {

// A null argument reaching a protocol operation; an exception already pending stands.
OvObject *null_error()
{
    if (OvErr_Occurred() == nullptr)
        OvErr_SetString(OvExc_SystemError, "null argument to internal routine");
    return nullptr;
}

}  // namespace

extern "C" {

// Tells whether integer indexing looks possible. It is only a hint, because a slot or method that
// exists may still refuse when it is called. Null gives 0 without an exception.
int OvSequence_Check(OvObject *s)
{
    if (s == nullptr)
        return 0;
    if (OvInstance_Check(s))
        return instance_has(s, "__getitem__");
    // A dict is ruled out by name, before the slots are looked at, since its keys are not
    // positions.
    if (OvDict_Check(s))
        return 0;
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    return sq != nullptr && sq->sq_item != nullptr;
}

// Uses the sequence slot alone; OvObject_Size is the version that also accepts mappings. A failing
// slot's exception is passed on with its negative result.
Ov_ssize_t OvSequence_Size(OvObject *s)
{
    if (s == nullptr) {
        null_error();
        return -1;
    }
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq != nullptr && sq->sq_length != nullptr)
        return sq->sq_length(s);
    OvErr_Format(OvExc_TypeError, "object of type '%.200s' has no len()", Ov_TYPE(s)->tp_name);
    return -1;
}

Ov_ssize_t OvSequence_Length(OvObject *s) { return OvSequence_Size(s); }

// Reads item i and lets a negative i count from the end. With a length of 5, -2 becomes 3, while
// -7 becomes -2 and goes to the slot, which has to reject it. A type without a length slot
// receives the negative index as given.
OvObject *OvSequence_GetItem(OvObject *s, Ov_ssize_t i)
{
    if (s == nullptr)
        return null_error();
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq == nullptr || sq->sq_item == nullptr) {
        OvErr_Format(OvExc_TypeError, "'%.200s' object does not support indexing",
                     Ov_TYPE(s)->tp_name);
        return nullptr;
    }
    if (i < 0 && sq->sq_length != nullptr) {
        Ov_ssize_t n = sq->sq_length(s);
        // A negative length means that the length slot failed, and its exception is already
        // pending.
        if (n < 0)
            return nullptr;
        i += n;
    }
    return sq->sq_item(s, i);
}

// Returns a new reference to a tuple of the items. An exact tuple is shared, a list is converted
// directly, and other objects are read through their iterator into a tuple that grows as needed.
OvObject *OvSequence_Tuple(OvObject *v)
{
    if (v == nullptr)
        return null_error();
    // Sharing is harmless because tuples are immutable. The exact check keeps a subclass instance
    // from being returned where a plain tuple is expected.
    if (OvTuple_CheckExact(v)) {
        Ov_INCREF(v);
        return v;
    }
    if (OvList_CheckExact(v))
        return OvList_AsTuple(v);

    OvObject *it = OvObject_GetIter(v);
    if (it == nullptr)
        return nullptr;
    OvObject *result = nullptr;
    // The hint just sizes the first allocation, with 10 as the default. A wrong hint costs time or
    // memory but does not change the result, because the loop below goes by the iterator.
    Ov_ssize_t n = _OvObject_LengthHint(v, 10);
    Ov_ssize_t j;
    if (n == -1)
        goto Fail;
    n = _OvObject_HintedAllocation(n);
    result = OvTuple_New(n);
    if (result == nullptr)
        goto Fail;
    for (j = 0;; ++j) {
        OvObject *item = OvIter_Next(it);
        if (item == nullptr) {
            // A null item means either the end or an error, and only the pending exception tells
            // the two apart.
            if (OvErr_Occurred() != nullptr)
                goto Fail;
            break;
        }
        if (j >= n) {
            // Grow by ten plus a quarter; trimmed once at the end.
            if (__builtin_add_overflow(n, (Ov_ssize_t)10, &n) ||
                __builtin_add_overflow(n, n >> 2, &n)) {
                // The item has not been stored yet, so it needs its own release before the shared
                // clean-up.
                Ov_DECREF(item);
                OvErr_NoMemory();
                goto Fail;
            }
            if (_OvTuple_Resize(&result, n) != 0) {
                Ov_DECREF(item);
                goto Fail;
            }
        }
        // The tuple takes over the reference from OvIter_Next, so there is no release after this.
        OvTuple_SET_ITEM(result, j, item);
    }
    // Unused slots at the end are cut off, so the tuple's size equals the number of items read.
    if (j < n && _OvTuple_Resize(&result, j) != 0)
        goto Fail;
    Ov_DECREF(it);
    return result;

Fail:
    // The result is still null if the failure came before the tuple was allocated, which is why
    // the null-tolerant release is used.
    Ov_XDECREF(result);
    Ov_DECREF(it);
    return nullptr;
}

// A new list is made even when v is already a list, so the caller may change it freely.
OvObject *OvSequence_List(OvObject *v)
{
    if (v == nullptr)
        return null_error();
    OvObject *result = OvList_New(0);
    if (result == nullptr)
        return nullptr;
    // The extend call reports success with an object of its own, which is released below; null
    // means that it failed.
    OvObject *rv = _OvList_ExtendMethod((OvListObject *)result, v);
    if (rv == nullptr) {
        Ov_DECREF(result);
        return nullptr;
    }
    Ov_DECREF(rv);
    return result;
}

// Gives the caller a real list or tuple whose items can be read directly. An exact list or tuple
// is returned itself with a new reference, so changes to it show through; other iterables are
// copied into a list.
OvObject *OvSequence_Fast(OvObject *v, const char *m)
{
    if (v == nullptr)
        return null_error();
    if (OvList_CheckExact(v) || OvTuple_CheckExact(v)) {
        Ov_INCREF(v);
        return v;
    }
    OvObject *it = OvObject_GetIter(v);
    if (it == nullptr) {
        // The caller's message replaces only a TypeError, the sign of an object that cannot be
        // iterated. Errors raised inside __iter__ stay as they are.
        if (_OvErr_PendingIs(OvExc_TypeError))
            OvErr_SetString(OvExc_TypeError, m);
        return nullptr;
    }
    // The list is built from the iterator and not from v, so __iter__ of v is not called a second
    // time.
    OvObject *result = OvSequence_List(it);
    Ov_DECREF(it);
    return result;
}

// One loop for count, index and membership by iteration, chosen by operation. Returns the count,
// the position of the first match, or 1 or 0 for membership, and -1 with an exception on error. An
// index search without a match raises ValueError.
Ov_ssize_t _OvSequence_IterSearch(OvObject *seq, OvObject *obj, int operation)
{
    if (seq == nullptr || obj == nullptr) {
        null_error();
        return -1;
    }
    OvObject *it = OvObject_GetIter(seq);
    if (it == nullptr) {
        OvErr_Format(OvExc_TypeError, "argument of type '%.200s' is not iterable",
                     Ov_TYPE(seq)->tp_name);
        return -1;
    }
    // For a count this is the number of matches; for an index search it is the number of items
    // passed over so far, which is the current position.
    Ov_ssize_t n = 0;
    // Set when a position past OV_SSIZE_T_MAX has been reached. The error is raised only if a
    // match turns up there, because a search that finds nothing can still end normally with
    // ValueError.
    bool wrapped = false;
    for (;;) {
        OvObject *item = OvIter_Next(it);
        if (item == nullptr) {
            if (OvErr_Occurred() != nullptr)
                goto fail;
            break;
        }
        int cmp;
        // Identity counts as equality, without calling __eq__. So a NaN object is found in a list
        // that holds that same object, although it does not compare equal to itself.
        if (item == obj) {
            cmp = 1;
        } else {
            OvObject *res = OvObject_RichCompare(obj, item, Ov_EQ);
            // Comparisons mostly yield a bool, which is tested by address; other results go
            // through the general truth test, which can fail with -1.
            cmp = res == nullptr ? -1 : OvBool_Check(res) ? res == Ov_True : OvObject_IsTrue(res);
            Ov_XDECREF(res);
        }
        Ov_DECREF(item);
        if (cmp < 0)
            goto fail;
        if (cmp > 0) {
            switch (operation) {
            case OV_ITERSEARCH_COUNT:
                // The check comes before the increment, as signed overflow would be undefined.
                if (n == OV_SSIZE_T_MAX) {
                    OvErr_SetString(OvExc_OverflowError, "count exceeds C integer size");
                    goto fail;
                }
                ++n;
                break;
            case OV_ITERSEARCH_INDEX:
                if (wrapped) {
                    OvErr_SetString(OvExc_OverflowError, "index exceeds C integer size");
                    goto fail;
                }
                // A match ends the search early, so the rest of the iterator is not consumed.
                Ov_DECREF(it);
                return n;
            case OV_ITERSEARCH_CONTAINS:
                Ov_DECREF(it);
                return 1;
            }
        } else if (operation == OV_ITERSEARCH_INDEX) {
            // A match at position OV_SSIZE_T_MAX itself can still be returned. Only a mismatch
            // there makes later positions impossible to express.
            if (n == OV_SSIZE_T_MAX)
                wrapped = true;
            else
                ++n;
        }
    }
    Ov_DECREF(it);
    if (operation == OV_ITERSEARCH_INDEX) {
        OvErr_SetString(OvExc_ValueError, "sequence.index(x): x not in sequence");
        return -1;
    }
    // For membership the loop has ended without a match, hence 0.
    return operation == OV_ITERSEARCH_COUNT ? n : 0;

fail:
    Ov_DECREF(it);
    return -1;
}

// A negative index counts from the end when the type has a length; the slot judges what is
// still out of range. False when the length fails.
static bool adjust_index(OvObject *s, OvSequenceMethods *sq, Ov_ssize_t *i)
{
    // With a length of 4, -1 becomes 3 and -6 becomes -2. The length is not fetched for an index
    // that is already non-negative.
    if (*i < 0 && sq->sq_length != nullptr) {
        Ov_ssize_t n = sq->sq_length(s);
        if (n < 0)
            return false;
        *i += n;
    }
    return true;
}

// Stores o at position i after adjusting a negative index. Returns 0 or -1 in the usual way of the
// slot, whose own answer is passed back.
int OvSequence_SetItem(OvObject *s, Ov_ssize_t i, OvObject *o)
{
    if (s == nullptr) {
        null_error();
        return -1;
    }
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq == nullptr || sq->sq_ass_item == nullptr) {
        OvErr_Format(OvExc_TypeError, "'%.200s' object does not support item assignment",
                     Ov_TYPE(s)->tp_name);
        return -1;
    }
    if (!adjust_index(s, sq, &i))
        return -1;
    return sq->sq_ass_item(s, i, o);
}

// Deletion uses the assignment slot with a null value, so a type fills one slot for both. The
// check here therefore cannot tell whether deletion is supported; the slot decides that.
int OvSequence_DelItem(OvObject *s, Ov_ssize_t i)
{
    if (s == nullptr) {
        null_error();
        return -1;
    }
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq == nullptr || sq->sq_ass_item == nullptr) {
        OvErr_Format(OvExc_TypeError, "'%.200s' object doesn't support item deletion",
                     Ov_TYPE(s)->tp_name);
        return -1;
    }
    if (!adjust_index(s, sq, &i))
        return -1;
    return sq->sq_ass_item(s, i, nullptr);
}

// Concatenation for callers that mean sequences: the sequence slot is tried before the number
// slots, the reverse of OvNumber_Add.
OvObject *OvSequence_Concat(OvObject *s, OvObject *o)
{
    if (s == nullptr || o == nullptr)
        return null_error();
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq != nullptr && sq->sq_concat != nullptr)
        return sq->sq_concat(s, o);
    // Classes that define only __add__ concatenate through the number slots.
    if (OvSequence_Check(s) && OvSequence_Check(o)) {
        // Both operands passed the sequence check, so this addition is not reached for two plain
        // numbers, which would otherwise be summed.
        OvObject *result = _OvNumber_BinaryDispatch(s, o, OvNB_add);
        if (result != Ov_NotImplemented)
            return result;
        Ov_DECREF(result);
    }
    return type_error("'%.200s' object can't be concatenated", s);
}

// Repeats s count times through its own slot, or through multiplication for classes that define
// only __mul__. The count is not checked here; a negative one is left to the slot.
OvObject *OvSequence_Repeat(OvObject *s, Ov_ssize_t count)
{
    if (s == nullptr)
        return null_error();
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq != nullptr && sq->sq_repeat != nullptr)
        return sq->sq_repeat(s, count);
    if (OvSequence_Check(s)) {
        // The number slots take objects, so the count is boxed for the call and released whatever
        // the outcome.
        OvObject *n = OvInt_FromSsize_t(count);
        if (n == nullptr)
            return nullptr;
        OvObject *result = _OvNumber_BinaryDispatch(s, n, OvNB_multiply);
        Ov_DECREF(n);
        if (result != Ov_NotImplemented)
            return result;
        Ov_DECREF(result);
    }
    return type_error("'%.200s' object can't be repeated", s);
}

// Tries the in-place concat slot, then the plain one, then the number slots in the same two
// stages. The result may be s itself or a new object, and the caller has to use the returned
// reference.
OvObject *OvSequence_InPlaceConcat(OvObject *s, OvObject *o)
{
    if (s == nullptr || o == nullptr)
        return null_error();
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq != nullptr && has_inplace(Ov_TYPE(s)) && sq->sq_inplace_concat != nullptr)
        return sq->sq_inplace_concat(s, o);
    if (sq != nullptr && sq->sq_concat != nullptr)
        return sq->sq_concat(s, o);
    if (OvSequence_Check(s) && OvSequence_Check(o)) {
        OvObject *result = _OvNumber_InPlaceDispatch(s, o, OvNB_inplace_add, OvNB_add);
        if (result != Ov_NotImplemented)
            return result;
        Ov_DECREF(result);
    }
    return type_error("'%.200s' object can't be concatenated", s);
}

// The in-place form of OvSequence_Repeat, with the same order of attempts as
// OvSequence_InPlaceConcat and the same rule about the returned reference.
OvObject *OvSequence_InPlaceRepeat(OvObject *s, Ov_ssize_t count)
{
    if (s == nullptr)
        return null_error();
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq != nullptr && has_inplace(Ov_TYPE(s)) && sq->sq_inplace_repeat != nullptr)
        return sq->sq_inplace_repeat(s, count);
    if (sq != nullptr && sq->sq_repeat != nullptr)
        return sq->sq_repeat(s, count);
    if (OvSequence_Check(s)) {
        OvObject *n = OvInt_FromSsize_t(count);
        if (n == nullptr)
            return nullptr;
        OvObject *result =
            _OvNumber_InPlaceDispatch(s, n, OvNB_inplace_multiply, OvNB_multiply);
        Ov_DECREF(n);
        if (result != Ov_NotImplemented)
            return result;
        Ov_DECREF(result);
    }
    return type_error("'%.200s' object can't be repeated", s);
}

// Both slice bounds counted from the end when negative; the length is fetched at most once.
static bool adjust_bounds(OvObject *s, OvSequenceMethods *sq, Ov_ssize_t *i1, Ov_ssize_t *i2)
{
    // With a length of 5, the bounds -3 and -1 become 2 and 4. A bound that stays negative, such
    // as -9 turning into -4, is left for the slice slot to deal with.
    if ((*i1 < 0 || *i2 < 0) && sq->sq_length != nullptr) {
        Ov_ssize_t n = sq->sq_length(s);
        if (n < 0)
            return false;
        if (*i1 < 0)
            *i1 += n;
        if (*i2 < 0)
            *i2 += n;
    }
    return true;
}

// Uses the slice slot if there is one, else builds a slice object for the subscript slot. In the
// second case negative bounds go in unchanged, so the type has to interpret them itself.
OvObject *OvSequence_GetSlice(OvObject *s, Ov_ssize_t i1, Ov_ssize_t i2)
{
    if (s == nullptr)
        return null_error();
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq != nullptr && sq->sq_slice != nullptr) {
        if (!adjust_bounds(s, sq, &i1, &i2))
            return nullptr;
        return sq->sq_slice(s, i1, i2);
    }
    OvMappingMethods *mp = Ov_TYPE(s)->tp_as_mapping;
    if (mp != nullptr && mp->mp_subscript != nullptr) {
        OvObject *slice = _OvSlice_FromIndices(i1, i2);
        if (slice == nullptr)
            return nullptr;
        OvObject *res = mp->mp_subscript(s, slice);
        Ov_DECREF(slice);
        return res;
    }
    return type_error("'%.200s' object is unsliceable", s);
}

// The same two routes as OvSequence_GetSlice. A null o reaches the slot as a deletion request,
// since no check stops it here.
int OvSequence_SetSlice(OvObject *s, Ov_ssize_t i1, Ov_ssize_t i2, OvObject *o)
{
    if (s == nullptr) {
        null_error();
        return -1;
    }
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq != nullptr && sq->sq_ass_slice != nullptr) {
        if (!adjust_bounds(s, sq, &i1, &i2))
            return -1;
        return sq->sq_ass_slice(s, i1, i2, o);
    }
    OvMappingMethods *mp = Ov_TYPE(s)->tp_as_mapping;
    if (mp != nullptr && mp->mp_ass_subscript != nullptr) {
        OvObject *slice = _OvSlice_FromIndices(i1, i2);
        if (slice == nullptr)
            return -1;
        int res = mp->mp_ass_subscript(s, slice, o);
        Ov_DECREF(slice);
        return res;
    }
    type_error("'%.200s' object doesn't support slice assignment", s);
    return -1;
}

// Goes through the slice assignment slot with a null value; the subscript slot is not tried here.
int OvSequence_DelSlice(OvObject *s, Ov_ssize_t i1, Ov_ssize_t i2)
{
    if (s == nullptr) {
        null_error();
        return -1;
    }
    OvSequenceMethods *sq = Ov_TYPE(s)->tp_as_sequence;
    if (sq != nullptr && sq->sq_ass_slice != nullptr) {
        if (!adjust_bounds(s, sq, &i1, &i2))
            return -1;
        return sq->sq_ass_slice(s, i1, i2, nullptr);
    }
    type_error("'%.200s' object doesn't support slice deletion", s);
    return -1;
}

// Counts by equality or identity over a full iteration of s.
Ov_ssize_t OvSequence_Count(OvObject *s, OvObject *o)
{
    return _OvSequence_IterSearch(s, o, OV_ITERSEARCH_COUNT);
}

// Gives the first position, or -1 with ValueError when o does not occur.
Ov_ssize_t OvSequence_Index(OvObject *s, OvObject *o)
{
    return _OvSequence_IterSearch(s, o, OV_ITERSEARCH_INDEX);
}

// Membership as by the in operator: 1, 0 or -1 with an exception. The type's own sq_contains is
// preferred, which lets a hash table answer without a scan; iteration is the fallback.
int OvSequence_Contains(OvObject *seq, OvObject *ob)
{
    if (seq == nullptr || ob == nullptr) {
        null_error();
        return -1;
    }
    OvTypeObject *tp = Ov_TYPE(seq);
    // The flag must be tested before the slot is read, as it tells whether the type provides
    // sq_contains at all.
    if (OvType_HasFeature(tp, Ov_TPFLAGS_HAVE_SEQUENCE_IN) && tp->tp_as_sequence != nullptr &&
        tp->tp_as_sequence->sq_contains != nullptr)
        return tp->tp_as_sequence->sq_contains(seq, ob);
    return (int)_OvSequence_IterSearch(seq, ob, OV_ITERSEARCH_CONTAINS);
}

int OvSequence_In(OvObject *w, OvObject *v) { return OvSequence_Contains(w, v); }

// True for a type that can be subscripted but has no slice slot, which keeps sequences with a
// subscript slot from passing as mappings. An old-style instance passes on __getitem__ alone, so
// it can satisfy both this check and OvSequence_Check.
int OvMapping_Check(OvObject *o)
{
    if (o == nullptr)
        return 0;
    if (OvInstance_Check(o))
        return instance_has(o, "__getitem__");
    OvTypeObject *tp = Ov_TYPE(o);
    return tp->tp_as_mapping != nullptr && tp->tp_as_mapping->mp_subscript != nullptr &&
           !(tp->tp_as_sequence != nullptr && tp->tp_as_sequence->sq_slice != nullptr);
}

// Looks at the mapping slot only, so a pure sequence gets a TypeError here although OvObject_Size
// would accept it.
Ov_ssize_t OvMapping_Size(OvObject *o)
{
    if (o == nullptr) {
        null_error();
        return -1;
    }
    OvMappingMethods *mp = Ov_TYPE(o)->tp_as_mapping;
    if (mp != nullptr && mp->mp_length != nullptr)
        return mp->mp_length(o);
    OvErr_Format(OvExc_TypeError, "object of type '%.200s' has no len()", Ov_TYPE(o)->tp_name);
    return -1;
}

Ov_ssize_t OvMapping_Length(OvObject *o) { return OvMapping_Size(o); }

// Wraps the C string in a temporary str key and returns a new reference to the item, or null with
// the lookup's exception.
OvObject *OvMapping_GetItemString(OvObject *o, const char *key)
{
    if (o == nullptr || key == nullptr)
        return null_error();
    OvObject *okey = OvString_FromString(key);
    if (okey == nullptr)
        return nullptr;
    OvObject *r = OvObject_GetItem(o, okey);
    Ov_DECREF(okey);
    return r;
}

// A null value is refused as an internal error, so this function cannot be used to delete an item.
int OvMapping_SetItemString(OvObject *o, const char *key, OvObject *value)
{
    if (o == nullptr || key == nullptr || value == nullptr) {
        null_error();
        return -1;
    }
    OvObject *okey = OvString_FromString(key);
    if (okey == nullptr)
        return -1;
    int r = OvObject_SetItem(o, okey, value);
    Ov_DECREF(okey);
    return r;
}

// Answers by trying the lookup and clearing whatever exception it raises. A failing __getitem__
// therefore looks the same as a missing key, and so does a null argument.
int OvMapping_HasKey(OvObject *o, OvObject *key)
{
    OvObject *v = OvObject_GetItem(o, key);
    if (v != nullptr) {
        Ov_DECREF(v);
        return 1;
    }
    OvErr_Clear();
    return 0;
}

int OvMapping_HasKeyString(OvObject *o, const char *key)
{
    // A null key returns before the lookup, so no exception is set and then cleared for it.
    if (key == nullptr)
        return 0;
    OvObject *v = OvMapping_GetItemString(o, key);
    if (v != nullptr) {
        Ov_DECREF(v);
        return 1;
    }
    OvErr_Clear();
    return 0;
}

}  // extern "C"



// ---- Object, call and iteration protocols ----

namespace {

// A special method of o: the attribute along the MRO of o's type (never the instance dict),
// bound to o when it is a descriptor. Null with nothing pending when absent.
OvObject *lookup_special(OvObject *o, OvObject *&cache, const char *name)
{
    // The name is interned on first use and each caller supplies its own cache, so later lookups
    // skip making the string.
    OvObject *attr_name = interned(cache, name);
    if (attr_name == nullptr)
        return nullptr;
    OvTypeObject *tp = Ov_TYPE(o);
    // The lookup result is borrowed, which is why the path without a descriptor adds a reference
    // before returning it.
    OvObject *res = _OvType_Lookup(tp, attr_name);
    if (res == nullptr)
        return nullptr;
    OvTypeObject *rt = Ov_TYPE(res);
    // The flag guards the read of tp_descr_get. A function found on the type becomes a bound
    // method here, so the callers can leave out o as an argument.
    if (OvType_HasFeature(rt, Ov_TPFLAGS_HAVE_CLASS) && rt->tp_descr_get != nullptr)
        return rt->tp_descr_get(res, o, (OvObject *)tp);
    Ov_INCREF(res);
    return res;
}

// These two caches are shared by the helpers below and filled by the first call that needs them.
OvObject *bases_name;
OvObject *class_name;

// o.__bases__ when it is a tuple (new reference). Null otherwise: with nothing pending when
// the attribute is missing (its AttributeError is cleared) or not a tuple.
OvObject *abstract_get_bases(OvObject *o)
{
    if (interned(bases_name, "__bases__") == nullptr)
        return nullptr;
    OvObject *bases = OvObject_GetAttr(o, bases_name);
    if (bases == nullptr) {
        // Errors other than AttributeError stay pending, so callers must check for one before
        // reading null as "not a class".
        if (_OvErr_PendingIs(OvExc_AttributeError))
            OvErr_Clear();
        return nullptr;
    }
    if (!OvTuple_Check(bases)) {
        Ov_DECREF(bases);
        return nullptr;
    }
    return bases;
}

// o.__class__ (new reference), or null with nothing pending: a failed lookup counts as none.
OvObject *abstract_get_class(OvObject *o)
{
    if (interned(class_name, "__class__") == nullptr) {
        // The MemoryError is dropped as well, because callers treat null as "no class" and do not
        // look for an exception.
        OvErr_Clear();
        return nullptr;
    }
    OvObject *cls = OvObject_GetAttr(o, class_name);
    if (cls == nullptr)
        OvErr_Clear();
    return cls;
}

// Is cls reachable from derived along __bases__? 1, 0, or -1 with an exception.
int abstract_issubclass(OvObject *derived, OvObject *cls)
{
    // A reference is held on the class being looked at: __bases__ may be a fresh tuple
    // that is its base's only owner.
    Ov_INCREF(derived);
    // Each exit sets this and breaks, so that the reference held on derived is released in one
    // place.
    int r;
    for (;;) {
        // The comparison is by identity, so a class counts as its own subclass and no user-defined
        // __eq__ is involved.
        if (derived == cls) {
            r = 1;
            break;
        }
        OvObject *bases = abstract_get_bases(derived);
        if (bases == nullptr) {
            // No __bases__ means that the chain ends here without a match, unless the lookup
            // failed with an exception.
            r = OvErr_Occurred() != nullptr ? -1 : 0;
            break;
        }
        Ov_ssize_t n = OvTuple_GET_SIZE(bases);
        if (n == 1) {
            // Single inheritance walks on without recursing.
            OvObject *base = OvTuple_GET_ITEM(bases, 0);
            // The order matters: the base is kept alive first, because releasing the tuple or the
            // old class might otherwise destroy it.
            Ov_INCREF(base);
            Ov_DECREF(bases);
            Ov_DECREF(derived);
            derived = base;
            continue;
        }
        r = 0;
        // Several bases are searched depth first, left to right, stopping at the first match or
        // error. An empty tuple skips the loop and leaves 0, the normal end at a root class.
        for (Ov_ssize_t i = 0; i < n && r == 0; i++)
            r = abstract_issubclass(OvTuple_GET_ITEM(bases, i), cls);
        Ov_DECREF(bases);
        break;
    }
    Ov_DECREF(derived);
    return r;
}

// cls must have a tuple __bases__; else TypeError(message) unless an exception is pending.
bool check_class(OvObject *cls, const char *message)
{
    // Only the shape of the object is checked, so anything with a tuple __bases__ is accepted as a
    // class, whatever its type.
    OvObject *bases = abstract_get_bases(cls);
    if (bases == nullptr) {
        if (OvErr_Occurred() == nullptr)
            OvErr_SetString(OvExc_TypeError, message);
        return false;
    }
    Ov_DECREF(bases);
    return true;
}

// Calls a hook with one argument inside the recursion guard and answers the truth of its
// result: 1, 0 or -1.
int call_check_hook(OvObject *checker, OvObject *arg, const char *where)
{
    // The hook may call isinstance() again, so the depth is limited. This function owns checker
    // and releases it on this early exit as well.
    if (Ov_EnterRecursiveCall(where)) {
        Ov_DECREF(checker);
        return -1;
    }
    OvObject *res = OvObject_CallFunctionObjArgs(checker, arg, nullptr);
    Ov_LeaveRecursiveCall();
    Ov_DECREF(checker);
    if (res == nullptr)
        return -1;
    // Any object may come back from the hook. The truth test turns it into 1 or 0 and can itself
    // fail with -1.
    int ok = OvObject_IsTrue(res);
    Ov_DECREF(res);
    return ok;
}

// The call tail of the formatted calls: a built value that is no tuple is the one argument.
OvObject *call_built(OvObject *callable, OvObject *args)
{
    // Null means that building the arguments failed, and its exception is passed on. Otherwise
    // this function takes over the reference to args.
    if (args == nullptr)
        return nullptr;
    // A format of "i" builds a bare int, which becomes the one-element argument tuple, while "ii"
    // already builds a tuple of two. A single value that is itself a tuple is therefore spread
    // over the parameters.
    if (!OvTuple_Check(args)) {
        OvObject *packed = OvTuple_New(1);
        if (packed == nullptr) {
            Ov_DECREF(args);
            return nullptr;
        }
        // The new tuple takes over the reference to args, so the one release after the call covers
        // both.
        OvTuple_SET_ITEM(packed, 0, args);
        args = packed;
    }
    OvObject *result = OvObject_Call(callable, args, nullptr);
    Ov_DECREF(args);
    return result;
}

// The arguments of a formatted call: an empty tuple for no format, else the built value.
OvObject *build_args(const char *format, va_list va, bool size_t_lengths)
{
    // An empty format must give an empty tuple, because call_built would otherwise wrap the built
    // value as one argument.
    if (format == nullptr || *format == '\0')
        return OvTuple_New(0);
    return size_t_lengths ? _Ov_VaBuildValue_SizeT(format, va) : Ov_VaBuildValue(format, va);
}

// The attribute `name` of o for a formatted method call: it must be callable.
OvObject *callable_attr(OvObject *o, const char *name)
{
    // Returns a new reference that the caller releases after the call.
    OvObject *func = OvObject_GetAttrString(o, name);
    if (func == nullptr)
        return nullptr;
    // Checking before the arguments are built gives a message about the attribute rather than a
    // general one from the call.
    if (!OvCallable_Check(func)) {
        type_error("attribute of type '%.200s' is not callable", func);
        Ov_DECREF(func);
        return nullptr;
    }
    return func;
}

// Packs the arguments up to the first null pointer into a new tuple.
OvObject *objargs_tuple(va_list va)
{
    // The list is walked twice, once to count and once to fill, so the count runs on a copy. The
    // terminating null is essential: without it va_arg would read past the arguments.
    va_list countva;
    va_copy(countva, va);
    Ov_ssize_t n = 0;
    while (va_arg(countva, OvObject *) != nullptr)
        n++;
    va_end(countva);
    OvObject *args = OvTuple_New(n);
    if (args == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *item = va_arg(va, OvObject *);
        // The caller keeps its references to the arguments, and the tuple needs one of its own for
        // each.
        Ov_INCREF(item);
        OvTuple_SET_ITEM(args, i, item);
    }
    return args;
}

}  // namespace

extern "C" {

// Three-way comparison that returns a status and stores the ordering in *result as negative, zero
// or positive. On failure *result is left alone, so it must not be read then.
int OvObject_Cmp(OvObject *o1, OvObject *o2, int *result)
{
    if (o1 == nullptr || o2 == nullptr) {
        null_error();
        return -1;
    }
    // An object equals itself here without its comparison being called.
    if (o1 == o2) {
        *result = 0;
        return 0;
    }
    // Containers compare their elements through nested comparisons, so a structure that contains
    // itself would otherwise exhaust the C stack.
    if (Ov_EnterRecursiveCall(" in cmp"))
        return -1;
    int r = _OvObject_ThreeWayCompare(o1, o2);
    Ov_LeaveRecursiveCall();
    // The comparison's return value cannot signal failure by itself, since a negative number also
    // means "less", so the pending exception decides.
    if (OvErr_Occurred() != nullptr)
        return -1;
    *result = r < 0 ? -1 : r;
    return 0;
}

// The new reference to the type must be released by the caller, unlike the borrowed one from
// Ov_TYPE.
OvObject *OvObject_Type(OvObject *o)
{
    if (o == nullptr)
        return null_error();
    OvObject *t = (OvObject *)Ov_TYPE(o);
    Ov_INCREF(t);
    return t;
}

// The length for len(): the sequence slot is preferred and the mapping slot comes second. A
// failing slot ends the search, so its exception is not hidden by trying the other one.
Ov_ssize_t OvObject_Size(OvObject *o)
{
    if (o == nullptr) {
        null_error();
        return -1;
    }
    OvTypeObject *tp = Ov_TYPE(o);
    OvSequenceMethods *sq = tp->tp_as_sequence;
    if (sq != nullptr && sq->sq_length != nullptr)
        return sq->sq_length(o);
    OvMappingMethods *mp = tp->tp_as_mapping;
    if (mp != nullptr && mp->mp_length != nullptr)
        return mp->mp_length(o);
    OvErr_Format(OvExc_TypeError, "object of type '%.200s' has no len()", tp->tp_name);
    return -1;
}

Ov_ssize_t OvObject_Length(OvObject *o) { return OvObject_Size(o); }

// Estimates how many items o will yield: its real length, else __length_hint__, else defaultvalue.
// TypeError and AttributeError count as "no hint" and are cleared; other exceptions give -1. The
// answer is fit for sizing an allocation and not for bounding a loop.
Ov_ssize_t _OvObject_LengthHint(OvObject *o, Ov_ssize_t defaultvalue)
{
    static OvObject *hint_name;
    // Asking for the length first raises a TypeError for most iterators, which is cleared below.
    Ov_ssize_t n = OvObject_Size(o);
    if (n >= 0)
        return n;
    if (OvErr_Occurred() != nullptr) {
        if (!_OvErr_PendingIs(OvExc_TypeError) && !_OvErr_PendingIs(OvExc_AttributeError))
            return -1;
        OvErr_Clear();
    }
    // Old-style instances are not asked for __length_hint__, since lookup_special searches the
    // type and not the instance's class.
    if (OvInstance_Check(o))
        return defaultvalue;
    OvObject *hint = lookup_special(o, hint_name, "__length_hint__");
    if (hint == nullptr)
        return OvErr_Occurred() != nullptr ? -1 : defaultvalue;
    OvObject *ro = OvObject_CallObject(hint, nullptr);
    Ov_DECREF(hint);
    if (ro == nullptr) {
        if (!_OvErr_PendingIs(OvExc_TypeError) && !_OvErr_PendingIs(OvExc_AttributeError))
            return -1;
        OvErr_Clear();
        return defaultvalue;
    }
    // A hint that is no number is ignored in favour of the default, without an exception.
    Ov_ssize_t rv = OvNumber_Check(ro) ? OvInt_AsSsize_t(ro) : defaultvalue;
    Ov_DECREF(ro);
    return rv;
}

// Subscription as by o[key]. The mapping slot takes any key; a type with sequence slots alone
// needs an index, which is converted to a position here.
OvObject *OvObject_GetItem(OvObject *o, OvObject *key)
{
    if (Ov_UNLIKELY(o == nullptr || key == nullptr))
        return null_error();
    OvTypeObject *tp = Ov_TYPE(o);
    OvMappingMethods *mp = tp->tp_as_mapping;
    if (mp != nullptr && mp->mp_subscript != nullptr)
        return mp->mp_subscript(o, key);
    OvSequenceMethods *sq = tp->tp_as_sequence;
    if (sq != nullptr) {
        if (OvIndex_Check(key)) {
            // An index too large for Ov_ssize_t becomes an IndexError, the same kind of error as
            // an ordinary position out of range.
            Ov_ssize_t i = OvNumber_AsSsize_t(key, OvExc_IndexError);
            if (i == -1 && OvErr_Occurred() != nullptr)
                return nullptr;
            // Delegating adds the treatment of negative indices and the error for a type without
            // an item slot.
            return OvSequence_GetItem(o, i);
        }
        // The message blames the key only if the type can be indexed at all; otherwise the object
        // itself is reported below.
        if (sq->sq_item != nullptr)
            return type_error("sequence index must be integer, not '%.200s'", key);
    }
    return type_error("'%.200s' object has no attribute '__getitem__'", o);
}

// Assignment as by o[key] = value, along the same two routes as OvObject_GetItem. A null value is
// refused here because the slots would take it as a deletion.
int OvObject_SetItem(OvObject *o, OvObject *key, OvObject *value)
{
    if (Ov_UNLIKELY(o == nullptr || key == nullptr || value == nullptr)) {
        null_error();
        return -1;
    }
    OvTypeObject *tp = Ov_TYPE(o);
    OvMappingMethods *mp = tp->tp_as_mapping;
    if (mp != nullptr && mp->mp_ass_subscript != nullptr)
        return mp->mp_ass_subscript(o, key, value);
    OvSequenceMethods *sq = tp->tp_as_sequence;
    if (sq != nullptr) {
        if (OvIndex_Check(key)) {
            Ov_ssize_t i = OvNumber_AsSsize_t(key, OvExc_IndexError);
            if (i == -1 && OvErr_Occurred() != nullptr)
                return -1;
            return OvSequence_SetItem(o, i, value);
        }
        if (sq->sq_ass_item != nullptr) {
            type_error("sequence index must be integer, not '%.200s'", key);
            return -1;
        }
    }
    type_error("'%.200s' object does not support item assignment", o);
    return -1;
}

// Deletion as by del o[key]. It uses the assignment slots with a null value, so a type that
// supports assignment but not deletion has to raise from its slot.
int OvObject_DelItem(OvObject *o, OvObject *key)
{
    if (Ov_UNLIKELY(o == nullptr || key == nullptr)) {
        null_error();
        return -1;
    }
    OvTypeObject *tp = Ov_TYPE(o);
    OvMappingMethods *mp = tp->tp_as_mapping;
    if (mp != nullptr && mp->mp_ass_subscript != nullptr)
        return mp->mp_ass_subscript(o, key, nullptr);
    OvSequenceMethods *sq = tp->tp_as_sequence;
    if (sq != nullptr) {
        if (OvIndex_Check(key)) {
            Ov_ssize_t i = OvNumber_AsSsize_t(key, OvExc_IndexError);
            if (i == -1 && OvErr_Occurred() != nullptr)
                return -1;
            return OvSequence_DelItem(o, i);
        }
        if (sq->sq_ass_item != nullptr) {
            type_error("sequence index must be integer, not '%.200s'", key);
            return -1;
        }
    }
    type_error("'%.200s' object does not support item deletion", o);
    return -1;
}

// Makes a temporary str key for a C string. Deleting a missing key fails with whatever
// OvObject_DelItem raises.
int OvObject_DelItemString(OvObject *o, const char *key)
{
    if (o == nullptr || key == nullptr) {
        null_error();
        return -1;
    }
    OvObject *okey = OvString_FromString(key);
    if (okey == nullptr)
        return -1;
    int ret = OvObject_DelItem(o, okey);
    Ov_DECREF(okey);
    return ret;
}

// The central call path: the other call helpers here end up in this function. args must be a tuple
// and is not checked here, and kwds may be null. Returns a new reference or null with an
// exception.
OvObject *OvObject_Call(OvObject *func, OvObject *args, OvObject *kwds)
{
    if (Ov_UNLIKELY(func == nullptr || args == nullptr))
        return null_error();
    OvTernaryFunc call = Ov_TYPE(func)->tp_call;
    if (Ov_UNLIKELY(call == nullptr)) {
        OvErr_Format(OvExc_TypeError, "'%.200s' object is not callable", Ov_TYPE(func)->tp_name);
        return nullptr;
    }
    // Guards against runaway recursion through user code. A successful enter has to be matched by
    // the leave below, so nothing returns in between.
    if (Ov_EnterRecursiveCall(" while calling a Orvane object"))
        return nullptr;
    OvObject *result = call(func, args, kwds);
    Ov_LeaveRecursiveCall();
    // Callers rely on null coming with an exception. A slot that breaks this rule is reported at
    // the call rather than causing confusion further up.
    if (Ov_UNLIKELY(result == nullptr) && OvErr_Occurred() == nullptr)
        OvErr_SetString(OvExc_SystemError, "NULL result without error in OvObject_Call");
    return result;
}

// The checked front end to OvObject_Call: null args means no arguments, and anything else must be
// a tuple.
OvObject *OvObject_CallObject(OvObject *callable, OvObject *args)
{
    if (args == nullptr) {
        if (callable == nullptr)
            return null_error();
        OvObject *empty = OvTuple_New(0);
        if (empty == nullptr)
            return nullptr;
        OvObject *result = OvObject_Call(callable, empty, nullptr);
        Ov_DECREF(empty);
        return result;
    }
    if (!OvTuple_Check(args)) {
        OvErr_SetString(OvExc_TypeError, "argument list must be a tuple");
        return nullptr;
    }
    return OvObject_Call(callable, args, nullptr);
}

// Calls with arguments built from a format string, as in OvObject_CallFunction(f, "ii", 1, 2). A
// null or empty format calls without arguments.
OvObject *OvObject_CallFunction(OvObject *callable, const char *format, ...)
{
    if (callable == nullptr)
        return null_error();
    va_list va;
    va_start(va, format);
    OvObject *args = build_args(format, va, false);
    va_end(va);
    return call_built(callable, args);
}

// Differs from OvObject_CallFunction only in the builder it uses. The caller must pass lengths in
// the type that builder expects, because variadic arguments are not converted.
OvObject *_OvObject_CallFunction_SizeT(OvObject *callable, const char *format, ...)
{
    if (callable == nullptr)
        return null_error();
    va_list va;
    va_start(va, format);
    OvObject *args = build_args(format, va, true);
    va_end(va);
    return call_built(callable, args);
}

// Looks up a method by its C name and calls it with formatted arguments. The lookup comes first,
// so a missing method fails before any arguments are built.
OvObject *OvObject_CallMethod(OvObject *o, const char *name, const char *format, ...)
{
    if (o == nullptr || name == nullptr)
        return null_error();
    OvObject *func = callable_attr(o, name);
    if (func == nullptr)
        return nullptr;
    va_list va;
    va_start(va, format);
    OvObject *args = build_args(format, va, false);
    va_end(va);
    // call_built disposes of args, so only func is left to release here.
    OvObject *result = call_built(func, args);
    Ov_DECREF(func);
    return result;
}

// The method-call counterpart of _OvObject_CallFunction_SizeT, under the same condition on
// lengths.
OvObject *_OvObject_CallMethod_SizeT(OvObject *o, const char *name, const char *format, ...)
{
    if (o == nullptr || name == nullptr)
        return null_error();
    OvObject *func = callable_attr(o, name);
    if (func == nullptr)
        return nullptr;
    va_list va;
    va_start(va, format);
    OvObject *args = build_args(format, va, true);
    va_end(va);
    OvObject *result = call_built(func, args);
    Ov_DECREF(func);
    return result;
}

// Calls a method with ready-made objects, and the argument list must end with a null pointer. No
// separate callable check is made, as OvObject_Call raises its own TypeError.
OvObject *OvObject_CallMethodObjArgs(OvObject *o, OvObject *name, ...)
{
    if (o == nullptr || name == nullptr)
        return null_error();
    OvObject *func = OvObject_GetAttr(o, name);
    if (func == nullptr)
        return nullptr;
    va_list va;
    va_start(va, name);
    OvObject *args = objargs_tuple(va);
    va_end(va);
    if (args == nullptr) {
        Ov_DECREF(func);
        return nullptr;
    }
    OvObject *result = OvObject_Call(func, args, nullptr);
    Ov_DECREF(args);
    Ov_DECREF(func);
    return result;
}

// The argument list must end with a null pointer, which also means that a null argument by mistake
// cuts the list short. References to the arguments stay with the caller.
OvObject *OvObject_CallFunctionObjArgs(OvObject *callable, ...)
{
    if (callable == nullptr)
        return null_error();
    va_list va;
    va_start(va, callable);
    OvObject *args = objargs_tuple(va);
    va_end(va);
    if (args == nullptr)
        return nullptr;
    OvObject *result = OvObject_Call(callable, args, nullptr);
    Ov_DECREF(args);
    return result;
}

// The default isinstance() test without hooks, so an __instancecheck__ implementation can use it
// without calling itself. Old-style pairs, real types and class-like objects with __bases__ are
// handled in that order.
int _OvObject_RealIsInstance(OvObject *inst, OvObject *cls)
{
    if (OvClass_Check(cls) && OvInstance_Check(inst))
        return OvClass_IsSubclass(((OvInstanceObject *)inst)->in_class, cls);
    if (OvType_Check(cls)) {
        if (OvObject_TypeCheck(inst, (OvTypeObject *)cls))
            return 1;
        // An object may present another class through __class__.
        OvObject *icls = abstract_get_class(inst);
        if (icls == nullptr)
            return 0;
        int r = 0;
        // If __class__ is just the real type, the test above has already given the answer. A proxy
        // that reports another type passes when that type is a subtype of cls.
        if (icls != (OvObject *)Ov_TYPE(inst) && OvType_Check(icls))
            r = OvType_IsSubtype((OvTypeObject *)icls, (OvTypeObject *)cls);
        Ov_DECREF(icls);
        return r;
    }
    if (!check_class(cls,
                     "isinstance() arg 2 must be a class, type, or tuple of classes and types"))
        return -1;
    OvObject *icls = abstract_get_class(inst);
    if (icls == nullptr)
        return 0;
    // For class-like objects the relation is found by walking __bases__ from the instance's
    // __class__.
    int r = abstract_issubclass(icls, cls);
    Ov_DECREF(icls);
    return r;
}

// isinstance() with its full rules: 1, 0, or -1 with an exception. An exact type match is answered
// first, a tuple is tried member by member, then the __instancecheck__ hook of cls runs, and the
// default test comes last.
int OvObject_IsInstance(OvObject *inst, OvObject *cls)
{
    static OvObject *check_name;
    if (inst == nullptr || cls == nullptr) {
        null_error();
        return -1;
    }
    // This shortcut also skips the hook, so __instancecheck__ cannot deny an object whose type is
    // exactly cls.
    if ((OvObject *)Ov_TYPE(inst) == cls)
        return 1;
    if (OvTuple_Check(cls)) {
        // Tuples may be nested, and this guard limits the depth.
        if (Ov_EnterRecursiveCall(" in __instancecheck__"))
            return -1;
        int r = 0;
        Ov_ssize_t n = OvTuple_GET_SIZE(cls);
        // The loop stops at the first match or error, so later members are not checked: with (int,
        // 5) an int passes without the 5 being rejected. An empty tuple gives 0.
        for (Ov_ssize_t i = 0; i < n && r == 0; i++)
            r = OvObject_IsInstance(inst, OvTuple_GET_ITEM(cls, i));
        Ov_LeaveRecursiveCall();
        return r;
    }
    // Old-style classes and instances have no hook on their type, so they go directly to the
    // default test.
    if (!OvClass_Check(cls) && !OvInstance_Check(cls)) {
        OvObject *checker = lookup_special(cls, check_name, "__instancecheck__");
        // call_check_hook takes over the reference to checker.
        if (checker != nullptr)
            return call_check_hook(checker, inst, " in __instancecheck__");
        if (OvErr_Occurred() != nullptr)
            return -1;
    }
    return _OvObject_RealIsInstance(inst, cls);
}

// The default issubclass() test without hooks. Two types or two old-style classes are compared
// directly; a mixed or class-like pair must show a tuple __bases__ on both sides and is then
// walked.
int _OvObject_RealIsSubclass(OvObject *derived, OvObject *cls)
{
    if (OvType_Check(cls) && OvType_Check(derived))
        return OvType_IsSubtype((OvTypeObject *)derived, (OvTypeObject *)cls);
    // The identity test answers for a class compared with itself before the base search is asked.
    if (OvClass_Check(cls) && OvClass_Check(derived))
        return derived == cls || OvClass_IsSubclass(derived, cls);
    if (!check_class(derived, "issubclass() arg 1 must be a class"))
        return -1;
    if (!check_class(cls, "issubclass() arg 2 must be a class or tuple of classes"))
        return -1;
    return abstract_issubclass(derived, cls);
}

// issubclass() with tuples and the __subclasscheck__ hook, in the same order as
// OvObject_IsInstance but without a shortcut for identical arguments.
int OvObject_IsSubclass(OvObject *derived, OvObject *cls)
{
    static OvObject *check_name;
    if (derived == nullptr || cls == nullptr) {
        null_error();
        return -1;
    }
    if (OvTuple_Check(cls)) {
        if (Ov_EnterRecursiveCall(" in __subclasscheck__"))
            return -1;
        int r = 0;
        Ov_ssize_t n = OvTuple_GET_SIZE(cls);
        for (Ov_ssize_t i = 0; i < n && r == 0; i++)
            r = OvObject_IsSubclass(derived, OvTuple_GET_ITEM(cls, i));
        Ov_LeaveRecursiveCall();
        return r;
    }
    if (!OvClass_Check(cls) && !OvInstance_Check(cls)) {
        OvObject *checker = lookup_special(cls, check_name, "__subclasscheck__");
        if (checker != nullptr)
            return call_check_hook(checker, derived, " in __subclasscheck__");
        if (OvErr_Occurred() != nullptr)
            return -1;
    }
    return _OvObject_RealIsSubclass(derived, cls);
}

// Returns a new iterator for o. Types without tp_iter are still iterable when they can be indexed,
// through an iterator that reads successive positions.
OvObject *OvObject_GetIter(OvObject *o)
{
    if (Ov_UNLIKELY(o == nullptr))
        return null_error();
    OvTypeObject *t = Ov_TYPE(o);
    // The flag is tested first because it says whether the type has the tp_iter field to read.
    OvGetIterFunc f = OvType_HasFeature(t, Ov_TPFLAGS_HAVE_ITER) ? t->tp_iter : nullptr;
    if (f == nullptr) {
        if (OvSequence_Check(o))
            return OvSeqIter_New(o);
        return type_error("'%.200s' object is not iterable", o);
    }
    OvObject *res = f(o);
    if (res == nullptr)
        return nullptr;
    OvTypeObject *rt = Ov_TYPE(res);
    // The check happens once here so that OvIter_Next can call tp_iternext without testing it for
    // each item. The placeholder _OvObject_NextNotImplemented counts as having no next function.
    if (Ov_UNLIKELY(!OvType_HasFeature(rt, Ov_TPFLAGS_HAVE_ITER) || rt->tp_iternext == nullptr ||
                    rt->tp_iternext == _OvObject_NextNotImplemented)) {
        OvErr_Format(OvExc_TypeError, "iter() returned non-iterator of type '%.100s'",
                     rt->tp_name);
        Ov_DECREF(res);
        return nullptr;
    }
    return res;
}

// Returns the next item as a new reference. Null without an exception means the end, and null with
// one means an error. The argument must be a real iterator, such as one from OvObject_GetIter,
// because the slot is called unchecked.
OvObject *OvIter_Next(OvObject *iter)
{
    if (Ov_UNLIKELY(iter == nullptr))
        return null_error();
    OvObject *result = Ov_TYPE(iter)->tp_iternext(iter);
    // An iterator may end with or without raising StopIteration; clearing it here gives callers
    // one form of the end to test for.
    if (result == nullptr && OvErr_Occurred() != nullptr && _OvErr_PendingIs(OvExc_StopIteration))
        OvErr_Clear();
    return result;
}

// Applies __format__ of obj to the given specification, where null stands for an empty one. The
// result is a str or unicode object, and a unicode specification makes the result unicode.
OvObject *OvObject_Format(OvObject *obj, OvObject *format_spec)
{
    static OvObject *format_name;
    if (obj == nullptr)
        return null_error();
    // Holds the specification made here, if any, so that the exits can release it without touching
    // one that the caller passed in.
    OvObject *empty = nullptr;
    if (format_spec == nullptr) {
        empty = OvString_FromStringAndSize(nullptr, 0);
        if (empty == nullptr)
            return nullptr;
        format_spec = empty;
    }
    const bool spec_is_unicode = OvUnicode_Check(format_spec);
    if (!spec_is_unicode && !OvString_Check(format_spec)) {
        // This exit needs no clean-up: a specification made here is a str, so only one from the
        // caller can fail the test.
        OvErr_Format(OvExc_TypeError, "format expects arg 2 to be string or unicode, not %.100s",
                     Ov_TYPE(format_spec)->tp_name);
        return nullptr;
    }
    OvObject *result = nullptr;
    OvObject *meth;
    if (OvInstance_Check(obj)) {
        // An old-style instance: its own __format__, else its text's.
        meth = interned(format_name, "__format__") != nullptr
                   ? OvObject_GetAttr(obj, format_name)
                   : nullptr;
        // format_name is null only when interning failed; that exception must stay pending, so the
        // fallback is skipped in that case.
        if (meth == nullptr && format_name != nullptr) {
            OvErr_Clear();
            // The fallback formats the instance's text, made in the same string type as the
            // specification.
            OvObject *text = spec_is_unicode ? OvObject_Unicode(obj) : OvObject_Str(obj);
            Ov_ssize_t spec_len = spec_is_unicode ? OvUnicode_GET_SIZE(format_spec)
                                                  : OvString_GET_SIZE(format_spec);
            if (text == nullptr ||
                (spec_len > 0 &&
                 OvErr_WarnEx(OvExc_PendingDeprecationWarning,
                              "object.__format__ with a non-empty format string is deprecated",
                              1) < 0)) {
                Ov_XDECREF(text);
                Ov_XDECREF(empty);
                return nullptr;
            }
            // The method is bound to the text object and keeps it alive, so the text can be
            // released right after the lookup.
            meth = OvObject_GetAttr(text, format_name);
            Ov_DECREF(text);
        }
    } else {
        // For other objects the method is looked up on the type, so a __format__ stored on the
        // instance is ignored.
        meth = lookup_special(obj, format_name, "__format__");
    }
    if (meth == nullptr) {
        if (OvErr_Occurred() == nullptr)
            OvErr_Format(OvExc_TypeError, "Type %.100s doesn't define __format__",
                         Ov_TYPE(obj)->tp_name);
    } else {
        result = OvObject_CallFunctionObjArgs(meth, format_spec, nullptr);
        Ov_DECREF(meth);
        if (result != nullptr && !OvString_Check(result) && !OvUnicode_Check(result)) {
            OvErr_Format(OvExc_TypeError, "%.100s.__format__ must return string or unicode, not %.100s",
                         Ov_TYPE(obj)->tp_name, Ov_TYPE(result)->tp_name);
            Ov_DECREF(result);
            result = nullptr;
        }
        // The conversion can fail, in which case result becomes null with the exception pending
        // and is returned that way.
        if (result != nullptr && spec_is_unicode && OvString_Check(result)) {
            OvObject *u = OvObject_Unicode(result);
            Ov_DECREF(result);
            result = u;
        }
    }
    Ov_XDECREF(empty);
    return result;
}

}  // extern "C"


// ---- Buffer protocol ----

extern "C" {

// Fills a view for a plain run of bytes: one dimension, item size 1. The shape and strides
// pointers refer to fields of the view itself, so a struct copied by value would still point into
// the old one. The view gets its own reference to obj, which OvBuffer_Release gives back.
int OvBuffer_FillInfo(Ov_buffer *view, OvObject *obj, void *buf, Ov_ssize_t len, int readonly,
                      int flags)
{
    if (view == nullptr)
        return 0;
    // The flag constants may combine several bits, so the masked value is compared with the whole
    // constant; testing for nonzero would accept a partial request.
    if ((flags & OvBUF_WRITABLE) == OvBUF_WRITABLE && readonly == 1) {
        OvErr_SetString(OvExc_BufferError, "Object is not writable.");
        return -1;
    }
    Ov_XINCREF(obj);
    view->obj = obj;
    view->buf = buf;
    view->len = len;
    view->readonly = readonly;
    view->itemsize = 1;
    view->format = (flags & OvBUF_FORMAT) == OvBUF_FORMAT ? (char *)"B" : nullptr;
    view->ndim = 1;
    // A single dimension has len items of one byte, so the length field doubles as the shape and
    // itemsize as the stride. A consumer that did not ask for them gets null.
    view->shape = (flags & OvBUF_ND) == OvBUF_ND ? &view->len : nullptr;
    view->strides = (flags & OvBUF_STRIDES) == OvBUF_STRIDES ? &view->itemsize : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

// Ends the use of a view. The exporter's release function runs while obj is still referenced, then
// the reference is dropped.
void OvBuffer_Release(Ov_buffer *view)
{
    OvObject *obj = view->obj;
    if (obj != nullptr) {
        OvBufferProcs *pb = Ov_TYPE(obj)->tp_as_buffer;
        if (pb != nullptr && pb->bf_releasebuffer != nullptr)
            pb->bf_releasebuffer(obj, view);
        Ov_DECREF(obj);
    }
    // Clearing the owner makes a second release of the same view do nothing.
    view->obj = nullptr;
}

}  // extern "C"

namespace {

// Row-major: the strides grow from the last dimension outwards by the extents.
bool buffer_is_c_contiguous(const Ov_buffer *view)
{
    // A view without strides is C-contiguous by definition, and one without dimensions is a single
    // item.
    if (view->ndim == 0 || view->strides == nullptr)
        return true;
    Ov_ssize_t sd = view->itemsize;
    // With one item the stride is never used to move, so its value does not matter.
    if (view->ndim == 1)
        return view->shape[0] == 1 || view->strides[0] == sd;
    // For extents 2 and 3 with 4-byte items, the last stride must be 4 and the first 3 * 4 = 12.
    for (int i = view->ndim - 1; i >= 0; i--) {
        // An extent of zero means that there are no items, so the remaining strides are
        // irrelevant.
        if (view->shape[i] == 0)
            return true;
        if (view->strides[i] != sd)
            return false;
        sd *= view->shape[i];
    }
    return true;
}

// Column-major: the same walk from the first dimension on.
bool buffer_is_fortran_contiguous(const Ov_buffer *view)
{
    if (view->ndim == 0)
        return true;
    // Missing strides mean row-major layout, which coincides with column-major only when there is
    // one dimension.
    if (view->strides == nullptr)
        return view->ndim == 1;
    Ov_ssize_t sd = view->itemsize;
    if (view->ndim == 1)
        return view->shape[0] == 1 || view->strides[0] == sd;
    // For extents 2 and 3 with 4-byte items, the first stride must be 4 and the second 2 * 4 = 8.
    for (int i = 0; i < view->ndim; i++) {
        if (view->shape[i] == 0)
            return true;
        if (view->strides[i] != sd)
            return false;
        sd *= view->shape[i];
    }
    return true;
}

}  // namespace

extern "C" {

// Answers 1 if the items lie in one unbroken block in the order 'C', 'F' or 'A' for either of
// them. An unknown order gives 0 without an exception.
int OvBuffer_IsContiguous(Ov_buffer *view, char order)
{
    // Suboffsets mean that items are reached through stored pointers, so the memory is not treated
    // as one block.
    if (view->suboffsets != nullptr)
        return 0;
    switch (order) {
    case 'C':
        return buffer_is_c_contiguous(view);
    case 'F':
        return buffer_is_fortran_contiguous(view);
    case 'A':
        return buffer_is_c_contiguous(view) || buffer_is_fortran_contiguous(view);
    default:
        return 0;
    }
}

}  // extern "C"


// ---- Old segment accessors, view access and copying ----

namespace {

// The single segment of an object through one of its segment slots; `missing` is the
// TypeError when the slot or the segment count is absent.
int single_segment(OvObject *obj, const void **buffer, Ov_ssize_t *buffer_len, int which,
                   const char *missing)
{
    if (obj == nullptr || buffer == nullptr || buffer_len == nullptr) {
        null_error();
        return -1;
    }
    OvBufferProcs *pb = Ov_TYPE(obj)->tp_as_buffer;
    // The value of which selects the slot: 0 for characters, 1 for reading, 2 for writing. The
    // segment count slot is needed in each case, and the && order keeps a null table from being
    // read.
    bool present = pb != nullptr && pb->bf_getsegcount != nullptr &&
                   (which == 0   ? pb->bf_getcharbuffer != nullptr
                    : which == 1 ? pb->bf_getreadbuffer != nullptr
                                 : pb->bf_getwritebuffer != nullptr);
    if (!present) {
        OvErr_SetString(OvExc_TypeError, missing);
        return -1;
    }
    // The interface hands out a single pointer, so an object split over several segments cannot be
    // represented.
    if (pb->bf_getsegcount(obj, nullptr) != 1) {
        OvErr_SetString(OvExc_TypeError, "expected a single-segment buffer object");
        return -1;
    }
    // The character slot takes a char pointer and the others a void pointer, hence two variables
    // that are merged after the call.
    void *pp = nullptr;
    char *cp = nullptr;
    Ov_ssize_t len = which == 0   ? pb->bf_getcharbuffer(obj, 0, &cp)
                     : which == 1 ? pb->bf_getreadbuffer(obj, 0, &pp)
                                  : pb->bf_getwritebuffer(obj, 0, &pp);
    // The outputs are written only after this check, so on failure the caller's variables keep
    // their old values.
    if (len < 0)
        return -1;
    if (which == 0)
        pp = cp;
    *buffer = pp;
    *buffer_len = len;
    return 0;
}

// The flag has to be checked before bf_getbuffer is read, since it marks the types whose buffer
// table includes that member.
inline bool has_new_buffer(OvObject *obj)
{
    OvTypeObject *tp = Ov_TYPE(obj);
    return tp->tp_as_buffer != nullptr && OvType_HasFeature(tp, Ov_TPFLAGS_HAVE_NEWBUFFER) &&
           tp->tp_as_buffer->bf_getbuffer != nullptr;
}

// The item at the given indices of a view whose strides are given (the view's own, or the
// C-contiguous ones standing in for a view that has none).
char *item_at(const Ov_buffer *view, const Ov_ssize_t *strides, const Ov_ssize_t *indices)
{
    // With strides 12 and 4, the indices 1 and 2 lead to byte 12 + 8 = 20 from the start.
    char *pointer = (char *)view->buf;
    for (int i = 0; i < view->ndim; i++) {
        pointer += strides[i] * indices[i];
        // A suboffset that is not negative says that this position holds a pointer: it is followed
        // first, then the suboffset is added. This must happen within the loop, because later
        // strides apply to the new address.
        if (view->suboffsets != nullptr && view->suboffsets[i] >= 0)
            pointer = *((char **)pointer) + view->suboffsets[i];
    }
    return pointer;
}

// Per-dimension working storage for an element-wise walk: the index, and the strides when
// the view has none. Freed by its owner.
struct Walk {
    // Owned here and set to zero by start, so a walk begins at the first item.
    Ov_ssize_t *indices = nullptr;
    // Stays null when the view brings its own strides, which keeps the destructor from freeing
    // memory that belongs to the view.
    Ov_ssize_t *own_strides = nullptr;
    // What the walk reads: either the view's strides or own_strides. In the first case the view
    // must outlive the walk.
    const Ov_ssize_t *strides = nullptr;

    // Runs on every way out of the enclosing scope, so the copy functions can return early after a
    // failed start.
    ~Walk()
    {
        OvMem_Free(indices);
        OvMem_Free(own_strides);
    }

    // Must succeed before indices or strides are used. On failure an exception is pending, and
    // whatever was allocated is freed by the destructor.
    bool start(const Ov_buffer *view)
    {
        if (view->ndim < 0) {
            OvErr_NoMemory();
            return false;
        }
        size_t n = (size_t)view->ndim;
        // With zero dimensions one byte is requested, so that a null result can only mean failure.
        indices = (Ov_ssize_t *)OvMem_Malloc(n == 0 ? 1 : n * sizeof(Ov_ssize_t));
        if (indices == nullptr) {
            OvErr_NoMemory();
            return false;
        }
        for (size_t i = 0; i < n; i++)
            indices[i] = 0;
        strides = view->strides;
        if (strides == nullptr && n > 0) {
            own_strides = (Ov_ssize_t *)OvMem_Malloc(n * sizeof(Ov_ssize_t));
            if (own_strides == nullptr) {
                OvErr_NoMemory();
                return false;
            }
            // Missing strides stand for a packed row-major layout, so exactly those are computed.
            // item_at can then treat both kinds of view alike.
            OvBuffer_FillContiguousStrides(view->ndim, view->shape, own_strides,
                                           (int)view->itemsize, 'C');
            strides = own_strides;
        }
        return true;
    }
};

// Element-wise copy between a view and contiguous memory, in the order's index sequence.
int copy_elementwise(Ov_buffer *view, char *contiguous, Ov_ssize_t len, char order, bool to_view)
{
    // The direction depends on to_view; the contiguous side moves forward one item per step while
    // the index selects the place in the view.
    Walk walk;
    if (!walk.start(view))
        return -1;
    // The order decides which index moves fastest, and with it the sequence of items in the
    // contiguous block. Anything except 'F' is treated as row-major.
    void (*step)(int, Ov_ssize_t *, const Ov_ssize_t *) =
        order == 'F' ? _Ov_add_one_to_index_F : _Ov_add_one_to_index_C;
    Ov_ssize_t itemsize = view->itemsize;
    // A length that is not a multiple of the item size is rounded down: 10 bytes of 4-byte items
    // copy 2 items. The test on itemsize avoids a division by zero.
    Ov_ssize_t elements = itemsize > 0 ? len / itemsize : 0;
    for (Ov_ssize_t k = 0; k < elements; k++) {
        char *item = item_at(view, walk.strides, walk.indices);
        if (to_view)
            memcpy(item, contiguous, (size_t)itemsize);
        else
            memcpy(contiguous, item, (size_t)itemsize);
        contiguous += itemsize;
        // After the last item the index wraps round to zero, which does no harm because the loop
        // ends by count.
        step(view->ndim, walk.indices, view->shape);
    }
    return 0;
}

}  // namespace

int _OvBuffer_IsCContiguous(Ov_buffer *view) { return buffer_is_c_contiguous(view); }

int _OvBuffer_IsFortranContiguous(Ov_buffer *view) { return buffer_is_fortran_contiguous(view); }

extern "C" {

// On success *buffer points into obj itself, so it is usable only while obj is alive and its
// memory does not move. The same holds for the read and write variants below.
int OvObject_AsCharBuffer(OvObject *obj, const char **buffer, Ov_ssize_t *buffer_len)
{
    return single_segment(obj, (const void **)buffer, buffer_len, 0,
                          "expected a string or other character buffer object");
}

int OvObject_AsReadBuffer(OvObject *obj, const void **buffer, Ov_ssize_t *buffer_len)
{
    return single_segment(obj, buffer, buffer_len, 1, "expected a readable buffer object");
}

// Uses the write slot, so an object that offers only reading is refused with a TypeError.
int OvObject_AsWriteBuffer(OvObject *obj, void **buffer, Ov_ssize_t *buffer_len)
{
    return single_segment(obj, (const void **)buffer, buffer_len, 2,
                          "expected a writeable buffer object");
}

// A test without an exception for the caller: 1 if there is a read slot and exactly one segment.
// The buffer itself is not fetched.
int OvObject_CheckReadBuffer(OvObject *obj)
{
    OvBufferProcs *pb = Ov_TYPE(obj)->tp_as_buffer;
    if (pb == nullptr || pb->bf_getreadbuffer == nullptr || pb->bf_getsegcount == nullptr)
        return 0;
    return pb->bf_getsegcount(obj, nullptr) == 1;
}

// Asks the exporter to fill the view according to flags. After success the caller owes one
// OvBuffer_Release.
int OvObject_GetBuffer(OvObject *obj, Ov_buffer *view, int flags)
{
    if (!has_new_buffer(obj)) {
        OvErr_Format(OvExc_TypeError, "'%.100s' does not have the buffer interface",
                     Ov_TYPE(obj)->tp_name);
        return -1;
    }
    return Ov_TYPE(obj)->tp_as_buffer->bf_getbuffer(obj, view, flags);
}

// Needs one index per dimension within its extent, and a view whose strides are filled in, because
// the view's own strides are used directly. Nothing is checked.
void *OvBuffer_GetPointer(Ov_buffer *view, Ov_ssize_t *indices)
{
    return item_at(view, view->strides, indices);
}

// Advances an index like an odometer with the last dimension fastest. With extents 2 and 3, (0, 2)
// becomes (1, 0), and (1, 2) wraps to (0, 0) without any signal, so callers must count the steps.
void _Ov_add_one_to_index_C(int nd, Ov_ssize_t *index, const Ov_ssize_t *shape)
{
    for (int k = nd - 1; k >= 0; k--) {
        if (index[k] < shape[k] - 1) {
            index[k]++;
            return;
        }
        // This dimension is at its end, so it restarts and the carry goes on to the next slower
        // one.
        index[k] = 0;
    }
}

// The same carry with the first dimension fastest: with extents 2 and 3, (1, 0) becomes (0, 1).
void _Ov_add_one_to_index_F(int nd, Ov_ssize_t *index, const Ov_ssize_t *shape)
{
    for (int k = 0; k < nd; k++) {
        if (index[k] < shape[k] - 1) {
            index[k]++;
            return;
        }
        index[k] = 0;
    }
}

// Copies up to len bytes of the view into buf in the given order. A larger len is cut to the
// view's length, so buf has to hold only the smaller of the two.
int OvBuffer_ToContiguous(void *buf, Ov_buffer *view, Ov_ssize_t len, char order)
{
    if (len > view->len)
        len = view->len;
    // If the view is already laid out in the requested order, one block copy gives the same bytes
    // as the walk.
    if (OvBuffer_IsContiguous(view, order)) {
        if (len > 0)  // an empty view may have no memory at all
            memcpy(buf, view->buf, (size_t)len);
        return 0;
    }
    return copy_elementwise(view, (char *)buf, len, order, false);
}

// The reverse of OvBuffer_ToContiguous: fills the view from packed memory in the given order. When
// len is shorter than the view, the remaining items keep their contents.
int OvBuffer_FromContiguous(Ov_buffer *view, void *buf, Ov_ssize_t len, char order)
{
    if (len > view->len)
        len = view->len;
    if (OvBuffer_IsContiguous(view, order)) {
        if (len > 0)
            memcpy(view->buf, buf, (size_t)len);
        return 0;
    }
    return copy_elementwise(view, (char *)buf, len, order, true);
}

// Copies the items of src into dest through the buffer interface. Layouts may differ, but dest
// must be at least as long in bytes, and unless both views are contiguous in the same order the
// shapes must match too.
int OvObject_CopyData(OvObject *dest, OvObject *src)
{
    if (!has_new_buffer(dest) || !has_new_buffer(src)) {
        OvErr_SetString(OvExc_TypeError,
                        "both destination and source must have the buffer interface");
        return -1;
    }
    Ov_buffer view_dest, view_src;
    // The destination is requested as writable and the source as read-only, so an exporter can
    // refuse a write to fixed memory at this point.
    if (OvObject_GetBuffer(dest, &view_dest, OvBUF_FULL) != 0)
        return -1;
    if (OvObject_GetBuffer(src, &view_src, OvBUF_FULL_RO) != 0) {
        // The destination view is already held here and has to be given back before returning.
        OvBuffer_Release(&view_dest);
        return -1;
    }
    int result = 0;
    if (view_dest.len < view_src.len) {
        OvErr_SetString(OvExc_BufferError,
                        "destination is too small to receive data from source");
        result = -1;
    } else if ((OvBuffer_IsContiguous(&view_dest, 'C') && OvBuffer_IsContiguous(&view_src, 'C')) ||
               (OvBuffer_IsContiguous(&view_dest, 'F') && OvBuffer_IsContiguous(&view_src, 'F'))) {
        // Only the source's length is copied, so a longer destination keeps its tail.
        memcpy(view_dest.buf, view_src.buf, (size_t)view_src.len);
    } else {
        // The walk locates each item in both views by the same indices: they must agree in
        // every extent, or the destination would be addressed out of its bounds.
        bool same = view_dest.ndim == view_src.ndim;
        for (int i = 0; same && i < view_src.ndim; i++)
            same = view_src.shape != nullptr && view_dest.shape != nullptr &&
                   view_src.shape[i] == view_dest.shape[i];
        // Declared outside the branches so that both are destroyed after the copy, however it
        // ends. An unstarted walk frees null pointers, which is harmless.
        Walk walk_src, walk_dest;
        if (!same) {
            OvErr_SetString(OvExc_BufferError, "destination and source must have the same shape");
            result = -1;
        } else if (!walk_src.start(&view_src) || !walk_dest.start(&view_dest)) {
            result = -1;
        } else {
            // The product of the extents, 1 for a view without dimensions, so a single item is
            // copied then. An extent of zero gives 0 and the loop does not run.
            Ov_ssize_t elements = 1;
            for (int k = 0; k < view_src.ndim; k++)
                elements *= view_src.shape[k];
            while (elements-- > 0) {
                // The index moves before the copy, so the walk starts at the second item and
                // reaches the first one last, through the wrap to zero. Since the steps equal the
                // number of items, each is copied once.
                _Ov_add_one_to_index_C(view_src.ndim, walk_src.indices, view_src.shape);
                // The source's index addresses both views; the destination's walk contributes just
                // its strides.
                memcpy(item_at(&view_dest, walk_dest.strides, walk_src.indices),
                       item_at(&view_src, walk_src.strides, walk_src.indices),
                       (size_t)view_src.itemsize);
            }
        }
    }
    // Both views are released on success and on error alike, after the last access to their
    // memory.
    OvBuffer_Release(&view_dest);
    OvBuffer_Release(&view_src);
    return result;
}

// Writes the strides of a packed array into the caller's array of nd entries. For extents 2 and 3
// with 4-byte items, 'F' gives 4 and 8, and any other order gives 12 and 4.
void OvBuffer_FillContiguousStrides(int nd, Ov_ssize_t *shape, Ov_ssize_t *strides, int itemsize,
                                    char order)
{
    Ov_ssize_t sd = itemsize;
    if (order == 'F') {
        for (int k = 0; k < nd; k++) {
            // The stride is stored before it is multiplied, as each one covers the extents of the
            // faster dimensions and not its own.
            strides[k] = sd;
            sd *= shape[k];
        }
    } else {
        for (int k = nd - 1; k >= 0; k--) {
            strides[k] = sd;
            sd *= shape[k];
        }
    }
}

}  // extern "C"
