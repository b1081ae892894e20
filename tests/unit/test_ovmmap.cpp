// The file-mapping layer: alignment and size rules with their Windows codes, files extended
// to the mapping's size, named mappings shared within the process, copy-on-write views kept
// private.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ovmmap.h"

namespace {

// Owns one real file on disk for the length of a test. The destructor closes the descriptor and
// unlinks the path, so nothing is left in /tmp even when an ASSERT returns early.
struct TempFile {
    std::string path;
    int fd;
    explicit TempFile(const char *data)
    {
        // mkstemp overwrites the X's in place, so the name must be a writable array, and path can
        // be copied only after the call.
        char name[] = "/tmp/ovmmap-XXXXXX";
        fd = mkstemp(name);
        path = name;
        // An empty string leaves the file at zero length, which the 1006 case depends on. strlen
        // leaves out the terminator, so "abc" makes a file of exactly 3 bytes.
        if (fd >= 0 && *data != '\0')
            (void)!write(fd, data, strlen(data));
    }
    ~TempFile()
    {
        close(fd);
        unlink(path.c_str());
    }
    // Asks the descriptor on every call, so growth caused by creating a mapping shows up at once.
    off_t size() const
    {
        struct stat st;
        fstat(fd, &st);
        return st.st_size;
    }
};

TEST(FileMapping, RefusalsCarryTheirCodes)
{
    Ov_ulong error = 0;
    EXPECT_EQ(OvPlat_CreateFileMapping(-1, OvPlat_MAP_WRITE, 0, nullptr, &error), nullptr);
    EXPECT_EQ(error, 87u);
    TempFile empty("");
    EXPECT_EQ(OvPlat_CreateFileMapping(empty.fd, OvPlat_MAP_WRITE, 0, nullptr, &error), nullptr);
    EXPECT_EQ(error, 1006u);
    TempFile file("abc");
    OvPlat_Mapping *m = OvPlat_CreateFileMapping(file.fd, OvPlat_MAP_READ, 0, nullptr, &error);
    ASSERT_NE(m, nullptr);
    // Offset 4096 is both misaligned for Windows' 64 KiB granularity and past the 3-byte object.
    // Expecting 1132 rather than 5 pins the order: alignment is checked before range.
    EXPECT_EQ(OvPlat_MapView(m, OvPlat_MAP_READ, 4096, 1, &error), nullptr);
    EXPECT_EQ(error, 1132u);
    EXPECT_EQ(OvPlat_MapView(m, OvPlat_MAP_READ, 0, 4, &error), nullptr);  // beyond the object
    EXPECT_EQ(error, 5u);
    EXPECT_EQ(OvPlat_MapView(m, OvPlat_MAP_WRITE, 0, 3, &error), nullptr);  // read-only object
    EXPECT_EQ(error, 5u);
    // Length 0 asks for everything from the offset to the end of the object, here 3 bytes.
    char *v = OvPlat_MapView(m, OvPlat_MAP_READ, 0, 0, &error);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, 3), "abc");
    EXPECT_TRUE(OvPlat_UnmapView(v, 3));
    OvPlat_CloseMapping(m);
    // A read-only object cannot grow the file.
    EXPECT_EQ(OvPlat_CreateFileMapping(file.fd, OvPlat_MAP_READ, 10, nullptr, &error), nullptr);
    EXPECT_EQ(error, 5u);
    EXPECT_EQ(file.size(), 3);
}

TEST(FileMapping, SharedViewsReachTheFileAndCopiesStayPrivate)
{
    TempFile file("abc");
    Ov_ulong error = 0;
    OvPlat_Mapping *m = OvPlat_CreateFileMapping(file.fd, OvPlat_MAP_WRITE, 8192, nullptr, &error);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(file.size(), 8192);  // extended to the object's size
    char *v = OvPlat_MapView(m, OvPlat_MAP_WRITE, 0, 8192, &error);
    ASSERT_NE(v, nullptr);
    v[0] = 'X';
    // The address passed is inside the view, not at its start or on a page boundary, and the flush
    // must still succeed.
    EXPECT_TRUE(OvPlat_FlushView(v + 1, 10));
    char first = 0;
    ASSERT_EQ(pread(file.fd, &first, 1, 0), 1);
    EXPECT_EQ(first, 'X');
    OvPlat_CloseMapping(m);
    EXPECT_EQ(v[1], 'b');  // the view outlives its object
    OvPlat_UnmapView(v, 8192);

    // Size 0 takes the file's current length, which is 8192 by now.
    OvPlat_Mapping *c = OvPlat_CreateFileMapping(file.fd, OvPlat_MAP_COPY, 0, nullptr, &error);
    ASSERT_NE(c, nullptr);
    char *cv = OvPlat_MapView(c, OvPlat_MAP_COPY, 0, 3, &error);
    ASSERT_NE(cv, nullptr);
    cv[1] = 'Y';
    char second = 0;
    ASSERT_EQ(pread(file.fd, &second, 1, 1), 1);
    EXPECT_EQ(second, 'b');
    OvPlat_UnmapView(cv, 3);
    OvPlat_CloseMapping(c);
}

TEST(FileMapping, NamedObjectsAreSharedUntilTheLastClose)
{
    Ov_ulong error = 0;
    OvPlat_Mapping *a = OvPlat_CreateFileMapping(-1, OvPlat_MAP_WRITE, 100, "unit-tag", &error);
    // The second create returns the existing object and its 200 is ignored, yet it still needs its
    // own close.
    OvPlat_Mapping *b = OvPlat_CreateFileMapping(-1, OvPlat_MAP_WRITE, 200, "unit-tag", &error);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    char *va = OvPlat_MapView(a, OvPlat_MAP_WRITE, 0, 100, &error);
    char *vb = OvPlat_MapView(b, OvPlat_MAP_WRITE, 0, 100, &error);
    ASSERT_NE(va, nullptr);
    ASSERT_NE(vb, nullptr);
    va[5] = 'q';
    EXPECT_EQ(vb[5], 'q');
    EXPECT_EQ(OvPlat_MapView(b, OvPlat_MAP_WRITE, 0, 200, &error), nullptr);  // first size holds
    OvPlat_UnmapView(va, 100);
    OvPlat_UnmapView(vb, 100);
    OvPlat_CloseMapping(a);
    OvPlat_CloseMapping(b);
    OvPlat_Mapping *fresh = OvPlat_CreateFileMapping(-1, OvPlat_MAP_WRITE, 50, "unit-tag", &error);
    ASSERT_NE(fresh, nullptr);
    char *vf = OvPlat_MapView(fresh, OvPlat_MAP_WRITE, 0, 50, &error);
    ASSERT_NE(vf, nullptr);
    // Index 5 held 'q' in the earlier object, so a zero here shows that the storage is new.
    EXPECT_EQ(vf[5], '\0');  // a new object after the name went with the last close
    OvPlat_UnmapView(vf, 50);
    OvPlat_CloseMapping(fresh);
}

}  // namespace
