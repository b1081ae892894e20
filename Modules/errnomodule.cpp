// The errno module: the symbolic names of the error numbers programs see (the C runtime's,
// with the socket errors under their Windows Sockets numbers), and errorcode, number to name.
#include "internal/core.h"
#include "internal/modinit.h"

// Fills the errno module from one constant table. The init function creates the module, hangs an
// empty errorcode dict on it, then passes each table row to add_name, which stores the row in both
// directions. The module dict and errorcode are thus filled in the same pass, in table order, and
// that order decides which name errorcode gives for a shared number. A row that fails is skipped
// with its error cleared, while a failure to set up the dicts ends the initialisation early.
OV_SOURCE_FILE("Modules\\errnomodule");

namespace {

// One row of the table. The name points at a string literal, so a row owns nothing and needs no
// cleanup.
struct ErrnoName {
    const char *name;
    int value;
};

// In the order of insertion: where a value has two names, errorcode keeps the later one.
constexpr ErrnoName errno_names[] = {
    {"ENODEV", 19},
    {"EHOSTUNREACH", 10065},
    {"ENOMSG", 122},
    {"ENODATA", 120},
    {"ENOSYS", 40},
    {"EPIPE", 32},
    {"EINVAL", 22},
    {"EOVERFLOW", 132},
    {"EINTR", 4},
    {"EUSERS", 10068},
    {"ENOTEMPTY", 41},
    {"ENOBUFS", 10055},
    {"EPROTO", 134},
    {"EREMOTE", 10071},
    {"ECHILD", 10},
    {"ELOOP", 10062},
    {"EXDEV", 18},
    {"E2BIG", 7},
    {"ESRCH", 3},
    {"EMSGSIZE", 10040},
    {"EAFNOSUPPORT", 10047},
    {"EHOSTDOWN", 10064},
    {"EPFNOSUPPORT", 10046},
    {"ENOPROTOOPT", 10042},
    {"EBUSY", 16},
    {"EWOULDBLOCK", 10035},
    {"EISCONN", 10056},
    {"ESHUTDOWN", 10058},
    {"EBADF", 9},
    {"EIO", 5},
    {"EPROTOTYPE", 10041},
    {"ENOSPC", 28},
    {"ENOEXEC", 8},
    {"EALREADY", 10037},
    {"ENETDOWN", 10050},
    {"EACCES", 13},
    {"EILSEQ", 42},
    {"ENOTDIR", 20},
    {"EPERM", 1},
    {"EDOM", 33},
    {"ECONNREFUSED", 10061},
    {"EISDIR", 21},
    {"EPROTONOSUPPORT", 10043},
    {"EROFS", 30},
    {"EADDRNOTAVAIL", 10049},
    {"EIDRM", 111},
    {"EBADMSG", 104},
    {"ENFILE", 23},
    {"ESPIPE", 29},
    {"ENOLINK", 121},
    {"ENETRESET", 10052},
    {"ETIMEDOUT", 10060},
    {"ENOENT", 2},
    {"EEXIST", 17},
    {"EDQUOT", 10069},
    {"ENOSTR", 125},
    {"EFAULT", 14},
    {"EFBIG", 27},
    {"EDEADLK", 36},
    {"ENOTCONN", 10057},
    {"EDESTADDRREQ", 10039},
    {"ENOLCK", 39},
    {"ECONNABORTED", 10053},
    {"ENETUNREACH", 10051},
    {"ESTALE", 10070},
    {"ENOSR", 124},
    {"ENOMEM", 12},
    {"ENOTSOCK", 10038},
    {"EMLINK", 31},
    {"ERANGE", 34},
    {"ECONNRESET", 10054},
    {"EADDRINUSE", 10048},
    {"EOPNOTSUPP", 10045},
    {"EAGAIN", 11},
    {"ENAMETOOLONG", 38},
    {"ENOTTY", 25},
    {"ESOCKTNOSUPPORT", 10044},
    {"ETIME", 137},
    {"EDEADLOCK", 36},
    {"ETOOMANYREFS", 10059},
    {"EMFILE", 24},
    {"ETXTBSY", 139},
    {"EINPROGRESS", 10036},
    {"ENXIO", 6},
    {"WSAEHOSTDOWN", 10064},
    {"WSAENETDOWN", 10050},
    {"WSAENOTSOCK", 10038},
    {"WSAEHOSTUNREACH", 10065},
    {"WSAELOOP", 10062},
    {"WSAEMFILE", 10024},
    {"WSAESTALE", 10070},
    {"WSAVERNOTSUPPORTED", 10092},
    {"WSAENETUNREACH", 10051},
    {"WSAEPROCLIM", 10067},
    {"WSAEFAULT", 10014},
    {"WSANOTINITIALISED", 10093},
    {"WSAEUSERS", 10068},
    {"WSAENOPROTOOPT", 10042},
    {"WSAECONNABORTED", 10053},
    {"WSAENAMETOOLONG", 10063},
    {"WSAENOTEMPTY", 10066},
    {"WSAESHUTDOWN", 10058},
    {"WSAEAFNOSUPPORT", 10047},
    {"WSAETOOMANYREFS", 10059},
    {"WSAEACCES", 10013},
    {"WSABASEERR", 10000},
    {"WSAEMSGSIZE", 10040},
    {"WSAEBADF", 10009},
    {"WSAECONNRESET", 10054},
    {"WSAETIMEDOUT", 10060},
    {"WSAENOBUFS", 10055},
    {"WSAEDISCON", 10101},
    {"WSAEINTR", 10004},
    {"WSAEPROTOTYPE", 10041},
    {"WSAEADDRINUSE", 10048},
    {"WSAEADDRNOTAVAIL", 10049},
    {"WSAEALREADY", 10037},
    {"WSAEPROTONOSUPPORT", 10043},
    {"WSASYSNOTREADY", 10091},
    {"WSAEWOULDBLOCK", 10035},
    {"WSAEPFNOSUPPORT", 10046},
    {"WSAEOPNOTSUPP", 10045},
    {"WSAEISCONN", 10056},
    {"WSAEDQUOT", 10069},
    {"WSAENOTCONN", 10057},
    {"WSAEREMOTE", 10071},
    {"WSAEINVAL", 10022},
    {"WSAEINPROGRESS", 10036},
    {"WSAESOCKTNOSUPPORT", 10044},
    {"WSAEDESTADDRREQ", 10039},
    {"WSAECONNREFUSED", 10061},
    {"WSAENETRESET", 10052},
    {"ENOTSUP", 129},
};
// Adding or removing a row stops the build until this number is changed too. It counts rows, not
// distinct values: EDEADLK and EDEADLOCK are two rows but share the key 36, so errorcode ends up
// with fewer than 133 entries.
static_assert(sizeof errno_names / sizeof errno_names[0] == 133);

const char errno_doc[] =
    "This module makes available standard errno system symbols.\n"
    "\n"
    "The value of each symbol is the corresponding integer value,\n"
    "e.g., on most systems, errno.ENOENT equals the integer 2.\n"
    "\n"
    "The dictionary errno.errorcode maps numeric codes to symbol names,\n"
    "e.g., errno.errorcode[2] could be the string 'ENOENT'.\n"
    "\n"
    "Symbols that are not relevant to the underlying system are not defined.\n"
    "\n"
    "To map error codes to error messages, use the function os.strerror(),\n"
    "e.g. os.strerror(2) could return 'No such file or directory'.";

// Only the end marker: the module offers data and no functions, but the table still has to be
// terminated.
OvMethodDef errno_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

// Stores name -> value in the module dict and value -> name in errorcode; an entry whose
// objects cannot be made or stored is left out.
void add_name(OvObject *d, OvObject *errorcode, const ErrnoName &e)
{
    OvObject *name = OvString_FromString(e.name);
    OvObject *value = OvInt_FromLong(e.value);
    // The order of the tests matters: both null checks come before the first store, so neither
    // dict is handed a null pointer. The stores run one after the other, so if only the second
    // fails, the name stays in the module without its errorcode entry. Clearing the error lets the
    // loop in initerrno go on with the next row.
    if (name == nullptr || value == nullptr || OvDict_SetItem(d, name, value) < 0 ||
        OvDict_SetItem(errorcode, value, name) < 0)
        OvErr_Clear();
    // Reached on success and on failure alike, to give up the references made above; either
    // pointer may be null here, hence the X form.
    Ov_XDECREF(name);
    Ov_XDECREF(value);
}

}  // namespace

extern "C" void initerrno(void)
{
    OvObject *m = Ov_InitModule4_64("errno", errno_methods, errno_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);
    OvObject *errorcode = OvDict_New();
    // errorcode goes into the module while still empty. The loop below fills the same dict object,
    // so its entries show up through the module without a second store.
    if (d == nullptr || errorcode == nullptr || OvDict_SetItemString(d, "errorcode", errorcode) < 0) {
        // errorcode may itself be the null that led here, so the plain release would not do.
        Ov_XDECREF(errorcode);
        return;
    }
    // Walks the rows from first to last, and a later store replaces an earlier one under the same
    // key. For 36, EDEADLK is stored first and EDEADLOCK then takes its place, so errorcode[36] is
    // 'EDEADLOCK', while both names remain in the module with the value 36.
    for (const ErrnoName &e : errno_names)
        add_name(d, errorcode, e);
    // Drops the reference from OvDict_New; the module dict keeps errorcode alive from here on.
    Ov_DECREF(errorcode);
}
