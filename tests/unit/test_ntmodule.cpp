// The nt module's set-up: its data, the environment it is built from, putenv and strerror,
// and the two struct-sequence types.
#include "ntfixture.h"
#include "platform/errnomap.h"
#include "platform/ovenviron.h"

namespace {

using NtSetupTest = NtTest;

TEST_F(NtSetupTest, ErrorIsOSErrorAndConstantsHaveTheirValues)
{
    // Compared by identity: the module exposes the built-in exception itself, so a handler for
    // either name catches both.
    OvObject *error = OvObject_GetAttrString(nt, "error");
    EXPECT_EQ(error, OvExc_OSError);
    Ov_XDECREF(error);
    // The open flags are the Microsoft runtime's numbers and not those of the host's fcntl.h, so
    // code passing them on must translate them first.
    const std::pair<const char *, Ov_long> constants[] = {
        {"F_OK", 0},        {"R_OK", 4},          {"W_OK", 2},          {"X_OK", 1},
        {"TMP_MAX", 2147483647}, {"O_RDONLY", 0}, {"O_WRONLY", 1},      {"O_RDWR", 2},
        {"O_APPEND", 8},    {"O_CREAT", 256},     {"O_EXCL", 1024},     {"O_TRUNC", 512},
        {"O_BINARY", 32768}, {"O_TEXT", 16384},   {"O_NOINHERIT", 128}, {"O_SHORT_LIVED", 4096},
        {"O_TEMPORARY", 64}, {"O_RANDOM", 16},    {"O_SEQUENTIAL", 32}, {"P_WAIT", 0},
        {"P_NOWAIT", 1},    {"P_OVERLAY", 2},     {"P_NOWAITO", 3},     {"P_DETACH", 4},
    };
    for (const auto &[name, value] : constants) {
        OvObject *v = OvObject_GetAttrString(nt, name);
        ASSERT_NE(v, nullptr) << name;
        // Plain ints: a bool or a long would fail the exact check.
        EXPECT_TRUE(OvInt_CheckExact(v)) << name;
        EXPECT_EQ(OvInt_AsLong(v), value) << name;
        Ov_DECREF(v);
    }
    OvObject *doc = OvObject_GetAttrString(nt, "__doc__");
    // Only the first 40 characters are compared, so the rest of the text may change freely.
    EXPECT_EQ(take_text(doc).substr(0, 40), "This module provides access to operating");
}

// The module's functions: 53 of them, unlink and remove being one function.
TEST_F(NtSetupTest, TheModuleHasItsFunctions)
{
    const char *const names[] = {
        "access", "chdir", "chmod", "getcwd", "getcwdu", "listdir", "lstat", "mkdir", "rename",
        "rmdir", "stat", "stat_float_times", "system", "umask", "unlink", "remove", "utime",
        "times", "_exit", "execv", "execve", "spawnv", "spawnve", "getpid", "popen", "popen2",
        "popen3", "popen4", "startfile", "kill", "waitpid", "open", "close", "closerange", "dup",
        "dup2", "lseek", "read", "write", "fstat", "fdopen", "isatty", "pipe", "putenv",
        "strerror", "fsync", "tmpfile", "tempnam", "tmpnam", "abort", "_getfullpathname",
        "_isdir", "urandom",
    };
    OvObject *dict = OvModule_GetDict(nt);
    Ov_ssize_t functions = 0, pos = 0;
    OvObject *key, *value;
    // OvDict_Next lends the key and the value, so nothing is released in the loop. Counting by
    // type leaves out constants, types and environ.
    while (OvDict_Next(dict, &pos, &key, &value))
        functions += OvCFunction_Check(value) ? 1 : 0;
    // Together with the loop below this works both ways: every listed name is a function, and an
    // added function fails the count until it is listed. unlink and remove are two dictionary
    // entries and count twice.
    EXPECT_EQ(functions, (Ov_ssize_t)(sizeof names / sizeof names[0]));
    for (const char *name : names) {
        OvObject *f = OvDict_GetItemString(dict, name);
        EXPECT_TRUE(f != nullptr && OvCFunction_Check(f)) << name;
    }
    // Each doc string starts with the function's signature.
    for (const char *name : {"stat", "utime", "fdopen", "putenv", "listdir", "lseek"}) {
        // The lookup in the dictionary lends its reference, while the fetched doc string is a new
        // one that goes to take_text.
        OvObject *doc = OvObject_GetAttrString(OvDict_GetItemString(dict, name), "__doc__");
        EXPECT_EQ(take_text(doc).substr(0, strlen(name) + 1), std::string(name) + "(") << name;
    }
    // This doc string is plain prose without a signature, so it is checked apart from the loop.
    EXPECT_EQ(take_text(OvObject_GetAttrString(OvDict_GetItemString(dict, "_isdir"), "__doc__")),
              "Return true if the pathname refers to an existing directory.");
}

TEST_F(NtSetupTest, StrerrorGivesTheRuntimeMessagesAndRefusesOthers)
{
    EXPECT_EQ(show(call("strerror", "(i)", 2)), "'No such file or directory'");
    EXPECT_EQ(show(call("strerror", "(i)", 0)), "'No error'");
    EXPECT_EQ(show(call("strerror", "(i)", 42)), "'Illegal byte sequence'");
    // Just below and just above the accepted range, whose last code is 42, and a value far outside
    // it.
    for (int code : {-1, 43, 100000}) {
        EXPECT_EQ(call("strerror", "(i)", code), nullptr);
        // failure gives the pending exception as text and clears it, so the next round starts with
        // none set.
        EXPECT_EQ(failure(), "ValueError: strerror() argument out of range") << code;
    }
    // A numeric string is not converted.
    EXPECT_EQ(call("strerror", "(s)", "2"), nullptr);
    EXPECT_EQ(failure(), "TypeError: an integer is required");
}

// environ of a process started with a crafted environment: repeated names keep the first,
// entries without "=" are dropped, names keep their case.
TEST_F(NtSetupTest, EnvironComesFromTheEnvironmentBlock)
{
    // Six strings give four entries: the second X and NOEQ go, "Empty=" stays with an empty value,
    // and "A=b=c" is split at its first "=".
    const char *const block[] = {"X=1", "X=2", "NOEQ", "Mixed=3", "Empty=", "A=b=c", nullptr};
    ASSERT_TRUE(OvPlat_EnvironReplace(block));
    // environ is filled while the module initialises, so the block has to be replaced before this
    // call.
    OvObject *m = init_module();
    ASSERT_NE(m, nullptr);
    OvObject *env = OvObject_GetAttrString(m, "environ");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(OvDict_Size(env), 4);
    const std::pair<const char *, const char *> want[] = {
        {"X", "'1'"}, {"Mixed", "'3'"}, {"Empty", "''"}, {"A", "'b=c'"}};
    for (const auto &[k, v] : want) {
        OvObject *item = OvDict_GetItemString(env, k);
        ASSERT_NE(item, nullptr) << k;
        // OvDict_GetItemString only lends the item, but show uses up a reference.
        Ov_INCREF(item);
        EXPECT_EQ(show(item), v) << k;
    }
    Ov_DECREF(env);

    // The builder on its own, with an empty and a missing table.
    const char *const none[] = {nullptr};
    // A table with no strings and a null table both give an empty dictionary, not an error.
    EXPECT_EQ(show(_OvNt_BuildEnviron(none)), "{}");
    EXPECT_EQ(show(_OvNt_BuildEnviron(nullptr)), "{}");
}

TEST_F(NtSetupTest, PutenvChecksTheNameAndLengthAndLeavesEnvironAlone)
{
    // An empty name, and two names that contain "=" after the first character. A leading "=" is a
    // different matter, as the "=X:" case below shows.
    for (const char *bad : {"", "a=b", "A="}) {
        EXPECT_EQ(call("putenv", "(ss)", bad, "v"), nullptr);
        EXPECT_EQ(failure(), "ValueError: illegal environment variable name") << bad;
    }
    EXPECT_EQ(show(call("putenv", "(ss)", "NT_TEST_VAR", "hello")), "None");
    char buf[64];
    // Found under another case, since lookups in the block ignore it. The result is the length
    // without the NUL: 5 for "hello".
    EXPECT_EQ(OvPlat_GetEnvironmentVariable("nt_test_var", buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "hello");
    // The C runtime's environment is changed along with the platform's block, so both ways of
    // reading agree.
    EXPECT_STREQ(getenv("NT_TEST_VAR"), "hello");
    OvObject *env = OvObject_GetAttrString(nt, "environ");
    // environ is a copy taken at initialisation; putenv does not write to it.
    EXPECT_EQ(OvDict_GetItemString(env, "NT_TEST_VAR"), nullptr);
    Ov_DECREF(env);

    // A name beginning with "=" (a drive's current directory) is the block's own.
    EXPECT_EQ(show(call("putenv", "(ss)", "=X:", "X:\\dir")), "None");
    EXPECT_EQ(OvPlat_GetEnvironmentVariable("=X:", buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "X:\\dir");

    // The same name again replaces the value; an empty value removes the name.
    EXPECT_EQ(show(call("putenv", "(ss)", "NT_TEST_VAR", "again")), "None");
    EXPECT_EQ(OvPlat_GetEnvironmentVariable("NT_TEST_VAR", buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "again");
    // An empty value through putenv deletes the variable, so both lookups below find nothing
    // rather than an empty string.
    EXPECT_EQ(show(call("putenv", "(ss)", "NT_TEST_VAR", "")), "None");
    EXPECT_EQ(OvPlat_GetEnvironmentVariable("NT_TEST_VAR", buf, sizeof buf), 0u);
    EXPECT_EQ(getenv("NT_TEST_VAR"), nullptr);

    // key + "=" + value may have 32767 bytes.
    std::string key(32760, 'K');
    // 32760 + 1 + 7 = 32768, one byte too many. With the six-character value below the total is
    // exactly 32767 and is accepted.
    EXPECT_EQ(call("putenv", "(ss)", key.c_str(), "1234567"), nullptr);
    EXPECT_EQ(failure(), "ValueError: the environment variable is longer than 32767 bytes");
    EXPECT_EQ(show(call("putenv", "(ss)", key.c_str(), "123456")), "None");
}

TEST_F(NtSetupTest, EnvironmentVariablesOfTheBlock)
{
    const char *const block[] = {"Path=/bin", "NOEQ", nullptr};
    ASSERT_TRUE(OvPlat_EnvironReplace(block));
    char buf[8];
    // "PATH" finds the entry spelled "Path".
    EXPECT_EQ(OvPlat_GetEnvironmentVariable("PATH", buf, sizeof buf), 4u);
    // An entry without "=" stays in the block but is not a variable, so the lookup returns 0 with
    // error 203, variable not found.
    EXPECT_EQ(OvPlat_GetEnvironmentVariable("NOEQ", buf, sizeof buf), 0u);
    EXPECT_EQ(OvPlat_GetLastError(), 203u);
    // Too small a buffer: the size needed, NUL included.
    EXPECT_TRUE(OvPlat_SetEnvironmentVariable("LONG", "0123456789"));
    // Ten characters and the NUL do not fit into eight bytes. A caller tells this from success by
    // a result larger than the buffer it gave.
    EXPECT_EQ(OvPlat_GetEnvironmentVariable("LONG", buf, sizeof buf), 11u);
    // Refused with error 87, invalid parameter, because the name contains "=".
    EXPECT_FALSE(OvPlat_SetEnvironmentVariable("A=B", "x"));
    EXPECT_EQ(OvPlat_GetLastError(), 87u);
    // A null value deletes the entry, and the name again matches regardless of case.
    EXPECT_TRUE(OvPlat_SetEnvironmentVariable("path", nullptr));
    char **snap = OvPlat_EnvironSnapshot();
    ASSERT_NE(snap, nullptr);
    // The snapshot keeps the block's order: the deleted Path leaves no gap, and LONG, added last,
    // comes at the end.
    EXPECT_STREQ(snap[0], "NOEQ");
    EXPECT_STREQ(snap[1], "LONG=0123456789");
    EXPECT_EQ(snap[2], nullptr);
    // Only the array pointer is passed to free; the strings are not freed one by one.
    free(snap);
}

TEST_F(NtSetupTest, StatResultAndStatvfsResult)
{
    OvObject *type = OvObject_GetAttrString(nt, "stat_result");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(((OvTypeObject *)type)->tp_name, "nt.stat_result");
    // The outer parentheses build the argument tuple and the inner ones the single sequence the
    // type expects.
    OvObject *r = OvObject_CallFunction(type, "((iiiiiiiiii))", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
    ASSERT_NE(r, nullptr) << failure();
    // With just ten items given, the named times fall back on the integer times at indexes 7 to 9,
    // so st_atime is the eighth item.
    EXPECT_EQ(show(OvObject_GetAttrString(r, "st_atime")), "8");
    EXPECT_EQ(show(OvObject_GetAttrString(r, "st_ctime")), "10");
    EXPECT_EQ(show(OvObject_GetAttrString(r, "st_mode")), "1");
    // The length covers the ten indexed items and not the fields reachable by name alone.
    EXPECT_EQ(OvObject_Size(r), 10);
    Ov_DECREF(r);
    // Named times that are given stay as they are.
    r = OvObject_CallFunction(type, "((iiiiiiiiiiddd))", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 8.5, 9.5,
                              10.5);
    ASSERT_NE(r, nullptr) << failure();
    // The twelfth value, 9.5, wins over the integer 9 at index 8.
    EXPECT_EQ(show(OvObject_GetAttrString(r, "st_mtime")), "9.5");
    Ov_DECREF(r);
    Ov_DECREF(type);

    type = OvObject_GetAttrString(nt, "statvfs_result");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(((OvTypeObject *)type)->tp_name, "nt.statvfs_result");
    r = OvObject_CallFunction(type, "((iiiiiiiiii))", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
    ASSERT_NE(r, nullptr) << failure();
    // f_namemax is the last of the ten fields and f_bsize the first, so the two lines pin both
    // ends of the order.
    EXPECT_EQ(show(OvObject_GetAttrString(r, "f_namemax")), "10");
    EXPECT_EQ(show(OvObject_GetAttrString(r, "f_bsize")), "1");
    Ov_DECREF(r);
    Ov_DECREF(type);

    // A second initialisation reuses the types.
    OvObject *before = OvObject_GetAttrString(nt, "stat_result");
    OvObject *m = init_module();
    ASSERT_NE(m, nullptr);
    OvObject *after = OvObject_GetAttrString(m, "stat_result");
    // "before" is still referenced here, so an equal address means the same type and not a new one
    // placed in freed memory. Results made before the second initialisation keep their type.
    EXPECT_EQ(before, after);
    Ov_XDECREF(before);
    Ov_XDECREF(after);
}

}  // namespace
