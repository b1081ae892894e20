// The generated grammar tables, syntax-tree nodes, and the LL(1) parser fed directly.
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "excfixture.h"
#include "fixture.h"
#include "grammar_symbols.h"
#include "internal/parser.h"
#include "internal/parsergrammar.h"

namespace {

// Label i is bit i & 7 of byte i >> 3 in a DFA's FIRST set, so label 23 is bit 7 of byte 2. The
// labels come out in ascending order, which lets the tests compare the result directly with sorted
// literals.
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
        // A DFA's place in the array is its type less NT_OFFSET, so a type can be turned into an
        // index without a search.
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
                    // A state has at most one EMPTY arc, and it must be the last one: a state with
                    // three arcs can carry it only at k == 2.
                    EXPECT_EQ(k, st->narcs - 1) << d->name;
                    EXPECT_EQ(st->arcs[k].target, s) << d->name;
                }
            }
        }
        // Looking at the last arc is enough here because the loop above has checked that EMPTY
        // comes last. The narcs > 0 test keeps the index from becoming -1 for a state without
        // arcs.
        EXPECT_FALSE(d->states[0].narcs > 0 && d->states[0].arcs[d->states[0].narcs - 1].label == 0)
            << d->name << " derives the empty sequence";
    }
    // The arc total includes the EMPTY arcs. With 167 final states among the 404, 641 - 167 = 474
    // arcs are left that consume a real label.
    EXPECT_EQ(states, 404);
    EXPECT_EQ(finals, 167);
    EXPECT_EQ(arcs, 641);
    EXPECT_EQ(most, 13);
}

TEST(Grammar, LabelsInOrder)
{
    OvLabel *l = _OvParser_Grammar.labels.labels;
    // A null str means that the label goes by its type alone; a keyword is a NAME label with text.
    // Labels 135 and 136 have the same type and no text because '<>' and '!=' were separate
    // strings before both became NOTEQUAL, as the Relabel test shows.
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
    // Counting starts at 1 because label 0 also has a string, "EMPTY", but is not a keyword.
    for (int i = 1; i < _OvParser_Grammar.labels.nlabels; i++)
        keywords += l[i].str != nullptr;
    EXPECT_EQ(keywords, 31);

    // The text is the token name with the string in brackets if there is one, or NT and the number
    // for a nonterminal. Labels 0 and 7 give the same text, so it does not identify a label by
    // itself.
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
    // yield_arg can start with whatever starts a testlist, or with label 86. The label is appended
    // and the list sorted again to match the ascending order of first_set. If testlist already
    // held 86, the list would have it twice and the comparison would fail.
    std::vector<int> yield = first_set(yield_arg), list = first_set(testlist);
    list.push_back(86);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(yield, list);
}

TEST(Nodes, ChildrenCapacityAndSize)
{
    OvNode *n = OvNode_New(file_input);
    ASSERT_NE(n, nullptr);
    // A node without children or text counts 40 bytes, and each child slot adds another 40.
    EXPECT_EQ(_OvNode_SizeOf(n), 40);
    EXPECT_EQ(_OvNode_SizeOf(nullptr), 0);
    // The array's capacity shows in the size: it grows only when a child is added at
    // 0, 1, 4, 8, ..., 124, 128, 256, 512 children.
    std::vector<int> grew_at;
    Ov_ssize_t last = _OvNode_SizeOf(n);
    // The children get no text, so a change in size can only come from the child array. 1100
    // children are enough to pass the last growth expected below, at 1024.
    for (int i = 0; i < 1100; i++) {
        ASSERT_EQ(OvNode_AddChild(n, NAME, nullptr, 1, 0), 0);
        Ov_ssize_t size = _OvNode_SizeOf(n);
        if (size != last)
            grew_at.push_back(i);
        last = size;
    }
    std::vector<int> expected = {0, 1};
    // Up to 128 the capacity goes in steps of four after the first child: the second child raises
    // it from 1 to 4, the fifth from 4 to 8. Beyond 128 it doubles, so adding at 128 makes room
    // for 256.
    for (int k = 4; k <= 128; k += 4)
        expected.push_back(k);
    expected.push_back(256);
    expected.push_back(512);
    expected.push_back(1024);
    EXPECT_EQ(grew_at, expected);
    // The child added at 1024 raised the capacity to 2048. Unused slots count too, so the size is
    // 40 + 2048 * 40 = 81960 bytes although only 1100 children exist.
    EXPECT_EQ(last, 40 + 2048 * 40);
    OvNode_Free(n);

    OvNode *m = OvNode_New(file_input);
    // The text comes from OvObject_Malloc because the tree takes it over once the child is added;
    // the test never frees it itself.
    char *s = (char *)OvObject_Malloc(4);
    memcpy(s, "abc", 4);
    ASSERT_EQ(OvNode_AddChild(m, NAME, s, 1, 0), 0);
    // 40 for the node, 40 for its one child slot and 4 for "abc" with its terminator.
    EXPECT_EQ(_OvNode_SizeOf(m), 84);
    OvNode_Free(m);
    OvNode_Free(nullptr);
}

// Feeds (type, text) tokens to a new parser for the start symbol; returns the last step's
// result and leaves the parser (with its tree) to the caller.
int feed(OvParserState *ps, std::initializer_list<std::pair<int, const char *>> tokens, int *expected)
{
    int r = PARSE_OK;
    // The text is measured with strlen, so a token without text is passed as "" and not as null.
    for (auto [type, text] : tokens) {
        size_t n = strlen(text);
        char *s = (char *)OvObject_Malloc(n + 1);
        memcpy(s, text, n + 1);
        r = _OvParser_AddToken(ps, type, s, 1, 0, expected);
        // Each token gets its own heap copy because an accepted one stays in the tree. After
        // PARSE_OK or PARSE_DONE the copy belongs to the parser; after any other result it is
        // still the caller's and is freed here. Either way, tokens after the first result other
        // than PARSE_OK are not fed.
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
    // The walk starts at testlist, the first child of the root. Its five steps pass test, or_test,
    // and_test and not_test and stop at comparison. Levels with a single child are kept in the
    // tree, so the count depends on the depth of the grammar.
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
    // Classify gives a label index, the same numbering as in LabelsInOrder: 104 and 68 are keyword
    // labels, 23 is the NAME label without text, and -1 means that no label fits. The calls do not
    // move the parser, so the same one can be fed afterwards.
    EXPECT_EQ(_OvParser_Classify(ps, NAME, "if"), 104);
    EXPECT_EQ(_OvParser_Classify(ps, NAME, "iff"), 23);
    EXPECT_EQ(_OvParser_Classify(ps, NAME, "print"), 68);
    EXPECT_EQ(_OvParser_Classify(ps, OP, "$"), -1);
    EXPECT_EQ(feed(ps, {{NAME, "if"}, {NAME, "x"}, {COLON, ":"}, {NEWLINE, ""}, {NAME, "y"}}, &expected),
              PARSE_SYNTAX);
    // What is reported is a token type, not a label index; the label for INDENT is 115.
    EXPECT_EQ(expected, INDENT);
    // With this flag on the parser, "print" is no longer matched as keyword 68 and falls back to
    // the plain NAME label.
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
    // The same stream is used for writing and then reading, so it must be repositioned in between.
    rewind(f);
    char buf[200] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    // Each token is written as its text and a space, while NEWLINE writes its text and a line
    // break. INDENT and DEDENT write nothing but change the number of tabs at the next line start.
    // The last space comes from ENDMARKER, whose text is empty.
    EXPECT_EQ(std::string(buf, n), "if x : \n\ty # c\nz \n ");
    _OvParser_Delete(ps);
}

// ---- Building grammars at run time ------------------------------------------------------

std::vector<int> bits_of(const unsigned char *bs, int nbits)
{
    // nbits must not exceed the number of bits the set was made for, since the set does not carry
    // its own length.
    std::vector<int> out;
    for (int i = 0; i < nbits; i++)
        if (testbit(bs, i))
            out.push_back(i);
    return out;
}

TEST(GrammarBuild, BitSets)
{
    // 17 labels need (17 + 7) / 8 = 3 bytes, and label 16 is alone in the last one. That makes it
    // the case that shows whether the size is rounded up.
    OvBitset a = makebitset(17);
    EXPECT_EQ(bits_of(a, 17), std::vector<int>{});
    // setbit tells whether it changed anything: 1 when the bit was clear, 0 when it was already
    // set.
    EXPECT_EQ(setbit(a, 9), 1);
    EXPECT_EQ(setbit(a, 9), 0);
    EXPECT_EQ(a[1], 0x02);  // label 9 is bit 1 of byte 1
    EXPECT_EQ(setbit(a, 16), 1);
    EXPECT_EQ(a[2], 0x01);

    OvBitset b = makebitset(17);
    EXPECT_FALSE(samebits(a, b, 17));
    setbit(b, 0);
    setbit(b, 9);
    // The union goes into the first set and the second stays as it was: {9, 16} with {0, 9} gives
    // {0, 9, 16}.
    mergebits(a, b, 17);
    EXPECT_EQ(bits_of(a, 17), (std::vector<int>{0, 9, 16}));
    EXPECT_EQ(bits_of(b, 17), (std::vector<int>{0, 9}));
    setbit(b, 16);
    EXPECT_TRUE(samebits(a, b, 17));
    dropbitset(a);
    dropbitset(b);

    // Only the (n + 7) / 8 bytes of n labels take part.
    unsigned char x[4] = {1, 2, 3, 4}, y[4] = {1, 2, 3, 9};
    // 24 labels fill three bytes, so the differing fourth byte is not seen; 25 labels bring it in.
    // The comparison is by whole bytes. For the same reason the merge over 24 leaves x[3] at 4,
    // where merging the fourth byte would give 4 | 9 = 13.
    EXPECT_TRUE(samebits(x, y, 24));
    EXPECT_FALSE(samebits(x, y, 25));
    mergebits(x, y, 24);
    EXPECT_EQ(x[3], 4);
}

TEST(GrammarBuild, GrowsOneStepAtATime)
{
    OvGrammar *g = makegrammar(300);
    EXPECT_EQ(g->ndfas, 0);
    EXPECT_EQ(g->labels.nlabels, 0);
    EXPECT_EQ(g->start, 300);
    EXPECT_EQ(g->accel, 0);

    char name[] = "rule";
    OvDfa *d = adddfa(g, 256, name);
    name[0] = 'x';  // the grammar keeps a copy
    EXPECT_STREQ(d->name, "rule");
    EXPECT_EQ(d->type, 256);
    // A new DFA has no initial state and no FIRST set; -1 and null mark them as not yet
    // determined.
    EXPECT_EQ(d->initial, -1);
    EXPECT_EQ(d->nstates, 0);
    EXPECT_EQ(d->first, nullptr);
    EXPECT_EQ(addstate(d), 0);
    EXPECT_EQ(addstate(d), 1);
    // The arguments are source state, target state and label. The third call, label 0 from state 1
    // to itself, has the form that marks a final state in the shipped tables.
    addarc(d, 0, 1, 3);
    addarc(d, 0, 0, 4);
    addarc(d, 1, 1, 0);
    ASSERT_EQ(d->states[0].narcs, 2);
    EXPECT_EQ(d->states[0].arcs[1].label, 4);
    EXPECT_EQ(d->states[0].arcs[1].target, 0);
    EXPECT_EQ(d->states[1].accel, nullptr);
    EXPECT_EQ(adddfa(g, 257, "other")->type, 257);
    EXPECT_EQ(g->ndfas, 2);

    // A label is found again by its type and text; the string is compared as text.
    struct Case {
        // Type and text must both match. "rule" as a STRING is therefore a new label, 3, beside
        // the NAME label 1, and a NAME without text is another one, 4.
        int type;
        const char *str;
        int index;
    } cases[] = {
        {0, "EMPTY", 0}, {NAME, "rule", 1}, {STRING, "'+'", 2}, {NAME, "rule", 1},
        {STRING, "rule", 3}, {NAME, nullptr, 4}, {NAME, nullptr, 4}, {0, "EMPTY", 0},
    };
    for (const Case &c : cases) {
        // The text is rebuilt in each pass, so a label cannot be found by its pointer, and the
        // grammar has to keep its own copy: label 2 is read below, after this string is gone.
        std::string text = c.str != nullptr ? c.str : "";
        EXPECT_EQ(addlabel(&g->labels, c.type, c.str != nullptr ? text.c_str() : nullptr), c.index)
            << c.type << " " << text;
    }
    EXPECT_EQ(g->labels.nlabels, 5);
    EXPECT_STREQ(g->labels.labels[2].str, "'+'");
    // findlabel goes by type alone.
    EXPECT_EQ(findlabel(&g->labels, NAME, "anything"), 1);
    // The first label of the type wins: STRING gives 2 and not 3, just as NAME above gives 1 and
    // not 4.
    EXPECT_EQ(findlabel(&g->labels, STRING, nullptr), 2);
    dropgrammar(g);
}

TEST(GrammarBuildDeathTest, MissingLabelIsFatal)
{
    OvGrammar *g = makegrammar(256);
    addlabel(&g->labels, 0, "EMPTY");
    // EXPECT_DEATH runs the call in a child process, so the grammar still exists here afterwards
    // and has to be dropped. The pattern allows other output between the two messages.
    EXPECT_DEATH(findlabel(&g->labels, 300, "x"),
                 "Label 300/'x' not found\n(.|\n)*Fatal Orvane error: grammar:findlabel\\(\\)");
    dropgrammar(g);
}

// One label in source form translated: its type and string after, and what was printed.
TEST(GrammarBuild, Relabel)
{
    OvGrammar *g = makegrammar(256);
    adddfa(g, 256, "stmt");
    adddfa(g, 257, "NEWLINE");  // rule names are searched before token names
    struct Case {
        // A quoted string that starts with a letter or underscore becomes a NAME keyword without
        // its quotes, and a missing closing quote is tolerated. Otherwise one to three characters
        // are looked up as an operator. An unknown '+++' is thus reported as an OP label, while
        // the longer '++++' is not looked up at all. A label that cannot be translated keeps its
        // type and text.
        int type;
        const char *str;
        int new_type;
        const char *new_str;
        const char *printed;
    } cases[] = {
        {NAME, "stmt", 256, nullptr, ""},
        {NAME, "NEWLINE", 257, nullptr, ""},
        {NAME, "ENDMARKER", ENDMARKER, nullptr, ""},
        {NAME, "NONLOCAL", NONLOCAL, nullptr, ""},
        {NAME, "bogus", NAME, "bogus", "Can't translate NAME label 'bogus'\n"},
        {STRING, "'def'", NAME, "def", ""},
        {STRING, "'_x1'", NAME, "_x1", ""},
        {STRING, "'open", NAME, "open", ""},
        {STRING, "\"if\"", NAME, "if", ""},
        {STRING, "'+'", PLUS, nullptr, ""},
        {STRING, "'<>'", NOTEQUAL, nullptr, ""},
        {STRING, "'!='", NOTEQUAL, nullptr, ""},
        {STRING, "'**='", DOUBLESTAREQUAL, nullptr, ""},
        {STRING, "'->'", RARROW, nullptr, ""},
        {STRING, "'!'", STRING, "'!'", "Unknown OP label '!'\n"},
        {STRING, "'+++'", STRING, "'+++'", "Unknown OP label '+++'\n"},
        {STRING, "'++++'", STRING, "'++++'", "Can't translate STRING label '++++'\n"},
        {STRING, "'", STRING, "'", "Can't translate STRING label '\n"},
        {NUMBER, nullptr, NUMBER, nullptr, "Can't translate label 'NUMBER'\n"},
        {NAME, nullptr, NAME, nullptr, "Can't translate label 'NAME'\n"},
    };
    for (const Case &c : cases) {
        int i = addlabel(&g->labels, c.type, c.str);
        // Only relabel runs during the capture, so the text belongs to this one label.
        testing::internal::CaptureStdout();
        relabel(g, &g->labels.labels[i]);
        std::string printed = testing::internal::GetCapturedStdout();
        OvLabel *lb = &g->labels.labels[i];
        std::string what = c.str != nullptr ? c.str : "(null)";
        EXPECT_EQ(lb->type, c.new_type) << what;
        if (c.new_str == nullptr)
            EXPECT_EQ(lb->str, nullptr) << what;
        else
            EXPECT_STREQ(lb->str, c.new_str) << what;
        EXPECT_EQ(printed, c.printed) << what;
    }
    dropgrammar(g);
}

std::string rules_file()
{
    // If the file cannot be opened, the result is an empty string and no error.
    std::ifstream in(HALVET_SOURCE_DIR "/parser/grammar.rules");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The grammar made at run time from the rule text is the one the build made from it: the
// same DFAs state for state, the same labels in order, the same FIRST sets.
TEST(GrammarBuild, RuleTextGivesTheShippedTables)
{
    std::string text = rules_file();
    ASSERT_FALSE(text.empty());
    OvParseErrorDetail err;
    OvGrammar *g = _OvGrammar_FromRules(text.c_str(), &err);
    ASSERT_NE(g, nullptr) << err.error << " line " << err.lineno;
    OvGrammar *s = &_OvParser_Grammar;
    EXPECT_EQ(g->start, s->start);
    EXPECT_EQ(g->accel, 0);
    // The counts are asserted, not just expected, because the loops below index both grammars with
    // the same number.
    ASSERT_EQ(g->labels.nlabels, s->labels.nlabels);
    for (int i = 0; i < s->labels.nlabels; i++) {
        OvLabel *a = &g->labels.labels[i], *b = &s->labels.labels[i];
        EXPECT_EQ(a->type, b->type) << i;
        if (b->str == nullptr)
            EXPECT_EQ(a->str, nullptr) << i;
        else
            EXPECT_STREQ(a->str, b->str) << i;
    }
    ASSERT_EQ(g->ndfas, s->ndfas);
    for (int i = 0; i < s->ndfas; i++) {
        OvDfa *a = &g->dfas[i], *b = &s->dfas[i];
        EXPECT_EQ(a->type, b->type);
        EXPECT_STREQ(a->name, b->name);
        // The builder has set this by now; adddfa alone leaves it at -1.
        EXPECT_EQ(a->initial, 0);
        ASSERT_EQ(a->nstates, b->nstates) << b->name;
        for (int k = 0; k < b->nstates; k++) {
            ASSERT_EQ(a->states[k].narcs, b->states[k].narcs) << b->name << " state " << k;
            for (int m = 0; m < b->states[k].narcs; m++) {
                EXPECT_EQ(a->states[k].arcs[m].label, b->states[k].arcs[m].label) << b->name;
                EXPECT_EQ(a->states[k].arcs[m].target, b->states[k].arcs[m].target) << b->name;
            }
        }
        ASSERT_NE(a->first, nullptr);
        EXPECT_TRUE(samebits(a->first, b->first, s->labels.nlabels)) << b->name;
    }
    // The accelerators the build made for the shipped grammar are the ones the parser
    // computes from the same tables.
    _OvGrammar_AddAccelerators(g);
    // The shipped grammar is a global that may already have its accelerators. In that case they
    // are compared as they are and not built a second time.
    if (!s->accel)
        _OvGrammar_AddAccelerators(s);
    for (int i = 0; i < s->ndfas; i++) {
        OvDfa *a = &g->dfas[i], *b = &s->dfas[i];
        for (int k = 0; k < b->nstates; k++) {
            const OvDfaState &x = a->states[k], &y = b->states[k];
            EXPECT_EQ(x.accepting, y.accepting) << b->name << " state " << k;
            ASSERT_EQ(x.accel == nullptr, y.accel == nullptr) << b->name << " state " << k;
            if (y.accel == nullptr)
                continue;
            ASSERT_EQ(x.lower, y.lower) << b->name << " state " << k;
            ASSERT_EQ(x.upper, y.upper) << b->name << " state " << k;
            // A state stores entries only for labels from lower up to but not including upper, so
            // label l is found at l - lower. Equal bounds were asserted first, which keeps the
            // index valid for both arrays.
            for (int l = y.lower; l < y.upper; l++)
                EXPECT_EQ(x.accel[l - x.lower], y.accel[l - y.lower]) << b->name << " " << l;
        }
    }
    dropgrammar(g);
}

// A grammar built at run time drives the parser like the shipped one; dropping it frees
// the accelerators the parser built for it.
class RuleGrammar : public ExcClassTest {};

TEST_F(RuleGrammar, ParsesWithAGrammarOfItsOwn)
{
    OvParseErrorDetail err;
    OvGrammar *g = _OvGrammar_FromRules(
        "# sums\n"
        "sum: term (('+' | '-') term)* NEWLINE* ENDMARKER\n"
        "term: NAME | NUMBER | '(' sum2 ')' | 'neg' term\n"
        "sum2: term ('+' term)*\n",
        &err);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->ndfas, 3);
    EXPECT_STREQ(OvGrammar_LabelText(&g->labels.labels[1]), "NT256");  // the name is dropped
    // Every sum begins with a term, so the two rules must have the same FIRST set.
    EXPECT_EQ(bits_of(g->dfas[0].first, g->labels.nlabels),
              bits_of(g->dfas[1].first, g->labels.nlabels));
    std::vector<std::string> firsts;
    for (int i : bits_of(g->dfas[1].first, g->labels.nlabels))
        firsts.push_back(OvGrammar_LabelText(&g->labels.labels[i]));
    EXPECT_EQ(firsts, (std::vector<std::string>{"NAME", "NUMBER", "LPAR", "NAME(neg)"}));

    OvParseErrorDetail perr;
    OvNode *n = OvParser_ParseString("a + (1 + b) - neg c\n", g, 256, &perr);
    ASSERT_NE(n, nullptr) << perr.error;
    EXPECT_EQ(n->type, 256);
    // term + term - term NEWLINE, the NEWLINE implied at the end, ENDMARKER
    EXPECT_EQ(n->nchildren, 8);
    // Child 2 is the bracketed term "(1 + b)", whose children are the bracket, sum2 and the
    // bracket. sum2 is the third rule, so its type is 256 + 2 = 258.
    EXPECT_EQ(n->children[2].children[1].type, 258);
    OvNode_Free(n);
    // Reading the rules leaves accel at 0; the first parse with the grammar sets it.
    EXPECT_EQ(g->accel, 1);
    // The second '+' stands where a term has to begin. On a syntax error the detail holds a copy
    // of the source text, which the caller must free.
    n = OvParser_ParseString("a + + b\n", g, 256, &perr);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(perr.error, PARSE_SYNTAX);
    OvObject_Free(perr.text);
    dropgrammar(g);

    // The shipped rules parse the language's own statements too.
    std::string text = rules_file();
    g = _OvGrammar_FromRules(text.c_str(), &err);
    ASSERT_NE(g, nullptr);
    n = OvParser_ParseString("def f(a, b,): pass\n", g, file_input, &perr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->children[0].type, stmt);
    OvNode_Free(n);
    dropgrammar(g);
}

TEST_F(RuleGrammar, RuleTextThatDoesNotParse)
{
    // The first case ends inside an open bracket, which is an early end and not a wrong token. In
    // the others a token does not fit: a missing colon, nothing after the bar, a repetition after
    // an optional part, and an indented rule.
    struct Case {
        const char *text;
        int error;
    } cases[] = {
        {"a: (b\n", PARSE_EOF},
        {"a b\n", PARSE_SYNTAX},
        {"a: b |\n", PARSE_SYNTAX},
        {"a: [b]*\n", PARSE_SYNTAX},
        {"  a: b\n", PARSE_SYNTAX},
    };
    for (const Case &c : cases) {
        OvParseErrorDetail err;
        EXPECT_EQ(_OvGrammar_FromRules(c.text, &err), nullptr) << c.text;
        EXPECT_EQ(err.error, c.error) << c.text;
        OvObject_Free(err.text);
    }
    OvParseErrorDetail err;
    EXPECT_EQ(_OvGrammar_FromRules("a: b\nb: 'x'\na: 'y'\n", &err), nullptr);
    EXPECT_EQ(err.error, PARSE_ERROR_SET);
    // The rule text itself parses here; the clash is found later, while the rules are collected.
    // The line is that of the second definition of a, and the message is in the pending exception,
    // not in the error code.
    EXPECT_EQ(err.lineno, 3);
    EXPECT_EQ(error_text(OvExc_SyntaxError), "rule a defined twice");
}

TEST_F(RuleGrammar, FirstSetsAndLeftRecursion)
{
    OvParseErrorDetail err;
    // A rule that starts with itself adds nothing through that arc; recursion through
    // another rule is reported and adds nothing either.
    testing::internal::CaptureStderr();
    // p is computed before q and is still in progress when q gets back to it. That is the
    // recursion reported below q: q keeps only 'z', and p ends up with its own 'w' and the 'z'
    // from q.
    OvGrammar *g = _OvGrammar_FromRules(
        "r: r 'x' | 'y'\n"
        "p: q 'x' | 'w'\n"
        "q: p 'y' | 'z'\n"
        "s: [p] NAME\n",
        &err);
    std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(errors, "Left-recursion below 'q'\n");
    // Each name is followed by a space, so the expected strings end with one.
    auto names = [&](int dfa) {
        std::string out;
        for (int i : bits_of(g->dfas[dfa].first, g->labels.nlabels))
            out += std::string(OvGrammar_LabelText(&g->labels.labels[i])) + " ";
        return out;
    };
    EXPECT_EQ(names(0), "NAME(y) ");
    EXPECT_EQ(names(1), "NAME(w) NAME(z) ");
    EXPECT_EQ(names(2), "NAME(z) ");
    // The part in square brackets may be absent, so s can start with anything that starts p or
    // directly with NAME.
    EXPECT_EQ(names(3), "NAME(w) NAME(z) NAME ");

    // Computing a set again says so and gives the same set.
    std::vector<int> before = bits_of(g->dfas[3].first, g->labels.nlabels);
    testing::internal::CaptureStderr();
    calcfirstset(g, &g->dfas[3]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Re-calculating FIRST set for 's' ???\n");
    EXPECT_EQ(bits_of(g->dfas[3].first, g->labels.nlabels), before);
    dropgrammar(g);
}

TEST_F(RuleGrammar, DebugTrace)
{
    Ov_DebugFlag = 1;
    testing::internal::CaptureStdout();
    OvParseErrorDetail err;
    OvGrammar *g = _OvGrammar_FromRules("s: 'k' NAME\n", &err);
    std::string out = testing::internal::GetCapturedStdout();
    // The flag is global, so it is cleared before the first assertion that could leave the test; a
    // failure would otherwise keep tracing on for later tests.
    Ov_DebugFlag = 0;
    ASSERT_NE(g, nullptr);
    // Addresses differ from run to run, so this part is matched by pattern. The number is the
    // label count after adding and not the index: EMPTY has index 0 but prints 1.
    std::regex label_line("Label @ [0-9A-F]{16}, 1: EMPTY\n"
                          "Label @ [0-9A-F]{16}, 2: NAME\\(s\\)\n"
                          "Label @ [0-9A-F]{16}, 3: STRING\\('k'\\)\n"
                          "Label @ [0-9A-F]{16}, 4: NAME\\(NAME\\)\n");
    // The output is split at the first translation message. The assertion matters because substr
    // from npos would throw.
    size_t cut = out.find("Translating");
    ASSERT_NE(cut, std::string::npos) << out;
    EXPECT_TRUE(std::regex_match(out.substr(0, cut), label_line)) << out;
    EXPECT_EQ(out.substr(cut),
              "Translating label NAME(s) ...\n"
              "Label s is non-terminal 256.\n"
              "Translating label STRING('k') ...\n"
              "Label 'k' is a keyword\n"
              "Translating label NAME(NAME) ...\n"
              "Label NAME is terminal 1.\n"
              "Adding FIRST sets ...\n"
              "Calculate FIRST set for 's'\n"
              "FIRST set for 's': { NAME(k) }\n");
    dropgrammar(g);
}

TEST(Metagrammar, Tables)
{
    // All three names lead to one global object, so unlike the built grammars it is not dropped at
    // the end.
    OvGrammar *m = getmetagrammar();
    EXPECT_EQ(m, _OvGrammar_GetMetaGrammar());
    EXPECT_EQ(m, &_OvGrammar_Meta);
    EXPECT_EQ(m->ndfas, 6);
    EXPECT_EQ(m->start, 256);
    const char *names[] = {"MSTART", "RULE", "RHS", "ALT", "ITEM", "ATOM"};
    for (int i = 0; i < 6; i++) {
        EXPECT_STREQ(m->dfas[i].name, names[i]);
        EXPECT_EQ(m->dfas[i].type, 256 + i);
    }
    ASSERT_EQ(m->labels.nlabels, 19);
    int types[] = {0,    256,  257, NEWLINE, ENDMARKER, NAME, COLON, 258,  259,   VBAR,
                   260, LSQB, RSQB, 261,     STAR,      PLUS, STRING, LPAR, RPAR};
    for (int i = 0; i < 19; i++)
        EXPECT_EQ(m->labels.labels[i].type, types[i]) << i;
    EXPECT_STREQ(m->labels.labels[0].str, "EMPTY");
    auto first = [&](int dfa) { return bits_of(m->dfas[dfa].first, 19); };
    // A rule file can start only with NEWLINE, ENDMARKER or NAME, which is why the indented rule
    // in RuleTextThatDoesNotParse is refused.
    EXPECT_EQ(first(0), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(first(1), (std::vector<int>{5}));
    EXPECT_EQ(first(2), (std::vector<int>{5, 11, 16, 17}));
    EXPECT_EQ(first(4), (std::vector<int>{5, 11, 16, 17}));
    // Unlike ITEM, ATOM cannot start with label 11, LSQB.
    EXPECT_EQ(first(5), (std::vector<int>{5, 16, 17}));
}

}  // namespace
