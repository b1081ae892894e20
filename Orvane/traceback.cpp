// Traceback entries, and the source lines shown beneath them.
#include "internal/core.h"
#include "internal/lineread.h"
#include "internal/traceback.h"

#include <cstring>

OV_SOURCE_FILE("Orvane\\traceback");

namespace {

// Opens a path written with "\" or "/" for binary reading.
FILE *open_source(const char *name)
{
    char path[4096];
    size_t len = strlen(name);
    if (len >= sizeof path)
        return nullptr;
    for (size_t k = 0; k <= len; k++)
        path[k] = name[k] == '\\' ? '/' : name[k];
    return fopen(path, "rb");
}

// The file's last path component looked for in each entry of sys.path, in order.
FILE *open_on_search_path(const char *filename)
{
    OvObject *path = OvSys_GetObject("path");
    if (path == nullptr || !OvList_Check(path))
        return nullptr;
    const char *tail = strrchr(filename, '\\');
    tail = tail != nullptr ? tail + 1 : filename;
    size_t taillen = strlen(tail);
    for (Ov_ssize_t i = 0; i < OvList_Size(path); i++) {
        OvObject *entry = OvList_GetItem(path, i);
        if (entry == nullptr) {
            OvErr_Clear();
            return nullptr;
        }
        if (!OvString_Check(entry))
            continue;
        size_t len = (size_t)OvString_GET_SIZE(entry);
        if (len + 1 + taillen >= 256 || strlen(OvString_AS_STRING(entry)) != len)
            continue;
        char name[256];
        memcpy(name, OvString_AS_STRING(entry), len);
        if (len > 0 && name[len - 1] != '\\')
            name[len++] = '\\';
        memcpy(name + len, tail, taillen + 1);
        if (FILE *fp = open_source(name))
            return fp;
    }
    return nullptr;
}

}  // namespace

int _Ov_DisplaySourceLine(OvObject *f, const char *filename, int lineno, int indent)
{
    if (filename == nullptr)
        return -1;
    FILE *fp = open_source(filename);
    if (fp == nullptr)
        fp = open_on_search_path(filename);
    if (fp == nullptr)
        return 0;
    if (lineno <= 0) {
        fclose(fp);
        return 0;
    }
    char linebuf[2000];
    _Ov_ReadSourceLine(fp, lineno, linebuf, sizeof linebuf);
    fclose(fp);
    const char *p = linebuf;
    while (*p == ' ' || *p == '\t' || *p == '\014')
        p++;

    int err = 0;
    while (indent > 0 && err == 0) {
        char spaces[11] = "          ";
        int n = indent > 10 ? 10 : indent;
        spaces[n] = '\0';
        err = OvFile_WriteString(spaces, f);
        indent -= n;
    }
    if (err == 0)
        err = OvFile_WriteString(p, f);
    if (err == 0 && strchr(p, '\n') == nullptr)
        err = OvFile_WriteString("\n", f);
    return err;
}

extern "C" {

// Collected, not subclassable, with no constructor reachable from the language.
OvTypeObject OvTraceBack_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "traceback",
    .tp_basicsize = sizeof(OvTracebackObject),
    .tp_itemsize = 0,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
};

}  // extern "C"
