// Error numbers: host errno values against the specified C runtime's numbers, the runtime's
// message table, the system's texts for Windows error codes and the per-thread last error.
#include "platform/errnomap.h"

#include <errno.h>

namespace {

// Translates error numbers in two directions and turns codes into text, by lookups in constant
// tables. The errno functions scan an unordered pair table from the top, so row order decides the
// result wherever two rows share a value. Texts come by two separate routes: runtime numbers index
// an array directly, while Windows codes are found by binary search in a table whose order is
// checked at compile time. The only mutable state is one last-error value per thread, which the
// setter writes and the getter reads; the lookups never touch it, so a caller passes the code it
// wants described. Nothing here allocates or takes a lock.
struct ErrnoPair {
    // Written in the table through the host's own errno macros, so the number follows the
    // platform. Two macros may share one value: on Linux EAGAIN equals EWOULDBLOCK, and EOPNOTSUPP
    // equals ENOTSUP.
    int host;
    // A fixed number, the same on every host. It can differ from the host's: Linux has 36 for
    // ENAMETOOLONG, which is 38 here, while 36 here is EDEADLK.
    int spec;
};

// One row per host value. Host to specified takes the first row of a host value; specified
// to host the first row of a specified value (so both names of an aliased host value can
// come back). Socket errors carry the Windows Sockets numbers, as programs expect them.
constexpr ErrnoPair kErrnoTable[] = {
    {EPERM, 1},
    {ENOENT, 2},
    {ESRCH, 3},
    {EINTR, 4},
    {EIO, 5},
    {ENXIO, 6},
    {E2BIG, 7},
    {ENOEXEC, 8},
    {EBADF, 9},
    {ECHILD, 10},
    {EAGAIN, 11},
    {ENOMEM, 12},
    {EACCES, 13},
    {EFAULT, 14},
    {EBUSY, 16},
    {EEXIST, 17},
    {EXDEV, 18},
    {ENODEV, 19},
    {ENOTDIR, 20},
    {EISDIR, 21},
    {EINVAL, 22},
    {ENFILE, 23},
    {EMFILE, 24},
    {ENOTTY, 25},
    {EFBIG, 27},
    {ENOSPC, 28},
    {ESPIPE, 29},
    {EROFS, 30},
    {EMLINK, 31},
    {EPIPE, 32},
    {EDOM, 33},
    {ERANGE, 34},
    {EDEADLK, 36},
    {ENAMETOOLONG, 38},
    {ENOLCK, 39},
    {ENOSYS, 40},
    {ENOTEMPTY, 41},
    {EILSEQ, 42},
    {EBADMSG, 104},
    {ECANCELED, 105},
    {EIDRM, 111},
    {ENODATA, 120},
    {ENOLINK, 121},
    {ENOMSG, 122},
    {ENOSR, 124},
    {ENOSTR, 125},
    {ENOTRECOVERABLE, 127},
    {EOVERFLOW, 132},
    {EOWNERDEAD, 133},
    {EPROTO, 134},
    {ETIME, 137},
    {ETXTBSY, 139},
    {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {ENOTSUP, 129},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
};

// The C runtime's messages, indexed by the specified number.
constexpr const char *kErrnoMessages[OvPlat_ERRNO_TABLE_SIZE] = {
    "No error",
    "Operation not permitted",
    "No such file or directory",
    "No such process",
    "Interrupted function call",
    "Input/output error",
    "No such device or address",
    "Arg list too long",
    "Exec format error",
    "Bad file descriptor",
    "No child processes",
    "Resource temporarily unavailable",
    "Not enough space",
    "Permission denied",
    "Bad address",
    "Unknown error",
    "Resource device",
    "File exists",
    "Improper link",
    "No such device",
    "Not a directory",
    "Is a directory",
    "Invalid argument",
    "Too many open files in system",
    "Too many open files",
    "Inappropriate I/O control operation",
    "Unknown error",
    "File too large",
    "No space left on device",
    "Invalid seek",
    "Read-only file system",
    "Too many links",
    "Broken pipe",
    "Domain error",
    "Result too large",
    "Unknown error",
    "Resource deadlock avoided",
    "Unknown error",
    "Filename too long",
    "No locks available",
    "Function not implemented",
    "Directory not empty",
    "Illegal byte sequence",
};

// Pairs a Windows error code with its text. These codes are a different numbering from the
// runtime's errno numbers: 13 is "The data is invalid." here but "Permission denied" in
// kErrnoMessages, so a value of one kind must not be looked up in the other table.
struct SystemMessage {
    // The search key: strictly ascending over the table, with gaps allowed, as from 33 to 36.
    Ov_ulong code;
    // Stored without a line ending; OvPlat_FormatSystemMessage appends it, so a new row should end
    // at its full stop.
    const char *text;
};

// The system's texts for the Windows error codes the library and its programs meet, in code
// order. Codes not listed have no text here.
constexpr SystemMessage kSystemMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {7, "The storage control blocks were destroyed."},
    {8, "Not enough storage is available to process this command."},
    {9, "The storage control block address is invalid."},
    {10, "The environment is incorrect."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {12, "The access code is invalid."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {16, "The directory cannot be removed."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {20, "The system cannot find the device specified."},
    {21, "The device is not ready."},
    {22, "The device does not recognize the command."},
    {23, "Data error (cyclic redundancy check)."},
    {24, "The program issued a command but the command length is incorrect."},
    {25, "The drive cannot locate a specific area or track on the disk."},
    {26, "The specified disk or diskette cannot be accessed."},
    {27, "The drive cannot find the sector requested."},
    {28, "The printer is out of paper."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of "
         "the file."},
    {36, "Too many files opened for sharing."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {89, "The system cannot start another process at this time."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {114, "The target internal file identifier is incorrect."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {128, "There are no child processes to wait for."},
    {130, "Attempt to use a file handle to an open disk partition for an operation other than "
          "raw disk I/O."},
    {132, "The file pointer cannot be set on the specified device or file."},
    {145, "The directory is not empty."},
    {158, "The segment is already unlocked."},
    {161, "The specified path is invalid."},
    {164, "No more threads can be created in the system."},
    {167, "Unable to lock a region of a file."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {215, "Cannot nest calls to LoadModule."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {995, "The I/O operation has been aborted because of either a thread exit or an "
          "application request."},
    {997, "Overlapped I/O operation is in progress."},
    {1006, "The volume for a file has been externally altered so that the opened file is no "
           "longer valid."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1132, "The base address or the file offset specified does not have the proper "
           "alignment."},
    {1155, "No application is associated with the specified file for this operation."},
    {1314, "A required privilege is not held by the client."},
    {1816, "Not enough quota is available to process this command."},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10009, "The file handle supplied is not valid."},
    {10013, "An attempt was made to access a socket in a way forbidden by its access "
            "permissions."},
    {10014, "The system detected an invalid pointer address in attempting to use a pointer "
            "argument in a call."},
    {10022, "An invalid argument was supplied."},
    {10024, "Too many open sockets."},
    {10035, "A non-blocking socket operation could not be completed immediately."},
    {10036, "A blocking operation is currently executing."},
    {10037, "An operation was attempted on a non-blocking socket that already had an "
            "operation in progress."},
    {10038, "An operation was attempted on something that is not a socket."},
    {10039, "A required address was omitted from an operation on a socket."},
    {10040, "A message sent on a datagram socket was larger than the internal message buffer "
            "or some other network limit, or the buffer used to receive a datagram into was "
            "smaller than the datagram itself."},
    {10041, "A protocol was specified in the socket function call that does not support the "
            "semantics of the socket type requested."},
    {10042, "An unknown, invalid, or unsupported option or level was specified in a getsockopt "
            "or setsockopt call."},
    {10043, "The requested protocol has not been configured into the system, or no "
            "implementation for it exists."},
    {10044, "The support for the specified socket type does not exist in this address family."},
    {10045, "The attempted operation is not supported for the type of object referenced."},
    {10046, "The protocol family has not been configured into the system or no implementation "
            "for it exists."},
    {10047, "An address incompatible with the requested protocol was used."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally "
            "permitted."},
    {10049, "The requested address is not valid in its context."},
    {10050, "A socket operation encountered a dead network."},
    {10051, "A socket operation was attempted to an unreachable network."},
    {10052, "The connection has been broken due to keep-alive activity detecting a failure "
            "while the operation was in progress."},
    {10053, "An established connection was aborted by the software in your host machine."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10055, "An operation on a socket could not be performed because the system lacked "
            "sufficient buffer space or because a queue was full."},
    {10056, "A connect request was made on an already connected socket."},
    {10057, "A request to send or receive data was disallowed because the socket is not "
            "connected and (when sending on a datagram socket using a sendto call) no address "
            "was supplied."},
    {10058, "A request to send or receive data was disallowed because the socket had already "
            "been shut down in that direction with a previous shutdown call."},
    {10059, "Too many references to some kernel object."},
    {10060, "A connection attempt failed because the connected party did not properly respond "
            "after a period of time, or established connection failed because connected host "
            "has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10062, "Cannot translate name."},
    {10063, "Name component or name was too long."},
    {10064, "A socket operation failed because the destination host was down."},
    {10065, "A socket operation was attempted to an unreachable host."},
    {10066, "Cannot remove a directory that is not empty."},
    {10067, "A Windows Sockets implementation may have a limit on the number of applications "
            "that may use it simultaneously."},
    {10068, "Ran out of quota."},
    {10069, "Ran out of disk quota."},
    {10070, "File handle reference is no longer available."},
    {10071, "Item is not available locally."},
    {10091, "WSAStartup cannot function at this time because the underlying system it uses to "
            "provide network services is currently unavailable."},
    {10092, "The Windows Sockets version requested is not supported."},
    {10093, "Either the application has not called WSAStartup, or WSAStartup failed."},
    {10101, "Returned by WSARecv or WSARecvFrom to indicate the remote party has initiated a "
            "graceful shutdown sequence."},
};

// Compares each code with the one before it. Equal neighbours fail as well as descending ones,
// because the search stops at the first row of a code and a second row would never be found.
constexpr bool system_messages_sorted()
{
    // Starts at 1 so that i - 1 always names a row.
    for (size_t i = 1; i < sizeof(kSystemMessages) / sizeof(kSystemMessages[0]); i++)
        if (kSystemMessages[i - 1].code >= kSystemMessages[i].code)
            return false;
    return true;
}
// Stops the build when a row is added out of place. The binary search relies on the order and
// would otherwise miss codes that are in the table, without any sign at run time.
static_assert(system_messages_sorted(), "system messages must be in code order");

// Each thread starts at 0 and sees only its own value. Nothing in this code resets it on success,
// so it keeps the last stored code until the same thread stores another.
thread_local Ov_ulong last_error = 0;

}  // namespace

// Takes the first row whose host value matches. On Linux, where EAGAIN and EWOULDBLOCK are one
// value, the EAGAIN row comes first and the result is 11, not 10035; likewise the shared value of
// EOPNOTSUPP and ENOTSUP gives 10045, not 129. Moving such rows changes what callers receive.
int OvPlat_ErrnoFromHost(int host_errno)
{
    // Zero means no error and has no row, so without this test it would reach the fallback and
    // come back as 22.
    if (host_errno == 0)
        return 0;
    for (const ErrnoPair &p : kErrnoTable)
        if (p.host == host_errno)
            return p.spec;
    // A host value with no row becomes 22, the number paired with EINVAL. The result is therefore
    // never a "not found" mark, and converting it back yields EINVAL rather than the value that
    // came in.
    return 22;
}

// The reverse scan, by specified number. Both 11 and 10035 find a row, so each converts even where
// the host has a single value for them; going to the host and back then turns 10035 into 11.
int OvPlat_ErrnoToHost(int errnum)
{
    // Zero has no row in this direction either and would otherwise be reported as unknown.
    if (errnum == 0)
        return 0;
    for (const ErrnoPair &p : kErrnoTable)
        if (p.spec == errnum)
            return p.host;
    // Unlike the other direction, an unknown number is reported as such: 15 or 35, for example,
    // have no row. Errno values are positive, so -1 cannot be mistaken for a translated one.
    return -1;
}

// Expects a specified number, so a host errno has to pass through OvPlat_ErrnoFromHost first. On
// Linux ENAMETOOLONG is 36: converted to 38 it gives "Filename too long", but used directly it
// would give "Resource deadlock avoided". The result points to constant text that the caller must
// not free.
const char *OvPlat_ErrnoMessage(int errnum)
{
    // Negative numbers must be refused before the indexing below. Socket numbers such as 10060
    // have no text in this table; their wording is in kSystemMessages.
    if (errnum < 0 || errnum >= OvPlat_ERRNO_TABLE_SIZE)
        return nullptr;
    // Unused numbers inside the table, such as 15 and 26, hold "Unknown error" rather than null.
    // The texts end at 42, so a table size above 43 would leave null entries at the end.
    return kErrnoMessages[errnum];
}

// Writes the text of a Windows code, followed by CR LF and a terminator, and returns the length
// without the terminator. Zero means that nothing was written: no room, or no such code. Code 0 is
// an ordinary row with its own text, so it gives a nonzero length.
size_t OvPlat_FormatSystemMessage(Ov_ulong code, char *buf, size_t size)
{
    // Must come before the store below, since a buffer of size 0 has no byte to write; buf is not
    // touched in this case.
    if (size == 0)
        return 0;
    // Leaves an empty string behind on the later failure returns, so the caller never reads old
    // buffer contents.
    buf[0] = '\0';
    // The range is half open: rows before lo have smaller codes, rows from hi on have codes equal
    // or greater.
    size_t lo = 0, hi = sizeof(kSystemMessages) / sizeof(kSystemMessages[0]);
    while (lo < hi) {
        // Rounds down, so mid stays below hi and setting hi to mid always shrinks the range; the
        // loop cannot stall.
        size_t mid = (lo + hi) / 2;
        if (kSystemMessages[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The loop ends at the first row not below the code, which need not be a match: 34 stops at
    // index 34, the row for 36, and is refused. A code above the last row leaves lo one past the
    // end, so the bounds test has to come first.
    if (lo == sizeof(kSystemMessages) / sizeof(kSystemMessages[0]) || kSystemMessages[lo].code != code)
        return 0;
    const char *text = kSystemMessages[lo].text;
    size_t len = strlen(text);
    // The 3 covers CR, LF and the terminator. "Access is denied." has 17 characters, so it needs a
    // size of 20 and returns 19; with 19 bytes the call fails. A text is never cut short to fit.
    if (len + 3 > size)
        return 0;
    memcpy(buf, text, len);
    // Copies three bytes, the third being the literal's own terminator, which ends the string.
    memcpy(buf + len, "\r\n", 3);
    return len + 2;
}

// Reading does not clear the value, so repeated calls return the same code until this thread sets
// another.
Ov_ulong OvPlat_GetLastError(void) { return last_error; }

// Affects the calling thread alone and leaves errno as it is. OvPlat_fgets relies on this when it
// stores 995 for an interrupted read and still leaves EINTR in errno.
void OvPlat_SetLastError(Ov_ulong code) { last_error = code; }
