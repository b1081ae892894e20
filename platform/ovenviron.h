// The process environment block as the C runtime and the system keep it on the specified
// host: an ordered table of "NAME=value" entries whose names compare without regard to ASCII
// case and may begin with "=" (the hidden per-drive current directories). The host's libc
// refuses such names, so the block is the layer's own; it starts as a copy of the host's
// environment at first use (with COMSPEC naming the host's shell when the host names no
// command interpreter), and every change to a name that the host can hold is mirrored
// into the host's environment too, so that code reading it sees the same values.
#ifndef OV_PLATFORM_OVENVIRON_H
#define OV_PLATFORM_OVENVIRON_H

#include "ovport.h"

// A snapshot of the narrow environment table: a null-terminated array of its entries in
// order (entries without "=" that came from the host are kept as they are), in one
// allocation that the caller releases with free(). Null when out of memory.
char **OvPlat_EnvironSnapshot(void);

// The runtime's _putenv: "NAME=value" sets NAME (replacing an entry of the same name in its
// place, or appending), "NAME=" removes it. A name that begins with "=" ends at the next
// "=". 0, or -1 with errno EINVAL (no "=", or an empty name) or ENOMEM.
int OvPlat_PutEnv(const char *entry);

// GetEnvironmentVariableA: when the value fits size bytes with its NUL, copies it and returns
// its length; otherwise returns the size it needs, NUL included, and copies nothing. 0 when
// the name is not set (last error 203).
Ov_ulong OvPlat_GetEnvironmentVariable(const char *name, char *buf, Ov_ulong size);

// SetEnvironmentVariableA: sets name to value, or removes it when value is null. False with
// the last error set (87 for an empty name or one with "=" after its first character, 8
// when out of memory).
bool OvPlat_SetEnvironmentVariable(const char *name, const char *value);

// Replaces the whole block by copies of the given entries (null-terminated), as a process
// started with that environment would see it. The host's environment is not touched.
// False when out of memory (the block is then unchanged).
bool OvPlat_EnvironReplace(const char *const *entries);

#endif
