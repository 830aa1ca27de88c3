// Behaviour of the core that the reference simulator cannot check: the
// chip's dual data pointer, its extra interrupt sources, idle, the hooks,
// breakpoints, clock doubling, and the scheduler.
#include "core_fixture.h"

namespace sim::testing {
namespace {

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

} // namespace
} // namespace sim::testing
