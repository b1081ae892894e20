// The process layer: the shell, spawning and waiting, ending processes, command lines and
// pipes.
#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include "platform/errnomap.h"
#include "platform/ovprocess.h"

namespace {

// Reads a descriptor to its end.
std::string read_all(int fd)
{
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            s.append(buf, (size_t)n);
    return s;
}
}  // namespace

// ---- the layer ----

TEST(ProcessLayer, ShellCommandGivesTheExitCode)
{
    struct Case {
        const char *command;
        int code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -9 $$", 128 + 9},     // killed: 128 + the signal
        {"kill -TERM $$", 128 + 15},
        {"/no/such/program 2>/dev/null", 127},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OvPlat_ShellCommand(c.command), c.code) << c.command;
}

TEST(ProcessLayer, CommandLinesRunThroughTheShellSwitchOrAsWords)
{
    struct Case {
        const char *line;
        const char *output;
    } cases[] = {
        // The interpreter's switch: the rest of the line goes to the host's shell.
        {"C:\\WINDOWS\\system32\\cmd.exe /c echo one; echo two", "one\ntwo\n"},
        {"cmd.exe /C   printf '%s' \"a  b\"", "a  b"},
        // A helper in front of the interpreter changes nothing.
        {"\"C:\\Program Files\\x\\vornhelp.exe\" C:\\dos\\command.com /c echo via", "via\n"},
        // No switch: the words of the line, quotes grouping and backslashes before quotes.
        {"echo \"a  b\" c", "a  b c\n"},
        {"printf %s \\\"q\\\"", "\"q\""},
        {"printf %s \"x\\\\\"", "x\\"},
    };
    for (const Case &c : cases) {
        int fds[2];
        ASSERT_TRUE(OvPlat_CreatePipe(fds));
        int handle = 0;
        ASSERT_TRUE(OvPlat_CreateProcess(c.line, 0, fds[1], 2, &handle)) << c.line;
        close(fds[1]);
        EXPECT_EQ(read_all(fds[0]), c.output) << c.line;
        close(fds[0]);
        int code = -1;
        EXPECT_EQ(OvPlat_WaitProcess(handle, &code), handle);
        EXPECT_EQ(code, 0) << c.line;
    }
    // As many words as the line holds reach the program.
    std::string many = "printf %s";
    for (int i = 0; i < 3000; i++)
        many += " x";
    int fds[2];
    ASSERT_TRUE(OvPlat_CreatePipe(fds));
    int handle = 0, code = -1;
    ASSERT_TRUE(OvPlat_CreateProcess(many.c_str(), 0, fds[1], 2, &handle));
    close(fds[1]);
    EXPECT_EQ(read_all(fds[0]), std::string(3000, 'x'));
    close(fds[0]);
    EXPECT_EQ(OvPlat_WaitProcess(handle, &code), handle);

    OvPlat_SetLastError(0);
    EXPECT_FALSE(OvPlat_CreateProcess("no_such_program_here x", 0, 1, 2, &handle));
    EXPECT_EQ(OvPlat_GetLastError(), 2u);
}

TEST(ProcessLayer, PipesAreNotInheritedByChildren)
{
    int fds[2];
    ASSERT_TRUE(OvPlat_CreatePipe(fds));
    // The child's descriptor table would show the pipe's ends under their numbers.
    std::string cmd = "cmd /c test -e /proc/self/fd/" + std::to_string(fds[0]) + " || test -e /proc/self/fd/" +
                      std::to_string(fds[1]);
    int handle, code = -1;
    ASSERT_TRUE(OvPlat_CreateProcess(cmd.c_str(), 0, 1, 2, &handle));
    ASSERT_EQ(OvPlat_WaitProcess(handle, &code), handle);
    EXPECT_EQ(code, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST(ProcessLayer, TerminatedProcessHasTheRequestedExitCode)
{
    for (Ov_ulong wanted : {9u, 7u, 300u}) {
        char sh[] = "/bin/sh", c[] = "-c", body[] = "exec sleep 30";
        char *argv[] = {sh, c, body, nullptr};
        intptr_t pid = OvPlat_Spawn(OvPlat_P_NOWAIT, "/bin/sh", argv, nullptr);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(OvPlat_TerminateProcess((Ov_ulong)pid, wanted));
        int code = -1;
        ASSERT_EQ(OvPlat_WaitProcess((int)pid, &code), (int)pid);
        EXPECT_EQ(code, (int)wanted);
    }
    // Values that would name a group or every process are refused.
    for (Ov_ulong pid : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        OvPlat_SetLastError(0);
        EXPECT_FALSE(OvPlat_TerminateProcess(pid, 9)) << pid;
        EXPECT_EQ(OvPlat_GetLastError(), 87u);
    }
    EXPECT_FALSE(OvPlat_ConsoleCtrlEvent(0, 0xFFFFFFFFu));
}

TEST(ProcessLayer, WaitRefusesHandlesThatAreNoChild)
{
    int code;
    for (int handle : {0, -1, 1}) {
        errno = 0;
        EXPECT_EQ(OvPlat_WaitProcess(handle, &code), -1) << handle;
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(OvPlat_GetLastError(), 6u);
    }
}

