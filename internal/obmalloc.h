// Introspection of the small-object allocator, for tests and debugging.
#ifndef OV_INTERNAL_OBMALLOC_H
#define OV_INTERNAL_OBMALLOC_H

#include "internal/core.h"

namespace ovmalloc {

constexpr size_t ALIGNMENT = 16;
constexpr size_t SMALL_REQUEST_THRESHOLD = 512;
constexpr unsigned NB_SMALL_SIZE_CLASSES = SMALL_REQUEST_THRESHOLD / ALIGNMENT;
constexpr size_t POOL_SIZE = 4096;
constexpr size_t POOL_OVERHEAD = 48;
constexpr size_t ARENA_SIZE = 256 * 1024;
constexpr unsigned INITIAL_ARENA_OBJECTS = 16;
constexpr unsigned UNUSED_SIZE_CLASS = 0xffff;

// True when p is a block handed out from one of the allocator's pools.
bool is_pool_block(const void *p);
// Size-class index of the pool holding p; p must be a pool block.
unsigned size_class_of(const void *p);
// Number of blocks currently allocated from the pool holding p.
unsigned pool_count_of(const void *p);
// Arenas currently obtained from the heap, and the length of the arena table.
size_t arenas_allocated();
unsigned max_arenas();

}  // namespace ovmalloc

#endif
