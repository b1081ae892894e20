// Shared by the fuzz targets: the interpreter starts once per process, before the first
// input, without site, the environment or compiled files; every input's exception is cleared
// after it; warnings raise, so that they take the error paths and print nothing.
#ifndef HALVET_FUZZ_H
#define HALVET_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "Orvane.h"

// An allocation too big to be had is a MemoryError for the library to raise, not a report.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Ov_NoSiteFlag = 1;
    Ov_IgnoreEnvironmentFlag = 1;
    Ov_DontWriteBytecodeFlag = 1;
    // The library's modules are found from the program's place, as for the front end.
    Ov_SetProgramName((*argv)[0]);
    OvSys_AddWarnOption("error");
    Ov_InitializeEx(0);
    return 0;
}

namespace fuzz {

// Drops a result and whatever exception the input raised.
inline void done(OvObject *result)
{
    Ov_XDECREF(result);
    OvErr_Clear();
}

// The input split at its first byte: a selector and the rest.
struct Input {
    unsigned selector;
    const char *data;
    size_t size;
    Input(const uint8_t *d, size_t n)
        : selector(n ? d[0] : 0), data((const char *)d + (n ? 1 : 0)), size(n ? n - 1 : 0)
    {
    }
    std::string text() const { return std::string(data, size); }
};

// Does a format text hold a run of seven digits or more (a width, a precision, a repeat count)?
// Such a number only asks for memory: a result that long, or MemoryError. Targets leave
// these inputs out.
inline bool asks_for_memory(const char *s, size_t n)
{
    size_t run = 0;
    for (size_t i = 0; i < n; i++) {
        run = s[i] >= '0' && s[i] <= '9' ? run + 1 : 0;
        if (run > 6)
            return true;
    }
    return false;
}

}  // namespace fuzz

#endif
