// What board-sim tells about the bridge's serial line: the speed it really
// runs at, and bytes lost on it.
//
// The speed comes from the chip, not from what a program asked: Timer 2's
// reload as the bridge programmed it, named by the nearest usual speed. A
// speed the bridge's table lacks leaves the line at the table's default, and
// the report says so. Losses (the far end's pty full, the bridge's UART
// overrun) are told once per burst: when none has followed for a while.
#pragma once

#include "sim/serial/timer2.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace board_sim {

// The line's bits per second as Timer 2 makes them (0 while it is not the
// UART's clock), named by the usual speed within 3 % of it.
std::uint32_t line_speed(const sim::Timer2& timer);
// "speed 9600 bps" when the line runs at the speed asked, else
// "115200 bps is not in the bridge's table: the line runs at 9600 bps".
std::string speed_report(std::uint32_t asked, std::uint32_t line_bps);

class LossReport {
public:
    // The loss counts so far, at emulated time now: a line to print when a
    // burst of losses has ended (no new loss for quiet).
    std::optional<std::string> update(std::uint64_t far_end_lost, std::uint64_t bridge_lost,
                                      std::chrono::nanoseconds now);

    static constexpr std::chrono::milliseconds quiet{200};

private:
    std::uint64_t far_end_told_ = 0, bridge_told_ = 0;  // counts at the last report
    std::uint64_t far_end_seen_ = 0, bridge_seen_ = 0;  // counts at the last update
    std::chrono::nanoseconds last_loss_{0};
};

}  // namespace board_sim
