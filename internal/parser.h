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

// Builds every state's accelerator (for the language's own grammar: points them into the
// tables made at build time) and sets the grammar's flag.
void _OvGrammar_AddAccelerators(OvGrammar *g);
// Drops the language grammar's accelerators (at finalisation); the next parse adds them again.
void _OvGrammar_FreeAccelerators(void);

// The language grammar's accelerators, made by the build: one range per state in the order of
// the DFAs and their states, whose entries for labels lower..upper-1 start at `start` in
// _OvParser_AccelEntries (lower == upper: none).
struct OvAccelRange {
    int lower, upper, start, accepting;
};
extern const OvAccelRange _OvParser_AccelRanges[];
extern const int _OvParser_AccelEntries[];

void _OvNode_ListTreeTo(OvNode *n, FILE *fp);

#endif
