// The instruction set: encoding, jump arguments, line-table steps and stack effects.
#include "fixture.h"
#include "internal/codebuilder.h"

namespace {
// Takes integers so that expected encodings can hold zero bytes, which would cut short a string
// built from a plain literal.
std::string bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s.push_back((char)b);
    return s;
}
}  // namespace

TEST(Bytecode, InstructionForms)
{
    unsigned char buf[6];
    EXPECT_EQ(_OvInstr_Write(buf, RETURN_VALUE, 0), 1);
    EXPECT_EQ(buf[0], RETURN_VALUE);
    EXPECT_EQ(_OvInstr_Write(buf, LOAD_CONST, 0x1234), 3);
    EXPECT_EQ(std::string((char *)buf, 3), bytes({LOAD_CONST, 0x34, 0x12}));
    EXPECT_EQ(_OvInstr_Write(buf, LOAD_CONST, 0xFFFF), 3);
    // 0xFFFF is the last argument that fits two bytes. From 0x10000 on, a prefix (145) carries the
    // high half, here 1 as 01 00, and the instruction keeps the low half, here 0.
    EXPECT_EQ(_OvInstr_Write(buf, LOAD_CONST, 0x10000), 6);
    EXPECT_EQ(std::string((char *)buf, 6), bytes({145, 0x01, 0x00, LOAD_CONST, 0x00, 0x00}));
    EXPECT_EQ(_OvInstr_Write(buf, CALL_FUNCTION, 0x12345678), 6);
    EXPECT_EQ(std::string((char *)buf, 6), bytes({145, 0x34, 0x12, CALL_FUNCTION, 0x78, 0x56}));
}

TEST_F(OvTest, BytecodeLongJumpCountsFromTheEndOfItsPrefixedForm)
{
    OvCodeBuilder b;
    int target = b.label();
    // The jump's length depends on its distance: 70,000 is above 0xFFFF, so the jump takes six
    // bytes and the target lies at offset 70,006.
    b.jump(JUMP_FORWARD, target);
    for (int i = 0; i < 70000; i++)
        b.op(NOP);
    b.bind(target).op(RETURN_VALUE);
    std::string code = b.code();
    ASSERT_EQ(code.size(), 6u + 70000u + 1u);
    // 70,000 ahead of the end of the six bytes: 0x11170.
    EXPECT_EQ(code.substr(0, 6), bytes({145, 0x01, 0x00, JUMP_FORWARD, 0x70, 0x11}));

    // Absolute jumps give the target offset itself; one that needs no prefix stays short.
    OvCodeBuilder c;
    int top = c.label(), end = c.label();
    c.bind(top).op(NOP).jump(POP_JUMP_IF_FALSE, end).jump(JUMP_ABSOLUTE, top);
    c.bind(end).op(RETURN_VALUE);
    // NOP is at 0, the conditional jump at 1 to 3 and the absolute jump at 4 to 6, so end is 7 and
    // top is 0.
    EXPECT_EQ(c.code(), bytes({NOP, POP_JUMP_IF_FALSE, 7, 0, JUMP_ABSOLUTE, 0, 0, RETURN_VALUE}));
}

TEST(Bytecode, LineTableSteps)
{
    // Each pair holds an address step and a line step of at most 255. The address goes first, and
    // its remainder shares a pair with the start of the line step: 300, 300 gives (255, 0), (45,
    // 255), (0, 45). A step above 255 loses whole 255s, so 510 leaves a closing (0, 0), while 255
    // stays in one pair.
    struct Case {
        int addr, line;
        std::string pairs;
    } cases[] = {
        {10, 600, bytes({10, 255, 0, 255, 0, 90})},
        {520, 1, bytes({255, 0, 255, 0, 10, 1})},
        {255, 255, bytes({255, 255})},
        {510, 0, bytes({255, 0, 255, 0, 0, 0})},
        {0, 510, bytes({0, 255, 0, 255, 0, 0})},
        {300, 300, bytes({255, 0, 45, 255, 0, 45})},
        {3, 1, bytes({3, 1})},
    };
    for (const Case &c : cases) {
        unsigned char buf[64];
        unsigned char *end = _OvLnotab_WriteStep(buf, c.addr, c.line);
        EXPECT_EQ(std::string((char *)buf, (size_t)(end - buf)), c.pairs) << c.addr << "," << c.line;
        EXPECT_EQ(_OvLnotab_StepSize(c.addr, c.line), (Ov_ssize_t)c.pairs.size());
    }
}

TEST_F(OvTest, BytecodeBuilderWritesPairsWhereTheLineMoves)
{
    OvCodeBuilder b("f", "f.ov", 10);
    b.line(10).op(LOAD_CONST, b.constant(Ov_None)).op(POP_TOP);
    b.line(11).op(LOAD_CONST, 0).line(11).op(POP_TOP);
    b.line(13).op(LOAD_CONST, 0).op(RETURN_VALUE);
    EXPECT_EQ(b.lnotab(), bytes({4, 1, 4, 2}));
    OvCodeObject *co = b.build();
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(co->co_stacksize, 1);
    EXPECT_EQ(co->co_flags & CO_NO_FREE_VARS, CO_NO_FREE_VARS);
    EXPECT_EQ(OvCode_Addr2Line(co, 3), 10);
    EXPECT_EQ(OvCode_Addr2Line(co, 4), 11);
    EXPECT_EQ(OvCode_Addr2Line(co, 8), 13);
    Ov_DECREF(co);
}

TEST(Bytecode, StackEffects)
{
    // In a call, 0x0203 means 3 positional arguments and 2 keyword pairs: 3 + 2 * 2 = 7 values go,
    // and the result replaces the callable, hence -7. A star or double-star argument takes one
    // more each.
    struct Case {
        int op, arg, effect;
    } cases[] = {
        {BUILD_SLICE, 3, -2},
        {BUILD_SLICE, 2, -1},
        {CALL_FUNCTION, 0x0203, -7},
        {CALL_FUNCTION_STARARGS, 0x0203, -8},
        {CALL_FUNCTION_KWARGS, 0x0203, -8},
        {CALL_FUNCTION_STARARGS_KWARGS, 0x0203, -9},
        {MAKE_FUNCTION, 0x30101, -6},
        {MAKE_CLOSURE, 0x30101, -7},
        {UNPACK_SEQUENCE, 3, 2},
        {BUILD_TUPLE, 3, -2},
        {BUILD_LIST, 0, 1},
        {DUP_TOPX, 3, 3},
        {RAISE_VARARGS, 2, -2},
        {WITH_ENTER, 0, 4},
        {PUSH_ASYNC_WITH_BLOCK, 0, 6},
        {WITH_EXIT_FINISH, 0, -4},
        {STORE_SLICE_BOTH, 0, -4},
        {FOR_ITER, 5, 1},
        {DICT_ADD, 1, -2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(opcode_stack_effect(c.op, c.arg), c.effect) << _OvOpcode_Table[c.op].name;
}

TEST(Bytecode, UnassignedNumbersHaveNoInstruction)
{
    const int unassigned[] = {0,   6,   7,   8,   14,  18,  34,  35,  36,  37,  38,  39,
                              82,  117, 118, 123, 127, 128, 129, 139, 144, 148, 149, 150,
                              151, 152, 153, 155, 200, 255};
    for (int op : unassigned)
        EXPECT_EQ(_OvOpcode_Table[op].name, nullptr) << op;
    // Every other number up to 154 has one, named as its constant.
    EXPECT_STREQ(_OvOpcode_Table[POP_TOP].name, "POP_TOP");
    EXPECT_STREQ(_OvOpcode_Table[PUSH_ASYNC_WITH_BLOCK].name, "PUSH_ASYNC_WITH_BLOCK");
    // The list must stay exact in both directions: a number that gains an instruction has to leave
    // it, or the loop above fails.
    for (int op = 1; op <= 154; op++) {
        bool listed = false;
        for (int u : unassigned)
            listed |= u == op;
        if (!listed) {
            EXPECT_NE(_OvOpcode_Table[op].name, nullptr) << op;
        }
    }
}

TEST(Bytecode, StackEffectOfNoInstructionIsFatal)
{
    // NOP and EXTENDED_ARG have names in the table but no stack effect, so they end the process
    // just as unassigned numbers do.
    EXPECT_DEATH(opcode_stack_effect(NOP, 0), "opcode = 9\n.*Fatal Orvane error: opcode_stack_effect\\(\\)");
    EXPECT_DEATH(opcode_stack_effect(EXTENDED_ARG, 1), "opcode = 145");
    EXPECT_DEATH(opcode_stack_effect(6, 0), "opcode = 6");
    EXPECT_DEATH(opcode_stack_effect(155, 0), "opcode = 155");
    EXPECT_DEATH(opcode_stack_effect(0, 0), "opcode = 0");
}
