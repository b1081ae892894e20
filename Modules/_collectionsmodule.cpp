// The _collections module: deque, a double-ended queue kept in a doubly linked chain of
// fixed-size blocks, with its two iterators; and defaultdict, a dict whose missing keys are
// supplied by a factory.
#include "internal/core.h"
#include "internal/modinit.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Keeps the items of a deque as references in a chain of blocks, filled from the middle outwards,
// so that work at either end touches one slot and now and then one block. Adding goes through
// make_room and then put, taking goes through take, and removal from the middle combines take with
// rotation. Adding, taking, rotating and clearing bump a state counter, which the iterators
// compare with the value they started from, because they hold raw pointers to blocks. Emptied
// blocks return to a small shared pool. The dict subclass adds one factory field and leaves
// storage to the slots of the dict type.
OV_SOURCE_FILE("Modules\\_collectionsmodule");

namespace {

// ---- Blocks ----

// 62 item slots and two links: 64 pointer-sized words in all.
constexpr Ov_ssize_t BLOCKLEN = 62;
// (62 - 1) / 2 = 30. A new deque starts with leftindex 31 and rightindex 30, which leaves 31 free
// slots for growth on either side.
constexpr Ov_ssize_t CENTER = (BLOCKLEN - 1) / 2;

// Slots outside a deque's current range hold stale or unset pointers, so data may be read only
// within the bounds given by the end indices. A block between the two end blocks is full.
struct Block {
    OvObject *data[BLOCKLEN];
    // Leads towards the last item and is null in the rightmost block, as leftlink is in the
    // leftmost.
    Block *rightlink;
    Block *leftlink;
};
static_assert(sizeof(Block) == 64 * sizeof(void *), "a block is 64 words");

// Spare blocks, kept so that a deque used as a queue across a block boundary does not call the
// heap. Process-wide, guarded by the interpreter lock.
constexpr int MAXFREEBLOCKS = 10;
// Used as a stack: entries 0 to numfreeblocks - 1 are valid. The slots and links of a spare block
// are left over from its last use.
Block *freeblocks[MAXFREEBLOCKS];
int numfreeblocks = 0;

// A block for a deque of `len` items; the caller sets its links. Null with an exception.
Block *newblock(Ov_ssize_t len)
{
    // Keep len + 2 * BLOCKLEN representable, so the index arithmetic never overflows.
    if (len >= OV_SSIZE_T_MAX - 2 * BLOCKLEN) {
        OvErr_SetString(OvExc_OverflowError, "cannot add more blocks to the deque");
        return nullptr;
    }
    if (numfreeblocks > 0)
        return freeblocks[--numfreeblocks];
    Block *b = (Block *)OvMem_Malloc(sizeof(Block));
    if (b == nullptr) {
        OvErr_NoMemory();
        return nullptr;
    }
    return b;
}

// The items must have been moved or released by now, as the block is given back without a look at
// its slots.
void freeblock(Block *b)
{
    if (numfreeblocks < MAXFREEBLOCKS)
        freeblocks[numfreeblocks++] = b;
    else
        OvMem_Free(b);
}

// ---- The deque ----

struct DequeObject {
    // Items run from leftindex in leftblock, through the blocks in between, to rightindex in
    // rightblock. With a single block len == rightindex - leftindex + 1, so an empty deque has
    // leftindex one above rightindex. A constructed deque owns at least one block until its
    // deallocation, even when len is 0.
    OvObject_HEAD
    Block *leftblock;
    // The same block as leftblock as long as the items fit in one.
    Block *rightblock;
    Ov_ssize_t leftindex;   // slot of the first item in leftblock
    Ov_ssize_t rightindex;  // slot of the last item in rightblock
    Ov_ssize_t len;
    uint32_t state;         // mutation counter; wraps around
    Ov_ssize_t maxlen;      // -1: unbounded
    // Head of the weak references to this deque, which the interpreter finds through
    // tp_weaklistoffset.
    OvObject *weakreflist;
};

// Declared ahead, because the functions below need the addresses of the types while the type
// tables need the functions.
extern OvTypeObject Deque_Type;
extern OvTypeObject DequeIter_Type;
extern OvTypeObject DequeRevIter_Type;

// A plain cast without a check, for objects already known to be deques; is_deque does the check
// and accepts subclasses too.
inline DequeObject *as_deque(OvObject *o) { return (DequeObject *)o; }
inline bool is_deque(OvObject *o) { return OvObject_TypeCheck(o, &Deque_Type); }

OvObject *deque_new(OvTypeObject *type, OvObject *, OvObject *)
{
    DequeObject *deque = (DequeObject *)type->tp_alloc(type, 0);
    if (deque == nullptr)
        return nullptr;
    // The allocator returns zeroed memory, so if no block can be had, the deallocation started
    // here finds leftblock null and skips the work on blocks.
    Block *b = newblock(0);
    if (b == nullptr) {
        Ov_DECREF(deque);
        return nullptr;
    }
    b->leftlink = nullptr;
    b->rightlink = nullptr;
    deque->leftblock = b;
    deque->rightblock = b;
    // An empty range in the middle of the block: the first append goes to slot 31, the first
    // appendleft to slot 30.
    deque->leftindex = CENTER + 1;
    deque->rightindex = CENTER;
    deque->len = 0;
    deque->state = 0;
    deque->maxlen = -1;
    deque->weakreflist = nullptr;
    return (OvObject *)deque;
}

// The two ends, for the operations that are mirror images of each other.
enum class End { left, right };

// Room for one more item at an end; -1 with an exception when no block can be had.
template <End end>
int make_room(DequeObject *deque)
{
    // rightindex 61 or leftindex 0 means that the end block has no slot left on that side. When no
    // new block can be had, the deque is still unchanged.
    if (end == End::right ? deque->rightindex == BLOCKLEN - 1 : deque->leftindex == 0) {
        Block *b = newblock(deque->len);
        if (b == nullptr)
            return -1;
        if (end == End::right) {
            b->leftlink = deque->rightblock;
            b->rightlink = nullptr;
            deque->rightblock->rightlink = b;
            deque->rightblock = b;
            // One before slot 0, because put advances the index before it stores; the left side
            // mirrors this with 62. The new end block is empty for the moment, so the caller has
            // to follow up by storing or moving an item into it.
            deque->rightindex = -1;
        } else {
            b->rightlink = deque->leftblock;
            b->leftlink = nullptr;
            deque->leftblock->leftlink = b;
            deque->leftblock = b;
            deque->leftindex = BLOCKLEN;
        }
    }
    return 0;
}

// Gives back the emptied block at an end; its neighbour becomes the end block.
template <End end>
void drop_end_block(DequeObject *deque)
{
    if (end == End::right) {
        // The neighbour exists because the callers get here with items left in the deque, and none
        // of those lie in the emptied block.
        Block *prev = deque->rightblock->leftlink;
        freeblock(deque->rightblock);
        prev->rightlink = nullptr;
        deque->rightblock = prev;
        // The neighbour is filled up to this edge, so its last slot holds the new last item.
        deque->rightindex = BLOCKLEN - 1;
    } else {
        Block *next = deque->leftblock->rightlink;
        freeblock(deque->leftblock);
        next->leftlink = nullptr;
        deque->leftblock = next;
        deque->leftindex = 0;
    }
}

// Removes and returns the item at an end; the deque must not be empty. An emptied deque
// keeps its block, re-centred.
template <End end>
OvObject *take(DequeObject *deque)
{
    // The reference in the slot passes to the caller. The slot is not cleared; moving the index is
    // what takes it out of the range.
    OvObject *item;
    if (end == End::right)
        item = deque->rightblock->data[deque->rightindex--];
    else
        item = deque->leftblock->data[deque->leftindex++];
    deque->len--;
    deque->state++;
    // The end index has run off its block. If items are left, they are in other blocks and this
    // one is dropped; if not, it is the sole block, and the indices return to the middle to give
    // room on both sides.
    if (end == End::right ? deque->rightindex == -1 : deque->leftindex == BLOCKLEN) {
        if (deque->len == 0) {
            deque->leftindex = CENTER + 1;
            deque->rightindex = CENTER;
        } else {
            drop_end_block<end>(deque);
        }
    }
    return item;
}

inline OvObject *take_right(DequeObject *deque) { return take<End::right>(deque); }
inline OvObject *take_left(DequeObject *deque) { return take<End::left>(deque); }

template <End end>
OvObject *deque_pop_at(OvObject *self, OvObject *)
{
    DequeObject *deque = as_deque(self);
    // take relies on there being an item, so the empty case is turned away here.
    if (deque->len == 0) {
        OvErr_SetString(OvExc_IndexError, "pop from an empty deque");
        return nullptr;
    }
    return take<end>(deque);
}

// Stores an item (its reference passes to the deque) at an end that has room, then drops one
// item at the other end when that goes beyond maxlen.
template <End end>
void put(DequeObject *deque, OvObject *item)
{
    // Raised first, since take counts len down again. With maxlen 3, appending 4 to [1, 2, 3]
    // makes [1, 2, 3, 4] for a moment and then 1 is taken from the left. With maxlen 0 the item
    // taken is the one just stored.
    deque->len++;
    if (end == End::right)
        deque->rightblock->data[++deque->rightindex] = item;
    else
        deque->leftblock->data[--deque->leftindex] = item;
    if (deque->maxlen != -1 && deque->len > deque->maxlen)
        Ov_DECREF(end == End::right ? take_left(deque) : take_right(deque));
}

template <End end>
OvObject *deque_add(OvObject *self, OvObject *item)
{
    DequeObject *deque = as_deque(self);
    deque->state++;
    if (make_room<end>(deque) < 0)
        return nullptr;
    // item is borrowed, while put keeps the reference it is given. Adding it after make_room means
    // that the failure path above has nothing to undo.
    Ov_INCREF(item);
    put<end>(deque, item);
    Ov_RETURN_NONE;
}

// Reads an iterator to its end, dropping the items (a deque of maxlen 0 keeps none).
OvObject *consume_iterator(OvObject *it)
{
    // Takes over the caller's reference to the iterator. OvIter_Next returns null both at the end
    // and on failure, and the error check after the loop tells the two apart.
    OvObject *item;
    while ((item = OvIter_Next(it)) != nullptr)
        Ov_DECREF(item);
    Ov_DECREF(it);
    if (OvErr_Occurred())
        return nullptr;
    Ov_RETURN_NONE;
}

template <End end>
OvObject *deque_extend_at(OvObject *self, OvObject *iterable)
{
    DequeObject *deque = as_deque(self);
    // Adding to the deque while iterating over it would trip the iterator's mutation check, so a
    // list made beforehand is read instead.
    if (iterable == self) {
        OvObject *s = OvSequence_List(iterable);
        if (s == nullptr)
            return nullptr;
        OvObject *result = deque_extend_at<end>(self, s);
        Ov_DECREF(s);
        return result;
    }
    OvObject *it = OvObject_GetIter(iterable);
    if (it == nullptr)
        return nullptr;
    if (deque->maxlen == 0)
        return consume_iterator(it);
    OvObject *item;
    // The references from OvIter_Next go straight into the deque. On the left an item lands in
    // front of the one before it, so extending [0] with 1, 2, 3 gives [3, 2, 1, 0]. Items added
    // before a failure stay.
    while ((item = OvIter_Next(it)) != nullptr) {
        deque->state++;
        // Comes after the fetch, because the iterator may run code that changes this deque and
        // uses up the room.
        if (make_room<end>(deque) < 0) {
            Ov_DECREF(item);
            Ov_DECREF(it);
            return nullptr;
        }
        put<end>(deque, item);
    }
    Ov_DECREF(it);
    if (OvErr_Occurred())
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *deque_extend(OvObject *self, OvObject *iterable)
{
    return deque_extend_at<End::right>(self, iterable);
}

OvObject *deque_inplace_concat(OvObject *self, OvObject *other)
{
    OvObject *result = deque_extend(self, other);
    if (result == nullptr)
        return nullptr;
    // The None returned by extend is dropped; an in-place operator has to return a new reference
    // to its result, here the deque itself.
    Ov_DECREF(result);
    Ov_INCREF(self);
    return self;
}

// Rotates n steps to the right (n < 0: to the left), moving references a block segment at a
// time. 0, or -1 with an exception, the deque then partly rotated but consistent.
int deque_rotate_by(DequeObject *deque, Ov_ssize_t n)
{
    Ov_ssize_t len = deque->len;
    // There is nothing to move, and the calls of drop_end_block below rely on items being left in
    // another block.
    if (len <= 1)
        return 0;
    Ov_ssize_t halflen = len / 2;
    // Picks the shorter equivalent rotation. With len 10, n = 7 becomes -3, and n = -13 becomes -3
    // through %, which keeps the sign. Afterwards n lies between -halflen and halflen.
    if (n > halflen || n < -halflen) {
        n %= len;
        if (n > halflen)
            n -= len;
        else if (n < -halflen)
            n += len;
    }
    deque->state++;
    while (n > 0) {
        if (make_room<End::left>(deque) < 0)
            return -1;
        // m is the longest run that one move can handle: no more than is still wanted, than
        // rightindex + 1 slots up to the last item, or than the free slots before leftindex.
        Ov_ssize_t m = n;
        if (m > deque->rightindex + 1)
            m = deque->rightindex + 1;
        if (m > deque->leftindex)
            m = deque->leftindex;
        // With items in slots 31 to 35 and n = 2, the references in 34 and 35 are copied to 29 and
        // 30, and the range becomes 29 to 33. Their counts do not change, because the old slots
        // fall out of the range.
        memmove(&deque->leftblock->data[deque->leftindex - m],
                &deque->rightblock->data[deque->rightindex + 1 - m],
                (size_t)m * sizeof(OvObject *));
        deque->rightindex -= m;
        deque->leftindex -= m;
        n -= m;
        // An empty block must not stay at the end, since take reads the slot at rightindex without
        // a further check.
        if (deque->rightindex == -1)
            drop_end_block<End::right>(deque);
    }
    while (n < 0) {
        if (make_room<End::right>(deque) < 0)
            return -1;
        // The mirror image of the loop above: the run starts at the first item and goes behind the
        // last. BLOCKLEN - leftindex is the number of slots from the first item to the end of its
        // block.
        Ov_ssize_t m = -n;
        if (m > BLOCKLEN - deque->leftindex)
            m = BLOCKLEN - deque->leftindex;
        if (m > BLOCKLEN - 1 - deque->rightindex)
            m = BLOCKLEN - 1 - deque->rightindex;
        memmove(&deque->rightblock->data[deque->rightindex + 1],
                &deque->leftblock->data[deque->leftindex], (size_t)m * sizeof(OvObject *));
        deque->leftindex += m;
        deque->rightindex += m;
        n += m;
        if (deque->leftindex == BLOCKLEN)
            drop_end_block<End::left>(deque);
    }
    return 0;
}

OvObject *deque_rotate(OvObject *self, OvObject *args)
{
    Ov_ssize_t n = 1;
    if (!_OvArg_ParseTuple_SizeT(args, "|n:rotate", &n))
        return nullptr;
    if (deque_rotate_by(as_deque(self), n) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *deque_reverse(OvObject *self, OvObject *)
{
    DequeObject *deque = as_deque(self);
    Block *leftblock = deque->leftblock;
    Block *rightblock = deque->rightblock;
    Ov_ssize_t leftindex = deque->leftindex;
    Ov_ssize_t rightindex = deque->rightindex;
    // Swaps the outermost pair and works inwards. Five items need two swaps, and the middle one
    // stays where it is. The walk uses local copies of the ends, so the deque's own indices,
    // blocks and length are unchanged.
    for (Ov_ssize_t i = deque->len / 2; i > 0; i--) {
        OvObject *tmp = leftblock->data[leftindex];
        leftblock->data[leftindex] = rightblock->data[rightindex];
        rightblock->data[rightindex] = tmp;
        if (++leftindex == BLOCKLEN) {
            leftblock = leftblock->rightlink;
            leftindex = 0;
        }
        if (--rightindex == -1) {
            rightblock = rightblock->leftlink;
            rightindex = BLOCKLEN - 1;
        }
    }
    Ov_RETURN_NONE;
}

OvObject *deque_count(OvObject *self, OvObject *v)
{
    DequeObject *deque = as_deque(self);
    Block *b = deque->leftblock;
    Ov_ssize_t index = deque->leftindex;
    Ov_ssize_t n = deque->len;
    Ov_ssize_t count = 0;
    // The comparison can run code that changes the deque and frees the block being read, so the
    // state is checked against this value before b and index are used again.
    uint32_t start_state = deque->state;
    for (Ov_ssize_t i = 0; i < n; i++) {
        // Held across the comparison, which may take the item out of the deque.
        OvObject *item = b->data[index];
        Ov_INCREF(item);
        int cmp = OvObject_RichCompareBool(item, v, Ov_EQ);
        Ov_DECREF(item);
        if (cmp > 0)
            count++;
        else if (cmp < 0)
            return nullptr;
        if (start_state != deque->state) {
            OvErr_SetString(OvExc_RuntimeError, "deque mutated during iteration");
            return nullptr;
        }
        // After the last item b may become null; the loop ends on its count of items before that
        // pointer is read.
        if (++index == BLOCKLEN) {
            b = b->rightlink;
            index = 0;
        }
    }
    return OvInt_FromSsize_t(count);
}

Ov_ssize_t deque_len(OvObject *self) { return as_deque(self)->len; }

OvObject *deque_remove(OvObject *self, OvObject *value)
{
    DequeObject *deque = as_deque(self);
    Ov_ssize_t n = deque->len;
    // Looks at the first item and rotates left by one after a mismatch, so after i misses the
    // deque stands i steps to the left of its original order. A search without a match takes len
    // steps, which bring it back to the starting order.
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *item = deque->leftblock->data[deque->leftindex];
        Ov_INCREF(item);
        int cmp = OvObject_RichCompareBool(item, value, Ov_EQ);
        Ov_DECREF(item);
        // The rotations made here bump the state themselves, so the length is compared instead.
        if (deque->len != n) {
            OvErr_SetString(OvExc_IndexError, "deque mutated during remove().");
            return nullptr;
        }
        if (cmp > 0) {
            // In [a, b, c, d] the match for c comes at i = 2, with the deque at [c, d, a, b];
            // taking c and rotating 2 to the right gives [a, b, d]. The removed item is released
            // after that, since its release may run code that looks at the deque.
            OvObject *removed = take_left(deque);
            int rv = deque_rotate_by(deque, i);
            Ov_DECREF(removed);
            if (rv < 0)
                return nullptr;
            Ov_RETURN_NONE;
        }
        if (cmp < 0) {
            // Turns the deque back to its original order before the exception from the comparison
            // is passed on.
            deque_rotate_by(deque, i);
            return nullptr;
        }
        if (deque_rotate_by(deque, -1) < 0)
            return nullptr;
    }
    OvErr_SetString(OvExc_ValueError, "deque.remove(x): x not in deque");
    return nullptr;
}

// Empties the deque before releasing its items, so that code run by their release sees it
// empty. Also the collector's clear slot and the first step of deallocation.
int deque_clear(OvObject *self)
{
    DequeObject *deque = as_deque(self);
    if (deque->len == 0)
        return 0;
    Block *fresh = newblock(0);
    if (fresh == nullptr) {
        // The shortage of memory is not reported, because the items can be taken off one at a time
        // without a new block.
        OvErr_Clear();
        while (deque->len > 0)
            Ov_DECREF(take_right(deque));
        return 0;
    }
    fresh->leftlink = nullptr;
    fresh->rightlink = nullptr;
    // Once the fields below are reset, the old chain is reachable through b, index and n alone,
    // and code run by an item's release can use the deque with its fresh block.
    Block *b = deque->leftblock;
    Ov_ssize_t index = deque->leftindex;
    Ov_ssize_t n = deque->len;
    deque->leftblock = fresh;
    deque->rightblock = fresh;
    deque->leftindex = CENTER + 1;
    deque->rightindex = CENTER;
    deque->len = 0;
    deque->state++;
    while (n > 0) {
        OvObject *item = b->data[index];
        Ov_DECREF(item);
        n--;
        // n has already been lowered, so after the last item no further link is followed, and the
        // block that held it is freed after the loop.
        if (++index == BLOCKLEN && n > 0) {
            Block *next = b->rightlink;
            freeblock(b);
            b = next;
            index = 0;
        }
    }
    freeblock(b);
    return 0;
}

OvObject *deque_clearmethod(OvObject *self, OvObject *)
{
    deque_clear(self);
    Ov_RETURN_NONE;
}

// The block and slot of item i (0 <= i < len), walking from the nearer end.
OvObject **deque_slot(DequeObject *deque, Ov_ssize_t i, bool from_left)
{
    // p counts slots from the start of leftblock. With leftindex 31, len 100 and i = 50, p is 81,
    // which is block 1, slot 19. The last item is at 130, in block 2, so the walk from the right
    // is a single step. Both directions reach the same slot, and from_left affects the cost alone.
    Ov_ssize_t p = i + deque->leftindex;
    Ov_ssize_t n = p / BLOCKLEN;
    Ov_ssize_t index = p % BLOCKLEN;
    Block *b;
    if (from_left) {
        b = deque->leftblock;
        while (n-- > 0)
            b = b->rightlink;
    } else {
        n = (deque->leftindex + deque->len - 1) / BLOCKLEN - n;
        b = deque->rightblock;
        while (n-- > 0)
            b = b->leftlink;
    }
    return &b->data[index];
}

OvObject *deque_item(OvObject *self, Ov_ssize_t i)
{
    DequeObject *deque = as_deque(self);
    if (i < 0 || i >= deque->len) {
        OvErr_SetString(OvExc_IndexError, "deque index out of range");
        return nullptr;
    }
    OvObject *item;
    if (i == 0)
        item = deque->leftblock->data[deque->leftindex];
    else if (i == deque->len - 1)
        item = deque->rightblock->data[deque->rightindex];
    else
        item = *deque_slot(deque, i, i < deque->len / 2);
    // The deque keeps its own reference, so the caller is given a new one.
    Ov_INCREF(item);
    return item;
}

int deque_del_item(DequeObject *deque, Ov_ssize_t i)
{
    // Brings item i to the left end, takes it off and turns back: deleting index 1 of [a, b, c, d]
    // goes through [b, c, d, a] and [c, d, a] to [a, c, d]. The item is released after the second
    // rotation, so code run by its release sees the remaining items in order.
    if (deque_rotate_by(deque, -i) < 0)
        return -1;
    OvObject *item = take_left(deque);
    int rv = deque_rotate_by(deque, i);
    Ov_DECREF(item);
    return rv;
}

int deque_ass_item(OvObject *self, Ov_ssize_t i, OvObject *v)
{
    DequeObject *deque = as_deque(self);
    if (i < 0 || i >= deque->len) {
        OvErr_SetString(OvExc_IndexError, "deque index out of range");
        return -1;
    }
    // The interpreter uses this one slot for both d[i] = v and del d[i]; a null v means deletion.
    if (v == nullptr)
        return deque_del_item(deque, i);
    OvObject **slot = deque_slot(deque, i, i <= (deque->len + 1) / 2);
    Ov_INCREF(v);
    // The new item is in place before the old one is released, as the release may run code that
    // reads this slot. The state is not bumped: blocks and positions stay the same, so the
    // pointers held by live iterators remain good.
    OvObject *old = *slot;
    *slot = v;
    Ov_DECREF(old);
    return 0;
}

int deque_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    DequeObject *deque = as_deque(self);
    Block *b = deque->leftblock;
    Ov_ssize_t index = deque->leftindex;
    // Visits the slots in the range and no others, because the rest hold stale pointers. Ov_VISIT
    // returns from this function as soon as the visitor answers with a nonzero value.
    for (Ov_ssize_t n = deque->len; n > 0; n--) {
        Ov_VISIT(b->data[index]);
        if (++index == BLOCKLEN && n > 1) {
            b = b->rightlink;
            index = 0;
        }
    }
    return 0;
}

void deque_dealloc(OvObject *self)
{
    DequeObject *deque = as_deque(self);
    // Untracked first, so that the collector does not walk the deque while it is being taken
    // apart.
    OvObject_GC_UnTrack(deque);
    // Deques nested deeply are released by the trashcan rather than by deep recursion.
    Ov_TRASHCAN_SAFE_BEGIN(deque)
    if (deque->weakreflist != nullptr)
        OvObject_ClearWeakRefs(self);
    // leftblock is null if deque_new could not get its first block. deque_clear leaves the deque
    // with one empty block, which is freed separately.
    if (deque->leftblock != nullptr) {
        deque_clear(self);
        freeblock(deque->leftblock);
    }
    deque->leftblock = nullptr;
    deque->rightblock = nullptr;
    Ov_TYPE(deque)->tp_free(deque);
    Ov_TRASHCAN_SAFE_END(deque)
}

OvObject *deque_copy(OvObject *self, OvObject *)
{
    DequeObject *deque = as_deque(self);
    // Calls the object's own type, so copying a subclass goes through its constructor. That
    // constructor has to accept the iterable and, for a bounded deque, maxlen as the second
    // argument.
    OvObject *type = (OvObject *)Ov_TYPE(deque);
    OvObject *result;
    if (deque->maxlen == -1)
        result = OvObject_CallFunctionObjArgs(type, self, nullptr);
    else
        result = OvObject_CallFunction(type, "On", self, deque->maxlen);
    // A subclass may return something else from its constructor, and callers of copy expect a
    // deque.
    if (result != nullptr && !is_deque(result)) {
        OvErr_Format(OvExc_TypeError, "%.200s() must return a deque, not %.200s",
                     Ov_TYPE(deque)->tp_name, Ov_TYPE(result)->tp_name);
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

OvObject *deque_reduce(OvObject *self, OvObject *)
{
    DequeObject *deque = as_deque(self);
    // An instance without a __dict__ is a normal case, so the failed lookup is cleared and dict
    // stays null.
    OvObject *dict = OvObject_GetAttrString(self, "__dict__");
    if (dict == nullptr)
        OvErr_Clear();
    OvObject *aslist = OvSequence_List(self);
    if (aslist == nullptr) {
        Ov_XDECREF(dict);
        return nullptr;
    }
    OvObject *type = (OvObject *)Ov_TYPE(deque);
    OvObject *result;
    // The answer is (type, args), or (type, args, dict) when there are attributes to restore,
    // which is the form pickle rebuilds from. A bounded deque adds maxlen to args; when a dict is
    // present, an unbounded one puts None there.
    if (dict == nullptr) {
        if (deque->maxlen == -1)
            result = Ov_BuildValue("O(O)", type, aslist);
        else
            result = Ov_BuildValue("O(On)", type, aslist, deque->maxlen);
    } else {
        if (deque->maxlen == -1)
            result = Ov_BuildValue("O(OO)O", type, aslist, Ov_None, dict);
        else
            result = Ov_BuildValue("O(On)O", type, aslist, deque->maxlen, dict);
    }
    Ov_XDECREF(dict);
    Ov_DECREF(aslist);
    return result;
}

OvObject *deque_repr(OvObject *self)
{
    // Positive when this deque is already being shown further up the call chain, as when it
    // contains itself, and negative on error. Without the mark such a deque would recurse without
    // end.
    int i = Ov_ReprEnter(self);
    if (i != 0) {
        if (i < 0)
            return nullptr;
        return OvString_FromString("[...]");
    }
    OvObject *result = nullptr;
    OvObject *fmt = nullptr;
    OvObject *aslist = OvSequence_List(self);
    if (aslist == nullptr)
        goto done;
    // The text is made in two steps. For maxlen 3 the doubled %% leaves deque(%r, maxlen=3), and
    // the list's own repr then takes the place of %r, giving for instance deque([1, 2], maxlen=3).
    if (as_deque(self)->maxlen == -1)
        fmt = OvString_FromString("deque(%r)");
    else
        fmt = OvString_FromFormat("deque(%%r, maxlen=%zd)", as_deque(self)->maxlen);
    if (fmt == nullptr)
        goto done;
    result = OvString_Format(fmt, aslist);
// Failures come through here too, with result still null, because the mark set by Ov_ReprEnter has
// to be taken off again.
done:
    Ov_XDECREF(fmt);
    Ov_XDECREF(aslist);
    Ov_ReprLeave(self);
    return result;
}

// Writes text to a C stream with the interpreter lock released.
void write_unlocked(FILE *fp, const char *text)
{
    // Other threads may run between these two calls, so no object may be touched there; text has
    // to be a literal or a buffer that the caller owns.
    OvThreadState *save = OvEval_SaveThread();
    fputs(text, fp);
    OvEval_RestoreThread(save);
}

int deque_tp_print(OvObject *self, FILE *fp, int)
{
    int i = Ov_ReprEnter(self);
    if (i != 0) {
        if (i < 0)
            return i;
        write_unlocked(fp, "[...]");
        return 0;
    }
    OvObject *it = OvObject_GetIter(self);
    if (it == nullptr) {
        Ov_ReprLeave(self);
        return -1;
    }
    write_unlocked(fp, "deque([");
    const char *separator = "";
    OvObject *item;
    // Items are printed straight to the stream, so no string of the whole deque is built. Text
    // written before a failure stays written.
    while ((item = OvIter_Next(it)) != nullptr) {
        write_unlocked(fp, separator);
        separator = ", ";
        int failed = OvObject_Print(item, fp, 0);
        Ov_DECREF(item);
        if (failed != 0) {
            // Leaving early has to undo both things acquired above, the iterator and the mark set
            // by Ov_ReprEnter.
            Ov_DECREF(it);
            Ov_ReprLeave(self);
            return -1;
        }
    }
    Ov_ReprLeave(self);
    Ov_DECREF(it);
    // A null from OvIter_Next may mean an error as well as the end, for instance when printing an
    // item changed the deque.
    if (OvErr_Occurred())
        return -1;
    Ov_ssize_t maxlen = as_deque(self)->maxlen;
    if (maxlen == -1) {
        write_unlocked(fp, "])");
    } else {
        char tail[64];
        OvOS_snprintf(tail, sizeof(tail), "], maxlen=%zd)", maxlen);
        write_unlocked(fp, tail);
    }
    return 0;
}

OvObject *deque_iter(OvObject *self);

OvObject *deque_richcompare(OvObject *v, OvObject *w, int op)
{
    // NotImplemented hands the question to the other operand, so a comparison with a list is not
    // decided here.
    if (!is_deque(v) || !is_deque(w)) {
        Ov_INCREF(Ov_NotImplemented);
        return Ov_NotImplemented;
    }
    Ov_ssize_t vs = as_deque(v)->len;
    Ov_ssize_t ws = as_deque(w)->len;
    // Equality is settled without a look at the items when both sides are one object or the
    // lengths differ. Ordering cannot use the lengths this way: [2] is greater than [1, 5].
    if (op == Ov_EQ) {
        if (v == w)
            Ov_RETURN_TRUE;
        if (vs != ws)
            Ov_RETURN_FALSE;
    }
    if (op == Ov_NE) {
        if (v == w)
            Ov_RETURN_FALSE;
        if (vs != ws)
            Ov_RETURN_TRUE;
    }
    OvObject *it1 = nullptr, *it2 = nullptr, *x = nullptr, *y = nullptr;
    OvObject *result = nullptr;
    int b, cmp = -1;
    // Called directly, so an __iter__ defined by a subclass is not used. The iterators also report
    // a deque that is changed by one of the comparisons below.
    it1 = deque_iter(v);
    if (it1 == nullptr)
        goto done;
    it2 = deque_iter(w);
    if (it2 == nullptr)
        goto done;
    for (;;) {
        x = OvIter_Next(it1);
        if (x == nullptr && OvErr_Occurred())
            goto done;
        y = OvIter_Next(it2);
        if (x == nullptr || y == nullptr)
            break;
        b = OvObject_RichCompareBool(x, y, Ov_EQ);
        // The first unequal pair decides the whole comparison: for [1, 3] < [1, 2, 9] the pair 3
        // and 2 answers false, whatever follows.
        if (b == 0) {
            cmp = OvObject_RichCompareBool(x, y, op);
            Ov_DECREF(x);
            Ov_DECREF(y);
            x = y = nullptr;
            goto done;
        }
        Ov_DECREF(x);
        Ov_DECREF(y);
        x = y = nullptr;
        if (b < 0)
            goto done;
    }
    // The loop also ends when the second iterator fails; cmp is then still -1, so the result stays
    // null and the exception is passed on.
    if (OvErr_Occurred())
        goto done;
    // No pair differed, so the side that ran out first is the smaller one. For [1, 2] against [1,
    // 2, 3], x is null and y is 3: LT, LE and NE give 1, while EQ, GT and GE give 0.
    switch (op) {
    case Ov_LT: cmp = y != nullptr; break;
    case Ov_LE: cmp = x == nullptr; break;
    case Ov_EQ: cmp = x == y; break;
    case Ov_NE: cmp = x != y; break;
    case Ov_GT: cmp = x != nullptr; break;
    case Ov_GE: cmp = y == nullptr; break;
    }
done:
    Ov_XDECREF(it1);
    Ov_XDECREF(it2);
    Ov_XDECREF(x);
    Ov_XDECREF(y);
    if (cmp == 1)
        result = Ov_True;
    else if (cmp == 0)
        result = Ov_False;
    Ov_XINCREF(result);
    return result;
}

int deque_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    DequeObject *deque = as_deque(self);
    OvObject *iterable = nullptr;
    OvObject *maxlenobj = nullptr;
    static const char *kwlist[] = {"iterable", "maxlen", nullptr};
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|OO:deque", (char **)kwlist, &iterable,
                                     &maxlenobj))
        return -1;
    // -1 stands for unbounded, and both a missing maxlen and None leave it so. The argument is
    // checked in full before the deque is changed.
    Ov_ssize_t maxlen = -1;
    if (maxlenobj != nullptr && maxlenobj != Ov_None) {
        maxlen = OvInt_AsSsize_t(maxlenobj);
        // -1 is the error mark of the conversion but also a number a caller can pass; without a
        // pending exception it falls through to the check for negative values.
        if (maxlen == -1 && OvErr_Occurred())
            return -1;
        if (maxlen < 0) {
            OvErr_SetString(OvExc_ValueError, "maxlen must be non-negative");
            return -1;
        }
    }
    // Set before the items come in, so that the limit applies while extending: deque([1, 2, 3], 2)
    // keeps [2, 3]. When __init__ is called on a filled deque, the old items are dropped first.
    deque->maxlen = maxlen;
    if (deque->len > 0)
        deque_clear(self);
    if (iterable != nullptr) {
        OvObject *rv = deque_extend(self, iterable);
        if (rv == nullptr)
            return -1;
        Ov_DECREF(rv);
    }
    return 0;
}

OvObject *deque_get_maxlen(OvObject *self, void *)
{
    Ov_ssize_t maxlen = as_deque(self)->maxlen;
    if (maxlen == -1)
        Ov_RETURN_NONE;
    return OvInt_FromSsize_t(maxlen);
}

OvObject *deque_sizeof(OvObject *self, OvObject *)
{
    DequeObject *deque = as_deque(self);
    // Rounds leftindex + len slots up to whole blocks: (31 + 100 + 61) / 62 gives 3, and a new
    // empty deque gives (31 + 0 + 61) / 62 = 1. The items' own sizes are not included.
    Ov_ssize_t blocks = (deque->leftindex + deque->len + BLOCKLEN - 1) / BLOCKLEN;
    Ov_ssize_t res = Ov_TYPE(deque)->tp_basicsize + blocks * (Ov_ssize_t)sizeof(Block);
    return OvLong_FromSsize_t(res);
}

OvObject *deque_reviter(OvObject *self, OvObject *);

OvGetSetDef deque_getset[] = {
    {"maxlen", deque_get_maxlen, nullptr, "maximum size of a deque or None if unbounded",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

OvSequenceMethods deque_as_sequence = {
    .sq_length = deque_len,
    .sq_item = deque_item,
    .sq_ass_item = deque_ass_item,
    .sq_inplace_concat = deque_inplace_concat,
};

// append and appendleft are two instances of one template, and so are extend and extendleft, and
// pop and popleft; extend has a wrapper that deque_inplace_concat and deque_init use as well.
OvMethodDef deque_methods[] = {
    {"append", deque_add<End::right>, METH_O, "Add an element to the right side of the deque."},
    {"appendleft", deque_add<End::left>, METH_O, "Add an element to the left side of the deque."},
    {"clear", deque_clearmethod, METH_NOARGS, "Remove all elements from the deque."},
    {"__copy__", deque_copy, METH_NOARGS, "Return a shallow copy of a deque."},
    {"count", deque_count, METH_O,
     "D.count(value) -> integer -- return number of occurrences of value"},
    {"extend", deque_extend, METH_O,
     "Extend the right side of the deque with elements from the iterable"},
    {"extendleft", deque_extend_at<End::left>, METH_O,
     "Extend the left side of the deque with elements from the iterable"},
    {"pop", deque_pop_at<End::right>, METH_NOARGS, "Remove and return the rightmost element."},
    {"popleft", deque_pop_at<End::left>, METH_NOARGS, "Remove and return the leftmost element."},
    {"__reduce__", deque_reduce, METH_NOARGS, "Return state information for pickling."},
    {"remove", deque_remove, METH_O, "D.remove(value) -- remove first occurrence of value."},
    {"__reversed__", deque_reviter, METH_NOARGS,
     "D.__reversed__() -- return a reverse iterator over the deque"},
    {"reverse", deque_reverse, METH_NOARGS, "D.reverse() -- reverse *IN PLACE*"},
    {"rotate", deque_rotate, METH_VARARGS,
     "Rotate the deque n steps to the right (default n=1).  If n is negative, rotates left."},
    {"__sizeof__", deque_sizeof, METH_NOARGS, "D.__sizeof__() -- size of D in memory, in bytes"},
    {nullptr, nullptr, 0, nullptr},
};

int deque_tp_clear(OvObject *self) { return deque_clear(self); }

// Hashing is refused, because equality depends on contents that can change. The collector flag
// goes together with the traverse and clear slots and with OvObject_GC_Del as the free function.
OvTypeObject Deque_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "collections.deque",
    .tp_basicsize = sizeof(DequeObject),
    .tp_itemsize = 0,
    .tp_dealloc = deque_dealloc,
    .tp_print = deque_tp_print,
    .tp_repr = deque_repr,
    .tp_as_sequence = &deque_as_sequence,
    .tp_hash = OvObject_HashNotImplemented,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "deque([iterable[, maxlen]]) --> deque object\n\n"
              "Build an ordered collection with optimized access from its endpoints.",
    .tp_traverse = deque_traverse,
    .tp_clear = deque_tp_clear,
    .tp_richcompare = deque_richcompare,
    .tp_weaklistoffset = offsetof(DequeObject, weakreflist),
    .tp_iter = deque_iter,
    .tp_methods = deque_methods,
    .tp_getset = deque_getset,
    .tp_init = deque_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = deque_new,
    .tp_free = OvObject_GC_Del,
};

// ---- The iterators ----

struct DequeIterObject {
    // Serves both directions. The two iterator types differ in where make_iter starts them and in
    // their next function.
    OvObject_HEAD
    Ov_ssize_t index;
    // Not owned: the pointer is good as long as the deque's state equals the one stored here.
    Block *b;
    // A strong reference, so the deque lives at least as long as its iterator.
    DequeObject *deque;
    uint32_t state;      // the deque's state when the iterator was made
    Ov_ssize_t counter;  // items still to hand out
};

inline DequeIterObject *as_iter(OvObject *o) { return (DequeIterObject *)o; }

OvObject *make_iter(OvObject *self, OvTypeObject *type, Block *b, Ov_ssize_t index)
{
    DequeIterObject *it = OvObject_GC_New(DequeIterObject, type);
    if (it == nullptr)
        return nullptr;
    it->b = b;
    it->index = index;
    Ov_INCREF(self);
    it->deque = as_deque(self);
    it->state = as_deque(self)->state;
    it->counter = as_deque(self)->len;
    // Tracked after the fields are set, since from then on the collector may visit deque.
    OvObject_GC_Track(it);
    return (OvObject *)it;
}

OvObject *deque_iter(OvObject *self)
{
    // index names the slot of the next item to hand out, which is the first item here and the last
    // one in deque_reviter.
    return make_iter(self, &DequeIter_Type, as_deque(self)->leftblock, as_deque(self)->leftindex);
}

OvObject *deque_reviter(OvObject *self, OvObject *)
{
    return make_iter(self, &DequeRevIter_Type, as_deque(self)->rightblock,
                     as_deque(self)->rightindex);
}

int dequeiter_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    // The deque may hold this iterator among its items, and the collector can find that cycle only
    // if the reference is reported.
    Ov_VISIT(as_iter(self)->deque);
    return 0;
}

void dequeiter_dealloc(OvObject *self)
{
    OvObject_GC_UnTrack(self);
    Ov_XDECREF(as_iter(self)->deque);
    OvObject_GC_Del(self);
}

OvObject *dequeiter_next(OvObject *self)
{
    DequeIterObject *it = as_iter(self);
    // Checked before the block is read, because a change may have freed it. Zeroing counter brings
    // the length hint to 0; later calls raise again while the states differ.
    if (it->deque->state != it->state) {
        it->counter = 0;
        OvErr_SetString(OvExc_RuntimeError, "deque mutated during iteration");
        return nullptr;
    }
    if (it->counter == 0)
        return nullptr;
    OvObject *item = it->b->data[it->index];
    it->index++;
    it->counter--;
    // Follows the link only if items remain, so after the last one b still points to its block and
    // not to null.
    if (it->index == BLOCKLEN && it->counter > 0) {
        it->b = it->b->rightlink;
        it->index = 0;
    }
    Ov_INCREF(item);
    return item;
}

OvObject *dequereviter_next(OvObject *self)
{
    DequeIterObject *it = as_iter(self);
    // Tested ahead of the state, so an exhausted iterator ends quietly even if the deque has
    // changed since. After a mutation error counter is 0, and the next call ends the iteration.
    if (it->counter == 0)
        return nullptr;
    if (it->deque->state != it->state) {
        it->counter = 0;
        OvErr_SetString(OvExc_RuntimeError, "deque mutated during iteration");
        return nullptr;
    }
    OvObject *item = it->b->data[it->index];
    it->index--;
    it->counter--;
    // Slot 0 has been handed out; the next item to the left is in the last slot of the
    // neighbouring block.
    if (it->index == -1 && it->counter > 0) {
        it->b = it->b->leftlink;
        it->index = BLOCKLEN - 1;
    }
    Ov_INCREF(item);
    return item;
}

OvObject *dequeiter_len(OvObject *self, OvObject *)
{
    return OvInt_FromSsize_t(as_iter(self)->counter);
}

OvMethodDef dequeiter_methods[] = {
    {"__length_hint__", dequeiter_len, METH_NOARGS,
     "Private method returning an estimate of len(list(it))."},
    {nullptr, nullptr, 0, nullptr},
};

OvTypeObject DequeIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "deque_iterator",
    .tp_basicsize = sizeof(DequeIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = dequeiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = dequeiter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = dequeiter_next,
    .tp_methods = dequeiter_methods,
};

OvTypeObject DequeRevIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "deque_reverse_iterator",
    .tp_basicsize = sizeof(DequeIterObject),
    .tp_itemsize = 0,
    .tp_dealloc = dequeiter_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = dequeiter_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = dequereviter_next,
    .tp_methods = dequeiter_methods,
};

// ---- defaultdict ----

struct DefDictObject {
    // Has to be the first member, so that a pointer to this object also works as a pointer to a
    // dict in the dict type's own slots.
    OvDictObject dict;
    // An owned reference. Null, as left by a constructor call without arguments, and None both
    // mean that there is no factory.
    OvObject *default_factory;
};

inline DefDictObject *as_defdict(OvObject *o) { return (DefDictObject *)o; }

OvObject *defdict_missing(OvObject *self, OvObject *key)
{
    OvObject *factory = as_defdict(self)->default_factory;
    if (factory == nullptr || factory == Ov_None) {
        // The value is a 1-tuple, so that a tuple key is reported as itself.
        OvObject *tup = OvTuple_Pack(1, key);
        if (tup == nullptr)
            return nullptr;
        OvErr_SetObject(OvExc_KeyError, tup);
        Ov_DECREF(tup);
        return nullptr;
    }
    OvObject *noargs = OvTuple_New(0);
    if (noargs == nullptr)
        return nullptr;
    // The factory is called without arguments, so it is not told the key. If it raises, the
    // exception passes through and nothing is stored.
    OvObject *value = OvObject_Call(factory, noargs, nullptr);
    Ov_DECREF(noargs);
    if (value == nullptr)
        return nullptr;
    // Goes through general item assignment, so a __setitem__ defined by a subclass takes part. The
    // dict adds its own reference, and the one from the factory call goes to the caller.
    if (OvObject_SetItem(self, key, value) < 0) {
        Ov_DECREF(value);
        return nullptr;
    }
    return value;
}

OvObject *defdict_copy(OvObject *self, OvObject *)
{
    OvObject *factory = as_defdict(self)->default_factory;
    // Amounts to type(self)(factory, self). None replaces a null factory, because a null would end
    // the argument list early and self would be left out.
    return OvObject_CallFunctionObjArgs((OvObject *)Ov_TYPE(self),
                                        factory != nullptr ? factory : Ov_None, self, nullptr);
}

OvObject *defdict_reduce(OvObject *self, OvObject *)
{
    OvObject *factory = as_defdict(self)->default_factory;
    OvObject *args;
    // The object is rebuilt as type() or type(factory). The entries are not part of args; they
    // follow as an iterator of pairs in the fifth place of the tuple, from which pickle stores
    // them one by one.
    if (factory == nullptr || factory == Ov_None)
        args = OvTuple_New(0);
    else
        args = OvTuple_Pack(1, factory);
    if (args == nullptr)
        return nullptr;
    OvObject *items = OvObject_CallMethod(self, "iteritems", "()");
    if (items == nullptr) {
        Ov_DECREF(args);
        return nullptr;
    }
    OvObject *result = OvTuple_Pack(5, (OvObject *)Ov_TYPE(self), args, Ov_None, Ov_None, items);
    Ov_DECREF(items);
    Ov_DECREF(args);
    return result;
}

void defdict_dealloc(OvObject *self)
{
    OvObject_GC_UnTrack(self);
    // The added field is released here, and the dict's deallocator then takes care of the entries
    // and the memory of the object.
    Ov_CLEAR(as_defdict(self)->default_factory);
    OvDict_Type.tp_dealloc(self);
}

int defdict_tp_print(OvObject *self, FILE *fp, int)
{
    write_unlocked(fp, "defaultdict(");
    OvObject *factory = as_defdict(self)->default_factory;
    if (factory == nullptr) {
        write_unlocked(fp, "None");
    } else {
        // Guarded as in the repr, so that a factory that leads back to this object ends.
        int status = Ov_ReprEnter(factory);
        if (status < 0)
            return -1;
        if (status > 0) {
            write_unlocked(fp, "...");
        } else {
            OvObject_Print(factory, fp, 0);
            Ov_ReprLeave(factory);
        }
    }
    write_unlocked(fp, ", ");
    // The dict part is printed by the dict type, so the output has the form defaultdict(factory,
    // {...}); the closing bracket is written even if that fails, and the status is passed on.
    int sts = OvDict_Type.tp_print(self, fp, 0);
    write_unlocked(fp, ")");
    return sts;
}

OvObject *defdict_repr(OvObject *self)
{
    // Built before the factory is looked at, so baserepr has to be released on the failure paths
    // below.
    OvObject *baserepr = OvDict_Type.tp_repr(self);
    if (baserepr == nullptr)
        return nullptr;
    OvObject *factory = as_defdict(self)->default_factory;
    OvObject *defrepr;
    if (factory == nullptr) {
        defrepr = OvString_FromString("None");
    } else {
        int status = Ov_ReprEnter(factory);
        if (status != 0) {
            if (status < 0) {
                Ov_DECREF(baserepr);
                return nullptr;
            }
            defrepr = OvString_FromString("...");
        } else {
            defrepr = OvObject_Repr(factory);
        }
        Ov_ReprLeave(factory);
    }
    if (defrepr == nullptr) {
        Ov_DECREF(baserepr);
        return nullptr;
    }
    OvObject *result = OvString_FromFormat("defaultdict(%s, %s)", OvString_AS_STRING(defrepr),
                                           OvString_AS_STRING(baserepr));
    Ov_DECREF(defrepr);
    Ov_DECREF(baserepr);
    return result;
}

int defdict_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    // The factory can lead back to this dict, for example as a bound method of it, so the
    // collector has to see the reference to find such a cycle.
    Ov_VISIT(as_defdict(self)->default_factory);
    return OvDict_Type.tp_traverse(self, visit, arg);
}

int defdict_tp_clear(OvObject *self)
{
    // Breaks a cycle that runs through the factory; the dict's own clear slot then does the same
    // for the entries.
    Ov_CLEAR(as_defdict(self)->default_factory);
    return OvDict_Type.tp_clear(self);
}

int defdict_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    DefDictObject *dd = as_defdict(self);
    OvObject *olddefault = dd->default_factory;
    OvObject *newdefault = nullptr;
    OvObject *newargs;
    // Splits off the first argument as the factory and leaves the rest to the dict:
    // defaultdict(list, pairs, a=1) calls the dict's initializer with (pairs,) and a=1. Without
    // arguments the factory becomes null.
    if (args == nullptr || !OvTuple_Check(args)) {
        newargs = OvTuple_New(0);
    } else {
        Ov_ssize_t n = OvTuple_GET_SIZE(args);
        if (n > 0) {
            newdefault = OvTuple_GET_ITEM(args, 0);
            if (!OvCallable_Check(newdefault) && newdefault != Ov_None) {
                OvErr_SetString(OvExc_TypeError, "first argument must be callable or None");
                return -1;
            }
        }
        newargs = OvTuple_GetSlice(args, n > 0 ? 1 : 0, n);
    }
    if (newargs == nullptr)
        return -1;
    // newdefault is borrowed from args, so the field needs a reference of its own. The old factory
    // is released at the very end, since its release may run code, which then finds the object
    // fully set up; this order also holds when old and new are the same object.
    Ov_XINCREF(newdefault);
    dd->default_factory = newdefault;
    int result = OvDict_Type.tp_init(self, newargs, kwds);
    Ov_DECREF(newargs);
    Ov_XDECREF(olddefault);
    return result;
}

// The flags of 0 make the attribute writable, and T_OBJECT shows a null field as None, so a reader
// of the attribute cannot tell the two apart.
OvMemberDef defdict_members[] = {
    {"default_factory", T_OBJECT, offsetof(DefDictObject, default_factory), 0,
     "Factory for default value called by __missing__()."},
    {nullptr, 0, 0, 0, nullptr},
};

OvMethodDef defdict_methods[] = {
    {"__missing__", defdict_missing, METH_O,
     "__missing__(key) # Called by __getitem__ for missing key; pseudo-code:\n"
     "  if self.default_factory is None: raise KeyError((key,))\n"
     "  self[key] = value = self.default_factory()\n"
     "  return value\n"},
    {"copy", defdict_copy, METH_NOARGS, "D.copy() -> a shallow copy of D."},
    {"__copy__", defdict_copy, METH_NOARGS, "D.copy() -> a shallow copy of D."},
    {"__reduce__", defdict_reduce, METH_NOARGS, "Return state information for pickling."},
    {nullptr, nullptr, 0, nullptr},
};

// The base type is filled in by init_collections. Slots left out here, such as those for item
// access, are inherited from the dict when the type is readied.
OvTypeObject DefDict_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "collections.defaultdict",
    .tp_basicsize = sizeof(DefDictObject),
    .tp_itemsize = 0,
    .tp_dealloc = defdict_dealloc,
    .tp_print = defdict_tp_print,
    .tp_repr = defdict_repr,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "defaultdict(default_factory[, ...]) --> dict with default factory\n\n"
              "The default factory is called without arguments to produce\n"
              "a new value when a key is not present, in __getitem__ only.\n"
              "A defaultdict compares equal to a dict with the same items.\n"
              "All remaining arguments are treated the same as if they were\n"
              "passed to the dict constructor, including keyword arguments.\n",
    .tp_traverse = defdict_traverse,
    .tp_clear = defdict_tp_clear,
    .tp_methods = defdict_methods,
    .tp_members = defdict_members,
    .tp_init = defdict_init,
    .tp_alloc = OvType_GenericAlloc,
};

}  // namespace

extern "C" void init_collections(void)
{
    OvObject *m = Ov_InitModule4_64(
        "_collections", nullptr,
        "High performance data structures.\n"
        "- deque:        ordered collection accessible from endpoints only\n"
        "- defaultdict:  dict subclass with a default value factory\n",
        nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    if (OvType_Ready(&Deque_Type) < 0)
        return;
    // OvModule_AddObject takes over one reference, and the static type object has to keep its own.
    Ov_INCREF(&Deque_Type);
    OvModule_AddObject(m, "deque", (OvObject *)&Deque_Type);
    // Must happen before OvType_Ready, which inherits slots from the base. The dict's item lookup
    // is also what calls __missing__ on a subclass.
    DefDict_Type.tp_base = &OvDict_Type;
    if (OvType_Ready(&DefDict_Type) < 0)
        return;
    Ov_INCREF(&DefDict_Type);
    OvModule_AddObject(m, "defaultdict", (OvObject *)&DefDict_Type);
    // The iterator types are made ready for use but not added to the module; instances come from
    // iterating over a deque or from __reversed__.
    if (OvType_Ready(&DequeIter_Type) < 0)
        return;
    OvType_Ready(&DequeRevIter_Type);
}
