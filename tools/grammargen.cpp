// Grammar generator, run at build time: reads the rules (parser/grammar.rules), makes one
// minimal DFA per rule, numbers the labels, computes the FIRST sets, checks that the grammar
// is LL(1) and fits the parser's accelerator encoding, and writes
//   <out>/grammar_tables.cpp   the tables behind _OvParser_Grammar
//   <out>/grammar_symbols.h    the nonterminal numbers
// or, with -m, only the tables of the metagrammar (the notation of the rules themselves) into
// one file, behind the library-internal _OvGrammar_Meta.
// Any defect in the rules is an error: the build stops.
//
// usage: grammargen RULES OUTDIR
//        grammargen -m RULES OUTFILE
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "internal/parsergen.h"
#include "internal/tokentables.h"

namespace {

[[noreturn]] void fail(const std::string &msg)
{
    std::fprintf(stderr, "grammargen: %s\n", msg.c_str());
    std::exit(1);
}

const char *const token_names[] = {OV_TOKEN_NAMES};

// ---- Reading the rules ------------------------------------------------------------------

enum class Tk { Name, String, Colon, Bar, LSqb, RSqb, LPar, RPar, Star, Plus, Newline, End };

struct Lexeme {
    Tk kind;
    std::string text;
    int line;
};

std::vector<Lexeme> lex(const std::string &src)
{
    std::vector<Lexeme> out;
    int line = 1;
    size_t i = 0;
    while (i < src.size()) {
        char c = src[i];
        if (c == '#') {
            while (i < src.size() && src[i] != '\n')
                i++;
            continue;
        }
        if (c == '\n') {
            if (!out.empty() && out.back().kind != Tk::Newline)
                out.push_back({Tk::Newline, "", line});
            line++;
            i++;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        if (std::isalpha((unsigned char)c) || c == '_') {
            size_t j = i;
            while (j < src.size() && (std::isalnum((unsigned char)src[j]) || src[j] == '_'))
                j++;
            out.push_back({Tk::Name, src.substr(i, j - i), line});
            i = j;
            continue;
        }
        if (c == '\'') {
            size_t j = src.find('\'', i + 1);
            if (j == std::string::npos || src.substr(i, j - i).find('\n') != std::string::npos)
                fail("line " + std::to_string(line) + ": unterminated quote");
            out.push_back({Tk::String, src.substr(i, j + 1 - i), line});
            i = j + 1;
            continue;
        }
        Tk k;
        switch (c) {
        case ':': k = Tk::Colon; break;
        case '|': k = Tk::Bar; break;
        case '[': k = Tk::LSqb; break;
        case ']': k = Tk::RSqb; break;
        case '(': k = Tk::LPar; break;
        case ')': k = Tk::RPar; break;
        case '*': k = Tk::Star; break;
        case '+': k = Tk::Plus; break;
        default: fail("line " + std::to_string(line) + ": unexpected character '" + c + "'");
        }
        out.push_back({k, std::string(1, c), line});
        i++;
    }
    if (!out.empty() && out.back().kind != Tk::Newline)
        out.push_back({Tk::Newline, "", line});
    out.push_back({Tk::End, "", line});
    return out;
}

// A right-hand side as a tree.
struct Expr {
    enum Kind { Sym, Seq, Alt, Opt, Star, Plus } kind;
    std::string sym;  // for Sym: a name or a quoted literal, as written
    std::vector<Expr> items;
};

struct Rule {
    std::string name;
    Expr rhs;
    int line;
};

class RuleParser {
public:
    explicit RuleParser(std::vector<Lexeme> lx) : lx_(std::move(lx)) {}

    std::vector<Rule> rules()
    {
        std::vector<Rule> out;
        while (peek().kind != Tk::End) {
            if (peek().kind == Tk::Newline) {
                pos_++;
                continue;
            }
            Lexeme name = expect(Tk::Name, "rule name");
            expect(Tk::Colon, "':'");
            Expr rhs = alternatives();
            expect(Tk::Newline, "end of rule");
            out.push_back({name.text, std::move(rhs), name.line});
        }
        return out;
    }

private:
    std::vector<Lexeme> lx_;
    size_t pos_ = 0;

    const Lexeme &peek() const { return lx_[pos_]; }
    Lexeme expect(Tk k, const char *what)
    {
        if (peek().kind != k)
            fail("line " + std::to_string(peek().line) + ": expected " + what);
        return lx_[pos_++];
    }

    Expr alternatives()
    {
        Expr alt{Expr::Alt, "", {}};
        alt.items.push_back(sequence());
        while (peek().kind == Tk::Bar) {
            pos_++;
            alt.items.push_back(sequence());
        }
        return alt.items.size() == 1 ? std::move(alt.items[0]) : alt;
    }

    Expr sequence()
    {
        Expr seq{Expr::Seq, "", {}};
        for (;;) {
            Tk k = peek().kind;
            if (k != Tk::Name && k != Tk::String && k != Tk::LSqb && k != Tk::LPar)
                break;
            seq.items.push_back(item());
        }
        if (seq.items.empty())
            fail("line " + std::to_string(peek().line) + ": empty alternative");
        return seq.items.size() == 1 ? std::move(seq.items[0]) : seq;
    }

    Expr item()
    {
        if (peek().kind == Tk::LSqb) {
            pos_++;
            Expr inner = alternatives();
            expect(Tk::RSqb, "']'");
            return Expr{Expr::Opt, "", {std::move(inner)}};
        }
        Expr a = atom();
        if (peek().kind == Tk::Star) {
            pos_++;
            return Expr{Expr::Star, "", {std::move(a)}};
        }
        if (peek().kind == Tk::Plus) {
            pos_++;
            return Expr{Expr::Plus, "", {std::move(a)}};
        }
        return a;
    }

    Expr atom()
    {
        if (peek().kind == Tk::LPar) {
            pos_++;
            Expr inner = alternatives();
            expect(Tk::RPar, "')'");
            return inner;
        }
        if (peek().kind == Tk::Name || peek().kind == Tk::String)
            return Expr{Expr::Sym, lx_[pos_++].text, {}};
        fail("line " + std::to_string(peek().line) + ": expected a symbol");
    }
};

// ---- Labels -----------------------------------------------------------------------------

struct Label {
    int type;
    std::string str;  // keywords and EMPTY only
    bool has_str;
    std::string spelling;  // as written in the rules, for diagnostics
};

struct Labels {
    std::vector<Label> list;
    std::map<std::string, int> by_spelling;
    const std::map<std::string, int> *nonterminals;

    int add(const std::string &sym)
    {
        auto it = by_spelling.find(sym);
        if (it != by_spelling.end())
            return it->second;
        Label l = translate(sym);
        list.push_back(l);
        int index = (int)list.size() - 1;
        by_spelling[sym] = index;
        return index;
    }

    Label translate(const std::string &sym) const
    {
        if (sym[0] != '\'') {
            auto nt = nonterminals->find(sym);
            if (nt != nonterminals->end())
                return {nt->second, "", false, sym};
            for (int t = 0; t < ERRORTOKEN; t++)
                if (sym == token_names[t])
                    return {t, "", false, sym};
            fail("no rule or token named '" + sym + "'");
        }
        std::string text = sym.substr(1, sym.size() - 2);
        if (text.empty())
            fail("empty literal " + sym);
        if (std::isalpha((unsigned char)text[0]) || text[0] == '_')
            return {NAME, text, true, sym};
        int type = OP;
        if (text.size() == 1)
            type = ovtok::one_char(text[0]);
        else if (text.size() == 2)
            type = ovtok::two_chars(text[0], text[1]);
        else if (text.size() == 3)
            type = ovtok::three_chars(text[0], text[1], text[2]);
        if (type == OP)
            fail("no operator token for " + sym);
        return {type, "", false, sym};
    }
};

void collect_labels(const Expr &e, Labels &labels)
{
    if (e.kind == Expr::Sym) {
        labels.add(e.sym);
        return;
    }
    for (const Expr &sub : e.items)
        collect_labels(sub, labels);
}

// ---- Automata ---------------------------------------------------------------------------

using ovgen::Dfa;
using ovgen::EPSILON;
using ovgen::Nfa;

// Adds the fragment for e between `from` and `to`.
void build(Nfa &nfa, const Expr &e, int from, int to, Labels &labels)
{
    switch (e.kind) {
    case Expr::Sym:
        nfa.edge(from, labels.add(e.sym), to);
        break;
    case Expr::Seq: {
        int cur = from;
        for (size_t i = 0; i < e.items.size(); i++) {
            int next = i + 1 == e.items.size() ? to : nfa.state();
            build(nfa, e.items[i], cur, next, labels);
            cur = next;
        }
        break;
    }
    case Expr::Alt:
        for (const Expr &sub : e.items) {
            int a = nfa.state(), b = nfa.state();
            nfa.edge(from, EPSILON, a);
            build(nfa, sub, a, b, labels);
            nfa.edge(b, EPSILON, to);
        }
        break;
    case Expr::Opt: {
        int a = nfa.state(), b = nfa.state();
        nfa.edge(from, EPSILON, a);
        build(nfa, e.items[0], a, b, labels);
        nfa.edge(b, EPSILON, to);
        nfa.edge(from, EPSILON, to);
        break;
    }
    case Expr::Star:
    case Expr::Plus: {
        int a = nfa.state(), b = nfa.state();
        nfa.edge(from, EPSILON, a);
        build(nfa, e.items[0], a, b, labels);
        nfa.edge(b, EPSILON, a);
        nfa.edge(b, EPSILON, to);
        if (e.kind == Expr::Star)
            nfa.edge(from, EPSILON, to);
        break;
    }
    }
}

// ---- Output -----------------------------------------------------------------------------

std::string quote(const std::string &s) { return "\"" + s + "\""; }

}  // namespace

int main(int argc, char **argv)
{
    bool meta = argc == 4 && std::string(argv[1]) == "-m";
    if (argc != 3 && !meta)
        fail("usage: grammargen RULES OUTDIR | grammargen -m RULES OUTFILE");
    if (meta)
        argv++;
    std::ifstream in(argv[1]);
    if (!in)
        fail(std::string("cannot read ") + argv[1]);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<Rule> rules = RuleParser(lex(ss.str())).rules();
    if (rules.empty())
        fail("no rules");
    if (rules.size() > 128)
        fail("more than 128 rules do not fit the accelerator encoding");

    std::map<std::string, int> nonterminals;
    for (size_t i = 0; i < rules.size(); i++)
        if (!nonterminals.emplace(rules[i].name, NT_OFFSET + (int)i).second)
            fail("rule " + rules[i].name + " defined twice");

    // Labels in order of first appearance: label 0 is EMPTY, then per rule its own name and
    // the symbols of its right side from left to right.
    Labels labels;
    labels.nonterminals = &nonterminals;
    labels.list.push_back({0, "EMPTY", true, "EMPTY"});
    for (const Rule &r : rules) {
        labels.add(r.name);
        collect_labels(r.rhs, labels);
    }
    int nlabels = (int)labels.list.size();
    if (nlabels > 32767)
        fail("too many labels");

    std::vector<Dfa> dfas;
    for (const Rule &r : rules) {
        Nfa nfa;
        int start = nfa.state(), finish = nfa.state();
        build(nfa, r.rhs, start, finish, labels);
        Dfa d = ovgen::minimize(ovgen::determinize(nfa, start, finish));
        if (d.states[0].final)
            fail("rule " + r.name + " derives the empty sequence");
        if (d.states.size() > 128)
            fail("rule " + r.name + " has more than 128 states");
        dfas.push_back(std::move(d));
    }

    // FIRST sets, from the arcs of each initial state.
    size_t nd = dfas.size();
    std::vector<std::set<int>> first(nd);
    std::vector<int> mark(nd, 0);  // 0 not done, 1 in progress, 2 done
    auto label_is_nt = [&](int l) { return labels.list[l].type >= NT_OFFSET; };
    std::vector<int> stack;
    auto calc = [&](auto &&self, size_t d) -> void {
        if (mark[d] == 2)
            return;
        if (mark[d] == 1)
            fail("left recursion through " + rules[d].name);
        mark[d] = 1;
        for (auto &[label, t] : dfas[d].states[0].arcs) {
            if (label_is_nt(label)) {
                size_t sub = (size_t)(labels.list[label].type - NT_OFFSET);
                self(self, sub);
                first[d].insert(first[sub].begin(), first[sub].end());
            } else {
                first[d].insert(label);
            }
        }
        mark[d] = 2;
    };
    for (size_t d = 0; d < nd; d++)
        calc(calc, d);

    // LL(1): in every state the labels leaving it, nonterminals replaced by their FIRST
    // sets, are pairwise disjoint.
    for (size_t d = 0; d < nd; d++) {
        for (size_t s = 0; s < dfas[d].states.size(); s++) {
            std::map<int, int> claimed;  // token label -> the arc label that claims it
            for (auto &[label, t] : dfas[d].states[s].arcs) {
                std::set<int> own;
                if (label_is_nt(label))
                    own = first[(size_t)(labels.list[label].type - NT_OFFSET)];
                else
                    own = {label};
                for (int l : own) {
                    auto [it, fresh] = claimed.emplace(l, label);
                    if (!fresh)
                        fail("LL(1) conflict in rule " + rules[d].name + ", state " +
                             std::to_string(s) + ": " + labels.list[l].spelling +
                             " begins both " + labels.list[it->second].spelling + " and " +
                             labels.list[label].spelling);
                }
            }
        }
    }

    std::string outdir = argv[2];
    std::ofstream src(meta ? outdir : outdir + "/grammar_tables.cpp");
    std::ofstream hdr;
    if (!meta)
        hdr.open(outdir + "/grammar_symbols.h");
    if (!src || (!meta && !hdr))
        fail("cannot write into " + outdir);

    if (!meta) {
        hdr << "// Generated by tools/grammargen.cpp from parser/grammar.rules. Do not edit.\n"
               "// The nonterminal numbers of the grammar.\n"
               "#ifndef OV_GRAMMAR_SYMBOLS_H\n#define OV_GRAMMAR_SYMBOLS_H\n\nenum {\n";
        for (size_t d = 0; d < nd; d++)
            hdr << "    " << rules[d].name << " = " << NT_OFFSET + (int)d << ",\n";
        hdr << "};\n\n#define OV_GRAMMAR_NDFAS " << nd << "\n#define OV_GRAMMAR_NLABELS "
            << nlabels << "\n\n#endif\n";
    }

    src << "// Generated by tools/grammargen.cpp from parser/" << (meta ? "meta" : "")
        << "grammar.rules. Do not edit.\n#include \"Orvane.h\"\n"
        << (meta ? "" : "#include \"internal/parser.h\"\n") << "\nnamespace {\n\n";
    int total_states = 0, total_final = 0, total_arcs = 0;
    size_t bitset_bytes = ((size_t)nlabels + 7) / 8;
    for (size_t d = 0; d < nd; d++) {
        const Dfa &dfa = dfas[d];
        for (size_t s = 0; s < dfa.states.size(); s++) {
            const Dfa::State &st = dfa.states[s];
            src << "OvArc arcs_" << d << "_" << s << "[] = {";
            for (auto &[label, t] : st.arcs)
                src << "{" << label << ", " << t << "}, ";
            if (st.final)
                src << "{0, " << s << "}, ";
            src << "};\n";
            total_states++;
            total_final += st.final;
            total_arcs += (int)st.arcs.size() + (st.final ? 1 : 0);
        }
        src << "OvDfaState states_" << d << "[] = {\n";
        for (size_t s = 0; s < dfa.states.size(); s++) {
            const Dfa::State &st = dfa.states[s];
            src << "    {" << st.arcs.size() + (st.final ? 1 : 0) << ", arcs_" << d << "_" << s
                << ", 0, 0, nullptr, 0},\n";
        }
        src << "};\n";
        src << "unsigned char first_" << d << "[" << bitset_bytes << "] = {";
        std::vector<unsigned> bytes(bitset_bytes, 0);
        for (int l : first[d])
            bytes[(size_t)l >> 3] |= 1u << (l & 7);
        for (unsigned b : bytes)
            src << b << ", ";
        src << "};\n";
    }
    src << "\nOvDfa dfas[" << nd << "] = {\n";
    for (size_t d = 0; d < nd; d++)
        src << "    {" << NT_OFFSET + (int)d << ", const_cast<char *>(" << quote(rules[d].name)
            << "), 0, " << dfas[d].states.size() << ", states_" << d << ", first_" << d
            << "},\n";
    src << "};\n\nOvLabel labels[" << nlabels << "] = {\n";
    for (const Label &l : labels.list) {
        src << "    {" << l.type << ", ";
        if (l.has_str)
            src << "const_cast<char *>(" << quote(l.str) << ")";
        else
            src << "nullptr";
        src << "},\n";
    }
    src << "};\n\n";
    if (!meta) {
        // The parser's accelerators, made here rather than at every start: per state the
        // entries for labels lower..upper-1 (-1 no fit, a target below 128 shift, or
        // 0x80 | target | rule << 8 push), all states' entries in one table.
        std::vector<int> entries;
        src << "}  // namespace\n\nconst OvAccelRange _OvParser_AccelRanges[] = {\n";
        for (size_t d = 0; d < nd; d++) {
            for (const Dfa::State &st : dfas[d].states) {
                std::vector<int> table((size_t)nlabels, -1);
                for (auto &[label, t] : st.arcs) {
                    if (label_is_nt(label)) {
                        int rule = labels.list[label].type - NT_OFFSET;
                        for (int l : first[(size_t)rule])
                            table[(size_t)l] = t | 0x80 | rule << 8;
                    } else {
                        table[(size_t)label] = t;
                    }
                }
                int lo = 0, hi = nlabels;
                while (lo < nlabels && table[(size_t)lo] == -1)
                    lo++;
                while (hi > lo && table[(size_t)hi - 1] == -1)
                    hi--;
                if (hi == lo)
                    lo = hi = 0;
                src << "    {" << lo << ", " << hi << ", " << entries.size() << ", "
                    << (st.final ? 1 : 0) << "},\n";
                entries.insert(entries.end(), table.begin() + lo, table.begin() + hi);
            }
        }
        src << "};\n\nconst int _OvParser_AccelEntries[] = {";
        for (size_t i = 0; i < entries.size(); i++)
            src << (i % 16 == 0 ? "\n    " : " ") << entries[i] << ",";
        src << "\n};\n\n";
    } else {
        src << "}  // namespace\n\n";
    }
    src << ""
           "// "
        << nd << " rules, " << nlabels << " labels, " << total_states << " states ("
        << total_final << " final), " << total_arcs << " arcs.\n"
        << (meta ? "OvGrammar _OvGrammar_Meta = {" : "extern \"C\" {\nOvGrammar _OvParser_Grammar = {")
        << nd << ", dfas, {" << nlabels << ", labels}, " << NT_OFFSET << ", 0};\n"
        << (meta ? "" : "}\n");
    if (!src || (!meta && !hdr))
        fail("writing failed");
    return 0;
}
