// Sets and frozensets: the open-addressing hash table, the two types, their iterator and the
// exported API.
#include "internal/set.h"
#include "internal/dict.h"

// Stores unique objects in a power-of-two table that starts in 8 inline slots and moves to the
// heap as it grows. A slot is empty, holds an element, or holds the marker _OvSet_Dummy left by a
// removal; used counts the elements, fill counts elements plus markers. Methods and operators of
// both types rest on a few primitives: the lookup pointer finds a slot, _OvSet_AddEntry and
// _OvSet_DiscardEntry change one element, _OvSet_NextSlot walks the table. Comparing keys can run
// arbitrary code, so a key taken from a table is held by an extra reference during a lookup.
// _OvSet_Make has to run first, as it creates the marker.
OV_SOURCE_FILE("Objects\\setobject");

namespace {

// The pending error is a TypeError (or a subclass).
inline bool type_error_pending() { return _OvErr_PendingIs(OvExc_TypeError); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The table.

OvObject *_OvSet_Dummy = nullptr;

namespace {

// Dead objects of the two exact types, parked by set_dealloc and reused by _OvSet_Make. Both types
// share the list because both use the OvSetObject layout.
constexpr int kFreeListMax = 80;
OvSetObject *free_list[kFreeListMax];
int numfree = 0;

// The one empty exact frozenset that the constructor hands out.
OvObject *empty_frozenset = nullptr;

inline OvSetObject *as_set(OvObject *o) { return (OvSetObject *)o; }

inline bool is_active(const OvSetEntry *e)
{
    return e->key != nullptr && e->key != _OvSet_Dummy;
}

// Compares sizes, then bytes, so embedded zero bytes count. Both arguments must be string objects;
// _OvSet_LookupStr sees to that by handing over to the generic lookup at the first key of another
// type.
inline bool str_equal(OvObject *a, OvObject *b)
{
    return Ov_SIZE(a) == Ov_SIZE(b) &&
           memcmp(OvString_AS_STRING(a), OvString_AS_STRING(b), (size_t)Ov_SIZE(a)) == 0;
}

// Empty 8 inline slots; `lookup` is kept.
inline void reset_to_empty(OvSetObject *so)
{
    // The old contents are dropped without being released, so the caller must have saved them or
    // released them before.
    memset(so->smalltable, 0, sizeof(so->smalltable));
    so->fill = 0;
    so->used = 0;
    so->table = so->smalltable;
    so->mask = OvSet_MINSIZE - 1;
    // -1 means that no hash is cached; frozenset_hash fills it in.
    so->hash = -1;
}

// Moves a key known to be absent into a table without dummies: first empty slot, no compare.
inline void insert_clean(OvSetObject *so, OvObject *key, Ov_long hash)
{
    // Takes over the reference that the old table held, so no count changes. The table must have
    // an empty slot, or the probe would not end.
    OvSetEntry *const table = so->table;
    const size_t mask = (size_t)so->mask;
    const size_t h = (size_t)(Ov_ssize_t)hash;
    size_t i = h & mask;
    OvSetEntry *entry = &table[i];
    for (size_t perturb = h; entry->key != nullptr; perturb >>= 5) {
        i = (i << 2) + i + perturb + 1;
        entry = &table[i & mask];
    }
    so->fill++;
    entry->key = key;
    entry->hash = hash;
    so->used++;
}

// The minimum that callers pass to _OvSet_Resize: four times the elements, or twice above 50000.
// Six elements ask for 24 and get 32 slots.
inline Ov_ssize_t growth_target(Ov_ssize_t used) { return used > 50000 ? used * 2 : used * 4; }

}  // namespace

// The probe sequence is the dict's: slot H & mask first (H the sign-extended hash read as an
// unsigned 64-bit number), then i = 5i + P + 1 with the perturbation P starting at H and
// shifted right by 5 after each probe.

OvSetEntry *_OvSet_LookupGeneric(OvSetObject *so, OvObject *key, Ov_long hash)
{
    // Returns the slot of an equal key, else the slot where the key would go, or null when a
    // comparison raised an error. With 8 slots a hash of 9 probes slot 1, then 5 * 1 + 9 + 1 = 15,
    // which is slot 7; P is then 0, and 5 * 15 + 0 + 1 = 76 is slot 4.
    const size_t h = (size_t)(Ov_ssize_t)hash;
    OvObject *const dummy = _OvSet_Dummy;
restart:
    // Read again after a restart, since the comparison may have given the set another table.
    OvSetEntry *const table = so->table;
    const size_t mask = (size_t)so->mask;
    size_t i = h & mask;
    OvSetEntry *entry = &table[i];
    // Identity is tested before equality, so a key finds itself whatever its comparison would say,
    // and such a hit calls no foreign code.
    if (entry->key == nullptr || entry->key == key)
        return entry;

    OvSetEntry *freeslot;
    // The first marker on the path is remembered for an insertion to reuse. The search still has
    // to go on, because an equal key may lie further along.
    if (entry->key == dummy) {
        freeslot = entry;
    } else {
        if (entry->hash == hash) {
            OvObject *startkey = entry->key;
            // Keeps the stored key alive while its comparison runs, as that code may remove it
            // from the set.
            Ov_INCREF(startkey);
            int cmp = OvObject_RichCompareBool(startkey, key, Ov_EQ);
            Ov_DECREF(startkey);
            if (cmp < 0)
                return nullptr;
            // The comparison may have changed the set: look again in its current table.
            if (table != so->table || mask != (size_t)so->mask || entry->key != startkey)
                goto restart;
            if (cmp > 0)
                return entry;
        }
        freeslot = nullptr;
    }

    // Ends at an empty slot at the latest. The code that adds keys keeps such slots free; in a
    // table without one, the search for an absent key would not end.
    for (size_t perturb = h;; perturb >>= 5) {
        i = (i << 2) + i + perturb + 1;
        entry = &table[i & mask];
        if (entry->key == nullptr)
            return freeslot != nullptr ? freeslot : entry;
        if (entry->key == key)
            return entry;
        if (entry->hash == hash && entry->key != dummy) {
            OvObject *startkey = entry->key;
            Ov_INCREF(startkey);
            int cmp = OvObject_RichCompareBool(startkey, key, Ov_EQ);
            Ov_DECREF(startkey);
            if (cmp < 0)
                return nullptr;
            // The slot's key is checked along with the table, since it can be replaced without a
            // resize.
            if (table != so->table || mask != (size_t)so->mask || entry->key != startkey)
                goto restart;
            if (cmp > 0)
                return entry;
        } else if (entry->key == dummy && freeslot == nullptr) {
            freeslot = entry;
        }
    }
}

// The lookup a set starts with. While it is installed all stored keys are exact strings, so
// comparing bytes is enough and no foreign code runs. The first key of another type, even one that
// is merely searched for, switches the set to _OvSet_LookupGeneric. The set gets this function
// back when _OvSet_Make recycles the object or _OvSet_SwapContents exchanges it.
OvSetEntry *_OvSet_LookupStr(OvSetObject *so, OvObject *key, Ov_long hash)
{
    if (Ov_UNLIKELY(!OvString_CheckExact(key))) {
        so->lookup = _OvSet_LookupGeneric;
        return _OvSet_LookupGeneric(so, key, hash);
    }
    const size_t h = (size_t)(Ov_ssize_t)hash;
    OvObject *const dummy = _OvSet_Dummy;
    OvSetEntry *const table = so->table;
    const size_t mask = (size_t)so->mask;
    size_t i = h & mask;
    OvSetEntry *entry = &table[i];
    if (entry->key == nullptr || entry->key == key)
        return entry;
    OvSetEntry *freeslot;
    if (entry->key == dummy) {
        freeslot = entry;
    } else {
        if (entry->hash == hash && str_equal(entry->key, key))
            return entry;
        freeslot = nullptr;
    }
    for (size_t perturb = h;; perturb >>= 5) {
        i = (i << 2) + i + perturb + 1;
        entry = &table[i & mask];
        if (entry->key == nullptr)
            return freeslot != nullptr ? freeslot : entry;
        // The marker is itself a string, so it is excluded by address before bytes are compared;
        // an element with the same text must not match it.
        if (entry->key == key ||
            (entry->hash == hash && entry->key != dummy && str_equal(entry->key, key)))
            return entry;
        if (entry->key == dummy && freeslot == nullptr)
            freeslot = entry;
    }
}

// Puts key into the slot that lookup returns. On 0 the caller's reference is used up, either kept
// in the table or dropped because an equal element is there; on -1 the caller still owns it. The
// load is not checked here, so callers make room before or resize after.
int _OvSet_InsertKey(OvSetObject *so, OvObject *key, Ov_long hash)
{
    OvSetEntry *entry = so->lookup(so, key, hash);
    if (entry == nullptr)
        return -1;
    if (entry->key == nullptr) {
        // A fresh slot raises both counters. Reusing a marker below raises used alone, since fill
        // already counted that slot.
        so->fill++;
        entry->key = key;
        entry->hash = hash;
        so->used++;
    } else if (entry->key == _OvSet_Dummy) {
        entry->key = key;
        entry->hash = hash;
        so->used++;
        // A marked slot owns one reference to the marker, taken at the removal, and gives it back
        // here.
        Ov_DECREF(_OvSet_Dummy);
    } else {
        // Present: the stored element stays.
        Ov_DECREF(key);
    }
    return 0;
}

// Rebuilds the table with the smallest power of two above minused, at least 8, and drops the
// markers on the way: 24 leads through 8 and 16 to 32. minused must not be below the number of
// elements, so that an empty slot remains. If memory runs out the result is -1 and the set is
// unchanged.
int _OvSet_Resize(OvSetObject *so, Ov_ssize_t minused)
{
    Ov_ssize_t newsize = OvSet_MINSIZE;
    // The shift is done unsigned, so that an overflow ends as a value of zero or less, which the
    // loop test and the check after it catch.
    while (newsize <= minused && newsize > 0)
        newsize = (Ov_ssize_t)((size_t)newsize << 1);
    if (newsize <= 0) {
        OvErr_NoMemory();
        return -1;
    }

    OvSetEntry *oldtable = so->table;
    const bool old_is_heap = oldtable != so->smalltable;
    OvSetEntry small_copy[OvSet_MINSIZE];
    OvSetEntry *newtable;
    if (newsize == OvSet_MINSIZE) {
        newtable = so->smalltable;
        // Source and target are both the inline slots here, so the contents are copied out before
        // the wipe below.
        if (newtable == oldtable) {
            if (so->fill == so->used)
                return 0;  // no dummies to purge
            memcpy(small_copy, oldtable, sizeof(small_copy));
            oldtable = small_copy;
        }
    } else {
        newtable = OvMem_New(OvSetEntry, newsize);
        if (newtable == nullptr) {
            OvErr_NoMemory();
            return -1;
        }
    }

    so->table = newtable;
    so->mask = newsize - 1;
    memset(newtable, 0, sizeof(OvSetEntry) * (size_t)newsize);
    // fill counts elements and markers, so the loop stops after the last occupied slot and needs
    // no old table size.
    Ov_ssize_t remaining = so->fill;
    so->used = 0;
    so->fill = 0;
    OvObject *const dummy = _OvSet_Dummy;
    for (OvSetEntry *entry = oldtable; remaining > 0; entry++) {
        if (entry->key == nullptr)
            continue;
        remaining--;
        if (entry->key == dummy)
            Ov_DECREF(dummy);  // a marker reference; the marker itself stays alive
        else
            insert_clean(so, entry->key, entry->hash);
    }
    if (old_is_heap)
        OvMem_Free(oldtable);
    return 0;
}

// Adds a key whose hash is known and takes its own reference to it. Growth is considered when an
// element was really added: with 8 slots a fill of 5 gives 15 < 16, while the sixth gives 18 >= 16
// and moves the set to 32 slots. Slot pointers obtained before the call may be stale after it.
int _OvSet_AddEntry(OvSetObject *so, OvObject *key, Ov_long hash)
{
    const Ov_ssize_t old_used = so->used;
    Ov_INCREF(key);
    if (_OvSet_InsertKey(so, key, hash) != 0) {
        Ov_DECREF(key);
        return -1;
    }
    if (!(so->used > old_used && so->fill * 3 >= (so->mask + 1) * 2))
        return 0;
    return _OvSet_Resize(so, growth_target(so->used));
}

int _OvSet_AddKey(OvSetObject *so, OvObject *key)
{
    // -1 is no valid hash; it means that hashing failed and an error is pending.
    Ov_long hash = _OvDict_Hash(key);
    if (hash == -1)
        return -1;
    return _OvSet_AddEntry(so, key, hash);
}

// Returns 1 if removed, 0 if absent, -1 on error. The slot gets the marker and not null, because
// an empty slot would cut the probe path to keys stored beyond it. fill stays the same, as the
// slot is still occupied.
int _OvSet_DiscardEntry(OvSetObject *so, OvObject *key, Ov_long hash)
{
    OvSetEntry *entry = so->lookup(so, key, hash);
    if (entry == nullptr)
        return -1;
    if (!is_active(entry))
        return 0;
    OvObject *old_key = entry->key;
    Ov_INCREF(_OvSet_Dummy);
    entry->key = _OvSet_Dummy;
    so->used--;
    // Released after slot and count are updated, because the key's destructor may run code that
    // uses this set.
    Ov_DECREF(old_key);
    return 1;
}

int _OvSet_DiscardKey(OvSetObject *so, OvObject *key)
{
    Ov_long hash = _OvDict_Hash(key);
    if (hash == -1)
        return -1;
    return _OvSet_DiscardEntry(so, key, hash);
}

// Returns 1 if present, 0 if absent, -1 on error. For an absent key lookup yields an empty slot or
// a marker, hence the is_active test.
int _OvSet_ContainsEntry(OvSetObject *so, OvObject *key, Ov_long hash)
{
    OvSetEntry *entry = so->lookup(so, key, hash);
    if (entry == nullptr)
        return -1;
    return is_active(entry) ? 1 : 0;
}

int _OvSet_ContainsKey(OvSetObject *so, OvObject *key)
{
    Ov_long hash = _OvDict_Hash(key);
    if (hash == -1)
        return -1;
    return _OvSet_ContainsEntry(so, key, hash);
}

// Steps through the elements in table order, with *pos starting at 0. With elements in slots 2 and
// 5 of 8, the calls leave *pos at 3, 6 and 9, and the third returns 0. Table and mask are read
// anew on each call, so a resize in between cannot lead outside the table, though elements may
// then be skipped or repeated. The entry handed out is borrowed and goes stale with the next
// resize.
int _OvSet_NextSlot(OvSetObject *so, Ov_ssize_t *pos, OvSetEntry **entry_out)
{
    Ov_ssize_t i = *pos;
    const Ov_ssize_t mask = so->mask;
    OvSetEntry *const table = so->table;
    while (i <= mask && !is_active(&table[i]))
        i++;
    *pos = i + 1;
    if (i > mask)
        return 0;
    *entry_out = &table[i];
    return 1;
}

// Adds the elements of another set by their stored hashes, without hashing a key again. After an
// error the elements added so far stay.
int _OvSet_MergeSet(OvSetObject *so, OvObject *otherset)
{
    OvSetObject *other = as_set(otherset);
    if (other == so || other->used == 0)
        return 0;
    // One resize up front; the insertions below then need no growth check.
    if ((so->fill + other->used) * 3 >= (so->mask + 1) * 2) {
        // Asks for twice the combined elements: an empty set with 8 slots that takes in 6 sees 18
        // >= 16, passes 12 and gets 16 slots.
        if (_OvSet_Resize(so, (so->used + other->used) * 2) != 0)
            return -1;
    }
    for (Ov_ssize_t i = 0; i <= other->mask; i++) {
        // Found through other->table each time, since a comparison during the insertion may run
        // code that changes other.
        OvSetEntry *entry = &other->table[i];
        if (!is_active(entry))
            continue;
        OvObject *key = entry->key;
        // _OvSet_InsertKey uses up a reference, so one is made for it and taken back if it fails.
        Ov_INCREF(key);
        if (_OvSet_InsertKey(so, key, entry->hash) != 0) {
            Ov_DECREF(key);
            return -1;
        }
    }
    return 0;
}

// Adds the elements of any iterable. Sets and exact dicts take shortcuts that reuse stored hashes;
// a dict subclass goes through its own iterator. After an error the elements added so far stay.
int _OvSet_UpdateFrom(OvSetObject *so, OvObject *other)
{
    if (OvAnySet_Check(other))
        return _OvSet_MergeSet(so, other);

    if (OvDict_CheckExact(other)) {
        // The dict's keys with their stored hashes: no key is hashed again.
        Ov_ssize_t n = ((OvDictObject *)other)->used;
        if ((so->fill + n) * 3 >= (so->mask + 1) * 2) {
            if (_OvSet_Resize(so, (so->used + n) * 2) != 0)
                return -1;
        }
        Ov_ssize_t pos = 0;
        OvObject *key, *value;
        Ov_long hash;
        while (_OvDict_Next(other, &pos, &key, &value, &hash)) {
            if (_OvSet_AddEntry(so, key, hash) != 0)
                return -1;
        }
        return 0;
    }

    OvObject *it = OvObject_GetIter(other);
    if (it == nullptr)
        return -1;
    OvObject *key;
    while ((key = OvIter_Next(it)) != nullptr) {
        if (_OvSet_AddKey(so, key) != 0) {
            Ov_DECREF(it);
            Ov_DECREF(key);
            return -1;
        }
        Ov_DECREF(key);
    }
    Ov_DECREF(it);
    // OvIter_Next returns null at the end and on an error alike, so the pending error tells them
    // apart.
    return OvErr_Occurred() != nullptr ? -1 : 0;
}

// Detaches a heap table, or copies the inline slots to the stack, so the set is already valid and
// empty while its old keys are released. Markers own references too, so the loop runs over fill,
// not used. The result is 0 on each path.
int _OvSet_ClearInternal(OvSetObject *so)
{
    OvSetEntry *table = so->table;
    const bool table_is_heap = table != so->smalltable;
    Ov_ssize_t fill = so->fill;
    OvSetEntry small_copy[OvSet_MINSIZE];

    // Empty the set first: the releases below may run code that uses it.
    if (table_is_heap) {
        reset_to_empty(so);
    } else if (fill > 0) {
        memcpy(small_copy, table, sizeof(small_copy));
        table = small_copy;
        reset_to_empty(so);
    } else {
        // Nothing is reset on this path, the cached hash included.
        return 0;
    }
    for (OvSetEntry *entry = table; fill > 0; entry++) {
        if (entry->key != nullptr) {
            --fill;
            Ov_DECREF(entry->key);
        }
    }
    if (table_is_heap)
        OvMem_Free(table);
    return 0;
}

// Exchanges the contents of two sets while both objects keep their identity and type. No reference
// count changes.
void _OvSet_SwapContents(OvSetObject *a, OvSetObject *b)
{
    Ov_ssize_t t;
    t = a->fill; a->fill = b->fill; b->fill = t;
    t = a->used; a->used = b->used; b->used = t;
    t = a->mask; a->mask = b->mask; b->mask = t;

    // An inline table stays inline: its contents move below.
    OvSetEntry *a_table = a->table, *b_table = b->table;
    // An inline table must not end up pointing into the other object. With a inline and b on the
    // heap, a takes b's heap table, b points to its own slots, and the copy further down brings
    // a's keys there.
    a->table = b_table == b->smalltable ? a->smalltable : b_table;
    b->table = a_table == a->smalltable ? b->smalltable : a_table;

    // The lookup function depends on the keys and has to travel with them: the string lookup must
    // not meet keys of other types.
    OvSetLookupFunc f = a->lookup;
    a->lookup = b->lookup;
    b->lookup = f;

    if (a->table == a->smalltable || b->table == b->smalltable) {
        OvSetEntry tmp[OvSet_MINSIZE];
        memcpy(tmp, a->smalltable, sizeof(tmp));
        memcpy(a->smalltable, b->smalltable, sizeof(tmp));
        memcpy(b->smalltable, tmp, sizeof(tmp));
    }

    // A cached hash belongs to the contents, so two frozensets exchange theirs. If either one is a
    // mutable set, both caches are dropped.
    if (OvFrozenSet_Check(a) && OvFrozenSet_Check(b)) {
        Ov_long h = a->hash;
        a->hash = b->hash;
        b->hash = h;
    } else {
        a->hash = -1;
        b->hash = -1;
    }
}

// Creates a set of the given type and fills it from iterable unless that is null. Returns a new
// reference, or null on failure.
OvObject *_OvSet_Make(OvTypeObject *type, OvObject *iterable)
{
    // Created once, before the first set exists. Lookups recognise the marker by its address, so
    // there must be just one.
    if (_OvSet_Dummy == nullptr) {
        _OvSet_Dummy = OvString_FromString("<dummy key>");
        if (_OvSet_Dummy == nullptr)
            return nullptr;
    }
    OvSetObject *so;
    // A parked object may have been of the other type, and its fields still describe its old
    // table, so both are set again. Subclasses go through their own allocator.
    if (numfree > 0 && (type == &OvSet_Type || type == &OvFrozenSet_Type)) {
        so = free_list[--numfree];
        Ov_TYPE(so) = type;
        Ov_REFCNT(so) = 1;
        reset_to_empty(so);
        OvObject_GC_Track(so);
    } else {
        so = as_set(type->tp_alloc(type, 0));
        if (so == nullptr)
            return nullptr;
        // fill, used and the inline slots are not written on this path, so tp_alloc must return
        // zeroed memory.
        so->mask = OvSet_MINSIZE - 1;
        so->table = so->smalltable;
        so->hash = -1;
    }
    // A recycled object may still have the generic lookup; as it is empty now, it can start with
    // the string lookup again.
    so->lookup = _OvSet_LookupStr;
    so->weakrefs = nullptr;
    if (iterable != nullptr && _OvSet_UpdateFrom(so, iterable) != 0) {
        Ov_DECREF(so);
        return nullptr;
    }
    return (OvObject *)so;
}

extern "C" void OvSet_Fini(void)
{
    // The shared empty frozenset goes to the free list, which is emptied next.
    Ov_CLEAR(empty_frozenset);
    // These objects released their keys when they died, so just their memory is left to free.
    while (numfree > 0)
        OvObject_GC_Del(free_list[--numfree]);
    Ov_CLEAR(_OvSet_Dummy);
}

// ---------------------------------------------------------------------------------------------
// Operations of the two types.

namespace {

// A copy of so with so's type.
inline OvObject *make_copy(OvSetObject *so) { return _OvSet_Make(Ov_TYPE(so), (OvObject *)so); }

void set_dealloc(OvObject *op)
{
    OvSetObject *so = as_set(op);
    // Untracked first, so that the collector does not visit a set that is being taken apart.
    OvObject_GC_UnTrack(so);
    Ov_TRASHCAN_SAFE_BEGIN(so)
    if (so->weakrefs != nullptr)
        OvObject_ClearWeakRefs(op);
    // Markers own references as well, so the loop must cover fill slots; used would stop it too
    // early.
    Ov_ssize_t fill = so->fill;
    for (OvSetEntry *entry = so->table; fill > 0; entry++) {
        if (entry->key != nullptr) {
            --fill;
            Ov_DECREF(entry->key);
        }
    }
    if (so->table != so->smalltable)
        OvMem_Free(so->table);
    // The parked object keeps a stale table pointer, which reset_to_empty replaces on reuse.
    // Instances of subclasses are freed through their type.
    if (numfree < kFreeListMax && OvAnySet_CheckExact(so))
        free_list[numfree++] = so;
    else
        Ov_TYPE(so)->tp_free(so);
    Ov_TRASHCAN_SAFE_END(so)
}

// Reports the elements to the collector. Markers are left out: the marker is a plain string and
// cannot be part of a cycle.
int set_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_ssize_t pos = 0;
    OvSetEntry *entry;
    while (_OvSet_NextSlot(as_set(op), &pos, &entry))
        Ov_VISIT(entry->key);
    return 0;
}

int set_tp_clear(OvObject *op) { return _OvSet_ClearInternal(as_set(op)); }

Ov_ssize_t set_len(OvObject *op) { return as_set(op)->used; }

// A temporary frozenset with the elements of a mutable set, for the membership tests that
// accept a set where an element is expected. Only when the pending error is the TypeError of
// hashing a set-typed key; otherwise null with the error left as it is.
OvObject *frozen_retry_key(OvObject *key)
{
    if (!OvSet_Check(key) || !type_error_pending())
        return nullptr;
    OvErr_Clear();
    return _OvSet_Make(&OvFrozenSet_Type, key);
}

// If hashing a set used as key raises TypeError, the search is repeated with a frozenset of the
// same elements, so set([1]) in s can find a stored frozenset([1]).
int set_contains(OvObject *op, OvObject *key)
{
    int rv = _OvSet_ContainsKey(as_set(op), key);
    if (rv == -1) {
        OvObject *tmp = frozen_retry_key(key);
        if (tmp == nullptr)
            return -1;
        rv = _OvSet_ContainsKey(as_set(op), tmp);
        Ov_DECREF(tmp);
    }
    return rv;
}

// 1 removed, 0 absent, -1 error; a mutable set key is looked for as a frozenset.
int set_discard_internal(OvObject *op, OvObject *key)
{
    int rv = _OvSet_DiscardKey(as_set(op), key);
    if (rv == -1) {
        OvObject *tmp = frozen_retry_key(key);
        if (tmp == nullptr)
            return -1;
        rv = _OvSet_DiscardKey(as_set(op), tmp);
        Ov_DECREF(tmp);
    }
    return rv;
}

// Every element of so is in other (any set); -1 on error.
int is_subset(OvSetObject *so, OvSetObject *other)
{
    if (so->used > other->used)
        return 0;
    Ov_ssize_t pos = 0;
    OvSetEntry *entry;
    while (_OvSet_NextSlot(so, &pos, &entry)) {
        OvObject *key = entry->key;
        Ov_long hash = entry->hash;
        // The lookup may run comparison code that removes the key from so; the reference and the
        // copied hash stay valid regardless.
        Ov_INCREF(key);
        int rv = _OvSet_ContainsEntry(other, key, hash);
        Ov_DECREF(key);
        if (rv <= 0)
            return rv;
    }
    return 1;
}

inline OvObject *bool_result(int r)
{
    if (r < 0)
        return nullptr;
    return OvBool_FromLong(r);
}

// An iterable that is not a set is collected into a temporary set, and the method then calls
// itself once with that.
OvObject *set_issubset(OvObject *self, OvObject *other)
{
    if (!OvAnySet_Check(other)) {
        OvObject *tmp = _OvSet_Make(&OvSet_Type, other);
        if (tmp == nullptr)
            return nullptr;
        OvObject *res = set_issubset(self, tmp);
        Ov_DECREF(tmp);
        return res;
    }
    return bool_result(is_subset(as_set(self), as_set(other)));
}

// Runs the subset test with the operands exchanged, after collecting other into a temporary set if
// it is not one.
OvObject *set_issuperset(OvObject *self, OvObject *other)
{
    if (!OvAnySet_Check(other)) {
        OvObject *tmp = _OvSet_Make(&OvSet_Type, other);
        if (tmp == nullptr)
            return nullptr;
        OvObject *res = set_issuperset(self, tmp);
        Ov_DECREF(tmp);
        return res;
    }
    return bool_result(is_subset(as_set(other), as_set(self)));
}

// Stops at the first common element. Exact sets are compared through stored hashes; anything else,
// set subclasses included, is iterated and hashed key by key.
OvObject *set_isdisjoint(OvObject *self, OvObject *other)
{
    OvSetObject *so = as_set(self);
    if (other == self)
        return OvBool_FromLong(so->used == 0);

    if (OvAnySet_CheckExact(other)) {
        // Iterate the smaller, look up in the larger by stored hash.
        OvSetObject *small = so, *large = as_set(other);
        if (large->used > small->used) {
            small = as_set(other);
            large = so;
        }
        Ov_ssize_t pos = 0;
        OvSetEntry *entry;
        while (_OvSet_NextSlot(small, &pos, &entry)) {
            OvObject *key = entry->key;
            Ov_long hash = entry->hash;
            Ov_INCREF(key);
            int rv = _OvSet_ContainsEntry(large, key, hash);
            Ov_DECREF(key);
            if (rv < 0)
                return nullptr;
            if (rv)
                Ov_RETURN_FALSE;
        }
        Ov_RETURN_TRUE;
    }

    OvObject *it = OvObject_GetIter(other);
    if (it == nullptr)
        return nullptr;
    OvObject *key;
    while ((key = OvIter_Next(it)) != nullptr) {
        Ov_long hash = _OvDict_Hash(key);
        // A failed hash skips the lookup and joins its error path as -1.
        int rv = hash == -1 ? -1 : _OvSet_ContainsEntry(so, key, hash);
        Ov_DECREF(key);
        if (rv != 0) {
            Ov_DECREF(it);
            if (rv < 0)
                return nullptr;
            Ov_RETURN_FALSE;
        }
    }
    Ov_DECREF(it);
    if (OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_TRUE;
}

// ---- union ----

OvObject *set_union(OvObject *self, OvObject *args)
{
    // Starts from a full copy, so self is untouched if a later argument fails.
    OvObject *result = make_copy(as_set(self));
    if (result == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(args); i++) {
        OvObject *other = OvTuple_GET_ITEM(args, i);
        if (other == self)
            continue;
        if (_OvSet_UpdateFrom(as_set(result), other) != 0) {
            Ov_DECREF(result);
            return nullptr;
        }
    }
    return result;
}

// Takes the arguments one by one; if one fails, the elements already added stay.
OvObject *set_update(OvObject *self, OvObject *args)
{
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(args); i++) {
        if (_OvSet_UpdateFrom(as_set(self), OvTuple_GET_ITEM(args, i)) != 0)
            return nullptr;
    }
    Ov_RETURN_NONE;
}

// Unlike the union method, the operator takes no other iterables. NotImplemented lets the other
// operand's type try instead.
OvObject *set_or(OvObject *a, OvObject *b)
{
    if (!OvAnySet_Check(a) || !OvAnySet_Check(b))
        Ov_RETURN_NOTIMPLEMENTED;
    OvObject *result = make_copy(as_set(a));
    if (result == nullptr)
        return nullptr;
    if (b != a && _OvSet_UpdateFrom(as_set(result), b) != 0) {
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

// An in-place operator returns the object to be bound to the left name, here a itself, which needs
// a new reference.
OvObject *set_ior(OvObject *a, OvObject *b)
{
    if (!OvAnySet_Check(b))
        Ov_RETURN_NOTIMPLEMENTED;
    if (_OvSet_UpdateFrom(as_set(a), b) != 0)
        return nullptr;
    Ov_INCREF(a);
    return a;
}

// ---- intersection ----

OvObject *intersection_one(OvSetObject *so, OvObject *other)
{
    if (other == (OvObject *)so)
        return make_copy(so);
    OvObject *result = _OvSet_Make(Ov_TYPE(so), nullptr);
    if (result == nullptr)
        return nullptr;

    if (OvAnySet_Check(other)) {
        // Iterate the smaller (the other operand when the sizes are equal).
        OvSetObject *small = as_set(other), *large = so;
        // Walking the smaller set means fewer lookups. The result holds the key objects of the set
        // that is walked, which shows when equal keys differ, such as 1 and 1.0.
        if (small->used > large->used) {
            small = so;
            large = as_set(other);
        }
        Ov_ssize_t pos = 0;
        OvSetEntry *entry;
        while (_OvSet_NextSlot(small, &pos, &entry)) {
            OvObject *key = entry->key;
            Ov_long hash = entry->hash;
            Ov_INCREF(key);
            int rv = _OvSet_ContainsEntry(large, key, hash);
            // _OvSet_AddEntry reports success as 0; it is mapped to 1, and failure to -1, so one
            // test below covers lookup and insertion.
            if (rv > 0)
                rv = _OvSet_AddEntry(as_set(result), key, hash) == 0 ? 1 : -1;
            Ov_DECREF(key);
            if (rv < 0) {
                Ov_DECREF(result);
                return nullptr;
            }
        }
        return result;
    }

    OvObject *it = OvObject_GetIter(other);
    if (it == nullptr) {
        Ov_DECREF(result);
        return nullptr;
    }
    OvObject *key;
    while ((key = OvIter_Next(it)) != nullptr) {
        Ov_long hash = _OvDict_Hash(key);
        int rv = hash == -1 ? -1 : _OvSet_ContainsEntry(so, key, hash);
        if (rv > 0)
            rv = _OvSet_AddEntry(as_set(result), key, hash) == 0 ? 1 : -1;
        Ov_DECREF(key);
        if (rv < 0) {
            Ov_DECREF(it);
            Ov_DECREF(result);
            return nullptr;
        }
    }
    Ov_DECREF(it);
    if (OvErr_Occurred() != nullptr) {
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

// Applies intersection_one once per argument. The extra reference to self lets each round drop its
// input in the same way, whether that is self or an intermediate result.
OvObject *set_intersection_multi(OvObject *self, OvObject *args)
{
    if (OvTuple_GET_SIZE(args) == 0)
        return make_copy(as_set(self));
    OvObject *result = self;
    Ov_INCREF(result);
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(args); i++) {
        OvObject *newresult = intersection_one(as_set(result), OvTuple_GET_ITEM(args, i));
        Ov_DECREF(result);
        if (newresult == nullptr)
            return nullptr;
        result = newresult;
    }
    return result;
}

// Replaces so's contents with the intersection `tmp` computed for it.
int take_contents(OvSetObject *so, OvObject *tmp)
{
    // Null comes from a failed intersection; so keeps its contents then.
    if (tmp == nullptr)
        return -1;
    _OvSet_SwapContents(so, as_set(tmp));
    // After the swap tmp holds the old contents, which are released when so is already complete.
    Ov_DECREF(tmp);
    return 0;
}

OvObject *set_intersection_update_multi(OvObject *self, OvObject *args)
{
    if (take_contents(as_set(self), set_intersection_multi(self, args)) != 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *set_and(OvObject *a, OvObject *b)
{
    if (!OvAnySet_Check(a) || !OvAnySet_Check(b))
        Ov_RETURN_NOTIMPLEMENTED;
    return intersection_one(as_set(a), b);
}

OvObject *set_iand(OvObject *a, OvObject *b)
{
    if (!OvAnySet_Check(b))
        Ov_RETURN_NOTIMPLEMENTED;
    if (_OvSet_IntersectionUpdate(as_set(a), b) != 0)
        return nullptr;
    Ov_INCREF(a);
    return a;
}

// ---- difference ----

OvObject *difference_one(OvSetObject *so, OvObject *other)
{
    // A general iterable cannot be asked for a key, so its items are removed from a copy of so.
    // Sets and exact dicts are instead looked up once per element of so.
    if (!OvAnySet_Check(other) && !OvDict_CheckExact(other)) {
        OvObject *result = make_copy(so);
        if (result == nullptr)
            return nullptr;
        if (_OvSet_DifferenceUpdate(as_set(result), other) != 0) {
            Ov_DECREF(result);
            return nullptr;
        }
        return result;
    }

    OvObject *result = _OvSet_Make(Ov_TYPE(so), nullptr);
    if (result == nullptr)
        return nullptr;
    const bool dict = OvDict_CheckExact(other);
    Ov_ssize_t pos = 0;
    OvSetEntry *entry;
    while (_OvSet_NextSlot(so, &pos, &entry)) {
        OvObject *key = entry->key;
        Ov_long hash = entry->hash;
        Ov_INCREF(key);
        int present;
        if (dict) {
            OvDictObject *mp = (OvDictObject *)other;
            OvDictEntry *de = mp->lookup(mp, key, hash);
            // A null entry means the lookup failed; an entry whose value is null means that the
            // key is not in the dict.
            present = de == nullptr ? -1 : de->value != nullptr;
        } else {
            present = _OvSet_ContainsEntry(as_set(other), key, hash);
        }
        int rv = present;
        // An element that is present keeps rv at 1 and is left out; an absent one takes the result
        // of the insertion, 0 or -1.
        if (present == 0)
            rv = _OvSet_AddEntry(as_set(result), key, hash);
        Ov_DECREF(key);
        if (rv < 0) {
            Ov_DECREF(result);
            return nullptr;
        }
    }
    return result;
}

// The first argument is subtracted into a new set and the others from that set in place, so self
// does not change and one result object is enough.
OvObject *set_difference_multi(OvObject *self, OvObject *args)
{
    Ov_ssize_t n = OvTuple_GET_SIZE(args);
    if (n == 0)
        return make_copy(as_set(self));
    OvObject *result = difference_one(as_set(self), OvTuple_GET_ITEM(args, 0));
    if (result == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 1; i < n; i++) {
        if (_OvSet_DifferenceUpdate(as_set(result), OvTuple_GET_ITEM(args, i)) != 0) {
            Ov_DECREF(result);
            return nullptr;
        }
    }
    return result;
}

// If an argument fails, the removals made so far stay.
OvObject *set_difference_update(OvObject *self, OvObject *args)
{
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(args); i++) {
        if (_OvSet_DifferenceUpdate(as_set(self), OvTuple_GET_ITEM(args, i)) != 0)
            return nullptr;
    }
    Ov_RETURN_NONE;
}

OvObject *set_sub(OvObject *a, OvObject *b)
{
    if (!OvAnySet_Check(a) || !OvAnySet_Check(b))
        Ov_RETURN_NOTIMPLEMENTED;
    return difference_one(as_set(a), b);
}

OvObject *set_isub(OvObject *a, OvObject *b)
{
    if (!OvAnySet_Check(b))
        Ov_RETURN_NOTIMPLEMENTED;
    if (_OvSet_DifferenceUpdate(as_set(a), b) != 0)
        return nullptr;
    Ov_INCREF(a);
    return a;
}

// ---- symmetric difference ----

OvObject *set_symmetric_difference_update(OvObject *self, OvObject *other)
{
    if (_OvSet_SymmetricDifferenceUpdate(as_set(self), other) != 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *set_symmetric_difference(OvObject *self, OvObject *other)
{
    // The elements of other come first, then those of self.
    OvObject *result = _OvSet_Make(Ov_TYPE(self), other);
    if (result == nullptr)
        return nullptr;
    // Toggles the elements of self in the copy of other: shared ones drop out, the others are
    // added.
    if (_OvSet_SymmetricDifferenceUpdate(as_set(result), self) != 0) {
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

OvObject *set_xor(OvObject *a, OvObject *b)
{
    if (!OvAnySet_Check(a) || !OvAnySet_Check(b))
        Ov_RETURN_NOTIMPLEMENTED;
    return set_symmetric_difference(a, b);
}

OvObject *set_ixor(OvObject *a, OvObject *b)
{
    if (!OvAnySet_Check(b))
        Ov_RETURN_NOTIMPLEMENTED;
    if (_OvSet_SymmetricDifferenceUpdate(as_set(a), b) != 0)
        return nullptr;
    Ov_INCREF(a);
    return a;
}

}  // namespace

// Removes the items of other from so; after an error the removals made so far stay. A set minus
// itself is a plain clear, so the loop does not remove from the table it walks. The check at the
// end purges markers left behind: with a mask of 7 one marker gives 5 < 7, and two give 10 >= 7
// and a rebuild.
int _OvSet_DifferenceUpdate(OvSetObject *so, OvObject *other)
{
    if (other == (OvObject *)so)
        return _OvSet_ClearInternal(so);
    if (OvAnySet_Check(other)) {
        Ov_ssize_t pos = 0;
        OvSetEntry *entry;
        while (_OvSet_NextSlot(as_set(other), &pos, &entry)) {
            OvObject *key = entry->key;
            Ov_INCREF(key);
            int rv = _OvSet_DiscardEntry(so, key, entry->hash);
            Ov_DECREF(key);
            if (rv < 0)
                return -1;
        }
    } else {
        OvObject *it = OvObject_GetIter(other);
        if (it == nullptr)
            return -1;
        OvObject *key;
        while ((key = OvIter_Next(it)) != nullptr) {
            // An unhashable item ends the update with an error and is not treated as absent.
            int rv = _OvSet_DiscardKey(so, key);
            Ov_DECREF(key);
            if (rv < 0) {
                Ov_DECREF(it);
                return -1;
            }
        }
        Ov_DECREF(it);
        if (OvErr_Occurred() != nullptr)
            return -1;
    }
    // Rebuild once dummies fill about a fifth of the table.
    if ((so->fill - so->used) * 5 >= so->mask)
        return _OvSet_Resize(so, growth_target(so->used));
    return 0;
}

// The intersection is computed aside and swapped in when it is complete, so an error leaves the
// contents as they were.
int _OvSet_IntersectionUpdate(OvSetObject *so, OvObject *other)
{
    return take_contents(so, intersection_one(so, other));
}

// Toggles each item of other in so: removed if present, added if absent. After an error the
// changes made so far stay.
int _OvSet_SymmetricDifferenceUpdate(OvSetObject *so, OvObject *other)
{
    if (other == (OvObject *)so)
        return _OvSet_ClearInternal(so);

    // Keys of a dict are unique, so they can be toggled directly with their stored hashes.
    if (OvDict_CheckExact(other)) {
        Ov_ssize_t pos = 0;
        OvObject *key, *value;
        Ov_long hash;
        while (_OvDict_Next(other, &pos, &key, &value, &hash)) {
            Ov_INCREF(key);
            int rv = _OvSet_DiscardEntry(so, key, hash);
            if (rv == 0)
                rv = _OvSet_AddEntry(so, key, hash);
            Ov_DECREF(key);
            if (rv < 0)
                return -1;
        }
        return 0;
    }

    OvObject *otherset;
    if (OvAnySet_Check(other)) {
        otherset = other;
        Ov_INCREF(otherset);
    } else {
        // Duplicates must collapse first: toggling the items of [3, 3] directly would add 3 and
        // then remove it again.
        otherset = _OvSet_Make(Ov_TYPE(so), other);
        if (otherset == nullptr)
            return -1;
    }
    Ov_ssize_t pos = 0;
    OvSetEntry *entry;
    while (_OvSet_NextSlot(as_set(otherset), &pos, &entry)) {
        OvObject *key = entry->key;
        Ov_long hash = entry->hash;
        // The removal may run code that drops this key from otherset, while the insertion after it
        // still needs the key.
        Ov_INCREF(key);
        int rv = _OvSet_DiscardEntry(so, key, hash);
        if (rv == 0)
            rv = _OvSet_AddEntry(so, key, hash);
        Ov_DECREF(key);
        if (rv < 0) {
            Ov_DECREF(otherset);
            return -1;
        }
    }
    Ov_DECREF(otherset);
    return 0;
}

namespace {

// ---- the other methods ----

OvObject *set_add(OvObject *self, OvObject *key)
{
    if (_OvSet_AddKey(as_set(self), key) != 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *set_clear(OvObject *self, OvObject *)
{
    _OvSet_ClearInternal(as_set(self));
    Ov_RETURN_NONE;
}

OvObject *set_direct_contains(OvObject *self, OvObject *key)
{
    return bool_result(set_contains(self, key));
}

OvObject *set_copy(OvObject *self, OvObject *) { return make_copy(as_set(self)); }

// An exact frozenset does not change, so it serves as its own copy. A subclass instance gets a new
// object of its type.
OvObject *frozenset_copy(OvObject *self, OvObject *)
{
    if (OvFrozenSet_CheckExact(self)) {
        Ov_INCREF(self);
        return self;
    }
    return make_copy(as_set(self));
}

OvObject *set_discard(OvObject *self, OvObject *key)
{
    if (set_discard_internal(self, key) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *set_remove(OvObject *self, OvObject *key)
{
    int rv = set_discard_internal(self, key);
    if (rv < 0)
        return nullptr;
    if (rv == 0) {
        // The error carries the key as the caller passed it, not the temporary frozenset that the
        // search may have used.
        _OvDict_SetKeyError(key);
        return nullptr;
    }
    Ov_RETURN_NONE;
}

// Moves the slot's reference to the caller, so no count changes for the key. The search resumes
// where the last pop ended, which keeps repeated pops from scanning the same markers again. With
// elements in slots 0 and 3, the first pop takes slot 0 and notes 1; the second walks from 1 to 3
// and notes 4.
OvObject *set_pop(OvObject *self, OvObject *)
{
    OvSetObject *so = as_set(self);
    if (so->used == 0) {
        OvErr_SetString(OvExc_KeyError, "pop from an empty set");
        return nullptr;
    }
    // Slot 0's hash field, unused while slot 0 holds no element, remembers where to search.
    OvSetEntry *entry = &so->table[0];
    Ov_ssize_t i = 0;
    if (!is_active(entry)) {
        // This may also be the leftover hash of a removed key. Values outside 1 to mask are
        // replaced by 1; a leftover within that range is as good a start as another, because the
        // walk wraps around.
        i = entry->hash;
        if (i > so->mask || i < 1)
            i = 1;
        // Ends because used is above 0 and slot 0 holds no element, so there is one in slots 1 to
        // mask.
        while (!is_active(entry = &so->table[i])) {
            i++;
            if (i > so->mask)
                i = 1;
        }
    }
    OvObject *key = entry->key;
    Ov_INCREF(_OvSet_Dummy);
    entry->key = _OvSet_Dummy;
    so->used--;
    // Slot 0 holds no element here, whichever slot was popped, and lookups do not go by the hash
    // of an empty or marked slot.
    so->table[0].hash = (Ov_long)(i + 1);
    return key;
}

// Returns the type, its arguments and a state. Calling the type with the list of elements rebuilds
// the set; the state is the instance's __dict__, or None.
OvObject *set_reduce(OvObject *self, OvObject *)
{
    OvObject *keys = OvSequence_List(self);
    if (keys == nullptr)
        return nullptr;
    OvObject *state = OvObject_GetAttrString(self, "__dict__");
    // An instance without a __dict__ is a normal case, so the error is cleared and None stands for
    // no state.
    if (state == nullptr) {
        OvErr_Clear();
        state = Ov_None;
        Ov_INCREF(state);
    }
    OvObject *args = OvTuple_Pack(1, keys);
    Ov_DECREF(keys);
    OvObject *result = nullptr;
    if (args != nullptr) {
        result = OvTuple_Pack(3, (OvObject *)Ov_TYPE(self), args, state);
        Ov_DECREF(args);
    }
    Ov_DECREF(state);
    return result;
}

// The inline slots are part of the basic size, so just a heap table is added: 32 slots of 16 bytes
// make 512 more.
OvObject *set_sizeof(OvObject *self, OvObject *)
{
    OvSetObject *so = as_set(self);
    Ov_ssize_t res = Ov_TYPE(so)->tp_basicsize;
    if (so->table != so->smalltable)
        res += (so->mask + 1) * (Ov_ssize_t)sizeof(OvSetEntry);
    return OvInt_FromSsize_t(res);
}

// ---- comparison, hashing, printing ----

OvObject *set_richcompare(OvObject *v, OvObject *w, int op)
{
    if (!OvAnySet_Check(w))
        Ov_RETURN_NOTIMPLEMENTED;
    OvSetObject *a = as_set(v), *b = as_set(w);
    switch (op) {
    case Ov_EQ:
        // With equal sizes, a one-way subset test is enough for equality.
        if (a->used != b->used)
            Ov_RETURN_FALSE;
        // Two cached hashes that differ prove that the contents differ. -1 means not computed and
        // proves nothing.
        if (a->hash != -1 && b->hash != -1 && a->hash != b->hash)
            Ov_RETURN_FALSE;
        return bool_result(is_subset(a, b));
    case Ov_NE: {
        // Derived from equality, so the two cannot disagree; an error is passed on.
        OvObject *r = set_richcompare(v, w, Ov_EQ);
        if (r == nullptr)
            return nullptr;
        bool eq = r == Ov_True;
        Ov_DECREF(r);
        return OvBool_FromLong(!eq);
    }
    case Ov_LE:
        return bool_result(is_subset(a, b));
    case Ov_GE:
        return bool_result(is_subset(b, a));
    case Ov_LT:
        // A proper subset needs strictly fewer elements; equal sizes are settled here without a
        // lookup.
        if (a->used >= b->used)
            Ov_RETURN_FALSE;
        return bool_result(is_subset(a, b));
    case Ov_GT:
        if (a->used <= b->used)
            Ov_RETURN_FALSE;
        return bool_result(is_subset(b, a));
    }
    Ov_RETURN_NOTIMPLEMENTED;
}

// Subset order leaves some pairs of sets unordered, so a three-way comparison raises an error.
int set_nocmp(OvObject *, OvObject *)
{
    OvErr_SetString(OvExc_TypeError, "cannot compare sets using cmp()");
    return -1;
}

// Independent of table order; 32-bit arithmetic with wrap-around.
Ov_long frozenset_hash(OvObject *self)
{
    // The mixed element hashes are combined by XOR, so equal frozensets hash alike even when their
    // tables differ in size or slot order. The stored hashes are used, so no element is hashed
    // again.
    OvSetObject *so = as_set(self);
    if (so->hash != -1)
        return so->hash;
    uint32_t h = 1927868237U * (uint32_t)(so->used + 1);
    Ov_ssize_t pos = 0;
    OvSetEntry *entry;
    while (_OvSet_NextSlot(so, &pos, &entry)) {
        uint32_t e = (uint32_t)entry->hash;
        h ^= (e ^ (e << 16) ^ 89869747U) * 3644798167U;
    }
    h = h * 69069U + 907133923U;
    Ov_long result = (Ov_long)h;
    // -1 signals an error to callers and an empty cache here, so a computed -1 is replaced.
    if (result == -1)
        result = 590923713;
    so->hash = result;
    return result;
}

OvObject *set_repr(OvObject *self)
{
    const char *name = Ov_TYPE(self)->tp_name;
    int status = Ov_ReprEnter(self);
    // A positive status means that self is already being printed further up, as when an element
    // refers back to it; the short form ends that recursion. A status of 0 has to be paired with
    // Ov_ReprLeave below.
    if (status != 0) {
        if (status < 0)
            return nullptr;
        return OvString_FromFormat("%s(...)", name);
    }
    OvObject *result = nullptr;
    OvObject *keys = OvSequence_List(self);
    if (keys != nullptr) {
        OvObject *listrepr = OvObject_Repr(keys);
        Ov_DECREF(keys);
        if (listrepr != nullptr) {
            result = OvString_FromFormat("%s(%s)", name, OvString_AS_STRING(listrepr));
            Ov_DECREF(listrepr);
        }
    }
    Ov_ReprLeave(self);
    return result;
}

// Writes the text straight to the stream, without building a list or a string first. Once
// Ov_ReprEnter has returned 0, the error exit has to call Ov_ReprLeave as well.
int set_print(OvObject *self, FILE *fp, int)
{
    const char *name = Ov_TYPE(self)->tp_name;
    int status = Ov_ReprEnter(self);
    if (status != 0) {
        if (status < 0)
            return status;
        fprintf(fp, "%s(...)", name);
        return 0;
    }
    fprintf(fp, "%s([", name);
    const char *sep = "";
    Ov_ssize_t pos = 0;
    OvSetEntry *entry;
    while (_OvSet_NextSlot(as_set(self), &pos, &entry)) {
        fputs(sep, fp);
        sep = ", ";
        OvObject *key = entry->key;
        // Printing may run element code that removes the key from the set, so it is kept alive
        // until done.
        Ov_INCREF(key);
        int err = OvObject_Print(key, fp, 0);
        Ov_DECREF(key);
        if (err != 0) {
            Ov_ReprLeave(self);
            return -1;
        }
    }
    fputs("])", fp);
    Ov_ReprLeave(self);
    return 0;
}

// ---- the iterator ----

struct SetIterObject {
    // The iterator owns a reference to its set, so the set lives at least until the iterator is
    // exhausted or dies.
    OvObject_HEAD
    OvSetObject *iterated_set;  // null once exhausted
    Ov_ssize_t expected_used;   // -1 after a size change
    // Slot index at which the next search begins, as left by _OvSet_NextSlot.
    Ov_ssize_t position;
    // Elements still to come, reported by __length_hint__.
    Ov_ssize_t remaining;
};

void setiter_dealloc(OvObject *op)
{
    SetIterObject *si = (SetIterObject *)op;
    OvObject_GC_UnTrack(si);
    // An exhausted iterator has already given up its set, so the pointer may be null.
    Ov_XDECREF(si->iterated_set);
    OvObject_GC_Del(si);
}

int setiter_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((SetIterObject *)op)->iterated_set);
    return 0;
}

// Returns the next element as a new reference. Null without an error means the end; with
// RuntimeError it means that the number of elements differs from the one at the start. That number
// is all that is compared.
OvObject *setiter_next(OvObject *op)
{
    SetIterObject *si = (SetIterObject *)op;
    OvSetObject *so = si->iterated_set;
    if (so == nullptr)
        return nullptr;
    if (si->expected_used != so->used) {
        OvErr_SetString(OvExc_RuntimeError, "Set changed size during iteration");
        si->expected_used = -1;  // every later step fails the same way
        return nullptr;
    }
    Ov_ssize_t pos = si->position;
    OvSetEntry *entry;
    if (pos < 0 || !_OvSet_NextSlot(so, &pos, &entry)) {
        si->position = pos;
        // Cleared before the release, so the iterator is finished for good and does not point to a
        // set that may die on the next line.
        si->iterated_set = nullptr;
        Ov_DECREF(so);
        return nullptr;
    }
    si->position = pos;
    si->remaining--;
    Ov_INCREF(entry->key);
    return entry->key;
}

OvObject *setiter_len(OvObject *op, OvObject *)
{
    SetIterObject *si = (SetIterObject *)op;
    Ov_ssize_t n = 0;
    if (si->iterated_set != nullptr && si->expected_used == si->iterated_set->used)
        n = si->remaining;
    return OvInt_FromSsize_t(n);
}

constexpr const char length_hint_doc[] = "Private method returning an estimate of len(list(it)).";

OvMethodDef setiter_methods[] = {
    {"__length_hint__", setiter_len, METH_NOARGS, length_hint_doc},
    {nullptr, nullptr, 0, nullptr},
};

OvTypeObject setiter_type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "setiterator",
    .tp_basicsize = sizeof(SetIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = setiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = setiter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = setiter_next,
    .tp_methods = setiter_methods,
};

OvObject *set_iter(OvObject *self)
{
    SetIterObject *si = (SetIterObject *)_OvObject_GC_New(&setiter_type);
    if (si == nullptr)
        return nullptr;
    Ov_INCREF(self);
    si->iterated_set = as_set(self);
    si->expected_used = as_set(self)->used;
    si->position = 0;
    si->remaining = as_set(self)->used;
    // The fields must be filled in first, because the collector reads iterated_set as soon as the
    // iterator is tracked.
    OvObject_GC_Track(si);
    return (OvObject *)si;
}

// ---- construction ----

OvObject *set_new(OvTypeObject *type, OvObject *, OvObject *kwds)
{
    // Keywords are refused here for the exact type alone, so a subclass can accept them in its own
    // __init__. The positional arguments are left to set_init, which fills the set.
    if (type == &OvSet_Type && !_OvArg_NoKeywords("set()", kwds))
        return nullptr;
    return _OvSet_Make(type, nullptr);
}

int set_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    OvSetObject *so = as_set(self);
    OvObject *iterable = nullptr;
    if (!OvSet_Check(self)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (!_OvArg_NoKeywords("set()", kwds))
        return -1;
    if (!OvArg_UnpackTuple(args, Ov_TYPE(self)->tp_name, 0, 1, &iterable))
        return -1;
    // Calling __init__ again replaces the contents and does not add to them.
    _OvSet_ClearInternal(so);
    so->hash = -1;
    if (iterable == nullptr)
        return 0;
    return _OvSet_UpdateFrom(so, iterable);
}

// Reuses objects for the exact type: an exact frozenset comes back as it is, and empty results
// become the shared object. A subclass gets a new object on each call.
OvObject *frozenset_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    if (type == &OvFrozenSet_Type && !_OvArg_NoKeywords("frozenset()", kwds))
        return nullptr;
    OvObject *iterable = nullptr;
    if (!OvArg_UnpackTuple(args, type->tp_name, 0, 1, &iterable))
        return nullptr;
    if (type != &OvFrozenSet_Type)
        return _OvSet_Make(type, iterable);
    if (iterable != nullptr) {
        if (OvFrozenSet_CheckExact(iterable)) {
            Ov_INCREF(iterable);
            return iterable;
        }
        // Whether an iterable is empty shows after it has been consumed, so the set is built first
        // and dropped if it has no elements.
        OvObject *result = _OvSet_Make(type, iterable);
        if (result == nullptr || as_set(result)->used != 0)
            return result;
        Ov_DECREF(result);
    }
    // Every empty exact frozenset from the constructor is this one object.
    if (empty_frozenset == nullptr) {
        empty_frozenset = _OvSet_Make(type, nullptr);
        if (empty_frozenset == nullptr)
            return nullptr;
    }
    // empty_frozenset keeps a reference of its own, which OvSet_Fini drops; the caller gets
    // another.
    Ov_INCREF(empty_frozenset);
    return empty_frozenset;
}

// ---- tables ----

constexpr const char add_doc[] =
    "Add an element to a set.\n\nThis has no effect if the element is already present.";
constexpr const char clear_doc[] = "Remove all elements from this set.";
constexpr const char contains_doc[] = "x.__contains__(y) <==> y in x.";
constexpr const char copy_doc[] = "Return a shallow copy of a set.";
constexpr const char discard_doc[] =
    "Remove an element from a set if it is a member.\n\nIf the element is not a member, do "
    "nothing.";
constexpr const char difference_doc[] =
    "Return the difference of two or more sets as a new set.\n\n(i.e. all elements that are in "
    "this set but not the others.)";
constexpr const char difference_update_doc[] = "Remove all elements of another set from this set.";
constexpr const char intersection_doc[] =
    "Return the intersection of two or more sets as a new set.\n\n(i.e. elements that are common "
    "to all of the sets.)";
constexpr const char intersection_update_doc[] =
    "Update a set with the intersection of itself and another.";
constexpr const char isdisjoint_doc[] = "Return True if two sets have a null intersection.";
constexpr const char issubset_doc[] = "Report whether another set contains this set.";
constexpr const char issuperset_doc[] = "Report whether this set contains another set.";
constexpr const char pop_doc[] =
    "Remove and return an arbitrary set element.\nRaises KeyError if the set is empty.";
constexpr const char reduce_doc[] = "Return state information for pickling.";
constexpr const char remove_doc[] =
    "Remove an element from a set; it must be a member.\n\nIf the element is not a member, raise "
    "a KeyError.";
constexpr const char sizeof_doc[] = "S.__sizeof__() -> size of S in memory, in bytes";
constexpr const char symmetric_difference_doc[] =
    "Return the symmetric difference of two sets as a new set.\n\n(i.e. all elements that are in "
    "exactly one of the sets.)";
constexpr const char symmetric_difference_update_doc[] =
    "Update a set with the symmetric difference of itself and another.";
constexpr const char union_doc[] =
    "Return the union of sets as a new set.\n\n(i.e. all elements that are in either set.)";
constexpr const char update_doc[] = "Update a set with the union of itself and others.";

// METH_COEXIST keeps this __contains__ in place of the wrapper that the sq_contains slot would
// otherwise provide.
OvMethodDef set_methods[] = {
    {"add", set_add, METH_O, add_doc},
    {"clear", set_clear, METH_NOARGS, clear_doc},
    {"__contains__", set_direct_contains, METH_O | METH_COEXIST, contains_doc},
    {"copy", set_copy, METH_NOARGS, copy_doc},
    {"discard", set_discard, METH_O, discard_doc},
    {"difference", set_difference_multi, METH_VARARGS, difference_doc},
    {"difference_update", set_difference_update, METH_VARARGS, difference_update_doc},
    {"intersection", set_intersection_multi, METH_VARARGS, intersection_doc},
    {"intersection_update", set_intersection_update_multi, METH_VARARGS, intersection_update_doc},
    {"isdisjoint", set_isdisjoint, METH_O, isdisjoint_doc},
    {"issubset", set_issubset, METH_O, issubset_doc},
    {"issuperset", set_issuperset, METH_O, issuperset_doc},
    {"pop", set_pop, METH_NOARGS, pop_doc},
    {"__reduce__", set_reduce, METH_NOARGS, reduce_doc},
    {"remove", set_remove, METH_O, remove_doc},
    {"__sizeof__", set_sizeof, METH_NOARGS, sizeof_doc},
    {"symmetric_difference", set_symmetric_difference, METH_O, symmetric_difference_doc},
    {"symmetric_difference_update", set_symmetric_difference_update, METH_O,
     symmetric_difference_update_doc},
    {"union", set_union, METH_VARARGS, union_doc},
    {"update", set_update, METH_VARARGS, update_doc},
    {nullptr, nullptr, 0, nullptr},
};

OvMethodDef frozenset_methods[] = {
    {"__contains__", set_direct_contains, METH_O | METH_COEXIST, contains_doc},
    {"copy", frozenset_copy, METH_NOARGS, copy_doc},
    {"difference", set_difference_multi, METH_VARARGS, difference_doc},
    {"intersection", set_intersection_multi, METH_VARARGS, intersection_doc},
    {"isdisjoint", set_isdisjoint, METH_O, isdisjoint_doc},
    {"issubset", set_issubset, METH_O, issubset_doc},
    {"issuperset", set_issuperset, METH_O, issuperset_doc},
    {"__reduce__", set_reduce, METH_NOARGS, reduce_doc},
    {"__sizeof__", set_sizeof, METH_NOARGS, sizeof_doc},
    {"symmetric_difference", set_symmetric_difference, METH_O, symmetric_difference_doc},
    {"union", set_union, METH_VARARGS, union_doc},
    {nullptr, nullptr, 0, nullptr},
};

OvNumberMethods set_as_number = {
    .nb_subtract = set_sub,
    .nb_and = set_and,
    .nb_xor = set_xor,
    .nb_or = set_or,
    .nb_inplace_subtract = set_isub,
    .nb_inplace_and = set_iand,
    .nb_inplace_xor = set_ixor,
    .nb_inplace_or = set_ior,
};

// There are no in-place slots, so a |= b on a frozenset falls back to nb_or and binds the name to
// a new object.
OvNumberMethods frozenset_as_number = {
    .nb_subtract = set_sub,
    .nb_and = set_and,
    .nb_xor = set_xor,
    .nb_or = set_or,
};

OvSequenceMethods set_as_sequence = {
    .sq_length = set_len,
    .sq_contains = set_contains,
};

constexpr const char set_doc[] =
    "set() -> new empty set object\n"
    "set(iterable) -> new set object\n"
    "\n"
    "Build an unordered collection of unique elements.";

constexpr const char frozenset_doc[] =
    "frozenset() -> empty frozenset object\n"
    "frozenset(iterable) -> frozenset object\n"
    "\n"
    "Build an immutable unordered collection of unique elements.";

// With CHECKTYPES the number slots receive operands of any type unconverted, so the operators test
// the types themselves. BASETYPE permits subclasses.
constexpr Ov_ulong set_flags =
    Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_CHECKTYPES;

}  // namespace

extern "C" {

OvTypeObject OvSet_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "set",
    .tp_basicsize = sizeof(OvSetObject),
    .tp_itemsize = 0,
    .tp_dealloc = set_dealloc,
    .tp_print = set_print,
    .tp_compare = set_nocmp,
    .tp_repr = set_repr,
    .tp_as_number = &set_as_number,
    .tp_as_sequence = &set_as_sequence,
    .tp_hash = OvObject_HashNotImplemented,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = set_flags,
    .tp_doc = set_doc,
    .tp_traverse = set_traverse,
    .tp_clear = set_tp_clear,
    .tp_richcompare = set_richcompare,
    .tp_weaklistoffset = offsetof(OvSetObject, weakrefs),
    .tp_iter = set_iter,
    .tp_methods = set_methods,
    .tp_init = set_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = set_new,
    .tp_free = OvObject_GC_Del,
};

// The contents are filled in by tp_new, and no set_init is installed, so calling __init__ on a
// finished frozenset does not refill it.
OvTypeObject OvFrozenSet_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "frozenset",
    .tp_basicsize = sizeof(OvSetObject),
    .tp_itemsize = 0,
    .tp_dealloc = set_dealloc,
    .tp_print = set_print,
    .tp_compare = set_nocmp,
    .tp_repr = set_repr,
    .tp_as_number = &frozenset_as_number,
    .tp_as_sequence = &set_as_sequence,
    .tp_hash = frozenset_hash,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = set_flags,
    .tp_doc = frozenset_doc,
    .tp_traverse = set_traverse,
    .tp_clear = set_tp_clear,
    .tp_richcompare = set_richcompare,
    .tp_weaklistoffset = offsetof(OvSetObject, weakrefs),
    .tp_iter = set_iter,
    .tp_methods = frozenset_methods,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = frozenset_new,
    .tp_free = OvObject_GC_Del,
};


// ---------------------------------------------------------------------------------------------
// The exported API.

OvObject *OvSet_New(OvObject *iterable) { return _OvSet_Make(&OvSet_Type, iterable); }

// Bypasses frozenset_new, so an empty result is a fresh object and not the shared one; its creator
// can fill it through OvSet_Add.
OvObject *OvFrozenSet_New(OvObject *iterable)
{
    return _OvSet_Make(&OvFrozenSet_Type, iterable);
}

// Like its neighbours, it checks for null and for the wrong type before using the internal
// functions, which do not.
Ov_ssize_t OvSet_Size(OvObject *anyset)
{
    if (anyset == nullptr || !OvAnySet_Check(anyset)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return as_set(anyset)->used;
}

int OvSet_Clear(OvObject *set)
{
    if (set == nullptr || !OvSet_Check(set)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return _OvSet_ClearInternal(as_set(set));
}

// There is no second try with a frozenset here: unlike in set_contains, an unhashable set as key
// is an error.
int OvSet_Contains(OvObject *anyset, OvObject *key)
{
    if (anyset == nullptr || !OvAnySet_Check(anyset)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return _OvSet_ContainsKey(as_set(anyset), key);
}

// Accepts mutable sets and their subclasses, not frozensets. Returns 1 if removed, 0 if absent, -1
// on error.
int OvSet_Discard(OvObject *set, OvObject *key)
{
    if (set == nullptr || !OvSet_Check(set)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return _OvSet_DiscardKey(as_set(set), key);
}

int OvSet_Add(OvObject *anyset, OvObject *key)
{
    // A frozenset may be filled by its creator while nobody else can see it.
    if (anyset == nullptr ||
        (!OvSet_Check(anyset) && (!OvFrozenSet_Check(anyset) || Ov_REFCNT(anyset) != 1))) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    // The cached hash is not reset on this path, so a frozenset has to be filled before it is
    // first hashed.
    return _OvSet_AddKey(as_set(anyset), key);
}

// Returns 1 with a borrowed key, 0 at the end, -1 for a bad argument. *pos must start at 0, and
// the set should not change between calls.
int _OvSet_Next(OvObject *anyset, Ov_ssize_t *pos, OvObject **key)
{
    if (anyset == nullptr || !OvAnySet_Check(anyset)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    OvSetEntry *entry;
    if (!_OvSet_NextSlot(as_set(anyset), pos, &entry))
        return 0;
    *key = entry->key;
    return 1;
}

int _OvSet_NextEntry(OvObject *anyset, Ov_ssize_t *pos, OvObject **key, Ov_long *hash)
{
    if (anyset == nullptr || !OvAnySet_Check(anyset)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    OvSetEntry *entry;
    if (!_OvSet_NextSlot(as_set(anyset), pos, &entry))
        return 0;
    *key = entry->key;
    *hash = entry->hash;
    return 1;
}

OvObject *OvSet_Pop(OvObject *set)
{
    if (set == nullptr || !OvSet_Check(set)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return set_pop(set, nullptr);
}

int _OvSet_Update(OvObject *set, OvObject *iterable)
{
    if (set == nullptr || !OvSet_Check(set)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return _OvSet_UpdateFrom(as_set(set), iterable);
}

}  // extern "C"

static_assert(sizeof(OvSetEntry) == 16, "set slot layout");
// The numbers fit together: smalltable begins at 56, its 8 slots of 16 bytes take 128, and hash
// follows at 184. Moving or resizing a field stops the build here.
static_assert(offsetof(OvSetObject, fill) == 16 && offsetof(OvSetObject, table) == 40 &&
                  offsetof(OvSetObject, lookup) == 48 && offsetof(OvSetObject, smalltable) == 56 &&
                  offsetof(OvSetObject, hash) == 184 && offsetof(OvSetObject, weakrefs) == 192,
              "set layout");
static_assert(sizeof(OvSetObject) == 200, "set layout");
