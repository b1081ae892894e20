/* The format-specification mini-language: the __format__ renderers of str and the numbers. */
#ifndef OV_FORMATTER_H
#define OV_FORMATTER_H

#include "object.h"

OV_BEGIN_DECLS

/* Each formats obj by the format string of len bytes and answers a new str, or null with
 * the exception set. An empty specification gives str(obj). */
OvAPI_FUNC(OvObject *) _OvBytes_FormatAdvanced(OvObject *obj, const char *spec, Ov_ssize_t len);
OvAPI_FUNC(OvObject *) _OvInt_FormatAdvanced(OvObject *obj, const char *spec, Ov_ssize_t len);
OvAPI_FUNC(OvObject *) _OvLong_FormatAdvanced(OvObject *obj, const char *spec, Ov_ssize_t len);
OvAPI_FUNC(OvObject *) _OvFloat_FormatAdvanced(OvObject *obj, const char *spec, Ov_ssize_t len);
OvAPI_FUNC(OvObject *) _OvComplex_FormatAdvanced(OvObject *obj, const char *spec, Ov_ssize_t len);
/* The unicode renderer: a unicode object by a unicode specification; new unicode. */
OvAPI_FUNC(OvObject *) _OvUnicode_FormatAdvanced(OvObject *obj, const Ov_UCS2 *spec, Ov_ssize_t len);

OV_END_DECLS

#endif /* OV_FORMATTER_H */
