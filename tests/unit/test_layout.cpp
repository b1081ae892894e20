// Record layouts and constants that extension modules depend on.
#include <gtest/gtest.h>
#include "Orvane.h"

// The sizes assume 8-byte pointers, and the numbers interlock. After the 400-byte type object, a
// 24-byte async table ends at 424, where as_number starts. Adding the number (328), sequence (80),
// mapping (24) and buffer (48) tables gives 904, the offset of ht_name.
TEST(Layout, TypeObject)
{
    EXPECT_EQ(sizeof(OvTypeObject), 400u);
    EXPECT_EQ(offsetof(OvTypeObject, tp_flags), 168u);
    EXPECT_EQ(offsetof(OvTypeObject, tp_dict), 264u);
    EXPECT_EQ(offsetof(OvTypeObject, tp_as_async), 392u);
    EXPECT_EQ(sizeof(OvHeapTypeObject), 920u);
    EXPECT_EQ(offsetof(OvHeapTypeObject, as_number), 424u);
    EXPECT_EQ(offsetof(OvHeapTypeObject, ht_name), 904u);
    EXPECT_EQ(sizeof(OvNumberMethods), 41 * sizeof(void *));
    EXPECT_EQ(sizeof(OvSequenceMethods), 10 * sizeof(void *));
    EXPECT_EQ(sizeof(OvMappingMethods), 3 * sizeof(void *));
    EXPECT_EQ(sizeof(OvBufferProcs), 6 * sizeof(void *));
    EXPECT_EQ(sizeof(OvAsyncMethods), 3 * sizeof(void *));
    EXPECT_EQ(sizeof(OvGC_Head), 24u);
    EXPECT_EQ(sizeof(OvObject), 16u);
    EXPECT_EQ(sizeof(OvVarObject), 24u);
    EXPECT_EQ(sizeof(Ov_long), 4u);
    EXPECT_EQ(sizeof(Ov_UCS2), 2u);
}

TEST(Layout, Flags)
{
    EXPECT_EQ(Ov_TPFLAGS_DEFAULT, 0x601ebu);
    // Relative to the default 0x601eb, this word adds 0x400, 0x4000 and 0x80000000, while
    // OvBaseObject_Type adds just 0x400.
    EXPECT_EQ(OvType_Type.tp_flags, 0x800645ebu);
    EXPECT_EQ(OvBaseObject_Type.tp_flags, 0x605ebu);
    // The table is its own inverse: 0 pairs with 4, 1 pairs with 5, and 2 and 3 map to themselves.
    const int swapped[] = {4, 5, 2, 3, 0, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(_Ov_SwappedOp[i], swapped[i]);
    // The sign bit of the flags word marks type objects.
    EXPECT_LT((Ov_long)OvType_Type.tp_flags, 0);
    EXPECT_TRUE(OvType_Check(&OvType_Type));
    EXPECT_FALSE(OvType_Check(Ov_None));
}
