// The buffered streams: _BufferedIOBase, BufferedReader, BufferedWriter and BufferedRandom
// (one block buffer in front of a raw stream, a lock per object), and BufferedRWPair, a
// reader and a writer over two raw streams joined into one object.
//
// The raw stream is reached only through calls by name, so any object that answers the raw
// methods can sit below. Positions inside the block:
//   cursor      the logical position (next byte to read, place to write)
//   raw_cursor  where the raw stream stands (-1 unknown)
//   read_limit  end of read-ahead (-1: no read buffer)
//   dirty_start..dirty_end  bytes written and not yet sent (dirty_end -1: no write buffer)
#include "internal/core.h"
#include "internal/iomodule.h"
#include "platform/errnomap.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>

// Puts a block of memory between callers and a raw stream, so that many small reads and writes
// become few raw calls. Reader, writer and random stream share one layout and one set of
// functions; two flags say which directions are open, and positions in the block say which bytes
// are read ahead or wait to be sent. Before a two-way stream reads from below, it sends the
// waiting bytes and moves the raw stream to the logical position. Raw reads and writes run under
// the object's lock, while a request that the read-ahead can satisfy may skip it.
OV_SOURCE_FILE("Modules\\_io\\bufferedio");

namespace {

constexpr Ov_ssize_t NO_MAX_BUFFER_SIZE = -234;  // max_buffer_size not given

// The allocator fills the object with zeros, and buffered_init relies on that: a null lock, block
// or raw means a first initialisation.
struct BufferedObject {
    OvObject_HEAD
    OvObject *raw;
    // Becomes 1 as the last step of buffered_init, and goes back to 0 when that starts again, on
    // detach, and on clear or deallocation.
    int initialized;
    int detached;
    int can_read;
    int can_write;
    // Set when both this object and raw are of the exact built-in types. A subclass may define
    // closed in its own way, so raw_closed reads the descriptor directly only under this flag.
    int raw_is_fileio;
    // Where the raw stream stands in the file: stored from the result of a tell or seek, then
    // advanced by the count of each read or write. It spares buffered_seek a raw tell().
    Ov_longlong abs_position;
    char *block;
    Ov_ssize_t cursor;
    Ov_ssize_t raw_cursor;
    Ov_ssize_t read_limit;
    Ov_ssize_t dirty_start;
    Ov_ssize_t dirty_end;
    OvThread_type_lock lock;
    // Ident of the thread inside the lock, 0 when it is free. lock_enter uses it to tell a
    // reentrant call from an ordinary wait.
    Ov_long lock_owner;
    Ov_ssize_t buffer_size;
    // Size minus 1 when the size is a power of two, otherwise 0, which sends whole_blocks to the
    // division.
    Ov_ssize_t block_mask;
    OvObject *instance_dict;
    OvObject *weaklist;
};

inline BufferedObject *as_buffered(OvObject *o) { return (BufferedObject *)o; }

// ---- bookkeeping ----

inline bool valid_read_buffer(BufferedObject *self)
{
    // A read_limit of 0 is a valid buffer that happens to be empty; -1 means there is none.
    return self->can_read && self->read_limit != -1;
}

inline bool valid_write_buffer(BufferedObject *self)
{
    return self->can_write && self->dirty_end != -1;
}

inline Ov_ssize_t readahead(BufferedObject *self)
{
    return valid_read_buffer(self) ? self->read_limit - self->cursor : 0;
}

inline Ov_ssize_t raw_offset(BufferedObject *self)
{
    // How far the raw stream is ahead of the cursor. With 100 bytes filled and 30 of them read it
    // is 100 - 30 = 70; with 10 bytes written at the start of the block and not sent it is 0 - 10
    // = -10. An unknown raw_cursor gives 0.
    return (valid_read_buffer(self) || valid_write_buffer(self)) && self->raw_cursor >= 0
               ? self->raw_cursor - self->cursor
               : 0;
}

inline void move_cursor(BufferedObject *self, Ov_ssize_t p)
{
    // A write may run past the read-ahead. The limit then moves along, so that readahead() cannot
    // become negative.
    self->cursor = p;
    if (valid_read_buffer(self) && self->read_limit < p)
        self->read_limit = p;
}

inline void reset_read_buffer(BufferedObject *self) { self->read_limit = -1; }

inline void reset_write_buffer(BufferedObject *self)
{
    self->dirty_start = 0;
    self->dirty_end = -1;
}

inline Ov_ssize_t whole_blocks(BufferedObject *self, Ov_ssize_t n)
{
    // For n = 10000 a block of 4096 has the mask 4095 and gives 8192; a block of 3000 has no mask
    // and gives 10000 - 1000 = 9000. A size of 1 also has mask 0, and the division handles it
    // correctly.
    if (self->block_mask != 0)
        return n & ~self->block_mask;
    return n - n % self->buffer_size;
}

bool check_initialized(BufferedObject *self)
{
    if (self->initialized > 0)
        return true;
    OvErr_SetString(OvExc_ValueError, self->detached ? "raw stream has been detached"
                                                     : "I/O operation on uninitialized object");
    return false;
}

// Expands to a complete if statement that returns null, so it is written without a semicolon and
// fits only functions that return a pointer.
#define CHECK_INITIALIZED(self)       \
    if (!check_initialized(self))     \
        return nullptr;

// The raw stream's closed attribute: 1, 0, or -1 with an exception.
int raw_closed(BufferedObject *self)
{
    // A closed FileIO has a negative descriptor, so no attribute lookup is needed.
    if (self->raw_is_fileio)
        return ((OvFileIOObject *)self->raw)->fd < 0;
    OvObject *res = OvObject_GetAttr(self->raw, _OvIO_str_closed);
    if (res == nullptr)
        return -1;
    int r = OvObject_IsTrue(res);
    Ov_DECREF(res);
    return r;
}

// The closed test of the methods: a failing test counts as closed (the caller's message
// replaces its error).
inline bool is_closed(BufferedObject *self) { return raw_closed(self) != 0; }

OvObject *err_value(const char *message)
{
    OvErr_SetString(OvExc_ValueError, message);
    return nullptr;
}

// ---- the lock ----

bool lock_enter(BufferedObject *self)
{
    // Returns true with the lock held, or false with an exception. The first attempt does not
    // wait, so a free lock is taken without giving up the interpreter lock.
    Ov_long me = OvThread_get_thread_ident();
    if (!OvThread_acquire_lock(self->lock, 0)) {
        // Waiting here would never end, as this thread is the one that has to release the lock. It
        // happens when a raw method or a signal handler calls back into the same stream.
        if (self->lock_owner == me) {
            OvObject *repr = OvObject_Repr((OvObject *)self);
            if (repr != nullptr) {
                OvErr_Format(OvExc_RuntimeError, "reentrant call inside %s",
                             OvString_AS_STRING(repr));
                Ov_DECREF(repr);
            }
            return false;
        }
        // The holder may need the interpreter lock to finish its work, so it is given up during
        // the wait. errno is carried across the restore, which may change it.
        OvThreadState *save = OvEval_SaveThread();
        OvThread_acquire_lock(self->lock, 1);
        int e = errno;
        OvEval_RestoreThread(save);
        errno = e;
    }
    self->lock_owner = me;
    return true;
}

void lock_leave(BufferedObject *self)
{
    // Cleared while the lock is still held; after the release the field belongs to the next
    // holder.
    self->lock_owner = 0;
    OvThread_release_lock(self->lock);
}

// Holds the object's lock for a scope once entered.
class Locked {
public:
    // Entering can fail with an exception pending, so callers test held() before they touch the
    // block.
    explicit Locked(BufferedObject *self) : self_(self), held_(lock_enter(self)) {}
    ~Locked()
    {
        if (held_)
            lock_leave(self_);
    }
    bool held() const { return held_; }
    // For code that must run unlocked in the middle of a scope, as in buffered_close. The
    // destructor then does nothing unless enter() has succeeded again.
    void leave()
    {
        if (held_)
            lock_leave(self_);
        held_ = false;
    }
    bool enter() { return held_ = lock_enter(self_); }
    // A copy would release the same lock a second time.
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    BufferedObject *self_;
    bool held_;
};

// ---- calls on the raw stream ----

// The raw stream is still there: a method of the language run meanwhile may have detached
// it. False with ValueError otherwise.
bool have_raw(BufferedObject *self)
{
    if (self->raw != nullptr)
        return true;
    OvErr_SetString(OvExc_ValueError, "raw stream has been detached");
    return false;
}

// Takes over the reference to res. A null res means that the raw call failed, and its exception
// stays pending. abs_position changes only for a valid result.
Ov_longlong store_position(BufferedObject *self, OvObject *res)
{
    if (res == nullptr)
        return -1;
    Ov_longlong n = _OvIO_OffsetArgument(res);
    Ov_DECREF(res);
    if (n < 0) {
        // A failed conversion keeps its own exception; a negative number that the raw stream
        // really returned gets this one.
        if (!OvErr_Occurred())
            OvErr_Format(OvExc_IOError, "Raw stream returned invalid position %lld", n);
        return -1;
    }
    self->abs_position = n;
    return n;
}

Ov_longlong raw_tell(BufferedObject *self)
{
    if (!have_raw(self))
        return -1;
    return store_position(self, OvObject_CallMethodObjArgs(self->raw, _OvIO_str_tell, nullptr));
}

// With whence 1 the target counts from where the raw stream stands, not from the cursor, so
// callers work raw_offset into it. Returns the new absolute position, or -1 with an exception.
Ov_longlong raw_seek(BufferedObject *self, Ov_longlong target, int whence)
{
    if (!have_raw(self))
        return -1;
    OvObject *posobj = OvLong_FromLongLong(target);
    if (posobj == nullptr)
        return -1;
    OvObject *whenceobj = OvLong_FromLong(whence);
    if (whenceobj == nullptr) {
        Ov_DECREF(posobj);
        return -1;
    }
    OvObject *res =
        OvObject_CallMethodObjArgs(self->raw, _OvIO_str_seek, posobj, whenceobj, nullptr);
    Ov_DECREF(posobj);
    Ov_DECREF(whenceobj);
    return store_position(self, res);
}

// A memoryview without base over n bytes of our own memory.
OvObject *memory_view(char *start, Ov_ssize_t n, bool readonly)
{
    Ov_buffer buf;
    int flags = OvBUF_STRIDES | OvBUF_FORMAT | (readonly ? 0 : OvBUF_WRITABLE);
    // The null argument is the owner: the view does not keep the memory alive, so drop_view has to
    // be called before that memory can move or go.
    if (OvBuffer_FillInfo(&buf, nullptr, start, n, readonly ? 1 : 0, flags) < 0)
        return nullptr;
    return OvMemoryView_FromBuffer(&buf);
}

// Lets go of a view made by memory_view. A raw stream that kept it sees an empty view from
// now on, never the memory it looked at (which may be gone).
void drop_view(OvObject *view)
{
    // A count above 1 means that someone else still holds the view. Length and shape are both set
    // to 0, so neither way of measuring it gives the old size.
    if (Ov_REFCNT(view) > 1) {
        OvMemoryViewObject *mv = (OvMemoryViewObject *)view;
        mv->view.len = 0;
        if (mv->view.shape != nullptr)
            mv->view.shape[0] = 0;
    }
    Ov_DECREF(view);
}

// The count a raw readinto() or write() returned: 0..n, or -1 with IOError.
Ov_ssize_t check_count(OvObject *res, Ov_ssize_t n, const char *method)
{
    // A number that does not fit raises here and yields -1, so the range test catches it too and
    // the IOError replaces the pending error.
    Ov_ssize_t count = OvNumber_AsSsize_t(res, OvExc_ValueError);
    Ov_DECREF(res);
    // The count goes on to move positions in the block. A raw stream that claims 12 for a request
    // of 8 would put read_limit beyond the bytes it filled.
    if (count < 0 || count > n) {
        OvErr_Clear();
        OvErr_Format(OvExc_IOError,
                     "raw %s() returned invalid length %zd (should have been between 0 and %zd)",
                     method, count, n);
        return -1;
    }
    return count;
}

// Reads up to n bytes into start: the count, 0 at the end, -1 failure, -2 would block.
Ov_ssize_t raw_read_into(BufferedObject *self, char *start, Ov_ssize_t n)
{
    if (!have_raw(self))
        return -1;
    OvObject *view = memory_view(start, n, false);
    if (view == nullptr)
        return -1;
    OvObject *res;
    do {
        // An interrupted call is repeated with the same view, as nothing has been counted yet.
        res = OvObject_CallMethodObjArgs(self->raw, _OvIO_str_readinto, view, nullptr);
    } while (res == nullptr && _OvIO_SwallowEintr());
    // Comes before the tests of the result, so that a view kept by the raw stream is emptied on
    // the failure path as well.
    drop_view(view);
    if (res == nullptr)
        return -1;
    if (res == Ov_None) {
        Ov_DECREF(res);
        return -2;
    }
    Ov_ssize_t count = check_count(res, n, "readinto");
    if (count > 0 && self->abs_position != -1)
        self->abs_position += count;
    return count;
}

// Writes up to n bytes from start: the count, -1 failure, -2 would block.
Ov_ssize_t raw_write(BufferedObject *self, const char *start, Ov_ssize_t n)
{
    if (!have_raw(self))
        return -1;
    OvObject *view = memory_view((char *)start, n, true);
    if (view == nullptr)
        return -1;
    OvObject *res;
    int saved_errno;
    do {
        // Cleared before the call and saved right after it, because dropping the view may change
        // errno and raise_blocking reports it.
        errno = 0;
        res = OvObject_CallMethodObjArgs(self->raw, _OvIO_str_write, view, nullptr);
        saved_errno = errno;
    } while (res == nullptr && _OvIO_SwallowEintr());
    drop_view(view);
    if (res == nullptr)
        return -1;
    if (res == Ov_None) {
        Ov_DECREF(res);
        errno = saved_errno;
        return -2;
    }
    Ov_ssize_t count = check_count(res, n, "write");
    if (count > 0 && self->abs_position != -1)
        self->abs_position += count;
    return count;
}

// Raises BlockingIOError with the runtime's errno and the count written or buffered.
void raise_blocking(Ov_ssize_t written)
{
    // The three values match what blockingioerror_init parses. If the exception object cannot be
    // made, the error from that attempt is left pending instead.
    OvObject *err = _OvObject_CallFunction_SizeT((OvObject *)&OvBlockingIOError_Type, "(isn)",
                                                 OvPlat_ErrnoFromHost(errno),
                                                 "write could not complete without blocking",
                                                 written);
    if (err != nullptr) {
        OvErr_SetObject((OvObject *)&OvBlockingIOError_Type, err);
        Ov_DECREF(err);
    }
}

// ---- writing out (lock held) ----

bool flush_pending(BufferedObject *self)
{
    // Sends the bytes between dirty_start and dirty_end. On failure it returns false with an
    // exception, and the unsent bytes stay in the block.
    if (!valid_write_buffer(self) || self->dirty_start == self->dirty_end)
        return true;
    // The raw stream has to stand at dirty_start. Say 100 bytes were read ahead and 10 written at
    // 20: raw_cursor is 100 and cursor 30, so rewind is 70 + 10 = 80 and raw_cursor becomes 20.
    Ov_ssize_t rewind = (self->raw_cursor >= 0 ? self->raw_cursor - self->cursor : 0) +
                        self->cursor - self->dirty_start;
    if (rewind != 0) {
        if (raw_seek(self, -rewind, 1) < 0)
            return false;
        self->raw_cursor -= rewind;
    }
    while (self->dirty_start < self->dirty_end) {
        Ov_ssize_t n =
            raw_write(self, self->block + self->dirty_start, self->dirty_end - self->dirty_start);
        if (n == -1)
            return false;
        if (n == -2) {
            // The count is 0 because these bytes were accepted by earlier writes. buffered_write
            // recognises the exception and works out a count of its own.
            raise_blocking(0);
            return false;
        }
        // The raw stream may take less than it was offered. If it takes 4 of the range 0..10, then
        // 4..10 remains, and a later flush resumes there.
        self->dirty_start += n;
        self->raw_cursor = self->dirty_start;
        // Lets signal handlers run between raw calls, so a long flush can be interrupted. The
        // positions are up to date by then.
        if (OvErr_CheckSignals() < 0)
            return false;
    }
    reset_write_buffer(self);
    return true;
}

bool flush_and_rewind(BufferedObject *self)
{
    if (!flush_pending(self))
        return false;
    if (self->can_read) {
        // With raw_cursor 100 and cursor 30 the raw stream goes back 70. The offset must be taken
        // before the reset, after which raw_offset would see no valid buffer and give 0. The
        // read-ahead is dropped even when the seek fails.
        Ov_longlong n = raw_seek(self, -raw_offset(self), 1);
        reset_read_buffer(self);
        if (n == -1)
            return false;
    }
    return true;
}

// ---- reading (lock held unless said) ----

// Fills the buffer from read_limit (or its start): the count, 0 at the end, -1, -2.
Ov_ssize_t fill_buffer(BufferedObject *self)
{
    // Appends behind bytes already read ahead; callers that want to start over reset the buffer
    // first. The cursor is left alone, and a result of 0, -1 or -2 changes no position in the
    // block.
    Ov_ssize_t start = valid_read_buffer(self) ? self->read_limit : 0;
    Ov_ssize_t n = raw_read_into(self, self->block + start, self->buffer_size - start);
    if (n > 0) {
        self->read_limit = start + n;
        self->raw_cursor = start + n;
    }
    return n;
}

// The n buffered bytes at the cursor when there are that many (no lock needed); null
// without an exception otherwise.
OvObject *read_fast(BufferedObject *self, Ov_ssize_t n)
{
    // A request for 0 bytes is met here with an empty string.
    if (n > readahead(self))
        return nullptr;
    OvObject *res = OvString_FromStringAndSize(self->block + self->cursor, n);
    if (res != nullptr)
        self->cursor += n;
    return res;
}

// Collects the read-ahead and then whatever the raw read() returns, turn by turn, until that gives
// an empty string or None.
OvObject *read_all(BufferedObject *self)
{
    OvObject *data = nullptr;
    Ov_ssize_t current = readahead(self);
    if (current > 0) {
        data = OvString_FromStringAndSize(self->block + self->cursor, current);
        if (data == nullptr)
            return nullptr;
        // The read-ahead counts as consumed before flush_and_rewind runs; otherwise the raw stream
        // would be moved back and deliver the same bytes again.
        self->cursor = self->read_limit;
    }
    OvObject *chunks = OvList_New(0);
    if (chunks == nullptr) {
        Ov_XDECREF(data);
        return nullptr;
    }
    if (self->can_write && !flush_and_rewind(self))
        goto fail;
    reset_read_buffer(self);
    for (;;) {
        if (data != nullptr) {
            if (OvList_Append(chunks, data) < 0)
                goto fail;
            // The list has its own reference. Clearing data also keeps the fail label from
            // releasing it twice.
            Ov_CLEAR(data);
        }
        // The raw read() may run code that detaches this stream, so raw is tested again on each
        // turn.
        data = have_raw(self) ? OvObject_CallMethodObjArgs(self->raw, _OvIO_str_read, nullptr)
                              : nullptr;
        if (data == nullptr)
            goto fail;
        if (data != Ov_None && !OvString_Check(data)) {
            OvErr_SetString(OvExc_TypeError, "read() should return bytes");
            goto fail;
        }
        if (data == Ov_None || OvString_GET_SIZE(data) == 0) {
            // Nothing was collected, so the raw stream's own answer is passed on: None for a read
            // that would block, an empty string for the end. Once there is data, both just end the
            // loop.
            if (current == 0) {
                Ov_DECREF(chunks);
                return data;
            }
            Ov_DECREF(data);
            OvObject *res = _OvString_Join(_OvIO_empty_str, chunks);
            Ov_DECREF(chunks);
            return res;
        }
        current += OvString_GET_SIZE(data);
        if (self->abs_position != -1)
            self->abs_position += OvString_GET_SIZE(data);
    }
fail:
    Ov_XDECREF(data);
    Ov_DECREF(chunks);
    return nullptr;
}

// The result of a read that ended early: shrunk to what was read, or None for nothing on a
// stream that would block.
OvObject *end_early(OvObject *res, Ov_ssize_t written, Ov_ssize_t r)
{
    if (r == -2 && written == 0) {
        Ov_DECREF(res);
        Ov_RETURN_NONE;
    }
    // When resizing fails, the string has already been released, so there is nothing left to free.
    if (_OvString_Resize(&res, written) < 0)
        return nullptr;
    return res;
}

OvObject *read_sized(BufferedObject *self, Ov_ssize_t n)
{
    // Looked at again because the caller's quick attempt ran without the lock, and another thread
    // may have filled the buffer since.
    Ov_ssize_t current = readahead(self);
    if (n <= current)
        return read_fast(self, n);
    OvObject *res = OvString_FromStringAndSize(nullptr, n);
    if (res == nullptr)
        return nullptr;
    char *out = OvString_AS_STRING(res);
    Ov_ssize_t remaining = n, written = 0;
    if (current > 0) {
        memcpy(out, self->block + self->cursor, (size_t)current);
        remaining -= current;
        written += current;
        self->cursor += current;
    }
    // The buffered bytes are already copied and the cursor is past them, so the raw stream is not
    // moved back over them.
    if (self->can_write && !flush_and_rewind(self)) {
        Ov_DECREF(res);
        return nullptr;
    }
    reset_read_buffer(self);
    while (remaining > 0) {
        // Whole blocks go straight into the result. For n = 10000 with 100 bytes read ahead and a
        // block of 4096, 9900 remain and 8192 are asked for directly; the last 1708 come through
        // the buffer below.
        Ov_ssize_t r = whole_blocks(self, remaining);
        if (r == 0)
            break;
        r = raw_read_into(self, out + written, r);
        if (r == -1) {
            Ov_DECREF(res);
            return nullptr;
        }
        if (r == 0 || r == -2)
            return end_early(res, written, r);
        written += r;
        remaining -= r;
    }
    // Makes a valid but empty buffer at the start of the block, so that fill_buffer begins at 0
    // and an early end leaves the positions consistent.
    self->cursor = 0;
    self->raw_cursor = 0;
    self->read_limit = 0;
    // The size test keeps fill_buffer from asking for 0 bytes, since the answer 0 would be taken
    // for the end of the stream.
    while (remaining > 0 && self->read_limit < self->buffer_size) {
        Ov_ssize_t r = fill_buffer(self);
        if (r == -1) {
            Ov_DECREF(res);
            return nullptr;
        }
        if (r == 0 || r == -2)
            return end_early(res, written, r);
        // Anything beyond the request stays as read-ahead. A short fill is used up completely, so
        // the next one begins exactly at the cursor.
        Ov_ssize_t take = r < remaining ? r : remaining;
        memcpy(out + written, self->block + self->cursor, (size_t)take);
        self->cursor += take;
        written += take;
        remaining -= take;
    }
    if (written != n && _OvString_Resize(&res, written) < 0)
        return nullptr;
    return res;
}

// One line of at most limit bytes (-1: no limit).
OvObject *read_line(BufferedObject *self, Ov_ssize_t limit)
{
    if (is_closed(self))
        return err_value("readline of closed file");
    Ov_ssize_t ahead = readahead(self);
    // The part of the read-ahead that this call may use. Any negative limit counts as none.
    Ov_ssize_t n = limit >= 0 && limit < ahead ? limit : ahead;
    {
        const char *start = self->block + self->cursor;
        const char *nl = n > 0 ? (const char *)memchr(start, '\n', (size_t)n) : nullptr;
        // A line that ends inside the read-ahead, or a limit reached there, needs no raw call and
        // takes no lock. n is at least 0, so a limit of -1 cannot match it; a limit of 0 gives an
        // empty string.
        if (nl != nullptr || n == limit) {
            Ov_ssize_t len = nl != nullptr ? nl - start + 1 : n;
            OvObject *res = OvString_FromStringAndSize(start, len);
            if (res != nullptr)
                self->cursor += len;
            return res;
        }
    }
    Locked lock(self);
    if (!lock.held())
        return nullptr;
    OvObject *chunks = OvList_New(0);
    if (chunks == nullptr)
        return nullptr;
    // The buffered part has no newline and is shorter than the limit, so it becomes the first
    // piece. With a limit of 10 and 4 bytes ahead, 6 are left for the loop.
    if (n > 0) {
        OvObject *piece = OvString_FromStringAndSize(self->block + self->cursor, n);
        if (piece == nullptr || OvList_Append(chunks, piece) < 0) {
            Ov_XDECREF(piece);
            Ov_DECREF(chunks);
            return nullptr;
        }
        Ov_DECREF(piece);
        self->cursor += n;
        if (limit >= 0)
            limit -= n;
    }
    if (self->can_write && !flush_and_rewind(self)) {
        Ov_DECREF(chunks);
        return nullptr;
    }
    for (;;) {
        // Earlier bytes are already in chunks, so the next fill can start at the front of the
        // block again.
        reset_read_buffer(self);
        Ov_ssize_t r = fill_buffer(self);
        if (r == -1) {
            Ov_DECREF(chunks);
            return nullptr;
        }
        // The end of the stream and a read that would block both finish the line with what has
        // been collected, possibly nothing.
        if (r <= 0)
            break;
        Ov_ssize_t m = limit >= 0 && limit < r ? limit : r;
        const char *nl = (const char *)memchr(self->block, '\n', (size_t)m);
        Ov_ssize_t len = nl != nullptr ? nl - self->block + 1 : m;
        OvObject *piece = OvString_FromStringAndSize(self->block, len);
        if (piece == nullptr || OvList_Append(chunks, piece) < 0) {
            Ov_XDECREF(piece);
            Ov_DECREF(chunks);
            return nullptr;
        }
        Ov_DECREF(piece);
        // Consumes len bytes and leaves the rest as read-ahead. With 6 still wanted and 100
        // filled, the cursor stops at 6 unless a newline comes earlier.
        if (nl != nullptr || m == limit) {
            self->cursor = len;
            break;
        }
        if (limit >= 0)
            limit -= m;
    }
    // Joining works on the local list alone, so other threads need not wait for it.
    lock.leave();
    OvObject *res = _OvString_Join(_OvIO_empty_str, chunks);
    Ov_DECREF(chunks);
    return res;
}

OvObject *peek_buffer(BufferedObject *self)
{
    // The cursor stays in front of the returned bytes, so the next read delivers them again. The
    // raw stream is asked only when nothing is read ahead, and a read that would block gives an
    // empty string, as the end does.
    Ov_ssize_t ahead = readahead(self);
    if (ahead > 0)
        return OvString_FromStringAndSize(self->block + self->cursor, ahead);
    reset_read_buffer(self);
    Ov_ssize_t r = fill_buffer(self);
    if (r == -1)
        return nullptr;
    if (r == -2)
        r = 0;
    self->cursor = 0;
    return OvString_FromStringAndSize(self->block, r);
}

// ---- construction ----

// Sets up the block for buffer_size (the lock held, when there is one already).
bool setup_buffer(BufferedObject *self)
{
    // Tested before the old block is freed. A size of 0 would also break the division in
    // whole_blocks.
    if (self->buffer_size <= 0) {
        OvErr_SetString(OvExc_ValueError, "buffer size must be strictly positive");
        return false;
    }
    // Old contents are lost. The pointer is overwritten right away, with null if the allocation
    // fails, so the freed block cannot be freed again on deallocation.
    if (self->block != nullptr)
        OvMem_Free(self->block);
    self->block = (char *)OvMem_Malloc((size_t)self->buffer_size);
    if (self->block == nullptr) {
        OvErr_NoMemory();
        return false;
    }
    Ov_ssize_t size = self->buffer_size;
    // The test is 0 for powers of two: 4096 & 4095 gives 0, while 3000 & 2999 does not.
    self->block_mask = (size & (size - 1)) == 0 ? size - 1 : 0;
    return true;
}

bool warn_max_buffer_size(Ov_ssize_t max_buffer_size)
{
    // False when the warning filters turn the warning into an exception, which then makes the
    // constructor fail.
    return max_buffer_size == NO_MAX_BUFFER_SIZE ||
           OvErr_WarnEx(OvExc_DeprecationWarning, "max_buffer_size is deprecated", 1) >= 0;
}

// Decides the accepted arguments, the checks made on the raw stream and the open directions.
enum class Kind { reader, writer, random };

int buffered_init(OvObject *op, OvObject *args, OvObject *kwds, Kind kind)
{
    BufferedObject *self = as_buffered(op);
    static const char *reader_kw[] = {"raw", "buffer_size", nullptr};
    static const char *writer_kw[] = {"raw", "buffer_size", "max_buffer_size", nullptr};
    // Cleared first, so that a failure in a later step leaves an object whose methods answer with
    // ValueError instead of using half-built state.
    self->initialized = 0;
    self->detached = 0;
    OvObject *raw;
    Ov_ssize_t buffer_size = OvIO_DEFAULT_BUFFER_SIZE;
    Ov_ssize_t max_buffer_size = NO_MAX_BUFFER_SIZE;
    bool ok;
    if (kind == Kind::reader)
        ok = _OvArg_ParseTupleAndKeywords_SizeT(args, kwds, "O|n:BufferedReader",
                                                (char **)reader_kw, &raw, &buffer_size);
    else
        ok = _OvArg_ParseTupleAndKeywords_SizeT(
            args, kwds, kind == Kind::writer ? "O|nn:BufferedWriter" : "O|nn:BufferedRandom",
            (char **)writer_kw, &raw, &buffer_size, &max_buffer_size);
    if (!ok || !warn_max_buffer_size(max_buffer_size))
        return -1;
    // A random stream has to pass all three tests, a reader just the readable one and a writer
    // just the writable one. They run before the old raw stream is replaced.
    if (kind == Kind::random && _OvIOBase_check_seekable(raw, Ov_True) == nullptr)
        return -1;
    if (kind != Kind::writer && _OvIOBase_check_readable(raw, Ov_True) == nullptr)
        return -1;
    if (kind != Kind::reader && _OvIOBase_check_writable(raw, Ov_True) == nullptr)
        return -1;
    // Initialising again waits for the lock: the block must not go while another call uses
    // it. The lock itself is kept, as other threads may be waiting for it.
    bool held = false;
    if (self->lock != nullptr) {
        if (!lock_enter(self))
            return -1;
        held = true;
    } else {
        self->lock = OvThread_allocate_lock();
        if (self->lock == nullptr) {
            OvErr_SetString(OvExc_RuntimeError, "can't allocate read lock");
            return -1;
        }
        self->lock_owner = 0;
    }
    // Released only after the lock has been given up, because letting go of the old stream may run
    // code that comes back to this object.
    OvObject *old = self->raw;
    Ov_INCREF(raw);
    self->raw = raw;
    self->buffer_size = buffer_size;
    self->can_read = kind != Kind::writer;
    self->can_write = kind != Kind::reader;
    bool ready = setup_buffer(self);
    if (held)
        lock_leave(self);
    Ov_XDECREF(old);
    if (!ready)
        return -1;
    // This call is here to fill abs_position. A raw stream that cannot tell its position, such as
    // a pipe, remains usable, so the error is dropped.
    if (raw_tell(self) == -1)
        OvErr_Clear();
    if (self->can_read)
        reset_read_buffer(self);
    if (self->can_write) {
        reset_write_buffer(self);
        self->cursor = 0;
    }
    OvTypeObject *own = kind == Kind::reader   ? &OvBufferedReader_Type
                        : kind == Kind::writer ? &OvBufferedWriter_Type
                                               : &OvBufferedRandom_Type;
    self->raw_is_fileio = Ov_TYPE(op) == own && Ov_TYPE(raw) == &OvFileIO_Type;
    self->initialized = 1;
    return 0;
}

// The tp_init slot has no parameter for the kind, so each type gets a small function that adds it.
int reader_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    return buffered_init(op, args, kwds, Kind::reader);
}
int writer_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    return buffered_init(op, args, kwds, Kind::writer);
}
int random_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    return buffered_init(op, args, kwds, Kind::random);
}

// ---- life cycle ----

int buffered_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_buffered(op)->raw);
    Ov_VISIT(as_buffered(op)->instance_dict);
    return 0;
}

int buffered_clear(OvObject *op)
{
    BufferedObject *self = as_buffered(op);
    // Closing needs raw, since waiting bytes can be sent only through it, so it comes before the
    // references go. With initialized at 0 afterwards, buffered_dealloc does not close a second
    // time.
    if (self->initialized > 0 && _OvIOBase_CloseOnDealloc(op) < 0)
        return -1;
    self->initialized = 0;
    Ov_CLEAR(self->raw);
    Ov_CLEAR(self->instance_dict);
    return 0;
}

void buffered_dealloc(OvObject *op)
{
    BufferedObject *self = as_buffered(op);
    // Closing runs first, while the object is still whole. On a negative result the object is left
    // as it is and none of the steps below may run.
    if (self->initialized > 0 && _OvIOBase_DeallocClose(op) < 0)
        return;
    // The collector must not visit the object while its fields are being taken apart.
    OvObject_GC_UnTrack(op);
    self->initialized = 0;
    if (self->weaklist != nullptr)
        OvObject_ClearWeakRefs(op);
    Ov_CLEAR(self->raw);
    if (self->block != nullptr) {
        OvMem_Free(self->block);
        self->block = nullptr;
    }
    if (self->lock != nullptr) {
        OvThread_free_lock(self->lock);
        self->lock = nullptr;
    }
    Ov_CLEAR(self->instance_dict);
    Ov_TYPE(op)->tp_free(op);
}

// ---- methods ----

OvObject *buffered_simple_flush(OvObject *op, OvObject *)
{
    // Used by the reader, which has nothing to send: the call goes on to the raw stream and the
    // read-ahead is kept.
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    return OvObject_CallMethodObjArgs(self->raw, _OvIO_str_flush, nullptr);
}

OvObject *buffered_flush(OvObject *op, OvObject *)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    if (is_closed(self))
        return err_value("flush of closed file");
    // On a random stream this gives up the read-ahead too, so that afterwards the raw stream
    // stands at the logical position.
    Locked lock(self);
    if (!lock.held() || !flush_and_rewind(self))
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *buffered_close(OvObject *op, OvObject *)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    Locked lock(self);
    if (!lock.held())
        return nullptr;
    // Asked directly rather than through is_closed, so that an error in the test is reported
    // instead of passing for closed. A stream already closed returns None without another flush.
    int r = raw_closed(self);
    if (r < 0)
        return nullptr;
    if (r > 0)
        Ov_RETURN_NONE;
    // flush() is called by name so that a subclass's version runs. buffered_flush takes the lock
    // itself, and keeping it here would end in the reentrant call error.
    lock.leave();
    OvObject *res = OvObject_CallMethodObjArgs(op, _OvIO_str_flush, nullptr);
    if (!lock.enter()) {
        Ov_XDECREF(res);
        return nullptr;
    }
    OvObject *type = nullptr, *value = nullptr, *tb = nullptr;
    // A flush error is set aside rather than returned at once, so the raw stream is still asked to
    // close.
    if (res == nullptr)
        OvErr_Fetch(&type, &value, &tb);
    else
        Ov_DECREF(res);
    res = have_raw(self) ? OvObject_CallMethodObjArgs(self->raw, _OvIO_str_close, nullptr)
                         : nullptr;
    if (type != nullptr || value != nullptr) {
        // If both calls failed, the error from closing stays and the flush error is dropped. If
        // only the flush failed, its error is put back and the raw stream is closed nevertheless.
        if (res == nullptr) {
            Ov_XDECREF(type);
            Ov_XDECREF(value);
            Ov_XDECREF(tb);
        } else {
            Ov_DECREF(res);
            OvErr_Restore(type, value, tb);
            res = nullptr;
        }
    }
    return res;
}

OvObject *buffered_detach(OvObject *op, OvObject *)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    OvObject *res = OvObject_CallMethodObjArgs(op, _OvIO_str_flush, nullptr);
    if (res == nullptr)
        return nullptr;
    Ov_DECREF(res);
    // Not while a call of this thread works on the stream (flush() may have run code that
    // leads back here).
    if (!lock_enter(self))
        return nullptr;
    // The object's own reference passes to the caller, so no count changes. raw is null here if
    // the flush() call has itself detached the stream.
    OvObject *raw = self->raw;
    self->raw = nullptr;
    self->initialized = 0;
    self->detached = 1;
    lock_leave(self);
    if (raw == nullptr)
        return err_value("raw stream has been detached");
    return raw;
}

// The raw stream's method of the same name, called without arguments.
OvObject *forward(OvObject *op, OvObject *name)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    return OvObject_CallMethodObjArgs(self->raw, name, nullptr);
}

OvObject *buffered_seekable(OvObject *op, OvObject *) { return forward(op, _OvIO_str_seekable); }
OvObject *buffered_readable(OvObject *op, OvObject *) { return forward(op, _OvIO_str_readable); }
OvObject *buffered_writable(OvObject *op, OvObject *) { return forward(op, _OvIO_str_writable); }
OvObject *buffered_fileno(OvObject *op, OvObject *) { return forward(op, _OvIO_str_fileno); }
OvObject *buffered_isatty(OvObject *op, OvObject *) { return forward(op, _OvIO_str_isatty); }

OvObject *buffered_sizeof(OvObject *op, OvObject *)
{
    BufferedObject *self = as_buffered(op);
    // The block is separate memory and not part of the basic size, so it is added when there is
    // one.
    Ov_ssize_t size = Ov_TYPE(op)->tp_basicsize;
    if (self->block != nullptr)
        size += self->buffer_size;
    return OvInt_FromSsize_t(size);
}

OvObject *buffered_tell(OvObject *op, OvObject *)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    Ov_longlong pos = raw_tell(self);
    if (pos == -1)
        return nullptr;
    // With the raw stream at 500 and 70 bytes read ahead the answer is 430. With 10 unsent bytes
    // instead, the offset is -10 and the answer 510.
    return OvLong_FromLongLong(pos - raw_offset(self));
}

OvObject *buffered_seek(OvObject *op, OvObject *args)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    OvObject *targetobj;
    int whence = 0;
    if (!OvArg_ParseTuple(args, "O|i:seek", &targetobj, &whence))
        return nullptr;
    if (whence < 0 || whence > 2) {
        OvErr_Format(OvExc_ValueError, "whence must be between 0 and 2, not %d", whence);
        return nullptr;
    }
    if (is_closed(self))
        return err_value("seek of closed file");
    Ov_longlong target = _OvIO_OffsetArgument(targetobj);
    if (target == -1 && OvErr_Occurred())
        return nullptr;

    // A target inside the block needs only a move of the cursor. Seeking from the end is excluded,
    // as only the raw stream knows where that is.
    if (whence != 2 && self->can_read) {
        Ov_longlong current = self->abs_position != -1 ? self->abs_position : raw_tell(self);
        if (current == -1)
            return nullptr;
        Ov_ssize_t avail = readahead(self);
        if (avail > 0) {
            Ov_longlong offset;
            if (whence == 0) {
                // Turns an absolute target into a distance from the cursor. With the raw stream at
                // 500, raw_cursor 100 and cursor 30, the logical position is 430, so a target of
                // 450 gives 20.
                Ov_ssize_t roff = self->raw_cursor >= 0 ? self->raw_cursor - self->cursor : 0;
                offset = target - (current - roff);
            } else {
                offset = target;
            }
            // The lower bound admits bytes that were read before and still lie in front of the
            // cursor. In the example 20 lies between -30 and 70, the cursor goes to 50, and the
            // result is 500 - 70 + 20 = 450.
            if (offset >= -self->cursor && offset <= avail) {
                self->cursor += (Ov_ssize_t)offset;
                return OvLong_FromLongLong(current - avail + offset);
            }
        }
    }

    Locked lock(self);
    if (!lock.held())
        return nullptr;
    // Waiting bytes belong to the old position, so they are sent before the raw stream moves.
    if (self->can_write) {
        if (!flush_pending(self))
            return nullptr;
        reset_write_buffer(self);
    }
    // The caller counts from the cursor, the raw stream from its own place. If that is 70 bytes
    // further on, a relative seek of 100 becomes 30.
    if (whence == 1)
        target -= raw_offset(self);
    Ov_longlong n = raw_seek(self, target, whence);
    if (n == -1)
        return nullptr;
    // The block no longer corresponds to the place where the raw stream stands. The next fill or
    // the next write into a fresh buffer sets a known value again.
    self->raw_cursor = -1;
    OvObject *res = OvLong_FromLongLong(n);
    if (res != nullptr && self->can_read)
        reset_read_buffer(self);
    return res;
}

OvObject *buffered_truncate(OvObject *op, OvObject *args)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    OvObject *pos = Ov_None;
    if (!OvArg_ParseTuple(args, "|O:truncate", &pos))
        return nullptr;
    Locked lock(self);
    if (!lock.held())
        return nullptr;
    // Sends the waiting bytes before the cut, and brings the raw stream to the logical position,
    // which is where it cuts when pos is None.
    if (self->can_write && !flush_and_rewind(self))
        return nullptr;
    if (!have_raw(self))
        return nullptr;
    OvObject *res = OvObject_CallMethodObjArgs(self->raw, _OvIO_str_truncate, pos, nullptr);
    // Refreshes abs_position. The truncation has already succeeded, so a failing tell() does not
    // count against it.
    if (res != nullptr && raw_tell(self) == -1)
        OvErr_Clear();
    return res;
}

OvObject *buffered_read(OvObject *op, OvObject *args)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    Ov_ssize_t n = -1;
    if (!_OvArg_ParseTuple_SizeT(args, "|O&:read", &_OvIO_SizeArgument, &n))
        return nullptr;
    if (n < -1)
        return err_value("read length must be positive or -1");
    if (is_closed(self))
        return err_value("read of closed file");
    if (n == -1) {
        Locked lock(self);
        if (!lock.held())
            return nullptr;
        return read_all(self);
    }
    OvObject *res = read_fast(self, n);
    // A null without a pending exception means that too little is read ahead, which leads on to
    // the locked read; a null with one is a real failure.
    if (res != nullptr || OvErr_Occurred())
        return res;
    Locked lock(self);
    if (!lock.held())
        return nullptr;
    return read_sized(self, n);
}

OvObject *buffered_read1(OvObject *op, OvObject *args)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    Ov_ssize_t n;
    if (!_OvArg_ParseTuple_SizeT(args, "n:read1", &n))
        return nullptr;
    if (n < 0)
        return err_value("read length must be positive");
    if (n == 0)
        return OvString_FromStringAndSize(nullptr, 0);
    Locked lock(self);
    if (!lock.held())
        return nullptr;
    Ov_ssize_t ahead = readahead(self);
    // Bytes that are already there are returned even when they are fewer than n, so no raw call is
    // made for the rest.
    if (ahead > 0)
        return read_fast(self, n < ahead ? n : ahead);
    if (self->can_write && !flush_and_rewind(self))
        return nullptr;
    reset_read_buffer(self);
    Ov_ssize_t r = fill_buffer(self);
    if (r == -1)
        return nullptr;
    // A read that would block is treated like the end here, and both give an empty string.
    if (r == -2)
        r = 0;
    // After a fill of 4096 bytes a request for 10 returns 10 and leaves 4086 ahead; a request for
    // 5000 is cut to 4096.
    if (n > r)
        n = r;
    OvObject *res = OvString_FromStringAndSize(self->block, n);
    if (res != nullptr)
        self->cursor = n;
    return res;
}

OvObject *buffered_peek(OvObject *op, OvObject *args)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    Ov_ssize_t size = 0;
    if (!_OvArg_ParseTuple_SizeT(args, "|n:peek", &size))
        return nullptr;
    Locked lock(self);
    if (!lock.held())
        return nullptr;
    // On a random stream this also drops the read-ahead, so peek_buffer fills the block again from
    // the logical position.
    if (self->can_write && !flush_and_rewind(self))
        return nullptr;
    return peek_buffer(self);
}

OvObject *buffered_readline(OvObject *op, OvObject *args)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    Ov_ssize_t limit = -1;
    if (!_OvArg_ParseTuple_SizeT(args, "|O&:readline", &_OvIO_SizeArgument, &limit))
        return nullptr;
    return read_line(self, limit);
}

OvObject *buffered_random_readinto(OvObject *op, OvObject *args)
{
    // The generic version knows nothing of this object's state and works through read() by name,
    // so the check is made here.
    CHECK_INITIALIZED(as_buffered(op))
    return _OvBufferedIOBase_readinto(op, args);
}

OvObject *buffered_iternext(OvObject *op)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    OvObject *line;
    OvTypeObject *tp = Ov_TYPE(op);
    // The exact types can skip the method lookup. A subclass may override readline(), so it is
    // called by name and the type of its result is checked.
    if (tp == &OvBufferedReader_Type || tp == &OvBufferedRandom_Type) {
        line = read_line(self, -1);
    } else {
        line = OvObject_CallMethodObjArgs(op, _OvIO_str_readline, nullptr);
        if (line != nullptr && !OvString_Check(line)) {
            OvErr_Format(OvExc_IOError,
                         "readline() should have returned a bytes object, not '%.200s'",
                         Ov_TYPE(line)->tp_name);
            Ov_DECREF(line);
            return nullptr;
        }
    }
    if (line == nullptr)
        return nullptr;
    // An empty line is the end of the stream; null without an exception tells the iteration to
    // stop.
    if (OvString_GET_SIZE(line) == 0) {
        Ov_DECREF(line);
        return nullptr;
    }
    return line;
}

OvObject *buffered_write(OvObject *op, OvObject *args)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    Ov_buffer buf;
    // Once parsing succeeds, the caller's buffer is held, so the exits below go through the end
    // label, which releases it.
    if (!_OvArg_ParseTuple_SizeT(args, "s*:write", &buf))
        return nullptr;
    OvObject *res = nullptr;
    Ov_ssize_t written = 0;
    const char *data = (const char *)buf.buf;
    Ov_ssize_t len = buf.len;
    bool held = false;  // the lock, taken after the checks
    if (_OvIO_WarnUnicodeWrite(OvTuple_GET_ITEM(args, 0)) < 0)
        goto end;
    if (is_closed(self)) {
        err_value("write to closed file");
        goto end;
    }
    if (!(held = lock_enter(self)))
        goto end;
    // Neither direction uses the block, so it starts afresh, with its first byte standing for the
    // raw stream's present position.
    if (!valid_read_buffer(self) && !valid_write_buffer(self)) {
        self->cursor = 0;
        self->raw_cursor = 0;
    }
    if (len <= self->buffer_size - self->cursor) {
        memcpy(self->block + self->cursor, data, (size_t)len);
        // Without a write buffer dirty_start is a meaningless 0 and must be replaced: 10 bytes
        // written at cursor 20 have to give 20..30, not 0..30. A write in front of the range moves
        // its start back.
        if (!valid_write_buffer(self) || self->dirty_start > self->cursor)
            self->dirty_start = self->cursor;
        move_cursor(self, self->cursor + len);
        // Writing inside the range must not shorten it. With 20..30 waiting and 3 bytes written at
        // 5, the range becomes 5..30; the bytes in between came from the raw stream and go back
        // unchanged.
        if (self->cursor > self->dirty_end)
            self->dirty_end = self->cursor;
        written = len;
        goto done;
    }
    // The data does not fit behind the cursor, so earlier bytes are sent first to keep the order.
    if (!flush_pending(self)) {
        if (!OvErr_ExceptionMatches((OvObject *)&OvBlockingIOError_Type))
            goto end;
        // The raw stream would block: keep what fits in the buffer.
        if (self->can_read)
            reset_read_buffer(self);
        // Moves the unsent rest to the front to gain room. In a block of 8 with 3 bytes sent, 3..8
        // becomes 0..5 and 3 bytes are free.
        Ov_ssize_t shift = self->dirty_start;
        memmove(self->block, self->block + shift, (size_t)(self->dirty_end - shift));
        self->dirty_end -= shift;
        self->raw_cursor -= shift;
        self->cursor -= shift;
        self->dirty_start = 0;
        Ov_ssize_t avail = self->buffer_size - self->dirty_end;
        // The partial flush may have made enough room. In the example a write of 2 bytes then
        // succeeds, and the blocking error is dropped.
        if (len <= avail) {
            OvErr_Clear();
            memcpy(self->block + self->dirty_end, data, (size_t)len);
            self->dirty_end += len;
            self->cursor += len;
            written = len;
            goto done;
        }
        memcpy(self->block + self->dirty_end, data, (size_t)avail);
        self->dirty_end += avail;
        self->cursor += avail;
        OvErr_Clear();
        // Reports how much was kept, so that the caller can offer the rest again: of 6 bytes in
        // the example, 3 are buffered and characters_written is 3.
        raise_blocking(avail);
        goto end;
    }
    {
        // Read-ahead has put the raw stream beyond the cursor. It goes back first, so that the
        // direct writes below land at the logical position.
        Ov_ssize_t offset = raw_offset(self);
        if (offset != 0) {
            if (raw_seek(self, -offset, 1) < 0)
                goto end;
            self->raw_cursor -= offset;
        }
    }
    {
        Ov_ssize_t remaining = len;
        // Large data goes to the raw stream without passing through the block. The loop ends once
        // the rest fits, so a remainder of exactly one block is buffered.
        while (remaining > self->buffer_size) {
            Ov_ssize_t n = raw_write(self, data + written, len - written);
            if (n == -1)
                goto end;
            if (n == -2) {
                // Keeps one more block of the data. If the raw stream took 3000 of 10000 bytes and
                // the block holds 4096, the exception reports 7096.
                memcpy(self->block, data + written, (size_t)self->buffer_size);
                self->raw_cursor = 0;
                move_cursor(self, self->buffer_size);
                self->dirty_end = self->buffer_size;
                raise_blocking(written + self->buffer_size);
                goto end;
            }
            written += n;
            remaining -= n;
            if (OvErr_CheckSignals() < 0)
                goto end;
        }
        // The direct writes may have replaced the bytes read ahead, and the block is about to be
        // reused. This has to precede move_cursor, which would otherwise keep the old limit valid.
        if (self->can_read)
            reset_read_buffer(self);
        if (remaining > 0) {
            memcpy(self->block, data + written, (size_t)remaining);
            written += remaining;
        }
        // If the raw stream took 8000 of 10000 bytes, the last 2000 now wait as 0..2000.
        // raw_cursor is 0 because the raw stream stands just before them.
        self->dirty_start = 0;
        self->dirty_end = remaining;
        move_cursor(self, remaining);
        self->raw_cursor = 0;
    }
done:
    res = OvLong_FromSsize_t(written);
end:
    if (held)
        lock_leave(self);
    OvBuffer_Release(&buf);
    return res;
}

OvObject *buffered_repr(OvObject *op)
{
    // Takes no lock: lock_enter asks for this text while the calling thread already holds it.
    const char *type_name = Ov_TYPE(op)->tp_name;
    OvObject *name = OvObject_GetAttrString(op, "name");
    if (name == nullptr) {
        // A missing name or an uninitialised stream gives the short form. An exception outside the
        // Exception branch, such as a keyboard interrupt, is passed on.
        if (!OvErr_ExceptionMatches(OvExc_Exception))
            return nullptr;
        OvErr_Clear();
        return OvString_FromFormat("<%s>", type_name);
    }
    OvObject *repr = OvObject_Repr(name);
    Ov_DECREF(name);
    if (repr == nullptr)
        return nullptr;
    OvObject *res = OvString_FromFormat("<%s name=%s>", type_name, OvString_AS_STRING(repr));
    Ov_DECREF(repr);
    return res;
}

OvObject *raw_attribute(OvObject *op, OvObject *name)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    return OvObject_GetAttr(self->raw, name);
}

OvObject *buffered_closed_get(OvObject *op, void *) { return raw_attribute(op, _OvIO_str_closed); }

OvObject *buffered_name_get(OvObject *op, void *)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    return OvObject_GetAttrString(self->raw, "name");
}

OvObject *buffered_mode_get(OvObject *op, void *)
{
    BufferedObject *self = as_buffered(op);
    CHECK_INITIALIZED(self)
    return OvObject_GetAttrString(self->raw, "mode");
}

// ---- tables ----

#define COMMON_METHODS                                                             \
    {"close", buffered_close, METH_NOARGS, nullptr},                               \
    {"detach", buffered_detach, METH_NOARGS, nullptr},                             \
    {"seekable", buffered_seekable, METH_NOARGS, nullptr},                         \
    {"readable", buffered_readable, METH_NOARGS, nullptr},                         \
    {"writable", buffered_writable, METH_NOARGS, nullptr},                         \
    {"fileno", buffered_fileno, METH_NOARGS, nullptr},                             \
    {"isatty", buffered_isatty, METH_NOARGS, nullptr},                             \
    {"seek", buffered_seek, METH_VARARGS, nullptr},                                \
    {"tell", buffered_tell, METH_NOARGS, nullptr},                                 \
    {"truncate", buffered_truncate, METH_VARARGS, nullptr},                        \
    {"__sizeof__", buffered_sizeof, METH_NOARGS, nullptr}

// Ends without a comma, so a table that uses it has to supply one.
#define READ_METHODS                                                               \
    {"read", buffered_read, METH_VARARGS, nullptr},                                \
    {"peek", buffered_peek, METH_VARARGS, nullptr},                                \
    {"read1", buffered_read1, METH_VARARGS, nullptr},                              \
    {"readline", buffered_readline, METH_VARARGS, nullptr}

// There is no readinto entry, so the reader inherits the one of _BufferedIOBase.
OvMethodDef reader_methods[] = {
    {"flush", buffered_simple_flush, METH_NOARGS, nullptr},
    COMMON_METHODS,
    READ_METHODS,
    {nullptr, nullptr, 0, nullptr},
};

OvMethodDef writer_methods[] = {
    {"flush", buffered_flush, METH_NOARGS, nullptr},
    {"write", buffered_write, METH_VARARGS, nullptr},
    COMMON_METHODS,
    {nullptr, nullptr, 0, nullptr},
};

OvMethodDef random_methods[] = {
    {"flush", buffered_flush, METH_NOARGS, nullptr},
    {"write", buffered_write, METH_VARARGS, nullptr},
    COMMON_METHODS,
    READ_METHODS,
    {"readinto", buffered_random_readinto, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Read-only for scripts, because replacing raw has to go together with the flags and positions
// that buffered_init and buffered_detach look after.
OvMemberDef buffered_members[] = {
    {"raw", T_OBJECT, offsetof(BufferedObject, raw), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

OvGetSetDef buffered_getset[] = {
    {"closed", buffered_closed_get, nullptr, nullptr, nullptr},
    {"name", buffered_name_get, nullptr, nullptr, nullptr},
    {"mode", buffered_mode_get, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- _BufferedIOBase ----

OvObject *bufferediobase_read(OvObject *, OvObject *) { return _OvIO_unsupported("read"); }
// A subclass that does not supply one of these methods gets UnsupportedOperation, which handlers
// for ValueError and for IOError both catch.
OvObject *bufferediobase_read1(OvObject *, OvObject *) { return _OvIO_unsupported("read1"); }
OvObject *bufferediobase_write(OvObject *, OvObject *) { return _OvIO_unsupported("write"); }
OvObject *bufferediobase_detach(OvObject *, OvObject *) { return _OvIO_unsupported("detach"); }

// readinto is the one entry with a working body; it is built on the read() that a subclass
// supplies.
OvMethodDef bufferediobase_methods[] = {
    {"detach", bufferediobase_detach, METH_NOARGS,
     "Disconnect this buffer from its underlying raw stream and return it.\n\n"
     "After the raw stream has been detached, the buffer is in an unusable state."},
    {"read", bufferediobase_read, METH_VARARGS, "Read and return up to n bytes."},
    {"read1", bufferediobase_read1, METH_VARARGS,
     "Read and return up to n bytes, with at most one read() call to the underlying raw "
     "stream."},
    {"readinto", _OvBufferedIOBase_readinto, METH_VARARGS, nullptr},
    {"write", bufferediobase_write, METH_VARARGS,
     "Write the given buffer to the IO stream.\n\nReturns the number of bytes written, which "
     "is never less than len(b)."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- BufferedRWPair ----

struct RWPairObject {
    // Owns two complete buffered streams, each with its own block and lock, so a read that waits
    // does not hold up a write.
    OvObject_HEAD
    OvObject *reader;
    OvObject *writer;
    OvObject *instance_dict;
    OvObject *weaklist;
};

inline RWPairObject *as_pair(OvObject *o) { return (RWPairObject *)o; }

int rwpair_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    RWPairObject *self = as_pair(op);
    OvObject *reader, *writer;
    Ov_ssize_t buffer_size = OvIO_DEFAULT_BUFFER_SIZE;
    Ov_ssize_t max_buffer_size = NO_MAX_BUFFER_SIZE;
    (void)kwds;  // keyword arguments are accepted and ignored
    if (!_OvArg_ParseTuple_SizeT(args, "OO|nn:BufferedRWPair", &reader, &writer, &buffer_size,
                                 &max_buffer_size))
        return -1;
    if (!warn_max_buffer_size(max_buffer_size))
        return -1;
    if (_OvIOBase_check_readable(reader, Ov_True) == nullptr ||
        _OvIOBase_check_writable(writer, Ov_True) == nullptr)
        return -1;
    // Both streams are made before either field changes, so a failure leaves an earlier pair as it
    // was.
    OvObject *r = _OvObject_CallFunction_SizeT((OvObject *)&OvBufferedReader_Type, "(On)",
                                               reader, buffer_size);
    if (r == nullptr)
        return -1;
    OvObject *w = _OvObject_CallFunction_SizeT((OvObject *)&OvBufferedWriter_Type, "(On)",
                                               writer, buffer_size);
    if (w == nullptr) {
        Ov_DECREF(r);
        return -1;
    }
    // The old streams are released after the new ones are in place, since letting go of them may
    // run code that looks at this object.
    OvObject *old_reader = self->reader, *old_writer = self->writer;
    self->reader = r;
    self->writer = w;
    Ov_XDECREF(old_reader);
    Ov_XDECREF(old_writer);
    return 0;
}

int rwpair_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_pair(op)->instance_dict);
    return 0;
}

int rwpair_clear(OvObject *op)
{
    RWPairObject *self = as_pair(op);
    // From here on pair_forward and the closed getter find null and raise an exception instead of
    // using a released stream.
    Ov_CLEAR(self->reader);
    Ov_CLEAR(self->writer);
    Ov_CLEAR(self->instance_dict);
    return 0;
}

void rwpair_dealloc(OvObject *op)
{
    RWPairObject *self = as_pair(op);
    OvObject_GC_UnTrack(op);
    if (self->weaklist != nullptr)
        OvObject_ClearWeakRefs(op);
    Ov_CLEAR(self->reader);
    Ov_CLEAR(self->writer);
    Ov_CLEAR(self->instance_dict);
    Ov_TYPE(op)->tp_free(op);
}

OvObject *pair_forward(OvObject *side, const char *name, OvObject *args)
{
    // A side is null before initialisation and after the collector has cleared the pair.
    if (side == nullptr)
        return err_value("I/O operation on uninitialized object");
    OvObject *method = OvObject_GetAttrString(side, name);
    if (method == nullptr) {
        // Replaces the error of the lookup, whatever it was, by an AttributeError that carries
        // just the method name.
        OvErr_SetString(OvExc_AttributeError, name);
        return nullptr;
    }
    // A null args calls the method with no arguments, which is how the METH_NOARGS entries use it.
    OvObject *res = OvObject_CallObject(method, args);
    Ov_DECREF(method);
    return res;
}

OvObject *rwpair_read(OvObject *op, OvObject *args) { return pair_forward(as_pair(op)->reader, "read", args); }
OvObject *rwpair_peek(OvObject *op, OvObject *args) { return pair_forward(as_pair(op)->reader, "peek", args); }
OvObject *rwpair_read1(OvObject *op, OvObject *args) { return pair_forward(as_pair(op)->reader, "read1", args); }
OvObject *rwpair_readinto(OvObject *op, OvObject *args) { return pair_forward(as_pair(op)->reader, "readinto", args); }
OvObject *rwpair_readable(OvObject *op, OvObject *) { return pair_forward(as_pair(op)->reader, "readable", nullptr); }
OvObject *rwpair_write(OvObject *op, OvObject *args) { return pair_forward(as_pair(op)->writer, "write", args); }
OvObject *rwpair_flush(OvObject *op, OvObject *) { return pair_forward(as_pair(op)->writer, "flush", nullptr); }
OvObject *rwpair_writable(OvObject *op, OvObject *) { return pair_forward(as_pair(op)->writer, "writable", nullptr); }

OvObject *rwpair_close(OvObject *op, OvObject *)
{
    // The writer goes first, and the reader is closed even if that fails. Its error is held back
    // so that the second call starts with none pending.
    OvObject *res = pair_forward(as_pair(op)->writer, "close", nullptr);
    OvObject *type = nullptr, *value = nullptr, *tb = nullptr;
    bool writer_failed = res == nullptr;
    if (writer_failed)
        OvErr_Fetch(&type, &value, &tb);
    else
        Ov_DECREF(res);
    res = pair_forward(as_pair(op)->reader, "close", nullptr);
    if (writer_failed) {
        // With the reader closed, the writer's error is the one to report. If both failed, the
        // reader's error is already pending and the saved one is dropped.
        if (res != nullptr) {
            Ov_DECREF(res);
            OvErr_Restore(type, value, tb);
            return nullptr;
        }
        Ov_XDECREF(type);
        Ov_XDECREF(value);
        Ov_XDECREF(tb);
    }
    return res;
}

OvObject *rwpair_isatty(OvObject *op, OvObject *)
{
    OvObject *res = pair_forward(as_pair(op)->writer, "isatty", nullptr);
    // Only the object False leads on to the reader. A null from a failed call also differs from it
    // and is returned with its exception.
    if (res != Ov_False)
        return res;
    Ov_DECREF(res);
    return pair_forward(as_pair(op)->reader, "isatty", nullptr);
}

OvObject *rwpair_closed_get(OvObject *op, void *)
{
    RWPairObject *self = as_pair(op);
    // The writer alone answers for the pair, so a state in which only the reader is closed does
    // not show here.
    if (self->writer == nullptr) {
        OvErr_SetString(OvExc_RuntimeError, "the BufferedRWPair object is being garbage-collected");
        return nullptr;
    }
    return OvObject_GetAttr(self->writer, _OvIO_str_closed);
}

OvMethodDef rwpair_methods[] = {
    {"read", rwpair_read, METH_VARARGS, nullptr},
    {"peek", rwpair_peek, METH_VARARGS, nullptr},
    {"read1", rwpair_read1, METH_VARARGS, nullptr},
    {"readinto", rwpair_readinto, METH_VARARGS, nullptr},
    {"write", rwpair_write, METH_VARARGS, nullptr},
    {"flush", rwpair_flush, METH_NOARGS, nullptr},
    {"readable", rwpair_readable, METH_NOARGS, nullptr},
    {"writable", rwpair_writable, METH_NOARGS, nullptr},
    {"close", rwpair_close, METH_NOARGS, nullptr},
    {"isatty", rwpair_isatty, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvGetSetDef rwpair_getset[] = {
    {"closed", rwpair_closed_get, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Fills the caller's buffer through read() called by name, so a subclass needs to supply no more
// than that. The result may be shorter than the buffer, and the returned count says how much of it
// is valid.
extern "C" OvObject *_OvBufferedIOBase_readinto(OvObject *self, OvObject *args)
{
    Ov_buffer buf;
    if (!_OvArg_ParseTuple_SizeT(args, "w*:readinto", &buf))
        return nullptr;
    OvObject *data = _OvObject_CallMethod_SizeT(self, "read", "n", buf.len);
    OvObject *res = nullptr;
    if (data != nullptr) {
        if (!OvString_Check(data)) {
            OvErr_SetString(OvExc_TypeError, "read() should return bytes");
        } else if (OvString_GET_SIZE(data) > buf.len) {
            OvErr_Format(OvExc_ValueError, "read() returned more than %zd bytes", buf.len);
        } else {
            memcpy(buf.buf, OvString_AS_STRING(data), (size_t)OvString_GET_SIZE(data));
            res = OvLong_FromSsize_t(OvString_GET_SIZE(data));
        }
        Ov_DECREF(data);
    }
    OvBuffer_Release(&buf);
    return res;
}

OvTypeObject OvBufferedIOBase_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io._BufferedIOBase",
    .tp_basicsize = sizeof(OvIOBaseObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "Base class for buffered IO objects.\n"
              "\n"
              "The main difference with RawIOBase is that the read() method\n"
              "supports omitting the size argument, and does not have a default\n"
              "implementation that defers to readinto().",
    .tp_methods = bufferediobase_methods,
};

// ITERNEXT is not a parameter: the name is expanded where the macro is used, so it has to be
// defined around each use. The offsets tell the runtime where each object keeps its dictionary and
// weak references.
#define BUFFERED_TYPE(NAME, DOC, METHODS, INIT)                                  \
    {                                                                            \
        .ob_refcnt = 1,                                                          \
        .ob_type = &OvType_Type,                                                 \
        .ob_size = 0,                                                            \
        .tp_name = NAME,                                                         \
        .tp_basicsize = sizeof(BufferedObject),                                  \
        .tp_itemsize = 0,                                                        \
        .tp_dealloc = buffered_dealloc,                                          \
        .tp_repr = buffered_repr,                                                \
        .tp_getattro = OvObject_GenericGetAttr,                                  \
        .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC, \
        .tp_doc = DOC,                                                           \
        .tp_traverse = buffered_traverse,                                        \
        .tp_clear = buffered_clear,                                              \
        .tp_weaklistoffset = offsetof(BufferedObject, weaklist),                 \
        .tp_iter = nullptr,                                                      \
        .tp_iternext = ITERNEXT,                                                 \
        .tp_methods = METHODS,                                                   \
        .tp_members = buffered_members,                                          \
        .tp_getset = buffered_getset,                                            \
        .tp_dictoffset = offsetof(BufferedObject, instance_dict),                \
        .tp_init = INIT,                                                         \
        .tp_alloc = OvType_GenericAlloc,                                         \
        .tp_new = OvType_GenericNew,                                             \
        .tp_free = OvObject_GC_Del,                                              \
    }

// Applies to the two types that can read, so looping over them yields lines.
#define ITERNEXT buffered_iternext
OvTypeObject OvBufferedReader_Type =
    BUFFERED_TYPE("_io.BufferedReader", "Create a new buffered reader using the given readable raw IO object.",
                  reader_methods, reader_init);
OvTypeObject OvBufferedRandom_Type = BUFFERED_TYPE(
    "_io.BufferedRandom",
    "A buffered interface to random access streams.\n\n"
    "The constructor creates a reader and writer for a seekable stream,\n"
    "raw, given in the first argument. If the buffer_size is omitted it\n"
    "defaults to DEFAULT_BUFFER_SIZE. max_buffer_size isn't used anymore.",
    random_methods, random_init);
#undef ITERNEXT
// The writer has no lines to give, so its slot stays null and is left to inheritance when the type
// is readied.
#define ITERNEXT nullptr
OvTypeObject OvBufferedWriter_Type = BUFFERED_TYPE(
    "_io.BufferedWriter",
    "A buffer for a writeable sequential RawIO object.\n\n"
    "The constructor creates a BufferedWriter for the given writeable raw\n"
    "stream. If the buffer_size is not given, it defaults to\n"
    "DEFAULT_BUFFER_SIZE. max_buffer_size isn't used anymore.",
    writer_methods, writer_init);
#undef ITERNEXT

// tp_alloc, tp_free and the HAVE_GC flag belong together: collected objects carry a header in
// front, which a plain free would miss.
OvTypeObject OvBufferedRWPair_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_io.BufferedRWPair",
    .tp_basicsize = sizeof(RWPairObject),
    .tp_itemsize = 0,
    .tp_dealloc = rwpair_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "A buffered reader and writer object together.\n\n"
              "A buffered reader object and buffered writer object put together to\n"
              "form a sequential IO object that can read and write. This is typically\n"
              "used with a socket or two-way pipe.\n\n"
              "reader and writer are RawIOBase objects that are readable and\n"
              "writeable respectively. If the buffer_size is omitted it defaults to\n"
              "DEFAULT_BUFFER_SIZE.",
    .tp_traverse = rwpair_traverse,
    .tp_clear = rwpair_clear,
    .tp_weaklistoffset = offsetof(RWPairObject, weaklist),
    .tp_methods = rwpair_methods,
    .tp_getset = rwpair_getset,
    .tp_dictoffset = offsetof(RWPairObject, instance_dict),
    .tp_init = rwpair_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_GC_Del,
};
