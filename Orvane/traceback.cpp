// Traceback entries, and the source lines shown beneath them.
#include "internal/core.h"
#include "internal/lineread.h"
#include "internal/traceback.h"

#include <cstddef>
#include <cstring>
#include <sys/stat.h>

// Builds a chain of traceback entries and prints it with the matching source lines.
// OvTraceBack_Here puts a new entry at the front of the thread's pending_traceback, so the head of
// the chain is the frame added last and the tail the one added first. OvTraceBack_Print walks from
// head to tail and hands entries to print_entry, which passes the source row to
// _Ov_DisplaySourceLine. Write errors travel back as a nonzero int, and the first one stops the
// printing.
OV_SOURCE_FILE("Orvane\\traceback");

namespace {

// Opens a path written with "\" or "/" for binary reading. A directory (which this host
// lets fopen open) counts as not found.
FILE *open_source(const char *name)
{
    char path[4096];
    size_t len = strlen(name);
    if (len >= sizeof path)
        return nullptr;
    // Running to k == len copies the terminating NUL as well, which the length test above leaves
    // room for.
    for (size_t k = 0; k <= len; k++)
        path[k] = name[k] == '\\' ? '/' : name[k];
    FILE *fp = fopen(path, "rb");
    struct stat st;
    if (fp != nullptr && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(fp);
        return nullptr;
    }
    return fp;
}

// Names such as "<string>" or "<stdin>" stand for sources that are no files.
bool pseudo_file_name(const char *name)
{
    // Without the length test a lone "<" would reach index 0 for both ends and be read twice.
    size_t len = strlen(name);
    return len >= 2 && name[0] == '<' && name[len - 1] == '>';
}

// The file's last path component looked for in each entry of sys.path, in order.
FILE *open_on_search_path(const char *filename)
{
    OvObject *path = OvSys_GetObject("path");
    if (path == nullptr || !OvList_Check(path))
        return nullptr;
    // For "lib\a.ov" the tail is "a.ov"; a name without a backslash is used whole.
    const char *tail = strrchr(filename, '\\');
    tail = tail != nullptr ? tail + 1 : filename;
    size_t taillen = strlen(tail);
    for (Ov_ssize_t i = 0; i < OvList_Size(path); i++) {
        OvObject *entry = OvList_GetItem(path, i);
        // The lookup error is dropped because a source that can't be found is no failure for the
        // caller.
        if (entry == nullptr) {
            OvErr_Clear();
            return nullptr;
        }
        if (!OvString_Check(entry))
            continue;
        size_t len = (size_t)OvString_GET_SIZE(entry);
        // Room is needed for the entry, a separator, the tail and a NUL: 200 + 1 + 54 gives 255,
        // which passes and fills all 256 bytes. The strlen comparison skips entries with an
        // embedded NUL, which would be cut short as a path.
        if (len + 1 + taillen >= 256 || strlen(OvString_AS_STRING(entry)) != len)
            continue;
        char name[256];
        memcpy(name, OvString_AS_STRING(entry), len);
        // An empty entry gets no separator, so the bare tail is opened relative to the current
        // directory.
        if (len > 0 && name[len - 1] != '\\')
            name[len++] = '\\';
        memcpy(name + len, tail, taillen + 1);
        if (FILE *fp = open_source(name))
            return fp;
    }
    return nullptr;
}

}  // namespace

// Returns 0 when there is nothing to show (pseudo name, no file, line below 1), -1 for a null
// filename, and otherwise the result of the writes.
int _Ov_DisplaySourceLine(OvObject *f, const char *filename, int lineno, int indent)
{
    if (filename == nullptr)
        return -1;
    if (pseudo_file_name(filename))
        return 0;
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
    // Spaces go out in runs of at most 10: an indent of 25 is written as 10, 10 and 5.
    while (indent > 0 && err == 0) {
        char spaces[11] = "          ";
        int n = indent > 10 ? 10 : indent;
        spaces[n] = '\0';
        err = OvFile_WriteString(spaces, f);
        indent -= n;
    }
    if (err == 0)
        err = OvFile_WriteString(p, f);
    // Text read without a newline gets one here, so that later output starts on a row of its own.
    if (err == 0 && strchr(p, '\n') == nullptr)
        err = OvFile_WriteString("\n", f);
    return err;
}

namespace {

inline OvTracebackObject *as_tb(OvObject *op) { return (OvTracebackObject *)op; }

void tb_dealloc(OvObject *self)
{
    OvTracebackObject *tb = as_tb(self);
    OvObject_GC_UnTrack(tb);
    // Releasing tb_next can free the next entry, and so on down the chain; the trashcan keeps that
    // nesting from using up the native stack.
    Ov_TRASHCAN_SAFE_BEGIN(tb)
    Ov_XDECREF(tb->tb_next);
    Ov_XDECREF(tb->tb_frame);
    OvObject_GC_Del(tb);
    Ov_TRASHCAN_SAFE_END(tb)
}

// Both fields are owned references and can be part of a cycle, for instance when a frame's local
// variable holds its own traceback.
int tb_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_tb(self)->tb_next);
    Ov_VISIT(as_tb(self)->tb_frame);
    return 0;
}

int tb_clear(OvObject *self)
{
    Ov_CLEAR(as_tb(self)->tb_next);
    Ov_CLEAR(as_tb(self)->tb_frame);
    return 0;
}

// Read-only members keep scripts from relinking tb_next, so the chain stays free of loops and the
// walks in OvTraceBack_Print end.
OvMemberDef tb_memberlist[] = {
    {"tb_next", T_OBJECT, offsetof(OvTracebackObject, tb_next), READONLY, nullptr},
    {"tb_frame", T_OBJECT, offsetof(OvTracebackObject, tb_frame), READONLY, nullptr},
    {"tb_lasti", T_INT, offsetof(OvTracebackObject, tb_lasti), READONLY, nullptr},
    {"tb_lineno", T_INT, offsetof(OvTracebackObject, tb_lineno), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The limit on printed entries: sys.tracebacklimit when it is an int, else 1000.
Ov_long print_limit()
{
    OvObject *limit = OvSys_GetObject("tracebacklimit");
    if (limit != nullptr && OvInt_Check(limit))
        return OvInt_AsLong(limit);
    return 1000;
}

// One entry: its "File" line and the source line under it.
int print_entry(OvTracebackObject *tb, OvObject *f)
{
    OvCodeObject *co = tb->tb_frame->f_code;
    const char *filename = OvString_AsString(co->co_filename);
    if (filename == nullptr)
        return -1;
    const char *name = OvString_AsString(co->co_name);
    if (name == nullptr)
        return -1;
    char linebuf[2000];
    // The 500-character caps keep both names plus the fixed text and the number within the 2000
    // bytes.
    OvOS_snprintf(linebuf, sizeof linebuf, "  File \"%.500s\", line %d, in %.500s\n", filename,
                  tb->tb_lineno, name);
    int err = OvFile_WriteString(linebuf, f);
    if (err == 0)
        err = _Ov_DisplaySourceLine(f, filename, tb->tb_lineno, 4);
    return err;
}

}  // namespace

extern "C" {

// Collected, not subclassable, with no constructor reachable from the language.
OvTypeObject OvTraceBack_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "traceback",
    .tp_basicsize = sizeof(OvTracebackObject),
    .tp_itemsize = 0,
    .tp_dealloc = tb_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = tb_traverse,
    .tp_clear = tb_clear,
    .tp_members = tb_memberlist,
};

int OvTraceBack_Here(OvFrameObject *frame)
{
    OvThreadState *tstate = _OvThreadState_Current;
    OvObject *oldtb = tstate->pending_traceback;
    if ((oldtb != nullptr && !OvTraceBack_Check(oldtb)) || frame == nullptr ||
        !OvFrame_Check(frame)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    OvTracebackObject *tb = OvObject_GC_New(OvTracebackObject, &OvTraceBack_Type);
    if (tb == nullptr)
        return -1;
    // The new entry takes its own reference to the old head; the one the thread state held is
    // dropped at the end, after pending_traceback has moved to the new entry.
    Ov_XINCREF(oldtb);
    tb->tb_next = (OvTracebackObject *)oldtb;
    Ov_INCREF(frame);
    tb->tb_frame = frame;
    // Position and line are copied now because the frame's own values change if it goes on
    // running.
    tb->tb_lasti = frame->f_lasti;
    tb->tb_lineno = OvFrame_GetLineNumber(frame);
    // Tracking waits until the fields are filled, since the collector may traverse the entry from
    // here on.
    OvObject_GC_Track(tb);
    tstate->pending_traceback = (OvObject *)tb;
    Ov_XDECREF(oldtb);
    return 0;
}

int OvTraceBack_Print(OvObject *v, OvObject *f)
{
    if (v == nullptr)
        return 0;
    if (!OvTraceBack_Check(v)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    Ov_long limit = print_limit();
    if (limit <= 0)
        return 0;
    int err = OvFile_WriteString("Traceback (most recent call last):\n", f);
    if (err != 0)
        return err;
    // The entries are counted first so that a limit keeps the tail of the chain. With 5 entries
    // and a limit of 2, depths 5, 4 and 3 are skipped and 2 and 1 are printed.
    Ov_long depth = 0;
    for (OvTracebackObject *tb = as_tb(v); tb != nullptr; tb = tb->tb_next)
        depth++;
    for (OvTracebackObject *tb = as_tb(v); tb != nullptr && err == 0; tb = tb->tb_next) {
        if (depth <= limit)
            err = print_entry(tb, f);
        depth--;
        // Checked for skipped entries too, so an interrupt can end the walk over a long chain.
        if (err == 0)
            err = OvErr_CheckSignals();
    }
    return err;
}

}  // extern "C"
