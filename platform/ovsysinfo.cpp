// The system's version record and the library's load handle on this host.
#include "platform/ovsysinfo.h"
#include "platform/ovpaths.h"

#include <cstring>
#include <cwchar>
#include <vector>

bool OvPlat_GetOsVersion(OvPlat_OsVersion *out)
{
    // The specified host reports itself as a workstation of its NT line (platform 2) with no
    // service pack, whatever this host is.
    memset(out, 0, sizeof *out);
    out->major = 6;
    out->minor = 2;
    out->build = 9200;
    out->platform = 2;
    out->suite_mask = 0x100;  // single-user terminal services
    out->product_type = 1;    // workstation
    return true;
}

uintptr_t OvPlat_LibraryHandle(void)
{
    const char *file;
    uintptr_t base;
    return OvPlat_LibraryMapping(&file, &base) ? base : 0;
}

int OvPlat_AnsiCodePage(void) { return 65001; }

int OvPlat_ConsoleInputCodePage(void) { return 65001; }

int OvPlat_ConsoleOutputCodePage(void) { return 65001; }

int OvPlat_CollateUnits(const uint16_t *a, size_t na, const uint16_t *b, size_t nb)
{
    // The host's wide characters are wider than the units; each unit becomes one of them.
    std::vector<wchar_t> wa(a, a + na), wb(b, b + nb);
    wa.push_back(L'\0');
    wb.push_back(L'\0');
    return wcscoll(wa.data(), wb.data());
}
