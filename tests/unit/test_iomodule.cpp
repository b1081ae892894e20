// The helpers the _io stream types share: the size and offset converters and the test that
// swallows an interrupted call's error.
#include "numfixture.h"
#include "internal/exceptions.h"
#include "internal/iomodule.h"

#include <string.h>
#include <string>

namespace {

// Checks the shared stream helpers by direct calls, first on interpreter objects and then on real
// descriptors. The tests on the first fixture mostly walk tables of cases and read a failure
// through error(), which also clears the pending exception so that the next case starts without
// one. The second fixture opens a temporary file for each test, and the file offset left by one
// step is the starting point of the next.
class IOHelpersTest : public NumTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines below already use interp.
        NumTest::SetUp();
        interp->modules = OvDict_New();
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
    }
    void TearDown() override
    {
        // A test that stopped at a failed assertion may leave an exception pending. It and the
        // modules dict go before the base class tears down.
        OvErr_Clear();
        Ov_CLEAR(interp->modules);
        NumTest::TearDown();
    }

    // "TypeName: message" of the pending exception, cleared; "" when none is pending.
    static std::string error()
    {
        // Fetching moves the exception into these three references, which this function then has
        // to release. Value and traceback may be null.
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        if (t == nullptr)
            return "";
        std::string text = ((OvTypeObject *)t)->tp_name;
        // Keeps what follows the last dot. Without a dot, rfind gives npos and adding 1 wraps to
        // 0, so the whole name stays.
        text = text.substr(text.rfind('.') + 1);
        text += ": ";
        // Only a string value adds text. A tuple or an instance leaves just "TypeName: ".
        if (v != nullptr && OvString_Check(v))
            text += OvString_AS_STRING(v);
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return text;
    }
};

TEST_F(IOHelpersTest, SizeArgumentTakesNoneAndIntegersOnly)
{
    struct Case {
        OvObject *arg;
        int ok;
        Ov_ssize_t value;
        const char *error;
    } cases[] = {
        {Ov_None, 1, -1, ""},
        {I(7), 1, 7, ""},
        {L(1LL << 40), 1, 1LL << 40, ""},
        {I(-5), 1, -5, ""},
        {S("5"), 0, 0, "TypeError: integer argument expected, got 'str'"},
        {F(2.0), 0, 0, "TypeError: 'float' object cannot be interpreted as an index"},
        {pow2(70), 0, 0, "OverflowError: cannot fit 'long' into an index-sized integer"},
    };
    for (const Case &c : cases) {
        // No case expects 12345, so a converter that reports success without storing a value is
        // noticed.
        Ov_ssize_t value = 12345;
        EXPECT_EQ(_OvIO_SizeArgument(c.arg, &value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
        EXPECT_EQ(error(), c.error);
        // The table borrows None but owns the objects made for the other rows.
        if (c.arg != Ov_None)
            Ov_DECREF(c.arg);
    }
}

TEST_F(IOHelpersTest, OffsetArgumentFitsSixtyFourBits)
{
    // The result -1 marks failure but is also a possible offset, so the error text has to be
    // compared as well. 2**70 is beyond the signed 64-bit maximum of 2**63 - 1 and gives
    // ValueError here, where the size converter gives OverflowError.
    struct Case {
        OvObject *arg;
        Ov_longlong value;
        const char *error;
    } cases[] = {
        {I(-3), -3, ""},
        {L(1LL << 62), 1LL << 62, ""},
        {OvBool_FromLong(1), 1, ""},
        {pow2(70), -1, "ValueError: cannot fit 'long' into an offset-sized integer"},
        {S("1"), -1, "TypeError: 'str' object cannot be interpreted as an index"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_OvIO_OffsetArgument(c.arg), c.value);
        EXPECT_EQ(error(), c.error);
        Ov_DECREF(c.arg);
    }
}

TEST_F(IOHelpersTest, SwallowEintrClearsOnlyInterruptedCalls)
{
    // Errno 4 is EINTR and 11 is EAGAIN on Linux. The number counts as an int or a long, but only
    // inside an IOError or OSError: a KeyError carrying 4 stays pending.
    struct Case {
        OvObject *type;
        OvObject *value;  // stolen
        int swallowed;
    } cases[] = {
        {OvExc_IOError, Ov_BuildValue("(is)", 4, "Interrupted function call"), 1},
        {OvExc_OSError, Ov_BuildValue("(Ns)", OvLong_FromLong(4), "interrupted"), 1},
        {OvExc_IOError, Ov_BuildValue("(is)", 11, "Resource temporarily unavailable"), 0},
        {OvExc_IOError, OvString_FromString("no errno at all"), 0},
        {OvExc_KeyError, OvInt_FromLong(4), 0},
    };
    for (const Case &c : cases) {
        OvErr_SetObject(c.type, c.value);
        Ov_DECREF(c.value);
        EXPECT_EQ(_OvIO_SwallowEintr(), c.swallowed);
        if (c.swallowed) {
            EXPECT_EQ(OvErr_Occurred(), nullptr);
            continue;
        }
        // Anything else stays pending as it was.
        ASSERT_EQ(OvErr_Occurred(), c.type);
        OvErr_Clear();
    }
    // With nothing pending the answer is 0, and no exception is raised by asking.
    EXPECT_EQ(_OvIO_SwallowEintr(), 0);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
}

TEST_F(IOHelpersTest, SwallowEintrKeepsTheValueOfOtherErrors)
{
    OvErr_SetObject(OvExc_IOError, Ov_BuildValue("(is)", 11, "again"));
    EXPECT_EQ(_OvIO_SwallowEintr(), 0);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    // The fetched value may still be the bare argument tuple. Normalizing makes it an instance,
    // which has the errno attribute read below.
    OvErr_NormalizeException(&t, &v, &tb);
    ASSERT_NE(v, nullptr);
    OvObject *err = OvObject_GetAttrString(v, "errno");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(OvInt_AsLong(err), 11);
    Ov_DECREF(err);
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
}

// The fields take 8 + 4 + 4 + 4 + 1 = 21 bytes, at offsets 0, 8, 12, 16 and 20, so a cookie is an
// unsigned number below 2**168.
TEST_F(IOHelpersTest, PositionCookieIsTwentyOneLittleEndianBytes)
{
    // Each field low byte first at its offset: a plain position is its own cookie, and
    // negative positions keep their 64-bit pattern.
    OvTextPositionCookie cookie = {0x0102030405060708LL, 0x11121314, 0x21222324, 0x31323334, 1};
    OvObject *v = _OvTextWrapper_BuildCookie(&cookie);
    ASSERT_NE(v, nullptr);
    // One byte more than a cookie needs: the last must come out 0, which shows that nothing lies
    // above the need_eof byte.
    unsigned char bytes[22] = {0};
    ASSERT_EQ(_OvLong_AsByteArray((OvLongObject *)v, bytes, sizeof bytes, 1, 0), 0);
    const unsigned char expected[22] = {8,    7,    6,    5,    4,    3,    2,    1,
                                        0x14, 0x13, 0x12, 0x11, 0x24, 0x23, 0x22, 0x21,
                                        0x34, 0x33, 0x32, 0x31, 1,    0};
    EXPECT_EQ(memcmp(bytes, expected, sizeof bytes), 0);
    OvTextPositionCookie back;
    ASSERT_EQ(_OvTextWrapper_ParseCookie(&back, v), 0);
    EXPECT_EQ(back.start_position, cookie.start_position);
    EXPECT_EQ(back.decoder_flags, cookie.decoder_flags);
    EXPECT_EQ(back.bytes_to_feed, cookie.bytes_to_feed);
    EXPECT_EQ(back.chars_to_skip, cookie.chars_to_skip);
    EXPECT_EQ(back.need_eof, 1);
    Ov_DECREF(v);

    OvTextPositionCookie plain = {12345, 0, 0, 0, 0};
    v = _OvTextWrapper_BuildCookie(&plain);
    EXPECT_EQ(OvLong_AsLongLong(v), 12345);
    Ov_DECREF(v);
    // A plain int parses just as a long does.
    OvObject *i = I(77);
    ASSERT_EQ(_OvTextWrapper_ParseCookie(&back, i), 0);
    Ov_DECREF(i);
    EXPECT_EQ(back.start_position, 77);
    EXPECT_EQ(back.decoder_flags | back.bytes_to_feed | back.chars_to_skip | back.need_eof, 0);
    // Position -2 is stored as the byte FE and seven FF, and flags -1 as four FF. The cookie
    // itself stays positive, and parsing brings the signs back.
    OvTextPositionCookie negative = {-2, -1, 0, 0, 0};
    v = _OvTextWrapper_BuildCookie(&negative);
    ASSERT_EQ(_OvTextWrapper_ParseCookie(&back, v), 0);
    Ov_DECREF(v);
    EXPECT_EQ(back.start_position, -2);
    EXPECT_EQ(back.decoder_flags, -1);

    // 2**168 needs 169 bits, one more than 21 bytes hold, so it is the smallest number that is too
    // big.
    struct Bad {
        OvObject *arg;
        const char *error;
    } bad[] = {
        {I(-1), "OverflowError: can't convert negative long to unsigned"},
        {pow2(168), "OverflowError: long too big to convert"},
        {OvTuple_New(0), "TypeError: long() argument must be a string or a number, not 'tuple'"},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(_OvTextWrapper_ParseCookie(&back, b.arg), -1);
        EXPECT_EQ(error(), b.error);
        Ov_DECREF(b.arg);
    }
    // The largest cookie has every bit set.
    OvObject *top = pow2(168), *one = I(1);
    // 2**168 - 1 is 21 bytes of FF, so the signed fields read -1.
    v = OvNumber_Subtract(top, one);
    Ov_DECREF(top);
    Ov_DECREF(one);
    ASSERT_EQ(_OvTextWrapper_ParseCookie(&back, v), 0);
    Ov_DECREF(v);
    EXPECT_EQ(back.start_position, -1);
    EXPECT_EQ(back.chars_to_skip, -1);
    EXPECT_EQ((unsigned char)back.need_eof, 0xFF);
}

}  // namespace

// The descriptor calls of the platform layer that the raw file uses.
#include "platform/crtfile.h"
#include "platform/ovfs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

class IOPlatformTest : public ::testing::Test {
protected:
    // mkstemp replaces the X characters in place, so this must be a writable array. TearDown
    // unlinks the resulting name.
    char path[32] = "/tmp/iofdXXXXXX";
    int fd = -1;
    OvPlat_InvalidParameterHandler old = nullptr;
    void SetUp() override
    {
        fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // Some tests pass bad descriptors on purpose and expect an errno, so the ignoring handler
        // is in force for this thread until TearDown restores the old one.
        old = OvPlat_SetThreadInvalidParameterHandler(_Ov_IgnoreInvalidParameter);
    }
    void TearDown() override
    {
        OvPlat_SetThreadInvalidParameterHandler(old);
        close(fd);
        unlink(path);
    }
};

TEST_F(IOPlatformTest, StatusAndSeekReportWhatFitsThirtyTwoBits)
{
    ASSERT_EQ(write(fd, "abc", 3), 3);
    OvPlat_Stat32 st;
    ASSERT_EQ(OvPlat_FStat32(fd, &st), 0);
    EXPECT_EQ(st.size, 3);
    // The mask keeps the file type bits: 0x8000 is a regular file, and 0x4000, further down, a
    // directory.
    EXPECT_EQ(st.mode & 0xF000, 0x8000);
    // Moving by 0 from the current position (whence 1) only reports it: 3 after the write.
    EXPECT_EQ(OvPlat_Seek32(fd, 0, 1), 3);

    // A file of 3 GB (sparse): neither its size nor a position at its end fits.
    ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
    // 3 << 30 is 3221225472, above the signed 32-bit maximum of 2147483647.
    errno = 0;
    EXPECT_EQ(OvPlat_FStat32(fd, &st), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(OvPlat_Seek32(fd, 0, 2), -1);
    EXPECT_EQ(errno, EINVAL);
    // The 32-bit seek reported failure, yet it did move the descriptor: the wide call finds it at
    // the end.
    EXPECT_EQ(OvPlat_Seek(fd, 0, 1), 3LL << 30);

    int dir = open("/tmp", O_RDONLY);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(OvPlat_FStat32(dir, &st), 0);
    EXPECT_EQ(st.mode & 0xF000, 0x4000);
    close(dir);
    EXPECT_EQ(OvPlat_FStat32(-1, &st), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(IOPlatformTest, SetEndOfFileCutsAtTheCurrentPosition)
{
    ASSERT_EQ(write(fd, "abcdef", 6), 6);
    ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
    EXPECT_EQ(OvPlat_SetEndOfFile(fd), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 2);
    // Measuring the size moved the offset to the end, so it is set anew. Seeking past the end
    // leaves the size at 2; setting the end there grows the file to 10.
    ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10);
    EXPECT_EQ(OvPlat_SetEndOfFile(fd), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 10);

    // Ends that cannot be set are EACCES; a descriptor that is not open is EBADF.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    errno = 0;
    EXPECT_EQ(OvPlat_SetEndOfFile(p[1]), -1);
    EXPECT_EQ(errno, EACCES);
    close(p[0]);
    close(p[1]);
    // The same number again, now closed: the error changes from EACCES to EBADF.
    EXPECT_EQ(OvPlat_SetEndOfFile(p[1]), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
