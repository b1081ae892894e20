// The regular-expression engine and the signal check: a match runs the handlers of tripped
// signals every 4096 instructions of one run of its loop; a raising handler ends the match
// at once (-10) with the handler's exception, freeing the records of the repeats still open;
// a handler that moves a mutable subject's storage ends it with RuntimeError.
#include "callfixture.h"
#include "internal/rexa.h"
#include "internal/signal.h"
#include <cstring>
#include <vector>

using namespace callfix;

namespace {

constexpr REXA_CODE MAX = REXA_MAXREPEAT;

// "(?:a|b)*c": a general repeat whose iterations each take more than one instruction.
const std::vector<REXA_CODE> alternation_star = {
    28, 15, 0, MAX, 7, 5, 19, 97, 18, 7, 5, 19, 98, 18, 2, 0, 22, 19, 99, 1,
};

// A subject whose storage the test owns: one-byte characters in a vector that can be moved.
struct Bytes {
    OvObject_HEAD
    std::vector<char> *data;
};

Ov_ssize_t bytes_read(OvObject *o, Ov_ssize_t, void **p)
{
    std::vector<char> &d = *((Bytes *)o)->data;
    *p = d.data();
    return (Ov_ssize_t)d.size();
}

Ov_ssize_t bytes_segments(OvObject *o, Ov_ssize_t *len)
{
    if (len != nullptr)
        *len = (Ov_ssize_t)((Bytes *)o)->data->size();
    return 1;
}

Ov_ssize_t bytes_length(OvObject *o) { return (Ov_ssize_t)((Bytes *)o)->data->size(); }

void bytes_dealloc(OvObject *o)
{
    delete ((Bytes *)o)->data;
    OvObject_Free(o);
}

OvBufferProcs bytes_buffer = {
    .bf_getreadbuffer = bytes_read,
    .bf_getsegcount = bytes_segments,
};

OvSequenceMethods bytes_sequence = {
    .sq_length = bytes_length,
};

OvTypeObject Bytes_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "bytes_subject",
    .tp_basicsize = sizeof(Bytes),
    .tp_itemsize = 0,
    .tp_dealloc = bytes_dealloc,
    .tp_as_sequence = &bytes_sequence,
    .tp_as_buffer = &bytes_buffer,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
};

class Rexa : public OvTest {
protected:
    REXA_State state;
    bool state_made = false;

    void SetUp() override
    {
        OvTest::SetUp();
        _OvSignal_SetMainThread();
        _OvSignal_ClearTripped();
    }

    void TearDown() override
    {
        if (state_made)
            rexa::state_fini(&state);
        Ov_XDECREF(_OvSignal_SwapHandler(OvSIG_INT, nullptr));
        _OvSignal_ClearTripped();
        OvTest::TearDown();
    }

    // Matches code at the start of subject (a new reference, released with the state).
    Ov_ssize_t run(const std::vector<REXA_CODE> &code, OvObject *subject)
    {
        EXPECT_EQ(rexa::state_init(&state, 0, subject, 0, OV_SSIZE_T_MAX), 0);
        Ov_DECREF(subject);
        state_made = true;
        return rexa::match(&state, code.data());
    }

    static OvObject *text(const std::string &s)
    {
        return OvString_FromStringAndSize(s.data(), (Ov_ssize_t)s.size());
    }

    static std::string long_subject() { return std::string(20000, 'a') + "c"; }
};

}  // namespace

TEST_F(Rexa, RaisingHandlerEndsTheMatchWithItsException)
{
    int calls = 0;
    Ov_XDECREF(_OvSignal_SwapHandler(OvSIG_INT, fn([&calls](OvObject *) -> OvObject * {
                                         calls++;
                                         OvErr_SetString(OvExc_KeyboardInterrupt, "stop");
                                         return nullptr;
                                     })));
    _OvSignal_Trip(OvSIG_INT);
    EXPECT_EQ(run(alternation_star, text(long_subject())), REXA_ERROR_INTERRUPTED);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error_text(OvExc_KeyboardInterrupt), "stop");
    // Nothing of the interrupted match is left in the state.
    EXPECT_EQ(state.repeat, nullptr);
    EXPECT_EQ(state.data_stack_base, 0u);
    // The error mapping adds nothing to the handler's exception.
    rexa::set_error(REXA_ERROR_INTERRUPTED);
    EXPECT_EQ(pending(), nullptr);
}

TEST_F(Rexa, QuietHandlerLetsTheMatchGoOn)
{
    int calls = 0;
    Ov_XDECREF(_OvSignal_SwapHandler(OvSIG_INT, fn([&calls](OvObject *) -> OvObject * {
                                         calls++;
                                         Ov_RETURN_NONE;
                                     })));
    _OvSignal_Trip(OvSIG_INT);
    EXPECT_EQ(run(alternation_star, text(long_subject())), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rexa::index_of(&state, state.ptr), 20001);
}

TEST_F(Rexa, ShortRunLeavesTheSignalForTheNextCheck)
{
    int calls = 0;
    Ov_XDECREF(_OvSignal_SwapHandler(OvSIG_INT, fn([&calls](OvObject *) -> OvObject * {
                                         calls++;
                                         Ov_RETURN_NONE;
                                     })));
    _OvSignal_Trip(OvSIG_INT);
    // A search of many short runs: each run counts its own instructions.
    std::vector<REXA_CODE> code = {15, 4, 19, 122, 0, 1};  // "[z]", tried at every position
    OvObject *subject = text(std::string(10000, 'a'));
    ASSERT_EQ(rexa::state_init(&state, 0, subject, 0, OV_SSIZE_T_MAX), 0);
    Ov_DECREF(subject);
    state_made = true;
    EXPECT_EQ(rexa::search(&state, code.data()), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(OvErr_CheckSignals(), 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(Rexa, HandlerThatMovesTheSubjectEndsTheMatch)
{
    Bytes *subject = (Bytes *)_OvObject_New(&Bytes_Type);
    std::string s = long_subject();
    subject->data = new std::vector<char>(s.begin(), s.end());
    Ov_XDECREF(_OvSignal_SwapHandler(OvSIG_INT, fn([subject](OvObject *) -> OvObject * {
                                         // Grows the storage far enough to move it.
                                         subject->data->resize(subject->data->size() * 8, 'a');
                                         Ov_RETURN_NONE;
                                     })));
    Ov_INCREF(subject);
    _OvSignal_Trip(OvSIG_INT);
    EXPECT_EQ(run(alternation_star, (OvObject *)subject), REXA_ERROR_INTERRUPTED);
    EXPECT_EQ(error_text(OvExc_RuntimeError), "the subject changed during the match");
    rexa::state_fini(&state);
    state_made = false;
    Ov_XDECREF(_OvSignal_SwapHandler(OvSIG_INT, nullptr));
    Ov_DECREF(subject);
}

TEST_F(Rexa, BufferOfTwiceItsLengthIsReadInSixteenBitUnits)
{
    // A buffer whose length is half its byte count: sq_length answers for the object.
    struct Half {
        static Ov_ssize_t length(OvObject *o) { return bytes_length(o) / 2; }
    };
    static OvSequenceMethods half_sequence = {.sq_length = Half::length};
    static OvTypeObject Half_Type = Bytes_Type;
    Half_Type.tp_name = "half_subject";
    Half_Type.tp_as_sequence = &half_sequence;
    Bytes *subject = (Bytes *)_OvObject_New(&Half_Type);
    subject->data = new std::vector<char>{'\xac', '\x20', 'a', '\0'};  // U+20AC, "a"
    std::vector<REXA_CODE> code = {19, 0x20AC, 19, 97, 1};
    EXPECT_EQ(run(code, (OvObject *)subject), 1);
    EXPECT_EQ(state.charsize, 2);
    EXPECT_EQ(rexa::index_of(&state, state.ptr), 2);
}
