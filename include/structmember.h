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

/* The older record, read by OvMember_Get / OvMember_Set. */
typedef struct OvMemberList {
    const char *name;
    int type;
    int offset;
    int flags;
} OvMemberList;

/* Type codes of the stored field. */
#define T_SHORT 0
#define T_INT 1
#define T_LONG 2
#define T_FLOAT 3
#define T_DOUBLE 4
#define T_STRING 5
#define T_OBJECT 6
#define T_CHAR 7
#define T_BYTE 8
#define T_UBYTE 9
#define T_USHORT 10
#define T_UINT 11
#define T_ULONG 12
#define T_STRING_INPLACE 13
#define T_BOOL 14
#define T_OBJECT_STRICT 16
#define T_LONGLONG 17
#define T_ULONGLONG 18
#define T_OVSSIZET 19

/* Access flags. */
#define READONLY 1
#define RO READONLY
#define READ_RESTRICTED 2
#define WRITE_RESTRICTED 4
#define RESTRICTED (READ_RESTRICTED | WRITE_RESTRICTED)

OvAPI_FUNC(OvObject *) OvMember_GetOne(const char *addr, struct OvMemberDef *l);
OvAPI_FUNC(int) OvMember_SetOne(char *addr, struct OvMemberDef *l, OvObject *v);
OvAPI_FUNC(OvObject *) OvMember_Get(const char *addr, struct OvMemberList *l, const char *name);
OvAPI_FUNC(int) OvMember_Set(char *addr, struct OvMemberList *l, const char *name, OvObject *v);

OV_END_DECLS

#endif /* OV_STRUCTMEMBER_H */
