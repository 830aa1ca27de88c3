// The chip's serial port against a far end: in step at the rate Timer 2
// really produces, garbage or nothing at another.
#include "sim/line/run_events.h"
#include "sim/line/scripted_device.h"
#include "sim/serial/serial_port0.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

struct LineRate { std::uint16_t reload; std::uint32_t far_rate; bool in_step; };
void PrintTo(const LineRate& r, std::ostream* os) { *os << "reload " << r.reload << ", far end " << r.far_rate << " bps"; }

class ChipAgainstFarEnd : public testing::TestWithParam<LineRate> {};

TEST_P(ChipAgainstFarEnd, BytesCrossOnlyAtAMatchingRate)
{
    Scheduler scheduler;
    SerialPort0 port(scheduler, [](bool) {}, [](bool) {});
    ScriptedDevice device(scheduler, port.txd(), port.rxd(), GetParam().far_rate);
    for (auto [sfr, value] : {std::pair{Timer2::RCAP2H, GetParam().reload >> 8}, {Timer2::RCAP2L, GetParam().reload & 0xFF},
                              {Timer2::TH2, 0xFF}, {Timer2::T2CON, 0x34}, {SerialPort0::SCON0, 0x52}})
        port.sfr_write(static_cast<std::uint8_t>(sfr), static_cast<std::uint8_t>(value));

    // Board to far end: the bridge's way, a byte whenever TI is set.
    const std::vector<std::uint8_t> sent = {0x55, 0x0F, 0xF0, 0x81, 0x7E, 0x00, 0xFF, 0x3C};
    std::size_t next = 0;
    std::vector<std::uint8_t> board_got;
    device.send({0x96, 0x69, 0xA5, 0x5A});
    Ticks limit = ticks_per_second / 10;
    while (scheduler.now() < limit) {
        std::uint8_t scon0 = port.sfr_read(SerialPort0::SCON0);
        if ((scon0 & SerialPort0::TI) && next < sent.size()) {
            port.sfr_write(SerialPort0::SCON0, scon0 & ~SerialPort0::TI);
            port.sfr_write(SerialPort0::SBUF0, sent[next++]);
        }
        if (scon0 & SerialPort0::RI) {
            board_got.push_back(port.sfr_read(SerialPort0::SBUF0));
            port.sfr_write(SerialPort0::SCON0, port.sfr_read(SerialPort0::SCON0) & ~SerialPort0::RI);
        }
        run_events_until(scheduler, std::min(scheduler.next_event_time(), limit));
    }
    bool far_ok = device.received_bytes() == sent;
    for (const auto& r : device.received()) far_ok = far_ok && r.stop_bit_ok;
    EXPECT_EQ(far_ok, GetParam().in_step);
    EXPECT_EQ(board_got == std::vector<std::uint8_t>({0x96, 0x69, 0xA5, 0x5A}), GetParam().in_step);
}

INSTANTIATE_TEST_SUITE_P(Rates, ChipAgainstFarEnd, testing::Values(
    LineRate{0xFFB2, 9600, true},     // the chip's 9615
    LineRate{0xFFEC, 38400, true},    // the chip's 37500, 2.3 % off, still inside a UART's margin
    LineRate{0xFFF3, 57600, true},
    LineRate{0xFFB2, 19200, false},
    LineRate{0xFFD9, 9600, false},
    LineRate{0xFFB2, 8800, false}),   // 9 % slow
    [](const testing::TestParamInfo<LineRate>& info) {
        return "reload_" + std::to_string(info.param.reload) + "_far_end_" + std::to_string(info.param.far_rate);
    });

} // namespace
} // namespace sim
