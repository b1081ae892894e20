// Syntax trees as _ast objects, edited and compiled back (nothing is run): the source text up
// to the first NUL is parsed into objects; each three bytes after it set one field of one node
// to a value from a palette (None, lists, other nodes of the same graph, wrong types), and the
// edited graph goes through the object-to-tree converter and the compiler.
#include <cstring>
#include <vector>

#include "fuzz.h"
#include "internal/astobjects.h"

namespace {

void collect(OvObject *node, std::vector<OvObject *> &nodes)
{
    if (nodes.size() > 4096)
        return;
    Ov_INCREF(node);  // edits may drop the graph's own references
    nodes.push_back(node);
    OvObject *fields = OvObject_GetAttrString((OvObject *)Ov_TYPE(node), "_fields");
    if (fields == nullptr || !OvTuple_Check(fields)) {
        Ov_XDECREF(fields);
        OvErr_Clear();
        return;
    }
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(fields); i++) {
        OvObject *v = OvObject_GetAttr(node, OvTuple_GET_ITEM(fields, i));
        if (v == nullptr) {
            OvErr_Clear();
            continue;
        }
        if (OvList_Check(v)) {
            for (Ov_ssize_t j = 0; j < OvList_GET_SIZE(v); j++)
                if (_OvAST_Check(OvList_GET_ITEM(v, j)) == 1)
                    collect(OvList_GET_ITEM(v, j), nodes);
        } else if (_OvAST_Check(v) == 1) {
            collect(v, nodes);
        }
        Ov_DECREF(v);
    }
    Ov_DECREF(fields);
}

// A new instance of the class in the given row, with a position.
OvObject *node_of(int row)
{
    OvObject *o = OvObject_CallObject(_OvAST_Class[row], nullptr);
    if (o == nullptr)
        return nullptr;
    OvObject *one = OvInt_FromLong(1);
    OvObject_SetAttrString(o, "lineno", one);
    OvObject_SetAttrString(o, "col_offset", one);
    Ov_XDECREF(one);
    OvErr_Clear();
    return o;
}

OvObject *value(unsigned pick, const std::vector<OvObject *> &nodes)
{
    OvObject *other = nodes[pick % nodes.size()];
    switch (pick % 12) {
    case 0:
        Ov_RETURN_NONE;
    case 1:
        return OvList_New(0);
    case 2:
        return Ov_BuildValue("[O]", Ov_None);
    case 3:
        Ov_INCREF(other);
        return other;
    case 4:
        return Ov_BuildValue("[O]", other);
    case 5:
        return Ov_BuildValue("[OO]", other, other);
    case 6:
        return OvInt_FromLong((Ov_long)(pick >> 4) - 8);
    case 7:
        return OvString_FromString("x");
    case 8:
        return OvUnicodeUCS2_FromString("u");
    case 9:
        return Ov_BuildValue("(O)", other);
    case 10:
        return node_of(ovast::expr_context_row + 1 + (pick >> 4) % 6);
    default:
        return node_of((pick >> 4) % ovast::node_class_count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const char *nul = (const char *)memchr(in.data, 0, in.size);
    size_t text_size = nul ? (size_t)(nul - in.data) : in.size;
    std::string text(in.data, text_size);
    const uint8_t *edits = nul ? (const uint8_t *)nul + 1 : nullptr;
    size_t nedits = nul ? (in.size - text_size - 1) / 3 : 0;
    static const int starts[] = {Ov_file_input, Ov_eval_input, Ov_single_input};
    int mode = in.selector % 3;

    OvCompilerFlags flags = {OvCF_ONLY_AST};
    OvObject *tree = Ov_CompileStringFlags(text.c_str(), "<fuzz>", starts[mode], &flags);
    if (tree == nullptr || tree == Ov_None) {
        fuzz::done(tree);
        return 0;
    }
    std::vector<OvObject *> nodes;
    collect(tree, nodes);
    for (size_t i = 0; i < nedits && i < 64; i++) {
        const uint8_t *e = edits + 3 * i;
        OvObject *node = nodes[e[0] % nodes.size()];
        OvObject *fields = OvObject_GetAttrString((OvObject *)Ov_TYPE(node), "_fields");
        if (fields != nullptr && OvTuple_Check(fields) && OvTuple_GET_SIZE(fields) > 0) {
            OvObject *name = OvTuple_GET_ITEM(fields, e[1] % OvTuple_GET_SIZE(fields));
            OvObject *v = value(e[2] | (unsigned)e[1] << 8, nodes);
            if (v != nullptr)
                OvObject_SetAttr(node, name, v);
            Ov_XDECREF(v);
        }
        Ov_XDECREF(fields);
        OvErr_Clear();
    }
    OvArena *arena = OvArena_New();
    if (arena != nullptr) {
        ovast::mod_ty mod = _OvAST_ObjectToTree(tree, arena, mode);
        if (mod != nullptr)
            fuzz::done((OvObject *)OvAST_Compile(mod, "<fuzz>", nullptr, arena));
        OvArena_Free(arena);
    }
    for (OvObject *n : nodes)
        Ov_DECREF(n);
    // Edits may have made cycles: the collector frees them.
    fuzz::done(tree);
    OvGC_Collect();
    return 0;
}
