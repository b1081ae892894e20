/* Warnings: filtered through the warnings filters, shown once, always, or raised. */
#ifndef OV_WARNINGS_H
#define OV_WARNINGS_H

#include "object.h"

OV_BEGIN_DECLS

/* Each issues a warning of the category (null: RuntimeWarning) and returns 0, or -1 when a
 * filter turned it into the pending exception (or another error occurred). */
OvAPI_FUNC(int) OvErr_WarnEx(OvObject *category, const char *text, Ov_ssize_t stack_level);
OvAPI_FUNC(int) OvErr_Warn(OvObject *category, const char *text);
OvAPI_FUNC(int) OvErr_WarnFormat(OvObject *category, Ov_ssize_t stack_level, const char *format,
                                 ...);
/* With the location given: module null derives it from the filename; registry a dict, None
 * or null. */
OvAPI_FUNC(int) OvErr_WarnExplicit(OvObject *category, const char *text, const char *filename,
                                   int lineno, const char *module, OvObject *registry);

/* Start-up: creates the module _warnings with the start-up filters. The module (borrowed;
 * sys.modules owns it), or null with the exception pending. */
OvAPI_FUNC(OvObject *) _OvWarnings_Init(void);

OV_END_DECLS

#endif /* OV_WARNINGS_H */
