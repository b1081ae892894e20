// What the system reports about itself: its version record and the library's load handle.
#ifndef OV_PLATFORM_OVSYSINFO_H
#define OV_PLATFORM_OVSYSINFO_H

#include <cstddef>
#include <cstdint>

// The extended version record of the specified host's operating system.
struct OvPlat_OsVersion {
    int major, minor, build, platform;
    char service_pack[128];
    int service_pack_major, service_pack_minor, suite_mask, product_type;
};

// Fills the record; false (with the last error set) when the system cannot say.
bool OvPlat_GetOsVersion(OvPlat_OsVersion *out);
// The library's module handle: the address it is loaded at; 0 when unknown.
uintptr_t OvPlat_LibraryHandle(void);

// wcscoll of two strings of UTF-16 units (a and b hold na and nb units), by the current
// collation locale: negative, 0 or positive.
int OvPlat_CollateUnits(const uint16_t *a, size_t na, const uint16_t *b, size_t nb);
// The ANSI code page of the process (GetACP): UTF-8, 65001.
int OvPlat_AnsiCodePage(void);
// The console's input and output code pages: the ANSI code page, UTF-8 (65001).
int OvPlat_ConsoleInputCodePage(void);
int OvPlat_ConsoleOutputCodePage(void);

#endif
