// The registry: a small store of keys and string values of our own, in memory, read from the
// file named by the HALVET_REGISTRY environment variable when it is set, empty otherwise.
#ifndef OV_PLATFORM_REGISTRY_H
#define OV_PLATFORM_REGISTRY_H

#include "ovport.h"

// The two roots the interpreter reads.
enum {
    OvPlat_HKEY_CURRENT_USER = 1,
    OvPlat_HKEY_LOCAL_MACHINE = 2,
};

// Result codes, as the Windows registry functions give them.
constexpr Ov_long OvPlat_ERROR_SUCCESS = 0;
constexpr Ov_long OvPlat_ERROR_FILE_NOT_FOUND = 2;
constexpr Ov_long OvPlat_ERROR_MORE_DATA = 234;
constexpr Ov_long OvPlat_ERROR_NO_MORE_ITEMS = 259;

// The value `name` (null or "" for the default value) of key `subkey` under `root`, compared
// without regard to case. On success the value and its NUL are in buf and *size is their byte
// count; when buf is too small, OvPlat_ERROR_MORE_DATA and *size the count needed.
Ov_long OvPlat_RegQueryValue(int root, const char *subkey, const char *name, char *buf,
                             Ov_long *size);

// The number of direct subkeys of `subkey` and the byte count (with its NUL) of its largest
// value. A key exists while it or a key below it holds a value; else OvPlat_ERROR_FILE_NOT_FOUND.
Ov_long OvPlat_RegQueryInfoKey(int root, const char *subkey, Ov_long *subkeys,
                               Ov_long *max_value_size);

// The name of direct subkey `index` of `subkey` (in order of names compared without regard to
// case) into buf of `size` bytes: OvPlat_ERROR_NO_MORE_ITEMS past the last one,
// OvPlat_ERROR_MORE_DATA when buf cannot hold the name and its NUL.
Ov_long OvPlat_RegEnumKey(int root, const char *subkey, Ov_long index, char *buf, Ov_long size);

// Sets (or, with a null value, removes) a value in the store. 0, or -1 without memory.
int OvPlat_RegSetValue(int root, const char *subkey, const char *name, const char *value);

// Replaces the store's contents with those of a file of lines
//     HKCU|HKLM <TAB> key <TAB> value name (empty: default) <TAB> value
// 0, or -1 when the file cannot be read.
int OvPlat_RegLoad(const char *path);

// Empties the store.
void OvPlat_RegClear(void);

#endif
