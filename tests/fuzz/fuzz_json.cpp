// JSON decoding of fuzzed text: the scanner over the input as a str document and as a
// unicode one (the input's bytes read as 16-bit units), from an index the selector picks,
// with scanners of different settings; scanstring over the same documents; and the encoder
// over whatever was decoded, so that decoded values also take the way back.
#include <vector>

#include "fuzz.h"

namespace {

// The contexts are passed as instances, so the hooks defined with def arrive bound, while float,
// int, str and long are types and stay plain callables. The two encoders differ in indent,
// separators, key sorting, key skipping and the handling of NaN.
const char setup[] =
    "import _json\n"
    "class _Context(object):\n"
    "    encoding = None\n"
    "    strict = True\n"
    "    object_hook = None\n"
    "    object_pairs_hook = None\n"
    "    parse_float = float\n"
    "    parse_int = int\n"
    "    def parse_constant(self, name):\n"
    "        return float(name)\n"
    "class _Lax(_Context):\n"
    "    strict = False\n"
    "    encoding = 'latin-1'\n"
    "    parse_float = str\n"
    "    parse_int = long\n"
    "    def object_pairs_hook(self, pairs):\n"
    "        return pairs\n"
    "class _Hooked(_Context):\n"
    "    encoding = u'utf-8'\n"
    "    def object_hook(self, d):\n"
    "        return d.items()\n"
    "    def parse_constant(self, name):\n"
    "        raise ValueError(name)\n"
    "_fuzz_scanners = [_json.make_scanner(c()) for c in (_Context, _Lax, _Hooked)]\n"
    "_fuzz_encoders = [_json.make_encoder({}, repr, _json.encode_basestring_ascii, None,\n"
    "                                     ': ', ', ', False, True, True),\n"
    "                  _json.make_encoder(None, repr, repr, 2, ':', ',', True, False, False)]\n"
    "_fuzz_scanstring = _json.scanstring\n"
    "_fuzz_escape = _json.encode_basestring_ascii\n";

// Borrowed references: the __main__ dict owns the objects, so nothing here is released, and the
// names must stay bound there.
struct Tools {
    OvObject *scanners = nullptr;
    OvObject *encoders = nullptr;
    OvObject *scanstring = nullptr;
    OvObject *escape = nullptr;
};

// Runs the set-up once. After a failure the later calls skip it and return null through the last
// line, because escape was never filled in; it is the last name the set-up binds, so it stands for
// all four.
const Tools *tools()
{
    static Tools t;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (OvRun_SimpleString(setup) != 0)
            return nullptr;
        OvObject *main = OvImport_AddModule("__main__");
        if (main == nullptr)
            return nullptr;
        OvObject *d = OvModule_GetDict(main);
        t.scanners = OvDict_GetItemString(d, "_fuzz_scanners");
        t.encoders = OvDict_GetItemString(d, "_fuzz_encoders");
        t.scanstring = OvDict_GetItemString(d, "_fuzz_scanstring");
        t.escape = OvDict_GetItemString(d, "_fuzz_escape");
    }
    return t.escape != nullptr ? &t : nullptr;
}

// Calls f(a, index) and keeps the first item of a tuple result.
OvObject *call_at(OvObject *f, OvObject *doc, Ov_ssize_t index)
{
    OvObject *r = OvObject_CallFunction(f, "On", doc, index);
    if (r == nullptr || !OvTuple_Check(r) || OvTuple_GET_SIZE(r) != 2) {
        Ov_XDECREF(r);
        return nullptr;
    }
    OvObject *v = OvTuple_GET_ITEM(r, 0);
    // The tuple owns its item, so the value needs its own reference before the tuple goes.
    Ov_INCREF(v);
    Ov_DECREF(r);
    return v;
}

void run(const fuzz::Input &in)
{
    const Tools *t = tools();
    if (t == nullptr)
        return;
    OvObject *doc;
    if (in.selector & 0x80) {
        // Units are read low byte first, so 41 00 becomes 0x0041. An odd last byte is dropped: 5
        // bytes make 2 units. Surrogates are not checked for pairing.
        std::vector<Ov_UCS2> units(in.size / 2);
        for (size_t i = 0; i < units.size(); i++)
            units[i] = (Ov_UCS2)((unsigned char)in.data[2 * i] |
                                 ((unsigned char)in.data[2 * i + 1] << 8));
        doc = OvUnicodeUCS2_FromUnicode(units.data(), (Ov_ssize_t)units.size());
    } else {
        doc = OvString_FromStringAndSize(in.data, (Ov_ssize_t)in.size);
    }
    if (doc == nullptr) {
        fuzz::done(nullptr);
        return;
    }
    // Runs from -1 to 14, and may lie past the end of a short document.
    Ov_ssize_t index = (in.selector & 0x0f) - 1;  // -1 is refused
    // Bits 4 to 7 pick the scanner, though bit 6 also picks the encoder and bit 7 the document's
    // kind. Bits 4 and 5 alone run through four successive values, so each scanner can meet each
    // pairing of the other two.
    OvObject *scanner = OvList_GET_ITEM(t->scanners, (in.selector >> 4) % 3);
    OvObject *value = call_at(scanner, doc, index);
    if (value != nullptr) {
        OvObject *encoder = OvList_GET_ITEM(t->encoders, (in.selector >> 6) & 1);
        fuzz::done(OvObject_CallFunction(encoder, "Oi", value, 0));
        Ov_DECREF(value);
    }
    fuzz::done(nullptr);
    // scanstring starts after the opening quote, so if the scanner's index was on a quote, one
    // more is the right place. A selector nibble of 0 gives 0 here, so this index is never
    // negative.
    fuzz::done(call_at(t->scanstring, doc, index + 1));
    fuzz::done(OvObject_CallFunctionObjArgs(t->escape, doc, nullptr));
    Ov_DECREF(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run(fuzz::Input(data, size));
    return 0;
}
