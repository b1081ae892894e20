// Module objects: creation and access to the namespace dict and the name.
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\moduleobject");

namespace {

OvMemberDef module_members[] = {
    {"__dict__", T_OBJECT, offsetof(OvModuleObject, md_dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

void module_dealloc(OvObject *op)
{
    OvModuleObject *m = (OvModuleObject *)op;
    OvObject_GC_UnTrack(m);
    Ov_XDECREF(m->md_dict);
    Ov_TYPE(m)->tp_free(m);
}

int module_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((OvModuleObject *)op)->md_dict);
    return 0;
}

}  // namespace

extern "C" {

OvTypeObject OvModule_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "module",
    .tp_basicsize = sizeof(OvModuleObject),
    .tp_itemsize = 0,
    .tp_dealloc = module_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "module(name[, doc])\n\nCreate a module object.\nThe name must be a string; the "
              "optional doc argument can have any type.",
    .tp_traverse = module_traverse,
    .tp_members = module_members,
    .tp_dictoffset = offsetof(OvModuleObject, md_dict),
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_GC_Del,
};

OvObject *OvModule_New(const char *name)
{
    OvModuleObject *m = OvObject_GC_New(OvModuleObject, &OvModule_Type);
    if (m == nullptr)
        return nullptr;
    m->md_dict = nullptr;
    OvObject *nameobj = OvString_FromString(name);
    m->md_dict = OvDict_New();
    if (nameobj == nullptr || m->md_dict == nullptr ||
        OvDict_SetItemString(m->md_dict, "__name__", nameobj) != 0 ||
        OvDict_SetItemString(m->md_dict, "__doc__", Ov_None) != 0 ||
        OvDict_SetItemString(m->md_dict, "__package__", Ov_None) != 0) {
        Ov_XDECREF(nameobj);
        Ov_DECREF(m);
        return nullptr;
    }
    Ov_DECREF(nameobj);
    OvObject_GC_Track(m);
    return (OvObject *)m;
}

OvObject *OvModule_GetDict(OvObject *m)
{
    if (!OvModule_Check(m)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvObject *d = ((OvModuleObject *)m)->md_dict;
    if (d == nullptr)
        ((OvModuleObject *)m)->md_dict = d = OvDict_New();
    return d;
}

char *OvModule_GetName(OvObject *m)
{
    if (!OvModule_Check(m)) {
        OvErr_BadArgument();
        return nullptr;
    }
    OvObject *d = ((OvModuleObject *)m)->md_dict;
    OvObject *nameobj = d == nullptr ? nullptr : OvDict_GetItemString(d, "__name__");
    if (nameobj == nullptr || !OvString_Check(nameobj)) {
        OvErr_SetString(OvExc_SystemError, "nameless module");
        return nullptr;
    }
    return OvString_AsString(nameobj);
}

}  // extern "C"
