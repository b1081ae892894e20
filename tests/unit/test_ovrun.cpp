// Parse failures as exceptions, the report of an uncaught exception, the exit of an uncaught
// SystemExit, and the interactive test of a stream.
#include "excfixture.h"
#include "gcfixture.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Checks three steps in the life of an error: a parser status record turned into a pending
// exception, a pending or given exception written to stderr, and an uncaught SystemExit turned
// into a process status. The fixture gives each test a fresh sys dictionary, which the printing
// tests depend on because the hook and the last_type entry live there. Parse cases go through
// raise_parse, which flattens the pending exception to one string and leaves nothing pending for
// the next case. Display cases build instances with instance() and compare the captured text
// exactly. The exit cases run in child processes with an interpreter of their own, and the
// interactive test needs no interpreter.
class RunErrors : public ExcClassTest {
protected:
    void SetUp() override
    {
        ExcClassTest::SetUp();
        interp->sysdict = OvDict_New();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order, while the base fixture is still up. Clearing also nulls
        // the field, so the base teardown meets no stale pointer.
        Ov_CLEAR(interp->sysdict);
        ExcClassTest::TearDown();
    }
    // Raises the parse failure described by the record; the pending exception's class name,
    // message and details as text.
    std::string raise_parse(int code, int token = -1, int expected = -1, const char *text = "x = (\n")
    {
        OvParseErrorDetail err{};
        err.error = code;
        err.filename = "prog.ov";
        err.lineno = 3;
        err.offset = 5;
        err.token = token;
        err.expected = expected;
        if (text != nullptr) {
            // The text must come from the object allocator, because the conversion takes it over:
            // the record's pointer is expected to be null afterwards, and nothing here frees it.
            err.text = (char *)OvObject_Malloc(strlen(text) + 1);
            strcpy(err.text, text);
        }
        _OvParser_ErrorToException(&err);
        EXPECT_EQ(err.text, nullptr);
        // Fetching moves the three references to the caller and clears the error indicator, so
        // successive calls in a loop do not see each other's exceptions.
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        // A status that raised nothing yields a marker string, so the comparison fails readably
        // instead of the next line reading through a null type.
        if (t == nullptr)
            return "<nothing>";
        std::string out = ((OvTypeObject *)t)->tp_name;
        if (v != nullptr) {
            OvObject *r = OvObject_Repr(v);
            out += " " + std::string(OvString_AS_STRING(r));
            Ov_DECREF(r);
        }
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return out;
    }
};

TEST_F(RunErrors, ParseStatusesBecomeTheirExceptions)
{
    // The newline is a backslash and an n here because raise_parse shows the value through repr.
    const std::string where = ", ('prog.ov', 3, 5, 'x = (\\n'))";
    // Token and expected differ from -1 only for PARSE_SYNTAX, where they choose the message. NAME
    // with INDENT expected gives "expected an indented block", while NAME with nothing expected
    // gives "invalid syntax".
    const struct {
        int code, token, expected;
        std::string want;
    } cases[] = {
        {PARSE_EOF, -1, -1, "exceptions.SyntaxError ('unexpected EOF while parsing'" + where},
        {PARSE_BAD_TOKEN, -1, -1, "exceptions.SyntaxError ('invalid token'" + where},
        {PARSE_SYNTAX, NAME, INDENT,
         "exceptions.IndentationError ('expected an indented block'" + where},
        {PARSE_SYNTAX, INDENT, -1, "exceptions.IndentationError ('unexpected indent'" + where},
        {PARSE_SYNTAX, DEDENT, -1, "exceptions.IndentationError ('unexpected unindent'" + where},
        {PARSE_SYNTAX, NAME, -1, "exceptions.SyntaxError ('invalid syntax'" + where},
        {PARSE_TAB_SPACE, -1, -1,
         "exceptions.TabError ('inconsistent use of tabs and spaces in indentation'" + where},
        {PARSE_TOO_LONG, -1, -1, "exceptions.SyntaxError ('expression too long'" + where},
        {PARSE_TOO_DEEP, -1, -1,
         "exceptions.IndentationError ('too many levels of indentation'" + where},
        {PARSE_BAD_DEDENT, -1, -1,
         "exceptions.IndentationError ('unindent does not match any outer indentation level'" +
             where},
        {PARSE_EOF_IN_TRIPLE_STRING, -1, -1,
         "exceptions.SyntaxError ('EOF while scanning triple-quoted string literal'" + where},
        {PARSE_EOL_IN_STRING, -1, -1,
         "exceptions.SyntaxError ('EOL while scanning string literal'" + where},
        {PARSE_LINE_CONTINUATION, -1, -1,
         "exceptions.SyntaxError ('unexpected character after line continuation character'" +
             where},
        {PARSE_IO_ERROR, -1, -1, "exceptions.SyntaxError ('I/O error while reading'" + where},
        {PARSE_NO_MEMORY, -1, -1, "exceptions.MemoryError"},
        {PARSE_INTERRUPTED, -1, -1, "exceptions.KeyboardInterrupt"},
    };
    for (const auto &c : cases) {
        std::string got = raise_parse(c.code, c.token, c.expected);
        // The instance forms show no value; the SyntaxError family shows its tuple.
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.code;
    }
    // No text: None in its place.
    EXPECT_EQ(raise_parse(PARSE_EOF, -1, -1, nullptr),
              "exceptions.SyntaxError ('unexpected EOF while parsing', ('prog.ov', 3, 5, None))");
}

TEST_F(RunErrors, PendingExceptionsAndUnknownStatuses)
{
    // An exception already set stays.
    OvErr_SetString(OvExc_ValueError, "kept");
    // The value is still the bare string that was set, not an instance, so its repr is just the
    // quoted text.
    EXPECT_EQ(raise_parse(PARSE_ERROR_SET), "exceptions.ValueError 'kept'");
    // A decoding failure takes the text of the pending exception.
    OvErr_SetString(OvExc_UnicodeError, "bad byte");
    // A search with rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(raise_parse(PARSE_DECODE).rfind("exceptions.SyntaxError ('bad byte',", 0), 0u);
    // An interrupt keeps a pending exception.
    OvErr_SetString(OvExc_IOError, "io");
    EXPECT_EQ(raise_parse(PARSE_INTERRUPTED), "exceptions.IOError 'io'");
    testing::internal::CaptureStderr();
    std::string got = raise_parse(PARSE_DONE);
    // A status without a message of its own writes its number to stderr and still raises a
    // SyntaxError, so both effects are checked.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error=16\n");
    EXPECT_EQ(got.rfind("exceptions.SyntaxError ('unknown parsing error'", 0), 0u) << got;
}

// Makes an exception instance of the class from a value-building format.
OvObject *instance(OvObject *cls, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    // The format needs outer parentheses, since the result is used as the argument tuple of the
    // call: "(s)" gives one argument, and "(s(siis))" gives a message and a nested tuple of file,
    // line, offset and text.
    OvObject *args = Ov_VaBuildValue(format, va);
    va_end(va);
    OvObject *e = OvObject_Call(cls, args, nullptr);
    Ov_DECREF(args);
    return e;
}

TEST_F(RunErrors, DisplayOfSyntaxErrorsAndPlainExceptions)
{
    // The captured text accumulates over reports, so it is cleared before each further case.
    gcfix::StderrCapture err(interp);
    OvObject *e = instance(OvExc_SyntaxError, "(s(siis))", "invalid syntax", "prog.ov", 4, 5,
                           "  abc def\n");
    ASSERT_NE(e, nullptr);
    OvErr_Display(OvExc_SyntaxError, e, nullptr);
    // The source line loses its two leading blanks and is indented by four. Offset 5 counts from 1
    // in the original text, so it becomes column 3 and the caret stands under the c of abc.
    EXPECT_EQ(err.text, "  File \"prog.ov\", line 4\n"
                        "    abc def\n"
                        "      ^\n"
                        "SyntaxError: invalid syntax\n");
    Ov_DECREF(e);

    // No file name: "<string>"; offset None: no caret.
    err.text.clear();
    e = instance(OvExc_SyntaxError, "(s(OiOs))", "bad", Ov_None, 1, Ov_None, "x");
    OvErr_Display(OvExc_SyntaxError, e, nullptr);
    // The source text has no newline of its own, yet the report still ends that line before the
    // message.
    EXPECT_EQ(err.text, "  File \"<string>\", line 1\n    x\nSyntaxError: bad\n");
    Ov_DECREF(e);

    // An empty str() shows the class name alone; None shows no value.
    err.text.clear();
    e = instance(OvExc_ValueError, "(s)", "");
    OvErr_Display(OvExc_ValueError, e, nullptr);
    OvErr_Display(OvExc_KeyError, Ov_None, nullptr);
    EXPECT_EQ(err.text, "ValueError\nKeyError\n");
    Ov_DECREF(e);

    // A type that is no class is written as its str.
    err.text.clear();
    OvObject *s = OvString_FromString("custom");
    OvErr_Display(s, s, nullptr);
    EXPECT_EQ(err.text, "custom: custom\n");
    Ov_DECREF(s);
}

TEST_F(RunErrors, CaretAfterLineBreaksAndAtTheEnd)
{
    gcfix::StderrCapture err(interp);
    // The offset counts into the second line; the caret goes under its 3rd column.
    OvObject *e = instance(OvExc_SyntaxError, "(s(siis))", "m", "f", 2, 6, "ab\ncde\n");
    OvErr_Display(OvExc_SyntaxError, e, nullptr);
    // The first line and its newline use up three characters, so offset 6 leaves 3 and the caret
    // falls under the e. The line number is printed as given, not recounted from the text.
    EXPECT_EQ(err.text, "  File \"f\", line 2\n    cde\n      ^\nSyntaxError: m\n");
    Ov_DECREF(e);
    // An offset at the end of a text ending in a newline points at its last character.
    err.text.clear();
    e = instance(OvExc_SyntaxError, "(s(siis))", "m", "f", 1, 4, "ab(\n");
    OvErr_Display(OvExc_SyntaxError, e, nullptr);
    // Offset 4 is the newline itself, so the caret moves back one column, under the parenthesis.
    EXPECT_EQ(err.text, "  File \"f\", line 1\n    ab(\n      ^\nSyntaxError: m\n");
    Ov_DECREF(e);
}

TEST_F(RunErrors, PrintGoesThroughTheHookOrSaysItIsMissing)
{
    gcfix::StderrCapture err(interp);
    OvErr_SetString(OvExc_ValueError, "v");
    OvErr_PrintEx(1);
    EXPECT_EQ(err.text, "sys.excepthook is missing\nValueError: v\n");
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    EXPECT_EQ(OvSys_GetObject("last_type"), OvExc_ValueError);
    // No traceback accompanied the exception, so the lookup finds null rather than None.
    EXPECT_EQ(OvSys_GetObject("last_traceback"), nullptr);

    // A hook that fails: both reports.
    err.text.clear();
    OvObject *hook = callfix::fn([](OvObject *) -> OvObject * {
        OvErr_SetString(OvExc_RuntimeError, "hook broke");
        return nullptr;
    });
    OvSys_SetObject("excepthook", hook);
    Ov_DECREF(hook);
    OvErr_SetString(OvExc_KeyError, "k");
    OvErr_Print();
    // The hook's own failure is reported first, then the original exception, so neither is lost.
    EXPECT_EQ(err.text, "Error in sys.excepthook:\nRuntimeError: hook broke\n\n"
                        "Original exception was:\nKeyError: 'k'\n");
}

TEST(RunExitDeathTest, UncaughtSystemExitEndsTheProcessWithItsStatus)
{
    // The whole statement given to EXPECT_EXIT runs in the child, so the interpreter made here
    // does not touch the parent. The value argument is evaluated before this body runs, so it has
    // to be an object that can be made without a current thread state.
    auto exit_with = [](const char *format, OvObject *value_or_null) {
        OvInterpreterState *interp = OvInterpreterState_New();
        OvThreadState_Swap(OvThreadState_New(interp));
        interp->modules = OvDict_New();
        interp->sysdict = OvDict_New();
        _Ov_ReadyTypes();
        _OvExc_ReadyClasses();
        (void)format;
        if (value_or_null == nullptr)
            OvErr_SetNone(OvExc_SystemExit);
        else
            OvErr_SetObject(OvExc_SystemExit, value_or_null);
        OvErr_Print();
        // Reached only if printing returns. 99 differs from the statuses that the SystemExit
        // values give, so it shows that the exception did not end the process.
        _exit(99);
    };
    EXPECT_EXIT(exit_with("", nullptr), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit_with("", OvInt_FromLong(3)), testing::ExitedWithCode(3), "");
    // A value that is neither an integer nor None is written to stderr and gives status 1.
    EXPECT_EXIT(exit_with("", OvString_FromString("bye")), testing::ExitedWithCode(1), "bye\n");
    EXPECT_EXIT(exit_with("", Ov_None), testing::ExitedWithCode(0), "");
    // Under -i the exception is printed instead.
    Ov_InspectFlag = 1;
    EXPECT_EXIT(exit_with("", OvInt_FromLong(3)), testing::ExitedWithCode(99), "");
    // The flag is global to the process, so it is reset for the tests that follow.
    Ov_InspectFlag = 0;
}

TEST(RunInteractive, TerminalOrStdinNamesUnderInspection)
{
    // A temporary file is no terminal, so the results below depend on the flag and the name alone.
    FILE *f = tmpfile();
    EXPECT_EQ(Ov_FdIsInteractive(f, "<stdin>"), 0);
    Ov_InteractiveFlag = 1;
    EXPECT_EQ(Ov_FdIsInteractive(f, "<stdin>"), 1);
    EXPECT_EQ(Ov_FdIsInteractive(f, "???"), 1);
    EXPECT_EQ(Ov_FdIsInteractive(f, nullptr), 1);
    EXPECT_EQ(Ov_FdIsInteractive(f, "prog.ov"), 0);
    Ov_InteractiveFlag = 0;
    fclose(f);
}

}  // namespace
