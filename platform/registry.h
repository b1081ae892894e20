// The registry: a small store of keys and typed values of our own, in memory, read from the
// file named by the HALVET_REGISTRY environment variable when it is set, empty otherwise.
// Every change is written back to that file when it is set; without it the store is volatile.
#ifndef OV_PLATFORM_REGISTRY_H
#define OV_PLATFORM_REGISTRY_H

#include <cstdint>
#include "ovport.h"

// The seven roots, by their number below the predefined handles.
enum {
    OvPlat_HKEY_CLASSES_ROOT = 0,
    OvPlat_HKEY_CURRENT_USER = 1,
    OvPlat_HKEY_LOCAL_MACHINE = 2,
    OvPlat_HKEY_USERS = 3,
    OvPlat_HKEY_PERFORMANCE_DATA = 4,
    OvPlat_HKEY_CURRENT_CONFIG = 5,
    OvPlat_HKEY_DYN_DATA = 6,
    OvPlat_HKEY_ROOT_COUNT = 7,
};

// Result codes, as the Windows registry functions give them.
constexpr Ov_long OvPlat_ERROR_SUCCESS = 0;
constexpr Ov_long OvPlat_ERROR_FILE_NOT_FOUND = 2;
constexpr Ov_long OvPlat_ERROR_MORE_DATA = 234;
constexpr Ov_long OvPlat_ERROR_NO_MORE_ITEMS = 259;

// ---- by root and key path (the search path and registered modules read these) ----

// The value `name` (null or "" for the default value) of key `subkey` under `root`, compared
// without regard to case. On success the value and its NUL are in buf and *size is their byte
// count; when buf is too small, OvPlat_ERROR_MORE_DATA and *size the count needed.
Ov_long OvPlat_RegQueryValue(int root, const char *subkey, const char *name, char *buf,
                             Ov_long *size);

// The number of direct subkeys of `subkey` and the byte count (with its NUL) of its largest
// value; OvPlat_ERROR_FILE_NOT_FOUND when the key does not exist.
Ov_long OvPlat_RegQueryInfoKey(int root, const char *subkey, Ov_long *subkeys,
                               Ov_long *max_value_size);

// The name of direct subkey `index` of `subkey` (in order of names compared without regard to
// case) into buf of `size` bytes: OvPlat_ERROR_NO_MORE_ITEMS past the last one,
// OvPlat_ERROR_MORE_DATA when buf cannot hold the name and its NUL.
Ov_long OvPlat_RegEnumKey(int root, const char *subkey, Ov_long index, char *buf, Ov_long size);

// Sets a string value (REG_SZ) in the store, creating the key and those above it, or removes
// the value when `value` is null. 0, or -1 without memory.
int OvPlat_RegSetValue(int root, const char *subkey, const char *name, const char *value);

// Replaces the store's contents with those of a file of lines
//     HKCU|HKLM|HKCR|HKU|HKPD|HKCC|HKDD <TAB> key <TAB> value name (empty: default) <TAB> value
// (a string value), or, for the store's own records of other values and of keys without
// values, the root followed by ":" and the type number (":K" for a key), then the key, the
// name and the data each as hexadecimal digits. Other lines are skipped.
// 0, or -1 when the file cannot be read.
int OvPlat_RegLoad(const char *path);

// Empties the store.
void OvPlat_RegClear(void);

// ---- by handle, as the registry functions of the system take them ----

// A key handle: one of the seven predefined ones (the sign-extended 32-bit values 0x80000000
// to 0x80000006) or one returned by an open call below.
typedef uintptr_t OvPlat_HKEY;
constexpr OvPlat_HKEY OvPlat_HKEY_PREDEFINED = (OvPlat_HKEY)(intptr_t)(int32_t)0x80000000u;
inline OvPlat_HKEY OvPlat_RootKey(int root) { return OvPlat_HKEY_PREDEFINED + (OvPlat_HKEY)root; }

// Value types.
constexpr Ov_ulong OvPlat_REG_NONE = 0;
constexpr Ov_ulong OvPlat_REG_SZ = 1;
constexpr Ov_ulong OvPlat_REG_EXPAND_SZ = 2;
constexpr Ov_ulong OvPlat_REG_BINARY = 3;
constexpr Ov_ulong OvPlat_REG_DWORD = 4;
constexpr Ov_ulong OvPlat_REG_MULTI_SZ = 7;

// Further result codes of the calls by handle.
constexpr Ov_long OvPlat_REG_ERROR_ACCESS_DENIED = 5;
constexpr Ov_long OvPlat_REG_ERROR_INVALID_HANDLE = 6;
constexpr Ov_long OvPlat_REG_ERROR_BAD_NETPATH = 53;
constexpr Ov_long OvPlat_REG_ERROR_INVALID_PARAMETER = 87;
constexpr Ov_long OvPlat_REG_ERROR_BAD_PATHNAME = 161;
constexpr Ov_long OvPlat_REG_ERROR_KEY_DELETED = 1018;
constexpr Ov_long OvPlat_REG_ERROR_PRIVILEGE_NOT_HELD = 1314;

// Dispositions of OvPlat_RegOpenKey with create.
constexpr Ov_ulong OvPlat_REG_CREATED_NEW_KEY = 1;
constexpr Ov_ulong OvPlat_REG_OPENED_EXISTING_KEY = 2;

// Opens subkey `sub` of `key` (null or "": the key itself) as a new handle; with `create` the
// key and those above it are made when missing, and *disposition (when given) says which.
// Names are made of parts split at "\" (at most 255 bytes each; none empty but a last one).
Ov_long OvPlat_RegOpenKey(OvPlat_HKEY key, const char *sub, bool create, OvPlat_HKEY *result,
                          Ov_ulong *disposition);
// Closes a handle (a predefined one: nothing to close).
Ov_long OvPlat_RegCloseKey(OvPlat_HKEY key);
// The registry of a computer: only this one (machine null) can be reached; key must be a
// predefined handle. Another computer: OvPlat_REG_ERROR_BAD_NETPATH.
Ov_long OvPlat_RegConnect(const char *machine, OvPlat_HKEY key, OvPlat_HKEY *result);
// Deletes subkey `sub` of `key` ("": the key itself), which must have no subkeys
// (OvPlat_REG_ERROR_ACCESS_DENIED, as for a root).
Ov_long OvPlat_RegDeleteKey(OvPlat_HKEY key, const char *sub);
// Deletes value `name` (null: the default value).
Ov_long OvPlat_RegDeleteValue(OvPlat_HKEY key, const char *name);
// Subkey `index` in name order: its name into buf of *len bytes (OvPlat_ERROR_MORE_DATA when
// the name and its NUL do not fit); *len becomes the name's length.
Ov_long OvPlat_RegEnumKeyEx(OvPlat_HKEY key, Ov_ulong index, char *buf, Ov_ulong *len);
// Value `index` in the order the values were made: name into name[*name_len] (*name_len
// becomes its length), type, data into data[*data_len] (*data_len becomes its size).
// OvPlat_ERROR_MORE_DATA when either does not fit, with the sizes needed (the name's with its
// NUL) in *name_len and *data_len.
Ov_long OvPlat_RegEnumValue(OvPlat_HKEY key, Ov_ulong index, char *name, Ov_ulong *name_len,
                            Ov_ulong *type, unsigned char *data, Ov_ulong *data_len);

struct OvPlat_RegKeyInfo {
    Ov_ulong subkeys, max_subkey_len, values, max_value_name_len, max_value_len;
    uint64_t last_write;  // 100-ns units since 1601-01-01
};
Ov_long OvPlat_RegQueryInfo(OvPlat_HKEY key, OvPlat_RegKeyInfo *info);

// Value `name` (null or "": the default value): its type (when type is given) and its data
// into data[*len]; with data null only *len is set; OvPlat_ERROR_MORE_DATA (and the size
// needed in *len) when it does not fit.
Ov_long OvPlat_RegQueryValueEx(OvPlat_HKEY key, const char *name, Ov_ulong *type,
                               unsigned char *data, Ov_ulong *len);
// The default value of subkey `sub` (null or "": the key itself) as text: its bytes into
// buf[*len] (empty when the default value is not set); with buf null only *len is set.
Ov_long OvPlat_RegQueryValueOfKey(OvPlat_HKEY key, const char *sub, char *buf, Ov_ulong *len);
// Stores a value of any type; data of len bytes.
Ov_long OvPlat_RegSetValueEx(OvPlat_HKEY key, const char *name, Ov_ulong type,
                             const unsigned char *data, Ov_ulong len);
// Writes the store to its file, when one is named.
Ov_long OvPlat_RegFlushKey(OvPlat_HKEY key);
// Hives cannot be saved or loaded by this process: OvPlat_REG_ERROR_PRIVILEGE_NOT_HELD, and
// no file is touched.
Ov_long OvPlat_RegSaveKey(OvPlat_HKEY key, const char *file);
Ov_long OvPlat_RegLoadKey(OvPlat_HKEY key, const char *sub, const char *file);
// Registry reflection: a flag kept per key.
Ov_long OvPlat_RegSetReflection(OvPlat_HKEY key, bool disabled);
Ov_long OvPlat_RegQueryReflection(OvPlat_HKEY key, bool *disabled);

#endif
