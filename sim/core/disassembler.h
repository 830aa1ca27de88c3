// Disassembler for the 8051 core, driven by the same opcode table as the
// core's decoder, so a listing shows exactly what the core executes.
//
// Output is lower case, in the assembler's syntax: "mov a,#0x45",
// "ljmp 0x0123", "jb 0x20.3,0x0010" (bit addresses as byte.bit; the target of
// a relative or absolute jump is printed as its final address).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Disassemble the instruction at `pc` of the 64 KiB code memory `code`.
std::string disassemble(const std::uint8_t* code, std::uint16_t pc);

} // namespace sim
