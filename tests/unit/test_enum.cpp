// enumerate (int and long counts, the reused result tuple), reversed (the __reversed__ method
// or indexing from the end) and the callable iterator.
#include "fixture.h"
#include <string>
#include <vector>

namespace {

// A sequence of `len` ints 0, 10, 20, ...; asking for index `fail_at` raises `fail_with`.
// Its length can change while it is walked.
struct FakeSeq {
    OvObject_HEAD
    Ov_ssize_t len;
    // Compared before the range check, so a refusal wins even for an index that is in range. The
    // default that fakeseq() gives, -100, is never reached by a walk from len - 1 down to 0.
    Ov_ssize_t fail_at;
    // Borrowed, like `asked`: no reference is taken here and fakeseq_dealloc releases none, so the
    // exception class must outlive the object.
    OvObject *fail_with;
    // Null turns recording off. Otherwise it points to a vector owned by the test, which must live
    // as long as the sequence can still be indexed.
    std::vector<Ov_ssize_t> *asked;
};

void fakeseq_dealloc(OvObject *o) { OvObject_Free(o); }
Ov_ssize_t fakeseq_len(OvObject *o) { return ((FakeSeq *)o)->len; }
OvObject *fakeseq_item(OvObject *o, Ov_ssize_t i)
{
    FakeSeq *s = (FakeSeq *)o;
    // The index is recorded before either check, so a request that ends in an error is seen too.
    // With len 3 and fail_at 1, a backward walk leaves {2, 1}.
    if (s->asked != nullptr)
        s->asked->push_back(i);
    if (i == s->fail_at) {
        OvErr_SetString(s->fail_with, "refused");
        return nullptr;
    }
    if (i < 0 || i >= s->len) {
        OvErr_SetString(OvExc_IndexError, "out of range");
        return nullptr;
    }
    return OvInt_FromLong((Ov_long)(i * 10));
}

OvSequenceMethods fakeseq_as_sequence = {
    .sq_length = fakeseq_len,
    .sq_item = fakeseq_item,
};

// The type has no iterator slot and no methods, so there is no __reversed__ to find. Reversing it
// has to go through the length and item slots above, which is what the tests want to observe.
OvTypeObject FakeSeq_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "fakeseq",
    .tp_basicsize = sizeof(FakeSeq),
    .tp_itemsize = 0,
    .tp_dealloc = fakeseq_dealloc,
    .tp_as_sequence = &fakeseq_as_sequence,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

// A callable returning the items of a script one per call: an int, or a raised exception.
struct Step {
    int value;
    // Borrowed from the exception classes; `value` is ignored when this is set.
    OvObject *raise;  // null: return the value
};
struct FakeFunc {
    OvObject_HEAD
    std::vector<Step> *script;
    // Index of the step the next call will use. A test that refills the script has to set it back
    // to 0.
    size_t next;
};

void fakefunc_dealloc(OvObject *o) { OvObject_Free(o); }
OvObject *fakefunc_call(OvObject *o, OvObject *args, OvObject *)
{
    FakeFunc *f = (FakeFunc *)o;
    // The callable iterator must call with an empty argument tuple. Keyword arguments are not
    // looked at.
    EXPECT_EQ(OvTuple_GET_SIZE(args), 0);
    // One call too many becomes a test failure instead of a read past the vector, and None is
    // returned so that the caller still gets a valid object.
    if (f->next >= f->script->size()) {
        ADD_FAILURE() << "called after the end";
        Ov_RETURN_NONE;
    }
    // The position moves on before the step is acted on. A raising step is therefore used up, and
    // the call after the error gets the following step.
    Step s = (*f->script)[f->next++];
    if (s.raise != nullptr) {
        OvErr_SetString(s.raise, "from the callable");
        return nullptr;
    }
    return OvInt_FromLong(s.value);
}

OvTypeObject FakeFunc_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "fakefunc",
    .tp_basicsize = sizeof(FakeFunc),
    .tp_itemsize = 0,
    .tp_dealloc = fakefunc_dealloc,
    .tp_call = fakefunc_call,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

class EnumTest : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(OvType_Ready(&FakeSeq_Type), 0);
        ASSERT_EQ(OvType_Ready(&FakeFunc_Type), 0);
    }

    static OvObject *str(const char *s) { return OvString_FromString(s); }
    static OvObject *big(const char *digits) { return OvLong_FromString(digits, nullptr, 10); }

    // type(*args, **kw) as calling the type does it (the arguments are released).
    static OvObject *make(OvTypeObject *type, OvObject *args, OvObject *kw = nullptr)
    {
        // The slot is called directly, so a null result with its pending exception reaches the
        // test unchanged. `kw` is not released here and stays with the caller.
        OvObject *r = type->tp_new(type, args, kw);
        Ov_DECREF(args);
        return r;
    }
    static OvObject *enumerate(OvObject *seq, OvObject *start = nullptr)
    {
        // Without a start the tuple has one item, so the type's own default is tested rather than
        // an explicit 0. The tuple holds its own references, which is why both arguments can be
        // released before the call.
        OvObject *args = start != nullptr ? OvTuple_Pack(2, seq, start) : OvTuple_Pack(1, seq);
        Ov_DECREF(seq);
        Ov_XDECREF(start);
        return make(&OvEnum_Type, args);
    }
    static OvObject *reversed(OvObject *seq)
    {
        OvObject *args = OvTuple_Pack(1, seq);
        Ov_DECREF(seq);
        return make(&OvReversed_Type, args);
    }

    static std::string repr(OvObject *o) { return take_text(OvObject_Repr(o)); }

    // The reprs of every item an iterator produces (the iterator is released).
    static std::vector<std::string> reprs(OvObject *it)
    {
        std::vector<std::string> out;
        EXPECT_NE(it, nullptr);
        // The expectation above only records the failure, so this return is what keeps a null
        // iterator from being used.
        if (it == nullptr)
            return out;
        // Each item is released before the next one is requested, after its repr has been copied
        // into a string. For enumerate this is the case in which the result tuple may be refilled.
        for (OvObject *x; (x = OvIter_Next(it)) != nullptr; Ov_DECREF(x))
            out.push_back(repr(x));
        // A null item means either the end or an error; only this check tells them apart.
        EXPECT_EQ(OvErr_Occurred(), nullptr);
        Ov_DECREF(it);
        return out;
    }

    static Ov_ssize_t hint(OvObject *it)
    {
        OvObject *r = OvObject_CallMethod(it, "__length_hint__", nullptr);
        EXPECT_NE(r, nullptr);
        // -99 is no valid hint, so a failed call cannot be mistaken for one of the expected
        // values.
        if (r == nullptr)
            return -99;
        Ov_ssize_t n = OvInt_AsSsize_t(r);
        Ov_DECREF(r);
        return n;
    }

    // Returns a new reference owned by the caller. `asked` starts as null, so a test that wants
    // the indexes sets it before walking.
    static FakeSeq *fakeseq(Ov_ssize_t len, Ov_ssize_t fail_at = -100, OvObject *fail_with = nullptr)
    {
        FakeSeq *s = (FakeSeq *)_OvObject_New(&FakeSeq_Type);
        s->len = len;
        s->fail_at = fail_at;
        s->fail_with = fail_with;
        s->asked = nullptr;
        return s;
    }
};

TEST_F(EnumTest, CountsFromTheStartWithIntsThenLongs)
{
    EXPECT_EQ(reprs(enumerate(str("ab"))), (std::vector<std::string>{"(0, 'a')", "(1, 'b')"}));
    EXPECT_EQ(reprs(enumerate(str("ab"), OvInt_FromLong(5))),
              (std::vector<std::string>{"(5, 'a')", "(6, 'b')"}));
    EXPECT_EQ(reprs(enumerate(str("ab"), OvInt_FromLong(-1))),
              (std::vector<std::string>{"(-1, 'a')", "(0, 'b')"}));
    // Past the 32-bit range the counts are longs; past Ov_ssize_t they come from the long path.
    EXPECT_EQ(reprs(enumerate(str("abc"), big("9223372036854775806"))),
              (std::vector<std::string>{"(9223372036854775806L, 'a')",
                                        "(9223372036854775807L, 'b')",
                                        "(9223372036854775808L, 'c')"}));
    // 2^70 is out of range from the first item on, so no count here can come from the Ov_ssize_t
    // counter.
    EXPECT_EQ(reprs(enumerate(str("ab"), big("1180591620717411303424"))),
              (std::vector<std::string>{"(1180591620717411303424L, 'a')",
                                        "(1180591620717411303425L, 'b')"}));
    // The start is one below -2^63. The second count would fit in 64 bits again, but it must still
    // follow correctly from the first.
    EXPECT_EQ(reprs(enumerate(str("ab"), big("-9223372036854775809"))),
              (std::vector<std::string>{"(-9223372036854775809L, 'a')",
                                        "(-9223372036854775808L, 'b')"}));
    // A small start given as a long counts with ints.
    EXPECT_EQ(reprs(enumerate(str("a"), big("7"))), (std::vector<std::string>{"(7, 'a')"}));

    // Keywords: sequence and start.
    OvObject *kw = OvDict_New();
    OvObject *s = str("xy"), *two = OvInt_FromLong(2);
    OvDict_SetItemString(kw, "sequence", s);
    OvDict_SetItemString(kw, "start", two);
    // The empty tuple is released by make(), while the dict and the two values put into it remain
    // the test's and are released below.
    EXPECT_EQ(reprs(make(&OvEnum_Type, OvTuple_New(0), kw)),
              (std::vector<std::string>{"(2, 'x')", "(3, 'y')"}));
    Ov_DECREF(s);
    Ov_DECREF(two);
    Ov_DECREF(kw);
}

TEST_F(EnumTest, ConstructionErrors)
{
    // A float start is refused, not cut down to 1.
    EXPECT_EQ(enumerate(str("a"), OvFloat_FromDouble(1.5)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "'float' object cannot be interpreted as an index");
    EXPECT_EQ(enumerate(OvInt_FromLong(3)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "'int' object is not iterable");
    EXPECT_EQ(make(&OvEnum_Type, OvTuple_New(0)), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
}

TEST_F(EnumTest, ResultTupleIsReusedOnlyWhileNobodyHoldsIt)
{
    OvObject *e = enumerate(str("abcd"));
    ASSERT_NE(e, nullptr);
    OvObject *first = OvIter_Next(e);
    // The pointer is kept for comparison only. The enumerate object still holds the tuple, so the
    // address cannot be given to another object meanwhile.
    Ov_DECREF(first);
    OvObject *second = OvIter_Next(e);
    EXPECT_EQ(second, first);  // released, so refilled
    EXPECT_EQ(repr(second), "(1, 'b')");
    // Refilling now would change a tuple the caller is still keeping, so a fresh one has to be
    // made. The two reprs below show that the held one kept its contents.
    OvObject *third = OvIter_Next(e);  // second is still held
    EXPECT_NE(third, second);
    EXPECT_EQ(repr(second), "(1, 'b')");
    EXPECT_EQ(repr(third), "(2, 'c')");
    Ov_DECREF(second);
    Ov_DECREF(third);
    // With `second` released, the enumerate object is again the only holder of its original tuple,
    // and that one comes back rather than the fresh `third`.
    OvObject *fourth = OvIter_Next(e);
    EXPECT_EQ(fourth, first);
    EXPECT_EQ(repr(fourth), "(3, 'd')");
    Ov_DECREF(fourth);
    EXPECT_EQ(OvIter_Next(e), nullptr);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    Ov_DECREF(e);
}

TEST_F(EnumTest, ReversedUsesTheMethodOrIndexesFromTheEnd)
{
    // A list and an xrange answer through their own __reversed__.
    OvObject *l = OvList_New(0);
    for (int i = 1; i <= 3; i++) {
        OvObject *x = OvInt_FromLong(i);
        OvList_Append(l, x);
        Ov_DECREF(x);
    }
    OvObject *r = reversed(l);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(Ov_TYPE(r)->tp_name, "listreverseiterator");
    EXPECT_EQ(reprs(r), (std::vector<std::string>{"3", "2", "1"}));
    // The range holds 1, 4 and 7; 10 is the excluded end. Walking back must therefore start at 7,
    // not at a value computed from 10.
    OvObject *xargs = Ov_BuildValue("(iii)", 1, 10, 3);
    OvObject *x = make(&OvRange_Type, xargs);
    r = reversed(x);
    EXPECT_STREQ(Ov_TYPE(r)->tp_name, "rangeiterator");
    EXPECT_EQ(reprs(r), (std::vector<std::string>{"7", "4", "1"}));

    // A str has no __reversed__: a reversed object walks it by index.
    r = reversed(str("abc"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Ov_TYPE(r), &OvReversed_Type);
    EXPECT_EQ(hint(r), 3);
    EXPECT_EQ(reprs(r), (std::vector<std::string>{"'c'", "'b'", "'a'"}));

    // The hint follows the sequence's length; exhausted gives 0.
    FakeSeq *s = fakeseq(4);
    // reversed() gives up one reference, so a second is needed to change `len` while the walk is
    // under way.
    Ov_INCREF(s);
    r = reversed((OvObject *)s);
    // This takes index 3, leaving 2, 1 and 0, hence the hint of 3. With len 2, three remaining
    // items are more than the sequence has, so the hint is 0. Asking for it moves nothing: once
    // len is 4 again the walk goes on at index 2.
    OvObject *item = OvIter_Next(r);
    Ov_XDECREF(item);
    EXPECT_EQ(hint(r), 3);
    s->len = 2;  // shorter than what is left
    EXPECT_EQ(hint(r), 0);
    s->len = 4;
    EXPECT_EQ(reprs(r), (std::vector<std::string>{"20", "10", "0"}));
    Ov_DECREF(s);

    // Any error ends the walk; IndexError and StopIteration are cleared, others stay.
    for (OvObject *exc : {OvExc_IndexError, OvExc_StopIteration, OvExc_KeyError}) {
        // Index 2 gives 20 and index 1 raises. Index 0 would succeed, so asking for it after the
        // error would show up both as an item and in `asked`.
        FakeSeq *t = fakeseq(3, 1, exc);
        std::vector<Ov_ssize_t> asked;
        t->asked = &asked;
        r = reversed((OvObject *)t);
        item = OvIter_Next(r);
        EXPECT_EQ(repr(item), "20");
        Ov_XDECREF(item);
        EXPECT_EQ(OvIter_Next(r), nullptr);
        EXPECT_EQ(pending(), exc == OvExc_KeyError ? exc : nullptr);
        OvErr_Clear();
        // The walk must stay ended even after the error was cleared: no item, no new exception and
        // no further index request.
        EXPECT_EQ(OvIter_Next(r), nullptr);
        EXPECT_EQ(pending(), nullptr);
        EXPECT_EQ(hint(r), 0);
        EXPECT_EQ(asked, (std::vector<Ov_ssize_t>{2, 1}));
        // The reversed object took over the only reference to the sequence, so both go away here,
        // while `asked` is still in scope.
        Ov_DECREF(r);
    }
}

TEST_F(EnumTest, ReversedErrors)
{
    EXPECT_EQ(reversed(OvInt_FromLong(5)), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "argument to reversed() must be a sequence");
    // A dict can be iterated and has a length, but it has no order of integer positions to walk
    // from the end.
    EXPECT_EQ(reversed(OvDict_New()), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "argument to reversed() must be a sequence");
    OvObject *kw = OvDict_New();
    OvObject *one = OvInt_FromLong(1);
    OvDict_SetItemString(kw, "x", one);
    // The positional argument is missing as well, yet the message is about keywords, so that check
    // has to come first.
    EXPECT_EQ(make(&OvReversed_Type, OvTuple_New(0), kw), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "reversed() does not take keyword arguments");
    EXPECT_EQ(make(&OvReversed_Type, OvTuple_Pack(2, one, one)), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(one);
    Ov_DECREF(kw);
}

TEST_F(EnumTest, CallableIteratorStopsAtTheSentinelOrStopIteration)
{
    // The final 0 equals the sentinel. It is fetched from the callable but not handed out, so two
    // items come from three calls.
    std::vector<Step> script = {{1, nullptr}, {2, nullptr}, {0, nullptr}};
    FakeFunc *f = (FakeFunc *)_OvObject_New(&FakeFunc_Type);
    f->script = &script;
    f->next = 0;
    OvObject *zero = OvInt_FromLong(0);
    OvObject *it = OvCallIter_New((OvObject *)f, zero);
    ASSERT_NE(it, nullptr);
    EXPECT_STREQ(Ov_TYPE(it)->tp_name, "callable-iterator");
    // The iterator returns itself with a new reference, which the next line gives back.
    EXPECT_EQ(OvObject_GetIter(it), it);
    Ov_DECREF(it);
    EXPECT_EQ(reprs(it), (std::vector<std::string>{"1", "2"}));

    // StopIteration from the callable ends it; another error propagates and the next call
    // calls again.
    script = {{5, nullptr}, {0, OvExc_KeyError}, {6, nullptr}, {0, OvExc_StopIteration}};
    f->next = 0;
    it = OvCallIter_New((OvObject *)f, zero);
    OvObject *x = OvIter_Next(it);
    EXPECT_EQ(repr(x), "5");
    Ov_XDECREF(x);
    EXPECT_EQ(OvIter_Next(it), nullptr);
    EXPECT_EQ(error_text(OvExc_KeyError), "from the callable");
    x = OvIter_Next(it);
    EXPECT_EQ(repr(x), "6");
    Ov_XDECREF(x);
    // The slot is called directly, so pending() sees what the iterator itself left behind, with no
    // help from OvIter_Next.
    EXPECT_EQ(Ov_TYPE(it)->tp_iternext(it), nullptr);
    EXPECT_EQ(pending(), nullptr);
    // The callable is dropped at the end, and its absence marks the iterator as exhausted.
    EXPECT_EQ(((OvCallIterObject *)it)->callable, nullptr);
    EXPECT_EQ(Ov_TYPE(it)->tp_iternext(it), nullptr);  // exhausted: not called again
    // All four steps were used once each; the last tp_iternext call did not reach the callable.
    EXPECT_EQ(f->next, script.size());
    Ov_DECREF(it);
    // Both iterators have given back their references, the first when reprs() released it, so only
    // the test's own is left.
    EXPECT_EQ(Ov_REFCNT(f), 1);
    Ov_DECREF(f);
    Ov_DECREF(zero);
}

}  // namespace
