// Dictionaries: the open-addressing hash table, the exported API and the dict type.
#include "internal/dict.h"
#include "internal/strhash.h"
#include "internal/set.h"
#include "internal/warnings.h"
#include "internal/stackcall.h"

// Implements a hash-table dict as an object type, along with its C-level API, iterators, views and
// methods. The slots sit in one array, either inline in the object or on the heap, and a lookup
// through the dict's own function pointer yields the slot that reading, storing and deleting then
// work on. That pointer starts as a version for exact str keys that runs no foreign code, and is
// switched to a general one when some other key is looked up. Deleted slots keep a shared marker
// key so that probe chains stay whole, so two counts are kept: slots in use by a key or marker,
// and slots with a value. Adding a key through the usual store path rebuilds the table once it is
// two-thirds full, which also drops the markers. Other code may run during a comparison or a
// reference release, so slots are made consistent before such calls or examined again after them.
OV_SOURCE_FILE("Objects\\dictobject");

namespace {

inline OvObject *bool_of(bool b)
{
    OvObject *r = b ? Ov_True : Ov_False;
    // The shared true and false objects are handed out as new references, so the caller owns what
    // it gets like any other result.
    Ov_INCREF(r);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The table.

OvObject *_OvDict_Dummy = nullptr;

namespace {

constexpr int kFreeListMax = 80;
// Dict objects kept for reuse, filled by dict_dealloc and emptied by OvDict_New or OvDict_Fini.
// Entries 0 to numfree - 1 are valid; their contents have already been released.
OvDictObject *free_list[kFreeListMax];
int numfree = 0;

// Could the collector be tracking o? Exact tuples that are untracked hold only atoms.
inline bool may_be_tracked(OvObject *o)
{
    if (!OvObject_IS_GC(o))
        return false;
    // Only exact tuples are excused by being untracked. An untracked dict still counts as possibly
    // tracked, because maintain_tracking can start tracking it later, when the container holding
    // it would no longer be told.
    return !(OvTuple_CheckExact(o) && !_OvObject_GC_IS_TRACKED(o));
}

// An untracked dict starts being tracked when it receives a key or value that may be tracked.
inline void maintain_tracking(OvDictObject *mp, OvObject *key, OvObject *value)
{
    // Must run before or together with storing the pair: a dict that holds a tracked object while
    // untracked itself would hide a reference cycle from the collector. Once the dict is tracked
    // the element checks are skipped.
    if (!_OvObject_GC_IS_TRACKED(mp) && (may_be_tracked(key) || may_be_tracked(value)))
        OvObject_GC_Track(mp);
}

// Whether n bytes (W <= n <= 2 W) are the same, by a word at each end: the two may overlap
// and never reach outside either string.
template <typename W>
inline bool same_by_ends(const char *p, const char *q, Ov_ssize_t n)
{
    // For n = 11 and 8-byte words, the first pair covers bytes 0 to 7 and the second bytes 3 to
    // 10, so 5 bytes are compared twice and none is missed. The copies go through memcpy because
    // the second word may start at an unaligned address.
    W p0, p1, q0, q1;
    memcpy(&p0, p, sizeof(W));
    memcpy(&q0, q, sizeof(W));
    memcpy(&p1, p + n - (Ov_ssize_t)sizeof(W), sizeof(W));
    memcpy(&q1, q + n - (Ov_ssize_t)sizeof(W), sizeof(W));
    return ((p0 ^ q0) | (p1 ^ q1)) == 0;
}

// The hash of a str not hashed before, kept in it.
__attribute__((noinline)) Ov_long fresh_str_hash(OvObject *key) { return _OvString_Hash(key); }

// The hash of a key: a str's at once.
inline Ov_long key_hash(OvObject *key)
{
    if (Ov_LIKELY(OvString_CheckExact(key))) {
        // A cached hash of -1 means that none has been computed yet. That is also why -1 can serve
        // as the error result of hashing.
        Ov_long h = ((OvStringObject *)key)->ob_hash;
        return h != -1 ? h : fresh_str_hash(key);
    }
    return OvObject_Hash(key);
}

// Two str of the same hash compared; the short ones (most keys) without a call.
inline bool str_equal(OvObject *a, OvObject *b)
{
    Ov_ssize_t n = Ov_SIZE(a);
    if (n != Ov_SIZE(b))
        return false;
    const char *p = OvString_AS_STRING(a), *q = OvString_AS_STRING(b);
    // Lengths 8 to 16 take two 8-byte words and 4 to 7 two 4-byte words; lengths below 4 or above
    // 16 go to memcmp, since two words could overrun the former or leave a gap in the latter.
    if (n >= 8 && n <= 16)
        return same_by_ends<uint64_t>(p, q, n);
    if (n >= 4 && n < 8)
        return same_by_ends<uint32_t>(p, q, n);
    return memcmp(p, q, (size_t)n) == 0;
}

// Whether the slot of a dict of str keys holds the exact str key of that hash: the key itself, or
// an equal one of a length compared without a call (a slot with a value holds an exact str).
inline bool slot_holds_str(const OvDictEntry *ep, OvObject *key, Ov_long hash)
{
    // False means only that the first look did not settle it: an equal key of 3 or 20 bytes that
    // is another object also gives false. Callers must then do the full lookup rather than treat
    // the key as absent.
    return ep->key == key || (ep->value != nullptr && ep->hash == (Ov_ssize_t)hash &&
                              Ov_SIZE(key) >= 4 && Ov_SIZE(key) <= 16 && str_equal(ep->key, key));
}

inline OvDictObject *as_dict(OvObject *o) { return (OvDictObject *)o; }

// Makes the dict empty on its inline table without releasing a reference or freeing the old table,
// so the caller must have saved the old slots first. The lookup function stays as it was.
inline void reset_to_small(OvDictObject *mp)
{
    memset(mp->smalltable, 0, sizeof(mp->smalltable));
    mp->fill = 0;
    mp->used = 0;
    mp->table = mp->smalltable;
    mp->mask = OvDict_MINSIZE - 1;
}

}  // namespace

// The probe sequence visits slot H & mask first (H the sign-extended hash read as unsigned
// 64 bits), then i = 5i + P + 1 with the perturbation P starting at H and shifted right by
// 5 after each probe; once P is 0 the recurrence visits every slot of the table.

OvDictEntry *_OvDict_LookupGeneric(OvDictObject *mp, OvObject *key, Ov_long hash)
{
    // Yields the slot holding the key, or, when the key is absent, the slot where it should go:
    // the first marker passed on the way, else the empty slot that ended the search. Null is
    // returned only when a comparison raised. Callers tell found from absent by whether the slot
    // has a value.
    const Ov_ssize_t shash = (Ov_ssize_t)hash;
    const size_t h = (size_t)shash;
    OvObject *const dummy = _OvDict_Dummy;
restart:
    OvDictEntry *const table = mp->table;
    const size_t mask = (size_t)mp->mask;
    // With 8 slots and hash 9 the probes go to slot 1, then 5 * 1 + 9 + 1 = 15, slot 7, and, as
    // the perturbation is now 0, to 5 * 15 + 1 = 76, slot 4, then slots 5 and 2. The index itself
    // is never masked, only its use.
    size_t i = h & mask;
    OvDictEntry *ep = &table[i];
    // Identity counts as a match without calling the key's comparison, so a key that is not equal
    // to itself can still be found through the same object.
    if (ep->key == nullptr || ep->key == key)
        return ep;

    OvDictEntry *freeslot;
    // A marker does not end the search, since the key may lie further along the chain. It is
    // remembered so that an insertion can reuse it.
    if (ep->key == dummy) {
        freeslot = ep;
    } else {
        // Unequal hashes rule out equality, so the comparison, which may run arbitrary code, is
        // called only for slots with the same stored hash.
        if (ep->hash == shash) {
            OvObject *startkey = ep->key;
            // The extra reference keeps the stored key alive while the comparison runs, as that
            // code could delete it from the dict. It also makes the identity test afterwards
            // meaningful, at least until the release.
            Ov_INCREF(startkey);
            int cmp = OvObject_RichCompareBool(startkey, key, Ov_EQ);
            Ov_DECREF(startkey);
            if (cmp < 0)
                return nullptr;
            // The comparison may have changed the dict: look again in its current table.
            if (table != mp->table || mask != (size_t)mp->mask || ep->key != startkey)
                goto restart;
            if (cmp > 0)
                return ep;
        }
        freeslot = nullptr;
    }

    // The loop has no bound of its own: it ends because the table keeps at least one slot with a
    // null key. Code that adds keys without a growth check must preserve that.
    for (size_t perturb = h;; perturb >>= 5) {
        i = (i << 2) + i + perturb + 1;
        ep = &table[i & mask];
        if (ep->key == nullptr)
            return freeslot != nullptr ? freeslot : ep;
        if (ep->key == key)
            return ep;
        // The marker is a str and has a slot hash left from the deleted key, so it has to be
        // excluded by identity before comparing; otherwise a deleted entry could be matched.
        if (ep->hash == shash && ep->key != dummy) {
            OvObject *startkey = ep->key;
            Ov_INCREF(startkey);
            int cmp = OvObject_RichCompareBool(startkey, key, Ov_EQ);
            Ov_DECREF(startkey);
            if (cmp < 0)
                return nullptr;
            if (table != mp->table || mask != (size_t)mp->mask || ep->key != startkey)
                goto restart;
            if (cmp > 0)
                return ep;
        } else if (ep->key == dummy && freeslot == nullptr) {
            freeslot = ep;
        }
    }
}

namespace {

// The probes of a str lookup after a first slot that held another key or the marker (then
// freeslot): apart, so that the first slot's answers take no set-up of the loop.
__attribute__((noinline)) OvDictEntry *lookup_str_probes(OvDictEntry *table, size_t mask,
                                                         OvObject *key, Ov_ssize_t shash,
                                                         size_t i, OvDictEntry *freeslot)
{
    // Continues from the unmasked index i of the first slot and keeps the same probe order as the
    // general lookup, so both find a key in the same slot. The table cannot change here, since
    // comparing two str runs no foreign code, and no restart is needed.
    OvObject *const dummy = _OvDict_Dummy;
    for (size_t perturb = (size_t)shash;; perturb >>= 5) {
        i = (i << 2) + i + perturb + 1;
        OvDictEntry *ep = &table[i & mask];
        if (ep->key == nullptr)
            return freeslot != nullptr ? freeslot : ep;
        if (ep->key == key ||
            (ep->hash == shash && ep->key != dummy && str_equal(ep->key, key)))
            return ep;
        if (ep->key == dummy && freeslot == nullptr)
            freeslot = ep;
    }
}

// The str lookup of a key known to be an exact str.
inline OvDictEntry *lookup_exact_str(OvDictObject *mp, OvObject *key, Ov_long hash)
{
    // The key must be an exact str and so must the stored keys, because str_equal reads them as
    // str without a type check. The result follows the same convention as _OvDict_LookupGeneric,
    // except that it cannot be null.
    const Ov_ssize_t shash = (Ov_ssize_t)hash;
    const size_t h = (size_t)shash;
    OvObject *const dummy = _OvDict_Dummy;
    OvDictEntry *const table = mp->table;
    const size_t mask = (size_t)mp->mask;
    size_t i = h & mask;
    OvDictEntry *ep = &table[i];
    if (ep->key == nullptr || ep->key == key)
        return ep;
    OvDictEntry *freeslot = nullptr;
    if (ep->key == dummy)
        freeslot = ep;
    else if (ep->hash == shash && str_equal(ep->key, key))
        return ep;
    return lookup_str_probes(table, mask, key, shash, i, freeslot);
}

// The slot of an exact str key when the dict's lookup is the str one (which then runs no code
// and cannot fail), else null; *hash receives the key's hash.
inline OvDictEntry *str_key_slot(OvDictObject *mp, OvObject *key, Ov_long *hash)
{
    // A null result here means "use the ordinary path" and not an error; *hash is then left unset,
    // so callers compute the hash themselves.
    if (!OvString_CheckExact(key) || mp->lookup != _OvDict_LookupStr)
        return nullptr;
    Ov_long h = ((OvStringObject *)key)->ob_hash;
    *hash = h != -1 ? h : fresh_str_hash(key);
    return lookup_exact_str(mp, key, *hash);
}

}  // namespace

// Once a key that is not an exact str is looked up, even if only read, the dict changes to the
// general lookup. Neither clearing nor resizing changes it back; a dict taken from the free list
// starts with the str version again.
OvDictEntry *_OvDict_LookupStr(OvDictObject *mp, OvObject *key, Ov_long hash)
{
    if (Ov_UNLIKELY(!OvString_CheckExact(key))) {
        mp->lookup = _OvDict_LookupGeneric;
        return _OvDict_LookupGeneric(mp, key, hash);
    }
    return lookup_exact_str(mp, key, hash);
}

// Searches with raw bytes in place of a key object. It suits only a dict still on the str lookup,
// as stored keys are read as str. When the text is absent the result is the empty slot that ended
// the chain, and markers passed on the way are not offered for reuse.
OvDictEntry *_OvDict_LookupText(OvDictObject *mp, const char *text, Ov_ssize_t n, Ov_long *hash)
{
    *hash = _Ov_HashUnits((const unsigned char *)text, n);
    const Ov_ssize_t shash = (Ov_ssize_t)*hash;
    OvObject *const dummy = _OvDict_Dummy;
    OvDictEntry *const table = mp->table;
    const size_t mask = (size_t)mp->mask;
    size_t i = (size_t)shash & mask;
    for (size_t perturb = (size_t)shash;; perturb >>= 5) {
        OvDictEntry *ep = &table[i & mask];
        if (ep->key == nullptr)
            return ep;
        if (ep->hash == shash && ep->key != dummy && Ov_SIZE(ep->key) == n &&
            memcmp(((OvStringObject *)ep->key)->ob_bytes, text, (size_t)n) == 0)
            return ep;
        // The same recurrence as the other lookups, stepped after the probe instead of before it:
        // the first pass looks at hash & mask, the second already uses the full hash as
        // perturbation.
        i = (i << 2) + i + perturb + 1;
    }
}

// Takes over the caller's references to key and value. The slot must come from a lookup of this
// key with nothing run in between that could change the table. It does no growth check, which is
// left to the caller.
int _OvDict_InsertAt(OvDictObject *mp, OvObject *key, Ov_long hash, OvDictEntry *ep,
                     OvObject *value)
{
    maintain_tracking(mp, key, value);
    if (ep->value != nullptr) {
        // The key is present: the stored key object stays, only the value changes.
        OvObject *old_value = ep->value;
        ep->value = value;
        // Released only after the new value is in place: dropping the last reference may run code
        // that reads this very dict.
        Ov_DECREF(old_value);
        // The passed key's reference is given up, since the equal key already stored is kept.
        // Storing under 1.0 in a dict with the key 1 leaves 1 as the key.
        Ov_DECREF(key);
    } else {
        OvObject *old_key = ep->key;
        // fill counts slots with any key, markers included, so it rises only for a slot that was
        // never used. Reusing a marker raises used alone.
        if (old_key == nullptr)
            mp->fill++;
        ep->key = key;
        ep->hash = (Ov_ssize_t)hash;
        ep->value = value;
        mp->used++;
        if (old_key != nullptr)
            Ov_DECREF(old_key);  // the marker, which is never freed
    }
    return 0;
}

// Looks the key up and stores the pair, taking over both references even when the lookup fails.
// The table never grows here, so callers either check afterwards or have made room beforehand.
int _OvDict_Insert(OvDictObject *mp, OvObject *key, Ov_long hash, OvObject *value)
{
    OvDictEntry *ep = mp->lookup(mp, key, hash);
    if (ep == nullptr) {
        Ov_DECREF(key);
        Ov_DECREF(value);
        return -1;
    }
    return _OvDict_InsertAt(mp, key, hash, ep, value);
}

// Stores a pair whose key is known to be absent, comparing nothing and stopping at the first slot
// with a null key. It takes over both references. A duplicate would end up in a second slot, so
// the caller has to be certain.
void _OvDict_InsertClean(OvDictObject *mp, OvObject *key, Ov_long hash, OvObject *value)
{
    maintain_tracking(mp, key, value);
    OvDictEntry *const table = mp->table;
    const size_t mask = (size_t)mp->mask;
    const size_t h = (size_t)(Ov_ssize_t)hash;
    size_t i = h & mask;
    OvDictEntry *ep = &table[i];
    for (size_t perturb = h; ep->key != nullptr; perturb >>= 5) {
        i = (i << 2) + i + perturb + 1;
        ep = &table[i & mask];
    }
    // The slot had a null key, so both counts rise together. The search steps over markers like
    // any other key and never reuses one.
    mp->fill++;
    ep->key = key;
    ep->hash = (Ov_ssize_t)hash;
    ep->value = value;
    mp->used++;
}

// Rebuilds the table with the smallest power of two, from the inline size up, that is greater than
// minused: 5 gives 8 slots, 8 gives 16 and 24 gives 32. The references move to the new table
// unchanged, and markers are dropped. On failure the dict is left as it was.
int _OvDict_Resize(OvDictObject *mp, Ov_ssize_t minused)
{
    Ov_ssize_t newsize = OvDict_MINSIZE;
    while (newsize <= minused && newsize > 0)
        newsize = (Ov_ssize_t)((size_t)newsize << 1);
    // Doubling past the largest signed value turns newsize negative or zero, which is reported as
    // lack of memory. The shift is done unsigned so that this wrap is well defined.
    if (newsize <= 0) {
        OvErr_NoMemory();
        return -1;
    }

    OvDictEntry *oldtable = mp->table;
    const bool old_is_heap = oldtable != mp->smalltable;
    OvDictEntry small_copy[OvDict_MINSIZE];
    OvDictEntry *newtable;
    if (newsize == OvDict_MINSIZE) {
        newtable = mp->smalltable;
        if (newtable == oldtable) {
            if (mp->fill == mp->used)
                return 0;  // no dummies to purge
            // Rebuilding the inline table into itself needs a copy of the old slots, as the array
            // is cleared before the pairs are put back.
            memcpy(small_copy, oldtable, sizeof(small_copy));
            oldtable = small_copy;
        }
    } else {
        // Its slots are marked empty here rather than cleared: a key and a value of null each,
        // and slot 0's hash, where popitem() starts its search. The other hashes are read only
        // beside a key.
        newtable = OvMem_New(OvDictEntry, newsize);
        if (newtable == nullptr) {
            OvErr_NoMemory();
            return -1;
        }
        for (Ov_ssize_t j = 0; j < newsize; j++) {
            newtable[j].key = nullptr;
            newtable[j].value = nullptr;
        }
        newtable[0].hash = 0;
    }

    // From here on nothing can fail, so the old table is abandoned only once the new one exists.
    // The counts restart at 0 because _OvDict_InsertClean counts each pair again.
    mp->table = newtable;
    mp->mask = newsize - 1;
    if (newtable == mp->smalltable)
        memset(newtable, 0, sizeof(mp->smalltable));
    mp->used = 0;
    // Counts both live slots and markers, so the loop can stop at the last slot in use instead of
    // scanning to the end of the old table.
    Ov_ssize_t remaining = mp->fill;
    mp->fill = 0;

    for (OvDictEntry *ep = oldtable; remaining > 0; ep++) {
        if (ep->value != nullptr) {
            remaining--;
            // The stored hash is a 32-bit value widened with its sign; these casts take it back to
            // the original value, so that the new slot is chosen from the same bits as in a
            // lookup.
            _OvDict_InsertClean(mp, ep->key, (Ov_long)(int32_t)(uint32_t)ep->hash, ep->value);
        } else if (ep->key != nullptr) {
            remaining--;
            Ov_DECREF(ep->key);  // a marker reference
        }
    }
    if (old_is_heap)
        OvMem_Free(oldtable);
    return 0;
}

namespace {

// The growth of a table a key was added to that is two-thirds full.
inline int grow_after_add(OvDictObject *mp)
{
    // The request is based on live keys, not on fill. With 6 keys in 8 slots it asks for 24 and
    // gets 32; above 50000 keys it only doubles, so 60000 asks for 120000 and gets 131072. A table
    // filled mostly by markers can come out smaller: 5 live keys ask for 20 and get 32 slots even
    // if there were 64.
    return _OvDict_Resize(mp, (mp->used > 50000 ? 2 : 4) * mp->used);
}

}  // namespace

int _OvDict_SetItemByHash(OvDictObject *mp, OvObject *key, Ov_long hash, OvDictEntry *ep,
                          OvObject *value)
{
    // Remembered to tell an added key from a replaced value. Replacing never resizes the table, so
    // slot positions held by an iteration stay valid while values are replaced under existing
    // keys.
    const Ov_ssize_t old_used = mp->used;
    Ov_INCREF(value);
    Ov_INCREF(key);
    // A given slot saves a second lookup and must still be current; with null the lookup is done
    // here. Either way the callee takes over the two references added above, so there is nothing
    // to release on failure.
    if (ep != nullptr) {
        if (_OvDict_InsertAt(mp, key, hash, ep, value) != 0)
            return -1;
    } else if (_OvDict_Insert(mp, key, hash, value) != 0) {
        return -1;
    }
    // Grow only when a key was added and the table is two-thirds full.
    if (!(mp->used > old_used && mp->fill * 3 >= (mp->mask + 1) * 2))
        return 0;
    // In 8 slots the fifth key gives 15 against 16 and stays; the sixth gives 18 and leads here.
    // The key is already stored, so a failure reports an error with the pair in the dict.
    return grow_after_add(mp);
}

// Stores a str key that the caller knows is not in the dict, skipping the comparisons. Markers
// (fill above used), another lookup function or another kind of key lead to the ordinary store
// instead, which also copes with a key that is present.
int _OvDict_SetAbsentStr(OvObject *op, OvObject *key, OvObject *value)
{
    OvDictObject *mp = as_dict(op);
    if (!OvDict_Check(op) || !OvString_CheckExact(key) || mp->lookup != _OvDict_LookupStr ||
        mp->fill != mp->used)
        return OvDict_SetItem(op, key, value);
    const Ov_long h = ((OvStringObject *)key)->ob_hash;
    Ov_INCREF(key);
    Ov_INCREF(value);
    _OvDict_InsertClean(mp, key, h != -1 ? h : fresh_str_hash(key), value);
    // The count certainly rose, so unlike _OvDict_SetItemByHash this tests only how full the table
    // is.
    if (mp->fill * 3 < (mp->mask + 1) * 2)
        return 0;
    return grow_after_add(mp);
}

// Builds a one-pair dict without a lookup: in an empty table the first probed slot is free. The
// new dict keeps the str lookup, which reads stored keys as str unchecked, so key has to be an
// exact str and hash its hash.
OvObject *_OvDict_NewWithItem(OvObject *key, Ov_long hash, OvObject *value)
{
    OvObject *op = OvDict_New();
    if (op == nullptr)
        return nullptr;
    OvDictObject *mp = as_dict(op);
    maintain_tracking(mp, key, value);
    // The first slot the hash probes, as the insertion into an empty table finds it.
    OvDictEntry *ep = &mp->table[(size_t)(Ov_ssize_t)hash & (size_t)mp->mask];
    Ov_INCREF(key);
    Ov_INCREF(value);
    ep->key = key;
    ep->hash = (Ov_ssize_t)hash;
    ep->value = value;
    mp->fill = 1;
    mp->used = 1;
    return op;
}

// The slot must hold a value, as both old references are released. The marker takes the key's
// place and fill is left alone, because emptying the slot would cut off keys that were placed
// further along the chain when it was in use.
int _OvDict_DeleteAt(OvDictObject *mp, OvDictEntry *ep)
{
    OvObject *old_key = ep->key;
    OvObject *old_value = ep->value;
    Ov_INCREF(_OvDict_Dummy);
    ep->key = _OvDict_Dummy;
    ep->value = nullptr;
    mp->used--;
    // Both releases come last, when the slot and the count are consistent again, since either can
    // run code that uses this dict. ep must not be used after them.
    Ov_DECREF(old_value);
    Ov_DECREF(old_key);
    return 0;
}

Ov_long _OvDict_Hash(OvObject *key) { return key_hash(key); }

void _OvDict_SetKeyError(OvObject *key)
{
    // The key is wrapped in a tuple of one so that a key that is itself a tuple becomes a single
    // argument of the exception instead of being spread over several. If the wrapping fails, its
    // own error stays set.
    OvObject *tup = OvTuple_Pack(1, key);
    if (tup == nullptr)
        return;
    OvErr_SetObject(OvExc_KeyError, tup);
    Ov_DECREF(tup);
}

extern "C" {

OvObject *OvDict_New(void)
{
    // The marker is made on first use. As other dicts are created through here too, the deleting
    // functions can rely on it without a check.
    if (_OvDict_Dummy == nullptr) {
        _OvDict_Dummy = OvString_FromString("<dummy key>");
        if (_OvDict_Dummy == nullptr)
            return nullptr;
    }
    OvDictObject *mp;
    if (numfree > 0) {
        mp = free_list[--numfree];
        // A reused object still has its type set, since only exact dicts enter the free list; the
        // count has dropped to 0 and must be set again.
        Ov_REFCNT(mp) = 1;
        // A dict that died with a heap table may have left stale slots inline, also when its
        // fill was 0 (a rebuild from inline dummies into a heap table).
        if (mp->fill != 0 || mp->table != mp->smalltable) {
            memset(mp->smalltable, 0, sizeof(mp->smalltable));
            mp->fill = 0;
            mp->used = 0;
        }
    } else {
        mp = (OvDictObject *)_OvObject_GC_Malloc(sizeof(OvDictObject));
        if (mp == nullptr)
            return nullptr;
        Ov_REFCNT(mp) = 1;
        Ov_TYPE(mp) = &OvDict_Type;
        memset(mp->smalltable, 0, sizeof(mp->smalltable));
        mp->fill = 0;
        mp->used = 0;
    }
    mp->table = mp->smalltable;
    mp->mask = OvDict_MINSIZE - 1;
    // A reused dict may have been switched to the general lookup in its former life. The empty
    // table holds no key that the str lookup could not handle.
    mp->lookup = _OvDict_LookupStr;
    // The new dict is not tracked by the collector. maintain_tracking begins that with the first
    // key or value that may itself be tracked, so dicts of plain atoms cost the collector nothing.
    return (OvObject *)mp;
}

OvObject *_OvDict_NewPresized(Ov_ssize_t minused)
{
    OvObject *op = OvDict_New();
    // Five keys fit the inline table without growth. Larger requests go to the resize, which takes
    // the next power of two above the number: 6 still gives 8 slots, 8 gives 16. The number is
    // thus a table-size request and not a promise that this many keys cause no rebuild.
    if (minused > 5 && op != nullptr && _OvDict_Resize(as_dict(op), minused) == -1) {
        Ov_DECREF(op);
        return nullptr;
    }
    return op;
}

void _OvDict_MaybeUntrack(OvObject *op)
{
    // Subclass instances stay tracked, as they can hold references outside the table, for instance
    // in attributes.
    if (!OvDict_CheckExact(op) || !_OvObject_GC_IS_TRACKED(op))
        return;
    OvDictObject *mp = as_dict(op);
    OvDictEntry *ep = mp->table;
    for (Ov_ssize_t i = 0; i <= mp->mask; i++) {
        if (ep[i].value == nullptr)
            continue;
        // One element that may be tracked is enough to keep the dict tracked. If the dict is
        // untracked and gets such an element later, maintain_tracking reverses the decision.
        if (may_be_tracked(ep[i].value) || may_be_tracked(ep[i].key))
            return;
    }
    OvObject_GC_UnTrack(op);
}

void OvDict_Fini(void)
{
    // Only memory is left to free here, because dict_dealloc released the keys, values and heap
    // tables before the objects went on the list.
    while (numfree > 0)
        OvObject_GC_Del(free_list[--numfree]);
}

// ---- Reading ----

OvObject *OvDict_GetItem(OvObject *op, OvObject *key)
{
    // Returns a borrowed reference, or null both for an absent key and for any failure; hashing
    // and comparison errors are cleared. A caller that must tell these apart uses
    // _OvDict_GetItemWithError.
    if (!OvDict_Check(op))
        return nullptr;
    OvDictObject *mp = as_dict(op);
    Ov_long hash;
    if (OvString_CheckExact(key)) {
        hash = ((OvStringObject *)key)->ob_hash;
        if (hash == -1) {
            hash = OvObject_Hash(key);
            if (hash == -1) {
                OvErr_Clear();
                return nullptr;
            }
        }
        // A str key in an all-str table: the lookup runs no code and cannot fail.
        if (mp->lookup == _OvDict_LookupStr)
            return _OvDict_LookupStr(mp, key, hash)->value;
    } else {
        hash = OvObject_Hash(key);
        if (hash == -1) {
            OvErr_Clear();
            return nullptr;
        }
    }
    // Any exception pending on entry survives; errors of the lookup itself are dropped.
    OvThreadState *ts = OvThreadState_GET();
    OvDictEntry *ep;
    if (ts != nullptr && ts->pending_type != nullptr) {
        OvObject *type, *value, *tb;
        // The pending exception is set aside during the lookup, since a comparison may run code
        // that would be confused by it or would replace it. Restoring it afterwards also discards
        // an error raised by the lookup.
        OvErr_Fetch(&type, &value, &tb);
        ep = mp->lookup(mp, key, hash);
        OvErr_Restore(type, value, tb);
    } else {
        ep = mp->lookup(mp, key, hash);
        if (ep == nullptr && ts != nullptr)
            OvErr_Clear();
    }
    return ep == nullptr ? nullptr : ep->value;
}

// Returns a borrowed reference. Null with an exception set is a failure, and null without one
// means that the key is absent, so callers have to check for an exception after a null.
OvObject *_OvDict_GetItemWithError(OvObject *op, OvObject *key)
{
    if (!OvDict_Check(op)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    Ov_long hash = _OvDict_Hash(key);
    if (hash == -1)
        return nullptr;
    OvDictEntry *ep = as_dict(op)->lookup(as_dict(op), key, hash);
    return ep == nullptr ? nullptr : ep->value;
}

OvObject *OvDict_GetItemString(OvObject *op, const char *key)
{
    // A table of exact str keys is searched with the text itself, as a str of it would find
    // it: by hash, length and bytes, with no key object made.
    if (OvDict_Check(op) && as_dict(op)->lookup == _OvDict_LookupStr) {
        Ov_long hash;
        // The slot is never null and an absent text gives one without a value, so reading the
        // value covers both cases. The computed hash is not needed further.
        return _OvDict_LookupText(as_dict(op), key, (Ov_ssize_t)strlen(key), &hash)->value;
    }
    OvObject *kv = OvString_FromString(key);
    if (kv == nullptr)
        return nullptr;
    OvObject *rv = OvDict_GetItem(op, kv);
    Ov_DECREF(kv);
    return rv;
}

int _OvDict_Contains(OvObject *op, OvObject *key, Ov_long hash)
{
    // Takes a hash computed by the caller and gives 1, 0 or -1 for a failed comparison. The found
    // slot alone proves nothing, as an absent key also yields one; its value decides.
    OvDictEntry *ep = as_dict(op)->lookup(as_dict(op), key, hash);
    return ep == nullptr ? -1 : ep->value != nullptr;
}

int OvDict_Contains(OvObject *op, OvObject *key)
{
    Ov_long hash = _OvDict_Hash(key);
    if (hash == -1)
        return -1;
    return _OvDict_Contains(op, key, hash);
}

// Counts live pairs, not slots in use: markers are left out.
Ov_ssize_t OvDict_Size(OvObject *op)
{
    if (op == nullptr || !OvDict_Check(op)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return as_dict(op)->used;
}

// Steps through the live slots in table order, giving borrowed references. *ppos starts at 0 and
// is the next slot to examine, not a count of pairs. With values in slots 1 and 5 of 8, it goes
// from 0 to 2, then 6, then 9 with the result 0. Adding keys between calls can rebuild the table
// and make positions meaningless.
int _OvDict_Next(OvObject *op, Ov_ssize_t *ppos, OvObject **pkey, OvObject **pvalue, Ov_long *phash)
{
    if (!OvDict_Check(op))
        return 0;
    Ov_ssize_t i = *ppos;
    if (i < 0)
        return 0;
    OvDictObject *mp = as_dict(op);
    OvDictEntry *ep = mp->table;
    const Ov_ssize_t mask = mp->mask;
    while (i <= mask && ep[i].value == nullptr)
        i++;
    *ppos = i + 1;
    if (i > mask)
        return 0;
    if (phash != nullptr)
        *phash = (Ov_long)(int32_t)(uint32_t)ep[i].hash;
    if (pkey != nullptr)
        *pkey = ep[i].key;
    if (pvalue != nullptr)
        *pvalue = ep[i].value;
    return 1;
}

int OvDict_Next(OvObject *op, Ov_ssize_t *ppos, OvObject **pkey, OvObject **pvalue)
{
    return _OvDict_Next(op, ppos, pkey, pvalue, nullptr);
}

// ---- Writing ----

int OvDict_SetItem(OvObject *op, OvObject *key, OvObject *value)
{
    if (!OvDict_Check(op)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    Ov_long hash;
    // For a str key in a str dict one lookup serves both cases below: a present key is replaced on
    // the spot, an absent one is stored in the slot found. A null slot means that this route does
    // not apply.
    if (OvDictEntry *ep = str_key_slot(as_dict(op), key, &hash)) {
        if (OvObject *old_value = ep->value) {
            // The key is present: the stored key object stays, only the value changes.
            maintain_tracking(as_dict(op), key, value);
            // The new value is counted before the old one is released, so storing the same object
            // again cannot free it in between.
            Ov_INCREF(value);
            ep->value = value;
            Ov_DECREF(old_value);
            return 0;
        }
        return _OvDict_SetItemByHash(as_dict(op), key, hash, ep, value);
    }
    // The general route: hashing may fail, for example for an unhashable key, and the lookup
    // inside _OvDict_SetItemByHash may run comparison code.
    hash = _OvDict_Hash(key);
    if (hash == -1)
        return -1;
    return _OvDict_SetItemByHash(as_dict(op), key, hash, nullptr, value);
}

int OvDict_SetItemString(OvObject *op, const char *key, OvObject *value)
{
    // The key is interned so that later lookups with the same interned str match by identity,
    // without comparing bytes. Reads through OvDict_GetItemString do not need this.
    OvObject *kv = OvString_InternFromString(key);
    if (kv == nullptr)
        return -1;
    int err = OvDict_SetItem(op, kv, value);
    Ov_DECREF(kv);
    return err;
}

int OvDict_DelItem(OvObject *op, OvObject *key)
{
    if (!OvDict_Check(op)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    Ov_long hash = _OvDict_Hash(key);
    if (hash == -1)
        return -1;
    OvDictObject *mp = as_dict(op);
    // After the lookup three outcomes differ: null is a comparison error already set, a slot
    // without a value is an absent key and raises KeyError, and a slot with a value is deleted in
    // place.
    OvDictEntry *ep = mp->lookup(mp, key, hash);
    if (ep == nullptr)
        return -1;
    if (ep->value == nullptr) {
        _OvDict_SetKeyError(key);
        return -1;
    }
    return _OvDict_DeleteAt(mp, ep);
}

int OvDict_DelItemString(OvObject *op, const char *key)
{
    OvObject *kv = OvString_FromString(key);
    if (kv == nullptr)
        return -1;
    int err = OvDict_DelItem(op, kv);
    Ov_DECREF(kv);
    return err;
}

int _OvDict_DelItemIf(OvObject *op, OvObject *key, int (*predicate)(OvObject *value))
{
    if (!OvDict_Check(op)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    Ov_long hash = _OvDict_Hash(key);
    if (hash == -1)
        return -1;
    OvDictObject *mp = as_dict(op);
    OvDictEntry *ep = mp->lookup(mp, key, hash);
    if (ep == nullptr)
        return -1;
    if (ep->value == nullptr) {
        _OvDict_SetKeyError(key);
        return -1;
    }
    // A result above 0 deletes the pair, 0 keeps it with success, and -1 passes on the predicate's
    // error. The slot is used again after the call, so the predicate must not change this dict.
    int res = predicate(ep->value);
    if (res == -1)
        return -1;
    if (res > 0)
        return _OvDict_DeleteAt(mp, ep);
    return 0;
}

void OvDict_Clear(OvObject *op)
{
    if (!OvDict_Check(op))
        return;
    OvDictObject *mp = as_dict(op);
    OvDictEntry *table = mp->table;
    const bool table_is_heap = table != mp->smalltable;
    // The number of keys and markers to release, saved because resetting the dict sets its own
    // count to 0. It also ends the loop below without scanning trailing empty slots.
    Ov_ssize_t fill = mp->fill;
    OvDictEntry small_copy[OvDict_MINSIZE];

    // Empty the dict first: the releases below may run code that uses it.
    if (table_is_heap) {
        // A heap table needs no copy: once the dict is back on its inline slots, the old array
        // belongs to this function alone and is freed at the end.
        reset_to_small(mp);
    } else if (fill > 0) {
        // The inline slots are about to be cleared, so they are copied to the stack, and the
        // references are released from the copy.
        memcpy(small_copy, table, sizeof(small_copy));
        table = small_copy;
        reset_to_small(mp);
    } else {
        return;
    }

    for (OvDictEntry *ep = table; fill > 0; ep++) {
        if (ep->key != nullptr) {
            --fill;
            Ov_DECREF(ep->key);
            // Marker slots have no value, hence the null-tolerant release; their key reference is
            // released like any other.
            Ov_XDECREF(ep->value);
        }
    }
    if (table_is_heap)
        OvMem_Free(table);
}

}  // extern "C"

namespace {

// The rest of _OvDict_SetItemExact: a hashed exact str key of a dict of str keys finds its slot
// with the one lookup.
__attribute__((noinline)) int set_item_exact_rest(OvDictObject *mp, OvObject *key, OvObject *value)
{
    if (OvString_CheckExact(key) && mp->lookup == _OvDict_LookupStr) {
        Ov_long hash = ((OvStringObject *)key)->ob_hash;
        if (hash != -1) {
            // The lookup can neither fail nor run code here, so the slot remains good for both the
            // replacement and the insertion.
            OvDictEntry *ep = lookup_exact_str(mp, key, hash);
            OvObject *old_value = ep->value;
            if (old_value == nullptr)
                return _OvDict_SetItemByHash(mp, key, hash, ep, value);
            maintain_tracking(mp, key, value);
            Ov_INCREF(value);
            ep->value = value;
            Ov_DECREF(old_value);
            return 0;
        }
    }
    // Reached when the key is not an exact str, has no hash yet or the dict uses the general
    // lookup. OvDict_SetItem sorts out these cases.
    return OvDict_SetItem((OvObject *)mp, key, value);
}

}  // namespace

// OvDict_SetItem of an exact dict. A hashed exact str key that the first slot of its hash in a
// dict of str keys holds has only the value swapped, without a call or a stack frame, when no
// tracking can start (the dict tracked, or the value of a type the collector never tracks).
int _OvDict_SetItemExact(OvObject *op, OvObject *key, OvObject *value)
{
    OvDictObject *mp = as_dict(op);
    if (Ov_LIKELY(OvString_CheckExact(key) && mp->lookup == _OvDict_LookupStr)) {
        Ov_long hash = ((OvStringObject *)key)->ob_hash;
        // If the hash is still -1, the index is simply the last slot, which is within the table;
        // the test of the hash below then rejects the shortcut.
        OvDictEntry *ep = &mp->table[(size_t)(Ov_ssize_t)hash & (size_t)mp->mask];
        OvObject *old_value = ep->value;
        if (hash != -1 && old_value != nullptr && slot_holds_str(ep, key, hash) &&
            (_OvObject_GC_IS_TRACKED(mp) || !(Ov_TYPE(value)->tp_flags & Ov_TPFLAGS_HAVE_GC))) {
            // Both counts stay as they are, so no growth check is needed. The new value goes in
            // before the old one is released, as elsewhere.
            Ov_INCREF(value);
            ep->value = value;
            Ov_DECREF(old_value);
            return 0;
        }
    }
    return set_item_exact_rest(mp, key, value);
}


// ---- List builders ----

namespace {

enum class ListKind { Keys, Values, Items };

OvObject *build_list(OvObject *op, ListKind kind)
{
    // Allocates everything first and fills afterwards, because no allocation may happen while the
    // table is being copied. The order is that of the slots, the same for keys, values and items
    // as long as the dict is unchanged.
    OvDictObject *mp = as_dict(op);
again:
    Ov_ssize_t n = mp->used;
    OvObject *v = OvList_New(n);
    if (v == nullptr)
        return nullptr;
    // For items the pairs are created empty up front; the copy loop then only fills them in and
    // cannot fail.
    if (kind == ListKind::Items) {
        for (Ov_ssize_t i = 0; i < n; i++) {
            OvObject *item = OvTuple_New(2);
            if (item == nullptr) {
                Ov_DECREF(v);
                return nullptr;
            }
            OvList_SET_ITEM(v, i, item);
        }
    }
    // The allocations can run the collector, and so code that changes the dict.
    if (n != mp->used) {
        // The list has the wrong length, so it is dropped with its empty tuples and the work
        // starts over with the current count.
        Ov_DECREF(v);
        goto again;
    }
    OvDictEntry *ep = mp->table;
    const Ov_ssize_t mask = mp->mask;
    Ov_ssize_t j = 0;
    for (Ov_ssize_t i = 0; i <= mask; i++) {
        OvObject *value = ep[i].value;
        if (value == nullptr)
            continue;
        OvObject *key = ep[i].key;
        switch (kind) {
        case ListKind::Keys:
            Ov_INCREF(key);
            OvList_SET_ITEM(v, j, key);
            break;
        case ListKind::Values:
            Ov_INCREF(value);
            OvList_SET_ITEM(v, j, value);
            break;
        case ListKind::Items: {
            // The tuple is borrowed from the list, which already owns it. Only the key and value
            // need new references.
            OvObject *item = OvList_GET_ITEM(v, j);
            Ov_INCREF(key);
            OvTuple_SET_ITEM(item, 0, key);
            Ov_INCREF(value);
            OvTuple_SET_ITEM(item, 1, value);
            break;
        }
        }
        j++;
    }
    return v;
}

}  // namespace

OvObject *_OvDict_KeysList(OvObject *mp) { return build_list(mp, ListKind::Keys); }
OvObject *_OvDict_ValuesList(OvObject *mp) { return build_list(mp, ListKind::Values); }
OvObject *_OvDict_ItemsList(OvObject *mp) { return build_list(mp, ListKind::Items); }

extern "C" {

OvObject *OvDict_Keys(OvObject *mp)
{
    if (mp == nullptr || !OvDict_Check(mp)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return _OvDict_KeysList(mp);
}

OvObject *OvDict_Values(OvObject *mp)
{
    if (mp == nullptr || !OvDict_Check(mp)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return _OvDict_ValuesList(mp);
}

OvObject *OvDict_Items(OvObject *mp)
{
    if (mp == nullptr || !OvDict_Check(mp)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return _OvDict_ItemsList(mp);
}

// ---- Merging and copying ----

int OvDict_Merge(OvObject *a, OvObject *b, int override)
{
    if (a == nullptr || !OvDict_Check(a) || b == nullptr) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    OvDictObject *mp = as_dict(a);
    if (OvDict_Check(b)) {
        OvDictObject *other = as_dict(b);
        // Merging a dict into itself would change nothing, and returning here also keeps the loop
        // from reading a table it is writing to.
        if (other == mp || other->used == 0)
            return 0;
        // With no keys in the target nothing can be overridden, so the lookup per key is skipped.
        if (mp->used == 0)
            override = 1;
        // One resize up front; the insertions below then need no growth check.
        if ((mp->fill + other->used) * 3 >= (mp->mask + 1) * 2) {
            // Merging 6 keys into an empty dict gives 18 against 16 and asks for 12, which makes
            // 16 slots. Without the resize, fill plus all the new keys stays below two-thirds, so
            // empty slots remain for the probes to end on.
            if (_OvDict_Resize(mp, (mp->used + other->used) * 2) != 0)
                return -1;
        }
        // The bound and the slot address are read afresh in each round, since inserting can run
        // comparison code that rebuilds the other dict's table.
        for (Ov_ssize_t i = 0; i <= other->mask; i++) {
            OvDictEntry *entry = &other->table[i];
            if (entry->value == nullptr)
                continue;
            if (!override) {
                if (OvDict_GetItem(a, entry->key) != nullptr)
                    continue;
                // Re-read the slot: the lookup may have run code that changed b.
                if (i > other->mask || (entry = &other->table[i])->value == nullptr)
                    continue;
            }
            Ov_INCREF(entry->key);
            Ov_INCREF(entry->value);
            // The hash stored in the slot is reused, so the keys are not hashed again. The
            // insertion takes over the two references added above, also when it fails.
            if (_OvDict_Insert(mp, entry->key, (Ov_long)(int32_t)(uint32_t)entry->hash,
                               entry->value) != 0)
                return -1;
        }
        return 0;
    }

    // Any other mapping: its keys() and item access.
    OvObject *keys = OvObject_CallMethod(b, "keys", nullptr);
    // Only objects that are not dicts come this way. A dict subclass is read slot by slot above,
    // so its own keys() or item access is not consulted.
    if (keys == nullptr)
        return -1;
    OvObject *iter = OvObject_GetIter(keys);
    Ov_DECREF(keys);
    if (iter == nullptr)
        return -1;
    for (OvObject *key = OvIter_Next(iter); key != nullptr; key = OvIter_Next(iter)) {
        if (!override && OvDict_GetItem(a, key) != nullptr) {
            Ov_DECREF(key);
            continue;
        }
        // The value comes through the mapping's item access, which may run any code and raise.
        // Pairs already stored stay in the target when a later step fails.
        OvObject *value = OvObject_GetItem(b, key);
        if (value == nullptr) {
            Ov_DECREF(iter);
            Ov_DECREF(key);
            return -1;
        }
        int status = OvDict_SetItem(a, key, value);
        Ov_DECREF(key);
        Ov_DECREF(value);
        if (status < 0) {
            Ov_DECREF(iter);
            return -1;
        }
    }
    Ov_DECREF(iter);
    // The iterator gives null both at its end and on an error, so a pending exception is what
    // tells them apart.
    return OvErr_Occurred() ? -1 : 0;
}

int OvDict_Update(OvObject *a, OvObject *b) { return OvDict_Merge(a, b, 1); }

// Each element must be a sequence of two, key then value. Without override the first pair stored
// for a key stays; with it the last one wins. Pairs stored before a failing element remain in d.
int OvDict_MergeFromSeq2(OvObject *d, OvObject *seq2, int override)
{
    OvObject *it = OvObject_GetIter(seq2);
    if (it == nullptr)
        return -1;
    int status = 0;
    for (Ov_ssize_t i = 0;; i++) {
        OvObject *item = OvIter_Next(it);
        if (item == nullptr) {
            if (OvErr_Occurred())
                status = -1;
            break;
        }
        OvObject *fast;
        // Exact lists and tuples are used directly; anything else is first turned into a list. A
        // two-character str is thus accepted: "ab" gives the key "a" and the value "b".
        if (OvList_CheckExact(item) || OvTuple_CheckExact(item)) {
            fast = item;
            Ov_INCREF(fast);
        } else {
            fast = OvSequence_List(item);
            if (fast == nullptr) {
                // Only a TypeError is reworded with the element's position; other errors, raised
                // while the element was iterated, are passed on unchanged.
                if (_OvErr_PendingIs(OvExc_TypeError))
                    OvErr_Format(OvExc_TypeError,
                                 "cannot convert dictionary update sequence element #%zd to a sequence",
                                 i);
                Ov_DECREF(item);
                status = -1;
                break;
            }
        }
        Ov_ssize_t n = OvList_CheckExact(fast) ? OvList_GET_SIZE(fast) : OvTuple_GET_SIZE(fast);
        if (n != 2) {
            OvErr_Format(OvExc_ValueError,
                         "dictionary update sequence element #%zd has length %zd; 2 is required",
                         i, n);
            Ov_DECREF(fast);
            Ov_DECREF(item);
            status = -1;
            break;
        }
        OvObject *key, *value;
        if (OvList_CheckExact(fast)) {
            key = OvList_GET_ITEM(fast, 0);
            value = OvList_GET_ITEM(fast, 1);
        } else {
            key = OvTuple_GET_ITEM(fast, 0);
            value = OvTuple_GET_ITEM(fast, 1);
        }
        // Own references are needed because fast may be a caller's list, which code run by hashing
        // or comparing could change while the pair is being stored.
        Ov_INCREF(key);
        Ov_INCREF(value);
        int r = 0;
        if (override || OvDict_GetItem(d, key) == nullptr)
            r = OvDict_SetItem(d, key, value);
        Ov_DECREF(key);
        Ov_DECREF(value);
        Ov_DECREF(fast);
        Ov_DECREF(item);
        if (r < 0) {
            status = -1;
            break;
        }
    }
    Ov_DECREF(it);
    return status;
}

OvObject *OvDict_Copy(OvObject *o)
{
    if (o == nullptr || !OvDict_Check(o)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    // The copy is an exact dict even when the source is a subclass. It shares the keys and values,
    // and its table is built without the source's markers.
    OvObject *copy = OvDict_New();
    if (copy == nullptr)
        return nullptr;
    if (OvDict_Merge(copy, o, 1) == 0)
        return copy;
    Ov_DECREF(copy);
    return nullptr;
}

}  // extern "C"

int _OvDict_UpdateCommon(OvObject *self, OvObject *args, OvObject *kwds, const char *name)
{
    OvObject *arg = nullptr;
    // At most one positional argument is accepted; arg stays null when none is given, and then
    // only the keywords are merged.
    if (!OvArg_UnpackTuple(args, name, 0, 1, &arg))
        return -1;
    int result = 0;
    if (arg != nullptr) {
        // Every dict has keys(); other objects are asked.
        bool has_keys = OvDict_Check(arg);
        if (!has_keys) {
            OvObject *attr = OvObject_GetAttrString(arg, "keys");
            if (attr != nullptr) {
                Ov_DECREF(attr);
                has_keys = true;
            } else {
                OvErr_Clear();
            }
        }
        // An object with keys() is read as a mapping, anything else as a sequence of pairs. Both
        // override existing keys.
        result = has_keys ? OvDict_Merge(self, arg, 1) : OvDict_MergeFromSeq2(self, arg, 1);
    }
    // Keywords are merged last and so win over the positional argument. They are skipped if the
    // first step failed, but its partial result stays in the dict.
    if (result == 0 && kwds != nullptr)
        result = OvDict_Merge(self, kwds, 1);
    return result;
}

// ---------------------------------------------------------------------------------------------
// The dict type.

namespace {

void dict_dealloc(OvObject *op)
{
    OvDictObject *mp = as_dict(op);
    // Untracked before anything is released, so that a collection started by one of the releases
    // does not visit a dict that is being taken apart.
    OvObject_GC_UnTrack(mp);
    // Deeply nested dicts are released by the trashcan rather than by deep recursion.
    Ov_TRASHCAN_SAFE_BEGIN(mp)
    Ov_ssize_t fill = mp->fill;
    // An inline table is left empty as it is released, so that the free list gives it out again
    // without clearing it.
    const bool small = mp->table == mp->smalltable;
    for (OvDictEntry *ep = mp->table; fill > 0; ep++) {
        if (ep->key != nullptr) {
            --fill;
            OvObject *key = ep->key, *value = ep->value;
            // The slot is blanked before its references are released. Markers count in fill as
            // well, so when the loop ends no inline slot has a key left.
            if (small)
                *ep = OvDictEntry{};
            Ov_DECREF(key);
            Ov_XDECREF(value);
        }
    }
    if (small) {
        mp->smalltable[0].hash = 0;  // where popitem() searches next, kept there
        mp->fill = 0;
        mp->used = 0;
    }
    // The pointer is left different from the inline table on purpose: OvDict_New compares the two
    // to see that the inline slots may hold old data and must be cleared.
    if (mp->table != mp->smalltable)
        OvMem_Free(mp->table);
    // Only exact dicts are kept, because an instance of a subclass may have another size and
    // another way of being freed.
    if (numfree < kFreeListMax && Ov_TYPE(mp) == &OvDict_Type)
        free_list[numfree++] = mp;
    else
        Ov_TYPE(mp)->tp_free(mp);
    Ov_TRASHCAN_SAFE_END(mp)
}

int dict_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    // The slots in table order, as OvDict_Next gives them; the table is read again after each
    // visit, which may run code.
    OvDictObject *mp = as_dict(op);
    // Markers have no value and are skipped; their shared key cannot be part of a reference cycle.
    for (Ov_ssize_t i = 0; i <= mp->mask; i++) {
        const OvDictEntry *ep = &mp->table[i];
        OvObject *value = ep->value;
        if (value == nullptr)
            continue;
        OvObject *key = ep->key;
        Ov_VISIT(key);
        Ov_VISIT(value);
    }
    return 0;
}

int dict_tp_clear(OvObject *op)
{
    OvDict_Clear(op);
    return 0;
}

Ov_ssize_t dict_length(OvObject *mp) { return as_dict(mp)->used; }

// The item access d[k], giving a new reference. Unlike get(), it turns an absent key into a
// KeyError, or for a subclass into a call of __missing__.
OvObject *dict_subscript(OvObject *op, OvObject *key)
{
    OvDictObject *mp = as_dict(op);
    Ov_long hash = _OvDict_Hash(key);
    if (hash == -1)
        return nullptr;
    OvDictEntry *ep = mp->lookup(mp, key, hash);
    if (ep == nullptr)
        return nullptr;
    OvObject *v = ep->value;
    if (v != nullptr) {
        Ov_INCREF(v);
        return v;
    }
    if (!OvDict_CheckExact(mp)) {
        // Subclasses may supply missing keys through __missing__ on their type.
        static OvObject *missing_str = nullptr;
        if (missing_str == nullptr) {
            missing_str = OvString_InternFromString("__missing__");
            if (missing_str == nullptr)
                return nullptr;
        }
        // Looked up on the type, so an instance attribute of that name has no effect. The result
        // is a borrowed, unbound attribute.
        OvObject *missing = _OvType_Lookup(Ov_TYPE(mp), missing_str);
        if (missing != nullptr) {
            // A function found on the type must be bound to this dict before the call; an
            // attribute without a descriptor getter is called as it is, with the key as its only
            // argument.
            OvDescrGetFunc get = Ov_TYPE(missing)->tp_descr_get;
            OvObject *bound;
            if (get != nullptr) {
                bound = get(missing, op, (OvObject *)Ov_TYPE(op));
            } else {
                bound = missing;
                Ov_INCREF(bound);
            }
            if (bound != nullptr) {
                OvObject *res = OvObject_CallFunctionObjArgs(bound, key, nullptr);
                Ov_DECREF(bound);
                // The result is passed on as it is, including null when __missing__ raised. It is
                // not stored in the dict.
                return res;
            }
        }
        // Reached when there is no __missing__ or when binding it failed. In the latter case its
        // error must not be covered by a KeyError.
        if (OvErr_Occurred())
            return nullptr;
    }
    _OvDict_SetKeyError(key);
    return nullptr;
}

int dict_ass_sub(OvObject *mp, OvObject *v, OvObject *w)
{
    // Item assignment and deletion share one slot, and a null value stands for deletion.
    return w == nullptr ? OvDict_DelItem(mp, v) : OvDict_SetItem(mp, v, w);
}

int dict_contains_slot(OvObject *mp, OvObject *key) { return OvDict_Contains(mp, key); }

// A growable array of owned references: the pieces of a repr.
struct Pieces {
    OvObject **items = nullptr;
    Ov_ssize_t n = 0, cap = 0;
    size_t bytes = 0;

    // Takes over the reference to s even when it fails, so the caller never releases it. The
    // capacity goes 8, 16, 32 and so on.
    bool push(OvObject *s)
    {
        if (n == cap) {
            Ov_ssize_t ncap = cap < 8 ? 8 : cap * 2;
            // Grown through a separate pointer: if that fails, items still points to the old
            // array, which the destructor has to release.
            OvObject **p = items;
            if (OvMem_Resize(p, OvObject *, ncap) == nullptr) {
                Ov_DECREF(s);
                OvErr_NoMemory();
                return false;
            }
            items = p;
            cap = ncap;
        }
        items[n++] = s;
        // The running sum lets dict_repr allocate the final str once, at its exact length.
        bytes += (size_t)OvString_GET_SIZE(s);
        return true;
    }
    ~Pieces()
    {
        for (Ov_ssize_t i = 0; i < n; i++)
            Ov_DECREF(items[i]);
        OvMem_Free(items);
    }
};

OvObject *dict_repr(OvObject *op)
{
    OvDictObject *mp = as_dict(op);
    // Detects a dict that contains itself: a positive result means that its repr is already in
    // progress, and "{...}" is written instead of recursing without end. After a result of 0, each
    // way out must go through Ov_ReprLeave.
    int r = Ov_ReprEnter(op);
    if (r != 0)
        return r > 0 ? OvString_FromString("{...}") : nullptr;
    OvObject *result = nullptr;
    if (mp->used == 0) {
        result = OvString_FromString("{}");
        Ov_ReprLeave(op);
        return result;
    }
    {
        Pieces pieces;
        OvObject *colon = OvString_FromString(": ");
        if (colon == nullptr)
            goto done;
        {
            Ov_ssize_t pos = 0;
            OvObject *key, *value;
            bool ok = true;
            // The position protocol re-reads the table at each step, so a repr that
            // changes the dict neither crashes nor restarts.
            while (ok && OvDict_Next(op, &pos, &key, &value)) {
                // The references from OvDict_Next are borrowed, and a repr called below may delete
                // the pair, so both are held until the piece is built.
                Ov_INCREF(value);
                Ov_INCREF(key);
                OvObject *s = OvObject_Repr(key);
                // Concatenation replaces s in place and sets it to null on failure, which is why s
                // is tested again after each step.
                if (s != nullptr)
                    OvString_Concat(&s, colon);
                if (s != nullptr) {
                    OvObject *vr = OvObject_Repr(value);
                    if (vr == nullptr)
                        Ov_CLEAR(s);
                    else
                        OvString_ConcatAndDel(&s, vr);
                }
                Ov_DECREF(key);
                Ov_DECREF(value);
                ok = s != nullptr && pieces.push(s);
            }
            Ov_DECREF(colon);
            if (!ok)
                goto done;
        }
        // "{" + pieces joined by ", " + "}".
        size_t total = pieces.bytes + 2 + (size_t)(pieces.n - 1) * 2;
        // The total is the pieces' bytes plus two braces and two bytes per separator. For {1: 'a',
        // 2: 'b'} that is 12 + 2 + 2 = 16. The writes below must add up to exactly this sum, as
        // they are not bounded in any other way.
        if (total > (size_t)OV_SSIZE_T_MAX) {
            OvErr_NoMemory();
            goto done;
        }
        result = OvString_FromStringAndSize(nullptr, (Ov_ssize_t)total);
        if (result == nullptr)
            goto done;
        char *p = OvString_AS_STRING(result);
        *p++ = '{';
        for (Ov_ssize_t i = 0; i < pieces.n; i++) {
            if (i > 0) {
                *p++ = ',';
                *p++ = ' ';
            }
            size_t len = (size_t)OvString_GET_SIZE(pieces.items[i]);
            memcpy(p, OvString_AS_STRING(pieces.items[i]), len);
            p += len;
        }
        *p = '}';
    }
done:
    Ov_ReprLeave(op);
    return result;
}

int dict_print(OvObject *op, FILE *fp, int flags)
{
    OvDictObject *mp = as_dict(op);
    int status = Ov_ReprEnter(op);
    if (status != 0) {
        if (status < 0)
            return status;
        fputs("{...}", fp);
        return 0;
    }
    fputc('{', fp);
    bool any = false;
    // The table and its size are read again in each round, because printing a key or value can run
    // code that changes the dict.
    for (Ov_ssize_t i = 0; i <= mp->mask; i++) {
        OvObject *value = mp->table[i].value;
        if (value == nullptr)
            continue;
        OvObject *key = mp->table[i].key;
        // Both are held while they are printed. The key is released right after its own printing,
        // the value only at the end of the round.
        Ov_INCREF(value);
        Ov_INCREF(key);
        if (any)
            fputs(", ", fp);
        any = true;
        int err = OvObject_Print(key, fp, 0);
        Ov_DECREF(key);
        if (err == 0) {
            fputs(": ", fp);
            err = OvObject_Print(value, fp, 0);
        }
        Ov_DECREF(value);
        if (err != 0) {
            Ov_ReprLeave(op);
            return -1;
        }
    }
    fputc('}', fp);
    Ov_ReprLeave(op);
    return 0;
}

// 1 equal, 0 unequal, -1 error.
int dict_equal(OvDictObject *a, OvDictObject *b)
{
    // With equal counts it is enough to find each key of a in b with an equal value; b then has no
    // room for an extra key.
    if (a->used != b->used)
        return 0;
    for (Ov_ssize_t i = 0; i <= a->mask; i++) {
        OvObject *aval = a->table[i].value;
        if (aval == nullptr)
            continue;
        OvObject *key = a->table[i].key;
        // Held across the lookup and the comparison, either of which may run code that removes the
        // pair from a.
        Ov_INCREF(aval);
        Ov_INCREF(key);
        OvObject *bval = OvDict_GetItem((OvObject *)b, key);
        Ov_DECREF(key);
        if (bval == nullptr) {
            Ov_DECREF(aval);
            return 0;
        }
        int cmp = OvObject_RichCompareBool(aval, bval, Ov_EQ);
        Ov_DECREF(aval);
        // Both an unequal value (0) and an error (-1) end the comparison and are already the right
        // result.
        if (cmp <= 0)
            return cmp;
    }
    return 1;
}

OvObject *dict_richcompare(OvObject *v, OvObject *w, int op)
{
    if (!OvDict_Check(v) || !OvDict_Check(w))
        Ov_RETURN_NOTIMPLEMENTED;
    // Only equality is decided here. The ordering operators give a porting warning, which can
    // itself be turned into an exception, and are then declined with NotImplemented.
    if (op != Ov_EQ && op != Ov_NE) {
        if (_OvWarnings_Porting("dict inequality comparisons not supported in 3.x") < 0)
            return nullptr;
        Ov_RETURN_NOTIMPLEMENTED;
    }
    int cmp = dict_equal(as_dict(v), as_dict(w));
    if (cmp < 0)
        return nullptr;
    // The result is true when "equal" and "asked for equality" agree: for equal dicts == gives
    // true and != gives false, for unequal ones the reverse.
    return bool_of((cmp != 0) == (op == Ov_EQ));
}

// The smallest key of a whose value differs from b's (absent in b counts as differing).
// Returns the key (new reference) and stores its value (new reference); null with no
// exception when there is none.
OvObject *characterize(OvDictObject *a, OvDictObject *b, OvObject **pval)
{
    OvObject *akey = nullptr, *aval = nullptr;
    for (Ov_ssize_t i = 0; i <= a->mask; i++) {
        OvObject *thiskey, *thisaval, *thisbval;
        if (a->table[i].value == nullptr)
            continue;
        thiskey = a->table[i].key;
        Ov_INCREF(thiskey);
        // Once a differing key has been found, only smaller keys matter, so larger ones are
        // skipped before their values are compared. With a = {1: 2, 3: 4} and b = {1: 2, 3: 5},
        // key 1 matches and key 3 is returned with the value 4.
        if (akey != nullptr) {
            int cmp = OvObject_RichCompareBool(akey, thiskey, Ov_LT);
            if (cmp < 0) {
                Ov_DECREF(thiskey);
                goto fail;
            }
            if (cmp > 0 || i > a->mask || a->table[i].value == nullptr) {
                // Not smaller, or the comparison changed the dict.
                Ov_DECREF(thiskey);
                continue;
            }
        }
        thisaval = a->table[i].value;
        Ov_INCREF(thisaval);
        thisbval = OvDict_GetItem((OvObject *)b, thiskey);
        int cmp;
        // An absent key is treated like an unequal value, so that it too becomes a candidate.
        if (thisbval == nullptr) {
            cmp = 0;
        } else {
            cmp = OvObject_RichCompareBool(thisaval, thisbval, Ov_EQ);
            if (cmp < 0) {
                Ov_DECREF(thiskey);
                Ov_DECREF(thisaval);
                goto fail;
            }
        }
        if (cmp == 0) {
            // The new candidate replaces the old one, and the references taken on thiskey and
            // thisaval pass over to it.
            Ov_XDECREF(akey);
            Ov_XDECREF(aval);
            akey = thiskey;
            aval = thisaval;
        } else {
            Ov_DECREF(thiskey);
            Ov_DECREF(thisaval);
        }
    }
    *pval = aval;
    return akey;
fail:
    Ov_XDECREF(akey);
    Ov_XDECREF(aval);
    *pval = nullptr;
    return nullptr;
}

int dict_compare(OvObject *av, OvObject *bv)
{
    OvDictObject *a = as_dict(av), *b = as_dict(bv);
    // The dict with fewer keys is the smaller one; contents count only between dicts of equal
    // size.
    if (a->used < b->used)
        return -1;
    if (a->used > b->used)
        return 1;
    OvObject *adiff, *bdiff = nullptr, *aval = nullptr, *bval = nullptr;
    int res = 0;
    // Each side's smallest differing key is found against the other. For {1: 2, 3: 4} and {1: 2,
    // 3: 5} both sides give 3, so the values 4 and 5 decide and the first dict is smaller. Null
    // without an exception means that no difference was found.
    adiff = characterize(a, b, &aval);
    if (adiff == nullptr) {
        res = OvErr_Occurred() ? -1 : 0;
        goto finished;
    }
    bdiff = characterize(b, a, &bval);
    if (bdiff == nullptr && OvErr_Occurred()) {
        res = -1;
        goto finished;
    }
    res = 0;
    if (bdiff != nullptr) {
        res = OvObject_Compare(adiff, bdiff);
        if (res == 0 && bval != nullptr)
            res = OvObject_Compare(aval, bval);
    }
finished:
    Ov_XDECREF(adiff);
    Ov_XDECREF(bdiff);
    Ov_XDECREF(aval);
    Ov_XDECREF(bval);
    // -1 stands both for "smaller" and for an error, so the caller has to check for a pending
    // exception.
    return res;
}

OvObject *dict_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    OvObject *self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    // Only the non-zero fields are set here; fill, used and the inline slots rely on tp_alloc
    // handing out cleared memory.
    OvDictObject *d = as_dict(self);
    d->table = d->smalltable;
    d->mask = OvDict_MINSIZE - 1;
    d->lookup = _OvDict_LookupStr;
    // An exact dict begins untracked, as from OvDict_New. A subclass instance stays tracked, since
    // it may hold references beyond its table.
    if (type == &OvDict_Type)
        OvObject_GC_UnTrack(d);
    return self;
}

int dict_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    // Calling this again on a filled dict merges into it; nothing is cleared first.
    return _OvDict_UpdateCommon(self, args, kwds, "dict");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Iterators and views.
//
// Iterators walk the live table by slot index and stop for good once the dict's length has
// changed; views are live windows on a dict, and the keys and items views compare and combine
// as sets.

namespace {

struct DictIterObject {
    OvObject_HEAD
    OvDictObject *iterated_dict;  // null once exhausted
    Ov_ssize_t expected_used;     // -1 after a size change was seen
    Ov_ssize_t position;          // next slot to examine
    OvObject *cached_result;      // item iterators: the reusable (key, value) tuple
    // Pairs not handed out yet. It serves only the length hint and plays no part in deciding when
    // the iteration ends.
    Ov_ssize_t remaining;
};

inline DictIterObject *as_iter(OvObject *o) { return (DictIterObject *)o; }

void dictiter_dealloc(OvObject *op)
{
    DictIterObject *di = as_iter(op);
    OvObject_GC_UnTrack(di);
    Ov_XDECREF(di->iterated_dict);
    Ov_XDECREF(di->cached_result);
    OvObject_GC_Del(di);
}

int dictiter_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_iter(op)->iterated_dict);
    Ov_VISIT(as_iter(op)->cached_result);
    return 0;
}

OvObject *dictiter_len(OvObject *op, OvObject *)
{
    DictIterObject *di = as_iter(op);
    Ov_ssize_t n = 0;
    // The hint is 0 once the iterator is exhausted or the dict has changed size, as no further
    // element will be produced then.
    if (di->iterated_dict != nullptr && di->expected_used == di->iterated_dict->used)
        n = di->remaining;
    return OvInt_FromSsize_t(n);
}

OvMethodDef dictiter_methods[] = {
    {"__length_hint__", dictiter_len, METH_NOARGS,
     "Private method returning an estimate of len(list(it))."},
    {nullptr, nullptr, 0, nullptr},
};

// The dict being iterated when the next step may go on; null when it must stop (with
// RuntimeError when the size changed).
inline OvDictObject *dictiter_check(DictIterObject *di)
{
    OvDictObject *d = di->iterated_dict;
    if (d == nullptr)
        return nullptr;
    // Only a changed number of keys is noticed. Replacing values passes, and so does one deletion
    // balanced by one insertion.
    if (di->expected_used != d->used) {
        OvErr_SetString(OvExc_RuntimeError, "dictionary changed size during iteration");
        // No dict has a count of -1, so the iterator keeps failing even if the dict returns to its
        // original size.
        di->expected_used = -1;  // every later step fails the same way
        return nullptr;
    }
    return d;
}

// Ends the iteration for good.
inline OvObject *dictiter_exhausted(DictIterObject *di)
{
    OvDictObject *d = di->iterated_dict;
    // Cleared before the release, because that may free the dict and run code that steps this
    // iterator again. With null in place, later steps end quietly even if the dict has grown.
    di->iterated_dict = nullptr;
    Ov_DECREF(d);
    return nullptr;
}

// The index of the next slot holding a value at or after `position`, or -1; moves `position`.
inline Ov_ssize_t dictiter_advance(DictIterObject *di, OvDictObject *d)
{
    Ov_ssize_t i = di->position;
    if (i < 0)
        return -1;
    const Ov_ssize_t mask = d->mask;
    OvDictEntry *const ep = d->table;
    while (i <= mask && ep[i].value == nullptr)
        i++;
    // Stored even when the end was passed. The bound is the mask read in this step, so a table
    // replaced since the last step is never read beyond its size.
    di->position = i + 1;
    return i > mask ? -1 : i;
}

OvObject *dictiter_nextkey(OvObject *op)
{
    DictIterObject *di = as_iter(op);
    OvDictObject *d = dictiter_check(di);
    if (d == nullptr)
        return nullptr;
    Ov_ssize_t i = dictiter_advance(di, d);
    if (i < 0)
        return dictiter_exhausted(di);
    di->remaining--;
    OvObject *key = d->table[i].key;
    Ov_INCREF(key);
    return key;
}

OvObject *dictiter_nextvalue(OvObject *op)
{
    DictIterObject *di = as_iter(op);
    OvDictObject *d = dictiter_check(di);
    if (d == nullptr)
        return nullptr;
    // The same walk as dictiter_advance written out for values, with the value read while
    // searching also being the result.
    Ov_ssize_t i = di->position;
    const Ov_ssize_t mask = d->mask;
    if (i < 0 || i > mask)
        return dictiter_exhausted(di);
    OvObject *value;
    while ((value = d->table[i].value) == nullptr) {
        if (++i > mask)
            return dictiter_exhausted(di);
    }
    di->position = i + 1;
    di->remaining--;
    Ov_INCREF(value);
    return value;
}

OvObject *dictiter_nextitem(OvObject *op)
{
    DictIterObject *di = as_iter(op);
    OvDictObject *d = dictiter_check(di);
    if (d == nullptr)
        return nullptr;
    Ov_ssize_t i = dictiter_advance(di, d);
    if (i < 0)
        return dictiter_exhausted(di);
    OvObject *key = d->table[i].key;
    OvObject *value = d->table[i].value;
    Ov_INCREF(key);
    Ov_INCREF(value);
    OvObject *result = di->cached_result;
    // The iterator's own reference is then the only one left, as in a loop that unpacks each pair
    // at once. If the caller kept the tuple, its contents must not change, so a fresh one is made
    // instead.
    if (Ov_REFCNT(result) == 1) {
        // Nobody else holds the previous result: refill it.
        Ov_INCREF(result);
        OvObject *oldkey = OvTuple_GET_ITEM(result, 0);
        OvObject *oldvalue = OvTuple_GET_ITEM(result, 1);
        OvTuple_SET_ITEM(result, 0, key);
        OvTuple_SET_ITEM(result, 1, value);
        // The old contents are released after the new ones are in place, since a release may run
        // code that reaches the tuple.
        Ov_DECREF(oldkey);
        Ov_DECREF(oldvalue);
    } else {
        // The fresh tuple goes to the caller alone; the cached one is kept for a later step that
        // finds it free again.
        result = OvTuple_New(2);
        if (result == nullptr) {
            Ov_DECREF(key);
            Ov_DECREF(value);
            return nullptr;
        }
        OvTuple_SET_ITEM(result, 0, key);
        OvTuple_SET_ITEM(result, 1, value);
    }
    di->remaining--;
    return result;
}

constexpr Ov_ulong iter_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC;

}  // namespace

extern "C" {

OvTypeObject OvDictIterKey_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "dictionary-keyiterator",
    .tp_basicsize = sizeof(DictIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = dictiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = iter_flags,
    .tp_traverse = dictiter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = dictiter_nextkey,
    .tp_methods = dictiter_methods,
};

OvTypeObject OvDictIterValue_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "dictionary-valueiterator",
    .tp_basicsize = sizeof(DictIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = dictiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = iter_flags,
    .tp_traverse = dictiter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = dictiter_nextvalue,
    .tp_methods = dictiter_methods,
};

OvTypeObject OvDictIterItem_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "dictionary-itemiterator",
    .tp_basicsize = sizeof(DictIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = dictiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = iter_flags,
    .tp_traverse = dictiter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = dictiter_nextitem,
    .tp_methods = dictiter_methods,
};

}  // extern "C"

OvObject *_OvDictIter_New(OvDictObject *dict, OvTypeObject *itertype)
{
    DictIterObject *di = (DictIterObject *)_OvObject_GC_New(itertype);
    if (di == nullptr)
        return nullptr;
    Ov_INCREF(dict);
    di->iterated_dict = dict;
    // Both counts are taken at creation, so adding or deleting a key before the first step already
    // makes that step fail.
    di->expected_used = dict->used;
    di->position = 0;
    di->remaining = dict->used;
    // Set before the allocation below can fail, because the deallocator reads this field.
    di->cached_result = nullptr;
    if (itertype == &OvDictIterItem_Type) {
        // Filled with None so that the first step can swap in a pair and release old contents
        // without a special case.
        di->cached_result = OvTuple_Pack(2, Ov_None, Ov_None);
        if (di->cached_result == nullptr) {
            Ov_DECREF(di);
            return nullptr;
        }
    }
    // Tracked only when all the fields are set, since a collection may visit the object from here
    // on.
    OvObject_GC_Track(di);
    return (OvObject *)di;
}

namespace {

// A view stores nothing but an owned reference to its dict, so its length, membership and
// iteration reflect the dict's current state.
struct DictViewObject {
    OvObject_HEAD
    OvDictObject *viewed_dict;
};

inline OvDictObject *viewed(OvObject *o) { return ((DictViewObject *)o)->viewed_dict; }

void dictview_dealloc(OvObject *op)
{
    OvObject_GC_UnTrack(op);
    Ov_XDECREF(viewed(op));
    OvObject_GC_Del(op);
}

int dictview_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(viewed(op));
    return 0;
}

Ov_ssize_t dictview_len(OvObject *op) { return viewed(op)->used; }

// The contents are first copied into a list, so a dict with keys 1 and 2 shows as dict_keys([1,
// 2]). A view met again inside its own repr is shown as "...".
OvObject *dictview_repr(OvObject *op)
{
    int r = Ov_ReprEnter(op);
    if (r != 0)
        return r > 0 ? OvString_FromString("...") : nullptr;
    OvObject *result = nullptr;
    OvObject *seq = OvSequence_List(op);
    if (seq != nullptr) {
        OvObject *seq_str = OvObject_Repr(seq);
        Ov_DECREF(seq);
        if (seq_str != nullptr) {
            result = OvString_FromFormat("%s(%s)", Ov_TYPE(op)->tp_name,
                                         OvString_AS_STRING(seq_str));
            Ov_DECREF(seq_str);
        }
    }
    Ov_ReprLeave(op);
    return result;
}

OvObject *dictkeys_iter(OvObject *op) { return _OvDictIter_New(viewed(op), &OvDictIterKey_Type); }
OvObject *dictvalues_iter(OvObject *op)
{
    return _OvDictIter_New(viewed(op), &OvDictIterValue_Type);
}
OvObject *dictitems_iter(OvObject *op)
{
    return _OvDictIter_New(viewed(op), &OvDictIterItem_Type);
}

int dictkeys_contains(OvObject *op, OvObject *key)
{
    return OvDict_Contains((OvObject *)viewed(op), key);
}

int dictitems_contains(OvObject *op, OvObject *obj)
{
    // Anything but a pair cannot be an item, so the answer is no rather than an error.
    if (!OvTuple_Check(obj) || OvTuple_GET_SIZE(obj) != 2)
        return 0;
    OvObject *key = OvTuple_GET_ITEM(obj, 0);
    OvObject *value = OvTuple_GET_ITEM(obj, 1);
    OvObject *found = OvDict_GetItem((OvObject *)viewed(op), key);
    if (found == nullptr)
        return OvErr_Occurred() != nullptr ? -1 : 0;
    // The lookup result is borrowed, and the comparison may run code that removes it from the
    // dict.
    Ov_INCREF(found);
    int r = OvObject_RichCompareBool(value, found, Ov_EQ);
    Ov_DECREF(found);
    return r;
}

// Membership in b through its containment slot, else by searching its iteration.
int member_of(OvObject *b, OvObject *x)
{
    OvTypeObject *tp = Ov_TYPE(b);
    // The feature flag says that the type's sequence table has the containment field, and is
    // therefore tested before the field is read.
    if (OvType_HasFeature(tp, Ov_TPFLAGS_HAVE_SEQUENCE_IN) && tp->tp_as_sequence != nullptr &&
        tp->tp_as_sequence->sq_contains != nullptr)
        return tp->tp_as_sequence->sq_contains(b, x);
    return (int)_OvSequence_IterSearch(b, x, OV_ITERSEARCH_CONTAINS);
}

// Every element produced by iterating a is a member of b: 1, 0, or -1 on error.
int all_contained_in(OvObject *a, OvObject *b)
{
    OvObject *it = OvObject_GetIter(a);
    if (it == nullptr)
        return -1;
    // An empty iteration leaves this at 1: each of its no elements is contained. The first element
    // that is missing or fails ends the loop with 0 or -1.
    int ok = 1;
    for (OvObject *item = OvIter_Next(it); item != nullptr; item = OvIter_Next(it)) {
        ok = member_of(b, item);
        Ov_DECREF(item);
        if (ok <= 0)
            break;
    }
    Ov_DECREF(it);
    if (ok > 0 && OvErr_Occurred() != nullptr)
        return -1;
    return ok;
}

OvObject *dictview_richcompare(OvObject *self, OvObject *other, int op)
{
    // Views compare with sets and frozensets and with the keys and items views. For anything else
    // the operation is declined, so that the other operand may try.
    if (!OvAnySet_Check(other) && Ov_TYPE(other) != &OvDictKeys_Type &&
        Ov_TYPE(other) != &OvDictItems_Type)
        Ov_RETURN_NOTIMPLEMENTED;
    Ov_ssize_t len_self = OvObject_Size(self);
    if (len_self < 0)
        return nullptr;
    Ov_ssize_t len_other = OvObject_Size(other);
    if (len_other < 0)
        return nullptr;
    // The lengths decide first, and membership is checked only when they allow a yes. For keys {1,
    // 2} < {1, 2, 3} the test is 2 < 3 and then that both keys are in the larger one. Since
    // elements are unique, equal length plus containment means equality.
    int ok = 0;
    switch (op) {
    case Ov_NE:
    case Ov_EQ:
        if (len_self == len_other)
            ok = all_contained_in(self, other);
        // Only a proper answer is inverted; -1 has to stay, or an error would come out as a
        // result.
        if (op == Ov_NE && ok >= 0)
            ok = !ok;
        break;
    case Ov_LT:
        if (len_self < len_other)
            ok = all_contained_in(self, other);
        break;
    case Ov_LE:
        if (len_self <= len_other)
            ok = all_contained_in(self, other);
        break;
    case Ov_GT:
        if (len_self > len_other)
            ok = all_contained_in(other, self);
        break;
    case Ov_GE:
        if (len_self >= len_other)
            ok = all_contained_in(other, self);
        break;
    }
    if (ok < 0)
        return nullptr;
    return bool_of(ok != 0);
}

// The set operators: a new plain set from a, updated in place by b (any iterable).
OvObject *view_operator(OvObject *a, OvObject *b, int (*update)(OvSetObject *, OvObject *))
{
    // The result is an independent set holding a's elements at this moment, so neither operand is
    // modified and later changes to the dict do not show in it.
    OvObject *result = _OvSet_Make(&OvSet_Type, a);
    if (result == nullptr)
        return nullptr;
    if (update((OvSetObject *)result, b) != 0) {
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

OvObject *dictviews_sub(OvObject *a, OvObject *b)
{
    return view_operator(a, b, _OvSet_DifferenceUpdate);
}
OvObject *dictviews_and(OvObject *a, OvObject *b)
{
    return view_operator(a, b, _OvSet_IntersectionUpdate);
}
OvObject *dictviews_or(OvObject *a, OvObject *b) { return view_operator(a, b, _OvSet_UpdateFrom); }
OvObject *dictviews_xor(OvObject *a, OvObject *b)
{
    return view_operator(a, b, _OvSet_SymmetricDifferenceUpdate);
}

OvNumberMethods dictviews_as_number = {
    .nb_subtract = dictviews_sub,
    .nb_and = dictviews_and,
    .nb_xor = dictviews_xor,
    .nb_or = dictviews_or,
};

OvSequenceMethods dictkeys_as_sequence = {
    .sq_length = dictview_len,
    .sq_contains = dictkeys_contains,
};

OvSequenceMethods dictitems_as_sequence = {
    .sq_length = dictview_len,
    .sq_contains = dictitems_contains,
};

// The values view has no containment function, set operators or comparison, as values may repeat
// and need not be hashable. Membership falls back to walking the iterator.
OvSequenceMethods dictvalues_as_sequence = {
    .sq_length = dictview_len,
};

// The CHECKTYPES flag makes the number protocol pass operands to the set operators as they are,
// without coercing them to one type first. The operators therefore accept a view on either side.
constexpr Ov_ulong setview_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_CHECKTYPES;

}  // namespace

extern "C" {

OvTypeObject OvDictKeys_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "dict_keys",
    .tp_basicsize = sizeof(DictViewObject),
    .tp_itemsize = 0,
    .tp_dealloc = dictview_dealloc,
    .tp_repr = dictview_repr,
    .tp_as_number = &dictviews_as_number,
    .tp_as_sequence = &dictkeys_as_sequence,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = setview_flags,
    .tp_traverse = dictview_traverse,
    .tp_richcompare = dictview_richcompare,
    .tp_iter = dictkeys_iter,
};

OvTypeObject OvDictItems_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "dict_items",
    .tp_basicsize = sizeof(DictViewObject),
    .tp_itemsize = 0,
    .tp_dealloc = dictview_dealloc,
    .tp_repr = dictview_repr,
    .tp_as_number = &dictviews_as_number,
    .tp_as_sequence = &dictitems_as_sequence,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = setview_flags,
    .tp_traverse = dictview_traverse,
    .tp_richcompare = dictview_richcompare,
    .tp_iter = dictitems_iter,
};

OvTypeObject OvDictValues_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "dict_values",
    .tp_basicsize = sizeof(DictViewObject),
    .tp_itemsize = 0,
    .tp_dealloc = dictview_dealloc,
    .tp_repr = dictview_repr,
    .tp_as_sequence = &dictvalues_as_sequence,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = dictview_traverse,
    .tp_iter = dictvalues_iter,
};

}  // extern "C"

OvObject *_OvDictView_New(OvObject *dict, OvTypeObject *type)
{
    // A missing argument is treated as an internal error, while an object of the wrong type gets a
    // TypeError naming the view type.
    if (dict == nullptr) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if (!OvDict_Check(dict)) {
        OvErr_Format(OvExc_TypeError, "%s() requires a dict argument, not '%s'", type->tp_name,
                     Ov_TYPE(dict)->tp_name);
        return nullptr;
    }
    DictViewObject *dv = (DictViewObject *)_OvObject_GC_New(type);
    if (dv == nullptr)
        return nullptr;
    Ov_INCREF(dict);
    dv->viewed_dict = as_dict(dict);
    OvObject_GC_Track(dv);
    return (OvObject *)dv;
}

// ---- Methods ----

namespace ovdict {

OvObject *getitem(OvObject *mp, OvObject *key) { return dict_subscript(mp, key); }

OvObject *contains(OvObject *mp, OvObject *key)
{
    int r = OvDict_Contains(mp, key);
    return r < 0 ? nullptr : bool_of(r != 0);
}

OvObject *sizeof_(OvObject *op, OvObject *)
{
    OvDictObject *mp = as_dict(op);
    // The inline table is part of the object, so only a heap table is added. An exact dict reports
    // 248 bytes, or 248 + 32 * 24 = 1016 with 32 slots.
    Ov_ssize_t res = Ov_TYPE(mp)->tp_basicsize;
    if (mp->table != mp->smalltable)
        res += (mp->mask + 1) * (Ov_ssize_t)sizeof(OvDictEntry);
    return OvInt_FromSsize_t(res);
}

OvObject *has_key(OvObject *mp, OvObject *key)
{
    // A negative result means that the warning was turned into an exception, which must reach the
    // caller.
    if (_OvWarnings_Porting("dict.has_key() not supported in 3.x; use the in operator") < 0)
        return nullptr;
    return contains(mp, key);
}

// The key and the optional default of get, setdefault and pop, as OvArg_UnpackTuple takes
// them (and words its errors).
inline bool key_and_default(OvObject *args, const char *name, OvObject **key, OvObject **deflt)
{
    if (Ov_LIKELY(OvTuple_CheckExact(args))) {
        // The common case reads the tuple directly. *deflt is untouched when only a key is given,
        // so callers set their own default beforehand. Other counts go to OvArg_UnpackTuple for
        // its error message. The references are borrowed from args.
        Ov_ssize_t n = OvTuple_GET_SIZE(args);
        if (n == 1 || n == 2) {
            *key = OvTuple_GET_ITEM(args, 0);
            if (n == 2)
                *deflt = OvTuple_GET_ITEM(args, 1);
            return true;
        }
    }
    return OvArg_UnpackTuple(args, name, 1, 2, key, deflt) != 0;
}

// get_key past the first slot of an exact str's hash in a dict of str keys, or for any other
// key or dict.
__attribute__((noinline)) OvObject *get_key_rest(OvObject *op, OvObject *key, OvObject *failobj)
{
    Ov_long hash;
    OvDictEntry *ep = str_key_slot(as_dict(op), key, &hash);
    if (ep == nullptr) {
        // This path covers subclass keys, non-str keys and dicts on the general lookup; hashing
        // and comparing may both fail here, which gives null with an exception set.
        hash = key_hash(key);
        if (hash == -1)
            return nullptr;
        ep = as_dict(op)->lookup(as_dict(op), key, hash);
        if (ep == nullptr)
            return nullptr;
    }
    OvObject *val = ep->value != nullptr ? ep->value : failobj;
    Ov_INCREF(val);
    return val;
}

// d.get(key, failobj). An exact str key of a dict of str keys is hashed here when it was not
// before, and the first slot of its hash answers without a call when it is empty or holds the
// key itself or an equal key of a length compared without a call.
OvObject *get_key(OvObject *op, OvObject *key, OvObject *failobj)
{
    OvDictObject *mp = as_dict(op);
    if (Ov_LIKELY(OvString_CheckExact(key) && mp->lookup == _OvDict_LookupStr)) {
        Ov_long hash = _OvString_Hash(key);
        OvDictEntry *ep = &mp->table[(size_t)(Ov_ssize_t)hash & (size_t)mp->mask];
        // An empty slot proves absence, as the probe chain ends there. A marker proves nothing:
        // its key is not null and it has no value, so it leads on to the full search.
        if (ep->key == nullptr || slot_holds_str(ep, key, hash)) {
            OvObject *val = ep->value != nullptr ? ep->value : failobj;
            Ov_INCREF(val);
            return val;
        }
    }
    return get_key_rest(op, key, failobj);
}

OvObject *get(OvObject *op, OvObject *args)
{
    OvObject *key, *failobj = Ov_None;
    if (!key_and_default(args, "get", &key, &failobj))
        return nullptr;
    return get_key(op, key, failobj);
}

OvObject *setdefault_key(OvObject *op, OvObject *key, OvObject *failobj)
{
    OvDictObject *mp = as_dict(op);
    // The hash and the slot are computed once and serve both the test and the insertion, so the
    // key's hashing and comparison code is not run a second time for storing.
    Ov_long hash = key_hash(key);
    if (hash == -1)
        return nullptr;
    OvDictEntry *ep = mp->lookup(mp, key, hash);
    if (ep == nullptr)
        return nullptr;
    OvObject *val = ep->value;
    if (val == nullptr) {
        if (_OvDict_SetItemByHash(mp, key, hash, ep, failobj) != 0)
            return nullptr;
        val = failobj;
    }
    // The dict holds its own reference to the default when it has just been stored; this one is
    // for the caller.
    Ov_INCREF(val);
    return val;
}

OvObject *setdefault(OvObject *op, OvObject *args)
{
    OvObject *key, *failobj = Ov_None;
    if (!key_and_default(args, "setdefault", &key, &failobj))
        return nullptr;
    return setdefault_key(op, key, failobj);
}

// deflt is null when none was given.
OvObject *pop_key(OvObject *op, OvObject *key, OvObject *deflt)
{
    OvDictObject *mp = as_dict(op);
    // An empty dict answers without hashing the key, so even an unhashable key gets the default or
    // a KeyError here.
    if (mp->used == 0) {
        if (deflt != nullptr) {
            Ov_INCREF(deflt);
            return deflt;
        }
        _OvDict_SetKeyError(key);
        return nullptr;
    }
    Ov_long hash = _OvDict_Hash(key);
    if (hash == -1)
        return nullptr;
    OvDictEntry *ep = mp->lookup(mp, key, hash);
    if (ep == nullptr)
        return nullptr;
    if (ep->value == nullptr) {
        if (deflt != nullptr) {
            Ov_INCREF(deflt);
            return deflt;
        }
        _OvDict_SetKeyError(key);
        return nullptr;
    }
    OvObject *old_key = ep->key;
    OvObject *old_value = ep->value;
    // The same steps as _OvDict_DeleteAt, except that the value's reference is handed to the
    // caller instead of being released.
    Ov_INCREF(_OvDict_Dummy);
    ep->key = _OvDict_Dummy;
    ep->value = nullptr;
    mp->used--;
    Ov_DECREF(old_key);
    return old_value;
}

OvObject *pop(OvObject *op, OvObject *args)
{
    OvObject *key, *deflt = nullptr;
    if (!key_and_default(args, "pop", &key, &deflt))
        return nullptr;
    return pop_key(op, key, deflt);
}

// The second entries of get, setdefault and pop (internal/stackcall.h): one or two values.
OvObject *get_stack(OvObject *op, OvObject *const *args, Ov_ssize_t na)
{
    // args holds a key and perhaps a default; the 1 and 2 in _OvDict_StackMethods state these
    // limits, so na is not checked further. The matching pop_stack passes null for a missing
    // default, which is what makes an absent key raise.
    return get_key(op, args[0], na == 2 ? args[1] : Ov_None);
}

OvObject *setdefault_stack(OvObject *op, OvObject *const *args, Ov_ssize_t na)
{
    return setdefault_key(op, args[0], na == 2 ? args[1] : Ov_None);
}

OvObject *pop_stack(OvObject *op, OvObject *const *args, Ov_ssize_t na)
{
    return pop_key(op, args[0], na == 2 ? args[1] : nullptr);
}

OvObject *popitem(OvObject *op, OvObject *)
{
    OvDictObject *mp = as_dict(op);
    // Allocate first: the allocation can run the collector, which could empty the dict.
    OvObject *res = OvTuple_New(2);
    if (res == nullptr)
        return nullptr;
    if (mp->used == 0) {
        Ov_DECREF(res);
        OvErr_SetString(OvExc_KeyError, "popitem(): dictionary is empty");
        return nullptr;
    }
    // Slot 0's hash field, unused while slot 0 has no value, remembers where to search next.
    OvDictEntry *ep = &mp->table[0];
    // With pairs in slots 2 and 5 of 8 and slot 0 empty, the first call searches from 1, takes
    // slot 2 and stores 3; the second starts at 3, takes slot 5 and stores 6. Emptying a large
    // dict this way does not scan the emptied front part again each time.
    Ov_ssize_t i = 0;
    if (ep->value == nullptr) {
        i = ep->hash;
        // The field may hold an old key's hash or a position from a larger table, so it is only a
        // hint: values outside the table or below 1 fall back to 1. Slot 0 is already known to be
        // without a value.
        if (i > mp->mask || i < 1)
            i = 1;
        // This wraps around past the end and stops because used is not 0, so some slot from 1 on
        // has a value.
        while ((ep = &mp->table[i])->value == nullptr) {
            i++;
            if (i > mp->mask)
                i = 1;
        }
    }
    // The slot's references move into the tuple without being counted again, and the slot then
    // gets the marker so that probe chains stay connected.
    OvTuple_SET_ITEM(res, 0, ep->key);
    OvTuple_SET_ITEM(res, 1, ep->value);
    Ov_INCREF(_OvDict_Dummy);
    ep->key = _OvDict_Dummy;
    ep->value = nullptr;
    mp->used--;
    // Slot 0 has no value at this point, either from the start or because it was just taken, so
    // its hash field is free. A position past the end is corrected by the next call.
    mp->table[0].hash = i + 1;
    return res;
}

OvObject *keys(OvObject *mp, OvObject *) { return _OvDict_KeysList(mp); }
OvObject *items(OvObject *mp, OvObject *) { return _OvDict_ItemsList(mp); }
OvObject *values(OvObject *mp, OvObject *) { return _OvDict_ValuesList(mp); }

OvObject *update(OvObject *self, OvObject *args, OvObject *kwds)
{
    if (_OvDict_UpdateCommon(self, args, kwds, "update") == -1)
        return nullptr;
    Ov_RETURN_NONE;
}

// Creates cls(); an exact dict needs no call through the type.
static OvObject *new_instance(OvObject *cls)
{
    if (cls == (OvObject *)&OvDict_Type)
        return OvDict_New();
    OvObject *args = OvTuple_New(0);
    if (args == nullptr)
        return nullptr;
    // Calling a subclass may run its own constructor, which can return a filled dict or some other
    // object; fromkeys checks what it got before taking a shortcut.
    OvObject *res = OvObject_Call(cls, args, nullptr);
    Ov_DECREF(args);
    return res;
}

OvObject *fromkeys(OvObject *cls, OvObject *args)
{
    OvObject *seq, *value = Ov_None;
    if (!OvArg_UnpackTuple(args, "fromkeys", 1, 2, &seq, &value))
        return nullptr;
    OvObject *d = new_instance(cls);
    if (d == nullptr)
        return nullptr;

    // The shortcuts write slots directly, so they need an exact, empty dict. Anything else goes
    // through the loop at the end.
    if (OvDict_CheckExact(d) && as_dict(d)->used == 0) {
        OvDictObject *mp = as_dict(d);
        if (OvDict_CheckExact(seq)) {
            OvDictObject *src = as_dict(seq);
            // Room is made once, as the insertions below do no growth check: 10 source keys ask
            // for 15 and get 16 slots. The result always exceeds the number of keys, so an empty
            // slot remains for probes to end on.
            if (_OvDict_Resize(mp, (src->used / 2) * 3) != 0) {
                Ov_DECREF(d);
                return nullptr;
            }
            for (Ov_ssize_t i = 0; i <= src->mask; i++) {
                OvDictEntry *ep = &src->table[i];
                if (ep->value == nullptr)
                    continue;
                Ov_INCREF(ep->key);
                Ov_INCREF(value);
                // The key's stored hash is taken from the source slot, so keys are not hashed
                // again. The insertion takes over both references, even on failure.
                if (_OvDict_Insert(mp, ep->key, (Ov_long)(int32_t)(uint32_t)ep->hash, value) != 0) {
                    Ov_DECREF(d);
                    return nullptr;
                }
            }
            return d;
        }
        if (OvAnySet_CheckExact(seq)) {
            OvSetObject *src = (OvSetObject *)seq;
            if (_OvDict_Resize(mp, (src->used / 2) * 3) != 0) {
                Ov_DECREF(d);
                return nullptr;
            }
            Ov_ssize_t pos = 0;
            OvSetEntry *entry;
            while (_OvSet_NextSlot(src, &pos, &entry)) {
                Ov_INCREF(entry->key);
                Ov_INCREF(value);
                // Set entries carry their hash as well, which is passed on without a new
                // computation.
                if (_OvDict_Insert(mp, entry->key, entry->hash, value) != 0) {
                    Ov_DECREF(d);
                    return nullptr;
                }
            }
            return d;
        }
    }

    OvObject *it = OvObject_GetIter(seq);
    if (it == nullptr) {
        Ov_DECREF(d);
        return nullptr;
    }
    const bool exact = OvDict_CheckExact(d);
    for (OvObject *key = OvIter_Next(it); key != nullptr; key = OvIter_Next(it)) {
        // For a subclass the general item assignment is used, so that its own __setitem__ is
        // honoured. All keys share the one value object.
        int status = exact ? OvDict_SetItem(d, key, value) : OvObject_SetItem(d, key, value);
        Ov_DECREF(key);
        if (status < 0) {
            Ov_DECREF(it);
            Ov_DECREF(d);
            return nullptr;
        }
    }
    Ov_DECREF(it);
    // The loop also ends when the iterator raised; the partly filled dict is then dropped.
    if (OvErr_Occurred()) {
        Ov_DECREF(d);
        return nullptr;
    }
    return d;
}

OvObject *clear(OvObject *mp, OvObject *)
{
    OvDict_Clear(mp);
    Ov_RETURN_NONE;
}

OvObject *copy(OvObject *mp, OvObject *) { return OvDict_Copy(mp); }

OvObject *iterkeys(OvObject *mp, OvObject *) { return _OvDictIter_New(as_dict(mp), &OvDictIterKey_Type); }
OvObject *itervalues(OvObject *mp, OvObject *)
{
    return _OvDictIter_New(as_dict(mp), &OvDictIterValue_Type);
}
OvObject *iteritems(OvObject *mp, OvObject *)
{
    return _OvDictIter_New(as_dict(mp), &OvDictIterItem_Type);
}
OvObject *viewkeys(OvObject *mp, OvObject *) { return _OvDictView_New(mp, &OvDictKeys_Type); }
OvObject *viewitems(OvObject *mp, OvObject *) { return _OvDictView_New(mp, &OvDictItems_Type); }
OvObject *viewvalues(OvObject *mp, OvObject *) { return _OvDictView_New(mp, &OvDictValues_Type); }

}  // namespace ovdict

// Pairs each argument-tuple entry point with one that takes its arguments from an array, followed
// by the smallest and largest argument count. Both entries lead to the same *_key function, so a
// change there covers either way of calling. A null entry ends the table.
const OvStackMethodDef _OvDict_StackMethods[] = {
    {ovdict::get, ovdict::get_stack, 1, 2},
    {ovdict::setdefault, ovdict::setdefault_stack, 1, 2},
    {ovdict::pop, ovdict::pop_stack, 1, 2},
    {nullptr, nullptr, 0, 0},
};

namespace {

OvObject *dict_iter(OvObject *mp) { return _OvDictIter_New(as_dict(mp), &OvDictIterKey_Type); }

// METH_COEXIST keeps the direct versions of __contains__ and __getitem__ although the type's slots
// would provide wrappers under the same names. A null name ends the table.
OvMethodDef dict_methods[] = {
    {"__contains__", ovdict::contains, METH_O | METH_COEXIST,
     "D.__contains__(k) -> True if D has a key k, else False"},
    {"__getitem__", ovdict::getitem, METH_O | METH_COEXIST, "x.__getitem__(y) <==> x[y]"},
    {"__sizeof__", ovdict::sizeof_, METH_NOARGS, "D.__sizeof__() -> size of D in memory, in bytes"},
    {"has_key", ovdict::has_key, METH_O, "D.has_key(k) -> True if D has a key k, else False"},
    {"get", ovdict::get, METH_VARARGS,
     "D.get(k[,d]) -> D[k] if k in D, else d.  d defaults to None."},
    {"setdefault", ovdict::setdefault, METH_VARARGS,
     "D.setdefault(k[,d]) -> D.get(k,d), also set D[k]=d if k not in D"},
    {"pop", ovdict::pop, METH_VARARGS,
     "D.pop(k[,d]) -> v, remove specified key and return the corresponding value.\n"
     "If key is not found, d is returned if given, otherwise KeyError is raised"},
    {"popitem", ovdict::popitem, METH_NOARGS,
     "D.popitem() -> (k, v), remove and return some (key, value) pair as a\n"
     "2-tuple; but raise KeyError if D is empty."},
    {"keys", ovdict::keys, METH_NOARGS, "D.keys() -> list of D's keys"},
    {"items", ovdict::items, METH_NOARGS, "D.items() -> list of D's (key, value) pairs, as 2-tuples"},
    {"values", ovdict::values, METH_NOARGS, "D.values() -> list of D's values"},
    {"viewkeys", ovdict::viewkeys, METH_NOARGS,
     "D.viewkeys() -> a set-like object providing a view on D's keys"},
    {"viewitems", ovdict::viewitems, METH_NOARGS,
     "D.viewitems() -> a set-like object providing a view on D's items"},
    {"viewvalues", ovdict::viewvalues, METH_NOARGS,
     "D.viewvalues() -> an object providing a view on D's values"},
    {"update", (OvCFunction)(void *)ovdict::update, METH_VARARGS | METH_KEYWORDS,
     "D.update([E, ]**F) -> None.  Update D from dict/iterable E and F.\n"
     "If E present and has a .keys() method, does:     for k in E: D[k] = E[k]\n"
     "If E present and lacks .keys() method, does:     for (k, v) in E: D[k] = v\n"
     "In either case, this is followed by: for k in F: D[k] = F[k]"},
    {"fromkeys", ovdict::fromkeys, METH_VARARGS | METH_CLASS,
     "dict.fromkeys(S[,v]) -> New dict with keys from S and values equal to v.\n"
     "v defaults to None."},
    {"clear", ovdict::clear, METH_NOARGS, "D.clear() -> None.  Remove all items from D."},
    {"copy", ovdict::copy, METH_NOARGS, "D.copy() -> a shallow copy of D"},
    {"iterkeys", ovdict::iterkeys, METH_NOARGS, "D.iterkeys() -> an iterator over the keys of D"},
    {"itervalues", ovdict::itervalues, METH_NOARGS,
     "D.itervalues() -> an iterator over the values of D"},
    {"iteritems", ovdict::iteritems, METH_NOARGS,
     "D.iteritems() -> an iterator over the (key, value) items of D"},
    {nullptr, nullptr, 0, nullptr},
};

// Membership tests look for their function in the sequence table, so a dict has this one entry
// there while length and item access are in the mapping table.
OvSequenceMethods dict_as_sequence = {
    .sq_contains = dict_contains_slot,
};

OvMappingMethods dict_as_mapping = {
    .mp_length = dict_length,
    .mp_subscript = dict_subscript,
    .mp_ass_subscript = dict_ass_sub,
};

constexpr const char dict_doc[] =
    "dict() -> new empty dictionary\n"
    "dict(mapping) -> new dictionary initialized from a mapping object's\n"
    "    (key, value) pairs\n"
    "dict(iterable) -> new dictionary initialized as if via:\n"
    "    d = {}\n"
    "    for k, v in iterable:\n"
    "        d[k] = v\n"
    "dict(**kwargs) -> new dictionary initialized with the name=value pairs\n"
    "    in the keyword argument list.  For example:  dict(one=1, two=2)";

}  // namespace

extern "C" {

// The hash slot refuses, so a dict cannot be a key or set element. Equality goes through the rich
// comparison, while the older three-way slot provides an ordering. Instances come from tp_alloc
// and dict_new, and are freed by tp_free unless the free list takes them.
OvTypeObject OvDict_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "dict",
    .tp_basicsize = sizeof(OvDictObject),
    .tp_itemsize = 0,
    .tp_dealloc = dict_dealloc,
    .tp_print = dict_print,
    .tp_compare = dict_compare,
    .tp_repr = dict_repr,
    .tp_as_sequence = &dict_as_sequence,
    .tp_as_mapping = &dict_as_mapping,
    .tp_hash = OvObject_HashNotImplemented,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_DICT_SUBCLASS,
    .tp_doc = dict_doc,
    .tp_traverse = dict_traverse,
    .tp_clear = dict_tp_clear,
    .tp_richcompare = dict_richcompare,
    .tp_iter = dict_iter,
    .tp_methods = dict_methods,
    .tp_init = dict_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = dict_new,
    .tp_free = OvObject_GC_Del,
};

}  // extern "C"

// These fix the memory layout: 56 bytes of fields followed by the inline table make 248, so that
// table has (248 - 56) / 24 = 8 slots. Adding or reordering a field, or changing the inline size,
// stops the build here.
static_assert(sizeof(OvDictEntry) == 24, "dict slot layout");
static_assert(offsetof(OvDictObject, fill) == 16 && offsetof(OvDictObject, table) == 40 &&
                  offsetof(OvDictObject, lookup) == 48 && offsetof(OvDictObject, smalltable) == 56,
              "dict layout");
static_assert(sizeof(OvDictObject) == 248, "dict layout");
