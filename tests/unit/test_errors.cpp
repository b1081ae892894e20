// The pending-exception API and the platform's error-number tables.
#include <errno.h>
#include <thread>
#include "excfixture.h"
#include "platform/errnomap.h"

namespace {

TEST(ErrnoMap, HostNumbersBecomeTheSpecifiedOnes)
{
    static const struct {
        int host, spec;
    } rows[] = {
        {0, 0},          {EPERM, 1},         {ENOENT, 2},          {EINTR, 4},
        {EAGAIN, 11},    {EACCES, 13},       {EEXIST, 17},         {EINVAL, 22},
        {ERANGE, 34},    {EDEADLK, 36},      {ENAMETOOLONG, 38},   {ENOSYS, 40},
        {ENOTEMPTY, 41}, {EILSEQ, 42},       {ETXTBSY, 139},       {ECONNREFUSED, 10061},
        {ELOOP, 10062},  {ETIMEDOUT, 10060}, {EOPNOTSUPP, 10045},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(OvPlat_ErrnoFromHost(r.host), r.spec) << r.host;
        EXPECT_EQ(OvPlat_ErrnoToHost(r.spec), r.host) << r.spec;
    }
    EXPECT_EQ(OvPlat_ErrnoToHost(10035), EWOULDBLOCK);
    EXPECT_EQ(OvPlat_ErrnoToHost(15), -1);
    // A host number without a counterpart reads as EINVAL.
    EXPECT_EQ(OvPlat_ErrnoFromHost(ENOTBLK), 22);
}

TEST(ErrnoMap, Messages)
{
    EXPECT_STREQ(OvPlat_ErrnoMessage(2), "No such file or directory");
    EXPECT_STREQ(OvPlat_ErrnoMessage(41), "Directory not empty");
    EXPECT_STREQ(OvPlat_ErrnoMessage(42), "Illegal byte sequence");
    EXPECT_EQ(OvPlat_ErrnoMessage(43), nullptr);
    EXPECT_EQ(OvPlat_ErrnoMessage(-1), nullptr);
    for (int i = 0; i < OvPlat_ERRNO_TABLE_SIZE; i++)
        EXPECT_NE(OvPlat_ErrnoMessage(i), nullptr) << i;

    char buf[512];
    EXPECT_EQ(OvPlat_FormatSystemMessage(5, buf, sizeof(buf)), strlen("Access is denied.\r\n"));
    EXPECT_STREQ(buf, "Access is denied.\r\n");
    EXPECT_GT(OvPlat_FormatSystemMessage(10061, buf, sizeof(buf)), 0u);
    EXPECT_EQ(OvPlat_FormatSystemMessage(99999, buf, sizeof(buf)), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(OvPlat_FormatSystemMessage(5, buf, 8), 0u);  // too small a buffer
}

TEST(ErrnoMap, LastErrorIsPerThread)
{
    OvPlat_SetLastError(5);
    Ov_ulong seen = 1;
    std::thread t([&] { seen = OvPlat_GetLastError(); });
    t.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(OvPlat_GetLastError(), 5u);
    OvPlat_SetLastError(0);
}

}  // namespace
