/* Nodes of the concrete syntax tree. */
#ifndef OV_OVNODE_H
#define OV_OVNODE_H

#include "ovport.h"

OV_BEGIN_DECLS

typedef struct _ovnode {
    short type;                /* token number, or nonterminal number from 256 */
    char *str;                 /* a token's text (owned), null for nonterminals */
    int lineno;
    int col_offset;            /* byte offset in the line, -1 when not known */
    int nchildren;
    struct _ovnode *children;  /* the children records themselves, null when none */
} OvNode;

/* A root node of the type; null when memory runs out. */
OvAPI_FUNC(OvNode *) OvNode_New(int type);
/* Appends a child (the string's ownership passes to the tree). 0, or PARSE_TOO_LONG or
 * PARSE_NO_MEMORY with the node unchanged. */
OvAPI_FUNC(int) OvNode_AddChild(OvNode *n, int type, char *str, int lineno, int col_offset);
/* Frees the node, everything below it and every string they own. */
OvAPI_FUNC(void) OvNode_Free(OvNode *n);
/* The bytes the tree takes: 40 per node record, the children arrays' capacities and strings. */
OvAPI_FUNC(Ov_ssize_t) _OvNode_SizeOf(OvNode *n);
/* Writes the tree's token texts to stdout, indented by its INDENT and DEDENT tokens. */
OvAPI_FUNC(void) OvNode_ListTree(OvNode *n);

OV_END_DECLS

#endif /* OV_OVNODE_H */
