// The core against ucsim, the reference simulator (s51 from sdcc-ucsim).
//
// Each program in programs/ runs on sim51-run (with --movx-page-p2, as on a
// standard 8051) and on s51 from the same cleared internal RAM. The
// step-by-step programs are compared after every instruction (next PC, A, B,
// PSW, SP, DPTR, R0-R7), then on the whole internal RAM and the SFRs; the
// sweep program, which runs too long to step, on its final state.
//
// How the differences between the two chips are accounted for:
// - Timing: ucsim models a 12-clock 8052, so only state is compared; cycle
//   counts are checked against the chip's own table in the core's tests.
// - Interrupts: ucsim's `step` runs the instruction that raised an interrupt,
//   the entry and the first instruction of the routine as one step; our
//   state between the two is skipped when ucsim has no step there.
// - P (PSW bit 0): ucsim recomputes it only when A changes, so after a write
//   to PSW it keeps the written bit; the chip keeps P equal to the parity of
//   A at all times. PSW is compared without P, and P is checked against the
//   parity of A on our side.
// - Bit writes: ucsim switches register banks only on byte writes to PSW,
//   and after SETB EA takes a pending interrupt at once, where the 8051
//   runs one more instruction after any write to IE. The programs switch
//   banks and enable interrupts with byte writes; the core's own tests cover
//   the bit forms. ucsim also stops on a stack wrap from 0xFF to 0x00, so
//   the stack reaches 0xFF here and the wrap is tested in the core's tests.
// - SFRs this chip has and an 8052 has not (DPL1/DPH1/DPS, CKCON, EXIF,
//   MPAGE, EICON, EIE, EIP) are left out of the SFR comparison; the programs
//   do not use them, and the core's own tests cover them (with the resume
//   and USB interrupts). Timers 0/1 do not count in the core, and the
//   programs never start them.
#include "ucsim_session.h"

#include "sim/core/opcode_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <bitset>
#include <cstdio>
#include <set>
#include <sstream>

namespace sim::crosscheck {
namespace {

const std::string program_dir = CROSSCHECK_PROGRAM_DIR;

std::string program_path(const std::string& name) { return program_dir + "/" + name + ".ihx"; }

// One instruction of our trace: its line, the registers after it (pc: the
// next instruction), and whether an interrupt was entered right after it.
struct Step {
    std::string line;
    Registers after;
    bool before_interrupt = false;
};

struct OurRun {
    std::vector<Step> steps;
    StateDump final;
    std::set<std::uint8_t> opcodes;
};

std::optional<OurRun> run_ours(const std::string& name, bool trace)
{
    auto output = run_command(std::string(SIM51_RUN) + " --movx-page-p2 --until-halt " + (trace ? "--trace " : "")
                              + program_path(name));
    if (!output) return std::nullopt;
    auto dump = parse_dump(*output);
    if (!dump) return std::nullopt;
    OurRun run{{}, *dump, {}};
    std::istringstream lines(*output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("int ", 0) == 0 && !run.steps.empty()) run.steps.back().before_interrupt = true;
        else if (auto regs = parse_trace_line(line)) {
            unsigned opcode = 0;
            std::istringstream(line.substr(6, 2)) >> std::hex >> opcode; // "pppp  oo ..."
            run.opcodes.insert(static_cast<std::uint8_t>(opcode));
            run.steps.push_back({line, *regs, false});
        }
    }
    // A trace line carries its own address; the state after it is compared
    // with where the next instruction starts.
    for (std::size_t i = 0; i < run.steps.size(); ++i)
        run.steps[i].after.pc = i + 1 < run.steps.size() ? run.steps[i + 1].after.pc : run.final.regs.pc;
    return run;
}

bool same_state(const Registers& ours, const Registers& theirs)
{
    return ours.pc == theirs.pc && ours.a == theirs.a && ours.b == theirs.b
           && (ours.psw & 0xFE) == (theirs.psw & 0xFE) && ours.sp == theirs.sp && ours.dptr == theirs.dptr
           && ours.r == theirs.r;
}

std::string describe(const Registers& r)
{
    char text[128];
    std::snprintf(text, sizeof text, "pc=%04x a=%02x b=%02x psw=%02x sp=%02x dptr=%04x r=%02x %02x %02x %02x %02x %02x %02x %02x",
                  r.pc, r.a, r.b, r.psw, r.sp, r.dptr, r.r[0], r.r[1], r.r[2], r.r[3], r.r[4], r.r[5], r.r[6], r.r[7]);
    return text;
}

std::string ucsim_script(const std::string& name, std::size_t steps, const std::string& before_dumps)
{
    std::string script = "file \"" + program_path(name) + "\"\nfill iram 0x00 0xff 0x00\n";
    for (std::size_t i = 0; i < steps; ++i) script += "step\n";
    return script + before_dumps + "di 0x00 0xff\nds 0x80 0xff\n";
}

// Internal RAM and the SFRs both chips have must agree.
void expect_same_memory(const StateDump& ours, const std::string& output)
{
    auto iram = parse_ucsim_dump(output, "di 0x00 0xff", 256);
    auto sfrs = parse_ucsim_dump(output, "ds 0x80 0xff", 128);
    ASSERT_TRUE(iram && sfrs) << "no RAM/SFR dump in ucsim's output";
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(ours.iram[i], (*iram)[i]) << "internal RAM 0x" << std::hex << i;
    const std::set<int> chip_only = {0x84, 0x85, 0x86, 0x8E, 0x91, 0x92, 0xD8, 0xE8, 0xF8};
    for (int i = 0; i < 128; ++i) {
        int addr = 0x80 + i;
        if (chip_only.count(addr)) continue;
        std::uint8_t mask = addr == 0xD0 ? 0xFE : 0xFF;
        EXPECT_EQ(ours.sfr[i] & mask, (*sfrs)[i] & mask) << "SFR 0x" << std::hex << addr;
    }
}

class UcsimCrossCheck : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (std::string(S51_PATH).empty()) GTEST_SKIP() << "s51 (sdcc-ucsim) is not installed";
    }
};

TEST_P(UcsimCrossCheck, AgreesAfterEveryInstruction)
{
    const std::string name = GetParam();
    auto ours = run_ours(name, true);
    ASSERT_TRUE(ours) << "sim51-run failed on " << name;
    ASSERT_EQ(ours->final.counts.stop, "halt");
    auto output = run_ucsim(S51_PATH, ucsim_script(name, ours->steps.size(), ""), ::testing::TempDir());
    ASSERT_TRUE(output) << "s51 failed";
    std::vector<Registers> theirs = parse_ucsim_steps(*output);

    std::size_t j = 0;
    for (const Step& step : ours->steps) {
        ASSERT_EQ(step.after.psw & 1, std::popcount(step.after.a) & 1) << "P is not the parity of A after " << step.line;
        if (step.before_interrupt && (j >= theirs.size() || !same_state(step.after, theirs[j]))) continue;
        ASSERT_LT(j, theirs.size()) << "ucsim stopped early, at " << step.line;
        ASSERT_TRUE(same_state(step.after, theirs[j]))
            << "after " << step.line << "\n  ours:  " << describe(step.after) << "\n  ucsim: " << describe(theirs[j]);
        ++j;
    }
    expect_same_memory(ours->final, *output);
}

INSTANTIATE_TEST_SUITE_P(Programs, UcsimCrossCheck,
                         ::testing::Values("alu", "bits", "moves", "jumps", "interrupts"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(UcsimCrossCheck, SweepResultsAgree)
{
    auto ours = run_ours("sweep", false);
    ASSERT_TRUE(ours) << "sim51-run failed on sweep";
    ASSERT_EQ(ours->final.counts.stop, "halt");
    char stop[64];
    std::snprintf(stop, sizeof stop, "break 0x%04x\nrun\nstep\n", ours->final.regs.pc);
    auto output = run_ucsim(S51_PATH, ucsim_script("sweep", 0, stop), ::testing::TempDir());
    ASSERT_TRUE(output) << "s51 failed";
    // The breakpoint's stop, then the step at the final jump to itself.
    auto theirs = parse_ucsim_steps(*output);
    ASSERT_FALSE(theirs.empty()) << "ucsim did not stop at the end of the sweep";
    EXPECT_TRUE(same_state(ours->final.regs, theirs.back()))
        << "ours:  " << describe(ours->final.regs) << "\nucsim: " << describe(theirs.back());
    expect_same_memory(ours->final, *output);
}

// Together the step-by-step programs execute every one of the 256 opcodes,
// so none escapes the comparison.
TEST(UcsimCrossCheckCoverage, ProgramsExecuteEveryOpcode)
{
    std::set<std::uint8_t> seen;
    for (const char* name : {"alu", "bits", "moves", "jumps", "interrupts"}) {
        auto ours = run_ours(name, true);
        ASSERT_TRUE(ours) << "sim51-run failed on " << name;
        seen.insert(ours->opcodes.begin(), ours->opcodes.end());
    }
    std::string missing;
    for (int op = 0; op < 256; ++op)
        if (!seen.count(static_cast<std::uint8_t>(op))) missing += " " + std::to_string(op);
    EXPECT_TRUE(missing.empty()) << "opcodes never executed:" << missing;
}

} // namespace
} // namespace sim::crosscheck
