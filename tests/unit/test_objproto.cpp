// The generic object protocol: repr, str and printing; three-way and rich comparison with
// the default order; hashing; attribute access through descriptors and instance dicts;
// truth, coercion, callability and dir; None and NotImplemented; the start-up readying
// table; the repr guard; the sequence iterator and the sequence check.
#include "typefixture.h"
#include "warnfixture.h"
#include "internal/object.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>
#include <utility>
#include <string>
#include <vector>

using namespace typefix;

namespace {

// Adds nothing to the shared fixture. The globals that steer the slots below are not reset between
// tests, so each test sets the ones it depends on before using them.
class ObjProto : public OvTest {};

// ---- Fixture types ----

void free_dealloc(OvObject *o) { OvObject_Free(o); }

// Supplies a deallocator only where the type has none, so a type with its own keeps it. Many
// fixture types are used without being readied and would otherwise have an empty slot when their
// instance is released.
OvObject *new_plain(OvTypeObject *t)
{
    if (t->tp_dealloc == nullptr)
        t->tp_dealloc = free_dealloc;
    return _OvObject_New(t);
}

// Borrows its argument. A null or non-string result is reported as a test failure, and null also
// gives a marker text, so the caller's comparison fails instead of crashing. The explicit length
// keeps any NUL bytes inside the text.
std::string str_of(OvObject *s)
{
    EXPECT_NE(s, nullptr);
    if (s == nullptr)
        return "<null>";
    EXPECT_TRUE(OvString_Check(s));
    return std::string(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
}

// Takes a new str reference and answers its text.
std::string take_str(OvObject *s)
{
    // The text is copied out before the release, which may free the string.
    std::string r = str_of(s);
    Ov_XDECREF(s);
    return r;
}

// Gives 16 upper-case digits padded with zeros, so 0x120 becomes "0000000000000120". The "0x" is
// left to the caller because the text for a dying object has none.
std::string hex16(const void *p)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%016llX", (unsigned long long)(uintptr_t)p);
    return buf;
}

// A well-formed object of the wrong type, for checking that the callers of the slot reject it.
OvObject *repr_gives_int(OvObject *) { return OvInt_FromLong(5); }
OvObject *repr_gives_r(OvObject *) { return OvString_FromString("R"); }
OvObject *str_gives_s(OvObject *) { return OvString_FromString("S"); }
// Never returns by itself: only the recursion guard in OvObject_Repr ends the chain.
OvObject *repr_recurses(OvObject *self) { return OvObject_Repr(self); }

// A memory stream and the text written to it.
struct MemStream {
    // buf and len must be declared before f. Members are initialised in this order, and the stream
    // opened for f writes through the addresses of both.
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    std::string text()
    {
        // The stream brings buf and len up to date only on a flush or close, so reading them
        // without this could give old text.
        fflush(f);
        return std::string(buf, len);
    }
    ~MemStream()
    {
        // Closing comes first, since the stream may still write to the buffer and move it. The
        // buffer belongs to the caller and is freed afterwards.
        fclose(f);
        free(buf);
    }
};

}  // namespace

// ---- repr and str ----

TEST_F(ObjProto, ReprWithoutSlotShowsTypeNameAndAddress)
{
    // The type is static because it has to outlive its instances, and local so that slots set here
    // cannot affect another test.
    static OvTypeObject T = static_type("thing");
    OvObject *o = new_plain(&T);
    EXPECT_EQ(take_str(OvObject_Repr(o)), "<thing object at 0x" + hex16(o) + ">");
    // str falls back to repr.
    EXPECT_EQ(take_str(OvObject_Str(o)), "<thing object at 0x" + hex16(o) + ">");
    Ov_DECREF(o);
    // Null is an accepted argument for both calls and gives a fixed text, not an error.
    EXPECT_EQ(take_str(OvObject_Repr(nullptr)), "<NULL>");
    EXPECT_EQ(take_str(OvObject_Str(nullptr)), "<NULL>");
}

TEST_F(ObjProto, ReprAndStrResultsMustBeStrings)
{
    static OvTypeObject T = static_type("badtext");
    // Both slots answer an int, so the message tells which slot was consulted. OvObject_Str and
    // _OvObject_Str must each name __str__, not __repr__.
    T.tp_repr = repr_gives_int;
    T.tp_str = repr_gives_int;
    OvObject *o = new_plain(&T);
    EXPECT_EQ(OvObject_Repr(o), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "__repr__ returned non-string (type int)");
    EXPECT_EQ(OvObject_Str(o), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "__str__ returned non-string (type int)");
    EXPECT_EQ(_OvObject_Str(o), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "__str__ returned non-string (type int)");
    Ov_DECREF(o);
}

TEST_F(ObjProto, StrOfAnExactStrIsTheSameObject)
{
    OvObject *s = OvString_FromString("abc");
    OvObject *r = OvObject_Str(s);
    EXPECT_EQ(r, s);
    // The same object comes back as a new reference, so the count goes from 1 to 2 and the caller
    // has one to release.
    EXPECT_EQ(Ov_REFCNT(s), 2);
    Ov_DECREF(r);
    // Its repr goes through the slot.
    EXPECT_EQ(take_str(OvObject_Repr(s)), "'abc'");
    Ov_DECREF(s);
}

TEST_F(ObjProto, ReprRecursionIsStoppedByTheGuard)
{
    static OvTypeObject T = static_type("selfrepr");
    T.tp_repr = repr_recurses;
    OvObject *o = new_plain(&T);
    // The depth is compared before and after, because each guarded entry has to be undone on the
    // error path too. Otherwise later calls would run into the limit too early.
    int depth = tstate->recursion_depth;
    EXPECT_EQ(OvObject_Repr(o), nullptr);
    EXPECT_EQ(take_error(OvExc_RuntimeError),
              "maximum recursion depth exceeded while getting the repr of an object");
    EXPECT_EQ(tstate->recursion_depth, depth);
    Ov_DECREF(o);
}

// ---- Printing ----

TEST_F(ObjProto, PrintUsesTheSlotOrTheReprOrTheStr)
{
    static OvTypeObject T = static_type("printable");
    T.tp_repr = repr_gives_r;
    T.tp_str = str_gives_s;
    OvObject *o = new_plain(&T);
    OvObject *s = OvString_FromString("it's");
    MemStream m;
    EXPECT_EQ(OvObject_Print(o, m.f, 0), 0);
    EXPECT_EQ(OvObject_Print(o, m.f, Ov_PRINT_RAW), 0);
    EXPECT_EQ(OvObject_Print(s, m.f, 0), 0);
    EXPECT_EQ(OvObject_Print(s, m.f, Ov_PRINT_RAW), 0);
    EXPECT_EQ(OvObject_Print(nullptr, m.f, 0), 0);
    // Read from left to right: "R" from the repr slot, "S" from the str slot in raw mode, the
    // string's repr, its bare text, and "<nil>" for null. The repr uses double quotes because the
    // text holds a single quote.
    EXPECT_EQ(m.text(), "RS\"it's\"it's<nil>");
    Ov_DECREF(s);
    Ov_DECREF(o);
}

TEST_F(ObjProto, PrintOfADyingObjectAndTheDepthLimit)
{
    static OvTypeObject T = static_type("dying");
    OvObject *o = new_plain(&T);
    MemStream m;
    // Sets the count to 0 by hand to imitate an object in the middle of its deallocation. Printing
    // must then show only the address and not call the object's own code.
    Ov_REFCNT(o) = 0;
    EXPECT_EQ(OvObject_Print(o, m.f, 0), 0);
    EXPECT_EQ(m.text(), "<refcnt 0 at " + hex16(o) + ">");
    // The count goes back to 1 so that the release at the end brings it to 0 in the normal way.
    Ov_REFCNT(o) = 1;

    MemStream n;
    EXPECT_EQ(_OvObject_InternalPrint(o, n.f, 0, 11), -1);
    EXPECT_EQ(take_error(OvExc_RuntimeError), "print recursion");
    // The refused call must fail before it writes anything to the stream.
    EXPECT_EQ(n.text(), "");
    // At depth 10 the object's repr would be printed at depth 11, which is refused.
    EXPECT_EQ(_OvObject_InternalPrint(o, n.f, 0, 10), -1);
    EXPECT_EQ(take_error(OvExc_RuntimeError), "print recursion");
    // Depth 9 is the deepest that still works for an object printed by way of its repr: the repr
    // string goes out at depth 10, the last one allowed.
    EXPECT_EQ(_OvObject_InternalPrint(o, n.f, 0, 9), 0);
    EXPECT_EQ(n.text(), "<dying object at 0x" + hex16(o) + ">");
    Ov_DECREF(o);
}

TEST_F(ObjProto, PrintReportsAStreamErrorAsIOError)
{
    // The stream is opened for reading only, so a write to it fails without needing a full disk or
    // a closed file.
    FILE *f = fopen("/dev/null", "r");
    ASSERT_NE(f, nullptr);
    OvObject *s = OvString_FromString("x");
    // Cleared so that the number found in the exception can only come from the failed write.
    errno = 0;
    EXPECT_EQ(OvObject_Print(s, f, Ov_PRINT_RAW), -1);
    // The error carries the number the failed write left (EBADF: 9 on both numberings).
    EXPECT_EQ(pending(), OvExc_IOError);
    OvObject *type, *value, *tb;
    OvErr_Fetch(&type, &value, &tb);
    // The value is still the plain pair of error number and message, because fetching does not
    // build an exception instance from it.
    ASSERT_TRUE(value != nullptr && OvTuple_Check(value) && OvTuple_GET_SIZE(value) == 2);
    EXPECT_EQ(OvInt_AsLong(OvTuple_GET_ITEM(value, 0)), 9);
    Ov_XDECREF(type);
    Ov_XDECREF(value);
    Ov_XDECREF(tb);
    // Printing also clears the stream's error flag, so a later print on the same stream does not
    // report the old failure again.
    EXPECT_FALSE(ferror(f));
    fclose(f);
    Ov_DECREF(s);
}

TEST_F(ObjProto, DumpDescribesTheObject)
{
    static OvTypeObject T = static_type("dumped");
    T.tp_repr = repr_gives_r;
    OvObject *o = new_plain(&T);
    testing::internal::CaptureStderr();
    _OvObject_Dump(nullptr);
    _OvObject_Dump(o);
    std::string out = testing::internal::GetCapturedStderr();
    // The refcount line reads 1, which shows that dumping leaves no extra reference on the object.
    EXPECT_EQ(out, "NULL\nobject  : R\ntype    : dumped\nrefcount: 1\naddress : " + hex16(o) +
                       "\n");
    Ov_DECREF(o);
}

// ---- Comparison ----

namespace {

// The number compare_fixed answers. Tests change it between calls to play different slot results.
int compare_result = 0;
int compare_calls = 0;
// Ignores its operands and raises nothing itself. A test that needs a slot which raised sets the
// exception before making the call.
int compare_fixed(OvObject *, OvObject *)
{
    compare_calls++;
    return compare_result;
}

// Rich comparison recording its calls as "<type>:<op>", answering `rich_answer`.
std::vector<std::string> rich_log;
OvObject *rich_answer = nullptr;  // null: NotImplemented
// Logs the left operand's type and the operator's number, so a test can read both the order of the
// attempts and whether the operator was mirrored. The answer gets a reference of its own because
// the caller releases the result.
OvObject *rich_logging(OvObject *v, OvObject *, int op)
{
    rich_log.push_back(std::string(Ov_TYPE(v)->tp_name) + ":" + std::to_string(op));
    OvObject *r = rich_answer != nullptr ? rich_answer : Ov_NotImplemented;
    Ov_INCREF(r);
    return r;
}

// Objects ordered by their value; the slot answers ==, < and > only.
struct Num {
    OvObject_HEAD
    Ov_long value;
};
// !=, <= and >= fall to the default branch. NotImplemented makes the caller look for another way
// to compare, and is not an error.
OvObject *rich_by_value(OvObject *v, OvObject *w, int op)
{
    Ov_long a = ((Num *)v)->value, b = ((Num *)w)->value;
    switch (op) {
    case Ov_EQ: return OvBool_FromLong(a == b);
    case Ov_LT: return OvBool_FromLong(a < b);
    case Ov_GT: return OvBool_FromLong(a > b);
    default: Ov_RETURN_NOTIMPLEMENTED;
    }
}

}  // namespace

TEST_F(ObjProto, CompareSlotResultsAreBroughtIntoRange)
{
    static OvTypeObject T = static_type("cmp5");
    T.tp_compare = compare_fixed;
    OvObject *a = new_plain(&T), *b = new_plain(&T);
    // Collects the warnings as text, so that the loop can check exactly which ones each call
    // issued.
    warnfix::Capture warnings(interp);
    struct Case {
        int slot;
        // Each pair is the slot's raw number and the result expected for it. Only the sign counts,
        // so 5 becomes 1 and -7 becomes -1.
        int cmp;
    } cases[] = {{5, 1}, {-7, -1}, {1, 1}, {0, 0}, {-1, -1}};
    for (const Case &c : cases) {
        compare_result = c.slot;
        EXPECT_EQ(OvObject_Compare(a, b), c.cmp) << c.slot;
        EXPECT_EQ(_OvObject_ThreeWayCompare(a, b), c.cmp) << c.slot;
        EXPECT_EQ(pending(), nullptr);
        bool out_of_range = c.slot < -1 || c.slot > 1;
        // The line is expected twice for a number out of range, because the slot was called twice,
        // once by each of the two comparison functions above.
        const std::string line = "sys:1: RuntimeWarning: tp_compare didn't return -1, 0 or 1\n";
        EXPECT_EQ(warnings.take(), out_of_range ? line + line : "") << c.slot;
    }
    // Turned into an error, the warning is the comparison's error.
    warnings.set_action("error");
    compare_result = 5;
    // -2 is the core's error result. It lies outside -1, 0 and 1, so it cannot be mistaken for
    // "less than".
    EXPECT_EQ(_OvObject_ThreeWayCompare(a, b), -2);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_RuntimeWarning), 1);
    OvErr_Clear();
    // A slot that raised and returned another number: the warning's error replaces it.
    OvErr_SetString(OvExc_ValueError, "boom");
    // compare_result is still 5 and warnings are still errors here, so the warning machinery
    // raises on top of the ValueError.
    EXPECT_EQ(_OvObject_ThreeWayCompare(a, b), -2);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_RuntimeWarning), 1);
    OvErr_Clear();
    warnings.set_action("ignore");
    compare_result = 5;
    // The slot's 5 counts as 1, "greater". That makes > true here, and makes <= false in the next
    // check.
    OvObject *r = OvObject_RichCompare(a, b, Ov_GT);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    EXPECT_EQ(OvObject_RichCompareBool(a, b, Ov_LE), 0);

    // A slot that raised: -2 from the core, -1 from Compare, null from RichCompare, whatever
    // number the slot returned with it.
    for (int slot : {-1, 0, 3}) {
        compare_result = slot;
        OvErr_SetString(OvExc_ValueError, "boom");
        // The exception set just before the call stands in for one raised by the slot. Even 0, a
        // valid "equal", must not hide it. The out-of-range 3 keeps the ValueError as well,
        // because its warning is being ignored at this point.
        EXPECT_EQ(_OvObject_ThreeWayCompare(a, b), -2);
        EXPECT_EQ(take_error(OvExc_ValueError), "boom");
        OvErr_SetString(OvExc_ValueError, "boom");
        EXPECT_EQ(OvObject_Compare(a, b), -1);
        EXPECT_EQ(take_error(OvExc_ValueError), "boom");
        OvErr_SetString(OvExc_ValueError, "boom");
        EXPECT_EQ(OvObject_RichCompare(a, b, Ov_EQ), nullptr);
        EXPECT_EQ(take_error(OvExc_ValueError), "boom");
    }
    // The same object compares 0 without a call.
    compare_calls = 0;
    EXPECT_EQ(OvObject_Compare(a, a), 0);
    // a is compared with itself, so the identity check has to answer before the slot is reached.
    EXPECT_EQ(compare_calls, 0);
    Ov_DECREF(a);
    Ov_DECREF(b);

    EXPECT_EQ(OvObject_Compare(nullptr, Ov_None), -1);
    std::string msg = take_error(OvExc_SystemError);
    // Only the start of the message is compared, so the line number that follows the file name can
    // change freely.
    EXPECT_EQ(msg.rfind("Objects\\object:", 0), 0u) << msg;
}

TEST_F(ObjProto, DefaultOrderNoneNumbersTypeNamesAddresses)
{
    OvObject *zero = OvInt_FromLong(0), *one = OvInt_FromLong(1);
    OvObject *a = OvString_FromString("a");
    OvObject *list = OvList_New(0);
    // None comes before an object of another type, and both argument orders are checked so that
    // the result is seen to be symmetric.
    EXPECT_EQ(OvObject_Compare(Ov_None, zero), -1);
    EXPECT_EQ(OvObject_Compare(zero, Ov_None), 1);
    // A number takes part in the name comparison with an empty name, and "" sorts before "str".
    EXPECT_EQ(OvObject_Compare(one, a), -1);
    EXPECT_EQ(OvObject_Compare(a, one), 1);
    // Neither object is a number, so the type names decide: "list" sorts before "str".
    EXPECT_EQ(OvObject_Compare(list, a), -1);
    EXPECT_EQ(OvObject_Compare(Ov_None, list), -1);

    // Two objects of a type without comparison order by address.
    static OvTypeObject T = static_type("plainorder");
    OvObject *p = new_plain(&T), *q = new_plain(&T);
    // Addresses differ from run to run, so the expected sign is worked out from the two pointers.
    int expect = (uintptr_t)p < (uintptr_t)q ? -1 : 1;
    EXPECT_EQ(OvObject_Compare(p, q), expect);
    EXPECT_EQ(OvObject_Compare(q, p), -expect);
    OvObject *lt = OvObject_RichCompare(p, q, Ov_LT);
    EXPECT_EQ(lt, expect < 0 ? Ov_True : Ov_False);
    Ov_XDECREF(lt);

    // Two types of the same name order by the address of the type, never 0.
    static OvTypeObject U1 = static_type("twin"), U2 = static_type("twin");
    OvObject *u1 = new_plain(&U1), *u2 = new_plain(&U2);
    // The names are equal and cannot decide. The types' addresses break the tie, so that unequal
    // objects do not compare as equal.
    int texpect = (uintptr_t)&U1 < (uintptr_t)&U2 ? -1 : 1;
    EXPECT_EQ(OvObject_Compare(u1, u2), texpect);
    EXPECT_EQ(OvObject_Compare(u2, u1), -texpect);

    // A type with a float conversion counts as a number, named "".
    static OvNumberMethods nb{};
    nb.nb_float = [](OvObject *) -> OvObject * { return OvFloat_FromDouble(0.0); };
    static OvTypeObject N = static_type("zzz");
    N.tp_as_number = &nb;
    static OvTypeObject A = static_type("a");
    OvObject *n = new_plain(&N), *aa = new_plain(&A);
    // By its name "zzz" would sort after "a". The result -1 shows that the type was treated as a
    // number and so given the empty name.
    EXPECT_EQ(OvObject_Compare(n, aa), -1);
    // None comes before numbers too, although a number's name is empty in this order.
    EXPECT_EQ(OvObject_Compare(Ov_None, n), -1);
    for (OvObject *o : {zero, one, a, list, p, q, u1, u2, n, aa})
        Ov_DECREF(o);
}

TEST_F(ObjProto, MixedIntAndLongCompareThroughCoercion)
{
    // The types differ, so the int is first converted to a long. Without that step the default
    // order would sort the two by type and could not find 1 and 1L equal.
    OvObject *i = OvInt_FromLong(1), *l = OvLong_FromLong(2), *l1 = OvLong_FromLong(1);
    EXPECT_EQ(OvObject_Compare(i, l), -1);
    EXPECT_EQ(OvObject_Compare(l, i), 1);
    EXPECT_EQ(OvObject_Compare(i, l1), 0);
    EXPECT_EQ(OvObject_RichCompareBool(i, l, Ov_LT), 1);
    EXPECT_EQ(OvObject_RichCompareBool(l1, i, Ov_EQ), 1);
    EXPECT_EQ(OvObject_RichCompareBool(l, i, Ov_LE), 0);
    Ov_DECREF(i);
    Ov_DECREF(l);
    Ov_DECREF(l1);
}

TEST_F(ObjProto, RichCompareBoolIdentityShortcutIsForEqualityOnly)
{
    static OvTypeObject T = static_type("alwaysfalse");
    T.tp_richcompare = rich_logging;
    OvObject *x = new_plain(&T);
    // The slot denies every comparison, so an "equal" answer can come only from the identity
    // shortcut. The empty log confirms that the slot was not asked.
    rich_answer = Ov_False;
    rich_log.clear();
    EXPECT_EQ(OvObject_RichCompareBool(x, x, Ov_EQ), 1);
    EXPECT_EQ(OvObject_RichCompareBool(x, x, Ov_NE), 0);
    EXPECT_TRUE(rich_log.empty());
    // For <= identity proves nothing, so the slot is called with operator number 1 and its False
    // stands.
    EXPECT_EQ(OvObject_RichCompareBool(x, x, Ov_LE), 0);
    EXPECT_EQ(rich_log, std::vector<std::string>{"alwaysfalse:1"});
    // A non-bool answer counts by its truth.
    OvObject *three = OvInt_FromLong(3);
    rich_answer = three;
    EXPECT_EQ(OvObject_RichCompareBool(x, x, Ov_GT), 1);
    // Cleared before the int is released, as rich_answer holds no reference of its own and would
    // be left pointing at a freed object.
    rich_answer = nullptr;
    Ov_DECREF(three);
    Ov_DECREF(x);
}

TEST_F(ObjProto, RichAttemptTriesAProperSubtypeReflectedFirst)
{
    // The base-type flag permits the subtype below to inherit from it.
    static OvTypeObject B = static_type("rbase", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE);
    B.tp_richcompare = rich_logging;
    B.tp_dealloc = free_dealloc;
    ASSERT_EQ(OvType_Ready(&B), 0);
    static OvTypeObject S = static_type("rsub");
    // The base must be set before readying, which works out the inheritance that makes S count as
    // a proper subtype of B.
    S.tp_base = &B;
    S.tp_richcompare = rich_logging;
    ASSERT_EQ(OvType_Ready(&S), 0);
    static OvTypeObject O = static_type("rother");
    O.tp_richcompare = rich_logging;
    OvObject *b = new_plain(&B), *s = new_plain(&S), *o = new_plain(&O);

    // NotImplemented from each attempt makes the comparison try the next candidate, so the log
    // shows the complete order.
    rich_answer = nullptr;
    rich_log.clear();
    OvObject *r = OvObject_RichCompare(b, s, Ov_LT);
    // The subtype reflected (>), then the left, then the right reflected; then the default
    // order answers.
    EXPECT_EQ(rich_log, (std::vector<std::string>{"rsub:4", "rbase:0", "rsub:4"}));
    ASSERT_NE(r, nullptr);
    // Only the kind of the answer is checked here, as the order of the attempts is the point of
    // the test.
    EXPECT_TRUE(OvBool_Check(r));
    Ov_DECREF(r);

    // Unrelated types: the left first, then the right reflected.
    rich_log.clear();
    rich_answer = Ov_True;
    r = OvObject_RichCompare(b, o, Ov_GE);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    // The left operand gave a real answer, so the right one is not asked. Operator 5 is >=.
    EXPECT_EQ(rich_log, std::vector<std::string>{"rbase:5"});
    rich_log.clear();
    rich_answer = nullptr;
    r = OvObject_RichCompare(b, o, Ov_GE);
    Ov_XDECREF(r);
    // Mirroring swaps the operands and turns >= (5) into <= (1).
    EXPECT_EQ(rich_log, (std::vector<std::string>{"rbase:5", "rother:1"}));
    for (OvObject *x : {b, s, o})
        Ov_DECREF(x);
}

TEST_F(ObjProto, ThreeWayFromRichComparisons)
{
    static OvTypeObject T = static_type("num", Ov_TPFLAGS_DEFAULT, sizeof(Num));
    // The type has no three-way slot, so OvObject_Compare has to build its result from rich
    // comparisons. The slot answers the three operators needed for that: ==, < and >.
    T.tp_richcompare = rich_by_value;
    Num *a = (Num *)new_plain(&T), *b = (Num *)new_plain(&T), *c = (Num *)new_plain(&T);
    a->value = 1;
    b->value = 2;
    c->value = 1;
    // 1 == 2 is false and 1 < 2 is true, which gives -1. The swapped call gives 1, and two objects
    // holding 1 give 0.
    EXPECT_EQ(OvObject_Compare((OvObject *)a, (OvObject *)b), -1);
    EXPECT_EQ(OvObject_Compare((OvObject *)b, (OvObject *)a), 1);
    EXPECT_EQ(OvObject_Compare((OvObject *)a, (OvObject *)c), 0);
    // <= is not answered by the slot: the default order by address decides.
    OvObject *r = OvObject_RichCompare((OvObject *)a, (OvObject *)c, Ov_LE);
    // a and c are equal in value, yet this can be False: once the slot declines, the value plays
    // no part.
    EXPECT_EQ(r, (uintptr_t)a <= (uintptr_t)c ? Ov_True : Ov_False);
    Ov_XDECREF(r);
    for (Num *x : {a, b, c})
        Ov_DECREF(x);
}

TEST_F(ObjProto, RichCompareFallsBackToTheCompareSlotOfOneType)
{
    static OvTypeObject T = static_type("both");
    T.tp_richcompare = rich_logging;
    T.tp_compare = compare_fixed;
    OvObject *a = new_plain(&T), *b = new_plain(&T);
    rich_answer = nullptr;
    rich_log.clear();
    compare_result = -1;
    compare_calls = 0;
    OvObject *r = OvObject_RichCompare(a, b, Ov_LT);
    // The rich slot declines, and then the compare slot's -1 is read as "less", which makes <
    // true.
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    // One entry only: the operands share a type, so there is no second, mirrored attempt.
    EXPECT_EQ(rich_log.size(), 1u);
    EXPECT_EQ(compare_calls, 1);
    Ov_DECREF(a);
    Ov_DECREF(b);
}

TEST_F(ObjProto, ComparisonRecursionIsGuarded)
{
    int depth = tstate->recursion_depth;
    // Starting at the limit makes the very next guarded entry fail, without having to build a
    // deeply nested object.
    tstate->recursion_depth = Ov_GetRecursionLimit();
    OvObject *i = OvInt_FromLong(1), *j = OvInt_FromLong(2);
    EXPECT_EQ(OvObject_RichCompare(i, j, Ov_LT), nullptr);
    EXPECT_EQ(take_error(OvExc_RuntimeError), "maximum recursion depth exceeded in cmp");
    EXPECT_EQ(OvObject_Compare(i, j), -1);
    EXPECT_EQ(take_error(OvExc_RuntimeError), "maximum recursion depth exceeded in cmp");
    // A refused entry must leave the counter where it was, or each failure would shift the limit
    // for later calls.
    EXPECT_EQ(tstate->recursion_depth, Ov_GetRecursionLimit());
    // Restored before the objects are released and the fixture is torn down, since either may run
    // guarded code.
    tstate->recursion_depth = depth;
    Ov_DECREF(i);
    Ov_DECREF(j);
}

// ---- Hashing ----

TEST_F(ObjProto, HashOfDoubles)
{
    // -1 is the error result of hashing, so -1.0 hashes to -2. The fractional rows fit a split
    // into fraction and exponent: -1.5 is -0.75 * 2^1, -0.75 * 2^31 is -1610612736, and adding 1
    // << 15 gives -1610579968. 0.5 has exponent 0 and gives 2^30.
    struct Case {
        double v;
        Ov_long h;
    } cases[] = {
        {NAN, 0},    {INFINITY, 314159}, {-INFINITY, -271828}, {-1.0, -2},
        {0.0, 0},    {3.0, 3},           {-3.0, -3},           {0.5, 1073741824},
        {-1.5, -1610579968}, {1073741823.0, 1073741823},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_Ov_HashDouble(c.v), c.h) << c.v;
    // Beyond half the long range an integral float hashes like the equal long.
    for (double v : {2147483648.0, -1073741824.0, 1e300, -4e18}) {
        // Equal numbers must hash alike or a dict would not find a key stored under the other
        // type. The expected value is therefore taken from the long itself.
        OvObject *l = OvLong_FromDouble(v);
        EXPECT_EQ(_Ov_HashDouble(v), OvObject_Hash(l)) << v;
        Ov_DECREF(l);
    }
}

TEST_F(ObjProto, HashOfPointersAndObjects)
{
    // The four low bits, usually zero because of alignment, move out of the way: 0x120 becomes
    // 0x12. 0xFFFFFFFF0 becomes 0xFFFFFFFF, which is -1 as a 32-bit long and so turns into -2. The
    // third address shows that the bits above 32 are cut off.
    EXPECT_EQ(_Ov_HashPointer((void *)0x120), 0x12);
    EXPECT_EQ(_Ov_HashPointer((void *)0xFFFFFFFF0ULL), -2);
    EXPECT_EQ(_Ov_HashPointer((void *)0x1234567890ULL), (Ov_long)0x23456789);
    EXPECT_EQ(OvObject_Hash(Ov_None), _Ov_HashPointer(Ov_None));
    EXPECT_EQ(OvObject_Hash(Ov_NotImplemented), _Ov_HashPointer(Ov_NotImplemented));

    static OvTypeObject T = static_type("cmponly");
    T.tp_compare = compare_fixed;
    OvObject *o = new_plain(&T);
    // A type that defines comparison but no hash is refused. A hash by address could give two
    // objects that compare equal different hashes.
    EXPECT_EQ(OvObject_Hash(o), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "unhashable type: 'cmponly'");
    Ov_DECREF(o);

    OvObject *d = OvDict_New(), *l = OvList_New(0);
    EXPECT_EQ(OvObject_Hash(d), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "unhashable type: 'dict'");
    EXPECT_EQ(OvObject_Hash(l), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "unhashable type: 'list'");
    Ov_DECREF(d);
    Ov_DECREF(l);
    // None is hashable as seen above, so this shows that the function always refuses and names the
    // type of whatever object it is given.
    EXPECT_EQ(OvObject_HashNotImplemented(Ov_None), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "unhashable type: 'NoneType'");
}

// ---- Attributes ----

namespace {

// An instance with a dict slot; its type has data and non-data descriptors in its dict.
struct Inst {
    // The dict pointer stays null until the first attribute is stored. The generic attribute
    // functions find it through the type's tp_dictoffset.
    OvObject_HEAD
    OvObject *dict;
};

// The dict may never have been made, so the release has to accept null.
void inst_dealloc(OvObject *o)
{
    Ov_XDECREF(((Inst *)o)->dict);
    OvObject_Free(o);
}

int descr_sets = 0;
OvObject *descr_get_data(OvObject *, OvObject *, OvObject *) { return OvString_FromString("data"); }
OvObject *descr_get_method(OvObject *, OvObject *, OvObject *)
{
    return OvString_FromString("method");
}
// Stores nothing and only counts, so a test can tell that the setter was called and that the value
// did not go elsewhere.
int descr_set(OvObject *, OvObject *, OvObject *)
{
    descr_sets++;
    return 0;
}

// The setter slot is what makes this a data descriptor, the kind that takes precedence over the
// instance's dict. The type is built once, on the first call.
OvTypeObject &data_descr_type()
{
    static OvTypeObject D = [] {
        OvTypeObject t = static_type("datadescr");
        t.tp_dealloc = free_dealloc;
        t.tp_descr_get = descr_get_data;
        t.tp_descr_set = descr_set;
        return t;
    }();
    return D;
}

// With a getter but no setter this is a non-data descriptor, so an entry of the same name in the
// instance's dict hides it.
OvTypeObject &method_descr_type()
{
    static OvTypeObject M = [] {
        OvTypeObject t = static_type("methoddescr");
        t.tp_dealloc = free_dealloc;
        t.tp_descr_get = descr_get_method;
        return t;
    }();
    return M;
}

// Adds name -> value to a readied type's dict (the reference to value is taken over).
void type_set(OvTypeObject *t, const char *name, OvObject *value)
{
    // The dict takes a reference of its own, so the one passed in is released afterwards. Writing
    // to the type's dict directly bypasses the type, which therefore has to be told of the change,
    // or a cached lookup could go on giving the old answer.
    ASSERT_EQ(OvDict_SetItemString(t->tp_dict, name, value), 0);
    Ov_DECREF(value);
    OvType_Modified(t);
}

OvTypeObject &inst_type()
{
    static OvTypeObject T = [] {
        OvTypeObject t = static_type("inst", Ov_TPFLAGS_DEFAULT, sizeof(Inst));
        t.tp_dealloc = inst_dealloc;
        t.tp_getattro = OvObject_GenericGetAttr;
        t.tp_setattro = OvObject_GenericSetAttr;
        t.tp_dictoffset = offsetof(Inst, dict);
        return t;
    }();
    // The descriptors can be added only after readying, which provides tp_dict. The flag makes
    // this happen on the first call alone, so later calls return the finished type.
    if (!(T.tp_flags & Ov_TPFLAGS_READY)) {
        EXPECT_EQ(OvType_Ready(&T), 0);
        type_set(&T, "d", _OvObject_New(&data_descr_type()));
        type_set(&T, "m", _OvObject_New(&method_descr_type()));
        type_set(&T, "c", OvString_FromString("classattr"));
    }
    return T;
}

OvObject *new_inst() { return _OvObject_New(&inst_type()); }

}  // namespace

TEST_F(ObjProto, MissingAttributesOfAnInt)
{
    OvObject *one = OvInt_FromLong(1);
    OvObject *foo = OvString_FromString("foo");
    EXPECT_EQ(OvObject_GetAttrString(one, "foo"), nullptr);
    EXPECT_EQ(take_error(OvExc_AttributeError), "'int' object has no attribute 'foo'");
    EXPECT_EQ(OvObject_GenericGetAttr(one, foo), nullptr);
    EXPECT_EQ(take_error(OvExc_AttributeError), "'int' object has no attribute 'foo'");
    // int has no instance dict: the generic setter has nowhere to store.
    EXPECT_EQ(OvObject_GenericSetAttr(one, foo, one), -1);
    EXPECT_EQ(take_error(OvExc_AttributeError), "'int' object has no attribute 'foo'");
    // Asking whether an attribute exists swallows the AttributeError, so nothing may be left
    // pending afterwards.
    EXPECT_EQ(OvObject_HasAttrString(one, "foo"), 0);
    EXPECT_EQ(OvObject_HasAttr(one, foo), 0);
    EXPECT_EQ(pending(), nullptr);
    // Once readied, int stores attributes through the generic setter it inherits.
    ASSERT_EQ(OvType_Ready(&OvInt_Type), 0);
    EXPECT_EQ(OvObject_SetAttrString(one, "foo", one), -1);
    EXPECT_EQ(take_error(OvExc_AttributeError), "'int' object has no attribute 'foo'");
    // A null value means deletion. With nowhere to store, deleting fails with the same message as
    // assigning.
    EXPECT_EQ(OvObject_SetAttr(one, foo, nullptr), -1);
    EXPECT_EQ(take_error(OvExc_AttributeError), "'int' object has no attribute 'foo'");
    Ov_DECREF(foo);
    Ov_DECREF(one);
}

// The built-in types find their methods through the generic lookup, readied or not.
TEST_F(ObjProto, BuiltInTypesLookUpTheirMethods)
{
    struct Case {
        OvObject *obj;
        const char *method;
    };
    OvObject *list = OvList_New(0), *tuple = OvTuple_New(0), *dict = OvDict_New();
    OvObject *i = OvInt_FromLong(1), *l = OvLong_FromLong(1), *s = OvString_FromString("s");
    OvObject *sl = OvSlice_New(nullptr, nullptr, nullptr);
    const Case cases[] = {
        {list, "append"}, {tuple, "index"}, {i, "conjugate"}, {sl, "indices"},
    };
    for (const Case &c : cases) {
        OvObject *m = OvObject_GetAttrString(c.obj, c.method);
        // A missing method is reported and its error cleared, so that one failure does not leave
        // an exception pending for the remaining cases.
        EXPECT_NE(m, nullptr) << Ov_TYPE(c.obj)->tp_name << "." << c.method;
        if (m == nullptr)
            OvErr_Clear();
        Ov_XDECREF(m);
    }
    for (OvObject *o : {list, tuple, dict, i, l, s, sl}) {
        EXPECT_EQ(OvObject_GetAttrString(o, "foo"), nullptr);
        // The expected text is built from the object's own type name, so one loop serves the seven
        // types.
        EXPECT_EQ(take_error(OvExc_AttributeError),
                  std::string("'") + Ov_TYPE(o)->tp_name + "' object has no attribute 'foo'");
    }
    for (OvObject *o : {list, tuple, dict, i, l, s, sl})
        Ov_DECREF(o);
}

TEST_F(ObjProto, AttributeNamesMustBeStrings)
{
    OvObject *o = new_inst();
    OvObject *five = OvInt_FromLong(5);
    const std::string msg = "attribute name must be string, not 'int'";
    // Each entry point is called directly, because the generic functions can also be reached
    // without passing through OvObject_GetAttr or OvObject_SetAttr.
    EXPECT_EQ(OvObject_GetAttr(o, five), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), msg);
    EXPECT_EQ(OvObject_SetAttr(o, five, five), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), msg);
    EXPECT_EQ(OvObject_GenericGetAttr(o, five), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), msg);
    // With a null value this is a deletion, and the name must be checked on that path too.
    EXPECT_EQ(OvObject_GenericSetAttr(o, five, nullptr), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), msg);
    // A name that is not a string simply counts as "no such attribute", with no error left behind.
    EXPECT_EQ(OvObject_HasAttr(o, five), 0);
    EXPECT_EQ(pending(), nullptr);
    Ov_DECREF(five);
    Ov_DECREF(o);
}

TEST_F(ObjProto, InstanceDictIsMadeOnFirstStoreAndDeletionErrorsCarryTheName)
{
    Inst *o = (Inst *)new_inst();
    OvObject *v = OvInt_FromLong(42);
    EXPECT_EQ(o->dict, nullptr);
    // Deleting from an empty slot finds nothing to delete.
    EXPECT_EQ(OvObject_SetAttrString((OvObject *)o, "x", nullptr), -1);
    EXPECT_EQ(take_error(OvExc_AttributeError), "'inst' object has no attribute 'x'");
    // A failed deletion must not create the dict as a side effect.
    EXPECT_EQ(o->dict, nullptr);

    ASSERT_EQ(OvObject_SetAttrString((OvObject *)o, "x", v), 0);
    ASSERT_NE(o->dict, nullptr);
    EXPECT_TRUE(OvDict_CheckExact(o->dict));
    // OvDict_GetItemString lends its result, while OvObject_GetAttrString gives a new reference.
    // Only the second one is released below.
    EXPECT_EQ(OvDict_GetItemString(o->dict, "x"), v);
    OvObject *got = OvObject_GetAttrString((OvObject *)o, "x");
    EXPECT_EQ(got, v);
    Ov_XDECREF(got);
    EXPECT_EQ(OvObject_HasAttrString((OvObject *)o, "x"), 1);

    // Deleting a missing name: AttributeError whose value is the name itself.
    OvObject *missing = OvString_FromString("missing");
    EXPECT_EQ(OvObject_SetAttr((OvObject *)o, missing, nullptr), -1);
    OvObject *t, *val, *tb;
    // The exception is fetched by hand because its value is the bare name and not a formatted
    // message as in the case of the missing dict above.
    OvErr_Fetch(&t, &val, &tb);
    EXPECT_EQ(t, OvExc_AttributeError);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(str_of(val), "missing");
    Ov_XDECREF(t);
    Ov_XDECREF(val);
    Ov_XDECREF(tb);

    EXPECT_EQ(OvObject_SetAttrString((OvObject *)o, "x", nullptr), 0);
    // Deleting the last attribute empties the dict but does not remove it.
    EXPECT_EQ(OvDict_Size(o->dict), 0);
    Ov_DECREF(missing);
    Ov_DECREF(v);
    Ov_DECREF(o);
}

TEST_F(ObjProto, DataDescriptorsBeatTheInstanceDictWhichBeatsOtherAttributes)
{
    Inst *o = (Inst *)new_inst();
    OvObject *self = (OvObject *)o;
    // The dict is filled directly, since storing "d" through the attribute functions would call
    // the descriptor's setter and leave no entry to compete with it.
    o->dict = OvDict_New();
    OvObject *mine = OvString_FromString("mine");
    for (const char *n : {"d", "m", "c"})
        ASSERT_EQ(OvDict_SetItemString(o->dict, n, mine), 0);
    // The three names cover the order of lookup: a data descriptor wins over the dict, while a
    // non-data descriptor and a plain class attribute lose to it.
    EXPECT_EQ(take_str(OvObject_GetAttrString(self, "d")), "data");
    EXPECT_EQ(take_str(OvObject_GetAttrString(self, "m")), "mine");
    EXPECT_EQ(take_str(OvObject_GetAttrString(self, "c")), "mine");
    // With the dict empty, the same three names now show what the type itself supplies.
    OvDict_Clear(o->dict);
    EXPECT_EQ(take_str(OvObject_GetAttrString(self, "d")), "data");
    EXPECT_EQ(take_str(OvObject_GetAttrString(self, "m")), "method");
    EXPECT_EQ(take_str(OvObject_GetAttrString(self, "c")), "classattr");

    // Storing through a data descriptor calls its setter; the dict stays untouched.
    descr_sets = 0;
    EXPECT_EQ(OvObject_SetAttrString(self, "d", mine), 0);
    EXPECT_EQ(descr_sets, 1);
    EXPECT_EQ(OvDict_Size(o->dict), 0);
    // A non-data descriptor is shadowed by a store.
    EXPECT_EQ(OvObject_SetAttrString(self, "m", mine), 0);
    // The store went into the instance's dict, which the lookup consults before a descriptor that
    // has no setter.
    EXPECT_EQ(take_str(OvObject_GetAttrString(self, "m")), "mine");

    // A dict passed explicitly replaces the instance's own.
    OvObject *other = OvDict_New();
    OvObject *m = OvString_FromString("m");
    // The instance's own dict holds "mine" under this name by now. Getting "method" shows that
    // only the empty dict passed in was searched.
    EXPECT_EQ(take_str(_OvObject_GenericGetAttrWithDict(self, m, other)), "method");
    EXPECT_EQ(_OvObject_GenericSetAttrWithDict(self, m, mine, other), 0);
    EXPECT_EQ(OvDict_GetItem(other, m), mine);
    Ov_DECREF(m);
    Ov_DECREF(other);
    Ov_DECREF(mine);
    Ov_DECREF(o);
}

TEST_F(ObjProto, StoresWithoutAnInstanceDict)
{
    static OvTypeObject T = static_type("nodict");
    T.tp_getattro = OvObject_GenericGetAttr;
    T.tp_setattro = OvObject_GenericSetAttr;
    T.tp_dealloc = free_dealloc;
    ASSERT_EQ(OvType_Ready(&T), 0);
    type_set(&T, "c", OvString_FromString("classattr"));
    OvObject *o = new_plain(&T);
    // The two failures are told apart: a name the class defines is "read-only", while an unknown
    // name is "no attribute".
    EXPECT_EQ(OvObject_SetAttrString(o, "c", Ov_None), -1);
    EXPECT_EQ(take_error(OvExc_AttributeError), "'nodict' object attribute 'c' is read-only");
    EXPECT_EQ(OvObject_SetAttrString(o, "y", Ov_None), -1);
    EXPECT_EQ(take_error(OvExc_AttributeError), "'nodict' object has no attribute 'y'");
    EXPECT_EQ(take_str(OvObject_GetAttrString(o, "c")), "classattr");
    Ov_DECREF(o);
}

TEST_F(ObjProto, TypesWithoutAttributeSlots)
{
    static OvTypeObject R = static_type("readonly");
    // Only the older slot, which takes the name as a C string, is filled. It echoes the name, so
    // the test can see what reached it.
    R.tp_getattr = [](OvObject *, char *name) -> OvObject * { return OvString_FromString(name); };
    static OvTypeObject N = static_type("noattrs");
    OvObject *r = new_plain(&R), *n = new_plain(&N);
    // The C-string slot answers both forms of the lookup.
    EXPECT_EQ(take_str(OvObject_GetAttrString(r, "abc")), "abc");
    OvObject *name = OvString_FromString("xyz");
    EXPECT_EQ(take_str(OvObject_GetAttr(r, name)), "xyz");
    // The wording depends on whether the type can be read at all: "only read-only attributes" for
    // the type with a getter, "no attributes" for the one without. The bracket tells assignment
    // from deletion.
    EXPECT_EQ(OvObject_SetAttr(r, name, Ov_None), -1);
    EXPECT_EQ(take_error(OvExc_TypeError),
              "'readonly' object has only read-only attributes (assign to .xyz)");
    EXPECT_EQ(OvObject_SetAttr(r, name, nullptr), -1);
    EXPECT_EQ(take_error(OvExc_TypeError),
              "'readonly' object has only read-only attributes (del .xyz)");
    EXPECT_EQ(OvObject_SetAttrString(n, "xyz", Ov_None), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "'noattrs' object has no attributes (assign to .xyz)");
    EXPECT_EQ(OvObject_GetAttr(n, name), nullptr);
    EXPECT_EQ(take_error(OvExc_AttributeError), "'noattrs' object has no attribute 'xyz'");
    Ov_DECREF(name);
    Ov_DECREF(r);
    Ov_DECREF(n);
}

TEST_F(ObjProto, DictPointerOfVariableSizeObjects)
{
    // The odd basic size forces rounding to matter, and the negative offset set below counts back
    // from the end of the object.
    static OvTypeObject V = static_type("vardict", Ov_TPFLAGS_DEFAULT, 27);
    V.tp_itemsize = 4;
    V.tp_dictoffset = -8;
    // The object is laid out by hand in an aligned buffer, which lets its size field take any
    // value. It is never released, so the types need no deallocator.
    alignas(16) char buf[256] = {};
    OvObject *o = (OvObject *)buf;
    Ov_TYPE(o) = &V;
    Ov_REFCNT(o) = 1;
    // 27 + 3 * 4 = 39, rounded to 40; the slot is the last word. Longs keep their sign in
    // the size, so -3 is laid out like 3.
    for (Ov_ssize_t size : {3, -3}) {
        Ov_SIZE(o) = size;
        // The rounded size of 40 less 8 gives offset 32. Using the raw -3 instead of its magnitude
        // would land on another place.
        EXPECT_EQ((char *)_OvObject_GetDictPtr(o), buf + 32) << size;
    }
    Ov_SIZE(o) = 0;
    // With no items, 27 rounds up to 32, and 32 - 8 = 24.
    EXPECT_EQ((char *)_OvObject_GetDictPtr(o), buf + 24);

    static OvTypeObject P = static_type("posdict", Ov_TPFLAGS_DEFAULT, 32);
    P.tp_dictoffset = 16;
    Ov_TYPE(o) = &P;
    // A positive offset counts from the start of the object and does not depend on the number of
    // items.
    EXPECT_EQ((char *)_OvObject_GetDictPtr(o), buf + 16);
    // Without the class flag the offset is not read.
    static OvTypeObject Q = static_type("oldflags", 0, 32);
    Q.tp_dictoffset = 16;
    Ov_TYPE(o) = &Q;
    EXPECT_EQ(_OvObject_GetDictPtr(o), nullptr);
    static OvTypeObject Z = static_type("zerodict");
    // An offset of 0, the value the type is left with here, means that instances have no dict at
    // all.
    Ov_TYPE(o) = &Z;
    EXPECT_EQ(_OvObject_GetDictPtr(o), nullptr);
}

// ---- Truth, coercion, callability ----

namespace {

// The numbers the slots below answer. The tests change them between calls.
int nonzero_result = 0;
Ov_ssize_t length_result = 0;
int nb_nonzero_fixed(OvObject *) { return nonzero_result; }
Ov_ssize_t len_fixed(OvObject *) { return length_result; }
// A constant length that differs from length_result, so a test can tell which of two length slots
// was used.
Ov_ssize_t len_seven(OvObject *) { return 7; }

}  // namespace

TEST_F(ObjProto, Truth)
{
    EXPECT_EQ(OvObject_IsTrue(Ov_True), 1);
    EXPECT_EQ(OvObject_IsTrue(Ov_False), 0);
    EXPECT_EQ(OvObject_IsTrue(Ov_None), 0);
    EXPECT_EQ(OvObject_Not(Ov_None), 1);

    // The slot tables are static because the types point to them, and the empty braces leave the
    // slots that are not set at null.
    static OvNumberMethods nb{};
    nb.nb_nonzero = nb_nonzero_fixed;
    static OvTypeObject NZ = static_type("nz");
    NZ.tp_as_number = &nb;
    static OvSequenceMethods sq{};
    sq.sq_length = len_fixed;
    static OvTypeObject L = static_type("lenish");
    L.tp_as_sequence = &sq;
    static OvMappingMethods mp{};
    mp.mp_length = len_fixed;
    static OvSequenceMethods sq7{};
    sq7.sq_length = len_seven;
    static OvTypeObject M = static_type("mapish");
    M.tp_as_mapping = &mp;
    // This type has both length slots. The sequence one says 7, so a false answer for length 0 can
    // come only from the mapping one.
    M.tp_as_sequence = &sq7;
    static OvTypeObject P = static_type("bare");
    OvObject *nz = new_plain(&NZ), *l = new_plain(&L), *m = new_plain(&M), *p = new_plain(&P);

    struct Case {
        int nonzero;
        int truth;
    } nzcases[] = {{0, 0}, {1, 1}, {5, 1}, {-1, -1}};
    for (const Case &c : nzcases) {
        nonzero_result = c.nonzero;
        // A positive number such as 5 is reduced to 1, while a negative one is passed on as the
        // error result.
        EXPECT_EQ(OvObject_IsTrue(nz), c.truth) << c.nonzero;
        // The error result has to stay negative. Plain negation of -1 would give 0 and hide the
        // failure.
        EXPECT_EQ(OvObject_Not(nz), c.truth < 0 ? c.truth : !c.truth) << c.nonzero;
    }
    struct LenCase {
        Ov_ssize_t len;
        int truth;
    } lencases[] = {
        {0, 0}, {3, 1}, {(Ov_ssize_t)1 << 32, 1}, {-1, -1}, {-((Ov_ssize_t)1 << 32), -1}};
    for (const LenCase &c : lencases) {
        length_result = c.len;
        EXPECT_EQ(OvObject_IsTrue(l), c.truth) << c.len;
        // The mapping length comes before the sequence length.
        EXPECT_EQ(OvObject_IsTrue(m), c.truth) << c.len;
    }
    // With none of the slots an object counts as true.
    EXPECT_EQ(OvObject_IsTrue(p), 1);
    EXPECT_EQ(OvObject_Not(p), 0);
    for (OvObject *o : {nz, l, m, p})
        Ov_DECREF(o);
}

TEST_F(ObjProto, Coercion)
{
    OvObject *i = OvInt_FromLong(3), *j = OvInt_FromLong(4), *l = OvLong_FromLong(5);
    OvObject *s = OvString_FromString("s");

    OvObject *a = i, *b = j;
    // The pointers are both input and output. On success each holds a new reference, even where
    // the object is unchanged, so both are released afterwards.
    ASSERT_EQ(OvNumber_CoerceEx(&a, &b), 0);
    EXPECT_EQ(a, i);
    EXPECT_EQ(b, j);
    Ov_DECREF(a);
    Ov_DECREF(b);

    a = i;
    b = l;
    // The int is widened to the other operand's type. a now points to a new long with the value 3,
    // while the original int still belongs to i.
    ASSERT_EQ(OvNumber_CoerceEx(&a, &b), 0);
    EXPECT_TRUE(OvLong_CheckExact(a));
    EXPECT_TRUE(OvLong_CheckExact(b));
    EXPECT_EQ(OvLong_AsLong(a), 3);
    Ov_DECREF(a);
    Ov_DECREF(b);

    a = i;
    b = s;
    // 1 means that no conversion exists: the pointers are unchanged, no references were added and
    // no exception is set.
    EXPECT_EQ(OvNumber_CoerceEx(&a, &b), 1);
    EXPECT_EQ(a, i);
    EXPECT_EQ(b, s);
    // The stricter form turns the same outcome into an error. No references were added here
    // either, so only the four originals are released.
    EXPECT_EQ(OvNumber_Coerce(&a, &b), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "number coercion failed");
    for (OvObject *o : {i, j, l, s})
        Ov_DECREF(o);
}

TEST_F(ObjProto, CallableCheck)
{
    static OvTypeObject C = static_type("callme");
    // Only the presence of the slot matters here, as the check does not call it.
    C.tp_call = [](OvObject *, OvObject *, OvObject *) -> OvObject * { Ov_RETURN_NONE; };
    OvObject *c = new_plain(&C);
    EXPECT_EQ(OvCallable_Check(c), 1);
    EXPECT_EQ(OvCallable_Check(Ov_None), 0);
    EXPECT_EQ(OvCallable_Check(nullptr), 0);
    Ov_DECREF(c);
}

// ---- dir ----

namespace {

// The object the fake __dir__ hands out. The tests own it and replace it between calls.
OvObject *dir_result = nullptr;
// Ignores its arguments. The caller will release the result, so dir_result gets an extra
// reference.
OvObject *call_gives_dir_result(OvObject *, OvObject *, OvObject *)
{
    Ov_INCREF(dir_result);
    return dir_result;
}

// An instance type answering __dict__, __class__ and __members__ itself.
OvObject *listing_getattro(OvObject *self, OvObject *name)
{
    // Answers the three names itself and leaves the others to the generic lookup. This feeds the
    // default listing from an instance whose type has no dict offset.
    std::string n = OvString_AS_STRING(name);
    if (n == "__dict__") {
        OvObject *d = ((Inst *)self)->dict;
        Ov_INCREF(d);
        return d;
    }
    if (n == "__class__") {
        Ov_INCREF(Ov_TYPE(self));
        return (OvObject *)Ov_TYPE(self);
    }
    if (n == "__members__") {
        OvObject *l = OvList_New(0);
        // The int among the members is deliberate: a listing may hold only names, so this entry
        // has to be dropped.
        OvObject *a = OvString_FromString("member_a"), *five = OvInt_FromLong(5);
        OvList_Append(l, a);
        OvList_Append(l, five);
        // The list has taken references of its own, so the local ones are given up.
        Ov_DECREF(a);
        Ov_DECREF(five);
        return l;
    }
    return OvObject_GenericGetAttr(self, name);
}

// Collects the names in a set, which suits checks of membership alone: order and duplicates are
// lost. texts_of keeps both.
std::set<std::string> names_of(OvObject *list)
{
    std::set<std::string> out;
    EXPECT_NE(list, nullptr);
    if (list == nullptr)
        return out;
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(list); i++)
        out.insert(str_of(OvList_GET_ITEM(list, i)));
    return out;
}

}  // namespace

TEST_F(ObjProto, DirCallsDunderDirWhichMustGiveAList)
{
    static OvTypeObject F = static_type("dirfunc");
    F.tp_call = call_gives_dir_result;
    F.tp_dealloc = free_dealloc;
    static OvTypeObject T = static_type("hasdir");
    T.tp_dealloc = free_dealloc;
    ASSERT_EQ(OvType_Ready(&T), 0);
    // The callable goes into the type's dict. It has no descriptor getter, so the lookup finds
    // that object itself and the call reaches call_gives_dir_result.
    type_set(&T, "__dir__", new_plain(&F));
    OvObject *o = new_plain(&T);

    dir_result = OvTuple_New(0);
    EXPECT_EQ(OvObject_Dir(o), nullptr);
    // A tuple is refused even though it is a sequence: the result has to be a real list.
    EXPECT_EQ(take_error(OvExc_TypeError), "__dir__() must return a list, not tuple");
    Ov_DECREF(dir_result);

    dir_result = OvList_New(0);
    OvObject *r = OvObject_Dir(o);
    // The list from __dir__ is passed on as the same object and not copied.
    EXPECT_EQ(r, dir_result);
    Ov_XDECREF(r);
    Ov_DECREF(dir_result);
    dir_result = nullptr;
    Ov_DECREF(o);
}

TEST_F(ObjProto, DirDefaultListingOfAnInstance)
{
    static OvTypeObject T = static_type("listing", Ov_TPFLAGS_DEFAULT, sizeof(Inst));
    T.tp_dealloc = inst_dealloc;
    T.tp_getattro = listing_getattro;
    Inst *o = (Inst *)_OvObject_New(&T);
    // The dict is set by hand because the type gives no offset at which the generic setter could
    // create one.
    o->dict = OvDict_New();
    OvDict_SetItemString(o->dict, "alpha", Ov_None);
    OvDict_SetItemString(o->dict, "beta", Ov_None);
    OvObject *r = OvObject_Dir((OvObject *)o);
    // The instance's names, its member list and what its class and object define.
    std::set<std::string> names = names_of(r);
    // Each name stands for one source: alpha and beta for the instance's dict, member_a for the
    // member list, and __repr__ for the base object type.
    for (const char *n : {"alpha", "beta", "member_a", "__repr__"})
        EXPECT_EQ(names.count(n), 1u) << n;
    // If the int member had been turned into text and kept, it would show up as "5".
    EXPECT_EQ(names.count("5"), 0u);
    Ov_XDECREF(r);
    // The instance's dict is copied, not changed.
    EXPECT_EQ(OvDict_Size(o->dict), 2);
    Ov_DECREF(o);

    // Without a frame there is no scope to list.
    EXPECT_EQ(OvObject_Dir(nullptr), nullptr);
    EXPECT_EQ(take_error(OvExc_SystemError), "frame does not exist");
}

namespace {

// Keeps the order of the list, which the sorting checks depend on.
std::vector<std::string> texts_of(OvObject *list)
{
    std::vector<std::string> out;
    EXPECT_NE(list, nullptr);
    if (list != nullptr)
        for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(list); i++)
            out.push_back(str_of(OvList_GET_ITEM(list, i)));
    return out;
}

}  // namespace

// Every listing comes back sorted, the one __dir__ gives included; a module lists its
// namespace.
TEST_F(ObjProto, DirListingsAreSortedAndModulesListTheirNamespace)
{
    static OvTypeObject F = static_type("dirfunc2");
    F.tp_call = call_gives_dir_result;
    F.tp_dealloc = free_dealloc;
    static OvTypeObject T = static_type("hasdir2");
    T.tp_dealloc = free_dealloc;
    ASSERT_EQ(OvType_Ready(&T), 0);
    type_set(&T, "__dir__", new_plain(&F));
    OvObject *o = new_plain(&T);
    dir_result = OvList_New(0);
    // Added out of order, so that a sorted result cannot be a coincidence.
    for (const char *n : {"zeta", "alpha", "mu"}) {
        OvObject *item = OvString_FromString(n);
        OvList_Append(dir_result, item);
        Ov_DECREF(item);
    }
    OvObject *r = OvObject_Dir(o);
    EXPECT_EQ(texts_of(r), (std::vector<std::string>{"alpha", "mu", "zeta"}));
    Ov_XDECREF(r);
    // Releases the list and sets the global to null, so no dangling pointer stays behind for
    // another test.
    Ov_CLEAR(dir_result);
    Ov_DECREF(o);

    OvObject *m = OvModule_New("mod");
    ASSERT_NE(m, nullptr);
    // The namespace is borrowed from the module, so it is not released here and must not be used
    // after the module is gone.
    OvObject *md = OvModule_GetDict(m);
    OvDict_SetItemString(md, "x", Ov_None);
    OvDict_SetItemString(md, "a", Ov_None);
    r = OvObject_Dir(m);
    std::vector<std::string> names = texts_of(r);
    Ov_XDECREF(r);
    OvObject *keylist = OvDict_Keys(md);
    std::vector<std::string> keys = texts_of(keylist);
    Ov_XDECREF(keylist);
    // A dict promises no order for its keys. The expected names are read from the namespace
    // itself, since a new module may hold entries besides the two added here.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(names, keys);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    Ov_DECREF(m);
}

// ---- None and NotImplemented ----

TEST_F(ObjProto, Singletons)
{
    EXPECT_EQ(take_str(OvObject_Repr(Ov_None)), "None");
    EXPECT_EQ(take_str(OvObject_Str(Ov_None)), "None");
    EXPECT_EQ(take_str(OvObject_Repr(Ov_NotImplemented)), "NotImplemented");
    EXPECT_STREQ(Ov_TYPE(Ov_None)->tp_name, "NoneType");
    EXPECT_STREQ(Ov_TYPE(Ov_NotImplemented)->tp_name, "NotImplementedType");
    EXPECT_EQ(Ov_TYPE(Ov_None)->tp_basicsize, 0);
    EXPECT_EQ(Ov_TYPE(Ov_None)->tp_call, nullptr);
    // The ready flag is masked out because another test in the same process may already have
    // readied the type.
    EXPECT_EQ(Ov_TYPE(Ov_NotImplemented)->tp_flags & ~(Ov_ulong)Ov_TPFLAGS_READY, 0u);
    EXPECT_EQ(OvObject_IsTrue(Ov_NotImplemented), 1);
    // The count is forced to 1 so that one release reaches 0. This happens in the death test's
    // child process, so the parent's singleton is unharmed. The message says "None" for this
    // object as well.
    EXPECT_DEATH(
        {
            Ov_REFCNT(Ov_NotImplemented) = 1;
            Ov_DECREF(Ov_NotImplemented);
        },
        "Fatal Orvane error: deallocating None");
}

// ---- Start-up readying ----

namespace {

// The readying order of the built-in types, with the fatal messages.
const char *const kReadyOrder[][2] = {
    {"type", "Can't initialize type type"},
    {"weakref", "Can't initialize weakref type"},
    {"weakcallableproxy", "Can't initialize callable weakref proxy type"},
    {"weakproxy", "Can't initialize weakref proxy type"},
    {"bool", "Can't initialize bool type"},
    {"str", "Can't initialize str type"},
    {"bytearray", "Can't initialize bytearray type"},
    {"list", "Can't initialize list type"},
    {"NoneType", "Can't initialize None type"},
    {"NotImplementedType", "Can't initialize NotImplemented type"},
    {"traceback", "Can't initialize traceback type"},
    {"super", "Can't initialize super type"},
    {"object", "Can't initialize object type"},
    {"xrange", "Can't initialize xrange type"},
    {"dict", "Can't initialize dict type"},
    {"set", "Can't initialize set type"},
    {"unicode", "Can't initialize unicode type"},
    {"slice", "Can't initialize slice type"},
    {"staticmethod", "Can't initialize static method type"},
    {"complex", "Can't initialize complex type"},
    {"float", "Can't initialize float type"},
    {"buffer", "Can't initialize buffer type"},
    {"long", "Can't initialize long type"},
    {"int", "Can't initialize int type"},
    {"frozenset", "Can't initialize frozenset type"},
    {"property", "Can't initialize property type"},
    {"memoryview", "Can't initialize memoryview type"},
    {"tuple", "Can't initialize tuple type"},
    {"enumerate", "Can't initialize enumerate type"},
    {"reversed", "Can't initialize reversed type"},
    {"code", "Can't initialize code type"},
    {"frame", "Can't initialize frame type"},
    {"builtin_function_or_method", "Can't initialize builtin function type"},
    {"instancemethod", "Can't initialize method type"},
    {"function", "Can't initialize function type"},
    {"classobj", "Can't initialize class type"},
    {"dict_proxy", "Can't initialize dict proxy type"},
    {"generator", "Can't initialize generator type"},
    {"getset_descriptor", "Can't initialize get-set descriptor type"},
    {"wrapper_descriptor", "Can't initialize wrapper type"},
    {"instance", "Can't initialize instance type"},
    {"ellipsis", "Can't initialize ellipsis type"},
    {"member_descriptor", "Can't initialize member descriptor type"},
    {"file", "Can't initialize file type"},
    {"capsule", "Can't initialize capsule type"},
    {"cell", "Can't initialize cell type"},
    {"callable-iterator", "Can't initialize call iter type"},
    {"iterator", "Can't initialize sequence iterator type"},
    {"coroutine", "Can't initialize coroutine type"},
    {"coroutine_wrapper", "Can't initialize coroutine wrapper type"},
};

}  // namespace

TEST_F(ObjProto, ReadyTableFollowsTheStartUpOrder)
{
    // The loop below uses one index for both tables. This check and the next keep that index
    // inside each of them.
    static_assert(sizeof(kReadyOrder) / sizeof(kReadyOrder[0]) == 50);
    ASSERT_EQ(_Ov_ReadyTable_Count, 50);
    EXPECT_EQ(_Ov_ReadyTable[0].type, &OvType_Type);
    for (int i = 0; i < 50; i++) {
        const OvReadyRow &row = _Ov_ReadyTable[i];
        // The row number goes into the failure text, since a single misplaced row makes the ones
        // after it differ as well.
        EXPECT_STREQ(row.name, kReadyOrder[i][0]) << "row " << i;
        EXPECT_STREQ(row.message, kReadyOrder[i][1]) << "row " << i;
    }
    // Filled rows hold the type of their name (the capsule type calls itself "OvCapsule").
    const std::pair<const char *, OvTypeObject *> present[] = {
        {"object", &OvBaseObject_Type}, {"list", &OvList_Type},
        {"dict", &OvDict_Type},         {"tuple", &OvTuple_Type},
        {"int", &OvInt_Type},           {"long", &OvLong_Type},
        {"float", &OvFloat_Type},       {"str", &OvString_Type},
        {"capsule", &OvCapsule_Type},   {"iterator", &OvSeqIter_Type},
        {"bytearray", &OvByteArray_Type}, {"memoryview", &OvMemoryView_Type},
    };
    for (const auto &p : present) {
        // Searches the whole table by name, because the order was checked above and this part is
        // about the type pointer alone.
        bool found = false;
        for (int i = 0; i < 50; i++)
            found |= strcmp(_Ov_ReadyTable[i].name, p.first) == 0 && _Ov_ReadyTable[i].type == p.second;
        EXPECT_TRUE(found) << p.first;
    }
    for (int i = 0; i < 50; i++) {
        const OvReadyRow &row = _Ov_ReadyTable[i];
        // A row may have no type yet, and the capsule's own name differs from its row, so both are
        // left out of the name check.
        if (row.type != nullptr && row.type != &OvCapsule_Type) {
            EXPECT_STREQ(row.type->tp_name, row.name);
        }
    }
}

TEST_F(ObjProto, ReadyTypesReadiesEveryRow)
{
    _Ov_ReadyTypes();
    for (int i = 0; i < _Ov_ReadyTable_Count; i++)
        if (_Ov_ReadyTable[i].type != nullptr) {
            // Rows without a type are skipped, and the row's name is printed to show which type
            // was left unready.
            EXPECT_TRUE(_Ov_ReadyTable[i].type->tp_flags & Ov_TPFLAGS_READY)
                << _Ov_ReadyTable[i].name;
        }
    EXPECT_TRUE(OvBaseObject_Type.tp_flags & Ov_TPFLAGS_READY);
    // A second run changes nothing.
    _Ov_ReadyTypes();
}

TEST_F(ObjProto, ReadyTypesFailureIsFatal)
{
    // The child process spoils the dict type by clearing its ready flag, so that it is processed
    // again, and removing its name, so that readying fails. The message must be the one from that
    // type's row.
    EXPECT_DEATH(
        {
            OvDict_Type.tp_flags &= ~Ov_TPFLAGS_READY;
            OvDict_Type.tp_name = nullptr;
            _Ov_ReadyTypes();
        },
        "Fatal Orvane error: Can't initialize dict type");
}

// ---- The repr guard ----

namespace {

// A one-item container whose repr is "box(<item>)", or "box(...)" inside itself.
struct Box {
    // The box owns a reference to its item, which box_dealloc gives back.
    OvObject_HEAD
    OvObject *item;
};
void box_dealloc(OvObject *o)
{
    Ov_XDECREF(((Box *)o)->item);
    OvObject_Free(o);
}
OvObject *box_repr(OvObject *self)
{
    // Three outcomes: negative is an error, positive means that this object's repr is already
    // running further up, and 0 means that it was entered now. Only the last needs a matching
    // leave, so the placeholder branch returns without one: the entry belongs to the outer call.
    int r = Ov_ReprEnter(self);
    if (r < 0)
        return nullptr;
    if (r > 0)
        return OvString_FromString("box(...)");
    OvObject *inner = OvObject_Repr(((Box *)self)->item);
    OvObject *res =
        inner == nullptr ? nullptr : OvString_FromFormat("box(%s)", OvString_AS_STRING(inner));
    // The leave happens even when the inner repr failed. Otherwise the box would stay on the list
    // and show the placeholder from then on.
    Ov_XDECREF(inner);
    Ov_ReprLeave(self);
    return res;
}

OvTypeObject &box_type()
{
    static OvTypeObject T = [] {
        OvTypeObject t = static_type("box", Ov_TPFLAGS_DEFAULT, sizeof(Box));
        t.tp_dealloc = box_dealloc;
        t.tp_repr = box_repr;
        return t;
    }();
    return T;
}

// Gives the thread's list of objects whose repr is running, borrowed from the thread dict. Null
// means that there is no thread dict or that no list has been made yet.
OvObject *repr_list()
{
    OvObject *d = OvThreadState_GetDict();
    return d == nullptr ? nullptr : OvDict_GetItemString(d, "Ov_Repr");
}

}  // namespace

TEST_F(ObjProto, ReprGuardEntersOncePerThread)
{
    OvObject *o = OvList_New(0), *other = OvList_New(0), *absent = OvList_New(0);
    EXPECT_EQ(Ov_ReprEnter(o), 0);
    // Entering again reports 1 and adds nothing, which is why the list holds 2 entries and not 3
    // after three calls.
    EXPECT_EQ(Ov_ReprEnter(o), 1);
    EXPECT_EQ(Ov_ReprEnter(other), 0);
    OvObject *list = repr_list();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(OvList_GET_SIZE(list), 2);

    // Another thread keeps its own list.
    OvThreadState *second = OvThreadState_New(interp);
    OvThreadState_Swap(second);
    // o is still on the first thread's list, yet it can be entered here because the lookup goes
    // through the current thread's dict.
    EXPECT_EQ(Ov_ReprEnter(o), 0);
    Ov_ReprLeave(o);
    // The first thread is made current again before the second is cleared and deleted, so that a
    // deleted state is never the current one.
    OvThreadState_Swap(tstate);
    OvThreadState_Clear(second);
    OvThreadState_Delete(second);
    EXPECT_EQ(Ov_ReprEnter(o), 1);

    // Leaving an object that is not on the list changes nothing.
    Ov_ReprLeave(absent);
    EXPECT_EQ(OvList_GET_SIZE(list), 2);
    EXPECT_EQ(pending(), nullptr);
    Ov_ReprLeave(o);
    Ov_ReprLeave(other);
    EXPECT_EQ(OvList_GET_SIZE(list), 0);
    EXPECT_EQ(Ov_ReprEnter(o), 0);
    Ov_ReprLeave(o);

    // Without a thread state nothing is recorded.
    OvThreadState_Swap(nullptr);
    // Entering reports 0, so a repr still works without a thread state but has no protection
    // against cycles.
    EXPECT_EQ(Ov_ReprEnter(o), 0);
    Ov_ReprLeave(o);
    EXPECT_EQ(OvThreadState_GetDict(), nullptr);
    // The thread state is put back before the objects are released and the fixture is torn down.
    OvThreadState_Swap(tstate);
    for (OvObject *x : {o, other, absent})
        Ov_DECREF(x);
}

TEST_F(ObjProto, SelfContainingReprShowsThePlaceholder)
{
    Box *b = (Box *)_OvObject_New(&box_type());
    Box *c = (Box *)_OvObject_New(&box_type());
    // This hands the only reference to c over to b. b then needs a second reference, because c is
    // about to own one while the test keeps its own.
    b->item = (OvObject *)c;
    Ov_INCREF(b);
    c->item = (OvObject *)b;
    // b is entered, then c, then b again, which gives "box(...)". c wraps that as "box(box(...))",
    // and b adds the outermost layer.
    EXPECT_EQ(take_str(OvObject_Repr((OvObject *)b)), "box(box(box(...)))");
    OvObject *list = repr_list();
    ASSERT_NE(list, nullptr);
    // Each successful entry was left again, so nothing remains on the list.
    EXPECT_EQ(OvList_GET_SIZE(list), 0);
    // Break the cycle.
    c->item = nullptr;
    // Clearing the pointer released nothing, so b still has two references. The first release
    // stands for the one c held. The second frees b, whose deallocator then frees c.
    Ov_DECREF(b);
    Ov_DECREF(b);
}

TEST_F(ObjProto, ListHoldingItselfShowsItsPlaceholder)
{
    OvObject *l = OvList_New(0);
    // Appending gives the list a reference to itself, so its count could not reach 0 until the
    // item is removed again.
    ASSERT_EQ(OvList_Append(l, l), 0);
    // The outer list is entered and prints its item, which is the same list and so gives only the
    // placeholder "[...]".
    EXPECT_EQ(take_str(OvObject_Repr(l)), "[[...]]");
    EXPECT_EQ(take_str(OvObject_Str(l)), "[[...]]");
    // Break the cycle.
    OvList_SetSlice(l, 0, 1, nullptr);
    Ov_DECREF(l);
}

TEST_F(ObjProto, ThreadDictIsMadeOnceAndKept)
{
    // A new thread state has no dict: it is created by the first request and kept in the state.
    EXPECT_EQ(tstate->dict, nullptr);
    OvObject *d = OvThreadState_GetDict();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(OvDict_CheckExact(d));
    // The same pointer each time shows that the dict is borrowed from the thread state, so the
    // test does not release it.
    EXPECT_EQ(OvThreadState_GetDict(), d);
    EXPECT_EQ(tstate->dict, d);
}

// ---- Sequence check and the sequence iterator ----

namespace {

// Items are their index while below `seq_limit`; at the limit the item slot raises
// `seq_error`.
Ov_ssize_t seq_limit = 0;
// Must be set before an index at or past the limit is asked for. It holds no reference of its own.
OvObject *seq_error = nullptr;
// Records each index that reaches the slot, including the failing one, so tests can see whether
// the sequence was asked at all.
std::vector<Ov_ssize_t> seq_asked;
// There is no lower bound: a negative index is below the limit and comes back as an ordinary int.
OvObject *seq_item(OvObject *, Ov_ssize_t i)
{
    seq_asked.push_back(i);
    if (i >= seq_limit) {
        OvErr_SetString(seq_error, "stop");
        return nullptr;
    }
    return OvInt_FromSsize_t(i);
}

// Only the item slot is filled. Without a length slot a negative index cannot be adjusted and the
// iterator cannot give a length hint.
OvTypeObject &seq_type()
{
    static OvSequenceMethods sq{};
    sq.sq_item = seq_item;
    static OvTypeObject T = [] {
        OvTypeObject t = static_type("countseq");
        t.tp_dealloc = free_dealloc;
        t.tp_as_sequence = &sq;
        return t;
    }();
    return T;
}

}  // namespace

TEST_F(ObjProto, SequenceCheckAndItems)
{
    OvObject *t = OvTuple_Pack(3, Ov_None, Ov_True, Ov_False);
    OvObject *d = OvDict_New();
    OvObject *i = OvInt_FromLong(1);
    static OvSequenceMethods sq{};
    sq.sq_item = seq_item;
    // It carries only the dict-subclass flag but does have an item slot. The sequence check must
    // still say no, because for a dict the item slot is no sign of numbered items.
    static OvTypeObject DS =
        static_type("dictish", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_DICT_SUBCLASS);
    DS.tp_as_sequence = &sq;
    OvObject *ds = new_plain(&DS);
    EXPECT_EQ(OvSequence_Check(t), 1);
    EXPECT_EQ(OvSequence_Check(d), 0);
    EXPECT_EQ(OvSequence_Check(ds), 0);
    EXPECT_EQ(OvSequence_Check(i), 0);
    EXPECT_EQ(OvSequence_Check(nullptr), 0);
    EXPECT_EQ(pending(), nullptr);

    // A negative index has the length added: -1 + 3 = 2, the last item. For -4 the sum is still
    // -1, which is out of range.
    OvObject *last = OvSequence_GetItem(t, -1);
    EXPECT_EQ(last, Ov_False);
    Ov_XDECREF(last);
    EXPECT_EQ(OvSequence_GetItem(t, -4), nullptr);
    EXPECT_EQ(pending(), OvExc_IndexError);
    OvErr_Clear();
    EXPECT_EQ(OvSequence_GetItem(i, 0), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "'int' object does not support indexing");
    EXPECT_EQ(OvSequence_GetItem(nullptr, 0), nullptr);
    EXPECT_EQ(take_error(OvExc_SystemError), "null argument to internal routine");
    // Without a length a negative index reaches the slot as it is.
    seq_limit = 10;
    seq_error = OvExc_IndexError;
    seq_asked.clear();
    OvObject *s = _OvObject_New(&seq_type());
    OvObject *neg = OvSequence_GetItem(s, -2);
    Ov_XDECREF(neg);
    OvErr_Clear();
    // The slot saw -2 itself, so nothing was added to it.
    EXPECT_EQ(seq_asked, std::vector<Ov_ssize_t>{-2});
    for (OvObject *o : {t, d, i, ds, s})
        Ov_DECREF(o);
}

TEST_F(ObjProto, SequenceIteratorWalksUntilIndexErrorOrStopIteration)
{
    OvObject *s = _OvObject_New(&seq_type());
    // Either exception from the item slot counts as the normal end of the sequence.
    for (OvObject *end : {OvExc_IndexError, OvExc_StopIteration}) {
        seq_limit = 2;
        seq_error = end;
        OvObject *it = OvSeqIter_New(s);
        ASSERT_NE(it, nullptr);
        EXPECT_STREQ(Ov_TYPE(it)->tp_name, "iterator");
        EXPECT_TRUE(_OvObject_GC_IS_TRACKED(it));
        OvObject *self = Ov_TYPE(it)->tp_iter(it);
        // An iterator's own iter slot answers the same object with a new reference, hence the
        // release that follows.
        EXPECT_EQ(self, it);
        Ov_DECREF(self);
        std::vector<Ov_long> got;
        // The call sits in the loop condition and each item is released in the step expression,
        // after its value has been read.
        for (OvObject *x; (x = Ov_TYPE(it)->tp_iternext(it)) != nullptr; Ov_DECREF(x))
            got.push_back(OvInt_AsLong(x));
        // The exception that ended the walk must be swallowed, since a null result with nothing
        // pending is how an iterator says that it is finished.
        EXPECT_EQ(pending(), nullptr);
        EXPECT_EQ(got, (std::vector<Ov_long>{0, 1}));
        // Exhausted: the sequence is released and not asked again.
        EXPECT_EQ(((OvSeqIterObject *)it)->it_seq, nullptr);
        seq_asked.clear();
        // Once it is finished an iterator stays finished. The empty log shows that the sequence
        // got no further call.
        EXPECT_EQ(Ov_TYPE(it)->tp_iternext(it), nullptr);
        EXPECT_TRUE(seq_asked.empty());
        Ov_DECREF(it);
    }
    // Both iterators have given back their references, so only the test's own is left.
    EXPECT_EQ(Ov_REFCNT(s), 1);

    // Another error propagates; the next call asks for the same index again.
    seq_limit = 1;
    seq_error = OvExc_KeyError;
    OvObject *it = OvSeqIter_New(s);
    OvObject *x = Ov_TYPE(it)->tp_iternext(it);
    Ov_XDECREF(x);
    seq_asked.clear();
    EXPECT_EQ(Ov_TYPE(it)->tp_iternext(it), nullptr);
    EXPECT_EQ(take_error(OvExc_KeyError), "stop");
    EXPECT_EQ(Ov_TYPE(it)->tp_iternext(it), nullptr);
    EXPECT_EQ(take_error(OvExc_KeyError), "stop");
    // The index moves on only after a successful item, so both failing calls asked for index 1.
    EXPECT_EQ(seq_asked, (std::vector<Ov_ssize_t>{1, 1}));

    // At the largest index the iterator refuses, and keeps refusing.
    ((OvSeqIterObject *)it)->it_index = OV_LONG_MAX;
    for (int k = 0; k < 2; k++) {
        // The index is set by hand because walking that far would take too long. Adding one to it
        // would overflow, so the iterator raises, and leaves the index alone so that the second
        // call fails in the same way.
        EXPECT_EQ(Ov_TYPE(it)->tp_iternext(it), nullptr);
        EXPECT_EQ(take_error(OvExc_OverflowError), "iter index too large");
    }
    Ov_DECREF(it);
    Ov_DECREF(s);
}

TEST_F(ObjProto, SequenceIteratorNeedsASequence)
{
    OvObject *d = OvDict_New();
    // A dict, an object with no item slot and null are all rejected as a misuse by the calling
    // code, hence SystemError and not TypeError.
    for (OvObject *o : {d, Ov_None, (OvObject *)nullptr}) {
        EXPECT_EQ(OvSeqIter_New(o), nullptr);
        std::string msg = take_error(OvExc_SystemError);
        EXPECT_EQ(msg.rfind("Objects\\iterobject:", 0), 0u) << msg;
        EXPECT_NE(msg.find(": bad argument to internal function"), std::string::npos);
    }
    Ov_DECREF(d);
    OvObject *t = OvTuple_Pack(2, Ov_None, Ov_True);
    OvObject *it = OvSeqIter_New(t);
    std::vector<OvObject *> got;
    for (OvObject *x; (x = Ov_TYPE(it)->tp_iternext(it)) != nullptr; Ov_DECREF(x))
        got.push_back(x);
    // The vector holds bare pointers to items already released by the loop. That works because the
    // tuple still owns them.
    EXPECT_EQ(got, (std::vector<OvObject *>{Ov_None, Ov_True}));
    Ov_DECREF(it);
    Ov_DECREF(t);
}

TEST_F(ObjProto, SequenceIteratorLengthHint)
{
    OvObject *t = OvTuple_Pack(3, Ov_None, Ov_True, Ov_False);
    OvObject *it = OvSeqIter_New(t);
    OvObject *args = OvTuple_New(0);
    // Looks the method up anew for each call and gives -100 on failure, a value no length hint can
    // equal, so a broken call cannot look like a result.
    auto hint = [&]() -> Ov_ssize_t {
        OvObject *m = OvObject_GetAttrString(it, "__length_hint__");
        EXPECT_NE(m, nullptr);
        if (m == nullptr)
            return -100;
        OvObject *r = OvObject_Call(m, args, nullptr);
        Ov_DECREF(m);
        EXPECT_NE(r, nullptr);
        Ov_ssize_t n = r != nullptr ? OvInt_AsSsize_t(r) : -100;
        Ov_XDECREF(r);
        return n;
    };
    // The hint counts what is left: 3 at the start, 2 after one item, and 0 once the iterator is
    // exhausted and has let go of the tuple.
    EXPECT_EQ(hint(), 3);
    OvObject *x = Ov_TYPE(it)->tp_iternext(it);
    Ov_XDECREF(x);
    EXPECT_EQ(hint(), 2);
    while ((x = Ov_TYPE(it)->tp_iternext(it)) != nullptr)
        Ov_DECREF(x);
    EXPECT_EQ(hint(), 0);
    Ov_DECREF(it);

    // A sequence without a length cannot give a hint.
    OvObject *s = _OvObject_New(&seq_type());
    it = OvSeqIter_New(s);
    OvObject *m = OvObject_GetAttrString(it, "__length_hint__");
    ASSERT_NE(m, nullptr);
    // The method exists on the iterator whatever it walks over. It fails only when called, as it
    // needs the sequence's length.
    EXPECT_EQ(OvObject_Call(m, args, nullptr), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "object of type 'countseq' has no len()");
    Ov_DECREF(m);
    Ov_DECREF(it);
    Ov_DECREF(s);
    Ov_DECREF(args);
    Ov_DECREF(t);
}
