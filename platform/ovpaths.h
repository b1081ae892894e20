// File names of the running program and library, and full-path resolution.
#ifndef OV_PLATFORM_OVPATHS_H
#define OV_PLATFORM_OVPATHS_H

#include <cstddef>
#include <cstdint>

// The full path of the running executable into buf (size bytes with the NUL). False when it
// cannot be had or does not fit.
bool OvPlat_ProgramFile(char *buf, size_t size);
// The full path of the file that holds the library's code; false as above.
bool OvPlat_LibraryFile(char *buf, size_t size);
// The file that holds the library's code as the loader named it, and the address it is loaded
// at; false when the loader cannot tell.
bool OvPlat_LibraryMapping(const char **file, uintptr_t *base);
// The absolute form of a path: relative names are taken from the current directory, "." and
// ".." components are resolved by name (the file need not exist). "\" and "/" both separate;
// the result uses "/". False when it does not fit.
bool OvPlat_FullPath(const char *path, char *buf, size_t size);
// 1 when a file (not a directory) of that name exists.
int OvPlat_IsFile(const char *path);

#endif
