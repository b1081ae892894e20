// CObjects: the older form of a capsule, a machine pointer with an optional description and
// a destructor, without a name.
#include "internal/core.h"
#include "internal/warnings.h"

// Wraps a bare machine pointer in a reference-counted object, so that one extension module can
// publish C data as an attribute and another can fetch it. Both constructors end in one builder,
// and a non-null description is what makes the deallocator pass two arguments to the destructor
// instead of one. The import helper looks up the module, then the attribute, and hands the result
// to the same pointer reader that outside callers use.
OV_SOURCE_FILE("Objects\\cobject");

namespace {

void cobject_dealloc(OvObject *o)
{
    OvCObject *c = (OvCObject *)o;
    if (c->destructor != nullptr) {
        if (c->desc != nullptr)
            ((void (*)(void *, void *))c->destructor)(c->cobject, c->desc);
        else
            c->destructor(c->cobject);
    }
    OvObject_Free(c);
}

OvObject *cobject_new(void *cobj, void *desc, void (*destructor)(void *))
{
    OvCObject *c = OvObject_New(OvCObject, &OvCObject_Type);
    if (c == nullptr)
        return nullptr;
    c->cobject = cobj;
    c->desc = desc;
    c->destructor = destructor;
    return (OvObject *)c;
}

}  // namespace

extern "C" {

OvTypeObject OvCObject_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "OvCObject",
    .tp_basicsize = sizeof(OvCObject),
    .tp_itemsize = 0,
    .tp_dealloc = cobject_dealloc,
    .tp_flags = 0,
};

// Under -3 both constructors warn first; a warning turned into an error creates nothing.
constexpr char kPortingWarning[] =
    "CObject type is not supported in 3.x. Please use capsule objects instead.";

OvObject *OvCObject_FromVoidPtr(void *cobj, void (*destructor)(void *))
{
    if (_OvWarnings_Porting(kPortingWarning) < 0)
        return nullptr;
    return cobject_new(cobj, nullptr, destructor);
}

OvObject *OvCObject_FromVoidPtrAndDesc(void *cobj, void *desc, void (*destructor)(void *, void *))
{
    if (_OvWarnings_Porting(kPortingWarning) < 0)
        return nullptr;
    if (desc == nullptr) {
        OvErr_SetString(OvExc_TypeError, "OvCObject_FromVoidPtrAndDesc called with null description");
        return nullptr;
    }
    // The destructor is stored under the one-argument type to fit the field, and the non-null desc
    // makes cobject_dealloc cast it back before the call. A null desc is refused above because the
    // destructor would then be called with one argument missing.
    return cobject_new(cobj, desc, (void (*)(void *))destructor);
}

void *OvCObject_AsVoidPtr(OvObject *self)
{
    if (self == nullptr) {
        // An error already pending is kept, so the result of a failed call can be passed straight
        // in without hiding its cause.
        if (OvErr_Occurred() == nullptr)
            OvErr_SetString(OvExc_TypeError, "OvCObject_AsVoidPtr called with null pointer");
        return nullptr;
    }
    // A capsule is asked for its pointer under its own name, so the name check matches whatever it
    // is called.
    if (OvCapsule_CheckExact(self))
        return OvCapsule_GetPointer(self, OvCapsule_GetName(self));
    // A stored null comes back as null with no exception set; OvErr_Occurred tells it from a
    // failure.
    if (OvCObject_Check(self))
        return ((OvCObject *)self)->cobject;
    OvErr_SetString(OvExc_TypeError, "OvCObject_AsVoidPtr with non-C-object");
    return nullptr;
}

void *OvCObject_GetDesc(OvObject *self)
{
    if (self == nullptr) {
        if (OvErr_Occurred() == nullptr)
            OvErr_SetString(OvExc_TypeError, "OvCObject_GetDesc called with null pointer");
        return nullptr;
    }
    if (OvCObject_Check(self))
        return ((OvCObject *)self)->desc;
    OvErr_SetString(OvExc_TypeError, "OvCObject_GetDesc with non-C-object");
    return nullptr;
}

int OvCObject_SetVoidPtr(OvObject *self, void *cobj)
{
    // The destructor was chosen for the pointer given at creation, so an object that has one
    // cannot be repointed. Returns 1 on success and 0 on failure.
    if (self == nullptr || !OvCObject_Check(self) || ((OvCObject *)self)->destructor != nullptr) {
        OvErr_SetString(OvExc_TypeError, "Invalid call to OvCObject_SetVoidPtr");
        return 0;
    }
    ((OvCObject *)self)->cobject = cobj;
    return 1;
}

void *OvCObject_Import(const char *module_name, const char *name)
{
    OvObject *modname = OvString_FromString(module_name);
    if (modname == nullptr)
        return nullptr;
    OvObject *m = OvImport_Import(modname);
    Ov_DECREF(modname);
    if (m == nullptr)
        return nullptr;
    OvObject *c = OvObject_GetAttrString(m, name);
    Ov_DECREF(m);
    if (c == nullptr)
        return nullptr;
    void *r = OvCObject_AsVoidPtr(c);
    Ov_DECREF(c);
    return r;
}

}  // extern "C"
