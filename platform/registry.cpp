// The registry store: seven trees of keys under one lock. A key holds its subkeys in name
// order (case aside) and its values in the order they were made. Open handles name a key by
// its root and path, so a handle whose key was deleted fails with ERROR_KEY_DELETED.
#include "platform/registry.h"

#include <errno.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace {

// Keeps seven key trees in memory and serves two sets of calls on them, one taking a root number
// and a path, the other a handle. A call takes the one lock, loads the store on first use, finds
// its key by walking the path from a root, then reads or changes it. Key, value and file helpers
// in the unnamed namespace take no lock themselves, so the lock must be held before they run.
// Setting or deleting through the public calls rewrites the whole file afterwards, while loading,
// clearing and the reflection flag change memory alone.
struct Value {
    std::string name;
    Ov_ulong type;
    std::string data;
};

// A key owns its children through plain pointers, and deleting a Key does not delete them, so
// free_children must run first or the list must be empty. The binary search in child depends on
// the name order, so a child may only be inserted at the position that function reports.
struct Key {
    std::string name;
    std::vector<Key *> children;  // in name order, case aside
    std::vector<Value> values;    // in the order they were made
    // Not written to the file: after a load it holds the time at which the load made the key or
    // set its last value.
    uint64_t last_write = 0;
    bool no_reflection = false;
};

// One slot of the handle table. It holds a path and no Key pointer, so deleting a key cannot leave
// a handle pointing at freed memory.
struct Handle {
    bool used;
    int root;
    std::string path;  // from the root, parts joined by "\"
};

// Not a recursive mutex: a function that holds it must not call one of the public functions that
// lock it again.
pthread_mutex_t store_lock = PTHREAD_MUTEX_INITIALIZER;
// The seven trees, made at first use and kept to the end of the process (no destructor runs
// over them at exit).
Key *root_keys()
{
    static Key *keys = new Key[OvPlat_HKEY_ROOT_COUNT];
    return keys;
}
// Slot i belongs to handle kHandleBase + 8 * i. The table never shrinks, because removing a slot
// would renumber the handles after it; a closed slot is marked unused and taken again later.
std::vector<Handle> handles;
// Also set by OvPlat_RegLoad and OvPlat_RegClear, so that a later first use does not replace their
// result with the environment's file.
bool store_loaded = false;

// Handles opened here are small multiples of 8 above this base.
constexpr OvPlat_HKEY kHandleBase = 0x1000;

// Indexed by root number, so the order must match the OvPlat_HKEY_* constants. Both the writer and
// the reader of the file use these names.
const char *const root_names[OvPlat_HKEY_ROOT_COUNT] = {"HKCR", "HKCU", "HKLM", "HKU",
                                                        "HKPD", "HKCC", "HKDD"};

// Holds the lock for the life of the object, so each early return of a public function releases
// it.
struct Locked {
    Locked() { pthread_mutex_lock(&store_lock); }
    ~Locked() { pthread_mutex_unlock(&store_lock); }
};

// The time of day in 100-ns units since 1601-01-01.
uint64_t now()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The last term is the span from 1601 to 1970 in the same units: one second after the start of
    // 1970 gives 116444736010000000.
    return (uint64_t)ts.tv_sec * 10000000u + (uint64_t)ts.tv_nsec / 100u + 116444736000000000ull;
}

// The Windows error for a failed write of the store's file.
Ov_long write_error(int e)
{
    switch (e) {
    case EACCES:
    case EPERM:
    case EROFS: return OvPlat_REG_ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR: return 3;      // ERROR_PATH_NOT_FOUND
    case ENOSPC: return 112;     // ERROR_DISK_FULL
    default: return 29;          // ERROR_WRITE_FAULT
    }
}

// Frees depth first, since a child's own list must be emptied before the child goes. k itself and
// its values stay, which suits the roots: they are elements of one array and cannot be deleted
// singly.
void free_children(Key *k)
{
    for (Key *c : k->children) {
        free_children(c);
        delete c;
    }
    k->children.clear();
}

// Open handles stay in the table. Their paths no longer resolve after this, but they work again if
// a key at the same path is made or loaded later.
void clear_locked()
{
    for (int i = 0; i < OvPlat_HKEY_ROOT_COUNT; i++) {
        Key &r = root_keys()[i];
        free_children(&r);
        r.values.clear();
        r.no_reflection = false;
    }
}

// The child of k named name[0..n), and where it is or would go.
Key *child(Key *k, const char *name, size_t n, size_t *pos)
{
    // The part usually ends at a "\" and not at a NUL, so it is copied to get a string that
    // strcasecmp can take.
    std::string wanted(name, n);
    // Finds the first child whose name is not below the wanted one. With children "Alpha" and
    // "Gamma", "beta" gives position 1, which is also where inserting it keeps the order.
    auto it = std::lower_bound(k->children.begin(), k->children.end(), wanted,
                               [](const Key *c, const std::string &w) {
                                   return strcasecmp(c->name.c_str(), w.c_str()) < 0;
                               });
    if (pos != nullptr)
        *pos = (size_t)(it - k->children.begin());
    // The search may stop at a greater name or at the end, so equality still has to be checked.
    if (it != k->children.end() && strcasecmp((*it)->name.c_str(), wanted.c_str()) == 0)
        return *it;
    return nullptr;
}

// Walks from k down the parts of sub; with create the missing keys are made (and *created
// says whether any was). A result code; *out the key found.
Ov_long walk(Key *k, const char *sub, bool create, Key **out, bool *created)
{
    if (created != nullptr)
        *created = false;
    // A path is relative to k, so a leading "\" is refused. A null or empty path skips the loop
    // and yields k itself.
    if (sub != nullptr && sub[0] == '\\')
        return OvPlat_REG_ERROR_BAD_PATHNAME;
    const char *p = sub != nullptr ? sub : "";
    // "Software\App\" is walked as "Software", then "App", and ends at the NUL after the last "\".
    while (*p != '\0') {
        const char *end = strchr(p, '\\');
        size_t n = end != nullptr ? (size_t)(end - p) : strlen(p);
        // Reached when two "\" stand together, as in "A\\B", where the second part would have no
        // name.
        if (n == 0)
            return OvPlat_REG_ERROR_BAD_PATHNAME;
        if (n > 255)
            return OvPlat_REG_ERROR_INVALID_PARAMETER;
        size_t pos;
        Key *c = child(k, p, n, &pos);
        if (c == nullptr) {
            if (!create)
                return OvPlat_ERROR_FILE_NOT_FOUND;
            c = new Key;
            c->name.assign(p, n);
            c->last_write = now();
            // pos comes from the search just above and nothing has changed the list since, so the
            // insertion keeps it sorted. Gaining a subkey also counts as a write to the parent.
            k->children.insert(k->children.begin() + (ptrdiff_t)pos, c);
            k->last_write = c->last_write;
            if (created != nullptr)
                *created = true;
        }
        k = c;
        if (end == nullptr)
            break;
        p = end + 1;  // a "\" at the very end names nothing more
    }
    *out = k;
    // *out is written only on success, so callers must not read it after an error.
    return OvPlat_ERROR_SUCCESS;
}

// A linear search, because values are kept in creation order. The default value is the one with
// the empty name. The pointer returned is good only until a value is added to or erased from this
// key.
Value *find_value(Key *k, const char *name)
{
    if (name == nullptr)
        name = "";
    for (Value &v : k->values)
        if (strcasecmp(v.name.c_str(), name) == 0)
            return &v;
    return nullptr;
}

void set_value(Key *k, const char *name, Ov_ulong type, const char *data, size_t len)
{
    Value *v = find_value(k, name);
    // An existing value keeps its place and the spelling of its name; only its type and data are
    // replaced. For a new one the pointer is taken after push_back, which may move the whole
    // array.
    if (v == nullptr) {
        k->values.push_back(Value{name != nullptr ? name : "", type, std::string()});
        v = &k->values.back();
    }
    v->type = type;
    v->data.assign(data, len);
    k->last_write = now();
}

// ---- the file ----

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Turns pairs of digits into bytes: "4b" gives 4 * 16 + 11 = 75. An empty string succeeds with no
// bytes, which the records of keys without values need. After a failure *out may hold the bytes
// decoded so far.
bool unhex(const char *s, std::string *out)
{
    out->clear();
    size_t n = strlen(s);
    if (n % 2 != 0)
        return false;
    for (size_t i = 0; i < n; i += 2) {
        int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back((char)(hi * 16 + lo));
    }
    return true;
}

void put_hex(FILE *fp, const std::string &s)
{
    // The bytes are taken as unsigned because a negative char would be widened and printed as
    // eight digits in place of two.
    for (unsigned char c : s)
        fprintf(fp, "%02x", c);
}

int root_of(const char *name, size_t n)
{
    // The length is compared too, so "HKC" matches neither "HKCR" nor "HKCU". Case is ignored:
    // "hklm" gives 2.
    for (int r = 0; r < OvPlat_HKEY_ROOT_COUNT; r++)
        if (strlen(root_names[r]) == n && strncasecmp(root_names[r], name, n) == 0)
            return r;
    return -1;
}

void load_line(char *line)
{
    char *fields[4];
    char *p = line;
    int count = 0;
    // Cuts the line in place at its first three tabs. The fourth field takes the rest with any
    // further tabs, so a value "a<TAB>b" stays whole. A line with fewer than three tabs ends with
    // count below 4 and is skipped.
    for (; count < 4 && p != nullptr; ++count) {
        fields[count] = p;
        char *tab = count < 3 ? strchr(p, '\t') : nullptr;
        if (tab != nullptr)
            *tab++ = '\0';
        p = tab;
    }
    if (count < 4)
        return;
    char *colon = strchr(fields[0], ':');
    int root = root_of(fields[0], colon != nullptr ? (size_t)(colon - fields[0]) : strlen(fields[0]));
    if (root < 0)
        return;
    Key *k;
    // Without a colon the record is a plain string. The + 1 stores the terminating NUL as part of
    // the data, which save_key left out when writing.
    if (colon == nullptr) {
        if (walk(&root_keys()[root], fields[1], true, &k, nullptr) == OvPlat_ERROR_SUCCESS)
            set_value(k, fields[2], OvPlat_REG_SZ, fields[3], strlen(fields[3]) + 1);
        return;
    }
    std::string key, name, data;
    // Keys and names are used as C strings from here on, so a NUL inside them would cut them
    // short. Data may hold any bytes.
    if (!unhex(fields[1], &key) || !unhex(fields[2], &name) || !unhex(fields[3], &data) ||
        key.find('\0') != std::string::npos || name.find('\0') != std::string::npos)
        return;
    if (walk(&root_keys()[root], key.c_str(), true, &k, nullptr) != OvPlat_ERROR_SUCCESS)
        return;
    // The walk above has already made the key, which is all such a record asks for.
    if (strcmp(colon + 1, "K") == 0)
        return;
    const char *digits = colon + 1, *last = digits + strlen(digits);
    Ov_ulong type;
    // The whole text after the colon must be a decimal number that fits the type. "4x", an empty
    // text or too large a number sets no value.
    auto [end, err] = std::from_chars(digits, last, type);
    if (err == std::errc() && end == last)
        set_value(k, name.c_str(), type, data.data(), data.size());
}

int load_locked(const char *path)
{
    // Opened before the store is cleared, so a file that cannot be opened leaves the contents as
    // they were.
    FILE *fp = fopen(path, "r");
    if (fp == nullptr)
        return -1;
    clear_locked();
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, fp)) >= 0) {
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = '\0';
        // A NUL byte inside the line makes strlen shorter than the count read. Such a line is
        // skipped, as load_line would see only its first part.
        if ((size_t)n == strlen(line))
            load_line(line);
    }
    free(line);
    fclose(fp);
    return 0;
}

// Tells whether s can stand unencoded in a line of the file. Line ends and NULs would break the
// line, and a tab would start a new field, except in the value, which comes last.
bool plain(const std::string &s, bool tabs_allowed)
{
    for (char c : s)
        if (c == '\n' || c == '\r' || c == '\0' || (c == '\t' && !tabs_allowed))
            return false;
    return true;
}

void save_key(FILE *fp, int root, const std::string &path, const Key *k)
{
    // A key with values or subkeys is made again by their records when the file is read, so only
    // an empty one needs a record of its own. The roots always exist and need none.
    if (!path.empty() && k->values.empty() && k->children.empty()) {
        fprintf(fp, "%s:K\t", root_names[root]);
        put_hex(fp, path);
        fputs("\t\t\n", fp);
    }
    for (const Value &v : k->values) {
        const std::string &d = v.data;
        // The plain form fits only a string with exactly one NUL, at its end, since loading puts
        // that one back. The rest goes out in hexadecimal so that type and bytes return unchanged:
        // a DWORD 1 named "N" in key "App" of HKCU becomes the fields "HKCU:4", "417070", "4e" and
        // "01000000".
        if (v.type == OvPlat_REG_SZ && !d.empty() && d.back() == '\0' &&
            plain(d.substr(0, d.size() - 1), true) && plain(path, false) && plain(v.name, false)) {
            fprintf(fp, "%s\t%s\t%s\t", root_names[root], path.c_str(), v.name.c_str());
            fwrite(d.data(), 1, d.size() - 1, fp);
            fputc('\n', fp);
        } else {
            fprintf(fp, "%s:%" PRIu32 "\t", root_names[root], v.type);
            put_hex(fp, path);
            fputc('\t', fp);
            put_hex(fp, v.name);
            fputc('\t', fp);
            put_hex(fp, d);
            fputc('\n', fp);
        }
    }
    // Below a root the path is the bare name, with no "\" in front, because walk refuses a path
    // that starts with one.
    for (const Key *c : k->children)
        save_key(fp, root, path.empty() ? c->name : path + "\\" + c->name, c);
}

// The file the setting names ("\\" and "/" both separate), or "" without one.
std::string store_file()
{
    // Read anew at each call, so a change of the variable after the first load decides where the
    // next save goes.
    const char *path = getenv("HALVET_REGISTRY");
    std::string p = path != nullptr ? path : "";
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

// Writes the store to its file (through a new file put in its place); nothing without one.
Ov_long save_locked()
{
    std::string path = store_file();
    if (path.empty())
        return OvPlat_ERROR_SUCCESS;
    // The old file stays whole until rename replaces it, so a write that fails halfway does not
    // damage it.
    std::string tmp = path + ".new";
    FILE *fp = fopen(tmp.c_str(), "w");
    if (fp == nullptr)
        return write_error(errno);
    for (int r = 0; r < OvPlat_HKEY_ROOT_COUNT; r++)
        save_key(fp, r, std::string(), &root_keys()[r]);
    bool ok = fflush(fp) == 0 && !ferror(fp);
    // fclose stands first in the condition so that it runs, and frees the stream, even when the
    // flush has failed.
    ok = fclose(fp) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        Ov_long e = write_error(errno);
        remove(tmp.c_str());
        return e;
    }
    return OvPlat_ERROR_SUCCESS;
}

// The first use reads the file the environment names.
void ensure_loaded_locked()
{
    if (store_loaded)
        return;
    // Set before the load and whatever its outcome: if the file cannot be opened the store starts
    // empty and the file is not tried again.
    store_loaded = true;
    std::string path = store_file();
    if (!path.empty())
        load_locked(path.c_str());
}

// The key a handle names.
Ov_long resolve(OvPlat_HKEY h, Key **out, int *root = nullptr, std::string *path = nullptr)
{
    ensure_loaded_locked();
    // The predefined handles are sign-extended, so on a 64-bit system they lie far above the
    // handles of the table and the two ranges do not meet.
    if (h >= OvPlat_HKEY_PREDEFINED && h < OvPlat_HKEY_PREDEFINED + OvPlat_HKEY_ROOT_COUNT) {
        int r = (int)(h - OvPlat_HKEY_PREDEFINED);
        *out = &root_keys()[r];
        if (root != nullptr)
            *root = r;
        if (path != nullptr)
            path->clear();
        return OvPlat_ERROR_SUCCESS;
    }
    // The first test must come first, as the unsigned subtraction would wrap for a smaller h.
    // Handle 0x1010 gives 16, a multiple of 8, and so slot 2; 0x1011 is refused.
    if (h < kHandleBase || (h - kHandleBase) % 8 != 0 || (h - kHandleBase) / 8 >= handles.size())
        return OvPlat_REG_ERROR_INVALID_HANDLE;
    const Handle &e = handles[(h - kHandleBase) / 8];
    if (!e.used)
        return OvPlat_REG_ERROR_INVALID_HANDLE;
    // The path is walked again at each use. A key deleted and then made again under the same path
    // is therefore reached by the old handle.
    if (walk(&root_keys()[e.root], e.path.c_str(), false, out, nullptr) != OvPlat_ERROR_SUCCESS)
        return OvPlat_REG_ERROR_KEY_DELETED;
    if (root != nullptr)
        *root = e.root;
    if (path != nullptr)
        *path = e.path;
    return OvPlat_ERROR_SUCCESS;
}

// Takes the lowest unused slot, so the number of a closed handle is given out again. Slot 2 gives
// 0x1000 + 16 = 0x1010.
OvPlat_HKEY new_handle(int root, std::string path)
{
    size_t i = 0;
    while (i < handles.size() && handles[i].used)
        i++;
    if (i == handles.size())
        handles.push_back(Handle{});
    handles[i] = Handle{true, root, std::move(path)};
    return kHandleBase + 8 * (OvPlat_HKEY)i;
}

// The path of the key that sub names below path, its parts in the case the store keeps.
std::string join_path(const std::string &path, Key *from, const char *sub)
{
    std::string result = path;
    Key *k = from;
    const char *p = sub != nullptr ? sub : "";
    while (*p != '\0') {
        const char *end = strchr(p, '\\');
        size_t n = end != nullptr ? (size_t)(end - p) : strlen(p);
        k = child(k, p, n, nullptr);
        if (k == nullptr)
            break;
        if (!result.empty())
            result += '\\';
        result += k->name;
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return result;
}

// The key at a root's path, or null.
Key *key_at(int root, const char *subkey)
{
    // The cast turns a negative root into a large number, so one comparison covers both ends of
    // the range.
    if ((unsigned)root >= OvPlat_HKEY_ROOT_COUNT)
        return nullptr;
    Key *k;
    return walk(&root_keys()[root], subkey, false, &k, nullptr) == OvPlat_ERROR_SUCCESS ? k : nullptr;
}

// A value's data as text: string data gets its NUL when it has none.
size_t text_size(const Value &v)
{
    return v.data.size() + (v.data.empty() || v.data.back() != '\0' ? 1 : 0);
}

// buf must have room for text_size(v) bytes; the callers check that first.
void copy_text(const Value &v, char *buf)
{
    memcpy(buf, v.data.data(), v.data.size());
    if (text_size(v) > v.data.size())
        buf[v.data.size()] = '\0';
}

}  // namespace

Ov_long OvPlat_RegQueryInfoKey(int root, const char *subkey, Ov_long *subkeys,
                               Ov_long *max_value_size)
{
    Locked guard;
    ensure_loaded_locked();
    // key_at gives null for a malformed path as well as for a missing key, so both end in the same
    // result code.
    Key *k = key_at(root, subkey);
    if (k == nullptr)
        return OvPlat_ERROR_FILE_NOT_FOUND;
    size_t largest = 0;
    // Counts as OvPlat_RegQueryValue does, added NUL included, so a buffer of this size holds any
    // value of the key. Without values the result is 0.
    for (const Value &v : k->values)
        largest = std::max(largest, text_size(v));
    *subkeys = (Ov_long)k->children.size();
    *max_value_size = (Ov_long)largest;
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegEnumKey(int root, const char *subkey, Ov_long index, char *buf, Ov_long size)
{
    Locked guard;
    ensure_loaded_locked();
    Key *k = key_at(root, subkey);
    if (k == nullptr)
        return OvPlat_ERROR_FILE_NOT_FOUND;
    if (index < 0 || (size_t)index >= k->children.size())
        return OvPlat_ERROR_NO_MORE_ITEMS;
    const std::string &n = k->children[(size_t)index]->name;
    // The size needed is not reported here; the caller has to try a larger buffer.
    if (size < 0 || (size_t)size < n.size() + 1)
        return OvPlat_ERROR_MORE_DATA;
    memcpy(buf, n.c_str(), n.size() + 1);
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegQueryValue(int root, const char *subkey, const char *name, char *buf,
                             Ov_long *size)
{
    Locked guard;
    ensure_loaded_locked();
    Key *k = key_at(root, subkey);
    Value *v = k != nullptr ? find_value(k, name) : nullptr;
    if (v == nullptr)
        return OvPlat_ERROR_FILE_NOT_FOUND;
    size_t need = text_size(*v);
    Ov_long rc = OvPlat_ERROR_SUCCESS;
    // With a null buf only the size is wanted, and the incoming *size is not looked at.
    if (buf != nullptr) {
        if (*size < 0 || (size_t)*size < need)
            rc = OvPlat_ERROR_MORE_DATA;
        else
            copy_text(*v, buf);
    }
    *size = (Ov_long)need;
    return rc;
}

int OvPlat_RegSetValue(int root, const char *subkey, const char *name, const char *value)
{
    if ((unsigned)root >= OvPlat_HKEY_ROOT_COUNT)
        return -1;
    Locked guard;
    ensure_loaded_locked();
    Key *k;
    // Removing from a key that does not exist makes no key and still returns 0.
    if (value == nullptr) {
        k = key_at(root, subkey);
        if (k != nullptr) {
            if (name == nullptr)
                name = "";
            auto &vs = k->values;
            vs.erase(std::remove_if(vs.begin(), vs.end(),
                                    [name](const Value &v) {
                                        return strcasecmp(v.name.c_str(), name) == 0;
                                    }),
                     vs.end());
        }
    } else {
        if (walk(&root_keys()[root], subkey, true, &k, nullptr) != OvPlat_ERROR_SUCCESS)
            return -1;
        set_value(k, name, OvPlat_REG_SZ, value, strlen(value) + 1);
    }
    save_locked();
    return 0;
}

int OvPlat_RegLoad(const char *path)
{
    Locked guard;
    // The loaded contents are not written back here; the next call that saves writes them to the
    // environment's file.
    store_loaded = true;
    return load_locked(path);
}

void OvPlat_RegClear(void)
{
    Locked guard;
    // Without this, the next call would read the file and fill the store again. The file keeps its
    // contents until a later save.
    store_loaded = true;
    clear_locked();
}

Ov_long OvPlat_RegOpenKey(OvPlat_HKEY key, const char *sub, bool create, OvPlat_HKEY *result,
                          Ov_ulong *disposition)
{
    Locked guard;
    Key *k;
    int root;
    std::string path;
    Ov_long rc = resolve(key, &k, &root, &path);
    if (rc != OvPlat_ERROR_SUCCESS)
        return rc;
    Key *target;
    bool created;
    rc = walk(k, sub, create, &target, &created);
    if (rc != OvPlat_ERROR_SUCCESS)
        return rc;
    *result = new_handle(root, join_path(path, k, sub));
    if (disposition != nullptr)
        *disposition = created ? OvPlat_REG_CREATED_NEW_KEY : OvPlat_REG_OPENED_EXISTING_KEY;
    // Opening an existing key changes nothing that is stored, so the file is written only after a
    // creation.
    if (created)
        save_locked();
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegCloseKey(OvPlat_HKEY key)
{
    Locked guard;
    if (key >= OvPlat_HKEY_PREDEFINED && key < OvPlat_HKEY_PREDEFINED + OvPlat_HKEY_ROOT_COUNT)
        return OvPlat_ERROR_SUCCESS;
    // The tests of resolve are repeated here because resolve also fails for a deleted key, and a
    // handle to such a key must still be closable.
    if (key < kHandleBase || (key - kHandleBase) % 8 != 0 ||
        (key - kHandleBase) / 8 >= handles.size() || !handles[(key - kHandleBase) / 8].used)
        return OvPlat_REG_ERROR_INVALID_HANDLE;
    Handle &e = handles[(key - kHandleBase) / 8];
    e.used = false;
    e.path.clear();
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegConnect(const char *machine, OvPlat_HKEY key, OvPlat_HKEY *result)
{
    if (machine != nullptr && machine[0] != '\0')
        return OvPlat_REG_ERROR_BAD_NETPATH;
    if (key < OvPlat_HKEY_PREDEFINED || key >= OvPlat_HKEY_PREDEFINED + OvPlat_HKEY_ROOT_COUNT)
        return OvPlat_REG_ERROR_INVALID_HANDLE;
    // The result is an ordinary table handle with an empty path, which walks to the root itself.
    // Unlike the predefined handle it takes up a slot until it is closed.
    Locked guard;
    ensure_loaded_locked();
    *result = new_handle((int)(key - OvPlat_HKEY_PREDEFINED), std::string());
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegDeleteKey(OvPlat_HKEY key, const char *sub)
{
    Locked guard;
    Key *k;
    Ov_long rc = resolve(key, &k);
    if (rc != OvPlat_ERROR_SUCCESS)
        return rc;
    // The parent of the key to delete, and its last part.
    std::string s = sub != nullptr ? sub : "";
    // Without the trimming, "A\B\" would have an empty last part. It becomes "A\B", which splits
    // into parent "A" and last part "B".
    while (!s.empty() && s.back() == '\\')
        s.pop_back();
    if (s.empty())
        return OvPlat_REG_ERROR_ACCESS_DENIED;  // a root, or the key itself while open
    size_t cut = s.rfind('\\');
    Key *parent = k;
    if (cut != std::string::npos) {
        rc = walk(k, s.substr(0, cut).c_str(), false, &parent, nullptr);
        if (rc != OvPlat_ERROR_SUCCESS)
            return rc;
    }
    std::string last = cut == std::string::npos ? s : s.substr(cut + 1);
    size_t pos;
    Key *victim = child(parent, last.data(), last.size(), &pos);
    if (victim == nullptr)
        return OvPlat_ERROR_FILE_NOT_FOUND;
    // Only a key without subkeys is deleted, so the plain delete below leaves no children behind.
    if (!victim->children.empty())
        return OvPlat_REG_ERROR_ACCESS_DENIED;
    // pos was found by child in this same list, so it still names the victim. The pointer leaves
    // the list before the key is freed.
    parent->children.erase(parent->children.begin() + (ptrdiff_t)pos);
    delete victim;
    parent->last_write = now();
    save_locked();
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegDeleteValue(OvPlat_HKEY key, const char *name)
{
    Locked guard;
    Key *k;
    Ov_long rc = resolve(key, &k);
    if (rc != OvPlat_ERROR_SUCCESS)
        return rc;
    Value *v = find_value(k, name);
    if (v == nullptr)
        return OvPlat_ERROR_FILE_NOT_FOUND;
    // The pointer's distance from the start of the array is the value's index. The values after it
    // move down by one, which matters to a caller that deletes while enumerating by index.
    k->values.erase(k->values.begin() + (v - k->values.data()));
    k->last_write = now();
    save_locked();
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegEnumKeyEx(OvPlat_HKEY key, Ov_ulong index, char *buf, Ov_ulong *len)
{
    Locked guard;
    Key *k;
    Ov_long rc = resolve(key, &k);
    if (rc != OvPlat_ERROR_SUCCESS)
        return rc;
    if (index >= k->children.size())
        return OvPlat_ERROR_NO_MORE_ITEMS;
    const std::string &n = k->children[index]->name;
    // *len counts the NUL on the way in but not on the way out: "App" needs at least 4 and returns
    // 3. When the name does not fit, *len is left as it was.
    if (*len < n.size() + 1)
        return OvPlat_ERROR_MORE_DATA;
    memcpy(buf, n.c_str(), n.size() + 1);
    *len = (Ov_ulong)n.size();
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegEnumValue(OvPlat_HKEY key, Ov_ulong index, char *name, Ov_ulong *name_len,
                            Ov_ulong *type, unsigned char *data, Ov_ulong *data_len)
{
    Locked guard;
    Key *k;
    Ov_long rc = resolve(key, &k);
    if (rc != OvPlat_ERROR_SUCCESS)
        return rc;
    if (index >= k->values.size())
        return OvPlat_ERROR_NO_MORE_ITEMS;
    const Value &v = k->values[index];
    // Both sizes are checked before anything is copied, so after this error neither buffer has
    // been touched.
    if (*name_len < v.name.size() + 1 || *data_len < v.data.size()) {
        *name_len = (Ov_ulong)v.name.size() + 1;
        *data_len = (Ov_ulong)v.data.size();
        return OvPlat_ERROR_MORE_DATA;
    }
    memcpy(name, v.name.c_str(), v.name.size() + 1);
    *name_len = (Ov_ulong)v.name.size();
    if (!v.data.empty())
        memcpy(data, v.data.data(), v.data.size());
    *data_len = (Ov_ulong)v.data.size();
    *type = v.type;
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegQueryInfo(OvPlat_HKEY key, OvPlat_RegKeyInfo *info)
{
    Locked guard;
    Key *k;
    Ov_long rc = resolve(key, &k);
    if (rc != OvPlat_ERROR_SUCCESS)
        return rc;
    *info = OvPlat_RegKeyInfo{};
    info->subkeys = (Ov_ulong)k->children.size();
    // The name lengths leave out the NUL, so a buffer for the longest name needs one byte more.
    // Data sizes are the stored bytes, with no NUL added.
    for (const Key *c : k->children)
        info->max_subkey_len = std::max(info->max_subkey_len, (Ov_ulong)c->name.size());
    info->values = (Ov_ulong)k->values.size();
    for (const Value &v : k->values) {
        info->max_value_name_len = std::max(info->max_value_name_len, (Ov_ulong)v.name.size());
        info->max_value_len = std::max(info->max_value_len, (Ov_ulong)v.data.size());
    }
    info->last_write = k->last_write;
    return OvPlat_ERROR_SUCCESS;
}

Ov_long OvPlat_RegQueryValueEx(OvPlat_HKEY key, const char *name, Ov_ulong *type,
                               unsigned char *data, Ov_ulong *len)
{
    Locked guard;
    Key *k;
    Ov_long rc = resolve(key, &k);
    if (rc != OvPlat_ERROR_SUCCESS)
        return rc;
    const Value *v = find_value(k, name);
    if (v == nullptr)
        return OvPlat_ERROR_FILE_NOT_FOUND;
    // Set before the size check, so the caller learns the type even when the data does not fit.
    if (type != nullptr)
        *type = v->type;
    rc = OvPlat_ERROR_SUCCESS;
    // Data is given exactly as stored: a string saved without a NUL comes back without one, unlike
    // in OvPlat_RegQueryValue.
    if (data != nullptr) {
        if (*len < v->data.size())
            rc = OvPlat_ERROR_MORE_DATA;
        else if (!v->data.empty())
            memcpy(data, v->data.data(), v->data.size());
    }
    *len = (Ov_ulong)v->data.size();
    return rc;
}

Ov_long OvPlat_RegQueryValueOfKey(OvPlat_HKEY key, const char *sub, char *buf, Ov_ulong *len)
{
    Locked guard;
    Key *k;
    Ov_long rc = resolve(key, &k);
    if (rc != OvPlat_ERROR_SUCCESS)
        return rc;
    // k can serve as both start and result because walk writes its result only at the end.
    rc = walk(k, sub, false, &k, nullptr);
    if (rc != OvPlat_ERROR_SUCCESS)
        return rc;
    const Value *v = find_value(k, "");
    // An unset default value reads as an empty string: one NUL, and *len becomes 1.
    std::string text = v != nullptr ? v->data : std::string(1, '\0');
    if (text.empty() || text.back() != '\0')
        text.push_back('\0');
    rc = OvPlat_ERROR_SUCCESS;
    if (buf != nullptr) {
        if (*len < text.size())
            rc = OvPlat_ERROR_MORE_DATA;
        else
            memcpy(buf, text.data(), text.size());
    }
    *len = (Ov_ulong)text.size();
    return rc;
}

Ov_long OvPlat_RegSetValueEx(OvPlat_HKEY key, const char *name, Ov_ulong type,
                             const unsigned char *data, Ov_ulong len)
{
    Locked guard;
    Key *k;
    Ov_long rc = resolve(key, &k);
    if (rc != OvPlat_ERROR_SUCCESS)
        return rc;
    if (name != nullptr && strlen(name) > 16383)
        return OvPlat_REG_ERROR_INVALID_PARAMETER;
    set_value(k, name, type, (const char *)data, len);
    // An error here concerns only the file; the new value stays in memory.
    return save_locked();
}

Ov_long OvPlat_RegFlushKey(OvPlat_HKEY key)
{
    Locked guard;
    Key *k;
    Ov_long rc = resolve(key, &k);
    // The handle only has to be valid: the whole store is written, not just this key.
    return rc != OvPlat_ERROR_SUCCESS ? rc : save_locked();
}

Ov_long OvPlat_RegSaveKey(OvPlat_HKEY, const char *) { return OvPlat_REG_ERROR_PRIVILEGE_NOT_HELD; }

Ov_long OvPlat_RegLoadKey(OvPlat_HKEY, const char *, const char *)
{
    return OvPlat_REG_ERROR_PRIVILEGE_NOT_HELD;
}

// The flag is not part of the file and does not alter last_write, so it lasts no longer than the
// key in memory; clear_locked resets it on the roots.
Ov_long OvPlat_RegSetReflection(OvPlat_HKEY key, bool disabled)
{
    Locked guard;
    Key *k;
    Ov_long rc = resolve(key, &k);
    if (rc == OvPlat_ERROR_SUCCESS)
        k->no_reflection = disabled;
    return rc;
}

Ov_long OvPlat_RegQueryReflection(OvPlat_HKEY key, bool *disabled)
{
    Locked guard;
    Key *k;
    Ov_long rc = resolve(key, &k);
    if (rc == OvPlat_ERROR_SUCCESS)
        *disabled = k->no_reflection;
    return rc;
}
