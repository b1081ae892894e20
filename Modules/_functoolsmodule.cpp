// The _functools module: reduce, and the partial type, a callable that remembers a function
// with some of its positional and keyword arguments.
#include "internal/core.h"
#include "internal/modinit.h"
#include "internal/sequence.h"

// Folds an iterable with a two-argument function, and binds leading arguments to a callable for
// later calls. The two halves share nothing but the module's init function. The fold drives the
// iterator itself and recycles one argument tuple between calls. A partial object is built by
// partial_new, joins its stored arguments to the caller's in partial_call, and is taken apart by
// partial_reduce into a state tuple that partial_setstate accepts back. Once built, its func is
// callable, args is a tuple and keywords is a dict; partial_call relies on this without checking.
OV_SOURCE_FILE("Modules\\_functoolsmodule");

namespace {

// ---- reduce ----

OvObject *functools_reduce(OvObject *, OvObject *args)
{
    // The accumulator, and at the same time the sign that there is no value yet: it stays null
    // until initial is given or the first item arrives. So reduce(f, [5]) returns 5 without ever
    // calling f.
    OvObject *func, *seq, *result = nullptr;
    if (!OvArg_UnpackTuple(args, "reduce", 2, 3, &func, &seq, &result))
        return nullptr;
    // The unpacked arguments are borrowed, but the accumulator has to own its reference, since it
    // is later moved into the pair or released at fail.
    Ov_XINCREF(result);

    OvObject *it = OvObject_GetIter(seq);
    if (it == nullptr) {
        OvErr_SetString(OvExc_TypeError, "reduce() arg 2 must support iteration");
        Ov_XDECREF(result);
        return nullptr;
    }
    // One argument tuple serves every call while the function keeps no reference to it.
    OvObject *pair = OvTuple_New(2);
    if (pair == nullptr)
        goto fail;
    for (;;) {
        OvObject *item = OvIter_Next(it);
        if (item == nullptr) {
            // A null item means either the end or an error raised by the iterator; only a pending
            // exception tells them apart.
            if (OvErr_Occurred() != nullptr)
                goto fail;
            break;
        }
        if (result == nullptr) {
            // The item's reference moves into the accumulator, so there is nothing to release.
            result = item;
            continue;
        }
        // Checked just before the refill, after everything the iterator may have run.
        if (Ov_REFCNT(pair) > 1) {
            // Something still holds the tuple of the last call, and refilling it would change the
            // values that holder sees. This reference is given up and a fresh tuple takes its
            // place.
            Ov_DECREF(pair);
            pair = OvTuple_New(2);
            if (pair == nullptr) {
                Ov_DECREF(item);
                goto fail;
            }
        }
        // The slots are empty on a fresh tuple, hence the null-tolerant releases below. Both new
        // values go in before the old ones are released, because a release can run a destructor,
        // which must not find dead objects in the tuple.
        OvObject *old_result = OvTuple_GET_ITEM(pair, 0);
        OvObject *old_item = OvTuple_GET_ITEM(pair, 1);
        OvTuple_SET_ITEM(pair, 0, result);
        OvTuple_SET_ITEM(pair, 1, item);
        Ov_XDECREF(old_result);
        Ov_XDECREF(old_item);
        // The pair now owns the former accumulator, so result may be overwritten without a
        // release. For [1, 2, 3] with addition, 1 seeds the accumulator, the pair (1, 2) gives 3,
        // then (3, 3) gives 6.
        result = OvObject_Call(func, pair, nullptr);
        if (result == nullptr)
            goto fail;
    }
    Ov_DECREF(pair);
    Ov_DECREF(it);
    if (result == nullptr)
        OvErr_SetString(OvExc_TypeError, "reduce() of empty sequence with no initial value");
    return result;

fail:
    Ov_XDECREF(pair);
    Ov_DECREF(it);
    Ov_XDECREF(result);
    return nullptr;
}

constexpr char reduce_doc[] =
    "reduce(function, sequence[, initial]) -> value\n"
    "\n"
    "Apply a function of two arguments cumulatively to the items of a sequence,\n"
    "from left to right, so as to reduce the sequence to a single value.\n"
    "For example, reduce(lambda x, y: x+y, [1, 2, 3, 4, 5]) calculates\n"
    "((((1+2)+3)+4)+5).  If initial is present, it is placed before the items\n"
    "of the sequence in the calculation, and serves as a default when the\n"
    "sequence is empty.";

// ---- partial ----

struct PartialObject {
    OvObject_HEAD
    OvObject *func;
    OvObject *args;
    OvObject *keywords;
    // Instance attributes; null until the first access through partial_get_dict, or until
    // partial_set_dict or partial_setstate stores one.
    OvObject *dict;
    // Start of the list of weak references to this object. They are not owned, so partial_traverse
    // leaves them out.
    OvObject *weakreflist;
};

inline PartialObject *as_partial(OvObject *o) { return (PartialObject *)o; }

// Splits the callable off the positional arguments: partial(f, 1, 2, x=3) stores f, (1, 2) and {x:
// 3}. The memory comes from the type's own tp_alloc, so subclasses get objects of their full size.
OvObject *partial_new(OvTypeObject *type, OvObject *args, OvObject *kw)
{
    if (OvTuple_GET_SIZE(args) < 1) {
        OvErr_SetString(OvExc_TypeError, "type 'partial' takes at least one argument");
        return nullptr;
    }
    OvObject *func = OvTuple_GET_ITEM(args, 0);
    if (!OvCallable_Check(func)) {
        OvErr_SetString(OvExc_TypeError, "the first argument must be callable");
        return nullptr;
    }
    // The error exits below drop a half-filled object and so run partial_dealloc, which counts on
    // every field not yet assigned being null.
    PartialObject *p = as_partial(type->tp_alloc(type, 0));
    if (p == nullptr)
        return nullptr;
    Ov_INCREF(func);
    p->func = func;
    p->args = _OvTuple_Slice(args, 1, OV_SSIZE_T_MAX);
    if (p->args == nullptr) {
        Ov_DECREF(p);
        return nullptr;
    }
    // The caller's dictionary is copied so that later changes to it can't reach the partial;
    // without keywords an empty dict is stored, never null.
    p->keywords = kw != nullptr ? OvDict_Copy(kw) : OvDict_New();
    if (p->keywords == nullptr) {
        Ov_DECREF(p);
        return nullptr;
    }
    return (OvObject *)p;
}

void partial_dealloc(OvObject *op)
{
    PartialObject *p = as_partial(op);
    // Untracked first, so that a collection started by one of the releases below does not traverse
    // an object that is being taken apart.
    OvObject_GC_UnTrack(p);
    // Weak references are cleared while the fields are still whole, because their callbacks may
    // run code.
    if (p->weakreflist != nullptr)
        OvObject_ClearWeakRefs(op);
    Ov_XDECREF(p->func);
    Ov_XDECREF(p->args);
    Ov_XDECREF(p->keywords);
    Ov_XDECREF(p->dict);
    Ov_TYPE(p)->tp_free(p);
}

int partial_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    PartialObject *p = as_partial(op);
    Ov_VISIT(p->func);
    Ov_VISIT(p->args);
    Ov_VISIT(p->keywords);
    Ov_VISIT(p->dict);
    return 0;
}

// Stored positionals come first and the call's own follow; stored keywords are defaults that the
// call may override. partial(f, 1, x=2)(3, x=5) calls f(1, 3, x=5).
OvObject *partial_call(OvObject *self, OvObject *args, OvObject *kw)
{
    PartialObject *p = as_partial(self);
    // Held for the call: the callee may replace the partial's state.
    OvObject *func = p->func;
    Ov_INCREF(func);

    OvObject *call_args;
    // When one side is empty the other tuple is passed on as it is, which saves building a new
    // one; an extra reference makes the cleanup the same on every path.
    if (OvTuple_GET_SIZE(p->args) == 0) {
        call_args = args;
        Ov_INCREF(call_args);
    } else if (OvTuple_GET_SIZE(args) == 0) {
        call_args = p->args;
        Ov_INCREF(call_args);
    } else {
        call_args = OvSequence_Concat(p->args, args);
        if (call_args == nullptr) {
            Ov_DECREF(func);
            return nullptr;
        }
    }

    OvObject *call_kw;
    if (OvDict_Size(p->keywords) == 0) {
        // May be null when the call brought no keywords, hence the null-tolerant count here and at
        // the release.
        call_kw = kw;
        Ov_XINCREF(call_kw);
    } else {
        // Merged into a copy, since writing into p->keywords would make one call's keywords stick
        // for the next.
        call_kw = OvDict_Copy(p->keywords);
        if (call_kw == nullptr || (kw != nullptr && OvDict_Merge(call_kw, kw, 1) != 0)) {
            Ov_XDECREF(call_kw);
            Ov_DECREF(call_args);
            Ov_DECREF(func);
            return nullptr;
        }
    }

    OvObject *result = OvObject_Call(func, call_args, call_kw);
    Ov_XDECREF(call_kw);
    Ov_DECREF(call_args);
    Ov_DECREF(func);
    return result;
}

OvObject *partial_get_dict(OvObject *self, void *)
{
    PartialObject *p = as_partial(self);
    if (p->dict == nullptr) {
        p->dict = OvDict_New();
        if (p->dict == nullptr)
            return nullptr;
    }
    Ov_INCREF(p->dict);
    return p->dict;
}

int partial_set_dict(OvObject *self, OvObject *value, void *)
{
    if (value == nullptr) {
        OvErr_SetString(OvExc_TypeError, "a partial object's dictionary may not be deleted");
        return -1;
    }
    if (!OvDict_Check(value)) {
        OvErr_SetString(OvExc_TypeError, "setting partial object's dictionary to a non-dict");
        return -1;
    }
    PartialObject *p = as_partial(self);
    // The new value is owned and stored before the old one is released: the release may run code
    // that reads this attribute, and value may be the very dict already stored.
    Ov_INCREF(value);
    OvObject *old = p->dict;
    p->dict = value;
    Ov_XDECREF(old);
    return 0;
}

// Gives type, constructor arguments and state. func appears twice because partial_new insists on a
// callable argument; the state tuple then fills in all four fields. An absent dictionary travels
// as None.
OvObject *partial_reduce(OvObject *self, OvObject *)
{
    PartialObject *p = as_partial(self);
    return Ov_BuildValue("O(O)(OOOO)", (OvObject *)Ov_TYPE(p), p->func, p->func, p->args,
                         p->keywords, p->dict != nullptr ? p->dict : Ov_None);
}

// Validates and prepares every new value first, and only then touches the object, so a rejected
// state leaves the partial as it was.
OvObject *partial_setstate(OvObject *self, OvObject *state)
{
    OvObject *func, *args, *keywords, *dict;
    if (!OvTuple_Check(state) ||
        !OvArg_ParseTuple(state, "OOOO", &func, &args, &keywords, &dict) ||
        !OvCallable_Check(func) || !OvTuple_Check(args) ||
        (keywords != Ov_None && !OvDict_Check(keywords))) {
        OvErr_SetString(OvExc_TypeError, "invalid partial state");
        return nullptr;
    }

    // Afterwards args is an owned exact tuple: a tuple subclass is converted, so its overridden
    // methods play no part in later calls. Keywords get the same treatment below, with None
    // standing for an empty dict.
    if (OvTuple_CheckExact(args)) {
        Ov_INCREF(args);
    } else {
        args = OvSequence_Tuple(args);
        if (args == nullptr)
            return nullptr;
    }
    if (keywords == Ov_None) {
        keywords = OvDict_New();
    } else if (OvDict_CheckExact(keywords)) {
        Ov_INCREF(keywords);
    } else {
        keywords = OvDict_Copy(keywords);
    }
    if (keywords == nullptr) {
        Ov_DECREF(args);
        return nullptr;
    }
    // Any object but None becomes the instance dictionary as it is; the attribute protocol
    // refuses one that is not a dict.
    if (dict == Ov_None)
        dict = nullptr;
    // func and dict are still borrowed from the state tuple, while args and keywords are already
    // owned by now.
    Ov_INCREF(func);
    Ov_XINCREF(dict);

    PartialObject *p = as_partial(self);
    // The old values are released only after all four fields are replaced, so code run by a
    // destructor sees the complete new state.
    OvObject *old_func = p->func, *old_args = p->args, *old_keywords = p->keywords,
             *old_dict = p->dict;
    p->func = func;
    p->args = args;
    p->keywords = keywords;
    p->dict = dict;
    Ov_XDECREF(old_func);
    Ov_XDECREF(old_args);
    Ov_XDECREF(old_keywords);
    Ov_XDECREF(old_dict);
    Ov_RETURN_NONE;
}

// Read-only, which keeps scripts from storing a non-tuple in args or a non-dict in keywords and
// breaking what partial_call assumes.
OvMemberDef partial_members[] = {
    {"func", T_OBJECT, offsetof(PartialObject, func), READONLY,
     "function object to use in future partial calls"},
    {"args", T_OBJECT, offsetof(PartialObject, args), READONLY,
     "tuple of arguments to future partial calls"},
    {"keywords", T_OBJECT, offsetof(PartialObject, keywords), READONLY,
     "dictionary of keyword arguments to future partial calls"},
    {nullptr, 0, 0, 0, nullptr},
};

OvGetSetDef partial_getset[] = {
    {"__dict__", partial_get_dict, partial_set_dict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

OvMethodDef partial_methods[] = {
    {"__reduce__", partial_reduce, METH_NOARGS, nullptr},
    {"__setstate__", partial_setstate, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char partial_doc[] =
    "partial(func, *args, **keywords) - new function with partial application\n"
    "    of the given arguments and keywords.\n";

// Collected objects have to be freed with the collector's own tp_free, so the GC flag, tp_traverse
// and OvObject_GC_Del belong together. The two offsets let the generic attribute and weak
// reference code find their fields.
OvTypeObject partial_type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "functools.partial",
    .tp_basicsize = sizeof(PartialObject),
    .tp_itemsize = 0,
    .tp_dealloc = partial_dealloc,
    .tp_call = partial_call,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE,
    .tp_doc = partial_doc,
    .tp_traverse = partial_traverse,
    .tp_weaklistoffset = offsetof(PartialObject, weakreflist),
    .tp_methods = partial_methods,
    .tp_members = partial_members,
    .tp_getset = partial_getset,
    .tp_dictoffset = offsetof(PartialObject, dict),
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = partial_new,
    .tp_free = OvObject_GC_Del,
};

OvMethodDef functools_methods[] = {
    {"reduce", functools_reduce, METH_VARARGS, reduce_doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void init_functools(void)
{
    OvObject *m = Ov_InitModule4_64("_functools", functools_methods,
                                    "Tools that operate on functions.", nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    if (OvType_Ready(&partial_type) < 0)
        return;
    // The module takes over one reference; this extra one keeps the static type's own count from
    // dropping to zero when the module dictionary goes away.
    Ov_INCREF(&partial_type);
    OvModule_AddObject(m, "partial", (OvObject *)&partial_type);
}
