// super: delegates attribute lookup to the classes that follow a given class in the MRO of
// the bound object's type.
#include "internal/core.h"

// Stands between an object and its class so that an attribute lookup starts partway along the MRO.
// super_init, or super_descr_get for a super object kept as a class attribute, fills three owned
// references: the class to start after, the bound object, and the type whose MRO is searched, as
// worked out by supercheck. super_getattro then walks that MRO and binds what it finds. A null
// obj_type means unbound, and such an object answers with its own attributes.
OV_SOURCE_FILE("Objects\\superobject");

namespace {

// Stays null if interning fails, so the next call to class_name tries again; callers must cope
// with a null result.
OvObject *class_name_cache = nullptr;

// "__class__" as an interned str, made on first use and kept.
OvObject *class_name()
{
    if (Ov_UNLIKELY(class_name_cache == nullptr))
        class_name_cache = OvString_InternFromString("__class__");
    return class_name_cache;
}

// The type whose MRO a super object bound to obj searches: obj itself when it is a subclass
// of type, else obj's class (its real type, or a __class__ that says more, as proxies do).
// New reference, or null with TypeError.
OvTypeObject *supercheck(OvTypeObject *type, OvObject *obj)
{
    // The class case comes first: with D derived from B, super(B, D) searches D's own MRO. A class
    // that is no subtype of type can still pass the next test through its metaclass.
    if (OvType_Check(obj) && OvType_IsSubtype((OvTypeObject *)obj, type)) {
        Ov_INCREF(obj);
        return (OvTypeObject *)obj;
    }
    if (OvType_IsSubtype(Ov_TYPE(obj), type)) {
        Ov_INCREF(Ov_TYPE(obj));
        return Ov_TYPE(obj);
    }
    OvObject *name = class_name();
    OvObject *cls = name != nullptr ? OvObject_GetAttr(obj, name) : nullptr;
    // The attribute lookup already gave a new reference, so cls is handed to the caller without
    // another increment. A __class__ equal to the real type is passed over because that type has
    // just failed the same test.
    if (cls != nullptr && OvType_Check(cls) && (OvTypeObject *)cls != Ov_TYPE(obj) &&
        OvType_IsSubtype((OvTypeObject *)cls, type))
        return (OvTypeObject *)cls;
    // An error from the __class__ lookup is dropped so that the caller sees the TypeError below
    // instead.
    if (cls == nullptr)
        OvErr_Clear();
    else
        Ov_DECREF(cls);
    OvErr_SetString(OvExc_TypeError,
                    "super(type, obj): obj must be an instance or subtype of type");
    return nullptr;
}

// The zero-argument form reads the class from the calling method's __class__ cell and the
// object from its first argument (both borrowed); they live in the current frame.
int super_from_frame(OvTypeObject **type, OvObject **obj)
{
    // Nothing is written to the two outputs until every check has passed, and each failure sets
    // RuntimeError. The results are borrowed, so super_init must take its own references before it
    // keeps them.
    OvThreadState *tstate = OvThreadState_GET();
    if (tstate == nullptr || tstate->frame == nullptr) {
        OvErr_SetString(OvExc_RuntimeError, "super(): no current frame");
        return -1;
    }
    OvFrameObject *f = (OvFrameObject *)tstate->frame;
    OvCodeObject *co = f->f_code;
    if (co == nullptr) {
        OvErr_SetString(OvExc_RuntimeError, "super(): no code object");
        return -1;
    }
    if (co->co_argcount == 0) {
        OvErr_SetString(OvExc_RuntimeError, "super(): no arguments");
        return -1;
    }
    // Arguments occupy the first frame slots, so slot 0 is the method's first argument. It is null
    // when the method has deleted that name.
    OvObject *first = f->f_slots[0];
    if (first == nullptr) {
        OvErr_SetString(OvExc_RuntimeError, "super(): arg[0] deleted");
        return -1;
    }
    if (!OvTuple_Check(co->co_freevars)) {
        OvErr_SetString(OvExc_RuntimeError, "super(): __class__ cell not found");
        return -1;
    }
    Ov_ssize_t nfree = OvTuple_GET_SIZE(co->co_freevars);
    for (Ov_ssize_t i = 0; i < nfree; i++) {
        OvObject *name = OvTuple_GET_ITEM(co->co_freevars, i);
        if (!OvString_Check(name) || strcmp(OvString_AS_STRING(name), "__class__") != 0)
            continue;
        // Frame slots run locals, then cell variables, then free variables. With 3 locals, 1 cell
        // variable and __class__ as free variable 0, the cell is in slot 3 + 1 + 0 = 4.
        Ov_ssize_t index = co->co_nlocals + OvTuple_GET_SIZE(co->co_cellvars) + i;
        OvObject *cell = f->f_slots[index];
        if (cell == nullptr || !OvCell_Check(cell)) {
            OvErr_SetString(OvExc_RuntimeError, "super(): bad __class__ cell");
            return -1;
        }
        // The cell is filled once the class exists, so a method called while the class body is
        // still running finds it empty.
        OvObject *cls = OvCell_GET(cell);
        if (cls == nullptr) {
            OvErr_SetString(OvExc_RuntimeError, "super(): empty __class__ cell");
            return -1;
        }
        if (!OvType_Check(cls)) {
            OvErr_Format(OvExc_RuntimeError, "super(): __class__ is not a type (%s)",
                         Ov_TYPE(cls)->tp_name);
            return -1;
        }
        *type = (OvTypeObject *)cls;
        *obj = first;
        return 0;
    }
    OvErr_SetString(OvExc_RuntimeError, "super(): __class__ cell not found");
    return -1;
}

// Everything that can fail runs before su is changed, so a failed call leaves an already
// initialised object as it was. Calling it again on the same object replaces the old references.
int super_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    OvSuperObject *su = (OvSuperObject *)self;
    OvTypeObject *type = nullptr;
    OvObject *obj = nullptr;
    if (!_OvArg_NoKeywords("super", kwds))
        return -1;
    if (!OvArg_ParseTuple(args, "|O!O:super", &OvType_Type, &type, &obj))
        return -1;
    // A null type means no arguments were given at all, since obj cannot be passed without type.
    if (type == nullptr && super_from_frame(&type, &obj) < 0)
        return -1;
    // None as the object, as in super(C, None), gives an unbound super object, just like super(C).
    if (obj == Ov_None)
        obj = nullptr;
    OvTypeObject *obj_type = nullptr;
    if (obj != nullptr) {
        obj_type = supercheck(type, obj);
        if (obj_type == nullptr)
            return -1;
        Ov_INCREF(obj);
    }
    Ov_INCREF(type);
    // The old references are released only after all three fields hold their new values, because a
    // release can run a destructor that looks at this object again.
    OvTypeObject *old_type = su->type;
    OvObject *old_obj = su->obj;
    OvTypeObject *old_obj_type = su->obj_type;
    su->type = type;
    su->obj = obj;
    su->obj_type = obj_type;
    Ov_XDECREF(old_type);
    Ov_XDECREF(old_obj);
    Ov_XDECREF(old_obj_type);
    return 0;
}

// Returns a new reference. A hit in a class dict wins over the super object's own attributes,
// apart from __class__, and the generic lookup at the end serves both the unbound case and a miss.
OvObject *super_getattro(OvObject *self, OvObject *name)
{
    OvSuperObject *su = (OvSuperObject *)self;
    bool skip = su->obj_type == nullptr;
    if (!skip) {
        // The __class__ of a super object is its own type, never one found along the MRO.
        skip = OvString_Check(name) && OvString_GET_SIZE(name) == 9 &&
               strcmp(OvString_AS_STRING(name), "__class__") == 0;
    }
    if (!skip) {
        OvObject *mro = su->obj_type->tp_mro;
        Ov_ssize_t n = mro != nullptr ? OvTuple_GET_SIZE(mro) : 0;
        Ov_ssize_t i = 0;
        // Finds the position of su->type, and the search starts one past it. With an MRO of D, B,
        // C, A and su->type being B, i stops at 1 and C is the first class searched. If the type
        // is not in the MRO, i ends at n and the next loop does not run.
        while (i < n && OvTuple_GET_ITEM(mro, i) != (OvObject *)su->type)
            i++;
        // Keep the MRO alive: a dict lookup may run code that replaces it.
        Ov_XINCREF(mro);
        for (i++; i < n; i++) {
            OvObject *entry = OvTuple_GET_ITEM(mro, i);
            OvObject *dict;
            if (OvType_Check(entry))
                dict = ((OvTypeObject *)entry)->tp_dict;
            else if (OvClass_Check(entry))
                dict = ((OvClassObject *)entry)->cl_dict;
            else
                continue;
            if (dict == nullptr)
                continue;
            // The dict is read directly, without the class's own attribute lookup, which would
            // search that class's bases in its own order rather than follow this MRO.
            OvObject *res = OvDict_GetItem(dict, name);
            if (res == nullptr)
                continue;
            // The dict lookup gives a borrowed reference. It must be owned before the MRO is
            // released, since that can free the class whose dict holds it.
            Ov_INCREF(res);
            Ov_DECREF(mro);
            OvDescrGetFunc get = Ov_TYPE(res)->tp_descr_get;
            if (get != nullptr) {
                // When the bound object is itself the searched class, as in super(B, D), the
                // descriptor gets no instance, so it binds as if fetched from the class.
                OvObject *inst = su->obj == (OvObject *)su->obj_type ? nullptr : su->obj;
                OvObject *bound = get(res, inst, (OvObject *)su->obj_type);
                Ov_DECREF(res);
                return bound;
            }
            return res;
        }
        Ov_XDECREF(mro);
    }
    // Finds __thisclass__, __self__ and __self_class__, and raises AttributeError when the name is
    // nowhere.
    return OvObject_GenericGetAttr(self, name);
}

// Lets an unbound super(C) stored as a class attribute turn into a bound one when it is read
// through an instance. An already bound object, or access without an instance, gives back self.
OvObject *super_descr_get(OvObject *self, OvObject *obj, OvObject *)
{
    OvSuperObject *su = (OvSuperObject *)self;
    if (obj == nullptr || obj == Ov_None || su->obj != nullptr) {
        Ov_INCREF(self);
        return self;
    }
    if (Ov_TYPE(su) != &OvSuper_Type) {
        // A subclass of super builds its own bound object.
        return OvObject_CallFunctionObjArgs((OvObject *)Ov_TYPE(su), (OvObject *)su->type, obj,
                                            nullptr);
    }
    OvTypeObject *obj_type = supercheck(su->type, obj);
    if (obj_type == nullptr)
        return nullptr;
    OvObject *empty = OvTuple_New(0);
    // The new object skips super_init: supercheck has already validated obj, so the fields are set
    // directly below. On failure the reference held in obj_type has to be given back.
    OvSuperObject *bound =
        empty != nullptr ? (OvSuperObject *)OvSuper_Type.tp_new(&OvSuper_Type, empty, nullptr)
                         : nullptr;
    Ov_XDECREF(empty);
    if (bound == nullptr) {
        Ov_DECREF(obj_type);
        return nullptr;
    }
    Ov_XINCREF(su->type);
    bound->type = su->type;
    Ov_INCREF(obj);
    bound->obj = obj;
    // The reference that supercheck returned moves into the new object, hence no increment here.
    bound->obj_type = obj_type;
    return (OvObject *)bound;
}

// The type is null, and shown as NULL, when an object was created but super_init never succeeded
// on it.
OvObject *super_repr(OvObject *self)
{
    OvSuperObject *su = (OvSuperObject *)self;
    const char *type_name = su->type != nullptr ? su->type->tp_name : "NULL";
    if (su->obj_type != nullptr)
        return OvString_FromFormat("<super: <class '%s'>, <%s object>>", type_name,
                                   su->obj_type->tp_name);
    return OvString_FromFormat("<super: <class '%s'>, NULL>", type_name);
}

void super_dealloc(OvObject *self)
{
    OvSuperObject *su = (OvSuperObject *)self;
    // Untracking comes first so that a collection started by one of the releases below does not
    // traverse a half-dismantled object.
    OvObject_GC_UnTrack(self);
    Ov_XDECREF(su->obj);
    Ov_XDECREF(su->type);
    Ov_XDECREF(su->obj_type);
    Ov_TYPE(self)->tp_free(self);
}

// Reports each owned reference, since a super object stored on the instance it is bound to forms a
// cycle.
int super_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    OvSuperObject *su = (OvSuperObject *)self;
    Ov_VISIT(su->obj);
    Ov_VISIT(su->type);
    Ov_VISIT(su->obj_type);
    return 0;
}

// Read-only views of the three fields; T_OBJECT presents a null field as None.
OvMemberDef super_members[] = {
    {"__thisclass__", T_OBJECT, offsetof(OvSuperObject, type), READONLY,
     "the class invoking super()"},
    {"__self__", T_OBJECT, offsetof(OvSuperObject, obj), READONLY,
     "the instance invoking super(); may be None"},
    {"__self_class__", T_OBJECT, offsetof(OvSuperObject, obj_type), READONLY,
     "the type of the instance invoking super(); may be None"},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

extern "C" {

// Objects are collector-tracked, so tp_free must be the collector's deallocator. Subclassing is
// allowed, which is why super_descr_get tests for the exact type.
OvTypeObject OvSuper_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "super",
    .tp_basicsize = sizeof(OvSuperObject),
    .tp_itemsize = 0,
    .tp_dealloc = super_dealloc,
    .tp_repr = super_repr,
    .tp_getattro = super_getattro,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "super() -> same as super(__class__, <first argument>)\n"
              "super(type, obj) -> bound super object; requires isinstance(obj, type)\n"
              "super(type) -> unbound super object\n"
              "super(type, type2) -> bound super object; requires issubclass(type2, type)\n"
              "Typical use to call a cooperative superclass method:\n"
              "class C(B):\n"
              "    def meth(self, arg):\n"
              "        super().meth(arg)\n"
              "Naming the class and the instance works as well:\n"
              "class C(B):\n"
              "    def meth(self, arg):\n"
              "        super(C, self).meth(arg)",
    .tp_traverse = super_traverse,
    .tp_members = super_members,
    .tp_descr_get = super_descr_get,
    .tp_init = super_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_GC_Del,
};

}  // extern "C"
