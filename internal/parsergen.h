// Automata for grammar rules, shared by the build-time table generator and the run-time
// grammar builder: an NFA with empty moves made from a rule's right side, its subset
// construction, and the minimal DFA numbered breadth-first from the initial state with arcs
// in label order (so that equal rules give equal tables, whoever builds them).
#ifndef OV_INTERNAL_PARSERGEN_H
#define OV_INTERNAL_PARSERGEN_H

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace ovgen {

constexpr int EPSILON = -1;

// The containers are ordered by comparators of our own, so that their instantiations stay
// out of the library's exported symbols (the standard ones over plain ints would be
// exported); for the same reason no operator[] (it names an exported constant).
struct IntLess {
    bool operator()(int a, int b) const { return a < b; }
};
using IntSet = std::set<int, IntLess>;
template <typename V>
using IntMap = std::map<int, V, IntLess>;
struct SetLess {
    bool operator()(const IntSet &a, const IntSet &b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
};
struct SignatureLess {
    using Signature = std::pair<int, std::vector<std::pair<int, int>>>;
    bool operator()(const Signature &a, const Signature &b) const { return a < b; }
};

struct Nfa {
    struct Edge {
        int label;
        int to;
    };
    std::vector<std::vector<Edge>> edges;

    int state()
    {
        edges.emplace_back();
        return (int)edges.size() - 1;
    }
    void edge(int from, int label, int to) { edges[from].push_back({label, to}); }

    IntSet closure(IntSet s) const
    {
        std::vector<int> work(s.begin(), s.end());
        while (!work.empty()) {
            int n = work.back();
            work.pop_back();
            for (const Edge &ed : edges[n])
                if (ed.label == EPSILON && s.insert(ed.to).second)
                    work.push_back(ed.to);
        }
        return s;
    }
};

struct Dfa {
    struct State {
        bool final = false;
        IntMap<int> arcs;  // label -> target
    };
    std::vector<State> states;  // state 0 is initial
};

inline Dfa determinize(const Nfa &nfa, int start, int finish)
{
    Dfa dfa;
    std::map<IntSet, int, SetLess> index;
    std::vector<IntSet> sets;
    auto intern = [&](const IntSet &s) {
        auto it = index.find(s);
        if (it != index.end())
            return it->second;
        int n = (int)sets.size();
        index.emplace(s, n);
        sets.push_back(s);
        dfa.states.emplace_back();
        dfa.states[n].final = s.count(finish) != 0;
        return n;
    };
    intern(nfa.closure({start}));
    for (size_t i = 0; i < sets.size(); i++) {
        IntMap<IntSet> moves;
        for (int n : sets[i])
            for (const Nfa::Edge &ed : nfa.edges[n])
                if (ed.label != EPSILON)
                    moves[ed.label].insert(ed.to);
        for (auto &[label, targets] : moves) {
            int t = intern(nfa.closure(targets));
            dfa.states[i].arcs.emplace(label, t);
        }
    }
    return dfa;
}

// Merges equivalent states (partition refinement; a missing arc counts as going nowhere) and
// numbers the result breadth-first from the initial state, arcs in label order.
inline Dfa minimize(const Dfa &in)
{
    size_t n = in.states.size();
    std::vector<int> block(n);
    for (size_t i = 0; i < n; i++)
        block[i] = in.states[i].final ? 1 : 0;
    for (;;) {
        std::map<SignatureLess::Signature, int, SignatureLess> sig;
        std::vector<int> next(n);
        for (size_t i = 0; i < n; i++) {
            std::vector<std::pair<int, int>> arcs;
            for (auto &[label, t] : in.states[i].arcs)
                arcs.push_back({label, block[t]});
            auto key = std::make_pair(block[i], arcs);
            auto it = sig.find(key);
            if (it == sig.end())
                it = sig.emplace(key, (int)sig.size()).first;
            next[i] = it->second;
        }
        bool same = sig.size() == IntSet(block.begin(), block.end()).size();
        block = next;
        if (same)
            break;
    }
    Dfa out;
    IntMap<int> number;  // block -> new state
    std::vector<int> order;     // new state -> a representative old state
    auto visit = [&](int old) {
        auto it = number.find(block[old]);
        if (it != number.end())
            return it->second;
        int s = (int)order.size();
        number.emplace(block[old], s);
        order.push_back(old);
        return s;
    };
    visit(0);
    for (size_t i = 0; i < order.size(); i++) {
        const Dfa::State &old = in.states[order[i]];
        Dfa::State st;
        st.final = old.final;
        for (auto &[label, t] : old.arcs)
            st.arcs.emplace(label, visit(t));
        out.states.push_back(st);
    }
    return out;
}

}  // namespace ovgen

#endif
