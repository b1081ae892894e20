// The import system's internal steps, shared with imp, the codec registry, the run entry
// points and the built-in functions.
#ifndef OV_INTERNAL_IMPORT_H
#define OV_INTERNAL_IMPORT_H

#include <sys/stat.h>

#include "internal/core.h"

// Path buffers hold 256 characters and a NUL.
constexpr size_t OvImport_MAXPATHLEN = 256;

extern "C" {

// The file-kind table built by _OvImport_Init (null before), ending with a null suffix.
extern OvImportFileKind *_OvImport_Filetab;
// The current magic number of compiled files.
extern Ov_long _OvImport_Magic;

// The import of a dotted name with the import lock held.
OvObject *_OvImport_ImportModuleLocked(const char *name, OvObject *globals, OvObject *fromlist,
                                       int level);
// The parent package of an import from `globals` at `level` (borrowed; None for an absolute
// import), its dotted name left in buf (257 bytes) and *p_buflen; null with an exception.
OvObject *_OvImport_GetParent(OvObject *globals, char *buf, Ov_ssize_t *p_buflen, int level);
// The search of Part "find": see import.cpp.
OvImportFileKind *_OvImport_Find(const char *fullname, const char *subname, OvObject *path,
                                 char *buf, size_t buflen, FILE **p_fp, OvObject **p_loader);
OvObject *_OvImport_LoadModule(const char *name, FILE *fp, const char *pathname, int type,
                               OvObject *loader);
OvObject *_OvImport_LoadPackage(const char *name, const char *pathname);
// fopen and stat of a path in which "\" separates as "/" does ("U" opens as "rb").
FILE *_OvImport_OpenFile(const char *path, const char *mode);
int _OvImport_Stat(const char *path, struct stat *st);
// 1 while any thread holds the import lock.
int _OvImport_LockHeld(void);
// 1 initialised, 0 not in the built-in table, -1 error.
int _OvImport_InitBuiltin(const char *name);
// 1 when the file named by buf (its last namelen characters being name) matches the name in
// case; may rewrite buf to the stored name when ORVANECASEOK is in force.
int _OvImport_CaseOk(char *buf, Ov_ssize_t len, Ov_ssize_t namelen, const char *name);
// 1 when the directory in buf holds an __init__ module (buf is left unchanged).
int _OvImport_FindInitModule(char *buf);
// The frozen-table row of name, or null.
const OvFrozenEntry *_OvImport_FindFrozen(const char *name);
// The file-kind descriptors of the non-file search results.
extern OvImportFileKind _OvImport_BuiltinDescr, _OvImport_FrozenDescr, _OvImport_PackageDescr,
    _OvImport_HookDescr;

// The built-in functions __import__, reduce and reload, for the __builtin__ table.
OvObject *_OvBuiltin_Import(OvObject *self, OvObject *args, OvObject *kwds);
OvObject *_OvBuiltin_Reduce(OvObject *self, OvObject *args);
OvObject *_OvBuiltin_Reload(OvObject *self, OvObject *module);

// Forgets the cache of initialised extension modules.
void _OvImport_ClearExtensions(void);

// The frozen test module's marshalled code.
extern const unsigned char _OvFrozen_Hello[];
extern const int _OvFrozen_HelloSize;
}

#endif
