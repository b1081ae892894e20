// The _random module: the type Random, a 32-bit Mersenne Twister (MT19937) with the reference
// seeding routines, from which the language's random facilities draw.
#include "internal/core.h"
#include "internal/modinit.h"

#include <cstdint>
#include <cstring>
#include <ctime>

// Keeps a Mersenne Twister state of 624 words per object and turns it into floats or integers of a
// chosen bit length. Both kinds of draw go through genrand_int32, which hands out tempered words
// one by one and renews the whole block when the index reaches N, so mixing the calls moves one
// shared sequence. Seeding and jumpahead rewrite the words and set the index to N, which makes the
// next draw renew the block first. Construction seeds the object before returning it. A saved
// state is the words followed by the index, and restoring it resumes the sequence at the same
// place.
OV_SOURCE_FILE("Modules\\_randommodule");

namespace {

// The recurrence for word k mixes in word k + M, counted modulo N; the two masks split a word into
// its top bit and its lower 31 bits.
constexpr int N = 624;
constexpr int M = 397;
constexpr uint32_t matrix_a = 0x9908b0dfU;
constexpr uint32_t upper_mask = 0x80000000U;
constexpr uint32_t lower_mask = 0x7fffffffU;

struct RandomObject {
    OvObject_HEAD
    uint32_t state[N];
    int32_t index;  // next word to temper; N means the state must be regenerated first
};

// Declared ahead of its definition because random_new compares against it, while the type itself
// refers to random_new.
extern OvTypeObject Random_Type;

inline RandomObject *as_random(OvObject *o) { return (RandomObject *)o; }

// One step of the recurrence for word k from words k and k1, with word km mixed in.
inline uint32_t twist(uint32_t k, uint32_t k1, uint32_t km)
{
    // With k = 0x80000000, k1 = 3 and km = 0, y is 0x80000003; shifted it gives 0x40000001, and as
    // y is odd the result is that xor matrix_a, 0xd908b0de.
    uint32_t y = (k & upper_mask) | (k1 & lower_mask);
    return km ^ (y >> 1) ^ ((y & 1U) ? matrix_a : 0U);
}

// The next 32-bit output.
uint32_t genrand_int32(RandomObject *self)
{
    uint32_t *mt = self->state;
    if (self->index >= N) {
        int k = 0;
        // The block is renewed in place, so the order matters: up to k = 226 the mixed-in word k +
        // 397 is still an old one.
        for (; k < N - M; k++)
            mt[k] = twist(mt[k], mt[k + 1], mt[k + M]);
        // From k = 227 the mixed-in word is k - 227, already renewed by the loop above.
        for (; k < N - 1; k++)
            mt[k] = twist(mt[k], mt[k + 1], mt[k + M - N]);
        // The last word wraps round: its successor is the renewed word 0.
        mt[N - 1] = twist(mt[N - 1], mt[0], mt[M - 1]);
        self->index = 0;
    }
    uint32_t y = mt[self->index++];
    // Tempering changes only the copy in y; the state must keep the raw word for the next renewal.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

// Seeding from one 32-bit value.
void init_genrand(RandomObject *self, uint32_t s)
{
    uint32_t *mt = self->state;
    mt[0] = s;
    // The unsigned arithmetic wraps modulo 2^32, and adding i makes the words differ even for a
    // seed of 0.
    for (uint32_t i = 1; i < (uint32_t)N; i++)
        mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
    self->index = N;
}

// Seeding from a key of n >= 1 words.
void init_by_array(RandomObject *self, const uint32_t *key, size_t n)
{
    uint32_t *mt = self->state;
    init_genrand(self, 19650218U);
    size_t i = 1, j = 0;
    // The larger of n and N rounds, so that each key word and each state word takes part. A key of
    // one word runs 624 rounds with j staying 0; a key of 1000 words passes over the state more
    // than once.
    for (size_t k = n > (size_t)N ? n : (size_t)N; k > 0; k--) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + key[j] + (uint32_t)j;
        i++;
        j++;
        if (i >= (size_t)N) {
            // Word 0 becomes a copy of the last word, so that mt[i - 1] continues the chain when i
            // restarts at 1.
            mt[0] = mt[N - 1];
            i = 1;
        }
        if (j >= n)
            j = 0;
    }
    // Goes on from the i where the first loop stopped: 2 for keys of up to 624 words, since round
    // 623 wraps to 1.
    for (int k = N - 1; k > 0; k--) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - (uint32_t)i;
        i++;
        if (i >= (size_t)N) {
            mt[0] = mt[N - 1];
            i = 1;
        }
    }
    mt[0] = 0x80000000U;  // the state is never all zero
}

OvObject *random_random(OvObject *self, OvObject *)
{
    // Two statements: the first word gives the high bits.
    uint32_t a = genrand_int32(as_random(self)) >> 5;
    // The top 27 and 26 bits make a 53-bit integer a * 2^26 + b, divided by 2^53. The largest is
    // (2^53 - 1) / 2^53, so 1.0 never comes out.
    uint32_t b = genrand_int32(as_random(self)) >> 6;
    return OvFloat_FromDouble((a * 67108864.0 + b) * (1.0 / 9007199254740992.0));
}

// The magnitude of a seed as an int or long: the base type's own absolute value for integers,
// the unsigned 32-bit hash for anything else.
OvObject *seed_magnitude(OvObject *arg)
{
    // Taking the absolute value makes 5 and -5 the same seed.
    if (OvInt_Check(arg))
        return OvInt_Type.tp_as_number->nb_absolute(arg);
    if (OvLong_Check(arg))
        return OvLong_Type.tp_as_number->nb_absolute(arg);
    Ov_long hash = OvObject_Hash(arg);
    // A hash of -1 counts as a failure only with an exception set.
    if (hash == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return OvLong_FromUnsignedLong((Ov_ulong)hash);
}

// The 32-bit words of a non-negative n, least significant first; [0] for zero. The caller
// frees the array with OvMem_Free.
uint32_t *seed_key(OvObject *n, size_t *count)
{
    OvObject *mask = OvLong_FromUnsignedLong(0xffffffffU);
    OvObject *shift = OvInt_FromLong(32);
    size_t room = 8, used = 0;
    uint32_t *key = (uint32_t *)OvMem_Malloc(room * sizeof(uint32_t));
    // Takes a reference of its own, because n is replaced by its shifted value in each round and
    // both exits release it. For n = 2^32 + 5 the key becomes 5, 1. A negative n would never shift
    // down to zero.
    Ov_INCREF(n);
    if (mask == nullptr || shift == nullptr || key == nullptr) {
        if (key == nullptr && mask != nullptr && shift != nullptr)
            OvErr_NoMemory();
        goto fail;
    }
    for (;;) {
        int more = OvObject_IsTrue(n);
        if (more < 0)
            goto fail;
        if (more == 0)
            break;
        OvObject *word = OvNumber_And(n, mask);
        if (word == nullptr)
            goto fail;
        Ov_ulong w = OvLong_AsUnsignedLong(word);
        Ov_DECREF(word);
        // The word 0xffffffff can equal the error value where Ov_ulong has 32 bits, so the
        // exception decides.
        if (w == (Ov_ulong)-1 && OvErr_Occurred() != nullptr)
            goto fail;
        OvObject *rest = OvNumber_Rshift(n, shift);
        if (rest == nullptr)
            goto fail;
        Ov_DECREF(n);
        n = rest;
        if (used >= room) {
            size_t bigger = room * 2;
            uint32_t *grown = nullptr;
            // The result goes to a separate pointer: when growing fails, the old array is still
            // owned and is freed at fail.
            if (bigger > room && bigger <= (size_t)OV_SSIZE_T_MAX / sizeof(uint32_t))
                grown = (uint32_t *)OvMem_Realloc(key, bigger * sizeof(uint32_t));
            if (grown == nullptr) {
                OvErr_NoMemory();
                goto fail;
            }
            key = grown;
            room = bigger;
        }
        key[used++] = (uint32_t)w;
    }
    if (used == 0)
        key[used++] = 0;
    Ov_DECREF(n);
    Ov_DECREF(mask);
    Ov_DECREF(shift);
    *count = used;
    return key;
fail:
    Ov_DECREF(n);
    Ov_XDECREF(mask);
    Ov_XDECREF(shift);
    OvMem_Free(key);
    return nullptr;
}

OvObject *random_seed(OvObject *self, OvObject *args)
{
    OvObject *arg = nullptr;
    if (!OvArg_UnpackTuple(args, "seed", 0, 1, &arg))
        return nullptr;
    // No argument and None both seed from the clock, cut to 32 bits. This goes through
    // init_genrand, so passing the same number explicitly gives a different state.
    if (arg == nullptr || arg == Ov_None) {
        init_genrand(as_random(self), (uint32_t)(uint64_t)time(nullptr));
        Ov_RETURN_NONE;
    }
    OvObject *n = seed_magnitude(arg);
    if (n == nullptr)
        return nullptr;
    size_t count;
    uint32_t *key = seed_key(n, &count);
    Ov_DECREF(n);
    if (key == nullptr)
        return nullptr;
    init_by_array(as_random(self), key, count);
    OvMem_Free(key);
    Ov_RETURN_NONE;
}

OvObject *random_getstate(OvObject *self, OvObject *)
{
    RandomObject *r = as_random(self);
    // N words and then the index, 625 items, the layout random_setstate expects.
    OvObject *state = OvTuple_New(N + 1);
    if (state == nullptr)
        return nullptr;
    for (int i = 0; i < N; i++) {
        OvObject *word = OvLong_FromUnsignedLong(r->state[i]);
        if (word == nullptr) {
            Ov_DECREF(state);
            return nullptr;
        }
        OvTuple_SET_ITEM(state, i, word);
    }
    OvObject *index = OvLong_FromLong(r->index);
    if (index == nullptr) {
        Ov_DECREF(state);
        return nullptr;
    }
    OvTuple_SET_ITEM(state, N, index);
    return state;
}

OvObject *random_setstate(OvObject *self, OvObject *state)
{
    if (!OvTuple_Check(state)) {
        OvErr_SetString(OvExc_TypeError, "state vector must be a tuple");
        return nullptr;
    }
    if (OvTuple_Size(state) != N + 1) {
        OvErr_SetString(OvExc_ValueError, "state vector is the wrong size");
        return nullptr;
    }
    // The words are collected here first, so that a bad item or index returns with the generator
    // unchanged.
    uint32_t words[N];
    for (int i = 0; i < N; i++) {
        Ov_ulong w = OvLong_AsUnsignedLong(OvTuple_GET_ITEM(state, i));
        if (w == (Ov_ulong)-1 && OvErr_Occurred() != nullptr)
            return nullptr;
        words[i] = w;
    }
    Ov_long index = OvLong_AsLong(OvTuple_GET_ITEM(state, N));
    if (index == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    // N itself is allowed: it means that the next draw renews the block.
    if (index < 0 || index > N) {
        OvErr_SetString(OvExc_ValueError, "invalid state");
        return nullptr;
    }
    RandomObject *r = as_random(self);
    r->index = index;
    memcpy(r->state, words, sizeof(words));
    Ov_RETURN_NONE;
}

OvObject *random_jumpahead(OvObject *self, OvObject *n)
{
    if (!OvInt_Check(n) && !OvLong_Check(n)) {
        OvErr_Format(OvExc_TypeError, "jumpahead requires an integer, not '%s'", Ov_TYPE(n)->tp_name);
        return nullptr;
    }
    uint32_t *mt = as_random(self)->state;
    // Swaps each word from 623 down to 2 with word n % i below it. For n = 1000 the first swap is
    // of words 623 and 377.
    for (Ov_long i = N - 1; i > 1; i--) {
        OvObject *divisor = OvInt_FromLong(i);
        if (divisor == nullptr)
            return nullptr;
        OvObject *rem = OvNumber_Remainder(n, divisor);
        Ov_DECREF(divisor);
        if (rem == nullptr)
            return nullptr;
        Ov_long j = OvInt_AsLong(rem);
        Ov_DECREF(rem);
        if (j == -1 && OvErr_Occurred() != nullptr)
            return nullptr;
        // An integer subclass may answer % with anything: keep the position in the state.
        j %= i;
        if (j < 0)
            j += i;
        uint32_t t = mt[i];
        mt[i] = mt[j];
        mt[j] = t;
    }
    uint32_t any = 0;
    for (uint32_t i = 1; i < (uint32_t)N; i++) {
        mt[i] += i + 1;
        any |= mt[i];
    }
    // Word 0 is not part of the test, so when all the others are zero it gets its top bit set, and
    // the state cannot be all zero.
    if (any != 0)
        mt[0] += 1;
    else
        mt[0] = 0x80000000U;
    as_random(self)->index = N;
    Ov_RETURN_NONE;
}

OvObject *random_getrandbits(OvObject *self, OvObject *args)
{
    int k;
    if (!OvArg_ParseTuple(args, "i:getrandbits", &k))
        return nullptr;
    if (k <= 0) {
        OvErr_SetString(OvExc_ValueError, "number of bits must be greater than zero");
        return nullptr;
    }
    // Rounds up without computing k + 31, which could overflow. For k = 40 there are two words:
    // the first keeps 32 bits, then k is 8 and the second is shifted right by 24. The first word
    // drawn is the least significant.
    size_t words = (size_t)(k - 1) / 32 + 1;
    unsigned char *bytes = (unsigned char *)OvMem_Malloc(words * 4);
    if (bytes == nullptr)
        return OvErr_NoMemory();
    unsigned char *p = bytes;
    for (size_t i = 0; i < words; i++, k -= 32) {
        uint32_t r = genrand_int32(as_random(self));
        if (k < 32)
            r >>= 32 - k;
        *p++ = (unsigned char)r;
        *p++ = (unsigned char)(r >> 8);
        *p++ = (unsigned char)(r >> 16);
        *p++ = (unsigned char)(r >> 24);
    }
    OvObject *result = _OvLong_FromByteArray(bytes, words * 4, 1, 0);
    OvMem_Free(bytes);
    return result;
}

OvObject *random_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    // Only the exact type refuses keywords, so a subclass may take its own.
    if (type == &Random_Type && !_OvArg_NoKeywords("Random()", kwds))
        return nullptr;
    OvObject *self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    // Seeding here means no caller gets an object with unset words.
    OvObject *r = random_seed(self, args);
    if (r == nullptr) {
        Ov_DECREF(self);
        return nullptr;
    }
    Ov_DECREF(r);
    return self;
}

OvMethodDef random_methods[] = {
    {"random", random_random, METH_NOARGS, "random() -> x in the interval [0, 1)."},
    {"seed", random_seed, METH_VARARGS, "seed([n]) -> None.  Defaults to current time."},
    {"getstate", random_getstate, METH_NOARGS, "getstate() -> tuple containing the current state."},
    {"setstate", random_setstate, METH_O, "setstate(state) -> None.  Restores generator state."},
    {"jumpahead", random_jumpahead, METH_O,
     "jumpahead(int) -> None.  Create new state from existing state and integer."},
    {"getrandbits", random_getrandbits, METH_VARARGS,
     "getrandbits(k) -> x.  Generates a long int with k random bits."},
    {nullptr, nullptr, 0, nullptr},
};

OvTypeObject Random_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_random.Random",
    .tp_basicsize = sizeof(RandomObject),
    .tp_itemsize = 0,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "Random() -> create a random number generator with its own internal state.",
    .tp_methods = random_methods,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = random_new,
    .tp_free = OvObject_Free,
};

}  // namespace

extern "C" void init_random(void)
{
    if (OvType_Ready(&Random_Type) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("_random", nullptr,
                                    "Module implements the Mersenne Twister random number generator.",
                                    nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    Ov_INCREF(&Random_Type);
    OvModule_AddObject(m, "Random", (OvObject *)&Random_Type);
}
