// What board-sim says about the line: the speed from the chip's Timer 2, and
// losses once per burst.
#include "line_report.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct Line {
    std::uint16_t reload;
    std::uint32_t asked;
    const char* said;
};
void PrintTo(const Line& l, std::ostream* out) { *out << l.asked << " bps, reload " << l.reload; }

class LineSpeed : public ::testing::TestWithParam<Line> {};

TEST_P(LineSpeed, IsWhatTheTimerMakesNamedByTheUsualSpeed)
{
    sim::Scheduler scheduler;
    sim::Timer2 timer(scheduler, [] {}, [](bool) {});
    timer.write(sim::Timer2::RCAP2H, GetParam().reload >> 8);
    timer.write(sim::Timer2::RCAP2L, GetParam().reload & 0xFF);
    timer.write(sim::Timer2::T2CON, 0x34);
    EXPECT_EQ(board_sim::speed_report(GetParam().asked, board_sim::line_speed(timer)), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, LineSpeed,
    ::testing::Values(Line{0xFFB2, 9600, "speed 9600 bps"},    // 9615 bps on the chip
                      Line{0xFFE6, 28800, "speed 28800 bps"},  // 28846
                      Line{0xFFEC, 38400, "speed 38400 bps"},  // 37500, 2.3 % slow
                      Line{0xF63C, 300, "speed 300 bps"},
                      Line{0xFFB2, 14400, "14400 bps is not in the bridge's table: the line runs at 9600 bps"},
                      Line{0xFFB2, 115200, "115200 bps is not in the bridge's table: the line runs at 9600 bps"},
                      Line{0xFFF0, 50000, "50000 bps is not in the bridge's table: the line runs at 46875 bps"}));

TEST(LineSpeed, NoneBeforeTheBridgeMakesTimer2TheUartsClock)
{
    sim::Scheduler scheduler;
    sim::Timer2 timer(scheduler, [] {}, [](bool) {});
    timer.write(sim::Timer2::RCAP2H, 0xFF);
    timer.write(sim::Timer2::RCAP2L, 0xB2);
    EXPECT_EQ(board_sim::line_speed(timer), 0u);
}

// Losses are told once a burst has been quiet for a while, with the count
// of that burst, far end and bridge apart.
TEST(LossReport, OncePerBurst)
{
    board_sim::LossReport report;
    EXPECT_EQ(report.update(0, 0, 0ms), std::nullopt);
    EXPECT_EQ(report.update(5, 0, 1ms), std::nullopt);
    EXPECT_EQ(report.update(9, 2, 50ms), std::nullopt);
    EXPECT_EQ(report.update(9, 2, 100ms), std::nullopt) << "still within the burst";
    EXPECT_EQ(report.update(9, 2, 251ms),
              "9 bytes lost at the far end (its pty full); 2 bytes lost in the bridge (UART overrun)");
    EXPECT_EQ(report.update(9, 2, 900ms), std::nullopt) << "told once";
    EXPECT_EQ(report.update(9, 7, 1s), std::nullopt);
    EXPECT_EQ(report.update(9, 7, 2s), "5 bytes lost in the bridge (UART overrun)");
}

}  // namespace
