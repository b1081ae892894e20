// Old-style classes and their instances; bound and unbound methods: a callable paired with
// the object it is bound to and the class through which it was found.
#include "internal/classobject.h"
#include "internal/core.h"
#include "internal/gc.h"

// Implements old-style classes, their instances, and the method objects that pair a function with
// an instance and a class. An instance attribute is sought in the instance dict, then by
// class_lookup through the class and its bases, and last through the class's cached __getattr__
// hook; descriptors found on a class are bound on the way out. The instance type's slots find
// special methods by name and call them, with fallbacks for some that are missing. Interned names
// and the list of dead methods are static state shared by all calls and filled on demand.
OV_SOURCE_FILE("Objects\\classobject");

namespace {

// Dead methods kept for reuse, chained through im_self.
constexpr int MAX_FREE = 256;
// Head of the reuse list. Only the im_self link of an entry means anything, so OvMethod_New has to
// set the fields again.
OvMethodObject *free_list = nullptr;
// Length of free_list and changed together with it; method_dealloc stops adding entries at 256.
int numfree = 0;

// The cache owns the reference, so the result is borrowed and must not be released. A failed
// creation leaves the slot null, and the next call tries again.
OvObject *interned(OvObject **cache, const char *text)
{
    if (*cache == nullptr)
        *cache = OvString_InternFromString(text);
    return *cache;
}

OvObject *name_str = nullptr;   // "__name__"
OvObject *doc_str = nullptr;    // "__doc__"
OvObject *class_str = nullptr;  // "__class__"

#define OFF(x) offsetof(OvMethodObject, x)

// READONLY keeps the parts of a method fixed from outside, and method_hash and method_compare,
// which are built on im_func and im_self, depend on that.
OvMemberDef method_members[] = {
    {"im_class", T_OBJECT, OFF(im_class), READONLY | RESTRICTED,
     "the class associated with a method"},
    {"im_func", T_OBJECT, OFF(im_func), READONLY | RESTRICTED,
     "the function (or other callable) implementing a method"},
    {"__func__", T_OBJECT, OFF(im_func), READONLY | RESTRICTED,
     "the function (or other callable) implementing a method"},
    {"im_self", T_OBJECT, OFF(im_self), READONLY | RESTRICTED,
     "the instance to which a method is bound; None for unbound methods"},
    {"__self__", T_OBJECT, OFF(im_self), READONLY | RESTRICTED,
     "the instance to which a method is bound; None for unbound methods"},
    {nullptr, 0, 0, 0, nullptr},
};

#undef OFF

// Forwards to the function, because method_getattro asks the type first and would not reach the
// function for a name that the type defines.
OvObject *method_get_doc(OvObject *self, void *)
{
    OvObject *name = interned(&doc_str, "__doc__");
    if (name == nullptr)
        return nullptr;
    return OvObject_GetAttr(((OvMethodObject *)self)->im_func, name);
}

OvGetSetDef method_getset[] = {
    {"__doc__", method_get_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Members and the attributes every type has come from the method type; the rest are the
// function's, so a method reads as its function.
OvObject *method_getattro(OvObject *obj, OvObject *name)
{
    OvMethodObject *im = (OvMethodObject *)obj;
    OvTypeObject *tp = Ov_TYPE(obj);
    // OvType_Ready fills the type's dict; without it the lookup below would have nothing to
    // search.
    if (tp->tp_dict == nullptr && OvType_Ready(tp) < 0)
        return nullptr;
    // The result is borrowed, hence the reference taken below when it is returned unbound.
    OvObject *descr = _OvType_Lookup(tp, name);
    if (descr != nullptr) {
        // The flag is tested before the slot is read, because a type without it need not have the
        // field.
        OvDescrGetFunc f = OvType_HasFeature(Ov_TYPE(descr), Ov_TPFLAGS_HAVE_CLASS)
                               ? Ov_TYPE(descr)->tp_descr_get
                               : nullptr;
        if (f != nullptr)
            return f(descr, obj, (OvObject *)Ov_TYPE(obj));
        Ov_INCREF(descr);
        return descr;
    }
    return OvObject_GetAttr(im->im_func, name);
}

void method_dealloc(OvObject *self)
{
    OvMethodObject *im = (OvMethodObject *)self;
    // Untracked before anything is released, and weak references are cleared next, so their
    // callbacks run while the function, instance and class are still held.
    _OvObject_GC_UNTRACK(im);
    if (im->im_weakreflist != nullptr)
        OvObject_ClearWeakRefs(self);
    Ov_DECREF(im->im_func);
    Ov_XDECREF(im->im_self);
    Ov_XDECREF(im->im_class);
    if (numfree < MAX_FREE) {
        // The reference in im_self has been dropped, so the field can carry the link to the next
        // dead method.
        im->im_self = (OvObject *)free_list;
        free_list = im;
        numfree++;
    } else {
        OvObject_GC_Del(im);
    }
}

// Orders by function, then by instance. The class takes no part, so two methods that differ only
// in im_class compare equal.
int method_compare(OvObject *a_, OvObject *b_)
{
    OvMethodObject *a = (OvMethodObject *)a_, *b = (OvMethodObject *)b_;
    int cmp = OvObject_Compare(a->im_func, b->im_func);
    if (cmp != 0)
        return cmp;
    if (a->im_self == b->im_self)
        return 0;
    // A null im_self becomes address 0, the smallest value, so an unbound method sorts before a
    // bound one of the same function.
    if (a->im_self == nullptr || b->im_self == nullptr)
        return (uintptr_t)a->im_self < (uintptr_t)b->im_self ? -1 : 1;
    return OvObject_Compare(a->im_self, b->im_self);
}

// The object's __name__ when it is a str (new reference); Ov_None marks one that is missing
// or no str; null when the lookup failed otherwise.
OvObject *name_of(OvObject *obj)
{
    OvObject *key = interned(&name_str, "__name__");
    if (key == nullptr)
        return nullptr;
    OvObject *name = OvObject_GetAttr(obj, key);
    if (name == nullptr) {
        if (!OvErr_ExceptionMatches(OvExc_AttributeError))
            return nullptr;
        OvErr_Clear();
        Ov_RETURN_NONE;
    }
    if (!OvString_Check(name)) {
        Ov_DECREF(name);
        Ov_RETURN_NONE;
    }
    return name;
}

// For function f found through class C the text is <unbound method C.f>; a bound method adds "of"
// and the repr of its instance. A name that is missing or no str shows as "?".
OvObject *method_repr(OvObject *self)
{
    OvMethodObject *im = (OvMethodObject *)self;
    OvObject *funcname = name_of(im->im_func);
    if (funcname == nullptr)
        return nullptr;
    OvObject *klassname = im->im_class != nullptr ? name_of(im->im_class) : Ov_None;
    if (klassname == nullptr) {
        Ov_DECREF(funcname);
        return nullptr;
    }
    if (klassname == Ov_None)
        Ov_INCREF(klassname);
    const char *sfuncname = funcname != Ov_None ? OvString_AS_STRING(funcname) : "?";
    const char *sklassname = klassname != Ov_None ? OvString_AS_STRING(klassname) : "?";
    OvObject *result = nullptr;
    if (im->im_self == nullptr) {
        result = OvString_FromFormat("<unbound method %s.%s>", sklassname, sfuncname);
    } else {
        OvObject *selfrepr = OvObject_Repr(im->im_self);
        if (selfrepr != nullptr) {
            if (OvString_Check(selfrepr))
                result = OvString_FromFormat("<bound method %s.%s of %s>", sklassname,
                                             sfuncname, OvString_AS_STRING(selfrepr));
            else
                OvErr_SetString(OvExc_TypeError, "__repr__ returned non-string");
            Ov_DECREF(selfrepr);
        }
    }
    Ov_DECREF(funcname);
    Ov_DECREF(klassname);
    return result;
}

// Uses the same two parts as method_compare, so that equal methods hash alike. An unbound method
// hashes None in place of the instance.
Ov_long method_hash(OvObject *self)
{
    OvMethodObject *im = (OvMethodObject *)self;
    Ov_long x = OvObject_Hash(im->im_self != nullptr ? im->im_self : Ov_None);
    if (x == -1)
        return -1;
    Ov_long y = OvObject_Hash(im->im_func);
    if (y == -1)
        return -1;
    Ov_long h = (Ov_long)((Ov_ulong)x ^ (Ov_ulong)y);
    // -1 signals an error from a hash slot, so a real result of -1 is moved to -2. Parts 5 and -6
    // give such a case, since 5 ^ -6 is -1.
    return h == -1 ? -2 : h;
}

// im_weakreflist is left out because the method owns no reference through it.
int method_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    OvMethodObject *im = (OvMethodObject *)self;
    Ov_VISIT(im->im_func);
    Ov_VISIT(im->im_self);
    Ov_VISIT(im->im_class);
    return 0;
}

// Copies the class's __name__ into buf (at most bufsize - 1 characters), "?" when it has none
// that is a str. Lookup errors are cleared.
void class_name(OvObject *klass, char *buf, size_t bufsize)
{
    const char *text = "?";
    OvObject *name = klass != nullptr ? name_of(klass) : nullptr;
    if (name == nullptr)
        OvErr_Clear();
    else if (name != Ov_None)
        text = OvString_AS_STRING(name);
    size_t n = strlen(text);
    // Keeps room for the terminator: a 256-byte buffer takes at most 255 characters. bufsize must
    // be at least 1, or the subtraction wraps around.
    if (n > bufsize - 1)
        n = bufsize - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
    // Released only after the copy, because text may point into this str.
    Ov_XDECREF(name);
}

// The class name of a call's first argument: "nothing" when there is none.
void instance_class_name(OvObject *inst, char *buf, size_t bufsize)
{
    if (inst == nullptr) {
        snprintf(buf, bufsize, "%s", "nothing");
        return;
    }
    OvObject *key = interned(&class_str, "__class__");
    OvObject *klass = key != nullptr ? OvObject_GetAttr(inst, key) : nullptr;
    if (klass == nullptr) {
        OvErr_Clear();
        // The type stands in for a __class__ that cannot be read. It is borrowed, so a reference
        // is taken to match the one the attribute lookup would have given.
        klass = (OvObject *)Ov_TYPE(inst);
        Ov_INCREF(klass);
    }
    class_name(klass, buf, bufsize);
    Ov_DECREF(klass);
}

// A bound method puts its instance in front, so m(1, 2) becomes func(self, 1, 2). An unbound one
// passes args on unchanged once the first of them has been checked.
OvObject *method_call(OvObject *self, OvObject *args, OvObject *kw)
{
    OvMethodObject *im = (OvMethodObject *)self;
    if (im->im_self != nullptr) {
        Ov_ssize_t n = OvTuple_GET_SIZE(args);
        OvObject *arg = OvTuple_New(n + 1);
        if (arg == nullptr)
            return nullptr;
        // Setting a tuple item hands the reference over to the tuple, so each object is counted
        // first; releasing arg later gives them all back.
        Ov_INCREF(im->im_self);
        OvTuple_SET_ITEM(arg, 0, im->im_self);
        for (Ov_ssize_t i = 0; i < n; i++) {
            OvObject *v = OvTuple_GET_ITEM(args, i);
            Ov_INCREF(v);
            OvTuple_SET_ITEM(arg, i + 1, v);
        }
        OvObject *result = OvObject_Call(im->im_func, arg, kw);
        Ov_DECREF(arg);
        return result;
    }
    // Unbound: the first argument must be an instance of the class.
    OvObject *first = OvTuple_GET_SIZE(args) >= 1 ? OvTuple_GET_ITEM(args, 0) : nullptr;
    // Stays 0 when there is no first argument, so an empty call ends in the TypeError below as a
    // wrong instance does.
    int ok = 0;
    if (first != nullptr) {
        ok = OvObject_IsInstance(first, im->im_class);
        if (ok < 0)
            return nullptr;
    }
    if (!ok) {
        char clsbuf[256], instbuf[256];
        class_name(im->im_class, clsbuf, sizeof clsbuf);
        instance_class_name(first, instbuf, sizeof instbuf);
        // With no argument the message ends in "(got nothing instead)"; with an instance of class
        // D it ends in "(got D instance instead)".
        OvErr_Format(OvExc_TypeError,
                     "unbound method %s%s must be called with %s instance as first argument "
                     "(got %s%s instead)",
                     OvEval_GetFuncName(im->im_func), OvEval_GetFuncDesc(im->im_func), clsbuf,
                     instbuf, first == nullptr ? "" : " instance");
        return nullptr;
    }
    return OvObject_Call(im->im_func, args, kw);
}

// A bound method stays as it is; an unbound one binds to obj unless cls is not a subclass of
// its class.
OvObject *method_descr_get(OvObject *meth, OvObject *obj, OvObject *cls)
{
    OvMethodObject *im = (OvMethodObject *)meth;
    if (im->im_self != nullptr) {
        Ov_INCREF(meth);
        return meth;
    }
    if (im->im_class != nullptr && cls != nullptr) {
        // cls is the class the attribute was read through. When it does not derive from im_class,
        // obj is no fitting self and the method is returned still unbound.
        int ok = OvObject_IsSubclass(cls, im->im_class);
        if (ok < 0)
            return nullptr;
        if (!ok) {
            Ov_INCREF(meth);
            return meth;
        }
    }
    // obj may be null when the method is read from a class; the result is then unbound again, but
    // with cls as its class.
    return OvMethod_New(im->im_func, obj, cls);
}

OvObject *method_new(OvTypeObject *, OvObject *args, OvObject *kw)
{
    OvObject *func, *self, *klass = nullptr;
    if (!_OvArg_NoKeywords("instancemethod", kw))
        return nullptr;
    if (!OvArg_UnpackTuple(args, "instancemethod", 2, 3, &func, &self, &klass))
        return nullptr;
    if (!OvCallable_Check(func)) {
        OvErr_SetString(OvExc_TypeError, "first argument must be callable");
        return nullptr;
    }
    // None from the caller and null inside mean the same thing, an unbound method.
    if (self == Ov_None)
        self = nullptr;
    // method_call checks the first argument of an unbound method against im_class, so that form
    // cannot do without a class. With an instance the class may be left out.
    if (self == nullptr && klass == nullptr) {
        OvErr_SetString(OvExc_TypeError, "unbound methods must have non-NULL im_class");
        return nullptr;
    }
    return OvMethod_New(func, self, klass);
}

const char method_doc[] = "instancemethod(function, instance, class)\n\n"
                          "Create an instance method object.";

}  // namespace

extern "C" {

OvTypeObject OvMethod_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "instancemethod",
    .tp_basicsize = sizeof(OvMethodObject),
    .tp_itemsize = 0,
    .tp_dealloc = method_dealloc,
    .tp_compare = method_compare,
    .tp_repr = method_repr,
    .tp_hash = method_hash,
    .tp_call = method_call,
    .tp_getattro = method_getattro,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = method_doc,
    .tp_traverse = method_traverse,
    .tp_weaklistoffset = offsetof(OvMethodObject, im_weakreflist),
    .tp_members = method_members,
    .tp_getset = method_getset,
    .tp_descr_get = method_descr_get,
    .tp_new = method_new,
};

// Takes its own references and leaves the caller's alone. A null self makes an unbound method and
// klass may be null, but func must not be.
OvObject *OvMethod_New(OvObject *func, OvObject *self, OvObject *klass)
{
    OvMethodObject *im = free_list;
    if (im != nullptr) {
        // The next link sits in im_self, so the entry has to be unlinked before that field is
        // overwritten.
        free_list = (OvMethodObject *)im->im_self;
        numfree--;
        // Memory from the list belonged to a dead object, so its header is set up afresh before
        // use.
        OvObject_Init((OvObject *)im, &OvMethod_Type);
    } else {
        im = OvObject_GC_New(OvMethodObject, &OvMethod_Type);
        if (im == nullptr)
            return nullptr;
    }
    im->im_weakreflist = nullptr;
    Ov_INCREF(func);
    im->im_func = func;
    Ov_XINCREF(self);
    im->im_self = self;
    Ov_XINCREF(klass);
    im->im_class = klass;
    // Tracked last: from here on the collector may visit the method, so all fields must be valid
    // by now.
    _OvObject_GC_TRACK(im);
    return (OvObject *)im;
}

// The result is borrowed and lasts only as long as the method keeps it; a caller that needs it
// longer takes its own reference.
OvObject *OvMethod_Function(OvObject *im)
{
    if (!OvMethod_Check(im)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return ((OvMethodObject *)im)->im_func;
}

// Null has two meanings: with an error pending im is no method, without one the method is unbound.
// The reference is borrowed.
OvObject *OvMethod_Self(OvObject *im)
{
    if (!OvMethod_Check(im)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return ((OvMethodObject *)im)->im_self;
}

// Borrowed as well, and null without an error for a method that was made with no class.
OvObject *OvMethod_Class(OvObject *im)
{
    if (!OvMethod_Check(im)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return ((OvMethodObject *)im)->im_class;
}

int OvMethod_ClearFreeList(void)
{
    // Read before the loop counts numfree down to 0, so the result is the number of objects given
    // back.
    int freed = numfree;
    while (free_list != nullptr) {
        OvMethodObject *im = free_list;
        // The link has to be read before the entry that holds it is freed.
        free_list = (OvMethodObject *)im->im_self;
        OvObject_GC_Del(im);
        numfree--;
    }
    return freed;
}

void OvMethod_Fini(void) { (void)OvMethod_ClearFreeList(); }

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Old-style classes: a name, a tuple of base classes and a namespace dict; attributes are
// found depth first, left to right.

namespace {

OvObject *module_str = nullptr;   // "__module__"
// The three hook names must exist before refresh_hooks uses them as dict keys; OvClass_New interns
// them before it makes a class.
OvObject *getattr_str = nullptr;  // "__getattr__"
OvObject *setattr_str = nullptr;  // "__setattr__"
OvObject *delattr_str = nullptr;  // "__delattr__"
OvObject *init_str = nullptr;     // "__init__"

inline OvClassObject *as_class(OvObject *o) { return (OvClassObject *)o; }
inline OvInstanceObject *as_instance(OvObject *o) { return (OvInstanceObject *)o; }

// Stores a new reference to v (which may be null) in *slot before releasing the old value.
void replace_ref(OvObject **slot, OvObject *v)
{
    OvObject *old = *slot;
    Ov_XINCREF(v);
    *slot = v;
    // Dropping the old value can run other code, which by now finds the new value in place.
    Ov_XDECREF(old);
}

inline bool restricted() { return OvEval_GetRestricted() != 0; }

// The globals of the running frame, where a new class takes its __module__ from.
inline OvObject *running_globals() { return OvEval_GetGlobals(); }

// The class name for messages: its text, or "?" when it is no str.
const char *class_name_text(OvClassObject *c)
{
    return c->cl_name != nullptr && OvString_Check(c->cl_name) ? OvString_AS_STRING(c->cl_name)
                                                                : "?";
}

inline bool has_descr_get(OvObject *v)
{
    return OvType_HasFeature(Ov_TYPE(v), Ov_TPFLAGS_HAVE_CLASS) && Ov_TYPE(v)->tp_descr_get;
}

// Looks name up in the class and, depth first and left to right, in its bases. Borrowed; the
// class where it was found in *where.
OvObject *class_lookup(OvClassObject *c, OvObject *name, OvClassObject **where)
{
    // The class's own dict is asked first, so it hides the same name in the bases. The value is
    // returned raw, with no descriptor applied.
    OvObject *v = OvDict_GetItem(c->cl_dict, name);
    if (v != nullptr) {
        *where = c;
        return v;
    }
    // For D(B, C), where B and C both derive from A, the order is D, B, A, C, A. A name defined in
    // both A and C is therefore found in A.
    Ov_ssize_t n = OvTuple_GET_SIZE(c->cl_bases);
    for (Ov_ssize_t i = 0; i < n; i++) {
        // The recursion ends because set_class_bases refuses a tuple that would make a class its
        // own ancestor.
        v = class_lookup(as_class(OvTuple_GET_ITEM(c->cl_bases, i)), name, where);
        if (v != nullptr)
            return v;
    }
    return nullptr;
}

// Refreshes the cached __getattr__, __setattr__ and __delattr__ hooks from the lookup.
void refresh_hooks(OvClassObject *c)
{
    OvClassObject *where;
    // The lookup includes the bases, so inherited hooks are cached too. One found nowhere is
    // stored as null, which attribute access reads as no hook. The lookup result is borrowed and
    // replace_ref takes the reference for the cache.
    replace_ref(&c->cl_getattr, class_lookup(c, getattr_str, &where));
    replace_ref(&c->cl_setattr, class_lookup(c, setattr_str, &where));
    replace_ref(&c->cl_delattr, class_lookup(c, delattr_str, &where));
}

// Does not read past the terminator: for an empty text the first test fails, and for one character
// the second test reads the terminator itself.
inline bool begins_with_dunder(const char *s) { return s[0] == '_' && s[1] == '_'; }

// "__x__" by the str's length.
inline bool is_dunder(OvObject *name)
{
    const char *s = OvString_AS_STRING(name);
    Ov_ssize_t n = OvString_GET_SIZE(name);
    // The two ends may overlap, so "__" and "___" pass as well. Callers compare the whole name
    // afterwards, so such names get no special treatment.
    return begins_with_dunder(s) && n >= 2 && s[n - 1] == '_' && s[n - 2] == '_';
}

// Attribute names must be str.
bool name_is_str(OvObject *name)
{
    if (OvString_Check(name))
        return true;
    OvErr_SetString(OvExc_TypeError, "attribute name must be a string");
    return false;
}

// A namespace dict read as __dict__ (new reference); refused in restricted mode.
OvObject *namespace_of(OvObject *dict, const char *restricted_message)
{
    if (restricted()) {
        OvErr_SetString(OvExc_RuntimeError, restricted_message);
        return nullptr;
    }
    // The dict itself is handed out and not a copy, so its holder can change the namespace
    // directly.
    Ov_INCREF(dict);
    return dict;
}

// Stores or (value null) deletes name in dict; a missing name is AttributeError with the
// format and the owner's name.
int store_or_delete(OvObject *dict, OvObject *name, OvObject *v, const char *format,
                    const char *owner)
{
    if (v != nullptr)
        return OvDict_SetItem(dict, name, v);
    int rv = OvDict_DelItem(dict, name);
    // Only a missing key is reworded as AttributeError; a different failure stays pending as it
    // is.
    if (rv < 0 && OvErr_ExceptionMatches(OvExc_KeyError)) {
        OvErr_Clear();
        OvErr_Format(OvExc_AttributeError, format, owner, OvString_AS_STRING(name));
    }
    return rv;
}

OvObject *class_new(OvTypeObject *, OvObject *args, OvObject *kw)
{
    static const char *kwlist[] = {"name", "bases", "dict", nullptr};
    OvObject *name, *bases, *dict;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "SOO", (char **)kwlist, &name, &bases, &dict))
        return nullptr;
    // The order changes here: the constructor takes name, bases, dict, while OvClass_New takes
    // bases, dict, name.
    return OvClass_New(bases, dict, name);
}

void class_dealloc(OvObject *op)
{
    OvClassObject *c = as_class(op);
    // Leaves the collector before its references go; the weak references are then cleared while
    // the class is still whole.
    OvObject_GC_UnTrack(op);
    if (c->cl_weakreflist != nullptr)
        OvObject_ClearWeakRefs(op);
    // Bases and dict are set at creation and their setters refuse null, so they need no null test,
    // while the hooks are null for a class without them.
    Ov_DECREF(c->cl_bases);
    Ov_DECREF(c->cl_dict);
    Ov_XDECREF(c->cl_name);
    Ov_XDECREF(c->cl_getattr);
    Ov_XDECREF(c->cl_setattr);
    Ov_XDECREF(c->cl_delattr);
    OvObject_GC_Del(op);
}

OvObject *class_getattr(OvObject *op, OvObject *name)
{
    OvClassObject *c = as_class(op);
    if (!name_is_str(name))
        return nullptr;
    const char *sname = OvString_AS_STRING(name);
    // These three names are answered from the struct before the dict is searched. The prefix test
    // spares ordinary names the string comparisons.
    if (begins_with_dunder(sname)) {
        if (strcmp(sname, "__dict__") == 0)
            return namespace_of(c->cl_dict, "class.__dict__ not accessible in restricted mode");
        if (strcmp(sname, "__bases__") == 0) {
            Ov_INCREF(c->cl_bases);
            return c->cl_bases;
        }
        if (strcmp(sname, "__name__") == 0) {
            OvObject *v = c->cl_name != nullptr ? c->cl_name : Ov_None;
            Ov_INCREF(v);
            return v;
        }
    }
    OvClassObject *where;
    OvObject *v = class_lookup(c, name, &where);
    if (v == nullptr) {
        OvErr_Format(OvExc_AttributeError, "class %.50s has no attribute '%.400s'",
                     class_name_text(c), sname);
        return nullptr;
    }
    // The instance passed is null and the owner is this class, which tells the descriptor that it
    // was read from a class and not from an instance.
    if (has_descr_get(v))
        return Ov_TYPE(v)->tp_descr_get(v, nullptr, op);
    Ov_INCREF(v);
    return v;
}

int set_class_dict(OvClassObject *c, OvObject *v)
{
    // Deletion arrives as null and is refused along with other types, so cl_dict stays usable
    // without a null test.
    if (v == nullptr || !OvDict_Check(v)) {
        OvErr_SetString(OvExc_TypeError, "__dict__ must be a dictionary object");
        return -1;
    }
    replace_ref(&c->cl_dict, v);
    // The new dict can define other hooks or none, so the cached ones are looked up again.
    refresh_hooks(c);
    return 0;
}

int set_class_bases(OvClassObject *c, OvObject *v)
{
    if (v == nullptr || !OvTuple_Check(v)) {
        OvErr_SetString(OvExc_TypeError, "__bases__ must be a tuple object");
        return -1;
    }
    // All items are checked before anything is stored, so a refused tuple leaves the class as it
    // was.
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(v); i++) {
        OvObject *x = OvTuple_GET_ITEM(v, i);
        if (!OvClass_Check(x)) {
            OvErr_SetString(OvExc_TypeError, "__bases__ items must be classes");
            return -1;
        }
        // If B derives from A, giving A the bases (B,) is refused. The class itself is caught too,
        // since OvClass_IsSubclass answers 1 for two identical arguments.
        if (OvClass_IsSubclass(x, (OvObject *)c)) {
            OvErr_SetString(OvExc_TypeError, "a __bases__ item causes an inheritance cycle");
            return -1;
        }
    }
    replace_ref(&c->cl_bases, v);
    refresh_hooks(c);
    return 0;
}

int set_class_name(OvClassObject *c, OvObject *v)
{
    if (v == nullptr || !OvString_Check(v)) {
        OvErr_SetString(OvExc_TypeError, "__name__ must be a string object");
        return -1;
    }
    // strlen stops at the first null byte, so a five-byte name with one after its second character
    // gives 2 against 5. Messages print the name as C text and would cut it there.
    if ((Ov_ssize_t)strlen(OvString_AS_STRING(v)) != OvString_GET_SIZE(v)) {
        OvErr_SetString(OvExc_TypeError, "__name__ must not contain null bytes");
        return -1;
    }
    replace_ref(&c->cl_name, v);
    return 0;
}

// A null v deletes the attribute. Setting __dict__, __bases__ or __name__ ends in its own helper,
// while the three hooks are cached and then stored in the dict like ordinary attributes.
int class_setattr(OvObject *op, OvObject *name, OvObject *v)
{
    OvClassObject *c = as_class(op);
    // Applies to all names, whereas on an instance restricted mode closes only __dict__ and
    // __class__.
    if (restricted()) {
        OvErr_SetString(OvExc_RuntimeError, "classes are read-only in restricted mode");
        return -1;
    }
    if (!name_is_str(name))
        return -1;
    const char *sname = OvString_AS_STRING(name);
    if (is_dunder(name)) {
        if (strcmp(sname, "__dict__") == 0)
            return set_class_dict(c, v);
        if (strcmp(sname, "__bases__") == 0)
            return set_class_bases(c, v);
        if (strcmp(sname, "__name__") == 0)
            return set_class_name(c, v);
        // The hooks follow the assignment (or deletion) at once; the dict is updated too.
        if (strcmp(sname, "__getattr__") == 0)
            replace_ref(&c->cl_getattr, v);
        else if (strcmp(sname, "__setattr__") == 0)
            replace_ref(&c->cl_setattr, v);
        else if (strcmp(sname, "__delattr__") == 0)
            replace_ref(&c->cl_delattr, v);
    }
    return store_or_delete(c->cl_dict, name, v, "class %.50s has no attribute '%.400s'",
                           class_name_text(c));
}

// The str under "__module__" in a class dict, or null (nothing pending).
OvObject *module_of(OvClassObject *c)
{
    // Borrowed from the class dict, so the text is good only as long as the entry stays there.
    OvObject *mod = OvDict_GetItemString(c->cl_dict, "__module__");
    if (mod == nullptr)
        OvErr_Clear();  // a key that could not be made counts as absent
    return mod != nullptr && OvString_Check(mod) ? mod : nullptr;
}

OvObject *class_repr(OvObject *op)
{
    OvClassObject *c = as_class(op);
    OvObject *mod = module_of(c);
    const char *name = class_name_text(c);
    if (mod == nullptr)
        return OvString_FromFormat("<class ?.%s at %p>", name, op);
    return OvString_FromFormat("<class %s.%s at %p>", OvString_AS_STRING(mod), name, op);
}

// Gives "module.name", the bare name when no module is known, and the repr when the class has no
// usable name.
OvObject *class_to_str(OvObject *op)
{
    OvClassObject *c = as_class(op);
    if (c->cl_name == nullptr || !OvString_Check(c->cl_name))
        return class_repr(op);
    OvObject *mod = module_of(c);
    if (mod == nullptr) {
        Ov_INCREF(c->cl_name);
        return c->cl_name;
    }
    // Module "abc" and name "De" need 3 + 1 + 2 = 6 bytes, with the dot at index 3.
    Ov_ssize_t m = OvString_GET_SIZE(mod), n = OvString_GET_SIZE(c->cl_name);
    // A null text asks for a str with its contents still unset. Filling it in place is allowed
    // only because nothing else holds it yet.
    OvObject *s = OvString_FromStringAndSize(nullptr, m + 1 + n);
    if (s == nullptr)
        return nullptr;
    char *p = OvString_AS_STRING(s);
    memcpy(p, OvString_AS_STRING(mod), (size_t)m);
    p[m] = '.';
    memcpy(p + m + 1, OvString_AS_STRING(c->cl_name), (size_t)n);
    return s;
}

// Visits each reference the class owns; one left out would keep the collector from recognizing a
// dead cycle through it. The weak reference list owns nothing and is not visited.
int class_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    OvClassObject *c = as_class(op);
    Ov_VISIT(c->cl_bases);
    Ov_VISIT(c->cl_dict);
    Ov_VISIT(c->cl_name);
    Ov_VISIT(c->cl_getattr);
    Ov_VISIT(c->cl_setattr);
    Ov_VISIT(c->cl_delattr);
    return 0;
}

const char class_doc[] =
    "classobj(name, bases, dict)\n\n"
    "Create a class object.  The name must be a string; the second argument\n"
    "a tuple of classes, and the third a dictionary.";

}  // namespace

OvObject *_OvClass_FindAttr(OvObject *klass, OvObject *name, OvObject **where)
{
    // class_lookup leaves its out parameter alone when the name is not found, so the null set here
    // is what the caller then sees.
    OvClassObject *found = nullptr;
    OvObject *v = class_lookup(as_class(klass), name, &found);
    if (where != nullptr)
        *where = (OvObject *)found;
    return v;
}

extern "C" {

// Calling a class object goes to OvInstance_New, which makes the instance and runs its __init__.
OvTypeObject OvClass_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "classobj",
    .tp_basicsize = sizeof(OvClassObject),
    .tp_itemsize = 0,
    .tp_dealloc = class_dealloc,
    .tp_repr = class_repr,
    .tp_call = OvInstance_New,
    .tp_str = class_to_str,
    .tp_getattro = class_getattr,
    .tp_setattro = class_setattr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = class_doc,
    .tp_traverse = class_traverse,
    .tp_weaklistoffset = offsetof(OvClassObject, cl_weakreflist),
    .tp_new = class_new,
};

// The caller's dict becomes the namespace itself, not a copy, and missing __doc__ and __module__
// entries are written into it. Null bases stand for an empty tuple. Returns a new reference, or
// null with an error set.
OvObject *OvClass_New(OvObject *bases, OvObject *dict, OvObject *name)
{
    OvObject *docstr = interned(&doc_str, "__doc__");
    // Each name is made only if the one before it was, so the single test of namestr covers all
    // three.
    OvObject *modstr = docstr != nullptr ? interned(&module_str, "__module__") : nullptr;
    OvObject *namestr = modstr != nullptr ? interned(&name_str, "__name__") : nullptr;
    if (namestr == nullptr)
        return nullptr;
    if (name == nullptr || !OvString_Check(name)) {
        OvErr_SetString(OvExc_TypeError, "OvClass_New: name must be a string");
        return nullptr;
    }
    if (dict == nullptr || !OvDict_Check(dict)) {
        OvErr_SetString(OvExc_TypeError, "OvClass_New: dict must be a dictionary");
        return nullptr;
    }
    if (OvDict_GetItem(dict, docstr) == nullptr && OvDict_SetItem(dict, docstr, Ov_None) < 0)
        return nullptr;
    if (OvDict_GetItem(dict, modstr) == nullptr) {
        // Without a running frame, or without __name__ in its globals, __module__ stays unset and
        // the class prints with "?" as its module.
        OvObject *globals = running_globals();
        if (globals != nullptr) {
            OvObject *modname = OvDict_GetItem(globals, namestr);
            if (modname != nullptr && OvDict_SetItem(dict, modstr, modname) < 0)
                return nullptr;
        }
    }
    if (bases == nullptr) {
        bases = OvTuple_New(0);
        if (bases == nullptr)
            return nullptr;
    } else {
        if (!OvTuple_Check(bases)) {
            OvErr_SetString(OvExc_TypeError, "OvClass_New: bases must be a tuple");
            return nullptr;
        }
        for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(bases); i++) {
            OvObject *base = OvTuple_GET_ITEM(bases, i);
            if (OvClass_Check(base))
                continue;
            // A base of another kind builds the class through its own type.
            OvObject *metatype = (OvObject *)Ov_TYPE(base);
            // The first base that is not an old-style class decides: its type is called and the
            // result returned, without looking at later bases.
            if (OvCallable_Check(metatype))
                return OvObject_CallFunctionObjArgs(metatype, name, bases, dict, nullptr);
            OvErr_SetString(OvExc_TypeError, "OvClass_New: base must be a class");
            return nullptr;
        }
        // After both branches this function owns one reference to bases, which the failure paths
        // below have to release.
        Ov_INCREF(bases);
    }
    if (interned(&getattr_str, "__getattr__") == nullptr ||
        interned(&setattr_str, "__setattr__") == nullptr ||
        interned(&delattr_str, "__delattr__") == nullptr) {
        Ov_DECREF(bases);
        return nullptr;
    }
    OvClassObject *c = (OvClassObject *)_OvObject_GC_New(&OvClass_Type);
    if (c == nullptr) {
        Ov_DECREF(bases);
        return nullptr;
    }
    // The reference owned since the bases check moves into the class here, so it is not counted
    // again.
    c->cl_bases = bases;
    Ov_INCREF(dict);
    c->cl_dict = dict;
    Ov_INCREF(name);
    c->cl_name = name;
    c->cl_weakreflist = nullptr;
    // Must be null before refresh_hooks, because replace_ref reads and releases whatever the slot
    // held.
    c->cl_getattr = c->cl_setattr = c->cl_delattr = nullptr;
    refresh_hooks(c);
    // The collector may visit the class from here on, so tracking waits until the fields are
    // filled.
    OvObject_GC_Track(c);
    return (OvObject *)c;
}

// Answers 1 or 0, with no error value. base may be a tuple, nested ones included, and then a
// single match is enough.
int OvClass_IsSubclass(OvObject *klass, OvObject *base)
{
    if (klass == base)
        return 1;
    if (base != nullptr && OvTuple_Check(base)) {
        for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(base); i++)
            if (OvClass_IsSubclass(klass, OvTuple_GET_ITEM(base, i)))
                return 1;
        return 0;
    }
    if (klass == nullptr || !OvClass_Check(klass))
        return 0;
    OvObject *bases = as_class(klass)->cl_bases;
    // Climbs depth first through the bases until one is identical to base.
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(bases); i++)
        if (OvClass_IsSubclass(OvTuple_GET_ITEM(bases, i), base))
            return 1;
    return 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Old-style instances: every generic operation calls a special method found by name on the
// instance (its dict, its class and the bases, then the class's __getattr__ hook).

namespace {

// Interned special names, made on first use.
#define SPECIAL_NAME(var, text)                        \
    OvObject *var##_cache = nullptr;                   \
    inline OvObject *var() { return interned(&var##_cache, text); }

// Each row defines a cache and an accessor. The accessor returns null when the str cannot be made,
// so its result must be tested or passed to special(), which copes with null.
SPECIAL_NAME(repr_name, "__repr__")
SPECIAL_NAME(str_name, "__str__")
SPECIAL_NAME(hash_name, "__hash__")
SPECIAL_NAME(eq_name, "__eq__")
SPECIAL_NAME(cmp_name, "__cmp__")
SPECIAL_NAME(len_name, "__len__")
SPECIAL_NAME(nonzero_name, "__nonzero__")
SPECIAL_NAME(iter_name, "__iter__")
SPECIAL_NAME(getitem_name, "__getitem__")
SPECIAL_NAME(setitem_name, "__setitem__")
SPECIAL_NAME(delitem_name, "__delitem__")
SPECIAL_NAME(getslice_name, "__getslice__")
SPECIAL_NAME(setslice_name, "__setslice__")
SPECIAL_NAME(delslice_name, "__delslice__")
SPECIAL_NAME(contains_name, "__contains__")
SPECIAL_NAME(next_name, "next")
SPECIAL_NAME(del_name, "__del__")
SPECIAL_NAME(await_name, "__await__")
SPECIAL_NAME(aiter_name, "__aiter__")
SPECIAL_NAME(anext_name, "__anext__")
SPECIAL_NAME(coerce_name, "__coerce__")
SPECIAL_NAME(neg_name, "__neg__")
SPECIAL_NAME(pos_name, "__pos__")
SPECIAL_NAME(abs_name, "__abs__")
SPECIAL_NAME(invert_name, "__invert__")
SPECIAL_NAME(float_name, "__float__")
SPECIAL_NAME(oct_name, "__oct__")
SPECIAL_NAME(hex_name, "__hex__")
SPECIAL_NAME(int_name, "__int__")
SPECIAL_NAME(long_name, "__long__")
SPECIAL_NAME(trunc_name, "__trunc__")
SPECIAL_NAME(index_name, "__index__")

#undef SPECIAL_NAME

// The six rich-comparison names by operation code; the table is made on first use.
OvObject **rich_names = nullptr;

// op indexes the table directly, so it must lie between 0 and 5. Like interned(), this returns a
// borrowed reference.
OvObject *rich_name(int op)
{
    static const char *const texts[6] = {"__lt__", "__le__", "__eq__",
                                         "__ne__", "__gt__", "__ge__"};
    if (rich_names == nullptr) {
        rich_names = (OvObject **)OvMem_Malloc(6 * sizeof(OvObject *));
        if (rich_names == nullptr) {
            OvErr_NoMemory();
            return nullptr;
        }
        // Allocated memory starts with undefined contents, and interned() relies on null to
        // recognize a name not made yet.
        for (int i = 0; i < 6; i++)
            rich_names[i] = nullptr;
    }
    return interned(&rich_names[op], texts[op]);
}

inline OvClassObject *class_of(OvObject *inst) { return as_class(as_instance(inst)->in_class); }

// Clears a pending AttributeError: true when one was pending (or nothing at all was).
inline bool clear_attribute_error()
{
    // Another kind of error stays pending for the caller to pass on. Because nothing pending also
    // gives true, true does not prove that a lookup took place.
    if (OvErr_Occurred() != nullptr && !OvErr_ExceptionMatches(OvExc_AttributeError))
        return false;
    OvErr_Clear();
    return true;
}

// Calls a looked-up special method with the given arguments and releases it.
OvObject *call_and_release(OvObject *func, OvObject *args)
{
    // args is null when building the tuple failed. func is released all the same, so callers can
    // build the tuple inside the call and need no cleanup of their own.
    OvObject *res = args != nullptr ? OvObject_Call(func, args, nullptr) : nullptr;
    Ov_XDECREF(args);
    Ov_DECREF(func);
    return res;
}

inline OvObject *call0(OvObject *func) { return call_and_release(func, OvTuple_New(0)); }
inline OvObject *call1(OvObject *func, OvObject *a) { return call_and_release(func, OvTuple_Pack(1, a)); }
inline OvObject *call2(OvObject *func, OvObject *a, OvObject *b)
{
    return call_and_release(func, OvTuple_Pack(2, a, b));
}

OvObject *instance_getattr(OvObject *inst, OvObject *name);

// Full lookup of a special name (null name: the name could not be made).
inline OvObject *special(OvObject *inst, OvObject *name)
{
    return name != nullptr ? instance_getattr(inst, name) : nullptr;
}

// Full lookup then a call with no arguments; the result unchecked.
OvObject *unary(OvObject *inst, OvObject *name)
{
    OvObject *func = special(inst, name);
    return func != nullptr ? call0(func) : nullptr;
}

// The plain lookup: the instance dict, then the class lookup with a descriptor bound to the
// instance. Null without an exception when the name is nowhere.
OvObject *getattr_plain(OvObject *inst, OvObject *name)
{
    OvInstanceObject *in = as_instance(inst);
    OvObject *v = OvDict_GetItem(in->in_dict, name);
    if (v != nullptr) {
        // A value in the instance dict is returned as it is: a function stored there is not bound
        // to the instance.
        Ov_INCREF(v);
        return v;
    }
    OvClassObject *where;
    v = class_lookup(as_class(in->in_class), name, &where);
    if (v == nullptr)
        return nullptr;
    // The value is borrowed from a class dict, and the descriptor call can run code that changes
    // that dict, so it is held until the call is over.
    Ov_INCREF(v);
    if (has_descr_get(v)) {
        OvObject *w = Ov_TYPE(v)->tp_descr_get(v, inst, in->in_class);
        Ov_DECREF(v);
        // Null here comes from a failing descriptor, whose error is pending; that is how callers
        // tell it from a name that is nowhere.
        return w;
    }
    return v;
}

// The full lookup without the __getattr__ hook.
OvObject *getattr_full(OvObject *inst, OvObject *name)
{
    OvInstanceObject *in = as_instance(inst);
    if (!name_is_str(name))
        return nullptr;
    const char *sname = OvString_AS_STRING(name);
    if (begins_with_dunder(sname)) {
        if (strcmp(sname, "__dict__") == 0)
            return namespace_of(in->in_dict, "instance.__dict__ not accessible in restricted mode");
        // Both names are answered from the struct, so entries of the same name in the dicts are
        // not seen.
        if (strcmp(sname, "__class__") == 0) {
            Ov_INCREF(in->in_class);
            return in->in_class;
        }
    }
    OvObject *v = getattr_plain(inst, name);
    // Only a plain miss gets the AttributeError made here; an error raised by a descriptor is
    // kept.
    if (v == nullptr && OvErr_Occurred() == nullptr)
        OvErr_Format(OvExc_AttributeError, "%.50s instance has no attribute '%.400s'",
                     class_name_text(class_of(inst)), sname);
    return v;
}

OvObject *instance_getattr(OvObject *inst, OvObject *name)
{
    OvObject *v = getattr_full(inst, name);
    if (v != nullptr)
        return v;
    OvObject *hook = class_of(inst)->cl_getattr;
    // The hook runs only after a failed lookup that left AttributeError, whether from a miss or
    // raised by a descriptor. Other errors go straight to the caller.
    if (hook == nullptr || !OvErr_ExceptionMatches(OvExc_AttributeError))
        return nullptr;
    OvErr_Clear();
    // call2 releases the function it calls, but the hook is borrowed from the class. The extra
    // reference balances that and keeps the hook alive if the call replaces it.
    Ov_INCREF(hook);
    // The cached hook was never bound, so the instance is passed explicitly as the first argument.
    return call2(hook, inst, name);
}

int instance_setattr(OvObject *inst, OvObject *name, OvObject *v)
{
    OvInstanceObject *in = as_instance(inst);
    if (!name_is_str(name))
        return -1;
    const char *sname = OvString_AS_STRING(name);
    // __dict__ and __class__ are settled before the hook is considered, so a class's __setattr__
    // or __delattr__ is not called for them.
    if (is_dunder(name)) {
        if (strcmp(sname, "__dict__") == 0) {
            if (restricted()) {
                OvErr_SetString(OvExc_RuntimeError, "__dict__ not accessible in restricted mode");
                return -1;
            }
            if (v == nullptr || !OvDict_Check(v)) {
                OvErr_SetString(OvExc_TypeError, "__dict__ must be set to a dictionary");
                return -1;
            }
            replace_ref(&in->in_dict, v);
            return 0;
        }
        if (strcmp(sname, "__class__") == 0) {
            if (restricted()) {
                OvErr_SetString(OvExc_RuntimeError,
                                "__class__ not accessible in restricted mode");
                return -1;
            }
            if (v == nullptr || !OvClass_Check(v)) {
                OvErr_SetString(OvExc_TypeError, "__class__ must be set to a class");
                return -1;
            }
            // Takes effect with the next lookup, because methods and hooks are read through
            // in_class each time.
            replace_ref(&in->in_class, v);
            return 0;
        }
    }
    OvClassObject *c = as_class(in->in_class);
    OvObject *hook = v == nullptr ? c->cl_delattr : c->cl_setattr;
    if (hook != nullptr) {
        Ov_INCREF(hook);
        // A deletion calls hook(inst, name) and a store calls hook(inst, name, v). The result
        // matters only as a sign of failure and is then dropped.
        OvObject *res = v == nullptr ? call2(hook, inst, name)
                                     : call_and_release(hook, OvTuple_Pack(3, inst, name, v));
        if (res == nullptr)
            return -1;
        Ov_DECREF(res);
        return 0;
    }
    // Without a hook the value goes into the instance dict and the class is not searched, so a
    // descriptor there does not intercept the store.
    return store_or_delete(in->in_dict, name, v, "%.50s instance has no attribute '%.400s'",
                           class_name_text(c));
}

OvObject *instance_new(OvTypeObject *, OvObject *args, OvObject *kw)
{
    OvObject *klass, *dict = Ov_None;
    if (!OvArg_ParseTuple(args, "O!|O:instance", &OvClass_Type, &klass, &dict))
        return nullptr;
    // None and an omitted dict both become null, for which OvInstance_NewRaw makes an empty dict.
    if (dict == Ov_None) {
        dict = nullptr;
    } else if (!OvDict_Check(dict)) {
        OvErr_SetString(OvExc_TypeError, "instance() second arg must be dictionary or None");
        return nullptr;
    }
    return OvInstance_NewRaw(klass, dict);
}

void instance_dealloc(OvObject *inst)
{
    OvInstanceObject *in = as_instance(inst);
    // The object leaves the collector's lists before other code can run, and is tracked again only
    // if __del__ keeps it alive.
    OvObject_GC_UnTrack(inst);
    // Weak references die, and their callbacks run, before __del__.
    if (in->in_weakreflist != nullptr)
        OvObject_ClearWeakRefs(inst);

    // __del__ runs with the object alive again and the pending exception saved.
    inst->ob_refcnt = 1;
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    OvObject *name = del_name();
    if (name == nullptr) {
        OvErr_WriteUnraisable(inst);
    } else {
        // The plain lookup, so a __getattr__ hook is not asked for a __del__ that the class does
        // not define.
        OvObject *del = getattr_plain(inst, name);
        if (del != nullptr) {
            OvObject *args = OvTuple_New(0);
            OvObject *res = args != nullptr ? OvObject_Call(del, args, nullptr) : nullptr;
            Ov_XDECREF(args);
            // A dealloc has no caller to hand an error to, so it is reported and dropped.
            if (res == nullptr)
                OvErr_WriteUnraisable(del);
            else
                Ov_DECREF(res);
            Ov_DECREF(del);
        } else if (OvErr_Occurred() != nullptr) {
            OvErr_WriteUnraisable(inst);
        }
    }
    // Puts back the exception that was pending before; errors from __del__ itself have been
    // reported by now.
    OvErr_Restore(t, v, tb);

    // Takes back the count of 1 set for the call. If __del__ stored the instance once, the count
    // is 2 and falls to 1, so the object stays; otherwise it reaches 0 and the teardown goes on.
    if (--inst->ob_refcnt > 0) {
        // __del__ stored the instance: it lives on with that count.
        OvObject_GC_Track(inst);
        return;
    }
    // References made during __del__ die silently.
    while (in->in_weakreflist != nullptr)
        _OvWeakref_ClearRef((OvWeakrefObject *)in->in_weakreflist);
    Ov_DECREF(in->in_class);
    Ov_XDECREF(in->in_dict);
    OvObject_GC_Del(inst);
}

// "<module.name instance at %p>", or "<?.name instance at %p>" without a str module.
OvObject *default_repr(OvObject *inst)
{
    OvClassObject *c = class_of(inst);
    OvObject *mod = module_of(c);
    const char *name = class_name_text(c);
    if (mod == nullptr)
        return OvString_FromFormat("<?.%s instance at %p>", name, inst);
    return OvString_FromFormat("<%s.%s instance at %p>", OvString_AS_STRING(mod), name, inst);
}

OvObject *instance_repr(OvObject *inst)
{
    // The full lookup, so a __getattr__ hook can supply the method. Only its absence leads to the
    // default text; another error is passed on.
    OvObject *func = special(inst, repr_name());
    if (func == nullptr)
        return clear_attribute_error() ? default_repr(inst) : nullptr;
    return call0(func);
}

// Without __str__ the text comes from instance_repr, which tries __repr__ before the default text.
OvObject *instance_str(OvObject *inst)
{
    OvObject *func = special(inst, str_name());
    if (func == nullptr)
        return clear_attribute_error() ? instance_repr(inst) : nullptr;
    return call0(func);
}

// Found (1), not found (0) or failed (-1): a lookup whose result is only tested.
int has_special(OvObject *inst, OvObject *name)
{
    OvObject *v = special(inst, name);
    if (v != nullptr) {
        Ov_DECREF(v);
        return 1;
    }
    // The condition covers both tests: 0 only when the error was a cleared AttributeError and the
    // name exists, -1 otherwise.
    return clear_attribute_error() && name != nullptr ? 0 : -1;
}

Ov_long instance_hash(OvObject *inst)
{
    OvObject *func = special(inst, hash_name());
    if (func == nullptr) {
        if (!clear_attribute_error() || hash_name() == nullptr)
            return -1;
        // Without __hash__, instances that define equality cannot be hashed.
        int r = has_special(inst, eq_name());
        // __cmp__ defines equality too, and is looked for only when __eq__ is absent.
        if (r == 0)
            r = has_special(inst, cmp_name());
        if (r < 0)
            return -1;
        if (r > 0) {
            OvErr_SetString(OvExc_TypeError, "unhashable instance");
            return -1;
        }
        // Default hash by identity. Alignment tends to leave the low bits of an address zero, so
        // four are shifted out: 0x1230 becomes 0x123.
        Ov_long h = (Ov_long)(Ov_ulong)((uintptr_t)inst >> 4);
        return h == -1 ? -2 : h;
    }
    OvObject *res = call0(func);
    if (res == nullptr)
        return -1;
    Ov_long h = -1;
    // The answer is hashed and not converted, so a long too big for Ov_long serves as well.
    if (OvInt_Check(res) || OvLong_Check(res))
        h = OvObject_Hash(res);
    else
        OvErr_SetString(OvExc_TypeError, "__hash__() should return an int");
    Ov_DECREF(res);
    return h;
}

// One side's __cmp__: -2 error, 2 not implemented, else the sign of its answer.
int half_compare(OvObject *v, OvObject *w)
{
    OvObject *name = cmp_name();
    if (name == nullptr)
        return -2;
    // A missing __cmp__ counts as not implemented, which lets instance_compare go on to the other
    // operand.
    OvObject *func = OvObject_GetAttr(v, name);
    if (func == nullptr)
        return clear_attribute_error() ? 2 : -2;
    OvObject *res = call1(func, w);
    if (res == nullptr)
        return -2;
    if (res == Ov_NotImplemented) {
        Ov_DECREF(res);
        return 2;
    }
    Ov_long l = OvInt_AsLong(res);
    Ov_DECREF(res);
    // -1 is also a legal answer, so only a pending error makes it a failure.
    if (l == -1 && OvErr_Occurred()) {
        OvErr_SetString(OvExc_TypeError, "comparison did not return an int");
        return -2;
    }
    return l < 0 ? -1 : l > 0 ? 1 : 0;
}

int instance_compare(OvObject *v, OvObject *w)
{
    // On 0 both pointers have been replaced by coerced objects with new references; a positive
    // result leaves them as they were. The increments in the else branch bring both cases to one
    // owned reference each, which the exits below release.
    int c = OvNumber_CoerceEx(&v, &w);
    if (c < 0)
        return -2;
    if (c == 0) {
        // Coercion left no instance on either side, so the generic comparison decides and its
        // result is reduced to a sign.
        if (!OvInstance_Check(v) && !OvInstance_Check(w)) {
            c = OvObject_Compare(v, w);
            Ov_DECREF(v);
            Ov_DECREF(w);
            if (OvErr_Occurred())
                return -2;
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
    } else {
        Ov_INCREF(v);
        Ov_INCREF(w);
    }
    if (OvInstance_Check(v)) {
        c = half_compare(v, w);
        // Takes in the signs -1, 0 and 1 as well as the error -2. Only 2, not implemented, lets
        // the other operand try.
        if (c <= 1) {
            Ov_DECREF(v);
            Ov_DECREF(w);
            return c;
        }
    }
    if (OvInstance_Check(w)) {
        c = half_compare(w, v);
        if (c <= 1) {
            Ov_DECREF(v);
            Ov_DECREF(w);
            // w was asked about v, so the sign is turned round: 1, meaning w is greater, becomes
            // -1. The error value -2 is kept.
            return c >= -1 ? -c : c;
        }
    }
    Ov_DECREF(v);
    Ov_DECREF(w);
    return 2;
}

OvObject *half_richcompare(OvObject *v, OvObject *w, int op)
{
    OvObject *name = rich_name(op);
    if (name == nullptr)
        return nullptr;
    // Without a hook the plain lookup reports a miss by null alone, which saves making an
    // AttributeError just to clear it. clear_attribute_error accepts both outcomes.
    OvObject *method = class_of(v)->cl_getattr == nullptr ? getattr_plain(v, name)
                                                          : OvObject_GetAttr(v, name);
    if (method == nullptr) {
        if (!clear_attribute_error())
            return nullptr;
        Ov_RETURN_NOTIMPLEMENTED;
    }
    return call1(method, w);
}

OvObject *instance_richcompare(OvObject *v, OvObject *w, int op)
{
    if (OvInstance_Check(v)) {
        OvObject *res = half_richcompare(v, w, op);
        // Null also differs from NotImplemented, so an error ends the comparison here without
        // asking the other side.
        if (res != Ov_NotImplemented)
            return res;
        Ov_DECREF(res);
    }
    if (OvInstance_Check(w)) {
        // With the operands exchanged the operator has to be mirrored: v < w is put to w as w > v.
        OvObject *res = half_richcompare(w, v, _Ov_SwappedOp[op]);
        if (res != Ov_NotImplemented)
            return res;
        Ov_DECREF(res);
    }
    Ov_RETURN_NOTIMPLEMENTED;
}

// Asks __nonzero__, then __len__; an instance with neither is true.
int instance_nonzero(OvObject *inst)
{
    OvObject *func = special(inst, nonzero_name());
    if (func == nullptr) {
        if (!clear_attribute_error() || nonzero_name() == nullptr)
            return -1;
        func = special(inst, len_name());
        if (func == nullptr)
            return clear_attribute_error() && len_name() != nullptr ? 1 : -1;
    }
    OvObject *res = call0(func);
    if (res == nullptr)
        return -1;
    // Holds for an answer from __len__ too, since both methods share the code from here on.
    if (!OvInt_Check(res)) {
        Ov_DECREF(res);
        OvErr_SetString(OvExc_TypeError, "__nonzero__ should return an int");
        return -1;
    }
    Ov_long outcome = OvInt_AsLong(res);
    Ov_DECREF(res);
    if (outcome < 0) {
        OvErr_SetString(OvExc_ValueError, "__nonzero__ should return >= 0");
        return -1;
    }
    return outcome > 0;
}

Ov_ssize_t instance_length(OvObject *inst)
{
    OvObject *func = special(inst, len_name());
    if (func == nullptr)
        return -1;
    OvObject *res = call0(func);
    if (res == nullptr)
        return -1;
    Ov_ssize_t outcome = -1;
    if (!OvInt_Check(res)) {
        OvErr_SetString(OvExc_TypeError, "__len__() should return an int");
    } else {
        outcome = OvInt_AsSsize_t(res);
        // A negative result with an error pending is a failed conversion and keeps that error; a
        // plain negative answer gets ValueError.
        if (outcome < 0 && !OvErr_Occurred()) {
            OvErr_SetString(OvExc_ValueError, "__len__() should return >= 0");
            // Brings other negatives, such as -3, to the slot's error value.
            outcome = -1;
        }
    }
    Ov_DECREF(res);
    return outcome;
}

OvObject *instance_call(OvObject *inst, OvObject *args, OvObject *kw)
{
    OvObject *call = OvObject_GetAttrString(inst, "__call__");
    if (call == nullptr) {
        if (!OvErr_ExceptionMatches(OvExc_AttributeError))
            return nullptr;
        // The original AttributeError is replaced by one that names the class.
        OvErr_Clear();
        OvErr_Format(OvExc_AttributeError, "%.200s instance has no __call__ method",
                     class_name_text(class_of(inst)));
        return nullptr;
    }
    OvObject *res = nullptr;
    // If __call__ is itself an instance, the call comes straight back to this function, so the
    // depth is counted here to end an endless chain with an error.
    if (!Ov_EnterRecursiveCall(" in __call__")) {
        res = OvObject_Call(call, args, kw);
        Ov_LeaveRecursiveCall();
    }
    Ov_DECREF(call);
    return res;
}

inline bool is_iterator(OvObject *o)
{
    // _OvObject_NextNotImplemented is a placeholder for types that cannot iterate, so a filled
    // slot alone is not enough.
    OvTypeObject *t = Ov_TYPE(o);
    return OvType_HasFeature(t, Ov_TPFLAGS_HAVE_ITER) && t->tp_iternext != nullptr &&
           t->tp_iternext != _OvObject_NextNotImplemented;
}

OvObject *instance_getiter(OvObject *inst)
{
    // Both names are made up front, so a later null from special() comes from the lookup and not
    // from a missing name.
    if (iter_name() == nullptr || getitem_name() == nullptr)
        return nullptr;
    OvObject *func = special(inst, iter_name());
    if (func != nullptr) {
        OvObject *res = call0(func);
        if (res != nullptr && !is_iterator(res)) {
            OvErr_Format(OvExc_TypeError, "__iter__ returned non-iterator of type '%.100s'",
                         Ov_TYPE(res)->tp_name);
            Ov_DECREF(res);
            return nullptr;
        }
        return res;
    }
    if (!clear_attribute_error())
        return nullptr;
    func = special(inst, getitem_name());
    if (func == nullptr) {
        OvErr_SetString(OvExc_TypeError, "iteration over non-sequence");
        return nullptr;
    }
    // __getitem__ was only probed for. The sequence iterator gets the instance and fetches the
    // items itself.
    Ov_DECREF(func);
    return OvSeqIter_New(inst);
}

OvObject *instance_iternext(OvObject *inst)
{
    OvObject *func = special(inst, next_name());
    if (func == nullptr) {
        OvErr_SetString(OvExc_TypeError, "instance has no next() method");
        return nullptr;
    }
    OvObject *res = call0(func);
    // The slot signals the end by null without an error, so StopIteration is cleared while other
    // errors stay pending.
    if (res == nullptr && OvErr_ExceptionMatches(OvExc_StopIteration))
        OvErr_Clear();
    return res;
}

int instance_traverse(OvObject *inst, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_instance(inst)->in_class);
    Ov_VISIT(as_instance(inst)->in_dict);
    return 0;
}

OvObject *instance_await(OvObject *inst) { return unary(inst, await_name()); }
OvObject *instance_aiter(OvObject *inst) { return unary(inst, aiter_name()); }
OvObject *instance_anext(OvObject *inst) { return unary(inst, anext_name()); }

// ---- Number slots: coercion, then the method or the other operand's reflected method ----

// v's method `name` called with w; NotImplemented when v has none.
OvObject *call_binary_method(OvObject *v, OvObject *w, const char *name)
{
    OvObject *func = OvObject_GetAttrString(v, name);
    if (func == nullptr) {
        if (!clear_attribute_error())
            return nullptr;
        Ov_RETURN_NOTIMPLEMENTED;
    }
    return call1(func, w);
}

using Generic = OvObject *(*)(OvObject *, OvObject *);

// One operand's attempt at an operation: v is the one asked, and swapped says that it stood on the
// right. v's __coerce__ comes first; without a usable coercion the named method is called with w.
OvObject *half_binary_op(OvObject *v, OvObject *w, const char *name, Generic generic, bool swapped)
{
    if (!OvInstance_Check(v))
        Ov_RETURN_NOTIMPLEMENTED;
    OvObject *cname = coerce_name();
    if (cname == nullptr)
        return nullptr;
    OvObject *coerce = OvObject_GetAttr(v, cname);
    if (coerce == nullptr) {
        if (!clear_attribute_error())
            return nullptr;
        return call_binary_method(v, w, name);
    }
    OvObject *coerced = call1(coerce, w);
    if (coerced == nullptr)
        return nullptr;
    // Both answers mean that no coercion took place, so the operands go on unchanged.
    if (coerced == Ov_None || coerced == Ov_NotImplemented) {
        Ov_DECREF(coerced);
        return call_binary_method(v, w, name);
    }
    if (!OvTuple_Check(coerced) || OvTuple_GET_SIZE(coerced) != 2) {
        Ov_DECREF(coerced);
        OvErr_SetString(OvExc_TypeError, "coercion should return None or 2-tuple");
        return nullptr;
    }
    // Both are borrowed from the tuple, which is therefore kept until the result has been
    // computed.
    OvObject *cv = OvTuple_GET_ITEM(coerced, 0), *cw = OvTuple_GET_ITEM(coerced, 1);
    OvObject *res;
    // Compares object types, not old-style classes: instances of different classes share one type
    // and take this branch as well.
    if (Ov_TYPE(cv) == Ov_TYPE(v)) {
        // Still an instance: its own method, so that returning self does not recurse.
        res = call_binary_method(cv, cw, name);
    } else if (Ov_EnterRecursiveCall(" after coercion")) {
        res = nullptr;
    } else {
        // Restores the order of the expression. For 5 - x, where x coerces itself and the 5 to (3,
        // 5), cv is 3 and cw is 5, so the call is generic(5, 3) and gives 2.
        res = swapped ? generic(cw, cv) : generic(cv, cw);
        Ov_LeaveRecursiveCall();
    }
    Ov_DECREF(coerced);
    return res;
}

// For v + w this asks v's __add__ with w, and on NotImplemented w's __radd__ with v. An error from
// the first attempt is returned at once.
OvObject *binary_op(OvObject *v, OvObject *w, const char *name, const char *rname, Generic generic)
{
    OvObject *res = half_binary_op(v, w, name, generic, false);
    if (res != Ov_NotImplemented)
        return res;
    Ov_DECREF(res);
    return half_binary_op(w, v, rname, generic, true);
}

// For v += w the order is __iadd__, __add__, then w's __radd__. Each attempt coerces anew, and the
// in-place generic is passed along to all of them.
OvObject *inplace_op(OvObject *v, OvObject *w, const char *iname, const char *name,
                     const char *rname, Generic generic)
{
    OvObject *res = half_binary_op(v, w, iname, generic, false);
    if (res != Ov_NotImplemented)
        return res;
    Ov_DECREF(res);
    return binary_op(v, w, name, rname, generic);
}

// Defines a slot function that binds the method names and the generic operation, leaving only the
// two operands open.
#define BINARY(fname, name, rname, generic)                               \
    OvObject *fname(OvObject *v, OvObject *w)                            \
    {                                                                    \
        return binary_op(v, w, name, rname, generic);                    \
    }
// As above, with the in-place method name to be tried before the other two.
#define INPLACE(fname, iname, name, rname, generic)                      \
    OvObject *fname(OvObject *v, OvObject *w)                            \
    {                                                                    \
        return inplace_op(v, w, iname, name, rname, generic);            \
    }

// The last entry of each row is used only when coercion yields another type; otherwise the methods
// named in the row are called.
BINARY(instance_add, "__add__", "__radd__", OvNumber_Add)
BINARY(instance_sub, "__sub__", "__rsub__", OvNumber_Subtract)
BINARY(instance_mul, "__mul__", "__rmul__", OvNumber_Multiply)
BINARY(instance_div, "__div__", "__rdiv__", OvNumber_Divide)
BINARY(instance_mod, "__mod__", "__rmod__", OvNumber_Remainder)
BINARY(instance_divmod, "__divmod__", "__rdivmod__", OvNumber_Divmod)
BINARY(instance_lshift, "__lshift__", "__rlshift__", OvNumber_Lshift)
BINARY(instance_rshift, "__rshift__", "__rrshift__", OvNumber_Rshift)
BINARY(instance_and, "__and__", "__rand__", OvNumber_And)
BINARY(instance_xor, "__xor__", "__rxor__", OvNumber_Xor)
BINARY(instance_or, "__or__", "__ror__", OvNumber_Or)
BINARY(instance_floordiv, "__floordiv__", "__rfloordiv__", OvNumber_FloorDivide)
BINARY(instance_truediv, "__truediv__", "__rtruediv__", OvNumber_TrueDivide)
BINARY(instance_matmul, "__matmul__", "__rmatmul__", OvNumber_MatrixMultiply)
INPLACE(instance_iadd, "__iadd__", "__add__", "__radd__", OvNumber_InPlaceAdd)
INPLACE(instance_isub, "__isub__", "__sub__", "__rsub__", OvNumber_InPlaceSubtract)
INPLACE(instance_imul, "__imul__", "__mul__", "__rmul__", OvNumber_InPlaceMultiply)
INPLACE(instance_idiv, "__idiv__", "__div__", "__rdiv__", OvNumber_InPlaceDivide)
INPLACE(instance_imod, "__imod__", "__mod__", "__rmod__", OvNumber_InPlaceRemainder)
INPLACE(instance_ilshift, "__ilshift__", "__lshift__", "__rlshift__", OvNumber_InPlaceLshift)
INPLACE(instance_irshift, "__irshift__", "__rshift__", "__rrshift__", OvNumber_InPlaceRshift)
INPLACE(instance_iand, "__iand__", "__and__", "__rand__", OvNumber_InPlaceAnd)
INPLACE(instance_ixor, "__ixor__", "__xor__", "__rxor__", OvNumber_InPlaceXor)
INPLACE(instance_ior, "__ior__", "__or__", "__ror__", OvNumber_InPlaceOr)
INPLACE(instance_ifloordiv, "__ifloordiv__", "__floordiv__", "__rfloordiv__",
        OvNumber_InPlaceFloorDivide)
INPLACE(instance_itruediv, "__itruediv__", "__truediv__", "__rtruediv__",
        OvNumber_InPlaceTrueDivide)
INPLACE(instance_imatmul, "__imatmul__", "__matmul__", "__rmatmul__",
        OvNumber_InPlaceMatrixMultiply)

#undef BINARY
#undef INPLACE

OvObject *power_of(OvObject *v, OvObject *w) { return OvNumber_Power(v, w, Ov_None); }
// Fits the three-operand power to the two-operand Generic form, with None standing for no modulus.
OvObject *inplace_power_of(OvObject *v, OvObject *w) { return OvNumber_InPlacePower(v, w, Ov_None); }

OvObject *instance_pow(OvObject *v, OvObject *w, OvObject *z)
{
    if (z == Ov_None)
        return binary_op(v, w, "__pow__", "__rpow__", power_of);
    // With a modulus: no coercion and no reflection.
    OvObject *func = OvObject_GetAttrString(v, "__pow__");
    // A missing __pow__ is not turned into NotImplemented here; its AttributeError stays pending.
    return func != nullptr ? call2(func, w, z) : nullptr;
}

OvObject *instance_ipow(OvObject *v, OvObject *w, OvObject *z)
{
    if (z == Ov_None)
        return inplace_op(v, w, "__ipow__", "__pow__", "__rpow__", inplace_power_of);
    OvObject *func = OvObject_GetAttrString(v, "__ipow__");
    if (func == nullptr) {
        if (!clear_attribute_error())
            return nullptr;
        // __ipow__ is optional, so with a modulus the fallback is __pow__(w, z).
        return instance_pow(v, w, z);
    }
    return call2(func, w, z);
}

// Returns 0 with new references in both slots, 1 with both left alone when there is no coercion,
// and -1 on an error. half_binary_op and this slot put the same demands on the answer of
// __coerce__.
int instance_coerce(OvObject **pv, OvObject **pw)
{
    OvObject *name = coerce_name();
    if (name == nullptr)
        return -1;
    OvObject *coerce = OvObject_GetAttr(*pv, name);
    if (coerce == nullptr)
        return clear_attribute_error() ? 1 : -1;
    OvObject *coerced = call1(coerce, *pw);
    if (coerced == nullptr)
        return -1;
    if (coerced == Ov_None || coerced == Ov_NotImplemented) {
        Ov_DECREF(coerced);
        return 1;
    }
    if (!OvTuple_Check(coerced) || OvTuple_GET_SIZE(coerced) != 2) {
        Ov_DECREF(coerced);
        OvErr_SetString(OvExc_TypeError, "coercion should return None or 2-tuple");
        return -1;
    }
    *pv = OvTuple_GET_ITEM(coerced, 0);
    // Taken before the tuple is released, since it may hold the only references. The previous
    // values are not released, as they belong to the caller.
    Ov_INCREF(*pv);
    *pw = OvTuple_GET_ITEM(coerced, 1);
    Ov_INCREF(*pw);
    Ov_DECREF(coerced);
    return 0;
}

OvObject *instance_neg(OvObject *inst) { return unary(inst, neg_name()); }
OvObject *instance_pos(OvObject *inst) { return unary(inst, pos_name()); }
OvObject *instance_abs(OvObject *inst) { return unary(inst, abs_name()); }
OvObject *instance_invert(OvObject *inst) { return unary(inst, invert_name()); }
OvObject *instance_float(OvObject *inst) { return unary(inst, float_name()); }
OvObject *instance_oct(OvObject *inst) { return unary(inst, oct_name()); }
OvObject *instance_hex(OvObject *inst) { return unary(inst, hex_name()); }

// Whether the instance answers the name; any error of the test counts as absent.
bool answers(OvObject *inst, OvObject *name)
{
    if (name == nullptr) {
        OvErr_Clear();
        return false;
    }
    OvObject *v = OvObject_GetAttr(inst, name);
    if (v == nullptr) {
        OvErr_Clear();
        return false;
    }
    Ov_DECREF(v);
    return true;
}

// Prefers __int__. Otherwise the answer of __trunc__ is used, which still has to be converted to
// an int.
OvObject *instance_int(OvObject *inst)
{
    if (answers(inst, int_name()))
        return unary(inst, int_name());
    return _OvNumber_ConvertIntegralToInt(unary(inst, trunc_name()),
                                          "__trunc__ returned non-Integral (type %.200s)");
}

// Falls back from __long__ to __int__ and then to __trunc__ by way of instance_int. The method's
// result is returned without a type check here.
OvObject *instance_long(OvObject *inst)
{
    if (answers(inst, long_name()))
        return unary(inst, long_name());
    return instance_int(inst);
}

OvObject *instance_index(OvObject *inst)
{
    OvObject *func = special(inst, index_name());
    if (func == nullptr) {
        // Only a missing __index__ is reworded as TypeError; a different error from the lookup is
        // left as it is.
        if (clear_attribute_error() && index_name() != nullptr)
            OvErr_SetString(OvExc_TypeError, "object cannot be interpreted as an index");
        return nullptr;
    }
    return call0(func);
}

// ---- Sequence and mapping slots ----

OvObject *instance_subscript(OvObject *inst, OvObject *key)
{
    OvObject *func = special(inst, getitem_name());
    return func != nullptr ? call1(func, key) : nullptr;
}

// Releases a statement-like call's result: 0, or -1 when it failed.
inline int status_of(OvObject *res)
{
    if (res == nullptr)
        return -1;
    Ov_DECREF(res);
    return 0;
}

// A null value means deletion: del x[k] calls __delitem__(k), while x[k] = v calls __setitem__(k,
// v).
int instance_ass_subscript(OvObject *inst, OvObject *key, OvObject *value)
{
    OvObject *func = special(inst, value == nullptr ? delitem_name() : setitem_name());
    if (func == nullptr)
        return -1;
    return status_of(value == nullptr ? call1(func, key) : call2(func, key, value));
}

OvObject *instance_item(OvObject *inst, Ov_ssize_t i)
{
    OvObject *func = special(inst, getitem_name());
    // The parentheses in the format make a one-item argument tuple; "n" alone would build the bare
    // number.
    return func != nullptr ? call_and_release(func, Ov_BuildValue("(n)", i)) : nullptr;
}

int instance_ass_item(OvObject *inst, Ov_ssize_t i, OvObject *item)
{
    OvObject *func = special(inst, item == nullptr ? delitem_name() : setitem_name());
    if (func == nullptr)
        return -1;
    // A deletion passes the index alone and a store passes the index and the item, matching the
    // method chosen above.
    OvObject *args = item == nullptr ? Ov_BuildValue("(n)", i) : Ov_BuildValue("(nO)", i, item);
    return status_of(call_and_release(func, args));
}

// The old slice method when the instance has it (after the -3 warning), else null with
// *fallback set when it is missing; null without *fallback on an error.
OvObject *old_slice_method(OvObject *inst, OvObject *name, const char *warning, bool *fallback)
{
    *fallback = false;
    OvObject *func = special(inst, name);
    if (func == nullptr) {
        *fallback = clear_attribute_error() && name != nullptr;
        return nullptr;
    }
    // The warning can be turned into an exception. *fallback is false at this point, so the caller
    // fails and does not try the newer method.
    if (Ov_Ov3kWarningFlag && OvErr_WarnEx(OvExc_DeprecationWarning, warning, 1) < 0) {
        Ov_DECREF(func);
        return nullptr;
    }
    return func;
}

// slice(i, j) as the one argument (with the value after it when given).
OvObject *slice_args(Ov_ssize_t i, Ov_ssize_t j, OvObject *value)
{
    OvObject *slice = _OvSlice_FromIndices(i, j);
    if (slice == nullptr)
        return nullptr;
    // N hands the slice's reference over to the tuple, so it is not released here, while O takes a
    // new reference to value.
    return value != nullptr ? Ov_BuildValue("(NO)", slice, value) : Ov_BuildValue("(N)", slice);
}

// x[1:3] calls __getslice__(1, 3) when the instance has it, else __getitem__(slice(1, 3)).
OvObject *instance_slice(OvObject *inst, Ov_ssize_t i, Ov_ssize_t j)
{
    bool fallback;
    OvObject *func = old_slice_method(inst, getslice_name(),
                                      "in 3.x, __getslice__ has been removed; use __getitem__",
                                      &fallback);
    if (func != nullptr)
        return call_and_release(func, Ov_BuildValue("(nn)", i, j));
    // False means that an error is pending, either from the lookup or from the warning.
    if (!fallback)
        return nullptr;
    func = special(inst, getitem_name());
    return func != nullptr ? call_and_release(func, slice_args(i, j, nullptr)) : nullptr;
}

// x[1:3] = v calls __setslice__(1, 3, v), or without it __setitem__(slice(1, 3), v). A null value
// deletes through __delslice__(1, 3) or __delitem__(slice(1, 3)).
int instance_ass_slice(OvObject *inst, Ov_ssize_t i, Ov_ssize_t j, OvObject *value)
{
    bool fallback;
    OvObject *func;
    if (value == nullptr) {
        func = old_slice_method(inst, delslice_name(),
                                "in 3.x, __delslice__ has been removed; use __delitem__",
                                &fallback);
        if (func != nullptr)
            return status_of(call_and_release(func, Ov_BuildValue("(nn)", i, j)));
    } else {
        func = old_slice_method(inst, setslice_name(),
                                "in 3.x, __setslice__ has been removed; use __setitem__",
                                &fallback);
        if (func != nullptr)
            return status_of(call_and_release(func, Ov_BuildValue("(nnO)", i, j, value)));
    }
    if (!fallback)
        return -1;
    func = special(inst, value == nullptr ? delitem_name() : setitem_name());
    if (func == nullptr)
        return -1;
    return status_of(call_and_release(func, slice_args(i, j, value)));
}

int instance_contains(OvObject *inst, OvObject *member)
{
    OvObject *func = special(inst, contains_name());
    if (func != nullptr) {
        OvObject *res = call1(func, member);
        if (res == nullptr)
            return -1;
        // Gives 1, 0 or -1, which are the slot's own result values, so an error in the truth test
        // needs no extra step.
        int r = OvObject_IsTrue(res);
        Ov_DECREF(res);
        return r;
    }
    if (!clear_attribute_error() || contains_name() == nullptr)
        return -1;
    // No __contains__: search the items the instance iterates over.
    Ov_ssize_t r = _OvSequence_IterSearch(inst, member, OV_ITERSEARCH_CONTAINS);
    return r < 0 ? -1 : (int)r;
}

// The type sets Ov_TPFLAGS_CHECKTYPES, so a binary slot can be called with an instance on either
// side alone; half_binary_op therefore checks its operand first.
OvNumberMethods instance_as_number = {
    .nb_add = instance_add,
    .nb_subtract = instance_sub,
    .nb_multiply = instance_mul,
    .nb_divide = instance_div,
    .nb_remainder = instance_mod,
    .nb_divmod = instance_divmod,
    .nb_power = instance_pow,
    .nb_negative = instance_neg,
    .nb_positive = instance_pos,
    .nb_absolute = instance_abs,
    .nb_nonzero = instance_nonzero,
    .nb_invert = instance_invert,
    .nb_lshift = instance_lshift,
    .nb_rshift = instance_rshift,
    .nb_and = instance_and,
    .nb_xor = instance_xor,
    .nb_or = instance_or,
    .nb_coerce = instance_coerce,
    .nb_int = instance_int,
    .nb_long = instance_long,
    .nb_float = instance_float,
    .nb_oct = instance_oct,
    .nb_hex = instance_hex,
    .nb_inplace_add = instance_iadd,
    .nb_inplace_subtract = instance_isub,
    .nb_inplace_multiply = instance_imul,
    .nb_inplace_divide = instance_idiv,
    .nb_inplace_remainder = instance_imod,
    .nb_inplace_power = instance_ipow,
    .nb_inplace_lshift = instance_ilshift,
    .nb_inplace_rshift = instance_irshift,
    .nb_inplace_and = instance_iand,
    .nb_inplace_xor = instance_ixor,
    .nb_inplace_or = instance_ior,
    .nb_floor_divide = instance_floordiv,
    .nb_true_divide = instance_truediv,
    .nb_inplace_floor_divide = instance_ifloordiv,
    .nb_inplace_true_divide = instance_itruediv,
    .nb_index = instance_index,
    .nb_matrix_multiply = instance_matmul,
    .nb_inplace_matrix_multiply = instance_imatmul,
};

// Concatenation and repetition are left null: + and * on instances are served by the number slots
// through __add__ and __mul__.
OvSequenceMethods instance_as_sequence = {
    .sq_length = instance_length,
    .sq_concat = nullptr,
    .sq_repeat = nullptr,
    .sq_item = instance_item,
    .sq_slice = instance_slice,
    .sq_ass_item = instance_ass_item,
    .sq_ass_slice = instance_ass_slice,
    .sq_contains = instance_contains,
};

// Shares instance_length with the sequence table, so both take their length from __len__.
OvMappingMethods instance_as_mapping = {
    .mp_length = instance_length,
    .mp_subscript = instance_subscript,
    .mp_ass_subscript = instance_ass_subscript,
};

OvAsyncMethods instance_as_async = {
    .am_await = instance_await,
    .am_aiter = instance_aiter,
    .am_anext = instance_anext,
};

const char instance_doc[] = "instance(class[, dict])\n\n"
                            "Create an instance without calling its __init__() method.\n"
                            "The class must be a classic class.\n"
                            "If present, dict must be a dictionary or None.";

}  // namespace

// Null without a pending error means that the name is nowhere. The hook is not asked and a found
// value comes as a new reference.
OvObject *_OvInstance_GetAttrPlain(OvObject *inst, OvObject *name)
{
    return getattr_plain(inst, name);
}

// Unlike the plain variant, asks the __getattr__ hook and raises AttributeError when nothing
// answers.
OvObject *_OvInstance_GetAttr(OvObject *inst, OvObject *name)
{
    return instance_getattr(inst, name);
}

extern "C" {

// Attribute reads are not looked up on this type: instance_getattr uses the instance and its
// old-style class, so the slots here and the methods a program sees are separate.
OvTypeObject OvInstance_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "instance",
    .tp_basicsize = sizeof(OvInstanceObject),
    .tp_itemsize = 0,
    .tp_dealloc = instance_dealloc,
    .tp_compare = instance_compare,
    .tp_repr = instance_repr,
    .tp_as_number = &instance_as_number,
    .tp_as_sequence = &instance_as_sequence,
    .tp_as_mapping = &instance_as_mapping,
    .tp_hash = instance_hash,
    .tp_call = instance_call,
    .tp_str = instance_str,
    .tp_getattro = instance_getattr,
    .tp_setattro = instance_setattr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_CHECKTYPES,
    .tp_doc = instance_doc,
    .tp_traverse = instance_traverse,
    .tp_richcompare = instance_richcompare,
    .tp_weaklistoffset = offsetof(OvInstanceObject, in_weakreflist),
    .tp_iter = instance_getiter,
    .tp_iternext = instance_iternext,
    .tp_new = instance_new,
    .tp_as_async = &instance_as_async,
};

// A dict passed in is shared and not copied, so the caller and the instance see each other's
// changes. __init__ is not run.
OvObject *OvInstance_NewRaw(OvObject *klass, OvObject *dict)
{
    if (!OvClass_Check(klass)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if (dict == nullptr) {
        dict = OvDict_New();
        if (dict == nullptr)
            return nullptr;
    } else {
        if (!OvDict_Check(dict)) {
            OvErr_BadInternalCallHere();
            return nullptr;
        }
        // Both branches leave one owned reference in dict, which moves into the instance or is
        // dropped if the allocation fails.
        Ov_INCREF(dict);
    }
    OvInstanceObject *inst = (OvInstanceObject *)_OvObject_GC_New(&OvInstance_Type);
    if (inst == nullptr) {
        Ov_DECREF(dict);
        return nullptr;
    }
    inst->in_weakreflist = nullptr;
    Ov_INCREF(klass);
    inst->in_class = klass;
    inst->in_dict = dict;
    OvObject_GC_Track(inst);
    return (OvObject *)inst;
}

// Used as the call slot of classes. Returns the new instance, or null with an error set when
// __init__ is refused its arguments, fails, or returns something other than None.
OvObject *OvInstance_New(OvObject *klass, OvObject *args, OvObject *kw)
{
    OvObject *name = interned(&init_str, "__init__");
    if (name == nullptr)
        return nullptr;
    OvObject *inst = OvInstance_NewRaw(klass, nullptr);
    if (inst == nullptr)
        return nullptr;
    // The plain lookup, so a __getattr__ hook cannot pass for a missing __init__. A method found
    // on the class comes back bound, and args therefore needs no instance in front.
    OvObject *init = getattr_plain(inst, name);
    if (init == nullptr) {
        if (OvErr_Occurred() != nullptr) {
            Ov_DECREF(inst);
            return nullptr;
        }
        // With no __init__ to receive them, only null, an empty tuple and an empty dict are
        // accepted as arguments.
        if ((args != nullptr && (!OvTuple_Check(args) || OvTuple_GET_SIZE(args) != 0)) ||
            (kw != nullptr && (!OvDict_Check(kw) || OvDict_Size(kw) != 0))) {
            OvErr_SetString(OvExc_TypeError, "this constructor takes no arguments");
            Ov_DECREF(inst);
            return nullptr;
        }
        return inst;
    }
    OvObject *res = OvEval_CallObjectWithKeywords(init, args, kw);
    Ov_DECREF(init);
    if (res == nullptr) {
        // Dropping the last reference runs instance_dealloc, so __del__ is called even for an
        // instance whose __init__ failed.
        Ov_DECREF(inst);
        return nullptr;
    }
    if (res != Ov_None) {
        OvErr_SetString(OvExc_TypeError, "__init__() should return None");
        Ov_DECREF(res);
        Ov_DECREF(inst);
        return nullptr;
    }
    Ov_DECREF(res);
    return inst;
}

// Returns the stored value as a borrowed reference: descriptors are not applied and the hook is
// not asked. A miss is null, with no error made for it here.
OvObject *_OvInstance_Lookup(OvObject *pinst, OvObject *name)
{
    OvInstanceObject *inst = as_instance(pinst);
    OvObject *v = OvDict_GetItem(inst->in_dict, name);
    if (v == nullptr) {
        OvClassObject *where;
        v = class_lookup(as_class(inst->in_class), name, &where);
    }
    return v;
}

}  // extern "C"
