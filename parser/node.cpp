// Nodes of the concrete syntax tree. Children live inline in their parent's array, which
// grows in steps (1, 4, 8, ..., 128, then powers of two) so that appending stays cheap.
#include "internal/core.h"
#include "ovnode.h"
#include "internal/parser.h"

// Builds, measures, prints and frees syntax trees. OvNode_New makes a separately allocated root,
// and OvNode_AddChild appends records to a node's children array. The reserved size of that array
// is not stored but worked out from the child count by capacity, which appending and measuring
// both rely on. A node owns its children array and its text, so freeing or measuring a tree walks
// down through both.
OV_SOURCE_FILE("parser\\node");

static_assert(sizeof(OvNode) == 40, "a node record is 40 bytes");

namespace {

// Room in a children array holding n children; -1 when no int is large enough.
int capacity(int n)
{
    if (n <= 1)
        return n;
    if (n <= 128)
        return (n + 3) & ~3;
    int c = 256;
    while (c < n) {
        if (c > INT_MAX / 2)
            return -1;
        c *= 2;
    }
    return c;
}

// Frees what n owns but not n itself, since a child's record is part of its parent's array.
void free_children(OvNode *n)
{
    for (int i = n->nchildren - 1; i >= 0; i--)
        free_children(&n->children[i]);
    if (n->children != nullptr)
        OvObject_Free(n->children);
    if (n->str != nullptr)
        OvObject_Free(n->str);
}

// Counts reserved room, not just used records: a node with two leaves "x" has room for four, so 4
// * 40 bytes plus 2 * 2 for the texts.
Ov_ssize_t size_below(const OvNode *n)
{
    Ov_ssize_t size = 0;
    if (n->children != nullptr)
        size += (Ov_ssize_t)capacity(n->nchildren) * (Ov_ssize_t)sizeof(OvNode);
    for (int i = 0; i < n->nchildren; i++)
        size += size_below(&n->children[i]);
    if (n->str != nullptr)
        size += (Ov_ssize_t)strlen(n->str) + 1;
    return size;
}

// INDENT and DEDENT print nothing and only change level. The tabs wait for the first token of a
// line, so that a DEDENT arriving before it still counts.
struct Lister {
    FILE *fp;
    int level = 0;
    bool at_line_start = true;

    void list(const OvNode *n)
    {
        if (ISNONTERMINAL(n->type)) {
            for (int i = 0; i < n->nchildren; i++)
                list(&n->children[i]);
            return;
        }
        switch (n->type) {
        case INDENT:
            level++;
            return;
        case DEDENT:
            level--;
            return;
        }
        if (at_line_start) {
            for (int i = 0; i < level; i++)
                fputc('\t', fp);
            at_line_start = false;
        }
        if (n->type == NEWLINE) {
            if (n->str != nullptr)
                fputs(n->str, fp);
            fputc('\n', fp);
            at_line_start = true;
        } else {
            fprintf(fp, "%s ", n->str != nullptr ? n->str : "(null)");
        }
    }
};

}  // namespace

// Writes the token texts of the tree to the stream.
void _OvNode_ListTreeTo(OvNode *n, FILE *fp)
{
    if (n == nullptr)
        return;
    Lister l{fp};
    l.list(n);
}

extern "C" {

OvNode *OvNode_New(int type)
{
    OvNode *n = (OvNode *)OvObject_Malloc(sizeof(OvNode));
    if (n == nullptr)
        return nullptr;
    n->type = (short)type;
    n->str = nullptr;
    n->lineno = 0;
    n->col_offset = 0;
    n->nchildren = 0;
    n->children = nullptr;
    return n;
}

// Takes over str, which must come from the object allocator because free_children releases it
// there. The array may move, so earlier pointers to children of n become invalid. On failure n
// keeps its children and count, and str stays with the caller.
int OvNode_AddChild(OvNode *n, int type, char *str, int lineno, int col_offset)
{
    int count = n->nchildren;
    if (count == INT_MAX || count < 0)
        return PARSE_TOO_LONG;
    int have = capacity(count);
    int need = capacity(count + 1);
    if (have < 0 || need < 0)
        return PARSE_TOO_LONG;
    // Going from 4 to 5 children raises the capacity from 4 to 8 and reallocates; going from 5 to
    // 6 stays at 8 and does not.
    if (have < need) {
        if ((size_t)need > (size_t)OV_SSIZE_T_MAX / sizeof(OvNode))
            return PARSE_NO_MEMORY;
        auto *grown = (OvNode *)OvObject_Realloc(n->children, (size_t)need * sizeof(OvNode));
        if (grown == nullptr)
            return PARSE_NO_MEMORY;
        n->children = grown;
    }
    OvNode *c = &n->children[count];
    c->type = (short)type;
    c->str = str;
    c->lineno = lineno;
    c->col_offset = col_offset;
    c->nchildren = 0;
    c->children = nullptr;
    n->nchildren = count + 1;
    return 0;
}

void OvNode_Free(OvNode *n)
{
    if (n == nullptr)
        return;
    free_children(n);
    OvObject_Free(n);
}

Ov_ssize_t _OvNode_SizeOf(OvNode *n)
{
    if (n == nullptr)
        return 0;
    return (Ov_ssize_t)sizeof(OvNode) + size_below(n);
}

void OvNode_ListTree(OvNode *n) { _OvNode_ListTreeTo(n, stdout); }

}  // extern "C"
