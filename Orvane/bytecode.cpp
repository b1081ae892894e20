// Stack effects of the instruction set, as the assembler adds them up to size the stack.
#include "internal/core.h"
#include "internal/bytecode.h"

OV_SOURCE_FILE("Orvane\\bytecode");

int opcode_stack_effect(int opcode, int oparg)
{
    using E = OvStackEffect;
    const OvOpcodeInfo *info = opcode >= 1 && opcode <= PUSH_ASYNC_WITH_BLOCK
                                   ? &_OvOpcode_Table[(size_t)opcode]
                                   : nullptr;
    if (info == nullptr || info->kind == E::Unassigned || info->kind == E::Rejected) {
        fprintf(stderr, "opcode = %d\n", opcode);
        Ov_FatalError("opcode_stack_effect()");
    }
    int p = oparg & 0xFF, k = (oparg >> 8) & 0xFF, a = (oparg >> 16) & 0xFFFF;
    switch (info->kind) {
    case E::NMinusOne:
        return oparg - 1;
    case E::OneMinusN:
        return 1 - oparg;
    case E::PlusN:
        return oparg;
    case E::MinusN:
        return -oparg;
    case E::Slice:
        return oparg == 3 ? -2 : -1;
    case E::Call:
        return -p - 2 * k + info->effect;
    case E::Function:
        return -p - 2 * k - a + info->effect;
    default:
        return info->effect;
    }
}
