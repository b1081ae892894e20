/* Member tables: fields of an object record exposed as attributes. */
#ifndef OV_STRUCTMEMBER_H
#define OV_STRUCTMEMBER_H

#include "object.h"

OV_BEGIN_DECLS

typedef struct OvMemberDef {
    const char *name;
    int type;
    Ov_ssize_t offset;
    int flags;
    const char *doc;
} OvMemberDef;

OV_END_DECLS

#endif /* OV_STRUCTMEMBER_H */
