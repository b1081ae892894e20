// Building grammars at run time: bit sets over labels, grammar construction, label
// translation and FIRST sets; the metagrammar (the grammar of the rule notation) and a
// builder that turns rule text into a grammar with them. Nothing on the parsing path uses
// these: the language's own tables are made at build time.
#ifndef OV_INTERNAL_PARSERGRAMMAR_H
#define OV_INTERNAL_PARSERGRAMMAR_H

#include "internal/core.h"
#include "ovgrammar.h"
#include "ovparse.h"

// Bit sets over n labels: (n + 7) / 8 bytes, label i is bit (i & 7) of byte i >> 3.
OvBitset makebitset(int nbits);
void dropbitset(OvBitset bs);
// Sets bit i; 1 when it was clear, 0 when it was already set.
int setbit(OvBitset bs, int i);
inline int testbit(const unsigned char *bs, int i) { return (bs[i >> 3] >> (i & 7)) & 1; }
int samebits(const unsigned char *a, const unsigned char *b, int nbits);
void mergebits(OvBitset a, const unsigned char *b, int nbits);

// Grammar construction. Every allocation failure is fatal; names and label strings are
// copied.
OvGrammar *makegrammar(int start);
// Frees the grammar with everything it holds (its FIRST sets and accelerators included).
void dropgrammar(OvGrammar *g);
OvDfa *adddfa(OvGrammar *g, int type, const char *name);
int addstate(OvDfa *d);
void addarc(OvDfa *d, int from, int to, int label);
int addlabel(OvLabelList *ll, int type, const char *str);
// The first label of that type, whatever its string; fatal when there is none.
int findlabel(OvLabelList *ll, int type, const char *str);

// Turns labels in source form (a NAME naming a rule or a token, a STRING holding a quoted
// keyword or operator) into nonterminals, tokens and keywords.
void relabel(OvGrammar *g, OvLabel *lb);
void relabelall(OvGrammar *g);

// FIRST sets from the arcs of each DFA's initial state.
void calcfirstset(OvGrammar *g, OvDfa *d);
void fillfirstsets(OvGrammar *g);

// The metagrammar: 6 rules, 19 labels, FIRST sets filled, accelerators built only when a
// builder first parses with it. Both accessors return the same static grammar.
extern OvGrammar _OvGrammar_Meta;
OvGrammar *getmetagrammar(void);
OvGrammar *_OvGrammar_GetMetaGrammar(void);

// A grammar made from rule text in the notation of parser/grammar.rules: rules are numbered
// from 256 in the order written, label 0 is EMPTY, and every rule's automaton is minimal
// (numbered breadth-first, arcs in label order, EMPTY last in final states). Null with the
// record filled when the text does not parse; with SyntaxError (record error
// PARSE_ERROR_SET) when a rule is defined twice. Free the result with dropgrammar.
OvGrammar *_OvGrammar_FromRules(const char *text, OvParseErrorDetail *err);

// Frees every state's accelerator table of a grammar and clears its accelerated flag.
void _OvGrammar_DropAccelerators(OvGrammar *g);

#endif
