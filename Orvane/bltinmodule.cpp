// The __builtin__ module: its function table, and the module every frame uses as builtins.
#include "internal/core.h"
#include "internal/abstract.h"
#include "internal/astobjects.h"
#include "internal/import.h"
#include "internal/ref.h"
#include "internal/typeslots.h"
#include "internal/warnings.h"
#include "platform/crtfile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Implements the interpreter's built-in functions and publishes them, with the built-in types and
// constants, in the module __builtin__. A function is reached through the method table, gets its
// arguments as borrowed references, works on them through the object protocol and hands back a new
// reference, or null on failure. Functions that step through iterables share next_item; those that
// build lists also use store_item for each item and then trim_list, in that order, on a
// preallocated list. The functions that run code settle their namespaces with scope_for_eval.
// _OvBuiltin_Init creates the module and fills its dictionary.
OV_SOURCE_FILE("Orvane\\bltinmodule");

namespace {

// Turns a borrowed reference into an owned one within a single expression, for returning it or
// giving it to an OvRef or a slot that steals. The object must not be null.
OvObject *new_ref(OvObject *o)
{
    Ov_INCREF(o);
    return o;
}

// One step of an iterator: 1 with *item (new reference), 0 when exhausted (a StopIteration
// is cleared), -1 on any other error.
int next_item(OvObject *it, OvObject **item)
{
    *item = Ov_TYPE(it)->tp_iternext(it);
    // The iterator slot was called without a null check, so callers pass only objects that came
    // from OvObject_GetIter.
    if (*item != nullptr)
        return 1;
    // An iterator may signal its end by returning null with no exception at all, so this case is
    // tested before the exception is matched.
    if (OvErr_Occurred() == nullptr)
        return 0;
    if (!OvErr_ExceptionMatches(OvExc_StopIteration))
        return -1;
    // Left set, the StopIteration would make a later OvErr_Occurred test in a caller report a
    // failure that did not happen.
    OvErr_Clear();
    return 0;
}

// Stores a result item at index i: into a preallocated slot while there is one, appended
// after that. Steals item. 0, or -1 on error.
int store_item(OvObject *list, Ov_ssize_t i, OvObject *item)
{
    // With a list preallocated for 8, items 0 to 7 fill the empty slots; item 8 finds i equal to
    // the size and is appended. Callers must count i up by one from 0, since OvList_SET_ITEM does
    // not release what a slot held before.
    if (i < OvList_GET_SIZE(list)) {
        OvList_SET_ITEM(list, i, item);
        return 0;
    }
    // OvList_Append takes its own reference, so the one passed in is dropped whether or not the
    // append worked. That keeps the stealing rule the same on both paths.
    int r = OvList_Append(list, item);
    Ov_DECREF(item);
    return r;
}

// Cuts a preallocated result list back to the n items produced. 0 or -1.
int trim_list(OvObject *list, Ov_ssize_t n)
{
    // A list made for 8 items that received 3 still has null slots 3 to 7, which must be cut
    // before script code sees the list. When items were appended past the first size, n equals the
    // size and nothing is cut.
    if (n < OvList_GET_SIZE(list))
        return OvList_SetSlice(list, n, OvList_GET_SIZE(list), nullptr);
    return 0;
}

// A length hint that sizes a first allocation: the hint (capped), `dflt` when there is none,
// -1 on error.
Ov_ssize_t size_hint(OvObject *o, Ov_ssize_t dflt)
{
    Ov_ssize_t n = _OvObject_LengthHint(o, dflt);
    // A negative hint without an exception counts as no hint. With an exception it stays negative
    // and reaches the caller as the error.
    if (n < 0 && OvErr_Occurred() == nullptr)
        n = dflt;
    // The cap limits only the first allocation; a list that turns out longer grows through
    // store_item.
    return n < 0 ? n : _OvObject_HintedAllocation(n);
}

// ---- functional built-ins ----

OvObject *builtin_map(OvObject *, OvObject *args)
{
    // Each round builds one argument tuple from the next item of every source, calls func on it
    // and stores the result. The round in which no source yields ends the loop, so the result is
    // as long as the longest source.
    Ov_ssize_t n = OvTuple_Size(args);
    if (n < 2) {
        OvErr_SetString(OvExc_TypeError, "map() requires at least two args");
        return nullptr;
    }
    OvObject *func = OvTuple_GET_ITEM(args, 0);
    n--;
    if (func == Ov_None) {
        if (_OvWarnings_Porting("map(None, ...) not supported in 3.x; use list(...)") < 0)
            return nullptr;
        // One sequence without a function is a plain copy into a list. The general loop would give
        // a list of one-item tuples instead.
        if (n == 1)
            return OvSequence_List(OvTuple_GET_ITEM(args, 1));
    }

    // One input of map. Once exhausted is set, the iterator is not asked again and its column is
    // filled with None.
    struct Source {
        OvObject *it;
        Ov_ssize_t exhausted;
    };
    static_assert(sizeof(Source) == 16);
    // Dividing the limit instead of multiplying n keeps the test itself from wrapping.
    if ((size_t)n > (size_t)OV_SSIZE_T_MAX / sizeof(Source))
        return OvErr_NoMemory();
    Source *sources = (Source *)OvMem_Malloc((size_t)n * sizeof(Source));
    if (sources == nullptr)
        return OvErr_NoMemory();
    // The cleanup at fail walks all n entries, so every iterator pointer must be null before the
    // first step that can jump there.
    for (Ov_ssize_t i = 0; i < n; i++)
        sources[i] = {nullptr, 0};
    OvObject *result = nullptr;
    Ov_ssize_t len = 0;
    Ov_ssize_t produced = 0;

    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *seq = OvTuple_GET_ITEM(args, i + 1);
        sources[i].it = OvObject_GetIter(seq);
        if (sources[i].it == nullptr) {
            // The position counts from 1 and includes the function, so the first sequence, i = 0,
            // is reported as argument 2. Whatever error OvObject_GetIter raised is replaced by
            // this one.
            OvErr_Format(OvExc_TypeError, "argument %d to map() must support iteration",
                         (int)(i + 2));
            goto fail;
        }
        Ov_ssize_t hint = size_hint(seq, 8);
        if (hint < 0)
            goto fail;
        // The longest hint sizes the list, because shorter sources are padded and do not end the
        // result.
        if (hint > len)
            len = hint;
    }
    result = OvList_New(len);
    if (result == nullptr)
        goto fail;

    for (;;) {
        OvObject *alist = OvTuple_New(n);
        if (alist == nullptr)
            goto fail;
        Ov_ssize_t active = 0;
        for (Ov_ssize_t j = 0; j < n; j++) {
            OvObject *item = nullptr;
            if (!sources[j].exhausted) {
                int r = next_item(sources[j].it, &item);
                // A failing iterator ends map at once; releasing the half-filled tuple also
                // releases the items already put into it.
                if (r < 0) {
                    Ov_DECREF(alist);
                    goto fail;
                }
                if (r == 0)
                    sources[j].exhausted = 1;
                else
                    active++;
            }
            // For map(f, [1, 2], [7]) the rounds give (1, 7) and (2, None). The third round finds
            // active at 0, and its tuple of two Nones is dropped.
            OvTuple_SET_ITEM(alist, j, item != nullptr ? item : new_ref(Ov_None));
        }
        if (active == 0) {
            Ov_DECREF(alist);
            break;
        }
        OvObject *value;
        if (func == Ov_None) {
            // value takes over the reference to alist here; in the other branch the tuple is
            // released right after the call.
            value = alist;
        } else {
            value = OvEval_CallObjectWithKeywords(func, alist, nullptr);
            Ov_DECREF(alist);
            if (value == nullptr)
                goto fail;
        }
        // store_item has consumed value even when it fails, so only the shared cleanup is left to
        // do.
        if (store_item(result, produced, value) < 0)
            goto fail;
        produced++;
    }
    if (trim_list(result, produced) < 0)
        goto fail;
    for (Ov_ssize_t i = 0; i < n; i++)
        Ov_XDECREF(sources[i].it);
    OvMem_Free(sources);
    return result;

// Reached with some iterators possibly still null and perhaps no result list yet, hence the
// releases that accept null.
fail:
    for (Ov_ssize_t i = 0; i < n; i++)
        Ov_XDECREF(sources[i].it);
    OvMem_Free(sources);
    Ov_XDECREF(result);
    return nullptr;
}

// The truth of one item under filter's function (None: the item's own truth). 1, 0, -1.
int filter_keeps(OvObject *func, OvObject *item)
{
    if (func == Ov_None)
        return OvObject_IsTrue(item);
    OvObject *good = OvObject_CallFunctionObjArgs(func, item, nullptr);
    if (good == nullptr)
        return -1;
    int ok = OvObject_IsTrue(good);
    Ov_DECREF(good);
    return ok;
}

// Filters a tuple into an exact tuple. Items are fetched through the type's sq_item slot and not
// from the tuple's storage, so a subclass with its own item access is honoured. The result starts
// at full length and is cut to the j kept items at the end.
OvObject *filter_tuple(OvObject *func, OvObject *tuple)
{
    Ov_ssize_t len = OvTuple_Size(tuple);
    if (len == 0) {
        // An exact empty tuple is immutable and can be shared; an empty instance of a subclass
        // gives a plain empty tuple.
        if (OvTuple_CheckExact(tuple))
            return new_ref(tuple);
        return OvTuple_New(0);
    }
    OvSequenceMethods *sq = Ov_TYPE(tuple)->tp_as_sequence;
    if (sq == nullptr || sq->sq_item == nullptr) {
        OvErr_SetString(OvExc_TypeError, "filter(): unsubscriptable tuple");
        return nullptr;
    }
    OvObject *result = OvTuple_New(len);
    if (result == nullptr)
        return nullptr;
    Ov_ssize_t j = 0;
    for (Ov_ssize_t i = 0; i < len; i++) {
        OvObject *item = sq->sq_item(tuple, i);
        if (item == nullptr)
            goto fail;
        int ok = filter_keeps(func, item);
        if (ok < 0) {
            Ov_DECREF(item);
            goto fail;
        }
        // A kept item moves its reference into the next free slot, so the result is packed from 0:
        // keeping indexes 0 and 2 of three fills slots 0 and 1 and leaves j at 2.
        if (ok)
            OvTuple_SET_ITEM(result, j++, item);
        else
            Ov_DECREF(item);
    }
    // On failure the resize has already dealt with result, so this path returns directly and does
    // not release it again at fail.
    if (_OvTuple_Resize(&result, j) < 0)
        return nullptr;
    return result;
fail:
    Ov_DECREF(result);
    return nullptr;
}

// The room a str or unicode filter needs when a kept item is longer than one unit: what
// is written so far, the item, and one unit for each input index still to come. The
// buffer then grows to the larger of that and twice its capacity. False when the size is
// beyond a signed 64-bit count.
bool filter_room(Ov_ssize_t written, Ov_ssize_t item_len, Ov_ssize_t remaining,
                 Ov_ssize_t capacity, Ov_ssize_t *new_capacity)
{
    // With nothing written, a 5-unit item, 2 indexes to come and capacity 3, need is 0 + 5 + 2 = 7
    // against a doubled 6, so the new capacity is 7. With 8 written, a 3-unit item, 1 to come and
    // capacity 10, need is 12 and doubling wins with 20.
    size_t need;
    if (__builtin_add_overflow((size_t)written, (size_t)item_len, &need) ||
        __builtin_add_overflow(need, (size_t)remaining, &need) || need > (size_t)OV_SSIZE_T_MAX)
        return false;
    // capacity lies between 0 and OV_SSIZE_T_MAX, so doubling it as size_t cannot wrap; the clamp
    // then brings it back into the signed range.
    size_t twice = (size_t)capacity * 2;
    if (twice > (size_t)OV_SSIZE_T_MAX)
        twice = (size_t)OV_SSIZE_T_MAX;
    *new_capacity = (Ov_ssize_t)(need > twice ? need : twice);
    return true;
}

// The two text types filter alike, by code unit.
struct StrText {
    using Unit = char;
    static constexpr const char *mismatch =
        "can't filter str to str: __getitem__ returned different type";
    static bool check(OvObject *o) { return OvString_Check(o); }
    static bool check_exact(OvObject *o) { return OvString_CheckExact(o); }
    static Ov_ssize_t size(OvObject *o) { return OvString_GET_SIZE(o); }
    static Unit *units(OvObject *o) { return OvString_AS_STRING(o); }
    static OvObject *make(Ov_ssize_t n) { return OvString_FromStringAndSize(nullptr, n); }
    // On failure *o is null or still the old object.
    static int resize(OvObject **o, Ov_ssize_t n) { return _OvString_Resize(o, n); }
};

// The unicode counterpart of StrText. filter_text reaches the text only through these names, so
// both structs must offer the same set. A unit is wider than a byte here, which is why copy sizes
// are multiplied by sizeof(Unit).
struct UnicodeText {
    using Unit = Ov_UCS2;
    static constexpr const char *mismatch =
        "can't filter unicode to unicode: __getitem__ returned different type";
    static bool check(OvObject *o) { return OvUnicode_Check(o); }
    static bool check_exact(OvObject *o) { return OvUnicode_CheckExact(o); }
    static Ov_ssize_t size(OvObject *o) { return OvUnicode_GET_SIZE(o); }
    static Unit *units(OvObject *o) { return OvUnicode_AS_UNICODE(o); }
    static OvObject *make(Ov_ssize_t n) { return OvUnicodeUCS2_FromUnicode(nullptr, n); }
    static int resize(OvObject **o, Ov_ssize_t n) { return OvUnicodeUCS2_Resize(o, n); }
};

// filter over a str or unicode: every index through the type's item slot; each kept item
// must be text of the same kind and may be longer than one unit.
template <typename Text>
OvObject *filter_text(OvObject *func, OvObject *text)
{
    // Without a function an exact str or unicode keeps everything, since each one-character item
    // is non-empty and so true. Being immutable, the argument itself can be returned.
    if (func == Ov_None && Text::check_exact(text))
        return new_ref(text);
    Ov_ssize_t len = Text::size(text);
    OvObject *result = Text::make(len);
    if (result == nullptr)
        return nullptr;
    OvSequenceMethods *sq = Ov_TYPE(text)->tp_as_sequence;
    Ov_ssize_t capacity = len, j = 0;
    // At the top of each pass j + (len - i) <= capacity, so one unit for each index still to come
    // is sure to fit. That is why the single-unit branch below writes without a size check.
    for (Ov_ssize_t i = 0; i < len; i++) {
        // The OvRef releases the item on every way out of the pass, including the continue and
        // goto paths.
        OvRef item(sq->sq_item(text, i));
        if (item.get() == nullptr)
            goto fail;
        // With None and a subclass, items are kept without a truth test; empty ones add nothing
        // further down.
        int ok = func == Ov_None ? 1 : filter_keeps(func, item.get());
        if (ok < 0)
            goto fail;
        if (!ok)
            continue;
        // A subclass may return anything from its item access, so the type is checked before
        // units() relies on the text layout. An item the function rejected was skipped earlier and
        // may be of another type.
        if (!Text::check(item.get())) {
            OvErr_SetString(OvExc_TypeError, Text::mismatch);
            goto fail;
        }
        Ov_ssize_t item_len = Text::size(item.get());
        if (item_len == 1) {
            Text::units(result)[j++] = Text::units(item.get())[0];
            continue;
        }
        if (item_len == 0)
            continue;
        // The room for this item is the capacity less one unit for each later index. In a
        // 3-character text whose first item is 5 units long, 0 + 5 > 3 - 2, so the buffer grows to
        // 7, which again leaves 2 units for the two indexes to come.
        if (j + item_len > capacity - (len - i - 1)) {
            Ov_ssize_t grown;
            if (!filter_room(j, item_len, len - i - 1, capacity, &grown)) {
                OvErr_NoMemory();
                goto fail;
            }
            if (Text::resize(&result, grown) < 0)
                goto fail;
            capacity = grown;
        }
        // The result's address is fetched again here because a resize may have moved the buffer.
        memcpy(Text::units(result) + j, Text::units(item.get()),
               (size_t)item_len * sizeof(typename Text::Unit));
        j += item_len;
    }
    // Units past j are left over when items were dropped or when doubling made more room than was
    // used.
    if (j != capacity && Text::resize(&result, j) < 0)
        goto fail;
    return result;
// A failed resize may have left result null, so the release has to accept null.
fail:
    Ov_XDECREF(result);
    return nullptr;
}

// Picks the result type from the argument: str, unicode and tuple, subclasses included, go to
// helpers that return their own kind, and other iterables become a list. The type tests must come
// first, because these three can be iterated too and would otherwise end up as lists.
OvObject *builtin_filter(OvObject *, OvObject *args)
{
    OvObject *func, *seq;
    if (!OvArg_UnpackTuple(args, "filter", 2, 2, &func, &seq))
        return nullptr;
    if (OvString_Check(seq))
        return filter_text<StrText>(func, seq);
    if (OvUnicode_Check(seq))
        return filter_text<UnicodeText>(func, seq);
    if (OvTuple_Check(seq))
        return filter_tuple(func, seq);

    OvRef it(OvObject_GetIter(seq));
    if (it.get() == nullptr)
        return nullptr;
    // The hint is asked of seq and not of its iterator, and it is only a starting size; without
    // one the list starts from 8 slots.
    Ov_ssize_t len = size_hint(seq, 8);
    if (len < 0)
        return nullptr;
    OvRef result(OvList_New(len));
    if (result.get() == nullptr)
        return nullptr;
    // bool keeps exactly the items that are true themselves.
    OvObject *test = func == (OvObject *)&OvBool_Type ? Ov_None : func;
    Ov_ssize_t j = 0;
    for (;;) {
        OvObject *item;
        int r = next_item(it.get(), &item);
        if (r < 0)
            return nullptr;
        if (r == 0)
            break;
        int ok = filter_keeps(test, item);
        if (ok < 0) {
            Ov_DECREF(item);
            return nullptr;
        }
        if (!ok) {
            Ov_DECREF(item);
            continue;
        }
        if (store_item(result.get(), j, item) < 0)
            return nullptr;
        j++;
    }
    // If every item was dropped, j is 0 and the whole preallocated range is cut, which leaves an
    // empty list.
    if (trim_list(result.get(), j) < 0)
        return nullptr;
    return result.release();
}

// Takes one item from each iterator per round until the first of them ends. The iterators advance
// in argument order, so when a later one ends, the earlier ones have already given up an item for
// the unfinished row, and those items are lost.
OvObject *builtin_zip(OvObject *, OvObject *args)
{
    Ov_ssize_t n = OvTuple_GET_SIZE(args);
    if (n == 0)
        return OvList_New(0);
    // len ends up as the smallest hint, since the shortest input bounds the result: hints of 5, 3
    // and 9 give 3. The -1 marks that no hint has been seen yet.
    Ov_ssize_t len = -1;
    for (Ov_ssize_t i = 0; i < n; i++) {
        Ov_ssize_t hint = _OvObject_LengthHint(OvTuple_GET_ITEM(args, i), -1);
        if (hint < 0) {
            if (OvErr_Occurred() != nullptr)
                return nullptr;
            // One input without a usable hint leaves the minimum unknown, so a small guess is
            // taken and the remaining inputs are not asked.
            len = 10;
            break;
        }
        if (len < 0 || hint < len)
            len = hint;
    }
    // The iterators live in a tuple, so one OvRef releases all those made so far on any return.
    OvRef iters(OvTuple_New(n));
    if (iters.get() == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *it = OvObject_GetIter(OvTuple_GET_ITEM(args, i));
        if (it == nullptr) {
            // Only a TypeError is reworded; an exception of another kind raised while making the
            // iterator passes through unchanged.
            if (OvErr_ExceptionMatches(OvExc_TypeError))
                OvErr_Format(OvExc_TypeError, "zip argument #%zd must support iteration", i + 1);
            return nullptr;
        }
        OvTuple_SET_ITEM(iters.get(), i, it);
    }
    OvRef result(OvList_New(_OvObject_HintedAllocation(len)));
    if (result.get() == nullptr)
        return nullptr;
    Ov_ssize_t produced = 0;
    for (;;) {
        OvObject *row = OvTuple_New(n);
        if (row == nullptr)
            return nullptr;
        for (Ov_ssize_t j = 0; j < n; j++) {
            OvObject *item;
            int r = next_item(OvTuple_GET_ITEM(iters.get(), j), &item);
            // The end and an error both leave the row incomplete, so it is dropped before the two
            // are told apart.
            if (r <= 0) {
                Ov_DECREF(row);
                if (r < 0)
                    return nullptr;
                if (trim_list(result.get(), produced) < 0)
                    return nullptr;
                return result.release();
            }
            OvTuple_SET_ITEM(row, j, item);
        }
        if (store_item(result.get(), produced, row) < 0)
            return nullptr;
        produced++;
    }
}

// ---- numeric built-ins ----

// The running total of a fast phase (null when it could not be made) plus the item that ends
// the phase, both released: the sum goes on with generic addition from there.
OvObject *add_and_release(OvObject *sofar, OvObject *item)
{
    // A null sofar means that boxing the total failed. The item is still released, and null goes
    // back with that exception set.
    OvObject *r = sofar != nullptr ? OvNumber_Add(sofar, item) : nullptr;
    Ov_XDECREF(sofar);
    Ov_DECREF(item);
    return r;
}

// Adds in up to three phases over one iterator: machine integers, then doubles, then generic
// addition. A fast phase ends at the first item it cannot take, adds it generically and passes the
// total on. [1, 2, 0.5, 3] runs as integers to 3, becomes 3.5, and continues as doubles to 6.5.
OvObject *builtin_sum(OvObject *, OvObject *args)
{
    OvObject *seq, *start = nullptr;
    if (!OvArg_UnpackTuple(args, "sum", 1, 2, &seq, &start))
        return nullptr;
    OvRef it(OvObject_GetIter(seq));
    if (it.get() == nullptr)
        return nullptr;
    OvObject *result;
    if (start == nullptr) {
        result = OvInt_FromLong(0);
        if (result == nullptr)
            return nullptr;
    } else {
        // Only the start value is tested here; strings among the items are left to the addition.
        if (OvString_Check(start) || OvUnicode_Check(start)) {
            OvErr_SetString(OvExc_TypeError, "sum() can't sum strings [use ''.join(seq) instead]");
            return nullptr;
        }
        result = new_ref(start);
    }
    OvRef acc(result);
    OvObject *item;

    // Machine integers while the sum and every item are exact ints and the sum fits.
    if (OvInt_CheckExact(acc.get())) {
        // The total moves into a C variable for this phase, so acc stays empty until the phase
        // ends and the total is boxed again.
        Ov_long total = OvInt_AS_LONG(acc.get());
        acc.reset(nullptr);
        for (;;) {
            int r = next_item(it.get(), &item);
            if (r < 0)
                return nullptr;
            if (r == 0)
                return OvInt_FromLong(total);
            // Only exact ints qualify, since a subclass may define its own addition. A bool is
            // such a subclass and ends the phase.
            if (OvInt_CheckExact(item)) {
                Ov_long b = OvInt_AS_LONG(item);
                Ov_long x;
                // On overflow x is thrown away and total still holds the sum before this item, so
                // the generic addition can repeat the step without loss.
                if (!__builtin_add_overflow(total, b, &x)) {
                    total = x;
                    Ov_DECREF(item);
                    continue;
                }
            }
            acc.reset(add_and_release(OvInt_FromLong(total), item));
            if (acc.get() == nullptr)
                return nullptr;
            break;
        }
    }

    // Doubles while the sum is an exact float and the items are exact floats or ints.
    if (OvFloat_CheckExact(acc.get())) {
        // Reached with a float start, or when the item that ended the integer phase turned the
        // total into a float. A total of another type goes straight to the generic loop.
        double total = OvFloat_AS_DOUBLE(acc.get());
        acc.reset(nullptr);
        for (;;) {
            int r = next_item(it.get(), &item);
            if (r < 0)
                return nullptr;
            if (r == 0)
                return OvFloat_FromDouble(total);
            if (OvFloat_CheckExact(item)) {
                total += OvFloat_AS_DOUBLE(item);
                Ov_DECREF(item);
                continue;
            }
            if (OvInt_CheckExact(item)) {
                total += (double)OvInt_AS_LONG(item);
                Ov_DECREF(item);
                continue;
            }
            acc.reset(add_and_release(OvFloat_FromDouble(total), item));
            if (acc.get() == nullptr)
                return nullptr;
            break;
        }
    }

    for (;;) {
        int r = next_item(it.get(), &item);
        if (r < 0)
            return nullptr;
        if (r == 0)
            return acc.release();
        // Never the in-place addition: a mutable start stays as it was.
        acc.reset(OvNumber_Add(acc.get(), item));
        // The item is released before the null test, so a failed addition does not leave its
        // reference behind.
        Ov_DECREF(item);
        if (acc.get() == nullptr)
            return nullptr;
    }
}

// Does the work of min and max; op is the comparison a later value must win against the best so
// far. It is strict, so among equal values the first one stays. Results of the key function are
// compared, but the item itself is returned.
OvObject *min_max(OvObject *args, OvObject *kwds, int op)
{
    const char *name = op == Ov_LT ? "min" : "max";
    OvObject *v;
    // With two or more positional arguments the argument tuple itself is iterated; with one, that
    // argument is.
    if (OvTuple_GET_SIZE(args) > 1)
        v = args;
    else if (!OvArg_UnpackTuple(args, name, 1, 1, &v))
        return nullptr;
    OvObject *keyfunc = nullptr;
    if (kwds != nullptr && OvDict_Check(kwds) && OvDict_Size(kwds) > 0) {
        keyfunc = OvDict_GetItemString(kwds, "key");
        // key is the only keyword accepted: a single entry under another name fails, and so does
        // key together with a second entry.
        if (OvDict_Size(kwds) != 1 || keyfunc == nullptr) {
            OvErr_Format(OvExc_TypeError, "%s() got an unexpected keyword argument", name);
            return nullptr;
        }
    }
    OvRef it(OvObject_GetIter(v));
    if (it.get() == nullptr)
        return nullptr;
    // These two are set together. Both are empty until the first item, which is taken without a
    // comparison.
    OvRef best_item, best_value;
    for (;;) {
        OvObject *item;
        int r = next_item(it.get(), &item);
        if (r < 0)
            return nullptr;
        if (r == 0)
            break;
        OvRef hold(item);
        // Without a key function the item serves as its own value, with a second reference, so
        // both cases are released alike.
        OvRef value(keyfunc != nullptr ? OvObject_CallFunctionObjArgs(keyfunc, item, nullptr)
                                       : new_ref(item));
        if (value.get() == nullptr)
            return nullptr;
        if (best_value.get() == nullptr) {
            best_item.reset(hold.release());
            best_value.reset(value.release());
            continue;
        }
        int better = OvObject_RichCompareBool(value.get(), best_value.get(), op);
        if (better < 0)
            return nullptr;
        if (better > 0) {
            best_item.reset(hold.release());
            best_value.reset(value.release());
        }
    }
    // No value was ever stored, so the iterator gave nothing and there is no item to return.
    if (best_value.get() == nullptr) {
        OvErr_Format(OvExc_ValueError, "%s() arg is an empty sequence", name);
        return nullptr;
    }
    return best_item.release();
}

OvObject *builtin_min(OvObject *, OvObject *args, OvObject *kwds)
{
    return min_max(args, kwds, Ov_LT);
}

OvObject *builtin_max(OvObject *, OvObject *args, OvObject *kwds)
{
    return min_max(args, kwds, Ov_GT);
}

// Copies the iterable into a new list and runs that list's own sort method on it, so the input is
// left as it was. The parse only checks the arguments and finds the iterable; compare, keyfunc and
// reverse are not read afterwards.
OvObject *builtin_sorted(OvObject *, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"iterable", "cmp", "key", "reverse", nullptr};
    OvObject *seq, *compare = nullptr, *keyfunc = nullptr;
    int reverse;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|OOi:sorted", (char **)kwlist, &seq, &compare,
                                     &keyfunc, &reverse))
        return nullptr;
    OvRef list(OvSequence_List(seq));
    if (list.get() == nullptr)
        return nullptr;
    OvRef sort(OvObject_GetAttrString(list.get(), "sort"));
    if (sort.get() == nullptr)
        return nullptr;
    // The positional arguments after the iterable go to sort as they came, together with the
    // keywords: sorted(x, None, f) calls sort(None, f).
    OvRef rest(OvTuple_GetSlice(args, 1, 4));
    if (rest.get() == nullptr)
        return nullptr;
    OvRef r(OvObject_Call(sort.get(), rest.get(), kwds));
    if (r.get() == nullptr)
        return nullptr;
    return list.release();
}

// The number of items of range(lo, hi, step) for a positive step, in unsigned arithmetic
// so that no intermediate overflows.
Ov_ulong range_count(Ov_long lo, Ov_long hi, Ov_long step)
{
    // Equal ends must return here too, because the subtraction of 1 below would wrap for them.
    if (lo >= hi)
        return 0;
    // For range(0, 10, 3) diff is 9 and the count is 9 / 3 + 1 = 4: 0, 3, 6, 9. With hi = 9, diff
    // is 8 and the count is 3; taking off 1 first is what leaves the stop value out.
    Ov_ulong diff = (Ov_ulong)hi - (Ov_ulong)lo - 1;
    return diff / (Ov_ulong)step + 1;
}

// A range argument on the object path: an int or long as it is, else the result of its int
// slot, which must be an int or long. New reference or null.
OvObject *range_argument(OvObject *arg, const char *what)
{
    if (OvInt_Check(arg) || OvLong_Check(arg))
        return new_ref(arg);
    OvNumberMethods *nb = Ov_TYPE(arg)->tp_as_number;
    // A float has an int slot, but using it would drop the fraction silently, so floats are
    // refused along with types that lack the slot.
    if (OvFloat_Check(arg) || nb == nullptr || nb->nb_int == nullptr) {
        OvErr_Format(OvExc_TypeError, "range() integer %s argument expected, got %s.", what,
                     Ov_TYPE(arg)->tp_name);
        return nullptr;
    }
    OvObject *v = nb->nb_int(arg);
    if (v == nullptr)
        return nullptr;
    if (!OvInt_Check(v) && !OvLong_Check(v)) {
        Ov_DECREF(v);
        OvErr_SetString(OvExc_TypeError, "__int__ should return int object");
        return nullptr;
    }
    return v;
}

// The item count of a range over objects with a positive step: 0 when lo >= hi, else
// ((hi - lo - 1) // step) + 1. -1 on error (OverflowError when it exceeds a C long).
Ov_long range_count_objects(OvObject *lo, OvObject *hi, OvObject *step)
{
    // Comparing can run script code that compares again, so it counts against the recursion limit.
    // Each successful enter must be matched by a leave before the function returns.
    if (Ov_EnterRecursiveCall(" in cmp"))
        return -1;
    int c = OvObject_Compare(lo, hi);
    Ov_LeaveRecursiveCall();
    // The sign alone cannot show that the comparison failed, so the exception state decides.
    if (OvErr_Occurred() != nullptr)
        return -1;
    if (c >= 0)
        return 0;
    OvObject *one = OvLong_FromLong(1);
    if (one == nullptr)
        return -1;
    // hold_one owns the reference and releases it on every later return, while the plain pointer
    // stays in use as an operand.
    OvRef hold_one(one);
    OvRef diff(OvNumber_Subtract(hi, lo));
    if (diff.get() == nullptr)
        return -1;
    OvRef diff1(OvNumber_Subtract(diff.get(), one));
    if (diff1.get() == nullptr)
        return -1;
    OvRef quot(OvNumber_FloorDivide(diff1.get(), step));
    if (quot.get() == nullptr)
        return -1;
    OvRef count(OvNumber_Add(quot.get(), one));
    if (count.get() == nullptr)
        return -1;
    // The count may be an int or a long object, and the two are converted differently.
    Ov_long n = OvInt_Check(count.get()) ? OvInt_AS_LONG(count.get())
                                         : OvLong_AsLong(count.get());
    // -1 alone does not prove an error, so the exception state is checked as well. Only an
    // overflow is reworded; other errors pass through.
    if (n == -1 && OvErr_Occurred() != nullptr) {
        if (OvErr_ExceptionMatches(OvExc_OverflowError))
            OvErr_SetString(OvExc_OverflowError, "range() result has too many items");
        return -1;
    }
    return n;
}

// The slow path of range, for arguments that do not parse as C longs, such as 10**30. It counts
// the items first, makes the list at its exact size, then steps by object addition.
OvObject *range_objects(OvObject *args)
{
    OvObject *a = nullptr, *b = nullptr, *c = nullptr;
    if (!OvArg_UnpackTuple(args, "range", 1, 3, &a, &b, &c))
        return nullptr;
    // A single argument is the stop, and a start exists only with two or more: range(5) has stop 5
    // and start 0.
    OvObject *stop_arg = b != nullptr ? b : a;
    OvObject *start_arg = b != nullptr ? a : nullptr;
    OvRef stop(range_argument(stop_arg, "end"));
    if (stop.get() == nullptr)
        return nullptr;
    OvRef start(start_arg != nullptr ? range_argument(start_arg, "start") : OvLong_FromLong(0));
    if (start.get() == nullptr)
        return nullptr;
    OvRef step(c != nullptr ? range_argument(c, "step") : OvLong_FromLong(1));
    if (step.get() == nullptr)
        return nullptr;
    OvRef zero(OvLong_FromLong(0));
    if (zero.get() == nullptr)
        return nullptr;
    if (Ov_EnterRecursiveCall(" in cmp"))
        return nullptr;
    int sign = OvObject_Compare(step.get(), zero.get());
    Ov_LeaveRecursiveCall();
    if (OvErr_Occurred() != nullptr)
        return nullptr;
    if (sign == 0) {
        OvErr_SetString(OvExc_ValueError, "range() step argument must not be zero");
        return nullptr;
    }
    Ov_long n;
    if (sign > 0) {
        n = range_count_objects(start.get(), stop.get(), step.get());
    } else {
        // A falling range is counted as the rising one with its ends swapped and its step negated,
        // since range_count_objects needs a positive step: (10, 0, -3) becomes (0, 10, 3) and
        // gives 4 items, 10, 7, 4, 1.
        OvRef neg(OvNumber_Negative(step.get()));
        if (neg.get() == nullptr)
            return nullptr;
        n = range_count_objects(stop.get(), start.get(), neg.get());
    }
    // An error from the count arrives as -1 with its exception already set, and that exception is
    // kept.
    if (n < 0) {
        if (OvErr_Occurred() == nullptr)
            OvErr_SetString(OvExc_OverflowError, "range() result has too many items");
        return nullptr;
    }
    OvRef list(OvList_New(n));
    if (list.get() == nullptr)
        return nullptr;
    OvRef current(new_ref(start.get()));
    for (Ov_long i = 0; i < n; i++) {
        OvObject *w = OvNumber_Long(current.get());
        if (w == nullptr)
            return nullptr;
        OvList_SET_ITEM(list.get(), i, w);
        // The step is not added after the last item, as the sum would not be used.
        if (i + 1 < n) {
            current.reset(OvNumber_Add(current.get(), step.get()));
            if (current.get() == nullptr)
                return nullptr;
        }
    }
    return list.release();
}

// Tries C longs first, so ordinary calls need no object arithmetic. If the parse fails for
// whatever reason, its exception is cleared and range_objects examines the same arguments again,
// raising an error of its own where they really are wrong.
OvObject *builtin_range(OvObject *, OvObject *args)
{
    Ov_long lo = 0, hi, step = 1;
    int ok;
    // One argument is the stop alone, so lo and step keep their defaults. A call without arguments
    // also comes this way and fails the parse.
    if (OvTuple_Size(args) <= 1)
        ok = OvArg_ParseTuple(args, "l;range() requires 1-3 int arguments", &hi);
    else
        ok = OvArg_ParseTuple(args, "ll|l;range() requires 1-3 int arguments", &lo, &hi, &step);
    if (!ok) {
        OvErr_Clear();
        return range_objects(args);
    }
    if (step == 0) {
        OvErr_SetString(OvExc_ValueError, "range() step argument must not be zero");
        return nullptr;
    }
    // With a negative step the ends swap roles: range(10, 0, -3) gives (10 - 0 - 1) / 3 + 1 = 4.
    // The step is negated in unsigned arithmetic because the most negative value has no positive
    // counterpart.
    Ov_ulong n = step > 0 ? range_count(lo, hi, step)
                          : (hi >= lo ? 0 : ((Ov_ulong)lo - (Ov_ulong)hi - 1) / (0U - (Ov_ulong)step) + 1);
    // The bound is a fixed 32-bit one, whatever the width of Ov_ssize_t, and is tested before the
    // list is allocated.
    if (n > (Ov_ulong)INT32_MAX) {
        OvErr_SetString(OvExc_OverflowError, "range() result has too many items");
        return nullptr;
    }
    OvObject *list = OvList_New((Ov_ssize_t)n);
    if (list == nullptr)
        return nullptr;
    Ov_ulong v = (Ov_ulong)lo;
    // v is stepped once more after the last item and may pass the end of the signed range there.
    // Unsigned arithmetic makes that a defined wrap, and the value is not used.
    for (Ov_ulong i = 0; i < n; i++, v += (Ov_ulong)step) {
        OvObject *w = OvInt_FromLong((Ov_long)v);
        if (w == nullptr) {
            Ov_DECREF(list);
            return nullptr;
        }
        OvList_SET_ITEM(list, (Ov_ssize_t)i, w);
    }
    return list;
}

// Leaves the rounding itself to _Ov_double_round and first settles the cases it is not given:
// infinities, NaN and zeros come back unchanged, and digit counts out of range are answered
// directly.
OvObject *builtin_round(OvObject *, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"number", "ndigits", nullptr};
    double x;
    OvObject *o_ndigits = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "d|O:round", (char **)kwlist, &x, &o_ndigits))
        return nullptr;
    Ov_ssize_t ndigits = 0;
    if (o_ndigits != nullptr) {
        // The null second argument asks for an oversized number to be clipped and not raised as an
        // error, so a huge ndigits is caught by the bounds tests below.
        ndigits = OvNumber_AsSsize_t(o_ndigits, nullptr);
        if (ndigits == -1 && OvErr_Occurred() != nullptr)
            return nullptr;
    }
    if (!std::isfinite(x) || x == 0.0)
        return OvFloat_FromDouble(x);
    // Past these bounds the result is the number itself, or a zero of its sign.
    if (ndigits > 323)
        return OvFloat_FromDouble(x);
    // x is finite here, so the product is a zero with its sign: round(-5.0, -400) gives -0.0.
    // After both tests ndigits lies between -308 and 323, so the cast to int loses nothing.
    if (ndigits < -308)
        return OvFloat_FromDouble(0.0 * x);
    return _Ov_double_round(x, (int)ndigits);
}

OvObject *builtin_divmod(OvObject *, OvObject *args)
{
    OvObject *v, *w;
    if (!OvArg_UnpackTuple(args, "divmod", 2, 2, &v, &w))
        return nullptr;
    return OvNumber_Divmod(v, w);
}

// A missing third argument stays None, which OvNumber_Power takes to mean no modulus.
OvObject *builtin_pow(OvObject *, OvObject *args)
{
    OvObject *v, *w, *z = Ov_None;
    if (!OvArg_UnpackTuple(args, "pow", 2, 3, &v, &w, &z))
        return nullptr;
    return OvNumber_Power(v, w, z);
}

OvObject *builtin_abs(OvObject *, OvObject *v)
{
    OvNumberMethods *nb = Ov_TYPE(v)->tp_as_number;
    if (nb == nullptr || nb->nb_absolute == nullptr) {
        OvErr_Format(OvExc_TypeError, "bad operand type for abs(): '%.200s'", Ov_TYPE(v)->tp_name);
        return nullptr;
    }
    return nb->nb_absolute(v);
}

// all() and any(): the first item whose truth equals `stop_on` decides.
OvObject *all_any(OvObject *v, int stop_on)
{
    OvRef it(OvObject_GetIter(v));
    if (it.get() == nullptr)
        return nullptr;
    for (;;) {
        OvObject *item;
        int r = next_item(it.get(), &item);
        if (r < 0)
            return nullptr;
        // Running out of items means that none of them decided: all() gives True and any() gives
        // False, also for an empty iterable.
        if (r == 0)
            return OvBool_FromLong(!stop_on);
        int t = OvObject_IsTrue(item);
        Ov_DECREF(item);
        if (t < 0)
            return nullptr;
        // Returning here leaves the rest of the iterator unread.
        if (t == stop_on)
            return OvBool_FromLong(stop_on);
    }
}

OvObject *builtin_all(OvObject *, OvObject *v) { return all_any(v, 0); }
OvObject *builtin_any(OvObject *, OvObject *v) { return all_any(v, 1); }

// The porting warning comes before the arguments are looked at, and it fails the call when
// warnings are turned into errors. The positional arguments are then brought to a tuple, an empty
// one when none were given.
OvObject *builtin_apply(OvObject *, OvObject *args)
{
    if (_OvWarnings_Porting("apply() not supported in 3.x; use func(*args, **kwargs)") < 0)
        return nullptr;
    OvObject *func, *alist = nullptr, *kwdict = nullptr;
    if (!OvArg_UnpackTuple(args, "apply", 1, 3, &func, &alist, &kwdict))
        return nullptr;
    OvRef t;
    if (alist != nullptr) {
        if (!OvTuple_Check(alist)) {
            if (!OvSequence_Check(alist)) {
                OvErr_Format(OvExc_TypeError, "apply() arg 2 expected sequence, found %s",
                             Ov_TYPE(alist)->tp_name);
                return nullptr;
            }
            t.reset(OvSequence_Tuple(alist));
        } else {
            t.reset(new_ref(alist));
        }
    } else {
        t.reset(OvTuple_New(0));
    }
    if (t.get() == nullptr)
        return nullptr;
    if (kwdict != nullptr && !OvDict_Check(kwdict)) {
        OvErr_Format(OvExc_TypeError, "apply() arg 3 expected dictionary, found %s",
                     Ov_TYPE(kwdict)->tp_name);
        return nullptr;
    }
    return OvEval_CallObjectWithKeywords(func, t.get(), kwdict);
}

OvObject *builtin_cmp(OvObject *, OvObject *args)
{
    OvObject *a, *b;
    if (!OvArg_UnpackTuple(args, "cmp", 2, 2, &a, &b))
        return nullptr;
    // The same object counts as equal to itself without any comparison method being run, so cmp of
    // a NaN with itself is 0.
    if (a == b)
        return OvInt_FromLong(0);
    if (Ov_EnterRecursiveCall(" in cmp"))
        return nullptr;
    int c = OvObject_Compare(a, b);
    Ov_LeaveRecursiveCall();
    if (OvErr_Occurred() != nullptr)
        return nullptr;
    // A negative result is brought to -1; zero and positive results go out as they are.
    return OvInt_FromLong(c < 0 ? -1 : c);
}

OvObject *builtin_coerce(OvObject *, OvObject *args)
{
    if (_OvWarnings_Porting("coerce() not supported in 3.x") < 0)
        return nullptr;
    OvObject *v, *w;
    if (!OvArg_UnpackTuple(args, "coerce", 2, 2, &v, &w))
        return nullptr;
    // v and w come in borrowed. On success the call leaves a new reference in each, and since the
    // tuple takes references of its own, both are released after packing.
    if (OvNumber_Coerce(&v, &w) < 0)
        return nullptr;
    OvObject *r = OvTuple_Pack(2, v, w);
    Ov_DECREF(v);
    Ov_DECREF(w);
    return r;
}

// ---- inspection and conversion ----

// The name argument of getattr and hasattr as a str: unicode through its cached default
// encoding. Borrowed, or null with TypeError naming the function.
OvObject *attribute_name(OvObject *name, const char *func)
{
    if (OvUnicode_Check(name)) {
        // The encoded str belongs to the unicode object, so it lives as long as that argument does
        // and must not be released by the caller.
        name = _OvUnicodeUCS2_AsDefaultEncodedString(name, nullptr);
        if (name == nullptr)
            return nullptr;
    }
    if (!OvString_Check(name)) {
        OvErr_Format(OvExc_TypeError, "%s(): attribute name must be string", func);
        return nullptr;
    }
    return name;
}

OvObject *builtin_getattr(OvObject *, OvObject *args)
{
    OvObject *v, *name, *dflt = nullptr;
    if (!OvArg_UnpackTuple(args, "getattr", 2, 3, &v, &name, &dflt))
        return nullptr;
    name = attribute_name(name, "getattr");
    if (name == nullptr)
        return nullptr;
    OvObject *result = OvObject_GetAttr(v, name);
    // The default covers AttributeError alone; another exception raised by a property or
    // __getattr__ reaches the caller.
    if (result == nullptr && dflt != nullptr && OvErr_ExceptionMatches(OvExc_AttributeError)) {
        OvErr_Clear();
        return new_ref(dflt);
    }
    return result;
}

// Performs the full attribute lookup and throws the value away, so the code of a property does
// run.
OvObject *builtin_hasattr(OvObject *, OvObject *args)
{
    OvObject *v, *name;
    if (!OvArg_UnpackTuple(args, "hasattr", 2, 2, &v, &name))
        return nullptr;
    name = attribute_name(name, "hasattr");
    if (name == nullptr)
        return nullptr;
    OvObject *result = OvObject_GetAttr(v, name);
    if (result == nullptr) {
        // KeyboardInterrupt, SystemExit and GeneratorExit are no Exception: they stand.
        if (!OvErr_ExceptionMatches(OvExc_Exception))
            return nullptr;
        OvErr_Clear();
        Ov_RETURN_FALSE;
    }
    Ov_DECREF(result);
    Ov_RETURN_TRUE;
}

OvObject *builtin_setattr(OvObject *, OvObject *args)
{
    OvObject *v, *name, *value;
    if (!OvArg_UnpackTuple(args, "setattr", 3, 3, &v, &name, &value))
        return nullptr;
    // Unlike in getattr, the name is passed on without attribute_name, and OvObject_SetAttr is
    // left to judge it.
    if (OvObject_SetAttr(v, name, value) != 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *builtin_delattr(OvObject *, OvObject *args)
{
    OvObject *v, *name;
    if (!OvArg_UnpackTuple(args, "delattr", 2, 2, &v, &name))
        return nullptr;
    // A null value is the request to delete the attribute.
    if (OvObject_SetAttr(v, name, nullptr) != 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *builtin_isinstance(OvObject *, OvObject *args)
{
    OvObject *inst, *cls;
    if (!OvArg_UnpackTuple(args, "isinstance", 2, 2, &inst, &cls))
        return nullptr;
    int r = OvObject_IsInstance(inst, cls);
    if (r < 0)
        return nullptr;
    return OvBool_FromLong(r);
}

OvObject *builtin_issubclass(OvObject *, OvObject *args)
{
    OvObject *derived, *cls;
    if (!OvArg_UnpackTuple(args, "issubclass", 2, 2, &derived, &cls))
        return nullptr;
    int r = OvObject_IsSubclass(derived, cls);
    if (r < 0)
        return nullptr;
    return OvBool_FromLong(r);
}

// One argument asks the object for its iterator. Two make an iterator from a callable and a
// sentinel, and only then must the first argument be callable.
OvObject *builtin_iter(OvObject *, OvObject *args)
{
    OvObject *v, *w = nullptr;
    if (!OvArg_UnpackTuple(args, "iter", 1, 2, &v, &w))
        return nullptr;
    if (w == nullptr)
        return OvObject_GetIter(v);
    if (!OvCallable_Check(v)) {
        OvErr_SetString(OvExc_TypeError, "iter(v, w): v must be callable");
        return nullptr;
    }
    return OvCallIter_New(v, w);
}

// Calls the iterator slot directly and not through next_item, which would swallow the
// StopIteration that has to reach the caller when no default is given.
OvObject *builtin_next(OvObject *, OvObject *args)
{
    OvObject *it, *dflt = nullptr;
    if (!OvArg_UnpackTuple(args, "next", 1, 2, &it, &dflt))
        return nullptr;
    OvTypeObject *tp = Ov_TYPE(it);
    // The feature flag is tested before tp_iternext is read, since a type without the flag may not
    // have that slot. _OvObject_NextNotImplemented counts as having none.
    if (!OvType_HasFeature(tp, Ov_TPFLAGS_HAVE_ITER) || tp->tp_iternext == nullptr ||
        tp->tp_iternext == &_OvObject_NextNotImplemented) {
        OvErr_Format(OvExc_TypeError, "%.200s object is not an iterator", tp->tp_name);
        return nullptr;
    }
    OvObject *res = tp->tp_iternext(it);
    if (res != nullptr)
        return res;
    // The default answers exhaustion only, whether it came as StopIteration or as null without an
    // exception; other exceptions stand.
    if (dflt != nullptr) {
        if (OvErr_Occurred() != nullptr) {
            if (!OvErr_ExceptionMatches(OvExc_StopIteration))
                return nullptr;
            OvErr_Clear();
        }
        return new_ref(dflt);
    }
    // An end signalled without an exception gets its StopIteration here, so that null does not go
    // out unexplained.
    if (OvErr_Occurred() == nullptr)
        OvErr_SetNone(OvExc_StopIteration);
    return nullptr;
}

OvObject *builtin_dir(OvObject *, OvObject *args)
{
    OvObject *arg = nullptr;
    if (!OvArg_UnpackTuple(args, "dir", 0, 1, &arg))
        return nullptr;
    return OvObject_Dir(arg);
}

OvObject *builtin_vars(OvObject *, OvObject *args)
{
    OvObject *v = nullptr;
    if (!OvArg_UnpackTuple(args, "vars", 0, 1, &v))
        return nullptr;
    if (v == nullptr) {
        OvObject *d = OvEval_GetLocals();
        if (d == nullptr) {
            if (OvErr_Occurred() == nullptr)
                OvErr_SetString(OvExc_SystemError, "vars(): no locals!?");
            return nullptr;
        }
        // The locals dictionary is borrowed, so it needs a reference of its own before it is
        // returned.
        return new_ref(d);
    }
    OvObject *d = OvObject_GetAttrString(v, "__dict__");
    // Whatever error the lookup raised, not just a missing attribute, is replaced by this
    // TypeError.
    if (d == nullptr)
        OvErr_SetString(OvExc_TypeError, "vars() argument must have __dict__ attribute");
    return d;
}

// Null without an exception when no frame runs; the call machinery reports that.
OvObject *builtin_locals(OvObject *, OvObject *)
{
    OvObject *d = OvEval_GetLocals();
    Ov_XINCREF(d);
    return d;
}

// The borrowed dictionary gets its own reference, and a null is passed on as it is, just as in
// builtin_locals.
OvObject *builtin_globals(OvObject *, OvObject *)
{
    OvObject *d = OvEval_GetGlobals();
    Ov_XINCREF(d);
    return d;
}

OvObject *builtin_id(OvObject *, OvObject *v) { return OvLong_FromVoidPtr(v); }

OvObject *builtin_hash(OvObject *, OvObject *v)
{
    Ov_long x = OvObject_Hash(v);
    // -1 marks an error only when an exception is set as well.
    if (x == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return OvInt_FromLong(x);
}

OvObject *builtin_intern(OvObject *, OvObject *args)
{
    OvObject *s;
    if (!OvArg_ParseTuple(args, "S:intern", &s))
        return nullptr;
    if (!OvString_CheckExact(s)) {
        OvErr_SetString(OvExc_TypeError, "can't intern subclass of string");
        return nullptr;
    }
    // Interning may swap s for an equal string interned earlier and then releases the one it was
    // given, so it must be handed a reference it can consume.
    Ov_INCREF(s);
    OvString_InternInPlace(&s);
    return s;
}

OvObject *builtin_chr(OvObject *, OvObject *args)
{
    Ov_long x;
    if (!OvArg_ParseTuple(args, "l:chr", &x))
        return nullptr;
    // The unsigned cast joins both bounds in one test: -1 becomes a huge value and fails just as
    // 256 does.
    if ((Ov_ulong)x > 255) {
        OvErr_SetString(OvExc_ValueError, "chr() arg not in range(256)");
        return nullptr;
    }
    char c = (char)x;
    return OvString_FromStringAndSize(&c, 1);
}

// Does no range check of its own; OvUnicodeUCS2_FromOrdinal decides which values are valid.
OvObject *builtin_unichr(OvObject *, OvObject *args)
{
    int x;
    if (!OvArg_ParseTuple(args, "i:unichr", &x))
        return nullptr;
    return OvUnicodeUCS2_FromOrdinal(x);
}

// Gives the value of the single unit of a str, bytearray or unicode. With another length the
// branch is left with size set, and control reaches the shared length error at the end.
OvObject *builtin_ord(OvObject *, OvObject *obj)
{
    Ov_ssize_t size;
    if (OvString_Check(obj)) {
        size = OvString_GET_SIZE(obj);
        // The cast to unsigned char keeps bytes above 127 positive: the byte 0xE9 gives 233, where
        // a signed char would give -23.
        if (size == 1)
            return OvInt_FromLong((unsigned char)OvString_AS_STRING(obj)[0]);
    } else if (OvByteArray_Check(obj)) {
        size = OvByteArray_Size(obj);
        if (size == 1)
            return OvInt_FromLong((unsigned char)OvByteArray_AsString(obj)[0]);
    } else if (OvUnicode_Check(obj)) {
        size = OvUnicode_GET_SIZE(obj);
        if (size == 1)
            return OvInt_FromLong(OvUnicode_AS_UNICODE(obj)[0]);
    } else {
        OvErr_Format(OvExc_TypeError, "ord() expected string of length 1, but %.200s found",
                     Ov_TYPE(obj)->tp_name);
        return nullptr;
    }
    OvErr_Format(OvExc_TypeError, "ord() expected a character, but string of length %zd found",
                 size);
    return nullptr;
}

OvObject *builtin_bin(OvObject *, OvObject *v) { return OvNumber_ToBase(v, 2); }

// oct() and hex(): the number table's slot, whose result must be a str.
OvObject *to_base_text(OvObject *v, bool hex)
{
    OvNumberMethods *nb = Ov_TYPE(v)->tp_as_number;
    OvUnaryFunc slot = nb == nullptr ? nullptr : hex ? nb->nb_hex : nb->nb_oct;
    if (slot == nullptr) {
        OvErr_SetString(OvExc_TypeError, hex ? "hex() argument can't be converted to hex"
                                             : "oct() argument can't be converted to oct");
        return nullptr;
    }
    OvObject *res = slot(v);
    // The slot may run a user's __hex__ or __oct__, so the type of its result is checked. A null
    // result passes through with its exception.
    if (res != nullptr && !OvString_Check(res)) {
        OvErr_Format(OvExc_TypeError, "__%s__ returned non-string (type %.200s)",
                     hex ? "hex" : "oct", Ov_TYPE(res)->tp_name);
        Ov_DECREF(res);
        return nullptr;
    }
    return res;
}

OvObject *builtin_oct(OvObject *, OvObject *v) { return to_base_text(v, false); }
OvObject *builtin_hex(OvObject *, OvObject *v) { return to_base_text(v, true); }

OvObject *builtin_callable(OvObject *, OvObject *v) { return OvBool_FromLong(OvCallable_Check(v)); }

OvObject *builtin_len(OvObject *, OvObject *v)
{
    Ov_ssize_t n = OvObject_Size(v);
    // A negative size is taken as a failure only when an exception is set.
    if (n < 0 && OvErr_Occurred() != nullptr)
        return nullptr;
    return OvInt_FromSsize_t(n);
}

OvObject *builtin_repr(OvObject *, OvObject *v) { return OvObject_Repr(v); }

OvObject *builtin_format(OvObject *, OvObject *args)
{
    OvObject *value, *spec = nullptr;
    if (!OvArg_ParseTuple(args, "O|O:format", &value, &spec))
        return nullptr;
    return OvObject_Format(value, spec);
}

// Calls the file type itself, so open accepts the same arguments as file and fails with the same
// errors.
OvObject *builtin_open(OvObject *, OvObject *args, OvObject *kwds)
{
    return OvObject_Call((OvObject *)&OvFile_Type, args, kwds);
}

// ---- console output and input ----

OvObject *builtin_print(OvObject *, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"sep", "end", "file", nullptr};
    // Made on first use and kept for the process.
    static OvObject *empty_tuple, *str_space, *str_newline, *unicode_space, *unicode_newline;
    // str_newline is the last of its group to be made, so finding it set proves that the other two
    // exist. A failure halfway is tried again on the next call.
    if (str_newline == nullptr) {
        empty_tuple = OvTuple_New(0);
        if (empty_tuple == nullptr)
            return nullptr;
        str_space = OvString_FromString(" ");
        if (str_space == nullptr)
            return nullptr;
        str_newline = OvString_FromString("\n");
        if (str_newline == nullptr)
            return nullptr;
    }
    // The same rule holds for this pair: the newline is made last and vouches for the space.
    if (unicode_newline == nullptr) {
        const Ov_UCS2 space = ' ', newline = '\n';
        unicode_space = OvUnicodeUCS2_FromUnicode(&space, 1);
        if (unicode_space == nullptr)
            return nullptr;
        unicode_newline = OvUnicodeUCS2_FromUnicode(&newline, 1);
        if (unicode_newline == nullptr)
            return nullptr;
    }
    OvObject *sep = nullptr, *end = nullptr, *file = nullptr;
    // Keywords are parsed against an empty tuple because the positional arguments are the values
    // to print. Parsed with args, print(1, 2) would take 1 as sep and 2 as end.
    if (!OvArg_ParseTupleAndKeywords(empty_tuple, kwds, "|OOO:print", (char **)kwlist, &sep, &end,
                                     &file))
        return nullptr;
    if (file == nullptr || file == Ov_None) {
        file = OvSys_GetObject("stdout");
        // A sys.stdout of None switches output off: the call succeeds without writing, and the
        // types of sep and end are not checked.
        if (file == Ov_None)
            Ov_RETURN_NONE;
        if (file == nullptr) {
            OvErr_SetString(OvExc_RuntimeError, "lost sys.stdout");
            return nullptr;
        }
    }
    if (sep == Ov_None)
        sep = nullptr;
    else if (sep != nullptr && !OvString_Check(sep) && !OvUnicode_Check(sep)) {
        OvErr_Format(OvExc_TypeError, "sep must be None, str or unicode, not %.200s",
                     Ov_TYPE(sep)->tp_name);
        return nullptr;
    }
    if (end == Ov_None)
        end = nullptr;
    else if (end != nullptr && !OvString_Check(end) && !OvUnicode_Check(end)) {
        OvErr_Format(OvExc_TypeError, "end must be None, str or unicode, not %.200s",
                     Ov_TYPE(end)->tp_name);
        return nullptr;
    }
    // One unicode object among sep, end and the values makes the default separators unicode too,
    // so print('a', u'b') writes the unicode space and newline. A sep or end that was given is
    // written as it is.
    bool use_unicode = (sep != nullptr && OvUnicode_Check(sep)) ||
                       (end != nullptr && OvUnicode_Check(end));
    Ov_ssize_t n = OvTuple_GET_SIZE(args);
    for (Ov_ssize_t i = 0; i < n && !use_unicode; i++)
        use_unicode = OvUnicode_Check(OvTuple_GET_ITEM(args, i));
    OvObject *space = use_unicode ? unicode_space : str_space;
    OvObject *newline = use_unicode ? unicode_newline : str_newline;

    // A write may replace sys.stdout; the file stays alive until the end.
    OvRef hold(new_ref(file));
    // Values go straight to the file one by one, so a failure partway leaves the earlier ones
    // written.
    for (Ov_ssize_t i = 0; i < n; i++) {
        if (i > 0 && OvFile_WriteObject(sep != nullptr ? sep : space, file, Ov_PRINT_RAW) != 0)
            return nullptr;
        if (OvFile_WriteObject(OvTuple_GET_ITEM(args, i), file, Ov_PRINT_RAW) != 0)
            return nullptr;
    }
    if (OvFile_WriteObject(end != nullptr ? end : newline, file, Ov_PRINT_RAW) != 0)
        return nullptr;
    Ov_RETURN_NONE;
}

// OvFile_AsFile gives null for an object that is not a real file. Such a stream counts as no
// terminal, which sends raw_input to the file-object path.
bool is_terminal(FILE *fp) { return fp != nullptr && isatty(fileno(fp)); }

// Reads a line in one of two ways. When sys.stdin and sys.stdout are both terminals, the line
// reader shows the prompt and reads; otherwise the prompt is written and the line read through the
// file objects, so replaced streams work too.
OvObject *builtin_raw_input(OvObject *, OvObject *args)
{
    OvObject *fin = OvSys_GetObject("stdin");
    OvObject *fout = OvSys_GetObject("stdout");
    OvObject *v = nullptr;
    if (!OvArg_UnpackTuple(args, "[raw_]input", 0, 1, &v))
        return nullptr;
    if (fin == nullptr) {
        OvErr_SetString(OvExc_RuntimeError, "[raw_]input: lost sys.stdin");
        return nullptr;
    }
    if (fout == nullptr) {
        OvErr_SetString(OvExc_RuntimeError, "[raw_]input: lost sys.stdout");
        return nullptr;
    }
    // Both streams are borrowed from sys, and the writes and the str() call below can run script
    // code that rebinds them, so references are held until the end.
    OvRef hold_in(new_ref(fin)), hold_out(new_ref(fout));
    // A space still owed by an earlier print is cleared and written now, ahead of the prompt.
    if (OvFile_SoftSpace(fout, 0) && OvFile_WriteString(" ", fout) != 0)
        return nullptr;

    FILE *in = OvFile_AsFile(fin);
    FILE *out = OvFile_AsFile(fout);
    if (is_terminal(in) && is_terminal(out)) {
        OvRef prompt(v != nullptr ? OvObject_Str(v) : OvString_FromString(""));
        if (prompt.get() == nullptr)
            return nullptr;
        char *line = OvOS_Readline(in, out, OvString_AS_STRING(prompt.get()));
        // The reader returns null for an interrupt or error, an empty string at the end of input,
        // and otherwise a line that ends in a newline. Null without an exception is the interrupt.
        if (line == nullptr) {
            if (OvErr_Occurred() == nullptr)
                OvErr_SetNone(OvExc_KeyboardInterrupt);
            return nullptr;
        }
        OvObject *result = nullptr;
        // The length includes the newline: a line of ab has length 3 and gives a string of 2. A
        // blank line has length 1, which tells it from the end of input with length 0.
        size_t len = strlen(line);
        if (len == 0)
            OvErr_SetNone(OvExc_EOFError);
        else if (len - 1 > (size_t)OV_SSIZE_T_MAX)
            OvErr_SetString(OvExc_OverflowError, "[raw_]input: input too long");
        else
            result = OvString_FromStringAndSize(line, (Ov_ssize_t)(len - 1));
        // The line buffer is owned here and freed on each outcome; the string made above is a
        // copy.
        OvMem_Free(line);
        return result;
    }
    if (v != nullptr && OvFile_WriteObject(v, fout, Ov_PRINT_RAW) != 0)
        return nullptr;
    // The -1 asks for the newline to be stripped and for EOFError at the end of input, which
    // matches the terminal path.
    return OvFile_GetLine(fin, -1);
}

// ---- class creation ----

// The object that makes the class when no metaclass keyword was given: the namespace's
// __metaclass__, the first base's __class__ (or type), the running frame's global
// __metaclass__, else the old-style class type. New reference or null.
OvObject *implicit_maker(OvObject *ns, OvObject *bases)
{
    // The lookup is made only in a real dict. __prepare__ may have returned another mapping, and a
    // __metaclass__ entry there is not seen.
    if (OvDict_Check(ns)) {
        OvObject *m = OvDict_GetItemString(ns, "__metaclass__");
        if (m != nullptr)
            return new_ref(m);
    }
    if (OvTuple_GET_SIZE(bases) > 0) {
        OvObject *base = OvTuple_GET_ITEM(bases, 0);
        OvObject *m = OvObject_GetAttrString(base, "__class__");
        if (m != nullptr)
            return m;
        // A base without __class__, as an old-style class is, falls back to its own type, so the
        // lookup error is cleared.
        OvErr_Clear();
        return new_ref((OvObject *)Ov_TYPE(base));
    }
    // Only a class without bases gets this far, so a global __metaclass__ has no effect on derived
    // classes.
    OvFrameObject *f = OvEval_GetFrame();
    if (f != nullptr && f->f_globals != nullptr && OvDict_Check(f->f_globals)) {
        OvObject *m = OvDict_GetItemString(f->f_globals, "__metaclass__");
        if (m != nullptr)
            return new_ref(m);
    }
    return new_ref((OvObject *)&OvClass_Type);
}

// Carries out a class statement: checks the arguments, settles a metaclass, gets the namespace
// from its __prepare__, runs the body function in it, then calls the maker with name, bases and
// namespace. The order matters, since the body may set __metaclass__, which implicit_maker can
// find only afterwards.
OvObject *builtin___build_class__(OvObject *, OvObject *args, OvObject *kwds)
{
    if (!OvTuple_Check(args)) {
        OvErr_SetString(OvExc_TypeError, "__build_class__: args is not a tuple");
        return nullptr;
    }
    Ov_ssize_t nargs = OvTuple_GET_SIZE(args);
    if (nargs < 2) {
        OvErr_SetString(OvExc_TypeError, "__build_class__: not enough arguments");
        return nullptr;
    }
    OvObject *func = OvTuple_GET_ITEM(args, 0);
    if (!OvFunction_Check(func)) {
        OvErr_SetString(OvExc_TypeError, "__build_class__: func must be a function");
        return nullptr;
    }
    OvObject *name = OvTuple_GET_ITEM(args, 1);
    if (!OvString_Check(name)) {
        OvErr_SetString(OvExc_TypeError, "__build_class__: name is not a string");
        return nullptr;
    }
    OvRef bases(OvTuple_GetSlice(args, 2, nargs));
    if (bases.get() == nullptr)
        return nullptr;

    OvRef mkw, meta;
    bool explicit_meta = false, is_class = false;
    if (kwds != nullptr) {
        // A copy is needed because metaclass is deleted from it, and the caller's dictionary must
        // stay as it was. The keywords that remain go to both __prepare__ and the maker.
        mkw.reset(OvDict_Copy(kwds));
        if (mkw.get() == nullptr)
            return nullptr;
        OvObject *m = OvDict_GetItemString(mkw.get(), "metaclass");
        if (m != nullptr) {
            // m is borrowed from mkw, so meta takes a reference before the entry is deleted.
            meta.reset(new_ref(m));
            if (OvDict_DelItemString(mkw.get(), "metaclass") < 0)
                return nullptr;
            explicit_meta = true;
            // An explicit metaclass that is not a type, such as a plain function, is used as given
            // and skips the search for a winner below.
            is_class = OvType_Check(m);
        }
    }
    // Without the keyword this choice, type or the type of the first base, serves only to find
    // __prepare__; the object that makes the class then comes from implicit_maker.
    if (meta.get() == nullptr) {
        OvObject *m = OvTuple_GET_SIZE(bases.get()) == 0
                          ? (OvObject *)&OvType_Type
                          : (OvObject *)Ov_TYPE(OvTuple_GET_ITEM(bases.get(), 0));
        meta.reset(new_ref(m));
        is_class = true;
    }
    if (is_class) {
        // The most derived of this metaclass and those of the bases wins. The result is borrowed,
        // and a conflict gives null with the exception set.
        OvTypeObject *winner =
            _OvType_CalculateMetaclass((OvTypeObject *)meta.get(), bases.get());
        if (winner == nullptr)
            return nullptr;
        meta.reset(new_ref((OvObject *)winner));
    }

    OvRef ns;
    OvRef prepare(OvObject_GetAttrString(meta.get(), "__prepare__"));
    if (prepare.get() == nullptr) {
        // Having no __prepare__ is normal and leads to a plain dict; any other lookup error is
        // passed on.
        if (!OvErr_ExceptionMatches(OvExc_AttributeError))
            return nullptr;
        OvErr_Clear();
        ns.reset(OvDict_New());
    } else {
        OvRef pargs(OvTuple_Pack(2, name, bases.get()));
        if (pargs.get() == nullptr)
            return nullptr;
        ns.reset(OvEval_CallObjectWithKeywords(prepare.get(), pargs.get(), mkw.get()));
    }
    if (ns.get() == nullptr)
        return nullptr;

    // The body runs with the namespace as its locals; it returns the __class__ cell when
    // its methods need one.
    OvRef cell(OvEval_EvalCodeEx28((OvCodeObject *)OvFunction_GET_CODE(func),
                                   OvFunction_GET_GLOBALS(func), ns.get(), nullptr, 0, nullptr,
                                   0, nullptr, 0, nullptr, OvFunction_GET_CLOSURE(func)));
    if (cell.get() == nullptr)
        return nullptr;

    OvRef maker(explicit_meta ? new_ref(meta.get()) : implicit_maker(ns.get(), bases.get()));
    if (maker.get() == nullptr)
        return nullptr;
    OvRef margs(OvTuple_Pack(3, name, bases.get(), ns.get()));
    if (margs.get() == nullptr)
        return nullptr;
    OvObject *cls = OvEval_CallObjectWithKeywords(maker.get(), margs.get(), mkw.get());
    // A body without a __class__ cell returns some other object, so the type is tested first. The
    // cell can be filled only now that the class exists, and if that fails the new class is
    // dropped.
    if (cls != nullptr && Ov_TYPE(cell.get()) == &OvCell_Type &&
        OvCell_Set(cell.get(), cls) < 0) {
        Ov_DECREF(cls);
        return nullptr;
    }
    return cls;
}

// ---- compilation and evaluation ----

// Start symbols of the grammar.
constexpr int kSingleInput = 256, kFileInput = 257, kEvalInput = 258;

// Globals and locals for eval, execfile and input: None takes the running frame's (its
// locals too when both are None); given globals with locals None use the globals for both.
// The globals get "__builtins__" when they lack it. False with the exception set.
bool scope_for_eval(OvObject **globals, OvObject **locals)
{
    // Globals of None with a mapping for locals takes the frame's globals and keeps that mapping.
    // The references stored into the two variables are borrowed, so callers do not release them.
    if (*globals == Ov_None) {
        *globals = OvEval_GetGlobals();
        if (*locals == Ov_None)
            *locals = OvEval_GetLocals();
    } else if (*locals == Ov_None) {
        *locals = *globals;
    }
    // The frame lookups give null when no code is running, and that must be caught before the
    // dictionary calls below.
    if (*globals == nullptr || *locals == nullptr) {
        OvErr_SetString(OvExc_TypeError,
                        "eval must be given globals and locals when called without a frame");
        return false;
    }
    // The entry goes into the caller's own dictionary, so a dict passed to eval comes back with a
    // __builtins__ key. An entry already there is kept.
    if (OvDict_GetItemString(*globals, "__builtins__") == nullptr &&
        OvDict_SetItemString(*globals, "__builtins__", OvEval_GetBuiltins()) != 0)
        return false;
    return true;
}

// Runs before scope_for_eval, while None still means that no locals were given.
bool check_locals(OvObject *locals)
{
    if (locals != Ov_None && !OvMapping_Check(locals)) {
        OvErr_SetString(OvExc_TypeError, "locals must be a mapping");
        return false;
    }
    return true;
}

// Turns source into a code object, or into a syntax tree when the flags ask for one. A tree given
// as source is compiled through an arena; str, unicode and single-segment buffers are first
// brought to one null-terminated byte string.
OvObject *builtin_compile(OvObject *, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"source", "filename", "mode", "flags", "dont_inherit", nullptr};
    OvObject *source;
    char *filename, *mode;
    int supplied_flags = 0, dont_inherit = 0;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "Oss|ii:compile", (char **)kwlist, &source,
                                     &filename, &mode, &supplied_flags, &dont_inherit))
        return nullptr;
    // Checked before the merge below, so only the bits the caller supplied are judged.
    if (supplied_flags & ~OvCF_ACCEPTED_MASK) {
        OvErr_SetString(OvExc_ValueError, "compile(): unrecognised flags");
        return nullptr;
    }
    OvCompilerFlags cf;
    cf.cf_flags = supplied_flags;
    // Merging adds the flags of the running code, so a future feature active in the caller also
    // applies to the compiled source.
    if (!dont_inherit)
        OvEval_MergeCompilerFlags(&cf);
    int start;
    if (strcmp(mode, "exec") == 0)
        start = kFileInput;
    else if (strcmp(mode, "eval") == 0)
        start = kEvalInput;
    else if (strcmp(mode, "single") == 0)
        start = kSingleInput;
    else {
        OvErr_SetString(OvExc_ValueError, "compile() arg 3 must be 'exec', 'eval' or 'single'");
        return nullptr;
    }

    // A syntax tree given as _ast objects: returned as it is for the only-AST flag,
    // otherwise converted and compiled.
    int is_ast = _OvAST_Check(source);
    if (is_ast < 0)
        return nullptr;
    if (is_ast) {
        if (supplied_flags & OvCF_ONLY_AST) {
            Ov_INCREF(source);
            return source;
        }
        OvArena *arena = OvArena_New();
        if (arena == nullptr)
            return nullptr;
        // The tree converter numbers the modes in its own way: 0 for exec, 1 for eval, 2 for
        // single.
        int mode_index = start == kFileInput ? 0 : start == kEvalInput ? 1 : 2;
        OvObject *result = nullptr;
        ovast::mod_ty tree = _OvAST_ObjectToTree(source, arena, mode_index);
        if (tree != nullptr)
            result = (OvObject *)OvAST_Compile(tree, filename, &cf, arena);
        // The tree lives in the arena, so the arena is freed only once OvAST_Compile has finished,
        // and also when the conversion failed.
        OvArena_Free(arena);
        return result;
    }

    // text keeps the bytes alive until the compile call at the end, which reads them through the
    // bare pointer str.
    OvRef text;
    if (OvString_Check(source)) {
        text.reset(new_ref(source));
    } else if (OvUnicode_Check(source)) {
        text.reset(OvUnicodeUCS2_AsUTF8String(source));
        if (text.get() == nullptr)
            return nullptr;
        // The bytes were encoded just above, so the compiler is told that they are UTF-8.
        cf.cf_flags |= OvCF_UTF8_SOURCE;
    } else {
        OvBufferProcs *pb = Ov_TYPE(source)->tp_as_buffer;
        if (pb == nullptr || pb->bf_getreadbuffer == nullptr || pb->bf_getsegcount == nullptr) {
            OvErr_SetString(OvExc_TypeError, "expected a readable buffer object");
            return nullptr;
        }
        if (pb->bf_getsegcount(source, nullptr) != 1) {
            OvErr_SetString(OvExc_TypeError, "expected a single-segment buffer object");
            return nullptr;
        }
        void *data;
        Ov_ssize_t size = pb->bf_getreadbuffer(source, 0, &data);
        if (size < 0)
            return nullptr;
        // Copying adds the terminating null that the code below relies on and ends the dependence
        // on the source object's memory.
        text.reset(OvString_FromStringAndSize((const char *)data, size));
        if (text.get() == nullptr)
            return nullptr;
    }
    const char *str = OvString_AS_STRING(text.get());
    // The compiler takes a C string and would stop at an embedded null. For an a, a null and a b,
    // strlen gives 1 while the size is 3, so the source is refused.
    if ((Ov_ssize_t)strlen(str) != OvString_GET_SIZE(text.get())) {
        OvErr_SetString(OvExc_TypeError, "compile() expected string without null bytes");
        return nullptr;
    }
    return Ov_CompileStringFlags(str, filename, start, &cf);
}

// Leading blanks would be read as indentation, which an expression cannot have, so eval(' 1')
// depends on this. The result points into s and owns nothing.
const char *skip_blanks(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

// Evaluates a code object directly, or compiles text as one expression and runs it. The scope is
// settled before cmd is examined, so given globals receive their __builtins__ even if cmd is then
// rejected.
OvObject *builtin_eval(OvObject *, OvObject *args)
{
    OvObject *cmd, *globals = Ov_None, *locals = Ov_None;
    if (!OvArg_UnpackTuple(args, "eval", 1, 3, &cmd, &globals, &locals))
        return nullptr;
    if (!check_locals(locals))
        return nullptr;
    if (globals != Ov_None && !OvDict_Check(globals)) {
        OvErr_SetString(OvExc_TypeError, OvMapping_Check(globals)
                                             ? "globals must be a real dict; try eval(expr, {}, mapping)"
                                             : "globals must be a dict");
        return nullptr;
    }
    if (!scope_for_eval(&globals, &locals))
        return nullptr;

    if (OvCode_Check(cmd)) {
        // Free variables need the cells of an enclosing function, and there are none to bind here.
        if (OvCode_GetNumFree(cmd) > 0) {
            OvErr_SetString(OvExc_TypeError,
                            "code object passed to eval() may not contain free variables");
            return nullptr;
        }
        return OvEval_EvalCode((OvCodeObject *)cmd, globals, locals);
    }
    if (!OvString_Check(cmd) && !OvUnicode_Check(cmd)) {
        OvErr_SetString(OvExc_TypeError, "eval() arg 1 must be a string or code object");
        return nullptr;
    }
    OvCompilerFlags cf;
    cf.cf_flags = 0;
    OvRef text;
    if (OvUnicode_Check(cmd)) {
        text.reset(OvUnicodeUCS2_AsUTF8String(cmd));
        if (text.get() == nullptr)
            return nullptr;
        // cmd now borrows from text, which lives until the function returns.
        cmd = text.get();
        cf.cf_flags |= OvCF_UTF8_SOURCE;
    }
    char *str;
    // With a null length pointer the call also refuses text with embedded nulls, which would
    // otherwise be cut short.
    if (OvString_AsStringAndSize(cmd, &str, nullptr) != 0)
        return nullptr;
    OvEval_MergeCompilerFlags(&cf);
    return OvRun_StringFlags(skip_blanks(str), kEvalInput, globals, locals, &cf);
}

// Runs a file as statements in the chosen scope. The O! format demands a dict for globals, so an
// explicit None is refused here though eval accepts it; leaving the argument out selects the
// running frame's globals.
OvObject *builtin_execfile(OvObject *, OvObject *args)
{
    if (_OvWarnings_Porting("execfile() not supported in 3.x; use exec()") < 0)
        return nullptr;
    char *filename;
    OvObject *globals = Ov_None, *locals = Ov_None;
    if (!OvArg_ParseTuple(args, "s|O!O:execfile", &filename, &OvDict_Type, &globals, &locals))
        return nullptr;
    if (!check_locals(locals) || !scope_for_eval(&globals, &locals))
        return nullptr;

    // A directory is refused before opening (this host would open it); a name that cannot be
    // examined fails with that error. The host takes "/" where the name may have "\\".
    std::string host(filename);
    // Only this copy, used for the examination, is changed; opening the file and reporting errors
    // use the name as given.
    for (char &c : host)
        if (c == '\\')
            c = '/';
    struct stat st;
    int examined = stat(host.c_str(), &st);
    // stat succeeded on the directory and so left no error code; one is set by hand for the shared
    // error report below.
    if (examined == 0 && S_ISDIR(st.st_mode))
        errno = EISDIR;
    if (examined != 0 || S_ISDIR(st.st_mode)) {
        OvErr_SetFromErrnoWithFilename(OvExc_IOError, filename);
        return nullptr;
    }
    FILE *fp;
    // Opening a file can block, so other threads may run meanwhile. No object may be touched
    // between the two macros; filename is plain memory kept alive by args.
    Ov_BEGIN_ALLOW_THREADS
    fp = OvPlat_fopen(filename, "rb");
    Ov_END_ALLOW_THREADS
    if (fp == nullptr) {
        OvErr_SetFromErrnoWithFilename(OvExc_IOError, filename);
        return nullptr;
    }
    OvCompilerFlags cf;
    cf.cf_flags = 0;
    bool inherited = OvEval_MergeCompilerFlags(&cf) != 0;
    // The argument 1 hands fp to the runner, which closes it. The flags are passed only when the
    // calling code had some to inherit.
    return OvRun_FileExFlags(fp, filename, kFileInput, globals, locals, 1,
                             inherited ? &cf : nullptr);
}

// Reads a line with raw_input and evaluates it as one expression in the caller's scope, so the
// typed text can use the caller's names. line is held to the end because str points into it.
OvObject *builtin_input(OvObject *self, OvObject *args)
{
    OvRef line(builtin_raw_input(self, args));
    if (line.get() == nullptr)
        return nullptr;
    char *str;
    if (!OvArg_Parse(line.get(), "s;embedded '\\0' in input line", &str))
        return nullptr;
    OvObject *globals = Ov_None, *locals = Ov_None;
    if (!scope_for_eval(&globals, &locals))
        return nullptr;
    OvCompilerFlags cf;
    cf.cf_flags = 0;
    OvEval_MergeCompilerFlags(&cf);
    return OvRun_StringFlags(skip_blanks(str), kEvalInput, globals, locals, &cf);
}

// ---- the module ----

#define DOC(text) text

// An entry's flags must match its function's parameters, because the casts hide a mismatch from
// the compiler: METH_O passes the one argument itself, METH_VARARGS a tuple, and METH_KEYWORDS
// adds a third parameter, null when no keywords were given. The entry of nulls ends the table and
// must stay last.
OvMethodDef builtin_methods[] = {
    {"__build_class__", (OvCFunction)builtin___build_class__, METH_VARARGS | METH_KEYWORDS,
     DOC("__build_class__(func, name, *bases, metaclass=None, **kwds)\n\nMakes a class: runs the "
         "body function in a new namespace, then calls the metaclass.")},
    {"__import__", (OvCFunction)(void (*)(void))_OvBuiltin_Import, METH_VARARGS | METH_KEYWORDS,
     DOC("__import__(name, globals={}, locals={}, fromlist=[], level=-1) -> module\n\n"
         "Imports a module. The globals decide the package of a relative import; with a "
         "fromlist\nthe named module itself is returned, else its top-level package. A level "
         "of 0 is\nabsolute, a positive level counts the packages to go up, -1 tries relative "
         "then absolute.")},
    {"abs", (OvCFunction)builtin_abs, METH_O,
     DOC("abs(number)\n\nThe absolute value of the argument.")},
    {"all", (OvCFunction)builtin_all, METH_O,
     DOC("all(iterable)\n\nTrue when every item of the iterable is true (also when it is empty).")},
    {"any", (OvCFunction)builtin_any, METH_O,
     DOC("any(iterable)\n\nTrue when some item of the iterable is true; False when it is empty.")},
    {"apply", (OvCFunction)builtin_apply, METH_VARARGS,
     DOC("apply(object[, args[, kwargs]])\n\nCalls the object with the positional arguments in "
         "the sequence args and the keyword arguments in the dict kwargs.")},
    {"bin", (OvCFunction)builtin_bin, METH_O,
     DOC("bin(number)\n\nThe binary text of an integer or long.")},
    {"callable", (OvCFunction)builtin_callable, METH_O,
     DOC("callable(object)\n\nTrue when the object can be called (classes too; instances when "
         "their class has a __call__ method).")},
    {"chr", (OvCFunction)builtin_chr, METH_VARARGS,
     DOC("chr(i)\n\nThe one-character string of the byte i, 0 <= i < 256.")},
    {"cmp", (OvCFunction)builtin_cmp, METH_VARARGS,
     DOC("cmp(x, y)\n\n-1 when x < y, 0 when x == y, 1 when x > y.")},
    {"coerce", (OvCFunction)builtin_coerce, METH_VARARGS,
     DOC("coerce(x, y)\n\nThe pair of the two numbers converted to a common type by the numeric "
         "conversion rules; fails when there is none.")},
    {"compile", (OvCFunction)builtin_compile, METH_VARARGS | METH_KEYWORDS,
     DOC("compile(source, filename, mode[, flags[, dont_inherit]])\n\nCompiles the source into a "
         "code object. mode is 'exec' for statements, 'eval' for one expression, 'single' for "
         "one interactive statement; flags select future features, which are otherwise "
         "inherited from the calling code unless dont_inherit is true.")},
    {"delattr", (OvCFunction)builtin_delattr, METH_VARARGS,
     DOC("delattr(object, name)\n\nDeletes the named attribute: delattr(x, 'y') is del x.y.")},
    {"dir", (OvCFunction)builtin_dir, METH_VARARGS,
     DOC("dir([object])\n\nThe sorted list of the names in the current scope, or of the "
         "object's attributes and those reachable from it.")},
    {"divmod", (OvCFunction)builtin_divmod, METH_VARARGS,
     DOC("divmod(x, y)\n\nThe pair ((x-x%y)/y, x%y), with (q, r) such that q*y + r == x.")},
    {"eval", (OvCFunction)builtin_eval, METH_VARARGS,
     DOC("eval(source[, globals[, locals]])\n\nThe value of the expression in the string or "
         "code object, evaluated in the given scope (by default the caller's).")},
    {"execfile", (OvCFunction)builtin_execfile, METH_VARARGS,
     DOC("execfile(filename[, globals[, locals]])\n\nRuns the statements of the file in the "
         "given scope (by default the caller's).")},
    {"filter", (OvCFunction)builtin_filter, METH_VARARGS,
     DOC("filter(function or None, iterable)\n\nThe items for which the function is true (the "
         "true items when it is None); a str, unicode or tuple gives the same type, anything "
         "else a list.")},
    {"format", (OvCFunction)builtin_format, METH_VARARGS,
     DOC("format(value[, format_spec])\n\nvalue.__format__(format_spec); format_spec defaults to "
         "the empty string.")},
    {"getattr", (OvCFunction)builtin_getattr, METH_VARARGS,
     DOC("getattr(object, name[, default])\n\nThe named attribute: getattr(x, 'y') is x.y. The "
         "default, when given, is returned for a missing attribute.")},
    {"globals", (OvCFunction)builtin_globals, METH_NOARGS,
     DOC("globals()\n\nThe dictionary of the current global variables.")},
    {"hasattr", (OvCFunction)builtin_hasattr, METH_VARARGS,
     DOC("hasattr(object, name)\n\nWhether the object has the named attribute (getattr "
         "succeeds or fails with an ordinary exception).")},
    {"hash", (OvCFunction)builtin_hash, METH_O,
     DOC("hash(object)\n\nThe object's hash; objects that compare equal have equal hashes.")},
    {"hex", (OvCFunction)builtin_hex, METH_O,
     DOC("hex(number)\n\nThe hexadecimal text of an integer or long.")},
    {"id", (OvCFunction)builtin_id, METH_O,
     DOC("id(object)\n\nThe object's identity, unique among the objects alive at one time (its "
         "address).")},
    {"input", (OvCFunction)builtin_input, METH_VARARGS,
     DOC("input([prompt])\n\nThe value of eval(raw_input(prompt)).")},
    {"intern", (OvCFunction)builtin_intern, METH_VARARGS,
     DOC("intern(string)\n\nThe interned string equal to the argument: the argument itself, or "
         "the string interned earlier.")},
    {"isinstance", (OvCFunction)builtin_isinstance, METH_VARARGS,
     DOC("isinstance(object, class-or-type-or-tuple)\n\nWhether the object is an instance of the "
         "class or type (or a subclass), or of one in the tuple.")},
    {"issubclass", (OvCFunction)builtin_issubclass, METH_VARARGS,
     DOC("issubclass(C, B)\n\nWhether class C derives from B (or from one class in a tuple "
         "B); a class derives from itself.")},
    {"iter", (OvCFunction)builtin_iter, METH_VARARGS,
     DOC("iter(collection) or iter(callable, sentinel)\n\nAn iterator over the collection, or "
         "one that calls the callable until it returns the sentinel.")},
    {"len", (OvCFunction)builtin_len, METH_O,
     DOC("len(object)\n\nThe number of items of a sequence or mapping.")},
    {"locals", (OvCFunction)builtin_locals, METH_NOARGS,
     DOC("locals()\n\nThe dictionary of the current local variables.")},
    {"map", (OvCFunction)builtin_map, METH_VARARGS,
     DOC("map(function, sequence[, sequence, ...])\n\nThe list of the function's results over "
         "the items of the sequences taken in step (None for the shorter ones); with function "
         "None, the items themselves.")},
    {"max", (OvCFunction)builtin_max, METH_VARARGS | METH_KEYWORDS,
     DOC("max(iterable[, key=func]) or max(a, b, c, ...[, key=func])\n\nThe largest item, or "
         "largest argument; key orders the items by its results.")},
    {"min", (OvCFunction)builtin_min, METH_VARARGS | METH_KEYWORDS,
     DOC("min(iterable[, key=func]) or min(a, b, c, ...[, key=func])\n\nThe smallest item, or "
         "smallest argument; key orders the items by its results.")},
    {"next", (OvCFunction)builtin_next, METH_VARARGS,
     DOC("next(iterator[, default])\n\nThe iterator's next item; at its end the default when "
         "one is given, else StopIteration.")},
    {"oct", (OvCFunction)builtin_oct, METH_O,
     DOC("oct(number)\n\nThe octal text of an integer or long.")},
    {"open", (OvCFunction)builtin_open, METH_VARARGS | METH_KEYWORDS,
     DOC("open(name[, mode[, buffering]])\n\nOpens a file through the file type; the preferred "
         "way to open a file.")},
    {"ord", (OvCFunction)builtin_ord, METH_O,
     DOC("ord(c)\n\nThe integer value of a one-character string.")},
    {"pow", (OvCFunction)builtin_pow, METH_VARARGS,
     DOC("pow(x, y[, z])\n\nx**y, or (x**y) % z computed more efficiently for integers.")},
    {"print", (OvCFunction)builtin_print, METH_VARARGS | METH_KEYWORDS,
     DOC("print(value, ..., sep=' ', end='\\n', file=sys.stdout)\n\nWrites the values to the "
         "file (sys.stdout by default), separated by sep and followed by end.")},
    {"range", (OvCFunction)builtin_range, METH_VARARGS,
     DOC("range([start,] stop[, step])\n\nThe list of the integers start, start+step, ... up "
         "to but not including stop.")},
    {"raw_input", (OvCFunction)builtin_raw_input, METH_VARARGS,
     DOC("raw_input([prompt])\n\nReads a line from standard input, without its trailing "
         "newline, after writing the prompt. EOFError at the end of the input.")},
    {"reduce", (OvCFunction)_OvBuiltin_Reduce, METH_VARARGS,
     DOC("reduce(function, sequence[, initial]) -> value\n\nCombines the items of the "
         "sequence from left to right with the two-argument\nfunction, starting from initial "
         "when it is given.")},
    {"reload", (OvCFunction)_OvBuiltin_Reload, METH_O,
     DOC("reload(module) -> module\n\nReloads the module, which must have been imported "
         "before.")},
    {"repr", (OvCFunction)builtin_repr, METH_O,
     DOC("repr(object)\n\nThe canonical text of the object; for most objects eval(repr(object)) "
         "== object.")},
    {"round", (OvCFunction)builtin_round, METH_VARARGS | METH_KEYWORDS,
     DOC("round(number[, ndigits])\n\nThe number rounded to ndigits decimal digits (default 0), "
         "as a float.")},
    {"setattr", (OvCFunction)builtin_setattr, METH_VARARGS,
     DOC("setattr(object, name, value)\n\nSets the named attribute: setattr(x, 'y', v) is "
         "x.y = v.")},
    {"sorted", (OvCFunction)builtin_sorted, METH_VARARGS | METH_KEYWORDS,
     DOC("sorted(iterable, cmp=None, key=None, reverse=False)\n\nA new sorted list of the "
         "items.")},
    {"sum", (OvCFunction)builtin_sum, METH_VARARGS,
     DOC("sum(iterable[, start])\n\nThe sum of start (default 0) and the items. For strings "
         "use ''.join(sequence).")},
    {"unichr", (OvCFunction)builtin_unichr, METH_VARARGS,
     DOC("unichr(i)\n\nThe one-character unicode string of the code unit i, 0 <= i <= 0xffff.")},
    {"vars", (OvCFunction)builtin_vars, METH_VARARGS,
     DOC("vars([object])\n\nThe object's __dict__; without an argument, locals().")},
    {"zip", (OvCFunction)builtin_zip, METH_VARARGS,
     DOC("zip(seq1[, seq2[...]])\n\nThe list of tuples whose i-th tuple holds the i-th item of "
         "every sequence, as long as the shortest sequence.")},
    {nullptr, nullptr, 0, nullptr},
};

const char builtin_doc[] =
    "Built-in functions, exceptions, and other objects.\n\nNoteworthy: None is the `nil' object; "
    "Ellipsis represents `...' in slices.";

}  // namespace

// Creates the module from the method table, then adds the constants and types to its dictionary.
// The module and its dictionary are both borrowed here, so the error returns release neither.
extern "C" OvObject *_OvBuiltin_Init(void)
{
    OvObject *mod = Ov_InitModule4_64("__builtin__", builtin_methods, builtin_doc, nullptr,
                                      ORVANE_API_VERSION);
    if (mod == nullptr)
        return nullptr;
    OvObject *dict = OvModule_GetDict(mod);

    // One name to add besides the functions. value is borrowed, and the dictionary takes its own
    // reference when it is stored; intern selects how the key is made.
    struct Entry {
        const char *name;
        OvObject *value;
        bool intern;
    };
    // bytes and str name the same type object. __debug__ is settled here from Ov_OptimizeFlag, so
    // a later change of that flag does not alter it.
    const Entry entries[] = {
        {"None", Ov_None, true},
        {"Ellipsis", Ov_Ellipsis, true},
        {"NotImplemented", Ov_NotImplemented, true},
        {"False", Ov_False, false},
        {"True", Ov_True, false},
        {"basestring", (OvObject *)&OvBaseString_Type, false},
        {"bool", (OvObject *)&OvBool_Type, false},
        {"memoryview", (OvObject *)&OvMemoryView_Type, false},
        {"bytearray", (OvObject *)&OvByteArray_Type, false},
        {"bytes", (OvObject *)&OvString_Type, false},
        {"buffer", (OvObject *)&OvBuffer_Type, false},
        {"classmethod", (OvObject *)&OvClassMethod_Type, false},
        {"complex", (OvObject *)&OvComplex_Type, false},
        {"dict", (OvObject *)&OvDict_Type, false},
        {"enumerate", (OvObject *)&OvEnum_Type, false},
        {"file", (OvObject *)&OvFile_Type, false},
        {"float", (OvObject *)&OvFloat_Type, false},
        {"frozenset", (OvObject *)&OvFrozenSet_Type, false},
        {"property", (OvObject *)&OvProperty_Type, false},
        {"int", (OvObject *)&OvInt_Type, false},
        {"list", (OvObject *)&OvList_Type, false},
        {"long", (OvObject *)&OvLong_Type, false},
        {"object", (OvObject *)&OvBaseObject_Type, false},
        {"reversed", (OvObject *)&OvReversed_Type, false},
        {"set", (OvObject *)&OvSet_Type, false},
        {"slice", (OvObject *)&OvSlice_Type, false},
        {"staticmethod", (OvObject *)&OvStaticMethod_Type, false},
        {"str", (OvObject *)&OvString_Type, false},
        {"super", (OvObject *)&OvSuper_Type, false},
        {"tuple", (OvObject *)&OvTuple_Type, false},
        {"type", (OvObject *)&OvType_Type, false},
        {"xrange", (OvObject *)&OvRange_Type, false},
        {"unicode", (OvObject *)&OvUnicode_Type, false},
        {"__debug__", Ov_OptimizeFlag ? Ov_False : Ov_True, false},
    };
    for (const Entry &e : entries) {
        int r;
        if (e.intern) {
            OvObject *key = OvString_InternFromString(e.name);
            if (key == nullptr)
                return nullptr;
            r = OvDict_SetItem(dict, key, e.value);
            // The dictionary holds its own reference to the key, so this one is dropped whether or
            // not the store worked.
            Ov_DECREF(key);
        } else {
            r = OvDict_SetItemString(dict, e.name, e.value);
        }
        // A failure ends the setup at once and leaves the entries stored so far in the dictionary.
        if (r < 0)
            return nullptr;
    }
    return mod;
}
