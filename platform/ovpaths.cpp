// File names of the running program and library over the host's process facilities.
#include "platform/ovpaths.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool copy_out(const std::string &s, char *buf, size_t size)
{
    if (s.size() + 1 > size)
        return false;
    memcpy(buf, s.c_str(), s.size() + 1);
    return true;
}

inline bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool OvPlat_ProgramFile(char *buf, size_t size)
{
    char tmp[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", tmp, sizeof tmp - 1);
    if (n <= 0)
        return false;
    tmp[n] = '\0';
    return copy_out(tmp, buf, size);
}

namespace {

struct MappingQuery {
    uintptr_t address;
    const char *file = nullptr;
    uintptr_t base = 0;
};

// The loaded object whose segments hold the query's address: its name and where its first
// segment starts.
int find_mapping(struct dl_phdr_info *info, size_t, void *data)
{
    auto *q = (MappingQuery *)data;
    bool holds = false;
    uintptr_t first = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (start < first)
            first = start;
        holds = holds || (q->address >= start && q->address - start < ph.p_memsz);
    }
    if (!holds)
        return 0;
    q->file = info->dlpi_name;
    q->base = first & ~(uintptr_t)(sysconf(_SC_PAGESIZE) - 1);
    return 1;
}

}  // namespace

// Walking the loader's list of objects is far cheaper than asking which symbol is nearest
// an address, which searches the library's whole table of names. The program itself has no
// name in that list: the loader is asked then.
bool OvPlat_LibraryMapping(const char **file, uintptr_t *base)
{
    MappingQuery q;
    q.address = (uintptr_t)(void *)&OvPlat_LibraryMapping;
    if (dl_iterate_phdr(find_mapping, &q) != 0 && q.file != nullptr && q.file[0] != '\0') {
        *file = q.file;
        *base = q.base;
        return true;
    }
    Dl_info info;
    if (dladdr((void *)q.address, &info) == 0 || info.dli_fname == nullptr)
        return false;
    *file = info.dli_fname;
    *base = (uintptr_t)info.dli_fbase;
    return true;
}

bool OvPlat_LibraryFile(char *buf, size_t size)
{
    const char *file;
    uintptr_t base;
    if (!OvPlat_LibraryMapping(&file, &base))
        return false;
    char full[PATH_MAX];
    if (realpath(file, full) == nullptr)
        return copy_out(file, buf, size);
    return copy_out(full, buf, size);
}

bool OvPlat_FullPath(const char *path, char *buf, size_t size)
{
    std::string text;
    if (!is_sep(path[0])) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return false;
        text = cwd;
        text += '/';
    }
    text += path;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_sep(text[i]))
            i++;
        size_t start = i;
        while (i < text.size() && !is_sep(text[i]))
            i++;
        std::string part = text.substr(start, i - start);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string &p : parts)
        out += "/" + p;
    if (out.empty() || (!text.empty() && is_sep(text.back())))
        out += "/";
    return copy_out(out, buf, size);
}

int OvPlat_IsFile(const char *path)
{
    std::string host(path);
    for (char &c : host)
        if (c == '\\')
            c = '/';
    struct stat st;
    return stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
