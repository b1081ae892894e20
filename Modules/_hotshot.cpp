// The _hotshot module: a profiler that writes one compact record per function entry, exit
// and (optionally) line to a log file, and a reader that yields the log's events back.
//
// Log records: the low two bits of a record's first byte are its kind (ENTER, EXIT, LINENO)
// and the byte's bits 2-6 the low bits of its first value; kind 3 makes the whole byte name
// the record. Integers are packed 7 bits a byte, low group first, bit 7 set when more follow.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "frameobject.h"
#include "internal/core.h"
#include "internal/modinit.h"
#include "ovversion.h"
#include "platform/ovclock.h"
#include "structmember.h"

// Records interpreter events in a compact binary log and decodes such logs again. On the writing
// side, new_profiler opens the file and writes a header, do_start installs an interpreter hook,
// the hook packs each event into a memory buffer, and do_stop removes the hook and flushes. On the
// reading side, hotshot_logreader takes in the leading information records, and logreader_iternext
// then returns one tuple per event. Both sides have to agree on the order and packing of fields,
// and on the two timing flags, because a record does not say whether it holds a time. In either
// object a null logfp means closed.
OV_SOURCE_FILE("Modules\\_hotshot");

namespace {

// The last five values all have both low bits set, as in 0x13 & 3 == 3, so the reader can tell
// them from the three short kinds by those two bits alone.
enum {
    WHAT_ENTER = 0x00,
    WHAT_EXIT = 0x01,
    WHAT_LINENO = 0x02,
    WHAT_OTHER = 0x03,
    WHAT_ADD_INFO = 0x13,
    WHAT_DEFINE_FILE = 0x23,
    WHAT_LINE_TIMES = 0x33,
    WHAT_DEFINE_FUNC = 0x43,
    WHAT_FRAME_TIMES = 0x53,
};

constexpr int BUFFERSIZE = 10240;

// The module's revision keyword holds no digit, so the version text is empty.
const char revision_keyword[] = "$Revision$";

// Created by init_hotshot; both object types raise it for calls made in the wrong state.
OvObject *ProfilerError;

// Process-wide calibration: the counter frequency and the smallest observed step.
Ov_longlong frequency = 0;
// Zero also means "not measured yet", which is what calibrate_if_needed tests.
uint32_t counter_step = 0;

Ov_longlong read_counter()
{
    Ov_longlong v = 0;
    OvPlat_QueryPerformanceCounter(&v);
    return v;
}

// Spins until the counter moves and takes the difference as its step, so the loop lasts about one
// tick.
void calibrate()
{
    OvPlat_QueryPerformanceFrequency(&frequency);
    Ov_longlong t1 = read_counter(), t2;
    do {
        t2 = read_counter();
    } while (t1 == t2);
    counter_step = (uint32_t)(t2 - t1);
}

void calibrate_if_needed()
{
    // Runs once per process. Each round overwrites the step, so the value of the third one stays.
    if (counter_step == 0)
        for (int i = 0; i < 3; i++)
            calibrate();
}

std::string version_text()
{
    // The version is the text from the first digit up to the next space, or to the end of the
    // string if no space follows: "$Revision: 12.3 $" would give "12.3".
    const char *p = revision_keyword;
    while (*p != '\0' && !(*p >= '0' && *p <= '9'))
        p++;
    const char *end = strchr(p, ' ');
    return end == nullptr ? std::string(p) : std::string(p, end);
}

// ---- the profiler (log writer) ----

struct ProfilerObject {
    OvObject_HEAD
    OvObject *filemap;      // file name -> (file number, {first line: function name})
    OvObject *logfilename;  // the str given at creation
    // Number of bytes waiting in buffer, and so the position of the next write.
    int index;
    unsigned char buffer[BUFFERSIZE];
    // Null before the file is opened and after it is closed.
    FILE *logfp;
    // Fixed at creation. It decides which of the interpreter's two hooks is used, so installing
    // and removing always address the same one.
    int lineevents;
    int linetimings;
    int frametimings;
    // Nonzero while the hook is installed.
    int active;
    // Number for the next new file; it goes up by one for each file entered in filemap.
    int next_fileno;
    // A performance counter reading, not a time of day: the point from which the next time
    // difference is counted.
    Ov_longlong prev_timeofday;
};

int tracer_callback(OvObject *self, OvFrameObject *frame, int what, OvObject *arg);

// Removes the hook without writing.
void remove_hook(ProfilerObject *self)
{
    if (!self->active)
        return;
    // The flag is cleared here and nowhere else once profiling has begun, so a second call returns
    // at once and cannot remove a hook that someone else has installed since.
    self->active = 0;
    if (self->lineevents)
        OvEval_SetTrace(nullptr, nullptr);
    else
        OvEval_SetProfile(nullptr, nullptr);
}

// Writes the buffer out; -1 with IOError set (and profiling stopped) when the stream fails.
int flush_data(ProfilerObject *self)
{
    if (self->index == 0)
        return 0;
    size_t written = fwrite(self->buffer, 1, (size_t)self->index, self->logfp);
    // Writing nothing at all counts as failure; a short write does not, and the rest is kept.
    bool failed = written == 0;
    if (!failed) {
        if ((int)written < self->index) {
            // With 100 bytes waiting and 60 written, the last 40 move to the front and index
            // becomes 40, so the next record continues the stream without a gap.
            memmove(self->buffer, self->buffer + written, (size_t)self->index - written);
            self->index -= (int)written;
        } else {
            self->index = 0;
        }
        failed = fflush(self->logfp) != 0;
    }
    if (failed) {
        // The error is taken from errno first, before removing the hook can run other code that
        // changes it. Without the hook, a broken file does not raise the same error at every later
        // event.
        OvErr_SetFromErrnoWithFilenameObject(OvExc_IOError, self->logfilename);
        remove_hook(self);
        return -1;
    }
    return 0;
}

// Room for n more bytes of a record: flushes when the worst case reaches the end.
inline int need(ProfilerObject *self, size_t n)
{
    // With 10230 bytes waiting, a request for 16 flushes first. The callers pass the largest size
    // their record can have, so the packing functions need no check for each byte.
    if ((size_t)self->index + n >= BUFFERSIZE)
        return flush_data(self);
    return 0;
}

// 300 becomes 0xAC 0x02: the low seven bits are 44, marked with bit 7 because 2 is left over. Zero
// still writes one byte, and a 32-bit value takes at most five.
inline void put_packed(ProfilerObject *self, uint32_t value)
{
    do {
        unsigned char b = value & 0x7F;
        value >>= 7;
        if (value != 0)
            b |= 0x80;
        self->buffer[self->index++] = b;
    } while (value != 0);
}

// The first value of an ENTER, EXIT or LINENO record, sharing its byte with the kind.
inline void put_modified_packed(ProfilerObject *self, int value, int kind)
{
    uint32_t v = (uint32_t)value;
    unsigned char b = (unsigned char)(((v & 0x1F) << 2) | (unsigned)kind);
    v >>= 5;
    if (v != 0)
        b |= 0x80;
    self->buffer[self->index++] = b;
    // Skipped when nothing is left, since put_packed would write a zero byte that the reader would
    // take for the start of the next record.
    if (v != 0)
        put_packed(self, v);
}

// A string that cannot fit the buffer even when it is empty. Checked before any byte of its
// record is written, so that a refused record leaves no part of itself in the log.
bool too_large(size_t len)
{
    // The 5 is the longest packed form of the length, so the longest string accepted has 10234
    // bytes.
    if (len + 5 >= BUFFERSIZE) {
        OvErr_SetString(OvExc_ValueError, "string too large for internal buffer");
        return true;
    }
    return false;
}

// Writes the packed length and then the bytes, without a terminator. It may flush in the middle of
// a record, which does no harm because the file is one continuous stream.
int put_string(ProfilerObject *self, const char *s, size_t len)
{
    if (need(self, len + 5) < 0)
        return -1;
    // A flush may have written only part of the buffer, so the room is checked again before the
    // copy.
    if ((size_t)self->index + len + 5 >= BUFFERSIZE) {
        OvErr_SetString(OvExc_ValueError, "string too large for internal buffer");
        return -1;
    }
    put_packed(self, (uint32_t)len);
    memcpy(self->buffer + self->index, s, len);
    self->index += (int)len;
    return 0;
}

int pack_add_info(ProfilerObject *self, const char *key, const char *value)
{
    size_t len1 = strlen(key), len2 = strlen(value);
    // Both strings are checked before the kind byte is written; a refusal at the second one would
    // otherwise leave half a record behind.
    if (too_large(len1) || too_large(len2))
        return -1;
    // One kind byte and two packed lengths of up to five bytes each make the 11.
    if (need(self, len1 + len2 + 11) < 0)
        return -1;
    self->buffer[self->index++] = WHAT_ADD_INFO;
    if (put_string(self, key, len1) < 0)
        return -1;
    return put_string(self, value, len2);
}

int pack_define_file(ProfilerObject *self, int fileno, const char *name)
{
    size_t len = strlen(name);
    if (too_large(len))
        return -1;
    // Again 11: the kind byte, the file number and the length. pack_define_func adds a line number
    // and so asks for 16.
    if (need(self, len + 11) < 0)
        return -1;
    self->buffer[self->index++] = WHAT_DEFINE_FILE;
    put_packed(self, (uint32_t)fileno);
    return put_string(self, name, len);
}

int pack_define_func(ProfilerObject *self, int fileno, int lineno, const char *name)
{
    size_t len = strlen(name);
    if (too_large(len))
        return -1;
    if (need(self, len + 16) < 0)
        return -1;
    self->buffer[self->index++] = WHAT_DEFINE_FUNC;
    put_packed(self, (uint32_t)fileno);
    put_packed(self, (uint32_t)lineno);
    return put_string(self, name, len);
}

// The flag is stored as one raw byte rather than a packed integer, and logreader_iternext reads it
// back with a single fgetc.
int pack_flag_record(ProfilerObject *self, unsigned char what, int flag)
{
    if (need(self, 2) < 0)
        return -1;
    self->buffer[self->index++] = what;
    self->buffer[self->index++] = (unsigned char)flag;
    return 0;
}

// The field order of file number, line and optional time is what the reader expects. The time is
// there only with frametimings, which the header announces in its FRAME_TIMES record.
int pack_enter(ProfilerObject *self, int fileno, int tdelta, int lineno)
{
    if (need(self, 16) < 0)
        return -1;
    put_modified_packed(self, fileno, WHAT_ENTER);
    put_packed(self, (uint32_t)lineno);
    if (self->frametimings)
        put_packed(self, (uint32_t)tdelta);
    return 0;
}

int pack_exit(ProfilerObject *self, int tdelta)
{
    if (need(self, 6) < 0)
        return -1;
    // Without timings the bare kind byte is written. Its value bits are zero, so the reader, which
    // decodes a value for every EXIT, gets 0 and stays in step.
    if (self->frametimings)
        put_modified_packed(self, tdelta, WHAT_EXIT);
    else
        self->buffer[self->index++] = WHAT_EXIT;
    return 0;
}

// Carries no file number; a reader has to work out the file from the ENTER and EXIT records around
// it.
int pack_lineno(ProfilerObject *self, int lineno)
{
    if (need(self, 6) < 0)
        return -1;
    put_modified_packed(self, lineno, WHAT_LINENO);
    return 0;
}

int pack_lineno_tdelta(ProfilerObject *self, int lineno, int tdelta)
{
    if (need(self, 11) < 0)
        return -1;
    put_modified_packed(self, lineno, WHAT_LINENO);
    put_packed(self, (uint32_t)tdelta);
    return 0;
}

// Counter ticks since the previous reading, truncated to 32 bits; a negative difference is 0
// and keeps the previous reading.
int get_tdelta(ProfilerObject *self)
{
    Ov_longlong now = read_counter();
    // Only the low 32 bits of the difference count: 0x100000005 ticks come out as 5, and
    // 0x80000000 turns negative and is reported as 0.
    int tdelta = (int)(int32_t)(uint32_t)(uint64_t)(now - self->prev_timeofday);
    if (tdelta < 0)
        return 0;
    // Every timed event moves the base forward, so each time covers the stretch since the previous
    // timed event of either kind, not since the start.
    self->prev_timeofday = now;
    return tdelta;
}

// The number of the code object's file, defining the file and the function on first sight.
int get_fileno(ProfilerObject *self, OvCodeObject *fcode)
{
    OvObject *filename = fcode->co_filename;
    // Borrowed from the dict, as are the tuple's members below; filemap keeps them alive.
    OvObject *obj = OvDict_GetItem(self->filemap, filename);
    int fileno;
    OvObject *dict;
    if (obj == nullptr) {
        dict = OvDict_New();
        if (dict == nullptr)
            return -1;
        fileno = self->next_fileno;
        // The N format hands the dict's reference to the tuple, so dict is not released here even
        // on failure.
        obj = Ov_BuildValue("iN", fileno, dict);
        if (obj == nullptr)
            return -1;
        int r = OvDict_SetItem(self->filemap, filename, obj);
        // filemap now holds the tuple, which in turn keeps dict valid for the rest of the
        // function.
        Ov_DECREF(obj);
        if (r < 0)
            return -1;
        // Counted up only after the entry is stored, so a failed insertion does not use up a
        // number.
        self->next_fileno++;
        if (pack_define_file(self, fileno, OvString_AsString(filename)) < 0)
            return -1;
    } else {
        fileno = (int)OvInt_AsLong(OvTuple_GET_ITEM(obj, 0));
        dict = OvTuple_GET_ITEM(obj, 1);
    }
    // Functions are told apart within a file by their first line. Two code objects that start on
    // the same line, such as two lambdas, share the name that was seen first.
    OvObject *line = OvInt_FromLong(fcode->co_firstlineno);
    if (line == nullptr) {
        // Without memory for the key, the definition is left out and the event is still recorded
        // under its file number.
        OvErr_Clear();
        return fileno;
    }
    OvObject *name = OvDict_GetItem(dict, line);
    if (name == nullptr) {
        // The record goes into the buffer before the name is remembered, so a definition that
        // could not be written is tried again at the next call.
        if (pack_define_func(self, fileno, fcode->co_firstlineno,
                             OvString_AsString(fcode->co_name)) < 0 ||
            OvDict_SetItem(dict, line, fcode->co_name) < 0) {
            Ov_DECREF(line);
            return -1;
        }
    }
    Ov_DECREF(line);
    return fileno;
}

// The hook used without line events; tracer_callback also passes its other events on to it. Events
// other than call and return write nothing.
int profiler_callback(OvObject *op, OvFrameObject *frame, int what, OvObject *)
{
    ProfilerObject *self = (ProfilerObject *)op;
    switch (what) {
    case OvTrace_CALL: {
        // Comes before the ENTER record because it may add the DEFINE_FILE and DEFINE_FUNC records
        // that a reader needs in order to interpret the file number.
        int fileno = get_fileno(self, frame->f_code);
        if (fileno < 0)
            return -1;
        int tdelta = self->frametimings ? get_tdelta(self) : 0;
        return pack_enter(self, fileno, tdelta, frame->f_code->co_firstlineno);
    }
    case OvTrace_RETURN:
        // The counter is read even without frame timings; pack_exit then leaves the value out.
        return pack_exit(self, get_tdelta(self));
    default:
        return 0;
    }
}

int tracer_callback(OvObject *op, OvFrameObject *frame, int what, OvObject *arg)
{
    ProfilerObject *self = (ProfilerObject *)op;
    if (what != OvTrace_LINE)
        return profiler_callback(op, frame, what, arg);
    int lineno = OvFrame_GetLineNumber(frame);
    // Reading the counter here also moves the base for ENTER and EXIT. Without line timings the
    // base stays put, and the time spent on lines goes to the next frame event.
    if (self->linetimings)
        return pack_lineno_tdelta(self, lineno, get_tdelta(self));
    return pack_lineno(self, lineno);
}

void do_start(ProfilerObject *self)
{
    self->active = 1;
    // Set before the hook goes in, so the first event measures from here and not from an earlier
    // session or from zero.
    self->prev_timeofday = read_counter();
    if (self->lineevents)
        OvEval_SetTrace(tracer_callback, (OvObject *)self);
    else
        OvEval_SetProfile(profiler_callback, (OvObject *)self);
}

// Stops and flushes; -1 with the flush's IOError set.
int do_stop(ProfilerObject *self)
{
    // The hook goes first, so no new record can arrive while the buffer is being written out.
    remove_hook(self);
    if (self->index > 0)
        return flush_data(self);
    return 0;
}

// Writes the ADD_INFO records first and the two flag records last. hotshot_logreader collects
// information records until it meets another kind, so the flags end that run, and they come before
// the first event that depends on them.
int write_header(ProfilerObject *self)
{
    std::string version = version_text();
    if (pack_add_info(self, "hotshot-version", version.c_str()) < 0 ||
        pack_add_info(self, "requested-frame-timings", self->frametimings ? "yes" : "no") < 0 ||
        pack_add_info(self, "requested-line-events", self->lineevents ? "yes" : "no") < 0 ||
        pack_add_info(self, "requested-line-timings", self->linetimings ? "yes" : "no") < 0 ||
        pack_add_info(self, "platform", "win32") < 0 ||
        pack_add_info(self, "executable", Ov_GetProgramFullPath()) < 0)
        return -1;
    char buffer[260];
    // Three texts of at most 80 characters plus punctuation come to 244, so nothing is cut off at
    // the limit of 250.
    OvOS_snprintf(buffer, 250, "%.80s (%.80s) %.80s", Ov_GetVersion(), Ov_GetBuildInfo(),
                  Ov_GetCompiler());
    if (pack_add_info(self, "executable-version", buffer) < 0)
        return -1;
    // Needs the calibration to have run, which new_profiler does just before it calls this
    // function.
    OvOS_snprintf(buffer, sizeof buffer, "%I64d", (long long)frequency);
    if (pack_add_info(self, "reported-performance-frequency", buffer) < 0)
        return -1;
    // A directory longer than the buffer is reported as the empty text.
    if (getcwd(buffer, sizeof buffer) == nullptr)
        buffer[0] = '\0';
    if (pack_add_info(self, "current-directory", buffer) < 0)
        return -1;
    OvObject *path = OvSys_GetObject("path");
    if (path == nullptr || !OvList_Check(path)) {
        OvErr_SetString(OvExc_RuntimeError, "sys.path must be a list");
        return -1;
    }
    // Repeats the same key for each entry; the reader gathers the values in a list, in this order.
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(path); i++) {
        const char *text = OvString_AsString(OvList_GET_ITEM(path, i));
        if (text == nullptr) {
            // An entry that is not a string is replaced by a marker and its exception is dropped,
            // so an odd sys.path does not prevent profiling.
            OvErr_Clear();
            text = "<non-string-path-entry>";
        }
        if (pack_add_info(self, "sys-path-entry", text) < 0)
            return -1;
    }
    if (pack_flag_record(self, WHAT_FRAME_TIMES, self->frametimings) < 0)
        return -1;
    return pack_flag_record(self, WHAT_LINE_TIMES, self->linetimings);
}

extern OvTypeObject ProfilerType;

OvObject *new_profiler(OvObject *filename, int lineevents, int linetimings, int frametimings)
{
    ProfilerObject *self = OvObject_New(ProfilerObject, &ProfilerType);
    if (self == nullptr)
        return nullptr;
    // The fields are filled in by hand before anything can fail, because the error exits run
    // profiler_dealloc, which reads logfp, index, active and both object fields. Only the buffer
    // is left as it is, since index says how much of it counts.
    self->frametimings = frametimings;
    self->lineevents = lineevents ? 1 : 0;
    // Line timings mean nothing without line events, so the request is dropped then;
    // hotshot_profiler relies on this when it passes its default of 1.
    self->linetimings = (lineevents && linetimings) ? 1 : 0;
    self->index = 0;
    self->active = 0;
    self->next_fileno = 0;
    self->prev_timeofday = 0;
    self->logfp = nullptr;
    Ov_INCREF(filename);
    self->logfilename = filename;
    self->filemap = OvDict_New();
    if (self->filemap == nullptr) {
        Ov_DECREF(self);
        return nullptr;
    }
    self->logfp = fopen(OvString_AS_STRING(filename), "wb");
    if (self->logfp == nullptr) {
        OvErr_SetFromErrnoWithFilename(OvExc_IOError, OvString_AS_STRING(filename));
        Ov_DECREF(self);
        return nullptr;
    }
    calibrate_if_needed();
    if (write_header(self) < 0) {
        Ov_DECREF(self);
        return nullptr;
    }
    return (OvObject *)self;
}

// Checked by start, runcall and runcode: a second start would reset the time base in the middle of
// a session, and a closed profiler has nowhere to write.
bool is_available(ProfilerObject *self)
{
    if (self->active) {
        OvErr_SetString(ProfilerError, "profiler already active");
        return false;
    }
    if (self->logfp == nullptr) {
        OvErr_SetString(ProfilerError, "profiler already closed");
        return false;
    }
    return true;
}

OvObject *profiler_addinfo(OvObject *op, OvObject *args)
{
    ProfilerObject *self = (ProfilerObject *)op;
    const char *key, *value;
    if (!OvArg_ParseTuple(args, "ss:addinfo", &key, &value))
        return nullptr;
    // Only a closed file is refused, so information can be added while profiling is running and
    // then appears between the events in the log.
    if (self->logfp == nullptr) {
        OvErr_SetString(ProfilerError, "profiler already closed");
        return nullptr;
    }
    if (pack_add_info(self, key, value) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *profiler_close(OvObject *op, OvObject *)
{
    ProfilerObject *self = (ProfilerObject *)op;
    // The file is closed even when the last flush failed, and the failure is reported only
    // afterwards, so the handle does not stay open.
    int r = do_stop(self);
    if (self->logfp != nullptr) {
        fclose(self->logfp);
        self->logfp = nullptr;
    }
    if (r < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *profiler_fileno(OvObject *op, OvObject *)
{
    ProfilerObject *self = (ProfilerObject *)op;
    if (self->logfp == nullptr) {
        OvErr_SetString(OvExc_ValueError, "profiler's file object already closed");
        return nullptr;
    }
    return OvInt_FromLong(fileno(self->logfp));
}

// Runs f between start and stop; a failed flush at the stop fails the call.
template <typename F>
OvObject *run_profiled(ProfilerObject *self, F f)
{
    // Requires is_available to have passed. The stop runs whether or not f raised; f's own
    // exception survives unless the flush fails, in which case the IOError is reported instead and
    // any result is dropped.
    do_start(self);
    OvObject *result = f();
    if (do_stop(self) < 0) {
        Ov_XDECREF(result);
        return nullptr;
    }
    return result;
}

OvObject *profiler_runcall(OvObject *op, OvObject *args)
{
    ProfilerObject *self = (ProfilerObject *)op;
    OvObject *callable, *callargs = nullptr, *callkw = nullptr;
    if (!OvArg_UnpackTuple(args, "runcall", 1, 3, &callable, &callargs, &callkw))
        return nullptr;
    if (!is_available(self))
        return nullptr;
    return run_profiled(self, [&]() -> OvObject * {
        // The types are checked inside the profiled section, so an error here passes through the
        // same stop and flush as one from the callable.
        if (callargs != nullptr && !OvTuple_Check(callargs)) {
            OvErr_SetString(OvExc_TypeError, "argument list must be a tuple");
            return nullptr;
        }
        if (callkw != nullptr && !OvDict_Check(callkw)) {
            OvErr_SetString(OvExc_TypeError, "keyword list must be a dictionary");
            return nullptr;
        }
        OvObject *empty = nullptr;
        if (callargs == nullptr) {
            // The call needs a real tuple for its positional arguments, while missing keywords may
            // stay null.
            empty = OvTuple_New(0);
            if (empty == nullptr)
                return nullptr;
        }
        OvObject *r = OvObject_Call(callable, empty != nullptr ? empty : callargs, callkw);
        Ov_XDECREF(empty);
        return r;
    });
}

OvObject *profiler_runcode(OvObject *op, OvObject *args)
{
    ProfilerObject *self = (ProfilerObject *)op;
    OvObject *code, *globals, *locals = nullptr;
    if (!OvArg_ParseTuple(args, "O!O!|O:runcode", &OvCode_Type, &code, &OvDict_Type, &globals,
                          &locals))
        return nullptr;
    if (!is_available(self))
        return nullptr;
    // Left out or None, the globals serve as locals too, as they do for code at module level.
    if (locals == nullptr || locals == Ov_None) {
        locals = globals;
    } else if (!OvDict_Check(locals)) {
        OvErr_SetString(OvExc_TypeError, "locals must be a dictionary or None");
        return nullptr;
    }
    return run_profiled(self, [&]() {
        return OvEval_EvalCodeEx28((OvCodeObject *)code, globals, locals, nullptr, 0, nullptr, 0,
                                   nullptr, 0, nullptr, nullptr);
    });
}

OvObject *profiler_start(OvObject *op, OvObject *)
{
    ProfilerObject *self = (ProfilerObject *)op;
    if (!is_available(self))
        return nullptr;
    do_start(self);
    Ov_RETURN_NONE;
}

OvObject *profiler_stop(OvObject *op, OvObject *)
{
    ProfilerObject *self = (ProfilerObject *)op;
    // Unlike close, stopping an idle profiler is an error.
    if (!self->active) {
        OvErr_SetString(ProfilerError, "profiler not active");
        return nullptr;
    }
    if (do_stop(self) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

void profiler_dealloc(OvObject *op)
{
    ProfilerObject *self = (ProfilerObject *)op;
    // No caller is left to receive an exception, so a failed flush is only reported. Stopping also
    // takes out a hook that would otherwise still refer to the object being freed.
    if (self->logfp != nullptr && do_stop(self) < 0)
        OvErr_WriteUnraisable(op);
    if (self->logfp != nullptr)
        fclose(self->logfp);
    Ov_XDECREF(self->filemap);
    Ov_XDECREF(self->logfilename);
    OvObject_Del(op);
}

OvObject *profiler_get_closed(OvObject *op, void *)
{
    return OvBool_FromLong(((ProfilerObject *)op)->logfp == nullptr);
}

OvMethodDef profiler_methods[] = {
    {"addinfo", profiler_addinfo, METH_VARARGS,
     "addinfo(key, value)\nInsert an ADD_INFO record into the log."},
    {"close", profiler_close, METH_NOARGS,
     "close()\nShut down this profiler and close the log files, even if its active."},
    {"fileno", profiler_fileno, METH_NOARGS,
     "fileno() -> file descriptor\nReturns the file descriptor being used to store data."},
    {"runcall", profiler_runcall, METH_VARARGS,
     "runcall(callable[, args[, kw]]) -> callable()\n"
     "Profile a specific function call, returning the result of that call."},
    {"runcode", profiler_runcode, METH_VARARGS,
     "runcode(code, globals[, locals])\n"
     "Execute a code object while collecting profile data.  If locals is\n"
     "omitted, globals is used for the locals as well."},
    {"start", profiler_start, METH_NOARGS, "start()\nInstall this profiler for the current thread."},
    {"stop", profiler_stop, METH_NOARGS, "stop()\nRemove this profiler from the current thread."},
    {nullptr, nullptr, 0, nullptr},
};

OvMemberDef profiler_members[] = {
    {"frametimings", T_INT, offsetof(ProfilerObject, frametimings), READONLY, nullptr},
    {"lineevents", T_INT, offsetof(ProfilerObject, lineevents), READONLY, nullptr},
    {"linetimings", T_INT, offsetof(ProfilerObject, linetimings), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

OvGetSetDef profiler_getsets[] = {
    {"closed", profiler_get_closed, nullptr,
     "True if the profiler's output file has already been closed.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The ob_type field is null here and is filled in by init_hotshot before the type is made ready.
// Instances come from new_profiler, which the module's profiler and coverage functions call.
OvTypeObject ProfilerType = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "_hotshot.ProfilerType",
    .tp_basicsize = sizeof(ProfilerObject),
    .tp_itemsize = 0,
    .tp_dealloc = profiler_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "High-performance profiler object.\n\n"
              "Methods:\n\n"
              "close():      Stop the profiler and close the log files.\n"
              "fileno():     Returns the file descriptor of the log file.\n"
              "runcall():    Run a single function call with profiling enabled.\n"
              "runcode():    Execute a code object with profiling enabled.\n"
              "start():      Install the profiler and return.\n"
              "stop():       Remove the profiler.\n\n"
              "Attributes (read-only):\n\n"
              "closed:       True if the profiler has already been closed.\n"
              "frametimings: True if ENTER/EXIT events collect timing information.\n"
              "lineevents:   True if line events are reported to the profiler.\n"
              "linetimings:  True if line events collect timing information.",
    .tp_methods = profiler_methods,
    .tp_members = profiler_members,
    .tp_getset = profiler_getsets,
};

// ---- the log reader ----

struct LogReaderObject {
    OvObject_HEAD
    OvObject *info;  // key -> list of values
    // Set to null at the end of the log, after a truncated record or by close; iterating further
    // then raises ProfilerError.
    FILE *logfp;
    // Both flags follow the latest LINE_TIMES and FRAME_TIMES records and tell iternext whether a
    // time field comes next.
    int linetimings;
    int frametimings;
};

// READ_ERROR means an exception is already set. READ_EOF sets none and leaves it to the caller to
// raise the error for a cut-off record.
enum { READ_OK = 0, READ_EOF = 1, READ_ERROR = 2 };

// A packed integer; discard is 2 for the first value of ENTER, EXIT and LINENO records.
int unpack_packed_int(LogReaderObject *self, int *pvalue, int discard)
{
    uint32_t accum = 0;
    int bits = 0;
    int cont;
    do {
        int c = fgetc(self->logfp);
        if (c == EOF)
            return READ_EOF;
        cont = c & 0x80;
        // The kind bits are shifted out of the first byte only. For 0xA2 0x01 with discard 2, the
        // first byte gives 8 and counts as 5 bits, and the second adds 1 << 5, which makes 40.
        uint32_t group = (uint32_t)(c & 0x7F) >> discard;
        // Shifting a 32-bit value by 32 or more is undefined, so further groups are read but
        // ignored.
        if (bits < 32)
            accum |= group << bits;
        bits += 7 - discard;
        discard = 0;
    } while (cont);
    *pvalue = (int)accum;
    return READ_OK;
}

int unpack_string(LogReaderObject *self, OvObject **pvalue)
{
    int len;
    int err = unpack_packed_int(self, &len, 0);
    if (err != READ_OK)
        return err;
    // A length with the top bit set comes out negative as an int and is refused before it is used
    // as a size.
    if (len < 0) {
        OvErr_NoMemory();
        return READ_ERROR;
    }
    // The string is created at full length and then filled from the file; if fewer bytes arrive,
    // it is dropped and the record counts as cut off.
    OvObject *s = OvString_FromStringAndSize(nullptr, len);
    if (s == nullptr)
        return READ_ERROR;
    if (fread(OvString_AS_STRING(s), 1, (size_t)len, self->logfp) != (size_t)len) {
        Ov_DECREF(s);
        return READ_EOF;
    }
    *pvalue = s;
    return READ_OK;
}

int unpack_add_info(LogReaderObject *self)
{
    OvObject *key = nullptr, *value = nullptr;
    int err = unpack_string(self, &key);
    if (err == READ_OK)
        err = unpack_string(self, &value);
    if (err == READ_OK) {
        // Borrowed when the key is known. A key that occurs again adds to its list, which is how
        // all the sys-path-entry values are kept.
        OvObject *list = OvDict_GetItem(self->info, key);
        if (list == nullptr) {
            list = OvList_New(0);
            if (list == nullptr || OvDict_SetItem(self->info, key, list) < 0)
                err = READ_ERROR;
            Ov_XDECREF(list);  // the dict holds it now
        }
        if (err == READ_OK && OvList_Append(list, value) < 0)
            err = READ_ERROR;
    }
    Ov_XDECREF(key);
    Ov_XDECREF(value);
    return err;
}

void close_reader(LogReaderObject *self)
{
    if (self->logfp != nullptr) {
        fclose(self->logfp);
        self->logfp = nullptr;
    }
}

// Closing first means that a truncated log reports this error once, after which the reader is
// closed.
void eof_error(LogReaderObject *self)
{
    close_reader(self);
    OvErr_SetString(OvExc_EOFError, "end of file with incomplete profile record");
}

// Returns one event as a four-part tuple: kind, time or name, file number, line number. Flag
// records only update the reader's state and are skipped, so one call may consume several records.
// At the end of the log it returns null without an exception, which ends a for loop.
OvObject *logreader_iternext(OvObject *op)
{
    LogReaderObject *self = (LogReaderObject *)op;
    if (self->logfp == nullptr) {
        OvErr_SetString(ProfilerError, "cannot iterate over closed LogReader object");
        return nullptr;
    }
    int what, err = READ_OK;
    int fileno = -1, lineno = -1, tdelta = -1;
    OvObject *s2 = nullptr;
    for (;;) {
        int c = fgetc(self->logfp);
        if (c == EOF) {
            close_reader(self);
            return nullptr;  // the end of the log: no more events
        }
        // For the three short kinds the first byte also holds value bits, so it is pushed back and
        // read again by unpack_packed_int. One byte of pushback is all that C guarantees, and all
        // that is needed here.
        what = c & WHAT_OTHER;
        if (what == WHAT_OTHER)
            what = c;
        else
            ungetc(c, self->logfp);
        if (what != WHAT_LINE_TIMES && what != WHAT_FRAME_TIMES)
            break;
        c = fgetc(self->logfp);
        if (c == EOF) {
            eof_error(self);
            return nullptr;
        }
        if (what == WHAT_LINE_TIMES)
            self->linetimings = c ? 1 : 0;
        else
            self->frametimings = c ? 1 : 0;
    }
    switch (what) {
    case WHAT_ENTER:
        // The fields have to be read in the order pack_enter wrote them. Each later read is
        // skipped once one has failed, so err keeps the first problem.
        err = unpack_packed_int(self, &fileno, 2);
        if (err == READ_OK)
            err = unpack_packed_int(self, &lineno, 0);
        if (err == READ_OK && self->frametimings)
            err = unpack_packed_int(self, &tdelta, 0);
        break;
    case WHAT_EXIT:
        // Read whatever the frame timing flag says, because the value shares the byte with the
        // kind.
        err = unpack_packed_int(self, &tdelta, 2);
        break;
    case WHAT_LINENO:
        err = unpack_packed_int(self, &lineno, 2);
        if (err == READ_OK && self->linetimings)
            err = unpack_packed_int(self, &tdelta, 0);
        break;
    case WHAT_ADD_INFO:
        // The key and value go into self->info; the event itself carries only the kind, with -1 in
        // the other three places.
        err = unpack_add_info(self);
        break;
    case WHAT_DEFINE_FILE:
        err = unpack_packed_int(self, &fileno, 0);
        if (err == READ_OK)
            err = unpack_string(self, &s2);
        break;
    case WHAT_DEFINE_FUNC:
        err = unpack_packed_int(self, &fileno, 0);
        if (err == READ_OK)
            err = unpack_packed_int(self, &lineno, 0);
        if (err == READ_OK)
            err = unpack_string(self, &s2);
        break;
    default:
        OvErr_SetString(OvExc_ValueError, "unknown record type in log file");
        return nullptr;
    }
    if (err == READ_EOF) {
        Ov_XDECREF(s2);
        eof_error(self);
        return nullptr;
    }
    if (err == READ_ERROR) {
        Ov_XDECREF(s2);
        return nullptr;
    }
    // No name was read, so the second place holds the time instead, or -1 if the record had none.
    if (s2 == nullptr) {
        s2 = OvInt_FromLong(tdelta);
        if (s2 == nullptr)
            return nullptr;
    }
    // ENTER, EXIT and LINENO with no time read report -1, except EXIT, which reads 0.
    if (what == WHAT_DEFINE_FILE)
        return Ov_BuildValue("(iNiO)", what, s2, fileno, Ov_None);
    // The N format hands over s2, so it is not released here.
    return Ov_BuildValue("(iNii)", what, s2, fileno, lineno);
}

// The index is ignored and the next event is returned, so access works only in sequence. The quiet
// end of iteration becomes an IndexError, because an indexing call may not return null without an
// exception.
OvObject *logreader_sq_item(OvObject *op, Ov_ssize_t)
{
    OvObject *result = logreader_iternext(op);
    if (result == nullptr && !OvErr_Occurred())
        OvErr_SetString(OvExc_IndexError, "no more events in log");
    return result;
}

OvObject *logreader_close(OvObject *op, OvObject *)
{
    close_reader((LogReaderObject *)op);
    Ov_RETURN_NONE;
}

OvObject *logreader_fileno(OvObject *op, OvObject *)
{
    LogReaderObject *self = (LogReaderObject *)op;
    if (self->logfp == nullptr) {
        OvErr_SetString(OvExc_ValueError, "logreader's file object already closed");
        return nullptr;
    }
    return OvInt_FromLong(fileno(self->logfp));
}

OvObject *logreader_get_closed(OvObject *op, void *)
{
    return OvBool_FromLong(((LogReaderObject *)op)->logfp == nullptr);
}

void logreader_dealloc(OvObject *op)
{
    LogReaderObject *self = (LogReaderObject *)op;
    close_reader(self);
    // Still null if the constructor failed before it made the dict.
    Ov_XDECREF(self->info);
    OvObject_Del(op);
}

OvMethodDef logreader_methods[] = {
    {"close", logreader_close, METH_NOARGS, "close()\nClose the log file, preventing additional records from being read."},
    {"fileno", logreader_fileno, METH_NOARGS, "fileno() -> file descriptor\nReturns the file descriptor for the log file, if open.\nRaises ValueError if the log file is closed."},
    {nullptr, nullptr, 0, nullptr},
};

OvMemberDef logreader_members[] = {
    {"info", T_OBJECT, offsetof(LogReaderObject, info), READONLY,
     "Dictionary mapping informational keys to lists of values."},
    {nullptr, 0, 0, 0, nullptr},
};

OvGetSetDef logreader_getsets[] = {
    {"closed", logreader_get_closed, nullptr,
     "True if the logreader's input file has already been closed.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

OvSequenceMethods logreader_as_sequence = {
    .sq_item = logreader_sq_item,
};

OvTypeObject LogReaderType = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "_hotshot.LogReaderType",
    .tp_basicsize = sizeof(LogReaderObject),
    .tp_itemsize = 0,
    .tp_dealloc = logreader_dealloc,
    .tp_as_sequence = &logreader_as_sequence,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "logreader(filename) --> log-iterator\n"
              "Create a log-reader for the timing information file.",
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = logreader_iternext,
    .tp_methods = logreader_methods,
    .tp_members = logreader_members,
    .tp_getset = logreader_getsets,
};

// ---- module functions ----

OvObject *hotshot_profiler(OvObject *, OvObject *args)
{
    OvObject *filename;
    // Line timings default to on but take effect only if line events are requested as well.
    int lineevents = 0, linetimings = 1;
    if (!OvArg_ParseTuple(args, "S|ii:profiler", &filename, &lineevents, &linetimings))
        return nullptr;
    return new_profiler(filename, lineevents, linetimings, 1);
}

OvObject *hotshot_coverage(OvObject *, OvObject *args)
{
    OvObject *filename;
    if (!OvArg_ParseTuple(args, "S:coverage", &filename))
        return nullptr;
    // Line events without any times: enough to see which lines ran, with smaller records.
    return new_profiler(filename, 1, 0, 0);
}

OvObject *hotshot_logreader(OvObject *, OvObject *args)
{
    const char *filename;
    if (!OvArg_ParseTuple(args, "s:logreader", &filename))
        return nullptr;
    LogReaderObject *self = OvObject_New(LogReaderObject, &LogReaderType);
    if (self == nullptr)
        return nullptr;
    // The assumptions in force until the log's own flag records are read. info is nulled before
    // the file is opened, because a failed open already runs the deallocator.
    self->frametimings = 1;
    self->linetimings = 0;
    self->info = nullptr;
    self->logfp = fopen(filename, "rb");
    if (self->logfp == nullptr) {
        OvErr_SetFromErrnoWithFilename(OvExc_IOError, filename);
        Ov_DECREF(self);
        return nullptr;
    }
    self->info = OvDict_New();
    if (self->info == nullptr) {
        Ov_DECREF(self);
        return nullptr;
    }
    // The leading ADD_INFO records describe the run.
    for (;;) {
        int c = fgetc(self->logfp);
        if (c == EOF) {
            // A log that ends within its information records is incomplete: write_header always
            // puts the two flag records after them.
            eof_error(self);
            Ov_DECREF(self);
            return nullptr;
        }
        if (c != WHAT_ADD_INFO) {
            // This byte belongs to the first record of another kind and has to be there for
            // logreader_iternext.
            ungetc(c, self->logfp);
            break;
        }
        int err = unpack_add_info(self);
        if (err != READ_OK) {
            if (err == READ_EOF) {
                eof_error(self);
            } else {
                // The original exception is replaced by a general one; only a cut-off record keeps
                // an error of its own, the EOFError.
                OvErr_Clear();
                OvErr_SetString(OvExc_RuntimeError, "unexpected error");
            }
            Ov_DECREF(self);
            return nullptr;
        }
    }
    return (OvObject *)self;
}

OvObject *hotshot_resolution(OvObject *, OvObject *)
{
    // Makes the function usable before any profiler has been created. Both results are cut to 32
    // bits.
    calibrate_if_needed();
    return Ov_BuildValue("ii", (int)counter_step, (int)(uint32_t)(uint64_t)frequency);
}

OvMethodDef hotshot_functions[] = {
    {"coverage", hotshot_coverage, METH_VARARGS,
     "coverage(logfilename) -> profiler\n"
     "Returns a profiler that doesn't collect any timing information, which is\n"
     "useful in building a coverage analysis tool."},
    {"logreader", hotshot_logreader, METH_VARARGS,
     "logreader(filename) --> log-iterator\n"
     "Create a log-reader for the timing information file."},
    {"profiler", hotshot_profiler, METH_VARARGS,
     "profiler(logfilename[, lineevents[, linetimes]]) -> profiler\n"
     "Create a new profiler object."},
    {"resolution", hotshot_resolution, METH_NOARGS,
     "resolution() -> (performance-counter-ticks, update-frequency)\n"
     "Return the resolution of the timer provided by the QueryPerformanceCounter()\n"
     "function.  The first value is the smallest observed change, and the second\n"
     "is the result of QueryPerformanceFrequency()."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void init_hotshot(void)
{
    // Filled in here at run time, and before OvType_Ready, which needs the type's own type.
    Ov_TYPE(&LogReaderType) = &OvType_Type;
    Ov_TYPE(&ProfilerType) = &OvType_Type;
    if (OvType_Ready(&LogReaderType) < 0 || OvType_Ready(&ProfilerType) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("_hotshot", hotshot_functions, nullptr, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    std::string version = version_text();
    OvModule_AddStringConstant(m, "__version__", version.c_str());
    // The module takes over one reference per added object; the extra one keeps the static types
    // from dropping to zero.
    Ov_INCREF(&LogReaderType);
    OvModule_AddObject(m, "LogReaderType", (OvObject *)&LogReaderType);
    Ov_INCREF(&ProfilerType);
    OvModule_AddObject(m, "ProfilerType", (OvObject *)&ProfilerType);
    // Created once and kept if the module is initialised again, so handlers that caught the
    // earlier class still match.
    if (ProfilerError == nullptr) {
        ProfilerError = OvErr_NewException("hotshot.ProfilerError", nullptr, nullptr);
        if (ProfilerError == nullptr)
            return;
    }
    // The module takes over this reference, while the global keeps the one from its creation.
    Ov_INCREF(ProfilerError);
    OvModule_AddObject(m, "ProfilerError", ProfilerError);
    static const struct {
        const char *name;
        int value;
    } constants[] = {{"WHAT_ENTER", WHAT_ENTER},         {"WHAT_EXIT", WHAT_EXIT},
                     {"WHAT_LINENO", WHAT_LINENO},       {"WHAT_OTHER", WHAT_OTHER},
                     {"WHAT_ADD_INFO", WHAT_ADD_INFO},   {"WHAT_DEFINE_FILE", WHAT_DEFINE_FILE},
                     {"WHAT_DEFINE_FUNC", WHAT_DEFINE_FUNC}, {"WHAT_LINE_TIMES", WHAT_LINE_TIMES}};
    // Gives scripts the kind numbers that appear as the first part of each event tuple.
    for (const auto &c : constants)
        OvModule_AddIntConstant(m, c.name, c.value);
}
