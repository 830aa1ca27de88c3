// Suspend and resume: the firmware idles on a suspended bus, wakes when the
// bus resumes, and answers the wake-up pin with resume signalling only when
// the host allowed it.
#include "firmware_board.h"

#include <gtest/gtest.h>

namespace firmware_test {
namespace {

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

TEST_F(Suspend, resumed_by_the_bus_without_resume_signalling)
{
    // The chip's break indication on bridge_poll: cleared by the suspend
    // sequence, raised again by the first pass after it.
    auto break_hit = [&] { return (f.board.controller().xdata_read(0x7FAF) & 0x08) != 0; };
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

TEST_F(Suspend, wakeup_pin_signals_20_ms_of_resume_when_allowed)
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

TEST_F(Suspend, wakeup_pin_puts_the_board_back_to_sleep_when_not_allowed)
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

} // namespace
} // namespace firmware_test
