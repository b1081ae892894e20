/* Descriptors built from a type's tables, and bound slot wrappers. */
#ifndef OV_DESCROBJECT_H
#define OV_DESCROBJECT_H

#include "object.h"
#include "methodobject.h"
#include "structmember.h"
#include "typeobject.h"

OV_BEGIN_DECLS

typedef OvObject *(*OvGetter)(OvObject *, void *);
typedef int (*OvSetter)(OvObject *, OvObject *, void *);

typedef struct OvGetSetDef {
    const char *name;
    OvGetter get;
    OvSetter set;
    const char *doc;
    void *closure;
} OvGetSetDef;


#define OvDescr_COMMON \
    OvObject_HEAD      \
    OvTypeObject *d_type; \
    OvObject *d_name;

typedef struct {
    OvDescr_COMMON
} OvDescrObject;

typedef struct {
    OvDescr_COMMON
    OvMethodDef *d_method;
} OvMethodDescrObject;

typedef struct {
    OvDescr_COMMON
    struct OvMemberDef *d_member;
} OvMemberDescrObject;

typedef struct {
    OvDescr_COMMON
    OvGetSetDef *d_getset;
} OvGetSetDescrObject;

typedef struct {
    OvDescr_COMMON
    OvSlotDef *d_base;
    void *d_wrapped;
} OvWrapperDescrObject;

typedef struct {
    OvObject_HEAD
    OvWrapperDescrObject *descr;
    OvObject *self;
} OvMethodWrapperObject;

OvAPI_DATA(OvTypeObject) OvMethodDescr_Type;
OvAPI_DATA(OvTypeObject) OvClassMethodDescr_Type;
OvAPI_DATA(OvTypeObject) OvMemberDescr_Type;
OvAPI_DATA(OvTypeObject) OvGetSetDescr_Type;
OvAPI_DATA(OvTypeObject) OvWrapperDescr_Type;
OvAPI_DATA(OvTypeObject) OvMethodWrapper_Type;

/* A read-only view of a mapping ("dict_proxy"); every type's __dict__ is one. */
typedef struct {
    OvObject_HEAD
    OvObject *dict;
} OvDictProxyObject;

OvAPI_DATA(OvTypeObject) OvDictProxy_Type;

OvAPI_FUNC(OvObject *) OvDescr_NewMethod(OvTypeObject *, OvMethodDef *);
OvAPI_FUNC(OvObject *) OvDescr_NewClassMethod(OvTypeObject *, OvMethodDef *);
OvAPI_FUNC(OvObject *) OvDescr_NewMember(OvTypeObject *, struct OvMemberDef *);
OvAPI_FUNC(OvObject *) OvDescr_NewGetSet(OvTypeObject *, OvGetSetDef *);
OvAPI_FUNC(OvObject *) OvDescr_NewWrapper(OvTypeObject *, OvSlotDef *, void *);
OvAPI_FUNC(OvObject *) OvWrapper_New(OvObject *, OvObject *);
/* A new proxy over a mapping (not a list or tuple); TypeError otherwise. */
OvAPI_FUNC(OvObject *) OvDictProxy_New(OvObject *mapping);

/* A descriptor is a data descriptor when its type has a set slot. */
#define OvDescr_IsData(d) (Ov_TYPE(d)->tp_descr_set != NULL)

/* A managed attribute: getter, setter and deleter functions (each may be null) and a doc. */
typedef struct {
    OvObject_HEAD
    OvObject *prop_get;
    OvObject *prop_set;
    OvObject *prop_del;
    OvObject *prop_doc;
    int getter_doc; /* 1 when the doc was taken from the getter */
} OvPropertyObject;

OvAPI_DATA(OvTypeObject) OvProperty_Type;

OV_END_DECLS

#endif /* OV_DESCROBJECT_H */
