// The _weakref module: the weak-reference types, proxies and inspection of an object's
// references.
#include "internal/core.h"
#include "internal/modinit.h"

// Exposes the interpreter's weak-reference machinery to scripts: counting and listing the
// references to an object, making proxies, and dropping a dictionary entry whose reference has
// died. The two inspection functions walk the linked list of references that hangs off the object
// itself, while the removal passes a predicate to the dictionary. Init publishes the reference and
// proxy types beside the functions.
OV_SOURCE_FILE("Modules\\_weakref");

namespace {

// Gives the head of the object's list, null if it has no references yet. The slot exists only in
// types that support weak references, so callers must test OvType_SUPPORTS_WEAKREFS first.
inline OvWeakrefObject *list_of(OvObject *ob)
{
    return *(OvWeakrefObject **)OvObject_GET_WEAKREFS_LISTPTR(ob);
}

OvObject *weakref_getweakrefcount(OvObject *, OvObject *object)
{
    Ov_ssize_t n = 0;
    // An object whose type has no weak-reference slot reports 0 rather than raising an error.
    if (OvType_SUPPORTS_WEAKREFS(Ov_TYPE(object)))
        n = _OvWeakref_GetWeakrefCount(list_of(object));
    return OvInt_FromSsize_t(n);
}

OvObject *weakref_getweakrefs(OvObject *, OvObject *object)
{
    if (!OvType_SUPPORTS_WEAKREFS(Ov_TYPE(object)))
        return OvList_New(0);
    OvWeakrefObject *current = list_of(object);
    Ov_ssize_t count = _OvWeakref_GetWeakrefCount(current);
    OvObject *result = OvList_New(count);
    if (result == nullptr)
        return nullptr;
    // The count bounds the walk, so with three references i runs 0 to 2 and wr_next is followed
    // three times.
    for (Ov_ssize_t i = 0; i < count; i++) {
        // OvList_SET_ITEM takes over a reference, while the object's list holds its members
        // without owning them, hence the increment.
        Ov_INCREF(current);
        OvList_SET_ITEM(result, i, (OvObject *)current);
        current = current->wr_next;
    }
    return result;
}

OvObject *weakref_proxy(OvObject *, OvObject *args)
{
    // callback stays null when only one argument is passed.
    OvObject *object, *callback = nullptr;
    if (!OvArg_UnpackTuple(args, "proxy", 1, 2, &object, &callback))
        return nullptr;
    return OvWeakref_NewProxy(object, callback);
}

// 1 for a dead weak reference, 0 for a live one; -1 with TypeError for anything else.
int is_dead_weakref(OvObject *value)
{
    if (!OvWeakref_Check(value)) {
        OvErr_SetString(OvExc_TypeError, "not a weakref");
        return -1;
    }
    // A reference whose object is gone yields None here.
    return OvWeakref_GET_OBJECT(value) == Ov_None;
}

OvObject *weakref_remove_dead_weakref(OvObject *, OvObject *args)
{
    OvObject *dict, *key;
    if (!OvArg_ParseTuple(args, "O!O:_remove_dead_weakref", &OvDict_Type, &dict, &key))
        return nullptr;
    // The test and the removal happen in one call: no code runs between them.
    if (_OvDict_DelItemIf(dict, key, is_dead_weakref) < 0) {
        // A missing key counts as success, since there is nothing to remove. Other errors, such as
        // the TypeError from is_dead_weakref, go to the caller.
        if (!OvErr_ExceptionMatches(OvExc_KeyError))
            return nullptr;
        OvErr_Clear();
    }
    Ov_RETURN_NONE;
}

OvMethodDef weakref_functions[] = {
    {"getweakrefcount", weakref_getweakrefcount, METH_O,
     "getweakrefcount(object) -- return the number of weak references\n"
     "to 'object'."},
    {"getweakrefs", weakref_getweakrefs, METH_O,
     "getweakrefs(object) -- return a list of all weak reference objects\n"
     "that point to 'object'."},
    {"proxy", weakref_proxy, METH_VARARGS,
     "proxy(object[, callback]) -- create a proxy object that weakly\n"
     "references 'object'.  'callback', if given, is called with a\n"
     "reference to the proxy when 'object' is about to be finalized."},
    {"_remove_dead_weakref", weakref_remove_dead_weakref, METH_VARARGS,
     "_remove_dead_weakref(dict, key) -- atomically remove key from dict\n"
     "if it points to a dead weakref."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void init_weakref(void)
{
    OvObject *m = Ov_InitModule4_64("_weakref", weakref_functions, "Weak-reference support module.",
                                    nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    static const struct {
        const char *name;
        OvTypeObject *type;
    } types[] = {
        {"ref", &_OvWeakref_RefType},
        {"ReferenceType", &_OvWeakref_RefType},
        {"ProxyType", &_OvWeakref_ProxyType},
        {"CallableProxyType", &_OvWeakref_CallableProxyType},
    };
    for (const auto &t : types) {
        // The module takes over one reference to each type it is given, and these static types
        // must keep their own. _OvWeakref_RefType is added under two names and so is incremented
        // twice.
        Ov_INCREF(t.type);
        if (OvModule_AddObject(m, t.name, (OvObject *)t.type) < 0)
            return;
    }
}
