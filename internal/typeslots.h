// Type machinery shared inside the library: the special-method table and its upkeep, the
// MRO computation and subclass registration.
#ifndef OV_INTERNAL_TYPESLOTS_H
#define OV_INTERNAL_TYPESLOTS_H

#include "internal/core.h"

// The special-method table, in slot order; the entry after the last has a null name.
extern OvSlotDef _OvSlotDefs[];
// Number of entries before the terminator.
extern const int _OvSlotDefs_Count;

// Interns the names of the table once (fatal error when that fails).
void _OvSlotDefs_Init(void);
// The address of the slot that `offset` designates in `type`, or null when the type has no
// table there.
void **_OvType_SlotPtr(OvTypeObject *type, int offset);

// Sets every slot of a new class from what its dict and bases define.
void _OvType_FixupSlots(OvTypeObject *type);
// Recomputes the slots bound to `name` (an interned str) in type and the subclasses that do
// not define the name themselves.
int _OvType_UpdateSlot(OvTypeObject *type, OvObject *name);
// Recomputes every slot (after the bases changed).
void _OvType_UpdateAllSlots(OvTypeObject *type);

// Sets tp_mro from the C3 linearisation; 0 or -1.
int _OvType_ComputeMro(OvTypeObject *type);
// The C3 linearisation as a new list, or null.
OvObject *_OvType_Linearize(OvTypeObject *type);

// Registers type in base's subclass list / removes it again.
int _OvType_AddSubclass(OvTypeObject *base, OvTypeObject *type);
void _OvType_RemoveSubclass(OvTypeObject *base, OvTypeObject *type);

// Special-method lookups on the object's type, bound to the object (new references). Maybe:
// null without an exception when absent; Method: AttributeError with the name instead.
OvObject *_OvObject_LookupMaybe(OvObject *self, const char *name, OvObject **cache);
OvObject *_OvObject_LookupMethod(OvObject *self, const char *name, OvObject **cache);
// Calls self.name(...) with arguments built from `format` (a tuple; an empty or null format
// gives no arguments). CallSpecial: absence is an AttributeError; CallSpecialMaybe: absence
// gives NotImplemented.
OvObject *_OvObject_CallSpecial(OvObject *self, const char *name, OvObject **cache,
                                const char *format, ...);
OvObject *_OvObject_CallSpecialMaybe(OvObject *self, const char *name, OvObject **cache,
                                     const char *format, ...);

// A call of a class whose instances object() allocates and whose __init__ is a plain function,
// with n positional arguments (borrowed), made as the type's call makes it but without an
// argument tuple or a bound method; str(x), int(x) and float(x) of one value likewise. False
// (nothing done) for any other callable: the general call answers. True with the new
// instance, or null and the exception.
bool _OvType_CallPlainClass(OvObject *callable, OvObject *const *args, int n, OvObject **result);

// One entry of the method cache (borrowed), for inspection: its version tag, name and value.
void _OvType_CacheEntry(unsigned int index, Ov_ulong *version, OvObject **name, OvObject **value);
constexpr unsigned int kOvMethodCacheSize = 4096;

// The method cache itself (Objects/typeobject.cpp keeps it): an entry answers a lookup of `name`
// on a type whose valid version tag it carries. Names longer than this are never cached.
struct OvMethodCacheEntry {
    Ov_ulong version;
    OvObject *name;   // owned, or null before the first tag is handed out
    OvObject *value;  // borrowed; null records a name absent from the whole MRO
};
extern OvMethodCacheEntry _OvType_MethodCache[kOvMethodCacheSize];
constexpr Ov_ssize_t kOvMethodCacheMaxName = 100;
// A tag no type is ever given (the counter starts over before it): an empty attribute entry of the
// loop (internal/quicken.h) holds it. A type without a valid tag has tag 0, so a tag an entry
// learned from a valid type matches only that type while it stays valid.
constexpr Ov_ulong kOvNoVersionTag = ~(Ov_ulong)0;

// _OvType_Lookup with the cache probe inline, for the hot paths; name is an exact str.
__attribute__((always_inline)) static inline OvObject *_OvType_LookupStr(OvTypeObject *type,
                                                                         OvObject *name)
{
    if (Ov_LIKELY(type->tp_flags & Ov_TPFLAGS_VALID_VERSION_TAG) &&
        Ov_SIZE(name) <= kOvMethodCacheMaxName) {
        const OvMethodCacheEntry &e =
            _OvType_MethodCache[(type->tp_version_tag ^
                                 (Ov_ulong)((OvStringObject *)name)->ob_hash) &
                                (kOvMethodCacheSize - 1)];
        if (e.version == type->tp_version_tag && e.name == name)
            return e.value;
    }
    return _OvType_Lookup(type, name);
}

// The most derived metatype among metatype and the types of the bases (borrowed), or null
// with TypeError.
OvTypeObject *_OvType_CalculateMetaclass(OvTypeObject *metatype, OvObject *bases);
// The base whose layout a class over these bases extends (borrowed), or null with TypeError.
OvTypeObject *_OvType_BestBase(OvObject *bases);
// The nearest type along the base chain that adds instance variables (borrowed).
OvTypeObject *_OvType_SolidBase(OvTypeObject *type);

// The native function behind every readied type's `__new__`.
OvObject *slotwrap_new(OvObject *self, OvObject *args, OvObject *kwds);

#endif
