// The msvcrt module: the C runtime's console keys and characters, byte-range locks,
// translation modes, descriptors and their handles, and heap compaction.
#include <cerrno>

#include "internal/core.h"
#include "internal/modinit.h"
#include "platform/crtfile.h"
#include "platform/ovconsole.h"
#include "platform/ovhandle.h"

// Exposes console I/O, file-descriptor and heap calls of the C runtime to scripts as functions of
// one built-in module. Each wrapper parses its argument tuple, calls the platform layer and turns
// the result into an object, or into an IOError built from errno when the call reports failure.
// The four key readers share two helpers, one for bytes and one for unicode, which differ only in
// the platform reader passed to them. The init function at the end registers the method table and
// then adds the constants to the new module.
OV_SOURCE_FILE("windows\\msvcrtmodule");

namespace {

// Wrappers return this result directly as their own failure value. It reads errno, so nothing that
// could change errno may run between the failing call and this one.
OvObject *errno_error() { return OvErr_SetFromErrnoWithFilenameObject(OvExc_IOError, nullptr); }

OvObject *msvcrt_heapmin(OvObject *, OvObject *args)
{
    // A format with nothing before the colon accepts no arguments; the text after the colon is the
    // function name used in argument errors.
    if (!OvArg_ParseTuple(args, ":heapmin"))
        return nullptr;
    if (OvPlat_HeapMin() != 0)
        return errno_error();
    Ov_RETURN_NONE;
}

OvObject *msvcrt_locking(OvObject *, OvObject *args)
{
    int fd, mode;
    Ov_long nbytes;
    if (!OvArg_ParseTuple(args, "iil:locking", &fd, &mode, &nbytes))
        return nullptr;
    int err;
    // Locking may wait for another holder of the range, so other threads are let run meanwhile.
    // Only plain C values are used until the lock is held again; the error object is built after
    // that.
    Ov_BEGIN_ALLOW_THREADS
    err = OvPlat_Locking(fd, mode, nbytes);
    Ov_END_ALLOW_THREADS
    if (err != 0)
        return errno_error();
    Ov_RETURN_NONE;
}

// Runs a descriptor call with invalid parameters reported as errors, not as the end.
template <class F>
auto ignoring_invalid(F call)
{
    // The previous handler is kept so that the change lasts for this one call on this thread.
    OvPlat_InvalidParameterHandler old =
        OvPlat_SetThreadInvalidParameterHandler(_Ov_IgnoreInvalidParameter);
    // Cleared so that a failure cannot be reported with a code left over from an earlier call.
    errno = 0;
    auto r = call();
    // The result is already held in r, so the handler is put back before any caller looks at the
    // value or raises an error.
    OvPlat_SetThreadInvalidParameterHandler(old);
    return r;
}

OvObject *msvcrt_setmode(OvObject *, OvObject *args)
{
    int fd, flags;
    if (!OvArg_ParseTuple(args, "ii:setmode", &fd, &flags))
        return nullptr;
    int previous = ignoring_invalid([&] { return OvPlat_SetMode(fd, flags); });
    // Only -1 means failure; any other value is the mode that was in force before and goes back to
    // the script, which can pass it in again to restore it.
    if (previous == -1)
        return errno_error();
    return OvInt_FromLong(previous);
}

OvObject *msvcrt_open_osfhandle(OvObject *, OvObject *args)
{
    Ov_long handle;
    int flags;
    if (!OvArg_ParseTuple(args, "li:open_osfhandle", &handle, &flags))
        return nullptr;
    int fd = OvPlat_OpenOsfHandle((OvPlat_Handle)handle, flags);
    if (fd == -1)
        return errno_error();
    return OvInt_FromLong(fd);
}

OvObject *msvcrt_get_osfhandle(OvObject *, OvObject *args)
{
    int fd;
    if (!OvArg_ParseTuple(args, "i:get_osfhandle", &fd))
        return nullptr;
    OvPlat_Handle handle = ignoring_invalid([&] { return OvPlat_GetOsfHandle(fd); });
    if (handle == OvPlat_INVALID_HANDLE_VALUE)
        return errno_error();
    // Zero is not the invalid-handle value, so it counts as success and comes back as a plain int.
    if (handle == 0)
        return OvInt_FromLong(0);
    // Going through an unsigned 64-bit value keeps a handle with its top bit set from appearing as
    // a negative number.
    return OvLong_FromUnsignedLongLong((Ov_ulonglong)(uint64_t)handle);
}

OvObject *msvcrt_kbhit(OvObject *, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":kbhit"))
        return nullptr;
    return OvInt_FromLong(OvPlat_KbHit());
}

// A key read with the lock released, as a byte string or a unicode string of one character.
OvObject *key_byte(int (*read_key)(void))
{
    int c;
    // The read can block until a key is pressed, and holding the lock would stop the other threads
    // for that long. The string object is made only after the lock is taken back.
    Ov_BEGIN_ALLOW_THREADS
    c = read_key();
    Ov_END_ALLOW_THREADS
    char ch = (char)(c & 0xFF);
    // The length is given explicitly, so a key code of 0 still yields a string of one zero byte,
    // not an empty one. Only the low eight bits survive the mask above: 0x141 would become 0x41,
    // "A".
    return OvString_FromStringAndSize(&ch, 1);
}

OvObject *key_unit(int (*read_key)(void))
{
    int c;
    Ov_BEGIN_ALLOW_THREADS
    c = read_key();
    Ov_END_ALLOW_THREADS
    Ov_UCS2 u = (Ov_UCS2)c;
    // One unit is always returned, even for code 0, because the length is passed and not found
    // from a terminator.
    return OvUnicode_FromUnicode(&u, 1);
}

OvObject *msvcrt_getch(OvObject *, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":getch"))
        return nullptr;
    return key_byte(OvPlat_GetCh);
}

OvObject *msvcrt_getche(OvObject *, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":getche"))
        return nullptr;
    return key_byte(OvPlat_GetChE);
}

OvObject *msvcrt_getwch(OvObject *, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":getwch"))
        return nullptr;
    return key_unit(OvPlat_GetWCh);
}

OvObject *msvcrt_getwche(OvObject *, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":getwche"))
        return nullptr;
    return key_unit(OvPlat_GetWChE);
}

OvObject *msvcrt_putch(OvObject *, OvObject *args)
{
    char ch;
    if (!OvArg_ParseTuple(args, "c:putch", &ch))
        return nullptr;
    // The cast keeps bytes above 127 positive: where char is signed, 0xE9 is passed as 233 and not
    // as -23.
    OvPlat_PutCh((unsigned char)ch);
    Ov_RETURN_NONE;
}

OvObject *msvcrt_ungetch(OvObject *, OvObject *args)
{
    char ch;
    if (!OvArg_ParseTuple(args, "c:ungetch", &ch))
        return nullptr;
    errno = 0;
    if (OvPlat_UngetCh(ch) == OvPlat_CONSOLE_EOF)
        return errno_error();
    Ov_RETURN_NONE;
}

OvObject *msvcrt_putwch(OvObject *, OvObject *args)
{
    Ov_UCS2 *u;
    int n;
    if (!OvArg_ParseTuple(args, "u#:putwch", &u, &n))
        return nullptr;
    // An empty string has no first character to write, so it is refused with ValueError before
    // u[0] is read.
    if (n == 0) {
        OvErr_SetString(OvExc_ValueError, "Expected unicode string of length 1");
        return nullptr;
    }
    OvPlat_PutWCh(u[0]);
    Ov_RETURN_NONE;
}

OvObject *msvcrt_ungetwch(OvObject *, OvObject *args)
{
    Ov_UCS2 *u;
    if (!OvArg_ParseTuple(args, "u:ungetwch", &u))
        return nullptr;
    errno = 0;
    if (OvPlat_UngetCh(u[0]) == OvPlat_CONSOLE_EOF)
        return errno_error();
    Ov_RETURN_NONE;
}

// The all-null entry ends the table, so new functions must be added above it.
OvMethodDef msvcrt_functions[] = {
    {"heapmin", msvcrt_heapmin, METH_VARARGS,
     "heapmin() -> None\n\nHands unused heap memory back to the system; IOError on failure."},
    {"locking", msvcrt_locking, METH_VARARGS,
     "locking(fd, mode, nbytes) -> None\n\nLocks or unlocks nbytes of descriptor fd from its\n"
     "current position; mode is one of the LK_* constants. IOError on failure."},
    {"setmode", msvcrt_setmode, METH_VARARGS,
     "setmode(fd, mode) -> Previous mode\n\nSets the translation mode of descriptor fd\n"
     "(os.O_TEXT or os.O_BINARY)."},
    {"open_osfhandle", msvcrt_open_osfhandle, METH_VARARGS,
     "open_osfhandle(handle, flags) -> file descriptor\n\nA descriptor for a file handle;\n"
     "flags combine os.O_APPEND, os.O_RDONLY and os.O_TEXT."},
    {"get_osfhandle", msvcrt_get_osfhandle, METH_VARARGS,
     "get_osfhandle(fd) -> file handle\n\nThe file handle of descriptor fd; IOError when fd\n"
     "is not open."},
    {"kbhit", msvcrt_kbhit, METH_VARARGS,
     "kbhit() -> bool\n\nNon-zero when a key is waiting to be read."},
    {"getch", msvcrt_getch, METH_VARARGS,
     "getch() -> key character\n\nWaits for a key and returns it, without echo and without\n"
     "waiting for Enter."},
    {"getche", msvcrt_getche, METH_VARARGS,
     "getche() -> key character\n\nAs getch(), echoing a printable key."},
    {"putch", msvcrt_putch, METH_VARARGS,
     "putch(char) -> None\n\nWrites one character to the console, unbuffered."},
    {"ungetch", msvcrt_ungetch, METH_VARARGS,
     "ungetch(char) -> None\n\nPushes a character back; the next getch() returns it."},
    {"getwch", msvcrt_getwch, METH_VARARGS,
     "getwch() -> Unicode key character\n\nAs getch(), as a unicode character."},
    {"getwche", msvcrt_getwche, METH_VARARGS,
     "getwche() -> Unicode key character\n\nAs getche(), as a unicode character."},
    {"putwch", msvcrt_putwch, METH_VARARGS,
     "putwch(unicode_char) -> None\n\nAs putch(), for a unicode character."},
    {"ungetwch", msvcrt_ungetwch, METH_VARARGS,
     "ungetwch(unicode_char) -> None\n\nAs ungetch(), for a unicode character."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void initmsvcrt(void)
{
    OvObject *m = Ov_InitModule4_64("msvcrt", msvcrt_functions, nullptr, nullptr,
                                    ORVANE_API_VERSION);
    // Without a module there is nothing to fill in; the error already raised is left for the
    // importer.
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);
    static const struct {
        const char *name;
        int value;
    } modes[] = {{"LK_LOCK", OvPlat_LK_LOCK},
                 {"LK_NBLCK", OvPlat_LK_NBLCK},
                 {"LK_NBRLCK", OvPlat_LK_NBRLCK},
                 {"LK_RLCK", OvPlat_LK_RLCK},
                 {"LK_UNLCK", OvPlat_LK_UNLCK}};
    for (const auto &c : modes)
        if (OvModule_AddIntConstant(m, c.name, c.value) < 0)
            OvErr_Clear();  // the next one is still stored
    // Gives the text "14.44.35220.0".
    OvObject *version = OvUnicode_FromFormat("%d.%d.%d.%d", 14, 44, 35220, 0);
    if (version != nullptr) {
        OvDict_SetItemString(d, "CRT_ASSEMBLY_VERSION", version);
        // The dictionary holds its own reference, so the one created here is dropped.
        Ov_DECREF(version);
    }
}
