#include "sim/core/opcode_table.h"

namespace sim {

std::string_view mnemonic(Op op)
{
    static constexpr std::string_view names[] = {
        "nop", "ajmp", "ljmp", "rr", "inc", "jbc", "acall", "lcall", "rrc", "dec", "jb", "ret", "rl", "add",
        "jnb", "reti", "rlc", "addc", "jc", "orl", "jnc", "anl", "jz", "xrl", "jnz", "jmp", "mov", "sjmp",
        "movc", "div", "subb", "mul", "db 0xa5", "cpl", "cjne", "push", "clr", "swap", "xch", "pop",
        "setb", "da", "djnz", "xchd", "movx",
    };
    return names[static_cast<int>(op)];
}

} // namespace sim
