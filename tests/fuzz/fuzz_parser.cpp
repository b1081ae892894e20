// parser.sequence2st over nested tuples built from the input: any tree gives an st object or
// an exception; an accepted tree converts back and compiles or fails cleanly.
//
// The input is a little program: a first byte chooses the root kind; then each byte is an
// action (low two bits) with an argument in the rest: open a nonterminal (its kind in the next
// byte), add a token (its text in the next byte), add a token with a line number, close the
// innermost nonterminal.
#include <vector>

#include "fuzz.h"

namespace {

const char *const texts[] = {"",  "a",      "1",     "'s'",    "(",      ")",   "[",   "]",
                             "{", "}",      ":",     ",",      ";",      "=",   ".",   "*",
                             "**", "+=",    "@",     "if",     "else",   "for", "in",  "def",
                             "class", "lambda", "not", "is",   "yield",  "from", "as", "try",
                             "except", "finally", "with", "import", "print", "return", "pass",
                             "    ", "\n"};
constexpr unsigned ntexts = sizeof(texts) / sizeof(texts[0]);

OvObject *token(unsigned kind, unsigned text, int line)
{
    if (line < 0)
        return Ov_BuildValue("(is)", (int)kind, texts[text % ntexts]);
    return Ov_BuildValue("(isi)", (int)kind, texts[text % ntexts], line);
}

// Closes the innermost list into a tuple and appends it to its parent.
bool close(std::vector<OvObject *> &open)
{
    OvObject *node = open.back();
    open.pop_back();
    OvObject *tuple = OvList_AsTuple(node);
    Ov_DECREF(node);
    if (tuple == nullptr)
        return false;
    int r = OvList_Append(open.back(), tuple);
    Ov_DECREF(tuple);
    return r == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static OvObject *sequence2st = nullptr;
    if (sequence2st == nullptr) {
        OvObject *m = OvImport_ImportModule("parser");
        if (m == nullptr)
            return 0;
        sequence2st = OvObject_GetAttrString(m, "sequence2st");
        Ov_DECREF(m);
        if (sequence2st == nullptr)
            return 0;
    }
    if (size == 0 || size > 4096)
        return 0;
    static const int roots[] = {257, 258, 348, 273, 256};
    std::vector<OvObject *> open;
    OvObject *root = Ov_BuildValue("[i]", roots[data[0] % 5]);
    if (root == nullptr)
        return 0;
    open.push_back(root);
    bool ok = true;
    for (size_t i = 1; ok && i < size; i++) {
        unsigned op = data[i] & 3, arg = data[i] >> 2;
        if (op == 0) {
            unsigned kind = i + 1 < size ? data[++i] : arg;
            OvObject *node = Ov_BuildValue("[i]", 256 + (int)(kind % 95));
            ok = node != nullptr;
            if (ok)
                open.push_back(node);
        } else if (op == 3) {
            if (open.size() > 1)
                ok = close(open);
        } else {
            unsigned text = i + 1 < size ? data[++i] : 0;
            OvObject *t = token(arg % 58, text, op == 2 ? (int)(text & 7) : -1);
            ok = t != nullptr && OvList_Append(open.back(), t) == 0;
            Ov_XDECREF(t);
        }
    }
    while (ok && open.size() > 1)
        ok = close(open);
    if (ok && data[0] % 5 == 2) {
        OvObject *encoding = OvString_FromString("utf-8");
        ok = encoding != nullptr && OvList_Append(open.back(), encoding) == 0;
        Ov_XDECREF(encoding);
    }
    if (ok) {
        OvObject *st = OvObject_CallFunctionObjArgs(sequence2st, open.back(), nullptr);
        if (st != nullptr) {
            fuzz::done(OvObject_CallMethod(st, "totuple", "ii", 1, 1));
            fuzz::done(OvObject_CallMethod(st, "compile", nullptr));
        }
        fuzz::done(st);
    }
    for (OvObject *o : open)
        Ov_XDECREF(o);
    fuzz::done(nullptr);
    return 0;
}
