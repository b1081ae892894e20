/* Native-function support: argument parsing, value building and module creation. */
#ifndef OV_MODSUPPORT_H
#define OV_MODSUPPORT_H

#include "object.h"
#include "methodobject.h"

/* Gives extension code its route in and out of the runtime: parsers turn argument objects into C
   values, builders turn C values into a result object, and the module functions create a module
   from a method table and add names to it. The parsers and builders are driven by a format string
   followed by variable arguments, except for the unpacking and keyword checks. */
OV_BEGIN_DECLS

/* Argument parsing. Each returns 1, or 0 with the exception set. */
OvAPI_FUNC(int) OvArg_Parse(OvObject *, const char *, ...);
OvAPI_FUNC(int) _OvArg_Parse_SizeT(OvObject *, const char *, ...);
OvAPI_FUNC(int) OvArg_ParseTuple(OvObject *, const char *, ...);
OvAPI_FUNC(int) _OvArg_ParseTuple_SizeT(OvObject *, const char *, ...);
/* Lets a wrapper with its own ellipsis forward its arguments, which C cannot pass on directly. The
   caller still runs va_end, and must not read further from the list after the call. */
OvAPI_FUNC(int) OvArg_VaParse(OvObject *, const char *, va_list);
OvAPI_FUNC(int) _OvArg_VaParse_SizeT(OvObject *, const char *, va_list);
OvAPI_FUNC(int) OvArg_ParseTupleAndKeywords(OvObject *, OvObject *, const char *, char **, ...);
OvAPI_FUNC(int) _OvArg_ParseTupleAndKeywords_SizeT(OvObject *, OvObject *, const char *, char **,
                                                   ...);
OvAPI_FUNC(int) OvArg_VaParseTupleAndKeywords(OvObject *, OvObject *, const char *, char **,
                                              va_list);
OvAPI_FUNC(int) _OvArg_VaParseTupleAndKeywords_SizeT(OvObject *, OvObject *, const char *,
                                                     char **, va_list);
OvAPI_FUNC(int) OvArg_UnpackTuple(OvObject *, const char *, Ov_ssize_t, Ov_ssize_t, ...);
OvAPI_FUNC(int) _OvArg_NoKeywords(const char *funcname, OvObject *kw);

/* Value building. */
OvAPI_FUNC(OvObject *) Ov_BuildValue(const char *, ...);
/* The values must match the format in number and type, because C does not check them across an
   ellipsis. */
OvAPI_FUNC(OvObject *) _Ov_BuildValue_SizeT(const char *, ...);
OvAPI_FUNC(OvObject *) Ov_VaBuildValue(const char *, va_list);
OvAPI_FUNC(OvObject *) _Ov_VaBuildValue_SizeT(const char *, va_list);

/* Calls with arguments built from a format; the built value must be a tuple. */
OvAPI_FUNC(OvObject *) OvEval_CallFunction(OvObject *callable, const char *format, ...);
OvAPI_FUNC(OvObject *) OvEval_CallMethod(OvObject *obj, const char *name, const char *format,
                                         ...);

/* Module creation. */
#define ORVANE_API_VERSION 1013

/* The dotted name of the extension module whose init function runs, or null. */
OvAPI_DATA(const char *) _Ov_PackageContext;

OvAPI_FUNC(OvObject *) Ov_InitModule4_64(const char *name, OvMethodDef *methods, const char *doc,
                                         OvObject *self, int apiver);
/* Code written with the short name links to the _64 symbol. */
#define Ov_InitModule4 Ov_InitModule4_64
/* The version expands in the extension's own source, so 1013 is fixed when the extension is
   compiled, not when the runtime is. */
#define Ov_InitModule3(name, methods, doc) \
    Ov_InitModule4_64(name, methods, doc, (OvObject *)NULL, ORVANE_API_VERSION)
/* Ov_InitModule(n, m) passes n, m, a null doc, a null self and 1013. */
#define Ov_InitModule(name, methods) \
    Ov_InitModule4_64(name, methods, (const char *)NULL, (OvObject *)NULL, ORVANE_API_VERSION)

OvAPI_FUNC(int) OvModule_AddObject(OvObject *module, const char *name, OvObject *value);
OvAPI_FUNC(int) OvModule_AddIntConstant(OvObject *module, const char *name, Ov_long value);
OvAPI_FUNC(int) OvModule_AddStringConstant(OvObject *module, const char *name,
                                           const char *value);

OV_END_DECLS

#endif /* OV_MODSUPPORT_H */
