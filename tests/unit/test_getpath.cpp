// The module search path: the landmark beside the program, home, ORVANEPATH, the zip entry.
// Each test runs in its own process, so each computes the path afresh.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "Orvane.h"
#include "platform/registry.h"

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

// The registry's search-path keys: each root gives its subkeys' default values in name order;
// home is always found here, so the key's own (core) value is skipped. User part before machine.
TEST(SearchPath, RegistryPartsComeAfterTheZipEntry)
{
    unsetenv("ORVANEPATH");
    unsetenv("ORVANEHOME");
    const char *key = "Software\\Orvane\\OrvaneCore\\2.8\\OrvanePath";
    OvPlat_RegClear();
    ASSERT_EQ(OvPlat_RegSetValue(OvPlat_HKEY_LOCAL_MACHINE, key, "", "core"), 0);
    ASSERT_EQ(OvPlat_RegSetValue(OvPlat_HKEY_LOCAL_MACHINE,
                                 "Software\\Orvane\\OrvaneCore\\2.8\\OrvanePath\\b", "", "m2"), 0);
    ASSERT_EQ(OvPlat_RegSetValue(OvPlat_HKEY_LOCAL_MACHINE,
                                 "Software\\Orvane\\OrvaneCore\\2.8\\OrvanePath\\A", "", "m1"), 0);
    ASSERT_EQ(OvPlat_RegSetValue(OvPlat_HKEY_CURRENT_USER,
                                 "Software\\Orvane\\OrvaneCore\\2.8\\OrvanePath\\x", "", "u1"), 0);
    std::string path = Ov_GetPath();
    EXPECT_NE(path.find(".zip;u1;m1;m2;"), std::string::npos) << path;
    EXPECT_EQ(path.find("core"), std::string::npos) << path;
    OvPlat_RegClear();
}

TEST(Registry, SubkeysAreListedOnceInNameOrder)
{
    OvPlat_RegClear();
    ASSERT_EQ(OvPlat_RegSetValue(OvPlat_HKEY_CURRENT_USER, "K\\beta\\deep", "v", "1"), 0);
    ASSERT_EQ(OvPlat_RegSetValue(OvPlat_HKEY_CURRENT_USER, "K\\Alpha", "", "22"), 0);
    ASSERT_EQ(OvPlat_RegSetValue(OvPlat_HKEY_CURRENT_USER, "K\\BETA", "", "3"), 0);
    ASSERT_EQ(OvPlat_RegSetValue(OvPlat_HKEY_CURRENT_USER, "K", "n", "four"), 0);
    ASSERT_EQ(OvPlat_RegSetValue(OvPlat_HKEY_CURRENT_USER, "Kx", "", "other key"), 0);
    Ov_long n = -1, largest = -1;
    ASSERT_EQ(OvPlat_RegQueryInfoKey(OvPlat_HKEY_CURRENT_USER, "k", &n, &largest),
              OvPlat_ERROR_SUCCESS);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(largest, 5);
    char name[8];
    ASSERT_EQ(OvPlat_RegEnumKey(OvPlat_HKEY_CURRENT_USER, "K", 0, name, sizeof name),
              OvPlat_ERROR_SUCCESS);
    EXPECT_STREQ(name, "Alpha");
    ASSERT_EQ(OvPlat_RegEnumKey(OvPlat_HKEY_CURRENT_USER, "K", 1, name, sizeof name),
              OvPlat_ERROR_SUCCESS);
    EXPECT_STRCASEEQ(name, "beta");
    EXPECT_EQ(OvPlat_RegEnumKey(OvPlat_HKEY_CURRENT_USER, "K", 2, name, sizeof name),
              OvPlat_ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(OvPlat_RegEnumKey(OvPlat_HKEY_CURRENT_USER, "K", 0, name, 3),
              OvPlat_ERROR_MORE_DATA);
    EXPECT_EQ(OvPlat_RegQueryInfoKey(OvPlat_HKEY_LOCAL_MACHINE, "K", &n, &largest),
              OvPlat_ERROR_FILE_NOT_FOUND);
    OvPlat_RegClear();
}
