/* The future-statement scan and the symbol table of one compilation. */
#ifndef OV_SYMTABLE_H
#define OV_SYMTABLE_H

#include "object.h"
#include "compile.h"

OV_BEGIN_DECLS

/* The future features of a module: the CO_FUTURE_* bits found and the line of the last
 * `from __future__` statement (-1 when none). */
typedef struct OvFutureFeatures {
    int ff_features;
    int ff_lineno;
} OvFutureFeatures;

/* A new record (the caller frees it with OvObject_Free), or null with the exception set. */
OvAPI_FUNC(OvFutureFeatures *) OvFuture_FromAST(OvAST_mod mod, const char *filename);

/* The symbol table of a module, an interactive statement or an expression, and one entry of
 * it per scope (an object of type OvSTEntry_Type). */
typedef struct OvSymtable OvSymtable;
typedef struct OvSTEntryObject OvSTEntryObject;

OvAPI_DATA(OvTypeObject) OvSTEntry_Type;
#define OvSTEntry_Check(op) (Ov_TYPE(op) == &OvSTEntry_Type)

/* Builds the table; `future` may be null. Null with the exception set. */
OvAPI_FUNC(OvSymtable *) OvSymtable_Build(OvAST_mod mod, const char *filename,
                                          OvFutureFeatures *future);
/* Releases the table; its entries live on while other references to them exist. */
OvAPI_FUNC(void) OvSymtable_Free(OvSymtable *st);
/* New reference to the entry of the scope opened by the node `key` (null means 0), or null
 * with KeyError. */
OvAPI_FUNC(OvSTEntryObject *) OvSymtable_Lookup(OvSymtable *st, void *key);
/* The resolved scope of a name in an entry, 0 when the entry does not know the name. */
OvAPI_FUNC(int) OvST_GetScope(OvSTEntryObject *ste, OvObject *name);

OV_END_DECLS

#endif /* OV_SYMTABLE_H */
