// The process environment block: the layer's own ordered table of entries, loaded from the
// host's environment at first use.
#include "platform/ovenviron.h"
#include "platform/errnomap.h"
#include "platform/ovprocess.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

extern char **environ;

namespace {

constexpr Ov_ulong kErrorNotEnoughMemory = 8;
constexpr Ov_ulong kErrorInvalidParameter = 87;
constexpr Ov_ulong kErrorEnvvarNotFound = 203;

pthread_mutex_t block_lock = PTHREAD_MUTEX_INITIALIZER;
char **entries = nullptr;  // each entry malloc'd; entries[count] is null
size_t count = 0;
size_t capacity = 0;
bool loaded = false;

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Length of the name part of an entry: up to the first "=" after its first character, or the
// whole entry when it has none.
size_t name_length(const char *entry)
{
    const char *eq = entry[0] != '\0' ? strchr(entry + 1, '=') : nullptr;
    return eq != nullptr ? (size_t)(eq - entry) : strlen(entry);
}

bool same_name(const char *entry, const char *name, size_t len)
{
    if (name_length(entry) != len || entry[len] != '=')
        return false;
    for (size_t i = 0; i < len; i++)
        if (lower(entry[i]) != lower(name[i]))
            return false;
    return true;
}

// Index of the first entry named name, or count (entries without "=" name nothing). Called with the lock held.
size_t find(const char *name, size_t len)
{
    for (size_t i = 0; i < count; i++)
        if (same_name(entries[i], name, len))
            return i;
    return count;
}

bool reserve(size_t n)
{
    if (n + 1 <= capacity)
        return true;
    size_t cap = capacity < 16 ? 16 : capacity;
    while (cap < n + 1)
        cap *= 2;
    char **grown = (char **)realloc(entries, cap * sizeof(char *));
    if (grown == nullptr)
        return false;
    entries = grown;
    capacity = cap;
    return true;
}

void clear_entries()
{
    for (size_t i = 0; i < count; i++)
        free(entries[i]);
    count = 0;
    if (entries != nullptr)
        entries[0] = nullptr;
}

bool store(const char *name, size_t len, const char *value);

// Loads the host's environment on first use. Called with the lock held.
void ensure_loaded()
{
    if (loaded)
        return;
    loaded = true;
    size_t n = 0;
    if (environ != nullptr)
        while (environ[n] != nullptr)
            n++;
    if (!reserve(n))
        return;
    for (size_t i = 0; i < n; i++) {
        char *copy = strdup(environ[i]);
        if (copy != nullptr)
            entries[count++] = copy;
    }
    entries[count] = nullptr;
    // The specified host always names its command interpreter; a host without one gets its
    // own shell here, as a process started there would find it. A COMSPEC given wins.
    if (find("COMSPEC", 7) == count)
        store("COMSPEC", 7, OvPlat_CommandInterpreter);
}

// Stores name=value in place of the entry of that name, or appends it; with a null value
// removes the entry. Called with the lock held; false when out of memory.
bool store(const char *name, size_t len, const char *value)
{
    size_t i = find(name, len);
    if (value == nullptr) {
        if (i < count) {
            free(entries[i]);
            memmove(entries + i, entries + i + 1, (count - i) * sizeof(char *));
            count--;
        }
        return true;
    }
    size_t vlen = strlen(value);
    char *entry = (char *)malloc(len + vlen + 2);
    if (entry == nullptr)
        return false;
    memcpy(entry, name, len);
    entry[len] = '=';
    memcpy(entry + len + 1, value, vlen + 1);
    if (i < count) {
        free(entries[i]);
        entries[i] = entry;
        return true;
    }
    if (!reserve(count + 1)) {
        free(entry);
        return false;
    }
    entries[count++] = entry;
    entries[count] = nullptr;
    return true;
}

// Keeps the host's environment in step for names it can hold.
void mirror(const char *name, size_t len, const char *value)
{
    if (len == 0 || name[0] == '=')
        return;
    char *host_name = strndup(name, len);
    if (host_name == nullptr)
        return;
    int saved = errno;
    if (value != nullptr)
        setenv(host_name, value, 1);
    else
        unsetenv(host_name);
    errno = saved;
    free(host_name);
}

struct Locked {
    Locked()
    {
        pthread_mutex_lock(&block_lock);
        ensure_loaded();
    }
    ~Locked() { pthread_mutex_unlock(&block_lock); }
};

}  // namespace

char **OvPlat_EnvironSnapshot(void)
{
    Locked guard;
    size_t bytes = (count + 1) * sizeof(char *);
    for (size_t i = 0; i < count; i++)
        bytes += strlen(entries[i]) + 1;
    char **table = (char **)malloc(bytes);
    if (table == nullptr)
        return nullptr;
    char *text = (char *)(table + count + 1);
    for (size_t i = 0; i < count; i++) {
        size_t n = strlen(entries[i]) + 1;
        memcpy(text, entries[i], n);
        table[i] = text;
        text += n;
    }
    table[count] = nullptr;
    return table;
}

int OvPlat_PutEnv(const char *entry)
{
    size_t len = name_length(entry);
    if (len == 0 || entry[len] != '=') {
        errno = EINVAL;
        return -1;
    }
    const char *value = entry + len + 1;
    bool ok;
    {
        Locked guard;
        ok = store(entry, len, *value != '\0' ? value : nullptr);
        if (ok)
            mirror(entry, len, *value != '\0' ? value : nullptr);
    }
    if (!ok) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

Ov_ulong OvPlat_GetEnvironmentVariable(const char *name, char *buf, Ov_ulong size)
{
    Locked guard;
    size_t len = strlen(name);
    size_t i = find(name, len);
    if (len == 0 || i == count) {
        OvPlat_SetLastError(kErrorEnvvarNotFound);
        return 0;
    }
    const char *value = entries[i] + len + 1;
    size_t vlen = strlen(value);
    if (vlen + 1 > size)
        return (Ov_ulong)(vlen + 1);
    memcpy(buf, value, vlen + 1);
    return (Ov_ulong)vlen;
}

bool OvPlat_SetEnvironmentVariable(const char *name, const char *value)
{
    size_t len = strlen(name);
    if (len == 0 || name_length(name) != len) {
        OvPlat_SetLastError(kErrorInvalidParameter);
        return false;
    }
    Locked guard;
    if (!store(name, len, value)) {
        OvPlat_SetLastError(kErrorNotEnoughMemory);
        return false;
    }
    mirror(name, len, value);
    return true;
}

bool OvPlat_EnvironReplace(const char *const *given)
{
    size_t n = 0;
    while (given[n] != nullptr)
        n++;
    char **copies = (char **)malloc((n + 1) * sizeof(char *));
    if (copies == nullptr)
        return false;
    for (size_t i = 0; i < n; i++) {
        copies[i] = strdup(given[i]);
        if (copies[i] == nullptr) {
            while (i > 0)
                free(copies[--i]);
            free(copies);
            return false;
        }
    }
    copies[n] = nullptr;
    Locked guard;
    clear_entries();
    free(entries);
    entries = copies;
    count = n;
    capacity = n + 1;
    return true;
}
