/* Argument parsing for native functions. */
#ifndef OV_MODSUPPORT_H
#define OV_MODSUPPORT_H

#include "object.h"

OV_BEGIN_DECLS

OvAPI_FUNC(int) OvArg_ParseTuple(OvObject *, const char *, ...);
OvAPI_FUNC(int) _OvArg_ParseTuple_SizeT(OvObject *, const char *, ...);
OvAPI_FUNC(int) OvArg_VaParse(OvObject *, const char *, va_list);
OvAPI_FUNC(int) _OvArg_VaParse_SizeT(OvObject *, const char *, va_list);
OvAPI_FUNC(int) OvArg_UnpackTuple(OvObject *, const char *, Ov_ssize_t, Ov_ssize_t, ...);
OvAPI_FUNC(int) _OvArg_NoKeywords(const char *funcname, OvObject *kw);

OV_END_DECLS

#endif /* OV_MODSUPPORT_H */
