// The UART halves on a wire between two fixed-rate clocks: framing, back to
// back frames, the rate tolerance of the majority vote, and glitches.
#include "sim/line/run_events.h"
#include "sim/line/tests/unsteady_clock.h"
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

// A receiver at 9375 bps: 160 ticks of 24 MHz per sample tick, so that
// sample ticks fall on exact times. The start edge at 160 is seen by tick 1,
// so bit b is sampled at ticks 8 + 16 b, 9 + 16 b and 10 + 16 b.
constexpr Ticks tick_9375 = 160;
Ticks sample_time_9375(int bit, int sample) { return tick_9375 * (1 + 16 * bit + sample); }

// Drives `line` with `changes` (time, level) from events of its own, and
// records the frames `rx` hands over.
struct ScheduledLine {
    Scheduler scheduler;
    Wire line{scheduler};
    FixedRateClock clock{0, 9375};
    std::vector<Received> got;
    UartReceiver rx{scheduler, line, clock, [this](std::uint8_t d, bool stop) { got.push_back({d, stop}); }};

    void schedule(const std::vector<std::pair<Ticks, bool>>& changes)
    {
        for (auto [at, level] : changes) scheduler.at(at, [this, level] { line.drive(level); });
    }
};

TEST(Uart, ASampleSeesAChangeAtItsOwnTickWhicheverEventRunsFirst)
{
    // Start bit low; data bit 0 sampled high, low, then high from its third
    // sample's very tick (a 1 by the vote only if that change is seen); the
    // other data bits low; the stop bit sampled high, low, then high from its
    // third sample's tick.
    const std::vector<std::pair<Ticks, bool>> frame = {
        {tick_9375, false},
        {sample_time_9375(1, 7), true}, {sample_time_9375(1, 8), false}, {sample_time_9375(1, 9), true},
        {sample_time_9375(2, 0), false},
        {sample_time_9375(9, 7), true}, {sample_time_9375(9, 8), false}, {sample_time_9375(9, 9), true}};
    for (bool changes_scheduled_first : {true, false}) {
        ScheduledLine w;
        w.rx.enable(true);
        if (changes_scheduled_first) {
            w.schedule(frame);
        } else {
            // The receiver's events for the frame come first at every tick.
            w.schedule({frame[0]});
            w.scheduler.at(tick_9375, [&] { w.schedule({frame.begin() + 1, frame.end()}); });
        }
        run_events_until(w.scheduler, 100000);
        ASSERT_EQ(w.got.size(), 1u) << changes_scheduled_first;
        EXPECT_EQ(w.got[0].data, 0x01) << changes_scheduled_first;
        EXPECT_TRUE(w.got[0].stop_bit) << changes_scheduled_first;
    }
}

TEST(Uart, GlitchEndsAtItsVoteTickAndAFallingEdgeAfterItStartsTheNextFrame)
{
    // Low for the start bit's first sample only, up again at its second:
    // a glitch. The line falls again one 24 MHz tick after the vote's third
    // sample, and that frame is 0x00 with a good stop bit.
    ScheduledLine w;
    w.rx.enable(true);
    Ticks next_start = sample_time_9375(0, 9) + 1;
    w.schedule({{tick_9375, false}, {sample_time_9375(0, 8), true}, {next_start, false},
                {next_start + 9 * 16 * tick_9375, true}});
    run_events_until(w.scheduler, sample_time_9375(0, 9));
    EXPECT_TRUE(w.rx.receiving());   // the vote's tick is not past yet
    run_events_until(w.scheduler, sample_time_9375(0, 9) + 1);
    EXPECT_TRUE(w.rx.receiving());   // the next frame
    run_events_until(w.scheduler, 100000);
    ASSERT_EQ(w.got.size(), 1u);
    EXPECT_EQ(w.got[0].data, 0x00);
    EXPECT_TRUE(w.got[0].stop_bit);
}

TEST(Uart, SlowReceiverDecidesAFrameThroughHundredsOfChangesBetweenItsSamples)
{
    // 0xA5 at 9375 bps with 25 narrow pulses in every bit, on sample ticks
    // 1 to 5 of the bit, never on 7 to 9: 500 changes in one frame.
    std::vector<std::pair<Ticks, bool>> changes;
    const std::uint16_t levels = 0xA5 << 1 | 1 << 9;
    for (int bit = 0; bit < 10; ++bit) {
        bool level = (levels >> bit) & 1;
        Ticks bit_start = tick_9375 * (1 + 16 * bit);
        changes.emplace_back(bit_start, level);
        for (int pulse = 0; pulse < 25; ++pulse) {
            Ticks at = bit_start + tick_9375 + pulse * 30;
            changes.emplace_back(at, !level);
            changes.emplace_back(at + 10, level);
        }
    }
    ScheduledLine w;
    w.rx.enable(true);
    w.schedule(changes);
    run_events_until(w.scheduler, 100000);
    EXPECT_GT(w.line.edges(), 500u);
    ASSERT_EQ(w.got.size(), 1u);
    EXPECT_EQ(w.got[0].data, 0xA5);
    EXPECT_TRUE(w.got[0].stop_bit);
}

TEST(Uart, SteadyClockDecidesEveryFrameAsTheHistoryDoes)
{
    // Changes at random, many on a sample's tick or one 24 MHz tick beside
    // it, some glitches, some frames back to back: a receiver folding the
    // changes in as it hears them and one reading the history agree.
    ScheduledLine w;
    ASSERT_EQ(w.clock.steady_period(1), tick_9375);
    UnsteadyClock unsteady(w.clock);
    std::vector<Received> from_history;
    UartReceiver history_rx(w.scheduler, w.line, unsteady,
                            [&](std::uint8_t d, bool stop) { from_history.push_back({d, stop}); });
    w.rx.enable(true);
    history_rx.enable(true);
    std::uint32_t random = 12345;
    auto next_random = [&](std::uint32_t range) {
        random = random * 1103515245 + 12345;
        return (random >> 8) % range;
    };
    std::vector<std::pair<Ticks, bool>> changes;
    Ticks at = tick_9375;
    bool level = true;
    for (int i = 0; i < 4000; ++i) {
        Ticks step = next_random(4) == 0 ? next_random(3 * tick_9375) : tick_9375 * (1 + next_random(20));
        at += step + next_random(3) - 1;
        level = !level;
        changes.emplace_back(at, level);
    }
    w.schedule(changes);
    run_events_until(w.scheduler, at + ticks_per_second / 100);
    ASSERT_GT(w.got.size(), 100u);
    ASSERT_EQ(w.got.size(), from_history.size());
    for (std::size_t i = 0; i < w.got.size(); ++i) {
        EXPECT_EQ(w.got[i].data, from_history[i].data) << i;
        EXPECT_EQ(w.got[i].stop_bit, from_history[i].stop_bit) << i;
    }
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
