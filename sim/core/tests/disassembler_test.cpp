// The disassembler reads the same opcode table as the core; these cases pin
// the operand order and the target addresses it prints.
#include "sim/core/disassembler.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim {
namespace {

TEST(DisassemblerTest, PrintsOperandsInAssemblerSyntax)
{
    struct Case {
        std::uint16_t at;
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {
        {0x0000, {0x74, 0x45}, "mov a,#0x45"},
        {0x0000, {0x85, 0x31, 0x30}, "mov 0x30,0x31"},          // source byte first
        {0x0100, {0x80, 0xFE}, "sjmp 0x0100"},
        {0x0100, {0x20, 0xD6, 0x03}, "jb 0xd0.6,0x0106"},
        {0x0005, {0x30, 0x07, 0xFD}, "jnb 0x20.7,0x0005"},
        {0x0123, {0xB6, 0x12, 0x00}, "cjne @r0,#0x12,0x0126"},
        {0x07FE, {0x31, 0x22}, "acall 0x0922"},                 // the page of the next instruction
        {0x0000, {0x12, 0xAB, 0xCD}, "lcall 0xabcd"},
        {0x0000, {0x90, 0x7F, 0x92}, "mov dptr,#0x7f92"},
        {0x0000, {0xE3}, "movx a,@r1"},
        {0x0000, {0xF0}, "movx @dptr,a"},
        {0x0000, {0x83}, "movc a,@a+pc"},
        {0x0000, {0xA0, 0x05}, "orl c,/0x20.5"},
        {0x0000, {0xDD, 0xFE}, "djnz r5,0x0000"},
        {0x0000, {0xD5, 0xF0, 0xFD}, "djnz 0xf0,0x0000"},
        {0x0000, {0x84}, "div ab"},
        {0x0000, {0xA5}, "db 0xa5"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> code(65536, 0);
        for (std::size_t i = 0; i < c.bytes.size(); ++i) code[c.at + i] = c.bytes[i];
        EXPECT_EQ(disassemble(code.data(), c.at), c.text);
    }
}

} // namespace
} // namespace sim
