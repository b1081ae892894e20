// FileIO, the raw stream over one descriptor of the runtime: opening by name or descriptor,
// unbuffered reads and writes, positioning, truncation and closing.
//
// Every runtime call on the descriptor runs without the interpreter lock and (except
// isatty) with the ignoring invalid-parameter handler installed, so that a bad descriptor
// gives an error instead of ending the process (see RuntimeCall).
#include "internal/core.h"
#include "internal/iomodule.h"
#include "platform/crtfile.h"
#include "platform/ovfs.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>

// Maps the stream's methods onto calls on a descriptor, with no buffer of its own. __init__ finds
// or opens the descriptor, works out the mode flags and stores both in the object, where the other
// methods read them; an fd below 0 means closed and makes the I/O methods raise ValueError. seek,
// tell, truncate and seekable share portable_lseek, readinto and write share transfer, and
// internal_close ends the descriptor's life. The pattern throughout is a short RuntimeCall block
// around the call, with errors handled after it, once the lock is held again.
OV_SOURCE_FILE("Modules\\_io\\fileio");

extern "C" const char *Ov_FileSystemDefaultEncoding;

namespace {

// It is also the largest 32-bit int, so the int results below can hold any count.
constexpr Ov_ssize_t MAX_CHUNK = 2147483647;  // the most one _read or _write moves
// The first buffer of fileio_readall, and the file size from which it plans its buffer by the
// reported size.
constexpr Ov_ssize_t SMALLCHUNK = 8192;

// The five flags share one 32-bit word after the descriptor.
static_assert(offsetof(OvFileIOObject, weaklist) == sizeof(OvObject) + 8);
// With the check above, this leaves 16 bytes from weaklist to the end, so a change in the object's
// size stops the build here.
static_assert(sizeof(OvFileIOObject) == sizeof(OvObject) + 24);

inline OvFileIOObject *as_fileio(OvObject *o) { return (OvFileIOObject *)o; }

// A section of runtime calls: the interpreter lock released, errno cleared and the
// ignoring handler installed; errno survives the end of the section.
class RuntimeCall {
public:
    // The lock is released in the initializer list, so it is already free when the body runs, and
    // interpreter objects must not be changed until the section ends. Clearing errno last means
    // that a value found afterwards was set during the section.
    explicit RuntimeCall(bool ignore_parameters = true)
        : ignore_(ignore_parameters), save_(OvEval_SaveThread())
    {
        if (ignore_)
            old_ = OvPlat_SetThreadInvalidParameterHandler(_Ov_IgnoreInvalidParameter);
        errno = 0;
    }
    // errno is read first and written back last, because restoring the handler and retaking the
    // lock may change it. Callers depend on this: they test errno or call raise_ioerror after the
    // block.
    ~RuntimeCall()
    {
        int e = errno;
        if (ignore_)
            OvPlat_SetThreadInvalidParameterHandler(old_);
        OvEval_RestoreThread(save_);
        errno = e;
    }
    // A copy would restore the same thread state twice.
    RuntimeCall(const RuntimeCall &) = delete;
    RuntimeCall &operator=(const RuntimeCall &) = delete;

private:
    bool ignore_;
    OvThreadState *save_;
    OvPlat_InvalidParameterHandler old_ = nullptr;
};

// Reads errno, so it must run before anything else can change it. It returns null, which lets
// callers return its result directly.
OvObject *raise_ioerror() { return OvErr_SetFromErrno(OvExc_IOError); }

OvObject *err_closed()
{
    OvErr_SetString(OvExc_ValueError, "I/O operation on closed file");
    return nullptr;
}

OvObject *err_mode(const char *action)
{
    OvErr_Format(OvExc_ValueError, "File not open for %s", action);
    return nullptr;
}

// Rebuilds the mode from the three flags, as the text given to __init__ is not kept. "r+b"
// therefore comes back as "rb+", and so does "w+", since both end with reading and writing allowed
// and appending off.
const char *mode_string(OvFileIOObject *self)
{
    if (self->appending)
        return self->can_read ? "ab+" : "ab";
    if (!self->can_read)
        return "wb";
    return self->can_write ? "rb+" : "rb";
}

// Closes the descriptor without the base class's protocol; 0, or -1 with IOError.
int internal_close(OvFileIOObject *self)
{
    int fd = self->fd;
    // Marked closed before the lock is released, so that another thread finds a closed stream and
    // not a number the system may already have given to another file. It also means that a failed
    // close is not tried again on the same number.
    self->fd = -1;
    if (fd < 0)
        return 0;
    int r;
    {
        RuntimeCall call;
        r = OvPlat_Close(fd);
    }
    if (r < 0) {
        raise_ioerror();
        return -1;
    }
    return 0;
}

// Seeks fd: a null position means 0. The new position as a long, or null.
OvObject *portable_lseek(int fd, OvObject *posobj, int whence)
{
    Ov_longlong pos = 0;
    if (posobj != nullptr) {
        // Makes seek(1.5) a TypeError before any conversion is tried.
        if (OvFloat_Check(posobj)) {
            OvErr_SetString(OvExc_TypeError, "an integer is required");
            return nullptr;
        }
        pos = OvLong_AsLongLong(posobj);
        // -1 is a valid offset, so the pending exception is the only sign of a failed conversion.
        if (OvErr_Occurred())
            return nullptr;
    }
    Ov_longlong res;
    {
        RuntimeCall call;
        res = OvPlat_Seek(fd, pos, whence);
    }
    if (res < 0)
        return raise_ioerror();
    return OvLong_FromLongLong(res);
}

// ---- construction ----

OvObject *fileio_new(OvTypeObject *type, OvObject *, OvObject *)
{
    OvFileIOObject *self = (OvFileIOObject *)type->tp_alloc(type, 0);
    if (self != nullptr) {
        // Keeps an object whose __init__ has not run from looking open, so close and deallocation
        // find no descriptor to close.
        self->fd = -1;
        self->can_read = 0;
        self->can_write = 0;
        self->appending = 0;
        // -1 stands for not yet known; fileio_seekable replaces it with 0 or 1.
        self->seekable_state = -1;
        self->closefd = 1;
        self->weaklist = nullptr;
    }
    return (OvObject *)self;
}

// True when the text holds no NUL before its end.
inline bool no_nul(const char *s, Ov_ssize_t n) { return (Ov_ssize_t)strlen(s) == n; }

// Works in steps: give up an earlier descriptor, read the argument as a number or else as a name,
// parse the mode, check or open the descriptor, refuse directories, store the name, and move to
// the end for appending. From the mode step on, failures leave through done, which settles fd and
// frees encoded.
int fileio_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    OvFileIOObject *self = as_fileio(op);
    static const char *kwlist[] = {"file", "mode", "closefd", nullptr};
    // __init__ may run again on an open object. A descriptor it owns is closed, a borrowed one is
    // only forgotten.
    if (self->fd >= 0) {
        if (self->closefd) {
            if (internal_close(self) < 0)
                return -1;
        } else {
            self->fd = -1;
        }
    }
    OvObject *nameobj;
    const char *mode = "r";
    int closefd = 1;
    if (!_OvArg_ParseTupleAndKeywords_SizeT(args, kwds, "O|si:fileio", (char **)kwlist,
                                            &nameobj, &mode, &closefd))
        return -1;

    // These stand before the first goto because C++ does not let a jump to done skip an
    // initialized declaration in the same scope.
    OvObject *encoded = nullptr;  // the host form of the name, while __init__ runs
    const char *name = nullptr;
    bool wide = false;
    int fd = -1;
    bool opened_here = false;
    int flags = 0;
    bool rwa = false, plus = false;
    int ret = -1;

    if (OvFloat_Check(nameobj)) {
        OvErr_SetString(OvExc_TypeError, "integer argument expected, got float");
        return -1;
    }
    {
        int overflow = 0;
        Ov_long v = OvLong_AsLongAndOverflow(nameobj, &overflow);
        if (overflow != 0) {
            OvErr_SetString(OvExc_OverflowError, "Orvane int too large to convert to C int");
            v = -1;
        }
        // -1 also signals a failed conversion, so the number is reported as negative only when no
        // exception is pending.
        if (v <= -1 && !OvErr_Occurred()) {
            OvErr_SetString(OvExc_ValueError, "negative file descriptor");
            return -1;
        }
        // A name is not a number and leaves an exception here. It is cleared and fd stays -1,
        // which sends the object on to the name branches.
        if (OvErr_Occurred())
            OvErr_Clear();
        else
            fd = (int)v;
    }

    if (OvUnicode_Check(nameobj)) {
        const Ov_UCS2 *u = OvUnicode_AS_UNICODE(nameobj);
        Ov_ssize_t n = OvUnicode_GET_SIZE(nameobj);
        // The open call takes a NUL-terminated name, so without this test "a\0b" would open "a".
        for (Ov_ssize_t i = 0; i < n; i++) {
            if (u[i] == 0) {
                OvErr_SetString(OvExc_TypeError, "embedded NUL character");
                return -1;
            }
        }
        encoded = OvPlat_EncodeWidePath(u, n);
        if (encoded == nullptr)
            return -1;
        // Selects the form of the name in an open error: the caller's object for Unicode, the byte
        // string otherwise.
        wide = true;
    } else if (fd < 0) {
        // Byte strings and byte arrays are copied unchanged; other objects are first turned into
        // Unicode and then encoded for the file system.
        if (OvString_Check(nameobj) || OvByteArray_Check(nameobj)) {
            const char *s;
            Ov_ssize_t n;
            if (OvObject_AsCharBuffer(nameobj, &s, &n) < 0)
                return -1;
            encoded = OvString_FromStringAndSize(s, n);
            if (encoded == nullptr)
                return -1;
        } else {
            OvObject *u = OvUnicodeUCS2_FromObject(nameobj);
            if (u == nullptr)
                return -1;
            encoded = OvUnicodeUCS2_AsEncodedString(u, Ov_FileSystemDefaultEncoding, nullptr);
            Ov_DECREF(u);
            if (encoded == nullptr)
                return -1;
            // A codec may return any object, so the type is tested before the string macros below
            // read it.
            if (!OvString_Check(encoded)) {
                OvErr_SetString(OvExc_TypeError, "encoder failed to return bytes");
                goto done;
            }
        }
    }
    if (encoded != nullptr) {
        name = OvString_AS_STRING(encoded);
        if (!no_nul(name, OvString_GET_SIZE(encoded))) {
            OvErr_SetString(OvExc_TypeError, "embedded NUL character");
            goto done;
        }
    }

    // An earlier __init__ may have left these set.
    self->can_read = self->can_write = self->appending = 0;
    // Accepts exactly one of r, w and a, at most one plus, and ignores b. For "a+", the a sets
    // can_write, appending and the append and create flags, the plus adds can_read, and the step
    // after the loop picks O_RDWR. A lone "+" fails because rwa stays false.
    for (const char *s = mode; *s != '\0'; s++) {
        switch (*s) {
        case 'r':
        case 'w':
        case 'a':
            if (rwa)
                goto bad_mode;
            rwa = true;
            if (*s == 'r') {
                self->can_read = 1;
            } else if (*s == 'w') {
                self->can_write = 1;
                flags |= OvPlat_O_CREAT | OvPlat_O_TRUNC;
            } else {
                self->can_write = 1;
                self->appending = 1;
                flags |= OvPlat_O_APPEND | OvPlat_O_CREAT;
            }
            break;
        case '+':
            if (plus)
                goto bad_mode;
            self->can_read = self->can_write = 1;
            plus = true;
            break;
        case 'b':
            break;
        default:
            OvErr_Format(OvExc_ValueError, "invalid mode: %.200s", mode);
            goto done;
        }
    }
    if (!rwa)
        goto bad_mode;
    if (self->can_read && self->can_write)
        flags |= OvPlat_O_RDWR;
    else if (self->can_read)
        flags |= OvPlat_O_RDONLY;
    else
        flags |= OvPlat_O_WRONLY;
    // Set whether or not the mode has a b: in text mode the runtime would translate line endings,
    // and counts would no longer match the bytes in the file.
    flags |= OvPlat_O_BINARY;

    if (fd >= 0) {
        OvPlat_Stat32 st;
        int r;
        {
            RuntimeCall call;
            r = OvPlat_FStat32(fd, &st);
        }
        // Only a bad descriptor is refused here; another failure of the status call lets the
        // descriptor through.
        if (r < 0 && errno == EBADF) {
            OvErr_SetFromErrno(OvExc_OSError);
            goto done;
        }
        self->fd = fd;
        self->closefd = closefd & 1;
    } else {
        self->closefd = 1;
        // A descriptor opened here has no other owner, so with closefd=False nobody would be left
        // to close it.
        if (!closefd) {
            OvErr_SetString(OvExc_ValueError, "Cannot use closefd=False with file name");
            goto done;
        }
        {
            RuntimeCall call;
            // The permission bits matter only when the call creates the file.
            self->fd = OvPlat_Open(name, flags, 0666);
        }
        if (self->fd < 0) {
            if (wide)
                OvErr_SetFromErrnoWithFilenameObject(OvExc_IOError, nameobj);
            else
                OvErr_SetFromErrnoWithFilename(OvExc_IOError, name);
            goto done;
        }
        opened_here = true;
    }

    {
        OvPlat_Stat32 st;
        int r;
        {
            RuntimeCall call;
            r = OvPlat_FStat32(self->fd, &st);
        }
        // Tests the file type for a directory, on borrowed descriptors as well as opened ones. The
        // status call succeeded, so errno has to be set by hand for the message.
        if (r == 0 && (st.mode & 0xF000) == 0x4000) {
            errno = EISDIR;
            OvErr_SetFromErrnoWithFilenameObject(OvExc_IOError, nameobj);
            goto done;
        }
    }
    // For a borrowed descriptor the name is the number itself. fileio_repr reads the attribute
    // back.
    if (OvObject_SetAttrString(op, "name", nameobj) < 0)
        goto done;
    // Moves to the end at once, so that tell gives the end of the file even before the first
    // write.
    if (self->appending) {
        OvObject *pos = portable_lseek(self->fd, nullptr, SEEK_END);
        if (pos == nullptr)
            goto done;
        Ov_DECREF(pos);
    }
    ret = 0;
    goto done;

bad_mode:
    OvErr_SetString(OvExc_ValueError,
                    "Must have exactly one of read/write/append mode and at most one plus");
done:
    // A descriptor of the caller's is never closed here; one opened here stays for close().
    if (ret < 0 && !opened_here)
        self->fd = -1;
    Ov_XDECREF(encoded);
    return ret;
}

// ---- reading and writing ----

OvObject *fileio_readall(OvObject *op, OvObject *)
{
    OvFileIOObject *self = as_fileio(op);
    if (self->fd < 0)
        return err_closed();
    // The string itself serves as the read buffer and is cut to total at the end, which saves a
    // second copy.
    OvObject *result = OvString_FromStringAndSize(nullptr, SMALLCHUNK);
    if (result == nullptr)
        return nullptr;
    Ov_ssize_t total = 0;
    for (;;) {
        Ov_ssize_t newsize;
        {
            OvPlat_Stat32 st;
            Ov_long pos = -1;
            bool have = false;
            {
                RuntimeCall call;
                if (OvPlat_FStat32(self->fd, &st) == 0) {
                    pos = OvPlat_Seek32(self->fd, 0, SEEK_CUR);
                    have = true;
                }
            }
            // For a file of 10000 bytes at position 0, newsize is 10001. The first read can take
            // all 10000, and the next round again gives 10000 + 10000 - 10000 + 1 = 10001, so one
            // spare byte is there for the read that finds the end, without another resize. Small
            // files and descriptors without a usable size or position grow by an eighth plus 6:
            // from 80 bytes to 96.
            if (have && st.size >= SMALLCHUNK && st.size >= pos && pos >= 0)
                newsize = total + (Ov_ssize_t)st.size - pos + 1;
            else
                newsize = total + (total >> 3) + 6;
        }
        if (newsize <= 0) {
            Ov_DECREF(result);
            OvErr_SetString(OvExc_OverflowError,
                            "unbounded read returned more bytes than a Orvane string can hold ");
            return nullptr;
        }
        if (OvString_GET_SIZE(result) < newsize && _OvString_Resize(&result, newsize) < 0)
            return nullptr;
        Ov_ssize_t want = newsize - total;
        // The runtime's count is limited; the loop fetches what is left in later rounds.
        if (want > MAX_CHUNK)
            want = MAX_CHUNK;
        int n;
        {
            RuntimeCall call;
            n = OvPlat_Read(self->fd, OvString_AS_STRING(result) + total, (unsigned int)want);
        }
        // Only a read of 0 bytes proves the end. A short read just leads to another round.
        if (n == 0)
            break;
        if (n > 0) {
            total += n;
            continue;
        }
        // A signal broke the read off. Its handlers run now, and the read is repeated unless one
        // of them raised.
        if (errno == EINTR) {
            if (OvErr_CheckSignals() < 0) {
                Ov_DECREF(result);
                return nullptr;
            }
            continue;
        }
        // A non-blocking descriptor has no more for now. What was gathered is returned; with
        // nothing gathered, None keeps this case apart from the empty string at the end of the
        // file.
        if (errno == EAGAIN) {
            if (total > 0)
                break;
            Ov_DECREF(result);
            Ov_RETURN_NONE;
        }
        Ov_DECREF(result);
        return raise_ioerror();
    }
    if (OvString_GET_SIZE(result) > total && _OvString_Resize(&result, total) < 0)
        return nullptr;
    return result;
}

OvObject *fileio_read(OvObject *op, OvObject *args)
{
    OvFileIOObject *self = as_fileio(op);
    if (self->fd < 0)
        return err_closed();
    if (!self->can_read)
        return err_mode("reading");
    Ov_ssize_t size = -1;
    if (!_OvArg_ParseTuple_SizeT(args, "|O&", &_OvIO_SizeArgument, &size))
        return nullptr;
    // A negative size, also the default without an argument, means everything up to the end.
    if (size < 0)
        return fileio_readall(op, nullptr);
    // Cut before the allocation, so a request for 3000000000 bytes allocates and reads at most
    // 2147483647.
    if (size > MAX_CHUNK)
        size = MAX_CHUNK;
    OvObject *bytes = OvString_FromStringAndSize(nullptr, size);
    if (bytes == nullptr)
        return nullptr;
    int n;
    {
        RuntimeCall call;
        n = OvPlat_Read(self->fd, OvString_AS_STRING(bytes), (unsigned int)size);
    }
    if (n < 0) {
        Ov_DECREF(bytes);
        if (errno == EAGAIN)
            Ov_RETURN_NONE;
        return raise_ioerror();
    }
    // The string was made for the full request, so a short read has to trim it; at the end of the
    // file n is 0 and the result is empty.
    if (n != size && _OvString_Resize(&bytes, n) < 0)
        return nullptr;
    return bytes;
}

// One _read into, or _write from, at most MAX_CHUNK bytes of the view, which is released:
// the count, None when the descriptor would block.
OvObject *transfer(OvFileIOObject *self, Ov_buffer *pbuf, bool writing)
{
    // A longer view is served only in part. The count returned tells the caller how far the call
    // came, and the rest needs another call.
    Ov_ssize_t len = pbuf->len < MAX_CHUNK ? pbuf->len : MAX_CHUNK;
    int n;
    {
        RuntimeCall call;
        n = writing ? OvPlat_Write(self->fd, pbuf->buf, (unsigned int)len)
                    : OvPlat_Read(self->fd, pbuf->buf, (unsigned int)len);
    }
    // The view is held throughout the call, which keeps its memory in place while the lock is
    // free, and is released here for success and failure alike. Callers must not release it again.
    OvBuffer_Release(pbuf);
    if (n < 0) {
        if (errno == EAGAIN)
            Ov_RETURN_NONE;
        return raise_ioerror();
    }
    return OvLong_FromSsize_t(n);
}

OvObject *fileio_readinto(OvObject *op, OvObject *args)
{
    OvFileIOObject *self = as_fileio(op);
    if (self->fd < 0)
        return err_closed();
    if (!self->can_read)
        return err_mode("reading");
    Ov_buffer pbuf;
    // The w* format accepts only objects with writable memory, since transfer reads directly into
    // it.
    if (!OvArg_ParseTuple(args, "w*", &pbuf))
        return nullptr;
    return transfer(self, &pbuf, false);
}

OvObject *fileio_write(OvObject *op, OvObject *args)
{
    OvFileIOObject *self = as_fileio(op);
    if (self->fd < 0)
        return err_closed();
    if (!self->can_write)
        return err_mode("writing");
    // Looks at the argument before parsing turns it into a plain view. The size test covers an
    // empty tuple, which the parser then reports.
    if (OvTuple_GET_SIZE(args) >= 1 && _OvIO_WarnUnicodeWrite(OvTuple_GET_ITEM(args, 0)) < 0)
        return nullptr;
    Ov_buffer pbuf;
    if (!OvArg_ParseTuple(args, "s*:write", &pbuf))
        return nullptr;
    return transfer(self, &pbuf, true);
}

// ---- positioning ----

OvObject *fileio_seek(OvObject *op, OvObject *args)
{
    OvFileIOObject *self = as_fileio(op);
    if (self->fd < 0)
        return err_closed();
    OvObject *posobj;
    int whence = 0;
    if (!OvArg_ParseTuple(args, "O|i", &posobj, &whence))
        return nullptr;
    return portable_lseek(self->fd, posobj, whence);
}

OvObject *fileio_tell(OvObject *op, OvObject *)
{
    OvFileIOObject *self = as_fileio(op);
    if (self->fd < 0)
        return err_closed();
    // An offset of 0 from the current position moves nothing and returns where the descriptor
    // stands.
    return portable_lseek(self->fd, nullptr, SEEK_CUR);
}

// The runtime cuts a file at its current position, so this seeks to the target, cuts, and seeks
// back. At position 100, truncate(40) saves 100, moves to 40, cuts there, returns to 100 and gives
// back 40; the position then lies past the end.
OvObject *fileio_truncate(OvObject *op, OvObject *args)
{
    OvFileIOObject *self = as_fileio(op);
    if (self->fd < 0)
        return err_closed();
    if (!self->can_write)
        return err_mode("writing");
    OvObject *posobj = nullptr;
    if (!OvArg_ParseTuple(args, "|O", &posobj))
        return nullptr;
    if (posobj == nullptr || posobj == Ov_None) {
        posobj = portable_lseek(self->fd, nullptr, SEEK_CUR);
        if (posobj == nullptr)
            return nullptr;
    } else {
        // Matches the new reference that the other branch gets from portable_lseek, so the paths
        // below can all release or return posobj in the same way.
        Ov_INCREF(posobj);
    }
    OvObject *oldpos = portable_lseek(self->fd, nullptr, SEEK_CUR);
    if (oldpos == nullptr) {
        Ov_DECREF(posobj);
        return nullptr;
    }
    OvObject *tmp = portable_lseek(self->fd, posobj, SEEK_SET);
    // A target that is not a valid position fails here, before the file has been cut.
    if (tmp == nullptr) {
        Ov_DECREF(posobj);
        Ov_DECREF(oldpos);
        return nullptr;
    }
    Ov_DECREF(tmp);
    int r, err;
    {
        RuntimeCall call;
        r = OvPlat_SetEndOfFile(self->fd);
    }
    // Saved because the seek back starts its own RuntimeCall, which clears errno.
    err = errno;
    tmp = portable_lseek(self->fd, oldpos, SEEK_SET);
    Ov_DECREF(oldpos);
    if (tmp == nullptr) {
        Ov_DECREF(posobj);
        return nullptr;
    }
    Ov_DECREF(tmp);
    // Reported only after the old position is restored, so a failed cut does not leave the
    // descriptor at the target.
    if (r < 0) {
        Ov_DECREF(posobj);
        errno = err;
        return raise_ioerror();
    }
    return posobj;
}

OvObject *fileio_seekable(OvObject *op, OvObject *)
{
    OvFileIOObject *self = as_fileio(op);
    if (self->fd < 0)
        return err_closed();
    // Asks by a seek that moves nothing and keeps the answer. A failed seek is the answer no, not
    // an error, so its exception is cleared.
    if (self->seekable_state < 0) {
        OvObject *pos = portable_lseek(self->fd, nullptr, SEEK_CUR);
        if (pos == nullptr) {
            OvErr_Clear();
            self->seekable_state = 0;
        } else {
            Ov_DECREF(pos);
            self->seekable_state = 1;
        }
    }
    return OvBool_FromLong(self->seekable_state != 0);
}

// ---- the rest ----

OvObject *fileio_close(OvObject *op, OvObject *)
{
    OvFileIOObject *self = as_fileio(op);
    // The base class's close runs first, while the descriptor is still open. Its failure does not
    // stop the descriptor from being closed or let go below.
    OvObject *base_close = OvObject_GetAttrString((OvObject *)&OvRawIOBase_Type, "close");
    OvObject *res = nullptr;
    if (base_close != nullptr) {
        res = OvObject_CallFunctionObjArgs(base_close, op, nullptr);
        Ov_DECREF(base_close);
    }
    // A borrowed descriptor is only forgotten and stays open for its owner.
    if (!self->closefd) {
        self->fd = -1;
        return res;
    }
    if (self->fd >= 0) {
        OvObject *type = nullptr, *value = nullptr, *tb = nullptr;
        // Sets the base class's exception aside, so that the descriptor is closed with none
        // pending; it is put back afterwards.
        if (res == nullptr)
            OvErr_Fetch(&type, &value, &tb);
        // If this fails too, its own error is the one raised and the earlier one is dropped.
        if (internal_close(self) < 0) {
            Ov_XDECREF(type);
            Ov_XDECREF(value);
            Ov_XDECREF(tb);
            Ov_XDECREF(res);
            return nullptr;
        }
        if (res == nullptr)
            OvErr_Restore(type, value, tb);
    }
    return res;
}

OvObject *fileio_readable(OvObject *op, OvObject *)
{
    if (as_fileio(op)->fd < 0)
        return err_closed();
    return OvBool_FromLong(as_fileio(op)->can_read);
}

OvObject *fileio_writable(OvObject *op, OvObject *)
{
    if (as_fileio(op)->fd < 0)
        return err_closed();
    return OvBool_FromLong(as_fileio(op)->can_write);
}

OvObject *fileio_fileno(OvObject *op, OvObject *)
{
    if (as_fileio(op)->fd < 0)
        return err_closed();
    return OvInt_FromLong(as_fileio(op)->fd);
}

OvObject *fileio_isatty(OvObject *op, OvObject *)
{
    OvFileIOObject *self = as_fileio(op);
    if (self->fd < 0)
        return err_closed();
    int r;
    {
        // Releases the lock like the other sections but leaves the parameter handler as it is.
        RuntimeCall call(false);
        r = OvPlat_IsTerminal(self->fd);
    }
    return OvBool_FromLong(r);
}

OvObject *fileio_repr(OvObject *op)
{
    OvFileIOObject *self = as_fileio(op);
    if (self->fd < 0)
        return OvString_FromString("<_io.FileIO [closed]>");
    OvObject *name = OvObject_GetAttrString(op, "name");
    // Only a missing name leads to the form with the descriptor number; other errors from the
    // lookup are passed on.
    if (name == nullptr) {
        if (!OvErr_ExceptionMatches(OvExc_AttributeError))
            return nullptr;
        OvErr_Clear();
        return OvString_FromFormat("<_io.FileIO fd=%d mode='%s'>", self->fd, mode_string(self));
    }
    OvObject *repr = OvObject_Repr(name);
    Ov_DECREF(name);
    if (repr == nullptr)
        return nullptr;
    // The name is already a repr with its own quotes, so the format adds none: name='a.txt'
    // mode='rb'.
    OvObject *res = OvString_FromFormat("<_io.FileIO name=%s mode='%s'>",
                                        OvString_AS_STRING(repr), mode_string(self));
    Ov_DECREF(repr);
    return res;
}

// These three getters work on a closed stream too and do not raise ValueError.
OvObject *fileio_get_closed(OvObject *op, void *) { return OvBool_FromLong(as_fileio(op)->fd < 0); }
OvObject *fileio_get_closefd(OvObject *op, void *) { return OvBool_FromLong(as_fileio(op)->closefd); }
OvObject *fileio_get_mode(OvObject *op, void *)
{
    return OvUnicodeUCS2_FromString(mode_string(as_fileio(op)));
}

int fileio_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_fileio(op)->instance_dict);
    return 0;
}

int fileio_clear(OvObject *op)
{
    Ov_CLEAR(as_fileio(op)->instance_dict);
    return 0;
}

void fileio_dealloc(OvObject *op)
{
    OvFileIOObject *self = as_fileio(op);
    // Runs first, while the object is whole, because closing still needs its fields. On a negative
    // result nothing is torn down and the object's memory is kept.
    if (_OvIOBase_DeallocClose(op) < 0)
        return;
    OvObject_GC_UnTrack(op);
    // Has to come before tp_free, while the memory that the weak references point to still exists.
    if (self->weaklist != nullptr)
        OvObject_ClearWeakRefs(op);
    Ov_CLEAR(self->instance_dict);
    Ov_TYPE(op)->tp_free(op);
}

// write is METH_VARARGS here, unlike in BytesIO, and fileio_write depends on it when it looks into
// the argument tuple before parsing.
OvMethodDef fileio_methods[] = {
    {"read", fileio_read, METH_VARARGS,
     "read(size: int) -> bytes.  read at most size bytes, returned as bytes.\n\n"
     "Only makes one system call, so less data may be returned than requested.\n"
     "In non-blocking mode, returns None if no data is available. On end-of-file,\n"
     "returns ''."},
    {"readall", fileio_readall, METH_NOARGS,
     "readall() -> bytes.  read all data from the file, returned as bytes.\n\n"
     "In non-blocking mode, returns as much as is immediately available,\n"
     "or None if no data is available.  On end-of-file, returns ''."},
    {"readinto", fileio_readinto, METH_VARARGS, "readinto() -> Same as RawIOBase.readinto()."},
    {"write", fileio_write, METH_VARARGS,
     "write(b: bytes) -> int.  Write bytes b to file, return number written.\n\n"
     "Only makes one system call, so not all of the data may be written.\n"
     "The number of bytes actually written is returned."},
    {"seek", fileio_seek, METH_VARARGS,
     "seek(offset: int[, whence: int]) -> int.  Move to new file position\n"
     "and return it.\n\nArgument offset is a byte count.  Optional argument whence\n"
     "defaults to 0 (offset from start of file, offset should be >= 0); other values\n"
     "are 1 (move relative to current position, positive or negative), and 2 (move\n"
     "relative to end of file, usually negative)."},
    {"tell", fileio_tell, METH_VARARGS, "tell() -> int.  Current file position"},
    {"truncate", fileio_truncate, METH_VARARGS,
     "truncate([size: int]) -> None.  Truncate the file to at most size bytes\n"
     "and return the truncated size.\n\n"
     "Size defaults to the current file position, as returned by tell().\n"
     "The current file position is unchanged."},
    {"close", fileio_close, METH_NOARGS,
     "close() -> None.  Close the file.\n\n"
     "A closed file cannot be used for further I/O operations.  close() may be\n"
     "called more than once without error."},
    {"seekable", fileio_seekable, METH_NOARGS, "seekable() -> bool.  True if file supports random-access."},
    {"readable", fileio_readable, METH_NOARGS, "readable() -> bool.  True if file was opened in a read mode."},
    {"writable", fileio_writable, METH_NOARGS, "writable() -> bool.  True if file was opened in a write mode."},
    {"fileno", fileio_fileno, METH_NOARGS, "fileno() -> int.  \"file descriptor\".\n\n"
     "This is needed for lower-level file interfaces, such the fcntl module."},
    {"isatty", fileio_isatty, METH_NOARGS, "isatty() -> bool.  True if the file is connected to a tty device."},
    {nullptr, nullptr, 0, nullptr},
};

OvGetSetDef fileio_getset[] = {
    {"closed", fileio_get_closed, nullptr, "True if the file is closed", nullptr},
    {"closefd", fileio_get_closefd, nullptr,
     "True if the file descriptor will be closed by close().", nullptr},
    {"mode", fileio_get_mode, nullptr, "String giving the file mode", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The two offsets tell the runtime where the weak list and the instance dict lie in the object.
// tp_new gives fd its closed value before tp_init can run, and fileio_init relies on that when it
// tests for an earlier descriptor.
OvTypeObject OvFileIO_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io.FileIO",
    .tp_basicsize = sizeof(OvFileIOObject),
    .tp_itemsize = 0,
    .tp_dealloc = fileio_dealloc,
    .tp_repr = fileio_repr,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "file(name: str[, mode: str]) -> file IO object\n"
              "\n"
              "Open a file.  The mode can be 'r', 'w' or 'a' for reading (default),\n"
              "writing or appending.  The file will be created if it doesn't exist\n"
              "when opened for writing or appending; it will be truncated when\n"
              "opened for writing.  Add a '+' to the mode to allow simultaneous\n"
              "reading and writing.",
    .tp_traverse = fileio_traverse,
    .tp_clear = fileio_clear,
    .tp_weaklistoffset = offsetof(OvFileIOObject, weaklist),
    .tp_methods = fileio_methods,
    .tp_getset = fileio_getset,
    .tp_dictoffset = offsetof(OvFileIOObject, instance_dict),
    .tp_init = fileio_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = fileio_new,
    .tp_free = OvObject_GC_Del,
};
