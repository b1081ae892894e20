// The xxsubtype module: a list and a dict subtyped through the extension interface, each with
// an int of state, and a small attribute-lookup timer.
#include <ctime>

#include "internal/core.h"
#include "internal/modinit.h"
#include "structmember.h"

// Defines two types that extend the built-in list and dict by appending one int to the base
// object, and a function that times attribute lookups. Each type leaves construction to its base's
// tp_init and then zeroes the int, so the container behaviour is inherited and only the extra
// field is handled here. Both share the getstate and setstate templates, which differ only in the
// layout they cast to. The module init function links each type to its base, readies it, and then
// publishes both in the module.
OV_SOURCE_FILE("Modules\\xxsubtypemodule");

namespace {

// The base object must stay the first member: the inherited list code gets the same pointer and
// reads it as an OvListObject, so state may only follow it.
struct SpamListObject {
    OvListObject list;
    int state;
};

struct SpamDictObject {
    OvDictObject dict;
    int state;
};

// getstate and setstate read the state through its place in either layout.
template <typename T>
OvObject *spam_getstate(OvObject *self, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":getstate"))
        return nullptr;
    return OvInt_FromLong(((T *)self)->state);
}

// The cast is unchecked, so each instantiation belongs only in the method table of the type whose
// layout it names.
template <typename T>
OvObject *spam_setstate(OvObject *self, OvObject *args)
{
    int state;
    if (!OvArg_ParseTuple(args, "i:setstate", &state))
        return nullptr;
    ((T *)self)->state = state;
    Ov_RETURN_NONE;
}

// One function behind classmeth and staticmeth: (the class or None, args, kwargs or None).
OvObject *spam_args_tuple(OvObject *self, OvObject *args, OvObject *kw)
{
    // A static method is called without a self, and a call without keywords may pass a null kw.
    // Both become None because null cannot be an item of the packed tuple.
    if (self == nullptr)
        self = Ov_None;
    if (kw == nullptr)
        kw = Ov_None;
    return OvTuple_Pack(3, self, args, kw);
}

const char getstate_doc[] = "getstate() -> state";
const char setstate_doc[] = "setstate(state)";
const char state_doc[] = "an int variable for demonstration purposes";

// The last two entries take three arguments, so they are cast to the two-argument table type.
// METH_KEYWORDS must stay with them, as it tells the caller to pass the third.
OvMethodDef spamlist_methods[] = {
    {"getstate", spam_getstate<SpamListObject>, METH_VARARGS, getstate_doc},
    {"setstate", spam_setstate<SpamListObject>, METH_VARARGS, setstate_doc},
    {"classmeth", (OvCFunction)(void (*)(void))spam_args_tuple,
     METH_VARARGS | METH_KEYWORDS | METH_CLASS, "classmeth(*args, **kw)"},
    {"staticmeth", (OvCFunction)(void (*)(void))spam_args_tuple,
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, "staticmeth(*args, **kw)"},
    {nullptr, nullptr, 0, nullptr},
};

int spamlist_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    // The list's own init fills the contents from the arguments. Calling __init__ again on a live
    // object therefore also puts state back to 0.
    if (OvList_Type.tp_init(self, args, kwds) < 0)
        return -1;
    ((SpamListObject *)self)->state = 0;
    return 0;
}

OvObject *spamlist_state_get(OvObject *self, void *)
{
    return OvInt_FromLong(((SpamListObject *)self)->state);
}

// The null setter makes the state attribute read-only; setstate() is the way to change it.
OvGetSetDef spamlist_getsets[] = {
    {"state", spamlist_state_get, nullptr, state_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

OvTypeObject SpamList_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "xxsubtype.spamlist",
    .tp_basicsize = sizeof(SpamListObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,  // collection comes with the base
    .tp_methods = spamlist_methods,
    .tp_getset = spamlist_getsets,
    .tp_init = spamlist_init,
};

OvMethodDef spamdict_methods[] = {
    {"getstate", spam_getstate<SpamDictObject>, METH_VARARGS, getstate_doc},
    {"setstate", spam_setstate<SpamDictObject>, METH_VARARGS, setstate_doc},
    {nullptr, nullptr, 0, nullptr},
};

int spamdict_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    if (OvDict_Type.tp_init(self, args, kwds) < 0)
        return -1;
    ((SpamDictObject *)self)->state = 0;
    return 0;
}

// Here the attribute is described by type and offset instead of a getter function, with READONLY
// taking the place of the missing setter.
OvMemberDef spamdict_members[] = {
    {"state", T_INT, offsetof(SpamDictObject, state), READONLY, state_doc},
    {nullptr, 0, 0, 0, nullptr},
};

OvTypeObject SpamDict_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "xxsubtype.spamdict",
    .tp_basicsize = sizeof(SpamDictObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,  // collection comes with the base
    .tp_methods = spamdict_methods,
    .tp_members = spamdict_members,
    .tp_init = spamdict_init,
};

// bench(obj, name[, n]): seconds of processor time for n lookups of the attribute name.
OvObject *spam_bench(OvObject *, OvObject *args)
{
    OvObject *obj, *name;
    int n = 1000;
    if (!OvArg_ParseTuple(args, "OS|i", &obj, &name, &n))
        return nullptr;
    clock_t t0 = clock();
    // The test comes before the decrement takes effect on the body, so n = 3 runs it with n at 2,
    // 1 and 0, and n = 0 does no lookup. Each result is released within the timed span.
    while (--n >= 0) {
        OvObject *res = OvObject_GetAttr(obj, name);
        if (res == nullptr)
            return nullptr;
        Ov_DECREF(res);
    }
    clock_t t1 = clock();
    return OvFloat_FromDouble((double)(t1 - t0) / 1000000.0);
}

OvMethodDef module_functions[] = {
    {"bench", spam_bench, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const char module_doc[] =
    "xxsubtype is an example of subtyping built-in types through the extension API.\n"
    "spamlist and spamdict add an int of state to list and dict, kept through\n"
    "getstate() and setstate(); bench() times attribute lookups on any object.\n"
    "The interpreter's own test suite requires this module.";

}  // namespace

extern "C" void initxxsubtype(void)
{
    // The base has to be in place before OvType_Ready, which fills the slots left empty in the
    // table from it.
    SpamDict_Type.tp_base = &OvDict_Type;
    if (OvType_Ready(&SpamDict_Type) < 0)
        return;
    SpamList_Type.tp_base = &OvList_Type;
    if (OvType_Ready(&SpamList_Type) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("xxsubtype", module_functions, module_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    if (OvType_Ready(&SpamList_Type) < 0 || OvType_Ready(&SpamDict_Type) < 0)
        return;
    // The types are static objects, and OvModule_AddObject takes over a reference, so one is added
    // for the module to own.
    Ov_INCREF(&SpamList_Type);
    if (OvModule_AddObject(m, "spamlist", (OvObject *)&SpamList_Type) < 0)
        return;
    Ov_INCREF(&SpamDict_Type);
    OvModule_AddObject(m, "spamdict", (OvObject *)&SpamDict_Type);
}
