// The _bisect module: insertion points in sorted sequences, found by halving with < alone,
// and insertion at them.
#include "internal/core.h"
#include "internal/modinit.h"

// Finds where an item belongs in a sorted sequence, or inserts it there, by repeatedly halving a
// range of indices. A call from the method table lands in a thin wrapper that fixes the side and
// the argument format, then goes through parse_and_bisect to the search in bisect_index; the
// insort forms go on to insert at the index found. The side is a template parameter, so both
// searches share one loop. An index of -1 travels back up as the error mark, with the exception
// already set. The caller must supply a sequence already sorted by <, as the code does not check
// it.
OV_SOURCE_FILE("Modules\\_bisectmodule");

namespace {

// a < b as a truth value: 1, 0, or -1 on error.
int less_than(OvObject *a, OvObject *b)
{
    OvObject *res = OvObject_RichCompare(a, b, Ov_LT);
    if (res == nullptr)
        return -1;
    // The comparison may answer with something other than a bool, whose truth then has to be asked
    // for; that call can fail too, and its -1 passes through as the error value. The result is
    // held until its truth is known.
    int t = OvBool_Check(res) ? res == Ov_True : OvObject_IsTrue(res);
    Ov_DECREF(res);
    return t;
}

// The index in a[lo:hi] at which x goes: after the items equal to it (Right) or before
// them. hi -1 stands for len(a). -1 on error.
template <bool Right>
Ov_ssize_t bisect_index(OvObject *a, OvObject *x, Ov_ssize_t lo, Ov_ssize_t hi)
{
    // Callers read a negative index as a failure, so a negative lo must not reach the return
    // value.
    if (lo < 0) {
        OvErr_SetString(OvExc_ValueError, "lo must be non-negative");
        return -1;
    }
    if (hi == -1) {
        hi = OvSequence_Size(a);
        if (hi < 0)
            return -1;
    }
    // The range shrinks on every pass until one position is left. For x = 2 in [1, 2, 2, 3], Right
    // tries mid 2 (2 < 2 is false, lo = 3) and mid 3 (2 < 3, hi = 3) and answers 3; the left
    // search tries mid 2, 1 and 0 and answers 1.
    while (lo < hi) {
        // Unsigned, so that the sum cannot overflow.
        Ov_ssize_t mid = (Ov_ssize_t)(((size_t)lo + (size_t)hi) / 2);
        OvObject *item = OvSequence_GetItem(a, mid);
        if (item == nullptr)
            return -1;
        int c = Right ? less_than(x, item) : less_than(item, x);
        Ov_DECREF(item);
        if (c < 0)
            return -1;
        // For Right a true x < item moves hi down to mid; for the left search a false item < x
        // does so. An equal item thus sends Right onwards and the left search back.
        if (Right == (c != 0))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

const char *const keywords[] = {"a", "x", "lo", "hi", nullptr};

// Parses (a, x[, lo[, hi]]) and finds the index for x; -1 on error.
template <bool Right>
Ov_ssize_t parse_and_bisect(OvObject *args, OvObject *kwds, const char *format, OvObject **a,
                            OvObject **x)
{
    Ov_ssize_t lo = 0, hi = -1;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, format, (char **)keywords, a, x, &lo, &hi))
        return -1;
    // a and x are borrowed from the arguments, which must stay alive until the search and a
    // following insertion are done.
    return bisect_index<Right>(*a, *x, lo, hi);
}

template <bool Right>
OvObject *bisect_call(OvObject *args, OvObject *kwds, const char *format)
{
    OvObject *a, *x;
    Ov_ssize_t index = parse_and_bisect<Right>(args, kwds, format, &a, &x);
    return index < 0 ? nullptr : OvInt_FromSsize_t(index);
}

// Inserts through OvList_Insert into an exact list, through the object's own insert(i, x)
// otherwise, so that subclasses and other sequences see the insertion.
template <bool Right>
OvObject *insort_call(OvObject *args, OvObject *kwds, const char *format)
{
    OvObject *a, *x;
    Ov_ssize_t index = parse_and_bisect<Right>(args, kwds, format, &a, &x);
    if (index < 0)
        return nullptr;
    if (OvList_CheckExact(a)) {
        if (OvList_Insert(a, index, x) < 0)
            return nullptr;
    } else {
        // The format unit n matches the Ov_ssize_t index; whatever insert returns is dropped.
        OvObject *r = OvObject_CallMethod(a, "insert", "nO", index, x);
        if (r == nullptr)
            return nullptr;
        Ov_DECREF(r);
    }
    Ov_RETURN_NONE;
}

OvObject *bisect_right(OvObject *, OvObject *args, OvObject *kwds)
{
    return bisect_call<true>(args, kwds, "OO|nn:bisect_right");
}

OvObject *bisect_left(OvObject *, OvObject *args, OvObject *kwds)
{
    return bisect_call<false>(args, kwds, "OO|nn:bisect_left");
}

OvObject *insort_right(OvObject *, OvObject *args, OvObject *kwds)
{
    return insort_call<true>(args, kwds, "OO|nn:insort_right");
}

OvObject *insort_left(OvObject *, OvObject *args, OvObject *kwds)
{
    return insort_call<false>(args, kwds, "OO|nn:insort_left");
}

constexpr const char bisect_right_doc[] =
    "bisect(a, x[, lo[, hi]]) -> index\n"
    "bisect_right(a, x[, lo[, hi]]) -> index\n"
    "\n"
    "The index at which x goes into the sorted sequence a to keep it sorted,\n"
    "after any items equal to x: every item of a[:index] is <= x and every item\n"
    "of a[index:] is > x.\n"
    "\n"
    "lo and hi (default 0 and len(a)) limit the search to a[lo:hi].";

constexpr const char insort_right_doc[] =
    "insort(a, x[, lo[, hi]])\n"
    "insort_right(a, x[, lo[, hi]])\n"
    "\n"
    "Insert x into the sorted list a, keeping it sorted; x goes after any items\n"
    "equal to it.\n"
    "\n"
    "lo and hi (default 0 and len(a)) limit the search to a[lo:hi].";

constexpr const char bisect_left_doc[] =
    "bisect_left(a, x[, lo[, hi]]) -> index\n"
    "\n"
    "The index at which x goes into the sorted sequence a to keep it sorted,\n"
    "before any items equal to x: every item of a[:index] is < x and every item\n"
    "of a[index:] is >= x.\n"
    "\n"
    "lo and hi (default 0 and len(a)) limit the search to a[lo:hi].";

constexpr const char insort_left_doc[] =
    "insort_left(a, x[, lo[, hi]])\n"
    "\n"
    "Insert x into the sorted list a, keeping it sorted; x goes before any items\n"
    "equal to it.\n"
    "\n"
    "lo and hi (default 0 and len(a)) limit the search to a[lo:hi].";

#define KW_FUNC(f) (OvCFunction)(void (*)(void))(f)

// bisect and insort are second names for the right-hand forms. The casts hide the third parameter
// of the functions, and METH_KEYWORDS tells the interpreter to pass it.
OvMethodDef bisect_methods[] = {
    {"bisect_right", KW_FUNC(bisect_right), METH_VARARGS | METH_KEYWORDS, bisect_right_doc},
    {"bisect", KW_FUNC(bisect_right), METH_VARARGS | METH_KEYWORDS, bisect_right_doc},
    {"insort_right", KW_FUNC(insort_right), METH_VARARGS | METH_KEYWORDS, insort_right_doc},
    {"insort", KW_FUNC(insort_right), METH_VARARGS | METH_KEYWORDS, insort_right_doc},
    {"bisect_left", KW_FUNC(bisect_left), METH_VARARGS | METH_KEYWORDS, bisect_left_doc},
    {"insort_left", KW_FUNC(insort_left), METH_VARARGS | METH_KEYWORDS, insort_left_doc},
    {nullptr, nullptr, 0, nullptr},
};

#undef KW_FUNC

constexpr const char bisect_doc[] =
    "Bisection algorithms.\n"
    "\n"
    "Functions that find where an item goes in a sorted sequence by repeated\n"
    "halving, and that insert it there, so that a list stays sorted without\n"
    "being sorted again after every insertion.";

}  // namespace

extern "C" void init_bisect(void)
{
    Ov_InitModule4_64("_bisect", bisect_methods, bisect_doc, nullptr, ORVANE_API_VERSION);
}
