/* The C interface of the cStringIO module: eight entries in a capsule named
 * "cStringIO.cStringIO_CAPI", through which other modules read and write its in-memory
 * streams without method calls. */
#ifndef OV_CSTRINGIO_H
#define OV_CSTRINGIO_H

#include "object.h"

OV_BEGIN_DECLS

#define OvcStringIO_CAPSULE_NAME "cStringIO.cStringIO_CAPI"

typedef struct {
    /* Up to n bytes (n < 0: all) at the position; *out points into the object's buffer. */
    int (*read)(OvObject *, char **out, Ov_ssize_t n);
    /* The line at the position, newline included. */
    int (*readline)(OvObject *, char **out);
    /* Writes n bytes to an output object; n, or -1. */
    int (*write)(OvObject *, const char *bytes, Ov_ssize_t n);
    /* A str of the bytes up to the position. */
    OvObject *(*getvalue)(OvObject *);
    /* A new output object whose buffer holds exactly size bytes. */
    OvObject *(*new_output)(int size);
    /* A new input object over the object's buffer. */
    OvObject *(*new_input)(OvObject *);
    OvTypeObject *InputType;
    OvTypeObject *OutputType;
} cStringIO_CAPI;

OV_END_DECLS

#endif /* OV_CSTRINGIO_H */
