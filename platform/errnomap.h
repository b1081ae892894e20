// Error numbers as programs see them. The interpreter presents the specified host's C runtime
// numbering (and its Windows error codes); this host's errno values are translated at the
// boundary through one table, and the texts come from one message table.
#ifndef OV_PLATFORM_ERRNOMAP_H
#define OV_PLATFORM_ERRNOMAP_H

#include "ovport.h"

// The specified number for a host errno value; 0 stays 0, a host value without a counterpart
// becomes EINVAL (22).
int OvPlat_ErrnoFromHost(int host_errno);
// The host errno value for a specified number, or -1 when the host has none.
int OvPlat_ErrnoToHost(int errnum);

// Size of the C runtime's message table: numbers 0 up to (not including) it have a message.
constexpr int OvPlat_ERRNO_TABLE_SIZE = 43;
// The C runtime's message for a specified number inside the table, else null.
const char *OvPlat_ErrnoMessage(int errnum);

// The system's message for a Windows error code, written as the system writes it (ending in
// ".\r\n") into buf with its terminator. Returns the text's length, or 0 when the code has no
// message (buf then holds the empty string).
size_t OvPlat_FormatSystemMessage(Ov_ulong code, char *buf, size_t size);

// The calling thread's last Windows error code (0 until set).
Ov_ulong OvPlat_GetLastError(void);
void OvPlat_SetLastError(Ov_ulong code);

#endif
