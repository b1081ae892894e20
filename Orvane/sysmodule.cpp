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

// Writes text to the stream object, or to the C stream when that fails.
void write_text(const char *text, OvObject *file, FILE *fallback)
{
    if (OvFile_WriteString(text, file) != 0) {
        OvErr_Clear();
        fputs(text, fallback);
    }
}

void write_formatted(const char *name, FILE *fallback, const char *format, va_list va)
{
    OvObject *type, *value, *tb;
    OvErr_Fetch(&type, &value, &tb);
    OvObject *file = OvSys_GetObject(name);
    if (file == nullptr) {
        format_to_stream(fallback, format, va);
    } else {
        // At most 1000 characters go through a stream object. (A file object over the
        // process's own C stream is written directly once file objects expose their stream.)
        char buffer[1001];
        int written = OvOS_vsnprintf(buffer, sizeof buffer, format, va);
        Ov_INCREF(file);  // a write may replace the sys attribute
        write_text(buffer, file, fallback);
        if (written < 0 || (size_t)written >= sizeof buffer)
            write_text("... truncated", file, fallback);
        Ov_DECREF(file);
    }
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
