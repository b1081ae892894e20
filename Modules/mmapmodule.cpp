// The mmap module: a file, or anonymous memory, mapped into the address space and offered as
// a mutable fixed-size byte sequence with a file-like cursor.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/core.h"
#include "internal/modinit.h"
#include "platform/ovmmap.h"

// Maps a file or anonymous memory into the process and presents it to scripts as a sequence of
// bytes with a cursor. new_mmap_object checks the arguments, duplicates the descriptor, then
// creates a mapping and a view on it; the methods and slot functions work directly on that view
// through data, size and pos. Closing drops the view but leaves the object alive, so code that
// touches the bytes relies on is_valid having passed, and code that stores into them on
// is_writable as well. resize replaces view and mapping under the same object. initmmap readies
// the type and publishes it with the error class and the constants.
OV_SOURCE_FILE("Modules\\mmapmodule");

namespace {

OvObject *MmapError;

// ACCESS_DEFAULT is 0 and stands when the caller gives no access. The constructor's range check
// runs from the first of these to the last, so a new mode has to go between them or that check has
// to change.
enum { ACCESS_DEFAULT, ACCESS_READ, ACCESS_WRITE, ACCESS_COPY };

// One map. The object outlives its mapping: after close, or a resize that fails halfway, data and
// map_handle are null while the object can still be referenced.
struct MmapObject {
    OvObject_HEAD
    char *data;
    // Length of the view in bytes, which can be less than the file's. It is not reset on close, so
    // test is_valid before trusting it.
    Ov_ssize_t size;
    // The cursor, counted from the start of the view and not of the file. seek keeps it within
    // 0..size, but resize leaves it alone, so it can lie beyond size after shrinking.
    Ov_ssize_t pos;
    // Where the view starts in the file; resize needs it again to place the new view and to work
    // out the new file length.
    long long offset;
    // Null means closed; this is the field that is_valid tests.
    OvPlat_Mapping *map_handle;
    int file_handle;  // a duplicate of the mapped file's descriptor, -1 for anonymous memory
    // Own copy of the name, or null when none was given. It survives close and is freed in
    // mmap_dealloc.
    char *tagname;
    int access;
};

inline MmapObject *as_mmap(OvObject *o)
{
    return (MmapObject *)o;
}

// Sets ValueError when it fails, so callers just return their own failure value.
bool is_valid(MmapObject *self)
{
    if (self->map_handle == nullptr) {
        OvErr_SetString(OvExc_ValueError, "mmap closed or invalid");
        return false;
    }
    return true;
}

// ACCESS_COPY passes, as such a map may be changed; just ACCESS_READ is refused, with TypeError
// set.
bool is_writable(MmapObject *self)
{
    if (self->access != ACCESS_READ)
        return true;
    OvErr_SetString(OvExc_TypeError, "mmap can't modify a readonly memory map.");
    return false;
}

bool is_resizeable(MmapObject *self)
{
    if (self->access == ACCESS_WRITE || self->access == ACCESS_DEFAULT)
        return true;
    OvErr_SetString(OvExc_TypeError,
                    "mmap can't resize a readonly or copy-on-write memory map.");
    return false;
}

// Gives up the view, then the mapping it was made from, then the descriptor. Each is reset once it
// is gone, so close can be called repeatedly, and mmap_dealloc can follow a close or a
// half-finished construction, without releasing anything twice.
void release(MmapObject *self)
{
    if (self->data != nullptr) {
        OvPlat_UnmapView(self->data, (size_t)self->size);
        self->data = nullptr;
    }
    if (self->map_handle != nullptr) {
        OvPlat_CloseMapping(self->map_handle);
        self->map_handle = nullptr;
    }
    if (self->file_handle >= 0) {
        close(self->file_handle);
        self->file_handle = -1;
    }
}

// ACCESS_DEFAULT and ACCESS_WRITE both end in the default branch, so a map made without an access
// argument is writable.
OvPlat_MapAccess protection_of(int access)
{
    switch (access) {
    case ACCESS_READ:
        return OvPlat_MAP_READ;
    case ACCESS_COPY:
        return OvPlat_MAP_COPY;
    default:
        return OvPlat_MAP_WRITE;
    }
}

// An int within 32 bits, else a long.
OvObject *size_result(long long v)
{
    if (v >= -2147483647LL - 1 && v <= 2147483647LL)
        return OvInt_FromLong((Ov_long)v);
    return OvLong_FromLongLong(v);
}

// ---- methods ----

OvObject *mmap_close(OvObject *op, OvObject *)
{
    release(as_mmap(op));
    Ov_RETURN_NONE;
}

OvObject *mmap_read_byte(OvObject *op, OvObject *)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return nullptr;
    if (self->pos >= self->size) {
        OvErr_SetString(OvExc_ValueError, "read byte out of range");
        return nullptr;
    }
    return OvString_FromStringAndSize(self->data + self->pos++, 1);
}

// Returns the bytes up to and including the next newline. With "ab\ncd" and the cursor at 0, eol
// is at 2, so n is 3 and the result "ab\n"; the next call finds no newline and returns the
// remaining "cd". At the end it returns an empty string and not an error.
OvObject *mmap_readline(OvObject *op, OvObject *)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return nullptr;
    // The comparison matters after a shrinking resize: a cursor beyond size would otherwise give a
    // negative remainder.
    Ov_ssize_t remaining = self->pos < self->size ? self->size - self->pos : 0;
    if (remaining == 0)
        return OvString_FromStringAndSize("", 0);
    const char *start = self->data + self->pos;
    const char *eol = (const char *)memchr(start, '\n', (size_t)remaining);
    Ov_ssize_t n = eol == nullptr ? remaining : eol - start + 1;
    OvObject *result = OvString_FromStringAndSize(start, n);
    self->pos += n;
    return result;
}

OvObject *mmap_read(OvObject *op, OvObject *args)
{
    MmapObject *self = as_mmap(op);
    Ov_ssize_t n;
    if (!is_valid(self) || !_OvArg_ParseTuple_SizeT(args, "n:read", &n))
        return nullptr;
    Ov_ssize_t remaining = self->pos < self->size ? self->size - self->pos : 0;
    // A negative count means the whole rest, and a count that is too large is cut down to it. With
    // size 10 and cursor 7, both read(-1) and read(50) return 3 bytes.
    if (n < 0 || n > remaining)
        n = remaining;
    OvObject *result = OvString_FromStringAndSize(self->data + self->pos, n);
    self->pos += n;
    return result;
}

// find and rfind: start and end default to the cursor and the size, count from the end when
// negative and are clamped to the view; the needle is compared within the view only.
OvObject *mmap_gfind(MmapObject *self, OvObject *args, bool reverse)
{
    const char *needle;
    Ov_ssize_t len, start = self->pos, end = self->size;
    if (!_OvArg_ParseTuple_SizeT(args, reverse ? "s#|nn:rfind" : "s#|nn:find", &needle, &len,
                                 &start, &end))
        return nullptr;
    // With size 10, -3 becomes 7, -20 becomes -10 and then 0, and 15 becomes 10. The default start
    // passes through here too, so a cursor left beyond size by a resize is pulled back to the end.
    auto clamp = [&](Ov_ssize_t v) {
        if (v < 0)
            v += self->size;
        return v < 0 ? 0 : v > self->size ? self->size : v;
    };
    start = clamp(start);
    end = clamp(end);
    // An empty needle matches at once: at start for find, at end for rfind.
    if (len == 0)
        return OvInt_FromSsize_t(reverse ? end : start);
    // Also catches end lying before start, where the difference is negative. Past this point end -
    // len is not below start, so both loops begin inside the view.
    if (end - start < len)
        return OvInt_FromLong(-1);
    if (reverse) {
        // The last place where the needle still fits comes first: with end 10 and a needle of 3
        // bytes the search begins at 7 and walks down to start. The offset returned counts from
        // the start of the view.
        for (Ov_ssize_t p = end - len; p >= start; p--)
            if (memcmp(self->data + p, needle, (size_t)len) == 0)
                return OvInt_FromSsize_t(p);
    } else {
        for (Ov_ssize_t p = start; p + len <= end; p++)
            if (memcmp(self->data + p, needle, (size_t)len) == 0)
                return OvInt_FromSsize_t(p);
    }
    return OvInt_FromLong(-1);
}

OvObject *mmap_find(OvObject *op, OvObject *args)
{
    MmapObject *self = as_mmap(op);
    return is_valid(self) ? mmap_gfind(self, args, false) : nullptr;
}

OvObject *mmap_rfind(OvObject *op, OvObject *args)
{
    MmapObject *self = as_mmap(op);
    return is_valid(self) ? mmap_gfind(self, args, true) : nullptr;
}

OvObject *mmap_write(OvObject *op, OvObject *args)
{
    MmapObject *self = as_mmap(op);
    const char *data;
    Ov_ssize_t length;
    if (!is_valid(self) || !_OvArg_ParseTuple_SizeT(args, "s#:write", &data, &length) ||
        !is_writable(self))
        return nullptr;
    // The cursor is compared first, then the room left is compared with length; adding length to
    // pos could overflow. With size 10 and cursor 8, two bytes fit and three are refused. Nothing
    // is written in part, as a write cannot make the map grow.
    if (self->pos > self->size || self->size - self->pos < length) {
        OvErr_SetString(OvExc_ValueError, "data out of range");
        return nullptr;
    }
    memcpy(self->data + self->pos, data, (size_t)length);
    self->pos += length;
    Ov_RETURN_NONE;
}

OvObject *mmap_write_byte(OvObject *op, OvObject *args)
{
    MmapObject *self = as_mmap(op);
    char value;
    if (!is_valid(self) || !OvArg_ParseTuple(args, "c:write_byte", &value) ||
        !is_writable(self))
        return nullptr;
    if (self->pos >= self->size) {
        OvErr_SetString(OvExc_ValueError, "write byte out of range");
        return nullptr;
    }
    self->data[self->pos++] = value;
    Ov_RETURN_NONE;
}

// For a file this is the file's current size, which can differ from the length of the view when
// just a part is mapped. Anonymous memory has no file to ask, so its view size is given.
OvObject *mmap_size(OvObject *op, OvObject *)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return nullptr;
    if (self->file_handle < 0)
        return size_result(self->size);
    struct stat st;
    if (fstat(self->file_handle, &st) != 0) {
        OvErr_SetFromWindowsErr(6);  // ERROR_INVALID_HANDLE
        return nullptr;
    }
    long long size = st.st_size;
    // The limit is one lower than in size_result: a file of 2147483647 bytes is reported as a long
    // here.
    if (size <= 0x7FFFFFFE)
        return OvInt_FromLong((Ov_long)size);
    return OvLong_FromLongLong(size);
}

// Changes the length of the file and maps it again from the same offset. The arguments and the
// access mode are checked before anything is given up; from the first unmapping on, the old view
// cannot be brought back.
OvObject *mmap_resize(OvObject *op, OvObject *args)
{
    MmapObject *self = as_mmap(op);
    Ov_ssize_t new_size;
    if (!_OvArg_ParseTuple_SizeT(args, "n:resize", &new_size) || !is_valid(self) ||
        !is_resizeable(self))
        return nullptr;
    // Makes sure that offset + new_size below cannot overflow. The test for a negative size has to
    // come first, since subtracting a negative number from the maximum would itself overflow.
    if (new_size < 0 || OV_SSIZE_T_MAX - new_size < self->offset) {
        OvErr_SetString(OvExc_ValueError, "new size out of range");
        return nullptr;
    }
    // Anonymous memory cannot be resized: refuse before the map is given up, so it stays.
    if (self->file_handle < 0) {
        OvErr_SetFromWindowsErr(87);
        return nullptr;
    }
    // View and mapping go before the file's length is changed, and both pointers are cleared at
    // once. If a later step fails, map_handle is therefore null and the object behaves as closed,
    // while the descriptor stays open until release.
    OvPlat_UnmapView(self->data, (size_t)self->size);
    self->data = nullptr;
    OvPlat_CloseMapping(self->map_handle);
    self->map_handle = nullptr;
    // The file must reach the end of the view, not just its length: with offset 4096 and new_size
    // 1000 it is set to 5096 bytes.
    long long new_end = self->offset + new_size;
    if (ftruncate(self->file_handle, (off_t)new_end) != 0) {
        // the new mapping below sees the file's real size and refuses a longer view
    }
    Ov_ulong error = 0;
    // Write access can be fixed here because is_resizeable lets through just the two modes that
    // protection_of turns into OvPlat_MAP_WRITE.
    self->map_handle = OvPlat_CreateFileMapping(self->file_handle, OvPlat_MAP_WRITE, 0,
                                                self->tagname, &error);
    if (self->map_handle != nullptr) {
        self->data = OvPlat_MapView(self->map_handle, OvPlat_MAP_WRITE,
                                    (Ov_ulonglong)self->offset, (size_t)new_size, &error);
        if (self->data != nullptr) {
            // Set once the new view exists, so size describes whatever data points to. The cursor
            // is not moved: after shrinking from 100 to 40 a cursor at 70 stays there, and reads
            // treat it as being at the end.
            self->size = new_size;
            Ov_RETURN_NONE;
        }
        OvPlat_CloseMapping(self->map_handle);
        self->map_handle = nullptr;
    }
    OvErr_SetFromWindowsErr((int)error);
    return nullptr;
}

OvObject *mmap_tell(OvObject *op, OvObject *)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return nullptr;
    return size_result(self->pos);
}

OvObject *mmap_flush(OvObject *op, OvObject *args)
{
    MmapObject *self = as_mmap(op);
    Ov_ssize_t offset = 0, size = self->size;
    if (!is_valid(self) || !_OvArg_ParseTuple_SizeT(args, "|nn:flush", &offset, &size))
        return nullptr;
    // Both values are known not to be negative when the subtraction is reached. The size defaults
    // to the full view, so on a map of 100 bytes flush(10) asks for 100 bytes from 10 on and is
    // refused, while flush(10, 90) passes.
    if (size < 0 || offset < 0 || self->size - offset < size) {
        OvErr_SetString(OvExc_ValueError, "flush values out of range");
        return nullptr;
    }
    // These modes have nothing to write back to the file, so the platform is not called and the
    // answer is 0; otherwise 1 reports success and 0 failure.
    if (self->access == ACCESS_READ || self->access == ACCESS_COPY)
        return OvLong_FromLong(0);
    return OvInt_FromLong(OvPlat_FlushView(self->data + offset, (size_t)size) ? 1 : 0);
}

// how selects the origin: 0 the start, 1 the cursor, 2 the end. The cursor is assigned after the
// checks, so a refused seek leaves it where it was.
OvObject *mmap_seek(OvObject *op, OvObject *args)
{
    MmapObject *self = as_mmap(op);
    Ov_ssize_t dist;
    int how = 0;
    if (!is_valid(self) || !_OvArg_ParseTuple_SizeT(args, "n|i:seek", &dist, &how))
        return nullptr;
    Ov_ssize_t where;
    switch (how) {
    case 0:
        where = dist;
        break;
    case 1:
        // Tests for overflow before adding. A negative dist needs no such test, because pos is not
        // negative and the sum cannot fall below the smallest value.
        if (dist > OV_SSIZE_T_MAX - self->pos)
            goto out_of_range;
        where = self->pos + dist;
        break;
    case 2:
        if (dist > OV_SSIZE_T_MAX - self->size)
            goto out_of_range;
        where = self->size + dist;
        break;
    default:
        OvErr_SetString(OvExc_ValueError, "unknown seek type");
        return nullptr;
    }
    // where may equal size, which puts the cursor just after the last byte: reads then return
    // nothing and read_byte fails. With size 10, seek(-3, 2) gives 7.
    if (where > self->size || where < 0)
        goto out_of_range;
    self->pos = where;
    Ov_RETURN_NONE;
out_of_range:
    OvErr_SetString(OvExc_ValueError, "seek out of range");
    return nullptr;
}

OvObject *mmap_move(OvObject *op, OvObject *args)
{
    MmapObject *self = as_mmap(op);
    Ov_ssize_t dest, src, cnt;
    if (!is_valid(self) || !_OvArg_ParseTuple_SizeT(args, "nnn:move", &dest, &src, &cnt) ||
        !is_writable(self))
        return nullptr;
    // Comparing the room after each start with cnt avoids a sum that could overflow. With size 10,
    // dest 8 and cnt 3 the room is 2, so the move is refused.
    if (cnt < 0 || src < 0 || dest < 0 || self->size - dest < cnt || self->size - src < cnt) {
        OvErr_SetString(OvExc_ValueError, "source, destination, or count out of range");
        return nullptr;
    }
    // The ranges may overlap, as in move(2, 0, 5), where bytes 2 to 4 are both source and
    // destination; memcpy would not be allowed there. The cursor is not used or changed.
    memmove(self->data + dest, self->data + src, (size_t)cnt);
    Ov_RETURN_NONE;
}

// Counts the object and its name, including the terminating zero, but not the mapped bytes. The
// size comes from the actual type, so a subclass with a larger object is counted properly.
OvObject *mmap_sizeof(OvObject *op, OvObject *)
{
    MmapObject *self = as_mmap(op);
    Ov_ssize_t res = Ov_TYPE(op)->tp_basicsize;
    if (self->tagname != nullptr)
        res += (Ov_ssize_t)strlen(self->tagname) + 1;
    return OvLong_FromSsize_t(res);
}

OvMethodDef mmap_methods[] = {
    {"close", mmap_close, METH_NOARGS, nullptr},
    {"find", mmap_find, METH_VARARGS, nullptr},
    {"rfind", mmap_rfind, METH_VARARGS, nullptr},
    {"flush", mmap_flush, METH_VARARGS, nullptr},
    {"move", mmap_move, METH_VARARGS, nullptr},
    {"read", mmap_read, METH_VARARGS, nullptr},
    {"read_byte", mmap_read_byte, METH_NOARGS, nullptr},
    {"readline", mmap_readline, METH_NOARGS, nullptr},
    {"resize", mmap_resize, METH_VARARGS, nullptr},
    {"seek", mmap_seek, METH_VARARGS, nullptr},
    {"size", mmap_size, METH_NOARGS, nullptr},
    {"tell", mmap_tell, METH_NOARGS, nullptr},
    {"write", mmap_write, METH_VARARGS, nullptr},
    {"write_byte", mmap_write_byte, METH_VARARGS, nullptr},
    {"__sizeof__", mmap_sizeof, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- buffer, sequence and mapping slots ----

Ov_ssize_t mmap_buffer_getreadbuf(OvObject *op, Ov_ssize_t index, void **ptr)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return -1;
    if (index != 0) {
        OvErr_SetString(OvExc_SystemError, "Accessing non-existent mmap segment");
        return -1;
    }
    *ptr = self->data;
    return self->size;
}

Ov_ssize_t mmap_buffer_getwritebuf(OvObject *op, Ov_ssize_t index, void **ptr)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return -1;
    if (index != 0) {
        OvErr_SetString(OvExc_SystemError, "Accessing non-existent mmap segment");
        return -1;
    }
    // Refuses a read-only map here, because a caller that holds the pointer writes without passing
    // through is_writable again.
    if (!is_writable(self))
        return -1;
    *ptr = self->data;
    return self->size;
}

// One segment for an open map, with its length stored if the caller wants it; a closed map reports
// 0 segments and leaves ValueError set.
Ov_ssize_t mmap_buffer_getsegcount(OvObject *op, Ov_ssize_t *lenp)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return 0;
    if (lenp != nullptr)
        *lenp = self->size;
    return 1;
}

Ov_ssize_t mmap_buffer_getcharbuffer(OvObject *op, Ov_ssize_t index, char **ptr)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return -1;
    if (index != 0) {
        OvErr_SetString(OvExc_SystemError, "accessing non-existent buffer segment");
        return -1;
    }
    *ptr = self->data;
    return self->size;
}

Ov_ssize_t mmap_length(OvObject *op)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return -1;
    return self->size;
}

OvObject *index_error()
{
    OvErr_SetString(OvExc_IndexError, "mmap index out of range");
    return nullptr;
}

// Takes the index as it stands: a negative one is out of range here, whereas index_of counts it
// from the end.
OvObject *mmap_item(OvObject *op, Ov_ssize_t i)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return nullptr;
    if (i < 0 || i >= self->size)
        return index_error();
    return OvString_FromStringAndSize(self->data + i, 1);
}

// Brings both bounds into 0..size with ihigh not below ilow, so the difference can be used as a
// length. ilow must be settled first because ihigh is raised to it. With size 10, (-3, 4) becomes
// (0, 4), (8, 3) becomes (8, 8) and (4, 99) becomes (4, 10).
void clamp_slice(MmapObject *self, Ov_ssize_t *ilow, Ov_ssize_t *ihigh)
{
    if (*ilow < 0)
        *ilow = 0;
    else if (*ilow > self->size)
        *ilow = self->size;
    if (*ihigh < 0)
        *ihigh = 0;
    if (*ihigh < *ilow)
        *ihigh = *ilow;
    else if (*ihigh > self->size)
        *ihigh = self->size;
}

OvObject *mmap_slice(OvObject *op, Ov_ssize_t ilow, Ov_ssize_t ihigh)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return nullptr;
    clamp_slice(self, &ilow, &ihigh);
    return OvString_FromStringAndSize(self->data + ilow, ihigh - ilow);
}

// An index key made an offset into the view, or -1 with IndexError.
Ov_ssize_t index_of(MmapObject *self, OvObject *item)
{
    Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
    // -1 is also a proper index, the last byte, so just a pending exception tells a failed
    // conversion apart.
    if (i == -1 && OvErr_Occurred())
        return -1;
    // With size 10, -1 becomes 9, while -11 becomes -1 and is refused. A result below 0 therefore
    // always means failure to the callers.
    if (i < 0)
        i += self->size;
    if (i < 0 || i >= self->size) {
        index_error();
        return -1;
    }
    return i;
}

// Handles m[key] for an integer or a slice object. A slice with step 1 is one run of bytes and is
// taken in a single call; other steps are gathered byte by byte.
OvObject *mmap_subscript(OvObject *op, OvObject *item)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return nullptr;
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = index_of(self, item);
        if (i < 0)
            return nullptr;
        return OvString_FromStringAndSize(self->data + i, 1);
    }
    if (OvSlice_Check(item)) {
        Ov_ssize_t start, stop, step, slicelen;
        if (OvSlice_GetIndicesEx(item, self->size, &start, &stop, &step, &slicelen) < 0)
            return nullptr;
        if (slicelen <= 0)
            return OvString_FromStringAndSize("", 0);
        if (step == 1)
            return OvString_FromStringAndSize(self->data + start, slicelen);
        // A string of the final length is created without contents and filled below. For m[8:2:-2]
        // on a map of 10 bytes, start is 8 and slicelen 3, so offsets 8, 6 and 4 are read;
        // counting with i makes the loop work for either direction.
        OvObject *result = OvString_FromStringAndSize(nullptr, slicelen);
        if (result == nullptr)
            return nullptr;
        char *out = OvString_AS_STRING(result);
        for (Ov_ssize_t cur = start, i = 0; i < slicelen; cur += step, i++)
            out[i] = self->data[cur];
        return result;
    }
    OvErr_SetString(OvExc_TypeError, "mmap indices must be integers");
    return nullptr;
}

int mmap_ass_slice(OvObject *op, Ov_ssize_t ilow, Ov_ssize_t ihigh, OvObject *v)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return -1;
    clamp_slice(self, &ilow, &ihigh);
    if (v == nullptr) {
        OvErr_SetString(OvExc_TypeError, "mmap object doesn't support slice deletion");
        return -1;
    }
    if (!OvString_Check(v)) {
        OvErr_SetString(OvExc_IndexError, "mmap slice assignment must be a string");
        return -1;
    }
    // The map cannot grow or shrink through assignment, so the string must match the clamped range
    // exactly. With size 10, assigning to (7, 99) needs 3 characters.
    if (OvString_GET_SIZE(v) != ihigh - ilow) {
        OvErr_SetString(OvExc_IndexError, "mmap slice assignment is wrong size");
        return -1;
    }
    // Checked last, after the type and the length of the value, so a wrong value on a read-only
    // map is reported as a wrong value.
    if (!is_writable(self))
        return -1;
    if (ihigh > ilow)
        memcpy(self->data + ilow, OvString_AS_STRING(v), (size_t)(ihigh - ilow));
    return 0;
}

// The checks of storing one byte: deletion, a one-character str, a writable map.
int store_byte(MmapObject *self, Ov_ssize_t i, OvObject *v)
{
    if (v == nullptr) {
        OvErr_SetString(OvExc_TypeError, "mmap object doesn't support item deletion");
        return -1;
    }
    if (!OvString_Check(v) || OvString_GET_SIZE(v) != 1) {
        OvErr_SetString(OvExc_IndexError, "mmap assignment must be single-character string");
        return -1;
    }
    if (!is_writable(self))
        return -1;
    self->data[i] = OvString_AS_STRING(v)[0];
    return 0;
}

int mmap_ass_item(OvObject *op, Ov_ssize_t i, OvObject *v)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return -1;
    if (i < 0 || i >= self->size) {
        index_error();
        return -1;
    }
    return store_byte(self, i, v);
}

int mmap_ass_subscript(OvObject *op, OvObject *item, OvObject *value)
{
    MmapObject *self = as_mmap(op);
    if (!is_valid(self))
        return -1;
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = index_of(self, item);
        if (i < 0)
            return -1;
        return store_byte(self, i, value);
    }
    if (OvSlice_Check(item)) {
        Ov_ssize_t start, stop, step, slicelen;
        if (OvSlice_GetIndicesEx(item, self->size, &start, &stop, &step, &slicelen) < 0)
            return -1;
        if (value == nullptr) {
            OvErr_SetString(OvExc_TypeError, "mmap object doesn't support slice deletion");
            return -1;
        }
        if (!OvString_Check(value)) {
            OvErr_SetString(OvExc_IndexError, "mmap slice assignment must be a string");
            return -1;
        }
        // Compared with the number of selected bytes, not the distance between the bounds:
        // m[0:6:2] takes exactly 3 characters, which go to offsets 0, 2 and 4. An empty slice
        // accepts just an empty string, and the loop then does nothing.
        if (OvString_GET_SIZE(value) != slicelen) {
            OvErr_SetString(OvExc_IndexError, "mmap slice assignment is wrong size");
            return -1;
        }
        if (!is_writable(self))
            return -1;
        const char *buf = OvString_AS_STRING(value);
        for (Ov_ssize_t cur = start, i = 0; i < slicelen; cur += step, i++)
            self->data[cur] = buf[i];
        return 0;
    }
    OvErr_SetString(OvExc_TypeError, "mmap indices must be integer");
    return -1;
}

// These slots take plain offsets, while the mapping slots below take key objects and so handle
// steps and negative indices themselves. There are no concatenation or repeat slots, as the map
// has a fixed size.
OvSequenceMethods mmap_as_sequence = {
    .sq_length = mmap_length,
    .sq_item = mmap_item,
    .sq_slice = mmap_slice,
    .sq_ass_item = mmap_ass_item,
    .sq_ass_slice = mmap_ass_slice,
};

OvMappingMethods mmap_as_mapping = {
    .mp_length = mmap_length,
    .mp_subscript = mmap_subscript,
    .mp_ass_subscript = mmap_ass_subscript,
};

OvBufferProcs mmap_as_buffer = {
    .bf_getreadbuffer = mmap_buffer_getreadbuf,
    .bf_getwritebuffer = mmap_buffer_getwritebuf,
    .bf_getsegcount = mmap_buffer_getsegcount,
    .bf_getcharbuffer = mmap_buffer_getcharbuffer,
};

// ---- construction ----

const char *const keywords[] = {"fileno", "length", "tagname", "access", "offset", nullptr};

// Builds the object in stages. Before tp_alloc an error can simply return; after it, failures drop
// the reference so that mmap_dealloc releases whatever has been acquired so far.
OvObject *new_mmap_object(OvTypeObject *type, OvObject *args, OvObject *kwdict)
{
    int fileno, access = ACCESS_DEFAULT;
    Ov_ssize_t map_size;
    long long offset = 0;
    const char *tagname = nullptr;
    if (!_OvArg_ParseTupleAndKeywords_SizeT(args, kwdict, "in|ziL", (char **)keywords, &fileno,
                                            &map_size, &tagname, &access, &offset))
        return nullptr;
    if (access < ACCESS_DEFAULT || access > ACCESS_COPY) {
        OvErr_SetString(OvExc_ValueError, "mmap invalid access parameter.");
        return nullptr;
    }
    if (map_size < 0) {
        OvErr_SetString(OvExc_OverflowError, "memory mapped length must be positive");
        return nullptr;
    }
    if (offset < 0) {
        OvErr_SetString(OvExc_OverflowError, "memory mapped offset must be positive");
        return nullptr;
    }
    // Descriptor 0 counts as anonymous memory as well as -1, so standard input cannot be mapped
    // through it.
    bool anonymous = fileno == 0 || fileno == -1;
    if (!anonymous) {
        if (fcntl(fileno, F_GETFD) < 0) {
            OvErr_SetFromErrno(MmapError);
            return nullptr;
        }
        // Rewinds the caller's descriptor; the duplicate made later shares the same file position.
        lseek(fileno, 0, SEEK_SET);
    }
    MmapObject *m = (MmapObject *)type->tp_alloc(type, 0);
    if (m == nullptr)
        return nullptr;
    // These must be set before the first failure that drops the object, since release decides by
    // them what to give back. A file_handle left at 0 would make it close descriptor 0.
    m->data = nullptr;
    m->map_handle = nullptr;
    m->file_handle = -1;
    m->tagname = nullptr;
    m->offset = offset;
    Ov_ulonglong max_size;
    if (!anonymous) {
        // The object keeps its own descriptor, so the caller may close the original while size and
        // resize go on working. The close-on-exec flag keeps it from being passed on to programs
        // started later.
        m->file_handle = fcntl(fileno, F_DUPFD_CLOEXEC, 0);
        if (m->file_handle < 0) {
            Ov_DECREF(m);
            OvErr_SetFromWindowsErr(6);  // ERROR_INVALID_HANDLE
            return nullptr;
        }
        if (map_size == 0) {
            struct stat st;
            if (fstat(fileno, &st) != 0) {
                Ov_DECREF(m);
                OvErr_SetFromWindowsErr(6);
                return nullptr;
            }
            if (st.st_size == 0) {
                Ov_DECREF(m);
                OvErr_SetString(OvExc_ValueError, "cannot mmap an empty file");
                return nullptr;
            }
            // Together with the test for an empty file this guarantees a view of at least one
            // byte.
            if (offset >= (long long)st.st_size) {
                Ov_DECREF(m);
                OvErr_SetString(OvExc_ValueError, "mmap offset is greater than file size");
                return nullptr;
            }
            // Length 0 means from offset to the end of the file. For a file of 10000 bytes and
            // offset 4096 the view gets 5904 bytes and max_size is 10000; with a length of 100
            // they would be 100 and 4196.
            m->size = (Ov_ssize_t)(st.st_size - offset);
            max_size = (Ov_ulonglong)st.st_size;
        } else {
            m->size = map_size;
            // The mapping is measured from the start of the file, so it has to cover the skipped
            // offset as well as the view.
            max_size = (Ov_ulonglong)offset + (Ov_ulonglong)map_size;
        }
    } else {
        m->size = map_size;
        max_size = (Ov_ulonglong)offset + (Ov_ulonglong)map_size;
    }
    m->pos = 0;
    // An empty name is treated like none. The name is copied because the object needs it after
    // this call, in resize and __sizeof__.
    if (tagname != nullptr && *tagname != '\0') {
        m->tagname = (char *)OvMem_Malloc(strlen(tagname) + 1);
        if (m->tagname == nullptr) {
            Ov_DECREF(m);
            return OvErr_NoMemory();
        }
        strcpy(m->tagname, tagname);
    }
    m->access = access;
    Ov_ulong error = 0;
    m->map_handle = OvPlat_CreateFileMapping(m->file_handle, protection_of(access), max_size,
                                             m->tagname, &error);
    if (m->map_handle != nullptr) {
        m->data = OvPlat_MapView(m->map_handle, protection_of(access), (Ov_ulonglong)offset,
                                 (size_t)m->size, &error);
        if (m->data != nullptr)
            return (OvObject *)m;
        OvPlat_CloseMapping(m->map_handle);
        m->map_handle = nullptr;
    }
    // Dropping the reference closes the duplicated descriptor and frees the name. The exception is
    // set afterwards, from the code kept in error, so the cleanup cannot replace it.
    Ov_DECREF(m);
    OvErr_SetFromWindowsErr((int)error);
    return nullptr;
}

// release comes first, as its fields are gone once tp_free has run. tp_free is taken from the
// actual type because the type allows subclasses.
void mmap_dealloc(OvObject *op)
{
    MmapObject *self = as_mmap(op);
    release(self);
    OvMem_Free(self->tagname);
    Ov_TYPE(op)->tp_free(op);
}

const char mmap_doc[] =
    "Windows: mmap(fileno, length[, tagname[, access[, offset]]])\n"
    "\n"
    "Maps length bytes from the file specified by the file handle fileno,\n"
    "and returns a mmap object.  If length is larger than the current size\n"
    "of the file, the file is extended to contain length bytes.  If length\n"
    "is 0, the maximum length of the map is the current size of the file,\n"
    "except that if the file is empty Windows raises an exception (you cannot\n"
    "create an empty mapping on Windows).\n"
    "\n"
    "Unix: mmap(fileno, length[, flags[, prot[, access[, offset]]]])\n"
    "\n"
    "Maps length bytes from the file specified by the file descriptor fileno,\n"
    "and returns a mmap object.  If length is 0, the maximum length of the map\n"
    "will be the current size of the file when mmap is called.\n"
    "flags specifies the nature of the mapping. MAP_PRIVATE creates a\n"
    "private copy-on-write mapping, so changes to the contents of the mmap\n"
    "object will be private to this process, and MAP_SHARED creates a mapping\n"
    "that's shared with all other processes mapping the same areas of the file.\n"
    "The default value is MAP_SHARED.\n"
    "\n"
    "To map anonymous memory, pass -1 as the fileno (both versions).";

}  // namespace

namespace {
// The type allows subclasses, so the constructor allocates through the type it is given. Instances
// start in new_mmap_object, which does all the setup; there is no separate init slot.
OvTypeObject Mmap_Type_Def = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "mmap.mmap",
    .tp_basicsize = sizeof(MmapObject),
    .tp_itemsize = 0,
    .tp_dealloc = mmap_dealloc,
    .tp_as_sequence = &mmap_as_sequence,
    .tp_as_mapping = &mmap_as_mapping,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_as_buffer = &mmap_as_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = mmap_doc,
    .tp_methods = mmap_methods,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = new_mmap_object,
    .tp_free = OvObject_Del,
};
}  // namespace

// Readies the type before publishing it. An early return leaves the exception set by the failed
// call for the importer to find.
extern "C" void initmmap(void)
{
    if (OvType_Ready(&Mmap_Type_Def) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("mmap", nullptr, nullptr, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);
    // The static pointer keeps its own reference, since the constructor raises this class without
    // going through the module's dictionary.
    MmapError = OvErr_NewException("mmap.error", OvExc_EnvironmentError, nullptr);
    if (MmapError == nullptr)
        return;
    OvDict_SetItemString(d, "error", MmapError);
    OvDict_SetItemString(d, "mmap", (OvObject *)&Mmap_Type_Def);
    // ACCESS_DEFAULT is not published; scripts get it by leaving access out.
    static const struct {
        const char *name;
        int value;
    } constants[] = {{"PAGESIZE", OvPlat_MMAP_PAGESIZE},
                     {"ALLOCATIONGRANULARITY", OvPlat_MMAP_GRANULARITY},
                     {"ACCESS_READ", ACCESS_READ},
                     {"ACCESS_WRITE", ACCESS_WRITE},
                     {"ACCESS_COPY", ACCESS_COPY}};
    for (const auto &c : constants) {
        OvObject *v = OvInt_FromLong(c.value);
        // A constant that cannot be created is skipped with its error cleared, so the import still
        // succeeds without it.
        if (v == nullptr) {
            OvErr_Clear();
            continue;
        }
        OvDict_SetItemString(d, c.name, v);
        // The dictionary holds its own reference, so the one from creating the integer is given
        // back.
        Ov_DECREF(v);
    }
}
