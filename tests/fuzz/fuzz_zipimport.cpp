// Zip archives from fuzzed bytes: the input written to a scratch file, an importer made on it
// (the central directory read, member offsets and sizes taken from it), every member read and
// every module name tried for its code; the directory cache is emptied after each input.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "fuzz.h"

namespace {

const char setup[] =
    "import zipimport\n"
    "def _fuzz_zip(path):\n"
    "    zipimport._zip_directory_cache.clear()\n"
    "    try:\n"
    "        z = zipimport.zipimporter(path)\n"
    "    except (ImportError, IOError, EOFError, OverflowError):\n"
    "        return\n"
    "    for name in z._files.keys():\n"
    "        for f in (z.get_data, lambda n: z.get_code(n.split('.')[0])):\n"
    "            try:\n"
    "                f(name)\n"
    "            except Exception:\n"
    "                pass\n";

OvObject *entry()
{
    static OvObject *f = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (OvRun_SimpleString(setup) != 0)
            return nullptr;
        OvObject *main = OvImport_AddModule("__main__");
        if (main != nullptr)
            f = OvDict_GetItemString(OvModule_GetDict(main), "_fuzz_zip");
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    OvObject *f = entry();
    if (f == nullptr)
        return 0;
    static std::string path = "/tmp/fuzz-zipimport-" + std::to_string(getpid()) + ".zip";
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    fwrite(data, 1, size, fp);
    fclose(fp);
    fuzz::done(OvObject_CallFunction(f, "s", path.c_str()));
    return 0;
}
