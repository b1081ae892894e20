// The small-object allocator: size classes, pool capacity, reallocation and arena release.
#include <gtest/gtest.h>
#include <vector>
#include "Orvane.h"
#include "internal/obmalloc.h"

using namespace ovmalloc;

TEST(Obmalloc, SizeClassesAndHeapFallback)
{
    struct Case {
        size_t n;
        bool pooled;
        unsigned cls;
    } cases[] = {{1, true, 0}, {16, true, 0}, {17, true, 1}, {40, true, 2},
                 {512, true, 31}, {513, false, 0}, {0, false, 0}};
    for (const Case &c : cases) {
        void *p = OvObject_Malloc(c.n);
        ASSERT_NE(p, nullptr) << c.n;
        EXPECT_EQ(is_pool_block(p), c.pooled) << c.n;
        if (c.pooled) {
            EXPECT_EQ(size_class_of(p), c.cls) << c.n;
            EXPECT_EQ((uintptr_t)p % 16, 0u) << c.n;
        }
        OvObject_Free(p);
    }
    EXPECT_EQ(OvObject_Malloc((size_t)OV_SSIZE_T_MAX + 1), nullptr);
    EXPECT_EQ(OvMem_Malloc((size_t)OV_SSIZE_T_MAX + 1), nullptr);
    OvObject_Free(nullptr);
}

TEST(Obmalloc, PoolCapacity)
{
    // A 4 KB pool holds (4096 - 48) / size blocks: 253 of 16 bytes, 7 of 512.
    for (auto [n, per_pool] : {std::pair<size_t, unsigned>{16, 253}, {512, 7}}) {
        std::vector<void *> blocks;
        void *first = OvObject_Malloc(n);
        blocks.push_back(first);
        // Fill first's pool; allocation may start in a partly used pool, so count the blocks
        // that share first's page once it is full.
        for (int i = 0; i < 600; i++)
            blocks.push_back(OvObject_Malloc(n));
        uintptr_t page = (uintptr_t)first & ~(uintptr_t)4095;
        unsigned same = 0;
        for (void *b : blocks)
            same += ((uintptr_t)b & ~(uintptr_t)4095) == page;
        EXPECT_EQ(same, per_pool) << n;
        EXPECT_EQ(pool_count_of(first), per_pool) << n;
        for (void *b : blocks)
            OvObject_Free(b);
    }
}

TEST(Obmalloc, Realloc)
{
    void *p = OvObject_Malloc(64);
    EXPECT_EQ(OvObject_Realloc(p, 49), p);  // more than three quarters of the block: kept
    memset(p, 0xAB, 64);
    void *q = OvObject_Realloc(p, 65);  // grows into the 80-byte class, 64 bytes copied
    ASSERT_NE(q, p);
    EXPECT_EQ(size_class_of(q), 4u);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(((unsigned char *)q)[i], 0xAB);
    void *r = OvObject_Realloc(q, 48);  // no more than three quarters: moves down
    EXPECT_NE(r, q);
    EXPECT_EQ(size_class_of(r), 2u);
    OvObject_Free(r);

    // A heap block stays on the heap, even when reallocated small; 0 bytes never fails.
    void *h = OvObject_Malloc(1000);
    EXPECT_FALSE(is_pool_block(h));
    void *h2 = OvObject_Realloc(h, 8);
    EXPECT_FALSE(is_pool_block(h2));
    void *h3 = OvObject_Realloc(h2, 0);
    EXPECT_NE(h3, nullptr);
    OvObject_Free(h3);
    void *z = OvObject_Realloc(nullptr, 0);
    EXPECT_NE(z, nullptr);
    OvObject_Free(z);
}

TEST(Obmalloc, WholeArenaReturnsToHeap)
{
    // Fill more than one arena with 512-byte blocks, then free everything: every arena that
    // became wholly free goes back to the heap.
    size_t before = arenas_allocated();
    std::vector<void *> blocks;
    for (int i = 0; i < 64 * 7 * 3; i++)
        blocks.push_back(OvObject_Malloc(512));
    EXPECT_GE(arenas_allocated(), before + 2);
    for (void *b : blocks)
        OvObject_Free(b);
    EXPECT_LE(arenas_allocated(), before);
    // Records are reused: a new round needs no larger table.
    unsigned table = max_arenas();
    for (int i = 0; i < 64 * 7 * 3; i++)
        blocks[i] = OvObject_Malloc(512);
    EXPECT_EQ(max_arenas(), table);
    for (void *b : blocks)
        OvObject_Free(b);
}

TEST(Obmalloc, ForeignPointersAreNotPoolBlocks)
{
    // A heap block, a stack address and a static address are all recognised as foreign.
    int local = 0;
    static int global = 0;
    void *heap = calloc(1, 100);
    EXPECT_FALSE(is_pool_block(heap));
    EXPECT_FALSE(is_pool_block(&local));
    EXPECT_FALSE(is_pool_block(&global));
    free(heap);
}
