// The handle table: one entry per open handle, under one lock. A file handle holds a host
// descriptor and the identity (device, inode) of what it was opened on, so a handle whose
// descriptor was closed behind its back (and perhaps reused) is known as stale and never
// closes another file. Process handles share a record of the child, which is polled, never
// waited for blocking, so that timed waits, exit-code queries and termination agree.
#include "platform/ovhandle.h"
#include "platform/crtfile.h"
#include "platform/errnomap.h"
#include "platform/ovfs.h"
#include "platform/ovprocess.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr Ov_ulong ERROR_NOT_SUPPORTED = 50;

// The state one child's handles share. refs is guarded by table_lock, while done and code are
// guarded by lock. Once done is set, neither it nor code changes again.
struct Process {
    int pid;
    int refs;
    bool self;  // this process: it never ends while anyone could ask
    bool done;
    int code;
    pthread_mutex_t lock;
};

enum Kind : uint8_t { FREE, FILE_HANDLE, PROCESS_HANDLE, THREAD_HANDLE };

// fd, dev and ino have meaning for FILE_HANDLE only, proc for the process and thread kinds only. A
// used entry owns its descriptor, or one of proc's refs.
struct Entry {
    Kind kind;
    int fd;
    dev_t dev;
    ino_t ino;
    Process *proc;
};

pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
// Made at first use and kept to the end of the process, so that the processes its entries
// name stay reachable.
std::vector<Entry> &table()
{
    static std::vector<Entry> *entries = new std::vector<Entry>;
    return *entries;
}

// Starting well above 0 keeps real handles apart from the 0 that OvPlat_GetStdHandle gives for a
// closed descriptor, and from -1.
constexpr OvPlat_Handle kBase = 0x100;

// Holds table_lock for a scope. The lock is not recursive, so code under a Locked may call the
// _locked helpers but nothing that takes the lock itself, such as give_back or OvPlat_CloseHandle.
struct Locked {
    Locked() { pthread_mutex_lock(&table_lock); }
    ~Locked() { pthread_mutex_unlock(&table_lock); }
};

// Index 0 is 0x100 and index 3 is 0x10C; lookup_locked reverses this.
OvPlat_Handle value_of(size_t i) { return kBase + 4 * (OvPlat_Handle)i; }

// Null for a value outside the table, one between two handles (0x10E leaves remainder 2) or a
// freed slot. The pointer goes into the vector, so it may dangle after the next add_locked.
Entry *lookup_locked(OvPlat_Handle h)
{
    if (h < kBase || (h - kBase) % 4 != 0 || (size_t)((h - kBase) / 4) >= table().size())
        return nullptr;
    Entry *e = &table()[(size_t)((h - kBase) / 4)];
    return e->kind == FREE ? nullptr : e;
}

// Takes the first free slot before growing the table, so the value of a closed handle can come
// back naming something else.
OvPlat_Handle add_locked(const Entry &e)
{
    size_t i = 0;
    while (i < table().size() && table()[i].kind != FREE)
        i++;
    if (i == table().size())
        table().push_back(e);
    else
        table()[i] = e;
    return value_of(i);
}

// False both when the descriptor is closed (fstat fails) and when its number now stands for
// another file.
bool same_file(const Entry &e)
{
    struct stat st;
    return fstat(e.fd, &st) == 0 && st.st_dev == e.dev && st.st_ino == e.ino;
}

// A file entry for descriptor fd (which the entry then owns), or FREE when fd is not open.
Entry file_entry(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return Entry{FREE, -1, 0, 0, nullptr};
    return Entry{FILE_HANDLE, fd, st.st_dev, st.st_ino, nullptr};
}

// The single reference it starts with belongs to the table entry the caller is about to add.
Process *new_process(int pid, bool self)
{
    Process *p = (Process *)malloc(sizeof(Process));
    if (p == nullptr)
        return nullptr;
    p->pid = pid;
    p->refs = 1;
    p->self = self;
    p->done = false;
    p->code = 0;
    pthread_mutex_init(&p->lock, nullptr);
    return p;
}

// Drops one reference with table_lock held. At the last one, a child not yet known to have ended
// is handed to OvPlat_ReleaseProcess; one already seen as ended is not, because its pid may belong
// to another process by then.
void release_process_locked(Process *p)
{
    if (--p->refs > 0)
        return;
    if (!p->done && !p->self)
        OvPlat_ReleaseProcess(p->pid);
    pthread_mutex_destroy(&p->lock);
    free(p);
}

// Returns false so that a caller can set the error and leave in one statement.
bool fail(Ov_ulong code)
{
    OvPlat_SetLastError(code);
    return false;
}

// Whether a process's state has become known as ended (its exit code in p->code).
bool poll_process(Process *p)
{
    pthread_mutex_lock(&p->lock);
    // A child's end can be collected only once, so the first result is kept and the pid is never
    // polled again. A record of this process is not polled at all.
    if (!p->done && !p->self) {
        int code;
        int r = OvPlat_PollProcess(p->pid, &code);
        if (r != 0) {
            // Reaped by someone else (r < 0): its code is lost.
            p->done = true;
            p->code = r > 0 ? code : 0;
        }
    }
    bool done = p->done;
    pthread_mutex_unlock(&p->lock);
    return done;
}

// The process a handle names, with a reference the caller gives back; null (and the last
// error) for a handle that names none. *is_self for this process's pseudo-handle.
Process *process_of(OvPlat_Handle h, bool *is_self)
{
    *is_self = false;
    // The pseudo-handle has no record, so null alone is no failure: callers test for null together
    // with a false *is_self.
    if (h == OvPlat_CURRENT_PROCESS) {
        *is_self = true;
        return nullptr;
    }
    Locked guard;
    Entry *e = lookup_locked(h);
    if (e == nullptr || (e->kind != PROCESS_HANDLE && e->kind != THREAD_HANDLE)) {
        OvPlat_SetLastError(OvPlat_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The extra reference keeps the record alive after the table lock is dropped, even if another
    // thread closes the handle meanwhile.
    e->proc->refs++;
    *is_self = e->proc->self;
    return e->proc;
}

// Takes table_lock, so it must not be called under a Locked. Null, as process_of gives for the
// pseudo-handle, is accepted.
void give_back(Process *p)
{
    if (p != nullptr) {
        Locked guard;
        release_process_locked(p);
    }
}

// ---- translation modes ----

pthread_mutex_t mode_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<uint8_t> modes;  // by descriptor: an index into mode_values
// The order matters: OvPlat_RecordMode stores 0 for text and 1 for binary by number, and slots
// added by a resize are 0, which makes text the default.
constexpr int mode_values[] = {OvPlat_O_TEXT, OvPlat_O_BINARY, 0x10000, 0x20000, 0x40000};

bool descriptor_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

// The handle of an open descriptor: the one it already has, else a new one;
// OvPlat_INVALID_HANDLE_VALUE when it is not open.
OvPlat_Handle handle_of_descriptor(int fd)
{
    if (fd < 0)
        return OvPlat_INVALID_HANDLE_VALUE;
    // One lock spans the search and the insertion, so two threads asking for the same descriptor
    // get the same handle. Stale entries with this number are passed over, and a new entry is
    // added.
    Locked guard;
    for (size_t i = 0; i < table().size(); i++)
        if (table()[i].kind == FILE_HANDLE && table()[i].fd == fd && same_file(table()[i]))
            return value_of(i);
    Entry e = file_entry(fd);
    return e.kind == FREE ? OvPlat_INVALID_HANDLE_VALUE : add_locked(e);
}

}  // namespace

bool OvPlat_CloseHandle(OvPlat_Handle h)
{
    if (h == OvPlat_CURRENT_PROCESS)
        return true;
    Locked guard;
    Entry *e = lookup_locked(h);
    if (e == nullptr)
        return fail(OvPlat_ERROR_INVALID_HANDLE);
    // Copied because the slot is freed at once, even when the descriptor turns out stale; in that
    // case the handle goes away but the descriptor is left alone.
    Entry gone = *e;
    e->kind = FREE;
    if (gone.kind == FILE_HANDLE) {
        if (!same_file(gone))
            return fail(OvPlat_ERROR_INVALID_HANDLE);
        // The mode is forgotten before the close: afterwards another thread could be given the
        // same number and lose the mode it had just recorded. mode_lock is taken inside table_lock
        // here, so code holding mode_lock must not take table_lock.
        OvPlat_RecordMode(gone.fd, -1);
        close(gone.fd);
        return true;
    }
    release_process_locked(gone.proc);
    return true;
}

bool OvPlat_CreatePipeHandles(OvPlat_Handle *read_end, OvPlat_Handle *write_end)
{
    int fds[2];
    if (!OvPlat_CreatePipe(fds))
        return false;
    // Descriptors 0 to 2 stay free for what the standard handles may become.
    for (int &fd : fds)
        if (fd < 3) {
            // Yields the lowest free number from 3 up, still close-on-exec. If this fails, fd
            // becomes -1 and the check below closes the end that is left.
            int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            close(fd);
            fd = moved;
        }
    if (fds[0] < 0 || fds[1] < 0) {
        int e = errno;
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        return fail(OvPlat_WinErrorFromErrno(e));
    }
    Locked guard;
    *read_end = add_locked(file_entry(fds[0]));
    *write_end = add_locked(file_entry(fds[1]));
    return true;
}

bool OvPlat_DuplicateHandle(OvPlat_Handle source_process, OvPlat_Handle source,
                            OvPlat_Handle target_process, OvPlat_Handle *target, bool inherit,
                            Ov_ulong options)
{
    // Only the self flag matters, so the reference is given back before it is tested.
    for (OvPlat_Handle ph : {source_process, target_process}) {
        bool self;
        Process *p = process_of(ph, &self);
        if (p == nullptr && !self)
            return false;
        give_back(p);
        if (!self)
            return fail(ERROR_NOT_SUPPORTED);
    }
    // The pseudo-handle becomes a real table entry with a record of its own, marked self. Closing
    // the source has no meaning here, since closing the pseudo-handle does nothing.
    if (source == OvPlat_CURRENT_PROCESS) {
        Process *p = new_process(OvPlat_ProcessId(), true);
        if (p == nullptr)
            return fail(OvPlat_ERROR_NOT_ENOUGH_MEMORY);
        Locked guard;
        *target = add_locked(Entry{PROCESS_HANDLE, -1, 0, 0, p});
        return true;
    }
    Locked guard;
    Entry *e = lookup_locked(source);
    if (e == nullptr || (e->kind == FILE_HANDLE && !same_file(*e)))
        return fail(OvPlat_ERROR_INVALID_HANDLE);
    // A copy, because add_locked may move the entries. Its dev and ino stay right for the new
    // descriptor, which refers to the same open file.
    Entry copy = *e;
    if (copy.kind == FILE_HANDLE) {
        // F_DUPFD leaves close-on-exec off, which is what makes the handle inheritable. The
        // minimum of 3 keeps the standard descriptors free.
        copy.fd = fcntl(e->fd, inherit ? F_DUPFD : F_DUPFD_CLOEXEC, 3);
        if (copy.fd < 0)
            return fail(OvPlat_WinErrorFromErrno(errno));
    } else {
        copy.proc->refs++;
    }
    OvPlat_Handle made = add_locked(copy);
    if (options & OvPlat_DUPLICATE_CLOSE_SOURCE) {
        // OvPlat_CloseHandle takes the lock itself, and guard expects to hold it at the end. The
        // duplicate already exists, so a shared process record keeps a reference throughout.
        pthread_mutex_unlock(&table_lock);
        OvPlat_CloseHandle(source);
        pthread_mutex_lock(&table_lock);
    }
    *target = made;
    return true;
}

OvPlat_Handle OvPlat_GetStdHandle(Ov_long which)
{
    if (which > -10 || which < -12) {
        OvPlat_SetLastError(OvPlat_ERROR_INVALID_HANDLE);
        return OvPlat_INVALID_HANDLE_VALUE;
    }
    // Maps -10, -11 and -12 to 0, 1 and 2: for -11, -10 + 11 is 1.
    OvPlat_Handle h = handle_of_descriptor((int)(-10 - which));
    return h == OvPlat_INVALID_HANDLE_VALUE ? 0 : h;
}

int OvPlat_HandleDescriptor(OvPlat_Handle h)
{
    Locked guard;
    Entry *e = lookup_locked(h);
    if (e == nullptr || e->kind != FILE_HANDLE || !same_file(*e)) {
        OvPlat_SetLastError(OvPlat_ERROR_INVALID_HANDLE);
        return -1;
    }
    return e->fd;
}

bool OvPlat_HandleInheritable(OvPlat_Handle h)
{
    int fd = OvPlat_HandleDescriptor(h);
    if (fd < 0)
        return false;
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && !(flags & FD_CLOEXEC);
}

bool OvPlat_AdoptProcess(int pid, OvPlat_Handle *process, OvPlat_Handle *thread)
{
    Process *p = new_process(pid, false);
    if (p == nullptr) {
        OvPlat_ReleaseProcess(pid);
        return fail(OvPlat_ERROR_NOT_ENOUGH_MEMORY);
    }
    // One reference for each of the two entries, set before the record is visible to other
    // threads.
    p->refs = 2;
    Locked guard;
    *process = add_locked(Entry{PROCESS_HANDLE, -1, 0, 0, p});
    *thread = add_locked(Entry{THREAD_HANDLE, -1, 0, 0, p});
    return true;
}

Ov_ulong OvPlat_WaitForSingleObject(OvPlat_Handle h, Ov_ulong ms)
{
    bool self;
    Process *p = process_of(h, &self);
    // process_of refuses file handles too, so they are told apart from bad handles here.
    if (p == nullptr && !self) {
        Locked guard;
        Entry *e = lookup_locked(h);
        if (e != nullptr && e->kind == FILE_HANDLE)
            return OvPlat_WAIT_OBJECT_0;
        OvPlat_SetLastError(OvPlat_ERROR_INVALID_HANDLE);
        return OvPlat_WAIT_FAILED;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int64_t pause_us = 500;
    Ov_ulong result = OvPlat_WAIT_TIMEOUT;
    for (;;) {
        // Polled before the clock is read, so a wait of 0 ms still notices a child that has ended.
        // A record of this process never reports an end, so such a wait can only time out.
        if (p != nullptr && poll_process(p)) {
            result = OvPlat_WAIT_OBJECT_0;
            break;
        }
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        // The nanosecond part may be negative; unsigned wraparound still gives the right sum. From
        // 1.9 s to 2.1 s it is 1000 - 800 = 200 ms.
        uint64_t elapsed =
            (uint64_t)(t.tv_sec - start.tv_sec) * 1000 + (uint64_t)((t.tv_nsec - start.tv_nsec) / 1000000);
        if (ms != OvPlat_INFINITE && elapsed >= ms)
            break;
        int64_t wait_us = pause_us;
        // Cuts the last sleep to the time left: with ms 10 and 9 elapsed, at most 1000
        // microseconds. The break above ensures elapsed is below ms, so the subtraction cannot
        // wrap.
        if (ms != OvPlat_INFINITE && (uint64_t)wait_us > (ms - elapsed) * 1000)
            wait_us = (int64_t)((ms - elapsed) * 1000);
        struct timespec d = {(time_t)(wait_us / 1000000), (wait_us % 1000000) * 1000};
        // A signal may end the sleep early; the loop then just polls and measures again.
        nanosleep(&d, nullptr);
        // Pauses run 500, 1000, 2000 and so on to 16000 microseconds, then stay at 32000, so
        // short-lived children are noticed quickly and long waits cost little.
        if (pause_us < 20000)
            pause_us *= 2;
    }
    give_back(p);
    return result;
}

bool OvPlat_GetExitCodeProcess(OvPlat_Handle h, Ov_ulong *code)
{
    bool self;
    Process *p = process_of(h, &self);
    if (p == nullptr && !self)
        return false;
    if (p != nullptr && poll_process(p))
        *code = (Ov_ulong)p->code;
    else
        *code = OvPlat_STILL_ACTIVE;
    give_back(p);
    return true;
}

bool OvPlat_TerminateProcessHandle(OvPlat_Handle h, Ov_ulong code)
{
    bool self;
    Process *p = process_of(h, &self);
    if (p == nullptr && !self)
        return false;
    if (self) {
        give_back(p);
        return OvPlat_TerminateProcess((Ov_ulong)OvPlat_ProcessId(), code);
    }
    bool ok;
    // Held from the check to the signal, so no other thread can collect the child through
    // poll_process in between and free its pid for reuse.
    pthread_mutex_lock(&p->lock);
    int ended_code;
    if (!p->done && OvPlat_PollProcess(p->pid, &ended_code) != 0) {
        p->done = true;
        p->code = ended_code;
    }
    // An ended child is not signalled: its id may already name another process.
    ok = p->done ? fail(OvPlat_ERROR_ACCESS_DENIED)
                 : OvPlat_TerminateProcess((Ov_ulong)p->pid, code);
    pthread_mutex_unlock(&p->lock);
    give_back(p);
    return ok;
}

OvPlat_Handle OvPlat_GetOsfHandle(int fd)
{
    OvPlat_Handle h = handle_of_descriptor(fd);
    if (h == OvPlat_INVALID_HANDLE_VALUE) {
        OvPlat_InvalidParameter("_get_osfhandle");
        // Set after the report, so that nothing done there can overwrite it.
        errno = EBADF;
    }
    return h;
}

int OvPlat_OpenOsfHandle(OvPlat_Handle h, int flags)
{
    int fd = OvPlat_HandleDescriptor(h);
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    // Without O_TEXT the mode is binary, whereas OvPlat_RecordMode given neither flag would record
    // text.
    OvPlat_RecordMode(fd, (flags & OvPlat_O_TEXT) ? OvPlat_O_TEXT : OvPlat_O_BINARY);
    return fd;
}

void OvPlat_RecordMode(int fd, int flags)
{
    if (fd < 0)
        return;
    pthread_mutex_lock(&mode_lock);
    // -1 has every bit set, O_BINARY included, so it is excluded first; forgetting a mode means
    // going back to text.
    uint8_t m = flags != -1 && (flags & OvPlat_O_BINARY) ? 1 : 0;
    // The vector grows only for binary, since a descriptor past its end counts as text anyway.
    if ((size_t)fd < modes.size())
        modes[(size_t)fd] = m;
    else if (m != 0)
        modes.resize((size_t)fd + 1, 0), modes[(size_t)fd] = m;
    pthread_mutex_unlock(&mode_lock);
}

int OvPlat_SetMode(int fd, int mode)
{
    if (!descriptor_open(fd)) {
        OvPlat_InvalidParameter("_setmode");
        errno = EBADF;
        return -1;
    }
    int index = -1;
    for (int i = 0; i < 5; i++)
        if (mode_values[i] == mode)
            index = i;
    if (index < 0) {
        OvPlat_InvalidParameter("_setmode");
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&mode_lock);
    if ((size_t)fd >= modes.size())
        modes.resize((size_t)fd + 1, 0);
    // For a descriptor never set, the slot is 0 and the result is O_TEXT; setting O_BINARY then
    // stores index 1.
    int previous = mode_values[modes[(size_t)fd]];
    modes[(size_t)fd] = (uint8_t)index;
    pthread_mutex_unlock(&mode_lock);
    return previous;
}

int OvPlat_Locking(int fd, int mode, Ov_long nbytes)
{
    if (mode < OvPlat_LK_UNLCK || mode > OvPlat_LK_NBRLCK || nbytes < 0) {
        errno = EINVAL;
        return -1;
    }
    // Comes before the test for zero bytes, so a bad or unseekable descriptor fails even then.
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0)
        return -1;
    if (nbytes == 0)
        return 0;  // no byte to lock (a length of 0 would mean "to the end" here)
    int access = fcntl(fd, F_GETFL);
    if (access < 0)
        return -1;
    struct flock fl = {};
    fl.l_whence = SEEK_SET;
    fl.l_start = pos;
    fl.l_len = nbytes;
    // A write lock needs a descriptor open for writing, so a read-only one takes a shared lock
    // instead, which other readers can hold at the same time.
    fl.l_type = mode == OvPlat_LK_UNLCK          ? F_UNLCK
                : (access & O_ACCMODE) == O_RDONLY ? F_RDLCK
                                                   : F_WRLCK;
    if (mode == OvPlat_LK_UNLCK)
        return fcntl(fd, F_SETLK, &fl) < 0 ? -1 : 0;
    bool retry = mode == OvPlat_LK_LOCK || mode == OvPlat_LK_RLCK;
    // Ten attempts have nine sleeps between them, so a blocking mode gives up after about nine
    // seconds.
    for (int attempt = 0; attempt < (retry ? 10 : 1); attempt++) {
        if (attempt > 0)
            sleep(1);
        if (fcntl(fd, F_SETLK, &fl) == 0)
            return 0;
        // Only a conflicting lock is worth another attempt; other errors are returned as they are.
        if (errno != EACCES && errno != EAGAIN)
            return -1;
    }
    errno = retry ? EDEADLK : EACCES;
    return -1;
}

int OvPlat_HeapMin(void)
{
    // The result only says whether memory was released, which is no failure, so it is ignored.
    malloc_trim(0);
    return 0;
}
