// How the model works (its contract is in the header).
//
// One event per frame, none while idle: the bits are decided from the wire's
// history at the stop bit's vote (when other events are still due at that
// tick, in a second event queued behind them, so as to see their changes).
// The start bit's vote needs no event of its own: it is decided at the first
// change after its tick, or at the stop bit's vote if the line stays quiet,
// which is the same decision from the same line levels. The times of the
// sample ticks already past are noted on every change of the clock, so that
// a reconfiguration mid-frame keeps them exact.
//
// The common case needs neither the sample times nor the history: while the
// clock keeps the steady period it had as the frame began (SampleClock::
// steady_period), sample i is at the start tick's time + its tick offset x
// the period, and each change the receiver hears during the frame sets or
// clears the levels of the samples at or after its time at once. The levels
// so gathered are those the history gives at the sample times, the changes
// being the same ones; a change of the clock mid-frame (the sample times of
// the ticks past being kept) or a change not heard (a listener driving the
// line from within its own notification) falls back to the history.
#include "sim/line/uart_receiver.h"

#include <span>

namespace sim {

namespace {
// Majority of each bit's three samples: bit b of the result from bits 3b,
// 3b+1 and 3b+2 of `levels`.
std::uint32_t vote_bits(std::uint32_t levels, int bits)
{
    std::uint32_t a = levels, b = levels >> 1, c = levels >> 2;
    // The majority at bits 0, 3, ..., 27, gathered in three steps: pairs,
    // then runs of four, then the three runs side by side.
    std::uint32_t x = ((a & b) | (a & c) | (b & c)) & 0x09249249u;
    x = (x | x >> 2) & 0x030C30C3u;
    x = (x | x >> 4) & 0x0F00F00Fu;
    x = (x | x >> 8 | x >> 16) & 0xFFFu;
    return x & ((1u << bits) - 1);
}
}

UartReceiver::UartReceiver(Scheduler& scheduler, Wire& line, const SampleClock& clock, FrameHandler on_frame)
    : scheduler_(scheduler), line_(line), clock_(clock), on_frame_(std::move(on_frame))
{
    listener_ = line_.listen(&UartReceiver::on_edge, this);
    history_reader_ = line_.add_history_reader();
}

UartReceiver::~UartReceiver()
{
    end_frame();
    line_.unlisten(listener_);
}

void UartReceiver::enable(bool on)
{
    if (on == enabled_) return;
    enabled_ = on;
    if (!on) end_frame();
}

bool UartReceiver::receiving() const
{
    if (!in_frame_) return false;
    return start_confirmed_ || scheduler_.now() <= start_vote_time_ || start_bit_low();
}

void UartReceiver::end_frame()
{
    if (pending_) scheduler_.cancel(pending_);
    pending_ = 0;
    in_frame_ = false;
    line_.keep_history_from(history_reader_, never);
}

void UartReceiver::on_edge(void* receiver, bool level)
{
    UartReceiver& self = *static_cast<UartReceiver*>(receiver);
    if (!self.enabled_) return;
    if (self.in_frame_) {
        if (self.period_) self.note_change(level);
        // Changes up to the start bit's vote tick count for that vote; the
        // first one after it decides the vote, all its samples being known.
        if (self.start_confirmed_ || self.line_.last_change() <= self.start_vote_time_) return;
        if (self.start_bit_low()) { self.start_confirmed_ = true; return; }
        self.end_frame();   // a glitch: the frame ended at its start bit's vote
    }
    if (level) return;
    // A stopped clock samples nothing, so it sees no start edge either.
    const SampleClock& clock = self.clock_;
    if (clock.time_of_tick(clock.ticks_through(self.scheduler_.now()) + 1) == never) return;
    self.begin_frame(self.line_.last_change());
}

void UartReceiver::begin_frame(Ticks edge)
{
    in_frame_ = true;
    start_confirmed_ = false;
    start_tick_ = clock_.first_tick_at_or_after(edge);
    sample_times_known_ = 0;
    line_.keep_history_from(history_reader_, edge);
    period_ = clock_.steady_period(start_tick_);
    if (period_) {
        start_time_ = clock_.time_of_tick(start_tick_);
        levels_ = 0;   // low from the start edge on, which is before every sample
        edges_heard_ = line_.edges();
        start_vote_time_ = start_time_ + sample_offsets[2] * period_;
    } else {
        start_vote_time_ = clock_.time_of_tick(sample_tick(2));
    }
    schedule_stop_vote();
}

void UartReceiver::note_change(bool level)
{
    if (line_.edges() != ++edges_heard_) { leave_steady(0); return; }
    Ticks at = line_.last_change();
    if (at > stop_vote_time_) return;   // after every sample
    // The first tick at or after the change, counted from the start tick.
    Ticks offset = at > start_time_ ? (at - start_time_ + period_ - 1) / period_ : 0;
    std::uint32_t seen = ((1u << samples) - 1) & (~0u << samples_before[offset]);
    levels_ = level ? levels_ | seen : levels_ & ~seen;
}

void UartReceiver::leave_steady(std::uint64_t through)
{
    int known = 0;
    for (; known < samples && sample_tick(known) <= through; ++known)
        sample_times_[known] = start_time_ + sample_offsets[known] * period_;
    sample_times_known_ = known;
    period_ = 0;
}

void UartReceiver::clock_changed()
{
    if (!in_frame_) return;
    // Ticks past keep their times; the rest move with the clock.
    std::uint64_t through = clock_.ticks_through(scheduler_.now());
    if (period_) leave_steady(through);
    note_sample_times(through);
    // (A tick the clock did not give a time while gated off has one now.)
    start_vote_time_ = sample_times_known_ >= 3 ? sample_times_[2] : clock_.time_of_tick(sample_tick(2));
    if (pending_) scheduler_.cancel(pending_);
    schedule_stop_vote();
}

void UartReceiver::schedule_stop_vote()
{
    stop_vote_time_ = period_ ? start_time_ + sample_offsets[samples - 1] * period_
                              : clock_.time_of_tick(sample_tick(samples - 1));
    pending_ = stop_vote_time_ == never ? 0 : scheduler_.at(stop_vote_time_, [this] { stop_vote(); });
}

void UartReceiver::stop_vote()
{
    // Another event still due at the vote's tick may change the line at that
    // tick: decide behind it.
    if (scheduler_.next_event_time() <= stop_vote_time_)
        pending_ = scheduler_.at(scheduler_.now(), [this] { decide(); });
    else
        decide();
}

void UartReceiver::note_sample_times(std::uint64_t through) const
{
    std::array<std::uint64_t, samples> ticks;
    const int first = sample_times_known_;
    int known = first;
    for (; known < samples && sample_tick(known) <= through; ++known) ticks[known] = sample_tick(known);
    sample_times_known_ = known;
    std::size_t count = known - first;
    clock_.times_of_ticks(std::span(ticks).subspan(first, count), std::span(sample_times_).subspan(first, count));
}

bool UartReceiver::start_bit_low() const
{
    if (period_) return !vote_bits(levels_, 1);
    note_sample_times(sample_tick(2));
    return !vote_bits(line_.levels_at(std::span(sample_times_).first(3)), 1);
}

void UartReceiver::decide()
{
    pending_ = 0;
    std::uint32_t levels = levels_;
    if (!period_) {
        note_sample_times(sample_tick(samples - 1));
        levels = line_.levels_at(sample_times_);
    }
    std::uint32_t voted = vote_bits(levels, bits);
    bool glitch = !start_confirmed_ && (voted & 1);
    end_frame();
    if (glitch) return;
    on_frame_(static_cast<std::uint8_t>(voted >> 1), (voted >> 9) & 1);
}

} // namespace sim
