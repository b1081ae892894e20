// File objects: modes and opening, closing under the use count, reading by blocks, lines and
// iteration, 'U' line-end translation, writing, positioning and truncation, buffering, the C
// interface for file-like objects, and the platform's stream services beneath.
#include "callfixture.h"
#include "gcfixture.h"
#include "internal/exceptions.h"
#include "internal/fileobject.h"
#include "internal/signal.h"
#include "platform/crtfile.h"
#include "platform/ovplatform.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace callfix;

namespace {

// A 32-byte block offering both buffer interfaces (one segment, writable).
struct Block {
    OvObject_HEAD
    char data[32];
    // Number of bytes the buffer interfaces expose, at most the 32 that data holds. A full-length
    // buffer request therefore never reaches the zeroed rest of data.
    Ov_ssize_t len;
};

// Fills both the read and the write slot of the table below, since data is writable. The segment
// index is ignored because block_segcount reports one segment.
Ov_ssize_t block_segment(OvObject *self, Ov_ssize_t, void **p)
{
    *p = ((Block *)self)->data;
    return ((Block *)self)->len;
}

Ov_ssize_t block_chars(OvObject *self, Ov_ssize_t, char **p)
{
    *p = ((Block *)self)->data;
    return ((Block *)self)->len;
}

// The total length is an optional output, so lenp is tested before the store. With a single
// segment the total equals the block's own length.
Ov_ssize_t block_segcount(OvObject *self, Ov_ssize_t *lenp)
{
    if (lenp != nullptr)
        *lenp = ((Block *)self)->len;
    return 1;
}

int block_getbuffer(OvObject *self, Ov_buffer *view, int flags)
{
    Block *b = (Block *)self;
    // The 0 is the read-only flag, so the view is writable. Readinto depends on that, because the
    // file object stores into the block through this view.
    return OvBuffer_FillInfo(view, self, b->data, b->len, 0, flags);
}

// No release slot is needed: the exposed memory is part of the object itself, so there is nothing
// to free when a view goes away.
OvBufferProcs block_as_buffer = {
    .bf_getreadbuffer = block_segment,
    .bf_getwritebuffer = block_segment,
    .bf_getsegcount = block_segcount,
    .bf_getcharbuffer = block_chars,
    .bf_getbuffer = block_getbuffer,
    .bf_releasebuffer = nullptr,
};

// A Block holds no references to other objects, so its destructor can be the plain free function.
// The HAVE_NEWBUFFER flag announces that the buffer table carries the bf_getbuffer slot as well as
// the older ones.
OvTypeObject Block_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "block",
    .tp_basicsize = sizeof(Block),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_as_buffer = &block_as_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_NEWBUFFER,
};

// Returns a new reference to a block exposing a copy of the given bytes. The string must fit in
// the 32 bytes of data. Its length also sets how much a writer may fill: eight dots make a block
// that accepts eight bytes.
OvObject *block(const std::string &bytes)
{
    Block *b = (Block *)_OvObject_New(&Block_Type);
    memset(b->data, 0, sizeof(b->data));
    memcpy(b->data, bytes.data(), bytes.size());
    b->len = (Ov_ssize_t)bytes.size();
    return (OvObject *)b;
}

// Gives each test initialised types, the interpreter dictionaries that warnings look into, and a
// temporary directory of its own. The helpers open(), open_with(), take() and attr() return new
// references the caller must release, while text(), ok() and the helpers built on them release the
// result they are handed.
class File : public OvTest {
protected:
    // Set by SetUp to a directory unique to the running test, and removed with its contents by
    // TearDown, so tests can reuse short names such as "f" without meeting each other's files.
    std::string dir;

    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        // A failed ASSERT in SetUp makes the test framework skip the test body, so no test runs on
        // half-initialised exception classes.
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
        // Warnings need the module table and a sys namespace to report against.
        interp->modules = OvDict_New();
        interp->sysdict = OvDict_New();
        OvObject *name = OvString_FromString("sys");
        OvDict_SetItemString(interp->sysdict, "__name__", name);
        Ov_DECREF(name);
        // mkdtemp() replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/halvet-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override
    {
        // A test may end with an exception still pending. It is dropped first, while the
        // dictionaries and the interpreter state are still there.
        OvErr_Clear();
        Ov_CLEAR(interp->modules);
        Ov_CLEAR(interp->sysdict);
        OvTest::TearDown();
        std::filesystem::remove_all(dir);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Writes through a plain C stream in binary mode, so the bytes on disk are exactly those given
    // and do not depend on the file object under test. An existing file is replaced. ASSERT needs
    // a function returning void, which this is.
    static void put(const std::string &p, const std::string &bytes)
    {
        FILE *fp = fopen(p.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), fp);
        fclose(fp);
    }

    // Reads through a separate C stream, so it sees what has reached the file and not what still
    // sits in a file object's buffer. BufferSizes relies on this difference to tell buffered bytes
    // from written ones.
    static std::string get(const std::string &p)
    {
        FILE *fp = fopen(p.c_str(), "rb");
        if (fp == nullptr)
            return "<missing>";
        std::string r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
            r.append(buf, n);
        fclose(fp);
        return r;
    }

    static bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

    // file(p, mode) through the type, as programs call it.
    static OvObject *open(const std::string &p, const char *mode)
    {
        // Yields a new reference, or null with the exception left pending, which the failure tests
        // then examine. The "ss" format passes C strings, so neither argument can hold a NUL byte
        // here.
        return OvObject_CallFunction((OvObject *)&OvFile_Type, "ss", p.c_str(), mode);
    }

    // A file holding `bytes`, opened with `mode`.
    OvObject *open_with(const std::string &bytes, const char *mode, const char *name = "f")
    {
        put(path(name), bytes);
        OvObject *f = open(path(name), mode);
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. Null is
        // still returned to the caller after the failure is recorded.
        EXPECT_NE(f, nullptr) << mode;
        return f;
    }

    // Borrows its argument and accepts null. The string is built from pointer and size, so
    // embedded NUL bytes survive the comparison in tests such as
    // ReadlineLengthsAroundTheBufferSteps.
    static std::string str_of(OvObject *s)
    {
        if (s == nullptr || !OvString_Check(s))
            return "<not str>";
        return std::string(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
    }

    // The text of a str result, released.
    static std::string text(OvObject *s)
    {
        // A null result is recorded as a failure and then comes back as "<not str>", so a test can
        // go on to its next check instead of crashing.
        EXPECT_NE(s, nullptr);
        std::string r = str_of(s);
        Ov_XDECREF(s);
        return r;
    }

    // Without a size it passes -1, which asks for everything up to the end of the file.
    static std::string read(OvObject *f, int n = -1)
    {
        return text(OvObject_CallMethod(f, "read", "i", n));
    }

    static std::string readline(OvObject *f) { return text(OvObject_CallMethod(f, "readline", nullptr)); }

    // Returns -1 after recording a failure. The result must be a long whatever its value;
    // SeekAndTell checks the exact type separately.
    static Ov_longlong tell(OvObject *f)
    {
        OvObject *r = OvObject_CallMethod(f, "tell", nullptr);
        EXPECT_NE(r, nullptr);
        if (r == nullptr)
            return -1;
        EXPECT_TRUE(OvLong_Check(r));
        Ov_longlong v = OvLong_AsLongLong(r);
        Ov_DECREF(r);
        return v;
    }

    // For calls whose result does not matter, only their success. On failure it clears the
    // exception, so that the next check in the test does not trip over it.
    static void ok(OvObject *r)
    {
        EXPECT_NE(r, nullptr);
        if (r == nullptr)
            OvErr_Clear();
        Ov_XDECREF(r);
    }

    static void close(OvObject *f) { ok(OvObject_CallMethod(f, "close", nullptr)); }

    // The pending exception, which must be of class cls, normalised (new reference).
    static OvObject *take(OvObject *cls)
    {
        // Consumes the pending exception and gives the caller its value, which the caller must
        // release. Type and traceback are dropped here, after normalising, which is what makes the
        // value an instance with attributes such as errno.
        EXPECT_TRUE(OvErr_Occurred() != nullptr && OvErr_ExceptionMatches(cls));
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        OvErr_NormalizeException(&t, &v, &tb);
        Ov_XDECREF(t);
        Ov_XDECREF(tb);
        return v;
    }

    // Accepts a null object and clears the error of a failed lookup, so io_error() can probe
    // attributes even when take() found no exception. A test that wants to see the lookup's
    // exception calls OvObject_GetAttrString itself.
    static OvObject *attr(OvObject *o, const char *name)
    {
        OvObject *v = o != nullptr ? OvObject_GetAttrString(o, name) : nullptr;
        if (v == nullptr)
            OvErr_Clear();
        return v;
    }

    // errno, strerror and filename of a pending IOError, which is cleared.
    struct IOErr {
        // Stays -1 when the exception carries no integer errno, a value that none of the expected
        // numbers equals.
        Ov_long errnum = -1;
        std::string message;
        std::string filename;
    };
    static IOErr io_error()
    {
        IOErr e;
        OvObject *v = take(OvExc_IOError);
        OvObject *n = attr(v, "errno");
        OvObject *m = attr(v, "strerror");
        OvObject *fn = attr(v, "filename");
        e.errnum = n != nullptr && OvInt_Check(n) ? OvInt_AsLong(n) : -1;
        e.message = m != nullptr && OvString_Check(m) ? str_of(m) : "<none>";
        e.filename = fn != nullptr && OvString_Check(fn) ? str_of(fn) : "<none>";
        Ov_XDECREF(n);
        Ov_XDECREF(m);
        Ov_XDECREF(fn);
        Ov_XDECREF(v);
        return e;
    }

    // Releases the string that repr produced but not the object it was given.
    static std::string repr(OvObject *o) { return text(OvObject_Repr(o)); }

    static OvFileObject *fo(OvObject *f) { return (OvFileObject *)f; }
};

// ---- modes ----

TEST_F(File, ModeNormalisation)
{
    // The result column shows the rewriting order. "rUb" loses its U and becomes "rb", while "U"
    // alone becomes "rb". Checking follows the rewriting, so "r,ccs=UTF-8" is reported as
    // "rb,ccs=TF-8": the U inside UTF was taken as the newline flag, and a b was put after the r.
    struct Case {
        const char *mode;
        const char *result;  // the rewritten mode, or the ValueError text
        bool ok;
    } cases[] = {
        {"U", "rb", true},
        {"rU", "rb", true},
        {"Ub+", "rb+", true},
        {"Ur", "rb", true},
        {"rUb", "rb", true},
        {"UD", "rbD", true},
        {"w", "w", true},
        {"a+b", "a+b", true},
        {"r b ", "r b ", true},
        {"rNcTS", "rNcTS", true},
        {"", "empty mode string", false},
        {"x", "mode string must begin with one of 'r', 'w', 'a' or 'U', not 'x'", false},
        {" r", "mode string must begin with one of 'r', 'w', 'a' or 'U', not ' r'", false},
        {"Uw", "universal newline mode can only be used with modes starting with 'r'", false},
        {"aU", "universal newline mode can only be used with modes starting with 'r'", false},
        {"rbt", "Invalid mode ('rbt')", false},
        {"r++", "Invalid mode ('r++')", false},
        {"r,ccs=UTF-8", "Invalid mode ('rb,ccs=TF-8')", false},
        {"r,ccs=utf-8", "Invalid mode ('r,ccs=utf-8')", false},
        {"rcn", "Invalid mode ('rcn')", false},
        {"rSR", "Invalid mode ('rSR')", false},
        {"rDD", "Invalid mode ('rDD')", false},
        {"rx", "Invalid mode ('rx')", false},
        {"Ux", "Invalid mode ('rbx')", false},
    };
    for (const Case &c : cases) {
        // The mode is rewritten in place, so each row needs a writable copy with room to spare:
        // "U" grows from one character to the two of "rb".
        char buf[32];
        strcpy(buf, c.mode);
        int r = _OvFile_NormalizeMode(buf);
        if (c.ok) {
            EXPECT_EQ(r, 0) << c.mode;
            EXPECT_STREQ(buf, c.result) << c.mode;
            // Starts the next row without a pending exception, even if a row that should succeed
            // has left one behind.
            OvErr_Clear();
        } else {
            EXPECT_EQ(r, -1) << c.mode;
            EXPECT_EQ(error_text(OvExc_ValueError), c.result) << c.mode;
        }
    }
    // The runtime's grammar itself skips leading spaces.
    EXPECT_EQ(_OvFile_VerifyRuntimeMode("  w+"), 1);
    // The check returns 1 for an accepted mode and 0 for a refused one. Spaces may stand between
    // the letters and N may be repeated, while a second T is refused on the next line. A mode that
    // begins with b has no opening r, w or a and is refused too.
    EXPECT_EQ(_OvFile_VerifyRuntimeMode("w+T D N N"), 1);
    EXPECT_EQ(_OvFile_VerifyRuntimeMode("wTT"), 0);
    EXPECT_EQ(_OvFile_VerifyRuntimeMode("b"), 0);
}

TEST_F(File, ModesGiveReadingWritingAndKeepTheGivenText)
{
    put(path("f"), "data");
    struct Case {
        const char *mode;
        // The binary flag follows the text the caller gave, not the rewritten mode. "U" is opened
        // as "rb" and yet has binary 0; only a b written by the caller sets it, as in "rb", "r+b"
        // and "wb".
        int readable, writable, binary, univ;
    } cases[] = {
        {"r", 1, 0, 0, 0}, {"U", 1, 0, 0, 1}, {"rU+", 1, 1, 0, 1}, {"rb", 1, 0, 1, 0},
        {"a", 0, 1, 0, 0}, {"r+b", 1, 1, 1, 0}, {"wb", 0, 1, 1, 0},
    };
    for (const Case &c : cases) {
        // Writing the file again on each pass keeps the rows independent: the "wb" row, for one,
        // empties it.
        put(path("f"), "data");
        OvObject *f = open(path("f"), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        EXPECT_EQ(fo(f)->readable, c.readable) << c.mode;
        EXPECT_EQ(fo(f)->writable, c.writable) << c.mode;
        EXPECT_EQ(fo(f)->binary, c.binary) << c.mode;
        EXPECT_EQ(fo(f)->univ_newline, c.univ) << c.mode;
        EXPECT_EQ(text(attr(f, "mode")), c.mode);
        Ov_DECREF(f);
    }
    // Letters the host would read its own way reach it only as the runtime reads them: 'c'
    // and 'n' are commit flags there, and the file opens as plain "r".
    put(path("f"), "data");
    OvObject *f = open(path("f"), "rc");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read(f), "data");
    Ov_DECREF(f);
}

TEST_F(File, OpeningFailures)
{
    IOErr e;
    EXPECT_EQ(open(path("missing"), "r"), nullptr);
    e = io_error();
    // 2 is ENOENT. The exception also carries the name as the caller gave it.
    EXPECT_EQ(e.errnum, 2);
    EXPECT_EQ(e.filename, path("missing"));

    // A directory opens on this host; the file object refuses it.
    EXPECT_EQ(open(dir, "r"), nullptr);
    e = io_error();
    EXPECT_EQ(e.errnum, 21);
    EXPECT_EQ(e.message, "Is a directory");
    EXPECT_EQ(e.filename, dir);

    // Exceptions carry the specified numbers: ENAMETOOLONG is 38 there.
    EXPECT_EQ(open(path(std::string(300, 'n')), "w"), nullptr);
    // A component of 300 bytes exceeds the 255 that common Linux file systems allow. Linux itself
    // numbers this error 36, so 38 shows that errno was translated before the exception was built.
    EXPECT_EQ(io_error().errnum, 38);

    // No file "f" exists in this test, and still the mode error is raised and not an IOError: the
    // mode is judged before the file is opened.
    EXPECT_EQ(open(path("f"), "Uw"), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError),
              "universal newline mode can only be used with modes starting with 'r'");

    // A name with a NUL is refused by the argument parser.
    OvObject *name = OvString_FromStringAndSize("a\0b", 3);
    // The name goes in as an object, because a C string passed with "s" would end at the NUL and
    // arrive as plain "a".
    EXPECT_EQ(OvObject_CallFunction((OvObject *)&OvFile_Type, "O", name), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(name);

    EXPECT_EQ(OvFile_FromString(path("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(io_error().errnum, 2);
    EXPECT_EQ(OvFile_FromString(path("f").c_str(), ""), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "empty mode string");
}

TEST_F(File, BackslashSeparatesDirectories)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    put(path("sub") + "/g", "inside");
    OvObject *f = open(dir + "\\sub\\g", "r");
    ASSERT_NE(f, nullptr);
    // The open succeeds only if both backslashes were turned into separators, as on this host a
    // backslash is an ordinary character in a name. The conversion is for the open call alone: the
    // name attribute checked next keeps the caller's spelling.
    EXPECT_EQ(read(f), "inside");
    EXPECT_EQ(text(attr(f, "name")), dir + "\\sub\\g");
    Ov_DECREF(f);
}

TEST_F(File, UnicodeNamesOpenByTheirUtf8Path)
{
    // "é" and a lone surrogate, which keeps its own three bytes.
    struct Case {
        // The UTF-16 units added to the name and the bytes expected on disk. 0x00E9 splits into
        // the bits 00011 and 101001, giving C3 A9. The unpaired 0xD800 is encoded like any
        // three-byte value: 1101, 100000, 000000 give ED A0 80.
        std::vector<Ov_UCS2> suffix;
        std::string host;
    } cases[] = {
        {{0x00E9}, "\xC3\xA9"},
        {{'s', 0xD800}, "s\xED\xA0\x80"},
    };
    for (const Case &c : cases) {
        std::vector<Ov_UCS2> units;
        // The path bytes are widened one by one, going through unsigned char so that a byte above
        // 0x7F would not be sign-extended into a different unit.
        for (char ch : dir + "/u")
            units.push_back((Ov_UCS2)(unsigned char)ch);
        units.insert(units.end(), c.suffix.begin(), c.suffix.end());
        OvObject *name = OvUnicodeUCS2_FromUnicode(units.data(), (Ov_ssize_t)units.size());
        // Takes the constructor's steps one at a time: an empty object, then its fields with the
        // unicode name and the close function, then the stream. The null narrow path in the last
        // two calls leaves the unicode name as the source of the path.
        OvObject *f = OvFile_Type.tp_new(&OvFile_Type, nullptr, nullptr);
        ASSERT_NE(_OvFile_InitFields(fo(f), nullptr, name, "w", OvPlat_fclose), nullptr);
        ASSERT_NE(_OvFile_OpenStream(fo(f), nullptr, "w"), nullptr);
        // The attribute must be the very object that was passed in, not a copy. The lookup
        // returned a new reference to it, which the next line drops; the test's own reference is
        // released at the end of the pass.
        EXPECT_EQ(attr(f, "name"), name);
        Ov_DECREF(name);
        EXPECT_TRUE(exists(path("u" + c.host)));
        Ov_DECREF(f);
        Ov_DECREF(name);
    }
}

TEST_F(File, UnicodeNameThroughTheConstructor)
{
    std::string p = path("uni");
    std::vector<Ov_UCS2> units(p.begin(), p.end());
    OvObject *name = OvUnicodeUCS2_FromUnicode(units.data(), (Ov_ssize_t)units.size());
    OvObject *f = OvObject_CallFunction((OvObject *)&OvFile_Type, "Os", name, "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(attr(f, "name"), name);
    Ov_DECREF(name);
    // Room for the 16 hexadecimal digits of a 64-bit pointer and the closing NUL.
    char addr[17];
    OvPlat_FormatPointer(addr, f);
    EXPECT_EQ(repr(f), "<open file u'" + p + "', mode 'w' at 0x" + addr + ">");
    close(f);
    Ov_DECREF(f);
    EXPECT_TRUE(exists(p));

    // A unicode name holding a NUL goes through the file-system encoding, which refuses it.
    units.push_back(0);
    units.push_back('x');
    name = OvUnicodeUCS2_FromUnicode(units.data(), (Ov_ssize_t)units.size());
    EXPECT_EQ(OvObject_CallFunction((OvObject *)&OvFile_Type, "Os", name, "w"), nullptr);
    // The test asks only that some exception is raised; its class is left open.
    EXPECT_NE(pending(), nullptr);
    OvErr_Clear();
    Ov_DECREF(name);
}

TEST_F(File, UninitialisedFileAndRepr)
{
    // Calls tp_new without tp_init, which leaves an object that has no stream, name or mode. It
    // must already answer attribute lookups and fail cleanly on I/O, as a subclass that does not
    // call the base initialiser could leave one like this.
    OvObject *u = OvFile_Type.tp_new(&OvFile_Type, nullptr, nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(text(attr(u, "name")), "<uninitialized file>");
    EXPECT_EQ(text(attr(u, "mode")), "<uninitialized file>");
    EXPECT_EQ(attr(u, "closed"), Ov_True);
    // The comparison above received a new reference to the singleton, which is given back here.
    // The same pattern follows other comparisons with Ov_None and Ov_False.
    Ov_DECREF(Ov_True);
    EXPECT_EQ(OvObject_CallMethod(u, "read", nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file");
    Ov_DECREF(u);

    OvObject *f = open_with("", "r");
    char addr[17];
    OvPlat_FormatPointer(addr, f);
    EXPECT_EQ(repr(f), "<open file '" + path("f") + "', mode 'r' at 0x" + addr + ">");
    close(f);
    EXPECT_EQ(repr(f), "<closed file '" + path("f") + "', mode 'r' at 0x" + addr + ">");
    Ov_DECREF(f);
}

TEST_F(File, ReinitialisingClosesAndReopens)
{
    put(path("a"), "one\ntwo\n");
    put(path("b"), "bee");
    OvObject *f = open(path("a"), "r");
    ASSERT_NE(f, nullptr);
    // Iteration leaves a read-ahead block behind.
    OvObject *line = OvIter_Next(f);
    // The line after this one, "two\n", has by now been read from the stream and waits in the
    // object.
    EXPECT_EQ(text(line), "one\n");
    OvObject *args = Ov_BuildValue("(ss)", path("b").c_str(), "rU");
    // Initialising a live object must close the first stream and drop its read-ahead. If the block
    // survived, the read() below would be refused as mixed with iteration, or would deliver text
    // from the first file.
    EXPECT_EQ(OvFile_Type.tp_init(f, args, nullptr), 0);
    Ov_DECREF(args);
    EXPECT_EQ(text(attr(f, "name")), path("b"));
    EXPECT_EQ(fo(f)->univ_newline, 1);
    EXPECT_EQ(read(f), "bee");
    Ov_DECREF(f);
}

TEST_F(File, DeleteOnClose)
{
    // The D in the mode asks for deletion at close. The file stays visible under its name until
    // then, as the two checks around the close show.
    OvObject *f = open(path("tmp"), "wD");
    ASSERT_NE(f, nullptr);
    ok(OvObject_CallMethod(f, "write", "s", "x"));
    EXPECT_TRUE(exists(path("tmp")));
    close(f);
    EXPECT_FALSE(exists(path("tmp")));
    Ov_DECREF(f);

    // A path that names another file by the time of the close is left alone.
    f = open(path("tmp"), "wD");
    ASSERT_NE(f, nullptr);
    // After the rename the object's open file lives at "moved", and put() creates an unrelated
    // file at the old path. Deleting by name alone would destroy that new file, so both must
    // survive the close, which here comes from the destructor.
    ASSERT_EQ(rename(path("tmp").c_str(), path("moved").c_str()), 0);
    put(path("tmp"), "other");
    Ov_DECREF(f);
    EXPECT_EQ(get(path("tmp")), "other");
    EXPECT_TRUE(exists(path("moved")));
}

// ---- closing ----

int close_returning_7(FILE *fp)
{
    // The stream is really closed, so the test leaks nothing. The status 7 is neither 0 nor EOF,
    // which lets the caller check that close() hands such a status back as an int.
    fclose(fp);
    return 7;
}

int close_failing(FILE *fp)
{
    fclose(fp);
    // errno is set after fclose(), because that call may change it, and the file object reads
    // errno once this function has returned EOF.
    errno = ENOSPC;
    return EOF;
}

TEST_F(File, CloseStatusesAndTheUseCount)
{
    put(path("f"), "abc");
    // The file object takes over the stream and will close it through the function given, so the
    // test does not close it itself. The name "x" is only a label and no file of that name exists.
    OvObject *f = OvFile_FromFile(fopen(path("f").c_str(), "r"), "x", "r", close_returning_7);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(text(attr(f, "name")), "x");
    OvObject *r = OvObject_CallMethod(f, "close", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(OvInt_Check(r));
    EXPECT_EQ(OvInt_AsLong(r), 7);
    Ov_DECREF(r);
    // A second close() gives None and not 7, so the close function has not run again. Running it
    // twice would pass an already closed stream to fclose().
    r = OvObject_CallMethod(f, "close", nullptr);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    Ov_DECREF(f);

    // A failing close function raises from errno; the file is closed all the same.
    f = OvFile_FromFile(fopen(path("f").c_str(), "r"), "x", "r", close_failing);
    EXPECT_EQ(OvObject_CallMethod(f, "close", nullptr), nullptr);
    EXPECT_EQ(io_error().errnum, 28);
    // The stream pointer is gone although the close reported an error, so neither another close()
    // nor the destructor can use it again.
    EXPECT_EQ(OvFile_AsFile(f), nullptr);
    Ov_DECREF(f);

    // A close that fails in the destructor is reported on sys.stderr with its exception, and
    // an exception pending at that moment survives.
    {
        gcfix::StderrCapture err(interp);
        f = OvFile_FromFile(fopen(path("f").c_str(), "r"), "x", "r", close_failing);
        OvErr_SetString(OvExc_KeyError, "pending");
        // Dropping the last reference runs the failing close while KeyError is pending. The
        // destructor has to set that exception aside, print its own IOError, and put the first one
        // back.
        Ov_DECREF(f);
        EXPECT_EQ(error_text(OvExc_KeyError), "pending");
        // rfind() with position 0 can match only at the start, so this tests for a prefix. The
        // exception line is searched for separately because other text may stand between the two.
        EXPECT_EQ(err.text.rfind("close failed in file object destructor:\n", 0), 0u) << err.text;
        EXPECT_NE(err.text.find("IOError: [Errno 28] No space left on device\n"), std::string::npos)
            << err.text;
    }

    // While the use count is raised, close() refuses and the file stays usable.
    f = OvFile_FromString(path("f").c_str(), "r");
    ASSERT_NE(f, nullptr);
    // Raising the count by hand stands in for an operation of another thread that is using the
    // stream. Each increment needs its decrement; with the count left up, the close() further down
    // would be refused as well.
    OvFile_IncUseCount(fo(f));
    EXPECT_EQ(OvObject_CallMethod(f, "close", nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_IOError),
              "close() called during concurrent operation on the same file object");
    EXPECT_NE(OvFile_AsFile(f), nullptr);
    OvFile_DecUseCount(fo(f));
    EXPECT_EQ(read(f), "abc");
    close(f);
    EXPECT_EQ(OvFile_AsFile(f), nullptr);
    Ov_DECREF(f);
}

TEST_F(File, StreamWithoutCloseFunctionIsOnlyDetached)
{
    // With a null close function the object only borrows the stream, so closing the object forgets
    // the pointer and leaves the C stream to its owner.
    OvObject *f = OvFile_FromFile(stdout, "<stdout>", "w", nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(OvFile_AsFile(f), stdout);
    close(f);
    EXPECT_EQ(OvFile_AsFile(f), nullptr);
    Ov_DECREF(f);
    // The C stream is still open.
    EXPECT_NE(fflush(stdout), EOF);
    // F_GETFD succeeds only on an open descriptor, so this shows that the descriptor beneath the
    // stream was not closed either.
    EXPECT_GE(fcntl(fileno(stdout), F_GETFD), 0);

    // A stream that is a directory is refused, and closed with the object.
    FILE *d = fopen(dir.c_str(), "r");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(OvFile_FromFile(d, dir.c_str(), "r", fclose), nullptr);
    EXPECT_EQ(io_error().errnum, 21);
}

// ---- reading ----

TEST_F(File, IterationAndReadDoNotMix)
{
    OvObject *f = open_with("a\nb\nc\n", "r");
    OvObject *it = OvObject_GetIter(f);
    // A file is its own iterator, and asking for it returned another reference. That is why the
    // test releases both it and f at the end.
    ASSERT_EQ(it, f);
    // Taking one line fills the read-ahead, so the stream's position is now past data the caller
    // has not seen. The read methods would skip "b\nc\n", which is why they refuse.
    EXPECT_EQ(text(OvIter_Next(it)), "a\n");
    for (const char *m : {"read", "readline", "readlines"}) {
        EXPECT_EQ(OvObject_CallMethod(f, m, nullptr), nullptr) << m;
        EXPECT_EQ(error_text(OvExc_ValueError), "Mixing iteration and read methods would lose data");
    }
    EXPECT_EQ(OvFile_GetLine(f, 0), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "Mixing iteration and read methods would lose data");
    // Seeking discards the read-ahead and sets a definite position, after which reading is allowed
    // again and starts from the beginning.
    ok(OvObject_CallMethod(f, "seek", "i", 0));
    EXPECT_EQ(read(f), "a\nb\nc\n");
    Ov_DECREF(it);
    Ov_DECREF(f);
}

TEST_F(File, IterationLines)
{
    // Lines that cross read-ahead blocks, one longer than several blocks, and a last line
    // without a newline.
    std::string content;
    std::vector<std::string> lines;
    // These short lines come to 28,890 bytes: 10 of 7 bytes, 90 of 8, 900 of 9 and 2000 of 10. The
    // changing length moves the line ends about relative to the block limits.
    for (int i = 0; i < 3000; i++)
        lines.push_back("line " + std::to_string(i) + "\n");
    lines.push_back(std::string(30000, 'L') + "\n");
    lines.push_back("\n");
    lines.push_back("end");
    for (const std::string &l : lines)
        content += l;
    OvObject *f = open_with(content, "r");
    std::vector<std::string> got;
    // Null ends the loop both at the end of the file and on an error. Only the pending exception
    // tells the two apart, so it is checked right after.
    while (OvObject *l = OvIter_Next(f))
        got.push_back(text(l));
    EXPECT_EQ(pending(), nullptr);
    EXPECT_EQ(got, lines);
    // The end stays the end.
    EXPECT_EQ(OvIter_Next(f), nullptr);
    EXPECT_EQ(pending(), nullptr);
    close(f);
    // Once the file is closed, a further step raises an error and no longer looks like a quiet end
    // of iteration.
    EXPECT_EQ(OvIter_Next(f), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file");
    EXPECT_EQ(OvObject_GetIter(f), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file");
    Ov_DECREF(f);
}

TEST_F(File, ReadlineLengthsAroundTheBufferSteps)
{
    // The unlimited reader changes buffers at 100, 300 and 600 bytes; lines of every length
    // around those steps, ending in a newline or at the end of the file, and lines holding
    // NUL bytes, come back whole.
    for (size_t len : {1, 2, 98, 99, 100, 101, 198, 199, 200, 298, 299, 300, 301, 598, 599, 600, 601,
                       749, 750, 751, 10000}) {
        for (bool newline : {true, false}) {
            std::string line(len, 'x');
            // For lengths 1 and 2 the index is also that of the last byte, so with a newline the
            // NUL is overwritten and the lines are "\n" and "x\n". From 98 upwards both bytes are
            // present.
            line[len / 2] = '\0';
            if (newline)
                line[len - 1] = '\n';
            // Text follows only when the line has a newline. The second readline() then shows that
            // the reader stopped exactly behind the newline; without one, the line is ended by the
            // end of the file.
            OvObject *f = open_with(line + (newline ? "next\n" : ""), "rb");
            EXPECT_EQ(readline(f), line) << len << " " << newline;
            EXPECT_EQ(readline(f), newline ? "next\n" : "") << len;
            EXPECT_EQ(readline(f), "") << len;
            Ov_DECREF(f);
        }
    }
}

TEST_F(File, ReadlineSizes)
{
    OvObject *f = open_with("abcdefg\nxyz\n", "r");
    // Size 0 returns an empty string and consumes nothing, since the next call still begins at
    // "a".
    EXPECT_EQ(text(OvObject_CallMethod(f, "readline", "i", 0)), "");
    EXPECT_EQ(text(OvObject_CallMethod(f, "readline", "i", 3)), "abc");
    // A negative size means no limit, so this returns the rest of the line that the three-byte
    // read had begun.
    EXPECT_EQ(text(OvObject_CallMethod(f, "readline", "i", -5)), "defg\n");
    // The newline counts toward the limit: "xyz\n" is exactly four bytes and comes back complete.
    EXPECT_EQ(text(OvObject_CallMethod(f, "readline", "i", 4)), "xyz\n");
    EXPECT_EQ(text(OvObject_CallMethod(f, "readline", "i", 4)), "");
    Ov_DECREF(f);
}

TEST_F(File, ReadWholeAndInParts)
{
    OvObject *f = open_with("", "r");
    EXPECT_EQ(read(f), "");
    Ov_DECREF(f);

    std::string big;
    // The letters repeat every 26 bytes, and 8192 is 315 times 26 plus 2. A lost or repeated
    // 8192-byte block would therefore shift the pattern and fail the comparison.
    for (int i = 0; i < 100000; i++)
        big += (char)('a' + i % 26);
    f = open_with(big, "rb");
    EXPECT_EQ(read(f, 10), big.substr(0, 10));
    EXPECT_EQ(read(f, 0), "");
    EXPECT_EQ(read(f), big.substr(10));
    EXPECT_EQ(read(f), "");
    Ov_DECREF(f);

    // Data added after the end was reached is read by the next call.
    f = open_with("abc", "rb");
    EXPECT_EQ(read(f), "abc");
    // The first read() met the end of the file, which a C stream remembers. The append goes
    // through another stream, so f finds the new bytes only if that memory does not stop its next
    // read.
    FILE *more = fopen(path("f").c_str(), "ab");
    fputs("def", more);
    fclose(more);
    EXPECT_EQ(read(f), "def");
    Ov_DECREF(f);
}

TEST_F(File, NewBufferSizeUsesThirtyTwoBitSizes)
{
    OvObject *f = open_with("0123456789", "rb");
    // The file size is known and 10 bytes are unread, so the result is 0 + 10 + 1. The extra byte
    // lets a read that fills the data exactly still find the end without growing the buffer.
    EXPECT_EQ(_OvFile_NewBufferSize(fo(f), 0), 11u);
    EXPECT_EQ(read(f, 4), "0123");
    // Four bytes have been read, so six remain on top of the 100 already in the buffer: 107.
    EXPECT_EQ(_OvFile_NewBufferSize(fo(f), 100), 100u + 6 + 1);
    // At the end nothing remains: the growth formula.
    EXPECT_EQ(read(f), "456789");
    // With nothing left the size is no guide, and the buffer grows by an eighth plus 6: 80 + 10 +
    // 6 = 96.
    EXPECT_EQ(_OvFile_NewBufferSize(fo(f), 80), 80u + 10 + 6);
    Ov_DECREF(f);

    // A size beyond 32 bits counts as unknown, never as a truncated size.
    put(path("big"), "");
    ASSERT_EQ(truncate(path("big").c_str(), (off_t)0x100000005LL), 0);
    f = open(path("big"), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(_OvFile_NewBufferSize(fo(f), 0), 6u);
    Ov_DECREF(f);
}

TEST_F(File, Readlines)
{
    std::string content;
    for (int i = 0; i < 10000; i++)
        content += "xxxxxxxxx\n";
    OvObject *f = open_with(content, "r");
    // A hint stops after the first 8192-byte block, whose last partial line is completed.
    OvObject *l = OvObject_CallMethod(f, "readlines", "i", 1);
    ASSERT_NE(l, nullptr);
    // The first 8192 bytes hold 819 whole ten-byte lines and two bytes of the next. That line is
    // completed, so the list has 820 entries and the stream stands at a line start for the
    // following call.
    EXPECT_EQ(OvList_GET_SIZE(l), 820);
    EXPECT_EQ(str_of(OvList_GET_ITEM(l, 819)), "xxxxxxxxx\n");
    Ov_DECREF(l);
    l = OvObject_CallMethod(f, "readlines", nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(OvList_GET_SIZE(l), 10000 - 820);
    Ov_DECREF(l);
    Ov_DECREF(f);

    // A line longer than several blocks, and a last line without newline.
    std::string longline(40000, 'y');
    // The middle line spans several blocks and the last has no newline, so the reader must both
    // join pieces and keep an unfinished tail.
    f = open_with("a\n" + longline + "\nend", "r");
    l = OvObject_CallMethod(f, "readlines", nullptr);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(OvList_GET_SIZE(l), 3);
    EXPECT_EQ(str_of(OvList_GET_ITEM(l, 0)), "a\n");
    EXPECT_EQ(str_of(OvList_GET_ITEM(l, 1)), longline + "\n");
    EXPECT_EQ(str_of(OvList_GET_ITEM(l, 2)), "end");
    Ov_DECREF(l);
    Ov_DECREF(f);
}

TEST_F(File, Readinto)
{
    OvObject *f = open_with("hello", "rb");
    OvObject *b = block(std::string(8, '.'));
    OvObject *n = OvObject_CallMethod(f, "readinto", "O", b);
    ASSERT_NE(n, nullptr);
    // The file has fewer bytes than the block, so the result counts those stored. The three dots
    // beyond them must stay as they were.
    EXPECT_EQ(OvInt_AsLong(n), 5);
    Ov_DECREF(n);
    EXPECT_EQ(std::string(((Block *)b)->data, 8), "hello...");
    Ov_DECREF(b);
    Ov_DECREF(f);
}

TEST_F(File, ReadingAndWritingNeedTheMode)
{
    OvObject *r = open_with("abc", "r");
    OvObject *w = open(path("w"), "w");
    ASSERT_NE(w, nullptr);
    for (const char *m : {"read", "readline", "readlines"}) {
        EXPECT_EQ(OvObject_CallMethod(w, m, nullptr), nullptr);
        EXPECT_EQ(error_text(OvExc_IOError), "File not open for reading") << m;
    }
    // Iteration checks the mode as the read methods do. It calls for an exception here and not a
    // silent end.
    EXPECT_EQ(OvIter_Next(w), nullptr);
    EXPECT_EQ(error_text(OvExc_IOError), "File not open for reading");
    EXPECT_EQ(OvObject_CallMethod(r, "write", "s", "x"), nullptr);
    EXPECT_EQ(error_text(OvExc_IOError), "File not open for writing");
    // None is not iterable, yet the mode error is raised: writelines() looks at the mode before it
    // looks at its argument.
    EXPECT_EQ(OvObject_CallMethod(r, "writelines", "(O)", Ov_None), nullptr);
    EXPECT_EQ(error_text(OvExc_IOError), "File not open for writing");
    EXPECT_EQ(OvObject_CallMethod(r, "truncate", nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_IOError), "File not open for writing");

    // Every operation on the stream of a closed file fails alike.
    close(r);
    // These methods can be called without arguments, so one loop covers them; seek() and write()
    // follow apart. The list includes truncate(), which gave "File not open for writing" on this
    // same object before the close, so the check for a closed file comes ahead of the one for the
    // mode.
    for (const char *m : {"read", "readline", "readlines", "fileno", "tell", "flush", "isatty",
                          "xreadlines", "__enter__", "truncate"}) {
        EXPECT_EQ(OvObject_CallMethod(r, m, nullptr), nullptr) << m;
        EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file") << m;
    }
    EXPECT_EQ(OvObject_CallMethod(r, "seek", "i", 0), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file");
    EXPECT_EQ(OvObject_CallMethod(r, "write", "s", "x"), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file");
    Ov_DECREF(r);
    Ov_DECREF(w);
}

// ---- universal newlines ----

TEST_F(File, UniversalNewlinesByBlocks)
{
    struct Case {
        std::string content;
        // The size counts bytes after translation. Reading 5 from "a\r\nbcde" returns "a\nbcd",
        // for which six bytes leave the file.
        int n;  // read size, -1 for all
        std::string result;
        // A set of bits, one for each kind of line end met; 7 is all three. In "a\r" the end of
        // the file settles that no LF follows, so CR is recorded. A lone CR in the middle is
        // recorded when the next byte turns out to be an ordinary one, as in "a\rb\n".
        int kinds;
    } cases[] = {
        {"a\r\nb", -1, "a\nb", OvFile_NEWLINE_CRLF},
        {"a\r\nbcde", 5, "a\nbcd", OvFile_NEWLINE_CRLF},
        {"a\r", -1, "a\n", OvFile_NEWLINE_CR},
        {"a\nb\r\nc\rd", -1, "a\nb\nc\nd", 7},
        {"x\r\r\ny", -1, "x\n\ny", OvFile_NEWLINE_CRLF},
        {"a\rb\n", -1, "a\nb\n", OvFile_NEWLINE_CR | OvFile_NEWLINE_LF},
        {"plain", -1, "plain", 0},
    };
    for (const Case &c : cases) {
        OvObject *f = open_with(c.content, "U");
        EXPECT_EQ(read(f, c.n), c.result) << c.content;
        EXPECT_EQ(fo(f)->newline_types, c.kinds) << c.content;
        Ov_DECREF(f);
    }
    // Without 'U' nothing is translated or recorded.
    OvObject *f = open_with("a\r\nb\rc\n", "r");
    EXPECT_EQ(read(f), "a\r\nb\rc\n");
    EXPECT_EQ(attr(f, "newlines"), Ov_None);
    Ov_DECREF(Ov_None);
    Ov_DECREF(f);
}

TEST_F(File, UniversalNewlinesAcrossCalls)
{
    // A CR ending one read and its LF starting the next make one line end.
    OvObject *f = open_with("a\r\nb", "U");
    EXPECT_EQ(read(f, 2), "a\n");
    // The read delivered two bytes but three belong to it in the file. tell() takes the waiting LF
    // before it reports, so the position is 3 and the pair is recorded as "\r\n".
    EXPECT_EQ(tell(f), 3);
    EXPECT_EQ(text(attr(f, "newlines")), "\r\n");
    EXPECT_EQ(read(f), "b");
    Ov_DECREF(f);

    f = open_with("a\r\nb", "U");
    EXPECT_EQ(read(f, 2), "a\n");
    // The same situation without tell() in between: now read() itself must drop the LF. It still
    // returns one real byte, since the dropped LF does not use up the requested size.
    EXPECT_EQ(read(f, 1), "b");
    EXPECT_EQ(text(attr(f, "newlines")), "\r\n");
    Ov_DECREF(f);

    // Across fread blocks inside one iteration read-ahead.
    std::string content = std::string(8191, 'z') + "\r\n" + "tail";
    // 8191 letters and the CR make exactly 8192 bytes, so a block of that size ends on the CR and
    // its LF is the first byte of the next. The line must still end once, and no empty line may
    // appear before "tail".
    f = open_with(content, "U");
    EXPECT_EQ(text(OvIter_Next(f)), std::string(8191, 'z') + "\n");
    EXPECT_EQ(text(OvIter_Next(f)), "tail");
    EXPECT_EQ(fo(f)->newline_types, OvFile_NEWLINE_CRLF);
    Ov_DECREF(f);
}

TEST_F(File, UniversalNewlinesByLines)
{
    OvObject *f = open_with("a\rb\r\nc\nd\r\r\ne\r", "U");
    std::vector<std::string> got;
    for (;;) {
        // An empty string can only mean the end of the file, because even an empty line comes back
        // as "\n". Split by hand, the input has six line ends: CR, CRLF, LF, CR, CRLF and CR.
        std::string l = readline(f);
        if (l.empty())
            break;
        got.push_back(l);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a\n", "b\n", "c\n", "d\n", "\n", "e\n"}));
    OvObject *nl = attr(f, "newlines");
    ASSERT_NE(nl, nullptr);
    ASSERT_TRUE(OvTuple_Check(nl));
    // The tuple lists the kinds in the fixed order CR, LF, CRLF, whatever order they had in the
    // file.
    ASSERT_EQ(OvTuple_GET_SIZE(nl), 3);
    EXPECT_EQ(str_of(OvTuple_GET_ITEM(nl, 0)), "\r");
    EXPECT_EQ(str_of(OvTuple_GET_ITEM(nl, 1)), "\n");
    EXPECT_EQ(str_of(OvTuple_GET_ITEM(nl, 2)), "\r\n");
    Ov_DECREF(nl);
    Ov_DECREF(f);

    // Line by line, a CR followed by another CR records CR (by blocks it records nothing).
    f = open_with("x\r\r\ny", "U");
    EXPECT_EQ(readline(f), "x\n");
    EXPECT_EQ(readline(f), "\n");
    EXPECT_EQ(readline(f), "y");
    EXPECT_EQ(fo(f)->newline_types, OvFile_NEWLINE_CR | OvFile_NEWLINE_CRLF);
    Ov_DECREF(f);

    // tell() after a CR consumes the LF of the pair.
    f = open_with("a\r\nb", "U");
    EXPECT_EQ(readline(f), "a\n");
    // The CR has ended the line, but the next byte has not been judged yet. This flag carries the
    // open question over to whichever call touches the stream next.
    EXPECT_EQ(fo(f)->skip_next_lf, 1);
    EXPECT_EQ(tell(f), 3);
    EXPECT_EQ(fo(f)->skip_next_lf, 0);
    EXPECT_EQ(text(attr(f, "newlines")), "\r\n");
    EXPECT_EQ(readline(f), "b");
    Ov_DECREF(f);
}

TEST_F(File, NewlinesValues)
{
    OvObject *f = open_with("", "U");
    // Indexed by the bit set, with CR as 1, LF as 2 and CRLF as 4. Thus 5 is CR and CRLF. One kind
    // gives a plain string, several give a tuple, and none gives None.
    const char *expect[] = {"None", "'\\r'", "'\\n'", "('\\r', '\\n')", "'\\r\\n'",
                            "('\\r', '\\r\\n')", "('\\n', '\\r\\n')", "('\\r', '\\n', '\\r\\n')"};
    for (int kinds = 0; kinds < 8; kinds++) {
        // Setting the field directly reaches all eight combinations without preparing a file for
        // each.
        fo(f)->newline_types = kinds;
        EXPECT_EQ(repr(attr(f, "newlines")), expect[kinds]) << kinds;
    }
    // 9 has a bit outside the three kinds, so the lookup must fail. attr() swallows the exception,
    // which is why the lookup is made again without it to compare the message.
    fo(f)->newline_types = 9;
    EXPECT_EQ(attr(f, "newlines"), nullptr);
    fo(f)->newline_types = 9;
    EXPECT_EQ(OvObject_GetAttrString(f, "newlines"), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "Unknown newlines value 0x9\n");
    Ov_DECREF(f);
}

TEST_F(File, UniversalFgets)
{
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fputs("\rxab\r\ncd\nlong line", fp);
    rewind(fp);
    char buf[8];
    // A size of 1 has room for the terminating NUL and nothing else. The call returns null and
    // consumes nothing, since the next one still finds the leading CR.
    EXPECT_EQ(_OvFile_UniversalFgets(buf, 1, fp), nullptr);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(_OvFile_UniversalFgets(buf, 8, fp), buf);
    EXPECT_STREQ(buf, "\n");
    // Without a file object there is nowhere to remember a pending LF, so the function has to look
    // at the byte after the CR. Getting x here shows that this byte was not lost.
    EXPECT_EQ(getc(fp), 'x');
    // The x has been taken by getc(), so the rest of the line is "ab\r\n". Both bytes of its line
    // end are consumed, as the next call starts with "cd".
    ASSERT_EQ(_OvFile_UniversalFgets(buf, 8, fp, nullptr), buf);
    EXPECT_STREQ(buf, "ab\n");
    ASSERT_EQ(_OvFile_UniversalFgets(buf, 8, fp), buf);
    EXPECT_STREQ(buf, "cd\n");
    ASSERT_EQ(_OvFile_UniversalFgets(buf, 8, fp), buf);
    // Eight bytes of buffer hold seven characters and the NUL, so the 9-character last line comes
    // in two pieces, "long li" and "ne".
    EXPECT_STREQ(buf, "long li");
    ASSERT_EQ(_OvFile_UniversalFgets(buf, 8, fp), buf);
    EXPECT_STREQ(buf, "ne");
    EXPECT_EQ(_OvFile_UniversalFgets(buf, 8, fp), nullptr);
    fclose(fp);
}

TEST_F(File, UniversalFreadNeedsAFileObject)
{
    char buf[4];
    errno = 0;
    // The state of a line end split between two calls is kept in the file object, so without one
    // the function reads nothing. It returns 0 and reports through errno, which is zeroed first so
    // that a value left by an earlier call cannot pass the check.
    EXPECT_EQ(_OvFile_UniversalFread(buf, 4, stdin, nullptr), 0u);
    EXPECT_EQ(errno, ENXIO);
    errno = 0;
    EXPECT_EQ(_OvFile_UniversalFread(buf, 4, stdin, Ov_None), 0u);
    EXPECT_EQ(errno, ENXIO);
}

// ---- writing ----

TEST_F(File, WriteTakesStringsAndBuffers)
{
    OvObject *t = open(path("t"), "w");
    OvObject *b = open(path("b"), "wb");
    ASSERT_NE(t, nullptr);
    ASSERT_NE(b, nullptr);
    OvObject *blk = block("blk");
    // Softspace marks that a space is due before the next printed item. A write() makes that out
    // of date, so it has to reset the field.
    fo(t)->softspace = 1;
    ok(OvObject_CallMethod(t, "write", "s", "text,"));
    EXPECT_EQ(fo(t)->softspace, 0);
    ok(OvObject_CallMethod(t, "write", "O", blk));
    // "s#" passes the length 3 along with the pointer, so the NUL and the b behind it are part of
    // the string.
    ok(OvObject_CallMethod(b, "write", "s#", "a\0b", 3));
    ok(OvObject_CallMethod(b, "write", "O", blk));
    EXPECT_EQ(OvObject_CallMethod(t, "write", "i", 5), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a string or other character buffer object");
    EXPECT_EQ(OvObject_CallMethod(b, "write", "i", 5), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    close(t);
    close(b);
    EXPECT_EQ(get(path("t")), "text,blk");
    // The length is spelled out because the literal holds a NUL: three bytes from the string and
    // three from the block.
    EXPECT_EQ(get(path("b")), std::string("a\0bblk", 6));
    Ov_DECREF(blk);
    Ov_DECREF(t);
    Ov_DECREF(b);
}

TEST_F(File, Writelines)
{
    // 2500 items from an iterator, in batches of 1000; items other than str are written as
    // their bytes.
    OvObject *items = OvList_New(0);
    std::string expect;
    for (int i = 0; i < 2500; i++) {
        std::string s = std::to_string(i) + ",";
        // Item 1234 falls into the second batch of 1000, so the conversion of a non-string item is
        // exercised away from the start. Its bytes are the same text a str would have had, and the
        // expected content does not change.
        OvObject *o = i == 1234 ? block(s) : OvString_FromString(s.c_str());
        OvList_Append(items, o);
        Ov_DECREF(o);
        expect += s;
    }
    for (bool as_list : {false, true}) {
        OvObject *f = open(path("w"), "w");
        ASSERT_NE(f, nullptr);
        fo(f)->softspace = 1;
        // The list branch takes an extra reference, because a new iterator is a new reference too.
        // Either way arg is owned and can be released once after the call.
        OvObject *arg = as_list ? (Ov_INCREF(items), items) : OvSeqIter_New(items);
        ok(OvObject_CallMethod(f, "writelines", "(O)", arg));
        EXPECT_EQ(fo(f)->softspace, 0);
        Ov_DECREF(arg);
        close(f);
        EXPECT_EQ(get(path("w")), expect) << as_list;
        Ov_DECREF(f);
    }
    Ov_DECREF(items);

    OvObject *f = open(path("w"), "w");
    OvObject *bad = Ov_BuildValue("[si]", "a", 1);
    EXPECT_EQ(OvObject_CallMethod(f, "writelines", "(O)", bad), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "writelines() argument must be a sequence of strings");
    Ov_DECREF(bad);
    EXPECT_EQ(OvObject_CallMethod(f, "writelines", "(i)", 5), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "writelines() requires an iterable argument");

    // An iterator that closes the file.
    int n = 0;
    // The third item asked for closes the file while the first batch is still being gathered. ok()
    // inside close() requires that to succeed, so the use count must not be raised while items are
    // fetched, and writelines() must check for the stream again before writing.
    OvObject *closer = fn([&](OvObject *) -> OvObject * {
        if (++n == 3)
            close(f);
        return OvString_FromString("x");
    });
    // The iterator ends when the function returns this value. As it returns "x" each time, the end
    // is never reached, and writelines() has to stop because of the closed file.
    OvObject *stop = OvString_FromString("never");
    OvObject *it = OvCallIter_New(closer, stop);
    EXPECT_EQ(OvObject_CallMethod(f, "writelines", "(O)", it), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file");
    Ov_DECREF(it);
    Ov_DECREF(stop);
    Ov_DECREF(closer);
    Ov_DECREF(f);
}

TEST_F(File, WriteFailuresRaiseFromErrno)
{
    // A Linux device on which writes fail with ENOSPC, number 28.
    OvObject *f = open("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    // With no buffer the failure shows in the write call itself. Buffered, the byte would be
    // accepted first and the error would come at a later flush or close.
    OvFile_SetBufSize(f, 0);
    EXPECT_EQ(OvObject_CallMethod(f, "write", "s", "x"), nullptr);
    EXPECT_EQ(io_error().errnum, 28);
    EXPECT_EQ(OvObject_CallMethod(f, "writelines", "([s])", "x"), nullptr);
    EXPECT_EQ(io_error().errnum, 28);
    // OvFile_WriteString reports the failure instead of passing it off as written.
    EXPECT_EQ(OvFile_WriteString("x", f), -1);
    EXPECT_EQ(io_error().errnum, 28);
    Ov_DECREF(f);
}

// ---- positioning ----

TEST_F(File, SeekAndTell)
{
    OvObject *f = open_with("0123456789", "rb");
    ok(OvObject_CallMethod(f, "seek", "i", 4));
    EXPECT_EQ(tell(f), 4);
    // Two bytes before the end of ten is offset 8, so the rest is "89". The stream then stands at
    // 10, and the relative seek of -3 below leads to offset 7.
    ok(OvObject_CallMethod(f, "seek", "ii", -2, 2));
    EXPECT_EQ(read(f), "89");
    ok(OvObject_CallMethod(f, "seek", "Li", (Ov_longlong)-3, 1));
    EXPECT_EQ(read(f, 1), "7");
    // A float is taken (with a warning, ignored by default) and truncated.
    ok(OvObject_CallMethod(f, "seek", "d", 1.5));
    EXPECT_EQ(tell(f), 1);
    // 5 is not a valid origin and -1 is not a valid absolute position; both end in EINVAL, number
    // 22.
    EXPECT_EQ(OvObject_CallMethod(f, "seek", "ii", 0, 5), nullptr);
    EXPECT_EQ(io_error().errnum, 22);
    EXPECT_EQ(OvObject_CallMethod(f, "seek", "i", -1), nullptr);
    EXPECT_EQ(io_error().errnum, 22);
    EXPECT_EQ(OvObject_CallMethod(f, "seek", "s", "1"), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    // tell() returns a long also for small values.
    OvObject *t = OvObject_CallMethod(f, "tell", nullptr);
    EXPECT_TRUE(OvLong_CheckExact(t));
    Ov_XDECREF(t);
    Ov_DECREF(f);
}

TEST_F(File, Truncate)
{
    OvObject *f = open_with("hello world", "r+b");
    EXPECT_EQ(read(f, 5), "hello");
    ok(OvObject_CallMethod(f, "truncate", nullptr));
    // Without an argument the size is the current position. That must be the caller's position
    // after five bytes, whatever the C stream has buffered beyond it.
    EXPECT_EQ(tell(f), 5);
    EXPECT_EQ(get(path("f")), "hello");
    ok(OvObject_CallMethod(f, "truncate", "i", 8));
    EXPECT_EQ(tell(f), 5);
    // Truncating to a larger size extends the file with zero bytes, and the position stays at 5.
    EXPECT_EQ(get(path("f")), std::string("hello\0\0\0", 8));
    OvObject *big = OvLong_FromLongLong(3);
    ok(OvObject_CallMethod(f, "truncate", "O", big));
    Ov_DECREF(big);
    EXPECT_EQ(get(path("f")), "hel");
    // The position is kept even when it now lies behind the end of the three-byte file.
    EXPECT_EQ(tell(f), 5);

    EXPECT_EQ(OvObject_CallMethod(f, "truncate", "s", "3"), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "an integer is required");
    EXPECT_EQ(OvObject_CallMethod(f, "truncate", "ii", 1, 2), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    // 10 to the power of 20 is beyond the 64-bit signed maximum of about 9.2 times 10 to the power
    // of 18, so the conversion fails before the file is touched.
    OvObject *huge = OvLong_FromString("100000000000000000000", nullptr, 10);
    EXPECT_EQ(OvObject_CallMethod(f, "truncate", "O", huge), nullptr);
    EXPECT_EQ(error_text(OvExc_OverflowError), "long too big to convert");
    Ov_DECREF(huge);
    // A negative size is a bad parameter of the runtime: an error, not the end of the process.
    EXPECT_EQ(OvObject_CallMethod(f, "truncate", "i", -1), nullptr);
    EXPECT_EQ(io_error().errnum, 22);
    Ov_DECREF(f);
}

// Warnings with a filter that turns DeprecationWarning into an error.
class FileWarnings : public File {
protected:
    // The object found under "warnings" in the module table. The fixture keeps its own reference
    // beside the table's and releases it before the base class is torn down.
    OvObject *warnings = nullptr;

    void SetUp() override
    {
        File::SetUp();
        // A filter holds action, message, category, module and line. None for message and module
        // and 0 for the line match everything, so DeprecationWarning is singled out by its
        // category alone.
        warnings = gcfix::attrs("filters", Ov_BuildValue("[(sOOOi)]", "error", Ov_None,
                                                         OvExc_DeprecationWarning, Ov_None, 0));
        OvDict_SetItemString(interp->modules, "warnings", warnings);
    }

    void TearDown() override
    {
        // The flag is a global of the runtime and would otherwise stay set for the tests that run
        // afterwards.
        Ov_Ov3kWarningFlag = 0;
        OvErr_Clear();
        Ov_CLEAR(warnings);
        File::TearDown();
    }

    // Takes the pending warning-as-exception and returns its text, which leaves no exception
    // behind for the next step of the test.
    static std::string warning()
    {
        EXPECT_EQ(pending(), OvExc_DeprecationWarning);
        OvObject *v = take(OvExc_DeprecationWarning);
        std::string t = take_text(OvObject_Str(v));
        Ov_XDECREF(v);
        return t;
    }
};

TEST_F(FileWarnings, FloatOffsetWarns)
{
    OvObject *f = open_with("0123", "rb");
    EXPECT_EQ(read(f, 2), "01");
    EXPECT_EQ(OvObject_CallMethod(f, "seek", "d", 1.5), nullptr);
    EXPECT_EQ(warning(), "integer argument expected, got float");
    // The position has not moved from 2, so the warning is raised before the stream is
    // repositioned.
    EXPECT_EQ(tell(f), 2);
    Ov_DECREF(f);
}

TEST_F(FileWarnings, PortingWarnings)
{
    OvObject *f = open_with("", "r");
    OvObject *one = OvInt_FromLong(1);
    // Without -3 nothing warns.
    ok(attr(f, "softspace"));
    EXPECT_EQ(OvObject_SetAttrString(f, "softspace", one), 0);
    ok(OvObject_CallMethod(f, "xreadlines", nullptr));

    // From here on the same accesses that passed above must each raise the warning.
    Ov_Ov3kWarningFlag = 1;
    EXPECT_EQ(OvObject_GetAttrString(f, "softspace"), nullptr);
    EXPECT_EQ(warning(), "file.softspace not supported in 3.x");
    EXPECT_EQ(OvObject_SetAttrString(f, "softspace", one), -1);
    EXPECT_EQ(warning(), "file.softspace not supported in 3.x");
    // A null value means deletion. The warning comes before the refusal to delete, whose TypeError
    // EncodingAndSoftspaceAttributes sees while the flag is off.
    EXPECT_EQ(OvObject_SetAttrString(f, "softspace", nullptr), -1);
    EXPECT_EQ(warning(), "file.softspace not supported in 3.x");
    EXPECT_EQ(OvObject_CallMethod(f, "xreadlines", nullptr), nullptr);
    EXPECT_EQ(warning(), "f.xreadlines() not supported in 3.x, try 'for line in f' instead");
    Ov_DECREF(one);
    Ov_DECREF(f);
}

// ---- buffering, descriptors, small methods ----

TEST_F(File, BufferSizes)
{
    OvObject *f = open(path("b"), "w");
    ASSERT_NE(f, nullptr);
    // Line buffering uses a 512-byte buffer of the object's own.
    OvFile_SetBufSize(f, 1);
    EXPECT_NE(fo(f)->setvbuf_buf, nullptr);
    OvFile_WriteString("abc", f);
    // No newline has been written yet, so the three bytes are still in the buffer and the file on
    // disk is empty.
    EXPECT_EQ(get(path("b")), "");
    OvFile_WriteString("\n", f);
    EXPECT_EQ(get(path("b")), "abc\n");
    OvFile_WriteString(std::string(600, 'x').c_str(), f);
    // 600 bytes without a newline overflow the 512-byte buffer, so at least one bufferful goes
    // out. The next check requires that some of them are still held back; a larger buffer or none
    // would fail one of the two.
    EXPECT_GE(get(path("b")).size(), 4u + 512);
    EXPECT_LT(get(path("b")).size(), 4u + 600);
    // Unbuffered: the buffer is freed and every write reaches the file.
    OvFile_SetBufSize(f, 0);
    EXPECT_EQ(fo(f)->setvbuf_buf, nullptr);
    // Changing the buffering must first flush what is pending, or the held bytes would be lost
    // with the freed buffer: 4 + 600 are now on disk.
    EXPECT_EQ(get(path("b")).size(), 4u + 600);
    OvFile_WriteString("y", f);
    EXPECT_EQ(get(path("b")).size(), 4u + 601);
    // Full buffering with the given size; a negative size changes nothing.
    OvFile_SetBufSize(f, 4096);
    OvFile_SetBufSize(f, -1);
    EXPECT_NE(fo(f)->setvbuf_buf, nullptr);
    OvFile_WriteString(std::string(1000, 'z').c_str(), f);
    // A thousand bytes fit into 4096, so the file has not grown. That also shows the call with -1
    // left the buffer in place.
    EXPECT_EQ(get(path("b")).size(), 4u + 601);
    Ov_DECREF(f);
    // Releasing the object closes the stream and flushes the rest: 4 + 600 + 1 + 1000.
    EXPECT_EQ(get(path("b")).size(), 4u + 1601);

    // The constructor's buffering argument.
    f = OvObject_CallFunction((OvObject *)&OvFile_Type, "ssi", path("c").c_str(), "w", 0);
    ASSERT_NE(f, nullptr);
    OvFile_WriteString("now", f);
    EXPECT_EQ(get(path("c")), "now");
    Ov_DECREF(f);
}

TEST_F(File, SmallMethods)
{
    OvObject *f = open_with("abc", "r");
    OvObject *fd = OvObject_CallMethod(f, "fileno", nullptr);
    ASSERT_NE(fd, nullptr);
    // Both sides name the same descriptor, because the object hands out that of its own stream and
    // not a duplicate.
    EXPECT_EQ(OvInt_AsLong(fd), fileno(OvFile_AsFile(f)));
    Ov_DECREF(fd);
    EXPECT_EQ(OvObject_CallMethod(f, "isatty", nullptr), Ov_False);
    Ov_DECREF(Ov_False);
    OvObject *same = OvObject_CallMethod(f, "xreadlines", nullptr);
    EXPECT_EQ(same, f);
    Ov_XDECREF(same);
    same = OvObject_CallMethod(f, "__enter__", nullptr);
    EXPECT_EQ(same, f);
    Ov_XDECREF(same);
    ok(OvObject_CallMethod(f, "flush", nullptr));
    // Three None arguments are what a with statement passes when its body raised nothing. The
    // method closes the file and returns the result of close(), None for a normal status.
    OvObject *r = OvObject_CallMethod(f, "__exit__", "OOO", Ov_None, Ov_None, Ov_None);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    EXPECT_EQ(attr(f, "closed"), Ov_True);
    Ov_DECREF(Ov_True);
    Ov_DECREF(f);
}

TEST_F(File, EncodingAndSoftspaceAttributes)
{
    OvObject *f = open_with("", "r");
    EXPECT_EQ(attr(f, "encoding"), Ov_None);
    Ov_DECREF(Ov_None);
    EXPECT_EQ(OvFile_SetEncodingAndErrors(f, "cp437", "replace"), 1);
    EXPECT_EQ(text(attr(f, "encoding")), "cp437");
    EXPECT_EQ(text(attr(f, "errors")), "replace");
    // The short form sets the encoding and resets the error mode to None, so "replace" from the
    // earlier call does not linger.
    EXPECT_EQ(OvFile_SetEncoding(f, "utf-8"), 1);
    EXPECT_EQ(text(attr(f, "encoding")), "utf-8");
    EXPECT_EQ(attr(f, "errors"), Ov_None);
    Ov_DECREF(Ov_None);
    // Members are read-only.
    EXPECT_EQ(OvObject_SetAttrString(f, "name", Ov_None), -1);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();

    OvObject *one = OvInt_FromLong(1);
    EXPECT_EQ(OvObject_SetAttrString(f, "softspace", one), 0);
    Ov_DECREF(one);
    EXPECT_EQ(fo(f)->softspace, 1);
    OvObject *ss = attr(f, "softspace");
    EXPECT_EQ(OvInt_AsLong(ss), 1);
    Ov_XDECREF(ss);
    EXPECT_EQ(OvObject_SetAttrString(f, "softspace", nullptr), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "can't delete softspace attribute");
    EXPECT_EQ(OvObject_SetAttrString(f, "softspace", Ov_None), -1);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    // Stores the new value and returns the old one: first 1, left by the attribute assignment
    // above, then the 0 just stored.
    EXPECT_EQ(OvFile_SoftSpace(f, 0), 1);
    EXPECT_EQ(OvFile_SoftSpace(f, 1), 0);
    Ov_DECREF(f);
}

// ---- the C interface for file-like objects ----

TEST_F(File, SoftSpaceOfOtherObjects)
{
    EXPECT_EQ(OvFile_SoftSpace(nullptr, 1), 0);
    // A module accepts any attribute, which makes it a handy file-like object. It has no softspace
    // at first, and that reads as 0 without an exception.
    OvObject *m = OvModule_New("stream");
    EXPECT_EQ(OvFile_SoftSpace(m, 1), 0);
    EXPECT_EQ(pending(), nullptr);
    EXPECT_EQ(OvFile_SoftSpace(m, 0), 1);
    EXPECT_EQ(OvFile_SoftSpace(m, 0), 0);
    Ov_DECREF(m);
    // An object whose attribute cannot be set: still no exception.
    OvObject *i = OvInt_FromLong(3);
    EXPECT_EQ(OvFile_SoftSpace(i, 1), 0);
    EXPECT_EQ(pending(), nullptr);
    Ov_DECREF(i);
}

TEST_F(File, GetLine)
{
    OvObject *f = open_with("one\ntwo", "r");
    // The size selects the behaviour. A negative one strips the newline and raises EOFError at the
    // end, a positive one limits the length, and 0 returns the line as it is, with an empty string
    // at the end.
    EXPECT_EQ(text(OvFile_GetLine(f, -1)), "one");
    EXPECT_EQ(text(OvFile_GetLine(f, 2)), "tw");
    EXPECT_EQ(text(OvFile_GetLine(f, -1)), "o");
    EXPECT_EQ(OvFile_GetLine(f, -1), nullptr);
    EXPECT_EQ(error_text(OvExc_EOFError), "EOF when reading a line");
    EXPECT_EQ(text(OvFile_GetLine(f, 0)), "");
    Ov_DECREF(f);

    // Other objects through their readline(): n > 0 is passed on, n <= 0 is not.
    std::vector<OvObject *> seen_args;
    // What the reader returns next. It must be set before each call, since the reader takes a
    // reference to it for its caller while the test keeps one of its own.
    OvObject *result = nullptr;
    OvObject *reader = fn([&](OvObject *args) -> OvObject * {
        // The argument tuple would be freed after the call, so a reference is taken to let the
        // test inspect it at the end.
        seen_args.push_back(args);
        Ov_INCREF(args);
        Ov_INCREF(result);
        return result;
    });
    OvObject *m = OvModule_New("reader");
    OvObject_SetAttrString(m, "readline", reader);

    result = OvString_FromString("");
    EXPECT_EQ(OvFile_GetLine(m, -1), nullptr);
    EXPECT_EQ(error_text(OvExc_EOFError), "EOF when reading a line");
    EXPECT_EQ(text(OvFile_GetLine(m, 0)), "");
    Ov_DECREF(result);

    result = OvString_FromString("line\n");
    EXPECT_EQ(text(OvFile_GetLine(m, -1)), "line");
    // With a positive size the newline is kept, though the line fills the limit exactly.
    EXPECT_EQ(text(OvFile_GetLine(m, 5)), "line\n");
    Ov_DECREF(result);

    // A unicode line is stripped alike, in place when nothing else holds it.
    const Ov_UCS2 units[] = {'u', 0x20AC, '\n'};
    result = OvUnicodeUCS2_FromUnicode(units, 3);
    OvObject *u = OvFile_GetLine(m, -1);
    ASSERT_NE(u, nullptr);
    ASSERT_TRUE(OvUnicode_Check(u));
    EXPECT_EQ(OvUnicode_GET_SIZE(u), 2);
    EXPECT_EQ(OvUnicode_AS_UNICODE(u)[1], 0x20AC);
    // The test still holds a reference to the original, so stripping it in place would change an
    // object in use. GetLine has to return a shorter one and leave all three units here.
    EXPECT_EQ(OvUnicode_GET_SIZE(result), 3);
    Ov_DECREF(u);
    Ov_DECREF(result);
    result = OvUnicodeUCS2_FromUnicode(units, 0);
    EXPECT_EQ(OvFile_GetLine(m, -1), nullptr);
    EXPECT_EQ(pending(), OvExc_EOFError);
    OvErr_Clear();
    Ov_DECREF(result);

    result = OvInt_FromLong(1);
    EXPECT_EQ(OvFile_GetLine(m, 0), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "object.readline() returned non-string");
    Ov_DECREF(result);

    // One entry for each of the seven GetLine calls on this object. Index 3 is the call with size
    // 5, the single one that passes an argument.
    ASSERT_EQ(seen_args.size(), 7u);
    EXPECT_EQ(repr(seen_args[0]), "()");
    EXPECT_EQ(repr(seen_args[1]), "()");
    EXPECT_EQ(repr(seen_args[3]), "(5,)");
    for (OvObject *a : seen_args)
        Ov_DECREF(a);
    Ov_DECREF(m);
    Ov_DECREF(reader);

    EXPECT_EQ(OvFile_GetLine(nullptr, 0), nullptr);
    EXPECT_EQ(pending(), OvExc_SystemError);
}

TEST_F(File, AsFileDescriptor)
{
    OvObject *o = OvInt_FromLong(5);
    EXPECT_EQ(OvObject_AsFileDescriptor(o), 5);
    Ov_DECREF(o);
    o = OvInt_FromLong(-1);
    // -1 is the error result, and the pending exception says why. A negative int is refused
    // although it converts without trouble.
    EXPECT_EQ(OvObject_AsFileDescriptor(o), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "file descriptor cannot be a negative integer (-1)");
    Ov_DECREF(o);
    // 2 to the power of 40 fits a long long but not a 32-bit C int.
    o = OvLong_FromLongLong(1LL << 40);
    EXPECT_EQ(OvObject_AsFileDescriptor(o), -1);
    EXPECT_EQ(error_text(OvExc_OverflowError), "Orvane int too large to convert to C int");
    Ov_DECREF(o);

    OvObject *f = open_with("", "r");
    EXPECT_EQ(OvObject_AsFileDescriptor(f), fileno(OvFile_AsFile(f)));
    Ov_DECREF(f);

    OvObject *value = nullptr;
    OvObject *fileno_fn = fn([&](OvObject *) -> OvObject * {
        Ov_INCREF(value);
        return value;
    });
    OvObject *m = OvModule_New("m");
    EXPECT_EQ(OvObject_AsFileDescriptor(m), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "argument must be an int, or have a fileno() method");
    OvObject_SetAttrString(m, "fileno", fileno_fn);
    // A long returned by fileno() is as good as an int. The string "3" tried next is not
    // converted.
    value = OvLong_FromLongLong(3);
    EXPECT_EQ(OvObject_AsFileDescriptor(m), 3);
    Ov_DECREF(value);
    value = OvString_FromString("3");
    EXPECT_EQ(OvObject_AsFileDescriptor(m), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "fileno() returned a non-integer");
    Ov_DECREF(value);
    Ov_DECREF(m);
    Ov_DECREF(fileno_fn);
}

TEST_F(File, WriteObjectToOtherObjects)
{
    std::vector<OvObject *> written;
    OvObject *writer = fn([&](OvObject *args) -> OvObject * {
        OvObject *v = OvTuple_GET_ITEM(args, 0);
        Ov_INCREF(v);
        written.push_back(v);
        Ov_RETURN_NONE;
    });
    OvObject *m = OvModule_New("sink");
    OvObject_SetAttrString(m, "write", writer);
    const Ov_UCS2 units[] = {'x'};
    OvObject *u = OvUnicodeUCS2_FromUnicode(units, 1);
    OvObject *s = OvString_FromString("s");
    // Flag 0 writes the repr, so the sink receives a new string with quotes. With Ov_PRINT_RAW the
    // checks below find the very object that was passed.
    EXPECT_EQ(OvFile_WriteObject(s, m, 0), 0);
    EXPECT_EQ(OvFile_WriteObject(s, m, Ov_PRINT_RAW), 0);
    EXPECT_EQ(OvFile_WriteObject(u, m, Ov_PRINT_RAW), 0);
    EXPECT_EQ(OvFile_WriteString("text", m), 0);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(str_of(written[0]), "'s'");
    EXPECT_EQ(written[1], s);
    EXPECT_EQ(written[2], u);  // unicode is handed over as it is
    EXPECT_EQ(str_of(written[3]), "text");
    // While an exception is pending nothing is written.
    OvErr_SetString(OvExc_ValueError, "pending");
    // The call fails without replacing the exception, so an error in an earlier step of a print
    // sequence reaches the caller unchanged.
    EXPECT_EQ(OvFile_WriteString("more", m), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "pending");
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(OvFile_WriteObject(s, nullptr, 0), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "writeobject with NULL file");
    for (OvObject *o : written)
        Ov_DECREF(o);
    Ov_DECREF(u);
    Ov_DECREF(s);
    Ov_DECREF(m);
    Ov_DECREF(writer);
}

TEST_F(File, WriteObjectAndWriteStringToFiles)
{
    OvObject *f = open(path("w"), "w");
    ASSERT_NE(f, nullptr);
    // The apostrophe makes the repr choose double quotes, so the repr and the raw text are easy to
    // tell apart in the file.
    OvObject *s = OvString_FromString("it's");
    EXPECT_EQ(OvFile_WriteObject(s, f, 0), 0);
    EXPECT_EQ(OvFile_WriteString(" ", f), 0);
    EXPECT_EQ(OvFile_WriteObject(s, f, Ov_PRINT_RAW), 0);
    close(f);
    EXPECT_EQ(get(path("w")), "\"it's\" it's");
    EXPECT_EQ(OvFile_WriteObject(s, f, 0), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file");
    EXPECT_EQ(OvFile_WriteString("x", f), -1);
    EXPECT_EQ(error_text(OvExc_ValueError), "I/O operation on closed file");
    Ov_DECREF(s);
    Ov_DECREF(f);

    EXPECT_EQ(OvFile_WriteString("x", nullptr), -1);
    EXPECT_EQ(error_text(OvExc_SystemError), "null file for OvFile_WriteString");
    EXPECT_EQ(OvFile_AsFile(Ov_None), nullptr);
    EXPECT_EQ(OvFile_Name(Ov_None), nullptr);
}

// ---- interrupted and non-blocking reads ----

void on_usr1(int) { _OvSignal_Trip(OvSIG_INT); }

// Turns SIGUSR1 into the runtime's own interrupt. The C handler only marks the signal as pending;
// the handler object installed by the test runs later, when the interrupted read checks for
// signals.
class FileSignals : public File {
protected:
    struct sigaction old_action;
    // reader() hands the read end to a file object, which closes it with fclose(). The write end
    // belongs to the fixture, and -1 tells TearDown that there is nothing left to close.
    int fds[2] = {-1, -1};

    void SetUp() override
    {
        File::SetUp();
        // Signal handlers are to run in the thread that performs the read, which is the thread
        // running the test. A mark left by an earlier test is cleared next, so it cannot start a
        // handler too soon.
        _OvSignal_SetMainThread();
        _OvSignal_ClearTripped();
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_usr1;  // no restart: the read returns EINTR
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &old_action);
        ASSERT_EQ(pipe(fds), 0);
    }

    void TearDown() override
    {
        sigaction(SIGUSR1, &old_action, nullptr);
        // The swap returns the handler a test installed, which is released here. This matches the
        // tests, which do not release their handler after installing it.
        Ov_XDECREF(_OvSignal_SwapHandler(OvSIG_INT, nullptr));
        _OvSignal_ClearTripped();
        // The :: is needed because the fixture's own close(), which takes a file object, hides the
        // system call.
        if (fds[1] >= 0)
            ::close(fds[1]);
        File::TearDown();
    }

    // A file object over the pipe's read end.
    OvObject *reader() { return OvFile_FromFile(fdopen(fds[0], "rb"), "<pipe>", "rb", fclose); }
};

TEST_F(FileSignals, InterruptedReadRunsHandlersAndGoesOn)
{
    int runs = 0;
    OvObject *h = fn([&](OvObject *) -> OvObject * {
        runs++;
        Ov_RETURN_NONE;
    });
    Ov_XDECREF(_OvSignal_SwapHandler(OvSIG_INT, h));
    OvObject *f = reader();
    ASSERT_NE(f, nullptr);
    // Taken before the thread starts, because pthread_self() inside the lambda would name the
    // writer and the signal would miss the blocked read.
    pthread_t reader_thread = pthread_self();
    int wfd = fds[1];
    // The first pause gives the read time to block on the empty pipe, and the signal then
    // interrupts it with EINTR. After the second pause the data arrives. Closing the write end
    // matters as much, because read() without a size returns only at the end of the stream.
    std::thread t([&] {
        usleep(100000);
        pthread_kill(reader_thread, SIGUSR1);
        usleep(100000);
        ssize_t w = write(wfd, "late", 4);
        (void)w;
        ::close(wfd);
    });
    EXPECT_EQ(read(f), "late");
    t.join();
    // The thread has closed the descriptor. Without this TearDown would close the same number
    // again, by then perhaps reused for something else.
    fds[1] = -1;
    EXPECT_EQ(runs, 1);
    Ov_DECREF(f);
}

TEST_F(FileSignals, RaisingHandlerEndsTheRead)
{
    OvObject *h = fn([](OvObject *) -> OvObject * {
        OvErr_SetString(OvExc_KeyboardInterrupt, "stop");
        return nullptr;
    });
    Ov_XDECREF(_OvSignal_SwapHandler(OvSIG_INT, h));
    OvObject *f = reader();
    ASSERT_NE(f, nullptr);
    pthread_t reader_thread = pthread_self();
    // This thread neither writes nor closes the write end, so the read has no data and no end of
    // stream to return on. It can finish only because the handler raised.
    std::thread t([&] {
        usleep(100000);
        pthread_kill(reader_thread, SIGUSR1);
    });
    EXPECT_EQ(OvObject_CallMethod(f, "read", nullptr), nullptr);
    t.join();
    EXPECT_EQ(error_text(OvExc_KeyboardInterrupt), "stop");
    Ov_DECREF(f);
}

TEST_F(FileSignals, NonBlockingReadGivesBackWhatItHad)
{
    // Adds O_NONBLOCK to the flags the descriptor already has. A read from the empty pipe now
    // fails with EAGAIN, number 11, instead of waiting.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    OvObject *f = reader();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(OvObject_CallMethod(f, "read", nullptr), nullptr);
    EXPECT_EQ(io_error().errnum, 11);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    // The write end is still open, so after three bytes the stream reports EAGAIN and not the end.
    // As some data was read, it is returned and the error is dropped.
    EXPECT_EQ(read(f), "abc");
    Ov_DECREF(f);
}

// ---- the platform's invalid-parameter handler ----

TEST(FilePlatform, InvalidParameterHandlerIsPerThread)
{
    // Setting a handler returns the one before it, and null here means that the thread had none.
    EXPECT_EQ(OvPlat_SetThreadInvalidParameterHandler(_Ov_IgnoreInvalidParameter), nullptr);
    errno = 0;
    // -1 is no valid descriptor, so the handler is called. It lets the function go on to return an
    // ordinary error, which makes errno meaningful.
    EXPECT_EQ(OvPlat_chsize(-1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    // A new thread finds no handler although this one has just installed its own. The last check
    // then shows that the null set over there did not disturb this thread, and it removes the
    // handler again.
    std::thread([] {
        EXPECT_EQ(OvPlat_SetThreadInvalidParameterHandler(nullptr), nullptr);
    }).join();
    EXPECT_EQ(OvPlat_SetThreadInvalidParameterHandler(nullptr), _Ov_IgnoreInvalidParameter);
}

TEST(FilePlatformDeathTest, InvalidParameterWithoutHandlerEndsTheProcess)
{
    // The call runs in a child process, which the missing handler brings to an end while the test
    // program goes on. The test relies on no handler being set in this thread, which is why the
    // test above takes its own away.
    EXPECT_DEATH(OvPlat_chsize(-1, 0), "invalid parameter");
}

}  // namespace
