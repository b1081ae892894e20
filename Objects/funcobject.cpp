// Function objects, and the classmethod and staticmethod wrappers.
#include "internal/core.h"

#include <cstddef>

// Implements the callable object that ties code to its globals, defaults and closure, and the two
// wrappers that change how a function binds when it is looked up on a class. OvFunction_New builds
// the object from code and globals; func_new checks script arguments, calls it and then overrides
// fields. func_call hands the pieces to the evaluator, while func_descr_get turns an attribute
// lookup into a method. Script-level setters and the C-level OvFunction_Set functions store
// through replace, with null standing for an absent optional value. Both wrappers share one layout
// holding a single callable and differ in their descriptor function.
OV_SOURCE_FILE("Objects\\funcobject");

namespace {

// A plain cast with no check. The type's slots receive the right type from the object system; the
// C-level functions call check_function first.
inline OvFunctionObject *as_func(OvObject *op) { return (OvFunctionObject *)op; }

// Interned "__name__", the globals key of the module name; made once and kept.
OvObject *name_key = nullptr;

// Guards the C-level accessors against null and other types. On false an error is already set, so
// the caller only has to return its failure value.
bool check_function(OvObject *op)
{
    if (op == nullptr || !OvFunction_Check(op)) {
        OvErr_BadInternalCallHere();
        return false;
    }
    return true;
}

// Stores v (null allowed) into *slot, taking a new reference and releasing the old value.
void replace(OvObject **slot, OvObject *v)
{
    // The new reference is taken before the old one is dropped, so storing the value already there
    // is harmless. The release comes last because it can run a destructor that reads the slot,
    // which by then holds the new value.
    OvObject *old = *slot;
    Ov_XINCREF(v);
    *slot = v;
    Ov_XDECREF(old);
}

// The accessors that restricted execution may not use.
bool restricted()
{
    // True means refused, with the error already set, so callers return their failure value at
    // once.
    if (OvEval_GetRestricted()) {
        OvErr_SetString(OvExc_RuntimeError, "function attributes not accessible in restricted mode");
        return true;
    }
    return false;
}

// Getters use this for fields where null means "not set", so scripts see None and never a null
// pointer.
OvObject *new_ref_or_none(OvObject *v)
{
    if (v == nullptr)
        v = Ov_None;
    Ov_INCREF(v);
    return v;
}

// ---- attributes ----

OvMemberDef func_memberlist[] = {
    {"func_closure", T_OBJECT, offsetof(OvFunctionObject, func_closure), RESTRICTED | READONLY, nullptr},
    {"__closure__", T_OBJECT, offsetof(OvFunctionObject, func_closure), RESTRICTED | READONLY, nullptr},
    {"func_doc", T_OBJECT, offsetof(OvFunctionObject, func_doc), WRITE_RESTRICTED, nullptr},
    {"__doc__", T_OBJECT, offsetof(OvFunctionObject, func_doc), WRITE_RESTRICTED, nullptr},
    {"func_globals", T_OBJECT, offsetof(OvFunctionObject, func_globals), RESTRICTED | READONLY, nullptr},
    {"__globals__", T_OBJECT, offsetof(OvFunctionObject, func_globals), RESTRICTED | READONLY, nullptr},
    {"__module__", T_OBJECT, offsetof(OvFunctionObject, func_module), WRITE_RESTRICTED, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The dict is made on first access, since many functions never get attributes of their own. It is
// stored in the function before being returned, so later writes through it are kept.
OvObject *func_get_dict(OvObject *self, void *)
{
    if (restricted())
        return nullptr;
    OvFunctionObject *op = as_func(self);
    if (op->func_dict == nullptr) {
        op->func_dict = OvDict_New();
        if (op->func_dict == nullptr)
            return nullptr;
    }
    Ov_INCREF(op->func_dict);
    return op->func_dict;
}

// None is refused like any other non-dict, so unlike the defaults this attribute cannot be reset
// to "not set". An empty dict has to be assigned instead.
int func_set_dict(OvObject *self, OvObject *value, void *)
{
    if (restricted())
        return -1;
    if (value == nullptr) {
        OvErr_SetString(OvExc_TypeError, "function's dictionary may not be deleted");
        return -1;
    }
    if (!OvDict_Check(value)) {
        OvErr_SetString(OvExc_TypeError, "setting function's dictionary to a non-dict");
        return -1;
    }
    replace(&as_func(self)->func_dict, value);
    return 0;
}

OvObject *func_get_code(OvObject *self, void *)
{
    if (restricted())
        return nullptr;
    Ov_INCREF(as_func(self)->func_code);
    return as_func(self)->func_code;
}

// Swaps the code while keeping globals, defaults and closure. The name stays as well, even if the
// new code carries another one.
int func_set_code(OvObject *self, OvObject *value, void *)
{
    if (restricted())
        return -1;
    OvFunctionObject *op = as_func(self);
    if (value == nullptr || !OvCode_Check(value)) {
        OvErr_SetString(OvExc_TypeError, "__code__ must be set to a code object");
        return -1;
    }
    Ov_ssize_t nfree = OvCode_GetNumFree(value);
    // The closure attribute is read-only for scripts, so the new code must fit the closure already
    // there. A function with a closure of 1 cell accepts only code with 1 free variable; code with
    // 2 is refused, and the message gives 1 as required and 2 as found. A null closure counts as
    // length 0.
    Ov_ssize_t nclosure = op->func_closure == nullptr ? 0 : OvTuple_GET_SIZE(op->func_closure);
    if (nclosure != nfree) {
        OvErr_Format(OvExc_ValueError, "%s() requires a code object with %zd free vars, not %zd",
                     OvString_AsString(op->func_name), nclosure, nfree);
        return -1;
    }
    replace(&op->func_code, value);
    return 0;
}

OvObject *func_get_name(OvObject *self, void *)
{
    Ov_INCREF(as_func(self)->func_name);
    return as_func(self)->func_name;
}

// Deletion is refused along with non-strings, which keeps func_name non-null. func_dealloc,
// func_repr and func_set_code use it without a null check.
int func_set_name(OvObject *self, OvObject *value, void *)
{
    if (restricted())
        return -1;
    if (value == nullptr || !OvString_Check(value)) {
        OvErr_SetString(OvExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    replace(&as_func(self)->func_name, value);
    return 0;
}

OvObject *func_get_defaults(OvObject *self, void *)
{
    if (restricted())
        return nullptr;
    return new_ref_or_none(as_func(self)->func_defaults);
}

// Deleting the attribute arrives as null and has the same effect as None: the function then has no
// default values. The tuple replaces the old one as a whole; it is not merged with it.
int func_set_defaults(OvObject *self, OvObject *value, void *)
{
    if (restricted())
        return -1;
    if (value == Ov_None)
        value = nullptr;
    if (value != nullptr && !OvTuple_Check(value)) {
        OvErr_SetString(OvExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    replace(&as_func(self)->func_defaults, value);
    return 0;
}

OvObject *func_get_kwdefaults(OvObject *self, void *)
{
    if (restricted())
        return nullptr;
    return new_ref_or_none(as_func(self)->func_kwdefaults);
}

// Follows the same rule as the positional defaults, with a dict from parameter name to value in
// place of the tuple.
int func_set_kwdefaults(OvObject *self, OvObject *value, void *)
{
    if (restricted())
        return -1;
    if (value == Ov_None)
        value = nullptr;
    if (value != nullptr && !OvDict_Check(value)) {
        OvErr_SetString(OvExc_TypeError, "func_kwdefaults must be set to a dict object");
        return -1;
    }
    replace(&as_func(self)->func_kwdefaults, value);
    return 0;
}

// Makes the dict on first access, so a reader gets a dict even when nothing was annotated, in
// contrast to the defaults, which read as None.
OvObject *func_get_annotations(OvObject *self, void *)
{
    OvFunctionObject *op = as_func(self);
    if (op->func_annotations == nullptr) {
        op->func_annotations = OvDict_New();
        if (op->func_annotations == nullptr)
            return nullptr;
    }
    Ov_INCREF(op->func_annotations);
    return op->func_annotations;
}

// None or deletion drops the dict, and the next read then makes a new empty one.
int func_set_annotations(OvObject *self, OvObject *value, void *)
{
    if (value == Ov_None)
        value = nullptr;
    if (value != nullptr && !OvDict_Check(value)) {
        OvErr_SetString(OvExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    replace(&as_func(self)->func_annotations, value);
    return 0;
}

// The old func_ names and the double-underscore names share their accessors, so either spelling
// reads and writes the same field.
OvGetSetDef func_getsetlist[] = {
    {"func_code", func_get_code, func_set_code, nullptr, nullptr},
    {"__code__", func_get_code, func_set_code, nullptr, nullptr},
    {"func_defaults", func_get_defaults, func_set_defaults, nullptr, nullptr},
    {"__defaults__", func_get_defaults, func_set_defaults, nullptr, nullptr},
    {"func_kwdefaults", func_get_kwdefaults, func_set_kwdefaults, nullptr, nullptr},
    {"__kwdefaults__", func_get_kwdefaults, func_set_kwdefaults, nullptr, nullptr},
    {"__annotations__", func_get_annotations, func_set_annotations, nullptr, nullptr},
    {"func_dict", func_get_dict, func_set_dict, nullptr, nullptr},
    {"__dict__", func_get_dict, func_set_dict, nullptr, nullptr},
    {"func_name", func_get_name, func_set_name, nullptr, nullptr},
    {"__name__", func_get_name, func_set_name, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- the type's slots ----

// function(code, globals[, name[, argdefs[, closure]]])
OvObject *func_new(OvTypeObject *, OvObject *args, OvObject *kw)
{
    // The parser stores borrowed references in these variables, so the early returns below have
    // nothing to release.
    OvObject *code, *globals;
    // None marks an argument that was not given, so passing None explicitly means the same as
    // leaving it out.
    OvObject *name = Ov_None, *defaults = Ov_None, *closure = Ov_None;
    static char *kwlist[] = {(char *)"code", (char *)"globals", (char *)"name",
                             (char *)"argdefs", (char *)"closure", nullptr};
    // The O! codes make the parser itself reject a first argument that is not a code object or a
    // second that is not a dict. The three after the bar are optional and get checked by hand
    // below.
    if (!OvArg_ParseTupleAndKeywords(args, kw, "O!O!|OOO:function", kwlist, &OvCode_Type, &code,
                                     &OvDict_Type, &globals, &name, &defaults, &closure))
        return nullptr;
    if (name != Ov_None && !OvString_Check(name)) {
        OvErr_SetString(OvExc_TypeError, "arg 3 (name) must be None or string");
        return nullptr;
    }
    if (defaults != Ov_None && !OvTuple_Check(defaults)) {
        OvErr_SetString(OvExc_TypeError, "arg 4 (defaults) must be None or tuple");
        return nullptr;
    }
    OvCodeObject *co = (OvCodeObject *)code;
    Ov_ssize_t nfree = OvCode_GetNumFree(co);
    // Two messages for two mistakes: None is wrong only when the code has free variables, while
    // any other non-tuple is wrong in every case.
    if (!OvTuple_Check(closure)) {
        if (nfree != 0 && closure == Ov_None) {
            OvErr_SetString(OvExc_TypeError, "arg 5 (closure) must be tuple");
            return nullptr;
        }
        if (closure != Ov_None) {
            OvErr_SetString(OvExc_TypeError, "arg 5 (closure) must be None or tuple");
            return nullptr;
        }
    }
    // The lengths must be equal, because cells are matched to free variables by position. Code
    // with 2 free variables and a closure of 1 cell fails with "requires closure of length 2, not
    // 1".
    Ov_ssize_t nclosure = closure == Ov_None ? 0 : OvTuple_GET_SIZE(closure);
    if (nfree != nclosure) {
        OvErr_Format(OvExc_ValueError, "%s requires closure of length %zd, not %zd",
                     OvString_AS_STRING(co->co_name), nfree, nclosure);
        return nullptr;
    }
    // Free variables are reached through cells, so a tuple of the right length holding other
    // objects is refused here, before the code can run with it.
    for (Ov_ssize_t i = 0; i < nclosure; i++) {
        OvObject *item = OvTuple_GET_ITEM(closure, i);
        if (!OvCell_Check(item)) {
            OvErr_Format(OvExc_TypeError, "arg 5 (closure) expected cell, found %s",
                         Ov_TYPE(item)->tp_name);
            return nullptr;
        }
    }

    // All checks come before this allocation, so no failure above has a half-built function to
    // undo.
    OvObject *fn = OvFunction_New(code, globals);
    if (fn == nullptr)
        return nullptr;
    // OvFunction_New has already set the name from the code and left defaults and closure null.
    // Only arguments that were given replace those values.
    OvFunctionObject *op = as_func(fn);
    if (name != Ov_None)
        replace(&op->func_name, name);
    if (defaults != Ov_None)
        replace(&op->func_defaults, defaults);
    if (closure != Ov_None)
        replace(&op->func_closure, closure);
    return fn;
}

// Code, globals and name are released without a null check, because OvFunction_New sets them and
// no setter accepts null for them. The other fields are optional.
void func_dealloc(OvObject *self)
{
    OvFunctionObject *op = as_func(self);
    // Taken out of the collector's view first, since the releases below can start a collection
    // that must not visit a partly released function.
    OvObject_GC_UnTrack(op);
    // Weak references are cleared while the fields are still intact, because clearing them can run
    // callbacks.
    if (op->func_weaklist != nullptr)
        OvObject_ClearWeakRefs(self);
    Ov_DECREF(op->func_code);
    Ov_DECREF(op->func_globals);
    Ov_XDECREF(op->func_module);
    Ov_DECREF(op->func_name);
    Ov_XDECREF(op->func_defaults);
    Ov_XDECREF(op->func_doc);
    Ov_XDECREF(op->func_dict);
    Ov_XDECREF(op->func_closure);
    Ov_XDECREF(op->func_kwdefaults);
    Ov_XDECREF(op->func_annotations);
    OvObject_GC_Del(op);
}

// The address tells apart functions that share a name, such as several made from one nested
// definition.
OvObject *func_repr(OvObject *self)
{
    return OvString_FromFormat("<function %s at %p>", OvString_AsString(as_func(self)->func_name),
                               (void *)self);
}

// Functions often sit in cycles: a module-level function is held by the very globals dict it
// refers to. The weak reference list is not visited, because the function does not own those
// references.
int func_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    OvFunctionObject *f = as_func(self);
    Ov_VISIT(f->func_code);
    Ov_VISIT(f->func_globals);
    Ov_VISIT(f->func_module);
    Ov_VISIT(f->func_defaults);
    Ov_VISIT(f->func_doc);
    Ov_VISIT(f->func_name);
    Ov_VISIT(f->func_dict);
    Ov_VISIT(f->func_closure);
    Ov_VISIT(f->func_kwdefaults);
    Ov_VISIT(f->func_annotations);
    return 0;
}

// Calling: positional items in place, keywords flattened into (name, value) pairs.
OvObject *func_call(OvObject *func, OvObject *arg, OvObject *kw)
{
    OvFunctionObject *f = as_func(func);
    OvObject **defs = nullptr;
    Ov_ssize_t ndefs = 0;
    // The evaluator takes the defaults as a plain array and a length, so this points straight into
    // the tuple. With no defaults it stays at null and 0.
    if (f->func_defaults != nullptr && OvTuple_Check(f->func_defaults)) {
        defs = &OvTuple_GET_ITEM(f->func_defaults, 0);
        ndefs = OvTuple_GET_SIZE(f->func_defaults);
    }
    OvObject *kwtuple = nullptr;
    OvObject **kws = nullptr;
    Ov_ssize_t nkws = 0;
    if (kw != nullptr && OvDict_Check(kw)) {
        // An empty keyword dict is treated like none at all, which saves a tuple allocation for
        // the call.
        Ov_ssize_t n = OvDict_Size(kw);
        if (n > 0) {
            // The pairs lie flat, name first. A call with a=1 and b=2 needs 4 entries, for example
            // "a", 1, "b", 2, and passes nkws as 2, the number of pairs and not of entries.
            kwtuple = OvTuple_New(2 * n);
            if (kwtuple == nullptr)
                return nullptr;
            Ov_ssize_t pos = 0;
            OvObject *key, *value;
            // The tuple was sized from n, so the count is checked as well as the dict's end, and
            // the loop cannot write past the tuple.
            while (nkws < n && OvDict_Next(kw, &pos, &key, &value)) {
                // OvDict_Next lends its key and value, while OvTuple_SET_ITEM takes over a
                // reference, so each needs one of its own. The tuple then keeps them alive for the
                // whole call, even if the dict changes.
                Ov_INCREF(key);
                Ov_INCREF(value);
                OvTuple_SET_ITEM(kwtuple, 2 * nkws, key);
                OvTuple_SET_ITEM(kwtuple, 2 * nkws + 1, value);
                nkws++;
            }
            kws = &OvTuple_GET_ITEM(kwtuple, 0);
        }
    }
    // No locals mapping is passed; a function's frame gets its locals according to the code's
    // flags. The keyword tuple may be released only after this returns, since kws points into it.
    OvObject *result = OvEval_EvalCodeEx28(
        (OvCodeObject *)f->func_code, f->func_globals, nullptr, &OvTuple_GET_ITEM(arg, 0),
        (int)OvTuple_GET_SIZE(arg), kws, (int)nkws, defs, (int)ndefs, f->func_kwdefaults,
        f->func_closure);
    Ov_XDECREF(kwtuple);
    return result;
}

// A function found through an instance binds to it; through a class it is unbound.
OvObject *func_descr_get(OvObject *func, OvObject *obj, OvObject *type)
{
    // The descriptor call can use None for "no instance", while OvMethod_New is given null for it.
    if (obj == Ov_None)
        obj = nullptr;
    return OvMethod_New(func, obj, type);
}

const char func_doc[] =
    "function(code, globals[, name[, argdefs[, closure]]])\n"
    "\n"
    "Create a function object from a code object and a dictionary.\n"
    "The optional name string overrides the name from the code object.\n"
    "The optional argdefs tuple specifies the default argument values.\n"
    "The optional closure tuple supplies the bindings for free variables.";

// ---- classmethod and staticmethod ----

inline OvStaticMethodObject *as_sm(OvObject *op) { return (OvStaticMethodObject *)op; }

// Used by both wrapper types, which have the same layout. The memory goes back through the
// object's own type, because both types allow subclasses and a subclass can bring its own tp_free.
void sm_dealloc(OvObject *self)
{
    OvObject_GC_UnTrack(self);
    // May be null: __new__ leaves the callable unset until __init__ runs, and sm_clear empties it.
    Ov_XDECREF(as_sm(self)->sm_callable);
    Ov_TYPE(self)->tp_free(self);
}

int sm_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_sm(self)->sm_callable);
    return 0;
}

// Breaks cycles such as a class whose dict holds a wrapper around a function that refers back to
// the class. A lookup through the wrapper afterwards raises an error, because both descriptor
// functions test for null.
int sm_clear(OvObject *self)
{
    Ov_CLEAR(as_sm(self)->sm_callable);
    return 0;
}

// Shared __init__: exactly one positional argument and no keywords.
int wrapper_init(OvObject *self, OvObject *args, OvObject *kwds, const char *name)
{
    OvObject *callable;
    // The limits 1 and 1 demand exactly one argument, and the name goes into the error message.
    // The callable is borrowed from args.
    if (!OvArg_UnpackTuple(args, name, 1, 1, &callable))
        return -1;
    // An empty keyword dict is accepted, since callers may pass one even when no keywords were
    // written.
    if (kwds != nullptr && OvDict_Check(kwds) && OvDict_Size(kwds) != 0) {
        OvErr_Format(OvExc_TypeError, "%s does not take keyword arguments", name);
        return -1;
    }
    // Calling __init__ a second time on the same object swaps the callable and releases the first
    // one.
    replace(&as_sm(self)->sm_callable, callable);
    return 0;
}

int cm_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    return wrapper_init(self, args, kwds, "classmethod");
}

int sm_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    return wrapper_init(self, args, kwds, "staticmethod");
}

// Binds the callable to the class instead of the instance. For a classmethod defined in C and
// looked up through an instance of a derived class D, type is D, so the function receives D as its
// first argument.
OvObject *cm_descr_get(OvObject *self, OvObject *obj, OvObject *type)
{
    OvObject *callable = as_sm(self)->sm_callable;
    if (callable == nullptr) {
        OvErr_SetString(OvExc_RuntimeError, "uninitialized classmethod object");
        return nullptr;
    }
    // A caller may pass only the instance, whose own type is then used. With neither there is no
    // class to bind to, which is an error of the calling C code.
    if (type == nullptr) {
        if (obj == nullptr) {
            OvErr_BadInternalCallHere();
            return nullptr;
        }
        type = (OvObject *)Ov_TYPE(obj);
    }
    // The class takes the place of the instance here, so the class of that "instance" is the type
    // of the class, its metaclass.
    return OvMethod_New(callable, type, (OvObject *)Ov_TYPE(type));
}

// Instance and class are both ignored. The callable comes back as it is, with a new reference, so
// no first argument is added when it is called.
OvObject *sm_descr_get(OvObject *self, OvObject *, OvObject *)
{
    OvObject *callable = as_sm(self)->sm_callable;
    if (callable == nullptr) {
        OvErr_SetString(OvExc_RuntimeError, "uninitialized staticmethod object");
        return nullptr;
    }
    Ov_INCREF(callable);
    return callable;
}

OvMemberDef sm_memberlist[] = {
    {"__func__", T_OBJECT, offsetof(OvStaticMethodObject, sm_callable), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Makes a wrapper from C without building an argument tuple, and sets the field that wrapper_init
// would set. The callable must not be null, as its reference count is raised without a check.
OvObject *wrap(OvTypeObject *tp, OvObject *callable)
{
    OvObject *op = OvType_GenericAlloc(tp, 0);
    if (op != nullptr) {
        Ov_INCREF(callable);
        as_sm(op)->sm_callable = callable;
    }
    return op;
}

}  // namespace

extern "C" {

// tp_dictoffset points at func_dict, so generic attribute access and the __dict__ accessors work
// on the same dict. tp_descr_get is what makes a function stored in a class act as a method.
// Without the base type flag, scripts cannot subclass this type.
OvTypeObject OvFunction_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "function",
    .tp_basicsize = sizeof(OvFunctionObject),
    .tp_itemsize = 0,
    .tp_dealloc = func_dealloc,
    .tp_repr = func_repr,
    .tp_call = func_call,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = func_doc,
    .tp_traverse = func_traverse,
    .tp_weaklistoffset = offsetof(OvFunctionObject, func_weaklist),
    .tp_members = func_memberlist,
    .tp_getset = func_getsetlist,
    .tp_descr_get = func_descr_get,
    .tp_dictoffset = offsetof(OvFunctionObject, func_dict),
    .tp_new = func_new,
};

// Creation takes two steps, since the generic tp_new only allocates and cm_init stores the
// callable. A subclass whose __init__ does not call the base one therefore has no callable, which
// cm_descr_get reports.
OvTypeObject OvClassMethod_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "classmethod",
    .tp_basicsize = sizeof(OvStaticMethodObject),
    .tp_itemsize = 0,
    .tp_dealloc = sm_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "classmethod(function) -> method\n"
              "\n"
              "Convert a function to be a class method.\n"
              "\n"
              "A class method receives the class as implicit first argument,\n"
              "just like an instance method receives the instance.\n"
              "To declare a class method, use this idiom:\n"
              "\n"
              "  class C:\n"
              "      def f(cls, arg1, arg2, ...): ...\n"
              "      f = classmethod(f)\n"
              "\n"
              "It can be called either on the class (e.g. C.f()) or on an instance\n"
              "(e.g. C().f()).  The instance is ignored except for its class.\n"
              "If a class method is called for a derived class, the derived class\n"
              "object is passed as the implied first argument.",
    .tp_traverse = sm_traverse,
    .tp_clear = sm_clear,
    .tp_members = sm_memberlist,
    .tp_descr_get = cm_descr_get,
    .tp_init = cm_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_GC_Del,
};

// Shares layout, deallocation and collector support with the classmethod type. The behaviour
// differs through tp_descr_get, and tp_init only supplies another name for error messages.
OvTypeObject OvStaticMethod_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "staticmethod",
    .tp_basicsize = sizeof(OvStaticMethodObject),
    .tp_itemsize = 0,
    .tp_dealloc = sm_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "staticmethod(function) -> method\n"
              "\n"
              "Convert a function to be a static method.\n"
              "\n"
              "A static method does not receive an implicit first argument.\n"
              "To declare a static method, use this idiom:\n"
              "\n"
              "  class C:\n"
              "      def f(arg1, arg2, ...): ...\n"
              "      f = staticmethod(f)\n"
              "\n"
              "It can be called either on the class (e.g. C.f()) or on an instance\n"
              "(e.g. C().f()).  The instance is ignored except for its class.",
    .tp_traverse = sm_traverse,
    .tp_clear = sm_clear,
    .tp_members = sm_memberlist,
    .tp_descr_get = sm_descr_get,
    .tp_init = sm_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_GC_Del,
};

// Takes its own references to code and globals, so the caller keeps the ones it passed in. The
// caller must pass a real code object and a dict, as neither is checked here.
OvObject *OvFunction_New(OvObject *code, OvObject *globals)
{
    if (name_key == nullptr) {
        name_key = OvString_InternFromString("__name__");
        if (name_key == nullptr)
            return nullptr;
    }
    // The allocation does not initialise the function's own fields, so each of them has to be
    // given a value before the collector is allowed to see the object.
    OvFunctionObject *op = OvObject_GC_New(OvFunctionObject, &OvFunction_Type);
    if (op == nullptr)
        return nullptr;
    OvCodeObject *co = (OvCodeObject *)code;
    Ov_INCREF(code);
    op->func_code = code;
    Ov_INCREF(globals);
    op->func_globals = globals;
    Ov_INCREF(co->co_name);
    op->func_name = co->co_name;
    op->func_defaults = nullptr;
    op->func_closure = nullptr;
    op->func_dict = nullptr;
    op->func_weaklist = nullptr;
    op->func_module = nullptr;
    op->func_kwdefaults = nullptr;
    op->func_annotations = nullptr;

    OvObject *doc = Ov_None;
    OvObject *consts = co->co_consts;
    // The compiler places a docstring as the first constant, so a string there becomes the
    // documentation. With no constants, or a first one of another type, func_doc is None.
    if (OvTuple_GET_SIZE(consts) >= 1) {
        OvObject *first = OvTuple_GET_ITEM(consts, 0);
        if (OvString_Check(first) || OvUnicode_Check(first))
            doc = first;
    }
    Ov_INCREF(doc);
    op->func_doc = doc;

    // The module name is read once, at creation. Changing __name__ in the globals later does not
    // affect existing functions, and with no such key func_module stays null.
    OvObject *module = OvDict_GetItem(globals, name_key);
    if (module != nullptr) {
        Ov_INCREF(module);
        op->func_module = module;
    }
    // Tracking comes last, when each field is valid, because from here on a collection may call
    // func_traverse on the object.
    OvObject_GC_Track(op);
    return (OvObject *)op;
}

// Like the getters after it, this returns a borrowed reference, valid only while the function
// keeps that object. The caller takes its own if it needs the object for longer.
OvObject *OvFunction_GetCode(OvObject *op)
{
    return check_function(op) ? as_func(op)->func_code : nullptr;
}

OvObject *OvFunction_GetGlobals(OvObject *op)
{
    return check_function(op) ? as_func(op)->func_globals : nullptr;
}

OvObject *OvFunction_GetModule(OvObject *op)
{
    return check_function(op) ? as_func(op)->func_module : nullptr;
}

// Null has two meanings here and for the other optional fields: with an error set the argument was
// not a function, and without one the function simply has no such value.
OvObject *OvFunction_GetDefaults(OvObject *op)
{
    return check_function(op) ? as_func(op)->func_defaults : nullptr;
}

OvObject *OvFunction_GetKwDefaults(OvObject *op)
{
    return check_function(op) ? as_func(op)->func_kwdefaults : nullptr;
}

// For a function without free variables this is normally null and not an empty tuple, so callers
// should test for null before reading a size.
OvObject *OvFunction_GetClosure(OvObject *op)
{
    return check_function(op) ? as_func(op)->func_closure : nullptr;
}

OvObject *OvFunction_GetAnnotations(OvObject *op)
{
    return check_function(op) ? as_func(op)->func_annotations : nullptr;
}

// The C-level setters accept None or null to clear the field, as the script-level ones do, but
// report a wrong type as SystemError, because the mistake lies in C code and not in a script.
int OvFunction_SetDefaults(OvObject *op, OvObject *defaults)
{
    if (!check_function(op))
        return -1;
    if (defaults == Ov_None)
        defaults = nullptr;
    if (defaults != nullptr && !OvTuple_Check(defaults)) {
        OvErr_SetString(OvExc_SystemError, "non-tuple default args");
        return -1;
    }
    replace(&as_func(op)->func_defaults, defaults);
    return 0;
}

int OvFunction_SetKwDefaults(OvObject *op, OvObject *defaults)
{
    if (!check_function(op))
        return -1;
    if (defaults == Ov_None)
        defaults = nullptr;
    if (defaults != nullptr && !OvDict_Check(defaults)) {
        OvErr_SetString(OvExc_SystemError, "non-dict keyword only default args");
        return -1;
    }
    replace(&as_func(op)->func_kwdefaults, defaults);
    return 0;
}

// Only the type is checked. The caller must supply one cell for each free variable of the code, in
// the same order, since func_set_code later measures new code against this length.
int OvFunction_SetClosure(OvObject *op, OvObject *closure)
{
    if (!check_function(op))
        return -1;
    if (closure == Ov_None)
        closure = nullptr;
    if (closure != nullptr && !OvTuple_Check(closure)) {
        OvErr_Format(OvExc_SystemError, "expected tuple for closure, got '%.100s'",
                     Ov_TYPE(closure)->tp_name);
        return -1;
    }
    replace(&as_func(op)->func_closure, closure);
    return 0;
}

// The dict is shared and not copied, so changes the caller makes to it afterwards show up in the
// function's annotations.
int OvFunction_SetAnnotations(OvObject *op, OvObject *annotations)
{
    if (!check_function(op))
        return -1;
    if (annotations == Ov_None)
        annotations = nullptr;
    if (annotations != nullptr && !OvDict_Check(annotations)) {
        OvErr_SetString(OvExc_SystemError, "non-dict annotations");
        return -1;
    }
    replace(&as_func(op)->func_annotations, annotations);
    return 0;
}

// Returns a new reference, or null when the allocation fails.
OvObject *OvClassMethod_New(OvObject *callable) { return wrap(&OvClassMethod_Type, callable); }

OvObject *OvStaticMethod_New(OvObject *callable) { return wrap(&OvStaticMethod_Type, callable); }

}  // extern "C"
