// The small-object allocator: requests of 1 to 512 bytes are served from 4 KB pools carved out
// of 256 KB arenas, one size class (16-byte granularity) per pool; everything else goes to the
// C heap. All callers hold the interpreter lock, so there is no locking here.
#include "internal/obmalloc.h"
#include "platform/ovplatform.h"

#include <new>

OV_SOURCE_FILE("Objects\\obmalloc");

using namespace ovmalloc;

namespace {

struct pool_header {
    union {
        uint8_t *padding;
        uint32_t count;  // blocks currently allocated from this pool
    } ref;
    uint8_t *freeblock;      // head of the chain of free blocks
    pool_header *nextpool;   // used list of the class, or the arena's free-pool chain
    pool_header *prevpool;
    uint32_t arenaindex;     // index of the arena record
    uint32_t szidx;          // size-class index, or UNUSED_SIZE_CLASS
    uint32_t nextoffset;     // offset of the next never-used block
    uint32_t maxnextoffset;  // largest valid nextoffset
};
static_assert(sizeof(pool_header) == POOL_OVERHEAD, "pool header is 48 bytes");

struct arena_object {
    uintptr_t address;           // start of the heap block; 0 = record unused
    uint8_t *pool_address;       // next never-used pool
    uint32_t nfreepools;         // never-used pools plus those in freepools
    uint32_t ntotalpools;        // 64, or 63 when the arena is not page-aligned
    pool_header *freepools;      // pools that became empty
    arena_object *nextarena;     // usable list, or the unused-record list
    arena_object *prevarena;
};

arena_object *arenas = nullptr;
uint32_t maxarenas = 0;
arena_object *unused_arena_objects = nullptr;
arena_object *usable_arenas = nullptr;  // sorted by nfreepools ascending
size_t narenas_currently_allocated = 0;

// Sentinel heads of the used-pool lists, one per size class; a class has a pool available
// exactly when its head does not point back at itself.
pool_header usedpools[NB_SMALL_SIZE_CLASSES];
bool usedpools_ready = false;

inline pool_header *pool_addr(const void *p)
{
    return (pool_header *)((uintptr_t)p & ~(uintptr_t)(POOL_SIZE - 1));
}

inline size_t index2size(unsigned i) { return (size_t)(i + 1) * ALIGNMENT; }

void init_usedpools()
{
    for (unsigned i = 0; i < NB_SMALL_SIZE_CLASSES; i++)
        usedpools[i].nextpool = usedpools[i].prevpool = &usedpools[i];
    usedpools_ready = true;
}

// ---- Exact map of arena addresses ----------------------------------------------------------
// Every 256 KB-aligned chunk of the address space that an arena touches records the arena's
// index (+1). An arena touches at most two chunks and a chunk at most two arenas, so each
// entry has two slots. Recognising a block never reads memory the allocator does not own.

constexpr unsigned CHUNK_SHIFT = 18;  // log2(ARENA_SIZE)
constexpr unsigned ADDR_BITS = 48;
constexpr unsigned L2_BITS = 15;
constexpr unsigned L1_BITS = ADDR_BITS - CHUNK_SHIFT - L2_BITS;
static_assert((1u << CHUNK_SHIFT) == ARENA_SIZE, "chunk is one arena");

struct chunk_entry {
    uint32_t slot[2];
};

chunk_entry *arena_map[1u << L1_BITS];

chunk_entry *make_leaf(uintptr_t chunk);

// The entry of a chunk; `create` makes the leaf it lies in when there is none yet. The lookup
// is inline: it is the test of every block freed.
__attribute__((always_inline)) inline chunk_entry *map_entry(uintptr_t chunk, bool create)
{
    if ((chunk >> (L1_BITS + L2_BITS)) != 0)
        return nullptr;  // outside the mapped address range: never an arena
    chunk_entry *leaf = arena_map[(chunk >> L2_BITS) & ((1u << L1_BITS) - 1)];
    if (leaf == nullptr)
        return create ? make_leaf(chunk) : nullptr;
    return &leaf[chunk & ((1u << L2_BITS) - 1)];
}

chunk_entry *make_leaf(uintptr_t chunk)
{
    uintptr_t hi = (chunk >> L2_BITS) & ((1u << L1_BITS) - 1);
    uintptr_t lo = chunk & ((1u << L2_BITS) - 1);
    chunk_entry *leaf = arena_map[hi];
    if (leaf == nullptr) {
        leaf = (chunk_entry *)calloc((size_t)1 << L2_BITS, sizeof(chunk_entry));
        if (leaf == nullptr)
            return nullptr;
        arena_map[hi] = leaf;
    }
    return &leaf[lo];
}

bool map_arena(uintptr_t address, uint32_t index)
{
    uintptr_t first = address >> CHUNK_SHIFT, last = (address + ARENA_SIZE - 1) >> CHUNK_SHIFT;
    for (uintptr_t c = first; c <= last; c++) {
        chunk_entry *e = map_entry(c, true);
        if (e == nullptr)
            return false;
        int k = e->slot[0] == 0 ? 0 : 1;
        e->slot[k] = index + 1;
    }
    return true;
}

void unmap_arena(uintptr_t address, uint32_t index)
{
    uintptr_t first = address >> CHUNK_SHIFT, last = (address + ARENA_SIZE - 1) >> CHUNK_SHIFT;
    for (uintptr_t c = first; c <= last; c++) {
        chunk_entry *e = map_entry(c, false);
        if (e == nullptr)
            continue;
        for (uint32_t &s : e->slot) {
            if (s == index + 1)
                s = 0;
        }
    }
}

// True when p lies inside one of the allocator's arenas (and so is one of its blocks).
inline bool address_in_range(const void *p)
{
    uintptr_t a = (uintptr_t)p;
    chunk_entry *e = map_entry(a >> CHUNK_SHIFT, false);
    if (e == nullptr)
        return false;
    for (uint32_t s : e->slot) {
        if (s != 0) {
            const arena_object &ao = arenas[s - 1];
            if (ao.address != 0 && a - ao.address < ARENA_SIZE)
                return true;
        }
    }
    return false;
}

// ---- Arenas ----------------------------------------------------------------------------------

// A new arena as the only member of the usable list, or null (the caller falls back to the heap).
arena_object *new_arena()
{
    if (unused_arena_objects == nullptr) {
        uint32_t numarenas = maxarenas ? maxarenas << 1 : INITIAL_ARENA_OBJECTS;
        if (maxarenas > (uint32_t)INT32_MAX || numarenas <= maxarenas)
            return nullptr;
        size_t nbytes = (size_t)numarenas * sizeof(arena_object);
        arena_object *grown = (arena_object *)realloc(arenas, nbytes);
        if (grown == nullptr)
            return nullptr;
        arenas = grown;
        // Chain the new records (address 0) into the unused-record list.
        for (uint32_t i = maxarenas; i < numarenas; i++) {
            arenas[i].address = 0;
            arenas[i].nextarena = i < numarenas - 1 ? &arenas[i + 1] : nullptr;
        }
        unused_arena_objects = &arenas[maxarenas];
        maxarenas = numarenas;
    }

    arena_object *ao = unused_arena_objects;
    uint32_t index = (uint32_t)(ao - arenas);
    void *block = malloc(ARENA_SIZE);
    if (block == nullptr)
        return nullptr;
    if (!map_arena((uintptr_t)block, index)) {
        unmap_arena((uintptr_t)block, index);
        free(block);
        return nullptr;
    }
    unused_arena_objects = ao->nextarena;
    ao->address = (uintptr_t)block;
    narenas_currently_allocated++;
    ao->freepools = nullptr;
    ao->pool_address = (uint8_t *)ao->address;
    ao->nfreepools = ARENA_SIZE / POOL_SIZE;
    uintptr_t excess = ao->address & (POOL_SIZE - 1);
    if (excess != 0) {
        ao->nfreepools--;
        ao->pool_address += POOL_SIZE - excess;
    }
    ao->ntotalpools = ao->nfreepools;
    ao->nextarena = ao->prevarena = nullptr;
    return ao;
}

// Never-used pools are handed out in address order. When the next one starts a batch, the
// host provides the batch's pages at once: a fault for each page costs nearly twice as much.
constexpr size_t PREPARED_POOLS = 8;

void prepare_pools(const arena_object *ao)
{
    const uintptr_t first = (ao->address + POOL_SIZE - 1) & ~(uintptr_t)(POOL_SIZE - 1);
    const size_t index = ((uintptr_t)ao->pool_address - first) / POOL_SIZE;
    if (index % PREPARED_POOLS != 0)
        return;
    const size_t left = ao->ntotalpools - index;
    OvPlat_PrepareWrite(ao->pool_address, (left < PREPARED_POOLS ? left : PREPARED_POOLS) * POOL_SIZE);
}

void *allocate_from_new_pool(unsigned size);

// The common case, a pool of the class with a free block, stays inline and calls nothing; a
// class without one takes a pool in allocate_from_new_pool.
__attribute__((always_inline)) inline void *allocate_small(size_t nbytes)
{
    unsigned size = (unsigned)(nbytes - 1) / ALIGNMENT;
    pool_header *head = &usedpools[size];
    pool_header *pool = head->nextpool;

    if (Ov_LIKELY(pool != head && usedpools_ready)) {
        // A pool with a free block.
        pool->ref.count++;
        uint8_t *bp = pool->freeblock;
        pool->freeblock = *(uint8_t **)bp;
        if (pool->freeblock == nullptr) {
            if (pool->nextoffset <= pool->maxnextoffset) {
                // Extend the free chain with the next never-used block.
                pool->freeblock = (uint8_t *)pool + pool->nextoffset;
                pool->nextoffset += (uint32_t)index2size(size);
                *(uint8_t **)pool->freeblock = nullptr;
            } else {
                // The pool is full: it leaves the used list.
                pool_header *next = pool->nextpool;
                pool = pool->prevpool;
                next->prevpool = pool;
                pool->nextpool = next;
            }
        }
        return bp;
    }
    return allocate_from_new_pool(size);
}

__attribute__((noinline)) void *allocate_from_new_pool(unsigned size)
{
    if (Ov_UNLIKELY(!usedpools_ready))
        init_usedpools();
    pool_header *head = &usedpools[size];
    pool_header *pool;
    if (usable_arenas == nullptr) {
        usable_arenas = new_arena();
        if (usable_arenas == nullptr)
            return nullptr;
    }
    arena_object *ao = usable_arenas;
    if (ao->freepools != nullptr) {
        pool = ao->freepools;
        ao->freepools = pool->nextpool;
    } else {
        pool = (pool_header *)ao->pool_address;
        prepare_pools(ao);
        pool->arenaindex = (uint32_t)(ao - arenas);
        pool->szidx = UNUSED_SIZE_CLASS;
        ao->pool_address += POOL_SIZE;
    }
    if (--ao->nfreepools == 0) {
        usable_arenas = ao->nextarena;
        if (usable_arenas != nullptr)
            usable_arenas->prevarena = nullptr;
        ao->nextarena = ao->prevarena = nullptr;
    }

    // Link the pool at the front of the class's used list.
    pool_header *next = head->nextpool;
    pool->nextpool = next;
    pool->prevpool = head;
    next->prevpool = pool;
    head->nextpool = pool;
    pool->ref.count = 1;
    if (pool->szidx == size) {
        // An emptied pool of the same class: its free chain is intact.
        uint8_t *bp = pool->freeblock;
        pool->freeblock = *(uint8_t **)bp;
        return bp;
    }
    pool->szidx = size;
    size_t bsize = index2size(size);
    uint8_t *bp = (uint8_t *)pool + POOL_OVERHEAD;
    pool->nextoffset = (uint32_t)(POOL_OVERHEAD + (bsize << 1));
    pool->maxnextoffset = (uint32_t)(POOL_SIZE - bsize);
    pool->freeblock = bp + bsize;
    *(uint8_t **)pool->freeblock = nullptr;
    return bp;
}

void free_to_list(pool_header *pool, uint8_t *lastfree);

// The common case, a pool that neither was full nor becomes empty, stays inline; the moves
// between lists are free_to_list's.
__attribute__((always_inline)) inline void free_small(void *p)
{
    pool_header *pool = pool_addr(p);
    uint8_t *lastfree = pool->freeblock;
    *(uint8_t **)p = lastfree;
    pool->freeblock = (uint8_t *)p;
    pool->ref.count--;
    if (Ov_LIKELY(lastfree != nullptr && pool->ref.count != 0))
        return;
    free_to_list(pool, lastfree);
}

__attribute__((noinline)) void free_to_list(pool_header *pool, uint8_t *lastfree)
{
    if (lastfree == nullptr) {
        // The pool was full: back to the front of its class's used list.
        pool_header *head = &usedpools[pool->szidx];
        pool_header *next = head->nextpool;
        pool->nextpool = next;
        pool->prevpool = head;
        next->prevpool = pool;
        head->nextpool = pool;
        return;
    }
    if (pool->ref.count != 0)
        return;

    // The pool is empty: unlink it and give it back to its arena.
    pool_header *next = pool->nextpool;
    pool_header *prev = pool->prevpool;
    next->prevpool = prev;
    prev->nextpool = next;

    arena_object *ao = &arenas[pool->arenaindex];
    pool->nextpool = ao->freepools;
    ao->freepools = pool;
    uint32_t nf = ++ao->nfreepools;

    if (nf == ao->ntotalpools) {
        // The whole arena is free: return it to the heap and recycle the record.
        if (ao->prevarena == nullptr)
            usable_arenas = ao->nextarena;
        else
            ao->prevarena->nextarena = ao->nextarena;
        if (ao->nextarena != nullptr)
            ao->nextarena->prevarena = ao->prevarena;
        ao->nextarena = unused_arena_objects;
        unused_arena_objects = ao;
        uint32_t index = (uint32_t)(ao - arenas);
        unmap_arena(ao->address, index);
        free((void *)ao->address);
        ao->address = 0;
        narenas_currently_allocated--;
        return;
    }
    if (nf == 1) {
        // The arena had been wholly allocated and was in no list.
        ao->nextarena = usable_arenas;
        ao->prevarena = nullptr;
        if (usable_arenas != nullptr)
            usable_arenas->prevarena = ao;
        usable_arenas = ao;
        return;
    }
    // Keep the usable list sorted: move the arena right past every successor with fewer free
    // pools than it now has.
    if (ao->nextarena == nullptr || nf <= ao->nextarena->nfreepools)
        return;
    if (ao->prevarena != nullptr)
        ao->prevarena->nextarena = ao->nextarena;
    else
        usable_arenas = ao->nextarena;
    ao->nextarena->prevarena = ao->prevarena;
    while (ao->nextarena != nullptr && nf > ao->nextarena->nfreepools) {
        ao->prevarena = ao->nextarena;
        ao->nextarena = ao->nextarena->nextarena;
    }
    ao->prevarena->nextarena = ao;
    if (ao->nextarena != nullptr)
        ao->nextarena->prevarena = ao;
}

}  // namespace

namespace ovmalloc {

bool is_pool_block(const void *p) { return address_in_range(p); }
unsigned size_class_of(const void *p) { return pool_addr(p)->szidx; }
unsigned pool_count_of(const void *p) { return pool_addr(p)->ref.count; }
size_t arenas_allocated() { return narenas_currently_allocated; }
unsigned max_arenas() { return maxarenas; }

}  // namespace ovmalloc

extern "C" {

void *OvObject_Malloc(size_t nbytes)
{
    if (nbytes > (size_t)OV_SSIZE_T_MAX)
        return nullptr;
    if (nbytes - 1 < SMALL_REQUEST_THRESHOLD) {  // 1..512; 0 wraps to the heap
        void *bp = allocate_small(nbytes);
        if (bp != nullptr)
            return bp;
    }
    return malloc(nbytes ? nbytes : 1);
}

void OvObject_Free(void *p)
{
    if (p == nullptr)
        return;
    if (address_in_range(p))
        free_small(p);
    else
        free(p);
}

void *OvObject_Realloc(void *p, size_t nbytes)
{
    if (p == nullptr)
        return OvObject_Malloc(nbytes);
    if (nbytes > (size_t)OV_SSIZE_T_MAX)
        return nullptr;
    if (address_in_range(p)) {
        size_t size = index2size(pool_addr(p)->szidx);
        // Shrinking keeps the block unless it would use no more than three quarters of it.
        if (nbytes <= size && 4 * nbytes > 3 * size)
            return p;
        void *bp = OvObject_Malloc(nbytes);
        if (bp != nullptr) {
            memcpy(bp, p, nbytes < size ? nbytes : size);
            OvObject_Free(p);
        }
        return bp;
    }
    // A heap block stays on the heap, even when small.
    if (nbytes)
        return realloc(p, nbytes);
    void *bp = realloc(p, 1);
    return bp ? bp : p;
}

void *OvMem_Malloc(size_t n)
{
    if (n > (size_t)OV_SSIZE_T_MAX)
        return nullptr;
    return malloc(n ? n : 1);
}

void *OvMem_Realloc(void *p, size_t n)
{
    if (n > (size_t)OV_SSIZE_T_MAX)
        return nullptr;
    return realloc(p, n ? n : 1);
}

void OvMem_Free(void *p) { free(p); }

}  // extern "C"
