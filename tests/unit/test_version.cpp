// Version and build texts.
#include <gtest/gtest.h>
#include <string>
#include "Orvane.h"

// Checks that the version line is the build info between a fixed prefix and compiler tail, and
// that the identifier and version getters give the same texts.
TEST(Version, VersionLineAndBuildInfo)
{
    std::string v = Ov_GetVersion();
    EXPECT_EQ(v.rfind("2.8.5+ (heads/master:", 0), 0u) << v;
    const std::string tail = ") [MSC v.1944 64 bit (AMD64)]";
    // Without this check a short text would make the start position below wrap around.
    ASSERT_GE(v.size(), tail.size());
    EXPECT_EQ(v.substr(v.size() - tail.size()), tail);
    std::string b = Ov_GetBuildInfo();
    EXPECT_LE(b.size(), 70u);
    EXPECT_EQ(v, std::string("2.8.5+ (") + b + tail);
    EXPECT_STREQ(Ov_GetPlatform(), "win32");
    EXPECT_STREQ(_Ov_gitidentifier(), "heads/master");
    EXPECT_EQ(b, std::string("heads/master:") + _Ov_gitversion() + b.substr(b.find(',')));
    std::string c = Ov_GetCopyright();
    size_t count = 0;
    for (size_t at = c.find("All Rights Reserved."); at != std::string::npos;
         at = c.find("All Rights Reserved.", at + 1))
        count++;
    EXPECT_EQ(count, 4u);
}
