// Grammars made from rule text at run time: the text is parsed with the metagrammar, each
// rule's right side becomes an automaton with empty moves, made deterministic and minimal
// (the same construction the build-time generator uses), and the grammar is assembled with
// the grammar-building operations, its labels translated and its FIRST sets filled.
#include "internal/parser.h"
#include "internal/parsergen.h"
#include "internal/parsergrammar.h"

OV_SOURCE_FILE("parser\\rulegrammar");

namespace {

// The metagrammar's nonterminals, numbered in the order of parser/metagrammar.rules.
enum { MSTART = 256, RULE, RHS, ALT, ITEM, ATOM };

struct Builder {
    OvGrammar *g;
    ovgen::Nfa nfa;

    // The label of a NAME or STRING leaf, in source form.
    int label(const OvNode *leaf) { return addlabel(&g->labels, leaf->type, leaf->str); }

    void rhs(const OvNode *n, int from, int to)
    {
        // ALT ('|' ALT)*
        if (n->nchildren == 1) {
            alt(&n->children[0], from, to);
            return;
        }
        for (int i = 0; i < n->nchildren; i += 2) {
            int a = nfa.state(), b = nfa.state();
            nfa.edge(from, ovgen::EPSILON, a);
            alt(&n->children[i], a, b);
            nfa.edge(b, ovgen::EPSILON, to);
        }
    }

    void alt(const OvNode *n, int from, int to)
    {
        // ITEM+
        int cur = from;
        for (int i = 0; i < n->nchildren; i++) {
            int next = i + 1 == n->nchildren ? to : nfa.state();
            item(&n->children[i], cur, next);
            cur = next;
        }
    }

    void item(const OvNode *n, int from, int to)
    {
        // '[' RHS ']' | ATOM ['*' | '+']
        if (n->children[0].type == LSQB) {
            int a = nfa.state(), b = nfa.state();
            nfa.edge(from, ovgen::EPSILON, a);
            rhs(&n->children[1], a, b);
            nfa.edge(b, ovgen::EPSILON, to);
            nfa.edge(from, ovgen::EPSILON, to);
            return;
        }
        if (n->nchildren == 1) {
            atom(&n->children[0], from, to);
            return;
        }
        int a = nfa.state(), b = nfa.state();
        nfa.edge(from, ovgen::EPSILON, a);
        atom(&n->children[0], a, b);
        nfa.edge(b, ovgen::EPSILON, a);
        nfa.edge(b, ovgen::EPSILON, to);
        if (n->children[1].type == STAR)
            nfa.edge(from, ovgen::EPSILON, to);
    }

    void atom(const OvNode *n, int from, int to)
    {
        // NAME | STRING | '(' RHS ')'
        const OvNode *first = &n->children[0];
        if (first->type == LPAR)
            rhs(&n->children[1], from, to);
        else
            nfa.edge(from, label(first), to);
    }
};

// Copies a minimal automaton into the grammar's DFA: arcs in label order, and a final state's
// EMPTY arc last, back to itself.
void store(OvDfa *d, const ovgen::Dfa &dfa)
{
    for (size_t s = 0; s < dfa.states.size(); s++)
        addstate(d);
    d->initial = 0;
    for (size_t s = 0; s < dfa.states.size(); s++) {
        for (auto &[lbl, target] : dfa.states[s].arcs)
            addarc(d, (int)s, target, lbl);
        if (dfa.states[s].final)
            addarc(d, (int)s, (int)s, 0);
    }
}

}  // namespace

OvGrammar *getmetagrammar(void) { return &_OvGrammar_Meta; }
OvGrammar *_OvGrammar_GetMetaGrammar(void) { return &_OvGrammar_Meta; }

OvGrammar *_OvGrammar_FromRules(const char *text, OvParseErrorDetail *err)
{
    OvNode *tree = OvParser_ParseStringFlagsFilename(text, "<rules>", &_OvGrammar_Meta, MSTART,
                                                     err, 0);
    if (tree == nullptr)
        return nullptr;
    // A declared encoding wraps the tree; the rules are read as written.
    const OvNode *root = tree->type == MSTART ? tree : &tree->children[0];

    OvGrammar *g = makegrammar(NT_OFFSET);
    addlabel(&g->labels, ENDMARKER, "EMPTY");
    for (int i = 0; i < root->nchildren; i++) {
        const OvNode *rule = &root->children[i];
        if (rule->type != RULE)
            continue;
        const char *name = rule->children[0].str;
        for (int k = 0; k < g->ndfas; k++) {
            if (strcmp(g->dfas[k].name, name) == 0) {
                OvErr_Format(OvExc_SyntaxError, "rule %.200s defined twice", name);
                err->error = PARSE_ERROR_SET;
                err->lineno = rule->lineno;
                dropgrammar(g);
                OvNode_Free(tree);
                return nullptr;
            }
        }
        adddfa(g, NT_OFFSET + g->ndfas, name);
    }

    // Labels in order of first appearance: each rule's own name, then its right side.
    int d = 0;
    for (int i = 0; i < root->nchildren; i++) {
        const OvNode *rule = &root->children[i];
        if (rule->type != RULE)
            continue;
        Builder b{g, {}};
        b.label(&rule->children[0]);
        int start = b.nfa.state(), finish = b.nfa.state();
        b.rhs(&rule->children[2], start, finish);
        store(&g->dfas[d++], ovgen::minimize(ovgen::determinize(b.nfa, start, finish)));
    }
    OvNode_Free(tree);

    relabelall(g);
    fillfirstsets(g);
    return g;
}
