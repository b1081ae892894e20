// Shared by the files of the nt module: the module's process-wide state, the error forms,
// path arguments and the guard that keeps the C runtime's parameter checks from ending the
// process.
#ifndef OV_INTERNAL_NTMODULE_H
#define OV_INTERNAL_NTMODULE_H

#include <errno.h>
#include "Orvane.h"
#include "platform/crtfile.h"

extern "C" void initnt(void);

// The environ dict built from a narrow environment table (null-terminated "NAME=value"
// entries): entries without "=" are skipped, the first of a repeated name wins, names keep
// their case. New reference, or null with an exception when the dict cannot be made.
OvObject *_OvNt_BuildEnviron(const char *const *table);

// The popen process table (a dict, or null while no popen file is open). Touched only under
// the interpreter lock.
extern OvObject *_OvNt_PopenTable;

// Whether status results carry float times (process-wide, initially 1).
extern int _OvNt_FloatTimes;

// ---- errors ----

// The errno form: OSError (or exc) from the current errno, with the filename when given.
// Always null.
OvObject *_OvNt_ErrnoError(OvObject *exc = nullptr, OvObject *filename = nullptr);
// The Windows form: WindowsError from code (0: the thread's last error), with the filename
// when given. Always null.
OvObject *_OvNt_WindowsError(Ov_ulong code, OvObject *filename = nullptr);

// Installs the handler that ignores invalid parameters for the life of the guard and clears
// errno, so a C-runtime call given a bad descriptor fails with EBADF instead of ending the
// process. The previous handler comes back at the end.
class OvNt_IgnoreParameters {
public:
    OvNt_IgnoreParameters() : previous_(OvPlat_SetThreadInvalidParameterHandler(_Ov_IgnoreInvalidParameter))
    {
        errno = 0;
    }
    ~OvNt_IgnoreParameters() { OvPlat_SetThreadInvalidParameterHandler(previous_); }
    OvNt_IgnoreParameters(const OvNt_IgnoreParameters &) = delete;
    OvNt_IgnoreParameters &operator=(const OvNt_IgnoreParameters &) = delete;

private:
    OvPlat_InvalidParameterHandler previous_;
};

// ---- path arguments ----

// A path argument taken in the wide pass (a unicode string) or the byte pass (a byte string
// from "et", which the path then owns, or from "s", which it borrows). host() is the text
// handed to the layer: the byte string itself, or the UTF-8 form of the wide path (the ANSI
// code page is UTF-8, so both passes reach the same file).
class OvNt_Path {
public:
    OvNt_Path() = default;
    ~OvNt_Path();
    OvNt_Path(const OvNt_Path &) = delete;
    OvNt_Path &operator=(const OvNt_Path &) = delete;

    // Takes the units of the wide pass ("u": null-terminated) or of a unicode object ("U").
    // False with an exception when the host form cannot be made.
    bool set_wide(const Ov_UCS2 *units);
    bool set_wide(OvObject *unicode);
    // Takes the text of the byte pass: owned (from "et", released with OvMem_Free) or
    // borrowed (from "s").
    void set_bytes(char *text, bool owned);

    bool is_wide() const { return wide_ != nullptr; }
    const Ov_UCS2 *wide() const { return wide_; }
    Ov_ssize_t wide_length() const { return wide_len_; }
    const char *host() const;
    // The filename for an error: a unicode string of the wide path, else a byte string.
    // New reference, or null with any failure cleared.
    OvObject *filename() const;

private:
    const Ov_UCS2 *wide_ = nullptr;
    Ov_ssize_t wide_len_ = 0;
    OvObject *encoded_ = nullptr;  // str: the host form of the wide path
    char *bytes_ = nullptr;
    bool owned_ = false;
};

// The Windows form with the path as filename. Always null.
OvObject *_OvNt_WindowsErrorPath(Ov_ulong code, const OvNt_Path &path);

// ---- processes, pipes to commands, the shell (Modules/ntprocess.cpp) ----
// Each takes the module and its argument tuple (the ones without arguments: null); each
// doc string's first line is the function's signature.
OvObject *nt_system(OvObject *self, OvObject *args);
OvObject *nt_times(OvObject *self, OvObject *unused);
OvObject *nt_exit(OvObject *self, OvObject *args);
OvObject *nt_execv(OvObject *self, OvObject *args);
OvObject *nt_execve(OvObject *self, OvObject *args);
OvObject *nt_spawnv(OvObject *self, OvObject *args);
OvObject *nt_spawnve(OvObject *self, OvObject *args);
OvObject *nt_getpid(OvObject *self, OvObject *unused);
OvObject *nt_popen(OvObject *self, OvObject *args);
OvObject *nt_popen2(OvObject *self, OvObject *args);
OvObject *nt_popen3(OvObject *self, OvObject *args);
OvObject *nt_popen4(OvObject *self, OvObject *args);
OvObject *nt_startfile(OvObject *self, OvObject *args);
OvObject *nt_kill(OvObject *self, OvObject *args);
OvObject *nt_waitpid(OvObject *self, OvObject *args);
OvObject *nt_abort(OvObject *self, OvObject *unused);
OvObject *nt_urandom(OvObject *self, OvObject *args);
extern const char nt_system_doc[], nt_times_doc[], nt_exit_doc[], nt_execv_doc[],
    nt_execve_doc[], nt_spawnv_doc[], nt_spawnve_doc[], nt_getpid_doc[], nt_popen_doc[],
    nt_popen2_doc[], nt_popen3_doc[], nt_popen4_doc[], nt_startfile_doc[], nt_kill_doc[],
    nt_waitpid_doc[], nt_abort_doc[], nt_urandom_doc[];

#endif
