// The registry store: a list of (root, key, value name, value) records under one lock.
#include "platform/registry.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Entry {
    Entry *next;
    int root;
    char *key;
    char *name;
    char *value;
};

pthread_mutex_t store_lock = PTHREAD_MUTEX_INITIALIZER;
Entry *store = nullptr;
bool store_loaded = false;

char *copy(const char *s)
{
    size_t n = strlen(s) + 1;
    char *r = (char *)malloc(n);
    if (r != nullptr)
        memcpy(r, s, n);
    return r;
}

void free_entry(Entry *e)
{
    free(e->key);
    free(e->name);
    free(e->value);
    free(e);
}

void clear_locked()
{
    while (store != nullptr) {
        Entry *e = store;
        store = e->next;
        free_entry(e);
    }
}

Entry **find_locked(int root, const char *key, const char *name)
{
    if (name == nullptr)
        name = "";
    for (Entry **pp = &store; *pp != nullptr; pp = &(*pp)->next) {
        Entry *e = *pp;
        if (e->root == root && strcasecmp(e->key, key) == 0 && strcasecmp(e->name, name) == 0)
            return pp;
    }
    return nullptr;
}

int set_locked(int root, const char *key, const char *name, const char *value)
{
    if (name == nullptr)
        name = "";
    Entry **pp = find_locked(root, key, name);
    if (value == nullptr) {
        if (pp != nullptr) {
            Entry *e = *pp;
            *pp = e->next;
            free_entry(e);
        }
        return 0;
    }
    char *v = copy(value);
    if (v == nullptr)
        return -1;
    if (pp != nullptr) {
        free((*pp)->value);
        (*pp)->value = v;
        return 0;
    }
    Entry *e = (Entry *)malloc(sizeof(Entry));
    char *k = copy(key), *n = copy(name);
    if (e == nullptr || k == nullptr || n == nullptr) {
        free(e);
        free(k);
        free(n);
        free(v);
        return -1;
    }
    *e = Entry{store, root, k, n, v};
    store = e;
    return 0;
}

int load_locked(const char *path)
{
    FILE *fp = fopen(path, "r");
    if (fp == nullptr)
        return -1;
    clear_locked();
    char line[4096];
    while (fgets(line, sizeof line, fp) != nullptr) {
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = '\0';
        char *fields[4];
        char *p = line;
        int count = 0;
        for (; count < 4 && p != nullptr; ++count) {
            fields[count] = p;
            char *tab = count < 3 ? strchr(p, '\t') : nullptr;
            if (tab != nullptr)
                *tab++ = '\0';
            p = tab;
        }
        if (count < 4)
            continue;
        int root = strcasecmp(fields[0], "HKCU") == 0   ? OvPlat_HKEY_CURRENT_USER
                   : strcasecmp(fields[0], "HKLM") == 0 ? OvPlat_HKEY_LOCAL_MACHINE
                                                        : 0;
        if (root != 0)
            set_locked(root, fields[1], fields[2], fields[3]);
    }
    fclose(fp);
    return 0;
}

// The first use reads the file the environment names.
void ensure_loaded_locked()
{
    if (store_loaded)
        return;
    store_loaded = true;
    const char *path = getenv("HALVET_REGISTRY");
    if (path != nullptr && path[0] != '\0')
        load_locked(path);
}

// The names of the direct subkeys of `key`, sorted and without repeats (case aside); *exists
// tells whether the key itself holds anything.
std::vector<std::string> children_locked(int root, const char *key, bool *exists)
{
    std::vector<std::string> names;
    size_t klen = strlen(key);
    *exists = false;
    for (Entry *e = store; e != nullptr; e = e->next) {
        if (e->root != root || strncasecmp(e->key, key, klen) != 0)
            continue;
        const char *rest = e->key + klen;
        if (*rest == '\0') {
            *exists = true;
            continue;
        }
        if (klen > 0 && *rest != '\\')
            continue;
        if (klen > 0)
            rest++;
        *exists = true;
        const char *end = strchr(rest, '\\');
        names.emplace_back(rest, end != nullptr ? (size_t)(end - rest) : strlen(rest));
    }
    auto less = [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    };
    auto same = [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) == 0;
    };
    std::sort(names.begin(), names.end(), less);
    names.erase(std::unique(names.begin(), names.end(), same), names.end());
    return names;
}

}  // namespace

Ov_long OvPlat_RegQueryInfoKey(int root, const char *subkey, Ov_long *subkeys,
                               Ov_long *max_value_size)
{
    pthread_mutex_lock(&store_lock);
    ensure_loaded_locked();
    bool exists;
    std::vector<std::string> names = children_locked(root, subkey, &exists);
    size_t largest = 0;
    for (Entry *e = store; e != nullptr; e = e->next)
        if (e->root == root && strcasecmp(e->key, subkey) == 0)
            largest = std::max(largest, strlen(e->value) + 1);
    pthread_mutex_unlock(&store_lock);
    if (!exists)
        return OvPlat_ERROR_FILE_NOT_FOUND;
    *subkeys = (Ov_long)names.size();
    *max_value_size = (Ov_long)largest;
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegEnumKey(int root, const char *subkey, Ov_long index, char *buf, Ov_long size)
{
    pthread_mutex_lock(&store_lock);
    ensure_loaded_locked();
    bool exists;
    std::vector<std::string> names = children_locked(root, subkey, &exists);
    pthread_mutex_unlock(&store_lock);
    if (!exists)
        return OvPlat_ERROR_FILE_NOT_FOUND;
    if (index < 0 || (size_t)index >= names.size())
        return OvPlat_ERROR_NO_MORE_ITEMS;
    const std::string &n = names[(size_t)index];
    if (size < 0 || (size_t)size < n.size() + 1)
        return OvPlat_ERROR_MORE_DATA;
    memcpy(buf, n.c_str(), n.size() + 1);
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegQueryValue(int root, const char *subkey, const char *name, char *buf,
                             Ov_long *size)
{
    pthread_mutex_lock(&store_lock);
    ensure_loaded_locked();
    Entry **pp = find_locked(root, subkey, name);
    Ov_long rc;
    if (pp == nullptr) {
        rc = OvPlat_ERROR_FILE_NOT_FOUND;
    } else {
        size_t need = strlen((*pp)->value) + 1;
        if (buf == nullptr || *size < 0 || (size_t)*size < need) {
            rc = buf == nullptr ? OvPlat_ERROR_SUCCESS : OvPlat_ERROR_MORE_DATA;
        } else {
            memcpy(buf, (*pp)->value, need);
            rc = OvPlat_ERROR_SUCCESS;
        }
        *size = (Ov_long)need;
    }
    pthread_mutex_unlock(&store_lock);
    return rc;
}

int OvPlat_RegSetValue(int root, const char *subkey, const char *name, const char *value)
{
    pthread_mutex_lock(&store_lock);
    ensure_loaded_locked();
    int r = set_locked(root, subkey, name, value);
    pthread_mutex_unlock(&store_lock);
    return r;
}

int OvPlat_RegLoad(const char *path)
{
    pthread_mutex_lock(&store_lock);
    store_loaded = true;
    int r = load_locked(path);
    pthread_mutex_unlock(&store_lock);
    return r;
}

void OvPlat_RegClear(void)
{
    pthread_mutex_lock(&store_lock);
    store_loaded = true;
    clear_locked();
    pthread_mutex_unlock(&store_lock);
}
