// The zlib module: deflate compression through the system's zlib, at once (compress,
// decompress) or as streams (Compress and Decompress objects), and the Adler-32 and CRC-32
// checksums.
//
// The library counts in 32-bit units: input goes to it in pieces of at most 4294967295 bytes
// and output space in windows of that size. Compression and decompression run without the
// interpreter lock; the input then is held through a buffer view (a copy when its exporter
// cannot pin its memory), so no thread can move or free it meanwhile. One module lock
// serialises the stream objects; it is only ever waited for with the interpreter lock
// released.
#include "internal/core.h"
#include "internal/modinit.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

// Drives zlib through one loop pattern shared by the one-shot functions and the stream methods. A
// call that takes data holds it in an Input, feeds it piece by piece with feed_input, and for
// every piece alternates Output::grow with run_unlocked until the library leaves output space
// unused; Output::finish then makes the result. Stream objects carry their z_stream from call to
// call, so their methods take ModuleLock before touching it, while the one-shot functions keep
// theirs on the stack and need no such lock. initzlib has to run first, since it creates the
// exception and the lock used everywhere else.
OV_SOURCE_FILE("Modules\\zlibmodule");

namespace {

// First size of an output string unless the caller gives another; Output::grow doubles it from
// there: 16384, 32768, 65536 and so on.
constexpr Ov_ssize_t DEFAULTALLOC = 16 * 1024;
constexpr Ov_ssize_t UINT_PIECE = 0xffffffffLL;  // the most the library takes at once

OvObject *ZlibError = nullptr;
// Held across a whole stream method, including the stretches in which run_unlocked gives up the
// interpreter lock.
OvThread_type_lock zlib_lock = nullptr;

// One layout serves compressors and decompressors; only the object's type tells whether zst
// belongs to deflate or to inflate.
struct ZlibStreamObject {
    OvObject_HEAD
    z_stream zst;
    // Input found after the end of the compressed stream. new_stream fills this and
    // unconsumed_tail with empty strings, so neither is null in a finished object and readers need
    // no check.
    OvObject *unused_data;
    // Input that the latest decompress() or flush() left over; each call that leaves something
    // replaces it, and a call that uses up everything empties it.
    OvObject *unconsumed_tail;
    // Nonzero while the library holds memory for zst. make_stream and stream_copy set it after
    // success, the flush methods clear it after ending the stream, and stream_dealloc reads it so
    // that a stream is not ended twice.
    int is_initialised;
};

inline ZlibStreamObject *as_stream(OvObject *op) { return (ZlibStreamObject *)op; }

// Stores a new reference in a field and releases the old one.
void replace(OvObject **field, OvObject *value)
{
    // The field gets its new value before the old one is released, so anything that runs during
    // the release already finds a live object there.
    OvObject *old = *field;
    *field = value;
    Ov_DECREF(old);
}

// ---- Locks ----

// Holds the module lock for a scope; it is waited for with the interpreter lock released.
class ModuleLock {
public:
    ModuleLock()
    {
        // The interpreter lock must go first: the thread holding the module lock needs the
        // interpreter lock back at the end of run_unlocked, so waiting here with it held would
        // leave both threads stuck. After the constructor the caller has both locks.
        OvThreadState *save = OvEval_SaveThread();
        OvThread_acquire_lock(zlib_lock, 1);
        OvEval_RestoreThread(save);
    }
    // Releasing does not wait, so the interpreter lock can stay held.
    ~ModuleLock() { OvThread_release_lock(zlib_lock); }
    ModuleLock(const ModuleLock &) = delete;
    ModuleLock &operator=(const ModuleLock &) = delete;
};

// One call of deflate or inflate without the interpreter lock; errno is kept across taking
// the lock back.
int run_unlocked(int (*step)(z_streamp, int), z_stream *zst, int flush)
{
    OvThreadState *save = OvEval_SaveThread();
    // Other threads may run interpreter code during this step, so the input must be held still,
    // and a stream that other threads can reach must be under the module lock.
    int err = step(zst, flush);
    // Read at once, because taking the interpreter lock back may change errno.
    int saved_errno = errno;
    OvEval_RestoreThread(save);
    errno = saved_errno;
    return err;
}

// ---- Input ----

// The bytes of an argument taken with "s*", kept still for as long as this lives: by the view
// itself when the exporter is immutable text or pins its memory for views, else by a private
// copy.
class Input {
public:
    Ov_buffer view;

    // The destructor also runs when argument parsing fails, so obj must not be left indeterminate.
    Input() { view.obj = nullptr; }
    ~Input()
    {
        Ov_XDECREF(copy_);
        OvBuffer_Release(&view);
    }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Called after the argument parser filled the view; 0, or -1 with MemoryError.
    int hold()
    {
        data_ = (const Bytef *)view.buf;
        OvObject *obj = view.obj;
        // Strings of both kinds cannot change, and the view keeps the object alive, so its bytes
        // can be read in place.
        if (obj == nullptr || OvString_Check(obj) || OvUnicode_Check(obj))
            return 0;
        OvBufferProcs *pb = Ov_TYPE(obj)->tp_as_buffer;
        // An exporter with a release hook is told when the view ends, and so can keep its memory
        // in place until then.
        if (pb != nullptr && pb->bf_releasebuffer != nullptr)
            return 0;
        // For the other exporters the bytes could move or change once the interpreter lock is
        // released. The copy is made while that lock is still held, and it has view.len bytes, so
        // size() is right for either source.
        copy_ = OvString_FromStringAndSize((const char *)view.buf, view.len);
        if (copy_ == nullptr)
            return -1;
        data_ = (const Bytef *)OvString_AS_STRING(copy_);
        return 0;
    }
    const Bytef *data() const { return data_; }
    Ov_ssize_t size() const { return view.len; }

private:
    OvObject *copy_ = nullptr;
    const Bytef *data_ = nullptr;
};

// Hands the stream its next piece of input: at most 4294967295 of the `remaining` bytes.
void feed_input(z_stream *zst, Ov_ssize_t *remaining)
{
    // Only avail_in is set, since the library itself moves next_in forward. The previous piece
    // must be used up, as its count is overwritten. For 5000000000 bytes the first call hands over
    // 4294967295 and leaves 705032705 for the second.
    Ov_ssize_t n = *remaining < UINT_PIECE ? *remaining : UINT_PIECE;
    zst->avail_in = (uInt)n;
    *remaining -= n;
}

// ---- Output ----

// The output str that grows in place while the library fills it.
class Output {
public:
    ~Output() { Ov_XDECREF(str_); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    // Nothing is allocated until the first grow(). The length must be at least 1: doubling 0 gives
    // 0, and the loops around grow() would never get any room.
    explicit Output(Ov_ssize_t length) : length_(length) {}

    // Makes room for the library and points the stream at it. 0; 1 when the output already
    // holds `max` bytes; -1 with an exception (MemoryError when there is no limit and no more
    // room).
    int grow(z_stream *zst, Ov_ssize_t max = OV_SSIZE_T_MAX)
    {
        Ov_ssize_t written = 0;
        if (str_ == nullptr) {
            str_ = OvString_FromStringAndSize(nullptr, length_);
            if (str_ == nullptr)
                return -1;
        } else {
            // The library's own pointer is the record of how much was written, so between calls of
            // grow() only the library may move next_out. Before the first call it is not looked
            // at.
            written = (Ov_ssize_t)((char *)zst->next_out - OvString_AS_STRING(str_));
            if (written == length_) {
                // Full and at the limit. The return of 1 lets decompress() stop with a result
                // instead of an error.
                if (length_ == max) {
                    if (max == OV_SSIZE_T_MAX) {
                        OvErr_NoMemory();
                        return -1;
                    }
                    return 1;
                }
                // Comparing with max / 2 keeps the doubling from overflowing or passing the limit.
                // With max 40000 the sizes run 16384, 32768, 40000, and the next call on a full
                // string returns 1.
                Ov_ssize_t n = length_ <= max / 2 ? length_ * 2 : max;
                if (_OvString_Resize(&str_, n) < 0)
                    return -1;
                length_ = n;
            }
        }
        // Computed anew each time, because resizing may have moved the string.
        zst->next_out = (Bytef *)OvString_AS_STRING(str_) + written;
        // When more than 4294967295 bytes are free, the library sees only the first window; the
        // next call finds the string not yet full and opens another window without resizing.
        Ov_ssize_t room = length_ - written;
        zst->avail_out = (uInt)(room < UINT_PIECE ? room : UINT_PIECE);
        return 0;
    }

    // The bytes written so far, as a new reference; the output gives them up.
    OvObject *finish(z_stream *zst)
    {
        if (str_ == nullptr)
            return OvString_FromStringAndSize(nullptr, 0);
        // Reads next_out, which deflateEnd and inflateEnd leave alone, so callers may end the
        // stream before they call this. The string is cut to the bytes written, dropping the spare
        // room.
        Ov_ssize_t written = (Ov_ssize_t)((char *)zst->next_out - OvString_AS_STRING(str_));
        if (_OvString_Resize(&str_, written) < 0)
            return nullptr;
        OvObject *r = str_;
        str_ = nullptr;
        return r;
    }

private:
    OvObject *str_ = nullptr;
    Ov_ssize_t length_;
};

// ---- Errors ----

void zlib_error(z_stream *zst, int err, const char *msg)
{
    // The library's own message is preferred over the texts for the codes, except for a version
    // mismatch. A code with neither gives the short form: Z_NEED_DICT without a message reads
    // "Error 2 while decompressing data".
    const char *text = nullptr;
    if (err == Z_VERSION_ERROR)
        text = "library version mismatch";
    else if (zst->msg != nullptr)
        text = zst->msg;
    else if (err == Z_BUF_ERROR)
        text = "incomplete or truncated stream";
    else if (err == Z_STREAM_ERROR)
        text = "inconsistent stream state";
    else if (err == Z_DATA_ERROR)
        text = "invalid input data";
    if (text == nullptr)
        OvErr_Format(ZlibError, "Error %d %s", err, msg);
    else
        OvErr_Format(ZlibError, "Error %d %s: %.200s", err, msg, text);
}

// ---- One-shot functions ----

OvObject *zlib_compress(OvObject *, OvObject *args)
{
    Input in;
    int level = Z_DEFAULT_COMPRESSION;
    if (!_OvArg_ParseTuple_SizeT(args, "s*|i:compress", &in.view, &level) || in.hold() < 0)
        return nullptr;
    z_stream zst;
    // Null allocator fields make the library use its default allocation functions.
    memset(&zst, 0, sizeof zst);
    int err = deflateInit2(&zst, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (err == Z_MEM_ERROR) {
        OvErr_SetString(OvExc_MemoryError, "Out of memory while compressing data");
        return nullptr;
    }
    // The level is the only setting the caller can vary here, so a refused setting means a level
    // outside -1 to 9.
    if (err == Z_STREAM_ERROR) {
        OvErr_SetString(ZlibError, "Bad compression level");
        return nullptr;
    }
    if (err != Z_OK) {
        zlib_error(&zst, err, "while compressing data");
        return nullptr;
    }
    Output out(DEFAULTALLOC);
    zst.next_in = (Bytef *)in.data();
    Ov_ssize_t remaining = in.size();
    int flush;
    do {
        feed_input(&zst, &remaining);
        // Z_FINISH goes with the last piece only. Empty input passes through the loop once, with
        // no input and Z_FINISH, and gives a complete compressed stream of no data.
        flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output window means the library may have more to write, so it is called again
        // with the same flush value; space left over means it has taken all of this piece.
        do {
            if (out.grow(&zst) < 0) {
                deflateEnd(&zst);
                return nullptr;
            }
            err = run_unlocked(deflate, &zst, flush);
            if (err == Z_STREAM_ERROR) {
                zlib_error(&zst, err, "while compressing data");
                deflateEnd(&zst);
                return nullptr;
            }
        } while (zst.avail_out == 0);
    } while (flush != Z_FINISH);
    // deflateEnd reports an error if the stream was dropped with data still pending, so Z_OK here
    // also confirms that the output is complete.
    err = deflateEnd(&zst);
    if (err != Z_OK) {
        zlib_error(&zst, err, "while finishing compression");
        return nullptr;
    }
    return out.finish(&zst);
}

OvObject *zlib_decompress(OvObject *, OvObject *args)
{
    Input in;
    int wbits = MAX_WBITS;
    Ov_ssize_t bufsize = DEFAULTALLOC;
    if (!_OvArg_ParseTuple_SizeT(args, "s*|in:decompress", &in.view, &wbits, &bufsize) ||
        in.hold() < 0)
        return nullptr;
    // A size of 0 could never grow by doubling; from 1 it goes 1, 2, 4, 8.
    if (bufsize < 1)
        bufsize = 1;
    z_stream zst;
    memset(&zst, 0, sizeof zst);
    int err = inflateInit2(&zst, wbits);
    if (err == Z_MEM_ERROR) {
        OvErr_SetString(OvExc_MemoryError, "Out of memory while decompressing data");
        return nullptr;
    }
    if (err != Z_OK) {
        zlib_error(&zst, err, "while preparing to decompress data");
        return nullptr;
    }
    Output out(bufsize);
    zst.next_in = (Bytef *)in.data();
    Ov_ssize_t remaining = in.size();
    do {
        feed_input(&zst, &remaining);
        int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            if (out.grow(&zst) < 0) {
                inflateEnd(&zst);
                return nullptr;
            }
            err = run_unlocked(inflate, &zst, flush);
            switch (err) {
            case Z_OK:
            case Z_STREAM_END:
            // With Z_FINISH, inflate also returns this when only the output window ran full, so it
            // is no error yet: the loop makes room and goes on. It counts as one only if it is
            // still the result after the loops.
            case Z_BUF_ERROR:
                break;
            case Z_MEM_ERROR:
                inflateEnd(&zst);
                OvErr_SetString(OvExc_MemoryError, "Out of memory while decompressing data");
                return nullptr;
            // Takes in damaged data and also Z_NEED_DICT, as no preset dictionary can be given
            // here.
            default:
                zlib_error(&zst, err, "while decompressing data");
                inflateEnd(&zst);
                return nullptr;
            }
        } while (zst.avail_out == 0);
    } while (err != Z_STREAM_END && remaining != 0);
    // The input ran out before the stream ended. A truncated string gives "Error -5 while
    // decompressing data: incomplete or truncated stream". Bytes after the end of a complete
    // stream are not looked at.
    if (err != Z_STREAM_END) {
        zlib_error(&zst, err, "while decompressing data");
        inflateEnd(&zst);
        return nullptr;
    }
    err = inflateEnd(&zst);
    if (err != Z_OK) {
        zlib_error(&zst, err, "while finishing data decompression");
        return nullptr;
    }
    return out.finish(&zst);
}

// ---- Checksums ----

// The checksum of the data from `start`, in pieces the library can take, as the 32-bit value
// read signed: the library's 64-bit uLong is masked first.
template <uLong (*Sum)(uLong, const Bytef *, uInt)>
OvObject *checksum(OvObject *args, const char *format, unsigned int start)
{
    Ov_buffer view;
    // start keeps its default when the caller passes none. The interpreter lock stays held through
    // the whole sum, so a plain view is enough and no Input is needed.
    if (!_OvArg_ParseTuple_SizeT(args, format, &view, &start))
        return nullptr;
    uLong value = start;
    const Bytef *p = (const Bytef *)view.buf;
    Ov_ssize_t remaining = view.len;
    do {
        Ov_ssize_t n = remaining < UINT_PIECE ? remaining : UINT_PIECE;
        // Each piece continues from the sum of the one before, so the result does not depend on
        // where the data is split.
        value = Sum(value, p, (uInt)n);
        p += n;
        remaining -= n;
    } while (remaining > 0);
    OvBuffer_Release(&view);
    // The CRC-32 of "123456789" is 0xCBF43926, or 3421780262, and comes back as -873187034.
    return OvInt_FromLong((Ov_long)(int32_t)(uint32_t)(value & 0xffffffffU));
}

OvObject *zlib_adler32(OvObject *, OvObject *args)
{
    return checksum<adler32>(args, "s*|I:adler32", 1);
}

OvObject *zlib_crc32(OvObject *, OvObject *args)
{
    return checksum<crc32>(args, "s*|I:crc32", 0);
}

// ---- Stream objects ----

extern OvTypeObject Comptype;
extern OvTypeObject Decomptype;

ZlibStreamObject *new_stream(OvTypeObject *type)
{
    ZlibStreamObject *self = OvObject_New(ZlibStreamObject, type);
    if (self == nullptr)
        return nullptr;
    memset(&self->zst, 0, sizeof self->zst);
    // Cleared before anything below can fail, because releasing the half-made object runs
    // stream_dealloc, which reads it.
    self->is_initialised = 0;
    self->unused_data = OvString_FromStringAndSize(nullptr, 0);
    self->unconsumed_tail = OvString_FromStringAndSize(nullptr, 0);
    if (self->unused_data == nullptr || self->unconsumed_tail == nullptr) {
        Ov_DECREF(self);
        return nullptr;
    }
    return self;
}

// Takes no module lock, and must not: stream_copy drops a failed copy while holding it.
void stream_dealloc(OvObject *op)
{
    ZlibStreamObject *self = as_stream(op);
    if (self->is_initialised) {
        if (Ov_TYPE(op) == &Comptype)
            deflateEnd(&self->zst);
        else
            inflateEnd(&self->zst);
    }
    // Either field may be null when new_stream failed halfway.
    Ov_XDECREF(self->unused_data);
    Ov_XDECREF(self->unconsumed_tail);
    OvObject_Del(op);
}

// A stream object, or null after the init's error: `init` is deflateInit2 or inflateInit2
// made into a call on the new stream.
template <typename Init>
OvObject *make_stream(OvTypeObject *type, Init init, const char *nomem, const char *phrase)
{
    ZlibStreamObject *self = new_stream(type);
    if (self == nullptr)
        return nullptr;
    int err = init(&self->zst);
    switch (err) {
    case Z_OK:
        // From here on stream_dealloc ends the library's stream. After a failed init the flag
        // stays 0, since the library has already freed what it took.
        self->is_initialised = 1;
        return (OvObject *)self;
    case Z_MEM_ERROR:
        OvErr_SetString(OvExc_MemoryError, nomem);
        break;
    case Z_STREAM_ERROR:
        OvErr_SetString(OvExc_ValueError, "Invalid initialization option");
        break;
    default:
        zlib_error(&self->zst, err, phrase);
        break;
    }
    // Comes after the error is set, because zlib_error reads the message from the stream inside
    // this object.
    Ov_DECREF(self);
    return nullptr;
}

OvObject *zlib_compressobj(OvObject *, OvObject *args)
{
    // The defaults match the fixed settings of zlib_compress, so both produce the same container
    // unless the caller asks otherwise.
    int level = Z_DEFAULT_COMPRESSION, method = Z_DEFLATED, wbits = MAX_WBITS, memlevel = 8,
        strategy = Z_DEFAULT_STRATEGY;
    if (!OvArg_ParseTuple(args, "|iiiii:compressobj", &level, &method, &wbits, &memlevel,
                          &strategy))
        return nullptr;
    return make_stream(
        &Comptype,
        [&](z_stream *zst) { return deflateInit2(zst, level, method, wbits, memlevel, strategy); },
        "Can't allocate memory for compression object", "while creating compression object");
}

OvObject *zlib_decompressobj(OvObject *, OvObject *args)
{
    int wbits = MAX_WBITS;
    if (!OvArg_ParseTuple(args, "|i:decompressobj", &wbits))
        return nullptr;
    return make_stream(
        &Decomptype, [&](z_stream *zst) { return inflateInit2(zst, wbits); },
        "Can't allocate memory for decompression object", "while creating decompression object");
}

OvObject *comp_compress(OvObject *op, OvObject *args)
{
    ZlibStreamObject *self = as_stream(op);
    Input in;
    if (!_OvArg_ParseTuple_SizeT(args, "s*:compress", &in.view) || in.hold() < 0)
        return nullptr;
    // Declared after the input and before the output, so on every return the output goes first,
    // then the lock, and the input's view is released with the module lock no longer held.
    ModuleLock lock;
    Output out(DEFAULTALLOC);
    self->zst.next_in = (Bytef *)in.data();
    Ov_ssize_t remaining = in.size();
    do {
        feed_input(&self->zst, &remaining);
        do {
            if (out.grow(&self->zst) < 0)
                return nullptr;
            // Z_NO_FLUSH lets the library keep data back for better compression, so an empty
            // result is normal for small input.
            int err = run_unlocked(deflate, &self->zst, Z_NO_FLUSH);
            if (err == Z_STREAM_ERROR) {
                zlib_error(&self->zst, err, "while compressing data");
                return nullptr;
            }
        } while (self->zst.avail_out == 0);
    } while (remaining != 0);
    return out.finish(&self->zst);
}

OvObject *comp_flush(OvObject *op, OvObject *args)
{
    ZlibStreamObject *self = as_stream(op);
    int mode = Z_FINISH;
    if (!OvArg_ParseTuple(args, "|i:flush", &mode))
        return nullptr;
    if (mode == Z_NO_FLUSH)
        return OvString_FromStringAndSize(nullptr, 0);
    ModuleLock lock;
    Output out(DEFAULTALLOC);
    // next_in may still point into the argument of an earlier compress(), which has been released;
    // a count of 0 keeps the library from reading there.
    self->zst.avail_in = 0;
    int err;
    do {
        if (out.grow(&self->zst) < 0)
            return nullptr;
        err = run_unlocked(deflate, &self->zst, mode);
        if (err == Z_STREAM_ERROR) {
            zlib_error(&self->zst, err, "while flushing");
            return nullptr;
        }
    } while (self->zst.avail_out == 0);
    // Only Z_FINISH ends the stream. After the other modes it stays open, and Z_BUF_ERROR then
    // just means that there was nothing more to write.
    if (err == Z_STREAM_END && mode == Z_FINISH) {
        err = deflateEnd(&self->zst);
        // Cleared even if deflateEnd reported an error, as the stream must not be ended again by
        // stream_dealloc. A later compress() gets Z_STREAM_ERROR from the library and raises
        // zlib.error.
        self->is_initialised = 0;
        if (err != Z_OK) {
            zlib_error(&self->zst, err, "from deflateEnd()");
            return nullptr;
        }
    } else if (err != Z_OK && err != Z_BUF_ERROR) {
        zlib_error(&self->zst, err, "while flushing");
        return nullptr;
    }
    return out.finish(&self->zst);
}

// Keeps what the last call did not consume: input after the end of the stream joins
// unused_data; input left because the output was full becomes unconsumed_tail.
int save_unconsumed_input(ZlibStreamObject *self, const Bytef *data, Ov_ssize_t size, int err)
{
    // Measured from next_in, not avail_in, so that pieces not yet fed are counted too. If 60 of
    // 100 bytes were used, left is 40: they join unused_data when the stream has ended and become
    // unconsumed_tail otherwise.
    Ov_ssize_t left = size - (Ov_ssize_t)(self->zst.next_in - data);
    if (err == Z_STREAM_END && left > 0) {
        // Appended rather than replaced: decompress() does not close an ended stream, so further
        // calls meet Z_STREAM_END again and their whole input lands here.
        Ov_ssize_t old = OvString_GET_SIZE(self->unused_data);
        if (left > OV_SSIZE_T_MAX - old) {
            OvErr_NoMemory();
            return -1;
        }
        OvObject *joined = OvString_FromStringAndSize(nullptr, old + left);
        if (joined == nullptr)
            return -1;
        memcpy(OvString_AS_STRING(joined), OvString_AS_STRING(self->unused_data), (size_t)old);
        memcpy(OvString_AS_STRING(joined) + old, self->zst.next_in, (size_t)left);
        replace(&self->unused_data, joined);
        // Marks the bytes as taken, so that with left at 0 the step below only has to empty an old
        // tail.
        self->zst.next_in += left;
        self->zst.avail_in = 0;
        left = 0;
    }
    // The second condition clears a tail from an earlier call when nothing is left now; when both
    // are empty, no new string is made.
    if (left > 0 || OvString_GET_SIZE(self->unconsumed_tail) > 0) {
        OvObject *tail = OvString_FromStringAndSize((const char *)self->zst.next_in, left);
        if (tail == nullptr)
            return -1;
        replace(&self->unconsumed_tail, tail);
    }
    return 0;
}

OvObject *decomp_decompress(OvObject *op, OvObject *args)
{
    ZlibStreamObject *self = as_stream(op);
    Input in;
    Ov_ssize_t max_length = 0;
    if (!_OvArg_ParseTuple_SizeT(args, "s*|n:decompress", &in.view, &max_length) ||
        in.hold() < 0)
        return nullptr;
    if (max_length < 0) {
        OvErr_SetString(OvExc_ValueError, "max_length must be greater than zero");
        return nullptr;
    }
    ModuleLock lock;
    // A small limit is also the first size, so max_length 100 allocates 100 bytes. A max_length of
    // 0 means no limit.
    Output out(max_length > 0 && max_length < DEFAULTALLOC ? max_length : DEFAULTALLOC);
    Ov_ssize_t max = max_length > 0 ? max_length : OV_SSIZE_T_MAX;
    self->zst.next_in = (Bytef *)in.data();
    Ov_ssize_t remaining = in.size();
    int err = Z_OK;
    do {
        feed_input(&self->zst, &remaining);
        do {
            int r = out.grow(&self->zst, max);
            if (r < 0)
                return nullptr;
            // The limit is reached, with err still holding the last result of inflate. If the
            // stream ended exactly at the limit, that is Z_STREAM_END, and the remaining input
            // rightly goes to unused_data.
            if (r > 0)
                goto save;
            // Z_SYNC_FLUSH asks for as much output as possible. Z_BUF_ERROR here means only that
            // more input is needed, so unlike in zlib_decompress an unfinished stream is no error.
            err = run_unlocked(inflate, &self->zst, Z_SYNC_FLUSH);
            if (err != Z_OK && err != Z_STREAM_END && err != Z_BUF_ERROR)
                goto save;
        } while (self->zst.avail_out == 0);
    } while (err != Z_STREAM_END && remaining != 0);
save:
    // Runs before the error check, so the input not used is recorded in the object even when the
    // data turns out to be bad.
    if (save_unconsumed_input(self, in.data(), in.size(), err) < 0)
        return nullptr;
    if (err != Z_OK && err != Z_STREAM_END && err != Z_BUF_ERROR) {
        zlib_error(&self->zst, err, "while decompressing");
        return nullptr;
    }
    return out.finish(&self->zst);
}

OvObject *decomp_flush(OvObject *op, OvObject *args)
{
    ZlibStreamObject *self = as_stream(op);
    Ov_ssize_t length = DEFAULTALLOC;
    if (!_OvArg_ParseTuple_SizeT(args, "|n:flush", &length))
        return nullptr;
    // The length becomes the first size of the output, which has to be above 0 to grow.
    if (length <= 0) {
        OvErr_SetString(OvExc_ValueError, "length must be greater than zero");
        return nullptr;
    }
    ModuleLock lock;
    // The tail is held for the call: saving the input replaces it.
    OvObject *tail = self->unconsumed_tail;
    // Read and held under the module lock, so no other call can swap the tail in between. It is an
    // immutable string, so its bytes can be given to the library without an Input.
    Ov_INCREF(tail);
    const Bytef *data = (const Bytef *)OvString_AS_STRING(tail);
    Ov_ssize_t size = OvString_GET_SIZE(tail);
    Output out(length);
    self->zst.next_in = (Bytef *)data;
    Ov_ssize_t remaining = size;
    int err;
    do {
        feed_input(&self->zst, &remaining);
        // Z_FINISH on the last piece tells inflate that no more input is coming. An empty tail
        // still makes one pass, which brings out what the library holds.
        int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            if (out.grow(&self->zst) < 0) {
                Ov_DECREF(tail);
                return nullptr;
            }
            err = run_unlocked(inflate, &self->zst, flush);
            if (err != Z_OK && err != Z_STREAM_END && err != Z_BUF_ERROR)
                goto save;
        } while (self->zst.avail_out == 0);
    } while (err != Z_STREAM_END && remaining != 0);
save:
    int saved = save_unconsumed_input(self, data, size, err);
    Ov_DECREF(tail);
    if (saved < 0)
        return nullptr;
    // Only a stream that reached its end is closed; otherwise it stays open, and decompress() can
    // go on with it.
    if (err == Z_STREAM_END) {
        err = inflateEnd(&self->zst);
        self->is_initialised = 0;
        if (err != Z_OK) {
            zlib_error(&self->zst, err, "from inflateEnd()");
            return nullptr;
        }
    }
    return out.finish(&self->zst);
}

// copy() of either kind: `copy` is deflateCopy or inflateCopy.
OvObject *stream_copy(ZlibStreamObject *self, int (*copy)(z_streamp, z_streamp),
                      const char *nomem, const char *phrase)
{
    // The copy has the same type as the original, which stream_dealloc later needs to choose the
    // right end function. It starts as not initialised, so the error paths below can release it
    // without ending a stream.
    ZlibStreamObject *retval = new_stream(Ov_TYPE(self));
    if (retval == nullptr)
        return nullptr;
    // Another thread may be inside deflate or inflate on this stream without the interpreter lock;
    // the copy has to wait until that whole call is over.
    ModuleLock lock;
    int err = copy(&retval->zst, &self->zst);
    switch (err) {
    case Z_OK:
        break;
    case Z_STREAM_ERROR:
        OvErr_SetString(OvExc_ValueError, "Inconsistent stream state");
        Ov_DECREF(retval);
        return nullptr;
    case Z_MEM_ERROR:
        OvErr_SetString(OvExc_MemoryError, nomem);
        Ov_DECREF(retval);
        return nullptr;
    default:
        zlib_error(&self->zst, err, phrase);
        Ov_DECREF(retval);
        return nullptr;
    }
    // The copy shares the strings instead of duplicating them. They are never changed in place,
    // only replaced, so the two objects stay independent.
    Ov_INCREF(self->unused_data);
    replace(&retval->unused_data, self->unused_data);
    Ov_INCREF(self->unconsumed_tail);
    replace(&retval->unconsumed_tail, self->unconsumed_tail);
    // Set only now that the library's copy exists; from here the new object has to end its own
    // stream.
    retval->is_initialised = 1;
    return (OvObject *)retval;
}

OvObject *comp_copy(OvObject *op, OvObject *)
{
    return stream_copy(as_stream(op), deflateCopy, "Can't allocate memory for compression object",
                       "while copying compression object");
}

OvObject *decomp_copy(OvObject *op, OvObject *)
{
    return stream_copy(as_stream(op), inflateCopy,
                       "Can't allocate memory for decompression object",
                       "while copying decompression object");
}

OvMethodDef comp_methods[] = {
    {"compress", comp_compress, METH_VARARGS,
     "compress(data) -- the compressed bytes that data yields so far.\n"
     "\n"
     "The compressor may hold some of them back until flush()."},
    {"flush", comp_flush, METH_VARARGS,
     "flush([mode]) -- the compressed bytes held back so far.\n"
     "\n"
     "mode is Z_SYNC_FLUSH or Z_FULL_FLUSH, after which more data may follow, or\n"
     "Z_FINISH (the default), which ends the stream; Z_NO_FLUSH does nothing."},
    {"copy", comp_copy, METH_NOARGS,
     "copy() -- a second compressor in the state of this one, to be continued\n"
     "on its own."},
    {nullptr, nullptr, 0, nullptr},
};

OvMethodDef decomp_methods[] = {
    {"decompress", decomp_decompress, METH_VARARGS,
     "decompress(data[, max_length]) -- the bytes that data decompresses to.\n"
     "\n"
     "A max_length above 0 limits the result; the input not used then is kept\n"
     "in unconsumed_tail for a later call. Input after the end of the\n"
     "compressed stream is collected in unused_data."},
    {"flush", decomp_flush, METH_VARARGS,
     "flush([length]) -- the rest of the decompressed bytes, from the input\n"
     "still held; length is the first size tried for the output.\n"
     "\n"
     "At the end of the stream the decompressor is finished."},
    {"copy", decomp_copy, METH_NOARGS,
     "copy() -- a second decompressor in the state of this one, to be\n"
     "continued on its own."},
    {nullptr, nullptr, 0, nullptr},
};

OvObject *comp_getattr(OvObject *self, char *name)
{
    return Ov_FindMethod(comp_methods, self, name);
}

OvObject *decomp_getattr(OvObject *op, char *name)
{
    ZlibStreamObject *self = as_stream(op);
    bool unused = strcmp(name, "unused_data") == 0;
    if (!unused && strcmp(name, "unconsumed_tail") != 0) {
        // Binding a method makes a collected object, whose collection may run code that
        // wants the module lock: it is not taken for that.
        return Ov_FindMethod(decomp_methods, op, name);
    }
    // Waits for a decompress() or flush() running in another thread, so the value returned belongs
    // to a finished call. The reference is taken before the lock goes, as a later call may replace
    // the field.
    ModuleLock lock;
    OvObject *r = unused ? self->unused_data : self->unconsumed_tail;
    Ov_INCREF(r);
    return r;
}

// The module's set-up sets the metatype; the types are not readied further.
OvTypeObject Comptype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "zlib.Compress",
    .tp_basicsize = sizeof(ZlibStreamObject),
    .tp_itemsize = 0,
    .tp_dealloc = stream_dealloc,
    .tp_getattr = comp_getattr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// Shares stream_dealloc with Comptype, which ends the stream of any type other than Comptype with
// inflateEnd.
OvTypeObject Decomptype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "zlib.Decompress",
    .tp_basicsize = sizeof(ZlibStreamObject),
    .tp_itemsize = 0,
    .tp_dealloc = stream_dealloc,
    .tp_getattr = decomp_getattr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

OvMethodDef zlib_methods[] = {
    {"adler32", zlib_adler32, METH_VARARGS,
     "adler32(string[, start]) -- Compute an Adler-32 checksum of string.\n"
     "\n"
     "The sum starts from start (1 by default) and comes back as a signed\n"
     "32-bit integer."},
    {"compress", zlib_compress, METH_VARARGS,
     "compress(string[, level]) -- Returned compressed string.\n"
     "\n"
     "level runs from 0 (no compression) to 9 (the smallest output); -1, the\n"
     "default, picks the library's usual balance."},
    {"compressobj", zlib_compressobj, METH_VARARGS,
     "compressobj([level]) -- Return a compressor object.\n"
     "\n"
     "The level may be followed by the method, the window bits, the memory\n"
     "level and the strategy, as the library takes them."},
    {"crc32", zlib_crc32, METH_VARARGS,
     "crc32(string[, start]) -- Compute a CRC-32 checksum of string.\n"
     "\n"
     "The sum starts from start (0 by default) and comes back as a signed\n"
     "32-bit integer."},
    {"decompress", zlib_decompress, METH_VARARGS,
     "decompress(string[, wbits[, bufsize]]) -- Return decompressed string.\n"
     "\n"
     "wbits chooses the container: 8 to 15 the zlib header (15 by default), a\n"
     "negative value raw deflate data, 16 more the gzip header. bufsize is the\n"
     "first size tried for the output."},
    {"decompressobj", zlib_decompressobj, METH_VARARGS,
     "decompressobj([wbits]) -- Return a decompressor object.\n"
     "\n"
     "wbits chooses the container as for decompress()."},
    {nullptr, nullptr, 0, nullptr},
};

const char zlib_doc[] =
    "The functions in this module allow compression and decompression using the\n"
    "deflate format of the zlib library, in its zlib, raw and gzip containers.\n"
    "\n"
    "adler32(string[, start]) -- the Adler-32 checksum of a string\n"
    "compress(string[, level]) -- a string compressed at once\n"
    "compressobj([level]) -- a compressor for a stream given piece by piece\n"
    "crc32(string[, start]) -- the CRC-32 checksum of a string\n"
    "decompress(string[, wbits[, bufsize]]) -- a string decompressed at once\n"
    "decompressobj([wbits]) -- a decompressor for a stream given piece by piece\n"
    "\n"
    "Compressors have compress(), flush() and copy(); decompressors have\n"
    "decompress(), flush() and copy().";

}  // namespace

extern "C" void initzlib(void)
{
    // Both types need their metatype before the first stream object is made.
    Comptype.ob_type = &OvType_Type;
    Decomptype.ob_type = &OvType_Type;
    OvObject *m = Ov_InitModule4_64("zlib", zlib_methods, zlib_doc, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    // Made once and kept, so running the set-up again leaves existing handlers for zlib.error
    // matching.
    if (ZlibError == nullptr) {
        ZlibError = OvErr_NewException("zlib.error", nullptr, nullptr);
        if (ZlibError == nullptr)
            return;
    }
    // One reference is for the module and one stays with the static pointer, so removing the name
    // from the module does not free the exception that zlib_error raises.
    Ov_INCREF(ZlibError);
    OvModule_AddObject(m, "error", ZlibError);
    OvModule_AddIntConstant(m, "MAX_WBITS", MAX_WBITS);
    OvModule_AddIntConstant(m, "DEFLATED", Z_DEFLATED);
    // Has to agree with the literal 8 used as memory level in zlib_compress and zlib_compressobj.
    OvModule_AddIntConstant(m, "DEF_MEM_LEVEL", 8);
    OvModule_AddIntConstant(m, "Z_BEST_SPEED", Z_BEST_SPEED);
    OvModule_AddIntConstant(m, "Z_BEST_COMPRESSION", Z_BEST_COMPRESSION);
    OvModule_AddIntConstant(m, "Z_DEFAULT_COMPRESSION", Z_DEFAULT_COMPRESSION);
    OvModule_AddIntConstant(m, "Z_FILTERED", Z_FILTERED);
    OvModule_AddIntConstant(m, "Z_HUFFMAN_ONLY", Z_HUFFMAN_ONLY);
    OvModule_AddIntConstant(m, "Z_DEFAULT_STRATEGY", Z_DEFAULT_STRATEGY);
    OvModule_AddIntConstant(m, "Z_FINISH", Z_FINISH);
    OvModule_AddIntConstant(m, "Z_NO_FLUSH", Z_NO_FLUSH);
    OvModule_AddIntConstant(m, "Z_SYNC_FLUSH", Z_SYNC_FLUSH);
    OvModule_AddIntConstant(m, "Z_FULL_FLUSH", Z_FULL_FLUSH);
    // The version of the library linked, which may be newer than the headers'.
    OvObject *ver = OvString_FromString(zlibVersion());
    // The version string is not essential: if it cannot be made, the error is cleared and the
    // import goes on without the name.
    if (ver != nullptr)
        OvModule_AddObject(m, "ZLIB_VERSION", ver);
    else
        OvErr_Clear();
    OvModule_AddStringConstant(m, "__version__", "1.0");
    // Made only once, because a second lock would not exclude a thread still working under the
    // first.
    if (zlib_lock == nullptr)
        zlib_lock = OvThread_allocate_lock();
}
