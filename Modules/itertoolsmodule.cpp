// The itertools module: lazy iterator tools. Sections: shared helpers; groupby and tee, whose
// iterators share state; the wrappers of one source (cycle .. chain); the combinatoric
// generators, which reuse their result tuple; the filters, counters and zips; module set-up.
#include "internal/core.h"
#include "internal/modinit.h"

#include <initializer_list>

// Produces values on demand: a constructor turns its arguments into iterators or tuples and stores
// them, and each call of the next slot does just enough work for one more result. A next slot
// returns a new reference or null, where null with no exception pending is the end and null with
// one is a failure. Reading a source, comparing keys or releasing a value can run program code
// that comes back into the same object, so many methods hold extra references or re-read their
// fields after such a call. Small templates supply the common constructors, deallocators and
// traversals, and a constexpr builder fills in the type objects. The set-up function readies those
// types and publishes the ones that programs may name.
OV_SOURCE_FILE("Modules\\itertoolsmodule");

namespace {

// ---- Shared helpers ----

// The next value of an iterator through its slot. A StopIteration it raised is cleared, so
// null with no exception pending is the end.
inline OvObject *next_of(OvObject *it)
{
    // The slot is called without a check, so the argument must be a real iterator, such as one
    // obtained from OvObject_GetIter.
    OvObject *v = Ov_TYPE(it)->tp_iternext(it);
    // Other exceptions stay pending, which is how callers such as cycle_next and chain_next tell a
    // failure from a plain end.
    if (v == nullptr && _OvErr_PendingIs(OvExc_StopIteration))
        OvErr_Clear();
    return v;
}

// next_of for an iterator that the caller's object may drop while the iterator runs (code
// called from it can re-enter the caller): a reference is held across the call.
inline OvObject *next_of_held(OvObject *it)
{
    Ov_INCREF(it);
    OvObject *v = next_of(it);
    Ov_DECREF(it);
    return v;
}

// The exact type refuses keywords, naming itself as "<name>()"; subclasses ignore them.
inline bool refuse_keywords(OvTypeObject *type, OvTypeObject *exact, OvObject *kwds,
                            const char *name)
{
    // True means the construction may go on. For a subclass the left side already decides, so the
    // keywords are not looked at.
    return type != exact || _OvArg_NoKeywords(name, kwds);
}

// Puts v at position i of a tuple the caller alone holds, releasing what was there.
inline void replace_item(OvObject *tuple, Ov_ssize_t i, OvObject *v)
{
    // The new item is in place before the old one is released, because a release can run a
    // destructor that might reach the tuple. The tuple takes over the caller's reference to v, and
    // the old slot may be empty.
    OvObject *old = OvTuple_GET_ITEM(tuple, i);
    OvTuple_SET_ITEM(tuple, i, v);
    Ov_XDECREF(old);
}

// The collector may have stopped tracking a result tuple that held only atomic items; one
// that is refilled with other items must be tracked again.
inline void keep_tracked(OvObject *tuple)
{
    // The test is needed because an object must not be put on the collector's list twice.
    if (!_OvObject_GC_IS_TRACKED(tuple))
        OvObject_GC_Track(tuple);
}

// Before a refill: a result the consumer still holds is replaced by a copy, so that the
// object holds the only reference to the tuple it changes. False when the copy cannot be
// made.
bool own_result(OvObject **result)
{
    OvObject *old = *result;
    // A count of 1 is the object's own reference, so the tuple can be changed unseen. A loop that
    // drops each result before asking for the next keeps reusing one tuple, while
    // list(product(...)) keeps them all and causes a copy at each step.
    if (Ov_REFCNT(old) == 1)
        return true;
    Ov_ssize_t n = OvTuple_GET_SIZE(old);
    OvObject *copy = OvTuple_New(n);
    if (copy == nullptr)
        return false;
    // The copy starts with the same items, so the refill that follows needs to write only the
    // positions that change.
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *item = OvTuple_GET_ITEM(old, i);
        Ov_INCREF(item);
        OvTuple_SET_ITEM(copy, i, item);
    }
    *result = copy;
    // Others still hold the old tuple, so this only gives up the generator's share and their
    // contents stay as they were.
    Ov_DECREF(old);
    return true;
}

// Index arrays of the combinatoric generators: n entries from the C heap, MemoryError when
// n is beyond what an array can hold or the heap refuses. A generator that yields nothing
// never reads its array (`used` false): it gets a token one, however large n is.
Ov_ssize_t *new_indices(Ov_ssize_t n, bool used = true)
{
    // Keeps the multiplication below from wrapping: with 8-byte entries the limit is 2**60 - 1.
    // The test comes before `used` is considered, so an impossible size raises MemoryError even
    // for a generator that would yield nothing.
    if (n > OV_SSIZE_T_MAX / (Ov_ssize_t)sizeof(Ov_ssize_t)) {
        OvErr_NoMemory();
        return nullptr;
    }
    if (!used)
        n = 0;
    // Null is read as failure even when n is 0, so this relies on the allocator giving a real
    // pointer for a request of zero bytes.
    Ov_ssize_t *p = (Ov_ssize_t *)OvMem_Malloc((size_t)n * sizeof(Ov_ssize_t));
    if (p == nullptr)
        OvErr_NoMemory();
    return p;
}

// An instance of `type` from its allocation slot; when that fails, the new references the
// caller made for it are released.
template <typename T, typename... Refs>
T *alloc_or_release(OvTypeObject *type, Refs *...refs)
{
    T *lz = (T *)type->tp_alloc(type, 0);
    if (lz == nullptr)
        (Ov_XDECREF(refs), ...);
    return lz;
}

// The constructor of the wrappers made from (callable, iterable): the exact type refuses
// keywords as new_name, both arguments are unpacked under name, the callable is kept in the
// field `Callable` and iter(iterable) in `source`. Flags start at 0 from the allocation.
template <typename T, OvObject *T::*Callable>
OvObject *callable_source_new(OvTypeObject *type, OvTypeObject *exact, OvObject *args,
                              OvObject *kwds, const char *name, const char *new_name)
{
    OvObject *callable, *iterable;
    if (!refuse_keywords(type, exact, kwds, new_name) ||
        !OvArg_UnpackTuple(args, name, 2, 2, &callable, &iterable))
        return nullptr;
    OvObject *it = OvObject_GetIter(iterable);
    if (it == nullptr)
        return nullptr;
    // The callable's reference is taken only after this succeeds, so the iterator is the one thing
    // to release on failure.
    T *lz = alloc_or_release<T>(type, it);
    if (lz == nullptr)
        return nullptr;
    Ov_INCREF(callable);
    lz->*Callable = callable;
    lz->source = it;
    return (OvObject *)lz;
}

// The deallocator of types with a clearing slot: untrack, clear, free.
template <OvInquiry Clear>
void clear_and_free(OvObject *op)
{
    // Untracking comes first: clearing may run code that starts a collection, and the collector
    // must not walk an object that is half taken apart.
    OvObject_GC_UnTrack(op);
    Clear(op);
    // Frees directly instead of through the type's free slot, which suits the two users of this
    // template because neither of their types can be subclassed.
    OvObject_GC_Del(op);
}

// What the iterator types share: collected, self-iterating, generic attribute lookup,
// allocated through the type's slot and freed through its free slot. The rest differs.
struct IteratorSpec {
    // Written as "module.name"; the set-up function publishes a type under the part after the dot,
    // so a public type needs one.
    const char *name;
    Ov_ssize_t size;
    OvDestructor dealloc;
    OvTraverseProc traverse;
    OvIterNextFunc next;
    // Null for the group iterator, whose instances are made only by groupby_next.
    OvNewFunc new_;
    const char *doc;
    // The fields from here on have defaults, so a type names them only when it differs.
    OvReprFunc repr = nullptr;
    OvMethodDef *methods = nullptr;
    bool subclassable = true;
};

// Being constexpr lets each type object be built at compile time, as constinit demands, so none
// depends on the order in which static objects are initialised.
constexpr OvTypeObject iterator_type(const IteratorSpec &s)
{
    // Zeroed first, so the slots not assigned below are null when OvType_Ready sees the type.
    OvTypeObject t{};
    // The object is static and starts with one reference that nobody gives up, so its count should
    // never reach zero.
    t.ob_refcnt = 1;
    t.ob_type = &OvType_Type;
    t.tp_name = s.name;
    t.tp_basicsize = s.size;
    t.tp_dealloc = s.dealloc;
    t.tp_repr = s.repr;
    t.tp_getattro = OvObject_GenericGetAttr;
    t.tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC |
                 (s.subclassable ? Ov_TPFLAGS_BASETYPE : 0);
    t.tp_doc = s.doc;
    t.tp_traverse = s.traverse;
    t.tp_iter = OvObject_SelfIter;
    t.tp_iternext = s.next;
    t.tp_methods = s.methods;
    t.tp_alloc = OvType_GenericAlloc;
    t.tp_new = s.new_;
    t.tp_free = OvObject_GC_Del;
    return t;
}

// The deallocator shared by the iterator types whose fields are all object references.
template <typename T, OvObject *T::*... Fields>
void dealloc_fields(OvObject *op)
{
    T *self = (T *)op;
    // Untracked before any field is dropped, since a release may trigger a collection that would
    // otherwise visit fields already given up.
    OvObject_GC_UnTrack(self);
    (Ov_XDECREF(self->*Fields), ...);
    // Goes through the instance's actual type, so that an instance of a subclass is freed by that
    // subclass's slot.
    Ov_TYPE(self)->tp_free(self);
}

// Visits the listed fields for the collector. The list should match the one given to
// dealloc_fields: a cycle through an owned field that is left out here could not be found.
// Ov_VISIT leaves the function early when the visitor returns nonzero.
template <typename T, OvObject *T::*... Fields>
int traverse_fields(OvObject *op, OvVisitProc visit, void *arg)
{
    T *self = (T *)op;
    for (OvObject *T::*field : {Fields...})
        Ov_VISIT(self->*field);
    return 0;
}

// ---- groupby and _grouper ----

struct GroupbyObject {
    // One value of look-ahead is shared between the groupby and the groups it hands out.
    // current_value and current_key are filled together and emptied together, so either one being
    // null means that nothing is pending.
    OvObject_HEAD
    OvObject *source;
    // None means each value serves as its own key.
    OvObject *key_func;
    // Key of the group most recently handed out; null until the first one.
    OvObject *group_key;
    // Key of the value that has been read but not yet given to a group.
    OvObject *current_key;
    // The pending value itself. A group that meets a foreign key leaves it here for the next
    // group.
    OvObject *current_value;
};

struct GrouperObject {
    // A group has no buffer of its own. It reads through its owner, which it keeps alive, and so
    // competes with the owner and with other groups for the same values.
    OvObject_HEAD
    OvObject *owner;
    // Fixed when the group is made, so an old group can still tell that the groupby has moved on
    // to another key.
    OvObject *grouper_key;
};

// Declared ahead because the functions below need the type's address while the type's definition
// needs those functions.
extern OvTypeObject groupby_type;
extern OvTypeObject grouper_type;

OvObject *groupby_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"iterable", "key", nullptr};
    OvObject *iterable, *key_func = Ov_None;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|O:groupby", (char **)kwlist, &iterable,
                                     &key_func))
        return nullptr;
    GroupbyObject *gb = (GroupbyObject *)type->tp_alloc(type, 0);
    if (gb == nullptr)
        return nullptr;
    Ov_INCREF(key_func);
    gb->key_func = key_func;
    gb->source = OvObject_GetIter(iterable);
    // The fields not yet set are null from the allocation, so the ordinary deallocator can take
    // this partly built object and releases just key_func.
    if (gb->source == nullptr) {
        Ov_DECREF(gb);
        return nullptr;
    }
    return (OvObject *)gb;
}

// Reads the next value and its key into current_value and current_key: 1, or 0 at the end
// (no exception) or on error.
int groupby_step(GroupbyObject *gb)
{
    OvObject *value = next_of(gb->source);
    if (value == nullptr)
        return 0;
    OvObject *key;
    // The value and key fields each own a reference, so a value that is its own key needs a second
    // one.
    if (gb->key_func == Ov_None) {
        Ov_INCREF(value);
        key = value;
    } else {
        key = OvObject_CallFunctionObjArgs(gb->key_func, value, nullptr);
        // The value just read is lost when the key function fails; the pending pair stays as it
        // was, and a later call goes on with the source's next value.
        if (key == nullptr) {
            Ov_DECREF(value);
            return 0;
        }
    }
    // Both fields get their new contents before the old ones are released, so code run by a
    // release sees a matching pair.
    OvObject *old_value = gb->current_value, *old_key = gb->current_key;
    gb->current_value = value;
    gb->current_key = key;
    Ov_XDECREF(old_value);
    Ov_XDECREF(old_key);
    return 1;
}

// a == b for keys, identity counting as equal; both are held across the comparison, which
// may run code that moves the groupby on.
int keys_equal(OvObject *a, OvObject *b)
{
    Ov_INCREF(a);
    Ov_INCREF(b);
    int r = OvObject_RichCompareBool(a, b, Ov_EQ);
    Ov_DECREF(a);
    Ov_DECREF(b);
    return r;
}

// Moves to the next group, whether or not the last one was read. For 'AAB' the first call reads A
// and returns its group. If that group is ignored, the second call finds A equal to group_key,
// reads the second A, then reads B and stops there. If the group was read to its end, B is already
// pending and nothing is read.
OvObject *groupby_next(OvObject *op)
{
    GroupbyObject *gb = (GroupbyObject *)op;
    // Skip to the first value whose key differs from the last group's.
    for (;;) {
        // A null key means a group has taken the pending value, so the next one must be read
        // before anything can be compared.
        if (gb->current_key != nullptr) {
            // Before the first group there is nothing to differ from, so the first value opens a
            // group at once.
            if (gb->group_key == nullptr)
                break;
            int eq = keys_equal(gb->group_key, gb->current_key);
            if (eq < 0)
                return nullptr;
            // The comparison may have run code that took the pending value: look again.
            if (eq == 0 && gb->current_key != nullptr)
                break;
            if (eq == 0)
                continue;
        }
        // Also reached when the keys are equal: the step then overwrites the pending value, which
        // is how unread members of the old group are skipped.
        if (groupby_step(gb) == 0)
            return nullptr;
    }
    OvObject *key = gb->current_key, *old_group = gb->group_key;
    Ov_INCREF(key);
    gb->group_key = key;
    // Released only after the new key is stored, because dropping a key can run code that comes
    // back here.
    Ov_XDECREF(old_group);

    // This allocation neither clears the fields nor tracks the object, so both fields are set
    // before tracking makes them visible to the collector.
    GrouperObject *g = OvObject_GC_New(GrouperObject, &grouper_type);
    if (g == nullptr)
        return nullptr;
    Ov_INCREF(gb);
    g->owner = (OvObject *)gb;
    Ov_INCREF(key);
    g->grouper_key = key;
    OvObject_GC_Track(g);

    OvObject *r = OvTuple_Pack(2, key, (OvObject *)g);
    // The tuple holds its own reference to the group, so this one goes; if the tuple could not be
    // made, this frees the group.
    Ov_DECREF(g);
    return r;
}

// Yields the pending value while its key equals this group's. Once groupby_next has moved on from
// A to B, an old A group compares A with B and ends without taking the value, so groups must be
// read before the groupby is advanced.
OvObject *grouper_next(OvObject *op)
{
    GrouperObject *g = (GrouperObject *)op;
    GroupbyObject *gb = (GroupbyObject *)g->owner;
    // The source is read only when nothing is pending, so a value left over by groupby_next or by
    // another group comes first.
    if (gb->current_value == nullptr && groupby_step(gb) == 0)
        return nullptr;
    int eq = keys_equal(g->grouper_key, gb->current_key);
    // Covers both a foreign key, which leaves the value pending for groupby_next, and a failed
    // comparison, whose exception is still set.
    if (eq <= 0)
        return nullptr;
    // The comparison may have run code that took the value already.
    OvObject *value = gb->current_value;
    if (value == nullptr)
        return nullptr;
    // The field's reference passes to the caller, so no count changes. Clearing the key as well
    // tells groupby_next to read on instead of comparing a key whose value is gone.
    gb->current_value = nullptr;
    Ov_CLEAR(gb->current_key);
    return value;
}

constexpr char groupby_doc[] =
    "groupby(iterable[, keyfunc]) -> create an iterator which returns\n"
    "(key, sub-iterator) grouped by each value of key(value).\n";

constinit OvTypeObject groupby_type = iterator_type({
    .name = "itertools.groupby",
    .size = sizeof(GroupbyObject),
    .dealloc = dealloc_fields<GroupbyObject, &GroupbyObject::source, &GroupbyObject::key_func,
                              &GroupbyObject::group_key, &GroupbyObject::current_key,
                              &GroupbyObject::current_value>,
    .traverse = traverse_fields<GroupbyObject, &GroupbyObject::source, &GroupbyObject::key_func,
                                &GroupbyObject::group_key, &GroupbyObject::current_key,
                                &GroupbyObject::current_value>,
    .next = groupby_next,
    .new_ = groupby_new,
    .doc = groupby_doc,
});

constinit OvTypeObject grouper_type = iterator_type({
    .name = "itertools._grouper",
    .size = sizeof(GrouperObject),
    .dealloc = dealloc_fields<GrouperObject, &GrouperObject::owner, &GrouperObject::grouper_key>,
    .traverse = traverse_fields<GrouperObject, &GrouperObject::owner, &GrouperObject::grouper_key>,
    .next = grouper_next,
    .new_ = nullptr,
    .doc = nullptr,
    .subclassable = false,
});

// ---- tee and its shared buffer ----

// Values one link of a tee chain holds.
constexpr int LINK_CELLS = 57;

// One link in a forward chain of buffers shared by tee iterators. An iterator holds the link it is
// reading and each link holds the one after it, so a link is freed once the slowest iterator has
// left it. Memory use therefore follows the distance between the fastest and the slowest iterator.
struct TeeDataObject {
    OvObject_HEAD
    OvObject *source;
    // Number of cells in use. The cells from this index on are uninitialised and must not be read.
    int32_t filled;
    // Set while the source is running on behalf of this link.
    int32_t busy;
    // Null until some iterator runs past the last cell of this link.
    OvObject *next_link;
    OvObject *values[LINK_CELLS];
};

// A reading position within the shared chain; the values themselves live in the links.
struct TeeObject {
    OvObject_HEAD
    TeeDataObject *link;
    // Index of the next cell to read, from 0 to LINK_CELLS. The top value means the link is used
    // up and the next call steps to its follower.
    int32_t position;
    OvObject *weakreflist;
};

extern OvTypeObject teedata_type;
extern OvTypeObject tee_type;

// Each link keeps its own reference to the one source, so the source outlives the earlier links.
// All fields but the cells are set before tracking; with filled at 0, the cells are not visited.
TeeDataObject *new_link(OvObject *source)
{
    TeeDataObject *link = OvObject_GC_New(TeeDataObject, &teedata_type);
    if (link == nullptr)
        return nullptr;
    Ov_INCREF(source);
    link->source = source;
    link->filled = 0;
    link->busy = 0;
    link->next_link = nullptr;
    OvObject_GC_Track(link);
    return link;
}

// Value i of a link (new reference), reading it from the source when it is the next one.
// Null at the end or on error.
OvObject *link_value(TeeDataObject *link, int i)
{
    // Another iterator has already fetched this value, so it is shared without touching the
    // source. If one has read cells 0 and 1, filled is 2, and a second at position 0 is served
    // from the buffer.
    if (i < link->filled) {
        OvObject *v = link->values[i];
        Ov_INCREF(v);
        return v;
    }
    // A link emptied by the collector has nothing more to give.
    if (i != link->filled || link->source == nullptr)
        return nullptr;
    // The source is calling back into a tee of itself. Reading on would let the inner and the
    // outer call both claim cell i, so this raises instead.
    if (link->busy) {
        OvErr_SetString(OvExc_RuntimeError, "cannot re-enter the tee iterator");
        return nullptr;
    }
    // The source's code could drop the last iterator on this link, and the fields are still needed
    // after the call.
    Ov_INCREF(link);
    link->busy = 1;
    OvObject *v = next_of(link->source);
    link->busy = 0;
    // The link may have been cleared while the source ran. The value then still goes to this
    // caller but is not buffered in an emptied link.
    if (v != nullptr && link->filled == i && link->source != nullptr) {
        // The cell is written before filled grows, so the collector never visits an unset cell.
        // The value then needs two references, one for the cell and one for the caller.
        link->values[i] = v;
        link->filled++;
        Ov_INCREF(v);
    }
    Ov_DECREF(link);
    return v;
}

// Drops a link's hold on the rest of its chain. Links nobody else holds are freed one by one
// in a loop, so a long chain never deepens the native stack.
void release_chain(TeeDataObject *link)
{
    // Detached from the link first, so that nothing run by the releases below can reach the chain
    // through it.
    OvObject *next = link->next_link;
    link->next_link = nullptr;
    // A count of 1 means only the chain itself holds the link. The walk stops at the first link
    // that some iterator is still reading, because everything after it is still needed.
    while (next != nullptr && Ov_TYPE(next) == &teedata_type && Ov_REFCNT(next) == 1) {
        TeeDataObject *n = (TeeDataObject *)next;
        // Takes over the link's reference to its follower and cuts the connection, so that freeing
        // the link finds no chain to descend into. For 1000 unread links this makes 1000 turns of
        // the loop instead of 1000 nested deallocations.
        next = n->next_link;
        n->next_link = nullptr;
        Ov_DECREF(n);
    }
    // What is left is null or a link with another holder, which merely loses one reference.
    Ov_XDECREF(next);
}

// Serves both the collector and the deallocator. With the source null and filled at 0, link_value
// afterwards reports an end for any position.
int teedata_clear(OvObject *op)
{
    TeeDataObject *link = (TeeDataObject *)op;
    Ov_CLEAR(link->source);
    while (link->filled > 0) {
        // The count drops before the cell is cleared, so code run by the release never sees the
        // cell as in use.
        link->filled--;
        Ov_CLEAR(link->values[link->filled]);
    }
    release_chain(link);
    return 0;
}

int teedata_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    TeeDataObject *link = (TeeDataObject *)op;
    Ov_VISIT(link->source);
    // Only cells in use are visited, since the others were never initialised.
    for (int i = 0; i < link->filled; i++)
        Ov_VISIT(link->values[i]);
    Ov_VISIT(link->next_link);
    return 0;
}

OvObject *tee_next(OvObject *op)
{
    TeeObject *to = (TeeObject *)op;
    TeeDataObject *link = to->link;
    if (link == nullptr)
        return nullptr;
    // The step to the next link is put off until a value is wanted from it. The first iterator to
    // arrive makes the link; later ones find it in next_link and so share the same values.
    if (to->position >= LINK_CELLS) {
        if (link->next_link == nullptr) {
            // A link without a source was emptied by the collector, so there is nothing to build a
            // follower from.
            if (link->source == nullptr)
                return nullptr;
            TeeDataObject *fresh = new_link(link->source);
            if (fresh == nullptr)
                return nullptr;
            link->next_link = (OvObject *)fresh;
        }
        TeeDataObject *next = (TeeDataObject *)link->next_link;
        // The old link holds the follower, so a reference is needed before the old one is dropped,
        // which may free it. The iterator is fully moved over by then as well.
        Ov_INCREF(next);
        to->link = next;
        to->position = 0;
        Ov_DECREF(link);
        link = next;
    }
    OvObject *v = link_value(link, to->position);
    if (v == nullptr)
        return nullptr;
    // The position moves only on success, so after an error from the source the next call tries
    // the same cell again.
    to->position++;
    return v;
}

// Copies the reading position and shares the link, so the cost does not depend on how much is
// buffered. The unnamed second parameter fits the method table's signature and may be left out by
// direct callers.
OvObject *tee_copy(OvObject *op, OvObject * = nullptr)
{
    TeeObject *to = (TeeObject *)op;
    TeeObject *copy = OvObject_GC_New(TeeObject, &tee_type);
    if (copy == nullptr)
        return nullptr;
    // The link is null once the collector has cleared the original; the copy is then an ended
    // iterator too.
    Ov_XINCREF(to->link);
    copy->link = to->link;
    copy->position = to->position;
    copy->weakreflist = nullptr;
    OvObject_GC_Track(copy);
    return (OvObject *)copy;
}

// A tee over iter(iterable); a tee iterator is copied rather than wrapped.
OvObject *tee_from_iterable(OvObject *iterable)
{
    OvObject *it = OvObject_GetIter(iterable);
    if (it == nullptr)
        return nullptr;
    OvObject *result = nullptr;
    // A tee is its own iterator, so it arrives here unchanged, and a copy shares its buffer
    // instead of putting a second one on top.
    if (OvObject_TypeCheck(it, &tee_type)) {
        result = tee_copy(it);
    } else {
        TeeObject *to = OvObject_GC_New(TeeObject, &tee_type);
        if (to != nullptr) {
            to->link = new_link(it);
            to->position = 0;
            to->weakreflist = nullptr;
            // The object is not yet tracked and owns nothing, so its memory is freed directly
            // without the deallocator.
            if (to->link == nullptr) {
                OvObject_GC_Del(to);
            } else {
                OvObject_GC_Track(to);
                result = (OvObject *)to;
            }
        }
    }
    Ov_DECREF(it);
    return result;
}

OvObject *tee_new(OvTypeObject *, OvObject *args, OvObject *)
{
    OvObject *iterable;
    if (!OvArg_UnpackTuple(args, "tee", 1, 1, &iterable))
        return nullptr;
    return tee_from_iterable(iterable);
}

int tee_clear(OvObject *op)
{
    TeeObject *to = (TeeObject *)op;
    // Weak references are cleared while the object is still whole, before its link goes.
    if (to->weakreflist != nullptr)
        OvObject_ClearWeakRefs(op);
    Ov_CLEAR(to->link);
    return 0;
}

int tee_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((TeeObject *)op)->link);
    return 0;
}

// tee(iterable, n=2): n iterators, each a copy of the one before.
OvObject *itertools_tee(OvObject *, OvObject *args)
{
    OvObject *iterable;
    Ov_ssize_t n = 2;
    if (!OvArg_ParseTuple(args, "O|n", &iterable, &n))
        return nullptr;
    if (n < 0) {
        OvErr_SetString(OvExc_ValueError, "n must be >= 0");
        return nullptr;
    }
    // For n of 0 the empty tuple returns before the iterable is looked at, so tee(5, 0) gives ()
    // although 5 cannot be iterated.
    OvObject *result = OvTuple_New(n);
    if (result == nullptr || n == 0)
        return result;
    OvObject *it = OvObject_GetIter(iterable);
    if (it == nullptr) {
        Ov_DECREF(result);
        return nullptr;
    }
    OvObject *first = it;
    // An iterator that can already copy itself is used as the first result directly, with no
    // buffer around it.
    if (!OvObject_HasAttrString(it, "__copy__")) {
        first = tee_from_iterable(it);
        Ov_DECREF(it);
        if (first == nullptr) {
            Ov_DECREF(result);
            return nullptr;
        }
    }
    // The tuple takes over this reference, so from here on releasing the tuple on failure also
    // releases every iterator made so far.
    OvTuple_SET_ITEM(result, 0, first);
    for (Ov_ssize_t i = 1; i < n; i++) {
        // Copies are made before any of them is advanced, so all n start at the same value.
        OvObject *copy = OvObject_CallMethod(OvTuple_GET_ITEM(result, i - 1), "__copy__", nullptr);
        if (copy == nullptr) {
            Ov_DECREF(result);
            return nullptr;
        }
        OvTuple_SET_ITEM(result, i, copy);
    }
    return result;
}

OvMethodDef tee_methods[] = {
    {"__copy__", tee_copy, METH_NOARGS, "Returns an independent iterator."},
    {nullptr, nullptr, 0, nullptr},
};

// Adds the two slots that IteratorSpec has no field for. The clearing slot lets the collector
// break a cycle that runs through the buffer, and the offset tells the runtime where the weak
// reference list sits.
constexpr OvTypeObject make_tee_type()
{
    OvTypeObject t = iterator_type({
        .name = "itertools.tee",
        .size = sizeof(TeeObject),
        .dealloc = clear_and_free<tee_clear>,
        .traverse = tee_traverse,
        .next = tee_next,
        .new_ = tee_new,
        .doc = "Iterator wrapped to make it copyable",
        .methods = tee_methods,
        .subclassable = false,
    });
    t.tp_clear = tee_clear;
    t.tp_weaklistoffset = offsetof(TeeObject, weakreflist);
    return t;
}

constinit OvTypeObject tee_type = make_tee_type();

// The link type: no constructor and no iteration. Its type pointer is set by the module's
// init, before anything else there runs.
constexpr OvTypeObject make_teedata_type()
{
    OvTypeObject t{};
    t.ob_refcnt = 1;
    t.ob_type = nullptr;
    t.tp_name = "itertools.tee_dataobject";
    t.tp_basicsize = sizeof(TeeDataObject);
    // The deallocator also runs the clearing function, which is what keeps the freeing of a long
    // chain from nesting.
    t.tp_dealloc = clear_and_free<teedata_clear>;
    t.tp_getattro = OvObject_GenericGetAttr;
    t.tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC;
    t.tp_doc = "Data container common to multiple tee objects.";
    t.tp_traverse = teedata_traverse;
    t.tp_clear = teedata_clear;
    t.tp_free = OvObject_GC_Del;
    return t;
}

constinit OvTypeObject teedata_type = make_teedata_type();

constexpr char tee_function_doc[] = "tee(iterable, n=2) --> tuple of n independent iterators.";

// ---- cycle ----

struct CycleObject {
    OvObject_HEAD
    OvObject *source;
    // List of the items seen in the first pass, in order; afterwards it is the source of every
    // later pass.
    OvObject *saved;
    // Set to 1 once source runs over the saved list.
    int32_t replaying;
};

extern OvTypeObject cycle_type;

OvObject *cycle_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    OvObject *iterable;
    if (!refuse_keywords(type, &cycle_type, kwds, "cycle()") ||
        !OvArg_UnpackTuple(args, "cycle", 1, 1, &iterable))
        return nullptr;
    OvObject *it = OvObject_GetIter(iterable);
    if (it == nullptr)
        return nullptr;
    OvObject *saved = OvList_New(0);
    if (saved == nullptr) {
        Ov_DECREF(it);
        return nullptr;
    }
    // Both new references are passed along, so a failed allocation releases the iterator and the
    // list together.
    CycleObject *lz = alloc_or_release<CycleObject>(type, it, saved);
    if (lz == nullptr)
        return nullptr;
    lz->source = it;
    lz->saved = saved;
    lz->replaying = 0;
    return (OvObject *)lz;
}

// For 'AB' the first pass returns A and B and saves them. When the source ends, an iterator over
// the saved list replaces it and the loop tries again, giving A; each further end makes another
// such iterator. The source is held while it runs, because a re-entrant call can replace it.
OvObject *cycle_next(OvObject *op)
{
    CycleObject *lz = (CycleObject *)op;
    for (;;) {
        OvObject *item = next_of_held(lz->source);
        if (item != nullptr) {
            // Items are saved in the first pass only. Appending during a replay would lengthen the
            // very list being iterated.
            if (!lz->replaying && OvList_Append(lz->saved, item) < 0) {
                Ov_DECREF(item);
                return nullptr;
            }
            return item;
        }
        // A failure ends the call with its exception, and an empty list ends the iteration;
        // without the second test, cycle([]) would loop here for ever.
        if (OvErr_Occurred() != nullptr || OvList_GET_SIZE(lz->saved) == 0)
            return nullptr;
        // The first pass is over: replay what it saw, for ever.
        OvObject *it = OvObject_GetIter(lz->saved);
        if (it == nullptr)
            return nullptr;
        // The field is switched before the old iterator is released, as that release may run code
        // that uses this object.
        OvObject *old = lz->source;
        lz->source = it;
        Ov_DECREF(old);
        lz->replaying = 1;
    }
}

constinit OvTypeObject cycle_type = iterator_type({
    .name = "itertools.cycle",
    .size = sizeof(CycleObject),
    .dealloc = dealloc_fields<CycleObject, &CycleObject::source, &CycleObject::saved>,
    .traverse = traverse_fields<CycleObject, &CycleObject::source, &CycleObject::saved>,
    .next = cycle_next,
    .new_ = cycle_new,
    .doc = "cycle(iterable) --> cycle object\n"
           "\n"
           "Return elements from the iterable until it is exhausted.\n"
           "Then repeat the sequence indefinitely.",
});

// ---- dropwhile and takewhile ----

// Both hold a predicate, the source and one flag: dropwhile's "passing" (the predicate has
// been false once), takewhile's "stopped".
struct WhileObject {
    OvObject_HEAD
    OvObject *predicate;
    OvObject *source;
    // Goes from 0 to 1 once and is never reset.
    int32_t flag;
};

extern OvTypeObject dropwhile_type;
extern OvTypeObject takewhile_type;

// The truth of predicate(item): 1, 0, or -1 on error.
int predicate_holds(OvObject *predicate, OvObject *item)
{
    OvObject *r = OvObject_CallFunctionObjArgs(predicate, item, nullptr);
    if (r == nullptr)
        return -1;
    // A truth test that fails gives -1 as well, so callers handle both kinds of error in one
    // place.
    int t = OvObject_IsTrue(r);
    Ov_DECREF(r);
    return t;
}

OvObject *dropwhile_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    return callable_source_new<WhileObject, &WhileObject::predicate>(type, &dropwhile_type, args,
                                                                    kwds, "dropwhile", "dropwhile()");
}

OvObject *dropwhile_next(OvObject *op)
{
    WhileObject *lz = (WhileObject *)op;
    for (;;) {
        OvObject *item = next_of(lz->source);
        // Once the flag is set the predicate is no longer called. With x < 3 over 1, 3, 2 the 1 is
        // dropped, the 3 sets the flag and is returned, and the 2 is returned untested.
        if (item == nullptr || lz->flag)
            return item;
        int t = predicate_holds(lz->predicate, item);
        if (t == 0) {
            lz->flag = 1;
            return item;
        }
        // Reached for a dropped item and for a predicate error alike; only the error leaves the
        // loop.
        Ov_DECREF(item);
        if (t < 0)
            return nullptr;
    }
}

OvObject *takewhile_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    return callable_source_new<WhileObject, &WhileObject::predicate>(type, &takewhile_type, args,
                                                                    kwds, "takewhile", "takewhile()");
}

// The item that ends the run has already left the source and is lost to others who share it. With
// x < 3 over 1, 3, 2 this returns 1, takes and drops 3, and leaves 2 unread.
OvObject *takewhile_next(OvObject *op)
{
    WhileObject *lz = (WhileObject *)op;
    if (lz->flag)
        return nullptr;
    OvObject *item = next_of(lz->source);
    if (item == nullptr)
        return nullptr;
    int t = predicate_holds(lz->predicate, item);
    if (t > 0)
        return item;
    Ov_DECREF(item);
    // A predicate error does not set the flag, so a later call goes on with the next item.
    if (t == 0)
        lz->flag = 1;
    return nullptr;
}

constinit OvTypeObject dropwhile_type = iterator_type({
    .name = "itertools.dropwhile",
    .size = sizeof(WhileObject),
    .dealloc = dealloc_fields<WhileObject, &WhileObject::predicate, &WhileObject::source>,
    .traverse = traverse_fields<WhileObject, &WhileObject::predicate, &WhileObject::source>,
    .next = dropwhile_next,
    .new_ = dropwhile_new,
    .doc = "dropwhile(predicate, iterable) --> dropwhile object\n"
           "\n"
           "Drop items from the iterable while predicate(item) is true.\n"
           "Afterwards, return every element until the iterable is exhausted.",
});

constinit OvTypeObject takewhile_type = iterator_type({
    .name = "itertools.takewhile",
    .size = sizeof(WhileObject),
    .dealloc = dealloc_fields<WhileObject, &WhileObject::predicate, &WhileObject::source>,
    .traverse = traverse_fields<WhileObject, &WhileObject::predicate, &WhileObject::source>,
    .next = takewhile_next,
    .new_ = takewhile_new,
    .doc = "takewhile(predicate, iterable) --> takewhile object\n"
           "\n"
           "Return successive entries from an iterable as long as the \n"
           "predicate evaluates to true for each entry.",
});

// ---- islice ----

struct IsliceObject {
    // Positions count items of the source from 0. The source field becomes null when the slice is
    // finished.
    OvObject_HEAD
    OvObject *source;
    // Position of the next item to return; the items before it are read and dropped.
    Ov_ssize_t next_index;
    // Position at which to end, or -1 for no limit.
    Ov_ssize_t stop;
    Ov_ssize_t step;
    // Items read from the source so far, which is also the position of the next one it will give.
    Ov_ssize_t consumed;
};

extern OvTypeObject islice_type;

constexpr char islice_stop_message[] =
    "Stop argument for islice() must be None or an integer: 0 <= x <= maxint.";

// An index argument as an Ov_ssize_t; a failed conversion gives -1, its error cleared.
Ov_ssize_t islice_index(OvObject *arg)
{
    Ov_ssize_t v = OvInt_AsSsize_t(arg);
    // Folding failures into -1 lets the range checks in islice_new catch them, so an argument of
    // the wrong type or size is reported as a ValueError.
    if (v == -1 && OvErr_Occurred() != nullptr)
        OvErr_Clear();
    return v;
}

// The stop argument: -1 for None; -1 given or failed is refused. False with the error set.
bool islice_stop(OvObject *arg, Ov_ssize_t *stop)
{
    if (arg == Ov_None) {
        *stop = -1;
        return true;
    }
    *stop = islice_index(arg);
    if (*stop == -1) {
        OvErr_SetString(OvExc_ValueError, islice_stop_message);
        return false;
    }
    return true;
}

OvObject *islice_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    OvObject *iterable, *a1 = nullptr, *a2 = nullptr, *a3 = nullptr;
    if (!refuse_keywords(type, &islice_type, kwds, "islice()") ||
        !OvArg_UnpackTuple(args, "islice", 2, 4, &iterable, &a1, &a2, &a3))
        return nullptr;
    Ov_ssize_t start = 0, stop, step = 1;
    // With two arguments the second is the stop: islice(it, 5). With three or four, the second is
    // the start.
    if (a2 == nullptr) {
        if (!islice_stop(a1, &stop))
            return nullptr;
    } else {
        if (a1 != Ov_None)
            start = islice_index(a1);
        if (!islice_stop(a2, &stop))
            return nullptr;
    }
    // A stop of -1 can only come from None at this point, since islice_stop refuses it otherwise.
    // Values below it, such as -2, are caught here along with a negative or unconvertible start.
    if (start < 0 || stop < -1) {
        OvErr_SetString(OvExc_ValueError,
                        "Indices for islice() must be None or an integer: 0 <= x <= maxint.");
        return nullptr;
    }
    // An unconvertible step becomes -1 and fails the test below, just as 0 does.
    if (a3 != nullptr && a3 != Ov_None)
        step = islice_index(a3);
    if (step < 1) {
        OvErr_SetString(OvExc_ValueError, "Step for islice() must be a positive integer or None.");
        return nullptr;
    }
    OvObject *it = OvObject_GetIter(iterable);
    if (it == nullptr)
        return nullptr;
    IsliceObject *lz = alloc_or_release<IsliceObject>(type, it);
    if (lz == nullptr)
        return nullptr;
    lz->source = it;
    lz->next_index = start;
    lz->stop = stop;
    lz->step = step;
    lz->consumed = 0;
    return (OvObject *)lz;
}

// Skips to next_index, then returns one item. For islice(it, 2, 7, 3) the first call skips
// positions 0 and 1, returns 2 and sets next_index to 5. The second skips 3 and 4, returns 5 and
// caps 8 at the stop, 7. The third skips 6 and ends. Seven items have then been read: the cap
// keeps the slice from reading past its stop.
OvObject *islice_next(OvObject *op)
{
    IsliceObject *lz = (IsliceObject *)op;
    OvObject *it = lz->source;
    if (it == nullptr)
        return nullptr;
    // Held throughout: code the source runs may re-enter and finish this islice.
    Ov_INCREF(it);
    OvObject *item = nullptr;
    while (lz->consumed < lz->next_index) {
        item = next_of(it);
        if (item == nullptr)
            goto finish;
        Ov_DECREF(item);
        lz->consumed++;
    }
    // Tested after the skipping, so a start beyond the stop still uses up items: islice(it, 5, 3)
    // reads five and returns none.
    if (lz->stop != -1 && lz->consumed >= lz->stop)
        goto finish;
    item = next_of(it);
    if (item == nullptr)
        goto finish;
    lz->consumed++;
    // A position past the largest index can never be reached: it saturates there, or at
    // the stop.
    if (__builtin_add_overflow(lz->next_index, lz->step, &lz->next_index))
        lz->next_index = lz->stop != -1 ? lz->stop : OV_SSIZE_T_MAX;
    else if (lz->stop != -1 && lz->next_index > lz->stop)
        lz->next_index = lz->stop;
    Ov_DECREF(it);
    return item;

// Reached at the stop, at the source's end and on its errors; an exception stays pending. Giving
// up the source now frees it even if the slice object lives on.
finish:
    // Once finished the source is never read again.
    Ov_DECREF(it);
    Ov_CLEAR(lz->source);
    return nullptr;
}

constinit OvTypeObject islice_type = iterator_type({
    .name = "itertools.islice",
    .size = sizeof(IsliceObject),
    .dealloc = dealloc_fields<IsliceObject, &IsliceObject::source>,
    .traverse = traverse_fields<IsliceObject, &IsliceObject::source>,
    .next = islice_next,
    .new_ = islice_new,
    .doc = "islice(iterable, [start,] stop [, step]) --> islice object\n"
           "\n"
           "Return an iterator whose next() method returns selected values from an\n"
           "iterable.  If start is specified, will skip all preceding elements;\n"
           "otherwise, start defaults to zero.  Step defaults to one.  If\n"
           "specified as another value, step determines how many values are \n"
           "skipped between successive calls.  Works like a slice() on a list\n"
           "but returns an iterator.",
});

// ---- starmap and imap ----

struct StarmapObject {
    OvObject_HEAD
    OvObject *function;
    OvObject *source;
};

extern OvTypeObject starmap_type;

OvObject *starmap_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    return callable_source_new<StarmapObject, &StarmapObject::function>(type, &starmap_type, args,
                                                                       kwds, "starmap", "starmap()");
}

OvObject *starmap_next(OvObject *op)
{
    StarmapObject *lz = (StarmapObject *)op;
    OvObject *args = next_of(lz->source);
    if (args == nullptr)
        return nullptr;
    // The call below needs a real tuple of arguments, so any other sequence or iterable is
    // converted; an exact tuple is used as it is.
    if (!OvTuple_CheckExact(args)) {
        OvObject *t = OvSequence_Tuple(args);
        Ov_DECREF(args);
        if (t == nullptr)
            return nullptr;
        args = t;
    }
    OvObject *result = OvObject_Call(lz->function, args, nullptr);
    Ov_DECREF(args);
    return result;
}

constinit OvTypeObject starmap_type = iterator_type({
    .name = "itertools.starmap",
    .size = sizeof(StarmapObject),
    .dealloc = dealloc_fields<StarmapObject, &StarmapObject::function, &StarmapObject::source>,
    .traverse = traverse_fields<StarmapObject, &StarmapObject::function, &StarmapObject::source>,
    .next = starmap_next,
    .new_ = starmap_new,
    .doc = "starmap(function, sequence) --> starmap object\n"
           "\n"
           "Return an iterator whose values are returned from the function evaluated\n"
           "with an argument tuple taken from the given sequence.",
});

// Holds one iterator per argument after the function, in argument order.
struct ImapObject {
    OvObject_HEAD
    OvObject *sources;
    // None means the argument tuples themselves are the results.
    OvObject *function;
};

extern OvTypeObject imap_type;

// A tuple of iter(args[i]) for i from `from` on. A TypeError of argument k (from 1) is
// reported with `message`, which formats k, when one is given.
OvObject *iterators_of(OvObject *args, Ov_ssize_t from, const char *message)
{
    Ov_ssize_t n = OvTuple_GET_SIZE(args) - from;
    OvObject *sources = OvTuple_New(n);
    if (sources == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *it = OvObject_GetIter(OvTuple_GET_ITEM(args, from + i));
        if (it == nullptr) {
            // Only a TypeError is reworded; an exception of another kind raised by an argument's
            // own code passes through unchanged. With `from` at 0, a bad second argument is
            // reported as number 2.
            if (message != nullptr && _OvErr_PendingIs(OvExc_TypeError))
                OvErr_Format(OvExc_TypeError, message, i + 1);
            // The slots not yet filled are null, so releasing the tuple drops just the iterators
            // made so far.
            Ov_DECREF(sources);
            return nullptr;
        }
        OvTuple_SET_ITEM(sources, i, it);
    }
    return sources;
}

OvObject *imap_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    if (!refuse_keywords(type, &imap_type, kwds, "imap()"))
        return nullptr;
    if (OvTuple_GET_SIZE(args) < 2) {
        OvErr_SetString(OvExc_TypeError, "imap() must have at least two arguments.");
        return nullptr;
    }
    OvObject *sources = iterators_of(args, 1, nullptr);
    if (sources == nullptr)
        return nullptr;
    ImapObject *lz = alloc_or_release<ImapObject>(type, sources);
    if (lz == nullptr)
        return nullptr;
    lz->sources = sources;
    // The argument tuple only lends the function, so a reference is added for the field.
    lz->function = OvTuple_GET_ITEM(args, 0);
    Ov_INCREF(lz->function);
    return (OvObject *)lz;
}

OvObject *imap_next(OvObject *op)
{
    ImapObject *lz = (ImapObject *)op;
    Ov_ssize_t n = OvTuple_GET_SIZE(lz->sources);
    OvObject *args = OvTuple_New(n);
    if (args == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < n; i++) {
        // The first input to end ends the call, and values already taken from inputs before it are
        // dropped: imap(f, [1, 2], [3]) calls f(1, 3), then reads 2 and discards it.
        OvObject *v = OvIter_Next(OvTuple_GET_ITEM(lz->sources, i));
        if (v == nullptr) {
            Ov_DECREF(args);
            return nullptr;
        }
        OvTuple_SET_ITEM(args, i, v);
    }
    // With no function the freshly built tuple goes straight to the caller, together with its
    // reference.
    if (lz->function == Ov_None)
        return args;
    OvObject *result = OvObject_Call(lz->function, args, nullptr);
    Ov_DECREF(args);
    return result;
}

constinit OvTypeObject imap_type = iterator_type({
    .name = "itertools.imap",
    .size = sizeof(ImapObject),
    .dealloc = dealloc_fields<ImapObject, &ImapObject::sources, &ImapObject::function>,
    .traverse = traverse_fields<ImapObject, &ImapObject::sources, &ImapObject::function>,
    .next = imap_next,
    .new_ = imap_new,
    .doc = "imap(func, *iterables) --> imap object\n"
           "\n"
           "Make an iterator that computes the function using arguments from\n"
           "each of the iterables.  Like map() except that it returns\n"
           "an iterator instead of a list and that it stops when the shortest\n"
           "iterable is exhausted instead of filling in None for shorter\n"
           "iterables.",
});

// ---- chain ----

struct ChainObject {
    // The two levels of iteration: the iterables still to come, and the one being read.
    OvObject_HEAD
    OvObject *inputs;
    // Iterator over the current iterable; null before the first and between two of them.
    OvObject *active;
};

extern OvTypeObject chain_type;

// Shared by both constructors. chain(p, q) iterates its own argument tuple, while from_iterable
// iterates the given object, which may produce its iterables one at a time.
OvObject *chain_over(OvTypeObject *type, OvObject *iterable)
{
    OvObject *inputs = OvObject_GetIter(iterable);
    if (inputs == nullptr)
        return nullptr;
    ChainObject *lz = alloc_or_release<ChainObject>(type, inputs);
    if (lz == nullptr)
        return nullptr;
    lz->inputs = inputs;
    lz->active = nullptr;
    return (OvObject *)lz;
}

OvObject *chain_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    if (!refuse_keywords(type, &chain_type, kwds, "chain()"))
        return nullptr;
    return chain_over(type, args);
}

OvObject *chain_from_iterable(OvObject *cls, OvObject *iterable)
{
    // As a class method this receives the class it was called on, so a subclass gets an instance
    // of its own kind.
    return chain_over((OvTypeObject *)cls, iterable);
}

// For chain('AB', 'C') the first turn opens 'AB' and returns A, and the next call returns B. The
// call after that sees 'AB' end, clears active and goes round to open 'C'. Both iterators are held
// while they run, because a re-entrant call can clear either field.
OvObject *chain_next(OvObject *op)
{
    ChainObject *lz = (ChainObject *)op;
    while (lz->inputs != nullptr) {
        if (lz->active == nullptr) {
            OvObject *iterable = next_of_held(lz->inputs);
            if (iterable == nullptr)
                break;
            OvObject *active = OvObject_GetIter(iterable);
            Ov_DECREF(iterable);
            // An input that cannot be iterated leaves the loop with its exception pending and
            // finishes the chain, unlike an error raised while reading an iterable.
            if (active == nullptr)
                break;
            // Usually null, but a re-entrant call may have opened an iterable in the meantime; its
            // iterator is then released and not leaked.
            OvObject *old = lz->active;
            lz->active = active;
            Ov_XDECREF(old);
        }
        OvObject *item = next_of_held(lz->active);
        if (item != nullptr)
            return item;
        // An error of the current iterable leaves the chain where it is.
        if (OvErr_Occurred() != nullptr)
            return nullptr;
        Ov_CLEAR(lz->active);
    }
    // The inputs ended or failed: the chain is finished for good.
    Ov_CLEAR(lz->inputs);
    return nullptr;
}

OvMethodDef chain_methods[] = {
    {"from_iterable", chain_from_iterable, METH_O | METH_CLASS,
     "chain.from_iterable(iterable) --> chain object\n"
     "\n"
     "Alternate chain() constructor taking a single iterable argument\n"
     "that evaluates lazily."},
    {nullptr, nullptr, 0, nullptr},
};

constinit OvTypeObject chain_type = iterator_type({
    .name = "itertools.chain",
    .size = sizeof(ChainObject),
    .dealloc = dealloc_fields<ChainObject, &ChainObject::inputs, &ChainObject::active>,
    .traverse = traverse_fields<ChainObject, &ChainObject::inputs, &ChainObject::active>,
    .next = chain_next,
    .new_ = chain_new,
    .doc = "chain(*iterables) --> chain object\n"
           "\n"
           "Return a chain object whose .next() method returns elements from the\n"
           "first iterable until it is exhausted, then elements from the next\n"
           "iterable, until all of the iterables are exhausted.",
    .methods = chain_methods,
});

// ---- product ----

struct ProductObject {
    // Holds the inputs in full as tuples, so each input must be finite.
    OvObject_HEAD
    OvObject *pools;
    // For each position, the index of its current item within its pool.
    Ov_ssize_t *indices;
    // The last tuple handed out, kept for refilling; null before the first call.
    OvObject *result;
    int32_t stopped;
};

OvObject *product_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    Ov_ssize_t repeat = 1;
    if (kwds != nullptr) {
        static const char *kwlist[] = {"repeat", nullptr};
        // Keywords are parsed against an empty tuple because every positional argument is a pool.
        // Only `repeat` is accepted by name.
        OvObject *none = OvTuple_New(0);
        if (none == nullptr)
            return nullptr;
        int ok = OvArg_ParseTupleAndKeywords(none, kwds, "|n:product", (char **)kwlist, &repeat);
        Ov_DECREF(none);
        if (!ok)
            return nullptr;
        if (repeat < 0) {
            OvErr_SetString(OvExc_ValueError, "repeat argument cannot be negative");
            return nullptr;
        }
    }
    Ov_ssize_t nargs = 0;
    // A repeat of 0 leaves nargs at 0, which avoids a division by zero below and ignores the
    // arguments. With no pools the product is a single empty tuple.
    if (repeat != 0) {
        nargs = OvTuple_GET_SIZE(args);
        // Dividing first shows that nargs * repeat entries fit without computing a product that
        // could overflow.
        if (nargs > OV_SSIZE_T_MAX / (Ov_ssize_t)sizeof(Ov_ssize_t) / repeat) {
            OvErr_SetString(OvExc_OverflowError, "repeat argument too large");
            return nullptr;
        }
    }
    Ov_ssize_t npools = nargs * repeat;
    Ov_ssize_t *indices = new_indices(npools);
    if (indices == nullptr)
        return nullptr;
    OvObject *pools = OvTuple_New(npools);
    if (pools == nullptr)
        goto fail;
    for (Ov_ssize_t i = 0; i < nargs; i++) {
        OvObject *pool = OvSequence_Tuple(OvTuple_GET_ITEM(args, i));
        if (pool == nullptr)
            goto fail;
        OvTuple_SET_ITEM(pools, i, pool);
        indices[i] = 0;
    }
    // Later repetitions share the tuples of the first. With two arguments and repeat=3 there are
    // six positions: position 2 takes the pool of position 0, and position 4 takes it from
    // position 2. The inputs are thus read once.
    for (Ov_ssize_t i = nargs; i < npools; i++) {
        OvObject *pool = OvTuple_GET_ITEM(pools, i - nargs);
        Ov_INCREF(pool);
        OvTuple_SET_ITEM(pools, i, pool);
        indices[i] = 0;
    }
    {
        // Declared in a block of its own because a goto may not jump past an initialised variable
        // that is still in scope at the label.
        ProductObject *lz = (ProductObject *)type->tp_alloc(type, 0);
        if (lz == nullptr)
            goto fail;
        lz->pools = pools;
        lz->indices = indices;
        lz->result = nullptr;
        lz->stopped = 0;
        return (OvObject *)lz;
    }
fail:
    // A tuple that is only partly filled may be released as well, since its remaining slots are
    // null.
    OvMem_Free(indices);
    Ov_XDECREF(pools);
    return nullptr;
}

// The deallocation the four combinatoric types share: their input tuple (or tuple of pools),
// their last result and their index arrays.
void release_combinatoric(OvObject *op, OvObject *pool, OvObject *result, Ov_ssize_t *indices,
                          Ov_ssize_t *cycles = nullptr)
{
    // Untracked before its references are dropped, for the same reason as in dealloc_fields.
    OvObject_GC_UnTrack(op);
    Ov_XDECREF(pool);
    Ov_XDECREF(result);
    OvMem_Free(indices);
    // Null for all but permutations, and freeing null does nothing.
    OvMem_Free(cycles);
    Ov_TYPE(op)->tp_free(op);
}

void product_dealloc(OvObject *op)
{
    ProductObject *lz = (ProductObject *)op;
    release_combinatoric(op, lz->pools, lz->result, lz->indices);
}

// The first call builds the tuple of first items; later calls advance the indices and rewrite only
// the positions that changed.
OvObject *product_next(OvObject *op)
{
    ProductObject *lz = (ProductObject *)op;
    if (lz->stopped)
        return nullptr;
    OvObject *pools = lz->pools;
    Ov_ssize_t npools = OvTuple_GET_SIZE(pools);
    if (lz->result == nullptr) {
        for (Ov_ssize_t i = 0; i < npools; i++) {
            // One empty pool makes the whole product empty; this also ensures that item 0 exists
            // in the loop below.
            if (OvTuple_GET_SIZE(OvTuple_GET_ITEM(pools, i)) == 0)
                goto empty;
        }
        OvObject *result = OvTuple_New(npools);
        if (result == nullptr)
            goto empty;
        lz->result = result;
        for (Ov_ssize_t i = 0; i < npools; i++) {
            OvObject *item = OvTuple_GET_ITEM(OvTuple_GET_ITEM(pools, i), 0);
            Ov_INCREF(item);
            OvTuple_SET_ITEM(result, i, item);
        }
    } else {
        if (!own_result(&lz->result))
            goto empty;
        OvObject *result = lz->result;
        // Odometer order: the rightmost position turns fastest.
        Ov_ssize_t i = npools - 1;
        // For product('ab', range(3)) at indices (0, 2), the right index becomes 3, wraps to 0 and
        // carries on to the left; that one becomes 1 and the loop stops, giving ('b', 0). An index
        // that did not wrap ends the carry.
        for (; i >= 0; i--) {
            OvObject *pool = OvTuple_GET_ITEM(pools, i);
            Ov_ssize_t k = ++lz->indices[i];
            if (k == OvTuple_GET_SIZE(pool))
                k = lz->indices[i] = 0;
            OvObject *item = OvTuple_GET_ITEM(pool, k);
            Ov_INCREF(item);
            replace_item(result, i, item);
            if (k != 0)
                break;
        }
        // Every position wrapped, so the last tuple had already been given out. This also ends a
        // product of no pools after its one empty tuple.
        if (i < 0)
            goto empty;
        keep_tracked(result);
    }
    // One reference stays with the generator and one goes to the caller, which is what own_result
    // examines on the next call.
    Ov_INCREF(lz->result);
    return lz->result;

empty:
    // A failed allocation comes here too, so after a MemoryError the generator stays finished.
    lz->stopped = 1;
    return nullptr;
}

constinit OvTypeObject product_type = iterator_type({
    .name = "itertools.product",
    .size = sizeof(ProductObject),
    .dealloc = product_dealloc,
    .traverse = traverse_fields<ProductObject, &ProductObject::pools, &ProductObject::result>,
    .next = product_next,
    .new_ = product_new,
    .doc = "product(*iterables) --> product object\n"
           "\n"
           "Cartesian product of input iterables.  Equivalent to nested for-loops.\n"
           "\n"
           "For example, product(A, B) returns the same as:  ((x,y) for x in A for y in B).\n"
           "The leftmost iterators are in the outermost for-loop, so the output tuples\n"
           "cycle in a manner similar to an odometer (with the rightmost element changing\n"
           "on every iteration).\n"
           "\n"
           "To compute the product of an iterable with itself, specify the number\n"
           "of repetitions with the optional repeat keyword argument. For example,\n"
           "product(A, repeat=4) means the same as product(A, A, A, A).\n"
           "\n"
           "product('ab', range(3)) --> ('a',0) ('a',1) ('a',2) ('b',0) ('b',1) ('b',2)\n"
           "product((0,1), (0,1), (0,1)) --> (0,0,0) (0,0,1) (0,1,0) (0,1,1) (1,0,0) ...",
});

// ---- combinations, combinations_with_replacement, permutations ----

struct CombinationsObject {
    // Used both with and without replacement; the two differ only in how the indices start and
    // advance.
    OvObject_HEAD
    OvObject *pool;
    // r pool positions, rising strictly without replacement and never falling with it.
    Ov_ssize_t *indices;
    OvObject *result;
    Ov_ssize_t r;
    int32_t stopped;
};

struct PermutationsObject {
    OvObject_HEAD
    OvObject *pool;
    // All n pool positions in their current order; the first r of them make up the result.
    Ov_ssize_t *indices;
    // One countdown per result position, telling how many choices remain for it before it starts
    // over.
    Ov_ssize_t *cycles;
    OvObject *result;
    Ov_ssize_t r;
    int32_t stopped;
};

// The first result of the three: a tuple of pool[indices[i]] for i below r.
bool first_selection(OvObject *pool, const Ov_ssize_t *indices, Ov_ssize_t r, OvObject **result)
{
    OvObject *t = OvTuple_New(r);
    if (t == nullptr)
        return false;
    for (Ov_ssize_t i = 0; i < r; i++) {
        OvObject *item = OvTuple_GET_ITEM(pool, indices[i]);
        Ov_INCREF(item);
        OvTuple_SET_ITEM(t, i, item);
    }
    *result = t;
    return true;
}

// Positions from..r-1 of a result the object alone holds take pool[indices[k]].
void refill_selection(OvObject *result, OvObject *pool, const Ov_ssize_t *indices,
                      Ov_ssize_t from, Ov_ssize_t r)
{
    // Positions before `from` still hold the right items, so only the tail is rewritten.
    for (Ov_ssize_t k = from; k < r; k++) {
        OvObject *item = OvTuple_GET_ITEM(pool, indices[k]);
        Ov_INCREF(item);
        replace_item(result, k, item);
    }
    keep_tracked(result);
}

// combinations and combinations_with_replacement share their record and their set-up.
template <bool Replacement>
OvObject *combinations_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"iterable", "r", nullptr};
    OvObject *iterable;
    Ov_ssize_t r;
    if (!OvArg_ParseTupleAndKeywords(args, kwds,
                                     Replacement ? "On:combinations_with_replacement"
                                                 : "On:combinations",
                                     (char **)kwlist, &iterable, &r))
        return nullptr;
    OvObject *pool = OvSequence_Tuple(iterable);
    if (pool == nullptr)
        return nullptr;
    Ov_ssize_t n = OvTuple_GET_SIZE(pool);
    if (r < 0) {
        OvErr_SetString(OvExc_ValueError, "r must be non-negative");
        Ov_DECREF(pool);
        return nullptr;
    }
    // Without replacement nothing can be chosen once r exceeds n. With replacement only an empty
    // pool fails, and only if r is positive. An r of 0 gives one empty tuple in both cases.
    const bool stopped = Replacement ? n == 0 && r > 0 : r > n;
    Ov_ssize_t *indices = new_indices(r, !stopped);
    if (indices == nullptr) {
        Ov_DECREF(pool);
        return nullptr;
    }
    if (!stopped) {
        // Starts from the lowest selection: 0, 0, 0 with replacement and 0, 1, 2 without.
        for (Ov_ssize_t i = 0; i < r; i++)
            indices[i] = Replacement ? 0 : i;
    }
    CombinationsObject *lz = (CombinationsObject *)type->tp_alloc(type, 0);
    if (lz == nullptr) {
        OvMem_Free(indices);
        Ov_DECREF(pool);
        return nullptr;
    }
    lz->pool = pool;
    lz->indices = indices;
    lz->result = nullptr;
    lz->r = r;
    lz->stopped = stopped;
    return (OvObject *)lz;
}

void combinations_dealloc(OvObject *op)
{
    CombinationsObject *lz = (CombinationsObject *)op;
    release_combinatoric(op, lz->pool, lz->result, lz->indices);
}

// Advances to the next selection in index order. Without replacement, for n = 4 and r = 3, (0, 1,
// 3) has its last index at the limit, so the middle one goes from 1 to 2 and the last restarts at
// 3, giving (0, 2, 3). With replacement, for n = 3 and r = 2, (0, 2) raises the first index to 1
// and sets the rest equal to it, giving (1, 1).
template <bool Replacement>
OvObject *combinations_next(OvObject *op)
{
    CombinationsObject *lz = (CombinationsObject *)op;
    if (lz->stopped)
        return nullptr;
    OvObject *pool = lz->pool;
    Ov_ssize_t *indices = lz->indices;
    const Ov_ssize_t n = OvTuple_GET_SIZE(pool), r = lz->r;
    if (lz->result == nullptr) {
        if (!first_selection(pool, indices, r, &lz->result))
            goto empty;
    } else {
        if (!own_result(&lz->result))
            goto empty;
        // The rightmost index that can still move.
        Ov_ssize_t i = r - 1;
        // With replacement any index may reach n - 1. Without it, index i must leave room for
        // those after it, so its limit is i + n - r: for n = 4 and r = 3 the limits are 1, 2 and
        // 3.
        if (Replacement) {
            while (i >= 0 && indices[i] == n - 1)
                i--;
        } else {
            while (i >= 0 && indices[i] == i + n - r)
                i--;
        }
        // All indices are at their limit, so the last selection has been given. With r of 0 this
        // happens on the second call.
        if (i < 0)
            goto empty;
        indices[i]++;
        // The tail restarts at the lowest values the order allows: copies of the raised index, or
        // the numbers directly after it.
        for (Ov_ssize_t j = i + 1; j < r; j++)
            indices[j] = Replacement ? indices[i] : indices[j - 1] + 1;
        refill_selection(lz->result, pool, indices, i, r);
    }
    Ov_INCREF(lz->result);
    return lz->result;

empty:
    lz->stopped = 1;
    return nullptr;
}

OvObject *permutations_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"iterable", "r", nullptr};
    OvObject *iterable, *robj = Ov_None;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|O:permutations", (char **)kwlist, &iterable,
                                     &robj))
        return nullptr;
    OvObject *pool = OvSequence_Tuple(iterable);
    if (pool == nullptr)
        return nullptr;
    // Left out or None, r means permutations of full length.
    Ov_ssize_t n = OvTuple_GET_SIZE(pool), r = n;
    if (robj != Ov_None) {
        r = OvInt_AsSsize_t(robj);
        // -1 is also a legal conversion result, so the pending exception decides; a genuine -1 is
        // refused below with its own message.
        if (r == -1 && OvErr_Occurred() != nullptr) {
            Ov_DECREF(pool);
            return nullptr;
        }
    }
    if (r < 0) {
        OvErr_SetString(OvExc_ValueError, "r must be non-negative");
        Ov_DECREF(pool);
        return nullptr;
    }
    const bool stopped = r > n;
    Ov_ssize_t *indices = new_indices(n);
    // Skipped if the first array failed, so one test covers both allocations; freeing a null array
    // is harmless. This array is only a token when r exceeds n, whereas indices is filled in
    // either case.
    Ov_ssize_t *cycles = indices == nullptr ? nullptr : new_indices(r, !stopped);
    if (cycles == nullptr) {
        OvMem_Free(indices);
        Ov_DECREF(pool);
        return nullptr;
    }
    for (Ov_ssize_t i = 0; i < n; i++)
        indices[i] = i;
    if (!stopped) {
        // Position i can take any of the n - i items not used to its left, so that is where its
        // countdown begins.
        for (Ov_ssize_t i = 0; i < r; i++)
            cycles[i] = n - i;
    }
    PermutationsObject *lz = (PermutationsObject *)type->tp_alloc(type, 0);
    if (lz == nullptr) {
        OvMem_Free(indices);
        OvMem_Free(cycles);
        Ov_DECREF(pool);
        return nullptr;
    }
    lz->pool = pool;
    lz->indices = indices;
    lz->cycles = cycles;
    lz->result = nullptr;
    lz->r = r;
    lz->stopped = stopped;
    return (OvObject *)lz;
}

void permutations_dealloc(OvObject *op)
{
    PermutationsObject *lz = (PermutationsObject *)op;
    release_combinatoric(op, lz->pool, lz->result, lz->indices, lz->cycles);
}

// Trace for n = 3, r = 2, from indices 0 1 2 and cycles 3 2. The second call lowers cycles[1] to 1
// and swaps the last two, giving (0, 2). The third lowers it to 0, which rotates the tail back to
// 0 1 2 and resets the counter to 2. Then cycles[0] drops to 2 and positions 0 and 1 are swapped,
// giving (1, 0).
OvObject *permutations_next(OvObject *op)
{
    PermutationsObject *lz = (PermutationsObject *)op;
    if (lz->stopped)
        return nullptr;
    OvObject *pool = lz->pool;
    Ov_ssize_t *indices = lz->indices, *cycles = lz->cycles;
    const Ov_ssize_t n = OvTuple_GET_SIZE(pool), r = lz->r;
    if (lz->result == nullptr) {
        if (!first_selection(pool, indices, r, &lz->result))
            goto empty;
    } else {
        // An empty pool has just the one empty permutation, which the first call returned.
        if (n == 0 || !own_result(&lz->result))
            goto empty;
        Ov_ssize_t i = r - 1;
        for (; i >= 0; i--) {
            if (--cycles[i] == 0) {
                // indices[i] moves to the end, the rest of the tail one place left.
                Ov_ssize_t first = indices[i];
                // This rotation undoes the swaps made at this position and brings the tail back to
                // its starting order before the position to the left moves.
                for (Ov_ssize_t j = i; j < n - 1; j++)
                    indices[j] = indices[j + 1];
                indices[n - 1] = first;
                cycles[i] = n - i;
            } else {
                // The countdown picks the partner from the end: j runs from n - i - 1 down to 1,
                // so n - j goes from i + 1 to n - 1 and each item of the tail gets its turn at
                // position i.
                Ov_ssize_t j = cycles[i];
                Ov_ssize_t t = indices[i];
                indices[i] = indices[n - j];
                indices[n - j] = t;
                refill_selection(lz->result, pool, indices, i, r);
                break;
            }
        }
        // Every counter ran out and was reset, so all the permutations have been given.
        if (i < 0)
            goto empty;
    }
    Ov_INCREF(lz->result);
    return lz->result;

empty:
    lz->stopped = 1;
    return nullptr;
}

constinit OvTypeObject combinations_type = iterator_type({
    .name = "itertools.combinations",
    .size = sizeof(CombinationsObject),
    .dealloc = combinations_dealloc,
    .traverse = traverse_fields<CombinationsObject, &CombinationsObject::pool,
                                &CombinationsObject::result>,
    .next = combinations_next<false>,
    .new_ = combinations_new<false>,
    .doc = "combinations(iterable, r) --> combinations object\n"
           "\n"
           "Return successive r-length combinations of elements in the iterable.\n"
           "\n"
           "combinations(range(4), 3) --> (0,1,2), (0,1,3), (0,2,3), (1,2,3)",
});

// Uses the same record, deallocator and traversal as combinations; only the template argument
// differs.
constinit OvTypeObject cwr_type = iterator_type({
    .name = "itertools.combinations_with_replacement",
    .size = sizeof(CombinationsObject),
    .dealloc = combinations_dealloc,
    .traverse = traverse_fields<CombinationsObject, &CombinationsObject::pool,
                                &CombinationsObject::result>,
    .next = combinations_next<true>,
    .new_ = combinations_new<true>,
    .doc = "combinations_with_replacement(iterable, r) --> combinations_with_replacement object\n"
           "\n"
           "Return successive r-length combinations of elements in the iterable\n"
           "allowing individual elements to have successive repeats.\n"
           "combinations_with_replacement('ABC', 2) --> AA AB AC BB BC CC",
});

constinit OvTypeObject permutations_type = iterator_type({
    .name = "itertools.permutations",
    .size = sizeof(PermutationsObject),
    .dealloc = permutations_dealloc,
    .traverse = traverse_fields<PermutationsObject, &PermutationsObject::pool,
                                &PermutationsObject::result>,
    .next = permutations_next,
    .new_ = permutations_new,
    .doc = "permutations(iterable[, r]) --> permutations object\n"
           "\n"
           "Return successive r-length permutations of elements in the iterable.\n"
           "\n"
           "permutations(range(3), 2) --> (0,1), (0,2), (1,0), (1,2), (2,0), (2,1)",
});

// ---- compress, ifilter, ifilterfalse ----

struct CompressObject {
    OvObject_HEAD
    OvObject *data;
    OvObject *selectors;
};

OvObject *compress_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"data", "selectors", nullptr};
    OvObject *data, *selectors;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "OO:compress", (char **)kwlist, &data,
                                     &selectors))
        return nullptr;
    // The variables pass from borrowed arguments to owned iterators here, so every exit from now
    // on has to release them.
    data = OvObject_GetIter(data);
    if (data == nullptr)
        return nullptr;
    selectors = OvObject_GetIter(selectors);
    if (selectors == nullptr) {
        Ov_DECREF(data);
        return nullptr;
    }
    CompressObject *lz = alloc_or_release<CompressObject>(type, data, selectors);
    if (lz == nullptr)
        return nullptr;
    lz->data = data;
    lz->selectors = selectors;
    return (OvObject *)lz;
}

OvObject *compress_next(OvObject *op)
{
    CompressObject *lz = (CompressObject *)op;
    for (;;) {
        // The datum is read before its selector. When the selectors run out first, one further
        // datum has been taken from the data and is dropped: compress([1, 2, 3], [0, 1]) returns
        // 2, then reads and discards 3.
        OvObject *datum = next_of(lz->data);
        if (datum == nullptr)
            return nullptr;
        OvObject *selector = next_of(lz->selectors);
        if (selector == nullptr) {
            Ov_DECREF(datum);
            return nullptr;
        }
        int t = OvObject_IsTrue(selector);
        Ov_DECREF(selector);
        if (t > 0)
            return datum;
        Ov_DECREF(datum);
        if (t < 0)
            return nullptr;
    }
}

constinit OvTypeObject compress_type = iterator_type({
    .name = "itertools.compress",
    .size = sizeof(CompressObject),
    .dealloc = dealloc_fields<CompressObject, &CompressObject::data, &CompressObject::selectors>,
    .traverse = traverse_fields<CompressObject, &CompressObject::data, &CompressObject::selectors>,
    .next = compress_next,
    .new_ = compress_new,
    .doc = "compress(data, selectors) --> iterator over selected data\n"
           "\n"
           "Return data elements corresponding to true selector elements.\n"
           "Forms a shorter iterator from selected data elements using the\n"
           "selectors to choose the data elements.",
});

// One record for both filters; which outcome is kept is fixed at compile time by the functions'
// template argument.
struct FilterObject {
    OvObject_HEAD
    OvObject *function;
    OvObject *source;
};

extern OvTypeObject ifilter_type;
extern OvTypeObject ifilterfalse_type;

// ifilter (Keep true) and ifilterfalse.
template <bool Keep>
OvObject *filter_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    return callable_source_new<FilterObject, &FilterObject::function>(
        type, Keep ? &ifilter_type : &ifilterfalse_type, args, kwds, Keep ? "ifilter" : "ifilterfalse",
        Keep ? "ifilter()" : "ifilterfalse()");
}

template <bool Keep>
OvObject *filter_next(OvObject *op)
{
    FilterObject *lz = (FilterObject *)op;
    // With None or the bool type the item's own truth decides, which saves a call whose answer
    // would be the same.
    const bool plain = lz->function == Ov_None || lz->function == (OvObject *)&OvBool_Type;
    for (;;) {
        OvObject *item = next_of(lz->source);
        if (item == nullptr)
            return nullptr;
        int t = plain ? OvObject_IsTrue(item) : predicate_holds(lz->function, item);
        // An error gives -1, so the sign is tested first; otherwise ifilterfalse would take a
        // failed test for a false one and return the item.
        if (t >= 0 && (t > 0) == Keep)
            return item;
        Ov_DECREF(item);
        if (t < 0)
            return nullptr;
    }
}

constinit OvTypeObject ifilter_type = iterator_type({
    .name = "itertools.ifilter",
    .size = sizeof(FilterObject),
    .dealloc = dealloc_fields<FilterObject, &FilterObject::function, &FilterObject::source>,
    .traverse = traverse_fields<FilterObject, &FilterObject::function, &FilterObject::source>,
    .next = filter_next<true>,
    .new_ = filter_new<true>,
    .doc = "ifilter(function or None, sequence) --> ifilter object\n"
           "\n"
           "Return those items of sequence for which function(item) is true.\n"
           "If function is None, return the items that are true.",
});

constinit OvTypeObject ifilterfalse_type = iterator_type({
    .name = "itertools.ifilterfalse",
    .size = sizeof(FilterObject),
    .dealloc = dealloc_fields<FilterObject, &FilterObject::function, &FilterObject::source>,
    .traverse = traverse_fields<FilterObject, &FilterObject::function, &FilterObject::source>,
    .next = filter_next<false>,
    .new_ = filter_new<false>,
    .doc = "ifilterfalse(function or None, sequence) --> ifilterfalse object\n"
           "\n"
           "Return those items of sequence for which function(item) is false.\n"
           "If function is None, return the items that are false.",
});

// ---- count ----

struct CountObject {
    // Counts in one of two modes. In fast mode count_value is the next number and the objects are
    // not used for counting. When count_value equals SLOW_MODE, the next number is count_object
    // and advances by adding step_object.
    OvObject_HEAD
    Ov_ssize_t count_value;
    // Null in fast mode, and still null just after a fast count has run into the limit.
    OvObject *count_object;
    // Always set; it is the integer 1 whenever the count starts in fast mode.
    OvObject *step_object;
};

// count_value in slow mode: all counting is done on objects.
constexpr Ov_ssize_t SLOW_MODE = OV_SSIZE_T_MAX;

OvObject *count_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"start", "step", nullptr};
    OvObject *start = nullptr, *step = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|OO:count", (char **)kwlist, &start, &step))
        return nullptr;
    if ((start != nullptr && !OvNumber_Check(start)) || (step != nullptr && !OvNumber_Check(step))) {
        OvErr_SetString(OvExc_TypeError, "a number is required");
        return nullptr;
    }
    bool slow = false;
    Ov_ssize_t value = 0;
    if (start != nullptr) {
        value = OvInt_AsSsize_t(start);
        // The start does not fit a machine integer, so the error is dropped and the counting is
        // left to objects.
        if (value == -1 && OvErr_Occurred() != nullptr) {
            OvErr_Clear();
            slow = true;
        }
        // A number of another type may convert without an error and lose something: a start of 2.5
        // could become 2. Counting on the object itself keeps its value and type.
        if (!OvInt_Check(start))
            slow = true;
        Ov_INCREF(start);
    } else {
        start = OvInt_FromLong(0);
        if (start == nullptr)
            return nullptr;
    }
    if (step != nullptr) {
        Ov_INCREF(step);
    } else {
        step = OvInt_FromLong(1);
        if (step == nullptr) {
            Ov_DECREF(start);
            return nullptr;
        }
    }
    // The fast path can only add one, so any other step selects the slow mode, including a 1 that
    // is not an int, such as 1.0.
    if (!OvInt_Check(step) || OvInt_AS_LONG(step) != 1)
        slow = true;

    CountObject *lz = alloc_or_release<CountObject>(type, start, step);
    if (lz == nullptr)
        return nullptr;
    lz->step_object = step;
    if (slow) {
        lz->count_value = SLOW_MODE;
        lz->count_object = start;
    } else {
        // A start that equals SLOW_MODE itself is stored this way too, with count_object null;
        // count_current then recreates the number.
        lz->count_value = value;
        lz->count_object = nullptr;
        // The machine integer now carries the value, so the object is not kept.
        Ov_DECREF(start);
    }
    return (OvObject *)lz;
}

// The slow-mode value: count_object, or the long 2**63 - 1 that a fast count has just reached
// (new reference).
OvObject *count_current(CountObject *lz)
{
    if (lz->count_object != nullptr) {
        Ov_INCREF(lz->count_object);
        return lz->count_object;
    }
    unsigned char bytes[sizeof(Ov_ssize_t)];
    uint64_t v = (uint64_t)OV_SSIZE_T_MAX;
    // Lays the number out with its low byte first, matching the little-endian flag passed below.
    // The top byte is 7F, so reading it as signed gives a positive number.
    for (size_t i = 0; i < sizeof bytes; i++)
        bytes[i] = (unsigned char)(v >> (8 * i));
    return _OvLong_FromByteArray(bytes, sizeof bytes, 1, 1);
}

// Returns the current number and moves on. A fast count that returns SLOW_MODE - 1 steps onto
// SLOW_MODE, and that alone switches the mode: the next call builds the limit as a long, returns
// it, and stores the limit plus the step as an object.
OvObject *count_next(OvObject *op)
{
    CountObject *lz = (CountObject *)op;
    if (lz->count_value != SLOW_MODE) {
        OvObject *r = OvInt_FromSsize_t(lz->count_value);
        // The count advances only if the result was made, so a failed allocation does not skip a
        // number.
        if (r != nullptr)
            lz->count_value++;
        return r;
    }
    OvObject *current = count_current(lz);
    if (current == nullptr)
        return nullptr;
    // The next value is worked out before the current one is returned. If the addition fails, the
    // count stays where it was and the exception is raised instead of the value.
    OvObject *stepped = OvNumber_Add(current, lz->step_object);
    if (stepped == nullptr) {
        Ov_DECREF(current);
        return nullptr;
    }
    OvObject *old = lz->count_object;
    lz->count_object = stepped;
    Ov_XDECREF(old);
    // The reference obtained from count_current goes to the caller.
    return current;
}

// Shows the number that comes next, not the original start. A step of integer 1 is left out, so
// the forms are count(10) and count(2.5, 0.5).
OvObject *count_repr(OvObject *op)
{
    CountObject *lz = (CountObject *)op;
    if (lz->count_value != SLOW_MODE)
        return OvString_FromFormat("count(%zd)", lz->count_value);
    OvObject *current = count_current(lz);
    if (current == nullptr)
        return nullptr;
    OvObject *start = OvObject_Repr(current);
    Ov_DECREF(current);
    if (start == nullptr)
        return nullptr;
    OvObject *step = lz->step_object;
    OvObject *result;
    if (OvInt_Check(step) && OvInt_AS_LONG(step) == 1) {
        result = OvString_FromFormat("count(%s)", OvString_AS_STRING(start));
    } else {
        OvObject *step_repr = OvObject_Repr(step);
        if (step_repr == nullptr) {
            Ov_DECREF(start);
            return nullptr;
        }
        result = OvString_FromFormat("count(%s, %s)", OvString_AS_STRING(start),
                                     OvString_AS_STRING(step_repr));
        Ov_DECREF(step_repr);
    }
    Ov_DECREF(start);
    return result;
}

// Returns the type with arguments that recreate the count at its present position, so a restored
// object goes on from the next number. The fast form needs no step because a new count defaults to
// 1.
OvObject *count_reduce(OvObject *op, OvObject *)
{
    CountObject *lz = (CountObject *)op;
    if (lz->count_value != SLOW_MODE)
        return Ov_BuildValue("O(n)", (OvObject *)Ov_TYPE(lz), lz->count_value);
    OvObject *current = count_current(lz);
    if (current == nullptr)
        return nullptr;
    // "N" hands over the reference to current, while "O" adds one for the step, which the object
    // goes on holding.
    return Ov_BuildValue("O(NO)", (OvObject *)Ov_TYPE(lz), current, lz->step_object);
}

OvMethodDef count_methods[] = {
    {"__reduce__", count_reduce, METH_NOARGS, "Return state information for pickling."},
    {nullptr, nullptr, 0, nullptr},
};

constinit OvTypeObject count_type = iterator_type({
    .name = "itertools.count",
    .size = sizeof(CountObject),
    .dealloc = dealloc_fields<CountObject, &CountObject::count_object, &CountObject::step_object>,
    .traverse = traverse_fields<CountObject, &CountObject::count_object, &CountObject::step_object>,
    .next = count_next,
    .new_ = count_new,
    .doc = "count(start=0, step=1) --> count object\n"
           "\n"
           "Return a count object whose .next() method returns consecutive values.\n"
           "Equivalent to:\n"
           "\n"
           "    def count(firstval=0, step=1):\n"
           "        x = firstval\n"
           "        while 1:\n"
           "            yield x\n"
           "            x += step\n",
    .repr = count_repr,
    .methods = count_methods,
});

// ---- izip and izip_longest ----

struct IzipObject {
    OvObject_HEAD
    Ov_ssize_t size;
    // Tuple of `size` iterators in argument order.
    OvObject *sources;
    // Kept for refilling whenever no consumer still holds it.
    OvObject *result;
};

extern OvTypeObject izip_type;

// A tuple of n Nones, the result that the zips refill.
OvObject *nones(Ov_ssize_t n)
{
    OvObject *t = OvTuple_New(n);
    if (t == nullptr)
        return nullptr;
    // Real items are put in at once, so the tuple is complete before any refill and may be visited
    // or released at any time.
    for (Ov_ssize_t i = 0; i < n; i++) {
        Ov_INCREF(Ov_None);
        OvTuple_SET_ITEM(t, i, Ov_None);
    }
    return t;
}

// The part both zips share: their size, the iterators of the arguments, and the result tuple
// of Nones that they refill.
template <typename T>
T *zip_new(OvTypeObject *type, OvObject *args, const char *message)
{
    Ov_ssize_t size = OvTuple_GET_SIZE(args);
    OvObject *sources = iterators_of(args, 0, message);
    if (sources == nullptr)
        return nullptr;
    OvObject *result = nones(size);
    if (result == nullptr) {
        Ov_DECREF(sources);
        return nullptr;
    }
    // Returns the typed record, so the constructor of izip_longest can go on to fill the fields
    // that only it has.
    T *lz = alloc_or_release<T>(type, sources, result);
    if (lz == nullptr)
        return nullptr;
    lz->size = size;
    lz->sources = sources;
    lz->result = result;
    return lz;
}

OvObject *izip_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    if (!refuse_keywords(type, &izip_type, kwds, "izip()"))
        return nullptr;
    return (OvObject *)zip_new<IzipObject>(type, args, "izip argument #%zd must support iteration");
}

OvObject *izip_next(OvObject *op)
{
    IzipObject *lz = (IzipObject *)op;
    const Ov_ssize_t size = lz->size;
    // Without this test a zip of nothing would give empty tuples for ever.
    if (size == 0)
        return nullptr;
    OvObject *result = lz->result;
    if (Ov_REFCNT(result) == 1) {
        // Nobody else holds the last result: refill it. The extra reference makes a call
        // that re-enters this izip build a tuple of its own.
        Ov_INCREF(result);
        for (Ov_ssize_t i = 0; i < size; i++) {
            OvObject *item = next_of(OvTuple_GET_ITEM(lz->sources, i));
            if (item == nullptr) {
                // The first input to end ends the call, and values just taken from inputs before
                // it are lost: izip([1, 2], [3]) gives (1, 3), then reads 2 and drops it. The
                // reused tuple keeps a mix of old and new items, which the next refill overwrites.
                Ov_DECREF(result);
                return nullptr;
            }
            replace_item(result, i, item);
        }
        keep_tracked(result);
        // The extra reference taken before the loop becomes the caller's.
        return result;
    }
    // The last shared tuple is still in use, so this result is a separate one. lz->result is not
    // replaced, and refilling resumes once its other holders let go.
    result = OvTuple_New(size);
    if (result == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < size; i++) {
        OvObject *item = next_of(OvTuple_GET_ITEM(lz->sources, i));
        if (item == nullptr) {
            Ov_DECREF(result);
            return nullptr;
        }
        OvTuple_SET_ITEM(result, i, item);
    }
    return result;
}

constinit OvTypeObject izip_type = iterator_type({
    .name = "itertools.izip",
    .size = sizeof(IzipObject),
    .dealloc = dealloc_fields<IzipObject, &IzipObject::sources, &IzipObject::result>,
    .traverse = traverse_fields<IzipObject, &IzipObject::sources, &IzipObject::result>,
    .next = izip_next,
    .new_ = izip_new,
    .doc = "izip(iter1 [,iter2 [...]]) --> izip object\n"
           "\n"
           "Return an izip object whose .next() method returns a tuple where\n"
           "the i-th element comes from the i-th iterable argument.  The .next()\n"
           "method continues until the shortest iterable in the argument sequence\n"
           "is exhausted and then it raises StopIteration.  Works like the zip()\n"
           "function but consumes less memory by returning an iterator instead of\n"
           "a list.",
});

struct IzipLongestObject {
    OvObject_HEAD
    Ov_ssize_t size;
    // Inputs that have not ended yet; 0 finishes the iterator for good.
    Ov_ssize_t active_count;
    OvObject *sources;
    OvObject *result;
    // Stands in for the values of ended inputs.
    OvObject *fillvalue;
};

OvObject *izip_longest_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    OvObject *fillvalue = Ov_None;
    // Every positional argument is an input, so the fill value can be given only by name. One
    // keyword with another name, or more than one keyword, is refused.
    if (kwds != nullptr && OvDict_CheckExact(kwds) && OvDict_Size(kwds) > 0) {
        fillvalue = OvDict_GetItemString(kwds, "fillvalue");
        if (fillvalue == nullptr || OvDict_Size(kwds) > 1) {
            OvErr_SetString(OvExc_TypeError, "izip_longest() got an unexpected keyword argument");
            return nullptr;
        }
    }
    IzipLongestObject *lz = zip_new<IzipLongestObject>(
        type, args, "izip_longest argument #%zd must support iteration");
    if (lz == nullptr)
        return nullptr;
    lz->active_count = lz->size;
    // The dictionary only lends the fill value, and it may also be the default None, so a
    // reference is added for the field.
    Ov_INCREF(fillvalue);
    lz->fillvalue = fillvalue;
    return (OvObject *)lz;
}

// Runs until the last input ends. For [1, 2] and [3] with fill value 0, the first call gives (1,
// 3). In the second the other input ends, active_count goes from 2 to 1 and the result is (2, 0).
// In the third the first input ends too, the count reaches 0 and nothing is returned.
OvObject *izip_longest_next(OvObject *op)
{
    IzipLongestObject *lz = (IzipLongestObject *)op;
    const Ov_ssize_t size = lz->size;
    if (size == 0 || lz->active_count == 0)
        return nullptr;
    OvObject *result = lz->result;
    // Decided once, before any input runs. The extra reference taken for a reused tuple makes a
    // re-entrant call build its own, and later goes to the caller.
    const bool reuse = Ov_REFCNT(result) == 1;
    if (reuse) {
        Ov_INCREF(result);
    } else {
        result = OvTuple_New(size);
        if (result == nullptr)
            return nullptr;
    }
    OvObject *sources = lz->sources;
    for (Ov_ssize_t i = 0; i < size; i++) {
        // An exhausted input's slot holds None.
        OvObject *it = OvTuple_GET_ITEM(sources, i);
        OvObject *item;
        if (it == Ov_None) {
            item = lz->fillvalue;
            Ov_INCREF(item);
        } else {
            item = next_of_held(it);
            if (item == nullptr) {
                // When the last active input ends, the tuple under construction holds nothing but
                // fill values, so it is dropped. An error takes the same path and also finishes
                // the iterator.
                if (--lz->active_count <= 0 || OvErr_Occurred() != nullptr) {
                    lz->active_count = 0;
                    Ov_DECREF(result);
                    return nullptr;
                }
                item = lz->fillvalue;
                Ov_INCREF(item);
                // The slot may have been emptied by a call that re-entered.
                if (OvTuple_GET_ITEM(sources, i) == it) {
                    // This macro overwrites the slot without releasing it, so the ended iterator
                    // is dropped separately, once None is in its place.
                    Ov_INCREF(Ov_None);
                    OvTuple_SET_ITEM(sources, i, Ov_None);
                    Ov_DECREF(it);
                }
            }
        }
        replace_item(result, i, item);
    }
    // Only a refilled tuple can have been untracked by the collector since it was made.
    if (reuse)
        keep_tracked(result);
    return result;
}

constinit OvTypeObject izip_longest_type = iterator_type({
    .name = "itertools.izip_longest",
    .size = sizeof(IzipLongestObject),
    .dealloc = dealloc_fields<IzipLongestObject, &IzipLongestObject::sources,
                              &IzipLongestObject::result, &IzipLongestObject::fillvalue>,
    .traverse = traverse_fields<IzipLongestObject, &IzipLongestObject::sources,
                                &IzipLongestObject::result, &IzipLongestObject::fillvalue>,
    .next = izip_longest_next,
    .new_ = izip_longest_new,
    .doc = "izip_longest(iter1 [,iter2 [...]], [fillvalue=None]) --> izip_longest object\n"
           "\n"
           "Return an izip_longest object whose .next() method returns a tuple where\n"
           "the i-th element comes from the i-th iterable argument.  The .next()\n"
           "method continues until the longest iterable in the argument sequence\n"
           "is exhausted and then it raises StopIteration.  When the shorter iterables\n"
           "are exhausted, the fillvalue is substituted in their place.  The fillvalue\n"
           "defaults to None or can be specified by a keyword argument.\n",
});

// ---- repeat ----

struct RepeatObject {
    OvObject_HEAD
    OvObject *element;
    // Results still to give, or -1 for no limit, in which case it is never counted down.
    Ov_ssize_t remaining;
};

OvObject *repeat_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"object", "times", nullptr};
    OvObject *element;
    Ov_ssize_t remaining = -1;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|n:repeat", (char **)kwlist, &element,
                                     &remaining))
        return nullptr;
    // A negative count given by the caller means no values at all.
    Ov_ssize_t given = OvTuple_GET_SIZE(args) + (kwds != nullptr ? OvDict_Size(kwds) : 0);
    // Counting the arguments tells a given -1 from the default: repeat(x, -1) has two and yields
    // nothing, while repeat(x) has one and never ends.
    if (given == 2 && remaining < 0)
        remaining = 0;
    RepeatObject *ro = (RepeatObject *)type->tp_alloc(type, 0);
    if (ro == nullptr)
        return nullptr;
    Ov_INCREF(element);
    ro->element = element;
    ro->remaining = remaining;
    return (OvObject *)ro;
}

OvObject *repeat_next(OvObject *op)
{
    RepeatObject *ro = (RepeatObject *)op;
    if (ro->remaining == 0)
        return nullptr;
    // The endless value -1 must stay as it is, so only positive counts go down.
    if (ro->remaining > 0)
        ro->remaining--;
    Ov_INCREF(ro->element);
    return ro->element;
}

OvObject *repeat_repr(OvObject *op)
{
    RepeatObject *ro = (RepeatObject *)op;
    OvObject *element = OvObject_Repr(ro->element);
    if (element == nullptr)
        return nullptr;
    // Shows what is left, not the count first asked for: repeat('a', 3) prints as repeat('a', 2)
    // after one call.
    OvObject *result = ro->remaining == -1
                           ? OvString_FromFormat("repeat(%s)", OvString_AS_STRING(element))
                           : OvString_FromFormat("repeat(%s, %zd)", OvString_AS_STRING(element),
                                                 ro->remaining);
    Ov_DECREF(element);
    return result;
}

OvObject *repeat_length_hint(OvObject *op, OvObject *)
{
    RepeatObject *ro = (RepeatObject *)op;
    // An endless repeat has no length, so asking for one raises TypeError. Any other value is 0 or
    // more, so the unsigned cast below keeps it.
    if (ro->remaining == -1) {
        OvErr_SetString(OvExc_TypeError, "len() of unsized object");
        return nullptr;
    }
    return OvInt_FromSize_t((size_t)ro->remaining);
}

OvMethodDef repeat_methods[] = {
    {"__length_hint__", repeat_length_hint, METH_NOARGS,
     "Private method returning an estimate of len(list(it))."},
    {nullptr, nullptr, 0, nullptr},
};

constinit OvTypeObject repeat_type = iterator_type({
    .name = "itertools.repeat",
    .size = sizeof(RepeatObject),
    .dealloc = dealloc_fields<RepeatObject, &RepeatObject::element>,
    .traverse = traverse_fields<RepeatObject, &RepeatObject::element>,
    .next = repeat_next,
    .new_ = repeat_new,
    .doc = "repeat(object [,times]) -> create an iterator which returns the object\n"
           "for the specified number of times.  If not specified, returns the object\n"
           "endlessly.",
    .repr = repeat_repr,
    .methods = repeat_methods,
});

// ---- Module set-up ----

OvMethodDef itertools_methods[] = {
    {"tee", itertools_tee, METH_VARARGS, tee_function_doc},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char itertools_doc[] =
    "Functional tools for creating and using iterators.\n"
    "\n"
    "Infinite iterators:\n"
    "count([n]) --> n, n+1, n+2, ...\n"
    "cycle(p) --> p0, p1, ... plast, p0, p1, ...\n"
    "repeat(elem [,n]) --> elem, elem, elem, ... endlessly or up to n times\n"
    "\n"
    "Iterators terminating on the shortest input sequence:\n"
    "chain(p, q, ...) --> p0, p1, ... plast, q0, q1, ... \n"
    "compress(data, selectors) --> (d[0] if s[0]), (d[1] if s[1]), ...\n"
    "dropwhile(pred, seq) --> seq[n], seq[n+1], starting when pred fails\n"
    "groupby(iterable[, keyfunc]) --> sub-iterators grouped by value of keyfunc(v)\n"
    "ifilter(pred, seq) --> elements of seq where pred(elem) is True\n"
    "ifilterfalse(pred, seq) --> elements of seq where pred(elem) is False\n"
    "islice(seq, [start,] stop [, step]) --> elements from\n"
    "       seq[start:stop:step]\n"
    "imap(fun, p, q, ...) --> fun(p0, q0), fun(p1, q1), ...\n"
    "starmap(fun, seq) --> fun(*seq[0]), fun(*seq[1]), ...\n"
    "tee(it, n=2) --> (it1, it2 , ... itn) splits one iterator into n\n"
    "takewhile(pred, seq) --> seq[0], seq[1], until pred fails\n"
    "izip(p, q, ...) --> (p[0], q[0]), (p[1], q[1]), ... \n"
    "izip_longest(p, q, ...) --> (p[0], q[0]), (p[1], q[1]), ... \n"
    "\n"
    "Combinatoric generators:\n"
    "product(p, q, ... [repeat=1]) --> cartesian product\n"
    "permutations(p[, r])\n"
    "combinations(p, r)\n"
    "combinations_with_replacement(p, r)\n";

}  // namespace

// Creates the module, then readies and publishes the types. A failure returns early with its
// exception pending.
extern "C" void inititertools(void)
{
    Ov_TYPE(&teedata_type) = &OvType_Type;
    OvObject *m = Ov_InitModule4_64("itertools", itertools_methods, itertools_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    // Types a program can name. They are published under the part of tp_name after the dot, so the
    // order here does not matter.
    OvTypeObject *const public_types[] = {
        &combinations_type, &cwr_type,          &cycle_type,        &dropwhile_type,
        &takewhile_type,    &islice_type,       &starmap_type,      &imap_type,
        &chain_type,        &compress_type,     &ifilter_type,      &ifilterfalse_type,
        &count_type,        &izip_type,         &izip_longest_type, &permutations_type,
        &product_type,      &repeat_type,       &groupby_type,
    };
    for (OvTypeObject *type : public_types) {
        if (OvType_Ready(type) < 0)
            return;
        const char *name = strchr(type->tp_name, '.');
        // Adding to the module uses up a reference, so one is added first on behalf of the static
        // type.
        Ov_INCREF(type);
        OvModule_AddObject(m, name + 1, (OvObject *)type);
    }
    // The next two entries are second names for types readied in the loop above, so both names
    // refer to the same object.
    Ov_INCREF(&ifilterfalse_type);
    OvModule_AddObject(m, "filterfalse", (OvObject *)&ifilterfalse_type);
    Ov_INCREF(&izip_longest_type);
    OvModule_AddObject(m, "zip_longest", (OvObject *)&izip_longest_type);
    // These types are readied but not published. Programs meet their instances through tee and
    // groupby, so they must be ready before either is used.
    OvTypeObject *const internal_types[] = {&teedata_type, &tee_type, &grouper_type};
    for (OvTypeObject *type : internal_types) {
        if (OvType_Ready(type) < 0)
            return;
    }
}
