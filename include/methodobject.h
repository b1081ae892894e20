/* Built-in functions and method tables. */
#ifndef OV_METHODOBJECT_H
#define OV_METHODOBJECT_H

#include "object.h"

/* Describes native functions to the runtime. A method table row pairs a name with a C function and
   flags for how to call it; a function object joins such a row to a self and a module. */
OV_BEGIN_DECLS

typedef OvObject *(*OvCFunction)(OvObject *, OvObject *);
typedef OvObject *(*OvCFunctionWithKeywords)(OvObject *, OvObject *, OvObject *);
typedef OvObject *(*OvNoArgsFunction)(OvObject *);

typedef struct OvMethodDef {
    const char *ml_name;
    OvCFunction ml_meth;
    /* METH_ bits are distinct and can be or-ed: METH_VARARGS | METH_KEYWORDS is 0x0003. A function
       with another signature needs a cast to fit ml_meth, so these flags must match its real
       parameters. */
    int ml_flags;
    const char *ml_doc;
} OvMethodDef;

typedef struct OvMethodChain {
    OvMethodDef *methods;
    struct OvMethodChain *link;
} OvMethodChain;

/* Calling conventions and binding flags. */
#define METH_OLDARGS 0x0000
#define METH_VARARGS 0x0001
#define METH_KEYWORDS 0x0002
#define METH_NOARGS 0x0004
#define METH_O 0x0008
#define METH_ONEARG METH_O
#define METH_CLASS 0x0010
#define METH_STATIC 0x0020
#define METH_COEXIST 0x0040

/* The row is held by pointer, not embedded, so it must outlive the object. */
typedef struct {
    OvObject_HEAD
    OvMethodDef *m_ml;
    OvObject *m_self;
    OvObject *m_module;
} OvCFunctionObject;

OvAPI_DATA(OvTypeObject) OvCFunction_Type;
/* Compares the exact type, so an instance of a subtype fails. */
#define OvCFunction_Check(op) (Ov_TYPE(op) == &OvCFunction_Type)

OvAPI_FUNC(OvObject *) OvCFunction_NewEx(OvMethodDef *, OvObject *, OvObject *);
OvAPI_FUNC(OvObject *) OvCFunction_New(OvMethodDef *, OvObject *);
OvAPI_FUNC(OvCFunction) OvCFunction_GetFunction(OvObject *);
OvAPI_FUNC(OvObject *) OvCFunction_GetSelf(OvObject *);
OvAPI_FUNC(int) OvCFunction_GetFlags(OvObject *);
OvAPI_FUNC(OvObject *) OvCFunction_Call(OvObject *, OvObject *, OvObject *);
OvAPI_FUNC(OvObject *) Ov_FindMethod(OvMethodDef[], OvObject *, const char *);
OvAPI_FUNC(OvObject *) Ov_FindMethodInChain(OvMethodChain *, OvObject *, const char *);
OvAPI_FUNC(int) OvCFunction_ClearFreeList(void);
OvAPI_FUNC(void) OvCFunction_Fini(void);

OV_END_DECLS

#endif /* OV_METHODOBJECT_H */
