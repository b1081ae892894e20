// Capsules: a machine pointer with an optional name, a context and a destructor.
#include <string.h>

#include "internal/core.h"

// Wraps a bare machine pointer in a reference-counted object. OvCapsule_New and
// OvCapsule_SetPointer both refuse null, and the accessors take a non-null pointer as the mark of
// a valid capsule. Getters and setters go through checked(), which raises ValueError for a bad
// object, while OvCapsule_IsValid asks the same question silently and compares the name as well.
// OvCapsule_Import walks a dotted name to a capsule and hands out the pointer inside.
OV_SOURCE_FILE("Objects\\capsule");

namespace {

struct OvCapsule {
    OvObject_HEAD
    void *pointer;
    // Stored as given and not copied or freed, so the text must outlive the capsule or be replaced
    // through OvCapsule_SetName.
    const char *name;
    void *context;
    OvCapsule_Destructor destructor;
};

// Both null, or both set and equal.
bool name_matches(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(a, b) == 0;
}

// A valid capsule for the operation named in the error, else ValueError.
OvCapsule *checked(OvObject *o, const char *invalid_message)
{
    // The order matters: null first, then the exact type, and only then the cast that reads the
    // pointer field.
    if (o == nullptr || !OvCapsule_CheckExact(o) || ((OvCapsule *)o)->pointer == nullptr) {
        OvErr_SetString(OvExc_ValueError, invalid_message);
        return nullptr;
    }
    return (OvCapsule *)o;
}

void capsule_dealloc(OvObject *o)
{
    OvCapsule *c = (OvCapsule *)o;
    // The destructor runs while the fields are still intact, so it can read pointer, name and
    // context from the object. Nothing they point to is freed here.
    if (c->destructor != nullptr)
        c->destructor(o);
    OvObject_Free(c);
}

OvObject *capsule_repr(OvObject *o)
{
    OvCapsule *c = (OvCapsule *)o;
    // Only a real name gets quotes, so a missing one, printed as bare NULL, differs from a capsule
    // named "NULL".
    const char *quote = c->name != nullptr ? "\"" : "";
    return OvString_FromFormat("<capsule object %s%s%s at %p>", quote,
                               c->name != nullptr ? c->name : "NULL", quote, (void *)c);
}

}  // namespace

extern "C" {

OvTypeObject OvCapsule_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "OvCapsule",
    .tp_basicsize = sizeof(OvCapsule),
    .tp_itemsize = 0,
    .tp_dealloc = capsule_dealloc,
    .tp_repr = capsule_repr,
    .tp_flags = 0,
};

OvObject *OvCapsule_New(void *pointer, const char *name, OvCapsule_Destructor destructor)
{
    if (pointer == nullptr) {
        OvErr_SetString(OvExc_ValueError, "OvCapsule_New called with null pointer");
        return nullptr;
    }
    OvCapsule *c = OvObject_New(OvCapsule, &OvCapsule_Type);
    if (c == nullptr)
        return nullptr;
    c->pointer = pointer;
    c->name = name;
    c->context = nullptr;
    c->destructor = destructor;
    return (OvObject *)c;
}

int OvCapsule_IsValid(OvObject *o, const char *name)
{
    return o != nullptr && OvCapsule_CheckExact(o) && ((OvCapsule *)o)->pointer != nullptr &&
           name_matches(((OvCapsule *)o)->name, name);
}

void *OvCapsule_GetPointer(OvObject *o, const char *name)
{
    OvCapsule *c = checked(o, "OvCapsule_GetPointer called with invalid OvCapsule object");
    if (c == nullptr)
        return nullptr;
    if (!name_matches(c->name, name)) {
        OvErr_SetString(OvExc_ValueError, "OvCapsule_GetPointer called with incorrect name");
        return nullptr;
    }
    return c->pointer;
}

const char *OvCapsule_GetName(OvObject *o)
{
    OvCapsule *c = checked(o, "OvCapsule_GetName called with invalid OvCapsule object");
    // Null is also a legal name, so a caller tells an unnamed capsule from a failure by checking
    // for a pending error. The context and destructor getters share this ambiguity.
    return c == nullptr ? nullptr : c->name;
}

OvCapsule_Destructor OvCapsule_GetDestructor(OvObject *o)
{
    OvCapsule *c = checked(o, "OvCapsule_GetDestructor called with invalid OvCapsule object");
    return c == nullptr ? nullptr : c->destructor;
}

void *OvCapsule_GetContext(OvObject *o)
{
    OvCapsule *c = checked(o, "OvCapsule_GetContext called with invalid OvCapsule object");
    return c == nullptr ? nullptr : c->context;
}

int OvCapsule_SetPointer(OvObject *o, void *pointer)
{
    if (pointer == nullptr) {
        OvErr_SetString(OvExc_ValueError, "OvCapsule_SetPointer called with null pointer");
        return -1;
    }
    OvCapsule *c = checked(o, "OvCapsule_SetPointer called with invalid OvCapsule object");
    if (c == nullptr)
        return -1;
    c->pointer = pointer;
    return 0;
}

int OvCapsule_SetName(OvObject *o, const char *name)
{
    OvCapsule *c = checked(o, "OvCapsule_SetName called with invalid OvCapsule object");
    if (c == nullptr)
        return -1;
    c->name = name;
    return 0;
}

int OvCapsule_SetDestructor(OvObject *o, OvCapsule_Destructor destructor)
{
    OvCapsule *c = checked(o, "OvCapsule_SetDestructor called with invalid OvCapsule object");
    if (c == nullptr)
        return -1;
    c->destructor = destructor;
    return 0;
}

int OvCapsule_SetContext(OvObject *o, void *context)
{
    OvCapsule *c = checked(o, "OvCapsule_SetContext called with invalid OvCapsule object");
    if (c == nullptr)
        return -1;
    c->context = context;
    return 0;
}

// The first dotted part is imported as a module and each later part is read as an attribute of the
// object before it. For "a.b.c" that is module a, then its b, then b's c, and the capsule found
// there must itself be named "a.b.c".
void *OvCapsule_Import(const char *name, int no_block)
{
    // The loop cuts the text by writing terminators over the dots, so it works on a private copy
    // and name stays whole for the final comparison.
    size_t n = strlen(name) + 1;
    char *copy = (char *)OvMem_Malloc(n);
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, name, n);
    char *trace = copy;
    OvObject *object = nullptr;
    void *result = nullptr;
    while (trace != nullptr) {
        char *dot = strchr(trace, '.');
        if (dot != nullptr)
            *dot++ = '\0';
        if (object == nullptr) {
            if (no_block) {
                object = OvImport_ImportModuleNoBlock(trace);
            } else {
                OvObject *modname = OvString_FromString(trace);
                object = modname != nullptr ? OvImport_Import(modname) : nullptr;
                Ov_XDECREF(modname);
                if (object == nullptr)
                    OvErr_Format(OvExc_ImportError,
                                 "OvCapsule_Import could not import module \"%s\"", trace);
            }
        } else {
            OvObject *next = OvObject_GetAttrString(object, trace);
            // The attribute came with its own reference, so the parent can be dropped and only one
            // object is held at a time.
            Ov_DECREF(object);
            object = next;
        }
        if (object == nullptr)
            goto done;
        trace = dot;
    }
    // The capsule's name must be the whole dotted name.
    if (OvCapsule_IsValid(object, name))
        result = ((OvCapsule *)object)->pointer;
    else
        OvErr_Format(OvExc_AttributeError, "OvCapsule_Import \"%s\" is not valid", name);
// Failed steps jump here with object null and the normal path falls through, so one exit releases
// both the last object and the copy.
done:
    Ov_XDECREF(object);
    OvMem_Free(copy);
    return result;
}

}  // extern "C"
