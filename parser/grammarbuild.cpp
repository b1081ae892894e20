// Grammar-building operations: bit sets over labels, growing a grammar one DFA, state, arc
// and label at a time, translating labels from their source form, and computing FIRST sets.
// Running out of memory here is fatal: these run only while a grammar is being made.
#include <cctype>

#include "internal/parser.h"
#include "internal/parsergrammar.h"

// Builds a grammar in memory by appending DFAs, states, arcs and labels, then turns labels from
// their source text into token and rule numbers and works out which labels can start each DFA.
// Arcs name labels and states by index, so they survive growth of the arrays, while pointers into
// those arrays may not. Translation has to run before the FIRST sets, because the set computation
// tells terminals from rules by label type. The grammar owns its arrays, names, label texts and
// sets, and gives them up together when it is dropped. One shared marker pointer stands for a set
// in progress and exposes left recursion.
OV_SOURCE_FILE("parser\\grammarbuild");

namespace {

// Rounds up to whole bytes: 8 bits take 1 byte, 9 take 2, and 0 take none.
inline size_t bitset_bytes(int nbits) { return ((size_t)nbits + 7) / 8; }

// Grows an array by one element.
template <typename T>
T *grow(T *array, int count, const char *message)
{
    // count is the old length, and a null array with count 0 starts a new one. The added element
    // is uninitialised, so the caller fills it and raises its own counter. The block may move,
    // which invalidates pointers into the old one.
    T *p = (T *)OvMem_Realloc(array, sizeof(T) * ((size_t)count + 1));
    if (p == nullptr)
        Ov_FatalError(message);
    return p;
}

char *copy_text(const char *s, const char *message)
{
    if (s == nullptr)
        return nullptr;
    size_t n = strlen(s) + 1;
    char *p = (char *)OvMem_Malloc(n);
    if (p == nullptr)
        Ov_FatalError(message);
    memcpy(p, s, n);
    return p;
}

bool same_text(const char *a, const char *b)
{
    // Two null texts are equal, and a null never equals a string, not even an empty one.
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(a, b) == 0;
}

// Formatted output on the C stdout through the library's formatter (pointers print as
// 16 upper-case digits).
void out(const char *format, ...) __attribute__((format(printf, 1, 2)));
void out(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    OvOS_vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fputs(text, stdout);
}

// Stands in a DFA's FIRST field while its set is being computed.
OvBitset computing = nullptr;

}  // namespace

// ---- Bit sets ----------------------------------------------------------------------------

OvBitset makebitset(int nbits)
{
    size_t n = bitset_bytes(nbits);
    // An empty set still gets one byte, so a null result can only mean that memory ran out.
    OvBitset bs = (OvBitset)OvMem_Malloc(n != 0 ? n : 1);
    if (bs == nullptr)
        Ov_FatalError("no mem for bitset");
    memset(bs, 0, n);
    return bs;
}

void dropbitset(OvBitset bs) { OvMem_Free(bs); }

int setbit(OvBitset bs, int i)
{
    // The low three bits of i pick the bit and the rest pick the byte: label 10 is mask 4 in byte
    // 1. Returns 1 only when the bit was newly set.
    unsigned char mask = (unsigned char)(1u << (i & 7));
    unsigned char &byte = bs[i >> 3];
    if (byte & mask)
        return 0;
    byte = (unsigned char)(byte | mask);
    return 1;
}

int samebits(const unsigned char *a, const unsigned char *b, int nbits)
{
    // Whole bytes are compared, including spare bits past nbits. That works because new sets are
    // zeroed and those bits are never set as long as indexes stay below nbits.
    return memcmp(a, b, bitset_bytes(nbits)) == 0;
}

void mergebits(OvBitset a, const unsigned char *b, int nbits)
{
    size_t n = bitset_bytes(nbits);
    for (size_t i = 0; i < n; i++)
        a[i] = (unsigned char)(a[i] | b[i]);
}

// ---- Grammars ----------------------------------------------------------------------------

OvGrammar *makegrammar(int start)
{
    OvGrammar *g = (OvGrammar *)OvMem_Malloc(sizeof(OvGrammar));
    if (g == nullptr)
        Ov_FatalError("no mem for new grammar");
    g->ndfas = 0;
    g->dfas = nullptr;
    g->labels.nlabels = 0;
    g->labels.labels = nullptr;
    g->start = start;
    g->accel = 0;
    return g;
}

void dropgrammar(OvGrammar *g)
{
    if (g == nullptr)
        return;
    _OvGrammar_DropAccelerators(g);
    for (int i = 0; i < g->ndfas; i++) {
        OvDfa *d = &g->dfas[i];
        OvMem_Free(d->name);
        for (int j = 0; j < d->nstates; j++)
            OvMem_Free(d->states[j].arcs);
        OvMem_Free(d->states);
        // The marker is shared between DFAs and belongs to none of them, so it must not be freed
        // here.
        if (d->first != computing)
            dropbitset(d->first);
    }
    OvMem_Free(g->dfas);
    for (int i = 0; i < g->labels.nlabels; i++)
        OvMem_Free(g->labels.labels[i].str);
    OvMem_Free(g->labels.labels);
    OvMem_Free(g);
}

OvDfa *adddfa(OvGrammar *g, int type, const char *name)
{
    // Growing may move the array, so a DFA pointer returned earlier must not be used after another
    // DFA is added.
    g->dfas = grow(g->dfas, g->ndfas, "no mem to resize dfa in adddfa");
    OvDfa *d = &g->dfas[g->ndfas++];
    d->type = type;
    d->name = copy_text(name, "no mem to resize dfa in adddfa");
    // -1 means no start state has been chosen; the FIRST computation then falls back to state 0.
    d->initial = -1;
    d->nstates = 0;
    d->states = nullptr;
    d->first = nullptr;
    return d;
}

int addstate(OvDfa *d)
{
    d->states = grow(d->states, d->nstates, "no mem to resize state in addstate");
    OvDfaState *s = &d->states[d->nstates];
    s->narcs = 0;
    s->arcs = nullptr;
    s->lower = 0;
    s->upper = 0;
    s->accel = nullptr;
    s->accepting = 0;
    // Returns the new state's index, the form that addarc expects.
    return d->nstates++;
}

void addarc(OvDfa *d, int from, int to, int label)
{
    // Both end states must exist already, so states are added before the arcs that join them.
    if (from < 0 || from >= d->nstates || to < 0 || to >= d->nstates)
        Ov_FatalError("addarc: no such state");
    OvDfaState *s = &d->states[from];
    s->arcs = grow(s->arcs, s->narcs, "no mem to resize arc list in addarc");
    s->arcs[s->narcs].label = (short)label;
    s->arcs[s->narcs].target = (short)to;
    s->narcs++;
}

int addlabel(OvLabelList *ll, int type, const char *str)
{
    // A label with the same type and text is reused, so equal labels share one index and therefore
    // one bit in the FIRST sets.
    for (int i = 0; i < ll->nlabels; i++)
        if (ll->labels[i].type == type && same_text(ll->labels[i].str, str))
            return i;
    ll->labels = grow(ll->labels, ll->nlabels, "no mem to resize labellist in addlabel");
    OvLabel *lb = &ll->labels[ll->nlabels++];
    lb->type = type;
    lb->str = copy_text(str, "no mem to resize labellist in addlabel");
    if (Ov_DebugFlag)
        out("Label @ %8p, %d: %s\n", (void *)ll, ll->nlabels, OvGrammar_LabelText(lb));
    return ll->nlabels - 1;
}

int findlabel(OvLabelList *ll, int type, const char *str)
{
    // Compares the type alone, since translation clears the text of rule labels; str serves only
    // the error message.
    for (int i = 0; i < ll->nlabels; i++)
        if (ll->labels[i].type == type)
            return i;
    fprintf(stderr, "Label %d/'%s' not found\n", type, str != nullptr ? str : "(null)");
    fflush(stderr);
    Ov_FatalError("grammar:findlabel()");
}

// ---- Label translation -------------------------------------------------------------------

void relabel(OvGrammar *g, OvLabel *lb)
{
    if (Ov_DebugFlag)
        out("Translating label %s ...\n", OvGrammar_LabelText(lb));
    // Rule names are tried before token names, so a rule wins if both match. On a match the number
    // replaces the text; with no match the label stays as it was.
    if (lb->type == NAME && lb->str != nullptr) {
        for (int i = 0; i < g->ndfas; i++) {
            if (same_text(lb->str, g->dfas[i].name)) {
                if (Ov_DebugFlag)
                    out("Label %s is non-terminal %d.\n", lb->str, g->dfas[i].type);
                lb->type = g->dfas[i].type;
                OvMem_Free(lb->str);
                lb->str = nullptr;
                return;
            }
        }
        for (int t = 0; t < N_TOKENS; t++) {
            if (strcmp(lb->str, _OvParser_TokenNames[t]) == 0) {
                if (Ov_DebugFlag)
                    out("Label %s is terminal %d.\n", lb->str, t);
                lb->type = t;
                OvMem_Free(lb->str);
                lb->str = nullptr;
                return;
            }
        }
        out("Can't translate NAME label '%s'\n", lb->str);
        return;
    }
    if (lb->type == STRING && lb->str != nullptr && lb->str[0] != '\0') {
        const char *s = lb->str;
        char quote = s[0];
        // A letter or underscore after the quote marks a keyword: 'if' with its quotes becomes a
        // NAME label with the text if. It keeps its text, which is what tells one keyword from
        // another.
        if (isalpha((unsigned char)s[1]) || s[1] == '_') {
            // A keyword: the text between the quotes (or to the end when unclosed).
            if (Ov_DebugFlag)
                out("Label %s is a keyword\n", s);
            const char *end = strchr(s + 1, quote);
            size_t n = end != nullptr ? (size_t)(end - (s + 1)) : strlen(s + 1);
            char *dest = (char *)OvMem_Malloc(n + 1);
            if (dest == nullptr) {
                out("Can't alloc dest '%s'\n", s);
                return;
            }
            memcpy(dest, s + 1, n);
            dest[n] = '\0';
            lb->type = NAME;
            // Freed only after the copy, because s and end point into this text.
            OvMem_Free(lb->str);
            lb->str = dest;
            return;
        }
        // An operator of one, two or three characters, told apart by where the quote closes.
        int type;
        // The closing quote gives the length: '+' closes at s[2], '**' at s[3] and '**=' at s[4].
        // The tests for a terminator come first so that a short string is not read past its end.
        if (s[1] != '\0' && s[2] == quote)
            type = OvToken_OneChar((unsigned char)s[1]);
        else if (s[1] != '\0' && s[2] != '\0' && s[3] == quote)
            type = OvToken_TwoChars((unsigned char)s[1], (unsigned char)s[2]);
        else if (s[1] != '\0' && s[2] != '\0' && s[3] != '\0' && s[4] == quote)
            type = OvToken_ThreeChars((unsigned char)s[1], (unsigned char)s[2], (unsigned char)s[3]);
        else {
            out("Can't translate STRING label %s\n", s);
            return;
        }
        // OP here means the lookup found no specific token, so the label keeps its text.
        if (type == OP) {
            out("Unknown OP label %s\n", s);
            return;
        }
        lb->type = type;
        OvMem_Free(lb->str);
        lb->str = nullptr;
        return;
    }
    out("Can't translate label '%s'\n", OvGrammar_LabelText(lb));
}

void relabelall(OvGrammar *g)
{
    // Starts at 1, so label 0 is never translated and must not hold anything that needs it.
    for (int i = 1; i < g->labels.nlabels; i++)
        relabel(g, &g->labels.labels[i]);
}

// ---- FIRST sets --------------------------------------------------------------------------

void calcfirstset(OvGrammar *g, OvDfa *d)
{
    if (Ov_DebugFlag)
        out("Calculate FIRST set for '%s'\n", d->name);
    // Only the address of this set matters, never its bits. It is made once and reused by later
    // calls.
    if (computing == nullptr)
        computing = makebitset(1);
    if (d->first == computing) {
        fprintf(stderr, "Left-recursion for '%s'\n", d->name);
        return;
    }
    if (d->first != nullptr) {
        fprintf(stderr, "Re-calculating FIRST set for '%s' ???\n", d->name);
        dropbitset(d->first);
    }
    // Set before any recursion, so that a nested call reaching this DFA again sees the marker
    // instead of recursing without end.
    d->first = computing;

    OvLabelList *ll = &g->labels;
    // Sets are sized by the current label count, and merging assumes equal sizes, so no labels may
    // be added between computing one set and another.
    int nbits = ll->nlabels;
    OvBitset result = makebitset(nbits);

    // The labels already seen, starting with this DFA's own: a rule that begins with itself
    // adds nothing through that arc.
    int nsyms = 1;
    int *syms = (int *)OvMem_Malloc(sizeof(int));
    if (syms == nullptr)
        Ov_FatalError("no mem for new sym in calcfirstset");
    syms[0] = findlabel(ll, d->type, d->name);

    OvDfaState *s = &d->states[d->initial >= 0 ? d->initial : 0];
    // Only arcs leaving the start state count. A DFA without states skips the loop and gets an
    // empty set.
    for (int i = 0; d->nstates > 0 && i < s->narcs; i++) {
        int lbl = s->arcs[i].label;
        bool seen = false;
        for (int k = 0; k < nsyms && !seen; k++)
            seen = syms[k] == lbl;
        if (seen)
            continue;
        syms = grow(syms, nsyms, "no mem to resize sym in calcfirstset");
        syms[nsyms++] = lbl;
        int type = ll->labels[lbl].type;
        if (ISNONTERMINAL(type)) {
            OvDfa *sub = OvGrammar_DfaForType(g, type);
            // This arc is skipped with a message, so the result holds only what the other arcs
            // contribute.
            if (sub->first == computing) {
                fprintf(stderr, "Left-recursion below '%s'\n", d->name);
                continue;
            }
            // Computed on demand, so DFAs can be listed in any order.
            if (sub->first == nullptr)
                calcfirstset(g, sub);
            // A set still being computed (left recursion found below) adds nothing.
            if (sub->first != nullptr && sub->first != computing)
                mergebits(result, sub->first, nbits);
        } else {
            setbit(result, lbl);
        }
    }
    OvMem_Free(syms);
    d->first = result;

    if (Ov_DebugFlag) {
        out("FIRST set for '%s': {", d->name);
        // Label texts may share one static buffer that the next call overwrites, so each is
        // printed before the next is fetched.
        for (int i = 0; i < nbits; i++)
            if (testbit(result, i))
                out(" %s", OvGrammar_LabelText(&ll->labels[i]));
        out(" }\n");
    }
}

void fillfirstsets(OvGrammar *g)
{
    if (Ov_DebugFlag)
        out("Adding FIRST sets ...\n");
    // The null test skips DFAs whose sets were already filled by recursion from an earlier one.
    for (int i = 0; i < g->ndfas; i++)
        if (g->dfas[i].first == nullptr)
            calcfirstset(g, &g->dfas[i]);
}
