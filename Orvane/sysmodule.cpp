// The sys module and its native interface: attribute access by name, the standard streams,
// formatted writes that survive broken streams, sys.argv and sys.path, the warn options and
// the size query behind getsizeof.
#include "internal/core.h"
#include "platform/ovpaths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    if (file == nullptr || (OvFile_Check(file) && OvFile_AsFile(file) == fallback)) {
        format_to_stream(fallback, format, va);
    } else {
        // At most 1000 characters go through a stream object.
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

// The process-wide list of -W options; sys.warnoptions is this same list.
OvObject *warnoptions = nullptr;

// sys.argv when the caller gives no arguments.
char empty_arg[] = "";
char *default_argv[] = {empty_arg};

OvObject *sys_dict()
{
    OvThreadState *tstate = OvThreadState_GET();
    return tstate != nullptr ? tstate->interp->sysdict : nullptr;
}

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
            Ov_DECREF(list);
            return nullptr;
        }
        OvList_SET_ITEM(list, i, item);
    }
    return list;
}

// The directory entry that sys.path gets for a script: the directory of its full path, with
// its separator only at a drive's root or at the very start.
std::string script_directory(int argc, char **argv)
{
    if (argc < 1 || argv == nullptr || argv[0] == nullptr || strcmp(argv[0], "-c") == 0)
        return std::string();
    char full[260];
    const char *argv0 = OvPlat_FullPath(argv[0], full, sizeof full) ? full : argv[0];
    const char *p = strrchr(argv0, '\\');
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

OvObject *OvSys_GetObject(const char *name)
{
    OvObject *sd = sys_dict();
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

extern "C" {

int OvSys_SetObject(const char *name, OvObject *v)
{
    OvObject *sd = sys_dict();
    if (sd == nullptr) {
        OvErr_SetString(OvExc_SystemError, "lost sys module");
        return -1;
    }
    if (v == nullptr) {
        if (OvDict_GetItemString(sd, name) == nullptr)
            return 0;
        return OvDict_DelItemString(sd, name);
    }
    return OvDict_SetItemString(sd, name, v);
}

FILE *OvSys_GetFile(const char *name, FILE *def)
{
    OvObject *v = OvSys_GetObject(name);
    FILE *fp = nullptr;
    if (v != nullptr && OvFile_Check(v))
        fp = OvFile_AsFile(v);
    return fp != nullptr ? fp : def;
}

void OvSys_SetPath(const char *path)
{
    OvObject *list = OvList_New(0);
    if (list == nullptr)
        Ov_FatalError("can't create sys.path");
    const char *p = path;
    for (;;) {
        const char *end = strchr(p, ';');
        size_t n = end != nullptr ? (size_t)(end - p) : strlen(p);
        OvObject *item = OvString_FromStringAndSize(p, (Ov_ssize_t)n);
        if (item == nullptr || OvList_Append(list, item) != 0)
            Ov_FatalError("can't create sys.path");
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

void OvSys_SetArgv(int argc, char **argv) { OvSys_SetArgvEx(argc, argv, 1); }

void OvSys_ResetWarnOptions(void)
{
    if (warnoptions == nullptr || !OvList_Check(warnoptions))
        return;
    OvList_SetSlice(warnoptions, 0, OvList_GET_SIZE(warnoptions), nullptr);
}

void OvSys_AddWarnOption(const char *s)
{
    if (warnoptions == nullptr || !OvList_Check(warnoptions)) {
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

int OvSys_HasWarnOptions(void)
{
    return warnoptions != nullptr && OvList_Check(warnoptions) && OvList_GET_SIZE(warnoptions) > 0;
}

size_t _OvSys_GetSizeOf(OvObject *o)
{
    static OvObject *sizeof_name = nullptr;
    OvTypeObject *type = Ov_TYPE(o);
    if (OvType_Ready(type) < 0)
        return (size_t)-1;
    Ov_ssize_t size;
    if (OvInstance_Check(o)) {
        size = OvInstance_Type.tp_basicsize;
    } else {
        if (sizeof_name == nullptr) {
            sizeof_name = OvString_InternFromString("__sizeof__");
            if (sizeof_name == nullptr)
                return (size_t)-1;
        }
        OvObject *method = _OvType_Lookup(type, sizeof_name);
        if (method == nullptr) {
            if (!OvErr_Occurred())
                OvErr_Format(OvExc_TypeError, "Type %.100s doesn't define __sizeof__",
                             type->tp_name);
            return (size_t)-1;
        }
        OvDescrGetFunc get = Ov_TYPE(method)->tp_descr_get;
        if (get != nullptr) {
            method = get(method, o, (OvObject *)type);
            if (method == nullptr)
                return (size_t)-1;
        } else {
            Ov_INCREF(method);
        }
        OvObject *res = OvObject_CallFunctionObjArgs(method, nullptr);
        Ov_DECREF(method);
        if (res == nullptr)
            return (size_t)-1;
        size = OvInt_AsSsize_t(res);
        Ov_DECREF(res);
        if (size == -1 && OvErr_Occurred())
            return (size_t)-1;
    }
    if (size < 0) {
        OvErr_SetString(OvExc_ValueError, "__sizeof__() should return >= 0");
        return (size_t)-1;
    }
    if (OvType_IS_GC(type) && (type->tp_is_gc == nullptr || type->tp_is_gc(o)))
        return (size_t)size + sizeof(OvGC_Head);
    return (size_t)size;
}

const char *Ov_SubversionRevision(void) { return ""; }

const char *Ov_SubversionShortBranch(void) { return "unknown"; }

}  // extern "C"
