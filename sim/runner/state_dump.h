// The runner's text output, written here and read back by the cross-check
// and the benchmark, so the format has one definition. All numbers are
// hexadecimal without prefix except the counts and the host time (decimal).
//
// A state dump is a block of lines "key value...":
//   instructions 1234          instructions executed
//   cycles 5678                machine cycles executed
//   ticks 22712                emulated time in 24 MHz ticks
//   host_seconds 0.000123      host time of the run
//   stop breakpoint            why the run ended: breakpoint, instructions,
//                              cycles, idle, halt (a jump to itself)
//   pc 0011
//   regs a=00 b=00 psw=00 sp=07 dptr=0000 dptr1=0000 dps=00 r=00 00 00 00 00 00 00 00
//   iram 00 <16 bytes>         16 lines, 0x00-0xFF
//   sfr 80 <16 bytes>          8 lines, every address 0x80-0xFF (see RunTarget::peek_sfr)
//
// A trace line, one per instruction, shows the instruction and the registers
// after it; an accepted interrupt adds a line "int 000b" before the first
// instruction of its routine:
//   0040  75 a8 8a  mov 0xa8,#0x8a       a=00 b=00 psw=00 sp=07 dptr=0000 r=00 ...
#pragma once

#include "sim/runner/run_target.h"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace sim {

struct RunCounts {
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;
    Ticks ticks = 0;
    double host_seconds = 0;
    std::string stop;
};

// Registers as shown in a trace line and a dump.
struct Registers {
    std::uint16_t pc = 0;
    std::uint8_t a = 0, b = 0, psw = 0, sp = 0, dps = 0;
    std::uint16_t dptr = 0, dptr1 = 0; // dptr: the one DPS selects (trace) / pointer 0 (dump)
    std::array<std::uint8_t, 8> r{};
    bool operator==(const Registers&) const = default;
};

struct StateDump {
    RunCounts counts;
    Registers regs;
    std::array<std::uint8_t, 256> iram{};
    std::array<std::uint8_t, 128> sfr{}; // sfr[i] is address 0x80 + i
};

void write_dump(std::ostream& out, RunTarget& target, const RunCounts& counts);
std::optional<StateDump> parse_dump(const std::string& text);

// The trace line for the instruction that started at `pc` and has just run.
std::string trace_line(RunTarget& target, std::uint16_t pc);
std::string interrupt_line(std::uint16_t vector);
// Registers of a trace line (pc is the instruction's address), if it is one.
std::optional<Registers> parse_trace_line(const std::string& line);

} // namespace sim
