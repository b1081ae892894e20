// The sequence and mapping protocols: slots first, then the number or mapping fall-backs;
// slices, searches, conversions and the mapping helpers.
#include <string>
#include <vector>
#include "internal/gc.h"
#include "seqfixture.h"

using namespace seqfix;

namespace {

// Only a mapping: subscripting answers the key itself; assignment records the key and value.
OvObject *last_key = nullptr;
// This and last_key own a reference to what the latest assignment through Map_Type passed in. Both
// stay null until map_ass_subscript first runs, and the fixture's TearDown releases them.
OvObject *last_value = nullptr;

// Hands back a new reference to the key, so a caller sees exactly which object the protocol built
// for the lookup and must release it.
OvObject *map_subscript(OvObject *, OvObject *key)
{
    Ov_INCREF(key);
    return key;
}

// The new key and value are retained before the old ones are released, so assigning the same
// objects twice cannot free them in between. The null-tolerant macros cover the first call, when
// nothing is recorded yet, and a null value.
int map_ass_subscript(OvObject *, OvObject *key, OvObject *value)
{
    Ov_XINCREF(key);
    Ov_XINCREF(value);
    Ov_XDECREF(last_key);
    Ov_XDECREF(last_value);
    last_key = key;
    last_value = value;
    return 0;
}

// With no length slot, a size request on this type fails, and a negative slice bound cannot be
// adjusted and arrives as given.
OvMappingMethods map_as_mapping = {
    .mp_length = nullptr,
    .mp_subscript = map_subscript,
    .mp_ass_subscript = map_ass_subscript,
};

OvTypeObject Map_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "T",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_as_mapping = &map_as_mapping,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// Items by index but no concatenation or repetition slots: those go through the number
// slots, which answer a tag and the operands.
OvObject *ns_item(OvObject *, Ov_ssize_t i) { return OvInt_FromSsize_t(i); }

// The tag is item 0, the left operand item 1 and the right operand item 2; the tests read the
// tuple by these positions.
OvObject *ns_add(OvObject *a, OvObject *b) { return Ov_BuildValue("(sOO)", "add", a, b); }
OvObject *ns_mul(OvObject *a, OvObject *b) { return Ov_BuildValue("(sOO)", "mul", a, b); }

// Having sq_item is what lets OvSequence_Concat and OvSequence_Repeat accept the object at all;
// with no concat or repeat slot here, they move on to the number slots.
OvSequenceMethods ns_as_sequence = {
    .sq_item = ns_item,
};

// There are no in-place slots, so OvSequence_InPlaceRepeat ends up in ns_mul just as
// OvSequence_Repeat does.
OvNumberMethods ns_as_number = {
    .nb_add = ns_add,
    .nb_multiply = ns_mul,
};

OvTypeObject NumSeq_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "numseq",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_as_number = &ns_as_number,
    .tp_as_sequence = &ns_as_sequence,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES,
};

// A dict subclass that also offers items by index: still not a sequence.
OvSequenceMethods ds_as_sequence = {
    .sq_item = ns_item,
};

// tp_alloc is not set here, so OvType_Ready must run before a test calls it. The struct adds no
// fields to the dict, hence the dict's own basic size.
OvTypeObject DictSub_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "dictsub",
    .tp_basicsize = sizeof(OvDictObject),
    .tp_itemsize = 0,
    .tp_as_sequence = &ds_as_sequence,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE |
                Ov_TPFLAGS_DICT_SUBCLASS,
    .tp_base = &OvDict_Type,
};

// An iterator of 0..limit-1 that notes, before each item, the size of the newest tracked
// container (the tuple being filled while OvSequence_Tuple runs).
struct PeekIter {
    OvObject_HEAD
    int next, limit;
    // Borrowed from the test: the type's dealloc frees just the object's memory, so the vector
    // must outlive the iterator.
    std::vector<Ov_ssize_t> *sizes;
};

// A size is stored when it differs from the last one stored, so the vector lists the successive
// capacities rather than one entry per item.
OvObject *peek_next(OvObject *o)
{
    PeekIter *it = (PeekIter *)o;
    // New containers are linked at the end of generation 0, so the head's gc_prev is the newest
    // one. In an empty list it is the head itself, which has no object behind it; newest may
    // therefore be read only after the comparison with the head below.
    OvGC_Head *tail = ovgc::state().generations[0].head.gc_prev;
    OvObject *newest = _Ov_FROM_GC(tail);
    if (tail != &ovgc::state().generations[0].head && OvTuple_CheckExact(newest) &&
        (it->sizes->empty() || it->sizes->back() != Ov_SIZE(newest)))
        it->sizes->push_back(Ov_SIZE(newest));
    // This check comes after the size is noted, so the final call, which yields no item, still
    // records a growth caused by the last item.
    if (it->next >= it->limit)
        return nullptr;
    return OvInt_FromLong(it->next++);
}

OvTypeObject PeekIter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "peek",
    .tp_basicsize = sizeof(PeekIter),
    .tp_itemsize = 0,
    .tp_dealloc = (OvDestructor)OvObject_Free,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_iter = iter_self,
    .tp_iternext = peek_next,
};

class SeqProto : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        // The types are static and must be readied before any object of them is made. A failure
        // here ends SetUp at once.
        for (OvTypeObject *t : {&Map_Type, &NumSeq_Type, &DictSub_Type, &PeekIter_Type,
                                &Item_Type, &Iter_Type})
            ASSERT_EQ(OvType_Ready(t), 0);
    }

    void TearDown() override
    {
        // The globals survive the test body. Without this the next test would start with the
        // previous test's key and value, and those objects would stay alive.
        Ov_CLEAR(last_key);
        Ov_CLEAR(last_value);
        OvTest::TearDown();
    }

    static OvObject *str(const char *s) { return OvString_FromString(s); }

    // The text of a slice's start, stop and step as "start:stop:step".
    static std::string slice_text(OvObject *s)
    {
        // EXPECT_TRUE only records the failure and carries on, so the explicit test below is still
        // needed to avoid reading a null or foreign object.
        EXPECT_TRUE(s != nullptr && OvSlice_Check(s));
        if (s == nullptr || !OvSlice_Check(s))
            return "<none>";
        OvSliceObject *sl = (OvSliceObject *)s;
        auto part = [](OvObject *o) {
            return o == Ov_None ? std::string("None") : std::to_string(OvInt_AsLong(o));
        };
        return part(sl->start) + ":" + part(sl->stop) + ":" + part(sl->step);
    }
};

}  // namespace

TEST_F(SeqProto, ConcatAndRepeatBySlotOrNumberFallBack)
{
    OvObject *five = I(5), *a = int_list({1, 2}), *b = int_list({3});
    OvObject *sum = OvSequence_Concat(a, b);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(repr_of(sum), "[1, 2, 3]");
    Ov_DECREF(sum);
    OvObject *rep = OvSequence_Repeat(b, 3);
    EXPECT_EQ(repr_of(rep), "[3, 3, 3]");
    Ov_DECREF(rep);
    // In place: the list itself grows.
    OvObject *same = OvSequence_InPlaceConcat(a, b);
    EXPECT_EQ(same, a);
    // The in-place call returned an extra reference to a, so this release leaves a alive for the
    // checks below.
    Ov_XDECREF(same);
    same = OvSequence_InPlaceRepeat(b, 2);
    EXPECT_EQ(same, b);
    Ov_XDECREF(same);
    // a copied the 3 while b was still [3], so doubling b afterwards leaves a unchanged.
    EXPECT_EQ(repr_of(a), "[1, 2, 3]");
    EXPECT_EQ(repr_of(b), "[3, 3]");

    // Without the sequence slots, objects with items by index use the number slots; the
    // count is the right operand.
    OvObject *ns = _OvObject_New(&NumSeq_Type);
    OvObject *r = OvSequence_Concat(ns, a);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(OvString_AS_STRING(OvTuple_GET_ITEM(r, 0)), "add");
    EXPECT_EQ(OvTuple_GET_ITEM(r, 2), a);
    Ov_DECREF(r);
    for (auto f : {OvSequence_Repeat, OvSequence_InPlaceRepeat}) {
        r = f(ns, 4);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(OvString_AS_STRING(OvTuple_GET_ITEM(r, 0)), "mul");
        EXPECT_EQ(OvTuple_GET_ITEM(r, 1), ns);
        EXPECT_EQ(OvInt_AsLong(OvTuple_GET_ITEM(r, 2)), 4);
        Ov_DECREF(r);
    }
    // A non-sequence operand is not concatenated through the number slots.
    EXPECT_EQ(OvSequence_Concat(ns, five), nullptr);
    // The message names the left operand, even though the int on the right is the one that is not
    // a sequence.
    EXPECT_EQ(take_error(OvExc_TypeError), "'numseq' object can't be concatenated");

    struct {
        OvObject *(*op)(OvObject *, OvObject *);
        const char *message;
    } concats[] = {
        {OvSequence_Concat, "'int' object can't be concatenated"},
        {OvSequence_InPlaceConcat, "'int' object can't be concatenated"},
    };
    for (auto &c : concats) {
        EXPECT_EQ(c.op(five, a), nullptr);
        EXPECT_EQ(take_error(OvExc_TypeError), c.message);
    }
    EXPECT_EQ(OvSequence_Repeat(five, 2), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "'int' object can't be repeated");
    EXPECT_EQ(OvSequence_InPlaceRepeat(five, 2), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "'int' object can't be repeated");
    EXPECT_EQ(OvSequence_Concat(a, nullptr), nullptr);
    EXPECT_EQ(take_error(OvExc_SystemError), "null argument to internal routine");
    for (OvObject *o : {five, a, b, ns})
        Ov_DECREF(o);
}

TEST_F(SeqProto, IndicesAndSlices)
{
    OvObject *l = int_list({10, 20, 30});
    // The length is added to a negative index: -1 + 3 = 2, the item 30.
    OvObject *last = OvSequence_GetItem(l, -1);
    EXPECT_EQ(OvInt_AsLong(last), 30);
    Ov_XDECREF(last);
    // Still out of range after adjustment: the list's item slot decides.
    EXPECT_EQ(OvSequence_GetItem(l, -4), nullptr);
    // -4 + 3 = -1 is still negative and is not adjusted a second time.
    EXPECT_EQ(take_error(OvExc_IndexError), "list index out of range");

    // -2 + 3 = 1, so the slice is 1:3.
    OvObject *s = OvSequence_GetSlice(l, -2, 3);
    EXPECT_EQ(repr_of(s), "[20, 30]");
    Ov_XDECREF(s);
    OvObject *repl = int_list({7});
    // The stop becomes -1 + 3 = 2, so 10 and 20 are replaced by the single 7.
    ASSERT_EQ(OvSequence_SetSlice(l, 0, -1, repl), 0);
    EXPECT_EQ(repr_of(l), "[7, 30]");
    // The start becomes -1 + 2 = 1 and the stop 5 is cut to the length 2, which removes just the
    // 30.
    ASSERT_EQ(OvSequence_DelSlice(l, -1, 5), 0);
    EXPECT_EQ(repr_of(l), "[7]");

    // Only a mapping: get and set receive a slice object; deletion has no fall-back.
    OvObject *m = _OvObject_New(&Map_Type);
    OvObject *got = OvSequence_GetSlice(m, 1, 3);
    EXPECT_EQ(slice_text(got), "1:3:None");
    Ov_XDECREF(got);
    ASSERT_EQ(OvSequence_SetSlice(m, -1, 2, repl), 0);
    // The -1 is passed on untouched, since Map_Type has no length to add.
    EXPECT_EQ(slice_text(last_key), "-1:2:None");
    EXPECT_EQ(last_value, repl);
    EXPECT_EQ(OvSequence_DelSlice(m, 1, 3), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "'T' object doesn't support slice deletion");

    OvObject *five = I(5);
    EXPECT_EQ(OvSequence_GetSlice(five, 0, 1), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "'int' object is unsliceable");
    EXPECT_EQ(OvSequence_SetSlice(five, 0, 1, repl), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "'int' object doesn't support slice assignment");
    EXPECT_EQ(OvSequence_DelSlice(five, 0, 1), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "'int' object doesn't support slice deletion");
    for (OvObject *o : {l, repl, m, five})
        Ov_DECREF(o);
}

TEST_F(SeqProto, SearchesByIteration)
{
    OvObject *l = int_list({1, 2, 3, 2});
    OvObject *two = I(2), *four = I(4), *five = I(5);
    EXPECT_EQ(OvSequence_Count(l, two), 2);
    EXPECT_EQ(OvSequence_Index(l, two), 1);
    EXPECT_EQ(OvSequence_Contains(l, four), 0);
    EXPECT_EQ(OvSequence_In(l, two), 1);
    // Absence is an error for Index, while Contains answers a plain 0, so the pending ValueError
    // has to be taken before the next check.
    EXPECT_EQ(OvSequence_Index(l, four), -1);
    EXPECT_EQ(take_error(OvExc_ValueError), "sequence.index(x): x not in sequence");

    OvObject *text = str("aXa"), *a = str("a");
    EXPECT_EQ(OvSequence_Count(text, a), 2);
    EXPECT_EQ(OvSequence_Count(five, a), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "argument of type 'int' is not iterable");
    EXPECT_EQ(OvSequence_Contains(five, a), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "argument of type 'int' is not iterable");

    // An iterator is consumed up to the match.
    OvObject *it = new_iter(10);
    OvObject *item3 = new_item(3);
    EXPECT_EQ(OvSequence_Index(it, item3), 3);
    // Items 0 to 3 have been handed out, the match included, so the iterator stands at 4.
    EXPECT_EQ(((IterObject *)it)->next, 4);
    Ov_DECREF(item3);
    Ov_DECREF(it);
    for (OvObject *o : {l, two, four, five, text, a})
        Ov_DECREF(o);
}

TEST_F(SeqProto, TupleGrowsByTenAndAQuarterThenTrims)
{
    int enabled = ovgc::state().enabled;
    // A collection could move the half-filled tuple out of generation 0, and peek_next would no
    // longer find it at the tail.
    ovgc::state().enabled = 0;
    std::vector<Ov_ssize_t> sizes;
    PeekIter *it = (PeekIter *)_OvObject_New(&PeekIter_Type);
    it->next = 0;
    // 26 is the smallest count that shows the third capacity: 25 items fill the second one and the
    // 26th forces another growth.
    it->limit = 26;
    it->sizes = &sizes;
    OvObject *t = OvSequence_Tuple((OvObject *)it);
    // Restored before the first ASSERT, which would leave the test early with collection still
    // off.
    ovgc::state().enabled = enabled;
    ASSERT_NE(t, nullptr);
    // From 10: 10 + 10 = 20, plus a quarter, 5, gives 25. From 25: 25 + 10 = 35, plus 8 (35 / 4
    // rounded down) gives 43. The result is then trimmed to 26.
    EXPECT_EQ(sizes, (std::vector<Ov_ssize_t>{10, 25, 43}));
    EXPECT_EQ(OvTuple_GET_SIZE(t), 26);
    EXPECT_EQ(OvInt_AsLong(OvTuple_GET_ITEM(t, 25)), 25);
    Ov_DECREF(t);
    Ov_DECREF((OvObject *)it);

    // A failure after three items releases them and the partial tuple.
    item_deallocs = 0;
    OvObject *bad = new_iter(10, 3);
    EXPECT_EQ(OvSequence_Tuple(bad), nullptr);
    EXPECT_EQ(take_error(OvExc_ValueError), "iterator broke");
    EXPECT_EQ(item_deallocs, 3);
    Ov_DECREF(bad);
}

TEST_F(SeqProto, FastKeepsListsAndTuplesAndNamesTheCaller)
{
    OvObject *l = int_list({1});
    OvObject *same = OvSequence_Fast(l, "unused");
    EXPECT_EQ(same, l);
    // Fast returned a new reference to the list itself, not a copy; the caller releases it in both
    // cases.
    Ov_XDECREF(same);
    OvObject *it = new_iter(3);
    OvObject *got = OvSequence_Fast(it, "unused");
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(OvList_CheckExact(got));
    EXPECT_EQ(OvSequence_Fast_GET_SIZE(got), 3);
    Ov_DECREF(got);
    OvObject *five = I(5);
    EXPECT_EQ(OvSequence_Fast(five, "caller wants a sequence"), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "caller wants a sequence");
    for (OvObject *o : {l, it, five})
        Ov_DECREF(o);
}

TEST_F(SeqProto, ChecksAndMappingHelpers)
{
    OvObject *l = int_list({}), *d = OvDict_New(), *t = OvTuple_New(0);
    OvObject *ds = DictSub_Type.tp_alloc(&DictSub_Type, 0);
    OvObject *m = _OvObject_New(&Map_Type), *text = str("s");
    struct {
        OvObject *o;
        int seq, map;
    } checks[] = {
        {l, 1, 0}, {t, 1, 0}, {text, 1, 0}, {d, 0, 1}, {ds, 0, 1}, {m, 0, 1}, {nullptr, 0, 0},
    };
    for (auto &c : checks) {
        // The null row is checked too, so the failure text must not read a type from it.
        EXPECT_EQ(OvSequence_Check(c.o), c.seq) << (c.o ? Ov_TYPE(c.o)->tp_name : "null");
        EXPECT_EQ(OvMapping_Check(c.o), c.map) << (c.o ? Ov_TYPE(c.o)->tp_name : "null");
    }
    // The checks answer 0 for null without leaving an error set.
    EXPECT_EQ(pending(), nullptr);

    ASSERT_EQ(OvMapping_SetItemString(d, "k", text), 0);
    OvObject *v = OvMapping_GetItemString(d, "k");
    EXPECT_EQ(v, text);
    Ov_XDECREF(v);
    EXPECT_EQ(OvMapping_Size(d), 1);
    EXPECT_EQ(OvMapping_Length(d), 1);
    EXPECT_EQ(OvMapping_HasKeyString(d, "k"), 1);
    EXPECT_EQ(OvMapping_HasKeyString(d, "nope"), 0);
    // A null key string is also reported as absent, and the check of pending() further down shows
    // that no error is left behind.
    EXPECT_EQ(OvMapping_HasKeyString(d, nullptr), 0);
    // An unhashable key is simply not there.
    EXPECT_EQ(OvMapping_HasKey(d, l), 0);
    EXPECT_EQ(pending(), nullptr);
    // Unlike the HasKey calls, a failed get leaves its KeyError set, so it is cleared before the
    // proxy checks.
    EXPECT_EQ(OvMapping_GetItemString(d, "nope"), nullptr);
    EXPECT_EQ(pending(), OvExc_KeyError);
    OvErr_Clear();

    // A read-only view refuses assignment through the generic protocol.
    OvObject *proxy = OvDictProxy_New(d);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(OvMapping_HasKeyString(proxy, "k"), 1);
    EXPECT_EQ(OvMapping_SetItemString(proxy, "k", text), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "'dict_proxy' object does not support item assignment");
    Ov_DECREF(proxy);

    EXPECT_EQ(OvMapping_Size(m), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "object of type 'T' has no len()");
    // The sequence call gives the same message as the mapping call, although this type has no
    // sequence slots at all.
    EXPECT_EQ(OvSequence_Size(m), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "object of type 'T' has no len()");
    for (OvObject *o : {l, d, t, ds, m, text})
        Ov_DECREF(o);
}
