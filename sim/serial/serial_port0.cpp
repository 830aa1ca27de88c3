#include "sim/serial/serial_port0.h"

#include <algorithm>

namespace sim {

namespace {
constexpr Ticks mode0_bit_ticks = 12;       // CLK24 / 12
constexpr Ticks mode0_fast_bit_ticks = 4;   // CLK24 / 4, with SM2
}

Ticks SerialPort0::GatedClock::time_of_tick(std::uint64_t n) const
{
    // The enable bit first: it is set while the port runs, and the count of
    // ticks so far costs divisions.
    if (!(timer_.t2con() & enable_bit_) && n > timer_.ticks_through(scheduler_.now())) return never;
    return timer_.time_of_tick(n);
}

void SerialPort0::GatedClock::times_of_ticks(std::span<const std::uint64_t> ticks, std::span<Ticks> times) const
{
    if (!(timer_.t2con() & enable_bit_)) return SampleClock::times_of_ticks(ticks, times);
    timer_.times_of_ticks(ticks, times);
}

SerialPort0::SerialPort0(Scheduler& scheduler, IrqLine serial_irq, IrqLine timer2_irq)
    : scheduler_(scheduler),
      serial_irq_(std::move(serial_irq)),
      txd_(scheduler),
      rxd_(scheduler),
      timer2_(scheduler, [this] { transmitter_.clock_changed(); receiver_.clock_changed(); }, std::move(timer2_irq)),
      tx_clock_(timer2_, scheduler, Timer2::TCLK),
      rx_clock_(timer2_, scheduler, Timer2::RCLK),
      transmitter_(scheduler, txd_, tx_clock_, [this] { set_flags(TI); }),
      receiver_(scheduler, rxd_, rx_clock_, [this](std::uint8_t data, bool stop) { on_frame(data, stop); })
{
}

SerialPort0::~SerialPort0()
{
    if (mode0_event_) scheduler_.cancel(mode0_event_);
}

std::uint8_t SerialPort0::sfr_read(std::uint8_t addr)
{
    if (addr == SCON0) return scon0_;
    if (addr == SBUF0) return sbuf_in_;
    return timer2_.read(addr);
}

void SerialPort0::sfr_write(std::uint8_t addr, std::uint8_t value)
{
    if (addr == SCON0) {
        if ((scon0_ & RI) && !(value & RI))
            longest_ri_wait_ = std::max(longest_ri_wait_, scheduler_.now() - ri_set_at_);
        scon0_ = value;
        serial_irq_(scon0_ & (RI | TI));
        update_receiver();
    } else if (addr == SBUF0) {
        ++bytes_written_;
        if (mode() == 1) transmitter_.send(value);
        else if (mode() == 0) start_mode0_send();
    } else {
        timer2_.write(addr, value);
    }
}

void SerialPort0::reset()
{
    if (mode0_event_) scheduler_.cancel(mode0_event_);
    mode0_event_ = 0;
    sfr_write(SCON0, 0);
    for (std::uint8_t addr : {Timer2::T2CON, Timer2::RCAP2L, Timer2::RCAP2H, Timer2::TL2, Timer2::TH2})
        timer2_.write(addr, 0);
}

void SerialPort0::set_flags(std::uint8_t flags)
{
    scon0_ |= flags;
    serial_irq_(true);
}

void SerialPort0::update_receiver()
{
    receiver_.enable(mode() == 1 && (scon0_ & REN));
}

void SerialPort0::on_frame(std::uint8_t data, bool stop_bit)
{
    if (scon0_ & RI) { ++overruns_; return; }
    if ((scon0_ & SM2) && !stop_bit) return;
    sbuf_in_ = data;
    scon0_ = stop_bit ? scon0_ | RB8 : scon0_ & ~RB8;
    ++bytes_received_;
    ri_set_at_ = scheduler_.now();
    set_flags(RI);
}

void SerialPort0::start_mode0_send()
{
    if (mode0_event_) scheduler_.cancel(mode0_event_);
    Ticks bit = (scon0_ & SM2) ? mode0_fast_bit_ticks : mode0_bit_ticks;
    mode0_event_ = scheduler_.after(8 * bit, [this] {
        mode0_event_ = 0;
        set_flags(TI);
    });
}

} // namespace sim
