// The operations the evaluation loop's statement instructions share: raise, simple slicing,
// the comparison outcome, the import helpers, the exec statement, unpacking by iteration,
// in-place string concatenation, special-method lookup and the print statement.
#include "internal/core.h"
#include "internal/evalhelpers.h"
#include "internal/exceptions.h"
#include "internal/sequence.h"
#include "internal/typeslots.h"
#include "internal/unicodectype.h"
#include "internal/warnings.h"

// Each entry takes operands from the evaluation loop, tries a direct route for common types where
// there is one, and otherwise falls back on the general object protocol. Failure leaves an
// exception set and is reported through the return value: null, -1, 0 for unpacking, or an unwind
// code for raise. Ownership differs between entries: raise gives up its three references and
// concatenation gives up its left operand, while slicing, comparison and printing only borrow
// theirs. Raise and print read the current thread state, and concatenation and exec reach into the
// running frame, so both need that frame to be the one executing the statement.
OV_SOURCE_FILE("Orvane\\evalhelpers");

namespace {

// The name of an exception class for messages.
const char *exception_class_name(OvObject *cls)
{
    // An old-style class keeps its name in an object that may be absent or not a string, hence the
    // "?" fallback; a type has a C string.
    if (OvClass_Check(cls)) {
        OvObject *name = ((OvClassObject *)cls)->cl_name;
        return name != nullptr && OvString_Check(name) ? OvString_AS_STRING(name) : "?";
    }
    return ((OvTypeObject *)cls)->tp_name;
}

// A simple-slice bound that goes to the sequence slots: absent, an int, a long or an index.
inline bool slice_bound_ok(OvObject *x)
{
    // Null is tested first because the type checks read the object. Any other kind of bound, such
    // as a float, sends the caller to a slice object instead.
    return x == nullptr || OvInt_Check(x) || OvLong_Check(x) || OvIndex_Check(x);
}

// Converts both bounds for a sequence slot, counting negative ones from the end.
bool sequence_bounds(OvObject *u, OvObject *v, OvObject *w, Ov_ssize_t *ilow, Ov_ssize_t *ihigh)
{
    *ilow = 0;
    *ihigh = OV_SSIZE_T_MAX;
    // An absent bound leaves the default set above, so u[:] covers 0 to OV_SSIZE_T_MAX. A
    // conversion failure has already set the exception.
    if (!_OvEval_SliceIndex(v, ilow) || !_OvEval_SliceIndex(w, ihigh))
        return false;
    // The length is asked for only when a bound is negative. With length 5, -2 becomes 3, while -7
    // becomes -2 and is passed on still negative, so the slot has to cope with that.
    if (*ilow < 0 || *ihigh < 0) {
        OvSequenceMethods *sq = Ov_TYPE(u)->tp_as_sequence;
        if (sq->sq_length != nullptr) {
            Ov_ssize_t len = sq->sq_length(u);
            // A negative length signals an error from the slot; adding it to a bound would hide
            // the exception behind a wrong slice.
            if (len < 0)
                return false;
            if (*ilow < 0)
                *ilow += len;
            if (*ihigh < 0)
                *ihigh += len;
        }
    }
    return true;
}

// A slice object over the bounds, None for the absent ones.
OvObject *make_slice(OvObject *v, OvObject *w)
{
    return OvSlice_New(v != nullptr ? v : Ov_None, w != nullptr ? w : Ov_None, nullptr);
}

// The exception-match operand's checks: string exceptions always warn; under -3 so do
// classes that are not BaseException subclasses. -1 when a warning became an error.
int check_exception_operand(OvObject *exc)
{
    if (OvString_Check(exc)) {
        if (OvErr_WarnEx(OvExc_DeprecationWarning, "catching of string exceptions is deprecated",
                         1) < 0)
            return -1;
    } else if (Ov_Ov3kWarningFlag && !OvTuple_Check(exc) &&
               !(OvType_Check(exc) &&
                 OvType_FastSubclass((OvTypeObject *)exc, Ov_TPFLAGS_BASE_EXC_SUBCLASS))) {
        // Reached for non-class operands too, since the test asks only whether the operand is a
        // string, a tuple or a BaseException subclass. A tuple nested inside the operand tuple
        // passes without a warning.
        if (_OvWarnings_Porting("catching classes that don't inherit from BaseException is not "
                                "allowed in 3.x") < 0)
            return -1;
    }
    return 0;
}

// Whether the text's last character is white space other than the plain space: then no
// soft space follows it.
bool ends_in_line_space(OvObject *v)
{
    if (OvString_Check(v)) {
        Ov_ssize_t len = OvString_GET_SIZE(v);
        // Empty text has no last character to read, and counts as not ending a line.
        if (len == 0)
            return false;
        char c = OvString_AS_STRING(v)[len - 1];
        // "a\n" gives true and "a " gives false, so a trailing plain space does not suppress the
        // soft space.
        return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    if (OvUnicode_Check(v)) {
        Ov_ssize_t len = OvUnicode_GET_SIZE(v);
        if (len == 0)
            return false;
        Ov_UCS2 c = OvUnicode_AS_UNICODE(v)[len - 1];
        return c != ' ' && _OvUnicode_IsSpace(c);
    }
    // Other objects are not converted to text here, so one whose printed form ends in a newline
    // still reports false.
    return false;
}

// The exec statement's runners: code objects run in the loop, files and text go through the
// run entries as file input, with the running code's future flags merged in.
OvObject *run_code(OvCodeObject *co, OvObject *globals, OvObject *locals)
{
    // No arguments, defaults or closure are passed, which is why the exec statement refuses code
    // with free variables before coming here.
    return OvEval_EvalCodeEx28(co, globals, locals, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                               nullptr);
}

OvObject *run_file(OvObject *prog, OvObject *globals, OvObject *locals)
{
    FILE *fp = OvFile_AsFile(prog);
    if (fp == nullptr) {
        OvErr_SetString(OvExc_ValueError, "I/O operation on closed file");
        return nullptr;
    }
    // The name may be any object, so it is used only when it is a string.
    OvObject *name = OvFile_Name(prog);
    const char *filename = name != nullptr && OvString_Check(name) ? OvString_AS_STRING(name)
                                                                   : "???";
    OvCompilerFlags cf = {0};
    // Null flags tell the run entry that the running code had nothing to merge.
    OvCompilerFlags *flags = OvEval_MergeCompilerFlags(&cf) ? &cf : nullptr;
    // The 0 asks the run entry not to close the stream: fp still belongs to the file object.
    return OvRun_FileExFlags(fp, filename, Ov_file_input, globals, locals, 0, flags);
}

OvObject *run_text(OvObject *prog, OvObject *globals, OvObject *locals)
{
    OvCompilerFlags cf = {0};
    OvObject *text = prog;
    if (OvUnicode_Check(prog)) {
        text = OvUnicode_AsUTF8String(prog);
        if (text == nullptr)
            return nullptr;
        // The text is now UTF-8 bytes, and the flag tells the compiler to read them that way.
        cf.cf_flags |= OvCF_UTF8_SOURCE;
    } else {
        // Takes a reference so that text is owned on both branches and one release at the end fits
        // either.
        Ov_INCREF(text);
    }
    char *str;
    if (OvString_AsStringAndSize(text, &str, nullptr) < 0) {
        Ov_DECREF(text);
        return nullptr;
    }
    (void)OvEval_MergeCompilerFlags(&cf);
    // str points into text, so text must stay alive until the run is over.
    OvObject *v = OvRun_StringFlags(str, Ov_file_input, globals, locals, &cf);
    Ov_DECREF(text);
    return v;
}

}  // namespace

// Brings the operand forms down to a class, a value and a traceback, then hands them to the error
// state. All three references are consumed, on success and on failure alike.
int _OvEval_DoRaise(OvObject *type, OvObject *value, OvObject *tb)
{
    if (type == nullptr) {
        // Bare raise: the exception being handled, or None.
        OvThreadState *tstate = _OvThreadState_Current;
        // The thread state keeps its own references, so new ones are taken below to match the
        // owned operands of the other forms. With nothing being handled, type is None and ends in
        // the TypeError for unsuitable exceptions.
        type = tstate->exc_type != nullptr ? tstate->exc_type : Ov_None;
        value = tstate->exc_value;
        tb = tstate->exc_traceback;
        Ov_INCREF(type);
        Ov_XINCREF(value);
        Ov_XINCREF(tb);
    }

    // None and an absent traceback are made the same here, so that later steps need only test for
    // null.
    if (tb == Ov_None) {
        Ov_DECREF(tb);
        tb = nullptr;
    } else if (tb != nullptr && !OvTraceBack_Check(tb)) {
        OvErr_SetString(OvExc_TypeError, "raise: arg 3 must be a traceback or None");
        goto failed;
    }
    if (value == nullptr) {
        value = Ov_None;
        Ov_INCREF(value);
    }

    // A tuple stands for its first item, repeatedly: ((E, x), y) becomes E. The item gets its
    // reference before the tuple is released, since the tuple may hold the last one. An empty
    // tuple stays as it is and is rejected below.
    while (OvTuple_Check(type) && OvTuple_GET_SIZE(type) > 0) {
        OvObject *first = OvTuple_GET_ITEM(type, 0);
        Ov_INCREF(first);
        Ov_DECREF(type);
        type = first;
    }

    if (_OvExceptionClass_Check(type)) {
        // Normalizing calls the class when value is not yet an instance. The call can return
        // anything, so the result is checked next.
        OvErr_NormalizeException(&type, &value, &tb);
        if (_OvExceptionInstance_Class(value) == nullptr) {
            OvErr_Format(OvExc_TypeError,
                         "calling %s() should have returned an instance of BaseException, not "
                         "'%s'",
                         exception_class_name(type), Ov_TYPE(value)->tp_name);
            goto failed;
        }
    } else if (OvObject *cls = _OvExceptionInstance_Class(type)) {
        if (value != Ov_None) {
            OvErr_SetString(OvExc_TypeError, "instance exception may not have a separate value");
            goto failed;
        }
        // The instance moves from type to value along with its reference, replacing None. The
        // class was only borrowed from the instance and needs a reference of its own.
        Ov_DECREF(value);
        value = type;
        type = cls;
        Ov_INCREF(type);
    } else {
        OvErr_Format(OvExc_TypeError,
                     "exceptions must be old-style classes or derived from BaseException, not %s",
                     Ov_TYPE(type)->tp_name);
        goto failed;
    }

    if (Ov_Ov3kWarningFlag && OvClass_Check(type) &&
        _OvWarnings_Porting("exceptions must derive from BaseException in 3.x") < 0)
        goto failed;

    {
        // Noted first because restoring takes over all three references, after which tb must not
        // be used.
        const bool had_tb = tb != nullptr;
        OvErr_Restore(type, value, tb);
        return had_tb ? UNWIND_RERAISE : UNWIND_EXCEPTION;
    }

// The exception is already set on each path that leads here; what remains is to release the
// operands.
failed:
    Ov_XDECREF(value);
    Ov_XDECREF(type);
    Ov_XDECREF(tb);
    return UNWIND_EXCEPTION;
}

OvObject *_OvEval_ApplySlice(OvObject *u, OvObject *v, OvObject *w)
{
    // An exact list or tuple with plain-int or absent bounds is sliced at once, as its slot
    // would slice it.
    OvTypeObject *tp = Ov_TYPE(u);
    // Only exact types qualify, so a subclass that overrides slicing still goes through its own
    // slot.
    if ((tp == &OvList_Type || tp == &OvTuple_Type) && (v == nullptr || OvInt_CheckExact(v)) &&
        (w == nullptr || OvInt_CheckExact(w))) {
        Ov_ssize_t len = Ov_SIZE(u);
        Ov_ssize_t ilow = v != nullptr ? OvInt_AS_LONG(v) : 0;
        Ov_ssize_t ihigh = w != nullptr ? OvInt_AS_LONG(w) : OV_SSIZE_T_MAX;
        // With length 4, a bound of -1 becomes 3. One of -6 becomes -2 and is left for the slice
        // function to handle.
        if (ilow < 0)
            ilow += len;
        if (ihigh < 0)
            ihigh += len;
        return tp == &OvList_Type ? _OvList_Slice((OvListObject *)u, ilow, ihigh)
                                  : _OvTuple_Slice(u, ilow, ihigh);
    }
    OvSequenceMethods *sq = Ov_TYPE(u)->tp_as_sequence;
    // Types without the slot, and bounds of other kinds, go on to the general item lookup with a
    // slice object.
    if (sq != nullptr && sq->sq_slice != nullptr && slice_bound_ok(v) && slice_bound_ok(w)) {
        Ov_ssize_t ilow, ihigh;
        if (!sequence_bounds(u, v, w, &ilow, &ihigh))
            return nullptr;
        return sq->sq_slice(u, ilow, ihigh);
    }
    OvObject *slice = make_slice(v, w);
    if (slice == nullptr)
        return nullptr;
    OvObject *res = OvObject_GetItem(u, slice);
    Ov_DECREF(slice);
    return res;
}

// A null x means deletion, both for the slot and for the slice-object route. Returns 0, or -1 with
// an exception set.
int _OvEval_AssignSlice(OvObject *u, OvObject *v, OvObject *w, OvObject *x)
{
    OvSequenceMethods *sq = Ov_TYPE(u)->tp_as_sequence;
    if (sq != nullptr && sq->sq_ass_slice != nullptr && slice_bound_ok(v) && slice_bound_ok(w)) {
        Ov_ssize_t ilow, ihigh;
        if (!sequence_bounds(u, v, w, &ilow, &ihigh))
            return -1;
        return sq->sq_ass_slice(u, ilow, ihigh, x);
    }
    OvObject *slice = make_slice(v, w);
    if (slice == nullptr)
        return -1;
    int res = x != nullptr ? OvObject_SetItem(u, slice, x) : OvObject_DelItem(u, slice);
    Ov_DECREF(slice);
    return res;
}

OvObject *_OvEval_CompareOutcome(int op, OvObject *v, OvObject *w)
{
    int res;
    switch (op) {
    case OvCmp_IS:
        res = v == w;
        break;
    case OvCmp_IS_NOT:
        res = v != w;
        break;
    case OvCmp_IN:
    case OvCmp_NOT_IN:
        // The container is the right operand, so the arguments swap places.
        res = OvSequence_Contains(w, v);
        // Must come before the negation: !(-1) is 0, which would turn an error into False.
        if (res < 0)
            return nullptr;
        if (op == OvCmp_NOT_IN)
            res = !res;
        break;
    case OvCmp_EXC_MATCH:
        // Every item is checked before any matching, so a warning turned into an error wins even
        // if an earlier item would have matched.
        if (OvTuple_Check(w)) {
            for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(w); i++) {
                if (check_exception_operand(OvTuple_GET_ITEM(w, i)) < 0)
                    return nullptr;
            }
        } else if (check_exception_operand(w) < 0) {
            return nullptr;
        }
        res = OvErr_GivenExceptionMatches(v, w);
        break;
    default:
        // Rich comparison may return any object, so its result is passed through without being
        // reduced to True or False.
        return OvObject_RichCompare(v, w, op);
    }
    OvObject *result = res ? Ov_True : Ov_False;
    Ov_INCREF(result);
    return result;
}

OvObject *_OvEval_ImportFrom(OvObject *module, OvObject *name)
{
    OvObject *x = OvObject_GetAttr(module, name);
    // Only a missing attribute becomes an ImportError; any other exception from the lookup reaches
    // the caller unchanged.
    if (x == nullptr && OvErr_ExceptionMatches(OvExc_AttributeError)) {
        OvErr_Format(OvExc_ImportError, "cannot import name %.230s", OvString_AsString(name));
    }
    return x;
}

int _OvEval_ImportAllFrom(OvObject *locals, OvObject *module)
{
    // Interned once and kept for later calls; these references are not released.
    static OvObject *all_str = nullptr, *dict_str = nullptr;
    if (all_str == nullptr) {
        all_str = OvString_InternFromString("__all__");
        if (all_str == nullptr)
            return -1;
    }
    if (dict_str == nullptr) {
        dict_str = OvString_InternFromString("__dict__");
        if (dict_str == nullptr)
            return -1;
    }

    bool skip_leading_underscores = false;
    OvObject *all = OvObject_GetAttr(module, all_str);
    if (all == nullptr) {
        // The fallback to __dict__ is for a missing __all__ only. Another error raised while
        // reading it ends the import.
        if (!OvErr_ExceptionMatches(OvExc_AttributeError))
            return -1;
        OvErr_Clear();
        OvObject *dict = OvObject_GetAttr(module, dict_str);
        if (dict == nullptr) {
            if (!OvErr_ExceptionMatches(OvExc_AttributeError))
                return -1;
            OvErr_SetString(OvExc_ImportError, "from-import-* object has no __dict__ and no __all__");
            return -1;
        }
        all = OvObject_CallMethod(dict, "keys", nullptr);
        Ov_DECREF(dict);
        if (all == nullptr)
            return -1;
        skip_leading_underscores = true;
    }

    // Names are fetched by position, so whatever __all__ or keys() gave must offer the item slot.
    OvSequenceMethods *sq = Ov_TYPE(all)->tp_as_sequence;
    if (sq == nullptr || sq->sq_item == nullptr) {
        OvErr_Format(OvExc_TypeError, "'%.200s' object does not support indexing",
                     Ov_TYPE(all)->tp_name);
        Ov_DECREF(all);
        return -1;
    }
    int err = 0;
    for (Ov_ssize_t pos = 0;; pos++) {
        OvObject *name = sq->sq_item(all, pos);
        if (name == nullptr) {
            // IndexError is the normal end of the names; the length is never asked for.
            if (!OvErr_ExceptionMatches(OvExc_IndexError)) {
                err = -1;
            } else {
                OvErr_Clear();
            }
            break;
        }
        // Applies to names taken from __dict__ only: an underscore name listed in __all__ is
        // imported. An empty name is kept, as its first character is the terminating zero.
        if (skip_leading_underscores && OvString_Check(name) && OvString_AS_STRING(name)[0] == '_') {
            Ov_DECREF(name);
            continue;
        }
        OvObject *value = OvObject_GetAttr(module, name);
        if (value == nullptr) {
            err = -1;
        } else if (OvDict_CheckExact(locals)) {
            // An exact dict is stored into directly; other mappings go through the general call so
            // that their own item assignment runs.
            err = OvDict_SetItem(locals, name, value);
        } else {
            err = OvObject_SetItem(locals, name, value);
        }
        Ov_DECREF(name);
        Ov_XDECREF(value);
        // Names stored before a failure remain in locals.
        if (err != 0)
            break;
    }
    Ov_DECREF(all);
    return err;
}

// Fills the stack downward from sp: for three targets and items a, b, c, sp[-1] is a, sp[-2] is b
// and sp[-3] is c. Returns 1, or 0 with an exception set and no items left behind.
int _OvEval_UnpackIterable(OvObject *v, int n, OvObject **sp)
{
    OvObject *it = OvObject_GetIter(v);
    if (it == nullptr)
        return 0;
    OvObject **top = sp;
    int i = 0;
    for (; i < n; i++) {
        OvObject *w = OvIter_Next(it);
        if (w == nullptr) {
            // Null without an exception means the iterator ran out. With one item found, the
            // message reads "need more than 1 value to unpack".
            if (OvErr_Occurred() == nullptr) {
                OvErr_Format(OvExc_ValueError, "need more than %d value%s to unpack", i,
                             i == 1 ? "" : "s");
            }
            goto failed;
        }
        *--sp = w;
    }
    {
        // One more item means the target list was too short.
        OvObject *w = OvIter_Next(it);
        // One extra item is enough to decide, so an endless iterator still fails promptly.
        if (w != nullptr) {
            Ov_DECREF(w);
            OvErr_SetString(OvExc_ValueError, "too many values to unpack");
            goto failed;
        }
        // Null can also mean the iterator failed, which must not pass for a proper end.
        if (OvErr_Occurred() != nullptr)
            goto failed;
    }
    Ov_DECREF(it);
    return 1;

failed:
    // sp points at the last item stored, so walking up to the starting position releases exactly
    // the items taken.
    for (; sp < top; sp++)
        Ov_DECREF(*sp);
    Ov_DECREF(it);
    return 0;
}

namespace {

// The concatenation after a cell or a name about to be overwritten let go of v (apart from
// the local variable's case, which needs no stack frame).
__attribute__((noinline)) OvObject *concatenate_after_drop(OvObject *v, OvObject *w,
                                                           OvFrameObject *f, int next_op,
                                                           int next_arg)
{
    if (next_op == STORE_CELL) {
        // Cells come after the local variables: with 3 locals, argument 1 is slot 4.
        OvObject *cell = f->f_slots[f->f_code->co_nlocals + next_arg];
        if (OvCell_GET(cell) == v) {
            // Setting the cell does not release what it held, so the cell's reference is dropped
            // by hand. The caller's reference keeps v alive.
            OvCell_SET(cell, nullptr);
            Ov_DECREF(v);
        }
    } else {
        OvObject *names = f->f_code->co_names;
        OvObject *name = OvTuple_GET_ITEM(names, next_arg);
        OvObject *locals = f->f_locals;
        // The name must be bound to this very object; otherwise the second reference is elsewhere
        // and deleting the name would lose an unrelated value.
        if (locals != nullptr && OvDict_CheckExact(locals) && OvDict_GetItem(locals, name) == v) {
            // A failed deletion costs only the chance to grow in place, so its error is discarded
            // and the concatenation goes on.
            if (OvDict_DelItem(locals, name) != 0)
                OvErr_Clear();
        }
    }
    return _OvString_Append(v, w);
}

}  // namespace

// Consumes the reference to v and borrows w. next_op and next_arg describe the instruction that
// follows, which shows whether the result is about to overwrite the variable holding v.
OvObject *_OvEval_StringConcatenate(OvObject *v, OvObject *w, OvFrameObject *f, int next_op,
                                    int next_arg)
{
    Ov_ssize_t new_len;
    // The sum serves only as an overflow check before any variable is touched, so this failure
    // leaves the variable bound.
    if (__builtin_add_overflow(OvString_GET_SIZE(v), OvString_GET_SIZE(w), &new_len)) {
        OvErr_SetString(OvExc_OverflowError, "strings are too large to concat");
        Ov_DECREF(v);
        return nullptr;
    }

    // In s = s + t, one reference is the operand's and the other is the variable's. With more
    // holders, dropping one would still leave the string shared.
    if (Ov_REFCNT(v) == 2) {
        // The variable about to be overwritten holds the other reference: drop it first so
        // that the string can grow in place.
        if (next_op == STORE_LOCAL) {
            OvObject **slot = &f->f_slots[next_arg];
            // The second reference may belong to something other than the target, as in x = s + t;
            // then nothing is dropped.
            if (*slot == v) {
                *slot = nullptr;
                Ov_REFCNT(v)--;  // the count was 2: v lives on
            }
        } else if (next_op == STORE_CELL || next_op == STORE_NAME) {
            return concatenate_after_drop(v, w, f, next_op, next_arg);
        }
    }
    return _OvString_Append(v, w);
}

// Old-style instances are asked through ordinary attribute access, because their special methods
// live on the instance and its class, not on their shared type. The interned name stays in the
// caller's cache for the next lookup.
OvObject *_OvEval_SpecialLookup(OvObject *o, const char *meth, OvObject **cache)
{
    if (OvInstance_Check(o)) {
        if (*cache == nullptr) {
            *cache = OvString_InternFromString(meth);
            if (*cache == nullptr)
                return nullptr;
        }
        return OvObject_GetAttr(o, *cache);
    }
    return _OvObject_LookupMethod(o, meth, cache);
}

int _OvEval_PrintItem(OvObject *v, OvObject *stream)
{
    OvObject *w = stream;
    if (w == nullptr || w == Ov_None) {
        OvThreadState *tstate = _OvThreadState_Current;
        OvObject *sysdict = tstate->interp->sysdict;
        // The dictionary lookup gives a borrowed reference, and sys.stdout may have been deleted,
        // hence the null check.
        w = sysdict != nullptr ? OvDict_GetItemString(sysdict, "stdout") : nullptr;
        if (w == nullptr) {
            OvErr_SetString(OvExc_RuntimeError, "lost sys.stdout");
            return -1;
        }
    }
    // The stream's own methods may replace sys.stdout while it writes.
    Ov_INCREF(w);
    int err = 0;
    // Reads the soft-space flag and clears it in one call. For print "a", "b" the first item
    // leaves it set, so a space goes out before "b"; after "a\n" it stays clear and no space is
    // written.
    if (OvFile_SoftSpace(w, 0))
        err = OvFile_WriteString(" ", w);
    if (err == 0)
        err = OvFile_WriteObject(v, w, Ov_PRINT_RAW);
    // The flag is set only after a successful write.
    if (err == 0 && !ends_in_line_space(v))
        OvFile_SoftSpace(w, 1);
    Ov_DECREF(w);
    return err;
}

// Settles the namespaces, checks the operands, then picks a runner by the type of prog. The
// operands are borrowed, and the result of the run is discarded. Returns 0, or -1 with an
// exception set.
int _OvEval_ExecStatement(OvFrameObject *f, OvObject *prog, OvObject *globals, OvObject *locals)
{
    // exec (code, globals[, locals]) is exec code in globals[, locals].
    if (OvTuple_Check(prog) && globals == Ov_None && locals == Ov_None) {
        Ov_ssize_t n = OvTuple_GET_SIZE(prog);
        // A tuple of another size is left whole and fails the type check on prog below.
        if (n == 2 || n == 3) {
            globals = OvTuple_GET_ITEM(prog, 1);
            if (n == 3)
                locals = OvTuple_GET_ITEM(prog, 2);
            prog = OvTuple_GET_ITEM(prog, 0);
        }
    }

    // True only when both namespaces default to the running frame's; that is the one case where
    // changed locals are copied back.
    bool plain = false;
    if (globals == Ov_None) {
        globals = OvEval_GetGlobals();
        if (locals == Ov_None) {
            locals = OvEval_GetLocals();
            plain = true;
        }
        if (globals == nullptr || locals == nullptr) {
            OvErr_SetString(OvExc_SystemError, "globals and locals cannot be NULL");
            return -1;
        }
    } else if (locals == Ov_None) {
        // Globals given alone serve as both namespaces, so assignments land in that dictionary.
        locals = globals;
    }

    if (!OvString_Check(prog) && !OvUnicode_Check(prog) && !OvCode_Check(prog) &&
        !OvFile_Check(prog)) {
        OvErr_SetString(OvExc_TypeError, "exec: arg 1 must be a string, file, or code object");
        return -1;
    }
    if (!OvDict_Check(globals)) {
        OvErr_SetString(OvExc_TypeError, "exec: arg 2 must be a dictionary or None");
        return -1;
    }
    if (!OvMapping_Check(locals)) {
        OvErr_SetString(OvExc_TypeError, "exec: arg 3 must be a mapping or None");
        return -1;
    }
    // Adds the frame's builtins only when the dictionary has none, so a caller can supply its own.
    // The entry stays in that dictionary afterwards.
    if (OvDict_GetItemString(globals, "__builtins__") == nullptr &&
        OvDict_SetItemString(globals, "__builtins__", f->f_builtins) < 0)
        return -1;

    OvObject *v = nullptr;
    if (OvCode_Check(prog)) {
        if (OvCode_GetNumFree(prog) > 0) {
            OvErr_SetString(OvExc_TypeError,
                            "code object passed to exec may not contain free variables");
            return -1;
        }
        v = run_code((OvCodeObject *)prog, globals, locals);
    } else if (OvFile_Check(prog)) {
        v = run_file(prog, globals, locals);
    } else {
        v = run_text(prog, globals, locals);
    }
    // Done before the result is examined, so assignments made ahead of an exception still reach
    // the frame's variables. The 0 keeps variables that are missing from the dictionary instead of
    // clearing them.
    if (plain)
        OvFrame_LocalsToFast(f, 0);
    if (v == nullptr)
        return -1;
    Ov_DECREF(v);
    return 0;
}
