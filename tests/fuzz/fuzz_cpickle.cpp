// cPickle loads and noload: any bytes give a value or an exception. Globals are looked up in
// a small table of harmless types and functions, so the input never names what it imports or
// calls; the selector's low bit picks noload, the next one a generic source with read and
// readline in place of cStringIO.
#include "fuzz.h"

namespace {

const char setup[] =
    "import cPickle, cStringIO\n"
    "class Old:\n"
    "    def __init__(self, *a): self.a = a\n"
    "class New(object):\n"
    "    def __setstate__(self, s): self.s = s\n"
    "safe = {('b', 'list'): list, ('b', 'dict'): dict, ('b', 'tuple'): tuple,\n"
    "        ('b', 'int'): int, ('b', 'set'): set, ('b', 'Old'): Old, ('b', 'New'): New,\n"
    "        ('b', 'object'): object, ('b', 'complex'): complex, ('b', 'str'): str}\n"
    "def find(module, name):\n"
    "    return safe[module[:1], name]\n"
    "class Source:\n"
    "    def __init__(self, data): self.f = cStringIO.StringIO(data)\n"
    "    def read(self, n): return self.f.read(n)\n"
    "    def readline(self): return self.f.readline()\n"
    "def run(data, noload, generic):\n"
    "    src = Source(data) if generic else cStringIO.StringIO(data)\n"
    "    u = cPickle.Unpickler(src)\n"
    "    u.find_global = find\n"
    "    u.persistent_load = []\n"
    "    return u.noload() if noload else u.load()\n";

OvObject *run_fn;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (run_fn == nullptr) {
        OvObject *globals = OvDict_New();
        OvDict_SetItemString(globals, "__builtins__", OvEval_GetBuiltins());
        OvObject *r = OvRun_StringFlags(setup, Ov_file_input, globals, globals, nullptr);
        Ov_XDECREF(r);
        run_fn = OvDict_GetItemString(globals, "run");
        Ov_XINCREF(run_fn);
        Ov_DECREF(globals);
        if (run_fn == nullptr)
            __builtin_trap();
    }
    fuzz::Input in(data, size);
    OvObject *text = OvString_FromStringAndSize(in.data, (Ov_ssize_t)in.size);
    if (text == nullptr) {
        fuzz::done(nullptr);
        return 0;
    }
    OvObject *result = OvObject_CallFunction(run_fn, "Oii", text, (int)(in.selector & 1),
                                             (int)((in.selector >> 1) & 1));
    Ov_DECREF(text);
    fuzz::done(result);
    return 0;
}
