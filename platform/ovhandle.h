// Kernel object handles as the specified host gives them: pointer-wide values naming a file
// (a descriptor of the host: a pipe end, a file, a terminal) or a process of this process's
// table, each with its own inheritance flag. The C runtime's descriptors map to handles and
// back (get_osfhandle, open_osfhandle); the runtime's per-descriptor translation mode and
// byte-range locks live here too.
//
// Handle values are small multiples of 4; -1 is both INVALID_HANDLE_VALUE and the pseudo-handle
// of the current process. Functions that fail return their error value with the thread's last
// Windows error set, or errno (host numbering) where they stand for a C-runtime call.
#ifndef OV_PLATFORM_OVHANDLE_H
#define OV_PLATFORM_OVHANDLE_H

#include <cstdint>
#include "ovport.h"

typedef intptr_t OvPlat_Handle;
constexpr OvPlat_Handle OvPlat_INVALID_HANDLE_VALUE = -1;
constexpr OvPlat_Handle OvPlat_CURRENT_PROCESS = -1;

// ---- handles ----

// Closes a handle: a file handle closes its descriptor, the last handle of a process lets the
// process be reaped when it ends. False (ERROR_INVALID_HANDLE) for a handle that is not open.
bool OvPlat_CloseHandle(OvPlat_Handle h);

// An anonymous pipe as two new handles, neither inheritable.
bool OvPlat_CreatePipeHandles(OvPlat_Handle *read_end, OvPlat_Handle *write_end);

// DuplicateHandle within this process: both process handles must name it (its pseudo-handle
// or a handle of it; ERROR_NOT_SUPPORTED for another process). options: 1 closes the source,
// 2 keeps its access (the only access there is here).
constexpr Ov_ulong OvPlat_DUPLICATE_CLOSE_SOURCE = 1;
constexpr Ov_ulong OvPlat_DUPLICATE_SAME_ACCESS = 2;
bool OvPlat_DuplicateHandle(OvPlat_Handle source_process, OvPlat_Handle source,
                            OvPlat_Handle target_process, OvPlat_Handle *target, bool inherit,
                            Ov_ulong options);

// GetStdHandle for -10, -11, -12: the handle of descriptor 0, 1 or 2; 0 when that descriptor
// is closed; OvPlat_INVALID_HANDLE_VALUE (ERROR_INVALID_HANDLE) for another number.
OvPlat_Handle OvPlat_GetStdHandle(Ov_long which);

// The host descriptor of a file handle (it stays the handle's), or -1 (ERROR_INVALID_HANDLE).
int OvPlat_HandleDescriptor(OvPlat_Handle h);
// Whether a file handle is inherited by processes started with inheritance.
bool OvPlat_HandleInheritable(OvPlat_Handle h);

// A new handle for a started child process (and its primary thread, which waits and ends
// with it). False (ERROR_NOT_ENOUGH_MEMORY) when the table cannot grow; the child is then
// given up.
bool OvPlat_AdoptProcess(int pid, OvPlat_Handle *process, OvPlat_Handle *thread);

// Waits up to ms milliseconds (0xFFFFFFFF: without limit) for a process or thread handle
// (a file handle is always signalled): 0 (WAIT_OBJECT_0), 258 (WAIT_TIMEOUT), or
// 0xFFFFFFFF (WAIT_FAILED) with the last error.
constexpr Ov_ulong OvPlat_WAIT_OBJECT_0 = 0;
constexpr Ov_ulong OvPlat_WAIT_TIMEOUT = 258;
constexpr Ov_ulong OvPlat_WAIT_FAILED = 0xFFFFFFFFu;
constexpr Ov_ulong OvPlat_INFINITE = 0xFFFFFFFFu;
Ov_ulong OvPlat_WaitForSingleObject(OvPlat_Handle h, Ov_ulong ms);

// The exit code of a process (259, STILL_ACTIVE, while it runs): the code it exited with,
// the one given to TerminateProcess, or 128 + the signal that ended it.
constexpr Ov_ulong OvPlat_STILL_ACTIVE = 259;
bool OvPlat_GetExitCodeProcess(OvPlat_Handle h, Ov_ulong *code);

// Ends a process with the exit code (this process: at once). ERROR_ACCESS_DENIED for one that
// has already ended.
bool OvPlat_TerminateProcessHandle(OvPlat_Handle h, Ov_ulong code);

// ---- the C runtime's descriptors ----

// _get_osfhandle: the handle of an open descriptor (the same one each time), or -1 with errno
// EBADF (an invalid parameter, see OvPlat_InvalidParameter).
OvPlat_Handle OvPlat_GetOsfHandle(int fd);
// _open_osfhandle: the descriptor for a file handle, which from now on is that descriptor's
// (closing either closes both). flags: O_RDONLY, O_APPEND, O_TEXT (else binary). -1 with
// errno EBADF for a handle that is not a file.
int OvPlat_OpenOsfHandle(OvPlat_Handle h, int flags);

// _setmode: the descriptor's previous translation mode (O_TEXT 0x4000, O_BINARY 0x8000,
// O_WTEXT 0x10000, O_U16TEXT 0x20000, O_U8TEXT 0x40000; text until set), or -1 with errno
// EBADF (an invalid parameter) or EINVAL for another mode.
int OvPlat_SetMode(int fd, int mode);
// Records the mode a descriptor is opened with (O_TEXT or O_BINARY among flags; text when
// neither); -1 forgets a closed descriptor's mode.
void OvPlat_RecordMode(int fd, int flags);

// _locking: locks (or unlocks) nbytes from the descriptor's current position for this
// process. LK_LOCK and LK_RLCK try 10 times a second apart, then fail with EDEADLK; the
// non-blocking modes fail at once with EACCES. -1 with errno on failure.
constexpr int OvPlat_LK_UNLCK = 0;
constexpr int OvPlat_LK_LOCK = 1;
constexpr int OvPlat_LK_NBLCK = 2;
constexpr int OvPlat_LK_RLCK = 3;
constexpr int OvPlat_LK_NBRLCK = 4;
int OvPlat_Locking(int fd, int mode, Ov_long nbytes);

// _heapmin: hands free heap memory back to the system; 0.
int OvPlat_HeapMin(void);

#endif
