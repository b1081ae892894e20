// The marshal format: writer, reader, the OvMarshal_* entry points and the marshal module.
#include <string.h>
#include <sys/stat.h>

#include "internal/core.h"
#include "internal/bytecode.h"
#include "internal/modinit.h"

// Turns object trees into a tagged byte stream and back, over a stdio stream or a memory buffer,
// and offers this as C entry points and as a module. A value is a type byte followed by its
// payload, and containers recurse through w_object on the way out and r_object on the way in. Both
// sides number interned strings in order of first appearance, with a table made afresh for one
// top-level object, so an index means the same string to each. The writer notes failures in an
// error code and carries on; the reader raises an exception and returns null, while null without
// an exception stands for the null code.
OV_SOURCE_FILE("Orvane\\marshal");

namespace {

// Nesting limit of both directions.
constexpr int kMaxDepth = 2000;
// The version dumps and compiled files write.
constexpr int kCurrentVersion = 2;

// Writer error codes.
constexpr int WFERR_OK = 0;
constexpr int WFERR_UNMARSHALLABLE = 1;
constexpr int WFERR_NESTEDTOODEEP = 2;
constexpr int WFERR_NOMEMORY = 3;

// Type codes.
constexpr char TYPE_NULL = '0';
constexpr char TYPE_NONE = 'N';
constexpr char TYPE_FALSE = 'F';
constexpr char TYPE_TRUE = 'T';
constexpr char TYPE_STOPITER = 'S';
constexpr char TYPE_ELLIPSIS = '.';
constexpr char TYPE_INT = 'i';
// Accepted by the reader but not produced by this writer, which sends ints as TYPE_INT and longs
// as TYPE_LONG.
constexpr char TYPE_INT64 = 'I';
constexpr char TYPE_FLOAT = 'f';
constexpr char TYPE_BINARY_FLOAT = 'g';
constexpr char TYPE_COMPLEX = 'x';
constexpr char TYPE_BINARY_COMPLEX = 'y';
constexpr char TYPE_LONG = 'l';
constexpr char TYPE_STRING = 's';
// A str that also enters the shared table. Its position there, counted from 0, is what a later
// TYPE_STRINGREF carries in place of the text.
constexpr char TYPE_INTERNED = 't';
constexpr char TYPE_STRINGREF = 'R';
constexpr char TYPE_TUPLE = '(';
constexpr char TYPE_LIST = '[';
constexpr char TYPE_DICT = '{';
constexpr char TYPE_CODE = 'c';
constexpr char TYPE_UNICODE = 'u';
constexpr char TYPE_UNKNOWN = '?';
constexpr char TYPE_SET = '<';
constexpr char TYPE_FROZENSET = '>';

// Long digits travel in base 2**15.
constexpr int kMarshalShift = 15;
// 0x7fff, the largest digit that r_long_object accepts.
constexpr Ov_digit kMarshalMask = (1u << kMarshalShift) - 1;

// Reads from a file stream larger than this are grown as the data arrives, so that a corrupt
// length never allocates more than the stream holds.
constexpr Ov_ssize_t kFileChunk = (Ov_ssize_t)1 << 20;

// Output goes to fp when that is set, otherwise to str. In memory mode ptr is the next free byte
// and end is the end of str's buffer. w_reserve may move that buffer, so a pointer into it must
// not be kept across a write. Once memory runs out str, ptr and end are all null and further
// writes do nothing.
struct OvMarshalWriter {
    FILE *fp;
    // Set by whichever function fails and not cleared by later successes; a later failure replaces
    // the code. Writing goes on after an error, so the output counts for nothing unless this is
    // still WFERR_OK at the end.
    int error;
    int depth;
    OvObject *str;  // memory target, or null
    char *ptr;
    char *end;
    OvObject *strings;  // interned str -> index, or null
    // Above 0 shares interned strings; above 1 writes floats as 8 bytes instead of text.
    int version;
};

// Input comes from fp when that is set, otherwise from the bytes between ptr and end. With all
// three null the source behaves as empty.
struct OvMarshalReader {
    FILE *fp;
    const unsigned char *ptr;  // memory source
    const unsigned char *end;
    int depth;
    OvObject *strings;  // list of interned strings read so far
};

// ---- Writing ----

// Grows the memory target so that `need` more bytes fit; false when the target is gone.
bool w_reserve(OvMarshalWriter *p, size_t need)
{
    if (p->str == nullptr)
        return false;
    if ((size_t)(p->end - p->ptr) >= need)
        return true;
    // The fill level is kept as an offset because the resize below may move the buffer and leave
    // ptr pointing at the old one.
    size_t used = (size_t)(p->ptr - OvString_AS_STRING(p->str));
    size_t size = (size_t)OvString_GET_SIZE(p->str);
    // Doubling keeps the number of copies low: a 50-byte buffer becomes 2 * 50 + 1024 = 1124.
    // Where that would pass 32 MiB, growth drops to one eighth at a time. The loop repeats until a
    // large `need` fits.
    while (size - used < need) {
        size_t grown = 2 * size + 1024;
        if (grown > (size_t)32 * 1024 * 1024)
            grown = size + size / 8;
        // grown <= size catches unsigned wrap-around. With all three pointers null, later calls
        // fail at the first test and the pending exception is left for the caller.
        if (grown <= size || grown > (size_t)OV_SSIZE_T_MAX) {
            Ov_CLEAR(p->str);
            OvErr_NoMemory();
            p->ptr = p->end = nullptr;
            return false;
        }
        size = grown;
    }
    if (_OvString_Resize(&p->str, (Ov_ssize_t)size) < 0) {
        p->str = nullptr;
        p->ptr = p->end = nullptr;
        return false;
    }
    p->ptr = OvString_AS_STRING(p->str) + used;
    p->end = OvString_AS_STRING(p->str) + size;
    return true;
}

// In memory mode ptr == end means full, and also means the target is gone, as both are then null.
// In the second case w_reserve refuses and the byte is dropped.
inline void w_byte(int c, OvMarshalWriter *p)
{
    if (p->fp != nullptr) {
        putc(c, p->fp);
    } else if (p->ptr != p->end || w_reserve(p, 1)) {
        *p->ptr++ = (char)c;
    }
}

void w_string(const char *s, size_t n, OvMarshalWriter *p)
{
    if (p->fp != nullptr) {
        if (n > 0)
            fwrite(s, 1, n, p->fp);
        return;
    }
    if (n == 0 || !w_reserve(p, n))
        return;
    memcpy(p->ptr, s, n);
    p->ptr += n;
}

inline void w_short(int x, OvMarshalWriter *p)
{
    w_byte(x & 0xff, p);
    w_byte((x >> 8) & 0xff, p);
}

inline void w_long(Ov_long x, OvMarshalWriter *p)
{
    // Going through unsigned makes the shifts well defined and sends negatives in two's
    // complement, least significant byte first: -2 becomes fe ff ff ff.
    uint32_t u = (uint32_t)x;
    w_byte((int)(u & 0xff), p);
    w_byte((int)((u >> 8) & 0xff), p);
    w_byte((int)((u >> 16) & 0xff), p);
    w_byte((int)((u >> 24) & 0xff), p);
}

// A length or count field; one beyond the 32-bit range is an error instead.
bool w_size(Ov_ssize_t n, OvMarshalWriter *p)
{
    // The reader takes the field as a signed 32-bit number and rejects negative sizes, so a larger
    // count could not be read back. Callers must write no payload after false.
    if (n < 0 || n > INT32_MAX) {
        p->error = WFERR_UNMARSHALLABLE;
        return false;
    }
    w_long((Ov_long)n, p);
    return true;
}

void w_pstring(const char *s, Ov_ssize_t n, OvMarshalWriter *p)
{
    if (w_size(n, p))
        w_string(s, (size_t)n, p);
}

void w_object(OvObject *v, OvMarshalWriter *p);

// Writes a signed count of 15-bit digits, then the digits, lowest first, with the sign carried by
// the count. For -40000 the single digit 40000 splits into 7232 and 1 (1 * 32768 + 7232), so the
// count is -2. For 2**30 the digits are 0 and 1, giving a count of 3 and the values 0, 0, 1.
void w_long_object(OvObject *v, OvMarshalWriter *p)
{
    OvLongObject *ob = (OvLongObject *)v;
    Ov_ssize_t size = Ov_SIZE(ob);
    Ov_ssize_t n = size < 0 ? -size : size;
    w_byte(TYPE_LONG, p);
    if (n == 0) {
        w_long(0, p);
        return;
    }
    // Each digit below the top one gives two 15-bit digits; the top one, one or two.
    Ov_digit top = ob->ob_digit[n - 1];
    Ov_ssize_t count;
    // Checked before the multiplication, so that computing the count cannot overflow.
    if ((n - 1) > (OV_SSIZE_T_MAX - 2) / 2) {
        p->error = WFERR_UNMARSHALLABLE;
        return;
    }
    count = (n - 1) * 2 + ((top >> kMarshalShift) != 0 ? 2 : 1);
    if (count > INT32_MAX) {
        p->error = WFERR_UNMARSHALLABLE;
        return;
    }
    w_long((Ov_long)(size < 0 ? -count : count), p);
    for (Ov_ssize_t i = 0; i < n - 1; ++i) {
        Ov_digit d = ob->ob_digit[i];
        w_short((int)(d & kMarshalMask), p);
        w_short((int)(d >> kMarshalShift), p);
    }
    w_short((int)(top & kMarshalMask), p);
    // A zero upper half must be left out and not counted: the reader rejects a long whose last
    // 15-bit digit is 0.
    if ((top >> kMarshalShift) != 0)
        w_short((int)(top >> kMarshalShift), p);
}

// The form for versions 0 and 1: a length byte, then the text. Seventeen significant digits are
// enough to get the same double back. 0.5 is written as the byte 3 followed by "0.5".
void w_float_text(double x, OvMarshalWriter *p)
{
    char *buf = OvOS_double_to_string(x, 'g', 17, 0, nullptr);
    if (buf == nullptr) {
        // The exception gives way to the error code, from which set_write_error raises a new one
        // at the end of the write.
        OvErr_Clear();
        p->error = WFERR_NOMEMORY;
        return;
    }
    size_t n = strlen(buf);
    w_byte((int)n, p);
    w_string(buf, n, p);
    OvMem_Free(buf);
}

void w_float_binary(double x, OvMarshalWriter *p)
{
    unsigned char buf[8];
    // The last argument selects the byte order and must agree with the one r_float_binary passes
    // to _OvFloat_Unpack8.
    if (_OvFloat_Pack8(x, buf, 1) < 0) {
        OvErr_Clear();
        p->error = WFERR_UNMARSHALLABLE;
        return;
    }
    w_string((const char *)buf, 8, p);
}

// With sharing on, the first sight of an interned str writes its text and later ones just its
// index. Writing the interned strs a, b, a gives the text of a, the text of b, then a reference to
// 0. Strs that are not interned stay out of the table on both sides, so they do not shift the
// numbering.
void w_str_object(OvObject *v, OvMarshalWriter *p)
{
    if (p->strings != nullptr && OvString_CHECK_INTERNED(v)) {
        OvObject *o = OvDict_GetItem(p->strings, v);
        if (o != nullptr) {
            w_byte(TYPE_STRINGREF, p);
            w_long(OvInt_AS_LONG(o), p);
            return;
        }
        // The size before insertion is the next free index. It matches the reader's list, which
        // grows by one for each TYPE_INTERNED item.
        Ov_ssize_t index = OvDict_Size(p->strings);
        OvObject *ix = index <= INT32_MAX ? OvInt_FromLong((Ov_long)index) : nullptr;
        if (ix == nullptr || OvDict_SetItem(p->strings, v, ix) < 0) {
            Ov_XDECREF(ix);
            OvErr_Clear();
            p->error = WFERR_UNMARSHALLABLE;
            return;
        }
        Ov_DECREF(ix);
        w_byte(TYPE_INTERNED, p);
    } else {
        w_byte(TYPE_STRING, p);
    }
    w_pstring(OvString_AS_STRING(v), OvString_GET_SIZE(v), p);
}

void w_sequence(char code, OvObject *v, Ov_ssize_t n, OvObject **items, OvMarshalWriter *p)
{
    w_byte(code, p);
    if (!w_size(n, p))
        return;
    for (Ov_ssize_t i = 0; i < n; ++i)
        w_object(items[i], p);
}

// Writes the type byte, the item count and then the items in iteration order. The count goes first
// because the reader relies on it to know where the set ends.
void w_set_object(OvObject *v, OvMarshalWriter *p)
{
    w_byte(OvFrozenSet_CheckExact(v) ? TYPE_FROZENSET : TYPE_SET, p);
    Ov_ssize_t n = OvSet_Size(v);
    if (n == -1) {
        OvErr_Clear();
        p->error = WFERR_UNMARSHALLABLE;
        return;
    }
    if (!w_size(n, p))
        return;
    OvObject *it = OvObject_GetIter(v);
    if (it == nullptr) {
        p->error = WFERR_UNMARSHALLABLE;
        return;
    }
    OvObject *item;
    while ((item = OvIter_Next(it)) != nullptr) {
        w_object(item, p);
        Ov_DECREF(item);
    }
    Ov_DECREF(it);
    // OvIter_Next returns null both at the end and on failure; the pending exception tells them
    // apart. StopIteration is an ordinary end.
    if (OvErr_Occurred()) {
        if (OvErr_ExceptionMatches(OvExc_StopIteration))
            OvErr_Clear();
        else
            p->error = WFERR_UNMARSHALLABLE;
    }
}

// The order of the fields is the format: r_code must read five numbers, eight objects, the first
// line number and the line table in this same sequence. A field added or moved here needs the same
// change there, and makes existing data unreadable.
void w_code_object(OvCodeObject *co, OvMarshalWriter *p)
{
    w_byte(TYPE_CODE, p);
    w_long(co->co_argcount, p);
    w_long(co->co_kwonlyargcount, p);
    w_long(co->co_nlocals, p);
    w_long(co->co_stacksize, p);
    w_long(co->co_flags, p);
    w_object(co->co_code, p);
    w_object(co->co_consts, p);
    w_object(co->co_names, p);
    w_object(co->co_varnames, p);
    w_object(co->co_freevars, p);
    w_object(co->co_cellvars, p);
    w_object(co->co_filename, p);
    w_object(co->co_name, p);
    w_long(co->co_firstlineno, p);
    w_object(co->co_lnotab, p);
}

// An object lending one readable segment is written as a plain byte string.
bool w_buffer_object(OvObject *v, OvMarshalWriter *p)
{
    OvBufferProcs *pb = Ov_TYPE(v)->tp_as_buffer;
    // False means that nothing was written and the caller must deal with the object. Once the type
    // byte is out the answer is true even on failure, with p->error telling of it, so that the
    // caller does not add a second type byte.
    if (pb == nullptr || pb->bf_getreadbuffer == nullptr || pb->bf_getsegcount == nullptr ||
        pb->bf_getsegcount(v, nullptr) != 1)
        return false;
    void *data = nullptr;
    Ov_ssize_t n = pb->bf_getreadbuffer(v, 0, &data);
    w_byte(TYPE_STRING, p);
    if (n < 0) {
        OvErr_Clear();
        p->error = WFERR_UNMARSHALLABLE;
        return true;
    }
    // The original type is not recorded, so such an object reads back as a str.
    w_pstring((const char *)data, n, p);
    return true;
}

// Picks the encoding by identity for the singletons and by exact type for most others. Instances
// of subclasses fail the exact checks, so they are written as a byte string if they lend a buffer
// and are unmarshallable otherwise. The bool tests compare against the two objects and so do not
// depend on the int test.
void w_complex_object(OvObject *v, OvMarshalWriter *p)
{
    if (v == nullptr) {
        w_byte(TYPE_NULL, p);
    } else if (v == Ov_None) {
        w_byte(TYPE_NONE, p);
    } else if (v == OvExc_StopIteration) {
        w_byte(TYPE_STOPITER, p);
    } else if (v == Ov_Ellipsis) {
        w_byte(TYPE_ELLIPSIS, p);
    } else if (v == Ov_False) {
        w_byte(TYPE_FALSE, p);
    } else if (v == Ov_True) {
        w_byte(TYPE_TRUE, p);
    } else if (OvInt_CheckExact(v)) {
        w_byte(TYPE_INT, p);
        w_long(OvInt_AS_LONG(v), p);
    } else if (OvLong_CheckExact(v)) {
        w_long_object(v, p);
    } else if (OvFloat_CheckExact(v)) {
        double x = OvFloat_AS_DOUBLE(v);
        if (p->version > 1) {
            w_byte(TYPE_BINARY_FLOAT, p);
            w_float_binary(x, p);
        } else {
            w_byte(TYPE_FLOAT, p);
            w_float_text(x, p);
        }
    } else if (OvComplex_CheckExact(v)) {
        double re = OvComplex_RealAsDouble(v), im = OvComplex_ImagAsDouble(v);
        if (p->version > 1) {
            w_byte(TYPE_BINARY_COMPLEX, p);
            w_float_binary(re, p);
            w_float_binary(im, p);
        } else {
            w_byte(TYPE_COMPLEX, p);
            w_float_text(re, p);
            w_float_text(im, p);
        }
    } else if (OvString_CheckExact(v)) {
        w_str_object(v, p);
    } else if (OvUnicode_CheckExact(v)) {
        OvObject *utf8 = OvUnicodeUCS2_AsUTF8String(v);
        if (utf8 == nullptr) {
            OvErr_Clear();
            p->error = WFERR_UNMARSHALLABLE;
            return;
        }
        // The type byte is held back until the encoding has worked. The length that follows counts
        // UTF-8 bytes, not characters.
        w_byte(TYPE_UNICODE, p);
        w_pstring(OvString_AS_STRING(utf8), OvString_GET_SIZE(utf8), p);
        Ov_DECREF(utf8);
    } else if (OvTuple_CheckExact(v)) {
        w_sequence(TYPE_TUPLE, v, OvTuple_GET_SIZE(v), ((OvTupleObject *)v)->items, p);
    } else if (OvList_CheckExact(v)) {
        // Items are read one by one: a value's writer may not change the list, but keep
        // to its current size in case it does.
        w_byte(TYPE_LIST, p);
        Ov_ssize_t n = OvList_GET_SIZE(v);
        if (!w_size(n, p))
            return;
        for (Ov_ssize_t i = 0; i < n && i < OvList_GET_SIZE(v); ++i)
            w_object(OvList_GET_ITEM(v, i), p);
    } else if (OvDict_CheckExact(v)) {
        w_byte(TYPE_DICT, p);
        Ov_ssize_t pos = 0;
        OvObject *key, *value;
        // Pairs are written without a count; the null code after the last pair tells r_dict to
        // stop.
        while (OvDict_Next(v, &pos, &key, &value)) {
            w_object(key, p);
            w_object(value, p);
        }
        w_object(nullptr, p);
    } else if (OvAnySet_CheckExact(v)) {
        w_set_object(v, p);
    } else if (OvCode_Check(v)) {
        w_code_object((OvCodeObject *)v, p);
    } else if (!w_buffer_object(v, p)) {
        // Keeps a byte in the object's place, but one that r_object_body rejects as an unknown
        // type code.
        w_byte(TYPE_UNKNOWN, p);
        p->error = WFERR_UNMARSHALLABLE;
    }
}

// Recursion into containers must come through here so that depth is counted. At level 2001 the
// object is skipped and the error noted, which also ends the descent into a list that contains
// itself. The decrement runs on both paths, so siblings start from the same depth.
void w_object(OvObject *v, OvMarshalWriter *p)
{
    p->depth++;
    if (p->depth > kMaxDepth)
        p->error = WFERR_NESTEDTOODEEP;
    else
        w_complex_object(v, p);
    p->depth--;
}

// Raises the exception that a writer's error code stands for.
void set_write_error(int error)
{
    if (error == WFERR_UNMARSHALLABLE)
        OvErr_SetString(OvExc_ValueError, "unmarshallable object");
    else if (error == WFERR_NOMEMORY)
        OvErr_NoMemory();
    else
        OvErr_SetString(OvExc_ValueError, "object too deeply nested to marshal");
}

// Sets up a stream writer. For a memory target the caller passes a null fp and then fills in str,
// ptr and end. The caller must also release w->strings.
void init_writer(OvMarshalWriter *w, FILE *fp, int version)
{
    w->fp = fp;
    w->error = WFERR_OK;
    w->depth = 0;
    w->str = nullptr;
    w->ptr = w->end = nullptr;
    w->version = version < 0 ? 0 : version;
    w->strings = w->version > 0 ? OvDict_New() : nullptr;
    // Without the table strs go out in full as TYPE_STRING, which any reader of the format
    // accepts, so the failure costs space and not correctness.
    if (w->version > 0 && w->strings == nullptr)
        OvErr_Clear();  // no sharing then
}

// ---- Reading ----

inline int r_byte(OvMarshalReader *p)
{
    if (p->fp != nullptr)
        return getc(p->fp);
    return p->ptr < p->end ? *p->ptr++ : EOF;
}

// Copies up to n bytes; the count actually read.
size_t r_bytes(void *dst, size_t n, OvMarshalReader *p)
{
    if (p->fp != nullptr)
        return fread(dst, 1, n, p->fp);
    // A short source shortens the copy instead of failing; callers compare the returned count with
    // what they asked for.
    size_t left = (size_t)(p->end - p->ptr);
    if (n > left)
        n = left;
    memcpy(dst, p->ptr, n);
    p->ptr += n;
    return n;
}

// A little-endian field of `width` bytes; missing bytes read as all ones above the present
// ones.
uint32_t r_field(OvMarshalReader *p, int width)
{
    uint32_t x = 0;
    for (int i = 0; i < width; ++i) {
        int c = r_byte(p);
        if (c == EOF) {
            // Fills the sign bit too, so a truncated field comes out negative, and size and digit
            // checks reject it without an end-of-data test of their own. A 4-byte field that ends
            // after the byte 05 reads as ffffff05, which is -251; an empty one reads as -1.
            x |= ~(uint32_t)0 << (8 * i);
            break;
        }
        x |= (uint32_t)c << (8 * i);
    }
    return x;
}

// The casts keep the low 16 bits and then sign-extend them, so ff ff gives -1.
inline int r_short(OvMarshalReader *p) { return (int16_t)(uint16_t)r_field(p, 2); }
inline Ov_long r_long(OvMarshalReader *p) { return (Ov_long)r_field(p, 4); }

OvObject *eof_error()
{
    OvErr_SetString(OvExc_EOFError, "EOF read where object expected");
    return nullptr;
}

OvObject *bad_data(const char *what)
{
    OvErr_SetString(OvExc_ValueError, what);
    return nullptr;
}

// A new str of the next n bytes. From memory the bytes must be present before anything is
// allocated; from a stream a large length grows the str as the data comes in.
OvObject *r_str(OvMarshalReader *p, Ov_ssize_t n)
{
    if (p->fp == nullptr) {
        // n must not be negative; callers check that, and this comparison would let a negative
        // value through.
        if (n > p->end - p->ptr)
            return eof_error();
        OvObject *s = OvString_FromStringAndSize((const char *)p->ptr, n);
        if (s != nullptr)
            p->ptr += n;
        return s;
    }
    Ov_ssize_t have = 0;
    Ov_ssize_t alloc = n < kFileChunk ? n : kFileChunk;
    OvObject *s = OvString_FromStringAndSize(nullptr, alloc);
    if (s == nullptr)
        return nullptr;
    for (;;) {
        size_t got = fread(OvString_AS_STRING(s) + have, 1, (size_t)(alloc - have), p->fp);
        have += (Ov_ssize_t)got;
        // fread returns less than asked for at the end of the data or on a stream error, and both
        // are reported as a premature end.
        if (have < alloc) {
            Ov_DECREF(s);
            return eof_error();
        }
        if (have == n)
            return s;
        // Doubles without passing n; comparing n - alloc keeps 2 * alloc from overflowing. A 5 MiB
        // str is read with buffers of 1, 2, 4 and then 5 MiB.
        alloc = n - alloc < alloc ? n : 2 * alloc;
        if (_OvString_Resize(&s, alloc) < 0)
            return nullptr;
    }
}

OvObject *r_object(OvMarshalReader *p);

// Rebuilds a long from 15-bit digits, two to each Ov_digit. Normally digits points into ob. For a
// stream with a very large count ob stays null, digits is a scratch array owned by this function,
// and the long is made after all the data has arrived. The error paths test ob to know which of
// the two to free.
OvObject *r_long_object(OvMarshalReader *p)
{
    Ov_long n = r_long(p);
    // The one value whose magnitude does not fit in a signed 32-bit count; the writer limits
    // counts to INT32_MAX.
    if (n == INT32_MIN)
        return bad_data("bad marshal data (long size out of range)");
    // Zero has no digits, so it must return here: the check on the last digit below would refuse
    // it.
    if (n == 0)
        return (OvObject *)_OvLong_New(0);
    Ov_ssize_t size = n < 0 ? -(Ov_ssize_t)n : n;
    // A digit that is not there reads out of range: fail before allocating for it.
    if (p->fp == nullptr && size > (p->end - p->ptr) / 2)
        return bad_data("bad marshal data (digit out of range in long)");
    // Rounds up, as an odd count leaves the top digit with its lower half alone: 3 values fill 2
    // digits.
    Ov_ssize_t ndigits = (size + 1) / 2;
    Ov_digit *digits = nullptr;
    Ov_ssize_t alloc = 0;
    OvLongObject *ob = nullptr;
    if (p->fp == nullptr || ndigits <= kFileChunk) {
        ob = _OvLong_New(ndigits);
        if (ob == nullptr)
            return nullptr;
        digits = ob->ob_digit;
        alloc = ndigits;
    }
    int last = 0;
    for (Ov_ssize_t i = 0; i < size; ++i) {
        int d = r_short(p);
        // Negative covers data that ended early as well as a stored value with its top bit set.
        if (d < 0 || d > (int)kMarshalMask) {
            if (ob == nullptr)
                OvMem_Free(digits);
            Ov_XDECREF(ob);
            return bad_data("bad marshal data (digit out of range in long)");
        }
        Ov_ssize_t at = i / 2;
        if (at >= alloc) {
            // Stream source with a large count: grow a scratch array as digits arrive.
            Ov_ssize_t grown = alloc == 0 ? kFileChunk : (alloc > ndigits - alloc ? ndigits : 2 * alloc);
            Ov_digit *nd = (Ov_digit *)OvMem_Realloc(digits, (size_t)grown * sizeof(Ov_digit));
            if (nd == nullptr) {
                OvMem_Free(digits);
                OvErr_NoMemory();
                return nullptr;
            }
            digits = nd;
            alloc = grown;
        }
        // Even positions assign and odd ones add the upper half. The assignment must come first
        // because the slot may hold uninitialized memory. The values 7232 and 1 give 7232 | 1 <<
        // 15 = 40000.
        if ((i & 1) == 0)
            digits[at] = (Ov_digit)d;
        else
            digits[at] |= (Ov_digit)d << kMarshalShift;
        last = d;
    }
    if (ob == nullptr) {
        ob = _OvLong_New(ndigits);
        if (ob != nullptr)
            memcpy(ob->ob_digit, digits, (size_t)ndigits * sizeof(Ov_digit));
        OvMem_Free(digits);
        if (ob == nullptr)
            return nullptr;
    }
    // The last value read belongs to the top digit. If it were 0 the long could have a leading
    // zero digit or a needlessly large count, and the same number would have more than one form.
    if (last == 0) {
        Ov_DECREF(ob);
        return bad_data("bad marshal data (unnormalized long data)");
    }
    // The sign of the stored count moves to the object's size field, where w_long_object looks for
    // it.
    Ov_SIZE(ob) = n < 0 ? -ndigits : ndigits;
    return (OvObject *)ob;
}

// A float in text form; false with the exception set.
bool r_float_text(OvMarshalReader *p, double *out)
{
    char buf[256];
    int n = r_byte(p);
    // n comes from one byte, so it is at most 255 and leaves room in buf for the terminating zero.
    if (n == EOF || r_bytes(buf, (size_t)n, p) != (size_t)n) {
        eof_error();
        return false;
    }
    buf[n] = '\0';
    double x = OvOS_string_to_double(buf, nullptr, nullptr);
    // -1.0 is both a valid result and the error mark, so the pending exception decides. This works
    // because no exception should be pending when a read begins.
    if (x == -1.0 && OvErr_Occurred())
        return false;
    *out = x;
    return true;
}

bool r_float_binary(OvMarshalReader *p, double *out)
{
    unsigned char buf[8];
    if (r_bytes(buf, 8, p) != 8) {
        eof_error();
        return false;
    }
    double x = _OvFloat_Unpack8(buf, 1);
    if (x == -1.0 && OvErr_Occurred())
        return false;
    *out = x;
    return true;
}

// The items of a tuple or list. Memory for them is reserved only as far as the data can
// hold them (each item takes at least one byte); beyond that a list grows as items come.
OvObject *r_sequence(OvMarshalReader *p, bool tuple)
{
    Ov_long n = r_long(p);
    if (n < 0)
        return bad_data(tuple ? "bad marshal data (tuple size out of range)"
                              : "bad marshal data (list size out of range)");
    Ov_ssize_t limit = p->fp == nullptr ? p->end - p->ptr : kFileChunk;
    // For a memory source a count above the bytes left cannot be met. Such a read starts from an
    // empty list and fails when the data runs out, instead of allocating for the claimed count.
    bool direct = n <= limit;
    OvObject *seq = direct ? (tuple ? OvTuple_New(n) : OvList_New(n)) : OvList_New(0);
    if (seq == nullptr)
        return nullptr;
    for (Ov_long i = 0; i < n; ++i) {
        OvObject *item = r_object(p);
        if (item == nullptr) {
            // A null code is no valid item. It arrives as null with no exception, so one is raised
            // here; a real failure keeps its own.
            if (!OvErr_Occurred())
                OvErr_SetString(OvExc_TypeError, tuple ? "NULL object in marshal data for tuple"
                                                       : "NULL object in marshal data for list");
            Ov_DECREF(seq);
            return nullptr;
        }
        // OvList_Append takes its own reference, so ours is dropped. The SET_ITEM forms below take
        // ours over and must not be followed by a decref.
        if (!direct) {
            int r = OvList_Append(seq, item);
            Ov_DECREF(item);
            if (r < 0) {
                Ov_DECREF(seq);
                return nullptr;
            }
        } else if (tuple) {
            OvTuple_SET_ITEM(seq, i, item);
        } else {
            OvList_SET_ITEM(seq, i, item);
        }
    }
    // A tuple too large to reserve at once was collected in a list and is converted now that its
    // items are known to exist.
    if (!direct && tuple) {
        OvObject *t = OvList_AsTuple(seq);
        Ov_DECREF(seq);
        return t;
    }
    return seq;
}

OvObject *r_dict(OvMarshalReader *p)
{
    OvObject *d = OvDict_New();
    if (d == nullptr)
        return nullptr;
    for (;;) {
        OvObject *key = r_object(p);
        // A null key is either the terminator that w_complex_object writes after the last pair or
        // a failed read. The exception test after the loop separates the two.
        if (key == nullptr)
            break;
        OvObject *val = r_object(p);
        if (val != nullptr)
            OvDict_SetItem(d, key, val);
        Ov_DECREF(key);
        Ov_XDECREF(val);
    }
    if (OvErr_Occurred()) {
        Ov_DECREF(d);
        return nullptr;
    }
    return d;
}

OvObject *r_set(OvMarshalReader *p, bool frozen)
{
    Ov_long n = r_long(p);
    if (n < 0)
        return bad_data("bad marshal data (set size out of range)");
    OvObject *s = frozen ? OvFrozenSet_New(nullptr) : OvSet_New(nullptr);
    if (s == nullptr)
        return nullptr;
    for (Ov_long i = 0; i < n; ++i) {
        OvObject *item = r_object(p);
        if (item == nullptr) {
            if (!OvErr_Occurred())
                OvErr_SetString(OvExc_TypeError, "NULL object in marshal data for set");
            Ov_DECREF(s);
            return nullptr;
        }
        // A frozenset can be filled this way because it is new and nothing else refers to it yet.
        // Equal items collapse, so the result may be smaller than n.
        int r = OvSet_Add(s, item);
        Ov_DECREF(item);
        if (r < 0) {
            Ov_DECREF(s);
            return nullptr;
        }
    }
    return s;
}

OvObject *r_code(OvMarshalReader *p)
{
    if (OvEval_GetRestricted()) {
        OvErr_SetString(OvExc_RuntimeError,
                        "cannot unmarshal code objects in restricted execution mode");
        return nullptr;
    }
    // These reads mirror w_code_object. They are not checked one by one: if the data ends here,
    // the first r_object below reports it.
    int argcount = (int)r_long(p);
    int kwonlyargcount = (int)r_long(p);
    int nlocals = (int)r_long(p);
    int stacksize = (int)r_long(p);
    int flags = (int)r_long(p);
    // Starts out all null so that the cleanup can run after any number of successful reads. In the
    // order written these are code, consts, names, varnames, freevars, cellvars, filename and
    // name.
    OvObject *parts[8] = {};
    OvObject *lnotab = nullptr, *result = nullptr;
    int firstlineno = 0;
    for (int i = 0; i < 8; ++i) {
        parts[i] = r_object(p);
        if (parts[i] == nullptr)
            goto done;
    }
    firstlineno = (int)r_long(p);
    lnotab = r_object(p);
    if (lnotab == nullptr)
        goto done;
    result = (OvObject *)OvCode_New28(argcount, kwonlyargcount, nlocals, stacksize, flags,
                                      parts[0], parts[1], parts[2], parts[3], parts[4],
                                      parts[5], parts[6], parts[7], firstlineno, lnotab);
    // Code read from outside data is checked before anything can run it.
    if (result != nullptr && _OvCode_CheckBytecode((OvCodeObject *)result) < 0)
        Ov_CLEAR(result);
done:
    // Reached on success and failure alike: the references taken while reading are given up here,
    // and result is the one passed on.
    for (OvObject *o : parts)
        Ov_XDECREF(o);
    Ov_XDECREF(lnotab);
    return result;
}

// Reads one type byte and its payload, returning a new reference. Null has two meanings: with an
// exception the read failed, without one the null code was read. Callers must check which before
// they report anything.
OvObject *r_object_body(OvMarshalReader *p)
{
    int type = r_byte(p);
    switch (type) {
    case EOF:
        return eof_error();
    case TYPE_NULL:
        return nullptr;
    case TYPE_NONE:
        Ov_INCREF(Ov_None);
        return Ov_None;
    case TYPE_STOPITER:
        Ov_INCREF(OvExc_StopIteration);
        return OvExc_StopIteration;
    case TYPE_ELLIPSIS:
        Ov_INCREF(Ov_Ellipsis);
        return Ov_Ellipsis;
    case TYPE_FALSE:
        Ov_INCREF(Ov_False);
        return Ov_False;
    case TYPE_TRUE:
        Ov_INCREF(Ov_True);
        return Ov_True;
    case TYPE_INT:
        return OvInt_FromLong(r_long(p));
    case TYPE_INT64: {
        // Low half first. The values 0 and 1 give 2**32, and a high half of ffffffff gives a
        // negative number.
        uint32_t lo = (uint32_t)r_long(p);
        uint32_t hi = (uint32_t)r_long(p);
        return OvLong_FromLongLong((Ov_longlong)(((uint64_t)hi << 32) | lo));
    }
    case TYPE_LONG:
        return r_long_object(p);
    case TYPE_FLOAT: {
        double x;
        return r_float_text(p, &x) ? OvFloat_FromDouble(x) : nullptr;
    }
    case TYPE_BINARY_FLOAT: {
        double x;
        return r_float_binary(p, &x) ? OvFloat_FromDouble(x) : nullptr;
    }
    case TYPE_COMPLEX: {
        double re, im;
        if (!r_float_text(p, &re) || !r_float_text(p, &im))
            return nullptr;
        return OvComplex_FromDoubles(re, im);
    }
    case TYPE_BINARY_COMPLEX: {
        double re, im;
        if (!r_float_binary(p, &re) || !r_float_binary(p, &im))
            return nullptr;
        return OvComplex_FromDoubles(re, im);
    }
    case TYPE_STRING:
    case TYPE_INTERNED: {
        Ov_long n = r_long(p);
        if (n < 0)
            return bad_data("bad marshal data (string size out of range)");
        OvObject *v = r_str(p, n);
        if (v == nullptr || type == TYPE_STRING)
            return v;
        // Interning may replace v with an equal str that already exists, so it has to happen
        // before v goes into the list. The list then holds the object that later references
        // return.
        OvString_InternInPlace(&v);
        if (OvList_Append(p->strings, v) < 0) {
            Ov_DECREF(v);
            return nullptr;
        }
        return v;
    }
    case TYPE_STRINGREF: {
        Ov_long n = r_long(p);
        // A reference can point only backwards, to a str already read in this same top-level
        // object. Truncated data gives a negative n and is refused here too.
        if (n < 0 || n >= OvList_GET_SIZE(p->strings))
            return bad_data("bad marshal data (string ref out of range)");
        OvObject *v = OvList_GET_ITEM(p->strings, n);
        Ov_INCREF(v);
        return v;
    }
    case TYPE_UNICODE: {
        Ov_long n = r_long(p);
        if (n < 0)
            return bad_data("bad marshal data (unicode size out of range)");
        OvObject *bytes = r_str(p, n);
        if (bytes == nullptr)
            return nullptr;
        OvObject *v = OvUnicodeUCS2_DecodeUTF8(OvString_AS_STRING(bytes), n, "strict");
        Ov_DECREF(bytes);
        return v;
    }
    case TYPE_TUPLE:
        return r_sequence(p, true);
    case TYPE_LIST:
        return r_sequence(p, false);
    case TYPE_DICT:
        return r_dict(p);
    case TYPE_SET:
    case TYPE_FROZENSET:
        return r_set(p, type == TYPE_FROZENSET);
    case TYPE_CODE:
        return r_code(p);
    default:
        return bad_data("bad marshal data (unknown type code)");
    }
}

OvObject *r_object(OvMarshalReader *p)
{
    // The refused level is taken back before returning, so depth stays balanced on both ways out.
    if (++p->depth > kMaxDepth) {
        p->depth--;
        return bad_data("recursion limit exceeded");
    }
    OvObject *v = r_object_body(p);
    p->depth--;
    return v;
}

// One top-level read with its own reference list.
OvObject *read_top(OvMarshalReader *p)
{
    p->depth = 0;
    // Indexes start again at 0 for each top-level object, as they do in the writer. Several
    // objects can thus follow one another in a file and be read independently.
    p->strings = OvList_New(0);
    if (p->strings == nullptr)
        return nullptr;
    OvObject *v = r_object(p);
    Ov_CLEAR(p->strings);
    return v;
}

}  // namespace

extern "C" {

// Sets the fields by hand instead of calling init_writer, as a bare number needs no string table.
// The version has no effect on the bytes.
void OvMarshal_WriteLongToFile(Ov_long x, FILE *fp, int version)
{
    OvMarshalWriter w;
    w.fp = fp;
    w.error = WFERR_OK;
    w.depth = 0;
    w.str = nullptr;
    w.ptr = w.end = nullptr;
    w.strings = nullptr;
    w.version = version;
    w_long(x, &w);
}

void OvMarshal_WriteObjectToFile(OvObject *x, FILE *fp, int version)
{
    OvMarshalWriter w;
    init_writer(&w, fp, version);
    w_object(x, &w);
    Ov_XDECREF(w.strings);
}

OvObject *OvMarshal_WriteObjectToString(OvObject *x, int version)
{
    OvMarshalWriter w;
    init_writer(&w, nullptr, version);
    w.str = OvString_FromStringAndSize(nullptr, 50);
    if (w.str == nullptr) {
        Ov_XDECREF(w.strings);
        return nullptr;
    }
    w.ptr = OvString_AS_STRING(w.str);
    w.end = w.ptr + OvString_GET_SIZE(w.str);
    w_object(x, &w);
    Ov_CLEAR(w.strings);
    // The buffer is usually larger than the data and is cut to the bytes written. If memory ran
    // out during the write, str is already null and the exception set, and the final return passes
    // that null on.
    if (w.str != nullptr) {
        Ov_ssize_t used = w.ptr - OvString_AS_STRING(w.str);
        if (_OvString_Resize(&w.str, used) < 0)
            return nullptr;
    }
    if (w.error != WFERR_OK) {
        Ov_XDECREF(w.str);
        set_write_error(w.error);
        return nullptr;
    }
    return w.str;
}

// -1 is ambiguous: it comes back for a null fp and for an empty stream, but also for the stored
// bytes ff ff.
int OvMarshal_ReadShortFromFile(FILE *fp)
{
    if (fp == nullptr)
        return -1;
    OvMarshalReader r{fp, nullptr, nullptr, 0, nullptr};
    return r_short(&r);
}

Ov_long OvMarshal_ReadLongFromFile(FILE *fp)
{
    if (fp == nullptr)
        return -1;
    OvMarshalReader r{fp, nullptr, nullptr, 0, nullptr};
    return r_long(&r);
}

OvObject *OvMarshal_ReadObjectFromFile(FILE *fp)
{
    OvMarshalReader r{fp, nullptr, nullptr, 0, nullptr};
    return read_top(&r);
}

// For the last object in a file: a small file is read to its end in one go, so the stream position
// is not left just behind the object. Larger files, or a failed allocation, fall back to reading
// the stream directly.
OvObject *OvMarshal_ReadLastObjectFromFile(FILE *fp)
{
    constexpr Ov_ssize_t kSmallFile = 256 * 1024;
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && st.st_size > 0 && st.st_size <= kSmallFile) {
        char *buf = (char *)OvMem_Malloc((size_t)st.st_size);
        if (buf != nullptr) {
            // The size is that of the whole file while reading starts at the current position, so
            // n may be smaller. A 1000-byte file with 8 bytes already consumed gives 992.
            size_t n = fread(buf, 1, (size_t)st.st_size, fp);
            OvObject *v = OvMarshal_ReadObjectFromString(buf, (Ov_ssize_t)n);
            OvMem_Free(buf);
            return v;
        }
    }
    return OvMarshal_ReadObjectFromFile(fp);
}

OvObject *OvMarshal_ReadObjectFromString(const char *data, Ov_ssize_t len)
{
    const unsigned char *s = (const unsigned char *)data;
    // A negative length counts as empty, so the read ends in EOFError.
    OvMarshalReader r{nullptr, s, s + (len > 0 ? len : 0), 0, nullptr};
    return read_top(&r);
}

}  // extern "C"

// ---- The marshal module ----

namespace {

// A read result that is null without an exception was the null code at the top.
OvObject *checked_read(OvMarshalReader *r)
{
    // The readers use the pending exception to tell failure from the null code, so one left over
    // from earlier would make a good read look failed. It stays set and is passed on with the null
    // result.
    if (OvErr_Occurred()) {
        fprintf(stderr, "XXX readobject called with exception set\n");
        return nullptr;
    }
    OvObject *v = read_top(r);
    if (v == nullptr && !OvErr_Occurred())
        OvErr_SetString(OvExc_TypeError, "NULL object in marshal data for object");
    return v;
}

OvObject *marshal_dump(OvObject *self, OvObject *args)
{
    OvObject *x, *f;
    int version = kCurrentVersion;
    if (!OvArg_ParseTuple(args, "OO|i:dump", &x, &f, &version))
        return nullptr;
    if (!OvFile_Check(f)) {
        OvErr_SetString(OvExc_TypeError, "marshal.dump() 2nd arg must be file");
        return nullptr;
    }
    OvMarshalWriter w;
    init_writer(&w, ((OvFileObject *)f)->fp, version);
    if (w.fp != nullptr)
        w_object(x, &w);
    Ov_XDECREF(w.strings);
    // The error is looked at after the whole walk, so the file may already hold part of the output
    // when the exception is raised.
    if (w.error != WFERR_OK) {
        set_write_error(w.error);
        return nullptr;
    }
    Ov_INCREF(Ov_None);
    return Ov_None;
}

OvObject *marshal_load(OvObject *self, OvObject *f)
{
    if (!OvFile_Check(f)) {
        OvErr_SetString(OvExc_TypeError, "marshal.load() arg must be file");
        return nullptr;
    }
    // A closed file has no stream and reads as empty data.
    OvMarshalReader r{((OvFileObject *)f)->fp, nullptr, nullptr, 0, nullptr};
    // From a stream just the bytes of this object are consumed, so repeated calls return the
    // objects of a file one after another.
    return checked_read(&r);
}

OvObject *marshal_dumps(OvObject *self, OvObject *args)
{
    OvObject *x;
    int version = kCurrentVersion;
    if (!OvArg_ParseTuple(args, "O|i:dumps", &x, &version))
        return nullptr;
    return OvMarshal_WriteObjectToString(x, version);
}

OvObject *marshal_loads(OvObject *self, OvObject *args)
{
    const char *s;
    Ov_ssize_t n;
    if (!_OvArg_ParseTuple_SizeT(args, "s#:loads", &s, &n))
        return nullptr;
    const unsigned char *u = (const unsigned char *)s;
    OvMarshalReader r{nullptr, u, u + n, 0, nullptr};
    return checked_read(&r);
}

const char dumps_doc[] =
    "dumps(value[, version])\n\n"
    "Return the string that would be written to a file by dump(value, file).\n"
    "The value must be a supported type. Raise a ValueError exception if\n"
    "value has (or contains an object that has) an unsupported type.\n\n"
    "New in version 2.4: The version argument indicates the data format that\n"
    "dumps should use.";

const char loads_doc[] =
    "loads(string)\n\n"
    "Convert the string to a value. If no valid value is found, raise\n"
    "EOFError, ValueError or TypeError. Extra characters in the string are\n"
    "ignored.";

// METH_O hands load its single argument directly, while the others get a tuple to parse. The null
// row ends the table.
OvMethodDef marshal_methods[] = {
    {"dump", marshal_dump, METH_VARARGS, nullptr},
    {"load", marshal_load, METH_O, nullptr},
    {"dumps", marshal_dumps, METH_VARARGS, dumps_doc},
    {"loads", marshal_loads, METH_VARARGS, loads_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char marshal_doc[] =
    "This module contains functions that can read and write Orvane values in\n"
    "a binary format. The format is specific to Orvane, but independent of\n"
    "machine architecture issues.\n\n"
    "Not all Orvane object types are supported; in general, only objects\n"
    "whose value is independent from a particular invocation of Orvane can be\n"
    "written and read by this module. The following types are supported:\n"
    "None, integers, long integers, floating point numbers, strings, Unicode\n"
    "objects, tuples, lists, sets, dictionaries, and code objects, where it\n"
    "should be understood that tuples, lists and dictionaries are only\n"
    "supported as long as the values contained therein are themselves\n"
    "supported; and recursive lists and dictionaries should not be written\n"
    "(they will cause infinite loops).\n\n"
    "Variables:\n\n"
    "version -- indicates the format that the module uses. Version 0 is the\n"
    "    historical format, version 1 shares interned strings and version 2\n"
    "    uses a binary format for floating point numbers.\n\n"
    "Functions:\n\n"
    "dump() -- write value to a file\n"
    "load() -- read value from a file\n"
    "dumps() -- write value to a string\n"
    "loads() -- read value from a string";

}  // namespace

extern "C" void initmarshal(void)
{
    OvObject *m = Ov_InitModule4("marshal", marshal_methods, marshal_doc, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    // Publishes the same value that dump and dumps use when no version is given.
    OvModule_AddIntConstant(m, "version", kCurrentVersion);
}
