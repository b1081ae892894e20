// CSV reading of fuzzed text: the input's lines through a reader whose dialect the selector
// picks (quoting style, doublequote, escape character, skipinitialspace, strict), every record
// read until the end or an error; the records read are written back by a writer of the same
// dialect.
#include "fuzz.h"

namespace {

const char setup[] =
    "import _csv\n"
    "class _Sink(object):\n"
    "    def write(self, s):\n"
    "        return len(s)\n"
    "def _fuzz_csv(text, quoting, doublequote, escapechar, skip, strict):\n"
    "    options = dict(quoting=quoting, doublequote=doublequote, escapechar=escapechar,\n"
    "                   skipinitialspace=skip, strict=strict)\n"
    "    rows = []\n"
    "    try:\n"
    "        for row in _csv.reader(text.splitlines(True), **options):\n"
    "            rows.append(row)\n"
    "    except (_csv.Error, ValueError):\n"
    "        pass\n"
    "    _csv.writer(_Sink(), **options).writerows(rows)\n";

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
            f = OvDict_GetItemString(OvModule_GetDict(main), "_fuzz_csv");
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    OvObject *f = entry();
    if (f == nullptr)
        return 0;
    const char *escape = (in.selector & 0x04) ? "\\" : nullptr;
    fuzz::done(OvObject_CallFunction(f, "s#izzii", in.data, (int)in.size,
                                     (int)(in.selector & 0x03), (in.selector & 0x08) ? "" : "x",
                                     escape, (int)((in.selector >> 4) & 1),
                                     (int)((in.selector >> 5) & 1)));
    return 0;
}
