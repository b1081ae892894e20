// The sys module and its native interface: attribute access by name, the standard streams,
// formatted writes that survive broken streams, sys.argv and sys.path, the warn options and
// the size query behind getsizeof.
#include "internal/core.h"
#include "internal/warnings.h"
#include "platform/ovpaths.h"
#include "platform/ovsysinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Implements the interpreter's sys module in two layers. C-callable functions read and write the
// current interpreter's sys dictionary by name, and table-driven native functions answer calls
// from the language. _OvSys_Init ties them together: it creates the module from sys_methods, then
// fills its dictionary with streams, version data, flags and the warn list. State shared across
// calls is the warnoptions list, the interned event names for tracing, and four struct-sequence
// types that are set up once and reused on a later start-up. Formatted output and sys.path or
// sys.argv setup depend on that dictionary being reachable through the thread state.
OV_SOURCE_FILE("Orvane\\sysmodule");

namespace {

// Formats with the library's own formatter (the C runtime's conventions) straight to a C
// stream, however long the text is.
void format_to_stream(FILE *stream, const char *format, va_list va)
{
    // Holds 1000 characters and the terminator, so ordinary messages need no heap memory. It also
    // remains the last resort: if no larger buffer works out, the shortened text in it is what
    // gets written.
    char small[1001];
    va_list copy;
    // A va_list can't be read twice after a formatter has consumed it. Each attempt therefore
    // formats from a fresh copy and leaves va itself untouched for the next, larger attempt.
    va_copy(copy, va);
    int n = OvOS_vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // A result equal to the buffer size already means truncation, because the terminator needs a
    // place too. A negative result counts as not fitting as well.
    if (n >= 0 && (size_t)n < sizeof small) {
        fputs(small, stream);
        return;
    }
    // Grow until the text fits; the formatter only says that it did not.
    for (size_t size = 4096; size <= ((size_t)1 << 30); size *= 2) {
        // Sizes double from 4096 up to 1 GiB. A text of 5000 characters fails in the small buffer
        // and at 4096, then fits at 8192. The buffer is released on each pass, so at most one is
        // held at a time.
        char *buf = (char *)malloc(size);
        if (buf == nullptr)
            break;
        va_copy(copy, va);
        n = OvOS_vsnprintf(buf, size, format, copy);
        va_end(copy);
        if (n >= 0 && (size_t)n < size) {
            fputs(buf, stream);
            free(buf);
            return;
        }
        free(buf);
    }
    fputs(small, stream);
}

// Writes text to the stream object, or to the C stream when that fails.
void write_text(const char *text, OvObject *file, FILE *fallback)
{
    // The failed write leaves an exception set, and it is cleared because the text still reaches
    // the C stream. This is harmless to an exception the caller had pending, since write_formatted
    // has already put that one aside.
    if (OvFile_WriteString(text, file) != 0) {
        OvErr_Clear();
        fputs(text, fallback);
    }
}

// Chooses between two routes. When the sys attribute is missing, or is a file object over the very
// C stream given as fallback, the text goes directly to that stream at full length. For another
// object it is cut to a fixed buffer and written through write_text, which can still fall back to
// the C stream.
void write_formatted(const char *name, FILE *fallback, const char *format, va_list va)
{
    OvObject *type, *value, *tb;
    // The pending exception is set aside for the whole write and put back at the end. Without
    // this, printing a diagnostic while an error is being handled could lose or replace that
    // error.
    OvErr_Fetch(&type, &value, &tb);
    OvObject *file = OvSys_GetObject(name);
    if (file == nullptr || (OvFile_Check(file) && OvFile_AsFile(file) == fallback)) {
        format_to_stream(fallback, format, va);
    } else {
        // At most 1000 characters go through a stream object.
        char buffer[1001];
        // Here va is consumed directly, with no copy, because this branch formats exactly once.
        int written = OvOS_vsnprintf(buffer, sizeof buffer, format, va);
        // OvSys_GetObject hands out a borrowed reference. Writing can run code that rebinds
        // sys.stdout or sys.stderr, which could free the object between the two writes below.
        Ov_INCREF(file);  // a write may replace the sys attribute
        write_text(buffer, file, fallback);
        // The buffer takes 1000 characters and a terminator, so a result of 1001 or more, or a
        // negative one, means that text was lost. The marker is a separate write and has its own
        // fallback to the C stream.
        if (written < 0 || (size_t)written >= sizeof buffer)
            write_text("... truncated", file, fallback);
        Ov_DECREF(file);
    }
    OvErr_Restore(type, value, tb);
}

// The process-wide list of -W options; sys.warnoptions is this same list.
OvObject *warnoptions = nullptr;

// sys.argv when the caller gives no arguments.
char empty_arg[] = "";
// One empty string stands in for the missing arguments, so that code reading sys.argv[0] finds an
// element.
char *default_argv[] = {empty_arg};

// Gives a borrowed reference to the current interpreter's sys dictionary, or null when there is no
// thread state. Callers have to test for null before using it.
OvObject *sys_dict()
{
    OvThreadState *tstate = OvThreadState_GET();
    return tstate != nullptr ? tstate->interp->sysdict : nullptr;
}

// Builds a new list that the caller owns. argc and argv are changed only as local parameters, so
// OvSys_SetArgvEx still sees its original values when it later works out the script directory.
OvObject *make_argv(int argc, char **argv)
{
    if (argc <= 0 || argv == nullptr) {
        argc = 1;
        argv = default_argv;
    }
    OvObject *list = OvList_New(argc);
    if (list == nullptr)
        return nullptr;
    for (int i = 0; i < argc; i++) {
        OvObject *item = OvString_FromString(argv[i]);
        if (item == nullptr) {
            // Releasing the half-filled list also releases the strings already stored in it.
            Ov_DECREF(list);
            return nullptr;
        }
        // The list takes over the reference to item, so there is no matching release here.
        OvList_SET_ITEM(list, i, item);
    }
    return list;
}

// The directory entry that sys.path gets for a script: the directory of its full path, with
// its separator only at a drive's root or at the very start.
std::string script_directory(int argc, char **argv)
{
    // With no script there is no directory. The empty string returned here still becomes an entry
    // of sys.path, as it does for code given with -c.
    if (argc < 1 || argv == nullptr || argv[0] == nullptr || strcmp(argv[0], "-c") == 0)
        return std::string();
    char full[260];
    // The full path is preferred so that the entry does not depend on a later change of the
    // current directory. If it can't be produced in the 260-byte buffer, the argument is used as
    // it was given.
    const char *argv0 = OvPlat_FullPath(argv[0], full, sizeof full) ? full : argv[0];
    const char *p = strrchr(argv0, '\\');
    // The search for a forward slash starts at the last backslash, so it finds one only if it
    // comes later. Either way p ends up at the last separator of either kind, as in C:\a/b.py,
    // where the slash after a wins.
    const char *q = strrchr(p != nullptr ? p : argv0, '/');
    if (q != nullptr)
        p = q;
    if (p == nullptr)
        return std::string();
    size_t n = (size_t)(p - argv0);
    if (n == 0 || p[-1] == ':')
        n++;  // keep the separator of a root
    return std::string(argv0, n);
}

}  // namespace

extern "C" {

// Returns a borrowed reference, or null when the name or the dictionary is missing. No exception
// is raised for a missing name, so a caller that needs one has to set it, as sys_displayhook does.
// Take a reference before running code that could rebind the attribute.
OvObject *OvSys_GetObject(const char *name)
{
    OvObject *sd = sys_dict();
    if (sd == nullptr)
        return nullptr;
    OvObject *type, *value, *tb;
    // The lookup runs with the pending exception put aside. Restoring it afterwards also discards
    // whatever error the lookup itself might have raised.
    OvErr_Fetch(&type, &value, &tb);
    OvObject *v = OvDict_GetItemString(sd, name);
    OvErr_Restore(type, value, tb);
    return v;
}

// Sends formatted text to sys.stdout, or to the C stdout as fallback. Text that goes through a
// replaced stream object is limited to 1000 characters, followed by a truncation marker.
void OvSys_WriteStdout(const char *format, ...)
{
    va_list va;
    va_start(va, format);
    write_formatted("stdout", stdout, format, va);
    va_end(va);
}

// Same path as OvSys_WriteStdout, with sys.stderr and the C stderr. A pending exception survives
// the call, so it can be used while an error is being reported.
void OvSys_WriteStderr(const char *format, ...)
{
    va_list va;
    va_start(va, format);
    write_formatted("stderr", stderr, format, va);
    va_end(va);
}

}  // extern "C"

extern "C" {

// Returns 0 on success and -1 with an exception set. Passing null for v deletes the name instead
// of storing it. The caller keeps its own reference to v.
int OvSys_SetObject(const char *name, OvObject *v)
{
    OvObject *sd = sys_dict();
    if (sd == nullptr) {
        OvErr_SetString(OvExc_SystemError, "lost sys module");
        return -1;
    }
    if (v == nullptr) {
        // Deleting a name that is not there counts as success. Checking first avoids the KeyError
        // that the deletion would raise.
        if (OvDict_GetItemString(sd, name) == nullptr)
            return 0;
        return OvDict_DelItemString(sd, name);
    }
    return OvDict_SetItemString(sd, name, v);
}

// The default is returned in three cases: the attribute is missing, it is not a real file object,
// or its file object yields no C stream. A stream replaced by a file-like object therefore leads
// to def.
FILE *OvSys_GetFile(const char *name, FILE *def)
{
    OvObject *v = OvSys_GetObject(name);
    FILE *fp = nullptr;
    if (v != nullptr && OvFile_Check(v))
        fp = OvFile_AsFile(v);
    return fp != nullptr ? fp : def;
}

// Replaces sys.path with a new list made from a semicolon-separated string. Failure at any step is
// fatal rather than reported, so the function has no error result to check.
void OvSys_SetPath(const char *path)
{
    OvObject *list = OvList_New(0);
    if (list == nullptr)
        Ov_FatalError("can't create sys.path");
    const char *p = path;
    for (;;) {
        // The last piece has no semicolon after it, so it runs to the end of the string and ends
        // the loop. Empty pieces are kept: "a;;b" gives three entries with an empty one in the
        // middle, and an empty path gives a list with one empty entry.
        const char *end = strchr(p, ';');
        size_t n = end != nullptr ? (size_t)(end - p) : strlen(p);
        OvObject *item = OvString_FromStringAndSize(p, (Ov_ssize_t)n);
        if (item == nullptr || OvList_Append(list, item) != 0)
            Ov_FatalError("can't create sys.path");
        // The list holds its own reference after the append, so the local one is given up.
        Ov_DECREF(item);
        if (end == nullptr)
            break;
        p = end + 1;
    }
    OvObject *key = OvString_InternFromString("path");
    if (key == nullptr)
        Ov_FatalError("can't assign sys.path");
    OvObject *sd = sys_dict();
    if (sd == nullptr || OvDict_SetItem(sd, key, list) != 0)
        Ov_FatalError("can't assign sys.path");
    Ov_DECREF(key);
    Ov_DECREF(list);
}

// Sets sys.argv and, if updatepath is nonzero, puts the script's directory at the front of
// sys.path. OvSys_SetPath has to run before it, because it would replace the list and lose the
// inserted entry. Calling this twice with updatepath set inserts two entries.
void OvSys_SetArgvEx(int argc, char **argv, int updatepath)
{
    OvObject *av = make_argv(argc, argv);
    if (av == nullptr)
        Ov_FatalError("no mem for sys.argv");
    OvObject *key = OvString_InternFromString("argv");
    OvObject *sd = sys_dict();
    if (key == nullptr || sd == nullptr || OvDict_SetItem(sd, key, av) != 0)
        Ov_FatalError("can't assign sys.argv");
    Ov_DECREF(key);
    if (updatepath) {
        OvObject *path = OvSys_GetObject("path");
        // With no sys.path set there is nothing to insert into, and the step is skipped without an
        // error.
        if (path != nullptr) {
            std::string dir = script_directory(argc, argv);
            OvObject *entry = OvString_FromStringAndSize(dir.data(), (Ov_ssize_t)dir.size());
            if (entry == nullptr)
                Ov_FatalError("no mem for sys.path insertion");
            if (OvList_Insert(path, 0, entry) != 0)
                Ov_FatalError("sys.path.insert(0) failed");
            Ov_DECREF(entry);
        }
    }
    Ov_DECREF(av);
}

// Updates sys.path as well. Callers that must leave the module search path alone use
// OvSys_SetArgvEx with updatepath 0.
void OvSys_SetArgv(int argc, char **argv) { OvSys_SetArgvEx(argc, argv, 1); }

// Empties the list in place by deleting its whole range. The list object stays the same, so the
// reference published as sys.warnoptions sees the change too.
void OvSys_ResetWarnOptions(void)
{
    if (warnoptions == nullptr || !OvList_Check(warnoptions))
        return;
    OvList_SetSlice(warnoptions, 0, OvList_GET_SIZE(warnoptions), nullptr);
}

// Can be called before _OvSys_Init has run: the list is then created here, and the start-up code
// finds and publishes it instead of making a new one.
void OvSys_AddWarnOption(const char *s)
{
    if (warnoptions == nullptr || !OvList_Check(warnoptions)) {
        // Reached with a non-null value only when the object is not a list. The reference to it is
        // dropped before the static is overwritten.
        Ov_XDECREF(warnoptions);
        warnoptions = OvList_New(0);
        if (warnoptions == nullptr)
            return;
    }
    OvObject *str = OvString_FromString(s);
    if (str != nullptr) {
        OvList_Append(warnoptions, str);
        Ov_DECREF(str);
    }
    // The option is simply missing when it could not be added.
    if (OvErr_Occurred() != nullptr)
        OvErr_Clear();
}

// Answers from the static list and not from the sys attribute, so rebinding sys.warnoptions to
// another object does not change the result.
int OvSys_HasWarnOptions(void)
{
    return warnoptions != nullptr && OvList_Check(warnoptions) && OvList_GET_SIZE(warnoptions) > 0;
}

// Returns (size_t)-1 with an exception set on failure. The size comes from the type's __sizeof__,
// except for classic instances, and the collector's header is added at the end where the object
// has one.
size_t _OvSys_GetSizeOf(OvObject *o)
{
    // Interned at first use and kept for the life of the process, so later calls skip creating the
    // string.
    static OvObject *sizeof_name = nullptr;
    OvTypeObject *type = Ov_TYPE(o);
    if (OvType_Ready(type) < 0)
        return (size_t)-1;
    Ov_ssize_t size;
    if (OvInstance_Check(o)) {
        // Classic instances share one type, so the fixed basic size is taken directly and no
        // __sizeof__ method is looked up or called for them.
        size = OvInstance_Type.tp_basicsize;
    } else {
        if (sizeof_name == nullptr) {
            sizeof_name = OvString_InternFromString("__sizeof__");
            if (sizeof_name == nullptr)
                return (size_t)-1;
        }
        // The lookup goes through the type and ignores attributes set on the object itself. The
        // result is a borrowed reference.
        OvObject *method = _OvType_Lookup(type, sizeof_name);
        if (method == nullptr) {
            // A lookup that has already raised keeps its own exception. Otherwise a TypeError is
            // set, which is the one kind of error that sys_getsizeof may replace with its default.
            if (!OvErr_Occurred())
                OvErr_Format(OvExc_TypeError, "Type %.100s doesn't define __sizeof__",
                             type->tp_name);
            return (size_t)-1;
        }
        OvDescrGetFunc get = Ov_TYPE(method)->tp_descr_get;
        if (get != nullptr) {
            // Binding through the descriptor gives a new reference to a callable that already
            // carries o, which is why the call below passes no arguments.
            method = get(method, o, (OvObject *)type);
            if (method == nullptr)
                return (size_t)-1;
        } else {
            // The looked-up method is only borrowed. Taking a reference here matches the bound
            // case, so that one release after the call is right for both branches.
            Ov_INCREF(method);
        }
        OvObject *res = OvObject_CallFunctionObjArgs(method, nullptr);
        Ov_DECREF(method);
        if (res == nullptr)
            return (size_t)-1;
        size = OvInt_AsSsize_t(res);
        Ov_DECREF(res);
        // The value -1 is ambiguous: it can be a conversion error or what __sizeof__ really
        // returned. With no exception set it passes on to the negative check below and becomes a
        // ValueError.
        if (size == -1 && OvErr_Occurred())
            return (size_t)-1;
    }
    if (size < 0) {
        OvErr_SetString(OvExc_ValueError, "__sizeof__() should return >= 0");
        return (size_t)-1;
    }
    // Memory for collected objects has an OvGC_Head in front that __sizeof__ does not count. A
    // type may mix collected and uncollected objects, so tp_is_gc, where present, decides for this
    // one. A reported size of 40 becomes 40 + sizeof(OvGC_Head).
    if (OvType_IS_GC(type) && (type->tp_is_gc == nullptr || type->tp_is_gc(o)))
        return (size_t)size + sizeof(OvGC_Head);
    return (size_t)size;
}

const char *Ov_SubversionRevision(void) { return ""; }

const char *Ov_SubversionShortBranch(void) { return "unknown"; }

}  // extern "C"

// ---- The sys module ----

namespace {

// Interned event names of the tracing trampolines, by event number.
OvObject *whatstrings[7];

// Must succeed before a trampoline is installed, since call_trampoline uses the names without
// checking them. It can be repeated: entries already made are kept, so a call after a partial
// failure carries on with the missing ones.
int trace_init()
{
    // The position in this array is the event number passed as what, so the order must match the
    // OvTrace constants.
    static const char *const names[7] = {"call",   "exception", "line",    "return",
                                         "c_call", "c_exception", "c_return"};
    for (int i = 0; i < 7; i++) {
        if (whatstrings[i] == nullptr) {
            whatstrings[i] = OvString_InternFromString(names[i]);
            if (whatstrings[i] == nullptr)
                return -1;
        }
    }
    return 0;
}

// Calls callback(frame, event, arg) and returns a new reference, or null with the exception set.
// The caller decides what a failure does to tracing. what must be a valid index from 0 to 6.
OvObject *call_trampoline(OvObject *callback, OvFrameObject *frame, int what, OvObject *arg)
{
    OvObject *args = OvTuple_New(3);
    if (args == nullptr)
        return nullptr;
    // The tuple takes over the references placed in it. frame, the event name and arg are all
    // borrowed here, so each needs an extra reference first.
    Ov_INCREF(frame);
    OvTuple_SET_ITEM(args, 0, (OvObject *)frame);
    Ov_INCREF(whatstrings[what]);
    OvTuple_SET_ITEM(args, 1, whatstrings[what]);
    if (arg == nullptr)
        arg = Ov_None;
    Ov_INCREF(arg);
    OvTuple_SET_ITEM(args, 2, arg);
    // Fast locals live in slots that the callback can't see. They are copied into the frame's
    // dictionary before the call and back afterwards, so that changes made by a debugger take
    // effect.
    OvFrame_FastToLocals(frame);
    OvObject *result = OvObject_Call(callback, args, nullptr);
    OvFrame_LocalsToFast(frame, 1);
    // Adds the traced frame to the traceback, so that the error shows where tracing was when the
    // callback failed.
    if (result == nullptr)
        OvTraceBack_Here(frame);
    Ov_DECREF(args);
    return result;
}

// Uses the same callback for whatever event arrives and throws its result away. A failing callback
// is uninstalled first, so it is not called again while its own exception propagates.
int profile_trampoline(OvObject *self, OvFrameObject *frame, int what, OvObject *arg)
{
    OvObject *result = call_trampoline(self, frame, what, arg);
    if (result == nullptr) {
        OvEval_SetProfile(nullptr, nullptr);
        return -1;
    }
    Ov_DECREF(result);
    return 0;
}

// A call event goes to the global function given to settrace. Other events go to the frame's own
// f_trace, which is the function returned by an earlier callback. A frame without one is skipped
// at no further cost.
int trace_trampoline(OvObject *self, OvFrameObject *frame, int what, OvObject *arg)
{
    OvObject *callback = what == OvTrace_CALL ? self : frame->f_trace;
    if (callback == nullptr)
        return 0;
    OvObject *result = call_trampoline(callback, frame, what, arg);
    if (result == nullptr) {
        // After an error both the global function and this frame's local function are removed.
        // Clearing only the global one would leave the frame holding the failed callback.
        OvEval_SetTrace(nullptr, nullptr);
        Ov_CLEAR(frame->f_trace);
        return -1;
    }
    if (result != Ov_None) {
        // The new function is stored before the former one is released, because the release may
        // run code that looks at the frame. The reference returned by the callback moves into
        // f_trace.
        OvObject *old = frame->f_trace;
        frame->f_trace = result;
        Ov_XDECREF(old);
    } else {
        // Returning None leaves an f_trace that is already set in place; it does not switch off
        // tracing for the frame.
        Ov_DECREF(result);
    }
    return 0;
}

// Shows the result of an interactive expression and stores it as _ in __builtin__. The value is
// stored only after the output has succeeded, so a failure on the way leaves _ as None.
OvObject *sys_displayhook(OvObject *, OvObject *o)
{
    OvObject *modules = OvThreadState_GET()->interp->modules;
    OvObject *builtins = modules != nullptr ? OvDict_GetItemString(modules, "__builtin__") : nullptr;
    if (builtins == nullptr) {
        OvErr_SetString(OvExc_RuntimeError, "lost __builtin__");
        return nullptr;
    }
    // None is not shown and does not replace _.
    if (o == Ov_None)
        Ov_RETURN_NONE;
    // The former value is dropped before the object's repr runs, so that printing does not find an
    // old result under _.
    if (OvObject_SetAttrString(builtins, "_", Ov_None) != 0)
        return nullptr;
    // Ends a line left open by an earlier print statement, so that the value starts on a line of
    // its own.
    if (Ov_FlushLine() != 0)
        return nullptr;
    OvObject *outf = OvSys_GetObject("stdout");
    if (outf == nullptr) {
        OvErr_SetString(OvExc_RuntimeError, "lost sys.stdout");
        return nullptr;
    }
    // The flag 0 asks for the repr of the object, not its str.
    if (OvFile_WriteObject(o, outf, 0) != 0)
        return nullptr;
    // Setting the soft-space flag makes the following Ov_FlushLine write the newline that ends the
    // value.
    OvFile_SoftSpace(outf, 1);
    if (Ov_FlushLine() != 0)
        return nullptr;
    if (OvObject_SetAttrString(builtins, "_", o) != 0)
        return nullptr;
    Ov_RETURN_NONE;
}

// Requires exactly three arguments. The default hook is also kept as sys.__excepthook__, so a
// program that replaced it can still reach this one.
OvObject *sys_excepthook(OvObject *, OvObject *args)
{
    OvObject *exc, *value, *tb;
    if (!OvArg_UnpackTuple(args, "excepthook", 3, 3, &exc, &value, &tb))
        return nullptr;
    OvErr_Display(exc, value, tb);
    Ov_RETURN_NONE;
}

// The fields of the thread state may be null when no exception is being handled. They are shown as
// None, and the tuple takes its own references to what it contains.
OvObject *sys_exc_info(OvObject *, OvObject *)
{
    OvThreadState *tstate = OvThreadState_GET();
    return Ov_BuildValue("(OOO)", tstate->exc_type != nullptr ? tstate->exc_type : Ov_None,
                         tstate->exc_value != nullptr ? tstate->exc_value : Ov_None,
                         tstate->exc_traceback != nullptr ? tstate->exc_traceback : Ov_None);
}

OvObject *sys_exc_clear(OvObject *, OvObject *)
{
    // The warning can be turned into an exception. In that case the function stops before it has
    // changed anything.
    if (_OvWarnings_Porting("sys.exc_clear() not supported in 3.x; use except clauses") < 0)
        return nullptr;
    OvThreadState *tstate = OvThreadState_GET();
    // The fields are emptied before the references are dropped. Releasing a value or traceback can
    // run destructors, and these must not find pointers to objects that are being freed.
    OvObject *t = tstate->exc_type, *v = tstate->exc_value, *tb = tstate->exc_traceback;
    tstate->exc_type = tstate->exc_value = tstate->exc_traceback = nullptr;
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
    // The older sys.exc_* names are set to None too, so that they do not keep the exception and
    // its frames alive.
    OvSys_SetObject("exc_type", Ov_None);
    OvSys_SetObject("exc_value", Ov_None);
    OvSys_SetObject("exc_traceback", Ov_None);
    Ov_RETURN_NONE;
}

// Returns null on every path, because leaving the interpreter works by raising SystemExit.
// Enclosing finally blocks therefore run, and a handler can catch it.
OvObject *sys_exit(OvObject *, OvObject *args)
{
    OvObject *status = nullptr;
    if (!OvArg_UnpackTuple(args, "exit", 0, 1, &status))
        return nullptr;
    if (status == nullptr)
        OvErr_SetNone(OvExc_SystemExit);
    else
        OvErr_SetObject(OvExc_SystemExit, status);
    return nullptr;
}

OvObject *sys_getdefaultencoding(OvObject *, OvObject *)
{
    return OvString_FromString(OvUnicodeUCS2_GetDefaultEncoding());
}

OvObject *sys_setdefaultencoding(OvObject *, OvObject *args)
{
    char *encoding;
    if (!OvArg_ParseTuple(args, "s:setdefaultencoding", &encoding))
        return nullptr;
    // The codec is looked up only to prove that the name is usable. An unknown encoding fails
    // here, before the default is changed, and the codec object itself is not needed.
    OvObject *codec = _OvCodec_Lookup(encoding);
    if (codec == nullptr)
        return nullptr;
    Ov_DECREF(codec);
    if (OvUnicodeUCS2_SetDefaultEncoding(encoding) != 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *sys_getfilesystemencoding(OvObject *, OvObject *)
{
    // None tells the caller that no particular encoding has been set for file names.
    if (Ov_FileSystemDefaultEncoding != nullptr)
        return OvString_FromString(Ov_FileSystemDefaultEncoding);
    Ov_RETURN_NONE;
}

// The event names are prepared before the trampoline goes in, because the first event may arrive
// as soon as it is installed. None removes tracing.
OvObject *sys_settrace(OvObject *, OvObject *func)
{
    if (trace_init() != 0)
        return nullptr;
    if (func == Ov_None)
        OvEval_SetTrace(nullptr, nullptr);
    else
        OvEval_SetTrace(trace_trampoline, func);
    Ov_RETURN_NONE;
}

OvObject *sys_gettrace(OvObject *, OvObject *)
{
    // The thread state's reference is borrowed, so one is added for the caller. A null field is
    // reported as None, the same value that switches tracing off in settrace.
    OvObject *t = OvThreadState_GET()->trace_obj;
    if (t == nullptr)
        t = Ov_None;
    Ov_INCREF(t);
    return t;
}

// Works like sys_settrace but installs profile_trampoline, which ignores the return value of the
// callback. Tracing and profiling are held separately, so both can be active.
OvObject *sys_setprofile(OvObject *, OvObject *func)
{
    if (trace_init() != 0)
        return nullptr;
    if (func == Ov_None)
        OvEval_SetProfile(nullptr, nullptr);
    else
        OvEval_SetProfile(profile_trampoline, func);
    Ov_RETURN_NONE;
}

OvObject *sys_getprofile(OvObject *, OvObject *)
{
    OvObject *p = OvThreadState_GET()->profile_obj;
    if (p == nullptr)
        p = Ov_None;
    Ov_INCREF(p);
    return p;
}

OvObject *sys_setcheckinterval(OvObject *, OvObject *args)
{
    int interval;
    if (!OvArg_ParseTuple(args, "i:setcheckinterval", &interval))
        return nullptr;
    // The ticker is set along with the interval, so the new value applies at once and not only
    // after the count already in progress has run out.
    _Ov_CheckInterval = interval;
    _Ov_Ticker = interval;
    Ov_RETURN_NONE;
}

OvObject *sys_getcheckinterval(OvObject *, OvObject *) { return OvInt_FromLong(_Ov_CheckInterval); }

OvObject *sys_setrecursionlimit(OvObject *, OvObject *args)
{
    int limit;
    if (!OvArg_ParseTuple(args, "i:setrecursionlimit", &limit))
        return nullptr;
    // Zero and negative limits are refused before the interpreter's limit is touched.
    if (limit <= 0) {
        OvErr_SetString(OvExc_ValueError, "recursion limit must be positive");
        return nullptr;
    }
    Ov_SetRecursionLimit(limit);
    Ov_RETURN_NONE;
}

OvObject *sys_getrecursionlimit(OvObject *, OvObject *)
{
    return OvInt_FromLong(Ov_GetRecursionLimit());
}

// The count includes the references held for the call itself, so even an object with a single
// owner reports more than one.
OvObject *sys_getrefcount(OvObject *, OvObject *arg) { return OvInt_FromSsize_t(Ov_REFCNT(arg)); }

OvObject *sys_getsizeof(OvObject *, OvObject *args, OvObject *kwds)
{
    static char object_kw[] = "object", default_kw[] = "default";
    static char *kwlist[] = {object_kw, default_kw, nullptr};
    OvObject *o, *dflt = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|O:getsizeof", kwlist, &o, &dflt))
        return nullptr;
    size_t size = _OvSys_GetSizeOf(o);
    // (size_t)-1 alone is not proof of an error, so the exception is checked too. The default
    // replaces only a TypeError: if __sizeof__ returns -5, the ValueError is raised even when a
    // default was given.
    if (size == (size_t)-1 && OvErr_Occurred()) {
        if (dflt != nullptr && OvErr_ExceptionMatches(OvExc_TypeError)) {
            OvErr_Clear();
            Ov_INCREF(dflt);
            return dflt;
        }
        return nullptr;
    }
    return OvInt_FromSize_t(size);
}

OvObject *sys_getframe(OvObject *, OvObject *args)
{
    int depth = 0;
    if (!OvArg_ParseTuple(args, "|i:_getframe", &depth))
        return nullptr;
    OvFrameObject *f = OvThreadState_GET()->frame;
    // Follows f_back once per level: depth 2 gives the caller's caller. Depth 0, and also a
    // negative depth, skips the loop and returns the current frame.
    while (depth > 0 && f != nullptr) {
        f = f->f_back;
        --depth;
    }
    if (f == nullptr) {
        OvErr_SetString(OvExc_ValueError, "call stack is not deep enough");
        return nullptr;
    }
    Ov_INCREF(f);
    return (OvObject *)f;
}

OvObject *sys_current_frames(OvObject *, OvObject *) { return _OvThread_CurrentFrames(); }

OvObject *sys_call_tracing(OvObject *, OvObject *args)
{
    OvObject *func, *funcargs;
    // The second argument must be a real tuple; a list is rejected by the O! check.
    if (!OvArg_ParseTuple(args, "OO!:call_tracing", &func, &OvTuple_Type, &funcargs))
        return nullptr;
    return _OvEval_CallTracing(func, funcargs);
}

OvObject *sys_callstats(OvObject *, OvObject *) { return OvEval_GetCallStats(); }

OvObject *sys_clear_type_cache(OvObject *, OvObject *)
{
    OvType_ClearCache();
    Ov_RETURN_NONE;
}

// None is translated to null for the evaluator, meaning no wrapper, and sys_get_coroutine_wrapper
// translates it back. Another value has to be callable, or the wrapper in force stays unchanged.
OvObject *sys_set_coroutine_wrapper(OvObject *, OvObject *wrapper)
{
    if (wrapper != Ov_None) {
        if (!OvCallable_Check(wrapper)) {
            OvErr_Format(OvExc_TypeError, "callable expected, got %.50s",
                         Ov_TYPE(wrapper)->tp_name);
            return nullptr;
        }
        _OvEval_SetCoroutineWrapper(wrapper);
    } else {
        _OvEval_SetCoroutineWrapper(nullptr);
    }
    Ov_RETURN_NONE;
}

OvObject *sys_get_coroutine_wrapper(OvObject *, OvObject *)
{
    OvObject *w = _OvEval_GetCoroutineWrapper();
    if (w == nullptr)
        w = Ov_None;
    Ov_INCREF(w);
    return w;
}

// ---- struct-sequence types ----

OvTypeObject FlagsType = {};
// These types start zeroed. A null tp_name marks one as not yet set up, and _OvSys_Init tests it
// so that a second start-up does not initialize a type again.
OvTypeObject VersionInfoType = {};
OvTypeObject ImplementationType = {};
OvTypeObject WindowsVersionType = {};

// The order is a contract with the values array in make_flags, which fills by position. Inserting
// a field means changing both, and also the two counts of 16 and the one in flags_desc.
OvStructSequence_Field flags_fields[] = {
    {"debug", "-d"},
    {"ov3k_warning", "-3"},
    {"division_warning", "-Q"},
    {"division_new", "-Qnew"},
    {"inspect", "-i"},
    {"interactive", "-i"},
    {"optimize", "-O or -OO"},
    {"dont_write_bytecode", "-B"},
    {"no_user_site", "-s"},
    {"no_site", "-S"},
    {"ignore_environment", "-E"},
    {"tabcheck", "-t or -tt"},
    {"verbose", "-v"},
    {"unicode", "-U"},
    {"bytes_warning", "-b"},
    {"hash_randomization", "-R"},
    {nullptr, nullptr},
};
OvStructSequence_Desc flags_desc = {
    "sys.flags", "sys.flags\n\nFlags provided through command line arguments or environment vars.",
    flags_fields, 16};

// Positions match the five slots filled by make_version_info. The null pair ends the list.
OvStructSequence_Field version_info_fields[] = {
    {"major", "Major release number"},
    {"minor", "Minor release number"},
    {"micro", "Patch release number"},
    {"releaselevel", "'alpha', 'beta', 'candidate', or 'final'"},
    {"serial", "Serial release number"},
    {nullptr, nullptr},
};
OvStructSequence_Desc version_info_desc = {
    "sys.version_info", "sys.version_info\n\nVersion information as a named tuple.",
    version_info_fields, 5};

// The order has to match the four slots set in make_implementation.
OvStructSequence_Field implementation_fields[] = {
    {"name", "lower case name"},
    {"cache_tag", "name-majorminor"},
    {"version", "version_info object"},
    {"hexversion", "hexadecimal version number"},
    {nullptr, nullptr},
};
OvStructSequence_Desc implementation_desc = {
    "sys.implementation", "sys.implementation\n\nImplementation information as a named tuple.",
    implementation_fields, 4};

const char getwindowsversion_doc[] =
    "getwindowsversion()\n"
    "\n"
    "Return information about the running version of Windows as a named tuple.\n"
    "The members are named: major, minor, build, platform, service_pack,\n"
    "service_pack_major, service_pack_minor, suite_mask, and product_type. For\n"
    "backward compatibility, only the first 5 items are available by indexing.\n"
    "All elements are numbers, except service_pack which is a string. Platform\n"
    "may be 0 for win32s, 1 for Windows 9x/ME, 2 for Windows NT/2000/XP/Vista/7,\n"
    "3 for Windows CE. Product_type may be 1 for a workstation, 2 for a domain\n"
    "controller, 3 for a server.";

// Nine named fields, of which the description below counts five as the visible sequence. The last
// four can be read by name only, so their order matters just for sys_getwindowsversion, which
// fills by position.
OvStructSequence_Field windows_version_fields[] = {
    {"major", "Major version number"},
    {"minor", "Minor version number"},
    {"build", "Build number"},
    {"platform", "Operating system platform"},
    {"service_pack", "Latest Service Pack installed on the system"},
    {"service_pack_major", "Service Pack major version number"},
    {"service_pack_minor", "Service Pack minor version number"},
    {"suite_mask", "Bit mask identifying available product suites"},
    {"product_type", "System product type"},
    {nullptr, nullptr},
};
OvStructSequence_Desc windows_version_desc = {"sys.getwindowsversion", getwindowsversion_doc,
                                              windows_version_fields, 5};

OvObject *sys_getwindowsversion(OvObject *, OvObject *)
{
    OvPlat_OsVersion ver;
    // The argument 0 makes the error come from the last Windows error code, so no other system
    // call should be placed between the failed query and this line.
    if (!OvPlat_GetOsVersion(&ver))
        return OvErr_SetFromWindowsErr(0);
    OvObject *v = OvStructSequence_New(&WindowsVersionType);
    if (v == nullptr)
        return nullptr;
    int pos = 0;
    // Stores the next item and moves on, passing ownership to v. A failed conversion stores null,
    // so errors are not tested one by one but once after the last item.
    auto put = [&](OvObject *item) { OvStructSequence_SET_ITEM(v, pos++, item); };
    // These nine calls must follow the order of windows_version_fields, since pos is the only link
    // between a value and its name.
    put(OvInt_FromLong(ver.major));
    put(OvInt_FromLong(ver.minor));
    put(OvInt_FromLong(ver.build));
    put(OvInt_FromLong(ver.platform));
    put(OvString_FromString(ver.service_pack));
    put(OvInt_FromLong(ver.service_pack_major));
    put(OvInt_FromLong(ver.service_pack_minor));
    put(OvInt_FromLong(ver.suite_mask));
    put(OvInt_FromLong(ver.product_type));
    if (OvErr_Occurred()) {
        Ov_DECREF(v);
        return nullptr;
    }
    return v;
}

OvObject *make_flags()
{
    OvObject *seq = OvStructSequence_New(&FlagsType);
    if (seq == nullptr)
        return nullptr;
    // The values are a snapshot taken at start-up. A flag variable changed later is not reflected
    // in sys.flags.
    const int values[16] = {Ov_DebugFlag,           Ov_Ov3kWarningFlag,
                            Ov_DivisionWarningFlag, _Ov_QnewFlag,
                            Ov_InspectFlag,         Ov_InteractiveFlag,
                            Ov_OptimizeFlag,        Ov_DontWriteBytecodeFlag,
                            Ov_NoUserSiteDirectory, Ov_NoSiteFlag,
                            Ov_IgnoreEnvironmentFlag, Ov_TabcheckFlag,
                            Ov_VerboseFlag,         Ov_UnicodeFlag,
                            Ov_BytesWarningFlag,    Ov_HashRandomizationFlag};
    for (int i = 0; i < 16; i++)
        OvStructSequence_SET_ITEM(seq, i, OvInt_FromLong(values[i]));
    // Catches a failure in any of the conversions above; dropping the sequence releases the items
    // that were made.
    if (OvErr_Occurred()) {
        Ov_DECREF(seq);
        return nullptr;
    }
    return seq;
}

OvObject *make_version_info()
{
    OvObject *seq = OvStructSequence_New(&VersionInfoType);
    if (seq == nullptr)
        return nullptr;
    // The numbers 2, 8 and 5 appear again in the hexversion constants, the version string and
    // winver. They are separate literals, so a version change has to touch each of them.
    OvStructSequence_SET_ITEM(seq, 0, OvInt_FromLong(2));
    OvStructSequence_SET_ITEM(seq, 1, OvInt_FromLong(8));
    OvStructSequence_SET_ITEM(seq, 2, OvInt_FromLong(5));
    OvStructSequence_SET_ITEM(seq, 3, OvString_FromString("final"));
    OvStructSequence_SET_ITEM(seq, 4, OvInt_FromLong(0));
    if (OvErr_Occurred()) {
        Ov_DECREF(seq);
        return nullptr;
    }
    return seq;
}

OvObject *make_implementation(OvObject *version_info)
{
    OvObject *seq = OvStructSequence_New(&ImplementationType);
    if (seq == nullptr)
        return nullptr;
    // The lengths count bytes without the terminator: 6 for the name and 9 for the tag. They must
    // be changed together with the text.
    OvStructSequence_SET_ITEM(seq, 0, OvUnicodeUCS2_DecodeUTF8("halvet", 6, nullptr));
    OvStructSequence_SET_ITEM(seq, 1, OvUnicodeUCS2_DecodeUTF8("halvet-28", 9, nullptr));
    // The sequence takes over one reference, while the caller still owns and later releases its
    // own. Without this line version_info would be released once too often.
    Ov_INCREF(version_info);
    OvStructSequence_SET_ITEM(seq, 2, version_info);
    OvStructSequence_SET_ITEM(seq, 3, OvLong_FromLong(0x020805F0));
    if (OvErr_Occurred()) {
        Ov_DECREF(seq);
        return nullptr;
    }
    return seq;
}

// The standard output streams' close function only flushes: closing sys.stdout never closes
// the C stream.
int flush_only(FILE *fp)
{
    // An error from an earlier write is noted before flushing, so it is reported even if the flush
    // itself succeeds.
    int failed = ferror(fp);
    if (fflush(fp) != 0)
        failed = 1;
    clearerr(fp);  // the failure is reported by the caller
    return failed ? -1 : 0;
}

// The names of the built-in module table, sorted. The C strings are sorted before any str is
// made: strcmp orders them as str comparison does.
OvObject *builtin_module_names()
{
    // The table has no stored length; an entry with a null name ends it.
    Ov_ssize_t n = 0;
    while (OvImport_Inittab[n].name != nullptr)
        n++;
    // An empty table still asks for room for one pointer, so that a null result can only mean lack
    // of memory. The array holds pointers to the table's own strings and copies none of them.
    const char **names = (const char **)OvMem_Malloc((size_t)(n ? n : 1) * sizeof(const char *));
    if (names == nullptr)
        return OvErr_NoMemory();
    for (Ov_ssize_t i = 0; i < n; i++)
        names[i] = OvImport_Inittab[i].name;
    std::sort(names, names + n, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    OvObject *t = OvTuple_New(n);
    for (Ov_ssize_t i = 0; t != nullptr && i < n; i++) {
        OvObject *name = OvString_FromString(names[i]);
        // Clearing t ends the loop through its condition. Control still passes the release of
        // names below, and the function returns null with the exception set.
        if (name == nullptr)
            Ov_CLEAR(t);
        else
            OvTuple_SET_ITEM(t, i, name);
    }
    OvMem_Free(names);
    return t;
}

// The flags decide how a function is called: METH_NOARGS passes no argument, METH_O passes the
// object itself, and METH_VARARGS passes a tuple to be parsed. They must agree with how the
// function reads its second parameter. getsizeof takes a third parameter for keywords, hence its
// cast and the METH_KEYWORDS flag. The null entry ends the table.
OvMethodDef sys_methods[] = {
    {"callstats", sys_callstats, METH_NOARGS,
     "callstats() -> tuple of integers\n\nReturn a tuple of function call statistics, if "
     "CALL_PROFILE was defined\nwhen Orvane was built.  Otherwise, return None."},
    {"_clear_type_cache", sys_clear_type_cache, METH_NOARGS,
     "_clear_type_cache() -> None\nClear the internal type lookup cache."},
    {"_current_frames", sys_current_frames, METH_NOARGS,
     "_current_frames() -> dictionary\n\nReturn a dictionary mapping each current thread T's "
     "thread id to T's\ncurrent stack frame.\n\nThis function should be used for specialized "
     "purposes only."},
    {"displayhook", sys_displayhook, METH_O,
     "displayhook(object) -> None\n\nPrint an object to sys.stdout and also save it in "
     "__builtin__._\n"},
    {"exc_info", sys_exc_info, METH_NOARGS,
     "exc_info() -> (type, value, traceback)\n\nReturn information about the most recent "
     "exception caught by an except\nclause in the current stack frame or in an older stack "
     "frame."},
    {"exc_clear", sys_exc_clear, METH_NOARGS,
     "exc_clear() -> None\n\nClear global information on the current exception.  Subsequent "
     "calls to\nexc_info() will return (None,None,None) until another exception is raised\nin "
     "the current thread or the execution stack returns to a frame where\nanother exception is "
     "being handled."},
    {"excepthook", sys_excepthook, METH_VARARGS,
     "excepthook(exctype, value, traceback) -> None\n\nHandle an exception by displaying it "
     "with a traceback on sys.stderr.\n"},
    {"exit", sys_exit, METH_VARARGS,
     "exit([status])\n\nExit the interpreter by raising SystemExit(status).\nIf the status is "
     "omitted or None, it defaults to zero (i.e., success).\nIf the status is an integer, it "
     "will be used as the system exit status.\nIf it is another kind of object, it will be "
     "printed and the system\nexit status will be one (i.e., failure)."},
    {"getdefaultencoding", sys_getdefaultencoding, METH_NOARGS,
     "getdefaultencoding() -> string\n\nReturn the current default string encoding used by the "
     "Unicode \nimplementation."},
    {"getfilesystemencoding", sys_getfilesystemencoding, METH_NOARGS,
     "getfilesystemencoding() -> string\n\nReturn the encoding used to convert Unicode "
     "filenames in\noperating system filenames."},
    {"getrefcount", sys_getrefcount, METH_O,
     "getrefcount(object) -> integer\n\nReturn the reference count of object.  The count "
     "returned is generally\none higher than you might expect, because it includes the "
     "(temporary)\nreference as an argument to getrefcount()."},
    {"getrecursionlimit", sys_getrecursionlimit, METH_NOARGS,
     "getrecursionlimit()\n\nReturn the current value of the recursion limit, the maximum "
     "depth\nof the Orvane interpreter stack.  This limit prevents infinite\nrecursion from "
     "causing an overflow of the C stack and crashing Orvane."},
    {"getsizeof", (OvCFunction)(void (*)(void))sys_getsizeof, METH_VARARGS | METH_KEYWORDS,
     "getsizeof(object, default) -> int\n\nReturn the size of object in bytes."},
    {"_getframe", sys_getframe, METH_VARARGS,
     "_getframe([depth]) -> frameobject\n\nReturn a frame object from the call stack.  If "
     "optional integer depth is\ngiven, return the frame object that many calls below the top "
     "of the stack.\nIf that is deeper than the call stack, ValueError is raised.  The "
     "default\nfor depth is zero, returning the frame at the top of the call stack.\n\nThis "
     "function should be used for internal and specialized\npurposes only."},
    {"getwindowsversion", sys_getwindowsversion, METH_NOARGS, getwindowsversion_doc},
    {"setdefaultencoding", sys_setdefaultencoding, METH_VARARGS,
     "setdefaultencoding(encoding)\n\nSet the current default string encoding used by the "
     "Unicode implementation."},
    {"setcheckinterval", sys_setcheckinterval, METH_VARARGS,
     "setcheckinterval(n)\n\nTell the Orvane interpreter to check for asynchronous events "
     "every\nn instructions.  This also affects how often thread switches occur."},
    {"getcheckinterval", sys_getcheckinterval, METH_NOARGS,
     "getcheckinterval() -> current check interval; see setcheckinterval()."},
    {"setprofile", sys_setprofile, METH_O,
     "setprofile(function)\n\nSet the profiling function.  It will be called on each function "
     "call\nand return.  See the profiler chapter in the library manual."},
    {"getprofile", sys_getprofile, METH_NOARGS,
     "getprofile()\n\nReturn the profiling function set with sys.setprofile.\nSee the profiler "
     "chapter in the library manual."},
    {"setrecursionlimit", sys_setrecursionlimit, METH_VARARGS,
     "setrecursionlimit(n)\n\nSet the maximum depth of the Orvane interpreter stack to n.  "
     "This\nlimit prevents infinite recursion from causing an overflow of the C\nstack and "
     "crashing Orvane.  The highest possible limit is platform-\ndependent."},
    {"settrace", sys_settrace, METH_O,
     "settrace(function)\n\nSet the global debug tracing function.  It will be called on each\n"
     "function call.  See the debugger chapter in the library manual."},
    {"gettrace", sys_gettrace, METH_NOARGS,
     "gettrace()\n\nReturn the global debug tracing function set with sys.settrace.\nSee the "
     "debugger chapter in the library manual."},
    {"call_tracing", sys_call_tracing, METH_VARARGS,
     "call_tracing(func, args) -> object\n\nCall func(*args), while tracing is enabled.  The "
     "tracing state is\nsaved, and restored afterwards.  This is intended to be called from\na "
     "debugger from a checkpoint, to recursively debug some other code."},
    {"set_coroutine_wrapper", sys_set_coroutine_wrapper, METH_O,
     "set_coroutine_wrapper(wrapper)\n\nSet a wrapper for coroutine objects."},
    {"get_coroutine_wrapper", sys_get_coroutine_wrapper, METH_NOARGS,
     "get_coroutine_wrapper()\n\nReturn the wrapper for coroutine objects set by "
     "sys.set_coroutine_wrapper."},
    {nullptr, nullptr, 0, nullptr},
};

const char sys_doc[] =
    "This module provides access to some objects used or maintained by the\n"
    "interpreter and to functions that interact strongly with the interpreter.\n"
    "\n"
    "Dynamic objects:\n"
    "\n"
    "argv -- command line arguments; argv[0] is the script pathname if known\n"
    "path -- module search path; path[0] is the script directory, else ''\n"
    "modules -- dictionary of loaded modules\n"
    "\n"
    "displayhook -- called to show results in an interactive session\n"
    "excepthook -- called to handle any uncaught exception other than SystemExit\n"
    "  To customize printing in an interactive session or to install a custom\n"
    "  top-level exception handler, assign other functions to replace these.\n"
    "\n"
    "exitfunc -- if sys.exitfunc exists, this routine is called when Orvane exits\n"
    "  Assigning to sys.exitfunc is deprecated; use the atexit module instead.\n"
    "\n"
    "stdin -- standard input file object; used by raw_input() and input()\n"
    "stdout -- standard output file object; used by the print statement\n"
    "stderr -- standard error object; used for error messages\n"
    "  By assigning other file objects (or objects that behave like files)\n"
    "  to these, it is possible to redirect all of the interpreter's I/O.\n"
    "\n"
    "last_type -- type of last uncaught exception\n"
    "last_value -- value of last uncaught exception\n"
    "last_traceback -- traceback of last uncaught exception\n"
    "  These three are only available in an interactive session after a\n"
    "  traceback has been printed.\n"
    "\n"
    "exc_type -- type of exception currently being handled\n"
    "exc_value -- value of exception currently being handled\n"
    "exc_traceback -- traceback of exception currently being handled\n"
    "  The function exc_info() should be used instead of these three,\n"
    "  because it is thread-safe.\n"
    "\n"
    "Static objects:\n"
    "\n"
    "float_info -- a dict with information about the float inplementation.\n"
    "long_info -- a struct sequence with information about the long implementation.\n"
    "maxint -- the largest supported integer (the smallest is -maxint-1)\n"
    "maxsize -- the largest supported length of containers.\n"
    "maxunicode -- the largest supported character\n"
    "builtin_module_names -- tuple of module names built into this interpreter\n"
    "version -- the version of this interpreter as a string\n"
    "version_info -- version information as a named tuple\n"
    "hexversion -- version information encoded as a single integer\n"
    "copyright -- copyright notice pertaining to this interpreter\n"
    "platform -- platform identifier\n"
    "executable -- absolute path of the executable binary of the Orvane interpreter\n"
    "prefix -- prefix used to find the Orvane library\n"
    "exec_prefix -- prefix used to find the machine-specific Orvane library\n"
    "float_repr_style -- string indicating the style of repr() output for floats\n"
    "dllhandle -- [Windows only] integer handle of the Orvane DLL\n"
    "winver -- [Windows only] version number of the Orvane DLL\n"
    "__stdin__ -- the original stdin; don't touch!\n"
    "__stdout__ -- the original stdout; don't touch!\n"
    "__stderr__ -- the original stderr; don't touch!\n"
    "__displayhook__ -- the original displayhook; don't touch!\n"
    "__excepthook__ -- the original excepthook; don't touch!\n"
    "\n"
    "Functions:\n"
    "\n"
    "displayhook() -- print an object to the screen, and save it in __builtin__._\n"
    "excepthook() -- print an exception and its traceback to sys.stderr\n"
    "exc_info() -- return thread-safe information about the current exception\n"
    "exc_clear() -- clear the exception state for the current thread\n"
    "exit() -- exit the interpreter by raising SystemExit\n"
    "getdlopenflags() -- returns flags to be used for dlopen() calls\n"
    "getprofile() -- get the global profiling function\n"
    "getrefcount() -- return the reference count for an object (plus one :-)\n"
    "getrecursionlimit() -- return the max recursion depth for the interpreter\n"
    "getsizeof() -- return the size of an object in bytes\n"
    "gettrace() -- get the global debug tracing function\n"
    "setcheckinterval() -- control how often the interpreter checks for events\n"
    "setdlopenflags() -- set the flags to be used for dlopen() calls\n"
    "setprofile() -- set the global profiling function\n"
    "setrecursionlimit() -- set the max recursion depth for the interpreter\n"
    "settrace() -- set the global debug tracing function\n";

// Stores a new reference under the name; the reference is released either way.
void set_item(OvObject *d, const char *name, OvObject *v)
{
    // A null v means that making the value failed. Nothing is stored and the exception stays
    // pending, which lets _OvSys_Init make a long run of calls and check once at the end.
    if (v != nullptr)
        OvDict_SetItemString(d, name, v);
    Ov_XDECREF(v);
}

}  // namespace

extern "C" {

// Creates the module and fills its dictionary, returning null with an exception set if a step
// failed. It may run again after a shut-down, so static types and the warn list are reused where
// they exist.
OvObject *_OvSys_Init(void)
{
    OvObject *m = Ov_InitModule4_64("sys", sys_methods, sys_doc, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return nullptr;
    OvObject *d = OvModule_GetDict(m);
    // The build-information texts are fixed by now.
    Ov_SubversionRevision();

    // The output streams get flush_only as their close function, while stdin gets none.
    OvObject *sysin = OvFile_FromFile(stdin, "<stdin>", "r", nullptr);
    OvObject *sysout = OvFile_FromFile(stdout, "<stdout>", "w", flush_only);
    OvObject *syserr = OvFile_FromFile(stderr, "<stderr>", "w", flush_only);
    if (OvErr_Occurred() || sysin == nullptr || sysout == nullptr || syserr == nullptr) {
        Ov_XDECREF(sysin);
        Ov_XDECREF(sysout);
        Ov_XDECREF(syserr);
        return nullptr;
    }
    // Each stream object is stored under two names. The dictionary holds its own references, so
    // the three local ones are dropped afterwards. The second name lets a program restore a stream
    // after replacing the first.
    OvDict_SetItemString(d, "stdin", sysin);
    OvDict_SetItemString(d, "stdout", sysout);
    OvDict_SetItemString(d, "stderr", syserr);
    OvDict_SetItemString(d, "__stdin__", sysin);
    OvDict_SetItemString(d, "__stdout__", sysout);
    OvDict_SetItemString(d, "__stderr__", syserr);
    // The hooks are already in the dictionary, put there from sys_methods when the module was
    // created. Saving them now, before other code can assign to them, keeps the defaults
    // reachable.
    OvDict_SetItemString(d, "__displayhook__", OvDict_GetItemString(d, "displayhook"));
    OvDict_SetItemString(d, "__excepthook__", OvDict_GetItemString(d, "excepthook"));
    Ov_DECREF(sysin);
    Ov_DECREF(sysout);
    Ov_DECREF(syserr);

    // The precision of 80 caps each part. With the 4 characters of punctuation the text can't
    // exceed 244, so it fits with its terminator.
    char version[250];
    OvOS_snprintf(version, sizeof version, "%.80s (%.80s) %.80s", "2.8.5+", Ov_GetBuildInfo(),
                  Ov_GetCompiler());
    set_item(d, "version", OvString_FromString(version));
    // The first three bytes, 02, 08 and 05, are the major, minor and micro numbers of
    // make_version_info. make_implementation repeats the constant.
    set_item(d, "hexversion", OvInt_FromLong(0x020805F0));
    set_item(d, "subversion", Ov_BuildValue("(ssz)", "Halvet", "", Ov_SubversionRevision()));
    set_item(d, "_git", Ov_BuildValue("(szz)", "Halvet", _Ov_gitidentifier(), _Ov_gitversion()));
    set_item(d, "dont_write_bytecode", OvBool_FromLong(Ov_DontWriteBytecodeFlag));
    set_item(d, "api_version", OvInt_FromLong(ORVANE_API_VERSION));
    set_item(d, "copyright", OvString_FromString(Ov_GetCopyright()));
    set_item(d, "platform", OvString_FromString(Ov_GetPlatform()));
    set_item(d, "executable", OvString_FromString(Ov_GetProgramFullPath()));
    set_item(d, "prefix", OvString_FromString(Ov_GetPrefix()));
    set_item(d, "exec_prefix", OvString_FromString(Ov_GetExecPrefix()));
    set_item(d, "maxsize", OvLong_FromLongLong((Ov_longlong)OV_SSIZE_T_MAX));
    set_item(d, "maxint", OvInt_FromLong(OvInt_GetMax()));
    set_item(d, "ov3kwarning", OvBool_FromLong(Ov_Ov3kWarningFlag));
    set_item(d, "float_info", OvFloat_GetInfo());
    set_item(d, "long_info", OvLong_GetInfo());
    // Matches the two-byte Unicode units used by the OvUnicodeUCS2 functions.
    set_item(d, "maxunicode", OvInt_FromLong(0xFFFF));
    set_item(d, "builtin_module_names", builtin_module_names());
    set_item(d, "byteorder", OvString_FromString("little"));
    uintptr_t handle = OvPlat_LibraryHandle();
    set_item(d, "dllhandle",
             handle != 0 ? OvLong_FromVoidPtr((void *)handle) : OvInt_FromLong(0));
    set_item(d, "winver", OvString_FromString("2.8"));
    // The process-wide list keeps a reference of its own: it outlives a shut-down, and the
    // next start-up publishes it again.
    if (warnoptions == nullptr)
        warnoptions = OvList_New(0);
    // set_item gives up one reference. Without this extra one, the static pointer would be left
    // with none of its own once the dictionary let go of the list. The null-tolerant form covers a
    // list that could not be created.
    Ov_XINCREF(warnoptions);
    set_item(d, "warnoptions", warnoptions);

    if (VersionInfoType.tp_name == nullptr)
        OvStructSequence_InitType(&VersionInfoType, &version_info_desc);
    // Made before sys.implementation, which contains the same object. If it fails, both names are
    // left out and the pending exception makes the final check fail.
    OvObject *version_info = make_version_info();
    if (version_info != nullptr) {
        OvDict_SetItemString(d, "version_info", version_info);
        if (ImplementationType.tp_name == nullptr)
            OvStructSequence_InitType(&ImplementationType, &implementation_desc);
        set_item(d, "implementation", make_implementation(version_info));
        Ov_DECREF(version_info);
    }
    // Neither can be made from the language.
    VersionInfoType.tp_init = nullptr;
    // The constructor slots are cleared only after the instance exists and the type has been set
    // up, since the set-up may fill them in.
    VersionInfoType.tp_new = nullptr;

    if (FlagsType.tp_name == nullptr)
        OvStructSequence_InitType(&FlagsType, &flags_desc);
    set_item(d, "flags", make_flags());
    FlagsType.tp_init = nullptr;
    FlagsType.tp_new = nullptr;

    // No instance is made here; sys_getwindowsversion creates one per call and relies on this
    // set-up having been done.
    if (WindowsVersionType.tp_name == nullptr) {
        OvStructSequence_InitType(&WindowsVersionType, &windows_version_desc);
        WindowsVersionType.tp_init = nullptr;
        WindowsVersionType.tp_new = nullptr;
    }
    set_item(d, "float_repr_style", OvString_FromString("short"));

    // The one place where failures from the many stores above are noticed. A new entry added
    // before this line needs no check of its own as long as it leaves its exception set.
    if (OvErr_Occurred())
        return nullptr;
    return m;
}

}  // extern "C"
