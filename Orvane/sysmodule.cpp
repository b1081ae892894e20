// The sys module's native interface: attribute lookup and formatted writes to its streams.
#include "internal/core.h"

#include <cstdio>
#include <cstdlib>

OV_SOURCE_FILE("Orvane\\sysmodule");

namespace {

// Formats with the library's own formatter (the C runtime's conventions) straight to a C
// stream, however long the text is.
void format_to_stream(FILE *stream, const char *format, va_list va)
{
    char small[1001];
    va_list copy;
    va_copy(copy, va);
    int n = OvOS_vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n >= 0 && (size_t)n < sizeof small) {
        fputs(small, stream);
        return;
    }
    // Grow until the text fits; the formatter only says that it did not.
    for (size_t size = 4096; size <= ((size_t)1 << 30); size *= 2) {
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

void write_formatted(const char *name, FILE *fallback, const char *format, va_list va)
{
    OvObject *type, *value, *tb;
    OvErr_Fetch(&type, &value, &tb);
    // Without sys.<name> the text goes straight to the C stream. A stream object is to be
    // written through the file object's interface; until that exists it gets the C stream too.
    (void)name;
    format_to_stream(fallback, format, va);
    OvErr_Restore(type, value, tb);
}

}  // namespace

extern "C" {

OvObject *OvSys_GetObject(const char *name)
{
    OvThreadState *tstate = OvThreadState_GET();
    OvObject *sd = tstate != nullptr ? tstate->interp->sysdict : nullptr;
    if (sd == nullptr)
        return nullptr;
    OvObject *type, *value, *tb;
    OvErr_Fetch(&type, &value, &tb);
    OvObject *v = OvDict_GetItemString(sd, name);
    OvErr_Restore(type, value, tb);
    return v;
}

void OvSys_WriteStdout(const char *format, ...)
{
    va_list va;
    va_start(va, format);
    write_formatted("stdout", stdout, format, va);
    va_end(va);
}

void OvSys_WriteStderr(const char *format, ...)
{
    va_list va;
    va_start(va, format);
    write_formatted("stderr", stderr, format, va);
    va_end(va);
}

}  // extern "C"
