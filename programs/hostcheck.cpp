// hostcheck: loads the interpreter library from its own directory at run time, binds four
// exports by name, runs a one-line check script with that directory as the home, and reports
// one PASS or FAIL line. It is not linked against the library.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <elf.h>

namespace {

constexpr size_t kPathSize = 260;
constexpr char kLibraryName[] = "/libhalvet28.so";

constexpr char kScript[] =
    "import sys; sys.dont_write_bytecode=True; import json, sqlite3, ssl, ctypes; "
    "assert sys.version_info[:2] == (2,8); "
    "assert sqlite3.connect(':memory:').execute('select 42').fetchone()[0] == 42; "
    "assert ssl.create_default_context().verify_mode == ssl.CERT_REQUIRED";

// The load errors in the numbering hosts of this program expect.
constexpr unsigned kModNotFound = 126;   // the file or a library it needs is missing
constexpr unsigned kBadExeFormat = 193;  // not a loadable image for this machine

using SetHomeFn = void (*)(char *);
using InitializeFn = void (*)();
using RunStringFn = int (*)(const char *);
using FinalizeFn = void (*)();

// Why `path` could not be loaded: a file that is missing or cannot be read, or one whose
// header is no shared object for this machine, or else (a loadable image) a dependency.
unsigned load_error(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kModNotFound;
    Elf64_Ehdr header;
    ssize_t n = read(fd, &header, sizeof header);
    close(fd);
    if (n != (ssize_t)sizeof header || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_type != ET_DYN || header.e_machine != EM_X86_64)
        return kBadExeFormat;
    return kModNotFound;
}

}  // namespace

int main(int, char **)
{
    // The home must stay valid until the interpreter is finalised: it lives for all of main.
    char dir[kPathSize];
    char libpath[kPathSize];

    ssize_t n = readlink("/proc/self/exe", dir, sizeof dir);
    if (n <= 0 || (size_t)n >= sizeof dir)
        return 1;
    dir[n] = '\0';
    char *sep = nullptr;
    for (char *p = dir; *p != '\0'; p++)
        if (*p == '/' || *p == '\\')
            sep = p;
    if (sep == nullptr)
        return 1;
    *sep = '\0';
    size_t dirlen = (size_t)(sep - dir);
    if (dirlen + strlen(kLibraryName) + 1 > sizeof libpath)
        return 1;
    memcpy(libpath, dir, dirlen);
    memcpy(libpath + dirlen, kLibraryName, sizeof kLibraryName);

    void *lib = dlopen(libpath, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        printf("FAIL DLL load: %u\n", load_error(libpath));
        return 1;
    }
    auto set_home = (SetHomeFn)dlsym(lib, "Ov_SetOrvaneHome");
    auto initialize = (InitializeFn)dlsym(lib, "Ov_Initialize");
    auto run_string = (RunStringFn)dlsym(lib, "OvRun_SimpleString");
    auto finalize = (FinalizeFn)dlsym(lib, "Ov_Finalize");
    if (set_home == nullptr || initialize == nullptr || run_string == nullptr ||
        finalize == nullptr) {
        puts("FAIL missing C API exports");
        dlclose(lib);
        return 1;
    }
    set_home(dir);
    initialize();
    int result = run_string(kScript);
    finalize();
    dlclose(lib);
    if (result == 0) {
        puts("PASS direct Halvet DLL embedding and essential modules");
        return 0;
    }
    puts("FAIL embedded interpreter execution");
    return 1;
}
