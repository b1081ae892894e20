// The peephole pass over hand-assembled byte code.
#include "fixture.h"
#include "code.h"
#include "opcode.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Byte code written instruction by instruction.
struct Asm {
    // Bytes emitted so far, so its size is also the offset of the next instruction.
    std::vector<unsigned char> b;
    // One-byte form, for an opcode without an argument. Returning the object lets calls be
    // chained.
    Asm &op(int o)
    {
        b.push_back(static_cast<unsigned char>(o));
        return *this;
    }
    // Three-byte form: the opcode, then the argument with its low byte first, so 0x0102 is stored
    // as 02 01. The overload is picked by argument count, so an opcode that takes an argument
    // needs this form even when the argument is 0.
    Asm &op(int o, int arg)
    {
        b.push_back(static_cast<unsigned char>(o));
        b.push_back(static_cast<unsigned char>(arg & 0xFF));
        b.push_back(static_cast<unsigned char>(arg >> 8));
        return *this;
    }
    size_t here() const { return b.size(); }
};

class Peephole : public OvTest {
protected:
    // Owned references, null until setup() fills them. run() passes them to the pass, which may
    // add to consts and rewrite lnotab, so tests look at these after the run.
    OvObject *consts = nullptr, *names = nullptr, *lnotab = nullptr, *code = nullptr;

    // Tests that need several inputs call this and SetUp() by hand between them, because setup()
    // overwrites the four pointers without releasing what they held.
    void TearDown() override
    {
        Ov_CLEAR(consts);
        Ov_CLEAR(names);
        Ov_CLEAR(lnotab);
        Ov_CLEAR(code);
        OvTest::TearDown();
    }
    // Sets up the inputs; constants and names are taken over.
    void setup(const Asm &a, std::initializer_list<OvObject *> cs,
               std::initializer_list<const char *> ns = {}, std::string tab = "")
    {
        // A list rather than a tuple, because the pass appends the constants it creates.
        consts = OvList_New(0);
        for (OvObject *c : cs) {
            // The list takes its own reference, so the caller's is dropped and the test keeps
            // nothing to release.
            OvList_Append(consts, c);
            Ov_DECREF(c);
        }
        names = OvTuple_New(static_cast<Ov_ssize_t>(ns.size()));
        int k = 0;
        for (const char *n : ns)
            OvTuple_SET_ITEM(names, k++, OvString_FromString(n));
        lnotab = OvString_FromStringAndSize(tab.data(), static_cast<Ov_ssize_t>(tab.size()));
        // The length is passed explicitly because byte code contains zero bytes, for instance the
        // high byte of a small argument.
        code = OvString_FromStringAndSize(reinterpret_cast<const char *>(a.b.data()),
                                          static_cast<Ov_ssize_t>(a.b.size()));
    }
    // Runs the pass; the result's bytes.
    std::vector<unsigned char> run(bool expect_same = false)
    {
        OvObject *r = OvCode_Optimize(code, consts, names, lnotab);
        EXPECT_NE(r, nullptr);
        if (!r)
            return {};
        // Compares identity, not contents: by default the pass must hand back a new string even
        // when the bytes come out the same, and with expect_same it must return the input object
        // itself.
        EXPECT_EQ(r == code, expect_same);
        // The bytes are copied out before the reference is dropped, as r may be the last one.
        std::vector<unsigned char> out(OvString_AS_STRING(r),
                                       OvString_AS_STRING(r) + OvString_GET_SIZE(r));
        Ov_DECREF(r);
        return out;
    }
    std::string const_repr(int k)
    {
        return take_text(OvObject_Repr(OvList_GET_ITEM(consts, k)));
    }
};

std::vector<unsigned char> bytes(const Asm &a) { return a.b; }

TEST_F(Peephole, FoldsBinaryOperationsWithinLimits)
{
    // The rows pair inputs on both sides of a limit: "x" * 20 is folded and "x" * 21 is not, 1 <<
    // 70 is and 1 << 65536 is not. A huge exponent is still folded for base -1, since the result
    // stays small.
    struct Case {
        OvObject *a, *b;
        int op;
        const char *folded;  // repr of the new constant, or null when not folded
    } cases[] = {
        {OvInt_FromLong(2), OvInt_FromLong(10), BINARY_POWER, "1024"},
        {OvString_FromString("x"), OvInt_FromLong(20), BINARY_MULTIPLY,
         "'xxxxxxxxxxxxxxxxxxxx'"},
        {OvString_FromString("x"), OvInt_FromLong(21), BINARY_MULTIPLY, nullptr},
        {OvInt_FromLong(1), OvInt_FromLong(2), BINARY_DIVIDE, nullptr},
        {OvInt_FromLong(7), OvInt_FromLong(2), BINARY_FLOOR_DIVIDE, "3"},
        {OvInt_FromLong(1), OvInt_FromLong(2), BINARY_TRUE_DIVIDE, "0.5"},
        {OvInt_FromLong(1), OvInt_FromLong(0), BINARY_FLOOR_DIVIDE, nullptr},  // raises
        {OvString_FromString("abc"), OvInt_FromLong(1), LOAD_SUBSCRIPT, "'b'"},
        {OvInt_FromLong(6), OvInt_FromLong(3), BINARY_XOR, "5"},
        // Sizes told from the operands: nothing huge is computed only to be dropped.
        {OvInt_FromLong(1), OvInt_FromLong(70), BINARY_LSHIFT, "1180591620717411303424L"},
        {OvInt_FromLong(1), OvInt_FromLong(65536), BINARY_LSHIFT, nullptr},
        {OvInt_FromLong(3), OvInt_FromLong(41), BINARY_POWER, "36472996377170786403L"},
        {OvInt_FromLong(2), OvInt_FromLong(65537), BINARY_POWER, nullptr},
        {OvInt_FromLong(2), OvLong_FromLongLong(600003709551615LL), BINARY_POWER, nullptr},
        {OvInt_FromLong(-1), OvLong_FromLongLong(600003709551615LL), BINARY_POWER, "-1L"},
        {OvString_FromString("ab"), OvLong_FromLongLong(1000000000000LL), BINARY_MULTIPLY,
         nullptr},
        {OvLong_FromLongLong(1000000000000LL), OvTuple_New(1), BINARY_MULTIPLY, nullptr},
    };
    for (const Case &c : cases) {
        Asm a;
        a.op(LOAD_CONST, 0).op(LOAD_CONST, 1).op(c.op).op(RETURN_VALUE);
        // setup() takes over both operands, so a row can be used for one run.
        setup(a, {c.a, c.b});
        std::vector<unsigned char> out = run();
        // An operation that raises while being folded, such as 1 // 0, must leave no exception
        // behind.
        EXPECT_FALSE(OvErr_Occurred());
        if (c.folded) {
            Asm want;
            // The operands stay at indexes 0 and 1 and the result is appended as constant 2, so
            // eight bytes shrink to four.
            want.op(LOAD_CONST, 2).op(RETURN_VALUE);
            EXPECT_EQ(out, bytes(want)) << c.folded;
            EXPECT_EQ(const_repr(2), c.folded);
        } else {
            EXPECT_EQ(out, bytes(a)) << c.op;
            // A rejected fold must not leave its result in the constants.
            EXPECT_EQ(OvList_GET_SIZE(consts), 2);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(Peephole, UnaryFoldsKeepTheSignOfZero)
{
    Asm a;
    // Negating 0.0 gives -0.0, and that negation stays in the code, while -5 is folded into a new
    // constant. The addition is then left alone, as its first operand is no longer a plain
    // constant load.
    a.op(LOAD_CONST, 0).op(UNARY_NEGATIVE).op(LOAD_CONST, 1).op(UNARY_NEGATIVE).op(BINARY_ADD)
        .op(RETURN_VALUE);
    setup(a, {OvFloat_FromDouble(0.0), OvInt_FromLong(5)});
    Asm want;
    want.op(LOAD_CONST, 0).op(UNARY_NEGATIVE).op(LOAD_CONST, 2).op(BINARY_ADD).op(RETURN_VALUE);
    EXPECT_EQ(run(), bytes(want));
    EXPECT_EQ(const_repr(2), "-5");
}

TEST_F(Peephole, ConditionsComparisonsAndNone)
{
    // None by name, `if not x:` as one POP_JUMP_IF_TRUE, `not a in b` as `a not in b`.
    Asm a;
    // Name 2 is "None", so the load becomes a constant load of None, appended at index 1 after the
    // single given constant.
    a.op(LOAD_GLOBAL, 2).op(POP_TOP);                                              // 0, 3
    // Dropping this UNARY_NOT and the one at offset 20 moves the return from 21 to 19, so the jump
    // target has to follow.
    a.op(LOAD_NAME, 0).op(UNARY_NOT).op(POP_JUMP_IF_FALSE, 21);                   // 4, 7, 8
    a.op(LOAD_NAME, 0).op(LOAD_NAME, 1).op(COMPARE_OP, OvCmp_IN).op(UNARY_NOT);  // 11..20
    a.op(RETURN_VALUE);                                                            // 21
    setup(a, {OvInt_FromLong(1)}, {"x", "b", "None"});
    Asm want;
    want.op(LOAD_CONST, 1).op(POP_TOP).op(LOAD_NAME, 0).op(POP_JUMP_IF_TRUE, 19);
    want.op(LOAD_NAME, 0).op(LOAD_NAME, 1).op(COMPARE_OP, OvCmp_NOT_IN).op(RETURN_VALUE);
    EXPECT_EQ(run(), bytes(want));
    EXPECT_EQ(OvList_GET_ITEM(consts, 1), Ov_None);
}

TEST_F(Peephole, TuplesListsAndUnpacking)
{
    // a, b = b, a  -> ROT_TWO;  x in [1, 2, 3] -> the constant tuple.
    Asm a;
    // Building a pair just to unpack it again is a swap of the top two stack items, so six bytes
    // become one.
    a.op(LOAD_NAME, 1).op(LOAD_NAME, 0).op(BUILD_TUPLE, 2).op(UNPACK_SEQUENCE, 2);
    a.op(STORE_NAME, 0).op(STORE_NAME, 1);
    // The list is used for nothing but the membership test, so a constant tuple gives the same
    // answer. It lands at index 3, after its three items, which stay in the constants.
    a.op(LOAD_NAME, 2).op(LOAD_CONST, 0).op(LOAD_CONST, 1).op(LOAD_CONST, 2).op(BUILD_LIST, 3);
    a.op(COMPARE_OP, OvCmp_IN).op(RETURN_VALUE);
    setup(a, {OvInt_FromLong(1), OvInt_FromLong(2), OvInt_FromLong(3)}, {"a", "b", "x"});
    Asm want;
    want.op(LOAD_NAME, 1).op(LOAD_NAME, 0).op(ROT_TWO).op(STORE_NAME, 0).op(STORE_NAME, 1);
    want.op(LOAD_NAME, 2).op(LOAD_CONST, 3).op(COMPARE_OP, OvCmp_IN).op(RETURN_VALUE);
    EXPECT_EQ(run(), bytes(want));
    EXPECT_EQ(const_repr(3), "(1, 2, 3)");
}

TEST_F(Peephole, JumpsAndTheLineTable)
{
    // a if 1 else b: the true constant test disappears; a jump to a jump is retargeted; a
    // jump to a return becomes a return.
    Asm a;
    // Constant 0 is the int 1, so the branch can't be taken and these six bytes go away.
    a.op(LOAD_CONST, 0).op(POP_JUMP_IF_FALSE, 12);  // 0, 3
    // The forward jump is relative to the next instruction: 12 + 3 = 15. There it meets the jump
    // to 18, so it is sent straight to 18. Six bytes less for the test and two less for the jump
    // turned into a return make that offset 10.
    a.op(LOAD_NAME, 0).op(JUMP_FORWARD, 3);         // 6, 9 -> 15
    a.op(LOAD_NAME, 1);                             // 12
    a.op(JUMP_ABSOLUTE, 18);                        // 15 -> 18
    a.op(RETURN_VALUE);                             // 18
    // Lines: offset 0 line +0, offset 6 line +1, offset 12 line +1.
    std::string tab("\x06\x01\x06\x01", 4);
    setup(a, {OvInt_FromLong(1)}, {"a", "b"}, tab);
    Asm want;
    want.op(LOAD_NAME, 0).op(JUMP_ABSOLUTE, 10).op(LOAD_NAME, 1).op(RETURN_VALUE)
        .op(RETURN_VALUE);
    EXPECT_EQ(run(), bytes(want));
    // The pass edits the line table in place. The first offset step falls from 6 to 0 because the
    // constant test is gone; the second stays 6, as the load and the jump after it keep their
    // size. The explicit length keeps the leading zero byte from ending the string.
    EXPECT_EQ(std::string(OvString_AS_STRING(lnotab), 4), std::string("\x00\x01\x06\x01", 4));
}

TEST_F(Peephole, CodeLeftUnchanged)
{
    Asm folds;
    // This addition would normally be folded, so getting it back untouched shows that the pass
    // gave up on the whole code.
    folds.op(LOAD_CONST, 0).op(LOAD_CONST, 0).op(BINARY_ADD).op(RETURN_VALUE);

    setup(folds, {OvInt_FromLong(1)}, {}, std::string("\xff\x01", 2));
    EXPECT_EQ(run(true), bytes(folds));  // a line-table byte of 255
    TearDown();
    SetUp();

    Asm no_return = folds;
    // The code no longer ends in RETURN_VALUE, which is enough for the pass to leave it alone.
    no_return.b.back() = POP_TOP;
    setup(no_return, {OvInt_FromLong(1)});
    EXPECT_EQ(run(true), bytes(no_return));
    TearDown();
    SetUp();

    Asm closure = folds;
    closure.b.pop_back();
    // EXTENDED_ARG supplies the upper 16 bits, so the argument is 65536. With MAKE_CLOSURE this
    // stops the pass entirely, including the fold at the start.
    closure.op(EXTENDED_ARG, 1).op(MAKE_CLOSURE, 0).op(RETURN_VALUE);
    setup(closure, {OvInt_FromLong(1)});
    EXPECT_EQ(run(true), bytes(closure));
    TearDown();
    SetUp();

    // A large MAKE_FUNCTION argument is passed over; the rest is still optimised.
    Asm func = folds;
    func.b.pop_back();
    func.op(EXTENDED_ARG, 1).op(MAKE_FUNCTION, 0).op(RETURN_VALUE);
    setup(func, {OvInt_FromLong(1)});
    Asm want;
    // The sum is appended as constant 1, and the prefix stays directly in front of the instruction
    // it extends.
    want.op(LOAD_CONST, 1).op(EXTENDED_ARG, 1).op(MAKE_FUNCTION, 0).op(RETURN_VALUE);
    EXPECT_EQ(run(), bytes(want));
    TearDown();
    SetUp();

    Asm big;
    // Pads to 32701 bytes, so the return makes 32702, a length at which the pass returns its input
    // object.
    while (big.here() < 32701)
        big.op(NOP);
    big.op(RETURN_VALUE);
    setup(big, {});
    EXPECT_EQ(run(true).size(), 32702u);

    OvErr_SetString(OvExc_ValueError, "pending");
    // Called directly because run() expects a result. With an exception already pending the pass
    // returns null, even for code it would otherwise hand back.
    EXPECT_EQ(OvCode_Optimize(code, consts, names, lnotab), nullptr);
    OvErr_Clear();
}

}  // namespace
