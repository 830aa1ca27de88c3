// Serial port 0 of the chip with Timer 2, its baud generator, on the board's
// TXD and RXD wires.
//
// Mode 1 (SCON0 SM0 = 0, SM1 = 1) is the 8-bit UART the bridge uses: a write
// to SBUF0 starts a frame at the next rollover of the transmit divide-by-16
// counter of Timer 2's overflows, and TI is set when the stop bit begins. The
// receiver is off until REN; it decides each bit by the majority of three
// samples (the shared UartReceiver) and at the stop bit's vote loads SBUF0
// and sets RI, unless RI is still set (the byte is then lost and counted as
// an overrun) or SM2 is set and the stop bit is low. Hardware never clears TI
// or RI. The transmitter needs TCLK and the receiver RCLK: Timer 1 as a baud
// source is not modelled, so without them the frame waits.
//
// Mode 0, the shift register the chip comes out of reset in, only sends: TI
// is set 8 bit times (of CLK24/12, or CLK24/4 with SM2) after the SBUF0
// write, with no edges on the wires (its shift-clock bursts last a few
// microseconds, which a UART at the far end rejects as a false start). Modes
// 2 and 3 are not modelled: a write there sends nothing.
//
// Interrupt lines: serial 0 follows RI || TI, Timer 2 follows TF2 || EXF2.
// SCON0 is bit-addressable; the core's read-modify-write of a bit arrives as
// sfr_read then sfr_write, between which nothing else happens.
#pragma once

#include "sim/core/cpu8051.h"
#include "sim/core/scheduler.h"
#include "sim/line/sample_clock.h"
#include "sim/line/uart_receiver.h"
#include "sim/line/uart_transmitter.h"
#include "sim/line/wire.h"
#include "sim/serial/timer2.h"

#include <cstdint>
#include <functional>

namespace sim {

class SerialPort0 {
public:
    static constexpr std::uint8_t SCON0 = 0x98, SBUF0 = 0x99;
    // SCON0 bits.
    static constexpr std::uint8_t SM0 = 0x80, SM1 = 0x40, SM2 = 0x20, REN = 0x10, TB8 = 0x08, RB8 = 0x04,
                                  TI = 0x02, RI = 0x01;

    using IrqLine = std::function<void(bool level)>;

    SerialPort0(Scheduler& scheduler, Cpu8051& cpu)
        : SerialPort0(scheduler, [&cpu](bool l) { cpu.set_irq_line(Cpu8051::Irq::serial0, l); },
                      [&cpu](bool l) { cpu.set_irq_line(Cpu8051::Irq::timer2, l); })
    {
    }
    // For tests without a core: the two interrupt lines as callbacks.
    SerialPort0(Scheduler& scheduler, IrqLine serial_irq, IrqLine timer2_irq);
    ~SerialPort0();
    SerialPort0(const SerialPort0&) = delete;
    SerialPort0& operator=(const SerialPort0&) = delete;

    // SCON0 0x98, SBUF0 0x99, T2CON 0xC8, RCAP2L 0xCA, RCAP2H 0xCB, TL2 0xCC, TH2 0xCD.
    static bool owns_sfr(std::uint8_t addr) // inline: the board asks on every SFR access it forwards
    {
        return addr == SCON0 || addr == SBUF0 || addr == Timer2::T2CON || (addr >= Timer2::RCAP2L && addr <= Timer2::TH2);
    }
    std::uint8_t sfr_read(std::uint8_t addr);
    void sfr_write(std::uint8_t addr, std::uint8_t value);
    // A reset of the 8051: SCON0, T2CON, the reload and the count back to 0
    // (mode 0, receiver off, Timer 2 stopped).
    void reset();

    // The board's serial line: TXD is driven here, RXD is read here; a far
    // end drives RXD and listens to TXD.
    Wire& txd() { return txd_; }
    Wire& rxd() { return rxd_; }

    Timer2& timer2() { return timer2_; }
    std::uint8_t scon0() const { return scon0_; }
    // Where SCON0 and the received SBUF0 are kept: their reads have no side
    // effect, so the core may read them there.
    const std::uint8_t* scon0_location() const { return &scon0_; }
    const std::uint8_t* sbuf0_location() const { return &sbuf_in_; }
    // Counters for tests and benchmarks: SBUF0 writes, frames received into
    // SBUF0, and frames lost because RI was still set.
    std::uint64_t bytes_written() const { return bytes_written_; }
    std::uint64_t bytes_received() const { return bytes_received_; }
    std::uint64_t overruns() const { return overruns_; }
    // The longest a received byte waited with RI set until software cleared
    // RI (since the last reset of the figure): beyond one character time the
    // UART loses bytes.
    Ticks longest_ri_wait() const { return longest_ri_wait_; }
    void reset_longest_ri_wait() { longest_ri_wait_ = 0; }

private:
    // Timer 2 as seen by one direction: its overflows, while RCLK or TCLK
    // lets them clock that direction.
    class GatedClock : public SampleClock {
    public:
        GatedClock(const Timer2& timer, const Scheduler& scheduler, std::uint8_t enable_bit)
            : timer_(timer), scheduler_(scheduler), enable_bit_(enable_bit) {}
        std::uint64_t ticks_through(Ticks t) const override { return timer_.ticks_through(t); }
        Ticks time_of_tick(std::uint64_t n) const override;
        void times_of_ticks(std::span<const std::uint64_t> ticks, std::span<Ticks> times) const override;
        // Gated off, the ticks to come have no time: no steady period.
        Ticks steady_period(std::uint64_t n) const override
        {
            return timer_.t2con() & enable_bit_ ? timer_.steady_period(n) : 0;
        }
    private:
        const Timer2& timer_;
        const Scheduler& scheduler_;
        std::uint8_t enable_bit_;
    };

    int mode() const { return scon0_ >> 6; }
    void set_flags(std::uint8_t flags);
    void on_frame(std::uint8_t data, bool stop_bit);
    void start_mode0_send();
    void update_receiver();

    Scheduler& scheduler_;
    IrqLine serial_irq_;
    Wire txd_;
    Wire rxd_;
    Timer2 timer2_;
    GatedClock tx_clock_;
    GatedClock rx_clock_;
    UartTransmitter transmitter_;
    UartReceiver receiver_;
    std::uint8_t scon0_ = 0;
    std::uint8_t sbuf_in_ = 0;
    Scheduler::EventId mode0_event_ = 0;
    std::uint64_t bytes_written_ = 0;
    std::uint64_t bytes_received_ = 0;
    std::uint64_t overruns_ = 0;
    Ticks ri_set_at_ = 0;
    Ticks longest_ri_wait_ = 0;
};

} // namespace sim
