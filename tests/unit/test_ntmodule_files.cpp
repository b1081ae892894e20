// Files, directories and descriptors through the nt module: access tests, permission bits,
// moves and removal, directory listing and the current directory, descriptor calls and their
// errors, descriptor-based file objects, pipes and temporary files.
#include "ntfixture.h"
#include "platform/errnomap.h"
#include "platform/ovenviron.h"
#include "platform/ovfs.h"

#include <algorithm>
#include <fcntl.h>
#include <vector>

namespace {

// The helpers turn results and failures into strings or numbers, so that one EXPECT_EQ covers a
// call and a failed call shows its error text in the report.
class NtFilesTest : public NtTest {
protected:
    // st_mode in decimal, as the tests compare it: 33206 is octal 100666, a writable file, 33060
    // is 100444, a read-only one, and 16895 is 040777, a directory.
    std::string mode_of(const std::string &path)
    {
        OvObject *r = call("stat", "(s)", path.c_str());
        if (r == nullptr)
            return "<null: " + failure() + ">";
        OvObject *v = OvObject_GetAttrString(r, "st_mode");
        // v is a reference of its own and outlives r.
        Ov_DECREF(r);
        return show(v);
    }
    // The errno (or winerror) of the failure of r, which is cleared; "<ok>" when r succeeded.
    std::string error_number(OvObject *r, const char *attr = "errno")
    {
        if (r != nullptr) {
            Ov_DECREF(r);
            return "<ok>";
        }
        // Read first: failure, called next, clears the exception the attribute belongs to.
        std::string n = exc_attr(attr);
        failure();
        return n;
    }
    // For calls that should succeed. On failure it records a test failure and returns -1, so the
    // test goes on and a caller that needs a real descriptor must check it.
    int int_of(OvObject *r)
    {
        EXPECT_NE(r, nullptr) << failure();
        if (r == nullptr)
            return -1;
        int v = (int)OvInt_AsLong(r);
        Ov_DECREF(r);
        return v;
    }
    std::string listing(OvObject *list)
    {
        if (list == nullptr)
            return "<null: " + failure() + ">";
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared. Capitals come first: 'F2.txt' before 'f1'.
        OvList_Sort(list);
        return show(list);
    }
};

TEST_F(NtFilesTest, AccessFollowsTheReadOnlyAttribute)
{
    write_file(at("ro"), "");
    // The host's chmod sets up the state, so the test does not depend on the module's own chmod.
    ASSERT_EQ(chmod(at("ro").c_str(), 0444), 0);
    write_file(at("rw"), "");
    ASSERT_EQ(mkdir(at("rodir").c_str(), 0555), 0);
    struct Case {
        std::string path;
        int mode;
        // The mode is a sum of 4 for reading, 2 for writing and 1 for executing. Only the write
        // bit can fail on an existing file: 6 on "ro" is False because it includes 2, while 1 is
        // True. A directory ignores the read-only attribute, and a missing path gives False rather
        // than an exception.
        const char *want;
    } cases[] = {
        {at("ro"), 2, "False"},    {at("ro"), 4, "True"},     {at("ro"), 1, "True"},
        {at("ro"), 0, "True"},     {at("ro"), 6, "False"},    {at("rw"), 7, "True"},
        {at("rodir"), 2, "True"},  {at("missing"), 0, "False"}, {at("missing"), 4, "False"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(show(call("access", "(si)", c.path.c_str(), c.mode)), c.want)
            << c.path << " " << c.mode;
        // The "N" format hands the new unicode object over to the argument tuple, so it needs no
        // release here.
        EXPECT_EQ(show(call("access", "(Ni)", U(c.path), c.mode)), c.want)
            << c.path << " " << c.mode;
    }
    // The mode has no default.
    EXPECT_EQ(call("access", "(s)", at("ro").c_str()), nullptr);
    EXPECT_EQ(failure(), "TypeError: access() takes exactly 2 arguments (1 given)");
}

TEST_F(NtFilesTest, ChmodSetsOnlyTheReadOnlyAttribute)
{
    write_file(at("f"), "");
    // Only the owner's write bit counts. 0444 lacks it and makes the file read-only; 0200 has it,
    // and the file then reports 0666, readable too.
    EXPECT_EQ(show(call("chmod", "(si)", at("f").c_str(), 0444)), "None");
    EXPECT_EQ(mode_of(at("f")), "33060");
    EXPECT_EQ(show(call("chmod", "(Ni)", U(at("f")), 0200)), "None");
    EXPECT_EQ(mode_of(at("f")), "33206");
    // Without permission bits the file is still readable: it reports 0444 and not 0.
    EXPECT_EQ(show(call("chmod", "(si)", at("f").c_str(), 0)), "None");
    EXPECT_EQ(mode_of(at("f")), "33060");
    EXPECT_EQ(error_number(call("chmod", "(si)", at("gone").c_str(), 0666), "winerror"), "2");
}

TEST_F(NtFilesTest, MkdirRmdirRemoveAndTheirErrors)
{
    // The mode is accepted but has no effect: this directory and the one made without a mode both
    // report 040777.
    EXPECT_EQ(show(call("mkdir", "(si)", at("a").c_str(), 0700)), "None");
    EXPECT_EQ(show(call("mkdir", "(N)", U(at("b")))), "None");
    EXPECT_EQ(mode_of(at("a")), "16895");
    EXPECT_EQ(mode_of(at("b")), "16895");
    // 183 says the name exists already, 3 that the parent directory "x" is missing.
    EXPECT_EQ(error_number(call("mkdir", "(s)", at("a").c_str()), "winerror"), "183");
    EXPECT_EQ(error_number(call("mkdir", "(s)", at("x/y").c_str()), "winerror"), "3");

    write_file(at("a/f"), "data");
    // Four different refusals follow: 145 for a directory that is not empty, 267 for a file given
    // to rmdir, 2 for a missing name and 5 for a directory given to remove.
    EXPECT_EQ(error_number(call("rmdir", "(s)", at("a").c_str()), "winerror"), "145");
    EXPECT_EQ(error_number(call("rmdir", "(s)", at("a/f").c_str()), "winerror"), "267");
    EXPECT_EQ(error_number(call("rmdir", "(s)", at("c").c_str()), "winerror"), "2");
    EXPECT_EQ(error_number(call("remove", "(s)", at("a").c_str()), "winerror"), "5");

    // A read-only file stays; the error names it.
    ASSERT_EQ(chmod(at("a/f").c_str(), 0444), 0);
    EXPECT_EQ(call("unlink", "(N)", U(at("a/f"))), nullptr);
    // exc_attr leaves the exception pending; failure on the next line reads the message and clears
    // it, so the two cannot change places. The name keeps the unicode type of the argument.
    EXPECT_EQ(exc_attr("filename"), "u'" + at("a/f") + "'");
    EXPECT_EQ(failure(), "WindowsError: [Error 5] Access is denied: u'" + at("a/f") + "'");
    EXPECT_EQ(read_file(at("a/f")), "data");
    // Writable again, since remove refuses a read-only file.
    ASSERT_EQ(chmod(at("a/f").c_str(), 0644), 0);
    EXPECT_EQ(show(call("remove", "(s)", at("a/f").c_str())), "None");
    EXPECT_EQ(read_file(at("a/f")), "<missing>");
    EXPECT_EQ(error_number(call("unlink", "(s)", at("a/f").c_str()), "winerror"), "2");
    EXPECT_EQ(show(call("rmdir", "(N)", U(at("a")))), "None");
    EXPECT_EQ(show(call("_isdir", "(s)", at("a").c_str())), "False");
    EXPECT_EQ(show(call("_isdir", "(N)", U(at("b")))), "True");
}

TEST_F(NtFilesTest, RenameNeverReplaces)
{
    write_file(at("one"), "1");
    write_file(at("two"), "2");
    // An existing target is an error, unlike the POSIX rename, which would replace it.
    EXPECT_EQ(call("rename", "(ss)", at("one").c_str(), at("two").c_str()), nullptr);
    EXPECT_EQ(exc_attr("winerror"), "183");
    // Two names are involved, so the error carries neither.
    EXPECT_EQ(exc_attr("filename"), "None");
    EXPECT_EQ(failure(), "WindowsError: [Error 183] Cannot create a file when that file already exists");
    // Both files are checked, because the failed call must change neither the source nor the
    // target.
    EXPECT_EQ(read_file(at("one")), "1");
    EXPECT_EQ(read_file(at("two")), "2");

    // A byte string and a unicode name may be mixed in one call.
    EXPECT_EQ(show(call("rename", "(sN)", at("one").c_str(), U(at("three")))), "None");
    EXPECT_EQ(read_file(at("three")), "1");
    EXPECT_EQ(read_file(at("one")), "<missing>");
    EXPECT_EQ(error_number(call("rename", "(ss)", at("one").c_str(), at("four").c_str()), "winerror"), "2");
    EXPECT_EQ(call("rename", "(si)", at("three").c_str(), 3), nullptr);
    EXPECT_EQ(failure().substr(0, 10), "TypeError:");
}

TEST_F(NtFilesTest, ListdirNamesAndPatterns)
{
    write_file(at("f1"), "");
    write_file(at("F2.txt"), "");
    ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
    // "." and ".." are left out, though the platform search below does return them.
    EXPECT_EQ(listing(call("listdir", "(s)", scratch.c_str())), "['F2.txt', 'f1', 'sub']");
    // A unicode argument gives unicode names. A trailing slash or backslash is accepted without a
    // second separator being added.
    EXPECT_EQ(listing(call("listdir", "(N)", U((scratch + "/")))), "[u'F2.txt', u'f1', u'sub']");
    EXPECT_EQ(listing(call("listdir", "(s)", (scratch + "\\").c_str())), "['F2.txt', 'f1', 'sub']");
    // An empty directory is an empty list and not a "no files" error.
    EXPECT_EQ(listing(call("listdir", "(s)", at("sub").c_str())), "[]");

    // A missing directory names the search pattern.
    EXPECT_EQ(call("listdir", "(s)", at("none").c_str()), nullptr);
    EXPECT_EQ(exc_attr("winerror"), "3");
    // The pattern ends in a single backslash and "*.*"; repr doubles the backslash, and the C++
    // literal doubles it once more.
    EXPECT_EQ(exc_attr("filename"), "'" + at("none") + "\\\\*.*'");
    failure();
    EXPECT_EQ(call("listdir", "(N)", U(at("f1"))), nullptr);
    // A file in place of the directory is 267, while a missing directory is 3.
    EXPECT_EQ(exc_attr("winerror"), "267");
    EXPECT_EQ(exc_attr("filename"), "u'" + at("f1") + "\\\\*.*'");
    failure();

    std::string longpath(300, 'p');
    // 300 characters against a limit of 259: refused while the argument is converted, as a
    // TypeError and without an error number.
    EXPECT_EQ(call("listdir", "(s)", longpath.c_str()), nullptr);
    EXPECT_EQ(failure(), "TypeError: encoded string too long (300, maximum length 259)");
}

TEST_F(NtFilesTest, DirectorySearchPatterns)
{
    for (const char *name : {"a.txt", "B.TXT", "noext", "c.txt.bak"})
        write_file(at(name), "");
    // Gives the sorted matches, each followed by a space, or "error N" when the search cannot
    // start.
    auto found = [&](const std::string &pattern) {
        OvPlat_FindData fd;
        std::vector<std::string> names;
        OvPlat_Search *s = OvPlat_FindFirstFile(pattern.c_str(), &fd);
        if (s == nullptr)
            return "error " + std::to_string(OvPlat_GetLastError());
        // OvPlat_FindFirstFile has already filled fd with the first match, so the body runs before
        // the first call for the next one.
        do
            names.push_back(fd.name);
        while (OvPlat_FindNextFile(s, &fd));
        // A false result from OvPlat_FindNextFile may mean the end or a failure; only the error
        // code tells them apart. It is read before OvPlat_FindClose, which could change it.
        EXPECT_EQ(OvPlat_GetLastError(), OvPlat_ERROR_NO_MORE_FILES);
        EXPECT_TRUE(OvPlat_FindClose(s));
        std::sort(names.begin(), names.end());
        std::string all;
        for (const std::string &n : names)
            all += n + " ";
        return all;
    };
    // "*.*" matches names without a dot as well, so "noext" is found.
    EXPECT_EQ(found(scratch + "\\*.*"), ". .. B.TXT a.txt c.txt.bak noext ");
    // The pattern has to match the whole name, so "c.txt.bak" is left out, and case does not
    // matter.
    EXPECT_EQ(found(scratch + "/*.txt"), "B.TXT a.txt ");
    // A trailing ".*" also matches a name with no extension.
    EXPECT_EQ(found(scratch + "/noext.*"), "noext ");
    // "?" stands for one character here, which rules out the longer names.
    EXPECT_EQ(found(scratch + "/?.TxT"), "B.TXT a.txt ");
    EXPECT_EQ(found(scratch + "/a.txt"), "a.txt ");
    // 2 means the directory exists but nothing matches; 3 below means the directory itself is
    // missing.
    EXPECT_EQ(found(scratch + "/*.none"), "error 2");
    EXPECT_EQ(found(scratch + "/zz"), "error 2");
    EXPECT_EQ(found(scratch + "/gone/*.*"), "error 3");
}

TEST_F(NtFilesTest, CurrentDirectoryAndFullPaths)
{
    char original[4096];
    // The current directory belongs to the process and not to the test, so it is kept here and put
    // back by the last line.
    ASSERT_NE(getcwd(original, sizeof original), nullptr);
    EXPECT_EQ(show(call("chdir", "(s)", scratch.c_str())), "None");
    EXPECT_EQ(show(call("getcwd", "()")), "'" + scratch + "'");
    EXPECT_EQ(show(call("getcwdu", "()")), "u'" + scratch + "'");
    // The drive variable of the directory's first character.
    char buf[4096];
    ASSERT_GT(OvPlat_GetEnvironmentVariable("=/:", buf, sizeof buf), 0u);
    // chdir stores the directory in this variable as well, so the name changes with the first
    // character of the path.
    EXPECT_EQ(std::string(buf), scratch);

    ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
    // A relative path, resolved against the scratch directory entered above.
    EXPECT_EQ(show(call("chdir", "(N)", U("sub"))), "None");
    EXPECT_EQ(show(call("getcwd", "()")), "'" + at("sub") + "'");
    // The path is resolved as text: "x" and ".." cancel out, although no "x" was created, and the
    // result has forward slashes.
    EXPECT_EQ(show(call("_getfullpathname", "(s)", "x\\..\\y")), "'" + at("sub") + "/y'");
    EXPECT_EQ(show(call("_getfullpathname", "(N)", U("z"))), "u'" + at("sub") + "/z'");

    EXPECT_EQ(call("chdir", "(s)", at("none").c_str()), nullptr);
    // A missing target is 2 here, where listdir reports 3.
    EXPECT_EQ(exc_attr("winerror"), "2");
    EXPECT_EQ(exc_attr("filename"), "'" + at("none") + "'");
    failure();
    write_file(at("file"), "");
    EXPECT_EQ(error_number(call("chdir", "(N)", U(at("file"))), "winerror"), "267");
    ASSERT_EQ(chdir(original), 0);
}

TEST_F(NtFilesTest, DescriptorReadWriteSeek)
{
    // The flags are the module's own numbers: 0x0100 creates and 0x0002 opens for reading and
    // writing.
    int fd = int_of(call("open", "(sii)", at("f").c_str(), 0x0102, 0777));  // O_CREAT|O_RDWR
    ASSERT_GE(fd, 0);
    EXPECT_EQ(show(call("write", "(is)", fd, "hello world")), "11");
    // The position is a long even when it is small, hence the "L".
    EXPECT_EQ(show(call("lseek", "(iii)", fd, 0, 0)), "0L");
    EXPECT_EQ(show(call("read", "(ii)", fd, 5)), "'hello'");
    // A count of 0 gives an empty string and does not move the position: the next read continues
    // with ' world'.
    EXPECT_EQ(show(call("read", "(ii)", fd, 0)), "''");
    // A read may return less than was asked: six bytes are left of the 100 wanted. The one after
    // it, at the end of the file, gives ''.
    EXPECT_EQ(show(call("read", "(ii)", fd, 100)), "' world'");
    EXPECT_EQ(show(call("read", "(ii)", fd, 100)), "''");
    // A negative count is refused with EINVAL.
    EXPECT_EQ(error_number(call("read", "(ii)", fd, -1)), "22");
    // 2 to the power 40 does not fit into 32 bits, so this shows that offsets are passed in 64
    // bits.
    EXPECT_EQ(show(call("lseek", "(iLi)", fd, (long long)1 << 40, 0)), "1099511627776L");
    // Relative to the current position, 2 less than before. The same -2 counted from the start of
    // the file would be negative and is refused below.
    EXPECT_EQ(show(call("lseek", "(iii)", fd, -2, 1)), "1099511627774L");
    EXPECT_EQ(error_number(call("lseek", "(iii)", fd, -2, 0)), "22");
    EXPECT_EQ(call("lseek", "(isi)", fd, "x", 0), nullptr);
    EXPECT_EQ(failure().substr(0, 10), "TypeError:");
    EXPECT_EQ(show(call("fsync", "(i)", fd)), "None");
    EXPECT_EQ(show(call("close", "(i)", fd)), "None");

    // A closed descriptor: EBADF from every call, and the process goes on.
    for (int bad : {fd, 999, -1}) {
        EXPECT_EQ(error_number(call("close", "(i)", bad)), "9") << bad;
        EXPECT_EQ(error_number(call("dup", "(i)", bad)), "9") << bad;
        EXPECT_EQ(error_number(call("dup2", "(ii)", bad, 50)), "9") << bad;
        EXPECT_EQ(error_number(call("lseek", "(iii)", bad, 0, 0)), "9") << bad;
        EXPECT_EQ(error_number(call("read", "(ii)", bad, 1)), "9") << bad;
        EXPECT_EQ(error_number(call("write", "(is)", bad, "x")), "9") << bad;
        EXPECT_EQ(error_number(call("fsync", "(i)", bad)), bad < 0 ? "<none>" : "9") << bad;
        // isatty answers False and raises nothing.
        EXPECT_EQ(show(call("isatty", "(i)", bad)), "False") << bad;
        EXPECT_EQ(error_number(call("fdopen", "(i)", bad)), "9") << bad;
    }
    // 38 is ENAMETOOLONG in the Microsoft runtime's numbering, which differs from the host's.
    EXPECT_EQ(error_number(call("open", "(si)", std::string(5000, 'a').c_str(), 0)), "38");
    EXPECT_EQ(call("open", "(si)", at("missing").c_str(), 0), nullptr);
    EXPECT_EQ(exc_attr("filename"), "'" + at("missing") + "'");
    EXPECT_EQ(failure(), "OSError: [Errno 2] No such file or directory: '" + at("missing") + "'");
    // With a unicode path the error does not carry the file name, while the byte-string call above
    // does.
    EXPECT_EQ(call("open", "(Ni)", U(at("missing")), 0), nullptr);
    EXPECT_EQ(failure(), "OSError: [Errno 2] No such file or directory");
    // Text mode and binary mode together contradict each other: EINVAL.
    EXPECT_EQ(error_number(call("open", "(si)", at("f").c_str(), 0x4000 | 0x8000)), "22");
}

TEST_F(NtFilesTest, DescriptorsDuplicateAndCloseInRanges)
{
    int fd = int_of(call("open", "(si)", "/dev/null", 0));
    int fd2 = int_of(call("dup", "(i)", fd));
    EXPECT_NE(fd2, fd);
    // dup2 returns None, so the new descriptor is checked through fcntl instead.
    EXPECT_EQ(show(call("dup2", "(ii)", fd, 200)), "None");
    EXPECT_GE(fcntl(200, F_GETFD), 0);
    // The upper end is excluded, so 3 to 3 is empty and fd stays open.
    EXPECT_EQ(show(call("closerange", "(ii)", 3, 3)), "None");
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
    // The upper end is the largest int, far beyond the descriptors in use; the call still has to
    // return and close 200.
    EXPECT_EQ(show(call("closerange", "(ii)", 200, 2147483647)), "None");
    EXPECT_LT(fcntl(200, F_GETFD), 0);
    // Descriptors in the range that are not open are passed over without an error.
    EXPECT_EQ(show(call("closerange", "(ii)", 300, 310)), "None");
    // The + 1 is needed to include fd2, since the end is excluded.
    EXPECT_EQ(show(call("closerange", "(ii)", fd, fd2 + 1)), "None");
    EXPECT_LT(fcntl(fd, F_GETFD), 0);
    EXPECT_LT(fcntl(fd2, F_GETFD), 0);
}

TEST_F(NtFilesTest, OpenFlagsAreTranslated)
{
    // O_CREAT|O_EXCL|O_WRONLY|O_NOINHERIT with a mode without the write bit: a read-only file,
    // a descriptor children do not inherit.
    int fd = int_of(call("open", "(sii)", at("ro").c_str(), 0x0100 | 0x0400 | 0x0001 | 0x0080, 0444));
    ASSERT_GE(fd, 0);
    // O_NOINHERIT becomes the close-on-exec flag.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // The read-only attribute acts on later opens; the descriptor that created the file can still
    // write.
    EXPECT_EQ(show(call("write", "(is)", fd, "abc")), "3");
    EXPECT_EQ(show(call("close", "(i)", fd)), "None");
    EXPECT_EQ(mode_of(at("ro")), "33060");
    EXPECT_EQ(read_file(at("ro")), "abc");
    // O_CREAT with O_EXCL on an existing file is errno 17, EEXIST.
    EXPECT_EQ(error_number(call("open", "(si)", at("ro").c_str(), 0x0100 | 0x0400 | 0x0001)), "17");

    // O_APPEND|O_WRONLY|O_TRUNC and O_BINARY.
    write_file(at("app"), "old");
    fd = int_of(call("open", "(si)", at("app").c_str(), 0x0008 | 0x0001 | 0x8000));
    // Without O_NOINHERIT the descriptor is inheritable, the opposite of the first case.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(show(call("write", "(is)", fd, "+new")), "4");
    EXPECT_EQ(show(call("close", "(i)", fd)), "None");
    EXPECT_EQ(read_file(at("app")), "old+new");
    // O_TRUNC with O_WRONLY: the file is empty after the open, with no write needed.
    fd = int_of(call("open", "(si)", at("app").c_str(), 0x0200 | 0x0001));
    EXPECT_EQ(show(call("close", "(i)", fd)), "None");
    EXPECT_EQ(read_file(at("app")), "");

    // O_TEMPORARY: the file goes when the descriptor, or the file object over it, closes.
    fd = int_of(call("open", "(si)", at("tmp1").c_str(), 0x0100 | 0x0002 | 0x0040));
    // The file is there under its name while the descriptor is open.
    EXPECT_EQ(read_file(at("tmp1")), "");
    EXPECT_EQ(show(call("close", "(i)", fd)), "None");
    EXPECT_EQ(read_file(at("tmp1")), "<missing>");
    fd = int_of(call("open", "(si)", at("tmp2").c_str(), 0x0100 | 0x0002 | 0x0040));
    // The file object takes the descriptor over, so closing the object is what has to remove the
    // file; fd is not closed separately.
    OvObject *f = call("fdopen", "(is)", fd, "w");
    ASSERT_NE(f, nullptr) << failure();
    EXPECT_EQ(show(OvObject_CallMethod(f, "write", "(s)", "x")), "None");
    EXPECT_EQ(show(OvObject_CallMethod(f, "close", "()")), "None");
    Ov_DECREF(f);
    EXPECT_EQ(read_file(at("tmp2")), "<missing>");
}

// The mask applies to the write permission of created files: a masked owner-write bit makes
// them read-only.
TEST_F(NtFilesTest, UmaskMasksTheWritePermission)
{
    // umask returns the mask it replaces, so the next line, setting the same value again, reads
    // back 0200.
    int old = int_of(call("umask", "(i)", 0200));
    EXPECT_EQ(int_of(call("umask", "(i)", 0200)), 0200);
    // 0777 with 0200 masked out is 0577, which has no owner-write bit, so the file is created
    // read-only and reports 0444.
    int fd = int_of(call("open", "(sii)", at("masked").c_str(), 0x0100 | 0x0001, 0777));
    EXPECT_EQ(show(call("close", "(i)", fd)), "None");
    EXPECT_EQ(mode_of(at("masked")), "33060");
    EXPECT_EQ(int_of(call("umask", "(i)", 0)), 0200);
    fd = int_of(call("open", "(sii)", at("plain").c_str(), 0x0100 | 0x0001, 0777));
    EXPECT_EQ(show(call("close", "(i)", fd)), "None");
    EXPECT_EQ(mode_of(at("plain")), "33206");
    // Puts back the mask the process had and returns the 0 set above.
    EXPECT_EQ(int_of(call("umask", "(i)", old)), 0);
}

TEST_F(NtFilesTest, FdopenAndPipes)
{
    OvObject *fds = call("pipe", "()");
    ASSERT_NE(fds, nullptr) << failure();
    // The tuple only lends its items, so the numbers are taken out before it is released. The read
    // end comes first.
    int r = (int)OvInt_AsLong(OvTuple_GET_ITEM(fds, 0));
    int w = (int)OvInt_AsLong(OvTuple_GET_ITEM(fds, 1));
    Ov_DECREF(fds);
    // Both ends are closed in child processes, without a flag to ask for it.
    EXPECT_NE(fcntl(r, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(w, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(show(call("write", "(is)", w, "abc")), "3");
    // The read returns the three bytes present and does not wait for ten.
    EXPECT_EQ(show(call("read", "(ii)", r, 10)), "'abc'");
    EXPECT_EQ(show(call("isatty", "(i)", r)), "False");

    // A file object over the read end, named "<fdopen>" with the mode as given.
    OvObject *f = call("fdopen", "(isi)", r, "rU", 0);
    ASSERT_NE(f, nullptr) << failure();
    EXPECT_EQ(show(OvObject_GetAttrString(f, "name")), "'<fdopen>'");
    EXPECT_EQ(show(OvObject_GetAttrString(f, "mode")), "'rU'");
    EXPECT_EQ(show(call("write", "(is)", w, "line\n")), "5");
    // The write end must be closed before the read below: read runs to the end of the file, which
    // a pipe reaches only when no writer is left.
    EXPECT_EQ(show(call("close", "(i)", w)), "None");
    EXPECT_EQ(show(OvObject_CallMethod(f, "read", "()")), "'line\\n'");
    EXPECT_EQ(show(OvObject_CallMethod(f, "close", "()")), "None");
    Ov_DECREF(f);

    // "q" is not a valid mode, a ValueError and not an error with an errno.
    EXPECT_EQ(call("fdopen", "(is)", 0, "q"), nullptr);
    EXPECT_EQ(failure().substr(0, 11), "ValueError:");

    // A directory's descriptor.
    int dfd = ::open(scratch.c_str(), O_RDONLY);
    ASSERT_GE(dfd, 0);
    // The failed call leaves the descriptor to its caller, so the test closes it itself.
    EXPECT_EQ(call("fdopen", "(i)", dfd), nullptr);
    EXPECT_EQ(exc_attr("errno"), "21");
    EXPECT_EQ(exc_attr("filename"), "'<fdopen>'");
    // An IOError, where the descriptor calls above raise OSError.
    EXPECT_EQ(failure(), "IOError: [Errno 21] Is a directory: '<fdopen>'");
    ::close(dfd);
}

TEST_F(NtFilesTest, TemporaryFilesAndNames)
{
    OvObject *f = call("tmpfile", "()");
    ASSERT_NE(f, nullptr) << failure();
    EXPECT_EQ(show(OvObject_GetAttrString(f, "name")), "'<tmpfile>'");
    EXPECT_EQ(show(OvObject_GetAttrString(f, "mode")), "'w+b'");
    EXPECT_EQ(show(OvObject_CallMethod(f, "write", "(s)", "data")), "None");
    // Besides going back to the start, the seek is what C streams require between writing and
    // reading.
    EXPECT_EQ(show(OvObject_CallMethod(f, "seek", "(i)", 0)), "None");
    EXPECT_EQ(show(OvObject_CallMethod(f, "read", "()")), "'data'");
    Ov_DECREF(f);

    // Names in TMP when it is a directory, else in the directory given, else the system's.
    ASSERT_TRUE(OvPlat_SetEnvironmentVariable("TMP", nullptr));
    char *name = OvPlat_TempNam(scratch.c_str(), "pre");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name).substr(0, scratch.size() + 4), scratch + "/pre");
    // Only a name is produced; no file is created.
    EXPECT_EQ(read_file(name), "<missing>");
    // The name changes from call to call even though no file was made under the first one.
    char *again = OvPlat_TempNam(scratch.c_str(), "pre");
    EXPECT_STRNE(name, again);
    // The name is allocated for the caller, who frees it.
    free(name);
    free(again);
    // The directory given does not exist, so the name falls back to /tmp; a null prefix is
    // allowed.
    name = OvPlat_TempNam(at("none").c_str(), nullptr);
    EXPECT_EQ(std::string(name).substr(0, 5), "/tmp/");
    free(name);
    ASSERT_EQ(mkdir(at("t").c_str(), 0755), 0);
    // Now TMP names an existing directory and wins over the scratch directory passed below.
    ASSERT_TRUE(OvPlat_SetEnvironmentVariable("TMP", at("t").c_str()));
    name = OvPlat_TempNam(scratch.c_str(), "x");
    EXPECT_EQ(std::string(name).substr(0, at("t").size() + 2), at("t") + "/x");
    free(name);
    char buf[256];
    ASSERT_TRUE(OvPlat_TmpNam(buf, sizeof buf));
    EXPECT_EQ(std::string(buf).substr(0, 6), "/tmp/s");
}

}  // namespace

namespace {

TEST_F(NtFilesTest, TempnamWarnsAndNamesAFileInTheDirectory)
{
    // With TMP set, the name would not be in the directory passed to the call.
    ASSERT_TRUE(OvPlat_SetEnvironmentVariable("TMP", nullptr));
    OvObject *name = call("tempnam", "(ss)", scratch.c_str(), "pre");
    ASSERT_NE(name, nullptr) << failure();
    // The extra four characters are "/pre". The random part after it is not compared.
    EXPECT_EQ(std::string(OvString_AS_STRING(name)).substr(0, scratch.size() + 4), scratch + "/pre");
    Ov_DECREF(name);
    name = call("tmpnam", "()");
    ASSERT_NE(name, nullptr) << failure();
    EXPECT_EQ(std::string(OvString_AS_STRING(name)).substr(0, 6), "/tmp/s");
    Ov_DECREF(name);
}

}  // namespace
