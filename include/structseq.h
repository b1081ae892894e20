/* Struct sequences: read-only records that are also tuples of their leading fields. */
#ifndef OV_STRUCTSEQ_H
#define OV_STRUCTSEQ_H

#include "object.h"

OV_BEGIN_DECLS

/* One field of a description. A field whose name is the library's "unnamed field" marker
 * (compared by address) has no attribute name. Field arrays end with a null name. */
typedef struct OvStructSequence_Field {
    const char *name;
    const char *doc;
} OvStructSequence_Field;

typedef struct OvStructSequence_Desc {
    const char *name;
    const char *doc;
    OvStructSequence_Field *fields;
    int n_in_sequence; /* how many leading fields the tuple view shows */
} OvStructSequence_Desc;

/* An instance: ob_size is the number of visible fields; ob_item holds every field, the
 * visible ones first. */
typedef struct {
    OvObject_VAR_HEAD
    OvObject *ob_item[1];
} OvStructSequence;

#define OvStructSequence_SET_ITEM(op, i, v) (((OvStructSequence *)(op))->ob_item[i] = (v))
#define OvStructSequence_GET_ITEM(op, i) (((OvStructSequence *)(op))->ob_item[i])

/* Builds a ready struct-sequence type in the given (static) storage. On failure the type is
 * left unready and the error stays pending. */
OvAPI_FUNC(void) OvStructSequence_InitType(OvTypeObject *type, OvStructSequence_Desc *desc);
/* A new instance whose fields are all null; the caller stores every field, visible and
 * hidden. Null with MemoryError. */
OvAPI_FUNC(OvObject *) OvStructSequence_New(OvTypeObject *type);

OV_END_DECLS

#endif /* OV_STRUCTSEQ_H */
