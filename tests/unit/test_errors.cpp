// The pending-exception API and the platform's error-number tables.
#include <errno.h>
#include <thread>
#include <unistd.h>
#include "excfixture.h"
#include "platform/errnomap.h"

namespace {

TEST(ErrnoMap, HostNumbersBecomeTheSpecifiedOnes)
{
    // Each row is checked in both directions. The left column uses the host's own macros, whose
    // values differ between systems, and the right column holds the fixed numbers the program
    // shows.
    static const struct {
        int host, spec;
    } rows[] = {
        {0, 0},          {EPERM, 1},         {ENOENT, 2},          {EINTR, 4},
        {EAGAIN, 11},    {EACCES, 13},       {EEXIST, 17},         {EINVAL, 22},
        {ERANGE, 34},    {EDEADLK, 36},      {ENAMETOOLONG, 38},   {ENOSYS, 40},
        {ENOTEMPTY, 41}, {EILSEQ, 42},       {ETXTBSY, 139},       {ECONNREFUSED, 10061},
        {ELOOP, 10062},  {ETIMEDOUT, 10060}, {EOPNOTSUPP, 10045},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(OvPlat_ErrnoFromHost(r.host), r.spec) << r.host;
        EXPECT_EQ(OvPlat_ErrnoToHost(r.spec), r.host) << r.spec;
    }
    // Where EWOULDBLOCK and EAGAIN are one number, as on Linux, two specified numbers lead to the
    // same host number. Going back from it gives 11, so 10035 is tested in this direction only and
    // not as a row.
    EXPECT_EQ(OvPlat_ErrnoToHost(10035), EWOULDBLOCK);
    // In this direction a number without a counterpart gives -1, not a substitute.
    EXPECT_EQ(OvPlat_ErrnoToHost(15), -1);
    // A host number without a counterpart reads as EINVAL.
    EXPECT_EQ(OvPlat_ErrnoFromHost(ENOTBLK), 22);
}

TEST(ErrnoMap, Messages)
{
    EXPECT_STREQ(OvPlat_ErrnoMessage(2), "No such file or directory");
    EXPECT_STREQ(OvPlat_ErrnoMessage(41), "Directory not empty");
    EXPECT_STREQ(OvPlat_ErrnoMessage(42), "Illegal byte sequence");
    // Numbers off either end of the table give null, so callers must be ready for a missing text.
    EXPECT_EQ(OvPlat_ErrnoMessage(43), nullptr);
    EXPECT_EQ(OvPlat_ErrnoMessage(-1), nullptr);
    // Within the table there may be no gaps: an index below the size always has a text.
    for (int i = 0; i < OvPlat_ERRNO_TABLE_SIZE; i++)
        EXPECT_NE(OvPlat_ErrnoMessage(i), nullptr) << i;

    char buf[512];
    // The result is the length without the terminating zero, line end included: 17 characters of
    // text and 2 for "\r\n" make 19.
    EXPECT_EQ(OvPlat_FormatSystemMessage(5, buf, sizeof(buf)), strlen("Access is denied.\r\n"));
    EXPECT_STREQ(buf, "Access is denied.\r\n");
    EXPECT_GT(OvPlat_FormatSystemMessage(10061, buf, sizeof(buf)), 0u);
    // An unknown code is reported by length 0, and the buffer is emptied so that the text of the
    // previous call cannot be read again.
    EXPECT_EQ(OvPlat_FormatSystemMessage(99999, buf, sizeof(buf)), 0u);
    EXPECT_STREQ(buf, "");
    // 19 characters and a terminator do not fit in 8 bytes. The call fails as a whole instead of
    // returning a shortened text.
    EXPECT_EQ(OvPlat_FormatSystemMessage(5, buf, 8), 0u);  // too small a buffer
}

TEST(ErrnoMap, LastErrorIsPerThread)
{
    OvPlat_SetLastError(5);
    // Starts at 1 so that the 0 expected below proves the thread really stored its own value.
    Ov_ulong seen = 1;
    std::thread t([&] { seen = OvPlat_GetLastError(); });
    // The join has to come before `seen` is read, since the other thread writes it without a lock.
    t.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(OvPlat_GetLastError(), 5u);
    // The value belongs to this thread, which also runs later tests, so it is put back to 0.
    OvPlat_SetLastError(0);
}

}  // namespace

// ---- The pending exception ----

namespace {

// A value whose deallocation records which exception was pending at that moment.
OvObject *pending_at_dealloc = nullptr;
void watcher_dealloc(OvObject *o)
{
    // Read before the object is freed, while the setter that dropped the last reference is still
    // running. The pointer is borrowed and used only for comparison.
    pending_at_dealloc = OvErr_Occurred();
    OvObject_Free(o);
}
OvTypeObject Watcher_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "watcher",
    .tp_basicsize = sizeof(OvObject),
    .tp_dealloc = watcher_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// A stream whose write method collects what it is given (a str).
std::string written;
OvObject *collector_write(OvObject *, OvObject *arg)
{
    if (!OvString_Check(arg)) {
        OvErr_SetString(OvExc_TypeError, "collector takes str");
        return nullptr;
    }
    // Appended as a C string, so the text ends at the first zero byte.
    written += OvString_AS_STRING(arg);
    Ov_RETURN_NONE;
}
OvMethodDef collector_methods[] = {
    {"write", collector_write, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
void plain_free(OvObject *o) { OvObject_Free(o); }
// The writers look up "write" as an attribute, so the type needs the generic lookup as well as its
// method table, and must be readied before an instance is used.
OvTypeObject Collector_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "collector",
    .tp_basicsize = sizeof(OvObject),
    .tp_dealloc = plain_free,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_methods = collector_methods,
};

// An object whose repr fails.
OvObject *failing_repr(OvObject *)
{
    OvErr_SetString(OvExc_ValueError, "no repr");
    return nullptr;
}
OvTypeObject NoRepr_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "norepr",
    .tp_basicsize = sizeof(OvObject),
    .tp_dealloc = plain_free,
    .tp_repr = failing_repr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// An exception class whose initialisation always raises the class itself again.
int always_raise_init(OvObject *, OvObject *, OvObject *);
// The base is left out here and set in Pending::SetUp, before the type is readied. The initialiser
// is declared above because it and the type refer to each other.
OvTypeObject Stubborn_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .tp_name = "test.Stubborn",
    .tp_basicsize = sizeof(OvBaseExceptionObject),
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_init = always_raise_init,
};
int always_raise_init(OvObject *, OvObject *, OvObject *)
{
    // Turning this exception into an instance calls the class, which raises it again. Left alone
    // this would repeat without end, so it exercises the limit in OvErr_NormalizeException.
    OvErr_SetString((OvObject *)&Stubborn_Type, "again");
    return -1;
}

class Pending : public ExcClassTest {
protected:
    void SetUp() override
    {
        ExcClassTest::SetUp();
        // Has to precede OvType_Ready, which works out what a type inherits from its base.
        Stubborn_Type.tp_base = (OvTypeObject *)OvExc_Exception;
        ASSERT_EQ(OvType_Ready(&Collector_Type), 0);
        ASSERT_EQ(OvType_Ready(&Stubborn_Type), 0);
        // The collected text is a global shared by all tests, so each one starts from an empty
        // string.
        written.clear();
    }
    void TearDown() override
    {
        // Undoes _OvExc_MakeSharedInstances. It runs after every test, including those that never
        // made the instances, and NoMemoryRaisesTheSharedInstance depends on starting without
        // them.
        _OvExc_Fini();
        Ov_CLEAR(interp->sysdict);
        ExcClassTest::TearDown();
    }
    // Installs a collector as sys.stderr.
    void collect_stderr()
    {
        // The field is overwritten without a release, so this is to be called at most once per
        // test. TearDown clears the dict.
        interp->sysdict = OvDict_New();
        OvObject *c = _OvObject_New(&Collector_Type);
        OvDict_SetItemString(interp->sysdict, "stderr", c);
        // From here the dict is the collector's only owner, so a pointer looked up from it is
        // borrowed.
        Ov_DECREF(c);
    }
    // Fetches the pending exception: its type, and the repr of its value as stored.
    static std::pair<OvObject *, std::string> fetch()
    {
        OvObject *t, *v, *tb;
        // Fetching also clears the pending exception, so each use of this helper leaves a clean
        // state for the next step of a test.
        OvErr_Fetch(&t, &v, &tb);
        // A missing value gives "<null>", distinct from a stored None. No normalisation takes
        // place, so a text or tuple shows up as it was set.
        std::string r = v == nullptr ? "<null>" : text_of(v, true);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        if (t != nullptr)
            Ov_DECREF(t);  // the classes are static: the pointer stays valid for comparison
        return {t, r};
    }
};

TEST_F(Pending, MatchingWalksNestedTuplesAndFallsBackToIdentity)
{
    OvObject *none = tuple("()");
    OvObject *key_error = make(OvExc_KeyError, none);
    // The target is (ValueError, (LookupError,)). KeyError is a kind of LookupError, so the match
    // is found only by going into the inner tuple.
    OvObject *target = Ov_BuildValue("(O(O))", OvExc_ValueError, OvExc_LookupError);
    EXPECT_EQ(OvErr_GivenExceptionMatches(key_error, target), 1);
    // The class itself is accepted in place of an instance, with the same result.
    EXPECT_EQ(OvErr_GivenExceptionMatches(OvExc_KeyError, target), 1);
    EXPECT_EQ(OvErr_GivenExceptionMatches(OvExc_TypeError, target), 0);
    // Matching goes one way: a base class does not match a target that is its subclass.
    EXPECT_EQ(OvErr_GivenExceptionMatches(OvExc_LookupError, OvExc_KeyError), 0);
    EXPECT_EQ(OvErr_GivenExceptionMatches(nullptr, target), 0);
    EXPECT_EQ(OvErr_GivenExceptionMatches(key_error, nullptr), 0);

    // Equal contents in two separate objects. For things that are not exception classes only the
    // same object matches, so `a` and `b` do not.
    OvObject *a = OvString_FromString("token"), *b = OvString_FromString("token");
    EXPECT_EQ(OvErr_GivenExceptionMatches(a, a), 1);
    EXPECT_EQ(OvErr_GivenExceptionMatches(a, b), 0);

    OvErr_SetObject(OvExc_KeyError, a);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_LookupError), 1);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_ValueError), 0);
    // Matching leaves the pending exception in place.
    EXPECT_EQ(fetch(), std::make_pair(OvExc_KeyError, std::string("'token'")));
    for (OvObject *o : {none, key_error, target, a, b})
        Ov_DECREF(o);
}

TEST_F(Pending, SettersInstallTheNewTripleBeforeReleasingTheOld)
{
    OvObject *w = _OvObject_New(&Watcher_Type);
    OvErr_SetObject(OvExc_ValueError, w);
    // The pending exception now holds the only reference, so the next setter is what destroys the
    // watcher.
    Ov_DECREF(w);
    pending_at_dealloc = nullptr;
    OvErr_SetString(OvExc_TypeError, "next");
    // The deallocator already saw TypeError. Were the old value released first, code run by its
    // deallocation would meet the old or a half-replaced state.
    EXPECT_EQ(pending_at_dealloc, OvExc_TypeError);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_TypeError, std::string("'next'")));

    // Only a traceback object is kept as the traceback.
    OvObject *notb = OvInt_FromLong(3);
    // Restoring takes over the references passed in, so the type needs an extra one. `notb` is not
    // released by the test for the same reason.
    Ov_INCREF(OvExc_ValueError);
    OvErr_Restore(OvExc_ValueError, nullptr, notb);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_ValueError);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(tb, nullptr);
    Ov_DECREF(t);

    // Replacing keeps an exception already pending.
    OvErr_SetString(OvExc_KeyError, "first");
    Ov_INCREF(OvExc_TypeError);
    // All references given are consumed even when they are not used. Here KeyError is pending, so
    // the new type and text are discarded.
    _OvErr_ReplaceException(OvExc_TypeError, OvString_FromString("second"), nullptr);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_KeyError, std::string("'first'")));
    Ov_INCREF(OvExc_TypeError);
    // The fetch before has cleared the pending exception, so this time the same arguments are
    // installed.
    _OvErr_ReplaceException(OvExc_TypeError, OvString_FromString("second"), nullptr);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_TypeError, std::string("'second'")));
    // With no type given and nothing pending, the call leaves no exception behind.
    _OvErr_ReplaceException(nullptr, nullptr, nullptr);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
}

TEST_F(Pending, NoMemoryRaisesTheSharedInstance)
{
    // Before start-up made the instance: the class alone.
    EXPECT_EQ(OvErr_NoMemory(), nullptr);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_MemoryError, std::string("<null>")));

    _OvExc_MakeSharedInstances();
    OvObject *inst = OvExc_MemoryErrorInst;
    // Remembered to show that the call adds one reference to the ready-made instance, which the
    // release of `v` gives back. No new object is built when memory has run out.
    Ov_ssize_t refs = Ov_REFCNT(inst);
    EXPECT_EQ(OvErr_NoMemory(), nullptr);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_MemoryError);
    EXPECT_EQ(v, inst);
    EXPECT_EQ(tb, nullptr);
    Ov_DECREF(t);
    Ov_DECREF(v);
    EXPECT_EQ(Ov_REFCNT(inst), refs);

    // A MemoryError already pending stays as it is.
    OvErr_SetString(OvExc_MemoryError, "mine");
    // Overwriting would lose the more specific message "mine".
    OvErr_NoMemory();
    EXPECT_EQ(fetch(), std::make_pair(OvExc_MemoryError, std::string("'mine'")));
}

TEST_F(Pending, NormalisationWithoutACall)
{
    // The instance's own class wins over the class it was raised with.
    OvObject *none = tuple("()");
    OvObject *inst = make(OvExc_KeyError, none);
    OvObject *t = OvExc_LookupError, *v = inst, *tb = nullptr;
    // Normalising works on owned references and may swap them: the one to LookupError is given up
    // and one to KeyError comes back in `t`. `inst` passes its own reference through `v`.
    Ov_INCREF(t);
    OvErr_NormalizeException(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_KeyError);
    EXPECT_EQ(v, inst);
    Ov_DECREF(t);
    Ov_DECREF(v);
    // A type that is no exception class keeps its value; a missing value becomes None.
    t = OvString_FromString("not a class");
    v = nullptr;
    OvErr_NormalizeException(&t, &v, &tb);
    // The None put in place of the missing value is a new reference, hence the release below.
    EXPECT_EQ(v, Ov_None);
    Ov_DECREF(t);
    Ov_DECREF(v);
    // Nothing pending: nothing happens.
    t = v = nullptr;
    OvErr_NormalizeException(&t, &v, &tb);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(v, nullptr);
    Ov_DECREF(none);
}

TEST_F(Pending, NormalisationCallsTheClass)
{
    // Needed by the last part of this test, which expects OvExc_RecursionErrorInst to exist.
    _OvExc_MakeSharedInstances();
    struct Row {
        OvObject *type;
        OvObject *value;
        std::string repr;
    };
    OvObject *pair = Ov_BuildValue("(is)", 2, "text");
    OvObject *single = OvString_FromString("v");
    // The value decides how the class is called: null and None give no arguments, a tuple is
    // spread into several, and anything else is passed as one. So the pair becomes IOError(2,
    // 'text'), not an IOError holding one tuple.
    Row rows[] = {
        {OvExc_ValueError, nullptr, "ValueError()"},
        {OvExc_ValueError, Ov_None, "ValueError()"},
        {OvExc_ValueError, single, "ValueError('v',)"},
        {OvExc_IOError, pair, "IOError(2, 'text')"},
    };
    for (const Row &r : rows) {
        OvObject *t = r.type, *v = r.value, *tb = nullptr;
        // The rows only borrow their objects, while normalising consumes what it is given, so each
        // round takes its own references.
        Ov_INCREF(t);
        Ov_XINCREF(v);
        OvErr_NormalizeException(&t, &v, &tb);
        EXPECT_EQ(t, r.type);
        EXPECT_EQ(text_of(v, true), r.repr);
        if (r.type == OvExc_IOError) {
            EXPECT_EQ(attr(v, "errno"), "2");
            EXPECT_EQ(attr(v, "strerror"), "'text'");
        }
        Ov_DECREF(t);
        Ov_DECREF(v);
    }
    // A constructor that always raises ends in the shared recursion error.
    OvObject *t = (OvObject *)&Stubborn_Type, *v = nullptr, *tb = nullptr;
    Ov_INCREF(t);
    // Giving up in the middle of nested attempts must still undo every step of the depth counter.
    // Otherwise later code would reach the limit too early.
    int depth = tstate->recursion_depth;
    OvErr_NormalizeException(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_RuntimeError);
    // The ready-made instance is used because building another exception at this depth could fail
    // in the same way.
    EXPECT_EQ(v, OvExc_RecursionErrorInst);
    EXPECT_EQ(attr(v, "args"), "('maximum recursion depth exceeded',)");
    EXPECT_EQ(tstate->recursion_depth, depth);
    Ov_DECREF(t);
    Ov_DECREF(v);
    Ov_DECREF(pair);
    Ov_DECREF(single);
}

TEST_F(Pending, ErrnoBecomesTheSpecifiedNumberAndText)
{
    // `value` is the repr of the stored tuple. It has a third item only when a file name is given,
    // and the backslash in "a\b.txt" is doubled by the repr.
    static const struct {
        int host;
        const char *filename;
        const char *value;
    } rows[] = {
        {0, nullptr, "(0, 'Error')"},
        {ENOTEMPTY, nullptr, "(41, 'Directory not empty')"},
        {ENOENT, "a\\b.txt", "(2, 'No such file or directory', 'a\\\\b.txt')"},
        {EINTR, nullptr, "(4, 'Interrupted function call')"},
        {ECONNREFUSED, nullptr,
         "(10061, 'No connection could be made because the target machine actively refused it')"},
    };
    for (const auto &r : rows) {
        // Set directly before the call, since almost any library call in between may change errno.
        errno = r.host;
        EXPECT_EQ(OvErr_SetFromErrnoWithFilename(OvExc_IOError, r.filename), nullptr);
        // The row for ECONNREFUSED has a number from the 10000 range, whose text is the system
        // message without its final period and line end.
        EXPECT_EQ(fetch(), std::make_pair(OvExc_IOError, std::string(r.value))) << r.host;
    }
    OvObject *name = OvString_FromString("n");
    errno = EACCES;
    OvErr_SetFromErrnoWithFilenameObject(OvExc_OSError, name);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_OSError, std::string("(13, 'Permission denied', 'n')")));
    errno = EEXIST;
    OvErr_SetFromErrno(OvExc_OSError);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_OSError, std::string("(17, 'File exists')")));
    Ov_DECREF(name);

    errno = ENOTEMPTY;
    OvErr_SetFromErrno(OvExc_IOError);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    // The stored tuple (41, 'Directory not empty') is spread into the constructor, which fills in
    // the attributes and leads to the "[Errno 41]" form.
    OvErr_NormalizeException(&t, &v, &tb);
    EXPECT_EQ(attr(v, "errno"), "41");
    EXPECT_EQ(text_of(v), "[Errno 41] Directory not empty");
    Ov_DECREF(t);
    Ov_DECREF(v);
}

TEST_F(Pending, WindowsCodesBecomeWindowsErrors)
{
    OvPlat_SetLastError(5);
    // Code 0 stands for this thread's last error, here the 5 set just before.
    EXPECT_EQ(OvErr_SetFromWindowsErr(0), nullptr);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_WindowsError);
    // The system text "Access is denied.\r\n" is stored without its line end and final period.
    EXPECT_EQ(text_of(v, true), "(5, 'Access is denied')");
    // Normalised, the class turns the code into winerror and maps errno.
    OvErr_NormalizeException(&t, &v, &tb);
    ASSERT_EQ(t, OvExc_WindowsError);
    EXPECT_EQ(attr(v, "winerror"), "5");
    EXPECT_EQ(attr(v, "errno"), "13");
    EXPECT_EQ(text_of(v), "[Error 5] Access is denied");
    Ov_DECREF(t);
    Ov_DECREF(v);
    OvPlat_SetLastError(0);

    // No system text exists for this code, so the message is built from the number in hexadecimal:
    // 99999 is 0x1869F.
    OvErr_SetFromWindowsErr(99999);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_WindowsError,
                                      std::string("(99999, 'Windows Error 0x1869F')")));
    // The class can be any exception class. It receives the same tuple, with the Windows code
    // itself as the first item and no mapping to errno at this stage.
    OvErr_SetExcFromWindowsErrWithFilename(OvExc_IOError, 2, "f.txt");
    EXPECT_EQ(fetch(), std::make_pair(OvExc_IOError,
                                      std::string("(2, 'The system cannot find the file "
                                                  "specified', 'f.txt')")));
    // A null name leaves the tuple at two items instead of adding None.
    OvErr_SetFromWindowsErrWithFilename(5, nullptr);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_WindowsError, std::string("(5, 'Access is denied')")));
    OvObject *name = OvString_FromString("n");
    OvErr_SetExcFromWindowsErrWithFilenameObject(OvExc_OSError, 5, name);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_OSError, std::string("(5, 'Access is denied', 'n')")));
    OvErr_SetExcFromWindowsErr(OvExc_OSError, 99999);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_OSError,
                                      std::string("(99999, 'Windows Error 0x1869F')")));
    Ov_DECREF(name);
}

TEST_F(Pending, WideFileNamesBecomeUnicode)
{
    // A name beyond Latin-1 and an empty one; null means no name at all.
    static const Ov_UCS2 wide[] = {0x66, 0x2E, 0x20AC, 0};
    static const Ov_UCS2 empty[] = {0};
    errno = ENOENT;
    EXPECT_EQ(OvErr_SetFromErrnoWithUnicodeFilename(OvExc_IOError, wide), nullptr);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_IOError,
                                      std::string("(2, 'No such file or directory', u'f.\\u20ac')")));
    errno = EACCES;
    OvErr_SetFromErrnoWithUnicodeFilename(OvExc_OSError, nullptr);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_OSError, std::string("(13, 'Permission denied')")));
    // An empty name is still a name: it yields a third item u'', where the null above yields none.
    OvErr_SetExcFromWindowsErrWithUnicodeFilename(OvExc_IOError, 2, empty);
    EXPECT_EQ(fetch(), std::make_pair(OvExc_IOError,
                                      std::string("(2, 'The system cannot find the file "
                                                  "specified', u'')")));
    // Code 0 is the last Windows error, read before the name is made.
    OvPlat_SetLastError(5);
    OvErr_SetFromWindowsErrWithUnicodeFilename(0, wide);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    OvErr_NormalizeException(&t, &v, &tb);
    ASSERT_EQ(t, OvExc_WindowsError);
    EXPECT_EQ(attr(v, "winerror"), "5");
    EXPECT_EQ(attr(v, "filename"), "u'f.\\u20ac'");
    Ov_DECREF(t);
    Ov_DECREF(v);
    Ov_XDECREF(tb);
    OvPlat_SetLastError(0);
}

TEST_F(Pending, InternalCallAndFormatMessages)
{
    OvErr_BadInternalCall();
    EXPECT_EQ(error(), "SystemError: bad argument to internal function");
    // This form names the place and returns null, so a caller can report the error and return in
    // one statement.
    EXPECT_EQ(_OvErr_BadInternalCall("Objects\\thing", 12), nullptr);
    EXPECT_EQ(error(), "SystemError: Objects\\thing:12: bad argument to internal function");
    // Returns 0 instead of null, for callers whose failure value is an integer.
    EXPECT_EQ(OvErr_BadArgument(), 0);
    EXPECT_EQ(error(), "TypeError: bad argument type for built-in operation");
    EXPECT_EQ(OvErr_Format(OvExc_ValueError, "%s=%d", "x", 5), nullptr);
    EXPECT_EQ(error(), "ValueError: x=5");
}

TEST_F(Pending, NewException)
{
    // The name has no dot, so no module part can be taken from it.
    EXPECT_EQ(OvErr_NewException("Err", nullptr, nullptr), nullptr);
    EXPECT_EQ(error(), "SystemError: OvErr_NewException: name must be module.class");
    // The last dot divides the name: "a.b" becomes the module and "Err" the class. With no base
    // given, the new class derives from Exception.
    OvObject *cls = OvErr_NewException("a.b.Err", nullptr, nullptr);
    ASSERT_NE(cls, nullptr) << error();
    EXPECT_STREQ(((OvTypeObject *)cls)->tp_name, "Err");
    EXPECT_EQ(attr(cls, "__module__"), "'a.b'");
    EXPECT_TRUE(OvType_IsSubtype((OvTypeObject *)cls, (OvTypeObject *)OvExc_Exception));
    // Raised with a text, the new class normalises to an instance of itself.
    OvErr_SetString(cls, "boom");
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_Exception), 1);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    OvErr_NormalizeException(&t, &v, &tb);
    EXPECT_EQ(t, cls);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Ov_TYPE(v), (OvTypeObject *)cls);
    EXPECT_EQ(text_of(v), "boom");
    EXPECT_EQ(text_of(v, true), "Err('boom',)");
    Ov_DECREF(t);
    Ov_DECREF(v);
    // A tuple of bases is accepted in place of a single class.
    OvObject *bases = Ov_BuildValue("(OO)", OvExc_KeyError, OvExc_TypeError);
    OvObject *cls2 = OvErr_NewExceptionWithDoc("m.Two", "two bases", bases, nullptr);
    ASSERT_NE(cls2, nullptr) << error();
    EXPECT_TRUE(OvType_IsSubtype((OvTypeObject *)cls2, (OvTypeObject *)OvExc_TypeError));
    EXPECT_EQ(attr(cls2, "__doc__"), "'two bases'");
    Ov_DECREF(cls);
    Ov_DECREF(cls2);
    Ov_DECREF(bases);
}

TEST_F(Pending, WriteUnraisableReportsAndClears)
{
    // Without sys.stderr nothing is written, and the exception is still cleared.
    OvErr_SetString(OvExc_ValueError, "x");
    OvErr_WriteUnraisable(Ov_None);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    EXPECT_EQ(written, "");

    collect_stderr();
    // Until class objects answer __module__ the report says the module is unknown; "exceptions"
    // itself is left out.
    bool has_module = OvObject_HasAttrString(OvExc_ValueError, "__module__");
    // Clears whatever the attribute lookup may have left, so that the reports below start with
    // nothing pending.
    OvErr_Clear();
    const std::string mod = has_module ? "" : "<unknown>";
    OvObject *ctx = OvInt_FromLong(7);
    OvObject *one = tuple("(s)", "bad");
    OvObject *inst = make(OvExc_ValueError, one);
    OvErr_SetObject(OvExc_ValueError, inst);
    OvErr_WriteUnraisable(ctx);
    // A stored instance prints with its class and its repr, and the context object follows as its
    // repr, 7.
    EXPECT_EQ(written, "Exception " + mod + "ValueError: ValueError('bad',) in 7 ignored\n");

    // Holds the addresses of the exception variables rather than their values, so each class is
    // read when the loop uses it.
    static const struct {
        OvObject **type;
        const char *value;  // null: no value
        bool failing_context;
        const char *line;  // after "Exception " and the module part
    } rows[] = {
        // A value still held as a str or tuple prints as that object's repr.
        {&OvExc_TypeError, "boom", false, "TypeError: 'boom' in 7 ignored\n"},
        {&OvExc_KeyError, nullptr, false, "KeyError in 7 ignored\n"},
        {&OvExc_KeyError, nullptr, true, "KeyError in <object repr() failed> ignored\n"},
        {nullptr, nullptr, false, nullptr},
    };
    OvObject *noctx = _OvObject_New(&NoRepr_Type);
    for (const auto &r : rows) {
        written.clear();
        // Three starting states: a class with a text, a class alone, and no exception at all. The
        // last still produces a line, with two spaces where the name would stand.
        if (r.type != nullptr && r.value != nullptr)
            OvErr_SetString(*r.type, r.value);
        else if (r.type != nullptr)
            OvErr_SetNone(*r.type);
        OvErr_WriteUnraisable(r.failing_context ? noctx : ctx);
        // Without a type, neither module nor class is written.
        EXPECT_EQ(written, r.line != nullptr ? "Exception " + mod + r.line
                                             : std::string("Exception  in 7 ignored\n"));
        EXPECT_EQ(OvErr_Occurred(), nullptr);
    }
    // A value whose repr fails.
    written.clear();
    // The value's repr raises a second ValueError while the first is being reported. A placeholder
    // takes its place, the rest of the line is still written, and neither exception remains
    // pending.
    OvErr_SetObject(OvExc_ValueError, noctx);
    OvErr_WriteUnraisable(ctx);
    EXPECT_EQ(written, "Exception " + mod + "ValueError: <exception repr() failed> in 7 ignored\n");
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    for (OvObject *o : {ctx, one, inst, noctx})
        Ov_DECREF(o);
}

TEST_F(Pending, WritersCallTheWriteMethod)
{
    collect_stderr();
    // Borrowed from the dict, so it is not released at the end.
    OvObject *f = OvDict_GetItemString(interp->sysdict, "stderr");
    OvObject *s = OvString_FromString("q");
    // Flag 0 writes the repr, quotes included, and Ov_PRINT_RAW writes the plain text. With the
    // string call after them this gives 'q'q-text.
    EXPECT_EQ(OvFile_WriteObject(s, f, 0), 0);
    EXPECT_EQ(OvFile_WriteObject(s, f, Ov_PRINT_RAW), 0);
    EXPECT_EQ(OvFile_WriteString("-text", f), 0);
    EXPECT_EQ(written, "'q'q-text");
    // Nothing is written while an exception is pending.
    OvErr_SetString(OvExc_KeyError, "k");
    // The call fails, but the KeyError set by the caller survives; it is not replaced by an error
    // about writing.
    EXPECT_EQ(OvFile_WriteString("more", f), -1);
    EXPECT_EQ(error(), "KeyError: k");
    EXPECT_EQ(written, "'q'q-text");
    // A null file is reported by both writers, though with different exception classes.
    EXPECT_EQ(OvFile_WriteObject(s, nullptr, 0), -1);
    EXPECT_EQ(error(), "TypeError: writeobject with NULL file");
    EXPECT_EQ(OvFile_WriteString("x", nullptr), -1);
    EXPECT_EQ(error(), "SystemError: null file for OvFile_WriteString");
    // A str serves as the file here: it is a valid object without a write method, so the failure
    // comes from the attribute lookup.
    EXPECT_EQ(OvFile_WriteString("x", s), -1);
    EXPECT_EQ(error(), "AttributeError: 'str' object has no attribute 'write'");
    Ov_DECREF(s);
}

// ---- Source lines and syntax-error locations ----

class SourceText : public Pending {
protected:
    std::string path;
    void SetUp() override
    {
        Pending::SetUp();
        // mkstemp replaces the X characters in place, so this must be a writable array, and `path`
        // can be set only after the call.
        char tmpl[] = "/tmp/halvet_srcXXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // Only the unique name is needed; write_file() opens the file again by that name.
        close(fd);
        path = tmpl;
    }
    void TearDown() override
    {
        unlink(path.c_str());
        Pending::TearDown();
    }
    void write_file(const std::string &content)
    {
        // Binary mode keeps "\r" and "\r\n" exactly as given, which the line-end tests rely on.
        // Opening also empties the file, so a test can write it more than once.
        FILE *fp = fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        fwrite(content.data(), 1, content.size(), fp);
        fclose(fp);
    }
    std::string line(int n)
    {
        OvObject *s = OvErr_ProgramText(path.c_str(), n);
        // A line that cannot be supplied is reported by null alone and must not leave an
        // exception.
        EXPECT_EQ(OvErr_Occurred(), nullptr);
        return s == nullptr ? "<null>" : take_text(s);
    }
};

TEST_F(SourceText, ProgramTextReadsOneLine)
{
    // "\r\n", "\r" and "\n" each end a line and all come back as "\n". The blank, tab and form
    // feed before "second" are dropped.
    write_file("first\r\n \t\fsecond\rthird\nlast");
    EXPECT_EQ(line(1), "first\n");
    EXPECT_EQ(line(2), "second\n");
    EXPECT_EQ(line(3), "third\n");
    EXPECT_EQ(line(4), "last");
    // One past the last line gives an empty text, whereas numbers below 1 give null.
    EXPECT_EQ(line(5), "");
    EXPECT_EQ(line(0), "<null>");
    EXPECT_EQ(line(-1), "<null>");

    // A long line keeps its last piece of at most 999 bytes.
    std::string longline(2500, 'x');
    // The letters depend on the position, so the comparison shows which part of the line came back
    // and not just how long it is.
    for (size_t k = 0; k < longline.size(); k++)
        longline[k] = (char)('a' + k % 26);
    write_file("a\n" + longline + "\nb\n");
    // With its line end the line has 2501 bytes, read as 999, 999 and 503. The last piece is 502
    // letters and the newline, so the expected text starts at position 1998.
    EXPECT_EQ(line(2), longline.substr(2500 - 502) + "\n");
    EXPECT_EQ(line(3), "b\n");
    std::string exact(999, 'y');
    write_file(exact + "\n");
    EXPECT_EQ(line(1), "\n");  // the second piece holds only the line's end

    // Names that are no file.
    for (const char *name : {"", "<string>", "/tmp", "/nonexistent/file.ov"}) {
        EXPECT_EQ(OvErr_ProgramText(name, 1), nullptr) << name;
        EXPECT_EQ(OvErr_Occurred(), nullptr);
    }
    EXPECT_EQ(OvErr_ProgramText(nullptr, 1), nullptr);
}

TEST_F(SourceText, SyntaxLocationSetsTheAttributes)
{
    // The third line is indented by four blanks; the stored text starts at "z" because leading
    // blanks are dropped.
    write_file("x = 1\ny = (\n    z = 3\n");
    OvObject *args = tuple("(s)", "bad");
    OvObject *inst = make(OvExc_SyntaxError, args);
    OvErr_SetObject(OvExc_SyntaxError, inst);
    // The pending exception keeps the instance alive from here on.
    Ov_DECREF(inst);
    // The attributes are added to the exception already pending, which is still pending afterwards
    // with the same class.
    OvErr_SyntaxLocationEx(path.c_str(), 3, 7);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    ASSERT_EQ(t, OvExc_SyntaxError);
    EXPECT_EQ(attr(v, "lineno"), "3");
    // The column is stored as a long, hence the suffix, while the line number above is an int.
    EXPECT_EQ(attr(v, "offset"), "7L");
    EXPECT_EQ(attr(v, "text"), "'z = 3\\n'");
    EXPECT_EQ(attr(v, "filename"), "'" + path + "'");
    EXPECT_EQ(attr(v, "print_file_and_line"), "None");
    Ov_DECREF(t);
    Ov_DECREF(v);

    // Column -1 gives None; a class other than SyntaxError gets msg and print_file_and_line.
    inst = make(OvExc_ValueError, args);
    OvErr_SetObject(OvExc_ValueError, inst);
    Ov_DECREF(inst);
    // This form takes no column, which counts as -1. With a null file name neither the name nor a
    // source line can be added.
    OvErr_SyntaxLocation(nullptr, 2);
    OvErr_Fetch(&t, &v, &tb);
    ASSERT_EQ(t, OvExc_ValueError);
    EXPECT_EQ(attr(v, "lineno"), "2");
    EXPECT_EQ(attr(v, "offset"), "None");
    // The message is taken from the text of the exception itself, here its one argument.
    EXPECT_EQ(attr(v, "msg"), "'bad'");
    EXPECT_EQ(attr(v, "print_file_and_line"), "None");
    // attr() turns the failed lookup into this text, which proves that no filename was set.
    EXPECT_EQ(attr(v, "filename"), "<error: AttributeError: 'exceptions.ValueError' object has no attribute 'filename'>");
    Ov_DECREF(t);
    Ov_DECREF(v);
    Ov_DECREF(args);
}

}  // namespace
