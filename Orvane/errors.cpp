// The pending exception of the current thread: setting, fetching, normalising, matching and
// reporting it; exceptions made from C runtime and Windows error numbers; new exception
// classes; source locations of syntax errors.
#include <errno.h>
#include <sys/stat.h>
#include "internal/core.h"
#include "internal/exceptions.h"
#include "internal/lineread.h"
#include "platform/errnomap.h"

// Keeps each thread's pending exception as a type, value and traceback in its thread state. The
// setters build a value and pass it through OvErr_SetObject to OvErr_Restore, which installs the
// three and releases the old ones. Values are stored as given, often a string or a tuple, and
// OvErr_NormalizeException turns them into instances only when asked. Code that must run with
// nothing pending takes the three out with OvErr_Fetch, owns them meanwhile, and hands them back
// with OvErr_Restore or releases them. Many raising functions return null or 0, so that a caller
// can return their result directly.
OV_SOURCE_FILE("Orvane\\errors");

namespace {

inline bool is_exception_class(OvObject *x) { return _OvExceptionClass_Check(x); }
// Null for anything that is not an exception instance, which is how callers tell instances from
// classes. The result is not theirs to release; one who keeps it must add a reference.
inline OvObject *instance_class(OvObject *x) { return _OvExceptionInstance_Class(x); }

// The system's text for a Windows error code without its trailing dots, blanks, control
// characters and bytes from 0x80 up, or "Windows Error 0x%X" when the code has none.
void system_message(Ov_ulong code, char *buf, size_t size)
{
    // A length of 0 means that the system has no text for the code.
    size_t len = OvPlat_FormatSystemMessage(code, buf, size);
    if (len == 0) {
        OvOS_snprintf(buf, size, "Windows Error 0x%X", (unsigned)code);
        return;
    }
    // The cast makes bytes from 0x80 up negative, so one comparison catches them together with
    // blanks and control characters. "Access is denied.\r\n" loses "\n", "\r" and then "." to end
    // as "Access is denied".
    while (len > 0 && (buf[len - 1] == '.' || (signed char)buf[len - 1] <= 0x20))
        len--;
    buf[len] = '\0';
}

// Raises exc with the value (code, text[, filename]) left for normalisation to unpack.
OvObject *raise_numbered(OvObject *exc, int code, const char *text, OvObject *filename)
{
    // With code 2 and a filename the value is (2, text, filename); without one it is (2, text). If
    // the tuple cannot be built, that failure is left pending instead of exc.
    OvObject *v = filename != nullptr ? Ov_BuildValue("(isO)", code, text, filename)
                                      : Ov_BuildValue("(is)", code, text);
    if (v != nullptr) {
        OvErr_SetObject(exc, v);
        Ov_DECREF(v);
    }
    return nullptr;
}

// The errno-based raise for an errno value already read from the C runtime.
OvObject *raise_from_errno(OvObject *exc, int host_errno, OvObject *filename)
{
    // From here on the mapped number is used, both to choose the text and as the code in the
    // exception, not the host's own number.
    int i = OvPlat_ErrnoFromHost(host_errno);
    if (i == 4 && OvErr_CheckSignals() != 0)  // EINTR: a signal handler's exception wins
        return nullptr;
    // Declared at function level because text may still point into it when raise_numbered is
    // called.
    char sysbuf[512];
    const char *text;
    if (i == 0)
        text = "Error";
    else if (i > 0 && i < OvPlat_ERRNO_TABLE_SIZE)
        text = OvPlat_ErrnoMessage(i);
    else {
        // Reached for negative numbers and for those past the end of the table.
        system_message((Ov_ulong)i, sysbuf, sizeof(sysbuf));
        text = sysbuf;
    }
    return raise_numbered(exc, i, text, filename);
}

OvObject *raise_from_windows(OvObject *exc, int code, OvObject *filename)
{
    // Zero stands for the calling thread's last error. Callers that first create a filename object
    // fetch it themselves, before that work can change it.
    if (code == 0)
        code = (int)OvPlat_GetLastError();
    char sysbuf[512];
    system_message((Ov_ulong)code, sysbuf, sizeof(sysbuf));
    return raise_numbered(exc, code, sysbuf, filename);
}

// A str of the filename, or null (with any failure cleared) when there is none.
OvObject *filename_object(const char *filename)
{
    if (filename == nullptr)
        return nullptr;
    OvObject *name = OvString_FromString(filename);
    // The name is only extra detail: without it the caller still raises the numbered error, with a
    // two-item value.
    if (name == nullptr)
        OvErr_Clear();
    return name;
}

// The unicode form of a NUL-terminated wide file name.
OvObject *filename_object(const Ov_UCS2 *filename)
{
    if (filename == nullptr)
        return nullptr;
    Ov_ssize_t n = 0;
    // The constructor below takes a length, so the units before the terminating zero are counted
    // here.
    while (filename[n] != 0)
        n++;
    OvObject *name = OvUnicodeUCS2_FromWideChar(filename, n);
    if (name == nullptr)
        OvErr_Clear();
    return name;
}

// The errno and Windows-code setters given a file name as text (str) or as a wide string
// (unicode). The number is read before the name object is made, which may change it.
template <typename Char>
OvObject *from_errno_named(OvObject *exc, const Char *filename)
{
    int host_errno = errno;
    // The type of Char picks the overload: narrow names become str, wide ones unicode.
    OvObject *name = filename_object(filename);
    OvObject *result = raise_from_errno(exc, host_errno, name);
    // The name may be null, either because none was given or because it could not be made.
    Ov_XDECREF(name);
    return result;
}

template <typename Char>
OvObject *from_windows_named(OvObject *exc, int code, const Char *filename)
{
    // Fetched here rather than in raise_from_windows, because making the name object may overwrite
    // the last error.
    if (code == 0)
        code = (int)OvPlat_GetLastError();
    OvObject *name = filename_object(filename);
    OvObject *result = raise_from_windows(exc, code, name);
    Ov_XDECREF(name);
    return result;
}

}  // namespace

extern "C" {

// Takes over the caller's references to all three arguments, so the caller must not release them
// afterwards. Nulls are accepted, and three nulls clear the pending exception.
void OvErr_Restore(OvObject *type, OvObject *value, OvObject *traceback)
{
    OvThreadState *tstate = OvThreadState_GET();
    if (traceback != nullptr && !OvTraceBack_Check(traceback)) {
        // Only traceback objects are kept as the pending traceback.
        Ov_DECREF(traceback);
        traceback = nullptr;
    }
    // Install the new triple before releasing the old one: a deallocator run by the release
    // must already see the new pending exception.
    OvObject *oldtype = tstate->pending_type;
    OvObject *oldvalue = tstate->pending_value;
    OvObject *oldtraceback = tstate->pending_traceback;
    tstate->pending_type = type;
    tstate->pending_value = value;
    tstate->pending_traceback = traceback;
    // These releases may run arbitrary code, so nothing after them relies on the thread state.
    Ov_XDECREF(oldtype);
    Ov_XDECREF(oldvalue);
    Ov_XDECREF(oldtraceback);
}

void OvErr_SetObject(OvObject *exception, OvObject *value)
{
    // OvErr_Restore consumes references, while callers of this function keep theirs, so one is
    // added for each. The null traceback discards the one that belonged to an earlier exception.
    Ov_XINCREF(exception);
    Ov_XINCREF(value);
    OvErr_Restore(exception, value, nullptr);
}

void OvErr_SetNone(OvObject *exception) { OvErr_SetObject(exception, nullptr); }

// Returns the pending type without a new reference, so it must not be released and is valid only
// while that exception stays pending.
OvObject *OvErr_Occurred(void)
{
    OvThreadState *tstate = OvThreadState_GET();
    // A missing thread state counts as nothing pending.
    return tstate == nullptr ? nullptr : tstate->pending_type;
}

// Moves the references to the caller without changing their counts and leaves the thread with
// nothing pending. The caller must later restore or release them. All three may be null.
void OvErr_Fetch(OvObject **p_type, OvObject **p_value, OvObject **p_traceback)
{
    OvThreadState *tstate = OvThreadState_GET();
    *p_type = tstate->pending_type;
    *p_value = tstate->pending_value;
    *p_traceback = tstate->pending_traceback;
    // The fields must be emptied, or the thread state and the caller would both own the same
    // references.
    tstate->pending_type = nullptr;
    tstate->pending_value = nullptr;
    tstate->pending_traceback = nullptr;
}

void OvErr_Clear(void) { OvErr_Restore(nullptr, nullptr, nullptr); }

// Puts back an exception that was set aside, unless a newer one has been raised since. For a
// non-null type the caller's references are used up whichever one is kept.
void _OvErr_ReplaceException(OvObject *type, OvObject *value, OvObject *traceback)
{
    if (type == nullptr)
        return;
    if (OvErr_Occurred() == nullptr) {
        OvErr_Restore(type, value, traceback);
        return;
    }
    // The exception already pending wins.
    Ov_DECREF(type);
    Ov_XDECREF(value);
    Ov_XDECREF(traceback);
}

// err may be a class or an instance; exc may be a class or a tuple, whose items may be tuples in
// turn. Returns 1 or 0, never -1: a subclass test that fails is reported and counts as no match.
int OvErr_GivenExceptionMatches(OvObject *err, OvObject *exc)
{
    if (err == nullptr || exc == nullptr)
        return 0;
    if (OvTuple_Check(exc)) {
        // The first matching item decides, so later ones are not tested. An empty tuple matches
        // nothing.
        for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(exc); i++) {
            if (OvErr_GivenExceptionMatches(err, OvTuple_GET_ITEM(exc, i)))
                return 1;
        }
        return 0;
    }
    OvObject *cls = instance_class(err);
    // An instance is judged by its class.
    if (cls != nullptr)
        err = cls;
    if (is_exception_class(err) && is_exception_class(exc)) {
        // The subclass test may run code; the pending exception is put aside meanwhile, and
        // the test gets a little headroom above the recursion limit.
        OvObject *type, *value, *tb;
        OvErr_Fetch(&type, &value, &tb);
        int limit = Ov_GetRecursionLimit();
        // The bound keeps limit + 5 from overflowing an int. A limit of 1000 becomes 1005 during
        // the test and is set back right after it.
        bool raised = limit < (1 << 30);
        if (raised)
            Ov_SetRecursionLimit(limit + 5);
        int res = OvObject_IsSubclass(err, exc);
        if (raised)
            Ov_SetRecursionLimit(limit);
        if (res == -1) {
            // Consumes the exception raised by the test, so that it does not leak out to a caller
            // that only asked a question.
            OvErr_WriteUnraisable(err);
            res = 0;
        }
        OvErr_Restore(type, value, tb);
        return res;
    }
    // Anything that is not a pair of exception classes matches by identity alone.
    return err == exc;
}

int OvErr_ExceptionMatches(OvObject *exc)
{
    // With nothing pending the first argument is null, which gives 0.
    return OvErr_GivenExceptionMatches(OvErr_Occurred(), exc);
}

// Works in place on three references the caller owns, usually straight from OvErr_Fetch, and
// leaves owned references in their place. For an exception class the value ends up as an instance.
// A null type is left untouched.
void OvErr_NormalizeException(OvObject **p_type, OvObject **p_value, OvObject **p_tb)
{
    OvObject *type = *p_type;
    OvObject *value = *p_value;
    OvObject *initial_tb = *p_tb;
    if (type == nullptr)
        return;
    if (value == nullptr) {
        value = Ov_None;
        Ov_INCREF(value);
    }
    if (is_exception_class(type)) {
        OvObject *inclass = instance_class(value);
        // A value that is not an exception instance gives 0 and is treated as constructor
        // arguments below.
        int is_sub = inclass != nullptr ? OvObject_IsSubclass(inclass, type) : 0;
        if (is_sub < 0)
            goto failed;
        if (!is_sub) {
            // Make an instance: no arguments for None, a tuple as the argument list, any
            // other value as the single argument.
            OvObject *args;
            if (value == Ov_None)
                args = OvTuple_New(0);
            else if (OvTuple_Check(value)) {
                // The tuple serves as the argument list itself, so it needs a second reference to
                // balance the release of args. A value of (2, text, filename) thus calls the class
                // with three arguments.
                Ov_INCREF(value);
                args = value;
            } else
                args = OvTuple_Pack(1, value);
            if (args == nullptr)
                goto failed;
            OvObject *res = OvObject_Call(type, args, nullptr);
            Ov_DECREF(args);
            if (res == nullptr)
                goto failed;
            // Released only once the call has succeeded, because the failure path below releases
            // value itself.
            Ov_DECREF(value);
            value = res;
        } else if (inclass != type) {
            // The instance's own class wins over the class it was raised with.
            Ov_INCREF(inclass);
            Ov_DECREF(type);
            type = inclass;
        }
    }
    *p_type = type;
    *p_value = value;
    return;

failed:
    // At this point type and value still hold the caller's original references or the added None,
    // so both are released before the new exception is fetched.
    Ov_DECREF(type);
    Ov_DECREF(value);
    // The new exception replaces the old one; the old traceback stays when it has none.
    OvErr_Fetch(p_type, p_value, p_tb);
    if (initial_tb != nullptr) {
        if (*p_tb == nullptr)
            *p_tb = initial_tb;
        else
            Ov_DECREF(initial_tb);
    }
    OvThreadState *tstate = OvThreadState_GET();
    // The new exception needs normalising too, and a constructor that keeps failing would recurse
    // without end. Counting each round as a call level stops that at the recursion limit or when
    // the stack runs low.
    if (++tstate->recursion_depth > Ov_GetRecursionLimit() || _OvThread_StackLow()) {
        --tstate->recursion_depth;
        Ov_XDECREF(*p_type);
        Ov_XDECREF(*p_value);
        *p_type = OvExc_RuntimeError;
        *p_value = OvExc_RecursionErrorInst;
        // The ready-made RuntimeError replaces what was fetched. Both objects are shared, so the
        // caller gets references of its own; the instance may be null, hence the X form.
        Ov_INCREF(*p_type);
        Ov_XINCREF(*p_value);
        return;
    }
    OvErr_NormalizeException(p_type, p_value, p_tb);
    // Pairs with the increment above; the early return undoes it separately.
    --tstate->recursion_depth;
}

int OvErr_BadArgument(void)
{
    OvErr_SetString(OvExc_TypeError, "bad argument type for built-in operation");
    // The 0 lets a caller that reports failure as 0 return this result directly.
    return 0;
}

OvObject *OvErr_NoMemory(void)
{
    // A memory error that is already pending is left as it is, together with its value and
    // traceback.
    if (OvErr_ExceptionMatches(OvExc_MemoryError))
        return nullptr;
    // Before start-up has made the shared instance, raise the class alone; afterwards raise
    // the instance, which needs no allocation.
    if (OvExc_MemoryErrorInst != nullptr)
        OvErr_SetObject(OvExc_MemoryError, OvExc_MemoryErrorInst);
    else
        OvErr_SetNone(OvExc_MemoryError);
    return nullptr;
}

void OvErr_SetString(OvObject *exception, const char *text)
{
    OvObject *value = OvString_FromString(text);
    // If the string could not be made, value is null and the exception is raised without text,
    // replacing that failure. OvErr_Format does the opposite and keeps the failure.
    OvErr_SetObject(exception, value);
    Ov_XDECREF(value);
}

OvObject *OvErr_Format(OvObject *exception, const char *format, ...)
{
    va_list vargs;
    va_start(vargs, format);
    OvObject *value = OvString_FromFormatV(format, vargs);
    va_end(vargs);
    // When the message cannot be built, its own failure stays pending.
    if (value != nullptr) {
        // The setter takes a reference of its own, so the local one is dropped next.
        OvErr_SetObject(exception, value);
        Ov_DECREF(value);
    }
    return nullptr;
}

OvObject *OvErr_SetFromErrnoWithFilenameObject(OvObject *exc, OvObject *filename)
{
    // errno is read only here, so nothing that might change it may run between the failing call
    // and this one.
    return raise_from_errno(exc, errno, filename);
}

OvObject *OvErr_SetFromErrno(OvObject *exc) { return raise_from_errno(exc, errno, nullptr); }

OvObject *OvErr_SetFromErrnoWithFilename(OvObject *exc, const char *filename)
{
    return from_errno_named(exc, filename);
}

OvObject *OvErr_SetFromErrnoWithUnicodeFilename(OvObject *exc, const Ov_UCS2 *filename)
{
    return from_errno_named(exc, filename);
}

OvObject *OvErr_SetExcFromWindowsErrWithFilenameObject(OvObject *exc, int code,
                                                       OvObject *filename)
{
    // A code of 0 means the last system error, here and in the other setters that take a Windows
    // code.
    return raise_from_windows(exc, code, filename);
}

OvObject *OvErr_SetExcFromWindowsErr(OvObject *exc, int code)
{
    return raise_from_windows(exc, code, nullptr);
}

OvObject *OvErr_SetExcFromWindowsErrWithFilename(OvObject *exc, int code, const char *filename)
{
    return from_windows_named(exc, code, filename);
}

OvObject *OvErr_SetExcFromWindowsErrWithUnicodeFilename(OvObject *exc, int code,
                                                        const Ov_UCS2 *filename)
{
    return from_windows_named(exc, code, filename);
}

OvObject *OvErr_SetFromWindowsErr(int code)
{
    return raise_from_windows(OvExc_WindowsError, code, nullptr);
}

OvObject *OvErr_SetFromWindowsErrWithFilename(int code, const char *filename)
{
    return OvErr_SetExcFromWindowsErrWithFilename(OvExc_WindowsError, code, filename);
}

OvObject *OvErr_SetFromWindowsErrWithUnicodeFilename(int code, const Ov_UCS2 *filename)
{
    return from_windows_named(OvExc_WindowsError, code, filename);
}

void OvErr_BadInternalCall(void)
{
    OvErr_SetString(OvExc_SystemError, "bad argument to internal function");
}

OvObject *_OvErr_BadInternalCall(const char *filename, int lineno)
{
    // The position leads the message: "x.cpp" and 12 give "x.cpp:12: bad argument to internal
    // function".
    return OvErr_Format(OvExc_SystemError, "%s:%d: bad argument to internal function", filename,
                        lineno);
}

// Returns a new class, or null with an exception set. base may be null, a class or a tuple of
// classes. A dict passed in is modified: it gains __module__ if it lacks it.
OvObject *OvErr_NewException(const char *name, OvObject *base, OvObject *dict)
{
    // The last dot divides the name: "pkg.mod.Err" gives module "pkg.mod" and class "Err".
    const char *dot = strrchr(name, '.');
    if (dot == nullptr) {
        OvErr_SetString(OvExc_SystemError, "OvErr_NewException: name must be module.class");
        return nullptr;
    }
    OvObject *mydict = nullptr, *bases = nullptr, *result = nullptr;
    if (base == nullptr)
        base = OvExc_Exception;
    if (dict == nullptr) {
        // mydict is set only when the dict was made here, so the cleanup below leaves a caller's
        // dict alone.
        dict = mydict = OvDict_New();
        if (dict == nullptr)
            return nullptr;
    }
    OvObject *modkey = OvString_FromString("__module__");
    if (modkey == nullptr)
        goto done;
    // Null means either that the key is absent or that the lookup failed. The pending exception
    // tells the two apart, and after a failure no module name is made.
    if (_OvDict_GetItemWithError(dict, modkey) == nullptr) {
        OvObject *modname = OvErr_Occurred() ? nullptr
                                             : OvString_FromStringAndSize(name, dot - name);
        int err = modname == nullptr ? -1 : OvDict_SetItem(dict, modkey, modname);
        Ov_XDECREF(modname);
        if (err != 0) {
            // The shared cleanup does not cover modkey, so this exit has to release it first.
            Ov_DECREF(modkey);
            goto done;
        }
    }
    Ov_DECREF(modkey);
    if (OvTuple_Check(base)) {
        bases = base;
        Ov_INCREF(bases);
    } else {
        bases = OvTuple_Pack(1, base);
        if (bases == nullptr)
            goto done;
    }
    // Calling the base type with name, bases and dict creates the class, much as a class statement
    // would.
    result = OvObject_CallFunction((OvObject *)&OvType_Type, "sOO", dot + 1, bases, dict);
done:
    // Reached on success too. Whatever was not created is still null, and result stays null unless
    // the call above produced a class.
    Ov_XDECREF(bases);
    Ov_XDECREF(mydict);
    return result;
}

// Adds the text as __doc__ and leaves the rest to OvErr_NewException. With a null doc the dict is
// passed on unchanged, null included.
OvObject *OvErr_NewExceptionWithDoc(const char *name, const char *doc, OvObject *base,
                                    OvObject *dict)
{
    OvObject *mydict = nullptr;
    if (doc != nullptr) {
        if (dict == nullptr) {
            // Held until the class exists, because OvErr_NewException releases only a dict that it
            // made itself.
            dict = mydict = OvDict_New();
            if (dict == nullptr)
                return nullptr;
        }
        OvObject *docobj = OvString_FromString(doc);
        // A dict supplied by the caller receives __doc__ as well, replacing any entry already
        // there.
        int err = docobj == nullptr ? -1 : OvDict_SetItemString(dict, "__doc__", docobj);
        Ov_XDECREF(docobj);
        if (err != 0) {
            Ov_XDECREF(mydict);
            return nullptr;
        }
    }
    OvObject *result = OvErr_NewException(name, base, dict);
    Ov_XDECREF(mydict);
    return result;
}

// For errors that have no caller to go to. Takes the pending exception, prints one line such as
// "Exception ValueError: text in <object> ignored" to the interpreter's stderr and drops it.
// Without a stderr entry it is dropped silently.
void OvErr_WriteUnraisable(OvObject *obj)
{
    OvObject *type, *value, *tb;
    OvErr_Fetch(&type, &value, &tb);
    OvObject *sysdict = OvThreadState_GET()->interp->sysdict;
    OvObject *f = sysdict != nullptr ? OvDict_GetItemString(sysdict, "stderr") : nullptr;
    if (f != nullptr) {
        // Writing can run program code that replaces the stderr entry, so the file is kept alive
        // with a reference of its own.
        Ov_INCREF(f);
        OvFile_WriteString("Exception ", f);
        if (type != nullptr) {
            OvObject *module = OvObject_GetAttrString(type, "__module__");
            if (module == nullptr) {
                OvErr_Clear();
                OvFile_WriteString("<unknown>", f);
            } else {
                // Built-in exceptions are shown without a prefix; others get their module name and
                // a dot.
                if (OvString_Check(module) && strcmp(OvString_AS_STRING(module), "exceptions") != 0) {
                    OvFile_WriteString(OvString_AS_STRING(module), f);
                    OvFile_WriteString(".", f);
                }
                Ov_DECREF(module);
            }
            // Only the text after the last dot of the class name.
            const char *cname = nullptr;
            // Classes of the two kinds keep their names in different places. A type that is
            // neither leaves cname null and is printed as "<unknown>".
            if (OvClass_Check(type)) {
                OvObject *name = ((OvClassObject *)type)->cl_name;
                cname = name != nullptr && OvString_Check(name) ? OvString_AS_STRING(name) : nullptr;
            } else if (OvType_Check(type)) {
                cname = ((OvTypeObject *)type)->tp_name;
            }
            if (cname != nullptr) {
                const char *dot = strrchr(cname, '.');
                if (dot != nullptr)
                    cname = dot + 1;
            }
            OvFile_WriteString(cname != nullptr ? cname : "<unknown>", f);
            if (value != nullptr && value != Ov_None) {
                OvFile_WriteString(": ", f);
                if (OvFile_WriteObject(value, f, 0) != 0) {
                    // A failing repr must not become a new pending exception, so it is cleared and
                    // a fixed text stands in for it.
                    OvErr_Clear();
                    OvFile_WriteString("<exception repr() failed>", f);
                }
            }
        }
        OvFile_WriteString(" in ", f);
        if (OvFile_WriteObject(obj, f, 0) != 0) {
            OvErr_Clear();
            OvFile_WriteString("<object repr() failed>", f);
        }
        OvFile_WriteString(" ignored\n", f);
        // The results of the plain string writes are not checked, so an exception left by one of
        // them is discarded here.
        OvErr_Clear();
        Ov_DECREF(f);
    }
    Ov_XDECREF(type);
    Ov_XDECREF(value);
    Ov_XDECREF(tb);
}

void OvErr_SyntaxLocation(const char *filename, int lineno)
{
    // The -1 means that the column is unknown, which stores None as the offset.
    OvErr_SyntaxLocationEx(filename, lineno, -1);
}

// Attaches the position to the pending exception and makes it pending again. It is taken out first
// because the attribute calls below can raise and clear exceptions of their own.
void OvErr_SyntaxLocationEx(const char *filename, int lineno, int col_offset)
{
    OvObject *type, *value, *tb;
    OvErr_Fetch(&type, &value, &tb);
    // Must come before the attributes are set: the value may still be a plain string or tuple, and
    // the helper below captures the pointer as it stands after this call.
    OvErr_NormalizeException(&type, &value, &tb);
    if (type == nullptr)
        return;  // nothing is pending: nothing to locate

    // Each attribute is best effort: a failure is cleared and that step skipped.
    auto set = [value](const char *name, OvObject *v) {
        // A null v means that making the attribute's value failed, so the same clearing covers
        // both steps.
        if (v == nullptr || OvObject_SetAttrString(value, name, v) != 0)
            OvErr_Clear();
    };
    OvObject *tmp = OvInt_FromLong(lineno);
    set("lineno", tmp);
    Ov_XDECREF(tmp);
    // Column 0 is a real position; only negative values mean that there is none.
    if (col_offset >= 0) {
        tmp = OvLong_FromLong(col_offset);
        set("offset", tmp);
        Ov_XDECREF(tmp);
    } else {
        set("offset", Ov_None);
    }
    if (filename != nullptr) {
        tmp = OvString_FromString(filename);
        set("filename", tmp);
        Ov_XDECREF(tmp);
        tmp = OvErr_ProgramText(filename, lineno);
        // The source line is optional: pseudo-files and unreadable files have none, and text is
        // then left as it was.
        if (tmp != nullptr) {
            set("text", tmp);
            Ov_DECREF(tmp);
        }
    }
    // This is an exact comparison, so subclasses of SyntaxError come through here too. The
    // attribute tests keep whatever values such an exception already has.
    if (type != OvExc_SyntaxError) {
        if (!OvObject_HasAttrString(value, "msg")) {
            tmp = OvObject_Str(value);
            set("msg", tmp);
            Ov_XDECREF(tmp);
        }
        if (!OvObject_HasAttrString(value, "print_file_and_line"))
            set("print_file_and_line", Ov_None);
    }
    // Hands the three references back, so nothing is released here.
    OvErr_Restore(type, value, tb);
}

// Returns a new string holding the given line without its indentation, or null when the file
// cannot be used. Lines count from 1.
OvObject *OvErr_ProgramText(const char *filename, int lineno)
{
    if (filename == nullptr || *filename == '\0' || lineno <= 0)
        return nullptr;
    // Pseudo-names such as "<string>" name no file.
    size_t namelen = strlen(filename);
    // Empty names were rejected above, so namelen - 1 is a valid index.
    if (filename[0] == '<' && filename[namelen - 1] == '>')
        return nullptr;
    // The host takes "/" where the program may have written "\".
    char path[4096];
    if (namelen >= sizeof(path))
        return nullptr;
    // Running up to and including namelen copies the terminating NUL as well.
    for (size_t k = 0; k <= namelen; k++)
        path[k] = filename[k] == '\\' ? '/' : filename[k];
    FILE *fp = fopen(path, "rb");
    if (fp == nullptr)
        return nullptr;
    struct stat st;
    // On some hosts fopen succeeds on a directory and only reading fails, so the type is checked
    // on the open file.
    if (fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode)) {
        fclose(fp);
        return nullptr;
    }

    char linebuf[1000];
    _Ov_ReadSourceLine(fp, lineno, linebuf, sizeof linebuf);
    fclose(fp);
    const char *p = linebuf;
    // Skips leading blanks, tabs and form feeds, so "\t  x = 1" is returned as "x = 1".
    while (*p == ' ' || *p == '\t' || *p == '\014')
        p++;
    return OvString_FromString(p);
}

}  // extern "C"
