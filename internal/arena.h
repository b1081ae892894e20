// Arena internals, visible to the syntax-tree code and the tests.
#ifndef OV_INTERNAL_ARENA_H
#define OV_INTERNAL_ARENA_H

#include "ovarena.h"

// One C-heap allocation: this header, then the data area.
struct OvArenaBlock {
    size_t size;         // bytes in the data area
    size_t used;         // offset of the next free byte
    OvArenaBlock *next;  // block allocated after this one
    unsigned char *data; // first byte of the data area
};

struct _ov_arena {
    OvArenaBlock *first;    // head of the chain
    OvArenaBlock *current;  // where allocations come from
    OvObject *objects;      // list of registered objects
};

constexpr size_t kArenaBlockSize = 8192;

#endif  // OV_INTERNAL_ARENA_H
