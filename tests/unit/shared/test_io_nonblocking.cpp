// The raw and buffered files of _io over descriptors that would block: reads and writes give
// None, and a buffered flush that cannot go on raises BlockingIOError with the runtime's
// number for EAGAIN.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include "Orvane.h"
#include "interpreter.h"

namespace {

class NonBlocking : public ::testing::Test {
protected:
    int rd = -1, wr = -1;
    static void SetUpTestSuite() { start_interpreter(); }
    void SetUp() override
    {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        rd = p[0];
        wr = p[1];
        ASSERT_EQ(fcntl(rd, F_SETFL, O_NONBLOCK), 0);
        ASSERT_EQ(fcntl(wr, F_SETFL, O_NONBLOCK), 0);
    }
    void TearDown() override
    {
        close(rd);
        close(wr);
        OvErr_Clear();
    }

    // Runs the program with R and W bound to the descriptors; the repr of its `result`.
    std::string run(const std::string &program)
    {
        std::string text = "R, W = " + std::to_string(rd) + ", " + std::to_string(wr) + "\n" +
                           "import _io\n" + program + "r = b = w = None\n";
        EXPECT_EQ(OvRun_SimpleString(text.c_str()), 0);
        OvObject *main = OvImport_AddModule("__main__");
        OvObject *result = OvDict_GetItemString(OvModule_GetDict(main), "result");
        if (result == nullptr)
            return "<no result>";
        OvObject *repr = OvObject_Repr(result);
        std::string s = repr != nullptr ? OvString_AsString(repr) : "<no repr>";
        Ov_XDECREF(repr);
        return s;
    }
};

TEST_F(NonBlocking, ReadsThatWouldBlockGiveNone)
{
    EXPECT_EQ(run("r = _io.FileIO(R, 'r', closefd=False)\n"
                  "b = _io.BufferedReader(r)\n"
                  "result = [r.read(5), r.readall(), r.readinto(bytearray(3)), b.read(5), b.peek()]\n"),
              "[None, None, None, None, '']");
    ASSERT_EQ(write(wr, "abc", 3), 3);
    // Data first, then nothing more for now: what was there is the result.
    EXPECT_EQ(run("result = [_io.FileIO(R, 'r', closefd=False).readall()]\n"), "['abc']");
}

TEST_F(NonBlocking, WritesThatWouldBlockGiveNoneOrBlockingIOError)
{
    char chunk[4096] = {0};
    while (write(wr, chunk, sizeof chunk) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    EXPECT_EQ(run("w = _io.FileIO(W, 'w', closefd=False)\n"
                  "b = _io.BufferedWriter(w, 16)\n"
                  "result = [w.write('x'), b.write('y' * 10)]\n"
                  "try:\n"
                  "    b.flush()\n"
                  "except _io.BlockingIOError, e:\n"
                  "    result += [e.errno, e.characters_written]\n"),
              "[None, 10L, 11, 0]");
}

}  // namespace
