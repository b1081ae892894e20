// hostcheck: loads the interpreter library from its own directory at run time, binds four
// exports by name, runs a one-line check script with that directory as the home, and reports
// one PASS or FAIL line. It is not linked against the library.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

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
constexpr unsigned kProcNotFound = 127;  // a library it needs lacks a function it uses
constexpr unsigned kBadExeFormat = 193;  // not a loadable image for this machine

using SetHomeFn = void (*)(char *);
using InitializeFn = void (*)();
using RunStringFn = int (*)(const char *);
using FinalizeFn = void (*)();

// Whether the file at `path` can be an image for the loader: 0 when it looks like a shared
// object for this machine whose segments all lie inside the file, else the load error. The
// loader itself faults on a library cut short, so such a file never reaches it.
unsigned image_check(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kModNotFound;
    unsigned result = kBadExeFormat;
    struct stat st;
    Elf64_Ehdr eh;
    if (fstat(fd, &st) == 0 && pread(fd, &eh, sizeof eh, 0) == (ssize_t)sizeof eh &&
        memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
        eh.e_ident[EI_DATA] == ELFDATA2LSB && eh.e_type == ET_DYN &&
        eh.e_machine == EM_X86_64 && eh.e_phentsize == sizeof(Elf64_Phdr) && eh.e_phnum > 0) {
        uint64_t size = (uint64_t)st.st_size;
        uint64_t table = (uint64_t)eh.e_phnum * sizeof(Elf64_Phdr);
        if (eh.e_phoff <= size && table <= size - eh.e_phoff) {
            result = 0;
            for (unsigned i = 0; i < eh.e_phnum && result == 0; i++) {
                Elf64_Phdr ph;
                if (pread(fd, &ph, sizeof ph, (off_t)(eh.e_phoff + i * sizeof ph)) !=
                    (ssize_t)sizeof ph)
                    result = kBadExeFormat;
                else if (ph.p_type != PT_NULL &&
                         (ph.p_offset > size || ph.p_filesz > size - ph.p_offset))
                    result = kBadExeFormat;
            }
        }
    }
    close(fd);
    return result;
}

// Why the loader refused an image that passed image_check, from its text (the C locale
// leaves it untranslated): a library it needs is missing, or lacks a function it uses; else
// the file is no library at all (a program, say).
unsigned load_error(const char *text)
{
    if (text != nullptr && strstr(text, "cannot open shared object file") != nullptr)
        return kModNotFound;
    if (text != nullptr && strstr(text, "undefined symbol") != nullptr)
        return kProcNotFound;
    return kBadExeFormat;
}

}  // namespace

int main(int, char **)
{
    // The home must stay valid until the interpreter is finalised: it lives for all of main.
    char dir[kPathSize];
    char libpath[kPathSize];

    // The program's own file name; a name of 260 characters or more may have been cut.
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

    unsigned error = image_check(libpath);
    void *lib = nullptr;
    if (error == 0) {
        lib = dlopen(libpath, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            error = load_error(dlerror());
    }
    if (lib == nullptr) {
        printf("FAIL DLL load: %u\n", error);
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
