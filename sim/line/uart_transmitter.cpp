// How the model works (its contract is in the header).
//
// Events only where the level changes, and one as the stop bit begins (TI):
// a run of equal bits costs nothing. The transmitter is its wire's only
// driver, so the level it last put is the wire's level. Each event's time is
// worked out from the clock when it is scheduled, and again on every
// clock_changed(), so a reconfiguration of the clock moves the pending edge
// just as it would move the next bit's. While the clock keeps a steady
// period (SampleClock::steady_period) from the frame's start, or from the
// bit under way at its last change, a bit's time is the multiple of that
// period from there, which is what the clock would give for it.
#include "sim/line/uart_transmitter.h"

#include <bit>

namespace sim {

namespace {
constexpr int stop_bit = 9;
}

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
    frame_ = static_cast<std::uint16_t>(byte << 1 | 1 << stop_bit);   // start bit 0 low
    bit_ = next_event_bit(0, line_.level());
    anchor_on_next_bit();
    schedule_bit();
}

void UartTransmitter::anchor_on_next_bit()
{
    anchor_tick_ = start_tick_ + 16 * bit_;
    period_ = clock_.steady_period(anchor_tick_);
    if (period_) anchor_time_ = clock_.time_of_tick(anchor_tick_);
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
    anchor_on_next_bit();
    schedule_bit();
}

int UartTransmitter::next_event_bit(int from, bool level) const
{
    // The bits from `from` on whose level differs from `level`, and the stop bit.
    unsigned differs = (level ? ~frame_ : frame_) & (0x3FFu << from);
    return std::countr_zero(differs | 1u << stop_bit);
}

void UartTransmitter::schedule_bit()
{
    std::uint64_t tick = start_tick_ + 16 * bit_;
    pending_time_ = period_ ? anchor_time_ + (tick - anchor_tick_) * period_ : clock_.time_of_tick(tick);
    pending_ = pending_time_ == never ? 0 : scheduler_.at(pending_time_, [this] { put_bit(); });
}

void UartTransmitter::put_bit()
{
    pending_ = 0;
    bool level = (frame_ >> bit_) & 1;
    line_.drive_at(level, pending_time_);
    if (bit_ == stop_bit) {
        bit_ = -1;
        on_stop_bit_();
        return;
    }
    bit_ = next_event_bit(bit_ + 1, level);
    schedule_bit();
}

} // namespace sim
