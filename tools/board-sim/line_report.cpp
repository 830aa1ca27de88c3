#include "line_report.h"

#include <cstdlib>

namespace board_sim {

namespace {

// Timer 2 as the UART's clock counts at 12 MHz and a bit takes 16 of its
// overflows: the line runs at 750 000 / (0x10000 - reload) bps.
constexpr std::uint32_t bit_clock = 750'000;

const std::uint32_t usual_speeds[] = {300,   600,   1200,  2400,  4800,   9600,   14400,
                                      19200, 28800, 38400, 57600, 115200, 230400};

}  // namespace

std::uint32_t line_speed(const sim::Timer2& timer)
{
    std::uint32_t divisor = 0x10000u - timer.reload();
    if (!timer.baud_mode() || divisor == 0)
        return 0;
    std::uint32_t rate = (bit_clock + divisor / 2) / divisor;
    for (std::uint32_t usual : usual_speeds)
        if (std::abs((long)rate - (long)usual) * 100 <= 3 * (long)usual)
            return usual;
    return rate;
}

std::string speed_report(std::uint32_t asked, std::uint32_t line_bps)
{
    if (asked == line_bps)
        return "speed " + std::to_string(asked) + " bps";
    return std::to_string(asked) + " bps is not in the bridge's table: the line runs at " + std::to_string(line_bps) +
           " bps";
}

std::optional<std::string> LossReport::update(std::uint64_t far_end_lost, std::uint64_t bridge_lost,
                                              std::chrono::nanoseconds now)
{
    if (far_end_lost != far_end_seen_ || bridge_lost != bridge_seen_) {
        far_end_seen_ = far_end_lost;
        bridge_seen_ = bridge_lost;
        last_loss_ = now;
        return std::nullopt;
    }
    bool untold = far_end_seen_ != far_end_told_ || bridge_seen_ != bridge_told_;
    if (!untold || now - last_loss_ < quiet)
        return std::nullopt;
    std::string line;
    if (far_end_seen_ != far_end_told_)
        line += std::to_string(far_end_seen_ - far_end_told_) + " bytes lost at the far end (its pty full)";
    if (bridge_seen_ != bridge_told_)
        line += std::string(line.empty() ? "" : "; ") + std::to_string(bridge_seen_ - bridge_told_) +
                " bytes lost in the bridge (UART overrun)";
    far_end_told_ = far_end_seen_;
    bridge_told_ = bridge_seen_;
    return line;
}

}  // namespace board_sim
