// File mappings as the specified host offers them: a mapping object over a file (or over
// anonymous memory) of a maximum size, and views of it at offsets that are multiples of the
// allocation granularity. Failures report the host's Windows error codes.
#ifndef OV_PLATFORM_OVMMAP_H
#define OV_PLATFORM_OVMMAP_H

#include <cstddef>

#include "ovport.h"

constexpr int OvPlat_MMAP_PAGESIZE = 4096;
constexpr int OvPlat_MMAP_GRANULARITY = 65536;

// Page protection of a mapping object and access of a view: read, read-write, copy-on-write.
enum OvPlat_MapAccess { OvPlat_MAP_READ = 1, OvPlat_MAP_WRITE = 2, OvPlat_MAP_COPY = 3 };

struct OvPlat_Mapping;

// CreateFileMapping over the file open on fd (a descriptor the mapping does not own; -1 for
// anonymous memory). A maximum size of 0 takes the file's size; a larger one extends the file.
// A tag name (may be null or empty) names the object within this process only: a second
// creation under the name gives the existing object. Null with *error: 1006 for an empty
// mapping, 87 for anonymous memory without a size, 5 when the file cannot grow.
OvPlat_Mapping *OvPlat_CreateFileMapping(int fd, OvPlat_MapAccess protect,
                                         Ov_ulonglong max_size, const char *tag,
                                         Ov_ulong *error);
// CloseHandle of a mapping object; views already made stay valid.
void OvPlat_CloseMapping(OvPlat_Mapping *mapping);
// MapViewOfFile: length bytes (0: to the end of the mapping) at offset. Null with *error:
// 1132 for an offset off the granularity, 5 for a view beyond the mapping or a write view
// of a read-only mapping, 8 when the host refuses.
char *OvPlat_MapView(OvPlat_Mapping *mapping, OvPlat_MapAccess access, Ov_ulonglong offset,
                     size_t length, Ov_ulong *error);
// UnmapViewOfFile and FlushViewOfFile of a view made by OvPlat_MapView.
bool OvPlat_UnmapView(char *view, size_t length);
bool OvPlat_FlushView(char *view, size_t length);

#endif
