// The warnings machinery's internal entry points.
#ifndef OV_INTERNAL_WARNINGS_H
#define OV_INTERNAL_WARNINGS_H

#include "Orvane.h"

// Issues a warning whose message is an object (a str or a Warning instance), taking the
// location from the frame `stack_level` levels out. New reference to None, or null.
OvObject *_OvWarnings_Warn(OvObject *message, OvObject *category, Ov_ssize_t stack_level);

// The decision core: filters, registries, and showing or raising. module and registry may
// be null; source_line, when given, is shown in place of the line read from the file. New
// reference to None, or null.
OvObject *_OvWarnings_WarnExplicit(OvObject *category, OvObject *message, OvObject *filename,
                                   int lineno, OvObject *module, OvObject *registry,
                                   OvObject *source_line);

// Makes the process-wide filter list, once registry and default action when they do not
// exist yet (the start-up filters follow the -3, -Q warn and -b flags). 0, or -1 with the
// error pending.
int _OvWarnings_InitState(void);

// Porting warning (-3): when the flag is set, issues a DeprecationWarning at stack level 1.
// 0, or -1 when it became an error.
int _OvWarnings_Porting(const char *text);

#endif
