// Cycle counts form by form against the chip's published timing table (the
// 4-clock core's bytes/cycles, transcribed here row by row independently of
// the core's opcode table), and the timing rules around it: the MOVX stretch,
// the interrupt call, the doubled clock and idle.
#include "core_fixture.h"

#include "sim/core/opcode_table.h"
#include "sim/core/sfr_map.h"

#include <sstream>
#include <string>

namespace sim::testing {
namespace {

// Row hi: "bytes/cycles" for columns x0..x7 and then x8-xF; "2s" is MOVX's
// 2 + stretch. 0xA5 has no published timing: the core runs it as 1/1.
const char* const reference_rows[16] = {
    "1/1 2/3 3/4 1/1 1/1 2/2 1/1 1/1 1/1", // NOP AJMP LJMP RR INC
    "3/4 2/3 3/4 1/1 1/1 2/2 1/1 1/1 1/1", // JBC ACALL LCALL RRC DEC
    "3/4 2/3 1/4 1/1 2/2 2/2 1/1 1/1 1/1", // JB AJMP RET RL ADD
    "3/4 2/3 1/4 1/1 2/2 2/2 1/1 1/1 1/1", // JNB ACALL RETI RLC ADDC
    "2/3 2/3 2/2 3/3 2/2 2/2 1/1 1/1 1/1", // JC AJMP ORL
    "2/3 2/3 2/2 3/3 2/2 2/2 1/1 1/1 1/1", // JNC ACALL ANL
    "2/3 2/3 2/2 3/3 2/2 2/2 1/1 1/1 1/1", // JZ AJMP XRL
    "2/3 2/3 2/2 1/3 2/2 3/3 2/2 2/2 2/2", // JNZ ACALL ORL C JMP@ MOV#
    "2/3 2/3 2/2 1/3 1/5 3/3 2/2 2/2 2/2", // SJMP AJMP ANL C MOVC DIV MOV d
    "3/3 2/3 2/2 1/3 2/2 2/2 1/1 1/1 1/1", // MOV DPTR ACALL MOV b,C MOVC SUBB
    "2/2 2/3 2/2 1/3 1/5 1/1 2/2 2/2 2/2", // ORL C,/ AJMP MOV C INC DPTR MUL (A5) MOV
    "2/2 2/3 2/2 1/1 3/4 3/4 3/4 3/4 3/4", // ANL C,/ ACALL CPL CJNE
    "2/2 2/3 2/2 1/1 1/1 2/2 1/1 1/1 1/1", // PUSH AJMP CLR SWAP XCH
    "2/2 2/3 2/2 1/1 1/1 3/4 1/1 1/1 2/3", // POP ACALL SETB DA DJNZ XCHD
    "1/2s 2/3 1/2s 1/2s 1/1 2/2 1/1 1/1 1/1", // MOVX AJMP CLR A MOV A
    "1/2s 2/3 1/2s 1/2s 1/1 2/2 1/1 1/1 1/1", // MOVX ACALL CPL A MOV
};

struct Timing {
    int bytes, cycles;
    bool stretched;
};

Timing reference_timing(int opcode)
{
    std::istringstream row(reference_rows[opcode >> 4]);
    std::string cell;
    for (int column = 0; column <= std::min(opcode & 0xF, 8); ++column) row >> cell;
    Timing t{};
    t.bytes = cell[0] - '0';
    t.cycles = std::stoi(cell.substr(2));
    t.stretched = cell.back() == 's';
    return t;
}

TEST_F(CoreTest, EveryOpcodeTakesTheCyclesOfTheChipsTable)
{
    for (int opcode = 0; opcode < 256; ++opcode) {
        SCOPED_TRACE("opcode 0x" + std::to_string(opcode));
        Timing expected = reference_timing(opcode);
        EXPECT_EQ(opcode_table[opcode].bytes, expected.bytes);
        // Run it once from a neutral state: operands 0, CKCON 0 (no stretch).
        std::fill(memory.begin(), memory.end(), 0);
        cpu.reset();
        cpu.set_sfr(sfr::ckcon, 0);
        cpu.set_pc(0x1000);
        memory[0x1000] = static_cast<std::uint8_t>(opcode);
        std::uint64_t before = cpu.machine_cycles();
        Ticks start = scheduler.now();
        step();
        EXPECT_EQ(cpu.machine_cycles() - before, static_cast<std::uint64_t>(expected.cycles));
        EXPECT_EQ(scheduler.now() - start, 4u * expected.cycles);
    }
}

TEST_F(CoreTest, MovxTakesTwoCyclesPlusTheStretch)
{
    for (std::uint8_t opcode : {0xE0, 0xE2, 0xE3, 0xF0, 0xF2, 0xF3}) {
        for (int stretch = 0; stretch < 8; ++stretch) {
            SCOPED_TRACE("opcode " + std::to_string(opcode) + " stretch " + std::to_string(stretch));
            cpu.reset();
            cpu.set_sfr(sfr::ckcon, static_cast<std::uint8_t>(0xF8 | stretch)); // other bits do not count
            memory[0] = opcode;
            std::uint64_t before = cpu.machine_cycles();
            step();
            EXPECT_EQ(cpu.machine_cycles() - before, 2u + stretch);
        }
    }
    cpu.reset();
    EXPECT_EQ(cpu.sfr(sfr::ckcon), 0x01); // so MOVX takes 3 cycles after reset
}

TEST_F(CoreTest, DelayLoopTakesTenCyclesAPass)
{
    // mov dps,#0; mov dptr,#0xFFFD; loop: inc dptr; mov a,dpl; orl a,dph; jnz loop; sjmp $
    load(0, {0x75, 0x86, 0x00, 0x90, 0xFF, 0xFD, 0xA3, 0xE5, 0x82, 0x45, 0x83, 0x70, 0xF9, 0x80, 0xFE});
    step(2);
    std::uint64_t start = cpu.machine_cycles();
    step(12);
    EXPECT_EQ(cpu.machine_cycles() - start, 30u);
    EXPECT_EQ(cpu.pc(), 0x000D);
    EXPECT_EQ(scheduler.now(), (3 + 3 + 30) * 4u);
}

TEST_F(CoreTest, DoubledClockHalvesTheTicksOfACycle)
{
    load(0, {0x00, 0x02, 0x00, 0x00}); // nop; ljmp 0
    cpu.set_clock_doubled(true);
    step(2);
    EXPECT_EQ(cpu.machine_cycles(), 5u);
    EXPECT_EQ(scheduler.now(), 10u);
    cpu.set_clock_doubled(false);
    step(1);
    EXPECT_EQ(scheduler.now(), 14u);
}

TEST_F(CoreTest, InterruptCallTakesFourCycles)
{
    load(0, {0x75, 0xA8, 0x82, 0xD2, 0x8D, 0x00}); // mov ie,#0x82; setb tf0; nop
    load(0x0B, {0x00});
    step(2);
    std::uint64_t before = cpu.machine_cycles();
    step(1); // the interrupt call, then the nop at 0x000B
    EXPECT_EQ(hooks.vectors, std::vector<std::uint16_t>{0x000B});
    EXPECT_EQ(cpu.pc(), 0x000C);
    EXPECT_EQ(cpu.machine_cycles() - before, 4u + 1u);
}

TEST_F(CoreTest, RunUntilStopsAtTheFirstInstructionBoundaryAtOrAfterTheLimit)
{
    load(0, {0x02, 0x00, 0x00}); // ljmp 0: 4 cycles, 16 ticks
    EXPECT_EQ(cpu.run_until(40), 3u);
    EXPECT_EQ(scheduler.now(), 48u);
    EXPECT_EQ(cpu.run_until(48), 0u);
}

} // namespace
} // namespace sim::testing
