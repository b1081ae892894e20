// Reference counts, the plain constructors, the collector's allocation and tracking, the
// pending exception core and fatal errors.
#include "fixture.h"
#include "internal/gc.h"
#include "internal/obmalloc.h"
#include <functional>
#include <vector>

namespace {

// Both counting_dealloc and gc_dealloc add to this, so the tests can tell exactly when an object
// dies. ObjectTest::SetUp sets it back to 0, which lets each test compare against absolute
// numbers.
int dealloc_calls = 0;
// Starts at -1, a value the tests never expect, so reading 0 afterwards proves that a deallocator
// ran and looked at the count.
Ov_ssize_t refcnt_seen_in_dealloc = -1;

// Records the count before the block is handed back, because the object's header may not be read
// after OvObject_Free.
void counting_dealloc(OvObject *o)
{
    dealloc_calls++;
    refcnt_seen_in_dealloc = Ov_REFCNT(o);
    OvObject_Free(o);
}

// The tests pass this type straight to the constructors. Its deallocator is what makes a release
// visible, through dealloc_calls and refcnt_seen_in_dealloc.
OvTypeObject Plain_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "plain",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = counting_dealloc,
};

// The byte-string layout: 33 bytes of header and NUL, 1 byte per item.
OvTypeObject Bytes_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "bytesish",
    .tp_basicsize = 33,
    .tp_itemsize = 1,
    .tp_dealloc = counting_dealloc,
};

// Untracks first, so that the collector's list never links to a freed block. Since untracking an
// untracked object does nothing, this serves tracked and untracked objects alike.
void gc_dealloc(OvObject *o)
{
    dealloc_calls++;
    OvObject_GC_UnTrack(o);
    OvObject_GC_Del(o);
}

// Its 8-byte items make the overflow checks sharp. With OV_SSIZE_T_MAX / 4 items on a 64-bit
// build, the items take 2^64 - 8 bytes, and adding the 24-byte header would wrap round to a mere
// 16.
OvTypeObject Gc_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "collected",
    .tp_basicsize = sizeof(OvVarObject),
    .tp_itemsize = 8,
    .tp_dealloc = gc_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_free = OvObject_GC_Del,
};

class ObjectTest : public OvTest {
protected:
    void SetUp() override
    {
        OvTest::SetUp();
        // The counter is global to the process and keeps its value from one test to the next
        // unless it is cleared here.
        dealloc_calls = 0;
    }
};

}  // namespace

TEST_F(ObjectTest, ReferenceCounts)
{
    // The function forms accept null and must return without touching anything.
    Ov_IncRef(nullptr);
    Ov_DecRef(nullptr);
    OvObject *o = _OvObject_New(&Plain_Type);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Ov_REFCNT(o), 1);
    EXPECT_EQ(Ov_TYPE(o), &Plain_Type);
    // The pair takes the count from 1 to 2 and back to 1. It never reaches 0, so the deallocator
    // must not have run yet.
    Ov_IncRef(o);
    Ov_DecRef(o);
    EXPECT_EQ(dealloc_calls, 0);
    Ov_DecRef(o);  // runs the deallocator once, inside the call, at count 0
    EXPECT_EQ(dealloc_calls, 1);
    EXPECT_EQ(refcnt_seen_in_dealloc, 0);
}

TEST_F(ObjectTest, ConstructorsAndSizes)
{
    size_t size = 0;
    // Sizes are rounded up to a multiple of 8: 33 becomes 40, 33 + 7 is exactly 40, and 33 + 8 =
    // 41 becomes 48. The third argument reserves extra room in front for the collector's head,
    // which brings the empty object from 40 to 64.
    ASSERT_TRUE(_OvObject_VarSize(&Bytes_Type, 0, 0, &size));
    EXPECT_EQ(size, 40u);
    ASSERT_TRUE(_OvObject_VarSize(&Bytes_Type, 7, 0, &size));
    EXPECT_EQ(size, 40u);
    ASSERT_TRUE(_OvObject_VarSize(&Bytes_Type, 8, 0, &size));
    EXPECT_EQ(size, 48u);
    ASSERT_TRUE(_OvObject_VarSize(&Bytes_Type, 0, sizeof(OvGC_Head), &size));
    EXPECT_EQ(size, 64u);
    // Wrapped sizes are refused, never a small block.
    EXPECT_FALSE(_OvObject_VarSize(&Gc_Type, OV_SSIZE_T_MAX / 4, 0, &size));
    // Here the sum does not wrap as an unsigned number: OV_SSIZE_T_MAX - 10 + 33 is 22 past
    // OV_SSIZE_T_MAX + 1. It must still be refused, because it no longer fits the signed size
    // type.
    EXPECT_FALSE(_OvObject_VarSize(&Bytes_Type, OV_SSIZE_T_MAX - 10, 0, &size));
    EXPECT_FALSE(_OvObject_VarSize(&Bytes_Type, -1, 0, &size));

    OvVarObject *v = _OvObject_NewVar(&Bytes_Type, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Ov_SIZE(v), 0);
    EXPECT_EQ(ovmalloc::size_class_of(v), 2u);  // 40 bytes: the 48-byte class
    Ov_DECREF(v);

    // The constructor turns the refused size into a null result with MemoryError pending, so
    // callers need to check only for null.
    EXPECT_EQ(_OvObject_NewVar(&Gc_Type, OV_SSIZE_T_MAX / 4), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_MemoryError);
    OvErr_Clear();

    // A null object stands for a failed allocation, which lets a caller pass an allocator's result
    // straight on. Fetching then hands the references to the test and leaves nothing pending, so
    // the type has to be released below.
    EXPECT_EQ(OvObject_InitVar(nullptr, &Bytes_Type, 3), nullptr);
    OvObject *t, *val, *tb;
    OvErr_Fetch(&t, &val, &tb);
    EXPECT_EQ(t, OvExc_MemoryError);
    EXPECT_EQ(val, nullptr);
    EXPECT_EQ(tb, nullptr);
    Ov_XDECREF(t);
}

TEST_F(ObjectTest, CollectorTracking)
{
    auto &gen = ovgc::state().generations;
    OvVarObject *o = _OvObject_GC_NewVar(&Gc_Type, 2);
    ASSERT_NE(o, nullptr);
    // A new collected object starts outside the collector's lists, marked by -2 in gc_refs.
    // Tracking changes the mark to -3, and untracking puts -2 back.
    EXPECT_EQ(_Ov_AS_GC(o)->gc_refs, -2);
    EXPECT_FALSE(_OvObject_GC_IS_TRACKED(o));
    OvObject_GC_Track(o);
    EXPECT_EQ(_Ov_AS_GC(o)->gc_refs, -3);
    // The generation's list is circular through its head, so the head's gc_prev is the object
    // tracked most recently.
    EXPECT_EQ(gen[0].head.gc_prev, _Ov_AS_GC(o));  // last in generation 0
    OvObject_GC_UnTrack(o);
    OvObject_GC_UnTrack(o);  // twice is harmless
    EXPECT_EQ(_Ov_AS_GC(o)->gc_refs, -2);
    EXPECT_EQ(_Ov_AS_GC(o)->gc_next, nullptr);

    // Resizing an untracked object keeps its contents and size field.
    OvVarObject *r = _OvObject_GC_Resize(o, 100);
    // Resizing may move the block, so from here on only r may be used and o is stale.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Ov_SIZE(r), 100);
    // On failure the caller still owns the old block. That is why r is read again below and
    // released later, although this call answered null.
    EXPECT_EQ(_OvObject_GC_Resize(r, OV_SSIZE_T_MAX / 2), nullptr);  // old block kept
    EXPECT_EQ(OvErr_Occurred(), OvExc_MemoryError);
    OvErr_Clear();
    EXPECT_EQ(Ov_SIZE(r), 100);

    // Deleting lowers generation 0's count, never below 0.
    gen[0].count = 0;
    // The count is already 0 when the object is deleted, so a plain subtraction would give -1. The
    // allocation and release that follow show the normal path, 0 to 1 and back to 0.
    Ov_DECREF(r);
    EXPECT_EQ(gen[0].count, 0);
    OvObject *a = (OvObject *)_OvObject_GC_NewVar(&Gc_Type, 0);
    EXPECT_EQ(gen[0].count, 1);
    Ov_DECREF(a);
    EXPECT_EQ(gen[0].count, 0);
}

TEST_F(ObjectTest, AllocationTriggersCollection)
{
    auto &s = ovgc::state();
    _OvGC_CollectGeneration(0);  // the first collection's own set-up allocates
    // Makes 701 objects, one more than the default threshold of 700. They are never tracked, so a
    // collection that starts halfway does not visit them and the caller's references stay good.
    auto allocate_past_threshold = [&] {
        std::vector<OvObject *> objs;
        for (int i = 0; i < 701; i++)
            objs.push_back((OvObject *)_OvObject_GC_NewVar(&Gc_Type, 0));
        return objs;
    };
    auto release = [](std::vector<OvObject *> &objs) {
        for (OvObject *o : objs)
            Ov_DECREF(o);
    };

    // Both counts must start from 0, since leftovers from earlier allocations would shift the
    // point at which the collection starts.
    s.generations[0].count = 0;
    s.generations[1].count = 0;
    auto objs = allocate_past_threshold();
    // The 701st allocation took the count past 700 and collected generation 0.
    EXPECT_EQ(s.generations[0].count, 0);
    // Collecting a generation adds one to the count of the next older one, which is how generation
    // 1 learns that generation 0 was collected.
    EXPECT_EQ(s.generations[1].count, 1);
    release(objs);

    // Not while disabled, with threshold 0, or with an exception pending.
    struct Block {
        const char *why;
        std::function<void()> set, reset;
    } blocks[] = {
        {"disabled", [&] { s.enabled = 0; }, [&] { s.enabled = 1; }},
        {"threshold 0", [&] { s.generations[0].threshold = 0; },
         [&] { s.generations[0].threshold = 700; }},
        {"pending exception", [] { OvErr_SetNone(OvExc_ValueError); }, [] { OvErr_Clear(); }},
    };
    // With collection blocked, each allocation still raises the count, so it ends at 701 instead
    // of falling back to 0, and generation 1 is not credited.
    for (auto &b : blocks) {
        s.generations[0].count = 0;
        s.generations[1].count = 0;
        b.set();
        auto kept = allocate_past_threshold();
        EXPECT_EQ(s.generations[0].count, 701) << b.why;
        EXPECT_EQ(s.generations[1].count, 0) << b.why;
        // The collector's settings and the pending exception are shared state, so they are
        // restored before the objects are released and before the next case runs.
        b.reset();
        release(kept);
    }
}

TEST_F(ObjectTest, GenerationBookkeeping)
{
    auto &s = ovgc::state();
    _OvGC_CollectGeneration(0);  // the first collection's own set-up allocates
    OvObject *o = (OvObject *)_OvObject_GC_NewVar(&Gc_Type, 0);
    OvObject_GC_Track(o);
    // Three different start values show which count each collection changes. Collecting generation
    // 0 clears the 5 and turns 3 into 4, and collecting generation 1 then turns 2 into 3.
    s.generations[0].count = 5;
    s.generations[1].count = 3;
    s.generations[2].count = 2;
    // The test still holds its reference to o, so o survives each collection and moves one
    // generation up.
    _OvGC_CollectGeneration(0);  // survivors move to generation 1
    EXPECT_EQ(s.generations[0].count, 0);
    EXPECT_EQ(s.generations[1].count, 4);
    EXPECT_EQ(s.generations[1].head.gc_prev, _Ov_AS_GC(o));
    _OvGC_CollectGeneration(1);
    EXPECT_EQ(s.generations[2].count, 3);
    EXPECT_EQ(s.long_lived_pending, ovgc::list_size(&s.generations[2].head));
    _OvGC_CollectGeneration(2);  // resets all three counts
    EXPECT_EQ(s.generations[0].count + s.generations[1].count + s.generations[2].count, 0);
    // A full collection settles the tally: nothing is pending any more, and the whole of
    // generation 2 becomes the long-lived total.
    EXPECT_EQ(s.long_lived_pending, 0);
    EXPECT_EQ(s.long_lived_total, ovgc::list_size(&s.generations[2].head));
    Ov_DECREF(o);
}

TEST_F(ObjectTest, PendingException)
{
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    // The result is null on each call, so a function that returns an object can return this call's
    // result directly when memory runs out.
    EXPECT_EQ(OvErr_NoMemory(), nullptr);
    EXPECT_EQ(tstate->pending_type, OvExc_MemoryError);
    EXPECT_EQ(tstate->pending_value, nullptr);
    EXPECT_EQ(tstate->pending_traceback, nullptr);
    // A pending MemoryError is left as it is.
    EXPECT_EQ(OvErr_NoMemory(), nullptr);
    EXPECT_EQ(OvErr_Occurred(), OvExc_MemoryError);

    // A traceback that is no traceback object is dropped.
    Ov_INCREF(OvExc_TypeError);
    Ov_INCREF(Ov_None);
    Ov_INCREF(Ov_None);
    OvErr_Restore(OvExc_TypeError, Ov_None, Ov_None);
    EXPECT_EQ(tstate->pending_traceback, nullptr);
    EXPECT_EQ(tstate->pending_value, Ov_None);
    OvErr_Clear();
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    EXPECT_EQ(tstate->pending_value, nullptr);
}

namespace {
// Sees the pending exception while a value of the old triple is released.
OvObject *seen_in_release = nullptr;
// Runs in the middle of replacing an exception and notes what is pending at that moment. The
// pointer is kept without a reference and is used only for comparing addresses.
void observing_dealloc(OvObject *o)
{
    seen_in_release = OvErr_Occurred();
    OvObject_Free(o);
}
OvTypeObject Observer_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "observer",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_dealloc = observing_dealloc,
};
}  // namespace

TEST_F(ObjectTest, SettersInstallBeforeReleasing)
{
    OvObject *v = _OvObject_New(&Observer_Type);
    OvErr_SetObject(OvExc_KeyError, v);
    // After this release the pending KeyError holds the last reference to v, so setting the next
    // exception destroys v. Its deallocator must already find IndexError pending, because a
    // deallocator can run code that looks at the error state.
    Ov_DECREF(v);
    OvErr_SetNone(OvExc_IndexError);
    EXPECT_EQ(seen_in_release, OvExc_IndexError);
}

TEST(ExceptionClasses, Hierarchy)
{
    int count = 0;
    for (OvObject *e : {OvExc_BaseException, OvExc_Exception, OvExc_StandardError,
                        OvExc_ArithmeticError, OvExc_FloatingPointError, OvExc_OverflowError,
                        OvExc_ZeroDivisionError, OvExc_AssertionError, OvExc_AttributeError,
                        OvExc_BufferError, OvExc_EOFError, OvExc_EnvironmentError, OvExc_IOError,
                        OvExc_OSError, OvExc_WindowsError, OvExc_ImportError, OvExc_LookupError,
                        OvExc_IndexError, OvExc_KeyError, OvExc_MemoryError, OvExc_NameError,
                        OvExc_UnboundLocalError, OvExc_ReferenceError, OvExc_RuntimeError,
                        OvExc_NotImplementedError, OvExc_SyntaxError, OvExc_IndentationError,
                        OvExc_TabError, OvExc_SystemError, OvExc_TypeError, OvExc_ValueError,
                        OvExc_UnicodeError, OvExc_UnicodeDecodeError, OvExc_UnicodeEncodeError,
                        OvExc_UnicodeTranslateError, OvExc_StopAsyncIteration,
                        OvExc_StopIteration, OvExc_Warning, OvExc_BytesWarning,
                        OvExc_DeprecationWarning, OvExc_FutureWarning, OvExc_ImportWarning,
                        OvExc_PendingDeprecationWarning, OvExc_RuntimeWarning,
                        OvExc_SyntaxWarning, OvExc_UnicodeWarning, OvExc_UserWarning,
                        OvExc_GeneratorExit, OvExc_KeyboardInterrupt, OvExc_SystemExit}) {
        ASSERT_TRUE(OvType_Check(e));
        EXPECT_TRUE(OvType_HasFeature(e, Ov_TPFLAGS_BASE_EXC_SUBCLASS));
        // 11 is the length of "exceptions.", so only the module prefix of the name is compared.
        EXPECT_EQ(strncmp(((OvTypeObject *)e)->tp_name, "exceptions.", 11), 0);
        count++;
    }
    // Guards the list above against losing an entry unnoticed.
    EXPECT_EQ(count, 50);
    auto base = [](OvObject *e) { return (OvObject *)((OvTypeObject *)e)->tp_base; };
    EXPECT_EQ(base(OvExc_StopIteration), OvExc_Exception);
    EXPECT_EQ(base(OvExc_SystemExit), OvExc_BaseException);
    EXPECT_EQ(base(OvExc_WindowsError), OvExc_OSError);
    EXPECT_EQ(base(OvExc_TabError), OvExc_IndentationError);
    EXPECT_EQ(base(OvExc_BaseException), nullptr);
    // This class needs instances of its own larger layout, so its basic size must match that
    // struct and not the common exception object.
    EXPECT_EQ(((OvTypeObject *)OvExc_EnvironmentError)->tp_basicsize,
              (Ov_ssize_t)sizeof(OvEnvironmentErrorObject));
}

TEST(FatalErrors, Messages)
{
    // A death test runs its statement in a child process, so the abort does not end the test run
    // and changes made there do not reach the parent.
    EXPECT_DEATH(Ov_FatalError("x"), "^Fatal Orvane error: x\n");
    EXPECT_DEATH(
        {
            OvThreadState_Swap(nullptr);
            OvThreadState_Get();
        },
        "Fatal Orvane error: OvThreadState_Get: no current thread");
    // A single release takes None's count to 0 here, so the message comes from its deallocator.
    EXPECT_DEATH(Ov_DecRef(Ov_None), "Fatal Orvane error: deallocating None");
    // Tracking twice is fatal, unlike untracking twice, since linking an object in again would
    // corrupt the list it is already on.
    EXPECT_DEATH(
        {
            OvObject *o = (OvObject *)_OvObject_GC_NewVar(&Gc_Type, 0);
            OvObject_GC_Track(o);
            OvObject_GC_Track(o);
        },
        "Fatal Orvane error: GC object already tracked");
}
