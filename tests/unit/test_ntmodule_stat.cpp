// File status through the nt module: modes from the attributes, the executable suffixes,
// status by descriptor, times as floats or integers, and setting times with utime.
#include "ntfixture.h"

#include <fcntl.h>

namespace {

class NtStatTest : public NtTest {
protected:
    // stat(path).<field> as a repr; the failure when stat fails.
    std::string field(const std::string &path, const char *name)
    {
        OvObject *r = call("stat", "(s)", path.c_str());
        if (r == nullptr)
            return "<null: " + failure() + ">";
        OvObject *v = OvObject_GetAttrString(r, name);
        Ov_DECREF(r);
        return show(v);
    }
    std::string fstat_field(int fd, const char *name)
    {
        OvObject *r = call("fstat", "(i)", fd);
        if (r == nullptr)
            return "<null: " + failure() + ">";
        OvObject *v = OvObject_GetAttrString(r, name);
        Ov_DECREF(r);
        return show(v);
    }
};

TEST_F(NtStatTest, ModesComeFromTheAttributesAndTheSuffix)
{
    write_file(at("plain"), "abc");
    EXPECT_EQ(field(at("plain"), "st_mode"), "33206");  // 0100666
    EXPECT_EQ(field(at("plain"), "st_size"), "3L");
    ASSERT_EQ(chmod(at("plain").c_str(), 0444), 0);
    EXPECT_EQ(field(at("plain"), "st_mode"), "33060");  // 0100444

    ASSERT_EQ(mkdir(at("dir").c_str(), 0755), 0);
    EXPECT_EQ(field(at("dir"), "st_mode"), "16895");  // 040777
    EXPECT_EQ(field(at("dir"), "st_size"), "0L");
    ASSERT_EQ(chmod(at("dir").c_str(), 0555), 0);
    EXPECT_EQ(field(at("dir"), "st_mode"), "16749");  // 040555

    // 0111 is added for the four program suffixes when they end the path.
    ASSERT_EQ(mkdir(at("d.exe").c_str(), 0755), 0);
    const std::pair<const char *, const char *> suffixes[] = {
        {"x.EXE", "33279"}, {"y.Cmd", "33279"}, {"z.bat", "33279"}, {"w.com", "33279"},
        {"x.exe.txt", "33206"}, {"d.exe/file", "33206"}, {"x.ex", "33206"}, {"x.exes", "33206"},
    };
    for (const auto &[name, mode] : suffixes) {
        write_file(at(name), "");
        EXPECT_EQ(field(at(name), "st_mode"), mode) << name;
    }
    // Both separators name the same file; lstat is stat.
    OvObject *r = call("lstat", "(s)", (scratch + "\\plain").c_str());
    EXPECT_EQ(show(OvObject_GetAttrString(r, "st_mode")), "33060");
    Ov_XDECREF(r);
}

TEST_F(NtStatTest, StatByDescriptorAndByPath)
{
    write_file(at("f"), "hello");
    int fd = ::open(at("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fstat_field(fd, "st_ino"), "0L");
    EXPECT_EQ(fstat_field(fd, "st_nlink"), "1");
    EXPECT_EQ(fstat_field(fd, "st_size"), "5L");
    EXPECT_EQ(fstat_field(fd, "st_mode"), "33206");
    EXPECT_EQ(field(at("f"), "st_ino"), "0L");
    EXPECT_EQ(field(at("f"), "st_nlink"), "0");
    for (const char *zero : {"st_dev", "st_uid", "st_gid"}) {
        EXPECT_EQ(fstat_field(fd, zero).substr(0, 1), "0") << zero;
        EXPECT_EQ(field(at("f"), zero).substr(0, 1), "0") << zero;
    }
    ::close(fd);

    // A pipe and a character device carry only their mode.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    OvObject *r = call("fstat", "(i)", fds[0]);
    EXPECT_EQ(show(r), "nt.stat_result(st_mode=4096, st_ino=0L, st_dev=0L, st_nlink=0, st_uid=0, "
                       "st_gid=0, st_size=0L, st_atime=0L, st_mtime=0L, st_ctime=0L)");
    ::close(fds[0]);
    ::close(fds[1]);
    fd = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(fstat_field(fd, "st_mode"), "8192");
    ::close(fd);

    // Failures: a missing path names it (unicode for a unicode path), a closed descriptor is
    // an invalid handle and the process goes on.
    EXPECT_EQ(call("stat", "(s)", at("missing").c_str()), nullptr);
    EXPECT_EQ(exc_attr("winerror"), "2");
    EXPECT_EQ(exc_attr("filename"), "'" + at("missing") + "'");
    EXPECT_EQ(failure().substr(0, 14), "WindowsError: ");
    EXPECT_EQ(call("stat", "(N)", U((at("no") + "/x"))), nullptr);
    EXPECT_EQ(exc_attr("winerror"), "3");
    EXPECT_EQ(exc_attr("filename"), "u'" + at("no") + "/x'");
    failure();
    EXPECT_EQ(call("fstat", "(i)", 999), nullptr);
    EXPECT_EQ(exc_attr("winerror"), "6");
    EXPECT_EQ(failure(), "WindowsError: [Error 6] The handle is invalid");
    EXPECT_EQ(call("stat", "(i)", 5), nullptr);
    EXPECT_EQ(failure().substr(0, 10), "TypeError:");
}

TEST_F(NtStatTest, UtimeSetsTimesAndFloatTimesChoosesTheirKind)
{
    write_file(at("f"), "x");
    EXPECT_EQ(show(call("utime", "(s(dd))", at("f").c_str(), 1.5, 2.25)), "None");
    EXPECT_EQ(field(at("f"), "st_atime"), "1.5");
    EXPECT_EQ(field(at("f"), "st_mtime"), "2.25");
    OvObject *r = call("stat", "(s)", at("f").c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(show(OvSequence_GetItem(r, 8)), "2L");
    Ov_DECREF(r);

    // A negative fraction counts as none; ints and longs are whole seconds.
    EXPECT_EQ(show(call("utime", "(s(di))", at("f").c_str(), -1.5, 0)), "None");
    EXPECT_EQ(field(at("f"), "st_atime"), "-1.0");
    EXPECT_EQ(field(at("f"), "st_mtime"), "0.0");
    EXPECT_EQ(show(call("utime", "(N(iL))", U(at("f")), 100, (long long)4000000000LL)),
              "None");
    EXPECT_EQ(field(at("f"), "st_mtime"), "4000000000.0");

    // None: now (to the millisecond).
    time_t before = time(nullptr);
    EXPECT_EQ(show(call("utime", "(sO)", at("f").c_str(), Ov_None)), "None");
    struct stat st;
    ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, before);
    EXPECT_LE(st.st_mtime, time(nullptr));

    // Directories too.
    ASSERT_EQ(mkdir(at("d").c_str(), 0755), 0);
    EXPECT_EQ(show(call("utime", "(s(ii))", at("d").c_str(), 10, 20)), "None");
    EXPECT_EQ(field(at("d"), "st_mtime"), "20.0");

    // Only a tuple of two; the file must exist first.
    EXPECT_EQ(call("utime", "(s[ii])", at("f").c_str(), 1, 2), nullptr);
    EXPECT_EQ(failure(), "TypeError: utime() arg 2 must be a tuple (atime, mtime)");
    EXPECT_EQ(call("utime", "(s(iii))", at("f").c_str(), 1, 2, 3), nullptr);
    EXPECT_EQ(failure(), "TypeError: utime() arg 2 must be a tuple (atime, mtime)");
    EXPECT_EQ(call("utime", "(s[ii])", at("none").c_str(), 1, 2), nullptr);
    EXPECT_EQ(exc_attr("winerror"), "2");
    failure();
    EXPECT_EQ(call("utime", "(s(si))", at("f").c_str(), "x", 2), nullptr);
    EXPECT_EQ(failure().substr(0, 10), "TypeError:");

    // Integer times from now on.
    EXPECT_EQ(show(call("stat_float_times", "()")), "True");
    EXPECT_EQ(show(call("stat_float_times", "(i)", 0)), "None");
    EXPECT_EQ(show(call("stat_float_times", "()")), "False");
    EXPECT_EQ(show(call("utime", "(s(dd))", at("f").c_str(), 1.5, 2.25)), "None");
    r = call("stat", "(s)", at("f").c_str());
    ASSERT_NE(r, nullptr);
    OvObject *mtime = OvObject_GetAttrString(r, "st_mtime");
    EXPECT_EQ(mtime, OvStructSequence_GET_ITEM(r, 8));
    EXPECT_EQ(show(mtime), "2L");
    Ov_DECREF(r);
    EXPECT_EQ(show(call("stat_float_times", "(i)", 5)), "None");
    EXPECT_EQ(show(call("stat_float_times", "()")), "True");
}

}  // namespace
