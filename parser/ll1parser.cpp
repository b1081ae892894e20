// The LL(1) parser: a push-down automaton over the grammar's DFAs. Per DFA state an
// accelerator table (made by the build for the language's grammar, on first use for grammars
// built at run time) says in one lookup whether a label is shifted, starts a nonterminal, or
// does not fit.
#include "internal/parser.h"
#include "internal/parsergrammar.h"

// Builds a syntax tree from tokens, one per call of _OvParser_AddToken. _OvParser_New fills in the
// grammar's accelerators if they are missing and puts the start symbol's DFA on the stack, with
// the root node as its parent. A token is first mapped to a label; the state on top of the stack
// then pushes another DFA, shifts the token into the tree, or, when nothing fits, pops or fails.
// Each stack entry points at the node whose children its DFA is matching, so stack and tree grow
// together. Completed future imports set parser flags that can change how later names are
// classified.
OV_SOURCE_FILE("parser\\ll1parser");

namespace {

// Accelerator entries: a target state below 128 (shift), or PUSH | state | nonterminal << 8.
constexpr int PUSH = 0x80;

// Expands the arcs into a full table with one slot per label, then keeps only the used span. The
// FIRST sets must be filled beforehand, because arcs on nonterminals are spread over them. A state
// with no entries keeps the lower, upper and accel it came with, so these must already describe an
// empty range.
void fix_state(OvGrammar *g, OvDfaState *s)
{
    int nl = g->labels.nlabels;
    s->accepting = 0;
    int *table = (int *)OvObject_Malloc(sizeof(int) * (size_t)nl);
    if (table == nullptr) {
        fprintf(stderr, "no mem to build parser accelerators\n");
        exit(1);
    }
    for (int i = 0; i < nl; i++)
        table[i] = -1;
    for (int k = 0; k < s->narcs; k++) {
        const OvArc &a = s->arcs[k];
        int label = a.label;
        int target = a.target;
        int type = g->labels.labels[label].type;
        // A target has to fit in the seven bits below PUSH, otherwise it would read as a push;
        // such an arc is left out of the table.
        if (target >= 128) {
            printf("XXX too many states!\n");
            continue;
        }
        if (ISNONTERMINAL(type)) {
            OvDfa *d = OvGrammar_DfaForType(g, type);
            if (type - NT_OFFSET >= 128) {
                printf("XXX too high nonterminal number!\n");
                continue;
            }
            // FIRST sets are sparse: skip their empty bytes whole.
            const int action = target | PUSH | ((type - NT_OFFSET) << 8);
            for (int byte = 0; byte < (nl + 7) >> 3; byte++) {
                unsigned bits = (unsigned char)d->first[byte];
                // Takes the set bits from the lowest up: 0x12 in byte 2 gives labels 17 and 20.
                while (bits != 0) {
                    int i = (byte << 3) + __builtin_ctz(bits);
                    bits &= bits - 1;
                    if (i >= nl)
                        break;
                    if (table[i] != -1)
                        printf("XXX ambiguity!\n");
                    table[i] = action;
                }
            }
        } else if (label == 0) {
            // Label 0 is the EMPTY arc: it consumes no token and only marks that the DFA may end
            // in this state.
            s->accepting = 1;
        } else if (label >= 0 && label < nl) {
            table[label] = target;
        }
    }
    // Trims the unused ends: if only labels 5 and 8 have entries, lower is 5, upper is 9 and accel
    // holds four ints, with -1 in the two middle ones.
    int lo = 0, hi = nl;
    while (lo < nl && table[lo] == -1)
        lo++;
    while (hi > lo && table[hi - 1] == -1)
        hi--;
    if (hi > lo) {
        s->accel = (int *)OvObject_Malloc(sizeof(int) * (size_t)(hi - lo));
        if (s->accel == nullptr) {
            fprintf(stderr, "no mem to add parser accelerators\n");
            exit(1);
        }
        s->lower = lo;
        s->upper = hi;
        memcpy(s->accel, table + lo, sizeof(int) * (size_t)(hi - lo));
    }
    OvObject_Free(table);
}

void fix_dfa(OvGrammar *g, OvDfa *d)
{
    for (int i = 0; i < d->nstates; i++)
        fix_state(g, &d->states[i]);
}

// The stack grows downward: top equal to entries means full, and top equal to entries +
// OV_PARSER_STACK means empty. The new DFA starts in state 0 and adds its children to parent.
bool push(OvParserState *ps, OvDfa *d, OvNode *parent)
{
    if (ps->top == ps->entries) {
        fprintf(stderr, "s_push: parser stack overflow\n");
        return false;
    }
    OvParserEntry *e = --ps->top;
    e->dfa = d;
    e->parent = parent;
    e->state = 0;
    return true;
}

inline bool stack_empty(const OvParserState *ps) { return ps->top == ps->entries + OV_PARSER_STACK; }

// A completed import_stmt may be `from __future__ import ...` of a feature that changes
// parsing: its flag is set for the rest of the parse.
void future_scan(OvParserState *ps, OvNode *n)
{
    if (n->nchildren < 4)
        return;
    OvNode *ch = &n->children[0];
    if (ch->str == nullptr || strcmp(ch->str, "from") != 0)
        return;
    ch = &n->children[1];
    if (ch->nchildren != 1 || ch->children[0].str == nullptr ||
        strcmp(ch->children[0].str, "__future__") != 0)
        return;
    ch = &n->children[3];
    if (ch->type == STAR)
        return;
    if (ch->type == LPAR) {
        if (n->nchildren < 5)
            return;
        ch = &n->children[4];
    }
    // The names sit at even positions, with commas between them.
    for (int i = 0; i < ch->nchildren; i += 2) {
        OvNode *name = &ch->children[i];
        if (name->nchildren < 1 || name->children[0].type != NAME)
            continue;
        const char *s = name->children[0].str;
        if (strcmp(s, "with_statement") == 0)
            ps->future_flags |= CO_FUTURE_WITH_STATEMENT;
        else if (strcmp(s, "print_function") == 0)
            ps->future_flags |= CO_FUTURE_PRINT_FUNCTION;
        else if (strcmp(s, "unicode_literals") == 0)
            ps->future_flags |= CO_FUTURE_UNICODE_LITERALS;
    }
}

// The import check needs the entry's node, which is complete only now. The token that causes a pop
// has already been classified, so a new flag affects the tokens after it.
void pop(OvParserState *ps)
{
    OvParserEntry *e = ps->top;
    if (strcmp(e->dfa->name, "import_stmt") == 0)
        future_scan(ps, &e->parent->children[0]);
    ps->top++;
}

}  // namespace

void _OvGrammar_AddAccelerators(OvGrammar *g)
{
    if (g == &_OvParser_Grammar) {
        // Made by the build: the parser only reads them.
        const OvAccelRange *r = _OvParser_AccelRanges;
        // The ranges lie in one flat array in DFA and state order, so r moves on with every state
        // and is never reset.
        for (int i = 0; i < g->ndfas; i++) {
            OvDfa *d = &g->dfas[i];
            for (int j = 0; j < d->nstates; j++, r++) {
                OvDfaState *s = &d->states[j];
                s->lower = r->lower;
                s->upper = r->upper;
                s->accel = r->lower < r->upper ? const_cast<int *>(_OvParser_AccelEntries + r->start)
                                               : nullptr;
                s->accepting = r->accepting;
            }
        }
    } else {
        for (int i = 0; i < g->ndfas; i++)
            fix_dfa(g, &g->dfas[i]);
    }
    g->accel = 1;
}

// For the built-in grammar this only clears pointers, as its tables are static; the next
// _OvParser_New installs them again.
void _OvGrammar_FreeAccelerators(void) { _OvGrammar_DropAccelerators(&_OvParser_Grammar); }

// No parser may still be using the grammar: lower and upper keep their values, so a lookup would
// index a null table. Clearing g->accel makes the next _OvParser_New fill the tables again.
void _OvGrammar_DropAccelerators(OvGrammar *g)
{
    g->accel = 0;
    for (int i = 0; i < g->ndfas; i++) {
        OvDfa *d = &g->dfas[i];
        for (int j = 0; j < d->nstates; j++) {
            OvDfaState *s = &d->states[j];
            if (s->accel != nullptr && g != &_OvParser_Grammar)
                OvObject_Free(s->accel);
            s->accel = nullptr;
        }
    }
}

// The DFAs must be stored in order of nonterminal number, without gaps, as the type is used
// directly as an index.
OvDfa *OvGrammar_DfaForType(OvGrammar *g, int type) { return &g->dfas[type - NT_OFFSET]; }

OvParserState *_OvParser_New(OvGrammar *g, int start)
{
    if (!g->accel)
        _OvGrammar_AddAccelerators(g);
    auto *ps = (OvParserState *)OvMem_Malloc(sizeof(OvParserState));
    if (ps == nullptr)
        return nullptr;
    ps->grammar = g;
    ps->future_flags = 0;
    ps->tree = OvNode_New(start);
    if (ps->tree == nullptr) {
        OvMem_Free(ps);
        return nullptr;
    }
    ps->top = ps->entries + OV_PARSER_STACK;
    push(ps, OvGrammar_DfaForType(g, start), ps->tree);
    return ps;
}

// Frees the tree too; a caller that wants to keep it must first take it and set ps->tree to null.
void _OvParser_Delete(OvParserState *ps)
{
    if (ps == nullptr)
        return;
    OvNode_Free(ps->tree);
    OvMem_Free(ps);
}

// Keywords are tried before the general label of the type, so a NAME "if" gets the keyword's label
// if the grammar has one, and other names get the NAME label without text. Returns -1 when the
// grammar has no label for the token.
int _OvParser_Classify(OvParserState *ps, int type, const char *str)
{
    OvGrammar *g = ps->grammar;
    int n = g->labels.nlabels;
    if (type == NAME) {
        OvLabel *l = g->labels.labels;
        for (int i = 0; i < n; i++, l++) {
            if (l->type != NAME || l->str == nullptr || l->str[0] != str[0] ||
                strcmp(l->str, str) != 0)
                continue;
            if ((ps->future_flags & CO_FUTURE_PRINT_FUNCTION) && strcmp(str, "print") == 0)
                break;  // a plain name under print_function
            return i;
        }
    }
    OvLabel *l = g->labels.labels;
    for (int i = 0; i < n; i++, l++)
        if (l->type == type && l->str == nullptr)
            return i;
    return -1;
}

// The tree takes over str only on PARSE_OK or PARSE_DONE; on any other result it still belongs to
// the caller.
int _OvParser_AddToken(OvParserState *ps, int type, char *str, int lineno, int col_offset,
                       int *expected)
{
    int label = _OvParser_Classify(ps, type, str);
    if (label < 0)
        return PARSE_SYNTAX;
    for (;;) {
        OvParserEntry *e = ps->top;
        OvDfa *d = e->dfa;
        OvDfaState *s = &d->states[e->state];
        if (s->lower <= label && label < s->upper) {
            int x = s->accel[label - s->lower];
            if (x != -1) {
                if (x & PUSH) {
                    // Unpacks the entry: 898 is 3 * 256 + 128 + 2, so it pushes nonterminal
                    // NT_OFFSET + 3 and resumes in state 2 afterwards.
                    int nt = (x >> 8) + NT_OFFSET;
                    int err = OvNode_AddChild(e->parent, nt, nullptr, lineno, col_offset);
                    if (err > 0)
                        return err;
                    // The state moves past the nonterminal before the push, so that this DFA
                    // carries on from there once the new one is popped.
                    e->state = x & 0x7F;
                    // Adding a child may move its siblings, but no stacked entry points at them:
                    // their DFAs were popped before this one came back to the top.
                    OvNode *child = &e->parent->children[e->parent->nchildren - 1];
                    if (!push(ps, OvGrammar_DfaForType(ps->grammar, nt), child))
                        return PARSE_NO_MEMORY;
                    continue;
                }
                int err = OvNode_AddChild(e->parent, type, str, lineno, col_offset);
                if (err > 0)
                    return err;
                e->state = x;
                // Leave every DFA that has nothing left to match.
                for (;;) {
                    OvParserEntry *t = ps->top;
                    OvDfaState *ts = &t->dfa->states[t->state];
                    // An accepting state with a single arc has only its EMPTY arc left. Popping
                    // here, without waiting for another token, lets PARSE_DONE come back with the
                    // last token itself.
                    if (!ts->accepting || ts->narcs != 1)
                        break;
                    pop(ps);
                    if (stack_empty(ps))
                        return PARSE_DONE;
                }
                return PARSE_OK;
            }
        }
        // The token does not fit but this DFA may end here, so the same token is tried again in
        // the DFA below.
        if (s->accepting) {
            pop(ps);
            if (stack_empty(ps))
                return PARSE_SYNTAX;
            continue;
        }
        // Only a state with exactly one label in its range can name what was expected; otherwise
        // the caller gets -1.
        if (expected != nullptr)
            *expected = s->upper - s->lower == 1 ? ps->grammar->labels.labels[s->lower].type : -1;
        return PARSE_SYNTAX;
    }
}
