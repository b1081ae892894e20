// The process functions of the nt module: running commands through the shell, spawning and
// replacing programs, waiting for and ending processes, pipes to commands, opening files with
// their application, process times, the process id, random bytes and leaving the process.
#include "internal/core.h"
#include "internal/ntmodule.h"
#include "platform/crtfile.h"
#include "platform/errnomap.h"
#include "platform/ovenviron.h"
#include "platform/ovpaths.h"
#include "platform/ovprocess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <strings.h>
#include <unistd.h>

// Arguments and environments are copied out of script objects into plain C vectors first, so that
// a spawned program can be started and waited for with the interpreter lock released; run_program
// builds, uses and frees them in one place. The popen calls meet in popen_core, which wraps the
// parent's pipe ends in file objects, starts the shell, and then enters each file in
// _OvNt_PopenTable under its stream address. Closing such a file runs popen_close, which finds the
// shared entry by that address and, at the last file, waits for the command and returns its exit
// code. The remaining functions parse their arguments, call the platform layer and turn a failure
// into an exception.
OV_SOURCE_FILE("Modules\\ntprocess");

namespace {

// ---- argument vectors and environment blocks ----

void free_string_vector(char **v, Ov_ssize_t count)
{
    // Callers pass a null vector when there was no environment, or when allocating the vector
    // itself failed.
    if (v == nullptr)
        return;
    // Only the first `count` entries are touched, so a half-built vector can be freed by passing
    // the number of entries made so far; the rest are still uninitialised.
    for (Ov_ssize_t i = 0; i < count; i++)
        OvMem_Free(v[i]);
    OvMem_Free(v);
}

// The items of a list or tuple as newly allocated strings in a vector ending in a null entry.
// `own_message`: the vector is of spawnve/execve, whose conversion names its own message;
// the others replace the conversion's error with their own TypeError.
char **build_argv(OvObject *args, const char *fname, bool own_message, Ov_ssize_t *count)
{
    // Anything that is not a list is read as a tuple, so the caller must have checked with
    // is_sequence_arg first. The vector gets one slot more than the items, for the ending null.
    Ov_ssize_t n = OvList_Check(args) ? OvList_Size(args) : OvTuple_Size(args);
    char **argv = (char **)OvMem_Malloc(sizeof(char *) * (size_t)(n + 1));
    if (argv == nullptr) {
        OvErr_NoMemory();
        return nullptr;
    }
    // The text after the semicolon is the message the argument parser raises in place of its own
    // when the item does not convert.
    char format[64];
    snprintf(format, sizeof format, "et;%s() arg 2 must contain only strings", fname);
    // "et" encodes unicode with the file system encoding, passes byte strings through as they are,
    // and hands back a new buffer that this vector then owns.
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *item = OvList_Check(args) ? OvList_GET_ITEM(args, i) : OvTuple_GET_ITEM(args, i);
        if (!OvArg_Parse(item, own_message ? format : "et", Ov_FileSystemDefaultEncoding,
                         &argv[i])) {
            // The message replaces the conversion's own TypeError (an item that cannot be
            // coerced to text raises one of its own before the format's text applies).
            if (!own_message || OvErr_ExceptionMatches(OvExc_TypeError))
                OvErr_Format(OvExc_TypeError, "%s() arg 2 must contain only strings", fname);
            // Entry i failed and was not filled, so exactly the i entries before it are released.
            free_string_vector(argv, i);
            return nullptr;
        }
    }
    // The null entry is how the called program's start-up finds the end of the vector; the count
    // goes to the caller only for freeing.
    argv[n] = nullptr;
    *count = n;
    return argv;
}

// The "key=value" entries of a mapping, each newly allocated, in a vector ending in a null
// entry. Item i of keys() goes with item i of values(), for each i below the mapping's length.
char **build_envp(OvObject *env, const char *fname, Ov_ssize_t *count)
{
    // The length is read once and is the number of entries made; a failing length method has
    // already set its exception.
    Ov_ssize_t n = OvMapping_Size(env);
    if (n < 0)
        return nullptr;
    // If keys() fails, values() is not called, and the single null test below covers both
    // failures.
    OvObject *keys = OvObject_CallMethod(env, "keys", nullptr);
    OvObject *values = keys != nullptr ? OvObject_CallMethod(env, "values", nullptr) : nullptr;
    if (values == nullptr) {
        Ov_XDECREF(keys);
        return nullptr;
    }
    char **envp = nullptr;
    // Counts finished entries. It moves on only after an entry is stored, so the failure path
    // knows exactly how many to free.
    Ov_ssize_t made = 0;
    // Lists shorter than the mapping's length are refused rather than read past their end.
    if (!OvList_Check(keys) || !OvList_Check(values) || OvList_GET_SIZE(keys) < n ||
        OvList_GET_SIZE(values) < n) {
        OvErr_Format(OvExc_TypeError, "%s(): env.keys() or env.values() is not a list", fname);
        // envp is still null here, which free_string_vector accepts, so every failure after this
        // point can share one exit.
        goto fail;
    }
    envp = (char **)OvMem_Malloc(sizeof(char *) * (size_t)(n + 1));
    if (envp == nullptr) {
        OvErr_NoMemory();
        goto fail;
    }
    for (; made < n; made++) {
        char key_format[64], value_format[64];
        snprintf(key_format, sizeof key_format, "s;%s() arg 3 contains a non-string key", fname);
        snprintf(value_format, sizeof value_format, "s;%s() arg 3 contains a non-string value",
                 fname);
        // These point into the string objects held by the two lists and are not owned here; the
        // bytes are copied into the entry before the lists are released.
        char *k, *v;
        if (!OvArg_Parse(OvList_GET_ITEM(keys, made), key_format, &k) ||
            !OvArg_Parse(OvList_GET_ITEM(values, made), value_format, &v))
            goto fail;
        // A name may begin with "=" (the hidden per-drive variables) but hold none later.
        if (k[0] == '\0' || strchr(k + 1, '=') != nullptr) {
            // The search starts at the second character: "=C:" is accepted, "A=B" is refused
            // because the block could not tell where its name ends, and an empty name is refused
            // too.
            OvErr_SetString(OvExc_ValueError, "illegal environment variable name");
            goto fail;
        }
        size_t klen = strlen(k), vlen = strlen(v);
        // Two extra bytes hold the "=" and the ending null: "A" with value "bc" needs 1 + 2 + 2 =
        // 5 bytes for "A=bc".
        char *entry = (char *)OvMem_Malloc(klen + vlen + 2);
        if (entry == nullptr) {
            OvErr_NoMemory();
            goto fail;
        }
        memcpy(entry, k, klen);
        entry[klen] = '=';
        // Copies one byte more than the value's length, which brings the ending null along.
        memcpy(entry + klen + 1, v, vlen + 1);
        envp[made] = entry;
    }
    envp[n] = nullptr;
    Ov_DECREF(keys);
    Ov_DECREF(values);
    *count = n;
    return envp;
fail:
    // Both lists are known to be non-null here, since a failed keys() or values() call returned
    // earlier.
    free_string_vector(envp, made);
    Ov_DECREF(keys);
    Ov_DECREF(values);
    return nullptr;
}

bool is_sequence_arg(OvObject *args) { return OvList_Check(args) || OvTuple_Check(args); }

// spawnv, spawnve, execv and execve: the vectors built, the call made.
OvObject *run_program(const char *fname, int mode, bool exec, char *path, OvObject *args,
                      OvObject *env)
{
    // run_program owns `path` from the moment it is called, so each early return below has to free
    // it. The argument checks come before any vector is built, which keeps these exits down to
    // that one release.
    if (!is_sequence_arg(args)) {
        OvErr_Format(OvExc_TypeError, "%s() arg 2 must be a tuple or list", fname);
        OvMem_Free(path);
        return nullptr;
    }
    if (env != nullptr && !OvMapping_Check(env)) {
        OvErr_Format(OvExc_TypeError, "%s() arg 3 must be a mapping object", fname);
        OvMem_Free(path);
        return nullptr;
    }
    // This test is for execv alone: a null env is what tells it apart from execve here.
    if (exec && env == nullptr && OvObject_Size(args) == 0) {
        OvErr_SetString(OvExc_ValueError, "execv() arg 2 must not be empty");
        OvMem_Free(path);
        return nullptr;
    }
    Ov_ssize_t argc = 0, envc = 0;
    // A non-null env also selects the error style: spawnve and execve let the conversion name its
    // own message.
    char **argv = build_argv(args, fname, env != nullptr, &argc);
    if (argv == nullptr) {
        OvMem_Free(path);
        return nullptr;
    }
    // Stays null for the calls without an environment argument, and is passed on like that.
    char **envp = nullptr;
    if (env != nullptr) {
        envp = build_envp(env, fname, &envc);
        if (envp == nullptr) {
            free_string_vector(argv, argc);
            OvMem_Free(path);
            return nullptr;
        }
    }
    intptr_t result;
    // A successful exec does not come back, so the lines after it run only when it failed. A spawn
    // may wait for the program, depending on the mode, so other threads are let run meanwhile.
    if (exec) {
        result = OvPlat_Exec(path, argv, envp);
    } else {
        Ov_BEGIN_ALLOW_THREADS
        result = OvPlat_Spawn(mode, path, argv, envp);
        Ov_END_ALLOW_THREADS
    }
    // Kept because the frees below may change errno before the exception is built from it.
    int err = errno;
    free_string_vector(envp, envc);
    free_string_vector(argv, argc);
    OvMem_Free(path);
    if (result == -1) {
        errno = err;
        return _OvNt_ErrnoError();
    }
    // The value depends on the spawn mode, an exit status or a process handle, so it is returned
    // at full pointer width.
    return OvLong_FromLongLong((Ov_longlong)result);
}

// ---- pipes to commands ----

constexpr char kHelperName[] = "vornhelp.exe";
// The limit counts the ending null, so find_helper accepts paths of at most 259 characters.
constexpr size_t kMaxPath = 260;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The value of a variable of the process environment block, newly allocated (OvMem_Free),
// or null when it is not set or memory runs out (with MemoryError).
char *environment_value(const char *name)
{
    // With no buffer the call reports the size needed, the ending null included; zero means the
    // variable is not set.
    Ov_ulong size = OvPlat_GetEnvironmentVariable(name, nullptr, 0);
    while (size != 0) {
        char *value = (char *)OvMem_Malloc(size);
        if (value == nullptr) {
            OvErr_NoMemory();
            return nullptr;
        }
        Ov_ulong n = OvPlat_GetEnvironmentVariable(name, value, size);
        // On success the count leaves out the null, so it is below the size: a value of 27
        // characters asks for 28 bytes and then returns 27. A count that is not smaller is the new
        // size needed. Zero ends the loop, so a variable that vanished or is empty comes back as
        // null without an exception.
        if (n < size && n != 0)
            return value;
        OvMem_Free(value);
        // Changed between the two reads: ask again.
        size = n;
    }
    return nullptr;
}

// Where the helper program lies: beside the running program, else in the exec prefix. False
// with RuntimeError when it is in neither.
bool find_helper(char *buf, size_t size)
{
    char program[kMaxPath];
    if (OvPlat_ProgramFile(program, sizeof program)) {
        // Walks back to just after the last separator and keeps it, so the helper's name can be
        // appended directly: "C:\bin\ov.exe" gives a cut of 7, the length of "C:\bin\".
        size_t cut = strlen(program);
        while (cut > 0 && !is_separator(program[cut - 1]))
            cut--;
        // The helper's name has 12 characters, so the directory may take up to 247. A longer one
        // skips this place and the exec prefix is tried.
        if (cut + sizeof kHelperName - 1 <= kMaxPath - 1) {
            snprintf(buf, size, "%.*s%s", (int)cut, program, kHelperName);
            if (OvPlat_IsFile(buf))
                return true;
        }
    }
    const char *prefix = Ov_GetExecPrefix();
    size_t len = strlen(prefix);
    // A prefix that already ends in a separator, such as a drive root, gets no second one; the
    // length test counts the extra character only when it is added.
    bool sep = len > 0 && is_separator(prefix[len - 1]);
    if (len + (sep ? 0 : 1) + sizeof kHelperName - 1 <= kMaxPath - 1) {
        snprintf(buf, size, "%s%s%s", prefix, sep ? "" : "\\", kHelperName);
        if (OvPlat_IsFile(buf))
            return true;
    }
    OvErr_Format(OvExc_RuntimeError,
                 "Can not locate '%s' which is needed for popen to work with your shell or "
                 "platform.",
                 kHelperName);
    return false;
}

// Starts the command through the command interpreter named by COMSPEC with the three given
// descriptors. The process handle, or -1 with an exception.
int start_command(const char *command, int in_fd, int out_fd, int err_fd)
{
    char *comspec = environment_value("COMSPEC");
    // Null has two causes. When memory ran out the MemoryError is already set and is kept;
    // otherwise the variable is missing and the RuntimeError says so.
    if (comspec == nullptr) {
        if (!OvErr_Occurred())
            OvErr_SetString(OvExc_RuntimeError,
                            "Cannot locate a COMSPEC environment variable to use as the shell");
        return -1;
    }
    // Only the file name of the interpreter is compared, without regard to case, so the directory
    // it lies in does not matter.
    const char *shell = strrchr(comspec, '\\');
    shell = shell != nullptr ? shell + 1 : comspec;
    char helper[kMaxPath + 16];
    // Only this shell is started through the helper program, which then receives the shell and the
    // command as its arguments; other shells are started directly.
    bool use_helper = strcasecmp(shell, "command.com") == 0;
    if (use_helper && !find_helper(helper, sizeof helper)) {
        OvMem_Free(comspec);
        return -1;
    }
    // The 5 is " /c " plus the ending null; the 3 is the two quotes around the helper and the
    // space after them. A change to either format below must change this sum too.
    size_t size = strlen(comspec) + strlen(command) + (use_helper ? strlen(helper) + 3 : 0) + 5;
    char *line = (char *)OvMem_Malloc(size);
    if (line == nullptr) {
        OvMem_Free(comspec);
        OvErr_NoMemory();
        return -1;
    }
    if (use_helper)
        snprintf(line, size, "\"%s\" %s%s%s", helper, comspec, " /c ", command);
    else
        snprintf(line, size, "%s%s%s", comspec, " /c ", command);
    OvMem_Free(comspec);
    int handle;
    // The handle is written only on success. The error, when there is one, is raised before the
    // line is freed because the line serves as the file name in the exception.
    bool ok = OvPlat_CreateProcess(line, in_fd, out_fd, err_fd, &handle);
    if (!ok)
        OvErr_SetFromWindowsErrWithFilename(0, line);
    OvMem_Free(line);
    return ok ? handle : -1;
}

// The file objects' close function: closing the last file of a call waits for its command,
// whose exit code becomes the result.
int popen_close(FILE *fp)
{
    // The stream's address is its key in the table.
    const volatile uintptr_t address = (uintptr_t)fp;
    // The address was taken first because the pointer may not be used once the stream is closed.
    // Closing comes before the wait, so a command reading from this pipe sees the end of its input
    // and can finish; waiting first could hang both sides.
    int result = fclose(fp);
    OvGILStateToken state = OvGILState_Ensure();
    // The file may close while an exception is on its way (a file released as a frame
    // unwinds): that exception is kept.
    OvObject *type, *value, *tb;
    OvErr_Fetch(&type, &value, &tb);
    // The table exists only while some command has registered files. A file without an entry, for
    // instance because the command failed to start, simply returns what fclose gave.
    if (_OvNt_PopenTable != nullptr) {
        OvObject *key = OvLong_FromVoidPtr((void *)address);
        OvObject *entry = key != nullptr ? OvDict_GetItem(_OvNt_PopenTable, key) : nullptr;
        // The entry is borrowed from the table, so it is used only before the key is deleted
        // below.
        if (entry != nullptr && OvList_Check(entry) && OvList_GET_SIZE(entry) == 2) {
            int handle = (int)OvInt_AsLong(OvList_GET_ITEM(entry, 0));
            Ov_long count = OvInt_AsLong(OvList_GET_ITEM(entry, 1));
            // The files of one call share one list. After popen3 it holds [handle, 3]: the first
            // close leaves 2, the second 1, both returning their fclose result, and the third
            // finds 1 and waits for the command.
            if (count > 1) {
                OvObject *left = OvInt_FromLong(count - 1);
                if (left != nullptr)
                    OvList_SetItem(entry, 1, left);
            } else {
                int code;
                // The wait hands back the handle it was given on success. The command's exit code
                // then replaces the zero from fclose.
                if (result != EOF && OvPlat_WaitProcess(handle, &code) == handle) {
                    result = code;
                } else {
                    if (result != EOF) {
                        // The wait's failure is a system error code, but the file object reports
                        // errno, so it is translated, with EINVAL when there is no counterpart.
                        int host = OvPlat_ErrnoToHost((int)OvPlat_GetLastError());
                        errno = host > 0 ? host : EINVAL;
                    } else {
                        // Never waited for: reaped when it ends.
                        OvPlat_ReleaseProcess(handle);
                    }
                    result = -1;
                }
            }
            // The key goes at every close, not just the last: a later stream may get the same
            // address and would otherwise be taken for a file of this command. Deleting the last
            // key also frees the shared list.
            OvDict_DelItem(_OvNt_PopenTable, key);
            if (OvDict_Size(_OvNt_PopenTable) == 0)
                Ov_CLEAR(_OvNt_PopenTable);
        }
        Ov_XDECREF(key);
    }
    // Puts back the exception that was pending on entry and drops any error raised by the table
    // work in between.
    OvErr_Restore(type, value, tb);
    OvGILState_Release(state);
    return result;
}

// A file object over the parent's end of a pipe, unbuffered, named by the command. Null with
// an exception (the descriptor is then closed).
OvObject *pipe_file(int fd, const char *mode, const char *command)
{
    // Takes over the descriptor: on success the stream owns it, and when no stream can be made it
    // is closed here. Callers therefore forget their copy before calling.
    FILE *fp = fdopen(fd, mode);
    if (fp == nullptr) {
        // close may change errno, and the exception should tell why fdopen failed.
        int err = errno;
        close(fd);
        errno = err;
        return _OvNt_ErrnoError();
    }
    OvObject *f = OvFile_FromFile(fp, command, mode, popen_close);
    // Without a buffer, what the script writes reaches the command at once instead of waiting for
    // a flush, which matters when the two sides answer each other.
    if (f != nullptr)
        OvFile_SetBufSize(f, 0);
    return f;
}

// Marks the descriptor as closed, so a second call does nothing. That lets popen_core sweep all
// six ends at its exit, whatever was closed or handed over before.
void close_fd(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// Kinds of popen call: 1 one file, 2 input and output, 3 with error output, 4 output and
// error output together.
OvObject *popen_core(const char *command, bool write_mode, bool binary, int kind)
{
    // In each pair [0] is the reading end and [1] the writing end. The parent keeps in[1], out[0]
    // and err[0]; the child gets in[0], out[1] and err[1]. A value of -1 means not open or no
    // longer owned here.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    OvObject *files[3] = {nullptr, nullptr, nullptr};
    int nfiles = 0;
    OvObject *result = nullptr;
    const char *rmode = binary ? "rb" : "r";
    const char *wmode = binary ? "wb" : "w";
    int handle;

    // Kind 4 makes no error pipe: the child's error output shares out[1], and err stays at -1.
    if (!OvPlat_CreatePipe(in) || !OvPlat_CreatePipe(out) ||
        (kind != 4 && !OvPlat_CreatePipe(err))) {
        _OvNt_WindowsError(0);
        goto done;
    }
    if (kind == 1) {
        // The end is set to -1 as it is handed to pipe_file, which owns it from then on, even if
        // it fails. Otherwise the sweep at the end would close a number that may by then belong to
        // another file.
        int fd = write_mode ? in[1] : out[0];
        (write_mode ? in[1] : out[0]) = -1;
        // The parent's end of the unused direction is closed at once: with mode "r" the command
        // finds its standard input already at its end.
        close_fd(write_mode ? &out[0] : &in[1]);
        close_fd(&err[0]);
        // The counter moves on even when the result is null, which does no harm because the exit
        // code skips null files.
        files[nfiles] = pipe_file(fd, write_mode ? wmode : rmode, command);
        if (files[nfiles++] == nullptr)
            goto done;
    } else {
        // The files are made in the order in which the caller receives them: input, output, then
        // error output for kind 3.
        int fd = in[1];
        in[1] = -1;
        files[nfiles] = pipe_file(fd, wmode, command);
        if (files[nfiles++] == nullptr)
            goto done;
        fd = out[0];
        out[0] = -1;
        files[nfiles] = pipe_file(fd, rmode, command);
        if (files[nfiles++] == nullptr)
            goto done;
        if (kind == 3) {
            fd = err[0];
            err[0] = -1;
            files[nfiles] = pipe_file(fd, rmode, command);
            if (files[nfiles++] == nullptr)
                goto done;
        } else {
            close_fd(&err[0]);
        }
    }

    // The command starts only after its files exist, so a failure to make them leaves no process
    // behind. If the start fails, the files close without a table entry and so wait for nothing.
    handle = start_command(command, in[0], out[1], kind == 4 ? out[1] : err[1]);
    if (handle < 0)
        goto done;

    // Every file of the call is registered, or none.
    {
        // One list goes in under every file's key, so the count is shared and drops whichever file
        // is closed first. The braces keep these variables out of the scope that the jumps to
        // `done` pass over, which C++ would not allow.
        OvObject *entry = Ov_BuildValue("[ii]", handle, nfiles);
        bool stored = entry != nullptr;
        // Made on demand, because popen_close drops the table when it becomes empty.
        if (stored && _OvNt_PopenTable == nullptr)
            stored = (_OvNt_PopenTable = OvDict_New()) != nullptr;
        int done_keys = 0;
        for (; stored && done_keys < nfiles; done_keys++) {
            OvObject *key = OvLong_FromVoidPtr(OvFile_AsFile(files[done_keys]));
            stored = key != nullptr && OvDict_SetItem(_OvNt_PopenTable, key, entry) == 0;
            Ov_XDECREF(key);
        }
        if (!stored) {
            // The loop above also counts the key that failed, so a deletion here may raise for a
            // key that is not there; the clear below removes that error too. The call still
            // succeeds: the files work, but closing them no longer gives the exit code.
            for (int i = 0; _OvNt_PopenTable != nullptr && i < done_keys; i++) {
                OvObject *key = OvLong_FromVoidPtr(OvFile_AsFile(files[i]));
                if (key != nullptr)
                    OvDict_DelItem(_OvNt_PopenTable, key);
                Ov_XDECREF(key);
            }
            OvErr_Clear();
            // Nobody waits for this command now.
            OvPlat_ReleaseProcess(handle);
        }
        Ov_XDECREF(entry);
    }

    // The child's ends belong to the child alone now.
    {
        // While the parent holds a copy of a writing end, reading from the command would not reach
        // the end after it exits. The ends are marked as gone before they are closed, so the exit
        // sweep does not close them twice.
        int ends[3] = {in[0], out[1], err[1]};
        in[0] = out[1] = err[1] = -1;
        bool closed = true;
        for (int fd : ends)
            if (fd >= 0 && close(fd) < 0)
                closed = false;
        if (!closed) {
            _OvNt_WindowsError(6);
            goto done;
        }
    }
    if (kind == 1) {
        // The reference moves to the caller; clearing the slot keeps the exit code from releasing
        // the file, which would close it.
        result = files[0];
        files[0] = nullptr;
    } else {
        // The tuple takes its own references and the ones held here are dropped below. If no tuple
        // can be made, dropping them closes the files.
        result = nfiles == 3 ? OvTuple_Pack(3, files[0], files[1], files[2])
                             : OvTuple_Pack(2, files[0], files[1]);
    }

done:
    // Success and failure both pass through here. Whatever was handed over is already -1 or null,
    // so only what is still owned is released.
    for (int *fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]})
        close_fd(fd);
    for (OvObject *f : files)
        Ov_XDECREF(f);
    return result;
}

// popen2, popen3 and popen4.
OvObject *popen_n(OvObject *args, const char *format, const char *fname, int kind)
{
    char *command;
    const char *mode = "t";
    int bufsize = -1;
    if (!OvArg_ParseTuple(args, format, &command, &mode, &bufsize))
        return nullptr;
    // Only the first character is looked at. The mode chooses text or binary for every file of the
    // call, since the directions are fixed.
    if (mode[0] != 't' && mode[0] != 'b') {
        OvErr_Format(OvExc_ValueError, "%s() arg 2 must be 't' or 'b'", fname);
        return nullptr;
    }
    // The argument is accepted for the sake of the signature, but only its default passes, because
    // pipe_file fixes the buffering.
    if (bufsize != -1) {
        OvErr_Format(OvExc_ValueError, "%s() arg 3 must be -1", fname);
        return nullptr;
    }
    // The write flag matters only to kind 1, so false is just a filler here.
    return popen_core(command, false, mode[0] == 'b', kind);
}

}  // namespace

// ---- the functions ----

const char nt_system_doc[] = "system(command) -> exit_status\n\n"
                             "Execute the command (a string) in a subshell.";

OvObject *nt_system(OvObject *, OvObject *args)
{
    char *command;
    if (!OvArg_ParseTuple(args, "s:system", &command))
        return nullptr;
    int sts;
    // The command may run for long, so other threads go on meanwhile. The string stays valid
    // because the argument tuple holds it.
    Ov_BEGIN_ALLOW_THREADS
    sts = OvPlat_ShellCommand(command);
    Ov_END_ALLOW_THREADS
    return OvInt_FromLong(sts);
}

const char nt_spawnv_doc[] = "spawnv(mode, path, args)\n\n"
                             "Execute the program 'path' in a new process.\n\n"
                             "  mode: mode of process creation\n"
                             "  path: path of executable file\n"
                             "  args: tuple or list of strings";

OvObject *nt_spawnv(OvObject *, OvObject *args)
{
    int mode;
    char *path = nullptr;
    OvObject *argv;
    if (!OvArg_ParseTuple(args, "ietO:spawnv", &mode, Ov_FileSystemDefaultEncoding, &path, &argv))
        return nullptr;
    // The parser allocated `path`; run_program frees it, whatever the outcome.
    return run_program("spawnv", mode, false, path, argv, nullptr);
}

const char nt_spawnve_doc[] = "spawnve(mode, path, args, env)\n\n"
                              "Execute the program 'path' in a new process.\n\n"
                              "  mode: mode of process creation\n"
                              "  path: path of executable file\n"
                              "  args: tuple or list of arguments\n"
                              "  env: dictionary of strings mapping to strings";

OvObject *nt_spawnve(OvObject *, OvObject *args)
{
    int mode;
    char *path = nullptr;
    OvObject *argv, *env;
    if (!OvArg_ParseTuple(args, "ietOO:spawnve", &mode, Ov_FileSystemDefaultEncoding, &path,
                          &argv, &env))
        return nullptr;
    // An env that is not a mapping, None included, is refused by run_program rather than read as
    // "inherit".
    return run_program("spawnve", mode, false, path, argv, env);
}

const char nt_execv_doc[] = "execv(path, args)\n\n"
                            "Execute an executable path with arguments, replacing current "
                            "process.\n\n"
                            "  path: path of executable file\n"
                            "  args: tuple or list of strings";

OvObject *nt_execv(OvObject *, OvObject *args)
{
    char *path = nullptr;
    OvObject *argv;
    if (!OvArg_ParseTuple(args, "etO:execv", Ov_FileSystemDefaultEncoding, &path, &argv))
        return nullptr;
    // The mode is not used when exec is true. On success this call does not return, so a result
    // reaches the script only as an exception.
    return run_program("execv", 0, true, path, argv, nullptr);
}

const char nt_execve_doc[] = "execve(path, args, env)\n\n"
                             "Execute a path with arguments and environment, replacing "
                             "current process.\n\n"
                             "  path: path of executable file\n"
                             "  args: tuple or list of arguments\n"
                             "  env: dictionary of strings mapping to strings";

OvObject *nt_execve(OvObject *, OvObject *args)
{
    char *path = nullptr;
    OvObject *argv, *env;
    if (!OvArg_ParseTuple(args, "etOO:execve", Ov_FileSystemDefaultEncoding, &path, &argv, &env))
        return nullptr;
    // The environment given replaces the current one as a whole; variables left out of the mapping
    // are not added here.
    return run_program("execve", 0, true, path, argv, env);
}

const char nt_popen_doc[] = "popen(command [, mode='r' [, bufsize]]) -> pipe\n\n"
                            "Open a pipe to/from a command returning a file object.";

OvObject *nt_popen(OvObject *, OvObject *args)
{
    char *command;
    const char *mode = "r";
    int bufsize = -1;
    if (!OvArg_ParseTuple(args, "s|si:popen", &command, &mode, &bufsize))
        return nullptr;
    // The second character picks binary: "rb" reads binary, while "r" and "rt" read text. For a
    // plain "r" that character is the ending null, so looking at it is within the string.
    if (mode[0] != 'r' && mode[0] != 'w') {
        OvErr_SetString(OvExc_ValueError, "popen() arg 2 must be 'r' or 'w'");
        return nullptr;
    }
    if (bufsize != -1) {
        OvErr_SetString(OvExc_ValueError, "popen() arg 3 must be -1");
        return nullptr;
    }
    return popen_core(command, mode[0] == 'w', mode[1] == 'b', 1);
}

const char nt_popen2_doc[] = "popen2(cmd [, mode [, bufsize]])\n\n"
                             "Open a pair of pipes to and from a command: (child_stdin, "
                             "child_stdout).";

OvObject *nt_popen2(OvObject *, OvObject *args)
{
    return popen_n(args, "s|si:popen2", "popen2", 2);
}

const char nt_popen3_doc[] = "popen3(cmd [, mode [, bufsize]])\n\n"
                             "Open pipes to and from a command: (child_stdin, child_stdout, "
                             "child_stderr).";

OvObject *nt_popen3(OvObject *, OvObject *args)
{
    return popen_n(args, "s|si:popen3", "popen3", 3);
}

const char nt_popen4_doc[] = "popen4(cmd [, mode [, bufsize]])\n\n"
                             "Open pipes to and from a command: (child_stdin, "
                             "child_stdout_and_stderr).";

OvObject *nt_popen4(OvObject *, OvObject *args)
{
    return popen_n(args, "s|si:popen4", "popen4", 4);
}

const char nt_waitpid_doc[] = "waitpid(pid, options) -> (pid, status << 8)\n\n"
                              "Wait for completion of a given process.  options is ignored.";

OvObject *nt_waitpid(OvObject *, OvObject *args)
{
    int pid, options;
    if (!OvArg_ParseTuple(args, "ii:waitpid", &pid, &options))
        return nullptr;
    // An exit code of 3 comes back as 768. With 0x01000002 the top byte drops out and 512 remains.
    // The shift is done unsigned so that a code with its high bit set is well defined.
    int status = 0, r;
    Ov_BEGIN_ALLOW_THREADS
    r = OvPlat_WaitProcess(pid, &status);
    Ov_END_ALLOW_THREADS
    if (r == -1)
        return _OvNt_ErrnoError();
    // Shifted within 32 bits: the exit code's top byte is lost.
    return Ov_BuildValue("ii", r, (int)((uint32_t)status << 8));
}

const char nt_kill_doc[] = "kill(pid, sig)\n\n"
                           "Kill a process with a signal: 0 and 1 send Ctrl-C and Ctrl-Break to "
                           "the process group pid; other values end the process with that exit "
                           "code.";

OvObject *nt_kill(OvObject *, OvObject *args)
{
    Ov_ulong pid, sig;
    if (!OvArg_ParseTuple(args, "kk:kill", &pid, &sig))
        return nullptr;
    // The two console events address a process group, any other value a single process. kill(pid,
    // 9) therefore ends the process with exit code 9; there is no signal for it to catch.
    bool ok = sig == OvPlat_CTRL_C_EVENT || sig == OvPlat_CTRL_BREAK_EVENT
                  ? OvPlat_ConsoleCtrlEvent(sig, pid)
                  : OvPlat_TerminateProcess(pid, sig);
    if (!ok)
        return _OvNt_WindowsError(0);
    Ov_RETURN_NONE;
}

const char nt_startfile_doc[] =
    "startfile(filepath [, operation])\n\n"
    "Start a file with its associated application.\n\n"
    "When \"operation\" is not specified or \"open\", this acts like double-clicking the file;\n"
    "\"print\", \"edit\" and \"explore\" name the other verbs an application may offer.\n"
    "startfile returns as soon as the application is started; it does not wait for it.";

OvObject *nt_startfile(OvObject *, OvObject *args)
{
    OvNt_Path path;
    Ov_UCS2 *wpath;
    char *operation = nullptr;
    // The unicode form is tried first. A failure here is not final: a byte string path lands in
    // the second parse, and arguments that are really wrong raise their error there.
    bool wide = OvArg_ParseTuple(args, "u|s:startfile", &wpath, &operation) != 0;
    if (wide && operation != nullptr) {
        // The wide call takes the verb as unicode: one that is not ASCII goes the byte way.
        OvObject *op = OvUnicode_DecodeASCII(operation, (Ov_ssize_t)strlen(operation), nullptr);
        wide = op != nullptr;
        Ov_XDECREF(op);
    }
    if (wide) {
        if (!path.set_wide(wpath))
            return nullptr;
    } else {
        // Drops the error of whichever attempt failed, the parse or the ASCII check, before
        // parsing afresh.
        OvErr_Clear();
        char *bytes = nullptr;
        // The first parse may have set this, and the second leaves it alone when no verb is given,
        // so it is reset to mean "default verb".
        operation = nullptr;
        if (!OvArg_ParseTuple(args, "et|s:startfile", Ov_FileSystemDefaultEncoding, &bytes,
                              &operation))
            return nullptr;
        path.set_bytes(bytes, true);
    }
    // The shell call reports success with a value above 32; anything up to that is a failure.
    intptr_t rc;
    Ov_ulong code;
    Ov_BEGIN_ALLOW_THREADS
    rc = OvPlat_ShellExecute(operation, path.host());
    // Read before the interpreter lock is taken back, since taking it may make system calls that
    // overwrite the last error.
    code = OvPlat_GetLastError();
    Ov_END_ALLOW_THREADS
    if (rc <= 32)
        return _OvNt_WindowsErrorPath(code, path);
    Ov_RETURN_NONE;
}

const char nt_getpid_doc[] = "getpid() -> pid\n\nReturn the current process id";

OvObject *nt_getpid(OvObject *, OvObject *) { return OvInt_FromLong(OvPlat_ProcessId()); }

const char nt_urandom_doc[] = "urandom(n) -> str\n\n"
                              "Return n random bytes suitable for cryptographic use.";

OvObject *nt_urandom(OvObject *, OvObject *args)
{
    Ov_ssize_t n;
    if (!OvArg_ParseTuple(args, "n:urandom", &n))
        return nullptr;
    if (n < 0) {
        OvErr_SetString(OvExc_ValueError, "negative argument not allowed");
        return nullptr;
    }
    // A null source gives a string of the right length with its content unset, to be filled in
    // place. That is allowed because nobody else has seen the string yet. For n of 0 it is
    // returned without asking for random bytes.
    OvObject *result = OvString_FromStringAndSize(nullptr, n);
    if (result == nullptr || n == 0)
        return result;
    // A partly filled string must not reach the script, so it is released and the error raised
    // instead.
    if (_OvOS_URandom(OvString_AS_STRING(result), n) < 0) {
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

const char nt_times_doc[] = "times() -> (utime, stime, cutime, cstime, elapsed_time)\n\n"
                            "Return a tuple of floating point numbers indicating process "
                            "times.";

OvObject *nt_times(OvObject *, OvObject *)
{
    uint64_t user, kernel;
    OvPlat_ProcessTimes(&user, &kernel);
    // The times count units of 100 nanoseconds, so 25000000 is 2.5 seconds. The halves are
    // converted apart: one step of the high half is 2^32 units, which is 429.4967296 seconds.
    auto seconds = [](uint64_t t) {
        return (double)(uint32_t)(t >> 32) * 429.4967296 + (double)(uint32_t)t * 1e-7;
    };
    // Child times and elapsed time are fixed at zero; they only fill the five places of the tuple.
    return Ov_BuildValue("ddddd", seconds(user), seconds(kernel), 0.0, 0.0, 0.0);
}

const char nt_exit_doc[] = "_exit(status)\n\nExit to the system with specified status, without "
                           "normal exit processing.";

OvObject *nt_exit(OvObject *, OvObject *args)
{
    int status;
    if (!OvArg_ParseTuple(args, "i:_exit", &status))
        return nullptr;
    // Ends the process without running exit handlers or flushing C streams, so buffered output is
    // lost. A bad argument has already returned with an exception.
    _exit(status);
}

const char nt_abort_doc[] = "abort() -> does not return!\n\n"
                            "Abort the interpreter immediately.  This 'dumps core' or otherwise "
                            "fails\nin the hardest way possible on the hosting operating "
                            "system.";

OvObject *nt_abort(OvObject *, OvObject *)
{
    // Does not return, so no result is needed; exit handlers are not run.
    abort();
}
