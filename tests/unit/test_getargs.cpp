// Argument parsing: counts, every unit family, nested groups, the compatibility and keyword
// drivers, and the cleanup of blocks and views after a failure.
#include <climits>
#include <cmath>
#include <vector>
#include "excfixture.h"
#include "warnfixture.h"

namespace {

// Exporters of the buffer tests: the old segment slots, the new view slots, several
// segments, and a pinned exporter (a release slot next to the segment slots).
char storage[8] = "abcdefg";
// Shared by the whole program and not cleared between tests, so a test that checks it sets it to 0
// first and then compares the count after its own releases.
int releases = 0;

// The total is optional: the caller may pass a null `len`. The value 7 covers the letters
// "abcdefg" without the terminating NUL and must agree with what the segment functions return.
Ov_ssize_t one_segment(OvObject *, Ov_ssize_t *len)
{
    if (len != nullptr)
        *len = 7;
    return 1;
}
// Reports more than one segment, which is enough for the units that need a single one to refuse
// the object. The total length is not written.
Ov_ssize_t two_segments(OvObject *, Ov_ssize_t *) { return 2; }
// Ignores the index and hands out the same storage each time. It fills both the read and the write
// slot of the tables below, so one exporter serves the "s" units as well as the "w" units.
Ov_ssize_t segment(OvObject *, Ov_ssize_t, void **p)
{
    *p = storage;
    return 7;
}
Ov_ssize_t char_segment(OvObject *, Ov_ssize_t, char **p)
{
    *p = storage;
    return 7;
}
// The 0 before `flags` marks the memory as writable, so a "w*" request succeeds too. The view
// holds a reference to `o`, which the tests see in its reference count.
int get_view(OvObject *o, Ov_buffer *view, int flags)
{
    return OvBuffer_FillInfo(view, o, storage, 7, 0, flags);
}
// Nothing has to be freed, as the view points into static storage. The count alone shows that the
// parser or the test gave the view back through the slot.
void count_release(OvObject *, Ov_buffer *) { releases++; }
void plain_dealloc(OvObject *o) { OvObject_Free(o); }

OvBufferProcs old_procs = {segment, segment, one_segment, char_segment, nullptr, nullptr};
// With the segment slots null, a view of this exporter can only come through `get_view`, and each
// release shows up in `releases`.
OvBufferProcs new_procs = {nullptr, nullptr, nullptr, nullptr, get_view, count_release};
OvBufferProcs multi_procs = {segment, segment, two_segments, char_segment, nullptr, nullptr};
// Segments that look usable, but with a release slot and no way to obtain a view. A unit that
// returns a bare pointer leaves the caller nothing to release, so such units must refuse this
// exporter.
OvBufferProcs pinned_procs = {segment, segment, one_segment, char_segment, nullptr, count_release};

// Members that are not named here are zero. The expansion begins with the type and ends without a
// semicolon, so a use may put `static` in front of it, as the last test does.
#define BUFFER_TYPE(var, name, procs, flags) \
    OvTypeObject var = {                     \
        .ob_refcnt = 1,                      \
        .ob_type = &OvType_Type,             \
        .tp_name = name,                     \
        .tp_basicsize = sizeof(OvObject),    \
        .tp_dealloc = plain_dealloc,         \
        .tp_as_buffer = &procs,              \
        .tp_flags = flags,                   \
    }
BUFFER_TYPE(OldBuf_Type, "oldbuf", old_procs, Ov_TPFLAGS_DEFAULT);
// The view flag goes with the filled `get_view` slot; the other exporters leave both out and are
// reached through their segments.
BUFFER_TYPE(NewBuf_Type, "newbuf", new_procs, Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_NEWBUFFER);
BUFFER_TYPE(MultiBuf_Type, "multibuf", multi_procs, Ov_TPFLAGS_DEFAULT);
BUFFER_TYPE(PinnedBuf_Type, "pinnedbuf", pinned_procs, Ov_TPFLAGS_DEFAULT);

// Fixture that builds arguments and keeps them alive. Each helper registers its new object in
// `made`, so the pointers a parse call stores stay valid until TearDown, even when the argument
// tuple was only a temporary in the call expression.
class GetArgs : public ExcTest {
protected:
    // Holds one reference for each entry. Containers hold further references of their own, so the
    // order in which the entries are dropped does not matter.
    std::vector<OvObject *> made;
    void TearDown() override
    {
        for (OvObject *o : made)
            Ov_DECREF(o);
        // Comes last, so the objects are dropped while whatever the base fixture set up still
        // stands.
        ExcTest::TearDown();
    }
    // Objects owned by the test, released at its end.
    OvObject *own(OvObject *o)
    {
        EXPECT_NE(o, nullptr);
        // Takes over the caller's reference, so only new references may be passed. A borrowed
        // object such as Ov_None goes straight into `args` instead, or TearDown would drop a
        // reference the test never had.
        made.push_back(o);
        return o;
    }
    OvObject *i(Ov_long v) { return own(OvInt_FromLong(v)); }
    OvObject *s(const char *t) { return own(OvString_FromString(t)); }
    // The explicit length lets a string contain NUL bytes: `bytes("a\0b", 3)` keeps three
    // characters where `s` would stop after the first.
    OvObject *bytes(const char *t, Ov_ssize_t n) { return own(OvString_FromStringAndSize(t, n)); }
    OvObject *f(double v) { return own(OvFloat_FromDouble(v)); }
    OvObject *exporter(OvTypeObject *tp) { return own(_OvObject_New(tp)); }
    // A tuple of the given items (references added).
    OvObject *args(std::initializer_list<OvObject *> items)
    {
        OvObject *t = own(OvTuple_New((Ov_ssize_t)items.size()));
        Ov_ssize_t k = 0;
        for (OvObject *o : items) {
            // OvTuple_SET_ITEM takes over a reference, while `made` still owns the one from
            // creation. Without this increment the same reference would be dropped twice, once by
            // the tuple and once by TearDown.
            Ov_INCREF(o);
            OvTuple_SET_ITEM(t, k++, o);
        }
        return t;
    }
    // Unlike the tuple helper this adds no references by hand, since OvList_Append takes its own.
    OvObject *list(std::initializer_list<OvObject *> items)
    {
        OvObject *l = own(OvList_New(0));
        for (OvObject *o : items)
            OvList_Append(l, o);
        return l;
    }
    // An empty list gives an empty dictionary, not a null pointer; tests that want no keywords at
    // all pass nullptr themselves.
    OvObject *kwargs(std::initializer_list<std::pair<const char *, OvObject *>> items)
    {
        OvObject *d = own(OvDict_New());
        for (auto &kv : items)
            OvDict_SetItemString(d, kv.first, kv.second);
        return d;
    }
};

TEST_F(GetArgs, ArgumentCounts)
{
    int a = 0, b = 0;
    // "i|i" needs one argument and allows two, so three are "at most 2" and none is "at least 1".
    // Without the bar both limits are equal and the message says "exactly". The text after ":"
    // names the function; without it the message says "function".
    EXPECT_EQ(OvArg_ParseTuple(args({i(1), i(2), i(3)}), "i|i:f", &a, &b), 0);
    EXPECT_EQ(error(), "TypeError: f() takes at most 2 arguments (3 given)");
    EXPECT_EQ(OvArg_ParseTuple(args({}), "i|i:f", &a, &b), 0);
    EXPECT_EQ(error(), "TypeError: f() takes at least 1 argument (0 given)");
    EXPECT_EQ(OvArg_ParseTuple(args({i(1)}), "ii:f", &a, &b), 0);
    EXPECT_EQ(error(), "TypeError: f() takes exactly 2 arguments (1 given)");
    EXPECT_EQ(OvArg_ParseTuple(args({i(1)}), "ii", &a, &b), 0);
    EXPECT_EQ(error(), "TypeError: function takes exactly 2 arguments (1 given)");
    // Text after ";" replaces the whole message instead of naming a function.
    EXPECT_EQ(OvArg_ParseTuple(args({}), "i;need one", &a), 0);
    EXPECT_EQ(error(), "TypeError: need one");
    // Optional units left over stay untouched; groups and "es" count once.
    a = 7, b = 9;
    // The second unit has no argument, so `b` keeps the 9 set above while `a` changes from 7 to 1.
    EXPECT_EQ(OvArg_ParseTuple(args({i(1)}), "i|i:f", &a, &b), 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 9);
    // Two arguments fit "(ii)|es" only if the group and "es" each count as one. The count check
    // therefore passes and the error comes from the group, which gets the int 1 instead of a
    // sequence. The null buffer pointer is never reached.
    EXPECT_EQ(OvArg_ParseTuple(args({i(1), i(2)}), "(ii)|es:f", &a, &b, "ascii", nullptr), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be 2-item sequence, not int");

    // A wrong container or a malformed format is a mistake of the calling C code, not of the
    // script's arguments, hence SystemError instead of TypeError.
    EXPECT_EQ(OvArg_ParseTuple(i(1), "i", &a), 0);
    EXPECT_EQ(error(), "SystemError: new style getargs format but argument is not a tuple");
    EXPECT_EQ(OvArg_ParseTuple(args({i(1)}), "i!", &a), 0);
    EXPECT_EQ(error(), "SystemError: bad format string: i!");
}

TEST_F(GetArgs, IntegerUnits)
{
    unsigned char b = 0;
    short h = 0;
    unsigned short H = 0;
    int n_i = 0;
    unsigned int I = 0;
    Ov_long l = 0;
    Ov_ulong k = 0;
    Ov_longlong L = 0;
    Ov_ulonglong K = 0;
    Ov_ssize_t n = 0;

    // Each value lies one step outside its range: 0 to 255 for "b", -32768 to 32767 for "h".
    static const struct {
        const char *format;
        Ov_long value;
        const char *error;
    } refused[] = {
        {"b", 256, "OverflowError: unsigned byte integer is greater than maximum"},
        {"b", -1, "OverflowError: unsigned byte integer is less than minimum"},
        {"h", 32768, "OverflowError: signed short integer is greater than maximum"},
        {"h", -32769, "OverflowError: signed short integer is less than minimum"},
    };
    for (const auto &row : refused) {
        // `b` stands in as the output of the "h" rows as well. That works because a refused value
        // is never stored; a row whose value is accepted would need a location of the matching
        // type.
        EXPECT_EQ(OvArg_ParseTuple(args({i(row.value)}), row.format, &b), 0);
        EXPECT_EQ(error(), row.error) << row.format << " " << row.value;
    }
    // The limits themselves are accepted. Both "h" units write to the same variable, so the check
    // below sees the later value, 32767.
    EXPECT_EQ(OvArg_ParseTuple(args({i(255), i(-32768), i(32767)}), "bhh", &b, &h, &h), 1);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(h, 32767);

    // The masking units keep the low bits and never range-check.
    EXPECT_EQ(OvArg_ParseTuple(args({i(256), i(65537), i(-1)}), "BHI", &b, &H, &I), 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(H, 1);
    EXPECT_EQ(I, 4294967295u);

    // 1 << 40 does not fit in 32 bits, so it is made as a long object and needs the full width of
    // Ov_ssize_t to come back unchanged.
    EXPECT_EQ(OvArg_ParseTuple(args({i(-5), i(-6), own(OvLong_FromLongLong(1LL << 40))}), "iln",
                               &n_i, &l, &n),
              1);
    EXPECT_EQ(n_i, -5);
    EXPECT_EQ(l, -6);
    EXPECT_EQ(n, 1LL << 40);

    // `K` is wide enough for each of these units, and nothing is stored because the float is
    // refused first. "k", "K" and "L" are absent since they treat floats differently, as shown
    // further down.
    for (const char *format : {"b", "B", "h", "H", "i", "I", "l", "n"}) {
        EXPECT_EQ(OvArg_ParseTuple(args({f(1.5)}), format, &K), 0);
        EXPECT_EQ(error(), "TypeError: integer argument expected, got float") << format;
    }
    // The conversion's own error stands.
    EXPECT_EQ(OvArg_ParseTuple(args({s("x")}), "i:f", &n_i), 0);
    EXPECT_EQ(error(), "TypeError: an integer is required");

    // The same -1 gives different results by type and unit: "k" keeps 32 bits, and "K" fills all
    // 64 when the value is a long object. The next call gives "K" a plain int and gets only the
    // low 32 bits.
    EXPECT_EQ(OvArg_ParseTuple(args({i(-1), own(OvLong_FromLongLong(-1))}), "kK", &k, &K), 1);
    EXPECT_EQ(k, 4294967295u);
    EXPECT_EQ(K, 18446744073709551615ull);
    EXPECT_EQ(OvArg_ParseTuple(args({i(-1)}), "K", &K), 1);
    EXPECT_EQ(K, 4294967295ull);  // an int is zero-extended
    // These two units check the type themselves, so their error carries the function name and
    // position, unlike the units in the loop above.
    EXPECT_EQ(OvArg_ParseTuple(args({f(1.0)}), "k:f", &k), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be an integer, not float");
    EXPECT_EQ(OvArg_ParseTuple(args({f(1.0)}), "K:f", &K), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be an integer, not float");

    EXPECT_EQ(OvArg_ParseTuple(args({own(OvLong_FromLongLong(-(1LL << 62)))}), "L", &L), 1);
    EXPECT_EQ(L, -(1LL << 62));
    EXPECT_EQ(OvArg_ParseTuple(args({i(-3)}), "L", &L), 1);
    EXPECT_EQ(L, -3);
    // A float is truncated after a deprecation warning; as an error, the unit fails.
    {
        // Lives in its own block, so the capture and the changed warning action are confined to
        // the float cases.
        warnfix::Capture warnings(interp);
        EXPECT_EQ(OvArg_ParseTuple(args({f(1.5)}), "L", &L), 1);
        EXPECT_EQ(L, 1);
        EXPECT_EQ(warnings.take(),
                  "sys:1: DeprecationWarning: integer argument expected, got float\n");
        // From here the same warning is raised as an exception. `L` is set to 7 first, so an
        // unchanged 7 afterwards proves that the failed unit stored nothing.
        warnings.set_action("error");
        L = 7;
        EXPECT_EQ(OvArg_ParseTuple(args({f(2.5)}), "L", &L), 0);
        EXPECT_EQ(L, 7);
        EXPECT_EQ(OvErr_ExceptionMatches(OvExc_DeprecationWarning), 1);
        // OvErr_ExceptionMatches only looks at the pending exception, so it has to be cleared by
        // hand before the test ends.
        OvErr_Clear();
    }
}

TEST_F(GetArgs, ScalarUnits)
{
    float fv = 0;
    double dv = 0;
    char c = 0;
    // The int 3 is accepted by "d" and becomes 3.0. The "f" result is compared with 0.1f because
    // the double 0.1 loses precision when it is narrowed.
    EXPECT_EQ(OvArg_ParseTuple(args({f(0.1), i(3), s("q")}), "fdc", &fv, &dv, &c), 1);
    EXPECT_EQ(fv, 0.1f);
    EXPECT_EQ(dv, 3.0);
    EXPECT_EQ(c, 'q');
    EXPECT_EQ(OvArg_ParseTuple(args({s("ab")}), "c:f", &c), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be char, not str");
    // Only the exception type is checked, since the message comes from the float conversion and
    // not from the parser.
    EXPECT_EQ(OvArg_ParseTuple(args({own(OvList_New(0))}), "d", &dv), 0);
    EXPECT_EQ(take().type, OvExc_TypeError);
    // Complex numbers: complex values as they are, other numbers as their float value.
    Ov_complex z[3] = {};
    OvObject *cz = own(OvComplex_FromDoubles(1.5, -2.0));
    EXPECT_EQ(OvArg_ParseTuple(args({cz, f(0.25), i(7)}), "DDD", &z[0], &z[1], &z[2]), 1);
    EXPECT_EQ(z[0].real, 1.5);
    EXPECT_EQ(z[0].imag, -2.0);
    EXPECT_EQ(z[1].real, 0.25);
    EXPECT_EQ(z[1].imag, 0.0);
    EXPECT_EQ(z[2].real, 7.0);
    // The conversions' own errors stand; output already written keeps its value.
    z[0] = Ov_complex{9.0, 9.0};
    // The text "1j" is not parsed as a number; "D" converts numeric objects only. The 9.0 set
    // above shows that the output was left alone.
    EXPECT_EQ(OvArg_ParseTuple(args({s("1j")}), "D:f", &z[0]), 0);
    EXPECT_EQ(take().type, OvExc_TypeError);
    EXPECT_EQ(z[0].real, 9.0);
    EXPECT_EQ(OvArg_ParseTuple(args({cz}), "d:f", &dv), 0);
    EXPECT_EQ(take().type, OvExc_TypeError);
    // Single precision: the double is narrowed.
    EXPECT_EQ(OvArg_ParseTuple(args({f(1e300)}), "f", &fv), 1);
    EXPECT_TRUE(std::isinf(fv));
    // An unknown unit letter is reported with the position of the argument it would have taken.
    // The keyword driver reports the same mistake as a RuntimeError.
    EXPECT_EQ(OvArg_ParseTuple(args({i(1)}), "Q:f", &dv), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 (impossible<bad format char>)");
}

TEST_F(GetArgs, TextUnits)
{
    const char *p = nullptr;
    int len = -1;
    Ov_ssize_t slen = -1;
    // "s" returns a pointer without a length, so an embedded NUL would silently cut the text
    // short. It is refused here, while "s#" below accepts the same string with length 3.
    EXPECT_EQ(OvArg_ParseTuple(args({bytes("a\0b", 3)}), "s:f", &p), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be string without null bytes, not str");
    EXPECT_EQ(OvArg_ParseTuple(args({i(3)}), "s:f", &p), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be string, not int");
    // The text after ";" also replaces conversion messages, not just the count errors.
    EXPECT_EQ(OvArg_ParseTuple(args({i(3)}), "s;bad!", &p), 0);
    EXPECT_EQ(error(), "TypeError: bad!");
    EXPECT_EQ(OvArg_ParseTuple(args({i(3)}), "z:f", &p), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be string or None, not int");
    EXPECT_EQ(OvArg_ParseTuple(args({Ov_None}), "s:f", &p), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be string, not None");
    EXPECT_EQ(OvArg_ParseTuple(args({bytes("a\0b", 3)}), "z:f", &p), 0);
    EXPECT_EQ(error(),
              "TypeError: f() argument 1 must be string without null bytes or None, not str");

    OvObject *text = s("hello");
    EXPECT_EQ(OvArg_ParseTuple(args({text}), "s", &p), 1);
    // No copy is made: the pointer leads into the string object itself and is valid only while
    // that object lives. Here the fixture holds it.
    EXPECT_EQ(p, OvString_AS_STRING(text));
    EXPECT_EQ(OvArg_ParseTuple(args({Ov_None}), "z", &p), 1);
    EXPECT_EQ(p, nullptr);

    // "#" lengths: an int, or an Ov_ssize_t under the size flag; NUL bytes allowed.
    EXPECT_EQ(OvArg_ParseTuple(args({bytes("a\0b", 3)}), "s#", &p, &len), 1);
    EXPECT_EQ(len, 3);
    // The width of the length variable must match the entry point: an int for the plain one, an
    // Ov_ssize_t for this one. The parser cannot check this, because the locations arrive as
    // variable arguments.
    EXPECT_EQ(_OvArg_ParseTuple_SizeT(args({text}), "s#", &p, &slen), 1);
    EXPECT_EQ(slen, 5);
    // A non-null start value makes the null check below meaningful; `len` likewise still holds 3
    // from the call before last and must become 0.
    p = "x";
    EXPECT_EQ(OvArg_ParseTuple(args({Ov_None}), "z#", &p, &len), 1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(len, 0);
    // Other objects give their single read-only segment.
    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&OldBuf_Type)}), "s#", &p, &len), 1);
    EXPECT_EQ(p, storage);
    EXPECT_EQ(len, 7);
    // One pointer and one length can describe only one block, so an object with two segments is
    // refused.
    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&MultiBuf_Type)}), "s#:f", &p, &len), 0);
    EXPECT_EQ(error(),
              "TypeError: f() argument 1 must be string or single-segment read-only buffer, not "
              "multibuf");
    // Refused because of its release slot, although its segment functions would work: a pointer
    // and a length give the caller no way to signal that it is done.
    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&PinnedBuf_Type)}), "z#:f", &p, &len), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be string or read-only buffer, not pinnedbuf");
    EXPECT_EQ(OvArg_ParseTuple(args({i(1)}), "s#:f", &p, &len), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be string or read-only buffer, not int");

    OvObject *so = nullptr;
    EXPECT_EQ(OvArg_ParseTuple(args({text}), "S", &so), 1);
    // The very same object comes back, and the test does not release it: "S" lends the reference
    // held by the argument.
    EXPECT_EQ(so, text);
    EXPECT_EQ(OvArg_ParseTuple(args({i(1)}), "S:f", &so), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be string, not int");
    const Ov_UCS2 *u = nullptr;
    EXPECT_EQ(OvArg_ParseTuple(args({text}), "u:f", &u), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be unicode, not str");
    // The odd wording arises because the unit's text is placed after "must be" in a fixed
    // sentence. The expected string has to repeat it exactly.
    EXPECT_EQ(OvArg_ParseTuple(args({text}), "u#:f", &u, &len), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be cannot convert raw buffers, not str");
    EXPECT_EQ(OvArg_ParseTuple(args({text}), "U:f", &so), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be unicode, not str");
}

TEST_F(GetArgs, CharacterBufferUnit)
{
    char *p = nullptr;
    int len = 0;
    // Goes through the character slot, here `char_segment`, and not through the general read slot
    // that "s#" uses.
    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&OldBuf_Type)}), "t#", &p, &len), 1);
    EXPECT_EQ(p, storage);
    EXPECT_EQ(len, 7);
    // "t" is valid only together with "#". Even a proper string fails without it, and the
    // complaint about the format is reported like an argument error.
    EXPECT_EQ(OvArg_ParseTuple(args({s("abc")}), "t:f", &p), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be invalid use of 't' format character, not str");
    EXPECT_EQ(OvArg_ParseTuple(args({i(1)}), "t#:f", &p, &len), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be string or read-only character buffer, not int");
    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&MultiBuf_Type)}), "t#:f", &p, &len), 0);
    EXPECT_EQ(error(),
              "TypeError: f() argument 1 must be string or single-segment read-only buffer, not "
              "multibuf");
    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&PinnedBuf_Type)}), "t#:f", &p, &len), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be string or pinned buffer, not pinnedbuf");
}

TEST_F(GetArgs, Views)
{
    OvObject *text = s("view me");
    Ov_buffer a, b;
    // None gives "z*" an empty view with no owner: null object, null pointer, length 0. It is
    // still a valid view that may be passed to OvBuffer_Release.
    EXPECT_EQ(OvArg_ParseTuple(args({text, Ov_None}), "s*z*", &a, &b), 1);
    EXPECT_EQ(a.obj, text);
    EXPECT_EQ(a.buf, OvString_AS_STRING(text));
    EXPECT_EQ(a.len, 7);
    EXPECT_EQ(a.readonly, 1);
    EXPECT_EQ(a.itemsize, 1);
    EXPECT_EQ(a.ndim, 1);
    EXPECT_EQ(a.format, nullptr);
    EXPECT_EQ(b.obj, nullptr);
    EXPECT_EQ(b.buf, nullptr);
    EXPECT_EQ(b.len, 0);
    EXPECT_EQ(b.readonly, 1);
    // Read while view `a` still holds its reference, so after the release the count must be
    // exactly one lower. The second release finds no owner left and must not lower it again.
    Ov_ssize_t before = Ov_REFCNT(text);
    OvBuffer_Release(&a);
    OvBuffer_Release(&a);  // harmless twice
    OvBuffer_Release(&b);
    EXPECT_EQ(Ov_REFCNT(text), before - 1);

    // An exporter with the view slots; one with segments only gets a view over them.
    OvObject *nb = exporter(&NewBuf_Type);
    OvObject *ob = exporter(&OldBuf_Type);
    releases = 0;
    // `nb` fills its view through `get_view`, while `ob` gets one built over its read segment.
    // Both views hold a reference, but only `nb` has a release slot, so `releases` ends at 1 after
    // two releases.
    EXPECT_EQ(OvArg_ParseTuple(args({nb, ob}), "s*s*", &a, &b), 1);
    EXPECT_EQ(a.obj, nb);
    EXPECT_EQ(a.buf, storage);
    EXPECT_EQ(b.obj, ob);
    EXPECT_EQ(b.buf, storage);
    EXPECT_EQ(b.len, 7);
    EXPECT_EQ(b.readonly, 1);
    EXPECT_EQ(Ov_REFCNT(nb), 3);  // the test, the argument tuple and the view
    OvBuffer_Release(&a);
    OvBuffer_Release(&b);
    EXPECT_EQ(releases, 1);
    // The argument tuple is kept by the fixture until the end of the test, so two references
    // remain: the test's own and the tuple's.
    EXPECT_EQ(Ov_REFCNT(nb), 2);
    EXPECT_EQ(Ov_REFCNT(ob), 2);

    EXPECT_EQ(OvArg_ParseTuple(args({i(1)}), "s*:f", &a), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be string or buffer, not int");
    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&MultiBuf_Type)}), "s*:f", &a), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be convertible to a buffer, not multibuf");
}

// A failure in a later unit releases the views made for the earlier ones.
TEST_F(GetArgs, FailureReleasesEarlierViews)
{
    OvObject *one = s("one");
    OvObject *nb = exporter(&NewBuf_Type);
    // The tuple is built before the counts are read, as it adds a reference to each item. Any
    // difference after the call is then the parser's doing.
    OvObject *call = args({one, nb, s("x")});
    Ov_ssize_t one_refs = Ov_REFCNT(one), nb_refs = Ov_REFCNT(nb);
    releases = 0;
    Ov_buffer a, b;
    int n = 0;
    // The first two units succeed and make views; "i" then fails on the string "x". The caller
    // must not release `a` and `b` after a failed call, since the parser has already done so.
    EXPECT_EQ(OvArg_ParseTuple(call, "s*s*i", &a, &b, &n), 0);
    EXPECT_EQ(error(), "TypeError: an integer is required");
    EXPECT_EQ(Ov_REFCNT(one), one_refs);
    EXPECT_EQ(Ov_REFCNT(nb), nb_refs);
    EXPECT_EQ(releases, 1);

    // Blocks made by "et" are freed the same way (the leak checker would notice).
    char *block = nullptr;
    // The block for "abc" is allocated before "i" fails. The test does not free it: after a
    // failure it belongs to the parser, which has already given it back.
    EXPECT_EQ(OvArg_ParseTuple(args({s("abc"), s("x")}), "eti", "ascii", &block, &n), 0);
    EXPECT_EQ(error(), "TypeError: an integer is required");
}

TEST_F(GetArgs, WritableUnits)
{
    void *p = nullptr;
    int len = 0;
    Ov_buffer view;
    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&OldBuf_Type)}), "w", &p), 1);
    EXPECT_EQ(p, storage);
    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&OldBuf_Type)}), "w#", &p, &len), 1);
    EXPECT_EQ(len, 7);
    OvObject *ob = exporter(&OldBuf_Type);
    // The same exporter gives a read-only view for "s*" and a writable one here: `readonly`
    // follows the unit that asked, not just the object.
    EXPECT_EQ(OvArg_ParseTuple(args({ob}), "w*", &view), 1);
    EXPECT_EQ(view.obj, ob);
    EXPECT_EQ(view.readonly, 0);
    EXPECT_EQ(view.len, 7);
    OvBuffer_Release(&view);
    releases = 0;
    OvObject *nb = exporter(&NewBuf_Type);
    // This time the view comes from `get_view`, so the release has to be counted; the view built
    // over segments above had no slot to call.
    EXPECT_EQ(OvArg_ParseTuple(args({nb}), "w*", &view), 1);
    EXPECT_EQ(view.obj, nb);
    OvBuffer_Release(&view);
    EXPECT_EQ(releases, 1);

    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&PinnedBuf_Type)}), "w:f", &p), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be pinned buffer, not pinnedbuf");
    // Strings do fill the write slot, but with a function that raises. The parser keeps that
    // error, so there is no "f() argument 1" prefix.
    EXPECT_EQ(OvArg_ParseTuple(args({s("abc")}), "w:f", &p), 0);
    EXPECT_EQ(error(), "TypeError: Cannot use string as modifiable buffer");  // the slot's own
    EXPECT_EQ(OvArg_ParseTuple(args({i(1)}), "w:f", &p), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be read-write buffer, not int");
    // The segment count decides here: the write slot itself would have delivered the storage.
    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&MultiBuf_Type)}), "w#:f", &p, &len), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be single-segment read-write buffer, not multibuf");
}

TEST_F(GetArgs, EncodedUnits)
{
    char small[4], fits[5];
    char *buf = small;
    // With "#" and a non-null buffer the length is input and output: the capacity on entry, the
    // encoded length on return. The terminating NUL needs a place too, so a capacity of 4 leaves
    // room for 3 characters and "abcd" is refused.
    int len = sizeof(small);
    EXPECT_EQ(OvArg_ParseTuple(args({s("abcd")}), "et#", "ascii", &buf, &len), 0);
    EXPECT_EQ(error(), "TypeError: encoded string too long (4, maximum length 3)");
    buf = fits;
    Ov_ssize_t slen = sizeof(fits);
    // Five bytes hold "abcd" and its NUL. On return `slen` has gone from the capacity 5 to the
    // length 4.
    EXPECT_EQ(_OvArg_ParseTuple_SizeT(args({s("abcd")}), "et#", "ascii", &buf, &slen), 1);
    EXPECT_EQ(slen, 4);
    EXPECT_STREQ(fits, "abcd");

    // A null buffer pointer gets a new block that the caller frees; NUL bytes pass with "#".
    buf = nullptr;
    // The null buffer pointer asks for allocation, so the old value of `len` is not a capacity
    // here. The encoding may be null as well.
    EXPECT_EQ(OvArg_ParseTuple(args({bytes("a\0b", 3)}), "et#", nullptr, &buf, &len), 1);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 3);
    // Compares four bytes for a length of 3, which shows that the new block is NUL-terminated
    // beyond its reported length.
    EXPECT_EQ(memcmp(buf, "a\0b", 4), 0);
    OvMem_Free(buf);
    buf = nullptr;
    EXPECT_EQ(OvArg_ParseTuple(args({s("xyz")}), "et", "ascii", &buf), 1);
    EXPECT_STREQ(buf, "xyz");
    OvMem_Free(buf);

    EXPECT_EQ(OvArg_ParseTuple(args({bytes("a\0b", 3)}), "et:f", "ascii", &buf), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be encoded string without null bytes, not str");
    // A null location is reported as an error and not written through. The two calls check the
    // buffer pointer and the length pointer separately.
    EXPECT_EQ(OvArg_ParseTuple(args({s("abc")}), "et:f", "ascii", nullptr), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 (buffer is NULL)");
    EXPECT_EQ(OvArg_ParseTuple(args({s("abc")}), "et#:f", "ascii", &buf, nullptr), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 (buffer_len is NULL)");
    // "e" must be followed by "s" or "t"; any other letter is an error in the format, though it is
    // reported as one of the argument.
    EXPECT_EQ(OvArg_ParseTuple(args({s("abc")}), "ex:f", "ascii", &buf), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 (unknown parser marker combination)");
}

// Refuses without setting an exception, which leaves the parser to supply the "(unspecified)"
// message. The factor 10 shows that the converter's own result arrives: 4 becomes 40. `out` must
// point to an Ov_long, and the type check must come first because OvInt_AS_LONG does no checking.
int to_int_converter(OvObject *o, void *out)
{
    if (!OvInt_Check(o))
        return 0;
    *(Ov_long *)out = OvInt_AS_LONG(o) * 10;
    return 1;
}
// The other way to refuse: the exception is already set, so the parser must pass it on unchanged.
int raising_converter(OvObject *, void *)
{
    OvErr_SetString(OvExc_ValueError, "converter says no");
    return 0;
}

TEST_F(GetArgs, ObjectUnits)
{
    OvObject *o = nullptr;
    Ov_long v = 0;
    OvObject *x = i(4);
    EXPECT_EQ(OvArg_ParseTuple(args({x}), "O", &o), 1);
    EXPECT_EQ(o, x);
    // The extra parameter comes before the output location: a type for "O!", a function for "O&"
    // and "O?".
    EXPECT_EQ(OvArg_ParseTuple(args({x}), "O!", &OvInt_Type, &o), 1);
    EXPECT_EQ(OvArg_ParseTuple(args({x}), "O!:f", &OvString_Type, &o), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be str, not int");
    EXPECT_EQ(OvArg_ParseTuple(args({x}), "O&", to_int_converter, &v), 1);
    EXPECT_EQ(v, 40);
    EXPECT_EQ(OvArg_ParseTuple(args({s("no")}), "O&:f", to_int_converter, &v), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 (unspecified)");
    EXPECT_EQ(OvArg_ParseTuple(args({x}), "O&:f", raising_converter, &v), 0);
    EXPECT_EQ(error(), "ValueError: converter says no");
    o = nullptr;
    // "O?" stores the object itself if the predicate accepts it. The predicate sets no exception,
    // so the message is the general one; without a name in the format it starts at "argument 1".
    EXPECT_EQ(OvArg_ParseTuple(args({x}), "O?", OvSequence_Check, &o), 0);
    EXPECT_EQ(error(), "TypeError: argument 1 (unspecified)");
    EXPECT_EQ(OvArg_ParseTuple(args({s("seq")}), "O?", OvSequence_Check, &o), 1);
    EXPECT_NE(o, nullptr);
}

TEST_F(GetArgs, NestedGroups)
{
    const char *a = nullptr, *b = nullptr;
    int n = 0, m = 0;
    // Arguments are numbered from 1 but items inside a group from 0: in ("a", 3) the int is the
    // second item and is reported as item 1.
    EXPECT_EQ(OvArg_ParseTuple(args({args({s("a"), i(3)})}), "(ss):f", &a, &b), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1, item 1 must be string, not int");
    EXPECT_EQ(OvArg_ParseTuple(args({list({s("a"), s("b"), s("c")})}), "(ss):f", &a, &b), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be sequence of length 2, not 3");
    // A string of two characters is a sequence of length 2, yet it is refused as a group;
    // otherwise "ab" would silently be split into "a" and "b".
    EXPECT_EQ(OvArg_ParseTuple(args({s("ab")}), "(ss):f", &a, &b), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be 2-item sequence, not str");
    EXPECT_EQ(OvArg_ParseTuple(args({Ov_None}), "(ss):f", &a, &b), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 1 must be 2-item sequence, not None");

    EXPECT_EQ(OvArg_ParseTuple(args({list({s("a"), s("b")})}), "(ss)", &a, &b), 1);
    EXPECT_STREQ(a, "a");
    EXPECT_STREQ(b, "b");
    // Deeper groups record every index on the way down.
    OvObject *deep = args({i(1), list({i(2), i(3)})});
    // `deep` is argument 2, the list is its item 1, and the int 3 is item 1 of that list, where
    // "s" wants a string. Values stored before the failure are not of interest, so `n` is used
    // three times.
    EXPECT_EQ(OvArg_ParseTuple(args({i(0), deep}), "i(i(is)):g", &n, &n, &n, &a), 0);
    EXPECT_EQ(error(), "TypeError: g() argument 2, item 1, item 1 must be string, not int");
    OvObject *fine = args({i(1), list({i(2), i(3)})});
    // The inner units both write to `m`, first 2 and then 3. The last value shows that the group
    // was read to its end.
    EXPECT_EQ(OvArg_ParseTuple(args({fine}), "(i(ii))", &n, &m, &m), 1);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(OvArg_ParseTuple(args({args({s("a"), args({s("b"), i(3)})})}), "(s(ss)):h", &a, &a, &b),
              0);
    EXPECT_EQ(error(), "TypeError: h() argument 1, item 1, item 1 must be string, not int");
}

TEST_F(GetArgs, CompatibilityMode)
{
    int n = 0;
    const char *a = nullptr;
    // In this mode a null object means that no argument was given, which suits an empty format. An
    // object with an empty format, or a null one with a unit, is an error.
    EXPECT_EQ(OvArg_Parse(nullptr, ":f"), 1);
    EXPECT_EQ(OvArg_Parse(i(1), ":f"), 0);
    EXPECT_EQ(error(), "TypeError: f() takes no arguments");
    EXPECT_EQ(OvArg_Parse(i(1), ""), 0);
    EXPECT_EQ(error(), "TypeError: function takes no arguments");
    EXPECT_EQ(OvArg_Parse(nullptr, "i:f", &n), 0);
    EXPECT_EQ(error(), "TypeError: f() takes at least one argument");
    // There is only one object, so the format may have only one unit or group at the top, and
    // optional units make no sense.
    EXPECT_EQ(OvArg_Parse(i(1), "ii", &n, &n), 0);
    EXPECT_EQ(error(), "SystemError: old style getargs format uses new features");
    EXPECT_EQ(OvArg_Parse(i(1), "|i", &n), 0);
    EXPECT_EQ(error(), "SystemError: old style getargs format uses new features");

    EXPECT_EQ(OvArg_Parse(i(9), "i", &n), 1);
    EXPECT_EQ(n, 9);
    // The whole object is the one unit or group; positions come from the level record.
    EXPECT_EQ(OvArg_Parse(args({i(1), s("a")}), "(is)", &n, &a), 1);
    EXPECT_STREQ(a, "a");
    // The object itself is the argument, so no position is printed. For the group in the next call
    // its items count as the arguments, numbered from 1: the int 2 is argument 2.
    EXPECT_EQ(OvArg_Parse(i(3), "s:f", &a), 0);
    EXPECT_EQ(error(), "TypeError: f() argument must be string, not int");
    EXPECT_EQ(OvArg_Parse(args({i(1), i(2)}), "(is):f", &n, &a), 0);
    EXPECT_EQ(error(), "TypeError: f() argument 2 must be string, not int");
}

TEST_F(GetArgs, Keywords)
{
    // The keyword list has the type `char *[]`, which string literals do not convert to, so the
    // names are writable arrays. The list must end with a null pointer.
    static char name_a[] = "a", name_b[] = "b";
    char *names[] = {name_a, name_b, nullptr};
    OvObject *x = nullptr, *y = nullptr;
    OvObject *one = i(1), *two = i(2);

    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({one}), kwargs({{"a", two}}), "O|O:f", names, &x,
                                          &y),
              0);
    EXPECT_EQ(error(), "TypeError: Argument given by name ('a') and position (1)");
    // The unknown name 'c' is not what gets reported: the missing required argument is found
    // first. The next call supplies it, and only then does 'c' cause the error.
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({}), kwargs({{"c", one}}), "O|O:f", names, &x, &y),
              0);
    EXPECT_EQ(error(), "TypeError: Required argument 'a' (pos 1) not found");
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({one}), kwargs({{"c", two}}), "O|O:f", names, &x,
                                          &y),
              0);
    EXPECT_EQ(error(), "TypeError: 'c' is an invalid keyword argument for this function");
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({one, two, one}), nullptr, "O|O:f", names, &x, &y),
              0);
    EXPECT_EQ(error(), "TypeError: f() takes at most 2 arguments (3 given)");
    // 'b' is given by position and by name, but the total is checked first: two positional and one
    // keyword make 3, more than the 2 allowed.
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({one, two}), kwargs({{"b", one}}), "O|O", names, &x,
                                          &y),
              0);
    EXPECT_EQ(error(), "TypeError: function takes at most 2 arguments (3 given)");

    // Values are matched by name, so the order in the dictionary does not matter: 'a' goes to `x`
    // and 'b' to `y`.
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({}), kwargs({{"b", two}, {"a", one}}), "O|O:f",
                                          names, &x, &y),
              1);
    EXPECT_EQ(x, one);
    EXPECT_EQ(y, two);
    y = nullptr;
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({one}), kwargs({}), "O|O:f", names, &x, &y), 1);
    EXPECT_EQ(y, nullptr);  // optional and absent: untouched

    // A value converted from a keyword reports its position.
    int n = 0;
    const char *t = nullptr;
    // 'b' is the second name in the list, so its value is reported as argument 2 although only one
    // argument was positional.
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({one}), kwargs({{"b", i(3)}}), "i|s:f", names, &n,
                                          &t),
              0);
    EXPECT_EQ(error(), "TypeError: f() argument 2 must be string, not int");
}

TEST_F(GetArgs, KeywordSkipsAndMisuse)
{
    static char name_a[] = "a", name_b[] = "b", name_c[] = "c", name_d[] = "d";
    char *names3[] = {name_a, name_b, name_c, nullptr};
    OvObject *one = i(1), *three = i(3);

    // Units without a value are skipped while keywords remain: their locations stay as they
    // were, the later ones are filled.
    int a = 0, b = -1, c = 0;
    // 'b' has no value, but the parser still has to step over `&b` among the variable arguments;
    // otherwise the 3 for 'c' would land in the wrong variable.
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({one}), kwargs({{"c", three}}), "i|ii:f", names3,
                                          &a, &b, &c),
              1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, 3);
    // Every unit family can be skipped.
    char *names[] = {name_a, name_b, name_c, name_d, nullptr};
    OvObject *o = nullptr;
    const char *t = nullptr;
    int len = 0;
    Ov_buffer view;
    char *enc = nullptr;
    // The four names stand for the group, "s#", "z*" and "i". The first three are skipped with all
    // their locations, five in total, before 'd' reaches `c`. `view` is never filled, so there is
    // nothing to release.
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({}), kwargs({{"d", one}}), "|(is)s#z*i:f", names,
                                          &a, &t, &t, &len, &view, &c),
              1);
    EXPECT_EQ(c, 1);
    char *names2[] = {name_a, name_b, name_c, nullptr};
    // Skipping also covers the parameters that are not outputs: the type for "O!" and the encoding
    // for "et#". `o` is passed twice, but only the last unit has a value. No block is allocated,
    // so `enc` needs no freeing.
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({}), kwargs({{"c", one}}), "|O!et#O:f", names2,
                                          &OvInt_Type, &o, "ascii", &enc, &len, &o),
              1);
    EXPECT_EQ(o, one);
    // The parser cannot tell how many locations an unknown unit takes, so it cannot skip it and
    // gives up, quoting the rest of the format from that unit on.
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({}), kwargs({{"b", one}}), "|QO:f", names2, &o, &o),
              0);
    EXPECT_EQ(error(), "RuntimeError: impossible<bad format char>: 'QO:f'");

    // The name list and the format must describe the same number of units. Here three names meet
    // one unit; below one name meets two, and the message quotes the part of the format without a
    // name.
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({one}), nullptr, "i:f", names3, &a), 0);
    EXPECT_EQ(error(), "RuntimeError: More keyword list entries (3) than format specifiers (1)");
    char *names1[] = {name_a, nullptr};
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({one}), nullptr, "ii:f", names1, &a, &b), 0);
    EXPECT_EQ(error(),
              "RuntimeError: more argument specifiers than keyword list entries (remaining "
              "format:'i:f')");

    // Built by hand because `kwargs` can only make string keys, and this case needs an int key.
    OvObject *odd = own(OvDict_New());
    OvDict_SetItem(odd, one, one);
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({}), odd, "|i:f", names1, &a), 0);
    EXPECT_EQ(error(), "TypeError: keywords must be strings");

    EXPECT_EQ(OvArg_ParseTupleAndKeywords(one, nullptr, "i", names1, &a), 0);
    // Only the beginning of the message is compared; the rest is left open. The calls here pass a
    // non-tuple, a non-dictionary and a null name list in turn.
    EXPECT_EQ(error().find("SystemError: Orvane\\getargs:"), 0u);
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({one}), one, "i", names1, &a), 0);
    EXPECT_EQ(take().type, OvExc_SystemError);
    EXPECT_EQ(OvArg_ParseTupleAndKeywords(args({one}), nullptr, "i", nullptr, &a), 0);
    EXPECT_EQ(take().type, OvExc_SystemError);
}

TEST_F(GetArgs, NoKeywords)
{
    // Both a null pointer and an empty dictionary mean that no keywords were given. Anything that
    // is not a dictionary is an internal error, not a TypeError.
    EXPECT_EQ(_OvArg_NoKeywords("f", nullptr), 1);
    EXPECT_EQ(_OvArg_NoKeywords("f", kwargs({})), 1);
    EXPECT_EQ(_OvArg_NoKeywords("f", kwargs({{"a", i(1)}})), 0);
    EXPECT_EQ(error(), "TypeError: f does not take keyword arguments");
    EXPECT_EQ(_OvArg_NoKeywords("f", i(1)), 0);
    EXPECT_EQ(take().type, OvExc_SystemError);
}

TEST_F(GetArgs, SizeOverflowForIntLengths)
{
    // A length beyond the int range only fits with the size flag.
    static char big_storage[1];
    struct Big {
        static Ov_ssize_t segs(OvObject *, Ov_ssize_t *) { return 1; }
        static Ov_ssize_t seg(OvObject *, Ov_ssize_t, void **p)
        {
            *p = big_storage;
            // The cast comes before the addition, so the sum is formed in the wider type:
            // 2147483647 + 1 = 2147483648. Added as plain ints it would overflow.
            return (Ov_ssize_t)INT_MAX + 1;
        }
    };
    static OvBufferProcs procs = {Big::seg, Big::seg, Big::segs, nullptr, nullptr, nullptr};
    // Static because the exporter objects are released in TearDown, after the test body has
    // returned; their deallocation still needs the type and its slot table.
    static BUFFER_TYPE(BigBuf_Type, "bigbuf", procs, Ov_TPFLAGS_DEFAULT);
    const char *p;
    int len;
    Ov_ssize_t slen;
    // The length does not fit in the int that `len` points to, so the call fails instead of
    // storing a cut-off value. The same object passes below, where the location is an Ov_ssize_t.
    EXPECT_EQ(OvArg_ParseTuple(args({exporter(&BigBuf_Type)}), "s#", &p, &len), 0);
    EXPECT_EQ(error(), "OverflowError: size does not fit in an int");
    EXPECT_EQ(_OvArg_ParseTuple_SizeT(args({exporter(&BigBuf_Type)}), "s#", &p, &slen), 1);
    EXPECT_EQ(slen, (Ov_ssize_t)INT_MAX + 1);
}

}  // namespace
