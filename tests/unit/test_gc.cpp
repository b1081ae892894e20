// The cyclic collector's collection and the gc module, driven through the C API.
#include "excfixture.h"
#include "gcfixture.h"
#include "internal/gc.h"
#include "internal/modinit.h"

#include <string>
#include <vector>

namespace {

// A collected object with one reference slot and weak-reference support; deaths are counted.
struct NodeObject {
    OvObject_HEAD
    OvObject *link;
    // Head of the node's weak-reference list, which the runtime finds through tp_weaklistoffset.
    // It must be null before the first reference is made, and node() sees to that.
    OvObject *weaklist;
};

// Raised by node_dealloc for whichever node dies. SetUp sets it back to zero, so tests can compare
// it with absolute numbers.
int node_deaths = 0;

void node_dealloc(OvObject *o)
{
    NodeObject *n = (NodeObject *)o;
    // Untracking comes first because the steps below can run other code: a weak-reference
    // callback, or the dealloc of whatever link held. A collection started from there must not
    // traverse a node that is half torn down.
    OvObject_GC_UnTrack(o);
    if (n->weaklist != nullptr)
        OvObject_ClearWeakRefs(o);
    // link is already null when node_clear ran before the dealloc, hence the form that accepts
    // null.
    Ov_XDECREF(n->link);
    node_deaths++;
    OvObject_GC_Del(o);
}

int node_traverse(OvObject *o, OvVisitProc visit, void *arg)
{
    // The collector subtracts the references it is shown here from each object's count to see what
    // is held from outside. link is the one reference a node owns, so leaving it out would make a
    // dead cycle look alive.
    Ov_VISIT(((NodeObject *)o)->link);
    return 0;
}

int node_clear(OvObject *o)
{
    // The slot is emptied before the reference is dropped. In a cycle that drop can lead back to
    // this node's own dealloc, which then finds null and doesn't release link a second time.
    Ov_CLEAR(((NodeObject *)o)->link);
    return 0;
}

OvTypeObject Node_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "node",
    .tp_basicsize = sizeof(NodeObject),
    .tp_itemsize = 0,
    .tp_dealloc = node_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = node_traverse,
    .tp_clear = node_clear,
    .tp_weaklistoffset = offsetof(NodeObject, weaklist),
    .tp_free = OvObject_GC_Del,
};

// A tracked node holding a new reference to link (when given).
OvObject *node(OvObject *link = nullptr)
{
    NodeObject *n = OvObject_GC_New(NodeObject, &Node_Type);
    Ov_XINCREF(link);
    n->link = link;
    n->weaklist = nullptr;
    // Both fields must be set before this call, because from here on a collection may traverse the
    // node and read link. The caller owns the one reference to the result.
    OvObject_GC_Track(n);
    return (OvObject *)n;
}

void set_link(OvObject *n, OvObject *link)
{
    // The new link is counted and stored before the old one is released, so relinking to the same
    // object is harmless and code run by the release sees a valid slot. With set_link(n, n) the
    // count of a fresh node goes from 1 to 2, and the caller's release leaves 1: a cycle of one
    // object.
    OvObject *old = ((NodeObject *)n)->link;
    Ov_XINCREF(link);
    ((NodeObject *)n)->link = link;
    Ov_XDECREF(old);
}

// Readies the types, initialises the gc module and keeps a handle on it. Tests reach the collector
// in two ways: through the module's functions, by way of call(), and straight through
// ovgc::state(), which both sides share and which outlives a single test.
class GcTest : public ExcTest {
protected:
    // Borrowed from the interpreter's modules dict, so TearDown doesn't release it.
    OvObject *gc = nullptr;

    void SetUp() override
    {
        ExcTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(OvType_Ready(&OvModule_Type), 0);
        ASSERT_EQ(OvType_Ready(&Node_Type), 0);
        initgc();
        ASSERT_EQ(error(), "");
        gc = OvDict_GetItemString(interp->modules, "gc");
        ASSERT_NE(gc, nullptr);
        node_deaths = 0;
        // Start from a clean collector: nothing left over, no automatic collections.
        ovgc::state().generations[0].threshold = 0;
        // This full collection also puts the survivors of the set-up in the oldest generation and
        // resets the counts. A later collection of generation 0 then deals with what the test
        // itself has made.
        collect();
    }

    void TearDown() override
    {
        // The flags sit in state that outlasts the test. A leftover DEBUG_SAVEALL, for instance,
        // would make the next test's cycles pile up in the garbage list instead of being freed.
        ovgc::state().debug = 0;
        ExcTest::TearDown();
    }

    // gc.<name> (new reference), read from the module's dict.
    OvObject *attr(const char *name)
    {
        // The dict lends its reference, and the increment below turns it into one the caller must
        // release. An unknown name gives null, which is passed on.
        OvObject *v = OvDict_GetItemString(OvModule_GetDict(gc), name);
        Ov_XINCREF(v);
        return v;
    }

    // gc.<name>(*args, **kw); no args means none.
    OvObject *call(const char *name, OvObject *args = nullptr, OvObject *kw = nullptr)
    {
        OvObject *f = attr(name);
        EXPECT_NE(f, nullptr) << name;
        if (f == nullptr)
            return nullptr;
        // a ends up as one owned reference in both cases, either the fresh empty tuple or an extra
        // count on the caller's args. A single release after the call therefore fits both, and the
        // caller still owns args.
        OvObject *a = args != nullptr ? args : OvTuple_New(0);
        if (args != nullptr)
            Ov_INCREF(a);
        OvObject *r = OvObject_Call(f, a, kw);
        Ov_DECREF(a);
        Ov_DECREF(f);
        return r;
    }

    // gc.collect(...) as a C integer; -1 when it raised.
    Ov_long collect(OvObject *args = nullptr, OvObject *kw = nullptr)
    {
        // When the call raises, the exception stays pending beside the -1, so that a test can go
        // on to check its text with error().
        OvObject *r = call("collect", args, kw);
        if (r == nullptr)
            return -1;
        Ov_long n = OvInt_AsLong(r);
        Ov_DECREF(r);
        return n;
    }

    std::vector<Ov_long> counts()
    {
        // If the call fails, the loop's null test ends it at once and the result is an empty
        // vector.
        OvObject *t = call("get_count");
        std::vector<Ov_long> v;
        for (Ov_ssize_t i = 0; t != nullptr && i < OvTuple_GET_SIZE(t); i++)
            v.push_back(OvInt_AsLong(OvTuple_GET_ITEM(t, i)));
        Ov_XDECREF(t);
        return v;
    }

    // Read from the state on each use rather than stored, since a test may swap the list for
    // another object. The reference is borrowed.
    static OvObject *garbage() { return ovgc::state().garbage; }

    static void empty_garbage()
    {
        // Replacing the whole range with null deletes the items in place. The list object must
        // stay the same one, because the collector and the module's garbage attribute both refer
        // to it.
        OvList_SetSlice(garbage(), 0, OvList_GET_SIZE(garbage()), nullptr);
    }

    // Two lists holding each other, with no other reference left.
    static void make_list_cycle()
    {
        // After the two appends each list has a count of 2, one from here and one from the other
        // list. The releases bring both to 1, so counting alone can't free them and a collection
        // should report 2.
        OvObject *a = OvList_New(0), *b = OvList_New(0);
        OvList_Append(a, b);
        OvList_Append(b, a);
        Ov_DECREF(a);
        Ov_DECREF(b);
    }
};

TEST_F(GcTest, CollectFreesACycleAndChecksTheGeneration)
{
    make_list_cycle();
    EXPECT_EQ(collect(), 2);
    EXPECT_EQ(collect(), 0);

    // Valid numbers run from 0 to NUM_GENERATIONS - 1, that is 0 to 2. The cases take the first
    // number above the range, the first below it and one far outside.
    struct {
        int generation;
    } bad[] = {{3}, {-1}, {NUM_GENERATIONS + 100}};
    for (auto &c : bad) {
        OvObject *args = Ov_BuildValue("(i)", c.generation);
        EXPECT_EQ(collect(args), -1) << c.generation;
        EXPECT_EQ(error(), "ValueError: invalid generation");
        Ov_DECREF(args);
    }

    // By keyword: generation 0 only; a cycle that has reached generation 1 stays.
    OvObject *empty = OvTuple_New(0);
    OvObject *kw = Ov_BuildValue("{s:i}", "generation", 0);
    make_list_cycle();
    OvObject *one = Ov_BuildValue("(i)", 0);
    // The cycle was made a moment ago and still lies in generation 0, so a collection limited to
    // that generation finds both lists.
    EXPECT_EQ(collect(one), 2);
    OvObject *n = node();
    set_link(n, n);
    OvObject *args1 = Ov_BuildValue("(i)", 0);
    // n is held from this function, so nothing is unreachable, but having survived it moves up to
    // generation 1. The next checks depend on that move.
    EXPECT_EQ(collect(args1), 0) << "alive";
    Ov_DECREF(n);  // now garbage, but in generation 1
    EXPECT_EQ(collect(empty, kw), 0);
    EXPECT_EQ(node_deaths, 0);
    // A full collection covers generation 1 as well and finds the node that the generation 0 pass
    // left alone.
    EXPECT_EQ(collect(), 1);
    EXPECT_EQ(node_deaths, 1);
    OvObject *badkw = Ov_BuildValue("{s:i}", "gen", 0);
    EXPECT_EQ(collect(empty, badkw), -1);
    EXPECT_NE(error(), "");
    Ov_DECREF(badkw);
    Ov_DECREF(args1);
    Ov_DECREF(one);
    Ov_DECREF(kw);
    Ov_DECREF(empty);
}

TEST_F(GcTest, ThresholdZeroStopsAutomaticCollectionOnly)
{
    auto &s = ovgc::state();
    OvObject *zero = Ov_BuildValue("(i)", 0);
    Ov_XDECREF(call("set_threshold", zero));
    Ov_DECREF(zero);
    // A collection of generation 0 adds one to generation 1's count. Starting that count at 0 lets
    // the check below prove that no automatic collection ran while the dicts were made.
    s.generations[1].count = 0;
    Ov_long before = counts()[0];
    // The dicts are held so that their deaths can't offset the allocations being counted.
    std::vector<OvObject *> kept;
    for (int i = 0; i < 1000; i++)
        kept.push_back(OvDict_New());
    std::vector<Ov_long> c = counts();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_GT(c[0], before + 900);  // the dict free list may serve a few
    EXPECT_EQ(c[1], 0);  // generation 0 was never collected

    OvObject *g0 = Ov_BuildValue("(i)", 0);
    make_list_cycle();
    // A threshold of 0 doesn't hold back an explicit request. The pass resets generation 0's count
    // and adds one to generation 1's, which gives the 0 and 1 checked next.
    EXPECT_EQ(collect(g0), 2);
    c = counts();
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 1);
    // The kept dicts are alive, so nothing is found, yet a full pass still sets all three counts
    // to 0.
    EXPECT_EQ(collect(), 0);
    EXPECT_EQ(counts(), (std::vector<Ov_long>{0, 0, 0}));
    Ov_DECREF(g0);
    for (OvObject *o : kept)
        Ov_DECREF(o);

    // set_threshold with one value changes only generation 0's threshold.
    OvObject *five = Ov_BuildValue("(i)", 5);
    // Only the first threshold is given, so the other two must still read 10 afterwards. With
    // three values, as in (1, 2, 3) below, they go to generations 0, 1 and 2 in order.
    Ov_XDECREF(call("set_threshold", five));
    OvObject *t = call("get_threshold");
    EXPECT_EQ(OvInt_AsLong(OvTuple_GET_ITEM(t, 0)), 5);
    EXPECT_EQ(OvInt_AsLong(OvTuple_GET_ITEM(t, 1)), 10);
    EXPECT_EQ(OvInt_AsLong(OvTuple_GET_ITEM(t, 2)), 10);
    Ov_DECREF(t);
    Ov_DECREF(five);
    OvObject *three = Ov_BuildValue("(iii)", 1, 2, 3);
    Ov_XDECREF(call("set_threshold", three));
    EXPECT_EQ(s.generations[2].threshold, 3);
    Ov_DECREF(three);
    EXPECT_EQ(call("set_threshold"), nullptr);
    EXPECT_EQ(error(), "TypeError: set_threshold() takes at least 1 argument (0 given)");
}

TEST_F(GcTest, ModuleAttributes)
{
    // The first six flags are single bits. DEBUG_LEAK joins five of them, 2 + 4 + 8 + 16 + 32 =
    // 62, and leaves out DEBUG_STATS.
    struct {
        const char *name;
        Ov_long value;
    } constants[] = {
        {"DEBUG_STATS", 1},   {"DEBUG_COLLECTABLE", 2}, {"DEBUG_UNCOLLECTABLE", 4},
        {"DEBUG_INSTANCES", 8}, {"DEBUG_OBJECTS", 16},    {"DEBUG_SAVEALL", 32},
        {"DEBUG_LEAK", 62},
    };
    for (auto &c : constants) {
        OvObject *v = attr(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(OvInt_AsLong(v), c.value) << c.name;
        Ov_DECREF(v);
    }
    OvObject *g = attr("garbage");
    // Identity matters here, not equal contents: what a program removes from gc.garbage must
    // vanish from the collector's own list too.
    EXPECT_EQ(g, garbage());
    Ov_XDECREF(g);
    OvObject *doc = attr("__doc__");
    // rfind with a start position of 0 can match only at the very beginning, so a result of 0
    // means that the text starts with this sentence.
    EXPECT_EQ(str(doc).rfind("This module provides access to the garbage collector for "
                             "reference cycles.",
                             0),
              0u);
    Ov_XDECREF(doc);

    OvObject *r = call("isenabled");
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    Ov_XDECREF(call("disable"));
    EXPECT_EQ(ovgc::state().enabled, 0);
    r = call("isenabled");
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);
    // Besides testing enable, this puts back the shared flag that disable cleared, which TearDown
    // doesn't do.
    Ov_XDECREF(call("enable"));
    EXPECT_EQ(ovgc::state().enabled, 1);

    OvObject *flags = Ov_BuildValue("(i)", -7);
    Ov_XDECREF(call("set_debug", flags));
    r = call("get_debug");
    // The flags come back exactly as given, a negative number included, so set_debug neither masks
    // nor rejects unknown bits. TearDown puts them back to 0.
    EXPECT_EQ(OvInt_AsLong(r), -7);
    Ov_XDECREF(r);
    Ov_DECREF(flags);
    OvObject *bad = Ov_BuildValue("(s)", "x");
    EXPECT_EQ(call("set_debug", bad), nullptr);
    EXPECT_NE(error(), "");
    Ov_DECREF(bad);
}

TEST_F(GcTest, SaveAllKeepsEveryUnreachableObject)
{
    ovgc::state().debug = ovgc::DEBUG_SAVEALL;
    OvObject *a = node(), *b = node(a);
    set_link(a, b);
    Ov_DECREF(a);
    Ov_DECREF(b);
    // Unreachable objects are counted even though this flag sends them to the garbage list instead
    // of clearing them, hence 2 found and no deaths.
    EXPECT_EQ(collect(), 2);
    EXPECT_EQ(node_deaths, 0);
    ASSERT_EQ(OvList_GET_SIZE(garbage()), 2);
    // This holds whichever node comes first, as each links to the other. It would fail if tp_clear
    // had run on the nodes.
    EXPECT_EQ(((NodeObject *)OvList_GET_ITEM(garbage(), 0))->link, OvList_GET_ITEM(garbage(), 1));
    // The cycle stays alive through the list and is found again while it lasts.
    EXPECT_EQ(collect(), 0);

    // Once the program empties the list, the cycle is found and, without SAVEALL, freed.
    ovgc::state().debug = 0;
    // The list held the last references from outside the cycle. The flag is switched off before
    // the next collection, or the nodes would be saved again.
    empty_garbage();
    EXPECT_EQ(collect(), 2);
    EXPECT_EQ(node_deaths, 2);
}

TEST_F(GcTest, FailedAppendToGarbageIsReportedNotFatal)
{
    auto &s = ovgc::state();
    // The real list is set aside without touching its count and must be put back before the test
    // ends, since the state goes on owning it.
    OvObject *real = s.garbage;
    s.garbage = OvDict_New();  // appends to it fail
    s.debug = ovgc::DEBUG_SAVEALL;
    OvObject *a = node();
    set_link(a, a);
    Ov_DECREF(a);
    // The node is still counted as unreachable. The failed append must not leave an exception
    // behind, which the next check confirms.
    EXPECT_EQ(collect(), 1);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    s.debug = 0;
    Ov_DECREF(s.garbage);
    s.garbage = real;
    EXPECT_EQ(collect(), 1);  // the node stayed uncleared and is found again
    EXPECT_EQ(node_deaths, 1);
}

TEST_F(GcTest, StatisticsReport)
{
    auto &s = ovgc::state();
    s.debug = ovgc::DEBUG_STATS;
    OvObject *kept = OvList_New(0);
    OvObject *g0 = Ov_BuildValue("(i)", 0);
    Ov_DECREF(call("collect", g0));  // kept now sits in generation 1; g0 in generation 0
    OvObject *fresh = OvList_New(0);

    testing::internal::CaptureStderr();
    // The report goes to the C-level stderr, which is why it is captured by the test framework.
    // This entry point runs a full collection, hence generation 2 in the heading.
    EXPECT_EQ(OvGC_Collect(), 0);
    std::string out = testing::internal::GetCapturedStderr();
    std::string expected_head = "gc: collecting generation 2...\ngc: objects in each generation:";
    ASSERT_EQ(out.rfind(expected_head, 0), 0u) << out;
    std::string rest = out.substr(expected_head.size());
    long long g[3] = {-1, -1, -1};
    char tail[64] = "";
    // The result 4 means three numbers and one line were read. The width of 63 leaves room for the
    // terminating null in tail.
    ASSERT_EQ(sscanf(rest.c_str(), " %lld %lld %lld\n%63[^\n]", &g[0], &g[1], &g[2], tail), 4) << out;
    // A lower bound, as other objects that survived the earlier pass may sit in generation 1
    // beside kept.
    EXPECT_GE(g[1], 1);  // kept
    EXPECT_STREQ(tail, "gc: done.");
    // These are the last 10 characters, newline included, so nothing may follow the closing line.
    EXPECT_EQ(out.substr(out.size() - 10), "gc: done.\n");

    // With garbage: both counts; with a time module: the elapsed time.
    static double now = 100.0;
    OvObject *tmod = gcfix::attrs("time", callfix::fn([](OvObject *) {
        // Each reading is 0.25 later than the one before. With one reading at the start of a
        // collection and one at its end, the report must say 0.2500s whatever the starting value.
        now += 0.25;
        return OvFloat_FromDouble(now);
    }));
    // The state gets the bare pointer and no reference of its own. tmod stays this test's to
    // release, and the field is set to null below before the last release.
    s.tmod = tmod;
    make_list_cycle();
    testing::internal::CaptureStderr();
    EXPECT_EQ(OvGC_Collect(), 2);
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("\ngc: done, 2 unreachable, 0 uncollectable, 0.2500s elapsed.\n"),
              std::string::npos)
        << out;

    // A clock that returns no float, or fails, reads as 0: no elapsed time.
    Ov_DECREF(tmod);
    tmod = gcfix::attrs("time", callfix::fn([](OvObject *) { return OvInt_FromLong(5); }));
    s.tmod = tmod;
    testing::internal::CaptureStderr();
    OvGC_Collect();
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("\ngc: done.\n"), std::string::npos) << out;
    s.tmod = nullptr;
    Ov_DECREF(tmod);

    // One line per object with DEBUG_COLLECTABLE and DEBUG_OBJECTS; nothing without OBJECTS.
    s.debug = ovgc::DEBUG_COLLECTABLE | ovgc::DEBUG_OBJECTS;
    OvObject *a = node();
    set_link(a, a);
    char line[80];
    // The expected line is built while the node still exists, since its address is part of the
    // text: 16 hexadecimal digits in capitals, padded with zeros.
    snprintf(line, sizeof line, "gc: collectable <node %016llX>\n",
             (unsigned long long)(uintptr_t)a);
    Ov_DECREF(a);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OvGC_Collect(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    s.debug = ovgc::DEBUG_COLLECTABLE;
    make_list_cycle();
    testing::internal::CaptureStderr();
    EXPECT_EQ(OvGC_Collect(), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    Ov_DECREF(fresh);
    Ov_DECREF(g0);
    Ov_DECREF(kept);
}

TEST_F(GcTest, ObjectsReachedFromOutsideSurvive)
{
    // b is tracked before a and only a refers to it: b is first taken as unreachable, then
    // moved back when a, referenced from outside, is handled.
    OvObject *b = node();
    // a takes its own reference to b, so b stays alive through a once this function lets go of it.
    OvObject *a = node(b);
    set_link(b, a);  // a cycle, but a is still referenced from here
    Ov_DECREF(b);
    EXPECT_EQ(collect(), 0);
    EXPECT_EQ(node_deaths, 0);
    // gc_refs serves as a working count during a collection. Survivors must carry the reachable
    // mark again afterwards, including b, which was set aside for a while.
    EXPECT_EQ(_Ov_AS_GC(a)->gc_refs, _OvGC_REFS_REACHABLE);
    EXPECT_EQ(_Ov_AS_GC(b)->gc_refs, _OvGC_REFS_REACHABLE);
    Ov_DECREF(a);
    EXPECT_EQ(collect(), 2);
    EXPECT_EQ(node_deaths, 2);
}

TEST_F(GcTest, TuplesAndDictsLeaveTheListsWhenTheyHoldNothingCollectable)
{
    OvObject *t = Ov_BuildValue("(ii)", 1, 2);
    OvObject *d = OvDict_New();
    OvDict_SetItemString(d, "k", t);
    ASSERT_TRUE(_OvObject_GC_IS_TRACKED(t));
    ASSERT_TRUE(_OvObject_GC_IS_TRACKED(d));
    OvObject *g0 = Ov_BuildValue("(i)", 0);
    collect(g0);
    // The tuple holds two integers, which can't be part of a cycle, so watching it is wasted work
    // and a collection it survives drops it.
    EXPECT_FALSE(_OvObject_GC_IS_TRACKED(t));
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(d));  // dicts only in full collections
    // By now the dict's one value, the tuple, is itself untracked. Nothing the dict holds can lead
    // back to it, so the full pass drops it too.
    collect();
    EXPECT_FALSE(_OvObject_GC_IS_TRACKED(d));
    Ov_DECREF(g0);
    Ov_DECREF(d);
    Ov_DECREF(t);
}

TEST_F(GcTest, WeakReferencesToGarbage)
{
    // A reference from outside the cycle calls back once and reads None; a reference that is
    // part of the cycle never calls back.
    int outside_calls = 0, inside_calls = 0;
    OvObject *seen = nullptr;
    OvObject *outside_cb = callfix::fn([&](OvObject *args) {
        outside_calls++;
        // Borrowed and used later just to compare with None, so no reference is taken.
        seen = OvWeakref_GetObject(callfix::arg(args, 0));
        Ov_RETURN_NONE;
    });
    OvObject *inside_cb = callfix::fn([&](OvObject *) {
        inside_calls++;
        Ov_RETURN_NONE;
    });
    // a <-> lst, and lst holds the inner reference.
    OvObject *a = node();
    // The two references have different callbacks, so they are separate objects. This one stays
    // held by the test, while the next will be held by lst alone.
    OvObject *outside = OvWeakref_NewRef(a, outside_cb);
    OvObject *inside = OvWeakref_NewRef(a, inside_cb);
    OvObject *lst = Ov_BuildValue("[OO]", a, inside);
    set_link(a, lst);
    Ov_DECREF(lst);
    Ov_DECREF(inside);
    Ov_DECREF(a);
    EXPECT_EQ(outside_calls, 0);
    // The three are the node, the list and the inner weak reference, which is garbage along with
    // them.
    EXPECT_EQ(collect(), 3);
    EXPECT_EQ(outside_calls, 1);
    EXPECT_EQ(seen, Ov_None);
    EXPECT_EQ(inside_calls, 0);
    EXPECT_EQ(OvWeakref_GetObject(outside), Ov_None);
    Ov_DECREF(outside);
    Ov_DECREF(outside_cb);
    Ov_DECREF(inside_cb);
}

TEST_F(GcTest, NestedCollectionsReturnZero)
{
    Ov_ssize_t nested_c = -1;
    Ov_long nested_module = -1;
    // The callback runs while the outer collection is still at work, so both entry points must
    // notice that and return 0 at once. The starting values of -1 show that the calls were really
    // made.
    OvObject *cb = callfix::fn([&](OvObject *) {
        nested_c = OvGC_Collect();
        nested_module = collect();
        Ov_RETURN_NONE;
    });
    OvObject *a = node();
    set_link(a, a);
    OvObject *wr = OvWeakref_NewRef(a, cb);
    Ov_DECREF(a);
    EXPECT_EQ(OvGC_Collect(), 1);
    EXPECT_EQ(nested_c, 0);
    EXPECT_EQ(nested_module, 0);
    Ov_DECREF(wr);
    Ov_DECREF(cb);
}

TEST_F(GcTest, CollectKeepsAPendingExceptionAndCallbackErrorsAreReported)
{
    int later_calls = 0;
    OvObject *raising = callfix::fn([](OvObject *) -> OvObject * {
        OvErr_SetString(OvExc_KeyError, "from the callback");
        return nullptr;
    });
    OvObject *later = callfix::fn([&](OvObject *) {
        later_calls++;
        Ov_RETURN_NONE;
    });
    OvObject *a = node();
    set_link(a, a);
    OvObject *w1 = OvWeakref_NewRef(a, later);
    OvObject *w2 = OvWeakref_NewRef(a, raising);
    Ov_DECREF(a);
    OvErr_SetString(OvExc_ValueError, "pending");
    {
        gcfix::StderrCapture err(interp);
        // The KeyError of one callback is written out and dropped. It must neither keep the other
        // callback from running nor replace the ValueError that was pending before the collection.
        EXPECT_EQ(OvGC_Collect(), 1);
        EXPECT_EQ(err.text.rfind("Exception KeyError: 'from the callback' in <fn object at ", 0),
                  0u)
            << err.text;
        // The object's address stands in the middle of the message and varies, so only its start
        // and its last 9 characters are compared.
        EXPECT_EQ(err.text.substr(err.text.size() - 9), " ignored\n");
    }
    EXPECT_EQ(later_calls, 1);
    EXPECT_EQ(error(), "ValueError: pending");
    Ov_DECREF(w1);
    Ov_DECREF(w2);
    Ov_DECREF(raising);
    Ov_DECREF(later);
}

TEST_F(GcTest, ObjectListsAndReferences)
{
    OvObject *inner = OvList_New(0);
    OvObject *outer = Ov_BuildValue("[OiO]", inner, 7, inner);
    OvObject *result = call("get_objects");
    ASSERT_NE(result, nullptr);
    bool found_outer = false;
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(result); i++) {
        // The result list must not contain itself, which is why the loop checks each item and
        // doesn't stop once outer is found.
        EXPECT_NE(OvList_GET_ITEM(result, i), result);
        found_outer |= OvList_GET_ITEM(result, i) == outer;
    }
    EXPECT_TRUE(found_outer);
    Ov_DECREF(result);

    OvObject *args = Ov_BuildValue("(O)", inner);
    result = call("get_referrers", args);
    ASSERT_NE(result, nullptr);
    // The argument tuple refers to inner as well, yet it isn't reported.
    ASSERT_EQ(OvList_GET_SIZE(result), 1);  // outer once, though it holds inner twice
    EXPECT_EQ(OvList_GET_ITEM(result, 0), outer);
    Ov_DECREF(result);
    Ov_DECREF(args);
    result = call("get_referrers");
    EXPECT_EQ(OvList_GET_SIZE(result), 0);
    Ov_DECREF(result);

    args = Ov_BuildValue("(OiO)", outer, 1, inner);
    result = call("get_referents", args);
    ASSERT_NE(result, nullptr);
    // All three come from outer. The integer 1 refers to nothing and inner is empty, so neither
    // adds an item.
    ASSERT_EQ(OvList_GET_SIZE(result), 3);  // outer's items in order, repeats kept
    EXPECT_EQ(OvList_GET_ITEM(result, 0), inner);
    EXPECT_EQ(OvInt_AsLong(OvList_GET_ITEM(result, 1)), 7);
    EXPECT_EQ(OvList_GET_ITEM(result, 2), inner);
    Ov_DECREF(result);
    Ov_DECREF(args);

    struct {
        OvObject *obj;
        OvObject *expected;
    } tracked[] = {{inner, Ov_True}, {(OvObject *)&OvList_Type, Ov_False}, {Ov_None, Ov_False}};
    OvObject *is_tracked = attr("is_tracked");
    for (auto &c : tracked) {
        OvObject *r = OvObject_CallFunctionObjArgs(is_tracked, c.obj, nullptr);
        EXPECT_EQ(r, c.expected);
        Ov_XDECREF(r);
    }
    OvObject *one = OvInt_FromLong(1);
    OvObject *r = OvObject_CallFunctionObjArgs(is_tracked, one, nullptr);
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);
    Ov_DECREF(one);
    Ov_DECREF(is_tracked);
    Ov_DECREF(outer);
    Ov_DECREF(inner);
}

TEST_F(GcTest, FullCollectionsEmptyTheMethodFreeList)
{
    OvObject *f = attr("enable");
    // Each method is dropped before the next is made, so a later pass can reuse what the earlier
    // one put on the free list. That is why the check below asks for more than 0 and not for 3.
    for (int i = 0; i < 3; i++)
        Ov_DECREF(OvMethod_New(f, Ov_None, nullptr));
    OvObject *g1 = Ov_BuildValue("(i)", 1);
    collect(g1);
    // The call both reports and empties the free list, so the loop after it has to fill the list
    // again before the full collection is tried.
    EXPECT_GT(OvMethod_ClearFreeList(), 0) << "kept by a collection of generation 1";
    for (int i = 0; i < 3; i++)
        Ov_DECREF(OvMethod_New(f, Ov_None, nullptr));
    collect();
    EXPECT_EQ(OvMethod_ClearFreeList(), 0);
    Ov_DECREF(g1);
    Ov_DECREF(f);
}

TEST_F(GcTest, TrackingTwiceIsFatal)
{
    OvObject *a = node();
    // The statement runs in a child process, which is the one that aborts. Here the node remains
    // tracked once and can be released normally.
    EXPECT_DEATH(OvObject_GC_Track(a), "GC object already tracked");
    Ov_DECREF(a);
}

}  // namespace

namespace {

TEST_F(GcTest, LegacyFinalisersKeepTheirCyclesInGarbage)
{
    // A class with __del__: its type has a finaliser slot.
    int dels = 0;
    OvObject *del = callfix::fn([&](OvObject *) {
        dels++;
        Ov_RETURN_NONE;
    });
    // Calls the type itself with a name, a tuple of bases and a dict, as a class statement would.
    // Having __del__ in the dict is what fills tp_del.
    OvObject *F = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){sO}", "F",
                                        &OvBaseObject_Type, "__del__", del);
    ASSERT_NE(F, nullptr) << error();
    ASSERT_NE(((OvTypeObject *)F)->tp_del, nullptr);
    OvObject *plain = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){}", "P",
                                            &OvBaseObject_Type);
    OvObject *inst = OvObject_CallObject(F, nullptr);
    OvObject *other = OvObject_CallObject(plain, nullptr);
    EXPECT_EQ(_OvGC_HasLegacyFinalizer(inst), 1);
    EXPECT_EQ(_OvGC_HasLegacyFinalizer(other), 0);
    EXPECT_EQ(_OvGC_HasLegacyFinalizer(garbage()), 0);

    // inst -> its dict -> other -> its dict -> inst
    ASSERT_EQ(OvObject_SetAttrString(inst, "other", other), 0) << error();
    ASSERT_EQ(OvObject_SetAttrString(other, "back", inst), 0) << error();
    Ov_DECREF(other);
    Ov_DECREF(inst);
    ovgc::state().debug = ovgc::DEBUG_UNCOLLECTABLE | ovgc::DEBUG_OBJECTS;
    testing::internal::CaptureStderr();
    // Two instances and their two dicts make 4. The finaliser isn't run and nothing is cleared,
    // because what __del__ might use is part of the same cycle.
    EXPECT_EQ(collect(), 4);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dels, 0);
    // Only the object with the finaliser is listed. The other three stay alive because they are
    // reached from it.
    ASSERT_EQ(OvList_GET_SIZE(garbage()), 1);
    EXPECT_EQ(OvList_GET_ITEM(garbage(), 0), inst);
    size_t lines = 0;
    for (size_t at = 0; (at = out.find("gc: uncollectable <", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 4u) << out;
    EXPECT_NE(out.find("gc: uncollectable <F "), std::string::npos) << out;

    // The garbage list keeps the cycle reachable; once emptied, the cycle is found again.
    // With DEBUG_UNCOLLECTABLE alone nothing is written.
    EXPECT_EQ(collect(), 0);
    empty_garbage();
    ovgc::state().debug = ovgc::DEBUG_UNCOLLECTABLE;
    testing::internal::CaptureStderr();
    EXPECT_EQ(collect(), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(OvList_GET_SIZE(garbage()), 1);

    // The program breaks the cycle itself.
    ovgc::state().debug = 0;
    OvObject *d = OvObject_GetAttrString(OvList_GET_ITEM(garbage(), 0), "__dict__");
    ASSERT_NE(d, nullptr) << error();
    // Emptying inst's dict releases other, whose own dict held inst. That leaves the garbage list
    // with the last reference, so emptying the list frees inst by plain counting and __del__ runs
    // once.
    OvDict_Clear(d);
    Ov_DECREF(d);
    empty_garbage();
    EXPECT_EQ(dels, 1);
    EXPECT_EQ(collect(), 0);
    Ov_DECREF(plain);
    Ov_DECREF(F);
    Ov_DECREF(del);
}

}  // namespace
