// Fixture objects for the collector and weak-reference tests: an object whose attributes come
// from a dict (a stand-in module or stream), and a sys.stderr that collects what is written.
#ifndef HALVET_TEST_GCFIXTURE_H
#define HALVET_TEST_GCFIXTURE_H

#include "callfixture.h"
#include <string>

namespace gcfix {

struct AttrsObject {
    OvObject_HEAD
    OvObject *dict;
};

inline void attrs_dealloc(OvObject *o)
{
    Ov_XDECREF(((AttrsObject *)o)->dict);
    OvObject_Free(o);
}

inline OvObject *attrs_getattro(OvObject *o, OvObject *name)
{
    OvObject *v = OvDict_GetItem(((AttrsObject *)o)->dict, name);
    if (v == nullptr) {
        OvErr_SetObject(OvExc_AttributeError, name);
        return nullptr;
    }
    Ov_INCREF(v);
    return v;
}

inline OvTypeObject Attrs_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "attrs",
    .tp_basicsize = sizeof(AttrsObject),
    .tp_itemsize = 0,
    .tp_dealloc = attrs_dealloc,
    .tp_getattro = attrs_getattro,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// An object with one attribute, name = value (the value's reference is taken over).
inline OvObject *attrs(const char *name, OvObject *value)
{
    AttrsObject *o = (AttrsObject *)_OvObject_New(&Attrs_Type);
    o->dict = OvDict_New();
    OvDict_SetItemString(o->dict, name, value);
    Ov_DECREF(value);
    return (OvObject *)o;
}

// Installs a sys dict whose "stderr" collects everything written to it, for as long as it
// lives.
class StderrCapture {
public:
    std::string text;

    explicit StderrCapture(OvInterpreterState *interp) : interp_(interp)
    {
        saved_ = interp->sysdict;
        interp->sysdict = OvDict_New();
        OvObject *writer = attrs("write", callfix::fn([this](OvObject *args) {
            OvObject *s = callfix::arg(args, 0);
            if (OvString_Check(s))
                text.append(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
            Ov_RETURN_NONE;
        }));
        OvDict_SetItemString(interp->sysdict, "stderr", writer);
        Ov_DECREF(writer);
    }
    ~StderrCapture()
    {
        Ov_XDECREF(interp_->sysdict);
        interp_->sysdict = saved_;
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

private:
    OvInterpreterState *interp_;
    OvObject *saved_;
};

}  // namespace gcfix

#endif
