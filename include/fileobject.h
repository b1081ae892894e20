/* File objects and writing to file-like objects. */
#ifndef OV_FILEOBJECT_H
#define OV_FILEOBJECT_H

#include "object.h"

OV_BEGIN_DECLS

/* Writes repr(v), or str(v) with Ov_PRINT_RAW in flags, to f. 0 or -1. */
OvAPI_FUNC(int) OvFile_WriteObject(OvObject *v, OvObject *f, int flags);
/* Writes the text to f; does nothing but fail while an exception is pending. 0 or -1. */
OvAPI_FUNC(int) OvFile_WriteString(const char *s, OvObject *f);

OV_END_DECLS

#endif /* OV_FILEOBJECT_H */
