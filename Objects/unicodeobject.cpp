// Unicode text: the record and its allocator with the free list, the shared empty object and
// the Latin-1 one-unit cache, creation and resizing, and the type's slots.
#include "internal/core.h"
#include "internal/strhash.h"

OV_SOURCE_FILE("Objects\\unicodeobject");

namespace {

static_assert(offsetof(OvUnicodeObject, length) == 16, "unicode layout");
static_assert(offsetof(OvUnicodeObject, units) == 24, "unicode layout");
static_assert(offsetof(OvUnicodeObject, hash) == 32, "unicode layout");
static_assert(offsetof(OvUnicodeObject, default_encoded) == 40, "unicode layout");
static_assert(sizeof(OvUnicodeObject) == 48, "unicode layout");

// Released exact-unicode records, chained through their reference-count word. A listed record
// keeps a buffer of at most 8 units (and that length); longer buffers are freed first.
constexpr int kMaxFreeList = 1024;
constexpr Ov_ssize_t kKeepBufferUnits = 8;
OvUnicodeObject *free_list = nullptr;
int free_count = 0;

// The shared empty object and the one-unit objects for the units 0-255, each holding one
// reference of its own until shut-down.
OvUnicodeObject *unicode_empty = nullptr;
OvUnicodeObject *unicode_latin1[256];

// The default encoding: up to 100 characters.
constexpr size_t kDefaultEncodingMax = 100;
char default_encoding[kDefaultEncodingMax + 1] = "ascii";

// The largest length a unit buffer may have: the largest signed size divided by 2, minus 1.
constexpr uint64_t kMaxUnits = (uint64_t)OV_SSIZE_T_MAX / 2 - 1;

inline OvUnicodeObject *as_uni(OvObject *o) { return (OvUnicodeObject *)o; }

inline OvUnicodeObject *next_free(OvUnicodeObject *u) { return (OvUnicodeObject *)(intptr_t)u->ob_refcnt; }

inline Ov_UCS2 *alloc_units(Ov_ssize_t length)
{
    return (Ov_UCS2 *)OvObject_Malloc(sizeof(Ov_UCS2) * ((size_t)length + 1));
}

inline void copy_units(Ov_UCS2 *dst, const Ov_UCS2 *src, Ov_ssize_t n)
{
    if (n > 0)
        memcpy(dst, src, sizeof(Ov_UCS2) * (size_t)n);
}

}  // namespace

// A new reference to the shared empty object, made on first need.
static OvObject *get_empty(void)
{
    if (unicode_empty == nullptr) {
        OvObject *u = _OvUnicode_New(0);
        if (u == nullptr)
            return nullptr;
        unicode_empty = as_uni(u);
    }
    Ov_INCREF(unicode_empty);
    return (OvObject *)unicode_empty;
}

// The Latin-1 cache object for a unit below 256 (new reference), made on first demand.
static OvObject *latin1_char(Ov_UCS2 c)
{
    OvUnicodeObject *u = unicode_latin1[c];
    if (u == nullptr) {
        u = as_uni(_OvUnicode_New(1));
        if (u == nullptr)
            return nullptr;
        u->units[0] = c;
        unicode_latin1[c] = u;
    }
    Ov_INCREF(u);
    return (OvObject *)u;
}

// True for the objects that are shared by the caches and so must never change.
static bool is_shared(OvUnicodeObject *u)
{
    if (u == unicode_empty)
        return true;
    return u->length == 1 && u->units[0] < 256 && unicode_latin1[u->units[0]] == u;
}

extern "C" {

OvObject *_OvUnicode_New(Ov_ssize_t length)
{
    if (length == 0 && unicode_empty != nullptr) {
        Ov_INCREF(unicode_empty);
        return (OvObject *)unicode_empty;
    }
    if ((uint64_t)length > kMaxUnits)
        return OvErr_NoMemory();
    OvUnicodeObject *u;
    if (free_list != nullptr) {
        u = free_list;
        free_list = next_free(u);
        free_count--;
        if (u->units != nullptr) {
            // Kept buffers are only grown here, never shrunk.
            if (u->length < length && _OvUnicode_ResizeInPlace(u, length) < 0) {
                OvObject_Free(u->units);
                u->units = nullptr;
            }
        } else {
            u->units = alloc_units(length);
        }
        u->ob_refcnt = 1;
        u->ob_type = &OvUnicode_Type;
    } else {
        u = (OvUnicodeObject *)OvObject_Malloc((size_t)OvUnicode_Type.tp_basicsize);
        if (u == nullptr)
            return OvErr_NoMemory();
        u->ob_refcnt = 1;
        u->ob_type = &OvUnicode_Type;
        u->units = alloc_units(length);
    }
    if (u->units == nullptr) {
        OvObject_Free(u);
        return OvErr_NoMemory();
    }
    // A pending MemoryError of a failed growth above is replaced by the same error: fine.
    u->units[0] = 0;
    u->units[length] = 0;
    u->length = length;
    u->hash = -1;
    u->default_encoded = nullptr;
    return (OvObject *)u;
}

int _OvUnicode_ResizeInPlace(OvUnicodeObject *u, Ov_ssize_t length)
{
    if (u->length != length) {
        if (is_shared(u)) {
            OvErr_SetString(OvExc_SystemError, "can't resize shared unicode objects");
            return -1;
        }
        if ((uint64_t)length > kMaxUnits) {
            OvErr_NoMemory();
            return -1;
        }
        Ov_UCS2 *p = (Ov_UCS2 *)OvObject_Realloc(u->units, sizeof(Ov_UCS2) * ((size_t)length + 1));
        if (p == nullptr) {
            OvErr_NoMemory();
            return -1;
        }
        u->units = p;
        u->units[length] = 0;
        u->length = length;
    }
    Ov_CLEAR(u->default_encoded);
    u->hash = -1;
    return 0;
}

int _OvUnicode_Resize(OvUnicodeObject **p, Ov_ssize_t length)
{
    if (p == nullptr || *p == nullptr || !OvUnicode_Check((OvObject *)*p) || length < 0) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    OvUnicodeObject *v = *p;
    if (v->length == 0) {
        if (length == 0)
            return 0;
        *p = as_uni(_OvUnicode_New(length));
        Ov_DECREF(v);
        return *p == nullptr ? -1 : 0;
    }
    if (Ov_REFCNT(v) != 1) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (length == 0) {
        *p = as_uni(_OvUnicode_New(0));
        Ov_DECREF(v);
        return *p == nullptr ? -1 : 0;
    }
    if (length == v->length)
        return _OvUnicode_ResizeInPlace(v, length);
    if (v == unicode_empty || v->length == 1) {
        OvUnicodeObject *w = as_uni(_OvUnicode_New(length));
        if (w == nullptr)
            return -1;
        copy_units(w->units, v->units, length < v->length ? length : v->length);
        *p = w;
        Ov_DECREF(v);
        return 0;
    }
    return _OvUnicode_ResizeInPlace(v, length);
}

int OvUnicodeUCS2_Resize(OvObject **p, Ov_ssize_t length)
{
    return _OvUnicode_Resize((OvUnicodeObject **)p, length);
}

OvObject *OvUnicodeUCS2_FromUnicode(const Ov_UCS2 *units, Ov_ssize_t length)
{
    if (units != nullptr) {
        if (length == 0)
            return get_empty();
        if (length == 1 && units[0] < 256)
            return latin1_char(units[0]);
    }
    OvObject *u = _OvUnicode_New(length);
    if (u != nullptr && units != nullptr)
        copy_units(as_uni(u)->units, units, length);
    return u;
}

OvObject *OvUnicodeUCS2_FromWideChar(const Ov_UCS2 *w, Ov_ssize_t size)
{
    if (w == nullptr) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    OvObject *u = _OvUnicode_New(size);
    if (u != nullptr)
        copy_units(as_uni(u)->units, w, size);
    return u;
}

Ov_ssize_t OvUnicodeUCS2_AsWideChar(OvUnicodeObject *unicode, Ov_UCS2 *w, Ov_ssize_t size)
{
    if (unicode == nullptr) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (size > unicode->length)
        size = unicode->length + 1;
    copy_units(w, unicode->units, size);
    return size > unicode->length ? unicode->length : size;
}

OvObject *OvUnicodeUCS2_FromOrdinal(int ordinal)
{
    if ((unsigned int)ordinal > 0xFFFFu) {
        OvErr_SetString(OvExc_ValueError, "unichr() arg not in range(0x10000) (narrow Orvane build)");
        return nullptr;
    }
    Ov_UCS2 c = (Ov_UCS2)ordinal;
    if (c < 256)
        return latin1_char(c);
    OvObject *u = _OvUnicode_New(1);
    if (u != nullptr)
        as_uni(u)->units[0] = c;
    return u;
}

Ov_UCS2 *OvUnicodeUCS2_AsUnicode(OvObject *unicode)
{
    if (unicode == nullptr || !OvUnicode_Check(unicode)) {
        OvErr_BadArgument();
        return nullptr;
    }
    return as_uni(unicode)->units;
}

Ov_ssize_t OvUnicodeUCS2_GetSize(OvObject *unicode)
{
    if (unicode == nullptr || !OvUnicode_Check(unicode)) {
        OvErr_BadArgument();
        return -1;
    }
    return as_uni(unicode)->length;
}

Ov_UCS2 OvUnicodeUCS2_GetMax(void) { return 0xFFFF; }

const char *OvUnicodeUCS2_GetDefaultEncoding(void) { return default_encoding; }

}  // extern "C"

// ---- Life cycle ----

namespace {

// Frees one listed record with what it still holds.
void free_record(OvUnicodeObject *u)
{
    if (u->units != nullptr)
        OvObject_Free(u->units);
    Ov_XDECREF(u->default_encoded);
    OvObject_Free(u);
}

}  // namespace

extern "C" {

int OvUnicodeUCS2_ClearFreelist(void)
{
    int freed = free_count;
    while (free_list != nullptr) {
        OvUnicodeObject *u = free_list;
        free_list = next_free(u);
        free_record(u);
        free_count--;
    }
    return freed;
}

void _OvUnicode_Init(void)
{
    if (unicode_empty == nullptr) {
        OvObject *u = _OvUnicode_New(0);
        if (u == nullptr)
            return;
        unicode_empty = as_uni(u);
    }
    if (OvType_Ready(&OvUnicode_Type) < 0)
        Ov_FatalError("Can't initialize 'unicode'");
    // The encoding-map, field-name iterator and formatter iterator types are readied here
    // once they exist.
}

void _OvUnicode_Fini(void)
{
    Ov_CLEAR(unicode_empty);
    for (OvUnicodeObject *&slot : unicode_latin1)
        Ov_CLEAR(slot);
    OvUnicodeUCS2_ClearFreelist();
}

}  // extern "C"

// ---- The type's slots ----

namespace {

void unicode_dealloc(OvObject *op)
{
    OvUnicodeObject *u = as_uni(op);
    if (OvUnicode_CheckExact(op) && free_count < kMaxFreeList) {
        if (u->length > kKeepBufferUnits) {
            OvObject_Free(u->units);
            u->units = nullptr;
            u->length = 0;
        }
        Ov_CLEAR(u->default_encoded);
        u->ob_refcnt = (Ov_ssize_t)(intptr_t)free_list;
        free_list = u;
        free_count++;
        return;
    }
    OvObject_Free(u->units);
    Ov_XDECREF(u->default_encoded);
    Ov_TYPE(op)->tp_free(op);
}

Ov_long unicode_hash(OvObject *op)
{
    OvUnicodeObject *u = as_uni(op);
    if (u->hash != -1)
        return u->hash;
    u->hash = _Ov_HashUnits(u->units, u->length);
    return u->hash;
}

Ov_ssize_t unicode_length(OvObject *op) { return as_uni(op)->length; }

OvObject *unicode_repeat(OvObject *op, Ov_ssize_t n)
{
    OvUnicodeObject *s = as_uni(op);
    if (n < 0)
        n = 0;
    if (n == 1 && OvUnicode_CheckExact(op)) {
        Ov_INCREF(op);
        return op;
    }
    Ov_ssize_t len = s->length, size;
    Ov_ssize_t bytes;
    if (__builtin_mul_overflow(len, n, &size) || __builtin_add_overflow(size, (Ov_ssize_t)1, &bytes) ||
        __builtin_mul_overflow(bytes, (Ov_ssize_t)2, &bytes)) {
        OvErr_SetString(OvExc_OverflowError, "repeated string is too long");
        return nullptr;
    }
    OvObject *r = _OvUnicode_New(size);
    if (r == nullptr || size == 0)
        return r;
    Ov_UCS2 *p = as_uni(r)->units;
    if (len == 1) {
        Ov_UCS2 c = s->units[0];
        for (Ov_ssize_t i = 0; i < size; i++)
            p[i] = c;
    } else {
        // The first copy, then the filled part copied onto the rest, doubling each time.
        copy_units(p, s->units, len);
        Ov_ssize_t filled = len;
        while (filled < size) {
            Ov_ssize_t j = filled < size - filled ? filled : size - filled;
            copy_units(p + filled, p, j);
            filled += j;
        }
    }
    return r;
}

OvObject *unicode_item(OvObject *op, Ov_ssize_t i)
{
    OvUnicodeObject *s = as_uni(op);
    if (i < 0 || i >= s->length) {
        OvErr_SetString(OvExc_IndexError, "string index out of range");
        return nullptr;
    }
    return OvUnicodeUCS2_FromUnicode(&s->units[i], 1);
}

OvObject *unicode_slice(OvObject *op, Ov_ssize_t i, Ov_ssize_t j)
{
    OvUnicodeObject *s = as_uni(op);
    Ov_ssize_t len = s->length;
    if (j < 0)
        j = 0;
    if (j > len)
        j = len;
    if (i <= 0 && j == len && OvUnicode_CheckExact(op)) {
        Ov_INCREF(op);
        return op;
    }
    if (i < 0)
        i = 0;
    if (i > j)
        i = j;
    return OvUnicodeUCS2_FromUnicode(s->units + i, j - i);
}

OvObject *unicode_subscript(OvObject *op, OvObject *item)
{
    OvUnicodeObject *s = as_uni(op);
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        if (i == -1 && OvErr_Occurred())
            return nullptr;
        if (i < 0)
            i += s->length;
        return unicode_item(op, i);
    }
    if (OvSlice_Check(item)) {
        Ov_ssize_t start, stop, step;
        if (_OvSlice_Unpack(item, &start, &stop, &step) < 0)
            return nullptr;
        Ov_ssize_t m = _OvSlice_AdjustIndices(s->length, &start, &stop, step);
        if (m <= 0)
            return get_empty();
        if (step == 1) {
            if (start == 0 && m == s->length && OvUnicode_CheckExact(op)) {
                Ov_INCREF(op);
                return op;
            }
            return OvUnicodeUCS2_FromUnicode(s->units + start, m);
        }
        Ov_UCS2 *tmp = (Ov_UCS2 *)OvObject_Malloc(sizeof(Ov_UCS2) * (size_t)m);
        if (tmp == nullptr)
            return OvErr_NoMemory();
        Ov_ssize_t cur = start;
        for (Ov_ssize_t k = 0; k < m; k++, cur += step)
            tmp[k] = s->units[cur];
        OvObject *r = OvUnicodeUCS2_FromUnicode(tmp, m);
        OvObject_Free(tmp);
        return r;
    }
    OvErr_SetString(OvExc_TypeError, "string indices must be integers");
    return nullptr;
}

Ov_ssize_t unicode_buffer_getreadbuf(OvObject *op, Ov_ssize_t index, void **ptr)
{
    if (index != 0) {
        OvErr_SetString(OvExc_SystemError, "accessing non-existent unicode segment");
        return -1;
    }
    *ptr = (void *)as_uni(op)->units;
    return as_uni(op)->length * 2;
}

Ov_ssize_t unicode_buffer_getwritebuf(OvObject *, Ov_ssize_t, void **)
{
    OvErr_SetString(OvExc_TypeError, "cannot use unicode as modifiable buffer");
    return -1;
}

Ov_ssize_t unicode_buffer_getsegcount(OvObject *op, Ov_ssize_t *lenp)
{
    if (lenp != nullptr)
        *lenp = as_uni(op)->length * 2;
    return 1;
}

OvSequenceMethods unicode_as_sequence = {
    .sq_length = unicode_length,
    .sq_repeat = unicode_repeat,
    .sq_item = unicode_item,
    .sq_slice = unicode_slice,
};

OvMappingMethods unicode_as_mapping = {
    .mp_length = unicode_length,
    .mp_subscript = unicode_subscript,
};

OvBufferProcs unicode_as_buffer = {
    .bf_getreadbuffer = unicode_buffer_getreadbuf,
    .bf_getwritebuffer = unicode_buffer_getwritebuf,
    .bf_getsegcount = unicode_buffer_getsegcount,
};

}  // namespace

extern "C" {

OvTypeObject OvUnicode_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "unicode",
    .tp_basicsize = (Ov_ssize_t)sizeof(OvUnicodeObject),
    .tp_itemsize = 0,
    .tp_dealloc = unicode_dealloc,
    .tp_as_sequence = &unicode_as_sequence,
    .tp_as_mapping = &unicode_as_mapping,
    .tp_hash = unicode_hash,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_as_buffer = &unicode_as_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_UNICODE_SUBCLASS,
    .tp_doc = "unicode(object='') -> unicode object\n"
              "unicode(string[, encoding[, errors]]) -> unicode object\n\n"
              "Create a new Unicode object from the given encoded string.\n"
              "encoding defaults to the current default string encoding.\n"
              "errors can be 'strict', 'replace' or 'ignore' and defaults to 'strict'.",
    .tp_base = &OvBaseString_Type,
    .tp_free = OvObject_Free,
};

}  // extern "C"
