/* The import system: finding, loading and reloading modules, compiled files, the built-in and
   frozen module tables and extension modules. */
#ifndef OV_IMPORT_H
#define OV_IMPORT_H

#include <stdio.h>
#include "object.h"
#include "code.h"

OV_BEGIN_DECLS

/* What a module search found. */
typedef enum {
    SEARCH_ERROR = 0,
    OV_SOURCE = 1,
    OV_COMPILED = 2,
    C_EXTENSION = 3,
    OV_RESOURCE = 4,
    PKG_DIRECTORY = 5,
    C_BUILTIN = 6,
    OV_FROZEN = 7,
    OV_CODERESOURCE = 8,
    IMP_HOOK = 9
} OvImportKind;

/* One row of the file-kind table: suffix, fopen mode ("U": text with universal newlines,
 * opened as "rb"), kind. The table ends with a null suffix. */
typedef struct {
    const char *suffix;
    const char *mode;
    OvImportKind type;
} OvImportFileKind;

/* The built-in module table: name and init function (null for modules start-up makes). */
typedef struct {
    const char *name;
    void (*initfunc)(void);
} OvInittabEntry;

/* The frozen-module table: name, marshalled code object (null: excluded), size (negative for a
 * package). */
typedef struct {
    const char *name;
    const unsigned char *code;
    int size;
} OvFrozenEntry;

OvAPI_DATA(OvInittabEntry *) OvImport_Inittab;
OvAPI_DATA(const OvFrozenEntry *) OvImport_FrozenModules;

/* Importing. All return new references or null with an exception. */
OvAPI_FUNC(OvObject *) OvImport_ImportModuleLevel(const char *name, OvObject *globals,
                                                  OvObject *locals, OvObject *fromlist,
                                                  int level);
OvAPI_FUNC(OvObject *) OvImport_Import(OvObject *name);
OvAPI_FUNC(OvObject *) OvImport_ImportModule(const char *name);
OvAPI_FUNC(OvObject *) OvImport_ImportModuleNoBlock(const char *name);
OvAPI_FUNC(OvObject *) OvImport_ReloadModule(OvObject *module);
/* 1 imported, 0 not in the frozen table, -1 error. */
OvAPI_FUNC(int) OvImport_ImportFrozenModule(const char *name);

/* The module of that name in sys.modules, made and entered when missing (borrowed) or null. */
OvAPI_FUNC(OvObject *) OvImport_AddModule(const char *name);
/* Runs code as the body of module `name` (pathname, when given, becomes __file__). */
OvAPI_FUNC(OvObject *) OvImport_ExecCodeModule(const char *name, OvObject *code);
OvAPI_FUNC(OvObject *) OvImport_ExecCodeModuleEx(const char *name, OvObject *code,
                                                 const char *pathname);
/* sys.modules (borrowed). */
OvAPI_FUNC(OvObject *) OvImport_GetModuleDict(void);
/* The magic number that begins compiled files. */
OvAPI_FUNC(Ov_long) OvImport_GetMagicNumber(void);
/* The importer of a path entry through sys.path_hooks, cached in sys.path_importer_cache:
 * new reference to it or None, or null. */
OvAPI_FUNC(OvObject *) OvImport_GetImporter(OvObject *path);

/* Adding to the built-in module table before start-up: 0, or -1 without memory. */
OvAPI_FUNC(int) OvImport_ExtendInittab(OvInittabEntry *newtab);
OvAPI_FUNC(int) OvImport_AppendInittab(const char *name, void (*initfunc)(void));

/* Shut-down of every module. */
OvAPI_FUNC(void) OvImport_Cleanup(void);

/* Searching: the kind found, the file name in buf and, for files, the open stream. */
OvAPI_FUNC(OvImportFileKind *) _OvImport_FindModule(const char *name, OvObject *path, char *buf,
                                                    size_t buflen, FILE **p_fp,
                                                    OvObject **p_loader);
OvAPI_FUNC(int) _OvImport_IsScript(OvImportFileKind *fd);

/* The import lock: re-entrant for its owner. ReleaseLock gives 1, 0 without a lock, -1 when the
 * caller does not own it. */
OvAPI_FUNC(void) _OvImport_AcquireLock(void);
OvAPI_FUNC(int) _OvImport_ReleaseLock(void);
OvAPI_FUNC(void) _OvImport_ReInitLock(void);

/* Start-up and shut-down. */
OvAPI_FUNC(void) _OvImport_Init(void);
OvAPI_FUNC(void) _OvImportHooks_Init(void);
OvAPI_FUNC(void) _OvImport_Fini(void);

/* Compiled files. */
OvAPI_FUNC(OvObject *) _OvImport_LoadSource(const char *name, const char *pathname, FILE *fp);
OvAPI_FUNC(OvObject *) _OvImport_LoadCompiled(const char *name, const char *cpathname, FILE *fp);
OvAPI_FUNC(char *) _OvImport_CompiledPath(const char *pathname, char *buf);
OvAPI_FUNC(FILE *) _OvImport_CheckCompiled(const char *pathname, Ov_long mtime,
                                           const char *cpathname);
OvAPI_FUNC(OvCodeObject *) _OvImport_ReadCompiled(const char *cpathname, FILE *fp);
OvAPI_FUNC(void) _OvImport_WriteCompiled(OvCodeObject *co, const char *cpathname, int mode,
                                         Ov_long mtime);
OvAPI_FUNC(int) _OvImport_UpdateCodeFilenames(OvCodeObject *co, const char *newname);

/* Extension modules and the cache of initialised modules. */
OvAPI_FUNC(OvObject *) _OvImport_FixupExtension(const char *name, const char *filename);
OvAPI_FUNC(OvObject *) _OvImport_FindExtension(const char *name, const char *filename);
OvAPI_FUNC(OvObject *) _OvImport_LoadDynamicModule(const char *name, const char *pathname,
                                                   FILE *fp);
typedef void (*dl_funcptr)(void);
OvAPI_FUNC(dl_funcptr) _OvImport_GetDynLoadFunc(const char *shortname, const char *pathname);
/* A module registered in the registry: its open stream and file kind, or null (no error). */
OvAPI_FUNC(FILE *) _OvWin_FindRegisteredModule(const char *name, OvImportFileKind **ppFileDesc,
                                               char *buf, Ov_ssize_t bufsize);

/* imp.NullImporter: the importer of path entries no hook accepts. */
OvAPI_DATA(OvTypeObject) OvNullImporter_Type;

OV_END_DECLS

#endif /* OV_IMPORT_H */
