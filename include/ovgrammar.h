/* The grammar tables: one DFA per nonterminal over the grammar's labels. */
#ifndef OV_OVGRAMMAR_H
#define OV_OVGRAMMAR_H

#include "ovtoken.h"

OV_BEGIN_DECLS

/* A bit set over label numbers: label i is bit (i & 7) of byte i >> 3. */
typedef unsigned char *OvBitset;

/* A transition: on label number `label` go to state `target`. */
typedef struct {
    short label;
    short target;
} OvArc;

/* A state of a DFA. lower, upper, accel and accepting are filled by the parser on first use:
 * accel[label - lower] for labels in [lower, upper) is -1 (no fit), a target state below 128
 * (shift), or 0x80 | state | (nonterminal - 256) << 8 (push). */
typedef struct {
    int narcs;
    OvArc *arcs;
    int lower;
    int upper;
    int *accel;
    int accepting;
} OvDfaState;

typedef struct {
    int type;          /* the nonterminal number */
    char *name;        /* the rule name */
    int initial;       /* the initial state */
    int nstates;
    OvDfaState *states;
    OvBitset first;    /* the labels that can begin a phrase of this nonterminal */
} OvDfa;

/* A grammar label: a token kind, a keyword (NAME with its text) or a nonterminal. */
typedef struct {
    int type;
    char *str;
} OvLabel;

typedef struct {
    int nlabels;
    OvLabel *labels;
} OvLabelList;

typedef struct {
    int ndfas;
    OvDfa *dfas;       /* indexed by nonterminal - 256 */
    OvLabelList labels;
    int start;
    int accel;         /* 1 once every state's accelerator is built */
} OvGrammar;

/* The language's grammar. */
OvAPI_DATA(OvGrammar) _OvParser_Grammar;

/* The DFA of a nonterminal (256 up to 256 + ndfas - 1; not checked). */
OvAPI_FUNC(OvDfa *) OvGrammar_DfaForType(OvGrammar *g, int type);
/* A label's text for traces ("EMPTY", a rule name, "NAME(def)", ...), in a static buffer that
 * the next call overwrites. */
OvAPI_FUNC(const char *) OvGrammar_LabelText(OvLabel *label);

OV_END_DECLS

#endif /* OV_OVGRAMMAR_H */
