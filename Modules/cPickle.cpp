// The cPickle module: object graphs to pickle streams (protocols 0 to 2) and back. One
// opcode table serves the writer and the reader; the object stack, the write adapters for
// files, cStringIO, None, lists and objects with write, and the module state live here too.
#include <cerrno>
#include <cstring>

#include "cStringIO.h"
#include "internal/core.h"
#include "internal/modinit.h"

// Pickling runs through save, which calls itself for nested objects and sends bytes to pwrite; the
// write function new_pickler picked for the target takes them from there. Loading is a loop in
// load: it reads one opcode byte through a read function and lets dispatch work on a Pdata stack
// and a stack of marks, until STOP leaves the result on top. Both sides keep a memo for shared
// objects, keyed by address when writing and by the stream's own key when reading. initcPickle
// must have filled st before either kind of object is made, since both use its names, exceptions
// and cStringIO table.
OV_SOURCE_FILE("Modules\\cPickle");

namespace {

// ---- the stream format ----

#define PICKLE_OPCODES(X)                                                               \
    X(MARK, '(') X(EMPTY_TUPLE, ')') X(STOP, '.') X(POP, '0') X(POP_MARK, '1')          \
    X(DUP, '2') X(FLOAT, 'F') X(BINFLOAT, 'G') X(INT, 'I') X(BININT, 'J')               \
    X(BININT1, 'K') X(LONG, 'L') X(BININT2, 'M') X(NONE, 'N') X(PERSID, 'P')            \
    X(BINPERSID, 'Q') X(REDUCE, 'R') X(STRING, 'S') X(BINSTRING, 'T')                   \
    X(SHORT_BINSTRING, 'U') X(UNICODE, 'V') X(BINUNICODE, 'X') X(EMPTY_LIST, ']')       \
    X(APPEND, 'a') X(BUILD, 'b') X(GLOBAL, 'c') X(DICT, 'd') X(APPENDS, 'e')            \
    X(GET, 'g') X(BINGET, 'h') X(INST, 'i') X(LONG_BINGET, 'j') X(LIST, 'l')            \
    X(OBJ, 'o') X(PUT, 'p') X(BINPUT, 'q') X(LONG_BINPUT, 'r') X(SETITEM, 's')          \
    X(TUPLE, 't') X(SETITEMS, 'u') X(EMPTY_DICT, '}') X(PROTO, 0x80) X(NEWOBJ, 0x81)    \
    X(EXT1, 0x82) X(EXT2, 0x83) X(EXT4, 0x84) X(TUPLE1, 0x85) X(TUPLE2, 0x86)           \
    X(TUPLE3, 0x87) X(NEWTRUE, 0x88) X(NEWFALSE, 0x89) X(LONG1, 0x8A) X(LONG4, 0x8B)

// The cast brings character codes such as '(' and numbers such as 0x80 to one unsigned type,
// whatever the sign of char on the platform.
#define PICKLE_ENUM(name, byte) name = (unsigned char)(byte),
// The values are the bytes of the stream itself, so changing one makes existing pickles
// unreadable. The names serve as operands of pwrite_op and as case labels in dispatch.
enum PickleOpcode : unsigned char { PICKLE_OPCODES(PICKLE_ENUM) };
#undef PICKLE_ENUM

// An entry of the table expands to +1, so the constant below becomes 0 +1 +1 and so on, once per
// opcode.
#define PICKLE_COUNT(name, byte) +1
constexpr int kOpcodeCount = 0 PICKLE_OPCODES(PICKLE_COUNT);
#undef PICKLE_COUNT
// Adding or dropping a table entry stops the build here until the number follows. A new opcode
// also needs a case in dispatch, or reading it ends in the invalid load key error.
static_assert(kOpcodeCount == 53, "the stream has 53 opcodes");

// Used on both sides: new_pickler maps a negative protocol to it and refuses a higher one, and
// dispatch refuses a PROTO byte above it.
constexpr int HIGHEST_PROTOCOL = 2;
// Upper limit of entries between a MARK and its APPENDS or SETITEMS, which bounds what the loader
// must hold on its stack for one batch. At protocol 1, 2001 list items go out as two batches of
// 1000 and one plain APPEND.
constexpr int BATCHSIZE = 1000;
// Nesting depth of lists, dicts and instances at which fast mode starts to look for cycles; below
// it the only cost is a counter.
constexpr int FAST_LIMIT = 50;
// Small writes are gathered up to this many bytes before write_generic hands them on; a larger
// piece skips the buffer.
constexpr Ov_ssize_t WRITE_BUF_SIZE = 256;
// The cStringIO functions report counts that are kept in an int here, so longer transfers are
// split into pieces of at most this size.
constexpr Ov_ssize_t MAX_PIECE = 0x7FFFFFFF;

// ---- module state ----

struct State {
    // Interned attribute names, made once in init_state, so that attribute lookups need no new
    // strings.
    OvObject *class_str, *getinitargs_str, *dict_str, *getstate_str, *setstate_str,
        *name_str, *main_str, *reduce_str, *reduce_ex_str, *write_str, *append_str, *read_str,
        *readline_str, *dispatch_table_str;
    // These are copy_reg's own dicts, not copies: reducers and extension codes registered there
    // after this module was loaded are seen here too.
    OvObject *dispatch_table, *extension_registry, *inverted_registry, *extension_cache;
    // Shared argument list for calls that pass nothing.
    OvObject *empty_tuple;
    OvObject *two_tuple;  // untracked; its items are overwritten for each registry lookup
    // PickleError is the base: PicklingError and UnpicklingError derive from it, UnpickleableError
    // from PicklingError and BadPickleGet from UnpicklingError. save_body relies on this when it
    // catches PickleError to try another way of saving a function.
    OvObject *PickleError, *PicklingError, *UnpickleableError, *UnpicklingError,
        *BadPickleGet;
    // Function table of the cStringIO module. It is used without a null test, which holds because
    // init_state fails when the table cannot be had.
    cStringIO_CAPI *cstringio;
};
State st;

// Sets exc with a message made by template % values (built with Ov_BuildValue rules).
OvObject *pickle_error_format(OvObject *exc, const char *templ, const char *fmt, ...)
{
    // The result is null on every path, so a caller may return it directly. If building the
    // message fails, the error of that step stands instead of exc.
    OvObject *args = nullptr;
    if (fmt != nullptr) {
        va_list va;
        va_start(va, fmt);
        args = Ov_VaBuildValue(fmt, va);
        va_end(va);
        if (args == nullptr)
            return nullptr;
        // OvString_Format takes its values as a tuple, but a format of one unit such as "O" builds
        // a bare value, which is wrapped here. A longer one such as "OSS" is a tuple already.
        if (templ != nullptr && !OvTuple_Check(args)) {
            OvObject *one = OvTuple_Pack(1, args);
            Ov_DECREF(args);
            if ((args = one) == nullptr)
                return nullptr;
        }
    }
    OvObject *value;
    if (templ != nullptr) {
        OvObject *t = OvString_FromString(templ);
        if (t == nullptr) {
            Ov_XDECREF(args);
            return nullptr;
        }
        if (args != nullptr) {
            value = OvString_Format(t, args);
            Ov_DECREF(t);
            Ov_DECREF(args);
            if (value == nullptr)
                return nullptr;
        } else {
            value = t;
        }
    } else {
        // Without a template the values themselves become the exception's value, or None when
        // there are none either.
        value = args != nullptr ? args : (Ov_INCREF(Ov_None), Ov_None);
    }
    OvErr_SetObject(exc, value);
    Ov_DECREF(value);
    return nullptr;
}

// ---- the object stack ----

struct Pdata {
    // Invariant: items[0] to items[length - 1] are references the stack owns, and length stays
    // within capacity. The Unpickler builds its objects here, while a list-based Pickler uses one
    // as its output, holding strs, ints and memo tuples.
    OvObject_HEAD
    Ov_ssize_t length;
    Ov_ssize_t capacity;
    OvObject **items;
};

// Also runs for a stack whose item array could not be allocated: length is 0 then, so the loop
// does nothing.
void Pdata_dealloc(OvObject *op)
{
    Pdata *self = (Pdata *)op;
    for (Ov_ssize_t i = self->length; --i >= 0;)
        Ov_DECREF(self->items[i]);
    OvMem_Free(self->items);
    OvObject_Del(self);
}

// The address of this type is what list_based compares with to tell a list-based Pickler from the
// others. ob_type stays null until initcPickle sets it.
OvTypeObject Pdata_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "cPickle.Pdata",
    .tp_basicsize = sizeof(Pdata),
    .tp_itemsize = 0,
    .tp_dealloc = Pdata_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// length and capacity are set before the array is allocated, because a failed allocation releases
// self and the dealloc function reads length. The capacity must match the number of slots
// allocated.
OvObject *stack_new()
{
    Pdata *self = OvObject_New(Pdata, &Pdata_Type);
    if (self == nullptr)
        return nullptr;
    self->length = 0;
    self->capacity = 8;
    self->items = (OvObject **)OvMem_Malloc(8 * sizeof(OvObject *));
    if (self->items == nullptr) {
        Ov_DECREF(self);
        return OvErr_NoMemory();
    }
    return (OvObject *)self;
}

// Doubles the capacity: 8, 16, 32 and so on. Both limits are tested by division, before the
// multiplication that could overflow.
int stack_grow(Pdata *self)
{
    if (self->capacity > OV_SSIZE_T_MAX / 2 ||
        (size_t)self->capacity * 2 > OV_SSIZE_T_MAX / sizeof(OvObject *)) {
        OvErr_NoMemory();
        return -1;
    }
    Ov_ssize_t cap = self->capacity * 2;
    // The result goes into a local first, so a failed realloc leaves the old array and its objects
    // in place.
    OvObject **items = (OvObject **)OvMem_Realloc(self->items, (size_t)cap * sizeof(OvObject *));
    if (items == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    self->items = items;
    self->capacity = cap;
    return 0;
}

// Pushes o, stealing the reference (released when the stack cannot grow).
int stack_push(Pdata *self, OvObject *o)
{
    // Because o is consumed on failure as well, callers pass a fresh reference and need no
    // clean-up of their own after an error.
    if (self->length == self->capacity && stack_grow(self) < 0) {
        Ov_DECREF(o);
        return -1;
    }
    self->items[self->length++] = o;
    return 0;
}

// Releases the objects at index k and above. A k above the length changes nothing; this can happen
// with a mark, for example when two objects sit below it and TUPLE2 joins them into one. A
// negative k is reported as underflow.
int stack_truncate(Pdata *self, Ov_ssize_t k)
{
    if (k < 0) {
        OvErr_SetString(st.UnpicklingError, "unpickling stack underflow");
        return -1;
    }
    while (self->length > k)
        Ov_DECREF(self->items[--self->length]);
    return 0;
}

// ---- the Pickler ----

struct PicklerObject;
using WriteFn = Ov_ssize_t (*)(PicklerObject *, const char *, Ov_ssize_t);

struct PicklerObject {
    // new_pickler chooses write_fn from the kind of target, and the two must stay matched, since
    // each write function casts target to the type it expects.
    OvObject_HEAD
    FILE *stream;
    // The target's write method, set only when the target is an object that is called to write.
    // Null together with write_generic means list-based, which deliver_piece relies on.
    OvObject *write_method;
    // An owned reference to a file, a cStringIO output, None, any object with write, or a Pdata
    // when no file was given.
    OvObject *target;
    // Maps an object's address, as a long, to a tuple of its id and the object. Holding the object
    // in the entry keeps it alive, so another object cannot take the same address while the entry
    // exists.
    OvObject *memo;
    // One-item tuple that call_with_arg reuses; null until the first call and after a callee has
    // kept it.
    OvObject *arg_tuple;
    // Optional hook that save_body asks before it looks at an object's type.
    OvObject *persistent_id;
    // Optional hook that save_body asks late, only for objects that none of its built-in savers
    // handled.
    OvObject *inst_persistent_id;
    // 0, 1 or 2, set by new_pickler. It decides the forms of bools, longs and tuples, the batching
    // of items and whether a PROTO header is written.
    int protocol;
    // Starts as protocol > 0 and can be set from outside as an attribute. It chooses between text
    // lines and binary operands for ints, floats, strs, unicode and memo operations.
    int binary;
    // Nonzero turns memo_put off, so a shared object is written out again at each place it is met.
    // Cycles are then caught by fast_enter instead of the memo.
    int fast;
    // Takes bytes and returns their count, or -1 with an error set. A null pointer in place of the
    // bytes asks for a flush.
    WriteFn write_fn;
    // Allocated only for targets served by write_generic; null for the others.
    char *write_buffer;
    // Number of bytes waiting in write_buffer, from 0 to WRITE_BUF_SIZE.
    Ov_ssize_t buffered;
    // How many containers are open in fast mode, raised by fast_enter and lowered by fast_leave.
    int fast_nesting;
    // Addresses of the containers opened at depth FAST_LIMIT or deeper, as keys with None as
    // value; made when that depth is first reached.
    OvObject *fast_mode_memo;
    // The key and value of the exact dict being walked: held while they are saved, so a
    // change to the dict cannot free them, and left out of the reference counts the memo reads.
    OvObject *held_key;
    OvObject *held_value;
};

extern OvTypeObject Pickler_Type;

// The references to o that others hold, the ones of a dict walk in progress left out.
inline Ov_ssize_t outside_refs(PicklerObject *self, OvObject *o)
{
    // The savers take a count below 2 to mean that the object cannot turn up again. A str owned by
    // one dict has count 1; save_held_pair raises it to 2 and this brings it back to 1, so no
    // needless memo store is written. For a dict such as {x: x} both holds are taken off.
    return Ov_REFCNT(o) - (o == self->held_key) - (o == self->held_value);
}

// Calls func(arg) through the object's reusable one-item argument tuple.
OvObject *call_with_arg(OvObject **arg_tuple, OvObject *func, OvObject *arg)
{
    // Saves allocating a tuple per call. The tuple keeps its reference to arg until the next call,
    // so that object's reference count stays one higher in the meantime.
    if (*arg_tuple == nullptr) {
        *arg_tuple = OvTuple_New(1);
        if (*arg_tuple == nullptr)
            return nullptr;
    }
    // The new item is in place before the old one is released, because releasing an object can run
    // code and the tuple must hold valid items by then.
    OvObject *old = OvTuple_GET_ITEM(*arg_tuple, 0);
    Ov_INCREF(arg);
    OvTuple_SET_ITEM(*arg_tuple, 0, arg);
    Ov_XDECREF(old);
    OvObject *r = OvObject_Call(func, *arg_tuple, nullptr);
    // A count above 1 means the callee kept the argument tuple. It is given up to that holder,
    // since overwriting its item at the next call would change what the holder sees.
    if (Ov_REFCNT(*arg_tuple) > 1) {
        Ov_DECREF(*arg_tuple);
        *arg_tuple = nullptr;
    }
    return r;
}

// Writes go straight to the C stream, so there is nothing of ours to flush and a null s just
// returns 0.
Ov_ssize_t write_file(PicklerObject *self, const char *s, Ov_ssize_t n)
{
    if (s == nullptr)
        return 0;
    OvFileObject *f = (OvFileObject *)self->target;
    // The pointer is read from the file object at each write, because the file may have been
    // closed since the Pickler was made.
    if (f->fp == nullptr) {
        OvErr_SetString(OvExc_ValueError, "I/O operation on closed file");
        return -1;
    }
    size_t written;
    FILE *fp = f->fp;
    // The use count is raised around the stretch that runs without the interpreter lock and must
    // be lowered again on every path out of it. fp is fetched before the lock is given up.
    OvFile_IncUseCount(f);
    Ov_BEGIN_ALLOW_THREADS
    written = fwrite(s, 1, (size_t)n, fp);
    Ov_END_ALLOW_THREADS
    OvFile_DecUseCount(f);
    if (written != (size_t)n) {
        OvErr_SetFromErrno(OvExc_IOError);
        return -1;
    }
    return n;
}

// Copies into the output object in pieces of at most MAX_PIECE bytes. A piece that is not taken in
// full ends the write with the error left by cStringIO.
Ov_ssize_t write_cstringio(PicklerObject *self, const char *s, Ov_ssize_t n)
{
    if (s == nullptr)
        return 0;
    Ov_ssize_t left = n;
    while (left > 0) {
        Ov_ssize_t piece = left > MAX_PIECE ? MAX_PIECE : left;
        if (st.cstringio->write(self->target, s, piece) != piece)
            return -1;
        s += piece;
        left -= piece;
    }
    return n;
}

// Counts the bytes and drops them. The graph is still walked and the memo filled, so hooks and
// reducers run as in a real dump.
Ov_ssize_t write_none(PicklerObject *, const char *s, Ov_ssize_t n)
{
    return s == nullptr ? 0 : n;
}

// Hands one piece of bytes to the target: a push onto the list-based stack or a write call.
int deliver_piece(PicklerObject *self, const char *s, Ov_ssize_t n)
{
    // stack_push consumes the new str in the list-based case. For a write call call_with_arg takes
    // its own reference, so ours is released right after it.
    OvObject *piece = OvString_FromStringAndSize(s, n);
    if (piece == nullptr)
        return -1;
    if (self->write_method == nullptr)
        return stack_push((Pdata *)self->target, piece);
    OvObject *r = call_with_arg(&self->arg_tuple, self->write_method, piece);
    Ov_DECREF(piece);
    if (r == nullptr)
        return -1;
    Ov_DECREF(r);
    return 0;
}

// Gathers small writes. With 200 bytes waiting, a write of 100 would make 300, so the 200 are
// delivered first and the 100 start the buffer again. With 200 waiting and 56 arriving the buffer
// is exactly full at 256 and nothing is delivered yet.
Ov_ssize_t write_generic(PicklerObject *self, const char *s, Ov_ssize_t n)
{
    if (s == nullptr || (self->buffered > 0 && self->buffered + n > WRITE_BUF_SIZE)) {
        if (self->buffered > 0) {
            Ov_ssize_t len = self->buffered;
            // Reset before the delivery: write may run code that comes back to this Pickler, and
            // bytes already handed over must not be sent twice.
            self->buffered = 0;
            if (deliver_piece(self, self->write_buffer, len) < 0)
                return -1;
        }
        if (s == nullptr)
            return 0;
    }
    if (n <= WRITE_BUF_SIZE) {
        memcpy(self->write_buffer + self->buffered, s, (size_t)n);
        self->buffered += n;
        return n;
    }
    // The buffer is empty here, since a piece above WRITE_BUF_SIZE fails the test at the top
    // whenever something is waiting. The order of the bytes is therefore kept.
    if (deliver_piece(self, s, n) < 0)
        return -1;
    return n;
}

// Decides whether memo operations and long strs go onto the stack as objects, for getvalue to turn
// into bytes later.
inline bool list_based(PicklerObject *self)
{
    return Ov_TYPE(self->target) == &Pdata_Type;
}

// Reduces the count from write_fn to 0 or -1, which lets the savers chain calls with a test for
// below zero.
inline int pwrite(PicklerObject *self, const char *s, Ov_ssize_t n)
{
    return self->write_fn(self, s, n) < 0 ? -1 : 0;
}

inline int pwrite_op(PicklerObject *self, unsigned char op)
{
    char c = (char)op;
    return pwrite(self, &c, 1);
}

// An opcode followed by a 4-byte little-endian operand.
int pwrite_op4(PicklerObject *self, unsigned char op, Ov_ulong v)
{
    // The low byte goes first: LONG_BINPUT with 300 becomes the opcode and 2C 01 00 00. le_signed4
    // is the reading side.
    char buf[5] = {(char)op, (char)(v & 0xFF), (char)((v >> 8) & 0xFF),
                   (char)((v >> 16) & 0xFF), (char)((v >> 24) & 0xFF)};
    return pwrite(self, buf, 5);
}

// An opcode, a decimal number and a newline.
int pwrite_op_decimal(PicklerObject *self, unsigned char op, long long v)
{
    // Room enough: an opcode, the 20 characters of the lowest 64-bit number, the newline and the
    // closing NUL make 23.
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%c%lld\n", (char)op, v);
    return pwrite(self, buf, n);
}

// A list-based binary Pickler keeps memo operations and long strs as objects on its stack.
int push_item(PicklerObject *self, OvObject *o)
{
    // Buffered bytes are flushed first, or the object would land in front of opcodes that were
    // written before it. o is consumed whether or not this succeeds.
    if (write_generic(self, nullptr, 0) < 0) {
        Ov_DECREF(o);
        return -1;
    }
    return stack_push((Pdata *)self->target, o);
}

// An address names an object only while that object is alive, so a table keyed by it must also
// keep the object or be cleared of the key in time.
OvObject *identity_key(OvObject *o)
{
    return OvLong_FromUnsignedLongLong((Ov_ulonglong)(uintptr_t)o);
}

// Stores o under the next id and writes the matching opcode. Without forced, an object with a
// single outside reference is skipped, as nothing else could lead back to it. In fast mode nothing
// is stored, whatever forced says.
int memo_put(PicklerObject *self, OvObject *o, bool forced)
{
    if (self->fast || (!forced && outside_refs(self, o) < 2))
        return 0;
    Ov_ssize_t size = OvDict_Size(self->memo);
    if (size < 0)
        return -1;
    // Ids start at 1 and follow the size of the memo, so they stay distinct as long as entries are
    // only added or the whole memo is cleared.
    Ov_ssize_t id = size + 1;
    if (self->binary && id >= 0x7FFFFFFF) {
        OvErr_SetString(st.PicklingError, "memo id too large for LONG_BINPUT");
        return -1;
    }
    OvObject *key = identity_key(o);
    if (key == nullptr)
        return -1;
    OvObject *idobj = OvInt_FromSsize_t(id);
    if (idobj == nullptr) {
        Ov_DECREF(key);
        return -1;
    }
    OvObject *value = OvTuple_Pack(2, idobj, o);
    int r = value != nullptr ? OvDict_SetItem(self->memo, key, value) : -1;
    Ov_DECREF(key);
    Ov_XDECREF(value);
    if (r < 0) {
        Ov_DECREF(idobj);
        return -1;
    }
    // Text mode writes the id in decimal. A list-based Pickler pushes the id as an int object,
    // which getvalue may leave out. Other binary Picklers use one byte for ids up to 255 and four
    // bytes from 256.
    if (!self->binary) {
        Ov_DECREF(idobj);
        return pwrite_op_decimal(self, PUT, id);
    }
    if (list_based(self))
        return push_item(self, idobj);
    Ov_DECREF(idobj);
    if (id < 256) {
        char buf[2] = {(char)BINPUT, (char)id};
        return pwrite(self, buf, 2);
    }
    return pwrite_op4(self, LONG_BINPUT, (Ov_ulong)id);
}

// Writes the fetch of the memo entry under key.
int memo_get(PicklerObject *self, OvObject *key)
{
    // The entry is a borrowed reference. Callers have usually checked with in_memo first, so the
    // KeyError covers a memo that changed in between.
    OvObject *value = OvDict_GetItem(self->memo, key);
    if (value == nullptr) {
        if (!OvErr_Occurred())
            OvErr_SetObject(OvExc_KeyError, key);
        return -1;
    }
    // The memo can be replaced from outside through the memo attribute, so the shape of an entry
    // is checked before it is used.
    if (!OvTuple_Check(value)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (OvTuple_GET_SIZE(value) < 1) {
        OvErr_SetString(OvExc_IndexError, "tuple index out of range");
        return -1;
    }
    OvObject *idobj = OvTuple_GET_ITEM(value, 0);
    if (!OvInt_Check(idobj)) {
        OvErr_SetString(st.PicklingError, "no int where int expected in memo");
        return -1;
    }
    Ov_long id = OvInt_AS_LONG(idobj);
    if (!self->binary)
        return pwrite_op_decimal(self, GET, id);
    // The whole entry is pushed, not just the id: being a tuple, it is how getvalue tells a fetch
    // from a store, which is a bare int.
    if (list_based(self)) {
        Ov_INCREF(value);
        return push_item(self, value);
    }
    if (id >= 0 && id < 256) {
        char buf[2] = {(char)BINGET, (char)id};
        return pwrite(self, buf, 2);
    }
    // The loader reads the operand as a signed 4-byte number, hence the limit on the id.
    if (id < 0 || id >= 0x7FFFFFFF) {
        OvErr_SetString(st.PicklingError, "memo id too large for LONG_BINGET");
        return -1;
    }
    return pwrite_op4(self, LONG_BINGET, (Ov_ulong)id);
}

// 1 when key is in the memo, 0 when not, -1 on error.
int in_memo(PicklerObject *self, OvObject *key)
{
    return OvDict_Contains(self->memo, key);
}

int save(PicklerObject *self, OvObject *obj, int pers_save);

// Counts the nesting and, from depth 50, records the address of each open container. A cycle
// therefore runs round unnoticed until that depth and then fails as soon as it meets a recorded
// container. On success the caller must make one matching fast_leave call.
int fast_enter(PicklerObject *self, OvObject *obj)
{
    if (++self->fast_nesting < FAST_LIMIT)
        return 0;
    if (self->fast_mode_memo == nullptr) {
        self->fast_mode_memo = OvDict_New();
        if (self->fast_mode_memo == nullptr) {
            self->fast_nesting = -1;
            return -1;
        }
    }
    OvObject *key = identity_key(obj);
    if (key == nullptr) {
        self->fast_nesting = -1;
        return -1;
    }
    // An address found here belongs to a container that is still open further up, so obj contains
    // itself. A container met twice side by side is no match, since fast_leave removed it after
    // the first time.
    int has = OvDict_Contains(self->fast_mode_memo, key);
    if (has != 0) {
        if (has > 0)
            OvErr_Format(OvExc_ValueError,
                         "fast mode: can't pickle cyclic objects including object type %s at %p",
                         Ov_TYPE(obj)->tp_name, (void *)obj);
        Ov_DECREF(key);
        self->fast_nesting = -1;
        return -1;
    }
    int r = OvDict_SetItem(self->fast_mode_memo, key, Ov_None);
    Ov_DECREF(key);
    if (r < 0) {
        self->fast_nesting = -1;
        return -1;
    }
    return 0;
}

// The test uses the depth before it is lowered: fast_enter recorded an address when the depth
// became 50, so leaving from 50 takes that address out, and leaving from 49 has nothing to remove.
int fast_leave(PicklerObject *self, OvObject *obj)
{
    if (self->fast_nesting-- >= FAST_LIMIT) {
        OvObject *key = identity_key(obj);
        if (key == nullptr)
            return -1;
        int r = OvDict_DelItem(self->fast_mode_memo, key);
        Ov_DECREF(key);
        if (r < 0)
            return -1;
    }
    return 0;
}

int save_none(PicklerObject *self)
{
    return pwrite_op(self, NONE);
}

// Below protocol 2 a bool is an INT line with two digits. The ints 0 and 1 are written with one
// digit, and load_int uses that difference in length to get the bool back.
int save_bool(PicklerObject *self, OvObject *obj)
{
    bool v = obj == Ov_True;
    if (self->protocol >= 2)
        return pwrite_op(self, v ? NEWTRUE : NEWFALSE);
    return pwrite(self, v ? "I01\n" : "I00\n", 4);
}

// Picks the shortest binary form: 255 becomes BININT1 FF, 300 becomes BININT2 2C 01, and -1 or
// 70000 needs the four bytes of BININT. The two short forms have no sign, so negative values skip
// them.
int save_int(PicklerObject *self, Ov_long v)
{
    if (!self->binary)
        return pwrite_op_decimal(self, INT, v);
    if (v >= 0 && v <= 0xFF) {
        char buf[2] = {(char)BININT1, (char)v};
        return pwrite(self, buf, 2);
    }
    if (v >= 0 && v <= 0xFFFF) {
        char buf[3] = {(char)BININT2, (char)(v & 0xFF), (char)(v >> 8)};
        return pwrite(self, buf, 3);
    }
    // The low 32 bits carry the value, and the loader restores the sign from the top one. The pair
    // relies on Ov_long being 32 bits wide.
    return pwrite_op4(self, BININT, (Ov_ulong)v);
}

// Protocols 0 and 1 write the decimal repr on a line. Protocol 2 writes a byte count and the
// number in little-endian two's complement, using as few bytes as possible.
int save_long(PicklerObject *self, OvObject *obj)
{
    if (self->protocol < 2) {
        OvObject *repr = OvObject_Repr(obj);
        if (repr == nullptr)
            return -1;
        int r = pwrite_op(self, LONG);
        if (r == 0)
            r = pwrite(self, OvString_AS_STRING(repr), OvString_GET_SIZE(repr));
        if (r == 0)
            r = pwrite(self, "\n", 1);
        Ov_DECREF(repr);
        return r;
    }
    int sign = _OvLong_Sign(obj);
    // Zero is a LONG1 with a count of 0 and no bytes after it; load_counted_long has a branch of
    // its own for that.
    if (sign == 0) {
        char buf[2] = {(char)LONG1, 0};
        return pwrite(self, buf, 2);
    }
    size_t nbits = _OvLong_NumBits(obj);
    if (nbits == (size_t)-1 && OvErr_Occurred())
        return -1;
    // The largest value let through gives n = 0x7FFFFFFF below, the highest count that a signed
    // 4-byte operand can hold.
    if (nbits > (size_t)0x3FFFFFFF7) {
        OvErr_SetString(OvExc_OverflowError, "long too large to pickle");
        return -1;
    }
    // Room for the magnitude and a sign bit. 255 has 8 bits, so n is 2 and the bytes are FF 00;
    // without the second byte it would read back as -1. 127 has 7 bits and fits in one.
    size_t n = nbits / 8 + 1;
    OvObject *bytes = OvString_FromStringAndSize(nullptr, (Ov_ssize_t)n);
    if (bytes == nullptr)
        return -1;
    unsigned char *p = (unsigned char *)OvString_AS_STRING(bytes);
    if (_OvLong_AsByteArray((OvLongObject *)obj, p, n, 1, 1) < 0) {
        Ov_DECREF(bytes);
        return -1;
    }
    // A negative number may come out one byte too long. -128 has 8 bits, so n is 2 and the bytes
    // are 80 FF; the FF only repeats the sign that 80 already carries and is dropped. For -256 the
    // bytes are 00 FF and both stay.
    if (sign < 0 && n > 1 && p[n - 1] == 0xFF && (p[n - 2] & 0x80) != 0)
        n--;
    int r;
    if (n <= 0xFF) {
        char head[2] = {(char)LONG1, (char)n};
        r = pwrite(self, head, 2);
    } else {
        r = pwrite_op4(self, LONG4, (Ov_ulong)n);
    }
    if (r == 0)
        r = pwrite(self, (const char *)p, (Ov_ssize_t)n);
    Ov_DECREF(bytes);
    return r;
}

// The binary form is eight packed bytes, read back with the same byte-order argument in dispatch.
// The text form uses 17 significant digits, enough to give back exactly the same double.
int save_float(PicklerObject *self, OvObject *obj)
{
    double x = OvFloat_AS_DOUBLE(obj);
    if (self->binary) {
        char buf[9];
        buf[0] = (char)BINFLOAT;
        if (_OvFloat_Pack8(x, (unsigned char *)buf + 1, 0) < 0)
            return -1;
        return pwrite(self, buf, 9);
    }
    char *text = OvOS_double_to_string(x, 'g', 17, 0, nullptr);
    if (text == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    int r = pwrite_op(self, FLOAT);
    if (r == 0)
        r = pwrite(self, text, (Ov_ssize_t)strlen(text));
    if (r == 0)
        r = pwrite(self, "\n", 1);
    OvMem_Free(text);
    return r;
}

// The bytes of a str or of a unicode's UTF-8 form, after the opcode and count.
int save_counted(PicklerObject *self, OvObject *bytes, unsigned char shortop, unsigned char longop,
                 bool allow_short)
{
    // Writes the count in one byte when a short opcode exists and n is at most 255, else in four.
    // Unicode has no short opcode, so its caller passes allow_short as false. Callers make sure
    // that n fits a signed 4-byte count.
    Ov_ssize_t n = OvString_GET_SIZE(bytes);
    int r;
    if (allow_short && n <= 0xFF) {
        char head[2] = {(char)shortop, (char)n};
        r = pwrite(self, head, 2);
    } else {
        r = pwrite_op4(self, longop, (Ov_ulong)n);
    }
    if (r < 0)
        return -1;
    // Above 128 bytes a list-based Pickler keeps a reference to the str itself rather than a copy;
    // getvalue copies the bytes once, into the final result.
    if (n > 128 && list_based(self)) {
        Ov_INCREF(bytes);
        return push_item(self, bytes);
    }
    return pwrite(self, OvString_AS_STRING(bytes), n);
}

// Text mode writes the repr, whose quotes and escapes keep the value on one line for load_string.
// memoize is false for strs of at most one character, which are written again each time rather
// than fetched.
int save_string(PicklerObject *self, OvObject *obj, bool memoize)
{
    Ov_ssize_t n = OvString_GET_SIZE(obj);
    if (!self->binary) {
        OvObject *repr = OvObject_Repr(obj);
        if (repr == nullptr)
            return -1;
        int r = pwrite_op(self, STRING);
        if (r == 0)
            r = pwrite(self, OvString_AS_STRING(repr), OvString_GET_SIZE(repr));
        if (r == 0)
            r = pwrite(self, "\n", 1);
        Ov_DECREF(repr);
        if (r < 0)
            return -1;
    } else {
        // The count is read back as a signed 4-byte number, so a larger one could not be told from
        // a negative one.
        if (n > 0x7FFFFFFF) {
            OvErr_SetString(OvExc_OverflowError, "cannot serialize a string larger than 2 GiB");
            return -1;
        }
        if (save_counted(self, obj, SHORT_BINSTRING, BINSTRING, true) < 0)
            return -1;
    }
    return memoize ? memo_put(self, obj, false) : 0;
}

// The text-mode form of unicode: raw-unicode-escape that also escapes the backslash and
// the newline, so the line stays one line.
OvObject *modified_escape(const Ov_UCS2 *s, Ov_ssize_t size)
{
    static const char hex[] = "0123456789abcdef";
    // Ten output bytes are reserved per unit, and the test keeps that product from overflowing. A
    // surrogate pair uses 10 bytes for two units and a single escaped unit uses 6, so the loop
    // cannot run past the end.
    if (size > OV_SSIZE_T_MAX / 10)
        return OvErr_NoMemory();
    OvObject *out = OvString_FromStringAndSize(nullptr, size * 10);
    if (out == nullptr)
        return nullptr;
    char *p = OvString_AS_STRING(out), *start = p;
    for (Ov_ssize_t i = 0; i < size; i++) {
        unsigned c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            unsigned cp = 0x10000 + ((c & 0x3FF) << 10) + (s[i + 1] & 0x3FFu);
            *p++ = '\\';
            *p++ = 'U';
            // Takes eight hex digits from the top down; a shift of 28 gives the first and a shift
            // of 0 the last.
            for (int k = 28; k >= 0; k -= 4)
                *p++ = hex[(cp >> k) & 0xF];
            // Steps over the second half of the pair, which is already part of the code point.
            i++;
        } else if (c >= 256 || c == '\\' || c == '\n') {
            *p++ = '\\';
            *p++ = 'u';
            for (int k = 12; k >= 0; k -= 4)
                *p++ = hex[(c >> k) & 0xF];
        } else {
            *p++ = (char)c;
        }
    }
    // Cuts the result down to the bytes really used.
    if (_OvString_Resize(&out, p - start) < 0)
        return nullptr;
    return out;
}

// Text mode writes an escaped line, which load reads with the raw-unicode-escape decoder. Binary
// modes write UTF-8 with a 4-byte count of bytes, not characters, so the size limit is tested on
// the encoded form.
int save_unicode(PicklerObject *self, OvObject *obj, bool memoize)
{
    if (!self->binary) {
        OvObject *text = modified_escape(OvUnicode_AS_UNICODE(obj), OvUnicode_GET_SIZE(obj));
        if (text == nullptr)
            return -1;
        int r = pwrite_op(self, UNICODE);
        if (r == 0)
            r = pwrite(self, OvString_AS_STRING(text), OvString_GET_SIZE(text));
        if (r == 0)
            r = pwrite(self, "\n", 1);
        Ov_DECREF(text);
        if (r < 0)
            return -1;
    } else {
        OvObject *utf8 = OvUnicode_AsUTF8String(obj);
        if (utf8 == nullptr)
            return -1;
        if (OvString_GET_SIZE(utf8) > 0x7FFFFFFF) {
            Ov_DECREF(utf8);
            OvErr_SetString(OvExc_OverflowError,
                            "cannot serialize a Unicode string larger than 2 GiB");
            return -1;
        }
        int r = save_counted(self, utf8, BINUNICODE, BINUNICODE, false);
        Ov_DECREF(utf8);
        if (r < 0)
            return -1;
    }
    return memoize ? memo_put(self, obj, false) : 0;
}

// Protocol 0 has no opcode for an empty tuple, so it writes a MARK closed at once by TUPLE.
int save_empty_tuple(PicklerObject *self)
{
    if (self->protocol == 0)
        return pwrite(self, "(t", 2);
    return pwrite_op(self, EMPTY_TUPLE);
}

// A tuple can only be built after its items, so unlike a list it cannot enter the memo before they
// are saved. Hence the second look at the memo once the items are out. At protocol 2 up to three
// items need no MARK, as the opcode gives the count.
int save_tuple(PicklerObject *self, OvObject *obj)
{
    Ov_ssize_t n = OvTuple_GET_SIZE(obj);
    if (n == 0)
        return save_empty_tuple(self);
    OvObject *key = identity_key(obj);
    if (key == nullptr)
        return -1;
    static const unsigned char lenops[4] = {EMPTY_TUPLE, TUPLE1, TUPLE2, TUPLE3};
    bool short_form = self->protocol >= 2 && n <= 3;
    int r = -1;
    if (!short_form && pwrite_op(self, MARK) < 0)
        goto done;
    for (Ov_ssize_t i = 0; i < n; i++)
        if (save(self, OvTuple_GET_ITEM(obj, i), 0) < 0)
            goto done;
    {
        // Take t = ([t],). Saving t saves the list, which saves t again; that inner pass finds the
        // list in the memo, builds the tuple and stores it. Back in the outer pass t is in the
        // memo, so its own items are discarded and the stored tuple is fetched. Building a second
        // one would break the identity.
        int has = in_memo(self, key);
        if (has < 0)
            goto done;
        if (has) {
            // Reached again through its own items: undo them and fetch the stored tuple.
            if (short_form || !self->binary) {
                // The short form left n items and no mark. Protocol 0 has no POP_MARK, so one
                // extra POP takes the mark away: dispatch lets POP remove a mark that lies on top
                // of the stack.
                Ov_ssize_t pops = short_form ? n : n + 1;
                for (Ov_ssize_t i = 0; i < pops; i++)
                    if (pwrite_op(self, POP) < 0)
                        goto done;
            } else if (pwrite_op(self, POP_MARK) < 0) {
                goto done;
            }
            r = memo_get(self, key);
            goto done;
        }
    }
    if (pwrite_op(self, short_form ? lenops[n] : (unsigned char)TUPLE) < 0)
        goto done;
    // Stored only now, when the tuple exists on the loader's stack for the store opcode to refer
    // to.
    r = memo_put(self, obj, false);
done:
    Ov_DECREF(key);
    return r;
}

// Writes what an iterator yields: at protocol 0 each item and one_op; else batches of up to
// BATCHSIZE, as MARK, the items and many_op, with a single item written with one_op.
template <typename SaveOne>
int batch(PicklerObject *self, OvObject *iter, SaveOne save_one, unsigned char one_op,
          unsigned char many_op)
{
    // Protocol 0 has no opcode that takes several items, so each item is followed at once by
    // one_op and no MARK is written.
    if (self->protocol == 0) {
        OvObject *item;
        while ((item = OvIter_Next(iter)) != nullptr) {
            int r = save_one(item);
            Ov_DECREF(item);
            if (r < 0 || pwrite_op(self, one_op) < 0)
                return -1;
        }
        return OvErr_Occurred() ? -1 : 0;
    }
    // A batch is fetched before it is written, because whether a MARK is needed depends on there
    // being more than one item. The array lives on the C stack, one for each level of nested
    // containers.
    OvObject *slot[BATCHSIZE];
    for (;;) {
        int n = 0;
        OvObject *item = nullptr;
        while (n < BATCHSIZE && (item = OvIter_Next(iter)) != nullptr)
            slot[n++] = item;
        // OvIter_Next returns null both at the end and on an error; only the error indicator tells
        // them apart.
        int r = OvErr_Occurred() ? -1 : 0;
        if (r == 0 && n > 1 && pwrite_op(self, MARK) < 0)
            r = -1;
        // Once r is -1 nothing more is written, but the loop further down still runs, so the
        // fetched references are released on failure too.
        for (int i = 0; i < n; i++)
            if (r == 0 && save_one(slot[i]) < 0)
                r = -1;
        if (r == 0 && n > 0 && pwrite_op(self, n == 1 ? one_op : many_op) < 0)
            r = -1;
        for (int i = 0; i < n; i++)
            Ov_DECREF(slot[i]);
        if (r < 0)
            return -1;
        // A short batch means that the iterator is exhausted. After exactly 1000 items another
        // round is made, which fetches nothing, writes nothing and returns here.
        if (n < BATCHSIZE)
            return 0;
    }
}

// List items from an iterator: APPEND, or batches closed by APPENDS.
int batch_list(PicklerObject *self, OvObject *iter)
{
    // do_append is the reading side of both opcodes.
    return batch(self, iter, [self](OvObject *item) { return save(self, item, 0); }, APPEND,
                 APPENDS);
}

// Dict items from an iterator of 2-tuples: SETITEM, or batches closed by SETITEMS.
int batch_dict(PicklerObject *self, OvObject *iter)
{
    auto save_pair = [self](OvObject *item) -> int {
        // The iterator may come from a reducer, so what it yields is checked before it is taken
        // apart.
        if (!OvTuple_Check(item) || OvTuple_GET_SIZE(item) != 2) {
            OvErr_SetString(OvExc_TypeError, "dict items iterator must return 2-tuples");
            return -1;
        }
        if (save(self, OvTuple_GET_ITEM(item, 0), 0) < 0)
            return -1;
        return save(self, OvTuple_GET_ITEM(item, 1), 0);
    };
    return batch(self, iter, save_pair, SETITEM, SETITEMS);
}
// Saves one key and value met in a dict walk, held as outside_refs describes.
int save_held_pair(PicklerObject *self, OvObject *key, OvObject *value)
{
    // The outer pair is put back at the end, because saving a value that is itself a dict comes
    // through here again and would otherwise leave the outer walk without its holds.
    OvObject *outer_key = self->held_key, *outer_value = self->held_value;
    Ov_INCREF(key);
    Ov_INCREF(value);
    self->held_key = key;
    self->held_value = value;
    int r = save(self, key, 0);
    if (r == 0)
        r = save(self, value, 0);
    // The fields are restored before the references are dropped, so that outside_refs does not
    // subtract a hold that is gone.
    self->held_key = outer_key;
    self->held_value = outer_value;
    Ov_DECREF(key);
    Ov_DECREF(value);
    return r;
}

// An exact dict from protocol 1, walked in slot order.
int batch_dict_exact(PicklerObject *self, OvObject *obj)
{
    // The starting size is kept because saving an item can run hooks and reducers that change the
    // dict while OvDict_Next is walking it.
    Ov_ssize_t start_size = OvDict_Size(obj);
    Ov_ssize_t pos = 0;
    OvObject *key, *value;
    // A single pair needs no MARK and is closed by SETITEM. Larger dicts go out in batches of up
    // to 1000 pairs.
    if (start_size == 1) {
        if (!OvDict_Next(obj, &pos, &key, &value))
            return 0;
        return save_held_pair(self, key, value) < 0 ? -1 : pwrite_op(self, SETITEM);
    }
    int n;
    // The loop ends with the first batch below 1000 pairs. With exactly 1000 a second, empty batch
    // of MARK and SETITEMS follows, which do_setitems accepts as nothing to do.
    do {
        if (pwrite_op(self, MARK) < 0)
            return -1;
        n = 0;
        while (n < BATCHSIZE && OvDict_Next(obj, &pos, &key, &value)) {
            if (save_held_pair(self, key, value) < 0)
                return -1;
            n++;
        }
        if (pwrite_op(self, SETITEMS) < 0)
            return -1;
        // Compared after each batch, so a change of size is reported before the walk goes on to
        // the next one.
        if (OvDict_Size(obj) != start_size) {
            OvErr_SetString(OvExc_RuntimeError, "dictionary changed size during iteration");
            return -1;
        }
    } while (n == BATCHSIZE);
    return 0;
}

// The list is created empty and stored in the memo before its items are written, so an item that
// refers back to the list finds it there. Protocol 0 has no EMPTY_LIST and writes MARK and LIST
// instead.
int save_list(PicklerObject *self, OvObject *obj)
{
    if (self->fast && fast_enter(self, obj) < 0)
        return -1;
    int r = -1;
    Ov_ssize_t len = OvList_GET_SIZE(obj);
    if ((self->binary ? pwrite_op(self, EMPTY_LIST) : pwrite(self, "(l", 2)) < 0)
        goto done;
    // A list with items is stored even when its reference count is 1; an empty one only when
    // something else refers to it.
    if (memo_put(self, obj, len != 0) < 0)
        goto done;
    {
        OvObject *iter = OvObject_GetIter(obj);
        if (iter == nullptr)
            goto done;
        // Counts as a recursion level on top of the one save takes for each object.
        if (Ov_EnterRecursiveCall(" while pickling an object")) {
            Ov_DECREF(iter);
            goto done;
        }
        r = batch_list(self, iter);
        Ov_LeaveRecursiveCall();
        Ov_DECREF(iter);
    }
// Reached on success and failure alike, as a fast_enter that succeeded must be undone on both.
done:
    if (self->fast && fast_leave(self, obj) < 0)
        r = -1;
    return r;
}

// Follows the plan of save_list: an empty dict, the memo store, then the items, so a value may
// refer back to the dict.
int save_dict(PicklerObject *self, OvObject *obj)
{
    if (self->fast && fast_enter(self, obj) < 0)
        return -1;
    int r = -1;
    Ov_ssize_t len = OvDict_Size(obj);
    if ((self->binary ? pwrite_op(self, EMPTY_DICT) : pwrite(self, "(d", 2)) < 0)
        goto done;
    if (memo_put(self, obj, len != 0) < 0)
        goto done;
    if (len == 0) {
        r = 0;
        goto done;
    }
    if (Ov_EnterRecursiveCall(" while pickling an object"))
        goto done;
    // From protocol 1 an exact dict is walked in place without building a tuple for each pair.
    // Otherwise iteritems supplies the pairs.
    if (self->protocol > 0 && OvDict_CheckExact(obj)) {
        r = batch_dict_exact(self, obj);
    } else {
        OvObject *iter = OvObject_CallMethod(obj, "iteritems", "()");
        if (iter != nullptr) {
            r = batch_dict(self, iter);
            Ov_DECREF(iter);
        }
    }
    Ov_LeaveRecursiveCall();
done:
    if (self->fast && fast_leave(self, obj) < 0)
        r = -1;
    return r;
}

// The name of the module that holds obj under name: its __module__, else the first entry of
// sys.modules (other than __main__) whose attribute of that name is obj, else "__main__".
OvObject *whichmodule(OvObject *obj, OvObject *name)
{
    // Usually the class or function names its module itself. The search through sys.modules is for
    // objects without __module__, such as some built-in functions.
    OvObject *module = OvObject_GetAttrString(obj, "__module__");
    if (module != nullptr)
        return module;
    if (!OvErr_ExceptionMatches(OvExc_AttributeError))
        return nullptr;
    OvErr_Clear();
    OvObject *modules = OvImport_GetModuleDict();
    Ov_ssize_t pos = 0;
    OvObject *modname, *mod;
    while (OvDict_Next(modules, &pos, &modname, &mod)) {
        // __main__ is passed over in the search because it is the answer given when nothing else
        // matches.
        int eq = OvObject_RichCompareBool(modname, st.main_str, Ov_EQ);
        if (eq < 0)
            return nullptr;
        if (eq)
            continue;
        OvObject *g = OvObject_GetAttr(mod, name);
        if (g == nullptr) {
            if (!OvErr_ExceptionMatches(OvExc_AttributeError))
                return nullptr;
            // A module without the attribute is no match, and the search goes on; an error of
            // another kind ends it.
            OvErr_Clear();
            continue;
        }
        Ov_DECREF(g);
        // Only the addresses are compared: another object of the same name in some module does not
        // count.
        if (g == obj) {
            Ov_INCREF(modname);
            return modname;
        }
    }
    Ov_INCREF(st.main_str);
    return st.main_str;
}

// Writes a reference by module and name, or by extension code, instead of the object's contents.
// name is given when a reducer returned a string; otherwise the object's __name__ is used.
int save_global(PicklerObject *self, OvObject *obj, OvObject *name)
{
    OvObject *global_name = name;
    if (global_name != nullptr) {
        Ov_INCREF(global_name);
    } else if ((global_name = OvObject_GetAttr(obj, st.name_str)) == nullptr) {
        return -1;
    }
    int r = -1;
    OvObject *module = nullptr, *mod = nullptr, *klass = nullptr;
    module = whichmodule(obj, global_name);
    if (module == nullptr)
        goto done;
    if (!OvString_Check(module) || !OvString_Check(global_name)) {
        OvErr_SetString(OvExc_TypeError, "module and global names must be strings");
        goto done;
    }
    mod = OvImport_ImportModule(OvString_AS_STRING(module));
    if (mod == nullptr) {
        pickle_error_format(st.PicklingError, "Can't pickle %s: import of module %s failed",
                            "OS", obj, module);
        goto done;
    }
    // Looks the name up as a loader would and insists on getting the very same object. A nested
    // function or a class since rebound fails here, at pickling time, and not when the stream is
    // loaded.
    klass = OvObject_GetAttr(mod, global_name);
    if (klass == nullptr) {
        pickle_error_format(st.PicklingError, "Can't pickle %s: attribute lookup %s.%s failed",
                            "OSS", obj, module, global_name);
        goto done;
    }
    if (klass != obj) {
        pickle_error_format(st.PicklingError,
                            "Can't pickle %s: it's not the same object as %s.%s", "OSS", obj,
                            module, global_name);
        goto done;
    }
    // From protocol 2 a registered (module, name) pair is replaced by a number of one to four
    // bytes.
    if (self->protocol >= 2) {
        // The shared tuple is refilled as a lookup key, with the old items released after the new
        // ones are in. It keeps these two references until the next lookup.
        OvObject *old0 = OvTuple_GET_ITEM(st.two_tuple, 0), *old1 = OvTuple_GET_ITEM(st.two_tuple, 1);
        Ov_INCREF(module);
        Ov_INCREF(global_name);
        OvTuple_SET_ITEM(st.two_tuple, 0, module);
        OvTuple_SET_ITEM(st.two_tuple, 1, global_name);
        Ov_XDECREF(old0);
        Ov_XDECREF(old1);
        OvObject *code = OvDict_GetItem(st.extension_registry, st.two_tuple);
        if (code != nullptr) {
            if (!OvInt_Check(code)) {
                pickle_error_format(st.PicklingError,
                                    "Can't pickle %s: extension code %s isn't an integer", "OO",
                                    obj, code);
                goto done;
            }
            Ov_long c = OvInt_AS_LONG(code);
            // 0 and negative codes are refused on the reading side as well, and the upper limit is
            // what a signed 4-byte operand holds.
            if (c <= 0 || c > 0x7FFFFFFF) {
                pickle_error_format(st.PicklingError,
                                    "Can't pickle %s: extension code %ld is out of range", "Ol",
                                    obj, c);
                goto done;
            }
            // A code of 200 goes out as EXT1 C8, 300 as EXT2 2C 01, and 70000 needs the four bytes
            // of EXT4.
            if (c <= 0xFF) {
                char buf[2] = {(char)EXT1, (char)c};
                r = pwrite(self, buf, 2);
            } else if (c <= 0xFFFF) {
                char buf[3] = {(char)EXT2, (char)(c & 0xFF), (char)(c >> 8)};
                r = pwrite(self, buf, 3);
            } else {
                r = pwrite_op4(self, EXT4, (Ov_ulong)c);
            }
            // A reference by extension code is not put in the memo, as the code is short enough to
            // repeat.
            goto done;
        }
    }
    // The two names are written as lines; read_global_names is the reading side.
    if (pwrite_op(self, GLOBAL) < 0 ||
        pwrite(self, OvString_AS_STRING(module), OvString_GET_SIZE(module)) < 0 ||
        pwrite(self, "\n", 1) < 0 ||
        pwrite(self, OvString_AS_STRING(global_name), OvString_GET_SIZE(global_name)) < 0 ||
        pwrite(self, "\n", 1) < 0)
        goto done;
    r = memo_put(self, obj, false);
done:
    Ov_XDECREF(klass);
    Ov_XDECREF(mod);
    Ov_XDECREF(module);
    Ov_DECREF(global_name);
    return r;
}

// Asks a persistent-id hook: 0 when it declines, 1 when the id was written, -1 on error.
int save_pers(PicklerObject *self, OvObject *obj, OvObject *hook)
{
    // Shared by both hooks. The argument tuple keeps a reference to obj after the call, so an
    // object that was offered to a hook counts one reference more while it is being saved.
    OvObject *pid = call_with_arg(&self->arg_tuple, hook, obj);
    if (pid == nullptr)
        return -1;
    int r;
    if (pid == Ov_None) {
        r = 0;
    } else if (self->binary) {
        // The id may be any picklable object here. It is saved with pers_save set, so the hook is
        // not asked about its own id, which could otherwise go on without end.
        r = save(self, pid, 1) < 0 || pwrite_op(self, BINPERSID) < 0 ? -1 : 1;
    } else if (!OvString_Check(pid)) {
        // In text mode the id is written bare on a line, so it has to be a str.
        OvErr_SetString(st.PicklingError, "persistent id must be string");
        r = -1;
    } else {
        r = pwrite_op(self, PERSID) < 0 ||
                    pwrite(self, OvString_AS_STRING(pid), OvString_GET_SIZE(pid)) < 0 ||
                    pwrite(self, "\n", 1) < 0
                ? -1
                : 1;
    }
    Ov_DECREF(pid);
    return r;
}

// Saves an old-style instance as a class, arguments and a state. Binary modes put the class on the
// stack right after the MARK, followed by the arguments, for OBJ. Text mode puts only the
// arguments there and names the class in the INST lines.
int save_inst(PicklerObject *self, OvObject *obj)
{
    if (self->fast && fast_enter(self, obj) < 0)
        return -1;
    int r = -1;
    OvObject *klass = nullptr, *state = nullptr, *getstate;
    if (pwrite_op(self, MARK) < 0)
        goto done;
    klass = OvObject_GetAttr(obj, st.class_str);
    if (klass == nullptr)
        goto done;
    if (self->binary && save(self, klass, 0) < 0)
        goto done;
    {
        // __getinitargs__ is optional: without it the arguments are empty, and instantiate then
        // creates the instance without running its __init__.
        OvObject *getinitargs = OvObject_GetAttr(obj, st.getinitargs_str);
        if (getinitargs != nullptr) {
            OvObject *args = OvObject_Call(getinitargs, st.empty_tuple, nullptr);
            Ov_DECREF(getinitargs);
            if (args == nullptr)
                goto done;
            // len doubles as the error flag: -1 from a failed size call or from the loop leads to
            // the exit below.
            Ov_ssize_t len = OvObject_Size(args);
            for (Ov_ssize_t i = 0; len >= 0 && i < len; i++) {
                OvObject *item = OvSequence_GetItem(args, i);
                if (item == nullptr || save(self, item, 0) < 0) {
                    Ov_XDECREF(item);
                    len = -1;
                    break;
                }
                Ov_DECREF(item);
            }
            Ov_DECREF(args);
            if (len < 0)
                goto done;
        } else if (OvErr_ExceptionMatches(OvExc_AttributeError)) {
            OvErr_Clear();
        } else {
            goto done;
        }
    }
    if (!self->binary) {
        // INST carries the class by name, so a class without one cannot be written in text mode.
        OvObject *name = OvClass_Check(klass) ? ((OvClassObject *)klass)->cl_name : nullptr;
        if (name == nullptr) {
            OvErr_SetString(st.PicklingError, "class has no name");
            goto done;
        }
        OvObject *module = whichmodule(klass, name);
        if (module == nullptr)
            goto done;
        int w = -1;
        if (OvString_Check(module) && OvString_Check(name))
            w = pwrite_op(self, INST) < 0 ||
                        pwrite(self, OvString_AS_STRING(module), OvString_GET_SIZE(module)) < 0 ||
                        pwrite(self, "\n", 1) < 0 ||
                        pwrite(self, OvString_AS_STRING(name), OvString_GET_SIZE(name)) < 0 ||
                        pwrite(self, "\n", 1) < 0
                    ? -1
                    : 0;
        else
            OvErr_SetString(OvExc_TypeError, "module and class names must be strings");
        Ov_DECREF(module);
        if (w < 0)
            goto done;
    } else if (pwrite_op(self, OBJ) < 0) {
        goto done;
    }
    // The state is what __getstate__ returns, or the instance's __dict__ when there is no such
    // method.
    getstate = OvObject_GetAttr(obj, st.getstate_str);
    if (getstate != nullptr) {
        state = OvObject_Call(getstate, st.empty_tuple, nullptr);
        Ov_DECREF(getstate);
        if (state == nullptr)
            goto done;
    } else {
        if (!OvErr_ExceptionMatches(OvExc_AttributeError))
            goto done;
        OvErr_Clear();
        state = OvObject_GetAttr(obj, st.dict_str);
        if (state == nullptr) {
            // With neither a __getstate__ method nor a __dict__ there is no state, and the pickle
            // of the instance ends without a BUILD.
            if (OvErr_ExceptionMatches(OvExc_AttributeError)) {
                OvErr_Clear();
                r = 0;
            }
            goto done;
        }
    }
    // The instance is stored before its state is saved, so a state that refers back to it becomes
    // a fetch. BUILD must come last, as it takes the state from the top of the stack.
    if (memo_put(self, obj, !OvDict_Check(state)) < 0 || save(self, state, 0) < 0 ||
        pwrite_op(self, BUILD) < 0)
        goto done;
    r = 0;
done:
    if (self->fast && fast_leave(self, obj) < 0)
        r = -1;
    Ov_XDECREF(klass);
    Ov_XDECREF(state);
    return r;
}

// Writes the parts a reducer returned: a callable, its arguments and optionally a state, list
// items and dict items. fn is the reducer itself and appears only in messages.
int save_reduce(PicklerObject *self, OvObject *args, OvObject *fn, OvObject *obj)
{
    Ov_ssize_t size = OvTuple_GET_SIZE(args);
    if (size < 2 || size > 5) {
        pickle_error_format(st.PicklingError, "tuple returned by %s must contain 2 through 5 elements",
                            "O", fn);
        return -1;
    }
    OvObject *callable = OvTuple_GET_ITEM(args, 0);
    OvObject *argtup = OvTuple_GET_ITEM(args, 1);
    // A tuple with fewer parts is treated as if the rest were None, and None in turn becomes a
    // null pointer below. Everything after these lines tests only for null.
    OvObject *state = size > 2 ? OvTuple_GET_ITEM(args, 2) : Ov_None;
    OvObject *listitems = size > 3 ? OvTuple_GET_ITEM(args, 3) : Ov_None;
    OvObject *dictitems = size > 4 ? OvTuple_GET_ITEM(args, 4) : Ov_None;
    if (!OvTuple_Check(argtup)) {
        pickle_error_format(st.PicklingError, "Second element of tuple returned by %s must be a tuple",
                            "O", fn);
        return -1;
    }
    if (state == Ov_None)
        state = nullptr;
    // batch calls OvIter_Next on this directly, so it must be an iterator already; a plain list is
    // refused.
    if (listitems == Ov_None) {
        listitems = nullptr;
    } else if (Ov_TYPE(listitems)->tp_iternext == nullptr) {
        pickle_error_format(st.PicklingError,
                            "Fourth element of tuple returned by %s must be an iterator, not %s",
                            "Os", fn, Ov_TYPE(listitems)->tp_name);
        return -1;
    }
    if (dictitems == Ov_None) {
        dictitems = nullptr;
    } else if (Ov_TYPE(dictitems)->tp_iternext == nullptr) {
        pickle_error_format(st.PicklingError,
                            "Fifth element of tuple returned by %s must be an iterator, not %s",
                            "Os", fn, Ov_TYPE(dictitems)->tp_name);
        return -1;
    }

    // The callable is recognised by its name alone. If it is called __newobj__, the object can be
    // written as a class and arguments for NEWOBJ, which the loader hands to the class's tp_new
    // without calling any function.
    bool use_newobj = false;
    if (self->protocol >= 2) {
        OvObject *name = OvObject_GetAttr(callable, st.name_str);
        if (name == nullptr) {
            if (!OvErr_ExceptionMatches(OvExc_AttributeError))
                return -1;
            OvErr_Clear();
        } else {
            use_newobj = OvString_Check(name) && strcmp(OvString_AS_STRING(name), "__newobj__") == 0;
            Ov_DECREF(name);
        }
    }
    if (use_newobj) {
        // The first argument is the class and the rest are the arguments for __new__, so an empty
        // tuple cannot be right.
        Ov_ssize_t n = OvTuple_GET_SIZE(argtup);
        if (n < 1) {
            OvErr_SetString(st.PicklingError, "__newobj__ arglist is empty");
            return -1;
        }
        OvObject *cls = OvTuple_GET_ITEM(argtup, 0);
        OvObject *t = OvObject_GetAttrString(cls, "__new__");
        if (t == nullptr) {
            OvErr_SetString(st.PicklingError, "args[0] from __newobj__ args has no __new__");
            return -1;
        }
        Ov_DECREF(t);
        // Only the address of the class is needed for the comparison. An object without __class__
        // leaves null here and so fails it.
        OvObject *ob_class = OvObject_GetAttr(obj, st.class_str);
        if (ob_class == nullptr)
            OvErr_Clear();
        else
            Ov_DECREF(ob_class);
        if (ob_class != cls) {
            OvErr_SetString(st.PicklingError, "args[0] from __newobj__ args has the wrong class");
            return -1;
        }
        if (save(self, cls, 0) < 0)
            return -1;
        // The class goes onto the stack separately, so the argument tuple is saved without it. For
        // (C, 1, 2) the stream gets C and then (1, 2).
        OvObject *rest = OvTuple_GetSlice(argtup, 1, n);
        if (rest == nullptr)
            return -1;
        int r = save(self, rest, 0);
        Ov_DECREF(rest);
        if (r < 0 || pwrite_op(self, NEWOBJ) < 0)
            return -1;
    } else {
        if (save(self, callable, 0) < 0 || save(self, argtup, 0) < 0 ||
            pwrite_op(self, REDUCE) < 0)
            return -1;
    }

    if (obj != nullptr) {
        // As in save_tuple, saving the arguments may have led back to obj and stored it already.
        // The object just built is then popped and the stored one fetched, and the remaining parts
        // are skipped because the inner pass wrote them.
        if (outside_refs(self, obj) > 1 && !self->fast) {
            OvObject *key = identity_key(obj);
            if (key == nullptr)
                return -1;
            int has = in_memo(self, key);
            int r = 0;
            if (has > 0)
                r = pwrite_op(self, POP) < 0 ? -1 : memo_get(self, key);
            Ov_DECREF(key);
            if (has != 0)
                return has < 0 ? -1 : r;
        }
        // Stored before items and state, which may refer back to obj. A state that is not a dict
        // forces the store even at a reference count of 1.
        if (memo_put(self, obj, state != nullptr && !OvDict_Check(state)) < 0)
            return -1;
    }
    // Items come before the state, so at loading a __setstate__ method sees an object that already
    // holds its items.
    if (listitems != nullptr && batch_list(self, listitems) < 0)
        return -1;
    if (dictitems != nullptr && batch_dict(self, dictitems) < 0)
        return -1;
    if (state != nullptr && (save(self, state, 0) < 0 || pwrite_op(self, BUILD) < 0))
        return -1;
    return 0;
}

// The reduce protocol for objects no built-in saver took.
int save_by_reduce(PicklerObject *self, OvObject *obj)
{
    // The order of the sources matters: a reducer registered for the exact type wins, then classes
    // with a metaclass of their own are saved by name, then __reduce_ex__ is asked and last
    // __reduce__.
    OvTypeObject *type = Ov_TYPE(obj);
    OvObject *fn = OvDict_GetItem(st.dispatch_table, (OvObject *)type);
    OvObject *value;
    if (fn != nullptr) {
        // The table's reference is borrowed, while the other branches get a new one. The extra
        // count makes the release at the end right for both.
        Ov_INCREF(fn);
        value = call_with_arg(&self->arg_tuple, fn, obj);
    } else if (OvType_IsSubtype(type, &OvType_Type)) {
        return save_global(self, obj, nullptr);
    } else {
        fn = OvObject_GetAttr(obj, st.reduce_ex_str);
        if (fn != nullptr) {
            // __reduce_ex__ gets the protocol, so it can return a __newobj__ form when protocol 2
            // allows it.
            OvObject *proto = OvInt_FromLong(self->protocol);
            value = proto != nullptr ? call_with_arg(&self->arg_tuple, fn, proto) : nullptr;
            Ov_XDECREF(proto);
        } else {
            if (!OvErr_ExceptionMatches(OvExc_AttributeError))
                return -1;
            OvErr_Clear();
            fn = OvObject_GetAttr(obj, st.reduce_str);
            if (fn == nullptr) {
                if (OvErr_ExceptionMatches(OvExc_AttributeError)) {
                    OvErr_Clear();
                    OvErr_SetObject(st.UnpickleableError, obj);
                }
                return -1;
            }
            value = OvObject_Call(fn, st.empty_tuple, nullptr);
        }
    }
    int r = -1;
    if (value != nullptr) {
        // A string means that the object is a global of that name; a tuple holds the parts for
        // save_reduce.
        if (OvString_Check(value))
            r = save_global(self, obj, value);
        else if (OvTuple_Check(value))
            r = save_reduce(self, value, fn, obj);
        else
            pickle_error_format(st.PicklingError, "Value returned by %s must be string or tuple",
                                "O", fn);
        Ov_DECREF(value);
    }
    Ov_DECREF(fn);
    return r;
}

int save_body(PicklerObject *self, OvObject *obj, int pers_save)
{
    // pers_save is nonzero only while a persistent id is itself being saved; both hooks are
    // skipped then.
    if (!pers_save && self->persistent_id != nullptr) {
        int r = save_pers(self, obj, self->persistent_id);
        if (r != 0)
            return r < 0 ? -1 : 0;
    }
    if (obj == Ov_None)
        return save_none(self);

    OvTypeObject *type = Ov_TYPE(obj);
    // The first letter of the type's name narrows the choice to a few pointer comparisons. The
    // letter alone decides nothing, since another type may begin with it too; such a type falls
    // through to the later steps.
    switch (type->tp_name[0]) {
    case 'b':
        if (type == &OvBool_Type)
            return save_bool(self, obj);
        break;
    case 'i':
        if (type == &OvInt_Type)
            return save_int(self, OvInt_AS_LONG(obj));
        break;
    case 'l':
        if (type == &OvLong_Type)
            return save_long(self, obj);
        break;
    case 'f':
        if (type == &OvFloat_Type)
            return save_float(self, obj);
        break;
    case 't':
        // The values saved in this switch are short enough to be written again each time, so they
        // are handled before the memo is looked at.
        if (type == &OvTuple_Type && OvTuple_GET_SIZE(obj) == 0)
            return save_empty_tuple(self);
        break;
    case 's':
        if (type == &OvString_Type && OvString_GET_SIZE(obj) <= 1)
            return save_string(self, obj, false);
        break;
    case 'u':
        if (type == &OvUnicode_Type && OvUnicode_GET_SIZE(obj) <= 1)
            return save_unicode(self, obj, false);
        break;
    }

    // An object with a single outside reference cannot have been met before, so the address key
    // and the lookup are spared for it.
    if (outside_refs(self, obj) > 1) {
        OvObject *key = identity_key(obj);
        if (key == nullptr)
            return -1;
        int has = in_memo(self, key);
        // r is the result of the fetch when the object is known and -1 when the lookup failed;
        // with has at 0 it is not used.
        int r = has > 0 ? memo_get(self, key) : has;
        Ov_DECREF(key);
        if (has != 0)
            return r;
    }

    // Second round, for types that go through the memo. Subclasses fail these exact comparisons
    // and are left to the reducers.
    switch (type->tp_name[0]) {
    case 's':
        if (type == &OvString_Type)
            return save_string(self, obj, true);
        break;
    case 'u':
        if (type == &OvUnicode_Type)
            return save_unicode(self, obj, true);
        break;
    case 't':
        if (type == &OvTuple_Type)
            return save_tuple(self, obj);
        if (type == &OvType_Type)
            return save_global(self, obj, nullptr);
        break;
    case 'l':
        if (type == &OvList_Type)
            return save_list(self, obj);
        break;
    case 'd':
        if (type == &OvDict_Type)
            return save_dict(self, obj);
        break;
    case 'i':
        if (type == &OvInstance_Type)
            return save_inst(self, obj);
        break;
    case 'c':
        if (type == &OvClass_Type)
            return save_global(self, obj, nullptr);
        break;
    case 'f':
        if (type == &OvFunction_Type) {
            // A function that cannot be found by name may still have a registered reducer, so a
            // PickleError is cleared and the search goes on. Other errors, such as a failed write,
            // are passed up.
            if (save_global(self, obj, nullptr) == 0)
                return 0;
            if (!OvErr_ExceptionMatches(st.PickleError))
                return -1;
            OvErr_Clear();
        }
        break;
    case 'b':
        if (type == &OvCFunction_Type)
            return save_global(self, obj, nullptr);
        break;
    }

    // Asked only now, so strs, lists, dicts, classic instances and the like do not reach this
    // hook.
    if (!pers_save && self->inst_persistent_id != nullptr) {
        int r = save_pers(self, obj, self->inst_persistent_id);
        if (r != 0)
            return r < 0 ? -1 : 0;
    }
    return save_by_reduce(self, obj);
}

// The entry for an object at any depth. The recursion guard turns very deep nesting into an error
// before the C stack runs out, and is left on success and failure alike.
int save(PicklerObject *self, OvObject *obj, int pers_save)
{
    if (Ov_EnterRecursiveCall(" while pickling an object"))
        return -1;
    int r = save_body(self, obj, pers_save);
    Ov_LeaveRecursiveCall();
    return r;
}

// Writes one complete pickle. The memo is not cleared, so a second dump on the same Pickler may
// fetch objects stored by the first. Such pickles have to be read in order by one Unpickler, whose
// memo also lasts from load to load.
int dump(PicklerObject *self, OvObject *obj)
{
    if (self->protocol >= 2) {
        char buf[2] = {(char)PROTO, (char)self->protocol};
        if (pwrite(self, buf, 2) < 0)
            return -1;
    }
    if (save(self, obj, 0) < 0 || pwrite_op(self, STOP) < 0)
        return -1;
    // Sends out what write_generic still holds; the other write functions have nothing waiting and
    // return 0.
    return self->write_fn(self, nullptr, 0) < 0 ? -1 : 0;
}

// The pickle a list-based Pickler holds: its pieces joined, with the memo stores that no
// later fetch uses left out.
OvObject *getvalue(PicklerObject *self, int clear)
{
    if (!list_based(self)) {
        OvErr_SetString(st.PicklingError, "Attempt to getvalue() a non-list-based pickler");
        return nullptr;
    }
    // Moves buffered bytes onto the stack, so that data holds the complete output before it is
    // measured.
    if (write_generic(self, nullptr, 0) < 0)
        return nullptr;
    Pdata *data = (Pdata *)self->target;
    Ov_ssize_t memo_size = OvDict_Size(self->memo);
    if (memo_size < 0)
        return nullptr;
    // One flag for each id. Ids run from 1 to memo_size, hence the extra byte; index 0 stays
    // unused.
    char *marked = (char *)OvMem_Malloc((size_t)memo_size + 1);
    if (marked == nullptr)
        return OvErr_NoMemory();
    memset(marked, 0, (size_t)memo_size + 1);
    Ov_ssize_t total = 0;
    OvObject *result = nullptr;
    auto id_of = [memo_size](OvObject *o, Ov_ssize_t *id) -> bool {
        // The memo may have been cleared or replaced since an id was pushed, so the id is checked
        // against the current size before it indexes marked.
        Ov_long v = OvInt_AS_LONG(o);
        if (v <= 0 || v > memo_size) {
            OvErr_SetString(st.PicklingError, "Invalid get data");
            return false;
        }
        *id = v;
        return true;
    };
    // Walks from the end to add up the size. A fetch follows its store in the stream, so going
    // backwards the fetch is met first and marks the id. A store whose id is still unmarked when
    // it is met adds nothing.
    for (Ov_ssize_t i = data->length; --i >= 0;) {
        OvObject *k = data->items[i];
        Ov_ssize_t id;
        if (OvString_Check(k)) {
            total += OvString_GET_SIZE(k);
        } else if (OvInt_Check(k)) {
            if (!id_of(k, &id))
                goto done;
            // A store or fetch takes 2 bytes with an id up to 255 and 5 bytes from 256, the same
            // forms that put_op writes.
            if (marked[id])
                total += id < 256 ? 2 : 5;
        } else if (OvTuple_Check(k) && OvTuple_GET_SIZE(k) == 2 &&
                   OvInt_Check(OvTuple_GET_ITEM(k, 0))) {
            if (!id_of(OvTuple_GET_ITEM(k, 0), &id))
                goto done;
            marked[id] = 1;
            total += id < 256 ? 2 : 5;
        } else {
            OvErr_SetString(st.PicklingError, "Unexpected data in internal list");
            goto done;
        }
    }
    result = OvString_FromStringAndSize(nullptr, total);
    if (result == nullptr)
        goto done;
    {
        char *p = OvString_AS_STRING(result);
        auto put_op = [&p](unsigned char small, unsigned char big, Ov_ssize_t id) {
            if (id < 256) {
                *p++ = (char)small;
                *p++ = (char)id;
            } else {
                *p++ = (char)big;
                // Writes the id low byte first, as pwrite_op4 does: 300 becomes 2C 01 00 00.
                for (int k = 0; k < 4; k++)
                    *p++ = (char)((id >> (8 * k)) & 0xFF);
            }
        };
        // Forward this time, copying the strs and turning ints into stores and tuples into
        // fetches.
        for (Ov_ssize_t i = 0; i < data->length; i++) {
            OvObject *k = data->items[i];
            if (OvString_Check(k)) {
                memcpy(p, OvString_AS_STRING(k), (size_t)OvString_GET_SIZE(k));
                p += OvString_GET_SIZE(k);
            } else if (OvInt_Check(k)) {
                Ov_ssize_t id = OvInt_AS_LONG(k);
                if (marked[id])
                    put_op(BINPUT, LONG_BINPUT, id);
            } else {
                put_op(BINGET, LONG_BINGET, OvInt_AS_LONG(OvTuple_GET_ITEM(k, 0)));
            }
        }
    }
    // The memo and the output are emptied together: later pickles must not fetch objects whose
    // stores were in the text just returned.
    if (clear) {
        OvDict_Clear(self->memo);
        stack_truncate(data, 0);
    }
done:
    OvMem_Free(marked);
    return result;
}

// ---- Pickler methods and type ----

OvObject *Pickler_dump(OvObject *op, OvObject *args)
{
    PicklerObject *self = (PicklerObject *)op;
    OvObject *obj;
    int get = 0;
    if (!OvArg_ParseTuple(args, "O|i:dump", &obj, &get))
        return nullptr;
    if (dump(self, obj) < 0)
        return nullptr;
    // A true second argument returns the finished pickle and clears the Pickler, which works for
    // the list-based kind only. Otherwise the Pickler itself is returned, so calls can be chained.
    if (get)
        return getvalue(self, 1);
    Ov_INCREF(self);
    return op;
}

// Makes the next dump independent of the earlier ones: objects written before are written in full
// again.
OvObject *Pickler_clear_memo(OvObject *op, OvObject *)
{
    PicklerObject *self = (PicklerObject *)op;
    if (self->memo != nullptr)
        OvDict_Clear(self->memo);
    Ov_RETURN_NONE;
}

// Clears the memo and the stored output by default; pass 0 to keep both.
OvObject *Pickler_getvalue(OvObject *op, OvObject *args)
{
    int clear = 1;
    if (!OvArg_ParseTuple(args, "|i:getvalue", &clear))
        return nullptr;
    return getvalue((PicklerObject *)op, clear);
}

OvMethodDef Pickler_methods[] = {
    {"dump", Pickler_dump, METH_VARARGS,
     "dump(object) -- Write an object in pickle format to the object's pickle stream"},
    {"clear_memo", Pickler_clear_memo, METH_NOARGS,
     "clear_memo() -- Clear the picklers memo"},
    {"getvalue", Pickler_getvalue, METH_VARARGS,
     "getvalue() -- Finish picking a list-based pickle"},
    {nullptr, nullptr, 0, nullptr},
};

// A setter gets a null value when the attribute is being deleted. Stopping here lets the setters
// below take their value as present.
int refuse_delete(OvObject *value)
{
    if (value == nullptr) {
        OvErr_SetString(OvExc_TypeError, "attribute deletion is not supported");
        return -1;
    }
    return 0;
}

OvObject *Pickler_get_pers(OvObject *op, void *)
{
    PicklerObject *self = (PicklerObject *)op;
    if (self->persistent_id == nullptr) {
        OvErr_SetString(OvExc_AttributeError, "persistent_id");
        return nullptr;
    }
    Ov_INCREF(self->persistent_id);
    return self->persistent_id;
}

int Pickler_set_pers(OvObject *op, OvObject *value, void *)
{
    if (refuse_delete(value) < 0)
        return -1;
    PicklerObject *self = (PicklerObject *)op;
    // The new value is in the field before the old one is released, because that release can run
    // code which reads the attribute.
    Ov_INCREF(value);
    OvObject *old = self->persistent_id;
    self->persistent_id = value;
    Ov_XDECREF(old);
    return 0;
}

int Pickler_set_inst_pers(OvObject *op, OvObject *value, void *)
{
    if (refuse_delete(value) < 0)
        return -1;
    PicklerObject *self = (PicklerObject *)op;
    Ov_INCREF(value);
    OvObject *old = self->inst_persistent_id;
    self->inst_persistent_id = value;
    Ov_XDECREF(old);
    return 0;
}

OvObject *Pickler_get_memo(OvObject *op, void *)
{
    PicklerObject *self = (PicklerObject *)op;
    if (self->memo == nullptr) {
        OvErr_SetString(OvExc_AttributeError, "memo");
        return nullptr;
    }
    Ov_INCREF(self->memo);
    return self->memo;
}

// The dict is shared and not copied, so two Picklers can be given one memo. Only its type is
// checked here; memo_get checks the entries when it uses them.
int Pickler_set_memo(OvObject *op, OvObject *value, void *)
{
    if (refuse_delete(value) < 0)
        return -1;
    if (!OvDict_Check(value)) {
        OvErr_SetString(OvExc_TypeError, "memo must be a dictionary");
        return -1;
    }
    PicklerObject *self = (PicklerObject *)op;
    Ov_INCREF(value);
    OvObject *old = self->memo;
    self->memo = value;
    Ov_XDECREF(old);
    return 0;
}

OvObject *Pickler_get_error(OvObject *, void *)
{
    Ov_INCREF(st.PicklingError);
    return st.PicklingError;
}

// inst_persistent_id has no getter and PicklingError no setter, so the first can only be set and
// the second only read.
OvGetSetDef Pickler_getset[] = {
    {"persistent_id", Pickler_get_pers, Pickler_set_pers, nullptr, nullptr},
    {"inst_persistent_id", nullptr, Pickler_set_inst_pers, nullptr, nullptr},
    {"memo", Pickler_get_memo, Pickler_set_memo, nullptr, nullptr},
    {"PicklingError", Pickler_get_error, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Plain int fields that can be set from outside. Setting fast to 1 turns off the memo for the
// dumps that follow.
OvMemberDef Pickler_members[] = {
    {"binary", T_INT, offsetof(PicklerObject, binary), 0, nullptr},
    {"fast", T_INT, offsetof(PicklerObject, fast), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// held_key and held_value are left out, since the references they stand for belong to the
// save_held_pair call in progress and not to the Pickler.
int Pickler_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    PicklerObject *self = (PicklerObject *)op;
    Ov_VISIT(self->write_method);
    Ov_VISIT(self->memo);
    Ov_VISIT(self->fast_mode_memo);
    Ov_VISIT(self->arg_tuple);
    Ov_VISIT(self->target);
    Ov_VISIT(self->persistent_id);
    Ov_VISIT(self->inst_persistent_id);
    return 0;
}

// Serves both the cycle collector and the dealloc function. The buffer is not an object and is
// freed in Pickler_dealloc.
int Pickler_clear(OvObject *op)
{
    PicklerObject *self = (PicklerObject *)op;
    Ov_CLEAR(self->write_method);
    Ov_CLEAR(self->memo);
    Ov_CLEAR(self->fast_mode_memo);
    Ov_CLEAR(self->arg_tuple);
    Ov_CLEAR(self->target);
    Ov_CLEAR(self->persistent_id);
    Ov_CLEAR(self->inst_persistent_id);
    return 0;
}

// Taken off the collector's list first, so that a collection started by one of the releases does
// not visit a half-cleared object.
void Pickler_dealloc(OvObject *op)
{
    PicklerObject *self = (PicklerObject *)op;
    OvObject_GC_UnTrack(op);
    Pickler_clear(op);
    OvMem_Free(self->write_buffer);
    OvObject_GC_Del(op);
}

// file decides the kind of Pickler: null makes a list-based one, None one that discards its
// output, and the rest write to file. A negative proto means the highest one.
OvObject *new_pickler(OvObject *file, int proto)
{
    if (proto < 0)
        proto = HIGHEST_PROTOCOL;
    if (proto > HIGHEST_PROTOCOL) {
        OvErr_Format(OvExc_ValueError,
                     "pickle protocol %d asked for; the highest available protocol is %d", proto,
                     HIGHEST_PROTOCOL);
        return nullptr;
    }
    PicklerObject *self = OvObject_GC_New(PicklerObject, &Pickler_Type);
    if (self == nullptr)
        return nullptr;
    // Everything is set before the first step that can fail, because the failure exit releases
    // self and the dealloc function reads these fields.
    self->stream = nullptr;
    self->write_method = nullptr;
    self->target = nullptr;
    self->memo = nullptr;
    self->arg_tuple = nullptr;
    self->persistent_id = nullptr;
    self->inst_persistent_id = nullptr;
    self->protocol = proto;
    self->binary = proto > 0;
    self->fast = 0;
    self->write_fn = nullptr;
    self->write_buffer = nullptr;
    self->buffered = 0;
    self->fast_nesting = 0;
    self->fast_mode_memo = nullptr;
    self->held_key = nullptr;
    self->held_value = nullptr;
    self->memo = OvDict_New();
    if (self->memo == nullptr)
        goto fail;
    if (file == nullptr) {
        self->target = stack_new();
        if (self->target == nullptr)
            goto fail;
    } else {
        Ov_INCREF(file);
        self->target = file;
    }
    // The quickest ways are tried first: the C stream of a real file, then the cStringIO function
    // table. Only the remaining objects pay for a call to their write method.
    if (OvFile_Check(self->target)) {
        self->stream = ((OvFileObject *)file)->fp;
        if (self->stream == nullptr) {
            OvErr_SetString(OvExc_ValueError, "I/O operation on closed file");
            goto fail;
        }
        self->write_fn = write_file;
    } else if (Ov_TYPE(self->target) == st.cstringio->OutputType) {
        self->write_fn = write_cstringio;
    } else if (self->target == Ov_None) {
        self->write_fn = write_none;
    } else {
        self->write_fn = write_generic;
        // A list-based Pickler leaves write_method null, which is how deliver_piece knows to push
        // rather than call.
        if (!list_based(self)) {
            self->write_method = OvObject_GetAttr(file, st.write_str);
            if (self->write_method == nullptr) {
                // Whatever went wrong with the lookup, the caller sees a TypeError that says what
                // is required.
                OvErr_Clear();
                OvErr_SetString(OvExc_TypeError, "argument must have 'write' attribute");
                goto fail;
            }
        }
        self->write_buffer = (char *)OvMem_Malloc(WRITE_BUF_SIZE);
        if (self->write_buffer == nullptr) {
            OvErr_NoMemory();
            goto fail;
        }
    }
    // Tracked only when complete, so that the collector does not meet a partly built object.
    OvObject_GC_Track(self);
    return (OvObject *)self;
fail:
    Ov_DECREF(self);
    return nullptr;
}

// ---- the Unpickler ----

struct UnpicklerObject;
using ReadFn = Ov_ssize_t (*)(UnpicklerObject *, char **, Ov_ssize_t);
using ReadlineFn = Ov_ssize_t (*)(UnpicklerObject *, char **);

struct UnpicklerObject {
    // new_unpickler sets read_fn and readline_fn as a pair to match source. Both return a pointer
    // to bytes they or the source own, which is good only until the next read.
    OvObject_HEAD
    FILE *stream;
    // An owned reference to a file, a cStringIO input or an object with read and readline.
    OvObject *source;
    // This and read_method are set only for sources that are called to read.
    OvObject *readline_method;
    OvObject *read_method;
    // Keys come from the stream: strs from GET and PUT lines, ints from the binary opcodes. The
    // memo is kept from one load to the next.
    OvObject *memo;
    OvObject *arg_tuple;
    // The working stack, emptied at the start of each load.
    Pdata *stack;
    // Null, a callable that turns a persistent id into an object, or a list that collects the ids.
    OvObject *persistent_load;
    // The last str returned by read or readline. It is kept because the pointers handed out point
    // into it.
    OvObject *last_read_result;
    // Stack lengths at the time of each open MARK; the objects from that index up belong to the
    // mark.
    Ov_ssize_t *mark_stack;
    Ov_ssize_t mark_count;
    Ov_ssize_t mark_capacity;
    // Delivers exactly n bytes, or -1 with an error set; a short read counts as an error.
    ReadFn read_fn;
    // Returns the length of a line with its newline, or 0 at the end of the data.
    ReadlineFn readline_fn;
    Ov_ssize_t buffer_size;
    // Used for reading from files only; it grows as needed and is kept for later reads.
    char *buffer;
    // Decides how classes are found: null imports them, None refuses them, and anything else is
    // called with the module and the name.
    OvObject *find_global;
};

// Large counts are read from files in pieces of this size, so a short file that claims a
// huge count ends in EOFError before the buffer has grown far.
constexpr Ov_ssize_t FILE_READ_PIECE = 1 << 20;

// Only grows the buffer. Growing may move it, so a pointer from an earlier read must not be used
// after this call.
int ensure_buffer(UnpicklerObject *self, Ov_ssize_t size)
{
    if (self->buffer != nullptr && self->buffer_size >= size)
        return 0;
    char *b = (char *)OvMem_Realloc(self->buffer, (size_t)size);
    if (b == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    self->buffer = b;
    self->buffer_size = size;
    return 0;
}

// Checked at each read, since the file can be closed between loads or by code that a pickle runs.
OvFileObject *open_file(UnpicklerObject *self)
{
    OvFileObject *f = (OvFileObject *)self->source;
    if (f->fp == nullptr) {
        OvErr_SetString(OvExc_ValueError, "I/O operation on closed file");
        return nullptr;
    }
    return f;
}

Ov_ssize_t read_file(UnpicklerObject *self, char **out, Ov_ssize_t n)
{
    OvFileObject *f = open_file(self);
    if (f == nullptr)
        return -1;
    // The first buffer holds the request, but at least 32 bytes for the many small operands that
    // follow and at most one piece.
    if (self->buffer == nullptr && ensure_buffer(self, n > 32 ? (n < FILE_READ_PIECE ? n : FILE_READ_PIECE) : 32) < 0)
        return -1;
    Ov_ssize_t got = 0;
    while (got < n) {
        Ov_ssize_t piece = n - got < FILE_READ_PIECE ? n - got : FILE_READ_PIECE;
        // Extends the buffer by one piece at a time, after the piece before it has arrived in
        // full. A read of 3 MiB grows it to 1, 2 and then 3 MiB.
        if (ensure_buffer(self, got + piece) < 0)
            return -1;
        size_t r;
        FILE *fp = f->fp;
        // Worked out after ensure_buffer, which may have moved the buffer.
        char *dst = self->buffer + got;
        OvFile_IncUseCount(f);
        Ov_BEGIN_ALLOW_THREADS
        r = fread(dst, 1, (size_t)piece, fp);
        Ov_END_ALLOW_THREADS
        OvFile_DecUseCount(f);
        got += (Ov_ssize_t)r;
        // A short count is the end of the file or a stream error, and only feof tells which.
        // Either way the read fails as a whole.
        if ((Ov_ssize_t)r != piece) {
            if (feof(fp))
                OvErr_SetNone(OvExc_EOFError);
            else
                OvErr_SetFromErrno(OvExc_IOError);
            return -1;
        }
    }
    *out = self->buffer;
    return n;
}

Ov_ssize_t readline_file(UnpicklerObject *self, char **out)
{
    OvFileObject *f = open_file(self);
    if (f == nullptr)
        return -1;
    // A first size for short lines; the loop doubles it for longer ones.
    if (self->buffer == nullptr && ensure_buffer(self, 40) < 0)
        return -1;
    Ov_ssize_t i = 0;
    for (;;) {
        // Keeps room for one more character and the closing NUL. A buffer of 40 grows when i
        // reaches 39.
        if (i + 1 >= self->buffer_size) {
            if (self->buffer_size > OV_SSIZE_T_MAX / 2) {
                OvErr_NoMemory();
                return -1;
            }
            if (ensure_buffer(self, self->buffer_size * 2) < 0)
                return -1;
        }
        int c = getc(f->fp);
        if (c == EOF)
            break;
        self->buffer[i++] = (char)c;
        if (c == '\n')
            break;
    }
    self->buffer[i] = '\0';
    *out = self->buffer;
    return i;
}

// No copy is made: cStringIO gives a pointer into its own data. For a count split into pieces only
// the first pointer is returned, which relies on consecutive reads being next to each other in
// memory.
Ov_ssize_t read_cstringio(UnpicklerObject *self, char **out, Ov_ssize_t n)
{
    Ov_ssize_t left = n;
    char *first = nullptr;
    // Runs at least once, so that a read of 0 bytes still gives the caller a valid pointer.
    do {
        Ov_ssize_t piece = left > MAX_PIECE ? MAX_PIECE : left;
        char *p;
        int got = st.cstringio->read(self->source, &p, piece);
        if (got < 0)
            return -1;
        if (got < piece) {
            OvErr_SetNone(OvExc_EOFError);
            return -1;
        }
        if (first == nullptr)
            first = p;
        left -= piece;
    } while (left > 0);
    *out = first;
    return n;
}

// A line may come back in several parts, which are joined by adding up their lengths behind the
// first pointer. A part of length 0 marks the end of the data.
Ov_ssize_t readline_cstringio(UnpicklerObject *self, char **out)
{
    Ov_ssize_t total = 0;
    char *first = nullptr;
    for (;;) {
        char *p;
        int got = st.cstringio->readline(self->source, &p);
        if (got < 0)
            return -1;
        if (first == nullptr)
            first = p;
        total += got;
        if (got == 0 || p[got - 1] == '\n')
            break;
    }
    *out = first;
    return total;
}

// Calls the object's read method. Anything but a str of exactly n bytes is taken as the end of the
// data.
Ov_ssize_t read_other(UnpicklerObject *self, char **out, Ov_ssize_t n)
{
    OvObject *count = n <= OV_LONG_MAX ? OvInt_FromSsize_t(n) : OvLong_FromSsize_t(n);
    if (count == nullptr)
        return -1;
    OvObject *r = call_with_arg(&self->arg_tuple, self->read_method, count);
    Ov_DECREF(count);
    if (r == nullptr)
        return -1;
    // Stored before the checks, so the new str has an owner whatever happens and the pointer
    // handed out stays valid until the next read.
    OvObject *old = self->last_read_result;
    self->last_read_result = r;
    Ov_XDECREF(old);
    if (!OvString_Check(r) || OvString_GET_SIZE(r) != n) {
        OvErr_SetNone(OvExc_EOFError);
        return -1;
    }
    *out = OvString_AS_STRING(r);
    return n;
}

// As in read_other, the result is kept because out points into it. A result that is not a str
// fails in the conversion.
Ov_ssize_t readline_other(UnpicklerObject *self, char **out)
{
    OvObject *r = OvObject_Call(self->readline_method, st.empty_tuple, nullptr);
    if (r == nullptr)
        return -1;
    OvObject *old = self->last_read_result;
    self->last_read_result = r;
    Ov_XDECREF(old);
    Ov_ssize_t len;
    if (OvString_AsStringAndSize(r, out, &len) < 0)
        return -1;
    return len;
}

// Sets the error and returns -1, so that int functions can fail in a single return statement.
inline int unpickling_error(const char *msg)
{
    OvErr_SetString(st.UnpicklingError, msg);
    return -1;
}

inline int underflow()
{
    return unpickling_error("unpickling stack underflow");
}

// A line with content: its length with the newline, at least 2.
Ov_ssize_t read_line(UnpicklerObject *self, char **s)
{
    // An empty line or a lone newline cannot be an operand here and is reported as truncated data.
    // UNICODE, whose text may be empty, calls readline_fn directly instead.
    Ov_ssize_t len = self->readline_fn(self, s);
    if (len < 0)
        return -1;
    if (len < 2)
        return unpickling_error("pickle data was truncated");
    return len;
}

// Topmost mark, popped; -1 with the error when there is none.
Ov_ssize_t marker(UnpicklerObject *self)
{
    // The result is the stack index of the first object above the mark. The objects themselves
    // stay on the stack for the caller to take.
    if (self->mark_count < 1) {
        unpickling_error("could not find MARK");
        return -1;
    }
    return self->mark_stack[--self->mark_count];
}

// A null o stands for a constructor that failed with its error set. The callers can therefore pass
// a constructor's result straight in without a test.
inline int push(UnpicklerObject *self, OvObject *o)
{
    if (o == nullptr)
        return -1;
    return stack_push(self->stack, o);
}

// Pops the top object into *o (a new reference); "bad pickle data" on an empty stack.
int pop_object(UnpicklerObject *self, OvObject **o)
{
    // Ownership passes to the caller, so the slot is given up without a release.
    if (self->stack->length == 0)
        return unpickling_error("bad pickle data");
    *o = self->stack->items[--self->stack->length];
    return 0;
}

// Takes the objects from index start up as a tuple. If the tuple cannot be made, the stack is left
// as it was.
OvObject *pop_tuple(UnpicklerObject *self, Ov_ssize_t start)
{
    Pdata *s = self->stack;
    Ov_ssize_t n = s->length - start;
    OvObject *t = OvTuple_New(n);
    if (t == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < n; i++)
        OvTuple_SET_ITEM(t, i, s->items[start + i]);
    // The tuple now owns these references, so the stack only forgets them; stack_truncate would
    // release them a second time.
    s->length = start;
    return t;
}

// The counterpart of pop_tuple for lists, with the same transfer of ownership.
OvObject *pop_list(UnpicklerObject *self, Ov_ssize_t start)
{
    Pdata *s = self->stack;
    Ov_ssize_t n = s->length - start;
    OvObject *l = OvList_New(n);
    if (l == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < n; i++)
        OvList_SET_ITEM(l, i, s->items[start + i]);
    s->length = start;
    return l;
}

// Shifts unsigned bytes together, low byte first. FF FF FF FF reads as -1 when Ov_long is 32 bits
// wide, and that sign is what the tests for negative counts look for.
inline Ov_long le_signed4(const char *p)
{
    const unsigned char *u = (const unsigned char *)p;
    return (Ov_long)((Ov_ulong)u[0] | (Ov_ulong)u[1] << 8 | (Ov_ulong)u[2] << 16 |
                     (Ov_ulong)u[3] << 24);
}

// A NUL-terminated copy of n bytes, as a str.
OvObject *text_of(const char *s, Ov_ssize_t n)
{
    // The line functions may return a pointer into someone else's data with no NUL after the line,
    // while the number parsers need one.
    return OvString_FromStringAndSize(s, n);
}

// Tells bools from ints by the length of the line: "01" with its newline is 3 bytes and gives
// True, while "1" is 2 bytes and gives the int 1. "10" also has 3 bytes, but its value is neither
// 0 nor 1.
int load_int(UnpicklerObject *self)
{
    char *s;
    Ov_ssize_t len = read_line(self, &s);
    if (len < 0)
        return -1;
    OvObject *text = text_of(s, len);
    if (text == nullptr)
        return -1;
    const char *t = OvString_AS_STRING(text);
    char *end;
    errno = 0;
    Ov_long v = _OvOS_strtol_crt(t, &end, 0);
    OvObject *r;
    // A number too large for Ov_long sets errno, and one that does not fill the line leaves end
    // short of the newline. Both are tried again as a long, so 99999999999 still loads where
    // Ov_long has 32 bits.
    if (errno != 0 || end != t + len - 1 || t[len - 1] != '\n') {
        errno = 0;
        r = OvLong_FromString(t, nullptr, 0);
        if (r == nullptr) {
            OvErr_Clear();
            OvErr_SetString(OvExc_ValueError, "could not convert string to int");
        }
    } else if (len == 3 && (v == 0 || v == 1)) {
        r = OvBool_FromLong(v);
    } else {
        r = OvInt_FromLong(v);
    }
    Ov_DECREF(text);
    return push(self, r);
}

// Reads the line that save_long writes below protocol 2. The base of 0 lets the text decide the
// number base.
int load_long(UnpicklerObject *self)
{
    char *s;
    Ov_ssize_t len = read_line(self, &s);
    if (len < 0)
        return -1;
    OvObject *text = text_of(s, len);
    if (text == nullptr)
        return -1;
    OvObject *r = OvLong_FromString(OvString_AS_STRING(text), nullptr, 0);
    Ov_DECREF(text);
    return push(self, r);
}

// width is 1 for LONG1 and 4 for LONG4. The one-byte count is unsigned and reaches 255; the
// four-byte one is signed and may turn out negative.
int load_counted_long(UnpicklerObject *self, Ov_ssize_t width)
{
    char *s;
    if (self->read_fn(self, &s, width) < 0)
        return -1;
    Ov_ssize_t n = width == 1 ? (unsigned char)s[0] : le_signed4(s);
    if (n < 0)
        return unpickling_error("LONG pickle has negative byte count");
    // A count of 0 is how zero is written, with no bytes to read after it.
    if (n == 0)
        return push(self, OvLong_FromLong(0));
    if (self->read_fn(self, &s, n) < 0)
        return -1;
    // The bytes are little-endian two's complement, as save_long wrote them: FF 00 gives 255 and
    // 80 gives -128.
    return push(self, _OvLong_FromByteArray((const unsigned char *)s, (size_t)n, 1, 1));
}

int load_float(UnpicklerObject *self)
{
    char *s;
    Ov_ssize_t len = read_line(self, &s);
    if (len < 0)
        return -1;
    OvObject *text = text_of(s, len);
    if (text == nullptr)
        return -1;
    const char *t = OvString_AS_STRING(text);
    char *end;
    double d = OvOS_string_to_double(t, &end, OvExc_OverflowError);
    OvObject *r = nullptr;
    // -1.0 is also a legal value, so the error indicator has to confirm that the conversion
    // failed.
    if (d == -1.0 && OvErr_Occurred()) {
        // the conversion's own error stands
    } else if (end != t + len - 1 || t[len - 1] != '\n') {
        OvErr_SetString(OvExc_ValueError, "could not convert string to float");
    } else {
        r = OvFloat_FromDouble(d);
    }
    Ov_DECREF(text);
    return push(self, r);
}

int load_string(UnpicklerObject *self)
{
    char *s;
    Ov_ssize_t len = read_line(self, &s);
    if (len < 0)
        return -1;
    // Strips the newline and trailing blanks, so that the last byte to be looked at is the closing
    // quote.
    while (len > 0 && (signed char)s[len - 1] <= 0x20)
        len--;
    // The text must open and close with the same quote. Two bytes are the least, for an empty str.
    if (len < 2 || (s[0] != '\'' && s[0] != '"') || s[len - 1] != s[0]) {
        OvErr_SetString(OvExc_ValueError, "insecure string pickle");
        return -1;
    }
    // Decodes the part between the quotes: a line holding 'ab' has 4 bytes after the stripping,
    // and 2 are decoded from s + 1.
    return push(self, OvString_DecodeEscape(s + 1, len - 2, nullptr, 0, nullptr));
}

// The bytes of a counted operand: a width-byte count, then the bytes.
int read_counted(UnpicklerObject *self, Ov_ssize_t width, const char *negative, char **s,
                 Ov_ssize_t *n)
{
    // The count is worked out before the second read, which may overwrite the bytes it came from.
    // A one-byte count is unsigned, so the negative message applies to the 4-byte form only.
    if (self->read_fn(self, s, width) < 0)
        return -1;
    *n = width == 1 ? (unsigned char)(*s)[0] : le_signed4(*s);
    if (*n < 0)
        return unpickling_error(negative);
    return self->read_fn(self, s, *n) < 0 ? -1 : 0;
}

// Instantiates cls with args: old-style classes make instances, anything else is called.
OvObject *instantiate(OvObject *cls, OvObject *args)
{
    if (OvClass_Check(cls)) {
        Ov_ssize_t n = OvObject_Size(args);
        if (n < 0)
            return nullptr;
        // Without arguments and without a __getinitargs__ on the class, the instance is created
        // bare and its __init__ does not run; BUILD supplies the state. This mirrors save_inst,
        // which writes no arguments for such classes.
        if (n == 0) {
            OvObject *init = OvObject_GetAttr(cls, st.getinitargs_str);
            if (init == nullptr) {
                if (!OvErr_ExceptionMatches(OvExc_AttributeError))
                    return nullptr;
                OvErr_Clear();
                return OvInstance_NewRaw(cls, nullptr);
            }
            Ov_DECREF(init);
        }
        return OvInstance_New(cls, args, nullptr);
    }
    if (!OvTuple_Check(args)) {
        OvErr_SetString(OvExc_TypeError, "argument list must be a tuple");
        return nullptr;
    }
    return OvObject_Call(cls, args, nullptr);
}

OvObject *find_class(UnpicklerObject *self, OvObject *module, OvObject *name)
{
    // A set find_global replaces the import completely: None turns every class lookup into an
    // error, and a callable gets the module and name and returns the object.
    if (self->find_global != nullptr) {
        if (self->find_global == Ov_None) {
            OvErr_SetString(st.UnpicklingError, "Global and instance pickles are not supported.");
            return nullptr;
        }
        return OvObject_CallFunctionObjArgs(self->find_global, module, name, nullptr);
    }
    OvObject *modules = OvImport_GetModuleDict();
    // A module that is loaded already is used as it stands in sys.modules; only an unknown name
    // leads to an import. The dict returns a borrowed reference, unlike the import, so only the
    // second path releases mod.
    OvObject *mod = OvDict_GetItem(modules, module);
    if (mod != nullptr)
        return OvObject_GetAttr(mod, name);
    if (OvErr_Occurred())
        return nullptr;
    mod = OvImport_Import(module);
    if (mod == nullptr)
        return nullptr;
    OvObject *g = OvObject_GetAttr(mod, name);
    Ov_DECREF(mod);
    return g;
}

// Reads the module and name lines of GLOBAL and INST; the two strs, or -1.
int read_global_names(UnpicklerObject *self, OvObject **module, OvObject **name)
{
    char *s;
    // The first name is copied into a str before the second line is read, because that read may
    // reuse the memory s points to. len - 1 leaves out the newline.
    Ov_ssize_t len = read_line(self, &s);
    if (len < 0)
        return -1;
    *module = OvString_FromStringAndSize(s, len - 1);
    if (*module == nullptr)
        return -1;
    len = read_line(self, &s);
    if (len < 0 || (*name = OvString_FromStringAndSize(s, len - 1)) == nullptr) {
        Ov_DECREF(*module);
        return -1;
    }
    return 0;
}

// In noload mode the two lines are still read, to keep the place in the stream, and None stands in
// for the object.
int load_global(UnpicklerObject *self, bool noload)
{
    OvObject *module, *name;
    if (read_global_names(self, &module, &name) < 0)
        return -1;
    OvObject *g;
    if (noload) {
        Ov_INCREF(Ov_None);
        g = Ov_None;
    } else {
        g = find_class(self, module, name);
    }
    Ov_DECREF(module);
    Ov_DECREF(name);
    return push(self, g);
}

// The operands above the mark are the arguments and the class is named in the two lines, as
// save_inst writes it in text mode.
int load_inst(UnpicklerObject *self, bool noload)
{
    Ov_ssize_t i = marker(self);
    if (i < 0)
        return -1;
    if (noload && stack_truncate(self->stack, i) < 0)
        return -1;
    OvObject *module, *name;
    if (read_global_names(self, &module, &name) < 0)
        return -1;
    if (noload) {
        Ov_DECREF(module);
        Ov_DECREF(name);
        Ov_INCREF(Ov_None);
        return push(self, Ov_None);
    }
    OvObject *cls = find_class(self, module, name);
    Ov_DECREF(module);
    Ov_DECREF(name);
    if (cls == nullptr)
        return -1;
    // The arguments move off the stack into a tuple, and the instance takes their place.
    OvObject *args = pop_tuple(self, i);
    OvObject *r = args != nullptr ? instantiate(cls, args) : nullptr;
    Ov_XDECREF(args);
    Ov_DECREF(cls);
    return push(self, r);
}

// The class lies just above the mark and the arguments follow it, so the argument tuple starts at
// i + 1.
int load_obj(UnpicklerObject *self, bool noload)
{
    Ov_ssize_t i = marker(self);
    if (i < 0)
        return -1;
    // Keeps the entry at i, which stands in for the instance, and drops the arguments.
    if (noload)
        return stack_truncate(self->stack, i + 1);
    if (self->stack->length <= i)
        return underflow();
    // Once the arguments are gone the class is on top of the stack, where pop_object finds it.
    OvObject *args = pop_tuple(self, i + 1);
    if (args == nullptr)
        return -1;
    OvObject *cls;
    if (pop_object(self, &cls) < 0) {
        Ov_DECREF(args);
        return -1;
    }
    OvObject *r = instantiate(cls, args);
    Ov_DECREF(args);
    Ov_DECREF(cls);
    return push(self, r);
}

// Replaces a callable and its argument tuple by the result of the call. In noload mode None takes
// their place and nothing is called.
int load_reduce(UnpicklerObject *self, bool noload)
{
    if (noload) {
        if (self->stack->length < 2)
            return underflow();
        if (stack_truncate(self->stack, self->stack->length - 2) < 0)
            return -1;
        Ov_INCREF(Ov_None);
        return push(self, Ov_None);
    }
    // The arguments were pushed last, so they come off first.
    OvObject *args, *callable;
    if (pop_object(self, &args) < 0)
        return -1;
    if (pop_object(self, &callable) < 0) {
        Ov_DECREF(args);
        return -1;
    }
    OvObject *r = instantiate(callable, args);
    Ov_DECREF(args);
    Ov_DECREF(callable);
    return push(self, r);
}

// Calls the class's tp_new directly, so __init__ does not run. The operands are popped in noload
// mode too, with None pushed in their place.
int load_newobj(UnpicklerObject *self, bool noload)
{
    OvObject *args, *cls;
    if (pop_object(self, &args) < 0)
        return -1;
    if (pop_object(self, &cls) < 0) {
        Ov_DECREF(args);
        return -1;
    }
    OvObject *r = nullptr;
    if (noload) {
        Ov_INCREF(Ov_None);
        r = Ov_None;
    } else if (!OvTuple_Check(args)) {
        unpickling_error("NEWOBJ expected an arg tuple.");
    } else if (!OvType_Check(cls)) {
        unpickling_error("NEWOBJ class argument isn't a type object");
    } else if (((OvTypeObject *)cls)->tp_new == nullptr) {
        unpickling_error("NEWOBJ class argument has NULL tp_new");
    } else {
        r = ((OvTypeObject *)cls)->tp_new((OvTypeObject *)cls, args, nullptr);
    }
    Ov_DECREF(args);
    Ov_DECREF(cls);
    return push(self, r);
}

// The operand gives a number that copy_reg's tables turn into a module and a name. One and two
// bytes are read unsigned; four are read signed, so the test for codes of 0 or less also covers a
// set top bit.
int load_ext(UnpicklerObject *self, Ov_ssize_t width, bool noload)
{
    char *s;
    if (self->read_fn(self, &s, width) < 0)
        return -1;
    Ov_long code;
    if (width == 1)
        code = (unsigned char)s[0];
    else if (width == 2)
        code = (unsigned char)s[0] | (Ov_long)(unsigned char)s[1] << 8;
    else
        code = le_signed4(s);
    if (noload) {
        Ov_INCREF(Ov_None);
        return push(self, Ov_None);
    }
    if (code <= 0)
        return unpickling_error("EXT specifies code <= 0");
    OvObject *key = OvInt_FromLong(code);
    if (key == nullptr)
        return -1;
    // An object found once is kept in copy_reg's cache under its code, which spares the lookup of
    // the names at the next use.
    OvObject *obj = OvDict_GetItem(st.extension_cache, key);
    if (obj != nullptr) {
        Ov_DECREF(key);
        Ov_INCREF(obj);
        return push(self, obj);
    }
    OvObject *pair = OvDict_GetItem(st.inverted_registry, key);
    if (pair == nullptr) {
        Ov_DECREF(key);
        OvErr_Format(OvExc_ValueError, "unregistered extension code %ld", code);
        return -1;
    }
    // The registry is an ordinary dict that other code can change, so the shape of the entry is
    // checked before its parts are used.
    if (!OvTuple_Check(pair) || OvTuple_GET_SIZE(pair) != 2 ||
        !OvString_Check(OvTuple_GET_ITEM(pair, 0)) || !OvString_Check(OvTuple_GET_ITEM(pair, 1))) {
        Ov_DECREF(key);
        OvErr_Format(OvExc_ValueError, "_inverted_registry[%ld] isn't a 2-tuple of strings", code);
        return -1;
    }
    obj = find_class(self, OvTuple_GET_ITEM(pair, 0), OvTuple_GET_ITEM(pair, 1));
    if (obj == nullptr || OvDict_SetItem(st.extension_cache, key, obj) < 0) {
        Ov_DECREF(key);
        Ov_XDECREF(obj);
        return -1;
    }
    Ov_DECREF(key);
    // The cache took its own reference above; the one from find_class goes to the stack.
    return push(self, obj);
}

int persistent(UnpicklerObject *self, OvObject *pid)
{
    if (self->persistent_load == nullptr) {
        Ov_DECREF(pid);
        return unpickling_error("A load persistent id instruction was encountered,\n"
                                "but no persistent_load function was specified.");
    }
    if (OvList_Check(self->persistent_load)) {
        if (OvList_Append(self->persistent_load, pid) < 0) {
            Ov_DECREF(pid);
            return -1;
        }
        return push(self, pid);
    }
    OvObject *r = call_with_arg(&self->arg_tuple, self->persistent_load, pid);
    Ov_DECREF(pid);
    return push(self, r);
}

// A memo key read from the stream: the line as a str, or the count as an int.
OvObject *memo_key(UnpicklerObject *self, unsigned char op)
{
    char *s;
    // Text opcodes give a str key and binary ones an int, so an object stored by a PUT line of 1
    // is not found by BINGET with 1. Store and fetch have to use the same family.
    if (op == GET || op == PUT) {
        Ov_ssize_t len = read_line(self, &s);
        return len < 0 ? nullptr : OvString_FromStringAndSize(s, len - 1);
    }
    if (op == BINGET || op == BINPUT) {
        if (self->read_fn(self, &s, 1) < 0)
            return nullptr;
        return OvInt_FromLong((unsigned char)s[0]);
    }
    if (self->read_fn(self, &s, 4) < 0)
        return nullptr;
    return OvInt_FromLong(le_signed4(s));
}

// Extends the target below stack index x with the objects from x up.
int do_append(UnpicklerObject *self, Ov_ssize_t x)
{
    Pdata *stk = self->stack;
    // The target sits at x - 1, so x must be at least 1.
    if (x < 1 || x > stk->length)
        return underflow();
    // An empty batch leaves the target alone.
    if (x == stk->length)
        return 0;
    OvObject *target = stk->items[x - 1];
    // Lists, and objects derived from them, are extended in one step by a slice assignment at the
    // end. Any other target needs an append method, called once per object.
    if (OvList_Check(target)) {
        OvObject *items = pop_list(self, x);
        if (items == nullptr)
            return -1;
        Ov_ssize_t end = OvList_GET_SIZE(target);
        int r = OvList_SetSlice(target, end, end, items);
        Ov_DECREF(items);
        return r;
    }
    OvObject *append = OvObject_GetAttr(target, st.append_str);
    if (append == nullptr)
        return -1;
    int r = 0;
    for (Ov_ssize_t i = x; i < stk->length; i++) {
        OvObject *res = call_with_arg(&self->arg_tuple, append, stk->items[i]);
        if (res == nullptr) {
            r = -1;
            break;
        }
        Ov_DECREF(res);
    }
    Ov_DECREF(append);
    // Releases the items that were appended and, after a failure, those that were not.
    stack_truncate(stk, x);
    return r;
}

// Keys and values alternate from x up, and the target lies just below them. For SETITEM x is the
// length minus 2, so the check for x below 1 also covers a stack that is too short.
int do_setitems(UnpicklerObject *self, Ov_ssize_t x)
{
    Pdata *stk = self->stack;
    if (x < 1 || x > stk->length)
        return underflow();
    if (x == stk->length)
        return 0;
    if ((stk->length - x) % 2 != 0)
        return unpickling_error("odd number of items for SETITEMS");
    // References of our own: a __setitem__ may start another load on this Unpickler,
    // which empties the stack.
    OvObject *target = stk->items[x - 1];
    Ov_INCREF(target);
    int r = 0;
    // The length is read again in each round, so the loop stops when a nested load has emptied the
    // stack.
    for (Ov_ssize_t i = x; i + 1 < stk->length; i += 2) {
        OvObject *k = stk->items[i], *v = stk->items[i + 1];
        Ov_INCREF(k);
        Ov_INCREF(v);
        r = OvObject_SetItem(target, k, v);
        Ov_DECREF(k);
        Ov_DECREF(v);
        if (r < 0)
            break;
    }
    Ov_DECREF(target);
    stack_truncate(stk, x);
    return r;
}

// Applies state (a reference that is consumed) to inst.
int build_state(UnpicklerObject *self, OvObject *inst, OvObject *state)
{
    // An object with __setstate__ gets the state as it is, whatever its type. The rest of the
    // function is for objects without that method.
    OvObject *setstate = OvObject_GetAttr(inst, st.setstate_str);
    if (setstate != nullptr) {
        OvObject *r = call_with_arg(&self->arg_tuple, setstate, state);
        Ov_DECREF(setstate);
        Ov_DECREF(state);
        if (r == nullptr)
            return -1;
        Ov_DECREF(r);
        return 0;
    }
    if (!OvErr_ExceptionMatches(OvExc_AttributeError)) {
        Ov_DECREF(state);
        return -1;
    }
    OvErr_Clear();
    OvObject *slotstate = nullptr;
    // A pair is split into a state for __dict__ and one for attributes set one by one, such as
    // slots. New references to both parts are taken before the pair is released, as it may be
    // their only owner.
    if (OvTuple_Check(state) && OvTuple_GET_SIZE(state) == 2) {
        OvObject *t = state;
        state = OvTuple_GET_ITEM(t, 0);
        slotstate = OvTuple_GET_ITEM(t, 1);
        Ov_INCREF(state);
        Ov_INCREF(slotstate);
        Ov_DECREF(t);
    }
    int r = -1;
    // None means that this part has nothing to set, for instance in a pair that carries only slot
    // values.
    if (state != Ov_None) {
        if (!OvDict_Check(state)) {
            unpickling_error("state is not a dictionary");
            goto done;
        }
        OvObject *dict = OvObject_GetAttr(inst, st.dict_str);
        if (dict == nullptr)
            goto done;
        Ov_ssize_t pos = 0;
        OvObject *k, *v;
        while (OvDict_Next(state, &pos, &k, &v)) {
            // Interning may replace k by another str, so a reference of our own is needed.
            // Attribute names then share one str across all the instances loaded.
            Ov_INCREF(k);
            if (OvString_CheckExact(k))
                OvString_InternInPlace(&k);
            int e = OvObject_SetItem(dict, k, v);
            Ov_DECREF(k);
            if (e < 0) {
                Ov_DECREF(dict);
                goto done;
            }
        }
        Ov_DECREF(dict);
    }
    if (slotstate != nullptr && slotstate != Ov_None) {
        if (!OvDict_Check(slotstate)) {
            unpickling_error("slot state is not a dictionary");
            goto done;
        }
        // These go through normal attribute assignment, which reaches slots that have no entry in
        // __dict__.
        Ov_ssize_t pos = 0;
        OvObject *k, *v;
        while (OvDict_Next(slotstate, &pos, &k, &v))
            if (OvObject_SetAttr(inst, k, v) < 0)
                goto done;
    }
    r = 0;
done:
    Ov_DECREF(state);
    Ov_XDECREF(slotstate);
    return r;
}

int load_build(UnpicklerObject *self, bool noload)
{
    Pdata *stk = self->stack;
    // Only the state is dropped; what stands in for the object stays on the stack.
    if (noload) {
        if (stk->length < 1)
            return underflow();
        return stack_truncate(stk, stk->length - 1);
    }
    if (stk->length < 2)
        return underflow();
    // Taken off the stack together with its reference, which build_state consumes. The instance
    // stays on the stack as the result.
    OvObject *state = stk->items[--stk->length];
    // Held: the state may run code that starts another load on this Unpickler.
    OvObject *inst = stk->items[stk->length - 1];
    Ov_INCREF(inst);
    int r = build_state(self, inst, state);
    Ov_DECREF(inst);
    return r;
}

// Remembers the current length of the object stack. The array grows by 20 entries at a time, from
// a start of none.
int load_mark(UnpicklerObject *self)
{
    if (self->mark_count == self->mark_capacity) {
        if (self->mark_capacity > OV_SSIZE_T_MAX / (Ov_ssize_t)sizeof(Ov_ssize_t) - 20) {
            OvErr_NoMemory();
            return -1;
        }
        Ov_ssize_t cap = self->mark_capacity + 20;
        Ov_ssize_t *m = (Ov_ssize_t *)OvMem_Realloc(self->mark_stack, (size_t)cap * sizeof(Ov_ssize_t));
        if (m == nullptr) {
            OvErr_NoMemory();
            return -1;
        }
        self->mark_stack = m;
        self->mark_capacity = cap;
    }
    self->mark_stack[self->mark_count++] = self->stack->length;
    return 0;
}

// Runs one opcode; 1 at STOP.
int dispatch(UnpicklerObject *self, unsigned char op, bool noload)
{
    // Failures return -1 with the error set and other opcodes 0. Operands are read inside the
    // cases, so a case must consume them in noload mode too.
    Pdata *stk = self->stack;
    char *s;
    Ov_ssize_t n, i;
    switch (op) {
    case MARK:
        return load_mark(self);
    case STOP:
        return 1;
    case POP:
        // When the top mark lies right at the top of the stack, POP takes the mark and no object.
        // save_tuple counts on this at protocol 0, where it writes n + 1 POPs for n items and
        // their mark.
        if (self->mark_count > 0 && self->mark_stack[self->mark_count - 1] == stk->length) {
            self->mark_count--;
            return 0;
        }
        if (stk->length == 0)
            return underflow();
        return stack_truncate(stk, stk->length - 1);
    case POP_MARK:
        return (i = marker(self)) < 0 ? -1 : stack_truncate(stk, i);
    case DUP:
        if (stk->length == 0)
            return underflow();
        // The count is raised first, because the push takes over a reference and the lower slot
        // keeps its own.
        Ov_INCREF(stk->items[stk->length - 1]);
        return push(self, stk->items[stk->length - 1]);
    case NONE:
        Ov_INCREF(Ov_None);
        return push(self, Ov_None);
    case NEWTRUE:
        Ov_INCREF(Ov_True);
        return push(self, Ov_True);
    case NEWFALSE:
        Ov_INCREF(Ov_False);
        return push(self, Ov_False);
    case INT:
        return load_int(self);
    case BININT:
        return self->read_fn(self, &s, 4) < 0 ? -1 : push(self, OvInt_FromLong(le_signed4(s)));
    case BININT1:
        return self->read_fn(self, &s, 1) < 0 ? -1 : push(self, OvInt_FromLong((unsigned char)s[0]));
    case BININT2:
        if (self->read_fn(self, &s, 2) < 0)
            return -1;
        // Both bytes are made unsigned before they are joined, so 2C 01 gives 300 and FF FF gives
        // 65535.
        return push(self, OvInt_FromLong((unsigned char)s[0] | (Ov_long)(unsigned char)s[1] << 8));
    case LONG:
        return load_long(self);
    case LONG1:
        return load_counted_long(self, 1);
    case LONG4:
        return load_counted_long(self, 4);
    case FLOAT:
        return load_float(self);
    case BINFLOAT: {
        if (self->read_fn(self, &s, 8) < 0)
            return -1;
        double d = _OvFloat_Unpack8((const unsigned char *)s, 0);
        if (d == -1.0 && OvErr_Occurred())
            return -1;
        return push(self, OvFloat_FromDouble(d));
    }
    case STRING:
        return load_string(self);
    case BINSTRING:
        if (read_counted(self, 4, "BINSTRING pickle has negative byte count", &s, &n) < 0)
            return -1;
        return push(self, OvString_FromStringAndSize(s, n));
    case SHORT_BINSTRING:
        if (read_counted(self, 1, "", &s, &n) < 0)
            return -1;
        return push(self, OvString_FromStringAndSize(s, n));
    case UNICODE:
        // The line may hold nothing but its newline, which is an empty unicode, so the 2-byte
        // minimum of read_line does not fit here.
        n = self->readline_fn(self, &s);
        if (n < 0)
            return -1;
        if (n < 1)
            return unpickling_error("pickle data was truncated");
        return push(self, OvUnicode_DecodeRawUnicodeEscape(s, n - 1, nullptr));
    case BINUNICODE:
        if (read_counted(self, 4, "BINUNICODE pickle has negative byte count", &s, &n) < 0)
            return -1;
        return push(self, OvUnicode_DecodeUTF8(s, n, "strict"));
    case EMPTY_TUPLE:
    case TUPLE1:
    case TUPLE2:
    case TUPLE3:
        // The codes of TUPLE1 to TUPLE3 follow one another, so the distance from TUPLE1 plus 1 is
        // the number of items: TUPLE3 gives 3.
        n = op == EMPTY_TUPLE ? 0 : op - TUPLE1 + 1;
        if (stk->length < n)
            return underflow();
        return push(self, pop_tuple(self, stk->length - n));
    case TUPLE:
        return (i = marker(self)) < 0 ? -1 : push(self, pop_tuple(self, i));
    case EMPTY_LIST:
        return push(self, OvList_New(0));
    case EMPTY_DICT:
        return push(self, OvDict_New());
    case LIST:
        return (i = marker(self)) < 0 ? -1 : push(self, pop_list(self, i));
    case DICT: {
        if ((i = marker(self)) < 0)
            return -1;
        OvObject *d = OvDict_New();
        if (d == nullptr)
            return -1;
        // Keys and values alternate from the mark up, and a key that comes again replaces the
        // earlier value. The dict takes references of its own, so the stack's are released
        // afterwards.
        for (Ov_ssize_t k = i; k + 1 < stk->length; k += 2)
            if (OvDict_SetItem(d, stk->items[k], stk->items[k + 1]) < 0) {
                Ov_DECREF(d);
                return -1;
            }
        stack_truncate(stk, i);
        return push(self, d);
    }
    case APPEND:
        if (noload)
            return stk->length < 1 ? underflow() : stack_truncate(stk, stk->length - 1);
        // Needs the list and one item above it.
        if (stk->length < 2)
            return underflow();
        return do_append(self, stk->length - 1);
    case APPENDS:
        if ((i = marker(self)) < 0)
            return -1;
        return noload ? stack_truncate(stk, i) : do_append(self, i);
    case SETITEM:
        if (noload)
            return stk->length < 2 ? underflow() : stack_truncate(stk, stk->length - 2);
        return do_setitems(self, stk->length - 2);
    case SETITEMS:
        if ((i = marker(self)) < 0)
            return -1;
        return noload ? stack_truncate(stk, i) : do_setitems(self, i);
    case BUILD:
        return load_build(self, noload);
    case GLOBAL:
        return load_global(self, noload);
    case INST:
        return load_inst(self, noload);
    case OBJ:
        return load_obj(self, noload);
    case REDUCE:
        return load_reduce(self, noload);
    case NEWOBJ:
        return load_newobj(self, noload);
    case EXT1:
        return load_ext(self, 1, noload);
    case EXT2:
        return load_ext(self, 2, noload);
    case EXT4:
        return load_ext(self, 4, noload);
    case PERSID: {
        // With no hook set, None goes in as a dummy id just to reach the error in persistent; the
        // operand is not read.
        if (self->persistent_load == nullptr)
            return persistent(self, (Ov_INCREF(Ov_None), Ov_None));
        n = read_line(self, &s);
        if (n < 0)
            return -1;
        OvObject *pid = OvString_FromStringAndSize(s, n - 1);
        return pid == nullptr ? -1 : persistent(self, pid);
    }
    case BINPERSID: {
        if (self->persistent_load == nullptr)
            return persistent(self, (Ov_INCREF(Ov_None), Ov_None));
        OvObject *pid;
        return pop_object(self, &pid) < 0 ? -1 : persistent(self, pid);
    }
    case GET:
    case BINGET:
    case LONG_BINGET: {
        OvObject *key = memo_key(self, op);
        if (key == nullptr)
            return -1;
        // The lookup gives a borrowed reference, so the count is raised before the push. A missing
        // key is reported as BadPickleGet with the key as its value.
        OvObject *v = OvDict_GetItem(self->memo, key);
        if (v == nullptr) {
            if (!OvErr_Occurred())
                OvErr_SetObject(st.BadPickleGet, key);
            Ov_DECREF(key);
            return -1;
        }
        Ov_DECREF(key);
        Ov_INCREF(v);
        return push(self, v);
    }
    case PUT:
    case BINPUT:
    case LONG_BINPUT: {
        OvObject *key = memo_key(self, op);
        if (key == nullptr)
            return -1;
        // The object stays on the stack after it is stored, since the opcodes that follow go on
        // working on it.
        int r = stk->length == 0 ? underflow()
                                 : OvDict_SetItem(self->memo, key, stk->items[stk->length - 1]);
        Ov_DECREF(key);
        return r;
    }
    case PROTO:
        if (self->read_fn(self, &s, 1) < 0)
            return -1;
        if ((unsigned char)s[0] > HIGHEST_PROTOCOL) {
            OvErr_Format(OvExc_ValueError, "unsupported pickle protocol: %d", (unsigned char)s[0]);
            return -1;
        }
        return 0;
    case 0:
        // A zero byte where an opcode should be counts as the end of the data in a normal load. In
        // noload mode it goes on to the invalid load key error.
        if (!noload) {
            OvErr_SetNone(OvExc_EOFError);
            return -1;
        }
        break;
    }
    // Reached by bytes that are no opcode. The byte is made into a one-character str for the
    // message.
    char c = (char)op;
    OvObject *key = OvString_FromStringAndSize(&c, 1);
    if (key == nullptr)
        return -1;
    pickle_error_format(st.UnpicklingError, "invalid load key, '%s'.", "O", key);
    Ov_DECREF(key);
    return -1;
}

OvObject *load(UnpicklerObject *self, bool noload)
{
    // Starts with no marks and no objects, whatever an earlier load left behind. The memo is kept,
    // so that pickles written one after another by one Pickler can refer to each other's objects.
    self->mark_count = 0;
    stack_truncate(self->stack, 0);
    for (;;) {
        char *s;
        if (self->read_fn(self, &s, 1) < 0)
            break;
        int r = dispatch(self, (unsigned char)s[0], noload);
        if (r < 0)
            break;
        if (r == 1)
            break;
    }
    if (OvErr_Occurred()) {
        // Sets the EOFError afresh, so that callers get it without a value or traceback from
        // further down.
        if (OvErr_Occurred() == OvExc_EOFError) {
            OvErr_Clear();
            OvErr_SetNone(OvExc_EOFError);
        }
        return nullptr;
    }
    OvObject *r;
    // STOP leaves the result on top of the stack. If the stack is empty, the pickle had no value
    // and pop_object reports it.
    if (pop_object(self, &r) < 0)
        return nullptr;
    return r;
}

OvObject *Unpickler_load(OvObject *op, OvObject *)
{
    return load((UnpicklerObject *)op, false);
}

OvObject *Unpickler_noload(OvObject *op, OvObject *)
{
    return load((UnpicklerObject *)op, true);
}

OvMethodDef Unpickler_methods[] = {
    {"load", Unpickler_load, METH_NOARGS, "load() -- Load a pickle"},
    {"noload", Unpickler_noload, METH_NOARGS,
     "noload() -- not load a pickle, but go through most of the motions\n"
     "\n"
     "Reads past one pickle, or collects its persistent ids, without making instances\n"
     "or importing modules.\n"},
    {nullptr, nullptr, 0, nullptr},
};

int Unpickler_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    UnpicklerObject *self = (UnpicklerObject *)op;
    Ov_VISIT(self->readline_method);
    Ov_VISIT(self->read_method);
    Ov_VISIT(self->source);
    Ov_VISIT(self->memo);
    Ov_VISIT(self->stack);
    Ov_VISIT(self->persistent_load);
    Ov_VISIT(self->arg_tuple);
    Ov_VISIT(self->last_read_result);
    Ov_VISIT(self->find_global);
    return 0;
}

// Releases the objects only; the mark array and the read buffer are plain memory, freed by the
// dealloc function.
int Unpickler_clear(OvObject *op)
{
    UnpicklerObject *self = (UnpicklerObject *)op;
    Ov_CLEAR(self->readline_method);
    Ov_CLEAR(self->read_method);
    Ov_CLEAR(self->source);
    Ov_CLEAR(self->memo);
    Ov_CLEAR(self->stack);
    Ov_CLEAR(self->persistent_load);
    Ov_CLEAR(self->arg_tuple);
    Ov_CLEAR(self->last_read_result);
    Ov_CLEAR(self->find_global);
    return 0;
}

// Leaves the collector's list before its fields are cleared, in the same order as Pickler_dealloc.
void Unpickler_dealloc(OvObject *op)
{
    UnpicklerObject *self = (UnpicklerObject *)op;
    OvObject_GC_UnTrack(op);
    Unpickler_clear(op);
    OvMem_Free(self->mark_stack);
    OvMem_Free(self->buffer);
    OvObject_GC_Del(op);
}

bool name_is(OvObject *name, const char *text)
{
    return OvString_Check(name) && strcmp(OvString_AS_STRING(name), text) == 0;
}

// The four special names are served from fields here, and other names, the methods among them, go
// to the generic lookup. A field that is null is reported as a missing attribute.
OvObject *Unpickler_getattro(OvObject *op, OvObject *name)
{
    UnpicklerObject *self = (UnpicklerObject *)op;
    OvObject *v = nullptr;
    if (name_is(name, "persistent_load")) {
        v = self->persistent_load;
    } else if (name_is(name, "find_global")) {
        v = self->find_global;
    } else if (name_is(name, "memo")) {
        v = self->memo;
    } else if (name_is(name, "UnpicklingError")) {
        v = st.UnpicklingError;
    } else {
        return OvObject_GenericGetAttr(op, name);
    }
    if (v == nullptr) {
        OvErr_SetObject(OvExc_AttributeError, name);
        return nullptr;
    }
    Ov_INCREF(v);
    return v;
}

int Unpickler_setattro(OvObject *op, OvObject *name, OvObject *value)
{
    UnpicklerObject *self = (UnpicklerObject *)op;
    OvObject **slot = nullptr;
    if (name_is(name, "persistent_load"))
        slot = &self->persistent_load;
    else if (name_is(name, "find_global"))
        slot = &self->find_global;
    if (slot != nullptr) {
        // A null value deletes the hook, which brings back the default: no persistent ids, or
        // classes found by import. The memo below cannot be deleted.
        Ov_XINCREF(value);
        OvObject *old = *slot;
        *slot = value;
        Ov_XDECREF(old);
        return 0;
    }
    if (refuse_delete(value) < 0)
        return -1;
    if (name_is(name, "memo")) {
        if (!OvDict_Check(value)) {
            OvErr_SetString(OvExc_TypeError, "memo must be a dictionary");
            return -1;
        }
        Ov_INCREF(value);
        OvObject *old = self->memo;
        self->memo = value;
        Ov_XDECREF(old);
        return 0;
    }
    // No other attributes can be set, as an Unpickler has no dict for them.
    OvErr_SetObject(OvExc_AttributeError, name);
    return -1;
}

OvTypeObject Unpickler_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "cPickle.Unpickler",
    .tp_basicsize = sizeof(UnpicklerObject),
    .tp_itemsize = 0,
    .tp_dealloc = Unpickler_dealloc,
    .tp_getattro = Unpickler_getattro,
    .tp_setattro = Unpickler_setattro,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "Objects that know how to unpickle",
    .tp_traverse = Unpickler_traverse,
    .tp_clear = Unpickler_clear,
    .tp_methods = Unpickler_methods,
};

// Picks the pair of read functions from the type of f, in the same order as new_pickler: a real
// file, a cStringIO input, then anything with read and readline.
OvObject *new_unpickler(OvObject *f)
{
    UnpicklerObject *self = OvObject_GC_New(UnpicklerObject, &Unpickler_Type);
    if (self == nullptr)
        return nullptr;
    // All fields are set before the first step that can fail, since the failure exit runs the
    // dealloc function.
    self->stream = nullptr;
    self->source = nullptr;
    self->readline_method = nullptr;
    self->read_method = nullptr;
    self->memo = nullptr;
    self->arg_tuple = nullptr;
    self->stack = nullptr;
    self->persistent_load = nullptr;
    self->last_read_result = nullptr;
    self->mark_stack = nullptr;
    self->mark_count = 0;
    self->mark_capacity = 0;
    self->read_fn = nullptr;
    self->readline_fn = nullptr;
    self->buffer_size = 0;
    self->buffer = nullptr;
    self->find_global = nullptr;
    if ((self->stack = (Pdata *)stack_new()) == nullptr || (self->memo = OvDict_New()) == nullptr)
        goto fail;
    Ov_INCREF(f);
    self->source = f;
    if (OvFile_Check(f)) {
        self->stream = ((OvFileObject *)f)->fp;
        if (self->stream == nullptr) {
            OvErr_SetString(OvExc_ValueError, "I/O operation on closed file");
            goto fail;
        }
        self->read_fn = read_file;
        self->readline_fn = readline_file;
    } else if (Ov_TYPE(f) == st.cstringio->InputType) {
        self->read_fn = read_cstringio;
        self->readline_fn = readline_cstringio;
    } else {
        self->readline_method = OvObject_GetAttr(f, st.readline_str);
        // read is looked up only when readline was found. One test on read_method then covers
        // both.
        self->read_method = self->readline_method ? OvObject_GetAttr(f, st.read_str) : nullptr;
        if (self->read_method == nullptr) {
            OvErr_Clear();
            OvErr_SetString(OvExc_TypeError, "argument must have 'read' and 'readline' attributes");
            goto fail;
        }
        self->read_fn = read_other;
        self->readline_fn = readline_other;
    }
    OvObject_GC_Track(self);
    return (OvObject *)self;
fail:
    Ov_DECREF(self);
    return nullptr;
}

OvObject *get_Unpickler(OvObject *, OvObject *file)
{
    return new_unpickler(file);
}

// A fresh Unpickler each time, so nothing is remembered between two calls on the same file.
OvObject *cpm_load(OvObject *, OvObject *file)
{
    OvObject *u = new_unpickler(file);
    if (u == nullptr)
        return nullptr;
    OvObject *r = load((UnpicklerObject *)u, false);
    Ov_DECREF(u);
    return r;
}

OvObject *cpm_loads(OvObject *, OvObject *args)
{
    OvObject *text;
    if (!OvArg_ParseTuple(args, "S:loads", &text))
        return nullptr;
    // The str is wrapped in a cStringIO input, so new_unpickler picks the read functions that work
    // without copying.
    OvObject *in = st.cstringio->new_input(text);
    if (in == nullptr)
        return nullptr;
    OvObject *r = nullptr;
    OvObject *u = new_unpickler(in);
    if (u != nullptr) {
        r = load((UnpicklerObject *)u, false);
        Ov_DECREF(u);
    }
    // The Unpickler holds its own reference to the input, and ours is dropped on success and
    // failure alike.
    Ov_DECREF(in);
    return r;
}

// ---- module functions ----

OvObject *get_Pickler(OvObject *, OvObject *args, OvObject *kwds)
{
    static char *kwlist[] = {(char *)"file", (char *)"protocol", nullptr};
    OvObject *file = nullptr;
    int proto = 0;
    // With keywords the file form decides, so Pickler(file=f) writes to f.
    if (kwds == nullptr || OvDict_Size(kwds) == 0) {
        // Without keywords, no argument or a single int makes a list-based Pickler: Pickler(2) has
        // no file and uses protocol 2. When this parse fails the error is cleared and the
        // arguments are read as a file and a protocol.
        if (OvArg_ParseTuple(args, "|i:Pickler", &proto))
            return new_pickler(nullptr, proto);
        OvErr_Clear();
        // The failed parse may have written to proto already, so the default is put back.
        proto = 0;
    }
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|i:Pickler", kwlist, &file, &proto))
        return nullptr;
    return new_pickler(file, proto);
}

OvObject *cpm_dump(OvObject *, OvObject *args, OvObject *kwds)
{
    static char *kwlist[] = {(char *)"obj", (char *)"file", (char *)"protocol", nullptr};
    OvObject *obj, *file;
    int proto = 0;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "OO|i", kwlist, &obj, &file, &proto))
        return nullptr;
    // The Pickler lives for this one call, so its memo is not shared with other dumps.
    OvObject *p = new_pickler(file, proto);
    if (p == nullptr)
        return nullptr;
    int r = dump((PicklerObject *)p, obj);
    Ov_DECREF(p);
    if (r < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *cpm_dumps(OvObject *, OvObject *args, OvObject *kwds)
{
    static char *kwlist[] = {(char *)"obj", (char *)"protocol", nullptr};
    OvObject *obj;
    int proto = 0;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|i:dumps", kwlist, &obj, &proto))
        return nullptr;
    OvObject *out = st.cstringio->new_output(128);
    if (out == nullptr)
        return nullptr;
    OvObject *result = nullptr;
    OvObject *p = new_pickler(out, proto);
    if (p != nullptr) {
        // The text is taken while out is still held, and only after dump has succeeded. On failure
        // the result stays null with the error set.
        if (dump((PicklerObject *)p, obj) == 0)
            result = st.cstringio->getvalue(out);
        Ov_DECREF(p);
    }
    Ov_DECREF(out);
    return result;
}

// These functions take a third argument for the keywords, which the method table's type does not
// show. The step through a plain function type makes the conversion without a mismatch warning,
// and METH_KEYWORDS tells the caller of the real form.
#define KW_FUNC(f) ((OvCFunction)(void (*)(void))(f))

const char dump_doc[] =
    "dump(obj, file, protocol=0) -- Write an object in pickle format to the given file.\n"
    "\n"
    "See the Pickler docstring for the meaning of optional argument proto.";
const char dumps_doc[] =
    "dumps(obj, protocol=0) -- Return a string containing an object in pickle format.\n"
    "\n"
    "See the Pickler docstring for the meaning of optional argument proto.";
const char Pickler_doc[] =
    "Pickler(file, protocol=0) -- Create a pickler.\n"
    "\n"
    "The pickler writes pickles to file, which needs a write() method that takes\n"
    "one string: a file, a cStringIO output object or any object with write().\n"
    "\n"
    "protocol picks the stream format: 0 (the default) is text and the only one that\n"
    "reads back from a file opened in text mode; 1 and 2 are binary, and 2 is the most\n"
    "compact.  A negative protocol selects the highest, 2.\n";

OvMethodDef cPickle_methods[] = {
    {"dump", KW_FUNC(cpm_dump), METH_VARARGS | METH_KEYWORDS, dump_doc},
    {"dumps", KW_FUNC(cpm_dumps), METH_VARARGS | METH_KEYWORDS, dumps_doc},
    {"Pickler", KW_FUNC(get_Pickler), METH_VARARGS | METH_KEYWORDS, Pickler_doc},
    {"load", cpm_load, METH_O, "load(file) -- Load a pickle from the given file"},
    {"loads", cpm_loads, METH_VARARGS, "loads(string) -- Load a pickle from the given string"},
    {"Unpickler", get_Unpickler, METH_O, "Unpickler(file) -- Create an unpickler."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- module state set-up ----

const char PickleError_str[] =
    "def __str__(self):\n"
    "  return self.args and ('%s' % self.args[0]) or '(what)'\n";
// The message names the type of the object, which save_by_reduce passes as the exception's value.
const char UnpickleableError_str[] =
    "def __str__(self):\n"
    "  a=self.args\n"
    "  a=a and type(a[0]) or '(what)'\n"
    "  return 'Cannot pickle %s objects' % a\n";

// Runs source with the working dict as globals into a new dict, the new class's dict.
OvObject *class_dict_from(const char *source, OvObject *globals)
{
    // The def statement in source binds __str__ in locals. That dict becomes the class body of the
    // new exception.
    OvObject *locals = OvDict_New();
    if (locals == nullptr)
        return nullptr;
    OvObject *r = OvRun_StringFlags(source, Ov_file_input, globals, locals, nullptr);
    if (r == nullptr) {
        Ov_DECREF(locals);
        return nullptr;
    }
    Ov_DECREF(r);
    return locals;
}

// The state every Pickler and Unpickler shares; the working dict's entries go into the
// module dict.
OvObject *init_state()
{
    // Returns the working dict, which initcPickle copies into the module. Any failure returns null
    // with the error set.
    struct {
        OvObject **slot;
        const char *text;
    } names[] = {
        {&st.class_str, "__class__"},       {&st.getinitargs_str, "__getinitargs__"},
        {&st.dict_str, "__dict__"},         {&st.getstate_str, "__getstate__"},
        {&st.setstate_str, "__setstate__"}, {&st.name_str, "__name__"},
        {&st.main_str, "__main__"},         {&st.reduce_str, "__reduce__"},
        {&st.reduce_ex_str, "__reduce_ex__"}, {&st.write_str, "write"},
        {&st.append_str, "append"},         {&st.read_str, "read"},
        {&st.readline_str, "readline"},     {&st.dispatch_table_str, "dispatch_table"},
    };
    for (auto &n : names)
        if ((*n.slot = OvString_InternFromString(n.text)) == nullptr)
            return nullptr;

    // Importing copy_reg here ties both sides to the same registry that other code registers with.
    OvObject *copyreg = OvImport_ImportModule("copy_reg");
    if (copyreg == nullptr)
        return nullptr;
    struct {
        OvObject **slot;
        const char *name;
    } regs[] = {
        {&st.dispatch_table, "dispatch_table"},
        {&st.extension_registry, "_extension_registry"},
        {&st.inverted_registry, "_inverted_registry"},
        {&st.extension_cache, "_extension_cache"},
    };
    for (auto &g : regs) {
        *g.slot = OvObject_GetAttrString(copyreg, g.name);
        if (*g.slot == nullptr) {
            Ov_DECREF(copyreg);
            return nullptr;
        }
    }
    Ov_DECREF(copyreg);

    if ((st.empty_tuple = OvTuple_New(0)) == nullptr)
        return nullptr;
    if ((st.two_tuple = OvTuple_New(2)) == nullptr)
        return nullptr;
    // The items are null until the first lookup in save_global and are replaced at later ones, so
    // the collector is kept away from it.
    OvObject_GC_UnTrack(st.two_tuple);

    OvObject *work = OvDict_New();
    if (work == nullptr)
        return nullptr;
    // Code run with this dict as its globals needs __builtins__ to find names such as type.
    OvObject *builtins = OvImport_ImportModule("__builtin__");
    if (builtins == nullptr || OvDict_SetItemString(work, "__builtins__", builtins) < 0) {
        Ov_XDECREF(builtins);
        Ov_DECREF(work);
        return nullptr;
    }
    Ov_DECREF(builtins);

    // The exceptions are made in the order of their inheritance, as each needs its base to exist.
    OvObject *d = class_dict_from(PickleError_str, work);
    if (d == nullptr)
        goto fail;
    st.PickleError = OvErr_NewException("cPickle.PickleError", nullptr, d);
    Ov_DECREF(d);
    if (st.PickleError == nullptr)
        goto fail;
    st.PicklingError = OvErr_NewException("cPickle.PicklingError", st.PickleError, nullptr);
    if (st.PicklingError == nullptr)
        goto fail;
    d = class_dict_from(UnpickleableError_str, work);
    if (d == nullptr)
        goto fail;
    st.UnpickleableError = OvErr_NewException("cPickle.UnpickleableError", st.PicklingError, d);
    Ov_DECREF(d);
    if (st.UnpickleableError == nullptr)
        goto fail;
    st.UnpicklingError = OvErr_NewException("cPickle.UnpicklingError", st.PickleError, nullptr);
    if (st.UnpicklingError == nullptr)
        goto fail;
    st.BadPickleGet = OvErr_NewException("cPickle.BadPickleGet", st.UnpicklingError, nullptr);
    if (st.BadPickleGet == nullptr)
        goto fail;
    if (OvDict_SetItemString(work, "PickleError", st.PickleError) < 0 ||
        OvDict_SetItemString(work, "PicklingError", st.PicklingError) < 0 ||
        OvDict_SetItemString(work, "UnpicklingError", st.UnpicklingError) < 0 ||
        OvDict_SetItemString(work, "UnpickleableError", st.UnpickleableError) < 0 ||
        OvDict_SetItemString(work, "BadPickleGet", st.BadPickleGet) < 0)
        goto fail;

    // A missing capsule fails the set-up with the import's error.
    st.cstringio = (cStringIO_CAPI *)OvCapsule_Import(OvcStringIO_CAPSULE_NAME, 0);
    if (st.cstringio == nullptr)
        goto fail;
    return work;
fail:
    Ov_DECREF(work);
    return nullptr;
}

// Has the collector flag because target, memo and hooks can refer back to the Pickler; traverse
// and clear are required with it.
OvTypeObject Pickler_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "cPickle.Pickler",
    .tp_basicsize = sizeof(PicklerObject),
    .tp_itemsize = 0,
    .tp_dealloc = Pickler_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "Objects that know how to pickle objects\n",
    .tp_traverse = Pickler_traverse,
    .tp_clear = Pickler_clear,
    .tp_methods = Pickler_methods,
    .tp_members = Pickler_members,
    .tp_getset = Pickler_getset,
};

}  // namespace

extern "C" void initcPickle(void)
{
    // The static initialisers leave ob_type null, so it is filled in here before any object of
    // these types is made.
    Ov_TYPE(&Pdata_Type) = &OvType_Type;
    Ov_TYPE(&Pickler_Type) = &OvType_Type;
    Ov_TYPE(&Unpickler_Type) = &OvType_Type;
    if (OvType_Ready(&Unpickler_Type) < 0 || OvType_Ready(&Pickler_Type) < 0)
        return;
    // Runs before the module is created, since none of its functions can work without this state.
    // On failure the init function just returns, and the import reports the error that is set.
    OvObject *work = init_state();
    if (work == nullptr)
        return;
    OvObject *m = Ov_InitModule4_64("cPickle", cPickle_methods,
                                    "Fast implementation of the Orvane pickle module.",
                                    nullptr, ORVANE_API_VERSION);
    if (m == nullptr) {
        Ov_DECREF(work);
        return;
    }
    // A borrowed reference, so d is not released here.
    OvObject *d = OvModule_GetDict(m);
    OvObject *v = OvString_FromString("1.71");
    if (v == nullptr || OvDict_SetItemString(d, "__version__", v) < 0) {
        Ov_XDECREF(v);
        Ov_DECREF(work);
        return;
    }
    Ov_DECREF(v);
    Ov_ssize_t pos = 0;
    OvObject *key, *value;
    // Publishes the exception classes gathered in the working dict, along with the __builtins__
    // entry it needed.
    while (OvDict_Next(work, &pos, &key, &value))
        if (OvDict_SetItem(d, key, value) < 0) {
            Ov_DECREF(work);
            return;
        }
    Ov_DECREF(work);
    if (OvModule_AddIntConstant(m, "HIGHEST_PROTOCOL", HIGHEST_PROTOCOL) < 0 ||
        OvModule_AddStringConstant(m, "format_version", "2.0") < 0)
        return;
    // Names the stream formats that load can read, for callers that want to check.
    OvObject *formats = Ov_BuildValue("[sssss]", "1.0", "1.1", "1.2", "1.3", "2.0");
    if (formats == nullptr)
        return;
    OvDict_SetItemString(d, "compatible_formats", formats);
    Ov_DECREF(formats);
}
