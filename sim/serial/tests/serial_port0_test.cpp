// Serial port 0 in mode 1 on Timer 2, driven through its SFRs as the core
// would: bit timing on TXD, TI and RI at a real UART's bit times, the
// receiver off until REN, a byte lost while RI is still set, and mode 0's
// send before the UART is set up.
#include "sim/line/run_events.h"
#include "sim/line/sample_clock.h"
#include "sim/line/tests/unsteady_clock.h"
#include "sim/line/uart_receiver.h"
#include "sim/line/uart_transmitter.h"
#include "sim/serial/serial_port0.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim {
namespace {

struct SerialPortFixture : testing::Test {
    Scheduler scheduler;
    bool serial_irq = false;
    SerialPort0 port{scheduler, [this](bool l) { serial_irq = l; }, [](bool) {}};
    std::vector<Ticks> txd_edges;

    SerialPortFixture()
    {
        port.txd().listen([this](bool) { txd_edges.push_back(port.txd().last_change()); });
    }

    // What the bridge's line-speed step does: reload, run Timer 2 as the
    // baud generator of both directions, mode 1 with the receiver on. The
    // count is loaded too, so that the first rollover does not wait for a
    // count up from 0 (5.5 ms) as it does after reset.
    void set_up_uart(std::uint16_t reload, std::uint8_t scon0 = 0x50)
    {
        port.sfr_write(Timer2::TH2, reload >> 8);
        port.sfr_write(Timer2::TL2, reload & 0xFF);
        port.sfr_write(Timer2::RCAP2H, reload >> 8);
        port.sfr_write(Timer2::RCAP2L, reload & 0xFF);
        port.sfr_write(Timer2::T2CON, 0x34);
        port.sfr_write(SerialPort0::SCON0, port.sfr_read(SerialPort0::SCON0) | scon0);
    }
    void clear_scon0_bits(std::uint8_t bits)
    {
        port.sfr_write(SerialPort0::SCON0, port.sfr_read(SerialPort0::SCON0) & ~bits);
    }
    bool flag(std::uint8_t bit) { return port.sfr_read(SerialPort0::SCON0) & bit; }
    void run_for(Ticks t) { run_events_until(scheduler, scheduler.now() + t); }
    // Run event by event until `bit` of SCON0 is set (at most a second).
    bool run_until_flag(std::uint8_t bit)
    {
        Ticks limit = scheduler.now() + ticks_per_second;
        while (!flag(bit) && scheduler.next_event_time() <= limit)
            run_events_until(scheduler, scheduler.next_event_time());
        return flag(bit);
    }
    // Run event by event until `end`, the reload swinging between 0xFFB2 and
    // 0xFFA6 (9615 and 8333 bps) at odd times, mid-frame: first after
    // `first`, then after gap(step). after_event runs after every event,
    // after_swing after every change of the reload.
    template <class Gap, class AfterEvent, class AfterSwing>
    void swing_reload_until(Ticks end, Ticks first, Gap gap, AfterEvent after_event, AfterSwing after_swing)
    {
        Ticks reload_at = scheduler.now() + first;
        for (unsigned step = 0; scheduler.now() < end; ++step) {
            while (scheduler.next_event_time() <= reload_at) {
                run_events_until(scheduler, scheduler.next_event_time());
                after_event();
            }
            run_events_until(scheduler, reload_at);
            port.sfr_write(Timer2::RCAP2L, step % 2 ? 0xB2 : 0xA6);
            after_swing();
            reload_at += gap(step);
        }
    }
};

class TransmitRate : public SerialPortFixture, public testing::WithParamInterface<std::uint16_t> {};

TEST_P(TransmitRate, FrameBitsLastThirtyTwoTicksPerReloadStepAndTiMarksTheStopBit)
{
    const std::uint16_t reload = GetParam();
    const Ticks bit = 32 * (0x10000 - reload);   // 750000 / N bits a second
    set_up_uart(reload);
    run_for(12345);
    Ticks written = scheduler.now();
    port.sfr_write(SerialPort0::SBUF0, 0x55);   // alternating: an edge on every bit
    run_for(11 * bit);
    ASSERT_EQ(txd_edges.size(), 10u);
    Ticks start = txd_edges[0];
    EXPECT_GT(start, written);
    EXPECT_LE(start, written + bit);
    for (std::size_t i = 1; i < txd_edges.size(); ++i) EXPECT_EQ(txd_edges[i] - txd_edges[i - 1], bit) << i;
    EXPECT_TRUE(flag(SerialPort0::TI));
    EXPECT_TRUE(serial_irq);
    EXPECT_EQ(scheduler.next_event_time(), never);   // idle: no events
}

INSTANTIATE_TEST_SUITE_P(SpeedTable, TransmitRate, testing::Values(0xF63C, 0xFEC8, 0xFFB2, 0xFFEC, 0xFFF3));

TEST_F(SerialPortFixture, TiIsSetWhenTheStopBitBeginsAndAByteWrittenThenFollowsBackToBack)
{
    set_up_uart(0xFFB2);
    const Ticks bit = 32 * 78;
    Ticks ti_at[2] = {};
    int frames = 0;
    port.sfr_write(SerialPort0::SBUF0, 0x00);
    while (frames < 2) {
        ASSERT_TRUE(run_until_flag(SerialPort0::TI));
        {
            ti_at[frames++] = scheduler.now();
            clear_scon0_bits(SerialPort0::TI);
            if (frames == 1) port.sfr_write(SerialPort0::SBUF0, 0x00);
        }
    }
    // 0x00: only the start edge and the stop bit's rising edge per frame.
    ASSERT_EQ(txd_edges.size(), 4u);
    EXPECT_EQ(ti_at[0], txd_edges[0] + 9 * bit);
    EXPECT_EQ(txd_edges[1], ti_at[0]);
    EXPECT_EQ(txd_edges[2], txd_edges[0] + 10 * bit);   // no gap after the stop bit
    EXPECT_EQ(ti_at[1], txd_edges[2] + 9 * bit);
}

TEST_F(SerialPortFixture, NewReloadWrittenMidFrameChangesTheBitsAfterTheNextRollover)
{
    set_up_uart(0xFFB2);
    const Ticks slow = 32 * 78, fast = 32 * 13;
    port.sfr_write(SerialPort0::SBUF0, 0x55);
    while (txd_edges.empty()) run_events_until(scheduler, scheduler.next_event_time());
    run_events_until(scheduler, txd_edges[0] + 3 * slow + slow / 2);
    port.sfr_write(Timer2::RCAP2L, 0xF3);   // 57692 bps from the next rollover on
    run_for(10 * slow);
    ASSERT_EQ(txd_edges.size(), 10u);
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(txd_edges[i] - txd_edges[i - 1], slow) << i;
    EXPECT_LT(txd_edges[4] - txd_edges[3], slow);   // the bit under way: half slow, half fast
    EXPECT_GT(txd_edges[4] - txd_edges[3], slow / 2);
    for (std::size_t i = 5; i < 10; ++i) EXPECT_EQ(txd_edges[i] - txd_edges[i - 1], fast) << i;
}

struct FarEnd {
    FixedRateClock clock;
    UartTransmitter tx;
    FarEnd(Scheduler& s, SerialPort0& port, std::uint32_t rate)
        : clock(s.now(), rate), tx(s, port.rxd(), clock, [] {}) {}
};

TEST_F(SerialPortFixture, RiIsSetAtTheStopBitVoteWithTheByteInSbuf0)
{
    set_up_uart(0xFFB2);
    FarEnd far(scheduler, port, 9600);
    far.tx.send(0x3C);
    Ticks start_edge = 0;
    port.rxd().listen([&](bool level) { if (!level && !start_edge) start_edge = scheduler.now(); });
    ASSERT_TRUE(run_until_flag(SerialPort0::RI));
    const Ticks bit = 32 * 78, sample = 2 * 78;
    // Stop-bit vote on sample tick 9 of the tenth bit, the first sample tick
    // at or after the edge being tick 0.
    EXPECT_GE(scheduler.now(), start_edge + 9 * bit + 9 * sample);
    EXPECT_LT(scheduler.now(), start_edge + 9 * bit + 10 * sample);
    EXPECT_EQ(port.sfr_read(SerialPort0::SBUF0), 0x3C);
    EXPECT_TRUE(flag(SerialPort0::RB8));
    EXPECT_TRUE(serial_irq);
}

TEST_F(SerialPortFixture, GlitchWhileRclkIsOffIsStillDroppedWhenRclkReturns)
{
    // A low pulse on RXD, then RCLK off until well past the start bit's vote
    // ticks (the timer keeps counting for TCLK), then a real byte.
    set_up_uart(0xFFB2);
    const Ticks sample = 2 * 78;
    run_for(1000);
    port.rxd().drive(false);
    run_for(2 * sample);
    port.rxd().drive(true);
    port.sfr_write(Timer2::T2CON, 0x14);   // TCLK and TR2 only
    run_for(40 * sample);
    port.sfr_write(Timer2::T2CON, 0x34);
    FarEnd far(scheduler, port, 9600);
    far.tx.send(0x5A);
    ASSERT_TRUE(run_until_flag(SerialPort0::RI));
    EXPECT_EQ(port.sfr_read(SerialPort0::SBUF0), 0x5A);
}

TEST_F(SerialPortFixture, ReloadChangedMidFrameDecidesTheFrameAsTheHistoryDoes)
{
    // The far end sends back to back at 9600 bps while the reload swings
    // between 9615 and 8333 bps at odd times, mid-frame: the port and a
    // receiver reading the history on the same timer hand over the same frames.
    set_up_uart(0xFFB2);
    UnsteadyClock unsteady(port.timer2());
    std::vector<std::pair<std::uint8_t, bool>> from_history, from_port;
    UartReceiver history_rx(scheduler, port.rxd(), unsteady,
                            [&](std::uint8_t d, bool stop) { from_history.emplace_back(d, stop); });
    history_rx.enable(true);
    FixedRateClock clock(scheduler.now(), 9600);
    std::uint8_t next = 0x21;
    UartTransmitter* far_ptr = nullptr;
    UartTransmitter far(scheduler, port.rxd(), clock, [&] { far_ptr->send(next += 37); });
    far_ptr = &far;
    far.send(next);
    swing_reload_until(scheduler.now() + 60 * 10 * 2500, 3 * 2500, [](unsigned step) { return 7919 + 997 * (step % 5); },
                       [&] {
                           if (flag(SerialPort0::RI)) {
                               from_port.emplace_back(port.sfr_read(SerialPort0::SBUF0), flag(SerialPort0::RB8));
                               clear_scon0_bits(SerialPort0::RI);
                           }
                       },
                       [&] { history_rx.clock_changed(); });
    ASSERT_GT(from_port.size(), 40u);
    EXPECT_EQ(from_port, from_history);
}

TEST_F(SerialPortFixture, ReloadChangedMidFrameMovesTheEdgesAsTheClockTimesThem)
{
    // The port sends back to back on TI while the reload swings mid-frame;
    // a transmitter asking the same timer for every bit's time, sent the
    // same bytes at the same moments, puts the same edges on its wire.
    set_up_uart(0xFFB2);
    UnsteadyClock unsteady(port.timer2());
    Wire reference_line(scheduler);
    std::vector<Ticks> reference_edges;
    reference_line.listen([&](bool) { reference_edges.push_back(reference_line.last_change()); });
    UartTransmitter reference(scheduler, reference_line, unsteady, [] {});
    std::uint8_t next = 0x5A;
    port.sfr_write(SerialPort0::SBUF0, next);
    reference.send(next);
    swing_reload_until(scheduler.now() + 40 * 10 * 2 * 32 * 78, 2000, [](unsigned step) { return 5003 + 1009 * (step % 7); },
                       [&] {
                           if (flag(SerialPort0::TI)) {
                               clear_scon0_bits(SerialPort0::TI);
                               next += 61;
                               port.sfr_write(SerialPort0::SBUF0, next);
                               reference.send(next);
                           }
                       },
                       [&] { reference.clock_changed(); });
    ASSERT_GT(txd_edges.size(), 100u);
    EXPECT_EQ(txd_edges, reference_edges);
}

TEST_F(SerialPortFixture, ReceiverStaysOffUntilRen)
{
    set_up_uart(0xFFB2, 0x40);   // mode 1, REN clear
    FarEnd far(scheduler, port, 9600);
    far.tx.send(0x11);
    run_for(20 * 2500);
    EXPECT_FALSE(flag(SerialPort0::RI));
    port.sfr_write(SerialPort0::SCON0, port.sfr_read(SerialPort0::SCON0) | SerialPort0::REN);
    far.tx.send(0x22);
    run_for(20 * 2500);
    EXPECT_TRUE(flag(SerialPort0::RI));
    EXPECT_EQ(port.sfr_read(SerialPort0::SBUF0), 0x22);
}

TEST_F(SerialPortFixture, ByteCompletingWhileRiIsSetIsLost)
{
    set_up_uart(0xFFB2);
    std::vector<std::uint8_t> bytes = {0xA1, 0xB2, 0xC3};
    std::size_t next = 0;
    FixedRateClock clock(scheduler.now(), 9600);
    UartTransmitter* far_ptr = nullptr;
    UartTransmitter far(scheduler, port.rxd(), clock, [&] { if (next < bytes.size()) far_ptr->send(bytes[next++]); });
    far_ptr = &far;
    far.send(bytes[next++]);
    run_for(40 * 2500);
    EXPECT_EQ(port.sfr_read(SerialPort0::SBUF0), 0xA1);   // not overwritten
    EXPECT_EQ(port.overruns(), 2u);
    EXPECT_TRUE(flag(SerialPort0::RI));                   // never cleared by hardware
    clear_scon0_bits(SerialPort0::RI);
    EXPECT_GT(port.longest_ri_wait(), 2 * 10 * 2496u);   // waited through two more frames
    EXPECT_FALSE(serial_irq);
    far.send(0xD4);
    run_for(20 * 2500);
    EXPECT_EQ(port.sfr_read(SerialPort0::SBUF0), 0xD4);
}

TEST_F(SerialPortFixture, ModeZeroSendSetsTiWithoutTouchingTheLine)
{
    // The chip after reset: mode 0; the bridge sets TI before the UART is set up.
    port.sfr_write(SerialPort0::SCON0, SerialPort0::TI);
    clear_scon0_bits(SerialPort0::TI);
    port.sfr_write(SerialPort0::SBUF0, 0x5A);
    run_for(8 * 12 - 1);
    EXPECT_FALSE(flag(SerialPort0::TI));
    run_for(1);
    EXPECT_TRUE(flag(SerialPort0::TI));
    EXPECT_TRUE(txd_edges.empty());
    EXPECT_EQ(port.bytes_written(), 1u);
}

} // namespace
} // namespace sim
