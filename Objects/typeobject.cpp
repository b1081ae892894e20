// Type objects: generic allocation, the subtype test, lookup along the MRO, the C3
// linearisation, readying with inheritance, the special-method table with its slot upkeep,
// the slot wrappers, and the records of `type` and `object`.
#include "internal/core.h"
#include "internal/dict.h"
#include "internal/strhash.h"
#include "internal/typeslots.h"
#include "internal/callsites.h"
#include "internal/evalhelpers.h"
#include "internal/gc.h"

// Builds type objects and keeps their fast function slots in step with the attributes of their
// dicts. A class statement ends in type_new, which lays out the instance, lets OvType_Ready fill
// the dict, order the ancestors and inherit slots, and then has _OvType_FixupSlots point the slots
// at generic callers for methods written in the class. A later attribute store on a class goes
// through type_setattro: first invalidate the cached lookups, then change the dict, then recompute
// the slots of the class and its subclasses. The method cache, the tag counter and the table of
// special names are shared by the whole process, and cached values are borrowed, so that order
// matters.
OV_SOURCE_FILE("Objects\\typeobject");

// ---------------------------------------------------------------------------------------------
// Generic allocation, the subtype test, modification.

extern "C" {

// Returns a zeroed object with one reference, tracked by the collector if the type takes part in
// it. Item counts are nitems, but memory is taken for nitems + 1: a class with two slot names gets
// three member records, and the zero third one ends the loops over them. A negative count is an
// internal error and a size that cannot be represented is a memory error.
OvObject *OvType_GenericAlloc(OvTypeObject *type, Ov_ssize_t nitems)
{
    if (Ov_UNLIKELY(nitems < 0)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    // One spare item, zeroed, so that item tables behind the object (the member records of a
    // class) end with a zero entry.
    const bool gc = OvType_IS_GC(type);
    size_t size;
    // The maximum is ruled out before 1 is added, since the signed sum would overflow. The
    // collector's header is counted in the size test as well, so that header, object and items are
    // known to fit together.
    if (Ov_UNLIKELY(nitems == OV_SSIZE_T_MAX ||
                    !_OvObject_VarSize(type, nitems + 1, gc ? sizeof(OvGC_Head) : 0, &size)))
        return OvErr_NoMemory();
    OvObject *obj;
    if (gc) {
        // The header was counted for the size test alone; the collector's allocator is given the
        // size of the object without it.
        size -= sizeof(OvGC_Head);
        obj = _OvObject_GC_Malloc(size);
    } else {
        obj = (OvObject *)OvObject_Malloc(size);
    }
    if (obj == nullptr)
        return OvErr_NoMemory();
    // Pointer fields start as null, so a traversal or a destructor that meets the object before it
    // is filled finds nothing to follow. type_new depends on this when it gives up a half-built
    // class by releasing it.
    memset(obj, 0, size);
    // An instance of a class owns a reference to that class, which subtype_dealloc gives back
    // after the memory is gone. Static types are not counted by their instances.
    if (type->tp_flags & Ov_TPFLAGS_HEAPTYPE)
        Ov_INCREF(type);
    // A fixed-size object gets its header by hand. A variable-size one also records nitems,
    // without the spare item, so loops that run up to the recorded size do not see it.
    if (type->tp_itemsize == 0) {
        Ov_TYPE(obj) = type;
        Ov_REFCNT(obj) = 1;
    } else {
        OvObject_InitVar((OvVarObject *)obj, type, nitems);
    }
    // Untracked as the collector's allocation leaves it.
    if (gc)
        _OvObject_GC_TrackKnown(obj);
    return obj;
}

// Ignores the constructor arguments and makes an object with no items through the type's own
// allocator, which a subclass may have replaced.
OvObject *OvType_GenericNew(OvTypeObject *type, OvObject *, OvObject *)
{
    return type->tp_alloc(type, 0);
}

// Answers 1 or 0 by looking for b, compared by address, in the resolution order of a. With a
// custom mro() that order decides, whatever the bases say. Before the order exists only the chain
// of first bases is followed, so a second base of an unready type is not found.
int OvType_IsSubtype(OvTypeObject *a, OvTypeObject *b)
{
    if (Ov_LIKELY(a->tp_flags & Ov_TPFLAGS_HAVE_CLASS)) {
        OvObject *mro = a->tp_mro;
        if (Ov_LIKELY(mro != nullptr)) {
            OvObject **items = ((OvTupleObject *)mro)->items;
            const Ov_ssize_t n = Ov_SIZE(mro);
            for (Ov_ssize_t i = 0; i < n; i++) {
                if (items[i] == (OvObject *)b)
                    return 1;
            }
            return 0;
        }
        // Not readied yet: follow the base chain, whose end is `object`.
        do {
            if (a == b)
                return 1;
            a = a->tp_base;
        } while (a != nullptr);
        // The chain ended without meeting b. Its last type may not have been linked to the root
        // yet, since OvType_Ready fills in a missing base, so the root is accepted here by name.
        return b == &OvBaseObject_Type;
    }
    return a == b || b == &OvBaseObject_Type;
}

// Makes cached lookups of the type and of the subclasses that depend on it invalid, working depth
// first. Call it before a dict, the bases or the order change: cache entries hold borrowed values,
// and one that outlived the change could point at a freed object.
void OvType_Modified(OvTypeObject *type)
{
    // The tags of all subclasses are valid only while this one is, so an invalid tag ends the
    // walk.
    if (!(type->tp_flags & Ov_TPFLAGS_VALID_VERSION_TAG))
        return;
    OvObject *raw = type->tp_subclasses;
    if (raw != nullptr) {
        for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(raw); i++) {
            // Subclasses are held weakly, and an entry whose class has died reads as None until
            // _OvType_AddSubclass reuses it.
            OvObject *sub = OvWeakref_GET_OBJECT(OvList_GET_ITEM(raw, i));
            if (sub != Ov_None)
                OvType_Modified((OvTypeObject *)sub);
        }
    }
    // A type without a valid tag has tag 0, which nothing learned: a tag alone then proves it.
    type->tp_flags &= ~Ov_TPFLAGS_VALID_VERSION_TAG;
    type->tp_version_tag = 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// The method cache: one probe answers a repeated lookup of a name on a type. Entries hold
// borrowed values, kept alive by the type's dict; every change of a type's dict, bases or
// MRO invalidates its version tag (and those of its subclasses) first.

OvMethodCacheEntry _OvType_MethodCache[kOvMethodCacheSize];

namespace {

// Masking picks an entry only if the cache size is a power of two: a size of 1024 gives the mask
// 1023, which keeps the low ten bits.
constexpr Ov_ulong kCacheMask = kOvMethodCacheSize - 1;
// Longer names are looked up along the MRO every time.
constexpr Ov_ssize_t kMaxCachedName = kOvMethodCacheMaxName;

using CacheEntry = OvMethodCacheEntry;
// A short local name for the shared table; both names denote the same storage.
CacheEntry (&method_cache)[kOvMethodCacheSize] = _OvType_MethodCache;
// Tag 0 is where the counter has started over (the cache is wiped then), so counting starts at 1.
Ov_ulong next_version_tag = 1;

// One bit for each run of kChunkEntries entries that may have been filled since the last wipe:
// a wipe (at exit, or when the tags start over) then leaves alone the pages of the cache that
// nothing wrote, so a short run never touches most of them.
constexpr unsigned kChunkShift = 6;
constexpr unsigned kChunkEntries = 1u << kChunkShift;
// With 64 entries to a chunk and 64 bits in the mask, the cache may have at most 4096 entries. A
// larger one needs a larger kChunkShift.
static_assert(kOvMethodCacheSize / kChunkEntries <= 64, "one bit for each chunk");
// Set by _OvType_Lookup when it fills an entry. Entry 130 lies in chunk 130 >> 6 = 2 and so sets
// bit 2.
uint64_t filled_chunks = 0;

// Empties every entry that may be filled; `name` is what an emptied entry's name becomes.
void wipe_cache(OvObject *name)
{
    _OvEval_ForgetAttrSites();
    uint64_t chunks = filled_chunks;
    // Entries left holding a name must be emptied again by the next wipe.
    if (name == nullptr)
        filled_chunks = 0;
    // Takes the set bits from the lowest up. A mask of binary 101 clears chunk 0, entries 0 to 63,
    // and then chunk 2, entries 128 to 191; chunk 1 is not touched.
    while (chunks != 0) {
        const unsigned c = (unsigned)__builtin_ctzll(chunks);
        chunks &= chunks - 1;
        for (unsigned i = c * kChunkEntries; i < (c + 1) * kChunkEntries; i++) {
            CacheEntry &e = method_cache[i];
            e.version = 0;
            e.value = nullptr;
            // The entry gets its new name before the old reference is dropped, so it does not
            // point at a released string in between. The value needs no release because it is
            // borrowed.
            OvObject *old = e.name;
            Ov_XINCREF(name);
            e.name = name;
            Ov_XDECREF(old);
        }
    }
}

// The cache compares names by address and reads the hash field straight out of the string object,
// so the name has to be an exact str. The length bound matters because a filled entry keeps its
// name alive.
inline bool cacheable_name(OvObject *name)
{
    return OvString_CheckExact(name) && Ov_SIZE(name) <= kMaxCachedName;
}

// Mixes the type's tag with the name's hash, so that one name on several types spreads over the
// table. With a mask of 1023, tag 5 and hash 0x1206 give 0x1203, and the low ten bits select entry
// 515. Different pairs can share an entry, so the caller must compare tag and name.
inline CacheEntry &cache_entry(Ov_ulong tag, OvObject *name)
{
    // The name's hash as it stands: a name hashed later merely misses once.
    return method_cache[(tag ^ (Ov_ulong)((OvStringObject *)name)->ob_hash) & kCacheMask];
}

// Gives the type (and its bases) a valid tag; false when it cannot take part in the cache.
bool assign_version_tag(OvTypeObject *type)
{
    if (type->tp_flags & Ov_TPFLAGS_VALID_VERSION_TAG)
        return true;
    // A type that is not ready has no settled order yet, so nothing found on it may be cached.
    if (!(type->tp_flags & Ov_TPFLAGS_HAVE_VERSION_TAG) || !(type->tp_flags & Ov_TPFLAGS_READY))
        return false;
    // The type takes its number before its bases do. If B derives from A and neither has a tag, a
    // lookup on B with the counter at 5 gives B tag 5 and A tag 6, provided A's own bases are
    // tagged.
    type->tp_version_tag = next_version_tag++;
    if (type->tp_version_tag == 0 || type->tp_version_tag == kOvNoVersionTag) {
        // The counter started over (the last tag marks an empty attribute entry): no entry may
        // match an old tag. The type is left without a valid tag, so its next lookup assigns
        // again.
        next_version_tag = 1;
        wipe_cache(Ov_None);
        OvType_Modified(&OvBaseObject_Type);
        type->tp_version_tag = 0;
        return true;
    }
    // The bases are tagged before this type is marked valid. OvType_Modified stops at a type
    // without a valid tag, so a change to an untagged base would not be passed down to this type.
    OvObject *bases = type->tp_bases;
    const Ov_ssize_t n = OvTuple_GET_SIZE(bases);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *b = OvTuple_GET_ITEM(bases, i);
        // One base that cannot take part, such as an old-style class, keeps the whole type out of
        // the cache. The number taken above is given up and not handed out again.
        if (!OvType_Check(b) || !assign_version_tag((OvTypeObject *)b)) {
            type->tp_version_tag = 0;
            return false;
        }
    }
    type->tp_flags |= Ov_TPFLAGS_VALID_VERSION_TAG;
    return true;
}

}  // namespace

extern "C" {

// Empties the cache, releasing the names it held, and returns the last tag handed out. It leaves
// the counter at 0, so the next type that asks for a tag enters the start-over branch of
// assign_version_tag and gets none; the request after that receives tag 1.
unsigned int OvType_ClearCache(void)
{
    const Ov_ulong last = next_version_tag - 1;
    wipe_cache(nullptr);
    next_version_tag = 0;
    OvType_Modified(&OvBaseObject_Type);
    return last;
}

}  // extern "C"

// Shows the content of one entry without changing it. The index is masked, so a number beyond the
// table wraps round, and the name and value come back without new references.
void _OvType_CacheEntry(unsigned int index, Ov_ulong *version, OvObject **name, OvObject **value)
{
    const CacheEntry &e = method_cache[index & kCacheMask];
    *version = e.version;
    *name = e.name;
    *value = e.value;
}

// ---------------------------------------------------------------------------------------------
// Lookup along the MRO.

namespace {

// The walk behind _OvType_Lookup, without the cache. Slot fixup asks for every slot name of a
// type it builds, nearly all of them missing: entries for those would only spread writes over
// the whole cache (and, at start-up, touch every page of it).
OvObject *find_in_mro(OvTypeObject *type, OvObject *name)
{
    // The result is a borrowed reference, and null means that no dict along the order has the
    // name.
    OvObject *mro = type->tp_mro;
    if (Ov_UNLIKELY(mro == nullptr)) {
        // A type used before it was readied is readied here. While its readying is still running,
        // a second attempt would re-enter OvType_Ready, so the lookup just reports nothing. A
        // failed readying is cleared and also reads as not found.
        if (!(type->tp_flags & Ov_TPFLAGS_READYING)) {
            if (OvType_Ready(type) < 0) {
                OvErr_Clear();
                return nullptr;
            }
        }
        mro = type->tp_mro;
        if (mro == nullptr)
            return nullptr;
    }
    OvObject *res = nullptr;
    // An exact str is looked up with the str lookup itself in the dicts of exact str keys.
    const bool str_name = OvString_CheckExact(name);
    // The hash is computed once and serves each dict on the way. The -1 for other kinds of name is
    // a filler that the fast path does not read.
    const Ov_long hash = str_name ? _OvString_Hash(name) : -1;
    const Ov_ssize_t n = OvTuple_GET_SIZE(mro);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *base = OvTuple_GET_ITEM(mro, i);
        OvObject *dict;
        // An order may contain old-style classes, whose names live in a different field. Entries
        // that are neither kind of class are passed over.
        if (OvClass_Check(base))
            dict = ((OvClassObject *)base)->cl_dict;
        else if (OvType_Check(base))
            dict = ((OvTypeObject *)base)->tp_dict;
        else
            continue;
        // A type on the way that has not been readied may still be without a dict.
        if (dict == nullptr)
            continue;
        // The direct lookup applies when the dict still uses the str lookup routine, which means
        // its keys are exact strs. Other dicts, and names of a str subclass, take the general path
        // because comparing them may involve code of the key.
        if (str_name && OvDict_Check(dict) && ((OvDictObject *)dict)->lookup == _OvDict_LookupStr)
            res = _OvDict_LookupStr((OvDictObject *)dict, name, hash)->value;
        else
            res = OvDict_GetItem(dict, name);
        if (res != nullptr)
            break;
    }
    return res;
}

}  // namespace

extern "C" {

// Finds a name on the type or its ancestors and returns it borrowed and unbound, or null. A hit
// needs both tag and name to match. The cached value may itself be null: that a name is missing is
// remembered like any other answer.
OvObject *_OvType_Lookup(OvTypeObject *type, OvObject *name)
{
    if (Ov_LIKELY(type->tp_flags & Ov_TPFLAGS_VALID_VERSION_TAG) && cacheable_name(name)) {
        const CacheEntry &e = cache_entry(type->tp_version_tag, name);
        if (e.version == type->tp_version_tag && e.name == name)
            return e.value;
    }
    OvObject *res = find_in_mro(type, name);
    // The tag is settled after the walk, because the walk may have readied a type that could not
    // take a tag before it. If no tag can be had, the result is simply returned uncached.
    if (cacheable_name(name) && assign_version_tag(type)) {
        CacheEntry &e = cache_entry(type->tp_version_tag, name);
        // The chunk bit is set before the entry is written, so that a later wipe_cache visits it.
        // Entry 200 gives 200 >> 6 = 3, that is bit 3.
        filled_chunks |= (uint64_t)1 << ((unsigned)(&e - method_cache) >> kChunkShift);
        e.version = type->tp_version_tag;
        e.value = res;
        // The entry owns its name but not its value. The new name is counted and stored before the
        // old one is released, which also holds when both are the same object.
        OvObject *old = e.name;
        Ov_INCREF(name);
        e.name = name;
        Ov_XDECREF(old);
    }
    return res;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Special-method lookups: on the object's type along its MRO, never in the instance dict,
// bound through the found object's descriptor get slot. Each call site keeps the interned
// name in its own static slot.

namespace {

// The first call of a site interns the name and leaves the reference in the site's static slot for
// good; later calls read the slot. A failure leaves the slot null, so the next call tries again.
inline OvObject *interned_name(const char *name, OvObject **cache)
{
    if (Ov_UNLIKELY(*cache == nullptr))
        *cache = OvString_InternFromString(name);
    return *cache;
}

// True when the pending exception is exc or derives from it.
bool pending_is(OvObject *exc)
{
    // With nothing pending the answer is no. A pending exception that is not a type object matches
    // by address alone, since the subtype test needs two types.
    OvObject *t = OvErr_Occurred();
    if (t == exc)
        return true;
    return t != nullptr && OvType_Check(t) &&
           OvType_IsSubtype((OvTypeObject *)t, (OvTypeObject *)exc);
}

// A warning at stack level 1: 0, or -1 when a filter turned it into an error. Porting
// warnings are issued only under the -3 flag; callers test it.
inline int issue_warning(OvObject *category, const char *message)
{
    return OvErr_WarnEx(category, message, 1);
}

// Separate from issue_warning so that a call site shows it concerns porting; the flag test stays
// with the caller.
inline int porting_warning(OvObject *category, const char *message)
{
    return issue_warning(category, message);
}

// Reports an exception that cannot propagate (raised in `__del__`) on sys.stderr, naming
// where it happened, and clears it.
void write_unraisable(OvObject *where)
{
    OvErr_WriteUnraisable(where);
}

// Binds a found class attribute to obj (new reference), or null with an exception.
inline OvObject *bind_found(OvObject *res, OvObject *obj)
{
    // A function found on the class becomes a method bound to obj through this step. An object
    // whose type has no get slot is handed out as it is, with a reference added so that both paths
    // return an owned result.
    OvDescrGetFunc f = Ov_TYPE(res)->tp_descr_get;
    if (f == nullptr) {
        Ov_INCREF(res);
        return res;
    }
    return f(res, obj, (OvObject *)Ov_TYPE(obj));
}

}  // namespace

// Returns the bound attribute as a new reference. Null has two meanings: without a pending
// exception the name is absent, with one the interning or the binding failed. Callers therefore
// test OvErr_Occurred before they treat null as missing.
OvObject *_OvObject_LookupMaybe(OvObject *self, const char *name, OvObject **cache)
{
    OvObject *attr = interned_name(name, cache);
    if (attr == nullptr)
        return nullptr;
    OvObject *res = _OvType_Lookup(Ov_TYPE(self), attr);
    if (res == nullptr)
        return nullptr;
    return bind_found(res, self);
}

// Like _OvObject_LookupMaybe, but absence also raises. The AttributeError is added when nothing
// else is pending, so an error raised by a descriptor while binding keeps its own type and
// message.
OvObject *_OvObject_LookupMethod(OvObject *self, const char *name, OvObject **cache)
{
    OvObject *res = _OvObject_LookupMaybe(self, name, cache);
    if (res == nullptr && OvErr_Occurred() == nullptr)
        OvErr_SetObject(OvExc_AttributeError, *cache);
    return res;
}

// The same lookup under C linkage, with the same double meaning of null.
extern "C" OvObject *_OvObject_LookupSpecial(OvObject *self, const char *name, OvObject **cache)
{
    return _OvObject_LookupMaybe(self, name, cache);
}

namespace {

// Calls func (a new reference, released here) with the arguments that `format` builds.
OvObject *call_with_format(OvObject *func, const char *format, va_list va)
{
    // A missing or empty format means a call without arguments. A format such as "OO" already
    // builds a tuple of two and is used as it is.
    OvObject *args = format != nullptr && *format != '\0' ? Ov_VaBuildValue(format, va)
                                                          : OvTuple_New(0);
    if (args != nullptr && !OvTuple_Check(args)) {
        // A format of one unit builds the argument itself.
        OvObject *one = OvTuple_Pack(1, args);
        Ov_DECREF(args);
        args = one;
    }
    // If the arguments could not be built the call is skipped and the builder's exception stands;
    // func is released on both paths.
    OvObject *res = args != nullptr ? OvObject_Call(func, args, nullptr) : nullptr;
    Ov_XDECREF(args);
    Ov_DECREF(func);
    return res;
}

}  // namespace

// Looks the method up on the type of self and calls it with arguments built from the format. A
// missing method raises AttributeError, and the bound method is consumed by call_with_format.
OvObject *_OvObject_CallSpecial(OvObject *self, const char *name, OvObject **cache,
                                const char *format, ...)
{
    OvObject *func = _OvObject_LookupMethod(self, name, cache);
    if (func == nullptr)
        return nullptr;
    va_list va;
    va_start(va, format);
    OvObject *res = call_with_format(func, format, va);
    va_end(va);
    return res;
}

// For operators, where a missing method is no error: the caller then gets a new reference to
// NotImplemented and may try the other operand. A null result still means that an exception is
// pending.
OvObject *_OvObject_CallSpecialMaybe(OvObject *self, const char *name, OvObject **cache,
                                     const char *format, ...)
{
    OvObject *func = _OvObject_LookupMaybe(self, name, cache);
    if (func == nullptr) {
        if (OvErr_Occurred() == nullptr)
            Ov_RETURN_NOTIMPLEMENTED;
        return nullptr;
    }
    va_list va;
    va_start(va, format);
    OvObject *res = call_with_format(func, format, va);
    va_end(va);
    return res;
}

// ---------------------------------------------------------------------------------------------
// The C3 linearisation.

namespace {

// The text after the last dot of a static type's name; a class's own name.
const char *type_short_name(OvTypeObject *type)
{
    // A class uses its own name object whole. A static type carries its module in the C string, so
    // "pkg.mod.Thing" gives "Thing", and a name without a dot is returned unchanged. The pointer
    // belongs to the type and is not a copy.
    if (type->tp_flags & Ov_TPFLAGS_HEAPTYPE) {
        OvObject *name = ((OvHeapTypeObject *)type)->ht_name;
        if (name != nullptr && OvString_Check(name))
            return OvString_AS_STRING(name);
    }
    const char *dot = strrchr(type->tp_name, '.');
    return dot != nullptr ? dot + 1 : type->tp_name;
}

// The name a base shows in the MRO messages.
const char *class_name(OvObject *o)
{
    // Old-style classes show as a question mark in these messages.
    if (OvType_Check(o))
        return type_short_name((OvTypeObject *)o);
    return "?";
}

// Bounded text buffer for the merge's message.
struct MsgBuf {
    char text[1000];
    size_t len = 0;
    // Full at 999 characters, which leaves the last byte for the terminator. add stops there, so
    // an overlong list of classes is cut and not written past the buffer.
    bool full() const { return len + 1 >= sizeof(text); }
    void add(const char *s)
    {
        while (*s != '\0' && !full())
            text[len++] = *s++;
        text[len] = '\0';
    }
};

// Compares each pair of bases once by address and reports the first repeat. _OvType_Linearize runs
// it before the merge, because a repeated base would otherwise end in the less helpful message
// about an inconsistent order.
int check_duplicates(OvObject *bases)
{
    const Ov_ssize_t n = OvTuple_GET_SIZE(bases);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *o = OvTuple_GET_ITEM(bases, i);
        for (Ov_ssize_t j = i + 1; j < n; j++) {
            if (OvTuple_GET_ITEM(bases, j) == o) {
                OvErr_Format(OvExc_TypeError, "duplicate base class %s", class_name(o));
                return -1;
            }
        }
    }
    return 0;
}

// Does o occur in list after position whence?
bool tail_contains(OvObject *list, Ov_ssize_t whence, OvObject *o)
{
    // Position whence is the current head and does not count, so a class does not block itself.
    // For a list that is used up the loop has nothing to visit and the list blocks nobody.
    const Ov_ssize_t size = OvList_GET_SIZE(list);
    for (Ov_ssize_t j = whence + 1; j < size; j++) {
        if (OvList_GET_ITEM(list, j) == o)
            return true;
    }
    return false;
}

// The heads of the lists not yet consumed, named in the error.
void set_mro_error(OvObject *to_merge, const int32_t *remain)
{
    // A dict serves as a set here, so a class that heads several lists is named once. If memory
    // runs out while it is filled, that exception stands in place of the message.
    OvObject *set = OvDict_New();
    if (set == nullptr)
        return;
    const Ov_ssize_t n = OvList_GET_SIZE(to_merge);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *l = OvList_GET_ITEM(to_merge, i);
        if (remain[i] < OvList_GET_SIZE(l)) {
            if (OvDict_SetItem(set, OvList_GET_ITEM(l, remain[i]), Ov_None) < 0) {
                Ov_DECREF(set);
                return;
            }
        }
    }
    MsgBuf buf;
    buf.add("Cannot create a consistent method resolution\norder (MRO) for bases");
    // Counts down while names are written, so a comma follows each name but the last.
    Ov_ssize_t left = OvDict_Size(set);
    Ov_ssize_t pos = 0;
    OvObject *k, *v;
    while (OvDict_Next(set, &pos, &k, &v) && !buf.full()) {
        buf.add(" ");
        buf.add(class_name(k));
        if (--left > 0)
            buf.add(",");
    }
    OvErr_SetString(OvExc_TypeError, buf.text);
    Ov_DECREF(set);
}

// Merges the lists into acc by repeatedly taking the first head that is in no list's tail. For
// D(B, C) with B and C over A over object, the lists are B A object, C A object and B C. B is
// taken; A is refused because it follows C in the second list; then C, A and object follow. With
// the type already in acc, the order is D B C A object.
int pmerge(OvObject *acc, OvObject *to_merge)
{
    const Ov_ssize_t to_merge_size = OvList_GET_SIZE(to_merge);
    size_t bytes;
    // Reports a size that overflows as lack of memory before anything is allocated.
    if (__builtin_mul_overflow((size_t)to_merge_size, sizeof(int32_t), &bytes)) {
        OvErr_NoMemory();
        return -1;
    }
    // remain[i]: the index of the next element of list i to consume.
    int32_t *remain = (int32_t *)OvMem_Malloc(bytes ? bytes : 1);
    if (remain == nullptr) {
        OvErr_NoMemory();
        return -1;
    }
    memset(remain, 0, bytes);
    int result = -1;
    for (;;) {
        // Each round starts again at the first list, which is what prefers earlier bases when
        // several heads would do. Used-up lists are counted so that the end can be told from a
        // conflict.
        Ov_ssize_t empty_cnt = 0;
        bool advanced = false;
        for (Ov_ssize_t i = 0; i < to_merge_size; i++) {
            OvObject *cur_list = OvList_GET_ITEM(to_merge, i);
            if (remain[i] >= OvList_GET_SIZE(cur_list)) {
                empty_cnt++;
                continue;
            }
            // A candidate is acceptable when it is in no list's tail.
            OvObject *candidate = OvList_GET_ITEM(cur_list, remain[i]);
            bool in_tail = false;
            for (Ov_ssize_t j = 0; j < to_merge_size && !in_tail; j++)
                in_tail = tail_contains(OvList_GET_ITEM(to_merge, j), remain[j], candidate);
            // This head has to wait until the class ahead of it in another list has gone; the next
            // list's head is tried.
            if (in_tail)
                continue;
            if (OvList_Append(acc, candidate) < 0)
                goto done;
            // The class is consumed in each list it currently heads, so it enters the order once.
            for (Ov_ssize_t j = 0; j < to_merge_size; j++) {
                OvObject *j_lst = OvList_GET_ITEM(to_merge, j);
                if (remain[j] < OvList_GET_SIZE(j_lst) && OvList_GET_ITEM(j_lst, remain[j]) == candidate)
                    remain[j]++;
            }
            advanced = true;
            break;
        }
        if (advanced)
            continue;
        // A round without progress means success if the lists are empty. Otherwise each remaining
        // head is blocked: with X(A, B) and Y(B, A), a class over X and Y gets stuck on A and B
        // after X and Y are taken.
        if (empty_cnt == to_merge_size)
            result = 0;
        else
            set_mro_error(to_merge, remain);
        break;
    }
done:
    OvMem_Free(remain);
    return result;
}

// An old-style class and its bases, depth first, left to right, each once. 0 or -1.
int classic_fill(OvObject *list, OvObject *cls)
{
    // For old-style D(B, C) with B and C both over A the result is D B A C: A comes before C,
    // unlike in the merge. A class met a second time is not added again, though its bases are
    // walked once more.
    int present = OvSequence_Contains(list, cls);
    if (present < 0)
        return -1;
    if (!present && OvList_Append(list, cls) < 0)
        return -1;
    OvObject *bases = ((OvClassObject *)cls)->cl_bases;
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(bases); i++)
        if (classic_fill(list, OvTuple_GET_ITEM(bases, i)) < 0)
            return -1;
    return 0;
}

// A base's part of the merge: a list copy of its MRO, or an old-style class's depth-first
// order.
OvObject *base_linearization(OvObject *base)
{
    // If filling fails, the partial list is dropped and null is returned with the exception set.
    if (OvClass_Check(base)) {
        OvObject *list = OvList_New(0);
        if (list != nullptr && classic_fill(list, base) < 0)
            Ov_CLEAR(list);
        return list;
    }
    if (!OvType_Check(base)) {
        OvErr_SetString(OvExc_TypeError, "bases must be types");
        return nullptr;
    }
    OvTypeObject *b = (OvTypeObject *)base;
    // A base that has no order yet is readied first, since its order is the input of the merge.
    if (b->tp_mro == nullptr && OvType_Ready(b) < 0)
        return nullptr;
    // The new list is handed to the caller, which stores it in the list of lists and thereby gives
    // it away.
    return OvSequence_List(b->tp_mro);
}

// Whether a reaches b through its bases, whatever order a custom mro() gave either: only then
// does a change to b reach a through b's subclass list.
bool reaches_by_bases(OvTypeObject *a, OvTypeObject *b)
{
    // A type counts as reaching itself. Old-style bases are not followed, because they keep no
    // subclass list that could pass a change on.
    if (a == b)
        return true;
    OvObject *bases = a->tp_bases;
    if (bases == nullptr)
        return false;
    for (Ov_ssize_t i = 0, n = OvTuple_GET_SIZE(bases); i < n; i++) {
        OvObject *base = OvTuple_GET_ITEM(bases, i);
        if (OvType_Check(base) && reaches_by_bases((OvTypeObject *)base, b))
            return true;
    }
    return false;
}

// Clears the method-cache flags of a type whose MRO (or bases) hold anything but supertypes
// that take part in the cache. Only a custom order can list a class the bases do not reach.
void type_mro_modified(OvTypeObject *type, OvObject *bases, bool custom_order)
{
    // A type that has already lost the flag stays without it, and there is nothing to check before
    // the bases exist.
    if (!(type->tp_flags & Ov_TPFLAGS_HAVE_VERSION_TAG) || bases == nullptr)
        return;
    const Ov_ssize_t n = OvTuple_GET_SIZE(bases);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *b = OvTuple_GET_ITEM(bases, i);
        // A class the order lists that is not a base would not tell the type of its changes
        // (the lookup caches hold what they find borrowed): such a type is never cached.
        if (!OvType_Check(b) || !(((OvTypeObject *)b)->tp_flags & Ov_TPFLAGS_HAVE_VERSION_TAG) ||
            !OvType_IsSubtype(type, (OvTypeObject *)b) ||
            (custom_order && !reaches_by_bases(type, (OvTypeObject *)b))) {
            // Both flags go together with the tag. From then on assign_version_tag refuses this
            // type and, through its test of the bases, the types derived from it.
            type->tp_flags &= ~(Ov_TPFLAGS_HAVE_VERSION_TAG | Ov_TPFLAGS_VALID_VERSION_TAG);
            type->tp_version_tag = 0;
            return;
        }
    }
}

}  // namespace

// Returns a new list with the type first, as mro() does, and does not store it. A type that has no
// dict yet is readied first, because its bases tuple may still be missing.
OvObject *_OvType_Linearize(OvTypeObject *type)
{
    if (type->tp_dict == nullptr && OvType_Ready(type) < 0)
        return nullptr;
    OvObject *bases = type->tp_bases;
    const Ov_ssize_t n = OvTuple_GET_SIZE(bases);
    // Merging one base's order with a list of that single base can give nothing but the base's
    // order, so the merge is skipped. A base with another metatype takes the general path.
    if (n == 1 && Ov_TYPE(OvTuple_GET_ITEM(bases, 0)) == &OvType_Type &&
        ((OvTypeObject *)OvTuple_GET_ITEM(bases, 0))->tp_mro != nullptr) {
        // One base whose order the merge made: the merge would give the type, then that
        // order unchanged.
        OvObject *result = OvSequence_List(((OvTypeObject *)OvTuple_GET_ITEM(bases, 0))->tp_mro);
        if (result != nullptr && OvList_Insert(result, 0, (OvObject *)type) < 0)
            Ov_CLEAR(result);
        return result;
    }
    // One list for each base's order, and a last one for the bases themselves. The last one keeps
    // the order in which the class names its bases, even where their own orders would allow
    // another.
    OvObject *to_merge = OvList_New(n + 1);
    if (to_merge == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *parent = base_linearization(OvTuple_GET_ITEM(bases, i));
        if (parent == nullptr) {
            Ov_DECREF(to_merge);
            return nullptr;
        }
        // The part now belongs to to_merge, so on each error path below a single release frees
        // what has been collected.
        OvList_SET_ITEM(to_merge, i, parent);
    }
    OvObject *bases_aslist = OvSequence_List(bases);
    if (bases_aslist == nullptr) {
        Ov_DECREF(to_merge);
        return nullptr;
    }
    OvList_SET_ITEM(to_merge, n, bases_aslist);
    // Done before the merge so that a repeated base is reported by name.
    if (check_duplicates(bases) < 0) {
        Ov_DECREF(to_merge);
        return nullptr;
    }
    OvObject *result = OvList_New(1);
    if (result == nullptr) {
        Ov_DECREF(to_merge);
        return nullptr;
    }
    Ov_INCREF(type);
    // Storing takes over the reference added just above.
    OvList_SET_ITEM(result, 0, (OvObject *)type);
    if (pmerge(result, to_merge) < 0) {
        Ov_CLEAR(result);
    }
    Ov_DECREF(to_merge);
    return result;
}

namespace {

// Does type lay out its instances beyond base (which it derives from)? A heap type's own
// dict pointer or weak list added last does not count.
bool extra_ivars(OvTypeObject *type, OvTypeObject *base)
{
    // On a 64-bit build with a 16-byte header, a class that adds a weak list and a dict has size
    // 32, with the dict at 16 and the weak list at 24. The weak list goes first, 24 + 8 = 32,
    // leaving 24; then the dict, 16 + 8 = 24, leaving 16. That equals the base, so the class
    // counts as adding nothing.
    Ov_ssize_t t_size = type->tp_basicsize;
    const Ov_ssize_t b_size = base->tp_basicsize;
    // Behind a variable part nothing is discounted: a difference in either size counts as a
    // different layout.
    if (type->tp_itemsize != 0 || base->tp_itemsize != 0)
        return t_size != b_size || type->tp_itemsize != base->tp_itemsize;
    // The weak list is taken off before the dict because type_new puts it last; in the other order
    // neither would be found at the end.
    const bool heap = (type->tp_flags & Ov_TPFLAGS_HEAPTYPE) != 0;
    if (heap && type->tp_weaklistoffset != 0 && base->tp_weaklistoffset == 0 &&
        type->tp_weaklistoffset + (Ov_ssize_t)sizeof(OvObject *) == t_size)
        t_size -= (Ov_ssize_t)sizeof(OvObject *);
    if (heap && type->tp_dictoffset != 0 && base->tp_dictoffset == 0 &&
        type->tp_dictoffset + (Ov_ssize_t)sizeof(OvObject *) == t_size)
        t_size -= (Ov_ssize_t)sizeof(OvObject *);
    return t_size != b_size;
}

}  // namespace

// The nearest type along the base chain that adds instance variables; `object` when none does.
OvTypeObject *_OvType_SolidBase(OvTypeObject *type)
{
    // Answers for the base first and then asks whether this type adds fields to that answer, so
    // plain classes that add a dict or a weak list are seen through.
    OvTypeObject *base =
        type->tp_base != nullptr ? _OvType_SolidBase(type->tp_base) : &OvBaseObject_Type;
    return extra_ivars(type, base) ? type : base;
}

// Picks the base whose memory layout the new class extends, and returns it borrowed. For bases P
// and Q where P adds no fields and Q does, the winner moves from object to Q's layout and Q is
// returned, though P is listed first. Two bases with unrelated layouts cannot share one instance
// and raise TypeError.
OvTypeObject *_OvType_BestBase(OvObject *bases)
{
    OvTypeObject *winner = nullptr, *base = nullptr;
    const Ov_ssize_t n = OvTuple_GET_SIZE(bases);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *b = OvTuple_GET_ITEM(bases, i);
        if (OvClass_Check(b))
            continue;  // old-style bases add no layout
        if (!OvType_Check(b)) {
            OvErr_SetString(OvExc_TypeError, "bases must be types");
            return nullptr;
        }
        OvTypeObject *candidate_base = (OvTypeObject *)b;
        // Sizes are compared next, and a type that is not ready may not have inherited its own
        // yet.
        if (candidate_base->tp_dict == nullptr && OvType_Ready(candidate_base) < 0)
            return nullptr;
        if (!(candidate_base->tp_flags & Ov_TPFLAGS_BASETYPE)) {
            OvErr_Format(OvExc_TypeError, "type '%.100s' is not an acceptable base type",
                         candidate_base->tp_name);
            return nullptr;
        }
        OvTypeObject *candidate = _OvType_SolidBase(candidate_base);
        if (winner == nullptr) {
            winner = candidate;
            base = candidate_base;
        } else if (OvType_IsSubtype(winner, candidate)) {
            // The winner's layout already includes this one.
        } else if (OvType_IsSubtype(candidate, winner)) {
            winner = candidate;
            base = candidate_base;
        } else {
            OvErr_SetString(OvExc_TypeError, "multiple bases have instance lay-out conflict");
            return nullptr;
        }
    }
    // Reached with no base when the tuple held old-style classes alone, or nothing.
    if (base == nullptr)
        OvErr_SetString(OvExc_TypeError, "a new-style class can't have only classic bases");
    return base;
}

namespace {

// A new tuple of first, then the items of the tuple rest; null with the exception.
OvObject *tuple_after(OvObject *first, OvObject *rest)
{
    // Stored items are stolen by the new tuple, so each is counted first; the source tuple keeps
    // its own references.
    const Ov_ssize_t n = OvTuple_GET_SIZE(rest);
    OvObject *tuple = OvTuple_New(n + 1);
    if (tuple == nullptr)
        return nullptr;
    Ov_INCREF(first);
    OvTuple_SET_ITEM(tuple, 0, first);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *item = OvTuple_GET_ITEM(rest, i);
        Ov_INCREF(item);
        OvTuple_SET_ITEM(tuple, i + 1, item);
    }
    return tuple;
}

// The order of a readied type with one base of the plain metatype whose order is known: the
// type, then that order, as the merge gives it, made as the tuple at once. 1 with the tuple in
// *result; 0 when the type is not such a one; -1 with the exception.
int single_base_order(OvTypeObject *type, OvObject **result)
{
    OvObject *bases = type->tp_bases;
    // A type without a dict is left to _OvType_Linearize, which readies it.
    if (type->tp_dict == nullptr || OvTuple_GET_SIZE(bases) != 1)
        return 0;
    OvObject *base = OvTuple_GET_ITEM(bases, 0);
    if (Ov_TYPE(base) != &OvType_Type)
        return 0;
    OvObject *order = ((OvTypeObject *)base)->tp_mro;
    // Handled by the general path when the base has no order yet or holds something other than an
    // exact tuple.
    if (order == nullptr || !OvTuple_CheckExact(order))
        return 0;
    *result = tuple_after((OvObject *)type, order);
    return *result != nullptr ? 1 : -1;
}

}  // namespace

// Computes the order and stores it in tp_mro, returning 0 or -1. On failure tp_mro is left as it
// was. On success the old tuple is overwritten without being released, so a caller must have saved
// the pointer first, as OvType_Ready and type_set_bases do.
int _OvType_ComputeMro(OvTypeObject *type)
{
    // A metatype other than `type` supplies the order through its `mro` method.
    const bool custom = Ov_TYPE(type) != &OvType_Type;
    OvObject *mro;
    OvObject *tuple = nullptr;
    if (!custom) {
        // The common case of one plain base is built as a tuple directly and skips both the list
        // and the checks meant for custom orders.
        const int made = single_base_order(type, &tuple);
        if (made < 0)
            return -1;
        if (made > 0)
            goto install;
        mro = _OvType_Linearize(type);
    } else {
        static OvObject *mro_str = nullptr;
        // The lookup runs on the metatype. A metatype that does not override mro ends up in
        // type_mro and gets the usual merge.
        OvObject *meth = _OvObject_LookupMethod((OvObject *)type, "mro", &mro_str);
        if (meth == nullptr)
            return -1;
        OvObject *noargs = OvTuple_New(0);
        mro = noargs != nullptr ? OvObject_Call(meth, noargs, nullptr) : nullptr;
        Ov_XDECREF(noargs);
        Ov_DECREF(meth);
    }
    if (mro == nullptr)
        return -1;
    // mro() may return any iterable; its items are fixed in a tuple before they are checked, so
    // later changes to the returned object have no effect.
    tuple = OvSequence_Tuple(mro);
    Ov_DECREF(mro);
    if (tuple == nullptr)
        return -1;
    if (custom) {
        // The class's own layout must include the layout of each type that the custom order lists.
        // Otherwise a method inherited from such a type would read fields that the instance does
        // not have.
        OvTypeObject *solid = _OvType_SolidBase(type);
        const Ov_ssize_t n = OvTuple_GET_SIZE(tuple);
        for (Ov_ssize_t i = 0; i < n; i++) {
            OvObject *cls = OvTuple_GET_ITEM(tuple, i);
            if (OvClass_Check(cls))
                continue;
            if (!OvType_Check(cls)) {
                OvErr_Format(OvExc_TypeError, "mro() returned a non-class ('%.500s')",
                             Ov_TYPE(cls)->tp_name);
                Ov_DECREF(tuple);
                return -1;
            }
            OvTypeObject *t = (OvTypeObject *)cls;
            if (!OvType_IsSubtype(solid, _OvType_SolidBase(t))) {
                OvErr_Format(OvExc_TypeError,
                             "mro() returned base with unsuitable layout ('%.500s')", t->tp_name);
                Ov_DECREF(tuple);
                return -1;
            }
        }
    }
install:
    // The caller keeps (and releases or restores) the order this replaces.
    type->tp_mro = tuple;
    // Decided from the new order first and from the declared bases next; either can take the type
    // out of the cache.
    type_mro_modified(type, tuple, custom);
    // An old-style base hidden by a custom order still disqualifies the type.
    type_mro_modified(type, type->tp_bases, custom);
    // The order has changed, so what was found along the old one must not be served again, here or
    // in subclasses.
    OvType_Modified(type);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Subclass registration.

int _OvType_AddSubclass(OvTypeObject *base, OvTypeObject *type)
{
    // Records type in its base's list so that changes can be passed down. The list holds weak
    // references, so a base does not keep its subclasses alive.
    OvObject *list = base->tp_subclasses;
    if (list == nullptr) {
        list = OvList_New(0);
        if (list == nullptr)
            return -1;
        base->tp_subclasses = list;
    }
    OvObject *ref = OvWeakref_NewRef((OvObject *)type, nullptr);
    if (ref == nullptr)
        return -1;
    // Reuse the slot of a subclass that has died.
    for (Ov_ssize_t i = OvList_GET_SIZE(list); --i >= 0;) {
        // The store takes over the new reference, which is why this path does not release it,
        // while the append below adds its own and the local one must go. Reusing dead places keeps
        // the list from growing when classes are made and dropped repeatedly.
        if (OvWeakref_GET_OBJECT(OvList_GET_ITEM(list, i)) == Ov_None)
            return OvList_SetItem(list, i, ref);
    }
    int result = OvList_Append(list, ref);
    Ov_DECREF(ref);
    return result;
}

// Removes the entry for type, searching from the end, and does nothing if there is none. The
// comparison is by address, so dead entries do not match.
void _OvType_RemoveSubclass(OvTypeObject *base, OvTypeObject *type)
{
    OvObject *list = base->tp_subclasses;
    if (list == nullptr)
        return;
    for (Ov_ssize_t i = OvList_GET_SIZE(list); --i >= 0;) {
        if (OvWeakref_GET_OBJECT(OvList_GET_ITEM(list, i)) == (OvObject *)type) {
            // The list only shrinks here; deleting one item cannot fail.
            OvList_SetSlice(list, i, i + 1, nullptr);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Readying and inheritance.

namespace {

// Flags, table sharing and the structural fields taken from the dominant base.
void inherit_special(OvTypeObject *type, OvTypeObject *base)
{
    // These tests ask whether the type will end up using its base's table, which OvType_Ready
    // arranges later. The flags say which fields of that table may be read, so they have to come
    // from the same type as the table.
    if (type->tp_as_buffer == nullptr && base->tp_as_buffer != nullptr) {
        type->tp_flags &= ~(Ov_TPFLAGS_HAVE_GETCHARBUFFER | Ov_TPFLAGS_HAVE_NEWBUFFER);
        type->tp_flags |=
            base->tp_flags & (Ov_TPFLAGS_HAVE_GETCHARBUFFER | Ov_TPFLAGS_HAVE_NEWBUFFER);
    }
    if (type->tp_as_sequence == nullptr && base->tp_as_sequence != nullptr) {
        type->tp_flags &= ~Ov_TPFLAGS_HAVE_SEQUENCE_IN;
        type->tp_flags |= base->tp_flags & Ov_TPFLAGS_HAVE_SEQUENCE_IN;
    }
    // A type that takes over one table and has the other of its own gets the flag cleared, because
    // the two tables may differ in having the in-place fields. The base's flag is adopted when the
    // type has neither table.
    if ((type->tp_flags & Ov_TPFLAGS_HAVE_INPLACEOPS) != (base->tp_flags & Ov_TPFLAGS_HAVE_INPLACEOPS)) {
        if ((type->tp_as_number == nullptr && base->tp_as_number != nullptr) ||
            (type->tp_as_sequence == nullptr && base->tp_as_sequence != nullptr)) {
            type->tp_flags &= ~Ov_TPFLAGS_HAVE_INPLACEOPS;
            if (type->tp_as_number == nullptr && type->tp_as_sequence == nullptr)
                type->tp_flags |= base->tp_flags & Ov_TPFLAGS_HAVE_INPLACEOPS;
        }
    }
    if (type->tp_as_number == nullptr && base->tp_as_number != nullptr) {
        type->tp_flags &= ~Ov_TPFLAGS_CHECKTYPES;
        type->tp_flags |= base->tp_flags & Ov_TPFLAGS_CHECKTYPES;
    }

    // The traverse and clear fields exist on types that announce rich comparison.
    if (!(type->tp_flags & Ov_TPFLAGS_HAVE_GC) && (base->tp_flags & Ov_TPFLAGS_HAVE_GC) &&
        (type->tp_flags & Ov_TPFLAGS_HAVE_RICHCOMPARE) && type->tp_traverse == nullptr &&
        type->tp_clear == nullptr) {
        // The flag and both functions move together: a type that supplies its own traverse or
        // clear without the flag is left as it declared itself.
        type->tp_flags |= Ov_TPFLAGS_HAVE_GC;
        type->tp_traverse = base->tp_traverse;
        type->tp_clear = base->tp_clear;
    }
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_CLASS) {
        // A static type directly over `object` stays without a constructor unless it has one.
        if (type->tp_new == nullptr &&
            (base != &OvBaseObject_Type || (type->tp_flags & Ov_TPFLAGS_HEAPTYPE)))
            type->tp_new = base->tp_new;
    }
    // Zero means not stated. A static type that adds no fields may leave its sizes and offsets at
    // zero and takes the base's.
    if (type->tp_basicsize == 0)
        type->tp_basicsize = base->tp_basicsize;
    if (type->tp_itemsize == 0)
        type->tp_itemsize = base->tp_itemsize;
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_WEAKREFS) {
        if (type->tp_weaklistoffset == 0)
            type->tp_weaklistoffset = base->tp_weaklistoffset;
    }
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_CLASS) {
        if (type->tp_dictoffset == 0)
            type->tp_dictoffset = base->tp_dictoffset;
    }

    // The fast subclass bit, in order of precedence. The base is readied first, so its own
    // bit tells which built-in family it belongs to.
    static constexpr Ov_ulong kFamilies[] = {
        Ov_TPFLAGS_BASE_EXC_SUBCLASS, Ov_TPFLAGS_TYPE_SUBCLASS,    Ov_TPFLAGS_INT_SUBCLASS,
        Ov_TPFLAGS_LONG_SUBCLASS,     Ov_TPFLAGS_STRING_SUBCLASS,  Ov_TPFLAGS_UNICODE_SUBCLASS,
        Ov_TPFLAGS_TUPLE_SUBCLASS,    Ov_TPFLAGS_LIST_SUBCLASS,    Ov_TPFLAGS_DICT_SUBCLASS,
    };
    // The first match ends the search, so at most one family bit is passed on. Type checks can
    // then test a flag and need not walk the order.
    for (Ov_ulong bit : kFamilies) {
        if (base->tp_flags & bit) {
            type->tp_flags |= bit;
            break;
        }
    }
}

// A slot counts as defined by base when base's own base does not hold the same function.
#define SLOTDEFINED(SLOT) (base->SLOT != 0 && (basebase == nullptr || base->SLOT != basebase->SLOT))
// Expects locals named type, base and basebase. A slot the base merely inherited is skipped, so
// the class that really defines it gets its turn. For D(B, C) over A, where C replaces A's
// function and B does not, B's slot equals A's and is passed over, and D receives C's.
#define COPYSLOT(SLOT)                              \
    do {                                            \
        if (!type->SLOT && SLOTDEFINED(SLOT))       \
            type->SLOT = base->SLOT;                \
    } while (0)
// The grouped forms read through a table pointer in all three types, so inherit_slots first checks
// that type and base have the table and drops a basebase that lacks it.
#define COPYNUM(SLOT) COPYSLOT(tp_as_number->SLOT)
#define COPYASYNC(SLOT) COPYSLOT(tp_as_async->SLOT)
#define COPYSEQ(SLOT) COPYSLOT(tp_as_sequence->SLOT)
#define COPYMAP(SLOT) COPYSLOT(tp_as_mapping->SLOT)
#define COPYBUF(SLOT) COPYSLOT(tp_as_buffer->SLOT)

// The slots a base defines that the type leaves empty.
void inherit_slots(OvTypeObject *type, OvTypeObject *base)
{
    // Called by OvType_Ready for one ancestor after another in resolution order. A slot filled
    // from a nearer ancestor is no longer empty when a farther one comes, so the nearest
    // definition wins.
    OvTypeObject *basebase;

    if (type->tp_as_number != nullptr && base->tp_as_number != nullptr) {
        basebase = base->tp_base;
        // With basebase null a slot counts as the base's own as soon as it is filled, and the
        // missing table is not read.
        if (basebase != nullptr && basebase->tp_as_number == nullptr)
            basebase = nullptr;
        COPYNUM(nb_add);
        COPYNUM(nb_subtract);
        COPYNUM(nb_multiply);
        COPYNUM(nb_divide);
        COPYNUM(nb_remainder);
        COPYNUM(nb_divmod);
        COPYNUM(nb_power);
        COPYNUM(nb_negative);
        COPYNUM(nb_positive);
        COPYNUM(nb_absolute);
        COPYNUM(nb_nonzero);
        COPYNUM(nb_invert);
        COPYNUM(nb_lshift);
        COPYNUM(nb_rshift);
        COPYNUM(nb_and);
        COPYNUM(nb_xor);
        COPYNUM(nb_or);
        COPYNUM(nb_coerce);
        COPYNUM(nb_int);
        COPYNUM(nb_long);
        COPYNUM(nb_float);
        COPYNUM(nb_oct);
        COPYNUM(nb_hex);
        COPYNUM(nb_inplace_add);
        COPYNUM(nb_inplace_subtract);
        COPYNUM(nb_inplace_multiply);
        COPYNUM(nb_inplace_divide);
        COPYNUM(nb_inplace_remainder);
        COPYNUM(nb_inplace_power);
        COPYNUM(nb_inplace_lshift);
        COPYNUM(nb_inplace_rshift);
        COPYNUM(nb_inplace_and);
        COPYNUM(nb_inplace_xor);
        COPYNUM(nb_inplace_or);
        // These fields are read from the base's table only if its flags say that the table has
        // them.
        if (base->tp_flags & Ov_TPFLAGS_CHECKTYPES) {
            COPYNUM(nb_true_divide);
            COPYNUM(nb_floor_divide);
            COPYNUM(nb_inplace_true_divide);
            COPYNUM(nb_inplace_floor_divide);
        }
        if (base->tp_flags & Ov_TPFLAGS_HAVE_INDEX)
            COPYNUM(nb_index);
        COPYNUM(nb_matrix_multiply);
        COPYNUM(nb_inplace_matrix_multiply);
    }

    if (type->tp_as_async != nullptr && base->tp_as_async != nullptr) {
        basebase = base->tp_base;
        if (basebase != nullptr && basebase->tp_as_async == nullptr)
            basebase = nullptr;
        COPYASYNC(am_await);
        COPYASYNC(am_aiter);
        COPYASYNC(am_anext);
    }

    if (type->tp_as_sequence != nullptr && base->tp_as_sequence != nullptr) {
        basebase = base->tp_base;
        if (basebase != nullptr && basebase->tp_as_sequence == nullptr)
            basebase = nullptr;
        COPYSEQ(sq_length);
        COPYSEQ(sq_concat);
        COPYSEQ(sq_repeat);
        COPYSEQ(sq_item);
        COPYSEQ(sq_slice);
        COPYSEQ(sq_ass_item);
        COPYSEQ(sq_ass_slice);
        COPYSEQ(sq_contains);
        COPYSEQ(sq_inplace_concat);
        COPYSEQ(sq_inplace_repeat);
    }

    if (type->tp_as_mapping != nullptr && base->tp_as_mapping != nullptr) {
        basebase = base->tp_base;
        if (basebase != nullptr && basebase->tp_as_mapping == nullptr)
            basebase = nullptr;
        COPYMAP(mp_length);
        COPYMAP(mp_subscript);
        COPYMAP(mp_ass_subscript);
    }

    if (type->tp_as_buffer != nullptr && base->tp_as_buffer != nullptr) {
        basebase = base->tp_base;
        if (basebase != nullptr && basebase->tp_as_buffer == nullptr)
            basebase = nullptr;
        COPYBUF(bf_getreadbuffer);
        COPYBUF(bf_getwritebuffer);
        COPYBUF(bf_getsegcount);
        COPYBUF(bf_getcharbuffer);
        COPYBUF(bf_getbuffer);
        COPYBUF(bf_releasebuffer);
    }

    // The type's own fields exist in each type, so here the plain base chain is compared.
    basebase = base->tp_base;

    COPYSLOT(tp_dealloc);
    COPYSLOT(tp_print);
    // The attribute slots move in pairs.
    if (type->tp_getattr == nullptr && type->tp_getattro == nullptr) {
        // Each pair holds an old form taking a C string and a form taking a name object. Filling
        // in just the empty half would mix the attribute access of two types, so both are taken
        // when the type has neither.
        type->tp_getattr = base->tp_getattr;
        type->tp_getattro = base->tp_getattro;
    }
    if (type->tp_setattr == nullptr && type->tp_setattro == nullptr) {
        type->tp_setattr = base->tp_setattr;
        type->tp_setattro = base->tp_setattro;
    }
    COPYSLOT(tp_repr);
    COPYSLOT(tp_call);
    COPYSLOT(tp_str);
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_RICHCOMPARE) {
        // Comparison and hashing move together: a type that defines any of them keeps its
        // own and inherits none.
        if (type->tp_compare == nullptr && type->tp_richcompare == nullptr &&
            type->tp_hash == nullptr) {
            // Objects that compare equal must hash alike, so the three are taken as one unit from
            // the same ancestor. Copying a hash next to a foreign comparison would break dicts.
            type->tp_compare = base->tp_compare;
            type->tp_richcompare = base->tp_richcompare;
            type->tp_hash = base->tp_hash;
            // The porting warning never fails readying.
            if (Ov_Ov3kWarningFlag && base->tp_hash != nullptr &&
                base->tp_hash != OvObject_HashNotImplemented && type->tp_dict != nullptr &&
                OvDict_GetItemString(type->tp_dict, "__hash__") == nullptr &&
                OvDict_GetItemString(type->tp_dict, "__eq__") != nullptr &&
                issue_warning(OvExc_DeprecationWarning,
                              "Overriding __eq__ blocks inheritance of __hash__ in 3.x") < 0)
                OvErr_Clear();
        }
    } else {
        // If one of the two types lacks the rich comparison field, the plain comparison is all
        // that can be inherited.
        COPYSLOT(tp_compare);
    }
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_ITER) {
        COPYSLOT(tp_iter);
        COPYSLOT(tp_iternext);
    }
    if (type->tp_flags & base->tp_flags & Ov_TPFLAGS_HAVE_CLASS) {
        COPYSLOT(tp_descr_get);
        COPYSLOT(tp_descr_set);
        COPYSLOT(tp_dictoffset);
        COPYSLOT(tp_init);
        COPYSLOT(tp_alloc);
        COPYSLOT(tp_is_gc);
        // The memory has to go back to the allocator family it came from, so the free function is
        // copied only between types that agree on collection.
        if ((type->tp_flags & Ov_TPFLAGS_HAVE_GC) == (base->tp_flags & Ov_TPFLAGS_HAVE_GC)) {
            COPYSLOT(tp_free);
        } else if ((type->tp_flags & Ov_TPFLAGS_HAVE_GC) && type->tp_free == nullptr &&
                   base->tp_free == OvObject_Free) {
            // A collected type over a plain one frees through the collector.
            type->tp_free = OvObject_GC_Del;
        }
    }
}

#undef SLOTDEFINED
#undef COPYSLOT
#undef COPYNUM
#undef COPYASYNC
#undef COPYSEQ
#undef COPYMAP
#undef COPYBUF

// The filled slots of a type that have wrappers, found once by readying: their number sizes
// the type's dict, then each gets its descriptor.
constexpr int kMaxWrapperSlots = 128;
// Filled by find_filled_slots before inheritance and consumed by add_slot_wrappers; the two arrays
// run in parallel.
struct FilledSlots {
    int count;
    int pos[kMaxWrapperSlots];  // positions in the table of wrapper slots, ascending
    // The address, in the type or one of its tables, of the slot that the entry at the same index
    // describes.
    void **slots[kMaxWrapperSlots];
};
// The bodies follow the slot table, which they read.
void find_filled_slots(OvTypeObject *type, FilledSlots *filled);
int add_slot_wrappers(OvTypeObject *type, const FilledSlots &filled);

// About how many names readying puts in the type's own dict (a few more where slots share a
// name), so that the dict is made once at its final size instead of growing through each
// smaller table.
Ov_ssize_t own_dict_entries(OvTypeObject *type, int nfilled)
{
    // For a type with a constructor, 10 filled slots, 3 methods and 2 computed attributes this
    // gives 16, and OvType_Ready asks for room for 16 * 3 / 2 = 24. Being too low costs a resize
    // at most.
    Ov_ssize_t n = (type->tp_new != nullptr) + nfilled;
    for (OvMethodDef *m = type->tp_methods; m != nullptr && m->ml_name != nullptr; m++)
        n++;
    for (OvMemberDef *m = type->tp_members; m != nullptr && m->name != nullptr; m++)
        n++;
    for (OvGetSetDef *g = type->tp_getset; g != nullptr && g->name != nullptr; g++)
        n++;
    return n;
}

// True when the dict holds the descriptor's (interned) name already: the new descriptor is
// dropped. Made first, the descriptor gives the name as a str, whose lookup needs no hashing.
bool name_taken(OvObject *dict, OvObject *descr)
{
    // On true the descriptor has been released and the caller must not touch it again; on false it
    // still belongs to the caller.
    if (OvDict_GetItem(dict, ((OvDescrObject *)descr)->d_name) == nullptr)
        return false;
    Ov_DECREF(descr);
    return true;
}

// Descriptors for the method table; entries whose name the dict already has give way unless
// flagged to coexist.
int add_methods(OvTypeObject *type, OvMethodDef *meth)
{
    OvObject *dict = type->tp_dict;
    for (; meth->ml_name != nullptr; meth++) {
        // The slot wrappers are in the dict before the methods come. A method of the same name
        // therefore gives way to the wrapper unless it carries the coexist flag, in which case it
        // replaces it.
        const bool coexist = (meth->ml_flags & METH_COEXIST) != 0;
        if ((meth->ml_flags & (METH_CLASS | METH_STATIC)) == 0) {
            OvObject *descr = OvDescr_NewMethod(type, meth);
            if (descr == nullptr)
                return -1;
            if (!coexist && name_taken(dict, descr))
                continue;
            OvObject *name = ((OvDescrObject *)descr)->d_name;
            // The plain store may replace an entry. The other one depends on the name being
            // absent, which name_taken has just established.
            int err = coexist ? OvDict_SetItem(dict, name, descr)
                              : _OvDict_SetAbsentStr(dict, name, descr);
            Ov_DECREF(descr);
            if (err < 0)
                return -1;
            continue;
        }
        // Class and static methods test the C name before they build anything.
        if (OvDict_GetItemString(dict, meth->ml_name) != nullptr && !coexist)
            continue;
        OvObject *descr;
        if (meth->ml_flags & METH_CLASS) {
            if (meth->ml_flags & METH_STATIC) {
                OvErr_SetString(OvExc_ValueError, "method cannot be both class and static");
                return -1;
            }
            descr = OvDescr_NewClassMethod(type, meth);
        } else if (meth->ml_flags & METH_STATIC) {
            // A static method is a C function without a self, wrapped so that reading it from a
            // class or an instance does not bind it.
            OvObject *cfunc = OvCFunction_NewEx(meth, nullptr, nullptr);
            if (cfunc == nullptr)
                return -1;
            descr = OvStaticMethod_New(cfunc);
            Ov_DECREF(cfunc);
            if (descr == nullptr)
                return -1;
            int err = OvDict_SetItemString(dict, meth->ml_name, descr);
            Ov_DECREF(descr);
            if (err < 0)
                return -1;
            continue;
        } else {
            descr = OvDescr_NewMethod(type, meth);
        }
        if (descr == nullptr)
            return -1;
        int err = OvDict_SetItem(dict, ((OvDescrObject *)descr)->d_name, descr);
        Ov_DECREF(descr);
        if (err < 0)
            return -1;
    }
    return 0;
}

// For a class these records are its slot names, stored behind the type object; the zeroed spare
// record from OvType_GenericAlloc has a null name and ends the loop. A name that the dict already
// has is left alone, so a class attribute hides the member.
int add_members(OvTypeObject *type, OvMemberDef *memb)
{
    OvObject *dict = type->tp_dict;
    for (; memb->name != nullptr; memb++) {
        OvObject *descr = OvDescr_NewMember(type, memb);
        if (descr == nullptr)
            return -1;
        if (name_taken(dict, descr))
            continue;
        int err = _OvDict_SetAbsentStr(dict, ((OvDescrObject *)descr)->d_name, descr);
        Ov_DECREF(descr);
        if (err < 0)
            return -1;
    }
    return 0;
}

// Works like add_members for computed attributes; names already present win here too.
int add_getset(OvTypeObject *type, OvGetSetDef *gsp)
{
    OvObject *dict = type->tp_dict;
    for (; gsp->name != nullptr; gsp++) {
        OvObject *descr = OvDescr_NewGetSet(type, gsp);
        if (descr == nullptr)
            return -1;
        if (name_taken(dict, descr))
            continue;
        int err = _OvDict_SetAbsentStr(dict, ((OvDescrObject *)descr)->d_name, descr);
        Ov_DECREF(descr);
        if (err < 0)
            return -1;
    }
    return 0;
}

}  // namespace

// Completes a type in a fixed order: base and metatype, the dict with wrappers and descriptors,
// the resolution order, inherited flags and slots, shared tables, and registration with the bases.
// Calling it again on a ready type does nothing. On failure it returns -1 with the type not marked
// ready and what was built so far in place, so a later call can try again.
extern "C" int OvType_Ready(OvTypeObject *type)
{
    if (type->tp_flags & Ov_TPFLAGS_READY)
        return 0;
    // Tells find_in_mro that a null order is expected for now, so a lookup during this call does
    // not start readying the type again.
    type->tp_flags |= Ov_TPFLAGS_READYING;

    OvTypeObject *base;
    OvObject *dict, *bases;
    FilledSlots filled;

    if (type->tp_name == nullptr) {
        OvErr_SetString(OvExc_SystemError, "Type does not define the tp_name field.");
        goto error;
    }

    base = type->tp_base;
    if (base == nullptr && type != &OvBaseObject_Type) {
        // A static type may leave its base out. The type owns the reference to the base, even when
        // that is the root.
        base = &OvBaseObject_Type;
        Ov_INCREF(base);
        type->tp_base = base;
    }
    // The base is completed first, because its flags, slots and tables are about to be copied.
    if (base != nullptr && base->tp_dict == nullptr && OvType_Ready(base) < 0)
        goto error;
    // A static type that leaves its own type field null becomes an instance of its base's
    // metatype.
    if (Ov_TYPE(type) == nullptr && base != nullptr)
        Ov_TYPE(type) = Ov_TYPE(base);

    bases = type->tp_bases;
    if (bases == nullptr) {
        bases = base == nullptr ? OvTuple_New(0) : OvTuple_Pack(1, (OvObject *)base);
        if (bases == nullptr)
            goto error;
        type->tp_bases = bases;
    }

    // Taken before any inheritance, so these are the functions the type itself supplies. Collected
    // later, inherited functions would show up in the type's own dict and hide those of other
    // ancestors.
    find_filled_slots(type, &filled);
    dict = type->tp_dict;
    if (dict == nullptr) {
        // Room for every entry below two thirds full, where a dict grows.
        dict = _OvDict_NewPresized(own_dict_entries(type, filled.count) * 3 / 2);
        if (dict == nullptr)
            goto error;
        type->tp_dict = dict;
    }

    // Wrappers come first, then methods, members and computed attributes; with equal names the
    // earlier one stays, apart from methods that ask to coexist.
    if (add_slot_wrappers(type, filled) < 0)
        goto error;
    if (type->tp_methods != nullptr && add_methods(type, type->tp_methods) < 0)
        goto error;
    if (type->tp_members != nullptr && add_members(type, type->tp_members) < 0)
        goto error;
    if (type->tp_getset != nullptr && add_getset(type, type->tp_getset) < 0)
        goto error;

    {
        // A retry after a failed attempt replaces the order computed then.
        OvObject *old_mro = type->tp_mro;
        if (_OvType_ComputeMro(type) < 0)
            goto error;
        // Released after the new order is stored, because _OvType_ComputeMro leaves the replaced
        // tuple to its caller. After a failure the old one is still in tp_mro.
        Ov_XDECREF(old_mro);
    }

    // Flags and sizes come from the single dominant base, whereas the functions below are gathered
    // along the whole order.
    if (type->tp_base != nullptr)
        inherit_special(type, type->tp_base);
    {
        OvObject *mro = type->tp_mro;
        const Ov_ssize_t n = OvTuple_GET_SIZE(mro);
        // Starts at 1 because the merge puts the type itself first. Old-style classes have no
        // slots to give.
        for (Ov_ssize_t i = 1; i < n; i++) {
            OvObject *b = OvTuple_GET_ITEM(mro, i);
            if (OvType_Check(b))
                inherit_slots(type, (OvTypeObject *)b);
        }
        // Porting check: a static type over a heap type.
        if (Ov_Ov3kWarningFlag && !(type->tp_flags & Ov_TPFLAGS_HEAPTYPE)) {
            for (Ov_ssize_t i = 0; i < n; i++) {
                OvObject *b = OvTuple_GET_ITEM(mro, i);
                if (!OvType_Check(b) || !(((OvTypeObject *)b)->tp_flags & Ov_TPFLAGS_HEAPTYPE))
                    continue;
                char message[300];
                OvOS_snprintf(message, sizeof message,
                              "type '%.100s' is not dynamically allocated but its base type "
                              "'%.100s' is dynamically allocated",
                              type->tp_name, ((OvTypeObject *)b)->tp_name);
                if (issue_warning(OvExc_DeprecationWarning, message) < 0)
                    goto error;
                break;
            }
        }
    }

    // A collected object carries a header in front of it, so the plain free function would be
    // given the wrong address. Subclasses would inherit the mistake, hence the refusal.
    if ((type->tp_flags & Ov_TPFLAGS_HAVE_GC) && (type->tp_flags & Ov_TPFLAGS_BASETYPE) &&
        (type->tp_free == nullptr || type->tp_free == OvObject_Free)) {
        OvErr_Format(OvExc_TypeError,
                     "type '%.100s' participates in gc and is a base type but has inappropriate "
                     "tp_free slot",
                     type->tp_name);
        goto error;
    }

    static OvObject *doc_str = nullptr;
    if (interned_name("__doc__", &doc_str) == nullptr)
        goto error;
    // The type's own dict gets a doc entry, None if there is no text. Without one, reading the doc
    // of an undocumented type would find that of an ancestor.
    if (OvDict_GetItem(type->tp_dict, doc_str) == nullptr) {
        OvObject *doc;
        if (type->tp_doc != nullptr) {
            doc = OvString_FromString(type->tp_doc);
            if (doc == nullptr)
                goto error;
        } else {
            Ov_INCREF(Ov_None);
            doc = Ov_None;
        }
        int err = _OvDict_SetAbsentStr(type->tp_dict, doc_str, doc);
        Ov_DECREF(doc);
        if (err < 0)
            goto error;
    }

    // Tables the type does not have are shared with its base.
    base = type->tp_base;
    // Has to come after the inheritance steps, which take a null table pointer as the sign that
    // the type has none of its own. From here on both types use the same memory, so a write to
    // such a slot would change the base as well.
    if (base != nullptr) {
        if (type->tp_as_async == nullptr)
            type->tp_as_async = base->tp_as_async;
        if (type->tp_as_number == nullptr)
            type->tp_as_number = base->tp_as_number;
        if (type->tp_as_sequence == nullptr)
            type->tp_as_sequence = base->tp_as_sequence;
        if (type->tp_as_mapping == nullptr)
            type->tp_as_mapping = base->tp_as_mapping;
        if (type->tp_as_buffer == nullptr)
            type->tp_as_buffer = base->tp_as_buffer;
    }

    bases = type->tp_bases;
    // Registration is what lets OvType_Modified and the slot updates reach this type from its
    // bases.
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(bases); i++) {
        OvObject *b = OvTuple_GET_ITEM(bases, i);
        if (OvType_Check(b) && _OvType_AddSubclass((OvTypeObject *)b, type) < 0)
            goto error;
    }

    type->tp_flags = (type->tp_flags & ~Ov_TPFLAGS_READYING) | Ov_TPFLAGS_READY;
    return 0;

error:
    // What has been stored in the type stays there for the next attempt; the one thing taken back
    // is the mark of being in progress.
    type->tp_flags &= ~Ov_TPFLAGS_READYING;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Slot wrappers: each adapts one slot signature to a method call (self, argument tuple, the
// native slot function).

namespace {

// The argument tuple holds exactly n items.
bool check_num_args(OvObject *args, Ov_ssize_t n)
{
    // Sets an exception whenever it answers false, so callers can return null at once.
    if (!OvTuple_CheckExact(args)) {
        OvErr_SetString(OvExc_SystemError, "OvArg_UnpackTuple() argument list is not a tuple");
        return false;
    }
    if (n == OvTuple_GET_SIZE(args))
        return true;
    OvErr_Format(OvExc_TypeError, "expected %d arguments, got %zd", (int)n, OvTuple_GET_SIZE(args));
    return false;
}

// The table of special methods hands function pointers around as plain pointers. The cast is right
// only if the wrapper stands in the table beside a slot of the same signature.
template <typename F>
inline F as_slot(void *wrapped)
{
    return reinterpret_cast<F>(wrapped);
}

// Makes a slot of one operand callable as a method without arguments; the slot's result and
// exception pass through unchanged.
OvObject *slotwrap_unary(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 0))
        return nullptr;
    return as_slot<OvUnaryFunc>(wrapped)(self);
}

OvObject *slotwrap_length(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 0))
        return nullptr;
    Ov_ssize_t res = as_slot<OvLenFunc>(wrapped)(self);
    // -1 is also a possible plain result, so it is an error only with an exception pending. The
    // other wrappers of integer slots use the same test.
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return OvInt_FromSsize_t(res);
}

OvObject *slotwrap_truth(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 0))
        return nullptr;
    int res = as_slot<OvInquiry>(wrapped)(self);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    // Any non-zero answer of the slot becomes True.
    return OvBool_FromLong(res != 0);
}

OvObject *slotwrap_hash(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 0))
        return nullptr;
    Ov_long res = as_slot<OvHashFunc>(wrapped)(self);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return OvInt_FromLong(res);
}

// For slots where self is the left operand and the order is not in question: indexing, in-place
// operators and attribute reads.
OvObject *slotwrap_binary(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    return as_slot<OvBinaryFunc>(wrapped)(self, OvTuple_GET_ITEM(args, 0));
}

// Without CHECKTYPES the slot expects two operands of its own type (or subtypes).
inline bool operand_fits(OvObject *self, OvObject *other)
{
    // Slots without this flag assume that both operands have their own type's layout, so a foreign
    // operand must not reach them; the callers answer NotImplemented instead.
    return (Ov_TYPE(self)->tp_flags & Ov_TPFLAGS_CHECKTYPES) ||
           OvType_IsSubtype(Ov_TYPE(other), Ov_TYPE(self));
}

// Serves x.__op__(y): the slot receives the operands as written.
OvObject *slotwrap_binary_left(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    OvObject *other = OvTuple_GET_ITEM(args, 0);
    if (!operand_fits(self, other))
        Ov_RETURN_NOTIMPLEMENTED;
    return as_slot<OvBinaryFunc>(wrapped)(self, other);
}

// Serves the reflected form. The slot takes its operands in the order of the expression, so they
// are swapped back: calling __rsub__ on 5 with 7 runs slot(7, 5) and gives 2.
OvObject *slotwrap_binary_right(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    OvObject *other = OvTuple_GET_ITEM(args, 0);
    if (!operand_fits(self, other))
        Ov_RETURN_NOTIMPLEMENTED;
    return as_slot<OvBinaryFunc>(wrapped)(other, self);
}

// The modulus is optional and defaults to None, which is how the slot recognises a power with two
// operands.
OvObject *slotwrap_power(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *other, *third = Ov_None;
    if (!OvArg_UnpackTuple(args, "", 1, 2, &other, &third))
        return nullptr;
    return as_slot<OvTernaryFunc>(wrapped)(self, other, third);
}

// As for the other reflected operators, the argument becomes the base and self the exponent.
OvObject *slotwrap_power_right(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *other, *third = Ov_None;
    if (!OvArg_UnpackTuple(args, "", 1, 2, &other, &third))
        return nullptr;
    return as_slot<OvTernaryFunc>(wrapped)(other, self, third);
}

// The slot works on the two local pointers and answers 0 when it has coerced them, a positive
// number when it cannot, and a negative one on error.
OvObject *slotwrap_coerce(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    OvObject *other = OvTuple_GET_ITEM(args, 0);
    // The slot may replace both operands by new references.
    int ok = as_slot<OvCoercion>(wrapped)(&self, &other);
    if (ok < 0)
        return nullptr;
    if (ok > 0)
        Ov_RETURN_NOTIMPLEMENTED;
    OvObject *res = OvTuple_New(2);
    if (res == nullptr) {
        Ov_DECREF(self);
        Ov_DECREF(other);
        return nullptr;
    }
    // On success both operands are new references, and the tuple takes them over.
    OvTuple_SET_ITEM(res, 0, self);
    OvTuple_SET_ITEM(res, 1, other);
    return res;
}

// The count goes through the index conversion, so a number too large for the native type raises
// OverflowError.
OvObject *slotwrap_repeat(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *o;
    if (!OvArg_UnpackTuple(args, "", 1, 1, &o))
        return nullptr;
    Ov_ssize_t i = OvNumber_AsSsize_t(o, OvExc_OverflowError);
    if (i == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return as_slot<OvSsizeArgFunc>(wrapped)(self, i);
}

// A sequence index with a negative value counted from the end, once; -1 with an error.
Ov_ssize_t getindex(OvObject *self, OvObject *arg)
{
    // For a sequence of length 5, -2 becomes 3. -7 becomes -2 and is passed on for the slot to
    // refuse, and -6 becomes -1, a result and not a failure. Callers must therefore check for a
    // pending exception when they see -1.
    Ov_ssize_t i = OvNumber_AsSsize_t(arg, OvExc_OverflowError);
    if (i == -1 && OvErr_Occurred() != nullptr)
        return -1;
    if (i < 0) {
        OvSequenceMethods *sq = Ov_TYPE(self)->tp_as_sequence;
        if (sq != nullptr && sq->sq_length != nullptr) {
            Ov_ssize_t n = sq->sq_length(self);
            if (n < 0)
                return -1;
            i += n;
        }
    }
    return i;
}

OvObject *slotwrap_seq_item(OvObject *self, OvObject *args, void *wrapped)
{
    if (OvTuple_GET_SIZE(args) == 1) {
        Ov_ssize_t i = getindex(self, OvTuple_GET_ITEM(args, 0));
        if (i == -1 && OvErr_Occurred() != nullptr)
            return nullptr;
        return as_slot<OvSsizeArgFunc>(wrapped)(self, i);
    }
    // Called for the TypeError it sets; the count is already known to be wrong.
    check_num_args(args, 1);
    return nullptr;
}

// The bounds go to the slot as given; a negative one is not counted from the end here, unlike in
// getindex.
OvObject *slotwrap_seq_slice(OvObject *self, OvObject *args, void *wrapped)
{
    Ov_ssize_t i, j;
    if (!OvArg_ParseTuple(args, "nn", &i, &j))
        return nullptr;
    return as_slot<OvSsizeSsizeArgFunc>(wrapped)(self, i, j);
}

// Assignment and deletion share one slot, and a non-null value selects assignment.
OvObject *slotwrap_seq_setitem(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *arg, *value;
    if (!OvArg_UnpackTuple(args, "", 2, 2, &arg, &value))
        return nullptr;
    Ov_ssize_t i = getindex(self, arg);
    if (i == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    int res = as_slot<OvSsizeObjArgProc>(wrapped)(self, i, value);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_seq_delitem(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    Ov_ssize_t i = getindex(self, OvTuple_GET_ITEM(args, 0));
    if (i == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    // A null value is the request to delete.
    int res = as_slot<OvSsizeObjArgProc>(wrapped)(self, i, nullptr);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

// Takes the bounds as they are and passes the value through; deletion has its own wrapper.
OvObject *slotwrap_seq_setslice(OvObject *self, OvObject *args, void *wrapped)
{
    Ov_ssize_t i, j;
    OvObject *value;
    if (!OvArg_ParseTuple(args, "nnO", &i, &j, &value))
        return nullptr;
    int res = as_slot<OvSsizeSsizeObjArgProc>(wrapped)(self, i, j, value);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_seq_delslice(OvObject *self, OvObject *args, void *wrapped)
{
    Ov_ssize_t i, j;
    if (!OvArg_ParseTuple(args, "nn", &i, &j))
        return nullptr;
    // The same slot as for slice assignment, with null in place of the value.
    int res = as_slot<OvSsizeSsizeObjArgProc>(wrapped)(self, i, j, nullptr);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_contains(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    // The slot answers 1, 0 or -1 for an error, and the first two become True and False.
    int res = as_slot<OvObjObjProc>(wrapped)(self, OvTuple_GET_ITEM(args, 0));
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    return OvBool_FromLong(res);
}

// The mapping form: the key is handed over as an object and is not converted to an index.
OvObject *slotwrap_setitem(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *key, *value;
    if (!OvArg_UnpackTuple(args, "", 2, 2, &key, &value))
        return nullptr;
    int res = as_slot<OvObjObjArgProc>(wrapped)(self, key, value);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_delitem(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    // Deletion again shares the assignment slot and is marked by the null value.
    int res = as_slot<OvObjObjArgProc>(wrapped)(self, OvTuple_GET_ITEM(args, 0), nullptr);
    if (res == -1 && OvErr_Occurred() != nullptr)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_compare(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    OvObject *other = OvTuple_GET_ITEM(args, 0);
    OvCmpFunc func = as_slot<OvCmpFunc>(wrapped);
    // The native comparison reads both operands as its own type. The other operand qualifies if it
    // uses the very same function or derives from the type of self.
    if (Ov_TYPE(other)->tp_compare != func && !OvType_IsSubtype(Ov_TYPE(other), Ov_TYPE(self))) {
        OvErr_Format(OvExc_TypeError, "%s.__cmp__(x,y) requires y to be a '%s', not a '%s'",
                     Ov_TYPE(self)->tp_name, Ov_TYPE(self)->tp_name, Ov_TYPE(other)->tp_name);
        return nullptr;
    }
    int res = func(self, other);
    // A result of -1 means less, so it cannot signal failure; a pending exception decides,
    // whatever the number.
    if (OvErr_Occurred() != nullptr)
        return nullptr;
    return OvInt_FromLong(res);
}

// The attribute store being wrapped must be the one of the object's nearest static type, so
// that object.__setattr__ cannot bypass a native type's own store.
bool hackcheck(OvObject *self, OvSetAttroFunc func, const char *what)
{
    // Classes are skipped on the way up, so a class that overrides the store can still call the
    // one of its native base. Calling the store of a farther ancestor, past a native type with its
    // own, is refused.
    OvTypeObject *type = Ov_TYPE(self);
    while (type != nullptr && (type->tp_flags & Ov_TPFLAGS_HEAPTYPE))
        type = type->tp_base;
    if (type != nullptr && type->tp_setattro != func) {
        OvErr_Format(OvExc_TypeError, "can't apply this %s to %s object", what, type->tp_name);
        return false;
    }
    return true;
}

// The check comes before the store, so a refused call changes nothing.
OvObject *slotwrap_setattr(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *name, *value;
    if (!OvArg_UnpackTuple(args, "", 2, 2, &name, &value))
        return nullptr;
    OvSetAttroFunc func = as_slot<OvSetAttroFunc>(wrapped);
    if (!hackcheck(self, func, "__setattr__"))
        return nullptr;
    if (func(self, name, value) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_delattr(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    OvSetAttroFunc func = as_slot<OvSetAttroFunc>(wrapped);
    if (!hackcheck(self, func, "__delattr__"))
        return nullptr;
    // The store function also deletes, which null in place of the value asks for.
    if (func(self, OvTuple_GET_ITEM(args, 0), nullptr) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

// Takes keywords as a fourth parameter. Its row in the table is marked with the keyword flag so
// that the caller knows which signature to use.
OvObject *slotwrap_call(OvObject *self, OvObject *args, void *wrapped, OvObject *kwds)
{
    return as_slot<OvTernaryFunc>(wrapped)(self, args, kwds);
}

// The operator is a template parameter, so each comparison gets a function of the ordinary wrapper
// signature although they share one slot.
template <int Op>
OvObject *slotwrap_richcmp(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    return as_slot<OvRichCmpFunc>(wrapped)(self, OvTuple_GET_ITEM(args, 0), Op);
}

constexpr OvWrapperFunc slotwrap_lt = slotwrap_richcmp<Ov_LT>;
constexpr OvWrapperFunc slotwrap_le = slotwrap_richcmp<Ov_LE>;
constexpr OvWrapperFunc slotwrap_eq = slotwrap_richcmp<Ov_EQ>;
constexpr OvWrapperFunc slotwrap_ne = slotwrap_richcmp<Ov_NE>;
constexpr OvWrapperFunc slotwrap_gt = slotwrap_richcmp<Ov_GT>;
constexpr OvWrapperFunc slotwrap_ge = slotwrap_richcmp<Ov_GE>;

OvObject *slotwrap_next(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 0))
        return nullptr;
    OvObject *res = as_slot<OvIterNextFunc>(wrapped)(self);
    // A native iterator may end by returning null without an exception. Called as a method, it has
    // to raise StopIteration.
    if (res == nullptr && OvErr_Occurred() == nullptr)
        OvErr_SetNone(OvExc_StopIteration);
    return res;
}

// None stands for a missing object or type at the language level and null at the native one. At
// least one of the two is needed, because the slot has nothing to bind to otherwise.
OvObject *slotwrap_get(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *obj, *type = nullptr;
    if (!OvArg_UnpackTuple(args, "", 1, 2, &obj, &type))
        return nullptr;
    if (obj == Ov_None)
        obj = nullptr;
    if (type == Ov_None)
        type = nullptr;
    if (obj == nullptr && type == nullptr) {
        OvErr_SetString(OvExc_TypeError, "__get__(None, None) is invalid");
        return nullptr;
    }
    return as_slot<OvDescrGetFunc>(wrapped)(self, obj, type);
}

// Storing through a descriptor; slotwrap_delete uses the same slot with a null value.
OvObject *slotwrap_set(OvObject *self, OvObject *args, void *wrapped)
{
    OvObject *obj, *value;
    if (!OvArg_UnpackTuple(args, "", 2, 2, &obj, &value))
        return nullptr;
    if (as_slot<OvDescrSetFunc>(wrapped)(self, obj, value) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *slotwrap_delete(OvObject *self, OvObject *args, void *wrapped)
{
    if (!check_num_args(args, 1))
        return nullptr;
    if (as_slot<OvDescrSetFunc>(wrapped)(self, OvTuple_GET_ITEM(args, 0), nullptr) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

// The slot reports success as an integer, which becomes None here.
OvObject *slotwrap_init(OvObject *self, OvObject *args, void *wrapped, OvObject *kwds)
{
    if (as_slot<OvInitProc>(wrapped)(self, args, kwds) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

}  // namespace

// Serves `T.__new__(S, ...)`. self is the type T, bound in when add_tp_new_wrapper made the
// function, and S is the first argument. S must derive from T, and the remaining arguments go on:
// T.__new__(S, 1, 2) runs T's constructor with S and the tuple (1, 2).
OvObject *slotwrap_new(OvObject *self, OvObject *args, OvObject *kwds)
{
    if (self == nullptr || !OvType_Check(self))
        Ov_FatalError("__new__() called with non-type 'self'");
    OvTypeObject *type = (OvTypeObject *)self;
    if (!OvTuple_Check(args) || OvTuple_GET_SIZE(args) < 1) {
        OvErr_Format(OvExc_TypeError, "%s.__new__(): not enough arguments", type->tp_name);
        return nullptr;
    }
    OvObject *arg0 = OvTuple_GET_ITEM(args, 0);
    if (!OvType_Check(arg0)) {
        OvErr_Format(OvExc_TypeError, "%s.__new__(X): X is not a type object (%s)", type->tp_name,
                     Ov_TYPE(arg0)->tp_name);
        return nullptr;
    }
    OvTypeObject *subtype = (OvTypeObject *)arg0;
    if (!OvType_IsSubtype(subtype, type)) {
        OvErr_Format(OvExc_TypeError, "%s.__new__(%s): %s is not a subtype of %s", type->tp_name,
                     subtype->tp_name, subtype->tp_name, type->tp_name);
        return nullptr;
    }
    // The most derived static base must construct through this very function, so that
    // object.__new__(dict) cannot skip dict's own constructor.
    OvTypeObject *staticbase = subtype;
    // Classes are skipped because their constructor slot may be the generic caller, which says
    // nothing about the native layout.
    while (staticbase != nullptr && (staticbase->tp_flags & Ov_TPFLAGS_HEAPTYPE))
        staticbase = staticbase->tp_base;
    if (staticbase != nullptr && staticbase->tp_new != type->tp_new) {
        OvErr_Format(OvExc_TypeError, "%s.__new__(%s) is not safe, use %s.__new__()", type->tp_name,
                     subtype->tp_name, staticbase->tp_name);
        return nullptr;
    }
    // The type argument is cut off, since the native constructor receives it separately.
    OvObject *rest = OvTuple_GetSlice(args, 1, OvTuple_GET_SIZE(args));
    if (rest == nullptr)
        return nullptr;
    OvObject *res = type->tp_new(subtype, rest, kwds);
    Ov_DECREF(rest);
    return res;
}

// ---------------------------------------------------------------------------------------------
// Slot functions: the slots of a class that defines a special method call that method and
// convert its result back to the slot's native form.

namespace {

// A new tuple of the given objects (borrowed), or null.
template <typename... A>
inline OvObject *pack(A... items)
{
    // An empty list of items needs its own branch; with items, each is cast to the plain object
    // pointer that a variadic call must receive.
    if constexpr (sizeof...(A) == 0)
        return OvTuple_New(0);
    else
        return OvTuple_Pack((Ov_ssize_t)sizeof...(A), (OvObject *)items...);
}

// Calls a bound method with a tuple made of the objects (borrowed); releases the method.
template <typename... A>
OvObject *call_bound(OvObject *func, A... items)
{
    // func is used up even if the argument tuple cannot be built, so callers have nothing to
    // release on any path.
    OvObject *args = pack(items...);
    OvObject *res = args != nullptr ? OvObject_Call(func, args, nullptr) : nullptr;
    Ov_XDECREF(args);
    Ov_DECREF(func);
    return res;
}

// self.name(items...); absence raises AttributeError with the name.
template <typename... A>
OvObject *call_method(OvObject *self, const char *name, OvObject **cache, A... items)
{
    // The lookup error and an error from the call look alike to the caller: null with an
    // exception.
    OvObject *func = _OvObject_LookupMethod(self, name, cache);
    if (func == nullptr)
        return nullptr;
    return call_bound(func, items...);
}

// The same, but absence gives NotImplemented.
template <typename... A>
OvObject *call_maybe(OvObject *self, const char *name, OvObject **cache, A... items)
{
    // Null still means a real error; only plain absence turns into NotImplemented.
    OvObject *func = _OvObject_LookupMaybe(self, name, cache);
    if (func == nullptr) {
        if (OvErr_Occurred() == nullptr)
            Ov_RETURN_NOTIMPLEMENTED;
        return nullptr;
    }
    return call_bound(func, items...);
}

// A new int for an index (or size) argument.
struct Index {
    // Owned, and null when the number could not be made, so it must be tested before use. The
    // destructor releases it, which is why copying is disabled: two copies would release it twice.
    OvObject *obj;
    explicit Index(Ov_ssize_t i) : obj(OvInt_FromSsize_t(i)) {}
    ~Index() { Ov_XDECREF(obj); }
    Index(const Index &) = delete;
    Index &operator=(const Index &) = delete;
};

// Does right's type define `name` differently from left's? Errors count as no.
bool method_is_overloaded(OvObject *left, OvObject *right, const char *name)
{
    // The right type is asked first. Without the method there it cannot override anything; with it
    // there and none on the left, it does. If both have one, the two found objects are compared.
    OvObject *b = OvObject_GetAttrString((OvObject *)Ov_TYPE(right), name);
    if (b == nullptr) {
        OvErr_Clear();
        return false;
    }
    OvObject *a = OvObject_GetAttrString((OvObject *)Ov_TYPE(left), name);
    if (a == nullptr) {
        OvErr_Clear();
        Ov_DECREF(b);
        return true;
    }
    int ok = a != b ? OvObject_RichCompareBool(a, b, Ov_NE) : 0;
    if (ok < 0) {
        OvErr_Clear();
        ok = 0;
    }
    Ov_DECREF(a);
    Ov_DECREF(b);
    return ok > 0;
}

// The number slot at `offset` of t's number table, or null.
inline void *number_slot(OvTypeObject *t, size_t offset)
{
    // The offset is relative to the number table, so one routine can serve the different binary
    // operators.
    OvNumberMethods *nb = t->tp_as_number;
    return nb != nullptr ? *(void **)((char *)nb + offset) : nullptr;
}

// One binary operator for operands self (left) and other (right): a subclass's own reflected
// method first, then the left operand's method, then the right operand's reflected one.
OvObject *binary_op(OvObject *self, OvObject *other, size_t offset, void *fn, const char *op,
                    OvObject **op_cache, const char *rop, OvObject **rop_cache)
{
    // fn is the generic slot function of the operator. A type whose slot holds fn implements the
    // operator with methods in its classes; an operand with a native slot is not asked here.
    OvTypeObject *ts = Ov_TYPE(self), *to = Ov_TYPE(other);
    bool do_other = ts != to && number_slot(to, offset) == fn;
    if (number_slot(ts, offset) == fn) {
        // A right operand of a derived class that overrides the reflected method goes first. If
        // y's class derives from x's and redefines __radd__, then x + y asks y.__radd__(x) before
        // x.__add__(y). When it declines it is not asked again at the end.
        if (do_other && OvType_IsSubtype(to, ts) && method_is_overloaded(self, other, rop)) {
            OvObject *r = call_maybe(other, rop, rop_cache, self);
            if (r != Ov_NotImplemented)
                return r;
            Ov_DECREF(r);
            do_other = false;
        }
        // Null differs from NotImplemented, so an exception is returned at once. With equal types
        // the reflected method could add nothing, and the answer is final.
        OvObject *r = call_maybe(self, op, op_cache, other);
        if (r != Ov_NotImplemented || to == ts)
            return r;
        Ov_DECREF(r);
    }
    if (do_other)
        return call_maybe(other, rop, rop_cache, self);
    // Neither side had an answer; what happens next is up to the code that called the slot.
    Ov_RETURN_NOTIMPLEMENTED;
}

// Each generated function passes its own address, by which binary_op recognises types whose slot
// is still the generic one. The two interned names are kept apart for each operator.
#define BINARY_SLOT(FUNC, SLOT, OP, ROP)                                                  \
    OvObject *FUNC(OvObject *self, OvObject *other)                                       \
    {                                                                                     \
        static OvObject *op_cache = nullptr, *rop_cache = nullptr;                        \
        return binary_op(self, other, offsetof(OvNumberMethods, SLOT), (void *)FUNC, OP,  \
                         &op_cache, ROP, &rop_cache);                                     \
    }

BINARY_SLOT(slot_nb_add, nb_add, "__add__", "__radd__")
BINARY_SLOT(slot_nb_subtract, nb_subtract, "__sub__", "__rsub__")
BINARY_SLOT(slot_nb_multiply, nb_multiply, "__mul__", "__rmul__")
BINARY_SLOT(slot_nb_matrix_multiply, nb_matrix_multiply, "__matmul__", "__rmatmul__")
BINARY_SLOT(slot_nb_divide, nb_divide, "__div__", "__rdiv__")
BINARY_SLOT(slot_nb_remainder, nb_remainder, "__mod__", "__rmod__")
BINARY_SLOT(slot_nb_divmod, nb_divmod, "__divmod__", "__rdivmod__")
BINARY_SLOT(slot_nb_lshift, nb_lshift, "__lshift__", "__rlshift__")
BINARY_SLOT(slot_nb_rshift, nb_rshift, "__rshift__", "__rrshift__")
BINARY_SLOT(slot_nb_and, nb_and, "__and__", "__rand__")
BINARY_SLOT(slot_nb_xor, nb_xor, "__xor__", "__rxor__")
BINARY_SLOT(slot_nb_or, nb_or, "__or__", "__ror__")
BINARY_SLOT(slot_nb_floor_divide, nb_floor_divide, "__floordiv__", "__rfloordiv__")
BINARY_SLOT(slot_nb_true_divide, nb_true_divide, "__truediv__", "__rtruediv__")

#undef BINARY_SLOT

OvObject *slot_nb_power(OvObject *self, OvObject *other, OvObject *modulus)
{
    static OvObject *pow_cache = nullptr, *rpow_cache = nullptr;
    // Without a modulus this is an ordinary binary operator with a reflected form.
    if (modulus == Ov_None)
        return binary_op(self, other, offsetof(OvNumberMethods, nb_power), (void *)slot_nb_power,
                         "__pow__", &pow_cache, "__rpow__", &rpow_cache);
    // No reflected power with a modulus.
    OvNumberMethods *nb = Ov_TYPE(self)->tp_as_number;
    // The slot may be reached through another operand, so it is checked that self's type really
    // uses this function before its method is called.
    if (nb != nullptr && nb->nb_power == slot_nb_power)
        return call_method(self, "__pow__", &pow_cache, other, modulus);
    Ov_RETURN_NOTIMPLEMENTED;
}

// The static cache is separate for each generated function, so each name is interned once.
#define UNARY_SLOT(FUNC, NAME)                               \
    OvObject *FUNC(OvObject *self)                           \
    {                                                        \
        static OvObject *cache = nullptr;                    \
        return call_method(self, NAME, &cache);              \
    }

UNARY_SLOT(slot_nb_negative, "__neg__")
UNARY_SLOT(slot_nb_positive, "__pos__")
UNARY_SLOT(slot_nb_absolute, "__abs__")
UNARY_SLOT(slot_nb_invert, "__invert__")
UNARY_SLOT(slot_nb_int, "__int__")
UNARY_SLOT(slot_nb_long, "__long__")
UNARY_SLOT(slot_nb_float, "__float__")
UNARY_SLOT(slot_nb_oct, "__oct__")
UNARY_SLOT(slot_nb_hex, "__hex__")
UNARY_SLOT(slot_nb_index, "__index__")
UNARY_SLOT(slot_tp_iternext, "next")

#undef UNARY_SLOT

#define INPLACE_SLOT(FUNC, NAME)                             \
    OvObject *FUNC(OvObject *self, OvObject *other)          \
    {                                                        \
        static OvObject *cache = nullptr;                    \
        return call_method(self, NAME, &cache, other);       \
    }

INPLACE_SLOT(slot_nb_inplace_add, "__iadd__")
INPLACE_SLOT(slot_nb_inplace_subtract, "__isub__")
INPLACE_SLOT(slot_nb_inplace_multiply, "__imul__")
INPLACE_SLOT(slot_nb_inplace_matrix_multiply, "__imatmul__")
INPLACE_SLOT(slot_nb_inplace_divide, "__idiv__")
INPLACE_SLOT(slot_nb_inplace_remainder, "__imod__")
INPLACE_SLOT(slot_nb_inplace_lshift, "__ilshift__")
INPLACE_SLOT(slot_nb_inplace_rshift, "__irshift__")
INPLACE_SLOT(slot_nb_inplace_and, "__iand__")
INPLACE_SLOT(slot_nb_inplace_xor, "__ixor__")
INPLACE_SLOT(slot_nb_inplace_or, "__ior__")
INPLACE_SLOT(slot_nb_inplace_floor_divide, "__ifloordiv__")
INPLACE_SLOT(slot_nb_inplace_true_divide, "__itruediv__")

#undef INPLACE_SLOT

OvObject *slot_nb_inplace_power(OvObject *self, OvObject *other, OvObject *)
{
    // The third operand is accepted because the slot has three, but it is not passed to the
    // method.
    static OvObject *cache = nullptr;
    return call_method(self, "__ipow__", &cache, other);
}

int slot_nb_nonzero(OvObject *self)
{
    // Asks __nonzero__, then __len__, and takes an object with neither as true. Returns 1, 0, or
    // -1 with an exception.
    static OvObject *nonzero_str = nullptr, *len_str = nullptr;
    bool using_len = false;
    OvObject *func = _OvObject_LookupMaybe(self, "__nonzero__", &nonzero_str);
    if (func == nullptr) {
        if (OvErr_Occurred() != nullptr)
            return -1;
        func = _OvObject_LookupMaybe(self, "__len__", &len_str);
        if (func == nullptr)
            return OvErr_Occurred() != nullptr ? -1 : 1;
        using_len = true;
    }
    OvObject *res = call_bound(func);
    if (res == nullptr)
        return -1;
    int result;
    // An exact int or a bool is accepted, and a length of 3 gives 1. Another type, a long
    // included, raises a TypeError naming the method that was used.
    if (OvInt_CheckExact(res) || OvBool_Check(res)) {
        result = OvInt_AS_LONG(res) != 0;
    } else {
        OvErr_Format(OvExc_TypeError, "%s should return bool or int, returned %s",
                     using_len ? "__len__" : "__nonzero__", Ov_TYPE(res)->tp_name);
        result = -1;
    }
    Ov_DECREF(res);
    return result;
}

int slot_nb_coerce(OvObject **a, OvObject **b)
{
    // Returns 0 with both pointers replaced by new references, 1 when neither operand can coerce,
    // and -1 on error.
    static OvObject *coerce_str = nullptr;
    OvObject *self = *a, *other = *b;
    // Consumes r on each path. The two items get references of their own before the tuple that
    // holds them is released.
    auto take_pair = [](OvObject *r, OvObject **first, OvObject **second) {
        if (!OvTuple_Check(r) || OvTuple_GET_SIZE(r) != 2) {
            OvErr_SetString(OvExc_TypeError, "__coerce__ didn't return a 2-tuple");
            Ov_DECREF(r);
            return -1;
        }
        *first = OvTuple_GET_ITEM(r, 0);
        Ov_INCREF(*first);
        *second = OvTuple_GET_ITEM(r, 1);
        Ov_INCREF(*second);
        Ov_DECREF(r);
        return 0;
    };
    OvNumberMethods *nb = Ov_TYPE(self)->tp_as_number;
    if (nb != nullptr && nb->nb_coerce == slot_nb_coerce) {
        OvObject *r = call_maybe(self, "__coerce__", &coerce_str, other);
        if (r == nullptr)
            return -1;
        if (r == Ov_NotImplemented)
            Ov_DECREF(r);
        else
            return take_pair(r, a, b);
    }
    nb = Ov_TYPE(other)->tp_as_number;
    if (nb != nullptr && nb->nb_coerce == slot_nb_coerce) {
        OvObject *r = call_maybe(other, "__coerce__", &coerce_str, self);
        if (r == nullptr)
            return -1;
        if (r == Ov_NotImplemented) {
            Ov_DECREF(r);
            return 1;
        }
        // The right operand answered, so its pair has itself first; storing into b and then a puts
        // the values back in the order of the expression.
        return take_pair(r, b, a);
    }
    return 1;
}

Ov_ssize_t slot_sq_length(OvObject *self)
{
    static OvObject *len_str = nullptr;
    OvObject *res = call_method(self, "__len__", &len_str);
    if (res == nullptr)
        return -1;
    // A negative number without a pending exception is the method's own answer and raises
    // ValueError. With one pending, the conversion failed and its error stands.
    Ov_ssize_t len = OvInt_AsSsize_t(res);
    Ov_DECREF(res);
    if (len < 0) {
        if (OvErr_Occurred() == nullptr)
            OvErr_SetString(OvExc_ValueError, "__len__() should return >= 0");
        return -1;
    }
    return len;
}

// Written out instead of using call_method, but with the same steps: find the method on the type,
// bind it, then call it with a new int for the index.
OvObject *slot_sq_item(OvObject *self, Ov_ssize_t i)
{
    static OvObject *getitem_str = nullptr;
    if (interned_name("__getitem__", &getitem_str) == nullptr)
        return nullptr;
    OvObject *func = _OvType_Lookup(Ov_TYPE(self), getitem_str);
    if (func == nullptr) {
        OvErr_SetObject(OvExc_AttributeError, getitem_str);
        return nullptr;
    }
    OvDescrGetFunc f = Ov_TYPE(func)->tp_descr_get;
    if (f == nullptr) {
        // The lookup result is borrowed; call_bound releases what it is given, so a reference is
        // added when no binding makes a new one.
        Ov_INCREF(func);
    } else {
        func = f(func, self, (OvObject *)Ov_TYPE(self));
        if (func == nullptr)
            return nullptr;
    }
    Index ival(i);
    if (ival.obj == nullptr) {
        Ov_DECREF(func);
        return nullptr;
    }
    return call_bound(func, ival.obj);
}

OvObject *slot_sq_slice(OvObject *self, Ov_ssize_t i, Ov_ssize_t j)
{
    static OvObject *getslice_str = nullptr;
    // The warning can be turned into an error by a filter, and the operation then fails before the
    // method is called.
    if (Ov_Ov3kWarningFlag &&
        porting_warning(OvExc_DeprecationWarning,
                        "in 3.x, __getslice__ has been removed; use __getitem__") < 0)
        return nullptr;
    // Both numbers are released when the function returns, after the call has finished with them.
    Index a(i), b(j);
    if (a.obj == nullptr || b.obj == nullptr)
        return nullptr;
    return call_method(self, "__getslice__", &getslice_str, a.obj, b.obj);
}

// 0, or -1 when the method call failed; releases its result.
inline int status_of(OvObject *res)
{
    // Suits slots that report success as 0 or -1; what the method returned is thrown away.
    if (res == nullptr)
        return -1;
    Ov_DECREF(res);
    return 0;
}

// One native slot stands for two methods: a null value calls __delitem__, another value
// __setitem__.
int slot_sq_ass_item(OvObject *self, Ov_ssize_t index, OvObject *value)
{
    static OvObject *delitem_str = nullptr, *setitem_str = nullptr;
    Index i(index);
    if (i.obj == nullptr)
        return -1;
    if (value == nullptr)
        return status_of(call_method(self, "__delitem__", &delitem_str, i.obj));
    return status_of(call_method(self, "__setitem__", &setitem_str, i.obj, value));
}

// As with items, null selects deletion; each of the two methods has its own porting warning.
int slot_sq_ass_slice(OvObject *self, Ov_ssize_t i, Ov_ssize_t j, OvObject *value)
{
    static OvObject *delslice_str = nullptr, *setslice_str = nullptr;
    Index a(i), b(j);
    if (a.obj == nullptr || b.obj == nullptr)
        return -1;
    if (value == nullptr) {
        if (Ov_Ov3kWarningFlag &&
            porting_warning(OvExc_DeprecationWarning,
                            "in 3.x, __delslice__ has been removed; use __delitem__") < 0)
            return -1;
        return status_of(call_method(self, "__delslice__", &delslice_str, a.obj, b.obj));
    }
    if (Ov_Ov3kWarningFlag &&
        porting_warning(OvExc_DeprecationWarning,
                        "in 3.x, __setslice__ has been removed; use __setitem__") < 0)
        return -1;
    return status_of(call_method(self, "__setslice__", &setslice_str, a.obj, b.obj, value));
}

int slot_sq_contains(OvObject *self, OvObject *value)
{
    static OvObject *contains_str = nullptr;
    OvObject *func = _OvObject_LookupMaybe(self, "__contains__", &contains_str);
    if (func != nullptr) {
        OvObject *res = call_bound(func, value);
        if (res == nullptr)
            return -1;
        // The truth of the result counts, not its type, and an error while testing it comes back
        // as -1.
        int result = OvObject_IsTrue(res);
        Ov_DECREF(res);
        return result;
    }
    if (OvErr_Occurred() != nullptr)
        return -1;
    // Without `__contains__`, iteration decides (through `__iter__` or `__getitem__`).
    return (int)_OvSequence_IterSearch(self, value, OV_ITERSEARCH_CONTAINS);
}

// The mapping and the sequence length ask the same method, so both slots agree for a class.
Ov_ssize_t slot_mp_length(OvObject *self)
{
    return slot_sq_length(self);
}

OvObject *slot_mp_subscript(OvObject *self, OvObject *key)
{
    static OvObject *getitem_str = nullptr;
    return call_method(self, "__getitem__", &getitem_str, key);
}

// The key goes to the method unchanged, unlike in slot_sq_ass_item, which makes an int from an
// index.
int slot_mp_ass_subscript(OvObject *self, OvObject *key, OvObject *value)
{
    static OvObject *delitem_str = nullptr, *setitem_str = nullptr;
    if (value == nullptr)
        return status_of(call_method(self, "__delitem__", &delitem_str, key));
    return status_of(call_method(self, "__setitem__", &setitem_str, key, value));
}

// `__cmp__` of a against b: -1, 0 or 1; 2 when it gives no answer; -2 on error.
int half_compare(OvObject *a, OvObject *b)
{
    // Five outcomes share one integer, and slot_tp_compare orders its tests around them.
    static OvObject *cmp_str = nullptr;
    OvObject *func = _OvObject_LookupMethod(a, "__cmp__", &cmp_str);
    if (func == nullptr) {
        // A lookup that fails for whatever reason counts as having no comparison.
        OvErr_Clear();
        return 2;
    }
    OvObject *res = call_bound(func, b);
    if (res == nullptr)
        return -2;
    if (res == Ov_NotImplemented) {
        Ov_DECREF(res);
        return 2;
    }
    Ov_long c = OvInt_AsLong(res);
    Ov_DECREF(res);
    if (c == -1 && OvErr_Occurred() != nullptr)
        return -2;
    // The method may return any integer; -17 becomes -1 and 5 becomes 1.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Asks the left operand, then the right one, and falls back on the order of addresses so that the
// result is still definite. Each side is asked only if its type uses this very function.
int slot_tp_compare(OvObject *self, OvObject *other)
{
    if (Ov_TYPE(self)->tp_compare == slot_tp_compare) {
        int c = half_compare(self, other);
        // Covers the error code -2 as well as the three answers; 2, no answer, goes on to the
        // other operand.
        if (c <= 1)
            return c;
    }
    if (Ov_TYPE(other)->tp_compare == slot_tp_compare) {
        int c = half_compare(other, self);
        // The error is picked out first, because negating -2 would yield 2. The other answers are
        // turned round: if other is greater than self, the result 1 becomes -1.
        if (c < -1)
            return -2;
        if (c <= 1)
            return -c;
    }
    return self < other ? -1 : self > other ? 1 : 0;
}

// The names stand in the numeric order of the operators, since op indexes both arrays. A missing
// method gives NotImplemented, not an error.
OvObject *half_richcompare(OvObject *self, OvObject *other, int op)
{
    static const char *const names[] = {"__lt__", "__le__", "__eq__", "__ne__", "__gt__", "__ge__"};
    static OvObject *caches[6];
    OvObject *func = _OvObject_LookupMethod(self, names[op], &caches[op]);
    if (func == nullptr) {
        OvErr_Clear();
        Ov_RETURN_NOTIMPLEMENTED;
    }
    return call_bound(func, other);
}

// The right operand is asked with the mirrored operator: for x < y it is y.__gt__(x). An exception
// comes back as null, which differs from NotImplemented and ends the search.
OvObject *slot_tp_richcompare(OvObject *self, OvObject *other, int op)
{
    if (Ov_TYPE(self)->tp_richcompare == slot_tp_richcompare) {
        OvObject *res = half_richcompare(self, other, op);
        if (res != Ov_NotImplemented)
            return res;
        Ov_DECREF(res);
    }
    if (Ov_TYPE(other)->tp_richcompare == slot_tp_richcompare) {
        OvObject *res = half_richcompare(other, self, _Ov_SwappedOp[op]);
        if (res != Ov_NotImplemented)
            return res;
        Ov_DECREF(res);
    }
    Ov_RETURN_NOTIMPLEMENTED;
}

OvObject *default_repr(OvObject *self)
{
    // Used when a class has lost even the inherited method; it does not look up anything further.
    return OvString_FromFormat("<%s object at %p>", Ov_TYPE(self)->tp_name, (void *)self);
}

OvObject *slot_tp_repr(OvObject *self)
{
    static OvObject *repr_str = nullptr;
    OvObject *func = _OvObject_LookupMethod(self, "__repr__", &repr_str);
    if (func != nullptr)
        return call_bound(func);
    // The lookup error is dropped because there is still an answer to give.
    OvErr_Clear();
    return default_repr(self);
}

OvObject *slot_tp_str(OvObject *self)
{
    // Tries __str__, then __repr__, then the built-in text. An error raised inside a method that
    // was found is passed on and does not move to the next choice.
    static OvObject *str_str = nullptr, *repr_str = nullptr;
    OvObject *func = _OvObject_LookupMethod(self, "__str__", &str_str);
    if (func == nullptr) {
        OvErr_Clear();
        func = _OvObject_LookupMethod(self, "__repr__", &repr_str);
    }
    if (func != nullptr)
        return call_bound(func);
    OvErr_Clear();
    return default_repr(self);
}

// Uses __hash__ if the class has a usable one. Without it, a class that defines __eq__ or __cmp__
// is refused, and other objects hash by address.
Ov_long slot_tp_hash(OvObject *self)
{
    static OvObject *hash_str = nullptr, *eq_str = nullptr, *cmp_str = nullptr;
    OvObject *func = _OvObject_LookupMethod(self, "__hash__", &hash_str);
    if (func != nullptr && func != Ov_None) {
        OvObject *res = call_bound(func);
        if (res == nullptr)
            return -1;
        Ov_long h;
        // A long is hashed by the long type, so a value too big for the native integer still gives
        // a hash and no overflow.
        if (OvLong_Check(res))
            h = OvLong_Type.tp_hash(res);
        else
            h = OvInt_AsLong(res);
        Ov_DECREF(res);
        // -1 is reserved for errors, so a method that returns -1 yields -2.
        if (h == -1 && OvErr_Occurred() == nullptr)
            h = -2;
        return h;
    }
    Ov_XDECREF(func);
    OvErr_Clear();
    // Equality without a hash makes instances unhashable.
    func = _OvObject_LookupMethod(self, "__eq__", &eq_str);
    if (func == nullptr) {
        OvErr_Clear();
        func = _OvObject_LookupMethod(self, "__cmp__", &cmp_str);
    }
    if (func != nullptr) {
        // The method was looked up merely to learn that it exists.
        Ov_DECREF(func);
        return OvObject_HashNotImplemented(self);
    }
    OvErr_Clear();
    return _Ov_HashPointer(self);
}

// Arguments and keywords go on as they came; just the target changes from the object to its bound
// method.
OvObject *slot_tp_call(OvObject *self, OvObject *args, OvObject *kwds)
{
    static OvObject *call_str = nullptr;
    OvObject *meth = _OvObject_LookupMethod(self, "__call__", &call_str);
    if (meth == nullptr)
        return nullptr;
    OvObject *res = OvObject_Call(meth, args, kwds);
    Ov_DECREF(meth);
    return res;
}

// For classes without __getattr__. slot_tp_getattr_hook puts this function in the slot once it has
// found that out.
OvObject *slot_tp_getattro(OvObject *self, OvObject *name)
{
    static OvObject *getattribute_str = nullptr;
    return call_method(self, "__getattribute__", &getattribute_str, name);
}

// Calls a class attribute found for self with the attribute name, binding it first.
OvObject *call_attribute(OvObject *self, OvObject *attr, OvObject *name)
{
    // The attribute comes in borrowed. call_bound releases its function, so the unbound case needs
    // a reference of its own.
    OvDescrGetFunc f = Ov_TYPE(attr)->tp_descr_get;
    if (f == nullptr) {
        Ov_INCREF(attr);
    } else {
        attr = f(attr, self, (OvObject *)Ov_TYPE(self));
        if (attr == nullptr)
            return nullptr;
    }
    return call_bound(attr, name);
}

// Runs the ordinary attribute read and turns to __getattr__ if that raises AttributeError. The
// slot table names this function for both methods, so adding __getattr__ to a class later puts it
// back through _OvType_UpdateSlot.
OvObject *slot_tp_getattr_hook(OvObject *self, OvObject *name)
{
    static OvObject *getattr_str = nullptr, *getattribute_str = nullptr;
    OvTypeObject *tp = Ov_TYPE(self);
    if (interned_name("__getattr__", &getattr_str) == nullptr ||
        interned_name("__getattribute__", &getattribute_str) == nullptr)
        return nullptr;
    OvObject *getattr = _OvType_Lookup(tp, getattr_str);
    if (getattr == nullptr) {
        // No `__getattr__` anywhere: later lookups skip the hook.
        tp->tp_getattro = slot_tp_getattro;
        return slot_tp_getattro(self, name);
    }
    // Held because the read below may run code that removes the method from the class, and the
    // lookup gave a borrowed reference.
    Ov_INCREF(getattr);
    OvObject *getattribute = _OvType_Lookup(tp, getattribute_str);
    OvObject *res;
    // If __getattribute__ is still the built-in one, the generic read is called directly, which
    // saves building a method and an argument tuple for each read.
    if (getattribute == nullptr ||
        (Ov_TYPE(getattribute) == &OvWrapperDescr_Type &&
         ((OvWrapperDescrObject *)getattribute)->d_wrapped == (void *)OvObject_GenericGetAttr)) {
        res = OvObject_GenericGetAttr(self, name);
    } else {
        Ov_INCREF(getattribute);
        res = call_attribute(self, getattribute, name);
        Ov_DECREF(getattribute);
    }
    // Another kind of exception is left pending and reaches the caller.
    if (res == nullptr && pending_is(OvExc_AttributeError)) {
        OvErr_Clear();
        res = call_attribute(self, getattr, name);
    }
    Ov_DECREF(getattr);
    return res;
}

// One store slot for two methods; a null value means deletion.
int slot_tp_setattro(OvObject *self, OvObject *name, OvObject *value)
{
    static OvObject *delattr_str = nullptr, *setattr_str = nullptr;
    if (value == nullptr)
        return status_of(call_method(self, "__delattr__", &delattr_str, name));
    return status_of(call_method(self, "__setattr__", &setattr_str, name, value));
}

OvObject *slot_tp_iter(OvObject *self)
{
    static OvObject *iter_str = nullptr, *getitem_str = nullptr;
    OvObject *func = _OvObject_LookupMethod(self, "__iter__", &iter_str);
    if (func != nullptr)
        return call_bound(func);
    OvErr_Clear();
    // A class with only `__getitem__` iterates by index.
    func = _OvObject_LookupMethod(self, "__getitem__", &getitem_str);
    if (func == nullptr) {
        OvErr_Format(OvExc_TypeError, "'%.200s' object is not iterable", Ov_TYPE(self)->tp_name);
        return nullptr;
    }
    // Its presence is all that matters here: the index iterator calls it through the object
    // itself.
    Ov_DECREF(func);
    return OvSeqIter_New(self);
}

OvObject *slot_tp_descr_get(OvObject *self, OvObject *obj, OvObject *type)
{
    static OvObject *get_str = nullptr;
    OvTypeObject *tp = Ov_TYPE(self);
    if (interned_name("__get__", &get_str) == nullptr)
        return nullptr;
    OvObject *get = _OvType_Lookup(tp, get_str);
    if (get == nullptr) {
        // No `__get__` after all: the object is a plain value from now on.
        if (tp->tp_descr_get == slot_tp_descr_get)
            tp->tp_descr_get = nullptr;
        Ov_INCREF(self);
        return self;
    }
    Ov_INCREF(get);
    // The method was found unbound, so self is passed explicitly. The reference added above is the
    // one call_bound releases, and null arguments become None.
    return call_bound(get, self, obj != nullptr ? obj : Ov_None, type != nullptr ? type : Ov_None);
}

int slot_tp_descr_set(OvObject *self, OvObject *target, OvObject *value)
{
    static OvObject *del_str = nullptr, *set_str = nullptr;
    // The store slot of a descriptor likewise covers deletion, which has a method of its own.
    if (value == nullptr)
        return status_of(call_method(self, "__delete__", &del_str, target));
    return status_of(call_method(self, "__set__", &set_str, target, value));
}

// Runs __init__ with the call's own arguments. A result other than None is an error, so a value
// returned by mistake does not vanish unnoticed.
int slot_tp_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    static OvObject *init_str = nullptr;
    OvObject *meth = _OvObject_LookupMethod(self, "__init__", &init_str);
    if (meth == nullptr)
        return -1;
    OvObject *res = OvObject_Call(meth, args, kwds);
    Ov_DECREF(meth);
    if (res == nullptr)
        return -1;
    if (res != Ov_None) {
        OvErr_Format(OvExc_TypeError, "__init__() should return None, not '%.200s'",
                     Ov_TYPE(res)->tp_name);
        Ov_DECREF(res);
        return -1;
    }
    Ov_DECREF(res);
    return 0;
}

OvObject *slot_tp_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static OvObject *new_str = nullptr;
    if (interned_name("__new__", &new_str) == nullptr)
        return nullptr;
    // Read off the class itself, so that a static method is found unbound.
    OvObject *func = OvObject_GetAttr((OvObject *)type, new_str);
    if (func == nullptr)
        return nullptr;
    // A static method gets no self, so the class is put in front by hand: calling C(1) leads to
    // __new__(C, 1).
    OvObject *newargs = tuple_after((OvObject *)type, args);
    if (newargs == nullptr) {
        Ov_DECREF(func);
        return nullptr;
    }
    OvObject *res = OvObject_Call(func, newargs, kwds);
    Ov_DECREF(newargs);
    Ov_DECREF(func);
    return res;
}

void slot_tp_del(OvObject *self)
{
    static OvObject *del_str = nullptr;
    // Resurrect the object for the duration of the call.
    Ov_REFCNT(self) = 1;
    OvObject *error_type, *error_value, *error_traceback;
    // A destructor may run while an exception is on its way. It is put aside so that the method
    // starts without one and cannot replace it.
    OvErr_Fetch(&error_type, &error_value, &error_traceback);
    OvObject *del = _OvObject_LookupMaybe(self, "__del__", &del_str);
    if (del != nullptr) {
        // The report names the method, so it outlives the call.
        Ov_INCREF(del);
        OvObject *res = call_bound(del);
        if (res == nullptr)
            write_unraisable(del);
        else
            Ov_DECREF(res);
        Ov_DECREF(del);
    } else {
        // Covers a failed lookup too; there is nobody to report it to.
        OvErr_Clear();
    }
    // Restored before the temporary reference is taken off. That is done on the bare count, since
    // an ordinary release reaching zero would start the destruction again.
    OvErr_Restore(error_type, error_value, error_traceback);
    // A reference stored by `__del__` keeps the object alive; the caller then stops.
    --Ov_REFCNT(self);
}

// The asynchronous slots replace a missing method's error with their own.
OvObject *call_async(OvObject *self, const char *name, OvObject **cache, const char *message)
{
    // Only an AttributeError is reworded; another error from the lookup stays as it is. The
    // message must contain exactly one place for the type name.
    OvObject *func = _OvObject_LookupMethod(self, name, cache);
    if (func == nullptr) {
        if (pending_is(OvExc_AttributeError))
            OvErr_Format(OvExc_AttributeError, message, Ov_TYPE(self)->tp_name);
        return nullptr;
    }
    return call_bound(func);
}

OvObject *slot_am_await(OvObject *self)
{
    static OvObject *cache = nullptr;
    return call_async(self, "__await__", &cache, "object %.50s does not have __await__ method");
}

OvObject *slot_am_aiter(OvObject *self)
{
    static OvObject *cache = nullptr;
    return call_async(self, "__aiter__", &cache, "object %.50s does not have __aiter__ method");
}

OvObject *slot_am_anext(OvObject *self)
{
    static OvObject *cache = nullptr;
    return call_async(self, "__anext__", &cache, "object %.50s does not have __anext__ method");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The special-method table.

namespace {

// These four starts divide the slot offsets among the tables. init_wrapper_slots and
// _OvType_SlotPtr compare against them from the highest down, so they must rise in the order
// async, number, mapping, sequence.
constexpr int kAsyncBase = (int)offsetof(OvHeapTypeObject, as_async);
constexpr int kNumberBase = (int)offsetof(OvHeapTypeObject, as_number);
constexpr int kMappingBase = (int)offsetof(OvHeapTypeObject, as_mapping);
constexpr int kSequenceBase = (int)offsetof(OvHeapTypeObject, as_sequence);

// The table stores functions of many signatures as plain pointers; each user casts back to the
// right one.
#define SLOTFN(f) reinterpret_cast<void *>(f)

// Offsets are counted from the start of a class object, which holds all tables in one block. The
// last field, the interned name, stays null until _OvSlotDefs_Init fills it.
#define ETSLOT(NAME, OFFSET, FUNCTION, WRAPPER, DOC) \
    {NAME, (int)(OFFSET), FUNCTION, WRAPPER, DOC, 0, nullptr}
// A slot of the type object proper. Its offset is used directly on a type pointer, which relies on
// that part standing first in the class object.
#define TPSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC) \
    ETSLOT(NAME, offsetof(OvHeapTypeObject, ht_type.SLOT), FUNCTION, WRAPPER, DOC)
// For wrappers that take keywords. The cast hides their extra parameter, and the flag in the entry
// tells of it.
#define KWSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC)                                        \
    {NAME, (int)offsetof(OvHeapTypeObject, ht_type.SLOT), FUNCTION,                       \
     reinterpret_cast<OvWrapperFunc>(WRAPPER), DOC, OvWrapper_FLAG_KEYWORDS, nullptr}
#define AMSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC) \
    ETSLOT(NAME, offsetof(OvHeapTypeObject, as_async.SLOT), FUNCTION, WRAPPER, DOC)
#define NBSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC) \
    ETSLOT(NAME, offsetof(OvHeapTypeObject, as_number.SLOT), FUNCTION, WRAPPER, DOC)
#define MPSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC) \
    ETSLOT(NAME, offsetof(OvHeapTypeObject, as_mapping.SLOT), FUNCTION, WRAPPER, DOC)
#define SQSLOT(NAME, SLOT, FUNCTION, WRAPPER, DOC) \
    ETSLOT(NAME, offsetof(OvHeapTypeObject, as_sequence.SLOT), FUNCTION, WRAPPER, DOC)
// Operator and reflected operator of one binary number slot.
#define BINSLOT(NAME, SLOT, FUNCTION, SIGN)                                                \
    NBSLOT("__" NAME "__", SLOT, FUNCTION, slotwrap_binary_left,                           \
           "x.__" NAME "__(y) <==> x" SIGN "y"),                                           \
    NBSLOT("__r" NAME "__", SLOT, FUNCTION, slotwrap_binary_right,                         \
           "x.__r" NAME "__(y) <==> y" SIGN "x")
// For a binary operation without an infix sign; the texts are then given in full for both
// directions.
#define BINSLOTNOTINFIX(NAME, SLOT, FUNCTION, DOC, RDOC)                                   \
    NBSLOT("__" NAME "__", SLOT, FUNCTION, slotwrap_binary_left, "x.__" NAME "__(y) <==> " DOC), \
    NBSLOT("__r" NAME "__", SLOT, FUNCTION, slotwrap_binary_right,                         \
           "x.__r" NAME "__(y) <==> " RDOC)
// Unary number slots all use the plain wrapper without arguments.
#define UNSLOT(NAME, SLOT, FUNCTION, DOC) \
    NBSLOT(NAME, SLOT, FUNCTION, slotwrap_unary, "x." NAME "() <==> " DOC)
// In-place operators have no reflected form, so one row is enough.
#define IBSLOT(NAME, SLOT, FUNCTION, DOC) \
    NBSLOT(NAME, SLOT, FUNCTION, slotwrap_binary, "x." NAME "(y) <==> x" DOC "y")

}  // namespace

// The link between special names and slots. Rows that share a slot must stand next to each other,
// since update_one_slot handles a slot as a run of equal offsets. A name may appear in several
// rows, as __len__ does for mappings and sequences, and the earlier row then supplies the wrapper.
// A row without a function lets native slots be seen but does not fill the slot for a method of
// the class. The last row ends the loops.
OvSlotDef _OvSlotDefs[] = {
    // The old print and attribute slots: never filled in classes.
    TPSLOT("__str__", tp_print, nullptr, nullptr, nullptr),
    TPSLOT("__repr__", tp_print, nullptr, nullptr, nullptr),
    TPSLOT("__getattribute__", tp_getattr, nullptr, nullptr, nullptr),
    TPSLOT("__getattr__", tp_getattr, nullptr, nullptr, nullptr),
    TPSLOT("__setattr__", tp_setattr, nullptr, nullptr, nullptr),
    TPSLOT("__delattr__", tp_setattr, nullptr, nullptr, nullptr),
    TPSLOT("__cmp__", tp_compare, SLOTFN(slot_tp_compare), slotwrap_compare,
           "x.__cmp__(y) <==> cmp(x,y)"),
    TPSLOT("__repr__", tp_repr, SLOTFN(slot_tp_repr), slotwrap_unary,
           "x.__repr__() <==> repr(x)"),
    TPSLOT("__hash__", tp_hash, SLOTFN(slot_tp_hash), slotwrap_hash,
           "x.__hash__() <==> hash(x)"),
    KWSLOT("__call__", tp_call, SLOTFN(slot_tp_call), slotwrap_call,
           "x.__call__(...) <==> x(...)"),
    TPSLOT("__str__", tp_str, SLOTFN(slot_tp_str), slotwrap_unary, "x.__str__() <==> str(x)"),
    TPSLOT("__getattribute__", tp_getattro, SLOTFN(slot_tp_getattr_hook), slotwrap_binary,
           "x.__getattribute__('name') <==> x.name"),
    TPSLOT("__getattr__", tp_getattro, SLOTFN(slot_tp_getattr_hook), nullptr, nullptr),
    TPSLOT("__setattr__", tp_setattro, SLOTFN(slot_tp_setattro), slotwrap_setattr,
           "x.__setattr__('name', value) <==> x.name = value"),
    TPSLOT("__delattr__", tp_setattro, SLOTFN(slot_tp_setattro), slotwrap_delattr,
           "x.__delattr__('name') <==> del x.name"),
    TPSLOT("__lt__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_lt,
           "x.__lt__(y) <==> x<y"),
    TPSLOT("__le__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_le,
           "x.__le__(y) <==> x<=y"),
    TPSLOT("__eq__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_eq,
           "x.__eq__(y) <==> x==y"),
    TPSLOT("__ne__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_ne,
           "x.__ne__(y) <==> x!=y"),
    TPSLOT("__gt__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_gt,
           "x.__gt__(y) <==> x>y"),
    TPSLOT("__ge__", tp_richcompare, SLOTFN(slot_tp_richcompare), slotwrap_ge,
           "x.__ge__(y) <==> x>=y"),
    TPSLOT("__iter__", tp_iter, SLOTFN(slot_tp_iter), slotwrap_unary,
           "x.__iter__() <==> iter(x)"),
    TPSLOT("next", tp_iternext, SLOTFN(slot_tp_iternext), slotwrap_next,
           "x.next() -> the next value, or raise StopIteration"),
    TPSLOT("__get__", tp_descr_get, SLOTFN(slot_tp_descr_get), slotwrap_get,
           "descr.__get__(obj[, type]) -> value"),
    TPSLOT("__set__", tp_descr_set, SLOTFN(slot_tp_descr_set), slotwrap_set,
           "descr.__set__(obj, value)"),
    TPSLOT("__delete__", tp_descr_set, SLOTFN(slot_tp_descr_set), slotwrap_delete,
           "descr.__delete__(obj)"),
    KWSLOT("__init__", tp_init, SLOTFN(slot_tp_init), slotwrap_init,
           "x.__init__(...) initializes x; see help(type(x)) for signature"),
    TPSLOT("__new__", tp_new, SLOTFN(slot_tp_new), nullptr, nullptr),
    TPSLOT("__del__", tp_del, SLOTFN(slot_tp_del), nullptr, nullptr),
    AMSLOT("__await__", am_await, SLOTFN(slot_am_await), slotwrap_unary,
           "x.__await__() -> Return an iterator to be used in await expression."),
    AMSLOT("__aiter__", am_aiter, SLOTFN(slot_am_aiter), slotwrap_unary,
           "x.__aiter__() -> Return an awaitable, that resolves in asynchronous iterator."),
    AMSLOT("__anext__", am_anext, SLOTFN(slot_am_anext), slotwrap_unary,
           "x.__anext__() -> Return a value or raise StopAsyncIteration."),
    BINSLOT("add", nb_add, SLOTFN(slot_nb_add), "+"),
    BINSLOT("sub", nb_subtract, SLOTFN(slot_nb_subtract), "-"),
    BINSLOT("mul", nb_multiply, SLOTFN(slot_nb_multiply), "*"),
    BINSLOT("div", nb_divide, SLOTFN(slot_nb_divide), "/"),
    BINSLOT("mod", nb_remainder, SLOTFN(slot_nb_remainder), "%"),
    BINSLOTNOTINFIX("divmod", nb_divmod, SLOTFN(slot_nb_divmod), "divmod(x, y)",
                    "divmod(y, x)"),
    NBSLOT("__pow__", nb_power, SLOTFN(slot_nb_power), slotwrap_power,
           "x.__pow__(y[, z]) <==> pow(x, y[, z])"),
    NBSLOT("__rpow__", nb_power, SLOTFN(slot_nb_power), slotwrap_power_right,
           "y.__rpow__(x[, z]) <==> pow(x, y[, z])"),
    UNSLOT("__neg__", nb_negative, SLOTFN(slot_nb_negative), "-x"),
    UNSLOT("__pos__", nb_positive, SLOTFN(slot_nb_positive), "+x"),
    UNSLOT("__abs__", nb_absolute, SLOTFN(slot_nb_absolute), "abs(x)"),
    NBSLOT("__nonzero__", nb_nonzero, SLOTFN(slot_nb_nonzero), slotwrap_truth,
           "x.__nonzero__() <==> x != 0"),
    UNSLOT("__invert__", nb_invert, SLOTFN(slot_nb_invert), "~x"),
    BINSLOT("lshift", nb_lshift, SLOTFN(slot_nb_lshift), "<<"),
    BINSLOT("rshift", nb_rshift, SLOTFN(slot_nb_rshift), ">>"),
    BINSLOT("and", nb_and, SLOTFN(slot_nb_and), "&"),
    BINSLOT("xor", nb_xor, SLOTFN(slot_nb_xor), "^"),
    BINSLOT("or", nb_or, SLOTFN(slot_nb_or), "|"),
    NBSLOT("__coerce__", nb_coerce, SLOTFN(slot_nb_coerce), slotwrap_coerce,
           "x.__coerce__(y) <==> coerce(x, y)"),
    UNSLOT("__int__", nb_int, SLOTFN(slot_nb_int), "int(x)"),
    UNSLOT("__long__", nb_long, SLOTFN(slot_nb_long), "long(x)"),
    UNSLOT("__float__", nb_float, SLOTFN(slot_nb_float), "float(x)"),
    UNSLOT("__oct__", nb_oct, SLOTFN(slot_nb_oct), "oct(x)"),
    UNSLOT("__hex__", nb_hex, SLOTFN(slot_nb_hex), "hex(x)"),
    IBSLOT("__iadd__", nb_inplace_add, SLOTFN(slot_nb_inplace_add), "+="),
    IBSLOT("__isub__", nb_inplace_subtract, SLOTFN(slot_nb_inplace_subtract), "-="),
    IBSLOT("__imul__", nb_inplace_multiply, SLOTFN(slot_nb_inplace_multiply), "*="),
    IBSLOT("__idiv__", nb_inplace_divide, SLOTFN(slot_nb_inplace_divide), "/="),
    IBSLOT("__imod__", nb_inplace_remainder, SLOTFN(slot_nb_inplace_remainder), "%="),
    IBSLOT("__ipow__", nb_inplace_power, SLOTFN(slot_nb_inplace_power), "**="),
    IBSLOT("__ilshift__", nb_inplace_lshift, SLOTFN(slot_nb_inplace_lshift), "<<="),
    IBSLOT("__irshift__", nb_inplace_rshift, SLOTFN(slot_nb_inplace_rshift), ">>="),
    IBSLOT("__iand__", nb_inplace_and, SLOTFN(slot_nb_inplace_and), "&="),
    IBSLOT("__ixor__", nb_inplace_xor, SLOTFN(slot_nb_inplace_xor), "^="),
    IBSLOT("__ior__", nb_inplace_or, SLOTFN(slot_nb_inplace_or), "|="),
    BINSLOT("floordiv", nb_floor_divide, SLOTFN(slot_nb_floor_divide), "//"),
    BINSLOT("truediv", nb_true_divide, SLOTFN(slot_nb_true_divide), "/"),
    IBSLOT("__ifloordiv__", nb_inplace_floor_divide, SLOTFN(slot_nb_inplace_floor_divide), "//="),
    IBSLOT("__itruediv__", nb_inplace_true_divide, SLOTFN(slot_nb_inplace_true_divide), "/="),
    NBSLOT("__index__", nb_index, SLOTFN(slot_nb_index), slotwrap_unary,
           "x[y:z] <==> x[y.__index__():z.__index__()]"),
    BINSLOT("matmul", nb_matrix_multiply, SLOTFN(slot_nb_matrix_multiply), "@"),
    IBSLOT("__imatmul__", nb_inplace_matrix_multiply, SLOTFN(slot_nb_inplace_matrix_multiply),
           "@="),
    MPSLOT("__len__", mp_length, SLOTFN(slot_mp_length), slotwrap_length,
           "x.__len__() <==> len(x)"),
    MPSLOT("__getitem__", mp_subscript, SLOTFN(slot_mp_subscript), slotwrap_binary,
           "x.__getitem__(y) <==> x[y]"),
    MPSLOT("__setitem__", mp_ass_subscript, SLOTFN(slot_mp_ass_subscript), slotwrap_setitem,
           "x.__setitem__(i, y) <==> x[i]=y"),
    MPSLOT("__delitem__", mp_ass_subscript, SLOTFN(slot_mp_ass_subscript), slotwrap_delitem,
           "x.__delitem__(y) <==> del x[y]"),
    SQSLOT("__len__", sq_length, SLOTFN(slot_sq_length), slotwrap_length,
           "x.__len__() <==> len(x)"),
    // Classes reach concatenation and repetition through the number slots of the same names,
    // so these four have no slot function; native ones are still exposed and inherited.
    SQSLOT("__add__", sq_concat, nullptr, slotwrap_binary, "x.__add__(y) <==> x+y"),
    SQSLOT("__mul__", sq_repeat, nullptr, slotwrap_repeat, "x.__mul__(n) <==> x*n"),
    SQSLOT("__rmul__", sq_repeat, nullptr, slotwrap_repeat, "x.__rmul__(n) <==> n*x"),
    SQSLOT("__getitem__", sq_item, SLOTFN(slot_sq_item), slotwrap_seq_item,
           "x.__getitem__(y) <==> x[y]"),
    SQSLOT("__getslice__", sq_slice, SLOTFN(slot_sq_slice), slotwrap_seq_slice,
           "x.__getslice__(i, j) <==> x[i:j]\n"
           "           \n"
           "           Use of negative indices is not supported."),
    SQSLOT("__setitem__", sq_ass_item, SLOTFN(slot_sq_ass_item), slotwrap_seq_setitem,
           "x.__setitem__(i, y) <==> x[i]=y"),
    SQSLOT("__delitem__", sq_ass_item, SLOTFN(slot_sq_ass_item), slotwrap_seq_delitem,
           "x.__delitem__(y) <==> del x[y]"),
    SQSLOT("__setslice__", sq_ass_slice, SLOTFN(slot_sq_ass_slice), slotwrap_seq_setslice,
           "x.__setslice__(i, j, y) <==> x[i:j]=y\n"
           "           \n"
           "           Use  of negative indices is not supported."),
    SQSLOT("__delslice__", sq_ass_slice, SLOTFN(slot_sq_ass_slice), slotwrap_seq_delslice,
           "x.__delslice__(i, j) <==> del x[i:j]\n"
           "           \n"
           "           Use of negative indices is not supported."),
    SQSLOT("__contains__", sq_contains, SLOTFN(slot_sq_contains), slotwrap_contains,
           "x.__contains__(y) <==> y in x"),
    SQSLOT("__iadd__", sq_inplace_concat, nullptr, slotwrap_binary, "x.__iadd__(y) <==> x+=y"),
    SQSLOT("__imul__", sq_inplace_repeat, nullptr, slotwrap_repeat, "x.__imul__(y) <==> x*=y"),
    {nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr},
};

// The closing row is not counted.
const int _OvSlotDefs_Count = (int)(sizeof(_OvSlotDefs) / sizeof(_OvSlotDefs[0])) - 1;

#undef SLOTFN
#undef ETSLOT
#undef TPSLOT
#undef KWSLOT
#undef AMSLOT
#undef NBSLOT
#undef MPSLOT
#undef SQSLOT
#undef BINSLOT
#undef BINSLOTNOTINFIX
#undef UNSLOT
#undef IBSLOT

// ---------------------------------------------------------------------------------------------
// Slot upkeep.

namespace {

// The entries that have a wrapper, in table order, each with where its slot lives: which of
// the type's tables (0 the type itself, then the async, number, mapping and sequence tables)
// and the offset in that table. `first` marks the first of them with its name.
struct WrapperSlot {
    // The row of the special-method table that this record describes.
    OvSlotDef *def;
    uint16_t table;
    uint16_t offset;
    bool first;
};
// As long as the whole table, so init_wrapper_slots cannot run past it even if each row had a
// wrapper.
WrapperSlot wrapper_slots[sizeof(_OvSlotDefs) / sizeof(_OvSlotDefs[0])];
int wrapper_slot_count = 0;

// Runs once, after the names are interned, because it tells names apart by address.
void init_wrapper_slots()
{
    // The order of these starts defines the table numbers, and for_each_filled_slot lists its
    // pointers in the same order.
    const int bases[] = {0, kAsyncBase, kNumberBase, kMappingBase, kSequenceBase};
    // The names met so far (the interned strs, by address), in a small open table.
    constexpr unsigned kSeen = 256;
    static_assert(sizeof(_OvSlotDefs) / sizeof(_OvSlotDefs[0]) < kSeen / 2, "room to spare");
    OvObject *seen[kSeen] = {};
    for (OvSlotDef *p = _OvSlotDefs; p->name != nullptr; p++) {
        if (p->wrapper == nullptr)
            continue;
        WrapperSlot &w = wrapper_slots[wrapper_slot_count];
        w.def = p;
        // Finds the highest start that is not beyond the offset. With starts 0, 400, 424, 700 and
        // 730, offset 708 steps from 4 down to 3 and becomes offset 8 in that table. The first
        // start is 0, so the search ends.
        int t = 4;
        while (p->offset < bases[t])
            t--;
        w.table = (uint16_t)t;
        w.offset = (uint16_t)(p->offset - bases[t]);
        // The lowest address bits are dropped because alignment makes them much alike.
        unsigned h = (unsigned)((uintptr_t)p->name_strobj >> 4) % kSeen;
        // Moves on to the next free place when two names collide. The assertion above keeps the
        // array less than half full, so an empty place is found.
        while (seen[h] != nullptr && seen[h] != p->name_strobj)
            h = (h + 1) % kSeen;
        // An empty place means that no earlier row with a wrapper had this name. add_slot_wrappers
        // uses the mark to save a dict lookup.
        w.first = seen[h] == nullptr;
        seen[h] = p->name_strobj;
        wrapper_slot_count++;
    }
}

// The positions in wrapper_slots of each table's entries, ascending: a type without a table
// passes over all of its entries at once.
uint8_t table_entries[5][sizeof(_OvSlotDefs) / sizeof(_OvSlotDefs[0])];
// How many positions of each group are in use.
int table_entry_count[5];
static_assert(sizeof(_OvSlotDefs) / sizeof(_OvSlotDefs[0]) <= 256, "positions fit a byte");

// Distributes the rows over the five groups in table order, which leaves each group ascending.
void group_wrapper_slots()
{
    for (int i = 0; i < wrapper_slot_count; i++) {
        const int t = wrapper_slots[i].table;
        table_entries[t][table_entry_count[t]++] = (uint8_t)i;
    }
}

// Calls found(position, slot) for each entry whose slot the type fills, table by table.
template <typename Found>
inline void for_each_filled_slot(OvTypeObject *type, Found found)
{
    // Index 0 is the type itself and the others are its tables, numbered as in init_wrapper_slots;
    // a missing table is null.
    char *const base[5] = {(char *)type, (char *)type->tp_as_async, (char *)type->tp_as_number,
                           (char *)type->tp_as_mapping, (char *)type->tp_as_sequence};
    for (int t = 0; t < 5; t++) {
        if (base[t] == nullptr)
            continue;
        for (int k = 0; k < table_entry_count[t]; k++) {
            const int i = table_entries[t][k];
            // Slots hold pointers to functions of various types, and here it only matters whether
            // one is set.
            void **ptr = (void **)(base[t] + wrapper_slots[i].offset);
            if (*ptr != nullptr)
                found(i, ptr);
        }
    }
}

// The positions (ascending) and slots of the entries whose slot the type fills; their number.
int filled_wrapper_slots(OvTypeObject *type, int *pos, void ***slots)
{
    // The result must be in table order, because the first row of a name decides its wrapper. Each
    // new position moves larger ones up: {3, 50} taking in 20 becomes {3, 20, 50}, and the slot
    // addresses move along.
    int n = 0;
    for_each_filled_slot(type, [&](int i, void **ptr) {
        // Into place among those of the tables before (a handful).
        int j = n++;
        for (; j > 0 && pos[j - 1] > i; j--) {
            pos[j] = pos[j - 1];
            slots[j] = slots[j - 1];
        }
        pos[j] = i;
        slots[j] = ptr;
    });
    return n;
}

}  // namespace

// Must have run before a name from the table is compared, since the other routines match names by
// address. It works once, and running out of memory here ends the process because types cannot do
// without the names.
void _OvSlotDefs_Init(void)
{
    static bool initialized = false;
    if (Ov_LIKELY(initialized))
        return;
    for (OvSlotDef *p = _OvSlotDefs; p->name != nullptr; p++) {
        p->name_strobj = OvString_InternFromString(p->name);
        if (p->name_strobj == nullptr || !OvString_CHECK_INTERNED(p->name_strobj))
            Ov_FatalError("Out of memory interning slotdef names");
    }
    // Positions are built first and then grouped; both steps need the interned names.
    init_wrapper_slots();
    group_wrapper_slots();
    initialized = true;
}

namespace {

// The assertion guarantees that both arrays of the result can take a type with each slot filled.
void find_filled_slots(OvTypeObject *type, FilledSlots *filled)
{
    static_assert(sizeof(_OvSlotDefs) / sizeof(_OvSlotDefs[0]) <= kMaxWrapperSlots, "room");
    _OvSlotDefs_Init();
    filled->count = filled_wrapper_slots(type, filled->pos, filled->slots);
}

}  // namespace

// Turns an offset counted in the class object into the slot's address in this type, whose tables
// may lie elsewhere. Testing from the last table back finds the right one because the starts rise.
// Null means that the type lacks that table.
void **_OvType_SlotPtr(OvTypeObject *type, int offset)
{
    char *base;
    if (offset >= kSequenceBase) {
        base = (char *)type->tp_as_sequence;
        offset -= kSequenceBase;
    } else if (offset >= kMappingBase) {
        base = (char *)type->tp_as_mapping;
        offset -= kMappingBase;
    } else if (offset >= kNumberBase) {
        base = (char *)type->tp_as_number;
        offset -= kNumberBase;
    } else if (offset >= kAsyncBase) {
        base = (char *)type->tp_as_async;
        offset -= kAsyncBase;
    } else {
        base = (char *)type;
    }
    return base != nullptr ? (void **)(base + offset) : nullptr;
}

namespace {

// The only filled slot among the entries named `name`; null when none or several are.
void **resolve_slotdups(OvTypeObject *type, OvObject *name)
{
    // The entries of the name asked for last (names compare by identity: they are the
    // table's own interned strs).
    static OvObject *pname = nullptr;
    // Room for ten rows of one name and the closing null; collecting stops at ten. The contents
    // belong to pname and are rebuilt when another name is asked for.
    static OvSlotDef *pdups[10 + 1];
    if (pname != name) {
        pname = name;
        OvSlotDef **pp = pdups;
        for (OvSlotDef *p = _OvSlotDefs; p->name_strobj != nullptr; p++) {
            if (p->name_strobj == name && pp < pdups + 10)
                *pp++ = p;
        }
        *pp = nullptr;
    }
    void **res = nullptr;
    for (OvSlotDef **pp = pdups; *pp != nullptr; pp++) {
        void **ptr = _OvType_SlotPtr(type, (*pp)->offset);
        if (ptr == nullptr || *ptr == nullptr)
            continue;
        // A second filled slot makes the name ambiguous: with both the mapping and the sequence
        // length set, __len__ gives null.
        if (res != nullptr)
            return nullptr;
        res = ptr;
    }
    return res;
}

// Recomputes the slot of the group starting at p; returns the entry after the group.
OvSlotDef *update_one_slot(OvTypeObject *type, OvSlotDef *p)
{
    // generic is the function that calls the method by name, specific a native function that can
    // be used directly. use_generic records that some name of the group needs the slower way,
    // which then holds for the whole slot.
    void *generic = nullptr;
    void *specific = nullptr;
    bool use_generic = false;
    const int offset = p->offset;
    void **ptr = _OvType_SlotPtr(type, offset);
    if (ptr == nullptr) {
        // The type has no such table, so there is nothing to set; the rows of the group are passed
        // over.
        do
            ++p;
        while (p->offset == offset);
        return p;
    }
    do {
        OvObject *descr = find_in_mro(type, p->name_strobj);
        if (descr == nullptr) {
            // A class without a next method gets a marker function here, so the slot is not left
            // null.
            if (ptr == (void **)&type->tp_iternext)
                specific = (void *)_OvObject_NextNotImplemented;
            // In this loop continue goes to the closing condition, which moves p on to the next
            // row of the group.
            continue;
        }
        // The name still leads to the wrapper of a native slot, so calling it as a method would
        // just come back to that native function.
        if (Ov_TYPE(descr) == &OvWrapperDescr_Type &&
            ((OvWrapperDescrObject *)descr)->d_base->name_strobj == p->name_strobj) {
            OvWrapperDescrObject *d = (OvWrapperDescrObject *)descr;
            // The generic caller is offered when this slot is the one filled slot for the name, or
            // when no single slot is.
            void **tptr = resolve_slotdups(type, p->name_strobj);
            if (tptr == nullptr || tptr == ptr)
                generic = p->function;
            // A native slot inherited unchanged is kept as it is.
            if (d->d_base->wrapper == p->wrapper && OvType_IsSubtype(type, d->d_type)) {
                // The rows of a group must agree on one native function. If __setattr__ and
                // __delattr__ both wrap the same store, it is kept; if a class overrides one of
                // them, that row sets use_generic and the other cannot undo it.
                if (specific == nullptr || specific == d->d_wrapped)
                    specific = d->d_wrapped;
                else
                    use_generic = true;
            }
        } else if (Ov_TYPE(descr) == &OvCFunction_Type &&
                   ((OvCFunctionObject *)descr)->m_ml->ml_meth == (OvCFunction)(void *)slotwrap_new &&
                   ptr == (void **)&type->tp_new) {
            // A class inheriting a native constructor keeps calling it directly.
            specific = (void *)type->tp_new;
        } else if (descr == Ov_None && ptr == (void **)&type->tp_hash) {
            // The counterpart of add_slot_wrappers, which shows this function as None in the dict.
            specific = (void *)OvObject_HashNotImplemented;
        } else {
            // An attribute written in a class, or found as another kind of object, has to be
            // called through its name.
            use_generic = true;
            generic = p->function;
        }
    } while ((++p)->offset == offset);
    // If none of the names was found, both pointers are usually null and the slot is emptied,
    // which is how deleting a method takes effect.
    if (specific != nullptr && !use_generic)
        *ptr = specific;
    else
        *ptr = generic;
    return p;
}

// Declared ahead because it and recurse_down_subclasses call each other.
int update_subclasses(OvTypeObject *type, OvObject *name, OvSlotDef **pp);

// Applies the update to every live subclass that does not define `name` itself.
int recurse_down_subclasses(OvTypeObject *type, OvObject *name, OvSlotDef **pp)
{
    // A subclass that defines the name in its own dict shields itself and what lies below it,
    // since the lookup there does not reach the changed type.
    OvObject *subclasses = type->tp_subclasses;
    if (subclasses == nullptr)
        return 0;
    // Re-read the size: an update can run code that registers subclasses.
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(subclasses); i++) {
        OvObject *sub = OvWeakref_GET_OBJECT(OvList_GET_ITEM(subclasses, i));
        if (sub == Ov_None)
            continue;
        OvTypeObject *subclass = (OvTypeObject *)sub;
        OvObject *dict = subclass->tp_dict;
        if (dict != nullptr && OvDict_Check(dict) && OvDict_GetItem(dict, name) != nullptr)
            continue;
        if (update_subclasses(subclass, name, pp) < 0)
            return -1;
    }
    return 0;
}

// Updates the type itself before its subclasses, which may take their native function from it.
int update_subclasses(OvTypeObject *type, OvObject *name, OvSlotDef **pp)
{
    for (OvSlotDef **q = pp; *q != nullptr; q++)
        update_one_slot(type, *q);
    return recurse_down_subclasses(type, name, pp);
}

// The `__new__` record of every readied type that has a constructor.
OvMethodDef tp_new_methoddef[] = {
    {"__new__", (OvCFunction)(void *)slotwrap_new, METH_VARARGS | METH_KEYWORDS,
     "T.__new__(S, ...) -> a new object with type S, a subtype of T"},
    {nullptr, nullptr, 0, nullptr},
};

// Puts __new__ into the dict unless the type has one already. The type becomes the function's
// self, which is how slotwrap_new knows whose constructor to run.
int add_tp_new_wrapper(OvTypeObject *type)
{
    static OvObject *new_str = nullptr;
    if (new_str == nullptr) {
        new_str = OvString_InternFromString("__new__");
        if (new_str == nullptr)
            return -1;
    }
    if (OvDict_GetItem(type->tp_dict, new_str) != nullptr)
        return 0;
    OvObject *func = OvCFunction_NewEx(tp_new_methoddef, (OvObject *)type, nullptr);
    if (func == nullptr)
        return -1;
    int err = _OvDict_SetAbsentStr(type->tp_dict, new_str, func);
    Ov_DECREF(func);
    return err;
}

}  // namespace

// Sets the slots of a freshly readied class from what its order now holds. The loop has no step of
// its own because update_one_slot returns the first row of the next group.
void _OvType_FixupSlots(OvTypeObject *type)
{
    _OvSlotDefs_Init();
    for (OvSlotDef *p = _OvSlotDefs; p->name != nullptr;)
        p = update_one_slot(type, p);
}

// Brings slots in line after one attribute of a class has changed. The name must be the interned
// str, as rows are matched by address. A name that has no row costs one pass through the table and
// returns 0.
int _OvType_UpdateSlot(OvTypeObject *type, OvObject *name)
{
    OvType_Modified(type);
    _OvSlotDefs_Init();
    OvSlotDef *ptrs[10 + 1];
    OvSlotDef **pp = ptrs;
    for (OvSlotDef *p = _OvSlotDefs; p->name != nullptr; p++) {
        if (p->name_strobj == name && pp < ptrs + 10)
            *pp++ = p;
    }
    *pp = nullptr;
    // Each update starts at the first entry of the slot's group.
    for (pp = ptrs; *pp != nullptr; pp++) {
        OvSlotDef *p = *pp;
        // A changed __delattr__ has to recompute the slot it shares with __setattr__, whose row
        // stands first in the group; starting in the middle would leave that row out.
        while (p > _OvSlotDefs && p[-1].offset == p->offset)
            --p;
        *pp = p;
    }
    if (ptrs[0] == nullptr)
        return 0;
    return update_subclasses(type, name, ptrs);
}

// Used when the bases change and any inherited method may be different. Names with several rows
// are simply updated more than once.
void _OvType_UpdateAllSlots(OvTypeObject *type)
{
    _OvSlotDefs_Init();
    for (OvSlotDef *p = _OvSlotDefs; p->name != nullptr; p++)
        _OvType_UpdateSlot(type, p->name_strobj);
}

namespace {

int add_slot_wrappers(OvTypeObject *type, const FilledSlots &filled)
{
    OvObject *dict = type->tp_dict;
    const int nfilled = filled.count;
    const int *pos = filled.pos;
    void **const *slots = filled.slots;
    // While the dict holds only what this loop stored, the first entry of a name cannot be
    // in it yet.
    const bool started_empty = OvDict_Check(dict) && ((OvDictObject *)dict)->used == 0;
    Ov_ssize_t stored = 0;
    for (int k = 0; k < nfilled; k++) {
        const WrapperSlot &w = wrapper_slots[pos[k]];
        void **ptr = slots[k];
        OvSlotDef *p = w.def;
        // The first entry of a name with a filled slot wins, and names the dict already
        // holds are kept.
        const bool absent = w.first && started_empty && ((OvDictObject *)dict)->used == stored;
        if (!absent && OvDict_GetItem(dict, p->name_strobj) != nullptr)
            continue;
        stored++;
        // The marker function for unhashable types is not wrapped as a method.
        if (*ptr == (void *)OvObject_HashNotImplemented) {
            // Unhashable: `__hash__` reads None.
            if (_OvDict_SetAbsentStr(dict, p->name_strobj, Ov_None) < 0)
                return -1;
        } else {
            // The descriptor remembers the function that is in the slot now, and update_one_slot
            // later compares against it.
            OvObject *descr = OvDescr_NewWrapper(type, p, *ptr);
            if (descr == nullptr)
                return -1;
            int err = _OvDict_SetAbsentStr(dict, p->name_strobj, descr);
            Ov_DECREF(descr);
            if (err < 0)
                return -1;
        }
    }
    // The constructor's row has no wrapper, so its entry is made separately.
    if (type->tp_new != nullptr && add_tp_new_wrapper(type) < 0)
        return -1;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Instances of classes: traversal, clearing and destruction, `__dict__` and `__weakref__`.

namespace {

// The member records of a class (one per `__slots__` name), ended by a zero record.
inline OvMemberDef *class_members(OvTypeObject *type)
{
    return OvHeapType_GET_MEMBERS((OvHeapTypeObject *)type);
}

// Declared ahead because the walks below recognise classes by finding these functions in their
// slots.
int subtype_traverse(OvObject *self, OvVisitProc visit, void *arg);
int subtype_clear(OvObject *self);
void subtype_dealloc(OvObject *self);

// Visits the object slots of the `__slots__` members that `type` added.
int traverse_slots(OvTypeObject *type, OvObject *self, OvVisitProc visit, void *arg)
{
    // The item count of a class object is its number of slot names, since type_new allocates it
    // with that many records.
    const Ov_ssize_t n = Ov_SIZE(type);
    OvMemberDef *mp = class_members(type);
    for (Ov_ssize_t i = 0; i < n; i++, mp++) {
        if (mp->type == T_OBJECT_STRICT) {
            OvObject *obj = *(OvObject **)((char *)self + mp->offset);
            if (obj != nullptr) {
                int err = visit(obj, arg);
                if (err != 0)
                    return err;
            }
        }
    }
    return 0;
}

// Empties the writable object slots of the `__slots__` members that `type` added.
void clear_slots(OvTypeObject *type, OvObject *self)
{
    // Members marked read-only are left alone; the others are set to null before the old value is
    // released.
    const Ov_ssize_t n = Ov_SIZE(type);
    OvMemberDef *mp = class_members(type);
    for (Ov_ssize_t i = 0; i < n; i++, mp++) {
        if (mp->type == T_OBJECT_STRICT && !(mp->flags & READONLY)) {
            OvObject **addr = (OvObject **)((char *)self + mp->offset);
            Ov_CLEAR(*addr);
        }
    }
}

// Shows the collector what an instance refers to: the slot members of each class in the chain, the
// dict, the class itself, and then whatever the nearest native base visits.
int subtype_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    OvTypeObject *type = Ov_TYPE(self);
    OvTypeObject *base = type;
    // The first type with another function is the native base, whose own references are visited by
    // its function at the end.
    while (base->tp_traverse == subtype_traverse) {
        if (Ov_SIZE(base) != 0) {
            int err = traverse_slots(base, self, visit, arg);
            if (err != 0)
                return err;
        }
        base = base->tp_base;
    }
    // Equal offsets mean that the dict came with the native base, which then visits it itself; a
    // second visit would count the reference twice.
    if (type->tp_dictoffset != base->tp_dictoffset) {
        OvObject **dictptr = _OvObject_GetDictPtr(self);
        if (dictptr != nullptr && *dictptr != nullptr)
            Ov_VISIT(*dictptr);
    }
    // The instance's reference to its class is an edge for the collector.
    if (type->tp_flags & Ov_TPFLAGS_HEAPTYPE)
        Ov_VISIT(type);
    return base->tp_traverse != nullptr ? base->tp_traverse(self, visit, arg) : 0;
}

// Breaks cycles through slot members and the dict and leaves the rest to the native base. The
// reference to the class stays, because the instance still needs its type until it is destroyed.
int subtype_clear(OvObject *self)
{
    OvTypeObject *type = Ov_TYPE(self);
    OvTypeObject *base = type;
    while (base->tp_clear == subtype_clear) {
        if (Ov_SIZE(base) != 0)
            clear_slots(base, self);
        base = base->tp_base;
    }
    // Clearing the instance dict breaks cycles through `__dict__`.
    if (type->tp_dictoffset != base->tp_dictoffset) {
        OvObject **dictptr = _OvObject_GetDictPtr(self);
        if (dictptr != nullptr && *dictptr != nullptr)
            Ov_CLEAR(*dictptr);
    }
    return base->tp_clear != nullptr ? base->tp_clear(self) : 0;
}

// The nearest type along the chain whose deallocator is not the class destructor.
inline OvTypeObject *dealloc_base(OvTypeObject *type)
{
    // The chain ends at the root, which has a deallocator of its own, so the loop stops at the
    // latest there.
    OvTypeObject *base = type;
    while (base->tp_dealloc == subtype_dealloc)
        base = base->tp_base;
    return base;
}

// Both trashcan nesting counters, raised around the entry and exit tests so that the
// destruction of a class instance counts as one level.
inline void trash_raise(OvThreadState *ts)
{
    // The shared counter and the one of the thread, if there is a thread state, are moved together
    // so that they stay level.
    ++_OvTrash_delete_nesting;
    if (ts != nullptr)
        ++ts->trash_delete_nesting;
}

inline void trash_lower(OvThreadState *ts)
{
    --_OvTrash_delete_nesting;
    if (ts != nullptr)
        --ts->trash_delete_nesting;
}

// Destroys an instance of a class: weak references, __del__, slot members and dict in that order,
// then the native base's deallocator, which frees the memory. The reference to the class is
// dropped last.
void subtype_dealloc(OvObject *self)
{
    OvTypeObject *type = Ov_TYPE(self);

    if (!OvType_IS_GC(type)) {
        // Bare headers: nothing of the class's own to release but the type reference.
        if (type->tp_del != nullptr) {
            // __del__ may have stored the object somewhere; a count above zero then means that it
            // lives on and must not be freed.
            type->tp_del(self);
            if (Ov_REFCNT(self) > 0)
                return;
            // Read again because the method may have assigned another class to the object.
            type = Ov_TYPE(self);
        }
        OvTypeObject *base = dealloc_base(type);
        // The class is released after this call, since the base's deallocator still finds the free
        // function through the object's type.
        base->tp_dealloc(self);
        Ov_DECREF(type);
        return;
    }

    // Taken off the collector's list first, so that a collection started by the releases below
    // does not walk a half-emptied object.
    _OvObject_GC_UNTRACK(self);
    OvThreadState *ts = _OvThreadState_Current;
    OvTypeObject *base;
    trash_raise(ts);
    Ov_TRASHCAN_SAFE_BEGIN(self)
    trash_lower(ts);
    // The native base decides what is left to do here: what it already manages, it releases
    // itself.
    base = dealloc_base(type);
    // Weak references go first, while the object is still whole.
    if (type->tp_weaklistoffset != 0 && base->tp_weaklistoffset == 0 &&
        *OvObject_GET_WEAKREFS_LISTPTR(self) != nullptr)
        OvObject_ClearWeakRefs(self);
    if (type->tp_del != nullptr) {
        // While __del__ runs the object is an ordinary live one and may stay so, in which case it
        // has to be tracked. It is untracked again only if it is really going.
        OvObject_GC_Track(self);
        type->tp_del(self);
        if (Ov_REFCNT(self) > 0)
            goto endlabel;  // resurrected
        OvObject_GC_UnTrack(self);
        // `__del__` may have changed the class.
        type = Ov_TYPE(self);
        base = dealloc_base(type);
        if (type->tp_weaklistoffset != 0 && base->tp_weaklistoffset == 0) {
            // References made by `__del__` die silently; their callbacks stay in place.
            OvWeakrefObject **list = (OvWeakrefObject **)OvObject_GET_WEAKREFS_LISTPTR(self);
            while (*list != nullptr)
                _OvWeakref_ClearRef(*list);
        }
    }
    // Each class in the chain clears the members it added; the walk ends at the native base.
    for (OvTypeObject *t = type; t->tp_dealloc == subtype_dealloc; t = t->tp_base) {
        if (Ov_SIZE(t) != 0)
            clear_slots(t, self);
    }
    // Applies when the dict was added by a class and not by the native base. A negative offset
    // counts from the end of the object and is worked out by the helper.
    if (type->tp_dictoffset != 0 && base->tp_dictoffset == 0) {
        OvObject **dictptr = type->tp_dictoffset > 0 ? (OvObject **)((char *)self + type->tp_dictoffset)
                                                     : _OvObject_GetDictPtr(self);
        if (dictptr != nullptr && *dictptr != nullptr)
            Ov_CLEAR(*dictptr);
    }
    // A collected base's deallocator expects a tracked object.
    if (OvType_IS_GC(base))
        OvObject_GC_Track(self);
    // Frees the memory, so self must not be used after it; type was kept in a local for the
    // release that follows.
    base->tp_dealloc(self);
    Ov_DECREF(type);
endlabel:
    // Mirrors the entry: the counters are raised around the closing test, as they were around the
    // opening one.
    trash_raise(ts);
    Ov_TRASHCAN_SAFE_END(self)
    trash_lower(ts);
}

OvObject *raise_dict_descr_error(OvObject *obj)
{
    // Returns null so that a getter can pass the result straight on.
    OvErr_Format(OvExc_TypeError, "this __dict__ descriptor does not support '%.200s' objects",
                 Ov_TYPE(obj)->tp_name);
    return nullptr;
}

// The nearest static type along the chain with an instance dict of its own.
OvTypeObject *builtin_base_with_dict(OvTypeObject *type)
{
    // The walk stops before the root, which has no base and no dict. A class is passed over even
    // if it has a dict, because its pointer is read directly by subtype_dict.
    while (type->tp_base != nullptr) {
        if (type->tp_dictoffset != 0 && !(type->tp_flags & Ov_TPFLAGS_HEAPTYPE))
            return type;
        type = type->tp_base;
    }
    return nullptr;
}

// That base's own `__dict__` data descriptor, or null.
OvObject *dict_descriptor(OvTypeObject *type)
{
    static OvObject *dict_str = nullptr;
    if (interned_name("__dict__", &dict_str) == nullptr) {
        OvErr_Clear();
        return nullptr;
    }
    // Looked up on the static base itself, so an attribute of the same name in a class below it
    // does not interfere. A plain value that is not a data descriptor is not accepted.
    OvObject *descr = _OvType_Lookup(type, dict_str);
    if (descr == nullptr || !OvDescr_IsData(descr))
        return nullptr;
    return descr;
}

// If a static base brings its own dict, its descriptor answers, since it may store the dict in its
// own way. Otherwise the instance's pointer is used, and the dict is made at the first request: an
// object without attributes goes without one until somebody reads __dict__.
OvObject *subtype_dict(OvObject *obj, void *)
{
    OvTypeObject *base = builtin_base_with_dict(Ov_TYPE(obj));
    if (base != nullptr) {
        OvObject *descr = dict_descriptor(base);
        if (descr == nullptr || Ov_TYPE(descr)->tp_descr_get == nullptr)
            return raise_dict_descr_error(obj);
        return Ov_TYPE(descr)->tp_descr_get(descr, obj, (OvObject *)Ov_TYPE(obj));
    }
    OvObject **dictptr = _OvObject_GetDictPtr(obj);
    if (dictptr == nullptr) {
        OvErr_SetString(OvExc_AttributeError, "This object has no __dict__");
        return nullptr;
    }
    OvObject *dict = *dictptr;
    if (dict == nullptr) {
        dict = OvDict_New();
        if (dict == nullptr)
            return nullptr;
        *dictptr = dict;
    }
    Ov_INCREF(dict);
    return dict;
}

// Follows the same route as the getter. A null value, from a deletion, empties the pointer, and
// the next read makes a new dict.
int subtype_setdict(OvObject *obj, OvObject *value, void *)
{
    OvTypeObject *base = builtin_base_with_dict(Ov_TYPE(obj));
    if (base != nullptr) {
        OvObject *descr = dict_descriptor(base);
        if (descr == nullptr || Ov_TYPE(descr)->tp_descr_set == nullptr) {
            raise_dict_descr_error(obj);
            return -1;
        }
        return Ov_TYPE(descr)->tp_descr_set(descr, obj, value);
    }
    OvObject **dictptr = _OvObject_GetDictPtr(obj);
    if (dictptr == nullptr) {
        OvErr_SetString(OvExc_AttributeError, "This object has no __dict__");
        return -1;
    }
    if (value != nullptr && !OvDict_Check(value)) {
        OvErr_Format(OvExc_TypeError, "__dict__ must be set to a dictionary, not a '%.200s'",
                     Ov_TYPE(value)->tp_name);
        return -1;
    }
    // The new dict is in place before the old one is released, because dropping its contents may
    // run code that looks at this object again.
    OvObject *old = *dictptr;
    Ov_XINCREF(value);
    *dictptr = value;
    Ov_XDECREF(old);
    return 0;
}

OvObject *subtype_getweakref(OvObject *obj, void *)
{
    if (Ov_TYPE(obj)->tp_weaklistoffset == 0) {
        OvErr_SetString(OvExc_AttributeError, "This object has no __weakref__");
        return nullptr;
    }
    // The first weak reference of the object's list, or None if it has none; the other references
    // can be reached from it.
    OvObject *head = *OvObject_GET_WEAKREFS_LISTPTR(obj);
    if (head == nullptr)
        head = Ov_None;
    Ov_INCREF(head);
    return head;
}

// The attribute tables of classes, by what the class added.
OvGetSetDef subtype_getsets_full[] = {
    {"__dict__", subtype_dict, subtype_setdict, "dictionary for instance variables (if defined)",
     nullptr},
    {"__weakref__", subtype_getweakref, nullptr,
     "list of weak references to the object (if defined)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// For a class that added a dict but no weak list.
OvGetSetDef subtype_getsets_dict_only[] = {
    {"__dict__", subtype_dict, subtype_setdict, "dictionary for instance variables (if defined)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// For a class that added a weak list but no dict.
OvGetSetDef subtype_getsets_weakref_only[] = {
    {"__weakref__", subtype_getweakref, nullptr,
     "list of weak references to the object (if defined)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// `type`: its attributes, methods, repr, comparison, call and class creation.

namespace {

// Refuses changes to the special attributes of static types and their deletion.
bool check_set_special_type_attr(OvTypeObject *type, OvObject *value, const char *name)
{
    // Static types are shared by the whole process and have nowhere to keep a changed value.
    // Callers return at once on false, with the exception set.
    if (!(type->tp_flags & Ov_TPFLAGS_HEAPTYPE)) {
        OvErr_Format(OvExc_TypeError, "can't set %s.%s", type->tp_name, name);
        return false;
    }
    if (value == nullptr) {
        OvErr_Format(OvExc_TypeError, "can't delete %s.%s", type->tp_name, name);
        return false;
    }
    return true;
}

OvObject *type_name(OvObject *self, void *)
{
    // For a static type named "mod.Thing" the result is "Thing", made anew for each call. A class
    // hands out its stored name object.
    OvTypeObject *type = (OvTypeObject *)self;
    if (type->tp_flags & Ov_TPFLAGS_HEAPTYPE) {
        OvObject *name = ((OvHeapTypeObject *)type)->ht_name;
        Ov_INCREF(name);
        return name;
    }
    const char *dot = strrchr(type->tp_name, '.');
    return OvString_FromString(dot != nullptr ? dot + 1 : type->tp_name);
}

int type_set_name(OvObject *self, OvObject *value, void *)
{
    OvTypeObject *type = (OvTypeObject *)self;
    if (!check_set_special_type_attr(type, value, "__name__"))
        return -1;
    if (!OvString_Check(value)) {
        OvErr_Format(OvExc_TypeError, "can only assign string to %s.__name__, not '%s'",
                     type->tp_name, Ov_TYPE(value)->tp_name);
        return -1;
    }
    // tp_name points at the characters as a C string, which would end at an embedded null and
    // disagree with the name object.
    if ((size_t)OvString_GET_SIZE(value) != strlen(OvString_AS_STRING(value))) {
        OvErr_SetString(OvExc_ValueError, "type name must not contain null characters");
        return -1;
    }
    OvHeapTypeObject *et = (OvHeapTypeObject *)type;
    OvObject *old = et->ht_name;
    // The type takes its own reference before the pointer is stored.
    Ov_INCREF(value);
    // The name's characters move before the old name can go.
    et->ht_name = value;
    type->tp_name = OvString_AS_STRING(value);
    Ov_DECREF(old);
    return 0;
}

// The `__module__` of a type (new reference), or null with an exception.
OvObject *type_module(OvObject *self, void *)
{
    // A class keeps its module in its dict. A static type has it in front of the last dot of its
    // name: "a.b.Thing" gives "a.b", and a name without a dot belongs to the built-in module.
    OvTypeObject *type = (OvTypeObject *)self;
    if (type->tp_flags & Ov_TPFLAGS_HEAPTYPE) {
        OvObject *mod = OvDict_GetItemString(type->tp_dict, "__module__");
        if (mod == nullptr) {
            OvErr_SetString(OvExc_AttributeError, "__module__");
            return nullptr;
        }
        Ov_INCREF(mod);
        return mod;
    }
    const char *dot = strrchr(type->tp_name, '.');
    if (dot != nullptr)
        return OvString_FromStringAndSize(type->tp_name, dot - type->tp_name);
    return OvString_FromString("__builtin__");
}

int type_set_module(OvObject *self, OvObject *value, void *)
{
    OvTypeObject *type = (OvTypeObject *)self;
    if (!check_set_special_type_attr(type, value, "__module__"))
        return -1;
    // Invalidated before the dict changes, since a cached lookup might hold the old value without
    // a reference.
    OvType_Modified(type);
    return OvDict_SetItemString(type->tp_dict, "__module__", value);
}

OvObject *type_abstractmethods(OvObject *self, void *)
{
    OvTypeObject *type = (OvTypeObject *)self;
    // `type` itself has its own `__abstractmethods__` descriptor in its dict.
    OvObject *mod = type != &OvType_Type
                        ? OvDict_GetItemString(type->tp_dict, "__abstractmethods__")
                        : nullptr;
    if (mod == nullptr) {
        // The names are read from the type's own dict, so a concrete subclass does not appear
        // abstract because of its base.
        OvErr_SetString(OvExc_AttributeError, "__abstractmethods__");
        return nullptr;
    }
    Ov_INCREF(mod);
    return mod;
}

int type_set_abstractmethods(OvObject *self, OvObject *value, void *)
{
    // Stores the set of names and keeps the abstract flag in step with its truth value. object_new
    // looks at the flag alone, so an empty set makes the class usable again.
    OvTypeObject *type = (OvTypeObject *)self;
    int abstract = 0, res;
    if (value != nullptr) {
        // Evaluated before anything is changed, so an error here leaves the class as it was.
        abstract = OvObject_IsTrue(value);
        if (abstract < 0)
            return -1;
        OvType_Modified(type);
        res = OvDict_SetItemString(type->tp_dict, "__abstractmethods__", value);
    } else {
        OvType_Modified(type);
        res = OvDict_DelItemString(type->tp_dict, "__abstractmethods__");
        // The caller asked to delete an attribute, so a missing key is reported as a missing
        // attribute.
        if (res < 0 && pending_is(OvExc_KeyError)) {
            OvErr_SetString(OvExc_AttributeError, "__abstractmethods__");
            return -1;
        }
    }
    // The flag follows only a successful change of the dict.
    if (res == 0) {
        if (abstract)
            type->tp_flags |= Ov_TPFLAGS_IS_ABSTRACT;
        else
            type->tp_flags &= ~Ov_TPFLAGS_IS_ABSTRACT;
    }
    return res;
}

OvObject *type_get_bases(OvObject *self, void *)
{
    // The tuple itself is handed out, with a reference for the caller.
    OvObject *bases = ((OvTypeObject *)self)->tp_bases;
    Ov_INCREF(bases);
    return bases;
}

int type_set_bases(OvObject *self, OvObject *value, void *);

OvObject *type_dict(OvObject *self, void *)
{
    OvTypeObject *type = (OvTypeObject *)self;
    if (type->tp_dict == nullptr)
        Ov_RETURN_NONE;
    // A read-only view: writing to the dict directly would bypass the invalidation and the slot
    // updates that type_setattro performs.
    return OvDictProxy_New(type->tp_dict);
}

OvObject *type_get_doc(OvObject *self, void *)
{
    OvTypeObject *type = (OvTypeObject *)self;
    // The C text of a static type is used first; for a class the dict entry counts, which may be
    // any object.
    if (!(type->tp_flags & Ov_TPFLAGS_HEAPTYPE) && type->tp_doc != nullptr)
        return OvString_FromString(type->tp_doc);
    OvObject *result = OvDict_GetItemString(type->tp_dict, "__doc__");
    if (result == nullptr)
        Ov_RETURN_NONE;
    // A doc entry that is a descriptor is evaluated with no instance, just the type.
    if (Ov_TYPE(result)->tp_descr_get != nullptr)
        return Ov_TYPE(result)->tp_descr_get(result, nullptr, self);
    Ov_INCREF(result);
    return result;
}

// Entries without a second function cannot be assigned through their descriptor.
OvGetSetDef type_getsets[] = {
    {"__name__", type_name, type_set_name, nullptr, nullptr},
    {"__bases__", type_get_bases, type_set_bases, nullptr, nullptr},
    {"__module__", type_module, type_set_module, nullptr, nullptr},
    {"__abstractmethods__", type_abstractmethods, type_set_abstractmethods, nullptr, nullptr},
    {"__dict__", type_dict, nullptr, nullptr, nullptr},
    {"__doc__", type_get_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Read straight from the type's fields. They are read-only because instances are already laid out
// according to them.
OvMemberDef type_members[] = {
    {"__basicsize__", T_OVSSIZET, offsetof(OvTypeObject, tp_basicsize), READONLY, nullptr},
    {"__itemsize__", T_OVSSIZET, offsetof(OvTypeObject, tp_itemsize), READONLY, nullptr},
    {"__flags__", T_ULONG, offsetof(OvTypeObject, tp_flags), READONLY, nullptr},
    {"__weakrefoffset__", T_OVSSIZET, offsetof(OvTypeObject, tp_weaklistoffset), READONLY,
     nullptr},
    {"__base__", T_OBJECT, offsetof(OvTypeObject, tp_base), READONLY, nullptr},
    {"__dictoffset__", T_OVSSIZET, offsetof(OvTypeObject, tp_dictoffset), READONLY, nullptr},
    {"__mro__", T_OBJECT, offsetof(OvTypeObject, tp_mro), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Gives the merged order as a list and leaves the stored one alone. It is also what
// _OvType_ComputeMro reaches when a metatype does not define mro itself.
OvObject *type_mro(OvObject *self, OvObject *)
{
    return _OvType_Linearize((OvTypeObject *)self);
}

// Turns the weak entries into a list of strong references, leaving out classes that have died.
OvObject *type_subclasses(OvObject *self, OvObject *)
{
    OvObject *list = OvList_New(0);
    if (list == nullptr)
        return nullptr;
    OvObject *raw = ((OvTypeObject *)self)->tp_subclasses;
    if (raw == nullptr)
        return list;
    // Re-read the size: an append can run the collector, which may empty dead entries.
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(raw); i++) {
        OvObject *ref = OvList_GET_ITEM(raw, i);
        OvObject *sub = OvWeakref_GET_OBJECT(ref);
        if (sub != Ov_None && OvList_Append(list, sub) < 0) {
            Ov_DECREF(list);
            return nullptr;
        }
    }
    return list;
}

OvObject *type_instancecheck(OvObject *self, OvObject *inst)
{
    // self is the class, so the operands change places for the helper, which takes the instance
    // first.
    int res = _OvObject_RealIsInstance(inst, self);
    if (res < 0)
        return nullptr;
    return OvBool_FromLong(res);
}

OvObject *type_subclasscheck(OvObject *self, OvObject *derived)
{
    int res = _OvObject_RealIsSubclass(derived, self);
    if (res < 0)
        return nullptr;
    return OvBool_FromLong(res);
}

OvObject *type_prepare(OvObject *, OvObject *, OvObject *)
{
    // Ignores the name, the bases and the keywords; a metatype overrides it to supply another
    // namespace.
    return OvDict_New();
}

OvMethodDef type_methods[] = {
    {"mro", (OvCFunction)type_mro, METH_NOARGS,
     "mro() -> list\nreturn a type's method resolution order"},
    {"__subclasses__", (OvCFunction)type_subclasses, METH_NOARGS,
     "__subclasses__() -> list of immediate subclasses"},
    {"__instancecheck__", type_instancecheck, METH_ONEARG,
     "__instancecheck__() -> bool\ncheck if an object is an instance"},
    {"__subclasscheck__", type_subclasscheck, METH_ONEARG,
     "__subclasscheck__() -> bool\ncheck if a class is a subclass"},
    {"__prepare__", (OvCFunction)(void *)type_prepare, METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "__prepare__() -> dict\nused to create the namespace for the class statement"},
    {nullptr, nullptr, 0, nullptr},
};

// A class C of module m shows as <class 'm.C'>, a built-in type as <type 'int'>.
OvObject *type_repr(OvObject *self)
{
    OvTypeObject *type = (OvTypeObject *)self;
    OvObject *mod = type_module(self, nullptr);
    if (mod == nullptr) {
        // A missing module, or one that is not a string, is no reason to fail; the text is made
        // without it.
        OvErr_Clear();
    } else if (!OvString_Check(mod)) {
        Ov_CLEAR(mod);
    }
    OvObject *name = type_name(self, nullptr);
    if (name == nullptr) {
        Ov_XDECREF(mod);
        return nullptr;
    }
    const char *kind = (type->tp_flags & Ov_TPFLAGS_HEAPTYPE) ? "class" : "type";
    OvObject *rtn;
    if (mod != nullptr && strcmp(OvString_AS_STRING(mod), "__builtin__") != 0)
        rtn = OvString_FromFormat("<%s '%s.%s'>", kind, OvString_AS_STRING(mod),
                                  OvString_AS_STRING(name));
    else
        rtn = OvString_FromFormat("<%s '%s'>", kind, type->tp_name);
    Ov_XDECREF(mod);
    Ov_DECREF(name);
    return rtn;
}

OvObject *type_richcompare(OvObject *v, OvObject *w, int op)
{
    // Only types compare here, and only when neither metatype has a comparison of its own.
    if (!OvType_Check(v) || !OvType_Check(w) || Ov_TYPE(v)->tp_compare != nullptr ||
        Ov_TYPE(w)->tp_compare != nullptr)
        Ov_RETURN_NOTIMPLEMENTED;
    // Ordering types is what the porting warning is about; equality and inequality pass without
    // it.
    if (Ov_Ov3kWarningFlag && op != Ov_EQ && op != Ov_NE &&
        porting_warning(OvExc_DeprecationWarning,
                        "type inequality comparisons not supported in 3.x") < 0)
        return nullptr;
    // Identity order: the addresses decide.
    const uintptr_t a = (uintptr_t)v, b = (uintptr_t)w;
    bool r;
    switch (op) {
    case Ov_LT: r = a < b; break;
    case Ov_LE: r = a <= b; break;
    case Ov_EQ: r = a == b; break;
    case Ov_NE: r = a != b; break;
    case Ov_GT: r = a > b; break;
    case Ov_GE: r = a >= b; break;
    default: Ov_RETURN_NOTIMPLEMENTED;
    }
    return OvBool_FromLong(r);
}

// The initialisation of obj, just made by the __new__ of `type` from the arguments; steals obj.
OvObject *init_new(OvTypeObject *type, OvObject *obj, OvObject *args, OvObject *kwds)
{
    // An object of another type from __new__ is not initialised.
    if (!OvType_IsSubtype(Ov_TYPE(obj), type))
        return obj;
    // The slot is taken from the object's own type, which may be a subclass of the type that was
    // called and bring its own __init__.
    OvTypeObject *t = Ov_TYPE(obj);
    if ((t->tp_flags & Ov_TPFLAGS_HAVE_CLASS) && t->tp_init != nullptr &&
        t->tp_init(obj, args, kwds) < 0) {
        Ov_DECREF(obj);
        return nullptr;
    }
    return obj;
}

// Calling a type makes the object with its constructor and then initialises it with the same
// arguments. The constructor may return an object of another type, which init_new leaves as it is.
OvObject *type_call(OvObject *self, OvObject *args, OvObject *kwds)
{
    OvTypeObject *type = (OvTypeObject *)self;
    if (type->tp_new == nullptr) {
        OvErr_Format(OvExc_TypeError, "cannot create '%.100s' instances", type->tp_name);
        return nullptr;
    }
    // What the constructor returns belongs to this function, and init_new takes that reference
    // over.
    OvObject *obj = type->tp_new(type, args, kwds);
    if (obj == nullptr)
        return obj;
    // type(x) answers the type of x and initialises nothing.
    if (type == &OvType_Type && OvTuple_Check(args) && OvTuple_GET_SIZE(args) == 1 &&
        (kwds == nullptr || (OvDict_Check(kwds) && OvDict_Size(kwds) == 0)))
        return obj;
    return init_new(type, obj, args, kwds);
}

// float(x) as float's __new__ makes it.
OvObject *float_of(OvObject *x)
{
    // An exact str is parsed; another object, a str subclass included, goes through the general
    // conversion.
    return OvString_CheckExact(x) ? OvFloat_FromString(x, nullptr) : OvNumber_Float(x);
}

// str(x), int(x) and float(x) of one value: their __new__ makes x's str, int or float, which
// only an object of a subclass from __str__, __int__ or __float__ has to be initialised after.
// The type's call as OvObject_Call makes it, without the argument tuple; false for any other
// call.
bool call_conversion(OvObject *callable, OvObject *const *args, int n, OvObject **result)
{
    OvTypeObject *type = (OvTypeObject *)callable;
    // Any other number of arguments goes the general way, where bad counts are reported.
    if (n != 1)
        return false;
    OvObject *(*convert)(OvObject *) = type == &OvString_Type  ? OvObject_Str
                                       : type == &OvInt_Type   ? OvNumber_Int
                                       : type == &OvFloat_Type ? float_of
                                                               : nullptr;
    if (convert == nullptr)
        return false;
    // Counted as one call level, since the conversion may run methods that convert again. The call
    // has been dealt with even when the limit is hit, hence true with a null result.
    if (Ov_EnterRecursiveCall(" while calling a Orvane object")) {
        *result = nullptr;
        return true;
    }
    OvObject *x = args[0];
    OvObject *obj = convert(x);
    // A subclass instance coming from a conversion method is the one case in which an __init__ may
    // have to run. The exact type needs none.
    if (obj != nullptr && Ov_TYPE(obj) != type && OvType_IsSubtype(Ov_TYPE(obj), type)) {
        OvObject *argtuple = OvTuple_Pack(1, x);
        if (argtuple == nullptr) {
            Ov_CLEAR(obj);
        } else {
            obj = init_new(type, obj, argtuple, nullptr);
            Ov_DECREF(argtuple);
        }
    }
    Ov_LeaveRecursiveCall();
    if (Ov_UNLIKELY(obj == nullptr) && OvErr_Occurred() == nullptr)
        OvErr_SetString(OvExc_SystemError, "NULL result without error in OvObject_Call");
    *result = obj;
    return true;
}

int type_init(OvObject *cls, OvObject *args, OvObject *kwds)
{
    if (kwds != nullptr && OvDict_Check(kwds) && OvDict_Size(kwds) != 0) {
        OvErr_SetString(OvExc_TypeError, "type.__init__() takes no keyword arguments");
        return -1;
    }
    // One argument asks for the type of an object and three describe a new class; type_new tests
    // the same counts.
    if (args != nullptr && OvTuple_Check(args) && OvTuple_GET_SIZE(args) != 1 &&
        OvTuple_GET_SIZE(args) != 3) {
        OvErr_SetString(OvExc_TypeError, "type.__init__() takes 1 or 3 arguments");
        return -1;
    }
    // The root's initialiser is given an empty tuple because it would object to arguments that the
    // constructor has already used.
    OvObject *noargs = OvTuple_New(0);
    if (noargs == nullptr)
        return -1;
    int res = OvBaseObject_Type.tp_init(cls, noargs, nullptr);
    Ov_DECREF(noargs);
    return res;
}

}  // namespace

// Chooses the most derived among the given metatype and those of the bases, and returns it
// borrowed. With type given and a base whose metatype M derives from type, M wins. Two metatypes
// of which neither derives from the other raise TypeError.
OvTypeObject *_OvType_CalculateMetaclass(OvTypeObject *metatype, OvObject *bases)
{
    OvTypeObject *winner = metatype;
    const Ov_ssize_t n = OvTuple_GET_SIZE(bases);
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvTypeObject *t = Ov_TYPE(OvTuple_GET_ITEM(bases, i));
        // Old-style bases do not vote; a first old-style base gives way to any other metatype.
        if (t == &OvClass_Type)
            continue;
        if (winner == &OvClass_Type) {
            winner = t;
            continue;
        }
        if (OvType_IsSubtype(winner, t))
            continue;
        if (OvType_IsSubtype(t, winner)) {
            winner = t;
            continue;
        }
        OvErr_SetString(OvExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a "
                        "(non-strict) subclass of the metaclasses of all its bases");
        return nullptr;
    }
    return winner;
}

namespace {

// The slot tuple with its unicode names replaced by their default-encoded str (cached in
// each name); the tuple itself (new reference) when it holds none. Null on failure.
OvObject *slot_names_as_str(OvObject *slots, Ov_ssize_t nslots)
{
    OvObject *list = nullptr;
    for (Ov_ssize_t i = 0; i < nslots; i++) {
        OvObject *name = OvTuple_GET_ITEM(slots, i);
        if (!OvUnicode_Check(name))
            continue;
        // The list is made at the first unicode name, so the usual tuple of strs is returned
        // without a copy.
        if (list == nullptr && (list = OvSequence_List(slots)) == nullptr)
            return nullptr;
        OvObject *str = _OvUnicodeUCS2_AsDefaultEncodedString(name, nullptr);
        if (str == nullptr) {
            Ov_DECREF(list);
            return nullptr;
        }
        // The encoded string is borrowed from the name, and storing it in the list takes a
        // reference over.
        Ov_INCREF(str);
        OvList_SetItem(list, i, str);
    }
    if (list == nullptr) {
        Ov_INCREF(slots);
        return slots;
    }
    OvObject *t = OvList_AsTuple(list);
    Ov_DECREF(list);
    return t;
}

// A `__slots__` name: a str that is a non-empty identifier (ASCII letters, digits and '_',
// whatever the host's locale).
bool valid_identifier(OvObject *s)
{
    if (!OvString_Check(s)) {
        OvErr_Format(OvExc_TypeError, "__slots__ items must be strings, not '%.200s'",
                     Ov_TYPE(s)->tp_name);
        return false;
    }
    const unsigned char *p = (const unsigned char *)OvString_AS_STRING(s);
    const Ov_ssize_t n = OvString_GET_SIZE(s);
    auto alpha = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The first character may not be a digit: "_x1" passes, while "1x" and the empty string do
    // not.
    bool ok = n > 0 && (alpha(p[0]) || p[0] == '_');
    for (Ov_ssize_t i = 1; ok && i < n; i++)
        ok = alpha(p[i]) || (p[i] >= '0' && p[i] <= '9') || p[i] == '_';
    if (!ok) {
        OvErr_SetString(OvExc_TypeError, "__slots__ must be identifiers");
        return false;
    }
    return true;
}

bool is_name(OvObject *s, const char *text)
{
    // The lengths are compared as well, so a name that continues after an embedded null does not
    // pass for the shorter text.
    return (size_t)OvString_GET_SIZE(s) == strlen(text) && strcmp(OvString_AS_STRING(s), text) == 0;
}

// The arguments (name, bases, dict) of a class creation, as "SO!O!:type" with the keywords
// "name", "bases" and "dict". Borrowed results.
bool parse_type_args(OvObject *args, OvObject *kwds, OvObject **name, OvObject **bases,
                     OvObject **dict)
{
    // Bases must be a tuple and the namespace a real dict. The three results belong to the
    // arguments and have to be counted before they are kept.
    static char *kwlist[] = {(char *)"name", (char *)"bases", (char *)"dict", nullptr};
    return OvArg_ParseTupleAndKeywords(args, kwds, "SO!O!:type", kwlist, name, &OvTuple_Type,
                                       bases, &OvDict_Type, dict) != 0;
}

// Makes a class from a name, bases and a namespace. It settles the metatype and the layout base,
// works out which slot names, dict and weak list the class adds, allocates the type object,
// assigns offsets, and readies it. Errors before the allocation leave through bad_slots;
// afterwards the type owns the pieces and releasing it frees them.
OvObject *type_new(OvTypeObject *metatype, OvObject *args, OvObject *kwds)
{
    const Ov_ssize_t nargs = OvTuple_GET_SIZE(args);
    const Ov_ssize_t nkwds = kwds == nullptr ? 0 : OvDict_Size(kwds);

    // type(x) is the type of x.
    if (Ov_TYPE(metatype) == &OvType_Type && nargs == 1 && nkwds == 0) {
        OvObject *x = OvTuple_GET_ITEM(args, 0);
        Ov_INCREF(Ov_TYPE(x));
        return (OvObject *)Ov_TYPE(x);
    }
    // One argument was dealt with above for metatypes whose own type is `type`; everything else
    // must come to exactly three.
    if (nargs + nkwds != 3) {
        OvErr_SetString(OvExc_TypeError, "type() takes 1 or 3 arguments");
        return nullptr;
    }

    OvObject *name, *bases, *dict;
    if (!parse_type_args(args, kwds, &name, &bases, &dict))
        return nullptr;

    OvTypeObject *winner = _OvType_CalculateMetaclass(metatype, bases);
    if (winner == nullptr)
        return nullptr;
    if (winner != metatype) {
        // A metatype from the bases that has its own constructor takes over completely, with the
        // original arguments. If it merely inherits this one, the work goes on here under that
        // metatype.
        if (winner->tp_new != type_new)
            return winner->tp_new(winner, args, kwds);
        metatype = winner;
    }

    // No bases: `object`.
    Ov_ssize_t nbases = OvTuple_GET_SIZE(bases);
    if (nbases == 0) {
        // From here on this function owns a reference to the bases, whether it made the tuple or
        // was given it.
        bases = OvTuple_Pack(1, (OvObject *)&OvBaseObject_Type);
        if (bases == nullptr)
            return nullptr;
        nbases = 1;
    } else {
        Ov_INCREF(bases);
    }

    OvTypeObject *base = _OvType_BestBase(bases);
    if (base == nullptr) {
        Ov_DECREF(bases);
        return nullptr;
    }

    // What the class may still add to the best base's layout.
    const bool may_add_dict = base->tp_dictoffset == 0;
    // The weak list sits at a fixed offset, so a base with items behind its fixed part cannot take
    // one; a dict can be placed after the items.
    const bool may_add_weak = base->tp_weaklistoffset == 0 && base->tp_itemsize == 0;
    bool add_dict = false, add_weak = false;
    Ov_ssize_t nslots = 0;
    OvObject *slots = OvDict_GetItemString(dict, "__slots__");
    // A class without __slots__ gets whatever the base still lacks.
    if (slots == nullptr) {
        add_dict = may_add_dict;
        add_weak = may_add_weak;
    } else {
        // A single str or unicode is one name, not a sequence of letters.
        if (OvString_Check(slots) || OvUnicode_Check(slots))
            slots = OvTuple_Pack(1, slots);
        else
            slots = OvSequence_Tuple(slots);
        if (slots == nullptr) {
            Ov_DECREF(bases);
            return nullptr;
        }
        nslots = OvTuple_GET_SIZE(slots);
        // Slot members need fixed offsets, and behind a variable-size base the items already
        // occupy that place.
        if (nslots > 0 && base->tp_itemsize != 0) {
            OvErr_Format(OvExc_TypeError, "nonempty __slots__ not supported for subtype of '%s'",
                         base->tp_name);
            goto bad_slots;
        }
        {
            OvObject *converted = slot_names_as_str(slots, nslots);
            // The converted tuple replaces the original, and from here the names are strs or
            // objects that the next test refuses.
            Ov_DECREF(slots);
            slots = converted;
            if (slots == nullptr) {
                Ov_DECREF(bases);
                return nullptr;
            }
        }
        for (Ov_ssize_t i = 0; i < nslots; i++) {
            OvObject *tmp = OvTuple_GET_ITEM(slots, i);
            if (!valid_identifier(tmp))
                goto bad_slots;
            if (is_name(tmp, "__dict__")) {
                // Refused if the base already has a dict or if the name was listed twice.
                if (!may_add_dict || add_dict) {
                    OvErr_SetString(OvExc_TypeError, "__dict__ slot disallowed: we already got one");
                    goto bad_slots;
                }
                add_dict = true;
            }
            if (is_name(tmp, "__weakref__")) {
                // The same rule for the weak list, which a variable-size base also rules out.
                if (!may_add_weak || add_weak) {
                    OvErr_SetString(OvExc_TypeError,
                                    "__weakref__ slot disallowed: either we already got one, "
                                    "or __itemsize__ != 0");
                    goto bad_slots;
                }
                add_weak = true;
            }
        }

        {
            // The member names: mangled with the class name, sorted, as a tuple.
            OvObject *newslots = OvList_New(0);
            if (newslots == nullptr)
                goto bad_slots;
            // In a class named C the names "b", "__a" and "__dict__" become "b" and "_C__a"; the
            // dict is provided separately and gets no member.
            for (Ov_ssize_t i = 0; i < nslots; i++) {
                OvObject *tmp = OvTuple_GET_ITEM(slots, i);
                if ((add_dict && is_name(tmp, "__dict__")) ||
                    (add_weak && is_name(tmp, "__weakref__")))
                    continue;
                OvObject *mangled = _Ov_Mangle(name, tmp);
                if (mangled == nullptr || OvList_Append(newslots, mangled) < 0) {
                    Ov_XDECREF(mangled);
                    Ov_DECREF(newslots);
                    goto bad_slots;
                }
                Ov_DECREF(mangled);
            }
            // Sorting makes the layout independent of the order in which the names were written,
            // so two classes with the same names can be recognised as alike by same_slots_added.
            if (OvList_Sort(newslots) < 0) {
                Ov_DECREF(newslots);
                goto bad_slots;
            }
            OvObject *t = OvList_AsTuple(newslots);
            Ov_DECREF(newslots);
            if (t == nullptr)
                goto bad_slots;
            Ov_DECREF(slots);
            slots = t;
            nslots = OvTuple_GET_SIZE(slots);
        }

        // Secondary bases may bring a dict or a weak list that the class then provides.
        if (nbases > 1 && ((may_add_dict && !add_dict) || (may_add_weak && !add_weak))) {
            for (Ov_ssize_t i = 0; i < nbases; i++) {
                OvObject *b = OvTuple_GET_ITEM(bases, i);
                // The best base was already considered when it was decided what may be added.
                if (b == (OvObject *)base)
                    continue;
                if (!OvType_Check(b)) {
                    // An old-style base gives both wherever they may still be added.
                    if (may_add_dict)
                        add_dict = true;
                    if (may_add_weak)
                        add_weak = true;
                    // Both questions are settled by this base, so the others need not be looked
                    // at.
                    break;
                }
                OvTypeObject *tb = (OvTypeObject *)b;
                if (may_add_dict && !add_dict && tb->tp_dictoffset != 0)
                    add_dict = true;
                if (may_add_weak && !add_weak && tb->tp_weaklistoffset != 0)
                    add_weak = true;
                // Nothing is left that a further base could add.
                if ((!may_add_dict || add_dict) && (!may_add_weak || add_weak))
                    break;
            }
        }
    }

    {
        // One item for each slot name, so the member records lie directly behind the type object.
        // The allocator's spare zero record ends them.
        OvTypeObject *type = (OvTypeObject *)metatype->tp_alloc(metatype, nslots);
        if (type == nullptr)
            goto bad_slots;
        OvHeapTypeObject *et = (OvHeapTypeObject *)type;
        // Name, slot tuple and bases become the type's property one after another; each local is
        // set to null when its reference has been given away.
        Ov_INCREF(name);
        et->ht_name = name;
        et->ht_slots = slots;  // owned now (may be null)
        slots = nullptr;

        // A class can be subclassed and counts its instances' references to it, which the heap
        // flag tells the allocator.
        type->tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HEAPTYPE | Ov_TPFLAGS_BASETYPE;
        if (base->tp_flags & Ov_TPFLAGS_HAVE_GC)
            type->tp_flags |= Ov_TPFLAGS_HAVE_GC;
        if (base->tp_flags & Ov_TPFLAGS_HAVE_NEWBUFFER)
            type->tp_flags |= Ov_TPFLAGS_HAVE_NEWBUFFER;
        // A base whose number slots expect operands of their own type keeps the class from
        // accepting mixed ones, since those slots are inherited.
        if ((base->tp_flags & Ov_TPFLAGS_CHECKTYPES) || base->tp_as_number == nullptr)
            type->tp_flags |= Ov_TPFLAGS_CHECKTYPES;

        // The tables lie inside the class object and start empty. As they are not null,
        // OvType_Ready copies single slots into them instead of sharing the base's tables, and
        // later updates do not write into the base.
        type->tp_as_async = &et->as_async;
        type->tp_as_number = &et->as_number;
        type->tp_as_sequence = &et->as_sequence;
        type->tp_as_mapping = &et->as_mapping;
        type->tp_as_buffer = &et->as_buffer;
        type->tp_name = OvString_AS_STRING(name);
        type->tp_bases = bases;  // owned now
        bases = nullptr;
        Ov_INCREF(base);
        type->tp_base = base;

        OvObject *doc;
        OvMemberDef *mp;
        Ov_ssize_t slotoffset;
        // The C string would end at an embedded null and differ from the name object.
        if ((size_t)OvString_GET_SIZE(name) != strlen(type->tp_name)) {
            OvErr_SetString(OvExc_ValueError, "type name must not contain null characters");
            goto fail;
        }

        // The class works on its own copy, so later changes to the caller's namespace do not
        // bypass the slot updates.
        type->tp_dict = dict = OvDict_Copy(dict);
        if (dict == nullptr)
            goto fail;
        // `__module__` comes from the globals of the running frame once frames run.

        doc = OvDict_GetItemString(dict, "__doc__");
        if (doc != nullptr && OvString_Check(doc)) {
            // One more byte for the terminator. The copy belongs to the type and is freed by
            // type_dealloc.
            const size_t len = (size_t)OvString_GET_SIZE(doc) + 1;
            char *tp_doc = (char *)OvObject_Malloc(len);
            if (tp_doc == nullptr) {
                OvErr_NoMemory();
                goto fail;
            }
            memcpy(tp_doc, OvString_AS_STRING(doc), len);
            type->tp_doc = tp_doc;
        }

        // A plain function as __new__ is a static method: it receives the class explicitly.
        {
            OvObject *tmp = OvDict_GetItemString(dict, "__new__");
            if (tmp != nullptr && OvFunction_Check(tmp)) {
                tmp = OvStaticMethod_New(tmp);
                if (tmp == nullptr)
                    goto fail;
                // Replaces the function in the class's copy of the namespace; the caller's dict
                // keeps the original.
                int err = OvDict_SetItemString(dict, "__new__", tmp);
                Ov_DECREF(tmp);
                if (err < 0)
                    goto fail;
            }
        }

        // The instance layout: slot members, then the dict pointer, then the weak list.
        mp = class_members(type);
        // With a base of 16 bytes and 8-byte pointers, two slot names take offsets 16 and 24, the
        // dict 32 and the weak list 40, and instances have 48 bytes.
        slotoffset = base->tp_basicsize;
        for (Ov_ssize_t i = 0; i < nslots; i++, mp++) {
            // The record points into the string of the slot tuple, which the type keeps for as
            // long as it lives.
            mp->name = OvString_AS_STRING(OvTuple_GET_ITEM(et->ht_slots, i));
            mp->type = T_OBJECT_STRICT;
            mp->offset = slotoffset;
            slotoffset += (Ov_ssize_t)sizeof(OvObject *);
        }
        if (add_dict) {
            // Behind the items of a variable-size base; the fixed part still reserves room.
            type->tp_dictoffset = base->tp_itemsize != 0 ? -(Ov_ssize_t)sizeof(OvObject *)
                                                          : slotoffset;
            slotoffset += (Ov_ssize_t)sizeof(OvObject *);
        }
        if (add_weak) {
            // Comes last, where extra_ivars expects it.
            type->tp_weaklistoffset = slotoffset;
            slotoffset += (Ov_ssize_t)sizeof(OvObject *);
        }
        type->tp_basicsize = slotoffset;
        type->tp_itemsize = base->tp_itemsize;
        // OvType_Ready turns these records into descriptors in the dict.
        type->tp_members = class_members(type);

        // The offsets are still those set just above, because the base's are inherited later in
        // OvType_Ready. The table therefore offers exactly what this class added.
        if (type->tp_weaklistoffset != 0 && type->tp_dictoffset != 0)
            type->tp_getset = subtype_getsets_full;
        else if (type->tp_weaklistoffset != 0 && type->tp_dictoffset == 0)
            type->tp_getset = subtype_getsets_weakref_only;
        else if (type->tp_weaklistoffset == 0 && type->tp_dictoffset != 0)
            type->tp_getset = subtype_getsets_dict_only;
        else
            type->tp_getset = nullptr;

        // Instances with a dict or slots read and write attributes generically unless the
        // base has its own attribute slots.
        if (type->tp_dictoffset != 0 || nslots > 0) {
            if (base->tp_getattr == nullptr && base->tp_getattro == nullptr)
                type->tp_getattro = OvObject_GenericGetAttr;
            if (base->tp_setattr == nullptr && base->tp_setattro == nullptr)
                type->tp_setattro = OvObject_GenericSetAttr;
        }
        type->tp_dealloc = subtype_dealloc;
        // Collected unless the instances are bare headers.
        if (!(type->tp_basicsize == (Ov_ssize_t)sizeof(OvObject) && type->tp_itemsize == 0))
            type->tp_flags |= Ov_TPFLAGS_HAVE_GC;
        type->tp_alloc = OvType_GenericAlloc;
        // The free function must match the way the generic allocator gets its memory, which
        // depends on the same flag.
        if (type->tp_flags & Ov_TPFLAGS_HAVE_GC) {
            type->tp_free = OvObject_GC_Del;
            type->tp_traverse = subtype_traverse;
            type->tp_clear = subtype_clear;
        } else {
            type->tp_free = OvObject_Free;
        }

        // Readying comes first, because the slots are set by looking names up along the order that
        // it computes.
        if (OvType_Ready(type) < 0)
            goto fail;
        _OvType_FixupSlots(type);
        return (OvObject *)type;

    fail:
        // One release is enough: the type's deallocator frees the name, the slot names, the bases,
        // the base, the dict and the text, as far as they were set.
        Ov_DECREF(type);
        return nullptr;
    }

bad_slots:
    // Reached before the type took anything over, or when its allocation failed; both locals still
    // own their references or are null.
    Ov_XDECREF(bases);
    Ov_XDECREF(slots);
    return nullptr;
}

// Reads an attribute of a type in four steps: a data descriptor of the metatype, then the type's
// own order, then another descriptor of the metatype, then a plain value of the metatype. So
// __name__ comes from the metatype, while a method of the class hides a method of the metatype
// with the same name.
OvObject *type_getattro(OvObject *self, OvObject *name)
{
    OvTypeObject *type = (OvTypeObject *)self;
    if (!OvString_Check(name)) {
        OvErr_Format(OvExc_TypeError, "attribute name must be string, not '%.200s'",
                     Ov_TYPE(name)->tp_name);
        return nullptr;
    }
    if (type->tp_dict == nullptr && OvType_Ready(type) < 0)
        return nullptr;

    OvTypeObject *metatype = Ov_TYPE(type);
    OvObject *meta_attribute = _OvType_Lookup(metatype, name);
    OvDescrGetFunc meta_get = nullptr;
    if (meta_attribute != nullptr) {
        meta_get = Ov_TYPE(meta_attribute)->tp_descr_get;
        // A data descriptor of the metatype comes first.
        if (meta_get != nullptr && Ov_TYPE(meta_attribute)->tp_descr_set != nullptr)
            return meta_get(meta_attribute, self, (OvObject *)metatype);
        // Counted because the next lookup or a binding may run code that drops the borrowed value.
        Ov_INCREF(meta_attribute);
    }

    OvObject *attribute = _OvType_Lookup(type, name);
    if (attribute != nullptr) {
        Ov_XDECREF(meta_attribute);
        OvDescrGetFunc local_get = Ov_TYPE(attribute)->tp_descr_get;
        // No instance is passed, so a function comes back as seen from the class and a class
        // method is bound to it.
        if (local_get != nullptr)
            return local_get(attribute, nullptr, self);
        Ov_INCREF(attribute);
        return attribute;
    }

    if (meta_get != nullptr) {
        OvObject *res = meta_get(meta_attribute, self, (OvObject *)metatype);
        Ov_DECREF(meta_attribute);
        return res;
    }
    // The reference added above becomes the caller's.
    if (meta_attribute != nullptr)
        return meta_attribute;

    OvErr_Format(OvExc_AttributeError, "type object '%.50s' has no attribute '%.400s'",
                 type->tp_name, OvString_AS_STRING(name));
    return nullptr;
}

// Stores or deletes an attribute of a class and keeps the cache and the slots right. Static types
// refuse, because their slots are shared by the whole process.
int type_setattro(OvObject *self, OvObject *name, OvObject *value)
{
    OvTypeObject *type = (OvTypeObject *)self;
    if (!(type->tp_flags & Ov_TPFLAGS_HEAPTYPE)) {
        OvErr_Format(OvExc_TypeError, "can't set attributes of built-in/extension type '%s'",
                     type->tp_name);
        return -1;
    }
    if (!OvString_Check(name))
        return _OvObject_GenericSetAttrWithDict(self, name, value, nullptr);
    // Slot updates compare names by identity: the name must be an interned exact str.
    if (OvString_CheckExact(name)) {
        // Interning may replace the pointer, so the local needs a reference of its own whichever
        // way the name came in.
        Ov_INCREF(name);
    } else {
        name = OvString_FromStringAndSize(OvString_AS_STRING(name), OvString_GET_SIZE(name));
        if (name == nullptr)
            return -1;
    }
    OvString_InternInPlace(&name);
    if (!OvString_CHECK_INTERNED(name)) {
        OvErr_SetString(OvExc_MemoryError, "Out of memory interning an attribute name");
        Ov_DECREF(name);
        return -1;
    }
    // Cache entries are borrowed: they must be dead before the dict lets go of a value.
    OvType_Modified(type);
    int res = _OvObject_GenericSetAttrWithDict(self, name, value, nullptr);
    // Runs after the store, since the slots are computed by looking the name up. It reaches
    // subclasses as well, so a special method assigned to a base takes effect in them.
    if (res == 0)
        res = _OvType_UpdateSlot(type, name);
    Ov_DECREF(name);
    return res;
}

// Frees a class once no instance, subclass or variable refers to it. Instances and subclasses hold
// references, so neither can be left at this point.
void type_dealloc(OvObject *self)
{
    // Static types are never released: only classes get here.
    OvTypeObject *type = (OvTypeObject *)self;
    OvHeapTypeObject *et = (OvHeapTypeObject *)type;
    OvObject_GC_UnTrack(self);
    // Weak references to the class go first, among them the entries in the subclass lists of its
    // bases, which then read as None.
    if (type->tp_weaklist != nullptr)
        OvObject_ClearWeakRefs(self);
    Ov_XDECREF(type->tp_base);
    Ov_XDECREF(type->tp_dict);
    Ov_XDECREF(type->tp_bases);
    Ov_XDECREF(type->tp_mro);
    Ov_XDECREF(type->tp_cache);
    Ov_XDECREF(type->tp_subclasses);
    // The doc of a class is a private copy; a static type's is static text.
    OvObject_Free((void *)type->tp_doc);
    Ov_XDECREF(et->ht_name);
    Ov_XDECREF(et->ht_slots);
    // The memory is returned through the metatype, which is the type of this object.
    Ov_TYPE(type)->tp_free(self);
}

int type_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    OvTypeObject *type = (OvTypeObject *)self;
    // The subclass list and the slot names cannot take part in cycles.
    Ov_VISIT(type->tp_dict);
    Ov_VISIT(type->tp_cache);
    Ov_VISIT(type->tp_mro);
    Ov_VISIT(type->tp_bases);
    Ov_VISIT(type->tp_base);
    return 0;
}

// The order tuple contains the class itself, which is a cycle in each class; dropping it breaks
// that cycle. The dict is emptied but kept.
int type_clear(OvObject *self)
{
    OvTypeObject *type = (OvTypeObject *)self;
    // Cached values are borrowed from the dict, so they must become invalid before its contents
    // are released.
    OvType_Modified(type);
    // The dict object stays (the slot wrappers keep reading it); its contents go.
    if (type->tp_dict != nullptr)
        OvDict_Clear(type->tp_dict);
    Ov_CLEAR(type->tp_mro);
    return 0;
}

// Static types lie in static memory without a collector header and must not be handed to the
// collector.
int type_is_gc(OvObject *self)
{
    return (((OvTypeObject *)self)->tp_flags & Ov_TPFLAGS_HEAPTYPE) != 0;
}

// ---- `__bases__` assignment ----

// Layout compatibility of the current base (or class) a with b, for the assignment of attr.
bool compatible_for_assignment(OvTypeObject *oldto, OvTypeObject *newto, const char *attr);

// Recomputes the MRO of every live subclass (depth first), recording (subclass, old MRO)
// pairs in temp so that a failure can put them all back.
int mro_subclasses(OvTypeObject *type, OvObject *temp)
{
    // The order of a subclass depends on those of its bases, so the parent has its new order
    // before its subclasses are visited.
    OvObject *subclasses = type->tp_subclasses;
    if (subclasses == nullptr)
        return 0;
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(subclasses); i++) {
        OvObject *sub = OvWeakref_GET_OBJECT(OvList_GET_ITEM(subclasses, i));
        if (sub == Ov_None)
            continue;
        OvTypeObject *subclass = (OvTypeObject *)sub;
        // The pointer keeps the reference that the field gave up; it is either put back or handed
        // to the pair.
        OvObject *old_mro = subclass->tp_mro;
        if (_OvType_ComputeMro(subclass) < 0) {
            subclass->tp_mro = old_mro;
            return -1;
        }
        // If the pair cannot be made, this subclass is restored on the spot, because the caller
        // can only undo what has been recorded.
        OvObject *pair = OvTuple_New(2);
        if (pair == nullptr) {
            Ov_XDECREF(subclass->tp_mro);
            subclass->tp_mro = old_mro;
            return -1;
        }
        // The pair owns the subclass reference and the old order.
        Ov_INCREF(subclass);
        OvTuple_SET_ITEM(pair, 0, (OvObject *)subclass);
        // A subclass that had no order yet is recorded with None, which the undo turns back into
        // null.
        OvTuple_SET_ITEM(pair, 1, old_mro != nullptr ? old_mro : (Ov_INCREF(Ov_None), Ov_None));
        int err = OvList_Append(temp, pair);
        Ov_DECREF(pair);
        if (err < 0)
            return -1;
        if (mro_subclasses(subclass, temp) < 0)
            return -1;
    }
    return 0;
}

// Replaces the bases of a class. The new state is installed first, because the orders are computed
// from it, and the old values are kept until the class and its subclasses have new orders. A
// failure up to that point puts them all back.
int type_set_bases(OvObject *self, OvObject *value, void *)
{
    OvTypeObject *type = (OvTypeObject *)self;
    if (!check_set_special_type_attr(type, value, "__bases__"))
        return -1;
    if (!OvTuple_Check(value)) {
        OvErr_Format(OvExc_TypeError, "can only assign tuple to %s.__bases__, not %s",
                     type->tp_name, Ov_TYPE(value)->tp_name);
        return -1;
    }
    if (OvTuple_GET_SIZE(value) == 0) {
        OvErr_Format(OvExc_TypeError, "can only assign non-empty tuple to %s.__bases__, not ()",
                     type->tp_name);
        return -1;
    }
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(value); i++) {
        OvObject *ob = OvTuple_GET_ITEM(value, i);
        if (OvClass_Check(ob))
            continue;
        if (!OvType_Check(ob)) {
            OvErr_Format(OvExc_TypeError,
                         "%s.__bases__ must be tuple of old- or new-style classes, not '%s'",
                         type->tp_name, Ov_TYPE(ob)->tp_name);
            return -1;
        }
        // A base that derives from this class, or is the class itself, would make the chain
        // endless.
        if (OvType_IsSubtype((OvTypeObject *)ob, type)) {
            OvErr_SetString(OvExc_TypeError, "a __bases__ item causes an inheritance cycle");
            return -1;
        }
    }

    OvTypeObject *new_base = _OvType_BestBase(value);
    if (new_base == nullptr)
        return -1;
    // Existing instances keep their memory, so the new base must lay them out and free them as the
    // old one does.
    if (!compatible_for_assignment(type->tp_base, new_base, "__bases__"))
        return -1;

    // These three references are not released yet: they are what a failure goes back to.
    OvObject *old_bases = type->tp_bases;
    OvTypeObject *old_base = type->tp_base;
    OvObject *old_mro = type->tp_mro;
    Ov_INCREF(value);
    Ov_INCREF(new_base);
    type->tp_bases = value;
    type->tp_base = new_base;

    OvObject *temp = nullptr;
    int r = 0;
    if (_OvType_ComputeMro(type) < 0)
        goto bail;
    temp = OvList_New(0);
    if (temp == nullptr || mro_subclasses(type, temp) < 0)
        goto bail;

    // Dropping the records releases the old orders, which are no longer needed.
    Ov_DECREF(temp);
    // Move the registration from the old bases to the new ones.
    for (Ov_ssize_t i = OvTuple_GET_SIZE(old_bases); --i >= 0;) {
        OvObject *ob = OvTuple_GET_ITEM(old_bases, i);
        if (OvType_Check(ob))
            _OvType_RemoveSubclass((OvTypeObject *)ob, type);
    }
    for (Ov_ssize_t i = OvTuple_GET_SIZE(value); --i >= 0;) {
        OvObject *ob = OvTuple_GET_ITEM(value, i);
        // A failed registration is reported, but the rest of the change is still carried out,
        // since the new orders are already in force.
        if (OvType_Check(ob) && _OvType_AddSubclass((OvTypeObject *)ob, type) < 0)
            r = -1;
    }
    // Methods inherited from the old bases may be gone and others may have appeared, so each slot
    // is computed afresh.
    _OvType_UpdateAllSlots(type);
    Ov_DECREF(old_bases);
    Ov_DECREF(old_base);
    Ov_XDECREF(old_mro);
    return r;

bail:
    // Every recomputed order goes back, newest first, then this type's own state.
    if (temp != nullptr) {
        for (Ov_ssize_t i = OvList_GET_SIZE(temp); --i >= 0;) {
            OvObject *pair = OvList_GET_ITEM(temp, i);
            OvTypeObject *cls = (OvTypeObject *)OvTuple_GET_ITEM(pair, 0);
            OvObject *mro = OvTuple_GET_ITEM(pair, 1);
            // The two orders change places: the class takes the old one back, and the pair is left
            // with the new one, which goes when the records are released.
            OvObject *newer = cls->tp_mro;
            cls->tp_mro = mro != Ov_None ? mro : nullptr;
            // The pair gives up its reference to the old order.
            OvTuple_SET_ITEM(pair, 1, newer != nullptr ? newer : (Ov_INCREF(Ov_None), Ov_None));
            OvType_Modified(cls);
        }
        Ov_DECREF(temp);
    }
    // If the very first computation failed, the field still holds the old order, which must not be
    // released.
    if (type->tp_mro != old_mro)
        Ov_XDECREF(type->tp_mro);
    type->tp_mro = old_mro;
    type->tp_bases = old_bases;
    type->tp_base = old_base;
    // Lookups made while the new order was in place must not survive the return to the old one.
    OvType_Modified(type);
    Ov_DECREF(value);
    Ov_DECREF(new_base);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// `object`: creation and initialisation, repr, `__class__`, pickling, formatting, size.

namespace {

// Declared ahead because the constructor and the initialiser each test whether the other has been
// overridden.
OvObject *object_new(OvTypeObject *type, OvObject *args, OvObject *kwds);
int object_init(OvObject *self, OvObject *args, OvObject *kwds);

bool excess_args(OvObject *args, OvObject *kwds)
{
    // Keywords count as excess only if the dict has entries, so an empty one passes.
    return OvTuple_GET_SIZE(args) != 0 ||
           (kwds != nullptr && OvDict_Check(kwds) && OvDict_Size(kwds) != 0);
}

// The TypeError that refuses to instantiate an abstract class, naming its abstract methods
// in sorted order.
OvObject *refuse_abstract(OvTypeObject *type)
{
    // Returns null on each path, so object_new can return its result directly. If collecting,
    // sorting or joining the names fails, that error is reported in place of the usual message.
    OvObject *abstract_methods = type_abstractmethods((OvObject *)type, nullptr);
    if (abstract_methods == nullptr)
        return nullptr;
    OvObject *sorted_methods = nullptr;
    // The builtins of the running frame decide what `sorted` is; without frames, the
    // interpreter's.
    OvThreadState *ts = _OvThreadState_Current;
    OvObject *builtins = ts != nullptr ? ts->interp->builtins : nullptr;
    OvObject *sorted = builtins != nullptr && OvDict_Check(builtins)
                           ? OvDict_GetItemString(builtins, "sorted")
                           : nullptr;
    if (sorted != nullptr) {
        OvObject *args = OvTuple_Pack(1, abstract_methods);
        sorted_methods = args != nullptr ? OvObject_Call(sorted, args, nullptr) : nullptr;
        Ov_XDECREF(args);
    } else {
        // No builtins yet: the sort that `sorted` performs.
        sorted_methods = OvSequence_List(abstract_methods);
        if (sorted_methods != nullptr && OvList_Sort(sorted_methods) < 0)
            Ov_CLEAR(sorted_methods);
    }
    Ov_DECREF(abstract_methods);
    if (sorted_methods == nullptr)
        return nullptr;
    static OvObject *comma = nullptr;
    OvObject *joined = nullptr;
    // The names are joined by the str method, as in ", ".join(names).
    if (interned_name(", ", &comma) != nullptr) {
        OvObject *join = OvObject_GetAttrString(comma, "join");
        if (join != nullptr) {
            OvObject *args = OvTuple_Pack(1, sorted_methods);
            joined = args != nullptr ? OvObject_Call(join, args, nullptr) : nullptr;
            Ov_XDECREF(args);
            Ov_DECREF(join);
        }
    }
    Ov_DECREF(sorted_methods);
    if (joined == nullptr)
        return nullptr;
    if (OvString_Check(joined))
        OvErr_Format(OvExc_TypeError, "Can't instantiate abstract class %s with abstract methods %s",
                     type->tp_name, OvString_AS_STRING(joined));
    else
        OvErr_Format(OvExc_TypeError, "Can't instantiate abstract class %s with abstract methods",
                     type->tp_name);
    Ov_DECREF(joined);
    return nullptr;
}

// Allocates a plain instance after deciding who should have consumed the arguments. For a class
// with its own __init__(self, x) and no __new__, C(5) brings the 5 here and it is accepted, since
// __init__ will take it. With neither overridden, or with __new__ alone, it is an error; with
// both, a warning.
OvObject *object_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    if (excess_args(args, kwds)) {
        const bool new_overridden = type->tp_new != object_new;
        const bool init_overridden = type->tp_init != object_init;
        if (new_overridden && init_overridden) {
            if (issue_warning(OvExc_DeprecationWarning, "object() takes no parameters") < 0)
                return nullptr;
        } else if (new_overridden || !init_overridden) {
            OvErr_SetString(OvExc_TypeError, "object() takes no parameters");
            return nullptr;
        }
    }
    // Tested here, so a class whose constructor does not reach this function is not stopped.
    if (Ov_UNLIKELY(type->tp_flags & Ov_TPFLAGS_IS_ABSTRACT))
        return refuse_abstract(type);
    return type->tp_alloc(type, 0);
}

// The mirror of object_new: extra arguments are fine when __new__ was overridden and __init__ was
// not, since the constructor then used them.
int object_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    if (excess_args(args, kwds)) {
        OvTypeObject *type = Ov_TYPE(self);
        const bool new_overridden = type->tp_new != object_new;
        const bool init_overridden = type->tp_init != object_init;
        if (init_overridden && new_overridden)
            return issue_warning(OvExc_DeprecationWarning, "object.__init__() takes no parameters");
        if (init_overridden || !new_overridden) {
            OvErr_SetString(OvExc_TypeError, "object.__init__() takes no parameters");
            return -1;
        }
    }
    return 0;
}

Ov_long object_hash(OvObject *self)
{
    // Identity decides, which fits the default comparison of objects.
    return _Ov_HashPointer(self);
}

// Instances of `object` and of static types that inherit its deallocator.
void object_dealloc(OvObject *self)
{
    // The free function is taken from the object's own type, so a derived type that allocates
    // differently is freed its own way.
    Ov_TYPE(self)->tp_free(self);
}

// A class shows as <m.C object at ...>; built-in types, and those without a usable module, show
// the type's C name.
OvObject *object_repr(OvObject *self)
{
    OvTypeObject *type = Ov_TYPE(self);
    OvObject *mod = type_module((OvObject *)type, nullptr);
    if (mod == nullptr)
        OvErr_Clear();
    else if (!OvString_Check(mod))
        Ov_CLEAR(mod);
    OvObject *name = type_name((OvObject *)type, nullptr);
    if (name == nullptr) {
        Ov_XDECREF(mod);
        return nullptr;
    }
    OvObject *rtn;
    if (mod != nullptr && strcmp(OvString_AS_STRING(mod), "__builtin__") != 0)
        rtn = OvString_FromFormat("<%s.%s object at %p>", OvString_AS_STRING(mod),
                                  OvString_AS_STRING(name), (void *)self);
    else
        rtn = OvString_FromFormat("<%s object at %p>", type->tp_name, (void *)self);
    Ov_XDECREF(mod);
    Ov_DECREF(name);
    return rtn;
}

OvObject *object_str(OvObject *self)
{
    // Goes through the type's slot, so a class that defines only __repr__ prints the same text for
    // both.
    OvReprFunc f = Ov_TYPE(self)->tp_repr;
    if (f == nullptr)
        f = object_repr;
    return f(self);
}

OvObject *object_get_class(OvObject *self, void *)
{
    // The new reference is taken on the class; the instance keeps its own.
    Ov_INCREF(Ov_TYPE(self));
    return (OvObject *)Ov_TYPE(self);
}

// Same memory layout as far as the collector, the dict and the weak list are concerned.
bool equiv_structure(OvTypeObject *a, OvTypeObject *b)
{
    return a->tp_basicsize == b->tp_basicsize && a->tp_itemsize == b->tp_itemsize &&
           a->tp_dictoffset == b->tp_dictoffset && a->tp_weaklistoffset == b->tp_weaklistoffset &&
           ((a->tp_flags & Ov_TPFLAGS_HAVE_GC) == (b->tp_flags & Ov_TPFLAGS_HAVE_GC));
}

// Did a and b (over one base) add the same dict, weak list and slot members?
bool same_slots_added(OvTypeObject *a, OvTypeObject *b)
{
    // For two classes over the same base of 16 bytes, each with the dict at 16 and the weak list
    // at 24, the size grows to 24 and then 32 and must match both. Two slot names and nothing else
    // also give 16 + 16 = 32.
    OvTypeObject *base = a->tp_base;
    if (base != b->tp_base)
        return false;
    Ov_ssize_t size = base->tp_basicsize;
    if (a->tp_dictoffset == size && b->tp_dictoffset == size)
        size += (Ov_ssize_t)sizeof(OvObject *);
    if (a->tp_weaklistoffset == size && b->tp_weaklistoffset == size)
        size += (Ov_ssize_t)sizeof(OvObject *);
    // Only classes record slot names.
    OvObject *slots_a = (a->tp_flags & Ov_TPFLAGS_HEAPTYPE) ? ((OvHeapTypeObject *)a)->ht_slots
                                                            : nullptr;
    OvObject *slots_b = (b->tp_flags & Ov_TPFLAGS_HEAPTYPE) ? ((OvHeapTypeObject *)b)->ht_slots
                                                            : nullptr;
    if (slots_a != nullptr && slots_b != nullptr) {
        // Different tuples with equal names are as good as the same one; the names are sorted, so
        // the order of writing does not matter. An error while comparing counts as a difference.
        if (slots_a != slots_b) {
            int c = OvObject_Compare(slots_a, slots_b);
            if (OvErr_Occurred() != nullptr) {
                OvErr_Clear();
                return false;
            }
            if (c != 0)
                return false;
        }
        size += (Ov_ssize_t)sizeof(OvObject *) * OvTuple_GET_SIZE(slots_a);
    }
    return size == a->tp_basicsize && size == b->tp_basicsize;
}

bool compatible_for_assignment(OvTypeObject *oldto, OvTypeObject *newto, const char *attr)
{
    // The object will be destroyed through its new type, so both must use the same functions to do
    // it.
    if (newto->tp_dealloc != oldto->tp_dealloc || newto->tp_free != oldto->tp_free) {
        OvErr_Format(OvExc_TypeError, "%s assignment: '%s' deallocator differs from '%s'", attr,
                     newto->tp_name, oldto->tp_name);
        return false;
    }
    // Types that change nothing in the layout are stripped from both chains. What remains must be
    // the same type, or two types over one base that add the same things. Two simple classes that
    // each add a dict and a weak list to the root pass this way.
    OvTypeObject *newbase = newto, *oldbase = oldto;
    while (newbase->tp_base != nullptr && equiv_structure(newbase, newbase->tp_base))
        newbase = newbase->tp_base;
    while (oldbase->tp_base != nullptr && equiv_structure(oldbase, oldbase->tp_base))
        oldbase = oldbase->tp_base;
    if (newbase != oldbase && (newbase->tp_base != oldbase->tp_base ||
                               !same_slots_added(newbase, oldbase))) {
        OvErr_Format(OvExc_TypeError, "%s assignment: '%s' object layout differs from '%s'", attr,
                     newto->tp_name, oldto->tp_name);
        return false;
    }
    return true;
}

// Changes the class of a live object, which is possible if both classes lay out the memory alike.
int object_set_class(OvObject *self, OvObject *value, void *)
{
    OvTypeObject *oldto = Ov_TYPE(self);
    if (value == nullptr) {
        OvErr_SetString(OvExc_TypeError, "can't delete __class__ attribute");
        return -1;
    }
    if (!OvType_Check(value)) {
        OvErr_Format(OvExc_TypeError, "__class__ must be set to new-style class, not '%s' object",
                     Ov_TYPE(value)->tp_name);
        return -1;
    }
    OvTypeObject *newto = (OvTypeObject *)value;
    // Instances of static types hold no reference to their type, so the exchange of references
    // below would not balance.
    if (!(newto->tp_flags & Ov_TPFLAGS_HEAPTYPE) || !(oldto->tp_flags & Ov_TPFLAGS_HEAPTYPE)) {
        OvErr_SetString(OvExc_TypeError, "__class__ assignment: only for heap types");
        return -1;
    }
    if (!compatible_for_assignment(newto, oldto, "__class__"))
        return -1;
    // The object's reference moves from the old class to the new one. The old class goes last, as
    // it may be freed by that.
    Ov_INCREF(newto);
    Ov_TYPE(self) = newto;
    Ov_DECREF(oldto);
    return 0;
}

OvGetSetDef object_getsets[] = {
    {"__class__", object_get_class, object_set_class, "the object's class", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Pickling ----

// The module that supplies the pickling helpers. Until imports run it is found among the
// loaded modules only.
OvObject *import_copyreg()
{
    static OvObject *copyreg_str = nullptr;
    if (interned_name("copy_reg", &copyreg_str) == nullptr)
        return nullptr;
    OvThreadState *ts = _OvThreadState_Current;
    OvObject *modules = ts != nullptr ? ts->interp->modules : nullptr;
    OvObject *mod = modules != nullptr && OvDict_Check(modules) ? OvDict_GetItem(modules, copyreg_str)
                                                                 : nullptr;
    if (mod == nullptr) {
        OvErr_SetString(OvExc_ImportError, "No module named copy_reg");
        return nullptr;
    }
    // The modules dict gives a borrowed reference; the caller gets its own.
    Ov_INCREF(mod);
    return mod;
}

// Calls copy_reg.<name>(args...) with the given objects.
OvObject *call_copyreg(const char *name, OvObject *args)
{
    // args is a ready tuple and stays the caller's.
    OvObject *copyreg = import_copyreg();
    if (copyreg == nullptr)
        return nullptr;
    OvObject *func = OvObject_GetAttrString(copyreg, name);
    Ov_DECREF(copyreg);
    if (func == nullptr)
        return nullptr;
    OvObject *res = OvObject_Call(func, args, nullptr);
    Ov_DECREF(func);
    return res;
}

// The slot names of cls: its cached "__slotnames__" list, else copy_reg._slotnames(cls); None
// for a class that is no type.
OvObject *slotnames(OvObject *cls)
{
    if (!OvType_Check(cls))
        Ov_RETURN_NONE;
    // The type's own dict is asked, so a list cached on a base, which lacks this class's slots, is
    // not used.
    OvObject *clsdict = ((OvTypeObject *)cls)->tp_dict;
    OvObject *names = clsdict != nullptr ? OvDict_GetItemString(clsdict, "__slotnames__") : nullptr;
    if (names != nullptr && OvList_Check(names)) {
        Ov_INCREF(names);
        return names;
    }
    OvObject *args = OvTuple_Pack(1, cls);
    if (args == nullptr)
        return nullptr;
    names = call_copyreg("_slotnames", args);
    Ov_DECREF(args);
    // reduce_2 reads the result as a list without further tests, so another type is refused here.
    if (names != nullptr && names != Ov_None && !OvList_Check(names)) {
        OvErr_SetString(OvExc_TypeError, "copy_reg._slotnames didn't return a list or None");
        Ov_CLEAR(names);
    }
    return names;
}

// Calls obj.<name>() when it exists: 1 with the result, 0 when absent (the error cleared),
// -1 on failure.
int call_if_present(OvObject *obj, const char *name, OvObject **result)
{
    OvObject *meth = OvObject_GetAttrString(obj, name);
    // An error of any kind while reading the attribute counts as absence, since the method is
    // optional.
    if (meth == nullptr) {
        OvErr_Clear();
        return 0;
    }
    OvObject *noargs = OvTuple_New(0);
    *result = noargs != nullptr ? OvObject_Call(meth, noargs, nullptr) : nullptr;
    Ov_XDECREF(noargs);
    Ov_DECREF(meth);
    return *result != nullptr ? 1 : -1;
}

// Builds the answer for protocol 2: a tuple of copy_reg.__newobj__, the arguments (class, then
// those of the constructor), the state, and iterators over list and dict items. The locals start
// as null, so one exit can release them whatever stage was reached.
OvObject *reduce_2(OvObject *obj)
{
    OvObject *cls = nullptr, *args = nullptr, *state = nullptr, *names = nullptr;
    OvObject *listitems = nullptr, *dictitems = nullptr, *copyreg = nullptr, *newobj = nullptr;
    OvObject *newargs = nullptr, *res = nullptr;
    bool required = false;
    int got;

    cls = OvObject_GetAttrString(obj, "__class__");
    if (cls == nullptr)
        goto end;
    // Rebuilding goes through the class's __new__, so a class that cannot be called has no way
    // back.
    if (OvType_Check(cls) && ((OvTypeObject *)cls)->tp_new == nullptr) {
        OvErr_Format(OvExc_TypeError, "can't pickle %.200s objects", ((OvTypeObject *)cls)->tp_name);
        goto end;
    }

    got = call_if_present(obj, "__getnewargs__", &args);
    if (got < 0)
        goto end;
    if (got > 0) {
        if (!OvTuple_Check(args)) {
            OvErr_Format(OvExc_TypeError, "__getnewargs__ should return a tuple, not '%.200s'",
                         Ov_TYPE(args)->tp_name);
            goto end;
        }
    } else {
        args = OvTuple_New(0);
        if (args == nullptr)
            goto end;
        // Without constructor arguments the state has to carry everything. Lists and dicts are
        // exempt, because their contents travel as separate iterators.
        required = !OvList_Check(obj) && !OvDict_Check(obj);
    }

    got = call_if_present(obj, "__getstate__", &state);
    if (got < 0)
        goto end;
    if (got == 0) {
        // The items of a variable-size object are not in its dict or slots, so they would be lost
        // silently.
        if (required && Ov_TYPE(obj)->tp_itemsize != 0) {
            OvErr_Format(OvExc_TypeError, "can't pickle %.200s objects", Ov_TYPE(obj)->tp_name);
            goto end;
        }
        // An object without a dict has None for its state.
        state = OvObject_GetAttrString(obj, "__dict__");
        if (state == nullptr) {
            OvErr_Clear();
            Ov_INCREF(Ov_None);
            state = Ov_None;
        }
        names = slotnames(cls);
        if (names == nullptr)
            goto end;
        if (required && Ov_Ov3kWarningFlag) {
            // Adds up what dict, weak list and slot names account for. If the object is larger, it
            // has native fields that the state does not show: with a 16-byte root, a dict and a
            // weak list, 32 bytes are explained and 40 would lead to the warning.
            Ov_ssize_t basicsize = OvBaseObject_Type.tp_basicsize;
            if (Ov_TYPE(obj)->tp_dictoffset != 0)
                basicsize += (Ov_ssize_t)sizeof(OvObject *);
            if (Ov_TYPE(obj)->tp_weaklistoffset != 0)
                basicsize += (Ov_ssize_t)sizeof(OvObject *);
            if (names != Ov_None)
                basicsize += (Ov_ssize_t)sizeof(OvObject *) * OvList_GET_SIZE(names);
            if (Ov_TYPE(obj)->tp_basicsize > basicsize) {
                OvObject *msg = OvString_FromFormat("can't pickle %.200s objects",
                                                    Ov_TYPE(obj)->tp_name);
                int err = msg != nullptr ? porting_warning(OvExc_DeprecationWarning,
                                                           OvString_AS_STRING(msg))
                                         : -1;
                Ov_XDECREF(msg);
                if (err < 0)
                    goto end;
            }
        }
        if (names != Ov_None) {
            OvObject *slots = OvDict_New();
            if (slots == nullptr)
                goto end;
            Ov_ssize_t n = 0;
            for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(names); i++) {
                OvObject *name = OvList_GET_ITEM(names, i);
                // A slot that has not been assigned raises on reading and is left out.
                OvObject *value = OvObject_GetAttr(obj, name);
                if (value == nullptr) {
                    OvErr_Clear();
                    continue;
                }
                int err = OvDict_SetItem(slots, name, value);
                Ov_DECREF(value);
                if (err < 0) {
                    Ov_DECREF(slots);
                    goto end;
                }
                n++;
            }
            if (n > 0) {
                // The state becomes a pair of the former state and the slot values. If no slot was
                // set, it stays as it was.
                OvObject *pair = OvTuple_Pack(2, state, slots);
                Ov_DECREF(slots);
                if (pair == nullptr)
                    goto end;
                Ov_DECREF(state);
                state = pair;
            } else {
                Ov_DECREF(slots);
            }
        }
    }

    if (OvList_Check(obj)) {
        listitems = OvObject_GetIter(obj);
        if (listitems == nullptr)
            goto end;
    } else {
        Ov_INCREF(Ov_None);
        listitems = Ov_None;
    }
    if (OvDict_Check(obj)) {
        // Both a missing method and a failed call end here; the first has had its error cleared,
        // so one is set again.
        if (call_if_present(obj, "iteritems", &dictitems) <= 0) {
            if (OvErr_Occurred() == nullptr)
                OvErr_SetString(OvExc_AttributeError, "iteritems");
            goto end;
        }
    } else {
        Ov_INCREF(Ov_None);
        dictitems = Ov_None;
    }

    copyreg = import_copyreg();
    if (copyreg == nullptr)
        goto end;
    newobj = OvObject_GetAttrString(copyreg, "__newobj__");
    if (newobj == nullptr)
        goto end;
    // The class goes in front of the arguments, since the helper is a plain function that has to
    // be told what to make.
    newargs = tuple_after(cls, args);
    if (newargs == nullptr)
        goto end;
    res = OvTuple_Pack(5, newobj, newargs, state, listitems, dictitems);

// res is null unless the last step was reached, and the packed tuple holds its own references.
end:
    Ov_XDECREF(cls);
    Ov_XDECREF(args);
    Ov_XDECREF(state);
    Ov_XDECREF(names);
    Ov_XDECREF(listitems);
    Ov_XDECREF(dictitems);
    Ov_XDECREF(copyreg);
    Ov_XDECREF(newobj);
    Ov_XDECREF(newargs);
    return res;
}

OvObject *common_reduce(OvObject *self, int proto)
{
    // Older protocols are left to the helper module, which is given the object and the protocol
    // number.
    if (proto >= 2)
        return reduce_2(self);
    OvObject *pr = OvInt_FromLong(proto);
    OvObject *args = pr != nullptr ? OvTuple_Pack(2, self, pr) : nullptr;
    Ov_XDECREF(pr);
    if (args == nullptr)
        return nullptr;
    OvObject *res = call_copyreg("_reduce_ex", args);
    Ov_DECREF(args);
    return res;
}

// The protocol is optional and defaults to 0, so a plain call takes the older form.
OvObject *object_reduce(OvObject *self, OvObject *args)
{
    int proto = 0;
    if (!OvArg_ParseTuple(args, "|i:__reduce__", &proto))
        return nullptr;
    return common_reduce(self, proto);
}

OvObject *object_reduce_ex(OvObject *self, OvObject *args)
{
    int proto = 0;
    if (!OvArg_ParseTuple(args, "|i:__reduce_ex__", &proto))
        return nullptr;
    OvObject *reduce = OvObject_GetAttrString(self, "__reduce__");
    if (reduce == nullptr) {
        OvErr_Clear();
    } else {
        // A class that overrides `__reduce__` decides alone.
        OvObject *cls = OvObject_GetAttrString(self, "__class__");
        if (cls == nullptr) {
            Ov_DECREF(reduce);
            return nullptr;
        }
        OvObject *clsreduce = OvObject_GetAttrString(cls, "__reduce__");
        Ov_DECREF(cls);
        if (clsreduce == nullptr) {
            Ov_DECREF(reduce);
            return nullptr;
        }
        OvObject *objreduce = OvDict_GetItemString(OvBaseObject_Type.tp_dict, "__reduce__");
        // Any other object found there is an override, which is then called without the protocol
        // number.
        const bool override = clsreduce != objreduce;
        Ov_DECREF(clsreduce);
        if (override) {
            OvObject *noargs = OvTuple_New(0);
            OvObject *res = noargs != nullptr ? OvObject_Call(reduce, noargs, nullptr) : nullptr;
            Ov_XDECREF(noargs);
            Ov_DECREF(reduce);
            return res;
        }
        Ov_DECREF(reduce);
    }
    return common_reduce(self, proto);
}

OvObject *object_subclasshook(OvObject *, OvObject *)
{
    // The answer that tells the caller to go on with its ordinary subclass test.
    Ov_RETURN_NOTIMPLEMENTED;
}

OvObject *object_format(OvObject *self, OvObject *args)
{
    OvObject *format_spec;
    if (!OvArg_ParseTuple(args, "O:__format__", &format_spec))
        return nullptr;
    OvObject *self_as_str;
    Ov_ssize_t spec_len;
    if (OvUnicode_Check(format_spec)) {
        // The object is converted to the same kind of string as the format, so the formatting
        // below works on matching types.
        self_as_str = OvObject_Unicode(self);
        spec_len = OvUnicode_GET_SIZE(format_spec);
    } else if (OvString_Check(format_spec)) {
        self_as_str = OvObject_Str(self);
        spec_len = OvString_GET_SIZE(format_spec);
    } else {
        OvErr_SetString(OvExc_TypeError, "argument to __format__ must be unicode or str");
        return nullptr;
    }
    if (self_as_str == nullptr)
        return nullptr;
    // An empty format is the normal case and gives no warning. A filter may turn the warning into
    // an error, and the text is then released.
    if (spec_len > 0 &&
        issue_warning(OvExc_PendingDeprecationWarning,
                      "object.__format__ with a non-empty format string is deprecated") < 0) {
        Ov_DECREF(self_as_str);
        return nullptr;
    }
    // The format is applied to the text, not to the object, which keeps this default from calling
    // itself.
    OvObject *result = OvObject_Format(self_as_str, format_spec);
    Ov_DECREF(self_as_str);
    return result;
}

OvObject *object_sizeof(OvObject *self, OvObject *)
{
    OvTypeObject *type = Ov_TYPE(self);
    // With a fixed part of 24 bytes and items of 4, a recorded size of -3 counts as 3 items and
    // gives 36. Memory that the object merely points to is not included.
    Ov_ssize_t res = type->tp_basicsize;
    if (type->tp_itemsize > 0) {
        // Longs keep their sign in ob_size: the magnitude counts.
        Ov_ssize_t n = Ov_SIZE(self);
        if (n < 0)
            n = -n;
        res += n * type->tp_itemsize;
    }
    return OvInt_FromSsize_t(res);
}

// The hook takes a class, so it is registered as a class method; the others work on instances.
OvMethodDef object_methods[] = {
    {"__reduce_ex__", object_reduce_ex, METH_VARARGS, "helper for pickle"},
    {"__reduce__", object_reduce, METH_VARARGS, "helper for pickle"},
    {"__subclasshook__", object_subclasshook, METH_CLASS | METH_VARARGS,
     "Abstract classes can override this to customize issubclass().\n\n"
     "This is invoked early on by abc.ABCMeta.__subclasscheck__().\n"
     "It should return True, False or NotImplemented.  If it returns\n"
     "NotImplemented, the normal algorithm is used.  Otherwise, it\n"
     "overrides the normal algorithm (and the outcome is cached).\n"},
    {"__format__", object_format, METH_VARARGS, "default object formatter"},
    {"__sizeof__", object_sizeof, METH_NOARGS, "__sizeof__() -> int\nsize of object in memory, in bytes"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" {

// `type` is the metatype of every type object: an instance is an OvHeapTypeObject followed
// by its __slots__ member records, and its dict and weak-reference list are type fields.
OvTypeObject OvType_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "type",
    .tp_basicsize = sizeof(OvHeapTypeObject),
    .tp_itemsize = sizeof(OvMemberDef),
    .tp_dealloc = type_dealloc,
    .tp_repr = type_repr,
    .tp_hash = object_hash,
    .tp_call = type_call,
    .tp_str = nullptr,
    .tp_getattro = type_getattro,
    .tp_setattro = type_setattro,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_TYPE_SUBCLASS,
    .tp_doc = "type(object) -> the object's type\ntype(name, bases, dict) -> a new type",
    .tp_traverse = type_traverse,
    .tp_clear = type_clear,
    .tp_richcompare = type_richcompare,
    .tp_weaklistoffset = offsetof(OvTypeObject, tp_weaklist),
    .tp_methods = type_methods,
    .tp_members = type_members,
    .tp_getset = type_getsets,
    .tp_base = &OvBaseObject_Type,
    .tp_dictoffset = offsetof(OvTypeObject, tp_dict),
    .tp_init = type_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = type_new,
    .tp_free = OvObject_GC_Del,
    .tp_is_gc = type_is_gc,
};

// The root of the hierarchy. Its base stays null, which is what ends the walks along base chains,
// and its instances are bare headers. It sets no comparison slot, so an ordinary class inherits
// neither __eq__ nor __cmp__ from here, and slot_tp_hash falls back on the address.
OvTypeObject OvBaseObject_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "object",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = object_dealloc,
    .tp_repr = object_repr,
    .tp_hash = object_hash,
    .tp_str = object_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "The most base type",
    .tp_methods = object_methods,
    .tp_getset = object_getsets,
    .tp_init = object_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = object_new,
    .tp_free = OvObject_Free,
};

}  // extern "C"

// A short cut for calling a class, used in place of type_call. False means that the call was not
// handled and must go the general way; true means that *result holds the new object, or null with
// an exception. It covers classes with the root's constructor and an __init__ written as a plain
// function, and hands others to call_conversion.
bool _OvType_CallPlainClass(OvObject *callable, OvObject *const *args, int n, OvObject **result)
{
    constexpr int kMaxArgs = 15;
    // A class with its own metatype may define what calling means, so it is left to the general
    // way.
    if (Ov_TYPE(callable) != &OvType_Type || n > kMaxArgs)
        return false;
    OvTypeObject *type = (OvTypeObject *)callable;
    // object's allocation refuses no arguments when __init__ is overridden and __new__ is not.
    if (type->tp_new != object_new || type->tp_init != slot_tp_init ||
        (type->tp_flags & (Ov_TPFLAGS_IS_ABSTRACT | Ov_TPFLAGS_HAVE_CLASS)) != Ov_TPFLAGS_HAVE_CLASS)
        return call_conversion(callable, args, n, result);
    static OvObject *init_str = nullptr;
    if (init_str == nullptr && interned_name("__init__", &init_str) == nullptr) {
        // Nothing has been done yet, so the error is dropped and the general way gets its chance.
        OvErr_Clear();
        return false;
    }
    OvObject *init = _OvType_LookupStr(type, init_str);
    // Another kind of object may need binding through its descriptor, which this path does not do.
    if (init == nullptr || Ov_TYPE(init) != &OvFunction_Type)
        return false;
    // The depth the general way counts: the type's call, the bound method's, the function's;
    // one test when all three are well within the limit, else each in turn.
    OvThreadState *tstate = _OvThreadState_Current;
    int entered = 0;
    if (Ov_LIKELY(tstate->recursion_depth + 3 <= _Ov_CheckRecursionLimit && !_OvThread_StackLow())) {
        // The three levels are taken at once; the loop below then has nothing left to do.
        tstate->recursion_depth += 3;
        entered = 3;
    }
    for (; entered < 3; entered++) {
        if (Ov_EnterRecursiveCall(" while calling a Orvane object")) {
            // Gives back the levels already entered before reporting the failure: if the third
            // fails, two are undone.
            while (entered-- > 0)
                Ov_LeaveRecursiveCall();
            *result = nullptr;
            return true;
        }
    }
    OvObject *obj = type->tp_alloc(type, 0);
    OvObject *res = nullptr;
    if (obj != nullptr) {
        // Held across the call, which may rebind the class's __init__.
        Ov_INCREF(init);
        // The object is passed as the first argument directly, which saves making a bound method
        // and an argument tuple.
        res = _OvEval_CallFunctionSelfArgs(init, obj, args, n);
        Ov_DECREF(init);
    }
    bool initialised = res != nullptr;
    // The same rule as in slot_tp_init: a result other than None is an error, and the new object
    // is then dropped.
    if (initialised && res != Ov_None) {
        OvErr_Format(OvExc_TypeError, "__init__() should return None, not '%.200s'",
                     Ov_TYPE(res)->tp_name);
        initialised = false;
    }
    // Exactly three levels are held at this point, whether they were taken together or one by one.
    tstate->recursion_depth -= 3;
    Ov_XDECREF(res);
    if (!initialised)
        Ov_CLEAR(obj);
    *result = obj;
    return true;
}
