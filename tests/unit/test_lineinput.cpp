// Interactive line input: growing reads, end of file, the reader hook and re-entry.
#include <unistd.h>

#include "fixture.h"
#include "internal/lineinput.h"

namespace {

class LineInput : public OvTest {
protected:
    FILE *in = nullptr;
    FILE *out = nullptr;

    // A pipe holding the text as the input stream; the output goes to a scratch file.
    void feed(const std::string &text)
    {
        // The text is written before anything reads from the pipe, so it has to fit into the
        // pipe's buffer or the write would block.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], text.data(), text.size()), (ssize_t)text.size());
        // With the write end closed, the reader meets end of file after the text instead of
        // waiting for more.
        close(fds[1]);
        in = fdopen(fds[0], "r");
        out = tmpfile();
    }
    void TearDown() override
    {
        if (in != nullptr)
            fclose(in);
        if (out != nullptr)
            fclose(out);
        // Reading can install the default reader here, so the pointer is reset to keep one test
        // from affecting the next.
        OvOS_ReadlineFunctionPointer = nullptr;
        OvTest::TearDown();
    }
    // Maps a null result to "<null>", which keeps a failed read apart from end of file, reported
    // as an empty string. The returned line belongs to the caller and is freed after copying.
    std::string read(const char *prompt = nullptr)
    {
        char *line = OvOS_Readline(in, out, prompt);
        if (line == nullptr)
            return "<null>";
        std::string s = line;
        OvMem_Free(line);
        return s;
    }
};

TEST_F(LineInput, LinesComeBackWhole)
{
    std::string longline(250, 'q');
    feed(longline + "\nab\n\nxyz");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read(">>> "), longline + "\n");
    EXPECT_EQ(read(), "ab\n");
    EXPECT_EQ(read(), "\n");
    // A last line without a newline comes back as it is; the reads after it give "".
    EXPECT_EQ(read(), "xyz");
    EXPECT_EQ(read("... "), "");
    EXPECT_EQ(read(), "");
    // Prompts go to stderr and not to the output stream, and a null prompt writes nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ">>> ... ");
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    EXPECT_EQ(_OvOS_ReadlineTState, nullptr);
    EXPECT_EQ(OvOS_ReadlineFunctionPointer, &_OvOS_StdioReadline);
    EXPECT_EQ(_OvThreadState_Current, tstate);
}

TEST_F(LineInput, RedirectedStreamsSkipTheHook)
{
    static int calls;
    // A lambda without captures is needed for a plain function pointer, so the counter is static
    // and is reset here.
    calls = 0;
    OvOS_ReadlineFunctionPointer = [](FILE *, FILE *, const char *) -> char * {
        calls++;
        return nullptr;
    };
    feed("line\n");
    EXPECT_EQ(read(), "line\n");
    EXPECT_EQ(calls, 0);
}

TEST_F(LineInput, InputHookRunsBeforeEachRead)
{
    static int calls;
    calls = 0;
    // The hook returns a nonzero number, which does not stop the read.
    OvOS_InputHook = []() -> int { return ++calls; };
    feed("a\nb\n");
    EXPECT_EQ(read(), "a\n");
    EXPECT_EQ(read(), "b\n");
    EXPECT_EQ(read(), "");
    OvOS_InputHook = nullptr;
    // The third call belongs to the read that found end of file.
    EXPECT_EQ(calls, 3);
}

TEST_F(LineInput, ReentryFromTheReadingThreadFails)
{
    feed("a\n");
    // Pretends that this thread is already inside a read. The refusal comes before any input is
    // consumed, so the last read still gets "a\n".
    _OvOS_ReadlineTState = tstate;
    EXPECT_EQ(read(), "<null>");
    _OvOS_ReadlineTState = nullptr;
    EXPECT_EQ(error_text(OvExc_RuntimeError), "can't re-enter readline");
    EXPECT_EQ(read(), "a\n");
}

}  // namespace
