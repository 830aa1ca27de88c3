#include "sim/line/uart_transmitter.h"

namespace sim {

UartTransmitter::UartTransmitter(Scheduler& scheduler, Wire& line, const SampleClock& clock,
                                 std::function<void()> on_stop_bit)
    : scheduler_(scheduler), line_(line), clock_(clock), on_stop_bit_(std::move(on_stop_bit))
{
}

UartTransmitter::~UartTransmitter()
{
    if (pending_) scheduler_.cancel(pending_);
}

void UartTransmitter::send(std::uint8_t byte)
{
    if (pending_) scheduler_.cancel(pending_);
    start_tick_ = (clock_.ticks_through(scheduler_.now()) / 16 + 1) * 16;
    data_ = byte;
    bit_ = 0;
    schedule_bit();
}

bool UartTransmitter::busy() const
{
    if (bit_ >= 0) return true;
    // After the stop bit's edge the frame lasts one more bit time.
    return start_tick_ != 0 && clock_.ticks_through(scheduler_.now()) < start_tick_ + 160;
}

void UartTransmitter::stop()
{
    if (pending_) scheduler_.cancel(pending_);
    pending_ = 0;
    bit_ = -1;
    start_tick_ = 0;
    line_.drive(true);
}

void UartTransmitter::clock_changed()
{
    if (bit_ < 0) return;
    scheduler_.cancel(pending_);
    schedule_bit();
}

void UartTransmitter::schedule_bit()
{
    pending_time_ = clock_.time_of_tick(start_tick_ + 16 * bit_);
    pending_ = pending_time_ == never ? 0 : scheduler_.at(pending_time_, [this] { put_bit(); });
}

void UartTransmitter::put_bit()
{
    pending_ = 0;
    if (bit_ == 0) {
        line_.drive_at(false, pending_time_);
    } else if (bit_ <= 8) {
        line_.drive_at((data_ >> (bit_ - 1)) & 1, pending_time_);
    } else {
        line_.drive_at(true, pending_time_);
        bit_ = -1;
        on_stop_bit_();
        return;
    }
    ++bit_;
    schedule_bit();
}

} // namespace sim
