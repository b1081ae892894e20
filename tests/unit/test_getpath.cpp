// The module search path: the landmark beside the program, home, ORVANEPATH, the zip entry.
// Each test runs in its own process, so each computes the path afresh.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "Orvane.h"

namespace {

std::string program_dir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    buf[n > 0 ? n : 0] = '\0';
    std::string s(buf);
    return s.substr(0, s.rfind('/'));
}

}  // namespace

// The build folder holds lib\os.ov (the library directory is linked there), so the program's
// own directory is the prefix and the default path lies under it.
TEST(SearchPath, LandmarkBesideTheProgramGivesPrefixAndDefaultPath)
{
    unsetenv("ORVANEPATH");
    unsetenv("ORVANEHOME");
    std::string dir = program_dir();
    std::string path = Ov_GetPath();
    EXPECT_EQ(std::string(Ov_GetPrefix()), dir);
    EXPECT_EQ(Ov_GetExecPrefix(), Ov_GetPrefix());
    EXPECT_EQ(std::string(Ov_GetProgramFullPath()).rfind(dir + "/", 0), 0u);
    std::string defaults = dir + "\\DLLs;" + dir + "\\lib;" + dir + "\\lib\\plat-win;" + dir +
                           "\\lib\\lib-tk";
    EXPECT_NE(path.find(defaults), std::string::npos) << path;
    // Always ends with ";" and the program directory.
    EXPECT_EQ(path.substr(path.size() - dir.size() - 1), ";" + dir);
    // The zip entry comes before the defaults.
    EXPECT_LT(path.find(".zip;"), path.find(defaults));
    // Computed once: a later change of the environment is not seen.
    setenv("ORVANEPATH", "late", 1);
    EXPECT_EQ(std::string(Ov_GetPath()), path);
}

TEST(SearchPath, HomeAndEnvironmentPath)
{
    setenv("ORVANEPATH", "C:\\one;two", 1);
    setenv("ORVANEHOME", "/opt/halvet", 1);
    std::string path = Ov_GetPath();
    EXPECT_EQ(path.rfind("C:\\one;two;", 0), 0u) << path;
    EXPECT_NE(path.find(";/opt/halvet\\DLLs;/opt/halvet\\lib;/opt/halvet\\lib\\plat-win;"
                        "/opt/halvet\\lib\\lib-tk;"),
              std::string::npos)
        << path;
    EXPECT_STREQ(Ov_GetPrefix(), "/opt/halvet");
}

TEST(SearchPath, EmptyEnvironmentPathIsIgnored)
{
    setenv("ORVANEPATH", "", 1);
    unsetenv("ORVANEHOME");
    std::string path = Ov_GetPath();
    EXPECT_NE(path[0], ';') << path;
}

TEST(SearchPath, IgnoredEnvironmentHidesPathAndHome)
{
    setenv("ORVANEPATH", "envdir", 1);
    setenv("ORVANEHOME", "/nowhere", 1);
    Ov_IgnoreEnvironmentFlag = 1;
    EXPECT_EQ(Ov_GetOrvaneHome(), nullptr);
    std::string path = Ov_GetPath();
    Ov_IgnoreEnvironmentFlag = 0;
    EXPECT_EQ(path.find("envdir"), std::string::npos) << path;
    EXPECT_EQ(path.find("/nowhere"), std::string::npos) << path;
    EXPECT_EQ(std::string(Ov_GetPrefix()), program_dir());
}

TEST(ProgramName, EmptyNameKeepsThePreviousOne)
{
    EXPECT_STREQ(Ov_GetProgramName(), "orvane");
    static char name[] = "halvetw";
    static char empty[] = "";
    Ov_SetProgramName(name);
    Ov_SetProgramName(empty);
    Ov_SetProgramName(nullptr);
    EXPECT_STREQ(Ov_GetProgramName(), "halvetw");
    static char home[] = "/h";
    Ov_SetOrvaneHome(home);
    EXPECT_STREQ(Ov_GetOrvaneHome(), "/h");
    Ov_SetOrvaneHome(nullptr);
}
