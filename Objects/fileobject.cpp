// File objects: a thin object over one C stdio stream. Opening, closing under the use count,
// buffering, line-end translation for 'U' files, reading, writing and positioning; and
// writing to file-like objects in general.
//
// Every C-runtime call on a stream runs without the interpreter lock and with the object's
// use count raised (see Unlocked), so that close() in another thread cannot pull the stream
// away underneath it.
#include "internal/core.h"
#include "internal/fileobject.h"
#include "platform/crtfile.h"
#include "platform/errnomap.h"

#include <errno.h>
#include <algorithm>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// A file object comes to life in two steps: _OvFile_InitFields records name, mode and flags, then
// _OvFile_OpenStream stores the stream in fp, whose null value means closed from then on. Reading
// takes either the block path, _OvFile_UniversalFread, or the line path, _OvFile_ReadLine; for 'U'
// files both carry newline_types and skip_next_lf over from call to call. Iteration keeps a block
// of its own in buf, so the other read methods refuse while it holds bytes and seek() drops it.
// Failures are noted as an errno value inside the unlocked section and raised once the lock is
// held again. The tables at the end bind the functions to the script-visible type.
OV_SOURCE_FILE("Objects\\fileobject");


extern "C" {
// Codec name that file_init hands to the "et" argument format when a name does not open by its own
// units. The pointer is not const, so another codec name can be put here at run time.
const char *Ov_FileSystemDefaultEncoding = "mbcs";
}

namespace {

// Sizes of the readers' buffers.
constexpr Ov_ssize_t READAHEAD_BUFSIZE = 8192;  // iteration block
constexpr size_t SMALLCHUNK = 8192;              // readlines block
// An unlimited read grows by a quarter of its size: 100, 125, 156, 195 bytes. The start has to be
// at least 4, because total >> 2 would otherwise be 0 and the string would stay full for good.
constexpr size_t LINE_BUFSIZE = 100;             // line reader start
// Has to stay below FGETS_LOCAL: the second pass starts at byte 99, on the NUL the first pass
// left, and takes the remaining 300 - 99 = 201 bytes.
constexpr size_t FGETS_FIRST = 100;              // fgets reader: first pass
constexpr size_t FGETS_LOCAL = 300;              // fgets reader: local buffer
// Items gathered under the lock before each unlocked run of writes in file_writelines; a round
// that yields fewer than this is the last one.
constexpr Ov_ssize_t WRITELINES_CHUNK = 1000;
constexpr int LINE_BUFFER_SIZE = 512;            // the specified runtime's BUFSIZ

// A section of C-runtime calls on f's stream: the use count is raised and the interpreter
// lock released for the object's lifetime. errno survives taking the lock back.
// relock()/unlock() take the lock for a moment inside the section.
class Unlocked {
public:
    // The count goes up while the lock is still held. In the other order a close() could run
    // between the two steps, see a count of zero and free the stream.
    explicit Unlocked(OvFileObject *f) : f_(f)
    {
        f_->unlocked_count++;
        save_ = OvEval_SaveThread();
    }
    // Takes the lock first and lowers the count second: unlocked_count is a plain field that
    // relies on the interpreter lock, so changing it earlier could lose an update made by another
    // thread.
    ~Unlocked()
    {
        relock();
        f_->unlocked_count--;
    }
    void relock()
    {
        int e = errno;
        OvEval_RestoreThread(save_);
        errno = e;
    }
    void unlock() { save_ = OvEval_SaveThread(); }
    // Not copyable, since a second destructor would restore the same thread state again and lower
    // the count twice.
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;

private:
    // Borrowed: no reference is taken, so the caller has to keep the file object alive for the
    // whole section.
    OvFileObject *f_;
    OvThreadState *save_;
};

// The interpreter lock alone released (no stream in use).
class LockReleased {
public:
    // Serves the close itself. By then fp is already null in the object, so no other thread can
    // find the stream and there is no use count to hold.
    LockReleased() : save_(OvEval_SaveThread()) {}
    ~LockReleased()
    {
        // Taking the lock may wait and make system calls that overwrite errno, so the value is
        // carried across.
        int e = errno;
        OvEval_RestoreThread(save_);
        errno = e;
    }
    LockReleased(const LockReleased &) = delete;
    LockReleased &operator=(const LockReleased &) = delete;

private:
    OvThreadState *save_;
};

// The runtime's invalid-parameter handler replaced by the ignoring one for a scope.
class IgnoreInvalidParameters {
public:
    IgnoreInvalidParameters()
        : old_(OvPlat_SetThreadInvalidParameterHandler(_Ov_IgnoreInvalidParameter))
    {
    }
    // Puts back the handler found on entry, so scopes can nest and an outer caller's handler is in
    // force again afterwards.
    ~IgnoreInvalidParameters() { OvPlat_SetThreadInvalidParameterHandler(old_); }
    IgnoreInvalidParameters(const IgnoreInvalidParameters &) = delete;
    IgnoreInvalidParameters &operator=(const IgnoreInvalidParameters &) = delete;

private:
    OvPlat_InvalidParameterHandler old_;
};

// A DeprecationWarning at stack level 1; -1 when a filter made it an error.
int warn_deprecated(const char *message)
{
    return OvErr_WarnEx(OvExc_DeprecationWarning, message, 1);
}

// A cast without a type test. The caller must already know that o is a file, from OvFile_Check or
// because the type's own tables led here.
inline OvFileObject *as_file(OvObject *o) { return (OvFileObject *)o; }

// IOError from the errno value of a failed call (a host value, translated on the way).
OvObject *raise_errno(int err)
{
    // The value was saved inside an unlocked section and may have been overwritten since; it
    // returns to errno because the exception builder reads it from there. The null file name
    // leaves the name out of the exception.
    errno = err;
    return OvErr_SetFromErrnoWithFilenameObject(OvExc_IOError, nullptr);
}

// IOError from errno, clearing the stream's error and end-of-file flags.
OvObject *raise_stream_error(FILE *fp, int err)
{
    raise_errno(err);
    // The error flag is sticky. Left set, it would make a later read that returns zero bytes at
    // end of file report this old failure again, since the readers tell the two apart with ferror.
    clearerr(fp);
    return nullptr;
}

// Returns null so that methods can return the call directly; callers with a bool or int result
// ignore it and return their own failure value.
OvObject *err_closed()
{
    OvErr_SetString(OvExc_ValueError, "I/O operation on closed file");
    return nullptr;
}

OvObject *err_mode(const char *action)
{
    OvErr_Format(OvExc_IOError, "File not open for %s", action);
    return nullptr;
}

// The read methods refuse while iteration holds unread data.
bool mixing_ok(OvFileObject *f)
{
    // The stream already stands behind the whole block, so a direct read would jump over what is
    // left in it. With 20 bytes of an 8192-byte block handed out, 8172 are unread and the call is
    // refused; a used-up block does not stand in the way.
    if (f->buf != nullptr && f->buf_end - f->buf_ptr > 0 && f->buf[0] != '\0') {
        OvErr_SetString(OvExc_ValueError, "Mixing iteration and read methods would lose data");
        return false;
    }
    return true;
}

// The checks at the start of a reading method (mixing: whether read-ahead data refuses it).
bool check_readable(OvFileObject *f, bool mixing = true)
{
    // Closed is tested before the mode, so a closed write-only file gives ValueError and not
    // IOError. file_iternext passes false for mixing, as it is the one that consumes the
    // read-ahead.
    if (f->fp == nullptr) {
        err_closed();
        return false;
    }
    if (!f->readable) {
        err_mode("reading");
        return false;
    }
    return !mixing || mixing_ok(f);
}

// Same order of tests as check_readable, but read-ahead data is not looked at: writing goes ahead
// even while iteration holds a block.
bool check_writable(OvFileObject *f)
{
    if (f->fp == nullptr) {
        err_closed();
        return false;
    }
    if (!f->writable) {
        err_mode("writing");
        return false;
    }
    return true;
}

// Null in buf alone means that there is no block. buf_ptr and buf_end keep their stale values, so
// code has to test buf before it uses them.
void drop_readahead(OvFileObject *f)
{
    if (f->buf != nullptr) {
        OvMem_Free(f->buf);
        f->buf = nullptr;
    }
}

}  // namespace

extern "C" {

// ---- filling, opening, closing ----

OvObject *_OvFile_RefuseDirectory(OvFileObject *f)
{
    // The object itself is returned as the sign of success, as a borrowed reference. A null stream
    // passes too, because file_init and OvFile_FromString fill the fields before anything is open.
    if (f->fp == nullptr)
        return (OvObject *)f;
    struct stat st;
    int r;
    {
        Unlocked u(f);
        r = fstat(fileno(f->fp), &st);
    }
    // A failing fstat counts as "not a directory": the stream stays usable and a real fault shows
    // up at the first read or write.
    if (r != 0 || !S_ISDIR(st.st_mode))
        return (OvObject *)f;
    // A fixed number, passed to OvPlat_ErrnoMessage as well, so that the number and the text in
    // the exception agree whatever errno.h of the host says.
    constexpr int EISDIR_NUMBER = 21;
    OvObject *v = Ov_BuildValue("(isO)", EISDIR_NUMBER, OvPlat_ErrnoMessage(EISDIR_NUMBER), f->name);
    if (v != nullptr) {
        OvErr_SetObject(OvExc_IOError, v);
        Ov_DECREF(v);
    }
    // The refused stream stays in f->fp. It is closed when the object is released, so callers must
    // not close it themselves.
    return nullptr;
}

// Resets an object for a new stream, both for a fresh one from file_new and for one that file_init
// runs on again. fp may be null when the opening comes later. The name gets a reference of its
// own, so the caller keeps its own to release.
OvObject *_OvFile_InitFields(OvFileObject *f, FILE *fp, OvObject *name, const char *mode,
                             int (*close_func)(FILE *))
{
    // Taken before the old name is released: when both are the same object, releasing first could
    // free it.
    Ov_INCREF(name);
    Ov_XDECREF(f->name);
    f->name = name;
    Ov_XDECREF(f->mode);
    // May be null after a failed allocation. The test waits until the remaining fields are set.
    f->mode = OvString_FromString(mode);
    Ov_XDECREF(f->encoding);
    Ov_XDECREF(f->errors);

    // Null means that the object does not own the stream: _OvFile_CloseStream then just forgets
    // the pointer.
    f->close_func = close_func;
    f->softspace = 0;
    // The flags follow the mode as the caller wrote it, not the rewritten one. For "U" binary
    // stays 0, although _OvFile_NormalizeMode has the stream opened as "rb".
    f->binary = strchr(mode, 'b') != nullptr;
    // A block left from iterating the previous stream belongs to nothing now.
    drop_readahead(f);
    f->univ_newline = strchr(mode, 'U') != nullptr;
    f->newline_types = 0;
    // Set while the last byte handed out came from a CR. An LF that follows it belongs to the same
    // line end and must be dropped, even if it arrives in a later call.
    f->skip_next_lf = 0;
    Ov_INCREF(Ov_None);
    f->encoding = Ov_None;
    Ov_INCREF(Ov_None);
    f->errors = Ov_None;
    // Worked out from scratch on each run: "r" and "U" give reading, "w" and "a" give writing, and
    // a '+' anywhere gives both.
    f->readable = f->writable = 0;
    if (strchr(mode, 'r') != nullptr || f->univ_newline)
        f->readable = 1;
    if (strchr(mode, 'w') != nullptr || strchr(mode, 'a') != nullptr)
        f->writable = 1;
    if (strchr(mode, '+') != nullptr)
        f->readable = f->writable = 1;

    // Left until here so that encoding and errors hold references again when file_dealloc releases
    // them. fp is still unset at this point, which is how OvFile_FromFile tells a stream that was
    // not stored from a refused directory.
    if (f->mode == nullptr)
        return nullptr;
    f->fp = fp;
    return _OvFile_RefuseDirectory(f);
}

// Accepts an opening letter followed by flags, where each group of flags may occur once. "rb+"
// passes; "rbt" fails because 'b' and 't' share text_kind; "rr" fails because 'r' is no flag. The
// result is 1 or 0 and no exception is set.
int _OvFile_VerifyRuntimeMode(const char *mode)
{
    const char *p = mode;
    while (*p == ' ')
        p++;
    if (*p != 'r' && *p != 'w' && *p != 'a')
        return 0;
    bool plus = false, temporary = false, del = false;
    bool text_kind = false, commit_kind = false, access_kind = false;
    for (p++; *p != '\0'; p++) {
        bool *seen;
        switch (*p) {
        case ' ':
        case 'N':
            // Goes on with the for loop, past the duplicate test below, so these two characters
            // may be repeated.
            continue;
        case '+':
            seen = &plus;
            break;
        case 'T':
            seen = &temporary;
            break;
        case 'D':
            seen = &del;
            break;
        case 'b':
        case 't':
            seen = &text_kind;
            break;
        case 'c':
        case 'n':
            seen = &commit_kind;
            break;
        case 'S':
        case 'R':
            seen = &access_kind;
            break;
        default:
            return 0;
        }
        // seen points at the group's marker, which makes this one test cover all the groups: a
        // second member of a group ends the check.
        if (*seen)
            return 0;
        *seen = true;
    }
    return 1;
}

// Rewrites the mode in place and can make it one character longer, as "U" becomes "rb", so the
// buffer needs room beyond the string. Returns 0, or -1 with an exception set. Without a 'U' the
// text is checked but not changed.
int _OvFile_NormalizeMode(char *mode)
{
    if (mode[0] == '\0') {
        OvErr_SetString(OvExc_ValueError, "empty mode string");
        return -1;
    }
    char *upos = strchr(mode, 'U');
    if (upos != nullptr) {
        // Removes the first 'U', moving the terminating NUL along. A second one stays and is
        // turned down by the check at the end: "rUU" becomes "rbU", in which 'U' is no known flag.
        memmove(upos, upos + 1, strlen(upos + 1) + 1);
        if (mode[0] == 'w' || mode[0] == 'a') {
            OvErr_SetString(OvExc_ValueError,
                            "universal newline mode can only be used with modes starting with 'r'");
            return -1;
        }
        // Lengths here include the NUL. "U+" is "+" by now, becomes "r+" in this step and "rb+" in
        // the next.
        if (mode[0] != 'r') {
            memmove(mode + 1, mode, strlen(mode) + 1);
            mode[0] = 'r';
        }
        // The readers translate line ends themselves and need to see the raw CR and LF bytes, so
        // the runtime must not translate them first.
        if (strchr(mode, 'b') == nullptr) {
            memmove(mode + 2, mode + 1, strlen(mode));
            mode[1] = 'b';
        }
    } else if (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a') {
        OvErr_Format(OvExc_ValueError,
                     "mode string must begin with one of 'r', 'w', 'a' or 'U', not '%.200s'", mode);
        return -1;
    }
    // Runs on the rewritten text, so for a 'U' mode the message shows that text and not what the
    // caller passed.
    if (!_OvFile_VerifyRuntimeMode(mode)) {
        OvErr_Format(OvExc_ValueError, "Invalid mode ('%.50s')", mode);
        return -1;
    }
    return 0;
}

// Opens the name already stored in f->name; _OvFile_InitFields therefore has to run first. name is
// the encoded path, or null when the unicode name alone is to be used. Success returns f as a
// borrowed reference.
OvObject *_OvFile_OpenStream(OvFileObject *f, const char *name, const char *mode)
{
    size_t len = strlen(mode);
    // Room for the NUL and for the characters that _OvFile_NormalizeMode may insert.
    char *newmode = (char *)OvMem_Malloc(len + 3);
    if (newmode == nullptr) {
        OvErr_NoMemory();
        return nullptr;
    }
    memcpy(newmode, mode, len + 1);
    OvObject *result = nullptr;
    FILE *fp = nullptr;
    int err = 0;

    if (_OvFile_NormalizeMode(newmode) != 0)
        goto done;
    // Tested before any open, since opening with 'w' would already have emptied the file.
    if (OvEval_GetRestricted()) {
        OvErr_SetString(OvExc_IOError, "file() constructor not accessible in restricted mode");
        goto done;
    }
    errno = 0;
    if (OvUnicode_Check(f->name)) {
        // The units become a host path with the lock held; the open runs without it.
        OvObject *host_name = OvPlat_EncodeWidePath(OvUnicode_AS_UNICODE(f->name),
                                                    OvUnicode_GET_SIZE(f->name));
        if (host_name == nullptr)
            goto done;
        {
            Unlocked u(f);
            fp = OvPlat_fopen(OvString_AS_STRING(host_name), newmode);
            err = errno;
        }
        Ov_DECREF(host_name);
    }
    // Used for a str name, and as a second try when a unicode name did not open and the caller
    // gave an encoded one too. file_init leaves name null when it opens by units, so there the
    // first failure stands.
    if (fp == nullptr && name != nullptr) {
        Unlocked u(f);
        fp = OvPlat_fopen(name, newmode);
        err = errno;
    }
    if (fp == nullptr) {
        // EINVAL can come from the mode as well as from the name, so the message mentions both.
        // With the mode cut to 50 characters the text is at most 79 long and fits the array.
        if (err == EINVAL) {
            char message[101];
            OvOS_snprintf(message, sizeof(message), "invalid mode ('%.50s') or filename", mode);
            OvObject *v = Ov_BuildValue("(isO)", OvPlat_ErrnoFromHost(err), message, f->name);
            if (v != nullptr) {
                OvErr_SetObject(OvExc_IOError, v);
                Ov_DECREF(v);
            }
        } else {
            // err was copied inside the section; errno may have changed since, and the exception
            // is built from errno.
            errno = err;
            OvErr_SetFromErrnoWithFilenameObject(OvExc_IOError, f->name);
        }
        goto done;
    }
    // Stored before the directory test, so that the object owns the stream, and closes it, even
    // when the test refuses it.
    f->fp = fp;
    result = _OvFile_RefuseDirectory(f);
done:
    OvMem_Free(newmode);
    return result;
}

// Returns None, the close function's nonzero status as an int, or null with an exception. Closing
// an already closed file gives None. If the close function itself fails, fp is null all the same
// and the close is not tried again.
OvObject *_OvFile_CloseStream(OvFileObject *f)
{
    if (f->fp == nullptr)
        Ov_RETURN_NONE;
    // A raised count means that another section is using the stream right now. Without a close
    // function nothing would be freed, so the count does not matter then.
    if (f->close_func != nullptr && f->unlocked_count > 0) {
        // A reference count of zero can be seen here when file_dealloc is the caller; a raised
        // count at that point is a fault in the counting and not in the script, hence the other
        // exception.
        if (Ov_REFCNT(f) > 0)
            OvErr_SetString(OvExc_IOError,
                            "close() called during concurrent operation on the same file object");
        else
            OvErr_SetString(OvExc_SystemError,
                            "OvFileObject locking error in destructor (refcnt <= 0 at close)");
        return nullptr;
    }
    // Closed from here on, for every thread.
    FILE *fp = f->fp;
    // Cleared before the lock is released below. Any thread that runs during the close finds a
    // closed file and not a stream that is being torn down.
    f->fp = nullptr;
    if (f->close_func != nullptr) {
        // Hidden while the close flushes, so that a close() elsewhere cannot free it.
        char *vbuf = f->setvbuf_buf;
        f->setvbuf_buf = nullptr;
        int sts, err;
        {
            LockReleased released;
            errno = 0;
            sts = f->close_func(fp);
            err = errno;
        }
        // Back in the object but not freed: file_close, file_init and file_dealloc free it once
        // this function has returned.
        f->setvbuf_buf = vbuf;
        if (sts == EOF)
            return raise_errno(err);
        // A close function may return a status other than EOF, such as the exit status of a
        // process behind a pipe. It goes to the caller as a number and is not treated as an error.
        if (sts != 0)
            return OvInt_FromLong(sts);
    }
    Ov_RETURN_NONE;
}

// ---- the exported interface ----

OvObject *OvFile_FromFile(FILE *fp, const char *name, const char *mode, int (*close_func)(FILE *))
{
    // Calls the allocation slot directly and leaves out tp_init, which would open a file. file_new
    // ignores its last two arguments, so nulls will do.
    OvFileObject *f = (OvFileObject *)OvFile_Type.tp_new(&OvFile_Type, nullptr, nullptr);
    if (f == nullptr)
        return nullptr;
    OvObject *o_name = OvString_FromString(name);
    if (o_name == nullptr) {
        // With a close function the stream belongs to this call, so it is closed on this failure.
        // f->fp is still null, and releasing f cannot close it a second time.
        if (close_func != nullptr && fp != nullptr)
            close_func(fp);
        Ov_DECREF(f);
        return nullptr;
    }
    if (_OvFile_InitFields(f, fp, o_name, mode, close_func) == nullptr) {
        // A directory's stream was stored and closes with the object; a stream that could not
        // be stored is closed here.
        if (f->fp == nullptr && close_func != nullptr && fp != nullptr)
            close_func(fp);
        Ov_DECREF(f);
        Ov_DECREF(o_name);
        return nullptr;
    }
    // _OvFile_InitFields took a reference of its own to the name.
    Ov_DECREF(o_name);
    return (OvObject *)f;
}

// Fills the fields without a stream first and opens afterwards. When the open fails, releasing f
// also closes a directory's stream that was stored before it was refused.
OvObject *OvFile_FromString(const char *name, const char *mode)
{
    OvFileObject *f = (OvFileObject *)OvFile_FromFile(nullptr, name, mode, OvPlat_fclose);
    if (f != nullptr && _OvFile_OpenStream(f, name, mode) == nullptr) {
        Ov_DECREF(f);
        return nullptr;
    }
    return (OvObject *)f;
}

// The pointer is borrowed and good for as long as the file stays open. A caller that uses it with
// the lock released has to bracket that use with OvFile_IncUseCount and OvFile_DecUseCount. Null,
// without an exception, for a closed file or another type.
FILE *OvFile_AsFile(OvObject *f)
{
    if (f == nullptr || !OvFile_Check(f))
        return nullptr;
    return as_file(f)->fp;
}

// A borrowed reference; null without an exception when f is not a file.
OvObject *OvFile_Name(OvObject *f)
{
    if (f == nullptr || !OvFile_Check(f))
        return nullptr;
    return as_file(f)->name;
}

// For code that works on the raw stream. Call it with the lock held and pair it with
// OvFile_DecUseCount: while the count is above zero, close() on a file with a close function
// raises an error.
void OvFile_IncUseCount(OvFileObject *f) { f->unlocked_count++; }

// Needs the lock as well, because the change to the count is not atomic.
void OvFile_DecUseCount(OvFileObject *f) { f->unlocked_count--; }

// Expects an open file, since fp is not tested. A negative size leaves the runtime's own buffering
// alone, 0 turns buffering off, 1 buffers by line in 512 bytes, and 8192 would give a full buffer
// of that size.
void OvFile_SetBufSize(OvObject *obj, int bufsize)
{
    OvFileObject *f = as_file(obj);
    if (bufsize < 0)
        return;
    {
        Unlocked u(f);
        // Writes out what the old buffer still holds before the stream is given another one.
        fflush(f->fp);
    }
    int type;
    size_t size = 0;
    if (bufsize == 0) {
        type = _IONBF;
    } else if (bufsize == 1) {
        type = _IOLBF;
        size = LINE_BUFFER_SIZE;
    } else {
        type = _IOFBF;
        size = (size_t)bufsize;
    }
    // The new buffer is in the stream's hands before the old one is freed.
    char *old = f->setvbuf_buf;
    // setvbuf accepts a null pointer and then finds storage of its own, so a failed allocation is
    // not reported here.
    f->setvbuf_buf = type == _IONBF ? nullptr : (char *)OvMem_Malloc(size);
    setvbuf(f->fp, f->setvbuf_buf, type, size);
    OvMem_Free(old);
}

// Returns 1 for success and 0 for failure, unlike the functions here that use 0 and -1. Both
// strings are made before either field changes, so a failure leaves the old pair in place.
int OvFile_SetEncodingAndErrors(OvObject *obj, const char *enc, const char *errors)
{
    OvFileObject *f = as_file(obj);
    OvObject *str = OvString_FromString(enc);
    if (str == nullptr)
        return 0;
    OvObject *oerrors;
    if (errors != nullptr) {
        oerrors = OvString_FromString(errors);
        if (oerrors == nullptr) {
            Ov_DECREF(str);
            return 0;
        }
    } else {
        oerrors = Ov_None;
        Ov_INCREF(oerrors);
    }
    Ov_DECREF(f->encoding);
    f->encoding = str;
    Ov_DECREF(f->errors);
    f->errors = oerrors;
    return 1;
}

// Also resets the error handler: with null for errors the field becomes None, which the writers
// read as "strict".
int OvFile_SetEncoding(OvObject *f, const char *enc)
{
    return OvFile_SetEncodingAndErrors(f, enc, nullptr);
}

// Sets the flag and returns its former value. For objects other than files it works through a
// softspace attribute; a failure there is cleared, so an object without the attribute counts as
// having held 0.
int OvFile_SoftSpace(OvObject *f, int newflag)
{
    if (f == nullptr)
        return 0;
    if (OvFile_Check(f)) {
        int old = as_file(f)->softspace;
        as_file(f)->softspace = newflag;
        return old;
    }
    int oldflag = 0;
    OvObject *v = OvObject_GetAttrString(f, "softspace");
    if (v == nullptr) {
        OvErr_Clear();
    } else {
        // A value that is not an int counts as 0.
        if (OvInt_Check(v))
            oldflag = (int)OvInt_AsLong(v);
        Ov_DECREF(v);
    }
    v = OvInt_FromLong(newflag);
    if (v == nullptr) {
        OvErr_Clear();
    } else {
        if (OvObject_SetAttrString(f, "softspace", v) != 0)
            OvErr_Clear();
        Ov_DECREF(v);
    }
    return oldflag;
}

// Writes str(v) with Ov_PRINT_RAW and repr(v) without it. A real file is printed to through its
// stream, and any other object through its write() method. Returns 0, or -1 with an exception set.
int OvFile_WriteObject(OvObject *v, OvObject *f, int flags)
{
    if (f == nullptr) {
        OvErr_SetString(OvExc_TypeError, "writeobject with NULL file");
        return -1;
    }
    if (OvFile_Check(f)) {
        OvFileObject *fobj = as_file(f);
        if (fobj->fp == nullptr) {
            err_closed();
            return -1;
        }
        // Unicode is encoded here just when the file has an encoding set; otherwise v goes to the
        // printing code as it is.
        if ((flags & Ov_PRINT_RAW) && OvUnicode_Check(v) && fobj->encoding != Ov_None) {
            const char *errors =
                fobj->errors != Ov_None ? OvString_AS_STRING(fobj->errors) : "strict";
            v = OvUnicodeUCS2_AsEncodedString(v, OvString_AS_STRING(fobj->encoding), errors);
            if (v == nullptr)
                return -1;
        } else {
            // Balances the release below, which in the other branch drops the newly encoded
            // string.
            Ov_INCREF(v);
        }
        // The lock is not released here, but the count still protects the stream: whatever code
        // runs while v is printed, a close() on this file from there is refused.
        fobj->unlocked_count++;
        int result = _OvObject_InternalPrint(v, fobj->fp, flags, 0);
        fobj->unlocked_count--;
        Ov_DECREF(v);
        return result;
    }
    OvObject *writer = OvObject_GetAttrString(f, "write");
    if (writer == nullptr)
        return -1;
    OvObject *value;
    if (!(flags & Ov_PRINT_RAW)) {
        value = OvObject_Repr(v);
    } else if (OvUnicode_Check(v)) {
        value = v;
        Ov_INCREF(value);
    } else {
        value = OvObject_Str(v);
    }
    // Each step passes a null on to the next, so one run of releases serves success and failure
    // alike and the first exception stays set.
    OvObject *args = value != nullptr ? OvTuple_Pack(1, value) : nullptr;
    Ov_XDECREF(value);
    OvObject *result = args != nullptr ? OvObject_Call(writer, args, nullptr) : nullptr;
    Ov_XDECREF(args);
    Ov_DECREF(writer);
    if (result == nullptr)
        return -1;
    Ov_DECREF(result);
    return 0;
}

// Writes up to the terminating NUL. A null f with an exception already pending keeps that
// exception, so the result of a failed lookup can be passed straight in.
int OvFile_WriteString(const char *s, OvObject *f)
{
    if (f == nullptr) {
        if (!OvErr_Occurred())
            OvErr_SetString(OvExc_SystemError, "null file for OvFile_WriteString");
        return -1;
    }
    if (OvFile_Check(f)) {
        OvFileObject *fobj = as_file(f);
        if (fobj->fp == nullptr) {
            err_closed();
            return -1;
        }
        int r, err;
        {
            Unlocked u(fobj);
            // Cleared first, so that an old value is not reported if the write fails without
            // setting errno.
            errno = 0;
            r = fputs(s, fobj->fp);
            err = errno;
        }
        // A failed write is reported, never passed off as written.
        if (r == EOF) {
            raise_stream_error(fobj->fp, err);
            return -1;
        }
        return 0;
    }
    // Calling a script method with an exception pending would mix up the two, so the write is left
    // out. The branch for real files does not make this test.
    if (OvErr_Occurred())
        return -1;
    OvObject *v = OvString_FromString(s);
    if (v == nullptr)
        return -1;
    int err = OvFile_WriteObject(v, f, Ov_PRINT_RAW);
    Ov_DECREF(v);
    return err;
}

// Takes an int, a long or an object with a fileno() method. The result is 0 or more, or -1 with an
// exception set.
int OvObject_AsFileDescriptor(OvObject *o)
{
    int fd;
    if (OvInt_Check(o)) {
        fd = (int)OvInt_AsLong(o);
    } else if (OvLong_Check(o)) {
        fd = _OvLong_AsInt(o);
    } else {
        OvObject *meth = OvObject_GetAttrString(o, "fileno");
        if (meth == nullptr) {
            // Replaces the lookup's own exception with one that fits the caller's argument.
            OvErr_SetString(OvExc_TypeError, "argument must be an int, or have a fileno() method");
            return -1;
        }
        OvObject *fno = OvObject_CallObject(meth, nullptr);
        Ov_DECREF(meth);
        if (fno == nullptr)
            return -1;
        if (OvInt_Check(fno)) {
            fd = (int)OvInt_AsLong(fno);
        } else if (OvLong_Check(fno)) {
            fd = _OvLong_AsInt(fno);
        } else {
            OvErr_SetString(OvExc_TypeError, "fileno() returned a non-integer");
            Ov_DECREF(fno);
            return -1;
        }
        Ov_DECREF(fno);
    }
    // -1 can be a failed conversion or the value itself. With an exception pending it is a
    // failure; a plain -1 goes on to the ValueError below.
    if (fd == -1 && OvErr_Occurred())
        return -1;
    if (fd < 0) {
        OvErr_Format(OvExc_ValueError, "file descriptor cannot be a negative integer (%i)", fd);
        return -1;
    }
    return fd;
}

// ---- universal-newline readers ----

size_t _OvFile_UniversalFread(char *buf, size_t n, FILE *stream, OvObject *fobj)
{
    // Line-end state lives in the file object, so without one the call fails in the manner of
    // fread: a zero count and errno set.
    if (fobj == nullptr || !OvFile_Check(fobj)) {
        errno = ENXIO;
        return 0;
    }
    OvFileObject *f = as_file(fobj);
    if (!f->univ_newline)
        return fread(buf, 1, n, stream);
    // Worked on in local copies, as the callers here run this without the interpreter lock, and
    // written back once at the end.
    int newlinetypes = f->newline_types;
    int skipnextlf = f->skip_next_lf;
    char *dst = buf;
    // n is the output space still free. Six bytes "ab\r\ncd" read into a six-byte buffer become
    // the five bytes "ab\ncd", which leaves n at 1, so another round reads one more byte.
    while (n > 0) {
        size_t nread = fread(dst, 1, n, stream);
        if (nread == 0)
            break;
        n -= nread;
        // Has to be settled before the translation, because dropped LFs raise n again and a full
        // read would then look short.
        bool shortread = n != 0;
        // Translate in place: the output never runs ahead of the input.
        const char *src = dst;
        while (nread-- > 0) {
            char c = *src++;
            if (c == '\r') {
                *dst++ = '\n';
                skipnextlf = 1;
            } else if (skipnextlf && c == '\n') {
                // The CR was already written as a line feed, so its LF disappears and its place
                // becomes free again. This also works across calls: with the flag left set, a
                // block that begins "\nx" yields "x".
                skipnextlf = 0;
                newlinetypes |= OvFile_NEWLINE_CRLF;
                ++n;
            } else {
                // A byte other than LF after a CR shows that the CR stood alone. An LF that gets
                // here had no CR before it.
                if (c == '\n')
                    newlinetypes |= OvFile_NEWLINE_LF;
                else if (skipnextlf)
                    newlinetypes |= OvFile_NEWLINE_CR;
                *dst++ = c;
                skipnextlf = 0;
            }
        }
        if (shortread) {
            // A CR as the very last byte of the file can no longer be half of a pair. If the read
            // was short for another reason, the question stays open and the flag goes over to the
            // next call.
            if (skipnextlf && feof(stream))
                newlinetypes |= OvFile_NEWLINE_CR;
            break;
        }
    }
    f->newline_types = newlinetypes;
    f->skip_next_lf = skipnextlf;
    return (size_t)(dst - buf);
}

// Works like fgets, with n counting the NUL, but turns each kind of line end into one LF. The
// object argument is unnamed and unused: no kinds are recorded and no state is left behind.
char *_OvFile_UniversalFgets(char *buf, int n, FILE *stream, OvObject *)
{
    if (n <= 0)
        return nullptr;
    char *p = buf;
    int c;
    // Holds the stream's own lock over the loop, which getc_unlocked requires when other threads
    // may use the stream.
    flockfile(stream);
    // With n of 5, at most four characters are stored and one byte is kept for the NUL.
    while (--n > 0 && (c = getc_unlocked(stream)) != EOF) {
        if (c == '\r') {
            // The pair is settled here: an LF after the CR belongs to it.
            *p++ = '\n';
            c = getc_unlocked(stream);
            // A byte that is not the LF of the pair starts the next line and goes back to the
            // stream; at end of file there is nothing to put back.
            if (c != '\n' && c != EOF)
                ungetc(c, stream);
            break;
        }
        *p++ = (char)c;
        if (c == '\n')
            break;
    }
    funlockfile(stream);
    *p = '\0';
    // Null when nothing was stored: at end of file, or with n of 1, where there is no room for a
    // character.
    return p == buf ? nullptr : buf;
}

// ---- line readers ----

// Where a pass of fgets into a region pre-filled with LF bytes stopped: the line's length
// within the region, or -1 when fgets filled the region without reaching a line end.
static Ov_ssize_t fgets_line_length(const char *region, size_t n)
{
    // The search is for LF and not for NUL, so NUL bytes within the line do not cut it short. A
    // region filled to the end holds no LF, because fgets overwrote every fill byte: 99 characters
    // and a NUL in 100 bytes give -1.
    const char *p = (const char *)memchr(region, '\n', n);
    if (p == nullptr)
        return -1;
    // "ab\n" leaves a, b, LF, NUL, so the LF at index 2 gives length 3. A last line "ab" leaves a,
    // b, NUL and then a fill byte at index 3, which gives 3 - 1 = 2. The bound keeps p[1] inside
    // the region when the LF found is its last byte.
    if (p + 1 < region + n && p[1] == '\0')
        return p + 1 - region;  // an LF of the file, followed by fgets's NUL
    return p - 1 - region;      // a fill byte: the line ends at the NUL before it
}

// Reads one line of any length from a file that needs no translation. Short lines are gathered in
// the local array, in passes of 100 and 201 bytes, and longer ones move to a growing str. An empty
// str means end of file.
OvObject *_OvFile_ReadLineFgets(OvFileObject *f, FILE *fp)
{
    char local[FGETS_LOCAL];
    char *pvfree = local;
    size_t nfree = FGETS_FIRST;
    for (;;) {
        char *r;
        {
            Unlocked u(f);
            // The fill has to be renewed before each fgets, since fgets_line_length recognises the
            // end of the text by the fill bytes behind it.
            memset(pvfree, '\n', nfree);
            r = fgets(pvfree, (int)nfree, fp);
        }
        if (r == nullptr) {
            // Clearing the flag lets a later call read data appended to the file in the meantime.
            // What earlier passes gathered is the line: nothing on the first pass, 99 bytes on the
            // second.
            clearerr(fp);
            if (OvErr_CheckSignals() < 0)
                return nullptr;
            return OvString_FromStringAndSize(local, pvfree - local);
        }
        Ov_ssize_t n = fgets_line_length(pvfree, nfree);
        if (n >= 0)
            return OvString_FromStringAndSize(local, pvfree - local + n);
        // Both passes are used up: the array now holds 299 characters and a NUL.
        if (pvfree != local)
            break;
        // The second pass overwrites the first one's NUL.
        pvfree = local + FGETS_FIRST - 1;
        nfree = FGETS_LOCAL - (FGETS_FIRST - 1);
    }

    // A long line: go on in a str that grows by a quarter.
    Ov_ssize_t total = (Ov_ssize_t)FGETS_LOCAL * 2;
    OvObject *v = OvString_FromStringAndSize(nullptr, total);
    if (v == nullptr)
        return nullptr;
    // Copies the 299 characters without the NUL, so the next region starts at index 299 of the
    // 600-byte string.
    memcpy(OvString_AS_STRING(v), local, FGETS_LOCAL - 1);
    Ov_ssize_t start = FGETS_LOCAL - 1;  // where the pass's region begins
    Ov_ssize_t linelen;
    for (;;) {
        char *region = OvString_AS_STRING(v) + start;
        size_t n = (size_t)(total - start);
        // fgets takes its size as an int, so a larger region is read in several passes.
        if (n > (size_t)INT32_MAX)
            n = (size_t)INT32_MAX;
        char *r;
        {
            Unlocked u(f);
            memset(region, '\n', n);
            r = fgets(region, (int)n, fp);
        }
        if (r == nullptr) {
            clearerr(fp);
            if (OvErr_CheckSignals() < 0) {
                Ov_DECREF(v);
                return nullptr;
            }
            linelen = start;
            break;
        }
        Ov_ssize_t found = fgets_line_length(region, n);
        if (found >= 0) {
            linelen = start + found;
            break;
        }
        // The pass was capped, and there is still room behind it. The next one begins on the NUL
        // just written, without growing the string.
        if (start + (Ov_ssize_t)n < total) {
            start += (Ov_ssize_t)n - 1;
            continue;
        }
        // Sizes run 600, 750, 937 and so on. The test before the addition keeps total from
        // overflowing.
        Ov_ssize_t increment = total >> 2;
        if (increment == 0 || total > OV_SSIZE_T_MAX - increment) {
            OvErr_SetString(OvExc_OverflowError, "line is longer than a Orvane string can hold");
            Ov_DECREF(v);
            return nullptr;
        }
        Ov_ssize_t prev = total;
        total += increment;
        // A failed resize has already released the string and set v to null, so there is nothing
        // left to release here.
        if (_OvString_Resize(&v, total) < 0)
            return nullptr;
        // Steps back onto the NUL at the end of the old size, index 599 after the first growth, so
        // that it does not stay inside the line.
        start = prev - 1;
    }
    if (linelen != total)
        _OvString_Resize(&v, linelen);
    return v;
}

// Reads one line, line feed included. n above 0 limits the bytes, and any other n means no limit.
// The caller must have checked that the file is open and readable. An empty string means end of
// file.
OvObject *_OvFile_ReadLine(OvFileObject *f, int n)
{
    FILE *fp = f->fp;
    // Unlimited reads without translation take the fgets path; the character loop below handles
    // limits and 'U' files.
    if (n <= 0 && !f->univ_newline)
        return _OvFile_ReadLineFgets(f, fp);
    Ov_ssize_t total = n > 0 ? n : (Ov_ssize_t)LINE_BUFSIZE;
    OvObject *v = OvString_FromStringAndSize(nullptr, total);
    if (v == nullptr)
        return nullptr;
    char *buf = OvString_AS_STRING(v);
    char *end = buf + total;
    bool univ = f->univ_newline != 0;

    for (;;) {
        // Any value other than LF and EOF will do. It is what the tests after the loop see if the
        // buffer was full at the start.
        int c = 'x';
        int err = 0;
        // Copied while the lock is held and written back after it is taken again, so the object's
        // fields are not touched inside the unlocked section.
        int newlinetypes = f->newline_types;
        int skipnextlf = f->skip_next_lf;
        {
            Unlocked u(f);
            flockfile(fp);
            if (univ) {
                while (buf != end && (c = getc_unlocked(fp)) != EOF) {
                    // For a file "a\r\nb" the first call stops at the CR and returns "a\n" with
                    // the flag set. The second finds the LF, drops it and goes on with "b".
                    if (skipnextlf) {
                        skipnextlf = 0;
                        if (c == '\n') {
                            // The LF of a CR LF pair: the CR already ended a line.
                            newlinetypes |= OvFile_NEWLINE_CRLF;
                            c = getc_unlocked(fp);
                            if (c == EOF)
                                break;
                        } else {
                            newlinetypes |= OvFile_NEWLINE_CR;
                        }
                    }
                    // Ends the line at once and does not look for the LF, which on a terminal or
                    // pipe could mean waiting for input that is not there yet.
                    if (c == '\r') {
                        skipnextlf = 1;
                        c = '\n';
                    } else if (c == '\n') {
                        newlinetypes |= OvFile_NEWLINE_LF;
                    }
                    *buf++ = (char)c;
                    if (c == '\n')
                        break;
                }
                if (c == EOF) {
                    err = errno;
                    // An interrupted read is not the end of the file: the LF of the pair may still
                    // come, so the CR is not counted as standing alone.
                    bool interrupted = ferror(fp) && err == EINTR;
                    if (!interrupted && skipnextlf)
                        newlinetypes |= OvFile_NEWLINE_CR;
                }
            } else {
                // The byte is stored before it is compared and the room is tested last. That is in
                // order because there is space for at least one byte whenever the loop starts.
                while ((c = getc_unlocked(fp)) != EOF && (*buf++ = (char)c) != '\n' && buf != end) {
                }
                if (c == EOF)
                    err = errno;
            }
            funlockfile(fp);
        }
        f->newline_types = newlinetypes;
        f->skip_next_lf = skipnextlf;
        if (c == '\n')
            break;
        if (c == EOF) {
            if (ferror(fp)) {
                // The bytes read so far stay in v and the loop resumes behind them, unless a
                // signal handler raised an exception.
                if (err == EINTR) {
                    if (OvErr_CheckSignals() < 0) {
                        Ov_DECREF(v);
                        return nullptr;
                    }
                    clearerr(fp);
                    continue;
                }
                raise_stream_error(fp, err);
                Ov_DECREF(v);
                return nullptr;
            }
            // Drops the end-of-file flag, so that a file which grows later can be read further.
            clearerr(fp);
            if (OvErr_CheckSignals() < 0) {
                Ov_DECREF(v);
                return nullptr;
            }
            break;
        }
        // The buffer is full.
        if (n > 0)
            break;
        // Kept as an offset, because the resize may move the string and leave buf and end pointing
        // at freed memory.
        Ov_ssize_t used = buf - OvString_AS_STRING(v);
        Ov_ssize_t increment = total >> 2;
        if (total > OV_SSIZE_T_MAX - increment) {
            OvErr_SetString(OvExc_OverflowError, "line is longer than a Orvane string can hold");
            Ov_DECREF(v);
            return nullptr;
        }
        total += increment;
        if (_OvString_Resize(&v, total) < 0)
            return nullptr;
        buf = OvString_AS_STRING(v) + used;
        end = OvString_AS_STRING(v) + total;
    }
    Ov_ssize_t used = buf - OvString_AS_STRING(v);
    // Cuts the string to what was read: a limit of 1000 and a line of 20 bytes give a string of
    // 20. If the resize fails, v is null and that is what gets returned.
    if (used != total)
        _OvString_Resize(&v, used);
    return v;
}

// n above 0 reads at most that many bytes and 0 reads a whole line with its line feed. A negative
// n reads a whole line, strips the line feed and raises EOFError at the end of the input. Objects
// other than files are read through their readline() method.
OvObject *OvFile_GetLine(OvObject *f, int n)
{
    if (f == nullptr) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvObject *result;
    if (OvFile_Check(f)) {
        OvFileObject *fo = as_file(f);
        if (!check_readable(fo))
            return nullptr;
        result = _OvFile_ReadLine(fo, n);
    } else {
        OvObject *reader = OvObject_GetAttrString(f, "readline");
        if (reader == nullptr)
            return nullptr;
        if (n <= 0) {
            result = OvObject_CallObject(reader, nullptr);
        } else {
            OvObject *args = Ov_BuildValue("(i)", n);
            result = args != nullptr ? OvObject_CallObject(reader, args) : nullptr;
            Ov_XDECREF(args);
        }
        Ov_DECREF(reader);
        // A readline() written in script can return anything, and the code below handles just
        // these two types.
        if (result != nullptr && !OvString_Check(result) && !OvUnicode_Check(result)) {
            Ov_DECREF(result);
            OvErr_SetString(OvExc_TypeError, "object.readline() returned non-string");
            return nullptr;
        }
    }
    if (n >= 0 || result == nullptr)
        return result;
    // The line without its line feed; an empty one is the end of the input.
    bool is_str = OvString_Check(result);
    Ov_ssize_t len = is_str ? OvString_GET_SIZE(result) : OvUnicode_GET_SIZE(result);
    // A blank line still has its line feed here, so its length is 1. Length 0 can therefore stand
    // for the end of the input.
    if (len == 0) {
        Ov_DECREF(result);
        OvErr_SetString(OvExc_EOFError, "EOF when reading a line");
        return nullptr;
    }
    bool ends_in_lf = is_str ? OvString_AS_STRING(result)[len - 1] == '\n'
                             : OvUnicode_AS_UNICODE(result)[len - 1] == '\n';
    if (!ends_in_lf)
        return result;
    // Shortened in place when this is the sole reference. A string that others hold as well must
    // not change under them, so it is copied instead.
    if (Ov_REFCNT(result) == 1) {
        if (is_str)
            _OvString_Resize(&result, len - 1);
        else
            OvUnicodeUCS2_Resize(&result, len - 1);
        return result;
    }
    OvObject *v = is_str ? OvString_FromStringAndSize(OvString_AS_STRING(result), len - 1)
                         : OvUnicodeUCS2_FromUnicode(OvUnicode_AS_UNICODE(result), len - 1);
    Ov_DECREF(result);
    return v;
}

// ---- read-ahead for iteration ----

int _OvFile_ReadAhead(OvFileObject *f, OvReadAheadBuffer *rab, Ov_ssize_t bufsize)
{
    // Unread bytes make the call a no-op; a used-up block is freed before a new one is allocated.
    if (rab->buf != nullptr) {
        if (rab->buf_end - rab->buf_ptr >= 1)
            return 0;
        OvMem_Free(rab->buf);
        rab->buf = nullptr;
    }
    if (bufsize < 0 || (rab->buf = (char *)OvMem_Malloc((size_t)bufsize)) == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    size_t chunksize;
    int err;
    {
        Unlocked u(f);
        errno = 0;
        chunksize = _OvFile_UniversalFread(rab->buf, (size_t)bufsize, f->fp, (OvObject *)f);
        err = errno;
    }
    // An error counts when nothing was read. If some bytes arrived before it, they are handed out
    // first.
    if (chunksize == 0 && ferror(f->fp)) {
        raise_stream_error(f->fp, err);
        OvMem_Free(rab->buf);
        rab->buf = nullptr;
        return -1;
    }
    rab->buf_ptr = rab->buf;
    // At end of file the block is kept with both pointers equal. _OvFile_ReadAheadLine sees a
    // block of length 0 and reports the end, again on later calls, without reading the stream
    // until something drops the block.
    rab->buf_end = rab->buf + chunksize;
    return 0;
}

// Recursive: skip is the number of bytes of this line found in earlier blocks. The innermost call
// knows the full length and allocates the string, and each caller then fills in its own part. With
// 100 bytes left in one block and 30 up to the LF in the next, the inner call makes 130 bytes and
// writes from offset 100, the outer one from 0.
OvObject *_OvFile_ReadAheadLine(OvFileObject *f, OvReadAheadBuffer *rab, Ov_ssize_t skip,
                                Ov_ssize_t bufsize)
{
    if (rab->buf == nullptr && _OvFile_ReadAhead(f, rab, bufsize) < 0)
        return nullptr;
    Ov_ssize_t len = rab->buf_end - rab->buf_ptr;
    // The end of the file ends the line as well. Only the earlier parts remain, and their callers
    // fill them in; with skip 0 the result is empty, which stands for the end.
    if (len == 0)
        return OvString_FromStringAndSize(nullptr, skip);
    char *nl = (char *)memchr(rab->buf_ptr, '\n', (size_t)len);
    if (nl != nullptr) {
        nl++;
        len = nl - rab->buf_ptr;
        OvObject *s = OvString_FromStringAndSize(nullptr, skip + len);
        if (s == nullptr)
            return nullptr;
        memcpy(OvString_AS_STRING(s) + skip, rab->buf_ptr, (size_t)len);
        rab->buf_ptr = nl;
        // Freed as soon as its last byte is handed out, so that the next call reads a new block
        // and the read methods are not refused.
        if (nl == rab->buf_end) {
            OvMem_Free(rab->buf);
            rab->buf = nullptr;
        }
        return s;
    }
    // The line goes on past this block: read the rest first, then copy this part in front.
    char *block = rab->buf;
    char *ptr = rab->buf_ptr;
    // The block now belongs to this call; the null makes the inner call read the next one. Sizes
    // grow by a quarter, 8192 and then 10240, which limits the depth of the recursion for long
    // lines.
    rab->buf = nullptr;
    OvObject *s = _OvFile_ReadAheadLine(f, rab, skip + len, bufsize + (bufsize >> 2));
    if (s != nullptr)
        memcpy(OvString_AS_STRING(s) + skip, ptr, (size_t)len);
    // Needed whether or not the inner call succeeded, as nothing else points to the block any
    // more.
    OvMem_Free(block);
    return s;
}

// ---- buffer sizes ----

size_t _OvFile_NewBufferSize(OvFileObject *f, size_t currentsize)
{
    // Sizes and positions are 32-bit: a value out of that range counts as unknown.
    bool known = false;
    // Guesses how large the buffer for reading to the end should be, from the file's size and
    // position where both are known, and otherwise by steady growth.
    Ov_long end = 0, pos = 0;
    {
        Unlocked u(f);
        int fd = fileno(f->fp);
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size <= INT32_MAX) {
            end = (Ov_long)st.st_size;
            // Shows whether the descriptor can seek at all. The position that counts is the one
            // from ftello, which allows for bytes already held in the stream's buffer.
            off_t p = lseek(fd, 0, SEEK_CUR);
            if (p >= 0)
                p = ftello(f->fp);
            if (p < 0)
                clearerr(f->fp);
            if (p >= 0 && p <= INT32_MAX) {
                pos = (Ov_long)p;
                known = true;
            }
        }
    }
    // With 5000 bytes in the file and the position at 1000, a current size of 0 gives 4001. The
    // extra byte makes the read come out short at the end of the file, so file_read can stop
    // without growing the string.
    if (known && end > pos)
        return currentsize + (size_t)(end - pos) + 1;
    // For pipes, terminals and files that have grown: sizes run 0, 6, 12, 19 and on, by an eighth
    // plus 6, so even a size of 0 makes progress.
    return currentsize + (currentsize >> 3) + 6;
}

}  // extern "C"

// ---- methods ----

namespace {

// One block read without the lock into buf: *got bytes, the errno of the read, and whether a
// signal interrupted it. An interrupted read clears the stream's error and runs the signal
// handlers; false when one of them raised.
bool read_block(OvFileObject *f, char *buf, size_t n, size_t *got, int *err, bool *interrupted)
{
    FILE *fp = f->fp;
    {
        Unlocked u(f);
        // Cleared so that the EINTR test below cannot be misled by a value left over from an
        // earlier call.
        errno = 0;
        *got = _OvFile_UniversalFread(buf, n, fp, (OvObject *)f);
        *err = errno;
        *interrupted = ferror(fp) && *err == EINTR;
    }
    if (*interrupted) {
        // Comes before the handlers run, so that the stream is usable again even when one of them
        // raises. *got may be above zero for an interrupted read, and callers have to keep those
        // bytes.
        clearerr(fp);
        if (OvErr_CheckSignals() < 0)
            return false;
    }
    return true;
}

// Translates between two conventions: in script a size of 0 means an empty string and a negative
// or absent one no limit, whereas _OvFile_ReadLine takes 0 for no limit.
OvObject *file_readline(OvObject *self, OvObject *args)
{
    OvFileObject *f = as_file(self);
    int n = -1;
    if (!check_readable(f))
        return nullptr;
    if (!OvArg_ParseTuple(args, "|i:readline", &n))
        return nullptr;
    if (n == 0)
        return OvString_FromString("");
    if (n < 0)
        n = 0;
    return _OvFile_ReadLine(f, n);
}

// Reads into a string of the requested size, or of an estimated size that grows when reading to
// the end, and cuts it to what arrived.
OvObject *file_read(OvObject *self, OvObject *args)
{
    OvFileObject *f = as_file(self);
    Ov_long bytesrequested = -1;
    if (!check_readable(f))
        return nullptr;
    if (!OvArg_ParseTuple(args, "|l:read", &bytesrequested))
        return nullptr;
    // A negative request means the whole rest of the file, for which the size is an estimate that
    // later rounds may enlarge.
    size_t buffersize =
        bytesrequested < 0 ? _OvFile_NewBufferSize(f, 0) : (size_t)bytesrequested;
    if (buffersize > (size_t)OV_SSIZE_T_MAX) {
        OvErr_SetString(OvExc_OverflowError,
                        "requested number of bytes is more than a Orvane string can hold");
        return nullptr;
    }
    OvObject *v = OvString_FromStringAndSize(nullptr, (Ov_ssize_t)buffersize);
    if (v == nullptr)
        return nullptr;
    FILE *fp = f->fp;
    size_t bytesread = 0;
    for (;;) {
        size_t chunksize;
        bool interrupted;
        int err;
        if (!read_block(f, OvString_AS_STRING(v) + bytesread, buffersize - bytesread, &chunksize,
                        &err, &interrupted)) {
            Ov_DECREF(v);
            return nullptr;
        }
        if (chunksize == 0) {
            // Nothing arrived and a signal was the cause; its handlers have run without raising,
            // so the same read is tried again.
            if (interrupted)
                continue;
            // Zero bytes without an error is the end of the file.
            if (!ferror(fp))
                break;
            clearerr(fp);
            // A stream without data for now gives back what it had.
            if (bytesread > 0 && (err == EWOULDBLOCK || err == EAGAIN))
                break;
            raise_errno(err);
            Ov_DECREF(v);
            return nullptr;
        }
        bytesread += chunksize;
        // An interrupted short read does not end the loop here: it falls through and asks for the
        // rest.
        if (bytesread < buffersize && !interrupted) {
            // A short read. At end of file, seek back to where it is, so that data added to the
            // file later is read afterwards.
            {
                Unlocked u(f);
                // ftello and fseeko can fail on a stream that cannot seek; the scope keeps the
                // parameter handler quiet while their results are tested.
                IgnoreInvalidParameters ignore;
                if (feof(fp)) {
                    off_t pos = ftello(fp);
                    if (pos >= 0) {
                        rewind(fp);
                        fseeko(fp, pos, SEEK_SET);
                    }
                }
            }
            clearerr(fp);
            break;
        }
        if (bytesread < buffersize)
            continue;
        // A fixed request has been filled. Below this point the whole file is wanted and the
        // estimate has been used up, so the string must grow.
        if (bytesrequested >= 0)
            break;
        size_t newsize = _OvFile_NewBufferSize(f, buffersize);
        if (newsize > (size_t)OV_SSIZE_T_MAX || newsize < buffersize) {
            OvErr_SetString(OvExc_OverflowError,
                            "requested number of bytes is more than a Orvane string can hold");
            Ov_DECREF(v);
            return nullptr;
        }
        buffersize = newsize;
        if (_OvString_Resize(&v, (Ov_ssize_t)buffersize) < 0)
            return nullptr;
    }
    if (bytesread != buffersize)
        _OvString_Resize(&v, (Ov_ssize_t)bytesread);
    return v;
}

// Fills the caller's buffer until it is full or the file ends, and returns the number of bytes
// stored. The view pins that memory, so each way out after the parsing has to release it.
OvObject *file_readinto(OvObject *self, OvObject *args)
{
    OvFileObject *f = as_file(self);
    if (!check_readable(f))
        return nullptr;
    Ov_buffer pbuf;
    if (!OvArg_ParseTuple(args, "w*", &pbuf))
        return nullptr;
    FILE *fp = f->fp;
    char *ptr = (char *)pbuf.buf;
    size_t ntodo = (size_t)pbuf.len;
    size_t ndone = 0;
    while (ntodo > 0) {
        size_t nnow;
        bool interrupted;
        int err;
        if (!read_block(f, ptr + ndone, ntodo, &nnow, &err, &interrupted)) {
            OvBuffer_Release(&pbuf);
            return nullptr;
        }
        if (nnow == 0) {
            // Bytes from earlier rounds are already counted in ndone, so the repeated read goes on
            // behind them.
            if (interrupted)
                continue;
            if (!ferror(fp))
                break;
            raise_stream_error(fp, err);
            OvBuffer_Release(&pbuf);
            return nullptr;
        }
        ndone += nnow;
        ntodo -= nnow;
    }
    OvBuffer_Release(&pbuf);
    return OvInt_FromSsize_t((Ov_ssize_t)ndone);
}

// Reads blocks and cuts them into lines. The unfinished line at the end of a block moves to the
// front of the buffer, and the next read goes in behind it.
OvObject *file_readlines(OvObject *self, OvObject *args)
{
    OvFileObject *f = as_file(self);
    Ov_long sizehint = 0;
    if (!check_readable(f))
        return nullptr;
    if (!OvArg_ParseTuple(args, "|l:readlines", &sizehint))
        return nullptr;
    OvObject *list = OvList_New(0);
    if (list == nullptr)
        return nullptr;
    FILE *fp = f->fp;
    char small_buffer[SMALLCHUNK];
    char *buffer = small_buffer;
    size_t buffersize = SMALLCHUNK;
    // A str used as plain growing memory. It replaces the array on the stack once a line does not
    // fit there.
    OvObject *big_buffer = nullptr;
    size_t nfilled = 0, totalread = 0;
    bool shortread = false;
    for (;;) {
        size_t nread = 0;
        int err = 0;
        // After a short read no further fread is made: on a terminal it would wait for a second
        // end-of-file key. nread stays 0 and the loop takes its normal way out.
        if (!shortread) {
            Unlocked u(f);
            errno = 0;
            nread = _OvFile_UniversalFread(buffer + nfilled, buffersize - nfilled, fp, self);
            err = errno;
            shortread = nread < buffersize - nfilled;
        }
        if (nread == 0) {
            // From here sizehint above 0 means that the loop stopped because of the hint. A last
            // line without a line end is then taken as it is, and not read on.
            sizehint = 0;
            if (!ferror(fp))
                break;
            if (err == EINTR) {
                if (OvErr_CheckSignals() < 0)
                    goto error;
                clearerr(fp);
                shortread = false;
                continue;
            }
            raise_stream_error(fp, err);
            goto error;
        }
        totalread += nread;
        // Just the new bytes are searched, since the nfilled bytes before them are known to hold
        // no LF.
        char *p = (char *)memchr(buffer + nfilled, '\n', nread);
        if (p == nullptr) {
            // No line end yet: double the buffer.
            nfilled += nread;
            if (buffersize > (size_t)OV_SSIZE_T_MAX / 2) {
                OvErr_SetString(OvExc_OverflowError,
                                "line is longer than a Orvane string can hold");
                goto error;
            }
            buffersize *= 2;
            if (big_buffer == nullptr) {
                big_buffer = OvString_FromStringAndSize(nullptr, (Ov_ssize_t)buffersize);
                if (big_buffer == nullptr)
                    goto error;
                buffer = OvString_AS_STRING(big_buffer);
                // Needed once, on the move from the stack array; later growth goes through the
                // resize, which keeps the contents.
                memcpy(buffer, small_buffer, nfilled);
            } else {
                if (_OvString_Resize(&big_buffer, (Ov_ssize_t)buffersize) < 0)
                    goto error;
                buffer = OvString_AS_STRING(big_buffer);
            }
            continue;
        }
        // Every complete line becomes an item; an incomplete one moves to the front.
        char *end = buffer + nfilled + nread;
        char *q = buffer;
        // Runs at least once, as p points at an LF on entry. "a\nbc\nd" gives the items "a\n" and
        // "bc\n" and leaves "d" as one byte for the next round.
        do {
            p++;
            OvObject *line = OvString_FromStringAndSize(q, p - q);
            if (line == nullptr)
                goto error;
            int r = OvList_Append(list, line);
            Ov_DECREF(line);
            if (r != 0)
                goto error;
            q = p;
            p = (char *)memchr(p, '\n', (size_t)(end - p));
        } while (p != nullptr);
        nfilled = (size_t)(end - q);
        // The two ranges can overlap when the unfinished part is long, which rules out memcpy.
        memmove(buffer, q, nfilled);
        if (sizehint > 0 && totalread >= (size_t)sizehint)
            break;
    }
    if (nfilled != 0) {
        OvObject *line = OvString_FromStringAndSize(buffer, (Ov_ssize_t)nfilled);
        if (line == nullptr)
            goto error;
        if (sizehint > 0) {
            // Reading stopped at the hint inside a line: finish that line.
            OvObject *rest = _OvFile_ReadLine(f, 0);
            if (rest == nullptr) {
                Ov_DECREF(line);
                goto error;
            }
            // Releases the old line and stores the joined one, or null on failure, which is why
            // line is tested afterwards.
            OvString_Concat(&line, rest);
            Ov_DECREF(rest);
            if (line == nullptr)
                goto error;
        }
        int r = OvList_Append(list, line);
        Ov_DECREF(line);
        if (r != 0)
            goto error;
    }
    Ov_XDECREF(big_buffer);
    return list;
error:
    Ov_XDECREF(big_buffer);
    Ov_DECREF(list);
    return nullptr;
}

// Gets a pointer and a length from the argument, under the lock, and writes them in one unlocked
// fwrite. Whatever owns those bytes has to stay alive until the write is over.
OvObject *file_write(OvObject *self, OvObject *args)
{
    OvFileObject *f = as_file(self);
    if (!check_writable(f))
        return nullptr;
    Ov_buffer pbuf;
    bool have_view = false;
    OvObject *encoded = nullptr;
    const char *s;
    Ov_ssize_t n;
    // A binary file takes the raw bytes of any object with a buffer. A text file treats str and
    // unicode apart and asks other objects for character data.
    if (f->binary) {
        if (!OvArg_ParseTuple(args, "s*", &pbuf))
            return nullptr;
        have_view = true;
        s = (const char *)pbuf.buf;
        n = pbuf.len;
    } else {
        OvObject *text;
        if (!OvArg_ParseTuple(args, "O", &text))
            return nullptr;
        if (OvString_Check(text)) {
            s = OvString_AS_STRING(text);
            n = OvString_GET_SIZE(text);
        } else if (OvUnicode_Check(text)) {
            // Unicode takes the file's encoding (the default one when it has none).
            const char *enc = f->encoding != Ov_None ? OvString_AS_STRING(f->encoding)
                                                     : OvUnicodeUCS2_GetDefaultEncoding();
            const char *errors = f->errors != Ov_None ? OvString_AS_STRING(f->errors) : "strict";
            // Held until after the write, because s points into it.
            encoded = OvUnicodeUCS2_AsEncodedString(text, enc, errors);
            if (encoded == nullptr)
                return nullptr;
            s = OvString_AS_STRING(encoded);
            n = OvString_GET_SIZE(encoded);
        } else if (OvObject_AsCharBuffer(text, &s, &n) != 0) {
            return nullptr;
        }
    }
    f->softspace = 0;
    bool failed = false;
    int err = 0;
    {
        Unlocked u(f);
        errno = 0;
        size_t n2 = fwrite(s, 1, (size_t)n, f->fp);
        // Compares the count and looks at the error flag too, so a failure that the stream has
        // already noted is reported even if all the bytes were accepted.
        if (n2 != (size_t)n || ferror(f->fp)) {
            failed = true;
            err = errno;
        }
    }
    // Releasing a view touches the exporting object, so it waits until the section has ended and
    // the lock is held again.
    if (have_view)
        OvBuffer_Release(&pbuf);
    Ov_XDECREF(encoded);
    if (failed)
        return raise_stream_error(f->fp, err);
    Ov_RETURN_NONE;
}

// Works in rounds of up to 1000 items: collect, convert and check under the lock, then write
// without it. An error in a later round leaves the earlier rounds written.
OvObject *file_writelines(OvObject *self, OvObject *seq)
{
    OvFileObject *f = as_file(self);
    if (!check_writable(f))
        return nullptr;
    bool islist = OvList_Check(seq);
    OvObject *list = nullptr, *it = nullptr, *result = nullptr;
    if (!islist) {
        it = OvObject_GetIter(seq);
        if (it == nullptr) {
            OvErr_SetString(OvExc_TypeError, "writelines() requires an iterable argument");
            return nullptr;
        }
        // The slots start out empty and are reused in each round; OvList_SetItem releases what a
        // slot held before.
        list = OvList_New(WRITELINES_CHUNK);
        if (list == nullptr)
            goto error;
    }
    for (Ov_ssize_t index = 0;; index += WRITELINES_CHUNK) {
        Ov_ssize_t j;
        if (islist) {
            Ov_XDECREF(list);
            // A private copy of the stretch. It holds its own references, so a thread that changes
            // the caller's list during the unlocked writes cannot free the strings.
            list = OvList_GetSlice(seq, index, index + WRITELINES_CHUNK);
            if (list == nullptr)
                goto error;
            j = OvList_GET_SIZE(list);
        } else {
            for (j = 0; j < WRITELINES_CHUNK; j++) {
                OvObject *line = OvIter_Next(it);
                // Null means either the end of the iterator or an exception in it, and just the
                // pending exception tells them apart.
                if (line == nullptr) {
                    if (OvErr_Occurred())
                        goto error;
                    break;
                }
                OvList_SetItem(list, j, line);
            }
            // The iterator may have closed the file.
            if (f->fp == nullptr) {
                err_closed();
                goto error;
            }
        }
        // Happens for an empty input and for exact multiples: 2000 items fill two rounds, and the
        // third finds none.
        if (j == 0)
            break;
        // Items other than str become the str of their bytes.
        for (Ov_ssize_t i = 0; i < j; i++) {
            OvObject *v = OvList_GET_ITEM(list, i);
            if (OvString_Check(v))
                continue;
            const char *buffer;
            Ov_ssize_t len;
            int r = f->binary ? OvObject_AsReadBuffer(v, (const void **)&buffer, &len)
                              : OvObject_AsCharBuffer(v, &buffer, &len);
            if (r != 0) {
                OvErr_SetString(OvExc_TypeError,
                                "writelines() argument must be a sequence of strings");
                goto error;
            }
            OvObject *line = OvString_FromStringAndSize(buffer, len);
            if (line == nullptr)
                goto error;
            // Replaces the item in the private list, so the caller's own list keeps its objects.
            // The list takes over the reference to line.
            OvList_SetItem(list, i, line);
        }
        f->softspace = 0;
        bool failed = false;
        int err = 0;
        {
            Unlocked u(f);
            errno = 0;
            // No references change in this loop, and the list keeps the strings alive, so it can
            // run without the interpreter lock.
            for (Ov_ssize_t i = 0; i < j; i++) {
                OvObject *line = OvList_GET_ITEM(list, i);
                size_t len = (size_t)OvString_GET_SIZE(line);
                if (fwrite(OvString_AS_STRING(line), 1, len, f->fp) != len) {
                    failed = true;
                    err = errno;
                    break;
                }
            }
        }
        if (failed) {
            raise_stream_error(f->fp, err);
            goto error;
        }
        if (j < WRITELINES_CHUNK)
            break;
    }
    // Success runs on into the cleanup below. result is still null on the paths that jump there.
    Ov_INCREF(Ov_None);
    result = Ov_None;
error:
    Ov_XDECREF(list);
    Ov_XDECREF(it);
    return result;
}

OvObject *file_fileno(OvObject *self, OvObject *)
{
    OvFileObject *f = as_file(self);
    if (f->fp == nullptr)
        return err_closed();
    return OvInt_FromLong(fileno(f->fp));
}

// Moves the stream and drops what depended on the old position: the read-ahead block at once, even
// if the arguments turn out to be bad, and the pending LF after the move has succeeded.
OvObject *file_seek(OvObject *self, OvObject *args)
{
    OvFileObject *f = as_file(self);
    if (f->fp == nullptr)
        return err_closed();
    drop_readahead(f);
    OvObject *offobj;
    int whence = 0;
    if (!OvArg_ParseTuple(args, "O|i:seek", &offobj, &whence))
        return nullptr;
    OvObject *off_index = OvNumber_Index(offobj);
    if (off_index == nullptr) {
        // Floats are still taken, with a warning, and lose their fraction: 2.7 seeks to 2. Other
        // types without an index value keep the exception already set.
        if (!OvFloat_Check(offobj))
            return nullptr;
        OvErr_Clear();
        if (warn_deprecated("integer argument expected, got float") < 0)
            return nullptr;
        off_index = offobj;
        Ov_INCREF(off_index);
    }
    Ov_longlong offset = OvLong_Check(off_index) ? OvLong_AsLongLong(off_index)
                                                 : (Ov_longlong)OvInt_AsLong(off_index);
    Ov_DECREF(off_index);
    // -1 is a valid offset when whence is 1 or 2, so a failed conversion is recognised by the
    // pending exception and not by the value.
    if (OvErr_Occurred())
        return nullptr;
    int ret, err;
    {
        Unlocked u(f);
        errno = 0;
        ret = fseeko(f->fp, (off_t)offset, whence);
        err = errno;
    }
    if (ret != 0)
        return raise_stream_error(f->fp, err);
    // The LF that was to be dropped belonged to the old position; at the new one an LF is a line
    // end in its own right.
    f->skip_next_lf = 0;
    Ov_RETURN_NONE;
}

// Gives the position of the stream itself. During iteration that is behind the whole read-ahead
// block, not behind the last line handed out.
OvObject *file_tell(OvObject *self, OvObject *)
{
    OvFileObject *f = as_file(self);
    if (f->fp == nullptr)
        return err_closed();
    off_t pos;
    int err;
    {
        Unlocked u(f);
        errno = 0;
        pos = ftello(f->fp);
        err = errno;
    }
    if (pos == -1)
        return raise_stream_error(f->fp, err);
    if (f->skip_next_lf) {
        // The position lies after a CR LF pair whose LF is still unread.
        int c = getc(f->fp);
        // For "ab\r\ncd" after the first line the stream stands at 3. Taking the LF makes it 4,
        // the start of "cd", and the flag is cleared because the pair is now complete.
        if (c == '\n') {
            f->newline_types |= OvFile_NEWLINE_CRLF;
            pos++;
            f->skip_next_lf = 0;
        } else if (c != EOF) {
            // The byte belongs to the next line. It goes back, and the flag stays set for the next
            // reader to settle.
            ungetc(c, f->fp);
        }
    }
    return OvLong_FromLongLong((Ov_longlong)pos);
}

// The size argument of truncate: a long by its 64-bit value, an int by its value, anything
// else through its __int__ slot. -1 with an exception on failure.
int truncate_size(OvObject *o, Ov_longlong *out)
{
    if (OvLong_Check(o)) {
        *out = OvLong_AsLongLong(o);
    } else if (OvInt_Check(o)) {
        *out = OvInt_AS_LONG(o);
    } else {
        OvNumberMethods *nb = Ov_TYPE(o)->tp_as_number;
        if (nb == nullptr || nb->nb_int == nullptr) {
            OvErr_SetString(OvExc_TypeError, "an integer is required");
            return -1;
        }
        OvObject *r = nb->nb_int(o);
        if (r == nullptr)
            return -1;
        if (OvInt_Check(r)) {
            *out = OvInt_AS_LONG(r);
        } else if (OvLong_Check(r)) {
            *out = OvLong_AsLongLong(r);
        } else {
            Ov_DECREF(r);
            OvErr_SetString(OvExc_TypeError, "__int__ method should return an integer");
            return -1;
        }
        // The value has been copied out by now, so the number object can go.
        Ov_DECREF(r);
    }
    // Catches a long that does not fit in 64 bits, whose conversion reports failure through the
    // exception.
    return OvErr_Occurred() ? -1 : 0;
}

// The order matters: note the position, flush, change the size, then return to the position. The
// position is kept even when the file becomes shorter: cut to 10 bytes at position 50, the file
// stays positioned at 50.
OvObject *file_truncate(OvObject *self, OvObject *args)
{
    OvFileObject *f = as_file(self);
    if (!check_writable(f))
        return nullptr;
    OvObject *newsizeobj = nullptr;
    if (!OvArg_UnpackTuple(args, "truncate", 0, 1, &newsizeobj))
        return nullptr;
    FILE *fp = f->fp;
    off_t initialpos;
    int err;
    {
        Unlocked u(f);
        errno = 0;
        initialpos = ftello(fp);
        err = errno;
    }
    if (initialpos == -1)
        return raise_stream_error(fp, err);
    Ov_longlong newsize = (Ov_longlong)initialpos;
    if (newsizeobj != nullptr && truncate_size(newsizeobj, &newsize) < 0)
        return nullptr;
    int ret;
    {
        Unlocked u(f);
        errno = 0;
        // Output still in the buffer would otherwise reach the file after the cut and could make
        // it longer again.
        ret = fflush(fp);
        err = errno;
    }
    if (ret != 0)
        return raise_stream_error(fp, err);
    {
        Unlocked u(f);
        IgnoreInvalidParameters ignore;
        errno = 0;
        ret = OvPlat_chsize(fileno(fp), newsize);
        err = errno;
    }
    if (ret != 0)
        return raise_stream_error(fp, err);
    {
        Unlocked u(f);
        errno = 0;
        // Flushing and resizing may move the descriptor, so stream and descriptor are both set to
        // the position noted at the start.
        ret = fseeko(fp, initialpos, SEEK_SET);
        err = errno;
    }
    if (ret != 0)
        return raise_stream_error(fp, err);
    Ov_RETURN_NONE;
}

OvObject *file_flush(OvObject *self, OvObject *)
{
    OvFileObject *f = as_file(self);
    if (f->fp == nullptr)
        return err_closed();
    int ret, err;
    {
        Unlocked u(f);
        errno = 0;
        ret = fflush(f->fp);
        err = errno;
    }
    if (ret != 0)
        return raise_stream_error(f->fp, err);
    Ov_RETURN_NONE;
}

// The buffer is freed after a successful close and kept otherwise: a refused close leaves the
// stream open and still using it.
OvObject *file_close(OvObject *self, OvObject *)
{
    OvFileObject *f = as_file(self);
    OvObject *sts = _OvFile_CloseStream(f);
    if (sts != nullptr) {
        OvMem_Free(f->setvbuf_buf);
        f->setvbuf_buf = nullptr;
    }
    return sts;
}

OvObject *file_isatty(OvObject *self, OvObject *)
{
    OvFileObject *f = as_file(self);
    if (f->fp == nullptr)
        return err_closed();
    int r;
    {
        Unlocked u(f);
        r = isatty(fileno(f->fp));
    }
    return OvBool_FromLong(r);
}

// iter(f) and f.__enter__(): the file itself.
OvObject *file_self(OvObject *self)
{
    // Fails here and not at the first item, so a loop or a with block over a closed file stops at
    // its start.
    if (as_file(self)->fp == nullptr)
        return err_closed();
    Ov_INCREF(self);
    return self;
}

OvObject *file_enter(OvObject *self, OvObject *) { return file_self(self); }

OvObject *file_xreadlines(OvObject *self, OvObject *)
{
    if (Ov_Ov3kWarningFlag &&
        warn_deprecated("f.xreadlines() not supported in 3.x, try 'for line in f' instead") < 0)
        return nullptr;
    return file_self(self);
}

OvObject *file_exit(OvObject *self, OvObject *)
{
    // Goes through the attribute, so that a close() defined by a subclass is the one that runs.
    OvObject *ret = OvObject_CallMethod(self, "close", nullptr);
    if (ret == nullptr)
        return nullptr;
    Ov_DECREF(ret);
    // None counts as false, so an exception raised in the with block goes on to the caller.
    Ov_RETURN_NONE;
}

// Returns the next line, or null without an exception at the end, which the iteration protocol
// takes as the stop.
OvObject *file_iternext(OvObject *self)
{
    OvFileObject *f = as_file(self);
    if (!check_readable(f, false))
        return nullptr;
    // Work on a private copy of the block (the orders of the fields differ).
    OvReadAheadBuffer rab;
    rab.buf = f->buf;
    rab.buf_ptr = f->buf_ptr;
    rab.buf_end = f->buf_end;
    // Hides the block while the lock may be released, so that another thread iterating or seeking
    // cannot free it in the middle of the copy.
    f->buf = nullptr;
    OvObject *l = _OvFile_ReadAheadLine(f, &rab, 0, READAHEAD_BUFSIZE);
    // A block that another thread made meanwhile loses to ours.
    if (f->buf != nullptr)
        OvMem_Free(f->buf);
    // Done on failure as well: rab holds the current state of the block, possibly null, and the
    // object has to own it again.
    f->buf = rab.buf;
    f->buf_ptr = rab.buf_ptr;
    f->buf_end = rab.buf_end;
    if (l == nullptr)
        return nullptr;
    // A blank line has at least its line feed, so size 0 can mean nothing but the end of the file.
    if (OvString_GET_SIZE(l) == 0) {
        Ov_DECREF(l);
        return nullptr;
    }
    return l;
}

// ---- the type ----

OvObject *not_yet_string = nullptr;  // "<uninitialized file>", kept for the process

// Makes an object that can be released and shown by repr() before file_init has run, or if it
// never does. Name and mode get a placeholder string; fp and the buffer pointers rely on tp_alloc
// returning zeroed memory.
OvObject *file_new(OvTypeObject *type, OvObject *, OvObject *)
{
    if (not_yet_string == nullptr) {
        not_yet_string = OvString_InternFromString("<uninitialized file>");
        if (not_yet_string == nullptr)
            return nullptr;
    }
    OvObject *self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    OvFileObject *f = as_file(self);
    Ov_INCREF(not_yet_string);
    f->name = not_yet_string;
    Ov_INCREF(not_yet_string);
    f->mode = not_yet_string;
    Ov_INCREF(Ov_None);
    f->encoding = Ov_None;
    Ov_INCREF(Ov_None);
    f->errors = Ov_None;
    f->weaklist = nullptr;
    f->unlocked_count = 0;
    return self;
}

// Runs again on an existing object when __init__ is called explicitly, which is why it closes
// first and the fields are reset and not assumed empty.
int file_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    OvFileObject *f = as_file(self);
    static const char *kwlist[] = {"name", "mode", "buffering", nullptr};
    char *name = nullptr;
    const char *mode = "r";
    int bufsize = -1;
    OvObject *o_name;
    int ret = 0;

    if (f->fp != nullptr) {
        // Reinitialising closes the current stream first.
        OvObject *closeresult = _OvFile_CloseStream(f);
        if (closeresult == nullptr)
            return -1;
        Ov_DECREF(closeresult);
        OvMem_Free(f->setvbuf_buf);
        f->setvbuf_buf = nullptr;
    }
    // A unicode name without NUL opens by its units; other names (and unicode names with a
    // NUL, which the encoding refuses) go through the file-system encoding.
    bool wide = false;
    if (OvArg_ParseTupleAndKeywords(args, kwds, "U|si:file", (char **)kwlist, &o_name, &mode,
                                    &bufsize)) {
        const Ov_UCS2 *u = OvUnicode_AS_UNICODE(o_name);
        Ov_ssize_t n = OvUnicode_GET_SIZE(o_name);
        wide = std::find(u, u + n, (Ov_UCS2)0) == u + n;
    }
    if (!wide) {
        // The failed first parse left an exception, which would spoil the next try. After a
        // unicode name with a NUL there is none, and the call does no harm.
        OvErr_Clear();
        if (!OvArg_ParseTupleAndKeywords(args, kwds, "et|si:file", (char **)kwlist,
                                         Ov_FileSystemDefaultEncoding, &name, &mode, &bufsize))
            return -1;
        // The name object as it was given.
        if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|si:file", (char **)kwlist, &o_name,
                                         &mode, &bufsize))
            goto error;
    }
    // Has to come before the open, which takes a unicode name from f->name and uses it in its
    // error messages.
    if (_OvFile_InitFields(f, nullptr, o_name, mode, OvPlat_fclose) == nullptr)
        goto error;
    if (_OvFile_OpenStream(f, name, mode) == nullptr)
        goto error;
    // A buffer left by a failed close belongs to nothing now.
    OvMem_Free(f->setvbuf_buf);
    f->setvbuf_buf = nullptr;
    // Follows a successful open, because it works on fp directly. The default of -1 returns at
    // once and leaves the runtime's buffering.
    OvFile_SetBufSize(self, bufsize);
    goto done;
error:
    ret = -1;
done:
    OvMem_Free(name);
    return ret;
}

// Closes the stream and releases what the object owns. Weak references go first, while the object
// is still whole, as their callbacks may run script code.
void file_dealloc(OvObject *self)
{
    OvFileObject *f = as_file(self);
    if (f->weaklist != nullptr)
        OvObject_ClearWeakRefs(self);
    // The exception being raised, if any, outlives the close.
    OvObject *et, *ev, *etb;
    OvErr_Fetch(&et, &ev, &etb);
    OvObject *ret = _OvFile_CloseStream(f);
    if (ret == nullptr) {
        // A destructor has no caller to raise to, so the failure is printed to stderr and goes no
        // further.
        OvSys_WriteStderr("close failed in file object destructor:\n");
        OvErr_PrintEx(1);
    } else {
        Ov_DECREF(ret);
    }
    OvErr_Restore(et, ev, etb);
    // Follows the close, which may still flush from this buffer.
    OvMem_Free(f->setvbuf_buf);
    Ov_XDECREF(f->name);
    Ov_XDECREF(f->mode);
    Ov_XDECREF(f->encoding);
    Ov_XDECREF(f->errors);
    drop_readahead(f);
    // Taken from the object's own type, since an instance of a subclass may have to be freed in
    // another way.
    Ov_TYPE(self)->tp_free(self);
}

OvObject *file_repr(OvObject *self)
{
    OvFileObject *f = as_file(self);
    const char *state = f->fp == nullptr ? "closed" : "open";
    const char *mode = f->mode != nullptr && OvString_Check(f->mode) ? OvString_AS_STRING(f->mode)
                                                                     : "?";
    // A unicode name is escaped, so that the result is plain text whatever characters the name
    // holds. If the escaping fails, '?' stands in and the exception is cleared, so repr() still
    // gives an answer.
    if (OvUnicode_Check(f->name)) {
        OvObject *escaped = OvUnicodeUCS2_EncodeUnicodeEscape(OvUnicode_AS_UNICODE(f->name),
                                                              OvUnicode_GET_SIZE(f->name));
        const char *name_text = "?";
        if (escaped != nullptr && OvString_Check(escaped))
            name_text = OvString_AS_STRING(escaped);
        else
            OvErr_Clear();
        OvObject *result = OvString_FromFormat("<%s file u'%s', mode '%s' at %p>", state,
                                               name_text, mode, (void *)f);
        Ov_XDECREF(escaped);
        return result;
    }
    OvObject *r = OvObject_Repr(f->name);
    if (r == nullptr)
        return nullptr;
    OvObject *result = OvString_FromFormat("<%s file %s, mode '%s' at %p>", state,
                                           OvString_AS_STRING(r), mode, (void *)f);
    Ov_DECREF(r);
    return result;
}

// ---- attributes ----

OvObject *get_closed(OvObject *self, void *) { return OvBool_FromLong(as_file(self)->fp == nullptr); }

// Turns the set of line ends seen so far into None, a single string or a tuple. The value grows as
// reading goes on: a file with "a\r\nb\n" read through gives "\n" and "\r\n". For files without
// 'U' nothing is recorded here and it stays None.
OvObject *get_newlines(OvObject *self, void *)
{
    switch (as_file(self)->newline_types) {
    case 0:
        Ov_RETURN_NONE;
    case OvFile_NEWLINE_CR:
        return OvString_FromString("\r");
    case OvFile_NEWLINE_LF:
        return OvString_FromString("\n");
    case OvFile_NEWLINE_CR | OvFile_NEWLINE_LF:
        return Ov_BuildValue("(ss)", "\r", "\n");
    case OvFile_NEWLINE_CRLF:
        return OvString_FromString("\r\n");
    case OvFile_NEWLINE_CR | OvFile_NEWLINE_CRLF:
        return Ov_BuildValue("(ss)", "\r", "\r\n");
    case OvFile_NEWLINE_LF | OvFile_NEWLINE_CRLF:
        return Ov_BuildValue("(ss)", "\n", "\r\n");
    case OvFile_NEWLINE_CR | OvFile_NEWLINE_LF | OvFile_NEWLINE_CRLF:
        return Ov_BuildValue("(sss)", "\r", "\n", "\r\n");
    default:
        OvErr_Format(OvExc_SystemError, "Unknown newlines value 0x%x\n",
                     as_file(self)->newline_types);
        return nullptr;
    }
}

constexpr char softspace_warning[] = "file.softspace not supported in 3.x";

OvObject *get_softspace(OvObject *self, void *)
{
    if (Ov_Ov3kWarningFlag && warn_deprecated(softspace_warning) < 0)
        return nullptr;
    return OvInt_FromLong(as_file(self)->softspace);
}

int set_softspace(OvObject *self, OvObject *value, void *)
{
    if (Ov_Ov3kWarningFlag && warn_deprecated(softspace_warning) < 0)
        return -1;
    // A null value is how deletion of an attribute arrives.
    if (value == nullptr) {
        OvErr_SetString(OvExc_TypeError, "can't delete softspace attribute");
        return -1;
    }
    Ov_long flag = OvInt_AsLong(value);
    // -1 is also a valid flag value, so the pending exception decides.
    if (flag == -1 && OvErr_Occurred())
        return -1;
    as_file(self)->softspace = (int)flag;
    return 0;
}

// Read-only views of the object's fields. mode shows the text the caller gave, such as "U", not
// the one passed to the runtime.
OvMemberDef file_memberlist[] = {
    {"mode", T_OBJECT, offsetof(OvFileObject, mode), RO,
     "file mode ('r', 'U', 'w', 'a', possibly with 'b' or '+' added)"},
    {"name", T_OBJECT, offsetof(OvFileObject, name), RO, "file name"},
    {"encoding", T_OBJECT, offsetof(OvFileObject, encoding), RO, "file encoding"},
    {"errors", T_OBJECT, offsetof(OvFileObject, errors), RO, "Unicode error handler"},
    {nullptr, 0, 0, 0, nullptr},
};

// A null setter makes an attribute read-only; softspace is the one that can be assigned.
OvGetSetDef file_getsetlist[] = {
    {"closed", get_closed, nullptr, "True if the file is closed", nullptr},
    {"newlines", get_newlines, nullptr, "end-of-line convention used in this file", nullptr},
    {"softspace", get_softspace, set_softspace,
     "flag indicating that a space needs to be printed; used by print", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// METH_NOARGS functions ignore their second argument, METH_O hands writelines() its one argument
// unpacked, and the METH_VARARGS ones get a tuple. The row of nulls ends the table.
OvMethodDef file_methods[] = {
    {"readline", file_readline, METH_VARARGS,
     "readline([size]) -> next line from the file, as a string.\n\n"
     "The line keeps its line end. With a size of 0 or more, at most that many\n"
     "bytes are read. At the end of the file the result is empty."},
    {"read", file_read, METH_VARARGS,
     "read([size]) -> read at most size bytes, returned as a string.\n\n"
     "Without a size (or with a negative one) the file is read to its end. A\n"
     "non-blocking stream may give back fewer bytes than it was asked for."},
    {"write", file_write, METH_VARARGS,
     "write(str) -> None.  Write string str to file.\n\n"
     "The bytes may stay in the stream's buffer until flush() or close()."},
    {"fileno", file_fileno, METH_NOARGS,
     "fileno() -> integer descriptor of the file, for the descriptor-level calls."},
    {"seek", file_seek, METH_VARARGS,
     "seek(offset[, whence]) -> None.  Move to new file position.\n\n"
     "whence 0 (the default) counts offset from the start, 1 from the current\n"
     "position and 2 from the end of the file."},
    {"truncate", file_truncate, METH_VARARGS,
     "truncate([size]) -> None.  Truncate the file to at most size bytes.\n\n"
     "The size defaults to the current position, which does not change."},
    {"tell", file_tell, METH_NOARGS,
     "tell() -> current file position, an integer (may be a long integer)."},
    {"readinto", file_readinto, METH_VARARGS,
     "readinto() -> Undocumented.  Don't use this; it may go away."},
    {"readlines", file_readlines, METH_VARARGS,
     "readlines([size]) -> list of strings, each a line from the file.\n\n"
     "With a size above 0, reading stops once about that many bytes were read\n"
     "(the last line is read whole)."},
    {"xreadlines", file_xreadlines, METH_NOARGS,
     "xreadlines() -> returns self."},
    {"writelines", file_writelines, METH_O,
     "writelines(sequence_of_strings) -> None.  Write the strings to the file.\n\n"
     "Any iterable of strings will do; no line ends are added."},
    {"flush", file_flush, METH_NOARGS,
     "flush() -> None.  Flush the internal I/O buffer."},
    {"close", file_close, METH_NOARGS,
     "close() -> None or (perhaps) an integer.  Close the file.\n\n"
     "Afterwards .closed is True and every other operation fails; closing again\n"
     "does nothing. A stream with its own close function may return its status."},
    {"isatty", file_isatty, METH_NOARGS,
     "isatty() -> true or false.  True if the file is connected to a tty device."},
    {"__enter__", file_enter, METH_NOARGS, "__enter__() -> self."},
    {"__exit__", file_exit, METH_VARARGS, "__exit__(*excinfo) -> None.  Closes the file."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" {

// Statically allocated with a reference of its own. Slots not named here start out as zero. The
// type may be subclassed, so the functions above can receive instances larger than OvFileObject,
// and file_new allocates through the type it is given.
OvTypeObject OvFile_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "file",
    .tp_basicsize = sizeof(OvFileObject),
    .tp_itemsize = 0,
    .tp_dealloc = file_dealloc,
    .tp_repr = file_repr,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "file(name[, mode[, buffering]]) -> file object\n\n"
              "Opens the named file. mode starts with 'r' (reading, the default), 'w'\n"
              "(writing, from empty) or 'a' (appending); 'b' adds binary mode and '+'\n"
              "both reading and writing. 'U' reads with every line end as '\\n' and\n"
              "records the kinds seen in .newlines. buffering: 0 none, 1 by line, a\n"
              "larger number that many bytes, negative the default.",
    .tp_weaklistoffset = offsetof(OvFileObject, weaklist),
    .tp_iter = file_self,
    .tp_iternext = file_iternext,
    .tp_methods = file_methods,
    .tp_members = file_memberlist,
    .tp_getset = file_getsetlist,
    .tp_init = file_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = file_new,
    .tp_free = OvObject_Free,
};

}  // extern "C"
