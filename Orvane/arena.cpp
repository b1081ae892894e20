// Arenas: bump allocation in 8192-byte blocks, freed in one walk over the chain.
#include "internal/core.h"
#include "internal/arena.h"
#include "internal/astseq.h"

#include <limits.h>
#include <stddef.h>
#include <string.h>

#include <stdlib.h>

OV_SOURCE_FILE("Orvane\\arena");

namespace {

constexpr size_t kAlign = 8;

inline size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// Header offset of the data area, so the data starts 8-byte aligned.
constexpr size_t kDataOffset = (sizeof(OvArenaBlock) + kAlign - 1) & ~(kAlign - 1);

OvArenaBlock *block_new(size_t size)
{
    if (size > SIZE_MAX - kDataOffset)
        return nullptr;
    auto *b = static_cast<OvArenaBlock *>(malloc(kDataOffset + size));
    if (!b)
        return nullptr;
    b->size = size;
    b->used = 0;
    b->next = nullptr;
    b->data = reinterpret_cast<unsigned char *>(b) + kDataOffset;
    return b;
}

void block_chain_free(OvArenaBlock *b)
{
    while (b) {
        OvArenaBlock *next = b->next;
        free(b);
        b = next;
    }
}

// Space of `size` (already rounded) bytes from the current block, chaining a new block when
// it does not fit; a block larger than the default becomes current in turn.
void *block_alloc(OvArena *arena, size_t size)
{
    OvArenaBlock *b = arena->current;
    if (size > b->size - b->used) {
        OvArenaBlock *nb = block_new(size > kArenaBlockSize ? size : kArenaBlockSize);
        if (!nb)
            return nullptr;
        nb->next = b->next;
        b->next = nb;
        b = nb;
    }
    void *p = b->data + b->used;
    b->used += size;
    if (arena->current->next)
        arena->current = arena->current->next;
    return p;
}

}  // namespace

extern "C" {

OvArena *OvArena_New(void)
{
    auto *arena = static_cast<OvArena *>(malloc(sizeof(OvArena)));
    if (!arena)
        return reinterpret_cast<OvArena *>(OvErr_NoMemory());
    arena->first = block_new(kArenaBlockSize);
    if (!arena->first) {
        free(arena);
        return reinterpret_cast<OvArena *>(OvErr_NoMemory());
    }
    arena->current = arena->first;
    arena->objects = OvList_New(0);
    if (!arena->objects) {
        block_chain_free(arena->first);
        free(arena);
        return reinterpret_cast<OvArena *>(OvErr_NoMemory());
    }
    return arena;
}

void OvArena_Free(OvArena *arena)
{
    if (!arena)
        return;
    block_chain_free(arena->first);
    Ov_DECREF(arena->objects);
    free(arena);
}

void *OvArena_Malloc(OvArena *arena, size_t size)
{
    if (size > SIZE_MAX - kAlign)
        return OvErr_NoMemory();
    void *p = block_alloc(arena, round_up(size));
    if (!p)
        return OvErr_NoMemory();
    return p;
}

int OvArena_AddOvObject(OvArena *arena, OvObject *obj)
{
    if (!obj) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    if (OvList_Append(arena->objects, obj) < 0)
        return -1;
    Ov_DECREF(obj);
    return 0;
}

}  // extern "C"

namespace {

// Bytes of a sequence of `count` slots: the count, padding, then pointer-sized slots (at
// least one); 0 when the size would overflow.
size_t seq_bytes(Ov_ssize_t count)
{
    constexpr size_t head = offsetof(OvAstSeq, elements);
    size_t slots = count > 0 ? static_cast<size_t>(count) : 1;
    if (slots > (SIZE_MAX - head) / sizeof(void *))
        return 0;
    return head + slots * sizeof(void *);
}

template <typename Seq>
Seq *seq_new(Ov_ssize_t count, OvArena *arena)
{
    size_t n = count < 0 || count > INT_MAX ? 0 : seq_bytes(count);
    if (n == 0)
        return static_cast<Seq *>(static_cast<void *>(OvErr_NoMemory()));
    void *p = OvArena_Malloc(arena, n);
    if (!p)
        return nullptr;
    memset(p, 0, n);
    Seq *seq = static_cast<Seq *>(p);
    seq->size = static_cast<int>(count);
    return seq;
}

}  // namespace

OvAstSeq *_OvAstSeq_New(Ov_ssize_t count, OvArena *arena)
{
    return seq_new<OvAstSeq>(count, arena);
}

OvAstIntSeq *_OvAstIntSeq_New(Ov_ssize_t count, OvArena *arena)
{
    return seq_new<OvAstIntSeq>(count, arena);
}
