// A callable object whose calls run a C++ function: stands for functions written in the
// language (key and cmp functions, __getitem__, callables for iterators).
#ifndef HALVET_TEST_CALLFIXTURE_H
#define HALVET_TEST_CALLFIXTURE_H

#include "seqfixture.h"
#include <functional>

namespace callfix {

using Body = std::function<OvObject *(OvObject *args)>;

struct FnObject {
    OvObject_HEAD
    Body *body;
    int calls;
};

inline void fn_dealloc(OvObject *o)
{
    delete ((FnObject *)o)->body;
    OvObject_Free(o);
}

inline OvObject *fn_call(OvObject *o, OvObject *args, OvObject *)
{
    FnObject *f = (FnObject *)o;
    f->calls++;
    return (*f->body)(args);
}

inline OvTypeObject Fn_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "fn",
    .tp_basicsize = sizeof(FnObject),
    .tp_itemsize = 0,
    .tp_dealloc = fn_dealloc,
    .tp_call = fn_call,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// A new callable running body with the argument tuple.
inline OvObject *fn(Body body)
{
    FnObject *o = (FnObject *)_OvObject_New(&Fn_Type);
    o->body = new Body(std::move(body));
    o->calls = 0;
    return (OvObject *)o;
}

inline int calls_of(OvObject *f) { return ((FnObject *)f)->calls; }

inline OvObject *arg(OvObject *args, Ov_ssize_t i) { return OvTuple_GET_ITEM(args, i); }

}  // namespace callfix

#endif
