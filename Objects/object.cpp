// The generic object protocol: reference counts and the plain constructors; repr, str,
// printing and comparison; hashing, attributes, truth, coercion and dir; None and
// NotImplemented; the start-up readying of the built-in types; the repr guard and the
// trashcan.
#include "internal/core.h"
#include "internal/object.h"
#include "internal/typeslots.h"
#include "platform/ovplatform.h"
#include <cmath>

// Turns a generic request on an object into calls through the slots of its type, with a fixed
// fallback order for when a slot is empty or declines. Comparison has two layers, rich and
// three-way, that feed each other and end in a default order, so operands no slot can compare
// still get an answer. Attribute access resolves names through the type first and then the
// instance dictionary. The state shared between calls is small: interned names cached on first
// use, the per-thread list of running reprs, and the chains of objects whose destruction was put
// off.
OV_SOURCE_FILE("Objects\\object");

extern "C" {

// Reflection of each rich-comparison code: a < b is b > a, and so on.
int _Ov_SwappedOp[] = {Ov_GT, Ov_GE, Ov_EQ, Ov_NE, Ov_LT, Ov_LE};

// The function forms of the counting macros; the X variants let a null pointer through, so callers
// need no check of their own.
void Ov_IncRef(OvObject *o) { Ov_XINCREF(o); }

void Ov_DecRef(OvObject *o) { Ov_XDECREF(o); }

// Accepts the raw result of an allocation, null included, so an allocator can pass it straight in
// and have the failure turned into a memory error here. The object starts with one reference,
// which belongs to the caller.
OvObject *OvObject_Init(OvObject *op, OvTypeObject *tp)
{
    if (op == nullptr)
        return OvErr_NoMemory();
    Ov_TYPE(op) = tp;
    Ov_REFCNT(op) = 1;
    return op;
}

// Same contract as OvObject_Init, with the item count stored as well. The size has to be right
// from the start, since code such as _OvObject_GetDictPtr computes addresses from it.
OvVarObject *OvObject_InitVar(OvVarObject *op, OvTypeObject *tp, Ov_ssize_t size)
{
    if (op == nullptr)
        return (OvVarObject *)OvErr_NoMemory();
    op->ob_size = size;
    Ov_TYPE(op) = tp;
    Ov_REFCNT(op) = 1;
    return op;
}

// Sets only the type and the reference count; the fields a type adds after them are the caller's
// to fill before anything can read or deallocate the object.
OvObject *_OvObject_New(OvTypeObject *tp)
{
    OvObject *op = (OvObject *)OvObject_Malloc((size_t)tp->tp_basicsize);
    return OvObject_Init(op, tp);
}

// The byte size is computed first, and a size that cannot be formed is reported as a memory error
// before anything is allocated.
OvVarObject *_OvObject_NewVar(OvTypeObject *tp, Ov_ssize_t nitems)
{
    size_t size;
    if (!_OvObject_VarSize(tp, nitems, 0, &size))
        return (OvVarObject *)OvErr_NoMemory();
    OvVarObject *op = (OvVarObject *)OvObject_Malloc(size);
    return OvObject_InitVar(op, tp, nitems);
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Shared helpers.

namespace {

// Issues a warning of the given category at stack level 1; 0, or -1 when it became an
// exception.
inline int issue_warning(OvObject *category, const char *message)
{
    return OvErr_WarnEx(category, message, 1);
}

// The feature flag decides, not the field: a type without the flag counts as having no rich
// comparison, whatever its tp_richcompare holds.
inline OvRichCmpFunc rich_slot(OvTypeObject *t)
{
    return OvType_HasFeature(t, Ov_TPFLAGS_HAVE_RICHCOMPARE) ? t->tp_richcompare : nullptr;
}

// Process-wide interned names, made on first use and kept.
OvObject *interned(OvObject **cache, const char *text)
{
    // The cache keeps the reference, so callers get a borrowed one and must not release it. After
    // a failure the cache stays null and the next call tries again.
    if (*cache == nullptr)
        *cache = OvString_InternFromString(text);
    return *cache;
}

// The C runtime's "%p": 16 upper-case hex digits, no prefix.
struct PointerText {
    // Sixteen digits and the terminating zero.
    char text[17];
    explicit PointerText(const void *p) { OvPlat_FormatPointer(text, p); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Printing and representation.

extern "C" {

// Prints through tp_print when the type has one; otherwise it makes the str or repr and prints
// that string by calling itself one level deeper. Returns 0, or a nonzero value with an exception
// set when the string or the stream fails.
int _OvObject_InternalPrint(OvObject *op, FILE *fp, int flags, int depth)
{
    // A type whose text again lacks tp_print would recurse without end. Depth starts at 0 in
    // OvObject_Print, so levels 0 to 10 are served and the eleventh nested call is refused.
    if (depth > 10) {
        OvErr_SetString(OvExc_RuntimeError, "print recursion");
        return -1;
    }
    if (OvErr_CheckSignals() != 0)
        return -1;
    // Drops an error left on the stream by earlier output, so that the ferror test at the end
    // reports only what this call wrote.
    clearerr(fp);
    int ret = 0;
    // The interpreter lock is released around these writes once it exists.
    if (op == nullptr) {
        fputs("<nil>", fp);
    } else if (Ov_REFCNT(op) <= 0) {
        // An object with a count of zero or less may be half destroyed, so its type is not touched
        // and only the count and address are shown.
        fprintf(fp, "<refcnt %d at %s>", (int)(Ov_long)(Ov_ulong)(uint64_t)Ov_REFCNT(op),
                PointerText(op).text);
    } else {
        OvTypeObject *tp = Ov_TYPE(op);
        if (tp->tp_print != nullptr) {
            ret = tp->tp_print(op, fp, flags);
            if (ret != 0)
                return ret;
        } else {
            OvObject *s = (flags & Ov_PRINT_RAW) ? OvObject_Str(op) : OvObject_Repr(op);
            if (s == nullptr)
                return -1;
            // The text is already final, so it is printed raw whatever the flags were; otherwise a
            // repr would get quoted a second time.
            ret = _OvObject_InternalPrint(s, fp, Ov_PRINT_RAW, depth + 1);
            Ov_DECREF(s);
            if (ret != 0)
                return ret;
        }
    }
    // Stream errors do not show in the return values of fputs and fprintf here, so they are picked
    // up once at the end. The flag is cleared after the exception is made, leaving the stream
    // usable.
    if (ferror(fp)) {
        OvErr_SetFromErrnoWithFilenameObject(OvExc_IOError, nullptr);
        clearerr(fp);
        return -1;
    }
    return 0;
}

int OvObject_Print(OvObject *op, FILE *fp, int flags)
{
    return _OvObject_InternalPrint(op, fp, flags, 0);
}

// A debugging aid that writes to stderr and ignores the result of the print, so the type, count
// and address lines follow even when the object's own repr fails.
void _OvObject_Dump(OvObject *op)
{
    if (op == nullptr) {
        fputs("NULL\n", stderr);
        return;
    }
    // The interpreter lock is taken around the print once it exists, so that this can be
    // called from any thread.
    fputs("object  : ", stderr);
    (void)OvObject_Print(op, stderr, 0);
    OvTypeObject *tp = Ov_TYPE(op);
    fprintf(stderr, "\ntype    : %s\nrefcount: %d\naddress : %s\n",
            tp == nullptr ? "NULL" : tp->tp_name, (int)(Ov_long)(Ov_ulong)(uint64_t)Ov_REFCNT(op),
            PointerText(op).text);
}

// Hands back a new reference to a str, or null with an exception set. A unicode result from
// tp_repr is encoded on the way out and any other type is refused, so callers can rely on a str.
OvObject *OvObject_Repr(OvObject *v)
{
    if (OvErr_CheckSignals() != 0)
        return nullptr;
    if (v == nullptr)
        return OvString_FromString("<NULL>");
    OvTypeObject *tp = Ov_TYPE(v);
    if (tp->tp_repr == nullptr)
        return OvString_FromFormat("<%s object at %p>", tp->tp_name, (void *)v);
    // Container reprs call back into this function for their items; the recursion count turns very
    // deep nesting into an exception instead of a stack overflow. Every successful enter needs its
    // leave, which is why the leave comes before the result is examined.
    if (Ov_EnterRecursiveCall(" while getting the repr of an object"))
        return nullptr;
    OvObject *res = tp->tp_repr(v);
    Ov_LeaveRecursiveCall();
    if (res == nullptr)
        return nullptr;
    // Null for the encoding and the error mode selects the defaults. The unicode object is
    // released whether or not the encoding worked, and a failure travels on as null.
    if (OvUnicode_Check(res)) {
        OvObject *str = OvUnicodeUCS2_AsEncodedString(res, nullptr, nullptr);
        Ov_DECREF(res);
        return str;
    }
    if (!OvString_Check(res)) {
        OvErr_Format(OvExc_TypeError, "__repr__ returned non-string (type %.200s)",
                     Ov_TYPE(res)->tp_name);
        Ov_DECREF(res);
        return nullptr;
    }
    return res;
}

// The inner form of str(), which may return unicode as well as str. OvObject_Str builds on it and
// encodes unicode, so a caller that can handle both types avoids that conversion here.
OvObject *_OvObject_Str(OvObject *v)
{
    if (v == nullptr)
        return OvString_FromString("<NULL>");
    // Exact strings are returned as they are, with a new reference. Subclasses go on to tp_str,
    // since they may override it.
    if (OvString_CheckExact(v) || OvUnicode_CheckExact(v)) {
        Ov_INCREF(v);
        return v;
    }
    OvTypeObject *tp = Ov_TYPE(v);
    if (tp->tp_str == nullptr)
        return OvObject_Repr(v);
    if (Ov_EnterRecursiveCall(" while getting the str of an object"))
        return nullptr;
    OvObject *res = tp->tp_str(v);
    Ov_LeaveRecursiveCall();
    if (res == nullptr)
        return nullptr;
    if (!OvString_Check(res) && !OvUnicode_Check(res)) {
        OvErr_Format(OvExc_TypeError, "__str__ returned non-string (type %.200s)",
                     Ov_TYPE(res)->tp_name);
        Ov_DECREF(res);
        return nullptr;
    }
    return res;
}

// Narrows the result of _OvObject_Str to a plain str. Null passes through untouched with its
// exception, and text outside the default encoding makes the encoding step fail with null.
OvObject *OvObject_Str(OvObject *v)
{
    OvObject *res = _OvObject_Str(v);
    if (res == nullptr || !OvUnicode_Check(res))
        return res;
    OvObject *str = OvUnicodeUCS2_AsEncodedString(res, nullptr, nullptr);
    Ov_DECREF(res);
    return str;
}

// Looks for __unicode__ first, then falls back to the object's own text, its tp_str or its repr.
// Whatever comes out is decoded to unicode if it is not unicode already.
OvObject *OvObject_Unicode(OvObject *v)
{
    if (v == nullptr) {
        OvObject *s = OvString_FromString("<NULL>");
        if (s == nullptr)
            return nullptr;
        OvObject *u = OvUnicodeUCS2_FromEncodedObject(s, nullptr, "strict");
        Ov_DECREF(s);
        return u;
    }
    if (OvUnicode_CheckExact(v)) {
        Ov_INCREF(v);
        return v;
    }
    static OvObject *unicode_name = nullptr;
    if (interned(&unicode_name, "__unicode__") == nullptr && OvErr_Occurred())
        return nullptr;
    OvObject *res = nullptr;
    // Keeps apart "no __unicode__ exists" and "it exists but failed". Only the first may fall
    // back; in the second case res is null with the exception still set and must be returned as it
    // is.
    bool found = false;
    if (OvInstance_Check(v)) {
        // Old-style instances: the instance's own attribute, called as it is.
        OvObject *attr = OvObject_GetAttr(v, unicode_name);
        if (attr != nullptr) {
            found = true;
            res = OvObject_CallObject(attr, nullptr);
            Ov_DECREF(attr);
        } else {
            // Any failure to fetch the attribute counts as its absence here, so the error is
            // cleared before the fallback runs.
            OvErr_Clear();
        }
    } else if (OvObject *func = _OvType_Lookup(Ov_TYPE(v), unicode_name)) {
        found = true;
        OvDescrGetFunc get = Ov_TYPE(func)->tp_descr_get;
        // The lookup gives a borrowed function while the descriptor's getter gives a new
        // reference. The increment for the case without a getter evens this out, so that one
        // release after the call fits both.
        OvObject *bound = get != nullptr ? get(func, v, (OvObject *)Ov_TYPE(v)) : func;
        if (bound == nullptr)
            return nullptr;
        if (get == nullptr)
            Ov_INCREF(bound);
        res = OvObject_CallObject(bound, nullptr);
        Ov_DECREF(bound);
    } else if (OvErr_Occurred()) {
        return nullptr;
    }
    if (!found) {
        if (OvUnicode_Check(v)) {
            // A unicode subclass without __unicode__ is copied into an exact unicode object,
            // taking its characters directly and bypassing any tp_str it defines.
            res = OvUnicodeUCS2_FromUnicode(OvUnicode_AS_UNICODE(v), OvUnicode_GET_SIZE(v));
        } else if (OvString_CheckExact(v)) {
            Ov_INCREF(v);
            res = v;
        } else if (Ov_TYPE(v)->tp_str != nullptr) {
            res = Ov_TYPE(v)->tp_str(v);
        } else {
            res = OvObject_Repr(v);
        }
    }
    if (res == nullptr || OvUnicode_Check(res))
        return res;
    // Reached with a str, or with a wrong type from tp_str or __unicode__, which the decoder is
    // left to judge. The intermediate object is released on both outcomes.
    OvObject *u = OvUnicodeUCS2_FromEncodedObject(res, OvUnicodeUCS2_GetDefaultEncoding(), "strict");
    Ov_DECREF(res);
    return u;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Comparison. Three-way results inside: -1, 0, 1; 2 "not implemented"; -2 (or below) error.

namespace {

// Brings a tp_compare result into the contract, reporting slots that break it.
int checked_compare(int c)
{
    // A pending exception outranks the returned number: the answer becomes -2 even if the slot
    // returned 0 or 1. A slot that returns something other than -1 or -2 in that case also earns a
    // warning.
    if (OvErr_Occurred() != nullptr) {
        if (c != -1 && c != -2) {
            OvObject *t, *v, *tb;
            // The slot's exception is set aside because a warning cannot be issued properly while
            // another error is pending. If the warning itself becomes an exception, that one
            // replaces the original, which is dropped.
            OvErr_Fetch(&t, &v, &tb);
            if (issue_warning(OvExc_RuntimeWarning,
                              "tp_compare didn't return -1 or -2 for exception") < 0) {
                Ov_XDECREF(t);
                Ov_XDECREF(v);
                Ov_XDECREF(tb);
            } else {
                OvErr_Restore(t, v, tb);
            }
        }
        return -2;
    }
    if (c < -1 || c > 1) {
        if (issue_warning(OvExc_RuntimeWarning, "tp_compare didn't return -1, 0 or 1") < 0)
            return -2;
        // Out-of-range answers are folded by sign: 7 becomes 1 and -5 becomes -1. Without this a
        // slot returning 2 would be taken for "not implemented" and one returning -2 for an error.
        return c < -1 ? -1 : 1;
    }
    return c;
}

// The rich attempt: a proper subtype's reflected slot first, then v's, then w's.
OvObject *try_rich_compare(OvObject *v, OvObject *w, int op)
{
    OvTypeObject *tv = Ov_TYPE(v), *tw = Ov_TYPE(w);
    OvRichCmpFunc f;
    OvObject *res;
    // When w's type is a proper subtype of v's, it is asked first so that it can override the base
    // behaviour even from the right-hand side.
    if (tv != tw && OvType_IsSubtype(tw, tv) && (f = rich_slot(tw)) != nullptr) {
        // The operands trade places, so the operator is reflected too: v < w is asked of w as w >
        // v. The table is indexed by the operator code, so its entries have to stay in the order
        // of those codes.
        res = f(w, v, _Ov_SwappedOp[op]);
        if (res != Ov_NotImplemented)
            return res;
        // NotImplemented is counted like any other object, so a declined attempt must release it
        // before the next one starts.
        Ov_DECREF(res);
    }
    if ((f = rich_slot(tv)) != nullptr) {
        res = f(v, w, op);
        if (res != Ov_NotImplemented)
            return res;
        Ov_DECREF(res);
    }
    if ((f = rich_slot(tw)) != nullptr)
        return f(w, v, _Ov_SwappedOp[op]);
    Ov_RETURN_NOTIMPLEMENTED;
}

// The tp_compare that classes defining __cmp__ get: it answers for mixed operands itself.
// Found once in the special-method table.
OvCmpFunc class_cmp_dispatcher()
{
    // The slot table is searched by name once and the pointer is kept. If no entry matches, the
    // cache stays null, callers skip the dispatcher, and the next call searches again.
    static OvCmpFunc dispatcher = nullptr;
    if (Ov_UNLIKELY(dispatcher == nullptr)) {
        for (int i = 0; i < _OvSlotDefs_Count; i++) {
            if (strcmp(_OvSlotDefs[i].name, "__cmp__") == 0) {
                dispatcher = (OvCmpFunc)_OvSlotDefs[i].function;
                break;
            }
        }
    }
    return dispatcher;
}

// The three-way attempt through tp_compare, coercing mixed operands: -2..2.
int try_3way_compare(OvObject *v, OvObject *w)
{
    // Old-style instances speak the -2..2 convention themselves.
    if (OvInstance_Check(v))
        return Ov_TYPE(v)->tp_compare(v, w);
    if (OvInstance_Check(w))
        return Ov_TYPE(w)->tp_compare(v, w);
    // One shared tp_compare means both operands have the layout that function expects, so it can
    // be called without coercion.
    OvCmpFunc f = Ov_TYPE(v)->tp_compare;
    if (f != nullptr && f == Ov_TYPE(w)->tp_compare)
        return checked_compare(f(v, w));
    // Checked before coercion because a class with __cmp__ takes operands of foreign types as they
    // are. It is enough that either side uses the dispatcher.
    OvCmpFunc dispatcher = class_cmp_dispatcher();
    if (dispatcher != nullptr &&
        (f == dispatcher || Ov_TYPE(w)->tp_compare == dispatcher))
        return dispatcher(v, w);
    // On 0 the local v and w are replaced by converted objects with new references, which must be
    // released below. On a positive or negative result there is nothing to release.
    int c = OvNumber_CoerceEx(&v, &w);
    if (c < 0)
        return -2;
    if (c > 0)
        return 2;
    // The slots are read again, since coercion may have changed the types of both operands. If the
    // converted pair still shares no tp_compare, the answer is 2 and the caller moves on to its
    // next fallback.
    f = Ov_TYPE(v)->tp_compare;
    if (f != nullptr && f == Ov_TYPE(w)->tp_compare) {
        c = f(v, w);
        Ov_DECREF(v);
        Ov_DECREF(w);
        return checked_compare(c);
    }
    Ov_DECREF(v);
    Ov_DECREF(w);
    return 2;
}

// The name a type sorts by in the default order: numbers have the empty name.
inline const char *order_name(OvTypeObject *t)
{
    // The empty string sorts before any other name, so numbers come before every non-numeric type:
    // an int against a list compares "" with "list" and the int is smaller.
    OvNumberMethods *nb = t->tp_as_number;
    return nb != nullptr && (nb->nb_int != nullptr || nb->nb_float != nullptr) ? "" : t->tp_name;
}

// The default order of objects that do not compare otherwise: -1, 0 or 1.
int default_3way_compare(OvObject *v, OvObject *w)
{
    OvTypeObject *tv = Ov_TYPE(v), *tw = Ov_TYPE(w);
    if (tv == tw) {
        // Objects of one type are ordered by address. The order is stable while both live, but
        // says nothing about their contents.
        uintptr_t vv = (uintptr_t)v, ww = (uintptr_t)w;
        return vv < ww ? -1 : (vv > ww ? 1 : 0);
    }
    // None sorts before everything else, numbers included, so it is tested before the names. Both
    // operands cannot be None here, because they would have had the same type.
    if (v == Ov_None)
        return -1;
    if (w == Ov_None)
        return 1;
    int c = strcmp(order_name(tv), order_name(tw));
    if (c != 0)
        return c < 0 ? -1 : 1;
    // Two types can have equal names here, as any two numeric types do, both being "". The address
    // of the type object breaks the tie, so operands of different types never come out equal.
    return (uintptr_t)tv < (uintptr_t)tw ? -1 : 1;
}

// Three-way from rich comparisons: ==, then <, then >; 2 when none answers.
int try_rich_to_3way_compare(OvObject *v, OvObject *w)
{
    // Equality comes first, so that a type answering only == can still settle the equal case. For
    // 3 against 5 the tries give false, then true for <, and the outcome is -1.
    static constexpr struct {
        int op;
        int outcome;
    } kTries[] = {{Ov_EQ, 0}, {Ov_LT, -1}, {Ov_GT, 1}};
    for (const auto &t : kTries) {
        // Tested on every round because the comparison just made runs foreign code, which could
        // change the type of an operand.
        if (rich_slot(Ov_TYPE(v)) == nullptr && rich_slot(Ov_TYPE(w)) == nullptr)
            break;
        OvObject *res = try_rich_compare(v, w, t.op);
        if (res == nullptr)
            return -2;
        if (res == Ov_NotImplemented) {
            Ov_DECREF(res);
            // A declined operator does not end the search; the following ones may still be
            // answered.
            continue;
        }
        // A rich comparison may return any object, so its truth value decides, and working that
        // out can fail as well.
        int ok = OvObject_IsTrue(res);
        Ov_DECREF(res);
        if (ok < 0)
            return -2;
        if (ok)
            return t.outcome;
    }
    return 2;
}

// Gives a new reference to the shared True or False object, as callers expect to own what a
// comparison returns.
inline OvObject *bool_object(bool b)
{
    OvObject *r = b ? Ov_True : Ov_False;
    Ov_INCREF(r);
    return r;
}

// The answer of op for a three-way result c.
OvObject *convert_3way_to_object(int op, int c)
{
    // For c = -1 the answers to <, <= and != are true and the others false; for c = 0 they are <=,
    // == and >=. The default branch stands for >=. The error value must be filtered out before
    // this point, or it would read as "less".
    switch (op) {
    case Ov_LT: return bool_object(c < 0);
    case Ov_LE: return bool_object(c <= 0);
    case Ov_EQ: return bool_object(c == 0);
    case Ov_NE: return bool_object(c != 0);
    case Ov_GT: return bool_object(c > 0);
    default: return bool_object(c >= 0);
    }
}

// The rich comparison from the three-way attempt, with the default order as the last word.
OvObject *try_3way_to_rich_compare(OvObject *v, OvObject *w, int op)
{
    int c = try_3way_compare(v, w);
    if (c >= 2) {
        // The warning concerns only ordering between different types, since == and != between them
        // remain meaningful. If it is turned into an exception, the comparison fails.
        if (Ov_Ov3kWarningFlag && Ov_TYPE(v) != Ov_TYPE(w) && op != Ov_EQ && op != Ov_NE &&
            issue_warning(OvExc_DeprecationWarning,
                          "comparing unequal types not supported in 3.x") < 0)
            return nullptr;
        c = default_3way_compare(v, w);
    }
    // Old-style instances pass their result through unchecked, so -2 can arrive from them as well
    // as from the checked paths.
    if (c <= -2)
        return nullptr;
    return convert_3way_to_object(op, c);
}

}  // namespace

extern "C" {

// Order of attempts: the common type's own tp_compare, then rich comparisons, then tp_compare with
// coercion, then the default order. An error leaves as a negative number with an exception
// pending.
int _OvObject_ThreeWayCompare(OvObject *v, OvObject *w)
{
    OvTypeObject *tv = Ov_TYPE(v);
    int c;
    if (tv == Ov_TYPE(w) && tv->tp_compare != nullptr) {
        if (!OvInstance_Check(v))
            return checked_compare(tv->tp_compare(v, w));
        // Two old-style instances go on when neither answered.
        c = tv->tp_compare(v, w);
        if (c != 2)
            return c;
    }
    // The slots are consulted only if at least one side has them. A result of 2 means every
    // operator declined, and the three-way road is tried next.
    if (rich_slot(tv) != nullptr || rich_slot(Ov_TYPE(w)) != nullptr) {
        c = try_rich_to_3way_compare(v, w);
        if (c < 2)
            return c;
    }
    c = try_3way_compare(v, w);
    if (c < 2)
        return c;
    return default_3way_compare(v, w);
}

// The public three-way comparison. Since -1 means both "less" and "failed", a caller that gets a
// negative result has to check for a pending exception to tell them apart.
int OvObject_Compare(OvObject *v, OvObject *w)
{
    if (v == nullptr || w == nullptr) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    // An object equals itself here without its type being asked, which also spares the recursion
    // bookkeeping.
    if (v == w)
        return 0;
    if (Ov_EnterRecursiveCall(" in cmp"))
        return -1;
    int result = _OvObject_ThreeWayCompare(v, w);
    Ov_LeaveRecursiveCall();
    // Folds the internal error code -2 into -1, so callers see only -1, 0 or 1.
    return result < 0 ? -1 : result;
}

// Returns a new reference to whatever object the comparison produced, not necessarily a bool, or
// null with an exception set. Both exits after the recursion check go through the done label, so
// the enter and leave calls stay paired.
OvObject *OvObject_RichCompare(OvObject *v, OvObject *w, int op)
{
    if (Ov_EnterRecursiveCall(" in cmp"))
        return nullptr;
    OvObject *res;
    OvTypeObject *tv = Ov_TYPE(v);
    // The fast path for operands of one type (old-style instances take the general road).
    if (tv == Ov_TYPE(w) && !OvInstance_Check(v)) {
        // Two plain ints answer at once, as their three-way comparison would.
        if (tv == &OvInt_Type) {
            // The values are compared, not subtracted, because a difference could overflow: the
            // smallest long minus 1 would come out positive.
            Ov_long a = OvInt_AS_LONG(v), b = OvInt_AS_LONG(w);
            res = convert_3way_to_object(op, a < b ? -1 : a > b ? 1 : 0);
            goto done;
        }
        OvRichCmpFunc frich = rich_slot(tv);
        if (frich != nullptr) {
            res = frich(v, w, op);
            if (res != Ov_NotImplemented)
                goto done;
            Ov_DECREF(res);
        }
        if (tv->tp_compare != nullptr) {
            int c = checked_compare(tv->tp_compare(v, w));
            // checked_compare has already reduced errors to -2, so -1 here is a true "less" and
            // must not be taken for a failure.
            res = c == -2 ? nullptr : convert_3way_to_object(op, c);
            goto done;
        }
    }
    // Reached by mixed types and old-style instances, and also by two objects of one type whose
    // rich slot declined and which have no tp_compare.
    res = try_rich_compare(v, w, op);
    if (res != Ov_NotImplemented)
        goto done;
    Ov_DECREF(res);
    res = try_3way_to_rich_compare(v, w, op);
done:
    Ov_LeaveRecursiveCall();
    return res;
}

int OvObject_RichCompareBool(OvObject *v, OvObject *w, int op)
{
    // Identity implies equality, whatever the type's own comparison says.
    if (v == w) {
        if (op == Ov_EQ)
            return 1;
        if (op == Ov_NE)
            return 0;
    }
    // With identical operands, operators other than == and != still come here, as identity does
    // not decide them for every type.
    OvObject *res = OvObject_RichCompare(v, w, op);
    if (res == nullptr)
        return -1;
    int ok;
    // The bool test only saves a call to OvObject_IsTrue. That call can return a negative value,
    // which is passed on as the error result.
    if (OvBool_Check(res))
        ok = res == Ov_True;
    else
        ok = OvObject_IsTrue(res);
    Ov_DECREF(res);
    return ok;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Hashing and the placeholder slots.

extern "C" {

// Numbers that compare equal must hash equal, or a dict would keep 1 and 1.0 as separate keys.
// Integral values therefore take the hash of the equal integer, and the rest mix their mantissa
// and exponent.
Ov_long _Ov_HashDouble(double v)
{
    // NaN and the infinities are dealt with first because neither the integer conversion nor the
    // mantissa arithmetic below is meaningful for them.
    if (std::isnan(v))
        return 0;
    if (std::isinf(v))
        return v > 0 ? 314159 : -271828;
    double intpart;
    double fractpart = std::modf(v, &intpart);
    Ov_ulong x;
    if (fractpart == 0.0) {
        // Integral: hash like the equal int or long.
        if (intpart > 1073741823.0 || intpart < -1073741823.0) {
            // Beyond this bound the value goes through a long object and its hash. The bound stays
            // well inside the range of Ov_long, so the direct cast further down cannot overflow.
            OvObject *plong = OvLong_FromDouble(v);
            if (plong == nullptr)
                return -1;
            Ov_long h = OvObject_Hash(plong);
            Ov_DECREF(plong);
            return h;
        }
        x = (Ov_ulong)(Ov_long)intpart;
    } else {
        int expo;
        v = std::frexp(v, &expo);
        // The mantissa is cut into two pieces of 31 bits. For 1.5, frexp gives 0.75 and exponent
        // 1; hipart is 1610612736, lopart is 0, and the exponent adds 32768, which makes the hash
        // 1610645504.
        v *= 2147483648.0;  // 2**31
        Ov_long hipart = (Ov_long)v;
        v = (v - (double)hipart) * 2147483648.0;
        Ov_long lopart = (Ov_long)v;
        // The sum is formed in unsigned arithmetic, where wrapping around is defined; signed
        // overflow would not be.
        x = (Ov_ulong)hipart + (Ov_ulong)lopart + ((Ov_ulong)(Ov_long)expo << 15);
    }
    Ov_long h = (Ov_long)x;
    // A hash of -1 is kept for errors, so a computed -1 is moved to -2. The value -1.0 takes this
    // path.
    return h == -1 ? -2 : h;
}

// Shifts out the four low address bits, which are commonly zero for aligned blocks and would crowd
// the hash table slots: 0x1230 gives 0x123. The value -1 is avoided as in _Ov_HashDouble.
Ov_long _Ov_HashPointer(void *p)
{
    Ov_long x = (Ov_long)(Ov_ulong)((uintptr_t)p >> 4);
    return x == -1 ? -2 : x;
}

// Can be placed in a tp_hash slot to mark a type as unhashable; OvObject_Hash also calls it
// directly. The -1 it returns always comes with the TypeError set.
Ov_long OvObject_HashNotImplemented(OvObject *v)
{
    OvErr_Format(OvExc_TypeError, "unhashable type: '%.200s'", Ov_TYPE(v)->tp_name);
    return -1;
}

Ov_long OvObject_Hash(OvObject *v)
{
    OvTypeObject *tp = Ov_TYPE(v);
    if (Ov_LIKELY(tp->tp_hash != nullptr))
        return tp->tp_hash(v);
    // A type never readied may still inherit a hash from its bases.
    if (tp->tp_dict == nullptr) {
        // Readying may fill the slot by inheritance, so the slot is looked at again afterwards.
        // Without this, a type used too early would be hashed by address although its base defines
        // a hash.
        if (OvType_Ready(tp) < 0)
            return -1;
        if (tp->tp_hash != nullptr)
            return tp->tp_hash(v);
    }
    // Types that define equality but no hash are unhashable; the rest hash by address.
    if (tp->tp_compare != nullptr || rich_slot(tp) != nullptr)
        return OvObject_HashNotImplemented(v);
    // Suits only types with identity comparison: an address hash on a type with its own equality
    // would give equal objects different hashes.
    return _Ov_HashPointer(v);
}

// For tp_iter slots of objects that are their own iterator; the caller of the slot expects a new
// reference.
OvObject *OvObject_SelfIter(OvObject *obj)
{
    Ov_INCREF(obj);
    return obj;
}

// A placeholder for the slot that fetches the next item: it raises a TypeError naming the type
// instead of leaving the slot null.
OvObject *_OvObject_NextNotImplemented(OvObject *self)
{
    OvErr_Format(OvExc_TypeError, "'%.200s' object is not iterable", Ov_TYPE(self)->tp_name);
    return nullptr;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Attributes.

namespace {

// The attribute-name rule: a str is used as it is; a unicode name stands for its text in the
// default encoding (the str cached in the object when `cached`, else a new one released with
// the holder); anything else is a TypeError. get() is null when the name was refused.
class AttrName {
public:
    AttrName(OvObject *name, bool cached)
    {
        if (Ov_LIKELY(OvString_Check(name))) {
            // Borrowed from the caller, so the name passed in must outlive this holder. On a
            // failed encoding or a wrong type both pointers end up null, and the exception is
            // already set.
            name_ = name;
        } else if (OvUnicode_Check(name)) {
            if (cached) {
                name_ = _OvUnicodeUCS2_AsDefaultEncodedString(name, nullptr);
            } else {
                owned_ = OvUnicodeUCS2_AsEncodedString(name, nullptr, nullptr);
                name_ = owned_;
            }
        } else {
            OvErr_Format(OvExc_TypeError, "attribute name must be string, not '%.200s'",
                         Ov_TYPE(name)->tp_name);
        }
    }
    ~AttrName() { Ov_XDECREF(owned_); }
    AttrName(const AttrName &) = delete;
    AttrName &operator=(const AttrName &) = delete;
    OvObject *get() const { return name_; }

private:
    // The pointer that get() hands out. It is never released through this field; if the text was
    // newly made, owned_ has the same pointer and holds the reference.
    OvObject *name_ = nullptr;
    OvObject *owned_ = nullptr;
};

// Always returns null, so that a caller can set the error and return in one statement. The name
// must already be a str, as its characters are read directly.
inline OvObject *no_attribute(OvObject *obj, OvObject *name)
{
    OvErr_Format(OvExc_AttributeError, "'%.50s' object has no attribute '%.400s'",
                 Ov_TYPE(obj)->tp_name, OvString_AS_STRING(name));
    return nullptr;
}

}  // namespace

extern "C" {

// Prefers the slot that takes a name object over the older one that takes characters, and reports
// a missing attribute if the type has neither. The result is a new reference.
OvObject *OvObject_GetAttr(OvObject *v, OvObject *name)
{
    AttrName attr(name, true);
    if ((name = attr.get()) == nullptr)
        return nullptr;
    OvTypeObject *tp = Ov_TYPE(v);
    if (Ov_LIKELY(tp->tp_getattro != nullptr))
        return tp->tp_getattro(v, name);
    if (tp->tp_getattr != nullptr)
        return tp->tp_getattr(v, OvString_AS_STRING(name));
    return no_attribute(v, name);
}

// The reverse preference of OvObject_GetAttr: if the type has a slot taking characters, it is used
// at once, which saves building a string object. Otherwise the name is interned and the general
// function is called.
OvObject *OvObject_GetAttrString(OvObject *v, const char *name)
{
    OvTypeObject *tp = Ov_TYPE(v);
    if (tp->tp_getattr != nullptr)
        return tp->tp_getattr(v, (char *)name);
    OvObject *w = OvString_InternFromString(name);
    if (w == nullptr)
        return nullptr;
    OvObject *res = OvObject_GetAttr(v, w);
    Ov_DECREF(w);
    return res;
}

// Every failure of the lookup is taken as "no such attribute" and cleared, including errors raised
// by a property or a __getattr__. A caller that must tell these apart should use OvObject_GetAttr.
int OvObject_HasAttr(OvObject *v, OvObject *name)
{
    OvObject *res = OvObject_GetAttr(v, name);
    if (res != nullptr) {
        Ov_DECREF(res);
        return 1;
    }
    OvErr_Clear();
    return 0;
}

// Follows OvObject_HasAttr in treating every error as absence, and never leaves an exception
// pending.
int OvObject_HasAttrString(OvObject *v, const char *name)
{
    OvObject *res = OvObject_GetAttrString(v, name);
    if (res != nullptr) {
        Ov_DECREF(res);
        return 1;
    }
    OvErr_Clear();
    return 0;
}

// A null value asks for deletion, and the slots are called with that null. Returns 0, or a
// negative value with an exception set.
int OvObject_SetAttr(OvObject *v, OvObject *name, OvObject *value)
{
    AttrName attr(name, false);
    if ((name = attr.get()) == nullptr)
        return -1;
    OvTypeObject *tp = Ov_TYPE(v);
    // Interning may replace the string that name points to and release the old one. The extra
    // reference makes sure that what is released belongs to this function and not to the caller;
    // the matching release at the end drops whichever string name then holds.
    Ov_INCREF(name);
    OvString_InternInPlace(&name);
    int err;
    if (tp->tp_setattro != nullptr) {
        err = tp->tp_setattro(v, name, value);
    } else if (tp->tp_setattr != nullptr) {
        err = tp->tp_setattr(v, OvString_AS_STRING(name), value);
    } else {
        // Only shapes the message: a type that can be read but not written is called read-only,
        // while one without attribute slots at all is said to have no attributes.
        const char *what = value == nullptr ? "del" : "assign to";
        if (tp->tp_getattr == nullptr && tp->tp_getattro == nullptr)
            OvErr_Format(OvExc_TypeError, "'%.100s' object has no attributes (%s .%.100s)",
                         tp->tp_name, what, OvString_AS_STRING(name));
        else
            OvErr_Format(OvExc_TypeError,
                         "'%.100s' object has only read-only attributes (%s .%.100s)",
                         tp->tp_name, what, OvString_AS_STRING(name));
        err = -1;
    }
    Ov_DECREF(name);
    return err;
}

// Mirrors OvObject_GetAttrString: a character-based slot is called directly, and otherwise an
// interned name goes through OvObject_SetAttr. A null value deletes here as well.
int OvObject_SetAttrString(OvObject *v, const char *name, OvObject *value)
{
    OvTypeObject *tp = Ov_TYPE(v);
    if (tp->tp_setattr != nullptr)
        return tp->tp_setattr(v, (char *)name, value);
    OvObject *s = OvString_InternFromString(name);
    if (s == nullptr)
        return -1;
    int res = OvObject_SetAttr(v, s, value);
    Ov_DECREF(s);
    return res;
}

// Gives the address of the object's dictionary slot, not the dictionary, so a setter can store a
// new one there. Null means the type has no such slot; a non-null result may still point to an
// empty one.
OvObject **_OvObject_GetDictPtr(OvObject *obj)
{
    OvTypeObject *tp = Ov_TYPE(obj);
    if (!(tp->tp_flags & Ov_TPFLAGS_HAVE_CLASS))
        return nullptr;
    Ov_ssize_t dictoffset = tp->tp_dictoffset;
    if (dictoffset == 0)
        return nullptr;
    if (dictoffset < 0) {
        // Counted back from the end of a variable-size object; longs keep their sign in
        // ob_size, hence the magnitude.
        Ov_ssize_t n = Ov_SIZE(obj);
        if (n < 0)
            n = -n;
        // A negative offset is measured from the end of the object: with a total size of 64 bytes
        // and an offset of -8, the slot lies at byte 56.
        dictoffset += (Ov_ssize_t)_OvObject_VAR_SIZE(tp, n);
    }
    return (OvObject **)((char *)obj + dictoffset);
}

// Precedence is: data descriptor on the type, entry in the instance dictionary, other descriptor
// on the type, plain class attribute. A caller may supply the dictionary to search; with null the
// object's own is used. The result is a new reference.
OvObject *_OvObject_GenericGetAttrWithDict(OvObject *obj, OvObject *name, OvObject *dict)
{
    AttrName attr(name, false);
    if ((name = attr.get()) == nullptr)
        return nullptr;
    OvTypeObject *tp = Ov_TYPE(obj);
    if (Ov_UNLIKELY(tp->tp_dict == nullptr) && OvType_Ready(tp) < 0)
        return nullptr;
    // Keeps the name alive through the lookups and descriptor calls below, which can run arbitrary
    // code. It is released at done on every path from here on.
    Ov_INCREF(name);

    OvObject *res = nullptr;
    OvDescrGetFunc f = nullptr;
    OvObject *descr = _OvType_Lookup(tp, name);
    if (descr != nullptr) {
        // The lookup result is borrowed from a class dictionary. A comparison or a getter could
        // remove it from there, so it is held until the end.
        Ov_INCREF(descr);
        OvTypeObject *dt = Ov_TYPE(descr);
        if (dt->tp_flags & Ov_TPFLAGS_HAVE_CLASS) {
            // Remembered for later: if the descriptor has no setter, its getter is used only after
            // the instance dictionary has been searched. This is what lets an instance attribute
            // hide a method of the same name.
            f = dt->tp_descr_get;
            // A data descriptor takes precedence over the instance dictionary.
            if (f != nullptr && dt->tp_descr_set != nullptr) {
                res = f(descr, obj, (OvObject *)tp);
                goto done;
            }
        }
    }

    if (dict == nullptr) {
        OvObject **dictptr = _OvObject_GetDictPtr(obj);
        if (dictptr != nullptr)
            dict = *dictptr;
    }
    if (dict != nullptr) {
        // The dictionary search can call key comparisons, which could replace the object's
        // dictionary, so it is held meanwhile. The value found is borrowed and must get its own
        // reference before the dictionary is released.
        Ov_INCREF(dict);
        res = OvDict_GetItem(dict, name);
        if (res != nullptr) {
            Ov_INCREF(res);
            Ov_DECREF(dict);
            goto done;
        }
        Ov_DECREF(dict);
    }

    if (f != nullptr) {
        res = f(descr, obj, (OvObject *)tp);
        goto done;
    }
    if (descr != nullptr) {
        // The reference taken above moves to the result; clearing descr keeps the release at done
        // from dropping it again.
        res = descr;
        descr = nullptr;
        goto done;
    }
    no_attribute(obj, name);
done:
    Ov_XDECREF(descr);
    Ov_DECREF(name);
    return res;
}

OvObject *OvObject_GenericGetAttr(OvObject *obj, OvObject *name)
{
    return _OvObject_GenericGetAttrWithDict(obj, name, nullptr);
}

// A data descriptor on the type takes the write; failing that, the dictionary does. With neither,
// the error tells a name that does not exist from one that the class defines but the instance
// cannot change. A null value deletes.
int _OvObject_GenericSetAttrWithDict(OvObject *obj, OvObject *name, OvObject *value,
                                     OvObject *dict)
{
    AttrName attr(name, false);
    if ((name = attr.get()) == nullptr)
        return -1;
    OvTypeObject *tp = Ov_TYPE(obj);
    if (Ov_UNLIKELY(tp->tp_dict == nullptr) && OvType_Ready(tp) < 0)
        return -1;
    Ov_INCREF(name);

    int res = -1;
    // The borrowed result is used after the dictionary step only to be compared with null, so it
    // needs no reference of its own there.
    OvObject *descr = _OvType_Lookup(tp, name);
    if (descr != nullptr) {
        OvTypeObject *dt = Ov_TYPE(descr);
        if ((dt->tp_flags & Ov_TPFLAGS_HAVE_CLASS) && dt->tp_descr_set != nullptr) {
            // Held across the call: the setter may drop the class attribute.
            Ov_INCREF(descr);
            res = dt->tp_descr_set(descr, obj, value);
            Ov_DECREF(descr);
            goto done;
        }
    }

    if (dict == nullptr) {
        OvObject **dictptr = _OvObject_GetDictPtr(obj);
        if (dictptr != nullptr) {
            dict = *dictptr;
            // The dictionary is created on the first store. A deletion on an object without one
            // creates nothing and ends in the attribute errors below.
            if (dict == nullptr && value != nullptr) {
                dict = OvDict_New();
                if (dict == nullptr)
                    goto done;
                *dictptr = dict;
            }
        }
    }
    if (dict != nullptr) {
        // Storing or deleting can release an old value whose destructor replaces the object's
        // dictionary, so the one in use is held until the operation is over.
        Ov_INCREF(dict);
        if (value == nullptr)
            res = OvDict_DelItem(dict, name);
        else
            res = OvDict_SetItem(dict, name, value);
        Ov_DECREF(dict);
        // Deleting a missing name is an attribute error carrying the name.
        if (res < 0 && _OvErr_PendingIs(OvExc_KeyError))
            OvErr_SetObject(OvExc_AttributeError, name);
        goto done;
    }

    if (descr == nullptr)
        OvErr_Format(OvExc_AttributeError, "'%.100s' object has no attribute '%.200s'",
                     tp->tp_name, OvString_AS_STRING(name));
    else
        OvErr_Format(OvExc_AttributeError, "'%.50s' object attribute '%.400s' is read-only",
                     tp->tp_name, OvString_AS_STRING(name));
done:
    Ov_DECREF(name);
    return res;
}

int OvObject_GenericSetAttr(OvObject *obj, OvObject *name, OvObject *value)
{
    return _OvObject_GenericSetAttrWithDict(obj, name, value, nullptr);
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Truth, coercion, callability.

extern "C" {

// Asks nb_nonzero first, then the mapping length, then the sequence length; an object with none of
// these is true. Returns 1, 0, or a negative value on error. The three shared constants are
// answered without any slot call.
int OvObject_IsTrue(OvObject *v)
{
    if (v == Ov_True)
        return 1;
    if (v == Ov_False || v == Ov_None)
        return 0;
    OvTypeObject *tp = Ov_TYPE(v);
    Ov_ssize_t res;
    if (tp->tp_as_number != nullptr && tp->tp_as_number->nb_nonzero != nullptr) {
        int r = tp->tp_as_number->nb_nonzero(v);
        // Positive answers become 1, while 0 and negative error values pass unchanged.
        return r > 0 ? 1 : r;
    }
    if (tp->tp_as_mapping != nullptr && tp->tp_as_mapping->mp_length != nullptr)
        res = tp->tp_as_mapping->mp_length(v);
    else if (tp->tp_as_sequence != nullptr && tp->tp_as_sequence->sq_length != nullptr)
        res = tp->tp_as_sequence->sq_length(v);
    else
        return 1;
    // A negative length is an error; keep it negative without truncating it to 0.
    return res > 0 ? 1 : (res < 0 ? -1 : 0);
}

// Negates the truth value but lets an error through, since a plain logical not would turn a
// negative value into 0.
int OvObject_Not(OvObject *v)
{
    int res = OvObject_IsTrue(v);
    if (res < 0)
        return res;
    return res == 0;
}

// Brings two operands to a common type in place. 0 means success with new references in both
// pointers, a negative value means an error, and 1 means neither side could do it, with no
// references handed out.
int OvNumber_CoerceEx(OvObject **pv, OvObject **pw)
{
    OvObject *v = *pv, *w = *pw;
    // Operands of one type need no conversion, but still get references so that success always
    // means the same to the caller. Types with the CHECKTYPES flag are not covered by this
    // shortcut and go on to their own coerce slots.
    if (Ov_TYPE(v) == Ov_TYPE(w) && !OvType_HasFeature(Ov_TYPE(v), Ov_TPFLAGS_CHECKTYPES)) {
        Ov_INCREF(v);
        Ov_INCREF(w);
        return 0;
    }
    int res;
    OvNumberMethods *nb = Ov_TYPE(v)->tp_as_number;
    if (nb != nullptr && nb->nb_coerce != nullptr) {
        res = nb->nb_coerce(pv, pw);
        if (res <= 0)
            return res;
    }
    nb = Ov_TYPE(w)->tp_as_number;
    if (nb != nullptr && nb->nb_coerce != nullptr) {
        // The pointers are swapped because the slot expects its own type first; the results still
        // land in the right places, as each pointer keeps to its operand.
        res = nb->nb_coerce(pw, pv);
        if (res <= 0)
            return res;
    }
    return 1;
}

// The strict form: where OvNumber_CoerceEx reports 1 without an exception, this one raises a
// TypeError, so the result is 0 or negative.
int OvNumber_Coerce(OvObject **pv, OvObject **pw)
{
    int err = OvNumber_CoerceEx(pv, pw);
    if (err <= 0)
        return err;
    OvErr_SetString(OvExc_TypeError, "number coercion failed");
    return -1;
}

// Reports 1 or 0 and leaves no exception behind. Null is accepted and is not callable.
int OvCallable_Check(OvObject *x)
{
    if (x == nullptr)
        return 0;
    if (OvInstance_Check(x)) {
        // An instance is callable when it has a __call__ attribute.
        OvObject *call = OvObject_GetAttrString(x, "__call__");
        if (call == nullptr) {
            OvErr_Clear();
            return 0;
        }
        Ov_DECREF(call);
        return 1;
    }
    // New-style objects are judged by the slot of their type, so a __call__ stored on the instance
    // alone has no effect here.
    return Ov_TYPE(x)->tp_call != nullptr;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// dir().

namespace {

// Holds the interned "__dir__" for dir_object once it has been made.
OvObject *dir_name_cache = nullptr;

// Merges the __dict__ of aclass and, recursively, of its __bases__ into dict; 0 or -1.
int merge_class_dict(OvObject *dict, OvObject *aclass)
{
    // Missing attributes are no error: an object without __dict__ adds nothing, and one without
    // __bases__ ends the recursion. Only the keys matter in the end, so it does no harm that a
    // base overwrites values merged earlier.
    OvObject *classdict = OvObject_GetAttrString(aclass, "__dict__");
    if (classdict == nullptr) {
        OvErr_Clear();
    } else {
        int status = OvDict_Update(dict, classdict);
        Ov_DECREF(classdict);
        if (status < 0)
            return -1;
    }
    OvObject *bases = OvObject_GetAttrString(aclass, "__bases__");
    if (bases == nullptr) {
        OvErr_Clear();
        return 0;
    }
    OvSequenceMethods *sq = Ov_TYPE(bases)->tp_as_sequence;
    // A __bases__ that is no sequence or cannot tell its length is treated like an absent one,
    // using -1 for both cases.
    Ov_ssize_t n = sq != nullptr && sq->sq_length != nullptr ? sq->sq_length(bases) : -1;
    if (n < 0) {
        OvErr_Clear();
        Ov_DECREF(bases);
        return 0;
    }
    for (Ov_ssize_t i = 0; i < n; i++) {
        // Fetches a new reference for each base, which stays held during the recursion, and bases
        // itself is released on every way out.
        OvObject *base = OvSequence_GetItem(bases, i);
        if (base == nullptr) {
            Ov_DECREF(bases);
            return -1;
        }
        int status = merge_class_dict(dict, base);
        Ov_DECREF(base);
        if (status < 0) {
            Ov_DECREF(bases);
            return -1;
        }
    }
    Ov_DECREF(bases);
    return 0;
}

// Adds the str items of the list attribute attrname of obj to dict as keys; 0 or -1.
int merge_list_attr(OvObject *dict, OvObject *obj, const char *attrname)
{
    OvObject *list = OvObject_GetAttrString(obj, attrname);
    if (list == nullptr) {
        OvErr_Clear();
        return 0;
    }
    int result = 0;
    if (OvList_Check(list)) {
        // The size is read anew on each round, since adding a key can run code that shortens the
        // list. Items that are not str are skipped without complaint.
        for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(list); i++) {
            OvObject *item = OvList_GET_ITEM(list, i);
            if (OvString_Check(item) && OvDict_SetItem(dict, item, Ov_None) < 0) {
                result = -1;
                break;
            }
        }
        if (result == 0 && Ov_Ov3kWarningFlag &&
            issue_warning(OvExc_DeprecationWarning,
                          "__members__ and __methods__ not supported in 3.x") < 0)
            result = -1;
    }
    Ov_DECREF(list);
    return result;
}

// The names of the running scope: the keys of the current frame's locals mapping.
OvObject *dir_locals()
{
    // Fast local variables live outside the mapping, so they are copied into f_locals before its
    // keys are read; otherwise dir() in a function would show stale or missing names.
    OvFrameObject *frame = OvEval_GetFrame();
    if (frame != nullptr)
        OvFrame_FastToLocals(frame);
    if (frame == nullptr || frame->f_locals == nullptr) {
        OvErr_SetString(OvExc_SystemError, "frame does not exist");
        return nullptr;
    }
    OvObject *names = OvObject_CallMethod(frame->f_locals, "keys", nullptr);
    if (names == nullptr)
        return nullptr;
    // The locals may be a mapping of any type, whose keys() can return anything, but the caller
    // sorts the result as a list.
    if (!OvList_Check(names)) {
        OvErr_Format(OvExc_TypeError, "dir(): expected keys() of locals to be a list, not '%.200s'",
                     Ov_TYPE(names)->tp_name);
        Ov_DECREF(names);
        return nullptr;
    }
    return names;
}

// The keys of a dict made from the class's attributes.
OvObject *dir_type(OvObject *obj)
{
    OvObject *dict = OvDict_New();
    if (dict == nullptr)
        return nullptr;
    // The merged dict serves as a set, so a name defined in several bases is listed once.
    OvObject *result = merge_class_dict(dict, obj) == 0 ? OvDict_Keys(dict) : nullptr;
    Ov_DECREF(dict);
    return result;
}

// The instance's own attributes, the old member lists, then its class's.
OvObject *dir_instance(OvObject *obj)
{
    OvObject *dict = OvObject_GetAttrString(obj, "__dict__");
    if (dict == nullptr) {
        OvErr_Clear();
        // An object without a __dict__, or with one that is not a dict, starts from an empty dict,
        // so its class still contributes names.
        dict = OvDict_New();
    } else if (!OvDict_Check(dict)) {
        Ov_DECREF(dict);
        dict = OvDict_New();
    } else {
        // Works on a copy, because the merges that follow would otherwise write the class's names
        // into the instance itself.
        OvObject *copy = OvDict_Copy(dict);
        Ov_DECREF(dict);
        dict = copy;
    }
    if (dict == nullptr)
        return nullptr;
    OvObject *result = nullptr;
    if (merge_list_attr(dict, obj, "__members__") == 0 &&
        merge_list_attr(dict, obj, "__methods__") == 0) {
        // Takes the class from the __class__ attribute and not from the type, so an old-style
        // instance or a proxy lists the class it claims to have.
        OvObject *itsclass = OvObject_GetAttrString(obj, "__class__");
        int status = 0;
        if (itsclass == nullptr) {
            OvErr_Clear();
        } else {
            status = merge_class_dict(dict, itsclass);
            Ov_DECREF(itsclass);
        }
        if (status == 0)
            result = OvDict_Keys(dict);
    }
    Ov_DECREF(dict);
    return result;
}

// The names of a module: the keys of its namespace.
OvObject *dir_module(OvObject *obj)
{
    OvObject *dict = OvObject_GetAttrString(obj, "__dict__");
    if (dict == nullptr)
        return nullptr;
    OvObject *result = nullptr;
    if (OvDict_Check(dict)) {
        result = OvDict_Keys(dict);
    } else {
        // The name is needed only for the message. If it is missing, OvModule_GetName has set its
        // own error and the null result carries that one instead.
        const char *name = OvModule_GetName(obj);
        if (name != nullptr)
            OvErr_Format(OvExc_TypeError, "%.200s.__dict__ is not a dictionary", name);
    }
    Ov_DECREF(dict);
    return result;
}

// The default listing: a module's namespace, a type's attributes with its bases', or an
// instance's own attributes with its class's.
OvObject *dir_default(OvObject *obj)
{
    // Modules are tested first so that only their namespace is listed; the instance listing would
    // add the names of the module type too.
    if (OvModule_Check(obj))
        return dir_module(obj);
    if (OvType_Check(obj) || OvClass_Check(obj))
        return dir_type(obj);
    return dir_instance(obj);
}

// dir(obj) through __dir__ when the type defines it, else the default listing.
OvObject *dir_object(OvObject *obj)
{
    OvObject *name = interned(&dir_name_cache, "__dir__");
    if (name == nullptr)
        return nullptr;
    OvObject *dirfunc;
    if (OvInstance_Check(obj)) {
        // An old-style instance is asked through its own attribute.
        dirfunc = OvObject_GetAttr(obj, name);
        if (dirfunc == nullptr) {
            if (!OvErr_ExceptionMatches(OvExc_AttributeError))
                return nullptr;
            OvErr_Clear();
            return dir_default(obj);
        }
    } else {
        dirfunc = _OvType_Lookup(Ov_TYPE(obj), name);
        if (dirfunc == nullptr) {
            // A null from the lookup may hide an error, which must not be mistaken for an absent
            // __dir__.
            if (OvErr_Occurred() != nullptr)
                return nullptr;
            return dir_default(obj);
        }
        OvDescrGetFunc f = Ov_TYPE(dirfunc)->tp_descr_get;
        if (f != nullptr) {
            // The lookup result is borrowed, while the bound method is a new reference. The other
            // branch takes a reference, so the single release after the call is right for both.
            dirfunc = f(dirfunc, obj, (OvObject *)Ov_TYPE(obj));
            if (dirfunc == nullptr)
                return nullptr;
        } else {
            Ov_INCREF(dirfunc);
        }
    }
    // If the argument tuple cannot be made, the call is skipped, and the common clean-up below
    // still releases the method.
    OvObject *args = OvTuple_New(0);
    OvObject *result = args != nullptr ? OvObject_Call(dirfunc, args, nullptr) : nullptr;
    Ov_XDECREF(args);
    Ov_DECREF(dirfunc);
    if (result != nullptr && !OvList_Check(result)) {
        OvErr_Format(OvExc_TypeError, "__dir__() must return a list, not %.200s",
                     Ov_TYPE(result)->tp_name);
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

}  // namespace

// A null obj means the current scope. Both helpers return a new list or null, and the list is
// sorted in place, so a list returned by a user's __dir__ is itself reordered.
extern "C" OvObject *OvObject_Dir(OvObject *obj)
{
    OvObject *result = obj == nullptr ? dir_locals() : dir_object(obj);
    // A failed sort, for instance when a __dir__ list has items whose comparison raises, drops the
    // list so that the result is null with the exception set.
    if (result != nullptr && OvList_Sort(result) < 0)
        Ov_CLEAR(result);
    return result;
}

// ---------------------------------------------------------------------------------------------
// None and NotImplemented.

namespace {

OvObject *none_repr(OvObject *) { return OvString_FromString("None"); }

// None exists once, so its address identifies it and is hash enough.
Ov_long none_hash(OvObject *self) { return _Ov_HashPointer(self); }

OvObject *notimplemented_repr(OvObject *) { return OvString_FromString("NotImplemented"); }

// None and NotImplemented share a deallocator that must never run.
void none_dealloc(OvObject *) { Ov_FatalError("deallocating None"); }

}  // namespace

extern "C" {

OvTypeObject _OvNone_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "NoneType",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_dealloc = none_dealloc,
    .tp_repr = none_repr,
    .tp_hash = none_hash,
};

// No hash function is given here, unlike for None; both types use the deallocator that ends the
// process.
OvTypeObject _OvNotImplemented_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "NotImplementedType",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_dealloc = none_dealloc,
    .tp_repr = notimplemented_repr,
};

// Statically allocated with one reference that nobody gives back, so balanced counting never
// brings it to zero. Code returning either object must still take a reference, or the count drifts
// down to the fatal deallocator.
OvObject _Ov_NoneStruct = {1, &_OvNone_Type};
OvObject _Ov_NotImplementedStruct = {1, &_OvNotImplemented_Type};

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Start-up readying of the built-in types.

// `type` first (which readies `object` too), then in the order the types' instances may
// appear. A row whose type is not built yet holds null and is skipped; the type's own file
// fills its row when it arrives.
const OvReadyRow _Ov_ReadyTable[] = {
    {"type", &OvType_Type, "Can't initialize type type"},
    {"weakref", &_OvWeakref_RefType, "Can't initialize weakref type"},
    {"weakcallableproxy", &_OvWeakref_CallableProxyType, "Can't initialize callable weakref proxy type"},
    {"weakproxy", &_OvWeakref_ProxyType, "Can't initialize weakref proxy type"},
    {"bool", &OvBool_Type, "Can't initialize bool type"},
    {"str", &OvString_Type, "Can't initialize str type"},
    {"bytearray", &OvByteArray_Type, "Can't initialize bytearray type"},
    {"list", &OvList_Type, "Can't initialize list type"},
    {"NoneType", &_OvNone_Type, "Can't initialize None type"},
    {"NotImplementedType", &_OvNotImplemented_Type, "Can't initialize NotImplemented type"},
    {"traceback", &OvTraceBack_Type, "Can't initialize traceback type"},
    {"super", &OvSuper_Type, "Can't initialize super type"},
    {"object", &OvBaseObject_Type, "Can't initialize object type"},
    {"xrange", &OvRange_Type, "Can't initialize xrange type"},
    {"dict", &OvDict_Type, "Can't initialize dict type"},
    {"set", &OvSet_Type, "Can't initialize set type"},
    {"unicode", &OvUnicode_Type, "Can't initialize unicode type"},
    {"slice", &OvSlice_Type, "Can't initialize slice type"},
    {"staticmethod", &OvStaticMethod_Type, "Can't initialize static method type"},
    {"complex", &OvComplex_Type, "Can't initialize complex type"},
    {"float", &OvFloat_Type, "Can't initialize float type"},
    {"buffer", &OvBuffer_Type, "Can't initialize buffer type"},
    {"long", &OvLong_Type, "Can't initialize long type"},
    {"int", &OvInt_Type, "Can't initialize int type"},
    {"frozenset", &OvFrozenSet_Type, "Can't initialize frozenset type"},
    {"property", &OvProperty_Type, "Can't initialize property type"},
    {"memoryview", &OvMemoryView_Type, "Can't initialize memoryview type"},
    {"tuple", &OvTuple_Type, "Can't initialize tuple type"},
    {"enumerate", &OvEnum_Type, "Can't initialize enumerate type"},
    {"reversed", &OvReversed_Type, "Can't initialize reversed type"},
    {"code", &OvCode_Type, "Can't initialize code type"},
    {"frame", &OvFrame_Type, "Can't initialize frame type"},
    {"builtin_function_or_method", &OvCFunction_Type, "Can't initialize builtin function type"},
    {"instancemethod", &OvMethod_Type, "Can't initialize method type"},
    {"function", &OvFunction_Type, "Can't initialize function type"},
    {"classobj", &OvClass_Type, "Can't initialize class type"},
    {"dict_proxy", &OvDictProxy_Type, "Can't initialize dict proxy type"},
    {"generator", &OvGen_Type, "Can't initialize generator type"},
    {"getset_descriptor", &OvGetSetDescr_Type, "Can't initialize get-set descriptor type"},
    {"wrapper_descriptor", &OvWrapperDescr_Type, "Can't initialize wrapper type"},
    {"instance", &OvInstance_Type, "Can't initialize instance type"},
    {"ellipsis", &OvEllipsis_Type, "Can't initialize ellipsis type"},
    {"member_descriptor", &OvMemberDescr_Type, "Can't initialize member descriptor type"},
    {"file", &OvFile_Type, "Can't initialize file type"},
    {"capsule", &OvCapsule_Type, "Can't initialize capsule type"},
    {"cell", &OvCell_Type, "Can't initialize cell type"},
    {"callable-iterator", &OvCallIter_Type, "Can't initialize call iter type"},
    {"iterator", &OvSeqIter_Type, "Can't initialize sequence iterator type"},
    {"coroutine", &OvCoro_Type, "Can't initialize coroutine type"},
    {"coroutine_wrapper", &_OvCoroWrapper_Type, "Can't initialize coroutine wrapper type"},
};
// Lets code outside this file walk the table, whose length it could not otherwise know.
const int _Ov_ReadyTable_Count = (int)(sizeof(_Ov_ReadyTable) / sizeof(_Ov_ReadyTable[0]));
// Fails the build when a row is added or lost without this number being changed as well.
static_assert(sizeof(_Ov_ReadyTable) / sizeof(_Ov_ReadyTable[0]) == 50);

// Readies the types in table order. A failure here ends the process with the row's message, since
// no exception could sensibly be handled without the basic types.
extern "C" void _Ov_ReadyTypes(void)
{
    for (const OvReadyRow &row : _Ov_ReadyTable) {
        if (row.type != nullptr && OvType_Ready(row.type) < 0)
            Ov_FatalError(row.message);
    }
}

// ---------------------------------------------------------------------------------------------
// The repr guard: per thread, the list under "Ov_Repr" in the thread's dictionary holds the
// objects whose repr is being computed, innermost last.

namespace {

// Shared by Ov_ReprEnter and Ov_ReprLeave, so both look under the same key.
OvObject *repr_key_cache = nullptr;

}  // namespace

extern "C" {

// Returns 0 when the caller may go on and should later call Ov_ReprLeave, 1 when obj is already
// being shown further out and a placeholder is in order, and -1 on error. A list that contains
// itself gets 0 on the outer call and 1 on the inner one.
int Ov_ReprEnter(OvObject *obj)
{
    OvObject *dict = OvThreadState_GetDict();
    // Without a thread dictionary nothing can be recorded, and the repr goes ahead unguarded.
    if (dict == nullptr)
        return 0;
    OvObject *key = interned(&repr_key_cache, "Ov_Repr");
    if (key == nullptr)
        return -1;
    OvObject *list = OvDict_GetItem(dict, key);
    if (list == nullptr) {
        list = OvList_New(0);
        if (list == nullptr)
            return -1;
        int err = OvDict_SetItem(dict, key, list);
        // The dictionary now holds the list, so this reference can go and the pointer remains
        // valid as a borrowed one, just as on the path where the list was found.
        Ov_DECREF(list);
        if (err < 0)
            return -1;
    } else if (!OvList_Check(list)) {
        return 0;
    }
    for (Ov_ssize_t i = OvList_GET_SIZE(list); --i >= 0;) {
        // Compares addresses, not values: equal but distinct objects may nest, and calling their
        // comparison could itself recurse.
        if (OvList_GET_ITEM(list, i) == obj)
            return 1;
    }
    // Without room to record it the object is shown unguarded; the recursion limit still
    // stops a runaway repr. Nothing is left pending on a success return.
    if (OvList_Append(list, obj) < 0)
        OvErr_Clear();
    return 0;
}

// Undoes one Ov_ReprEnter. It has no way to report failure, so a failed key is cleared and an
// object that is not on the list is ignored.
void Ov_ReprLeave(OvObject *obj)
{
    OvObject *dict = OvThreadState_GetDict();
    if (dict == nullptr)
        return;
    OvObject *key = interned(&repr_key_cache, "Ov_Repr");
    if (key == nullptr) {
        OvErr_Clear();
        return;
    }
    OvObject *list = OvDict_GetItem(dict, key);
    if (list == nullptr || !OvList_Check(list))
        return;
    for (Ov_ssize_t i = OvList_GET_SIZE(list); --i >= 0;) {
        if (OvList_GET_ITEM(list, i) == obj) {
            // Assigning null to the one-item slice deletes it. The search runs from the end, as
            // the object being left is normally the innermost.
            OvList_SetSlice(list, i, i + 1, nullptr);
            return;
        }
    }
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// The trashcan. A deferred object is linked to the next through its collector header's
// gc_prev word; depositing pushes at the head.

namespace {

// The gc_prev word is free for this use because a deferred object must already have left the
// collector's lists.
inline OvObject *trash_next(OvObject *op) { return (OvObject *)_Ov_AS_GC(op)->gc_prev; }

inline void trash_push(OvObject **head, OvObject *op)
{
    // Pushing at the head makes the chain last in, first out, and needs no memory, so deferring a
    // deallocation cannot fail.
    _Ov_AS_GC(op)->gc_prev = (OvGC_Head *)*head;
    *head = op;
}

// Destroys every object on a chain, one at a time, with the nesting counter raised around
// each deallocation; objects deposited meanwhile are destroyed by the same loop.
inline void trash_destroy(OvObject **head, int *nesting)
{
    while (*head != nullptr) {
        // The object is unlinked before it is deallocated, as its memory, link included, may be
        // gone afterwards. The head must also be up to date by then, because the deallocator can
        // push more objects onto it.
        OvObject *op = *head;
        OvDestructor dealloc = Ov_TYPE(op)->tp_dealloc;
        *head = trash_next(op);
        // While the counter is above zero, nested deallocators can tell that a chain is already
        // being destroyed and leave the work to this loop, which keeps the stack shallow.
        ++*nesting;
        dealloc(op);
        --*nesting;
    }
}

}  // namespace

extern "C" {

// The process-wide counter and chain, used by the two functions that follow; the thread variants
// further down keep theirs in the thread state.
int _OvTrash_delete_nesting = 0;
OvObject *_OvTrash_delete_later = nullptr;

void _OvTrash_deposit_object(OvObject *op) { trash_push(&_OvTrash_delete_later, op); }

void _OvTrash_destroy_chain(void) { trash_destroy(&_OvTrash_delete_later, &_OvTrash_delete_nesting); }

// Deposits on the chain of the running thread, so threads do not mix their deferred objects. The
// same thread has to empty it with _OvTrash_thread_destroy_chain.
void _OvTrash_thread_deposit_object(OvObject *op)
{
    OvThreadState *tstate = OvThreadState_GET();
    trash_push(&tstate->trash_delete_later, op);
}

void _OvTrash_thread_destroy_chain(void)
{
    OvThreadState *tstate = OvThreadState_GET();
    // The thread state is fetched once, and the loop works on pointers into it, so deposits made
    // by the deallocators on this thread are seen by the same loop.
    trash_destroy(&tstate->trash_delete_later, &tstate->trash_delete_nesting);
}

}  // extern "C"
