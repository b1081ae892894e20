// The message-digest objects of _md5, _sha, _sha256 and _sha512: one block-hash core over a
// pending block and a 64-bit bit count, and one set of methods and attributes that each
// module's algorithm plugs into.
//
// An algorithm is a class with
//   using Word = uint32_t or uint64_t;  static constexpr int words, block, length_field;
//   static constexpr bool big_endian;   // byte order of the block words, length and digest
//   static void compress(Word *state, const unsigned char *block);
//   static int block_size();            // the block_size attribute
//   static const char *name(int digestsize);
#ifndef OV_INTERNAL_HASHOBJECT_H
#define OV_INTERNAL_HASHOBJECT_H

#include <climits>
#include <cstdint>
#include <cstring>

#include "internal/core.h"
#include "structmember.h"

namespace ovhash {

template <typename Word>
inline Word load_word(const unsigned char *p, bool big_endian)
{
    Word w;
    memcpy(&w, p, sizeof w);  // this host is little-endian
    if (big_endian) {
        if constexpr (sizeof(Word) == 8)
            w = __builtin_bswap64(w);
        else
            w = __builtin_bswap32(w);
    }
    return w;
}

template <typename Word>
inline void store_word(unsigned char *p, Word w, bool big_endian)
{
    for (size_t i = 0; i < sizeof(Word); i++)
        p[i] = (unsigned char)(w >> (8 * (big_endian ? sizeof(Word) - 1 - i : i)));
}

inline uint32_t rotl32(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t rotr32(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

inline uint64_t rotr64(uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

template <typename Algo>
struct State {
    typename Algo::Word state[Algo::words];
    uint32_t count_lo, count_hi;  // message length in bits, modulo 2^64
    unsigned char data[Algo::block];
    int local;                    // pending bytes in data
    int digestsize;
};

// One piece of at most INT_MAX bytes: the bit count, the pending block, whole blocks copied
// into the data block one at a time, and the rest kept.
template <typename Algo>
void feed_piece(State<Algo> &s, const unsigned char *p, int len)
{
    uint32_t lo = s.count_lo + ((uint32_t)len << 3);
    if (lo < s.count_lo)
        s.count_hi++;
    s.count_lo = lo;
    s.count_hi += (uint32_t)len >> 29;
    if (s.local != 0) {
        int take = Algo::block - s.local;
        if (take > len)
            take = len;
        memcpy(s.data + s.local, p, (size_t)take);
        s.local += take;
        p += take;
        len -= take;
        if (s.local < Algo::block)
            return;
        Algo::compress(s.state, s.data);
        s.local = 0;
    }
    while (len >= Algo::block) {
        memcpy(s.data, p, Algo::block);
        Algo::compress(s.state, s.data);
        p += Algo::block;
        len -= Algo::block;
    }
    memcpy(s.data, p, (size_t)len);
    s.local = len;
}

template <typename Algo>
void feed(State<Algo> &s, const void *data, Ov_ssize_t len)
{
    const unsigned char *p = (const unsigned char *)data;
    while (len > 0) {
        int piece = len > INT_MAX ? INT_MAX : (int)len;
        feed_piece(s, p, piece);
        p += piece;
        len -= piece;
    }
}

// The digest of a copy of the state: 0x80, zeros up to the length field, the bit count, and
// the state words; digestsize bytes go to out.
template <typename Algo>
void finish(State<Algo> s, unsigned char *out)
{
    const int field_at = Algo::block - Algo::length_field;
    uint32_t lo = s.count_lo, hi = s.count_hi;
    s.data[s.local++] = 0x80;
    if (s.local > field_at) {
        memset(s.data + s.local, 0, (size_t)(Algo::block - s.local));
        Algo::compress(s.state, s.data);
        s.local = 0;
    }
    memset(s.data + s.local, 0, (size_t)(Algo::block - s.local));
    unsigned char *field = s.data + Algo::block - 8;
    if (Algo::big_endian) {
        store_word<uint32_t>(field, hi, true);
        store_word<uint32_t>(field + 4, lo, true);
    } else {
        store_word<uint32_t>(field, lo, false);
        store_word<uint32_t>(field + 4, hi, false);
    }
    Algo::compress(s.state, s.data);
    unsigned char full[Algo::words * sizeof(typename Algo::Word)];
    for (int i = 0; i < Algo::words; i++)
        store_word(full + i * sizeof(typename Algo::Word), s.state[i], Algo::big_endian);
    memcpy(out, full, (size_t)s.digestsize);
}

template <typename Algo>
struct Object {
    OvObject_HEAD
    State<Algo> s;
};

// The methods and attributes every digest object has.
template <typename Algo>
struct Protocol {
    using Obj = Object<Algo>;

    static void dealloc(OvObject *self)
    {
        OvObject_Del(self);
    }

    static OvObject *update(OvObject *self, OvObject *args)
    {
        Ov_buffer view;
        if (!OvArg_ParseTuple(args, "s*:update", &view))
            return nullptr;
        feed(((Obj *)self)->s, view.buf, view.len);
        OvBuffer_Release(&view);
        Ov_RETURN_NONE;
    }

    static OvObject *digest(OvObject *self, OvObject *)
    {
        unsigned char out[Algo::words * sizeof(typename Algo::Word)];
        const State<Algo> &s = ((Obj *)self)->s;
        finish(s, out);
        return OvString_FromStringAndSize((const char *)out, s.digestsize);
    }

    static OvObject *hexdigest(OvObject *self, OvObject *)
    {
        static const char hexdigits[] = "0123456789abcdef";
        unsigned char out[Algo::words * sizeof(typename Algo::Word)];
        const State<Algo> &s = ((Obj *)self)->s;
        finish(s, out);
        OvObject *rv = OvString_FromStringAndSize(nullptr, 2 * (Ov_ssize_t)s.digestsize);
        if (rv == nullptr)
            return nullptr;
        char *p = OvString_AS_STRING(rv);
        for (int i = 0; i < s.digestsize; i++) {
            *p++ = hexdigits[out[i] >> 4];
            *p++ = hexdigits[out[i] & 0x0F];
        }
        return rv;
    }

    static OvObject *copy(OvObject *self, OvObject *)
    {
        Obj *o = OvObject_New(Obj, Ov_TYPE(self));
        if (o == nullptr)
            return nullptr;
        o->s = ((Obj *)self)->s;
        return (OvObject *)o;
    }

    static OvObject *get_block_size(OvObject *, void *)
    {
        return OvInt_FromLong(Algo::block_size());
    }

    static OvObject *get_name(OvObject *self, void *)
    {
        return OvString_FromString(Algo::name(((Obj *)self)->s.digestsize));
    }

    static inline OvMethodDef methods[] = {
        {"copy", copy, METH_NOARGS, "Return a copy of the hashing object."},
        {"digest", digest, METH_NOARGS, "Return the digest value as a string of binary data."},
        {"hexdigest", hexdigest, METH_NOARGS,
         "Return the digest value as a string of hexadecimal digits."},
        {"update", update, METH_VARARGS, "Update this hashing object's state with the provided string."},
        {nullptr, nullptr, 0, nullptr},
    };

    static inline OvGetSetDef getsets[] = {
        {"block_size", get_block_size, nullptr, nullptr, nullptr},
        {"name", get_name, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };

    static inline OvMemberDef members[] = {
        {"digest_size", T_INT, offsetof(Obj, s) + offsetof(State<Algo>, digestsize), READONLY,
         nullptr},
        {"digestsize", T_INT, offsetof(Obj, s) + offsetof(State<Algo>, digestsize), READONLY,
         nullptr},
        {nullptr, 0, 0, 0, nullptr},
    };

    // A digest type of the given name: not subclassable, not collected.
    static constexpr OvTypeObject make_type(const char *tp_name)
    {
        return OvTypeObject{
            .ob_refcnt = 1,
            .ob_type = nullptr,
            .ob_size = 0,
            .tp_name = tp_name,
            .tp_basicsize = sizeof(Obj),
            .tp_itemsize = 0,
            .tp_dealloc = dealloc,
            .tp_getattro = OvObject_GenericGetAttr,
            .tp_flags = Ov_TPFLAGS_DEFAULT,
            .tp_methods = methods,
            .tp_members = members,
            .tp_getset = getsets,
        };
    }

    // A new object with the initial words, fed with the optional argument's bytes.
    static OvObject *construct(OvTypeObject *type, const typename Algo::Word *initial,
                               int digestsize, OvObject *args, OvObject *kwds,
                               const char *const *kwlist)
    {
        Ov_buffer view;
        view.buf = nullptr;
        view.len = 0;
        view.obj = nullptr;
        if (kwlist == nullptr ? !OvArg_ParseTuple(args, "|s*:new", &view)
                              : !OvArg_ParseTupleAndKeywords(args, kwds, "|s*:new",
                                                             (char **)kwlist, &view))
            return nullptr;
        Obj *o = OvObject_New(Obj, type);
        if (o == nullptr) {
            OvBuffer_Release(&view);
            return nullptr;
        }
        memcpy(o->s.state, initial, sizeof(o->s.state));
        o->s.count_lo = o->s.count_hi = 0;
        o->s.local = 0;
        o->s.digestsize = digestsize;
        if (OvErr_Occurred()) {
            Ov_DECREF(o);
            o = nullptr;
        } else if (view.len > 0) {
            feed(o->s, view.buf, view.len);
        }
        OvBuffer_Release(&view);
        return (OvObject *)o;
    }
};

}  // namespace ovhash

#endif
