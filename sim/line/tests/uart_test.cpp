// The UART halves on a wire between two fixed-rate clocks: framing, back to
// back frames, the rate tolerance of the majority vote, and glitches.
#include "sim/line/run_events.h"
#include "sim/line/sample_clock.h"
#include "sim/line/uart_receiver.h"
#include "sim/line/uart_transmitter.h"
#include "sim/line/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {
namespace {

struct Received { std::uint8_t data; bool stop_bit; };

// A sender at one rate and a receiver at another on one wire; the sender
// sends `bytes` back to back, each handed over when the previous stop bit
// begins (as firmware does on TI).
std::vector<Received> send_across(std::uint32_t tx_rate, std::uint32_t rx_rate, const std::vector<std::uint8_t>& bytes)
{
    Scheduler scheduler;
    Wire line(scheduler);
    FixedRateClock tx_clock(0, tx_rate), rx_clock(0, rx_rate);
    std::size_t next = 0;
    UartTransmitter* tx_ptr = nullptr;
    UartTransmitter tx(scheduler, line, tx_clock, [&] { if (next < bytes.size()) tx_ptr->send(bytes[next++]); });
    tx_ptr = &tx;
    std::vector<Received> got;
    UartReceiver rx(scheduler, line, rx_clock, [&](std::uint8_t d, bool stop) { got.push_back({d, stop}); });
    rx.enable(true);
    tx.send(bytes[next++]);
    run_events_until(scheduler, ticks_per_second * 12 * bytes.size() / tx_rate);
    return got;
}

std::vector<std::uint8_t> every_byte_value()
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    return bytes;
}

TEST(Uart, FrameIsStartDataLsbFirstStopAtSixteenTicksABit)
{
    Scheduler scheduler;
    Wire line(scheduler);
    FixedRateClock clock(0, 9600);   // 2500 ticks a bit
    std::vector<std::pair<Ticks, bool>> edges;
    line.listen([&](bool level) { edges.emplace_back(line.last_change(), level); });
    Ticks stop_bit_at = 0;
    UartTransmitter tx(scheduler, line, clock, [&] { stop_bit_at = scheduler.now(); });
    scheduler.advance_to(1000);
    tx.send(0xA6);   // 0 1 1 0 0 1 0 1 on the line after the start bit
    EXPECT_TRUE(tx.busy());
    run_events_until(scheduler, 100000);
    // The start bit waits for the divide-by-16 rollover: tick 16 is at 2500.
    std::vector<std::pair<Ticks, bool>> expected = {
        {2500, false}, {7500, true}, {12500, false}, {17500, true}, {20000, false}, {22500, true}};
    EXPECT_EQ(edges, expected);
    EXPECT_EQ(stop_bit_at, 2500u + 9 * 2500);   // when the stop bit begins
    EXPECT_FALSE(tx.busy());
    EXPECT_EQ(scheduler.next_event_time(), never);   // no events while idle
}

TEST(Uart, BackToBackFramesArriveIntactAtEqualRates)
{
    auto bytes = every_byte_value();
    auto got = send_across(57600, 57600, bytes);
    ASSERT_EQ(got.size(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(got[i].data, bytes[i]) << i;
        EXPECT_TRUE(got[i].stop_bit) << i;
    }
}

struct RateCase { std::uint32_t tx_rate, rx_rate; bool intact; };
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.tx_rate << " bps into " << c.rx_rate << " bps"; }

class UartRateTolerance : public testing::TestWithParam<RateCase> {};

TEST_P(UartRateTolerance, MismatchBeyondToleranceGivesGarbage)
{
    auto bytes = every_byte_value();
    auto got = send_across(GetParam().tx_rate, GetParam().rx_rate, bytes);
    bool intact = got.size() == bytes.size();
    for (std::size_t i = 0; intact && i < bytes.size(); ++i) intact = got[i].data == bytes[i] && got[i].stop_bit;
    EXPECT_EQ(intact, GetParam().intact);
}

INSTANTIATE_TEST_SUITE_P(Rates, UartRateTolerance, testing::Values(
    RateCase{9600, 9600, true},
    RateCase{9888, 9600, true},     // sender 3 % fast
    RateCase{9312, 9600, true},     // sender 3 % slow
    RateCase{37500, 38400, true},   // the chip's 38400 against a true one
    RateCase{10368, 9600, false},   // 8 % fast
    RateCase{8832, 9600, false},    // 8 % slow
    RateCase{19200, 9600, false},
    RateCase{4800, 9600, false}),
    [](const testing::TestParamInfo<RateCase>& info) {
        return std::to_string(info.param.tx_rate) + "_into_" + std::to_string(info.param.rx_rate);
    });

TEST(Uart, ShortLowPulseIsAGlitchNotAStartBit)
{
    Scheduler scheduler;
    Wire line(scheduler);
    FixedRateClock clock(0, 9600);
    int frames = 0;
    UartReceiver rx(scheduler, line, clock, [&](std::uint8_t, bool) { ++frames; });
    rx.enable(true);
    scheduler.advance_to(10000);
    line.drive(false);
    scheduler.advance_to(10000 + 2500 * 5 / 16);   // low for 5/16 of a bit
    line.drive(true);
    run_events_until(scheduler, 100000);
    EXPECT_EQ(frames, 0);
    EXPECT_FALSE(rx.receiving());
}

TEST(Uart, DisabledReceiverIgnoresTheLine)
{
    auto bytes = every_byte_value();
    Scheduler scheduler;
    Wire line(scheduler);
    FixedRateClock clock(0, 9600);
    int frames = 0;
    UartReceiver rx(scheduler, line, clock, [&](std::uint8_t, bool) { ++frames; });
    UartTransmitter tx(scheduler, line, clock, [] {});
    tx.send(0x41);
    run_events_until(scheduler, 100000);
    EXPECT_EQ(frames, 0);
    rx.enable(true);
    tx.send(0x42);
    run_events_until(scheduler, 200000);
    EXPECT_EQ(frames, 1);
}

TEST(Wire, LevelAtLooksBackThroughTheHistory)
{
    Scheduler scheduler;
    Wire wire(scheduler);
    scheduler.advance_to(100);
    wire.drive(false);
    scheduler.advance_to(200);
    wire.drive(false);   // a repeat is no change
    wire.drive(true);
    EXPECT_TRUE(wire.level_at(99));
    EXPECT_FALSE(wire.level_at(100));
    EXPECT_FALSE(wire.level_at(199));
    EXPECT_TRUE(wire.level_at(200));
    EXPECT_EQ(wire.edges(), 2u);
    EXPECT_EQ(wire.last_change(), 200u);
}

} // namespace
} // namespace sim
