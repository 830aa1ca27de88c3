// sim51-run --until-halt runs at burst speed with stop points, and must stop
// exactly where stepping one instruction at a time (as --trace does) stops:
// the same counts, time, registers, memory and stop reason, with interrupts
// pending, idle, halts written by the program and halts overwritten.
#include "sim/runner/shell_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace sim {
namespace {

struct HaltCase {
    const char* program;
    const char* options;
    const char* pc; // where the halt is
};

const HaltCase cases[] = {
    {"pending_interrupt", "", "0039"},
    {"pending_interrupt", "--break 0039", "0039"}, // a breakpoint at the halt: still a halt
    {"pending_interrupt", "--target board --cycles 6000000", "0039"},
    {"idle_at_halt", "", "0007"},
    {"idle_at_halt", "--target board --cycles 6000000", "0007"},
    {"written_halts", "", "2345"},
    {"halt_in_interrupt", "", "0005"},
};

// The dump from its first line on, without the host's time and the trace.
std::string final_state(const std::string& output)
{
    std::istringstream lines(output.substr(output.find("instructions ")));
    std::string line, state;
    while (std::getline(lines, line))
        if (line.rfind("host_seconds ", 0) != 0) state += line + "\n";
    return state;
}

class UntilHaltTest : public testing::TestWithParam<HaltCase> {};

TEST_P(UntilHaltTest, StopsWhereSteppingStops)
{
    const HaltCase& c = GetParam();
    std::string command = std::string(SIM51_RUN) + " --until-halt " + c.options + " " + HALT_PROGRAM_DIR + "/"
                          + c.program + ".ihx";
    auto stepped = run_command(command + " --trace");
    auto burst = run_command(command);
    ASSERT_TRUE(stepped && burst) << command;
    EXPECT_EQ(final_state(*burst), final_state(*stepped)) << command;
    EXPECT_NE(burst->find("stop halt\npc " + std::string(c.pc) + "\n"), std::string::npos) << *burst;
}

INSTANTIATE_TEST_SUITE_P(Programs, UntilHaltTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<HaltCase>& info) {
                             return std::string(info.param.program) + "_" + std::to_string(info.index);
                         });

} // namespace
} // namespace sim
