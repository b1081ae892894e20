// File names of the running program and library over the host's process facilities.
#include "platform/ovpaths.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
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

bool OvPlat_LibraryFile(char *buf, size_t size)
{
    Dl_info info;
    if (dladdr((void *)&OvPlat_LibraryFile, &info) == 0 || info.dli_fname == nullptr)
        return false;
    char full[PATH_MAX];
    if (realpath(info.dli_fname, full) == nullptr)
        return copy_out(info.dli_fname, buf, size);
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
