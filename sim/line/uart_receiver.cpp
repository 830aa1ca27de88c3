#include "sim/line/uart_receiver.h"

namespace sim {

UartReceiver::UartReceiver(Scheduler& scheduler, Wire& line, const SampleClock& clock, FrameHandler on_frame)
    : scheduler_(scheduler), line_(line), clock_(clock), on_frame_(std::move(on_frame))
{
    listener_ = line_.listen([this](bool level) { on_edge(level); });
}

UartReceiver::~UartReceiver()
{
    stop();
    line_.unlisten(listener_);
}

void UartReceiver::enable(bool on)
{
    if (on == enabled_) return;
    enabled_ = on;
    if (!on) stop();
}

void UartReceiver::stop()
{
    if (pending_) scheduler_.cancel(pending_);
    pending_ = 0;
    bit_ = -1;
}

void UartReceiver::on_edge(bool level)
{
    if (!enabled_ || receiving() || level) return;
    // A stopped clock samples nothing, so it sees no start edge either.
    if (clock_.time_of_tick(clock_.ticks_through(scheduler_.now()) + 1) == never) return;
    start_tick_ = clock_.first_tick_at_or_after(line_.last_change());
    bit_ = 0;
    data_ = 0;
    schedule_vote();
}

void UartReceiver::clock_changed()
{
    if (!receiving()) return;
    scheduler_.cancel(pending_);
    schedule_vote();
}

void UartReceiver::schedule_vote()
{
    Ticks when = clock_.time_of_tick(start_tick_ + 16 * bit_ + 9);
    pending_ = when == never ? 0 : scheduler_.at(when, [this] { vote(); });
}

void UartReceiver::vote()
{
    pending_ = 0;
    std::uint64_t first = start_tick_ + 16 * bit_ + 7;
    int highs = line_.level_at(clock_.time_of_tick(first)) + line_.level_at(clock_.time_of_tick(first + 1))
              + line_.level_at(clock_.time_of_tick(first + 2));
    bool bit = highs >= 2;
    if (bit_ == 0) {
        if (bit) { bit_ = -1; return; }   // a glitch, not a start bit
    } else if (bit_ <= 8) {
        data_ |= static_cast<std::uint8_t>(bit) << (bit_ - 1);
    } else {
        bit_ = -1;
        on_frame_(data_, bit);
        return;
    }
    ++bit_;
    schedule_vote();
}

} // namespace sim
