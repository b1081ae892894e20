// The module search path: from the locations of the program and the library, a landmark
// file, the home directory, the environment and the registry, computed once per process.
#include "internal/core.h"
#include "platform/ovpaths.h"
#include "platform/registry.h"

#include <cstdlib>
#include <cstring>
#include <string>

OV_SOURCE_FILE("Orvane\\getpath");

namespace {

// The version part of the registry's key names.
constexpr char kVersionString[] = "2.8";

constexpr size_t MAXPATHLEN = 256;
constexpr char SEP = '\\';
constexpr char DELIM = ';';
constexpr const char LANDMARK[] = "lib\\os.ov";
constexpr const char DEFAULT_PATH[] = ".\\DLLs;.\\lib;.\\lib\\plat-win;.\\lib\\lib-tk";

char progpath[MAXPATHLEN + 1];
char dllpath[MAXPATHLEN + 1];
char prefix[MAXPATHLEN + 1];
char *module_search_path = nullptr;

inline bool is_sep(char c) { return c == '\\' || c == '/'; }

// Cuts the path at its last separator (removed); without one it becomes empty.
void reduce(char *dir)
{
    size_t i = strlen(dir);
    while (i > 0 && !is_sep(dir[i]))
        --i;
    dir[i] = '\0';
}

// Appends `stuff` to `buffer` with a separator between; a piece that starts with a
// separator replaces the path. At most MAXPATHLEN characters are kept.
void join(char *buffer, const char *stuff)
{
    size_t n;
    if (is_sep(stuff[0])) {
        n = 0;
    } else {
        n = strlen(buffer);
        if (n > 0 && !is_sep(buffer[n - 1]) && n < MAXPATHLEN)
            buffer[n++] = SEP;
    }
    if (n > MAXPATHLEN)
        Ov_FatalError("buffer overflow in getpathp's joinpath()");
    size_t k = strlen(stuff);
    if (n + k > MAXPATHLEN)
        k = MAXPATHLEN - n;
    memcpy(buffer + n, stuff, k);
    buffer[n + k] = '\0';
}

// The landmark under `prefix`: the source file, or (for names that leave room) its compiled
// form.
bool has_landmark(char *dir)
{
    size_t n = strlen(dir);
    join(dir, LANDMARK);
    bool ok = OvPlat_IsFile(dir) != 0;
    if (!ok && strlen(dir) < MAXPATHLEN) {
        size_t m = strlen(dir);
        dir[m] = Ov_OptimizeFlag ? 'o' : 'c';
        dir[m + 1] = '\0';
        ok = OvPlat_IsFile(dir) != 0;
    }
    dir[n] = '\0';
    return ok;
}

// Walks up from `dir` until the landmark is found; the prefix stays where it was found.
bool search_for_prefix(const char *dir)
{
    size_t n = strlen(dir);
    if (n > MAXPATHLEN)
        n = MAXPATHLEN;
    memcpy(prefix, dir, n);
    prefix[n] = '\0';
    do {
        if (has_landmark(prefix))
            return true;
        reduce(prefix);
    } while (prefix[0] != '\0');
    return false;
}

void copy_limited(char *dst, const char *src)
{
    size_t n = strlen(src);
    if (n > MAXPATHLEN)
        n = MAXPATHLEN;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void get_progpath()
{
    char buf[MAXPATHLEN + 1];
    if (OvPlat_LibraryFile(buf, sizeof buf))
        copy_limited(dllpath, buf);
    else
        dllpath[0] = '\0';
    if (OvPlat_ProgramFile(buf, sizeof buf)) {
        copy_limited(progpath, buf);
        return;
    }
    const char *prog = Ov_GetProgramName();
    if (prog == nullptr || *prog == '\0')
        prog = "orvane";
    if (strchr(prog, '\\') != nullptr || strchr(prog, '/') != nullptr) {
        copy_limited(progpath, prog);
        return;
    }
    // The first PATH entry that holds the program (read under -E too).
    const char *path = getenv("PATH");
    progpath[0] = '\0';
    while (path != nullptr) {
        const char *delim = strchr(path, DELIM);
        size_t len = delim != nullptr ? (size_t)(delim - path) : strlen(path);
        if (len > MAXPATHLEN)
            len = MAXPATHLEN;
        memcpy(progpath, path, len);
        progpath[len] = '\0';
        join(progpath, prog);
        if (OvPlat_IsFile(progpath))
            return;
        if (delim == nullptr) {
            progpath[0] = '\0';
            return;
        }
        path = delim + 1;
    }
}

// The ';'-joined default values of the subkeys of the search-path key under one registry root,
// followed (unless skip_core) by the key's own default value; null when there is nothing.
char *registry_path(bool machine, bool skip_core)
{
    const int root = machine ? OvPlat_HKEY_LOCAL_MACHINE : OvPlat_HKEY_CURRENT_USER;
    const std::string key = std::string("Software\\Orvane\\OrvaneCore\\") + kVersionString +
                            "\\OrvanePath";
    Ov_long nsubkeys = 0, largest = 0;
    if (OvPlat_RegQueryInfoKey(root, key.c_str(), &nsubkeys, &largest) != OvPlat_ERROR_SUCCESS)
        return nullptr;
    size_t counter = skip_core ? 0 : (size_t)largest;
    std::string joined;
    for (Ov_long i = 0; i < nsubkeys; i++) {
        char name[261];
        if (OvPlat_RegEnumKey(root, key.c_str(), i, name, sizeof name) != OvPlat_ERROR_SUCCESS)
            return nullptr;
        const std::string sub = key + "\\" + name;
        Ov_long size = 0;
        if (OvPlat_RegQueryValue(root, sub.c_str(), nullptr, nullptr, &size) !=
            OvPlat_ERROR_SUCCESS)
            return nullptr;
        std::string value((size_t)size, '\0');
        if (OvPlat_RegQueryValue(root, sub.c_str(), nullptr, value.data(), &size) !=
            OvPlat_ERROR_SUCCESS)
            return nullptr;
        counter += (size_t)size + 1;
        if (i > 0)
            joined.push_back(DELIM);
        joined.append(value.c_str());
    }
    if (counter == 0)
        return nullptr;
    if (!skip_core) {
        Ov_long size = 0;
        std::string core;
        if (OvPlat_RegQueryValue(root, key.c_str(), nullptr, nullptr, &size) ==
            OvPlat_ERROR_SUCCESS) {
            core.assign((size_t)size, '\0');
            if (OvPlat_RegQueryValue(root, key.c_str(), nullptr, core.data(), &size) !=
                OvPlat_ERROR_SUCCESS)
                core.clear();
        }
        if (nsubkeys > 0)
            joined.push_back(DELIM);
        joined.append(core.c_str());
    }
    char *result = (char *)malloc(joined.size() + 1);
    if (result != nullptr)
        memcpy(result, joined.c_str(), joined.size() + 1);
    return result;
}

// The zip entry: the library (or, without one, the program) with its suffix replaced by "zip".
std::string zip_entry()
{
    std::string z = dllpath[0] != '\0' ? dllpath : progpath;
    if (z.size() > MAXPATHLEN)
        z.resize(MAXPATHLEN);
    if (z.size() <= 4)
        return std::string();
    size_t slash = z.find_last_of("\\/");
    size_t dot = z.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        z.resize(dot + 1);
    else
        z += '.';
    z += "zip";
    return z;
}

void calculate_path()
{
    const char *home = Ov_GetOrvaneHome();
    const char *envpath = Ov_IgnoreEnvironmentFlag ? nullptr : getenv("ORVANEPATH");
    if (envpath != nullptr && *envpath == '\0')
        envpath = nullptr;

    get_progpath();
    char argv0_path[MAXPATHLEN + 1];
    memcpy(argv0_path, progpath, sizeof argv0_path);
    reduce(argv0_path);

    std::string home_copy;
    bool have_home = false;
    if (home != nullptr && *home != '\0') {
        copy_limited(prefix, home);
        home_copy = home;
        have_home = true;
    } else if (search_for_prefix(argv0_path)) {
        home_copy = prefix;
        have_home = true;
    } else {
        prefix[0] = '\0';
        char dlldir[MAXPATHLEN + 1];
        memcpy(dlldir, dllpath, sizeof dlldir);
        reduce(dlldir);
        home_copy = dlldir;
        have_home = true;
    }

    std::string zip = zip_entry();
    char *machinepath = registry_path(true, have_home);
    char *userpath = registry_path(false, have_home);

    std::string buf;
    bool skipdefault = envpath != nullptr || machinepath != nullptr || userpath != nullptr;
    if (envpath != nullptr)
        buf.append(envpath).push_back(DELIM);
    if (!zip.empty())
        buf.append(zip).push_back(DELIM);
    if (userpath != nullptr)
        buf.append(userpath).push_back(DELIM);
    if (machinepath != nullptr)
        buf.append(machinepath).push_back(DELIM);
    free(userpath);
    free(machinepath);
    if (have_home) {
        // Each default entry's leading "." before a separator becomes the home directory.
        const char *p = DEFAULT_PATH;
        while (*p != '\0') {
            const char *q = strchr(p, DELIM);
            size_t n = q != nullptr ? (size_t)(q - p) : strlen(p);
            if (n >= 2 && p[0] == '.' && is_sep(p[1])) {
                buf.append(home_copy);
                buf.append(p + 1, n - 1);
            } else {
                buf.append(p, n);
            }
            if (q == nullptr)
                break;
            buf.push_back(DELIM);
            p = q + 1;
        }
    } else if (!skipdefault) {
        buf.append(DEFAULT_PATH);
    }
    buf.push_back(DELIM);
    buf.append(argv0_path);

    module_search_path = (char *)malloc(buf.size() + 1);
    if (module_search_path == nullptr) {
        fputs("Can't malloc dynamic ORVANEPATH.\n", stderr);
        if (envpath != nullptr) {
            fputs("Using environment $ORVANEPATH.\n", stderr);
            module_search_path = (char *)envpath;
        } else {
            fputs("Using default static path.\n", stderr);
            module_search_path = (char *)DEFAULT_PATH;
        }
        return;
    }
    memcpy(module_search_path, buf.c_str(), buf.size() + 1);

    // Still no prefix: the first composed entry, from the back, whose parent holds the
    // landmark gives it. Entries too long for the look-up buffer are skipped.
    if (prefix[0] == '\0') {
        const char *start = module_search_path;
        const char *end = start + strlen(start);
        while (end >= start) {
            const char *look = end;
            while (look > start && look[-1] != DELIM)
                look--;
            size_t n = (size_t)(end - look);
            if (n <= MAXPATHLEN) {
                char entry[MAXPATHLEN + 1];
                memcpy(entry, look, n);
                entry[n] = '\0';
                reduce(entry);
                if (search_for_prefix(entry))
                    break;
            }
            if (look == start)
                break;
            end = look - 1;
        }
    }
}

}  // namespace

extern "C" {

char *Ov_GetPath(void)
{
    if (module_search_path == nullptr)
        calculate_path();
    return module_search_path;
}

char *Ov_GetPrefix(void)
{
    if (module_search_path == nullptr)
        calculate_path();
    return prefix;
}

char *Ov_GetExecPrefix(void) { return Ov_GetPrefix(); }

char *Ov_GetProgramFullPath(void)
{
    if (module_search_path == nullptr)
        calculate_path();
    return progpath;
}

}  // extern "C"
