// Module objects: creation, the namespace dict, the name and file name, and the clearing
// of the namespace when a module goes away.
#include "internal/core.h"
#include "internal/dict.h"

OV_SOURCE_FILE("Objects\\moduleobject");

namespace {

OvMemberDef module_members[] = {
    {"__dict__", T_OBJECT, offsetof(OvModuleObject, md_dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The text of a str entry of the module's dict, or null with the given error.
const char *dict_text(OvObject *m, const char *key, OvObject *exc, const char *message)
{
    if (!OvModule_Check(m)) {
        OvErr_BadArgument();
        return nullptr;
    }
    OvObject *d = ((OvModuleObject *)m)->md_dict;
    OvObject *v = d == nullptr ? nullptr : OvDict_GetItemString(d, key);
    if (v == nullptr || !OvString_Check(v)) {
        OvErr_SetString(exc, message);
        return nullptr;
    }
    return OvString_AsString(v);
}

void module_dealloc(OvObject *op)
{
    OvModuleObject *m = (OvModuleObject *)op;
    if (_OvObject_GC_IS_TRACKED(op))
        OvObject_GC_UnTrack(m);
    if (m->md_dict != nullptr) {
        // Globals become None even for functions of the module that outlive it.
        _OvModule_Clear(op);
        Ov_DECREF(m->md_dict);
    }
    Ov_TYPE(m)->tp_free(m);
}

int module_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((OvModuleObject *)op)->md_dict);
    return 0;
}

OvObject *module_repr(OvObject *op)
{
    const char *name = OvModule_GetName(op);
    if (name == nullptr) {
        OvErr_Clear();
        name = "?";
    }
    const char *file = OvModule_GetFilename(op);
    if (file == nullptr) {
        OvErr_Clear();
        return OvString_FromFormat("<module '%s' (built-in)>", name);
    }
    return OvString_FromFormat("<module '%s' from '%s'>", name, file);
}

OvObject *name_key = nullptr;
OvObject *doc_key = nullptr;

OvObject *interned_key(OvObject *&cache, const char *text)
{
    if (cache == nullptr)
        cache = OvString_InternFromString(text);
    return cache;
}

int module_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"name", "doc", nullptr};
    OvObject *name, *doc = Ov_None;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "S|O:module.__init__", (char **)kwlist, &name,
                                     &doc))
        return -1;
    OvModuleObject *m = (OvModuleObject *)op;
    if (m->md_dict == nullptr) {
        m->md_dict = OvDict_New();
        if (m->md_dict == nullptr)
            return -1;
    }
    OvObject *nk = interned_key(name_key, "__name__");
    if (nk == nullptr || OvDict_SetItem(m->md_dict, nk, name) < 0)
        return -1;
    OvObject *dk = interned_key(doc_key, "__doc__");
    if (dk == nullptr || OvDict_SetItem(m->md_dict, dk, doc) < 0)
        return -1;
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
    .tp_repr = module_repr,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "module(name[, doc])\n\nCreate a module object.\nThe name must be a string; the "
              "optional doc argument can have any type.",
    .tp_traverse = module_traverse,
    .tp_members = module_members,
    .tp_dictoffset = offsetof(OvModuleObject, md_dict),
    .tp_init = module_init,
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
    return (char *)dict_text(m, "__name__", OvExc_SystemError, "nameless module");
}

char *OvModule_GetFilename(OvObject *m)
{
    return (char *)dict_text(m, "__file__", OvExc_SystemError, "module filename missing");
}

void _OvModule_Clear(OvObject *m)
{
    OvObject *d = ((OvModuleObject *)m)->md_dict;
    if (d == nullptr || !OvDict_Check(d))
        return;
    OvDictObject *mp = (OvDictObject *)d;
    // First the names with exactly one leading underscore, then all but __builtins__, so
    // that destructors run by the clearing can still reach the built-in names. The slots are
    // visited in order by index, the table read afresh each time (a destructor may change it).
    for (int pass = 1; pass <= 2; pass++) {
        for (Ov_ssize_t i = 0; i <= mp->mask; i++) {
            OvDictEntry *ep = &mp->table[i];
            OvObject *key = ep->key, *value = ep->value;
            if (value == nullptr || value == Ov_None || !OvString_Check(key))
                continue;
            const char *s = OvString_AS_STRING(key);
            bool chosen = pass == 1 ? s[0] == '_' && s[1] != '_'
                                    : s[0] != '_' || strcmp(s, "__builtins__") != 0;
            if (!chosen)
                continue;
            if (Ov_VerboseFlag > 1)
                OvSys_WriteStderr(pass == 1 ? "#   clear[1] %s\n" : "#   clear[2] %s\n", s);
            if (OvString_CheckExact(key) && mp->lookup == _OvDict_LookupStr) {
                // The store of None over a present str key, in place: no code runs before
                // the old value goes, and None asks no tracking of the dict.
                Ov_INCREF(Ov_None);
                ep->value = Ov_None;
                Ov_DECREF(value);
            } else if (OvDict_SetItem(d, key, Ov_None) < 0) {
                OvErr_Clear();
            }
        }
    }
}

}  // extern "C"
