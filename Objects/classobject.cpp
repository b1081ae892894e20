// Bound and unbound methods: a callable paired with the object it is bound to and the class
// through which it was found.
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\classobject");

namespace {

// Dead methods kept for reuse, chained through im_self.
constexpr int MAX_FREE = 256;
OvMethodObject *free_list = nullptr;
int numfree = 0;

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
    if (tp->tp_dict == nullptr && OvType_Ready(tp) < 0)
        return nullptr;
    OvObject *descr = _OvType_Lookup(tp, name);
    if (descr != nullptr) {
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
    OvObject_GC_UnTrack(im);
    if (im->im_weakreflist != nullptr)
        OvObject_ClearWeakRefs(self);
    Ov_DECREF(im->im_func);
    Ov_XDECREF(im->im_self);
    Ov_XDECREF(im->im_class);
    if (numfree < MAX_FREE) {
        im->im_self = (OvObject *)free_list;
        free_list = im;
        numfree++;
    } else {
        OvObject_GC_Del(im);
    }
}

int method_compare(OvObject *a_, OvObject *b_)
{
    OvMethodObject *a = (OvMethodObject *)a_, *b = (OvMethodObject *)b_;
    int cmp = OvObject_Compare(a->im_func, b->im_func);
    if (cmp != 0)
        return cmp;
    if (a->im_self == b->im_self)
        return 0;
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
    return h == -1 ? -2 : h;
}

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
    if (n > bufsize - 1)
        n = bufsize - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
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
        klass = (OvObject *)Ov_TYPE(inst);
        Ov_INCREF(klass);
    }
    class_name(klass, buf, bufsize);
    Ov_DECREF(klass);
}

OvObject *method_call(OvObject *self, OvObject *args, OvObject *kw)
{
    OvMethodObject *im = (OvMethodObject *)self;
    if (im->im_self != nullptr) {
        Ov_ssize_t n = OvTuple_GET_SIZE(args);
        OvObject *arg = OvTuple_New(n + 1);
        if (arg == nullptr)
            return nullptr;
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
        int ok = OvObject_IsSubclass(cls, im->im_class);
        if (ok < 0)
            return nullptr;
        if (!ok) {
            Ov_INCREF(meth);
            return meth;
        }
    }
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
    if (self == Ov_None)
        self = nullptr;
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

OvObject *OvMethod_New(OvObject *func, OvObject *self, OvObject *klass)
{
    OvMethodObject *im = free_list;
    if (im != nullptr) {
        free_list = (OvMethodObject *)im->im_self;
        numfree--;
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
    OvObject_GC_Track(im);
    return (OvObject *)im;
}

OvObject *OvMethod_Function(OvObject *im)
{
    if (!OvMethod_Check(im)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return ((OvMethodObject *)im)->im_func;
}

OvObject *OvMethod_Self(OvObject *im)
{
    if (!OvMethod_Check(im)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return ((OvMethodObject *)im)->im_self;
}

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
    int freed = numfree;
    while (free_list != nullptr) {
        OvMethodObject *im = free_list;
        free_list = (OvMethodObject *)im->im_self;
        OvObject_GC_Del(im);
        numfree--;
    }
    return freed;
}

void OvMethod_Fini(void) { (void)OvMethod_ClearFreeList(); }

}  // extern "C"
