// The command-line front end before start-up: the option scanner, help, version and the
// refusal of bad options.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include "Orvane.h"
#include "internal/getopt.h"

namespace {

// argv from words; the strings live as long as the object.
struct Args {
    std::vector<std::string> words;
    std::vector<char *> argv;
    // The pointers are taken only after `words` is complete, because growing that vector later
    // would move the strings. Copying an Args copies the pointers as they are, so they still aim
    // at the source's strings and the source must outlive the copy, as the rows of the tables
    // below do.
    explicit Args(std::initializer_list<const char *> w) : words(w.begin(), w.end())
    {
        for (std::string &s : words)
            argv.push_back(s.data());
        // Ends the vector with the null pointer that a C argv carries; argc() counts `words` and
        // so leaves it out.
        argv.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
    char **v() { return argv.data(); }
};

// The scanner's results as text: letters, "<arg>" after options that take one, "_" for errors,
// and "|i" with the index where the options ended.
std::string scan(Args a)
{
    // The scanner keeps its position between calls, so each scan has to start from a reset or it
    // would go on where the last row stopped.
    _OvOption_Reset();
    std::string out;
    int c;
    testing::internal::CaptureStderr();
    while ((c = _OvOption_Next(a.argc(), a.v())) != -1) {
        out += (char)c;
        if (c != '_' && strchr("cmQW", c) != nullptr)
            out += std::string("<") + _OvOption_Argument() + ">";
        if (c == 'c' || c == 'm')
            break;  // as the front end does: the command or module ends the options
    }
    // Fetching the text also ends the capture. It must happen before the next scan, since gtest
    // allows one stderr capture at a time.
    std::string err = testing::internal::GetCapturedStderr();
    out += "|" + std::to_string(_OvOption_Index());
    if (!err.empty())
        out += " " + err;
    return out;
}

}  // namespace

// The number is the index of the first word not used up. In "-Oc x" the letter O stands alone and
// c takes the next word, which gives 3. "--" is used up, so "-v -- -c" also gives 3, while a lone
// "-" is left in place at 1.
TEST(OptionScanner, LettersArgumentsAndTheEndOfTheOptions)
{
    const struct {
        Args args;
        std::string want;
    } cases[] = {
        {Args{"p", "-c", "print 1", "-v"}, "c<print 1>|3"},
        {Args{"p", "-Oc", "x"}, "Oc<x>|3"},
        {Args{"p", "-cpass"}, "c<pass>|2"},
        {Args{"p", "-v", "--", "-c"}, "v|3"},
        {Args{"p", "-", "-v"}, "|1"},
        {Args{"p", "/?"}, "|1"},
        {Args{"p", "--help", "--version"}, "hV|3"},
        {Args{"p", "-Wall", "-Q", "new", "s.ov"}, "W<all>Q<new>|4"},
        {Args{"p", "-:"}, "_|2 Unknown option: -:\n"},
        {Args{"p", "-J"}, "_|2 -J is reserved for Tesmor\n"},
        {Args{"p", "-X"}, "_|2 -X is reserved for implementation-specific arguments\n"},
        {Args{"p", "-Q"}, "_|2 Argument expected for the -Q option\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scan(c.args), c.want) << c.args.words[1];
}

TEST(FrontEnd, VersionAndHelpNeedNoStartUp)
{
    for (const char *opt : {"-V", "--version"}) {
        Args a{"halvetw", opt};
        testing::internal::CaptureStderr();
        EXPECT_EQ(Ov_Main(a.argc(), a.v()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Orvane 2.8.5+\n");
        EXPECT_EQ(Ov_IsInitialized(), 0);
    }
    for (const char *opt : {"-h", "-?", "--help"}) {
        Args a{"halvetw", opt};
        testing::internal::CaptureStdout();
        EXPECT_EQ(Ov_Main(a.argc(), a.v()), 0);
        std::string out = testing::internal::GetCapturedStdout();
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // output begins with this text.
        EXPECT_EQ(out.rfind("usage: halvetw [option] ... [-c cmd | -m mod | file | -] [arg] ...\n"
                            "Options and arguments (and corresponding environment variables):\n",
                            0),
                  0u)
            << opt;
        EXPECT_NE(out.find("               The default module search path uses <prefix>\\lib.\n"),
                  std::string::npos);
        EXPECT_NE(out.find("ORVANEPATH   : ';'-separated list of directories prefixed to the\n"),
                  std::string::npos);
        EXPECT_EQ(Ov_IsInitialized(), 0);
    }
}

TEST(FrontEnd, BadOptionsGiveTheShortUsageAndStatusTwo)
{
    const struct {
        Args args;
        std::string err;
    } cases[] = {
        {Args{"halvetw", "-Qbad"},
         "-Q option should be `-Qold', `-Qwarn', `-Qwarnall', or `-Qnew' only\n"},
        {Args{"halvetw", "-Q"}, "Argument expected for the -Q option\n"},
        {Args{"halvetw", "-J"}, "-J is reserved for Tesmor\n"},
        {Args{"halvetw", "-Z"}, "Unknown option: -Z\n"},
    };
    // The row is copied because v() is not const. The copy's argv points into the row's strings,
    // which outlive the loop body.
    for (auto c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Ov_Main(c.args.argc(), c.args.v()), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.err +
                      "usage: halvetw [option] ... [-c cmd | -m mod | file | -] [arg] ...\n"
                      "Try `orvane -h' for more information.\n");
    }
    EXPECT_EQ(Ov_IsInitialized(), 0);
}
