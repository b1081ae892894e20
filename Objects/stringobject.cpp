// The byte string `str`: creation, the shared empty and one-byte strings, resizing,
// concatenation, interning, the hash, the type's slots and the message formatter.
#include "internal/core.h"
#include "internal/dict.h"
#include "internal/strhash.h"
#include "internal/stringlib/instance.h"
#include "internal/stringlib/partition.h"
#include "platform/ovplatform.h"

#include <inttypes.h>

OV_SOURCE_FILE("Objects\\stringobject");

namespace {

// Fixed part of every string plus the terminating NUL: the type's basic size.
constexpr Ov_ssize_t kStrBasicSize = (Ov_ssize_t)offsetof(OvStringObject, ob_bytes) + 1;
static_assert(offsetof(OvStringObject, ob_hash) == 24, "str layout");
static_assert(offsetof(OvStringObject, ob_interned) == 28, "str layout");
static_assert(offsetof(OvStringObject, ob_bytes) == 32, "str layout");
static_assert(kStrBasicSize == 33, "str layout");

// The greatest length a str may have.
constexpr Ov_ssize_t kStrMaxSize = OV_SSIZE_T_MAX - kStrBasicSize;

// Shared strings, each holding a reference of its own until shut-down.
OvStringObject *_Ov_empty_string = nullptr;
OvStringObject *_Ov_one_byte_strings[256];

// The interned table: each entry maps a string to itself. The table's two references to a
// mortal entry are not counted in the entry's reference count.
OvObject *_Ov_interned_strings = nullptr;

inline OvStringObject *as_str(OvObject *o) { return (OvStringObject *)o; }
inline const unsigned char *ubytes(OvObject *o) { return (const unsigned char *)as_str(o)->ob_bytes; }

// A fresh exact str of `size` bytes (size already checked against the maximum); only the
// terminating NUL is written.
inline OvStringObject *str_alloc(Ov_ssize_t size)
{
    OvStringObject *op = (OvStringObject *)OvObject_Malloc((size_t)(kStrBasicSize + size));
    if (Ov_UNLIKELY(op == nullptr))
        return (OvStringObject *)OvErr_NoMemory();
    op->ob_refcnt = 1;
    op->ob_type = &OvString_Type;
    op->ob_size = size;
    op->ob_hash = -1;
    op->ob_interned = STR_NOT_INTERNED;
    op->ob_bytes[size] = '\0';
    return op;
}

// Interns a newly made shared string and returns it (the caller stores it in its cache).
OvStringObject *intern_shared(OvStringObject *op)
{
    OvObject *t = (OvObject *)op;
    OvString_InternInPlace(&t);
    return as_str(t);
}

// The cached one-byte string of c (new reference), made, interned and stored on first use.
OvObject *one_byte_string(unsigned char c)
{
    OvStringObject *op = _Ov_one_byte_strings[c];
    if (op == nullptr) {
        op = str_alloc(1);
        if (op == nullptr)
            return nullptr;
        op->ob_bytes[0] = (char)c;
        op = intern_shared(op);
        _Ov_one_byte_strings[c] = op;
    }
    Ov_INCREF(op);
    return (OvObject *)op;
}

// The shared empty string (new reference), made and interned on first use.
OvObject *empty_string(void)
{
    OvStringObject *op = _Ov_empty_string;
    if (op == nullptr) {
        op = str_alloc(0);
        if (op == nullptr)
            return nullptr;
        op = intern_shared(op);
        _Ov_empty_string = op;
    }
    Ov_INCREF(op);
    return (OvObject *)op;
}

inline bool is_ascii_letter(unsigned char c) { return (unsigned char)((c | 0x20) - 'a') < 26; }
inline bool is_ascii_digit(unsigned char c) { return (unsigned char)(c - '0') < 10; }

int hex_value(unsigned char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    unsigned char l = c | 0x20;
    if (l >= 'a' && l <= 'f')
        return l - 'a' + 10;
    return -1;
}

const char hex_lower[] = "0123456789abcdef";

// Writes v in decimal (with a leading '-' when negative) and returns the end.
char *put_unsigned(char *p, uint64_t v)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        *p++ = tmp[--n];
    return p;
}

char *put_signed(char *p, int64_t v)
{
    if (v < 0) {
        *p++ = '-';
        return put_unsigned(p, (uint64_t)0 - (uint64_t)v);
    }
    return put_unsigned(p, (uint64_t)v);
}

char *put_hex(char *p, uint32_t v)
{
    char tmp[8];
    int n = 0;
    do {
        tmp[n++] = hex_lower[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n > 0)
        *p++ = tmp[--n];
    return p;
}

// The size modifier of a conversion: 'l' before d or u (a 32-bit long), "ll" before d or u
// (64 bits), 'z' before d or u (Ov_ssize_t). Anything else leaves the modifier itself as the
// conversion character. Returns the conversion character's position.
enum class Width { plain, long32, long64, ssize };

inline const char *read_modifier(const char *f, Width *w)
{
    *w = Width::plain;
    if (f[0] == 'l') {
        if (f[1] == 'd' || f[1] == 'u') {
            *w = Width::long32;
            return f + 1;
        }
        if (f[1] == 'l' && (f[2] == 'd' || f[2] == 'u')) {
            *w = Width::long64;
            return f + 2;
        }
    } else if (f[0] == 'z' && (f[1] == 'd' || f[1] == 'u')) {
        *w = Width::ssize;
        return f + 1;
    }
    return f;
}

// Reads the integer argument of a d or u conversion at its specified width.
inline int64_t read_signed(va_list *ap, Width w)
{
    switch (w) {
    case Width::long32:
        return (Ov_long)va_arg(*ap, Ov_long);
    case Width::long64:
        return (int64_t)va_arg(*ap, long long);
    case Width::ssize:
        return (int64_t)va_arg(*ap, Ov_ssize_t);
    default:
        return va_arg(*ap, int);
    }
}

inline uint64_t read_unsigned(va_list *ap, Width w)
{
    switch (w) {
    case Width::long32:
        return (Ov_ulong)va_arg(*ap, Ov_ulong);
    case Width::long64:
        return (uint64_t)va_arg(*ap, unsigned long long);
    case Width::ssize:
        return (uint64_t)va_arg(*ap, Ov_size_t);
    default:
        return va_arg(*ap, unsigned int);
    }
}

}  // namespace

extern "C" {

// ---- Creation and inspection ----

OvObject *OvString_FromStringAndSize(const char *str, Ov_ssize_t size)
{
    if (Ov_UNLIKELY(size < 0)) {
        OvErr_SetString(OvExc_SystemError, "Negative size passed to OvString_FromStringAndSize");
        return nullptr;
    }
    if (size == 0)
        return empty_string();
    if (size == 1 && str != nullptr)
        return one_byte_string((unsigned char)*str);
    if (Ov_UNLIKELY(size > kStrMaxSize)) {
        OvErr_SetString(OvExc_OverflowError, "string is too large");
        return nullptr;
    }
    OvStringObject *op = str_alloc(size);
    if (op == nullptr)
        return nullptr;
    if (str != nullptr)
        memcpy(op->ob_bytes, str, (size_t)size);
    return (OvObject *)op;
}

OvObject *OvString_FromString(const char *str)
{
    size_t size = strlen(str);
    if (Ov_UNLIKELY(size > (size_t)kStrMaxSize)) {
        OvErr_SetString(OvExc_OverflowError, "string is too long for a Orvane string");
        return nullptr;
    }
    if (size == 0)
        return empty_string();
    if (size == 1)
        return one_byte_string((unsigned char)*str);
    OvStringObject *op = str_alloc((Ov_ssize_t)size);
    if (op == nullptr)
        return nullptr;
    memcpy(op->ob_bytes, str, size + 1);
    return (OvObject *)op;
}

// The contents of a non-str argument, or the TypeError for it.
static int string_getbuffer(OvObject *op, char **s, Ov_ssize_t *len)
{
    OvErr_Format(OvExc_TypeError, "expected string or Unicode object, %.200s found",
                 Ov_TYPE(op)->tp_name);
    return -1;
}

Ov_ssize_t OvString_Size(OvObject *op)
{
    if (!OvString_Check(op)) {
        char *s;
        Ov_ssize_t len;
        if (string_getbuffer(op, &s, &len))
            return -1;
        return len;
    }
    return Ov_SIZE(op);
}

char *OvString_AsString(OvObject *op)
{
    if (!OvString_Check(op)) {
        char *s;
        Ov_ssize_t len;
        if (string_getbuffer(op, &s, &len))
            return nullptr;
        return s;
    }
    return as_str(op)->ob_bytes;
}

int OvString_AsStringAndSize(OvObject *obj, char **s, Ov_ssize_t *len)
{
    if (s == nullptr) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (!OvString_Check(obj)) {
        Ov_ssize_t n;
        if (string_getbuffer(obj, s, &n))
            return -1;
        if (len != nullptr)
            *len = n;
        else if ((Ov_ssize_t)strlen(*s) != n) {
            OvErr_SetString(OvExc_TypeError, "expected string without null bytes");
            return -1;
        }
        return 0;
    }
    *s = as_str(obj)->ob_bytes;
    if (len != nullptr)
        *len = Ov_SIZE(obj);
    else if ((Ov_ssize_t)strlen(*s) != Ov_SIZE(obj)) {
        OvErr_SetString(OvExc_TypeError, "expected string without null bytes");
        return -1;
    }
    return 0;
}

int _OvString_Resize(OvObject **pv, Ov_ssize_t newsize)
{
    OvObject *v = *pv;
    if (v == nullptr || !OvString_Check(v) || newsize < 0) {
        *pv = nullptr;
        Ov_XDECREF(v);
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (Ov_SIZE(v) == 0) {
        // The shared empty string (or any empty one) is never changed in place.
        if (newsize == 0)
            return 0;
        *pv = OvString_FromStringAndSize(nullptr, newsize);
        Ov_DECREF(v);
        return *pv == nullptr ? -1 : 0;
    }
    if (Ov_REFCNT(v) != 1 || as_str(v)->ob_interned != STR_NOT_INTERNED) {
        *pv = nullptr;
        Ov_DECREF(v);
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (newsize == 0) {
        *pv = empty_string();
        Ov_DECREF(v);
        return *pv == nullptr ? -1 : 0;
    }
    OvObject *nv = (OvObject *)OvObject_Realloc(v, (size_t)(Ov_TYPE(v)->tp_basicsize + newsize));
    if (nv == nullptr) {
        OvObject_Free(v);
        *pv = nullptr;
        OvErr_NoMemory();
        return -1;
    }
    OvStringObject *sv = as_str(nv);
    sv->ob_size = newsize;
    sv->ob_bytes[newsize] = '\0';
    sv->ob_hash = -1;
    *pv = nv;
    return 0;
}

// ---- Concatenation ----

OvObject *_OvString_Concat(OvObject *a, OvObject *b)
{
    if (!OvString_Check(b)) {
        OvErr_Format(OvExc_TypeError, "cannot concatenate 'str' and '%.200s' objects",
                     Ov_TYPE(b)->tp_name);
        return nullptr;
    }
    Ov_ssize_t na = Ov_SIZE(a), nb = Ov_SIZE(b);
    if ((na == 0 || nb == 0) && OvString_CheckExact(a) && OvString_CheckExact(b)) {
        OvObject *r = na == 0 ? b : a;
        Ov_INCREF(r);
        return r;
    }
    Ov_ssize_t size;
    if (na < 0 || nb < 0 || __builtin_add_overflow(na, nb, &size) || size > kStrMaxSize) {
        OvErr_SetString(OvExc_OverflowError, "strings are too large to concat");
        return nullptr;
    }
    OvStringObject *op = str_alloc(size);
    if (op == nullptr)
        return nullptr;
    memcpy(op->ob_bytes, as_str(a)->ob_bytes, (size_t)na);
    memcpy(op->ob_bytes + na, as_str(b)->ob_bytes, (size_t)nb);
    return (OvObject *)op;
}

void OvString_Concat(OvObject **pv, OvObject *w)
{
    if (*pv == nullptr)
        return;
    if (w == nullptr || !OvString_Check(*pv)) {
        Ov_CLEAR(*pv);
        return;
    }
    OvObject *v = _OvString_Concat(*pv, w);
    Ov_DECREF(*pv);
    *pv = v;
}

void OvString_ConcatAndDel(OvObject **pv, OvObject *w)
{
    OvString_Concat(pv, w);
    Ov_XDECREF(w);
}

// ---- Joining ----

OvObject *_OvString_Join(OvObject *sep, OvObject *x)
{
    const char *sepstr = as_str(sep)->ob_bytes;
    const Ov_ssize_t seplen = Ov_SIZE(sep);
    OvObject *seq = OvSequence_Fast(x, "can only join an iterable");
    if (seq == nullptr)
        return nullptr;
    const Ov_ssize_t seqlen = OvSequence_Fast_GET_SIZE(seq);
    if (seqlen == 0) {
        Ov_DECREF(seq);
        return OvString_FromString("");
    }
    OvObject **items = OvSequence_Fast_ITEMS(seq);
    if (seqlen == 1 && OvString_CheckExact(items[0])) {
        OvObject *item = items[0];
        Ov_INCREF(item);
        Ov_DECREF(seq);
        return item;
    }
    // Size the result first; the items cannot change meanwhile (no other code runs).
    Ov_ssize_t sz = 0;
    for (Ov_ssize_t i = 0; i < seqlen; i++) {
        OvObject *item = items[i];
        if (!OvString_Check(item)) {
            OvErr_Format(OvExc_TypeError, "sequence item %zd: expected string, %.80s found", i,
                         Ov_TYPE(item)->tp_name);
            Ov_DECREF(seq);
            return nullptr;
        }
        if (__builtin_add_overflow(sz, Ov_SIZE(item), &sz) ||
            (i != 0 && __builtin_add_overflow(sz, seplen, &sz))) {
            OvErr_SetString(OvExc_OverflowError, "join() result is too long for a Orvane string");
            Ov_DECREF(seq);
            return nullptr;
        }
    }
    OvObject *res = OvString_FromStringAndSize(nullptr, sz);
    if (res == nullptr) {
        Ov_DECREF(seq);
        return nullptr;
    }
    char *p = as_str(res)->ob_bytes;
    for (Ov_ssize_t i = 0; i < seqlen; i++) {
        if (i != 0 && seplen != 0) {
            memcpy(p, sepstr, (size_t)seplen);
            p += seplen;
        }
        Ov_ssize_t n = Ov_SIZE(items[i]);
        memcpy(p, as_str(items[i])->ob_bytes, (size_t)n);
        p += n;
    }
    Ov_DECREF(seq);
    return res;
}

// ---- Shared slots ----

int _OvString_Eq(OvObject *o1, OvObject *o2)
{
    Ov_ssize_t n = Ov_SIZE(o1);
    return n == Ov_SIZE(o2) && (n == 0 || ubytes(o1)[0] == ubytes(o2)[0]) &&
           memcmp(ubytes(o1), ubytes(o2), (size_t)n) == 0;
}

OvObject *OvString_Repr(OvObject *obj, int smartquotes)
{
    Ov_ssize_t length = Ov_SIZE(obj);
    if (length > (OV_SSIZE_T_MAX - 2) / 4) {
        OvErr_SetString(OvExc_OverflowError, "string is too large to make repr");
        return nullptr;
    }
    OvObject *v = OvString_FromStringAndSize(nullptr, 2 + 4 * length);
    if (v == nullptr)
        return nullptr;
    const unsigned char *s = ubytes(obj);
    char quote = '\'';
    if (smartquotes && memchr(s, '\'', (size_t)length) && !memchr(s, '"', (size_t)length))
        quote = '"';
    char *p = as_str(v)->ob_bytes;
    *p++ = quote;
    for (Ov_ssize_t i = 0; i < length; i++) {
        unsigned char c = s[i];
        if (c == (unsigned char)quote || c == '\\') {
            *p++ = '\\';
            *p++ = (char)c;
        } else if (c == '\t') {
            *p++ = '\\';
            *p++ = 't';
        } else if (c == '\n') {
            *p++ = '\\';
            *p++ = 'n';
        } else if (c == '\r') {
            *p++ = '\\';
            *p++ = 'r';
        } else if (c < ' ' || c >= 0x7f) {
            *p++ = '\\';
            *p++ = 'x';
            *p++ = hex_lower[c >> 4];
            *p++ = hex_lower[c & 0xF];
        } else {
            *p++ = (char)c;
        }
    }
    *p++ = quote;
    if (_OvString_Resize(&v, p - as_str(v)->ob_bytes) < 0)
        return nullptr;
    return v;
}

// ---- Interning ----

void OvString_InternInPlace(OvObject **p)
{
    OvObject *s = *p;
    if (s == nullptr || !OvString_Check(s))
        Ov_FatalError("OvString_InternInPlace: strings only please!");
    // Instances of subclasses could change their meaning; they are never interned.
    if (!OvString_CheckExact(s) || as_str(s)->ob_interned != STR_NOT_INTERNED)
        return;
    if (_Ov_interned_strings == nullptr) {
        _Ov_interned_strings = OvDict_New();
        if (_Ov_interned_strings == nullptr) {
            OvErr_Clear();  // the string simply stays uninterned
            return;
        }
    }
    OvObject *t = OvDict_GetItem(_Ov_interned_strings, s);
    if (t != nullptr) {
        Ov_INCREF(t);
        *p = t;
        Ov_DECREF(s);
        return;
    }
    if (OvDict_SetItem(_Ov_interned_strings, s, s) < 0) {
        OvErr_Clear();
        return;
    }
    // The table's references as key and as value are not counted.
    Ov_REFCNT(s) -= 2;
    as_str(s)->ob_interned = STR_INTERNED_MORTAL;
}

void OvString_InternImmortal(OvObject **p)
{
    OvString_InternInPlace(p);
    OvStringObject *s = as_str(*p);
    if (s->ob_interned != STR_INTERNED_IMMORTAL) {
        s->ob_interned = STR_INTERNED_IMMORTAL;
        Ov_INCREF(s);
    }
}

OvObject *OvString_InternFromString(const char *cp)
{
    OvObject *s = OvString_FromString(cp);
    if (s == nullptr)
        return nullptr;
    OvString_InternInPlace(&s);
    return s;
}

void OvString_Fini(void)
{
    for (int i = 0; i < 256; i++)
        Ov_CLEAR(_Ov_one_byte_strings[i]);
    Ov_CLEAR(_Ov_empty_string);
}

void _Ov_ReleaseInternedStrings(void)
{
    if (_Ov_interned_strings == nullptr || !OvDict_Check(_Ov_interned_strings))
        return;
    OvObject *keys = _OvDict_KeysList(_Ov_interned_strings);
    if (keys == nullptr || !OvList_Check(keys)) {
        OvErr_Clear();
        Ov_XDECREF(keys);
        return;
    }
    // Every entry gets its uncounted references back and becomes an ordinary string; those
    // nobody else holds die when the table is cleared.
    Ov_ssize_t n = OvList_GET_SIZE(keys);
    fprintf(stderr, "releasing %" PRId64 " interned strings\n", (int64_t)n);
    Ov_ssize_t mortal_size = 0, immortal_size = 0;
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvStringObject *s = as_str(OvList_GET_ITEM(keys, i));
        switch (s->ob_interned) {
        case STR_NOT_INTERNED:
            break;
        case STR_INTERNED_IMMORTAL:
            Ov_REFCNT(s) += 1;
            immortal_size += Ov_SIZE(s);
            break;
        case STR_INTERNED_MORTAL:
            Ov_REFCNT(s) += 2;
            mortal_size += Ov_SIZE(s);
            break;
        default:
            Ov_FatalError("Inconsistent interned string state.");
        }
        s->ob_interned = STR_NOT_INTERNED;
    }
    fprintf(stderr, "total size of all interned strings: %" PRId64 "/%" PRId64 " mortal/immortal\n",
            (int64_t)mortal_size, (int64_t)immortal_size);
    Ov_DECREF(keys);
    OvDict_Clear(_Ov_interned_strings);
    Ov_CLEAR(_Ov_interned_strings);
}

// ---- Message formatter ----

OvObject *OvString_FromFormatV(const char *format, va_list vargs)
{
    // First pass: an upper bound of the result's size; it reads the same arguments as the
    // second pass so that both walk the list alike.
    Ov_ssize_t n = 0;
    {
        va_list count;
        va_copy(count, vargs);
        for (const char *f = format; *f; f++) {
            if (*f != '%') {
                n++;
                continue;
            }
            const char *start = f;
            const char *q = f + 1;
            while (*q && *q != '%' && !is_ascii_letter((unsigned char)*q))
                q++;
            Width w;
            q = read_modifier(q, &w);
            bool stop = false;
            switch (*q) {
            case '%':
                n += 1;
                break;
            case 'c':
                (void)va_arg(count, int);
                n += 1;
                break;
            case 'd':
                (void)read_signed(&count, w);
                n += w == Width::long64 ? 21 : 20;
                break;
            case 'u':
                (void)read_unsigned(&count, w);
                n += w == Width::long64 ? 21 : 20;
                break;
            case 'i':
            case 'x':
                (void)va_arg(count, int);
                n += 20;
                break;
            case 'p':
                (void)va_arg(count, void *);
                n += 19;
                break;
            case 's':
                n += (Ov_ssize_t)strlen(va_arg(count, const char *));
                break;
            default:
                n += (Ov_ssize_t)strlen(start);
                stop = true;
                break;
            }
            if (stop)
                break;
            f = q;
        }
        va_end(count);
    }

    OvObject *string = OvString_FromStringAndSize(nullptr, n);
    if (string == nullptr)
        return nullptr;
    char *const begin = as_str(string)->ob_bytes;
    char *s = begin;
    va_list args;
    va_copy(args, vargs);

    // Second pass: write. Widths and flags never pad; a number before a conversion only caps
    // the length of a %s argument (a precision replaces it).
    for (const char *f = format; *f; f++) {
        if (*f != '%') {
            *s++ = *f;
            continue;
        }
        const char *start = f++;
        Ov_ssize_t cap = 0;
        while (is_ascii_digit((unsigned char)*f)) {
            if (cap < OV_SSIZE_T_MAX / 10)
                cap = cap * 10 + (*f - '0');
            f++;
        }
        if (*f == '.') {
            f++;
            cap = 0;
            while (is_ascii_digit((unsigned char)*f)) {
                if (cap < OV_SSIZE_T_MAX / 10)
                    cap = cap * 10 + (*f - '0');
                f++;
            }
        }
        while (*f && *f != '%' && !is_ascii_letter((unsigned char)*f))
            f++;
        Width w;
        f = read_modifier(f, &w);
        switch (*f) {
        case 'c':
            *s++ = (char)va_arg(args, int);
            break;
        case 'd':
            s = put_signed(s, read_signed(&args, w));
            break;
        case 'u':
            s = put_unsigned(s, read_unsigned(&args, w));
            break;
        case 'i':
            s = put_signed(s, va_arg(args, int));
            break;
        case 'x':
            s = put_hex(s, (uint32_t)va_arg(args, int));
            break;
        case 's': {
            const char *t = va_arg(args, const char *);
            size_t len = cap > 0 ? strnlen(t, (size_t)cap) : strlen(t);
            memcpy(s, t, len);
            s += len;
            break;
        }
        case 'p': {
            // The host's pointer text has no prefix: "0x" goes in front of its digits.
            *s++ = '0';
            *s++ = 'x';
            OvPlat_FormatPointer(s, va_arg(args, void *));
            s += 16;
            break;
        }
        case '%':
            *s++ = '%';
            break;
        default: {
            // An unknown conversion: the rest of the format is copied as it is.
            size_t len = strlen(start);
            memcpy(s, start, len);
            s += len;
            goto end;
        }
        }
    }
end:
    va_end(args);
    if (_OvString_Resize(&string, s - begin) < 0)
        return nullptr;
    return string;
}

OvObject *OvString_FromFormat(const char *format, ...)
{
    va_list vargs;
    va_start(vargs, format);
    OvObject *ret = OvString_FromFormatV(format, vargs);
    va_end(vargs);
    return ret;
}

// ---- Backslash escapes ----

OvObject *OvString_DecodeEscape(const char *s, Ov_ssize_t len, const char *errors,
                                Ov_ssize_t unicode, const char *recode_encoding)
{
    (void)unicode;
    Ov_ssize_t room = len;
    if (recode_encoding != nullptr) {
        if (len > OV_SSIZE_T_MAX / 4) {
            OvErr_SetString(OvExc_OverflowError, "string is too large");
            return nullptr;
        }
        room = 4 * len;
    }
    OvObject *v = OvString_FromStringAndSize(nullptr, room);
    if (v == nullptr)
        return nullptr;
    char *const begin = as_str(v)->ob_bytes;
    char *p = begin;
    const char *end = s + len;
    while (s < end) {
        if (*s != '\\') {
            *p++ = *s++;
            continue;
        }
        s++;
        if (s == end) {
            OvErr_SetString(OvExc_ValueError, "Trailing \\ in string");
            goto failed;
        }
        switch (*s++) {
        case '\n':
            break;
        case '\\':
            *p++ = '\\';
            break;
        case '\'':
            *p++ = '\'';
            break;
        case '"':
            *p++ = '"';
            break;
        case 'b':
            *p++ = '\b';
            break;
        case 'f':
            *p++ = '\014';
            break;
        case 't':
            *p++ = '\t';
            break;
        case 'n':
            *p++ = '\n';
            break;
        case 'r':
            *p++ = '\r';
            break;
        case 'v':
            *p++ = '\013';
            break;
        case 'a':
            *p++ = '\007';
            break;
        case '0': case '1': case '2': case '3':
        case '4': case '5': case '6': case '7': {
            unsigned c = (unsigned)(s[-1] - '0');
            if (s < end && *s >= '0' && *s <= '7') {
                c = (c << 3) + (unsigned)(*s++ - '0');
                if (s < end && *s >= '0' && *s <= '7')
                    c = (c << 3) + (unsigned)(*s++ - '0');
            }
            *p++ = (char)(c & 0xFF);
            break;
        }
        case 'x':
            if (s + 1 < end && hex_value((unsigned char)s[0]) >= 0 &&
                hex_value((unsigned char)s[1]) >= 0) {
                *p++ = (char)((hex_value((unsigned char)s[0]) << 4) | hex_value((unsigned char)s[1]));
                s += 2;
                break;
            }
            if (errors == nullptr || strcmp(errors, "strict") == 0) {
                OvErr_SetString(OvExc_ValueError, "invalid \\x escape");
                goto failed;
            }
            if (strcmp(errors, "replace") == 0) {
                *p++ = '?';
            } else if (strcmp(errors, "ignore") != 0) {
                OvErr_Format(OvExc_ValueError, "decoding error; unknown error handling code: %.400s",
                             errors);
                goto failed;
            }
            // The broken escape is dropped together with one hexadecimal digit after it.
            if (s < end && hex_value((unsigned char)*s) >= 0)
                s++;
            break;
        default:
            // Not an escape: the backslash stays and the byte is read again as ordinary.
            *p++ = '\\';
            s--;
            break;
        }
    }
    if (p - begin < room && _OvString_Resize(&v, p - begin) < 0)
        return nullptr;
    return v;
failed:
    Ov_DECREF(v);
    return nullptr;
}

}  // extern "C"

// ---- The type's slots ----

namespace {

void string_dealloc(OvObject *op)
{
    switch (as_str(op)->ob_interned) {
    case STR_NOT_INTERNED:
        break;
    case STR_INTERNED_MORTAL:
        // Restore the table's two uncounted references before it drops them.
        Ov_REFCNT(op) = 3;
        if (OvDict_DelItem(_Ov_interned_strings, op) != 0)
            Ov_FatalError("deletion of interned string failed");
        break;
    case STR_INTERNED_IMMORTAL:
        Ov_FatalError("Immortal interned string died.");
    default:
        Ov_FatalError("Inconsistent interned string state.");
    }
    Ov_TYPE(op)->tp_free(op);
}

// Writes the bytes as the repr would show them, quoted.
void print_quoted(const unsigned char *s, Ov_ssize_t n, FILE *fp)
{
    int quote = '\'';
    if (memchr(s, '\'', (size_t)n) && !memchr(s, '"', (size_t)n))
        quote = '"';
    fputc(quote, fp);
    for (Ov_ssize_t i = 0; i < n; i++) {
        unsigned char c = s[i];
        if (c == quote || c == '\\') {
            fputc('\\', fp);
            fputc(c, fp);
        } else if (c == '\t') {
            fputs("\\t", fp);
        } else if (c == '\n') {
            fputs("\\n", fp);
        } else if (c == '\r') {
            fputs("\\r", fp);
        } else if (c < ' ' || c >= 0x7f) {
            char esc[4] = {'\\', 'x', hex_lower[c >> 4], hex_lower[c & 0xF]};
            fwrite(esc, 1, 4, fp);
        } else {
            fputc(c, fp);
        }
    }
    fputc(quote, fp);
}

int string_print(OvObject *op, FILE *fp, int flags)
{
    const unsigned char *data = ubytes(op);
    Ov_ssize_t size = Ov_SIZE(op);
    if (flags & Ov_PRINT_RAW) {
        // One write at most 2^31 - 1 bytes long.
        while (size > (Ov_ssize_t)INT32_MAX) {
            fwrite(data, 1, 0x7FFFC000, fp);
            data += 0x7FFFC000;
            size -= 0x7FFFC000;
        }
        fwrite(data, 1, (size_t)size, fp);
        return 0;
    }
    print_quoted(data, size, fp);
    return 0;
}

OvObject *string_repr(OvObject *op) { return OvString_Repr(op, 1); }

OvObject *string_str(OvObject *s)
{
    if (OvString_CheckExact(s)) {
        Ov_INCREF(s);
        return s;
    }
    return OvString_FromStringAndSize(as_str(s)->ob_bytes, Ov_SIZE(s));
}

Ov_long string_hash(OvObject *op)
{
    OvStringObject *a = as_str(op);
    if (a->ob_hash != -1)
        return a->ob_hash;
    a->ob_hash = _Ov_HashUnits((const unsigned char *)a->ob_bytes, a->ob_size);
    return a->ob_hash;
}

OvObject *string_richcompare(OvObject *a, OvObject *b, int op)
{
    if (!OvString_Check(a) || !OvString_Check(b))
        Ov_RETURN_NOTIMPLEMENTED;
    bool result;
    if (a == b) {
        switch (op) {
        case Ov_LE:
        case Ov_EQ:
        case Ov_GE:
            result = true;
            break;
        case Ov_LT:
        case Ov_NE:
        case Ov_GT:
            result = false;
            break;
        default:
            Ov_RETURN_NOTIMPLEMENTED;
        }
    } else if (op == Ov_EQ) {
        result = _OvString_Eq(a, b);
    } else {
        Ov_ssize_t na = Ov_SIZE(a), nb = Ov_SIZE(b);
        Ov_ssize_t min_len = na < nb ? na : nb;
        int c = 0;
        if (min_len > 0) {
            c = (int)ubytes(a)[0] - (int)ubytes(b)[0];
            if (c == 0)
                c = memcmp(ubytes(a), ubytes(b), (size_t)min_len);
        }
        if (c == 0)
            c = na < nb ? -1 : na > nb ? 1 : 0;
        switch (op) {
        case Ov_LT:
            result = c < 0;
            break;
        case Ov_LE:
            result = c <= 0;
            break;
        case Ov_NE:
            result = c != 0;
            break;
        case Ov_GT:
            result = c > 0;
            break;
        case Ov_GE:
            result = c >= 0;
            break;
        default:
            Ov_RETURN_NOTIMPLEMENTED;
        }
    }
    OvObject *r = result ? Ov_True : Ov_False;
    Ov_INCREF(r);
    return r;
}

Ov_ssize_t string_length(OvObject *a) { return Ov_SIZE(a); }

OvObject *string_concat(OvObject *a, OvObject *b) { return _OvString_Concat(a, b); }

OvObject *string_repeat(OvObject *a, Ov_ssize_t n)
{
    Ov_ssize_t len = Ov_SIZE(a);
    if (n < 0)
        n = 0;
    if (n != 0 && len > OV_SSIZE_T_MAX / n) {
        OvErr_SetString(OvExc_OverflowError, "repeated string is too long");
        return nullptr;
    }
    Ov_ssize_t size = len * n;
    if (size == len && OvString_CheckExact(a)) {
        Ov_INCREF(a);
        return a;
    }
    if (size > kStrMaxSize) {
        OvErr_SetString(OvExc_OverflowError, "repeated string is too long");
        return nullptr;
    }
    OvStringObject *op = str_alloc(size);
    if (op == nullptr)
        return nullptr;
    if (len == 1) {
        memset(op->ob_bytes, as_str(a)->ob_bytes[0], (size_t)n);
    } else if (size > 0) {
        // Copy once, then double the filled part until the length is reached.
        memcpy(op->ob_bytes, as_str(a)->ob_bytes, (size_t)len);
        Ov_ssize_t filled = len;
        while (filled < size) {
            Ov_ssize_t j = filled < size - filled ? filled : size - filled;
            memcpy(op->ob_bytes + filled, op->ob_bytes, (size_t)j);
            filled += j;
        }
    }
    return (OvObject *)op;
}

OvObject *string_item(OvObject *a, Ov_ssize_t i)
{
    if (i < 0 || i >= Ov_SIZE(a)) {
        OvErr_SetString(OvExc_IndexError, "string index out of range");
        return nullptr;
    }
    return one_byte_string(ubytes(a)[i]);
}

OvObject *string_slice(OvObject *a, Ov_ssize_t i, Ov_ssize_t j)
{
    Ov_ssize_t size = Ov_SIZE(a);
    if (j < 0)
        j = 0;
    if (j > size)
        j = size;
    if (i <= 0 && j == size && OvString_CheckExact(a)) {
        Ov_INCREF(a);
        return a;
    }
    if (i < 0)
        i = 0;
    if (j < i)
        j = i;
    return OvString_FromStringAndSize(as_str(a)->ob_bytes + i, j - i);
}

OvObject *string_subscript(OvObject *self, OvObject *item)
{
    const Ov_ssize_t size = Ov_SIZE(self);
    if (OvIndex_Check(item)) {
        Ov_ssize_t i = OvNumber_AsSsize_t(item, OvExc_IndexError);
        if (i == -1 && OvErr_Occurred())
            return nullptr;
        if (i < 0)
            i += size;
        return string_item(self, i);
    }
    if (OvSlice_Check(item)) {
        Ov_ssize_t start, stop, step;
        if (_OvSlice_Unpack(item, &start, &stop, &step) < 0)
            return nullptr;
        Ov_ssize_t slicelength = _OvSlice_AdjustIndices(size, &start, &stop, step);
        if (slicelength <= 0)
            return OvString_FromStringAndSize("", 0);
        const char *src = as_str(self)->ob_bytes;
        if (step == 1) {
            if (start == 0 && slicelength == size && OvString_CheckExact(self)) {
                Ov_INCREF(self);
                return self;
            }
            return OvString_FromStringAndSize(src + start, slicelength);
        }
        if (slicelength == 1)
            return one_byte_string((unsigned char)src[start]);
        // Gathered straight into the result; every index visited lies inside the string.
        OvStringObject *op = str_alloc(slicelength);
        if (op == nullptr)
            return nullptr;
        Ov_ssize_t cur = start;
        for (Ov_ssize_t i = 0;;) {
            op->ob_bytes[i] = src[cur];
            if (++i == slicelength)
                break;
            cur += step;
        }
        return (OvObject *)op;
    }
    OvErr_Format(OvExc_TypeError, "string indices must be integers, not %.200s",
                 Ov_TYPE(item)->tp_name);
    return nullptr;
}

Ov_ssize_t string_buffer_getreadbuf(OvObject *self, Ov_ssize_t index, void **ptr)
{
    if (index != 0) {
        OvErr_SetString(OvExc_SystemError, "accessing non-existent string segment");
        return -1;
    }
    *ptr = (void *)as_str(self)->ob_bytes;
    return Ov_SIZE(self);
}

Ov_ssize_t string_buffer_getwritebuf(OvObject *, Ov_ssize_t, void **)
{
    OvErr_SetString(OvExc_TypeError, "Cannot use string as modifiable buffer");
    return -1;
}

Ov_ssize_t string_buffer_getsegcount(OvObject *self, Ov_ssize_t *lenp)
{
    if (lenp != nullptr)
        *lenp = Ov_SIZE(self);
    return 1;
}

Ov_ssize_t string_buffer_getcharbuf(OvObject *self, Ov_ssize_t index, char **ptr)
{
    if (index != 0) {
        OvErr_SetString(OvExc_SystemError, "accessing non-existent string segment");
        return -1;
    }
    *ptr = as_str(self)->ob_bytes;
    return Ov_SIZE(self);
}

int string_buffer_getbuffer(OvObject *self, Ov_buffer *view, int flags)
{
    return OvBuffer_FillInfo(view, self, (void *)as_str(self)->ob_bytes, Ov_SIZE(self), 1, flags);
}

int string_contains(OvObject *str_obj, OvObject *sub_obj)
{
    if (!OvString_Check(sub_obj)) {
        OvErr_Format(OvExc_TypeError, "'in <string>' requires string as left operand, not %.200s",
                     Ov_TYPE(sub_obj)->tp_name);
        return -1;
    }
    return stringlib::substring_contains<stringlib::StrInstance>(str_obj, sub_obj);
}

OvSequenceMethods string_as_sequence = {
    .sq_length = string_length,
    .sq_concat = string_concat,
    .sq_repeat = string_repeat,
    .sq_item = string_item,
    .sq_slice = string_slice,
    .sq_contains = string_contains,
};

OvMappingMethods string_as_mapping = {
    .mp_length = string_length,
    .mp_subscript = string_subscript,
};

OvBufferProcs string_as_buffer = {
    .bf_getreadbuffer = string_buffer_getreadbuf,
    .bf_getwritebuffer = string_buffer_getwritebuf,
    .bf_getsegcount = string_buffer_getsegcount,
    .bf_getcharbuffer = string_buffer_getcharbuf,
    .bf_getbuffer = string_buffer_getbuffer,
};

OvObject *basestring_new(OvTypeObject *, OvObject *, OvObject *)
{
    OvErr_SetString(OvExc_TypeError, "The basestring type cannot be instantiated");
    return nullptr;
}

// format(s, format_spec) for text. A unicode format string is encoded with the default
// encoding once unicode exists.
OvObject *string__format__(OvObject *self, OvObject *args)
{
    OvObject *format_spec;
    if (!OvArg_ParseTuple(args, "O:__format__", &format_spec))
        return nullptr;
    if (!OvString_Check(format_spec)) {
        OvErr_Format(OvExc_TypeError, "__format__ arg must be str or unicode, not %s",
                     Ov_TYPE(format_spec)->tp_name);
        return nullptr;
    }
    OvObject *spec = OvObject_Str(format_spec);
    if (spec == nullptr)
        return nullptr;
    OvObject *result = _OvBytes_FormatAdvanced(self, OvString_AS_STRING(spec), OvString_GET_SIZE(spec));
    Ov_DECREF(spec);
    return result;
}

OvMethodDef string_methods[] = {
    {"__format__", string__format__, METH_VARARGS, "S.__format__(format_spec) -> string"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" {

OvTypeObject OvBaseString_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "basestring",
    .tp_basicsize = 0,
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "Type basestring cannot be instantiated; it is the base for str and unicode.",
    .tp_base = &OvBaseObject_Type,
    .tp_new = basestring_new,
};

OvTypeObject OvString_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "str",
    .tp_basicsize = kStrBasicSize,
    .tp_itemsize = 1,
    .tp_dealloc = string_dealloc,
    .tp_print = string_print,
    .tp_repr = string_repr,
    .tp_as_sequence = &string_as_sequence,
    .tp_as_mapping = &string_as_mapping,
    .tp_hash = string_hash,
    .tp_str = string_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_as_buffer = &string_as_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_HAVE_NEWBUFFER | Ov_TPFLAGS_STRING_SUBCLASS,
    .tp_doc = "str(object='') -> string\n\nReturn a nice string representation of the object.\n"
              "If the argument is a string, the return value is the same object.",
    .tp_richcompare = string_richcompare,
    .tp_methods = string_methods,
    .tp_base = &OvBaseString_Type,
    .tp_free = OvObject_Free,
};

}  // extern "C"
