// Platform layer: runtime stream opening and closing, descriptor size, invalid-parameter
// handlers.
#include "platform/crtfile.h"
#include "Orvane.h"
#include "platform/errnomap.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- invalid-parameter handlers ----

static thread_local OvPlat_InvalidParameterHandler thread_handler = nullptr;

OvPlat_InvalidParameterHandler OvPlat_SetThreadInvalidParameterHandler(
    OvPlat_InvalidParameterHandler handler)
{
    OvPlat_InvalidParameterHandler old = thread_handler;
    thread_handler = handler;
    return old;
}

void _Ov_IgnoreInvalidParameter(const char *, const char *, const char *, unsigned int, uintptr_t)
{
}

void OvPlat_InvalidParameter(const char *function)
{
    OvPlat_InvalidParameterHandler handler = thread_handler;
    if (handler != nullptr) {
        handler(nullptr, function, nullptr, 0, 0);
        return;
    }
    // The runtime's own reaction: the process ends.
    static const char text[] = "invalid parameter passed to a C runtime function\n";
    ssize_t ignored = write(2, text, sizeof(text) - 1);
    (void)ignored;
    abort();
}

// ---- delete on close ----
//
// Streams opened with 'D' are remembered with their path and the identity of the file they
// opened; closing one through OvPlat_fclose removes the path when it still names that file.
// The identity check keeps a stale entry (a stream closed behind our back whose address is
// reused) from deleting anything else.

namespace {

struct DeleteOnClose {
    FILE *fp;
    dev_t dev;
    ino_t ino;
    char *path;
    DeleteOnClose *next;
};

pthread_mutex_t delete_lock = PTHREAD_MUTEX_INITIALIZER;
DeleteOnClose *delete_list = nullptr;

// Unlinks and returns the entry of fp, or null. Called with delete_lock held.
DeleteOnClose *take_entry(FILE *fp)
{
    for (DeleteOnClose **pp = &delete_list; *pp != nullptr; pp = &(*pp)->next) {
        DeleteOnClose *e = *pp;
        if (e->fp == fp) {
            *pp = e->next;
            return e;
        }
    }
    return nullptr;
}

void free_entry(DeleteOnClose *e)
{
    free(e->path);
    free(e);
}

// Remembers fp for deletion on close; false when there is no memory for it.
bool remember_for_delete(FILE *fp, const char *path)
{
    struct stat st;
    if (fstat(fileno(fp), &st) != 0)
        return false;
    DeleteOnClose *e = (DeleteOnClose *)malloc(sizeof(DeleteOnClose));
    char *copy = strdup(path);
    if (e == nullptr || copy == nullptr) {
        free(e);
        free(copy);
        return false;
    }
    *e = DeleteOnClose{fp, st.st_dev, st.st_ino, copy, nullptr};
    pthread_mutex_lock(&delete_lock);
    DeleteOnClose *stale = take_entry(fp);
    e->next = delete_list;
    delete_list = e;
    pthread_mutex_unlock(&delete_lock);
    if (stale != nullptr)
        free_entry(stale);
    return true;
}

}  // namespace

// ---- opening and closing ----

FILE *OvPlat_fopen(const char *name, const char *mode)
{
    // The host's separators.
    size_t len = strlen(name);
    char *path = (char *)malloc(len + 1);
    if (path == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    for (size_t i = 0; i <= len; i++)
        path[i] = name[i] == '\\' ? '/' : name[i];

    // The host's mode: the letters it reads as the specified runtime does. The host gives
    // some of the others ('c', 'e', 'm', 'x') meanings of its own.
    char host_mode[8];
    size_t n = 0;
    bool delete_on_close = false;
    for (const char *p = mode; *p != '\0'; p++) {
        switch (*p) {
        case 'r':
        case 'w':
        case 'a':
        case '+':
        case 'b':
            if (n < sizeof(host_mode) - 1)
                host_mode[n++] = *p;
            break;
        case 'D':
            delete_on_close = true;
            break;
        default:
            break;
        }
    }
    host_mode[n] = '\0';

    FILE *fp = fopen(path, host_mode);
    if (fp != nullptr && delete_on_close && !remember_for_delete(fp, path)) {
        fclose(fp);
        fp = nullptr;
        errno = ENOMEM;
    }
    int saved = errno;
    free(path);
    errno = saved;
    return fp;
}

int OvPlat_fclose(FILE *fp)
{
    pthread_mutex_lock(&delete_lock);
    DeleteOnClose *e = take_entry(fp);
    pthread_mutex_unlock(&delete_lock);
    bool same_file = false;
    if (e != nullptr) {
        struct stat st;
        same_file = fstat(fileno(fp), &st) == 0 && st.st_dev == e->dev && st.st_ino == e->ino;
    }
    int result = fclose(fp);
    if (e != nullptr) {
        int saved = errno;
        struct stat st;
        if (same_file && stat(e->path, &st) == 0 && st.st_dev == e->dev && st.st_ino == e->ino)
            unlink(e->path);
        free_entry(e);
        errno = saved;
    }
    return result;
}

char *OvPlat_fgets(char *buf, int size, FILE *fp)
{
    char *r = fgets(buf, size, fp);
    if (ferror(fp) && errno == EINTR) {
        clearerr(fp);
        OvPlat_SetLastError(OvPlat_ERROR_OPERATION_ABORTED);
    }
    return r;
}

OvObject *OvPlat_EncodeWidePath(const Ov_UCS2 *units, Ov_ssize_t length)
{
    return OvUnicodeUCS2_EncodeUTF8(units, length, nullptr);
}

// ---- descriptors ----

int OvPlat_chsize(int fd, Ov_longlong size)
{
    if (fd < 0) {
        OvPlat_InvalidParameter("chsize");
        errno = EBADF;
        return -1;
    }
    if (size < 0) {
        OvPlat_InvalidParameter("chsize");
        errno = EINVAL;
        return -1;
    }
    while (ftruncate(fd, (off_t)size) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}
