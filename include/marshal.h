/* The marshal format: the serialisation of constants, names and code objects used by compiled
   files, frozen modules and the marshal module. */
#ifndef OV_MARSHAL_H
#define OV_MARSHAL_H

#include <stdio.h>
#include "object.h"

OV_BEGIN_DECLS

/* Writers. WriteLongToFile puts the value's 4 bytes, little-endian (the version is ignored);
 * WriteObjectToFile writes one value and reports nothing (check the stream);
 * WriteObjectToString returns a new str of exactly the marshalled bytes, or null. */
OvAPI_FUNC(void) OvMarshal_WriteLongToFile(Ov_long value, FILE *fp, int version);
OvAPI_FUNC(void) OvMarshal_WriteObjectToFile(OvObject *value, FILE *fp, int version);
OvAPI_FUNC(OvObject *) OvMarshal_WriteObjectToString(OvObject *value, int version);

/* Readers. The short and long readers give -1 for a null stream; a missing byte reads as all
 * ones. The object readers return a new reference or null (with an exception, or without one
 * when the data is the null code at the top); bytes after the value are left alone. */
OvAPI_FUNC(int) OvMarshal_ReadShortFromFile(FILE *fp);
OvAPI_FUNC(Ov_long) OvMarshal_ReadLongFromFile(FILE *fp);
OvAPI_FUNC(OvObject *) OvMarshal_ReadObjectFromFile(FILE *fp);
/* As above, reading the rest of a small file (256 KiB at most) into memory first. */
OvAPI_FUNC(OvObject *) OvMarshal_ReadLastObjectFromFile(FILE *fp);
OvAPI_FUNC(OvObject *) OvMarshal_ReadObjectFromString(const char *data, Ov_ssize_t len);

OV_END_DECLS

#endif /* OV_MARSHAL_H */
