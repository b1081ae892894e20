// The nt module's process functions: the shell, spawn/exec/wait/kill, pipes to commands,
// startfile, urandom and times.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "excfixture.h"
#include "internal/ntmodule.h"
#include "platform/errnomap.h"
#include "platform/ovenviron.h"
#include "platform/ovprocess.h"

namespace {

// A file that can't be opened gives an empty string, because nothing is read from the failed
// stream. The startfile test relies on this to poll for a marker file that does not exist yet.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Fixture for calling the nt functions directly, with a scratch directory and a known COMSPEC for
// each test. The helpers differ in ownership: call() and method() hand back new references,
// number() uses up the one it is given, and read_file() and close_file() leave the file object to
// the caller. After each expected failure a test calls raised(), which also clears the exception
// before the next call.
class NtProcessTest : public ExcClassTest {
protected:
    std::string dir;

    // The base fixture runs first because the GIL state is set up from its interp and tstate.
    // TearDown undoes the steps in the opposite order.
    void SetUp() override
    {
        ExcClassTest::SetUp();
        _OvGILState_Setup(interp, tstate);
        // mkdtemp writes the chosen name over the six X's, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/ntprocXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The environment block belongs to the process and outlives a test, so COMSPEC is set
        // again here each time. PopenModeAndShellErrors changes and removes it without putting it
        // back.
        set_comspec("C:\\WINDOWS\\system32\\cmd.exe");
    }

    void TearDown() override
    {
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(OvPlat_ShellCommand(rm.c_str()), 0);
        _OvGILState_Teardown();
        ExcClassTest::TearDown();
    }

    // Sets or (null) removes COMSPEC in the process environment block.
    static void set_comspec(const char *value)
    {
        // A failed ASSERT_TRUE returns from this helper only; the calling test goes on.
        ASSERT_TRUE(OvPlat_SetEnvironmentVariable("COMSPEC", value));
    }

    // Calls fn with the arguments built from format; the new reference, or null.
    static OvObject *call(OvObject *(*fn)(OvObject *, OvObject *), const char *format, ...)
    {
        va_list va;
        va_start(va, format);
        // The formats used with this helper are wrapped in parentheses, so even a single argument
        // arrives as a tuple: "(s)" builds a tuple of one string.
        OvObject *args = Ov_VaBuildValue(format, va);
        va_end(va);
        EXPECT_NE(args, nullptr);
        // The functions are called as plain C functions with a null self, so no module object has
        // to be imported.
        OvObject *r = fn(nullptr, args);
        Ov_DECREF(args);
        return r;
    }

    // The pending exception as "Type: arguments" with its errno, winerror and filename when
    // it has them; cleared.
    static std::string raised()
    {
        // A visible marker instead of an empty string makes a comparison fail with a clear message
        // when a call unexpectedly raised nothing.
        if (OvErr_Occurred() == nullptr)
            return "<nothing raised>";
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        // Normalizing turns the fetched value into an exception instance, which the attribute
        // lookups below need.
        OvErr_NormalizeException(&t, &v, &tb);
        std::string name = ((OvTypeObject *)t)->tp_name;
        std::string out = name + ":";
        OvObject *a = OvObject_GetAttrString(v, "args");
        // Only a single argument is printed. A TypeError thus shows its message, while an OSError
        // made from a number and a text shows just its fields, as in "exceptions.OSError:
        // errno=10".
        if (a != nullptr && OvTuple_Check(a) && OvTuple_GET_SIZE(a) == 1)
            out += " " + text_of(OvTuple_GET_ITEM(a, 0));
        Ov_XDECREF(a);
        // A failed attribute lookup raises an error of its own. It is cleared here and after each
        // field, so that raised() leaves nothing pending.
        OvErr_Clear();
        // The fixed order decides the text that tests compare with: errno, then winerror, then
        // filename. Values are printed as reprs, so a unicode filename keeps its u prefix.
        for (const char *field : {"errno", "winerror", "filename"}) {
            OvObject *f = OvObject_GetAttrString(v, field);
            if (f != nullptr && f != Ov_None)
                out += std::string(" ") + field + "=" + text_of(f, true);
            Ov_XDECREF(f);
            OvErr_Clear();
        }
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return out;
    }

    // Takes an int or a long and releases the reference, so a call's result can be passed straight
    // in. Null records a failure and gives -999999, which the ASSERT_GT checks on handles then
    // reject.
    static long long number(OvObject *o)
    {
        EXPECT_NE(o, nullptr);
        if (o == nullptr)
            return -999999;
        long long r = OvInt_Check(o) ? OvInt_AS_LONG(o) : OvLong_AsLongLong(o);
        Ov_DECREF(o);
        return r;
    }

    // Calls a method of o; the new reference, or null.
    static OvObject *method(OvObject *o, const char *name, const char *format = nullptr, ...)
    {
        if (format == nullptr)
            return OvObject_CallMethod(o, name, nullptr);
        va_list va;
        va_start(va, format);
        OvObject *args = Ov_VaBuildValue(format, va);
        va_end(va);
        // The lookup may fail and leave m null. The call is then skipped, the lookup's exception
        // stays pending for raised(), and the arguments are still released.
        OvObject *m = OvObject_GetAttrString(o, name);
        OvObject *r = m != nullptr ? OvObject_Call(m, args, nullptr) : nullptr;
        Ov_XDECREF(m);
        Ov_XDECREF(args);
        return r;
    }

    // The whole output of a file object (read()).
    static std::string read_file(OvObject *f)
    {
        OvObject *s = method(f, "read");
        // The conversion goes through a C string and stops at the first null byte, so output that
        // may hold one has to be read with method() instead. A failed read comes back as the
        // exception text in angle brackets.
        std::string r = s != nullptr && OvString_Check(s) ? OvString_AS_STRING(s) : "<" + raised() + ">";
        Ov_XDECREF(s);
        return r;
    }

    // close() of a file object as text: "None", the exit code, or the error.
    static std::string close_file(OvObject *f)
    {
        OvObject *r = method(f, "close");
        // For a popen file "None" stands for exit code 0; another code appears as its number, such
        // as "3".
        std::string s = r == nullptr ? raised() : text_of(r, true);
        Ov_XDECREF(r);
        return s;
    }
};

TEST_F(NtProcessTest, SystemReturnsTheCommandsExitCode)
{
    EXPECT_EQ(number(call(nt_system, "(s)", "exit 0")), 0);
    EXPECT_EQ(number(call(nt_system, "(s)", "exit 42")), 42);
    // A shell killed by signal 9 is reported as 128 + 9 = 137.
    EXPECT_EQ(number(call(nt_system, "(s)", "kill -9 $$")), 137);
    std::string made = dir + "/made";
    EXPECT_EQ(number(call(nt_system, "(s)", ("echo x > '" + made + "'").c_str())), 0);
    // The quotes in the command and the redirection were handled by a shell, since the file holds
    // just the echoed line.
    EXPECT_EQ(slurp(made), "x\n");
    EXPECT_EQ(call(nt_system, "(i)", 1), nullptr);
    EXPECT_EQ(raised(), "exceptions.TypeError: system() argument 1 must be string, not int");
}

TEST_F(NtProcessTest, SpawnWaitsOrHandsBackAHandle)
{
    // P_WAIT gives the exit code as a long.
    OvObject *r = call(nt_spawnv, "(is[sss])", 0, "/bin/sh", "sh", "-c", "exit 5");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(OvLong_Check(r));
    // number() releases r, so no Ov_DECREF follows.
    EXPECT_EQ(number(r), 5);
    // An empty vector is passed on.
    EXPECT_EQ(number(call(nt_spawnv, "(is())", 0, "/bin/true")), 0);
    // Backslashes separate directories.
    EXPECT_EQ(number(call(nt_spawnv, "(is(s))", 0, "\\bin\\true", "true")), 0);

    // P_NOWAIT: the handle comes back through waitpid with the status shifted.
    long long handle = number(call(nt_spawnv, "(is(sss))", 1, "/bin/sh", "sh", "-c", "exit 1"));
    ASSERT_GT(handle, 0);
    OvObject *w = call(nt_waitpid, "(ii)", (int)handle, 0);
    ASSERT_NE(w, nullptr);
    // waitpid gives the exit code shifted left by eight bits: 1 << 8 = 256.
    EXPECT_EQ(text_of(w, true), "(" + std::to_string(handle) + ", 256)");
    Ov_DECREF(w);
    // Waited for already: no such child any more.
    EXPECT_EQ(call(nt_waitpid, "(ii)", (int)handle, 0), nullptr);
    // Error 10 is ECHILD: the first wait already collected the child, so its handle names nothing
    // any more.
    EXPECT_EQ(raised(), "exceptions.OSError: errno=10");

    // The top byte of the exit code is lost: 255 << 8 fits, a killed child's 137 too.
    handle = number(call(nt_spawnv, "(is[sss])", 1, "/bin/sh", "sh", "-c", "kill -9 $$"));
    w = call(nt_waitpid, "(ii)", (int)handle, 0);
    ASSERT_NE(w, nullptr);
    // The killed child's code is 128 + 9 = 137, and 137 << 8 = 35072.
    EXPECT_EQ(text_of(w, true), "(" + std::to_string(handle) + ", " + std::to_string(137 << 8) + ")");
    Ov_DECREF(w);

    // Detached children are not left for the caller to wait for.
    EXPECT_GT(number(call(nt_spawnv, "(is(s))", 4, "/bin/true", "true")), 0);
    // Modes 3 and 4 both return a positive value, and the test makes no attempt to wait on it.
    EXPECT_GT(number(call(nt_spawnv, "(is(s))", 3, "/bin/true", "true")), 0);

    EXPECT_EQ(call(nt_spawnv, "(is(s))", 0, "/no/such/program", "x"), nullptr);
    // A missing program is an error of the spawn itself, errno 2, and not the exit code 127 that a
    // shell would give.
    EXPECT_EQ(raised(), "exceptions.OSError: errno=2");
    EXPECT_EQ(call(nt_spawnv, "(is(s))", 9, "/bin/true", "true"), nullptr);
    // Mode 9 is outside the modes 0 to 4 used in these tests and is refused with errno 22,
    // although the program exists.
    EXPECT_EQ(raised(), "exceptions.OSError: errno=22");
}

TEST_F(NtProcessTest, ArgumentVectorErrors)
{
    // Each row owns the argument tuple it builds; the loop releases it after the check.
    struct Case {
        OvObject *(*fn)(OvObject *, OvObject *);
        OvObject *args;
        const char *error;
    } cases[] = {
        {nt_spawnv, Ov_BuildValue("(isi)", 0, "/bin/true", 1),
         "exceptions.TypeError: spawnv() arg 2 must be a tuple or list"},
        {nt_spawnv, Ov_BuildValue("(is[si])", 0, "/bin/true", "x", 1),
         "exceptions.TypeError: spawnv() arg 2 must contain only strings"},
        {nt_spawnve, Ov_BuildValue("(isi{})", 0, "/bin/true", 1),
         "exceptions.TypeError: spawnve() arg 2 must be a tuple or list"},
        {nt_spawnve, Ov_BuildValue("(is(si){})", 0, "/bin/true", "x", 1),
         "exceptions.TypeError: spawnve() arg 2 must contain only strings"},
        // The mapping is checked before the vector is built.
        {nt_spawnve, Ov_BuildValue("(is(i)i)", 0, "/bin/true", 1, 5),
         "exceptions.TypeError: spawnve() arg 3 must be a mapping object"},
        {nt_execv, Ov_BuildValue("(si)", "/bin/true", 1),
         "exceptions.TypeError: execv() arg 2 must be a tuple or list"},
        {nt_execv, Ov_BuildValue("(s[])", "/bin/true"),
         "exceptions.ValueError: execv() arg 2 must not be empty"},
        {nt_execv, Ov_BuildValue("(s(i))", "/bin/true", 1),
         "exceptions.TypeError: execv() arg 2 must contain only strings"},
        {nt_execve, Ov_BuildValue("(si{})", "/bin/true", 1),
         "exceptions.TypeError: execve() arg 2 must be a tuple or list"},
        {nt_execve, Ov_BuildValue("(s[i]{})", "/bin/true", 1),
         "exceptions.TypeError: execve() arg 2 must contain only strings"},
        {nt_execve, Ov_BuildValue("(s[s]i)", "/bin/true", "x", 5),
         "exceptions.TypeError: execve() arg 3 must be a mapping object"},
        {nt_execve, Ov_BuildValue("(s[s]{si})", "/bin/true", "x", "K", 1),
         "exceptions.TypeError: execve() arg 3 contains a non-string value"},
        {nt_execve, Ov_BuildValue("(s[s]{is})", "/bin/true", "x", 1, "v"),
         "exceptions.TypeError: execve() arg 3 contains a non-string key"},
        {nt_execve, Ov_BuildValue("(s[s]{ss})", "/bin/true", "x", "a=b", "1"),
         "exceptions.ValueError: illegal environment variable name"},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.args, nullptr) << c.error;
        // The exec rows run in the test process itself, so the error has to come before the exec.
        // If a bad vector or environment were accepted, the test program would be replaced by
        // /bin/true.
        EXPECT_EQ(c.fn(nullptr, c.args), nullptr) << c.error;
        EXPECT_EQ(raised(), c.error);
        Ov_DECREF(c.args);
    }
    // A failing exec leaves the process running with errno's error.
    EXPECT_EQ(call(nt_execv, "(s[s])", "/no/such/program", "x"), nullptr);
    EXPECT_EQ(raised(), "exceptions.OSError: errno=2");
}

TEST_F(NtProcessTest, SpawnveEnvironmentBlocks)
{
    // The child sees exactly the block: its names and values, and nothing inherited.
    OvObject *env = Ov_BuildValue("{ssss}", "K", "v", "=X:", "\\");
    // Exit code 6 needs the whole chain to hold. COMSPEC is set in the parent, so finding it empty
    // shows that nothing was inherited. The "=X:" entry can't be read as a shell variable, so the
    // script looks in /proc/$$/environ, turns its null separators into newlines and matches one
    // full line. The four backslashes reach grep as two, a pattern for one.
    OvObject *r = call(nt_spawnve, "(is[sss]O)", 0, "/bin/sh", "sh", "-c",
                       "test \"$K\" = v && test -z \"$COMSPEC\" && "
                       "tr '\\0' '\\n' < /proc/$$/environ | grep -qx '=X:=\\\\' && exit 6",
                       env);
    EXPECT_EQ(number(r), 6);

    struct Case {
        const char *format;
        const char *key;
        const char *error;
    } cases[] = {
        {"{ss}", "a=b", "exceptions.ValueError: illegal environment variable name"},
        {"{ss}", "", "exceptions.ValueError: illegal environment variable name"},
        {"{si}", "K", "exceptions.TypeError: spawnve() arg 3 contains a non-string value"},
    };
    for (const Case &c : cases) {
        // The third character of the format is the type of the value: 's' in "{ss}", 'i' in
        // "{si}". The variable argument has to match it, so the two kinds need separate calls.
        OvObject *bad = c.format[2] == 's' ? Ov_BuildValue(c.format, c.key, "1")
                                           : Ov_BuildValue(c.format, c.key, 1);
        // "O" takes a reference of its own, so bad still belongs to the loop and is released at
        // its end.
        EXPECT_EQ(call(nt_spawnve, "(is[s]O)", 0, "/bin/true", "true", bad), nullptr);
        EXPECT_EQ(raised(), c.error) << c.key;
        Ov_DECREF(bad);
    }
    EXPECT_EQ(call(nt_spawnve, "(is[s]i)", 0, "/bin/true", "true", 5), nullptr);
    EXPECT_EQ(raised(), "exceptions.TypeError: spawnve() arg 3 must be a mapping object");
    Ov_DECREF(env);
}

namespace {

// A mapping whose length, keys() and values() disagree: the length is the number stored in
// `claimed`; keys() and values() give lists of `listed` items (or tuples when `tuples`).
struct OddMapping {
    // The object header has to come first so that a pointer to this struct can be used as an
    // OvObject pointer.
    OvObject_HEAD
    Ov_ssize_t claimed;
    Ov_ssize_t listed;
    int tuples;
};

Ov_ssize_t odd_length(OvObject *o) { return ((OddMapping *)o)->claimed; }
// Each lookup fails, so a caller can only get the pairs from keys() and values(). Code that looked
// up single names would raise KeyError and not the errors expected below.
OvObject *odd_subscript(OvObject *, OvObject *)
{
    OvErr_SetNone(OvExc_KeyError);
    return nullptr;
}

// Builds a new list of numbered strings. The keys K0, K1 and the values v0, v1 match by index, so
// a test can tell which pairs were taken. OvList_SET_ITEM takes over each string's reference.
OvObject *odd_items(OvObject *o, const char *prefix)
{
    OddMapping *m = (OddMapping *)o;
    OvObject *list = OvList_New(m->listed);
    for (Ov_ssize_t i = 0; list != nullptr && i < m->listed; i++)
        OvList_SET_ITEM(list, i, OvString_FromFormat("%s%zd", prefix, i));
    if (m->tuples && list != nullptr) {
        // The tuple holds its own references to the items, so the list is released whether or not
        // the conversion worked.
        OvObject *t = OvList_AsTuple(list);
        Ov_DECREF(list);
        return t;
    }
    return list;
}
OvObject *odd_keys(OvObject *o, OvObject *) { return odd_items(o, "K"); }
OvObject *odd_values(OvObject *o, OvObject *) { return odd_items(o, "v"); }

OvMappingMethods odd_as_mapping = {odd_length, odd_subscript, nullptr};
// The entry of nulls ends the table.
OvMethodDef odd_methods[] = {
    {"keys", odd_keys, METH_NOARGS, nullptr},
    {"values", odd_values, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The lambda starts from an all-zero type and sets fields by name, so it does not depend on their
// order in OvTypeObject. The initial reference count of 1 stands for the static object itself.
OvTypeObject odd_type = [] {
    OvTypeObject t{};
    t.ob_refcnt = 1;
    t.tp_name = "oddmapping";
    t.tp_basicsize = sizeof(OddMapping);
    t.tp_as_mapping = &odd_as_mapping;
    t.tp_flags = Ov_TPFLAGS_DEFAULT;
    t.tp_methods = odd_methods;
    return t;
}();

}  // namespace

TEST_F(NtProcessTest, EnvironmentListsAreReadOnlyWithinTheirLength)
{
    // The type has to be made ready before the first object of it is created and its methods are
    // looked up.
    ASSERT_EQ(OvType_Ready(&odd_type), 0);
    struct Case {
        // A claimed length of 3 with one listed item would lead to reading index 1 past the end of
        // the list, so the call must fail. With 1 claimed and 3 listed, only K0=v0 may reach the
        // child.
        Ov_ssize_t claimed, listed;
        int tuples;
        const char *fn;  // "spawnve" or "execve"
        const char *error;
    } cases[] = {
        {3, 1, 0, "spawnve", "exceptions.TypeError: spawnve(): env.keys() or env.values() is not a list"},
        {3, 1, 0, "execve", "exceptions.TypeError: execve(): env.keys() or env.values() is not a list"},
        {1, 1, 1, "spawnve", "exceptions.TypeError: spawnve(): env.keys() or env.values() is not a list"},
        {1, 3, 0, "spawnve", ""},                    // only the first pair is taken
    };
    for (const Case &c : cases) {
        OddMapping *m = OvObject_New(OddMapping, &odd_type);
        ASSERT_NE(m, nullptr);
        // OvObject_New sets up the header only, so all three fields are filled in before the
        // object is passed on.
        m->claimed = c.claimed;
        m->listed = c.listed;
        m->tuples = c.tuples;
        OvObject *r;
        if (strcmp(c.fn, "spawnve") == 0)
            r = call(nt_spawnve, "(is[sss]O)", 0, "/bin/sh", "sh", "-c",
                     "test \"$K0\" = v0 && test -z \"$K1\" && exit 4", (OvObject *)m);
        else
            r = call(nt_execve, "(s[s]O)", "/bin/true", "true", (OvObject *)m);
        // An empty error text marks the row that should succeed. Exit code 4 then shows that K0
        // arrived and K1 did not.
        if (*c.error == '\0') {
            EXPECT_EQ(number(r), 4);
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(raised(), c.error) << c.claimed << " " << c.listed;
        }
        Ov_DECREF(m);
    }
}

TEST_F(NtProcessTest, ExecReplacesTheProcess)
{
    // EXPECT_EXIT runs the block in a child process, so the exec replaces that child and not the
    // test program. The _exit(100) is reached only if the exec returns, and 100 would fail the
    // check for 7.
    EXPECT_EXIT(
        {
            OvObject *r = call(nt_execv, "(s[sss])", "/bin/sh", "sh", "-c", "exit 7");
            (void)r;
            _exit(100);
        },
        ::testing::ExitedWithCode(7), "");
    // The shell expands $CODE from the environment passed in, so exit code 4 shows that the
    // mapping reached the new program.
    EXPECT_EXIT(
        {
            OvObject *env = Ov_BuildValue("{ss}", "CODE", "4");
            OvObject *r = call(nt_execve, "(s[sss]O)", "/bin/sh", "sh", "-c", "exit $CODE", env);
            (void)r;
            _exit(100);
        },
        ::testing::ExitedWithCode(4), "");
    // P_OVERLAY replaces the process too.
    EXPECT_EXIT(
        {
            OvObject *r = call(nt_spawnv, "(is[sss])", 2, "/bin/sh", "sh", "-c", "exit 3");
            (void)r;
            _exit(100);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(NtProcessTest, ExitAndAbortEndTheProcess)
{
    EXPECT_EXIT(call(nt_exit, "(i)", 5), ::testing::ExitedWithCode(5), "");
    EXPECT_EXIT(nt_abort(nullptr, nullptr), ::testing::KilledBySignal(SIGABRT), "");
    // A bad argument must raise instead of exiting, so this call runs in the test process without
    // EXPECT_EXIT.
    EXPECT_EQ(call(nt_exit, "(s)", "x"), nullptr);
    EXPECT_EQ(raised(), "exceptions.TypeError: an integer is required");
}

TEST_F(NtProcessTest, PopenReadsAndWritesACommand)
{
    OvObject *f = call(nt_popen, "(s)", "echo hello");
    ASSERT_NE(f, nullptr);
    // With no mode given, popen reads in mode 'r'.
    EXPECT_EQ(attr(f, "mode"), "'r'");
    EXPECT_EQ(attr(f, "name"), "'echo hello'");
    EXPECT_EQ(read_file(f), "hello\n");
    EXPECT_EQ(close_file(f), "None");
    Ov_DECREF(f);

    f = call(nt_popen, "(ss)", "printf 'a\\0b'; exit 3", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(attr(f, "mode"), "'rb'");
    // The output holds a null byte, at which read_file() would cut it to "a", so the string object
    // is compared by its repr.
    OvObject *data = method(f, "read");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(text_of(data, true), "'a\\x00b'");
    Ov_DECREF(data);
    EXPECT_EQ(close_file(f), "3");
    Ov_DECREF(f);

    // Writing: the command reads what is written, then end of file when it is closed.
    std::string out = dir + "/out";
    f = call(nt_popen, "(ss)", ("cat > '" + out + "'; exit 2").c_str(), "w");
    ASSERT_NE(f, nullptr);
    OvObject *w = method(f, "write", "(s)", "to the child\n");
    ASSERT_NE(w, nullptr);
    Ov_DECREF(w);
    // The file has to be closed before the output is checked: cat ends only at end of file, and
    // close() waits for the command to give its exit code 2.
    EXPECT_EQ(close_file(f), "2");
    Ov_DECREF(f);
    EXPECT_EQ(slurp(out), "to the child\n");

    // A command reading its input sees end of file at once when the file reads its output.
    f = call(nt_popen, "(s)", "cat; echo done");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_file(f), "done\n");
    EXPECT_EQ(close_file(f), "None");
    Ov_DECREF(f);
}

TEST_F(NtProcessTest, PopenSiblingsShareOneProcess)
{
    // popen2: the child's input and output.
    OvObject *t = call(nt_popen2, "(s)", "tr a-z A-Z");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(OvTuple_Check(t) && OvTuple_GET_SIZE(t) == 2);
    OvObject *w = method(OvTuple_GET_ITEM(t, 0), "write", "(s)", "shout\n");
    Ov_XDECREF(w);
    // The input is closed before the output is read. tr runs until end of file, so reading to the
    // end first would wait forever.
    EXPECT_EQ(close_file(OvTuple_GET_ITEM(t, 0)), "None");
    EXPECT_EQ(read_file(OvTuple_GET_ITEM(t, 1)), "SHOUT\n");
    EXPECT_EQ(close_file(OvTuple_GET_ITEM(t, 1)), "None");
    Ov_DECREF(t);

    // popen3: the first two close at once; the third waits for the command's exit code.
    t = call(nt_popen3, "(ss)", "echo out; echo err >&2; exit 4", "b");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(OvTuple_Check(t) && OvTuple_GET_SIZE(t) == 3);
    EXPECT_EQ(attr(OvTuple_GET_ITEM(t, 0), "mode"), "'wb'");
    EXPECT_EQ(attr(OvTuple_GET_ITEM(t, 2), "mode"), "'rb'");
    EXPECT_EQ(close_file(OvTuple_GET_ITEM(t, 0)), "None");
    EXPECT_EQ(read_file(OvTuple_GET_ITEM(t, 1)), "out\n");
    EXPECT_EQ(close_file(OvTuple_GET_ITEM(t, 1)), "None");
    EXPECT_EQ(read_file(OvTuple_GET_ITEM(t, 2)), "err\n");
    // The exit code comes from whichever file is closed last: item 2 here, item 0 in the popen4
    // case below. Files closed earlier give "None", even though the command exits with 4.
    EXPECT_EQ(close_file(OvTuple_GET_ITEM(t, 2)), "4");
    Ov_DECREF(t);

    // popen4: output and error output through one file; files closed in any order.
    t = call(nt_popen4, "(s)", "echo out; echo err >&2; exit 5");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(OvTuple_Check(t) && OvTuple_GET_SIZE(t) == 2);
    // One shell writes both lines in turn to the same pipe, so their order is fixed.
    EXPECT_EQ(read_file(OvTuple_GET_ITEM(t, 1)), "out\nerr\n");
    EXPECT_EQ(close_file(OvTuple_GET_ITEM(t, 1)), "None");
    EXPECT_EQ(close_file(OvTuple_GET_ITEM(t, 0)), "5");
    Ov_DECREF(t);
}

TEST_F(NtProcessTest, PopenModeAndShellErrors)
{
    // Each row has one bad argument only, either the mode or the buffer size, so the message shows
    // which check refused it.
    struct Case {
        OvObject *(*fn)(OvObject *, OvObject *);
        const char *mode;
        int bufsize;
        const char *error;
    } cases[] = {
        {nt_popen, "x", -1, "exceptions.ValueError: popen() arg 2 must be 'r' or 'w'"},
        {nt_popen, "t", -1, "exceptions.ValueError: popen() arg 2 must be 'r' or 'w'"},
        {nt_popen, "r", 0, "exceptions.ValueError: popen() arg 3 must be -1"},
        {nt_popen2, "r", -1, "exceptions.ValueError: popen2() arg 2 must be 't' or 'b'"},
        {nt_popen3, "w", -1, "exceptions.ValueError: popen3() arg 2 must be 't' or 'b'"},
        {nt_popen4, "", -1, "exceptions.ValueError: popen4() arg 2 must be 't' or 'b'"},
        {nt_popen2, "t", 1, "exceptions.ValueError: popen2() arg 3 must be -1"},
        {nt_popen4, "b", 4096, "exceptions.ValueError: popen4() arg 3 must be -1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call(c.fn, "(ssi)", "true", c.mode, c.bufsize), nullptr) << c.error;
        EXPECT_EQ(raised(), c.error);
    }

    OvObject *(*all[])(OvObject *, OvObject *) = {nt_popen, nt_popen2, nt_popen3, nt_popen4};
    // Null removes the variable. The four popen functions then have no shell to use and must raise
    // the same error.
    set_comspec(nullptr);
    for (auto fn : all) {
        EXPECT_EQ(call(fn, "(s)", "true"), nullptr);
        EXPECT_EQ(raised(), "exceptions.RuntimeError: Cannot locate a COMSPEC environment "
                            "variable to use as the shell");
    }
    // command.com runs through the helper program, which is nowhere to be found here.
    for (const char *comspec : {"C:\\DOS\\COMMAND.COM", "command.com"}) {
        // The two values show that the name is recognised with or without a directory and in
        // either case.
        set_comspec(comspec);
        EXPECT_EQ(call(nt_popen, "(s)", "true"), nullptr);
        EXPECT_EQ(raised(), "exceptions.RuntimeError: Can not locate 'vornhelp.exe' which is "
                            "needed for popen to work with your shell or platform.");
    }
    // Another shell's name is taken as the interpreter.
    set_comspec("C:\\tools\\command.com.exe");
    OvObject *f = call(nt_popen, "(s)", "echo ok");
    ASSERT_NE(f, nullptr);
    // The file name only begins with command.com, so the helper is not asked for and the command
    // runs as usual.
    EXPECT_EQ(read_file(f), "ok\n");
    EXPECT_EQ(close_file(f), "None");
    Ov_DECREF(f);
}

TEST_F(NtProcessTest, KillEndsOrInterrupts)
{
    // Any other signal number ends the process with it as the exit code.
    long long handle = number(call(nt_spawnv, "(is[sss])", 1, "/bin/sh", "sh", "-c", "exec sleep 30"));
    // A failed spawn must not get as far as nt_kill with a meaningless number.
    ASSERT_GT(handle, 0);
    OvObject *r = call(nt_kill, "(ii)", (int)handle, 9);
    ASSERT_EQ(r, Ov_None) << raised();
    Ov_DECREF(r);
    OvObject *w = call(nt_waitpid, "(ii)", (int)handle, 0);
    ASSERT_NE(w, nullptr);
    // The status carries the number passed to kill: 9 << 8 = 2304. It is not the code of a killed
    // child, which would give 137 << 8 = 35072.
    EXPECT_EQ(text_of(w, true), "(" + std::to_string(handle) + ", 2304)");
    Ov_DECREF(w);

    // Ctrl-C (0) and Ctrl-Break (1) reach a process that handles them; the child's sleeps are
    // short, so the shell runs its trap soon after.
    struct Event {
        int sig;
        const char *line;
        int code;
    } events[] = {
        {0, "cmd /c trap 'exit 5' INT; echo ready; while :; do sleep 0.05; done", 5},
        {1, "cmd /c trap 'exit 6' QUIT; echo ready; while :; do sleep 0.05; done", 6},
    };
    for (const Event &e : events) {
        int fds[2];
        ASSERT_TRUE(OvPlat_CreatePipe(fds));
        int child;
        ASSERT_TRUE(OvPlat_CreateProcess(e.line, 0, fds[1], 2, &child));
        close(fds[1]);
        char buf[6] = {0};
        // "ready" and its newline make six bytes. Waiting for them ensures that the trap is
        // installed; an event sent earlier would end the shell with the signal's default action
        // and not with the trap's exit code.
        ASSERT_EQ(read(fds[0], buf, 6), 6);
        r = call(nt_kill, "(ii)", child, e.sig);
        ASSERT_EQ(r, Ov_None) << raised();
        Ov_DECREF(r);
        int code = -1;
        EXPECT_EQ(OvPlat_WaitProcess(child, &code), child);
        EXPECT_EQ(code, e.code) << e.sig;
        close(fds[0]);
    }

    // No such process.
    EXPECT_EQ(call(nt_kill, "(ii)", 0x7FFFFFF0, 9), nullptr);
    EXPECT_EQ(raised(), "exceptions.WindowsError: errno=22 winerror=87");
    // Process 0 would mean the caller's whole process group to the host's kill, so it has to be
    // refused like an unknown process.
    EXPECT_EQ(call(nt_kill, "(ii)", 0, 9), nullptr);
    EXPECT_EQ(raised(), "exceptions.WindowsError: errno=22 winerror=87");
}

TEST_F(NtProcessTest, StartfileRunsOrNamesTheMissingFile)
{
    EXPECT_EQ(call(nt_startfile, "(s)", "no_such_file"), nullptr);
    EXPECT_EQ(raised(), "exceptions.WindowsError: errno=2 winerror=2 filename='no_such_file'");
    OvObject *wide = OvUnicode_DecodeASCII("no_such_file", 12, nullptr);
    EXPECT_EQ(call(nt_startfile, "(Os)", wide, "open"), nullptr);
    EXPECT_EQ(raised(), "exceptions.WindowsError: errno=2 winerror=2 filename=u'no_such_file'");
    Ov_DECREF(wide);

    // A program starts and startfile returns without waiting for it.
    std::string script = dir + "/run.sh", marker = dir + "/ran";
    {
        // The inner block closes the stream before the script is started. Until then the text may
        // still be in the buffer, and the host can refuse to run a file that is open for writing.
        std::ofstream s(script);
        s << "#!/bin/sh\necho started > '" << marker << "'\n";
    }
    chmod(script.c_str(), 0755);
    OvObject *r = call(nt_startfile, "(s)", script.c_str());
    ASSERT_EQ(r, Ov_None) << raised();
    Ov_DECREF(r);
    // Waits at most 200 * 25 ms = 5 s. The shell creates the marker before echo fills it, so the
    // loop waits for content and not just for the file to exist.
    for (int i = 0; i < 200 && slurp(marker).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(slurp(marker), "started\n");

    // A verb nothing offers.
    EXPECT_EQ(call(nt_startfile, "(ss)", script.c_str(), "print"), nullptr);
    // The file exists and could be started, so error 1155 comes from the verb alone.
    EXPECT_EQ(raised(), "exceptions.WindowsError: errno=22 winerror=1155 filename='" + script + "'");
}

TEST_F(NtProcessTest, UrandomTimesAndGetpid)
{
    OvObject *r = call(nt_urandom, "(i)", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text_of(r, true), "''");
    Ov_DECREF(r);
    r = call(nt_urandom, "(i)", 16);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvString_GET_SIZE(r), 16);
    OvObject *r2 = call(nt_urandom, "(i)", 16);
    // Two draws of 16 random bytes are equal with a chance of 1 in 2^128, so a match means the
    // source repeats itself.
    EXPECT_NE(text_of(r, true), text_of(r2, true));
    Ov_DECREF(r);
    Ov_DECREF(r2);
    EXPECT_EQ(call(nt_urandom, "(i)", -1), nullptr);
    EXPECT_EQ(raised(), "exceptions.ValueError: negative argument not allowed");

    // Some user time is spent before it is read.
    volatile double x = 0;
    // x is volatile, so the compiler has to keep the additions and the loop really uses processor
    // time.
    for (int i = 0; i < 20000000; i++)
        x = x + 1.0;
    OvObject *t = nt_times(nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(OvTuple_GET_SIZE(t), 5);
    // Only the first item, the user time, has to be above zero after the loop. The system time may
    // still be 0, and the last three items are fixed at 0.0.
    EXPECT_GT(OvFloat_AsDouble(OvTuple_GET_ITEM(t, 0)), 0.0);
    EXPECT_GE(OvFloat_AsDouble(OvTuple_GET_ITEM(t, 1)), 0.0);
    for (int i = 2; i < 5; i++) {
        EXPECT_TRUE(OvFloat_Check(OvTuple_GET_ITEM(t, i)));
        EXPECT_EQ(OvFloat_AsDouble(OvTuple_GET_ITEM(t, i)), 0.0);
    }
    Ov_DECREF(t);

    EXPECT_EQ(number(nt_getpid(nullptr, nullptr)), getpid());
}
