/* The import system. */
#ifndef OV_IMPORT_H
#define OV_IMPORT_H

#include "object.h"

OV_BEGIN_DECLS

/* The module of that name in sys.modules, made and entered when missing (borrowed) or null. */
OvAPI_FUNC(OvObject *) OvImport_AddModule(const char *name);

OV_END_DECLS

#endif /* OV_IMPORT_H */
