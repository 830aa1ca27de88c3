// Suspend and resume: the firmware idles on a suspended bus, wakes when the
// bus resumes, and answers the wake-up pin with resume signalling only when
// the host allowed it.
#include "firmware_board.h"
#include "sim/ezusb/registers.h"

#include <gtest/gtest.h>

namespace firmware_test {
namespace {

using sim::ezusb::USBBAV;
using sim::ezusb::USBBAV_BREAK;
using sim::ticks_per_ms;
using sim::usb::Result;

class Suspend : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(f.start()) << f.host.log(); }

    void suspend_bus()
    {
        f.host.suspend();
        ASSERT_TRUE(f.run_until([&] { return f.board.cpu().idle(); }, 20 * ticks_per_ms));
        f.board.run_for(5 * ticks_per_ms);
        ASSERT_TRUE(f.board.cpu().idle());
    }
    // Pulse the wake-up pin.
    void press_wakeup()
    {
        f.board.set_wakeup_pin(true);
        f.board.run_for(ticks_per_ms);
        f.board.set_wakeup_pin(false);
    }

    FirmwareBoard f;
};

TEST_F(Suspend, ResumedByTheBusWithoutResumeSignalling)
{
    // The chip's break indication on bridge_poll: cleared by the suspend
    // sequence, raised again by the first pass after it.
    auto break_hit = [&] { return (f.board.controller().xdata_read(USBBAV) & USBBAV_BREAK) != 0; };
    EXPECT_TRUE(break_hit());
    suspend_bus();
    EXPECT_FALSE(break_hit());
    f.host.resume();
    ASSERT_TRUE(f.run_until([&] { return !f.board.cpu().idle(); }, 30 * ticks_per_ms));
    f.board.run_for(30 * ticks_per_ms);
    EXPECT_FALSE(f.board.cpu().idle());
    EXPECT_TRUE(break_hit());
    EXPECT_TRUE(f.board.controller().resume_signals().empty());
    EXPECT_EQ(f.control({0x80, 0x08, 0, 0, 1}).data, std::vector<std::uint8_t>{0x01});
}

TEST_F(Suspend, WakeupPinSignals20MsOfResumeWhenAllowed)
{
    ASSERT_EQ(f.control({0x00, 0x03, 0x0001, 0, 0}).result, Result::ok);
    suspend_bus();
    press_wakeup();
    ASSERT_TRUE(f.run_until([&] { return !f.board.controller().resume_signals().empty(); }, 50 * ticks_per_ms));
    const auto signal = f.board.controller().resume_signals().front();
    EXPECT_NEAR(double(signal.length) / ticks_per_ms, 20.0, 0.5);
    ASSERT_TRUE(f.run_until([&] { return !f.host.suspended(); }, 50 * ticks_per_ms));
    f.board.run_for(30 * ticks_per_ms);
    EXPECT_FALSE(f.board.cpu().idle());
    EXPECT_EQ(f.control({0x80, 0x00, 0, 0, 2}).data, (std::vector<std::uint8_t>{0x02, 0x00}));
}

TEST_F(Suspend, WakeupPinPutsTheBoardBackToSleepWhenNotAllowed)
{
    suspend_bus();
    press_wakeup();
    f.board.run_for(50 * ticks_per_ms);
    EXPECT_TRUE(f.board.cpu().idle());
    EXPECT_TRUE(f.board.controller().resume_signals().empty());
    EXPECT_TRUE(f.host.suspended());
    // The bus can still wake it.
    f.host.resume();
    ASSERT_TRUE(f.run_until([&] { return !f.board.cpu().idle(); }, 30 * ticks_per_ms));
}

// The bus resumes somewhere on the path from the suspend interrupt to the
// idle instruction: whenever it does, the bridge is out of idle and polling
// once the bus runs again.
TEST(SuspendWindow, AResumeAnywhereBeforeTheIdleNeverLeavesTheBridgeIdleOnAnActiveBus)
{
    // Machine cycles after the suspend routine's first instruction.
    const unsigned offsets[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76,
                                80, 84, 88, 92, 96, 100, 110, 120, 140, 160, 200};
    for (unsigned offset : offsets) {
        FirmwareBoard f;
        ASSERT_TRUE(f.start()) << f.host.log();
        const std::uint16_t isr = f.symbol("isr_suspend");
        bool entered = false;
        f.board.cpu().set_breakpoint(isr, true);
        f.board.set_breakpoint_listener([&](std::uint16_t pc) {
            if (pc != isr || entered) return;
            entered = true;
            f.scheduler.at(f.scheduler.now() + 4 * offset, [&] { f.host.resume(); }); // 4 ticks a cycle
        });
        f.host.suspend();
        ASSERT_TRUE(f.run_until([&] { return entered; }, 10 * ticks_per_ms));
        f.board.run_for(sim::usb::UsbHost::resume_length + 3 * ticks_per_ms);
        EXPECT_FALSE(f.host.suspended()) << offset;
        EXPECT_FALSE(f.board.cpu().idle()) << "idle on an active bus, resumed " << offset << " cycles in";
        auto& chip = f.board.controller();
        chip.xdata_write(USBBAV, chip.xdata_read(USBBAV) | USBBAV_BREAK); // 1 clears the break indication
        f.board.run_for(2 * ticks_per_ms);
        EXPECT_TRUE(chip.xdata_read(USBBAV) & USBBAV_BREAK) << "bridge not polling, resumed " << offset;
    }
}

} // namespace
} // namespace firmware_test
