// The hash secret (seeded once, from ORVANEHASHSEED or the random provider) and urandom.
#include "fixture.h"

#include <cstdlib>
#include <cstring>

namespace {

// The eight secret bytes as they lie in memory: prefix then suffix, little-endian.
void secret_bytes(unsigned char out[8])
{
    // The casts fix the width at 32 bits and make the values unsigned, so the shifts below are
    // well defined for a negative field too.
    uint32_t p = (uint32_t)_Ov_HashSecret.prefix, s = (uint32_t)_Ov_HashSecret.suffix;
    for (int i = 0; i < 4; i++) {
        // Byte i is bits 8*i to 8*i+7: a prefix of 0x84BE2329 gives 41, 35, 190, 132.
        out[i] = (unsigned char)(p >> (8 * i));
        out[4 + i] = (unsigned char)(s >> (8 * i));
    }
}

// Sets the variable (nullptr removes it) and the flag before _OvRandom_Init reads them. Seeding
// happens once, so a test that expects its own seed needs a process that is not yet seeded.
void seed_with(const char *value, int randomization = 1)
{
    if (value != nullptr)
        setenv("ORVANEHASHSEED", value, 1);
    else
        unsetenv("ORVANEHASHSEED");
    Ov_HashRandomizationFlag = randomization;
    _OvRandom_Init();
}

TEST(HashSecret, NumericSeedFollowsTheRuntimeGenerator)
{
    seed_with("1");
    unsigned char got[8];
    secret_bytes(got);
    // rand()'s sequence started at 1: 41, 18467, 6334, 26500, 19169, 15724, 11478, 29358.
    const unsigned char expected[8] = {41 & 0xFF, 18467 & 0xFF, 6334 & 0xFF, 26500 & 0xFF,
                                       19169 & 0xFF, 15724 & 0xFF, 11478 & 0xFF, 29358 & 0xFF};
    // Each byte is the low byte of one draw: 18467 is 0x4823, so the second is 35.
    EXPECT_EQ(memcmp(got, expected, 8), 0);
    // Seeded once: a second call changes nothing.
    setenv("ORVANEHASHSEED", "2", 1);
    _OvRandom_Init();
    unsigned char again[8];
    secret_bytes(again);
    EXPECT_EQ(memcmp(got, again, 8), 0);
}

TEST(HashSecret, ZeroSeedAndNoRandomizationLeaveHashesUnsalted)
{
    seed_with("0");
    EXPECT_EQ(_Ov_HashSecret.prefix, 0);
    EXPECT_EQ(_Ov_HashSecret.suffix, 0);
}

TEST(HashSecret, WithoutRandomizationTheVariableIsNotRead)
{
    // Seed 1 would give nonzero bytes, so zeros here show that the flag wins over the variable.
    seed_with("1", 0);
    EXPECT_EQ(_Ov_HashSecret.prefix, 0);
    EXPECT_EQ(_Ov_HashSecret.suffix, 0);
}

TEST(HashSecret, RandomSeedAndIgnoredEnvironmentUseTheProvider)
{
    // Set before seed_with, because the seeding inside it consults this flag.
    Ov_IgnoreEnvironmentFlag = 1;
    seed_with("1");  // hidden by -E
    unsigned char got[8];
    secret_bytes(got);
    const unsigned char from_seed_1[8] = {41, 35, 190, 132, 225, 108, 214, 174};
    EXPECT_NE(memcmp(got, from_seed_1, 8), 0);
    Ov_IgnoreEnvironmentFlag = 0;
}

TEST(HashSecretDeathTest, BadSeedsAreFatal)
{
    // 4294967296 is 2^32, one past the range; 18446744073709551617 is 2^64 + 1, which would wrap
    // to 1 in 64 bits if overflow went unnoticed.
    for (const char *bad : {"4294967296", "12a", "18446744073709551617", "x"}) {
        // The death test runs seed_with in a child process, so this process stays unseeded for
        // each round.
        EXPECT_DEATH(seed_with(bad), "ORVANEHASHSEED must be \"random\" or an integer in range")
            << bad;
    }
}

TEST(HashSecret, LargestSeedIsAccepted)
{
    seed_with("4294967295");
    EXPECT_TRUE(_Ov_HashSecret.prefix != 0 || _Ov_HashSecret.suffix != 0);
}

class URandom : public OvTest {};

TEST_F(URandom, SizesAndErrors)
{
    unsigned char buf[64] = {0};
    EXPECT_EQ(_OvOS_URandom(buf, -1), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "negative argument not allowed");
    // A request for zero bytes succeeds without a buffer.
    EXPECT_EQ(_OvOS_URandom(nullptr, 0), 0);
    EXPECT_EQ(_OvOS_URandom(buf, sizeof buf), 0);
    unsigned char zero[64] = {0};
    EXPECT_NE(memcmp(buf, zero, sizeof buf), 0);
    // Released and acquired again on the next request.
    _OvRandom_Fini();
    EXPECT_EQ(_OvOS_URandom(buf, 8), 0);
    _OvRandom_Fini();
}

}  // namespace
