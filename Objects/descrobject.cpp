// Descriptors made from a type's method, member, attribute and slot tables, and the bound
// slot wrapper ("method-wrapper"), and the read-only mapping proxy ("dict_proxy").
#include "internal/core.h"
#include "internal/stackcall.h"
#include "internal/gc.h"

// Turns a type's C tables into objects that attribute lookup can bind and call. The OvDescr_New
// functions allocate a record through descr_named and then store a pointer to the table entry. A
// read goes to the kind's get function, which checks the instance and returns a value or a bound
// callable. Calling a descriptor directly takes the instance from the first argument, binds it and
// lets call_rest run the result. Slot descriptors bind through OvWrapper_New, and wrapper_call
// then runs the slot. Properties hold callables instead of table entries, and the mapping proxy
// forwards reads to the mapping it holds.
OV_SOURCE_FILE("Objects\\descrobject");

namespace {

// The result points into the buffer of d_name, so it is usable only while the descriptor holds
// that name. A null or non-string name gives "?", which lets repr and the error messages format
// without a check of their own.
const char *descr_name(OvDescrObject *d)
{
    if (d->d_name != nullptr && OvString_Check(d->d_name))
        return OvString_AS_STRING(d->d_name);
    return "?";
}

// Shared by the descriptor kinds built with OV_DESCR_TYPE, so it releases only the two references
// in their common head. The pointers to table entries are not owned and are left alone.
void descr_dealloc(OvObject *self)
{
    OvDescrObject *d = (OvDescrObject *)self;
    // Untracking comes first because dropping a reference can run other code, and the collector
    // must not reach a half-released object.
    OvObject_GC_UnTrack(d);
    Ov_XDECREF(d->d_type);
    Ov_XDECREF(d->d_name);
    OvObject_GC_Del(d);
}

// The name is left out: it is a string, which holds no references and so cannot be part of a
// cycle.
int descr_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((OvDescrObject *)self)->d_type);
    return 0;
}

// The format must take two strings, the descriptor's name first and the owning type's name second.
// d_type is read without a null check.
OvObject *descr_repr(OvDescrObject *d, const char *format)
{
    return OvString_FromFormat(format, descr_name(d), d->d_type->tp_name);
}

OvObject *method_repr(OvObject *d) { return descr_repr((OvDescrObject *)d, "<method '%s' of '%s' objects>"); }
OvObject *member_repr(OvObject *d) { return descr_repr((OvDescrObject *)d, "<member '%s' of '%s' objects>"); }
OvObject *getset_repr(OvObject *d) { return descr_repr((OvDescrObject *)d, "<attribute '%s' of '%s' objects>"); }
OvObject *wrapperdescr_repr(OvObject *d)
{
    return descr_repr((OvDescrObject *)d, "<slot wrapper '%s' of '%s' objects>");
}

// Get slot: a null instance gives the descriptor itself (*pres set); otherwise the instance
// must be of the owning type. Returns 1 when *pres is final, 0 to go on, -1 on error.
int descr_check(OvDescrObject *descr, OvObject *obj, OvObject **pres)
{
    if (obj == nullptr) {
        // Lookup on the class itself, as in list.append, has no instance to bind, so the caller
        // gets a new reference to the descriptor.
        Ov_INCREF(descr);
        *pres = (OvObject *)descr;
        return 1;
    }
    if (!OvObject_TypeCheck(obj, descr->d_type)) {
        OvErr_Format(OvExc_TypeError, "descriptor '%s' for '%s' objects doesn't apply to '%s' object",
                     descr_name(descr), descr->d_type->tp_name, Ov_TYPE(obj)->tp_name);
        *pres = nullptr;
        // A mismatch is final too: callers test only for non-zero and return *pres, so the null
        // set above travels up together with the TypeError.
        return 1;
    }
    return 0;
}

// Counterpart of descr_check for writes. There is no class-level case here, so obj must not be
// null; the result is 0 or -1 with TypeError set.
int descr_setcheck(OvDescrObject *descr, OvObject *obj)
{
    if (!OvObject_TypeCheck(obj, descr->d_type)) {
        OvErr_Format(OvExc_TypeError,
                     "descriptor '%.200s' for '%.100s' objects doesn't apply to '%.100s' object",
                     descr_name(descr), descr->d_type->tp_name, Ov_TYPE(obj)->tp_name);
        return -1;
    }
    return 0;
}

// Binding makes a new function object with obj as its self argument. The third argument, the class
// the lookup went through, plays no part for plain methods.
OvObject *method_get(OvObject *self, OvObject *obj, OvObject *)
{
    OvMethodDescrObject *descr = (OvMethodDescrObject *)self;
    OvObject *res;
    if (descr_check((OvDescrObject *)descr, obj, &res))
        return res;
    return OvCFunction_NewEx(descr->d_method, obj, nullptr);
}

// Binds the type rather than the instance. When both are given obj is ignored; with only obj, its
// own type is used, so a lookup on an instance of a subclass binds the subclass.
OvObject *classmethod_get(OvObject *self, OvObject *obj, OvObject *type)
{
    OvMethodDescrObject *descr = (OvMethodDescrObject *)self;
    if (type == nullptr) {
        if (obj == nullptr) {
            OvErr_Format(OvExc_TypeError,
                         "descriptor '%s' for type '%s' needs either an object or a type",
                         descr_name((OvDescrObject *)descr), descr->d_type->tp_name);
            return nullptr;
        }
        type = (OvObject *)Ov_TYPE(obj);
    }
    // Must come before the subtype test, which casts the argument to OvTypeObject and would read a
    // non-type as one.
    if (!OvType_Check(type)) {
        OvErr_Format(OvExc_TypeError, "descriptor '%s' for type '%s' needs a type, not a '%s' as arg 2",
                     descr_name((OvDescrObject *)descr), descr->d_type->tp_name,
                     Ov_TYPE(type)->tp_name);
        return nullptr;
    }
    if (!OvType_IsSubtype((OvTypeObject *)type, descr->d_type)) {
        OvErr_Format(OvExc_TypeError, "descriptor '%s' for type '%s' doesn't apply to type '%s'",
                     descr_name((OvDescrObject *)descr), descr->d_type->tp_name,
                     ((OvTypeObject *)type)->tp_name);
        return nullptr;
    }
    return OvCFunction_NewEx(descr->d_method, type, nullptr);
}

// Nothing is bound here: the field is read out of the instance's memory as d_member describes.
// That is why the type check must pass first, since the description fits only the layout of d_type
// and its subtypes.
OvObject *member_get(OvObject *self, OvObject *obj, OvObject *)
{
    OvMemberDescrObject *descr = (OvMemberDescrObject *)self;
    OvObject *res;
    if (descr_check((OvDescrObject *)descr, obj, &res))
        return res;
    return OvMember_GetOne((const char *)obj, descr->d_member);
}

// Calls the table's getter with the closure stored beside it. An entry without a getter is legal
// and raises AttributeError on an instance, while access through the class still returns the
// descriptor.
OvObject *getset_get(OvObject *self, OvObject *obj, OvObject *)
{
    OvGetSetDescrObject *descr = (OvGetSetDescrObject *)self;
    OvObject *res;
    if (descr_check((OvDescrObject *)descr, obj, &res))
        return res;
    if (descr->d_getset->get != nullptr)
        return descr->d_getset->get(obj, descr->d_getset->closure);
    OvErr_Format(OvExc_AttributeError, "attribute '%.300s' of '%.100s' objects is not readable",
                 descr_name((OvDescrObject *)descr), descr->d_type->tp_name);
    return nullptr;
}

// The bound wrapper keeps this descriptor as well as obj, because wrapper_call later reads the
// slot record and the wrapped function from it.
OvObject *wrapperdescr_get(OvObject *self, OvObject *obj, OvObject *)
{
    OvObject *res;
    if (descr_check((OvDescrObject *)self, obj, &res))
        return res;
    return OvWrapper_New(self, obj);
}

// Writes straight into the instance's memory, so the type check has to come first. A null value,
// which stands for deletion, is passed on for OvMember_SetOne to handle.
int member_set(OvObject *self, OvObject *obj, OvObject *value)
{
    OvMemberDescrObject *descr = (OvMemberDescrObject *)self;
    if (descr_setcheck((OvDescrObject *)descr, obj) < 0)
        return -1;
    return OvMember_SetOne((char *)obj, descr->d_member, value);
}

// A null value means deletion and reaches the same table function, so a setter must be ready for
// null. Without a setter both assignment and deletion raise AttributeError.
int getset_set(OvObject *self, OvObject *obj, OvObject *value)
{
    OvGetSetDescrObject *descr = (OvGetSetDescrObject *)self;
    if (descr_setcheck((OvDescrObject *)descr, obj) < 0)
        return -1;
    if (descr->d_getset->set != nullptr)
        return descr->d_getset->set(obj, value, descr->d_getset->closure);
    OvErr_Format(OvExc_AttributeError, "attribute '%.300s' of '%.100s' objects is not writable",
                 descr_name((OvDescrObject *)descr), descr->d_type->tp_name);
    return -1;
}

// Calls a bound callable with the arguments after the first.
OvObject *call_rest(OvObject *func, OvObject *args, OvObject *kwds)
{
    // The callers pass the result of binding unchecked. A null here means that failed with its
    // exception set, so it is simply handed on.
    if (func == nullptr)
        return nullptr;
    // For args (lst, 3) the slice from 1 to 2 gives (3,), since lst is already bound into func.
    // With one argument the slice is empty.
    OvObject *rest = OvTuple_GetSlice(args, 1, OvTuple_GET_SIZE(args));
    if (rest == nullptr) {
        Ov_DECREF(func);
        return nullptr;
    }
    OvObject *result = OvEval_CallObjectWithKeywords(func, rest, kwds);
    Ov_DECREF(rest);
    // This function takes over the caller's reference to func and drops it on success and failure
    // alike, so callers must not release it themselves.
    Ov_DECREF(func);
    return result;
}

// The unbound form: list.append(lst, 3) arrives with args (lst, 3), binds lst just as method_get
// would, and leaves (3,) to call_rest. The size and type checks must precede the binding, because
// the C function receives lst as its self.
OvObject *methoddescr_call(OvObject *self, OvObject *args, OvObject *kwds)
{
    OvMethodDescrObject *descr = (OvMethodDescrObject *)self;
    if (OvTuple_GET_SIZE(args) < 1) {
        OvErr_Format(OvExc_TypeError, "descriptor '%.300s' of '%.100s' object needs an argument",
                     descr_name((OvDescrObject *)descr), descr->d_type->tp_name);
        return nullptr;
    }
    OvObject *obj = OvTuple_GET_ITEM(args, 0);
    if (!OvType_IsSubtype(Ov_TYPE(obj), descr->d_type)) {
        OvErr_Format(OvExc_TypeError, "descriptor '%.200s' requires a '%.100s' object but received a '%.100s'",
                     descr_name((OvDescrObject *)descr), descr->d_type->tp_name,
                     Ov_TYPE(obj)->tp_name);
        return nullptr;
    }
    return call_rest(OvCFunction_NewEx(descr->d_method, obj, nullptr), args, kwds);
}

// Here the first argument is the class to bind, so it must be a type and a subtype of d_type. An
// instance is refused, unlike in classmethod_get, which can derive the type from one.
OvObject *classmethoddescr_call(OvObject *self, OvObject *args, OvObject *kwds)
{
    OvMethodDescrObject *descr = (OvMethodDescrObject *)self;
    if (OvTuple_GET_SIZE(args) < 1) {
        OvErr_Format(OvExc_TypeError, "descriptor '%s' of '%.100s' object needs an argument",
                     descr_name((OvDescrObject *)descr), descr->d_type->tp_name);
        return nullptr;
    }
    OvObject *obj = OvTuple_GET_ITEM(args, 0);
    if (!OvType_Check(obj)) {
        OvErr_Format(OvExc_TypeError, "descriptor '%s' requires a type but received a '%.100s'",
                     descr_name((OvDescrObject *)descr), Ov_TYPE(obj)->tp_name);
        return nullptr;
    }
    if (!OvType_IsSubtype((OvTypeObject *)obj, descr->d_type)) {
        // The message has no closing quote after the last name.
        OvErr_Format(OvExc_TypeError, "descriptor '%s' requires a subtype of '%.100s' but received '%.100s",
                     descr_name((OvDescrObject *)descr), descr->d_type->tp_name,
                     ((OvTypeObject *)obj)->tp_name);
        return nullptr;
    }
    return call_rest(OvCFunction_NewEx(descr->d_method, obj, nullptr), args, kwds);
}

// Builds a temporary method-wrapper around the first argument and calls it with the rest, so
// keyword checking and the slot call itself happen in wrapper_call.
OvObject *wrapperdescr_call(OvObject *self, OvObject *args, OvObject *kwds)
{
    OvWrapperDescrObject *descr = (OvWrapperDescrObject *)self;
    if (OvTuple_GET_SIZE(args) < 1) {
        OvErr_Format(OvExc_TypeError, "descriptor '%.300s' of '%.100s' object needs an argument",
                     descr_name((OvDescrObject *)descr), descr->d_type->tp_name);
        return nullptr;
    }
    OvObject *obj = OvTuple_GET_ITEM(args, 0);
    if (!OvType_IsSubtype(Ov_TYPE(obj), descr->d_type)) {
        OvErr_Format(OvExc_TypeError, "descriptor '%.200s' requires a '%.100s' object but received a '%.100s'",
                     descr_name((OvDescrObject *)descr), descr->d_type->tp_name,
                     Ov_TYPE(obj)->tp_name);
        return nullptr;
    }
    return call_rest(OvWrapper_New(self, obj), args, kwds);
}

// The computed __doc__ of each kind: the record's doc string, None when absent.
OvObject *doc_from(const char *doc)
{
    // None rather than an error, so __doc__ can be read on entries without a doc string.
    if (doc == nullptr)
        Ov_RETURN_NONE;
    return OvString_FromString(doc);
}
OvObject *method_get_doc(OvObject *d, void *) { return doc_from(((OvMethodDescrObject *)d)->d_method->ml_doc); }
OvObject *member_get_doc(OvObject *d, void *) { return doc_from(((OvMemberDescrObject *)d)->d_member->doc); }
OvObject *getset_get_doc(OvObject *d, void *) { return doc_from(((OvGetSetDescrObject *)d)->d_getset->doc); }
OvObject *wrapperdescr_get_doc(OvObject *d, void *) { return doc_from(((OvWrapperDescrObject *)d)->d_base->doc); }

// The offsets lie in the common head OvDescrObject, so one table serves each descriptor kind as
// long as its record starts with that head.
OvMemberDef descr_members[] = {
    {"__objclass__", T_OBJECT, offsetof(OvDescrObject, d_type), READONLY, nullptr},
    {"__name__", T_OBJECT, offsetof(OvDescrObject, d_name), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Used by both the method and the classmethod descriptor types, because method_get_doc reads only
// d_method, which sits in the record part they share.
OvGetSetDef method_getset[] = {{"__doc__", method_get_doc, nullptr, nullptr, nullptr},
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};
OvGetSetDef member_getset[] = {{"__doc__", member_get_doc, nullptr, nullptr, nullptr},
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};
OvGetSetDef getset_getset[] = {{"__doc__", getset_get_doc, nullptr, nullptr, nullptr},
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};
OvGetSetDef wrapperdescr_getset[] = {{"__doc__", wrapperdescr_get_doc, nullptr, nullptr, nullptr},
                                     {nullptr, nullptr, nullptr, nullptr, nullptr}};

// name is the interned name, a reference this takes over, or null with an exception set.
// The record is made as the generic allocation makes it (zeroed, with one reference, tracked),
// at the fixed size of its built-in type.
template <typename Record>
Record *descr_named(OvTypeObject *descrtype, OvTypeObject *type, OvObject *name)
{
    // The size goes to the allocator as it is, without rounding, so the record must already fill
    // whole 8-byte units.
    static_assert(sizeof(Record) % 8 == 0);
    if (name == nullptr)
        return nullptr;
    Record *d = (Record *)_OvObject_GC_Malloc(sizeof(Record));
    if (d == nullptr) {
        // The name reference belongs to this function from the call on, so the failure path has to
        // release it.
        Ov_DECREF(name);
        return (Record *)OvErr_NoMemory();
    }
    // Zeroing leaves the kind-specific fields null until the caller fills them. It also matters
    // for tracking below, which happens before d_type is set: the traversal then finds null and
    // not garbage.
    memset((void *)d, 0, sizeof(Record));
    OvDescrObject *descr = (OvDescrObject *)d;
    Ov_TYPE(descr) = descrtype;
    Ov_REFCNT(descr) = 1;
    _OvObject_GC_TrackKnown(descr);
    // The descriptor owns a reference to its type, and the type's attributes usually hold the
    // descriptor. That cycle is why these objects are tracked by the collector.
    Ov_XINCREF(type);
    descr->d_type = type;
    descr->d_name = name;
    return d;
}

// For names that exist only as C strings. If interning fails, null goes into descr_named, which
// returns null and leaves the exception in place.
template <typename Record>
Record *descr_new(OvTypeObject *descrtype, OvTypeObject *type, const char *name)
{
    return descr_named<Record>(descrtype, type, OvString_InternFromString(name));
}

// ---- Bound slot wrappers ----

void wrapper_dealloc(OvObject *self)
{
    OvMethodWrapperObject *wp = (OvMethodWrapperObject *)self;
    OvObject_GC_UnTrack(wp);
    // Wrappers can be nested, since a wrapper's self may be another wrapper. The trashcan macros
    // bound the recursion that releasing a long chain would otherwise cause; untracking has to be
    // done before they begin.
    Ov_TRASHCAN_SAFE_BEGIN(wp)
    Ov_XDECREF(wp->descr);
    Ov_XDECREF(wp->self);
    OvObject_GC_Del(wp);
    Ov_TRASHCAN_SAFE_END(wp)
}

// Wrappers of different slots order by their descriptors' addresses; of the same slot, by
// their bound objects.
int wrapper_compare(OvObject *a, OvObject *b)
{
    OvMethodWrapperObject *wa = (OvMethodWrapperObject *)a, *wb = (OvMethodWrapperObject *)b;
    // The address order has no meaning beyond being consistent while both descriptors live. The
    // casts make it an integer comparison, as ordering unrelated pointers directly is not defined.
    if (wa->descr != wb->descr)
        return (uintptr_t)wa->descr < (uintptr_t)wb->descr ? -1 : 1;
    // Negative results are folded to -1; zero and positive results pass unchanged. Two wrappers
    // are thus equal when they share the descriptor and their bound objects compare equal.
    int c = OvObject_Compare(wa->self, wb->self);
    return c < 0 ? -1 : c;
}

// Both references can close a cycle, for example when the bound object stores its own wrapper as
// an attribute.
int wrapper_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    OvMethodWrapperObject *wp = (OvMethodWrapperObject *)self;
    Ov_VISIT(wp->descr);
    Ov_VISIT(wp->self);
    return 0;
}

OvObject *wrapper_repr(OvObject *self)
{
    OvMethodWrapperObject *wp = (OvMethodWrapperObject *)self;
    return OvString_FromFormat("<method-wrapper '%s' of %s object at %p>", wp->descr->d_base->name,
                               Ov_TYPE(wp->self)->tp_name, (void *)wp->self);
}

// Combines the descriptor's address with the hash of the bound object, the same two things
// wrapper_compare looks at, so equal wrappers hash alike. An unhashable bound object makes the
// wrapper unhashable too.
Ov_long wrapper_hash(OvObject *self)
{
    OvMethodWrapperObject *wp = (OvMethodWrapperObject *)self;
    // The low four bits are dropped because aligned addresses hardly vary there, and the rest is
    // cut to 32 bits.
    Ov_long x = (Ov_long)(uint32_t)((uintptr_t)wp->descr >> 4);
    if (x == -1)
        x = -2;
    Ov_long y = OvObject_Hash(wp->self);
    if (y == -1)
        return -1;
    x ^= y;
    // -1 is reserved for errors, yet the xor can produce it from valid parts: 5 ^ -6 is -1. Such a
    // result becomes -2.
    if (x == -1)
        x = -2;
    return x;
}

// Runs the slot through the adapter in its record: base->wrapper unpacks args and calls d_wrapped,
// the C function of the owning type, on the bound object.
OvObject *wrapper_call(OvObject *self, OvObject *args, OvObject *kwds)
{
    OvMethodWrapperObject *wp = (OvMethodWrapperObject *)self;
    OvSlotDef *base = wp->descr->d_base;
    void *wrapped = wp->descr->d_wrapped;
    // The flag tells which signature the adapter really has. It must match the function in the
    // record, because the cast switches off the compiler's check.
    if (base->flags & OvWrapper_FLAG_KEYWORDS)
        return ((OvWrapperFuncKwds)(void *)base->wrapper)(wp->self, args, wrapped, kwds);
    // An empty dict is accepted like null, so a call through **{} still works. Anything else given
    // as keywords is refused, as the three-argument adapter has no way to receive it.
    if (kwds != nullptr && (!OvDict_Check(kwds) || OvDict_Size(kwds) != 0)) {
        OvErr_Format(OvExc_TypeError, "wrapper %s doesn't take keyword arguments", base->name);
        return nullptr;
    }
    return base->wrapper(wp->self, args, wrapped);
}

// Members can only describe fields of the wrapper itself, and this value lies in the descriptor,
// so a getter fetches it and returns a new reference.
OvObject *wrapper_objclass(OvObject *self, void *)
{
    OvObject *c = (OvObject *)((OvMethodWrapperObject *)self)->descr->d_type;
    Ov_INCREF(c);
    return c;
}

OvObject *wrapper_name(OvObject *self, void *)
{
    return OvString_FromString(((OvMethodWrapperObject *)self)->descr->d_base->name);
}

OvObject *wrapper_doc(OvObject *self, void *)
{
    return doc_from(((OvMethodWrapperObject *)self)->descr->d_base->doc);
}

OvMemberDef wrapper_members[] = {
    {"__self__", T_OBJECT, offsetof(OvMethodWrapperObject, self), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

OvGetSetDef wrapper_getsets[] = {
    {"__objclass__", wrapper_objclass, nullptr, nullptr, nullptr},
    {"__name__", wrapper_name, nullptr, nullptr, nullptr},
    {"__doc__", wrapper_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Properties ----

inline OvPropertyObject *prop(OvObject *self) { return (OvPropertyObject *)self; }

// Interned "__doc__", created on first use by property_init and kept from then on. If creating it
// fails it stays null, and the next call tries again.
OvObject *doc_name_cache = nullptr;

// Frees through tp_free and not OvObject_GC_Del directly, because property can be subclassed and a
// subclass may bring its own way of freeing.
void property_dealloc(OvObject *self)
{
    OvPropertyObject *p = prop(self);
    OvObject_GC_UnTrack(self);
    Ov_XDECREF(p->prop_get);
    Ov_XDECREF(p->prop_set);
    Ov_XDECREF(p->prop_del);
    Ov_XDECREF(p->prop_doc);
    Ov_TYPE(self)->tp_free(self);
}

int property_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    OvPropertyObject *p = prop(self);
    Ov_VISIT(p->prop_get);
    Ov_VISIT(p->prop_set);
    Ov_VISIT(p->prop_del);
    Ov_VISIT(p->prop_doc);
    return 0;
}

// Calls the getter with the instance as its only argument. An exception from the getter comes back
// as null unchanged.
OvObject *property_descr_get(OvObject *self, OvObject *obj, OvObject *)
{
    // None is treated like a missing instance, so both cases return the property itself.
    if (obj == nullptr || obj == Ov_None) {
        Ov_INCREF(self);
        return self;
    }
    OvObject *get = prop(self)->prop_get;
    if (get == nullptr) {
        OvErr_SetString(OvExc_AttributeError, "unreadable attribute");
        return nullptr;
    }
    return OvObject_CallFunctionObjArgs(get, obj, nullptr);
}

// One slot serves assignment and deletion: a null value selects the deleter, otherwise the setter.
// A missing function raises AttributeError with the matching message.
int property_descr_set(OvObject *self, OvObject *obj, OvObject *value)
{
    OvObject *func = value == nullptr ? prop(self)->prop_del : prop(self)->prop_set;
    if (func == nullptr) {
        OvErr_SetString(OvExc_AttributeError,
                        value == nullptr ? "can't delete attribute" : "can't set attribute");
        return -1;
    }
    // Two separate calls are needed because null ends the argument list. The function's return
    // value is dropped; only a null result counts as failure.
    OvObject *res = value == nullptr ? OvObject_CallFunctionObjArgs(func, obj, nullptr)
                                     : OvObject_CallFunctionObjArgs(func, obj, value, nullptr);
    if (res == nullptr)
        return -1;
    Ov_DECREF(res);
    return 0;
}

// Stores the functions and works out the doc string. It can run again on a live property, so it
// replaces earlier values instead of assuming empty fields.
int property_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    OvObject *get = nullptr, *set = nullptr, *del = nullptr, *doc = nullptr;
    static const char *kwlist[] = {"fget", "fset", "fdel", "doc", nullptr};
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|OOOO:property", (char **)kwlist, &get, &set,
                                     &del, &doc))
        return -1;
    // None and a missing argument mean the same for the three functions, so None is stored as
    // null. The get and set slots then need only a null test. doc keeps its None, which is handled
    // further down.
    if (get == Ov_None)
        get = nullptr;
    if (set == Ov_None)
        set = nullptr;
    if (del == Ov_None)
        del = nullptr;
    OvPropertyObject *p = prop(self);
    // The parsed arguments are borrowed, so references are taken before storing. Doing it before
    // the old values are released also covers an object that is passed in again.
    Ov_XINCREF(get);
    Ov_XINCREF(set);
    Ov_XINCREF(del);
    Ov_XINCREF(doc);
    // The old values are released only after all fields hold the new ones. A release can run
    // arbitrary code that looks at this property, and it must not find a pointer to a freed
    // object.
    OvObject *old[4] = {p->prop_get, p->prop_set, p->prop_del, p->prop_doc};
    p->prop_get = get;
    p->prop_set = set;
    p->prop_del = del;
    p->prop_doc = doc;
    p->getter_doc = 0;
    for (OvObject *o : old)
        Ov_XDECREF(o);

    // Without a doc of its own the property shows its getter's.
    if ((doc == nullptr || doc == Ov_None) && get != nullptr) {
        if (doc_name_cache == nullptr)
            doc_name_cache = OvString_InternFromString("__doc__");
        OvObject *get_doc =
            doc_name_cache != nullptr ? OvObject_GetAttr(get, doc_name_cache) : nullptr;
        // Null covers two failures: the getter could not supply __doc__, or the name could not be
        // interned. Both leave an exception set, which the branches below sort out.
        if (get_doc != nullptr) {
            // For the exact type the field takes over the reference from OvObject_GetAttr, so
            // get_doc is not released here. The subclass branch stores it through an attribute and
            // must drop its own reference.
            if (Ov_TYPE(self) == &OvProperty_Type) {
                OvObject *prev = p->prop_doc;
                p->prop_doc = get_doc;
                Ov_XDECREF(prev);
            } else {
                // A subclass's own __doc__ would hide the field: the instance keeps it.
                int err = OvObject_SetAttrString(self, "__doc__", get_doc);
                Ov_DECREF(get_doc);
                if (err < 0)
                    return -1;
            }
            // Remembers that the doc came from the getter, so property_copy knows it may be
            // replaced along with the getter.
            p->getter_doc = 1;
        } else if (OvErr_ExceptionMatches(OvExc_Exception)) {
            // A getter without a usable __doc__ is no reason to refuse the property, so ordinary
            // exceptions are dropped and the doc stays as given.
            OvErr_Clear();
        } else {
            // Exceptions outside the Exception tree, such as KeyboardInterrupt, are not about the
            // doc and must reach the caller.
            return -1;
        }
    }
    return 0;
}

// A copy of the property with one function replaced, made by calling its type so that
// subclasses are kept. which: 0 getter, 1 setter, 2 deleter.
OvObject *property_copy(OvObject *old, OvObject *f, int which)
{
    OvPropertyObject *p = prop(old);
    OvObject *funcs[3] = {p->prop_get, p->prop_set, p->prop_del};
    OvObject *get = nullptr, *set = nullptr, *del = nullptr;
    OvObject **slots[3] = {&get, &set, &del};
    for (int i = 0; i < 3; i++) {
        // Only the chosen position takes f; the others keep the old function. Passing None keeps
        // the old one as well: p.setter(None) has which 1, finds v to be None and falls back to
        // funcs[1].
        OvObject *v = i == which ? f : nullptr;
        if (v == nullptr || v == Ov_None)
            v = funcs[i] != nullptr ? funcs[i] : Ov_None;
        *slots[i] = v;
    }
    OvObject *doc;
    // A doc copied from the getter is not passed on. None makes property_init read it afresh, so
    // after p.getter(h) the copy shows the doc of h. An explicitly given doc is kept.
    if (p->getter_doc && get != Ov_None)
        doc = Ov_None;
    else
        doc = p->prop_doc != nullptr ? p->prop_doc : Ov_None;
    // Empty positions were filled with None above, since a null would end the argument list early.
    // The references are borrowed from old, which is itself left unchanged. A subclass must accept
    // these four positional arguments.
    return OvObject_CallFunctionObjArgs((OvObject *)Ov_TYPE(old), get, set, del, doc, nullptr);
}

OvObject *property_getter(OvObject *self, OvObject *f) { return property_copy(self, f, 0); }
OvObject *property_setter(OvObject *self, OvObject *f) { return property_copy(self, f, 1); }
OvObject *property_deleter(OvObject *self, OvObject *f) { return property_copy(self, f, 2); }

OvMethodDef property_methods[] = {
    {"getter", property_getter, METH_O, "Descriptor to change the getter on a property."},
    {"setter", property_setter, METH_O, "Descriptor to change the setter on a property."},
    {"deleter", property_deleter, METH_O, "Descriptor to change the deleter on a property."},
    {nullptr, nullptr, 0, nullptr},
};

OvMemberDef property_members[] = {
    {"fget", T_OBJECT, offsetof(OvPropertyObject, prop_get), READONLY, nullptr},
    {"fset", T_OBJECT, offsetof(OvPropertyObject, prop_set), READONLY, nullptr},
    {"fdel", T_OBJECT, offsetof(OvPropertyObject, prop_del), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(OvPropertyObject, prop_doc), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

// Common layout of the descriptor types. The record must begin with OvDescrObject, and since
// descr_dealloc and descr_traverse know only that head, a kind that owned further references would
// need its own versions.
#define OV_DESCR_TYPE(name_, record, repr, call, get, set, getset)      \
    {                                                                    \
        .ob_refcnt = 1,                                                  \
        .ob_type = &OvType_Type,                                         \
        .ob_size = 0,                                                    \
        .tp_name = name_,                                                \
        .tp_basicsize = sizeof(record),                                  \
        .tp_itemsize = 0,                                                \
        .tp_dealloc = descr_dealloc,                                     \
        .tp_repr = repr,                                                 \
        .tp_call = call,                                                 \
        .tp_getattro = OvObject_GenericGetAttr,                          \
        .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,             \
        .tp_traverse = descr_traverse,                                   \
        .tp_members = descr_members,                                     \
        .tp_getset = getset,                                             \
        .tp_descr_get = get,                                             \
        .tp_descr_set = set,                                             \
    }

extern "C" {

// The size is that of OvMethodDescrFull, which has a d_stack field after the plain method record.
// OvDescr_NewMethod allocates that same larger record.
OvTypeObject OvMethodDescr_Type = OV_DESCR_TYPE("method_descriptor", OvMethodDescrFull,
    method_repr, methoddescr_call, method_get, nullptr, method_getset);
// Uses the shorter record without d_stack, so an object of this type must not be cast to
// OvMethodDescrFull.
OvTypeObject OvClassMethodDescr_Type = OV_DESCR_TYPE("classmethod_descriptor", OvMethodDescrObject,
    method_repr, classmethoddescr_call, classmethod_get, nullptr, method_getset);
OvTypeObject OvMemberDescr_Type = OV_DESCR_TYPE("member_descriptor", OvMemberDescrObject,
    member_repr, nullptr, member_get, member_set, member_getset);
OvTypeObject OvGetSetDescr_Type = OV_DESCR_TYPE("getset_descriptor", OvGetSetDescrObject,
    getset_repr, nullptr, getset_get, getset_set, getset_getset);
OvTypeObject OvWrapperDescr_Type = OV_DESCR_TYPE("wrapper_descriptor", OvWrapperDescrObject,
    wrapperdescr_repr, wrapperdescr_call, wrapperdescr_get, nullptr, wrapperdescr_getset);

OvTypeObject OvMethodWrapper_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "method-wrapper",
    .tp_basicsize = sizeof(OvMethodWrapperObject),
    .tp_itemsize = 0,
    .tp_dealloc = wrapper_dealloc,
    .tp_compare = wrapper_compare,
    .tp_repr = wrapper_repr,
    .tp_hash = wrapper_hash,
    .tp_call = wrapper_call,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = wrapper_traverse,
    .tp_members = wrapper_members,
    .tp_getset = wrapper_getsets,
};

// The only type here with the BASETYPE flag. That is why property_init tests for the exact type,
// property_copy calls the object's own type, and property_dealloc goes through tp_free.
OvTypeObject OvProperty_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "property",
    .tp_basicsize = sizeof(OvPropertyObject),
    .tp_itemsize = 0,
    .tp_dealloc = property_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "property(fget=None, fset=None, fdel=None, doc=None) -> property attribute\n"
              "\n"
              "fget is a function to be used for getting an attribute value, and likewise\n"
              "fset is a function for setting, and fdel a function for del'ing, an\n"
              "attribute.  Typical use is to define a managed attribute x:\n"
              "class C(object):\n"
              "    def getx(self): return self._x\n"
              "    def setx(self, value): self._x = value\n"
              "    def delx(self): del self._x\n"
              "    x = property(getx, setx, delx, \"I'm the 'x' property.\")\n"
              "\n"
              "Decorators make defining new properties or modifying existing ones easy:\n"
              "class C(object):\n"
              "    @property\n"
              "    def x(self):\n"
              "        \"I am the 'x' property.\"\n"
              "        return self._x\n"
              "    @x.setter\n"
              "    def x(self, value):\n"
              "        self._x = value\n"
              "    @x.deleter\n"
              "    def x(self):\n"
              "        del self._x\n",
    .tp_traverse = property_traverse,
    .tp_methods = property_methods,
    .tp_members = property_members,
    .tp_descr_get = property_descr_get,
    .tp_descr_set = property_descr_set,
    .tp_init = property_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_GC_Del,
};

// Keeps a pointer to the table entry and does not copy it, so the method table must outlive the
// descriptor. The same holds for the other constructors below.
OvObject *OvDescr_NewMethod(OvTypeObject *type, OvMethodDef *method)
{
    OvMethodDescrObject *d =
        (OvMethodDescrObject *)descr_new<OvMethodDescrFull>(&OvMethodDescr_Type, type,
                                                            method->ml_name);
    if (d != nullptr) {
        d->d_method = method;
        // The entry beside the table's, when the method has one (internal/stackcall.h).
        const OvStackMethodDef *sd = type == &OvDict_Type     ? _OvDict_StackMethods
                                     : type == &OvList_Type   ? _OvList_StackMethods
                                     : type == &OvString_Type ? _OvString_StackMethods
                                                              : nullptr;
        // The entry is found by comparing C function pointers, not names, and the table ends at a
        // null meth. Without a match d_stack stays null from the zeroed allocation.
        for (; sd != nullptr && sd->meth != nullptr; sd++) {
            if (sd->meth == method->ml_meth) {
                ((OvMethodDescrFull *)d)->d_stack = sd;
                break;
            }
        }
    }
    return (OvObject *)d;
}

// Differs from OvDescr_NewMethod in the type and the shorter record, and does no search for a
// stack entry.
OvObject *OvDescr_NewClassMethod(OvTypeObject *type, OvMethodDef *method)
{
    OvMethodDescrObject *d =
        descr_new<OvMethodDescrObject>(&OvClassMethodDescr_Type, type, method->ml_name);
    if (d != nullptr)
        d->d_method = method;
    return (OvObject *)d;
}

OvObject *OvDescr_NewMember(OvTypeObject *type, OvMemberDef *member)
{
    OvMemberDescrObject *d =
        descr_new<OvMemberDescrObject>(&OvMemberDescr_Type, type, member->name);
    if (d != nullptr)
        d->d_member = member;
    return (OvObject *)d;
}

OvObject *OvDescr_NewGetSet(OvTypeObject *type, OvGetSetDef *getset)
{
    OvGetSetDescrObject *d =
        descr_new<OvGetSetDescrObject>(&OvGetSetDescr_Type, type, getset->name);
    if (d != nullptr)
        d->d_getset = getset;
    return (OvObject *)d;
}

// base supplies the name, doc and adapter; wrapped is the type's own C function for that slot,
// handed to the adapter on each call.
OvObject *OvDescr_NewWrapper(OvTypeObject *type, OvSlotDef *base, void *wrapped)
{
    // A slot's record holds its interned name once the slot table is set up.
    OvObject *name = base->name_strobj;
    // The slot record keeps its own reference to the name, and descr_named consumes one, so an
    // extra reference is taken here. The interning branch already yields a new one.
    if (name != nullptr)
        Ov_INCREF(name);
    else
        name = OvString_InternFromString(base->name);
    auto *d = descr_named<OvWrapperDescrObject>(&OvWrapperDescr_Type, type, name);
    if (d != nullptr) {
        d->d_base = base;
        d->d_wrapped = wrapped;
    }
    return (OvObject *)d;
}

// d must be a wrapper descriptor: it is cast without a check and its slot record is read later.
// Neither argument may be null, and the type of self has to be checked by the caller.
OvObject *OvWrapper_New(OvObject *d, OvObject *self)
{
    OvMethodWrapperObject *wp = OvObject_GC_New(OvMethodWrapperObject, &OvMethodWrapper_Type);
    if (wp == nullptr)
        return nullptr;
    Ov_INCREF(d);
    wp->descr = (OvWrapperDescrObject *)d;
    Ov_INCREF(self);
    wp->self = self;
    // Tracked only now, because OvObject_GC_New does not clear the fields and a traversal before
    // this point would follow garbage pointers.
    OvObject_GC_Track(wp);
    return (OvObject *)wp;
}

}  // extern "C"


// ---- Mapping proxy ----

namespace {

// A mapping that is not a list or tuple: its type subscripts and does not slice, or it is an
// old-style instance with __getitem__.
bool proxy_accepts(OvObject *mapping)
{
    // Lists and tuples, including their subclasses, are ruled out by name before the general test,
    // as they support subscripting as well.
    if (OvList_Check(mapping) || OvTuple_Check(mapping))
        return false;
    return OvMapping_Check(mapping) != 0;
}

// Returns null in place of a proxy, so callers can raise and return in one statement.
OvObject *proxy_reject(OvObject *mapping)
{
    OvErr_Format(OvExc_TypeError, "mappingproxy() argument must be a mapping, not %s",
                 Ov_TYPE(mapping)->tp_name);
    return nullptr;
}

// Does no checking of its own: both callers run proxy_accepts first. The proxy holds a reference
// to the mapping and not a copy, so later changes to the mapping show through it.
OvObject *proxy_make(OvObject *mapping)
{
    OvDictProxyObject *pp = OvObject_GC_New(OvDictProxyObject, &OvDictProxy_Type);
    if (pp == nullptr)
        return nullptr;
    Ov_INCREF(mapping);
    pp->dict = mapping;
    OvObject_GC_Track(pp);
    return (OvObject *)pp;
}

// Gives a borrowed reference. It is not null for a finished proxy, because proxy_make is the one
// place that creates them and stores the mapping before returning.
inline OvObject *proxied(OvObject *self) { return ((OvDictProxyObject *)self)->dict; }

Ov_ssize_t proxy_len(OvObject *self) { return OvObject_Size(proxied(self)); }

OvObject *proxy_getitem(OvObject *self, OvObject *key) { return OvObject_GetItem(proxied(self), key); }

// Returns 1, 0 or -1 on error. Only an exact dict takes the direct path; a dict subclass goes
// through the general call, so its own __contains__ is respected.
int proxy_contains(OvObject *self, OvObject *key)
{
    OvObject *m = proxied(self);
    if (OvDict_CheckExact(m))
        return OvDict_Contains(m, key);
    return OvSequence_Contains(m, key);
}

OvObject *proxy_has_key(OvObject *self, OvObject *key)
{
    int res = proxy_contains(self, key);
    // Errors, such as an unhashable key, must be caught before the conversion, since -1 would
    // otherwise become True.
    if (res < 0)
        return nullptr;
    return OvBool_FromLong(res);
}

// Looks up a key with a default of None. For anything but an exact dict the mapping's own get
// method receives both arguments, so the default is passed even when the caller left it out.
OvObject *proxy_get(OvObject *self, OvObject *args)
{
    OvObject *key, *def = Ov_None;
    if (!OvArg_UnpackTuple(args, "get", 1, 2, &key, &def))
        return nullptr;
    OvObject *m = proxied(self);
    if (OvDict_CheckExact(m)) {
        OvObject *value = _OvDict_GetItemWithError(m, key);
        if (value == nullptr) {
            // A null value means either a missing key or a failed lookup, and only the pending
            // exception tells them apart. Without this test an error would be returned as the
            // default.
            if (OvErr_Occurred() != nullptr)
                return nullptr;
            value = def;
        }
        // Both the value found in the dict and the default are borrowed, so one reference is taken
        // for the caller on either path.
        Ov_INCREF(value);
        return value;
    }
    return OvObject_CallMethod(m, "get", "(OO)", key, def);
}

// The mapping's method of the same name; an exact dict answers directly, as its method would.
#define OV_PROXY_FORWARD(name)                                       \
    OvObject *proxy_##name(OvObject *self, OvObject *)               \
    {                                                                \
        return OvObject_CallMethod(proxied(self), #name, nullptr);   \
    }
// Only an exact dict takes the direct function. A dict subclass may override the method, so it is
// called by name like other mappings.
#define OV_PROXY_FORWARD_DICT(name, direct)                          \
    OvObject *proxy_##name(OvObject *self, OvObject *)               \
    {                                                                \
        OvObject *m = proxied(self);                                 \
        if (OvDict_CheckExact(m))                                    \
            return direct(m);                                        \
        return OvObject_CallMethod(m, #name, nullptr);               \
    }
OV_PROXY_FORWARD_DICT(keys, OvDict_Keys)
OV_PROXY_FORWARD_DICT(values, OvDict_Values)
OV_PROXY_FORWARD_DICT(items, OvDict_Items)
OV_PROXY_FORWARD_DICT(copy, OvDict_Copy)
OV_PROXY_FORWARD(iterkeys)
OV_PROXY_FORWARD(itervalues)
OV_PROXY_FORWARD(iteritems)
#undef OV_PROXY_FORWARD
#undef OV_PROXY_FORWARD_DICT

OvMethodDef proxy_methods[] = {
    {"has_key", proxy_has_key, METH_O, "D.has_key(k) -> True if D has a key k, else False"},
    {"get", proxy_get, METH_VARARGS,
     "D.get(k[,d]) -> D[k] if D.has_key(k), else d.  d defaults to None."},
    {"keys", proxy_keys, METH_NOARGS, "D.keys() -> list of D's keys"},
    {"values", proxy_values, METH_NOARGS, "D.values() -> list of D's values"},
    {"items", proxy_items, METH_NOARGS, "D.items() -> list of D's (key, value) pairs, as 2-tuples"},
    {"iterkeys", proxy_iterkeys, METH_NOARGS, "D.iterkeys() -> an iterator over the keys of D"},
    {"itervalues", proxy_itervalues, METH_NOARGS,
     "D.itervalues() -> an iterator over the values of D"},
    {"iteritems", proxy_iteritems, METH_NOARGS,
     "D.iteritems() -> an iterator over the (key, value) items of D"},
    {"copy", proxy_copy, METH_NOARGS, "D.copy() -> a shallow copy of D"},
    {nullptr, nullptr, 0, nullptr},
};

void proxy_dealloc(OvObject *self)
{
    OvObject_GC_UnTrack(self);
    // A plain decrement is enough, as the mapping is stored before the proxy is first tracked and
    // is not cleared afterwards.
    Ov_DECREF(proxied(self));
    OvObject_GC_Del(self);
}

int proxy_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    Ov_VISIT(proxied(self));
    return 0;
}

// Only self is unwrapped; other goes on as it is, even if it is a proxy too. Negative results are
// folded to -1.
int proxy_compare(OvObject *self, OvObject *other)
{
    int res = OvObject_Compare(proxied(self), other);
    return res < 0 ? -1 : res;
}

// Compares the held mapping in place of the proxy, so a proxy equals what its mapping equals. The
// result is returned untouched, including null on error.
OvObject *proxy_richcompare(OvObject *self, OvObject *other, int op)
{
    return OvObject_RichCompare(proxied(self), other, op);
}

OvObject *proxy_repr(OvObject *self)
{
    OvObject *inner = OvObject_Repr(proxied(self));
    if (inner == nullptr)
        return nullptr;
    // The text is built from the inner string's buffer, so inner may be released only afterwards.
    // A proxy of {} prints as dict_proxy({}).
    OvObject *res = OvString_FromFormat("dict_proxy(%s)", OvString_AS_STRING(inner));
    Ov_DECREF(inner);
    return res;
}

// Unlike repr, str adds no wrapper text and shows the mapping's own string.
OvObject *proxy_str(OvObject *self) { return OvObject_Str(proxied(self)); }

OvObject *proxy_iter(OvObject *self) { return OvObject_GetIter(proxied(self)); }

// mappingproxy(mapping): always a plain proxy, whatever type is called.
OvObject *proxy_new(OvTypeObject *, OvObject *args, OvObject *kwds)
{
    static char *kwlist[] = {(char *)"mapping", nullptr};
    OvObject *mapping;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O:mappingproxy", kwlist, &mapping))
        return nullptr;
    if (!proxy_accepts(mapping))
        return proxy_reject(mapping);
    return proxy_make(mapping);
}

// With no assignment function, item assignment and deletion through the proxy are refused. The
// mapping itself can still be changed by whoever holds it.
OvMappingMethods proxy_as_mapping = {
    .mp_length = proxy_len,
    .mp_subscript = proxy_getitem,
    .mp_ass_subscript = nullptr,
};

// Supplies only the membership test, so the in operator asks the mapping for the key instead of
// iterating over it.
OvSequenceMethods proxy_as_sequence = {
    .sq_contains = proxy_contains,
};

}  // namespace

extern "C" {

OvTypeObject OvDictProxy_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "dict_proxy",
    .tp_basicsize = sizeof(OvDictProxyObject),
    .tp_itemsize = 0,
    .tp_dealloc = proxy_dealloc,
    .tp_compare = proxy_compare,
    .tp_repr = proxy_repr,
    .tp_as_sequence = &proxy_as_sequence,
    .tp_as_mapping = &proxy_as_mapping,
    .tp_str = proxy_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = proxy_traverse,
    .tp_richcompare = proxy_richcompare,
    .tp_iter = proxy_iter,
    .tp_methods = proxy_methods,
    .tp_new = proxy_new,
};

// C-level way to make a proxy, with the same acceptance test as the Python-level constructor. It
// returns a new reference, or null with an exception set.
OvObject *OvDictProxy_New(OvObject *mapping)
{
    // Null has to be caught first, because proxy_accepts and the error message both read the
    // object's type. It is reported as an internal error, not as a TypeError.
    if (mapping == nullptr) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if (!proxy_accepts(mapping))
        return proxy_reject(mapping);
    return proxy_make(mapping);
}

}  // extern "C"
