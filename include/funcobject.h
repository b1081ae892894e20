/* Function objects, and the classmethod and staticmethod wrappers. */
#ifndef OV_FUNCOBJECT_H
#define OV_FUNCOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* What a `def` or `lambda` makes: a code object with the globals, defaults and closure it
 * runs with. Every field is an owned reference or null. */
typedef struct {
    OvObject_HEAD
    OvObject *func_code;        /* the code object; never null */
    OvObject *func_globals;     /* the globals dict; never null */
    OvObject *func_defaults;    /* tuple of defaults of the last positional parameters */
    OvObject *func_closure;     /* tuple of cells, one per free variable */
    OvObject *func_doc;         /* documentation, None when the code has none */
    OvObject *func_name;        /* str */
    OvObject *func_dict;        /* attribute dict, made on first use */
    OvObject *func_weaklist;
    OvObject *func_module;      /* __name__ of the globals at creation */
    OvObject *func_kwdefaults;  /* dict of keyword-only defaults */
    OvObject *func_annotations; /* dict of annotations */
} OvFunctionObject;

OvAPI_DATA(OvTypeObject) OvFunction_Type;

#define OvFunction_Check(op) (Ov_TYPE(op) == &OvFunction_Type)

/* New function over code and a globals dict (both borrowed); its name and documentation come
 * from the code, its module from the globals' __name__. */
OvAPI_FUNC(OvObject *) OvFunction_New(OvObject *code, OvObject *globals);

/* Borrowed fields (may be null); anything but a function is a bad internal call. */
OvAPI_FUNC(OvObject *) OvFunction_GetCode(OvObject *op);
OvAPI_FUNC(OvObject *) OvFunction_GetGlobals(OvObject *op);
OvAPI_FUNC(OvObject *) OvFunction_GetModule(OvObject *op);
OvAPI_FUNC(OvObject *) OvFunction_GetDefaults(OvObject *op);
OvAPI_FUNC(OvObject *) OvFunction_GetKwDefaults(OvObject *op);
OvAPI_FUNC(OvObject *) OvFunction_GetClosure(OvObject *op);
OvAPI_FUNC(OvObject *) OvFunction_GetAnnotations(OvObject *op);

/* Replace a field; None stores null. 0, or -1 with SystemError for a value of the wrong type. */
OvAPI_FUNC(int) OvFunction_SetDefaults(OvObject *op, OvObject *defaults);
OvAPI_FUNC(int) OvFunction_SetKwDefaults(OvObject *op, OvObject *defaults);
OvAPI_FUNC(int) OvFunction_SetClosure(OvObject *op, OvObject *closure);
OvAPI_FUNC(int) OvFunction_SetAnnotations(OvObject *op, OvObject *annotations);

/* Unchecked field access for the evaluation loop's fast paths. */
#define OvFunction_GET_CODE(func) (((OvFunctionObject *)(func))->func_code)
#define OvFunction_GET_GLOBALS(func) (((OvFunctionObject *)(func))->func_globals)
#define OvFunction_GET_MODULE(func) (((OvFunctionObject *)(func))->func_module)
#define OvFunction_GET_DEFAULTS(func) (((OvFunctionObject *)(func))->func_defaults)
#define OvFunction_GET_KW_DEFAULTS(func) (((OvFunctionObject *)(func))->func_kwdefaults)
#define OvFunction_GET_CLOSURE(func) (((OvFunctionObject *)(func))->func_closure)
#define OvFunction_GET_ANNOTATIONS(func) (((OvFunctionObject *)(func))->func_annotations)

/* The record of both classmethod and staticmethod: the wrapped callable, null until
 * initialised. */
typedef struct {
    OvObject_HEAD
    OvObject *sm_callable;
} OvStaticMethodObject;

OvAPI_DATA(OvTypeObject) OvClassMethod_Type;
OvAPI_DATA(OvTypeObject) OvStaticMethod_Type;

OvAPI_FUNC(OvObject *) OvClassMethod_New(OvObject *callable);
OvAPI_FUNC(OvObject *) OvStaticMethod_New(OvObject *callable);

OV_END_DECLS

#endif /* OV_FUNCOBJECT_H */
