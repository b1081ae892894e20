// Text streams over fuzzed bytes: a TextIOWrapper whose codec, newline mode, chunk size and
// line limit the selector picks reads every line, taking a position before each; then it goes
// back to every position taken and reads to the end, and to one cookie made from the input's
// own bytes. The same bytes, as text, fill a StringIO (read back by lines and through its
// pickled state) and a newline decoder, and as bytes a cStringIO input stream.
#include "fuzz.h"

namespace {

const char setup[] =
    "import _io, cStringIO\n"
    "_codecs = ['ascii', 'latin-1', 'utf-8', 'utf-16', 'utf-16-be', 'utf-32', 'utf-7', 'utf-8']\n"
    "_newlines = [None, '', '\\n', '\\r', '\\r\\n', None, '', '\\r\\n']\n"
    "_errors = (UnicodeError, IOError, ValueError, OverflowError)\n"
    "def _fuzz_textio(data, sel):\n"
    "    newline = _newlines[(sel >> 3) & 7]\n"
    "    t = _io.TextIOWrapper(_io.BytesIO(data), _codecs[sel & 7], 'replace', newline)\n"
    "    t._CHUNK_SIZE = 1 + (sel >> 6) * 5\n"
    "    marks = []\n"
    "    try:\n"
    "        while len(marks) < 200:\n"
    "            marks.append(t.tell())\n"
    "            if not t.readline(3 if sel & 0x40 else -1):\n"
    "                break\n"
    "        for cookie in marks:\n"
    "            t.seek(cookie)\n"
    "            t.read()\n"
    "        t.seek(sum(ord(b) << (8 * k) for k, b in enumerate(data[:21])))\n"
    "        t.read(7)\n"
    "        t.tell()\n"
    "    except _errors:\n"
    "        pass\n"
    "    text = data.decode('latin-1')\n"
    "    s = _io.StringIO(text, newline)\n"
    "    s.readlines()\n"
    "    s.seek(len(text) // 2)\n"
    "    s.write(text[:5])\n"
    "    c = _io.StringIO()\n"
    "    c.__setstate__(s.__getstate__())\n"
    "    c.readline(4)\n"
    "    d = _io.IncrementalNewlineDecoder(None, sel & 1)\n"
    "    for i in range(0, len(text), 3):\n"
    "        d.decode(text[i:i + 3])\n"
    "    d.decode(u'', True)\n"
    "    d.newlines\n"
    "    i = cStringIO.StringIO(data)\n"
    "    i.readlines()\n"
    "    i.seek(len(data) // 3)\n"
    "    i.readline(2)\n"
    "    list(i)\n";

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
            f = OvDict_GetItemString(OvModule_GetDict(main), "_fuzz_textio");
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
    fuzz::done(OvObject_CallFunction(f, "s#i", in.data, (int)in.size, (int)in.selector));
    return 0;
}
