// The LL(1) parser and the grammar's accelerators.
#ifndef OV_INTERNAL_PARSER_H
#define OV_INTERNAL_PARSER_H

#include "internal/core.h"
#include "ovgrammar.h"
#include "ovnode.h"

#define OV_PARSER_STACK 1600

struct OvParserEntry {
    int state;        // state number within the DFA
    OvDfa *dfa;
    OvNode *parent;   // receives the nodes made in this DFA
};

struct OvParserState {
    OvParserEntry *top;   // the entry in use; the stack fills downwards
    OvParserEntry entries[OV_PARSER_STACK];
    OvGrammar *grammar;
    OvNode *tree;
    int future_flags;     // CO_FUTURE_WITH_STATEMENT, _PRINT_FUNCTION, _UNICODE_LITERALS
};

OvParserState *_OvParser_New(OvGrammar *g, int start);
int _OvParser_AddToken(OvParserState *ps, int type, char *str, int lineno, int col_offset,
                       int *expected);
void _OvParser_Delete(OvParserState *ps);

// The label a token is parsed as, or -1.
int _OvParser_Classify(OvParserState *ps, int type, const char *str);

void _OvGrammar_AddAccelerators(OvGrammar *g);
void _OvGrammar_FreeAccelerators(void);

void _OvNode_ListTreeTo(OvNode *n, FILE *fp);

#endif
