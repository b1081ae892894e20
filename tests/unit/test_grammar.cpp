// The generated grammar tables, syntax-tree nodes, and the LL(1) parser fed directly.
#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"
#include "grammar_symbols.h"
#include "internal/parser.h"

namespace {

std::vector<int> first_set(int nonterminal)
{
    OvGrammar *g = &_OvParser_Grammar;
    OvDfa *d = OvGrammar_DfaForType(g, nonterminal);
    std::vector<int> out;
    for (int i = 0; i < g->labels.nlabels; i++)
        if (d->first[i >> 3] & (1 << (i & 7)))
            out.push_back(i);
    return out;
}

TEST(Grammar, TablesHaveTheirShape)
{
    OvGrammar *g = &_OvParser_Grammar;
    EXPECT_EQ(g->ndfas, 95);
    EXPECT_EQ(g->labels.nlabels, 184);
    EXPECT_EQ(g->start, single_input);
    int states = 0, finals = 0, arcs = 0, most = 0;
    for (int i = 0; i < g->ndfas; i++) {
        OvDfa *d = &g->dfas[i];
        EXPECT_EQ(d->type, NT_OFFSET + i);
        EXPECT_EQ(d->initial, 0);
        most = std::max(most, d->nstates);
        for (int s = 0; s < d->nstates; s++) {
            OvDfaState *st = &d->states[s];
            states++;
            arcs += st->narcs;
            for (int k = 0; k < st->narcs; k++) {
                EXPECT_LT(st->arcs[k].target, 128);
                if (st->arcs[k].label == 0) {
                    // EMPTY marks a final state: last, looping back.
                    finals++;
                    EXPECT_EQ(k, st->narcs - 1) << d->name;
                    EXPECT_EQ(st->arcs[k].target, s) << d->name;
                }
            }
        }
        EXPECT_FALSE(d->states[0].narcs > 0 && d->states[0].arcs[d->states[0].narcs - 1].label == 0)
            << d->name << " derives the empty sequence";
    }
    EXPECT_EQ(states, 404);
    EXPECT_EQ(finals, 167);
    EXPECT_EQ(arcs, 641);
    EXPECT_EQ(most, 13);
}

TEST(Grammar, LabelsInOrder)
{
    OvLabel *l = _OvParser_Grammar.labels.labels;
    struct Case {
        int index, type;
        const char *str;
    } cases[] = {
        {0, 0, "EMPTY"},        {1, single_input, nullptr}, {2, NEWLINE, nullptr},
        {7, ENDMARKER, nullptr}, {11, AT, nullptr},          {21, ASYNC, nullptr},
        {22, NAME, "def"},      {23, NAME, nullptr},         {68, NAME, "print"},
        {93, NONLOCAL, nullptr}, {115, INDENT, nullptr},     {129, comp_op, nullptr},
        {135, NOTEQUAL, nullptr}, {136, NOTEQUAL, nullptr},  {156, AWAIT, nullptr},
        {169, STRING, nullptr},  {181, encoding_decl, nullptr}, {182, NAME, "yield"},
        {183, yield_arg, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(l[c.index].type, c.type) << c.index;
        if (c.str == nullptr)
            EXPECT_EQ(l[c.index].str, nullptr) << c.index;
        else
            EXPECT_STREQ(l[c.index].str, c.str) << c.index;
    }
    int keywords = 0;
    for (int i = 1; i < _OvParser_Grammar.labels.nlabels; i++)
        keywords += l[i].str != nullptr;
    EXPECT_EQ(keywords, 31);

    EXPECT_STREQ(OvGrammar_LabelText(&l[22]), "NAME(def)");
    EXPECT_STREQ(OvGrammar_LabelText(&l[0]), "EMPTY");
    EXPECT_STREQ(OvGrammar_LabelText(&l[7]), "EMPTY");
    EXPECT_STREQ(OvGrammar_LabelText(&l[1]), "NT256");
    EXPECT_STREQ(OvGrammar_LabelText(&l[23]), "NAME");
}

TEST(Grammar, FirstSets)
{
    EXPECT_EQ(first_set(comp_op), (std::vector<int>{96, 127, 130, 131, 132, 133, 134, 135, 136, 137}));
    EXPECT_EQ(first_set(atom_expr), (std::vector<int>{13, 23, 156, 160, 163, 166, 168, 169}));
    EXPECT_EQ(first_set(compound_stmt), (std::vector<int>{11, 21, 22, 104, 107, 108, 109, 112, 175}));
    std::vector<int> yield = first_set(yield_arg), list = first_set(testlist);
    list.push_back(86);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(yield, list);
}

TEST(Nodes, ChildrenCapacityAndSize)
{
    OvNode *n = OvNode_New(file_input);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(_OvNode_SizeOf(n), 40);
    EXPECT_EQ(_OvNode_SizeOf(nullptr), 0);
    // The array's capacity shows in the size: it grows only when a child is added at
    // 0, 1, 4, 8, ..., 124, 128, 256, 512 children.
    std::vector<int> grew_at;
    Ov_ssize_t last = _OvNode_SizeOf(n);
    for (int i = 0; i < 1100; i++) {
        ASSERT_EQ(OvNode_AddChild(n, NAME, nullptr, 1, 0), 0);
        Ov_ssize_t size = _OvNode_SizeOf(n);
        if (size != last)
            grew_at.push_back(i);
        last = size;
    }
    std::vector<int> expected = {0, 1};
    for (int k = 4; k <= 128; k += 4)
        expected.push_back(k);
    expected.push_back(256);
    expected.push_back(512);
    expected.push_back(1024);
    EXPECT_EQ(grew_at, expected);
    EXPECT_EQ(last, 40 + 2048 * 40);
    OvNode_Free(n);

    OvNode *m = OvNode_New(file_input);
    char *s = (char *)OvObject_Malloc(4);
    memcpy(s, "abc", 4);
    ASSERT_EQ(OvNode_AddChild(m, NAME, s, 1, 0), 0);
    EXPECT_EQ(_OvNode_SizeOf(m), 84);
    OvNode_Free(m);
    OvNode_Free(nullptr);
}

// Feeds (type, text) tokens to a new parser for the start symbol; returns the last step's
// result and leaves the parser (with its tree) to the caller.
int feed(OvParserState *ps, std::initializer_list<std::pair<int, const char *>> tokens, int *expected)
{
    int r = PARSE_OK;
    for (auto [type, text] : tokens) {
        size_t n = strlen(text);
        char *s = (char *)OvObject_Malloc(n + 1);
        memcpy(s, text, n + 1);
        r = _OvParser_AddToken(ps, type, s, 1, 0, expected);
        if (r != PARSE_OK) {
            if (r != PARSE_DONE)
                OvObject_Free(s);
            break;
        }
    }
    return r;
}

TEST(LL1Parser, ShiftsPushesAndAccepts)
{
    OvParserState *ps = _OvParser_New(&_OvParser_Grammar, eval_input);
    ASSERT_NE(ps, nullptr);
    int expected = -1;
    EXPECT_EQ(feed(ps, {{NAME, "a"}, {NOTEQUAL, "<>"}, {NAME, "b"}, {NEWLINE, ""}, {ENDMARKER, ""}},
                   &expected),
              PARSE_DONE);
    // eval_input(testlist(test(or_test(and_test(not_test(comparison(expr comp_op expr)))))) ...)
    const OvNode *n = &ps->tree->children[0];
    for (int i = 0; i < 5; i++)
        n = &n->children[0];
    ASSERT_EQ(n->type, comparison);
    ASSERT_EQ(n->nchildren, 3);
    EXPECT_EQ(n->children[1].type, comp_op);
    ASSERT_EQ(n->children[1].nchildren, 1);
    EXPECT_EQ(n->children[1].children[0].type, NOTEQUAL);
    EXPECT_STREQ(n->children[1].children[0].str, "<>");
    _OvParser_Delete(ps);

    // A keyword is told apart from a name by its text; after "if x :" NEWLINE only INDENT fits.
    ps = _OvParser_New(&_OvParser_Grammar, file_input);
    EXPECT_EQ(_OvParser_Classify(ps, NAME, "if"), 104);
    EXPECT_EQ(_OvParser_Classify(ps, NAME, "iff"), 23);
    EXPECT_EQ(_OvParser_Classify(ps, NAME, "print"), 68);
    EXPECT_EQ(_OvParser_Classify(ps, OP, "$"), -1);
    EXPECT_EQ(feed(ps, {{NAME, "if"}, {NAME, "x"}, {COLON, ":"}, {NEWLINE, ""}, {NAME, "y"}}, &expected),
              PARSE_SYNTAX);
    EXPECT_EQ(expected, INDENT);
    ps->future_flags = 0x10000;
    EXPECT_EQ(_OvParser_Classify(ps, NAME, "print"), 23);
    _OvParser_Delete(ps);
}

TEST(LL1Parser, ListTree)
{
    OvParserState *ps = _OvParser_New(&_OvParser_Grammar, file_input);
    int expected;
    ASSERT_EQ(feed(ps, {{NAME, "if"}, {NAME, "x"}, {COLON, ":"}, {NEWLINE, ""}, {INDENT, ""},
                        {NAME, "y"}, {NEWLINE, "# c"}, {DEDENT, ""}, {NAME, "z"}, {NEWLINE, ""},
                        {ENDMARKER, ""}},
                   &expected),
              PARSE_DONE);
    FILE *f = tmpfile();
    _OvNode_ListTreeTo(ps->tree, f);
    rewind(f);
    char buf[200] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), "if x : \n\ty # c\nz \n ");
    _OvParser_Delete(ps);
}

}  // namespace
