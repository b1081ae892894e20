// The _subprocess module: processes started with redirected standard handles and an
// environment of their own, anonymous pipes, handle duplication, waits, exit codes and
// termination, over the platform's handles. Handles made here live in handle objects that
// close them when released.
#include <climits>

#include "internal/core.h"
#include "internal/modinit.h"
#include "platform/errnomap.h"
#include "platform/ovhandle.h"
#include "platform/ovpaths.h"
#include "platform/ovprocess.h"
#include "platform/ovsysinfo.h"

// Gives scripts process control on top of the OvPlat_ functions. Handles obtained by CreatePipe,
// DuplicateHandle, GetCurrentProcess and CreateProcess come back wrapped in sp_handle_object,
// which closes its handle on release unless Detach took it out first. Handles passed as arguments
// are parsed as integers, and their ownership does not move. The longest path is sp_CreateProcess:
// it reads the start-up attributes, packs the environment mapping into one byte block, starts the
// process with the interpreter lock released and wraps the two handles it gets. Platform failures
// become WindowsError, and init_subprocess completes the handle type before the module can hand
// out such an object.
OV_SOURCE_FILE("windows\\_subprocess");

namespace {

// The field holds either a handle this object must close or OvPlat_INVALID_HANDLE_VALUE, which
// marks it as closed or detached. Close, Detach and the deallocator all rely on that marker, so
// whatever gives the handle away or closes it must store the marker too.
struct sp_handle_object {
    OvObject_HEAD
    OvPlat_Handle handle;
};

// Declared ahead of its definition because sp_handle_new needs its address, while the definition
// itself needs the functions that follow.
extern OvTypeObject sp_handle_type;

// Takes the error code from the platform's last error, so call it straight after the failing call,
// before another platform call can replace the code. It returns what the raising call returns, so
// callers can return its result directly.
OvObject *windows_error()
{
    return OvErr_SetExcFromWindowsErrWithFilenameObject(OvExc_WindowsError,
                                                        (int)OvPlat_GetLastError(), nullptr);
}

// Takes over the handle: once this succeeds, the new object closes it. No check is made on the
// value, so callers test for failure first.
OvObject *sp_handle_new(OvPlat_Handle handle)
{
    sp_handle_object *self = OvObject_New(sp_handle_object, &sp_handle_type);
    if (self == nullptr)
        return nullptr;
    self->handle = handle;
    return (OvObject *)self;
}

void sp_handle_dealloc(OvObject *o)
{
    sp_handle_object *self = (sp_handle_object *)o;
    // After Close or Detach the marker is stored here, so the same handle is not closed a second
    // time. That matters because the platform may have reused the number for something else.
    if (self->handle != OvPlat_INVALID_HANDLE_VALUE)
        OvPlat_CloseHandle(self->handle);
    OvObject_Del(o);
}

// Hands ownership to the caller: the number is returned and the object forgets it, so releasing
// the object no longer closes the handle. A Detach after Close, or a second one, returns the
// invalid marker as a number.
OvObject *sp_handle_detach(OvObject *o, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":Detach"))
        return nullptr;
    sp_handle_object *self = (sp_handle_object *)o;
    OvPlat_Handle handle = self->handle;
    self->handle = OvPlat_INVALID_HANDLE_VALUE;
    return OvLong_FromVoidPtr((void *)handle);
}

OvObject *sp_handle_close(OvObject *o, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":Close"))
        return nullptr;
    sp_handle_object *self = (sp_handle_object *)o;
    // Closing twice is harmless, since the marker stored below makes the second call skip straight
    // to returning None.
    if (self->handle != OvPlat_INVALID_HANDLE_VALUE) {
        OvPlat_CloseHandle(self->handle);
        self->handle = OvPlat_INVALID_HANDLE_VALUE;
    }
    Ov_RETURN_NONE;
}

OvMethodDef sp_handle_methods[] = {
    {"Detach", sp_handle_detach, METH_VARARGS, nullptr},
    {"Close", sp_handle_close, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvMethodChain sp_handle_chain = {sp_handle_methods, nullptr};

// Attributes of a handle object are its methods, looked up by name in the chain above; the handle
// itself is reachable through int() or Detach.
OvObject *sp_handle_getattr(OvObject *self, char *name)
{
    return Ov_FindMethodInChain(&sp_handle_chain, self, name);
}

// int() of a handle object shows the number without giving it up. The object still closes the
// handle when released, so it has to outlive any use of that number.
OvObject *sp_handle_as_int(OvObject *o)
{
    return OvLong_FromLongLong((Ov_longlong)((sp_handle_object *)o)->handle);
}

// Starts out all null as a static object; init_subprocess fills nb_int, the one slot used.
OvNumberMethods sp_handle_as_number;

OvTypeObject sp_handle_type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "_subprocess_handle",
    .tp_basicsize = sizeof(sp_handle_object),
    .tp_itemsize = 0,
    .tp_dealloc = sp_handle_dealloc,
    .tp_getattr = sp_handle_getattr,
    .tp_as_number = &sp_handle_as_number,
};

// ---- functions ----

OvObject *sp_GetStdHandle(OvObject *, OvObject *args)
{
    int which;
    if (!OvArg_ParseTuple(args, "i:GetStdHandle", &which))
        return nullptr;
    OvPlat_Handle handle;
    Ov_BEGIN_ALLOW_THREADS
    handle = OvPlat_GetStdHandle(which);
    Ov_END_ALLOW_THREADS
    if (handle == OvPlat_INVALID_HANDLE_VALUE)
        return windows_error();
    // The platform reports a missing standard device as 0 rather than as an error, hence None.
    // Otherwise the result is a plain integer, not a handle object, because the process's own
    // standard handles must not be closed when a script drops the value.
    if (handle == 0)
        Ov_RETURN_NONE;
    return OvLong_FromVoidPtr((void *)handle);
}

// The pseudo-handle is wrapped like the other handles, so a script can pass the result wherever a
// process handle is expected.
OvObject *sp_GetCurrentProcess(OvObject *, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":GetCurrentProcess"))
        return nullptr;
    return sp_handle_new(OvPlat_CURRENT_PROCESS);
}

OvObject *sp_DuplicateHandle(OvObject *, OvObject *args)
{
    Ov_longlong source_process, source, target_process;
    int access, inherit, options = 0;
    if (!OvArg_ParseTuple(args, "LLLii|i:DuplicateHandle", &source_process, &source,
                          &target_process, &access, &inherit, &options))
        return nullptr;
    // Filled in by the call below and read just when that call succeeds. The result is a new
    // handle with its own object; the source handle stays open and with its owner.
    OvPlat_Handle target;
    bool ok;
    Ov_BEGIN_ALLOW_THREADS
    ok = OvPlat_DuplicateHandle((OvPlat_Handle)source_process, (OvPlat_Handle)source,
                                (OvPlat_Handle)target_process, &target, inherit != 0,
                                (Ov_ulong)options);
    Ov_END_ALLOW_THREADS
    if (!ok)
        return windows_error();
    return sp_handle_new(target);
}

OvObject *sp_CreatePipe(OvObject *, OvObject *args)
{
    OvObject *pipe_attributes;
    int size;
    if (!OvArg_ParseTuple(args, "Oi:CreatePipe", &pipe_attributes, &size))
        return nullptr;
    // Both ends are set by one call, so they are wrapped together after its success. The "N" codes
    // pass the two new references into the tuple, and the script then owns each end separately.
    OvPlat_Handle read_end, write_end;
    bool ok;
    Ov_BEGIN_ALLOW_THREADS
    ok = OvPlat_CreatePipeHandles(&read_end, &write_end);
    Ov_END_ALLOW_THREADS
    if (!ok)
        return windows_error();
    return Ov_BuildValue("NN", sp_handle_new(read_end), sp_handle_new(write_end));
}

// An integer attribute of the start-up information; a missing one is 0.
Ov_long startup_long(OvObject *info, const char *name)
{
    // An attribute that exists but is no integer leaves an exception set by the conversion. The
    // returned number alone does not show this, so callers must test OvErr_Occurred afterwards.
    OvObject *value = OvObject_GetAttrString(info, name);
    if (value == nullptr) {
        OvErr_Clear();
        return 0;
    }
    Ov_long result = OvInt_AsLong(value);
    Ov_DECREF(value);
    return result;
}

// A handle attribute: only a handle object gives one.
OvPlat_Handle startup_handle(OvObject *info, const char *name)
{
    OvObject *value = OvObject_GetAttrString(info, name);
    if (value == nullptr) {
        OvErr_Clear();
        return 0;
    }
    OvPlat_Handle handle = 0;
    // The type must match exactly. An integer or None gives 0 without an error, the same as a
    // missing attribute. The number is borrowed: the object keeps ownership, so the start-up
    // object must hold on to it until the process has started.
    if (Ov_TYPE(value) == &sp_handle_type)
        handle = ((sp_handle_object *)value)->handle;
    Ov_DECREF(value);
    return handle;
}

// The environment block of a mapping: NAME=value entries, each ending in a zero byte, then
// one more.
OvObject *environment_block(OvObject *environment)
{
    if (!OvMapping_Check(environment)) {
        OvErr_SetString(OvExc_TypeError, "environment must be dictionary or None");
        return nullptr;
    }
    // The size is taken before keys() and values() are called. The list check below compares both
    // lists with it, which keeps the unchecked indexing in the loop within bounds.
    Ov_ssize_t n = OvMapping_Size(environment);
    if (n < 0)
        return nullptr;
    OvObject *keys = OvObject_CallMethod(environment, (char *)"keys", nullptr);
    if (keys == nullptr)
        return nullptr;
    OvObject *values = OvObject_CallMethod(environment, (char *)"values", nullptr);
    if (values == nullptr) {
        Ov_DECREF(keys);
        return nullptr;
    }
    OvObject *out = nullptr;
    // Items are read by position, so both must be lists with an item for each pair.
    if (!OvList_Check(keys) || !OvList_Check(values) || OvList_GET_SIZE(keys) < n ||
        OvList_GET_SIZE(values) < n) {
        OvErr_SetString(OvExc_TypeError,
                        "environment keys() and values() must be lists of its items");
        goto done;
    }
    {
        // These variables sit in an inner block because the jumps to done may not pass their
        // initialisation. The 2048 bytes are a first guess that the loop enlarges; fill counts the
        // bytes already written.
        Ov_ssize_t size = 2048, fill = 0;
        out = OvString_FromStringAndSize(nullptr, size);
        if (out == nullptr)
            goto done;
        for (Ov_ssize_t i = 0; i < n; i++) {
            OvObject *key = OvList_GET_ITEM(keys, i);
            OvObject *value = OvList_GET_ITEM(values, i);
            if (!OvString_Check(key) || !OvString_Check(value)) {
                OvErr_SetString(OvExc_TypeError, "environment can only contain strings");
                Ov_CLEAR(out);
                goto done;
            }
            const char *k = OvString_AS_STRING(key), *v = OvString_AS_STRING(value);
            Ov_ssize_t kn = OvString_GET_SIZE(key), vn = OvString_GET_SIZE(value);
            // The block marks the end of an entry with a zero byte, so a zero inside a name or
            // value would cut the entry short and turn the rest into another one.
            if ((Ov_ssize_t)strlen(k) != kn || (Ov_ssize_t)strlen(v) != vn) {
                OvErr_SetString(OvExc_TypeError, "embedded null character");
                Ov_CLEAR(out);
                goto done;
            }
            // The search starts at the second character, so a name may begin with '=', as the
            // per-drive directory variables of Windows do, but may not contain one later. The test
            // for an empty name comes first, so k + 1 stays inside the string and its terminator.
            if (kn == 0 || strchr(k + 1, '=') != nullptr) {
                OvErr_SetString(OvExc_ValueError, "illegal environment variable name");
                Ov_CLEAR(out);
                goto done;
            }
            // Counts the '=', the entry's zero byte and the final zero byte of the block. For A=1
            // at the start that is 0 + 1 + 1 + 1 + 1 + 1 = 5, while fill grows by 4. Reserving the
            // last byte each time lets the line after the loop write it without a check.
            Ov_ssize_t needed = fill + kn + 1 + vn + 1 + 1;
            if (needed > size) {
                // The extra 1024 bytes spare a resize for each small entry that follows.
                size = needed + 1024;
                if (_OvString_Resize(&out, size) < 0)
                    goto done;
            }
            char *p = OvString_AS_STRING(out) + fill;
            memcpy(p, k, (size_t)kn);
            p[kn] = '=';
            memcpy(p + kn + 1, v, (size_t)vn);
            p[kn + 1 + vn] = '\0';
            fill += kn + 1 + vn + 1;
        }
        // Ends the block and then trims the string to the bytes used. An empty mapping leaves a
        // single zero byte.
        OvString_AS_STRING(out)[fill++] = '\0';
        if (_OvString_Resize(&out, fill) < 0)
            out = nullptr;
    }
// Success and failure both end here, with out null after a failure. The items read in the loop
// were borrowed from these lists, so the lists are released last.
done:
    Ov_DECREF(keys);
    Ov_DECREF(values);
    return out;
}

OvObject *sp_CreateProcess(OvObject *, OvObject *args)
{
    const char *application, *command_line, *current_directory;
    OvObject *process_attributes, *thread_attributes, *environment, *startup_info;
    int inherit, flags;
    if (!OvArg_ParseTuple(args, "zzOOiiOzO:CreateProcess", &application, &command_line,
                          &process_attributes, &thread_attributes, &inherit, &flags,
                          &environment, &current_directory, &startup_info))
        return nullptr;
    OvPlat_StartupInfo si = {};
    // The flags are read first and checked at once, since a value that does not convert comes back
    // with an exception pending. The value read for wShowWindow is dropped, but a bad one still
    // fails the call.
    si.flags = (Ov_ulong)startup_long(startup_info, "dwFlags");
    if (OvErr_Occurred())
        return nullptr;
    (void)startup_long(startup_info, "wShowWindow");  // no windows to show here
    if (OvErr_Occurred())
        return nullptr;
    si.std_input = startup_handle(startup_info, "hStdInput");
    si.std_output = startup_handle(startup_info, "hStdOutput");
    si.std_error = startup_handle(startup_info, "hStdError");
    if (OvErr_Occurred())
        return nullptr;
    OvObject *block = nullptr;
    // None leaves block null, and env then reaches the platform as a null pointer. A mapping
    // replaces it with a complete block, so nothing is merged in from this process here.
    if (environment != Ov_None) {
        block = environment_block(environment);
        if (block == nullptr)
            return nullptr;
    }
    OvPlat_Handle process, thread;
    Ov_ulong pid, tid;
    bool ok;
    // env points into the string object, so block must stay referenced until the platform call
    // returns. It is released after the lock is held again, as reference counts may not change
    // without it.
    const char *env = block != nullptr ? OvString_AS_STRING(block) : nullptr;
    Ov_BEGIN_ALLOW_THREADS
    ok = OvPlat_CreateProcessEx(application, command_line, inherit != 0, (Ov_ulong)flags, env,
                                current_directory, &si, &process, &thread, &pid, &tid);
    Ov_END_ALLOW_THREADS
    Ov_XDECREF(block);
    if (!ok)
        return windows_error();
    // The process and thread handles each get an object of their own and are closed independently;
    // the two ids are plain numbers that need no closing.
    return Ov_BuildValue("NNii", sp_handle_new(process), sp_handle_new(thread), (int)pid,
                         (int)tid);
}

OvObject *sp_TerminateProcess(OvObject *, OvObject *args)
{
    Ov_longlong handle;
    int exit_code;
    if (!OvArg_ParseTuple(args, "Li:TerminateProcess", &handle, &exit_code))
        return nullptr;
    if (!OvPlat_TerminateProcessHandle((OvPlat_Handle)handle, (Ov_ulong)exit_code))
        return windows_error();
    Ov_RETURN_NONE;
}

// A running process yields STILL_ACTIVE, which is 259, so one that really ended with code 259
// looks the same. Waiting on the handle with a timeout of 0 tells the two apart.
OvObject *sp_GetExitCodeProcess(OvObject *, OvObject *args)
{
    Ov_longlong handle;
    if (!OvArg_ParseTuple(args, "L:GetExitCodeProcess", &handle))
        return nullptr;
    Ov_ulong code;
    if (!OvPlat_GetExitCodeProcess((OvPlat_Handle)handle, &code))
        return windows_error();
    return OvInt_FromLong((Ov_long)code);
}

// The lock is released because the wait may last without limit. INFINITE is -1 in the module's
// constants and turns into the largest unsigned value in the cast. A timeout is no error: it is
// returned as a result that differs from WAIT_OBJECT_0.
OvObject *sp_WaitForSingleObject(OvObject *, OvObject *args)
{
    Ov_longlong handle;
    int milliseconds;
    if (!OvArg_ParseTuple(args, "Li:WaitForSingleObject", &handle, &milliseconds))
        return nullptr;
    Ov_ulong result;
    Ov_BEGIN_ALLOW_THREADS
    result = OvPlat_WaitForSingleObject((OvPlat_Handle)handle, (Ov_ulong)milliseconds);
    Ov_END_ALLOW_THREADS
    if (result == OvPlat_WAIT_FAILED)
        return windows_error();
    return OvInt_FromLong((Ov_long)result);
}

OvObject *sp_GetVersion(OvObject *, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":GetVersion"))
        return nullptr;
    OvPlat_OsVersion v;
    if (!OvPlat_GetOsVersion(&v))
        return OvInt_FromLong(0);
    // Packs the version as the Windows call does: major in the low byte, minor in the next, build
    // in the upper half. Version 5.1 build 2600 gives 2600 * 65536 + 1 * 256 + 5 = 170393861. The
    // 0x7FFF mask keeps bit 31 clear, so the number is not negative.
    return OvInt_FromLong((Ov_long)(((Ov_ulong)(v.build & 0x7FFF) << 16) |
                                    ((Ov_ulong)(v.minor & 0xFF) << 8) | (Ov_ulong)(v.major & 0xFF)));
}

constexpr Ov_ulong ERROR_MOD_NOT_FOUND = 126;

OvObject *sp_GetModuleFileName(OvObject *, OvObject *args)
{
    Ov_longlong module;
    if (!OvArg_ParseTuple(args, "L:GetModuleFileName", &module))
        return nullptr;
    char full[8192];
    bool ok;
    // Two modules are known: 0 for the program and the platform's own library handle. For another
    // number the last error is set by hand, so that windows_error below has a code to report.
    if (module == 0)
        ok = OvPlat_ProgramFile(full, sizeof full);
    else if ((uintptr_t)module == OvPlat_LibraryHandle())
        ok = OvPlat_LibraryFile(full, sizeof full);
    else
        ok = false, OvPlat_SetLastError(ERROR_MOD_NOT_FOUND);
    if (!ok || full[0] == '\0')
        return windows_error();
    // A buffer of 260 bytes whose last one is a NUL: at most 259 characters.
    size_t n = strlen(full);
    // A path of 300 characters is cut to 259 without an error, while a shorter one is returned
    // whole.
    return OvString_FromStringAndSize(full, (Ov_ssize_t)(n < 259 ? n : 259));
}

OvMethodDef sp_functions[] = {
    {"GetStdHandle", sp_GetStdHandle, METH_VARARGS,
     "GetStdHandle(handle) -> integer\n\nThe handle of a standard device (STD_*_HANDLE), or\n"
     "None when there is none."},
    {"GetCurrentProcess", sp_GetCurrentProcess, METH_VARARGS,
     "GetCurrentProcess() -> handle\n\nThe pseudo-handle of this process."},
    {"DuplicateHandle", sp_DuplicateHandle, METH_VARARGS,
     "DuplicateHandle(source_proc_handle, source_handle,\n"
     "                 target_proc_handle, target_handle, access,\n"
     "                 inherit[, options]) -> handle\n\n"
     "A new handle object for the object source_handle names."},
    {"CreatePipe", sp_CreatePipe, METH_VARARGS,
     "CreatePipe(pipe_attrs, size) -> (read_handle, write_handle)\n\n"
     "An anonymous pipe; pipe_attrs is ignored."},
    {"CreateProcess", sp_CreateProcess, METH_VARARGS,
     "CreateProcess(app_name, cmd_line, proc_attrs, thread_attrs,\n"
     "               inherit, flags, env_mapping, curdir,\n"
     "               startup_info) -> (proc_handle, thread_handle,\n"
     "                                 pid, tid)\n\n"
     "Starts a process; proc_attrs and thread_attrs are ignored."},
    {"TerminateProcess", sp_TerminateProcess, METH_VARARGS,
     "TerminateProcess(handle, exit_code) -> None\n\nEnds a process with the exit code."},
    {"GetExitCodeProcess", sp_GetExitCodeProcess, METH_VARARGS,
     "GetExitCodeProcess(handle) -> Exit code\n\nThe exit code of a process, STILL_ACTIVE\n"
     "while it runs."},
    {"WaitForSingleObject", sp_WaitForSingleObject, METH_VARARGS,
     "WaitForSingleObject(handle, timeout) -> result\n\nWaits up to timeout milliseconds\n"
     "(INFINITE: without limit) for the object to be signalled."},
    {"GetVersion", sp_GetVersion, METH_VARARGS,
     "GetVersion() -> version\n\nThe version of the operating system."},
    {"GetModuleFileName", sp_GetModuleFileName, METH_VARARGS,
     "GetModuleFileName(module) -> path\n\nThe file of a loaded module (0: the program)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void init_subprocess(void)
{
    // The definition leaves the type's own type null. It is set here, along with nb_int, before
    // the module exists, because from then on scripts can create handle objects.
    Ov_TYPE(&sp_handle_type) = &OvType_Type;
    sp_handle_as_number.nb_int = sp_handle_as_int;
    OvObject *m = Ov_InitModule4_64("_subprocess", sp_functions, nullptr, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    static const struct {
        const char *name;
        int value;
    } constants[] = {
        {"STD_INPUT_HANDLE", -10},   {"STD_OUTPUT_HANDLE", -11},
        {"STD_ERROR_HANDLE", -12},   {"DUPLICATE_SAME_ACCESS", 2},
        {"STARTF_USESTDHANDLES", 256}, {"STARTF_USESHOWWINDOW", 1},
        {"SW_HIDE", 0},              {"INFINITE", -1},
        {"WAIT_OBJECT_0", 0},        {"CREATE_NEW_CONSOLE", 16},
        {"CREATE_NEW_PROCESS_GROUP", 512}, {"STILL_ACTIVE", 259},
    };
    // A constant that cannot be stored is dropped with its exception, so the import itself does
    // not fail over it.
    for (const auto &c : constants)
        if (OvModule_AddIntConstant(m, c.name, c.value) < 0)
            OvErr_Clear();  // the next one is still stored
}
